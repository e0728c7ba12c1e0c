// A reliable writer enabled by the service over a real UDPv4 transport, with
// one remote reader asserted directly in the reliable writer service (a
// plain socket on 127.0.0.1): its heartbeat period changed through the
// service's property change shows in the HEARTBEAT intervals tshark decodes,
// and a change of its user data alone leaves them as they were. The event
// generator runs on a mock clock and every datagram is stamped with its
// time. Needs the test namespace's loopback; skipped without tshark.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <unistd.h>

#include "event/event_passiveGenerator.h"
#include "psWriterUdpFixture.h"
#include "support/commandOutput.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

using pwtest::kWriterOid;
constexpr uint32_t kQuarterFraction = 0x40000000u; // 250 ms

class PsWriterChangeTshark : public pwtest::UdpEnableFixture {
  protected:
    void step(const MOXNtpTime &by) {
        clock_.advance(by);
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(sock_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return;
            }
            MOXNtpTime now{};
            clock_.clock()->getTime(clock_.clock(), &now);
            pavo::test::PcapDatagram d;
            d.seconds = static_cast<uint32_t>(1700000000 + now.sec);
            d.microseconds = static_cast<uint32_t>((uint64_t{now.frac} * 1000000) >> 32);
            d.sourcePort = 7411;
            d.destinationPort = 7410;
            d.payload.assign(buffer, static_cast<size_t>(n));
            got_.push_back(d);
        }
    }
    double now() {
        MOXNtpTime t{};
        clock_.clock()->getTime(clock_.clock(), &t);
        return 1700000000.0 + static_cast<double>(t.sec) +
               static_cast<double>(t.frac) / 4294967296.0;
    }
    int change(PRESLocalEndpoint *w, const PRESPsSrWriterProperty &p) {
        int reason = PRES_RETURN_OK;
        return PRESPsService_setLocalEndpointProperty(&service_->parent, &reason, w, &p, 1,
                                                      worker_);
    }
    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_F(PsWriterChangeTshark, ANewHeartbeatPeriodShowsOnTheWireAndUserDataDoesNot) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.history = {1, 1};
    p.protocol.protocolPeriod = MOXNtpTime{1, 0};
    p.protocol.protocolShortPeriod = MOXNtpTime{1, 0};
    p.protocol.protocolSecondPeriod = MOXNtpTime{1, 0};
    p.protocol.protocolCount = -1;
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    PRESLocalEndpoint *w = create(pub, kWriterOid, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    assertReader(r->writePath.commendWriters[0].reliable, 0x107);
    int reason = 0;
    ASSERT_EQ(write(w, 1, &reason), 1) << reason;
    const MOXNtpTime tick{0, 0x0CCCCCCDu}; // 50 ms
    for (int i = 0; i < 80; ++i) {
        step(tick);
    }
    const double changedAt = now();
    p.protocol.protocolPeriod = MOXNtpTime{0, kQuarterFraction};
    p.protocol.protocolShortPeriod = MOXNtpTime{0, kQuarterFraction};
    ASSERT_EQ(change(w, p), 1);
    for (int i = 0; i < 60; ++i) {
        step(tick);
    }
    const double userDataAt = now();
    unsigned char userData[] = {7, 7};
    p.userData = PRESSequenceOctet{2, 2, userData};
    ASSERT_EQ(change(w, p), 1);
    for (int i = 0; i < 60; ++i) {
        step(tick);
    }
    ASSERT_FALSE(got_.empty());

    const std::string pcap =
        ::testing::TempDir() + "psWriterChange." + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got_));
    const std::string fields =
        pavo::test::tsharkText(pcap, {.fields = {"frame.time_epoch", "rtps.sm.id"},
                                      .separator = " ",
                                      .aggregator = ";",
                                      .occurrence = 'a'});
    std::vector<double> heartbeats;
    int data = 0;
    std::istringstream lines(fields);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        double time = 0;
        std::string ids;
        f >> time >> ids;
        for (std::istringstream s(ids); std::getline(s, line, ';');) {
            if (line == "0x07") {
                heartbeats.push_back(time);
            } else if (line == "0x15") {
                ++data;
            }
        }
    }
    EXPECT_EQ(data, 1) << fields; // the one sample; no change sends data
    // The periodic gaps (a heartbeat piggybacked on a write is not one),
    // each within 20 % of the period of its stretch.
    std::vector<double> before, after, afterUserData;
    for (size_t i = 1; i < heartbeats.size(); ++i) {
        const double gap = heartbeats[i] - heartbeats[i - 1];
        if (gap < 0.02) {
            continue;
        }
        if (heartbeats[i] <= changedAt) {
            before.push_back(gap);
        } else if (heartbeats[i - 1] > changedAt && heartbeats[i] <= userDataAt) {
            after.push_back(gap);
        } else if (heartbeats[i - 1] > userDataAt) {
            afterUserData.push_back(gap);
        }
    }
    ASSERT_GE(before.size(), 2u) << fields;
    ASSERT_GE(after.size(), 5u) << fields;
    ASSERT_GE(afterUserData.size(), 5u) << fields;
    for (double gap : before) {
        EXPECT_NEAR(gap, 1.0, 0.2) << fields;
    }
    for (double gap : after) {
        EXPECT_NEAR(gap, 0.25, 0.05) << fields;
    }
    for (double gap : afterUserData) {
        EXPECT_NEAR(gap, 0.25, 0.05) << fields;
    }
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}

} // namespace
