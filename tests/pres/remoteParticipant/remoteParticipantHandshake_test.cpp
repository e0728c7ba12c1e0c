// Received handshake messages and authentication requests: the state a
// message belongs to, the final reply resent for a repeated message and
// nothing else, the participants dropped, the slow-authentication warning,
// the bounded hash list, and messages that name another participant.
#include <gtest/gtest.h>

#include <string>

#include "osapi/osapi_time.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "remoteParticipantSecurityFixture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using prestest::Properties;
using prestest::RemoteRecords;

constexpr uint32_t kHandshakeMain = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;
constexpr uint32_t kReauthentication = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION;
constexpr uint32_t kStatelessWriter = 0x000201C3;

int identity;
int newIdentity;
int handshake;

class Handshakes : public prestest::SecureRemote {
  protected:
    static PRESRemoteParticipantSecurityRW inProgress() {
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
        rw.identityHandle = &identity;
        rw.lastValidationResult = 1;
        return rw;
    }
    static PRESRemoteParticipantSecurityRW authorized() {
        PRESRemoteParticipantSecurityRW rw = inProgress();
        rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        return rw;
    }
    // The handshake operations answer result (begin and process alike).
    void answer(int64_t result) {
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY, result);
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE, result);
    }
    int handshakeCalls() const {
        return plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY) +
               plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE);
    }
    void receive(const RemoteRecords &r, unsigned char hash) {
        const PRESSampleInfo i = info(hash);
        const PRESParticipantGenericMessage m = message(r.prefix, kStatelessWriter);
        PRESParticipant_processHandshake(participant_, &i, &m, nullptr, worker_);
    }
    void request(const RemoteRecords &r, unsigned char hash) {
        const PRESSampleInfo i = info(hash);
        const PRESParticipantGenericMessage m = message(r.prefix, kStatelessWriter);
        PRESParticipant_processAuthRequest(participant_, &i, &m, nullptr, worker_);
    }
    // A second state of the REAUTHENTICATION kind next to r's MAIN one.
    REDAWeakReference addSecond(const RemoteRecords &r, const PRESRemoteParticipantSecurityRW &rw) {
        const PRESRemoteParticipantSecurityKey key{r.prefix[0], r.prefix[1], r.prefix[2],
                                                   kReauthentication};
        const PRESRemoteParticipantSecurityRO ro{{7, 2, 0, 1}, r.participant};
        REDAWeakReference second{};
        EXPECT_TRUE(
            replace(participant_->cursors.remoteParticipantSecurity[0], &key, &ro, &rw, &second));
        changeRecord(r.prefix, [&](PRESRemoteParticipantRW *record) {
            record->reauthenticationSecurityRecord = second;
        });
        return second;
    }
};

TEST_F(Handshakes, FromAnUnknownParticipantIgnored) {
    startSecure();
    const uint32_t stranger[3] = {0x90, 0x91, 0x92};
    const PRESSampleInfo i = info(1);
    const PRESParticipantGenericMessage m = message(stranger, kStatelessWriter);
    LogCapture log(PRESLog_setBitmaps);
    PRESParticipant_processHandshake(participant_, &i, &m, nullptr, worker_);
    EXPECT_EQ(log.count("Discovery information is not currently available for this DP."), 1)
        << log.all("\n");
    EXPECT_EQ(handshakeCalls(), 0);
}

// A handshake that ends with the final reply: written once at once, the
// participant authorized; the same message again only sends the final reply
// again.
TEST_F(Handshakes, RepeatedFinalMessageResendsTheReplyOnly) {
    startSecure();
    const RemoteRecords r = addRemote(0x10, inProgress(), kHandshakeMain);
    answer(PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE);
    LogCapture log(PRESLog_setBitmaps);
    receive(r, 1);
    EXPECT_EQ(stateOf(r.prefix, kHandshakeMain).status,
              PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    EXPECT_EQ(writesOf(PRES_SECURITY_CHANNEL_CLASS_AUTH), 1);
    fire();
    EXPECT_EQ(log.count("Authentication and authorization completed for remote DP"), 1)
        << log.all("\n");
    plugins_.clearCalls();
    receive(r, 1);
    EXPECT_EQ(writesOf(PRES_SECURITY_CHANNEL_CLASS_AUTH), 2);
    EXPECT_EQ(log.count("Resending the last sample."), 1);
    EXPECT_EQ(handshakeCalls(), 0);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT), 0);
    // A message that goes on replies through the resending event.
    const RemoteRecords other = addRemote(0x20, inProgress(), kHandshakeMain);
    answer(PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE);
    receive(other, 2);
    EXPECT_EQ(stateOf(other.prefix, kHandshakeMain).handshakeResendEnabled, 1);
    fire();
    EXPECT_EQ(writesOf(PRES_SECURITY_CHANNEL_CLASS_AUTH), 3);
}

