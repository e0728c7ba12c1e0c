// The liveliness channel's own messages on the wire: the channel over a real
// participant, pub/sub service and UDPv4 transport writes an automatic and a
// manual message to a remote reader at a plain socket on 127.0.0.1, and
// tshark decodes what arrived as DATA(m) of writer 0x000200C2 with our GUID
// prefix, the kind as sent and no data; and a second remote reader
// matched after the first message gets the next ones as the first reader
// does. Needs the test namespace's loopback; the decoding is skipped
// without tshark.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../disc/discReplay.h"
#include "../psWriter/psWriterUdpFixture.h"
#include "liveliness/LivelinessI.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_interParticipantData.h"
#include "support/pcap.h"

namespace {

class LivelinessTshark : public pwtest::UdpEnableFixture {
  protected:
    // The channel over the service, its built-in groups in the service's
    // area as on a running participant: the remote reader's assertion
    // enters the participant's.
    void open() {
        PRESInterParticipantProperty property{};
        PRESPsSrReaderProperty_initialize(&property.readerProperty);
        PRESPsSrWriterProperty_initialize(&property.writerProperty);
        property.reliable = 1;
        property.dataMaxLength = 8;
        channel_ = PRESInterParticipant_new(participant_, PRESParticipant_getFacade(participant_),
                                            serviceArea_, serviceArea_, &property, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESInterParticipant_enable(channel_, worker_), 1);
    }
    PRESPsServiceWriterRW *writer() {
        return rw(static_cast<PRESLocalEndpoint *>(channel_->writer->endpoint));
    }
    void TearDown() override {
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESInterParticipant_shutdown(channel_, worker_), 1);
            PRESInterParticipant_delete(channel_);
        }
        pwtest::UdpEnableFixture::TearDown();
    }
    PRESInterParticipant *channel_ = nullptr;
    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_F(LivelinessTshark, OurMessagesAreDataOfTheParticipantMessageWriter) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open());
    PRESPsServiceWriterRW *r = writer();
    ASSERT_GE(r->writePath.sessionCount, 1);
    assertReader(r->writePath.commendWriters[0].reliable, PRES_INTER_PARTICIPANT_READER_OID);

    const std::vector<uint32_t> kinds{PRES_INTER_PARTICIPANT_KIND_AUTOMATIC,
                                      PRES_INTER_PARTICIPANT_KIND_MANUAL};
    for (uint32_t kind : kinds) {
        ASSERT_EQ(PRESInterParticipant_write(channel_, 1, 0, kind, nullptr, worker_), 1);
    }
    drain(sock_, got_);
    ASSERT_FALSE(got_.empty());
    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_livelinessTshark.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got_));
    const auto frames = pavo::test::tsharkFrames(
        pcap, "rtps.sm.wrEntityId == 0x000200c2 && rtps.sequence_size",
        {"rtps.sm.guidPrefix", "rtps.encapsulation_kind", "rtps.sequence_size"});
    ASSERT_EQ(frames.size(), kinds.size()) << pavo::test::tsharkDecode(pcap);
    size_t i = 0;
    for (const auto &[frame, fields] : frames) {
        EXPECT_EQ(fields.at("rtps.sm.guidPrefix").at(0), "0102030405060708090a0b0c") << frame;
        EXPECT_EQ(fields.at("rtps.encapsulation_kind").back(), pavo::test::hex(kinds[i], 4))
            << pavo::test::tsharkDecode(pcap);
        EXPECT_EQ(fields.at("rtps.sequence_size").at(0), "0") << frame;
        ++i;
    }
    std::remove(pcap.c_str());
}

// The first reader is matched before the first message, the second one
// after it, at a socket of its own: every later message goes to both.
TEST_F(LivelinessTshark, AReaderMatchedLaterGetsTheNextMessagesToo) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open());
    PRESPsServiceWriterRW *r = writer();
    ASSERT_GE(r->writePath.sessionCount, 1);
    const REDAWeakReference session = r->writePath.commendWriters[0].reliable;
    assertReader(session, PRES_INTER_PARTICIPANT_READER_OID);
    ASSERT_EQ(PRESInterParticipant_write(channel_, 1, 0, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC,
                                         nullptr, worker_),
              1);
    const int second = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(second, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(second, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(second, reinterpret_cast<sockaddr *>(&at), &length), 0);
    assertReader(session, PRES_INTER_PARTICIPANT_READER_OID + 0x100, ntohs(at.sin_port));
    std::vector<pavo::test::PcapDatagram> first;
    drain(sock_, first);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(PRESInterParticipant_write(channel_, 1, 0, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC,
                                             nullptr, worker_),
                  1);
    }
    // The messages of writer 0x000200C2 with data at each socket.
    const auto messages = [](int sock) {
        std::vector<pavo::test::PcapDatagram> got;
        drain(sock, got);
        int n = 0;
        for (auto &d : got) {
            n += static_cast<int>(
                pavo::test::capturedData(d.payload, {PRES_INTER_PARTICIPANT_WRITER_OID}).size());
        }
        return n;
    };
    EXPECT_EQ(messages(sock_), 2);
    EXPECT_EQ(messages(second), 2);
    close(second);
}

} // namespace
