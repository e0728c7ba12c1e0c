// The in-memory writer history's batches through the plugin's slots: open
// batches, groups, flushes, removals from batch entries and groups, and the
// room made for batches, with the invariant checker after each step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "clock/clock_clock.h"
#include "memoryFixture.h"
#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;

using whtest::v;

const MIGRtpsGuid kReader{7, 7, 7, 0x107};

struct TestClock {
    MOXClock clock{};
    MOXNtpTime now{100, 0};
    TestClock() {
        clock.getTime = [](MOXClock *c, MOXNtpTime *out) {
            *out = reinterpret_cast<TestClock *>(c)->now;
            return 1;
        };
    }
};

// A batching history with one session and the driver's view of its batches.
struct BatchWriter {
    Driver driver;
    Property property;
    std::unique_ptr<History> hist;
    TestClock clock;
    int32_t session = 0;
    int32_t nextPosition = 0;

    explicit BatchWriter(void (*set)(Property &) = nullptr) {
        property.p.batchingEnabled = 1;
        property.p.maxSamplesPerBatch = 16;
        property.p.historyKind = 1;
        property.p.keepAcknowledgedSamples = 1;
        if (set != nullptr) {
            set(property);
        }
        hist = std::make_unique<History>(driver, property.p);
        EXPECT_EQ(hist->createResult, 0);
        if (hist->h != nullptr) {
            hist->h->clock = &clock.clock;
        }
    }
    ~BatchWriter() {
        // Open batches go back with the history's samples.
        if (h() != nullptr && openBatch() != nullptr) {
            int count = 0;
            WhSample *samples[2] = {};
            int32_t ids[2] = {};
            pl()->flushBatch(pl(), &count, samples, ids, nullptr, nullptr, h(), 1, &session,
                             nullptr);
            for (int i = 0; i < count; ++i) {
                pl()->returnSampleLoan(pl(), nullptr, h(), samples[i], nullptr, nullptr);
            }
        }
    }
    WhHistory *h() const { return hist->h; }
    PAVO_WriterHistory_Plugin *pl() const { return hist->plugin; }
    WhSample *openBatch() const { return h()->sessionManager->sessions[session].batchSample; }
    int open() {
        WhSample *batch = nullptr;
        return pl()->getBatchInProgress(pl(), &batch, h(), 1, &session, nullptr, 0, 0, nullptr,
                                        nullptr, nullptr);
    }
    // A group of count samples of one instance, stamped at the given times
    // (the clock's when none), optionally with original writer infos.
    int add(int count, int kind = 0, uint8_t k = 1, const std::vector<int64_t> &times = {},
            const std::vector<PAVO_WriterHistory_OriginalWriterInfo> &originals = {}) {
        if (openBatch() == nullptr && open() != 0) {
            return -1;
        }
        std::vector<MOXNtpTime> stamps;
        for (int64_t t : times) {
            stamps.push_back(MOXNtpTime{t, 0});
        }
        std::vector<PAVO_WriterHistory_OriginalWriterInfo> infos = originals;
        PRESWriterHistoryDriverBatchSampleGroup g{};
        g.kind = kind;
        g.sampleCount = count;
        g.keyHash = key(k);
        g.timestamps = stamps.empty() ? nullptr : stamps.data();
        g.originalWriterInfos = infos.empty() ? nullptr : infos.data();
        g.sessionCount = 1;
        g.sessionIdInline = session;
        g.sessionIds = &g.sessionIdInline;
        g.sampleInfoInline = PRESWriterHistoryDriverBatchGroupSampleInfo{nextPosition, nullptr};
        g.sampleInfos = &g.sampleInfoInline;
        nextPosition += count;
        const int rc = pl()->addBatchSampleGroup(pl(), &g, h(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    // Flushes the session; the batches handed out are given back at once.
    int flush(int *handedOut = nullptr) {
        int count = -1;
        WhSample *samples[2] = {};
        int32_t ids[2] = {};
        REDASequenceNumber first[2] = {};
        const int rc =
            pl()->flushBatch(pl(), &count, samples, ids, first, nullptr, h(), 1, &session, nullptr);
        for (int i = 0; i < count; ++i) {
            pl()->returnSampleLoan(pl(), nullptr, h(), samples[i], nullptr, nullptr);
        }
        if (handedOut != nullptr) {
            *handedOut = count;
        }
        nextPosition = 0;
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    void ack(int64_t below) {
        int changed = 0;
        const REDASequenceNumber sn = snFromInt64(below);
        EXPECT_EQ(pl()->changeFirstNonReclaimableSn(pl(), &changed, h(), session, nullptr, &sn,
                                                    nullptr, nullptr),
                  0);
        EXPECT_TRUE(invariantsHold(h()));
    }
    // The sns of the stored samples, entry by entry.
    std::vector<std::vector<int64_t>> stored() const {
        std::vector<std::vector<int64_t>> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h()->entryList); n != nullptr;
             n = n->next) {
            std::vector<int64_t> sns;
            const WhEntry *e = whOwnerOf<WhEntry>(n);
            for (REDAInlineListNode *vn = REDAInlineList_getFirst(&e->virtualSampleInfoList);
                 vn != nullptr; vn = vn->next) {
                sns.push_back(v(whOwnerOf<WriterHistoryMemoryVirtualSampleInfo>(vn)->sn));
            }
            out.push_back(sns);
        }
        return out;
    }
};

using Entries = std::vector<std::vector<int64_t>>;

TEST(MemoryBatch, GroupsJoinTheOpenBatchAndAFlushHandsItOut) {
    BatchWriter w;
    ASSERT_EQ(w.add(3, 0, 1), 0);
    ASSERT_EQ(w.add(2, 0, 2), 0);
    EXPECT_EQ(w.stored(), Entries({{1, 2, 3}, {4, 5}}));
    ASSERT_NE(w.openBatch(), nullptr);
    EXPECT_EQ(w.openBatch()->generatorSample.batchSampleCount, 5u);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 5);
    EXPECT_EQ(w.h()->entryCount, 5);
    int handedOut = 0;
    EXPECT_EQ(w.flush(&handedOut), 0);
    EXPECT_EQ(handedOut, 1);
    EXPECT_EQ(w.driver.closedBatches, 1);
    EXPECT_EQ(w.openBatch(), nullptr);
    EXPECT_EQ(w.h()->sessionManager->sessions[0].batchCount, 1);
    // The batch is one session sample: acknowledging it reclaims both entries.
    w.ack(2);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
    // A batching writer's samples come in groups only.
    WhSample *samples[1] = {};
    int32_t ids[1] = {};
    int count = 0;
    const MIGRtpsKeyHash kh = key(1);
    EXPECT_EQ(w.pl()->addSample(w.pl(), &count, samples, ids, nullptr, nullptr, w.h(), 0, &kh,
                                nullptr, "data", nullptr, nullptr, nullptr, nullptr, 1, nullptr,
                                nullptr, nullptr),
              1);
}

TEST(MemoryBatch, AnEmptyBatchIsGivenBackAtTheFlush) {
    BatchWriter w;
    ASSERT_EQ(w.open(), 0);
    ASSERT_NE(w.openBatch(), nullptr);
    int handedOut = -1;
    EXPECT_EQ(w.flush(&handedOut), 0);
    EXPECT_EQ(handedOut, 0);
    EXPECT_EQ(w.openBatch(), nullptr);
    EXPECT_EQ(w.driver.closedBatches, 0);
    EXPECT_EQ(w.driver.initializeSamples, w.driver.finalizeSamples);
    EXPECT_EQ(w.h()->sessionManager->sessions[0].sampleCount, 0);
}

TEST(MemoryBatch, KeepLastKeepsTheLastDepthSamplesOfAGroup) {
    // Originals of another writer: the dropped samples used up numbers too.
    // The writer's own numbers (as its driver gives them): the kept ones
    // carry theirs, and the next follows the last.
    enum Originals { kNone, kOther, kOwn };
    struct Case {
        Originals originals;
        Entries stored;
        int64_t nextSn;
    };
    const Case cases[] = {
        {kNone, {{1, 2, 3}}, 4}, {kOther, {{1, 2, 3}}, 6}, {kOwn, {{3, 4, 5}}, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.originals);
        BatchWriter w([](Property &p) {
            p.p.historyKind = 0;
            p.p.historyDepth = 3;
        });
        const MIGRtpsGuid other{9, 9, 9, 9};
        std::vector<PAVO_WriterHistory_OriginalWriterInfo> originals;
        for (int i = 1; c.originals != kNone && i <= 5; ++i) {
            originals.push_back(
                c.originals == kOwn
                    ? PAVO_WriterHistory_OriginalWriterInfo{w.hist->writerGuid, snFromInt64(i)}
                    : PAVO_WriterHistory_OriginalWriterInfo{other, snFromInt64(100 + i)});
        }
        ASSERT_EQ(w.add(5, 0, 1, {}, originals), 0);
        EXPECT_EQ(w.stored(), c.stored);
        EXPECT_EQ(v(w.h()->nextSn), c.nextSn);
        // The two dropped from the front were finalized in the batch.
        ASSERT_EQ(w.driver.finalizedInBatch.size(), 1u);
        EXPECT_EQ(w.driver.finalizedInBatch[0], std::make_pair(2, 0));
        EXPECT_EQ(w.openBatch()->generatorSample.batchSampleCount, 5u);
        // A later group pushes the oldest samples of the instance out: a
        // part of the entry first.
        ASSERT_EQ(w.add(2, 0, 1), 0);
        EXPECT_EQ(w.stored().size(), 2u);
        EXPECT_EQ(w.stored()[0].size(), 1u);
        EXPECT_EQ(w.h()->entryCount, 3);
    }
}

TEST(MemoryBatch, AGroupThatOutlivedItsLifespanIsStoredNowhere) {
    BatchWriter w([](Property &p) { p.p.lifespan = MOXNtpTime{10, 0}; });
    w.clock.now = MOXNtpTime{100, 0};
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(w.add(3, 0, 1, {50, 60, 70}), 0);
    EXPECT_EQ(w.stored(), Entries{});
    EXPECT_EQ(w.h()->entryCount, 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
    EXPECT_EQ(log.count("lifespan expired"), 1) << log.all();
    // Partly expired: a prune takes its expired front.
    EXPECT_EQ(w.add(3, 0, 1, {95, 97, 99}), 0);
    w.clock.now = MOXNtpTime{106, 0};
    int pruned = 0;
    EXPECT_EQ(w.pl()->pruneExpiredSamples(w.pl(), &pruned, w.h(), nullptr, nullptr), 0);
    EXPECT_EQ(pruned, 1);
    EXPECT_EQ(w.stored(), Entries({{5, 6}}));
    EXPECT_TRUE(invariantsHold(w.h()));
}

TEST(MemoryBatch, TheSampleLimitDropsAndASecondLimitGivesThree) {
    BatchWriter w([](Property &p) {
        p.p.maxSamples = 4;
        p.p.maxInstances = 4;
    });
    ASSERT_EQ(w.add(3, 0, 1), 0);
    ASSERT_EQ(w.flush(), 0);
    w.ack(2);
    // The acknowledged batch makes room for the next group: two of its
    // samples are enough.
    ASSERT_EQ(w.add(3, 0, 2), 0);
    EXPECT_EQ(w.stored(), Entries({{3}, {4, 5, 6}}));
    // A drop that claims success without room: the second limit is 3.
    w.h()->dropSamplesFnc = [](WhPlugin *, int *done, void *, WhHistory *, int, WhInstance *,
                               const MOXNtpTime *, REDAWorker *) {
        *done = 1;
        return 0;
    };
    const REDASequenceNumber before = w.h()->nextSn;
    EXPECT_EQ(w.add(3, 0, 3), 3);
    EXPECT_EQ(v(w.h()->nextSn), v(before));
    EXPECT_EQ(w.stored(), Entries({{3}, {4, 5, 6}}));
}

TEST(MemoryBatch, TheBatchLimitMakesRoomThroughDropBatch) {
    struct Case {
        bool acknowledged;
        int result;
    };
    const Case cases[] = {{true, 0}, {false, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.acknowledged);
        BatchWriter w([](Property &p) { p.p.maxBatches = 1; });
        ASSERT_EQ(w.add(2, 0, 1), 0);
        ASSERT_EQ(w.flush(), 0);
        if (c.acknowledged) {
            w.ack(2);
        }
        EXPECT_EQ(w.add(1, 0, 1), c.result);
        EXPECT_EQ(w.stored().size(), c.acknowledged ? 1u : 1u);
        EXPECT_EQ(w.h()->sessionManager->sessions[0].batchCount, c.acknowledged ? 0 : 1);
    }
}

TEST(MemoryBatch, FlushedBatchesGetTheirKeepDuration) {
    BatchWriter w([](Property &p) {
        p.p.minSampleKeepDuration = MOXNtpTime{5, 0};
        p.p.maxSampleKeepDuration = MOXNtpTime{5, 0};
    });
    ASSERT_EQ(w.pl()->setSampleKeepDurationMode(w.pl(), w.h(), 1, &w.session, 0, 1, nullptr), 0);
    w.clock.now = MOXNtpTime{100, 0};
    ASSERT_EQ(w.add(2), 0);
    w.clock.now = MOXNtpTime{120, 0};
    WhSample *batch = w.openBatch();
    ASSERT_EQ(w.flush(), 0);
    EXPECT_EQ(batch->writerTimestamp.sec, 120);
    EXPECT_EQ(batch->keepDeadline.sec, 125);
    w.ack(2);
    // Acknowledged, but kept until its keep duration elapsed.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    int changed = 0;
    const MOXNtpTime later{126, 0};
    EXPECT_EQ(w.pl()->checkSampleKeepDuration(w.pl(), &changed, w.h(), w.session, &later, nullptr),
              0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
}

TEST(MemoryBatch, OneApplicationAcknowledgedSampleLeavesAVolatileBatchAlone) {
    BatchWriter w([](Property &p) {
        p.p.keepAcknowledgedSamples = 0;
        p.p.appAckEnabled = 1;
    });
    int changed = 0;
    ASSERT_EQ(
        w.pl()->assertRemoteReader(w.pl(), &changed, w.h(), &kReader, nullptr, 1, 0, 1, nullptr),
        0);
    ASSERT_EQ(w.add(4), 0);
    ASSERT_EQ(w.flush(), 0);
    w.ack(2);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 4);
    whtest::AppAckEntry entry;
    REDAInlineList entries{};
    MIGRtpsAppAck message{};
    auto appAck = [&](int64_t first, int64_t last) {
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck_setFromList(&message, &entries);
        MIGRtpsAppAck_assertVirtualWriter(&message, entry.set(w.hist->writerGuid, {{first, last}}));
        EXPECT_EQ(w.pl()->assertAppAck(w.pl(), &changed, w.h(), &message, &kReader, 0, nullptr), 0);
        EXPECT_TRUE(invariantsHold(w.h()));
    };
    w.driver.finalizedInBatch.clear();
    appAck(1, 1); // the front
    EXPECT_EQ(w.stored(), Entries({{2, 3, 4}}));
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 3);
    appAck(3, 3); // the middle: position 1 after the first remaining sample
    EXPECT_EQ(w.stored(), Entries({{2, 4}}));
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    ASSERT_EQ(w.driver.finalizedInBatch.size(), 2u);
    EXPECT_EQ(w.driver.finalizedInBatch[0], std::make_pair(1, 0));
    EXPECT_EQ(w.driver.finalizedInBatch[1], std::make_pair(1, 1));
    appAck(1, 4);
    EXPECT_EQ(w.stored(), Entries{});
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
}

TEST(MemoryBatch, ADestroyedHistoryGivesBackItsOpenBatch) {
    const int64_t before = liveBlocks();
    {
        BatchWriter w;
        ASSERT_EQ(w.add(3), 0);
        // The writer goes without a flush.
        EXPECT_EQ(w.hist->plugin->destroyHistory(w.hist->plugin, w.hist->h, nullptr), 0);
        w.hist->h = nullptr;
        EXPECT_EQ(w.driver.initializeSamples, w.driver.finalizeSamples);
    }
    EXPECT_EQ(liveBlocks(), before);
}

TEST(MemoryBatch, GroupsRefusedBeforeAnythingIsStored) {
    BatchWriter w;
    EXPECT_EQ(w.add(2, 7), 1); // no such kind
    const std::vector<PAVO_WriterHistory_OriginalWriterInfo> back{
        {w.hist->writerGuid, snFromInt64(5)}, {w.hist->writerGuid, snFromInt64(3)}};
    EXPECT_EQ(w.add(2, 0, 1, {}, back), 1); // the writer's own numbers go back
    EXPECT_EQ(w.stored(), Entries{});
    EXPECT_EQ(v(w.h()->nextSn), 1);
    // Numbers of the writer's own that go forward are taken.
    const std::vector<PAVO_WriterHistory_OriginalWriterInfo> forward{
        {w.hist->writerGuid, snFromInt64(5)}, {w.hist->writerGuid, snFromInt64(8)}};
    EXPECT_EQ(w.add(2, 0, 1, {}, forward), 0);
    EXPECT_EQ(w.stored(), Entries({{5, 8}}));
}

// A group whose numbers would pass the top of the range (the highest
// number readers take) is refused before anything is stored; one that ends
// at the top is taken.
TEST(MemoryBatch, AGroupPastTheTopIsRefused) {
    constexpr int64_t kTop = 0x7FFFFFFF00000000ll;
    BatchWriter w([](Property &p) { p.p.initialSn = snFromInt64(0x7FFFFFFF00000000ll - 1); });
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(w.add(3), 2);
    EXPECT_EQ(log.count("past the highest usable number (0x7FFFFFFF00000000)"), 1) << log.all();
    const std::vector<PAVO_WriterHistory_OriginalWriterInfo> own{
        {w.hist->writerGuid, snFromInt64(kTop)}, {w.hist->writerGuid, snFromInt64(INT64_MAX)}};
    EXPECT_EQ(w.add(2, 0, 1, {}, own), 2);
    EXPECT_EQ(w.stored(), Entries{});
    EXPECT_EQ(v(w.h()->nextSn), kTop - 1);
    EXPECT_EQ(w.add(2), 0);
    EXPECT_EQ(w.stored(), Entries({{kTop - 1, kTop}}));
    EXPECT_EQ(w.add(1), 2);
    EXPECT_EQ(v(w.h()->nextSn), kTop + 1);
}

// The driver flushes a full batch before adding; a group beyond the batch's
// room fails (2, no internal code) and leaves the history as it was.
TEST(MemoryBatch, AGroupBeyondTheBatchsRoomFailsAndLeavesNothing) {
    BatchWriter w;
    const int room = w.openBatch() == nullptr && w.open() == 0 ? w.openBatch()->entryCapacity : 0;
    ASSERT_GT(room, 0);
    for (int i = 0; i < room; ++i) {
        ASSERT_EQ(w.add(1), 0);
    }
    const Entries before = w.stored();
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(w.add(1), 2);
    EXPECT_EQ(log.count("Virtual sample to sessions"), 1) << log.all();
    EXPECT_EQ(w.stored(), before);
    EXPECT_EQ(v(w.h()->nextSn), room + 1);
    EXPECT_EQ(w.openBatch()->entryLength, room);
}

TEST(MemoryBatch, NotAliveGroupsChangeTheInstance) {
    BatchWriter w;
    ASSERT_EQ(w.add(1, 0, 1), 0);
    ASSERT_EQ(w.add(1, 2, 1), 0); // dispose
    WhInstance *i = w.hist->find(key(1));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->base.disposed, 1);
    EXPECT_EQ(i->stateNode.node.list, &w.h()->disposedInstanceList);
    ASSERT_EQ(w.add(1, 1, 1), 0); // unregister
    EXPECT_EQ(i->base.registered, 0);
    EXPECT_EQ(i->stateNode.node.list, &w.h()->unregisteredInstanceList);
    // The end of a coherent set joins the batch.
    ASSERT_EQ(w.pl()->beginCoherentChanges(w.pl(), w.h(), nullptr), 0);
    w.h()->coherentSetInfo.sn = snFromInt64(1);
    ASSERT_EQ(w.add(0, 4), 0);
    EXPECT_EQ(w.openBatch()->entryLength, 4);
    ASSERT_EQ(w.flush(), 0);
    w.ack(2);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
}

