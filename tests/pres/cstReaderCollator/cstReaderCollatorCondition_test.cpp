// Query conditions and the index glue of the keyed reader queue: slots and
// their inventory, counts and state bitmaps through commits, state changes
// and removals, per-instance filters, both filter-queue layouts and their
// iterator, the ways a sample is evaluated, and the index manager's samples.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "cstReaderCollatorFixture.h"
#include "pres/pres_identity.h"
#include "pres/pres_log.h"
#include "pres/pres_psReaderQueue.h"
#include "support/logCapture.h"
#include "support/readerQueueIndexTesting.h"

namespace {

using pavo::test::AddResult;
using pavo::test::CollatorFixture;
using pavo::test::LogCapture;
using pavo::test::TestSample;

using Filter = PRESCstReaderCollatorQueryConditionContentFilterEntry;

// What a test filter saw.
struct FilterCalls {
    int deserialized = 0;
    int serialized = 0;
    int32_t lastContext = 0;
    uint32_t lastWriterObjectId = 0;
};

// The value is even.
int evenValue(int32_t context, void *userData, void *, const void *sample,
              const PRESFilterSampleInfo *info) {
    auto *calls = static_cast<FilterCalls *>(userData);
    ++calls->deserialized;
    calls->lastContext = context;
    calls->lastWriterObjectId = (static_cast<uint32_t>(info->writerGuid.value[12]) << 24) |
                                (static_cast<uint32_t>(info->writerGuid.value[13]) << 16) |
                                (static_cast<uint32_t>(info->writerGuid.value[14]) << 8) |
                                static_cast<uint32_t>(info->writerGuid.value[15]);
    return static_cast<const TestSample *>(sample)->value % 2 == 0;
}

// The same on the serialized form: key, then value.
int evenValueOnSerialized(int32_t, void *userData, void *, MOXCdrStream *stream,
                          const PRESFilterSampleInfo *) {
    auto *calls = static_cast<FilterCalls *>(userData);
    ++calls->serialized;
    int32_t key = 0;
    int32_t value = 0;
    if (!MOXCdrStream_deserializeLong(stream, &key) ||
        !MOXCdrStream_deserializeLong(stream, &value)) {
        return 0;
    }
    return value % 2 == 0;
}

// The key is the one the compiled data names.
int keyIs(int32_t, void *userData, void *compiledData, const void *sample,
          const PRESFilterSampleInfo *) {
    ++static_cast<FilterCalls *>(userData)->deserialized;
    return static_cast<const TestSample *>(sample)->key == *static_cast<const int *>(compiledData);
}

// The test type's serialized form: a little-endian XCDR header, key, value.
struct SerializeCalls {
    int count = 0;
    uint16_t lastEncapsulation = 0;
    bool fail = false;
};
SerializeCalls g_serialize;

int serializeTestSample(void *, const void *sample, MOXCdrStream *stream,
                        int serializeEncapsulation, uint16_t encapsulationId, int, void *) {
    ++g_serialize.count;
    g_serialize.lastEncapsulation = encapsulationId;
    if (g_serialize.fail) {
        return 0;
    }
    const auto *s = static_cast<const TestSample *>(sample);
    if (serializeEncapsulation) {
        const unsigned char header[4] = {static_cast<unsigned char>(encapsulationId >> 8),
                                         static_cast<unsigned char>(encapsulationId & 0xFF), 0, 0};
        for (unsigned char b : header) {
            if (!MOXCdrStream_serializeOctet(stream, &b)) {
                return 0;
            }
        }
        stream->alignBase = stream->currentPosition;
        stream->endian = MOX_CDR_LITTLE_ENDIAN;
        stream->needByteSwap = stream->endian != stream->nativeEndian;
    }
    return MOXCdrStream_serializeLong(stream, &s->key) &&
           MOXCdrStream_serializeLong(stream, &s->value);
}

// The serialized form kept with the sample, when a test gives one.
struct SerializedBuffer {
    bool given = false;
    char bytes[12] = {};
};
SerializedBuffer g_buffer;

const char *serializedBufferOf(void *, const void *sample, uint32_t *length) {
    if (!g_buffer.given) {
        return nullptr;
    }
    const auto *s = static_cast<const TestSample *>(sample);
    g_buffer.bytes[0] = 0;
    g_buffer.bytes[1] = 1; // CDR little endian
    std::memcpy(g_buffer.bytes + 4, &s->key, 4);
    std::memcpy(g_buffer.bytes + 8, &s->value, 4);
    *length = sizeof(g_buffer.bytes);
    return g_buffer.bytes;
}

uint32_t g_serializedSize = 12;
uint32_t serializedSizeOf(void *, int, uint16_t, uint32_t, const void *) {
    return g_serializedSize;
}

class CollatorConditionTest : public CollatorFixture {
  protected:
    void SetUp() override {
        g_serialize = {};
        g_buffer = {};
        g_serializedSize = 12;
    }

