// The database writer history's caches, sample-info list and disposed-
// instance cache over a history built without a database: pools and caches
// from the history's own creation step, the driver a recording stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "memoryFixture.h"
#include "odbc/Odbc.h"
#include "odbc/OdbcRow.h"

namespace {

using whmem::key;
using whmem::snFromInt64;
using whmem::snToInt64;

// Settings that one test may vary before it builds a CacheHistory. The constructor copies them
// once, so changing a Shape afterwards has no effect on a history already built. A first key size
// of 0 means that the first encapsulation has no key.
struct Shape {
    uint32_t encapsulations = 1;
    int32_t sampleCacheMax = 32;
    int32_t instanceCacheMax = 32;
    int32_t inMemoryState = 0;
    int32_t firstKeySize = 64;
};

// Owns a history together with the driver and property it was set up from. Members are destroyed
// in reverse order, so h goes before driver and property; keep h declared after them.
struct CacheHistory {
    whmem::Driver driver;
    whmem::Property property;
    std::unique_ptr<WriterHistoryOdbc> h{new WriterHistoryOdbc()};

    // The order matters: the property is shaped first and then copied into the history, so a
    // change to property.p after that copy would not reach h. Sequence numbers start at 1, which
    // is why the tests can name the nth added sample as sn n.
    explicit CacheHistory(const Shape &shape = Shape{}) {
        property.keySizes[0].size = shape.firstKeySize;
        property.p.encapsulationCount = shape.encapsulations;
        property.p.maxSamples = 100;
        property.p.deadline = MOXNtpTime{0, 0};
        h->property = property.p;
        h->callbacks = driver.record;
        h->nextSn = REDASequenceNumber{0, 1};
        h->firstAvailableSn = REDASequenceNumber{0, 1};
        WriterHistoryOdbcAttributes &a = h->attributes;
        a.sampleCacheMaxSize = shape.sampleCacheMax;
        a.sampleCacheInitSize = 4;
        a.instanceCacheMaxSize = shape.instanceCacheMax;
        a.instanceCacheInitSize = 4;
        a.databaseSampleBufferMaxSize = -1;
        a.inMemoryState = shape.inMemoryState;
        // The sample-info list is set up only for the in-memory state, and before the resources
        // are created. EXPECT is used because gtest's ASSERT macros return from the function,
        // which a constructor does not allow.
        if (shape.inMemoryState) {
            EXPECT_EQ(WriterHistoryOdbc_initializeSampleInfoList(h.get()), 1);
        }
        WriterHistoryOdbc_fillShape(h.get(), &h->property);
        // A constructor cannot report failure through ASSERT, so the outcome is kept in ok. A test
        // checks it before touching the pools and caches, which may be absent when creation
        // failed.
        ok = WriterHistoryOdbc_createResources(h.get(), nullptr) == 1;
    }
    // Releasing the resources must hand back every buffer the driver gave out, so each test ends
    // with a leak check. A record that a test allocates outside the caches is therefore freed by
    // that test. The body runs before the members are destroyed, so driver can still be asked.
    ~CacheHistory() {
        WriterHistoryOdbc_releaseResources(h.get(), nullptr);
        EXPECT_TRUE(driver.liveBuffers.empty());
    }

    // A new sample of kind with the next sequence number.
    WriterHistoryOdbcSample *add(int32_t kind = 0, int *rc = nullptr) {
        // The sample takes its number from nextSn, which moves on only after success: a refused
        // add leaves the number for the next one. The history keeps the returned sample, and a
        // later add may evict it unless it is lent or of kind 4.
        WriterHistoryOdbcNewSample n{};
        n.kind = kind;
        WriterHistoryOdbcSample *s = nullptr;
        const int result =
            WriterHistoryOdbcPlugin_sampleCacheAdd(&s, h.get(), 1, &n, nullptr, 1, nullptr);
        if (rc != nullptr) {
            *rc = result;
        }
        if (result == 0) {
            h->nextSn = pavo::writer_history::snPlusOne(h->nextSn);
        }
        return s;
    }
    // Instances are ordered by key hash, so callers pass a different n for each instance they
    // want. Sequence numbers are not touched here.
    WriterHistoryOdbcInstance *addInstance(uint8_t n, int *rc = nullptr) {
        const MIGRtpsKeyHash k = key(n);
        WriterHistoryOdbcInstance *i = nullptr;
        const int result =
            WriterHistoryOdbcPlugin_instanceCacheAdd(&i, h.get(), 1, &k, nullptr, 0, nullptr);
        if (rc != nullptr) {
            *rc = result;
        }
        return i;
    }
    // Returns the numbers in the cache's own order, lowest first, so tests compare against
    // ascending lists. The iteration position is kept in the cache itself: a second walk started
    // inside the loop would disturb this one.
    std::vector<int64_t> cachedSns() {
        std::vector<int64_t> sns;
        void *record = nullptr;
        WriterHistoryOdbcCache_resetIteration(&h->sampleCache);
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
            sns.push_back(snToInt64(
                static_cast<WriterHistoryOdbcSample *>(record)->parent.generatorSample.sn));
        }
        return sns;
    }
    bool ok = false;
};

