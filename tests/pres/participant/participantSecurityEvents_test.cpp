// The participant's security events over remote participant records: the
// security channel's writes and resends, the key revision broadcast, the
// authentication, identity and key revision checks, the local credential
// token, and the snapshot and table listing of remote participants. Events
// fire on a passive facade under a mock clock, or are called by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "participant/ParticipantCursor.h"
#include "participant/ParticipantSecurityI.h"
#include "participant/ParticipantTables.h"
#include "participantSecurityFixture.h"
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qosTable.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"
#include "support/recordingService.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using prestest::Properties;
using prestest::RemoteRecords;

constexpr const char *kResendKey =
    "dds.participant.trust_plugins.authentication_handshake_resend_period.sec";
// Set to 0 in the class test so that an authentication request goes out at the first fire, without
// a wait.
constexpr const char *kRequestDelayKey =
    "dds.participant.trust_plugins.authentication_request_delay.sec";

// What the security channel wrote.
struct Sent {
    int32_t classId; // of a sample the forwarder lent, else -1
    // The object id of the destination, which tells the two channels' readers apart.
    uint32_t readerId;
    void *writer;
    // The host id of the destination. Tests give their remotes different hosts and use this to
    // pick out the writes to one of them.
    uint32_t host;
    PRESProductVersion version;
    // Compared by address; the tests use the addresses of plain ints as samples.
    void *sample;
    int64_t second; // the clock's seconds at the write
};

// A table of the service's slot 12 that counts its calls.
int removePendingEndpoints(PRESService *service, int32_t zero, const MIGRtpsGuid *guid,
                           REDAWorker *worker) {
    // Passes the call on to the recorder under its slot, so tests can count it, and returns the
    // recorder's answer. Of the GUID, just the host id is kept.
    return static_cast<int>(pavo::test::RecordingService::record(
        PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS, service,
        {pavo::test::securityWord(zero), pavo::test::securityWord(guid->hostId)}, worker));
}

// Base of the tests here. A write observer copies what the security channel sends into sent(),
// stamped with the mock clock, so a test posts an event, fires the facade, moves the clock and
// then looks at the list.
class SecurityEvents : public prestest::Security {
  protected:
    void SetUp() override {
        Security::SetUp();
        // The list is a function static and outlives the test, so writes from the previous test
        // have to go first.
        sent().clear();
        failWrites(false);
        // The observer captures nothing and reaches the clock through this static, which therefore
        // has to point at the current fixture before the first write.
        clock() = &clock_;
        // Appends one entry per write the forwarder sees, including the ones it is told to refuse.
        forwarder_.setWriteObserver([](const pavo::test::ChannelWrite &w) {
            sent().push_back({w.classId, w.destination.objectId, w.writer, w.destination.hostId,
                              w.destinationProductVersion, w.sample, clock()->now().sec});
        });
        // Replaces the service's operation in its table. The cast hides the signature from the
        // compiler, so the function above has to keep the parameters the caller passes.
        service_.record()
            ->operations[PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS] =
            reinterpret_cast<PRESServiceOperation>(removePendingEndpoints);
    }
    static std::vector<Sent> &sent() {
        static std::vector<Sent> s;
        return s;
    }
    void failWrites(bool fail) { forwarder_.refuseWrites(fail); }
    // Returns a reference to the pointer, so that SetUp can assign to it.
    static pavo::test::MockClock *&clock() {
        static pavo::test::MockClock *c = nullptr;
        return c;
    }
    // The writes to a host, of one class or of any.
    static std::vector<Sent> sentTo(uint32_t host, int32_t classId = -1) {
        std::vector<Sent> out;
        for (const Sent &s : sent()) {
            // A negative class matches anything, so samples not lent by the forwarder, recorded as
            // -1, cannot be asked for separately.
            if (s.host == host && (classId < 0 || s.classId == classId)) {
                out.push_back(s);
            }
        }
        return out;
    }
    // Posts a write event for one remote participant; the class and the participant identify it. A
    // cancel of 1 posts the cancelled form.
    int post(const RemoteRecords &r, int32_t classId, int32_t cancel = 0) {
        return PRESParticipant_writeOrChangeWriteEvent(participant_, nullptr, classId, nullptr,
                                                       &r.participant, r.prefix, nullptr, 0, 0,
                                                       cancel, worker_);
    }
    // Returns void because the fatal assertion needs it. A failure inside leaves this helper but
    // not the test that called it.
    void startEnabled(const Properties *properties = nullptr) {
        startSecure(properties);
        ASSERT_EQ(enable(), 1);
    }
    // The smallest state of an accepted participant: the completed status and an identity handle,
    // with everything else zero.
    static PRESRemoteParticipantSecurityRW authorized(void *identity) {
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        rw.identityHandle = identity;
        return rw;
    }
};

