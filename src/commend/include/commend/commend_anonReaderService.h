/* commend/commend_anonReaderService.h: the anonymous reader service, for
 * readers that take DATA and DATA_FRAG from writers they do not track (the
 * participant announcement channels). A remote writer record with an
 * all-zero GUID prefix receives that writer entity's submessages from every
 * remote participant; fragments are reassembled apart for each sending
 * participant. Every complete sample goes to the anonymous sample listener's
 * onNewData slot. */
#ifndef commend_anonReaderService_h
#define commend_anonReaderService_h
#include "commend/commend_localEndpoint.h"
#include "commend/commend_service.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDACursorPerWorker;
struct COMMENDFragmentedSampleTable;
struct COMMENDFragmentedSampleTableResourcePool;
struct COMMENDReaderSampleListener;
struct COMMENDAnonReaderService;

/* Table growth and hash buckets of the two tables; NULL: {16, -1, -1, 1}. */
struct COMMENDAnonReaderServiceTableProperty {
    int32_t initialCount;
    int32_t maxCount;
    int32_t incrementCount;
    int32_t hashBucketCount;
};
struct COMMENDAnonReaderServiceProperty {
    struct COMMENDAnonReaderServiceTableProperty reader;
    struct COMMENDAnonReaderServiceTableProperty remoteWriter;
};

struct COMMENDAnonReaderServiceListener {
    struct MIGInterpreterListener parent;
    struct COMMENDAnonReaderService *service;
};

struct COMMENDAnonReaderService {
    struct COMMENDReaderService parent; /* statistics slots and sendAppAck NULL */
    struct REDACursorPerWorker *readerCursor;
    struct REDACursorPerWorker *remoteWriterCursor;
    struct REDACursorPerWorker *receiveReaderCursor;
    struct REDACursorPerWorker *receiveRemoteWriterCursor;
    struct COMMENDAnonReaderServiceListener listener;
    struct REDAWeakReference readerTable;
    struct REDAWeakReference remoteWriterTable;
};

struct COMMENDAnonReaderServiceReaderRO {
    struct COMMENDLocalReaderRO parent;
    struct REDAExclusiveArea *recordExclusiveArea;
};

typedef struct COMMENDLocalReaderRW COMMENDAnonReaderServiceReaderRW;

/* The fragment tables of one remote writer record, one per sending
 * participant, most recently used first; a source goes when its table
 * empties. */
struct COMMENDAnonReaderServiceFragmentSource {
    struct REDAInlineListNode node;
    struct MIGRtpsGuidPrefix prefix;
    struct COMMENDFragmentedSampleTable *table;
};
struct COMMENDAnonReaderServiceFragmentTables {
    struct REDAInlineList sources;
    struct COMMENDFragmentedSampleTableResourcePool *pool;
};

struct COMMENDAnonReaderServiceRemoteWriterRO {
    unsigned char remoteWriterReference[32];
    /* NULL when the reader does not accept fragments. */
    struct COMMENDAnonReaderServiceFragmentTables *fragmentedSampleTables;
};

struct COMMENDAnonReaderServiceRemoteWriterRW {
    void *leadingWord;
    const struct COMMENDReaderSampleListener *listenerCache; /* NULL while removed */
    struct MOXNtpTime dropTestStartTime;
};

PAVO_EXPORT struct COMMENDAnonReaderService *
COMMENDAnonReaderService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                             const struct COMMENDAnonReaderServiceProperty *property,
                             struct REDAExclusiveArea *tableExclusiveArea,
                             struct REDAWorker *worker);
/* property is a COMMENDSrReaderServiceReaderProperty; sampleListener the
 * anonymous COMMENDReaderSampleListener; activityListener is not used. */
PAVO_EXPORT COMMENDReaderServiceCreateReaderFn COMMENDAnonReaderService_createReader;
PAVO_EXPORT COMMENDReaderServiceDestroyReaderFn COMMENDAnonReaderService_destroyReader;
/* remoteWriterReference: 32 bytes. A writer already known changes nothing. */
PAVO_EXPORT COMMENDReaderServiceAssertRemoteWriterFn COMMENDAnonReaderService_assertRemoteWriter;
PAVO_EXPORT COMMENDReaderServiceRemoveRemoteWriterFn COMMENDAnonReaderService_removeRemoteWriter;
PAVO_EXPORT COMMENDReaderServiceSetReaderPropertyFn COMMENDAnonReaderService_setReaderProperty;
PAVO_EXPORT COMMENDReaderServiceSetReaderLastReceivedSnFn
    COMMENDAnonReaderService_setReaderLastReceivedSn;
PAVO_EXPORT COMMENDReaderServiceShutdownFn COMMENDAnonReaderService_shutdown;
PAVO_EXPORT COMMENDReaderServiceDeleteFn COMMENDAnonReaderService_delete;
PAVO_EXPORT COMMENDReaderServiceOnSubmessageFn COMMENDAnonReaderService_onSubmessage;
PAVO_EXPORT COMMENDReaderServiceFinalizeReaderRecordFn
    COMMENDAnonReaderServiceReader_finalizeRecord;

PAVO_END_C_DECLS
#endif
