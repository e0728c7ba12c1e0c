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

struct REDAWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDACursorPerWorker;
struct COMMENDFacade;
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
PAVO_EXPORT int COMMENDAnonReaderService_createReader(
    struct COMMENDReaderService *service, struct REDAWeakReference *reader, uint32_t objectId,
    struct REDAFastBufferPool *sharedDataPool, const void *sampleListener,
    const void *activityListener, const void *readerSettings, const void *property,
    struct REDAExclusiveArea *recordExclusiveArea, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonReaderService_destroyReader(struct COMMENDReaderService *service,
                                                       uint32_t readerObjectId,
                                                       struct REDAWorker *worker);
/* remoteWriterReference: 32 bytes. A writer already known changes nothing. */
PAVO_EXPORT int COMMENDAnonReaderService_assertRemoteWriter(
    struct COMMENDReaderService *service, uint32_t readerObjectId,
    const struct MIGRtpsGuid *remoteWriterGuid, const void *remoteWriterReference,
    const void *unused, const void *unusedWord, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonReaderService_removeRemoteWriter(
    struct COMMENDReaderService *service, uint32_t readerObjectId,
    const struct MIGRtpsGuid *remoteWriterGuid, struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonReaderService_setReaderProperty(struct COMMENDReaderService *service,
                                                           uint32_t readerObjectId,
                                                           const void *property,
                                                           struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonReaderService_setReaderLastReceivedSn(
    struct COMMENDReaderService *service, int *failReason, uint32_t readerObjectId,
    const struct MIGRtpsGuid *writerGuid, int32_t option, const struct REDASequenceNumber *sn,
    struct REDAWorker *worker);
PAVO_EXPORT void COMMENDAnonReaderService_shutdown(struct COMMENDReaderService *service,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void COMMENDAnonReaderService_delete(struct COMMENDReaderService *service,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int COMMENDAnonReaderService_onSubmessage(struct MIGInterpreterListener *listener,
                                                      struct MIGInterpreterContext *context,
                                                      const MOXNtpTime *receptionTime,
                                                      const void *parameter, int32_t submessageSize,
                                                      struct REDAWorker *worker);
PAVO_EXPORT void COMMENDAnonReaderServiceReader_finalizeRecord(void *data, const void *key,
                                                               const void *readOnlyArea,
                                                               void *readWriteArea,
                                                               struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