    // The queue with four slots; topicOrdered gives one filter queue per
    // slot in commit order.
    void buildSlots(bool topicOrdered,
                    const std::function<void(PRESCstReaderCollatorProperty &)> &more = {}) {
        build([&](PRESCstReaderCollatorProperty &p) {
            p.maxQueryConditionFilters = 4;
            if (topicOrdered) {
                p.presentation = {1, 0, 1, 0};
            }
            if (more) {
                more(p);
            }
        });
    }

    int addEven(int32_t slot, uint32_t *changes, int keyOnly = 0) {
        return PRESCstReaderCollator_addQueryConditionFilter(
            c_, slot, 7, nullptr, evenValue, evenValueOnSerialized, &calls_, keyOnly, 1, changes);
    }

    // The values the slot's iterator walks (-1 for a sample without data),
    // from the instance or from the start. The queue's layout decides the
    // walk: every scope (instance 0, topic 1, highest offered 3) begins and
    // walks alike.
    std::vector<int> passing(int32_t slot, int instanceKey = 0) {
        Registered *r = instanceKey != 0 ? registered(instanceKey) : nullptr;
        EXPECT_TRUE(instanceKey == 0 || r != nullptr);
        std::vector<int> first;
        for (const int32_t scope : {0, 1, 3}) {
            PRESCstReaderCollatorQueryConditionIterator it;
            PRESCstReaderCollatorQueryConditionIterator_begin(&it, c_, r, scope, slot);
            std::vector<int> out;
            while (const Sample *s = PRESCstReaderCollatorQueryConditionIterator_nextSample(&it)) {
                out.push_back(s->validData ? static_cast<const TestSample *>(s->userSample)->value
                                           : -1);
            }
            if (scope == 0) {
                first = out;
            } else {
                EXPECT_EQ(out, first) << "scope " << scope;
            }
        }
        return first;
    }

    uint32_t slotState(int32_t slot) const { return c_->queryConditionFilters[slot].stateBitmap; }

    FilterCalls calls_;
};

// Bits of the reader's own stream.
constexpr uint32_t kNotReadNewAlive = 1u << 1;
constexpr uint32_t kReadNewAlive = 1u << 0;
constexpr uint32_t kNotReadNewDisposed = 1u << 5;

class CollatorConditionLayoutTest : public CollatorConditionTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(CollatorConditionLayoutTest, InventoryCommitsStateChangesAndRemoval) {
    const bool topicOrdered = GetParam();
    buildSlots(topicOrdered);
    ASSERT_EQ(data(1, 1, 1).result, 1);
    ASSERT_EQ(data(1, 2, 2).result, 1);
    ASSERT_EQ(data(2, 3, 3).result, 1);
    check("before the condition");

    // The inventory evaluates what the queue holds and reports the state.
    uint32_t changes[33] = {};
    ASSERT_EQ(addEven(0, changes), 1);
    EXPECT_EQ(calls_.deserialized, 3);
    EXPECT_EQ(calls_.lastContext, 7);
    EXPECT_EQ(calls_.lastWriterObjectId, 0x100c2u);
    EXPECT_EQ(changes[0], 0x1u);
    EXPECT_EQ(changes[1], kNotReadNewAlive);
    EXPECT_EQ(c_->queryConditionFilters[0].counters[1], 1);
    check("inventory");

