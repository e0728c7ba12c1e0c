// Stand-ins for what the links call of the topic-query dispatch and what the
// writer deadline event calls of the batch flush, until their own sources
// bring them: each reports its name to the hooks; a new match dispatches no
// topic query and a flush succeeds (or answers as the test's hook says).
#include "PsServiceI.h"
#include "pres/pres_psServiceLink.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESPsWriter_flushBatchWithCursor(int *failReason, struct PRESPsService *service,
                                      struct PRESPsServiceWriterRW *writerRW,
                                      struct REDACursor *writerCursor, int32_t mayBlock,
                                      int32_t repostFlushEvent, const struct MOXNtpTime *startTime,
                                      struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsWriter_flushBatchWithCursor");
    const auto hook = pres::psServiceStandInHooks().flushBatchWithCursor;
    if (hook != nullptr) {
        return hook(failReason, service, writerRW, writerCursor, mayBlock, repostFlushEvent,
                    startTime, worker);
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}

void PRESPsService_dispatchTopicQueriesOnNewMatch(struct PRESPsService *, struct REDACursor *,
                                                  struct PRESPsServiceWriterRW *,
                                                  const struct MIGRtpsGuid *, const void *,
                                                  struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_dispatchTopicQueriesOnNewMatch");
}

} // extern "C"
