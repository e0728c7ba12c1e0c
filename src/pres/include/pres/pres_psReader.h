/* pres_psReader.h: the application-facing data path of a local reader of
 * the pub/sub service: read and take (all samples, one instance, the next
 * instance, the next sample), returning a loan, the key and handle
 * operations and copying loaned samples out.
 *
 * A PRESPsReader is the reader's PRESLocalEndpoint (the address inside its
 * record of "pres psReader"). Every operation works inside the exclusive
 * area of the reader's record and needs an enabled reader; afterwards the
 * reader's read, query and index conditions are brought up to date and the
 * data-available statuses are reset. */
#ifndef pres_psReader_h
#define pres_psReader_h

#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psService.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_sampleInfo.h"

PAVO_BEGIN_C_DECLS

struct PRESPsReader;
struct PRESOctetGuid;

/* The lowest set bit of a 32-bit x is PRESPsReaderBitToIndex[(x & -x) % 37];
 * entry 0 (no bit set) is -1. */
PAVO_EXPORT extern const int8_t PRESPsReaderBitToIndex[37];

/* Stream selection bits: the main queue (the live stream) and the
 * topic-query queues; -1 selects both. */
#define PRES_PS_READER_STREAM_LIVE 0x1
#define PRES_PS_READER_STREAM_TOPIC_QUERY 0x2

/* A successful call that returns no sample leaves both arrays NULL; one that
 * returns samples lends the arrays until PRESPsReader_finish. maxSamples -1
 * is the reader's max samples per read; masks -1 accept every state. */
