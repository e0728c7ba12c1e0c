// The security state a link gives a match with the participant's security
// plugins: the remote handle, the tokens sent per session and their pending
// acknowledgment, tokens that came early, the clean-up of a failed
// assertion, and the acknowledgment handlers that complete the matches.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The test support names the presentation layer's namespace unqualified:
// it comes before the module's private headers.
#include "securedEndpointFixture.h"
#include "support/logCapture.h"

#include "participant/ParticipantSecurityI.h"
#include "pres/pres_psServiceLink.h"
#include "psService/PsServiceRemoteEndpointI.h"

namespace pstest {
namespace {

using pavo::test::LogCapture;
using pavo::test::SecurityCall;

// Sessions of a writer are 0x100 apart, so this id is the first session and 0x202 and 0x302 are
// the next two.
constexpr uint32_t kLocalWriter = 0x00000102;
constexpr uint32_t kMatchSecurityLocalReader = 0x00000107;

// Calls the assertion and the removal directly on a match struct held by the test, so that each
// field they fill or clear can be checked without a linked endpoint. The remote ends carry the
// participant's own prefix, which makes its own record serve as the remote participant's.
class MatchSecurity : public SecuredEndpoints {
  protected:
    void configure() override {
        SecuredEndpoints::configure();
        record_.pluginWords[0] = &participantCrypto_; // the participant's crypto handle
    }
    void SetUp() override {
        SecuredEndpoints::SetUp();
        // The prefix is read from the participant, so this has to follow the base set-up that
        // creates it.
        own_ = {participant_->guid.hostId, participant_->guid.appId, participant_->guid.instanceId};
        // The participant's own endpoints need no remote security record;
        // their product version is read from a remote participant record.
        ASSERT_TRUE(insertRemoteParticipant(own_.data()));
        // The handles are addresses of fixture members, which makes them distinct and not null.
        endpoint_.cryptoHandle = &localHandle_;
        // Notes which local and remote endpoint each token request names. The ids are copied
        // during the call, so the test does not depend on how long the argument pointers stay
        // valid. The 1 it returns lets the assertion go on.
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_ENDPOINT_CRYPTO_TOKENS,
                            [this](const SecurityCall &c) {
                                tokenIds_.push_back(
                                    reinterpret_cast<const MIGRtpsGuid *>(c.args[3])->objectId);
                                tokenRemoteIds_.push_back(
                                    reinterpret_cast<const MIGRtpsGuid *>(c.args[4])->objectId);
                                return int64_t{1};
                            });
    }
    MIGRtpsGuid ownGuid(uint32_t objectId) const { return remoteGuid(objectId, own_.data()); }
    // The key holds the full remote identity but only the object id of the local end. The
    // reference ends up in the pending info, which is how an acknowledgment finds the match again;
    // its default index 5 is checked below.
    int assertSecurity(uint32_t local, const MIGRtpsGuid &remote, int32_t count,
                       PRESPsServiceMatchingRW &m, int remoteProtected = 0,
                       const REDAWeakReference &reference = REDAWeakReference{nullptr, 5, 1}) {
        const PRESPsServiceMatchingKey key{remote, local};
        return PRESPsService_assertMatchSecurity(service_, &endpoint_, remoteProtected, &key, count,
                                                 &m, &reference, worker_);
    }
    // count: the nodes per array the assertion made.
    void release(PRESPsServiceMatchingRW &m, int32_t count) {
        const MIGRtpsGuid local = ownGuid(kLocalWriter);
        const MIGRtpsGuid remote = ownGuid(kMatchSecurityLocalReader);
        (void)PRESPsService_removeMatchSecurity(service_, &local, &remote, &m, count, 1, worker_);
    }
    // Counts the infos of writers' and readers' matches together, since both kinds share one list.
    int32_t pendingInfos() const { return service_->sentKeyMaterialList.list.count; }

