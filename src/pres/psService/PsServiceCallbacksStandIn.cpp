// Stand-ins for the pub/sub service callbacks: the listener-record callbacks
// the communication services call, the event handlers the service posts,
// the message interceptors, the table record finalizers and the group
// operations with a cursor. Each reports its name to the hooks; the
// defaults do nothing, handlers return 0 and callbacks with a result report
// failure.
#include "PsServiceI.h"
#include "pres/entityKind.hpp"
#include "pres/pres_flowController.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres {

PsServiceStandInHooks &psServiceStandInHooks() {
    static PsServiceStandInHooks hooks{};
    return hooks;
}

void psServiceStandInCalled(const char *name) {
    if (const auto hook = psServiceStandInHooks().called; hook != nullptr) {
        hook(name);
    }
}

} // namespace pavo::pres

namespace pavo::pres::psService {

namespace {

PRESLocalEndpoint *standInEndpointOf(void *rw) {
    return *static_cast<PRESLocalEndpoint **>(rw);
}

} // namespace

int standInEnableEndpoint(PRESPsService *service, REDACursor *cursor, bool writer,
                          REDAWorker *worker) {
    if (const auto hook = psServiceStandInHooks().enableLocalEndpointWithCursor; hook != nullptr) {
        return hook(service, cursor, writer ? 1 : 0, worker);
    }
    return markEndpointEnabled(service, cursor, writer, worker);
}

int markEndpointEnabled(PRESPsService *, REDACursor *cursor, bool writer, REDAWorker *) {
    void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (rw == nullptr) {
        PRESLog_exception(
            kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
            tableName(writer ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER));
        return 0;
    }
    PRESLocalEndpoint *endpoint = standInEndpointOf(rw);
    if (endpoint != nullptr) {
        endpoint->head.entity.state = 1;
    }
    (void)REDACursor_finishReadWriteArea(cursor);
    return endpoint != nullptr ? 1 : 0;
}

} // namespace pavo::pres::psService

#define PRES_STAND_IN_HANDLER(name)                                                                \
    int name(const struct MOXEventListener *, struct MOXNtpTime *, struct MOXNtpTime *,            \
             const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *,      \
             void *, struct REDAWorker *) {                                                        \
        pavo::pres::psServiceStandInCalled(#name);                                                 \
        return 0;                                                                                  \
    }

#define PRES_STAND_IN_FINALIZER(name)                                                              \
    void name(void *, const void *, const void *, void *, struct REDAWorker *) {                   \
        pavo::pres::psServiceStandInCalled(#name);                                                 \
    }

extern "C" {

// ---- event handlers ----
PRES_STAND_IN_HANDLER(PRESPsService_onSampleRemovedListener)

// ---- table record finalizers ----

} // extern "C"
