// Virtual samples: recording deliveries, the data availability wait, the
// physical writers' progress from samples and writer information, and the
// commit test with its group coherent-set gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pres/pres_log.h"
#include "readerQueue/ReaderQueueVirtualWriterListI.h"
#include "support/logCapture.h"
#include "virtualWriterListFixture.h"

namespace {

using namespace pavo::test::vwl;
using pavo::test::LogCapture;
using pavo::test::MockClock;

// One queue entry as the list sees it: its coherent-set records.
struct VirtualSampleEntry {
    PRESReaderQueueCoherentSetInfo set{{-1, 0xFFFFFFFFu}, {-1, 0xFFFFFFFFu}, 0};
    PRESReaderQueueEndCoherentSetInfo end{{-1, 0xFFFFFFFFu}, -1};
    bool hasEnd = false;
};

class VirtualSampleTest : public ::testing::Test {
  protected:
    void make(ListSettings s) {
        s.virtualWriterMode = 2;
        holder_ = std::make_unique<ListHolder>(s, EndpointGroups{}, &listener_);
        ASSERT_TRUE(holder_->ok());
        vw_ = holder_->writer(0x10);
        ASSERT_NE(vw_, nullptr);
    }
    PRESReaderQueueVirtualWriterList *list() const { return holder_->list(); }

    // A delivery of virtual number vsn by physical writer `writer`, carried
    // by its RTPS number rtps; NULL on failure.
    PRESReaderQueueVirtualSample *deliver(uint32_t writer, int64_t vsn, int64_t rtps,
                                          int32_t *existed = nullptr, int32_t *failCode = nullptr,
                                          VirtualSampleEntry *entry = nullptr) {
        PhysicalWriterSetup &setup = setups_[writer];
        const MIGRtpsGuid g = guid(writer, 0x0B0B0B0Bu);
        const PRESPresentationQosPolicy presentation{setup.accessScope, 0, 0};
        const REDASequenceNumber v = sn(vsn), r = sn(rtps);
        return PRESReaderQueueVirtualWriter_assertVirtualSample(
            vw_, failCode, existed, nullptr, nullptr, &v, entry, &g, nullptr, &setup, &presentation,
            &setup.writerKind, &setup.nextCommitSn, 1,
            entry != nullptr && entry->hasEnd ? &entry->end : nullptr, &r,
            entry != nullptr ? &entry->set : nullptr);
    }
    PRESReaderQueuePhysicalWriter *physical(uint32_t writer) const {
        const MIGRtpsGuid g = guid(writer, 0x0B0B0B0Bu);
        return PRESReaderQueueVirtualWriter_findPhysicalWriter(vw_, &g);
    }
    int64_t next() {
        PRESReaderQueueVirtualSample *s =
            PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw_);
        return s == nullptr ? 0 : value(s->virtualSn);
    }
    // What the queue's commit loop does: commit and remove until nothing is
    // committable; returns the numbers committed.
    std::vector<int64_t> commitAll() {
        std::vector<int64_t> committed;
        while (PRESReaderQueueVirtualSample *s =
                   PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw_)) {
            committed.push_back(value(s->virtualSn));
            if (REDASequenceNumber_compare(&s->virtualSn, &vw_->lastCommittedVirtualSn) > 0) {
                vw_->lastCommittedVirtualSn = s->virtualSn;
            }
            PRESReaderQueueVirtualWriter_removeVirtualSample(vw_, s);
        }
        return committed;
    }

    MockClock clock_;
    RecordingListener listener_{clock_};
    std::unique_ptr<ListHolder> holder_;
    PRESReaderQueueVirtualWriter *vw_ = nullptr;
    PhysicalWriterSetup setups_[8];
};

