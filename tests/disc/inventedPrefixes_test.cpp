// A peer that invents a new GUID prefix for every announcement, and disposes
// each participant again, must not make the participant grow without bound:
// once every participant it made known has gone, every record it made is
// removed, and the database's cleanup (a threaded participant's database
// thread) gives their memory back.
#include <cstddef>
#include <set>
#include <string>

#include "discoveryStack.h"
#include "support/pcap.h"

// The sanitizers' count of the heap in use; absent in a build without one.
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

namespace disctest {
namespace {

const std::string kInventedPrefixesDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

class InventedPrefixes : public DiscoveryStack {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
    void TearDown() override { takeDown(); }
};

// The datagram with every INFO_DST naming this participant.
std::string inventedPrefixesAddressedToUs(std::string m, const MIGRtpsGuid &us) {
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

void replaceAll(std::string &m, const std::string &from, const std::string &to) {
    for (size_t at = m.find(from); at != std::string::npos; at = m.find(from, at + to.size())) {
        m.replace(at, from.size(), to);
    }
}

// The Cyclone capture (two participants, a writer and a reader, then their
// disposes) replayed round after round, each round under new prefixes.
TEST_F(InventedPrefixes, ParticipantsThatComeAndGoGiveTheirMemoryBack) {
    if (__sanitizer_get_current_allocated_bytes == nullptr) {
        GTEST_SKIP() << "needs a sanitizer's heap count";
    }
    const auto datagrams = pavo::test::readPcapUdp(kInventedPrefixesDir + "cyclone_probe.pcap");
    ASSERT_FALSE(datagrams.empty());
    std::set<std::string> prefixes;
    for (const auto &d : datagrams) {
        prefixes.insert(d.payload.substr(8, 12));
    }
    int64_t second = 1;
    auto round = [&](int n) {
        for (const auto &d : datagrams) {
            std::string m = inventedPrefixesAddressedToUs(d.payload, guid_);
            for (const auto &p : prefixes) {
                std::string q = p;
                q[10] = static_cast<char>(q[10] ^ (n >> 8));
                q[11] = static_cast<char>(q[11] ^ (n & 0xff));
                replaceAll(m, p, q);
            }
            receive(m.data(), m.size(), second++);
            advance(20);
        }
        advance(200);
        cleanUp();
        ASSERT_TRUE(participantPrefixes().empty());
    };
    // The pools grow to what one round needs first.
    for (int n = 1; n <= 20; ++n) {
        ASSERT_NO_FATAL_FAILURE(round(n));
    }
    const size_t before = __sanitizer_get_current_allocated_bytes();
    for (int n = 21; n <= 220; ++n) {
        ASSERT_NO_FATAL_FAILURE(round(n));
    }
    const size_t after = __sanitizer_get_current_allocated_bytes();
    EXPECT_LT(after, before + 1024 * 1024) << "200 rounds took " << (after - before) << " octets";
}

} // namespace
} // namespace disctest
