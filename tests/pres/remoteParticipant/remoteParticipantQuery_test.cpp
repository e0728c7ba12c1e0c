// Queries of remote participant records and the checks made for remote
// endpoints: the directed-write GUID form by setting and by the sender's
// product version, the built-in endpoint pair with an ignored writer, the
// configuration query, the copies that outlive the record, and the
// monitoring endpoints a mask change removes.
#include <gtest/gtest.h>

#include <vector>

#include "cdr/cdr_stream.h"
#include "pres/pres_participantDirectedWrite.h"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_psEndpointParameter.h"
#include "remoteParticipantAnnouncement.h"

namespace {

using prestest::Announcement;

class Queries : public prestest::RemoteParticipants {
  protected:
    void addVersion(const uint32_t *prefix, PRESProductVersion version) {
        PRESRemoteParticipantRW rw{};
        rw.productVersion = version;
        ASSERT_TRUE(insert(prefix, rw));
    }
    // Reads the reader GUID {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}
    // as written in the standard (big-endian) form.
    MIGRtpsGuid directed(const uint32_t *prefix, uint16_t vendor, uint8_t minor, int *ok) {
        unsigned char bytes[16];
        for (int i = 0; i < 16; ++i) {
            bytes[i] = static_cast<unsigned char>(i + 1);
        }
        MOXCdrStream s{};
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(bytes), sizeof(bytes));
        const PRESParticipantRemoteVersion version{vendor, {2, minor}};
        const MIGRtpsGuid sender{prefix[0], prefix[1], prefix[2], 0x102};
        MIGRtpsGuid guid{9, 9, 9, 9};
        *ok = PRESParticipant_deserializeDirectedWriteGuid(&guid, &s, &version, participant_,
                                                           &sender, worker_);
        return guid;
    }
    static constexpr uint32_t kStandard = 0x01020304;
};

TEST_F(Queries, DirectedWriteGuidForm) {
    const struct {
        PRESProductVersion version;
        bool standard;
    } rows[] = {
        {{6, 1, 0, 0}, true},     {{6, 0, 5, 0}, false}, {{5, 3, 0, 0}, false},
        {{7, 0, 0, 0}, true},     {{0, 0, 0, 0}, true},  {{0, 1, 0, 0}, false},
        {{0xFF, 0, 0, 0}, false}, // major -1
        {{6, 1, 0, 0xFF}, false}, // 6.1.0.-1
        {{6, 1, 1, 0}, true},     {{6, 2, 0, 0}, true},
    };
    uint32_t host = 0x100;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << int(row.version.major) << "." << int(row.version.minor) << "."
                     << int(row.version.release) << "." << int(row.version.revision));
        const uint32_t prefix[3] = {host, host, ++host};
        addVersion(prefix, row.version);
        int ok = 0;
        const MIGRtpsGuid guid = directed(prefix, 0x0101, 5, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(guid.hostId == kStandard, row.standard) << std::hex << guid.hostId;
    }
    // The setting forces the form whatever the version.
    const uint32_t old[3] = {0x200, 0x200, 0x200};
    addVersion(old, {5, 0, 0, 0});
    int ok = 0;
    participant_->property.directedWriteGuidKind = 1;
    EXPECT_EQ(directed(old, 0x0101, 5, &ok).hostId, kStandard);
    participant_->property.directedWriteGuidKind = 2;
    EXPECT_NE(directed(old, 0x0101, 5, &ok).hostId, kStandard);
    participant_->property.directedWriteGuidKind = 0;
    // Another vendor below protocol 2.4 sends none; at 2.4 it is read.
    MIGRtpsGuid guid = directed(old, 0x0110, 3, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(guid.hostId | guid.appId | guid.instanceId | guid.objectId, 0u);
    const uint32_t foreign[3] = {0x300, 0x300, 0x300};
    EXPECT_EQ(directed(foreign, 0x0110, 4, &ok).hostId, kStandard);
    // An unknown sender reads as version 0.0.0.0; the own prefix is standard.
    EXPECT_EQ(directed(foreign, 0x0101, 5, &ok).hostId, kStandard);
    EXPECT_EQ(directed(&participant_->guid.hostId, 0x0101, 5, &ok).hostId, kStandard);
}

TEST_F(Queries, ProductVersionOfAParticipant) {
    const uint32_t prefix[3] = {0x400, 0x401, 0x402};
    addVersion(prefix, {6, 1, 2, 3});
    unsigned char version[4] = {9, 9, 9, 9};
    const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], 0};
    ASSERT_EQ(
        PRESParticipant_getRemoteParticipantProductVersion(participant_, version, &guid, worker_),
        1);
    EXPECT_EQ(std::vector<int>(version, version + 4), (std::vector<int>{6, 1, 2, 3}));
    // A forced directed-write form gives 0.0.0.0; so does an unknown prefix.
    participant_->property.directedWriteGuidKind = 2;
    ASSERT_EQ(
        PRESParticipant_getRemoteParticipantProductVersion(participant_, version, &guid, worker_),
        1);
    EXPECT_EQ(version[0], 0);
    participant_->property.directedWriteGuidKind = 0;
    const MIGRtpsGuid unknown{7, 7, 7, 0};
    ASSERT_EQ(PRESParticipant_getRemoteParticipantProductVersion(participant_, version, &unknown,
                                                                 worker_),
              1);
    EXPECT_EQ(version[0], 0);
}

