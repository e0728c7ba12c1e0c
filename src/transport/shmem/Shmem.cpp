// The shared-memory transport: property, construction, segments, and the
// receive and send resources. A receive port owns its segment, mutex and
// semaphore; senders attach to them and notice a new owner by the header's
// incarnation count. Everything read from a segment is hostile until checked.
#include <sys/shm.h>

#include <climits>
#include <cstring>

#include "log/TransportLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/sharedMemory.hpp"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "pavo/wrapping.hpp"
#include "reda/concurrentQueue.hpp"
#include "shmem/Shmem.h"
#include "transport/transport_udpv4.h"

using namespace pavo::transport::shmem;
using P = PAVO_Transport_Plugin;
using RecvResource = PAVO_Transport_Shmem_RecvResource;
using SendResource = PAVO_Transport_Shmem_SendResource;
using Header = PAVO_Transport_Shmem_SegmentHeader;

// Both macros supply kSubmodule, so callers pass just level and text. The ## before __VA_ARGS__
// drops the comma when a format has no arguments, as in the "take failed" warning. This one also
// takes a message template, while ShmLogText logs bare text.
#define ShmLog(level, message, format, ...)                                                        \
    PAVO_TransportLog_messageParamString(level, kSubmodule, message, format, ##__VA_ARGS__)
#define ShmLogText(level, format, ...)                                                             \
    PAVO_TransportLog_paramString(level, kSubmodule, format, ##__VA_ARGS__)

namespace {

// The count lives in shared memory, so any value may be there; it wraps.
// Senders read it without the port mutex (pavo::loadAcquire).
void bumpIncarnation(Header *header) {
    // The step is a separate load and store, not one atomic add, so two owners bumping at once
    // could lose a step; the port mutex is what keeps owners apart. The release store pairs with
    // the acquire load in PAVO_Transport_Shmem_attach_writer.
    const int32_t current = pavo::loadRelaxed(header->incarnation);
    pavo::storeRelease(header->incarnation, pavo::wrappingNext(current));
}

// Bytes in front of the queue. The same number is added to the segment size, stored as queueOffset
// and used to find the queue, so those three have to change together.
constexpr int32_t kSegmentOverhead = PAVO_TRANSPORT_SHMEM_SEGMENT_HEADER_SIZE;
// Counts retries after the first try: the loop in takePortMutex runs from 0 to 20 inclusive, which
// makes 21 tries at most.
constexpr int kMutexTakeAttempts = 20;
// openSegment gives up on the third deletion, so at most three segments found at the key are
// removed in one call.
constexpr int kSegmentDeletionsMax = 3;
constexpr int32_t kMutex = MOX_OSAPI_SHARED_MEMORY_MUTEX;
constexpr int32_t kSemaphore = MOX_OSAPI_SHARED_MEMORY_SEMAPHORE;

// The level is a parameter because takePortMutex reports a mutex it cannot open as a local
// message, while the segment and semaphore failures are logged as exceptions.
void logResourceFailure(int level, const char *what, uint32_t key) {
    ShmLog(level, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
           "failed to initialize shared memory resource %s for key 0x%x\n", what, key);
}

void logInitFailure(const char *what) {
    ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
           "failed to initialize %s\n", what);
}

void logInitPortFailure(const char *what, int32_t port) {
    ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
           "failed to initialize %s for port 0x%x\n", what, static_cast<unsigned>(port));
}

// Bytes of the segment's user area as the kernel knows it; -1 when unknown.
int64_t userAreaBytes(const MOXOsapiSharedMemorySegment *segment) {
    // The size comes from the kernel and not from the segment, because an attached process can
    // write whatever it likes into the header. The bounds checks of headerOf and
    // attachQueueChecked rest on this value.
    shmid_ds info{};
    if (segment->segmentId < 0 || shmctl(segment->segmentId, IPC_STAT, &info) != 0) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(info.shm_segsz);
    // A kernel size of 1000 gives 984 usable bytes and one of 16 gives 0. Below 16 the subtraction
    // would go negative, so the answer is the same -1 as for an unknown size.
    return total >= 16 ? total - 16 : -1;
}

// Gives a header pointer when the segment is mapped and long enough to hold a whole header, else
// null. An unknown size is -1 and so fails the same comparison. The content is still unchecked:
// callers go on to PAVO_Transport_Shmem_is_segment_compatible before they rely on a field.
Header *headerOf(const MOXOsapiSharedMemorySegment *segment) {
    if (segment->userAddress == nullptr || userAreaBytes(segment) < kSegmentOverhead) {
        return nullptr;
    }
    return static_cast<Header *>(segment->userAddress);
}

// Goes through all checks even after one has failed, so a single call logs each wrong setting. The
// result starts as the verdict on the parent property and can then only turn false.
bool verifyProperty(const PAVO_Transport_Shmem_Property_t &property) {
    static const char *const kMethod = "PAVO_Transport_Shmem_Property_verify";
    bool ok = PAVO_Transport_Property_verify(&property.parent) == 1;
    auto fail = [&](const char *text) {
        ShmLogText(MOX_LOG_BIT_EXCEPTION, "%s: %s\n", kMethod, text);
        ok = false;
    };
    if (property.parent.classid != PAVO_TRANSPORT_CLASSID_SHMEM &&
        property.parent.classid != PAVO_TRANSPORT_CLASSID_SHMEM_510) {
        fail("classid is incorrect");
    }
    // The sign matters here: +96 is refused. PAVO_Transport_Shmem_check_locator_reachability later
    // turns the value into the 12 address bytes it compares.
    if (property.parent.address_bit_count != -96) {
        ShmLogText(MOX_LOG_BIT_EXCEPTION,
                   "%s: address_bit_count is incorrect. The accepted value is %d\n", kMethod, -96);
        ok = false;
    }
    if (property.received_message_count_max < 1) {
        fail("received_message_count_max < 1");
    }
    // The buffer has to hold at least one message of the largest size. Equal values pass.
    if (property.receive_buffer_size < property.parent.message_size_max) {
        fail("receive_buffer_size < message_size_max");
    }
    return ok;
}

// Frees the structure alone. The mutex, semaphore and segment it refers to have to be detached or
// deleted first, as their identifiers are lost with it.
void freeResource(RecvResource *resource) {
    MOXOsapiHeap_freeStructure(resource);
}

// Another user's set at one of the port's keys could be held or set by its
// creator whatever it says: the port is in use, not ours to take.
bool setIsOurs(const MOXOsapiSharedMemorySemMutex *set, int32_t status, const char *what,
               int32_t port) {
    // A set this call has just created needs no ownership test; one that was merely attached does.
    // On false the handle is still attached, and the caller has to detach it without deleting the
    // other user's set.
    if (status == MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED || pavo::osapi::semMutexIsOurs(set)) {
        return true;
    }
    ShmLog(MOX_LOG_BIT_LOCAL, &MOX_LOG_FAILED_TO_ATTACH_TEMPLATE,
           "%s related to port %u made by another user\n", what, static_cast<unsigned>(port));
    return false;
}

// Takes the port mutex, re-creating it when it vanished in between; 1 when
// held. *created says whether this call made it. A mutex held by someone
// else for longer than senders ever hold it is given up on.
int takePortMutex(RecvResource *resource, uint32_t mutexKey, bool *created) {
    for (int attempt = 0; attempt <= kMutexTakeAttempts; ++attempt) {
        int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
        if (!MOXOsapiSharedMemorySemMutex_createOrAttach(&resource->mutex, &status,
                                                         static_cast<int32_t>(mutexKey), kMutex)) {
            logResourceFailure(MOX_LOG_BIT_LOCAL, "mutex", mutexKey);
            return 0;
        }
        *created = status == MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED;
        if (!setIsOurs(&resource->mutex, status, "Mutex", resource->port)) {
            MOXOsapiSharedMemorySemMutex_detach(&resource->mutex, kMutex);
            return 0;
        }
        // The wait is bounded by kPortMutexWait, so a process that hangs while holding the mutex
        // delays the creation of a port but cannot block it for good.
        const pavo::osapi::SemTake taken =
            pavo::osapi::semMutexTakeWithin(&resource->mutex, &status, kMutex, kPortMutexWait);
        if (taken == pavo::osapi::SemTake::Taken) {
            return 1;
        }
        // Another round makes sense only when the set disappeared between opening and taking it,
        // for instance because the previous owner was closing the port. A timeout leaves the loop
        // at once, since trying again would just multiply the wait.
        if (status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST || attempt == kMutexTakeAttempts) {
            break;
        }
        ShmLogText(MOX_LOG_BIT_WARN, "take failed. Trying again...\n");
        // The handle refers to a set that is gone, so it is dropped before the next round opens
        // the key again.
        MOXOsapiSharedMemorySemMutex_detach(&resource->mutex, kMutex);
    }
    PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE);
    // A set made by this call is removed again, while one that was found may be in use by others
    // and is left in place.
    if (*created) {
        MOXOsapiSharedMemorySemMutex_delete(&resource->mutex, kMutex);
    } else {
        MOXOsapiSharedMemorySemMutex_detach(&resource->mutex, kMutex);
    }
    return -1;
}

