// Whole discovery datagrams of real peers into a participant that runs the
// plugin manager and both simple discovery plugins: the peers' captures,
// replayed in order through the message interpreter, make their
// participants and endpoints known, every endpoint under a known
// participant, and their disposes remove the participants with their
// endpoints.
#include <algorithm>
#include <string>

#include "discoveryStack.h"
#include "support/pcap.h"

namespace disctest {
namespace {

const std::string kOveryReceiveDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

class DiscoveryReceive : public DiscoveryStack {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
    void TearDown() override { takeDown(); }

    // Every remote endpoint belongs to a remote participant the manager
    // knows.
    void expectNoOrphans() {
        const auto known = participantPrefixes();
        for (int kind : {DISC_ENTITY_KIND_WRITER, DISC_ENTITY_KIND_READER}) {
            for (const MIGRtpsGuid &g : endpoints(kind)) {
                EXPECT_TRUE(known.count({g.hostId, g.appId, g.instanceId}) == 1)
                    << std::hex << g.hostId << " " << g.appId << " " << g.instanceId << " "
                    << g.objectId;
            }
        }
    }
};

// The datagram with every INFO_DST naming this participant, as the peer
// addressed it to the participant it talked to.
std::string addressedToUs(std::string m, const MIGRtpsGuid &us) {
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const auto id = static_cast<unsigned char>(m[at]);
        const bool little = (static_cast<unsigned char>(m[at + 1]) & 1) != 0;
        const auto b2 = static_cast<unsigned char>(m[at + 2]);
        const auto b3 = static_cast<unsigned char>(m[at + 3]);
        const size_t length = little ? (b2 | b3 << 8) : (b2 << 8 | b3);
        if (id == 0x0E && length >= 12 && at + 16 <= m.size()) {
            const uint32_t words[3] = {us.hostId, us.appId, us.instanceId};
            for (int w = 0; w < 3; ++w) {
                for (int b = 0; b < 4; ++b) {
                    m[at + 4 + 4 * w + b] = static_cast<char>(words[w] >> (24 - 8 * b));
                }
            }
        }
        if (length == 0) {
            break;
        }
        at += 4 + length;
    }
    return m;
}

// Each capture in order, the first one again at the end: its two
// participants and their writer and reader become known (never an endpoint
// without its participant), and the disposes at its end remove them all.
TEST_F(DiscoveryReceive, PeerCapturesComeAndGo) {
    for (const char *file : {"cyclone_probe.pcap", "fastdds_probe.pcap", "cyclone_probe.pcap"}) {
        SCOPED_TRACE(file);
        const auto datagrams = pavo::test::readPcapUdp(kOveryReceiveDir + file);
        ASSERT_FALSE(datagrams.empty());
        size_t participants = 0;
        size_t writers = 0;
        size_t readers = 0;
        int64_t second = 1;
        for (const auto &d : datagrams) {
            const std::string m = addressedToUs(d.payload, guid_);
            receive(m.data(), m.size(), second++);
            advance(200);
            expectNoOrphans();
            participants = std::max(participants, participantPrefixes().size());
            writers = std::max(writers, endpoints(DISC_ENTITY_KIND_WRITER).size());
            readers = std::max(readers, endpoints(DISC_ENTITY_KIND_READER).size());
        }
        EXPECT_EQ(participants, 2u);
        EXPECT_EQ(writers, 1u);
        EXPECT_EQ(readers, 1u);
        // Each capture ends with its participants' disposes: their endpoints
        // go with them, so that the next time they come they are new.
        EXPECT_TRUE(participantPrefixes().empty());
        EXPECT_TRUE(endpoints(DISC_ENTITY_KIND_WRITER).empty());
        EXPECT_TRUE(endpoints(DISC_ENTITY_KIND_READER).empty());
    }
}

} // namespace
} // namespace disctest
