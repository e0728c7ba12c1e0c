// The keyed reader queue: construction from its property (pools, lists,
// thresholds), failure at every step, the orderings and the keyed-list hash,
// the property copy, setters and getters.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::LogMasks;

// A type plugin that answers the key kind and key size it is told.
struct CstReaderCollatorFakeType {
    // These counters and answers are static because the plugin callbacks are plain function
    // pointers with no state of their own. They are therefore shared by the whole process, and the
    // fixture's SetUp has to put them back before each of its tests.
    static inline int keyKind = 2;
    static inline uint32_t maxKeySize = 40;
    static inline int created = 0;
    static inline int destroyed = 0;
    static inline int samplesOut = 0;
    // The address of one static int serves as both sample and handle, so the handle is non-null.
    // That is what lets returnSample recognise a sample that was handed out here and keep
    // samplesOut balanced.
    static void *getSample(void *, void **handle) {
        ++samplesOut;
        static int sample;
        *handle = &sample;
        return &sample;
    }
    // Only a return with a handle lowers the count. A sample that did not come from getSample,
    // such as the queue's shared sample, can pass through with a null handle without driving
    // samplesOut below zero.
    static void returnSample(void *, void *, void *handle) {
        if (handle != nullptr) {
            --samplesOut;
        }
    }
    // Creation and destruction are only counted, nothing is allocated. Tests compare the two
    // counters to see that a sample made during construction was given back, which a leak checker
    // could not tell from a static object.
    static void *createSample(void *) {
        ++created;
        static int sample;
        return &sample;
    }
    static void destroySample(void *, void *) { ++destroyed; }
    static int getKeyKind(void *) { return keyKind; }
    static uint32_t getKeyMaxSize(void *, int, uint16_t, uint32_t) { return maxKeySize; }
    static uint32_t getSampleMaxSize(void *, int, uint16_t, uint32_t) { return 512; }
    // getSample and returnSample stay null here, because the braces zero the whole table. A test
    // that wants samples loaned by the plugin sets those two members on plugin_ before it builds
    // the queue, as EntriesAreCountedAndGivenBack does.
    static PRESTypePlugin plugin() {
        PRESTypePlugin p{};
        p.createSample = createSample;
        p.destroySample = destroySample;
        p.getKeyKind = getKeyKind;
        p.getSerializedKeyMaxSize = getKeyMaxSize;
        p.getSerializedSampleMaxSize = getSampleMaxSize;
        return p;
    }
};

class CollatorTest : public ::testing::Test {
  protected:
    // Tests change the static answers of the fake type, so key kind 2 and key size 40 are restored
    // here along with zeroed counters. Without this the result of one test would depend on which
    // ran before it.
    void SetUp() override {
        CstReaderCollatorFakeType::keyKind = 2;
        CstReaderCollatorFakeType::maxKeySize = 40;
        CstReaderCollatorFakeType::created = 0;
        CstReaderCollatorFakeType::destroyed = 0;
        CstReaderCollatorFakeType::samplesOut = 0;
        property_ = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        // With this mask a queue has a single keyed list and handle kind 1.
        // KeyedListsKeyPoolsAndFilters overrides it to get the other combinations.
        property_.cdrSupportMask = 0x1;
        // The four words are distinct so that a swapped word shows up. The last one, 0x107, is
        // expected again as the reader entity id, and the whole value as two 64-bit halves in
        // NewQueueStatusAndGetters.
        property_.readerGuid = MIGRtpsGuid{1, 2, 3, 0x107};
        plugin_ = CstReaderCollatorFakeType::plugin();
    }
    // Tests that keep their queue in a local variable leave collator_ null, so the delete is also
    // called with null here and has to accept it. It runs before the fixture's members are
    // destroyed, so plugin_ and owner_ still exist while the queue is taken down.
    void TearDown() override { PRESCstReaderCollator_delete(collator_, nullptr); }

    // The caller owns the result and must delete it, unless it is stored in collator_, which
    // TearDown deletes. A null result is passed through unchecked because the failure tests expect
    // it.
    PRESCstReaderCollator *create(const PRESCstReaderCollatorProperty &p,
                                  const PRESReaderQueueListener *listener = nullptr,
                                  const PRESSampleInfoHooks *hooks = nullptr) {
        return PRESCstReaderCollator_new(&p, nullptr, listener, nullptr, &plugin_, nullptr, nullptr,
                                         nullptr, hooks, nullptr, nullptr, &owner_, nullptr);
    }
    // A fatal assertion only leaves this function, not the test that called it. What follows in
    // the test still runs after a failed build.
    void build() {
        collator_ = create(property_);
        ASSERT_NE(collator_, nullptr);
    }

    PRESCstReaderCollatorProperty property_{};
    PRESTypePlugin plugin_{};
    PRESCstReaderCollator *collator_ = nullptr;
    // Only the address matters: it stands for the owning reader and is compared with
    // committalInfo.ownerReader.
    int owner_ = 0;
};

// Holds the three growth numbers of a pool so that one EXPECT_EQ compares them together. A maximal
// of -1 means unlimited.
struct Growth {
    int32_t initial, maximal, increment;
    bool operator==(const Growth &) const = default;
};

Growth growthOf(const REDAFastBufferPool *pool) {
    const REDAFastBufferPoolGrowthProperty &g = REDAFastBufferPool_getProperty(pool)->growth;
    return Growth{g.initial, g.maximal, g.increment};
}

// GoogleTest uses this operator to print a failed comparison as three numbers instead of raw
// bytes.
std::ostream &operator<<(std::ostream &os, const Growth &g) {
    return os << "{" << g.initial << ", " << g.maximal << ", " << g.increment << "}";
}

