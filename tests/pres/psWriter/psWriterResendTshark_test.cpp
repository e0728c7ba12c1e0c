// The participant announcement writer (an anonymous, transient-local writer
// of the service's own enable) over a real UDPv4 transport resends its
// newest sample to two plain sockets on 127.0.0.1, its destinations, one
// named in the multicast resend list, one in the unicast list. The
// participant's event generator runs on a mock clock; every datagram is
// stamped with the clock's time and tshark decodes the capture: each socket
// gets the resend count of DATA carrying the sample's sequence number and
// payload, spaced within the request's delay window, and nothing after; a
// resend to every destination then reaches both sockets the same way.
// Needs the test namespace's loopback; skipped without tshark.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "event/event_passiveGenerator.h"
#include "netio/netio_destinationList.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "pres/pres_psWriter.h"
#include "psWriterUdpFixture.h"
#include "support/commandOutput.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

MOXNtpTime resendTsharkMs(uint32_t milliseconds) {
    MOXNtpTime t{};
    MOXNtpTime_packFromMillisec(t, milliseconds);
    return t;
}

class PsWriterResendTshark : public pwtest::TwoSocketFixture {
  protected:
    static MOXNetioLocator loopback(uint32_t port) {
        MOXNetioLocator to = loopbackAt(port);
        to.encapsulationCount = 1;
        to.encapsulations[0] = 1;
        return to;
    }
    // Fires what is due, then keeps what arrived, stamped with the clock and
    // the socket's port as its destination.
    void step(const MOXNtpTime &by) {
        clock_.advance(by);
        ASSERT_TRUE(fireWith(worker_));
        drain(sock_, static_cast<uint16_t>(port_));
        drain(second_, static_cast<uint16_t>(secondPort_));
    }
    void drain(int sock, uint16_t port) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return;
            }
            const MOXNtpTime now = clock_.now();
            pavo::test::PcapDatagram d;
            d.seconds = static_cast<uint32_t>(1700000000 + now.sec);
            d.microseconds = static_cast<uint32_t>((uint64_t{now.frac} * 1000000) >> 32);
            d.sourcePort = 7411;
            d.destinationPort = port;
            d.payload.assign(buffer, static_cast<size_t>(n));
            got_.push_back(d);
        }
    }

    // tshark's view of what arrived since start: on each socket, count DATA
    // of the newest sample (number 2, its payload), each within the window
    // after the one before.
    void expectResends(const MOXNtpTime &start, int count, uint32_t minMs, uint32_t maxMs) {
        ASSERT_FALSE(got_.empty());
        const std::string pcap =
            ::testing::TempDir() + std::to_string(::getpid()) + "_psWriterResend.pcap";
        ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got_));
        const std::string fields = pavo::test::tsharkText(
            pcap, {.fields = {"frame.time_epoch", "udp.dstport", "rtps.sm.id", "rtps.sm.seqNumber",
                              "rtps.issueData"},
                   .separator = " ",
                   .aggregator = ";",
                   .occurrence = 'a'});
        if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
            std::remove(pcap.c_str());
        }
        std::istringstream lines(fields);
        std::string line;
        std::map<int, std::vector<double>> times;
        const double startAt = 1700000000.0 + static_cast<double>(start.sec) +
                               static_cast<double>(start.frac) / 4294967296.0;
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            double time = 0;
            int port = 0;
            std::string ids, sns, data;
            f >> time >> port >> ids >> sns >> data;
            if (ids.find("0x15") == std::string::npos) {
                continue;
            }
            EXPECT_EQ(sns, "2") << "the newest sample: " << line;
            EXPECT_NE(data.find("deadbeef"), std::string::npos) << line;
            times[port].push_back(time);
        }
        for (const uint32_t port : {port_, secondPort_}) {
            const std::vector<double> &t = times[static_cast<int>(port)];
            ASSERT_EQ(t.size(), static_cast<size_t>(count)) << port << "\n" << fields;
            double previous = startAt;
            for (double at : t) {
                const double gap = (at - previous) * 1000.0;
                EXPECT_GE(gap, minMs - 5.0) << port << "\n" << fields;
                EXPECT_LE(gap, maxMs + 5.0) << port << "\n" << fields;
                previous = at;
            }
        }
    }
};

