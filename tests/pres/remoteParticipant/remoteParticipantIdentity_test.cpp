// Identity events of authorized remote participants: posting without an
// identity event thread, an armed event reaching the listener with its whole
// storage, the removed identities released when their participant comes
// back or at key regeneration, and the posted removal of a security state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "../participant/participantSecurityFixture.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantI.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_database.h"
#include "reda/reda_managedSkiplist.h"
#include "support/logCapture.h"

namespace {

using pavo::pres::participant::unset;
using pavo::test::SecurityCall;
using prestest::Properties;

class IdentityEvents : public prestest::Security {
  protected:
    void startWithRemovedList() {
        Properties properties;
        properties.add("dds.participant.trust_plugins.key_revision_max_history_depth", "7");
        startSecure(&properties);
        ASSERT_TRUE(participant_->removedIdentitiesInitialized);
    }
    // Keeps a removed identity as the release of an authorized state does.
    void keep(const uint32_t *prefix, uintptr_t handle, const REDAWeakReference &record) {
        REDAManagedSkiplist &list = participant_->removedRemoteParticipantIdentities;
        auto *info = static_cast<PRESRemoteParticipantRemovedIdentityInfo *>(
            REDAFastBufferPool_getBufferWithSize(list.userDataPool, -1));
        ASSERT_NE(info, nullptr);
        std::memcpy(info->prefix, prefix, sizeof(info->prefix));
        info->identityHandle = reinterpret_cast<void *>(handle);
        info->securityRecord = record;
        int existed = 0;
        ASSERT_NE(REDASkiplist_assertNodeEA(&list.list, &existed, info, 0, 0), nullptr);
    }
    int kept() const { return participant_->removedRemoteParticipantIdentities.list.count; }
    // The identity handles returned to the plugins, in order.
    std::vector<uintptr_t> returnedIdentityHandles() const {
        std::vector<uintptr_t> handles;
        for (const SecurityCall &c : plugins_.calls()) {
            if (c.slot == PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE) {
                handles.push_back(c.args[0]);
            }
        }
        return handles;
    }
};

TEST_F(IdentityEvents, WithoutIdentityValidationNothingIsPosted) {
    startSecure();
    ASSERT_EQ(participant_->identityEventThread, nullptr) << "not enabled: no identity thread";
    const uint32_t prefix[3] = {1, 2, 3};
    REDAWeakReference record{};
    EXPECT_EQ(
        PRESParticipant_postIdentityEventWithParams(participant_, prefix, &record, 0, worker_), 1);
    EXPECT_EQ(
        PRESParticipant_postIdentityEventWithParams(participant_, prefix, &record, 1, worker_), 1);
    EXPECT_EQ(PRESParticipant_updateIdentityEvent(participant_, prefix, &record, worker_), 1);
}

// The identity event thread matches only the security record reference but
// must carry the whole storage: the listener reads the participant from it.
TEST_F(IdentityEvents, AnArmedEventReachesTheListenerWithItsParticipant) {
    startSecure();
    PRESRemoteParticipantSecurityRW security{};
    security.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    security.identityHandle = reinterpret_cast<void *>(0x51);
    const prestest::RemoteRecords r = addRemote(0x20, security, 1);
    ASSERT_EQ(enable(), 1);
    ASSERT_NE(participant_->identityEventThread, nullptr);
    plugins_.clearCalls();
    ASSERT_EQ(PRESParticipant_updateIdentityEvent(participant_, r.prefix, &r.security, worker_), 1);
    bool checked = false;
    for (int i = 0; i < 300 && !checked; ++i) {
        for (const SecurityCall &c : plugins_.calls()) {
            checked =
                checked || (c.slot == PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS &&
                            c.args[1] == 0x51u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(checked) << "the identity of the armed state was validated";
}

TEST_F(IdentityEvents, ArmingReleasesTheKeptIdentityOfTheSamePrefix) {
    startWithRemovedList();
    const uint32_t back[3] = {5, 6, 7}, other[3] = {8, 9, 10};
    REDAWeakReference record{};
    unset(&record);
    keep(back, 0x61, record);
    keep(other, 0x62, record);
    plugins_.clearCalls();
    EXPECT_EQ(PRESParticipant_updateIdentityEvent(participant_, back, &record, worker_), 1);
    EXPECT_EQ(returnedIdentityHandles(), std::vector<uintptr_t>{0x61u});
    EXPECT_EQ(kept(), 1) << "only the returning participant's identity leaves the list";

    // A failing return is reported and posts nothing.
    keep(back, 0x63, record);
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE, 0);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipant_updateIdentityEvent(participant_, back, &record, worker_), 0);
    EXPECT_NE(log.all().find("Identity handle."), std::string::npos) << log.all();
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE, 1);
}

TEST_F(IdentityEvents, EmptyingTheListReturnsEveryHandle) {
    startWithRemovedList();
    REDAWeakReference record{};
    unset(&record);
    const uint32_t a[3] = {1, 1, 1}, b[3] = {2, 2, 2};
    keep(b, 0x72, record);
    keep(a, 0x71, record);
    plugins_.clearCalls();
    PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(participant_, worker_);
    EXPECT_EQ(returnedIdentityHandles(), (std::vector<uintptr_t>{0x71u, 0x72u})) << "in order";
    EXPECT_EQ(kept(), 0);
    // Nothing is left to return a second time.
    plugins_.clearCalls();
    PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(participant_, worker_);
    EXPECT_TRUE(returnedIdentityHandles().empty());
}

TEST_F(IdentityEvents, PostedRemovalOwnsTheReference) {
    startSecure();
    const prestest::RemoteRecords r = addRemote(0x30, PRESRemoteParticipantSecurityRW{}, 1);
    REDAWeakReference reference = r.security;
    ASSERT_EQ(
        PRESParticipant_postRemoveRemoteParticipantSecurityEvent(participant_, &reference, worker_),
        1);
    EXPECT_FALSE(pavo::reda::isSet(reference)) << "the event owns it now";
    EXPECT_TRUE(securityExists(r.security)) << "removed only when the event fires";
    fire();
    EXPECT_FALSE(securityExists(r.security));
}

} // namespace

