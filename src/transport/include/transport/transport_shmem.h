/* transport/transport_shmem.h: the shared-memory transport (class id
 * 0x01000000, "shmem"). Every receive port is one System V segment holding a
 * 40-byte header and a concurrent queue, with an inter-process mutex and
 * semaphore; the receiving process creates them, senders attach. Segments
 * and semaphores are made with the platform's permissions (0600 unless
 * widened) and are never taken over from another user. */
#ifndef transport_shmem_h
#define transport_shmem_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_sharedMemory.h"
#include "reda/reda_concurrentQueue.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct MOXOsapiSemaphore;

#define PAVO_TRANSPORT_SHMEM_CLASS_NAME "shmem"
#define PAVO_TRANSPORT_SHMEM_SEGMENT_MAGIC 0xCE444453u
#define PAVO_TRANSPORT_SHMEM_SEGMENT_HEADER_SIZE 40

/* The segment header, host byte order; the queue follows at queueOffset. */
struct PAVO_Transport_Shmem_SegmentHeader {
    uint32_t magic;
    uint16_t majorVersion;
    uint16_t minorVersion; /* always 0 */
    int32_t queueOffset;   /* 40 */
    int32_t incarnation;   /* bumped by a receiver that gives the segment up */
    int32_t segmentSize;   /* queue size + 40 */
    unsigned char hostId[16];
    int32_t reserved;
};

typedef struct PAVO_Transport_Shmem_Property_t {
    PAVO_Transport_Property_t parent;
    int32_t received_message_count_max; /* at least 1 */
    int32_t receive_buffer_size;        /* at least message_size_max */
    int32_t enable_udp_debugging;
    PAVO_Transport_Address_t udp_debugging_address;
    int32_t udp_debugging_port;
    uint32_t segmentKeyOffset;
    uint32_t segmentKeyFactor;
    uint32_t semaphoreKeyOffset;
    uint32_t semaphoreKeyFactor;
    uint32_t mutexKeyOffset;
    uint32_t mutexKeyFactor;
    uint32_t maxAllowedWriterDurationMillisec;
    int32_t shmem_mode; /* 0 normal, 1 refuses to receive, 2 GUID-prefix locators */
    PAVO_Transport_Address_t host_id;
    int16_t major_version; /* 1..5; 3 is deprecated */
} PAVO_Transport_Shmem_Property_t;

/* 64 messages in 1 MiB of at most 64 KiB each, keys 0x400000 / 0x800000 /
 * 0xB00000 + port, major version 2. */
PAVO_EXPORT extern const PAVO_Transport_Shmem_Property_t PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT;

/* One per receive port; only its receive thread reads the queue. */
struct PAVO_Transport_Shmem_RecvResource {
    int32_t port;
    struct MOXOsapiSharedMemorySemMutex mutex;
    struct MOXOsapiSharedMemorySemMutex semaphore;
    struct MOXOsapiSharedMemorySegment segment;
    struct PAVO_Transport_Shmem_SegmentHeader *header;
    struct REDAConcurrentQueue queue;
    int32_t unblocked;
    int32_t semaphoreRemovedReported;
    int32_t pid;
};

/* One per destination port; localMutex guards attached and sendCount. */
struct PAVO_Transport_Shmem_SendResource {
    int32_t port;
    struct MOXOsapiSharedMemorySemMutex mutex;
    struct MOXOsapiSharedMemorySemMutex semaphore;
    struct MOXOsapiSharedMemorySegment segment;
    struct PAVO_Transport_Shmem_SegmentHeader *header;
    struct REDAConcurrentQueue queue;
    int32_t incarnation;
    int32_t attached;
    int32_t sendCount;
    struct MOXOsapiSemaphore *localMutex;
};

/* The transport, or NULL (logged). property NULL uses the defaults and is
 * copied otherwise; clock (may be NULL) stamps statistics and times stuck
 * writers. */
PAVO_EXPORT PAVO_Transport_Plugin *
PAVO_Transport_Shmem_newI(const PAVO_Transport_Shmem_Property_t *property, struct MOXClock *clock);
/* Receive and send resources must be destroyed first. */
PAVO_EXPORT void PAVO_Transport_Shmem_delete_cEA(PAVO_Transport_Plugin *transport,
                                                 struct REDAWorker *worker);
/* 1 unless a segment failure or shmem_mode 1 made the transport refuse to
 * receive. */
