// Stand-ins for what the links call of the deadline events and of the
// topic-query dispatch until their own sources bring them: each reports its
// name to the hooks; arming a deadline succeeds without an event and a new
// match dispatches no topic query.
#include "PsServiceI.h"
#include "pres/pres_psServiceLink.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESPsService_updateDeadline(struct PRESPsService *, void *, int32_t, struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_updateDeadline");
    return 1;
}

void PRESPsService_dispatchTopicQueriesOnNewMatch(struct PRESPsService *, struct REDACursor *,
                                                  struct PRESPsServiceWriterRW *,
                                                  const struct MIGRtpsGuid *, const void *,
                                                  struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_dispatchTopicQueriesOnNewMatch");
}

} // extern "C"
