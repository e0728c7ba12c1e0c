/* commend/commend_stat.h: the statistics common to the communication
 * services: per-worker clock readings along the send and receive paths, kept
 * only while COMMEND_STAT_PER_WORKER exists and the module's instrumentation
 * mask has COMMEND_LOG_BIT_STATISTICS and its submodule mask the service's
 * bit (a worker's record is written only by that worker's thread), and the
 * per-destination counters of a writer, which change under the writer
 * service's table area. */
#ifndef commend_stat_h
#define commend_stat_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAWorkerFactory;
struct REDAObjectPerWorker;

struct COMMENDWorkerStat {
    struct MOXNtpTime timeSendEntered;
    struct MOXNtpTime timeSent;
    struct MOXNtpTime timeSendExited;
    struct MOXNtpTime timeReceiveEntered;
    struct MOXNtpTime timeHandedOff;
    struct MOXNtpTime timeReceivedExited;
};

/* The per-worker descriptor; NULL until COMMENDWorkerStat_init has run. */
PAVO_EXPORT extern struct REDAObjectPerWorker *COMMEND_STAT_PER_WORKER;

/* A zero-filled record, or NULL (logged). */
PAVO_EXPORT struct COMMENDWorkerStat *COMMENDWorkerStat_new(void);
PAVO_EXPORT void COMMENDWorkerStat_delete(struct COMMENDWorkerStat *stat);
/* Registers the per-worker record with the factory; 1, or 0 (logged). */
PAVO_EXPORT int COMMENDWorkerStat_init(struct REDAWorkerFactory *workerFactory);
/* Destroys every worker's record; both arguments are required. */
PAVO_EXPORT void COMMENDWorkerStat_finalize(struct REDAWorkerFactory *workerFactory,
                                            struct REDAWorker *worker);
PAVO_EXPORT void COMMENDWorkerStat_print(const struct COMMENDWorkerStat *stat, const char *name,
                                         int indent);

/* Counters of one destination of a writer; each ...Change counts what was
 * added since the last read that cleared the changes. */
struct COMMENDWriterServiceMatchedDestinationStatistics {
    int64_t samplesPushedCount;
    int64_t samplesPushedCountChange;
    int64_t samplesPushedBytes;
    int64_t samplesPushedBytesChange;
    int64_t samplesFilteredCount;
    int64_t samplesFilteredCountChange;
    int64_t samplesFilteredBytes;
    int64_t samplesFilteredBytesChange;
    int64_t heartbeatsSentCount;
    int64_t heartbeatsSentCountChange;
    int64_t heartbeatsSentBytes;
    int64_t heartbeatsSentBytesChange;
    int64_t samplesPulledCount;
    int64_t samplesPulledCountChange;
    int64_t samplesPulledBytes;
    int64_t samplesPulledBytesChange;
    int64_t gapsSentCount;
    int64_t gapsSentCountChange;
    int64_t gapsSentBytes;
    int64_t gapsSentBytesChange;
    /* Single counters, without a change counter; not printed. */
    int64_t fragmentsPushedCount;
    int64_t fragmentsPushedBytes;
    int64_t fragmentsPulledCount;
    int64_t fragmentsPulledBytes;
    int64_t nackFragsReceivedCount;
    int64_t nackFragsReceivedBytes;
};

PAVO_EXPORT void COMMENDWriterServiceMatchedDestinationStatistics_print(
    const struct COMMENDWriterServiceMatchedDestinationStatistics *statistics, const char *name,
    int indent);

PAVO_END_C_DECLS
#endif
