// Remote participant security under concurrency: a receive thread asserts
// secure participants and processes their handshake messages, the event
// thread runs the write events' resends, the time-outs and the removal of
// security states, the "SEC" identity thread checks the identities of the
// authorized ones, and an application thread ignores and removes the same
// participants. Run under the thread sanitizer; at the end no state is left
// for a removed participant. Then the subject name whitelist: an
// application thread changes it while the identity thread checks an
// authorized participant against it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "participant/ParticipantI.h"
#include "reda/guards.hpp"
#include "remoteParticipantSecurityFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::SecurityCall;
using prestest::Announcement;

// Runs the participant's entry points from several threads at once, with plugin stubs in place of
// real security code. The first test has three threads, each with its own worker: a bounded
// receive loop sets a stop flag when it ends, and the other two loop until they see it. The second
// test runs one identity check in a loop against property changes made on the main thread. Results
// are judged after the threads have joined, when the tables no longer change. These three ints
// matter for their addresses alone, which serve as distinct non-null handles.
int identityHandle, handshakeHandle, cryptoHandle;

class SecurityThreads : public prestest::SecureRemote {};

TEST_F(SecurityThreads, HandshakesEventsIdentityChecksAndRemovalsRunTogether) {
    constexpr uint32_t kParticipants = 6;
    constexpr int kRounds = 120;
    startSecure();
    ASSERT_EQ(enable(), 1);
    ASSERT_NE(participant_->identityEventThread, nullptr) << "identity status is validated";
    // The first two arguments are output pointers, filled here with an identity and a handshake
    // handle. The pending result means that validation does not finish at once, so the handshake
    // messages sent by the receive thread have work to do.
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
                        [](const SecurityCall &c) -> int64_t {
                            *reinterpret_cast<void **>(c.args[0]) = &identityHandle;
                            *reinterpret_cast<void **>(c.args[1]) = &handshakeHandle;
                            return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
                        });
    // Every other message completes the handshake with a final reply.
    static std::atomic<int> handshakes{0};
    // The counter is static so that this lambda can use it without a capture, and atomic so that
    // calls from different threads each draw their own number. Calls 0, 1, 2 and 3 give pending,
    // final, pending and final, whichever participant they are for.
    plugins_.setHandler(
        PRES_PARTICIPANT_SECURITY_SLOT_PROCESS_HANDSHAKE, [](const SecurityCall &) -> int64_t {
            return handshakes.fetch_add(1) % 2 == 0
                       ? PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE
                       : PRES_PARTICIPANT_SECURITY_VALIDATION_OK_FINAL_MESSAGE;
        });
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_AUTHORIZE_REMOTE_PARTICIPANT,
                        [](const SecurityCall &c) -> int64_t {
                            *reinterpret_cast<void **>(c.args[2]) = &cryptoHandle;
                            return 1;
                        });
    // The identity checks find every identity valid until a second ahead.
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                       PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID);
    std::vector<REDAWorker *> workers;
    // A worker belongs to one thread at a time, so each thread gets its own. The threads pick
    // theirs by index: 0 receive, 1 event, 2 application.
    for (const char *name : {"receive", "event", "application"}) {
        workers.push_back(REDAWorkerFactory_createWorker(env_.factory(), name));
        ASSERT_NE(workers.back(), nullptr);
    }
    pavo::test::LogMasks quiet; // expected misses are logged
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
    // Hosts lie 16 apart and a prefix uses host, host + 1 and host + 2, so prefixes of different
    // participants share no word: participant 0 starts at 0x0A000000 and participant 1 at
    // 0x0A000010.
    const auto hostOf = [](uint32_t i) { return 0x0A000000u + 0x10u * i; };
    std::thread receive([&] {
        REDAWorker *worker = workers[0];
        for (int round = 0; round < kRounds; ++round) {
            Announcement a(hostOf(static_cast<uint32_t>(round) % kParticipants));
            withIdentityToken(a);
            int failReason = 0;
            (void)PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p,
                                                          worker);
            for (unsigned char n = 0; n < 3; ++n) {
                // The number runs through 0, 1, 2 for round 0, then 3, 4, 5, and so on, so
                // consecutive messages differ. The cast wraps it past 255: round 85 gives 255, 0
                // and 1.
                PRESSampleInfo i = info(static_cast<unsigned char>(round * 3 + n));
                const PRESParticipantGenericMessage m = message(a.prefix(), 0x000201C3);
                // The handshake is processed with the participant's exclusive area held. The guard
                // lives for one message, so the other threads can get in between two messages of
                // the same round.
                pavo::reda::ExclusiveAreaGuard area(worker, participant_->exclusiveArea);
                if (!area) {
                    failed = true;
                    break;
                }
                PRESParticipant_processHandshake(participant_, &i, &m, nullptr, worker);
            }
        }
        // Set after the last round even if an area could not be entered, because the other two
        // loops have no other way to end.
        done = true;
    });
    std::thread event([&] {
        REDAWorker *worker = workers[1];
        while (!done.load()) {
            (void)COMMENDPassiveFacade_fireEvent(
                static_cast<COMMENDPassiveFacade *>(participant_->facade), worker);
            std::this_thread::yield();
        }
    });
    std::thread application([&] {
        REDAWorker *worker = workers[2];
        for (int round = 0; !done.load(); ++round) {
            const uint32_t host = hostOf(static_cast<uint32_t>(round) % kParticipants);
            const uint32_t prefix[3] = {host, host + 1, host + 2};
            int failReason = 0;
            // Rounds 4, 9, 14, 19, 24 and 29 ignore participants 4, 3, 2, 1, 0 and 5. As 5 and 6
            // share no factor, thirty rounds reach all six; the other rounds remove.
            if (round % 5 == 4) {
                (void)PRESParticipant_ignoreRemoteParticipantWithParams(participant_, prefix, 1,
                                                                        worker);
            } else if (!PRESParticipant_removeRemoteParticipant(participant_, &failReason, prefix,
                                                                worker) &&
                       failReason != PRES_RETURN_NOT_FOUND) {
                // Not finding the participant is normal here, since the receive thread may not
                // have asserted it yet or it may already be removed. Another reason for failure
                // fails the test.
                failed = true;
            }
            std::this_thread::yield();
        }
    });
    receive.join();
    event.join();
    application.join();
    EXPECT_FALSE(failed.load());
    // Every participant goes; its states go with the removal events.
    for (uint32_t i = 0; i < kParticipants; ++i) {
        const uint32_t prefix[3] = {hostOf(i), hostOf(i) + 1, hostOf(i) + 2};
        int failReason = 0;
        (void)PRESParticipant_removeRemoteParticipant(participant_, &failReason, prefix, worker_);
    }
    // Firing comes before the cleanup in each pass, so that records removed by an event are
    // dropped by the cleanup that follows. Further passes pick up work that an earlier one left
    // behind.
    for (int i = 0; i < 3; ++i) {
        fire();
        ASSERT_TRUE(REDADatabase_cleanup(
            pavo::pres::participant::participantTableDatabase(participant_), nullptr, worker_));
    }
    EXPECT_EQ(recordCount(participant_->cursors.remoteParticipant[0]), 0);
    EXPECT_EQ(recordCount(participant_->cursors.remoteParticipantSecurity[0]), 0);
}

