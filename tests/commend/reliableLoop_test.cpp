// The reliable services on a participant over UDPv4 loopback: the writer's
// entry ports are real sockets, and the reader's ACKNACKs cross a scripted
// link.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/reliableLoop.h"

namespace {

using pavo::test::decodeAckNacks;
using pavo::test::Link;
using pavo::test::loopbackLocator;
using pavo::test::RecordingReader;
using pavo::test::ReliableParticipant;
using pavo::test::ScriptedWriterHistory;
using pavo::test::UdpPeer;

// The local UDP ports bound in this network namespace, as ss -uln lists them.
std::set<uint32_t> boundUdpPorts() {
    std::set<uint32_t> ports;
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const size_t colon = local.find(':');
        if (colon != std::string::npos) {
            ports.insert(static_cast<uint32_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
        }
    }
    return ports;
}

TEST(ReliableLoop, TheWritersEntryPortsAreBoundUntilItIsDestroyed) {
    ReliableParticipant participant;
    ASSERT_TRUE(participant.ok());
    COMMENDWriterService *s = participant.writers();
    ScriptedWriterHistory history;
    COMMENDSrWriterServiceReliableWriterProperty property;
    COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property);
    property.parent.unicastLocatorCount = 2;
    property.parent.unicastLocators[0] = loopbackLocator(17411);
    property.parent.unicastLocators[1] = loopbackLocator(17412);
    const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
    REDAWeakReference writer{};
    ASSERT_EQ(s->createWriter(s, &writer, 0x102, history.sampleListener(),
                              history.activityListener(), nullptr, cookie, &property, nullptr,
                              nullptr, nullptr, nullptr, nullptr,
                              participant.endpointArea("writer"), participant.worker()),
              1);
    std::set<uint32_t> bound = boundUdpPorts();
    EXPECT_EQ(bound.count(17411), 1u);
    EXPECT_EQ(bound.count(17412), 1u);
    ASSERT_EQ(s->destroyWriter(s, 0x102, participant.worker()), 1);
    bound = boundUdpPorts();
    EXPECT_EQ(bound.count(17411), 0u);
    EXPECT_EQ(bound.count(17412), 0u);
    EXPECT_EQ(history.loansOut(), 0);
}

TEST(ReliableLoop, ScriptedLinkDropsAndDuplicatesAckNacks) {
    ReliableParticipant participant;
    ASSERT_TRUE(participant.ok());
    COMMENDReaderService *s = participant.readers();
    RecordingReader reader;
    COMMENDSrReaderServiceReliableReaderProperty property;
    COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property);
    REDAWeakReference out{};
    ASSERT_EQ(s->createReader(s, &out, 0x107, nullptr, reader.sampleListener(),
                              reader.activityListener(), nullptr, &property,
                              participant.endpointArea("reader"), participant.worker()),
              1);
    // The remote writer listens behind the link; the reader sends to its front.
    UdpPeer writer;
    Link link(writer.port(), 0);
    int seen = 0;
    // Other datagrams (the transport's first message to a new destination)
    // pass; the first ACKNACK is dropped and the next duplicated.
    link.rule = [&](Link::Direction, const std::string &d) {
        if (decodeAckNacks(d).empty()) {
            return 1;
        }
        return seen++ == 0 ? 0 : 2;
    };
    COMMENDSrReaderServiceRemoteWriterProperty remote;
    COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&remote);
    remote.unicastLocatorCount = 1;
    remote.unicastLocators[0] = loopbackLocator(link.frontPort());
    remote.knownHighestSn = REDASequenceNumber{0, 3};
    const unsigned char cookie[32] = {};
    for (uint32_t object : {0x102u, 0x202u}) {
        const MIGRtpsGuid guid{1, 2, 3, object};
        ASSERT_EQ(
            s->assertRemoteWriter(s, 0x107, &guid, cookie, cookie, &remote, participant.worker()),
            1);
    }
    link.pump(200);
    // The first ACKNACK was dropped, the second arrives twice.
    std::vector<std::string> arrived = writer.drain(200);
    std::vector<std::string> acked;
    for (const std::string &d : arrived) {
        if (!decodeAckNacks(d).empty()) {
            acked.push_back(d);
        }
    }
    arrived = acked;
    ASSERT_EQ(arrived.size(), 2u);
    for (const std::string &d : arrived) {
        const auto acks = decodeAckNacks(d);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].writerId, 0x202u);
        EXPECT_EQ(acks[0].listed(), (std::vector<uint32_t>{1, 2, 3}));
    }
    EXPECT_EQ(s->destroyReader(s, 0x107, participant.worker()), 1);
}

} // namespace