TEST_F(VirtualSampleTest, NextExpectedNeverWaitsAndAGapWaitsUnlessTheNumberBeforeIsKnown) {
    ListSettings s;
    s.dataTimeout = {1, 0};
    make(s);
    PRESReaderQueueVirtualSample *one = deliver(1, 1, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->dataAvailable, 1);
    PRESReaderQueueVirtualSample *three = deliver(1, 3, 3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->dataAvailable, 0);
    EXPECT_EQ(listener_.count(RecordingListener::NewSample), 1);
    EXPECT_EQ(
        PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list()),
        three);

    // Another writer that has delivered 4 already: 5 does not wait.
    deliver(2, 4, 1);
    PRESReaderQueueVirtualSample *five = deliver(1, 5, 5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->dataAvailable, 1);

    clock_.advanceSeconds(1);
    EXPECT_EQ(listener_.expireDataWaits(list()), 1);
    EXPECT_EQ(three->dataAvailable, 1);
    EXPECT_EQ(three->timeoutNode.list, nullptr);
}

TEST_F(VirtualSampleTest, WaitKindsFollowTheDataTimeout) {
    struct Case {
        MOXNtpTime timeout;
        bool refused;
        int32_t dataAvailable;
        bool listed;
    };
    for (const Case &c : {Case{{0, 0}, false, 1, false}, Case{kInfinite, false, 0, false},
                          Case{{1, 0}, true, 1, false}, Case{{1, 0}, false, 0, true}}) {
        listener_.refuse[RecordingListener::NewSample] = c.refused;
        ListSettings s;
        s.dataTimeout = c.timeout;
        make(s);
        PRESReaderQueueVirtualSample *sample = deliver(1, 3, 1);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->dataAvailable, c.dataAvailable);
        EXPECT_EQ(sample->timeoutNode.list != nullptr, c.listed);
        holder_.reset();
    }
}

TEST_F(VirtualSampleTest, FurtherDeliveriesJoinTheRecordUpToTheMaximum) {
    ListSettings s;
    s.maxPhysicalSamplesPerVirtualSample = 2;
    make(s);
    int32_t existed = -1;
    PRESReaderQueueVirtualSample *a = deliver(1, 1, 1, &existed);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(deliver(2, 1, 1, &existed), a);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(a->physicalSampleCount, 2);
    EXPECT_EQ(a->physicalSamples[1].physicalWriter, physical(2));
    LogCapture log(PRESLog_setBitmaps);
    int32_t failCode = 0;
    EXPECT_EQ(deliver(3, 1, 1, &existed, &failCode), nullptr);
    EXPECT_EQ(failCode, 3);
    EXPECT_EQ(log.count("!add physical sample"), 1) << log.all();
    EXPECT_EQ(a->physicalSampleCount, 2);
}

TEST_F(VirtualSampleTest, RtpsGapIsTheDifferenceWhenItFits32Bits) {
    make(ListSettings{});
    struct Step {
        int64_t rtps;
        int32_t gap;
    };
    int64_t vsn = 0;
    for (const Step &step : {Step{5, 5}, Step{7, 2}, Step{7 + (int64_t{1} << 32), 0xFFFFFF},
                             Step{8 + (int64_t{1} << 32), 1}, Step{3, 0xFFFFFF}}) {
        PRESReaderQueueVirtualSample *sample = deliver(1, ++vsn, step.rtps);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->physicalSamples[0].rtpsSnGap, step.gap) << step.rtps;
    }
    EXPECT_EQ(value(physical(1)->lastRtpsSn), 3);
}

TEST_F(VirtualSampleTest, OldAndNextSamplesAreAlwaysCommittable) {
    make(ListSettings{});
    vw_->lastCommittedVirtualSn = sn(5);
    deliver(1, 4, 1);
    EXPECT_EQ(next(), 4); // a duplicate: the commit step discards it
    deliver(1, 6, 2);
    EXPECT_EQ(commitAll(), (std::vector<int64_t>{4, 6}));
    EXPECT_EQ(value(vw_->lastCommittedVirtualSn), 6);
}

