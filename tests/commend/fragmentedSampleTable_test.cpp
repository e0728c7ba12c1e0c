// The fragmented-sample table: size checks, reassembly, missing-fragment
// sets, limits and removal.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_log.h"
#include "log/log_mask.h"
#include "mig/mig_rtpsBitmap.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

REDASequenceNumber sn(uint32_t low) {
    return REDASequenceNumber{0, low};
}

COMMENDFragmentedSampleTableResourcePoolProperty defaultProperty() {
    COMMENDFragmentedSampleTableResourcePoolProperty p{};
    p.initialSamples = 2;
    p.maxSamples = 8;
    p.maxFragmentedSamplesPerTable = 4;
    p.maxFragmentsPerSample = -1;
    p.maxSampleSize = 100000;
    p.maxParamsSize = 64;
    p.dynamicSampleAlloc = 0;
    p.name = "test";
    return p;
}

class FragmentedSampleTable : public ::testing::Test {
  protected:
    void make(const COMMENDFragmentedSampleTableResourcePoolProperty &p,
              REDAFastBufferPool *shared = nullptr) {
        pool_ = COMMENDFragmentedSampleTableResourcePool_new(&p, shared);
        ASSERT_NE(pool_, nullptr);
        table_ = COMMENDFragmentedSampleTable_new(pool_);
        ASSERT_NE(table_, nullptr);
    }
    void SetUp() override { make(defaultProperty()); }
    void TearDown() override {
        COMMENDFragmentedSampleTable_delete(table_);
        COMMENDFragmentedSampleTableResourcePool_delete(pool_);
    }
    void remake(const COMMENDFragmentedSampleTableResourcePoolProperty &p) {
        TearDown();
        make(p);
    }

    int assertSample(uint32_t n, int32_t size, int32_t fragmentSize, int32_t *reason = nullptr,
                     const REDABuffer *params = nullptr) {
        const REDASequenceNumber s = sn(n);
        int32_t ignored = -1;
        return COMMENDFragmentedSampleTable_assertSample(table_, &s, size, fragmentSize, params,
                                                         reason != nullptr ? reason : &ignored);
    }
    // Fragments first .. first + count - 1 of sample n, cut from payload_.
    int add(uint32_t n, uint32_t first, uint32_t count, int32_t fragmentSize, int32_t lengthCut = 0,
            const MOXNtpTime *ts = nullptr) {
        const REDASequenceNumber s = sn(n);
        const size_t offset = static_cast<size_t>(first - 1) * fragmentSize;
        const size_t end = std::min(payload_.size(), offset + size_t{count} * fragmentSize);
        REDABuffer data{static_cast<int32_t>(end - offset) - lengthCut, payload_.data() + offset};
        return COMMENDFragmentedSampleTable_addFragments(table_, &s, first, count, &data, ts);
    }
    bool complete(uint32_t n, REDABuffer *data = nullptr) {
        const REDASequenceNumber s = sn(n);
        REDABuffer d{};
        REDABuffer params{};
        int32_t hasParams = 0;
        int32_t tsSet = 0;
        MOXNtpTime ts{};
        const int ok =
            COMMENDFragmentedSampleTable_getData(table_, &s, &d, &hasParams, &params, &tsSet, &ts);
        if (data != nullptr) {
            *data = d;
        }
        return ok == 1;
    }
    void fillPayload(size_t size) {
        payload_.resize(size);
        for (size_t i = 0; i < size; ++i) {
            payload_[i] = static_cast<char>(i * 7 + 3);
        }
    }

    COMMENDFragmentedSampleTableResourcePool *pool_ = nullptr;
    COMMENDFragmentedSampleTable *table_ = nullptr;
    std::vector<char> payload_;
};

