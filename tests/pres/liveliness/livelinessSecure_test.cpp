// The liveliness channel's secure pair, with authentication on: the
// protection each secure endpoint is made with (key protection off), the
// remote secure endpoints that carry it, the secure writes, and a creation
// that cannot get the protection.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "livelinessHarness.h"
#include "pres/pres_log.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"

namespace {

using livelinesstest::ChannelFixture;
using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using pavo::test::ServiceCall;

constexpr uint32_t kWriter = PRES_INTER_PARTICIPANT_WRITER_OID;
constexpr uint32_t kLivelinessSecureReader = PRES_INTER_PARTICIPANT_READER_OID;
constexpr uint32_t kSecureWriter = PRES_INTER_PARTICIPANT_SECURE_WRITER_OID;
constexpr uint32_t kSecureReader = PRES_INTER_PARTICIPANT_SECURE_READER_OID;
// Valid, payload and key protected.
constexpr uint32_t kAsked = 0x80000030u;
// The asked mask 0x80000030 without its key protection bit, 0x20. The valid and payload bits stay.
constexpr uint32_t kSecureKept = 0x80000010u;

class SecureChannel : public ChannelFixture {
  protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        // Four copies of the service's endpoint record, so that each endpoint has an address of
        // its own and a write can be traced to the endpoint it went through.
        for (PRESLocalEndpointHead &e : endpoints_) {
            e = *service_.endpoint();
        }
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
                            [this](const SecurityCall &c) -> int64_t {
                                const auto oid = static_cast<uint32_t>(c.args[4]);
                                asked_.push_back(oid);
                                topics_.emplace_back(reinterpret_cast<const char *>(c.args[3]));
                                // A refusal returns 0 and leaves the output untouched. refused_
                                // starts at 0, which matches neither secure endpoint, so nothing
                                // is refused unless a test sets it.
                                if (oid == refused_) {
                                    return 0;
                                }
                                auto *out =
                                    reinterpret_cast<PRESEndpointSecAttributes *>(c.args[0]);
                                out->bitmask = kAsked;
                                out->pluginBitmask = 0x3;
                                // The two values differ so that a mix-up shows: the first is
                                // expected back as the required mask, the second as the reserved
                                // mask.
                                out->algorithm[0] = 7;
                                out->algorithm[1] = 9;
                                return 1;
                            });
        // Each local endpoint its own record, its property's protection
        // noted as the service sees it at creation.
        service_.setHandler(
            PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT, [this](const ServiceCall &c) -> intptr_t {
                const auto oid = static_cast<uint32_t>(c.args[5]);
                // The low octet of the object id tells a writer (0xC2) from a reader, and with it
                // which property type the argument points to. The wrong cast would read the
                // protection from the wrong place.
                const bool writer = (oid & 0xFFu) == 0xC2;
                // Stored by value, because the property belongs to the caller and may change or go
                // away after the call.
                made_[oid] = writer ? reinterpret_cast<const PRESPsSrWriterProperty *>(c.args[6])
                                          ->endpointSecurity
                                    : reinterpret_cast<const PRESPsSrReaderProperty *>(c.args[6])
                                          ->endpointSecurity;
                // The top octet is zero for the plain endpoints and 0xFF for the secure ones. This
                // gives slot 0 to the plain writer, 1 to the secure writer, 2 to the plain reader
                // and 3 to the secure reader.
                const int slot = (writer ? 0 : 2) + ((oid >> 24) != 0 ? 1 : 0);
                return reinterpret_cast<intptr_t>(&endpoints_[slot]);
            });
        record_ = plugins_.record();
    }

    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
    PRESLocalEndpointHead endpoints_[4] = {};
    std::vector<uint32_t> asked_;
    std::vector<std::string> topics_;
    std::map<uint32_t, PRESEndpointSecurity> made_;
    uint32_t refused_ = 0;
};

