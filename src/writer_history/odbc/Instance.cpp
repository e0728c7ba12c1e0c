// Instance creation and registration of a database writer history, and the
// small operations around adding samples.
#include <cstring>

#include "odbc/OdbcOps.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

constexpr int kNotSupported = PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;

// The answer when no instance can be made room for.
int noInstanceRoom(const WriterHistoryOdbc *h) {
    const int32_t max = h->property.maxInstances;
    if (h->registeredInstanceCount == max) {
        WriterHistoryLog_warnTemplate(
            &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
            "Exceeded the number of instances. Current registered instances (%d), maximum number "
            "of instances (%d)(writer_qos.resource_limits.max_instances)\n",
            max, max);
        return 5;
    }
    if (h->samplesNotInTable > 0) {
        WriterHistoryLog_warnTemplate(
            &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
            "Samples are not in the database but still exist and there is a loan on them. "
            "Exceeded maximum number of instance (%d) (writer_qos.resource_limits.max_instances)\n",
            max);
        return 4;
    }
    WriterHistoryLog_warnTemplate(
        &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
        "Exceeded maximum number of samples (%d) (writer_qos.resource_limits.max_samples)\n",
        h->property.maxSamples);
    return 3;
}

void nextDeadline(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i) {
    if (infinite(h->property.deadline)) {
        i->nextDeadline = h->now;
    } else {
        MOXNtpTime_add(i->nextDeadline, h->now, h->property.deadline);
    }
}

void toTail(REDAInlineList *list, REDAInlineListNode *node) {
    if (node->list != nullptr) {
        REDAInlineList_removeNodeEA(node->list, node);
    }
    REDAInlineList_addNodeToBackEA(list, node);
}

bool insertRow(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, const char *fn) {
    if (!WriterHistoryOdbcPlugin_copyToODBCInstance(&h->row, i)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy to ODBC instance");
        return false;
    }
    if (!execAutocommit(h, h->statements.insertInstanceStmt, fn, "insert instance")) {
        return false;
    }
    i->inDatabase = 1;
    return true;
}

// Steps 4 of the time-order test of a registration: 0 goes on, else the
// code to return.
int registrationTimeOrder(WriterHistoryOdbc *h, WriterHistoryOdbcInstance **found, bool *looked,
                          bool *timestampUpdate, const MIGRtpsKeyHash *keyHash,
                          const MOXNtpTime *ts, REDAWorker *worker) {
    if (ts == nullptr || h->property.destinationOrderKind != 1) {
        return kOk;
    }
    const bool scope = keyed(h) && h->property.destinationOrderScope == 0;
    MOXNtpTime reference = h->lastSourceTimestamp;
    if (scope) {
        const int rc = WriterHistoryOdbcPlugin_instancePresent(found, h, keyHash, worker);
        if (rc != kOk && rc != kNotFound) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        *looked = true;
        reference = rc == kOk ? (*found)->lastSourceTimestamp : *ts;
    }
    if (MOXNtpTime_compare(*ts, reference) >= 0) {
        h->lastSourceTimestamp = *ts;
        *timestampUpdate = scope;
        return kOk;
    }
    MOXNtpTime limit{};
    MOXNtpTime_subtract(limit, reference, h->property.sourceTimestampTolerance);
    if (MOXNtpTime_compare(*ts, limit) < 0) {
        char current[29] = {};
        char last[29] = {};
        if (!MOXOsapiUtility_getUtcTime(current, sizeof current, ts, 1, 1, 1)) {
            current[0] = '\0';
        }
        if (!MOXOsapiUtility_getUtcTime(last, sizeof last, &limit, 1, 1, 1)) {
            last[0] = '\0';
        }
        WriterHistoryLog_warnTemplate(&MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                                      "Current timestamp (%s) and last timestamp (%s)\n", current,
                                      last);
        return 8;
    }
    if (*found != nullptr) {
        h->lastSourceTimestamp = (*found)->lastSourceTimestamp;
    }
    return kOk;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_addInstance(struct WriterHistoryOdbcInstance **instanceOut,
                                        struct WriterHistoryOdbc *h,
                                        const struct MIGRtpsKeyHash *keyHash, const void *userData,
                                        const MOXNtpTime *lastSourceTimestamp, const MOXNtpTime *,
                                        struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_addInstance";
    *instanceOut = nullptr;
    const int32_t max = h->property.maxInstances;
    if (max != -1 && h->instanceCount == max) {
        const int rc = WriterHistoryOdbcPlugin_createResources(h, 1, 0, 1, 1, worker);
        if (rc == 3) {
            return rc;
        }
        if (rc != kOk) {
            return noInstanceRoom(h);
        }
    }
    WriterHistoryOdbcInstance *i = nullptr;
    if (!keyed(h)) {
        i = &h->row.instance;
        i->keyHash = *keyHash;
        REDAInlineList_initialize(&i->sampleInfoList);
        i->instanceNode = REDAInlineListNode{};
        i->emptyNode = REDAInlineListNode{};
        i->emptyNodeOwner = i;
        if (h->callbacks.initializeInstance != nullptr) {
            const int rc = h->callbacks.initializeInstance(
                &h->callbacks, reinterpret_cast<PAVO_WriterHistory_Instance *>(i), 1, userData,
                worker);
            if (rc != 0) {
                return rc;
            }
        }
    } else {
        const int rc =
            WriterHistoryOdbcPlugin_instanceCacheAdd(&i, h, 1, keyHash, userData, 0, worker);
        if (rc != kOk || i == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add instance to cache");
            return rc != kOk ? rc : kError;
        }
    }
    i->registered = 1;
    i->disposed = 0;
    i->sampleCount = 0;
    i->deletedCachedSampleCount = 0;
    if (keyed(h) && h->property.destinationOrderKind == 1 &&
        h->property.destinationOrderScope == 0 && lastSourceTimestamp != nullptr) {
        i->lastSourceTimestamp = *lastSourceTimestamp;
    }
    i->nonReclaimableSampleCount = 0;
    if (inMemoryState(h)) {
        toTail(&h->instanceList, &i->instanceNode);
        if (h->property.emptyInstanceListsEnabled) {
            toTail(&h->emptyAliveList, &i->emptyNode);
        }
    }
    nextDeadline(h, i);
    if (keyed(h) && !insertRow(h, i, fn)) {
        if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, i, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove instance from cache");
        }
        return kError;
    }
    ++h->instanceCount;
    ++h->registeredInstanceCount;
    *instanceOut = i;
    raise(h->statistics.aliveInstanceCount, h->statistics.peakAliveInstanceCount);
    return kOk;
}