    // A newly visible sample is evaluated; a bitmap that stays reports
    // nothing.
    std::memset(changes, 0, sizeof(changes));
    ASSERT_EQ(data(2, 4, 4, changes).result, 1);
    EXPECT_EQ(changes[0], 0u);
    EXPECT_EQ(c_->queryConditionFilters[0].counters[1], 2);
    ASSERT_EQ(data(1, 5, 6).result, 1);
    ASSERT_EQ(data(1, 6, 5).result, 1);
    EXPECT_EQ(calls_.deserialized, 6);
    check("commits");

    // Commit order in one queue; instance by instance in the other, in the
    // order the instances first passed.
    EXPECT_EQ(passing(0), topicOrdered ? (std::vector<int>{2, 4, 6}) : (std::vector<int>{2, 6, 4}));
    EXPECT_EQ(passing(0, 1), (std::vector<int>{2, 6}));
    EXPECT_EQ(passing(0, 2), (std::vector<int>{4}));
    EXPECT_EQ(passing(1), std::vector<int>{}); // an empty slot

    // A dispose moves the instance's bit to offset 4; the dispose sample
    // passes a condition that is not per instance.
    std::memset(changes, 0, sizeof(changes));
    ASSERT_EQ(dispose(1, 7, changes).result, 1);
    EXPECT_EQ(changes[0], 0x1u);
    EXPECT_EQ(changes[1], kNotReadNewDisposed | kNotReadNewAlive);
    EXPECT_EQ(passing(0, 1), (std::vector<int>{2, 6, -1}));
    check("dispose");

    uint32_t values[34];
    std::memset(values, 0xEE, sizeof(values));
    PRESCstReaderCollator_getQueryConditionState(c_, values);
    EXPECT_EQ(values[0], 0x1u);
    EXPECT_EQ(values[1], kNotReadNewDisposed | kNotReadNewAlive);
    for (int i = 2; i < 33; ++i) {
        EXPECT_EQ(values[i], 0u) << i;
    }
    EXPECT_EQ(values[33], 0xEEEEEEEEu);

    // Removed: no sample keeps the slot's bit, nothing is walked.
    ASSERT_EQ(PRESCstReaderCollator_removeQueryConditionFilter(c_, 0), 1);
    EXPECT_EQ(slotState(0), 0u);
    EXPECT_EQ(c_->queryConditionFilters[0].memberCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&c_->queryConditionFilters[0].filterQueue), 0);
    EXPECT_EQ(passing(0), std::vector<int>{});
    PRESCstReaderCollator_getQueryConditionState(c_, values);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 0u);
    check("removed");
    const int before = calls_.deserialized;
    ASSERT_EQ(data(2, 8, 8).result, 1);
    EXPECT_EQ(calls_.deserialized, before);
    check("a commit after the removal");
}

TEST_P(CollatorConditionLayoutTest, SamplesLeavingTheirSlots) {
    const bool topicOrdered = GetParam();
    buildSlots(topicOrdered, [](PRESCstReaderCollatorProperty &p) { p.history = {0, 1}; });
    ASSERT_EQ(addEven(0, nullptr), 1);
    ASSERT_EQ(addEven(2, nullptr), 1);
    uint32_t changes[33] = {};
    ASSERT_EQ(data(1, 1, 2, changes).result, 1);
    EXPECT_EQ(changes[0], 0x5u);
    EXPECT_EQ(changes[1], kNotReadNewAlive);
    EXPECT_EQ(changes[3], kNotReadNewAlive);
    check("passes two slots");
    const Sample *s =
        reinterpret_cast<const Sample *>(REDAInlineList_getFirst(&c_->topicOrderFirst->samples));
    EXPECT_EQ(s->queryConditionBits, 0x5u);
    EXPECT_EQ(REDAInlineList_getSize(&s->filterMemberships), 2);

    // History depth 1: the sample that passed makes way for one that does
    // not, and the instance leaves both slots.
    std::memset(changes, 0, sizeof(changes));
    ASSERT_EQ(data(1, 2, 3, changes).result, 1);
    EXPECT_EQ(changes[0], 0x5u);
    EXPECT_EQ(changes[1], 0u);
    EXPECT_EQ(changes[3], 0u);
    EXPECT_EQ(c_->queryConditionFilters[0].memberCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&c_->queryConditionFilters[0].filterQueue), 0);
    EXPECT_EQ(registered(1)->filteredSampleCounters[0].instanceNode, nullptr);
    check("replaced by a sample that does not pass");
    ASSERT_EQ(data(1, 3, 4).result, 1);
    EXPECT_EQ(passing(2, 1), (std::vector<int>{4}));
    check("passes again");

    // A read sample counts in the READ column.
    ASSERT_EQ(data(2, 4, 6).result, 1);
    Registered *r = registered(2);
    commit(r, {8, 10}, 1);
    EXPECT_EQ(slotState(0), kNotReadNewAlive | kReadNewAlive);
    EXPECT_EQ(r->filteredSampleCounters[0].readCount, 1);
    EXPECT_EQ(r->filteredSampleCounters[0].unreadCount, 2);
    check("a read sample");
}