// Each class takes its sample and keeps or drops the event as the record
// says; a failed write changes neither.
TEST_F(SecurityEvents, WriteEventsByClass) {
    Properties properties;
    properties.add(kRequestDelayKey, "0");
    startEnabled(&properties);
    // Statics whose addresses stand for the samples; their contents are not used.
    static int handshake, request, tokens, revision, credential;
    // The key revision and credential samples are taken from these two words of the participant,
    // while the other samples come from the remote's security record.
    participant_->securityPlugins.pluginWords[14] = &revision;
    participant_->securityPlugins.pluginWords[15] = &credential;
    const struct {
        int32_t classId;
        int32_t state;
        int32_t resend;
        void *sample; // what goes out, NULL for nothing
        // Whether a second write follows one second later. Handshakes with the resend flag and
        // requests in state 2 are kept, token samples go out once.
        bool kept;
        bool failing;
    } cases[] = {
        {PRES_SECURITY_CHANNEL_CLASS_AUTH, 2, 1, &handshake, true, false},
        {PRES_SECURITY_CHANNEL_CLASS_AUTH, 2, 1, &handshake, true, true},
        {PRES_SECURITY_CHANNEL_CLASS_AUTH, 2, 0, nullptr, false, false},
        {PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST_VENDOR, 2, 0, &request, true, false},
        {PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST, 2, 0, &request, true, false},
        {PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST, 4, 0, nullptr, false, false},
        {PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, 8, 0, &tokens, false, false},
        {PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS, 8, 0, nullptr, false, false},
        {PRES_SECURITY_CHANNEL_CLASS_DATAREADER_CRYPTO_TOKENS, 8, 0, nullptr, false, false},
        {PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION_TOKENS, 8, 0, &revision, false, false},
        {PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN, 8, 0, &credential, false, false},
        {PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION, 8, 0, nullptr, false, false},
    };
    // Moves on with every row, because events kept by earlier rows go on firing; the separate host
    // keeps their writes out of this row's count.
    uint32_t host = 0x100;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.classId << " state " << c.state);
        // Every row offers all three messages of the record, so the class and the state alone
        // decide what is sent.
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = c.state;
        rw.handshakeMessage = &handshake;
        rw.handshakeResendEnabled = c.resend;
        rw.authRequestMessage = &request;
        rw.cryptoTokensMessage = &tokens;
        const RemoteRecords r = addRemote(host, rw);
        // Switched before the post, so the first write already meets the refusal.
        failWrites(c.failing);
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(post(r, c.classId), 1);
        fire();
        const std::vector<Sent> first = sentTo(host);
        // A refused write still counts as 1, because the observer sees the attempt; a row without
        // a sample must not write at all.
        ASSERT_EQ(first.size(), c.sample != nullptr ? 1u : 0u);
        if (c.sample != nullptr) {
            // Handshakes and requests go stateless, the rest secure volatile.
            const bool stateless = c.classId == PRES_SECURITY_CHANNEL_CLASS_AUTH ||
                                   c.classId == PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST_VENDOR ||
                                   c.classId == PRES_SECURITY_CHANNEL_CLASS_AUTH_REQUEST;
            // The reader id and the writer have to agree: a stateless message sent through the
            // secure volatile writer, or the reverse, would go to the wrong channel.
            EXPECT_EQ(first[0].readerId, stateless ? 0x000201C4u : 0xFF0202C4u);
            EXPECT_EQ(first[0].writer,
                      stateless ? forwarder_.statelessWriter() : forwarder_.volatileWriter());
            EXPECT_EQ(first[0].sample, c.sample);
            // The write carries the remote's product version, taken from its record.
            EXPECT_EQ(first[0].version.major, 7);
            EXPECT_EQ(first[0].version.revision, 1);
        }
        EXPECT_EQ(log.count("FAILED TO SEND"), c.failing ? 1 : 0) << log.all("\n");
        // This class has no sample of its own to send here: it is logged as unknown and the event
        // is dropped.
        if (c.classId == PRES_SECURITY_CHANNEL_CLASS_KEY_REVISION) {
            EXPECT_EQ(log.count("Service ID 7 (UNKNOWN)"), 1) << log.all("\n");
        }
        // One second is enough for the kept events of this table to come due again.
        clock_.advanceSeconds(1);
        fire();
        // A kept row goes from 1 write to 2 and a dropped one stays as it was. The refused
        // handshake also reaches 2, so a failure does not end its resends.
        EXPECT_EQ(sentTo(host).size(), first.size() + (c.kept ? 1u : 0u));
        // Lifts the refusal again, so that it does not spill into the next row.
        failWrites(false);
        // The step leaves room for the record's prefix, which is built from the host and the two
        // numbers after it.
        host += 0x10;
    }
}

// A handshake goes out every resend period until the authentication check
// clears its flag; a period of 0 is taken as 1 s.
TEST_F(SecurityEvents, HandshakeResentUntilTheCheckClearsTheFlag) {
    const struct {
        const char *period;
        int64_t seconds;
        int warnings;
    } cases[] = {{"2", 2, 0}, {"0", 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.period);
        Properties properties;
        properties.add(kResendKey, c.period);
        {
            // Covers the start alone, where the warning about a zero period is given.
            LogCapture log(PRESLog_setBitmaps);
            startEnabled(&properties);
            EXPECT_EQ(log.count("of 0 resends at once; using 1 second."), c.warnings)
                << log.all("\n");
        }
        static int handshake;
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED;
        rw.handshakeMessage = &handshake;
        rw.handshakeResendEnabled = 1;
        const RemoteRecords r = addRemote(0x200, rw);
        // Both rows use host 0x200, so the writes of the first have to be dropped before the
        // second.
        sent().clear();
        const int64_t start = clock_.now().sec;
        ASSERT_EQ(post(r, PRES_SECURITY_CHANNEL_CLASS_AUTH), 1);
        // Fires before it moves the clock, so a write in round s carries second s. The upper bound
        // is included to catch the fourth write: with a period of 2 the rounds run from 0 to 6 and
        // the writes fall at 0, 2, 4 and 6.
        for (int64_t s = 0; s <= 3 * c.seconds; ++s) {
            fire();
            clock_.advanceSeconds(1);
        }
        std::vector<int64_t> at;
        for (const Sent &s : sentTo(0x200)) {
            // Taken relative to the start, since the clock is not set back between rows.
            at.push_back(s.second - start);
        }
        EXPECT_EQ(at, (std::vector<int64_t>{0, c.seconds, 2 * c.seconds, 3 * c.seconds}));
        // Neither a re-authentication nor a participant that may stay unauthenticated.
        const PRESParticipantAuthenticationCheckStorage check{r.participant, 0, 0};
        // The check is called by hand instead of waiting for its timeout. Its 0 means that the
        // event is not armed again.
        EXPECT_EQ(call(PRESParticipant_onCheckAuthenticationInProgressListenerEvent,
                       participant_->onCheckAuthenticationInProgress, check),
                  0);
        EXPECT_EQ(securityOf(r.security).handshakeResendEnabled, 0);
        // Runs as long as the first loop, so three further periods pass without a write.
        for (int64_t s = 0; s <= 3 * c.seconds; ++s) {
            fire();
            clock_.advanceSeconds(1);
        }
        EXPECT_EQ(sentTo(0x200).size(), 4u) << "no resend once the flag is clear";
        // Ends this row's participant so that the next row can start its own with another period.
        stop();
    }
}

// A cancelled post for the same class and participant replaces the pending
// storage: the event fires once and is dropped without sending.
TEST_F(SecurityEvents, CancelledPostIsDroppedWithoutSending) {
    startEnabled();
    static int tokens;
    PRESRemoteParticipantSecurityRW rw{};
    rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    rw.cryptoTokensMessage = &tokens;
    const RemoteRecords cancelled = addRemote(0x300, rw);
    const RemoteRecords other = addRemote(0x310, rw);
    ASSERT_EQ(post(cancelled, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS), 1);
    ASSERT_EQ(post(other, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS), 1);
    // The trailing 1 makes this the cancelled form of the first post.
    ASSERT_EQ(post(cancelled, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, 1), 1);
    // Three rounds, one second apart, give a wrongly kept event the chance to show itself.
    for (int s = 0; s < 3; ++s) {
        fire();
        clock_.advanceSeconds(1);
    }
    EXPECT_TRUE(sentTo(0x300).empty());
    EXPECT_EQ(sentTo(0x310).size(), 1u);
}

