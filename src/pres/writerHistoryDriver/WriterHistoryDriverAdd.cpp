// Adding samples: writes, disposes, unregisters and registrations, instance
// and key lookups, the send window, original writers, the unblock requests of
// waiting writers, returned loans and the plugin's fail reasons.
#include <cstring>

#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

namespace {

struct FailReasonRow {
    int driverReason;
    int level; // 0: not logged
    const MOXLogMessage *message;
    const char *text;
};

FailReasonRow failReasonOf(int code) {
    switch (code) {
    case 3:
        return {3, MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                "Exceeded the max number of samples, instances, or samples per instance in the "
                "queue\n"};
    case 4:
        return {2, MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                "Exceeded the max number of samples, or samples per instance, in the queue\n"};
    case 5:
        return {4, MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                "Exceeded the max number of instances in the queue\n"};
    case 6:
        return {5, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "Instance\n"};
    case 8:
        return {7, MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                "The timestamp of the new sample is older than the last\n"};
    case 9:
        return {8, MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_ORDER_TEMPLATE, "Lifespan expired\n"};
    case 12:
        return {10, MOX_LOG_BIT_LOCAL, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                "Sample does not fit in the batch\n"};
    case 13:
        return {13, MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                "Exceeded the max number of samples per instance in the batch\n"};
    case 15:
        return {15, MOX_LOG_BIT_LOCAL, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                "Exceeded the configured send window size\n"};
    default:
        return {1, 0, nullptr, nullptr};
    }
}

int *reasonOut(int *failReason, int &scratch) {
    return failReason != nullptr ? failReason : &scratch;
}

bool originalWriterGiven(const PRESOriginalWriterInfo *info) {
    return info != nullptr && !guidIsZero(info->writerGuid);
}

bool proxied(const PRESWriterHistoryDriverWriteParams *p) {
    return p != nullptr && !guidIsZero(p->topicQueryGuid);
}

PAVO_WriterHistory_OriginalWriterInfo pluginInfo(const PRESOriginalWriterInfo &info) {
    return PAVO_WriterHistory_OriginalWriterInfo{info.writerGuid, info.sequenceNumber};
}

bool computeKeyHash(PRESWriterHistoryDriver *d, MIGRtpsKeyHash *keyHash, const void *userData) {
    const PRESTypePlugin *tp = d->typePlugin;
    return tp->instanceToKeyHash != nullptr &&
           tp->instanceToKeyHash(d->typePluginEndpointData, keyHash, userData,
                                 d->encapsulations[d->_cdrEncapsulationIndex].id) != 0;
}

void logAddFailure(const AddRequest &r, const PAVO_WriterHistory_Sample *first,
                   const MIGRtpsKeyHash &keyHash) {
    char text[40];
    if (r.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER) {
        if (first == nullptr) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                             "Unregister sample to instance with key hash %s\n",
                             keyHashText(&keyHash, text));
        } else {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                             "Unregister sample with sequence number (%d, %u) to instance with key "
                             "hash %s.",
                             first->generatorSample.sn.high, first->generatorSample.sn.low,
                             keyHashText(&keyHash, text));
        }
    } else if (r.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
        if (first == nullptr) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                             "Sample\n");
        } else {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                             "Sample with sequence number (%d, %u) to the queue.",
                             first->generatorSample.sn.high, first->generatorSample.sn.low);
        }
    } else {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                         "Dispose sample to instance\n");
    }
}

void logDiscarded(const AddRequest &r, const PAVO_WriterHistory_Sample *first) {
    if (r.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE && first != nullptr) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                         "Sample with sequence number (%d, %u) discarded (no matching sessions).",
                         first->generatorSample.sn.high, first->generatorSample.sn.low);
    } else if (r.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                         "Sample discarded (no matching sessions)\n");
    } else {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                         "Sample discarded (no matching sessions)\n");
    }
}

