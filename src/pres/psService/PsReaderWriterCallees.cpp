// The write path's callees whose real bodies come with the reliable
// writer's queue status, the acknowledgement bookkeeping, the writer-side
// filters, the trailing-reader log and the continuous topic queries. Until
// then: the log does nothing, the acknowledgement calls tell the history
// driver, the queue status and the acknowledgement waiters, the filter step (not reached while no
// remote reader has a filter) passes every reader, and the topic-query
// event is taken as posted.
#include "PsReaderWriterI.h"
#include "pres/pres_writerHistoryDriver.h"

extern "C" {

// The driver is told, then the queue status follows the counts and the
// threads waiting for acknowledgements are woken.
int PRESPsService_firstUnackedSnChanged(struct PRESPsService *service, const void *,
                                        struct PRESPsServiceWriterRW *writerRW,
                                        const struct REDASequenceNumber *sn, int32_t sessionIndex,
                                        int appAck, int32_t, struct REDAWorker *worker) {
    const MOXNtpTime now = pres::psService::serviceNow(service);
    int32_t before[2] = {};
    int32_t ids[2] = {-1, -2};
    const bool reliable = writerRW->reliability.kind == 2;
    if (reliable) {
        PRESWriterHistoryDriver_getNonReclaimableCount(writerRW->historyDriver, before, 2, ids,
                                                       worker);
    }
    const int ok = PRESWriterHistoryDriver_changeFirstUnackedSn(
        writerRW->historyDriver, nullptr, sn, sessionIndex, nullptr, appAck, &now, worker);
    if (!ok || !reliable) {
        return ok;
    }
    int32_t after[2] = {};
    ids[0] = -1;
    ids[1] = -2;
    PRESWriterHistoryDriver_getNonReclaimableCount(writerRW->historyDriver, after, 2, ids, worker);
    (void)PRESPsService_checkReliableQueueStatus(service, writerRW, before[0], after[0], before[1],
                                                 after[1]);
    (void)PRESPsService_unblockWriterWaitingForAcknowledgements(writerRW, service, after[0],
                                                                after[1], worker);
    return ok;
}

int PRESPsService_beAsynchPubCompletedBySample(struct PRESPsService *service,
                                               struct PRESPsServiceWriterRW *writerRW,
                                               struct PAVO_WriterHistory_Sample *sample,
                                               int32_t sessionIndex, struct REDAWorker *worker) {
    const MOXNtpTime now = pres::psService::serviceNow(service);
    return PRESWriterHistoryDriver_completeBeAsynchPubBySample(writerRW->historyDriver, sample,
                                                               sessionIndex, &now, worker);
}

int PRESPsService_filterRemoteReaders(struct PRESPsService *, struct PRESPsServiceWriterRW *,
                                      const void *, struct REDAWorker *) {
    return 1;
}

void PRESPsReaderWriter_logTrailingReader(struct PRESPsService *, struct PRESPsServiceWriterRW *,
                                          struct REDAWorker *) {}

int PRESPsWriter_postDelayedTopicQueryPublicationEvent(struct PRESPsService *,
                                                       struct PRESPsServiceWriterRW *,
                                                       struct REDAWorker *) {
    return 1;
}

} // extern "C"
