// The components the facades drive: the library's own, or a test's.
#include "facade/FacadeComponents.h"

#include "pavo/atomic.hpp"

namespace pavo::commend {

namespace {

const FacadeComponents kLibrary = {
    nullptr, // sender
    nullptr,
    nullptr,
    nullptr,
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
