/*
 * Fills the callback slots of the service and config listener records with functions that count
 * calls and return the test's chosen answers. The callbacks are captureless lambdas, since the
 * slots hold plain function pointers, so each must recover its double from the record it receives.
 * The service does that by address, the listener through its data pointer.
 */
#include "support/participantDoubles.h"

#include <type_traits>

namespace pavo::test {

namespace {

// The record is the double's first member.
static_assert(std::is_standard_layout_v<ServiceDouble>);

// Valid only while record stays the first member of a standard-layout struct, where both share one
// address; the assertion above checks the layout but not the member order.
ServiceDouble &service(PRESService *record) {
    return *reinterpret_cast<ServiceDouble *>(record);
}

// Relies on listenerData, which the constructor points at the double, so a test must not overwrite
// it.
ConfigListenerDouble &listener(PRESLocalParticipantConfigListener *record) {
    return *static_cast<ConfigListenerDouble *>(record->listenerData);
}

} // namespace

ServiceDouble::ServiceDouble() {
    const PRESServiceDestroyAllEntitiesFnc destroyAll = [](PRESService *s, int *failReason,
                                                           REDAWorker *) {
        ServiceDouble &self = service(s);
        ++self.destroyAllEntitiesCalls;
        // The caller may pass null when it does not want the reason.
        if (failReason != nullptr) {
            *failReason = self.destroyAllEntitiesFailReason;
        }
        return self.destroyAllEntitiesResult;
    };
    const PRESServiceCleanupFnc cleanup = [](PRESService *s, REDAWorker *) {
        ++service(s).cleanupCalls;
    };
    // The table holds one generic function type, so the cast hides the real signature from the
    // compiler; the lambda's typed variable is what checks it.
    record.operations[PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES] =
        reinterpret_cast<PRESServiceOperation>(destroyAll);
    record.operations[PRES_SERVICE_SLOT_CLEANUP] = reinterpret_cast<PRESServiceOperation>(cleanup);
}

ConfigListenerDouble::ConfigListenerDouble() {
    record.onAfterLocalParticipantEnabled = [](PRESLocalParticipantConfigListener *l,
                                               const MIGRtpsGuid *, const PRESParticipantProperty *,
                                               REDAWorker *) {
        ++listener(l).enabled;
        // Read at call time, so a test can change the answer between calls. Unlike the counters it
        // is a plain int, so set it while no other thread can call.
        return listener(l).result;
    };
    record.onAfterLocalParticipantPropertyChanged =
        [](PRESLocalParticipantConfigListener *l, uint32_t *, const MIGRtpsGuid *,
           const PRESParticipantProperty *, REDAWorker *) {
            ++listener(l).propertyChanged;
            return listener(l).result;
        };
    record.onBeforeLocalParticipantDeleted = [](PRESLocalParticipantConfigListener *l,
                                                const MIGRtpsGuid *, REDAWorker *) {
        ++listener(l).before;
        return listener(l).result;
    };
    record.onAfterLocalParticipantDeleted = [](PRESLocalParticipantConfigListener *l,
                                               const MIGRtpsGuid *, REDAWorker *) {
        ++listener(l).after;
        return listener(l).result;
    };
    // The pointer stays right because the atomic counters make the double neither copyable nor
    // movable.
    record.listenerData = this;
}

} // namespace pavo::test
