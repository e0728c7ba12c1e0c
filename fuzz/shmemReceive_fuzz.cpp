// The shared-memory transport over a corrupted segment image: a port with a
// few queued messages whose header and queue bytes the input overwrites, then
// read by its receiver, written by a sender attached before the overwrite,
// attached by a new sender and taken over by a second receiver. The first
// byte's bit 1 has the receiver hold the first message lent across the
// overwrite, bit 2 hold what it reads and give it back in the reverse order.
// Runs in a private IPC namespace when allowed, and on keys of its own
// process otherwise.
#include <sched.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "log/log_mask.h"
#include "transport/transport_shmem.h"

namespace {

PAVO_Transport_Shmem_Property_t g_property;
constexpr int32_t kPort = 1;

// Reads up to 8 messages; with hold, keeps each one lent until the end and
// gives them back last first.
void drain(PAVO_Transport_Plugin *t, PAVO_Transport_RecvResource_t r, bool hold) {
    volatile unsigned sum = 0;
    PAVO_Transport_Message_t lent[8]{};
    int count = 0;
    for (; count < 8; ++count) {
        PAVO_Transport_Message_t &m = lent[count];
        if (t->receive_rEA(t, &m, nullptr, &r, nullptr) != 1 || m.buffer.length <= 0) {
            t->return_loaned_buffer_rEA(t, &r, &m, nullptr);
            break;
        }
        for (int32_t j = 0; j < m.buffer.length; ++j) {
            sum = sum + static_cast<unsigned char>(m.buffer.pointer[j]);
        }
        PAVO_Transport_Context_t ctx{};
        t->get_transport_receive_context(t, &ctx, &r, m.transport_source_param);
        if (!hold) {
            t->return_loaned_buffer_rEA(t, &r, &m, nullptr);
        }
    }
    while (hold && count > 0) {
        --count;
        t->return_loaned_buffer_rEA(t, &r, &lent[count], nullptr);
    }
}

int send(PAVO_Transport_Plugin *t, PAVO_Transport_SendResource_t s, const char *text) {
    REDABuffer b{static_cast<int32_t>(std::strlen(text)), const_cast<char *>(text)};
    return t->send(t, &s, nullptr, kPort, 0, &b, 1, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PAVO_Transport_Log_setDependencyInstrumentationMask(0);
    g_property = PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    g_property.parent.properties_bitmap |= PAVO_TRANSPORT_PROPERTY_BIT_POLLED;
    g_property.parent.message_size_max = 128;
    g_property.received_message_count_max = 6;
    g_property.receive_buffer_size = 1024;
    g_property.major_version = 4;
    if (unshare(CLONE_NEWIPC) != 0) {
        const uint32_t base = 0x5F000000u + (static_cast<uint32_t>(getpid()) & 0xFFFFu) * 4u;
        g_property.segmentKeyOffset = base;
        g_property.semaphoreKeyOffset = base + 0x01000000u;
        g_property.mutexKeyOffset = base + 0x02000000u;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    PAVO_Transport_Shmem_Property_t p = g_property;
    p.major_version = (data[0] & 1) != 0 ? 4 : 2;
    PAVO_Transport_Plugin *rx = PAVO_Transport_Shmem_newI(&p, nullptr);
    PAVO_Transport_Plugin *tx = PAVO_Transport_Shmem_newI(&p, nullptr);
    PAVO_Transport_RecvResource_t r1 = nullptr;
    int32_t port = kPort;
    if (rx != nullptr && tx != nullptr &&
        rx->create_recvresource_rrEA(rx, &r1, &port, nullptr, 0)) {
        PAVO_Transport_SendResource_t s = nullptr;
        tx->create_sendresource_srEA(tx, &s, nullptr, kPort, 0);
        send(tx, s, "first message");
        send(tx, s, "second");
        send(tx, s, "a third, longer message to wrap");
        const bool holdAcross = (data[0] & 2) != 0;
        const bool holdAll = (data[0] & 4) != 0;
        PAVO_Transport_Message_t early{};
        if (holdAcross) {
            rx->receive_rEA(rx, &early, nullptr, &r1, nullptr);
        }

        // Overwrite the header and the start of the queue with the input.
        auto *res = static_cast<PAVO_Transport_Shmem_RecvResource *>(r1);
        auto *image = reinterpret_cast<unsigned char *>(res->header);
        const size_t span = static_cast<size_t>(res->header->segmentSize);
        for (size_t i = 1; i < size && i - 1 < span; ++i) {
            image[i - 1] ^= data[i];
        }
        // A sender attached before the overwrite writes after it, with the
        // limits it attached with over the overwritten state.
        send(tx, s, "written over the scribble");
        drain(rx, r1, holdAll);
        if (holdAcross) {
            rx->return_loaned_buffer_rEA(rx, &r1, &early, nullptr);
        }
        send(tx, s, "and after the drain");
        tx->destroy_sendresource_srEA(tx, &s);

        PAVO_Transport_SendResource_t s2 = nullptr;
        tx->create_sendresource_srEA(tx, &s2, nullptr, kPort, 0);
        send(tx, s2, "after");
        int32_t exists = 0, reachable = 0;
        PAVO_Transport_Shmem_check_locator_reachability(tx, &exists, &reachable, &p.host_id, kPort);
        tx->destroy_sendresource_srEA(tx, &s2);

        // A second receiver takes the port over as if its owner had died.
        PAVO_Transport_Plugin *rx2 = PAVO_Transport_Shmem_newI(&p, nullptr);
        MOXOsapiSharedMemorySegment_setIgnoreTaskAlive(1);
        PAVO_Transport_RecvResource_t r2 = nullptr;
        int32_t port2 = kPort;
        const int taken =
            rx2 != nullptr && rx2->create_recvresource_rrEA(rx2, &r2, &port2, nullptr, 0);
        MOXOsapiSharedMemorySegment_setIgnoreTaskAlive(0);
        if (taken) {
            drain(rx2, r2, holdAll);
            rx2->destroy_recvresource_rrEA(rx2, &r2);
        }
        if (rx2 != nullptr) {
            rx2->delete_cEA(rx2, nullptr);
        }
        rx->destroy_recvresource_rrEA(rx, &r1);
    }
    if (tx != nullptr) {
        tx->delete_cEA(tx, nullptr);
    }
    if (rx != nullptr) {
        rx->delete_cEA(rx, nullptr);
    }
    return 0;
}
