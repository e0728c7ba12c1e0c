// The in-memory writer history's add path, removals and protocol
// acknowledgement, through the plugin's slots, with the invariant checker
// after each step.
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

// A history with a writer's view of it: writes, loans and acknowledgements.
struct Writer {
    Driver driver;
    Property property;
    std::unique_ptr<History> hist;
    std::vector<WhSample *> lent;

    explicit Writer(void (*set)(Property &) = nullptr, bool withEvaluate = false)
        : driver(withEvaluate) {
        if (set != nullptr) {
            set(property);
        }
        hist = std::make_unique<History>(driver, property.p);
        EXPECT_EQ(hist->createResult, 0);
    }
    ~Writer() {
        returnAll();
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&h()->entryList)) {
            int released = 0;
            h()->removeEntryFnc(hist->plugin, &released, h(), whOwnerOf<WhEntry>(n), 0, 0, nullptr);
        }
    }
    WhHistory *h() const { return hist->h; }
    PAVO_WriterHistory_Plugin *pl() const { return hist->plugin; }
    // One write; the session samples stay lent until returned.
    int write(int kind, uint8_t k, MOXNtpTime when = t(1), const void *data = "data",
              int create = 1, const PAVO_WriterHistory_OriginalWriterInfo *original = nullptr,
              const PAVO_WriterHistory_TopicQueryInfo *topicQuery = nullptr,
              const MIGRtpsGuid *source = nullptr) {
        WhSample *samples[8] = {};
        int32_t ids[8] = {};
        int count = -1;
        const MIGRtpsKeyHash kh = key(k);
        const int rc = pl()->addSample(pl(), &count, samples, ids, nullptr, nullptr, h(), kind, &kh,
                                       &when, data, source, original, nullptr, &when, create,
                                       topicQuery, nullptr, nullptr);
        EXPECT_EQ(rc == 0 ? count > 0 || kind == 4 : count == 0, true) << rc;
        for (int i = 0; i < count; ++i) {
            lent.push_back(samples[i]);
        }
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    void returnAll() {
        for (WhSample *s : lent) {
            EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), s, nullptr, nullptr), 0);
        }
        lent.clear();
        EXPECT_TRUE(invariantsHold(h()));
    }
    int ack(int32_t session, int64_t below) {
        int changed = 0;
        const REDASequenceNumber sn = snFromInt64(below);
        const int rc = pl()->changeFirstNonReclaimableSn(pl(), &changed, h(), session, nullptr, &sn,
                                                         nullptr, nullptr);
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    std::vector<int64_t> stored() const {
        std::vector<int64_t> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h()->entryList); n != nullptr;
             n = n->next) {
            out.push_back(v(whOwnerOf<WhEntry>(n)->sn));
        }
        return out;
    }
};

using Sns = std::vector<int64_t>;

TEST(MemoryAdd, KeepLastPushesTheOldestOut) {
    Writer w([](Property &p) {
        p.p.historyKind = 0;
        p.p.historyDepth = 1;
    });
    EXPECT_EQ(w.write(0, 1), 0);
    w.returnAll();
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.stored(), Sns({2}));
    EXPECT_EQ(w.h()->statistics->replacedUnackedSampleCount, 1);
    EXPECT_EQ(v(w.h()->lastReplacingSn), 2);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 1);
    EXPECT_EQ(w.write(0, 2), 0);
    EXPECT_EQ(w.stored(), Sns({2, 3}));
}

TEST(MemoryAdd, SamplesPerInstanceInKeepAll) {
    for (const bool durable : {false, true}) {
        SCOPED_TRACE(durable);
        Writer w(durable ? [](Property &p) {
            p.p.maxSamplesPerInstance = 2;
            p.p.keepAcknowledgedSamples = 1;
        }
                         : [](Property &p) { p.p.maxSamplesPerInstance = 2; });
        EXPECT_EQ(w.write(0, 1), 0);
        EXPECT_EQ(w.write(0, 1), 0);
        w.returnAll();
        EXPECT_EQ(w.write(0, 1), 13);
        EXPECT_EQ(w.ack(0, 2), 0); // sample 1 acknowledged
        EXPECT_EQ(w.stored(), durable ? Sns({1, 2}) : Sns({2}));
        EXPECT_EQ(w.write(0, 1), 0);
        EXPECT_EQ(w.stored(), Sns({2, 3}));
    }
}

