// The write path's callees whose real bodies come with the reliable
// writer's queue status, the acknowledgement bookkeeping, the writer-side
// filters, the trailing-reader log and the continuous topic queries. Until
// then: the queue status and the log do nothing, the acknowledgement calls
// only tell the history driver, the filter step (not reached while no
// remote reader has a filter) passes every reader, and the topic-query
// event is taken as posted.
#include "PsReaderWriterI.h"
#include "pres/pres_writerHistoryDriver.h"

extern "C" {

int PRESPsService_checkReliableQueueStatus(struct PRESPsService *, struct PRESPsServiceWriterRW *,
                                           int32_t, int32_t, int32_t, int32_t) {
    return 1;
}

int PRESPsService_firstUnackedSnChanged(struct PRESPsService *service, const void *,
                                        struct PRESPsServiceWriterRW *writerRW,
                                        const struct REDASequenceNumber *sn, int32_t sessionIndex,
                                        int appAck, int32_t, struct REDAWorker *worker) {
    const MOXNtpTime now = pres::psService::serviceNow(service);
    return PRESWriterHistoryDriver_changeFirstUnackedSn(
        writerRW->historyDriver, nullptr, sn, sessionIndex, nullptr, appAck, &now, worker);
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
