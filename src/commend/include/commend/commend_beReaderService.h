/* commend/commend_beReaderService.h: the best-effort reader service. It keeps
 * a record per local best-effort reader and one per matched remote writer of
 * each, registers a listener in the message interpreter for every remote
 * writer and hands the samples of that writer up in sequence-number order,
 * reporting gaps as lost; it never answers the writer. Management operations
 * run on the pub/sub service's thread; submessages arrive on receive threads
 * (COMMENDBeReaderService_onSubmessage) under the remote writer record's
 * exclusive area. */
#ifndef commend_beReaderService_h
#define commend_beReaderService_h
#include "commend/commend_localEndpoint.h"
#include "commend/commend_readerStatistics.h"
#include "commend/commend_service.h"
#include "mig/mig_interpreter.h"
#include "netio/netio_aliasList.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDACursorPerWorker;
struct COMMENDFragmentedSampleTable;
struct COMMENDReaderSampleListener;
struct COMMENDReaderActivityListener;
struct COMMENDBeReaderService;

#define COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX 16
#define COMMEND_BE_READER_SERVICE_REFERENCE_SIZE 32

/* The reader property of this service: the common reader property, then
 * whether the reader takes only protected submessages. */
struct COMMENDBeReaderServiceReaderProperty {
    struct COMMENDSrReaderServiceReaderProperty parent;
    int32_t protectedSubmessagesRequired;
};

/* The interpreter's listener record: the interpreter passes it back, and the
 * service finds itself through it. */
struct COMMENDBeReaderServiceListener {
    struct MIGInterpreterListener parent;
    struct COMMENDBeReaderService *service;
};

struct COMMENDBeReaderService {
    struct COMMENDReaderService parent; /* the 13 slots, database, facade */
    struct REDACursorPerWorker *readerCursor;
    struct REDACursorPerWorker *remoteWriterCursor;
    struct REDACursorPerWorker *receiveReaderCursor;       /* only onSubmessage */
    struct REDACursorPerWorker *receiveRemoteWriterCursor; /* only onSubmessage */
    struct COMMENDBeReaderServiceListener listener;
    struct REDAWeakReference readerTable;
    struct REDAWeakReference remoteWriterTable;
};

struct COMMENDBeReaderServiceReaderRO {
    struct COMMENDLocalReaderRO parent;
    const struct COMMENDReaderActivityListener *activityListener; /* may be NULL */
    struct REDAExclusiveArea *recordExclusiveArea;
    struct MOXNetioAliasList aliasList;
};

struct COMMENDBeReaderServiceReaderRW {
    struct COMMENDLocalReaderRW parent; /* its statistics word points below */
    int32_t protectedSubmessagesRequired;
    struct COMMENDLocalReaderStatistics statistics;
};

/* Key of "ber remoteWriter": the reader, then the remote writer's GUID. */
struct COMMENDBeReaderServiceRemoteWriterKey {
    uint32_t readerObjectId;
    struct MIGRtpsGuid remoteWriterGuid;
};

struct COMMENDBeReaderServiceRemoteWriterRO {
    unsigned char remoteWriterReference[COMMEND_BE_READER_SERVICE_REFERENCE_SIZE];
    struct COMMENDFragmentedSampleTable *fragmentedSampleTable; /* NULL without fragments */
    unsigned char activityReference[COMMEND_BE_READER_SERVICE_REFERENCE_SIZE];
};

struct COMMENDBeReaderServiceRemoteWriterRW {
    struct COMMENDMatchedPublicationStatistics *statistics; /* the record's own, below */
    /* Cleared while the record is removed: late submessages are ignored. */
    const struct COMMENDReaderSampleListener *sampleListener;
    struct MOXNtpTime dropTestStartTime;
    const struct COMMENDReaderActivityListener *activityListener; /* NULL: not called */
    struct REDASequenceNumber lastSn;
    struct REDASequenceNumber lastVirtualSn;
    int32_t batchMode;
    int32_t lastHeartbeatCount;
    struct REDAWeakReference entryports[COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX];
    int32_t entryportCount;
    struct COMMENDMatchedPublicationStatistics matchedStatistics;
    /* The source timestamp of the last DATA taken (zero: none had one). A
     * participant announcement writer's lower sequence number with a later
     * timestamp is its restart under the same GUID. */
    struct MOXNtpTime lastSourceTimestamp;
};

