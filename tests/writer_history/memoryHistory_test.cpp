// The in-memory writer history: creation and destruction, instances, the
// links between entries and session samples, and virtual writer
// information.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memoryFixture.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_heapMonitor.h"
#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;

// Monitoring must be on before the library allocates anything.
const int kHeapMonitoring = MOXOsapiHeap_enableMonitoring();

using whtest::v;

// An entry as the add path stores it: in the history's list, for instance.
WhEntry *storeEntry(WhHistory *h, int64_t sn, WhInstance *instance = nullptr, int kind = 0) {
    // Builds by hand what a write would leave behind, so that session and virtual writer functions
    // can be tested alone. The entry comes from the history's own pool because dropEntry returns
    // it there.
    auto *e = static_cast<WhEntry *>(REDAFastBufferPool_getBufferWithSize(h->entryPool, -1));
    // Clears what an earlier user of the pool block may have left; it has to come before the owner
    // pointers, which it would wipe out.
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    // The lists link nodes, not entries; the owner pointer leads from a node back to its entry.
    e->historyNode.owner = e;
    e->instanceNode.owner = e;
    e->notAliveNode.owner = e;
    e->sn = snFromInt64(sn);
    e->kind = kind;
    e->sampleCount = 1;
    e->instance = instance;
    e->protocolUnackedSessionCount = 1; // not reclaimable: loan returns keep it
    // Entries go to the back, so a test has to store them in rising order of sn for the list to be
    // sorted.
    REDAInlineList_addNodeToBackEA(&h->entryList, &e->historyNode.node);
    ++h->entryCount;
    // Keeps the next number just past the stored one: after sn 3 it is 4.
    h->nextSn = snFromInt64(sn + 1);
    return e;
}

// Without an original writer the virtual identity is the writer's own GUID and the entry's own sn.
// With one, both differ: entry 1 can stand for sample 70 of another writer. The entry's sn must be
// set before the call, as it is copied here.
WriterHistoryMemoryVirtualSampleInfo *addVirtualSample(WhHistory *h, WhEntry *e,
                                                       const MIGRtpsGuid *original = nullptr,
                                                       int64_t originalSn = 0) {
    auto *vs = static_cast<WriterHistoryMemoryVirtualSampleInfo *>(
        REDAFastBufferPool_getBufferWithSize(h->virtualSampleInfoPool, -1));
    std::memset(static_cast<void *>(vs), 0, sizeof(*vs));
    vs->node.owner = vs;
    vs->entry = e;
    vs->sn = e->sn;
    vs->virtualGuid = original != nullptr ? *original : h->writerGuid;
    vs->virtualSn = original != nullptr ? snFromInt64(originalSn) : e->sn;
    vs->hasOriginalWriter = original != nullptr ? 1 : 0;
    vs->isAppAcked = 1; // as the add path starts them
    vs->isDurAcked = 1;
    // dropEntry walks this list to undo the virtual writer information and return the block to its
    // pool.
    REDAInlineList_addNodeToBackEA(&e->virtualSampleInfoList, &vs->node.node);
    return vs;
}

// Takes a stored entry out again, as removal will.
void dropEntry(WhHistory *h, WhEntry *e) {
    // The first node is fetched anew in each round, since the body unlinks it and returns its
    // block; following a next pointer from it would read returned memory.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&e->virtualSampleInfoList)) {
        auto *vs = whOwnerOf<WriterHistoryMemoryVirtualSampleInfo>(n);
        // Has to run while the virtual sample is still filled in and linked, because it is the
        // argument that tells which information to update.
        WriterHistoryMemory_removeVirtualWriterInfo(h, vs, nullptr);
        REDAInlineList_removeNodeEA(&e->virtualSampleInfoList, n);
        REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, vs);
    }
    // The entry must have left its sessions by now. Tests call removeEntryFromSessions first, or
    // come here after a failed add that linked nothing.
    REDAInlineList_removeNodeEA(&h->entryList, &e->historyNode.node);
    --h->entryCount;
    REDAFastBufferPool_returnBuffer(h->entryPool, e);
}

// Returns the session samples in the order of ids, each lent once to the caller. The loans have to
// go back through returnLoans before the samples can be finalized.
std::vector<WhSample *> addToSessions(History &hist, WhEntry *e, std::vector<int32_t> ids) {
    std::vector<WhSample *> samples(ids.size() + 1, nullptr);
    // An in and out value: the room in the array on the way in, the number of samples filled on
    // the way out. The array has one slot more than there are ids.
    int count = static_cast<int>(samples.size());
    const MOXNtpTime now = t(5);
    WriterHistoryMemorySerializationInputs inputs{};
    inputs.writerTimestamp = &now;
    inputs.sourceTimestamp = &now;
    inputs.allocateBuffers = 1;
    EXPECT_EQ(WriterHistoryMemoryPlugin_addEntryToSessions(hist.plugin, &count, samples.data(),
                                                           hist.h, static_cast<int>(ids.size()),
                                                           ids.data(), e, &inputs, nullptr),
              0);
    // Cuts off the unused slots, so the size of the result is the number of samples added.
    samples.resize(static_cast<size_t>(count));
    return samples;
}

// Gives back one loan per sample, matching the one addToSessions leaves on it.
void returnLoans(History &hist, const std::vector<WhSample *> &samples) {
    for (WhSample *s : samples) {
        EXPECT_EQ(hist.plugin->returnSampleLoan(hist.plugin, nullptr, hist.h, s, nullptr, nullptr),
                  0);
    }
}

// ---- creation and destruction ----

