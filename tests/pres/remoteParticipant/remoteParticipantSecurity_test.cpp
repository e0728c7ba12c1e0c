// The security states of remote participants: the default state of an
// unknown participant, the swap that keeps each record's own reference,
// removal by key, the release of every handle and sample in order, and the
// status and kind names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../participant/participantSecurityFixture.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_identity.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_inlineList.h"
#include "support/logCapture.h"

namespace {

// Checks how security state records are read, swapped, moved between tables and released. Most
// tests write records straight into the tables, call one participant function, then read the
// records back and look at the plugin calls it caused. The handles are made-up numbers, so a
// recorded argument tells which handle of which state was passed. Removed records stay in a table
// until cleanup() runs, which is why it comes before the checks that a record is gone. The last
// two tests need no participant and check names and comparison order.
class SecurityRecord : public prestest::Security {
  protected:
    void SetUp() override {
        Security::SetUp();
        startSecure();
    }
    // Builds a completed state whose handles are told apart by their offset from base:
    // authorized(0x100) has crypto 0x101, permissions 0x102, shared secret 0x103, identity 0x104
    // and handshake 0x105. The validation result is 0, which differs from the 1 of a released
    // state.
    static PRESRemoteParticipantSecurityRW authorized(uintptr_t base) {
        PRESRemoteParticipantSecurityRW rw{};
        rw.cryptoHandle = reinterpret_cast<void *>(base + 1);
        rw.permissionsHandle = reinterpret_cast<void *>(base + 2);
        rw.sharedSecretHandle = reinterpret_cast<void *>(base + 3);
        rw.identityHandle = reinterpret_cast<void *>(base + 4);
        rw.handshakeHandle = reinterpret_cast<void *>(base + 5);
        rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        rw.lastValidationResult = 0;
        return rw;
    }
    // Writes each record's own reference into its area, as creation does.
    void selfReference(const REDAWeakReference &record) {
        // The whole state is read first and written back with just the reference changed, so the
        // handles and status survive.
        PRESRemoteParticipantSecurityRW rw = securityOf(record);
        rw.selfReference = record;
        pavo::pres::participant::TableCursor cursor(
            participant_->cursors.remoteParticipantSecurity[0], "remoteParticipantSecurity",
            worker_);
        ASSERT_TRUE(cursor && cursor.gotoReference(&record));
        auto *area = cursor.modify<PRESRemoteParticipantSecurityRW>();
        ASSERT_NE(area, nullptr);
        *area = rw;
        // Ends the modification opened above; area must not be used after this.
        cursor.finishModify();
    }
};

TEST_F(SecurityRecord, UnknownParticipantReadsAsTheDefaultState) {
    const uint32_t unknown[3] = {7, 8, 9};
    // The output starts with completed values, so the checks below pass only if the call
    // overwrites them. An unknown prefix counts as success, not as a failure.
    PRESRemoteParticipantSecurityRW state = authorized(0x100);
    ASSERT_EQ(PRESParticipant_getRemoteParticipantSecurity(participant_, &state, unknown, worker_),
              1);
    EXPECT_EQ(state.status, PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED);
    EXPECT_EQ(state.identityHandle, nullptr);
    EXPECT_EQ(PRESParticipant_isRemoteParticipantAuthenticated(participant_, unknown, worker_), 0);
    EXPECT_EQ(PRESParticipant_getRemoteParticipantIdentityStatus(participant_, unknown, worker_),
              PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED);

    const prestest::RemoteRecords r =
        addRemote(0xB0, authorized(0x100), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN);
    EXPECT_EQ(PRESParticipant_isRemoteParticipantAuthenticated(participant_, r.prefix, worker_), 1);
    EXPECT_EQ(PRESParticipant_getRemoteParticipantIdentityStatus(participant_, r.prefix, worker_),
              PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
}

TEST_F(SecurityRecord, AfterASwapEachRecordStillRefersToItself) {
    PRESRemoteParticipantSecurityRW pending{};
    pending.status = PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS;
    const prestest::RemoteRecords r =
        addRemote(0xB0, authorized(0x100), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION,
                  false, &pending);
    // With both self references set, a plain exchange of the two states would leave each record
    // naming the other one. The swap has to exchange the contents and put these references back.
    selfReference(r.security);
    selfReference(r.secondary);
    ASSERT_EQ(PRESParticipant_swapSecurityStates(participant_, nullptr, &r.security, &r.secondary,
                                                 worker_),
              1);
    const PRESRemoteParticipantSecurityRW first = securityOf(r.security);
    const PRESRemoteParticipantSecurityRW second = securityOf(r.secondary);
    EXPECT_EQ(first.status, PRES_REMOTE_PARTICIPANT_SECURITY_IN_PROGRESS);
    EXPECT_EQ(second.status, PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    // 0x104 is the identity handle of authorized(0x100), so the completed state has moved to the
    // secondary record with its handles.
    EXPECT_EQ(second.identityHandle, reinterpret_cast<void *>(0x104));
    EXPECT_TRUE(pavo::pres::participant::sameRecord(first.selfReference, r.security));
    EXPECT_TRUE(pavo::pres::participant::sameRecord(second.selfReference, r.secondary));

    // A reference that names no record makes the swap fail with 0 and a log entry.
    REDAWeakReference gone{};
    pavo::pres::participant::unset(&gone);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESParticipant_swapSecurityStates(participant_, nullptr, &r.security, &gone, worker_), 0);
    EXPECT_TRUE(log.contains("PRESParticipant_swapSecurityStates")) << log.all("\n");
}

TEST_F(SecurityRecord, RemovalByKeyReleasesEveryHandleInOrder) {
    const prestest::RemoteRecords r =
        addRemote(0xB0, authorized(0x100), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN);
    // Calls made while the participant was set up are dropped, so the list compared below holds
    // those of the removal alone.
    plugins_.clearCalls();
    ASSERT_EQ(PRESParticipant_removeRemoteParticipantSecurityRecordWithKey(
                  participant_, r.prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, worker_),
              1);
    cleanup(); // the table drops removed records here
    EXPECT_FALSE(securityExists(r.security));
    EXPECT_EQ(plugins_.slots(),
              (std::vector<int>{PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_REMOTE_PARTICIPANT,
                                PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_HANDLE,
                                PRES_PARTICIPANT_SECURITY_SLOT_RETURN_SHARED_SECRET_HANDLE,
                                PRES_PARTICIPANT_SECURITY_SLOT_RETURN_HANDSHAKE_HANDLE,
                                PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE}));
    const auto calls = plugins_.calls();
    // Stops the test on a wrong count, since the loop below indexes a table of five values.
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i = 0; i < calls.size(); ++i) {
        // The values follow the order of the slots above: crypto, permissions, shared secret,
        // handshake, identity. The handshake handle 0x105 therefore comes before the identity
        // handle 0x104.
        const uintptr_t expected[] = {0x101, 0x102, 0x103, 0x105, 0x104};
        EXPECT_EQ(calls[i].args[0], expected[i]) << "call " << i;
    }
    // Gone already, or never there: success with nothing done.
    plugins_.clearCalls();
    EXPECT_EQ(PRESParticipant_removeRemoteParticipantSecurityRecordWithKey(
                  participant_, r.prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, worker_),
              1);
    REDAWeakReference unsetReference{};
    pavo::pres::participant::unset(&unsetReference);
    EXPECT_EQ(PRESParticipant_removeRemoteParticipantSecurityRecord(participant_, &unsetReference,
                                                                    worker_),
              1);
    EXPECT_TRUE(plugins_.slots().empty());
}

TEST_F(SecurityRecord, AFailedReturnIsLoggedAndTheReleaseGoesOn) {
    PRESRemoteParticipantSecurityRW rw = authorized(0x100);
    // A result of 0 makes the second of the five returns fail, with three more still to come after
    // it.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_PERMISSIONS_HANDLE, 0);
    plugins_.clearCalls();
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    // The release works on a state in local memory, so no record is needed in the table.
    PRESParticipant_finalizeRemoteParticipantSecurityRW(participant_, &rw, nullptr, worker_);
    EXPECT_EQ(log.count("Destination permissions handle."), 1) << log.all("\n");
    // Five calls mean that the shared secret, handshake and identity handles were still returned
    // after the failure.
    EXPECT_EQ(plugins_.slots().size(), 5u);
    EXPECT_EQ(rw.identityHandle, nullptr);
    // The state started with 0 here, so a 1 shows that it was reset as a whole and not merely
    // stripped of its handles.
    EXPECT_EQ(rw.lastValidationResult, 1) << "the released state";
    EXPECT_EQ(rw.selfReference.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
    EXPECT_EQ(log.find("0x101"), -1) << "no handle value is logged";
}

TEST_F(SecurityRecord, ConfigurationChangeRemovalKeepsTheStatePendingForRemoval) {
    const prestest::RemoteRecords r =
        addRemote(0xB0, authorized(0x100), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN);
    selfReference(r.security);
    plugins_.clearCalls();
    const REDASequenceNumber change{0, 7};
    {
        // The inner scope closes the cursor before cleanup() runs. The removal works on the record
        // this cursor stands on, so it has to be placed on the key first.
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        const PRESRemoteParticipantKey key{r.prefix[0], r.prefix[1], r.prefix[2]};
        ASSERT_TRUE(cursor.startedAndLocked() && cursor.gotoKey(&key));
        ASSERT_EQ(PRESParticipant_removeRemoteParticipantWithCursor(participant_, cursor.get(),
                                                                    r.prefix, 1, &change, worker_),
                  1);
    }
    cleanup();
    EXPECT_FALSE(remoteExists(r));
    EXPECT_TRUE(plugins_.slots().empty()) << "no handle is returned yet";
    PRESRemoteParticipantSecurityRW kept{};
    {
        pavo::pres::participant::TableCursor cursor(
            participant_->cursors.remoteParticipantSecurity[0], "remoteParticipantSecurity",
            worker_);
        // Security records are keyed by the three prefix words and a kind, so one participant can
        // have several states side by side. The state is looked up here under a different kind
        // from the one it was added with.
        const PRESRemoteParticipantSecurityKey key{
            r.prefix[0], r.prefix[1], r.prefix[2],
            PRES_REMOTE_PARTICIPANT_SECURITY_KIND_PENDING_FOR_REMOVAL};
        ASSERT_TRUE(cursor.startedAndLocked() && cursor.gotoKey(&key));
        // The area is opened for modification but only copied from, and the copy is checked after
        // the cursor is closed.
        auto *area = cursor.modify<PRESRemoteParticipantSecurityRW>();
        ASSERT_NE(area, nullptr);
        kept = *area;
        cursor.finishModify();
    }
    EXPECT_EQ(kept.status, PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED);
    EXPECT_EQ(kept.cryptoHandle, reinterpret_cast<void *>(0x101)) << "the crypto material outlives";
    // The handles must have one owner. If the main record kept them too, releasing both records
    // would return the same handles twice.
    EXPECT_EQ(securityOf(r.security).identityHandle, nullptr) << "the main state is left empty";
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS), 1);
}