// ---- the sample cache's bound and eviction ----

struct EvictionCase {
    const char *name;
    // A negative bound means no bound at all, whatever its value.
    int32_t bound;
    int adds;                  // samples added before the probe
    std::vector<int> lent;     // positions (0-based) lent before the probe
    std::vector<int> kind4;    // positions added as kind 4
    // 0 when the sample went in, 2 when the cache was at its bound and held nothing that could be
    // evicted.
    int probeResult;           // sampleCacheAdd of one more sample
    std::vector<int64_t> left; // sns cached afterwards
};

class SampleCacheEviction : public ::testing::TestWithParam<EvictionCase> {};

// Fills the cache, protects some of its samples and then adds one more. No case adds more than its
// bound while filling, so nothing is evicted before the probe and the pointers in samples still
// refer to cached records when the loans are set. Position i holds sn i + 1.
TEST_P(SampleCacheEviction, EvictsTheLowestFreeSample) {
    const EvictionCase &c = GetParam();
    Shape shape;
    shape.sampleCacheMax = c.bound;
    CacheHistory f(shape);
    ASSERT_TRUE(f.ok);
    std::vector<WriterHistoryOdbcSample *> samples;
    for (int i = 0; i < c.adds; ++i) {
        const bool isKind4 = std::find(c.kind4.begin(), c.kind4.end(), i) != c.kind4.end();
        samples.push_back(f.add(isKind4 ? 4 : 0));
        ASSERT_NE(samples.back(), nullptr);
    }
    for (int i : c.lent) {
        // The loan is set directly on the record; a count above zero is what keeps the eviction
        // away from it.
        samples[i]->odbcLoanCount = 1;
    }
    int rc = -1;
    f.add(0, &rc);
    EXPECT_EQ(rc, c.probeResult);
    EXPECT_EQ(f.cachedSns(), c.left);
    // The count is held apart from the nodes, so it is compared as well as the walk: an eviction
    // that unlinked a node without counting down would show here.
    EXPECT_EQ(f.h->sampleCache.count, static_cast<int32_t>(c.left.size()));
}

