// Stand-in for the built-in channels' security channel: the sample loans the
// writer history driver takes, forwarding to their hooks.
#include "pres/securityChannelStandIn.hpp"
#include "osapi/osapi_heap.h"

namespace pres {

SecurityChannelStandInHooks &securityChannelStandInHooks() {
    static SecurityChannelStandInHooks hooks{};
    return hooks;
}

} // namespace pres

namespace {

int32_t *outCount(int32_t classId) {
    auto &h = pres::securityChannelStandInHooks();
    return classId >= 0 && classId < 16 ? &h.out[classId] : nullptr;
}

} // namespace

extern "C" {

void *PRESSecurityChannel_getSample(PRESSecurityChannel *channel, int32_t classId, void *,
                                    REDAWorker *) {
    if (auto hook = pres::securityChannelStandInHooks().getSample; hook != nullptr) {
        return hook(channel, classId);
    }
    int32_t *out = outCount(classId);
    if (channel == nullptr || out == nullptr) {
        return nullptr;
    }
    char *sample = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(&sample, pres::kSecurityChannelSampleSize, 8)) {
        return nullptr;
    }
    for (int i = 0; i < pres::kSecurityChannelSampleSize; ++i) {
        sample[i] = 0;
    }
    ++*out;
    return sample;
}

int PRESSecurityChannel_returnSample(PRESSecurityChannel *channel, void *sample, int32_t classId,
                                     REDAWorker *) {
    if (auto hook = pres::securityChannelStandInHooks().returnSample; hook != nullptr) {
        return hook(channel, sample, classId);
    }
    int32_t *out = outCount(classId);
    if (sample == nullptr || out == nullptr) {
        return 0;
    }
    MOXOsapiHeap_freeBufferAligned(static_cast<char *>(sample));
    --*out;
    return 1;
}

} // extern "C"
