// A local writer's statuses: the stored records read (with or without a
// reset of their change fields) and overwritten, the mask of what changed,
// the cache status assembled from the history, and the dispatch of chosen
// statuses to the listener responsible for each.
#include <cstddef>
#include <cstring>

#include "PsReaderWriterI.h"
#include "log/log_common.h"
#include "pres/pres_condition.h"
#include "pres/pres_writerHistoryDriver.h"
#include "writer_history/writer_history_plugin.h"

namespace pavo::pres::psService {

namespace {

using Status = PRESPsServiceWriterStatus;

// One stored status: its bit, where it lives, which int32 fields are its
// change counts, and its writer-listener slot.
struct StatusKind {
    uint32_t bit;
    size_t offset;
    size_t size;
    size_t changes[4];
    int changeCount;
    int listenerSlot;
};

#define PRES_STATUS_FIELD(member, field)                                                           \
    (offsetof(Status, member) + offsetof(decltype(Status::member), field))

// In the dispatch's fixed order.
const StatusKind kKinds[] = {
    {0x200,
     offsetof(Status, offeredDeadlineMissed),
     sizeof(Status::offeredDeadlineMissed),
     {PRES_STATUS_FIELD(offeredDeadlineMissed, totalCountChange)},
     1,
     0},
    {0x400,
     offsetof(Status, offeredIncompatibleQos),
     sizeof(Status::offeredIncompatibleQos),
     {PRES_STATUS_FIELD(offeredIncompatibleQos, totalCountChange)},
     1,
     1},
    {0x100,
     offsetof(Status, livelinessLost),
     sizeof(Status::livelinessLost),
     {PRES_STATUS_FIELD(livelinessLost, totalCountChange)},
     1,
     2},
    {0x800,
     offsetof(Status, livelinessChanged),
     sizeof(Status::livelinessChanged),
     {PRES_STATUS_FIELD(livelinessChanged, aliveCountChange),
      PRES_STATUS_FIELD(livelinessChanged, notAliveCountChange),
      PRES_STATUS_FIELD(livelinessChanged, aliveTransitionChange),
      PRES_STATUS_FIELD(livelinessChanged, notAliveTransitionChange)},
     4,
     3},
    {0x2000,
     offsetof(Status, publicationMatched),
     sizeof(Status::publicationMatched),
     {PRES_STATUS_FIELD(publicationMatched, totalCountChange),
      PRES_STATUS_FIELD(publicationMatched, currentCountChange)},
     2,
     4},
    {0x8000,
     offsetof(Status, reliableCache),
     sizeof(Status::reliableCache),
     {PRES_STATUS_FIELD(reliableCache, entries[0].countChange),
      PRES_STATUS_FIELD(reliableCache, entries[1].countChange),
      PRES_STATUS_FIELD(reliableCache, entries[2].countChange),
      PRES_STATUS_FIELD(reliableCache, entries[3].countChange)},
     4,
     5},
    {0x100000,
     offsetof(Status, serviceRequestAccepted),
     sizeof(Status::serviceRequestAccepted),
     {PRES_STATUS_FIELD(serviceRequestAccepted, totalCountChange),
      PRES_STATUS_FIELD(serviceRequestAccepted, currentCountChange)},
     2,
     12},
};

#undef PRES_STATUS_FIELD

enum KindIndex { kDeadline, kIncompatible, kLost, kChanged, kMatched, kQueue, kRequest };

int32_t &changeAt(Status &s, size_t offset) {
    return *reinterpret_cast<int32_t *>(reinterpret_cast<char *>(&s) + offset);
}

bool hasChanges(Status &s, const StatusKind &k) {
    for (int i = 0; i < k.changeCount; ++i) {
        if (changeAt(s, k.changes[i]) != 0) {
            return true;
        }
    }
    return false;
}

void zeroChanges(Status &s, const StatusKind &k) {
    for (int i = 0; i < k.changeCount; ++i) {
        changeAt(s, k.changes[i]) = 0;
    }
}

constexpr int kStatusCursor = 7;
constexpr int kDispatchCursor = 6;

int getStored(PRESLocalEndpoint *writer, KindIndex index, void *out, int reset,
              REDAWorker *worker) {
    WriterArea area(writer, kStatusCursor, false, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    const StatusKind &k = kKinds[index];
    std::memcpy(out, reinterpret_cast<const char *>(&rw->status) + k.offset, k.size);
    if (index == kQueue && rw->historyDriver != nullptr) {
        PAVO_WriterHistory_Statistics statistics{};
        if (!PRESWriterHistoryDriver_getStatistics(rw->historyDriver, &statistics)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "WHDriver getStatistics");
            return 0;
        }
        static_cast<PRESPublicationReliableQueueStatus *>(out)->replacedUnacknowledgedSampleCount =
            statistics.replacedUnackedSampleCount;
    }
    if (reset != 0) {
        zeroChanges(rw->status, k);
        (void)PRESStatusCondition_reset_trigger(&writer->head.entity.statusCondition, k.bit,
                                                worker);
    }
    return 1;
}

int setStored(PRESLocalEndpoint *writer, int *failReason, KindIndex index, const void *status,
              REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    WriterArea area(writer, kStatusCursor, false, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    const StatusKind &k = kKinds[index];
    std::memcpy(reinterpret_cast<char *>(&rw->status) + k.offset, status, k.size);
    if (index == kQueue && rw->historyDriver != nullptr) {
        PAVO_WriterHistory_Statistics statistics{};
        if (!PRESWriterHistoryDriver_getStatistics(rw->historyDriver, &statistics)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "WHDriver getStatistics");
            return 0;
        }
        statistics.replacedUnackedSampleCount =
            static_cast<const PRESPublicationReliableQueueStatus *>(status)
                ->replacedUnacknowledgedSampleCount;
        if (!PRESWriterHistoryDriver_setStatistics(rw->historyDriver, &statistics)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "WHDriver setStatistics");
            return 0;
        }
    }
    return 1;
}

template <typename Fnc> Fnc listenerSlot(void *listener, int slot) {
    Fnc f = nullptr;
    std::memcpy(&f, static_cast<char *>(listener) + slot * sizeof(void *), sizeof(f));
    return f;
}

} // namespace