// The identity thread's check reads the whitelist that a property change
// rebuilds (its text and token list freed and made anew) meanwhile.
TEST_F(SecurityThreads, WhitelistChangesWhileTheIdentityThreadChecks) {
    constexpr int kRounds = 200;
    constexpr const char *kKey = "dds.participant.trust_plugins.subject_name_whitelist";
    prestest::Properties first, second;
    // The shared name stands first in one list and last in the other, so the check has to get
    // through a different list after a change and still find it.
    first.add(kKey, "CN=a;CN=b");
    second.add(kKey, "CN=c;CN=a");
    startSecure(&first);
    // Both lists allow the name, so the checked participant stays.
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME,
                        [](const SecurityCall &c) -> int64_t {
                            // The name is fetched in two calls: a null buffer asks for the size,
                            // and the second call copies the text. The size is 5, four characters
                            // of "CN=a" and the terminating zero.
                            if (c.args[0] == 0) {
                                *reinterpret_cast<uint32_t *>(c.args[1]) = 5;
                            } else {
                                std::memcpy(reinterpret_cast<char *>(c.args[0]), "CN=a", 5);
                            }
                            return PRES_RETURN_OK;
                        });
    plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS,
                       PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID);
    // The record is written directly in its authorized state, so no handshake is needed before the
    // identity check has something to look at.
    PRESRemoteParticipantSecurityRW rw{};
    rw.status = PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
    rw.identityHandle = &identityHandle;
    const prestest::RemoteRecords r = addRemote(0x0B000000u, rw);
    REDAWorker *identityWorker = REDAWorkerFactory_createWorker(env_.factory(), "identity");
    ASSERT_NE(identityWorker, nullptr);
    pavo::test::LogMasks quiet;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread identity([&] {
        // The listener takes its event storage as raw bytes, so the struct is filled first and
        // then copied into a buffer of the event's storage size. It names the record by reference
        // and the participant by prefix.
        PRESParticipantIdentityEventStorage storage{};
        storage.securityRecord = r.security;
        std::memcpy(storage.prefix, r.prefix, sizeof(storage.prefix));
        storage.participant = participant_;
        unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(bytes, &storage, sizeof(storage));
        const MOXNtpTime now = clock_.now();
        while (!done.load()) {
            MOXNtpTime next{}, snooze{};
            (void)PRESParticipant_onSecurityIdentityEventListener(
                nullptr, &next, &snooze, &now, &now, &now, bytes, identityWorker);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        PRESParticipantProperty changed = property_;
        // The participant started with the first list, so round 0 installs the second and every
        // later round also switches to the other one. No round sets the list that is already in
        // place.
        changed.parameter.propertyQosPolicy = (round % 2 == 0 ? second : first).policy();
        int failReason = 0;
        if (PRESParticipant_setProperty(participant_, &failReason, &changed, worker_) != 1) {
            ++failures;
        }
    }
    done = true;
    identity.join();
    EXPECT_EQ(failures.load(), 0);
    // The cursor is opened after the identity thread has joined. The reference taken at the start
    // must still lead to a record: a refused name would have cost the participant its state.
    pavo::pres::participant::TableCursor security(
        participant_->cursors.remoteParticipantSecurity[0], "remoteParticipantSecurity", worker_);
    ASSERT_TRUE(security);
    EXPECT_TRUE(security.gotoCheckedReference(&r.security)) << "never refused";
}

} // namespace
