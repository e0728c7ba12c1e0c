/* commend/commend_service.h: the records of operations through which the
 * pub/sub service drives the six communication services (best-effort,
 * reliable and anonymous, each a writer and a reader service). A service's
 * constructor fills every slot before it returns the record, and the slots
 * never change; a NULL slot is never called for that service. Every
 * operation takes the service first and the calling worker last, answers 1
 * or 0 (shutdown and delete answer nothing) and is called while the pub/sub
 * service holds its own exclusive area (and the group's, where it has one).
 * Local endpoints are named by their object id (the GUID prefix is the
 * facade's), remote ones by their GUID or their record's weak reference. */
#ifndef commend_service_h
#define commend_service_h
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct COMMENDFacade;
struct MIGRtpsAppAck;

/* The creation property of one service table. */
struct COMMENDTableProperty {
    struct REDAFastBufferPoolGrowthProperty growth;
    int32_t hashBuckets; /* sizes the key hash; 0: none */
};

struct COMMENDReaderServiceTableProperty {
    struct COMMENDTableProperty readerTable;
    struct COMMENDTableProperty remoteWriterTable;
};

struct COMMENDWriterServiceTableProperty {
    struct COMMENDTableProperty writerTable;
    struct COMMENDTableProperty remoteReaderTable;
    struct COMMENDTableProperty groupTable;
    int32_t destinationArraySize; /* sizes the per-worker destination arrays */
    int32_t reserved;
};

/* The fail reason a refusing slot stores. */
#define COMMEND_SERVICE_FAIL_REASON_NOT_SUPPORTED 4

struct COMMENDWriterService;
struct COMMENDReaderService;

/* (out the writer's weak reference in the service, object id, the pub/sub
 * service's sample, activity and status listener records, the 48-byte
 * presentation writer information, the service's writer property, the
 * session's first, last, first virtual, last virtual and first unacknowledged
 * sequence numbers (each may be NULL), the records' exclusive area). */
typedef int (*COMMENDWriterServiceCreateWriterFunction)(
    struct COMMENDWriterService *service, struct REDAWeakReference *writer, uint32_t objectId,
    const void *sampleListener, const void *activityListener, const void *statusListener,
    const void *presentationWriterInfo, const void *property,
    const struct REDASequenceNumber *firstSn, const struct REDASequenceNumber *lastSn,
    const struct REDASequenceNumber *firstVirtualSn, const struct REDASequenceNumber *lastVirtualSn,
    const struct REDASequenceNumber *firstUnackedSn, struct REDAExclusiveArea *recordArea,
    struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceSetWriterPropertyFunction)(struct COMMENDWriterService *service,
                                                             const struct REDAWeakReference *writer,
                                                             const void *property,
                                                             struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceDestroyWriterFunction)(struct COMMENDWriterService *service,
                                                         uint32_t writerObjectId,
                                                         struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceAssertRemoteReaderFunction)(
    struct COMMENDWriterService *service, void *results, const struct REDAWeakReference *writer,
    const struct MIGRtpsGuid *readerGuid, const void *readerSettings, const void *readerLocators,
    struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceRemoveRemoteReaderFunction)(struct COMMENDWriterService *service,
                                                              uint32_t writerObjectId,
                                                              const struct MIGRtpsGuid *readerGuid,
                                                              struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceInvalidateRemoteReaderFilterFunction)(
    struct COMMENDWriterService *service, uint32_t writerObjectId,
    const struct MIGRtpsGuid *readerGuid, struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceWriteFunction)(
    struct COMMENDWriterService *service, int32_t *status, const struct REDAWeakReference *writer,
    void *sessionRecord1, void *sessionRecord2, void *sessionSample, const void *sample,
    const void *writeParameters, void **out, struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceStateChangedFunction)(struct COMMENDWriterService *service,
                                                        const struct REDAWeakReference *writer,
                                                        const void *range1, const void *range2,
                                                        const void *range3, const void *range4,
                                                        struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceAssertLivelinessFunction)(struct COMMENDWriterService *service,
                                                            const struct REDAWeakReference *writer,
                                                            struct REDAWorker *worker);
typedef void (*COMMENDWriterServiceShutdownFunction)(struct COMMENDWriterService *service,
                                                     struct REDAWorker *worker);
typedef void (*COMMENDWriterServiceDeleteFunction)(struct COMMENDWriterService *service,
                                                   struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceGetMatchedDestinationsFunction)(
    struct COMMENDWriterService *service, int32_t *count, struct MOXNetioLocator *locators,
    const struct REDAWeakReference *writer, struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceLocalWriterStatisticsFunction)(
    struct COMMENDWriterService *service, void *statistics, const struct REDAWeakReference *writer,
    int reset, struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceMatchedSubscriptionStatisticsFunction)(
    struct COMMENDWriterService *service, void *statistics, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *writer, int reset, struct REDAWorker *worker);