    std::array<uint32_t, 3> own_{};
    PRESLocalEndpoint endpoint_{};
    int localHandle_ = 0;
    int participantCrypto_ = 0;
    std::vector<uint32_t> tokenIds_;
    std::vector<uint32_t> tokenRemoteIds_;
};

// The participant's secure volatile endpoints get the remote handle and
// exchange no tokens.
TEST_F(MatchSecurity, TheOwnSecureVolatileEndpointsRegisterOnly) {
    for (const uint32_t local : {0xFF0202C3u, 0xFF0202C4u}) {
        SCOPED_TRACE(local);
        // The registration is counted per round. The token ids are not cleared, because they have
        // to stay empty through both.
        plugins_.clearCalls();
        PRESPsServiceMatchingRW m{};
        const uint32_t remote = local == 0xFF0202C3u ? 0xFF0202C4u : 0xFF0202C3u;
        // The remote end is passed as protected, which for an ordinary reader means waiting for
        // its keys. Here that flag is expected to have no such effect.
        EXPECT_EQ(assertSecurity(local, ownGuid(remote), 1, m, 1), 1);
        EXPECT_NE(m.remoteCryptoHandle, nullptr);
        EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_REGISTER_MATCHED_REMOTE_ENDPOINT),
                  1);
        EXPECT_TRUE(tokenIds_.empty());
        EXPECT_TRUE(forwarder_.writes().empty());
        EXPECT_EQ(m.requiresRemoteKeyMaterial, 0) << "nothing is awaited from it";
        EXPECT_EQ(m.pendingSentKeyMaterialInfo, nullptr);
        release(m, 1);
    }
}

// A writer of three sessions sends its tokens once per session, its object
// id 0x100 apart, and waits for one acknowledgment of the last write; a
// reader sends once, to the remote writer's first session.
TEST_F(MatchSecurity, TokensGoOncePerSessionAndOneInfoWaitsForTheLast) {
    PRESPsServiceMatchingRW writerMatch{};
    ASSERT_EQ(assertSecurity(kLocalWriter, ownGuid(kMatchSecurityLocalReader), 3, writerMatch), 1);
    // Only the local id steps through the sessions, 0x102 plus 0x100 each time; the remote reader
    // has one id and is named three times.
    EXPECT_EQ(tokenIds_, (std::vector<uint32_t>{0x102, 0x202, 0x302}));
    EXPECT_EQ(tokenRemoteIds_, (std::vector<uint32_t>{0x107, 0x107, 0x107}));
    const auto writes = forwarder_.writes();
    ASSERT_EQ(writes.size(), 3u);
    for (const auto &w : writes) {
        EXPECT_EQ(w.destination.hostId, own_[0]);
        // The writes share a pointer, so the recorded entries cannot be used to compare the tokens
        // of different sessions: the sample holds just the last filling.
        EXPECT_EQ(w.sample, writerMatch.cryptoTokensSample) << "one sample, filled per session";
    }
    // The sample stays taken after a successful assertion and belongs to the match; the failure
    // test below expects this count back at 0.
    EXPECT_EQ(out(PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS), 1);
    ASSERT_NE(writerMatch.pendingSentKeyMaterialInfo, nullptr);
    EXPECT_EQ(pendingInfos(), 1);
    const PRESPsServiceSentKeyMaterialInfo &info = *writerMatch.pendingSentKeyMaterialInfo;
    EXPECT_EQ(info.kind, 2);
    // Three sessions make writes 1, 2 and 3. Waiting for the last one covers the earlier two, so a
    // single info is enough.
    EXPECT_EQ(info.sn.low, 3u) << "the number of the last write";
    EXPECT_EQ(info.record.index, 5u);

    // Both lists keep growing over the test, so they are emptied before the reader's assertion.
    tokenIds_.clear();
    tokenRemoteIds_.clear();
    PRESPsServiceMatchingRW readerMatch{};
    // The match of the remote writer's session 2.
    ASSERT_EQ(assertSecurity(kMatchSecurityLocalReader, ownGuid(kLocalWriter + 0x200), 2,
                             readerMatch, 1, REDAWeakReference{nullptr, 6, 1}),
              1);
    EXPECT_EQ(tokenIds_, (std::vector<uint32_t>{0x107}));
    // The remote id passed in was 0x302. Taking off 2 sessions of 0x100 gives 0x102, the first
    // session, to which the tokens are addressed.
    EXPECT_EQ(tokenRemoteIds_, (std::vector<uint32_t>{0x102}));
    // The remote writer was passed as protected, so the match also waits for the tokens of the
    // other side.
    EXPECT_EQ(readerMatch.requiresRemoteKeyMaterial, 1);
    ASSERT_NE(readerMatch.pendingSentKeyMaterialInfo, nullptr);
    EXPECT_EQ(readerMatch.pendingSentKeyMaterialInfo->kind, 1);
    EXPECT_EQ(pendingInfos(), 2);
    EXPECT_EQ(out(PRES_SECURITY_CHANNEL_CLASS_DATAREADER_CRYPTO_TOKENS), 1);
    release(writerMatch, 3);
    release(readerMatch, 1);
    // Each removal takes the info of its match out of the shared list.
    EXPECT_EQ(pendingInfos(), 0);
}