// The handshake's step, inside the participant's area, leaves telling
// discovery to an event; discovery refusing the authorized participant there
// removes it, with the step's failure lines.
TEST_F(Handshakes, AnAuthorizedParticipantDiscoveryRefusesIsRemovedByTheEvent) {
    startSecure();
    static int told;
    told = 0;
    PRESLocalParticipantConfigListener listener{};
    listener.otherSlots[2] =
        reinterpret_cast<void *>(+[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                                     const PRESParticipantParameter *, REDAWorker *) {
            ++told;
            return 0;
        });
    participant_->localParticipantConfigListener = &listener;
    const RemoteRecords r = addRemote(0x10, inProgress(), kHandshakeMain);
    answer(PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE);
    LogCapture log(PRESLog_setBitmaps);
    receive(r, 1);
    EXPECT_EQ(told, 0) << "not from inside the participant's area";
    EXPECT_TRUE(recordExists(r.prefix));
    fire();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(recordExists(r.prefix));
    EXPECT_EQ(log.count("Failed to authorize remote DP (GUID: 0x00000010,0x00000011,0x00000012)"),
              1)
        << log.all("\n");
    EXPECT_EQ(log.count("), but it no longer exists."), 1) << log.all("\n");
    participant_->localParticipantConfigListener = nullptr;
}

TEST_F(Handshakes, AuthorizedWithoutSecondAuthenticationIgnored) {
    startSecure();
    const RemoteRecords r = addRemote(0x10, authorized(), kHandshakeMain);
    LogCapture log(PRESLog_setBitmaps);
    receive(r, 3);
    EXPECT_EQ(log.count("which is already authenticated (no secondary authentication in "
                        "progress)."),
              1)
        << log.all("\n");
    EXPECT_EQ(handshakeCalls(), 0);
    // With a second authentication running, the message is that state's.
    PRESRemoteParticipantSecurityRW second = inProgress();
    second.identityHandle = &newIdentity;
    addSecond(r, second);
    answer(PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE);
    receive(r, 4);
    ASSERT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY), 1);
    EXPECT_EQ(plugins_.calls().back().args[3], reinterpret_cast<uintptr_t>(&newIdentity));
}

// States a handshake cannot go on with: the participant (or its pending
// record) goes.
TEST_F(Handshakes, DroppedParticipants) {
    const struct {
        const char *what;
        int32_t status;
        bool identity;
        bool pending;
    } cases[] = {
        {"no identity handle, unauthenticated not allowed",
         PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS, false, false},
        {"initialization failed", PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED, true,
         false},
        {"initialization failed, pending", PRES_REMOTE_PARTICIPANT_SECURITY_INITIALIZATION_FAILED,
         true, true},
    };
    allowUnauthenticated(); // for the pending table; the first case turns it off again
    startSecure();
    uint32_t host = 0x30;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pavo::pres::participant::setSecurityWordHalf(participant_->securityPlugins, 4, false,
                                                     c.pending ? 1 : 0);
        PRESRemoteParticipantSecurityRW rw = inProgress();
        rw.status = c.status;
        rw.identityHandle = c.identity ? &identity : nullptr;
        const RemoteRecords r = addRemote(host, rw, kHandshakeMain, c.pending);
        receive(r, 5);
        EXPECT_FALSE(recordExists(r.prefix, c.pending));
        EXPECT_EQ(handshakeCalls(), 0);
        host += 0x10;
    }
    // With unauthenticated participants allowed, no identity handle only
    // ignores the message.
    pavo::pres::participant::setSecurityWordHalf(participant_->securityPlugins, 4, false, 1);
    PRESRemoteParticipantSecurityRW rw = inProgress();
    rw.identityHandle = nullptr;
    const RemoteRecords r = addRemote(host, rw, kHandshakeMain);
    receive(r, 5);
    EXPECT_TRUE(recordExists(r.prefix));
}

