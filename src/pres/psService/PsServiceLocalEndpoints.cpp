// Operations on existing local writers and readers: enabling and destroying
// one, its listener, finding any local entity by GUID, and the walks of the
// local writers and readers.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "log/log_common.h"
#include "osapi/activityScope.hpp"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psReader.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_worker.h"

namespace pavo::pres::psService {

namespace {

PRESPsService *asPs(PRESService *service) {
    return reinterpret_cast<PRESPsService *>(service);
}

// The writer (true) or reader table of an endpoint object id; false (after
// the precondition failure) for any other kind.
bool classifyEndpoint(uint32_t objectId, bool *writer) {
    if (pavo::pres::isWriter(objectId)) {
        *writer = true;
        return true;
    }
    if (pavo::pres::isReader(objectId)) {
        *writer = false;
        return true;
    }
    preconditionFailed();
    return false;
}

const char *endpointTableName(bool writer) {
    return tableName(writer ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER);
}
REDACursorPerWorker *endpointCursor(PRESPsService *me, bool writer, int index) {
    return writer ? me->cursors.writer[index] : me->cursors.reader[index];
}

// The endpoint's record; its area held until the cursor's finish or
// finishModify. NULL after logging, "%s already destroyed" for one gone.
void *modifyEndpoint(const ServiceCursor &cursor, const PRESLocalEndpoint *endpoint) {
    if (!cursor.gotoReference(&endpoint->head.selfReference)) {
        cursor.logGotoReferenceFailure();
        return nullptr;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor.table());
        return nullptr;
    }
    if (isGone(endpointOf(rw))) {
        (void)REDACursor_finishReadWriteArea(cursor.get());
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, cursor.table());
        return nullptr;
    }
    return rw;
}

// What enabling hands over from the group record.
struct GroupSettings {
    PRESSequenceOctet groupData{};
    REDAWeakReference partition{};
    PRESPsServiceGroupPresentation presentation{};
    PRESPsPublisherSettings publisherSettings{};
};

bool readEnabledGroup(const ServiceCursor &groupCursor, void *group, bool writer,
                      GroupSettings *out) {
    const char *table = groupCursor.table();
    if (group == nullptr || !groupCursor.gotoReference(&groupHead(group)->selfReference)) {
        groupCursor.logGotoReferenceFailure();
        return false;
    }
    void *rw = REDACursor_modifyReadWriteArea(groupCursor.get(), nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
        return false;
    }
    const bool enabled = groupHead(group)->entity.state == kGroupEnabled;
    if (enabled) {
        if (writer) {
            const auto *w = static_cast<const PRESPsServiceWriterGroupRW *>(rw);
            out->groupData = w->groupData;
            out->partition = w->partition;
            std::memcpy(&out->presentation, w->presentation, sizeof(out->presentation));
            out->publisherSettings = w->publisherSettings;
        } else {
            const auto *r = static_cast<const PRESPsServiceReaderGroupRW *>(rw);
            out->groupData = r->groupData;
            out->partition = r->partition;
            std::memcpy(&out->presentation, r->presentation, sizeof(out->presentation));
        }
    }
    (void)REDACursor_finishReadWriteArea(groupCursor.get());
    if (!enabled) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "group enabled");
    }
    return enabled;
}

bool enableWithCursors(PRESPsService *me, PRESLocalEndpoint *endpoint, bool writer,
                       REDAWorker *worker) {
    ServiceCursor cursor(endpointCursor(me, writer, 3), endpointTableName(writer), worker);
    if (!cursor.startedAndLocked()) {
        return false;
    }
    const GroupTable t = groupTable(me, writer);
    ServiceCursor groupCursor(t.cursors[2], t.name(), worker);
    if (!groupCursor.startedAndLocked()) {
        return false;
    }
    if (modifyEndpoint(cursor, endpoint) == nullptr) {
        return false;
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
    GroupSettings settings;
    if (!readEnabledGroup(groupCursor, endpoint->head.group, writer, &settings)) {
        return false;
    }
    const int ok = writer
                       ? PRESPsService_enableLocalWriterWithCursor(
                             me, &settings.groupData, &settings.partition, &settings.presentation,
                             &settings.publisherSettings, groupCursor.get(), cursor.get(), worker)
                       : PRESPsService_enableLocalReaderWithCursor(
                             me, &settings.groupData, &settings.partition, &settings.presentation,
                             groupCursor.get(), cursor.get(), worker);
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  writer ? "Local writer" : "Local reader");
    }
    return ok != 0;
}