// Tokens that arrived before the match are handed over by the assertion.
TEST_F(MatchSecurity, EarlyTokensAreApplied) {
    // Stores tokens for a pair of endpoints that has no match yet, leaving one pending record for
    // the assertion to find.
    ASSERT_EQ(assertPending(kLocalWriter, kMatchSecurityLocalReader, own_.data()), 1);
    EXPECT_EQ(pendingRecords(false), 1);
    PRESPsServiceMatchingRW m{};
    ASSERT_EQ(assertSecurity(kMatchSecurityLocalReader, ownGuid(kLocalWriter), 0, m, 1), 1);
    // The tokens reach the plugins once, the match is marked as having its keys, and the pending
    // record is used up, so they cannot be applied again.
    EXPECT_EQ(m.receivedKeyMaterial, 1);
    EXPECT_EQ(pendingRecords(false), 0);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAWRITER_CRYPTO_TOKENS),
              1);
    release(m, 1);
}

// A failure part-way releases what the assertion made.
TEST_F(MatchSecurity, AFailedSendReleasesThePartialState) {
    // The two rows stop the assertion at different depths: the first before anything is sent, the
    // second once tokens exist and the write is refused. The clean-up checks are the same for
    // both.
    struct Row {
        const char *what;
        bool refuseCreate;
        bool refuseWrite;
        const char *log;
    } rows[] = {
        {"tokens not created", true, false, "FAILED TO GET"},
        {"write refused", false, true, "FAILED TO SEND"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Without this the second row would also count the unregistration of the first.
        plugins_.clearCalls();
        forwarder_.refuseWrites(r.refuseWrite);
        // The recording handler from the set-up answers 1, so it is taken away to let the result
        // set next decide.
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_ENDPOINT_CRYPTO_TOKENS, {});
        plugins_.setResult(PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_ENDPOINT_CRYPTO_TOKENS,
                           r.refuseCreate ? 0 : 1);
        PRESPsServiceMatchingRW m{};
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(assertSecurity(kLocalWriter, ownGuid(kMatchSecurityLocalReader), 2, m), 0);
        EXPECT_GE(log.count(r.log), 1) << log.all();
        EXPECT_EQ(m.remoteCryptoHandle, nullptr);
        // The remote handle is registered before the tokens are made, so both failures have to
        // undo it, and exactly once.
        EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER), 1);
        EXPECT_EQ(m.cryptoTokensSample, nullptr);
        EXPECT_EQ(out(PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS), 0);
        EXPECT_EQ(m.pendingSentKeyMaterialInfo, nullptr);
        // An info left behind would refer to a match that was never completed.
        EXPECT_EQ(pendingInfos(), 0);
        for (MIGInterceptorHandleNode *nodes : m.interceptorHandleState.nodes) {
            EXPECT_EQ(nodes, nullptr);
        }
    }
    // The refusal is a setting of the shared forwarder, so it is lifted before the tear-down runs.
    forwarder_.refuseWrites(false);
}