// A batched coherent set numbered by the publisher: the end of the set
// takes the publisher's next group number as its samples took theirs, so an
// application acknowledgement of the publisher's numbers covers the whole
// set, end included, and the set leaves the history.
TEST(MemoryBatch, TheEndOfAGroupNumberedSetCarriesThePublishersNumber) {
    BatchWriter w([](Property &p) {
        p.p.keepAcknowledgedSamples = 0;
        p.p.appAckEnabled = 1;
    });
    int changed = 0;
    ASSERT_EQ(
        w.pl()->assertRemoteReader(w.pl(), &changed, w.h(), &kReader, nullptr, 1, 0, 1, nullptr),
        0);
    const MIGRtpsGuid publisher{1, 2, 3, 0x108};
    const auto numbered = [&](int64_t sn) {
        return std::vector<PAVO_WriterHistory_OriginalWriterInfo>{{publisher, snFromInt64(sn)}};
    };
    ASSERT_EQ(w.pl()->beginCoherentChanges(w.pl(), w.h(), nullptr), 0);
    ASSERT_EQ(w.add(1, 0, 1, {}, numbered(7)), 0);
    ASSERT_EQ(w.add(1, 0, 2, {}, numbered(8)), 0);
    ASSERT_EQ(w.add(0, PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET, 1, {}, numbered(9)), 0);
    const WriterHistoryMemoryVirtualSampleInfo &end = w.h()->endCoherentChangeVirtualSample;
    EXPECT_EQ(std::memcmp(&end.virtualGuid, &publisher, sizeof publisher), 0);
    EXPECT_EQ(v(end.virtualSn), 9);
    EXPECT_EQ(end.hasOriginalWriter, 1);
    ASSERT_EQ(w.flush(), 0);
    w.ack(4);
    // The end of the set needs no application acknowledgement.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    whtest::AppAckEntry entry;
    REDAInlineList entries{};
    REDAInlineList_initialize(&entries);
    MIGRtpsAppAck message{};
    MIGRtpsAppAck_setFromList(&message, &entries);
    MIGRtpsAppAck_assertVirtualWriter(&message, entry.set(publisher, {{7, 9}}));
    EXPECT_EQ(w.pl()->assertAppAck(w.pl(), &changed, w.h(), &message, &kReader, 0, nullptr), 0);
    EXPECT_TRUE(invariantsHold(w.h()));
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
    EXPECT_EQ(w.stored(), Entries{});
}

} // namespace

