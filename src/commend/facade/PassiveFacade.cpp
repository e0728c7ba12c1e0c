// The facade of a participant without library threads.
#include "commend/commend_passiveFacade.h"

#include <algorithm>
#include <cstring>

#include "commend/commend_writerServiceKeys.h"
#include "event/event_passiveGenerator.h"
#include "facade/FacadeComponents.h"
#include "facade/FacadeImpl.h"
#include "facade/FacadeSubmodule.h"
#include "log/CommendLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_database.h"

namespace {

using pavo::commend::facadeComponents;

constexpr uint32_t kRtpsHeaderSize = 20;
// The job dispatcher property's first word: run without threads.
constexpr int32_t kPassiveDispatcher = 1;

// Frees what creation made so far; nothing has tables yet that needs a
// shutdown, except components that made them, which are shut down first.
void release(COMMENDPassiveFacade *self, REDAWorker *worker) {
    const pavo::commend::FacadeComponents &c = facadeComponents();
    COMMENDFacade &f = self->parent;
    if (f.generator != nullptr) {
        c.deleteGenerator(f.generator, worker);
    }
    if (f.interpreter != nullptr && c.shutdownInterpreter(f.interpreter, worker)) {
        (void)REDADatabase_cleanup(f.database, nullptr, worker);
        c.deleteInterpreter(f.interpreter, worker);
        f.interpreter = nullptr;
    }
    if (f.interpreter == nullptr) {
        // An interpreter that failed after making its table left the table
        // removed but not yet finalized: it goes before its area.
        (void)REDADatabase_cleanup(f.database, nullptr, worker);
        pavo::commend::destroyInterpreterListenerArea(f);
    }
    if (f.receiver != nullptr && c.preShutdownWakeupReceiver(f.receiver, worker) &&
        c.shutdownReceiver(f.receiver, worker)) {
        (void)REDADatabase_cleanup(f.database, nullptr, worker);
        c.deleteReceiver(f.receiver, worker);
    }
    if (f.sender != nullptr && c.shutdownSender(f.sender, worker)) {
        (void)REDADatabase_cleanup(f.database, nullptr, worker);
        c.deleteSender(f.sender, worker);
    }
    if (f.jobDispatcher != nullptr) {
        (void)MOXEventJobDispatcher_preShutdownWakeup(f.jobDispatcher);
        (void)MOXEventJobDispatcher_shutdown(f.jobDispatcher, worker);
        MOXEventJobDispatcher_delete(f.jobDispatcher);
    }
    if (f.eventGenerator != nullptr) {
        MOXEventPassiveGenerator_delete(
            reinterpret_cast<MOXEventPassiveGenerator *>(f.eventGenerator));
    }
    MOXNetioCapManager_delete(f.captureManager);
    MOXOsapiHeap_freeString(self->property.receiverProperty.trackedPorts);
    MOXOsapiHeap_freeStructure(self);
}

COMMENDPassiveFacade *fail(COMMENDPassiveFacade *self, const char *what, REDAWorker *worker) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
    release(self, worker);
    return nullptr;
}

} // namespace