// With the two-stage release a protected submessage is decoded without the
// match tables locked. A match removed on another thread meanwhile (and a
// clean-up run there) must keep its record and its registered handle until
// the decode is done: the plugins may be using that handle. The next
// clean-up unregisters it.
TEST_F(MatchSecurity, AMatchRemovedDuringAnUnlockedDecodeKeepsItsHandleUntilTheDecodeEnds) {
    pavo::pres::participant::setPreunregisterEnabled(participant_, true);
    int remoteHandle = 0;
    REDAWeakReference reference{};
    {
        // The record is put into the table directly, with a handle the test can recognise. The
        // block ends the cursor before the decode starts; kept open, it would hold the table that
        // the remover thread needs.
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0], "match",
                                                    worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESPsServiceMatchingKey key{ownGuid(kMatchSecurityLocalReader), kLocalWriter};
        PRESPsServiceMatchingRO ro{};
        PRESPsServiceMatchingRW rw{};
        rw.remoteCryptoHandle = &remoteHandle;
        ASSERT_TRUE(REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, &reference,
                                                      &key, &ro, &rw, recordArea_));
    }
    // Counts only unregistrations of this very handle, by comparing the first argument with its
    // address, so that those of other endpoints do not disturb the result.
    const auto unregistered = [this, &remoteHandle] {
        int n = 0;
        for (const SecurityCall &c : plugins_.calls()) {
            n += c.slot == PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER &&
                         !c.args.empty() && c.args[0] == reinterpret_cast<uintptr_t>(&remoteHandle)
                     ? 1
                     : 0;
        }
        return n;
    };
    // Classifies the submessage as 2, which sends it on to the decode handler below. With another
    // answer the removal in that handler might not run.
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE,
                        [](const SecurityCall &c) -> int64_t {
                            *reinterpret_cast<int32_t *>(c.args[0]) = 2; // a writer's
                            return 1;
                        });
    // A worker belongs to one thread at a time, so the remover gets its own.
    REDAWorker *other = env_.worker("remover");
    bool removed = false;
    // The -1 tells a decode handler that never ran from one that ran and counted 0.
    int unregisteredWhileDecoding = -1;
    plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE,
                        [&](const SecurityCall &) -> int64_t {
                            // The whole removal happens inside the plugin's decode call. Joining
                            // before the handler returns guarantees that the decode is still under
                            // way when the record is removed and the clean-up runs. If the decode
                            // held the match table, the remover could not get it while this thread
                            // waits.
                            std::thread remover([&] {
                                {
                                    // The inner block closes the cursor first, so that the
                                    // clean-up does not run with this worker still on the table.
                                    pavo::pres::participant::TableCursor cursor(
                                        service_->cursors.writerMatch[0], "match", other);
                                    removed = cursor.startedAndLocked() &&
                                              cursor.gotoReference(&reference) && cursor.remove();
                                }
                                (void)REDADatabase_cleanup(env_.database(), nullptr, other);
                            });
                            remover.join();
                            // Taken after the join and before the return, the moment at which the
                            // handle is still in use.
                            unregisteredWhileDecoding = unregistered();
                            return 1;
                        });
    char protectedBytes[16] = "protected";
    char room[sizeof(protectedBytes)];
    const REDABuffer encoded{sizeof(protectedBytes), protectedBytes};
    REDABuffer decoded{sizeof(room), room};
    const MIGRtpsGuidPrefix prefix{own_[0], own_[1], own_[2]};
    EXPECT_EQ(service_->decodeInterceptor.function(&service_->decodeInterceptor, &encoded, &decoded,
                                                   0, &prefix, worker_),
              1);
    // Without this check the next one could pass for the wrong reason: a removal that failed would
    // leave the count at 0 too.
    EXPECT_TRUE(removed);
    EXPECT_EQ(unregisteredWhileDecoding, 0);
    (void)REDADatabase_cleanup(env_.database(), nullptr, worker_);
    // The release was put off, not lost, and not done twice.
    EXPECT_EQ(unregistered(), 1);
    pavo::pres::participant::setPreunregisterEnabled(participant_, false);
}

