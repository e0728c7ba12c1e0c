// Endpoint security attributes: what the access-control plugin answers for
// topics and endpoints (and the empty answers without authentication), the
// protection and algorithm words, the symmetric-cipher masks of a remote
// endpoint, the interceptor handle node arrays and the vendor channel checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../participant/participantSecurityFixture.h"
#include "mig/mig_generator.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_remoteParticipant.h"
#include "support/logCapture.h"

namespace {

using pavo::pres::participant::TableCursor;
using pavo::test::LogCapture;
using pavo::test::SecurityCall;

// Checks how endpoint security moves between the participant and its security plugins, with a
// recording plugin whose answers the tests set. The first fixture covers attributes fetched and
// given back, cipher masks read from a remote participant's record, node arrays and the vendor
// channel comparisons. The second runs the whole matching step: pick the participant's handles,
// check access if the endpoint is protected, register the pair unless a handle is present, and
// fill the node arrays. Handles are plain addresses or numbers, compared but not used as objects.
constexpr uint32_t kUserWriterId = 0x00000102u; // kind 2: a writer
constexpr uint32_t kUserReaderId = 0x00000107u; // kind 7: a reader

class EndpointSecAttributes : public prestest::Security {};

TEST_F(EndpointSecAttributes, WithoutAuthenticationEverythingIsEmpty) {
    start();
    // The outputs in this test start with non-zero bytes, so the zeros expected later prove that
    // the calls wrote them and did not merely return 1.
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
    // Giving back attributes that no plugin filled must succeed as well, so callers can pair get
    // and return whether or not authentication is on.
    EXPECT_EQ(PRESParticipant_returnEndpointSecAttributes(participant_, &attributes, 2, worker_),
              1);
}

TEST_F(EndpointSecAttributes, ProtectionAndAlgorithmFromThePluginsThenReleased) {
    startSecure();
    // A marker value that is only compared with the argument the plugin receives.
    participant_->securityPlugins.pluginWords[2] = reinterpret_cast<void *>(0x77); // permissions
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
                        [](const SecurityCall &call) {
                            // The first plugin argument is the address of the attributes to fill.
                            // The four values differ, so a swapped word in the result would show.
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
    // One get and one return per query: the words are copied out for the caller and the plugin's
    // attributes are released before the function comes back. The caller has nothing to give back.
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
    // The kind code is derived from the endpoint id: kUserReaderId gave 1 above, kUserWriterId
    // gives 2.
    EXPECT_EQ(plugins_.calls().back().args[1], 2u) << "the writer kind code";
}

TEST_F(EndpointSecAttributes, PluginFailuresAreLoggedAndReleased) {
    startSecure();
    const struct {
        int failingSlot;
        const char *text;
        // The return slot is called once in both rows. A failed get is still followed by a
        // release, and a failing release is not tried again.
        int releases;
    } cases[] = {
        {PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
         "DW (topic: Square) security attributes", 1},
        {PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES,
         "DW security attributes", 1},
    };
    for (const auto &c : cases) {
        // Both slots are set back to success first, since the previous row left its own failing
        // slot at 0; then exactly one is made to fail.
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES, 1);
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES, 1);
        plugins_.setResult(c.failingSlot, 0);
        plugins_.clearCalls();
        LogCapture log(PRESLog_setBitmaps);
        uint32_t protection[2] = {};
        // A failing release makes the whole query fail, even though the get before it succeeded.
        EXPECT_EQ(PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
                      participant_, protection, nullptr, "Square", kUserWriterId, worker_),
                  0);
        EXPECT_NE(log.all().find(c.text), std::string::npos) << log.all();
        EXPECT_EQ(
            plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES),
            c.releases);
    }
    // Topic attributes have a plugin slot of their own; its failure is returned as 0 and logged
    // with the topic name.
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
    // The first mask is the requested one when the endpoint names its own, as with 0x2. Both 0 and
    // 0xFFFFFFFF count as no choice and give the participant's default 0x4; merely limiting all
    // bits to the supported ones would have given 0x7. The second mask is the supported set 0x7 in
    // each row.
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
    // No record has this key, so the call must fail and name the participant in the log.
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
    // The caller owns this room. It is on the stack here, so the release has to recognise it by
    // its address and must not hand it to the heap.
    MIGInterceptorHandleNode storage[2];
    MIGInterceptorHandleNode *slot = nullptr;
    ASSERT_EQ(PRESInterceptorHandleState_assertNodeArray(&slot, 2, storage), 1);
    EXPECT_EQ(slot, storage) << "two nodes stay inline";
    MIGInterceptorHandleNode *again = slot;
    // The count 5 is ignored because an array is already there: the call does not grow it. Whoever
    // needs more nodes must release the array first.
    EXPECT_EQ(PRESInterceptorHandleState_assertNodeArray(&again, 5, storage), 1);
    EXPECT_EQ(again, storage) << "a present array is left as it is";
    // The same storage pointer as in the assert call goes in, so that inline nodes can be told
    // from allocated ones. The slot is cleared in either case and can be filled again.
    PRESInterceptorHandleState_releaseNodeArray(&slot, storage);
    EXPECT_EQ(slot, nullptr);

    // Fixes the node size that the 96 bytes in the log text below rest on: 3 nodes of 32 bytes.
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
    // Armed after the log capture is set up and disarmed right after the call, so the failure hits
    // the array's allocation and no other one on this heap. The slot must stay null, or a later
    // release would work on an array that does not exist.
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
    // A channel needs a writer on one side and a reader on the other. Local 0x1 with remote 0x2
    // has both, 0x1 with 0x1 has two writers and no reader, and local 0x2 with remote 0x1 works in
    // the other direction.
    local.vendorBuiltinEndpointMask = 0x1; // writer bit only
    remote.vendorBuiltinEndpointMask = 0x2;
    EXPECT_EQ(PRESParticipant_getVendorBuiltinChannelPresence(participant_, &remote, 0x1, 0x2), 1);
    remote.vendorBuiltinEndpointMask = 0x1;
    EXPECT_EQ(PRESParticipant_getVendorBuiltinChannelPresence(participant_, &remote, 0x1, 0x2), 0);
    local.vendorBuiltinEndpointMask = 0x2;
    EXPECT_EQ(PRESParticipant_getVendorBuiltinChannelPresence(participant_, &remote, 0x1, 0x2), 1);

    // The channel's three bits make up 0x7. When the remote side announces something, both masks
    // are compared within these bits: 0x5 against 0xD is equal, 0x5 against 0x4 is not. When it
    // announces 0, the local mask is left aside, so even 0x7 matches, and only a non-derived bit
    // inside 0x7 prevents the match.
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