// A key revision waits, one second at a time, until the previous one is
// active; triggers before it runs make one revision.
TEST_F(SecurityEvents, KeyRevisionWaitsForTheActiveRevision) {
    using pavo::pres::participant::latestKeyRevision;
    Properties properties;
    // Sets the history depth, which the identity test leaves out; there a regeneration trigger
    // does no more than warn. 7 is the lowest depth the key accepts above its refused range.
    properties.add("dds.participant.trust_plugins.key_revision_max_history_depth", "7");
    startEnabled(&properties);
    static int crypto;
    participant_->securityPlugins.pluginWords[0] = &crypto;
    // The plugin numbers the new revision.
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION,
                        [](const SecurityCall &call) -> int64_t {
                            // Raises the number behind the first argument, so the latest revision
                            // equals the starting value plus the number of revisions created.
                            ++*reinterpret_cast<uint32_t *>(call.args[0]);
                            return 1;
                        });
    // Makes 5 the latest revision, which is what latestKeyRevision reads back below.
    pavo::pres::participant::setSecurityWordHalf(participant_->securityPlugins, 13, true, 5);
    participant_->activeKeyRevision = 4; // 5 still being acknowledged
    ASSERT_EQ(PRESParticipant_triggerKeyRegeneration(participant_, worker_), 1);
    // While the active revision is 4 and the latest is 5 the event creates nothing and comes back
    // a second later, so the number stays 5 in all three rounds.
    for (int s = 0; s < 3; ++s) {
        fire();
        clock_.advanceSeconds(1);
        EXPECT_EQ(latestKeyRevision(participant_), 5u) << s;
    }
    // Stands for the acknowledgement of revision 5. The clock has moved since the last fire, so
    // the waiting event is due at once.
    participant_->activeKeyRevision = 5;
    fire();
    EXPECT_EQ(latestKeyRevision(participant_), 6u);
    // No remote participant was added, so the new revision becomes active in the same step.
    EXPECT_EQ(participant_->activeKeyRevision, 6u) << "nobody to acknowledge it";
    clock_.advanceSeconds(1);
    fire();
    // A further fire creates nothing, because the event was not armed again after its success.
    EXPECT_EQ(latestKeyRevision(participant_), 6u) << "the event is gone";
    for (int i = 0; i < 3; ++i) {
        // Three posts before a fire merge into one event, so the number below goes from 6 to 7 and
        // not to 9.
        ASSERT_EQ(PRESParticipant_triggerKeyRegeneration(participant_, worker_), 1);
    }
    fire();
    clock_.advanceSeconds(1);
    fire();
    EXPECT_EQ(latestKeyRevision(participant_), 7u);
}

// The authentication check by the security record's state.
TEST_F(SecurityEvents, AuthenticationCheckByState) {
    startSecure();
    // Discovery is told of the participant accepted unauthenticated, and
    // may refuse it.
    static int authorizations;
    // Statics because the callback below captures nothing; both are set anew for each row.
    static int discoveryAccepts;
    PRESLocalParticipantConfigListener listener{};
    // The unary plus turns the lambda into a function pointer, which the cast to void * needs.
    listener.otherSlots[2] =
        reinterpret_cast<void *>(+[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                                     const PRESParticipantParameter *, REDAWorker *) {
            ++authorizations;
            return discoveryAccepts;
        });
    // The listener is a local, so it has to be detached again before the test ends.
    participant_->localParticipantConfigListener = &listener;
    // A failing built-in channel makes the completion fail.
    static int liveliness;
    auto &channels = pavo::pres::participantChannelAssertHooks();
    // A result of 0 is a refusal. The hooks are reached through a shared reference, so the test
    // clears this one again below.
    channels.interParticipant = [](void *, const uint32_t *, REDAWorker *) { return 0; };
    const struct {
        // The states 1 and 2 are the ones a timeout acts on: the participant is removed, or with
        // unauthenticated participants allowed it moves to 5. The states 4, 5 and 8 just lose
        // their resend flag, and 0 and 3 change nothing.
        int32_t state;
        int32_t reauthentication;
        int32_t allowUnauthenticated;
        int accepted;        // what discovery answers
        // Makes the completion fail after the state has moved to 5: the participant stays, and
        // discovery is not told.
        bool failingChannel; // the liveliness channel refuses the participant
        int32_t stateAfter;
        int32_t resendAfter;
        bool removed;
        const char *line;
    } cases[] = {
        {2, 0, 0, 1, false, 2, 0, true, "Timed out (remote DP GUID: 0x"},
        {1, 0, 0, 1, false, 1, 0, true, "Cleaning up remote DP state to allow DPs to start"},
        {2, 0, 1, 1, false, 5, 0, false,
         "timed out, but authorization completed because allow_unauthenticated_participants"},
        {1, 0, 1, 0, false, 5, 0, true, "which no longer exists, timed out."},
        {2, 0, 1, 1, true, 5, 0, false, "Authorization failed to complete despite"},
        {4, 0, 0, 1, false, 4, 0, false, nullptr},
        {5, 0, 1, 1, false, 5, 0, false, nullptr},
        {8, 0, 0, 1, false, 8, 0, false, nullptr},
        {0, 0, 0, 1, false, 0, 1, false, nullptr},
        {3, 0, 0, 1, false, 3, 1, false, "Ended with unexpected status: 3. (remote DP GUID: 0x"},
    };
    uint32_t host = 0x400;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " allow "
                                        << c.allowUnauthenticated << " accepted " << c.accepted);
        authorizations = 0;
        discoveryAccepts = c.accepted;
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = c.state;
        // Set in every row, so that a 0 afterwards shows the check cleared it.
        rw.handshakeResendEnabled = 1;
        const RemoteRecords r = addRemote(host, rw);
        participant_->livelinessChannel = c.failingChannel ? &liveliness : nullptr;
        if (c.failingChannel) {
            // Configured, so the completion asserts the channels.
            pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                        "remoteParticipant", worker_);
            ASSERT_TRUE(cursor.gotoReference(&r.participant));
            cursor.modify<PRESRemoteParticipantRW>()->configReceived = 1;
        }
        LogCapture log(PRESLog_setBitmaps);
        const PRESParticipantAuthenticationCheckStorage check{r.participant, c.reauthentication,
                                                              c.allowUnauthenticated};
        // The result is 0 for each state: the check runs once and is not armed again.
        EXPECT_EQ(call(PRESParticipant_onCheckAuthenticationInProgressListenerEvent,
                       participant_->onCheckAuthenticationInProgress, check),
                  0);
        EXPECT_EQ(remoteExists(r), !c.removed);
        // Read in the rows that removed the participant as well: a removal after a timeout leaves
        // the state as it was, 1 or 2.
        const PRESRemoteParticipantSecurityRW after = securityOf(r.security);
        EXPECT_EQ(after.status, c.stateAfter);
        EXPECT_EQ(after.handshakeResendEnabled, c.resendAfter);
        // Discovery is told when an unfinished participant is accepted unauthenticated. The row in
        // state 5 had been accepted before, so it is not told again, and the failing channel stops
        // the completion before the call.
        EXPECT_EQ(authorizations,
                  c.allowUnauthenticated != 0 && !c.failingChannel && (c.state == 1 || c.state == 2)
                      ? 1
                      : 0);
        if (c.line != nullptr) {
            EXPECT_EQ(log.count(c.line), 1) << log.all("\n");
        }
        host += 0x10;
    }
    // Undoes the settings that point to data of this test, and the shared hook, before the
    // remaining cases.
    participant_->livelinessChannel = nullptr;
    channels.interParticipant = nullptr;
    participant_->localParticipantConfigListener = nullptr;
    // A timed-out re-authentication removes the secondary record only.
    PRESRemoteParticipantSecurityRW current = authorized(&host);
    // The attempt still in progress, next to a current record that is already authorized.
    PRESRemoteParticipantSecurityRW secondary{};
    secondary.status = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
    secondary.handshakeResendEnabled = 1;
    const RemoteRecords r = addRemote(0x4F0, current, 0, false, &secondary);
    // The 1 marks a re-authentication, so the timeout applies to the secondary record and the
    // authorized one stays in use.
    const PRESParticipantAuthenticationCheckStorage check{r.participant, 1, 0};
    EXPECT_EQ(call(PRESParticipant_onCheckAuthenticationInProgressListenerEvent,
                   participant_->onCheckAuthenticationInProgress, check),
              0);
    EXPECT_TRUE(remoteExists(r));
    EXPECT_TRUE(securityExists(r.security));
    EXPECT_FALSE(securityExists(r.secondary));
    // A participant that is gone is only logged.
    const PRESRemoteParticipantKey key{r.prefix[0], r.prefix[1], r.prefix[2]};
    int failReason = 0;
    // Removes the participant but keeps the old reference in check, which the next call then has
    // to find stale.
    ASSERT_EQ(PRESParticipant_removeRemoteParticipant(participant_, &failReason, r.prefix, worker_),
              1);
    (void)key;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(call(PRESParticipant_onCheckAuthenticationInProgressListenerEvent,
                   participant_->onCheckAuthenticationInProgress, check),
              0);
    EXPECT_EQ(log.count("no longer exists in \"remoteParticipant\" table."), 1) << log.all("\n");
}

