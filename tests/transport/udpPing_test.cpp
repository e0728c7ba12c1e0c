// Binding-ping recognition of received datagrams: the message header and
// the first submessage header decide, and nothing beyond the datagram is read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "transport/transport_udpWan.h"
#include "udp/UdpData.h"

namespace {

using pavo::transport::udp::classifyBindingPing;
using pavo::transport::udp::PingKind;

std::vector<unsigned char> pingOfVendor(unsigned char major, unsigned char minor) {
    std::vector<unsigned char> b(PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE, 0);
    std::memcpy(b.data(), "RTPS", 4);
    b[4] = 2;
    b[5] = 5;
    b[6] = major;
    b[7] = minor;
    b[20] = PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID;
    return b;
}

TEST(UdpPing, HeaderAndFirstSubmessageDecide) {
    struct Case {
        const char *name;
        size_t size;
        unsigned char vendor[2];
        unsigned char id;
        unsigned char flags;
        const char *protocol;
        PingKind kind;
    };
    const unsigned char kPing = PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SUBMESSAGE_ID;
    const Case cases[] = {
        {"plain", 40, {1, 1}, kPing, 0x01, "RTPS", PingKind::Plain},
        {"plain of any vendor", 40, {9, 9}, kPing, 0x05, "RTPS", PingKind::Plain},
        {"encoded", 40, {1, 1}, 0x33, 0x81, "RTPS", PingKind::Encoded},
        {"encoded of another vendor", 40, {1, 2}, 0x33, 0x80, "RTPS", PingKind::Refused},
        {"secure prefix without the flag", 64, {1, 1}, 0x33, 0x01, "RTPS", PingKind::MaybeEncoded},
        {"data", 64, {1, 1}, 0x15, 0x01, "RTPS", PingKind::NotPing},
        {"not RTPS", 40, {1, 1}, kPing, 0x01, "RTPX", PingKind::NotPing},
        {"shorter than a ping", 39, {1, 1}, kPing, 0x01, "RTPS", PingKind::NotPing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> b = pingOfVendor(c.vendor[0], c.vendor[1]);
        b.resize(c.size, 0);
        std::memcpy(b.data(), c.protocol, 4);
        b[20] = c.id;
        b[21] = c.flags;
        // Exactly the datagram's bytes, so that a read beyond them is seen.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.size]);
        std::memcpy(exact.get(), b.data(), c.size);
        EXPECT_EQ(classifyBindingPing(exact.get(), static_cast<int32_t>(c.size)), c.kind);
    }
    EXPECT_EQ(classifyBindingPing(nullptr, -1), PingKind::NotPing);
}

} // namespace