TEST_F(VirtualSampleTest, AGapIsHeldUntilItIsFilledSkippedOrTimedOut) {
    ListSettings s;
    s.dataTimeout = {1, 0};
    make(s);
    // Writer 1 relays 1 and 3; writer 2, the origin, has sent nothing yet.
    deliver(1, 1, 1);
    deliver(2, 1, 1);
    EXPECT_EQ(commitAll(), (std::vector<int64_t>{1}));
    deliver(1, 3, 2);
    EXPECT_EQ(next(), 0);
    // The origin delivers 2: everything is in order.
    deliver(2, 2, 2);
    EXPECT_EQ(commitAll(), (std::vector<int64_t>{2, 3}));

    // A gap no writer fills is given up once the data wait has expired.
    deliver(1, 5, 3);
    EXPECT_EQ(next(), 0);
    clock_.advanceSeconds(1);
    listener_.expireDataWaits(list());
    EXPECT_EQ(commitAll(), (std::vector<int64_t>{5}));
}

TEST_F(VirtualSampleTest, AnAnnouncedUndeliveredSampleHoldsTheGapAfterTheWait) {
    ListSettings s;
    s.dataTimeout = {1, 0};
    make(s);
    deliver(1, 1, 1);
    deliver(2, 1, 1);
    commitAll();
    // Writer 2 announces 1..4 as available but has delivered only 1.
    MIGRtpsVirtualWriterInfo info{};
    info.virtualWriterGuid = vw_->virtualGuid;
    info.lastReceivedVirtualSn = sn(1);
    info.lastAvailableVirtualSn = sn(4);
    info.lastReceivedRtpsSn = sn(1);
    info.lastAvailableRtpsSn = sn(4);
    const REDASequenceNumber four = sn(4);
    PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw_, physical(2), &info, &four);
    EXPECT_EQ(value(physical(2)->lastAvailableVirtualSn), 4);
    deliver(1, 3, 2);
    clock_.advanceSeconds(2);
    listener_.expireDataWaits(list());
    EXPECT_EQ(next(), 0);
    deliver(2, 2, 2);
    EXPECT_EQ(commitAll(), (std::vector<int64_t>{2, 3}));
}

TEST_F(VirtualSampleTest, EndpointWaitHoldsAGapButNotTheNextSample) {
    ListSettings s;
    s.endpointTimeout = {5, 0};
    s.dataTimeout = {1, 0};
    holder_ = std::make_unique<ListHolder>(s, EndpointGroups{{"origin", 1}}, &listener_);
    ASSERT_TRUE(holder_->ok());
    vw_ = holder_->writer(0x10);
    ASSERT_NE(vw_, nullptr);
    deliver(1, 2, 1);
    clock_.advanceSeconds(1);
    listener_.expireDataWaits(list());
    EXPECT_EQ(next(), 0);
    deliver(1, 1, 2);
    EXPECT_EQ(commitAll(), (std::vector<int64_t>{1, 2}));
}

