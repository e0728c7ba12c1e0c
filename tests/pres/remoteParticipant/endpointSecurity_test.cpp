// Endpoint security attributes: what the access-control plugin answers for
// topics and endpoints (and the empty answers without authentication), the
// protection and algorithm words, the symmetric-cipher masks of a remote
// endpoint, the interceptor handle node arrays and the vendor channel checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../participantSecurityFixture.h"
#include "mig/mig_generator.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_remoteParticipant.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using pres::participant::TableCursor;

constexpr uint32_t kUserWriterId = 0x00000102u; // kind 2: a writer
constexpr uint32_t kUserReaderId = 0x00000107u; // kind 7: a reader

class EndpointSecAttributes : public prestest::Security {};

TEST_F(EndpointSecAttributes, WithoutAuthenticationEverythingIsEmpty) {
    start();
    unsigned char topic[4] = {9, 9, 9, 9};
    EXPECT_EQ(PRESParticipant_getTopicSecAttributes(participant_, topic, "T", worker_), 1);
    EXPECT_EQ(std::memcmp(topic, "\0\0\0\0", 4), 0);
    PRESEndpointSecAttributes attributes;
    std::memset(&attributes, 0xAB, sizeof(attributes));
    EXPECT_EQ(PRESParticipant_getEndpointSecAttributes(participant_, &attributes, "T",
                                                       kUserWriterId, worker_),
              1);
    EXPECT_EQ(attributes.bitmask, 0u);
    EXPECT_EQ(attributes.pluginBitmask, 0u);
    EXPECT_EQ(attributes.pluginData, nullptr);
    EXPECT_EQ(attributes.algorithm[0], 0u);
    EXPECT_EQ(attributes.algorithm[1], 0u);
    uint32_t protection[2] = {7, 7}, algorithm[2] = {7, 7};
    EXPECT_EQ(PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
                  participant_, protection, algorithm, "T", kUserReaderId, worker_),
              1);
    EXPECT_EQ(protection[0] | protection[1] | algorithm[0] | algorithm[1], 0u);
    EXPECT_EQ(PRESParticipant_returnEndpointSecAttributes(participant_, &attributes, 2, worker_),
              1);
}

TEST_F(EndpointSecAttributes, ProtectionAndAlgorithmFromThePluginsThenReleased) {
    startSecure();
    participant_->securityPlugins.pluginWords[2] = reinterpret_cast<void *>(0x77); // permissions
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
                        [](const SecurityCall &call) {
                            auto *a = reinterpret_cast<PRESEndpointSecAttributes *>(call.args[0]);
                            *a = {0x80000003u, 0x11u, nullptr, {0x22u, 0x33u}};
                            return 1;
                        });
    plugins_.clearCalls();
    uint32_t protection[2] = {}, algorithm[2] = {};
    ASSERT_EQ(PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
                  participant_, protection, algorithm, "Square", kUserReaderId, worker_),
              1);
    EXPECT_EQ(protection[0], 0x80000003u);
    EXPECT_EQ(protection[1], 0x11u);
    EXPECT_EQ(algorithm[0], 0x22u);
    EXPECT_EQ(algorithm[1], 0x33u);
    const auto calls = plugins_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES);
    EXPECT_EQ(calls[0].args[2], 0x77u) << "the local permissions handle";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(calls[0].args[3])), "Square");
    EXPECT_EQ(calls[0].args[4], kUserReaderId);
    EXPECT_EQ(calls[1].slot, PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES);
    EXPECT_EQ(calls[1].args[1], 1u) << "the reader kind code";

    // Only what is asked for is written.
    EXPECT_EQ(PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
                  participant_, nullptr, algorithm, "Square", kUserWriterId, worker_),
              1);
    EXPECT_EQ(plugins_.calls().back().args[1], 2u) << "the writer kind code";
}

TEST_F(EndpointSecAttributes, PluginFailuresAreLoggedAndReleased) {
    startSecure();
    const struct {
        int failingSlot;
        const char *text;
        int releases;
    } cases[] = {
        {PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
         "DW (topic: Square) security attributes", 1},
        {PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES,
         "DW security attributes", 1},
    };
    for (const auto &c : cases) {
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES, 1);
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES, 1);
        plugins_.setResult(c.failingSlot, 0);
        plugins_.clearCalls();
        LogCapture log(PRESLog_setBitmaps);
        uint32_t protection[2] = {};
        EXPECT_EQ(PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
                      participant_, protection, nullptr, "Square", kUserWriterId, worker_),
                  0);
        EXPECT_NE(log.all().find(c.text), std::string::npos) << log.all();
        EXPECT_EQ(
            plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES),
            c.releases);
    }
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_GET_TOPIC_SECURITY_ATTRIBUTES, 0);
    LogCapture log(PRESLog_setBitmaps);
    unsigned char topic[4] = {};
    EXPECT_EQ(PRESParticipant_getTopicSecAttributes(participant_, topic, "Square", worker_), 0);
    EXPECT_NE(log.all().find("\"Square\" topic attributes."), std::string::npos) << log.all();
}