// Releases the slots of writers that died holding them; bounded by the
// number of slots.
void releaseDeadWriters(REDAConcurrentQueue *queue) {
    // With messageCountMax at 64 there are at most 65 passes. Without the limit, shared memory
    // that kept showing a dead writer's reservation would hold the loop, and the port mutex with
    // it, forever.
    for (int32_t i = 0; i <= queue->messageCountMax; ++i) {
        REDAConcurrentQueueStateInfo info;
        // A writer that died while committing (its cookie already 0) is
        // known here only by the pid 12-byte slot entries keep; with 8-byte
        // entries such a slot counts as a dead writer's.
        if (!REDAConcurrentQueue_getQueueStateInfoReadEA(queue, &info) ||
            !info.nextWriteInProgress || !writerIsDead(reservationWriter(queue, info)) ||
            !PAVO_Transport_Shmem_deStuckWriter_readEA(queue, &info)) {
            return;
        }
        // Runs after each released slot, before the state is read again for the next pass.
        REDAConcurrentQueue_flushReadEA(queue, 0);
    }
}

// A segment taken over from a dead owner is kept only when it carries this
// transport's format and exactly its queue limits.
bool reuseSegment(PAVO_Transport_Shmem *shmem, RecvResource *resource, int32_t segmentSize) {
    const PAVO_Transport_Shmem_Property_t &p = shmem->property;
    Header *header = headerOf(&resource->segment);
    if (header == nullptr ||
        !PAVO_Transport_Shmem_is_segment_compatible(header, segmentSize, p.major_version) ||
        !attachQueueChecked(&resource->segment, header, &resource->queue)) {
        return false;
    }
    REDAConcurrentQueueVersion version{};
    queueVersion(p.major_version, &version);
    // The size an owner with the present settings would have written. The compatibility check
    // above accepts larger segments, but here the size has to be equal: one byte more and the
    // segment is rejected.
    const int32_t queueBytes = REDAConcurrentQueue_getSizeRequired(
        p.parent.message_size_max, p.received_message_count_max, p.receive_buffer_size, version);
    if (resource->queue.messageSizeMax != p.parent.message_size_max ||
        resource->queue.messageCountMax != p.received_message_count_max ||
        readHeader(header).segmentSize != queueBytes + kSegmentOverhead) {
        ShmLogText(MOX_LOG_BIT_LOCAL,
                   "incompatible shared memory segment found.\n   Found queue limits %d/%d.  "
                   "Needed %d/%d.\n",
                   resource->queue.messageSizeMax, resource->queue.messageCountMax,
                   p.parent.message_size_max, p.received_message_count_max);
        // The queue still points into the segment that openSegment is about to delete, so it is
        // cleared first.
        std::memset(&resource->queue, 0, sizeof(resource->queue));
        return false;
    }
    // The flush comes before the dead writers are released, and the corrupted flag is looked at
    // after both, since both work on the queue and may be what finds the damage.
    REDAConcurrentQueue_flushReadEA(&resource->queue, 0);
    releaseDeadWriters(&resource->queue);
    // A queue found damaged on the way is not taken over: the segment is made anew.
    if (resource->queue.corrupted != 0) {
        std::memset(&resource->queue, 0, sizeof(resource->queue));
        return false;
    }
    // The address becomes that of the new owner, because the reachability check compares against
    // it in modes other than 2. The incarnation is left as it is: segment and queue stay in place,
    // so what attached senders have mapped still holds.
    std::memcpy(header->hostId, p.host_id.network_ordered_value, sizeof(header->hostId));
    resource->header = header;
    return true;
}

// Writes a fresh header and builds the queue behind it. Senders take the port mutex before they
// attach, so the half-written state is hidden from them as long as the caller holds it.
// resource->header is set at the very end, which means a null header marks a port that was not
// completed.
bool formatSegment(PAVO_Transport_Shmem *shmem, RecvResource *resource, int32_t queueBytes,
                   REDAConcurrentQueueVersion version) {
    const PAVO_Transport_Shmem_Property_t &p = shmem->property;
    auto *header = static_cast<Header *>(resource->segment.userAddress);
    header->magic = PAVO_TRANSPORT_SHMEM_SEGMENT_MAGIC;
    header->majorVersion = static_cast<uint16_t>(p.major_version);
    header->minorVersion = 0;
    header->queueOffset = kSegmentOverhead;
    header->incarnation = 0;
    header->segmentSize = queueBytes + kSegmentOverhead;
    std::memcpy(header->hostId, p.host_id.network_ordered_value, sizeof(header->hostId));
    // This call takes the message count before the message size, the reverse of
    // REDAConcurrentQueue_getSizeRequired. Both are integers, so the compiler would not notice a
    // mix-up.
    if (!REDAConcurrentQueue_createWithProperty(
            &resource->queue, p.received_message_count_max, p.parent.message_size_max,
            reinterpret_cast<unsigned char *>(header) + kSegmentOverhead, queueBytes, version)) {
        logInitPortFailure("concurrent queue init", resource->port);
        return false;
    }
    resource->header = header;
    return true;
}

