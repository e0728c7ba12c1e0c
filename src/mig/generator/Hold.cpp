// A writer's coalesced message: finished messages of back-to-back writes
// joined into one datagram (see mig/heldMessage.hpp).
#include <cstring>

#include "generator/GeneratorImpl.h"
#include "log/MigLog.h"
#include "mig/heldMessage.hpp"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsMessage.h"
#include "netio_cap/capture.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/reda_worker.h"

using namespace pavo::mig::gen;

namespace {

constexpr int32_t kCapacityMin = 1024;
// Beyond this a submessage's length field reads 0 (to the end of the
// message), after which nothing may follow.
constexpr int32_t kCapacityMax = 65000;
constexpr uint8_t kInfoTimestamp = 0x09;

MIGGeneratorContext *contextOf(MIGGenerator *g, REDAWorker *worker) {
    MIGGeneratorContext *c = nullptr;
    if (g != nullptr && worker != nullptr && g->contextPerWorker != nullptr) {
        c = static_cast<MIGGeneratorContext *>(
            REDAWorker_assertObject(worker, g->contextPerWorker));
    }
    if (c == nullptr) {
        MIGLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "context");
    }
    return c;
}

bool isZero(const unsigned char *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// The message goes out as built, and leaves a receiver in the state a
// fresh message starts from (apart from the timestamp, checked per part).
bool joinable(const MIGGeneratorContext *c) {
    const MIGGeneratorSecurityProperty *sp = c->securityProperty;
    const bool protectedAny =
        sp != nullptr &&
        (sp->submessageProtected != 0 || sp->rtpsProtected != 0 || sp->rtpsPskProtected != 0);
    const MIGGeneratorListener *l = c->listener;
    const bool hookedAny =
        l != nullptr && (l->onSubmessage != nullptr || l->onBeforeSend != nullptr ||
                         l->onAfterSend != nullptr || l->onBeforeMessageEncode != nullptr);
    const uint32_t zero[3] = {0, 0, 0};
    return c->headerExtension == 0 && c->checksum == 0 && !protectedAny && !hookedAny &&
           c->tamperPointer == nullptr && c->destinationGroup == nullptr &&
           c->destinationCount > 0 && c->sourceVersion == 0x0205 && c->sourceVendorId == 0x0101 &&
           samePrefix(c->sourcePrefix, c->guidPrefix) && samePrefix(c->destinationPrefix, zero) &&
           c->unicastReplyPort == 0 && c->multicastReplyPort == 0 &&
           isZero(c->unicastReplyAddress, sizeof c->unicastReplyAddress) &&
           isZero(c->multicastReplyAddress, sizeof c->multicastReplyAddress);
}

bool sameDestinations(const MIGHeldMessage *h, const MIGGeneratorContext *c) {
    if (h->destinationCount != c->destinationCount ||
        h->transportPriority != c->transportPriority) {
        return false;
    }
    for (int32_t i = 0; i < h->destinationCount; ++i) {
        const REDAWeakReference &a = h->destinations[i];
        const REDAWeakReference &b = c->destinations[i];
        if (a.manager != b.manager || a.index != b.index || a.epoch != b.epoch) {
            return false;
        }
    }
    return true;
}

uint8_t firstSubmessageId(const MIGGeneratorContext *c) {
    for (int32_t i = 1; i <= c->gatherIndex; ++i) {
        if (c->gatherBuffers[i].length > 0) {
            return static_cast<uint8_t>(c->gatherBuffers[i].pointer[0]);
        }
    }
    return 0;
}

// Whether the part fits behind what is held and reads the same there.
bool joinsHeld(const MIGHeldMessage *h, const MIGGeneratorContext *c, int32_t part) {
    return sameDestinations(h, c) && static_cast<int64_t>(h->length) + part <= h->sizeMax &&
           (h->timestampInEffect == 0 || firstSubmessageId(c) == kInfoTimestamp);
}

// Opens an empty hold for the context's destinations; false when the part
// would not fit it anyway.
bool open(MIGHeldMessage *h, const MIGGenerator *g, const MIGGeneratorContext *c, int32_t part) {
    const int32_t sizeMax = c->messageSizeMax < h->capacity ? c->messageSizeMax : h->capacity;
    if (static_cast<int64_t>(MIG_RTPS_HEADER_LENGTH) + part > sizeMax ||
        c->destinationCount > h->destinationCapacity) {
        return false;
    }
    h->sizeMax = sizeMax;
    std::memcpy(h->destinations, c->destinations,
                sizeof(REDAWeakReference) * static_cast<std::size_t>(c->destinationCount));
    h->destinationCount = c->destinationCount;
    h->transportPriority = c->transportPriority;
    std::memcpy(h->buffer, g->header, MIG_RTPS_HEADER_LENGTH);
    h->length = MIG_RTPS_HEADER_LENGTH;
    h->parts = 0;
    return true;
}

void append(MIGHeldMessage *h, MIGGeneratorContext *c, REDAWorker *worker) {
    for (int32_t i = 1; i <= c->gatherIndex; ++i) {
        const REDABuffer &b = c->gatherBuffers[i];
        if (b.length > 0) {
            std::memcpy(h->buffer + h->length, b.pointer, static_cast<std::size_t>(b.length));
            h->length += b.length;
        }
    }
    ++h->parts;
    h->timestampInEffect = c->timestampInEffect;
    resetMessage(c, worker);
}

} // namespace