INSTANTIATE_TEST_SUITE_P(Layouts, CollatorConditionLayoutTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "TopicOrdered" : "InstanceOrdered";
                         });

// The queue's own bit of each state combination is the lowest bit the read
// conditions' conversion sets for it, in both halves of the stream.
TEST(CollatorReadConditionBit, EveryStateCombinationMatchesTheConversion) {
    for (const int32_t sampleState : {PRES_SAMPLE_STATE_READ, PRES_SAMPLE_STATE_NOT_READ}) {
        for (const int32_t viewState : {1, 2}) {
            for (const int32_t instanceState : {1, 2, 4}) {
                for (const int32_t mode : {1, 2}) {
                    const int notRead = sampleState == PRES_SAMPLE_STATE_NOT_READ ? 1 : 0;
                    const uint32_t bits = PRESReadCondition_convertStatusToBits(
                        1 - notRead, notRead, viewState, instanceState, mode);
                    ASSERT_NE(bits, 0u);
                    EXPECT_EQ(pavo::pres::collator::readConditionBit(sampleState, viewState,
                                                                     instanceState, mode == 2),
                              std::countr_zero(bits))
                        << sampleState << " " << viewState << " " << instanceState << " " << mode;
                }
            }
        }
    }
}

TEST_F(CollatorConditionTest, PerInstanceFiltersEvaluateOncePerInstance) {
    for (const bool alwaysPass : {false, true}) {
        SCOPED_TRACE(alwaysPass);
        calls_ = {};
        buildSlots(false, [&](PRESCstReaderCollatorProperty &p) {
            p.alwaysPassNotAliveSamples = alwaysPass ? 1 : 0;
        });
        ASSERT_EQ(data(1, 1, 1).result, 1);
        ASSERT_EQ(data(1, 2, 2).result, 1);
        ASSERT_EQ(data(2, 3, 3).result, 1);
        int key = 1;
        uint32_t changes[33] = {};
        ASSERT_EQ(PRESCstReaderCollator_addQueryConditionFilter(c_, 1, 0, &key, keyIs, nullptr,
                                                                &calls_, 1, 1, changes),
                  1);
        EXPECT_EQ(c_->perInstanceQueryConditionCount, 1);
        EXPECT_EQ(calls_.deserialized, 2); // one per instance
        EXPECT_EQ(changes[0], 0x2u);
        EXPECT_EQ(changes[2], kNotReadNewAlive);
        EXPECT_EQ(passing(1), (std::vector<int>{1, 2}));
        check("inventory");

        // The instance keeps its result; a new instance is evaluated.
        ASSERT_EQ(data(1, 4, 4).result, 1);
        ASSERT_EQ(data(2, 5, 5).result, 1);
        EXPECT_EQ(calls_.deserialized, 2);
        ASSERT_EQ(data(3, 6, 6).result, 1);
        EXPECT_EQ(calls_.deserialized, 3);
        EXPECT_EQ(passing(1), (std::vector<int>{1, 2, 4}));
        check("commits");

        // The dispose sample of an instance that passes passes; that of an
        // instance that does not passes only with always-pass.
        ASSERT_EQ(dispose(1, 7).result, 1);
        ASSERT_EQ(dispose(2, 8).result, 1);
        EXPECT_EQ(passing(1, 1), (std::vector<int>{1, 2, 4, -1}));
        EXPECT_EQ(passing(1, 2), alwaysPass ? std::vector<int>{-1} : std::vector<int>{});
        check("disposed");

        ASSERT_EQ(PRESCstReaderCollator_removeQueryConditionFilter(c_, 1), 1);
        EXPECT_EQ(c_->perInstanceQueryConditionCount, 0);
        EXPECT_EQ(find(1)->instanceFilterBits & 0x2u, 0u);
        check("removed");
    }
}