TEST(MemoryHistory, CreationFromTheProperty) {
    // Each row changes the default property through set and looks at the finished history through
    // check. The lambdas capture nothing, so they convert to these function pointers.
    struct Case {
        const char *name;
        void (*set)(PAVO_WriterHistory_Property &);
        void (*check)(const WhHistory *);
    };
    const Case cases[] = {
        {"initialSn unset", [](PAVO_WriterHistory_Property &) {},
         [](const WhHistory *h) { EXPECT_EQ(v(h->nextSn), 1); }},
        {"initialSn {0, 5}",
         [](PAVO_WriterHistory_Property &p) {
             p.initialSn = {0, 5};
         },
         [](const WhHistory *h) { EXPECT_EQ(v(h->nextSn), 5); }},
        {"initialSn {1, 0}",
         [](PAVO_WriterHistory_Property &p) {
             // The first member is the high word: {1, 0} is 1 * 2^32 + 0 = 4294967296. A history
             // that dropped the high word would start at 0.
             p.initialSn = {1, 0};
         },
         [](const WhHistory *h) { EXPECT_EQ(v(h->nextSn), int64_t{1} << 32); }},
        {"single instance", [](PAVO_WriterHistory_Property &p) { p.singleInstance = 1; },
         [](const WhHistory *h) {
             // The single instance wins over the property's initialInstances of 2: one buffer is
             // made up front and the pool may not grow past it.
             EXPECT_EQ(h->keyedEntryPool->property.growth.maximal, 1);
             EXPECT_EQ(h->keyedEntryPool->bufferCount, 1);
         }},
        {"topic queries, three sessions",
         [](PAVO_WriterHistory_Property &p) {
             // Ids run from 0 to 2. The last one, 2, goes to topic queries and is volatile, which
             // leaves sessions 0 and 1 for live data.
             p.sessionCount = 3;
             p.topicQueriesEnabled = 1;
         },
         [](const WhHistory *h) {
             EXPECT_EQ(h->topicQuerySessionId, 2);
             EXPECT_EQ(h->sessionManager->sessions[2].isVolatile, 1);
             EXPECT_EQ(h->sessionManager->sessions[1].isVolatile, 0);
             EXPECT_EQ(WriterHistoryMemory_getLiveDataSessionCount(h), 2);
         }},
        {"three sessions", [](PAVO_WriterHistory_Property &p) { p.sessionCount = 3; },
         [](const WhHistory *h) {
             // With no topic query session the id is -1 and all three sessions take live data.
             EXPECT_EQ(h->topicQuerySessionId, -1);
             EXPECT_EQ(WriterHistoryMemory_getLiveDataSessionCount(h), 3);
             EXPECT_EQ(h->sessionIds[2], 2);
         }},
        {"key size 0",
         [](PAVO_WriterHistory_Property &p) {
             // Static, because the property keeps a pointer to the array and creation reads it
             // after this lambda has returned.
             static const PAVO_WriterHistory_BufferProperty sizes[2] = {{0, 4}, {32, 4}};
             p.encapsulationCount = 2;
             p.instanceKeyDataSize = sizes;
         },
         [](const WhHistory *h) {
             // A zero key size gives that encapsulation no pool, while the second, with 32 bytes,
             // still gets one. Two encapsulations also need a pool for the arrays of key buffers.
             EXPECT_EQ(h->keyedDataPoolArray[0], nullptr);
             ASSERT_NE(h->keyedDataPoolArray[1], nullptr);
             EXPECT_NE(h->keyDataArrayPool, nullptr);
             EXPECT_EQ(h->keyDataSizeCapped, 0);
         }},
        {"key capped at 10", [](PAVO_WriterHistory_Property &p) { p.instanceKeyDataMaxSize = 10; },
         [](const WhHistory *h) {
             // The cap of 10 is rounded up to a multiple of four, 12, and four more bytes hold the
             // count word that lies in front of the key, giving 16.
             EXPECT_EQ(h->keyDataPoolBufferSize[0], 12 + 4);
             EXPECT_EQ(h->keyedDataPoolArray[0]->bufferSize, 16);
             EXPECT_EQ(h->keyDataSizeCapped, 1);
             // With one encapsulation the key buffer descriptor lies inside the instance, so no
             // array pool is made.
             EXPECT_EQ(h->keyDataArrayPool, nullptr);
         }},
        {"keep last fits",
         [](PAVO_WriterHistory_Property &p) {
             // Three instances of depth 2 need at most 3 * 2 = 6 samples, exactly maxSamples, so
             // keep-last never runs out of room. With maxSamples at 5 that reasoning would no
             // longer hold.
             p.historyKind = 0;
             p.historyDepth = 2;
             p.maxInstances = 3;
             p.maxSamples = 6;
             p.durabilityWriterDepth = 1;
         },
         [](const WhHistory *h) {
             EXPECT_EQ(h->keepLastAlwaysFits, 1);
             EXPECT_EQ(h->writerDepthInForce, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the history, so it is destroyed after it; the history calls the driver
        // until its own destruction ends.
        Driver d;
        Property p;
        c.set(p.p);
        History hist(d, p.p);
        // Stops here on failure, as the check below would follow a null history.
        ASSERT_EQ(hist.createResult, 0);
        c.check(hist.h);
        EXPECT_TRUE(invariantsHold(hist.h));
    }
}

// A refused property must give result 2, a null handle and a log line naming the reason. The
// destructor of History still destroys the plugin, which was created before the property was
// looked at.
TEST(MemoryHistory, RefusedProperties) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    struct Case {
        const char *name;
        // Takes the whole Property rather than its inner record, since one case has to write the
        // nonCacheable array that the record points to.
        void (*set)(Property &);
        const char *line;
    };
    const Case cases[] = {
        {"no session", [](Property &p) { p.p.sessionCount = 0; }, "history property"},
        {"non-cacheable id out of range",
         [](Property &p) {
             // With two sessions the valid ids are 0 and 1, so 3 is out of range. The count must
             // be 1 for the array to be read.
             p.nonCacheable[0] = 3;
             p.p.nonCacheableSessionCount = 1;
             p.p.sessionCount = 2;
         },
         "non-cacheable session id"},
        {"too many encapsulations", [](Property &p) { p.p.encapsulationCount = 9; },
         "history property"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        Property p;
        c.set(p);
        History hist(d, p.p);
        EXPECT_EQ(hist.createResult, 2);
        EXPECT_EQ(hist.h, nullptr);
        EXPECT_GE(log.count(c.line), 1) << log.all();
    }
}

// Creation with a failure at allocation n of the calling thread, for n from
// first on by stride until the creation no longer reaches allocation n:
// each failure frees all that was built. The count of failed creations.
int failEveryAllocation(const PAVO_WriterHistory_Property &p, int64_t stride) {
    int failures = 0;
    // The loop has no condition of its own: it ends once the creation finishes without reaching
    // allocation n. If creation made 30 allocations and the stride were 1, n = 31 would be the
    // last round.
    for (int64_t n = 1;; n += stride) {
        Driver d;
        PAVO_WriterHistory_Plugin *plugin = nullptr;
        EXPECT_EQ(PAVO_WriterHistory_MemoryPlugin_create(&plugin), 0);
        // Taken after the plugin is created, and compared below before it is destroyed, so the
        // plugin's own blocks cancel out.
        const int64_t before = liveBlocks();
        PAVO_WriterHistory_Handle handle = nullptr;
        const MIGRtpsGuid g{1, 2, 3, 4};
        // Armed just before the call, so that nothing else uses up the count.
        MOXOsapiHeap_setFailureCountdownI(n);
        const int rc = plugin->createHistory(plugin, &handle, &p, &d.record, &g, &g, nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
        // Zero means the countdown ran out and allocation n was made to fail. It has to be read
        // before the next line sets it to zero for another reason.
        const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
        // Disarms the countdown; otherwise a later allocation, in the checks or the destruction,
        // could be the one to fail.
        MOXOsapiHeap_setFailureCountdownI(0);
        if (rc == 0) {
            // Some allocations are optional (a pool's type name): the
            // history is whole all the same.
            EXPECT_TRUE(invariantsHold(static_cast<WhHistory *>(handle)));
            EXPECT_EQ(plugin->destroyHistory(plugin, handle, nullptr), 0);
        } else {
            ++failures;
            EXPECT_EQ(rc, 2) << "allocation " << n;
            EXPECT_EQ(handle, nullptr);
        }
        // Holds for both outcomes: a failed creation has undone its work, and a successful one has
        // just been destroyed.
        EXPECT_EQ(liveBlocks(), before) << "allocation " << n;
        plugin->destroy(plugin);
        // No allocation failed in this round, so creation had no excuse and must have succeeded.
        if (!reached) {
            EXPECT_EQ(rc, 0);
            return failures;
        }
    }
}

TEST(MemoryHistory, AFailureAtEveryCreationStepLeavesNothing) {
    // Without monitoring the block counts would show no leak, and the comparisons would pass for
    // nothing.
    ASSERT_EQ(kHeapMonitoring, 1);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // Every allocation of a plain history.
    Property plain;
    // Every round repeats the whole creation, so the time grows with the square of the number of
    // allocations. Small initial counts keep that number down.
    plain.p.initialSamples = 1;
    plain.p.initialInstances = 1;
    // Guards the test itself: if failures were not injected at all, the first round would succeed
    // and the count would be 0.
    EXPECT_GT(failEveryAllocation(plain.p, 1), 20);
    // Every optional part, one allocation in five.
    Property p;
    // Turns the optional parts on together, so that a failure in one must also undo those built
    // before it.
    p.p.sessionCount = 3;
    p.p.topicQueriesEnabled = 1;
    p.nonCacheable[0] = 1;
    p.p.nonCacheableSessionCount = 1;
    p.p.encapsulationCount = 2;
    p.p.keyedListBySnEnabled = 1;
    p.p.virtualWriterInfoListEnabled = 1;
    p.p.appAckEnabled = 1;
    p.p.durableSubscriptionsEnabled = 1;
    p.p.cookieSize = 16;
    p.p.batchingEnabled = 1;
    p.p.initialSamples = 1;
    p.p.initialInstances = 1;
    p.p.initialVirtualWriters = 1;
    // With a stride of 5 the rounds are n = 1, 6, 11 and so on. More than 20 failures means the
    // rounds got at least to n = 101.
    EXPECT_GT(failEveryAllocation(p.p, 5), 20);
    // The driver's allocator.
    Driver d;
    d.failNewAllocator = true;
    const int64_t before = liveBlocks();
    {
        // The inner scope ends the history, and with it the plugin, before the blocks are counted
        // again.
        History hist(d, p.p);
        EXPECT_EQ(hist.createResult, 2);
    }
    EXPECT_EQ(log.count("!create newAllocator"), 1) << log.all();
    EXPECT_EQ(liveBlocks(), before);
}

// One history serves all the calls, and both valid and refused session ids are tried where a slot
// takes one.
TEST(MemoryHistory, TrivialSlots) {
    Driver d;
    Property p;
    p.p.sessionCount = 2;
    p.p.initialSn = {0, 10};
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    PAVO_WriterHistory_Plugin *pl = hist.plugin;
    EXPECT_EQ(pl->classId, 1);
    EXPECT_EQ(pl->getLastAvailableVirtualSn, nullptr);
    EXPECT_EQ(pl->getCryptoTokens, nullptr);
    REDASequenceNumber sns[2] = {};
    // Id -1 asks for the history's own next number, here the initial 10, while id 1 asks for the
    // next number of that session.
    const int32_t ids[2] = {-1, 1};
    EXPECT_EQ(pl->getNextSn(pl, sns, hist.h, 2, ids), 0);
    EXPECT_EQ(v(sns[0]), 10);
    EXPECT_EQ(v(sns[1]), 1); // two sessions number their own samples
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // Two sessions have ids 0 and 1, so 2 is the first id out of range.
    const int32_t bad[1] = {2};
    EXPECT_EQ(pl->getNextSn(pl, sns, hist.h, 1, bad), 2);
    EXPECT_EQ(log.count("Session ID 2"), 1) << log.all();
    PAVO_WriterHistory_Statistics s{};
    // Any value not arising by itself in an empty history will do; reading 7 back shows that the
    // set reached the history.
    s.peakAliveInstanceCount = 7;
    EXPECT_EQ(pl->setStatistics(pl, &s, hist.h), 0);
    PAVO_WriterHistory_Statistics out{};
    EXPECT_EQ(pl->getStatistics(pl, &out, hist.h), 0);
    EXPECT_EQ(out.peakAliveInstanceCount, 7);
    MIGRtpsWriterInfo *info = nullptr;
    EXPECT_EQ(pl->getWriterInfo(pl, &info, hist.h, 1), 0);
    // The address is compared, not the content: the caller gets the session's own record, which
    // lives as long as the history.
    EXPECT_EQ(info, &hist.h->sessionManager->sessions[1].plugin.writerInfo);
    // Unlike getNextSn, this slot has no meaning for -1 and refuses it.
    EXPECT_EQ(pl->getWriterInfo(pl, &info, hist.h, -1), 2);
    REDABuffer buffer{};
    const PAVO_WriterHistory_BufferParameters params{0, 0, 0};
    EXPECT_EQ(pl->getSerializationBufferWithParams(pl, &buffer, hist.h, 100, &params), 0);
    EXPECT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(pl->returnSerializationBufferWithParams(pl, &buffer, hist.h, 100, &params), 0);
    // Starts at -1, so the 0 expected below must have been written by the call.
    int32_t count = -1;
    EXPECT_EQ(pl->getSessionSampleCount(pl, &count, hist.h, 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pl->getSessionSampleCount(pl, &count, hist.h, 5), 2);
    uint32_t n = 0;
    PAVO_WriterHistory_OriginalWriterInfo *array = nullptr;
    EXPECT_EQ(pl->getOriginalWriterInfoArray(pl, &n, &array, hist.h, nullptr), 1);
    EXPECT_EQ(pl->preDestroyHistory(pl, hist.h, nullptr), 0);
}

// ---- instances ----

TEST(MemoryInstances, KeyHashOrderAndBuckets) {
    // No byte enters the sum, so the hash of an empty key is 0 for any number of buckets.
    const MIGRtpsKeyHash empty = key(0, 0);
    EXPECT_EQ(WriterHistoryMemoryKeyedEntry_hash(&empty, 7), 0);
    for (const MIGRtpsKeyHash &other : {key(0, 1), key(0, 16), key(200, 3)}) {
        // Both directions are checked, as a sorted list relies on them being opposite. key(0, 1)
        // holds a single zero byte, so its bytes equal those of the empty key and only the length
        // tells them apart.
        EXPECT_LT(WriterHistoryMemoryKeyedEntry_compare(&empty, &other), 0);
        EXPECT_GT(WriterHistoryMemoryKeyedEntry_compare(&other, &empty), 0);
    }
    // The short key is 9, 10 and the long one 1, 2, 3. The short one sorts first despite its
    // larger first byte, so length is compared before bytes. The other two have equal length, and
    // there the bytes decide.
    const MIGRtpsKeyHash shortKey = key(9, 2), longKey = key(1, 3), later = key(2, 3);
    EXPECT_LT(WriterHistoryMemoryKeyedEntry_compare(&shortKey, &longKey), 0) << "shorter first";
    EXPECT_LT(WriterHistoryMemoryKeyedEntry_compare(&longKey, &later), 0);
    struct Case {
        MIGRtpsKeyHash k;
        int buckets;
    };
    const Case cases[] = {
        {key(1, 16), 7}, {key(77, 5), 1021}, {key(250, 16), 65599}, {key(3, 1), 2}};
    for (const Case &c : cases) {
        // Recomputes the hash independently. The sum is unsigned and wraps at 2^64 for a 16-byte
        // key, and the bucket is taken once at the end; reducing earlier would give other buckets.
        // For key(3, 1) and 2 buckets it is 3 % 2 = 1.
        uint64_t h = 0;
        for (int i = 0; i < c.k.length; ++i) {
            h = h * 65599u + c.k.value[i];
        }
        EXPECT_EQ(WriterHistoryMemoryKeyedEntry_hash(&c.k, c.buckets),
                  static_cast<int>(h % static_cast<uint64_t>(c.buckets)));
    }
}

TEST(MemoryInstances, RegisterFindAndLoans) {
    Driver d;
    Property p;
    p.p.emptyInstanceListsEnabled = 1;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    PAVO_WriterHistory_Plugin *pl = hist.plugin;
    struct Step {
        const char *what;
        int op; // 0 register, 1 find (lend), 2 find (no loan), 3 return loan
        uint8_t key;
        int result;
        int instances, loans;
        int64_t alive, peakAlive;
    };
    // The steps share one history and build on each other. Instance a is lent twice, the peek
    // leaves its count at 2, two returns bring it to 0, and a third is refused with 2 and leaves
    // it at 0. Registering a again succeeds and changes no count.
    const Step steps[] = {
        {"find before", 2, 1, 6, 0, 0, 0, 0},    {"register a", 0, 1, 0, 1, 0, 1, 1},
        {"register b", 0, 2, 0, 2, 0, 2, 2},     {"register a again", 0, 1, 0, 2, 0, 2, 2},
        {"lend a", 1, 1, 0, 2, 1, 2, 2},         {"lend a twice", 1, 1, 0, 2, 2, 2, 2},
        {"peek a", 2, 1, 0, 2, 2, 2, 2},         {"return a", 3, 1, 0, 2, 1, 2, 2},
        {"return a again", 3, 1, 0, 2, 0, 2, 2}, {"return a once more", 3, 1, 2, 2, 0, 2, 2},
    };
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        const MIGRtpsKeyHash k = key(s.key);
        PAVO_WriterHistory_Instance *out = nullptr;
        int rc = -1;
        switch (s.op) {
        case 0:
            rc = hist.registerInstance(k);
            break;
        case 1:
        case 2:
            rc = pl->findInstance(pl, &out, hist.h, &k, s.op == 2 ? 1 : 0);
            // The instance pointer is set exactly when the find succeeds; in the first step,
            // result 6, it must stay null.
            EXPECT_EQ(out != nullptr, rc == 0);
            break;
        default: {
            // Starts at -1 and must come back as 0 even from the refused return: the instance is
            // still in the history, so no return may drop it.
            int dropped = -1;
            rc = pl->returnInstanceLoan(pl, &dropped, hist.h, &hist.find(k)->base, nullptr);
            EXPECT_EQ(dropped, 0);
        }
        }
        EXPECT_EQ(rc, s.result);
        EXPECT_EQ(hist.h->instanceCount, s.instances);
        // Nothing is registered in the first step, so there is no instance to look at.
        if (WhInstance *i = hist.find(k)) {
            EXPECT_EQ(i->loanCount, s.loans);
            EXPECT_EQ(i->base.registered, 1);
        }
        EXPECT_EQ(hist.h->statistics->aliveInstanceCount, s.alive);
        EXPECT_EQ(hist.h->statistics->peakAliveInstanceCount, s.peakAlive);
        EXPECT_TRUE(invariantsHold(hist.h));
    }
    // Two instances, three registrations: registering a known key does not call the driver again.
    EXPECT_EQ(d.initializeInstances, 2);
    // Key hashes over 16 bytes are refused wherever they are looked up.
    MIGRtpsKeyHash tooLong = key(1);
    // One more than the 16 bytes of the value array, so using this length would read past its end.
    // A negative length is refused as well, and neither attempt adds an instance.
    tooLong.length = 17;
    PAVO_WriterHistory_Instance *out = nullptr;
    EXPECT_EQ(pl->findInstance(pl, &out, hist.h, &tooLong, 1), 2);
    EXPECT_EQ(hist.registerInstance(tooLong), 2);
    tooLong.length = -1;
    EXPECT_EQ(hist.registerInstance(tooLong), 2);
    EXPECT_EQ(hist.h->instanceCount, 2);
}

// Lookups by key hash, each right after a lookup of another key, so that a
// remembered last instance is asked first: it must answer as the table does.
TEST(MemoryInstances, ALookupRightAfterAnotherAnswersAsTheTable) {
    Driver d;
    Property p;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    MIGRtpsKeyHash lastByte = key(1);
    // The last byte of key(1) is 16 and becomes 144. The two keys agree in the first 15 bytes, so
    // a comparison that stopped short would mix them up.
    lastByte.value[15] ^= 0x80;
    MIGRtpsKeyHash padded = key(1, 2);
    padded.value[5] = 9; // past its length: the same key as key(1, 2)
    // Four keys with a common beginning, so that a remembered instance looks close to the next key
    // asked for but is the wrong answer.
    const MIGRtpsKeyHash registered[] = {key(1), lastByte, key(1, 2), key(1, 3)};
    for (const MIGRtpsKeyHash &k : registered) {
        ASSERT_EQ(hist.registerInstance(k), 0);
    }
    struct Case {
        const char *what;
        MIGRtpsKeyHash k;
        int instance; // index in registered, -1 none
    };
    // The order of the rows is part of the test, since each lookup meets whatever the one before
    // it left remembered: the same key twice, a near miss, a different length, and a miss after a
    // miss.
    const Case cases[] = {
        {"full length", key(1), 0},
        {"again", key(1), 0},
        {"last byte differs", lastByte, 1},
        {"first again", key(1), 0},
        {"shorter", key(1, 2), 2},
        {"longer, same prefix", key(1, 3), 3},
        {"bytes past the length", padded, 2},
        {"unknown", key(7), -1},
        {"unknown after unknown", key(1, 4), -1},
        {"empty", key(1, 0), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WhInstance *found = hist.find(c.k);
        if (c.instance < 0) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        const MIGRtpsKeyHash &want = registered[c.instance];
        // The whole 16 bytes can be compared even for the padded key: the instance found is the
        // one registered as key(1, 2), whose bytes past the length are zero.
        EXPECT_EQ(found->base.keyHash.length, want.length);
        EXPECT_EQ(std::memcmp(found->base.keyHash.value, want.value, 16), 0);
    }
}

// Two instances fill the history and a third is refused. Replacement kinds that do not consider
// alive instances find no candidate and give 5; the kinds that do find candidates that are not
// fully acknowledged and give 3.
TEST(MemoryInstances, TheInstanceLimitWhenNothingIsDroppable) {
    struct Case {
        int replacementKind;
        int result;
        const char *line;
    };
    const Case cases[] = {
        {PAVO_WRITER_HISTORY_REPLACE_NONE, 5, "No replaceable instance to drop"},
        {PAVO_WRITER_HISTORY_REPLACE_DISPOSED, 5, "Instances for replacement"},
        {PAVO_WRITER_HISTORY_REPLACE_ALIVE, 3, "Fully acknowledged instances for replacement"},
        {PAVO_WRITER_HISTORY_REPLACE_ALIVE_OR_DISPOSED, 3, "No fully acknowledged instance"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replacementKind);
        Driver d;
        Property p;
        p.p.maxInstances = 2;
        p.p.instanceReplacementKind = c.replacementKind;
        History hist(d, p.p);
        ASSERT_EQ(hist.createResult, 0);
        ASSERT_EQ(hist.registerInstance(key(1)), 0);
        ASSERT_EQ(hist.registerInstance(key(2)), 0);
        // Unacknowledged samples keep the alive instances from replacement.
        hist.find(key(1))->nonReclaimableSampleCount = 1;
        hist.find(key(2))->nonReclaimableSampleCount = 1;
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(hist.registerInstance(key(3)), c.result);
        EXPECT_GE(log.count(c.line), 1) << log.all();
        EXPECT_EQ(hist.h->instanceCount, 2);
        // The driver hears of a replacement only when one takes place.
        EXPECT_TRUE(d.replaced.empty());
        // The counts were set by hand with no samples behind them, so they go back to zero before
        // the invariants are checked and the history is destroyed.
        hist.find(key(1))->nonReclaimableSampleCount = 0;
        hist.find(key(2))->nonReclaimableSampleCount = 0;
        EXPECT_TRUE(invariantsHold(hist.h));
    }
}

// The four bytes in front of a key tell where its buffer came from: 1 for the pool, 0 for the
// heap. With a cap of 12, a key of 8 bytes fits the pool buffer and one of 40 does not.
TEST(MemoryInstances, KeyBuffersFromThePoolOrTheHeap) {
    struct Case {
        int cap;
        uint32_t serializedSize;
        uint32_t countWord;
        int length;
    };
    const Case cases[] = {
        {-1, 8, 1, 4},  // fits the pool buffer; the driver writes 4 bytes
        {12, 8, 1, 4},  // capped, and the key fits the cap
        {12, 40, 0, 4}, // capped, and the key is larger: from the heap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serializedSize);
        Driver d;
        d.serializedKeySize = c.serializedSize;
        Property p;
        p.p.instanceKeyDataMaxSize = c.cap;
        History hist(d, p.p);
        ASSERT_EQ(hist.createResult, 0);
        ASSERT_EQ(hist.registerInstance(key(1)), 0);
        const WhInstance *i = hist.find(key(1));
        ASSERT_NE(i, nullptr);
        // With one encapsulation keyData points at the descriptor inside the instance.
        ASSERT_EQ(i->base.keyData, &i->base.keyDataInline);
        // Neither of the expected values, so a word that was not read cannot pass.
        uint32_t count = 99;
        // The count word lies just before the address the driver sees. It is copied out as bytes,
        // which needs no particular alignment.
        std::memcpy(&count, i->base.keyData[0].pointer - 4, 4);
        EXPECT_EQ(count, c.countWord);
        EXPECT_EQ(i->base.keyData[0].length, c.length);
        EXPECT_EQ(std::memcmp(i->base.keyData[0].pointer, "key!", 4), 0);
        // The first number the driver's counter hands out, showing that initializeInstance ran on
        // this instance.
        EXPECT_EQ(v(i->base.instanceSn), 1);
    }
}

// Four sessions, of which three are ruled out for different reasons: 1 fails its filter, 2 is
// listed as non-cacheable and 3 serves topic queries. Only session 0 remains in the instance's
// list.
TEST(MemoryInstances, SessionsWhoseFilterPassesAreCached) {
    Driver d(true);
    d.passes[1] = false;
    Property p;
    p.p.sessionCount = 4;
    p.p.topicQueriesEnabled = 1; // session 3 takes no live data
    p.nonCacheable[0] = 2;
    p.p.nonCacheableSessionCount = 1;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    ASSERT_EQ(hist.registerInstance(key(1)), 0);
    const WhInstance *i = hist.find(key(1));
    // Asserted rather than expected, as the next line reads the first element.
    ASSERT_EQ(i->cachedSessionIdCount, 1);
    EXPECT_EQ(i->cachedSessionIds[0], 0);
}

// With the second clock the list is sorted by source time; without it instances stay in the order
// they were added.
TEST(MemoryInstances, StateListsOrderedBySourceTimestamp) {
    for (const int secondClock : {0, 1}) {
        SCOPED_TRACE(secondClock);
        Driver d;
        Property p;
        p.p.useSecondClock = secondClock;
        History hist(d, p.p);
        ASSERT_EQ(hist.createResult, 0);
        // Out of order and with a tie. Sorted, the times are 1, 3, 5, 5, which gives instances 3,
        // 1, 0, 2: of the two with time 5 the one added first stays first.
        const int64_t stamps[] = {5, 3, 5, 1};
        for (uint8_t n = 0; n < 4; ++n) {
            ASSERT_EQ(hist.registerInstance(key(n)), 0);
            WhInstance *i = hist.find(key(n));
            // Both source times get the same value, so the expected order does not depend on which
            // of them the list sorts by.
            i->disposeSourceTimestamp = t(stamps[n]);
            i->unregisterSourceTimestamp = t(stamps[n]);
            ASSERT_EQ(
                WriterHistoryMemory_addInstanceToInstanceList(
                    hist.h, &hist.h->disposedInstanceList, i, nullptr, 0, nullptr, 0, 1, nullptr),
                1);
        }
        std::vector<uint8_t> order;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&hist.h->disposedInstanceList);
             n != nullptr; n = n->next) {
            // The first byte of the key hash is the n it was made from, so it names the instance.
            order.push_back(whOwnerOf<WhInstance>(n)->base.keyHash.value[0]);
        }
        const std::vector<uint8_t> want =
            secondClock ? std::vector<uint8_t>{3, 1, 0, 2} : std::vector<uint8_t>{0, 1, 2, 3};
        EXPECT_EQ(order, want);
        // Each instance is disposed before the next is registered, so at most one is alive at a
        // time, while the disposed ones add up to 4.
        EXPECT_EQ(hist.h->statistics->aliveInstanceCount, 0);
        EXPECT_EQ(hist.h->statistics->peakAliveInstanceCount, 1);
        EXPECT_EQ(hist.h->statistics->disposedInstanceCount, 4);
        EXPECT_EQ(hist.h->statistics->peakDisposedInstanceCount, 4);
        EXPECT_TRUE(invariantsHold(hist.h));
    }
}

TEST(MemoryInstances, ALentInstanceStaysUntilItsLastLoanReturns) {
    Driver d;
    Property p;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    PAVO_WriterHistory_Plugin *pl = hist.plugin;
    ASSERT_EQ(hist.registerInstance(key(1)), 0);
    const MIGRtpsKeyHash k = key(1);
    PAVO_WriterHistory_Instance *lent = nullptr;
    ASSERT_EQ(pl->findInstance(pl, &lent, hist.h, &k, 0), 0);
    // The instance leaves the history while lent, as removal takes it out.
    WhInstance *i = hist.find(k);
    // Two steps: the node is unlinked from the skiplist, then the node itself is freed. The
    // instance stays in its own pool and remains readable.
    REDAHashedSkiplist_deleteNode(hist.h->keyedList,
                                  REDAHashedSkiplist_removeNodeEA(hist.h->keyedList, i));
    // The node knows which state list it is on, so the instance need not be looked for.
    REDAInlineList_removeNodeEA(i->stateNode.node.list, &i->stateNode.node);
    // The counters are adjusted by hand along with the lists. removedLentInstanceCount accounts
    // for an instance that is out of the history but still holds its pool buffer.
    --hist.h->statistics->aliveInstanceCount;
    --hist.h->instanceCount;
    ++hist.h->removedLentInstanceCount;
    // Tells returnInstanceLoan that the history no longer holds the instance, so the last loan
    // returned has to free it.
    i->removed = 1;
    EXPECT_EQ(inUse(hist.h->keyedEntryPool), 1);
    int dropped = 0;
    // The loan count falls from 1 to 0 on a removed instance, so this call finalizes it and
    // returns both its buffer and its key buffer.
    EXPECT_EQ(pl->returnInstanceLoan(pl, &dropped, hist.h, lent, nullptr), 0);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(d.finalizeInstances, 1);
    EXPECT_EQ(inUse(hist.h->keyedEntryPool), 0);
    EXPECT_EQ(inUse(hist.h->keyedDataPoolArray[0]), 0);
}

// ---- session samples ----

TEST(MemorySessions, OneEntryInThreeSessions) {
    Driver d;
    Property p;
    p.p.sessionCount = 3;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    ASSERT_EQ(hist.registerInstance(key(1)), 0);
    WhEntry *e = storeEntry(hist.h, 1, hist.find(key(1)));
    std::vector<WhSample *> samples = addToSessions(hist, e, {0, 1, 2});
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(d.bufferGets, 1) << "only the first session serializes";
    EXPECT_EQ(d.initializeSamples, 3);
    // The count is reached through a pointer: the three samples share one count along with the
    // serialized data, so the data lives until the last of them is gone.
    EXPECT_EQ(*samples[0]->refCount, 3);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(samples[static_cast<size_t>(s)]->sessionIndex, s);
        EXPECT_EQ(samples[static_cast<size_t>(s)]->loanCount, 1);
        EXPECT_EQ(samples[static_cast<size_t>(s)]->entries[0], e);
    }
    EXPECT_EQ(REDAInlineList_getSize(&e->sessionSampleInfoList), 3);
    EXPECT_EQ(inUse(hist.h->sessionSampleInfoPool), 2) << "the first link is the entry's own";
    EXPECT_EQ(inUse(hist.h->sessionManager->sampleSerializedDataPool), 1) << "one shared array";
    EXPECT_EQ(WriterHistoryMemoryEntry_getSessionSampleInfoCount(samples[1]), 3);
    // The links are kept in the order the sessions were given.
    EXPECT_EQ(WriterHistoryMemoryEntry_getFirstSessionSampleInfo(e)->sessionSample, samples[0]);
    EXPECT_TRUE(invariantsHold(hist.h));
    // The driver gives two back; the third stays lent.
    returnLoans(hist, {samples[0], samples[2]});
    // The loans are back, but the entry still holds the samples in their sessions, so nothing may
    // be finalized yet.
    EXPECT_EQ(d.finalizeSamples, 0);
    EXPECT_EQ(WriterHistoryMemoryPlugin_removeEntryFromSessions(hist.plugin, hist.h, e, nullptr),
              0);
    // Samples 0 and 2 had no loan and go at once. Sample 1 is still lent, so it is only cut loose:
    // it has no entry and has left its session, yet its memory and the buffer stay valid for the
    // borrower.
    EXPECT_EQ(d.finalizeSamples, 2);
    EXPECT_EQ(samples[1]->entryNonNullCount, 0);
    EXPECT_EQ(samples[1]->notInSession, 1);
    EXPECT_EQ(hist.h->sessionManager->sessions[1].sampleCount, 0);
    EXPECT_EQ(d.liveBuffers.size(), 1u) << "the lent sample keeps the shared buffer";
    EXPECT_TRUE(invariantsHold(hist.h));
    // The last loan of a sample outside its session finalizes it, and with it the last share of
    // the buffer.
    returnLoans(hist, {samples[1]});
    EXPECT_EQ(d.finalizeSamples, 3);
    EXPECT_TRUE(d.liveBuffers.empty());
    EXPECT_EQ(inUse(hist.h->sessionSampleInfoPool), 0);
    EXPECT_EQ(inUse(hist.h->sessionManager->sampleSerializedDataPool), 0)
        << "the array and its count go back once, with the last sharer";
    dropEntry(hist.h, e);
    EXPECT_TRUE(invariantsHold(hist.h));
}

TEST(MemorySessions, EndOfSetCountAndFailures) {
    Driver d;
    Property p;
    p.p.sessionCount = 2;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    WhEntry *marker =
        storeEntry(hist.h, 1, nullptr, PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET);
    // Set by hand as if three samples of a coherent set had been written; the session sample of
    // the end marker must carry this number.
    hist.h->coherentSetSampleCount = 3;
    std::vector<WhSample *> samples = addToSessions(hist, marker, {1});
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0]->coherentSetSampleCount, 3);
    // The marker does not count as a sample waiting for acknowledgement.
    EXPECT_EQ(hist.h->sessionManager->sessions[1].nonReclaimableSampleCount, 0);
    returnLoans(hist, samples);
    EXPECT_EQ(
        WriterHistoryMemoryPlugin_removeEntryFromSessions(hist.plugin, hist.h, marker, nullptr), 0);
    dropEntry(hist.h, marker);

    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    WhEntry *e = storeEntry(hist.h, 2);
    // A session id out of range, then a driver that refuses the sample.
    std::vector<WhSample *> out(2, nullptr);
    int count = 2;
    // With two sessions, 2 is the first id out of range. The call fails and sets count to 0,
    // though 2 slots were offered.
    const int32_t bad[1] = {2};
    EXPECT_EQ(WriterHistoryMemoryPlugin_addEntryToSessions(hist.plugin, &count, out.data(), hist.h,
                                                           1, bad, e, nullptr, nullptr),
              2);
    EXPECT_EQ(count, 0);
    d.failInitializeSample = true;
    const int32_t ids[2] = {0, 1};
    // Set again, because the failed call above left it at 0.
    count = 2;
    EXPECT_EQ(WriterHistoryMemoryPlugin_addEntryToSessions(hist.plugin, &count, out.data(), hist.h,
                                                           2, ids, e, nullptr, nullptr),
              2);
    EXPECT_EQ(count, 0);
    // One line each: the add stops at session 0, where the driver refused, and does not go on to
    // session 1.
    EXPECT_EQ(log.count("Session sample"), 1) << log.all();
    EXPECT_EQ(log.count("Entry to session with ID 0"), 1) << log.all();
    // The failed add has undone its work: no link remains on the entry and the sample's buffer is
    // back in its pool. That also lets dropEntry run without removing the entry from any session.
    EXPECT_EQ(REDAInlineList_getSize(&e->sessionSampleInfoList), 0);
    EXPECT_EQ(inUse(hist.h->sessionManager->samplePool), 0);
    dropEntry(hist.h, e);
    EXPECT_TRUE(invariantsHold(hist.h));
}