// Adds records waiting for authentication to the fixture and a helper that moves one of them to
// the regular table, returning what the call gave back.
class Move : public SecurityRecord {
  protected:
    // Unauthenticated participants allowed: the pending table exists.
    void SetUp() override {
        // Calls the base set-up directly, because SecurityRecord's would already start the
        // participant. The plugin word has to be written before startSecure(), which comes last.
        prestest::Security::SetUp();
        const int32_t allow = 1;
        std::memcpy(&record_.pluginWords[3], &allow, sizeof(allow));
        startSecure();
    }
    // A result of -1 means that the move was never called because the pending record could not be
    // opened. The copy in regular has meaning only when gotCursor is true; otherwise it stays
    // zeroed.
    struct Moved {
        int result = -1;
        PRESRemoteParticipantRW regular{};
        bool gotCursor = false;
    };
    // Moves the pending record of prefix with its area open, as
    // authorization does; first runs change on that area.
    template <typename Change> Moved move(const uint32_t *prefix, int authorized, Change change) {
        Moved out;
        pavo::pres::participant::TableCursor cursor(
            participant_->cursors.remoteParticipantPendingAuthentication,
            "remoteParticipantPendingAuthentication", worker_);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        if (!cursor.startedAndLocked() || !cursor.gotoKey(&key)) {
            return out;
        }
        // The area stays open across the call below, since the move takes both the area and the
        // cursor that stands on the record.
        auto *area = cursor.modify<PRESRemoteParticipantRW>();
        if (area == nullptr) {
            return out;
        }
        change(area);
        // Starts as a non-null address, so a non-null value alone does not show that a record was
        // opened. The branch after the call also requires the cursor.
        void *regularArea = &out;
        REDACursor *regular = nullptr;
        out.result =
            PRESParticipant_moveRemoteParticipantFromPendingAuthenticationToRegularTableWithRemoteParticipantPendingAuthenticationCursor(
                participant_, &regularArea, &regular, nullptr, area, cursor.get(), authorized,
                worker_);
        out.gotCursor = regular != nullptr;
        if (regularArea != nullptr && regular != nullptr) {
            // The record is copied while its area is still open. Then the area is finished before
            // the cursor, which this caller has to close itself.
            out.regular = *static_cast<PRESRemoteParticipantRW *>(regularArea);
            (void)REDACursor_finishReadWriteArea(regular);
            REDACursor_finish(regular);
        }
        return out;
    }
    static void nothing(PRESRemoteParticipantRW *) {}
};