TEST_F(CollatorTest, PoolsFollowTheProperty) {
    struct Case {
        const char *name;
        // Only a lambda without captures converts to this pointer type, so a case cannot depend on
        // local state. It edits a copy of property_, which leaves the next case starting from the
        // defaults again.
        void (*set)(PRESCstReaderCollatorProperty &);
        Growth entry, sample, remoteWriter, registered, keyed, writersPerInstance,
            virtualWritersPerInstance, info, ptrArray;
    };
    // The expected initial sizes follow from products of the property. In the second case the
    // per-instance writer pool starts at 4 instances x 2 writers = 8 and the virtual one at 6
    // total instances x 2 = 12. The entry pool starts at 10 samples + 2 x 8 = 26, and the info
    // pool at 16 + 2 x 8 = 32 with a maximum of 64 + 2 x 20 x 3 = 184.
    const Case cases[] = {
        {"defaults (replacement on: one more instance)",
         [](PRESCstReaderCollatorProperty &) {},
         {48, -1, -1},
         {32, -1, -1},
         {2, -1, -1},
         {9, -1, -1},
         {9, -1, -1},
         {8, -1, -1},
         {8, -1, -1},
         {48, -1, -1},
         {2, -1, -1}},
        {"limits, no replacement, increments 0",
         [](PRESCstReaderCollatorProperty &p) {
             // By default only a non-zero element of this array adds the extra instance, and
             // element 0 is already 0. With these two cleared the registered pool keeps {4, 20, 2}
             // exactly, where the defaults turn 8 instances into 9.
             p.instanceReplacement[1] = p.instanceReplacement[2] = 0;
             // An increment of 0 would never let a pool grow; the entry and sample pools are
             // expected to use 1 instead. The maximum of 100 does not reach the pool, which stays
             // at -1, and is checked through maxSamples below.
             p.samples = {10, 100, 0};
             p.instances = {4, 20, 2};
             // Without the extra instance nothing is added to 0x7FFFFFFF, so the keyed pool keeps
             // it as a plain maximum. It turns into unlimited only where it is multiplied and no
             // longer fits.
             p.totalInstances = {6, 0x7FFFFFFF, 3};
             // The pointer array pool starts at twice the initial loans, 3 x 2 = 6, and is bounded
             // by three times the maximal loans, 5 x 3 = 15.
             p.outstandingLoans = {3, 5, 1};
             p.infos = {16, 64, 4};
             p.virtualWritersPerInstance = {2, 4, 1};
             p.remoteWritersPerInstance = {2, 3, 5};
             p.remoteWriters = {1, 10, 0};
         },
         {26, -1, 1},
         {10, -1, 1},
         {1, -1, 1},
         {4, 20, 2},
         {6, 0x7FFFFFFF, 3},
         {8, -1, 5},
         // 4 x 0x7FFFFFFF and the other wide products are unlimited
         {12, -1, 1},
         {32, 184, 4},
         {6, 15, 1}},
        {"replacement on: 0x7FFFFFFF becomes unlimited",
         [](PRESCstReaderCollatorProperty &p) {
             p.instanceReplacement[0] = 1;
             // One more instance makes the initial count 4 + 1 = 5, but 0x7FFFFFFF + 1 does not
             // fit in an int32_t, so the registered pool must become unlimited rather than wrap to
             // a negative number. The total instances next to it take the ordinary path: {5, 9, 3}
             // becomes {6, 10, 3}.
             p.instances = {4, 0x7FFFFFFF, 2};
             p.totalInstances = {5, 9, 3};
         },
         {32 + 2 * 4, -1, -1},
         {32, -1, -1},
         {2, -1, -1},
         {5, -1, 2},
         {6, 10, 3},
         {4, -1, -1},
         {5, -1, -1},
         {32 + 2 * 4, -1, -1},
         {2, -1, -1}},
        {"infos maximum with unlimited loans is unlimited",
         [](PRESCstReaderCollatorProperty &p) {
             // Although a maximum of 8 is given, the unlimited loans two lines down make the info
             // pool unlimited. Its initial size still follows the usual sum: 4 + 2 x 2 instances =
             // 8.
             p.infos = {4, 8, 1};
             p.instances = {2, 3, 1};
             p.outstandingLoans = {1, -1, 1};
         },
         {36, -1, -1},
         {32, -1, -1},
         {2, -1, -1},
         {3, 4, 1},
         {9, -1, -1},
         {2, -1, -1},
         {8, -1, -1},
         {8, -1, 1},
         {2, -1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = property_;
        c.set(p);
        PRESCstReaderCollator *q = create(p);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(growthOf(q->entryPool), c.entry);
        EXPECT_EQ(growthOf(q->samplePool), c.sample);
        EXPECT_EQ(growthOf(q->remoteWriterPool), c.remoteWriter);
        EXPECT_EQ(growthOf(q->registeredEntryPool), c.registered);
        EXPECT_EQ(growthOf(q->keyedEntryPool), c.keyed);
        EXPECT_EQ(growthOf(q->remoteWriterPerInstancePool), c.writersPerInstance);
        // Both per-instance writer pools share one expectation: they are the two directions of the
        // same relation between instances and remote writers.
        EXPECT_EQ(growthOf(q->instancePerRemoteWriterPool), c.writersPerInstance);
        EXPECT_EQ(growthOf(q->virtualWriterPerInstancePool), c.virtualWritersPerInstance);
        EXPECT_EQ(growthOf(q->infoPool), c.info);
        EXPECT_EQ(growthOf(q->ptrArrayPool), c.ptrArray);
        // Sample-sized pools are unlimited: the maximum is enforced by counting.
        EXPECT_EQ(q->maxSamples, p.samples.maximum);
        // The copy kept in the queue is changed to unlimited, so the configured limit can only be
        // read from q->maxSamples. Code that looked at property.samples.maximum for the limit
        // would never refuse an entry.
        EXPECT_EQ(q->property.samples.maximum, -1);
        EXPECT_EQ(q->base.maxRemoteWriters, p.remoteWriters.maximum);
        // One buffer holds a pointer for each sample a single read can return. With the default of
        // 256 and 8-byte pointers that is 2048 bytes.
        EXPECT_EQ(REDAFastBufferPool_getBufferSize(q->ptrArrayPool),
                  static_cast<int>(p.maxSamplesPerRead * sizeof(void *)));
        PRESCstReaderCollator_delete(q, nullptr);
    }
}

TEST_F(CollatorTest, PayloadThreshold) {
    struct Case {
        int32_t poolBufferMaxSize, payloadBufferThreshold, threshold;
    };
    // A poolBufferMaxSize of -1 hands the decision to payloadBufferThreshold, so 300 gives 300 and
    // 0 gives 0. Otherwise that second value is not used for a larger threshold: 64 with 300 gives
    // 64, 0 gives 0, and -2 with 500 gives 0 instead of a negative threshold.
    for (const Case &c : {Case{-1, 0, 0}, Case{-2, 500, 0}, Case{-1, 300, 300}, Case{64, 300, 64},
                          Case{0, 300, 0}}) {
        SCOPED_TRACE(c.poolBufferMaxSize);
        PRESCstReaderCollatorProperty p = property_;
        p.poolBufferMaxSize = c.poolBufferMaxSize;
        p.payloadBufferThreshold = c.payloadBufferThreshold;
        PRESCstReaderCollator *q = create(p);
        ASSERT_NE(q, nullptr);
        const REDAThresholdBufferPoolProperty &t = q->property.payloadBufferPoolProperty;
        EXPECT_EQ(t.threshold, c.threshold);
        EXPECT_EQ(t.dynamicPoolEnabled, 1);
        EXPECT_EQ(t.bufferAlignment, -1);
        EXPECT_EQ(t.poolProperty.growth.initial, 0);
        EXPECT_EQ(t.poolProperty.growth.maximal, 2);
        EXPECT_EQ(t.poolProperty.growth.increment, -1);
        // The threshold is checked a second time in the base queue's own pool, to show that the
        // computed property is what the pool was built from and not just stored.
        EXPECT_EQ(q->base.serializedSampleBufferPool.threshold, c.threshold);
        PRESCstReaderCollator_delete(q, nullptr);
    }
}

TEST_F(CollatorTest, CommonPartIsFilledFromTheKeyedProperty) {
    property_.maxBuiltinSerializedLength = 777;
    // A non-zero guid marks the reader as one for a topic query, which is expected to show as mode
    // 2 in the base queue.
    property_.topicQueryGuid = MIGRtpsGuid{9, 9, 9, 9};
    property_.remoteWriters = {1, 4, 1};
    build();
    const PRESReaderQueueProperty &rq = collator_->base.property;
    // Only the last word of readerGuid is taken over here, not the full guid.
    EXPECT_EQ(rq.readerEntityId, 0x107u);
    EXPECT_EQ(rq.maxUncompressedSize, 777);
    // This number does not come from the property: it is what the fake plugin's getSampleMaxSize
    // answers.
    EXPECT_EQ(rq.maxSerializedSampleSize, 512);
    EXPECT_EQ(collator_->base.topicQueryMode, 2);
    EXPECT_EQ(PRESReaderQueue_checkRemoteWriterLimits(&collator_->base, 0), 1);
    EXPECT_EQ(collator_->base.maxRemoteWriters, 4);
    EXPECT_EQ(collator_->committalInfo.kind, 1);
    EXPECT_EQ(collator_->committalInfo.queue, collator_);
    EXPECT_EQ(collator_->committalInfo.ownerReader, &owner_);
    EXPECT_EQ(collator_->committalInfo.rejectedInstanceKeyHash.length, 16);
    // Construction creates exactly one sample through the plugin. It is kept as sharedSample, and
    // entries without data or key point to it instead of getting their own.
    EXPECT_EQ(CstReaderCollatorFakeType::created, 1);
    EXPECT_NE(collator_->sharedSample, nullptr);
}

TEST_F(CollatorTest, KeyedListsKeyPoolsAndFilters) {
    struct Case {
        const char *name;
        uint32_t mask;
        int keyKind;
        uint32_t maxKey;
        int32_t poolBufferMaxSize;
        int32_t filters;
        // A value of 0 turns ordered access off as well; any other value turns it on with that
        // scope.
        int32_t orderedScope; // ordered access with this access scope
        bool secondary;
        int32_t keyBuffer; // 0: no key pool
        int capped;
        int handleKind;
    };
    // The key buffer is 4 bytes longer than the largest key, so 40 gives 44. If poolBufferMaxSize
    // is smaller than the key, the buffer is cut to that size plus 4, 16 + 4 = 20, and
    // keySizeCapped is set; at 100 nothing is cut. The secondary list exists only when both mask
    // bits are set, and the handle kind is 3 as soon as bit 0x2 is present.
    const Case cases[] = {
        {"XCDR2 only", 0x2, 2, 40, -1, 0, 0, false, 44, 0, 3},
        {"both representations", 0x3, 2, 40, -1, 0, 0, true, 44, 0, 3},
        {"XCDR", 0x1, 2, 40, 100, 3, 0, false, 44, 0, 1},
        {"key larger than the pool buffer", 0x1, 2, 40, 16, 0, 0, false, 20, 1, 1},
        {"key kind 1", 0x1, 1, 40, -1, 0, 0, false, 0, 0, 1},
        {"key kind 0", 0x1, 0, 40, -1, 2, 1, false, 0, 0, 1},
        {"key of size 0", 0x1, 2, 0, -1, 0, 0, false, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // These statics must be set before create, since the constructor asks the plugin for key
        // kind and size while it decides on the key pool.
        CstReaderCollatorFakeType::keyKind = c.keyKind;
        CstReaderCollatorFakeType::maxKeySize = c.maxKey;
        PRESCstReaderCollatorProperty p = property_;
        p.cdrSupportMask = c.mask;
        p.poolBufferMaxSize = c.poolBufferMaxSize;
        p.maxQueryConditionFilters = c.filters;
        p.presentation.orderedAccess = c.orderedScope != 0;
        p.presentation.accessScope = c.orderedScope;
        PRESCstReaderCollator *q = create(p);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->secondaryKeyedList != nullptr, c.secondary);
        EXPECT_EQ(q->handleKind, c.handleKind);
        if (c.keyBuffer == 0) {
            EXPECT_EQ(q->serializedKeyPool, nullptr);
        } else {
            ASSERT_NE(q->serializedKeyPool, nullptr);
            EXPECT_EQ(REDAFastBufferPool_getBufferSize(q->serializedKeyPool), c.keyBuffer);
        }
        // The full key size is kept even when the buffer is capped: in the capped case this is 40
        // while the buffer holds 20. A key kind other than 2 yields 0, although the plugin would
        // still answer 40.
        EXPECT_EQ(q->maxSerializedKeySize, c.keyKind == 2 ? static_cast<int32_t>(c.maxKey) : 0);
        EXPECT_EQ(q->keySizeCapped, c.capped);
        const bool filters = c.filters > 0;
        EXPECT_EQ(q->queryConditionFilters != nullptr, filters);
        EXPECT_EQ(q->filteredCounterPool != nullptr, filters);
        EXPECT_EQ(q->sampleFilterMemberNodePool != nullptr, filters);
        // Instance filter nodes are needed only without ordered access. The row with 2 filters and
        // scope 1 has the other filter pools but not this one.
        EXPECT_EQ(q->instanceFilterMemberNodePool != nullptr, filters && c.orderedScope == 0);
        if (filters) {
            // Each filter takes 16 bytes in a counter buffer, so 3 filters need 48.
            EXPECT_EQ(REDAFastBufferPool_getBufferSize(q->filteredCounterPool), 16 * c.filters);
        }
        PRESCstReaderCollator_delete(q, nullptr);
    }
}

TEST_F(CollatorTest, OptionalPoolsAndFlags) {
    PRESCstReaderCollatorProperty p = property_;
    p.keepSampleSignatures = 1;
    p.presentation.coherentAccess = 1;
    p.deadlinePeriod = MOXNtpTime{5, 0};
    p.readerDataLifecycle.autopurgeDisposedSamplesDelay = MOXNtpTime{1, 0};
    p.computeSampleHash = 1;
    p.alwaysPassNotAliveSamples = 1;
    // The listener is empty on purpose: passing a pointer is enough to set listenerGiven, whether
    // or not it has callbacks.
    const PRESReaderQueueListener listener{};
    collator_ = create(p, &listener);
    ASSERT_NE(collator_, nullptr);
    EXPECT_NE(collator_->sampleSignaturePool, nullptr);
    ASSERT_NE(collator_->coherentSetInfoPool, nullptr);
    // Coherent set records are expected to grow exactly like the info pool, so a change to the
    // sizing of one has to be made to the other.
    EXPECT_EQ(growthOf(collator_->coherentSetInfoPool), growthOf(collator_->infoPool));
    EXPECT_EQ(collator_->deadlineFinite, 1);
    EXPECT_EQ(collator_->timedPurge, 1);
    EXPECT_EQ(collator_->computeSampleHash, 1);
    EXPECT_EQ(collator_->alwaysPassNotAlive, 1);
    EXPECT_EQ(collator_->listenerGiven, 1);
    // The filter generation starts at 1, not 0. The Setters test counts on from there.
    EXPECT_EQ(collator_->filterGeneration, 1);
    EXPECT_EQ(collator_->nextGeneratedSequenceNumber.high, 0);
    EXPECT_EQ(collator_->nextGeneratedSequenceNumber.low, 1u);
    EXPECT_EQ(collator_->virtualWriterList, nullptr);
    EXPECT_EQ(collator_->virtualReader, nullptr);

    // The first queue must be deleted by hand, as the next line overwrites the only pointer to it
    // and TearDown would then free just the second one.
    PRESCstReaderCollator_delete(collator_, nullptr);
    collator_ = create(property_);
    ASSERT_NE(collator_, nullptr);
    EXPECT_EQ(collator_->sampleSignaturePool, nullptr);
    EXPECT_EQ(collator_->coherentSetInfoPool, nullptr);
    EXPECT_EQ(collator_->deadlineFinite, 0);
    EXPECT_EQ(collator_->timedPurge, 0);
    EXPECT_EQ(collator_->listenerGiven, 0);
}

TEST_F(CollatorTest, RefusedProperties) {
    LogCapture log(PRESLog_setBitmaps);
    struct Case {
        const char *name;
        void (*set)(PRESCstReaderCollatorProperty &);
        const char *message;
    };
    const Case cases[] = {
        {"33 query-condition filters",
         [](PRESCstReaderCollatorProperty &p) { p.maxQueryConditionFilters = 33; },
         "maxQueryConditionFilters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        PRESCstReaderCollatorProperty p = property_;
        c.set(p);
        EXPECT_EQ(create(p), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.all("\n");
    }
    // The shared sample created on the way is given back.
    EXPECT_EQ(CstReaderCollatorFakeType::created, CstReaderCollatorFakeType::destroyed);
}

// Every allocation of the constructor fails once in turn; each failure
// leaves nothing behind (LeakSanitizer reports what would be left).
// A group-scope reader, application acknowledgement or either virtual writer
// mode needs a virtual writer list and a virtual reader; the subscriber's
// shared list is used and not deleted with the queue.
TEST_F(CollatorTest, VirtualWriterListWhenNeeded) {
    struct Case {
        const char *name;
        void (*set)(PRESCstReaderCollatorProperty &);
        bool needed;
    };
    // Each row changes a single setting from the defaults, so each of the four is shown to be
    // enough on its own to bring in the list and the reader.
    const Case cases[] = {
        {"plain", [](PRESCstReaderCollatorProperty &) {}, false},
        {"group access scope",
         [](PRESCstReaderCollatorProperty &p) { p.presentation.accessScope = 2; }, true},
        {"application acknowledgement",
         [](PRESCstReaderCollatorProperty &p) { p.reliability.acknowledgmentKind = 1; }, true},
        {"redundant-sample filter",
         [](PRESCstReaderCollatorProperty &p) { p.virtualWriterMode = 1; }, true},
        {"availability", [](PRESCstReaderCollatorProperty &p) { p.virtualWriterMode = 2; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollatorProperty p = property_;
        c.set(p);
        PRESCstReaderCollator *q = create(p);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(PRESCstReaderCollator_getVirtualWriterList(q) != nullptr, c.needed);
        EXPECT_EQ(q->virtualReader != nullptr, c.needed);
        PRESCstReaderCollator_delete(q, nullptr);
    }
    // The pointer loop gives each allocation one initial element and no upper limit, so the list
    // under test is not held back by a zeroed property.
    PRESReaderQueueVirtualWriterListProperty lp{};
    for (PRESReaderQueueAllocation *a :
         {&lp.physicalWriterAllocation, &lp.virtualWriterAllocation, &lp.virtualSampleAllocation,
          &lp.sequenceNumberIntervalAllocation, &lp.virtualReaderAllocation,
          &lp.remoteWriterAllocation}) {
        *a = {1, -1, -1};
    }
    PRESReaderQueueVirtualWriterList *shared =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    PRESCstReaderCollatorProperty p = property_;
    p.presentation.accessScope = 2;
    PRESCstReaderCollator *q =
        PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, shared, &owner_, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(PRESCstReaderCollator_getVirtualWriterList(q), shared);
    PRESCstReaderCollator_delete(q, nullptr);
    // The caller's list outlives the queue, so the queue has to take its virtual reader out of it
    // on deletion. A reader left behind would be a dangling node when the list itself is deleted
    // next.
    EXPECT_EQ(REDAInlineList_getSize(&shared->virtualReaderList), 0);
    PRESReaderQueueVirtualWriterList_delete(shared);
}

TEST_F(CollatorTest, FailureAtEveryStepLeavesNothing) {
    LogMasks quiet;
    PRESLog_setBitmaps(0, 0);
    // The options below switch on the parts a default queue does not have, so their allocations
    // also become steps that can fail. An optional part added to the constructor later is
    // exercised here only if its option is set too.
    PRESCstReaderCollatorProperty p = property_;
    p.cdrSupportMask = 0x3;
    p.keepSampleSignatures = 1;
    p.presentation.coherentAccess = 1;
    p.maxQueryConditionFilters = 4;
    p.topicQueryGuid = MIGRtpsGuid{1, 1, 1, 1};
    p.topicQuerySnapshot = 1;
    p.topicName = const_cast<char *>("T");
    p.reliability.acknowledgmentKind = 1; // with a virtual writer list and reader
    const PRESSampleInfoHooks hooks{};
    int failures = 0;
    // Step n makes the nth allocation fail. Once n is larger than the number of allocations, the
    // countdown does not reach 0, the constructor must succeed, and the loop ends. The bound of
    // 200 only stops a countdown that is reached forever.
    for (int step = 1; step < 200; ++step) {
        PRESCstReaderCollator_g_failCountdown = step;
        PRESCstReaderCollator *q = create(p, nullptr, &hooks);
        // The countdown has to be read before it is reset on the next line, as it is the only sign
        // of whether the failure took place.
        const bool reached = PRESCstReaderCollator_g_failCountdown == 0;
        // Setting -1 switches the forced failure off again, so a leftover count cannot hit a later
        // allocation in this or another test.
        PRESCstReaderCollator_g_failCountdown = -1;
        if (!reached) {
            ASSERT_NE(q, nullptr);
            PRESCstReaderCollator_delete(q, nullptr);
            break;
        }
        EXPECT_EQ(q, nullptr) << "step " << step;
        ++failures;
    }
    // The record, the property copy, the base and every list, pool and stream.
    EXPECT_GE(failures, 30);
    EXPECT_EQ(CstReaderCollatorFakeType::created, CstReaderCollatorFakeType::destroyed);
}

TEST_F(CollatorTest, NewQueueStatusAndGetters) {
    property_.readerGroupObjectId = 0x88;
    property_.autopurgeRemoteNotAliveWriterDelay = MOXNtpTime{3, 4};
    build();
    // The fields start at 1 so that the zeros checked below must have been written by the getter.
    PRESCstReaderCollatorQueueStatus status{1, 1, 1, 1};
    PRESCstReaderCollator_getQueueStatus(collator_, &status);
    EXPECT_EQ(status.polledCount, 0);
    EXPECT_EQ(status.totalSampleCount, 0);
    EXPECT_EQ(status.sampleCount, 0);
    EXPECT_EQ(status.purgeEventScheduled, 0);
    PRESCstReaderCollator_setIsPurgeRemoteNotAliveWriterEventScheduled(collator_, 1);
    EXPECT_EQ(PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(collator_), 1);
    PRESCstReaderCollator_getQueueStatus(collator_, &status);
    EXPECT_EQ(status.purgeEventScheduled, 1);

    uint64_t high = 0, low = 0;
    PRESCstReaderCollator_getReaderGuid(collator_, &high, &low);
    // Each half joins two guid words with the first on top: {1, 2} gives 0x00000001_00000002 and
    // {3, 0x107} gives 0x00000003_00000107.
    EXPECT_EQ(high, 0x0000000100000002ull);
    EXPECT_EQ(low, 0x0000000300000107ull);
    EXPECT_EQ(PRESCstReaderCollator_getReaderGroupOid(collator_), 0x88u);
    MOXNtpTime delay{};
    PRESCstReaderCollator_getAutopurgeRemoteNotAliveWriterDelay(collator_, &delay);
    EXPECT_EQ(delay.sec, 3);
    EXPECT_EQ(delay.frac, 4u);
    EXPECT_EQ(PRESCstReaderCollatorRegisteredKeyedEntry_getNext(nullptr, collator_), nullptr);

    PRESPsDataReaderCacheStatus in{};
    in.sampleCount = 5;
    in.compressedSampleCount = 7;
    PRESCstReaderCollator_setStatistics(collator_, &in);
    PRESPsDataReaderCacheStatus out{};
    PRESCstReaderCollator_getStatistics(collator_, &out);
    // Comparing the raw bytes also covers the fields that are not named here, so the statistics
    // must pass through set and get as one whole record.
    EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0);

    PRESCstReaderCollatorRemoteWriterQueue writer{};
    writer.nextCommittalSequenceNumber = REDASequenceNumber{0, 1};
    writer.retryCommittal = 1;
    REDASequenceNumber sn{};
    // The getter returns the address of the caller's own output, which lets it be used inside an
    // expression.
    EXPECT_EQ(PRESCstReaderCollatorRemoteWriterQueue_getNextCommittalSn(&writer, &sn), &sn);
    EXPECT_EQ(sn.low, 1u);
    PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(&writer);
    EXPECT_EQ(PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(&writer), 0);
}

int compileCalls = 0;
int compile(void *data) {
    ++compileCalls;
    return *static_cast<int *>(data);
}

TEST_F(CollatorTest, Setters) {
    build();
    // This is a very large number of seconds but not the infinite value, so it must still count as
    // a finite deadline.
    const MOXNtpTime finite{0xFFFFFFFE, 0};
    EXPECT_EQ(PRESCstReaderCollator_setDeadlinePeriod(collator_, &finite), 1);
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    // The period does change here and the result is still 0, so the return value tells whether the
    // deadline is finite, not whether it was changed.
    EXPECT_EQ(PRESCstReaderCollator_setDeadlinePeriod(collator_, &infinite), 0);
    EXPECT_EQ(collator_->deadlineFinite, 0);

    int value = 42;
    PRESReaderContentFilterPolicy policy{};
    policy.filterData = &value;
    PRESCstReaderCollator_setContentFilterPolicy(collator_, &policy);
    EXPECT_EQ(collator_->contentFilterValue, 0); // no compile hook
    // The generation goes up even when there is no compile hook and the value stays 0. Each new
    // policy counts, so results of an earlier filter can be told from those of the current one.
    EXPECT_EQ(collator_->filterGeneration, 2);
    policy.compile = compile;
    PRESCstReaderCollator_setContentFilterPolicy(collator_, &policy);
    EXPECT_EQ(collator_->contentFilterValue, 42);
    EXPECT_EQ(collator_->filterGeneration, 3);
    // A null policy is a valid way to remove the filter: the compiled 42 must go back to 0.
    PRESCstReaderCollator_setContentFilterPolicy(collator_, nullptr);
    EXPECT_EQ(collator_->contentFilterValue, 0);

    const MOXNtpTime separation{1, 2};
    PRESCstReaderCollator_setMinimumSeparation(collator_, &separation);
    EXPECT_EQ(collator_->property.minimumSeparation.frac, 2u);
}

TEST_F(CollatorTest, EntriesAreCountedAndGivenBack) {
    // Room for exactly two counted samples, so the third counted request below is the one that is
    // refused.
    property_.samples = {2, 2, 1};
    // Both hooks are set before build so that samplesOut can follow each loan from the plugin.
    plugin_.getSample = CstReaderCollatorFakeType::getSample;
    plugin_.returnSample = CstReaderCollatorFakeType::returnSample;
    build();
    int32_t failKind = -1;
    PRESCstReaderCollatorEntry *data =
        PRESCstReaderCollator_getCollatorEntry(collator_, &failKind, 1, 1, 0, 1, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(failKind, 0);
    EXPECT_EQ(CstReaderCollatorFakeType::samplesOut, 1);
    EXPECT_EQ(data->firstSample.sampleState, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(data->firstSample.topicQuerySampleCount, -1);
    // The first sample is embedded in the entry and points back to it, so the link is only right
    // as long as the record is not moved or copied.
    EXPECT_EQ(data->firstSample.entry, data);
    EXPECT_EQ(data->validData, 1);
    EXPECT_EQ(data->keyHash.length, 16);
    EXPECT_EQ(data->keyHashKind, 0);
    EXPECT_EQ(data->encapsulationId, -1);
    EXPECT_EQ(data->coherentSetSequenceNumber.high, -1);
    EXPECT_EQ(data->endOfCoherentSetSampleCount, -1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(data->lifespan));
    // The index node refers to the state inside the entry instead of holding a copy. A change of
    // the sample state is therefore seen through the index without a second update.
    EXPECT_EQ(data->indexNode.sampleState, &data->firstSample.sampleState);
    EXPECT_EQ(REDAInlineList_getSize(&data->samples), 1);

    // Without data or key the sample is the queue's shared sample.
    PRESCstReaderCollatorEntry *dispose =
        PRESCstReaderCollator_getCollatorEntry(collator_, &failKind, 1, 0, 0, 1, 1);
    ASSERT_NE(dispose, nullptr);
    EXPECT_EQ(dispose->firstSample.userSample, collator_->sharedSample);
    EXPECT_EQ(collator_->sampleCount, 2);

    // max_samples reached: kind 1; an entry not counted is still given.
    EXPECT_EQ(PRESCstReaderCollator_getCollatorEntry(collator_, &failKind, 1, 1, 0, 1, 1), nullptr);
    EXPECT_EQ(failKind, 1);
    PRESCstReaderCollatorEntry *batch =
        PRESCstReaderCollator_getCollatorEntry(collator_, &failKind, 0, 1, 0, 0, 0);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&batch->samples), 0);
    // This sample comes straight from the pool and is not the one embedded in an entry. It is
    // zeroed first, because pool memory has no defined content and the return reads the sample's
    // fields.
    auto *extra = static_cast<PRESCstReaderCollatorSample *>(
        REDAFastBufferPool_getBufferWithSize(collator_->samplePool, -1));
    ASSERT_NE(extra, nullptr);
    std::memset(extra, 0, sizeof(*extra));
    PRESCstReaderCollator_returnCollatorSample(collator_, batch, extra, nullptr);
    PRESCstReaderCollator_returnCollatorEntry(collator_, batch, nullptr);

    PRESPsDataReaderCacheStatus status{};
    PRESCstReaderCollator_getStatistics(collator_, &status);
    // Neither the refused request nor the uncounted batch entry may show in the statistics, so
    // count and peak are both still 2.
    EXPECT_EQ(status.sampleCount, 2);
    EXPECT_EQ(status.sampleCountPeak, 2);
    PRESCstReaderCollator_returnCollatorEntry(collator_, data, nullptr);
    PRESCstReaderCollator_returnCollatorEntry(collator_, dispose, nullptr);
    EXPECT_EQ(CstReaderCollatorFakeType::samplesOut, 0);
    EXPECT_EQ(collator_->sampleCount, 0);
    PRESCstReaderCollator_getStatistics(collator_, &status);
    EXPECT_EQ(status.sampleCount, 0);
    // The peak is a high-water mark: giving entries back lowers the count to 0 but leaves the peak
    // at 2.
    EXPECT_EQ(status.sampleCountPeak, 2);
}

// An entry goes back dirty (every field and gap written); the next one the
// pool hands out, the same record, holds nothing of it: only what a new
// entry starts with.
TEST_F(CollatorTest, AReturnedEntryLeavesNothingInTheNext) {
    property_.samples = {2, 2, 1};
    build();
    int32_t failKind = -1;
    // Both values run on the same queue, so the second round also starts from a record that has
    // already been used and returned.
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted);
        PRESCstReaderCollatorEntry *used =
            PRESCstReaderCollator_getCollatorEntry(collator_, &failKind, 0, 0, 0, 0, 0);
        ASSERT_NE(used, nullptr);
        // The fill writes the padding between members too, which assigning the members one by one
        // would not reach.
        std::memset(used, 0xA5, sizeof(*used));
        // What the return itself walks: no samples, no signature.
        REDAInlineList_initialize(&used->samples);
        used->sampleSignature = nullptr;
        // Left at the fill pattern this would be non-zero, and the return would lower sampleCount
        // for an entry that was never counted.
        used->countedInSampleCount = 0;
        PRESCstReaderCollator_returnCollatorEntry(collator_, used, nullptr);

        PRESCstReaderCollatorEntry *e = PRESCstReaderCollator_getCollatorEntry(
            collator_, &failKind, 1, 1, 0, 0, counted ? 1 : 0);
        // The rest of the test has meaning only if the pool hands out the very record that was
        // dirtied, hence a fatal check.
        ASSERT_EQ(e, used);
        EXPECT_EQ(e->firstSample.sampleState, PRES_SAMPLE_STATE_NOT_READ);
        EXPECT_EQ(e->firstSample.topicQuerySampleCount, -1);
        EXPECT_EQ(e->firstSample.entry, e);
        EXPECT_EQ(e->firstSample.validData, 1);
        EXPECT_EQ(e->validData, 1);
        EXPECT_EQ(e->countedInSampleCount, counted ? 1 : 0);
        EXPECT_EQ(e->collator, collator_);
        EXPECT_EQ(e->encapsulationId, -1);
        EXPECT_EQ(e->endOfCoherentSetSampleCount, -1);
        EXPECT_TRUE(MOXNtpTime_isInfinite(e->lifespan));
        EXPECT_TRUE(MOXNtpTime_isInfinite(e->expiryTime));
        EXPECT_EQ(REDAInlineList_getSize(&e->samples), 1);

        // Every other byte, gaps included, is zero: blank out what a new
        // entry is given and compare.
        PRESCstReaderCollatorEntry rest;
        // A byte copy carries the padding along, which a plain assignment need not do. Working on
        // the copy also keeps the real entry's list links intact for its return at the end of the
        // round.
        std::memcpy(static_cast<void *>(&rest), e, sizeof(rest));
        const PRESCstReaderCollatorEntry zero{};
        // From here on, fields that legitimately start non-zero are blanked: links, the -1
        // markers, infinite times, hash lengths of 16 and back pointers. A new entry field with a
        // non-zero start value has to be added here, or the byte scan below reports it.
        rest.indexNode = zero.indexNode;
        rest.samples = zero.samples;
        rest.firstSample.node = zero.firstSample.node;
        rest.firstSample.topicQuerySampleCount = 0;
        rest.firstSample.entry = nullptr;
        rest.firstSample.sampleState = 0;
        rest.firstSample.validData = 0;
        rest.validData = 0;
        rest.countedInSampleCount = 0;
        rest.coherentSetSequenceNumber = zero.coherentSetSequenceNumber;
        rest.groupCoherentSetSequenceNumber = zero.groupCoherentSetSequenceNumber;
        rest.endOfGroupCoherentSetSequenceNumber = zero.endOfGroupCoherentSetSequenceNumber;
        rest.endOfCoherentSetSampleCount = 0;
        rest.lifespan = zero.lifespan;
        rest.expiryTime = zero.expiryTime;
        rest.keyHash.length = 0;
        rest.otherKeyHash.length = 0;
        rest.relatedOriginalSequenceNumber = zero.relatedOriginalSequenceNumber;
        rest.encapsulationId = 0;
        rest.collator = nullptr;
        const auto *bytes = reinterpret_cast<const unsigned char *>(&rest);
        // The size itself means that nothing was found, since a real offset is always smaller. On
        // failure the offset leads to the member or gap that was not cleared.
        size_t dirty = sizeof(rest);
        for (size_t i = 0; i < sizeof(rest); ++i) {
            if (bytes[i] != 0) {
                dirty = i;
                break;
            }
        }
        EXPECT_EQ(dirty, sizeof(rest)) << "first dirty byte at offset " << dirty;
        PRESCstReaderCollator_returnCollatorEntry(collator_, e, nullptr);
    }
    EXPECT_EQ(collator_->sampleCount, 0);
}

TEST_F(CollatorTest, ReaderDataLifecycleChange) {
    build();
    EXPECT_EQ(collator_->timedPurge, 0);
    // The value is planted directly in the queue, so finding it in readStates later shows that the
    // call reports the stored condition states to its caller.
    collator_->readConditionStates = 0x12;
    PRESReaderDataLifecycleQosPolicy policy = property_.readerDataLifecycle;
    // A delay of zero needs no timer, so timedPurge stays 0 after the first call although the
    // policy is stored. The later delay of 5 seconds is finite and above zero, and that turns it
    // on.
    policy.autopurgeDisposedInstancesDelay = MOXNtpTime{0, 0};
    uint32_t readStates = 0;
    uint32_t queryStates[33] = {};
    const MOXNtpTime now{100, 0};
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(collator_, &policy, &now, &readStates,
                                                       queryStates, nullptr);
    EXPECT_EQ(collator_->timedPurge, 0);
    EXPECT_EQ(readStates, 0x12u);
    EXPECT_EQ(collator_->property.readerDataLifecycle.autopurgeDisposedInstancesDelay.sec, 0);
    policy.autopurgeNoWriterSamplesDelay = MOXNtpTime{5, 0};
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(collator_, &policy, &now, &readStates,
                                                       queryStates, nullptr);
    EXPECT_EQ(collator_->timedPurge, 1);
    EXPECT_EQ(collator_->property.readerDataLifecycle.autopurgeNoWriterSamplesDelay.sec, 5);
}

TEST(CollatorPropertyTest, CopyAndFinalize) {
    PRESCstReaderCollatorProperty source = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
    PRESCstReaderCollatorProperty copy{};
    ASSERT_EQ(PRESCstReaderCollatorProperty_copy(&copy, &source), 1);
    EXPECT_STREQ(copy.topicName, "unknown");
    EXPECT_STREQ(copy.typeName, "unknown");
    // Finalize frees the names and sets them to null, which is what allows the same copy to be
    // filled again further down.
    PRESCstReaderCollatorProperty_finalize(&copy);
    EXPECT_EQ(copy.topicName, nullptr);

    char topic[] = "Square";
    char type[] = "ShapeType";
    // The source now points to arrays on the stack, so it must never be finalized; only the copy
    // owns its names.
    source.topicName = topic;
    source.typeName = type;
    ASSERT_EQ(PRESCstReaderCollatorProperty_copy(&copy, &source), 1);
    EXPECT_STREQ(copy.topicName, "Square");
    // The text is equal but the address differs: the copy has its own string, so the source may go
    // away first.
    EXPECT_NE(copy.topicName, topic);
    EXPECT_EQ(copy.samples.initial, 32);
    PRESCstReaderCollatorProperty_finalize(&copy);
    // Finalizing null must do nothing.
    PRESCstReaderCollatorProperty_finalize(nullptr);

    // A failed copy leaves the destination as it was.
    LogMasks quiet;
    PRESLog_setBitmaps(0, 0);
    // Two steps because a copy duplicates two strings. When the second fails, the first is already
    // made and has to be freed without having touched the destination, which is why the marker 99
    // and the null name are checked both times.
    for (int step : {1, 2}) {
        PRESCstReaderCollatorProperty untouched{};
        untouched.samples.initial = 99;
        PRESCstReaderCollator_g_failCountdown = step;
        EXPECT_EQ(PRESCstReaderCollatorProperty_copy(&untouched, &source), 0);
        PRESCstReaderCollator_g_failCountdown = -1;
        EXPECT_EQ(untouched.samples.initial, 99);
        EXPECT_EQ(untouched.topicName, nullptr);
    }
}

TEST(CollatorPropertyTest, Defaults) {
    // These values are relied on by the other tests, which start from this property. A changed
    // default has to be carried into their expected numbers as well.
    const PRESCstReaderCollatorProperty &p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
    EXPECT_EQ(p.poolBufferMaxSize, -1);
    EXPECT_EQ(p.maxBuiltinSerializedLength, 1048576);
    EXPECT_EQ(p.samples.initial, 32);
    EXPECT_EQ(p.instanceHashBuckets, 1);
    EXPECT_EQ(p.maxSamplesPerRead, 256);
    EXPECT_EQ(p.reliability.kind, 1);
    EXPECT_EQ(p.presentation.accessScope, 1);
    EXPECT_EQ(p.presentation.orderedAccess, 1);
    EXPECT_EQ(p.presentation.dropIncompleteCoherentSet, 1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(p.deadlinePeriod));
    EXPECT_EQ(p.destinationOrder.sourceTimestampTolerance.sec, 30);
    EXPECT_EQ(p.history.depth, 1);
    EXPECT_EQ(p.readerDataLifecycle.autopurgeNoWriterInstancesDelay.sec, 0);
    EXPECT_EQ(p.durability.directCommunication, 1);
    EXPECT_EQ(p.keySerializationMode, 2);
    EXPECT_EQ(p.checkpointFrequency, 1);
    EXPECT_EQ(p.durableStateBlock[2], 5);
    EXPECT_EQ(p.virtualWriterSettings.appAckThreshold, 1);
    EXPECT_EQ(p.instanceReplacement[0], 0);
    // This non-zero element is why the default pools in PoolsFollowTheProperty hold 9 instances
    // instead of 8.
    EXPECT_EQ(p.instanceReplacement[1], 1);
    EXPECT_EQ(p.keepMinimumInstanceState, 1);
    EXPECT_EQ(p.generateNotAliveNoWritersSample, 1);
    EXPECT_EQ(p.autopurgeRemoteNotAliveWriterDelay.sec, -1);
    EXPECT_EQ(p.propagateDisposeOfUnregisteredInstances, 0);
    EXPECT_EQ(p.propagateUnregisterOfDisposedInstances, 0);
}

// Vectors made by tests/data/pres/collator_keyhash_buckets.py.
TEST(CollatorOrderingTest, KeyedEntryHashMatchesTheReference) {
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/collator_keyhash_buckets.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    // Each data line gives the key hash in hex, the number of buckets and the expected bucket,
    // separated by white space. Empty lines and those starting with # are skipped and not counted.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string hex;
        long long count = 0, bucket = 0;
        fields >> hex >> count >> bucket;
        ASSERT_EQ(hex.size(), 32u);
        PRESCstReaderCollatorKeyedEntry entry{};
        // Two hex digits make one byte: for i = 3 the characters 6 and 7 are read.
        for (int i = 0; i < 16; ++i) {
            entry.keyHash.value[i] =
                static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        }
        entry.keyHash.length = 16;
        EXPECT_EQ(PRESCstReaderCollatorKeyedEntry_hash(&entry, static_cast<int>(count)), bucket)
            << line;
        ++rows;
    }
    // The exact count catches a shortened data file; with no rows at all the loop would otherwise
    // pass without checking anything. It must be changed together with the vectors.
    EXPECT_EQ(rows, 160);
}

TEST(CollatorOrderingTest, Compares) {
    PRESCstReaderCollatorKeyedEntry a{}, b{};
    a.keyHash.length = 4;
    b.keyHash.length = 16;
    // The shorter hash also gets the larger first byte, so the result below can only come from the
    // length being compared before the content.
    a.keyHash.value[0] = 0xFF;
    EXPECT_LT(PRESCstReaderCollatorKeyedEntry_compare(&a, &b), 0); // shorter first
    a.keyHash.length = 16;
    EXPECT_GT(PRESCstReaderCollatorKeyedEntry_compare(&a, &b), 0);
    a.secondaryKeyHash.length = 16;
    b.secondaryKeyHash.length = 16;
    b.secondaryKeyHash.value[15] = 1;
    // By primary hash a is still the greater one, so a result below zero shows that the secondary
    // order looks at its own hash only. The difference sits in the last byte, so all 16 must be
    // compared.
    EXPECT_LT(PRESCstReaderCollatorKeyedEntry_compareSecondary(&a, &b), 0);

    PRESCstReaderCollatorEntry e1{}, e2{};
    e1.sequenceNumber = {-1, 5};
    e2.sequenceNumber = {0, 0};
    EXPECT_LT(PRESCstReaderCollatorEntry_compare(&e1, &e2), 0); // high word signed
    e1.sequenceNumber = {0, 0x80000000u};
    e2.sequenceNumber = {0, 1};
    // Read as a signed number 0x80000000 would be negative and sort before 1, which would put half
    // of the low range in the wrong order.
    EXPECT_GT(PRESCstReaderCollatorEntry_compare(&e1, &e2), 0); // low word unsigned
    e2.sequenceNumber = e1.sequenceNumber;
    e1.orderingIndex = -1;
    // With equal sequence numbers the ordering index decides, and it is signed: -1 comes before 0.
    EXPECT_LT(PRESCstReaderCollatorEntry_compare(&e1, &e2), 0);

    PRESCstReaderCollatorRemoteWriterQueue w1{}, w2{};
    // Two things are settled at once: words are compared as unsigned, so 0x80000000 is above 1,
    // and the first word wins even though the second word of w2 is the largest possible.
    w1.writerGuid = {0x80000000u, 0, 0, 0};
    w2.writerGuid = {1, 0xFFFFFFFFu, 0, 0};
    EXPECT_GT(PRESPsReaderQueueRemoteWriterQueue_compare(&w1, &w2), 0);
    // Null sorts before a real queue and equals another null, so the order stays complete when one
    // side is missing.
    EXPECT_LT(PRESPsReaderQueueRemoteWriterQueue_compare(nullptr, &w2), 0);
    EXPECT_EQ(PRESPsReaderQueueRemoteWriterQueue_compare(nullptr, nullptr), 0);

    PRESCstReaderCollatorInstanceVirtualWriterEntry v1{}, v2{};
    // The third word already differs, so the large fourth word of v1 must not matter.
    v1.virtualWriterGuid = {1, 1, 1, 0xFFFFFFFFu};
    v2.virtualWriterGuid = {1, 1, 2, 0};
    EXPECT_LT(PRESCstReaderCollatorInstanceVirtualWriterEntry_compare(&v1, &v2), 0);
}

} // namespace
