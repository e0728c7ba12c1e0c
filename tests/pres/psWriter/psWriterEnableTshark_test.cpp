// A reliable writer enabled by the service's own enable, with topic-query
// dispatch, so two sessions, each in the reliable writer service, over a
// real UDPv4 transport: each session's writer gets one remote reader
// asserted directly in the reliable service, a plain socket on 127.0.0.1.
// The participant's event generator runs on a mock clock; every datagram
// received is stamped with the clock's time and tshark decodes the capture:
// HEARTBEATs of both sessions' entity ids, DATA numbered 1 to n, and once
// the unacknowledged samples pass the high watermark the heartbeats follow
// the fast period. Needs the test namespace's loopback; skipped without
// tshark.

#include <cstdio>
#include <cstdlib>
#include <map>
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
// The periods of the writer: 1 s normally, 100 ms past the high watermark.
constexpr uint32_t kEnableTsharkTenthFraction = 0x1999999Au;

class PsWriterEnableTshark : public pwtest::UdpEnableFixture {
  protected:
    // Fires what is due, then keeps what arrived, stamped with the clock.
    void step(const MOXNtpTime &by) {
        clock_.advance(by);
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
        drain();
    }
    void drain() {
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
    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_F(PsWriterEnableTshark, SessionHeartbeatsDataAndTheFastPeriodAsTsharkDecodesThem) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.topicQueryDispatch.enable = 1;
    p.history = {1, 1}; // keep all: nothing is acknowledged
    p.protocol.protocolLowMark = 2;
    p.protocol.protocolHighMark = 4;
    p.protocol.protocolPeriod = MOXNtpTime{1, 0};
    p.protocol.protocolShortPeriod = MOXNtpTime{0, kEnableTsharkTenthFraction};
    p.protocol.protocolSecondPeriod = MOXNtpTime{1, 0};
    p.protocol.protocolCount = -1; // the silent readers never become inactive
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    PRESLocalEndpoint *w = create(pub, kWriterOid, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    ASSERT_EQ(r->writePath.sessionCount, 2);
    assertReader(r->writePath.commendWriters[0].reliable, 0x107);
    assertReader(r->writePath.commendWriters[1].reliable, 0x207);

    // Two samples stay below the high watermark: the normal period.
    constexpr int kSamples = 6;
    for (uint32_t i = 0; i < 2; ++i) {
        int reason = 0;
        ASSERT_EQ(write(w, 1 + i, &reason), 1) << reason;
    }
    const MOXNtpTime tick{0, 0x0CCCCCCDu}; // 50 ms
    for (int i = 0; i < 60; ++i) {
        step(tick);
    }
    MOXNtpTime switchTime{};
    clock_.clock()->getTime(clock_.clock(), &switchTime);
    // Four more pass it: the queue event switches to the fast period.
    for (uint32_t i = 2; i < kSamples; ++i) {
        int reason = 0;
        ASSERT_EQ(write(w, 1 + i, &reason), 1) << reason;
    }
    for (int i = 0; i < 40; ++i) {
        step(tick);
    }
    EXPECT_EQ(r->enable.fastHeartbeatMode, 1);
    EXPECT_EQ(r->enable.watermarkState, 2);
    ASSERT_FALSE(got_.empty());

    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_psWriterEnable.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got_));
    // One line per datagram: its time, then per submessage its id, writer
    // entity id and sequence numbers.
    const std::string fields = pavo::test::tsharkText(
        pcap,
        {.fields = {"frame.time_epoch", "rtps.sm.id", "rtps.sm.wrEntityId", "rtps.sm.seqNumber"},
         .separator = " ",
         .aggregator = ";",
         .occurrence = 'a'});
    std::istringstream lines(fields);
    std::string line;
    std::map<std::string, std::vector<uint64_t>> dataSns;
    std::map<std::string, std::vector<double>> heartbeatTimes;
    // The pcap's times are the clock's plus 1700000000 s.
    const double switchAt = 1700000000.0 + static_cast<double>(switchTime.sec) +
                            static_cast<double>(switchTime.frac) / 4294967296.0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        double time = 0;
        std::string ids, entities, sns;
        f >> time >> ids >> entities >> sns;
        std::vector<std::string> id, entity;
        for (std::istringstream s(ids); std::getline(s, line, ';');) {
            id.push_back(line);
        }
        for (std::istringstream s(entities); std::getline(s, line, ';');) {
            entity.push_back(line);
        }
        std::istringstream snList(sns);
        for (size_t i = 0, e = 0; i < id.size(); ++i) {
            // DATA and HEARTBEAT, or their session forms.
            if ((id[i] == "0x15" || id[i] == "0x14") && e < entity.size()) {
                std::string sn;
                std::getline(snList, sn, ';');
                dataSns[entity[e++]].push_back(std::strtoull(sn.c_str(), nullptr, 10));
            } else if ((id[i] == "0x07" || id[i] == "0x1b") && e < entity.size()) {
                heartbeatTimes[entity[e++]].push_back(time);
            }
        }
    }
    char first[16];
    char second[16];
    std::snprintf(first, sizeof first, "0x%08x", kWriterOid);
    std::snprintf(second, sizeof second, "0x%08x", kWriterOid + 256);
    EXPECT_FALSE(heartbeatTimes[first].empty()) << fields;
    EXPECT_FALSE(heartbeatTimes[second].empty()) << fields;
    // The data of the regular session, numbered 1 to n.
    std::vector<uint64_t> expected;
    for (uint64_t i = 1; i <= kSamples; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(dataSns[first], expected) << fields;
    // The heartbeat interval of the first session after the switch: the
    // fast period, within 20 %; before it, the normal one.
    std::vector<double> before, after;
    const std::vector<double> &times = heartbeatTimes[first];
    for (size_t i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        // A heartbeat piggybacked on a write is not a period.
        if (gap < 0.02) {
            continue;
        }
        if (times[i] <= switchAt) {
            before.push_back(gap);
        } else if (times[i - 1] > switchAt) {
            after.push_back(gap);
        }
    }
    ASSERT_GE(after.size(), 5u) << fields;
    for (double gap : after) {
        EXPECT_NEAR(gap, 0.1, 0.02) << fields;
    }
    ASSERT_FALSE(before.empty()) << fields;
    EXPECT_NEAR(before.back(), 1.0, 0.2) << fields;
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}