// The destruction with the group and endpoint records positioned, under
// the service's area.
int destroyWithCursors(PRESPsService *me, int *failReason, PRESLocalEndpoint *endpoint, bool writer,
                       REDAWorker *worker) {
    const GroupTable t = groupTable(me, writer);
    ServiceCursor groupCursor(t.cursors[2], t.name(), worker);
    ServiceCursor cursor(endpointCursor(me, writer, 3), endpointTableName(writer), worker);
    if (!groupCursor || !cursor.startedAndLocked()) {
        return 0;
    }
    void *group = endpoint->head.group;
    if (group == nullptr || !groupCursor.gotoReference(&groupHead(group)->selfReference)) {
        groupCursor.logGotoReferenceFailure();
        return 0;
    }
    void *groupRW = REDACursor_modifyReadWriteArea(groupCursor.get(), nullptr);
    if (groupRW == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t.name());
        return 0;
    }
    if (groupHead(group)->entity.state == kGroupDestroyed) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, t.name());
        return 0;
    }
    if (!cursor.gotoReference(&endpoint->head.selfReference)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    const int ok = PRESPsService_destroyLocalEndpointWithCursor(
        me, failReason, writer ? kPublisherGroup : kSubscriberGroup, groupRW, cursor.get(), 0,
        worker);
    (void)REDACursor_finishReadWriteArea(groupCursor.get());
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                          writer ? "local writer" : "local reader");
    } else {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return ok;
}

// ---- lookups ----

void *lookupEndpoint(PRESPsService *me, int *failReason, const MIGRtpsGuid &guid, bool writer,
                     REDAWorker *worker) {
    ServiceCursor cursor(endpointCursor(me, writer, 1), endpointTableName(writer), worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        const auto *key = cursor.key<PRESPsServiceLocalEndpointKey>(true);
        if (key == nullptr || key->objectId != guid.objectId) {
            continue;
        }
        void *rw = REDACursor_modifyReadWriteArea(cursor.get(), failReason);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor.table());
            return nullptr;
        }
        PRESLocalEndpoint *endpoint = endpointOf(rw);
        (void)REDACursor_finishReadWriteArea(cursor.get());
        if (!isGone(endpoint) &&
            pavo::pres::participant::sameGuid(endpoint->head.entity.guid, guid)) {
            return endpoint;
        }
    }
    return nullptr;
}

void *lookupGroup(PRESPsService *me, int *failReason, const MIGRtpsGuid &guid, bool publisher,
                  REDAWorker *worker) {
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[1], t.name(), worker);
    const PRESPsServiceGroupKey key{guid.objectId};
    if (!cursor || !cursor.gotoKey(&key)) {
        return nullptr;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), failReason);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, t.name());
        return nullptr;
    }
    void *group = groupOf(rw, publisher);
    (void)REDACursor_finishReadWriteArea(cursor.get());
    if (group == nullptr ||
        !pavo::pres::participant::sameGuid(groupHead(group)->entity.guid, guid)) {
        return nullptr;
    }
    return group;
}

// ---- the walks ----

REDACursor *startWalk(PRESPsService *me, int *failReason, bool writer, REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (me == nullptr) {
        return nullptr;
    }
    ServiceCursor cursor(endpointCursor(me, writer, 2), endpointTableName(writer), worker);
    if (!cursor.startedAndLocked()) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    setFailReason(failReason, PRES_RETURN_OK);
    return cursor.release();
}

template <typename RO, typename RW>
void *nextOfWalk(REDACursor *iterator, int *failReason, int *announcement, int *reliable,
                 bool writer) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (announcement != nullptr) {
        *announcement = 0;
    }
    if (reliable != nullptr) {
        *reliable = 0;
    }
    if (iterator == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoNextFnc(iterator)) {
        setFailReason(failReason, PRES_RETURN_OK);
        return nullptr;
    }
    auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(iterator, nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "%s", endpointTableName(writer));
        return nullptr;
    }
    PRESLocalEndpoint *endpoint = rw->endpoint;
    const int32_t reliability = rw->reliability.kind;
    (void)REDACursor_finishReadWriteArea(iterator);
    if (isGone(endpoint)) {
        // An endpoint being destroyed ends the walk as the end of the table does.
        setFailReason(failReason, PRES_RETURN_OK);
        return nullptr;
    }
    if (reliable != nullptr) {
        *reliable = reliability == PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE ? 1 : 0;
    }
    const auto *ro = static_cast<const RO *>(REDACursor_getReadOnlyAreaFnc(iterator));
    if (ro == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "ro area: %s",
                                  endpointTableName(writer));
        return endpoint;
    }
    if (announcement != nullptr) {
        *announcement = ro->kindMask & 0x2;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return endpoint;
}