int add(PRESWriterHistoryDriver *d, const AddOutputs &o, const AddRequest &r, REDAWorker *worker) {
    // Asked for this add only: an add the plugin's callbacks start reports
    // nothing.
    AddCounts *counts = d->addCounts;
    d->addCounts = nullptr;
    int scratch = 0;
    int *failReason = reasonOut(o.failReason, scratch);
    *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    // The parameters that travel with the sample.
    // Copied once: not cleared first and then overwritten.
    PRESWriterHistoryDriverWriteParams params =
        r.writeParams != nullptr ? *r.writeParams : PRESWriterHistoryDriverWriteParams{};
    params.topicQuerySampleCount = -1;
    params.byteOrder = r.byteOrder;
    params.serializedData = r.serializedData;
    params.writeFlags = r.writeFlags;
    params.pluginWord = r.pluginWord;
    params.userData = r.userData;
    params.hasRelatedOriginalWriterInfo = r.relatedOriginalWriterInfo != nullptr ? 1 : 0;
    if (r.relatedOriginalWriterInfo != nullptr) {
        params.relatedOriginalWriterInfo = *r.relatedOriginalWriterInfo;
    }
    params.coherentSetSn = d->coherentSetSn;
    params.groupCoherentSetSn = d->groupCoherentSetSn;
    if (o.samples != nullptr) {
        *o.samples = nullptr;
    }
    if (o.count != nullptr) {
        *o.count = 0;
    }
    const bool isProxied = proxied(r.writeParams);
    // The original writer.
    PRESOriginalWriterInfo original{};
    PRESWriterHistoryDriverVirtualWriterInfo *resolved = nullptr;
    const bool withOriginal = originalWriterGiven(r.originalWriterInfo);
    if (withOriginal) {
        original = *r.originalWriterInfo;
        resolved = PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(
            d, failReason, &original, isProxied, worker);
        if (resolved == nullptr) {
            return 0;
        }
    } else {
        original.writerGuid = d->localVirtualWriterInfo->guid;
        original.sequenceNumber = d->localVirtualWriterInfo->nextSn;
    }
    if (o.originalWriterInfo != nullptr) {
        *o.originalWriterInfo = original;
    }
    // Own samples go to the plugin without original writer information.
    const bool toPlugin = withOriginal && resolved != d->localVirtualWriterInfo;
    const PAVO_WriterHistory_OriginalWriterInfo pluginOriginal = pluginInfo(original);
    PAVO_WriterHistory_OriginalWriterInfo pluginRelated{};
    if (r.relatedOriginalWriterInfo != nullptr) {
        pluginRelated = pluginInfo(*r.relatedOriginalWriterInfo);
    }
    if (!r.skipSendWindowCheck && !PRESWriterHistoryDriver_checkSendWindow(d, failReason, worker)) {
        return 0;
    }
    // Key hash and whether the plugin may create the instance.
    static const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    MIGRtpsKeyHash keyHash{};
    int32_t createInstance = 0;
    if (d->keyKind == 0) {
        std::memcpy(keyHash.value, nil.keyHash, sizeof keyHash.value);
        keyHash.length = nil.length;
    } else if (!handleIsNil(r.handle)) {
        std::memcpy(keyHash.value, r.handle->keyHash, sizeof keyHash.value);
        keyHash.length = r.handle->length;
        createInstance = d->property.autoregisterInstances;
    } else {
        if (!computeKeyHash(d, &keyHash, r.userData)) {
            if (r.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                          "Key hash");
            } else {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "instanceToKeyHash");
            }
            *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_HASH;
            return 0;
        }
        createInstance = 1;
    }
    if (r.createInstanceWord >= 0) {
        createInstance = r.createInstanceWord;
    }
    // Topic-query answers are recorded with the snapshot bookkeeping.
    if (proxied(r.writeParams) && !PRESWriterHistoryDriver_updateSnapshotTopicQueryInfo(
                                      d, failReason, &params, &r.writeParams->topicQueryGuid,
                                      &r.writeParams->sourceGuid, r.writeFlags, worker)) {
        const MIGRtpsGuid &q = r.writeParams->topicQueryGuid;
        const MIGRtpsGuid &g = r.writeParams->sourceGuid;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "TopicQueryInfo for TopicQuery (0x%08X,0x%08X,0x%08X:0x%08X) and "
                                  "Source Guid (0x%08X,0x%08X,0x%08X:0x%08X)",
                                  q.hostId, q.appId, q.instanceId, q.objectId, g.hostId, g.appId,
                                  g.instanceId, g.objectId);
        return 0;
    }
    int count = 0;
    PAVO_WriterHistory_Sample *localSamples[1] = {nullptr};
    PAVO_WriterHistory_Sample **samples = o.samples != nullptr ? o.samples : localSamples;
    int32_t localIds[1] = {0};
    const MIGRtpsGuid *sourceGuid =
        r.writeParams != nullptr && !guidIsZero(r.writeParams->sourceGuid)
            ? &r.writeParams->sourceGuid
            : nullptr;
    // Where the history keeps the counts, found once for both reads (the
    // plugin's add does not replace its count operation).
    const bool inPlace = counts != nullptr && countsInPlace(d);
    if (counts != nullptr) {
        if (inPlace) {
            counts->before[0] = *d->countSource.total;
            counts->before[1] = *d->countSource.largest;
        } else {
            readTotalAndLargest(d, counts->before, worker);
        }
    }
    d->addParams = &params;
    const int rc = d->plugin->addSample(
        d->plugin, &count, samples, o.sessionIds != nullptr ? o.sessionIds : localIds,
        // One number per session sample, or none: never a single local.
        o.firstAvailableSn, o.firstAvailableVirtualSn, d->_whHnd, r.kind, &keyHash,
        r.sourceTimestamp, r.userData, sourceGuid, toPlugin ? &pluginOriginal : nullptr,
        r.relatedOriginalWriterInfo != nullptr ? &pluginRelated : nullptr, r.addTime,
        createInstance, r.topicQueryInfo, &params, worker);
    d->addParams = nullptr;
    if (counts != nullptr) {
        if (inPlace) {
            counts->after[0] = *d->countSource.total;
            counts->after[1] = *d->countSource.largest;
        } else {
            readTotalAndLargest(d, counts->after, worker);
        }
        counts->taken = true;
    }
    if (o.count != nullptr) {
        *o.count = count;
    }
    const PAVO_WriterHistory_Sample *first = count > 0 ? samples[0] : nullptr;
    if (rc == PAVO_WRITER_HISTORY_RETCODE_NO_MATCHING_SESSION) {
        logDiscarded(r, first);
        *failReason = 0;
        return 1;
    }
    if (rc != 0) {
        const int reason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        logAddFailure(r, first, keyHash);
        *failReason = reason;
        return 0;
    }
    if (r.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE &&
        PRESLog_isEnabled(MOX_LOG_BIT_CONTENT, kSubmodule) && first != nullptr) {
        char text[40];
        if (d->keyKind != 0) {
            PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_ADDED_TEMPLATE,
                             "The sample with sequence number (%d, %u) from instance with keyhash "
                             "%s has been added successfully to the queue.",
                             first->generatorSample.sn.high, first->generatorSample.sn.low,
                             keyHashText(&keyHash, text));
        } else {
            PRESLog_template(MOX_LOG_BIT_CONTENT, kSubmodule, &MOX_LOG_ADDED_TEMPLATE,
                             "The sample with sequence number (%d, %u) has been added "
                             "successfully to the queue.",
                             first->generatorSample.sn.high, first->generatorSample.sn.low);
        }
    }
    if (!isProxied) {
        d->localVirtualWriterInfo->nextSn = snPlus(d->localVirtualWriterInfo->nextSn, 1);
        if (resolved != nullptr && resolved != d->localVirtualWriterInfo) {
            resolved->nextSn = snPlus(resolved->nextSn, 1);
        }
    }
    *failReason = 0;
    return 1;
}