PAVO_EXPORT int PAVO_Transport_Shmem_is_valid(PAVO_Transport_Plugin *transport);

PAVO_EXPORT int PAVO_Transport_Shmem_create_recvresource_rrEA(
    PAVO_Transport_Plugin *transport, PAVO_Transport_RecvResource_t *resource_out,
    int32_t *port_inout, const PAVO_Transport_Address_t *multicast_address, int32_t reserved);
PAVO_EXPORT void
PAVO_Transport_Shmem_destroy_recvresource_rrEA(PAVO_Transport_Plugin *transport,
                                               const PAVO_Transport_RecvResource_t *resource);
PAVO_EXPORT int
PAVO_Transport_Shmem_create_sendresource_srEA(PAVO_Transport_Plugin *transport,
                                              PAVO_Transport_SendResource_t *resource_out,
                                              const PAVO_Transport_Address_t *destination_address,
                                              int32_t destination_port, int32_t transport_priority);
PAVO_EXPORT void
PAVO_Transport_Shmem_destroy_sendresource_srEA(PAVO_Transport_Plugin *transport,
                                               const PAVO_Transport_SendResource_t *resource);
/* Attaches a send resource to the port's segment; 1 or 0 (quietly when the
 * port does not exist). */
PAVO_EXPORT int
PAVO_Transport_Shmem_attach_writer(PAVO_Transport_Plugin *transport,
                                   struct PAVO_Transport_Shmem_SendResource *resource,
                                   int32_t port);
PAVO_EXPORT int
PAVO_Transport_Shmem_is_segment_compatible(const struct PAVO_Transport_Shmem_SegmentHeader *header,
                                           int32_t required_size, int16_t major_version);
PAVO_EXPORT void PAVO_Transport_Shmem_check_locator_reachability(
    PAVO_Transport_Plugin *transport, int32_t *segment_exists_out, int32_t *reachable_out,
    const PAVO_Transport_Address_t *address, int32_t port);

/* 1 when the message is queued and the port signalled, else 0. */
PAVO_EXPORT int PAVO_Transport_Shmem_send(PAVO_Transport_Plugin *transport,
                                          const PAVO_Transport_SendResource_t *resource,
                                          const PAVO_Transport_Address_t *destination_address,
                                          int32_t destination_port, int32_t transport_priority,
                                          const struct REDABuffer *buffers, int32_t buffer_count,
                                          struct REDAWorker *worker);
/* 1 with a message lent in place (until its return), 1 with length 0 when
 * woken without one, 0 on failure. */
PAVO_EXPORT int PAVO_Transport_Shmem_receive_rEA(PAVO_Transport_Plugin *transport,
                                                 PAVO_Transport_Message_t *message_out,
                                                 const struct REDABuffer *buffer_in,
                                                 const PAVO_Transport_RecvResource_t *resource,
                                                 struct REDAWorker *worker);
PAVO_EXPORT void PAVO_Transport_Shmem_return_loaned_buffer_rEA(
    PAVO_Transport_Plugin *transport, const PAVO_Transport_RecvResource_t *resource,
    PAVO_Transport_Message_t *message, struct REDAWorker *worker);
PAVO_EXPORT int
PAVO_Transport_Shmem_unblock_receive_rrEA(PAVO_Transport_Plugin *transport,
                                          const PAVO_Transport_RecvResource_t *resource,
                                          struct REDAWorker *worker);
/* Capture contexts: shared-memory addresses are "shmem_prefix" and a process
 * id in network order. */
PAVO_EXPORT void PAVO_Transport_Shmem_get_transport_send_context_cEA(
    PAVO_Transport_Plugin *transport, PAVO_Transport_Context_t *context_out,
    const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port);
PAVO_EXPORT void PAVO_Transport_Shmem_get_transport_receive_context_cEA(
    PAVO_Transport_Plugin *transport, PAVO_Transport_Context_t *context_out,
    const PAVO_Transport_RecvResource_t *resource, void *transport_source_param);
/* Releases the slot of a dead writer; 1 when a slot was released. */
PAVO_EXPORT int
PAVO_Transport_Shmem_deStuckWriter_readEA(struct REDAConcurrentQueue *queue,
                                          const struct REDAConcurrentQueueStateInfo *state);
PAVO_EXPORT int PAVO_Transport_Shmem_SendResource_decrease_send_count(
    struct PAVO_Transport_Shmem_SendResource *resource, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
