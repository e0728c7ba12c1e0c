// A writer's coalesced message: finished messages of back-to-back writes
// joined into one datagram (see mig/heldMessage.hpp).
#include <atomic>
#include <cstring>
#include <utility>

#include "generator/GeneratorImpl.h"
#include "log/MigLog.h"
#include "mig/heldMessage.hpp"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsMessage.h"
#include "netio_cap/capture.hpp"
#include "osapi/futex.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"

using namespace pavo::mig::gen;

namespace {

constexpr int32_t kCapacityMin = 1024;
// Beyond this a submessage's length field reads 0 (to the end of the
// message), after which nothing may follow.
constexpr int32_t kCapacityMax = 65000;
constexpr uint8_t kInfoTimestamp = 0x09;
constexpr int kLockSpins = 100; // pauses: a take or an append is shorter

// The hold's own lock: its holds are a buffer swap or one write's append,
// so a short spin nearly always takes it; past that the taker sleeps on it.
// A directory's lock is held as briefly (a lookup, or an entry made).
std::atomic<uint32_t> &lockWord(uint32_t &word) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return *reinterpret_cast<std::atomic<uint32_t> *>(&word);
}

void lockWordOf(uint32_t &raw) {
    std::atomic<uint32_t> &word = lockWord(raw);
    uint32_t free = 0u;
    if (word.compare_exchange_strong(free, 1u, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
        return;
    }
    pavo::osapi::takeContendedWord(word, kLockSpins);
}

void unlockWordOf(uint32_t &raw) {
    std::atomic<uint32_t> &word = lockWord(raw);
    if (word.exchange(0u, std::memory_order_release) != 1u) {
        pavo::osapi::wakeOnWord(word, 1);
    }
}

void lock(MIGHeldMessage *h) {
    lockWordOf(h->lock);
}

void unlock(MIGHeldMessage *h) {
    unlockWordOf(h->lock);
}

class Locked {
  public:
    explicit Locked(MIGHeldMessage *h) : h_(h) { lock(h_); }
    ~Locked() {
        if (h_ != nullptr) {
            unlock(h_);
        }
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    void release() {
        unlock(h_);
        h_ = nullptr;
    }

  private:
    MIGHeldMessage *h_;
};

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

// A reply address: two words, not sixteen byte tests, on every write.
bool isZeroAddress(const unsigned char (&p)[16]) {
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return (a | b) == 0;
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
           isZeroAddress(c->unicastReplyAddress) && isZeroAddress(c->multicastReplyAddress);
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
// timestamped: the part begins with an INFO_TS, so no time in effect before
// it reaches into it.
bool fitsBehindHeld(const MIGHeldMessage *h, const MIGGeneratorContext *c, int64_t part,
                    bool timestamped) {
    return sameDestinations(h, c) && static_cast<int64_t>(h->length) + part <= h->sizeMax &&
           (h->timestampInEffect == 0 || timestamped);
}

bool joinsHeld(const MIGHeldMessage *h, const MIGGeneratorContext *c, int32_t part) {
    return fitsBehindHeld(h, c, part, firstSubmessageId(c) == kInfoTimestamp);
}

// Under the lock, the hold empty: a buffer of aloneMax octets for a message
// held alone; false when the heap refuses (logged).
bool growBuffer(MIGHeldMessage *h) {
    if (h->bufferCapacity >= h->aloneMax) {
        return true;
    }
    unsigned char *bytes = nullptr;
    if (!MOXOsapiHeap_allocateArray(&bytes, h->aloneMax, unsigned char)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, h->aloneMax, 1);
        return false;
    }
    MOXOsapiHeap_freeArray(h->buffer);
    h->buffer = bytes;
    h->bufferCapacity = h->aloneMax;
    return true;
}

// Opens an empty hold for the context's destinations; false when the part
// would not fit it anyway. A part too large to join others is held alone
// when the hold allows it: the hold is full with it.
bool open(MIGHeldMessage *h, const MIGGenerator *g, const MIGGeneratorContext *c, int32_t part) {
    if (c->destinationCount > h->destinationCapacity) {
        return false;
    }
    const int64_t total = static_cast<int64_t>(MIG_RTPS_HEADER_LENGTH) + part;
    int32_t sizeMax = c->messageSizeMax < h->capacity ? c->messageSizeMax : h->capacity;
    if (total > sizeMax) {
        if (total > h->aloneMax || total > c->messageSizeMax || !growBuffer(h)) {
            return false;
        }
        sizeMax = static_cast<int32_t>(total);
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

bool holds(const MIGHeldMessage *h) {
    return h->length > 0;
}

// Something for a send: a queued message, or what is held.
bool pending(const MIGHeldMessage *h) {
    return h->queueCount > 0 || holds(h);
}

// Under the lock: the bytes have gone (or are dropped).
void empty(MIGHeldMessage *h) {
    pavo::storeRelease(h->length, 0);
    h->parts = 0;
    h->timestampInEffect = 0;
}

int sendBytes(MIGGenerator *g, const REDAWeakReference *destinations, int32_t destinationCount,
              int32_t transportPriority, unsigned char *bytes, int32_t length, REDAWorker *worker) {
    const REDABuffer message{length, reinterpret_cast<char *>(bytes)};
    MOXNetioSenderCaptureRequest capture{};
    if (pavo::netio_cap::capturesTraffic(g->captureManager, MOX_NETIO_CAP_TRAFFIC_OUT)) {
        capture.captureManager = g->captureManager;
        capture.sentBufferCount = 1;
        capture.sentBuffers = &message;
    }
    return g->senderInterface.send != nullptr &&
           g->senderInterface.send(g->sender, nullptr, destinations, destinationCount, &message, 1,
                                   transportPriority, &capture, worker);
}

bool takeSendLock(MIGHeldMessage *h) {
    if (MOXOsapiSemaphore_take(h->sendLock, nullptr) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MIGLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return false;
    }
    return true;
}

void giveSendLock(MIGHeldMessage *h) {
    if (MOXOsapiSemaphore_give(h->sendLock) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MIGLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

// Waits until a taken message has gone: the hold's next message must not
// overtake it.
void awaitTaken(MIGHeldMessage *h) {
    if (h->sendLock != nullptr && pavo::loadAcquire(h->inFlight) != 0 && takeSendLock(h)) {
        giveSendLock(h);
    }
}

// The buffers of a second message beside h's own, sized as h's: made where
// missing (logged when the heap refuses); a part made before a failed
// attempt is kept for the next one.
bool makeBuffers(const MIGHeldMessage *h, unsigned char *&bytes, int32_t &capacity,
                 REDAWeakReference *&destinations) {
    if (bytes == nullptr) {
        if (!MOXOsapiHeap_allocateArray(&bytes, h->bufferCapacity, unsigned char)) {
            MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                             h->bufferCapacity, 1);
            return false;
        }
        capacity = h->bufferCapacity;
    }
    if (destinations == nullptr &&
        !MOXOsapiHeap_allocateArray(&destinations, h->destinationCapacity, REDAWeakReference)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                         h->destinationCapacity, static_cast<int>(sizeof(REDAWeakReference)));
        return false;
    }
    return true;
}

bool makeSlot(MIGHeldMessage *h) {
    if (h->sendLock != nullptr) {
        return true;
    }
    if (!makeBuffers(h, h->slot, h->slotCapacity, h->slotDestinations)) {
        return false;
    }
    h->sendLock = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (h->sendLock == nullptr) {
        MIGLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "held message send lock");
        return false;
    }
    return true;
}

// c's submessages (its message less the RTPS header), in their order, from
// to on; returns where they end.
unsigned char *copySubmessages(unsigned char *to, const MIGGeneratorContext *c) {
    for (int32_t i = 1; i <= c->gatherIndex; ++i) {
        const REDABuffer &b = c->gatherBuffers[i];
        if (b.length > 0) {
            std::memcpy(to, b.pointer, static_cast<std::size_t>(b.length));
            to += b.length;
        }
    }
    return to;
}

// c passed joinable(): only its message and timestamp need resetting.
void append(MIGHeldMessage *h, MIGGeneratorContext *c) {
    unsigned char *to = copySubmessages(h->buffer + h->length, c);
    pavo::storeRelease(h->length, static_cast<int32_t>(to - h->buffer));
    ++h->parts;
    h->timestampInEffect = c->timestampInEffect;
    resetPlainMessage(c);
    c->joinedLast = 1;
}

// A marker of the calling thread.
const void *thisThread() {
    static thread_local char marker = 0;
    return &marker;
}

// Under the lock: the oldest queued message has gone; its entry keeps its
// buffers for the next one.
void dropOldest(MIGHeldMessage *h) {
    h->queue[h->queueHead].length = 0;
    h->queueHead = (h->queueHead + 1) % kMigHeldQueueMax;
    pavo::storeRelease(h->queueCount, h->queueCount - 1);
}

// Under the lock: sends what h has in place, after a taken message still
// on its way; nothing is taken meanwhile.
int sendLocked(MIGHeldMessage *h, MIGGenerator *g, REDAWorker *worker) {
    awaitTaken(h);
    int ok = 1;
    while (h->queueCount > 0) {
        MIGHeldMessageQueued &q = h->queue[h->queueHead];
        if (sendBytes(g, q.destinations, q.destinationCount, q.transportPriority, q.bytes, q.length,
                      worker) == 0) {
            ok = 0;
        }
        dropOldest(h);
    }
    if (!holds(h)) {
        return ok;
    }
    if (sendBytes(g, h->destinations, h->destinationCount, h->transportPriority, h->buffer,
                  h->length, worker) == 0) {
        ok = 0;
    }
    empty(h);
    return ok;
}

// Under the lock, something held: closes it behind the queued messages and
// leaves the hold empty, with the buffer of a free entry; false when the
// queue is full or its entry's buffers cannot be made (logged).
bool closeHeld(MIGHeldMessage *h) {
    if (h->queueCount >= h->queueDepth) {
        return false;
    }
    MIGHeldMessageQueued &q = h->queue[(h->queueHead + h->queueCount) % kMigHeldQueueMax];
    if (!makeBuffers(h, q.bytes, q.capacity, q.destinations)) {
        return false;
    }
    std::swap(h->buffer, q.bytes);
    std::swap(h->bufferCapacity, q.capacity);
    std::swap(h->destinations, q.destinations);
    q.length = h->length;
    q.destinationCount = h->destinationCount;
    q.transportPriority = h->transportPriority;
    pavo::storeRelease(h->queueCount, h->queueCount + 1);
    empty(h);
    return true;
}

// Under the lock: moves what h has into the send slot and takes sendLock.
bool takeLocked(MIGHeldMessage *h) {
    if (!pending(h) || !makeSlot(h) || !takeSendLock(h)) {
        return false;
    }
    if (h->queueCount > 0) {
        // The oldest goes first; its entry keeps the buffer just sent.
        MIGHeldMessageQueued &q = h->queue[h->queueHead];
        std::swap(q.bytes, h->slot);
        std::swap(q.capacity, h->slotCapacity);
        std::swap(q.destinations, h->slotDestinations);
        h->slotLength = q.length;
        h->slotDestinationCount = q.destinationCount;
        h->slotTransportPriority = q.transportPriority;
        pavo::storeRelease(h->inFlight, 1);
        dropOldest(h);
        return true;
    }
    // The buffers change places: the next writes fill the one just sent.
    std::swap(h->buffer, h->slot);
    std::swap(h->bufferCapacity, h->slotCapacity);
    std::swap(h->destinations, h->slotDestinations);
    h->slotLength = h->length;
    h->slotDestinationCount = h->destinationCount;
    h->slotTransportPriority = h->transportPriority;
    pavo::storeRelease(h->inFlight, 1);
    empty(h);
    return true;
}

void freeRecord(MIGHeldMessage *h) {
    if (h->sendLock != nullptr) {
        // A taken message may still be going out from its slot.
        if (takeSendLock(h)) {
            giveSendLock(h);
        }
        MOXOsapiSemaphore_delete(h->sendLock);
    }
    for (unsigned char *bytes : {h->buffer, h->slot}) {
        if (bytes != nullptr) {
            MOXOsapiHeap_freeArray(bytes);
        }
    }
    for (REDAWeakReference *destinations : {h->destinations, h->slotDestinations}) {
        if (destinations != nullptr) {
            MOXOsapiHeap_freeArray(destinations);
        }
    }
    for (MIGHeldMessageQueued &q : h->queue) {
        if (q.bytes != nullptr) {
            MOXOsapiHeap_freeArray(q.bytes);
        }
        if (q.destinations != nullptr) {
            MOXOsapiHeap_freeArray(q.destinations);
        }
    }
    MOXOsapiHeap_freeStructure(h);
}

// The octets of a joined DATA in front of its inline QoS and payload (the
// INFO_TS first when timed), claimed as one run of a size known here, so that
// its room is checked once.
template <bool Timed>
bool writeDataFront(pavo::ByteWriter &out, const MIGGeneratorContext *c,
                    const MIGGeneratorSample *sample, int64_t size, uint32_t readerObjectId,
                    uint32_t writerObjectId) {
    constexpr std::size_t kFront = (Timed ? 12 : 0) + 24;
    const pavo::MutableByteView run = out.claim(kFront);
    if (run.size() != kFront) {
        return false;
    }
    pavo::ByteWriter w(run.data(), kFront, pavo::ByteOrder::Little);
    if constexpr (Timed) {
        writeSubmessageHeader(w, kInfoTimestamp, withE(c, 0), 12);
        writeTime(w, &sample->sourceTimestamp);
    }
    writeSubmessageHeader(w, MIG_RTPS_DATA, sample->flags, size);
    w.writeU16BE(sample->extraFlags);
    w.writeU16(16);
    w.writeU32BE(readerObjectId);
    w.writeU32BE(writerObjectId);
    writeSn(w, sample->sn);
    return w.ok();
}

// HeldMessage_joinData once the message is known to be just begun, plain,
// little-endian, without reserves and outside a corruption period.
int joinDataBegun(MIGHeldMessage *h, MIGGeneratorContext *c, int32_t *outSize,
                  const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                  MIGGeneratorSample *sample, int encapsulationIndex, bool *postFlush) {
    // A part that the usual path would mark for tampering, or make a batch
    // of, goes that way.
    const uint8_t flags = sample->flags;
    if (c->gatherBuffers[1].length != 0 || c->timestampInEffect != 0 || !joinable(c) ||
        c->corruptChecksum != 0 ||
        (c->securityProperty != nullptr && c->securityProperty->taintData != 0) ||
        (flags & MIG_RTPS_FLAG_E) == 0 ||
        (readerGuid != nullptr &&
         (readerGuid->hostId != 0 || readerGuid->appId != 0 || readerGuid->instanceId != 0))) {
        return -1;
    }
    const bool qos = (flags & MIG_RTPS_DATA_FLAG_Q) != 0 && sample->inlineQos.pointer != nullptr &&
                     sample->inlineQos.length > 0;
    const REDABuffer *payload = nullptr;
    if ((flags & (MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K)) != 0) {
        if (sample->serializedData == nullptr || encapsulationIndex < 0) {
            return -1;
        }
        payload = &sample->serializedData[encapsulationIndex].buffer;
        if (payload->length < 0 || (payload->length > 0 && payload->pointer == nullptr)) {
            return -1;
        }
    }
    constexpr int32_t kFixed = 24;
    const int32_t entries = (qos ? 1 : 0) + (payload != nullptr ? 1 : 0);
    const int64_t size = kFixed + (qos ? int64_t{sample->inlineQos.length} : 0) +
                         (payload != nullptr ? int64_t{payload->length} : 0);
    // The INFO_TS the usual path begins every part with, but for a sample
    // without a source time (the empty receiver state needs none).
    const bool timed = sample->hasSourceTimestamp != 0;
    const int64_t part = (timed ? 12 : 0) + size;
    // The room the context would find: message size, scratch and gather list.
    if (size > kSubmessageLengthMax || !sizeFits(c, part) || scratchFree(c) < kFixed + 12 ||
        1 + entries >= c->gatherCountMax) {
        return -1;
    }
    Locked locked(h);
    // Only an open hold for the same destinations with the room left; the
    // part that opens, closes or leaves it goes the usual way.
    if (!holds(h) || !fitsBehindHeld(h, c, part, timed)) {
        return -1;
    }
    pavo::ByteWriter w(h->buffer + h->length,
                       static_cast<std::size_t>(h->bufferCapacity - h->length),
                       pavo::ByteOrder::Little);
    const uint32_t readerObjectId = readerGuid != nullptr ? readerGuid->objectId : 0;
    const bool front =
        timed ? writeDataFront<true>(w, c, sample, size, readerObjectId, writerObjectId)
              : writeDataFront<false>(w, c, sample, size, readerObjectId, writerObjectId);
    if (front && qos) {
        w.writeBytes(sample->inlineQos.pointer, static_cast<uint64_t>(sample->inlineQos.length));
    }
    if (front && payload != nullptr && payload->length > 0) {
        w.writeBytes(payload->pointer, static_cast<uint64_t>(payload->length));
    }
    if (!front || !w.ok() || static_cast<int64_t>(w.offset()) != part) {
        // Nothing counted: what was written past the hold's length is not
        // part of it.
        return -1;
    }
    pavo::storeRelease(h->length, h->length + static_cast<int32_t>(part));
    ++h->parts;
    h->timestampInEffect = timed ? 1 : 0;
    c->currentSubmessageId = MIG_RTPS_DATA;
    c->joinedLast = 1;
    if (h->flushPosted == 0) {
        h->flushPosted = 1;
        *postFlush = true;
    }
    if (outSize != nullptr) {
        *outSize = static_cast<int32_t>(size);
    }
    return 1;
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
    h->bufferCapacity = capacity;
    h->destinationCapacity = destinationCapacity;
    h->directorySlot = -1;
    return h;
}

void HeldMessage_holdAlone(MIGHeldMessage *h, int32_t bytes) {
    if (h != nullptr) {
        Locked locked(h);
        h->aloneMax = bytes > kCapacityMax ? kCapacityMax : bytes;
    }
}

void HeldMessage_queue(MIGHeldMessage *h, int32_t messages) {
    if (h != nullptr) {
        Locked locked(h);
        messages = messages < 0 ? 0 : messages;
        h->queueDepth = messages > kMigHeldQueueMax ? kMigHeldQueueMax : messages;
    }
}

void *HeldMessage_newAgentMessage(void *, REDAWorker *) {
    return HeldMessage_new(65000, 1);
}

void HeldMessage_deleteAgentMessage(void *held, void *, REDAWorker *) {
    HeldMessage_delete(static_cast<MIGHeldMessage *>(held));
}

void HeldMessage_delete(MIGHeldMessage *h) {
    if (h == nullptr) {
        return;
    }
    {
        Locked locked(h);
        if (h->flushing != 0) {
            // The flush sending from it frees it when it ends.
            h->retired = 1;
            return;
        }
    }
    freeRecord(h);
}

bool HeldMessage_isEmpty(const MIGHeldMessage *h) {
    // In the order the flush clears them: a message leaves the queue for the
    // slot before it counts as gone.
    return h == nullptr ||
           (pavo::loadAcquire(h->length) == 0 && pavo::loadAcquire(h->queueCount) == 0 &&
            pavo::loadAcquire(h->inFlight) == 0);
}

int HeldMessage_send(MIGHeldMessage *h, MIGGenerator *g, REDAWorker *worker) {
    if (h == nullptr) {
        return 1;
    }
    Locked locked(h);
    return sendLocked(h, g, worker);
}

bool HeldMessage_take(MIGHeldMessage *h) {
    if (h == nullptr) {
        return false;
    }
    Locked locked(h);
    return takeLocked(h);
}

int HeldMessage_sendTaken(MIGHeldMessage *h, MIGGenerator *g, REDAWorker *worker) {
    const int ok = sendBytes(g, h->slotDestinations, h->slotDestinationCount,
                             h->slotTransportPriority, h->slot, h->slotLength, worker);
    pavo::storeRelease(h->inFlight, 0);
    // After this h may be gone unless a flush pins it: its deletion waits
    // for the lock.
    giveSendLock(h);
    return ok != 0 ? 1 : 0;
}

bool HeldMessage_takeFinished(MIGHeldMessage *h, MIGGenerator *g, REDAWorker *worker) {
    MIGGeneratorContext *c = h != nullptr ? contextOf(g, worker) : nullptr;
    if (c == nullptr || c->messageSize <= MIG_RTPS_HEADER_LENGTH || !joinable(c) ||
        c->destinationCount > h->destinationCapacity || c->corruptChecksum != 0 ||
        pavo::loadRelaxed(g->property.rtpsCorruptionDuration) > 0) {
        return false;
    }
    const int32_t length = c->messageSize;
    // The owner's area keeps other owners out; the slot is only touched with
    // sendLock held, as another thread's message may still go out from it.
    if (!makeSlot(h) || !takeSendLock(h)) {
        return false;
    }
    if (length > h->slotCapacity) {
        unsigned char *bytes = nullptr;
        if (!MOXOsapiHeap_allocateArray(&bytes, length, unsigned char)) {
            MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, length, 1);
            giveSendLock(h);
            return false;
        }
        MOXOsapiHeap_freeArray(h->slot);
        h->slot = bytes;
        h->slotCapacity = length;
    }
    std::memcpy(h->slot, g->header, MIG_RTPS_HEADER_LENGTH);
    unsigned char *to = copySubmessages(h->slot + MIG_RTPS_HEADER_LENGTH, c);
    std::memcpy(h->slotDestinations, c->destinations,
                sizeof(REDAWeakReference) * static_cast<std::size_t>(c->destinationCount));
    h->slotLength = static_cast<int32_t>(to - h->slot);
    h->slotDestinationCount = c->destinationCount;
    h->slotTransportPriority = c->transportPriority;
    h->slotThread = thisThread();
    h->slotGenerator = g;
    h->slotWorker = worker;
    pavo::storeRelease(h->inFlight, 1);
    resetPlainMessage(c);
    // As after a join: the next begin to the same destinations has nothing
    // to do.
    c->joinedLast = 1;
    return true;
}

void HeldMessage_awaitTaken(MIGHeldMessage *h) {
    if (h == nullptr) {
        return;
    }
    if (HeldMessage_takenHere(h)) {
        // Waiting for it would never end: it goes first, from here.
        (void)HeldMessage_sendTaken(h, h->slotGenerator, h->slotWorker);
        return;
    }
    awaitTaken(h);
}

bool HeldMessage_takenHere(const MIGHeldMessage *h) {
    return h != nullptr && pavo::loadAcquire(h->inFlight) != 0 && h->slotThread == thisThread();
}

void HeldMessage_pinFlush(MIGHeldMessage *h) {
    Locked locked(h);
    ++h->flushing;
}

bool HeldMessage_flush(MIGHeldMessage *h, MIGGenerator *g, int rounds, bool *ok,
                       REDAWorker *worker) {
    bool full = false;
    return HeldMessage_flush(h, g, rounds, ok, &full, worker);
}

bool HeldMessage_flush(MIGHeldMessage *h, MIGGenerator *g, int rounds, bool *ok, bool *full,
                       REDAWorker *worker) {
    bool again = false;
    *full = false;
    lock(h);
    for (int round = 0;; ++round) {
        if (h->retired != 0 || !pending(h)) {
            // The next write that joins posts the flush anew.
            h->flushPosted = 0;
            break;
        }
        if (round >= rounds) {
            // The flush stays posted: the writes go on joining the other
            // buffer without posting.
            again = true;
            *full = h->queueCount > 0 || h->length >= h->sizeMax;
            break;
        }
        if (!takeLocked(h)) {
            // No slot: sent in place, the writer waiting meanwhile.
            *ok = sendLocked(h, g, worker) != 0 && *ok;
            continue;
        }
        unlock(h);
        *ok = HeldMessage_sendTaken(h, g, worker) != 0 && *ok;
        lock(h);
    }
    const bool deleted = --h->flushing == 0 && h->retired != 0;
    unlock(h);
    if (deleted) {
        freeRecord(h);
        return false;
    }
    return again;
}

void HeldMessage_flushNotPosted(MIGHeldMessage *h) {
    Locked locked(h);
    h->flushPosted = 0;
}

int HeldMessage_finish(MIGHeldMessage *h, MIGGenerator *g, bool *postFlush, REDAWorker *worker) {
    *postFlush = false;
    MIGGeneratorContext *c = h != nullptr ? contextOf(g, worker) : nullptr;
    if (c == nullptr) {
        return MIGGenerator_finishMessage(g, worker);
    }
    const int32_t part = c->messageSize - MIG_RTPS_HEADER_LENGTH;
    int ok = 1;
    Locked locked(h);
    if (part <= 0 || !joinable(c)) {
        ok = sendLocked(h, g, worker);
        // Nothing is held now, so nothing can be taken before this goes.
        locked.release();
        return MIGGenerator_finishMessage(g, worker) != 0 && ok != 0 ? 1 : 0;
    }
    if (holds(h) && !joinsHeld(h, c, part) && !closeHeld(h)) {
        ok = sendLocked(h, g, worker);
    }
    if (!holds(h) && !open(h, g, c, part)) {
        // What is queued goes before it.
        ok = sendLocked(h, g, worker) != 0 && ok != 0 ? 1 : 0;
        locked.release();
        return MIGGenerator_finishMessage(g, worker) != 0 && ok != 0 ? 1 : 0;
    }
    append(h, c);
    if (h->flushPosted == 0) {
        h->flushPosted = 1;
        *postFlush = true;
    }
    return ok;
}

int HeldMessage_joinData(MIGHeldMessage *h, MIGGenerator *g, int32_t *outSize,
                         const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                         MIGGeneratorSample *sample, int encapsulationIndex, bool *postFlush,
                         REDAWorker *worker) {
    *postFlush = false;
    if (h == nullptr || g == nullptr || worker == nullptr || g->contextPerWorker == nullptr ||
        sample == nullptr) {
        return -1;
    }
    auto *c =
        static_cast<MIGGeneratorContext *>(REDAWorker_assertObject(worker, g->contextPerWorker));
    // A message just begun, plain, in the order the DATA is written in.
    if (c == nullptr || c->messageSize != MIG_RTPS_HEADER_LENGTH || c->gatherIndex != 1 ||
        c->littleEndian == 0 || c->messageReserve != 0 || c->submessageReserve != 0 ||
        pavo::loadRelaxed(g->property.rtpsCorruptionDuration) > 0) {
        return -1;
    }
    return joinDataBegun(h, c, outSize, readerGuid, writerObjectId, sample, encapsulationIndex,
                         postFlush);
}

HeldJoin HeldMessage_beginAndJoinData(MIGHeldMessage *h, MIGGenerator *g,
                                      const REDAWeakReference *destinations, int destinationCount,
                                      int transportPriority,
                                      MIGGeneratorSecurityProperty *securityProperty,
                                      int32_t *outSize, const MIGRtpsGuid *readerGuid,
                                      uint32_t writerObjectId, MIGGeneratorSample *sample,
                                      int encapsulationIndex, bool *postFlush, REDAWorker *worker) {
    *postFlush = false;
    if (h == nullptr || g == nullptr || worker == nullptr || g->contextPerWorker == nullptr ||
        sample == nullptr || destinations == nullptr) {
        return HeldJoin::notBegun;
    }
    auto *c =
        static_cast<MIGGeneratorContext *>(REDAWorker_assertObject(worker, g->contextPerWorker));
    if (c == nullptr ||
        !begunAsJoined(g, c, destinations, destinationCount, transportPriority, securityProperty)) {
        return HeldJoin::notBegun;
    }
    // The begin's own checks covered the message's size, order, reserves
    // and the generator's corruption period.
    beginAsJoined(g, c, destinations, worker);
    return joinDataBegun(h, c, outSize, readerGuid, writerObjectId, sample, encapsulationIndex,
                         postFlush) == 1
               ? HeldJoin::joined
               : HeldJoin::begun;
}

} // namespace pavo::mig

namespace {

constexpr int32_t kDirectoryCapacityMin = 8;

class DirectoryLocked {
  public:
    explicit DirectoryLocked(MIGHeldMessageDirectory *d) : d_(d) { lockWordOf(d_->lock); }
    ~DirectoryLocked() { unlockWordOf(d_->lock); }
    DirectoryLocked(const DirectoryLocked &) = delete;
    DirectoryLocked &operator=(const DirectoryLocked &) = delete;

  private:
    MIGHeldMessageDirectory *d_;
};

// Under the directory's lock: twice the slots, the new ones free.
bool grow(MIGHeldMessageDirectory *d) {
    if (d->capacity > INT32_MAX / 2) {
        return false;
    }
    const int32_t capacity =
        d->capacity < kDirectoryCapacityMin ? kDirectoryCapacityMin : d->capacity * 2;
    MIGHeldMessageDirectoryEntry *entries = nullptr;
    if (!MOXOsapiHeap_allocateArray(&entries, capacity, MIGHeldMessageDirectoryEntry)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, capacity,
                         static_cast<int>(sizeof(MIGHeldMessageDirectoryEntry)));
        return false;
    }
    for (int32_t i = 0; i < capacity; ++i) {
        entries[i] =
            i < d->capacity ? d->entries[i] : MIGHeldMessageDirectoryEntry{nullptr, 0u, i + 1};
    }
    entries[capacity - 1].nextFree = d->firstFree;
    d->firstFree = d->capacity;
    if (d->entries != nullptr) {
        MOXOsapiHeap_freeArray(d->entries);
    }
    d->entries = entries;
    d->capacity = capacity;
    return true;
}

} // namespace