namespace pavo::mig {

MIGHeldMessage *HeldMessage_new(int32_t capacity, int32_t destinationCapacity) {
    capacity = capacity < kCapacityMin ? kCapacityMin : capacity;
    capacity = capacity > kCapacityMax ? kCapacityMax : capacity;
    destinationCapacity = destinationCapacity < 1 ? 1 : destinationCapacity;
    MIGHeldMessage *h = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&h, MIGHeldMessage)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         static_cast<int>(sizeof(MIGHeldMessage)));
        return nullptr;
    }
    std::memset(h, 0, sizeof *h);
    if (!MOXOsapiHeap_allocateArray(&h->buffer, capacity, unsigned char) ||
        !MOXOsapiHeap_allocateArray(&h->destinations, destinationCapacity, REDAWeakReference)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, capacity, 1);
        HeldMessage_delete(h);
        return nullptr;
    }
    h->capacity = capacity;
    h->destinationCapacity = destinationCapacity;
    return h;
}

void HeldMessage_delete(MIGHeldMessage *h) {
    if (h == nullptr) {
        return;
    }
    if (h->buffer != nullptr) {
        MOXOsapiHeap_freeArray(h->buffer);
    }
    if (h->destinations != nullptr) {
        MOXOsapiHeap_freeArray(h->destinations);
    }
    MOXOsapiHeap_freeStructure(h);
}

int HeldMessage_send(MIGHeldMessage *h, MIGGenerator *g, REDAWorker *worker) {
    if (HeldMessage_isEmpty(h)) {
        return 1;
    }
    const REDABuffer message{h->length, reinterpret_cast<char *>(h->buffer)};
    MOXNetioSenderCaptureRequest capture{};
    if (pavo::netio_cap::capturesTraffic(g->captureManager, MOX_NETIO_CAP_TRAFFIC_OUT)) {
        capture.captureManager = g->captureManager;
        capture.sentBufferCount = 1;
        capture.sentBuffers = &message;
    }
    const int ok = g->senderInterface.send != nullptr &&
                   g->senderInterface.send(g->sender, nullptr, h->destinations, h->destinationCount,
                                           &message, 1, h->transportPriority, &capture, worker);
    h->length = 0;
    h->parts = 0;
    h->timestampInEffect = 0;
    return ok != 0 ? 1 : 0;
}

int HeldMessage_finish(MIGHeldMessage *h, MIGGenerator *g, bool *joinedFirst, REDAWorker *worker) {
    *joinedFirst = false;
    MIGGeneratorContext *c = h != nullptr ? contextOf(g, worker) : nullptr;
    if (c == nullptr) {
        return MIGGenerator_finishMessage(g, worker);
    }
    const int32_t part = c->messageSize - MIG_RTPS_HEADER_LENGTH;
    int ok = 1;
    if (part <= 0 || !joinable(c)) {
        ok = HeldMessage_send(h, g, worker);
        return MIGGenerator_finishMessage(g, worker) != 0 && ok != 0 ? 1 : 0;
    }
    if (!HeldMessage_isEmpty(h) && !joinsHeld(h, c, part)) {
        ok = HeldMessage_send(h, g, worker);
    }
    if (HeldMessage_isEmpty(h) && !open(h, g, c, part)) {
        return MIGGenerator_finishMessage(g, worker) != 0 && ok != 0 ? 1 : 0;
    }
    append(h, c, worker);
    *joinedFirst = h->parts == 1;
    return ok;
}

} // namespace pavo::mig