// What openSegment tells the caller to do: ready goes on to the semaphore, inUse leaves the port
// mutex to its owner, failed cleans up and logs, mode1 cleans up without a further log line.
enum class SegmentOutcome { ready, inUse, failed, mode1 };

// Opens the segment at segKey and makes it usable: a new one is formatted, one left by a dead
// owner is reused if it fits, and one that does not fit is deleted before another try. The port
// mutex has to be held throughout, or two receivers could format or delete the same segment.
SegmentOutcome openSegment(PAVO_Transport_Shmem *shmem, RecvResource *resource, uint32_t segKey,
                           int32_t queueBytes, REDAConcurrentQueueVersion version) {
    // The sum cannot overflow, because the caller has already computed it in 64 bits and refused
    // values above INT32_MAX.
    const int32_t segmentSize = queueBytes + kSegmentOverhead;
    for (int deletions = 0;;) {
        int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
        if (!MOXOsapiSharedMemorySegment_createOrAttach(&resource->segment, &status, segKey,
                                                        segmentSize, resource->pid)) {
            // A live owner has the segment, which is an ordinary conflict over one port, so the
            // transport stays valid. Other failures below set invalid, and
            // PAVO_Transport_Shmem_is_valid then returns 0 for the whole transport.
            if (status == MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS) {
                ShmLog(MOX_LOG_BIT_LOCAL, &MOX_LOG_FAILED_TO_ATTACH_TEMPLATE,
                       "Segment related to port %u in use\n",
                       static_cast<unsigned>(resource->port));
                return SegmentOutcome::inUse;
            }
            logResourceFailure(MOX_LOG_BIT_EXCEPTION, "segment", segKey);
            shmem->invalid = 1;
            return SegmentOutcome::failed;
        }
        // In this mode no port is ever handed out: the segment is deleted whether it was created
        // or found, and the transport is marked invalid.
        if (shmem->property.shmem_mode == 1) {
            shmem->invalid = 1;
            MOXOsapiSharedMemorySegment_delete(&resource->segment);
            return SegmentOutcome::mode1;
        }
        if (status == MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED) {
            return formatSegment(shmem, resource, queueBytes, version) ? SegmentOutcome::ready
                                                                       : SegmentOutcome::failed;
        }
        if (reuseSegment(shmem, resource, segmentSize)) {
            return SegmentOutcome::ready;
        }
        // System V lets processes that have a deleted segment mapped keep using it. The count is
        // therefore raised before the deletion, so that attached senders can see in their old
        // mapping that the owner has changed. A segment too small for a header has no count to
        // raise.
        if (Header *header = headerOf(&resource->segment)) {
            bumpIncarnation(header);
        }
        MOXOsapiSharedMemorySegment_delete(&resource->segment);
        // Deletions 1 and 2 lead to another try and the third ends the loop. The handle has been
        // deleted by then, so the segment is not left behind.
        if (++deletions >= kSegmentDeletionsMax) {
            logInitFailure("createOrAttach in infinite loop (possible shmem segment key conflict)");
            return SegmentOutcome::failed;
        }
    }
}

// Releases whatever part of an attachment exists, which lets PAVO_Transport_Shmem_attach_writer
// use it after a failure half way. It detaches and never deletes, because the objects belong to
// the receiver. Port and incarnation keep their values.
void detachWriter(SendResource *resource) {
    if (resource->segment.header != nullptr) {
        MOXOsapiSharedMemorySegment_detach(&resource->segment);
    }
    if (resource->semaphore.semId >= 0) {
        MOXOsapiSharedMemorySemMutex_detach(&resource->semaphore, kSemaphore);
    }
    if (resource->mutex.semId >= 0) {
        MOXOsapiSharedMemorySemMutex_detach(&resource->mutex, kMutex);
    }
    // The queue points into the mapping that has just been removed.
    std::memset(&resource->queue, 0, sizeof(resource->queue));
    resource->header = nullptr;
    resource->attached = 0;
}

// Puts three handles into the unattached state. Zeroing is not enough, since 0 is a valid System V
// identifier and detachWriter would take it for an attached set; hence the -1. Identifiers already
// held are overwritten without being detached.
void resetHandles(MOXOsapiSharedMemorySemMutex *mutex, MOXOsapiSharedMemorySemMutex *semaphore,
                  MOXOsapiSharedMemorySegment *segment) {
    std::memset(mutex, 0, sizeof(*mutex));
    mutex->semId = -1;
    std::memset(semaphore, 0, sizeof(*semaphore));
    semaphore->semId = -1;
    *segment = MOXOsapiSharedMemorySegment MOX_OSAPI_SHARED_MEMORY_SEGMENT_INITIALIZER;
}

// Writes the three prefix words in big-endian order, so the bytes are the same on every host:
// 0x01020304 becomes 01 02 03 04.
void guidPrefixBytes(const PAVO_Transport_Property_t &property, unsigned char out[12]) {
    pavo::ByteWriter w(out, 12, pavo::ByteOrder::Big);
    for (const uint32_t word : property.participant_guid_prefix) {
        w.writeU32(word);
    }
}

// Every interface that can carry multicast is good for the debugging copies.
int admitMulticastInterface(PAVO_Transport_UDP_InterfaceListener *, PAVO_Transport_UDP *,
                            int *multicast_out, PAVO_Transport_IP_Interface_t *, const char *) {
    if (multicast_out != nullptr) {
        *multicast_out = 1;
    }
    return 1;
}

// Leaves clean-up to its caller: when it returns false, PAVO_Transport_Shmem_newI calls
// PAVO_Transport_Shmem_delete_cEA, which destroys whatever of the UDP transport was made.
bool startUdpDebugging(PAVO_Transport_Shmem *shmem) {
    PAVO_Transport_Shmem_Property_t &p = shmem->property;
    // The listener lives inside shmem because the UDP transport is given its address. It has to be
    // filled in before that transport is created.
    shmem->udpDebugListener.onInterface = admitMulticastInterface;
    shmem->udpDebugTransport =
        PAVO_Transport_UDPv4_newI(nullptr, nullptr, &shmem->udpDebugListener, nullptr);
    if (shmem->udpDebugTransport == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "udpv4Xport");
        return false;
    }
    P *udp = shmem->udpDebugTransport;
    if (!udp->create_sendresource_srEA(udp, &shmem->udpDebugSendResource, &p.udp_debugging_address,
                                       p.udp_debugging_port, 0)) {
        // Set to null so that PAVO_Transport_Shmem_delete_cEA does not try to destroy a resource
        // that was not created.
        shmem->udpDebugSendResource = nullptr;
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                    "UDP debugging send resource");
        return false;
    }
    // Lowers the limit in the transport's own property, the one self->property points to. A
    // configured 1024 becomes 16, while 8 stays 8.
    if (p.parent.gather_send_buffer_count_max > 16) {
        p.parent.gather_send_buffer_count_max = 16;
    }
    return true;
}

} // namespace

