// The locator ping channel's pings on the wire: the channel over a real
// participant, pub/sub service and UDPv4 transport pings destinations that
// are plain sockets on 127.0.0.1. Every cycle sends each destination one
// datagram, a DATA of writer 0x00020182 naming that destination's locator, counted from a capture
// by tshark; a destination added after the enable joins from the next cycle. Needs the test
// namespace's loopback; the count by tshark is skipped without it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../../disc/discReplay.h"
#include "../psWriter/psWriterUdpFixture.h"
#include "locatorPing/LocatorPingI.h"
#include "pres/pres_locatorPing.h"
#include "support/pcap.h"

namespace {

class LocatorPingTshark : public pwtest::UdpEnableFixture {
  protected:
    void TearDown() override {
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESLocatorPingChannel_shutdown(channel_, worker_), 1);
            PRESLocatorPingChannel_delete(channel_, worker_);
        }
        for (int s : socks_) {
            close(s);
        }
        pwtest::UdpEnableFixture::TearDown();
    }
    // A socket on 127.0.0.1 and its locator.
    MOXNetioLocator bindDestination() {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(s, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&at), &length), 0);
        socks_.push_back(s);
        return readerAt(ntohs(at.sin_port)).unicastLocators[0];
    }
    // Runs the ping event once, as the event thread would.
    void cycle() {
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &channel_->pingEpoch, sizeof(int32_t));
        const MOXNtpTime now{100, 0};
        const MOXNtpTime zero{0, 0};
        MOXNtpTime next{};
        MOXNtpTime snooze{};
        ASSERT_EQ(PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
                      &channel_->onPing.base, &next, &snooze, &now, &now, &zero, storage, worker_),
                  1);
    }
    // The update event posted by the last destination change.
    void applyDestinations() {
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &channel_->destinationEpoch, sizeof(int32_t));
        const MOXNtpTime now{100, 0};
        MOXNtpTime next{};
        MOXNtpTime snooze{};
        (void)PRESLocatorPingEventGeneratorListener_onUpdateWriteDestinationsEvent(
            &channel_->onUpdateDestinations.base, &next, &snooze, &now, &now, &now, storage,
            worker_);
    }

    PRESLocatorPingChannel *channel_ = nullptr;
    std::vector<int> socks_;
};

TEST_F(LocatorPingTshark, EveryCyclePingsEachDestinationOnceNamingIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocatorPingChannelProperty property{};
    property.pingPeriod = MOX_NTP_TIME_INFINITE;
    property.checkLocalLocatorsPeriod = MOX_NTP_TIME_INFINITE;
    channel_ = PRESLocatorPingChannel_new(participant_, PRESParticipant_getFacade(participant_),
                                          serviceArea_, serviceArea_, &property, worker_);
    ASSERT_NE(channel_, nullptr);
    // Two destinations known at the enable, the second one twice (two
    // owners, one destination); a third one added afterwards.
    const std::vector<MOXNetioLocator> early{bindDestination(), bindDestination()};
    ASSERT_EQ(PRESLocatorPingChannel_addDestinations(channel_, early.data(), 2, worker_), 1);
    ASSERT_EQ(PRESLocatorPingChannel_addDestinations(channel_, &early[1], 1, worker_), 1);
    ASSERT_EQ(PRESLocatorPingChannel_enable(channel_, worker_), 1);
    ASSERT_NO_FATAL_FAILURE(cycle());
    const MOXNetioLocator late = bindDestination();
    ASSERT_EQ(PRESLocatorPingChannel_addDestinations(channel_, &late, 1, worker_), 1);
    applyDestinations();
    ASSERT_NO_FATAL_FAILURE(cycle());
    ASSERT_NO_FATAL_FAILURE(cycle());

    // What each socket got, each datagram marked with its socket's port.
    std::vector<pavo::test::PcapDatagram> all;
    std::map<uint32_t, int> pingsTo; // port -> pings naming it
    for (size_t i = 0; i < socks_.size(); ++i) {
        const uint32_t port = i < 2 ? early[i].port : late.port;
        std::vector<pavo::test::PcapDatagram> got;
        drain(socks_[i], got);
        for (auto &d : got) {
            d.destinationPort = static_cast<uint16_t>(port);
            for (const auto &data : pavo::test::capturedData(d.payload, {0x00020182u})) {
                PRESLocatorPingMessage m;
                PRESLocatorPingMessage_initialize(&m);
                ASSERT_EQ(PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(
                              &m, reinterpret_cast<const char *>(data.payload.data()),
                              static_cast<uint32_t>(data.payload.size())),
                          1);
                EXPECT_EQ(m.locator.port, port) << "a ping at " << port << " names another";
                EXPECT_EQ(m.guid.hostId, data.source.hostId);
                EXPECT_EQ(m.guid.objectId, 0x000001C1u);
                ++pingsTo[m.locator.port];
            }
            all.push_back(d);
        }
    }
    EXPECT_EQ(pingsTo[early[0].port], 3);
    EXPECT_EQ(pingsTo[early[1].port], 3) << "a destination of two owners is pinged once";
    EXPECT_EQ(pingsTo[late.port], 2) << "the destination added late, from the next cycle";

    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_locatorPingTshark.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, all));
    const auto frames = pavo::test::tsharkFrames(
        pcap, "rtps.sm.wrEntityId == 0x00020182 && rtps.sm.id == 0x15", {"udp.dstport"});
    std::map<std::string, int> perPort;
    for (const auto &[frame, fields] : frames) {
        ++perPort[fields.at("udp.dstport").at(0)];
    }
    EXPECT_EQ(frames.size(), 8u) << pavo::test::tsharkDecode(pcap);
    EXPECT_EQ(perPort[std::to_string(early[0].port)], 3);
    EXPECT_EQ(perPort[std::to_string(early[1].port)], 3);
    EXPECT_EQ(perPort[std::to_string(late.port)], 2);
    std::remove(pcap.c_str());
}

} // namespace