extern "C" {

struct COMMENDPassiveFacade *
COMMENDPassiveFacade_new(struct REDAWorkerFactory *workerFactory, struct REDADatabase *database,
                         struct REDAExclusiveArea *exclusiveArea, struct MOXClock *clock,
                         void *owner, const struct COMMENDActiveFacadeProperty *property,
                         struct MOXNetioConfigurator *configurator, struct REDAWorker *worker) {
    if (property == nullptr || (property->guidPrefix[0] == 0 && property->guidPrefix[1] == 0 &&
                                property->guidPrefix[2] == 0)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    COMMENDPassiveFacade *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct COMMENDPassiveFacade)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(COMMENDPassiveFacade)));
        return nullptr;
    }
    COMMENDPassiveFacadeProperty &p = self->property;
    p.leadingWord = property->leadingWord;
    std::memcpy(p.guidPrefix, property->guidPrefix, sizeof p.guidPrefix);
    std::memcpy(p.participantName, property->participantName, sizeof p.participantName);
    p.passiveGeneratorProperty = property->passiveGeneratorProperty;
    p.jobDispatcherProperty = property->jobDispatcherProperty;
    p.generatorProperty = property->generatorProperty;
    p.interpreterProperty = property->interpreterProperty;
    p.senderProperty = property->senderProperty;
    p.receiverProperty.trackedPorts = nullptr;
    if (!MOXNetioReceiverProperty_copy(&p.receiverProperty, &property->receiverProperty)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "receiver property");
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    COMMENDFacade &f = self->parent;
    f.addEntryport = COMMENDPassiveFacade_addEntryport;
    f.removeEntryport = COMMENDPassiveFacade_removeEntryport;
    f.checkEntryports = COMMENDPassiveFacade_checkEntryports;
    f.removeDestination = COMMENDPassiveFacade_removeDestination;
    f.workerFactory = workerFactory;
    f.exclusiveArea = exclusiveArea;
    f.database = database;
    f.clock = clock;
    f.owner = owner;
    f.configurator = configurator;

    const pavo::commend::FacadeComponents &c = facadeComponents();
    const auto *prefix = reinterpret_cast<const int32_t *>(p.guidPrefix);
    f.eventGenerator = reinterpret_cast<MOXEventGenerator *>(
        MOXEventPassiveGenerator_new(clock, &p.passiveGeneratorProperty, prefix));
    if (f.eventGenerator == nullptr) {
        return fail(self, "eventGenerator", worker);
    }
    p.jobDispatcherProperty._reserved = kPassiveDispatcher;
    f.jobDispatcher = c.newJobDispatcher(clock, f.eventGenerator, workerFactory, nullptr, nullptr,
                                         COMMENDWriterServiceJobDispatcherThreadCompareFnc, nullptr,
                                         nullptr, &p.jobDispatcherProperty);
    if (f.jobDispatcher == nullptr) {
        return fail(self, "jobDispatcher", worker);
    }
    bool captureFailed = false;
    f.captureManager = pavo::commend::newCaptureManager(p.participantName, p.guidPrefix,
                                                        configurator, captureFailed);
    if (captureFailed) {
        return fail(self, "Network Capture Manager", worker);
    }
    f.sender = c.newSender != nullptr
                   ? c.newSender(clock, database, nullptr, configurator, &p.senderProperty, worker)
                   : nullptr;
    if (f.sender == nullptr) {
        return fail(self, "sender", worker);
    }
    // A passive receiver, without resource binding: the receive calls of
    // processMessage serve every entry port.
    p.receiverProperty.flags |= COMMEND_FACADE_RECEIVER_FLAG_PASSIVE;
    p.receiverProperty.flags &= ~COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING;
    f.receiver = c.newReceiver != nullptr
                     ? c.newReceiver(clock, database, nullptr, configurator, &p.receiverProperty,
                                     p.receiverProperty.flags, f.captureManager, worker)
                     : nullptr;
    if (f.receiver == nullptr) {
        return fail(self, "receiver", worker);
    }
    const MIGRtpsGuidPrefix guidPrefix{p.guidPrefix[0], p.guidPrefix[1], p.guidPrefix[2]};
    MIGInterpreterProperty interpreterProperty{};
    if (!pavo::commend::interpreterPropertyWithOwnListenerArea(f, p.interpreterProperty,
                                                               interpreterProperty)) {
        return fail(self, "interpreter listener area", worker);
    }
    f.interpreter = c.newInterpreter(database, exclusiveArea, &guidPrefix, nullptr,
                                     &interpreterProperty, clock, f.captureManager, worker);
    if (f.interpreter == nullptr) {
        return fail(self, "messageInterpreter", worker);
    }
    f.generator = c.newGenerator != nullptr
                      ? c.newGenerator(p.guidPrefix, f.sender, &p.generatorProperty, clock,
                                       f.captureManager, workerFactory)
                      : nullptr;
    if (f.generator == nullptr) {
        return fail(self, "messageGenerator", worker);
    }
    return self;
}