// With a UDP transport that maps priorities (mask 0xFF maps a priority
// to itself), a writer's transport priority is the type of service of its
// datagrams as the receiving socket sees them; priority 0 leaves it 0.
class PsWriterPriorityOnTheWire : public pwtest::UdpEnableFixture {
  protected:
    void SetUp() override {
        priorityMask_ = 0xFF;
        pwtest::UdpEnableFixture::SetUp();
    }
    // The type of service of each datagram waiting at the socket.
    std::vector<int> typesOfService() {
        std::vector<int> out;
        for (;;) {
            char buffer[65536];
            char control[CMSG_SPACE(sizeof(int))] = {};
            iovec io{buffer, sizeof buffer};
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            if (recvmsg(sock_, &m, MSG_DONTWAIT) <= 0) {
                return out;
            }
            int tos = -1;
            for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
                    tos = *reinterpret_cast<const unsigned char *>(CMSG_DATA(c));
                }
            }
            out.push_back(tos);
        }
    }
};

TEST_F(PsWriterPriorityOnTheWire, TheWritersPriorityIsItsDatagramsTypeOfService) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int on = 1;
    ASSERT_EQ(setsockopt(sock_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    void *pub = publisher();
    uint32_t oid = 0x102;
    for (const int32_t priority : {0, 0xB8}) {
        SCOPED_TRACE(priority);
        PRESPsSrWriterProperty p = property(false);
        p.commSettingsWord = priority;
        PRESLocalEndpoint *w = create(pub, oid, p);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(enable(w), 1);
        assertBestEffortReader(rw(w)->writePath.commendWriters[0].bestEffort, oid + 5, port_);
        for (uint32_t key = 1; key <= 2; ++key) {
            int reason = 0;
            ASSERT_EQ(write(w, key, &reason), 1) << reason;
        }
        usleep(20000);
        EXPECT_EQ(typesOfService(), (std::vector<int>{priority, priority}));
        oid += 0x100;
    }
}

} // namespace
