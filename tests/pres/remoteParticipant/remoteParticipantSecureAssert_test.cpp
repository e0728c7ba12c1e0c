// Asserting remote participants with authentication: a state still in
// progress keeps the participant pending with an endless lease and its
// authentication endpoints only; a participant not authorized is removed
// again; the access check of remote endpoints takes the right permissions;
// the secure service-request pair of an older peer; an unauthenticated
// participant that starts announcing an identity token re-authenticates.
#include <gtest/gtest.h>

#include <vector>

#include "../participant/participantSecurityFixture.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantSecurityI.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psEndpointParameter.h"
#include "remoteParticipantAnnouncement.h"

namespace {

using prestest::Announcement;

class SecureAssertion : public prestest::Security {
  protected:
    void SetUp() override {
        Security::SetUp();
        pavo::pres::participant::setSecurityWordHalf(record_, 4, false, 1); // allow unauthenticated
        startSecure();
        service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
                            [this](const pavo::test::ServiceCall &call) -> intptr_t {
                                asserted_.push_back(
                                    reinterpret_cast<const MIGRtpsGuid *>(call.args[1])->objectId);
                                return 1;
                            });
    }
    void TearDown() override {
        service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT, nullptr);
        Security::TearDown();
    }
    bool exists(const uint32_t *prefix, PRESRemoteParticipantRW *out = nullptr) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        if (!cursor || !cursor.gotoKey(&key)) {
            return false;
        }
        if (out != nullptr) {
            (void)REDACursor_copyReadWriteArea(cursor.get(), nullptr, out, sizeof(*out), 0, 0);
        }
        return true;
    }
    static void withIdentityToken(Announcement &a) {
        static char classId[] = "DDS:Auth:PKI-DH:1.0";
        a.p.participantSecurityTokens.identityToken.classId = classId;
    }
    // The plugins' answers that lead a participant with an identity token
    // to the status given: a handshake to run, or a validation without one
    // followed by the access-control plugin's verdict.
    void script(int32_t status) {
        static int handshake;
        plugins_.setHandler(
            PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
            [status](const pavo::test::SecurityCall &call) -> int64_t {
                if (status != PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS) {
                    return PRES_PARTICIPANT_SECURITY_VALIDATION_OK;
                }
                *reinterpret_cast<void **>(call.args[1]) = &handshake;
                return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
            });
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT,
                           status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED ? 0 : 1);
    }

    std::vector<uint32_t> asserted_;
};

TEST_F(SecureAssertion, InProgressIsPendingWithAnEndlessLease) {
    script(PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    Announcement a(0x10);
    withIdentityToken(a);
    a.p.vendorBuiltinEndpointMask = 0x3 | 0x800;
    int failReason = 0;
    EXPECT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        0);
    EXPECT_EQ(failReason, PRES_RETURN_PENDING_AUTHORIZATION);
    PRESRemoteParticipantRW rw{};
    ASSERT_TRUE(exists(a.prefix(), &rw));
    EXPECT_EQ(rw.autoLivelinessTs.sec, 0x7FFFFFFF);
    EXPECT_EQ(rw.secureAutoLivelinessTs.sec, 0x7FFFFFFF);
    EXPECT_EQ(asserted_, (std::vector<uint32_t>{0x000201C3, 0x000201C4}));
}

TEST_F(SecureAssertion, NotAuthorizedIsRemovedAgain) {
    script(PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_FAILED);
    Announcement a(0x20);
    withIdentityToken(a);
    int failReason = 0;
    EXPECT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        0);
    EXPECT_EQ(failReason, PRES_RETURN_IGNORED);
    EXPECT_FALSE(exists(a.prefix()));
    fire(); // the security state goes on the event thread
    pavo::pres::participant::TableCursor security(
        participant_->cursors.remoteParticipantSecurity[0], "remoteParticipantSecurity", worker_);
    const PRESRemoteParticipantSecurityKey main{a.prefix()[0], a.prefix()[1], a.prefix()[2],
                                                PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN};
    EXPECT_FALSE(security.gotoKey(&main));
}

TEST_F(SecureAssertion, UnauthenticatedAcceptedWithoutTokensOrSecureEndpoints) {
    Announcement a(0x30);
    a.p.vendorBuiltinEndpointMask = 0x3;
    int failReason = 0;
    EXPECT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        1);
    // No identity token: no authentication or key-exchange endpoints.
    EXPECT_EQ(asserted_, (std::vector<uint32_t>{0x00020082, 0x00020087}));
}

// An authorized peer below 5.3.0.0 with bits 0x1 and 0x2 and an identity
// token gets the plain and the secure service-request pairs.
TEST_F(SecureAssertion, OlderPeerGetsBothServiceRequestPairs) {
    script(PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    Announcement a(0x40);
    withIdentityToken(a);
    a.p.productVersion = {5, 2, 0, 0};
    a.p.vendorBuiltinEndpointMask = 0x3;
    int failReason = 0;
    ASSERT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        1);
    // The bootstrap step declares the security endpoints; the first
    // configuration (no previous announcement) declares them again with the
    // rest.
    const std::vector<uint32_t> security{0x000201C3, 0x000201C4, 0xFF0202C3, 0xFF0202C4};
    std::vector<uint32_t> expected = security;
    expected.insert(expected.end(), security.begin(), security.end());
    expected.insert(expected.end(), {0x00020082, 0x00020087, 0xFF020082, 0xFF020087});
    EXPECT_EQ(asserted_, expected);
}

