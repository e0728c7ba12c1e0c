// A keyed reader created and enabled through the service, on a real UDPv4
// entry port of 127.0.0.1, receives what a peer's keyed writer sent
// (tests/data/pres/ks_keyhash.pcap: Cyclone DDS's ddsperf KS topic with key
// hashes): the peer's datagrams that carry user DATA are sent to the
// reader's port as they were captured and the participant's passive facade
// receives them. The remote writer is matched by hand as the link code
// would and asserted in the best-effort reader service with the match as
// its reference. Every sample taken has the sequence number, key hash and
// payload tshark decoded (tests/data/pres/ks_user_data.tsv). Needs the test
// namespace's loopback.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "psReaderReplayFixture.h"
#include "support/pcap.h"

namespace {

using pstest::carriesUserData;
using pstest::hex;
using pstest::ks::KsSample;

struct ReaderReplayRow {
    uint32_t sn = 0;
    std::string keyHash;
    std::string payload;
    bool operator==(const ReaderReplayRow &o) const {
        return sn == o.sn && keyHash == o.keyHash && payload == o.payload;
    }
    bool operator<(const ReaderReplayRow &o) const { return sn < o.sn; }
};

std::ostream &operator<<(std::ostream &os, const ReaderReplayRow &r) {
    return os << r.sn << " " << r.keyHash << " " << r.payload;
}

class ReaderReplay : public pstest::ReaderReplayFixture {};

TEST_F(ReaderReplay, EveryPeerSampleIsTakenAsTsharkDecodedIt) {
    // tshark's decode of the capture.
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/ks_user_data.tsv");
    ASSERT_TRUE(in.good());
    std::vector<ReaderReplayRow> expected;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string capture, sn, keyHash, encapsulation, data;
        fields >> capture >> sn >> keyHash >> encapsulation >> data;
        if (capture == "ks_keyhash") {
            ASSERT_EQ(encapsulation, "0x0001") << line;
            expected.push_back(
                ReaderReplayRow{static_cast<uint32_t>(std::stoul(sn)), keyHash, data});
        }
    }
    ASSERT_EQ(expected.size(), 15u);

    const std::vector<pavo::test::PcapDatagram> datagrams =
        pavo::test::readPcapUdp(std::string(PAVO_TEST_DATA_DIR) + "/pres/ks_keyhash.pcap");
    ASSERT_FALSE(datagrams.empty());
    std::vector<const std::string *> userData;
    MIGRtpsGuid peer{};
    for (const pavo::test::PcapDatagram &d : datagrams) {
        MIGRtpsGuid writer{};
        if (carriesUserData(d.payload, &writer)) {
            EXPECT_TRUE(userData.empty() || std::memcmp(&writer, &peer, sizeof peer) == 0);
            peer = writer;
            userData.push_back(&d.payload);
        }
    }
    ASSERT_EQ(userData.size(), expected.size());

    enableReader();
    ASSERT_FALSE(HasFatalFailure());
    // The match the link code would make, and the writer in the
    // best-effort service with the match as its reference.
    const REDAWeakReference writer = remoteWriter(peer);
    writerGuid_ = peer;
    const Match m = match(reader_, writer);
    ASSERT_NE(m.rw, nullptr);
    COMMENDReaderService *s = service_->bestEffortReaderService;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(
        s->assertRemoteWriter(s, kReaderOid, &peer, m.argument.get(), nullptr, nullptr, worker_),
        1);

    for (const std::string *message : userData) {
        deliver(*message);
        ASSERT_FALSE(HasFatalFailure());
    }

    // The peer writer's GUID as the publication handle gives it.
    std::string peerHex;
    for (uint32_t word : {peer.hostId, peer.appId, peer.instanceId, peer.objectId}) {
        const unsigned char be[4] = {
            static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
            static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
        peerHex += hex(be, 4);
    }
    std::vector<ReaderReplayRow> taken;
    for (;;) {
        int32_t found = -1;
        KsSample sample{};
        PRESSampleInfo info{};
        ASSERT_EQ(PRESPsReader_takeNextSample(handle(reader_), &found, &sample, &info, worker_), 1);
        if (found == 0) {
            break;
        }
        EXPECT_EQ(info.publicationSequenceNumber.high, 0);
        EXPECT_EQ(hex(info.publicationHandle.keyHash, 16), peerHex);
        const uint32_t words[3] = {sample.seq, sample.keyval, sample.baggageLength};
        unsigned char payload[12];
        for (int w = 0; w < 3; ++w) {
            for (int b = 0; b < 4; ++b) {
                payload[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
            }
        }
        taken.push_back(ReaderReplayRow{info.publicationSequenceNumber.low,
                                        hex(info.instanceHandle.keyHash, 16), hex(payload, 12)});
        ASSERT_LE(taken.size(), expected.size());
    }
    std::sort(taken.begin(), taken.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(taken, expected);
}

} // namespace
