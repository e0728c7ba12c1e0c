// Delivering a local writer's or reader's pending statuses to the listener
// that takes them (the endpoint's, its group's, the service's), latching
// those nobody takes on the status condition; data available and data on
// readers; the walks over a group's endpoints and the events that start
// them; and the writer history driver's empty-virtual-writer notice.
#include <cstddef>
#include <cstring>

#include "PsReaderI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceRemoteEndpointI.h"
#include "pres/pres_condition.h"

namespace pavo::pres::psService {

namespace {

// One listener call: (listener, entity, status copy, worker).
using StatusCall = void (*)(void *listener, void *entity, const void *status, REDAWorker *worker);
using VirtualWriterCall = void (*)(void *listener, void *entity, const void *virtualWriter);

StatusCall slotOf(void *listener, int slot) {
    return reinterpret_cast<StatusCall *>(listener)[slot];
}

// The service listener and mask, read as one pair.
struct ServiceListener {
    void *listener = nullptr;
    uint32_t mask = 0;
};
ServiceListener serviceListenerOf(PRESPsService *me) {
    ServiceListener s;
    PRESPsService_getServiceListenerAndMask(me, &s.listener, &s.mask);
    return s;
}

// A status of an endpoint: its bit, its listener slots and where its
// record and change counts are.
struct StatusSlot {
    uint32_t bit;
    int endpointSlot;
    int serviceSlot;
    void *record;
    size_t size;
    int32_t *changes[4];
    bool restoreWhole;
};

bool hasChanges(const StatusSlot &s) {
    for (int32_t *c : s.changes) {
        if (c != nullptr && *c != 0) {
            return true;
        }
    }
    return false;
}

// Who takes a status: the outcome of the chain's listener steps.
enum class Taker { Endpoint, EndpointShown, Group, Service, Nobody };

struct Chain {
    void *listener;
    uint32_t mask;
    void *groupListener;
    uint32_t groupMask;
    ServiceListener service;
    bool serviceAllowed; // readers of kind 0x3C and 0x3D never reach it
    uint32_t secondMask; // readers only
    bool reader;
};

Taker choose(const Chain &c, uint32_t bit) {
    const bool subscriptionMatched = c.reader && bit == 0x4000u;
    if (c.listener != nullptr) {
        if ((c.mask & bit) != 0) {
            return Taker::Endpoint;
        }
        if (subscriptionMatched && (c.secondMask & bit) != 0) {
            return Taker::EndpointShown;
        }
    } else if ((c.mask & bit) != 0 && (!subscriptionMatched || (c.secondMask & bit) != 0)) {
        return Taker::Nobody;
    }
    if ((c.groupMask & bit) != 0) {
        return c.groupListener != nullptr ? Taker::Group : Taker::Nobody;
    }
    if (c.service.listener != nullptr && (c.service.mask & bit) != 0 && c.serviceAllowed) {
        return Taker::Service;
    }
    return Taker::Nobody;
}

void deliver(const Chain &c, StatusSlot &s, void *entity, PRESStatusCondition *condition,
             REDAWorker *worker) {
    if (!hasChanges(s)) {
        return;
    }
    alignas(8) unsigned char copy[512];
    if (s.size > sizeof(copy)) {
        return;
    }
    std::memcpy(copy, s.record, s.size);
    int32_t saved[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (s.changes[i] != nullptr) {
            saved[i] = *s.changes[i];
            *s.changes[i] = 0;
        }
    }
    const Taker taker = choose(c, s.bit);
    switch (taker) {
    case Taker::Endpoint:
    case Taker::EndpointShown:
        slotOf(c.listener, s.endpointSlot)(c.listener, entity, copy, worker);
        break;
    case Taker::Group:
        slotOf(c.groupListener, s.endpointSlot)(c.groupListener, entity, copy, worker);
        break;
    case Taker::Service:
        slotOf(c.service.listener, s.serviceSlot)(c.service.listener, entity, copy, worker);
        break;
    case Taker::Nobody:
        break;
    }
    const bool taken = taker == Taker::Endpoint || taker == Taker::Group || taker == Taker::Service;
    if (!taken) {
        if (s.restoreWhole) {
            std::memcpy(s.record, copy, s.size);
        } else {
            for (int i = 0; i < 4; ++i) {
                if (s.changes[i] != nullptr) {
                    *s.changes[i] = saved[i];
                }
            }
        }
    }
    (void)PRESStatusCondition_trigger(condition, s.bit, taken ? 1 : 0, worker);
}

// Data available and data on readers of the reader's subscriber, when the
// mask asks for one that is pending: the reader notification's choice.
void deliverData(PRESPsService *me, PRESPsServiceReaderRW *rw, uint32_t mask, REDAWorker *worker) {
    const auto *group = static_cast<const PRESPsReaderGroup *>(rw->localEndpoint.head.group);
    const bool readerPending = (mask & 0x80u) != 0 && rw->dataAvailable != 0;
    const bool groupPending =
        (mask & 0x4u) != 0 && group != nullptr && group->dataOnReadersPending != 0;
    if (readerPending || groupPending) {
        pavo::pres::psReader::deliverDataAvailable(me, rw, worker);
    }
}

// The group's endpoints: keys {group object id, 0} upwards while the first
// word is the group's.
template <typename Notify>
void walkGroup(PRESPsService *me, bool writer, uint32_t groupOid, Notify notify,
               REDAWorker *worker) {
    const char *table =
        tableName(writer ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER);
    ServiceCursor cursor(writer ? me->cursors.writer[8] : me->cursors.reader[7], table, worker);
    if (!cursor) {
        return;
    }
    const PRESPsServiceLocalEndpointKey start{groupOid, 0};
    if (!cursor.gotoLargerOrEqual(&start)) {
        return;
    }
    do {
        const auto *key = cursor.key<PRESPsServiceLocalEndpointKey>(true);
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
            return;
        }
        if (key->groupOid != groupOid) {
            return;
        }
        void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return;
        }
        if (endpointOf(rw) != nullptr && endpointOf(rw)->head.entity.state == 1) {
            notify(rw);
        }
        cursor.finishModify();
    } while (cursor.gotoNext());
}

