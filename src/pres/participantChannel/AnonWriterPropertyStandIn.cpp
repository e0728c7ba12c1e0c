// Stand-in for the service's property push into an anonymous writer and
// the writer's resends, forwarding to their hooks.
#include "pres/anonWriterPropertyStandIn.hpp"
#include "pres/pres_common.h"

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

int anonWriterResend(void *writer, int *failReason, const MOXNtpTime *minDelay,
                     const MOXNtpTime *maxDelay, int count, const MOXNetioLocator *multicast,
                     int multicastCount, const MOXNetioLocator *unicast, int unicastCount,
                     int initial, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    const auto hook = anonWriterPropertyHooks().resend;
    return hook != nullptr ? hook(writer, failReason, minDelay, maxDelay, count, multicast,
                                  multicastCount, unicast, unicastCount, initial, worker)
                           : 0;
}

int anonWriterGetResendCount(void *writer, int *countOut) {
    const auto hook = anonWriterPropertyHooks().getResendCount;
    return hook != nullptr && countOut != nullptr ? hook(writer, countOut) : 0;
}

} // namespace pres