// The acknowledgment of a remote participant's secure volatile reader.
class Acknowledgment : public SecuredEndpoints {
  protected:
    // One row of a scenario. The first five fields are chosen by the test; add() fills in the
    // reference and the info.
    struct Match {
        bool writerSide;
        uint32_t remoteObjectId;
        uint32_t sn;
        bool waitsForRemoteKeys;
        const uint32_t *prefix;
        REDAWeakReference reference{};
        PRESPsServiceSentKeyMaterialInfo *info = nullptr;
    };

    // Builds by hand what a link leaves behind after sending tokens: a match record that points to
    // its info, and an info in the shared list that refers back to the record. The handler needs
    // both directions.
    void add(Match &m) {
        pavo::pres::participant::TableCursor cursor(m.writerSide ? service_->cursors.writerMatch[0]
                                                                 : service_->cursors.readerMatch[0],
                                                    "match", worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESPsServiceMatchingKey key{remoteGuid(m.remoteObjectId, m.prefix),
                                           m.writerSide ? kLocalWriter : kMatchSecurityLocalReader};
        PRESPsServiceMatchingRO ro{};
        // Gives each remote endpoint its own index: 0x107 is 263, which makes 303.
        ro.remoteEndpoint = REDAWeakReference{nullptr, 40 + m.remoteObjectId, 1};
        REDAManagedSkiplist &list = service_->sentKeyMaterialList;
        // Taken from the list's own pool, because an info that leaves the list is given back
        // there.
        m.info = static_cast<PRESPsServiceSentKeyMaterialInfo *>(
            REDAFastBufferPool_getBufferWithSize(list.userDataPool, -1));
        ASSERT_NE(m.info, nullptr);
        PRESPsServiceMatchingRW rw{};
        rw.pendingSentKeyMaterialInfo = m.info;
        rw.requiresRemoteKeyMaterial = m.waitsForRemoteKeys ? 1 : 0;
        // The record goes in before the info is filled, as its reference is known only afterwards
        // and the info has to carry it.
        ASSERT_TRUE(REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, &m.reference,
                                                      &key, &ro, &rw, recordArea_));
        *m.info = PRESPsServiceSentKeyMaterialInfo{};
        // The same values the assertion gives: 2 for a writer's match, 1 for a reader's.
        m.info->kind = m.writerSide ? 2 : 1;
        for (int i = 0; i < 3; ++i) {
            for (int b = 0; b < 4; ++b) {
                // Stores each word with its most significant byte first, whatever the machine's
                // order: 0x31 becomes 00 00 00 31.
                m.info->reserved[i * 4 + b] =
                    static_cast<unsigned char>(m.prefix[i] >> (24 - 8 * b));
            }
        }
        m.info->sn = REDASequenceNumber{0, m.sn};
        m.info->record = m.reference;
        int existed = 0;
        // Inserted only when the info is complete. A skip list places a node by its contents, so
        // changing those later could leave it where a search does not find it.
        ASSERT_NE(REDASkiplist_assertNodeEA(&list.list, &existed, m.info, 0, 0), nullptr);
    }
    // Tells whether a match still waits for its acknowledgment. A record that cannot be found is
    // reported as a failure, since the plain false would satisfy an EXPECT_FALSE.
    bool pending(const Match &m) {
        pavo::pres::participant::TableCursor cursor(m.writerSide ? service_->cursors.writerMatch[0]
                                                                 : service_->cursors.readerMatch[0],
                                                    "match", worker_);
        if (!cursor || !cursor.gotoReference(&m.reference)) {
            ADD_FAILURE() << "no match";
            return false;
        }
        const auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        const bool waiting = rw != nullptr && rw->pendingSentKeyMaterialInfo != nullptr;
        // Runs even when the area was not obtained, so each path past the lookup ends the
        // modification it began.
        cursor.finishModify();
        return waiting;
    }
    // Calls the handler as the event thread would. The storage holds the 12 bytes of the prefix,
    // then the sequence number. The prefix words are copied in the machine's own order, unlike the
    // bytes in an info, so the handler has to convert before comparing. Without a worker argument
    // the fixture's is used.
    void acknowledge(const uint32_t *prefix, uint32_t n, REDAWorker *worker = nullptr) {
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, prefix, 12);
        const REDASequenceNumber sn{0, n};
        std::memcpy(storage + 12, &sn, sizeof(sn));
        MOXNtpTime next{}, snooze{};
        const MOXNtpTime now{1, 0};
        EXPECT_EQ(PRESPsService_onSecureVolatileRemoteReaderReceivedSampleListener(
                      reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[30]),
                      &next, &snooze, &now, &now, &now, storage,
                      worker != nullptr ? worker : worker_),
                  0);
    }
    // Events may already be queued from earlier steps, so the tests compare this count before and
    // after.
    int modifyEvents() {
        return pendingEvents(pavo::pres::psService::kModifyRemoteEndpointListener);
    }
    int32_t pendingInfos() const { return service_->sentKeyMaterialList.list.count; }
};