TEST_F(FragmentedSampleTable, CheckSizes) {
    struct Case {
        uint32_t sampleSize;
        uint32_t endpointMax;
        uint16_t fragmentSize;
        uint16_t inSubmessage;
        uint32_t start;
        int ok;
        int warnings;
    } cases[] = {
        {1000, 0x7FFFFBFF, 100, 10, 1, 1, 0},
        {1000, 0x7FFFFBFF, 100, 1, 10, 1, 0},  // the last fragment
        {1000, 0x7FFFFBFF, 100, 1, 11, 0, 1},  // starts at the end of the sample
        {0, 0x7FFFFBFF, 0, 1, 0, 0, 3},        // three checks fail at once
        {1000, 0x7FFFFBFF, 1001, 1, 1, 0, 1},  // fragment larger than the sample
        {1000, 999, 100, 1, 1, 0, 1},          // above the endpoint maximum
        {200000, 0x7FFFFBFF, 100, 1, 1, 0, 1}, // above the pool's buffers
        {0x80000000u, 0xFFFFFFFFu, 100, 1, 1, 0, 2},
        {1000, 0x7FFFFBFF, 65535, 65535, 1, 0, 2}, // product above 2^31 - 1
        // (start - 1) * size wraps modulo 2^32 to 0: still refused.
        {1000, 0x7FFFFBFF, 256, 1, 16777217, 0, 1},
        {1000, 0x7FFFFBFF, 100, 1, 0xFFFFFFFFu, 0, 1},
    };
    for (const Case &c : cases) {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(COMMENDFragmentedSampleTable_checkSizes(table_, c.sampleSize, c.endpointMax,
                                                          c.fragmentSize, c.inSubmessage, c.start),
                  c.ok)
            << c.sampleSize << " " << c.fragmentSize << " " << c.start;
        EXPECT_EQ(static_cast<int>(log.size()), c.warnings) << log.all("\n");
    }
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    COMMENDFragmentedSampleTable_checkSizes(table_, 0, 10, 0, 1, 0);
    EXPECT_TRUE(log.inOrder({"sampleSize is 0", "fragmentSize is 0",
                             "fragmentStartingNumber * fragmentSize is more than sampleSize"}));
}

TEST_F(FragmentedSampleTable, DynamicAllocationAcceptsLargerSamples) {
    COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
    p.maxSampleSize = 100;
    p.dynamicSampleAlloc = 1;
    remake(p);
    EXPECT_EQ(COMMENDFragmentedSampleTable_checkSizes(table_, 1000, 0x7FFFFBFF, 100, 1, 1), 1);
    fillPayload(1000);
    ASSERT_EQ(assertSample(1, 1000, 100), 1);
    ASSERT_EQ(add(1, 1, 10, 100), 1);
    REDABuffer data{};
    ASSERT_TRUE(complete(1, &data));
    EXPECT_EQ(std::memcmp(data.pointer, payload_.data(), 1000), 0);
}

// Reassembly buffers are reused without being cleared: a shorter sample after
// a longer one shows only its own bytes, and one still missing a fragment (or
// part of one) is never handed up.
TEST_F(FragmentedSampleTable, ReusedBufferNeverShowsThePreviousSample) {
    for (const int32_t dynamic : {0, 1}) {
        COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
        p.dynamicSampleAlloc = dynamic;
        remake(p);
        fillPayload(1000);
        ASSERT_EQ(assertSample(1, 1000, 100), 1);
        ASSERT_EQ(add(1, 1, 10, 100), 1);
        REDABuffer first{};
        ASSERT_TRUE(complete(1, &first));
        const REDASequenceNumber one = sn(1);
        COMMENDFragmentedSampleTable_removeSampleBySn(table_, &one, 1);

        std::vector<char> second(650);
        std::iota(second.begin(), second.end(), 'a');
        payload_ = second;
        ASSERT_EQ(assertSample(2, 650, 100), 1);
        int32_t reason = -1;
        EXPECT_EQ(assertSample(2, 700, 100, &reason), 0) << "the size may not change";
        EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_INCONSISTENT);
        ASSERT_EQ(add(2, 1, 3, 100), 1);
        ASSERT_EQ(add(2, 5, 3, 100), 1) << "with the 50-byte last fragment";
        EXPECT_FALSE(complete(2)) << dynamic << ": fragment 4 missing";
        ASSERT_EQ(add(2, 4, 1, 100, 1), 0) << "one byte short marks nothing";
        EXPECT_FALSE(complete(2)) << dynamic;
        ASSERT_EQ(add(2, 4, 1, 100), 1);
        REDABuffer data{};
        ASSERT_TRUE(complete(2, &data));
        ASSERT_EQ(data.length, 650);
        EXPECT_EQ(std::memcmp(data.pointer, second.data(), second.size()), 0) << dynamic;
        if (dynamic != 0) {
            EXPECT_EQ(data.pointer, first.pointer) << "the kept buffer was reused";
        }
        // Deleted with a sample still in the table and a buffer kept: both
        // go back before the data pool goes.
        ASSERT_EQ(assertSample(3, 100, 100), 1);
        pavo::test::LogCapture log(REDALog_setBitmaps);
        TearDown();
        table_ = nullptr;
        pool_ = nullptr;
        EXPECT_EQ(log.size(), 0u) << log.all("\n");
    }
}

