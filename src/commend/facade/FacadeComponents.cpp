// The components the facades drive: the library's own, or a test's.
#include "facade/FacadeComponents.h"

#include <cstddef>

#include "mig/generatorProperty.hpp"
#include "netio/netio_receiver.h"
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

// The receiver's stopped listener likewise.
static_assert(sizeof(MOXNetioReceiverStoppedListener) <= sizeof(COMMENDFacadeStopListener::room));
// The receiver's message record is read by the interpreter as its own.
static_assert(sizeof(MOXNetioReceivedMessage) == sizeof(MIGInterpreterReceivedMessage));
static_assert(offsetof(MOXNetioReceivedMessage, loan) ==
              offsetof(MIGInterpreterReceivedMessage, loan));
static_assert(offsetof(MOXNetioReceivedMessage, receptionTime) ==
              offsetof(MIGInterpreterReceivedMessage, receptionTime));
static_assert(offsetof(MOXNetioReceivedMessage, captureContext) ==
              offsetof(MIGInterpreterReceivedMessage, captureContext));

const MOXNetioReceiverStoppedListener *receiverListener(const COMMENDFacadeStopListener *stop) {
    if (stop == nullptr) {
        return nullptr;
    }
    auto *own = const_cast<COMMENDFacadeStopListener *>(stop);
    auto *listener = reinterpret_cast<MOXNetioReceiverStoppedListener *>(own->room);
    listener->onStopped = [](MOXNetioReceiver *receiver, void *param, REDAWorker *worker) {
        const auto *facadeListener = static_cast<const COMMENDFacadeStopListener *>(param);
        facadeListener->onStopped(receiver, facadeListener->param, worker);
    };
    listener->param = own;
    return listener;
}

// The facade's flag word replaces the property's; the receiver keeps its own
// copy of the property.
MOXNetioReceiver *newReceiver(MOXClock *clock, REDADatabase *database,
                              const COMMENDFacadeStopListener *stop,
                              MOXNetioConfigurator *configurator,
                              const MOXNetioReceiverProperty *property, int32_t flags,
                              MOXNetioCapManager *captureManager, REDAWorker *worker) {
    MOXNetioReceiverProperty own = MOX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    if (property != nullptr) {
        own = *property;
    }
    own.flags = flags;
    return MOXNetioReceiver_new(clock, database, receiverListener(stop), configurator, &own,
                                captureManager, worker);
}

int receiveFast(MOXNetioReceiver *receiver, MIGInterpreterReceivedMessage *message,
                REDAWeakReference *resource, const REDABuffer *buffer, REDAWorker *worker) {
    return MOXNetioReceiver_receiveFast(
        receiver, reinterpret_cast<MOXNetioReceivedMessage *>(message), resource, buffer, worker);
}

void returnLoan(MOXNetioReceiver *receiver, const REDAWeakReference *resource,
                MIGInterpreterReceivedMessage *message, REDAWorker *worker) {
    MOXNetioReceiver_returnLoan(receiver, resource,
                                reinterpret_cast<MOXNetioReceivedMessage *>(message), worker);
}

void returnLoanAndDisownResource(MOXNetioReceiver *receiver, const REDAWeakReference *resource,
                                 MIGInterpreterReceivedMessage *message, REDAWorker *worker) {
    MOXNetioReceiver_returnLoanAndDisownResource(
        receiver, resource, reinterpret_cast<MOXNetioReceivedMessage *>(message), worker);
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
    newReceiver,
    MOXNetioReceiver_preShutdownWakeup,
    MOXNetioReceiver_shutdown,
    MOXNetioReceiver_delete,
    MOXNetioReceiver_addEntryport,
    MOXNetioReceiver_removeEntryport,
    MOXNetioReceiver_checkEntryports,
    MOXNetioReceiver_getRequiredThreadCount,
    MOXNetioReceiver_bindResource,
    receiveFast,
    returnLoan,
    returnLoanAndDisownResource,
    MIGInterpreter_new,
    MIGInterpreter_shutdown,
    MIGInterpreter_delete,
    MIGInterpreter_getContext,
    MIGInterpreter_parse,
    MIGGenerator_new,
    MIGGenerator_delete,
    pavo::mig::generatorProperty,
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
