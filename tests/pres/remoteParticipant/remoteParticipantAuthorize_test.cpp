// Authorization of remote participants: the subject name whitelist (a long
// name fetched whole), the trusted state and permissions verdicts, discovery
// refusing an authorized participant, and the access re-check of a changed
// announcement.
#include <gtest/gtest.h>

#include <string>

#include "remoteParticipantSecurityFixture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;
using prestest::Announcement;
using prestest::Properties;
using prestest::RemoteRecords;

constexpr uint32_t kAuthorizeMain = PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN;

// Only the address matters: it serves as a non-null identity handle, and the tests never read or
// write the value.
int identity;

// The subject name the plugin answers for every identity.
std::string &subject() {
    // The static outlives each fixture, so the captureless plugin handler can reach it; a name set
    // in one test stays until something assigns another.
    static std::string name;
    return name;
}

class Authorization : public prestest::SecureRemote {
  protected:
    void answerSubjectName() {
        // The name is fetched in two calls. With a null buffer in args[0] the handler reports the
        // size including the terminator, 304 for the 303-character name; with a buffer it copies
        // that many bytes, so the caller must have allocated the size answered first.
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME,
                            [](const SecurityCall &call) -> int64_t {
                                auto *size = reinterpret_cast<uint32_t *>(call.args[1]);
                                if (call.args[0] == 0) {
                                    *size = static_cast<uint32_t>(subject().size() + 1);
                                } else {
                                    std::memcpy(reinterpret_cast<char *>(call.args[0]),
                                                subject().c_str(), subject().size() + 1);
                                }
                                return PRES_RETURN_OK;
                            });
    }
    // Each call starts from a zeroed security state holding nothing but the identity, so the
    // returned status is the verdict of this one call and cannot be left over from an earlier one.
    int32_t authorize(const uint32_t *prefix) {
        PRESRemoteParticipantSecurityRW state{};
        state.identityHandle = &identity;
        const PRESParticipantParameter data{};
        PRESParticipant_authorizeRemoteParticipant(participant_, &state, &data, nullptr, prefix,
                                                   worker_);
        return state.status;
    }
};

TEST_F(Authorization, SubjectNameWhitelist) {
    const std::string longName = "CN=" + std::string(300, 'a');
    {
        // This scope runs without the whitelist property; stop() ends it before startSecure is
        // called again with one.
        startSecure();
        answerSubjectName();
        EXPECT_EQ(
            PRESParticipant_isRemoteParticipantSubjectNameAllowed(participant_, &identity, worker_),
            1);
        EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME), 0)
            << "no whitelist: nothing asked";
        stop();
    }
    Properties properties;
    // The semicolon separates two entries, so both the short name and the 303-character one are
    // allowed.
    properties.add("dds.participant.trust_plugins.subject_name_whitelist",
                   ("CN=short;" + longName).c_str());
    startSecure(&properties);
    answerSubjectName();
    const struct {
        std::string name;
        int allowed;
    } cases[] = {
        {"CN=short", 1},
        {longName, 1},
        {longName.substr(0, 290), 0},       // a prefix of an allowed name
        {longName.substr(0, 299) + "b", 0}, // differs only at its end
        {"CN=other", 0},
    };
    for (const auto &c : cases) {
        // The trace shows the name's length: 8, 303, 290, 300 and 8. The first and last cases
        // share a length and are told apart by the expected value.
        SCOPED_TRACE(c.name.size());
        // The handler reads subject() when it is called, so assigning here is enough to change the
        // answer.
        subject() = c.name;
        EXPECT_EQ(
            PRESParticipant_isRemoteParticipantSubjectNameAllowed(participant_, &identity, worker_),
            c.allowed);
    }
    // A refused name ends authorization before the other checks.
    const uint32_t prefix[3] = {0x10, 0x11, 0x12};
    subject() = "CN=other";
    // Drops the calls recorded during the loop, so the zero count below speaks only of the
    // authorize call.
    plugins_.clearCalls();
    EXPECT_EQ(authorize(prefix), PRES_REMOTE_PARTICIPANT_SECURITY_SUBJECT_NAME_REFUSED);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT), 0);
    EXPECT_NE(pluginLog().find("denied by subject name whitelist"), std::string::npos);
}

