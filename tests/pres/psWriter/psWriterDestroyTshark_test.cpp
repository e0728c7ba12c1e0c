// A reliable writer destroyed while its resends and heartbeats are pending,
// on the wire: the writer is enabled over a real UDPv4 transport, its
// reader is a plain socket on 127.0.0.1 that never acknowledges, and
// tshark decodes what arrived. Before the destroy the socket gets the
// writer's DATA, resends and heartbeats; once the destroy returned (and
// what was in flight had 50 ms to land) nothing of the writer's entity
// arrives while the events go on firing. Needs the test namespace's
// loopback; skipped without tshark.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "psWriterUdpFixture.h"

#include "event/event_passiveGenerator.h"
#include "support/commandOutput.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

using pwtest::kWriterOid;
constexpr uint32_t kTenthFraction = 0x1999999Au;

class DestroyOnTheWire : public pwtest::UdpEnableFixture {
  protected:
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
            d.destinationPort = static_cast<uint16_t>(port_);
            d.payload.assign(buffer, static_cast<size_t>(n));
            got_.push_back(d);
        }
    }
    // The submessage ids (decimal) of the writer's entity in the datagrams
    // of [first, last).
    std::vector<int> writerSubmessages(size_t first, size_t last) {
        const std::string pcap =
            ::testing::TempDir() + "psWriterDestroy." + std::to_string(getpid()) + ".pcap";
        const std::vector<pavo::test::PcapDatagram> part(got_.begin() + first, got_.begin() + last);
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, part));
        const std::string fields =
            pavo::test::tsharkText(pcap, {.fields = {"rtps.sm.id", "rtps.sm.wrEntityId"},
                                          .separator = " ",
                                          .aggregator = ";",
                                          .occurrence = 'a'});
        std::remove(pcap.c_str());
        std::vector<int> out;
        std::istringstream lines(fields);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string ids, entities;
            f >> ids >> entities;
            std::vector<std::string> id, entity;
            for (std::istringstream s(ids); std::getline(s, line, ';');) {
                id.push_back(line);
            }
            for (std::istringstream s(entities); std::getline(s, line, ';');) {
                entity.push_back(line);
            }
            // The writer entity ids follow the submessages that carry one.
            size_t e = 0;
            for (const std::string &i : id) {
                const int sm = static_cast<int>(std::stoul(i, nullptr, 0));
                const bool carries = sm == 0x15 || sm == 0x07 || sm == 0x08 || sm == 0x16;
                if (!carries || e >= entity.size()) {
                    continue;
                }
                if (std::stoul(entity[e++], nullptr, 0) == kWriterOid) {
                    out.push_back(sm);
                }
            }
        }
        return out;
    }

    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_F(DestroyOnTheWire, NothingOfTheWriterArrivesAfterItsDestroy) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.durability.kind = 1; // the newest sample stays for the resends
    p.history = {1, 1};    // keep all: nothing is acknowledged
    p.protocol.protocolPeriod = MOXNtpTime{0, kTenthFraction};
    p.protocol.protocolShortPeriod = MOXNtpTime{0, kTenthFraction};
    p.protocol.protocolSecondPeriod = MOXNtpTime{0, kTenthFraction};
    p.protocol.protocolCount = -1; // the silent reader never becomes inactive
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    PRESLocalEndpoint *w = create(pub, kWriterOid, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    assertReader(rw(w)->writePath.commendWriters[0].reliable, 0x107);
    int reason = 0;
    ASSERT_EQ(write(w, 1, &reason), 1) << reason;
    const MOXNtpTime tick{0, 0x0CCCCCCDu}; // 50 ms
    for (int i = 0; i < 4; ++i) {
        step(tick);
    }
    // Twenty resends 20 to 40 ms apart: most are still to come.
    const MOXNtpTime lo{0, 0x051EB852u}, hi{0, 0x0A3D70A4u};
    ASSERT_EQ(PRESPsWriter_resend(w, &reason, &lo, &hi, 20, nullptr, nullptr, 1, worker_), 1);
    for (int i = 0; i < 3; ++i) {
        step(tick);
    }
    ASSERT_GE(pendingNamed("DP ANNOUNCE"), 1) << "a resend is pending";
    ASSERT_EQ(destroy(w), 1);
    // What was already on its way lands within 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain();
    const size_t destroyedAt = got_.size();
    for (int i = 0; i < 40; ++i) {
        step(tick);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drain();

    const std::vector<int> before = writerSubmessages(0, destroyedAt);
    int data = 0, heartbeats = 0;
    for (const int sm : before) {
        data += sm == 0x15 ? 1 : 0;
        heartbeats += sm == 0x07 ? 1 : 0;
    }
    EXPECT_GE(data, 3) << "the write and its resends reached the socket";
    EXPECT_GE(heartbeats, 1);
    EXPECT_EQ(writerSubmessages(destroyedAt, got_.size()), std::vector<int>{})
        << "the destroyed writer still sent";
    EXPECT_EQ(pendingNamed("DP ANNOUNCE"), 0) << "its resend event ended";
}

} // namespace