TEST_F(CollatorConditionTest, SlotsOutsideTheQueueAreRefused) {
    LogCapture log(PRESLog_setBitmaps);
    buildSlots(false);
    EXPECT_EQ(addEven(4, nullptr), 0);
    EXPECT_EQ(addEven(-1, nullptr), 0);
    EXPECT_EQ(PRESCstReaderCollator_removeQueryConditionFilter(c_, 4), 0);
    EXPECT_EQ(PRESCstReaderCollator_initializeQueryConditionInventory(c_, 3, nullptr), 0);
    EXPECT_EQ(c_->queryConditionFilterMask, 0u);
    EXPECT_TRUE(log.contains("query condition slot")) << log.all("\n");
    // A queue without slots.
    build();
    EXPECT_EQ(addEven(0, nullptr), 0);
    uint32_t values[34];
    std::memset(values, 0xEE, sizeof(values));
    PRESCstReaderCollator_getQueryConditionState(c_, values);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(values[i], 0u) << i;
    }
    EXPECT_EQ(values[33], 0xEEEEEEEEu);
    check();
}

TEST_F(CollatorConditionTest, AConditionAddedAgainStartsFromZero) {
    // A topic-query queue in the topic-ordered layout: its counts are in
    // bits 12 to 23.
    buildSlots(true, [](PRESCstReaderCollatorProperty &p) { p.topicQueryGuid = {1, 2, 3, 4}; });
    ASSERT_EQ(data(1, 1, 2).result, 1);
    ASSERT_EQ(data(1, 2, 3).result, 1);
    uint32_t changes[33] = {};
    ASSERT_EQ(addEven(0, changes), 1);
    EXPECT_EQ(changes[1], 1u << 13);
    EXPECT_EQ(c_->queryConditionFilters[0].counters[13], 1);
    EXPECT_EQ(registered(1)->filteredSampleCounters[0].unreadCount, 1);
    check("first");

    // Over an active slot: the old filter goes.
    std::memset(changes, 0, sizeof(changes));
    ASSERT_EQ(addEven(0, changes), 1);
    EXPECT_EQ(changes[1], 1u << 13);
    EXPECT_EQ(c_->queryConditionFilters[0].counters[13], 1);
    EXPECT_EQ(c_->queryConditionFilters[0].memberCount, 1);
    check("added over itself");

    // Removed and added again without an inventory: nothing left over.
    ASSERT_EQ(PRESCstReaderCollator_removeQueryConditionFilter(c_, 0), 1);
    ASSERT_EQ(addEven(0, nullptr), 1);
    for (int b = 0; b < 24; ++b) {
        EXPECT_EQ(c_->queryConditionFilters[0].counters[b], 0) << b;
    }
    EXPECT_EQ(registered(1)->filteredSampleCounters[0].unreadCount, 0);
    EXPECT_EQ(slotState(0), 0u);
    check("added again");
    std::memset(changes, 0, sizeof(changes));
    ASSERT_EQ(PRESCstReaderCollator_initializeQueryConditionInventory(c_, 0, changes), 1);
    EXPECT_EQ(changes[1], 1u << 13);
    EXPECT_EQ(c_->queryConditionFilters[0].counters[13], 1);
    EXPECT_EQ(passing(0), (std::vector<int>{2}));
    check("inventory again");
}

// evaluateSample on one sample of the queue, with a hand-made slot.
class CollatorEvaluationTest : public CollatorConditionTest {
  protected:
    void buildEvaluation(const std::function<void(PRESCstReaderCollatorProperty &)> &more = {}) {
        plugin_.serialize = serializeTestSample;
        plugin_.getSampleSerializedBuffer = serializedBufferOf;
        plugin_.getSerializedSampleSize = serializedSizeOf;
        build([&](PRESCstReaderCollatorProperty &p) {
            p.maxQueryConditionFilters = 1;
            p.payloadBufferThreshold = 64;
            if (more) {
                more(p);
            }
        });
        ASSERT_EQ(data(1, 1, 4).result, 1);
        sample_ = reinterpret_cast<const Sample *>(
            REDAInlineList_getFirst(&c_->topicOrderFirst->samples));
        filter_ = Filter{};
        filter_.evaluate = evenValue;
        filter_.evaluateOnSerialized = evenValueOnSerialized;
        filter_.userData = &calls_;
    }
    int evaluate(MOXCdrStream *stream = nullptr) {
        return PRESCstReaderCollator_evaluateSample(c_, &filter_, sample_, &cache_, stream);
    }
    void TearDown() override {
        if (c_ != nullptr) {
            PRESCstReaderCollator_returnSerializationCache(c_, &cache_);
        }
        CollatorConditionTest::TearDown();
    }