PAVO_EXPORT int PRESPsReader_read(struct PRESPsReader *reader, int32_t *failReason,
                                  void ***dataArray, int32_t *dataCount,
                                  struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                  int32_t maxSamples, int32_t sampleStateMask,
                                  int32_t viewStateMask, int32_t instanceStateMask,
                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_take(struct PRESPsReader *reader, int32_t *failReason,
                                  void ***dataArray, int32_t *dataCount,
                                  struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                  int32_t maxSamples, int32_t sampleStateMask,
                                  int32_t viewStateMask, int32_t instanceStateMask,
                                  struct REDAWorker *worker);
/* queryConditionIndex -1 none; indexCondition NULL none. */
PAVO_EXPORT int PRESPsReader_readOrTakeI(
    struct PRESPsReader *reader, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take, int32_t maxSamples,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t streamSelection, int32_t queryConditionIndex,
    const struct PRESReaderQueueIndexCondition *indexCondition, struct REDAWorker *worker);

/* One instance. *instanceFailReason is read only after a failure:
 * PRES_RETURN_NO_INSTANCE for an instance no queue knows,
 * PRES_RETURN_BAD_PARAMETER for an unknown topic query. topicQueryGuid NULL
 * walks every queue; given (all zero: the main queue) only that queue. */
PAVO_EXPORT int PRESPsReader_readInstance(
    struct PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    const struct PRESOctetGuid *topicQueryGuid, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_takeInstance(
    struct PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    const struct PRESOctetGuid *topicQueryGuid, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_readOrTakeInstanceI(
    struct PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int take, int32_t maxSamples,
    const struct PRESInstanceHandle *instanceHandle, const struct PRESOctetGuid *topicQueryGuid,
    int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
    int32_t streamSelection, int32_t queryConditionIndex, struct REDAWorker *worker);

/* The first instance after previousHandle (PRES_INSTANCE_HANDLE_NIL: the
 * smallest) that yields samples. */
PAVO_EXPORT int PRESPsReader_readNextInstance(struct PRESPsReader *reader, int32_t *failReason,
                                              void ***dataArray, int32_t *dataCount,
                                              struct PRESLoanedSampleInfo ***infoArray,
                                              int32_t *infoCount, int32_t maxSamples,
                                              const struct PRESInstanceHandle *previousHandle,
                                              int32_t sampleStateMask, int32_t viewStateMask,
                                              int32_t instanceStateMask, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_takeNextInstance(struct PRESPsReader *reader, int32_t *failReason,
                                              void ***dataArray, int32_t *dataCount,
                                              struct PRESLoanedSampleInfo ***infoArray,
                                              int32_t *infoCount, int32_t maxSamples,
                                              const struct PRESInstanceHandle *previousHandle,
                                              int32_t sampleStateMask, int32_t viewStateMask,
                                              int32_t instanceStateMask, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_readOrTakeNextInstanceI(
    struct PRESPsReader *reader, int32_t *failReason, void ***dataArray, int32_t *dataCount,
    struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take, int32_t maxSamples,
    const struct PRESInstanceHandle *previousHandle, int32_t sampleStateMask, int32_t viewStateMask,
    int32_t instanceStateMask, int32_t streamSelection, int32_t queryConditionIndex,
    struct REDAWorker *worker);
/* Keyed readers; the caller holds the reader's area. NIL when there is no
 * instance after previousHandle. */
PAVO_EXPORT void
PRESPsReader_getNextInstanceHandle(struct PRESPsServiceReaderRW *rw,
                                   struct PRESInstanceHandle *nextHandle,
                                   const struct PRESInstanceHandle *previousHandle);

/* One not-read sample copied into sample and info; *found 0 when there was
 * none (the call still succeeds). */
PAVO_EXPORT int PRESPsReader_readNextSample(struct PRESPsReader *reader, int32_t *found,
                                            void *sample, struct PRESSampleInfo *info,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_takeNextSample(struct PRESPsReader *reader, int32_t *found,
                                            void *sample, struct PRESSampleInfo *info,
                                            struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_readOrTakeNextSampleI(struct PRESPsReader *reader, int32_t *found,
                                                   void *sample, struct PRESSampleInfo *info,
                                                   int take, struct REDAWorker *worker);

/* Returns a loan (count 0 and NULL arrays accepted). A non-zero
 * retryRejected lets a keyed queue that rejected samples for lack of
 * resources retry their commit on the event thread. */
PAVO_EXPORT int PRESPsReader_finish(struct PRESPsReader *reader, void **dataArray,
                                    struct PRESLoanedSampleInfo **infoArray, int32_t count,
                                    int32_t retryRejected, struct REDAWorker *worker);

/* An unkeyed reader returns 1 and leaves keyHolder alone; an unknown
 * instance fails with PRES_RETURN_NO_INSTANCE. */
PAVO_EXPORT int PRESPsReader_getKey(struct PRESPsReader *reader, int32_t *failReason,
                                    void *keyHolder, const struct PRESInstanceHandle *handle,
                                    struct REDAWorker *worker);
/* PRES_INSTANCE_HANDLE_NIL for an unknown instance or an unkeyed reader. */
PAVO_EXPORT void PRESPsReader_lookupInstance(struct PRESPsReader *reader, const void *keyHolder,
                                             struct PRESInstanceHandle *handle,
                                             struct REDAWorker *worker);
/* The reader's own handle: its GUID's four words big-endian, kind 1. */
PAVO_EXPORT void PRESPsReader_getInstanceHandle(const struct PRESPsReader *reader,
                                                struct PRESInstanceHandle *handle);
/* Copies the samples with valid data of a loan into destination, one
 * sampleSize apart, with the type plugin's copySample. */
PAVO_EXPORT int PRESPsReader_copyToSampleArray(struct PRESPsReader *reader, void *destination,
                                               void ***dataArray,
                                               struct PRESLoanedSampleInfo **infoArray,
                                               int32_t sampleSize, int32_t count,
                                               struct REDAWorker *worker);

/* ---- statuses ----
 * Status bits, shared by the reader's status condition and every listener
 * mask. */
#define PRES_STATUS_SAMPLE_LOST 0x02u
#define PRES_STATUS_DATA_ON_READERS 0x04u
#define PRES_STATUS_SAMPLE_REJECTED 0x08u
#define PRES_STATUS_LIVELINESS_CHANGED 0x10u
#define PRES_STATUS_REQUESTED_DEADLINE_MISSED 0x20u
#define PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS 0x40u
#define PRES_STATUS_DATA_AVAILABLE 0x80u
#define PRES_STATUS_OFFERED_INCOMPATIBLE_QOS 0x400u
#define PRES_STATUS_LIVELINESS_CHANGED_WRITER 0x800u
#define PRES_STATUS_PUBLICATION_MATCHED 0x2000u
#define PRES_STATUS_SUBSCRIPTION_MATCHED 0x4000u

/* Copy the stored status out; a non-zero clearChange then zeroes its change
 * counts (never the counts) and resets the status bit on the reader's
 * status condition. The sample-rejected status stays readable while the
 * reader is being destroyed; the others fail then. */
PAVO_EXPORT int
PRESPsReader_getSampleRejectedStatus(struct PRESPsReader *reader,
                                     struct PRESPsServiceSampleRejectedStatus *status,
                                     int clearChange, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReader_getRequestedDeadlineMissedStatus(struct PRESPsReader *reader,
                                              struct PRESPsServiceDeadlineMissedStatus *status,
                                              int clearChange, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_getLivelinessChangedStatus(struct PRESPsReader *reader,
                                                        struct PRESLivelinessChangedStatus *status,
                                                        int clearChange, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReader_getRequestedIncompatibleQosStatus(struct PRESPsReader *reader,
                                               struct PRESPsServiceIncompatibleQosStatus *status,
                                               int clearChange, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_getSampleLostStatus(struct PRESPsReader *reader,
                                                 struct PRESPsServiceSampleLostStatus *status,
                                                 int clearChange, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_getSubscriptionMatchStatus(struct PRESPsReader *reader,
                                                        struct PRESSubscriptionMatchStatus *status,
                                                        int clearChange, struct REDAWorker *worker);
/* Overwrite the stored status whatever the reader's state; no condition or
 * listener is touched. */
PAVO_EXPORT int
PRESPsReader_setSampleRejectedStatus(struct PRESPsReader *reader, int32_t *failReason,
                                     const struct PRESPsServiceSampleRejectedStatus *status,
                                     struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_setRequestedDeadlineMissedStatus(
    struct PRESPsReader *reader, int32_t *failReason,
    const struct PRESPsServiceDeadlineMissedStatus *status, struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReader_setLivelinessChangedStatus(struct PRESPsReader *reader, int32_t *failReason,
                                        const struct PRESLivelinessChangedStatus *status,
                                        struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_setRequestedIncompatibleQosStatus(
    struct PRESPsReader *reader, int32_t *failReason,
    const struct PRESPsServiceIncompatibleQosStatus *status, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_setSampleLostStatus(struct PRESPsReader *reader, int32_t *failReason,
                                                 const struct PRESPsServiceSampleLostStatus *status,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReader_setSubscriptionMatchStatus(struct PRESPsReader *reader, int32_t *failReason,
                                        const struct PRESSubscriptionMatchStatus *status,
                                        struct REDAWorker *worker);
/* The main queue's statistics (topic-query queues add their first three
 * counters once they exist), and their setting; a reader being destroyed
 * fails. */
PAVO_EXPORT int PRESPsReader_getDataReaderCacheStatus(struct PRESPsReader *reader,
                                                      struct PRESPsDataReaderCacheStatus *status,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int
PRESPsReader_setDataReaderCacheStatus(struct PRESPsReader *reader,
                                      const struct PRESPsDataReaderCacheStatus *status,
                                      struct REDAWorker *worker);
/* The protocol statistics of a reader's communication services: words 0
 * to 35 are the services' local-reader statistics, words 36 to 57 a reader
 * queue's cache status (read only by the setter; the getter leaves them
 * zero). */
#define PRES_DATA_READER_PROTOCOL_STATUS_WORD_COUNT 58
struct PRESDataReaderProtocolStatus {
    int64_t words[PRES_DATA_READER_PROTOCOL_STATUS_WORD_COUNT];
};
/* The services' statistics of one matched remote writer (a 32-bit counter
 * at word 29). */
#define PRES_MATCHED_PUBLICATION_DATA_READER_PROTOCOL_STATUS_WORD_COUNT 36
struct PRESMatchedPublicationDataReaderProtocolStatus {
    int64_t words[PRES_MATCHED_PUBLICATION_DATA_READER_PROTOCOL_STATUS_WORD_COUNT];
};
/* From the reliable reader service for a reliable reader, else the
 * best-effort one; a reliable reader also served best-effort (delegated
 * reliability) adds the best-effort counters. clearChange makes the services
 * zero their change counters. A reader being destroyed fails. */
PAVO_EXPORT int
PRESPsReader_getDataReaderProtocolStatus(struct PRESPsReader *reader,
                                         struct PRESDataReaderProtocolStatus *status,
                                         int clearChange, struct REDAWorker *worker);
/* Sets the main queue's statistics from words 36 to 57, then the serving
 * services' statistics (an all-zero record for the best-effort service of a
 * delegated reliable reader). */
PAVO_EXPORT int
PRESPsReader_setDataReaderProtocolStatus(struct PRESPsReader *reader,
                                         const struct PRESDataReaderProtocolStatus *status,
                                         struct REDAWorker *worker);
/* publicationHandle: the remote writer's GUID as four big-endian words. */
PAVO_EXPORT int PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
    struct PRESPsReader *reader, struct PRESMatchedPublicationDataReaderProtocolStatus *status,
    const struct PRESInstanceHandle *publicationHandle, int clearChange, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(
    struct PRESPsReader *reader,
    const struct PRESMatchedPublicationDataReaderProtocolStatus *status,
    const struct PRESInstanceHandle *publicationHandle, struct REDAWorker *worker);
/* The status bits with pending change counts (and data available) of an
 * enabled reader; 0 otherwise. */
PAVO_EXPORT uint32_t PRESPsReader_getStatusChange(struct PRESPsReader *reader,
                                                  struct REDAWorker *worker);
/* Everything up to sn from that remote writer counts as received, for a
 * reliable reader (PRES_RETURN_PRECONDITION_NOT_MET otherwise). */
PAVO_EXPORT int PRESPsReader_setLastReceivedSn(struct PRESPsReader *reader, int32_t *failReason,
                                               const struct MIGRtpsGuid *remoteWriterGuid, int flag,
                                               const struct REDASequenceNumber *sn,
                                               struct REDAWorker *worker);

/* ---- the reader from outside its data path ---- */

/* Blocks until every matched remote writer session counted as awaiting
 * historical data has delivered it, or maxWait (MOX_NTP_TIME_INFINITE: no
 * limit) elapses. 1 at once for a best-effort or volatile reader or when
 * nothing is awaited; with "dds.data_reader.take_snapshot" the reader's
 * alive ordinary sessions not yet awaited join the count first. 0 with
 * PRES_RETURN_TIMEOUT, PRES_RETURN_NOT_ENABLED (the reader was destroyed
 * meanwhile) or PRES_RETURN_ERROR (also while another thread waits on the
 * reader). */
PAVO_EXPORT int PRESPsReader_waitForHistoricalData(struct PRESPsReader *reader, int *failReason,
                                                   const struct MOXNtpTime *maxWait,
                                                   struct REDAWorker *worker);

/* The exclusive area of an enabled reader's record, or NULL. */
PAVO_EXPORT struct REDAExclusiveArea *PRESPsReader_getEA(struct PRESPsReader *reader,
                                                         struct REDAWorker *worker);
/* Enters the reader's area for the calling worker until the matching
 * unlock, which leaves what the lock entered even when the reader was
 * destroyed in between. An unlock without a lock leaves nothing. 1 or 0. */
PAVO_EXPORT int PRESPsReader_lock(struct PRESPsReader *reader, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_unlock(struct PRESPsReader *reader, struct REDAWorker *worker);
/* A started cursor on the reader/remote-writer match table before its first
 * record (*count: the table's record count, all readers' matches), or NULL. */
PAVO_EXPORT struct REDACursor *PRESPsReader_getMatchingPsWriterIterator(struct PRESPsReader *reader,
                                                                        int *count,
                                                                        struct REDAWorker *worker);
PAVO_EXPORT void PRESPsReader_returnMatchingPsWriterIterator(struct REDACursor *iterator);
/* The locked walk: begin (1 with the reader locked), next until 0, end. */
PAVO_EXPORT int PRESPsReader_beginGetMatchingPsWriters(struct PRESPsReader *reader,
                                                       struct REDACursor **iterator, int *count,
                                                       struct REDAWorker *worker);
/* The next remote writer matched with the reader (once per writer, through
 * its reported session, while compatible) as a big-endian GUID handle
 * (length 16, kind 1); 0 at the end or on failure. A walk continued after
 * its end starts over. */
PAVO_EXPORT int PRESPsReader_getNextMatchingPsWriter(struct PRESPsReader *reader, int *failReason,
                                                     struct REDACursor *iterator,
                                                     struct PRESInstanceHandle *handle,
                                                     struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_endGetMatchingPsWriters(struct PRESPsReader *reader,
                                                     struct REDACursor *iterator,
                                                     struct REDAWorker *worker);
/* The type plugin's endpoint data of an enabled reader, or NULL. */
PAVO_EXPORT void *PRESPsReader_getEndpointData(struct PRESPsReader *reader,
                                               struct REDAWorker *worker);
/* The status of the reader's own queue (topicQueryGuid NULL or all zero) or
 * of its topic query's: status is a PRESCstReaderCollatorQueueStatus for a
 * keyed reader, a PRESPsReaderQueueStatus for an unkeyed one. 1 or 0. */
PAVO_EXPORT int PRESPsReader_getReaderQueueStatus(struct PRESPsReader *reader,
                                                  const struct MIGRtpsGuid *topicQueryGuid,
                                                  void *status, struct REDAWorker *worker);
/* The remote writer's queue in the designated queue into *remoteWriterQueue
 * (NULL when the queue has none; untouched without a queue) and *keyed
 * (may be NULL); 1 whenever the reader's cursor started. */
PAVO_EXPORT int PRESPsReader_findRemoteWriterQueue(struct PRESPsReader *reader,
                                                   const struct MIGRtpsGuid *topicQueryGuid,
                                                   const struct MIGRtpsGuid *remoteWriterGuid,
                                                   void **remoteWriterQueue, int *keyed,
                                                   struct REDAWorker *worker);
/* The status of that remote writer queue: a
 * PRESCstReaderCollatorRemoteWriterQueueStatus (keyed) or a
 * PRESPsReaderQueueRemoteWriterQueueStatus (unkeyed). 1 or 0. */
PAVO_EXPORT int PRESPsReader_getRemoteWriterQueueStatus(struct PRESPsReader *reader,
                                                        const struct MIGRtpsGuid *topicQueryGuid,
                                                        const struct MIGRtpsGuid *remoteWriterGuid,
                                                        void *status, struct REDAWorker *worker);

/* ---- listeners ----
 * A reader listener record (also the subscriber's, and the first part of the
 * service listener); each status operation gets (listener, the reader's
 * endpoint record, a copy of the status, worker). */
typedef void (*PRESPsReaderListenerOnStatusFnc)(void *listener, struct PRESLocalEndpoint *reader,
                                                const void *status, struct REDAWorker *worker);
typedef void (*PRESPsReaderListenerOnDataAvailableFnc)(void *listener,
                                                       struct PRESLocalEndpoint *reader,
                                                       struct REDAWorker *worker);
typedef void (*PRESPsReaderListenerOnDataOnReadersFnc)(void *listener,
                                                       struct PRESPsReaderGroup *subscriber,
                                                       struct REDAWorker *worker);
/* A matched remote writer session became active again. */
typedef void (*PRESPsReaderListenerOnRemoteWriterBecameActiveFnc)(
    void *listener, struct PRESLocalEndpoint *reader, const struct MIGRtpsGuid *remoteWriter,
    struct REDAWorker *worker);
struct PRESPsReaderListener {
    PRESPsReaderListenerOnStatusFnc onRequestedDeadlineMissed;
    PRESPsReaderListenerOnStatusFnc onRequestedIncompatibleQos;
    PRESPsReaderListenerOnStatusFnc onSampleRejected;
    PRESPsReaderListenerOnStatusFnc onLivelinessChanged;
    PRESPsReaderListenerOnStatusFnc onSampleLost;
    PRESPsReaderListenerOnStatusFnc onSubscriptionMatched;
    PRESPsReaderListenerOnDataAvailableFnc onDataAvailable;
    PRESPsReaderListenerOnRemoteWriterBecameActiveFnc onRemoteWriterBecameActive;
    PRESPsReaderListenerOnDataOnReadersFnc onDataOnReaders;
};
/* A writer listener record (also the publisher's, and the second part of
 * the service listener). */
typedef void (*PRESPsWriterListenerOnStatusFnc)(void *listener, struct PRESLocalEndpoint *writer,
                                                const void *status, struct REDAWorker *worker);
struct PRESPsWriterListener {
    PRESPsWriterListenerOnStatusFnc onOfferedDeadlineMissed;
    PRESPsWriterListenerOnStatusFnc onOfferedIncompatibleQos;
    PRESPsWriterListenerOnStatusFnc onLivelinessLost;
    PRESPsWriterListenerOnStatusFnc onLivelinessChanged;
    PRESPsWriterListenerOnStatusFnc onPublicationMatched;
};
struct PRESPsServiceListener {
    struct PRESPsReaderListener reader;
    struct PRESPsWriterListener writer;
};

/* Delivers the pending statuses of mask (0: nothing, 1) to the reader's,
 * its subscriber's or the service's listener, the first level whose mask
 * has the bit deciding; the status condition is triggered (and the change
 * counts kept) for a status no listener took. */
PAVO_EXPORT int PRESPsReader_callListener(struct PRESPsReader *reader, int32_t *failReason,
                                          uint32_t statusMask, struct REDAWorker *worker);

/* ---- liveliness and matched statuses ---- */

#define PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE 0
#define PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE 1
#define PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED 2
#define PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE 3
#define PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED 4

/* The name of a reason, or NULL. */
PAVO_EXPORT const char *PRESPsServiceLivelinessChangeReason_toString(int32_t reason);
/* Counts the change of one remote endpoint (its GUID becomes the handle). */
PAVO_EXPORT void
PRESPsService_updateLivelinessChangedStatus(struct PRESLivelinessChangedStatus *status,
                                            const struct MIGRtpsGuid *remoteGuid, int32_t reason);
/* A matched remote writer (reader) was added, came alive, lost its
 * liveliness or was removed: the matched and liveliness statuses of the
 * local reader (writer) change and are delivered. The caller holds the
 * endpoint's area. */
PAVO_EXPORT void PRESPsService_changeReaderLivelinessStatus(struct PRESPsService *service,
                                                            struct PRESPsServiceReaderRW *rw,
                                                            const struct MIGRtpsGuid *remoteWriter,
                                                            int32_t reason,
                                                            struct REDAWorker *worker);
PAVO_EXPORT void PRESPsService_changeWriterLivelinessStatus(struct PRESPsService *service,
                                                            struct PRESPsServiceWriterRW *rw,
                                                            const struct MIGRtpsGuid *remoteReader,
                                                            int updateLiveliness, int32_t reason,
                                                            struct REDAWorker *worker);

/* After each change, PRESMonitoring_g_pushEventMetricToDdsFunction
 * (pres_participantListener.h), when set, gets (status copy, the endpoint
 * record, entity code PRES_PS_READER_METRIC_ENTITY or
 * PRES_PS_WRITER_METRIC_ENTITY, metric kind). */
#define PRES_PS_READER_METRIC_ENTITY 0xAB57F51
#define PRES_PS_WRITER_METRIC_ENTITY 0x87D172C

/* ---- samples outside the receive path ---- */

/* What a remote writer queue made by hand needs of its writer; NULL takes
 * a zero virtual GUID (the writer's own), an infinite lifespan and
 * volatile durability. */
struct PRESPsReaderRemoteWriterDescription {
    struct MIGRtpsGuid virtualGuid;
    struct MOXNtpTime lifespan;
    struct PRESDurabilityQosPolicy durability;
    int32_t serviceKind;
    uint16_t vendorId;
    struct PRESProductVersion productVersion;
};
PAVO_EXPORT int
PRESPsReader_addRemoteWriterQueue(struct PRESPsReader *reader, const struct MIGRtpsGuid *writerGuid,
                                  const struct PRESPsReaderRemoteWriterDescription *description,
                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_remoteWriterQueueExists(struct PRESPsReader *reader,
                                                     const struct MIGRtpsGuid *writerGuid,
                                                     struct REDAWorker *worker);
/* PRES_RETURN_OK, PRES_RETURN_PRECONDITION_NOT_MET for a writer without a
 * queue, PRES_RETURN_ERROR. */
PAVO_EXPORT int32_t PRESPsReader_deleteRemoteWriterQueue(struct PRESPsReader *reader,
                                                         const struct MIGRtpsGuid *writerGuid,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_deleteAllRemoteWriterQueues(struct PRESPsReader *reader,
                                                         struct REDAWorker *worker);
/* A received sample into the writer's queue (made by hand before): it
 * commits at once; conditions and listeners follow. The result is the
 * queue's. */
PAVO_EXPORT int PRESPsReader_addSampleToRemoteWriterQueue(struct PRESPsReader *reader,
                                                          struct MIGReceivedSample *sample,
                                                          const struct MIGRtpsGuid *writerGuid,
                                                          struct REDAWorker *worker);
/* A locally produced sample of kind 0 data, 1 dispose, 2 unregister (an
 * unkeyed reader takes 0 and 2); instance is the discovered entity's GUID in
 * network order. 1 without adding for an ignored entity. */
PAVO_EXPORT int PRESPsReader_addSample(struct PRESPsReader *reader,
                                       PRESCstReaderCollatorTransformFnc copy, void *data,
                                       const struct MIGRtpsGuid *writerIdentity,
                                       const struct PRESInstanceHandle *instance,
                                       const struct MIGRtpsGuid *relatedIdentity, int32_t kind,
                                       const struct MOXNtpTime *sourceTimestamp,
                                       const struct MOXNtpTime *receptionTimestamp,
                                       struct REDAWorker *worker);
/* 0 for an unkeyed reader. */
PAVO_EXPORT int PRESPsReader_isInstanceRegistered(struct PRESPsReader *reader,
                                                  const struct PRESInstanceHandle *handle,
                                                  struct REDAWorker *worker);
/* The periodic purge of the no-writers instances of an anonymous reader:
 * first one period from now, then every period while the reader is
 * enabled. */
PAVO_EXPORT int
PRESPsReader_postOnPurgeAnonReaderNoWritersInstancesEvent(struct PRESPsReader *reader,
                                                          struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_onPurgeAnonReaderNoWritersInstances(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_purgeAnonReaderInstance(struct PRESPsReader *reader,
                                                     const struct PRESInstanceHandle *handle,
                                                     struct REDAWorker *worker);

/* ---- application acknowledgement ----
 * A reader whose acknowledgment kind is below 2 logs a warning and
 * returns 1 without acknowledging. */
PAVO_EXPORT int PRESPsReader_acknowledgeSample(struct PRESPsReader *reader, int32_t *failReason,
                                               const struct MIGRtpsGuid *virtualWriter,
                                               const struct REDASequenceNumber *sn,
                                               const struct PRESSequenceOctet *response,
                                               struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_acknowledgeUpThroughSample(struct PRESPsReader *reader,
                                                        int32_t *failReason,
                                                        const struct MIGRtpsGuid *virtualWriter,
                                                        const struct REDASequenceNumber *lastSn,
                                                        const struct PRESSequenceOctet *response,
                                                        struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReader_acknowledgeAll(struct PRESPsReader *reader, int32_t *failReason,
                                            const struct PRESSequenceOctet *response,
                                            struct REDAWorker *worker);

/* ---- read and query conditions ----
 * A condition's four masks as its 24-bit state bitmap: the sample mask
 * 1 (READ), 2 (NOT_READ), 3 or 0xFFFFFFFF (both) picks the starting bits,
 * any other value gives 0; view 1 or 2, instance 1, 2, 4 or 6 (not alive)
 * and stream 1 (live) or 2 (topic query) narrow them, any other value of
 * those leaves them. The queues describe their states in the same bits
 * (PRESReadCondition_convertStatusToBits). */
PAVO_EXPORT uint32_t PRESReadCondition_convertMasksToBitsI(uint32_t sampleStateMask,
                                                           uint32_t viewStateMask,
                                                           uint32_t instanceStateMask,
                                                           uint32_t streamKindMask);

PAVO_END_C_DECLS
#endif