// A second participant, whose infos sit in the same list and must not be touched by an
// acknowledgment from the first.
constexpr uint32_t kOtherPrefix[3] = {0x31, 0x32, 0x33};

// An acknowledgment up to n completes the matches of that participant whose
// tokens went below n, writers' matches first, and leaves n and later.
TEST_F(Acknowledgment, CompletesTheMatchesBelowItsNumber) {
    Match matches[] = {
        {true, 0x00000107, 2, false, kRemotePrefix},  // completed, looked at again
        {true, 0x00000207, 4, false, kRemotePrefix},  // at n: stays
        {false, 0x00000102, 3, true, kRemotePrefix},  // completed, still waits for keys
        {false, 0x00000202, 1, false, kRemotePrefix}, // completed, looked at again
        {true, 0x00000307, 1, false, kOtherPrefix},   // another participant's
    };
    for (Match &m : matches) {
        add(m);
    }
    ASSERT_EQ(pendingInfos(), 5);
    const int eventsBefore = modifyEvents();
    LogCapture log(PRESLog_setBitmaps);
    // The limit is exclusive. With 4, the sends numbered 2, 3 and 1 of this participant are
    // complete, while number 4 is not.
    acknowledge(kRemotePrefix, 4);
    EXPECT_FALSE(pending(matches[0]));
    EXPECT_TRUE(pending(matches[1]));
    EXPECT_FALSE(pending(matches[2]));
    EXPECT_FALSE(pending(matches[3]));
    EXPECT_TRUE(pending(matches[4]));
    // Five infos less three completed: the one at the limit and the one of the other participant
    // remain.
    EXPECT_EQ(pendingInfos(), 2);
    EXPECT_EQ(modifyEvents() - eventsBefore, 2) << "a match waiting for keys is not re-linked";
    std::vector<std::string> completed;
    // Turns each completion message into a short label by its remote id. A line that fits none is
    // kept whole, so an unexpected match shows up in the comparison.
    for (const std::string &line : log.lines()) {
        if (line.find("Successfully completed keys exchange") != std::string::npos) {
            completed.push_back(line.find(":0x00000107") != std::string::npos   ? "w107"
                                : line.find(":0x00000102") != std::string::npos ? "r102"
                                : line.find(":0x00000202") != std::string::npos ? "r202"
                                                                                : line);
        }
    }
    EXPECT_EQ(completed, (std::vector<std::string>{"w107", "r102", "r202"}))
        << "writers first, then readers by number, the later send first";

    // A second acknowledgment of the same number finds nothing more.
    acknowledge(kRemotePrefix, 4);
    EXPECT_EQ(pendingInfos(), 2);
    // One higher, the limit now passes number 4. The other participant's info is the one left.
    acknowledge(kRemotePrefix, 5);
    EXPECT_FALSE(pending(matches[1]));
    EXPECT_EQ(pendingInfos(), 1);
}