namespace pavo::transport::shmem {

// Picks the queue layout that belongs to a major version. For an unknown version it returns false
// and does not touch *out, so the caller has to test the result before it uses the layout.
bool queueVersion(int16_t major, REDAConcurrentQueueVersion *out) {
    switch (major) {
    case 1:
        *out = REDA_CONCURRENT_QUEUE_VERSION_BEFORE_BUG_14240_FIX;
        return true;
    case 2:
        *out = REDA_CONCURRENT_QUEUE_VERSION_AFTER_BUG_14240_FIX;
        return true;
    case 3:
    case 4:
    case 5:
        *out = REDA_CONCURRENT_QUEUE_VERSION_AFTER_WRITER_COOKIE_SUPPORT;
        return true;
    default:
        return false;
    }
}

// Copies the numeric fields out of shared memory, so that a caller checks and uses one value even
// if another process writes in between. The order of the reads is the layout: magic at byte 0,
// versions at 4 and 6, queueOffset at 8, incarnation at 12, segmentSize at 16. A field moved in
// the header has to move here too.
HeaderFields readHeader(const Header *header) {
    pavo::ByteReader r(header, PAVO_TRANSPORT_SHMEM_SEGMENT_HEADER_SIZE, pavo::kHostOrder);
    HeaderFields f{};
    f.magic = r.readU32();
    f.majorVersion = r.readU16();
    f.minorVersion = r.readU16();
    f.queueOffset = r.readI32();
    f.incarnation = r.readI32();
    f.segmentSize = r.readI32();
    return f;
}

// Attaches the queue behind the header after comparing the header's claims with the size the
// kernel reports. Returns 1 with the queue ready, or 0 after logging. Receivers use it to take a
// segment over and senders to attach.
int attachQueueChecked(const MOXOsapiSharedMemorySegment *segment, const Header *header,
                       REDAConcurrentQueue *queue) {
    const int64_t available = userAreaBytes(segment);
    const HeaderFields f = readHeader(header);
    // The lower bound on segmentSize is tested before the casts: a stored -1 would otherwise
    // become a huge unsigned number. The offset has to match exactly, because the queue address
    // below is computed from kSegmentOverhead and not from the header.
    if (available < kSegmentOverhead || f.queueOffset != kSegmentOverhead ||
        f.segmentSize < kSegmentOverhead ||
        !pavo::fitsWithin(0, static_cast<uint64_t>(f.segmentSize),
                          static_cast<uint64_t>(available))) {
        logInitFailure("unable to attach");
        return 0;
    }
    auto *memory =
        reinterpret_cast<unsigned char *>(const_cast<Header *>(header)) + kSegmentOverhead;
    // The queue's own sizes must keep it inside what is mapped behind the header.
    if (!pavo::reda::concurrentQueue::attach(queue, memory, size_t(available - kSegmentOverhead))) {
        logInitFailure("unable to attach");
        return 0;
    }
    return 1;
}

// 0 is what reservationWriter returns when no writer can be named, so a reservation without an
// owner counts as a dead writer's and can be released.
bool writerIsDead(int32_t pid) {
    return pid <= 0 || !MOXOsapiProcess_isAlive(pid);
}

// Finds the process that holds the next slot: first by the cookie in the state info, then by the
// word kept with the slot. 0 means that neither names a writer.
int32_t reservationWriter(REDAConcurrentQueue *queue, const REDAConcurrentQueueStateInfo &info) {
    if (info.nextCookie != 0) {
        return info.nextCookie;
    }
    const int32_t *word = REDAConcurrentQueue_getCookieFromHandle(queue, info.nextSlot);
    if (word == nullptr) {
        return 0;
    }
    // The word may have been written by a process of the other byte order. If the queue says so,
    // the bytes are turned round: a raw 0x01000000 is process 1.
    const int32_t pid = pavo::loadAcquire(*word);
    return queue->needByteSwap != 0
               ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(pid)))
               : pid;
}

} // namespace pavo::transport::shmem

extern "C" {

// PAVO_Transport_Shmem_newI copies these settings when it is given no property.
const PAVO_Transport_Shmem_Property_t PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT = {
    {PAVO_TRANSPORT_CLASSID_SHMEM,
     -96,
     PAVO_TRANSPORT_PROPERTY_BIT_BUFFER_ALWAYS_LOANED,
     1024,
     65536,
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     0,
     {0, 0, 0},
     nullptr,
     nullptr,
     nullptr,
     -1},
    64,
    1048576,
    0,
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 1, 2}},
    7399,
    0x400000,
    1,
    0x800000,
    1,
    0xB00000,
    1,
    1000,
    0,
    {{0}},
    2};

// Decides by header alone whether a segment speaks the same protocol. The receiver passes the size
// it needs; senders and the reachability check pass 0, which turns the size test into a mere test
// for a negative value. The queue behind the header is not looked at, so attachQueueChecked still
// has to follow.
int PAVO_Transport_Shmem_is_segment_compatible(const Header *header, int32_t required_size,
                                               int16_t major_version) {
    const HeaderFields f = header != nullptr ? readHeader(header) : HeaderFields{};
    // The magic comes first, because the version and size fields mean nothing in a segment of some
    // other format. A null header is handled as if the magic were wrong.
    if (header == nullptr || f.magic != PAVO_TRANSPORT_SHMEM_SEGMENT_MAGIC) {
        ShmLogText(MOX_LOG_BIT_WARN, "incompatible shared memory segment detected.\n");
        return 0;
    }
    if (f.majorVersion != static_cast<uint16_t>(major_version)) {
        ShmLogText(MOX_LOG_BIT_EXCEPTION,
                   "incompatible shared memory protocol detected.\n   Current version %d.%d not "
                   "compatible with %d.%d.\n",
                   major_version, 0, f.majorVersion, f.minorVersion);
        return 0;
    }
    if (f.segmentSize < required_size) {
        ShmLogText(MOX_LOG_BIT_WARN,
                   "incompatible shared memory segment found.\n   Found segment of size %d.  "
                   "Needed %d.\n",
                   f.segmentSize, required_size);
        return 0;
    }
    return 1;
}