namespace pavo::mig {

MIGHeldMessageDirectory *HeldMessageDirectory_new() {
    MIGHeldMessageDirectory *d = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&d, MIGHeldMessageDirectory)) {
        MIGLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         static_cast<int>(sizeof(MIGHeldMessageDirectory)));
        return nullptr;
    }
    std::memset(d, 0, sizeof *d);
    d->firstFree = -1;
    return d;
}

void HeldMessageDirectory_delete(MIGHeldMessageDirectory *d) {
    if (d == nullptr) {
        return;
    }
    if (d->entries != nullptr) {
        // Holds still in it belong to writers their service never destroyed:
        // nobody else frees them now.
        for (int32_t i = 0; i < d->capacity; ++i) {
            if (MIGHeldMessage *h = d->entries[i].held) {
                h->directorySlot = -1;
                HeldMessage_delete(h);
            }
        }
        MOXOsapiHeap_freeArray(d->entries);
    }
    MOXOsapiHeap_freeStructure(d);
}

bool HeldMessageDirectory_add(MIGHeldMessageDirectory *d, MIGHeldMessage *h) {
    DirectoryLocked locked(d);
    if (d->firstFree < 0 && !grow(d)) {
        return false;
    }
    const int32_t slot = d->firstFree;
    MIGHeldMessageDirectoryEntry &e = d->entries[slot];
    d->firstFree = e.nextFree;
    e.held = h;
    e.nextFree = -1;
    h->directorySlot = slot;
    h->directoryGeneration = e.generation;
    return true;
}