// The plugin asks for key protection on both secure endpoints: each is made
// with the rest of its protection and the algorithms, says that key
// protection is off, and the plain pair is made with none.
TEST_F(SecureChannel, TheSecurePairIsMadeWithItsProtectionWithoutKeyProtection) {
    LogCapture log(PRESLog_setBitmaps);
    // A fatal assertion inside open() ends just that function. This wrapper ends the test as well,
    // before channel_ is used.
    ASSERT_NO_FATAL_FAILURE(open(&record_));
    // The exact list fixes two things: the reader's protection is asked for before the writer's,
    // and the plain pair causes no query at all.
    EXPECT_EQ(asked_, (std::vector<uint32_t>{kSecureReader, kSecureWriter}));
    EXPECT_EQ(topics_, (std::vector<std::string>(2, PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME)));
    ASSERT_EQ(made_.size(), 4u);
    for (uint32_t oid : {kSecureReader, kSecureWriter}) {
        const PRESEndpointSecurity &s = made_[oid];
        EXPECT_EQ(s.bitmask, kSecureKept) << std::hex << oid;
        EXPECT_EQ(s.pluginBitmask, 0x3u) << std::hex << oid;
        EXPECT_EQ(s.algorithmInfo.requiredMask, 7u) << std::hex << oid;
        EXPECT_EQ(s.algorithmInfo.reservedMask, 9u) << std::hex << oid;
    }
    for (uint32_t oid : {kLivelinessSecureReader, kWriter}) {
        EXPECT_EQ(made_[oid].bitmask, 0u) << std::hex << oid;
    }
    // Both endpoints asked for key protection, yet this line and the next are each expected
    // exactly once for the whole creation.
    EXPECT_EQ(log.count("BuiltinParticipantMessageSecure is incompatible with key protection "
                        "enabled. Turning key protection off."),
              1)
        << log.all("\n");
    EXPECT_EQ(log.count("\"BuiltinParticipantMessageSecure\" is incompatible with key "
                        "protection. Setting is_key_protected to false"),
              1)
        << log.all("\n");
    // The channel's writer and reader keep the protection too: the mask in element 0, without the
    // key bit, and the plugin's mask in element 1.
    EXPECT_EQ(channel_->writer->securityAttributes[0], kSecureKept);
    EXPECT_EQ(channel_->reader->securityAttributes[1], 0x3u);
    // Each side announces its plain and its secure endpoint: 0x400 and 0x100000 for the writers,
    // 0x800 and 0x200000 for the readers. Together they make the 0x00300C00 expected in the
    // participant's announced mask.
    EXPECT_EQ(PRESInterParticipantWriter_getEndpointMask(channel_->writer), 0x00100400u);
    EXPECT_EQ(PRESInterParticipantReader_getEndpointMask(channel_->reader), 0x00200800u);
    EXPECT_EQ(participant_->property.parameter.builtinEndpointMask & 0x00300C00u, 0x00300C00u);

    // The secure writes go through the secure writer only, the automatic
    // event of the secure kind too.
    EXPECT_EQ(PRESInterParticipant_write(channel_, 0, 1, PRES_INTER_PARTICIPANT_KIND_MANUAL,
                                         nullptr, worker_),
              1);
    EXPECT_EQ(PRESInterParticipant_write(channel_, 1, 1, PRES_INTER_PARTICIPANT_KIND_MANUAL,
                                         nullptr, worker_),
              1);
    std::vector<void *> to;
    for (const auto &w : doubles_.written()) {
        to.push_back(w.endpoint);
    }
    // Slot 1 is the secure writer and slot 0 the plain one, so the sequence is secure, plain,
    // secure. The comparison covers the order and that neither reader's record was written
    // through.
    EXPECT_EQ(to, (std::vector<void *>{&endpoints_[1], &endpoints_[0], &endpoints_[1]}));
}