void *chooseWriterListener(const PRESPsService *service, const PRESPsServiceWriterRW *rw,
                           uint32_t bit) {
    // A level whose mask has the bit answers for it, listener or not.
    if ((rw->listenerMask & bit) != 0) {
        return rw->listener;
    }
    if ((rw->groupListenerMask & bit) != 0) {
        return rw->groupListener;
    }
    void *serviceListener = nullptr;
    uint32_t serviceMask = 0;
    PRESPsService_getServiceListenerAndMask(const_cast<PRESPsService *>(service), &serviceListener,
                                            &serviceMask);
    if (serviceListener != nullptr && (serviceMask & bit) != 0) {
        return static_cast<char *>(serviceListener) + PRES_PS_SERVICE_LISTENER_WRITER_PART_OFFSET;
    }
    return nullptr;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

#define PRES_WRITER_STATUS_OPERATIONS(Name, Type, index)                                           \
    int PRESPsWriter_get##Name(struct PRESLocalEndpoint *writer, Type *status, int resetChange,    \
                               struct REDAWorker *worker) {                                        \
        return getStored(writer, index, status, resetChange, worker);                              \
    }                                                                                              \
    int PRESPsWriter_set##Name(struct PRESLocalEndpoint *writer, int *failReason,                  \
                               const Type *status, struct REDAWorker *worker) {                    \
        return setStored(writer, failReason, index, status, worker);                               \
    }

PRES_WRITER_STATUS_OPERATIONS(OfferedDeadlineMissedStatus, struct PRESOfferedDeadlineMissedStatus,
                              kDeadline)
PRES_WRITER_STATUS_OPERATIONS(LivelinessLostStatus, struct PRESLivelinessLostStatus, kLost)
PRES_WRITER_STATUS_OPERATIONS(OfferedIncompatibleQosStatus, PRESOfferedIncompatibleQosStatus,
                              kIncompatible)
PRES_WRITER_STATUS_OPERATIONS(LivelinessChangedStatus, struct PRESLivelinessChangedStatus, kChanged)
PRES_WRITER_STATUS_OPERATIONS(PublicationMatchStatus, struct PRESPublicationMatchStatus, kMatched)
PRES_WRITER_STATUS_OPERATIONS(PublicationReliableQueueStatus,
                              struct PRESPublicationReliableQueueStatus, kQueue)

#undef PRES_WRITER_STATUS_OPERATIONS

int PRESPsWriter_getServiceRequestAcceptedStatus(struct PRESLocalEndpoint *writer,
                                                 struct PRESServiceRequestAcceptedStatus *status,
                                                 int resetChange, struct REDAWorker *worker) {
    return getStored(writer, kRequest, status, resetChange, worker);
}