// Builds a receive port in a fixed order: mutex, segment, semaphore. The mutex is held from its
// creation until the rest is complete or removed again, so senders see a whole port or none. On
// success *out receives the resource; on failure 0 is returned and *out is left as it was.
int PAVO_Transport_Shmem_create_recvresource_rrEA(P *self, PAVO_Transport_RecvResource_t *out,
                                                  int32_t *port_inout,
                                                  const PAVO_Transport_Address_t *multicast,
                                                  int32_t) {
    PAVO_Transport_Shmem *shmem = shmemOf(self);
    const PAVO_Transport_Shmem_Property_t &p = shmem->property;
    if (multicast != nullptr && PAVO_Transport_Address_is_multicast(multicast)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNSUPPORTED_s,
                                    "Multicast over shared-memory");
        return 0;
    }
    // Port 0 asks for an automatic port, so only negative numbers are refused.
    if (out == nullptr || port_inout == nullptr || *port_inout < 0) {
        return 0;
    }
    RecvResource *resource = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&resource, struct PAVO_Transport_Shmem_RecvResource)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(RecvResource)));
        return 0;
    }
    resetHandles(&resource->mutex, &resource->semaphore, &resource->segment);
    resource->pid = static_cast<int32_t>(MOXOsapiProcess_getId());
    const bool autoPort = *port_inout == 0;
    // With lastAutoPort at 4 the automatic port is 5. lastAutoPort itself moves on further down,
    // once the port exists.
    resource->port = autoPort ? shmem->lastAutoPort + 1 : *port_inout;

    REDAConcurrentQueueVersion version{};
    // Checked before the mutex is touched, so that a bad version leaves no kernel object behind.
    if (!queueVersion(p.major_version, &version)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                                    "Value of the shared memory major version is not valid.");
        freeResource(resource);
        return 0;
    }
    if (p.major_version == 3) {
        ShmLog(MOX_LOG_BIT_WARN, &MOX_LOG_CONFIG_FAILURE_TEMPLATE, "%s\n",
               "The major shared memory version with value 3 is deprecated.");
    }

    // Senders compute the same three keys from their own property, so offsets and factors have to
    // be equal on both sides or they look for the port at other keys.
    const uint32_t mutexKey = key(p.mutexKeyOffset, p.mutexKeyFactor, resource->port);
    const uint32_t segKey = key(p.segmentKeyOffset, p.segmentKeyFactor, resource->port);
    const uint32_t semKey = key(p.semaphoreKeyOffset, p.semaphoreKeyFactor, resource->port);
    bool mutexCreated = false;
    // takePortMutex has already dropped its handle on failure, which leaves just the memory to
    // free.
    if (takePortMutex(resource, mutexKey, &mutexCreated) != 1) {
        freeResource(resource);
        return 0;
    }

    // These steer the clean-up at the end: keepMutex prevents deletion of a set that a live owner
    // needs, and quiet leaves out the final log line where the cause was logged already or the
    // outcome is expected.
    bool keepMutex = false;
    bool quiet = false;
    bool ok = false;
    const int32_t queueBytes = REDAConcurrentQueue_getSizeRequired(
        p.parent.message_size_max, p.received_message_count_max, p.receive_buffer_size, version);
    // Added in 64 bits, because a queue size just below INT32_MAX plus the header would overflow
    // 32 bits. A queue size of 0 or less is refused by the same test.
    const int64_t segmentSize = int64_t(queueBytes) + kSegmentOverhead;
    if (queueBytes <= 0 || segmentSize > INT32_MAX) {
        ShmLogText(MOX_LOG_BIT_EXCEPTION, "%s value (%zu) exceeds max. representable %s.\n",
                   "concurrentQueueMemorySizeWithHeader", static_cast<size_t>(segmentSize),
                   "INT32");
    } else {
        switch (openSegment(shmem, resource, segKey, queueBytes, version)) {
        case SegmentOutcome::ready:
            ok = true;
            break;
        case SegmentOutcome::inUse:
            // The port belongs to a running receiver whose senders need the mutex, so it is kept
            // even if this call happened to create the set.
            keepMutex = true;
            quiet = true;
            break;
        case SegmentOutcome::mode1:
            quiet = true;
            break;
        case SegmentOutcome::failed:
            break;
        }
    }
    if (ok) {
        int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
        if (!MOXOsapiSharedMemorySemMutex_createOrAttach(
                &resource->semaphore, &status, static_cast<int32_t>(semKey), kSemaphore)) {
            logResourceFailure(MOX_LOG_BIT_EXCEPTION, "semaphore", semKey);
            ok = false;
        } else if (!setIsOurs(&resource->semaphore, status, "Semaphore", resource->port)) {
            // Detached and not deleted, since the set is another user's.
            MOXOsapiSharedMemorySemMutex_detach(&resource->semaphore, kSemaphore);
            quiet = true;
            ok = false;
        }
    }
    if (ok) {
        // The chosen port is published only now that segment and semaphore exist, so a failed call
        // leaves both lastAutoPort and the caller's number unchanged.
        if (autoPort) {
            shmem->lastAutoPort = resource->port;
            *port_inout = resource->port;
        }
        int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
        // A failed give is logged, but the port is complete and is still returned.
        if (!MOXOsapiSharedMemorySemMutex_give(&resource->mutex, &status, kMutex)) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
        }
        *out = resource;
        return 1;
    }

    // Segment and semaphore go while the mutex is still held, so that no sender attaches to a port
    // that is half removed. The segment may already be gone here, as after mode1, which is why its
    // header is tested.
    if (resource->segment.header != nullptr) {
        MOXOsapiSharedMemorySegment_delete(&resource->segment);
    }
    if (resource->semaphore.semId >= 0) {
        MOXOsapiSharedMemorySemMutex_delete(&resource->semaphore, kSemaphore);
    }
    if (!quiet) {
        logInitPortFailure("recvResource", resource->port);
    }
    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    MOXOsapiSharedMemorySemMutex_give(&resource->mutex, &status, kMutex);
    // The set is deleted only if this call made it and no live owner depends on it; otherwise the
    // handle is merely detached.
    if (mutexCreated && !keepMutex) {
        MOXOsapiSharedMemorySemMutex_delete(&resource->mutex, kMutex);
    } else {
        MOXOsapiSharedMemorySemMutex_detach(&resource->mutex, kMutex);
    }
    freeResource(resource);
    return 0;
}

