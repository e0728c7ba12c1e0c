// What our writer sends once a peer has left, on the wire: the reader a
// peer of each capture of tests/data/rtps announced (as tshark decodes it)
// is matched with a reliable writer of its topic. The writer is
// enabled over a real UDPv4 transport, and the reader's address is a plain
// socket on 127.0.0.1 that stands in for the peer's default locator. Samples
// written before the peer's participant dispose (as the capture holds it)
// reach the socket. Once the dispose has gone through the remote participant
// removal, no later sample does: tshark decodes what arrived and finds only
// the earlier samples' DATA. Needs the test namespace's loopback; skipped without
// tshark.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The writer fixture first: its security-channel support names pavo::pres::
// types, which the capture header's pavo::pres names would hide.
#include "psWriterUdpFixture.h"

#include "../psService/sedpCapture.h"
#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "support/commandOutput.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

class PeerExitOnTheWire : public pwtest::UdpEnableFixture,
                          public ::testing::WithParamInterface<const char *> {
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
    // Gives what is still on its way a moment to land, then keeps it.
    void settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drain();
    }
    // The sequence numbers of the DATA tshark finds in what arrived.
    std::vector<uint64_t> dataDecoded() {
        // Parallel shards share the directory: one file per process.
        const std::string pcap =
            ::testing::TempDir() + "psWriterPeerExit." + std::to_string(getpid()) + ".pcap";
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, got_));
        const std::string fields = pavo::test::tsharkText(pcap, {.filter = "rtps.sm.id == 0x15",
                                                                 .fields = {"rtps.sm.seqNumber"},
                                                                 .aggregator = " ",
                                                                 .occurrence = 'a'});
        std::remove(pcap.c_str());
        std::vector<uint64_t> out;
        std::istringstream in(fields);
        for (uint64_t sn = 0; in >> sn;) {
            out.push_back(sn);
        }
        return out;
    }

    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_P(PeerExitOnTheWire, NothingGoesToTheReaderOfAParticipantThatLeft) {
    if (pstest::tsharkMissing()) {
        GTEST_SKIP() << "tshark not installed";
    }
    const std::string capture = pstest::kDir + GetParam();
    const std::vector<pstest::Announced> announced = pstest::decodeAnnounced(capture);
    const pstest::Announced *reader = nullptr;
    for (const pstest::Announced &a : announced) {
        reader = pavo::pres::isReader(a.guid.objectId) ? &a : reader;
    }
    ASSERT_NE(reader, nullptr);
    // The link holds the remote records' area while the reliable service
    // enters the participant's: between the service's and the participant's.
    serviceProperty_.remoteEndpointRecordEA = env_.area(19, "remote endpoint records");
    ASSERT_NO_FATAL_FAILURE(start(reader->topic.c_str(), reader->type.c_str()));
    ASSERT_TRUE(insertRemoteParticipant(reader->guid));

    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.durability.kind = 1;
    p.history = {1, 1};
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    // A writer of the reader's kind, keyed or not.
    const uint32_t writerOid = pavo::pres::isUnkeyed(reader->guid.objectId) ? 0x103 : 0x102;
    PRESLocalEndpoint *w = create(pub, writerOid, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);

    // The reader as discovery hands it over, at the socket.
    std::vector<char> topic(reader->topic.begin(), reader->topic.end());
    std::vector<char> type(reader->type.begin(), reader->type.end());
    topic.resize(256);
    type.resize(256);
    PRESPsRemoteReaderData data{};
    pstest::fillAnnounced(*reader, topic.data(), type.data(), data.parameter);
    data.parameter.dataRepresentationQosPolicy.maximum = 4;
    data.parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
    data.parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
    data.parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_ZERO;
    data.parameter.vendorId = reader->vendorId;
    MOXNetioLocator &at = data.parameter.unicastLocator.policy.locators[0];
    MOXNetioLocator_initialize(&at);
    at.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    at.address.network_ordered_value[12] = 127;
    at.address.network_ordered_value[15] = 1;
    at.port = port_;
    data.parameter.unicastLocator = {0, data.parameter.unicastLocator.policy};
    data.parameter.unicastLocator.policy.count = 1;
    int reason = 0;
    ASSERT_EQ(PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &reader->guid, &data,
                                                 worker_),
              1)
        << reason;
    fire();
    ASSERT_EQ(rw(w)->status.publicationMatched.currentCount, 1);

    const MOXNtpTime tick{0, 0x0CCCCCCDu}; // 50 ms
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(write(w, 1 + i, &reason), 1) << reason;
    }
    // Until both samples have arrived (bounded, so a slow machine only
    // waits longer).
    std::vector<uint64_t> sent;
    for (int round = 0; round < 50 && sent.size() < 2; ++round) {
        for (int i = 0; i < 10; ++i) {
            step(tick);
        }
        settle();
        sent = dataDecoded();
    }
    ASSERT_EQ(sent, (std::vector<uint64_t>{1, 2})) << "before the peer left";

    // The participants' disposes at the peers' exit; the reader's goes
    // through the remote participant removal.
    int removed = 0;
    for (const pstest::Disposed &d : pstest::decodeDisposed(capture)) {
        if (d.writerEntityId != 0x000100C2u) {
            continue;
        }
        const uint32_t prefix[3] = {d.guid.hostId, d.guid.appId, d.guid.instanceId};
        removed +=
            PRESParticipant_removeRemoteParticipant(participant_, &reason, prefix, worker_) == 1;
        fire();
    }
    ASSERT_EQ(removed, 1) << "the reader's participant";
    EXPECT_EQ(rw(w)->status.publicationMatched.currentCount, 0);

    for (uint32_t i = 2; i < 4; ++i) {
        ASSERT_EQ(write(w, 1 + i, &reason), 1) << reason;
    }
    for (int i = 0; i < 40; ++i) {
        step(tick);
    }
    settle();
    EXPECT_EQ(dataDecoded(), (std::vector<uint64_t>{1, 2}))
        << "data reached the reader after its participant left";
}

INSTANTIATE_TEST_SUITE_P(Captures, PeerExitOnTheWire,
                         ::testing::Values("cyclone_probe.pcap", "fastdds_probe.pcap"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param).substr(0, 7);
                         });

} // namespace
