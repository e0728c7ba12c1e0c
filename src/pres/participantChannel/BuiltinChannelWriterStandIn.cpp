// Stand-in for the local writers' write and dispose as the built-in
// channels call them, forwarding to their hooks.
#include "pres/builtinChannelWriterStandIn.hpp"
#include "pres/pres_common.h"

namespace pres {

BuiltinChannelWriterHooks &builtinChannelWriterHooks() {
    static BuiltinChannelWriterHooks hooks{};
    return hooks;
}

namespace {
void setReason(int *failReason, int reason) {
    if (failReason != nullptr) {
        *failReason = reason;
    }
}
} // namespace

int builtinChannelWrite(void *writer, int *failReason, void *sample,
                        BuiltinChannelWriteParams *params, REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    const auto hook = builtinChannelWriterHooks().write;
    return hook != nullptr && writer != nullptr ? hook(writer, failReason, sample, params, worker)
                                                : 0;
}

int builtinChannelDispose(void *writer, int *failReason, BuiltinChannelWriteParams *params,
                          REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    const auto hook = builtinChannelWriterHooks().dispose;
    return hook != nullptr && writer != nullptr ? hook(writer, failReason, params, worker) : 0;
}

} // namespace pres