int32_t historyOrder(const PRESWriterHistoryDriver *d) {
    return d->property.historyEndianness;
}

bool register_(PRESWriterHistoryDriver *d, int *failReason, const MIGRtpsKeyHash &keyHash,
               const void *userData, const MOXNtpTime *sourceTimestamp, const MOXNtpTime *addTime,
               REDAWorker *worker) {
    MOXNtpTime timestamp = sourceTimestamp != nullptr ? *sourceTimestamp : MOXNtpTime{0, 0};
    const PRESWriterHistoryDriverProperty &p = d->property;
    // A batching writer checks the timestamp order itself.
    if (p.batch.enable && p.destinationOrderKind == 1) {
        bool known = true;
        MOXNtpTime last = d->lastSourceTimestamp;
        if (p.destinationOrderScope != 1) {
            PAVO_WriterHistory_Instance *instance = nullptr;
            known = d->plugin->findInstance(d->plugin, &instance, d->_whHnd, &keyHash, 1) == 0 &&
                    instance != nullptr;
            if (known) {
                last = instance->lastSourceTimestamp;
            }
        }
        if (known && MOXNtpTime_compareI(last, timestamp) > 0) {
            const MOXNtpTime limit = MOXNtpTime_differenceI(last, p.sourceTimestampTolerance);
            if (MOXNtpTime_compareI(limit, timestamp) > 0) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "timestamp order");
                *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_TIMESTAMP_ORDER;
                return false;
            }
            timestamp = last;
        }
    }
    const int rc = d->plugin->registerInstance(d->plugin, d->_whHnd, &keyHash, userData, &timestamp,
                                               addTime, worker);
    if (rc != 0) {
        *failReason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        char text[40];
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                         "Instance with key hash %s\n", keyHashText(&keyHash, text));
        return false;
    }
    return true;
}