// Closes the port and removes its kernel objects. Senders may stay attached for a while: they keep
// their mapping of the deleted segment and can tell from the raised incarnation that the port has
// gone.
void PAVO_Transport_Shmem_destroy_recvresource_rrEA(P *, const PAVO_Transport_RecvResource_t *rr) {
    if (rr == nullptr || *rr == nullptr) {
        return;
    }
    auto *resource = static_cast<RecvResource *>(*rr);
    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    // Whoever else holds the mutex does not keep the port from closing.
    const bool held =
        pavo::osapi::semMutexTakeWithin(&resource->mutex, &status, kMutex, kPortMutexWait) ==
        pavo::osapi::SemTake::Taken;
    if (!held) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE);
    }
    // The count has to rise while the segment is still mapped here. Header and queue are cleared
    // before the deletion, because both point into that mapping.
    if (resource->header != nullptr) {
        bumpIncarnation(resource->header);
        resource->header = nullptr;
    }
    std::memset(&resource->queue, 0, sizeof(resource->queue));
    MOXOsapiSharedMemorySegment_delete(&resource->segment);
    MOXOsapiSharedMemorySemMutex_delete(&resource->semaphore, kSemaphore);
    // Given back only if it was taken: a give without a take would release the mutex under whoever
    // really holds it.
    if (held && !MOXOsapiSharedMemorySemMutex_give(&resource->mutex, &status, kMutex)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    // The mutex goes last, so that it guards the removal of the other two. A receiver waiting for
    // it finds the set gone, and takePortMutex then makes a new one.
    MOXOsapiSharedMemorySemMutex_delete(&resource->mutex, kMutex);
    freeResource(resource);
}

int PAVO_Transport_Shmem_share_recvresource_rrEA(P *, const PAVO_Transport_RecvResource_t *rr,
                                                 int32_t port,
                                                 const PAVO_Transport_Address_t *multicast,
                                                 int32_t) {
    // A non-null address is refused here whether or not it is multicast. Apart from that the port
    // number alone decides, since one segment serves one port.
    if (rr == nullptr || *rr == nullptr || multicast != nullptr) {
        return 0;
    }
    return static_cast<RecvResource *>(*rr)->port == port ? 1 : 0;
}

// Sharing takes no count and no reference, so there is nothing to undo.
int PAVO_Transport_Shmem_unshare_recvresource_rrEA(P *, const PAVO_Transport_RecvResource_t *,
                                                   int32_t, const PAVO_Transport_Address_t *,
                                                   int32_t) {
    return 1;
}

// Attaches a sender to the port's mutex, segment and semaphore. The resource must hold no
// attachment on entry, as the handles are reset without being detached. Returns 1 on success, and
// the caller stores that in attached; on 0 the resource is fully detached again and can be tried
// later.
int PAVO_Transport_Shmem_attach_writer(P *self, SendResource *resource, int32_t port) {
    PAVO_Transport_Shmem *shmem = shmemOf(self);
    const PAVO_Transport_Shmem_Property_t &p = shmem->property;
    const uint32_t mutexKey = key(p.mutexKeyOffset, p.mutexKeyFactor, port);
    const uint32_t segKey = key(p.segmentKeyOffset, p.segmentKeyFactor, port);
    const uint32_t semKey = key(p.semaphoreKeyOffset, p.semaphoreKeyFactor, port);
    // Saved because the new count is stored before the semaphore is attached. If a later step
    // fails the old value comes back, so the resource keeps the count of its last complete
    // attachment.
    const int32_t rememberedIncarnation = resource->incarnation;
    resetHandles(&resource->mutex, &resource->semaphore, &resource->segment);
    resource->header = nullptr;

    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    if (!MOXOsapiSharedMemorySemMutex_attach(&resource->mutex, &status,
                                             static_cast<int32_t>(mutexKey), kMutex)) {
        // A missing mutex just means that no receiver has opened the port yet, so it is not
        // logged.
        if (status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
            logResourceFailure(MOX_LOG_BIT_EXCEPTION, "mutex", mutexKey);
        }
        resource->mutex.semId = -1;
        return 0;
    }
    // Not attached while it is held: a later send tries again.
    if (pavo::osapi::semMutexTakeWithin(&resource->mutex, &status, kMutex, kPortMutexWait) !=
        pavo::osapi::SemTake::Taken) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE);
        MOXOsapiSharedMemorySemMutex_detach(&resource->mutex, kMutex);
        resource->mutex.semId = -1;
        return 0;
    }
    bool ok = false;
    Header *header = nullptr;
    // Each test relies on the ones before it: mapped, large enough for a header, right format,
    // queue inside the mapping, messages large enough. The first that fails ends the chain with ok
    // still false, and the mutex is given back below in either case.
    if (!MOXOsapiSharedMemorySegment_attach(&resource->segment, &status, segKey)) {
        if (status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
            logResourceFailure(MOX_LOG_BIT_EXCEPTION, "segment", segKey);
        }
    } else if ((header = headerOf(&resource->segment)) == nullptr) {
        logInitFailure("segment address");
    } else if (!PAVO_Transport_Shmem_is_segment_compatible(header, 0, p.major_version)) {
        ShmLogText(MOX_LOG_BIT_EXCEPTION,
                   "incompatible shared memory segment found.\n  All applications using PAVO "
                   "must use compatible shared memory protocols.\n");
    } else if (!attachQueueChecked(&resource->segment, header, &resource->queue)) {
        // logged
    } else if (resource->queue.messageSizeMax < p.parent.message_size_max) {
        // The receiver's queue may allow larger messages than this sender needs, but not smaller
        // ones: a sender set to 65536 bytes is refused by a queue made for 9216.
        ShmLogText(MOX_LOG_BIT_EXCEPTION,
                   "incompatible shared memory segment found.\n   Found segment with max "
                   "message size %d.  Needed %d.\n",
                   resource->queue.messageSizeMax, p.parent.message_size_max);
    } else {
        // Read with the port mutex held, so a receiver that is setting the port up or closing it
        // under the same mutex cannot change the count between this load and the checks above.
        resource->incarnation = pavo::loadAcquire(header->incarnation);
        resource->header = header;
        if (!MOXOsapiSharedMemorySemMutex_attach(&resource->semaphore, &status,
                                                 static_cast<int32_t>(semKey), kSemaphore)) {
            logResourceFailure(MOX_LOG_BIT_EXCEPTION, "semaphore", semKey);
            resource->semaphore.semId = -1;
        } else {
            resource->port = port;
            ok = true;
        }
    }
    // The mutex is given back but its handle stays attached after success, until detachWriter
    // releases it.
    if (!MOXOsapiSharedMemorySemMutex_give(&resource->mutex, &status, kMutex)) {
        if (ok) {
            // Without a proper give the attachment does not count as complete, so it is undone. If
            // it had failed already, the message goes out at the local level instead.
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
            ok = false;
        } else {
            PAVO_TransportLog_local(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
        }
    }
    if (!ok) {
        // No header means that the segment was not mapped, so its identifier is put back to the
        // unattached value before the rest is released.
        if (resource->segment.header == nullptr) {
            resource->segment.segmentId = -1;
        }
        detachWriter(resource);
        resource->incarnation = rememberedIncarnation;
        return 0;
    }
    return 1;
}