int WriterHistoryOdbcPlugin_registerInstance(PAVO_WriterHistory_Plugin *,
                                             PAVO_WriterHistory_Handle handle,
                                             const struct MIGRtpsKeyHash *keyHash,
                                             const void *userData,
                                             const MOXNtpTime *sourceTimestamp,
                                             const MOXNtpTime *now, struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_registerInstance";
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    if (h->inconsistent && !WriterHistoryOdbc_restoreStateConsistency(h, worker)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                       "Repair inconsistent state\n");
        return kError;
    }
    if (!keyed(h) && h->instanceCount != 0) {
        return kOk;
    }
    if (now != nullptr) {
        h->now = *now;
    } else {
        readClock(h, &h->now);
    }
    WriterHistoryOdbcInstance *i = nullptr;
    bool looked = false;
    bool timestampUpdate = false;
    int rc =
        registrationTimeOrder(h, &i, &looked, &timestampUpdate, keyHash, sourceTimestamp, worker);
    if (rc != kOk) {
        return rc;
    }
    if (!keyed(h)) {
        return WriterHistoryOdbcPlugin_addInstance(&i, h, keyHash, userData,
                                                   &h->lastSourceTimestamp, &h->now, worker);
    }
    if (!looked) {
        rc = WriterHistoryOdbcPlugin_instancePresent(&i, h, keyHash, worker);
        if (rc != kOk && rc != kNotFound) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
    }
    if (i == nullptr) {
        return WriterHistoryOdbcPlugin_addInstance(&i, h, keyHash, userData,
                                                   &h->lastSourceTimestamp, &h->now, worker);
    }
    if (i->registered) {
        if (!i->inDatabase && !insertRow(h, i, fn)) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        return kOk;
    }
    WriterHistoryOdbcPlugin_decrementInstanceStatistics(i, h);
    i->registered = 1;
    ++h->registeredInstanceCount;
    i->aliveTime = sourceTimestamp != nullptr ? *sourceTimestamp : h->lastSourceTimestamp;
    if (timestampUpdate) {
        i->lastSourceTimestamp = *sourceTimestamp;
    }
    if (i->disposed) {
        raise(h->statistics.disposedInstanceCount, h->statistics.peakDisposedInstanceCount);
    } else {
        raise(h->statistics.aliveInstanceCount, h->statistics.peakAliveInstanceCount);
    }
    if (i->inDatabase) {
        if (!WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(&h->row, i)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy to ODBC instance");
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        if (!execAutocommit(h, h->statements.updateInstanceAutoStmt, fn, "update instance")) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
    } else if (!insertRow(h, i, fn)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    // An instance without a row moves too, as one with a row does.
    if (inMemoryState(h)) {
        toTail(&h->instanceList, &i->instanceNode);
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_beginCoherentChanges(
    PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle handle,
    const struct PAVO_WriterHistory_CoherentSetInfo *groupSetFirstSn) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    h->inCoherentChanges = 1;
    h->coherentSampleCount = 0;
    h->coherentSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    // The driver hands the group set's first number.
    h->groupSetFirstSn = groupSetFirstSn != nullptr
                             ? *reinterpret_cast<const REDASequenceNumber *>(groupSetFirstSn)
                             : REDASequenceNumber{-1, 0xFFFFFFFFu};
    return kOk;
}

int WriterHistoryOdbcPlugin_getNextSn(PAVO_WriterHistory_Plugin *, struct REDASequenceNumber *sn,
                                      PAVO_WriterHistory_Handle handle, int count,
                                      const int32_t *) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    for (int k = 0; k < count; ++k) {
        sn[k] = h->nextSn;
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_getSerializationBufferWithParams(
    PAVO_WriterHistory_Plugin *, struct REDABuffer *buffer, PAVO_WriterHistory_Handle handle,
    int32_t, const struct PAVO_WriterHistory_BufferParameters *params) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    const PRESWriterHistoryDriverPluginCallbacks &c = h->callbacks;
    int ok = 0;
    if (c.getBuffer != nullptr) {
        ok = c.getBuffer(h->sampleAllocator, buffer,
                         params != nullptr ? params->encapsulationId : 0);
    } else if (c.getBufferWithParams != nullptr) {
        ok = c.getBufferWithParams(h->sampleAllocator, buffer, params);
    }
    if (!ok) {
        WriterHistoryLog_exception(&MOX_LOG_GET_FAILURE_s, "serialization buffer");
        return kError;
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_returnSerializationBufferWithParams(
    PAVO_WriterHistory_Plugin *, struct REDABuffer *buffer, PAVO_WriterHistory_Handle handle,
    int32_t, const struct PAVO_WriterHistory_BufferParameters *params) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    const PRESWriterHistoryDriverPluginCallbacks &c = h->callbacks;
    // With its encapsulation when the allocator takes it.
    if (c.returnBufferWithParams != nullptr) {
        c.returnBufferWithParams(h->sampleAllocator, buffer, params);
    } else if (c.returnBuffer != nullptr) {
        c.returnBuffer(h->sampleAllocator, buffer);
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_flushBatch(PAVO_WriterHistory_Plugin *, int *,
                                       struct PAVO_WriterHistory_Sample **, int32_t *,
                                       struct REDASequenceNumber *, struct REDASequenceNumber *,
                                       PAVO_WriterHistory_Handle, int, const int32_t *,
                                       struct REDAWorker *) {
    WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "supported");
    return kNotSupported;
}

int WriterHistoryOdbcPlugin_addBatchSampleGroup(PAVO_WriterHistory_Plugin *,
                                                struct PRESWriterHistoryDriverBatchSampleGroup *,
                                                PAVO_WriterHistory_Handle, const MOXNtpTime *,
                                                const MOXNtpTime *, struct REDAWorker *) {
    WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "supported");
    return kNotSupported;
}

int WriterHistoryOdbcPlugin_getBatchInProgress(PAVO_WriterHistory_Plugin *,
                                               struct PAVO_WriterHistory_Sample **,
                                               PAVO_WriterHistory_Handle, int, const int32_t *,
                                               const void *, int, int, const struct MIGRtpsGuid *,
                                               const MOXNtpTime *, struct REDAWorker *) {
    WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "supported");
    return kNotSupported;
}

struct WriterHistoryOdbcInstance *
WriterHistoryOdbc_updateInstanceLowestDurabilityDepthVirtualSampleInfoOnAddingSample(
    struct WriterHistoryOdbc *h, struct WriterHistoryOdbcSampleInfo *info) {
    WriterHistoryOdbcInstance *i = info->instance;
    if (i == nullptr) {
        return nullptr;
    }
    if (i->lowestDepthInfo == nullptr) {
        i->lowestDepthInfo = info;
        i->depthInfoCount = 1;
    } else if (i->depthInfoCount == h->property.durabilityWriterDepth) {
        REDAInlineListNode *next = i->lowestDepthInfo->node.next;
        i->lowestDepthInfo = reinterpret_cast<WriterHistoryOdbcSampleInfo *>(next);
    } else {
        ++i->depthInfoCount;
    }
    return i;
}

struct WriterHistoryOdbcInstance *
WriterHistoryOdbc_updateInstanceLowestDurabilityDepthVirtualSampleInfoOnRemovingSample(
    struct WriterHistoryOdbc *, struct WriterHistoryOdbcSampleInfo *info) {
    WriterHistoryOdbcInstance *i = info->instance;
    if (i == nullptr || i->lowestDepthInfo == nullptr) {
        return i;
    }
    const int order = REDASequenceNumber_compare(&info->sn, &i->lowestDepthInfo->sn);
    if (order > 0) {
        --i->depthInfoCount;
    } else if (order == 0) {
        --i->depthInfoCount;
        i->lowestDepthInfo = reinterpret_cast<WriterHistoryOdbcSampleInfo *>(info->node.next);
        if (i->lowestDepthInfo == nullptr) {
            i->depthInfoCount = 0;
        }
    }
    return i;
}

} // extern "C"