TEST_F(Move, AuthorizedKeepsTheRegularStateReferenceAndTakesThePendingHashes) {
    // Both records have the prefix 0xB0, one in the regular table and one in the pending table.
    // Their bases differ, so identity handle 0x104 means the old authentication and 0x204 the new
    // one.
    const prestest::RemoteRecords regular =
        addRemote(0xB0, authorized(0x100), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN);
    const prestest::RemoteRecords pending = addRemote(
        0xB0, authorized(0x200), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION, true);
    MOXOsapiHash hash{};
    hash.length = 16;
    hash.value[0] = 0xAB;
    const Moved moved = move(pending.prefix, 1, [&](PRESRemoteParticipantRW *area) {
        // The lease of 42 seconds and the hash exist in the pending record alone, so finding them
        // in the regular record later shows that they were carried over.
        area->leaseDuration = {42, 0};
        (void)PRESSampleHashList_addSampleHash(&area->sampleHashList, participant_->sampleHashPool,
                                               &hash);
    });
    ASSERT_EQ(moved.result, 1);
    ASSERT_TRUE(moved.gotCursor);
    EXPECT_EQ(moved.regular.leaseDuration.sec, 42) << "the pending announcement";
    // The regular record still refers to the same security record, while the identity handle in
    // that record is now 0x204. The contents were exchanged and the reference was kept.
    EXPECT_TRUE(
        pavo::pres::participant::sameRecord(moved.regular.securityRecord, regular.security));
    EXPECT_EQ(securityOf(regular.security).identityHandle, reinterpret_cast<void *>(0x204))
        << "the MAIN state holds the new authentication";
    PRESRemoteParticipantRW now{};
    ASSERT_TRUE(readRecord(participant_->cursors.remoteParticipant[0], regular.participant, &now));
    EXPECT_EQ(REDAInlineList_getSize(&now.sampleHashList.list), 1);
    // The cast relies on the list's node being at the start of the hash node, so that both have
    // the same address.
    auto *node =
        reinterpret_cast<PRESSampleHashNode *>(REDAInlineList_getFirst(&now.sampleHashList.list));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->hash.value[0], 0xAB);
    cleanup();
    EXPECT_FALSE(remoteExists(pending, true));
    // The calls are cleared after the move, so the returned handles seen below come from the event
    // that fire() runs and not from the move itself.
    plugins_.clearCalls();
    fire();
    cleanup();
    EXPECT_FALSE(securityExists(pending.security)) << "the old state went with its event";
    EXPECT_FALSE(plugins_.slots().empty()) << "and returned its handles";
}