// Groups that join the open batches of two sessions: each group is one
// entry whose samples come from the pool of virtual samples, linked to both
// batches (its first link its own, the second from the pool). An entry
// stays until both sessions acknowledged it, and then gives everything back
// once.
TEST(MemoryBatch, GroupsInTheBatchesOfTwoSessions) {
    BatchWriter w([](Property &p) {
        p.p.sessionCount = 2;
        p.p.keepAcknowledgedSamples = 0;
    });
    PAVO_WriterHistory_Plugin *pl = w.pl();
    int32_t ids[2] = {0, 1};
    WhSample *batches[2] = {};
    ASSERT_EQ(pl->getBatchInProgress(pl, batches, w.h(), 2, ids, nullptr, 0, 0, nullptr, nullptr,
                                     nullptr),
              0);
    WriterHistorySessionManager *m = w.h()->sessionManager;
    ASSERT_NE(m->sessions[0].batchSample, nullptr);
    ASSERT_NE(m->sessions[1].batchSample, nullptr);
    int32_t position = 0;
    auto add = [&](int count, uint8_t k) {
        PRESWriterHistoryDriverBatchSampleGroup g{};
        g.sampleCount = count;
        g.keyHash = key(k);
        g.sessionCount = 2;
        g.sessionIds = ids;
        PRESWriterHistoryDriverBatchGroupSampleInfo infos[2] = {{position, nullptr},
                                                                {position, nullptr}};
        g.sampleInfos = infos;
        position += count;
        const int rc = pl->addBatchSampleGroup(pl, &g, w.h(), nullptr, nullptr, nullptr);
        EXPECT_TRUE(invariantsHold(w.h()));
        return rc;
    };
    ASSERT_EQ(add(3, 1), 0);
    ASSERT_EQ(add(2, 2), 0);
    EXPECT_EQ(w.stored(), Entries({{1, 2, 3}, {4, 5}}));
    EXPECT_EQ(inUse(w.h()->virtualSampleInfoPool), 5);
    EXPECT_EQ(inUse(w.h()->sessionSampleInfoPool), 2) << "one link each beyond the entry's own";
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(m->sessions[s].batchSample->generatorSample.batchSampleCount, 5u);
    }
    int count = -1;
    WhSample *out[2] = {};
    int32_t outIds[2] = {};
    REDASequenceNumber first[2] = {};
    ASSERT_EQ(pl->flushBatch(pl, &count, out, outIds, first, nullptr, w.h(), 2, ids, nullptr), 0);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(pl->returnSampleLoan(pl, nullptr, w.h(), out[i], nullptr, nullptr), 0);
    }
    EXPECT_TRUE(invariantsHold(w.h()));
    w.session = 0;
    w.ack(2);
    EXPECT_EQ(w.stored(), Entries({{1, 2, 3}, {4, 5}})) << "session 1 has neither";
    w.session = 1;
    w.ack(2);
    EXPECT_EQ(w.stored(), Entries{});
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
    EXPECT_EQ(inUse(w.h()->virtualSampleInfoPool), 0);
    EXPECT_EQ(inUse(w.h()->sessionSampleInfoPool), 0);
    EXPECT_EQ(inUse(w.h()->entryPool), 0);
    EXPECT_EQ(inUse(m->samplePool), 0);
    EXPECT_EQ(w.driver.initializeSamples, w.driver.finalizeSamples);
}
