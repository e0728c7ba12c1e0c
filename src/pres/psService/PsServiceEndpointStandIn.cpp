// Stand-ins for the local readers and writers: the dispatch of received
// topic queries and the publication of a writer's active ones (none is
// left to publish). Each reports its name to the hooks. Beside them, the
// seam of the services' own disposes.
#include "PsServiceI.h"
#include "pres/pres_psWriter.h"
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

int PRESPsWriter_publishActiveTopicQueries(struct REDACursor *,
                                           struct PRESPsServiceWriterRW *writerRW, int *failReason,
                                           int *moreToDo, struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsWriter_publishActiveTopicQueries");
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    if (moreToDo != nullptr) {
        *moreToDo = 0;
    }
    const auto hook = pres::psServiceStandInHooks().publishActiveTopicQueries;
    return hook != nullptr ? hook(writerRW, moreToDo) : 1;
}

} // extern "C"