// A kept buffer too small for a sample still counts against the pool's
// maximum; it goes back so the sample gets one of its size.
TEST_F(FragmentedSampleTable, KeptBuffersYieldToTheMaximum) {
    COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
    p.initialSamples = 1;
    p.maxSamples = 1;
    p.dynamicSampleAlloc = 1;
    remake(p);
    fillPayload(5000);
    for (const int32_t size : {100, 5000, 100}) {
        ASSERT_EQ(assertSample(1, size, 100), 1) << size;
        ASSERT_EQ(add(1, 1, static_cast<uint32_t>(size / 100), 100), 1);
        REDABuffer data{};
        ASSERT_TRUE(complete(1, &data));
        EXPECT_EQ(data.length, size);
        EXPECT_EQ(std::memcmp(data.pointer, payload_.data(), static_cast<size_t>(size)), 0);
        int32_t reason = -1;
        EXPECT_EQ(assertSample(2, 100, 100, &reason), 0) << "still one sample at most";
        EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES);
        const REDASequenceNumber one = sn(1);
        COMMENDFragmentedSampleTable_removeSampleBySn(table_, &one, 1);
        EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool_->sampleDataPool), 1) << "kept";
    }
}

TEST_F(FragmentedSampleTable, ReassemblesInAnyOrder) {
    struct Case {
        int32_t sampleSize;
        int32_t fragmentSize;
        bool reverse;
    } cases[] = {{1000, 100, false}, {1001, 100, true}, {70000, 256, true}, {514, 1, false}};
    for (const Case &c : cases) {
        fillPayload(static_cast<size_t>(c.sampleSize));
        const uint32_t count =
            static_cast<uint32_t>((c.sampleSize + c.fragmentSize - 1) / c.fragmentSize);
        ASSERT_EQ(assertSample(7, c.sampleSize, c.fragmentSize), 1);
        const MOXNtpTime ts{12, 34};
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t f = c.reverse ? count - i : i + 1;
            EXPECT_FALSE(complete(7)) << f;
            ASSERT_EQ(add(7, f, 1, c.fragmentSize, 0, &ts), 1) << f;
        }
        REDABuffer data{};
        int32_t tsSet = 0;
        MOXNtpTime got{};
        const REDASequenceNumber s = sn(7);
        ASSERT_EQ(
            COMMENDFragmentedSampleTable_getData(table_, &s, &data, nullptr, nullptr, &tsSet, &got),
            1)
            << c.sampleSize;
        ASSERT_EQ(data.length, c.sampleSize);
        EXPECT_EQ(std::memcmp(data.pointer, payload_.data(), payload_.size()), 0);
        EXPECT_EQ(tsSet, 1);
        EXPECT_EQ(got.sec, 12);
        COMMENDFragmentedSampleTable_removeSampleBySn(table_, &s, 1);
        EXPECT_EQ(table_->sampleCount, 0);
    }
}

TEST_F(FragmentedSampleTable, BitmapNodesCover256FragmentsEach) {
    fillPayload(257);
    ASSERT_EQ(assertSample(1, 256, 1), 1);
    ASSERT_EQ(assertSample(2, 257, 1), 1);
    const auto nodes = [this](uint32_t n) {
        int count = 0;
        const REDASequenceNumber s = sn(n);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&table_->snList); node;
             node = node->next) {
            auto *e = reinterpret_cast<COMMENDFragmentedSampleInfo *>(
                reinterpret_cast<char *>(node) - offsetof(COMMENDFragmentedSampleInfo, snNode));
            if (REDASequenceNumber_compare(&e->sn, &s) == 0) {
                for (BitmapNode *b = e->firstBitmapNode; b; b = b->next) {
                    ++count;
                }
            }
        }
        return count;
    };
    EXPECT_EQ(nodes(1), 1);
    EXPECT_EQ(nodes(2), 2);
    // Fragment 257 alone: bit 0 of the second node.
    ASSERT_EQ(add(2, 257, 1, 1), 1);
    MIGRtpsBitmap missing{};
    const REDASequenceNumber s = sn(2);
    ASSERT_EQ(COMMENDFragmentedSampleTable_getBitmap(table_, &s, &missing), 1);
    EXPECT_EQ(missing.base.low, 0u);
    EXPECT_EQ(missing.numBits, 256);
    ASSERT_EQ(add(2, 1, 256, 1), 1);
    EXPECT_TRUE(complete(2));
}