    const Sample *sample_ = nullptr;
    Filter filter_{};
    PRESCstReaderCollatorSerializationCache cache_{};
};

TEST_F(CollatorEvaluationTest, TheFormTheFilterSees) {
    buildEvaluation();
    // Deserialized evaluation, unless the type plugin or the queue asks for
    // the serialized form.
    filter_.deserializedEvaluation = 1;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(calls_.deserialized, 1);
    EXPECT_EQ(calls_.serialized, 0);
    for (int32_t kind :
         {PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER, PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_JAVA,
          PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC}) {
        plugin_.typePluginKind = kind;
        EXPECT_EQ(evaluate(), 1) << kind;
    }
    EXPECT_EQ(calls_.serialized, 3);
    plugin_.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    c_->property.filterOnSerializedOnly = 1;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(calls_.serialized, 4);
    c_->property.filterOnSerializedOnly = 0;
    EXPECT_EQ(calls_.deserialized, 1);

    // Without the flag the serialized form is used when the filter has it.
    filter_.deserializedEvaluation = 0;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(calls_.serialized, 5);
    filter_.evaluateOnSerialized = nullptr;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(calls_.deserialized, 2);
    filter_.evaluate = nullptr;
    EXPECT_EQ(evaluate(), 0);
    filter_.evaluate = evenValue;
    filter_.evaluateOnSerialized = evenValueOnSerialized;

    // The stream given is the one evaluated.
    char bytes[8] = {};
    const int32_t key = 1;
    const int32_t odd = 5;
    std::memcpy(bytes, &key, 4);
    std::memcpy(bytes + 4, &odd, 4);
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, bytes, sizeof(bytes));
    stream.endian = MOX_CDR_LITTLE_ENDIAN;
    stream.needByteSwap = stream.endian != stream.nativeEndian;
    const int serializedBefore = g_serialize.count;
    EXPECT_EQ(evaluate(&stream), 2);
    EXPECT_EQ(g_serialize.count, serializedBefore);
    check();
}

TEST_F(CollatorEvaluationTest, TheSerializedFormItComesFrom) {
    buildEvaluation();
    // The form the type plugin keeps with the sample.
    g_buffer.given = true;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(calls_.serialized, 1);
    EXPECT_EQ(g_serialize.count, 0);
    EXPECT_EQ(cache_.buffer, nullptr);

    // Otherwise serialized into the cache, XCDR when the reader takes it.
    g_buffer.given = false;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(g_serialize.count, 1);
    EXPECT_EQ(g_serialize.lastEncapsulation, 1);
    ASSERT_NE(cache_.buffer, nullptr);
    EXPECT_EQ(cache_.size, 64);
    const char *kept = cache_.buffer;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(cache_.buffer, kept); // reused
    EXPECT_EQ(calls_.serialized, 3);

    {
        LogCapture log(PRESLog_setBitmaps);
        g_serialize.fail = true;
        EXPECT_EQ(evaluate(), 0);
        EXPECT_TRUE(log.contains("serialize failed")) << log.all("\n");
        g_serialize.fail = false;
    }
    check();
}

TEST_F(CollatorEvaluationTest, XcdrTwoAndTheSerializedSize) {
    buildEvaluation([](PRESCstReaderCollatorProperty &p) {
        p.cdrSupportMask = 0x2;
        // Pooled buffers smaller than the threshold: the sample's own size.
        p.poolBufferMaxSize = 4;
        p.payloadBufferThreshold = 1024;
    });
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(g_serialize.lastEncapsulation, 7);
    EXPECT_EQ(cache_.size, 12);
    // A cache too small is given back for one of the size needed.
    g_serializedSize = 40;
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(cache_.size, 40);
    // A size too small for the sample: the serialization fails.
    PRESCstReaderCollator_returnSerializationCache(c_, &cache_);
    g_serializedSize = 6;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(evaluate(), 0);
    EXPECT_TRUE(log.contains("serialize failed")) << log.all("\n");
    check();
}