// In skipsLentAndKind4 the cache holds sns 1, 2 and 3 with a bound of 3. Sn 1 is lent and sn 2 is
// of kind 4, so sn 3 is evicted although it is the highest, and 1, 2 and 4 remain. Where each
// sample is protected, the probe gets 2 and the cached samples stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SampleCacheEviction,
    ::testing::Values(EvictionCase{"unlimited",
                                   -1,
                                   40,
                                   {},
                                   {},
                                   0,
                                   [] {
                                       // Forty samples and the probe make sns 1 to 41, all of
                                       // which must remain.
                                       std::vector<int64_t> v;
                                       for (int i = 1; i <= 41; ++i) {
                                           v.push_back(i);
                                       }
                                       return v;
                                   }()},
                      EvictionCase{"negativeBoundIsUnlimited", -7, 3, {}, {}, 0, {1, 2, 3, 4}},
                      EvictionCase{"evictsLowest", 3, 3, {}, {}, 0, {2, 3, 4}},
                      EvictionCase{"skipsLentAndKind4", 3, 3, {0}, {1}, 0, {1, 2, 4}},
                      EvictionCase{"fullWhenAllLent", 3, 3, {0, 1, 2}, {}, 2, {1, 2, 3}},
                      EvictionCase{"fullWhenLentOrKind4", 2, 2, {0}, {1}, 2, {1, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

// The sample cache finds its records by sequence number, so a second record with the number of a
// cached one is refused, and the first must stay reachable under it.
TEST(OdbcCache, NodeAlreadyInCacheLeavesTheCacheUnchanged) {
    CacheHistory f;
    ASSERT_TRUE(f.ok);
    WriterHistoryOdbcSample *first = f.add();
    f.add();
    WriterHistoryOdbcSample *twin = nullptr;
    // Return codes differ between the functions: allocateSample and the cache's node functions
    // give 1 for success, while sampleCacheAdd and instanceCacheAdd give 0. The twin never enters
    // the cache, so it stays the test's to free after the refusal.
    ASSERT_EQ(WriterHistoryOdbcPlugin_allocateSample(&twin, f.h.get(), 0, 0, 0, 0, nullptr), 1);
    twin->parent.generatorSample.sn = first->parent.generatorSample.sn;
    EXPECT_EQ(WriterHistoryOdbcCache_addNode(&f.h->sampleCache, twin, nullptr), 0);
    EXPECT_EQ(f.h->sampleCache.count, 2);
    void *found = nullptr;
    const REDASequenceNumber one{0, 1};
    ASSERT_EQ(WriterHistoryOdbcCache_findNode(&found, &f.h->sampleCache, &one), 1);
    // Comparing the pointers tells the two records apart, since their sequence numbers are equal.
    EXPECT_EQ(found, first);
    EXPECT_EQ(WriterHistoryOdbcPlugin_isSampleInCache(f.h.get(), &one), 1);
    WriterHistoryOdbcPlugin_freeSample(f.h.get(), twin);
}

// The record's sn 9 matches nothing cached, where only sn 1 is present. The removal must fail
// without changing the count or dropping another sample.
TEST(OdbcCache, RemovingARecordNotCachedFails) {
    CacheHistory f;
    ASSERT_TRUE(f.ok);
    f.add();
    WriterHistoryOdbcSample *stranger = nullptr;
    ASSERT_EQ(WriterHistoryOdbcPlugin_allocateSample(&stranger, f.h.get(), 0, 0, 0, 0, nullptr), 1);
    stranger->parent.generatorSample.sn = REDASequenceNumber{0, 9};
    EXPECT_EQ(WriterHistoryOdbcCache_removeNode(&f.h->sampleCache, stranger, nullptr), 0);
    EXPECT_EQ(f.h->sampleCache.count, 1);
    WriterHistoryOdbcPlugin_freeSample(f.h.get(), stranger);
}

// Removal unlinks the record before the driver finalizes it. When the driver refuses, the result
// is 0 but the record is already out of the cache, and the caller still has to free it.
TEST(OdbcCache, RefusedFinalizeLeavesTheRecordOutOfTheCache) {
    CacheHistory f;
    ASSERT_TRUE(f.ok);
    WriterHistoryOdbcSample *s = f.add();
    // This replaces the history's own copy of the callbacks, which is the one the cache calls;
    // driver.record keeps its function.
    f.h->callbacks.finalizeSample = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                       PAVO_WriterHistory_Sample *, REDAWorker *) { return 1; };
    EXPECT_EQ(WriterHistoryOdbcCache_removeNode(&f.h->sampleCache, s, nullptr), 0);
    EXPECT_EQ(f.h->sampleCache.count, 0);
    EXPECT_TRUE(f.cachedSns().empty());
    WriterHistoryOdbcPlugin_freeSample(f.h.get(), s);
}

// ---- instances ----

TEST(OdbcCache, InstanceEvictionSparesLentInstancesAndDropsTheSamplesFirst) {
    Shape shape;
    shape.instanceCacheMax = 32;
    CacheHistory f(shape);
    ASSERT_TRUE(f.ok);
    std::vector<WriterHistoryOdbcInstance *> instances;
    // Keys 1 to 32 fill the cache exactly to its bound, so the next instance has to push one out.
    for (uint8_t n = 1; n <= 32; ++n) {
        instances.push_back(f.addInstance(n));
        ASSERT_NE(instances.back(), nullptr);
    }
    // Either count protects an instance: a loan of the instance itself, or a loan of one of its
    // samples, which still refers to it.
    instances[0]->loanCount = 1;       // key 1: lent
    instances[1]->lentSampleCount = 1; // key 2: one of its samples is lent
    // Key 3 has two cached samples, key 4 one.
    WriterHistoryOdbcSample *a = f.add();
    WriterHistoryOdbcSample *b = f.add();
    WriterHistoryOdbcSample *other = f.add();
    WriterHistoryOdbcSample *c = f.add();
    // The links and the cached-sample counts are set by hand and have to agree. Sns 1, 2 and 4
    // belong to key 3 and sn 3 to key 4, so dropping the samples of key 3 has to step over one
    // that belongs to another instance.
    a->odbcInstance = b->odbcInstance = c->odbcInstance = instances[2];
    instances[2]->cachedSampleCount = 3;
    other->odbcInstance = instances[3];
    instances[3]->cachedSampleCount = 1;
    // The driver's counters run from the start of the history, so only the differences from here
    // on describe the eviction.
    const int finalizedBefore = f.driver.finalizeSamples;
    const int instancesFinalizedBefore = f.driver.finalizeInstances;

    int rc = -1;
    // Keys 1 and 2 are protected, which makes key 3 the lowest that can go. Its samples leave
    // first, because a sample left in the cache would point to an instance that is no longer
    // there.
    ASSERT_NE(f.addInstance(100, &rc), nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(f.h->instanceCache.count, 32);
    void *found = nullptr;
    for (uint8_t n : {1, 2, 4, 100}) {
        const MIGRtpsKeyHash k = key(n);
        EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &f.h->instanceCache, &k), 1) << int(n);
    }
    const MIGRtpsKeyHash evicted = key(3);
    EXPECT_EQ(WriterHistoryOdbcCache_findNode(&found, &f.h->instanceCache, &evicted), 0);
    // Sn 3 is the only sample whose instance is still cached.
    EXPECT_EQ(f.cachedSns(), (std::vector<int64_t>{3}));
    EXPECT_EQ(f.driver.finalizeSamples - finalizedBefore, 3);
    // The driver finalizes the evicted instance once.
    EXPECT_EQ(f.driver.finalizeInstances - instancesFinalizedBefore, 1);
    // Every instance lent: the cache is full.
    for (WriterHistoryOdbcInstance *i : instances) {
        i->loanCount = 1;
    }
    void *record = nullptr;
    WriterHistoryOdbcCache_resetIteration(&f.h->instanceCache);
    while (WriterHistoryOdbcCache_getNextNode(&record, &f.h->instanceCache)) {
        static_cast<WriterHistoryOdbcInstance *>(record)->loanCount = 1;
    }
    // With each cached instance lent there is nothing to evict: the add gives no instance and
    // result 2, and the count stays at the bound.
    EXPECT_EQ(f.addInstance(101, &rc), nullptr);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(f.h->instanceCache.count, 32);
}

// The shorter key sorts first although it was made from the larger number, so length decides
// before the bytes do. The byte 0xF0 must compare as unsigned; as a signed char it would be
// negative and sort below 1.
TEST(OdbcCache, InstanceOrderIsLengthThenBytes) {
    MIGRtpsKeyHash shortKey = key(9, 4);
    MIGRtpsKeyHash longKey = key(1);
    MIGRtpsKeyHash high = key(1);
    high.value[0] = 0xF0;
    EXPECT_LT(WriterHistoryOdbcPlugin_compareInstance(&shortKey, &longKey), 0);
    EXPECT_LT(WriterHistoryOdbcPlugin_compareInstance(&longKey, &high), 0);
    EXPECT_EQ(WriterHistoryOdbcPlugin_compareInstance(&high, &high), 0);
}

// With one encapsulation keyData points at the buffer inside the instance and no array pool
// exists; with two, the array comes from keyDataArrayPool. Code that frees or copies an instance
// has to respect this, since an inline pointer refers to the record it lies in.
TEST(OdbcCache, KeyBufferIsEmbeddedWithOneEncapsulationAndPooledWithTwo) {
    for (uint32_t encapsulations : {1u, 2u}) {
        Shape shape;
        shape.encapsulations = encapsulations;
        CacheHistory f(shape);
        ASSERT_TRUE(f.ok);
        WriterHistoryOdbcInstance *i = nullptr;
        ASSERT_EQ(WriterHistoryOdbcPlugin_allocateInstance(&i, f.h.get()), 1);
        EXPECT_EQ(i->keyData == &i->keyDataInline, encapsulations == 1);
        EXPECT_EQ(f.h->keyDataArrayPool != nullptr, encapsulations == 2);
        EXPECT_EQ(i->keyHash.length, 16);
        for (uint32_t e = 0; e < encapsulations; ++e) {
            EXPECT_NE(i->keyData[e].pointer, nullptr);
            // Each key buffer starts with the full configured size as its length.
            EXPECT_EQ(i->keyData[e].length, f.property.keySizes[e].size);
        }
        // The instance was allocated without being cached, so the history's release would not find
        // it.
        WriterHistoryOdbcPlugin_freeInstance(f.h.get(), i);
    }
}

TEST(OdbcCache, PayloadBuffersFollowTheSampleKind) {
    Shape shape;
    shape.encapsulations = 2;
    shape.firstKeySize = 0; // the first encapsulation has no key
    CacheHistory f(shape);
    ASSERT_TRUE(f.ok);
    struct Case {
        // Kind 0 gets a buffer for each encapsulation. Kinds 1, 2 and 3 get one only where a key
        // size is configured, here the second encapsulation. Kind 4 gets none unless a payload
        // size is asked for, as with 10 in the last case.
        int32_t kind;
        int32_t payloadSize;
        bool buffer[2];
    } const cases[] = {
        // A dispose and an unregister have room for the key where there is
        // one: the driver puts the key into an unregister when the key hash
        // may be a digest.
        {0, 0, {true, true}},  {2, 0, {false, true}},  {3, 0, {false, true}},
        {1, 0, {false, true}}, {4, 0, {false, false}}, {4, 10, {true, true}},
    };
    for (const Case &c : cases) {
        WriterHistoryOdbcSample *s = nullptr;
        ASSERT_EQ(WriterHistoryOdbcPlugin_allocateSample(&s, f.h.get(), 1, c.payloadSize, c.kind, 0,
                                                         nullptr),
                  1);
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(s->userData[e].buffer.pointer != nullptr, c.buffer[e])
                << "kind " << c.kind << " encapsulation " << e;
            // The encapsulation id is set even where there is no buffer, so it cannot be used to
            // tell whether one exists.
            EXPECT_EQ(s->userData[e].encapsulationId, e);
        }
        // A new sample has memory for the snapshot of the protocol parameters, while
        // protocolParameters itself points nowhere.
        EXPECT_EQ(s->protocolParameters.pointer, nullptr);
        EXPECT_NE(s->protocolParametersSnapshot.pointer, nullptr);
        EXPECT_EQ(s->parent.generatorSample.keyHash.length, 16);
        WriterHistoryOdbcPlugin_freeSample(f.h.get(), s);
    }
    EXPECT_TRUE(f.driver.liveBuffers.size() <= 2); // the row sample's buffers
}

