// The job groups of an asynchronous reliable writer and the compare
// functions that find an equal job in them.
#include <cstring>

#include "event/event_jobDispatcher.h"
#include "srw/SrWriterServiceImpl.h"

using namespace pavo::commend::srw;

namespace {

using SampleJob = COMMENDSrWriterServiceSampleJobStorage;
using FragmentJob = COMMENDSrWriterServiceFragmentJobStorage;

MOXEventJobDispatcherGroup *assertGroup(COMMENDSrWriterService *s, int32_t kind,
                                        const REDAWeakReference &writer, int32_t maxJobs,
                                        MOXEventJobDispatcherCompareFunction compare) {
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
    COMMENDSrWriterServiceJobGroupStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.kind = kind;
    storage.writer = writer;
    std::memcpy(attribute, &storage, sizeof storage);
    const MOXEventJobDispatcherGroupProperty property{maxJobs,
                                                      MOX_EVENT_JOB_DISPATCHER_PRUNE_TIMEOUT, 0};
    return MOXEventJobDispatcher_assertGroup(s->parent.facade->jobDispatcher, compare, nullptr,
                                             attribute, &property);
}

} // namespace

namespace pavo::commend::srw {

bool assertJobGroups(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRW &w,
                     const REDAWeakReference &writer, int32_t maxJobs) {
    const struct {
        int32_t kind;
        MOXEventJobDispatcherGroup *COMMENDSrWriterServiceWriterRW::*group;
        MOXEventJobDispatcherCompareFunction compare;
        const char *failure;
    } groups[] = {
        {COMMEND_SRW_JOB_GROUP_SAMPLE, &COMMENDSrWriterServiceWriterRW::sampleJobGroup,
         COMMENDSrWriterServiceSampleJobStorage_compare, "assert job group"},
        {COMMEND_SRW_JOB_GROUP_REPAIR_SAMPLE, &COMMENDSrWriterServiceWriterRW::repairSampleJobGroup,
         COMMENDSrWriterServiceSampleJobStorage_compare, "assert repair sample group"},
        {COMMEND_SRW_JOB_GROUP_REPAIR_FRAGMENT,
         &COMMENDSrWriterServiceWriterRW::repairFragmentJobGroup,
         COMMENDSrWriterServiceFragmentJobStorage_compare, "assert repair fragment group"}};
    if (s->parent.facade->jobDispatcher == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, groups[0].failure);
        return false;
    }
    for (const auto &g : groups) {
        w.*g.group = assertGroup(s, g.kind, writer, maxJobs, g.compare);
        if (w.*g.group == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, g.failure);
            return false;
        }
    }
    return true;
}

bool removeJobGroups(COMMENDSrWriterService *s, COMMENDSrWriterServiceWriterRW &w,
                     REDAWorker *worker) {
    bool ok = true;
    for (MOXEventJobDispatcherGroup **group :
         {&w.sampleJobGroup, &w.repairSampleJobGroup, &w.repairFragmentJobGroup}) {
        if (*group == nullptr) {
            continue;
        }
        if (!MOXEventJobDispatcher_removeGroup(s->parent.facade->jobDispatcher, *group, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove job group");
            ok = false;
        }
        *group = nullptr;
    }
    return ok;
}

} // namespace pavo::commend::srw

extern "C" {

int COMMENDSrWriterServiceSampleJobStorage_compare(const void *left, const void *right) {
    const int c =
        std::memcmp(&static_cast<const SampleJob *>(left)->sn,
                    &static_cast<const SampleJob *>(right)->sn, sizeof(REDASequenceNumber));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int COMMENDSrWriterServiceFragmentJobStorage_compare(const void *left, const void *right) {
    const auto *a = static_cast<const FragmentJob *>(left);
    const auto *b = static_cast<const FragmentJob *>(right);
    if (a->sn.high != b->sn.high) {
        return a->sn.high > b->sn.high ? 1 : -1;
    }
    if (a->sn.low != b->sn.low) {
        return a->sn.low > b->sn.low ? 1 : -1;
    }
    return a->lastFragment < b->firstFragment || a->firstFragment > b->lastFragment ? 1 : 0;
}

} // extern "C"