TEST_F(CollatorEvaluationTest, FlatDataIsItsOwnSerializedForm) {
    buildEvaluation();
    plugin_.typePluginKind = PRES_TYPEPLUGIN_KIND_FLAT_DATA;
    filter_.deserializedEvaluation = 1;
    // A flat-data sample is its serialized form.
    char bytes[12] = {0, 1, 0, 0};
    const int32_t key = 1;
    const int32_t value = 6;
    std::memcpy(bytes + 4, &key, 4);
    std::memcpy(bytes + 8, &value, 4);
    Sample flat = *sample_;
    flat.userSample = bytes;
    flat.serializedLength = sizeof(bytes);
    EXPECT_EQ(PRESCstReaderCollator_evaluateSample(c_, &filter_, &flat, &cache_, nullptr), 1);
    EXPECT_EQ(calls_.serialized, 1);
    EXPECT_EQ(g_serialize.count, 0);
    flat.serializedLength = 2; // no room for the header
    EXPECT_EQ(PRESCstReaderCollator_evaluateSample(c_, &filter_, &flat, &cache_, nullptr), 0);
    plugin_.typePluginKind = 0;
    check();
}

TEST_F(CollatorEvaluationTest, AFailedEvaluationEndsTheInventory) {
    buildEvaluation();
    ASSERT_EQ(data(2, 2, 6).result, 1);
    g_serialize.fail = true;
    LogCapture log(PRESLog_setBitmaps);
    uint32_t changes[33] = {};
    EXPECT_EQ(PRESCstReaderCollator_addQueryConditionFilter(
                  c_, 0, 0, nullptr, evenValue, evenValueOnSerialized, &calls_, 0, 0, changes),
              0);
    EXPECT_TRUE(log.inOrder({"The sample couldn't be evaluated for the QueryCondition",
                             "evaluate entry for query condition"}))
        << log.all("\n");
    EXPECT_EQ(slotState(0), 0u);
    check("failed inventory");
    // The slot stays; evaluations that work count again.
    g_serialize.fail = false;
    ASSERT_EQ(PRESCstReaderCollator_initializeQueryConditionInventory(c_, 0, changes), 1);
    EXPECT_EQ(slotState(0), kNotReadNewAlive);
    EXPECT_EQ(c_->queryConditionFilters[0].counters[1], 2);
    check("inventory");
}

