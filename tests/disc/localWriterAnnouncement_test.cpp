// A local writer of a participant that runs discovery as an application
// builds it: its enable announces it once on the publication announcer,
// and a change of its QoS announces it once more, with the new QoS.
#include <algorithm>
#include <cstring>
#include <string>

#include "disc/disc_participantState.h"
#include "discoveryStack.h"
#include "pres/pres_participantType.h"
#include "pres/pres_topic.h"
#include "support/pcap.h"

namespace disctest {
namespace {

// The announcements sent by one announcer: DATA submessages of writer
// 0x000003C2 (publications) or 0x000004C2 (subscriptions).
std::vector<std::string> announcements(unsigned char announcer) {
    std::vector<std::string> out;
    for (const auto &[port, m] : DiscoveryStack::sentDatagrams_) {
        for (size_t at = 20; at + 16 <= m.size();) {
            const auto *u = reinterpret_cast<const unsigned char *>(m.data());
            const bool little = (u[at + 1] & 1) != 0;
            const size_t length =
                little ? (u[at + 2] | u[at + 3] << 8) : (u[at + 2] << 8 | u[at + 3]);
            if (u[at] == 0x15 && u[at + 12] == 0 && u[at + 13] == 0 && u[at + 14] == announcer &&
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
std::vector<std::string> publicationAnnouncements() {
    return announcements(0x03);
}

// The value of PID_ENDPOINT_SECURITY_INFO (0x1004) in a little-endian
// announcement: {bitmask, plugin bitmask}, or nothing when it is not there.
std::vector<uint32_t> endpointSecurityInfo(const std::string &data) {
    const std::string id("\x04\x10\x08\x00", 4);
    const size_t at = data.find(id);
    if (at == std::string::npos || at + 12 > data.size()) {
        return {};
    }
    std::vector<uint32_t> words(2);
    std::memcpy(words.data(), data.data() + at + 4, 8);
    return words;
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

// A writer and a reader of a participant announce their security plugin word
// by the same rule: -1 when it is the participant's own, else as it is. The
// rule is on the word that goes out in the endpoint security info.
TEST_F(LocalWriterAnnouncement, WritersAndReadersAnnounceThePluginWordAlike) {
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
    PRESPsWriterGroupProperty pubGroup{};
    pubGroup.presentation.groupPresentationWord = 1;
    publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &pubGroup,
                                           nullptr, 0, nullptr, worker_);
    ASSERT_NE(publisher_, nullptr);
    ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, publisher_, worker_), 1);
    PRESPsReaderGroupProperty subGroup{};
    subGroup.presentation.groupPresentationWord = 1;
    void *subscriber = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09,
                                                 &subGroup, nullptr, 0, nullptr, worker_);
    ASSERT_NE(subscriber, nullptr);
    ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, subscriber, worker_), 1);

    constexpr uint32_t kOwn = 0x80000005u; // the participant's plugin word
    struct Case {
        const char *what;
        uint32_t bitmask;
        uint32_t pluginBitmask;
        std::vector<uint32_t> announced;
    };
    const Case cases[] = {
        {"no security: 0 is the participant's too", 0, 0, {0, 0xFFFFFFFFu}},
        {"the participant's plugin word", 0x80000001u, kOwn, {0x80000001u, 0xFFFFFFFFu}},
        {"a plugin word of its own", 0x80000001u, 0x80000002u, {0x80000001u, 0x80000002u}},
    };
    uint32_t key = 1;
    for (const Case &c : cases) {
        // The first case runs as a participant without security plugins.
        participant_->securityAttributes.pluginBitmask = c.bitmask == 0 ? 0 : kOwn;
        const size_t publications = announcements(0x03).size();
        const size_t subscriptions = announcements(0x04).size();
        PRESPsSrWriterProperty w;
        PRESPsSrWriterProperty_initialize(&w);
        w.reliability.kind = 2;
        w.endpointSecurity.bitmask = c.bitmask;
        w.endpointSecurity.pluginBitmask = c.pluginBitmask;
        auto *writer = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, publisher_, &topic_->selfWR, *type,
            static_cast<int32_t>(key << 8 | 0x02), &w, nullptr, 0, 0, worker_));
        ASSERT_NE(writer, nullptr) << c.what << " " << reason;
        PRESPsSrReaderProperty r;
        PRESPsSrReaderProperty_initialize(&r);
        r.reliability.kind = 2;
        r.endpointSecurity.bitmask = c.bitmask;
        r.endpointSecurity.pluginBitmask = c.pluginBitmask;
        auto *reader = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, subscriber, &topic_->selfWR, *type,
            static_cast<int32_t>(key << 8 | 0x07), &r, nullptr, 0, 0, worker_));
        ASSERT_NE(reader, nullptr) << c.what << " " << reason;
        ++key;
        EXPECT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, writer, worker_),
                  1);
        EXPECT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, reader, worker_),
                  1);
        advance(100);
        const auto pub = announcements(0x03);
        const auto sub = announcements(0x04);
        ASSERT_EQ(pub.size(), publications + 1) << c.what;
        ASSERT_EQ(sub.size(), subscriptions + 1) << c.what;
        EXPECT_EQ(endpointSecurityInfo(pub.back()), c.announced) << c.what << ": writer";
        EXPECT_EQ(endpointSecurityInfo(sub.back()), c.announced) << c.what << ": reader";
        EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, reader,
                                                     worker_),
                  1);
        EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, writer,
                                                     worker_),
                  1);
        advance(100);
    }
    participant_->securityAttributes.pluginBitmask = 0;
    EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, subscriber, worker_), 1);
}

} // namespace
} // namespace disctest
