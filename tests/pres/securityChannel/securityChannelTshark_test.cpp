// The security channel's messages on the wire: the channel bound to a
// stateless and a secure volatile writer of a real participant, pub/sub
// service and UDPv4 transport writes one message on each to a remote
// reader at a plain socket on 127.0.0.1, and tshark decodes what arrived as
// DATA of each writer's id with our GUID prefix, numbered by the writer. Needs the test namespace's
// loopback; skipped without tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../disc/discReplay.h"
#include "../psWriter/psWriterUdpFixture.h"
#include "pres/pres_securityChannel.h"
#include "pres/securityChannelClasses.hpp"
#include "support/pcap.h"
#include "support/securityChannel.h"

namespace {

using pavo::pres::securityChannel::messageClass;

void putWord(std::vector<unsigned char> &out, uint32_t v) {
    for (int b = 0; b < 4; ++b) {
        out.push_back(static_cast<unsigned char>(v >> (8 * b))); // little endian
    }
}

// What follows the type's key word in a little-endian generic message:
// the rest of the message identity (number 1), an empty related identity,
// no destination or source endpoint, the class name and no data holders.
std::vector<unsigned char> genericMessageBody(const char *className, uint32_t writerId) {
    std::vector<unsigned char> out = {5, 6, 7, 8, 9, 10, 11, 12};
    for (int b = 0; b < 4; ++b) {
        out.push_back(static_cast<unsigned char>(writerId >> (24 - 8 * b))); // GUID bytes
    }
    putWord(out, 0);
    putWord(out, 1);
    out.insert(out.end(), 24 + 3 * 16, 0);
    const size_t length = std::strlen(className) + 1;
    putWord(out, static_cast<uint32_t>(length));
    out.insert(out.end(), className, className + length);
    out.resize((out.size() + 3) & ~size_t{3}, 0);
    putWord(out, 0);
    return out;
}

class SecurityChannelTshark : public pwtest::UdpEnableFixture {
  protected:
    void SetUp() override {
        pwtest::UdpEnableFixture::SetUp();
        other_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(other_, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(other_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(getsockname(other_, reinterpret_cast<sockaddr *>(&at), &length), 0);
        otherPort_ = ntohs(at.sin_port);
    }
    void TearDown() override {
        PRESSecurityChannel_delete(channel_, worker_);
        forwarder_.reset();
        if (other_ >= 0) {
            close(other_);
        }
        pwtest::UdpEnableFixture::TearDown();
    }
    // A second matched reader of each writer, of another participant.
    int other_ = -1;
    uint32_t otherPort_ = 0;
    std::unique_ptr<pavo::test::RecordingForwarder> forwarder_;
    PRESSecurityChannel *channel_ = nullptr;
    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_F(SecurityChannelTshark, DirectedMessagesAreDataOfTheirWriters) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    // The message writers are of an unkeyed kind, as their type is.
    type_.keyKind = 0;
    type_.sampleMaxSize = 256;
    ASSERT_NO_FATAL_FAILURE(start("DCPSParticipantMessageSecure", "ParticipantGenericMessage"));
    void *group = publisher();
    ASSERT_NE(group, nullptr);
    const uint32_t writerIds[2] = {PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID,
                                   PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID};
    const uint32_t readerIds[2] = {PRES_SECURITY_CHANNEL_STATELESS_READER_ID,
                                   PRES_SECURITY_CHANNEL_VOLATILE_READER_ID};
    PRESPsSrWriterProperty writerProperty = property(true);
    for (int i = 0; i < 2; ++i) {
        PRESLocalEndpoint *w = create(group, writerIds[i], writerProperty);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(enable(w), 1);
        PRESPsServiceWriterRW *r = rw(w);
        ASSERT_GE(r->writePath.sessionCount, 1);
        assertReader(r->writePath.commendWriters[0].reliable, readerIds[i]);
        const MIGRtpsGuid another{0x0D0D0D0Du, 0x0E0E0E0Eu, 0x0F0F0F0Fu, readerIds[i]};
        COMMENDRemoteReaderProperty at = readerAt(otherPort_);
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(
                      reinterpret_cast<COMMENDSrWriterService *>(service_->reliableWriterService),
                      &record, &existed, &r->writePath.commendWriters[0].reliable, nullptr,
                      &another, nullptr, 0, cookie, &at, worker_),
                  1);
    }
    forwarder_ = std::make_unique<pavo::test::RecordingForwarder>(false);
    forwarder_->install(&service_->parent);
    PRESSecurityChannelProperty property{};
    channel_ = PRESSecurityChannel_new(participant_, &property, worker_);
    ASSERT_NE(channel_, nullptr);
    ASSERT_EQ(PRESSecurityChannel_enable(channel_, worker_), 1);

    // An authentication message (stateless) and a crypto token (volatile).
    const int32_t classes[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        type_.body = genericMessageBody(messageClass(classes[i]).name, writerIds[i]);
        whd::Sample sample{0x04030201u}; // the first word of our GUID prefix
        PRESSecurityChannelWriteParams params{};
        const MIGRtpsGuid to = readerGuid(0);
        params.destination = to;
        REDASequenceNumber sn{-1, 0};
        ASSERT_EQ(PRESSecurityChannel_write(channel_, &sn, classes[i], &params, &sample, worker_),
                  1);
        EXPECT_EQ(sn.high, 0);
        EXPECT_EQ(sn.low, 1u) << "the writer's first sample";
        EXPECT_EQ(params.destination.objectId, readerIds[i]);
    }
    drain(sock_, got_);
    ASSERT_FALSE(got_.empty());
    // What reached the other participant's readers, as sent to port 7412.
    std::vector<pavo::test::PcapDatagram> elsewhere;
    drain(other_, elsewhere);
    for (pavo::test::PcapDatagram &d : elsewhere) {
        d.destinationPort = 7412;
        got_.push_back(d);
    }
    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_securityChannelTshark.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got_));
    const std::string decoded = pavo::test::tsharkDecode(pcap);
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    EXPECT_TRUE(pavo::test::tsharkFrames(pcap, "udp.dstport == 7412 && rtps.sm.id == 0x15",
                                         {"rtps.sm.wrEntityId"})
                    .empty())
        << "a message for one participant reached another\n"
        << decoded;
    for (int i = 0; i < 2; ++i) {
        const std::string filter =
            "udp.dstport == 7410 && rtps.sm.wrEntityId == " + pavo::test::hex(writerIds[i], 8) +
            " && rtps.sm.id == 0x15";
        const auto frames =
            pavo::test::tsharkFrames(pcap, filter, {"rtps.guidPrefix.src", "rtps.sm.seqNumber"});
        ASSERT_EQ(frames.size(), 1u) << filter << "\n" << decoded;
        const auto &fields = frames.begin()->second;
        EXPECT_EQ(fields.at("rtps.guidPrefix.src"),
                  std::vector<std::string>{"0102030405060708090a0b0c"})
            << decoded;
        ASSERT_FALSE(fields.at("rtps.sm.seqNumber").empty()) << decoded;
        EXPECT_EQ(fields.at("rtps.sm.seqNumber").at(0), "1") << decoded;
    }
    std::remove(pcap.c_str());
}

} // namespace