TEST_F(CollatorConditionTest, TheIndexManagerHoldsTheVisibleSamples) {
    build([](PRESCstReaderCollatorProperty &p) { p.history = {0, 1}; });
    ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, "byKey", pavo::test::oneKey, nullptr, 0, 0), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESCstReaderCollator_createIndex(c_, "byKey", pavo::test::oneKey, nullptr, 0, 0),
                  0);
        EXPECT_TRUE(log.contains("index in index manager")) << log.all("\n");
    }
    EXPECT_EQ(c_->indexCount, 1);
    PRESReaderQueueIndexCondition *alive = PRESCstReaderCollator_createIndexCondition(
        c_, nullptr, "byKey", nullptr, -1, -1, PRES_INSTANCE_STATE_ALIVE);
    PRESReaderQueueIndexCondition *notRead = PRESCstReaderCollator_createIndexCondition(
        c_, nullptr, "byKey", nullptr, PRES_SAMPLE_STATE_NOT_READ, -1, -1);
    ASSERT_NE(alive, nullptr);
    ASSERT_NE(notRead, nullptr);
    EXPECT_EQ(c_->indexConditionCount, 1); // only the one on instance state

    ASSERT_EQ(data(1, 1, 1).result, 1);
    ASSERT_EQ(data(2, 2, 2).result, 1);
    EXPECT_EQ(pavo::test::indexedSampleCount(c_->indexManager), 2);
    EXPECT_EQ(alive->matchCount, 2);
    check("two samples");

    // A dispose changes the instance's state in the index too; the dispose
    // sample is indexed.
    ASSERT_EQ(dispose(1, 3).result, 1);
    EXPECT_EQ(pavo::test::indexedSampleCount(c_->indexManager), 3);
    EXPECT_EQ(alive->matchCount, 1);
    EXPECT_EQ(notRead->matchCount, 3);
    check("disposed");

    // Samples that leave the queue leave the index.
    ASSERT_EQ(data(2, 4, 4).result, 1);
    EXPECT_EQ(pavo::test::indexedSampleCount(c_->indexManager), 3);
    check("replaced");
    ASSERT_EQ(data(1, 5, 5).result, 1); // alive again: the dispose sample goes
    EXPECT_EQ(alive->matchCount, 2);
    check("alive again");

    // The last index gone, the manager keeps no sample.
    EXPECT_EQ(PRESCstReaderCollator_deleteIndexCondition(c_, nullptr, alive), 1);
    EXPECT_EQ(PRESCstReaderCollator_deleteIndexCondition(c_, nullptr, notRead), 1);
    EXPECT_EQ(c_->indexConditionCount, 0);
    EXPECT_EQ(PRESCstReaderCollator_deleteIndex(c_, "byKey"), 1);
    EXPECT_EQ(PRESCstReaderCollator_deleteIndex(c_, "byKey"), 0);
    EXPECT_EQ(c_->indexCount, 0);
    EXPECT_EQ(pavo::test::indexedSampleCount(c_->indexManager), 0);
    check("no index");
    ASSERT_EQ(data(2, 6, 6).result, 1);
    EXPECT_EQ(pavo::test::indexedSampleCount(c_->indexManager), 0);
    check("a sample without an index");
}

// The first index condition on view or instance state counts the samples
// with the states their instances have now, also those the index heard of
// while no condition followed those states.
TEST_F(CollatorConditionTest, TheFirstStateConditionCountsTheCurrentStates) {
    build([](PRESCstReaderCollatorProperty &p) { p.history = {0, 1}; });
    ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, "byKey", pavo::test::oneKey, nullptr, 0, 0), 1);
    ASSERT_EQ(data(1, 1, 1).result, 1);
    ASSERT_EQ(dispose(1, 2).result, 1);
    PRESReaderQueueIndexCondition *alive = PRESCstReaderCollator_createIndexCondition(
        c_, nullptr, "byKey", nullptr, -1, -1, PRES_INSTANCE_STATE_ALIVE);
    ASSERT_NE(alive, nullptr);
    EXPECT_EQ(alive->matchCount, 0) << "the instance is disposed";
    check("after the first state condition");
}

// Deleting an index takes its conditions on view or instance state out of
// the collator's count.
TEST_F(CollatorConditionTest, DeletingAnIndexUncountsItsConditions) {
    build([](PRESCstReaderCollatorProperty &p) { p.history = {0, 1}; });
    ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, "byKey", pavo::test::oneKey, nullptr, 0, 0), 1);
    ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, "other", pavo::test::oneKey, nullptr, 0, 0), 1);
    ASSERT_EQ(data(1, 1, 1).result, 1);
    for (const char *name : {"byKey", "byKey", "other"}) {
        ASSERT_NE(PRESCstReaderCollator_createIndexCondition(c_, nullptr, name, nullptr, -1, -1,
                                                             PRES_INSTANCE_STATE_ALIVE),
                  nullptr);
    }
    ASSERT_NE(PRESCstReaderCollator_createIndexCondition(c_, nullptr, "byKey", nullptr,
                                                         PRES_SAMPLE_STATE_NOT_READ, -1, -1),
              nullptr);
    EXPECT_EQ(c_->indexConditionCount, 3);
    check("four conditions");
    EXPECT_EQ(PRESCstReaderCollator_deleteIndex(c_, "byKey"), 1);
    EXPECT_EQ(c_->indexConditionCount, 1) << "the other index's condition stays";
    check("one index gone");
    ASSERT_EQ(dispose(1, 2).result, 1);
    EXPECT_EQ(PRESCstReaderCollator_deleteIndex(c_, "other"), 1);
    EXPECT_EQ(c_->indexConditionCount, 0);
    check("no index");
}

} // namespace