void HeldMessageDirectory_remove(MIGHeldMessageDirectory *d, MIGHeldMessage *h) {
    if (d == nullptr || h == nullptr) {
        return;
    }
    DirectoryLocked locked(d);
    const int32_t slot = h->directorySlot;
    if (slot < 0 || slot >= d->capacity || d->entries[slot].held != h) {
        return;
    }
    MIGHeldMessageDirectoryEntry &e = d->entries[slot];
    e.held = nullptr;
    ++e.generation;
    e.nextFree = d->firstFree;
    d->firstFree = slot;
    h->directorySlot = -1;
}

MIGHeldMessageHandle HeldMessage_handle(const MIGHeldMessage *h) {
    return MIGHeldMessageHandle{h->directorySlot, h->directoryGeneration};
}

MIGHeldMessage *HeldMessageDirectory_pinFlush(MIGHeldMessageDirectory *d,
                                              const MIGHeldMessageHandle &handle) {
    DirectoryLocked locked(d);
    if (handle.slot < 0 || handle.slot >= d->capacity) {
        return nullptr;
    }
    const MIGHeldMessageDirectoryEntry &e = d->entries[handle.slot];
    if (e.held == nullptr || e.generation != handle.generation) {
        return nullptr;
    }
    // Pinned before the directory lets go: a deletion that follows its
    // removal finds the flush and leaves the freeing to it.
    HeldMessage_pinFlush(e.held);
    return e.held;
}

} // namespace pavo::mig