// Every enabled writer or reader of the group with that object id,
// notified with the mask.
void notifyGroupEndpoints(PRESPsService *me, bool publisher, uint32_t groupOid, uint32_t mask,
                          REDAWorker *worker) {
    walkGroup(
        me, publisher, groupOid,
        [&](void *rw) {
            if (publisher) {
                PRESPsService_onNotifyPsWriterEndPoint(me, static_cast<PRESPsServiceWriterRW *>(rw),
                                                       mask, worker);
            } else {
                PRESPsService_onNotifyPsReaderEndPoint(me, static_cast<PRESPsServiceReaderRW *>(rw),
                                                       mask, worker);
            }
        },
        worker);
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_onNotifyPsWriterEndPoint(struct PRESPsService *service,
                                           struct PRESPsServiceWriterRW *rw, uint32_t mask,
                                           struct REDAWorker *worker) {
    PRESPsServiceWriterStatus &st = rw->status;
    const Chain chain{rw->listener,
                      rw->listenerMask,
                      rw->groupListener,
                      rw->groupListenerMask,
                      serviceListenerOf(service),
                      true,
                      0,
                      false};
    StatusSlot slots[] = {
        {0x200u,
         0,
         9,
         &st.offeredDeadlineMissed,
         sizeof(st.offeredDeadlineMissed),
         {&st.offeredDeadlineMissed.totalCountChange},
         false},
        {0x400u,
         1,
         10,
         &st.offeredIncompatibleQos,
         sizeof(st.offeredIncompatibleQos),
         {&st.offeredIncompatibleQos.totalCountChange},
         false},
        {0x100u,
         2,
         11,
         &st.livelinessLost,
         sizeof(st.livelinessLost),
         {&st.livelinessLost.totalCountChange},
         false},
        {0x800u,
         3,
         12,
         &st.livelinessChanged,
         sizeof(st.livelinessChanged),
         {&st.livelinessChanged.aliveCountChange, &st.livelinessChanged.notAliveCountChange},
         false},
        {0x2000u,
         4,
         13,
         &st.publicationMatched,
         sizeof(st.publicationMatched),
         {&st.publicationMatched.totalCountChange, &st.publicationMatched.currentCountChange},
         false},
        {0x8000u,
         5,
         14,
         &st.reliableCache,
         sizeof(st.reliableCache),
         {&st.reliableCache.entries[0].countChange, &st.reliableCache.entries[1].countChange,
          &st.reliableCache.entries[2].countChange, &st.reliableCache.entries[3].countChange},
         true},
        {0x100000u,
         12,
         21,
         &st.serviceRequestAccepted,
         sizeof(st.serviceRequestAccepted),
         {&st.serviceRequestAccepted.totalCountChange,
          &st.serviceRequestAccepted.currentCountChange},
         false},
    };
    for (StatusSlot &s : slots) {
        if ((mask & s.bit) != 0) {
            deliver(chain, s, &rw->localEndpoint, &rw->localEndpoint.head.entity.statusCondition,
                    worker);
        }
    }
    return 1;
}

int PRESPsService_onNotifyPsReaderEndPoint(struct PRESPsService *service,
                                           struct PRESPsServiceReaderRW *rw, uint32_t mask,
                                           struct REDAWorker *worker) {
    PRESPsServiceReaderStatus &st = rw->status;
    const uint32_t kind = rw->localEndpoint.head.entity.guid.objectId & 0xFFu;
    const Chain chain{rw->listener,
                      rw->listenerMask,
                      rw->groupListener,
                      rw->groupListenerMask,
                      serviceListenerOf(service),
                      kind != 0x3C && kind != 0x3D,
                      static_cast<uint32_t>(rw->readerListenerWord),
                      true};
    StatusSlot slots[] = {
        {0x20u,
         0,
         0,
         &st.requestedDeadlineMissed,
         sizeof(st.requestedDeadlineMissed),
         {&st.requestedDeadlineMissed.totalCountChange},
         false},
        {0x40u,
         1,
         1,
         &st.requestedIncompatibleQos,
         sizeof(st.requestedIncompatibleQos),
         {&st.requestedIncompatibleQos.totalCountChange},
         false},
        {0x8u,
         2,
         2,
         &st.sampleRejected,
         sizeof(st.sampleRejected),
         {&st.sampleRejected.totalCountChange},
         false},
        {0x10u,
         3,
         3,
         &st.livelinessChanged,
         sizeof(st.livelinessChanged),
         {&st.livelinessChanged.aliveCountChange, &st.livelinessChanged.notAliveCountChange},
         false},
        {0x2u,
         4,
         4,
         &st.sampleLost,
         sizeof(st.sampleLost),
         {&st.sampleLost.totalCountChange},
         false},
        {0x4000u,
         5,
         5,
         &st.subscriptionMatched,
         sizeof(st.subscriptionMatched),
         {&st.subscriptionMatched.totalCountChange, &st.subscriptionMatched.currentCountChange},
         false},
    };
    for (StatusSlot &s : slots) {
        if ((mask & s.bit) != 0) {
            deliver(chain, s, &rw->localEndpoint, &rw->localEndpoint.head.entity.statusCondition,
                    worker);
        }
    }
    deliverData(service, rw, mask, worker);
    return 1;
}

int PRESPsService_onNotifyPsWriterGroup(struct PRESPsService *service, void *publisher,
                                        uint32_t mask, struct REDAWorker *worker) {
    pavo::pres::psService::notifyGroupEndpoints(
        service, true, groupHead(publisher)->entity.guid.objectId, mask, worker);
    return 1;
}

int PRESPsService_onNotifyPsReaderGroup(struct PRESPsService *service, void *subscriber,
                                        uint32_t mask, struct REDAWorker *worker) {
    pavo::pres::psService::notifyGroupEndpoints(
        service, false, groupHead(subscriber)->entity.guid.objectId, mask, worker);
    return 1;
}

void PRESPsService_writerHistoryDriverListenerOnEmptyVirtualWriter(
    struct PRESWriterHistoryDriverListener *listener,
    const struct PAVO_WriterHistory_OriginalWriterInfo *virtualWriter,
    struct PRESWriterHistoryDriverListenerParam *, struct REDAWorker *) {
    if (listener == nullptr) {
        return;
    }
    // The listener is the one the writer's area holds.
    auto *rw = reinterpret_cast<PRESPsServiceWriterRW *>(
        reinterpret_cast<char *>(listener) -
        offsetof(PRESPsServiceWriterRW, historyDriverListener));
    auto *me = reinterpret_cast<PRESPsService *>(rw->localEndpoint.head.service);
    if (me == nullptr || rw->localEndpoint.head.entity.state != 1) {
        return;
    }
    constexpr uint32_t kBit = 0x400000u;
    const ServiceListener service = serviceListenerOf(me);
    void *entity = &rw->localEndpoint;
    const struct {
        void *listener;
        uint32_t mask;
        int slot;
    } chain[] = {{rw->listener, rw->listenerMask, 13},
                 {rw->groupListener, rw->groupListenerMask, 13},
                 {service.listener, service.mask, 22}};
    for (const auto &c : chain) {
        if ((c.mask & kBit) == 0) {
            continue;
        }
        if (c.listener != nullptr) {
            reinterpret_cast<VirtualWriterCall *>(c.listener)[c.slot](c.listener, entity,
                                                                      virtualWriter);
        }
        return;
    }
}

} // extern "C"