TEST(MemoryAdd, RefusedWrites) {
    struct Case {
        const char *what;
        void (*set)(Property &);
        int (*write)(Writer &);
        int result;
    };
    const Case cases[] = {
        {"older than the tolerance",
         [](Property &p) {
             p.p.destinationOrderKind = 1;
             p.p.sourceTimestampTolerance = t(1);
         },
         [](Writer &w) {
             EXPECT_EQ(w.write(0, 1, t(10)), 0);
             return w.write(0, 1, t(8));
         },
         8},
        {"new instance without the create flag", nullptr,
         [](Writer &w) { return w.write(0, 1, t(1), "data", 0); }, 6},
        {"new instance without data", nullptr,
         [](Writer &w) { return w.write(0, 1, t(1), nullptr, 1); }, 1},
        {"topic query without topic queries", nullptr,
         [](Writer &w) {
             static const PAVO_WriterHistory_TopicQueryInfo *info =
                 reinterpret_cast<const PAVO_WriterHistory_TopicQueryInfo *>(&w);
             return w.write(0, 1, t(1), "data", 1, nullptr, info);
         },
         1},
        {"own original writer below nextSn", nullptr,
         [](Writer &w) {
             EXPECT_EQ(w.write(0, 1), 0);
             EXPECT_EQ(w.write(0, 1), 0);
             const PAVO_WriterHistory_OriginalWriterInfo own{w.h()->writerGuid, snFromInt64(2)};
             return w.write(0, 1, t(1), "data", 1, &own);
         },
         1},
        {"kind 7", nullptr, [](Writer &w) { return w.write(7, 1); }, 1},
    };
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Writer w(c.set);
        const Sns before = w.stored();
        const int64_t next = v(w.h()->nextSn);
        EXPECT_EQ(c.write(w), c.result);
        (void)before;
        (void)next;
    }
}

