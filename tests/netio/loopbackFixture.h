// A configurator with the UDPv4 transport routed for every address, a network
// sender over it, and a plain loopback socket for the other end.
#ifndef netio_loopbackFixture_h
#define netio_loopbackFixture_h
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netio/netio_receiver.h"
#include "netio/netio_sender.h"
#include "netioFixture.h"
#include "transport/transport_udpv4.h"

namespace netiotest {

// A UDP socket bound to 127.0.0.1 on an ephemeral port.
struct PlainSocket {
    int fd = -1;
    int32_t port = 0;
    PlainSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays zero from the value initialization, so bind lets the kernel pick a free
        // one. getsockname then overwrites the same struct with the bound address, which is where
        // the real port number comes from.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t length = sizeof a;
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length), 0);
        port = ntohs(a.sin_port);
    }
    ~PlainSocket() { close(fd); }
    // The object owns its descriptor and closes it on destruction, so a copy would close the same
    // descriptor twice.
    PlainSocket(const PlainSocket &) = delete;
    PlainSocket &operator=(const PlainSocket &) = delete;
    // The datagram's length, or -1 when none comes within the time.
    int receive(char *buffer, size_t size, int timeoutMs = 5000) const {
        // poll gives 0 on a timeout and -1 on an error, and both end as -1 here. recv takes one
        // datagram at most and cuts one that is longer than size.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return -1;
        }
        return static_cast<int>(recv(fd, buffer, size, 0));
    }
    // Sends from the bound socket to a loopback port, and is true only when the whole string went
    // out as one datagram.
    bool sendTo(int32_t toPort, const std::string &bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }
};

inline PAVO_Transport_Address_t loopbackAddress() {
    return address({127, 0, 0, 1});
}

class LoopbackFixture : public ConfiguratorFixture {
  protected:
    // Each step needs the one before it: the configurator, then the plugin, its installation, the
    // routes that name its handle, and last the sender over the configurator. A failed ASSERT
    // leaves the rest undone, so the later members stay null.
    void SetUp() override {
        ConfiguratorFixture::SetUp();
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.send_ping = 0;
        udp_ = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(udp_, nullptr);
        const MOXNetioAliasList none = aliases("");
        ASSERT_TRUE(MOXNetioConfigurator_installTransportPlugin(configurator_, &udpHandle_, udp_,
                                                                &none, nullptr, worker_));
        const MOXNetioAddressFilter everything{};
        ASSERT_TRUE(MOXNetioConfigurator_addDestinationRoute(configurator_, 0, &everything,
                                                             &udpHandle_, nullptr, worker_));
        ASSERT_TRUE(MOXNetioConfigurator_addEntryportRoute(configurator_, &everything, &udpHandle_,
                                                           worker_));
        sender_ =
            MOXNetioSender_new(nullptr, env_.database(), nullptr, configurator_, nullptr, worker_);
        ASSERT_NE(sender_, nullptr);
    }
    // Takes things down in reverse: the sender, then the configurator, then the plugin, which must
    // outlive the configurator that has it installed. gtest runs this even after a fatal failure
    // in SetUp, hence the null checks.
    void TearDown() override {
        if (sender_ != nullptr) {
            EXPECT_EQ(MOXNetioSender_shutdown(sender_, worker_), 1);
            cleanup();
            MOXNetioSender_delete(sender_, worker_);
        }
        ConfiguratorFixture::TearDown();
        if (udp_ != nullptr) {
            udp_->delete_cEA(udp_, worker_);
        }
    }

    REDAWeakReference addLoopbackDestination(int32_t port) {
        MOXNetioLocatorInfo i{};
        i.locator =
            locator(PAVO_TRANSPORT_CLASSID_UDPv4, loopbackAddress(), static_cast<uint32_t>(port));
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(MOXNetioSender_addDestination(sender_, nullptr, nullptr, nullptr, 0, &handle,
                                                nullptr, &i, 1, worker_),
                  1);
        return handle;
    }

    // N comes from the array argument, so the buffer count always matches the parts. The result is
    // that of MOXNetioSender_send, which the tests expect to be 1.
    template <size_t N>
    int sendParts(const REDAWeakReference &handle, const std::string (&parts)[N]) {
        REDABuffer buffers[N];
        for (size_t i = 0; i < N; ++i) {
            // The buffers point into the strings themselves without copying, so the parts must
            // stay alive and unchanged until the send returns. The cast is there because the
            // buffer's pointer is not const.
            buffers[i] = {static_cast<int32_t>(parts[i].size()),
                          const_cast<char *>(parts[i].data())};
        }
        return MOXNetioSender_send(sender_, nullptr, &handle, 1, buffers, static_cast<int>(N), 0,
                                   nullptr, worker_);
    }

    PAVO_Transport_Plugin *udp_ = nullptr;
    REDAWeakReference udpHandle_ = REDA_WEAK_REFERENCE_INVALID;
    MOXNetioSender *sender_ = nullptr;
};

} // namespace netiotest

#endif