typedef int (*COMMENDWriterServiceMatchedSubscriptionStatisticsByLocatorFunction)(
    struct COMMENDWriterService *service, void *statistics, const struct MOXNetioLocator *locator,
    const struct REDAWeakReference *writer, int reset, struct REDAWorker *worker);

/* (out the lowest number a reader of the writer that acknowledges has not
 * acknowledged, out the writer's last number or NULL, a change of the
 * writer's count of acknowledgement waiters, the writer). */
typedef int (*COMMENDWriterServiceReadersLowestUnackedSnFunction)(
    struct COMMENDWriterService *service, struct REDASequenceNumber *lowestUnackedSn,
    struct REDASequenceNumber *lastSn, int32_t waiterChange, const struct REDAWeakReference *writer,
    struct REDAWorker *worker);

/* 18 slots, then the database and the facade, then one more slot (NULL in a
 * service without acknowledgements); each service's own fields follow. */
struct COMMENDWriterService {
    COMMENDWriterServiceCreateWriterFunction createWriter;
    COMMENDWriterServiceSetWriterPropertyFunction setWriterProperty;
    COMMENDWriterServiceDestroyWriterFunction destroyWriter;
    COMMENDWriterServiceAssertRemoteReaderFunction assertRemoteReader;
    COMMENDWriterServiceRemoveRemoteReaderFunction removeRemoteReader;
    COMMENDWriterServiceInvalidateRemoteReaderFilterFunction invalidateRemoteReaderFilter;
    COMMENDWriterServiceWriteFunction write;
    COMMENDWriterServiceStateChangedFunction stateChanged;
    COMMENDWriterServiceAssertLivelinessFunction assertLiveliness;
    COMMENDWriterServiceShutdownFunction shutdown;
    COMMENDWriterServiceDeleteFunction deleteService;
    COMMENDWriterServiceGetMatchedDestinationsFunction getMatchedDestinations;
    COMMENDWriterServiceLocalWriterStatisticsFunction getLocalWriterStatistics;
    COMMENDWriterServiceMatchedSubscriptionStatisticsFunction getMatchedSubscriptionStatistics;
    COMMENDWriterServiceMatchedSubscriptionStatisticsByLocatorFunction
        getMatchedSubscriptionStatisticsByLocator;
    COMMENDWriterServiceLocalWriterStatisticsFunction setLocalWriterStatistics;
    COMMENDWriterServiceMatchedSubscriptionStatisticsFunction setMatchedSubscriptionStatistics;
    COMMENDWriterServiceMatchedSubscriptionStatisticsByLocatorFunction
        setMatchedSubscriptionStatisticsByLocator;
    struct REDADatabase *database;
    struct COMMENDFacade *facade;
    COMMENDWriterServiceReadersLowestUnackedSnFunction getReadersLowestUnackedSn;
};

/* (out the reader's weak reference in the service, object id, the reader's
 * shared sample-data pool or NULL, the pub/sub service's sample listener
 * record, its activity listener record (NULL for the anonymous service),
 * the reader settings, the service's reader property, the reader's exclusive
 * area). */
typedef int COMMENDReaderServiceCreateReaderFn(
    struct COMMENDReaderService *service, struct REDAWeakReference *reader, uint32_t objectId,
    struct REDAFastBufferPool *sharedDataPool, const void *sampleListener,
    const void *activityListener, const void *readerSettings, const void *property,
    struct REDAExclusiveArea *readerArea, struct REDAWorker *worker);
typedef COMMENDReaderServiceCreateReaderFn *COMMENDReaderServiceCreateReaderFunction;
typedef int COMMENDReaderServiceDestroyReaderFn(struct COMMENDReaderService *service,
                                                uint32_t readerObjectId, struct REDAWorker *worker);
typedef COMMENDReaderServiceDestroyReaderFn *COMMENDReaderServiceDestroyReaderFunction;
typedef int COMMENDReaderServiceAssertRemoteWriterFn(
    struct COMMENDReaderService *service, uint32_t readerObjectId,
    const struct MIGRtpsGuid *writerGuid, const void *writerSettings1, const void *writerSettings2,
    const void *writerLocators, struct REDAWorker *worker);
typedef COMMENDReaderServiceAssertRemoteWriterFn *COMMENDReaderServiceAssertRemoteWriterFunction;
typedef int COMMENDReaderServiceRemoveRemoteWriterFn(struct COMMENDReaderService *service,
                                                     uint32_t readerObjectId,
                                                     const struct MIGRtpsGuid *writerGuid,
                                                     struct REDAWorker *worker);
