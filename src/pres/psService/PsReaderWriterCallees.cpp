// The write path's callees whose real bodies come with the trailing-reader
// log and the continuous topic queries. Until then: the log does nothing
// and the topic-query event is taken as posted.
#include "PsReaderWriterI.h"
#include "pres/pres_writerHistoryDriver.h"

extern "C" {

void PRESPsReaderWriter_logTrailingReader(struct PRESPsService *, struct PRESPsServiceWriterRW *,
                                          struct REDAWorker *) {}

int PRESPsWriter_postDelayedTopicQueryPublicationEvent(struct PRESPsService *,
                                                       struct PRESPsServiceWriterRW *,
                                                       struct REDAWorker *) {
    return 1;
}

} // extern "C"