TEST_F(VirtualSampleTest, WriterInformationMovesThePhysicalWriterMarks) {
    make(ListSettings{});
    deliver(1, 1, 1);
    PRESReaderQueuePhysicalWriter *w = physical(1);
    ASSERT_NE(w, nullptr);
    struct Case {
        const char *name;
        int64_t lastVirtual, lastAvailable; // the writer's marks before
        int64_t infoReceived, infoAvailable, infoRtpsAvailable;
        int64_t messageAvailable;
        int64_t nextCommit;
        int64_t expectVirtual, expectAvailable, expectInfo;
    };
    constexpr int64_t U = -1; // unknown
    for (const Case &c : {
             Case{"unknownOnlyClosesGap", 2, 5, 3, U, U, 9, 1, 5, 5, 0},
             Case{"receivedAboveMarks", 2, 2, 6, 8, U, 8, 1, 5, 8, 8},
             Case{"committedBeyondHeld", 2, 2, 1, 8, 4, 8, 6, 8, 8, 8},
             Case{"equalMarksJumpToMessage", 4, 4, 1, 3, U, 9, 1, 9, 9, 9},
             Case{"availableBelowVirtualIsRaised", 6, 6, 1, 3, U, 5, 1, 6, 6, 5},
         }) {
        w->lastVirtualSn = sn(c.lastVirtual);
        w->lastAvailableVirtualSn = sn(c.lastAvailable);
        w->lastInfoVirtualSn = sn(0);
        setups_[1].nextCommitSn = sn(c.nextCommit);
        MIGRtpsVirtualWriterInfo info{};
        info.lastReceivedVirtualSn = sn(c.infoReceived);
        info.lastAvailableVirtualSn =
            c.infoAvailable == U ? REDASequenceNumber{-1, 0xFFFFFFFFu} : sn(c.infoAvailable);
        info.lastReceivedRtpsSn = {-1, 0xFFFFFFFFu};
        info.lastAvailableRtpsSn = c.infoRtpsAvailable == U ? REDASequenceNumber{-1, 0xFFFFFFFFu}
                                                            : sn(c.infoRtpsAvailable);
        const REDASequenceNumber a = sn(c.messageAvailable);
        PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(nullptr, w, &info, &a);
        EXPECT_EQ(value(w->lastVirtualSn), c.expectVirtual) << c.name;
        EXPECT_EQ(value(w->lastAvailableVirtualSn), c.expectAvailable) << c.name;
        EXPECT_EQ(value(w->lastInfoVirtualSn), c.expectInfo) << c.name;
    }

    // Without an entry: the message-wide number for both marks.
    w->lastVirtualSn = sn(2);
    w->lastAvailableVirtualSn = sn(2);
    const REDASequenceNumber seven = sn(7);
    PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw_, w, nullptr, &seven);
    EXPECT_EQ(value(w->lastVirtualSn), 6);
    EXPECT_EQ(value(w->lastAvailableVirtualSn), 7);
    EXPECT_EQ(value(w->lastInfoVirtualSn), 7);
    // A later sample below the announced number catches up with it.
    deliver(1, 7, 2);
    EXPECT_EQ(value(w->lastVirtualSn), 7);
}

// When a remote writer queue goes, the queue takes the deliveries made
// through it out of the samples before it removes its physical writers.
TEST_F(VirtualSampleTest, ARemoteWriterQueuesDeliveriesLeaveInOrder) {
    make(ListSettings{});
    // Each writer comes through its own remote writer queue (its setup).
    deliver(1, 1, 1);
    deliver(3, 1, 1);
    deliver(2, 1, 1);
    deliver(1, 2, 2);
    deliver(3, 3, 2);
    PRESReaderQueueVirtualSample *one = PRESReaderQueueVirtualWriter_getFirstVirtualSample(vw_);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->physicalSampleCount, 3);
    PRESReaderQueuePhysicalWriter *two = physical(2);
    PRESReaderQueuePhysicalWriter *three = physical(3);

    EXPECT_EQ(pavo::pres::vwl::removePhysicalSamplesOfRemoteWriterQueue(vw_, &setups_[1]), 2);
    // Number 1 keeps writers 3 and 2 in that order, number 2 had only
    // writer 1's delivery and is gone, number 3 is untouched.
    ASSERT_EQ(vw_->virtualSamples.count, 2);
    one = PRESReaderQueueVirtualWriter_getFirstVirtualSample(vw_);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(value(one->virtualSn), 1);
    ASSERT_EQ(one->physicalSampleCount, 2);
    EXPECT_EQ(one->physicalSamples[0].physicalWriter, three);
    EXPECT_EQ(one->physicalSamples[1].physicalWriter, two);
    PRESReaderQueueVirtualSample *last = PRESReaderQueueVirtualWriter_getNextVirtualSample(vw_);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(value(last->virtualSn), 3);
    EXPECT_EQ(PRESReaderQueueVirtualWriter_getNextVirtualSample(vw_), nullptr);
    EXPECT_EQ(pavo::pres::vwl::removePhysicalSamplesOfRemoteWriterQueue(vw_, &setups_[1]), 0);

    // Then its physical writer goes.
    EXPECT_TRUE(removePhysical(vw_, 1));
    holder_->check();
}