// ---- listeners ----

// The event listener indexes of the endpoint listener notifications.
constexpr int kNotifyReaderEndpointListener = 20;
constexpr int kNotifyWriterEndpointListener = 21;

bool postEndpointListenerEvent(PRESPsService *me, bool writer, PRESLocalEndpoint *endpoint,
                               uint32_t bits) {
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &endpoint->head.selfReference, sizeof(endpoint->head.selfReference));
    std::memcpy(storage + sizeof(endpoint->head.selfReference), &bits, sizeof(bits));
    MOXEventActivityContextStorage activity{};
    activity.entityWord = static_cast<int32_t>(endpoint->head.entity.guid.objectId);
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = "SET LISTENER";
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    const auto *listener = reinterpret_cast<const MOXEventListener *>(
        &me->eventListeners[writer ? kNotifyWriterEndpointListener
                                   : kNotifyReaderEndpointListener]);
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, listener, storage, 0, &activity)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// The statuses whose records hold a change not yet reported.
uint32_t pendingWriterStatuses(const PRESPsServiceWriterStatus &s) {
    uint32_t bits = 0;
    bits |= s.offeredDeadlineMissed.totalCountChange != 0 ? 0x200u : 0u;
    bits |= s.livelinessLost.totalCountChange != 0 ? 0x100u : 0u;
    bits |= s.offeredIncompatibleQos.totalCountChange != 0 ? 0x400u : 0u;
    bits |=
        (s.livelinessChanged.aliveCountChange != 0 || s.livelinessChanged.notAliveCountChange != 0)
            ? 0x800u
            : 0u;
    bits |=
        (s.publicationMatched.totalCountChange != 0 || s.publicationMatched.currentCountChange != 0)
            ? 0x2000u
            : 0u;
    bool cache = false;
    for (const PRESPsServiceReliableCacheEntry &entry : s.reliableCache.entries) {
        cache = cache || entry.countChange != 0;
    }
    bits |= cache ? 0x8000u : 0u;
    bits |= (s.serviceRequestAccepted.totalCountChange != 0 ||
             s.serviceRequestAccepted.currentCountChange != 0)
                ? 0x100000u
                : 0u;
    return bits;
}

uint32_t pendingReaderStatuses(const PRESPsServiceReaderStatus &s, int32_t dataAvailable) {
    uint32_t bits = 0;
    bits |= s.sampleLost.totalCountChange != 0 ? 0x2u : 0u;
    bits |= s.sampleRejected.totalCountChange != 0 ? 0x8u : 0u;
    bits |=
        (s.livelinessChanged.aliveCountChange != 0 || s.livelinessChanged.notAliveCountChange != 0)
            ? 0x10u
            : 0u;
    bits |= s.requestedDeadlineMissed.totalCountChange != 0 ? 0x20u : 0u;
    bits |= s.requestedIncompatibleQos.totalCountChange != 0 ? 0x40u : 0u;
    bits |= (s.subscriptionMatched.totalCountChange != 0 ||
             s.subscriptionMatched.currentCountChange != 0)
                ? 0x4000u
                : 0u;
    bits |= dataAvailable != 0 ? 0x80u : 0u;
    return bits;
}