TEST_F(Move, RegularRecordGoneGivesNullOutputsAndRemovesThePending) {
    const prestest::RemoteRecords pending = addRemote(
        0xB0, authorized(0x200), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION, true);
    // With no regular record to update, the call still succeeds with 1. The missing cursor is what
    // tells the caller that there is nothing to write to.
    const Moved moved = move(pending.prefix, 1, nothing);
    EXPECT_EQ(moved.result, 1);
    EXPECT_FALSE(moved.gotCursor);
    cleanup();
    EXPECT_FALSE(remoteExists(pending, true));
}

TEST_F(Move, NotAuthorizedLeavesTheRegularRecordAsItIs) {
    const prestest::RemoteRecords regular =
        addRemote(0xB0, authorized(0x100), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN);
    const prestest::RemoteRecords pending = addRemote(
        0xB0, authorized(0x200), PRES_REMOTE_PARTICIPANT_SECURITY_KIND_REAUTHENTICATION, true);
    // The pending record gets a lease that the regular one must not take over when the authorized
    // argument is 0.
    const Moved moved = move(pending.prefix, 0, [](PRESRemoteParticipantRW *area) {
        area->leaseDuration = {42, 0};
    });
    ASSERT_EQ(moved.result, 1);
    EXPECT_NE(moved.regular.leaseDuration.sec, 42);
    // 0x104 is the identity handle that the regular record began with; a swap would have left
    // 0x204 here. The pending record is removed all the same.
    EXPECT_EQ(securityOf(regular.security).identityHandle, reinterpret_cast<void *>(0x104));
    cleanup();
    EXPECT_FALSE(remoteExists(pending, true));
}