void setHandle(PRESInstanceHandle *handle, const MIGRtpsKeyHash &keyHash, int32_t kind) {
    std::memcpy(handle->keyHash, keyHash.value, sizeof handle->keyHash);
    handle->length = keyHash.length;
    handle->kind = kind;
}

void setNil(PRESInstanceHandle *handle) {
    static const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    *handle = nil;
}

MIGRtpsKeyHash keyHashOfHandle(const PRESInstanceHandle *handle) {
    MIGRtpsKeyHash k{};
    std::memcpy(k.value, handle->keyHash, sizeof k.value);
    k.length = handle->length;
    return k;
}

// The plugin's instance of keyHash without a loan: 0, or the plugin's code.
int findUnlent(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Instance **instance,
               const MIGRtpsKeyHash &keyHash) {
    *instance = nullptr;
    return d->plugin->findInstance(d->plugin, instance, d->_whHnd, &keyHash, 1);
}

} // namespace

void pavo::pres::whd::reportAddCounts(PRESWriterHistoryDriver *d, AddCounts *counts) {
    d->addCounts = counts;
}

int pavo::pres::whd::addWrite(PRESWriterHistoryDriver *d, const AddOutputs &o, AddRequest &r,
                              AddCounts *counts, REDAWorker *worker) {
    r.kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE;
    if (historyOrder(d) != -1) {
        r.byteOrder = historyOrder(d);
    }
    d->addCounts = counts;
    return add(d, o, r, worker);
}

void pavo::pres::whd::returnLoanRefused(int rc, REDAWorker *worker) {
    PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                     "Sample loan\n");
}

extern "C" {

int PRESWriterHistoryDriver_getAndLogPluginFailReason(int pluginCode, REDAWorker *) {
    const FailReasonRow row = failReasonOf(pluginCode);
    if (row.message != nullptr) {
        PRESLog_template(row.level, kSubmodule, row.message, "%s", row.text);
    }
    return row.driverReason;
}

int PRESWriterHistoryDriver_addWrite(
    PRESWriterHistoryDriver *d, int *failReason, PRESOriginalWriterInfo *originalWriterInfoOut,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn,
    PAVO_WriterHistory_Sample **samples, int *count, int32_t *sessionIds, int32_t byteOrder,
    const REDABuffer *serializedData, const PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp, const MOXNtpTime *addTime,
    const void * /* the first further plugin argument: the plugin record has no slot for it */,
    const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo, int skipSendWindowCheck,
    int32_t pluginWord, int32_t writeFlags, const PRESWriterHistoryDriverWriteParams *writeParams,
    REDAWorker *worker) {
    const int32_t order = historyOrder(d) == -1 ? byteOrder : historyOrder(d);
    const AddRequest r{PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE,
                       order,
                       serializedData,
                       originalWriterInfo,
                       relatedOriginalWriterInfo,
                       userData,
                       handle,
                       sourceTimestamp,
                       addTime,
                       topicQueryInfo,
                       skipSendWindowCheck,
                       -1,
                       pluginWord,
                       writeFlags,
                       writeParams};
    const AddOutputs o{failReason,       originalWriterInfoOut,
                       firstAvailableSn, firstAvailableVirtualSn,
                       samples,          count,
                       sessionIds};
    return add(d, o, r, worker);
}

int PRESWriterHistoryDriver_addDispose(
    PRESWriterHistoryDriver *d, int *failReason, PRESOriginalWriterInfo *originalWriterInfoOut,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn,
    PAVO_WriterHistory_Sample **samples, int *count, int32_t *sessionIds,
    const REDABuffer *serializedData, const PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const void *userData,
    const PRESInstanceHandle *handle, const MOXNtpTime *sourceTimestamp, const MOXNtpTime *addTime,
    int skipSendWindowCheck, int32_t pluginWord, int32_t writeFlags,
    const PRESWriterHistoryDriverWriteParams *writeParams, REDAWorker *worker) {
    const AddRequest r{d->property.disposeAlsoUnregisters
                           ? PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE
                           : PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE,
                       historyOrder(d),
                       serializedData,
                       originalWriterInfo,
                       relatedOriginalWriterInfo,
                       userData,
                       handle,
                       sourceTimestamp,
                       addTime,
                       nullptr,
                       skipSendWindowCheck,
                       -1,
                       pluginWord,
                       writeFlags,
                       writeParams};
    const AddOutputs o{failReason,       originalWriterInfoOut,
                       firstAvailableSn, firstAvailableVirtualSn,
                       samples,          count,
                       sessionIds};
    return add(d, o, r, worker);
}

int PRESWriterHistoryDriver_unregisterInstance(
    PRESWriterHistoryDriver *d, int *failReason, PRESOriginalWriterInfo *originalWriterInfoOut,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn,
    PAVO_WriterHistory_Sample **samples, int *count, int32_t *sessionIds,
    const REDABuffer *serializedData, const void *userData, const PRESInstanceHandle *handle,
    const PRESOriginalWriterInfo *originalWriterInfo,
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo, const MOXNtpTime *sourceTimestamp,
    const MOXNtpTime *addTime, int skipSendWindowCheck, int32_t createInstance, int32_t pluginWord,
    int32_t writeFlags, const PRESWriterHistoryDriverWriteParams *writeParams, REDAWorker *worker) {
    int scratch = 0;
    if (sourceTimestamp == nullptr) {
        *reasonOut(failReason, scratch) = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sourceTimestamp");
        return 0;
    }
    const MOXNtpTime timestamp = *sourceTimestamp;
    const AddRequest r{PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER,
                       historyOrder(d),
                       serializedData,
                       originalWriterInfo,
                       relatedOriginalWriterInfo,
                       userData,
                       handle,
                       &timestamp,
                       addTime,
                       nullptr,
                       skipSendWindowCheck,
                       createInstance < 0 ? 0 : createInstance,
                       pluginWord,
                       writeFlags,
                       writeParams};
    const AddOutputs o{failReason,       originalWriterInfoOut,
                       firstAvailableSn, firstAvailableVirtualSn,
                       samples,          count,
                       sessionIds};
    return add(d, o, r, worker);
}

int PRESWriterHistoryDriver_registerInstance(PRESWriterHistoryDriver *d, int *failReason,
                                             PRESInstanceHandle *handleOut, const void *userData,
                                             const PRESInstanceHandle *handle,
                                             const MOXNtpTime *sourceTimestamp,
                                             const MOXNtpTime *addTime, REDAWorker *worker) {
    int scratch = 0;
    int *reason = reasonOut(failReason, scratch);
    *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    MIGRtpsKeyHash keyHash{};
    if (handleIsNil(handle)) {
        if (!computeKeyHash(d, &keyHash, userData)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "instanceToKeyHash");
            *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_HASH;
            return 0;
        }
    } else {
        keyHash = keyHashOfHandle(handle);
    }
    if (!register_(d, reason, keyHash, userData, sourceTimestamp, addTime, worker)) {
        return 0;
    }
    if (handleOut != nullptr) {
        setHandle(handleOut, keyHash, handleKind(d));
    }
    *reason = 0;
    return 1;
}