TEST_F(FragmentedSampleTable, MissingFragments) {
    fillPayload(800);
    ASSERT_EQ(assertSample(3, 800, 100), 1);
    for (uint32_t f : {1u, 2u, 5u, 6u, 8u}) {
        ASSERT_EQ(add(3, f, 1, 100), 1);
    }
    MIGRtpsBitmap missing{};
    const REDASequenceNumber s = sn(3);
    ASSERT_EQ(COMMENDFragmentedSampleTable_getBitmap(table_, &s, &missing), 1);
    EXPECT_EQ(missing.base.high, 0);
    EXPECT_EQ(missing.base.low, 2u);
    EXPECT_EQ(missing.numBits, 5);
    std::vector<uint32_t> set;
    for (uint32_t i = 2; i < 7; ++i) {
        int bit = 0;
        const REDASequenceNumber index = sn(i);
        ASSERT_EQ(MIGRtpsBitmap_getBit(&missing, &bit, &index), 1);
        if (bit) {
            set.push_back(i);
        }
    }
    EXPECT_EQ(set, (std::vector<uint32_t>{2, 3, 6}));

    // The first incomplete sample skips complete ones.
    ASSERT_EQ(assertSample(1, 100, 100), 1);
    ASSERT_EQ(add(1, 1, 1, 100), 1);
    int32_t found = 0;
    REDASequenceNumber first{};
    ASSERT_EQ(
        COMMENDFragmentedSampleTable_getFirstIncompleteSample(table_, &found, &first, &missing), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(first.low, 3u);
    const REDASequenceNumber one = sn(1);
    EXPECT_EQ(COMMENDFragmentedSampleTable_getBitmap(table_, &one, &missing), 0) << "complete";
}

TEST_F(FragmentedSampleTable, RefusedAssertions) {
    COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
    p.maxFragmentedSamplesPerTable = 2;
    p.maxFragmentsPerSample = 4;
    remake(p);
    int32_t reason = -1;
    ASSERT_EQ(assertSample(1, 400, 100), 1);
    EXPECT_EQ(assertSample(1, 400, 200, &reason), 0);
    EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_INCONSISTENT);
    EXPECT_EQ(assertSample(1, 300, 100, &reason), 0);
    EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_INCONSISTENT);
    EXPECT_EQ(assertSample(1, 400, 100), 1) << "the entry stays intact";
    EXPECT_EQ(assertSample(5, 500, 100, &reason), 0);
    EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_TOO_MANY_FRAGMENTS);
    ASSERT_EQ(assertSample(2, 400, 100), 1);
    EXPECT_EQ(assertSample(3, 400, 100, &reason), 0);
    EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES);
    EXPECT_EQ(table_->sampleCount, 2);
    EXPECT_EQ(assertSample(4, 0, 100, &reason), 0);
    EXPECT_EQ(assertSample(4, 100, 0, &reason), 0);
    EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_INCONSISTENT);
}

