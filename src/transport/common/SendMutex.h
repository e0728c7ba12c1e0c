// The send mutex of the queue transports (private to the module): senders
// reserve a queue slot under it. Its failed takes and gives are logged as
// the transport's own failures.
#ifndef SendMutex_h
#define SendMutex_h
#include "log/TransportLog.h"
#include "osapi/guards.hpp"

namespace pavo::transport {

template <int Submodule> struct SendMutexReport {
    static void takeFailed() {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, Submodule,
                                             &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s\n",
                                             "Taking the send mutex");
    }
    static void giveFailed() {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, Submodule,
                                             &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s\n",
                                             "Giving the send mutex");
    }
};

// The send mutex for the scope; ok() says whether it was taken.
template <int Submodule>
using SendMutexGuard = pavo::osapi::SemaphoreGuard<SendMutexReport<Submodule>>;

} // namespace pavo::transport

#endif