// The top of the range (0x7FFFFFFF00000000, the highest number readers
// take): a first number past it fails the creation; the top is written and
// the write after it fails, the next number staying where it was.
TEST(MemoryAdd, NumbersStopAtTheTop) {
    constexpr int64_t kTop = 0x7FFFFFFF00000000ll;
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    for (const REDASequenceNumber initial :
         {REDASequenceNumber{0x7FFFFFFF, 1}, REDASequenceNumber{0x7FFFFFFF, 0xFFFFFFFFu},
          REDASequenceNumber{-2, 0}}) {
        SCOPED_TRACE(initial.high);
        Driver d;
        Property p;
        p.p.initialSn = initial;
        History hist(d, p.p);
        EXPECT_EQ(hist.createResult, 2);
        EXPECT_TRUE(log.contains("initial sequence number outside 0 to 0x7FFFFFFF00000000"))
            << log.all();
    }
    struct Case {
        const char *what;
        int (*write)(Writer &);
    };
    const Case cases[] = {
        {"write", [](Writer &w) { return w.write(0, 1); }},
        {"dispose", [](Writer &w) { return w.write(2, 1); }},
        {"own original writer at 2^63-1",
         [](Writer &w) {
             const PAVO_WriterHistory_OriginalWriterInfo own{w.h()->writerGuid,
                                                             snFromInt64(INT64_MAX)};
             return w.write(0, 1, t(1), "data", 1, &own);
         }},
        {"coherent set end",
         [](Writer &w) {
             EXPECT_EQ(w.pl()->beginCoherentChanges(w.pl(), w.h(), nullptr), 0);
             return w.write(4, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Writer w([](Property &p) { p.p.initialSn = snFromInt64(0x7FFFFFFF00000000ll); });
        EXPECT_EQ(w.write(0, 1), 0);
        EXPECT_EQ(w.stored(), Sns{kTop});
        log.clear();
        EXPECT_EQ(c.write(w), 2);
        EXPECT_TRUE(log.contains("past the highest usable number (0x7FFFFFFF00000000)"))
            << log.all();
        EXPECT_EQ(v(w.h()->nextSn), kTop + 1);
        EXPECT_EQ(w.stored(), Sns{kTop});
    }
}

TEST(MemoryAdd, WithinTheToleranceTheLastTimestampIsTaken) {
    Writer w([](Property &p) {
        p.p.destinationOrderKind = 1;
        p.p.sourceTimestampTolerance = t(1);
    });
    EXPECT_EQ(w.write(0, 1, t(10)), 0);
    EXPECT_EQ(w.write(0, 1, t(9, 0x80000000)), 0);
    EXPECT_EQ(MOXNtpTime_compareI(w.hist->find(key(1))->base.lastSourceTimestamp, t(10)), 0);
    EXPECT_EQ(MOXNtpTime_compareI(w.lent.back()->generatorSample.sourceTimestamp, t(10)), 0);
}

TEST(MemoryAdd, NoMatchingSessionKeepsNextSn) {
    Writer w([](Property &p) { p.p.sessionCount = 2; }, true);
    w.driver.passes[0] = false;
    w.driver.passes[1] = false;
    const int64_t next = v(w.h()->nextSn);
    EXPECT_EQ(w.write(0, 1), 14);
    EXPECT_EQ(v(w.h()->nextSn), next);
    EXPECT_TRUE(w.stored().empty());
    EXPECT_EQ(w.h()->instanceCount, 1) << "the instance stays, registered and empty";
}

TEST(MemoryAdd, CoherentSetsAndTheirMarker) {
    Writer w;
    PAVO_WriterHistory_Plugin *pl = w.pl();
    EXPECT_EQ(pl->beginCoherentChanges(pl, w.h(), nullptr), 0);
    EXPECT_EQ(w.write(4, 0), 0) << "a set ended right after begin still gets its marker";
    EXPECT_EQ(w.stored(), Sns({1}));
    EXPECT_EQ(w.h()->entryCount, 0) << "the marker is not counted";
    w.returnAll();
    EXPECT_EQ(pl->beginCoherentChanges(pl, w.h(), nullptr), 0);
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.write(4, 0), 0);
    EXPECT_EQ(w.stored(), Sns({2, 3, 4})) << "the previous marker left";
    EXPECT_EQ(w.lent.back()->coherentSetSampleCount, 2);
    EXPECT_EQ(w.h()->entryCount, 2);
    // A set whose first number is the next one is empty.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(pl->beginCoherentChanges(pl, w.h(), nullptr), 0);
    w.h()->coherentSetInfo.sn = w.h()->nextSn;
    EXPECT_EQ(w.write(4, 0), 10);
    EXPECT_EQ(log.count("Coherent set is empty"), 1) << log.all();
}

// The marker is stored like any sample: its one virtual sample carries the
// writer's identity and number, it shows in the sessions' virtual writer
// ranges, and with acknowledgement tracking it is in the virtual writer list
// without waiting for an application acknowledgement.
TEST(MemoryAdd, TheMarkerHasAVirtualSampleAndIsStoredAsASample) {
    Writer w([](Property &p) {
        p.p.virtualWriterInfoListEnabled = 1;
        p.p.appAckEnabled = 1;
    });
    PAVO_WriterHistory_Plugin *pl = w.pl();
    for (int set = 0; set < 2; ++set) {
        SCOPED_TRACE(set);
        EXPECT_EQ(pl->beginCoherentChanges(pl, w.h(), nullptr), 0);
        EXPECT_EQ(w.write(0, 1), 0);
        EXPECT_EQ(w.write(4, 0), 0);
        const int64_t markerSn = 2 * (set + 1);
        WhEntry *m = &w.h()->endCoherentChangeEntry;
        ASSERT_EQ(REDAInlineList_getSize(&m->virtualSampleInfoList), 1);
        const auto *vs = whOwnerOf<WriterHistoryMemoryVirtualSampleInfo>(
            REDAInlineList_getFirst(&m->virtualSampleInfoList));
        EXPECT_EQ(v(vs->sn), markerSn);
        EXPECT_EQ(v(vs->virtualSn), markerSn);
        EXPECT_EQ(std::memcmp(&vs->virtualGuid, &w.h()->writerGuid, sizeof(MIGRtpsGuid)), 0);
        EXPECT_NE(vs->ownSample, nullptr) << "registered with the virtual writer list";
        EXPECT_EQ(m->appUnackedCount, 0);
        const auto *info = whOwnerOf<WriterHistoryMemoryVirtualWriterInfo>(REDAInlineList_getFirst(
            &w.h()->sessionManager->sessions[0].plugin.virtualWriterInfoList));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(v(info->range.lastSn), markerSn) << "the marker's number is in the range";
        w.returnAll();
    }
}

// A refused add gives its number back in every session it reached, in
// keep-duration mode too, where the session acknowledged it on its own: once
// the mode ends, the next sample takes that number and waits for its
// acknowledgement like any other.
TEST(MemoryAdd, ARefusedAddGivesItsSessionNumberBack) {
    Writer w([](Property &p) { p.p.maxSamplesPerInstance = 1; });
    PAVO_WriterHistory_Plugin *pl = w.pl();
    const int32_t ids[1] = {0};
    ASSERT_EQ(pl->setSampleKeepDurationMode(pl, w.h(), 1, ids, 0, 1, nullptr), 0);
    WriterHistorySession &session = w.h()->sessionManager->sessions[0];
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(v(session.lastAutoAckedSn), 1);
    EXPECT_EQ(w.write(0, 1), 13) << "one sample per instance";
    EXPECT_EQ(v(session.lastAutoAckedSn), 1) << "the refused sample was never acknowledged";
    EXPECT_EQ(v(*session.snCounter), 2);
    ASSERT_EQ(pl->setSampleKeepDurationMode(pl, w.h(), 1, ids, 0, 0, nullptr), 0);
    EXPECT_EQ(w.write(0, 2), 0);
    ASSERT_EQ(w.lent.size(), 2u);
    EXPECT_EQ(v(w.lent.back()->generatorSample.sn), 2);
    EXPECT_EQ(w.lent.back()->acknowledged, 0);
    w.returnAll();
    EXPECT_EQ(w.ack(0, 3), 0);
    EXPECT_EQ(w.lent.size(), 0u);
    int32_t counts[1] = {};
    EXPECT_EQ(pl->getNonReclaimableSamplesCount(pl, counts, w.h(), 1, ids), 0);
    EXPECT_EQ(counts[0], 0) << "the acknowledgement reached the sample with the given-back number";
}

TEST(MemoryAck, VolatileSamplesLeaveWhenAcknowledged) {
    Writer w;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.write(0, 1), 0);
    }
    w.returnAll();
    int32_t counts[2] = {};
    const int32_t ids[2] = {-1, 0};
    EXPECT_EQ(w.pl()->getNonReclaimableSamplesCount(w.pl(), counts, w.h(), 2, ids), 0);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 3);
    EXPECT_EQ(w.ack(0, 3), 0);
    EXPECT_EQ(w.stored(), Sns({3}));
    REDASequenceNumber first[2] = {{-1, 0xFFFFFFFFu}, {0, 0}};
    MOXNtpTime times[2] = {};
    EXPECT_EQ(w.pl()->getFirstNonReclaimableSn(w.pl(), first, times, w.h(), 2, ids), 0);
    EXPECT_EQ(v(first[0]), 3);
    EXPECT_EQ(v(first[1]), 3);
    EXPECT_EQ(w.ack(0, 4), 0);
    EXPECT_TRUE(w.stored().empty());
    first[0] = REDASequenceNumber{-1, 0xFFFFFFFFu};
    first[1] = REDASequenceNumber{0, 77};
    times[1] = t(5);
    const int32_t all[1] = {-1};
    EXPECT_EQ(w.pl()->getFirstNonReclaimableSn(w.pl(), first, times, w.h(), 1, all), 0);
    EXPECT_EQ(v(first[0]), 4) << "nothing held back: nextSn";
    int32_t appAck[3] = {-5, -5, -5};
    const int32_t mixed[3] = {0, -1, 1};
    EXPECT_EQ(w.pl()->getAppAckNonReclaimableSamplesCount(w.pl(), appAck, w.h(), 3, mixed), 11);
    EXPECT_EQ(appAck[0], 0);
    EXPECT_EQ(appAck[1], -5);
}