// ---- virtual writer information ----

struct Range {
    // Both pairs include their ends, so a range whose last is one below its first is empty: {4, 3,
    // 4, 3} holds nothing, and the next sample expected is 4.
    int64_t first, last, firstSession, lastSession;
    // Compares all four numbers, which lets whole vectors of ranges be compared at once.
    bool operator==(const Range &) const = default;
};

std::vector<Range> rangesOf(WhHistory *h, int session) {
    std::vector<Range> out;
    // The result follows the order of the session's list, so a test that compares vectors also
    // checks the order.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(
             &h->sessionManager->sessions[session].plugin.virtualWriterInfoList);
         n != nullptr; n = n->next) {
        const auto *info = whOwnerOf<WriterHistoryMemoryVirtualWriterInfo>(n);
        out.push_back({v(info->range.firstSn), v(info->range.lastSn), v(info->range.firstSessionSn),
                       v(info->range.lastSessionSn)});
    }
    return out;
}

// Stores samples 1 to 3, removes them from the oldest on, and follows the ranges along the way.
// The list kind decides which virtual writers a session lists and whether their information
// outlives the samples.
TEST(MemoryVirtualWriters, RangesAsSamplesComeAndGo) {
    struct Case {
        int listKind;
        bool original;
        std::vector<Range> afterAll; // listed once every sample is gone
        int infosLeft;
    };
    const Case cases[] = {
        {0, false, {}, 0},
        {2, false, {}, 0},            // the writer's own: never listed, dropped
        {2, true, {{4, 3, 4, 3}}, 1}, // the original writer's: kept, empty from 4
        {1, true, {}, 0},
    };
    for (const Case &c : cases) {
        // Makes one number of the two settings: 21 is list kind 2 with an original writer.
        SCOPED_TRACE(c.listKind * 10 + (c.original ? 1 : 0));
        Driver d;
        Property p;
        p.p.virtualWriterInfoListEnabled = 1;
        p.p.virtualWriterListKind = c.listKind;
        History hist(d, p.p);
        ASSERT_EQ(hist.createResult, 0);
        const MIGRtpsGuid original{9, 9, 9, 9};
        std::vector<WhEntry *> entries;
        std::vector<std::vector<WhSample *>> samples;
        for (int64_t sn = 1; sn <= 3; ++sn) {
            WhEntry *e = storeEntry(hist.h, sn);
            // The original writer's numbers equal the entry's own here, so both writers are
            // expected to show the same ranges.
            addVirtualSample(hist.h, e, c.original ? &original : nullptr, sn);
            samples.push_back(addToSessions(hist, e, {0}));
            // The entry joins its session first, since the ranges also hold the session's sequence
            // numbers.
            ASSERT_EQ(WriterHistoryMemory_addVirtualWriterInfo(hist.h, e, nullptr), 0);
            entries.push_back(e);
            EXPECT_TRUE(invariantsHold(hist.h));
        }
        // List kind 2 leaves the writer's own information out of the session's list.
        const bool ownListed = c.listKind != 2;
        std::vector<Range> all;
        if (ownListed) {
            all.push_back({1, 3, 1, 3});
        }
        if (c.original) {
            all.push_back({1, 3, 1, 3});
        }
        EXPECT_EQ(rangesOf(hist.h, 0), all);
        // Counts information whether listed or not: the writer's own is there even under list kind
        // 2.
        EXPECT_EQ(hist.h->virtualWriterInfoList.count, c.original ? 2 : 1);
        for (size_t i = 0; i < entries.size(); ++i) {
            // Loans go back first, then the entry leaves its session, then it is dropped;
            // dropEntry is the step that shortens the virtual writers' ranges.
            returnLoans(hist, samples[i]);
            ASSERT_EQ(WriterHistoryMemoryPlugin_removeEntryFromSessions(hist.plugin, hist.h,
                                                                        entries[i], nullptr),
                      0);
            dropEntry(hist.h, entries[i]);
            EXPECT_TRUE(invariantsHold(hist.h));
            // Once sample 1 is gone, each listed range has moved its beginning to 2 and kept its
            // end at 3.
            if (i == 0) {
                std::vector<Range> rest;
                for (size_t r = 0; r < all.size(); ++r) {
                    rest.push_back({2, 3, 2, 3});
                }
                EXPECT_EQ(rangesOf(hist.h, 0), rest);
            }
        }
        // With list kind 2 the original writer's information stays after its last sample: the
        // beginning has moved 1, 2, 3, 4 while the end stayed at 3. In the other cases the
        // information is removed together with the last sample.
        EXPECT_EQ(rangesOf(hist.h, 0), c.afterAll);
        EXPECT_EQ(hist.h->virtualWriterInfoList.count, c.infosLeft);
    }
}