TEST_F(FragmentedSampleTable, ExhaustedPoolsLeaveTheTableAsItWas) {
    COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
    p.initialSamples = 1;
    p.maxSamples = 1;
    p.maxFragmentsPerSample = 256; // two fragment-set nodes per sample at most
    remake(p);
    int32_t reason = -1;
    ASSERT_EQ(assertSample(1, 10, 10), 1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(assertSample(2, 10, 10, &reason), 0);
    EXPECT_EQ(reason, COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES);
    EXPECT_TRUE(log.contains("!get newSampleInfoNode"));
    EXPECT_EQ(table_->sampleCount, 1);
    const REDASequenceNumber one = sn(1);
    COMMENDFragmentedSampleTable_removeSampleBySn(table_, &one, 1);
    EXPECT_EQ(assertSample(2, 10, 10), 1) << "everything went back";
}

TEST_F(FragmentedSampleTable, InlineQos) {
    char qos[100];
    std::iota(qos, qos + sizeof qos, 0);
    REDABuffer small{16, qos};
    REDABuffer large{100, qos}; // longer than the pool's 64-byte buffers
    ASSERT_EQ(assertSample(1, 100, 10, nullptr, &small), 1);
    REDABuffer other{8, qos + 50};
    ASSERT_EQ(assertSample(1, 100, 10, nullptr, &other), 1);
    REDABuffer got{};
    const REDASequenceNumber one = sn(1);
    ASSERT_EQ(COMMENDFragmentedSampleTable_getParams(table_, &got, &one), 1);
    EXPECT_EQ(got.length, 16) << "the first block stays";
    EXPECT_EQ(std::memcmp(got.pointer, qos, 16), 0);

    ASSERT_EQ(assertSample(2, 100, 10, nullptr, &large), 1);
    const REDASequenceNumber two = sn(2);
    ASSERT_EQ(COMMENDFragmentedSampleTable_getParams(table_, &got, &two), 1);
    EXPECT_EQ(got.length, 100);
    EXPECT_EQ(std::memcmp(got.pointer, qos, 100), 0);
    const REDASequenceNumber three = sn(3);
    ASSERT_EQ(assertSample(3, 100, 10), 1);
    EXPECT_EQ(COMMENDFragmentedSampleTable_getParams(table_, &got, &three), 0);
}

TEST_F(FragmentedSampleTable, HostileFragmentRanges) {
    fillPayload(1001);
    ASSERT_EQ(assertSample(1, 1001, 100), 1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    struct Case {
        uint32_t first;
        uint32_t count;
        int32_t cut;
        int ok;
    } cases[] = {
        {1, 0, 0, 0},           // nothing in the submessage
        {0, 1, 0, 0},           // fragment numbers start at 1
        {11, 2, 0, 0},          // past the last of 11 fragments
        {0xFFFFFFFFu, 2, 0, 0}, // wraps in 32 bits
        {1, 1, 1, 0},           // one byte short of a whole fragment
    };
    for (const Case &c : cases) {
        const REDASequenceNumber s = sn(1);
        REDABuffer data{100 - c.cut, payload_.data()};
        EXPECT_EQ(
            COMMENDFragmentedSampleTable_addFragments(table_, &s, c.first, c.count, &data, nullptr),
            c.ok)
            << c.first << "+" << c.count;
    }
    // Three fragments claimed, two and a half present: only two are marked.
    ASSERT_EQ(add(1, 1, 3, 100, 50), 1);
    MIGRtpsBitmap missing{};
    const REDASequenceNumber s = sn(1);
    ASSERT_EQ(COMMENDFragmentedSampleTable_getBitmap(table_, &s, &missing), 1);
    EXPECT_EQ(missing.base.low, 2u);
    // The short last fragment (1 byte) completes with exactly its byte.
    ASSERT_EQ(add(1, 3, 9, 100), 1);
    EXPECT_TRUE(complete(1));
    const REDASequenceNumber absent = sn(9);
    REDABuffer data{100, payload_.data()};
    EXPECT_EQ(COMMENDFragmentedSampleTable_addFragments(table_, &absent, 1, 1, &data, nullptr), 0);
    EXPECT_TRUE(log.contains("FAILED TO FIND"));
}

TEST_F(FragmentedSampleTable, MaxFragmentsComparesWithTheDataLength) {
    COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
    p.maxFragmentsPerSample = 10;
    remake(p);
    fillPayload(1000);
    ASSERT_EQ(assertSample(1, 1000, 100), 1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(add(1, 1, 3, 100, 150), 0) << "three claimed, two present";
    EXPECT_TRUE(log.contains("Invalid fragment number input"));
    EXPECT_EQ(add(1, 1, 3, 100), 1);
}

TEST_F(FragmentedSampleTable, OrderLookupsAndRemoval) {
    for (uint32_t n : {5u, 2u, 9u, 7u}) {
        ASSERT_EQ(assertSample(n, 10, 10), 1);
    }
    std::vector<uint32_t> order;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&table_->snList); node;
         node = node->next) {
        order.push_back(
            reinterpret_cast<COMMENDFragmentedSampleInfo *>(
                reinterpret_cast<char *>(node) - offsetof(COMMENDFragmentedSampleInfo, snNode))
                ->sn.low);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{9, 7, 5, 2}));
    REDASequenceNumber s{};
    ASSERT_EQ(COMMENDFragmentedSampleTable_lookupLowestSn(table_, &s), 1);
    EXPECT_EQ(s.low, 2u);
    ASSERT_EQ(COMMENDFragmentedSampleTable_lookupOldestSn(table_, &s), 1);
    EXPECT_EQ(s.low, 5u);

    const REDASequenceNumber two = sn(2);
    COMMENDFragmentedSampleTable_removeSamplesBelow(table_, &two);
    EXPECT_EQ(table_->sampleCount, 4) << "nothing below the lowest";
    const REDASequenceNumber eight = sn(8);
    COMMENDFragmentedSampleTable_removeSamplesBelow(table_, &eight);
    EXPECT_EQ(table_->sampleCount, 1);
    ASSERT_EQ(COMMENDFragmentedSampleTable_lookupOldestSn(table_, &s), 1);
    EXPECT_EQ(s.low, 9u);
    const REDASequenceNumber top = sn(100);
    COMMENDFragmentedSampleTable_removeSamplesBelow(table_, &top);
    EXPECT_EQ(COMMENDFragmentedSampleTable_lookupLowestSn(table_, &s), 0);
    EXPECT_EQ(COMMENDFragmentedSampleTable_lookupOldestSn(table_, &s), 0);
    EXPECT_EQ(COMMENDFragmentedSampleTable_getOldestSampleInfo(table_), nullptr);
}