class GroupCoherentSetTest : public VirtualSampleTest {
  protected:
    void SetUp() override {
        ListSettings s;
        s.accessScope = 2;
        make(s);
    }
    VirtualSampleEntry &inSet(int64_t setSn) {
        entries_.emplace_back();
        entries_.back().set.groupCoherentSetSn = sn(setSn);
        return entries_.back();
    }
    VirtualSampleEntry &plain() {
        entries_.emplace_back();
        return entries_.back();
    }
    std::deque<VirtualSampleEntry> entries_;
};

// Random group coherent sets and plain samples, each delivered by one or
// both of two writers in order, some after lost RTPS numbers. A set is
// committed only once both writers delivered something beyond it; it is
// complete unless a writer that delivered none of it lost RTPS numbers just
// before its first sample beyond the set; and everything is committed once.
TEST_F(GroupCoherentSetTest, RandomSetsResolveOnlyOnceEveryWriterShowedTheirEnd) {
    struct Planned {
        int64_t vsn;
        int64_t set; // 0: in no set
        bool by[2];
    };
    for (uint32_t seed = 1; seed <= 40 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        holder_.reset();
        entries_.clear();
        // Gaps wait for the writers (no timer), so that order is theirs.
        ListSettings settings;
        settings.accessScope = 2;
        settings.dataTimeout = kInfinite;
        make(settings);
        for (uint32_t w = 1; w <= 2; ++w) {
            ASSERT_NE(assertPhysical(vw_, w, &setups_[w]), nullptr);
        }
        std::mt19937 random(seed);
        const auto pick = [&random](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(random);
        };
        std::vector<Planned> plan;
        for (int64_t v = 1; v <= 30;) {
            const int64_t length = pick(2) == 0 ? 0 : 1 + pick(4);
            for (int64_t i = 0; i < std::max<int64_t>(length, 1) && v <= 30; ++i, ++v) {
                const int who = pick(5);
                plan.push_back({v, length == 0 ? 0 : v - i, {who != 2, who != 1}});
            }
        }
        plan.push_back({31, 0, {true, true}}); // both writers end past everything
        const auto beyond = [](const Planned &p, int64_t set) {
            return p.set != 0 ? p.set > set : p.vsn > set;
        };
        // Per writer: its deliveries in order, with the RTPS gap of each.
        std::vector<std::pair<size_t, int64_t>> queue[2];
        for (size_t i = 0; i < plan.size(); ++i) {
            for (int w = 0; w < 2; ++w) {
                if (plan[i].by[w]) {
                    queue[w].emplace_back(i, pick(5) == 0 ? 3 : 1);
                }
            }
        }
        std::map<int64_t, int32_t> expected; // set -> resolution, once resolved
        std::vector<int64_t> committed;
        size_t next[2] = {0, 0};
        int64_t rtps[2] = {0, 0};
        int64_t lastDelivered[2] = {-1, -1}; // index into plan
        while (next[0] < queue[0].size() || next[1] < queue[1].size()) {
            int w = pick(2);
            if (next[w] == queue[w].size()) {
                w = 1 - w;
            }
            const auto [index, gap] = queue[w][next[w]++];
            rtps[w] += gap;
            const Planned &p = plan[index];
            VirtualSampleEntry &entry = p.set != 0 ? inSet(p.set) : plain();
            ASSERT_NE(
                deliver(static_cast<uint32_t>(w + 1), p.vsn, rtps[w], nullptr, nullptr, &entry),
                nullptr);
            lastDelivered[w] = static_cast<int64_t>(index);
            // A set seen committed for the first time was resolved just now.
            for (const int64_t n : commitAll()) {
                if (!committed.empty() && n <= committed.back()) {
                    continue; // a second delivery: the commit step drops it
                }
                committed.push_back(n);
                const Planned &c = plan[static_cast<size_t>(n - 1)];
                if (c.set == 0 || expected.count(c.set) != 0) {
                    continue;
                }
                int32_t resolution = PRES_READER_QUEUE_COHERENT_SET_COMPLETE;
                for (int x = 0; x < 2; ++x) {
                    ASSERT_GE(lastDelivered[x], 0) << "writer " << x << " showed nothing";
                    ASSERT_TRUE(beyond(plan[static_cast<size_t>(lastDelivered[x])], c.set))
                        << "set " << c.set << " committed before writer " << x << " passed it";
                    bool deliveredInSet = false;
                    int64_t firstGapBeyond = 0;
                    for (const auto &[i, g] : queue[x]) {
                        if (plan[i].set == c.set) {
                            deliveredInSet = true;
                        } else if (beyond(plan[i], c.set)) {
                            firstGapBeyond = g;
                            break;
                        }
                    }
                    if (!deliveredInSet && firstGapBeyond >= 3) {
                        resolution = PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE;
                    }
                }
                expected[c.set] = resolution;
            }
        }
        // Everything once, in order.
        std::vector<int64_t> all;
        for (const Planned &p : plan) {
            all.push_back(p.vsn);
        }
        EXPECT_EQ(committed, all);
        // Every delivery of a set carries the set's resolution.
        for (const VirtualSampleEntry &e : entries_) {
            if (!isUnknownSn(e.set.groupCoherentSetSn)) {
                EXPECT_EQ(e.set.state, expected[value(e.set.groupCoherentSetSn)])
                    << "set " << value(e.set.groupCoherentSetSn);
            }
        }
    }
}

