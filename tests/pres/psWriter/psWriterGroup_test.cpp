// A publisher's coherent sets across its writers (nesting, the group
// sequence numbers, the services each end-of-set sample goes to, the wait
// for room in a full history), its suspension count and writer walk, and the
// accessors of a writer's data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pres/pres_psGroupAccess.h"
#include "psWriterFixture.h"
#include "reda/sequenceNumber.hpp"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Each test shapes the publisher with start, brackets writes with begin and end, and then reads
// the outcome from the group, the writer's record and calls_, which holds one entry per sample
// handed to a service. calls_ is cleared just before an end, so that the end-of-set samples are
// not mixed with those of the writes.
class WriterGroup : public pwtest::WriterFixture {
  protected:
    // An enabled publisher of that presentation over the fixture's writer;
    // the writer's copy of the access scope follows.
    void start(PRESPresentationQosPolicy presentation, bool reliable = true,
               bool scripted = false) {
        // build goes first because the lines below write through the publisher and the writer's
        // record. The presentation is then set by hand in both places; a scope in only one of them
        // would leave publisher and writer disagreeing.
        build(reliable, 1, scripted);
        group()->head.entity.state = 1;
        group()->presentation.presentation = presentation;
        rw()->groupPresentation.presentation = presentation;
    }
    PRESPsWriterGroup *group() const { return static_cast<PRESPsWriterGroup *>(publisher_); }
    // publisher_ points at the groupObject member inside the read-write record, so stepping back
    // by that member's offset gives the record, which holds openCoherentSectionCount.
    PRESPsServiceWriterGroupRW *groupRW() const {
        return reinterpret_cast<PRESPsServiceWriterGroupRW *>(
            reinterpret_cast<char *>(group()) - offsetof(PRESPsServiceWriterGroupRW, groupObject));
    }
    // Adds a writer to the same publisher. start touches only the fixture's writer, so the
    // presentation is copied from its record here; call start first or the copy is of the unset
    // value.
    PRESLocalEndpoint *second() {
        PRESLocalEndpoint *w = addWriter(0x202);
        recordOf(w)->groupPresentation = rw()->groupPresentation;
        return w;
    }
    // The reason is optional: without a pointer it goes to a local and is dropped. The same holds
    // for end.
    int begin(int *reason = nullptr) {
        int ignored = 0;
        return PRESPsWriterGroup_beginCoherentChanges(group(), reason ? reason : &ignored, worker_);
    }
    int end(int *reason = nullptr) {
        int ignored = 0;
        return PRESPsWriterGroup_endCoherentChanges(group(), reason ? reason : &ignored, worker_);
    }
    // write takes its writer from writer_, so the member is swapped for the call and put back
    // before returning. Without the restore, later uses of writer_ in the test would address the
    // other writer.
    int writeOne(PRESLocalEndpoint *w, uint32_t key) {
        PRESLocalEndpoint *saved = writer_;
        writer_ = w;
        int reason = 0;
        const int ok = write(key, &reason);
        writer_ = saved;
        return ok;
    }
    // Counts the records of the service's semaphore table through a started cursor, which has to
    // be finished again. Tests use it after a wait to see that the waiting end removed its record.
    int semaphoreRecords() {
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.semaphore[0],
                                                                &cursor, nullptr, worker_));
        const int n = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return n;
    }
};

