// Security tokens and key revisions of remote participants: write events
// replaced by class and destination and cancelled, received crypto,
// credential and key revision tokens, the local credential token once the
// key-exchange endpoints match, the key-exchange acknowledgement, and the
// creation, sending and activation of key revisions.
#include <gtest/gtest.h>

#include <vector>

#include "remoteParticipantSecurityFixture.h"

namespace {

using pavo::test::ChannelWrite;
using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using prestest::Properties;
using prestest::RemoteRecords;

constexpr uint32_t kTokensMain = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;
constexpr uint32_t kVolatileWriter = 0xFF0202C3;
constexpr const char *kDepthKey = "dds.participant.trust_plugins.key_revision_max_history_depth";

int tokensIdentity, crypto, localCrypto, tokensA, tokensB, request;

class Tokens : public prestest::SecureRemote {
  protected:
    static PRESRemoteParticipantSecurityRW authorized() {
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        rw.identityHandle = &tokensIdentity;
        rw.cryptoHandle = &crypto;
        return rw;
    }
    int post(const RemoteRecords &r, int32_t classId, int32_t secondary = 0, int32_t cancel = 0) {
        return PRESParticipant_writeOrChangeWriteEvent(participant_, nullptr, classId, nullptr,
                                                       &r.participant, nullptr, nullptr, secondary,
                                                       0, cancel, worker_);
    }
    std::vector<void *> samplesWritten() const {
        std::vector<void *> out;
        for (const ChannelWrite &w : forwarder_.writes()) {
            out.push_back(w.sample);
        }
        return out;
    }
    // Key revisions with the history depth given; the plugin numbers each
    // revision and reports the count it was given.
    void startWithKeyRevisions(const char *depth, const char *delay = "60") {
        Properties properties;
        properties.add(kDepthKey, depth);
        properties.add("dds.participant.trust_plugins.max_key_redistribution_delay.sec", delay);
        record_.pluginWords[0] = &localCrypto;
        startSecure(&properties);
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION,
                            [](const SecurityCall &call) -> int64_t {
                                ++*reinterpret_cast<uint32_t *>(call.args[0]);
                                counts().push_back(static_cast<uint32_t>(call.args[3]));
                                return 1;
                            });
        counts().clear();
    }
    static std::vector<uint32_t> &counts() {
        static std::vector<uint32_t> c;
        return c;
    }
    uint32_t latest() const { return pavo::pres::participant::latestKeyRevision(participant_); }
    void *&keyRevisionTokens() { return participant_->securityPlugins.pluginWords[13]; }
    uint32_t active() const { return pavo::pres::participant::activeKeyRevision(participant_); }
};

// A second post for the same class and record replaces the first: one write,
// with what the second asked for (here the second state's tokens).
TEST_F(Tokens, SecondPostReplacesTheFirst) {
    startSecure();
    PRESRemoteParticipantSecurityRW main = authorized();
    main.cryptoTokensMessage = &tokensA;
    PRESRemoteParticipantSecurityRW second = authorized();
    second.cryptoTokensMessage = &tokensB;
    const RemoteRecords r = addRemote(0x10, main, kTokensMain, false, nullptr);
    {
        const PRESRemoteParticipantSecurityKey key{
            r.prefix[0], r.prefix[1], r.prefix[2],
            PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION};
        const PRESRemoteParticipantSecurityRO ro{{7, 2, 0, 1}, r.participant};
        REDAWeakReference other{};
        ASSERT_TRUE(replace(participant_->cursors.remoteParticipantSecurity[0], &key, &ro, &second,
                            &other));
        changeRecord(r.prefix, [&](PRESRemoteParticipantRW *rw) {
            rw->reauthenticationSecurityRecord = other;
        });
    }
    ASSERT_EQ(post(r, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, 0), 1);
    ASSERT_EQ(post(r, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, 1), 1);
    fire();
    EXPECT_EQ(samplesWritten(), std::vector<void *>{&tokensB});
    fire();
    EXPECT_EQ(samplesWritten().size(), 1u) << "written once";
}

