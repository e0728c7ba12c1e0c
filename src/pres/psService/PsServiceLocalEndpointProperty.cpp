// The property of a local writer or reader, read back from its record.
#include "PsServiceGroupsI.h"
#include "log/log_common.h"
#include "pres/pres_topic.h"
#include "reda/reda_log.h"

namespace pavo::pres::psService {

namespace {

// The topic and type names into the buffers the caller's property offers
// (none: nothing to do); false when the endpoint has no topic type yet.
template <typename Property>
bool namesBack(PRESPsService *me, const PRESLocalEndpoint *endpoint, Property *property,
               REDAWorker *worker) {
    if (property->topicNameBuffer == nullptr && property->typeNameBuffer == nullptr) {
        return true;
    }
    constexpr int kMaximum = PRES_PS_ANNOUNCED_NAME_SIZE - 1;
    return PRESParticipant_copyStringsFromTopicType(
               me->parent.participant, property->topicNameBuffer, kMaximum,
               property->typeNameBuffer, kMaximum, nullptr, &endpoint->head.topicType, nullptr,
               worker) != 0;
}

template <typename RO, typename RW, typename Property>
int copyBack(PRESPsService *me, const ServiceCursor &cursor, const PRESLocalEndpoint *endpoint,
             Property *property, const char *kind, REDAWorker *worker,
             int (*roBack)(const RO *, Property *, int),
             int (*rwBack)(const RW *, const RO *, PRESPsService *, Property *, int,
                           REDAWorker *)) {
    if (!cursor.gotoReference(&endpoint->head.selfReference)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    const auto *ro = static_cast<const RO *>(REDACursor_getReadOnlyAreaFnc(cursor.get()));
    if (ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                          cursor.table());
        return 0;
    }
    auto *rw = static_cast<const RW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor.table());
        return 0;
    }
    int ok = 0;
    const auto *key =
        static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor.get()));
    if (isGone(rw->endpoint)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, cursor.table());
    } else if (key == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, cursor.table());
    } else if (!namesBack(me, endpoint, property, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getType/TopicName");
    } else {
        property->groupObjectId = key->groupOid;
        if (!roBack(ro, property, 0)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s, kind);
        } else if (!rwBack(rw, ro, me, property, 0, worker)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s, kind);
        } else {
            ok = 1;
        }
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
    return ok;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_getLocalEndpointProperty(struct PRESService *service, void *property,
                                           void *endpoint, struct REDAWorker *worker) {
    auto *me = reinterpret_cast<PRESPsService *>(service);
    const auto *e = static_cast<const PRESLocalEndpoint *>(endpoint);
    if (me == nullptr || e == nullptr || property == nullptr) {
        preconditionFailed();
        return 0;
    }
    const uint32_t objectId = e->head.entity.guid.objectId;
    const bool writer = pavo::pres::isWriter(objectId);
    if (!writer && !pavo::pres::isReader(objectId)) {
        preconditionFailed();
        return 0;
    }
    const GroupTable t = groupTable(me, writer);
    ServiceCursor cursor(t.endpointCursors[0], t.endpointName(), worker);
    if (!cursor) {
        return 0;
    }
    if (writer) {
        return copyBack<PRESPsServiceWriterRO, PRESPsServiceWriterRW>(
            me, cursor, e, static_cast<PRESPsSrWriterProperty *>(property), "writer", worker,
            PRESPsServiceWriterRO_copyToProperty, PRESPsServiceWriterRW_copyToProperty);
    }
    return copyBack<PRESPsServiceReaderRO, PRESPsServiceReaderRW>(
        me, cursor, e, static_cast<PRESPsSrReaderProperty *>(property), "reader", worker,
        PRESPsServiceReaderRO_copyToProperty, PRESPsServiceReaderRW_copyToProperty);
}

} // extern "C"