// The identity event of a remote participant: re-armed at a finite
// expiration, and the removal, ignoring or endpoint clean-up with a key
// regeneration when the identity is no longer good.
TEST_F(SecurityEvents, IdentityEventByStatus) {
    Properties properties;
    // A whitelist with one name, so the subject returned by the plugin handler decides whether the
    // participant is allowed.
    properties.add("dds.participant.trust_plugins.subject_name_whitelist", "CN=good");
    startSecure(&properties);
    // Statics let the handlers, which capture nothing, read the row's settings and write their
    // results.
    static int regenerations;
    static int ignored;
    static int allowed;
    static int result;
    static MOXNtpTime expiration;
    static std::string logged;
    // Answers in two steps: a null buffer asks for the size with the terminator, 8 for "CN=good",
    // and the next call fetches the text.
    plugins_.setHandler(
        PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME, [](const SecurityCall &call) -> int64_t {
            const std::string name = allowed ? "CN=good" : "CN=bad";
            if (call.args[0] == 0) {
                *reinterpret_cast<uint32_t *>(call.args[1]) =
                    static_cast<uint32_t>(name.size() + 1);
            } else {
                std::memcpy(reinterpret_cast<char *>(call.args[0]), name.c_str(), name.size() + 1);
            }
            return PRES_RETURN_OK;
        });
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                        [](const SecurityCall &call) -> int64_t {
                            // The caller may pass null when it does not want the expiration.
                            if (auto *out = reinterpret_cast<MOXNtpTime *>(call.args[0])) {
                                *out = expiration;
                            }
                            return result;
                        });
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_LOG_MESSAGE,
                        [](const SecurityCall &call) -> int64_t {
                            // Joins three of the arguments into one line, so a test can compare
                            // the whole message at once.
                            logged = std::to_string(call.args[0]) + " " +
                                     reinterpret_cast<const char *>(call.args[1]) + " " +
                                     reinterpret_cast<const char *>(call.args[3]);
                            return 0;
                        });
    // The expirations in the table are relative to this, and the clock is not advanced during the
    // test.
    const int64_t now = clock_.now().sec;
    static int identity;
    // kKept means armed again and kDropped means finished without effect; the other three are the
    // reactions to an identity that is no longer good.
    enum Outcome { kKept, kDropped, kRemoved, kIgnored, kEndpoints };
    const struct {
        int32_t state;
        bool withHandle;
        uint32_t kind;
        int subjectAllowed;
        int valid; // the plugins' answer: 0 valid
        // A future time is used exactly, so now + 50 with fraction 7 comes back unchanged. One
        // already past, now - 5, gives now + 1, which avoids a time behind the clock. 0 and
        // 0xFFFFFFFF seconds end the event.
        MOXNtpTime expires;
        Outcome outcome;
        MOXNtpTime next; // when kept
    } cases[] = {
        {8, true, 0, 1, 0, {now + 50, 7}, kKept, {now + 50, 7}},
        {8, true, 0, 1, 0, {now - 5, 0}, kKept, {now + 1, 0}},
        {8, true, 0, 1, 0, {0xFFFFFFFFll, 0}, kDropped, {}},
        {8, true, 0, 1, 0, {0, 0}, kDropped, {}},
        {8, true, 0, 1, 1, {now + 50, 0}, kRemoved, {}},
        {8, true, 0, 0, 0, {now + 50, 0}, kIgnored, {}},
        {8, true, 2, 1, 1, {now + 50, 0}, kEndpoints, {}},
        {8, true, 2, 0, 0, {now + 50, 0}, kEndpoints, {}},
        {4, true, 0, 1, 1, {now + 50, 0}, kDropped, {}},
        {8, false, 0, 1, 1, {now + 50, 0}, kDropped, {}},
    };
    uint32_t host = 0x500;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "state " << c.state << " kind " << c.kind << " valid " << c.valid
                     << " allowed " << c.subjectAllowed << " E " << c.expires.sec);
        // Everything the row collects is reset here, because the handlers and the service keep it
        // between rows.
        regenerations = 0;
        allowed = c.subjectAllowed;
        result = c.valid;
        expiration = c.expires;
        logged.clear();
        service_.clearCalls();
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = c.state;
        // Without a handle there is no identity to validate, and the event is dropped even though
        // the plugins would answer "not valid".
        rw.identityHandle = c.withHandle ? &identity : nullptr;
        // The kind separates a participant in use from one whose endpoints merely wait for
        // removal: kind 2 keeps its record and gets the endpoint clean-up.
        const RemoteRecords r = addRemote(host, rw, c.kind);
        // Built by hand, the way a posted event would carry it: the security record, the prefix
        // and the participant.
        PRESParticipantIdentityEventStorage storage{};
        storage.securityRecord = r.security;
        std::memcpy(storage.prefix, r.prefix, sizeof(storage.prefix));
        storage.participant = participant_;
        MOXNtpTime next{};
        {
            // Key regeneration is off here: each trigger only warns.
            LogCapture log(PRESLog_setBitmaps);
            // A result of 1 asks for the event to run again at next; for the other outcomes next
            // is not compared.
            EXPECT_EQ(call(PRESParticipant_onSecurityIdentityEventListener,
                           participant_->onSecurityChannelWrite, storage, &next),
                      c.outcome == kKept ? 1 : 0);
            // The warnings stand in for the triggers, so counting them tells whether a
            // regeneration was asked for.
            regenerations = log.count("Precondition not met because the participant has not "
                                      "enabled key regeneration");
        }
        if (c.outcome == kKept) {
            EXPECT_EQ(next.sec, c.next.sec);
            EXPECT_EQ(next.frac, c.next.frac);
        }
        // Ignoring by subject name enters the prefix as kind 1 and removes
        // the participant.
        EXPECT_EQ(remoteExists(r), c.outcome != kRemoved && c.outcome != kIgnored);
        {
            pavo::pres::participant::TableCursor entities(participant_->cursors.ignoredEntity,
                                                          "ignoredEntity", worker_);
            // Built from the kind, the three prefix words and the participant's own object id.
            const PRESIgnoredEntityKey key{1, {r.prefix[0], r.prefix[1], r.prefix[2], 0x1C1}};
            ignored = entities && entities.gotoKey(&key) ? 1 : 0;
        }
        EXPECT_EQ(ignored, c.outcome == kIgnored ? 1 : 0);
        // The service is asked to drop pending endpoints just in the kEndpoints rows; a removal or
        // an ignore does not go through this call.
        EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS),
                  c.outcome == kEndpoints ? 1 : 0);
        // The three reactions to a bad identity change the keys, so that the participant concerned
        // does not keep using the current ones.
        const bool regenerated =
            c.outcome == kRemoved || c.outcome == kIgnored || c.outcome == kEndpoints;
        EXPECT_EQ(regenerations, regenerated ? 1 : 0);
        if (c.outcome == kIgnored) {
            char text[256];
            // The expected line is built from the prefixes of both sides, so it also checks that
            // they are not swapped.
            std::snprintf(text, sizeof(text),
                          "3 MOX:Auth remote participant %x.%x.%x identity status revoked by "
                          "subject name whitelist for local participant %x.%x.%x",
                          r.prefix[0], r.prefix[1], r.prefix[2], guid_.hostId, guid_.appId,
                          guid_.instanceId);
            EXPECT_EQ(logged, text);
        }
        host += 0x10;
    }
    // A cancelled event does nothing.
    PRESRemoteParticipantSecurityRW rw = authorized(&identity);
    const RemoteRecords r = addRemote(host, rw);
    PRESParticipantIdentityEventStorage storage{};
    storage.securityRecord = r.security;
    std::memcpy(storage.prefix, r.prefix, sizeof(storage.prefix));
    storage.participant = participant_;
    storage.cancel = 1;
    plugins_.clearCalls();
    EXPECT_EQ(call(PRESParticipant_onSecurityIdentityEventListener,
                   participant_->onSecurityChannelWrite, storage),
              0);
    // The plugins are not even asked, so the flag is tested before the identity.
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS), 0);
}