int PRESWriterHistoryDriver_registerInstanceX(PRESWriterHistoryDriver *d, int *failReason,
                                              PRESInstanceHandle *handleOut,
                                              const uint32_t *guidKey,
                                              const MOXNtpTime *sourceTimestamp,
                                              const MOXNtpTime *addTime, REDAWorker *worker) {
    int scratch = 0;
    int *reason = reasonOut(failReason, scratch);
    *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    const MIGRtpsKeyHash keyHash = keyHashOfGuid(guidKey);
    const void *data = d->property.disableSerializeKeyInDispose ? nullptr : guidKey;
    if (!register_(d, reason, keyHash, data, sourceTimestamp, addTime, worker)) {
        return 0;
    }
    if (handleOut != nullptr) {
        setHandle(handleOut, keyHash, PRES_INSTANCE_HANDLE_KIND_XCDR);
    }
    *reason = 0;
    return 1;
}

void PRESWriterHistoryDriver_lookupInstance(PRESWriterHistoryDriver *d, const void *userData,
                                            PRESInstanceHandle *handle, REDAWorker *) {
    MIGRtpsKeyHash keyHash{};
    if (!computeKeyHash(d, &keyHash, userData)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "instanceToKeyHash");
        return;
    }
    setHandle(handle, keyHash, handleKind(d));
    PAVO_WriterHistory_Instance *instance = nullptr;
    const int rc = findUnlent(d, &instance, keyHash);
    if (rc != 0) {
        if (rc != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "find_instance");
        }
        setNil(handle);
    } else if (instance == nullptr || !instance->registered) {
        setNil(handle);
    }
}

