// The write path's callee whose real body comes with the continuous topic
// queries. Until then the topic-query event is taken as posted.
#include "PsReaderWriterI.h"
#include "pres/pres_writerHistoryDriver.h"

extern "C" {

int PRESPsWriter_postDelayedTopicQueryPublicationEvent(struct PRESPsService *,
                                                       struct PRESPsServiceWriterRW *,
                                                       struct REDAWorker *) {
    return 1;
}

} // extern "C"
