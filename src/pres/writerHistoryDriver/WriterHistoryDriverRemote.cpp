// What the history keeps per remote reader (application acknowledgement,
// durable subscriptions), the writer's virtual-writer information, and the
// instance iteration of a restore: thin forwarders to the plugin that log
// what fails and wake blocked writers when samples became reclaimable.
#include "mig/mig_rtpsAppAck.h"
#include "osapi/activityScope.hpp"
#include "osapi/osapi_context.h"
#include "pres/pres_common.h"
#include "reda/reda_worker.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_instanceState.h"

using namespace pavo::pres::whd;

namespace {

// The writer and the request on the worker's activity context while a
// response is made; both are popped when the scope ends.
class ResponseActivity : public pavo::osapi::ActivityScope {
  public:
    ResponseActivity(REDAWorker *worker, const MIGRtpsGuid &writer, int32_t session)
        : ActivityScope(worker != nullptr ? worker->activityContext : nullptr,
                        {writer.hostId, writer.appId, writer.instanceId, writer.objectId},
                        "PROCESS %s{Session=%d}", const_cast<char *>("INSTANCE STATE REQUEST"),
                        static_cast<int>(session)) {}
};

} // namespace

extern "C" {

int PRESWriterHistoryDriver_assertRemoteReader(PRESWriterHistoryDriver *d, int32_t,
                                               const MIGRtpsGuid *readerGuid,
                                               const char *durableSubscriptionName,
                                               int32_t sessionId, int appAck, int,
                                               REDAWorker *worker) {
    int changed = 0;
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    if (pl->assertRemoteReader == nullptr ||
        pl->assertRemoteReader(pl, &changed, d->_whHnd, readerGuid, durableSubscriptionName, appAck,
                               sessionId, 1, worker) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assert_remote_reader");
        return 0;
    }
    if (changed && appAck) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
    return 1;
}

int PRESWriterHistoryDriver_removeRemoteReader(PRESWriterHistoryDriver *d, int32_t,
                                               const MIGRtpsGuid *readerGuid, int value,
                                               int serviceUnblock, REDAWorker *worker) {
    int changed = 0;
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    if (pl->removeRemoteReader == nullptr ||
        pl->removeRemoteReader(pl, &changed, d->_whHnd, readerGuid, value, 0, worker) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove_app_ack_reader");
        return 0;
    }
    if (changed && serviceUnblock) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
    return 1;
}

int PRESWriterHistoryDriver_setDurableSubscriptions(
    PRESWriterHistoryDriver *d, const PAVO_WriterHistory_DurableSubscriptionSeq *subscriptions,
    REDAWorker *worker) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    // Whatever the plugin reports as changed, every reclaim from now on
    // services the waiting writers.
    int changed = 0;
    if (pl->setDurableSubscriptions == nullptr ||
        pl->setDurableSubscriptions(pl, &changed, d->_whHnd, subscriptions, worker) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                                  "Durable subscription\n");
        return 0;
    }
    d->hasDurableSubscriptions = 1;
    if (worker != nullptr) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
    return 1;
}

int PRESWriterHistoryDriver_getDurableSubscriptionInfo(
    PRESWriterHistoryDriver *d, PAVO_WriterHistory_DurableSubscriptionInfo *info,
    const char *subscription) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    // The plugin hands out its own record; the caller gets a copy (an empty
    // one when the history holds no such subscription).
    const PAVO_WriterHistory_DurableSubscriptionInfo *found = nullptr;
    if (pl->getDurableSubscriptionInfo == nullptr ||
        pl->getDurableSubscriptionInfo(pl, &found, d->_whHnd, subscription, nullptr) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "get_durable_subscription_info");
        return 0;
    }
    *info = found != nullptr ? *found : PAVO_WriterHistory_DurableSubscriptionInfo{};
    return 1;
}