// A history that acknowledges on the loan's return, as a best-effort writer's
// does: each return takes its entry out at once (or leaves it reclaimable
// when acknowledged samples are kept), whatever the order of the returns
// over one instance or many. Two writes of one instance before their
// returns, the first replaced while lent under keep-last, and a kept sample
// replaced right after its return, leave with the counts right.
TEST(MemoryAck, EveryReturnedLoanAcknowledgesItsSample) {
    struct Case {
        const char *name;
        int instances;
        void (*set)(Property &);
        bool keep;
        bool keepAll;
    };
    auto volatileLast = [](Property &p) {
        p.p.historyKind = 0;
        p.p.historyDepth = 1;
        p.p.acknowledgeOnLoanReturn = 1;
    };
    auto keptLast = [](Property &p) {
        p.p.historyKind = 0;
        p.p.historyDepth = 1;
        p.p.acknowledgeOnLoanReturn = 1;
        p.p.keepAcknowledgedSamples = 1;
    };
    // A best-effort writer's defaults.
    auto volatileAll = [](Property &p) {
        p.p.historyKind = 1;
        p.p.historyDepth = 1;
        p.p.acknowledgeOnLoanReturn = 1;
    };
    for (const Case c : {Case{"keep-last, one instance", 1, +volatileLast, false, false},
                         Case{"keep-last, many instances", 40, +volatileLast, false, false},
                         Case{"keep-last kept, many instances", 40, +keptLast, true, false},
                         Case{"keep-all, many instances", 40, +volatileAll, false, true}}) {
        SCOPED_TRACE(c.name);
        Writer w(c.set);
        const WriterHistorySession &session = w.h()->sessionManager->sessions[0];
        const size_t kept = c.keep ? static_cast<size_t>(c.instances) : 0;
        for (int k = 0; k < c.instances; ++k) {
            EXPECT_EQ(w.write(0, static_cast<uint8_t>(k)), 0);
        }
        EXPECT_EQ(w.h()->nonReclaimableSampleCount, c.instances);
        // Returned newest first, so that entries leave from the middle of
        // the lists too.
        for (auto s = w.lent.rbegin(); s != w.lent.rend(); ++s) {
            int room = 0;
            EXPECT_EQ(w.pl()->returnSampleLoan(w.pl(), &room, w.h(), *s, nullptr, nullptr), 0);
            EXPECT_EQ(room, 1);
            EXPECT_TRUE(invariantsHold(w.h()));
        }
        w.lent.clear();
        EXPECT_EQ(w.stored().size(), kept);
        EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
        EXPECT_EQ(session.sampleCount, static_cast<int>(kept));
        EXPECT_EQ(session.nonReclaimableSampleCount, 0);
        EXPECT_EQ(w.h()->statistics->sampleCount, kept);
        EXPECT_EQ(w.driver.liveBuffers.size(), kept);
        // Instance 0 again, twice before the returns: under keep-last the
        // second write replaces the first while it is lent and not
        // acknowledged.
        EXPECT_EQ(w.write(0, 0), 0);
        EXPECT_EQ(w.write(0, 0), 0);
        EXPECT_EQ(w.h()->nonReclaimableSampleCount, c.keepAll ? 2 : 1);
        w.returnAll();
        EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
        EXPECT_EQ(w.stored().size(), kept);
        EXPECT_EQ(w.driver.liveBuffers.size(), kept);
        if (c.keep) {
            EXPECT_EQ(w.stored().back(), c.instances + 2) << "instance 0's newest";
        }
    }
}

