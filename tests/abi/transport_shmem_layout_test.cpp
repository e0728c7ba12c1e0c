// Layouts of the shared-memory transport: the segment header other processes
// read, and the property and resource records.
#include <gtest/gtest.h>

#include <cstddef>

#include "transport/transport_shmem.h"

TEST(TransportShmemLayout, SegmentHeader) {
    using H = PAVO_Transport_Shmem_SegmentHeader;
    static_assert(sizeof(H) == 40);
    static_assert(offsetof(H, magic) == 0);
    static_assert(offsetof(H, majorVersion) == 4);
    static_assert(offsetof(H, minorVersion) == 6);
    static_assert(offsetof(H, queueOffset) == 8);
    static_assert(offsetof(H, incarnation) == 12);
    static_assert(offsetof(H, segmentSize) == 16);
    static_assert(offsetof(H, hostId) == 20);
    static_assert(offsetof(H, reserved) == 36);
    SUCCEED();
}

TEST(TransportShmemLayout, Property) {
    using Pr = PAVO_Transport_Shmem_Property_t;
    static_assert(offsetof(Pr, parent) == 0);
    static_assert(offsetof(Pr, received_message_count_max) == sizeof(PAVO_Transport_Property_t));
    static_assert(offsetof(Pr, udp_debugging_address) == offsetof(Pr, enable_udp_debugging) + 4);
    static_assert(offsetof(Pr, udp_debugging_port) == offsetof(Pr, udp_debugging_address) + 16);
    static_assert(offsetof(Pr, mutexKeyFactor) == offsetof(Pr, segmentKeyOffset) + 20);
    static_assert(offsetof(Pr, host_id) == offsetof(Pr, shmem_mode) + 4);
    static_assert(offsetof(Pr, major_version) == offsetof(Pr, host_id) + 16);
    EXPECT_EQ(64, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.received_message_count_max);
    EXPECT_EQ(1048576, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.receive_buffer_size);
    EXPECT_EQ(7399, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.udp_debugging_port);
    EXPECT_EQ(0x400000u, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.segmentKeyOffset);
    EXPECT_EQ(0x800000u, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.semaphoreKeyOffset);
    EXPECT_EQ(0xB00000u, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.mutexKeyOffset);
    EXPECT_EQ(1000u, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.maxAllowedWriterDurationMillisec);
    EXPECT_EQ(2, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.major_version);
    EXPECT_EQ(
        239, PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT.udp_debugging_address.network_ordered_value[12]);
}

TEST(TransportShmemLayout, Resources) {
    static_assert(offsetof(PAVO_Transport_Shmem_RecvResource, port) == 0);
    static_assert(offsetof(PAVO_Transport_Shmem_SendResource, port) == 0);
    static_assert(offsetof(PAVO_Transport_Shmem_RecvResource, mutex) <
                  offsetof(PAVO_Transport_Shmem_RecvResource, semaphore));
    static_assert(offsetof(PAVO_Transport_Shmem_SendResource, incarnation) <
                  offsetof(PAVO_Transport_Shmem_SendResource, localMutex));
    SUCCEED();
}