TEST_F(WriterGroup, OnlyTheOutermostEndWritesTheEndOfSet) {
    // The first value is the access scope and the second turns coherent access on.
    start({1, 1, 0});
    ASSERT_EQ(begin(), 1);
    ASSERT_EQ(begin(), 1);
    EXPECT_EQ(rw()->inGroupCoherentSection, 1);
    ASSERT_EQ(writeOne(writer_, 1), 1);
    calls_.clear();
    // Two begins make the count 2. This end lowers it to 1 and sends nothing; the next lowers it
    // to 0 and sends the sample, to b first and then r.
    EXPECT_EQ(end(), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(services(), (std::vector<char>{'b', 'r'}));
    EXPECT_EQ(rw()->inGroupCoherentSection, 0);
    // An end without a begin.
    calls_.clear();
    int reason = 0;
    EXPECT_EQ(end(&reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_NO_COHERENT_SET);
    EXPECT_TRUE(calls_.empty());
    // The refused end leaves the count at 0 rather than taking it to -1, which would swallow the
    // next begin.
    EXPECT_EQ(groupRW()->openCoherentSectionCount, 0);
}

TEST_F(WriterGroup, WithoutCoherentAccessBeginAndEndOnlyCount) {
    start({2, 0, 0});
    ASSERT_EQ(begin(), 1);
    // The publisher counts the section even with coherent access off, so begin and end still have
    // to pair up. The writer's flag stays 0, and that is why end has nothing to send.
    EXPECT_EQ(groupRW()->openCoherentSectionCount, 1);
    EXPECT_EQ(rw()->inGroupCoherentSection, 0);
    ASSERT_EQ(writeOne(writer_, 1), 1);
    calls_.clear();
    EXPECT_EQ(end(), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(groupRW()->openCoherentSectionCount, 0);
}

struct ScopeRow {
    int32_t scope;
    // 0 puts the second writer in group mode, so its samples raise the group number; with 1 they
    // do not.
    int32_t secondGuidMode;
    // Whether begin gives the set a group number; otherwise it stays unknown.
    bool known;
    int64_t raised; // the group number's rise: each group-mode writer's write and end
};
class WriterGroupScope : public WriterGroup, public ::testing::WithParamInterface<ScopeRow> {};

TEST_P(WriterGroupScope, GroupScopeNumbersTheSetAndEachGroupModeWriterRaisesTheGroupNumber) {
    const ScopeRow &row = GetParam();
    start({row.scope, 1, 0});
    PRESLocalEndpoint *other = second();
    ASSERT_NE(other, nullptr);
    recordOf(other)->groupGuidMode = row.secondGuidMode;
    // The low word is at its maximum, so the set's number, one higher, has to carry into the high
    // word: {0, 0xFFFFFFFF} becomes {1, 0}.
    group()->lastGroupCoherentSetSn = REDASequenceNumber{0, 0xFFFFFFFFu};
    ASSERT_EQ(begin(), 1);
    if (row.known) {
        EXPECT_TRUE(pavo::reda::snEqual(group()->groupCoherentSetSn, REDASequenceNumber{1, 0}));
    } else {
        EXPECT_TRUE(pavo::reda::snIsUnknown(group()->groupCoherentSetSn));
    }
    ASSERT_EQ(writeOne(writer_, 1), 1);
    ASSERT_EQ(writeOne(other, 2), 1);
    calls_.clear();
    ASSERT_EQ(end(), 1);
    EXPECT_EQ(calls_.size(), 4u); // both reliable: b and r each
    // A rise of 4 gives {1, 3} and a rise of 2 gives {1, 1}; a rise of 0 leaves the starting
    // number, so the scopes without numbering must not touch it.
    const REDASequenceNumber expected =
        pavo::reda::snPlus(REDASequenceNumber{0, 0xFFFFFFFFu}, row.raised);
    EXPECT_TRUE(pavo::reda::snEqual(group()->lastGroupCoherentSetSn, expected));
}
// At scope 2 with both writers in group mode, two writes and two ends make 4. With the second
// writer out of group mode, only the first one's write and end count, which makes 2. Scopes 1 and
// 3 number nothing.
INSTANTIATE_TEST_SUITE_P(Scopes, WriterGroupScope,
                         ::testing::Values(ScopeRow{2, 0, true, 4}, ScopeRow{2, 1, true, 2},
                                           ScopeRow{1, 0, false, 0}, ScopeRow{3, 0, false, 0}));

struct ServiceRow {
    bool reliable;
    bool anonymous;
    std::vector<char> services;
};
class WriterGroupServices : public WriterGroup, public ::testing::WithParamInterface<ServiceRow> {};

TEST_P(WriterGroupServices, EachKindOfWriterSendsItsEndToItsServices) {
    const ServiceRow &row = GetParam();
    start({1, 1, 0}, row.reliable);
    if (row.anonymous) {
        // With this bit the end is expected at a alone, in place of b and r, although the writer
        // is reliable. It is set before begin so that the write and the end both see it.
        rw()->writePath.commendServiceMask |= 0x0002;
    }
    ASSERT_EQ(begin(), 1);
    ASSERT_EQ(writeOne(writer_, 1), 1);
    calls_.clear();
    ASSERT_EQ(end(), 1);
    EXPECT_EQ(services(), row.services);
    EXPECT_EQ(rw()->writePath.sampleArray[0], nullptr); // finished
}
INSTANTIATE_TEST_SUITE_P(Kinds, WriterGroupServices,
                         ::testing::Values(ServiceRow{true, false, {'b', 'r'}},
                                           ServiceRow{false, false, {'b'}},
                                           ServiceRow{true, true, {'a'}}));

TEST_F(WriterGroup, TheReliableServiceGetsTheSampleItsOwnInlineQosLength) {
    start({1, 1, 0});
    PRESLocalEndpoint *other = second();
    recordOf(other)->reliability.kind = 2;
    be_.inlineQosLengthAfter = 3; // the best-effort service rewrites the word
    ASSERT_EQ(begin(), 1);
    ASSERT_EQ(writeOne(writer_, 1), 1);
    ASSERT_EQ(writeOne(other, 2), 1);
    calls_.clear();
    ASSERT_EQ(end(), 1);
    ASSERT_EQ(services(), (std::vector<char>{'b', 'r', 'b', 'r'}));
    // Steps by two because the order just asserted puts each sample's b call at an even index and
    // its r call right after it. The assertion has to stay fatal, or the indexing could pair calls
    // of different samples.
    for (size_t i = 0; i < calls_.size(); i += 2) {
        // A sample with a length of its own gets it back; one without keeps
        // what the best-effort service left, never another sample's.
        const int32_t own = calls_[i].inlineQosLength;
        // With an own length of 8 the r call must show 8 again, not the 3 written in between; with
        // 0 it shows 3.
        EXPECT_EQ(calls_[i + 1].inlineQosLength, own != 0 ? own : 3) << i;
    }
}

TEST_F(WriterGroup, AHistoryWithoutRoomIsWaitedForUpToTheMaxBlockingTime) {
    start({1, 1, 0}, true, true);
    PRESLocalEndpoint *earlier = addWriter(0x002); // walked before the fixture's writer
    ASSERT_NE(earlier, nullptr);
    // The second word counts fractions of 2^-32 seconds: 0x028F5C28 is 42949672, and divided by
    // 2^32 that is about 0.01.
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0x028F5C28}; // 10 ms
    scripted_->fake.plugin.beginCoherentChanges =
        [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
           const PAVO_WriterHistory_CoherentSetInfo *) { return 0; };
    ASSERT_EQ(begin(), 1);
    ASSERT_EQ(writeOne(earlier, 1), 1);
    ASSERT_EQ(writeOne(writer_, 1), 1);
    // Each refused end-of-set moves the clock past the max blocking time,
    // so the second refusal ends the wait.
    static pavo::test::MockClock *clock = nullptr;
    // The plugin entry is a plain function pointer, so the lambda cannot capture anything and
    // reaches the test's clock through this static.
    clock = &clock_;
    // One refusal more than the wait should use up, so a wait that runs too long meets another
    // refusal and shows in the message count instead of succeeding.
    scripted_->script = {4, 4, 4};
    scripted_->fake.plugin.addSample =
        [](PAVO_WriterHistory_Plugin *p, int *count, PAVO_WriterHistory_Sample **out, int32_t *ids,
           REDASequenceNumber *a, REDASequenceNumber *b, PAVO_WriterHistory_Handle h, int kind,
           const MIGRtpsKeyHash *k, const MOXNtpTime *t, const void *d, const MIGRtpsGuid *g,
           const PAVO_WriterHistory_OriginalWriterInfo *o,
           const PAVO_WriterHistory_OriginalWriterInfo *r, const MOXNtpTime *n, int create,
           const PAVO_WriterHistory_TopicQueryInfo *q, const void *params, REDAWorker *w) {
            clock->advanceMilliseconds(50);
            return pwtest::ScriptedPlugin::add(p, count, out, ids, a, b, h, kind, k, t, d, g, o, r,
                                               n, create, q, params, w);
        };
    calls_.clear();
    LogCapture log(PRESLog_setBitmaps);
    int reason = 0;
    EXPECT_EQ(end(&reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    // One message per refused attempt: the first refusal leads to a wait and a retry, the second
    // finds the time used up.
    EXPECT_EQ(log.count("unexpected outstanding loans"), 2) << log.all();
    // The earlier writer's end went out; the semaphore record is gone and
    // the set is over for every writer.
    EXPECT_EQ(services(), (std::vector<char>{'b', 'r'}));
    EXPECT_EQ(semaphoreRecords(), 0);
    // A timed-out end still closes the set, so the caller cannot repeat it; the next set needs a
    // new begin.
    EXPECT_EQ(rw()->inGroupCoherentSection, 0);
    EXPECT_EQ(groupRW()->openCoherentSectionCount, 0);
    // Puts the ordinary entry back so that no later add moves the clock.
    scripted_->fake.plugin.addSample = pwtest::ScriptedPlugin::add;
}

TEST_F(WriterGroup, SuspensionIsCountedAndResumeNeedsASuspend) {
    start({0, 0, 0});
    int reason = 0;
    // The count runs 0, refused, then 1, 2, 1, 0, and the last resume is refused again. Suspends
    // nest, and publication needs as many resumes as there were suspends.
    EXPECT_EQ(PRESPsWriterGroup_resumePublications(group(), &reason, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NO_SUSPEND_PUBLICATIONS_CALL);
    EXPECT_EQ(PRESPsWriterGroup_suspendPublications(group(), &reason, worker_), 1);
    EXPECT_EQ(PRESPsWriterGroup_suspendPublications(group(), &reason, worker_), 1);
    EXPECT_EQ(PRESPsWriterGroup_resumePublications(group(), &reason, worker_), 1);
    EXPECT_EQ(PRESPsWriterGroup_resumePublications(group(), &reason, worker_), 1);
    EXPECT_EQ(PRESPsWriterGroup_resumePublications(group(), &reason, worker_), 0);
}

TEST_F(WriterGroup, TheWriterWalkListsThePublishersWriters) {
    start({0, 0, 0});
    PRESLocalEndpoint *other = second();
    REDACursor *iterator = nullptr;
    // Starts at a value no walk can report, so the 2 must come from the call.
    int32_t count = -1;
    ASSERT_EQ(PRESPsWriterGroup_beginGetPsWriters(group(), &iterator, &count, worker_), 1);
    EXPECT_EQ(count, 2);
    std::vector<PRESLocalEndpoint *> seen;
    int reason = 0;
    // A null writer ends the walk both at the end of the list and on a failure; the reason checked
    // after the loop tells the two apart.
    while (PRESLocalEndpoint *w =
               PRESPsWriterGroup_getNextPsWriter(group(), &reason, iterator, worker_)) {
        seen.push_back(w);
    }
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(seen, (std::vector<PRESLocalEndpoint *>{writer_, other}));
    EXPECT_EQ(PRESPsWriterGroup_endGetPsWriters(group(), iterator, worker_), 1);
}

TEST_F(WriterGroup, WriterAccessors) {
    start({0, 0, 0});
    int reason = 0;
    EXPECT_EQ(PRESPsWriter_getWriterHistory(writer_, &reason, worker_), driver_);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(PRESPsWriter_getEndpointData(writer_, worker_), rw()->typePluginEndpointData);
    // A writer on its way to destruction still has its history.
    writer_->head.entity.state = 2;
    EXPECT_EQ(PRESPsWriter_getWriterHistory(writer_, &reason, worker_), driver_);
    uint32_t n = 0;
    PAVO_WriterHistory_OriginalWriterInfo *array = nullptr;
    // In this state the history is still given out, but the original-writer array is refused.
    EXPECT_EQ(PRESPsWriter_getOriginalWriterInfoArray(writer_, &n, &array, worker_), 0);
    writer_->head.entity.state = 1;

    // The count is planted in the status directly, so the accessor can be tested without matching
    // any reader.
    rw()->status.publicationMatched.currentCount = 3;
    EXPECT_EQ(PRESPsReaderWriter_getMatchedEndpointCount(writer_, worker_), 3);
    // Neither a writer nor a reader kind: -1 and no message.
    PRESLocalEndpoint participantLike = *writer_;
    // The kind is the low byte of the object id, giving 0x101, 0x1C1 and 0x108. Only the local
    // copy is altered, so writer_ keeps its id.
    for (uint32_t kind : {0x01u, 0xC1u, 0x08u}) {
        participantLike.head.entity.guid.objectId = 0x100u | kind;
        LogCapture log;
        EXPECT_EQ(PRESPsReaderWriter_getMatchedEndpointCount(&participantLike, worker_), -1);
        EXPECT_EQ(log.all(), "");
    }
}

TEST_F(WriterGroup, AnEndBlockedOnAFullHistoryIsReleasedFromAnotherThread) {
    start({1, 1, 0}, true, true);
    rw()->reliability.maxBlockingTime = MOXNtpTime{30, 0}; // far beyond the test
    scripted_->fake.plugin.beginCoherentChanges =
        [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
           const PAVO_WriterHistory_CoherentSetInfo *) { return 0; };
    ASSERT_EQ(begin(), 1);
    ASSERT_EQ(writeOne(writer_, 1), 1);
    // Two refusals, after which the script is used up and the third attempt is accepted.
    scripted_->script = {4, 4};
    scripted_->fake.addedSamples = 1; // the accepted end gives its sample
    calls_.clear();
    // The releasing thread needs a worker of its own, because worker_ is in use by the blocked end
    // on the test's thread.
    REDAWorker *acker = REDAWorkerFactory_createWorker(env_.factory(), "acknowledgements");
    ASSERT_NE(acker, nullptr);
    std::atomic<bool> done{false};
    // Acknowledgements and returned loans wake the history's waiters under
    // the writer's area.
    std::thread release([&] {
        // Waking repeats until the end has returned: one wake could come before the end waits, and
        // two refusals need more than one. The sleep is outside the area, so the other thread can
        // get in between rounds.
        while (!done) {
            EXPECT_TRUE(REDAWorker_enterExclusiveArea(acker, nullptr, serviceArea_));
            PRESWriterHistoryDriver_serviceUnblockRequests(driver_, acker);
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(acker, nullptr, serviceArea_));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int reason = 0;
    // The result is kept and checked after the join. A fatal assertion here would leave the test
    // with the thread still joinable, and destroying such a std::thread terminates the process.
    const int ended = end(&reason);
    done = true;
    release.join();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(scripted_->adds, 4); // the write, two refusals, the end
    EXPECT_EQ(services(), (std::vector<char>{'b', 'r'}));
    EXPECT_EQ(semaphoreRecords(), 0);
    // Only after the join, since the thread uses this worker until it ends.
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), acker, worker_);
}

} // namespace