int PAVO_Transport_Shmem_create_sendresource_srEA(P *self, PAVO_Transport_SendResource_t *out,
                                                  const PAVO_Transport_Address_t *, int32_t port,
                                                  int32_t) {
    if (out == nullptr) {
        return 0;
    }
    SendResource *resource = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&resource, struct PAVO_Transport_Shmem_SendResource)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(SendResource)));
        return 0;
    }
    resetHandles(&resource->mutex, &resource->semaphore, &resource->segment);
    resource->port = port;
    // Made before the attachment, so that a failure here has just the memory to free.
    resource->localMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (resource->localMutex == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sendMutex");
        MOXOsapiHeap_freeStructure(resource);
        return 0;
    }
    // A port that does not exist yet is attached by a later send.
    resource->attached = PAVO_Transport_Shmem_attach_writer(self, resource, port);
    *out = resource;
    return 1;
}

// Detaches from the port and leaves its objects alone, as they belong to the receiver. With
// attached at 0 there is nothing to release, because a failed PAVO_Transport_Shmem_attach_writer
// has cleaned up after itself.
void PAVO_Transport_Shmem_destroy_sendresource_srEA(P *, const PAVO_Transport_SendResource_t *sr) {
    if (sr == nullptr || *sr == nullptr) {
        return;
    }
    auto *resource = static_cast<SendResource *>(*sr);
    if (resource->attached) {
        detachWriter(resource);
    }
    MOXOsapiSemaphore_delete(resource->localMutex);
    MOXOsapiHeap_freeStructure(resource);
}

// The address is ignored: a sender is tied to a port, so equal port numbers are enough to share
// it.
int PAVO_Transport_Shmem_share_sendresource_srEA(P *, const PAVO_Transport_SendResource_t *sr,
                                                 const PAVO_Transport_Address_t *, int32_t port,
                                                 int32_t) {
    if (sr == nullptr || *sr == nullptr) {
        return 0;
    }
    return static_cast<SendResource *>(*sr)->port == port ? 1 : 0;
}

int PAVO_Transport_Shmem_unshare_sendresource_srEA(P *, const PAVO_Transport_SendResource_t *,
                                                   const PAVO_Transport_Address_t *, int32_t,
                                                   int32_t) {
    return 1;
}

// Tests whether a receiver is present at the port and whether the address is its own, without
// keeping an attachment. Either output may be null. A segment can exist and still be unreachable,
// when its format or its address does not match.
void PAVO_Transport_Shmem_check_locator_reachability(P *self, int32_t *segment_exists_out,
                                                     int32_t *reachable_out,
                                                     const PAVO_Transport_Address_t *address,
                                                     int32_t port) {
    // Both outputs are cleared before anything can fail, so each early return reads as no segment
    // and not reachable.
    if (segment_exists_out != nullptr) {
        *segment_exists_out = 0;
    }
    if (reachable_out != nullptr) {
        *reachable_out = 0;
    }
    PAVO_Transport_Shmem *shmem = shmemOf(self);
    const PAVO_Transport_Shmem_Property_t &p = shmem->property;
    MOXOsapiSharedMemorySemMutex mutex;
    // Needed just because resetHandles takes three handles; the semaphore plays no part in this
    // check.
    MOXOsapiSharedMemorySemMutex unused;
    MOXOsapiSharedMemorySegment segment;
    resetHandles(&mutex, &unused, &segment);
    const uint32_t mutexKey = key(p.mutexKeyOffset, p.mutexKeyFactor, port);
    const uint32_t segKey = key(p.segmentKeyOffset, p.segmentKeyFactor, port);
    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    if (!MOXOsapiSharedMemorySemMutex_attach(&mutex, &status, static_cast<int32_t>(mutexKey),
                                             kMutex)) {
        if (status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
            logResourceFailure(MOX_LOG_BIT_EXCEPTION, "mutex", mutexKey);
        }
        return;
    }
    // Held by someone else for longer than a sender keeps it: the port is
    // unknown for now.
    if (pavo::osapi::semMutexTakeWithin(&mutex, &status, kMutex, kPortMutexWait) !=
        pavo::osapi::SemTake::Taken) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE);
        MOXOsapiSharedMemorySemMutex_detach(&mutex, kMutex);
        return;
    }
    if (MOXOsapiSharedMemorySegment_attach(&segment, &status, segKey)) {
        if (segment_exists_out != nullptr) {
            *segment_exists_out = 1;
        }
        const Header *header = headerOf(&segment);
        if (header != nullptr &&
            PAVO_Transport_Shmem_is_segment_compatible(header, 0, p.major_version)) {
            // A bit count of -96 gives 96 bits and so 12 bytes to compare.
            const int32_t bits = p.parent.address_bit_count < 0 ? -p.parent.address_bit_count
                                                                : p.parent.address_bit_count;
            size_t bytes = static_cast<size_t>(bits / 8);
            unsigned char expected[16] = {};
            // Mode 2 compares with the GUID prefix in this transport's own property, which fills
            // 12 bytes, hence the cap. Other modes compare with the host address that the receiver
            // wrote into the segment header.
            if (p.shmem_mode == 2) {
                guidPrefixBytes(p.parent, expected);
                bytes = bytes > 12 ? 12 : bytes;
            } else {
                std::memcpy(expected, header->hostId, sizeof(expected));
            }
            // A null address counts as not matching, so the port is then reported as existing but
            // unreachable.
            const bool same = address != nullptr &&
                              std::memcmp(address->network_ordered_value, expected, bytes) == 0;
            if (reachable_out != nullptr) {
                *reachable_out = same ? 1 : 0;
            }
        }
        MOXOsapiSharedMemorySegment_detach(&segment);
    } else if (status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
        logResourceFailure(MOX_LOG_BIT_EXCEPTION, "segment", segKey);
    }
    if (!MOXOsapiSharedMemorySemMutex_give(&mutex, &status, kMutex)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    MOXOsapiSharedMemorySemMutex_detach(&mutex, kMutex);
}

// The flag is set by openSegment, so a transport can turn invalid long after it was created, when
// a receive port is opened.
int PAVO_Transport_Shmem_is_valid(P *self) {
    return self != nullptr && !shmemOf(self)->invalid ? 1 : 0;
}

const char *PAVO_Transport_Shmem_get_class_name_cEA(P *) {
    return PAVO_TRANSPORT_SHMEM_CLASS_NAME;
}

int PAVO_Transport_Shmem_string_to_address_cEA(P *, PAVO_Transport_Address_t *, const char *) {
    // Text is refused whatever it says, and the address is not written.
    return 0;
}

