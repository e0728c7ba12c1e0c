// The write path's callees whose real bodies come with the writer-side
// filters, the trailing-reader log and the continuous topic queries. Until
// then: the log does nothing, the filter step (not reached while no remote
// reader has a filter) passes every reader, and the topic-query event is
// taken as posted.
#include "PsReaderWriterI.h"
#include "pres/pres_writerHistoryDriver.h"

extern "C" {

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