TEST(MemoryAck, ADisposeWaitsForEarlierSamplesOfItsInstance) {
    // Data goes to session 1, everything else to session 0.
    Writer w(
        [](Property &p) {
            p.p.sessionCount = 2;
            p.p.keepAcknowledgedSamples = 1;
            p.nonCacheable[0] = 0;
            p.nonCacheable[1] = 1;
            p.p.nonCacheableSessionCount = 2;
        },
        true);
    w.driver.record.evaluateSample = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                        const void *data, const void *, int32_t session, int *pass,
                                        int *cacheable) {
        *pass = (data != nullptr) == (session == 1) ? 1 : 0;
        *cacheable = 0;
        return 0;
    };
    w.hist->h->callbacks.evaluateSample = w.driver.record.evaluateSample;
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.write(2, 1), 0);
    w.returnAll();
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    EXPECT_EQ(w.ack(0, 100), 0); // the dispose's session
    WhInstance *i = w.hist->find(key(1));
    EXPECT_EQ(REDAInlineList_getSize(&i->pendingNotAliveEntries), 1);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    EXPECT_EQ(w.ack(1, 100), 0); // the data sample's
    EXPECT_EQ(REDAInlineList_getSize(&i->pendingNotAliveEntries), 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
}

TEST(MemoryAck, TheDurabilityWriterDepthKeepsTheNewest) {
    Writer w([](Property &p) {
        p.p.keepAcknowledgedSamples = 1;
        p.p.durabilityWriterDepth = 2;
    });
    ASSERT_EQ(w.h()->writerDepthInForce, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.write(0, 1), 0);
    }
    w.returnAll();
    EXPECT_EQ(w.stored(), Sns({1, 2, 3}));
    EXPECT_EQ(w.ack(0, 4), 0);
    EXPECT_EQ(w.stored(), Sns({2, 3}));
    WhInstance *i = w.hist->find(key(1));
    EXPECT_EQ(i->durableSampleCount, 2);
    ASSERT_NE(i->lowestDurableVirtualSample, nullptr);
    EXPECT_EQ(v(i->lowestDurableVirtualSample->sn), 2);
    // Within the depth: a sample of the instance at or above the marker, and
    // one without an instance; a sample without entries is not.
    WhSample probe{};
    void *slots[1] = {whOwnerOf<WhEntry>(REDAInlineList_getLast(&w.h()->entryList))};
    probe.entries = slots;
    probe.entryLength = 1;
    int within = -1;
    EXPECT_EQ(w.pl()->isSampleWithinDurabilityWriterDepth(w.pl(), &within, &probe), 0);
    EXPECT_EQ(within, 1);
    WhEntry loose{};
    slots[0] = &loose;
    EXPECT_EQ(w.pl()->isSampleWithinDurabilityWriterDepth(w.pl(), &within, &probe), 0);
    EXPECT_EQ(within, 1);
    probe.entryLength = 0;
    EXPECT_EQ(w.pl()->isSampleWithinDurabilityWriterDepth(w.pl(), &within, &probe), 0);
    EXPECT_EQ(within, 0);
}

TEST(MemoryAck, KeepDurationModeSetsOnlyTheAcknowledgement) {
    Writer w([](Property &p) {
        p.p.minSampleKeepDuration = t(100);
        p.p.maxSampleKeepDuration = t(100);
    });
    // A reader that does not acknowledge, and acknowledgement by readers only.
    WriterHistorySessionManager_setSampleKeepDurationMode(w.h()->sessionManager, 0, 1, 1);
    EXPECT_EQ(w.write(0, 1), 0);
    w.returnAll();
    EXPECT_EQ(w.ack(0, 2), 0);
    const WhSample *s = nullptr;
    WhSample *found = nullptr;
    const REDASequenceNumber one = snFromInt64(1);
    WriterHistorySessionManager_findSampleBySn(w.h()->sessionManager, &found, &one, 0, nullptr);
    s = found;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->acknowledged, 1);
    EXPECT_EQ(s->keepDurationElapsed, 0);
    EXPECT_EQ(w.h()->sessionManager->sessions[0].nonReclaimableSampleCount, 1);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 1);
    EXPECT_EQ(w.stored(), Sns({1}));
}