TEST(OdbcCache, NewSamplesCarryTheWritersIdentityAndUnknownSets) {
    CacheHistory f;
    ASSERT_TRUE(f.ok);
    f.h->writerGuid = MIGRtpsGuid{1, 2, 3, 4};
    f.h->nextSn = REDASequenceNumber{0, 7};
    WriterHistoryOdbcSample *s = f.add();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(snToInt64(s->parent.generatorSample.sn), 7);
    // No original writer was given, so the virtual number equals the sample's own number and the
    // virtual GUID is the writer's.
    EXPECT_EQ(snToInt64(s->parent.generatorSample.virtualSn), 7);
    EXPECT_EQ(s->virtualGuid.objectId, 4u);
    // An unknown sequence number is high -1 with low 0xFFFFFFFF; one half is checked on each of
    // the two set fields.
    EXPECT_EQ(s->setFirstSn.high, -1);
    EXPECT_EQ(s->groupSetFirstSn.low, 0xFFFFFFFFu);
    EXPECT_EQ(s->inCache, 1);
    // Inside coherent changes with an unknown first sn, the set starts here.
    f.h->inCoherentChanges = 1;
    f.h->coherentSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    WriterHistoryOdbcSample *t = f.add();
    // The first add took sn 7, so this sample is sn 8 and becomes the first of its own set.
    EXPECT_EQ(snToInt64(t->setFirstSn), 8);
    // A refusing initializeSample frees the record and returns its code.
    f.driver.failInitializeSample = true;
    int rc = -1;
    // The driver's code 1 comes back unchanged and the two earlier samples stay cached. Buffers
    // left behind by the failed record would show up in the destructor's check.
    EXPECT_EQ(f.add(0, &rc), nullptr);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(f.h->sampleCache.count, 2);
}