TEST_F(EndpointSecAttributes, CipherMasksOfARemoteEndpoint) {
    startSecure();
    const prestest::RemoteRecords r = addRemote(0x10, PRESRemoteParticipantSecurityRW{});
    {
        // Announced algorithm words: 6 supported ciphers, 9 the user default.
        TableCursor cursor(participant_->cursors.remoteParticipant[0], "remoteParticipant",
                           worker_);
        const PRESRemoteParticipantKey key{r.prefix[0], r.prefix[1], r.prefix[2]};
        ASSERT_TRUE(cursor.gotoKey(&key));
        auto *rw = cursor.modify<PRESRemoteParticipantRW>();
        ASSERT_NE(rw, nullptr);
        rw->securityAlgorithmInfo[6] = 0x7u;
        rw->securityAlgorithmInfo[9] = 0x4u;
    }
    const struct {
        uint32_t requested;
        uint32_t first;
    } cases[] = {{0, 0x4u}, {0xFFFFFFFFu, 0x4u}, {0x2u, 0x2u}};
    for (const auto &c : cases) {
        uint32_t masks[2] = {};
        ASSERT_EQ(PRESParticipant_getRemoteEndpointSymmetricCipherMasks(
                      participant_, masks, c.requested, r.prefix, worker_),
                  1);
        EXPECT_EQ(masks[0], c.first) << c.requested;
        EXPECT_EQ(masks[1], 0x7u);
    }
    const uint32_t unknown[3] = {1, 2, 3};
    LogCapture log(PRESLog_setBitmaps);
    uint32_t masks[2] = {};
    EXPECT_EQ(PRESParticipant_getRemoteEndpointSymmetricCipherMasks(participant_, masks, 0, unknown,
                                                                    worker_),
              0);
    EXPECT_NE(log.all().find("(GUID: 0x00000001,0x00000002,0x00000003)"), std::string::npos)
        << log.all();
}

TEST_F(EndpointSecAttributes, NodeArraysInlineUpToTwoAllocatedBeyond) {
    MIGInterceptorHandleNode storage[2];
    MIGInterceptorHandleNode *slot = nullptr;
    ASSERT_EQ(PRESInterceptorHandleState_assertNodeArray(&slot, 2, storage), 1);
    EXPECT_EQ(slot, storage) << "two nodes stay inline";
    MIGInterceptorHandleNode *again = slot;
    EXPECT_EQ(PRESInterceptorHandleState_assertNodeArray(&again, 5, storage), 1);
    EXPECT_EQ(again, storage) << "a present array is left as it is";
    PRESInterceptorHandleState_releaseNodeArray(&slot, storage);
    EXPECT_EQ(slot, nullptr);

    ASSERT_EQ(sizeof(MIGInterceptorHandleNode), 32u);
    ASSERT_EQ(PRESInterceptorHandleState_assertNodeArray(&slot, 3, storage), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot, storage);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slot[i].handle, nullptr);
        slot[i].handle = &slot[i]; // all three nodes are usable (ASan checks the 96 bytes)
    }
    PRESInterceptorHandleState_releaseNodeArray(&slot, storage);

    LogCapture log(PRESLog_setBitmaps);
    MOXOsapiHeap_setFailureCountdownI(1);
    EXPECT_EQ(PRESInterceptorHandleState_assertNodeArray(&slot, 3, storage), 0);
    MOXOsapiHeap_setFailureCountdownI(0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_NE(log.all().find("3 \"MIGInterceptorHandleNodes\" (96 bytes needed)."),
              std::string::npos)
        << log.all();
}

TEST_F(EndpointSecAttributes, VendorChannelPresenceAndProtectionMatching) {
    start();
    PRESParticipantParameter &local = participant_->property.parameter;
    PRESParticipantParameter remote{};
    local.vendorBuiltinEndpointMask = 0x1; // writer bit only
    remote.vendorBuiltinEndpointMask = 0x2;
    EXPECT_EQ(PRESParticipant_getVendorBuiltinChannelPresence(participant_, &remote, 0x1, 0x2), 1);
    remote.vendorBuiltinEndpointMask = 0x1;
    EXPECT_EQ(PRESParticipant_getVendorBuiltinChannelPresence(participant_, &remote, 0x1, 0x2), 0);
    local.vendorBuiltinEndpointMask = 0x2;
    EXPECT_EQ(PRESParticipant_getVendorBuiltinChannelPresence(participant_, &remote, 0x1, 0x2), 1);

    const struct {
        uint32_t remoteMask;
        uint32_t localMask;
        uint32_t localNonDerived;
        int match;
    } cases[] = {
        {0x5, 0x5, 0x0, 1},     // agree on the channel's bits
        {0x5, 0x4, 0x0, 0},     // differ on bit 0
        {0x5, 0x5 | 0x8, 0, 1}, // bits outside the channel don't count
        {0x0, 0x7, 0x0, 1},     // nothing announced, nothing non-derived
        {0x0, 0x0, 0x2, 0},     // nothing announced, a non-derived bit of the channel
        {0x0, 0x0, 0x8, 1},     // a non-derived bit of another channel
    };
    for (const auto &c : cases) {
        remote.vendorSecurityProtectionInfo.bitmask = c.remoteMask;
        local.vendorSecurityProtectionInfo.bitmask = c.localMask;
        local.vendorSecurityProtectionInfo.nonDerivedBitmask = c.localNonDerived;
        EXPECT_EQ(PRESParticipant_checkVendorParticipantSecurityProtectionInfoChannelMatching(
                      participant_, &remote, 0x1, 0x2, 0x4),
                  c.match)
            << c.remoteMask << " " << c.localMask << " " << c.localNonDerived;
    }
}

} // namespace