TEST_F(Handshakes, SlowAuthenticationWarnsOnce) {
    Properties properties;
    properties.add("dds.participant.logging.time_based_logging.authentication.timeout", "1");
    startSecure(&properties);
    PRESRemoteParticipantSecurityRW rw = inProgress();
    rw.authenticationStartTime = clock_.now();
    const RemoteRecords r = addRemote(0x10, rw, kHandshakeMain);
    clock_.advance(MOXNtpTime{2, 0x80000000u});
    answer(PRES_PARTICIPANT_SECURITY_VALIDATION_OK);
    LogCapture log(PRESLog_setBitmaps);
    receive(r, 6);
    EXPECT_EQ(log.count("It took '2.500000' seconds to authenticate remote DP (GUID: "
                        "0x00000010,0x00000011,0x00000012) , which exceeds the threshold "
                        "configured in "
                        "'dds.participant.logging.time_based_logging.authentication.timeout' "
                        "(1.000000 s.)."),
              1)
        << log.all("\n");
}

// 17 distinct messages keep 16 hashes; the one whose reply is resent stays.
TEST_F(Handshakes, HashListIsBounded) {
    startSecure();
    const RemoteRecords r = addRemote(0x10, inProgress(), kHandshakeMain);
    answer(PRES_PARTICIPANT_SECURITY_VALIDATION_FAILED);
    receive(r, 1);
    changeRecord(r.prefix, [](PRESRemoteParticipantRW *rw) {
        auto *node = reinterpret_cast<PRESSampleHashNode *>(
            REDAInlineList_getFirst(&rw->sampleHashList.list));
        node->resend = 1; // as a final reply leaves it
    });
    for (unsigned char hash = 2; hash <= 17; ++hash) {
        receive(r, hash);
    }
    EXPECT_EQ(hashNodes(r.prefix), 16);
    EXPECT_EQ(handshakeCalls(), 17);
    plugins_.clearCalls();
    LogCapture log(PRESLog_setBitmaps);
    receive(r, 1);
    EXPECT_EQ(log.count("Resending the last sample."), 1) << "kept";
    receive(r, 2);
    EXPECT_EQ(handshakeCalls(), 1) << "the oldest plain hash was recycled";
}

TEST_F(Handshakes, MessagesNamingAnotherParticipantDropped) {
    startSecure();
    const RemoteRecords r = addRemote(0x10, inProgress(), kHandshakeMain);
    const uint32_t other[3] = {0x77, 0x78, 0x79};
    const PRESSampleInfo i = info(1, r.prefix); // sent by r
    PRESParticipantGenericMessage claims = message(other, kStatelessWriter);
    PRESParticipantGenericMessage forAnother = message(r.prefix, kStatelessWriter);
    forAnother.destinationParticipantGuid = {other[0], other[1], other[2], 0x1C1};
    PRESParticipantGenericMessage owner = message(r.prefix, kStatelessWriter);
    owner.sourceEndpointGuid = {other[0], other[1], other[2], 0x1C1};
    LogCapture log(PRESLog_setBitmaps);
    for (const PRESParticipantGenericMessage *m : {&claims, &forAnother, &owner}) {
        PRESParticipant_processHandshake(participant_, &i, m, nullptr, worker_);
        PRESParticipant_processAuthRequest(participant_, &i, m, nullptr, worker_);
        PRESParticipant_processParticipantCryptoTokens(participant_, m, nullptr, worker_);
        PRESParticipant_processIdentityCredentialToken(participant_, m, nullptr, worker_);
    }
    // The tokens carry no sample information: a message identity of another
    // participant is their sender (the dispatch holds it to the RTPS
    // source); the other claims are caught on all four.
    EXPECT_EQ(log.count("names another"), 10) << log.all("\n");
    EXPECT_EQ(handshakeCalls(), 0);
    EXPECT_EQ(hashNodes(r.prefix), 0) << "no state changed";
    // Addressed to the local participant, or to everyone: taken.
    PRESParticipantGenericMessage own = message(r.prefix, kStatelessWriter);
    own.destinationParticipantGuid = participant_->guid;
    PRESParticipant_processHandshake(participant_, &i, &own, nullptr, worker_);
    EXPECT_EQ(handshakeCalls(), 1);
}