TEST_F(GroupCoherentSetTest, NothingOfASetIsCommittedBeforeEveryWriterShowedItsEnd) {
    deliver(1, 1, 1, nullptr, nullptr, &inSet(1));
    deliver(1, 2, 2, nullptr, nullptr, &inSet(1));
    deliver(2, 1, 1, nullptr, nullptr, &inSet(1));
    deliver(2, 2, 2, nullptr, nullptr, &inSet(1));
    EXPECT_EQ(next(), 0);
    deliver(1, 3, 3, nullptr, nullptr, &plain());
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(vw_->virtualSamples.count, 3);
    deliver(2, 3, 3, nullptr, nullptr, &plain());
    EXPECT_EQ(commitAll(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(value(vw_->lastResolvedCoherentSn), 1);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries_[i].set.state, PRES_READER_QUEUE_COHERENT_SET_COMPLETE) << i;
    }
}

TEST_F(GroupCoherentSetTest, ResolutionFollowsWhatEachWriterShowed) {
    struct Case {
        const char *name;
        bool incompleteDelivery; // a delivery of the set already known incomplete
        bool writer2Skips;       // writer 2 sends nothing of the set
        int64_t writer2Rtps;     // the RTPS number of writer 2's sample after the set
        int64_t endSet;          // the set that sample ends (0: it ends none)
        int32_t endCount;
        int32_t expected;
    };
    const Case cases[] = {
        {"complete", false, false, 3, 0, 0, 2},
        {"knownIncomplete", true, false, 3, 0, 0, 1},
        {"skippedNoEndGap2", false, true, 2, 0, 0, 2},
        {"skippedNoEndGap3", false, true, 3, 0, 0, 1},
        {"skippedEndOfOtherSetGap2", false, true, 2, 7, 0, 1},
        {"skippedEndNamesSetEmpty", false, true, 5, 1, 0, 2},
        {"skippedEndNamesSetWithSamples", false, true, 1, 1, 2, 1},
    };
    for (const Case &c : cases) {
        holder_.reset();
        entries_.clear();
        SetUp();
        VirtualSampleEntry &a = inSet(1);
        if (c.incompleteDelivery) {
            a.set.state = PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE;
        }
        deliver(1, 1, 1, nullptr, nullptr, &a);
        deliver(1, 2, 2, nullptr, nullptr, &plain());
        if (!c.writer2Skips) {
            deliver(2, 1, 1, nullptr, nullptr, &inSet(1));
        }
        VirtualSampleEntry &after = plain();
        if (c.endSet != 0) {
            after.hasEnd = true;
            after.end.sn = sn(c.endSet);
            after.end.count = c.endCount;
        }
        deliver(2, 2, c.writer2Rtps, nullptr, nullptr, &after);
        PRESReaderQueueVirtualSample *s =
            PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw_);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->coherentSetResolution, c.expected) << c.name;
        EXPECT_EQ(a.set.state, c.expected) << c.name;
    }
}