TEST_F(FragmentedSampleTable, SharedDataPoolHandsTheBufferOver) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *shared = REDAFastBufferPool_newWithParams(
        1000, 16, nullptr, nullptr, nullptr, nullptr, &property, nullptr, 0);
    ASSERT_NE(shared, nullptr);
    TearDown();
    COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
    p.maxParamsSize = -1;
    make(p, shared);
    EXPECT_EQ(pool_->sampleDataPoolIsShared, 1);
    fillPayload(1000);
    ASSERT_EQ(assertSample(1, 1000, 500), 1);
    ASSERT_EQ(add(1, 1, 2, 500), 1);
    REDABuffer data{};
    ASSERT_TRUE(complete(1, &data));
    const REDASequenceNumber one = sn(1);
    COMMENDFragmentedSampleTable_removeSampleBySn(table_, &one, 0);
    EXPECT_EQ(std::memcmp(data.pointer, payload_.data(), 1000), 0) << "still the taker's";
    REDAFastBufferPool_returnBuffer(shared, data.pointer);
    TearDown();
    table_ = nullptr;
    pool_ = nullptr;
    REDAFastBufferPool_delete(shared);
}

TEST_F(FragmentedSampleTable, PoolIsKeptWhileATableIsBound) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    COMMENDFragmentedSampleTableResourcePool_delete(pool_);
    EXPECT_TRUE(log.contains("!delete COMMENDFragmentedSampleTableResourcePool"));
    EXPECT_EQ(pool_->tableCount, 1);
    // Deleting a table with entries gives back all their buffers.
    fillPayload(100);
    ASSERT_EQ(assertSample(1, 100, 10), 1);
    ASSERT_EQ(assertSample(2, 100, 10), 1);
}

TEST(FragmentedSamplePool, NameDefaultsAndLimits) {
    COMMENDFragmentedSampleTableResourcePoolProperty p = defaultProperty();
    p.name = nullptr;
    p.maxSamples = -1;
    p.maxFragmentsPerSample = 0x7FFFFFFF; // a growth that must not overflow
    COMMENDFragmentedSampleTableResourcePool *pool =
        COMMENDFragmentedSampleTableResourcePool_new(&p, nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->name, "unknown");
    EXPECT_EQ(pool->property.name, pool->name);
    EXPECT_EQ(pool->sampleDataPoolIsShared, 0);
    COMMENDFragmentedSampleTableResourcePool_delete(pool);
}

} // namespace

namespace {

TEST(FragmentedSamplePool, LocalReaderThatAcceptsFragmentsOwnsAPool) {
    COMMENDSrReaderServiceReaderProperty property{};
    property.fragmentsAccepted = 1;
    const int32_t settings[7] = {1, 4, 2, -1, 4096, -1, 0};
    std::memcpy(property.fragmentedSampleSettings, settings, sizeof settings);
    property.fragmentedSamplePoolName = "reader 7";
    int listener = 0;
    COMMENDLocalReaderRO ro{};
    ASSERT_EQ(COMMENDLocalReaderRO_init(&ro, &property, &listener, nullptr), 1);
    ASSERT_NE(ro.fragmentPool, nullptr);
    EXPECT_STREQ(ro.fragmentPool->name, "reader 7");
    EXPECT_EQ(ro.fragmentPool->property.maxSampleSize, 4096u);
    EXPECT_EQ(ro.fragmentPool->property.maxFragmentedSamplesPerTable, 2);
    EXPECT_EQ(ro.fragmentPool->sampleParamsPool, nullptr);
    COMMENDLocalReaderRO_finalize(&ro);
    EXPECT_EQ(ro.fragmentPool, nullptr);
}

} // namespace