typedef COMMENDReaderServiceRemoveRemoteWriterFn *COMMENDReaderServiceRemoveRemoteWriterFunction;
typedef int COMMENDReaderServiceSetReaderPropertyFn(struct COMMENDReaderService *service,
                                                    uint32_t readerObjectId, const void *property,
                                                    struct REDAWorker *worker);
typedef COMMENDReaderServiceSetReaderPropertyFn *COMMENDReaderServiceSetReaderPropertyFunction;
typedef int COMMENDReaderServiceSetReaderLastReceivedSnFn(struct COMMENDReaderService *service,
                                                          int *failReason, uint32_t readerObjectId,
                                                          const struct MIGRtpsGuid *writerGuid,
                                                          int32_t option,
                                                          const struct REDASequenceNumber *sn,
                                                          struct REDAWorker *worker);
typedef COMMENDReaderServiceSetReaderLastReceivedSnFn
    *COMMENDReaderServiceSetReaderLastReceivedSnFunction;
typedef void COMMENDReaderServiceShutdownFn(struct COMMENDReaderService *service,
                                            struct REDAWorker *worker);
typedef COMMENDReaderServiceShutdownFn *COMMENDReaderServiceShutdownFunction;
typedef void COMMENDReaderServiceDeleteFn(struct COMMENDReaderService *service,
                                          struct REDAWorker *worker);
typedef COMMENDReaderServiceDeleteFn *COMMENDReaderServiceDeleteFunction;
typedef int COMMENDReaderServiceLocalReaderStatisticsFn(struct COMMENDReaderService *service,
                                                        void *statistics,
                                                        const struct REDAWeakReference *reader,
                                                        int reset, struct REDAWorker *worker);
typedef COMMENDReaderServiceLocalReaderStatisticsFn
    *COMMENDReaderServiceLocalReaderStatisticsFunction;
typedef int COMMENDReaderServiceMatchedPublicationStatisticsFn(
    struct COMMENDReaderService *service, void *statistics, const struct MIGRtpsGuid *writerGuid,
    const struct REDAWeakReference *reader, int reset, struct REDAWorker *worker);
typedef COMMENDReaderServiceMatchedPublicationStatisticsFn
    *COMMENDReaderServiceMatchedPublicationStatisticsFunction;
typedef int (*COMMENDReaderServiceSendAppAckFunction)(
    struct COMMENDReaderService *service, int *failReason, const struct REDAWeakReference *reader,
    const void *remoteWriterInfo, struct MIGRtpsAppAck *appAck, struct REDAWorker *worker);

struct MIGInterpreterListener;
struct MIGInterpreterContext;
/* A reader service's interpreter listener entry (its listener's
 * MIGInterpreterListenerOnSubmessageFunction) and the finalizer of its
 * reader records (a REDARecordFinalizeFunction). */
typedef int COMMENDReaderServiceOnSubmessageFn(struct MIGInterpreterListener *listener,
                                               struct MIGInterpreterContext *context,
                                               const MOXNtpTime *receptionTime,
                                               const void *parameter, int32_t submessageSize,
                                               struct REDAWorker *worker);
typedef void COMMENDReaderServiceFinalizeReaderRecordFn(void *data, const void *key,
                                                        const void *readOnlyArea,
                                                        void *readWriteArea,
                                                        struct REDAWorker *worker);

/* 13 slots, then the database and the facade; each service's own fields
 * follow. */
struct COMMENDReaderService {
    COMMENDReaderServiceCreateReaderFunction createReader;
    COMMENDReaderServiceDestroyReaderFunction destroyReader;
    COMMENDReaderServiceAssertRemoteWriterFunction assertRemoteWriter;
    COMMENDReaderServiceRemoveRemoteWriterFunction removeRemoteWriter;
    COMMENDReaderServiceSetReaderPropertyFunction setReaderProperty;
    COMMENDReaderServiceSetReaderLastReceivedSnFunction setReaderLastReceivedSn;
    COMMENDReaderServiceShutdownFunction shutdown;
    COMMENDReaderServiceDeleteFunction deleteService;
    COMMENDReaderServiceLocalReaderStatisticsFunction getLocalReaderStatistics;
    COMMENDReaderServiceMatchedPublicationStatisticsFunction getMatchedPublicationStatistics;
    COMMENDReaderServiceLocalReaderStatisticsFunction setLocalReaderStatistics;
    COMMENDReaderServiceMatchedPublicationStatisticsFunction setMatchedPublicationStatistics;
    COMMENDReaderServiceSendAppAckFunction sendAppAck;
    struct REDADatabase *database;
    struct COMMENDFacade *facade;
};

PAVO_END_C_DECLS
#endif