namespace pavo::pres::psService {

namespace {

// The storage of the listener notification events: the entity's weak
// reference, then the status mask.
struct NotifyStorage {
    REDAWeakReference entity;
    uint32_t mask;
};

NotifyStorage notifyStorageOf(const void *storage) {
    NotifyStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    return s;
}

// One group of the storage's reference, notified when enabled.
void notifyGroup(PRESPsService *me, bool publisher, const NotifyStorage &s, REDAWorker *worker) {
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[3], t.name(), worker);
    if (!cursor) {
        return;
    }
    if (!cursor.gotoReference(&s.entity)) {
        cursor.logGotoReferenceFailure(true);
        return;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t.name());
        return;
    }
    // The group's state and object id are read while its record is held:
    // the group may be destroyed as soon as it is let go.
    void *group = publisher ? static_cast<PRESPsServiceWriterGroupRW *>(rw)->group
                            : static_cast<PRESPsServiceReaderGroupRW *>(rw)->group;
    const bool enabled = group != nullptr && groupHead(group)->entity.state == kGroupEnabled;
    const uint32_t oid = group != nullptr ? groupHead(group)->entity.guid.objectId : 0;
    cursor.finishModify();
    if (enabled) {
        notifyGroupEndpoints(me, publisher, oid, s.mask, worker);
    }
}

