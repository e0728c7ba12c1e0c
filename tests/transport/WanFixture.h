// Helpers of the WAN transport tests: a log capture of the transport's
// threads, waiting for a condition, a loopback peer that reports senders, a
// receive thread on one resource and a recording WAN listener.
#ifndef transport_WanFixture_h
#define transport_WanFixture_h
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "transport/transport_udpWan.h"
#include "transport/transport_udpv4.h"
#include "udp/UdpData.h"
#include <memory>

namespace wantest {

using namespace std::chrono_literals;

// Lets Transport own a plugin. A Transport must outlive each Receiver on it, because the Receiver
// keeps only the raw pointer.
struct Deleter {
    void operator()(PAVO_Transport_Plugin *p) const {
        if (p != nullptr) {
            p->delete_cEA(p, nullptr);
        }
    }
};
using Transport = std::unique_ptr<PAVO_Transport_Plugin, Deleter>;

// Log lines of every thread, with the transport's fatal errors, errors,
// warnings and local messages.
struct ThreadLogCapture : LogCapture {
    ThreadLogCapture() : LogCapture(0x0F) {}
};

// A statistics counter the ping or receive threads may be adding to.
inline uint64_t counter(const uint64_t &value) {
    // The atomic load gives a whole value from a plain uint64_t while another thread adds to it.
    // The counter may move on at once, so wait for a value with waitFor.
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

// The condition is tested before the clock, so it runs at least once and an immediate success
// costs no sleep. The steady clock ignores changes of the system time. A slow condition can
// overrun limit, which is looked at only between tests.
template <typename F> bool waitFor(F condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A UDP socket on 127.0.0.1 that reports the sender of what it receives.
struct Peer {
    int fd = -1;
    uint16_t port = 0;
    Peer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is 0 here, so the kernel picks one and getsockname reads it back.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t l = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~Peer() { close(fd); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    // Length received, or -1 after timeoutMs; *fromPort gets the sender's port.
    int receive(unsigned char *buffer, size_t n, int timeoutMs, uint16_t *fromPort = nullptr) {
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        // Stays zeroed when nothing arrives, so *fromPort becomes 0 on a time-out and does not
        // keep an older port.
        sockaddr_in from{};
        socklen_t l = sizeof(from);
        const ssize_t r = recvfrom(fd, buffer, n, 0, reinterpret_cast<sockaddr *>(&from), &l);
        if (fromPort != nullptr) {
            *fromPort = ntohs(from.sin_port);
        }
        return static_cast<int>(r);
    }
    // The result of sendto is not reported; a test has to judge by what arrives.
    void sendTo(const void *data, size_t n, uint16_t toPort) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(toPort);
        sendto(fd, data, n, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }
};

// Both vectors grow under one lock, so entry i of ports belongs to entry i of addresses. Code that
// reads them while notify may still run must hold m, as count does.
struct Notified {
    std::mutex m;
    std::vector<PAVO_Transport_Address_t> addresses;
    std::vector<uint32_t> ports;
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return addresses.size();
    }
    // data must be the Notified itself. The address is copied, so the caller's need not last
    // beyond the call.
    static void notify(void *data, const PAVO_Transport_Address_t *address, uint32_t port) {
        auto *self = static_cast<Notified *>(data);
        std::lock_guard<std::mutex> g(self->m);
        self->addresses.push_back(*address);
        self->ports.push_back(port);
    }
};

// A receive thread on one resource; it stops through the unblock token.
class Receiver {
  public:
    Receiver(const Transport &p, PAVO_Transport_RecvResource_t resource)
        : p_(p.get()), resource_(resource), thread_([this] { run(); }) {}
    // The order matters: with stop_ set first, the thread sees it once the unblock wakes it.
    // Unblocking first could let the loop enter another receive and leave join waiting. The join
    // keeps the members alive until run has returned.
    ~Receiver() {
        stop_ = true;
        p_->unblock_receive_rrEA(p_, &resource_, nullptr);
        thread_.join();
    }
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;
    int messages() const { return messages_.load(); }
    int failures() const { return failures_.load(); }

  private:
    void run() {
        // Large enough for any UDP datagram. The storage is used again for each message, so only
        // counts outlast a round.
        std::vector<char> storage(65536);
        const REDABuffer buffer = {static_cast<int32_t>(storage.size()), storage.data()};
        while (!stop_) {
            PAVO_Transport_Message_t m{};
            const int rc = p_->receive_rEA(p_, &m, &buffer, &resource_, nullptr);
            // A result of 1 with an empty buffer counts as neither message nor failure, and so
            // does a result other than 0 or 1.
            if (rc == 1 && m.buffer.length > 0) {
                ++messages_;
            } else if (rc == 0) {
                ++failures_;
            }
        }
    }
    PAVO_Transport_Plugin *p_;
    PAVO_Transport_RecvResource_t resource_;
    std::atomic<bool> stop_{false};
    std::atomic<int> messages_{0};
    std::atomic<int> failures_{0};
    // Must stay the last member: members are initialised in the order of declaration, and run uses
    // the others as soon as the thread starts.
    std::thread thread_;
};

inline PAVO_Transport_UDP *udp(const Transport &p) {
    return reinterpret_cast<PAVO_Transport_UDP *>(p.get());
}

inline uint32_t hostWord(const char *dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

struct RecvHandle {
    PAVO_Transport_RecvResource_t resource = nullptr;
    int32_t port = 0;
};

// The port goes in by pointer, so the handle carries whatever the transport leaves there. A failed
// creation is reported but does not end the test, and the handle is returned all the same.
inline RecvHandle createRecv(const Transport &p, int32_t rtpsPort) {
    RecvHandle h;
    h.port = rtpsPort;
    EXPECT_EQ(1, p->create_recvresource_rrEA(p.get(), &h.resource, &h.port, nullptr, 0));
    return h;
}

// r must be a send resource of the WAN transport, since neither cast checks it. The mapping still
// belongs to the resource.
inline PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *
mappingOf(PAVO_Transport_SendResource_t r) {
    return static_cast<PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *>(
        static_cast<PAVO_Transport_UDP_SendResource_t *>(r)->public_mapping);
}

// The port is copied out while the transport's mutex is held, so the value returned no longer
// depends on the shared mapping. The caller must not hold the mutex already, and r must have a
// mapping.
inline uint16_t mappedPort(PAVO_Transport_UDP *t, PAVO_Transport_SendResource_t r) {
    MOXOsapiSemaphore_take(t->mutex, nullptr);
    const uint16_t port = mappingOf(r)->public_port;
    MOXOsapiSemaphore_give(t->mutex);
    return port;
}

} // namespace wantest

#endif
