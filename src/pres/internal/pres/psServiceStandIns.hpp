// pres/psServiceStandIns.hpp: the hook record behind the pub/sub service's
// callbacks, event handlers, endpoint and link operations that the service
// installs or calls by name until their own sources bring them. A null hook
// takes the default: event handlers return 0 (not rescheduled), callbacks
// do nothing and report failure where they have a result. Tests set hooks
// to script results and to record calls.
#ifndef pres_psServiceStandIns_hpp
#define pres_psServiceStandIns_hpp
#include <cstdint>

#include "osapi/osapi_time.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"

struct REDACursor;

namespace pavo::pres {

struct PsServiceStandInHooks {
    // Told the exported name of every stand-in that runs.
    void (*called)(const char *name);
    // Replaces enabling a local endpoint with a cursor on its record (NULL:
    // the real enable).
    int (*enableLocalEndpointWithCursor)(PRESPsService *service, REDACursor *cursor, int writer,
                                         REDAWorker *worker);
    // NULL succeeds.
    int (*removeLocalEndpointPendingMatches)(PRESPsService *service, uint32_t objectId,
                                             REDAWorker *worker);
    // Replaces the writer's write in a deferred write's repeat (a test's
    // script): 1, or 0 with *failReason. NULL calls PRESPsWriter_writeInternal.
    int (*writeInternal)(PRESPsService *service, PRESLocalEndpoint *writer, int *failReason,
                         int32_t writeSessionHint, void *sample, const MOXNtpTime *sourceTimestamp,
                         REDAWorker *worker);
    // The unkeyed readers' prune; NULL calls the unkeyed queue.
    int (*pruneUnkeyedQueue)(void *queue, int32_t *readConditionState, uint32_t *changedMask,
                             const MOXNtpTime *now, REDAWorker *worker);
    // The keyed readers' prune; NULL calls the collator.
    int (*pruneKeyedQueue)(void *queue, int32_t *readConditionState, uint32_t *changedMask,
                           const MOXNtpTime *now, REDAWorker *worker);
    // Set by a test, it answers for the writer's resend of its newest sample
    // in place of the send; NULL sends.
    int (*writerResend)(PRESPsService *service, PRESPsServiceWriterRW *writerRW,
                        MOXNetioLocatorInlineList *list, int32_t count, REDAWorker *worker);
    // The participant's instance-state request service asserted by the
    // enable of an instance-state response writer or reader: NULL succeeds.
    int (*assertInstanceStateRequestService)(PRESParticipant *participant, REDAWorker *worker);
    // The writers' prune; NULL calls the history driver.
    int (*pruneWriterHistory)(PRESWriterHistoryDriver *driver, const MOXNtpTime *now,
                              REDAWorker *worker);
    // The service's own writes of built-in samples (instance-state requests
    // and responses): NULL calls PRESPsWriter_registerInstance and
    // PRESPsWriter_writeInternal. directedReaderGuid is in network order.
    int (*registerInstance)(PRESLocalEndpoint *writer, PRESInstanceHandle *handle,
                            const void *sample, REDAWorker *worker);
    int (*directedWrite)(PRESLocalEndpoint *writer, int *failReason,
                         const MIGRtpsGuid *directedReaderGuid, const void *sample,
                         PRESWriteParams *params, REDAWorker *worker);
    // The services' own disposes of built-in instances (instance-state
    // requests, participant channels), through serviceDispose: NULL calls
    // PRESPsWriter_disposeInternal. directedReaderGuid is in network order.
    int (*disposeInternal)(PRESLocalEndpoint *writer, int *failReason,
                           const MIGRtpsGuid *directedReaderGuid, const void *sample,
                           PRESWriteParams *params, REDAWorker *worker);
    // PRESPsService_readerNotifyOfReaderQueueChanges: NULL succeeds.
    int (*readerNotifyOfReaderQueueChanges)(PRESPsService *service, REDAInlineList *committalList,
                                            const MOXNtpTime *now, REDAWorker *worker);
    // The batch flush of a writer whose record the caller holds, in place
    // of the real one while a test sets it.
    int (*flushBatchWithCursor)(int *failReason, PRESPsService *service,
                                PRESPsServiceWriterRW *writerRW, REDACursor *writerCursor,
                                int32_t mayBlock, int32_t repostFlushEvent,
                                const MOXNtpTime *startTime, REDAWorker *worker);
};

// The live hooks; tests put back what they found.
PsServiceStandInHooks &psServiceStandInHooks();

// Reports name through the called hook.
void psServiceStandInCalled(const char *name);

namespace psService {
// PRESPsWriter_disposeInternal without a group writer info, or the
// disposeInternal hook when a test set it.
int serviceDispose(PRESLocalEndpoint *writer, int *failReason,
                   const MIGRtpsGuid *directedReaderGuid, const void *sample,
                   PRESWriteParams *params, REDAWorker *worker);
int standInEnableEndpoint(PRESPsService *service, REDACursor *cursor, bool writer,
                          REDAWorker *worker);
// The record-level part alone: the endpoint's state becomes enabled, nothing
// else is made (what tests of the group and channel code enable with).
int markEndpointEnabled(PRESPsService *service, REDACursor *cursor, bool writer,
                        REDAWorker *worker);
} // namespace psService

} // namespace pavo::pres

#endif