// An info whose match record went before the acknowledgment (a removal
// that failed part-way) leaves the list, and the record's finalizer later
// does not give it back a second time; a match whose security was removed
// left nothing to find.
TEST_F(Acknowledgment, InfosOfGoneMatchesAreDropped) {
    Match gone{true, 0x00000107, 2, false, kRemotePrefix};
    // This match loses only its record, while its info stays in the list with a reference that
    // leads nowhere.
    add(gone);
    {
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0], "match",
                                                    worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        ASSERT_TRUE(cursor.gotoReference(&gone.reference));
        // Takes the record out of the table, but its finalizer waits for a clean-up. Until then
        // the record still holds a pointer to the info.
        ASSERT_TRUE(cursor.remove());
    }
    Match removed{true, 0x00000207, 3, false, kRemotePrefix};
    add(removed);
    {
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0], "match",
                                                    worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        ASSERT_TRUE(cursor.gotoReference(&removed.reference));
        // The second match goes the other way: its security is removed, which takes the info
        // along, and the record stays.
        auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        ASSERT_NE(rw, nullptr);
        const MIGRtpsGuid local{participant_->guid.hostId, participant_->guid.appId,
                                participant_->guid.instanceId, kLocalWriter};
        const MIGRtpsGuid remote = remoteGuid(0x00000207);
        EXPECT_EQ(PRESPsService_removeMatchSecurity(service_, &local, &remote, rw, 1, 1, worker_),
                  1);
        cursor.finishModify();
    }
    EXPECT_EQ(pendingInfos(), 1) << "the removal purged its own info";
    const int eventsBefore = modifyEvents();
    // The number lies above both sends, 2 and 3, so neither is spared by the limit.
    acknowledge(kRemotePrefix, 10);
    EXPECT_EQ(pendingInfos(), 0);
    // No match was completed, so there is nothing to link again.
    EXPECT_EQ(modifyEvents(), eventsBefore);
    EXPECT_FALSE(pending(removed));
    // The removed record's finalizer runs with the clean-up.
    LogCapture log(REDALog_setBitmaps);
    (void)REDADatabase_cleanup(env_.database(), nullptr, worker_);
    // The acknowledgment already gave the info back. A second return by the finalizer is expected
    // to appear as a failed precondition in this log, which is why the capture starts before the
    // clean-up.
    EXPECT_EQ(log.count("!precondition"), 0) << log.all();
}