namespace {

// The crypto state of a matched pair: the handles of the remote participant
// (the local ones for the participant's own endpoints, with no shared
// secret), the access check, the registration and its node arrays, and the
// clean-up of a failed match.
class MatchedEndpointSecurity : public prestest::Security {
  protected:
    // Runs the matching step for the local writer against the given remote endpoint. Results
    // collect in failReason, handle and state, which stay in the fixture between calls, so a test
    // that wants a fresh match has to call release first.
    int process(const MIGRtpsGuid &remote, uint32_t attributes, int registerAlways = 1) {
        const PRESLocalEndpointSecurityState local{attributes, &localEndpoint};
        return PRESParticipant_processMatchedRemoteEndpointSecurity(
            participant_, &failReason, &handle, &state, kUserWriterId, &remote, &local,
            registerAlways, 3, worker_);
    }
    void release() {
        // The node arrays in state are allocated, not inline, hence the null storage. Each slot
        // ends up null and may already be null, as after a refused match.
        for (MIGInterceptorHandleNode *&nodes : state.nodes) {
            PRESInterceptorHandleState_releaseNodeArray(&nodes, nullptr);
        }
        // A handle left in place would make the next process call skip the registration.
        handle = nullptr;
    }
    // Each variable only lends its address as a distinct handle, so the argument lists show which
    // handle was passed where.
    static int localEndpoint, localCrypto, localPermissions, remoteCrypto, remotePermissions,
        shared, registered;
    int failReason = 0;
    void *handle = nullptr;
    PRESInterceptorHandleState state{};
};
int MatchedEndpointSecurity::localEndpoint, MatchedEndpointSecurity::localCrypto,
    MatchedEndpointSecurity::localPermissions, MatchedEndpointSecurity::remoteCrypto,
    MatchedEndpointSecurity::remotePermissions, MatchedEndpointSecurity::shared,
    MatchedEndpointSecurity::registered;

TEST_F(MatchedEndpointSecurity, OwnRemoteAndMissingParticipants) {
    // Set before startSecure, as the calls checked below expect the participant to present these
    // two handles as its own.
    record_.pluginWords[0] = &localCrypto;
    record_.pluginWords[2] = &localPermissions;
    startSecure();
    // The slot's result is taken as the new handle, so a pointer is returned here and 0 means that
    // the registration failed.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT,
                       reinterpret_cast<intptr_t>(&registered));
    const uintptr_t none = 0;
    const auto word = [](void *p) { return reinterpret_cast<uintptr_t>(p); };
    // An endpoint of the participant itself.
    const MIGRtpsGuid own{participant_->guid.hostId, participant_->guid.appId,
                          participant_->guid.instanceId, kUserReaderId};
    // The prefix is the participant's own, so no remote record is needed. The protected attributes
    // 0x80000001 bring in the access check, which the remote case below avoids with 0.
    ASSERT_EQ(process(own, 0x80000001u), 1);
    std::vector<SecurityCall> calls = plugins_.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The check has to come before the registration, so that a refused endpoint never gets a
    // handle. For an own endpoint the local permissions fill both sides.
    EXPECT_EQ(calls[0].slot, PRES_PARTICIPANT_SECURITY_SLOT_CHECK_LOCAL_ENDPOINT_MATCH);
    EXPECT_EQ(calls[0].args,
              (std::vector<uintptr_t>{word(&localPermissions), word(&localPermissions), 1}));
    // The participant's own crypto handle stands in for the remote one, and the shared secret is
    // null because there is no second party to share it with.
    EXPECT_EQ(calls[1].args,
              (std::vector<uintptr_t>{word(&localEndpoint), word(&localCrypto), none, 1}));
    EXPECT_EQ(handle, &registered);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(state.nodes[i], nullptr);
        // Arrays 0 and 2 carry the handle of the registered endpoint, arrays 1 and 3 the crypto
        // handle of its participant.
        EXPECT_EQ(state.nodes[i][2].handle, i % 2 == 0 ? &registered : &localCrypto) << i;
    }
    // Clears handle and nodes, so the next match registers again and does not find the arrays of
    // this one.
    release();
    // Another participant's: its own handles and shared secret.
    PRESRemoteParticipantSecurityRW remote{};
    remote.cryptoHandle = &remoteCrypto;
    remote.permissionsHandle = &remotePermissions;
    remote.sharedSecretHandle = &shared;
    const prestest::RemoteRecords r = addRemote(0x10, remote, 1);
    plugins_.clearCalls();
    ASSERT_EQ(process({r.prefix[0], r.prefix[1], r.prefix[2], kUserReaderId}, 0), 1);
    calls = plugins_.calls();
    ASSERT_EQ(calls.size(), 1u) << "no access check without protection";
    // Unlike for the own endpoint, both the crypto handle and the shared secret come from the
    // remote participant's record.
    EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{word(&localEndpoint), word(&remoteCrypto),
                                                     word(&shared), 1}));
    release();
    // A participant without security state.
    EXPECT_EQ(process({9, 9, 9, kUserReaderId}, 0), 0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
    // These words point at plain test variables, so they are taken out before the fixture shuts
    // the participant down.
    participant_->securityPlugins.pluginWords[0] = nullptr;
    participant_->securityPlugins.pluginWords[2] = nullptr;
}