TEST_F(Authorization, TrustedStateAndPermissions) {
    startSecure();
    const uint32_t prefix[3] = {0x10, 0x11, 0x12};
    // The first row passes both checks; each later row turns one plugin answer to 0, so its status
    // can be traced to that check alone.
    const struct {
        int64_t trusted;
        int64_t permitted;
        int32_t status;
    } cases[] = {
        {1, 1, PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED},
        {0, 1, PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_FAILED},
        {1, 0, PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED},
    };
    for (const auto &c : cases) {
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_TRUSTED_STATE, c.trusted);
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT,
                           c.permitted);
        EXPECT_EQ(authorize(prefix), c.status);
    }
}

// Discovery refusing an authorized participant: PRES_RETURN_NOT_FOUND and
// the participant removed.
TEST_F(Authorization, DiscoveryRefusing) {
    startSecure();
    // Static because the listener callback must be captureless to convert to a plain function
    // pointer.
    static int accepts;
    PRESLocalParticipantConfigListener listener{};
    // The unary plus forces that conversion, since a lambda itself cannot be cast to void*.
    listener.otherSlots[2] = reinterpret_cast<void *>(
        +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
            const PRESParticipantParameter *, REDAWorker *) { return accepts; });
    participant_->localParticipantConfigListener = &listener;
    PRESRemoteParticipantSecurityRW state{};
    state.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    state.identityHandle = &identity;
    // The two passes use different records, built from 0x30 when accepted and from 0x20 when
    // refused, so removing one cannot affect the other.
    for (int accepted : {1, 0}) {
        accepts = accepted;
        const RemoteRecords r =
            addRemote(0x20 + 0x10 * static_cast<uint32_t>(accepted), state, kAuthorizeMain);
        const PRESParticipantParameter data{};
        int failReason = 0;
        EXPECT_EQ(PRESParticipant_onAfterExistingRemoteParticipantAuthorized(
                      participant_, &failReason, r.prefix, &r.participant, &data, 1, 0, worker_),
                  accepted);
        EXPECT_EQ(failReason, accepted ? PRES_RETURN_OK : PRES_RETURN_NOT_FOUND);
        EXPECT_EQ(recordExists(r.prefix), accepted == 1);
    }
    // The listener lives on this test's stack, so the participant must not keep its address after
    // the test returns.
    participant_->localParticipantConfigListener = nullptr;
}

// An authorized participant whose changed announcement the permissions no
// longer grant ends AUTHORIZATION_FAILED and is refused.
TEST_F(Authorization, ChangedAnnouncementRefused) {
    startSecure();
    // This answer lets the first announcement complete authorization within a single assertion
    // call, as the status check below requires.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                       PRES_PARTICIPANT_SECURITY_VALIDATION_OK);
    Announcement a(0x40);
    withIdentityToken(a);
    int failReason = 0;
    // Both assertions work on copies, so a stays the common baseline and the second announcement
    // differs from the first in its lease alone.
    Announcement first = a;
    ASSERT_EQ(PRESParticipant_assertBootstrappedRemoteParticipant(
                  participant_, &failReason, nullptr, nullptr, nullptr, &first.p, nullptr, nullptr,
                  &first.guid, worker_),
              1);
    ASSERT_EQ(stateOf(a.prefix(), kAuthorizeMain).status,
              PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    // Set only after the first announcement was authorized, so the refusal can come from nothing
    // but the re-check; clearing the calls makes the final count cover the second assertion only.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_PARTICIPANT, 0);
    plugins_.clearCalls();
    Announcement changed = a;
    changed.p.leaseDuration = {30, 0};
    EXPECT_EQ(PRESParticipant_assertBootstrappedRemoteParticipant(
                  participant_, &failReason, nullptr, nullptr, nullptr, &changed.p, nullptr,
                  nullptr, &changed.guid, worker_),
              0);
    // The refusal is reported as ignored, and the security state can still be looked up afterwards
    // to read its failed status.
    EXPECT_EQ(failReason, PRES_RETURN_IGNORED);
    EXPECT_EQ(stateOf(a.prefix(), kAuthorizeMain).status,
              PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_PARTICIPANT), 1);
}

} // namespace