void PRESWriterHistoryDriver_lookupInstanceX(PRESWriterHistoryDriver *d, const uint32_t *guidKey,
                                             PRESInstanceHandle *handle, REDAWorker *) {
    const MIGRtpsKeyHash keyHash = keyHashOfGuid(guidKey);
    setHandle(handle, keyHash, PRES_INSTANCE_HANDLE_KIND_XCDR);
    PAVO_WriterHistory_Instance *instance = nullptr;
    const int rc = findUnlent(d, &instance, keyHash);
    if (rc != 0) {
        if (rc != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "find_instance");
        }
        setNil(handle);
    } else if (instance == nullptr || !instance->registered) {
        setNil(handle);
    }
}

int PRESWriterHistoryDriver_getInstance(PRESWriterHistoryDriver *d, const void *userData,
                                        const PRESInstanceHandle *handle,
                                        PAVO_WriterHistory_Instance **instance, int noLoan,
                                        REDAWorker *) {
    MIGRtpsKeyHash keyHash{};
    if (handleIsNil(handle)) {
        if (!computeKeyHash(d, &keyHash, userData)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "instanceToKeyHash");
            return 0;
        }
    } else {
        keyHash = keyHashOfHandle(handle);
    }
    *instance = nullptr;
    const int rc = d->plugin->findInstance(d->plugin, instance, d->_whHnd, &keyHash, noLoan);
    if (rc != 0) {
        if (rc != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "find_instance");
        }
        return 0;
    }
    return 1;
}

void PRESWriterHistoryDriver_returnInstanceLoan(PRESWriterHistoryDriver *d,
                                                PAVO_WriterHistory_Instance *instance,
                                                REDAWorker *worker) {
    int changed = 0;
    (void)d->plugin->returnInstanceLoan(d->plugin, &changed, d->_whHnd, instance, worker);
}

int PRESWriterHistoryDriver_getKey(PRESWriterHistoryDriver *d, int *failReason, void *keyHolder,
                                   const PRESInstanceHandle *handle, REDAWorker *worker) {
    int scratch = 0;
    int *reason = reasonOut(failReason, scratch);
    *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    const MIGRtpsKeyHash keyHash = keyHashOfHandle(handle);
    char text[40];
    PAVO_WriterHistory_Instance *instance = nullptr;
    const int rc = findUnlent(d, &instance, keyHash);
    if (rc != 0) {
        const int mapped = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                         "Instance with key hash %s\n", keyHashText(&keyHash, text));
        *reason = rc == PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND
                      ? PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_INSTANCE_NOT_FOUND
                      : mapped;
        return 0;
    }
    if (instance == nullptr || !instance->registered) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                         "\"WriterHistory\" instance not found.\n");
        *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_INSTANCE_NOT_FOUND;
        return 0;
    }
    // The key as stored for the writer's encapsulation. A protected key is
    // renewed when its revision is too old, then decoded.
    const REDABuffer *key =
        instance->keyData != nullptr ? &instance->keyData[d->_cdrEncapsulationIndex] : nullptr;
    REDABuffer decoded{0, nullptr};
    if (payloadProtected(d) && !d->property.batch.enable && key != nullptr &&
        key->pointer != nullptr && key->length > 0) {
        if (!renewProtectedInstanceKey(d, instance, worker)) {
            return 0;
        }
        if (!PRESWriterHistoryDriver_getCdrSerializationBuffer(d, &decoded, key->length, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Serialized key buffer.\n");
            return 0;
        }
        if (!decodeSerializedData(d, &decoded, key, worker)) {
            (void)PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &decoded, worker);
            return 0;
        }
        key = &decoded;
    }
    const PRESTypePlugin *tp = d->typePlugin;
    bool ok = false;
    if (key != nullptr && key->pointer != nullptr && key->length > 0) {
        MOXCdrStream *s = d->stream;
        MOXCdrStream_setBuffer(s, key->pointer, static_cast<uint32_t>(key->length));
        MOXCdrStream_resetPosition(s);
        if (tp->deserializeKeySample != nullptr) {
            ok = tp->deserializeKeySample(d->typePluginEndpointData, keyHolder, s, 1, 1,
                                          d->property.serializationParameter) != 0;
        } else if (tp->deserializeKey != nullptr) {
            void *holder = keyHolder;
            int drop = 0;
            ok = tp->deserializeKey(d->typePluginEndpointData, &holder, &drop, s, 1, 1,
                                    d->property.serializationParameter) != 0;
        }
    }
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "deserializeKey");
        *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_DESERIALIZATION;
    }
    if (decoded.pointer != nullptr &&
        !PRESWriterHistoryDriver_returnCdrSerializationBuffer(d, &decoded, worker)) {
        return 0;
    }
    if (!ok) {
        return 0;
    }
    *reason = 0;
    return 1;
}

