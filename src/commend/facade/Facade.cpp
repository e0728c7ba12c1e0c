// What every facade answers alike, and the capture manager both make.
#include <cstring>

#include "commend/commend_facade.h"
#include "commend/commend_writerServiceKeys.h"
#include "facade/FacadeImpl.h"
#include "reda/reda_worker.h"

static_assert(sizeof(COMMENDNetioCapTransportClassIdList) == sizeof(MOXNetioCapClassIdList));

namespace pavo::commend {

MOXNetioCapManager *newCaptureManager(const char *participantName, const uint32_t guidPrefix[3],
                                      MOXNetioConfigurator *configurator, bool &failed) {
    failed = false;
    if (!MOXNetioCap_isNetworkCaptureEnabled()) {
        return nullptr;
    }
    char name[6] = {};
    std::memcpy(name, participantName, 5);
    const MOXNetioCapClassIdResolver resolver{
        configurator, COMMENDNetioCapTransportPlugin_getTransportClassIdListFromString};
    MOXNetioCapManager *manager = MOXNetioCapManager_new(name, guidPrefix, &resolver);
    failed = manager == nullptr;
    return manager;
}

bool interpreterPropertyWithOwnListenerArea(COMMENDFacade &facade,
                                            const MIGInterpreterProperty &from,
                                            MIGInterpreterProperty &out) {
    out = from;
    if (out.listenerTableEA != nullptr) {
        return true;
    }
    facade.interpreterListenerEA = REDAWorkerFactory_createExclusiveAreaEx(
        facade.workerFactory, COMMEND_FACADE_INTERPRETER_LISTENER_EA_LEVEL,
        "interpreter listeners");
    out.listenerTableEA = facade.interpreterListenerEA;
    return out.listenerTableEA != nullptr;
}

void destroyInterpreterListenerArea(COMMENDFacade &facade) {
    REDAWorkerFactory_destroyExclusiveArea(facade.workerFactory, facade.interpreterListenerEA);
    facade.interpreterListenerEA = nullptr;
}

} // namespace pavo::commend

extern "C" {

int COMMENDFacade_isNetworkCaptureEnabled(const struct COMMENDFacade *facade) {
    return facade != nullptr && facade->captureManager != nullptr &&
                   MOXNetioCap_isNetworkCaptureEnabled()
               ? 1
               : 0;
}

} // extern "C"