// The topic-query session is volatile: what its reader acknowledged leaves
// it, while the durable history keeps the entries for the live session and
// for later queries.
TEST(MemoryAck, AcknowledgedAnswersLeaveTheTopicQuerySession) {
    Writer w([](Property &p) {
        p.p.keepAcknowledgedSamples = 1;
        p.p.historyDepth = 4;
        p.p.sessionCount = 2;
        p.p.topicQueriesEnabled = 1;
    });
    const int32_t query = w.h()->topicQuerySessionId;
    ASSERT_EQ(query, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w.write(0, 1), 0);
    }
    w.returnAll();
    EXPECT_EQ(w.ack(0, 3), 0);
    const WriterHistorySession &answers = w.h()->sessionManager->sessions[query];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int64_t sn = 1; sn <= 2; ++sn) {
            WhSample *live = nullptr;
            const REDASequenceNumber want = snFromInt64(sn);
            WriterHistorySessionManager_findSampleBySn(w.h()->sessionManager, &live, &want, 0,
                                                       nullptr);
            ASSERT_NE(live, nullptr);
            WhSample *answer = nullptr;
            ASSERT_EQ(w.pl()->addHistoricalSample(w.pl(), &answer, w.h(), live, nullptr, nullptr),
                      0);
            ASSERT_NE(answer, nullptr);
            w.lent.push_back(answer);
        }
        // One answer still lent to the driver when acknowledged, one not.
        EXPECT_EQ(w.pl()->returnSampleLoan(w.pl(), nullptr, w.h(), w.lent[0], nullptr, nullptr), 0);
        w.lent.erase(w.lent.begin());
        EXPECT_EQ(answers.sampleCount, 2);
        EXPECT_EQ(w.ack(query, 1000), 0);
        EXPECT_EQ(answers.sampleCount, 0);
        EXPECT_EQ(answers.nonReclaimableSampleCount, 0);
        w.returnAll();
        EXPECT_EQ(w.stored(), Sns({1, 2}));
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&w.h()->entryList); n != nullptr;
             n = n->next) {
            EXPECT_EQ(REDAInlineList_getSize(&whOwnerOf<WhEntry>(n)->sessionSampleInfoList), 1)
                << "only the live session's link stays";
        }
    }
    EXPECT_EQ(w.driver.finalizeSamples, 4) << "every answer finalised once";
}

TEST(MemoryAck, AMarkerOfADurableHistoryStays) {
    Writer w([](Property &p) { p.p.keepAcknowledgedSamples = 1; });
    PAVO_WriterHistory_Plugin *pl = w.pl();
    EXPECT_EQ(pl->beginCoherentChanges(pl, w.h(), nullptr), 0);
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.write(4, 0), 0);
    w.returnAll();
    EXPECT_EQ(w.ack(0, 3), 0);
    EXPECT_EQ(w.stored(), Sns({1, 2})) << "acknowledged, and kept";
    EXPECT_EQ(w.h()->entryCount, 1);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
}

TEST(MemoryRemove, AFullKeepAllHistory) {
    // Every stored sample held back: full. A stored sample that is
    // reclaimable but cannot be dropped: a loaned entry, 4.
    struct Case {
        const char *name;
        bool releasedDispose;
        int expected;
        const char *warning;
    } cases[] = {
        {"nothing reclaimable", false, 3, "writer history full"},
        {"a released dispose stays", true, 4, "loaned entry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer w([](Property &p) { p.p.maxSamples = 3; });
        if (c.releasedDispose) {
            // The dispose is acknowledged first and waits for the write
            // before it; the write leaves, the dispose is counted out but
            // stays stored in this volatile history.
            EXPECT_EQ(w.write(0, 1), 0);
            EXPECT_EQ(w.write(2, 1), 0);
            WhSample *write = w.lent[0];
            WhSample *dispose = w.lent[1];
            int changed = 0;
            EXPECT_EQ(w.pl()->makeSampleReclaimable(w.pl(), &changed, w.h(), dispose, 0, nullptr,
                                                    nullptr),
                      0);
            EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2) << "the dispose waits";
            EXPECT_EQ(
                w.pl()->makeSampleReclaimable(w.pl(), &changed, w.h(), write, 0, nullptr, nullptr),
                0);
            EXPECT_EQ(w.stored(), Sns({2}));
            EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
            // The driver still holds the dispose: returning it would remove it.
            EXPECT_EQ(w.pl()->returnSampleLoan(w.pl(), nullptr, w.h(), write, nullptr, nullptr), 0);
            w.lent = {dispose};
        } else {
            EXPECT_EQ(w.write(0, 1), 0);
        }
        EXPECT_EQ(w.write(0, 2), 0);
        EXPECT_EQ(w.write(0, 3), 0);
        ASSERT_EQ(w.h()->entryCount, 3);
        const Sns before = w.stored();
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(w.write(0, 4), c.expected);
        EXPECT_GE(log.count(c.warning), 1) << log.all();
        EXPECT_EQ(w.stored(), before);
    }
}