// The periodic authentication request stops at its cancel.
TEST_F(Tokens, CancelStopsThePeriodicRequest) {
    Properties properties;
    properties.add("dds.participant.trust_plugins.authentication_request_delay.sec", "0");
    startSecure(&properties);
    PRESRemoteParticipantSecurityRW rw{};
    rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
    rw.authRequestMessage = &request;
    const RemoteRecords r = addRemote(0x10, rw, kTokensMain);
    ASSERT_EQ(post(r, PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST), 1);
    for (int s = 0; s < 3; ++s) {
        fire();
        clock_.advanceSeconds(1);
    }
    EXPECT_EQ(samplesWritten().size(), 3u) << "once a resend period";
    ASSERT_EQ(post(r, PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST, 0, 1), 1);
    for (int s = 0; s < 3; ++s) {
        fire();
        clock_.advanceSeconds(1);
    }
    EXPECT_EQ(samplesWritten().size(), 3u);
}

TEST_F(Tokens, ReceivedCryptoAndCredentialTokens) {
    record_.pluginWords[0] = &localCrypto;
    startSecure();
    PRESRemoteParticipantSecurityRW unregistered = authorized();
    unregistered.cryptoHandle = nullptr;
    unregistered.identityHandle = nullptr;
    const RemoteRecords a = addRemote(0x10, unregistered, kTokensMain);
    const RemoteRecords b = addRemote(0x20, authorized(), kTokensMain);
    const PRESParticipantGenericMessage fromA = message(a.prefix, kVolatileWriter);
    const PRESParticipantGenericMessage fromB = message(b.prefix, kVolatileWriter);
    LogCapture log(PRESLog_setBitmaps);
    PRESParticipant_processParticipantCryptoTokens(participant_, &fromA, nullptr, worker_);
    PRESParticipant_processIdentityCredentialToken(participant_, &fromA, nullptr, worker_);
    EXPECT_EQ(log.count("Received crypto tokens from unregistered DP  (GUID: "
                        "0x00000010,0x00000011,0x00000012)."),
              1)
        << log.all("\n");
    EXPECT_EQ(log.count("identity handle in \"remoteParticipantSecurity\" table."), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_PARTICIPANT_CRYPTO_TOKENS),
              0);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_CREDENTIAL_TOKEN), 0);
    plugins_.clearCalls();
    PRESParticipant_processParticipantCryptoTokens(participant_, &fromB, nullptr, worker_);
    PRESParticipant_processIdentityCredentialToken(participant_, &fromB, nullptr, worker_);
    const std::vector<SecurityCall> calls = plugins_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&crypto),
                                                     reinterpret_cast<uintptr_t>(&localCrypto),
                                                     reinterpret_cast<uintptr_t>(&fromB)}));
    EXPECT_EQ(calls[1].args, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&tokensIdentity),
                                                     reinterpret_cast<uintptr_t>(&fromB)}));
    // An unknown participant's tokens.
    const uint32_t stranger[3] = {9, 9, 9};
    const PRESParticipantGenericMessage fromStranger = message(stranger, kVolatileWriter);
    PRESParticipant_processParticipantCryptoTokens(participant_, &fromStranger, nullptr, worker_);
    EXPECT_EQ(log.count("key in \"remoteParticipantSecurity\" table."), 1) << log.all("\n");
}

// The local credential token goes, once the key-exchange reader matches, only
// to participants kept for it; an acknowledgement of a participant without
// state is reported as not found.
TEST_F(Tokens, CredentialTokenAndAcknowledgement) {
    startSecure();
    static int credential;
    participant_->securityPlugins.pluginWords[15] = &credential;
    PRESRemoteParticipantSecurityRW early = authorized();
    PRESRemoteParticipantSecurityRW kept = authorized();
    kept.sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched = 1;
    const RemoteRecords a = addRemote(0x10, early, kTokensMain);
    const RemoteRecords b = addRemote(0x20, kept, kTokensMain);
    EXPECT_EQ(
        PRESParticipant_writeParticipantCredentialTokenIfNeeded(participant_, a.prefix, worker_),
        1);
    EXPECT_TRUE(forwarder_.writes().empty()) << "matched before the credential changed";
    EXPECT_EQ(
        PRESParticipant_writeParticipantCredentialTokenIfNeeded(participant_, b.prefix, worker_),
        1);
    const std::vector<ChannelWrite> writes = forwarder_.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].sample, &credential);
    EXPECT_EQ(writes[0].destination.hostId, 0x20u);
    EXPECT_EQ(writes[0].destination.objectId, 0xFF0202C4u);
    EXPECT_EQ(writes[0].writer, forwarder_.volatileWriter());
    participant_->securityPlugins.pluginWords[15] = nullptr;

    const REDASequenceNumber acked{0, 42};
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_updateRemoteParticipantSecureVolatileAckState(
                  participant_, &failReason, b.prefix, &acked, worker_),
              1);
    EXPECT_EQ(stateOf(b.prefix, kTokensMain).lastAckedSecureVolatileSn.low, 42u);
    const uint32_t stranger[3] = {9, 9, 9};
    EXPECT_EQ(PRESParticipant_updateRemoteParticipantSecureVolatileAckState(
                  participant_, &failReason, stranger, &acked, worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
}

// With key regeneration off a trigger only warns, and received revision
// tokens are ignored.
TEST_F(Tokens, KeyRegenerationOff) {
    startSecure();
    const RemoteRecords r = addRemote(0x10, authorized(), kTokensMain);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipant_triggerKeyRegeneration(participant_, worker_), 0);
    EXPECT_EQ(log.count("Precondition not met because the participant has not enabled key "
                        "regeneration"),
              1);
    const PRESParticipantGenericMessage m = message(r.prefix, kVolatileWriter);
    PRESParticipant_processKeyRevisionInfoTokens(participant_, &m, nullptr, worker_);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS), 0);
    fire();
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION), 0);
}