int PRESWriterHistoryDriver_setDurableSubscriptionInfo(
    PRESWriterHistoryDriver *d, const PAVO_WriterHistory_DurableSubscriptionInfo *info) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    if (pl->setDurableSubscriptionInfo == nullptr ||
        pl->setDurableSubscriptionInfo(pl, d->_whHnd, info, nullptr) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "set_virtual_writer_info_list");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getWriterInfo(PRESWriterHistoryDriver *d, MIGRtpsWriterInfo **info,
                                          int32_t sessionId) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    if (pl->getWriterInfo == nullptr || pl->getWriterInfo(pl, info, d->_whHnd, sessionId) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "get_virtual_writer_info_list");
        return 0;
    }
    // A group-scope writer's open batch is not in the history yet: its
    // own record stands for it.
    int32_t s = -1;
    for (int32_t i = 0; i < d->sessionCount; ++i) {
        if (d->sessionIds[i] == sessionId) {
            s = i;
        }
    }
    if (d->property.accessScope != 2 || d->property.serviceKind == 1 || s < 0 ||
        d->batchSamples == nullptr || d->batchSamples[s] == nullptr) {
        return 1;
    }
    PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[s];
    PAVO_WriterHistory_Sample *batch = d->batchSamples[s];
    MIGRtpsWriterInfo &w = st.writerInfo;
    MIGRtpsVirtualWriterInfo &v = st.virtualWriterInfo;
    const MIGRtpsWriterInfo *first = *info;
    const MIGRtpsVirtualWriterInfo *firstVirtual =
        first != nullptr ? reinterpret_cast<const MIGRtpsVirtualWriterInfo *>(
                               REDAInlineList_getFirst(&first->virtualWriters))
                         : nullptr;
    w = MIGRtpsWriterInfo{};
    v = MIGRtpsVirtualWriterInfo{};
    w.writerGuid = first != nullptr ? first->writerGuid : d->writerGuid;
    v.virtualWriterGuid =
        firstVirtual != nullptr ? firstVirtual->virtualWriterGuid : d->virtualGuid;
    v.lastReceivedVirtualSn = st.lastVirtualSn;
    v.lastAvailableVirtualSn = st.lastVirtualSn;
    v.lastReceivedRtpsSn = batch->generatorSample.sn;
    v.lastAvailableRtpsSn = batch->generatorSample.sn;
    REDAInlineList_initialize(&w.virtualWriters);
    REDAInlineList_addNodeToBackEA(&w.virtualWriters, &v.node);
    w.current = v;
    w.virtualWriterCount = 1;
    *info = &w;
    return 1;
}

int PRESWriterHistoryDriver_getOriginalWriterInfoArray(
    PRESWriterHistoryDriver *d, uint32_t *count, PAVO_WriterHistory_OriginalWriterInfo **array,
    REDAWorker *worker) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    if (pl->getOriginalWriterInfoArray == nullptr ||
        pl->getOriginalWriterInfoArray(pl, count, array, d->_whHnd, worker) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "original writer info array");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_createInstanceStateResponseSample(
    PRESWriterHistoryDriver *d, int *failReason,
    PAVO_WriterHistory_InstanceStateDataResponse **response, const REDASequenceNumber *requestedSn,
    const PRESOctetGuid *readerGuid, uint32_t readerGroupOid, const MIGRtpsGuid *writerGuid,
    int32_t sessionId, REDAWorker *worker) {
    *failReason = PRES_RETURN_PRECONDITION_NOT_MET;
    *response = nullptr;
    const ResponseActivity activity(worker, *writerGuid, sessionId);
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    PAVO_WriterHistory_InstanceStateDataResponse *made = nullptr;
    const int rc = pl->createInstanceStateResponseSample != nullptr
                       ? pl->createInstanceStateResponseSample(pl, d->_whHnd, &made, requestedSn,
                                                               sessionId, worker)
                       : PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
    if (rc != 0) {
        *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "Instance state response sample\n");
        if (made != nullptr && pl->deleteInstanceStateResponseSample != nullptr) {
            (void)pl->deleteInstanceStateResponseSample(pl, d->_whHnd, made);
        }
        return 0;
    }
    MIGRtpsGuid reader{};
    PRESOctetGuid_to_mig_guid(readerGuid, &reader);
    PAVO_WriterHistory_GUID_fromPresGuid(&made->reader_guid, &reader);
    PAVO_WriterHistory_GUID_fromPresGuid(&made->writer_guid, writerGuid);
    made->reader_group_oid = readerGroupOid;
    *response = made;
    *failReason = PRES_RETURN_OK;
    return 1;
}

int PRESWriterHistoryDriver_deleteInstanceStateResponseSample(
    PRESWriterHistoryDriver *d, PAVO_WriterHistory_InstanceStateDataResponse *response,
    REDAWorker *) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    if (response == nullptr || pl->deleteInstanceStateResponseSample == nullptr) {
        return 1;
    }
    if (pl->deleteInstanceStateResponseSample(pl, d->_whHnd, response) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "Instance state response sample\n");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_beginInstanceIteration(PRESWriterHistoryDriver *d, REDAWorker *worker) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    const int rc = pl->beginInstanceIteration != nullptr
                       ? pl->beginInstanceIteration(pl, d->_whHnd, nullptr)
                       : PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                         "Instance iterator\n");
        return 0;
    }
    return 1;
}

PAVO_WriterHistory_Instance *
PRESWriterHistoryDriver_getInstanceIteration(PRESWriterHistoryDriver *d, REDAWorker *) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    for (;;) {
        PAVO_WriterHistory_Instance *instance = nullptr;
        const int rc = pl->nextInstance(pl, &instance, d->_whHnd);
        if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Instance iteration\n");
            return nullptr;
        }
        if (rc != 0 || instance == nullptr) {
            return nullptr;
        }
        if (instance->registered) {
            return instance;
        }
    }
}

int PRESWriterHistoryDriver_endInstanceIteration(PRESWriterHistoryDriver *d, REDAWorker *) {
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    if (pl->endInstanceIteration == nullptr || pl->endInstanceIteration(pl, d->_whHnd) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE, "%s",
                                  "Instance iteration\n");
        return 0;
    }
    return 1;
}

} // extern "C"