void notifyEndpoint(PRESPsService *me, bool writer, const NotifyStorage &s, REDAWorker *worker) {
    const char *table =
        tableName(writer ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER);
    ServiceCursor cursor(writer ? me->cursors.writer[8] : me->cursors.reader[7], table, worker);
    if (!cursor) {
        return;
    }
    if (!cursor.gotoReference(&s.entity)) {
        cursor.logGotoReferenceFailure(true);
        return;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
        return;
    }
    if (endpointOf(rw) != nullptr && endpointOf(rw)->head.entity.state == 1) {
        if (writer) {
            PRESPsService_onNotifyPsWriterEndPoint(me, static_cast<PRESPsServiceWriterRW *>(rw),
                                                   s.mask, worker);
        } else {
            PRESPsService_onNotifyPsReaderEndPoint(me, static_cast<PRESPsServiceReaderRW *>(rw),
                                                   s.mask, worker);
        }
    }
    cursor.finishModify();
}

// Every group of one table, each notified with the mask.
void notifyAllGroups(PRESPsService *me, bool publisher, uint32_t mask, REDAWorker *worker) {
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[3], t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t.name());
            continue;
        }
        void *group = publisher ? static_cast<PRESPsServiceWriterGroupRW *>(rw)->group
                                : static_cast<PRESPsServiceReaderGroupRW *>(rw)->group;
        const uint32_t oid = group != nullptr ? groupHead(group)->entity.guid.objectId : 0;
        cursor.finishModify();
        if (group != nullptr) {
            notifyGroupEndpoints(me, publisher, oid, mask, worker);
        }
    }
}

} // namespace

} // namespace pavo::pres::psService

extern "C" {

#define PRES_NOTIFY_HANDLER(name)                                                                  \
    int name(const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,    \
             const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *,      \
             void *storage, struct REDAWorker *worker)

PRES_NOTIFY_HANDLER(PRESPsService_onNotifyPsWriterGroupListener) {
    PRESPsService *me = serviceOfListener(listener);
    if (me != nullptr && me->enabled) {
        notifyGroup(me, true, notifyStorageOf(storage), worker);
    }
    return 0;
}

PRES_NOTIFY_HANDLER(PRESPsService_onNotifyPsReaderGroupListener) {
    PRESPsService *me = serviceOfListener(listener);
    if (me != nullptr && me->enabled) {
        notifyGroup(me, false, notifyStorageOf(storage), worker);
    }
    return 0;
}

PRES_NOTIFY_HANDLER(PRESPsService_onNotifyPsWriterEndPointListener) {
    PRESPsService *me = serviceOfListener(listener);
    if (me != nullptr && me->enabled) {
        notifyEndpoint(me, true, notifyStorageOf(storage), worker);
    }
    return 0;
}

PRES_NOTIFY_HANDLER(PRESPsService_onNotifyPsReaderEndPointListener) {
    PRESPsService *me = serviceOfListener(listener);
    if (me != nullptr && me->enabled) {
        notifyEndpoint(me, false, notifyStorageOf(storage), worker);
    }
    return 0;
}

// Runs whether or not the service is enabled.
PRES_NOTIFY_HANDLER(PRESPsService_onNotifyPsServiceListener) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr) {
        return 0;
    }
    const uint32_t mask = notifyStorageOf(storage).mask;
    notifyAllGroups(me, true, mask, worker);
    notifyAllGroups(me, false, mask, worker);
    return 0;
}

#undef PRES_NOTIFY_HANDLER

} // extern "C"