TEST(MemoryVirtualWriters, AnOriginalWriterAddsAnInformationPerSession) {
    Driver d;
    Property p;
    p.p.sessionCount = 2;
    p.p.virtualWriterInfoListEnabled = 1;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    const MIGRtpsGuid original{9, 9, 9, 9};
    WhEntry *e = storeEntry(hist.h, 1);
    // Entry 1 stands for sample 70 of the original writer, so a mix-up of virtual and session
    // numbers would show.
    WriterHistoryMemoryVirtualSampleInfo *vs = addVirtualSample(hist.h, e, &original, 70);
    std::vector<WhSample *> samples = addToSessions(hist, e, {0, 1});
    ASSERT_EQ(WriterHistoryMemory_addVirtualWriterInfo(hist.h, e, nullptr), 0);
    // Two virtual writers, the history's own and the original, times two sessions makes 4, and the
    // sample is linked to all of them.
    EXPECT_EQ(hist.h->virtualWriterInfoList.count, 4);
    EXPECT_EQ(REDAInlineList_getSize(&vs->identityList), 4);
    for (int s = 0; s < 2; ++s) {
        // The own writer comes first, with number 1 throughout. The original writer's range has 70
        // as its virtual number and 1 as its session number, because the sample is the first in
        // each session.
        const std::vector<Range> want = {{1, 1, 1, 1}, {70, 70, 1, 1}};
        EXPECT_EQ(rangesOf(hist.h, s), want);
    }
    // Element 1 belongs to the original writer, so it carries the virtual number and not the
    // entry's.
    EXPECT_EQ(vs->identities[1]->sn.low, 70u);
    EXPECT_TRUE(invariantsHold(hist.h));
    returnLoans(hist, samples);
    ASSERT_EQ(WriterHistoryMemoryPlugin_removeEntryFromSessions(hist.plugin, hist.h, e, nullptr),
              0);
    dropEntry(hist.h, e);
    // The default list kind keeps nothing behind, so all four are gone with the single sample.
    EXPECT_EQ(hist.h->virtualWriterInfoList.count, 0);
}

} // namespace
