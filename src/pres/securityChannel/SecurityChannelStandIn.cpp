// Stand-in for the built-in channels' security channel: the sample loans and
// writes of the participant and the writer history driver, forwarding to
// their hooks.
#include "pres/securityChannelStandIn.hpp"
#include "osapi/osapi_heap.h"
#include "reda/reda_sequenceNumber.h"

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

void *PRESSecurityChannel_getSample(void *channel, int32_t classId, void *, REDAWorker *) {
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

int PRESSecurityChannel_returnSample(void *channel, void *sample, int32_t classId, REDAWorker *) {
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

REDAFastBufferPool *PRESSecurityChannel_getDataHolderPool(void *channel) {
    if (auto hook = pres::securityChannelStandInHooks().getDataHolderPool; hook != nullptr) {
        return hook(channel);
    }
    return nullptr;
}

int PRESSecurityChannel_write(void *channel, REDASequenceNumber *sn, int32_t classId,
                              PRESSecurityChannelWriteParams *params, void *sample, REDAWorker *) {
    if (sn != nullptr) {
        *sn = REDASequenceNumber{0, 0};
    }
    if (auto hook = pres::securityChannelStandInHooks().write; hook != nullptr) {
        return hook(channel, classId, params, sample);
    }
    return 1;
}

} // extern "C"