TEST(SecurityNames, StatusAndKindNamesWithInvalidOutOfRange) {
    // A name's position is its status value, so the order matters: 0 is the uninitiated state and
    // 8 the completed authorization. The values just outside, 9 and -1, give "INVALID".
    const char *const statuses[] = {
        "AUTHENTICATION_UNINITIATED", "AUTHENTICATION_INITIALIZATION_FAILED",
        "AUTHENTICATION_IN_PROGRESS", "AUTHENTICATION_FAILED",
        "AUTHENTICATION_COMPLETED",   "AUTHENTICATION_UNAUTHENTICATED",
        "AUTHORIZATION_FAILED",       "AUTHORIZATION_FAILED_SUBJECT_NAME_WHITELIST",
        "AUTHORIZATION_COMPLETED"};
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(PRESRemoteParticipantSecurityStatus_toString(i), statuses[i]);
    }
    EXPECT_STREQ(PRESRemoteParticipantSecurityStatus_toString(9), "INVALID");
    EXPECT_STREQ(PRESRemoteParticipantSecurityStatus_toString(-1), "INVALID");
    // The kinds are numbered from 0 in this order, so 3 is the first value out of range.
    const char *const kinds[] = {"REAUTHENTICATION", "MAIN", "PENDING_FOR_REMOVAL"};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(PRESRemoteParticipantSecurityRecordKind_toString(i), kinds[i]);
    }
    EXPECT_STREQ(PRESRemoteParticipantSecurityRecordKind_toString(3), "INVALID");
}

TEST(SecurityCompare, FieldsInOrderAndTheCredentialFlagIgnored) {
    PRESRemoteParticipantSecurityRW a{};
    PRESRemoteParticipantSecurityRW b{};
    // The two states differ in this flag alone and still compare as equal.
    b.sendIdentityCredentialWhenKeyExchangeEndpointsAreMatched = 1;
    EXPECT_EQ(PRESParticipant_compareRemoteParticipantSecurityRW(&a, &b), 0);
    // The two differences pull in opposite directions: b has the larger status and a the larger
    // identity handle. The result 1 shows that the handle decides; once it is cleared, the status
    // does and the result is -1.
    b.status = 4;
    a.identityHandle = reinterpret_cast<void *>(1);
    EXPECT_EQ(PRESParticipant_compareRemoteParticipantSecurityRW(&a, &b), 1) << "handles first";
    a.identityHandle = nullptr;
    EXPECT_EQ(PRESParticipant_compareRemoteParticipantSecurityRW(&a, &b), -1);
    // The first two words are equal and the third decides, 3 against 4, although the fourth word,
    // 9 against 0, would give the opposite order.
    const uint32_t left[4] = {1, 2, 3, 9};
    const uint32_t right[4] = {1, 2, 4, 0};
    EXPECT_LT(PRESRemoteParticipantRemovedIdentityInfo_compare(left, right), 0);
}

} // namespace