int PRESWriterHistoryDriver_getKeyX(PRESWriterHistoryDriver *d, int *failReason, uint32_t *guidKey,
                                    const PRESInstanceHandle *handle, REDAWorker *worker) {
    int scratch = 0;
    int *reason = reasonOut(failReason, scratch);
    *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    const MIGRtpsKeyHash keyHash = keyHashOfHandle(handle);
    PAVO_WriterHistory_Instance *instance = nullptr;
    const int rc = findUnlent(d, &instance, keyHash);
    if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        *reason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        char text[40];
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                         "Instance with key hash %s\n", keyHashText(&keyHash, text));
        return 0;
    }
    if (rc != 0 || instance == nullptr || !instance->registered) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                         "instance not found");
        *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_NO_INSTANCE;
        return 0;
    }
    for (int w = 0; w < 4; ++w) {
        const unsigned char *b = &instance->keyHash.value[4 * w];
        guidKey[w] = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                     static_cast<uint32_t>(b[2]) << 8 | b[3];
    }
    *reason = 0;
    return 1;
}

int PRESWriterHistoryDriver_checkSendWindow(PRESWriterHistoryDriver *d, int *failReason,
                                            REDAWorker *worker) {
    if (d->sendWindowSize <= 0 || d->sessionCount == 0) {
        return 1;
    }
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        int32_t count = 0;
        const int rc = d->plugin->getNonReclaimableSamplesCount(d->plugin, &count, d->_whHnd, 1,
                                                                &d->sessionIds[s]);
        if (rc != 0) {
            const int reason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Number of non-reclaimable samples in session %d", s);
            if (failReason != nullptr) {
                *failReason = reason;
            }
            return 0;
        }
        if (count >= d->sendWindowSize) {
            if (failReason != nullptr) {
                *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_SEND_WINDOW_FULL;
            }
            return 0;
        }
    }
    return 1;
}

int32_t PRESWriterHistoryDriver_setSendWindowSize(PRESWriterHistoryDriver *d, int32_t *size,
                                                  int32_t newSize, int32_t sessionIndex) {
    if (sessionIndex >= 0 && sessionIndex < d->sessionCount) {
        d->sessionSendWindowSizes[sessionIndex] = newSize;
    }
    int32_t smallest = -1;
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        const int32_t v = d->sessionSendWindowSizes[s];
        if (v != -1 && (smallest == -1 || v < smallest)) {
            smallest = v;
        }
    }
    d->sendWindowSize = smallest;
    if (size != nullptr) {
        *size = smallest;
    }
    return smallest;
}