// A refused access check keeps no handle; a match that holds one already
// only gets its participant nodes.
TEST_F(MatchedEndpointSecurity, RefusalAndExistingHandle) {
    startSecure();
    PRESRemoteParticipantSecurityRW remote{};
    remote.cryptoHandle = &remoteCrypto;
    remote.permissionsHandle = &remotePermissions;
    const prestest::RemoteRecords r = addRemote(0x10, remote, 1);
    const MIGRtpsGuid reader{r.prefix[0], r.prefix[1], r.prefix[2], kUserReaderId};
    // The protected attributes below make this check run; its 0 ends the match before the
    // registration.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_LOCAL_ENDPOINT_MATCH, 0);
    EXPECT_EQ(process(reader, 0x80000001u), 0);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT), 0);
    EXPECT_EQ(handle, nullptr);
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_LOCAL_ENDPOINT_MATCH, 1);
    // Stands for a pair registered earlier. The step must keep this handle and not register the
    // pair a second time, which would replace a handle still in use.
    handle = &registered;
    plugins_.clearCalls();
    EXPECT_EQ(process(reader, 0), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT), 0);
    // With the handle already there, the endpoint array 0 is not built. Only the participant array
    // 1 is, and it holds the remote participant's crypto handle.
    EXPECT_EQ(state.nodes[0], nullptr);
    ASSERT_NE(state.nodes[1], nullptr);
    EXPECT_EQ(state.nodes[1][0].handle, &remoteCrypto);
    // A failure after registration unregisters the handle it got.
    handle = nullptr;
    // Frees the participant nodes of the previous match; an array still present would be kept as
    // it is by the next one.
    release();
    // The registration now returns a null handle, so the match fails and handle must stay null.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT, 0);
    EXPECT_EQ(process(reader, 0), 0);
    EXPECT_EQ(handle, nullptr);
    // Releases whatever nodes the failed match may have left in state; slots that are null are
    // accepted.
    release();
}

} // namespace