TEST(MemoryRemove, KeepLastBelowTheInstanceLimitTakesOthersWhileTheyKeepOne) {
    // Keep last 2 with room for 3 samples among up to 6 instances: a new
    // sample takes the oldest entry of an instance that keeps another one,
    // and only when none is left the oldest entry of all.
    Writer w([](Property &p) {
        p.p.historyKind = 0;
        p.p.historyDepth = 2;
        p.p.maxSamples = 3;
        p.p.maxInstances = 6;
    });
    struct Step {
        uint8_t key;
        Sns stored;
    } steps[] = {
        {1, {1}},       {2, {1, 2}},
        {2, {1, 2, 3}}, {3, {1, 3, 4}}, // instance 2 keeps its newer sample
        {4, {3, 4, 5}},                 // every instance holds one: the oldest goes
        {4, {3, 4, 6}}, // the written instance gives its own before others their last
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(::testing::Message() << "key " << int(s.key));
        EXPECT_EQ(w.write(0, s.key), 0);
        w.returnAll();
        EXPECT_EQ(w.stored(), s.stored);
    }
}

TEST(MemoryRemove, UnregisteringALentInstance) {
    Writer w([](Property &p) { p.p.maxInstances = 4; });
    PAVO_WriterHistory_Plugin *pl = w.pl();
    EXPECT_EQ(w.write(1, 1), 0); // unregister: the instance is created unregistered
    const MIGRtpsKeyHash k = key(1);
    PAVO_WriterHistory_Instance *lent = nullptr;
    ASSERT_EQ(pl->findInstance(pl, &lent, w.h(), &k, 0), 0);
    EXPECT_EQ(lent->registered, 0);
    w.returnAll();
    EXPECT_EQ(w.ack(0, 2), 0); // the entry leaves, and with it the instance
    EXPECT_TRUE(w.stored().empty());
    EXPECT_EQ(w.h()->instanceCount, 0);
    EXPECT_EQ(w.h()->statistics->unregisteredInstanceCount, 0);
    EXPECT_EQ(inUse(w.h()->keyedEntryPool), 1) << "kept while lent";
    int dropped = 0;
    EXPECT_EQ(pl->returnInstanceLoan(pl, &dropped, w.h(), lent, nullptr), 0);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(inUse(w.h()->keyedEntryPool), 0);
}

// The instance a write found last leaves with its unregistration; the next
// write of its key must make a new one, not find the one that left.
TEST(MemoryRemove, AKeyWrittenAfterItsInstanceLeftGetsANewInstance) {
    Writer w;
    for (const uint8_t k : {1, 1, 2, 1}) {
        EXPECT_EQ(w.write(0, k), 0);
    }
    EXPECT_EQ(w.write(1, 1), 0); // unregister
    w.returnAll();
    EXPECT_EQ(w.ack(0, 6), 0); // every entry leaves, and instance 1 with them
    EXPECT_EQ(w.h()->instanceCount, 1);
    EXPECT_EQ(w.h()->statistics->aliveInstanceCount, 1);
    EXPECT_EQ(w.write(0, 1), 0);
    EXPECT_EQ(w.h()->instanceCount, 2);
    EXPECT_EQ(w.h()->statistics->aliveInstanceCount, 2);
    EXPECT_EQ(inUse(w.h()->keyedEntryPool), 2);
    WhInstance *i = nullptr;
    const MIGRtpsKeyHash k = key(1);
    ASSERT_EQ(WriterHistoryMemory_findInstanceEntry(w.h(), &i, &k), 0);
    EXPECT_EQ(i->base.registered, 1);
    EXPECT_EQ(i->sampleCount, 1);
    EXPECT_EQ(w.stored(), Sns({6}));
}

TEST(MemoryTiming, ExpiredSamplesArePruned) {
    Writer w([](Property &p) {
        p.p.lifespan = t(10);
        p.p.keepAcknowledgedSamples = 1;
    });
    EXPECT_EQ(w.write(0, 1, t(1)), 0);
    EXPECT_EQ(w.write(0, 1, t(5)), 0);
    w.returnAll();
    int pruned = 0;
    const MOXNtpTime at = t(12);
    EXPECT_EQ(w.pl()->pruneExpiredSamples(w.pl(), &pruned, w.h(), &at, nullptr), 0);
    EXPECT_EQ(pruned, 1);
    EXPECT_EQ(w.stored(), Sns({2}));
    EXPECT_TRUE(invariantsHold(w.h()));
}

