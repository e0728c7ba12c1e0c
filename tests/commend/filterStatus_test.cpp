// Filter status: extension sizes, index allocation, the all-valid and
// all-invalid tests, equal and copy.
#include <gtest/gtest.h>

#include <vector>

#include "commend/commend_filterStatus.h"
#include "commend/filterStatus.hpp"
#include "reda/reda_inlineList.h"

namespace {

struct Status {
    explicit Status(int32_t n) { ok = COMMENDFilterStatus_init(&s, n); }
    ~Status() { COMMENDFilterStatus_finalize(&s); }
    COMMENDFilterStatus s{};
    int ok = 0;
};

TEST(FilterStatus, InitSizesTheExtension) {
    struct Case {
        int32_t n;
        uint32_t elements; // 0: no extension
    };
    for (const Case c : {Case{0, 0}, Case{32, 0}, Case{33, 2}, Case{64, 3}, Case{95, 3}}) {
        Status st(c.n);
        ASSERT_EQ(st.ok, 1);
        EXPECT_EQ(st.s.droppedMask, 0u);
        EXPECT_EQ(st.s.invalidMask, 0xFFFFFFFFu);
        EXPECT_EQ(COMMENDFilterStatus_allIndicesAreInvalid(&st.s), 1);
        if (c.elements == 0) {
            EXPECT_EQ(st.s.extension, nullptr) << c.n;
            continue;
        }
        ASSERT_NE(st.s.extension, nullptr) << c.n;
        EXPECT_EQ(st.s.extension[0].droppedMask, c.elements) << c.n;
        EXPECT_EQ(st.s.extension[0].invalidMask, 0u);
        for (uint32_t k = 1; k < c.elements; ++k) {
            EXPECT_EQ(st.s.extension[k].droppedMask, 0u);
            EXPECT_EQ(st.s.extension[k].invalidMask, 0xFFFFFFFFu);
        }
    }
}

TEST(FilterStatus, IndicesAreHandedOutLowestFirstInlineBeforeExtension) {
    Status st(0);
    std::vector<int32_t> got;
    for (int i = 0; i < 33; ++i) {
        got.push_back(COMMENDFilterStatus_allocateIndex(&st.s, 32));
    }
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(got[i], i);
    }
    EXPECT_EQ(got[32], COMMEND_FILTER_STATUS_INDEX_NONE);
    EXPECT_EQ(COMMENDFilterStatus_allIndicesAreValid(&st.s), 1);

    ASSERT_EQ(COMMENDFilterStatus_extend(&st.s, 64), 1);
    ASSERT_NE(st.s.extension, nullptr);
    EXPECT_EQ(st.s.extension[0].droppedMask, 3u);
    EXPECT_EQ(st.s.extension[0].invalidMask, 0u);
    EXPECT_EQ(st.s.extension[2].invalidMask, 0xFFFFFFFFu);
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 64), 32);
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 64), 33);
    EXPECT_EQ(st.s.extension[0].invalidMask, 1u) << "highest element raised";

    // A freed inline index is reused first.
    st.s.invalidMask |= 1u << 5;
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 64), 5);
    // The count bounds the extension's indices too.
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 34), COMMEND_FILTER_STATUS_INDEX_NONE);
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 35), 34);

    // Growing keeps the bits already there.
    ASSERT_EQ(COMMENDFilterStatus_extend(&st.s, 128), 1);
    EXPECT_EQ(st.s.extension[0].droppedMask, 5u);
    EXPECT_EQ(st.s.extension[0].invalidMask, 1u);
    EXPECT_EQ(st.s.extension[1].invalidMask, ~0x7u);
    EXPECT_EQ(st.s.extension[4].invalidMask, 0xFFFFFFFFu);
}

TEST(FilterStatus, AllocateRefusesFreeBitsAtOrAboveTheCount) {
    Status st(0);
    st.s.invalidMask = 1u << 7;
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 5), COMMEND_FILTER_STATUS_INDEX_NONE);
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 0), COMMEND_FILTER_STATUS_INDEX_NONE);
    EXPECT_EQ(st.s.invalidMask, 1u << 7);
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 8), 7);
    EXPECT_EQ(COMMENDFilterStatus_allocateIndex(&st.s, 100), COMMEND_FILTER_STATUS_INDEX_NONE);
}

