// Stand-in for what the links call of the topic-query dispatch, until its
// own source brings it: it reports its name to the hooks; a new match
// dispatches no topic query.
#include "PsServiceI.h"
#include "pres/pres_psServiceLink.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

void PRESPsService_dispatchTopicQueriesOnNewMatch(struct PRESPsService *, struct REDACursor *,
                                                  struct PRESPsServiceWriterRW *,
                                                  const struct MIGRtpsGuid *, const void *,
                                                  struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_dispatchTopicQueriesOnNewMatch");
}

} // extern "C"
