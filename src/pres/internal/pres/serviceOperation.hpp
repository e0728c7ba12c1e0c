// pres/serviceOperation.hpp: a slot of a presentation service's operation
// table, typed; NULL without a service or for an empty slot.
#ifndef pres_serviceOperation_hpp
#define pres_serviceOperation_hpp
#include "pres/pres_service.h"

namespace pavo::pres {

template <typename Fnc> Fnc serviceOperation(const PRESService *service, int slot) {
    return service != nullptr && service->operations[slot] != nullptr
               ? reinterpret_cast<Fnc>(service->operations[slot])
               : nullptr;
}

} // namespace pavo::pres

#endif