TEST_F(GroupCoherentSetTest, ASetAtOrBelowTheResolvedOneIsIncompleteAtOnce) {
    vw_->lastResolvedCoherentSn = sn(4);
    VirtualSampleEntry &late = inSet(3);
    deliver(1, 1, 1, nullptr, nullptr, &late);
    PRESReaderQueueVirtualSample *s =
        PRESReaderQueueVirtualWriter_getNextComittableVirtualSample(vw_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->coherentSetResolution, PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE);
    EXPECT_EQ(late.set.state, PRES_READER_QUEUE_COHERENT_SET_INCOMPLETE);
}

TEST_F(GroupCoherentSetTest, UnsynchronizedWriterOrEndpointWaitHoldsTheSet) {
    setups_[2].accessScope = 2; // a group-scope writer of a reliable reader
    deliver(1, 1, 1, nullptr, nullptr, &inSet(1));
    deliver(1, 2, 2, nullptr, nullptr, &plain());
    deliver(2, 2, 1, nullptr, nullptr, &plain());
    EXPECT_EQ(physical(2)->synchronized, 0);
    EXPECT_EQ(next(), 0);
    physical(2)->synchronized = 1; // writer information said every writer is known
    EXPECT_EQ(next(), 1);
    vw_->endpointAvailable = 0;
    vw_->initialDataAvailable = 0;
    EXPECT_EQ(next(), 0);
}

TEST_F(VirtualSampleTest, ModeWithoutVirtualSamplesRefusesThem) {
    ListSettings s;
    s.virtualWriterMode = 1;
    holder_ = std::make_unique<ListHolder>(s);
    ASSERT_TRUE(holder_->ok());
    vw_ = holder_->writer(0x10);
    LogCapture log(PRESLog_setBitmaps);
    int32_t failCode = 0;
    EXPECT_EQ(deliver(1, 1, 1, nullptr, &failCode), nullptr);
    EXPECT_EQ(failCode, 1);
    EXPECT_EQ(log.count("virtual samples need virtual writer mode 2"), 1) << log.all();
}

TEST_F(VirtualSampleTest, ExhaustedSamplePoolGivesFailCodeThree) {
    ListSettings s;
    s.virtualSamples = {1, 1, 1};
    make(s);
    ASSERT_NE(deliver(1, 1, 1), nullptr);
    LogCapture log(PRESLog_setBitmaps);
    int32_t failCode = 0;
    EXPECT_EQ(deliver(1, 2, 2, nullptr, &failCode), nullptr);
    EXPECT_EQ(failCode, 3);
    EXPECT_EQ(log.count("!get virtual sample"), 1) << log.all();
    EXPECT_EQ(vw_->virtualSamples.count, 1);
}

// Three physical writers, known to the list before they send, each hold a
// random part of virtual numbers 1..40 and deliver it in increasing order,
// interleaved at random, with the queue's commit loop after every delivery. Kinds of run:
// - Quiet: no data wait expires until every writer is done. Nothing any
//   writer holds is passed over: what is committed is always a prefix of
//   the numbers held.
// - Expiring: waits expire on the way. Numbers are still committed in
//   increasing order and at most once, and nothing is left in the end.
// - Announced: every writer first announces what it holds in writer
//   information; then even expiring waits pass over nothing it holds.
enum class Mode { Quiet, Expiring, Announced };

class VirtualSampleRandomTest : public VirtualSampleTest,
                                public ::testing::WithParamInterface<Mode> {};

