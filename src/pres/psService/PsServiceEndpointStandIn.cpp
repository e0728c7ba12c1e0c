// Stand-ins for the local readers and writers: the remote topic query
// table and the dispatch of received topic queries. Each reports its name
// to the hooks. Beside them, the seam of the services' own disposes.
#include "PsServiceI.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"

namespace {

// The table's record until the topic query code brings its own: the
// topic query's GUID, nothing else.
struct RemoteTopicQueryPlaceholderKey {
    MIGRtpsGuid guid;
};

} // namespace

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

int PRESPsService_createRemoteTopicQueryTable(struct PRESPsService *service,
                                              struct REDAWeakReference *table,
                                              struct REDAExclusiveArea *area,
                                              const struct PRESPsServiceAllocation *allocation,
                                              struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsService_createRemoteTopicQueryTable");
    if (const auto hook = pres::psServiceStandInHooks().createRemoteTopicQueryTable;
        hook != nullptr) {
        return hook(service, table, area, allocation, worker);
    }
    const REDAOrderedDataType key{static_cast<int>(sizeof(RemoteTopicQueryPlaceholderKey)),
                                  static_cast<int>(alignof(RemoteTopicQueryPlaceholderKey)),
                                  REDAOrderedDataType_compareQuadUInt, nullptr};
    const REDAHashDefinition hash{nullptr, 1};
    const REDAFastBufferPoolGrowthProperty growth{
        allocation->initialCount, allocation->maximumCount, allocation->incrementCount};
    if (!REDADatabase_createTable(
            service->database, table, PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY, &key, nullptr,
            nullptr, &hash, area, nullptr, nullptr, nullptr, nullptr, &growth, service, worker)) {
        PRESLog_exception(pres::psService::kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                          PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY);
        return 0;
    }
    return 1;
}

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