TEST_F(Queries, EndpointPairWithAnIgnoredWriter) {
    const MIGRtpsGuid writer{1, 2, 3, 0x00020082};
    const MIGRtpsGuid reader{1, 2, 3, 0x00020087};
    service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
                        [&](const pavo::test::ServiceCall &call) -> intptr_t {
                            auto *reason = reinterpret_cast<int *>(call.args[0]);
                            const auto *guid = reinterpret_cast<const MIGRtpsGuid *>(call.args[1]);
                            const bool ignore = guid->objectId == writer.objectId;
                            *reason = ignore ? PRES_RETURN_IGNORED : PRES_RETURN_OK;
                            return ignore ? 0 : 1;
                        });
    PRESPsPublicationParameter w{};
    PRESPsSubscriptionParameter r{};
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_assertRemoteEndpointPair(participant_, &failReason, &writer, &reader,
                                                       &w, &r, worker_),
              1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT), 2);
    // Nothing to assert: success with PRES_RETURN_ERROR.
    EXPECT_EQ(PRESParticipant_assertRemoteEndpointPair(participant_, &failReason, nullptr, nullptr,
                                                       &w, &r, worker_),
              1);
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
}

TEST_F(Queries, ConfigurationCompleteAndLocators) {
    const uint32_t unknown[3] = {5, 5, 5};
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_isRemoteParticipantConfigComplete(participant_, &failReason, unknown,
                                                                worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
    Announcement a(0x50);
    ASSERT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        1);
    EXPECT_EQ(PRESParticipant_isRemoteParticipantConfigComplete(participant_, &failReason,
                                                                a.prefix(), worker_),
              1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    PRESLocatorQosPolicy unicast{};
    ASSERT_EQ(PRESParticipant_getRemoteParticipantMetatrafficLocators(
                  participant_, nullptr, &unicast, a.prefix(), worker_),
              1);
    EXPECT_EQ(unicast.count, 1);
    EXPECT_EQ(unicast.locators[0].port, 7410u);
    EXPECT_EQ(PRESParticipant_getRemoteParticipantMetatrafficLocators(participant_, nullptr,
                                                                      &unicast, unknown, worker_),
              0);
}

// The immutable bootstrap read-out is a copy: it stays readable after the
// record is gone (checked under ASan).
TEST_F(Queries, BootstrapReadOutOutlivesTheRecord) {
    Announcement a(0x60);
    MOXNetioTransportInfo announced[2] = {{1, 65507}, {0x1000000, 65536}};
    a.p.transportInfoSeq = {2, 2, announced};
    int failReason = 0;
    ASSERT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        1);
    MOXNetioTransportInfo copy[4] = {};
    PRESParticipantParameter out{};
    out.transportInfoSeq = {4, 0, copy};
    ASSERT_EQ(PRESParticipant_getRemoteParticipantParameterFromImmutableBootstrapRW(
                  participant_, &out, a.prefix(), worker_),
              1);
    ASSERT_EQ(
        PRESParticipant_removeRemoteParticipant(participant_, &failReason, a.prefix(), worker_), 1);
    cleanup();
    ASSERT_EQ(out.transportInfoSeq.buffer, copy);
    ASSERT_EQ(out.transportInfoSeq.length, 2u);
    EXPECT_EQ(out.transportInfoSeq.buffer[1].classId, 0x1000000);
    EXPECT_EQ(out.leaseDuration.sec, 10);
    const uint32_t gone[3] = {0x60, 0x61, 0x62};
    EXPECT_EQ(PRESParticipant_getRemoteParticipantParameterFromImmutableBootstrapRW(
                  participant_, &out, gone, worker_),
              0);
}

// A mask that clears 0x800 removes the monitoring periodic writer only; a
// missing endpoint is no error.
TEST_F(Queries, MaskChangeRemovesTheClearedMonitoringEndpoints) {
    Announcement a(0x70);
    a.p.vendorBuiltinEndpointMask = 0x800 | 0x1000 | 0x2000;
    int failReason = 0;
    ASSERT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        1);
    // Periodic pair and event writer.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT), 3);
    std::vector<uint32_t> removed;
    service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT,
                        [&](const pavo::test::ServiceCall &call) -> intptr_t {
                            removed.push_back(
                                reinterpret_cast<const MIGRtpsGuid *>(call.args[1])->objectId);
                            *reinterpret_cast<int *>(call.args[0]) = PRES_RETURN_NOT_FOUND;
                            return 0;
                        });
    Announcement b(0x70);
    b.p.vendorBuiltinEndpointMask = 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000;
    ASSERT_EQ(PRESParticipant_assertConfiguredRemoteParticipant(participant_, &failReason, nullptr,
                                                                nullptr, &b.p, nullptr, nullptr,
                                                                &b.guid, 0, worker_),
              1);
    EXPECT_EQ(removed, std::vector<uint32_t>{0x00000183});
    service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT, nullptr);
}

} // namespace
