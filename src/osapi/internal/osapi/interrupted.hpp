// osapi/interrupted.hpp: a system call that a signal may cut short, made
// again until it ends for another reason. An application may catch signals
// without SA_RESTART (a profiler's timer, a child's end), so that any
// thread of the process, the library's own ones included, sees its
// blocking calls fail with EINTR; such a failure is neither the caller's
// error nor a reason to end a thread.
#ifndef osapi_interrupted_hpp
#define osapi_interrupted_hpp
#include <cerrno>

namespace pavo::osapi {

// call() once more for as long as it returns -1 with errno EINTR; its
// result otherwise, errno as the last try left it. For calls without a
// time-out of their own, or with an absolute one: a relative time-out
// would start again with every try.
template <typename Call> auto retryInterrupted(Call &&call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

} // namespace pavo::osapi

#endif