// The key revision acknowledgement check removes the participants that did
// not acknowledge in time, and cleans up the endpoints of removed ones; the
// unlimited delay and a cancelled check remove nothing.
TEST_F(SecurityEvents, KeyRevisionAcknowledgementCheck) {
    static int identity;
    const struct {
        MOXNtpTime delay;
        int32_t cancel;
        bool removes;
    } cases[] = {{{60, 0}, 0, true}, {{-1, 0}, 0, false}, {{60, 0}, 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay.sec << " cancel " << c.cancel);
        startEnabled();
        // Written straight into the participant, in place of the configuration key.
        participant_->maxKeyRedistributionDelay = c.delay;
        // The sample that has to be acknowledged. A remote whose last acknowledged number is 4 is
        // late, one at 5 is up to date.
        participant_->keyRevisionSampleSn = 5;
        PRESRemoteParticipantSecurityRW late = authorized(&identity);
        late.lastAckedSecureVolatileSn = {0, 4};
        PRESRemoteParticipantSecurityRW current = late;
        current.lastAckedSecureVolatileSn = {0, 5};
        PRESRemoteParticipantSecurityRW unauthorized = late;
        // As late as the first, but not authorized, so the check has to leave it alone.
        unauthorized.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED;
        const RemoteRecords a = addRemote(0x600, late);
        const RemoteRecords b = addRemote(0x610, current);
        // Late as well, but already on its way out: its endpoints are cleaned up while its record
        // stays.
        const RemoteRecords removed =
            addRemote(0x620, late, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_PENDING_FOR_REMOVAL);
        const RemoteRecords d = addRemote(0x630, unauthorized);
        // A second late remote, added last, shows that the walk goes on after it has removed the
        // first.
        const RemoteRecords e = addRemote(0x640, late);
        // Calls made while the remotes were added must not count.
        service_.clearCalls();
        PRESParticipantKeyRevisionAckStorage storage{};
        storage.cancel = c.cancel;
        EXPECT_EQ(call(PRESParticipant_onCheckKeyRevisionAckListenerEvent,
                       participant_->onCheckKeyRevisionAck, storage),
                  0);
        // Both late remotes go in the row with a finite delay and no cancellation, and stay in the
        // other two.
        EXPECT_EQ(remoteExists(a), !c.removes);
        EXPECT_EQ(remoteExists(e), !c.removes);
        EXPECT_TRUE(remoteExists(b));
        EXPECT_TRUE(remoteExists(d));
        EXPECT_TRUE(remoteExists(removed));
        // One call, for the single remote that is pending for removal.
        EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS),
                  c.removes ? 1 : 0);
        // Ends the participant with its remaining remotes, so the next row can add the same hosts
        // again.
        stop();
    }
}

