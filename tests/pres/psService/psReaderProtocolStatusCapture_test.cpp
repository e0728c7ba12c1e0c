// Real traffic counted: the KS DATA a Cyclone DDS peer sent
// (tests/data/pres/ks_plain.pcap) parsed by the participant's message
// interpreter into a keyed reader served by the real best-effort or
// reliable reader service. The reader's protocol status and that of its
// matched publication count as received exactly the DATA tshark decodes
// from the capture, their bytes as the service saw them, and a read that
// clears the changes leaves the totals.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "commend/commend_readerStatistics.h"
#include "psReaderServiceFixture.h"
#include "support/commandOutput.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

using pavo::test::PcapDatagram;

// The object id appears in three places that must agree: here, in the tshark filter of the test,
// and as the raw bytes 00 00 0b 02 that SetUp searches for.
constexpr uint32_t kWriterId = 0x00000b02;

// The parameter is handed to serve(): true runs the capture through the reliable reader service,
// false through the best-effort one. Everything else is the same for both.
class ReaderProtocolStatusCapture : public pstest::PsReaderServiceFixture,
                                    public ::testing::WithParamInterface<bool> {
  protected:
    // The writer's GUID is taken from the capture itself, so the matched writer has the prefix the
    // parsed messages carry and their DATA finds the reader.
    void SetUp() override {
        PsReaderServiceFixture::SetUp();
        recordServiceEntry_ = true;
        path_ = std::string(PAVO_TEST_DATA_DIR) + "/pres/ks_plain.pcap";
        datagrams_ = pavo::test::readPcapUdp(path_);
        ASSERT_FALSE(datagrams_.empty());
        for (const PcapDatagram &d : datagrams_) {
            const std::string &m = d.payload;
            // The GUID prefix fills bytes 8 to 19 of an RTPS header, so a payload under 20 bytes
            // can't be read by word(16). The pattern is built with an explicit length of 4 because
            // it starts with zero bytes, which would otherwise end the string at once.
            if (m.size() >= 20 && m.compare(0, 4, "RTPS") == 0 &&
                m.find(std::string("\x00\x00\x0b\x02", 4)) != std::string::npos) {
                // Reads four bytes big-endian, so 00 00 0b 02 gives 0x00000b02. The cast to
                // unsigned char keeps a byte of 0x80 or more from being sign-extended into the
                // higher bits.
                const auto word = [&](size_t at) {
                    uint32_t v = 0;
                    for (size_t i = 0; i < 4; ++i) {
                        v = v << 8 | static_cast<unsigned char>(m[at + i]);
                    }
                    return v;
                };
                writerGuid_ = MIGRtpsGuid{word(8), word(12), word(16), kWriterId};
                break;
            }
        }
        keyed_ = reader(0x107, 64);
        service_->entityFinalizeListener = nullptr;
    }
    // Writes the GUID big-endian into the 16 key hash bytes. Byte 14, for example, comes from word
    // 3 shifted right by 8, which is 0x0b for this writer.
    PRESInstanceHandle publication() const {
        PRESInstanceHandle h{};
        const uint32_t w[4] = {writerGuid_.hostId, writerGuid_.appId, writerGuid_.instanceId,
                               writerGuid_.objectId};
        for (int i = 0; i < 16; ++i) {
            h.keyHash[i] = static_cast<unsigned char>(w[i / 4] >> (24 - 8 * (i % 4)));
        }
        h.length = 16;
        h.kind = 1;
        return h;
    }

    std::string path_;
    std::vector<PcapDatagram> datagrams_;
    PRESLocalEndpoint *keyed_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Services, ReaderProtocolStatusCapture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "reliable" : "bestEffort");
                         });

TEST_P(ReaderProtocolStatusCapture, TheSamplesReceivedAreTheDataTsharkDecodes) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    // Occurrence 'f' prints only the first sequence number of a packet, so the comparison relies
    // on each datagram carrying at most one DATA of this writer.
    const std::string out = pavo::test::tsharkText(
        path_, {.filter = "rtps.issueData && rtps.sm.wrEntityId == 0x00000b02",
                .fields = {"rtps.sm.seqNumber"},
                .occurrence = 'f'});
    std::istringstream lines(out);
    std::set<int64_t> numbers;
    int64_t decoded = 0;
    for (int64_t sn = 0; lines >> sn; ++decoded) {
        numbers.insert(sn);
    }
    ASSERT_GT(decoded, 0);
    ASSERT_EQ(static_cast<size_t>(decoded), numbers.size()) << "no DATA repeated in the capture";

    // The writer is matched and the service attached before the first datagram is parsed. DATA
    // arriving earlier would have no matched writer to be counted under, and the totals would fall
    // short of tshark's.
    Match m = match(keyed_, remoteWriter(writerGuid_));
    serve(keyed_, m, GetParam());
    for (const PcapDatagram &d : datagrams_) {
        parse(d.payload.data(), d.payload.size(), static_cast<int64_t>(d.seconds));
    }

    PRESPsReader *r = handle(keyed_);
    PRESDataReaderProtocolStatus local{};
    // The 1 asks for the changes to be cleared. The record returned still holds them as they were
    // before the clear, which is why the change counter equals the full count below.
    ASSERT_EQ(PRESPsReader_getDataReaderProtocolStatus(r, &local, 1, worker_), 1);
    EXPECT_EQ(local.words[COMMEND_READER_STAT_SAMPLES], decoded);
    EXPECT_EQ(local.words[COMMEND_READER_STAT_SAMPLES + 1], decoded) << "all new";
    EXPECT_GT(local.words[COMMEND_READER_STAT_BYTES], 0);
    EXPECT_EQ(local.words[COMMEND_READER_STAT_REJECTED_SAMPLES], 0);

    const PRESInstanceHandle writer = publication();
    PRESMatchedPublicationDataReaderProtocolStatus matched{};
    ASSERT_EQ(PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(r, &matched, &writer, 1,
                                                                         worker_),
              1);
    EXPECT_EQ(matched.words[COMMEND_READER_STAT_SAMPLES], decoded);
    EXPECT_EQ(matched.words[COMMEND_READER_STAT_BYTES], local.words[COMMEND_READER_STAT_BYTES])
        << "one writer: the reader's bytes are its";

    // The changes were consumed, the totals stay.
    ASSERT_EQ(PRESPsReader_getDataReaderProtocolStatus(r, &local, 0, worker_), 1);
    EXPECT_EQ(local.words[COMMEND_READER_STAT_SAMPLES], decoded);
    EXPECT_EQ(local.words[COMMEND_READER_STAT_SAMPLES + 1], 0);
    ASSERT_EQ(PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(r, &matched, &writer, 0,
                                                                         worker_),
              1);
    EXPECT_EQ(matched.words[COMMEND_READER_STAT_SAMPLES], decoded);
    EXPECT_EQ(matched.words[COMMEND_READER_STAT_SAMPLES + 1], 0);
}

} // namespace
