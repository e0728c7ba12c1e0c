// A local writer of a participant that runs discovery as an application
// builds it: its enable announces it once on the publication announcer,
// and a change of its QoS announces it once more, with the new QoS.
#include <algorithm>
#include <string>

#include "disc/disc_participantState.h"
#include "discoveryStack.h"
#include "pres/pres_participantType.h"
#include "pres/pres_topic.h"
#include "support/pcap.h"

namespace disctest {
namespace {

// The publication announcements sent: DATA submessages of writer 0x000003C2.
std::vector<std::string> publicationAnnouncements() {
    std::vector<std::string> out;
    for (const auto &[port, m] : DiscoveryStack::sentDatagrams_) {
        for (size_t at = 20; at + 16 <= m.size();) {
            const auto *u = reinterpret_cast<const unsigned char *>(m.data());
            const bool little = (u[at + 1] & 1) != 0;
            const size_t length =
                little ? (u[at + 2] | u[at + 3] << 8) : (u[at + 2] << 8 | u[at + 3]);
            if (u[at] == 0x15 && u[at + 12] == 0 && u[at + 13] == 0 && u[at + 14] == 0x03 &&
                u[at + 15] == 0xC2) {
                out.push_back(m.substr(at, 4 + length));
            }
            if (length == 0) {
                break;
            }
            at += 4 + length;
        }
    }
    return out;
}

class LocalWriterAnnouncement : public DiscoveryStack {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
    void TearDown() override {
        int reason = 0;
        if (writer_ != nullptr) {
            EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                         writer_, worker_),
                      1);
        }
        if (publisher_ != nullptr) {
            EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, publisher_, worker_),
                      1);
        }
        if (topic_ != nullptr) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
        }
        takeDown();
    }

    PRESTopic *topic_ = nullptr;
    void *publisher_ = nullptr;
    PRESLocalEndpoint *writer_ = nullptr;
};

TEST_F(LocalWriterAnnouncement, AQosChangeIsAnnouncedOnceWithTheNewQos) {
    // A peer's participant announcement first: the built-in announcers
    // match its detectors, and their announcements then go out at once.
    for (const auto &d :
         pavo::test::readPcapUdp(std::string(PAVO_TEST_DATA_DIR) + "/rtps/fastdds_probe.pcap")) {
        receive(d.payload.data(), d.payload.size(), 1);
        if (!participantPrefixes().empty()) {
            break;
        }
    }
    ASSERT_EQ(participantPrefixes().size(), 1u);
    advance(100);
    PRESTypePlugin **type = DISCParticipantStateTypePlugin_assert(1);
    ASSERT_NE(type, nullptr);
    int reason = 0;
    ASSERT_EQ(PRESParticipant_registerType(participant_, &reason, *type, "T", nullptr, worker_), 1);
    topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, "Square", "T", 0x0A,
                                         nullptr, nullptr, 0, worker_);
    ASSERT_NE(topic_, nullptr);
    ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);
    PRESPsWriterGroupProperty group{};
    group.presentation.groupPresentationWord = 1;
    publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &group,
                                           nullptr, 0, nullptr, worker_);
    ASSERT_NE(publisher_, nullptr);
    ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, publisher_, worker_), 1);
    PRESPsSrWriterProperty p;
    PRESPsSrWriterProperty_initialize(&p);
    p.reliability.kind = 2;
    p.deadlinePeriod = {7, 0};
    writer_ = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
        &service_->parent, &reason, nullptr, publisher_, &topic_->selfWR, *type, 0x102, &p, nullptr,
        0, 0, worker_));
    ASSERT_NE(writer_, nullptr) << reason;
    ASSERT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, writer_, worker_), 1);
    advance(100);
    const size_t atEnable = publicationAnnouncements().size();
    EXPECT_EQ(atEnable, 1u);

    p.deadlinePeriod = {3, 0};
    ASSERT_EQ(
        PRESPsService_setLocalEndpointProperty(&service_->parent, &reason, writer_, &p, 1, worker_),
        1);
    advance(100);
    const auto after = publicationAnnouncements();
    ASSERT_EQ(after.size(), atEnable + 1) << "one more announcement";
    // PID_DEADLINE, 8 octets: the seconds, then the fraction, little-endian.
    auto deadline = [](uint8_t seconds) {
        return std::string("\x23\x00\x08\x00", 4) + static_cast<char>(seconds) +
               std::string(7, '\0');
    };
    EXPECT_NE(after.front().find(deadline(7)), std::string::npos);
    EXPECT_NE(after.back().find(deadline(3)), std::string::npos);
    EXPECT_EQ(after.back().find(deadline(7)), std::string::npos);
}

} // namespace
} // namespace disctest