// The credential token goes only to authenticated participants whose
// secure volatile reader is matched; the others are marked pending.
TEST_F(SecurityEvents, CredentialTokenOnlyToAuthenticatedParticipants) {
    static int identity;
    // The local identity has to be in the plugin record before the start, since the participant is
    // created from that record.
    record_.pluginWords[1] = &identity;
    static int pool;
    // The address of an int in the place of a pool: it gives the code a pointer that is not null
    // and cannot serve for real allocation.
    dataHolderPool_ = reinterpret_cast<REDAFastBufferPool *>(&pool);
    startEnabled();
    // Only 0x700 and 0x710 have the secure volatile reader matched.
    service_.setHandler(PRES_SERVICE_SLOT_IS_REMOTE_ENDPOINT_MATCHED,
                        [](const pavo::test::ServiceCall &call) -> intptr_t {
                            const auto *guid = reinterpret_cast<const MIGRtpsGuid *>(call.args[1]);
                            // Checks the pair that is asked about: the local secure volatile
                            // writer against the reader of the remote.
                            EXPECT_EQ(static_cast<uint32_t>(call.args[0]), 0xFF0202C3u);
                            EXPECT_EQ(guid->objectId, 0xFF0202C4u);
                            return guid->hostId == 0x700 || guid->hostId == 0x710;
                        });
    PRESRemoteParticipantSecurityRW inProgress{};
    inProgress.status = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
    const RemoteRecords authenticatedMatched = addRemote(0x700, authorized(&identity));
    const RemoteRecords unauthenticatedMatched = addRemote(0x710, inProgress);
    const RemoteRecords authenticatedUnmatched = addRemote(0x720, authorized(&identity));
    // A changed local credential is broadcast, then written to each.
    ASSERT_EQ(PRESParticipant_onSecureStatusChanged(participant_, &identity, 0, worker_), 1);
    // It takes two fires, one for the broadcast event and one for the writes it posts.
    fire();
    fire();
    EXPECT_EQ(sentTo(0x700, PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN).size(), 1u);
    EXPECT_TRUE(sentTo(0x710).empty());
    EXPECT_TRUE(sentTo(0x720).empty());
    // The flag is clear where the token went out, so the later match of the endpoints does not
    // send it twice.
    EXPECT_EQ(securityOf(authenticatedMatched.security)
                  .sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched,
              0);
    // Matched but still authenticating: the token waits for the authentication.
    EXPECT_EQ(securityOf(unauthenticatedMatched.security)
                  .sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched,
              1);
    // Authenticated but not matched: the token waits for the reader.
    EXPECT_EQ(securityOf(authenticatedUnmatched.security)
                  .sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched,
              1);
    // One broadcast creates the token once, not once per remote.
    ASSERT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_IDENTITY_CREDENTIAL_TOKEN),
              1);
    // The sample is taken once (of the credential class) and kept; the
    // plugins are told it is new once.
    void *sample = participant_->securityPlugins.pluginWords[15];
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(forwarder_.out(PRES_SECURITY_CHANNEL_CLASS_IDENTITY_CREDENTIAL_TOKEN), 1);
    // A second broadcast, made by hand, has to fill the same sample and must not borrow another.
    EXPECT_EQ(PRESParticipant_propagateLocalCredentialToken(participant_, worker_), 1);
    EXPECT_EQ(participant_->securityPlugins.pluginWords[15], sample);
    std::vector<uintptr_t> newSample;
    for (const SecurityCall &call : plugins_.calls()) {
        if (call.slot == PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_IDENTITY_CREDENTIAL_TOKEN) {
            EXPECT_EQ(call.args[0], pavo::test::securityWord(sample));
            // The fourth argument tells the plugins whether the sample is new.
            newSample.push_back(call.args[3]);
        }
    }
    // New at the first call, reused at the second.
    EXPECT_EQ(newSample, (std::vector<uintptr_t>{1, 0}));
}

// The snapshot of remote participants, in both tables, without the ignored
// ones: measured, then written into exactly the measured length plus one.
TEST_F(SecurityEvents, SnapshotOfRemoteParticipants) {
    pavo::pres::participant::setSecurityWordHalf(record_, 4, false, 1); // allow unauthenticated
    // Leaves room for the partition text that is stored below.
    property_.maxPartitionCumulativeCharacters = 256;
    startSecure();
    // The pending table has to exist, or the third remote would have nowhere to go.
    ASSERT_NE(participant_->cursors.remoteParticipantPendingAuthentication, nullptr);
    static PRESLocatorQosPolicy unicast;
    unicast = PRESLocatorQosPolicy{};
    unicast.count = 1;
    unicast.locators[0].kind = 1;
    unicast.locators[0].address.network_ordered_value[15] = 7;
    unicast.locators[0].port = 7410;
    PRESRemoteParticipantSecurityRW authorizedState{};
    // The snapshot prints the state by name, so each remote's status shows up in the expected
    // text.
    authorizedState.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    PRESRemoteParticipantSecurityRW inProgress{};
    inProgress.status = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
    const prestest::RemoteRecords a = addRemote(0xA0, authorizedState, 1);
    const prestest::RemoteRecords b = addRemote(0xB0, authorizedState, 1);
    (void)addRemote(0xC0, inProgress, 0, true);
    // The registered values of alpha, and b unregistered.
    const auto modify = [&](const uint32_t *prefix, auto change) {
        // Opens a cursor for one change and releases it on return, so the snapshot does not meet a
        // record still being modified. A failed assertion in here leaves the lambda but not the
        // test.
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        ASSERT_TRUE(cursor && cursor.gotoKey(&key));
        auto *rw = cursor.modify<PRESRemoteParticipantRW>();
        ASSERT_NE(rw, nullptr);
        change(rw);
        cursor.finishModify();
    };
    modify(a.prefix, [&](PRESRemoteParticipantRW *rw) {
        // The strings are taken from the participant's own name pool, so the participant can
        // return them there when the record goes.
        for (auto [slot, text] : {std::pair{&rw->participantName.name, "alpha"},
                                  std::pair{&rw->participantName.roleName, "reader"}}) {
            *slot = static_cast<char *>(
                REDAFastBufferPool_getBufferWithSize(participant_->participantNamePool, -1));
            std::strcpy(*slot, text);
        }
        char partitions[] = "p1,p2";
        // The size counts the terminator, 6 for "p1,p2", and the length does not, 5.
        PRESSequenceString text{sizeof(partitions), sizeof(partitions) - 1, partitions};
        EXPECT_EQ(PRESQosTable_copyPartitionFromProperty(participant_, &rw->partitionReference,
                                                         &text, worker_),
                  1);
        rw->defaultUnicastLocator = unicast;
    });
    // An unregistered remote is left out, which is why the expected text has no 0x000000B0 entry.
    modify(b.prefix, [](PRESRemoteParticipantRW *rw) { rw->unregistered = 1; });
    char locators[1025] = {};
    // The expected text takes the locators from the same formatter, so this test does not depend
    // on their format.
    ASSERT_NE(PRESLocatorQosPolicy_toString(&unicast, locators, sizeof(locators)), nullptr);
    const std::string separator = "\n" + std::string(76, '-') + "\n";
    // The second entry has no name, role, partitions or locators, and these parts are missing
    // altogether instead of being printed empty.
    const std::string expected =
        std::string("guid=\"0x000000A0,0x000000A1,0x000000A2:0x000001C1\" name=\"alpha\" "
                    "role=\"reader\" participant_partitions=\"p1,p2\" unicastLocators=\"") +
        locators + "\" securityStatus=\"AUTHORIZATION_COMPLETED\" " + separator +
        "guid=\"0x000000C0,0x000000C1,0x000000C2:0x000001C1\" "
        "securityStatus=\"AUTHENTICATION_IN_PROGRESS\" " +
        separator;
    // With a null buffer the call measures and returns the length here.
    uint32_t measured = 0;
    ASSERT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(participant_, nullptr,
                                                                              &measured, worker_),
              PRES_RETURN_OK);
    // The terminator is not counted, so a caller has to allocate one byte more.
    EXPECT_EQ(measured, expected.size());
    // Filled with 'x' so that a missing terminator would show in the comparison; the first byte is
    // then cleared so that the buffer starts as an empty string.
    std::vector<char> text(measured + 1, 'x');
    text[0] = '\0';
    uint32_t capacity = measured + 1;
    ASSERT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(
                  participant_, text.data(), &capacity, worker_),
              PRES_RETURN_OK);
    EXPECT_EQ(std::string(text.data()), expected);
    // The size passed in is left as it was when a buffer is given.
    EXPECT_EQ(capacity, measured + 1);
    text[0] = '\0';
    // One byte short: the text would fit but its terminator would not, and the call has to say so.
    capacity = measured;
    EXPECT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(
                  participant_, text.data(), &capacity, worker_),
              PRES_RETURN_OUT_OF_RESOURCES);
    // A peer's role (or name) holding a quote, a backslash or a newline
    // stays inside its quotes, escaped, and the measure counts it so.
    modify(a.prefix, [](PRESRemoteParticipantRW *rw) {
        // Eleven characters, four of which need escaping: two quotes, a backslash and a newline.
        std::strcpy(rw->participantName.roleName, "r\" guid=\"\\\n");
    });
    // Each of the four gains a backslash, so the value grows from 11 to 15 characters and stays on
    // one line.
    const std::string forged = "role=\"r\\\" guid=\\\"\\\\\\n\" ";
    measured = 0;
    ASSERT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(participant_, nullptr,
                                                                              &measured, worker_),
              PRES_RETURN_OK);
    // The role part goes from 14 to 23 characters, so the measure has to rise by 9. Measuring the
    // raw text would give too small a buffer.
    EXPECT_EQ(measured, expected.size() - std::string("role=\"reader\" ").size() + forged.size());
    std::vector<char> escapedText(measured + 1, '\0');
    capacity = measured + 1;
    ASSERT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(
                  participant_, escapedText.data(), &capacity, worker_),
              PRES_RETURN_OK);
    // The neighbours are matched too, which shows that the role still ends where the next field
    // begins.
    EXPECT_NE(std::string(escapedText.data()).find(" " + forged + "participant_partitions"),
              std::string::npos)
        << escapedText.data();
    // A failure of the registered information ends the snapshot with its
    // code: here a security state that no longer resolves.
    modify(a.prefix, [](PRESRemoteParticipantRW *rw) { rw->securityRecord.epoch += 1000; });
    measured = 0;
    LogCapture log(PRESLog_setBitmaps);
    // The measuring call reports the error as well, so a caller learns of it before it allocates.
    EXPECT_EQ(PRESParticipant_getStringRegisteredParticipantDiscoverySnapshot(participant_, nullptr,
                                                                              &measured, worker_),
              PRES_RETURN_ERROR);
    // Puts the epoch back so that the record resolves again when the fixture takes the participant
    // down.
    modify(a.prefix, [](PRESRemoteParticipantRW *rw) { rw->securityRecord.epoch -= 1000; });
}

