/* The shared-memory transport's instance and helpers shared by its sources
 * (private to the module). */
#ifndef Shmem_h
#define Shmem_h
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "clock/clock_clock.h"
#include "transport/transport_shmem.h"
#include "transport/transport_udp.h"

struct PAVO_Transport_Shmem {
    PAVO_Transport_Plugin parent;
    PAVO_Transport_Shmem_Property_t property;
    int32_t lastAutoPort;
    MOXClock *statClock;
    MOXClock *deStuckClock;
    int32_t ownsDeStuckClock; /* 1 monotonic, 2 system clock made here */
    PAVO_Transport_Plugin *udpDebugTransport;
    PAVO_Transport_UDP_InterfaceListener udpDebugListener;
    PAVO_Transport_SendResource_t udpDebugSendResource;
    int32_t invalid;
};

static_assert(std::is_standard_layout_v<PAVO_Transport_Shmem>);
static_assert(offsetof(PAVO_Transport_Shmem, parent) == 0);
static_assert(sizeof(PAVO_Transport_Shmem_SegmentHeader) ==
              PAVO_TRANSPORT_SHMEM_SEGMENT_HEADER_SIZE);
static_assert(offsetof(PAVO_Transport_Shmem_SegmentHeader, queueOffset) == 8);
static_assert(offsetof(PAVO_Transport_Shmem_SegmentHeader, incarnation) == 12);
static_assert(offsetof(PAVO_Transport_Shmem_SegmentHeader, segmentSize) == 16);
static_assert(offsetof(PAVO_Transport_Shmem_SegmentHeader, hostId) == 20);

namespace pavo::transport::shmem {

constexpr int kSubmodule = 0x40;

// Longest wait for a port's mutex when someone else holds it (a reachability
// check, attaching a writer, a send, and opening or closing our own port);
// senders hold it for microseconds, but whoever can open the set at the
// port's key can hold it for as long as they like.
constexpr int64_t kPortMutexWait = 50 * 1000 * 1000;

inline PAVO_Transport_Shmem *shmemOf(PAVO_Transport_Plugin *self) {
    return reinterpret_cast<PAVO_Transport_Shmem *>(self);
}

inline uint32_t key(uint32_t offset, uint32_t factor, int32_t port) {
    return offset + factor * static_cast<uint32_t>(port);
}

/* The fields of a segment header, each read once from the mapped segment:
 * the port's other processes may write the header while it is checked, so a
 * value is checked and used as read, never read again. */
struct HeaderFields {
    uint32_t magic;
    uint16_t majorVersion;
    uint16_t minorVersion;
    int32_t queueOffset;
    int32_t incarnation;
    int32_t segmentSize;
};
/* header points at PAVO_TRANSPORT_SHMEM_SEGMENT_HEADER_SIZE mapped bytes. */
HeaderFields readHeader(const PAVO_Transport_Shmem_SegmentHeader *header);

/* The layout of the queue for a transport major version; false when the
 * major version is not one of 1..5. */
bool queueVersion(int16_t major, REDAConcurrentQueueVersion *out);

/* Checks a mapped segment against what the kernel says it holds and
 * attaches its queue: header offset 40, the header's size and the queue's
 * whole extent inside the segment. 1 ok, 0 refused (logged). */
int attachQueueChecked(const MOXOsapiSharedMemorySegment *segment,
                       const PAVO_Transport_Shmem_SegmentHeader *header,
                       REDAConcurrentQueue *queue);

/* A writer pid as the queue stores it is dead when not positive or gone. */
bool writerIsDead(int32_t pid);

/* The process holding the reservation at the head of the queue, as the
 * state snapshot info found it: the slot's cookie, or, while its writer
 * commits it (the commit clears the cookie, then publishes the size), the
 * writer's pid that 12-byte slot entries keep beside it. 0 when the slot
 * entry names nobody (8-byte entries during a commit). */
int32_t reservationWriter(REDAConcurrentQueue *queue, const REDAConcurrentQueueStateInfo &info);

} // namespace pavo::transport::shmem

#endif