TEST_F(PsWriterResendTshark, EachDestinationGetsTheCountOfResendsWithinTheWindow) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    // The anonymous channel writer (the kind that sends to listed locators)
    // whose destinations are the two sockets; its own periodic
    // announcements never come.
    PRESPsAnonWriterProperty anon;
    PRESPsAnonWriterProperty_initialize(&anon);
    anon.parent.history = {1, 1};
    anon.parent.resourceLimits.sampleCount = {4, 64, -1};
    anon.parent.resourceLimits.instanceCount = {4, 16, -1};
    anon.parent.protocol.protocolPeriod = MOX_NTP_TIME_INFINITE;
    anon.parent.protocol.protocolDelay3 = MOX_NTP_TIME_INFINITE;
    anon.parent.durability.kind = 1; // transient local: the newest sample stays
    anon.readerObjectId = 0x107;
    PRESLocalEndpoint *w = create(publisher(), 0x000100C2, anon.parent);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    MOXNetioDestinationList destinations{};
    ASSERT_EQ(MOXNetioDestinationList_init(&destinations, configurator_, nullptr), 1);
    const MOXNetioLocator both[2] = {loopback(port_), loopback(secondPort_)};
    int changed = 0, newName = 0;
    ASSERT_EQ(MOXNetioDestinationList_assert(&destinations, &changed, &newName, both, 2, 0, 0, 0,
                                             worker_),
              1);
    anon.destinationList = &destinations;
    int reason = 0;
    ASSERT_EQ(PRESPsService_setAnonWriterProperty(&service_->parent, &reason, w, &anon, worker_),
              1);
    ASSERT_EQ(write(w, 1, &reason), 1) << reason;
    ASSERT_EQ(write(w, 2, &reason), 1) << reason;
    step(resendTsharkMs(1));
    ASSERT_EQ(got_.size(), 4u) << "each write reaches both destinations";
    got_.clear(); // the writes' own sends

    constexpr uint32_t kMinMs = 20, kMaxMs = 40;
    const MOXNtpTime lo = resendTsharkMs(kMinMs), hi = resendTsharkMs(kMaxMs);
    // Targeted: one socket through each list, three times.
    PRESLocatorQosPolicy multicast{};
    multicast.locators[multicast.count++] = loopback(port_);
    PRESLocatorQosPolicy unicast{};
    unicast.locators[unicast.count++] = loopback(secondPort_);
    MOXNtpTime start = clock_.now();
    ASSERT_EQ(PRESPsWriter_resend(w, &reason, &lo, &hi, 3, &multicast, &unicast, 1, worker_), 1);
    for (int i = 0; i < 200; ++i) {
        step(resendTsharkMs(1));
    }
    EXPECT_EQ(service_->multicastResendLocatorList.parent.size, 0);
    EXPECT_EQ(service_->unicastResendLocatorList.parent.size, 0);
    expectResends(start, 3, kMinMs, kMaxMs);

    // Untargeted: every destination, twice.
    got_.clear();
    start = clock_.now();
    ASSERT_EQ(PRESPsWriter_resend(w, &reason, &lo, &hi, 2, nullptr, nullptr, 1, worker_), 1);
    for (int i = 0; i < 200; ++i) {
        step(resendTsharkMs(1));
    }
    EXPECT_EQ(rw(w)->resendCount, 0);
    expectResends(start, 2, kMinMs, kMaxMs);
    EXPECT_EQ(destroy(w), 1);
    MOXNetioDestinationList_finalize(&destinations);
}

} // namespace