// ---- the sample-info list ----

struct InfoList : CacheHistory {
    // The shape goes in through the base initializer because CacheHistory reads it while it is
    // being built; setting the in-memory state afterwards would come too late for the list's
    // initialization.
    InfoList()
        : CacheHistory([] {
              Shape s;
              s.inMemoryState = 1;
              return s;
          }()) {}
    // Appends without searching for a place, so the numbers must ascend and lie above those
    // already in the list; otherwise the lookups would no longer work. The infos come from the
    // history's pool, so the code under test can return them there. A failed ASSERT leaves only
    // this helper, not the calling test.
    void put(std::initializer_list<int64_t> sns) {
        for (int64_t sn : sns) {
            auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(
                REDAFastBufferPool_getBufferWithSize(h->sampleInfoPool, -1));
            ASSERT_NE(info, nullptr);
            info->sn = snFromInt64(sn);
            ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(&h->sampleInfoList, info, 0, 0),
                      nullptr);
        }
    }
    // Follows the lowest level of the skip list, the one that links all nodes, so the result is
    // the list's full content in order.
    std::vector<int64_t> sns() {
        std::vector<int64_t> v;
        for (REDASkiplistNode *n = WriterHistoryOdbc_getFirstSampleInfoNode(h.get()); n != nullptr;
             n = n->forward[0]) {
            v.push_back(snToInt64(static_cast<WriterHistoryOdbcSampleInfo *>(n->userData)->sn));
        }
        return v;
    }
};

// For a number that is missing, the lookup gives its successor and found 0: with 5, 6 and 9
// listed, 7 leads to 9. Above the last entry it gives null, so a caller has to check the node
// before using it, and found before treating it as an exact match.
TEST(OdbcSampleInfo, FindReturnsTheFirstAtOrAbove) {
    InfoList f;
    ASSERT_TRUE(f.ok);
    f.put({5, 6, 9});
    struct {
        int64_t sn;
        int64_t node; // 0: none
        int found;
    } const cases[] = {{7, 9, 0}, {6, 6, 1}, {10, 0, 0}, {1, 5, 0}, {9, 9, 1}};
    for (const auto &c : cases) {
        // Starts at a value that the lookup never gives, so an output left unwritten would fail
        // the comparison.
        int found = -1;
        const REDASequenceNumber sn = snFromInt64(c.sn);
        REDASkiplistNode *n = WriterHistoryOdbc_findSampleInfoNode(f.h.get(), &sn, &found);
        if (c.node == 0) {
            EXPECT_EQ(n, nullptr) << c.sn;
        } else {
            ASSERT_NE(n, nullptr) << c.sn;
            EXPECT_EQ(snToInt64(static_cast<WriterHistoryOdbcSampleInfo *>(n->userData)->sn),
                      c.node);
        }
        EXPECT_EQ(found, c.found) << c.sn;
    }
}

