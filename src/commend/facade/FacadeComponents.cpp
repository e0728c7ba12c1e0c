// The components the facades drive: the library's own, or a test's.
#include "facade/FacadeComponents.h"

#include "netio/netio_sender.h"
#include "pavo/atomic.hpp"

namespace pavo::commend {

namespace {

// The sender's stopped listener is made in the room the facade's stop
// listener keeps for it, and calls that one back.
static_assert(sizeof(MOXNetioSenderStoppedListener) <= sizeof(COMMENDFacadeStopListener::room));

const MOXNetioSenderStoppedListener *senderListener(const COMMENDFacadeStopListener *stop) {
    if (stop == nullptr) {
        return nullptr;
    }
    auto *own = const_cast<COMMENDFacadeStopListener *>(stop);
    auto *listener = reinterpret_cast<MOXNetioSenderStoppedListener *>(own->room);
    listener->onStopped = [](MOXNetioSender *sender, void *param, REDAWorker *worker) {
        const auto *facadeListener = static_cast<const COMMENDFacadeStopListener *>(param);
        facadeListener->onStopped(sender, facadeListener->param, worker);
    };
    listener->param = own;
    return listener;
}

MOXNetioSender *newSender(MOXClock *clock, REDADatabase *database,
                          const COMMENDFacadeStopListener *stop, MOXNetioConfigurator *configurator,
                          const MOXNetioSenderProperty *property, REDAWorker *worker) {
    return MOXNetioSender_new(clock, database, senderListener(stop), configurator, property,
                              worker);
}

const FacadeComponents kLibrary = {
    newSender,
    MOXNetioSender_shutdown,
    MOXNetioSender_delete,
    MOXNetioSender_removeDestination,
    nullptr, // receiver
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    MIGInterpreter_new,
    MIGInterpreter_shutdown,
    MIGInterpreter_delete,
    MIGInterpreter_getContext,
    MIGInterpreter_parse,
    MIGGenerator_new,
    MIGGenerator_delete,
    MIGGenerator_getProperty,
    MIGGenerator_beginMessage,
    MIGGenerator_finishMessage,
    MIGGenerator_addAck,
    MIGGenerator_addAppAck,
    MOXEventSmartTimer_new,
    MOXEventActiveGenerator_new,
    MOXEventJobDispatcher_new,
};

const FacadeComponents *g_components = nullptr;

} // namespace

const FacadeComponents &libraryFacadeComponents() {
    return kLibrary;
}

void setFacadeComponents(const FacadeComponents *components) {
    pavo::storeRelease(g_components, components);
}

const FacadeComponents &facadeComponents() {
    const FacadeComponents *components = pavo::loadAcquire(g_components);
    return components != nullptr ? *components : kLibrary;
}

} // namespace pavo::commend