void updateDriverListener(PRESPsService *me, PRESPsServiceWriterRW *rw) {
    PRESWriterHistoryDriverListener &l = rw->historyDriverListener;
    fillWriterHistoryDriverListener(me, rw, &l);
    PRESWriterHistoryDriver_setListener(rw->historyDriver, &l);
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_enableLocalEndpoint(struct PRESService *service, int *failReason, void *endpoint,
                                      struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    ServiceArea area(me, worker);
    if (!area) {
        return 0;
    }
    auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
    bool writer = false;
    if (e == nullptr || !classifyEndpoint(e->head.entity.guid.objectId, &writer)) {
        return 0;
    }
    const bool ok = enableWithCursors(me, e, writer, worker);
    if (!area.leave() || !ok) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsService_destroyLocalEndpoint(struct PRESService *service, int *failReason, void *,
                                       void *endpoint, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
    if (me == nullptr || e == nullptr) {
        return 0;
    }
    const MIGRtpsGuid &g = e->head.entity.guid;
    const uint32_t guid[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
    PRESParticipant *participant = me->parent.participant;
    const int32_t domainId = participant != nullptr ? participant->property.parameter.domainId : -1;
    const bool writer = pavo::pres::isWriter(g.objectId);
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr, guid,
                                        "DESTROY %s", writer ? "LOCAL DW" : "LOCAL DR", &domainId);
    if (participant != nullptr && PRESParticipant_isAuthenticationEnabled(participant) != 0 &&
        !PRESPsService_removeLocalEndpointPendingMatches(me, g.objectId, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "%s",
                                  "local endpoint pending matches");
        return 0;
    }
    ServiceArea area(me, worker);
    if (!area) {
        return 0;
    }
    bool isWriterKind = false;
    if (!classifyEndpoint(g.objectId, &isWriterKind)) {
        return 0;
    }
    const int ok = destroyWithCursors(me, failReason, e, isWriterKind, worker);
    if (!area.leave()) {
        return 0;
    }
    return ok;
}

void *PRESPsService_getLocalEndpointListener(struct PRESService *service, void *endpoint,
                                             struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
    bool writer = false;
    if (me == nullptr || e == nullptr || !classifyEndpoint(e->head.entity.guid.objectId, &writer)) {
        return nullptr;
    }
    ServiceCursor cursor(endpointCursor(me, writer, 0), endpointTableName(writer), worker);
    if (!cursor || !cursor.gotoReference(&e->head.selfReference)) {
        if (cursor) {
            cursor.logGotoReferenceFailure();
        }
        return nullptr;
    }
    void *listener = nullptr;
    const int offset = static_cast<int>(writer ? offsetof(PRESPsServiceWriterRW, listener)
                                               : offsetof(PRESPsServiceReaderRW, listener));
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &listener, sizeof(listener), offset,
                                      0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, cursor.table());
        return nullptr;
    }
    return listener;
}