// The bound need not be in the list: with first available 8, infos 5 and 6 lie below it and go,
// and 9 stays.
TEST(OdbcSampleInfo, RemoveInvalidKeepsTheInfosFromTheFirstAvailable) {
    InfoList f;
    ASSERT_TRUE(f.ok);
    f.put({5, 6, 9});
    f.h->firstAvailableSn = snFromInt64(8);
    EXPECT_EQ(WriterHistoryOdbc_removeInvalidSampleInfo(f.h.get(), nullptr), 1);
    EXPECT_EQ(f.sns(), (std::vector<int64_t>{9}));
}

TEST(OdbcSampleInfo, AdvanceSkipsGapsAndDropsTheGoneSample) {
    {
        InfoList f;
        ASSERT_TRUE(f.ok);
        f.put({5, 6, 9});
        // The first available sample is the head of the list. It is the one that has gone, so its
        // info is dropped and the next info, 6, becomes first.
        f.h->firstAvailableSn = snFromInt64(5);
        EXPECT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h.get(), nullptr), 1);
        EXPECT_EQ(snToInt64(f.h->firstAvailableSn), 6);
        EXPECT_EQ(f.sns(), (std::vector<int64_t>{6, 9}));
    }
    {
        InfoList f;
        ASSERT_TRUE(f.ok);
        f.put({7, 9});
        // Sn 5 has no info, so nothing is dropped, and the first available number jumps over the
        // gap from 5 to 7.
        f.h->firstAvailableSn = snFromInt64(5);
        EXPECT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h.get(), nullptr), 1);
        EXPECT_EQ(snToInt64(f.h->firstAvailableSn), 7);
        EXPECT_EQ(f.sns(), (std::vector<int64_t>{7, 9}));
    }
    {
        // The last info goes: the next sample to be written is first.
        InfoList f;
        ASSERT_TRUE(f.ok);
        f.put({4});
        f.h->firstAvailableSn = snFromInt64(4);
        f.h->nextSn = snFromInt64(12);
        EXPECT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h.get(), nullptr), 1);
        EXPECT_EQ(snToInt64(f.h->firstAvailableSn), 12);
        EXPECT_TRUE(f.sns().empty());
    }
    {
        CacheHistory f; // no in-memory state
        ASSERT_TRUE(f.ok);
        // Without the list there is no knowledge of gaps, so the number goes up by one. This start
        // value makes the carry from the low half into the high half visible.
        f.h->firstAvailableSn = REDASequenceNumber{0, 0xFFFFFFFFu};
        EXPECT_EQ(WriterHistoryOdbc_advanceFirstAvailableSn(f.h.get(), nullptr), 1);
        EXPECT_EQ(f.h->firstAvailableSn.high, 1);
        EXPECT_EQ(f.h->firstAvailableSn.low, 0u);
    }
}

TEST(OdbcSampleInfo, RemovalMovesTheFirstNonReclaimablePointerAndClearsTheOwnRecord) {
    InfoList f;
    ASSERT_TRUE(f.ok);
    f.put({5, 6});
    // This record is a member of the history and not a buffer of the pool. Removing it must unlink
    // and clear it rather than return it to the pool.
    f.h->ownSampleInfo.sn = snFromInt64(7);
    f.h->ownSampleInfo.kind = 4;
    ASSERT_NE(
        REDASkiplist_addNonExistingNodeAtEndEA(&f.h->sampleInfoList, &f.h->ownSampleInfo, 0, 0),
        nullptr);
    auto *five = static_cast<WriterHistoryOdbcSampleInfo *>(
        WriterHistoryOdbc_getFirstSampleInfoNode(f.h.get())->userData);
    // The pointer refers to the very info about to be removed. It has to move on to the successor,
    // sn 6, or it would be left pointing at a released record.
    f.h->firstNonReclaimableSampleInfo = five;
    EXPECT_EQ(WriterHistoryOdbc_removeSampleInfoByPtr(f.h.get(), five, nullptr), 1);
    ASSERT_NE(f.h->firstNonReclaimableSampleInfo, nullptr);
    EXPECT_EQ(snToInt64(f.h->firstNonReclaimableSampleInfo->sn), 6);
    EXPECT_EQ(WriterHistoryOdbc_removeSampleInfoByPtr(f.h.get(), &f.h->ownSampleInfo, nullptr), 1);
    // The kind went from 4 back to 0, which shows that the record was cleared as well as unlinked.
    EXPECT_EQ(f.h->ownSampleInfo.kind, 0);
    EXPECT_EQ(f.sns(), (std::vector<int64_t>{6}));
}