// Nobody to wait for: the new revision is active at once; the count is 1
// without a reliable writer protecting its payload, else the depth at most
// 7; received revision tokens go to the plugin.
TEST_F(Tokens, RevisionWithoutRemoteParticipants) {
    startWithKeyRevisions("12");
    ASSERT_EQ(enable(), 1);
    ASSERT_EQ(PRESParticipant_triggerKeyRegeneration(participant_, worker_), 1);
    fire();
    EXPECT_EQ(latest(), 1u);
    EXPECT_EQ(active(), 1u);
    PRESParticipant_noteReliablePayloadProtectedWriter(participant_);
    ASSERT_EQ(PRESParticipant_triggerKeyRegeneration(participant_, worker_), 1);
    fire();
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 7}));
    EXPECT_EQ(active(), 2u);
    const RemoteRecords r = addRemote(0x10, authorized(), kTokensMain);
    const PRESParticipantGenericMessage m = message(r.prefix, kVolatileWriter);
    PRESParticipant_processKeyRevisionInfoTokens(participant_, &m, nullptr, worker_);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_KEY_REVISION_TOKENS), 1);
}

// With a remote participant the revision waits: for the acknowledgement of
// its number, or for the delay; unlimited, only for the acknowledgement.
TEST_F(Tokens, RevisionActivation) {
    const struct {
        const char *delay;
        bool acknowledged;
        bool activeAfterDelay;
    } cases[] = {{"60", true, false}, {"60", false, true}, {"-1", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " acknowledged " << c.acknowledged);
        startWithKeyRevisions("7", c.delay);
        ASSERT_EQ(enable(), 1);
        forwarder_.clear();
        static int tokens;
        keyRevisionTokens() = &tokens;
        const RemoteRecords r = addRemote(0x10, authorized(), kTokensMain);
        ASSERT_EQ(PRESParticipant_triggerKeyRegeneration(participant_, worker_), 1);
        fire();
        ASSERT_EQ(latest(), 1u);
        EXPECT_EQ(active(), 0u) << "waits for the remote participant";
        const std::vector<ChannelWrite> writes = forwarder_.writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].sample, &tokens);
        REDASequenceNumber sent{};
        PRESParticipant_getLatestKeyRevisionSequenceNumber(participant_, &sent);
        EXPECT_EQ(sent.low, 1u);
        if (c.acknowledged) {
            EXPECT_EQ(
                PRESParticipant_activateLatestKeyRevisionIfFullyAcked(participant_, &sent, worker_),
                1);
            EXPECT_EQ(active(), 0u) << "the sample itself is still unacknowledged";
            const REDASequenceNumber next{0, 2};
            EXPECT_EQ(
                PRESParticipant_activateLatestKeyRevisionIfFullyAcked(participant_, &next, worker_),
                1);
            EXPECT_EQ(active(), 1u);
        }
        clock_.advanceSeconds(61);
        fire();
        EXPECT_EQ(active(), c.acknowledged || c.activeAfterDelay ? 1u : 0u);
        EXPECT_EQ(recordExists(r.prefix), c.acknowledged || !c.activeAfterDelay)
            << "removed for not acknowledging";
        keyRevisionTokens() = nullptr;
        stop();
    }
}

} // namespace