TEST_F(SecureAssertion, RemoteEndpointCheckTakesTheRightPermissions) {
    static int local;
    static int remote;
    participant_->securityPlugins.pluginWords[2] = &local;
    std::vector<uintptr_t> handles;
    for (int slot : {PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAWRITER,
                     PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAREADER}) {
        plugins_.setHandler(slot, [&handles](const pavo::test::SecurityCall &call) -> int64_t {
            handles.push_back(call.args[0]);
            return 1;
        });
    }
    PRESRemoteParticipantSecurityRW state{};
    state.permissionsHandle = &remote;
    const prestest::RemoteRecords r = addRemote(0x50, state, 1);
    PRESPsPublicationParameter data{};
    const MIGRtpsGuid ownWriter{participant_->guid.hostId, participant_->guid.appId,
                                participant_->guid.instanceId, 0x102};
    const MIGRtpsGuid remoteReader{r.prefix[0], r.prefix[1], r.prefix[2], 0x107};
    EXPECT_EQ(PRESParticipant_checkRemoteEndpoint(participant_, &ownWriter, &data, worker_), 1);
    EXPECT_EQ(PRESParticipant_checkRemoteEndpoint(participant_, &remoteReader, &data, worker_), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAWRITER), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAREADER), 1);
    EXPECT_EQ(handles, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&local),
                                               reinterpret_cast<uintptr_t>(&remote)}));
    // No security record, or a refusal: 0.
    const MIGRtpsGuid unknown{7, 7, 7, 0x102};
    EXPECT_EQ(PRESParticipant_checkRemoteEndpoint(participant_, &unknown, &data, worker_), 0);
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAREADER,
                        [](const pavo::test::SecurityCall &) -> int64_t { return 0; });
    EXPECT_EQ(PRESParticipant_checkRemoteEndpoint(participant_, &remoteReader, &data, worker_), 0);
    participant_->securityPlugins.pluginWords[2] = nullptr;
}

} // namespace

// An unauthenticated participant that starts announcing an identity token
// authenticates in a pending record while its regular record goes on. A
// handshake to run keeps the pending record, and the same announcement
// again changes nothing; authorized at once, the pending record takes the
// regular one's place, and every old remote endpoint goes first.
TEST_F(SecureAssertion, StartingToAnnounceAnIdentityTokenReauthenticates) {
    const auto pending = [this](const uint32_t *prefix) {
        pavo::pres::participant::TableCursor cursor(
            participant_->cursors.remoteParticipantPendingAuthentication,
            "remoteParticipantPendingAuthentication", worker_);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        return cursor && cursor.gotoKey(&key);
    };
    const auto statusOf = [this](const PRESRemoteParticipantRW &rw) {
        PRESRemoteParticipantSecurityRW state{};
        state.status = -1;
        pavo::pres::participant::TableCursor cursor(
            participant_->cursors.remoteParticipantSecurity[0], "remoteParticipantSecurity",
            worker_);
        if (cursor && cursor.gotoReference(&rw.securityRecord)) {
            (void)REDACursor_copyReadWriteArea(cursor.get(), nullptr, &state, sizeof(state), 0, 0);
        }
        return state.status;
    };
    const auto announce = [this](Announcement &a) {
        int failReason = 0;
        return PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p,
                                                       worker_);
    };
    for (const bool handshake : {true, false}) {
        SCOPED_TRACE(handshake ? "handshake to run" : "authorized at once");
        Announcement a(handshake ? 0x50 : 0x60);
        a.p.vendorBuiltinEndpointMask = 0x3;
        ASSERT_EQ(announce(a), 1);
        PRESRemoteParticipantRW before{};
        ASSERT_TRUE(exists(a.prefix(), &before));
        ASSERT_EQ(statusOf(before), PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED);

        script(handshake ? PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS
                         : PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
        withIdentityToken(a);
        const int removals = service_.count(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS);
        (void)announce(a);
        PRESRemoteParticipantRW after{};
        ASSERT_TRUE(exists(a.prefix(), &after));
        if (handshake) {
            EXPECT_TRUE(pending(a.prefix()));
            EXPECT_EQ(statusOf(after), PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED)
                << "the regular record goes on unauthenticated";
            EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS), removals);
            const int validations =
                plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY);
            (void)announce(a);
            EXPECT_TRUE(pending(a.prefix()));
            EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY),
                      validations)
                << "a repeat starts no second authentication";
            // Dropped as a deleted participant's pending records are.
            int failReason = 0;
            EXPECT_EQ(PRESParticipant_removeRemoteParticipant(participant_, &failReason, a.prefix(),
                                                              worker_),
                      1);
        } else {
            EXPECT_FALSE(pending(a.prefix()));
            EXPECT_EQ(statusOf(after), PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
            EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS),
                      removals + 1);
        }
        fire();
    }
}