TEST(OdbcSampleInfo, VirtualSnOperationsWithoutAVirtualWriterList) {
    CacheHistory f;
    ASSERT_TRUE(f.ok);
    // Set to a value other than zero, so the check below proves that the call wrote the output.
    REDASequenceNumber vsn{5, 5};
    const MIGRtpsGuid writer{9, 9, 9, 9};
    EXPECT_EQ(WriterHistoryOdbcPlugin_getLastAvailableVirtualSn(nullptr, &vsn, f.h.get(), &writer),
              0);
    EXPECT_EQ(snToInt64(vsn), 0);
    uint32_t count = 7;
    PAVO_WriterHistory_OriginalWriterInfo *array = nullptr;
    EXPECT_EQ(WriterHistoryOdbcPlugin_getOriginalWriterInfoArray(nullptr, &count, &array, f.h.get(),
                                                                 nullptr),
              1);
    EXPECT_EQ(array, nullptr);
    f.h->lastAvailableSn = snFromInt64(41);
    REDASequenceNumber last{};
    EXPECT_EQ(WriterHistoryOdbcPlugin_getLastAvailableSn(nullptr, &last, f.h.get(), 0, nullptr), 0);
    EXPECT_EQ(snToInt64(last), 41);
    // Once the history is marked as failed, even this plain read is refused with 2.
    f.h->failed = 1;
    EXPECT_EQ(WriterHistoryOdbcPlugin_getLastAvailableSn(nullptr, &last, f.h.get(), 0, nullptr), 2);
}

// ---- the disposed-instance cache ----

MIGRtpsKeyHash networkKey(uint8_t n) {
    // The disposed-instance cache holds key hashes in network order, while key gives host order. A
    // hash passed without conversion would not match the stored entry.
    const MIGRtpsKeyHash host = key(n);
    MIGRtpsKeyHash network{};
    MIGRtpsKeyHash_htoncopy(&network, &host);
    return network;
}

// total counts the disposed instances and cached the entries actually held. The cache can stand
// for the whole set only while the two are equal; with three slots and four hashes, total is 4 and
// cached 3, so it is not valid.
TEST(OdbcDisposedInstanceCache, OverflowMakesTheCacheInvalidUntilTotalsMatch) {
    WriterHistoryOdbcDisposedInstanceCache c{};
    ASSERT_EQ(WriterHistoryOdbcDisposedInstanceCache_initialize(&c, 3), 1);
    EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&c), 1);
    for (uint8_t n = 1; n <= 4; ++n) {
        const MIGRtpsKeyHash k = networkKey(n);
        WriterHistoryOdbcDisposedInstanceCache_addKeyHash(&c, &k);
    }
    EXPECT_EQ(c.cached, 3);
    EXPECT_EQ(c.total, 4);
    EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isValid(&c), 0);
    // The uncached one goes: total 3, still three cached, valid again.
    const MIGRtpsKeyHash four = networkKey(4);
    // Hash 4 found no free slot, so its removal lowers only the total.
    WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&c, &four);
    EXPECT_EQ(c.total, 3);
    EXPECT_EQ(c.cached, 3);
    EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isValid(&c), 1);
    // A cached one goes: both drop.
    const MIGRtpsKeyHash one = networkKey(1);
    WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&c, &one);
    EXPECT_EQ(c.total, 2);
    EXPECT_EQ(c.cached, 2);
    const MIGRtpsKeyHash three = networkKey(3);
    // Removing hash 1 frees slot 0 and the last entry, hash 3, fills it. Entries therefore stay
    // packed but do not keep the order in which they were added.
    EXPECT_EQ(std::memcmp(&c.entries[0], &three, sizeof three), 0); // the last moved in
    WriterHistoryOdbcDisposedInstanceCache_finalize(&c);
    EXPECT_EQ(c.total, -1);
    EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&c), 0);
}

// A total of -1 means that the count is not known, and adds and removes must leave it there. An
// add that counted up from -1 would reach 0, equal to cached, and an empty cache would pass as
// complete.
TEST(OdbcDisposedInstanceCache, CapacityZeroNeverCaches) {
    WriterHistoryOdbcDisposedInstanceCache c{};
    ASSERT_EQ(WriterHistoryOdbcDisposedInstanceCache_initialize(&c, 0), 1);
    WriterHistoryOdbcDisposedInstanceCache_invalidate(&c);
    const MIGRtpsKeyHash k = networkKey(1);
    WriterHistoryOdbcDisposedInstanceCache_addKeyHash(&c, &k);
    WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&c, &k);
    EXPECT_EQ(c.total, -1);
    EXPECT_EQ(c.cached, 0);
    EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isValid(&c), 0);
    WriterHistoryOdbcDisposedInstanceCache_finalize(&c);
}

