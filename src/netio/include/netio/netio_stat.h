/* netio/netio_stat.h: the per-worker network statistics, kept by the network
 * sender and receiver while the module's instrumentation mask has
 * MOX_NETIO_LOG_BIT_STATISTICS and the submodule mask the sender or receiver
 * bit. A worker's record is touched only by that worker's thread. */
#ifndef netio_stat_h
#define netio_stat_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_sequenceNumber.h"
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAWorkerFactory;
struct REDAObjectPerWorker;

struct MOXNetioWorkerStat {
    struct REDASequenceNumber sent;     /* bytes, as high and low words */
    struct REDASequenceNumber received; /* bytes, as high and low words */
    struct MOXNtpTime timeSendEntered;
    struct MOXNtpTime timeSendExited;
    struct MOXNtpTime timeReceiveEntered;
    struct MOXNtpTime timeReceiveExited;
};

/* The per-worker descriptor; NULL until MOXNetioWorkerStat_init has run. */
PAVO_EXPORT extern struct REDAObjectPerWorker *MOX_NETIO_STAT_PER_WORKER;

/* A zero-filled record, or NULL (logged). */
PAVO_EXPORT struct MOXNetioWorkerStat *MOXNetioWorkerStat_new(void);
PAVO_EXPORT void MOXNetioWorkerStat_delete(struct MOXNetioWorkerStat *stat);
/* Registers the per-worker record with the factory; 1, or 0 (logged). */
PAVO_EXPORT int MOXNetioWorkerStat_init(struct REDAWorkerFactory *workerFactory);
/* Destroys every worker's record; both arguments are required. */
PAVO_EXPORT void MOXNetioWorkerStat_finalize(struct REDAWorkerFactory *workerFactory,
                                             struct REDAWorker *worker);
PAVO_EXPORT void MOXNetioWorkerStat_print(const struct MOXNetioWorkerStat *stat, const char *name,
                                          int indent);

PAVO_END_C_DECLS
#endif