int PRESPsService_setLocalEndpointListener(struct PRESService *service, int *failReason,
                                           void *endpoint, void *listener,
                                           int32_t readerListenerWord, int32_t listenerMask,
                                           struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
    bool writer = false;
    if (me == nullptr || e == nullptr || !classifyEndpoint(e->head.entity.guid.objectId, &writer)) {
        return 0;
    }
    const auto mask = static_cast<uint32_t>(listenerMask);
    ServiceCursor cursor(endpointCursor(me, writer, 0), endpointTableName(writer), worker);
    if (!cursor) {
        return 0;
    }
    void *rw = modifyEndpoint(cursor, e);
    if (rw == nullptr) {
        return 0;
    }
    uint32_t pending = 0;
    if (writer) {
        auto *w = static_cast<PRESPsServiceWriterRW *>(rw);
        w->listener = listener;
        w->listenerMask = mask;
        if (listener != nullptr && mask != 0 && w->historyDriver != nullptr) {
            updateDriverListener(me, w);
        }
        pending = pendingWriterStatuses(w->status);
    } else {
        auto *r = static_cast<PRESPsServiceReaderRW *>(rw);
        r->listener = listener;
        r->listenerMask = mask;
        r->readerListenerWord = readerListenerWord;
        pending = pendingReaderStatuses(r->status, r->dataAvailable);
    }
    const bool enabled = e->head.entity.state == 1;
    (void)REDACursor_finishReadWriteArea(cursor.get());
    const uint32_t bits = pending & mask;
    if (listener != nullptr && mask != 0 && enabled && bits != 0 &&
        !postEndpointListenerEvent(me, writer, e, bits)) {
        setFailReason(failReason, PRES_RETURN_ERROR);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsService_dataWriterListenerIsSet(const struct PRESPsServiceWriterRW *rw,
                                          struct PRESPsService *service, uint32_t bit) {
    if (rw == nullptr) {
        return 0;
    }
    if ((rw->listener != nullptr && (rw->listenerMask & bit) != 0) ||
        (rw->groupListener != nullptr && (rw->groupListenerMask & bit) != 0)) {
        return 1;
    }
    void *serviceListener = nullptr;
    uint32_t serviceMask = 0;
    if (service != nullptr) {
        PRESPsService_getServiceListenerAndMask(service, &serviceListener, &serviceMask);
    }
    return serviceListener != nullptr && (serviceMask & bit) != 0 ? 1 : 0;
}

void *PRESPsService_lookupEntity(struct PRESService *service, int *failReason,
                                 const struct MIGRtpsGuid *guid, struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    if (me == nullptr || guid == nullptr) {
        return nullptr;
    }
    const uint32_t oid = guid->objectId;
    if (pavo::pres::isWriter(oid) || pavo::pres::isReader(oid)) {
        return lookupEndpoint(me, failReason, *guid, pavo::pres::isWriter(oid), worker);
    }
    if (pavo::pres::isGroup(oid)) {
        return lookupGroup(me, failReason, *guid, pavo::pres::isPublisher(oid), worker);
    }
    return nullptr;
}

struct REDACursor *PRESPsService_getLocalWriterIterator(struct PRESService *service,
                                                        int *failReason,
                                                        struct REDAWorker *worker) {
    return startWalk(asPs(service), failReason, true, worker);
}
struct REDACursor *PRESPsService_getLocalReaderIterator(struct PRESService *service,
                                                        int *failReason,
                                                        struct REDAWorker *worker) {
    return startWalk(asPs(service), failReason, false, worker);
}
void *PRESLocalWriterIterator_getNextLocalWriter(struct REDACursor *iterator, int *failReason,
                                                 int *announcement, int *reliable) {
    return nextOfWalk<PRESPsServiceWriterRO, PRESPsServiceWriterRW>(iterator, failReason,
                                                                    announcement, reliable, true);
}
void *PRESLocalReaderIterator_getNextLocalReader(struct REDACursor *iterator, int *failReason,
                                                 int *announcement, int *reliable) {
    return nextOfWalk<PRESPsServiceReaderRO, PRESPsServiceReaderRW>(iterator, failReason,
                                                                    announcement, reliable, false);
}
void PRESLocalWriterIterator_return(struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}
void PRESLocalReaderIterator_return(struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

void *PRESPsService_getLocalEndpointByOid(struct PRESPsService *service, uint32_t objectId,
                                          struct REDAWorker *worker) {
    const bool writer = pavo::pres::isWriter(objectId);
    if (service == nullptr || (!writer && !pavo::pres::isReader(objectId))) {
        return nullptr;
    }
    int reason = PRES_RETURN_ERROR;
    REDACursor *it = startWalk(service, &reason, writer, worker);
    void *found = nullptr;
    while (it != nullptr) {
        void *endpoint =
            writer ? PRESLocalWriterIterator_getNextLocalWriter(it, &reason, nullptr, nullptr)
                   : PRESLocalReaderIterator_getNextLocalReader(it, &reason, nullptr, nullptr);
        if (endpoint == nullptr) {
            break;
        }
        if (static_cast<PRESLocalEndpoint *>(endpoint)->head.entity.guid.objectId == objectId) {
            found = endpoint;
            break;
        }
    }
    if (it != nullptr) {
        REDACursor_finish(it);
    }
    return found;
}

int32_t PRESPsService_getMatchedEndpointCountByOid(struct PRESPsService *service, uint32_t objectId,
                                                   struct REDAWorker *worker) {
    auto *endpoint = static_cast<PRESLocalEndpoint *>(
        PRESPsService_getLocalEndpointByOid(service, objectId, worker));
    return endpoint == nullptr ? -1 : PRESPsReaderWriter_getMatchedEndpointCount(endpoint, worker);
}

int PRESPsService_isInstanceRegisteredToReader(struct PRESPsService *service,
                                               const struct PRESInstanceHandle *handle,
                                               uint32_t objectId, struct REDAWorker *worker) {
    if (!pavo::pres::isReader(objectId)) {
        return 0;
    }
    void *reader = PRESPsService_getLocalEndpointByOid(service, objectId, worker);
    return reader == nullptr ? 0
                             : PRESPsReader_isInstanceRegistered(
                                   static_cast<PRESPsReader *>(reader), handle, worker);
}

} // extern "C"