PRESWriterHistoryDriverVirtualWriterInfo *PRESWriterHistoryDriver_resolveAndCheckOriginalWriterInfo(
    PRESWriterHistoryDriver *d, int *failReason, PRESOriginalWriterInfo *info, int skipCheck,
    REDAWorker *) {
    int scratch = 0;
    int *reason = reasonOut(failReason, scratch);
    *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    PRESWriterHistoryDriverVirtualWriterInfo *entry = nullptr;
    const MIGRtpsGuid &g = info->writerGuid;
    if (guidIsZero(g) || guidEquals(g, d->virtualGuid)) {
        info->writerGuid = d->virtualGuid;
        entry = d->localVirtualWriterInfo;
    } else {
        PRESWriterHistoryDriverVirtualWriterInfo key{g, {0, 0}};
        REDASkiplistNode *node = nullptr;
        // The list is small per writer: a walk to the key.
        for (REDASkiplistNode *n = d->_virtualWriterInfoList.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            const int c = PRESWriterHistoryDriverVirtualWriterInfo_compareFnc(n->userData, &key);
            if (c == 0) {
                node = n;
                break;
            }
            if (c > 0) {
                break;
            }
        }
        if (node != nullptr) {
            entry = static_cast<PRESWriterHistoryDriverVirtualWriterInfo *>(node->userData);
        } else {
            entry = static_cast<PRESWriterHistoryDriverVirtualWriterInfo *>(
                REDAFastBufferPool_getBufferWithSize(d->_virtualWriterInfoPool, -1));
            if (entry == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                          "Virtual writer info buffer\n");
                return nullptr;
            }
            entry->guid = g;
            entry->nextSn = REDASequenceNumber{0, 1};
            if (d->plugin->getLastAvailableVirtualSn != nullptr) {
                if (d->plugin->getLastAvailableVirtualSn(d->plugin, &entry->nextSn, d->_whHnd,
                                                         &g) != 0) {
                    REDAFastBufferPool_returnBuffer(d->_virtualWriterInfoPool, entry);
                    PRESLog_exceptionTemplate(
                        kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                        "Next virtual sequence number for virtual GUID of writer "
                        "(0x%08X,0x%08X,0x%08X:0x%08X)\n",
                        g.hostId, g.appId, g.instanceId, g.objectId);
                    return nullptr;
                }
                entry->nextSn = snPlus(entry->nextSn, 1);
            }
            if (REDASkiplist_assertNodeEA(&d->_virtualWriterInfoList, nullptr, entry, 0, 0) ==
                nullptr) {
                REDAFastBufferPool_returnBuffer(d->_virtualWriterInfoPool, entry);
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                    "Values for writer GUID (0x%08X,0x%08X,0x%08X:0x%08X) and sequence number "
                    "(%d, %u).",
                    g.hostId, g.appId, g.instanceId, g.objectId, info->sequenceNumber.high,
                    info->sequenceNumber.low);
                return nullptr;
            }
        }
    }
    if (!skipCheck) {
        REDASequenceNumber &sn = info->sequenceNumber;
        if (snIsUnknown(sn)) {
            sn = entry->nextSn;
        } else if (REDASequenceNumber_compare(&sn, &entry->nextSn) >= 0) {
            entry->nextSn = sn;
        } else if (d->property.acceptOutOfOrderOriginalSn == 0) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                             "The sequence number (%d, %u) should be greater than or equal to "
                             "(%d, %u).",
                             sn.high, sn.low, entry->nextSn.high, entry->nextSn.low);
            *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ORIGINAL_WRITER_SN_ORDER;
            return nullptr;
        } else {
            PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                             "The sequence number (%d, %u) should be greater than or equal to "
                             "(%d, %u).",
                             sn.high, sn.low, entry->nextSn.high, entry->nextSn.low);
        }
    }
    *reason = 0;
    return entry;
}

int PRESWriterHistoryDriver_addUnblockRequest(PRESWriterHistoryDriver *d,
                                              PRESWriterHistoryDriverUnblockListener *listener,
                                              const void *parameters) {
    auto *r = static_cast<PRESWriterHistoryDriverUnblockRequest *>(
        REDAFastBufferPool_getBufferWithSize(d->unblockRequestPool, -1));
    if (r == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "request");
        return 0;
    }
    r->node = REDAInlineListNode{nullptr, nullptr, nullptr};
    r->listener = listener;
    std::memcpy(r->parameters, parameters, sizeof r->parameters);
    REDAInlineList_addNodeToFrontEA(&d->unblockRequestList, &r->node);
    return 1;
}

void PRESWriterHistoryDriver_removeUnblockRequest(PRESWriterHistoryDriver *d,
                                                  PRESWriterHistoryDriverUnblockListener *listener,
                                                  const void *parameters) {
    REDAInlineListNode *n = REDAInlineList_getFirst(&d->unblockRequestList);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *r = reinterpret_cast<PRESWriterHistoryDriverUnblockRequest *>(n);
        if (r->listener == listener &&
            std::memcmp(r->parameters, parameters, sizeof r->parameters) == 0) {
            REDAInlineList_removeNodeEA(&d->unblockRequestList, n);
            REDAFastBufferPool_returnBuffer(d->unblockRequestPool, r);
        }
        n = next;
    }
}

void PRESWriterHistoryDriver_serviceUnblockRequests(PRESWriterHistoryDriver *d,
                                                    REDAWorker *worker) {
    while (REDAInlineList_getSize(&d->unblockRequestList) > 0) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&d->unblockRequestList);
        if (n == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "unblockRequestList");
            return;
        }
        auto *r = reinterpret_cast<PRESWriterHistoryDriverUnblockRequest *>(n);
        if (r->listener != nullptr && r->listener->onUnblock != nullptr) {
            r->listener->onUnblock(r->listener, r->parameters, worker);
        }
        REDAInlineList_removeNodeEA(&d->unblockRequestList, n);
        REDAFastBufferPool_returnBuffer(d->unblockRequestPool, r);
    }
}

void PRESWriterHistoryDriver_finish(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
                                    const MOXNtpTime *now, REDAWorker *worker) {
    int changed = 0;
    const int rc = d->plugin->returnSampleLoan(d->plugin, &changed, d->_whHnd, sample, now, worker);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                         "Sample loan\n");
        return;
    }
    if (changed) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
}

} // extern "C"