int PAVO_Transport_Shmem_get_receive_interfaces_cEA(P *self, int32_t *found_more_than_provided,
                                                    int32_t *interface_reported_count,
                                                    PAVO_Transport_Interface_t *interface_array,
                                                    int32_t interface_array_size) {
    // Without room for an entry the call still succeeds. It reports that there is more than fits
    // and leaves the count unwritten, so callers have to look at the flag first.
    if (interface_array_size <= 0 || interface_array == nullptr) {
        if (found_more_than_provided != nullptr) {
            *found_more_than_provided = 1;
        }
        return 1;
    }
    if (found_more_than_provided != nullptr) {
        *found_more_than_provided = 0;
    }
    if (interface_reported_count != nullptr) {
        *interface_reported_count = 1;
    }
    // There is exactly one interface, whatever the size of the array. Its address is the
    // configured host_id.
    std::memset(&interface_array[0], 0, sizeof(interface_array[0]));
    interface_array[0].transport_classid = PAVO_TRANSPORT_CLASSID_SHMEM;
    interface_array[0].address = shmemOf(self)->property.host_id;
    return 1;
}

int PAVO_Transport_Shmem_register_listener_cEA(P *, const PAVO_Transport_Listener *) {
    return 1;
}

// Also cleans up after PAVO_Transport_Shmem_newI when that fails part way, so the UDP parts and
// the clock are tested before they are released. worker may be null in that case.
void PAVO_Transport_Shmem_delete_cEA(P *self, struct REDAWorker *worker) {
    if (self == nullptr) {
        return;
    }
    PAVO_Transport_Shmem *shmem = shmemOf(self);
    if (shmem->udpDebugTransport != nullptr) {
        // The send resource goes first, since it is destroyed through the UDP transport that made
        // it.
        if (shmem->udpDebugSendResource != nullptr) {
            shmem->udpDebugTransport->destroy_sendresource_srEA(shmem->udpDebugTransport,
                                                                &shmem->udpDebugSendResource);
        }
        shmem->udpDebugTransport->delete_cEA(shmem->udpDebugTransport, worker);
    }
    // The value records which kind of clock was made, because each has its own delete function.
    // With any other value the clock came from the caller or does not exist, and is left alone.
    if (shmem->ownsDeStuckClock == 1) {
        MOXMonotonicClock_delete(shmem->deStuckClock);
    } else if (shmem->ownsDeStuckClock == 2) {
        MOXSystemClock_delete(shmem->deStuckClock);
    }
    PAVO_Transport_Property_finalize(&shmem->property.parent);
    std::memset(shmem, 0, sizeof(*shmem));
    MOXOsapiHeap_freeStructure(shmem);
}

} // extern "C"

// Creates the transport, or returns null after releasing what was built. No port is opened here;
// that happens later through the function pointers set below.
extern "C" P *PAVO_Transport_Shmem_newI(const PAVO_Transport_Shmem_Property_t *property,
                                        struct MOXClock *clock) {
    PAVO_Transport_Shmem *shmem = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&shmem, struct PAVO_Transport_Shmem)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(PAVO_Transport_Shmem)));
        return nullptr;
    }
    P *self = &shmem->parent;
    const PAVO_Transport_Shmem_Property_t &given =
        property != nullptr ? *property : PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    // The whole property is assigned first, then its parent part is copied once more through its
    // own function, to match the finalize call in PAVO_Transport_Shmem_delete_cEA.
    shmem->property = given;
    if (!PAVO_Transport_Property_copy(&shmem->property.parent, &given.parent)) {
        PAVO_Transport_Shmem_delete_cEA(self, nullptr);
        return nullptr;
    }
    shmem->invalid = 0;
    // Points into this object's own copy, so it stays valid as long as the transport does and
    // shows later changes such as the lower gather limit.
    self->property = &shmem->property.parent;
    if (!verifyProperty(shmem->property)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_s, "Invalid transport properties.");
        PAVO_Transport_Shmem_delete_cEA(self, nullptr);
        return nullptr;
    }
    if (shmem->property.enable_udp_debugging && !startUdpDebugging(shmem)) {
        PAVO_Transport_Shmem_delete_cEA(self, nullptr);
        return nullptr;
    }

    // The table is filled after the last step that can fail. Error paths above therefore call
    // PAVO_Transport_Shmem_delete_cEA by name, as self->delete_cEA is not set yet.
    self->send = PAVO_Transport_Shmem_send;
    self->receive_rEA = PAVO_Transport_Shmem_receive_rEA;
    self->return_loaned_buffer_rEA = PAVO_Transport_Shmem_return_loaned_buffer_rEA;
    self->unblock_receive_rrEA = PAVO_Transport_Shmem_unblock_receive_rrEA;
    self->create_recvresource_rrEA = PAVO_Transport_Shmem_create_recvresource_rrEA;
    self->destroy_recvresource_rrEA = PAVO_Transport_Shmem_destroy_recvresource_rrEA;
    self->share_recvresource_rrEA = PAVO_Transport_Shmem_share_recvresource_rrEA;
    self->unshare_recvresource_rrEA = PAVO_Transport_Shmem_unshare_recvresource_rrEA;
    self->create_sendresource_srEA = PAVO_Transport_Shmem_create_sendresource_srEA;
    self->destroy_sendresource_srEA = PAVO_Transport_Shmem_destroy_sendresource_srEA;
    self->share_sendresource_srEA = PAVO_Transport_Shmem_share_sendresource_srEA;
    self->unshare_sendresource_srEA = PAVO_Transport_Shmem_unshare_sendresource_srEA;
    self->get_class_name_cEA = PAVO_Transport_Shmem_get_class_name_cEA;
    self->string_to_address_cEA = PAVO_Transport_Shmem_string_to_address_cEA;
    self->get_receive_interfaces_cEA = PAVO_Transport_Shmem_get_receive_interfaces_cEA;
    self->get_transport_receive_context = PAVO_Transport_Shmem_get_transport_receive_context_cEA;
    self->get_transport_send_context = PAVO_Transport_Shmem_get_transport_send_context_cEA;
    self->register_listener_cEA = PAVO_Transport_Shmem_register_listener_cEA;
    self->delete_cEA = PAVO_Transport_Shmem_delete_cEA;

    shmem->statClock = clock;
    shmem->deStuckClock = clock;
    // Without a clock from the caller a private one is made, monotonic by preference because it
    // does not jump when the system time is set. statClock stays null in that case.
    if (clock == nullptr) {
        if ((shmem->deStuckClock = MOXMonotonicClock_new()) != nullptr) {
            shmem->ownsDeStuckClock = 1;
        } else if ((shmem->deStuckClock = MOXSystemClock_new()) != nullptr) {
            shmem->ownsDeStuckClock = 2;
        } else {
            // A missing clock is no reason to fail: the transport is still returned.
            PAVO_TransportLog_warn(
                kSubmodule, &MOX_LOG_ANY_s,
                "no clock available: shmem will be unable to de-stuck locked writers");
        }
    }
    return self;
}