void COMMENDPassiveFacade_delete(struct COMMENDPassiveFacade *facade, struct REDAWorker *worker) {
    if (facade == nullptr) {
        return;
    }
    const pavo::commend::FacadeComponents &c = facadeComponents();
    COMMENDFacade &f = facade->parent;
    struct Step {
        const char *name;
        bool (*run)(COMMENDFacade &, const pavo::commend::FacadeComponents &, REDAWorker *);
    };
    static constexpr Step kSteps[] = {
        {"dispatcher pre shutdown",
         [](COMMENDFacade &f, const pavo::commend::FacadeComponents &, REDAWorker *) {
             return MOXEventJobDispatcher_preShutdownWakeup(f.jobDispatcher) != 0;
         }},
        {"dispatcher shutdown",
         [](COMMENDFacade &f, const pavo::commend::FacadeComponents &, REDAWorker *w) {
             return MOXEventJobDispatcher_shutdown(f.jobDispatcher, w) != 0;
         }},
        {"interpreter", [](COMMENDFacade &f, const pavo::commend::FacadeComponents &c,
                           REDAWorker *w) { return c.shutdownInterpreter(f.interpreter, w) != 0; }},
        {"sender", [](COMMENDFacade &f, const pavo::commend::FacadeComponents &c,
                      REDAWorker *w) { return c.shutdownSender(f.sender, w) != 0; }},
        {"receiver",
         [](COMMENDFacade &f, const pavo::commend::FacadeComponents &c, REDAWorker *w) {
             return c.preShutdownWakeupReceiver(f.receiver, w) != 0 &&
                    c.shutdownReceiver(f.receiver, w) != 0;
         }},
    };
    constexpr int32_t kStepCount = static_cast<int32_t>(sizeof kSteps / sizeof kSteps[0]);
    for (int32_t i = std::max(facade->deleteStepsDone, 0); i < kStepCount; ++i) {
        if (!kSteps[i].run(f, c, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, kSteps[i].name);
            return;
        }
        facade->deleteStepsDone = i + 1;
    }
    // Every table the components removed is finalized now, on this thread.
    (void)REDADatabase_cleanup(f.database, nullptr, worker);
    c.deleteSender(f.sender, worker);
    c.deleteReceiver(f.receiver, worker);
    c.deleteInterpreter(f.interpreter, worker);
    pavo::commend::destroyInterpreterListenerArea(f);
    c.deleteGenerator(f.generator, worker);
    MOXEventJobDispatcher_delete(f.jobDispatcher);
    MOXEventPassiveGenerator_delete(reinterpret_cast<MOXEventPassiveGenerator *>(f.eventGenerator));
    MOXNetioCapManager_delete(f.captureManager);
    MOXOsapiHeap_freeString(facade->property.receiverProperty.trackedPorts);
    MOXOsapiHeap_freeStructure(facade);
}

int COMMENDPassiveFacade_processMessage(struct COMMENDPassiveFacade *facade,
                                        const struct REDABuffer *buffer,
                                        struct REDAWorker *worker) {
    const pavo::commend::FacadeComponents &c = facadeComponents();
    COMMENDFacade &f = facade->parent;
    MIGInterpreterContext *context = c.getContext(f.interpreter, 1, worker);
    if (context == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "context");
        return 0;
    }
    MIGInterpreterReceivedMessage message;
    std::memset(&message, 0, sizeof message);
    message.loan = -1;
    message.captureContext.transport_classid = -1;
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
    const int result = c.receiveFast(f.receiver, &message, &resource, buffer, worker);
    if (result != pavo::commend::kReceiveOk && result != pavo::commend::kReceiveNothing) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "receive");
        return 0;
    }
    if (result == pavo::commend::kReceiveOk &&
        static_cast<uint32_t>(message.buffer.length) > kRtpsHeaderSize) {
        c.parse(f.interpreter, context, &message, worker);
    }
    if (resource.manager != nullptr && resource.index != REDA_WEAK_REFERENCE_INDEX_INVALID) {
        c.returnLoanAndDisownResource(f.receiver, &resource, &message, worker);
    }
    return 1;
}

int COMMENDPassiveFacade_fireEvent(struct COMMENDPassiveFacade *facade, struct REDAWorker *worker) {
    return MOXEventPassiveGenerator_fire(
        reinterpret_cast<MOXEventPassiveGenerator *>(facade->parent.eventGenerator), worker);
}

int COMMENDPassiveFacade_addEntryport(struct COMMENDFacade *facade,
                                      struct REDAWeakReference *entryport,
                                      const struct MOXNetioLocatorInfo *locatorInfo,
                                      struct REDAWorker *worker) {
    return facadeComponents().addEntryport(facade->receiver, entryport, nullptr, locatorInfo,
                                           worker);
}

int COMMENDPassiveFacade_removeEntryport(struct COMMENDFacade *facade,
                                         const struct REDAWeakReference *entryport,
                                         struct REDAWorker *worker) {
    return facadeComponents().removeEntryport(facade->receiver, entryport, worker);
}

int COMMENDPassiveFacade_checkEntryports(struct COMMENDFacade *facade, int *found,
                                         const struct REDAWeakReference *pluginHandle,
                                         struct REDAWorker *worker) {
    return facadeComponents().checkEntryports(facade->receiver, found, pluginHandle, worker);
}

void COMMENDPassiveFacade_removeDestination(struct COMMENDFacade *facade,
                                            struct MOXNetioSenderDestinationGroup *group,
                                            const struct REDAWeakReference *destination,
                                            struct REDAWorker *worker) {
    facadeComponents().removeDestination(facade->sender, group, destination, worker);
}

} // extern "C"
