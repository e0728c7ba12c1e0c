// Stand-in for the service's property push into an anonymous writer,
// forwarding to its hook.
#include "pres/anonWriterPropertyStandIn.hpp"

namespace pres {

AnonWriterPropertyHooks &anonWriterPropertyHooks() {
    static AnonWriterPropertyHooks hooks{};
    return hooks;
}

int setAnonWriterProperty(void *writer, const PRESPsAnonWriterProperty *property,
                          REDAWorker *worker) {
    const auto hook = anonWriterPropertyHooks().setProperty;
    return hook != nullptr && property != nullptr ? hook(writer, property, worker) : 0;
}

} // namespace pres