// Table printing lists the records: the remote participant tables in
// compact form under their headers, any other table in full form.
TEST_F(SecurityEvents, PrintTableListsTheRecords) {
    static int identity;
    startSecure();
    PRESRemoteParticipantSecurityRW rw = authorized(&identity);
    (void)addRemote(0xA0, rw);
    char handle[32];
    // Formats the handle the way it would appear in a dump, so that its absence can be checked.
    std::snprintf(handle, sizeof(handle), "%p", static_cast<void *>(&identity));
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(PRESParticipant_printTable(participant_, "remoteParticipant", worker_), 1);
        const std::string out = log.all();
        const std::string dashes(57, '-');
        // The prefix is in decimal here: 16909060 is 0x01020304, and the next two words continue
        // the sequence up to 0x0C. The keys in the table rows are in hexadecimal.
        EXPECT_NE(out.find("Participant GUID Prefix: 16909060 84281096 151653132\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("List of Records in Table \"remoteParticipant\"\n" + dashes +
                           "\n|| # || KEY: _participantId || RO: domainId || RW: _unregistered "
                           "\n" +
                           dashes +
                           "\n|| 1 || 0x000000A0,0x000000A1,0x000000A2 || n/a || 0,0 ||\n" +
                           dashes + "\n"),
                  std::string::npos)
            << out;
        // Asking for the participant table prints the security table as well. The match stops
        // inside the version column, and the status at the end of the row is looked for
        // separately.
        EXPECT_NE(
            out.find("List of Records in Table \"remoteParticipantSecurity\"\n" + dashes +
                     "\n|| # || KEY: _participantId, _kind || RO || RW: status \n" + dashes +
                     "\n|| 1 || 0x000000A0,0x000000A1,0x000000A2,REAUTHENTICATION || 7.2.0.1"),
            std::string::npos)
            << out;
        EXPECT_NE(out.find(" || AUTHORIZATION_COMPLETED ||\n" + dashes + "\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find(handle), std::string::npos) << "no handle is printed";
    }
    // Registers a type and creates a topic, so that the local topic table has a record to print.
    auto &type = newPlugin(structType("T"));
    ASSERT_EQ(registerType("T", type), 1);
    ASSERT_NE(createTopic("a", "T"), nullptr);
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(PRESParticipant_printTable(participant_, "localTopic", worker_), 1);
        const std::string out = log.all();
        EXPECT_NE(out.find("List of Records in Table \"localTopic\"\n"), std::string::npos) << out;
        EXPECT_NE(out.find("record 1:\n"), std::string::npos) << out;
        EXPECT_NE(out.find("listenerMask = 0"), std::string::npos) << out;
        // The column header belongs to the compact form, so its absence shows that the full form
        // was used.
        EXPECT_EQ(out.find("|| # ||"), std::string::npos) << out;
    }
    LogCapture log(PRESLog_setBitmaps);
    // An unknown name is a failure, not an empty listing.
    EXPECT_EQ(PRESParticipant_printTable(participant_, "no such table", worker_), 0);
}

// ---- threads ----

struct SecurityEventsCalls {
    // Atomic because the callbacks count on the event thread while the test resets and reads the
    // counts on its own.
    static inline std::atomic<int> inconsistent{0};
    static inline std::atomic<int> notices{0};
};

// The callbacks capture nothing and touch just the static counters, so the listener can be copied
// freely and used from either thread.
PRESParticipantListener countingListener() {
    PRESParticipantListener l{};
    l.topicListener.onInconsistentTopic = [](const PRESTopicListener *, PRESTopic *,
                                             const PRESInconsistentTopicStatus *,
                                             REDAWorker *) { ++SecurityEventsCalls::inconsistent; };
    l.onInvalidLocalIdentityStatusAdvanceNotice =
        [](PRESParticipant *, const MOXNtpTime *, REDAWorker *) { ++SecurityEventsCalls::notices; };
    return l;
}

