// Stand-in for the local readers and writers: the dispatch of received
// topic queries, which reports its name to the hooks. Beside it, the seam
// of the services' own disposes.
#include "PsServiceI.h"
#include "pres/psServiceStandIns.hpp"

namespace pres::psService {

int serviceDispose(PRESLocalEndpoint *writer, int *failReason,
                   const MIGRtpsGuid *directedReaderGuid, const void *sample,
                   PRESWriteParams *params, REDAWorker *worker) {
    if (const auto hook = psServiceStandInHooks().disposeInternal; hook != nullptr) {
        return hook(writer, failReason, directedReaderGuid, sample, params, worker);
    }
    return PRESPsWriter_disposeInternal(writer, failReason, directedReaderGuid, nullptr, sample,
                                        params, worker);
}

} // namespace pres::psService

extern "C" {

int PRESPsService_dispatchReceivedTopicQuerySample(struct PRESPsService *service, int *failReason,
                                                   const char *topicName, int32_t, void *,
                                                   void *sample, void *sampleInfo,
                                                   struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsService_dispatchReceivedTopicQuerySample");
    if (const auto hook = pres::psServiceStandInHooks().dispatchReceivedTopicQuerySample;
        hook != nullptr) {
        return hook(service, failReason, topicName, sample, sampleInfo, worker);
    }
    return 1;
}

} // extern "C"
