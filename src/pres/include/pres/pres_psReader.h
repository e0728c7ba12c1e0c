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

PAVO_END_C_DECLS
#endif