int PRESPsWriter_setServiceRequestAcceptedStatus(
    struct PRESLocalEndpoint *writer, const struct PRESServiceRequestAcceptedStatus *status,
    struct REDAWorker *worker) {
    return setStored(writer, nullptr, kRequest, status, worker);
}

uint32_t PRESPsWriter_getStatusChange(struct PRESLocalEndpoint *writer, struct REDAWorker *worker) {
    WriterArea area(writer, kStatusCursor, false, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr || rw->endpoint->head.entity.state != 1) {
        return 0;
    }
    uint32_t mask = 0;
    for (const StatusKind &k : kKinds) {
        if (hasChanges(rw->status, k)) {
            mask |= k.bit;
        }
    }
    return mask;
}

int PRESPsWriter_getDataWriterCacheStatus(struct PRESLocalEndpoint *writer,
                                          struct PRESPsDataWriterCacheStatus *status,
                                          struct REDAWorker *worker) {
    WriterArea area(writer, kStatusCursor, false, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    *status = PRESPsDataWriterCacheStatus{};
    if (rw->historyDriver == nullptr) {
        return 1;
    }
    PAVO_WriterHistory_Statistics s{};
    if (!PRESWriterHistoryDriver_getStatistics(rw->historyDriver, &s)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "WHDriver getStatistics");
        return 0;
    }
    const int64_t values[8] = {s.sampleCount,
                               s.peakSampleCount,
                               s.aliveInstanceCount,
                               s.peakAliveInstanceCount,
                               s.disposedInstanceCount,
                               s.peakDisposedInstanceCount,
                               s.unregisteredInstanceCount,
                               s.peakUnregisteredInstanceCount};
    std::memcpy(status->values, values, sizeof values);
    return 1;
}

int PRESPsWriter_setDataWriterCacheStatus(struct PRESLocalEndpoint *writer,
                                          const struct PRESPsDataWriterCacheStatus *status,
                                          struct REDAWorker *worker) {
    WriterArea area(writer, kStatusCursor, false, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    if (rw->historyDriver == nullptr) {
        return 1;
    }
    PAVO_WriterHistory_Statistics s{};
    if (!PRESWriterHistoryDriver_getStatistics(rw->historyDriver, &s)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "WHDriver getStatistics");
        return 0;
    }
    const int64_t *v = status->values;
    s.sampleCount = static_cast<uint32_t>(v[0]);
    s.peakSampleCount = static_cast<uint32_t>(v[1]);
    s.aliveInstanceCount = v[2];
    s.peakAliveInstanceCount = v[3];
    s.disposedInstanceCount = v[4];
    s.peakDisposedInstanceCount = v[5];
    s.unregisteredInstanceCount = v[6];
    s.peakUnregisteredInstanceCount = v[7];
    if (!PRESWriterHistoryDriver_setStatistics(rw->historyDriver, &s)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "WHDriver setStatistics");
        return 0;
    }
    return 1;
}

int PRESPsWriter_callListener(struct PRESLocalEndpoint *writer, int *failReason, uint32_t mask,
                              struct REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    if (mask == 0) {
        return 1;
    }
    WriterArea area(writer, kDispatchCursor, true, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    const auto *me = reinterpret_cast<const PRESPsService *>(writer->head.service);
    PRESStatusCondition *condition = &writer->head.entity.statusCondition;
    for (const StatusKind &k : kKinds) {
        if ((mask & k.bit) == 0) {
            continue;
        }
        Status snapshot = rw->status;
        zeroChanges(rw->status, k);
        void *listener = chooseWriterListener(me, rw, k.bit);
        const auto call =
            listener != nullptr
                ? listenerSlot<PRESPsWriterListenerStatusFnc>(listener, k.listenerSlot)
                : nullptr;
        if (call != nullptr) {
            call(listener, writer, reinterpret_cast<const char *>(&snapshot) + k.offset, worker);
            (void)PRESStatusCondition_trigger(condition, k.bit, 1, worker);
            continue;
        }
        // Nobody was told: the bit stays set and a later get still sees
        // the changes.
        (void)PRESStatusCondition_trigger(condition, k.bit, 0, worker);
        for (int i = 0; i < k.changeCount; ++i) {
            changeAt(rw->status, k.changes[i]) = changeAt(snapshot, k.changes[i]);
        }
    }
    return 1;
}

} // extern "C"