TEST(FilterStatus, DroppedAndValidityLookOnlyUpToTheHighestElementInUse) {
    Status st(96);
    EXPECT_EQ(COMMENDFilterStatus_samplesAreDropped(&st.s), 0);
    st.s.extension[2].droppedMask = 1; // element 2 not in use yet
    EXPECT_EQ(COMMENDFilterStatus_samplesAreDropped(&st.s), 0);
    st.s.extension[0].invalidMask = 2;
    EXPECT_EQ(COMMENDFilterStatus_samplesAreDropped(&st.s), 1);

    st.s.invalidMask = 0;
    st.s.extension[1].invalidMask = 0;
    st.s.extension[2].invalidMask = 0;
    EXPECT_EQ(COMMENDFilterStatus_allIndicesAreValid(&st.s), 1);
    st.s.invalidMask = 1;
    EXPECT_EQ(COMMENDFilterStatus_allIndicesAreValid(&st.s), 1);
    EXPECT_EQ(COMMENDFilterStatus_allIndicesAreInvalid(&st.s), 0);
    Status plain(0);
    plain.s.invalidMask = 1;
    EXPECT_EQ(COMMENDFilterStatus_allIndicesAreValid(&plain.s), 0);
    EXPECT_EQ(COMMENDFilterStatus_allIndicesAreInvalid(&plain.s), 0);
}

TEST(FilterStatus, CopyAndEqual) {
    Status a(64);
    Status b(64);
    Status shorter(40);
    Status none(0);
    a.s.droppedMask = 0x10;
    a.s.invalidMask = 0x0F;
    a.s.extension[2].droppedMask = 0x77;
    EXPECT_EQ(COMMENDFilterStatus_equal(&a.s, &b.s), 0);
    // The borrowed lists are the source's own: the copy does not take them.
    REDAInlineList lists[3]{};
    a.s.readerList1 = &lists[0];
    a.s.readerList2 = &lists[1];
    a.s.readerList3 = &lists[2];
    b.s.readerList3 = &lists[2];
    EXPECT_EQ(COMMENDFilterStatus_copy(&b.s, &a.s), 1);
    EXPECT_EQ(b.s.readerList1, nullptr);
    EXPECT_EQ(b.s.readerList2, nullptr);
    EXPECT_EQ(b.s.readerList3, nullptr);
    EXPECT_EQ(b.s.extension[2].droppedMask, 0x77u);
    EXPECT_EQ(COMMENDFilterStatus_equal(&a.s, &b.s), 1);
    b.s.extension[1].invalidMask = 0;
    EXPECT_EQ(COMMENDFilterStatus_equal(&a.s, &b.s), 0);

    // Different extension sizes, or only one extension: the masks are copied,
    // the result is 0, nothing is allocated or freed.
    none.s.readerList1 = reinterpret_cast<REDAInlineList *>(&none);
    EXPECT_EQ(COMMENDFilterStatus_copy(&none.s, &a.s), 0);
    EXPECT_EQ(none.s.droppedMask, 0x10u);
    EXPECT_EQ(none.s.invalidMask, 0x0Fu);
    EXPECT_EQ(none.s.extension, nullptr);
    EXPECT_EQ(none.s.readerList1, nullptr);
    EXPECT_EQ(COMMENDFilterStatus_copy(&shorter.s, &a.s), 0);
    EXPECT_EQ(shorter.s.extension[0].droppedMask, 2u);
    EXPECT_EQ(COMMENDFilterStatus_equal(&shorter.s, &a.s), 0);
    EXPECT_EQ(COMMENDFilterStatus_equal(&none.s, &a.s), 1) << "one side without extension";
}

} // namespace

// The words of one index are read only where the status covers the index.
TEST(FilterStatusWords, OnlyCoveredIndicesHaveWords) {
    COMMENDFilterStatus status{};
    ASSERT_EQ(COMMENDFilterStatus_init(&status, 64), 1); // header, elements 1 and 2
    status.droppedMask = 0x80000000u;
    status.invalidMask = 0x7FFFFFFFu;
    status.extension[1].droppedMask = 0x00000001u;
    status.extension[1].invalidMask = 0xFFFFFFFEu;
    struct Case {
        int32_t index;
        bool covered;
        uint32_t dropped, invalid;
    };
    const Case cases[] = {
        {31, true, 0x80000000u, 0x7FFFFFFFu},
        {32, true, 0x00000001u, 0xFFFFFFFEu}, // element 1, not the header
        {63, true, 0x00000001u, 0xFFFFFFFEu},
        {64, true, 0, 0xFFFFFFFFu},
        {96, false, 0, 0}, // past the extension
        {-1, false, 0, 0},
        {COMMEND_FILTER_STATUS_INDEX_NONE, false, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t dropped = 0, invalid = 0;
        EXPECT_EQ(pavo::commend::filterWords(status, c.index, dropped, invalid), c.covered)
            << c.index;
        EXPECT_EQ(dropped, c.dropped) << c.index;
        EXPECT_EQ(invalid, c.invalid) << c.index;
    }
    COMMENDFilterStatus_finalize(&status);
    uint32_t dropped = 0, invalid = 0;
    EXPECT_FALSE(pavo::commend::filterWords(status, 40, dropped, invalid)); // no extension
}