// The purge of the iterator's instances, recorded; like the real one it
// takes the key hash out of the cache.
std::vector<MIGRtpsKeyHash> g_purged;
// Being a plain function it cannot capture anything, so it records into a file-level vector that
// the test clears first. The hash arrives in host order and is converted before the removal,
// because the cache compares network order. It returns 0 for success, while the iterator's purge
// returns 1.
int recordingPurge(WriterHistoryOdbc *h, const MIGRtpsKeyHash *keyHash, REDAWorker *) {
    g_purged.push_back(*keyHash);
    MIGRtpsKeyHash network{};
    MIGRtpsKeyHash_htoncopy(&network, keyHash);
    WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache, &network);
    return 0;
}

// Each purge removes an entry from the array being walked, and the last entry moves into the freed
// slot. An iterator that simply stepped from slot 0 to slot 1 would miss the entry just moved into
// slot 0.
TEST(OdbcDisposedInstanceCache, PurgeThroughTheIteratorVisitsEveryEntryOnce) {
    std::unique_ptr<WriterHistoryOdbc> h{new WriterHistoryOdbc()};
    h->purgeInstance = recordingPurge;
    ASSERT_EQ(WriterHistoryOdbcDisposedInstanceCache_initialize(&h->disposedInstanceCache, 8), 1);
    for (uint8_t n = 1; n <= 5; ++n) {
        const MIGRtpsKeyHash k = networkKey(n);
        WriterHistoryOdbcDisposedInstanceCache_addKeyHash(&h->disposedInstanceCache, &k);
    }
    g_purged.clear();
    WriterHistoryOdbcDisposeInstanceIterator it{};
    ASSERT_EQ(WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(h.get(), &it), 1);
    EXPECT_EQ(it.position, 0);
    int hasNext = 0;
    MIGRtpsKeyHash current{};
    // The result and hasNext say different things: 1 means that the step worked, and hasNext
    // whether it produced a hash. The purge is valid only when both hold, as it acts on the
    // current entry.
    while (WriterHistoryOdbcDisposeInstanceIterator_advance(&it, &current, &hasNext) == 1 &&
           hasNext) {
        ASSERT_EQ(WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(&it, nullptr), 1);
    }
    EXPECT_EQ(WriterHistoryOdbcDisposeInstanceIterator_endIteration(&it), 1);
    ASSERT_EQ(g_purged.size(), 5u);
    std::set<int> seen;
    for (const MIGRtpsKeyHash &k : g_purged) {
        seen.insert(k.value[0]);
        EXPECT_EQ(k.value[1], k.value[0] + 1); // host order back
    }
    // Five purges with five different first bytes mean that no entry was missed or visited twice.
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(h->disposedInstanceCache.cached, 0);
    EXPECT_EQ(h->disposedInstanceCache.total, 0);
    WriterHistoryOdbcDisposedInstanceCache_finalize(&h->disposedInstanceCache);
}

// Both setters refuse a finite delay other than zero, positive or negative, with 11. Zero is
// accepted for dispose but refused for unregister, and infinite is accepted by both.
TEST(OdbcDisposedInstanceCache, AutopurgeDelaysOtherThanZeroOrInfiniteAreRefused) {
    std::unique_ptr<WriterHistoryOdbc> h{new WriterHistoryOdbc()};
    h->property.singleInstance = 1;
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    h->property.autopurgeDisposedInstanceDelay = infinite;
    struct {
        MOXNtpTime delay;
        int dispose;
        int unregister;
    } const cases[] = {
        {MOXNtpTime{5, 0}, 11, 11},
        {MOXNtpTime{-1, 0}, 11, 11},
        {MOXNtpTime{0, 0}, 0, 11},
        {infinite, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay(nullptr, h.get(), &c.delay),
            c.dispose)
            << c.delay.sec;
        EXPECT_EQ(WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay(nullptr, h.get(),
                                                                                &c.delay),
                  c.unregister)
            << c.delay.sec;
    }
    // A refused delay leaves the stored one alone.
    const MOXNtpTime five{5, 0};
    // The last delay accepted in the loop was infinite, so that is what is stored here. The
    // refused 5 must not replace it, and the seconds therefore stay above 0xFFFFFFFE.
    WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay(nullptr, h.get(), &five);
    EXPECT_GT(h->property.autopurgeDisposedInstanceDelay.sec, 0xFFFFFFFELL);
    // The unregister setter also accepts a null delay and gives 0.
    EXPECT_EQ(
        WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay(nullptr, h.get(), nullptr),
        0);
}

} // namespace