// Acknowledgments on the event thread while the application removes the
// matches' security under the service's area: each info is resolved once,
// by one side or the other.
TEST_F(Acknowledgment, AcknowledgmentsRaceTheRemovalOfMatches) {
    constexpr int kMatches = 24;
    std::vector<Match> matches;
    matches.reserve(kMatches);
    for (int i = 0; i < kMatches; ++i) {
        // Ids and numbers rise together: the first is 0x107 with number 1, the last 0x1807 with
        // number 24.
        matches.push_back(Match{true, 0x00000107u + 0x100u * static_cast<uint32_t>(i),
                                static_cast<uint32_t>(i + 1), false, kRemotePrefix});
        add(matches.back());
    }
    ASSERT_EQ(pendingInfos(), kMatches);
    REDAWorker *events = env_.worker("event thread");
    std::thread acknowledgments([&] {
        // Each step completes one more send: 2 covers number 1, and 25 covers number 24.
        for (uint32_t n = 2; n <= kMatches + 1; ++n) {
            acknowledge(kRemotePrefix, n, events);
        }
    });
    const MIGRtpsGuid local{participant_->guid.hostId, participant_->guid.appId,
                            participant_->guid.instanceId, kLocalWriter};
    // The removal starts at the highest number while the acknowledgments start at the lowest, so
    // the two threads work towards each other and both get matches to resolve.
    for (int i = kMatches - 1; i >= 0; --i) {
        // The area is entered before the cursor opens and left after the inner block has closed
        // it, so the record is not being modified outside the area.
        ASSERT_EQ(REDAWorker_enterExclusiveArea(worker_, nullptr, service_->exclusiveArea), 1);
        {
            pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0], "match",
                                                        worker_);
            // An acknowledgment completes a match but keeps its record, so the lookup has to
            // succeed whichever side was first.
            ASSERT_TRUE(cursor.gotoReference(&matches[i].reference));
            auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
            ASSERT_NE(rw, nullptr);
            const MIGRtpsGuid remote = remoteGuid(matches[i].remoteObjectId);
            // Has to succeed both with an info still pending and with one the other thread has
            // already resolved.
            EXPECT_EQ(
                PRESPsService_removeMatchSecurity(service_, &local, &remote, rw, 1, 1, worker_), 1);
            cursor.finishModify();
        }
        ASSERT_EQ(REDAWorker_leaveExclusiveArea(worker_, nullptr, service_->exclusiveArea), 1);
    }
    // The count is meaningful only when no acknowledgment is still running.
    acknowledgments.join();
    EXPECT_EQ(pendingInfos(), 0);
    LogCapture log(REDALog_setBitmaps);
    (void)REDADatabase_cleanup(env_.database(), nullptr, worker_);
    // An info resolved by both sides would have been given back twice, which this log is expected
    // to show.
    EXPECT_EQ(log.count("!precondition"), 0) << log.all();
}

// The key-revision acknowledgment runs once in either release mode and
// leaves both endpoint tables free.
TEST_F(Acknowledgment, TheKeyRevisionHandlerRunsOnceAndFreesTheTables) {
    for (const bool twoStage : {false, true}) {
        SCOPED_TRACE(twoStage);
        // The handler is run in both release modes on the same service, so the second round also
        // depends on the first having left the tables free.
        pavo::pres::participant::setPreunregisterEnabled(participant_, twoStage);
        const REDASequenceNumber sn{0, 9};
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        // This event's storage starts with the sequence number itself; there is no participant
        // prefix before it, unlike in acknowledge().
        std::memcpy(storage, &sn, sizeof(sn));
        MOXNtpTime next{}, snooze{};
        const MOXNtpTime now{1, 0};
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsService_onSecureVolatileRemoteReadersReceivedKeyRevisionSamplesListener(
                      reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[31]),
                      &next, &snooze, &now, &now, &now, storage, worker_),
                  0);
        EXPECT_EQ(log.count("!lock"), 0) << log.all();
        for (REDACursorPerWorker *table :
             {service_->cursors.writer[0], service_->cursors.reader[0]}) {
            // Another worker does the locking, because the worker that ran the handler could
            // succeed on a table it still holds.
            pavo::pres::participant::TableCursor cursor(table, "endpoints", env_.worker("other"));
            EXPECT_TRUE(cursor.startedAndLocked());
        }
    }
    // The loop ends with the two-stage release on, so the mode is put back before the tear-down.
    pavo::pres::participant::setPreunregisterEnabled(participant_, false);
}

} // namespace
} // namespace pstest