// A request of an authenticated participant starts a second state; one that
// needs no handshake is authorized and swapped in at once, leaving one MAIN
// state; a request while a second authentication runs is ignored.
TEST_F(Handshakes, AuthenticationRequests) {
    startSecure();
    const RemoteRecords r = addRemote(0x10, authorized(), kHandshakeMain);
    // It announced its identity token.
    changeRecord(r.prefix, [this](PRESRemoteParticipantRW *rw) {
        rw->identityTokenSample = PRESSecurityChannel_getSample(channel_, -1, nullptr, worker_);
    });
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                        [](const SecurityCall &call) -> int64_t {
                            *reinterpret_cast<void **>(call.args[0]) = &newIdentity;
                            return PRES_PARTICIPANT_SECURITY_VALIDATION_OK;
                        });
    LogCapture log(PRESLog_setBitmaps);
    PRESParticipantGenericMessage token{};
    request(r, 1);
    EXPECT_EQ(log.count("Processing authentication request from remote DW"), 1) << log.all("\n");
    // Discovery is told by an event, out of the participant's area.
    EXPECT_EQ(log.count("No handshake necessary."), 0) << log.all("\n");
    fire();
    EXPECT_EQ(log.count("No handshake necessary."), 1) << log.all("\n");
    EXPECT_EQ(stateOf(r.prefix, kHandshakeMain).identityHandle, &newIdentity) << "swapped in";
    EXPECT_EQ(stateOf(r.prefix, kHandshakeMain).status,
              PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    fire();
    EXPECT_EQ(stateOf(r.prefix, kReauthentication).status, -1) << "the old state went";
    (void)token;

    // A handshake to run: the second state stays in progress, and a further
    // request finds it running.
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                        [](const SecurityCall &call) -> int64_t {
                            *reinterpret_cast<void **>(call.args[1]) = &handshake;
                            return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
                        });
    request(r, 2);
    EXPECT_EQ(stateOf(r.prefix, kReauthentication).status,
              PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    plugins_.clearCalls();
    request(r, 3);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY), 0);
    // The same request again is not processed either.
    request(r, 2);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY), 0);
}

// The exported check reads the system clock against a start of that clock:
// one warning only past a finite time-out, none without a start or a
// time-out, with an infinite one, or for a start still ahead.
TEST(AuthenticationTimeBasedLogging, ExportedCheckOnTheSystemClock) {
    MOXNtpTime now{};
    ASSERT_EQ(MOXOsapiUtility_getTime(&now), 1);
    const uint32_t prefix[3] = {0x20, 0x21, 0x22};
    const MOXNtpTime oneSecond{1, 0};
    const MOXNtpTime tenSeconds{10, 0};
    const MOXNtpTime infinite{0xFFFFFFFF, 0xFFFFFFFF};
    const MOXNtpTime threeAgo{now.sec - 3, now.frac};
    const MOXNtpTime aheadByAMinute{now.sec + 60, now.frac};
    struct Case {
        const char *what;
        const MOXNtpTime *start;
        const MOXNtpTime *timeout;
        int warnings;
    };
    const Case cases[] = {
        {"3 s against 1 s", &threeAgo, &oneSecond, 1},
        {"3 s against 10 s", &threeAgo, &tenSeconds, 0},
        {"an infinite time-out", &threeAgo, &infinite, 0},
        {"no time-out", &threeAgo, nullptr, 0},
        {"no start", nullptr, &oneSecond, 0},
        {"a start ahead", &aheadByAMinute, &oneSecond, 0},
    };
    for (const Case &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        PRESRemoteParticipant_checkAuthenticationTimeBasedLogging(c.start, c.timeout, prefix,
                                                                  nullptr);
        EXPECT_EQ(log.count("seconds to authenticate remote DP (GUID: 0x00000020,0x00000021,"
                            "0x00000022) , which exceeds the threshold"),
                  c.warnings)
            << c.what << "\n"
            << log.all("\n");
    }
}

} // namespace