namespace {

class RemovedIdentities : public IdentityEvents {
  protected:
    // Key revisions with room for max removed identities.
    void startWith(const char *max) {
        Properties properties;
        properties.add("dds.participant.trust_plugins.key_revision_max_history_depth", "7");
        properties.add("dds.participant.trust_plugins.max_removed_participants_per_key_revision",
                       max);
        startSecure(&properties);
        ASSERT_TRUE(participant_->removedIdentitiesInitialized);
    }
    static PRESRemoteParticipantSecurityRW authorized(uintptr_t handle) {
        PRESRemoteParticipantSecurityRW rw{};
        rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        rw.identityHandle = reinterpret_cast<void *>(handle);
        return rw;
    }
    // Removes the state; the database finalizes it at its clean-up.
    void removeState(const prestest::RemoteRecords &r) {
        REDAWeakReference reference = r.security;
        ASSERT_EQ(PRESParticipant_removeRemoteParticipantSecurityRecord(participant_, &reference,
                                                                        worker_),
                  1);
        ASSERT_TRUE(REDADatabase_cleanup(
            pavo::pres::participant::participantTableDatabase(participant_), nullptr, worker_));
    }
};

// A released authorized state keeps its identity until the next key
// revision; a list that is full triggers the revision and returns the
// identity at once; the participant's next authorization drops the kept one.
TEST_F(RemovedIdentities, ReleasedIdentitiesAreKept) {
    startWith("1");
    const prestest::RemoteRecords a = addRemote(0x10, authorized(0x81), 1);
    const prestest::RemoteRecords b = addRemote(0x20, authorized(0x82), 1);
    plugins_.clearCalls();
    removeState(a);
    EXPECT_TRUE(returnedIdentityHandles().empty());
    EXPECT_EQ(kept(), 1);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    removeState(b);
    // No room: the revision on its way empties the list, then the new
    // identity is returned too.
    EXPECT_EQ(returnedIdentityHandles(), (std::vector<uintptr_t>{0x81u, 0x82u}));
    EXPECT_EQ(kept(), 0);
    // A state not authorized, or a second state, keeps nothing.
    PRESRemoteParticipantSecurityRW unauthorized = authorized(0x83);
    unauthorized.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHENTICATION_COMPLETED;
    removeState(addRemote(0x30, unauthorized, 1));
    removeState(addRemote(0x40, authorized(0x84), 0));
    EXPECT_EQ(kept(), 0);
}

// An identity event whose record is gone checks the kept identities: a
// revoked one triggers a key revision, a valid one does not.
TEST_F(RemovedIdentities, GoneRecordsCheckTheKeptIdentities) {
    startWith("10");
    static int crypto;
    participant_->securityPlugins.pluginWords[0] = &crypto;
    ASSERT_EQ(enable(), 1);
    const prestest::RemoteRecords r = addRemote(0x10, authorized(0x91), 1);
    removeState(r);
    ASSERT_EQ(kept(), 1);
    for (const int64_t status : {int64_t{0}, int64_t{1}}) {
        SCOPED_TRACE(status);
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS, status);
        for (const bool byRecord : {true, false}) {
            plugins_.clearCalls();
            PRESParticipantIdentityEventStorage storage{};
            if (byRecord) {
                storage.securityRecord = r.security;
                std::memcpy(storage.prefix, r.prefix, sizeof(storage.prefix));
            } else {
                unset(&storage.securityRecord);
                storage.securityRecord.manager = nullptr;
            }
            storage.participant = participant_;
            const MOXNtpTime now = clock_.now();
            MOXNtpTime time{}, snooze{};
            unsigned char bytes[64] = {};
            std::memcpy(bytes, &storage, sizeof(storage));
            EXPECT_EQ(PRESParticipant_onSecurityIdentityEventListener(nullptr, &time, &snooze, &now,
                                                                      &now, &now, bytes, worker_),
                      0);
            fire();
            EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_KEY_REVISION),
                      status != 0 ? 1 : 0);
            if (status != 0) {
                // The revision emptied the list; keep the identity again.
                EXPECT_EQ(kept(), 0);
                keep(r.prefix, 0x91, r.security);
            }
        }
    }
    participant_->securityPlugins.pluginWords[0] = nullptr;
}

} // namespace
