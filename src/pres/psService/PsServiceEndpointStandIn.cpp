// Stand-ins for the local readers and writers: the remote topic query
// table, the dispatch of received topic queries, the enabling of a reader's
// topic queries (a reader has none yet, so none follows another) and the
// publication of a writer's active ones (none is left to publish). Each reports its name to
// the hooks. Beside them, the seam of the services' own disposes.
#include "PsServiceI.h"
#include "pres/pres_psWriter.h"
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

int PRESPsService_enableAllTopicQueriesWithCursor(struct PRESPsService *service,
                                                  const char *topicName,
                                                  struct PRESPsServiceReaderRW *readerRW,
                                                  struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsService_enableAllTopicQueriesWithCursor");
    const auto hook = pres::psServiceStandInHooks().enableAllTopicQueries;
    return hook != nullptr ? hook(service, topicName, readerRW, worker) : 1;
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

struct PRESTopicQuery *PRESTopicQuery_getNextTopicQuery(struct PRESTopicQuery *) {
    pres::psServiceStandInCalled("PRESTopicQuery_getNextTopicQuery");
    return nullptr;
}

} // extern "C"