TEST_P(VirtualSampleRandomTest, CommitsEachNumberOnceInOrder) {
    const Mode mode = GetParam();
    constexpr int64_t kLast = 40;
    for (uint32_t seed = 1; seed <= 30 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        holder_.reset();
        ListSettings settings;
        settings.dataTimeout = {1, 0};
        make(settings);
        std::mt19937 random(seed);
        const auto pick = [&random](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(random);
        };
        std::vector<int64_t> held[3];
        std::set<int64_t> all;
        for (int64_t n = 1; n <= kLast; ++n) {
            for (auto &h : held) {
                if (pick(5) < 3) {
                    h.push_back(n);
                    all.insert(n);
                }
            }
        }
        // The writers are matched before they send: the list knows them.
        for (uint32_t w = 0; w < 3; ++w) {
            ASSERT_NE(assertPhysical(vw_, w + 1, &setups_[w + 1]), nullptr);
        }
        if (mode == Mode::Announced) {
            for (uint32_t w = 0; w < 3; ++w) {
                if (held[w].empty()) {
                    continue;
                }
                MIGRtpsVirtualWriterInfo info{};
                info.virtualWriterGuid = vw_->virtualGuid;
                info.lastReceivedVirtualSn = sn(held[w].front());
                info.lastAvailableVirtualSn = sn(held[w].back());
                info.lastReceivedRtpsSn = kUnknown;
                info.lastAvailableRtpsSn = kUnknown;
                const REDASequenceNumber a = sn(held[w].back());
                PRESReaderQueueVirtualWriter_updateVirtualWriterInfo(vw_, physical(w + 1), &info,
                                                                     &a);
            }
        }
        const std::vector<int64_t> sorted(all.begin(), all.end());
        std::vector<int64_t> committed;
        size_t created = 0;
        size_t resolved = 0;
        size_t next[3] = {0, 0, 0};
        int64_t rtps[3] = {0, 0, 0};
        const auto commit = [&] {
            for (int64_t n : commitAll()) {
                ++resolved;
                if (committed.empty() || n > committed.back()) {
                    committed.push_back(n);
                } else {
                    // A duplicate or an old number: the commit step drops it.
                    ASSERT_LE(n, committed.back());
                }
            }
        };
        const auto checkPrefix = [&] {
            ASSERT_LE(committed.size(), sorted.size());
            ASSERT_TRUE(std::equal(committed.begin(), committed.end(), sorted.begin()))
                << "passed over a held number";
        };
        for (;;) {
            std::vector<uint32_t> busy;
            for (uint32_t w = 0; w < 3; ++w) {
                if (next[w] < held[w].size()) {
                    busy.push_back(w);
                }
            }
            if (busy.empty()) {
                break;
            }
            const uint32_t w = busy[static_cast<size_t>(pick(static_cast<int>(busy.size())))];
            int32_t existed = -1;
            ASSERT_NE(deliver(w + 1, held[w][next[w]++], ++rtps[w], &existed), nullptr);
            created += existed == 0 ? 1 : 0;
            if (mode != Mode::Quiet && pick(4) == 0) {
                clock_.advanceMilliseconds(static_cast<uint32_t>(300 + pick(900)));
                listener_.expireDataWaits(list());
            }
            commit();
            if (HasFailure()) {
                return;
            }
            if (mode != Mode::Expiring) {
                checkPrefix();
            }
        }
        clock_.advanceSeconds(2);
        listener_.expireDataWaits(list());
        commit();
        EXPECT_EQ(vw_->virtualSamples.count, 0);
        EXPECT_EQ(created, resolved);
        EXPECT_EQ(REDAInlineList_getSize(&list()->dataAvailabilityTimeoutList), 0);
        EXPECT_TRUE(std::is_sorted(committed.begin(), committed.end()));
        if (mode != Mode::Expiring) {
            EXPECT_EQ(committed, sorted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, VirtualSampleRandomTest,
                         ::testing::Values(Mode::Quiet, Mode::Expiring, Mode::Announced),
                         [](const ::testing::TestParamInfo<Mode> &info) {
                             switch (info.param) {
                             case Mode::Quiet:
                                 return std::string("Quiet");
                             case Mode::Expiring:
                                 return std::string("Expiring");
                             default:
                                 return std::string("Announced");
                             }
                         });

} // namespace