/* entryportLocators of assertRemoteWriter. */
struct COMMENDBeReaderServiceLocatorList {
    struct MOXNetioLocator locators[COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX];
    int32_t count;
};

/* tableDescriptions may be NULL (the defaults). NULL on failure. */
PAVO_EXPORT struct COMMENDBeReaderService *
COMMENDBeReaderService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDReaderServiceTableProperty *tableDescriptions,
                           struct REDAExclusiveArea *tableExclusiveArea, struct REDAWorker *worker);

/* property is a COMMENDBeReaderServiceReaderProperty; sampleListener a
 * COMMENDReaderSampleListener, activityListener a
 * COMMENDReaderActivityListener or NULL; readerSettings 32 bytes or NULL. */
PAVO_EXPORT COMMENDReaderServiceCreateReaderFn COMMENDBeReaderService_createReader;
PAVO_EXPORT COMMENDReaderServiceDestroyReaderFn COMMENDBeReaderService_destroyReader;
/* remoteWriterReference and activityReference (may be NULL) are 32 bytes;
 * entryportLocators a COMMENDBeReaderServiceLocatorList or NULL. A writer
 * already known is left as it is. */
PAVO_EXPORT COMMENDReaderServiceAssertRemoteWriterFn COMMENDBeReaderService_assertRemoteWriter;
PAVO_EXPORT COMMENDReaderServiceRemoveRemoteWriterFn COMMENDBeReaderService_removeRemoteWriter;
PAVO_EXPORT COMMENDReaderServiceSetReaderPropertyFn COMMENDBeReaderService_setReaderProperty;
/* Not offered: fails with COMMEND_SERVICE_FAIL_REASON_NOT_SUPPORTED. */
PAVO_EXPORT COMMENDReaderServiceSetReaderLastReceivedSnFn
    COMMENDBeReaderService_setReaderLastReceivedSn;
PAVO_EXPORT COMMENDReaderServiceShutdownFn COMMENDBeReaderService_shutdown;
PAVO_EXPORT COMMENDReaderServiceDeleteFn COMMENDBeReaderService_delete;
/* statistics is a COMMENDLocalReaderStatistics; reset zeroes the
 * change words 1, 3, ... 29 after the copy. */
PAVO_EXPORT COMMENDReaderServiceLocalReaderStatisticsFn
    COMMENDBeReaderService_getLocalReaderStatistics;
PAVO_EXPORT COMMENDReaderServiceLocalReaderStatisticsFn
    COMMENDBeReaderService_setLocalReaderStatistics;
/* statistics is a COMMENDMatchedPublicationStatistics; an unmatched GUID
 * gives 1 and leaves it alone. reset zeroes words 1, 3, ... 25. */
PAVO_EXPORT COMMENDReaderServiceMatchedPublicationStatisticsFn
    COMMENDBeReaderService_getMatchedPublicationStatistics;
PAVO_EXPORT COMMENDReaderServiceMatchedPublicationStatisticsFn
    COMMENDBeReaderService_setMatchedPublicationStatistics;

/* The interpreter listener: parameter holds the remote writer record's weak
 * reference. */
PAVO_EXPORT COMMENDReaderServiceOnSubmessageFn COMMENDBeReaderService_onSubmessage;

/* Finalizer of "ber reader" records. */
PAVO_EXPORT COMMENDReaderServiceFinalizeReaderRecordFn COMMENDBeReaderServiceReader_finalizeRecord;

PAVO_END_C_DECLS
#endif