// Fires the facade's events on a thread of its own, as the event thread
// does, until stopped.
class EventThread {
  public:
    // The thread starts in the initializer and uses stop_ at once, so stop_ has to be constructed
    // by then; the order of the members below sees to that.
    EventThread(PRESParticipant *participant, REDAWorker *worker)
        : thread_([this, participant, worker] {
              auto *facade = static_cast<COMMENDPassiveFacade *>(participant->facade);
              // Fires without waiting, to meet as many interleavings with the test's thread as
              // possible; the yield lets that thread get on.
              while (!stop_.load()) {
                  (void)COMMENDPassiveFacade_fireEvent(facade, worker);
                  std::this_thread::yield();
              }
          }) {}
    // Joins on the way out of the scope. Destroying a std::thread that is still joinable would end
    // the process.
    ~EventThread() { join(); }
    // May be called more than once: the second call finds the thread no longer joinable.
    void join() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    // Must stay declared before thread_, because members are constructed in this order and the
    // thread reads the flag from its first round.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The listener and its mask change while the event thread runs the events
// that read them.
TEST_F(SecurityEvents, ListenerChangesWhileEventsFire) {
    SecurityEventsCalls::inconsistent = 0;
    SecurityEventsCalls::notices = 0;
    startEnabled();
    auto &type = newPlugin(structType("T"));
    ASSERT_EQ(registerType("T", type), 1);
    PRESTopic *topic = enabledTopic("a", "T");
    ASSERT_NE(topic, nullptr);
    const PRESParticipantListener listener = countingListener();
    const uint32_t mask =
        PRES_INCONSISTENT_TOPIC_STATUS | PRES_INVALID_LOCAL_IDENTITY_ADVANCE_NOTICE_STATUS;
    {
        // The event thread gets a worker of its own. The block ends with its join, so what follows
        // runs on this thread alone.
        EventThread events(participant_, env_.worker("events"));
        // The two remainders run through all four combinations within six rounds: neither at 0,
        // both at 1, the mask alone at 2 and the listener alone at 3.
        for (int i = 0; i < 400; ++i) {
            ASSERT_EQ(PRESParticipant_setListener(participant_, i % 2 != 0 ? &listener : nullptr,
                                                  i % 3 != 0 ? mask : 0, worker_),
                      1);
            ASSERT_EQ(PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR,
                                                                      worker_),
                      1);
        }
        // The listener stays in place from here, so the increment after it is certain to have
        // someone to be delivered to.
        ASSERT_EQ(PRESParticipant_setListener(participant_, &listener, mask, worker_), 1);
        ASSERT_EQ(
            PRESParticipant_incrementInconsistentTopicCount(participant_, &topic->selfWR, worker_),
            1);
    }
    // Delivers what the event thread had not yet reached when it was joined.
    fire();
    // Changes can be merged into one notice or fall into a round without a listener, so only the
    // lower bound is certain.
    EXPECT_GE(SecurityEventsCalls::inconsistent.load(), 1);
    PRESInconsistentTopicStatus status{};
    ASSERT_EQ(PRESTopic_getInconsistentTopicStatus(topic, &status, 0, worker_), 1);
    // 400 rounds and the one increment after them.
    EXPECT_EQ(status.totalCount, 401);
    EXPECT_EQ(status.totalCountChange, 0) << "the last change was delivered";
    // Takes out the listener, which is a local of this test, before the participant outlives it.
    EXPECT_EQ(PRESParticipant_setListener(participant_, nullptr, 0, worker_), 1);
}

// The participant is woken for shutdown while the event thread and the
// identity event thread run handlers that read its state.
TEST_F(SecurityEvents, ShutdownWhileHandlersReadTheState) {
    SecurityEventsCalls::inconsistent = 0;
    static int identity;
    // A local identity has to be present at the start; the test then makes sure that the identity
    // event thread exists.
    record_.pluginWords[1] = &identity;
    startEnabled();
    ASSERT_NE(participant_->identityEventThread, nullptr);
    static int tokens;
    PRESRemoteParticipantSecurityRW rw = authorized(&identity);
    rw.cryptoTokensMessage = &tokens;
    std::vector<RemoteRecords> remotes;
    // Four remotes, 0x800 to 0x830, each with a token sample ready to be sent.
    for (uint32_t host = 0x800; host < 0x840; host += 0x10) {
        remotes.push_back(addRemote(host, rw));
    }
    const PRESParticipantListener listener = countingListener();
    const uint32_t mask =
        PRES_INCONSISTENT_TOPIC_STATUS | PRES_INVALID_LOCAL_IDENTITY_ADVANCE_NOTICE_STATUS;
    int failReason = 0;
    {
        LogCapture log; // posts to the stopped identity thread fail
        EventThread events(participant_, env_.worker("events"));
        // Rounds 0 to 99 run normally, 100 to 149 after the shutdown has begun, and 150 to 199
        // after the wake-up, so the handlers meet all three stages.
        for (int i = 0; i < 200; ++i) {
            if (i == 100) {
                ASSERT_EQ(PRESParticipant_preShutdown(participant_, worker_), 1);
            }
            if (i == 150) {
                ASSERT_EQ(PRESParticipant_preShutdownWakeup(participant_, &failReason, worker_), 1);
            }
            (void)PRESParticipant_setListener(participant_, &listener, mask, worker_);
            (void)PRESParticipant_onSecureStatusChanged(participant_, &identity, 1, worker_);
            // The results are ignored here, because a post may fail once the shutdown has begun.
            for (const RemoteRecords &r : remotes) {
                (void)post(r, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS);
            }
        }
    }
    // Read after the event thread has been joined, so nothing else changes the state now.
    EXPECT_EQ(participant_->state, PRES_PARTICIPANT_STATE_WOKEN);
    // Nothing is written once the shutdown began.
    const size_t written = sent().size();
    for (const RemoteRecords &r : remotes) {
        // The post is still accepted; the event is what must not write.
        ASSERT_EQ(post(r, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS), 1);
    }
    fire();
    EXPECT_EQ(sent().size(), written);
    // Takes out the listener, which is local to this test, before the participant is taken apart.
    EXPECT_EQ(PRESParticipant_setListener(participant_, nullptr, 0, worker_), 1);
    // The rest of the shutdown is written out because the test has already done its first steps.
    // The entities go first, then the service is detached, the participant shut down, the channel
    // closed and the participant deleted.
    EXPECT_EQ(PRESParticipant_destroyAllEntities(participant_, &failReason, worker_), 1);
    participant_->service = nullptr;
    EXPECT_EQ(PRESParticipant_shutdown(participant_, &failReason, worker_), 1);
    closeChannel();
    EXPECT_EQ(PRESParticipant_delete(participant_, &failReason, worker_), 1);
    // Cleared so that the fixture does not go on to use the deleted participant.
    participant_ = nullptr;
    cleanup();
}

} // namespace