// A peer with security information gets the secure remote pair after each
// plain one, carrying our secure endpoints' protection; one without gets
// the plain pair only.
TEST_F(SecureChannel, APeerWithSecurityInformationGetsTheSecureRemotePair) {
    ASSERT_NO_FATAL_FAILURE(open(&record_));
    struct Asserted {
        uint32_t oid;
        PRESEndpointSecurity security;
    };
    std::vector<Asserted> asserted;
    // Notes each remote endpoint's id and protection in call order. Writer and reader data are
    // different types, so the low octet of the id picks the cast here too. Returning 1 lets the
    // channel go on to the next endpoint.
    service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
                        [&](const ServiceCall &c) -> intptr_t {
                            const auto *guid = reinterpret_cast<const MIGRtpsGuid *>(c.args[1]);
                            const bool writer = (guid->objectId & 0xFFu) == 0xC2;
                            const PRESEndpointSecurity &s =
                                writer ? reinterpret_cast<const PRESPsRemoteWriterData *>(c.args[2])
                                             ->parameter.securityProtectionInfo
                                       : reinterpret_cast<const PRESPsRemoteReaderData *>(c.args[2])
                                             ->parameter.securityProtectionInfo;
                            asserted.push_back({guid->objectId, s});
                            return 1;
                        });
    const uint32_t prefix[3] = {7, 8, 9};
    PRESParticipantParameter remote{};
    remote.vendorId = 0x0102;
    // Just the valid bit is set, which is enough to say that the peer has security information.
    remote.participantSecurityProtectionInfo.bitmask = 0x80000000u;
    int failReason = -1;
    ASSERT_EQ(PRESInterParticipant_assertRemoteParticipant(channel_, &failReason, prefix, &remote,
                                                           worker_),
              1);
    ASSERT_EQ(asserted.size(), 4u);
    // Writers come before readers, and in each pair the plain endpoint comes before the secure
    // one.
    const uint32_t order[] = {kWriter, kSecureWriter, kLivelinessSecureReader, kSecureReader};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(asserted[i].oid, order[i]) << i;
        const bool secure = (order[i] >> 24) != 0;
        // The secure entries carry our own endpoints' mask, 0x80000010, and not the peer's
        // 0x80000000, so the two sources can be told apart.
        EXPECT_EQ(asserted[i].security.bitmask, secure ? kSecureKept : 0u) << i;
        EXPECT_EQ(asserted[i].security.pluginBitmask, secure ? 0x3u : 0u) << i;
    }
    // The second round uses the same prefix with the valid bit cleared, so the two plain endpoints
    // are all that may be asserted.
    asserted.clear();
    remote.participantSecurityProtectionInfo.bitmask = 0;
    ASSERT_EQ(PRESInterParticipant_assertRemoteParticipant(channel_, &failReason, prefix, &remote,
                                                           worker_),
              1);
    ASSERT_EQ(asserted.size(), 2u);
    EXPECT_EQ(asserted[0].oid, kWriter);
    EXPECT_EQ(asserted[1].oid, kLivelinessSecureReader);
    // The handler refers to the local vector asserted, so it has to be removed before the test
    // returns and the fixture is torn down.
    service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT, {});
}

// The plugin refuses either secure endpoint's protection: no channel, the
// line names the endpoint, and every endpoint made before is gone again.
TEST_F(SecureChannel, ARefusedProtectionFailsTheCreationAndLeavesNothing) {
    const struct {
        uint32_t refused;
        const char *line;
        // Endpoints made before the refusal. The secure reader is refused after one; the secure
        // writer comes last, after the other three.
        int made;
    } rows[] = {
        {kSecureReader, "Local DR (GUID: 0x01020304,0x05060708,0x090A0B0C:0xFF0200C7) security", 1},
        {kSecureWriter, "Local DW (GUID: 0x01020304,0x05060708,0x090A0B0C:0xFF0200C2) security", 3},
    };
    for (const auto &row : rows) {
        refused_ = row.refused;
        // The records and the service's call log build up across rows, so both are emptied to keep
        // the counts below to this creation.
        made_.clear();
        service_.clearCalls();
        property_.securityPluginsLoaded = 1;
        // The participant is started here and the channel created by hand below, because this test
        // expects the creation to return null.
        start(&record_);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESInterParticipant_new(participant_, &facade_, channelArea_, channelArea_,
                                           &channelProperty_, worker_),
                  nullptr);
        EXPECT_EQ(log.count(row.line), 1) << log.all("\n");
        EXPECT_EQ(static_cast<int>(made_.size()), row.made) << std::hex << row.refused;
        // As many endpoints destroyed as were made, so a failed creation leaves none behind in the
        // service.
        EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT), row.made)
            << std::hex << row.refused;
        // Ends this row's participant, so that the next refusal is tried from a new start.
        stop();
    }
}

} // namespace