// A loan given back without the time: the history's clock tells a finite
// lifespan's expiry, and is not read without one.
TEST(MemoryTiming, LoanReturnedWithoutTimeReadsTheClockForALifespanOnly) {
    struct CountingClock {
        MOXClock parent{};
        MOXNtpTime at{};
        int reads = 0;
    };
    struct Case {
        const char *name;
        bool finite;
        int reads;
        Sns stored;
    };
    const Case cases[] = {
        {"lifespan 10 s, returned at 12 s", true, 2, Sns({2})},
        {"infinite lifespan", false, 0, Sns({1, 2})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer w(c.finite ? [](Property &p) {
            p.p.lifespan = t(10);
            p.p.keepAcknowledgedSamples = 1;
        }
                          : [](Property &p) { p.p.keepAcknowledgedSamples = 1; });
        CountingClock clock;
        clock.at = t(12);
        clock.parent.getTime = [](MOXClock *self, MOXNtpTime *out) {
            auto *me = reinterpret_cast<CountingClock *>(self);
            ++me->reads;
            *out = me->at;
            return 1;
        };
        EXPECT_EQ(w.write(0, 1, t(1)), 0);
        EXPECT_EQ(w.write(0, 1, t(5)), 0);
        w.h()->clock = &clock.parent;
        w.returnAll();
        EXPECT_EQ(clock.reads, c.reads);
        EXPECT_EQ(w.stored(), c.stored);
        w.h()->clock = nullptr;
    }
}

} // namespace

// Three sessions share each sample's serialized data; two acknowledge at
// once and the third late, in steps. A sample stays in all three, with its
// shared array, until the late session has it; the arrays with their
// counts, the links of the further sessions and the entries then go back
// once each, past the pools' first room, and in KEEP_LAST the same holds
// for samples replaced before the late session acknowledged them.
TEST(MemoryAdd, ThreeSessionsShareTheDataUntilTheLateOneAcknowledges) {
    for (const int depth : {0, 2}) {
        SCOPED_TRACE(depth);
        Writer w(depth == 0 ? [](Property &p) { p.p.sessionCount = 3; }
                            : [](Property &p) {
                                  p.p.sessionCount = 3;
                                  p.p.historyKind = 0;
                                  p.p.historyDepth = 2;
                              },
                 true);
        const int writes = 40; // ten times the pools' initial room
        for (int i = 0; i < writes; ++i) {
            ASSERT_EQ(w.write(0, static_cast<uint8_t>(1 + i % 3)), 0);
        }
        ASSERT_EQ(w.lent.size(), static_cast<size_t>(3 * writes));
        for (size_t i = 0; i < w.lent.size(); i += 3) {
            EXPECT_EQ(w.lent[i]->generatorSample.serializedData,
                      w.lent[i + 2]->generatorSample.serializedData);
            EXPECT_EQ(*w.lent[i]->refCount, 3);
        }
        w.returnAll();
        const int kept = depth == 0 ? writes : 3 * depth;
        EXPECT_EQ(w.stored().size(), static_cast<size_t>(kept));
        WriterHistorySessionManager *m = w.h()->sessionManager;
        EXPECT_EQ(inUse(m->sampleSerializedDataPool), kept);
        EXPECT_EQ(inUse(w.h()->sessionSampleInfoPool), 2 * kept);
        EXPECT_EQ(w.ack(0, writes + 1), 0);
        EXPECT_EQ(w.ack(2, writes + 1), 0);
        EXPECT_EQ(w.stored().size(), static_cast<size_t>(kept)) << "session 1 has none yet";
        EXPECT_EQ(inUse(m->sampleSerializedDataPool), kept);
        EXPECT_EQ(inUse(w.h()->sessionSampleInfoPool), 2 * kept);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&w.h()->entryList); n != nullptr;
             n = n->next) {
            const WriterHistoryMemorySessionSampleInfo *first =
                WriterHistoryMemoryEntry_getFirstSessionSampleInfo(whOwnerOf<WhEntry>(n));
            ASSERT_NE(first, nullptr);
            ASSERT_NE(first->sessionSample, nullptr);
            EXPECT_EQ(*first->sessionSample->refCount, 3) << "the entry leaves all three at once";
        }
        // The late session in steps of 7.
        for (int below = 8; below <= writes + 7; below += 7) {
            EXPECT_EQ(w.ack(1, below > writes + 1 ? writes + 1 : below), 0);
            int left = 0;
            for (int64_t sn : w.stored()) {
                EXPECT_GE(sn, below > writes + 1 ? writes + 1 : below);
                ++left;
            }
            EXPECT_EQ(inUse(m->sampleSerializedDataPool), left);
        }
        EXPECT_TRUE(w.stored().empty());
        EXPECT_EQ(inUse(m->sampleSerializedDataPool), 0);
        EXPECT_EQ(inUse(m->samplePool), 0);
        EXPECT_EQ(inUse(w.h()->sessionSampleInfoPool), 0);
        EXPECT_EQ(inUse(w.h()->entryPool), 0);
        EXPECT_EQ(inUse(w.h()->virtualSampleInfoPool), 0);
        EXPECT_TRUE(w.driver.liveBuffers.empty());
    }
}
