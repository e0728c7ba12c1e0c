// The generated sequence: lazy initialization, exact growth, ownership and
// loans, copies, and the roll-back of a failed resize. A probe element type
// counts its element operations and owns a heap block, so leaks and double
// releases show under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdr/cdr_log.h"
#include "cdr/cdr_typeObject.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "support.h"
#include "typeObject/CdrTypeObject.h"

namespace {

// The value field tells an initialized element, which holds 7, from one that is merely zeroed,
// while payload is the heap block whose allocation and release the tests balance.
struct Probe {
    int32_t value;
    char *payload;
};

// The two failure indices are compared with a counter before it is incremented, so they are
// zero-based, and the default of -1 matches no call because the counters start at 0.
struct ProbeStats {
    int initFailsAt = -1;
    int copyFailsAt = -1;
    int inits = 0;
    int finals = 0;
    int copies = 0;
    // Counts payloads allocated and not yet freed. It can differ from inits minus finals, since
    // finalizing an element without a payload raises finals but leaves this alone.
    int live = 0;
};
ProbeStats g_probe;

MOX_SEQUENCE_RECORD(ProbeSeq, Probe);

// Supplies the element hooks that Ops calls for Probe, so every initialization, release and copy
// made by the sequence code passes through the counters in g_probe.
struct ProbeInstance {
    using Seq = ProbeSeq;
    using Elem = Probe;
    static constexpr bool primitive = false;
    // This name becomes part of the logged method name, which the failed resize test looks for as
    // ProbeSeq_set_maximum.
    static const char *name() { return "ProbeSeq"; }
    static const pavo::cdr::sequence::Family &family() { return pavo::cdr::sequence::g_cdrFamily; }
    static int initialize(Probe *p, const MOXXCdrTypeAllocationParams &) {
        // The failing call is counted too, and it returns before payload is assigned. A later
        // finalize of that element therefore depends on the array having been zeroed, so that
        // payload reads as null.
        if (g_probe.inits++ == g_probe.initFailsAt) {
            return 0;
        }
        p->value = 7;
        MOXOsapiHeap_allocateString(&p->payload, 3);
        ++g_probe.live;
        return 1;
    }
    // Accepts an element that was never initialized, as long as its payload is null. Clearing the
    // pointer after the release makes a second call on the same element count in finals without
    // freeing again.
    static void finalize(Probe *p, const MOXXCdrTypeDeallocationParams &) {
        ++g_probe.finals;
        if (p->payload != nullptr) {
            --g_probe.live;
            MOXOsapiHeap_freeString(p->payload);
            p->payload = nullptr;
        }
    }
    // Copies value only. Each element keeps its own payload, so source and destination never share
    // a heap block, and a refused copy leaves the destination element unchanged.
    static int copy(Probe *d, const Probe *s) {
        if (g_probe.copies++ == g_probe.copyFailsAt) {
            return 0;
        }
        d->value = s->value;
        return 1;
    }
};
using ProbeOps = pavo::cdr::sequence::Ops<ProbeInstance>;

class SequenceTest : public ::testing::Test {
  protected:
    void SetUp() override { g_probe = ProbeStats{}; }
    // A positive count means a payload was never freed, a negative one that the same block was
    // released through more than one element. Every test must finalize its probe sequences before
    // this runs.
    void TearDown() override {
        EXPECT_EQ(g_probe.live, 0) << "probe payloads leaked or released twice";
    }
    // Sets the capacity first, so the buffer has exactly the requested maximum as long as the
    // values fit. The record is returned by value with its buffer pointer, so the caller takes
    // over the buffer and must finalize it.
    static MOXCdrLongSeq longSeq(std::initializer_list<int32_t> values, int32_t maximum) {
        MOXCdrLongSeq s{};
        EXPECT_TRUE(MOXCdrLongSeq_set_maximum(&s, maximum));
        EXPECT_TRUE(MOXCdrLongSeq_set_length(&s, static_cast<int32_t>(values.size())));
        int32_t i = 0;
        for (int32_t v : values) {
            *MOXCdrLongSeq_get_reference(&s, i++) = v;
        }
        return s;
    }
    // Every level and submodule of cdr.
    cdrtest::LogCapture log{MOXCdrLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

TEST_F(SequenceTest, LayoutIsTheFixedFiftySixBytes) {
    static_assert(sizeof(MOXCdrLongSeq) == 56);
    static_assert(offsetof(MOXCdrLongSeq, maximum) == 32);
    static_assert(offsetof(MOXCdrLongSeq, length) == 36);
    static_assert(offsetof(MOXCdrLongSeq, sequenceInit) == 40);
    static_assert(offsetof(MOXCdrLongSeq, owned) == 44);
    static_assert(offsetof(MOXCdrLongSeq, absolute_maximum) == 48);
    static_assert(offsetof(MOXCdrLongSeq, elementDeallocationParams) == 52);
    // The element type does not influence the record size, because elements are reached through
    // pointers only.
    static_assert(sizeof(ProbeSeq) == 56);
}

TEST_F(SequenceTest, ZeroFilledRecordIsAnEmptyOwnedSequence) {
    MOXCdrLongSeq s{};
    // No initialize call comes before this. The getter itself must recognize the zero-filled
    // record and fill in the defaults that the next lines read straight from the fields.
    EXPECT_EQ(MOXCdrLongSeq_get_length(&s), 0);
    EXPECT_EQ(s.sequenceInit, MOX_SEQUENCE_INIT_MAGIC);
    EXPECT_EQ(s.absolute_maximum, 0x7FFFFFFFu);
    EXPECT_EQ(s.elementAllocationParams.allocateMemory, 1);
    EXPECT_EQ(s.elementAllocationParams.allocateOptionalMembers, 0);
    EXPECT_EQ(s.elementDeallocationParams.deleteOptionalMembers, 1);
    EXPECT_EQ(MOXCdrLongSeq_get_maximum(&s), 0);
    EXPECT_TRUE(MOXCdrLongSeq_has_ownership(&s));
    EXPECT_TRUE(MOXCdrLongSeq_finalize(&s));
    // Finalizing an already finalized sequence must succeed again, so cleanup code need not track
    // whether it has run.
    EXPECT_TRUE(MOXCdrLongSeq_finalize(&s));

    MOXCdrLongSeq bounded{};
    // Here the setter is the first call on the record, so the defaults have to be applied before
    // 10 is stored. In the other order the default of 0x7FFFFFFF would overwrite the bound.
    EXPECT_TRUE(MOXCdrLongSeq_set_absolute_maximum(&bounded, 10));
    EXPECT_EQ(bounded.absolute_maximum, 10u);
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(SequenceTest, GrowthIsExactAndKeepsTheKeptElements) {
    MOXCdrLongSeq s{};
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&s, 5));
    EXPECT_EQ(s.maximum, 5);
    EXPECT_EQ(s.length, 0);
    // Kept to show by address that the next call does not reallocate.
    int32_t *buffer = s.contiguousBuffer;
    ASSERT_TRUE(MOXCdrLongSeq_set_length(&s, 3));
    EXPECT_EQ(s.contiguousBuffer, buffer) << "a length within the capacity allocates nothing";
    // Runs over the capacity of 5 rather than the length of 3, since the spare elements must be
    // zeroed as well.
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(buffer[i], 0);
    }
    buffer[0] = 10;
    buffer[1] = 11;
    buffer[2] = 12;
    // Going from 5 to 8 gives a capacity of exactly 8, with no spare room. The old pointer in
    // buffer must not be used after this, so the remaining checks go through the sequence.
    ASSERT_TRUE(MOXCdrLongSeq_set_length(&s, 8));
    EXPECT_EQ(s.maximum, 8);
    EXPECT_EQ(s.length, 8);
    EXPECT_EQ(MOXCdrLongSeq_get(&s, 2), 12);
    EXPECT_EQ(MOXCdrLongSeq_get(&s, 7), 0);
    // A capacity below the length cuts the length with it: 8 elements become 2, and the first two
    // keep their values.
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&s, 2));
    EXPECT_EQ(s.maximum, 2);
    EXPECT_EQ(s.length, 2);
    EXPECT_EQ(MOXCdrLongSeq_get(&s, 1), 11);
    EXPECT_TRUE(MOXCdrLongSeq_finalize(&s));
    EXPECT_EQ(s.contiguousBuffer, nullptr);
    EXPECT_EQ(s.maximum, 0);
}

TEST_F(SequenceTest, RecordElementsAreInitializedCopiedAndReleasedWithTheBuffer) {
    ProbeSeq s{};
    ASSERT_TRUE(ProbeOps::setMaximum(&s, 3));
    // Elements are initialized for the whole capacity, even though the length is still 0.
    EXPECT_EQ(g_probe.inits, 3);
    ASSERT_TRUE(ProbeOps::setLength(&s, 3));
    s.contiguousBuffer[2].value = 42;
    ASSERT_TRUE(ProbeOps::setMaximum(&s, 5));
    // The first array accounts for 3 initializations and the new one for 5, which makes 8. Copies
    // follow the length, here 3.
    EXPECT_EQ(g_probe.inits, 8);
    EXPECT_EQ(g_probe.copies, 3);
    EXPECT_EQ(g_probe.finals, 3) << "every element of the old array";
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(s.contiguousBuffer[2].value, 42);
    // Index 4 lies beyond the kept elements, so its 7 comes from initialize and not from a copy.
    EXPECT_EQ(s.contiguousBuffer[4].value, 7);
    ASSERT_TRUE(ProbeOps::finalize(&s));
    // The 3 releases of the old array plus 5 of the current one match the 8 initializations.
    EXPECT_EQ(g_probe.finals, 8);
}

TEST_F(SequenceTest, FailedResizeRollsBackAndKeepsTheOldBuffer) {
    struct Case {
        int initFailsAt;
        int copyFailsAt;
        const char *message;
    };
    // Allocating the first two elements uses up initialization indices 0 and 1, so the growth
    // starts at index 2 and index 3 is its second element. No copy has happened before the growth,
    // so copy index 1 is simply the second one.
    const Case cases[] = {
        {2 + 1, -1, "!initialize_ex"},      // the second of the new elements
        {-1, 1, "!copy contiguous buffer"}, // the second kept element
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // SetUp runs once per test and not per case, and the failure indices are only right when
        // the counters start from 0 in each round.
        g_probe = ProbeStats{};
        ProbeSeq s{};
        ASSERT_TRUE(ProbeOps::setMaximum(&s, 2));
        ASSERT_TRUE(ProbeOps::setLength(&s, 2));
        Probe *old = s.contiguousBuffer;
        g_probe.initFailsAt = c.initFailsAt;
        g_probe.copyFailsAt = c.copyFailsAt;
        const int finalsBefore = g_probe.finals;
        log.clear();
        EXPECT_FALSE(ProbeOps::setMaximum(&s, 4));
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_TRUE(log.contains("ProbeSeq_set_maximum"));
        // In the initialization case just one new element received a payload. The other three are
        // finalized with a null payload, which is why the hook has to tolerate that.
        EXPECT_EQ(g_probe.finals - finalsBefore, 4) << "all four new elements, touched or not";
        EXPECT_EQ(s.contiguousBuffer, old);
        EXPECT_EQ(s.maximum, 2);
        EXPECT_EQ(s.length, 2);
        // The two old payloads remain in both cases: 2 + 1 - 1 when initialization fails, 2 + 4 -
        // 4 when a copy fails.
        EXPECT_EQ(g_probe.live, 2);
        ASSERT_TRUE(ProbeOps::finalize(&s));
    }
}

TEST_F(SequenceTest, SetMaximumRefusalsChangeNothing) {
    struct Case {
        const char *name;
        // Brings the sequence into the state that causes the refusal. The array is used by the
        // loan case alone.
        void (*prepare)(MOXCdrLongSeq *, int32_t *lent);
        int32_t request;
        const char *message;
    };
    const Case cases[] = {
        {"no memory allocation",
         [](MOXCdrLongSeq *s, int32_t *) {
             // With memory allocation switched off even a request for 0 is refused, although the
             // capacity is 0 already and nothing would have to be allocated.
             MOXXCdrTypeAllocationParams p = {1, 0, 0};
             MOXCdrLongSeq_set_element_allocation_params(s, &p);
         },
         0, "failed to assert allocate_memory must be true"},
        {"negative", [](MOXCdrLongSeq *, int32_t *) {}, -1,
         "failed to assert max size must be positive"},
        {"above the bound", [](MOXCdrLongSeq *s, int32_t *) { s->absolute_maximum = 3; }, 4,
         "failed to assert new max cannot be larger than absolute maximum"},
        {"loaned",
         [](MOXCdrLongSeq *s, int32_t *lent) { MOXCdrLongSeq_loan_contiguous(s, lent, 2, 4); }, 4,
         "failed to assert buffer must not be loaned"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t lent[4] = {1, 2, 3, 4};
        MOXCdrLongSeq s{};
        // The defaults have to be in place before the snapshot. Otherwise lazy initialization
        // inside set_maximum would change the record and the byte comparison would fail for the
        // wrong reason.
        MOXCdrLongSeq_initialize(&s);
        c.prepare(&s, lent);
        const MOXCdrLongSeq before = s;
        log.clear();
        // The loaned case asks for 4, the capacity it already has, so the loan alone is reason
        // enough to refuse.
        EXPECT_FALSE(MOXCdrLongSeq_set_maximum(&s, c.request));
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
    }
}

TEST_F(SequenceTest, AbsoluteMaximumBoundsCapacityAndLength) {
    MOXCdrLongSeq s{};
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&s, 5));
    // The bound may equal the capacity but not fall below it, so 3 is refused against a capacity
    // of 5 and 5 is accepted. Lowering it further requires shrinking the sequence first.
    EXPECT_FALSE(MOXCdrLongSeq_set_absolute_maximum(&s, 3));
    EXPECT_TRUE(log.contains("new absolute max cannot be smaller than max"));
    EXPECT_TRUE(MOXCdrLongSeq_set_absolute_maximum(&s, 5));
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&s, 2));
    ASSERT_TRUE(MOXCdrLongSeq_set_absolute_maximum(&s, 3));
    // The capacity is 2 and the bound 3, and the message reports 3, because an owned sequence
    // could still grow that far.
    EXPECT_FALSE(MOXCdrLongSeq_set_length(&s, 4));
    EXPECT_TRUE(log.contains("available space 3 < 4"));
    EXPECT_FALSE(MOXCdrLongSeq_set_length(&s, -1));
    EXPECT_TRUE(log.contains("available space 3 < -1"));
    MOXCdrLongSeq_finalize(&s);

    MOXCdrLongSeq fresh{};
    // A sequence without a bound of its own reports the default, so a negative length is refused
    // by the same check.
    EXPECT_FALSE(MOXCdrLongSeq_set_length(&fresh, -1));
    EXPECT_TRUE(log.contains("available space 2147483647 < -1"));
}

TEST_F(SequenceTest, EnsureLengthGrowsToItsMaximumArgument) {
    MOXCdrLongSeq s{};
    // The length is checked against the maximum argument before anything is allocated, so the
    // capacity stays 0.
    EXPECT_FALSE(MOXCdrLongSeq_ensure_length(&s, 5, 3));
    EXPECT_TRUE(log.contains("available space 5 < 3"));
    EXPECT_EQ(s.maximum, 0);

    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&s, 8));
    // A capacity of 8 already holds 5 elements, so the larger maximum argument of 10 has no
    // effect.
    ASSERT_TRUE(MOXCdrLongSeq_ensure_length(&s, 5, 10));
    EXPECT_EQ(s.maximum, 8);
    EXPECT_EQ(s.length, 5);
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&s, 3));
    // Now 3 is too small for 5, and the growth goes to the maximum argument of 10, not just to the
    // needed length.
    ASSERT_TRUE(MOXCdrLongSeq_ensure_length(&s, 5, 10));
    EXPECT_EQ(s.maximum, 10);
    EXPECT_EQ(s.length, 5);
    MOXCdrLongSeq_finalize(&s);

    int32_t lent[2] = {};
    MOXCdrLongSeq loaned{};
    ASSERT_TRUE(MOXCdrLongSeq_loan_contiguous(&loaned, lent, 0, 2));
    log.clear();
    // Four elements do not fit the lent 2, and a borrowed buffer cannot be replaced, so the loan
    // stays exactly as it was.
    EXPECT_FALSE(MOXCdrLongSeq_ensure_length(&loaned, 4, 4));
    EXPECT_TRUE(log.contains("ERROR: Sequence does not own element buffer"));
    EXPECT_EQ(loaned.maximum, 2);
    EXPECT_EQ(loaned.contiguousBuffer, lent);
}

TEST_F(SequenceTest, LoanRefusals) {
    struct Case {
        const char *name;
        bool nullBuffer;
        int32_t length;
        int32_t maximum;
        uint32_t absoluteMaximum;
        const char *message;
    };
    const Case cases[] = {
        {"length above maximum", false, 4, 2, 0x7FFFFFFFu, "available space 2 < 4"},
        {"negative length", false, -1, 2, 0x7FFFFFFFu, "negative argument"},
        {"negative maximum", false, 0, -1, 0x7FFFFFFFu, "negative argument"},
        {"null buffer", true, 0, 2, 0x7FFFFFFFu, "NULL buffer can't have non-zero maximum"},
        {"above the bound", false, 0, 11, 10, "new max cannot be larger than absolute maximum"},
    };
    int32_t lent[16] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MOXCdrLongSeq s{};
        MOXCdrLongSeq_set_absolute_maximum(&s, c.absoluteMaximum);
        log.clear();
        EXPECT_FALSE(
            MOXCdrLongSeq_loan_contiguous(&s, c.nullBuffer ? nullptr : lent, c.length, c.maximum));
        EXPECT_TRUE(log.contains(c.message));
        // A refused loan must not leave the record half lent: it still counts as owning and holds
        // no buffer.
        EXPECT_TRUE(s.owned);
        EXPECT_EQ(s.contiguousBuffer, nullptr);
    }
    MOXCdrLongSeq owned{};
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&owned, 4));
    // Lending requires a capacity of 0, since taking the foreign buffer would lose the one the
    // sequence owns.
    EXPECT_FALSE(MOXCdrLongSeq_loan_contiguous(&owned, lent, 0, 4));
    EXPECT_TRUE(log.contains("failed to assert max size must be 0"));
    EXPECT_FALSE(MOXCdrLongSeq_unloan(&owned));
    EXPECT_TRUE(log.contains("failed to assert buffer must be loaned"));
    EXPECT_EQ(owned.maximum, 4);
    MOXCdrLongSeq_finalize(&owned);

    MOXCdrLongSeq empty{};
    // A null buffer is acceptable with a maximum of 0, and the sequence still counts as loaned
    // until it is unloaned.
    ASSERT_TRUE(MOXCdrLongSeq_loan_contiguous(&empty, nullptr, 0, 0));
    EXPECT_FALSE(empty.owned);
    EXPECT_TRUE(MOXCdrLongSeq_unloan(&empty));
    EXPECT_TRUE(empty.owned);
}

TEST_F(SequenceTest, LoanedSequenceWorksWithinItsCapacityOnly) {
    int32_t lent[4] = {1, 2, 3, 4};
    MOXCdrLongSeq s{};
    ASSERT_TRUE(MOXCdrLongSeq_loan_contiguous(&s, lent, 2, 4));
    int token1 = 0, token2 = 0;
    MOXCdrLongSeq_set_read_tokenI(&s, &token1, &token2);

    EXPECT_TRUE(MOXCdrLongSeq_set_length(&s, 3));
    EXPECT_FALSE(MOXCdrLongSeq_set_length(&s, 6));
    EXPECT_TRUE(log.contains("ERROR: Sequence does not own element buffer"));

    MOXCdrLongSeq big = longSeq({9, 9, 9, 9, 9}, 5);
    // Five elements exceed the lent capacity of 4, so the copy would have to grow the buffer and
    // returns null. The length keeps the 3 set earlier.
    EXPECT_EQ(MOXCdrLongSeq_copy(&s, &big), nullptr);
    EXPECT_TRUE(log.contains("buffer must not be loaned"));
    EXPECT_EQ(s.contiguousBuffer, lent);
    EXPECT_EQ(s.length, 3);
    EXPECT_FALSE(MOXCdrLongSeq_copy_no_alloc(&s, &big));
    MOXCdrLongSeq small = longSeq({7, 8}, 2);
    // Two elements fit, so the copy succeeds and writes straight into the lender's array.
    EXPECT_EQ(MOXCdrLongSeq_copy(&s, &small), &s);
    EXPECT_EQ(lent[0], 7);
    EXPECT_EQ(lent[1], 8);
    EXPECT_EQ(s.length, 2);

    log.clear();
    // Releasing goes through set_maximum, which refuses loans and so appears in the log. A
    // borrower has to unloan before finalizing.
    EXPECT_FALSE(MOXCdrLongSeq_finalize(&s));
    EXPECT_TRUE(log.contains("buffer must not be loaned"));
    EXPECT_TRUE(log.contains("MOXCdrLongSeq_set_maximum"));
    EXPECT_EQ(s.contiguousBuffer, lent);

    ASSERT_TRUE(MOXCdrLongSeq_unloan(&s));
    EXPECT_TRUE(s.owned);
    EXPECT_EQ(s.maximum, 0);
    EXPECT_EQ(s.contiguousBuffer, nullptr);
    EXPECT_EQ(lent[2], 3) << "lent elements are left alone";
    void *t1 = nullptr, *t2 = nullptr;
    MOXCdrLongSeq_get_read_tokenI(&s, &t1, &t2);
    // The read tokens survive the unloan, which resets buffer, capacity and ownership only.
    EXPECT_EQ(t1, &token1);
    EXPECT_EQ(t2, &token2);
    MOXCdrLongSeq_finalize(&big);
    MOXCdrLongSeq_finalize(&small);
}

TEST_F(SequenceTest, CopiesGrowOnlyWhereAllowed) {
    MOXCdrLongSeq src = longSeq({1, 2, 3}, 10);
    MOXCdrLongSeq dst{};
    ASSERT_EQ(MOXCdrLongSeq_copy(&dst, &src), &dst);
    EXPECT_EQ(dst.maximum, 10) << "the source's capacity, not its length";
    EXPECT_EQ(dst.length, 3);
    EXPECT_EQ(MOXCdrLongSeq_get(&dst, 2), 3);

    MOXCdrLongSeq small{};
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&small, 2));
    int32_t *buffer = small.contiguousBuffer;
    // Without allocation it is the source's length of 3, not its capacity of 10, that has to fit
    // into the 2 available.
    EXPECT_FALSE(MOXCdrLongSeq_copy_no_alloc(&small, &src));
    EXPECT_TRUE(log.contains("available space 2 < 3"));
    EXPECT_EQ(small.contiguousBuffer, buffer);
    EXPECT_EQ(small.length, 0);

    MOXCdrLongSeq bounded{};
    ASSERT_TRUE(MOXCdrLongSeq_set_absolute_maximum(&bounded, 5));
    // The 3 elements would fit under the bound of 5, but growing takes over the source's capacity
    // of 10, and that is over the bound.
    EXPECT_EQ(MOXCdrLongSeq_copy(&bounded, &src), nullptr);
    EXPECT_TRUE(log.contains("new max cannot be larger than absolute maximum"));

    MOXCdrLongSeq never{};
    // A zero-filled source counts as empty without being initialized, because a copy must not
    // write to its source. The destination drops to length 0 and keeps its capacity.
    ASSERT_TRUE(MOXCdrLongSeq_copy_no_alloc(&dst, &never));
    EXPECT_EQ(dst.length, 0);
    EXPECT_EQ(dst.maximum, 10);
    EXPECT_NE(never.sequenceInit, MOX_SEQUENCE_INIT_MAGIC) << "the source is left untouched";

    EXPECT_FALSE(MOXCdrLongSeq_copy_no_alloc(&dst, nullptr));
    EXPECT_TRUE(log.contains("ERROR: Bad parameter: src"));
    EXPECT_EQ(MOXCdrLongSeq_copy(nullptr, &src), nullptr);
    EXPECT_TRUE(log.contains("ERROR: Bad parameter: self"));
    MOXCdrLongSeq_finalize(&src);
    MOXCdrLongSeq_finalize(&dst);
    MOXCdrLongSeq_finalize(&small);
}

TEST_F(SequenceTest, RecordCopiesIntoRoomNeverAllocate) {
    ProbeSeq src{};
    ProbeSeq dst{};
    ASSERT_TRUE(ProbeOps::setLength(&src, 3));
    ASSERT_TRUE(ProbeOps::setMaximum(&dst, 4));
    Probe *buffer = dst.contiguousBuffer;
    const int inits = g_probe.inits;
    ASSERT_TRUE(ProbeOps::copyNoAlloc(&dst, &src));
    // A growing copy must also reuse the buffer when there is room, so no element is initialized
    // or reallocated.
    ASSERT_NE(ProbeOps::copy(&dst, &src), nullptr);
    EXPECT_EQ(g_probe.inits, inits);
    EXPECT_EQ(dst.contiguousBuffer, buffer);
    EXPECT_EQ(dst.length, 3);

    // The zeroed elements have null payloads and the copy hook moves value only, so this array
    // needs no release.
    Probe array[3] = {};
    ASSERT_TRUE(ProbeOps::toArray(&src, array, 3));
    EXPECT_EQ(g_probe.inits, inits);
    EXPECT_EQ(array[2].value, 7);

    // The next copy has the index g_probe.copies and succeeds, so the one after it, the second
    // element, fails.
    g_probe.copyFailsAt = g_probe.copies + 1;
    EXPECT_FALSE(ProbeOps::copyNoAlloc(&dst, &src));
    EXPECT_EQ(dst.length, 3) << "the new length stays after a failed element copy";
    ProbeOps::finalize(&src);
    ProbeOps::finalize(&dst);
}

TEST_F(SequenceTest, ArraysInAndOut) {
    MOXCdrLongSeq s = longSeq({4, 5, 6}, 3);
    int32_t two[2] = {};
    // The two log texts reflect the steps of the method: the target array is first lent to a
    // sequence, then the elements are copied into it. Here the second step fails because 3
    // elements do not fit 2.
    EXPECT_FALSE(MOXCdrLongSeq_to_array(&s, two, 2));
    EXPECT_TRUE(log.contains("available space 2 < 3"));
    EXPECT_TRUE(log.contains("!set copying array sequence"));
    int32_t three[3] = {};
    ASSERT_TRUE(MOXCdrLongSeq_to_array(&s, three, 3));
    EXPECT_EQ(three[2], 6);
    EXPECT_FALSE(MOXCdrLongSeq_to_array(&s, three, -1));
    EXPECT_TRUE(log.contains("negative argument"));
    EXPECT_TRUE(log.contains("!set loan contiguous array"));

    // Null is accepted together with a length of 0. It empties the sequence and keeps the capacity
    // of 3 for reuse.
    ASSERT_TRUE(MOXCdrLongSeq_from_array(&s, nullptr, 0));
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.maximum, 3);
    log.clear();
    EXPECT_FALSE(MOXCdrLongSeq_from_array(&s, nullptr, 2));
    EXPECT_TRUE(log.contains("NULL buffer can't have non-zero maximum"));
    EXPECT_TRUE(log.contains("!loan contiguous array"));
    const int32_t four[4] = {1, 2, 3, 4};
    ASSERT_TRUE(MOXCdrLongSeq_from_array(&s, four, 4));
    EXPECT_EQ(s.maximum, 4);
    EXPECT_EQ(s.length, 4);
    EXPECT_EQ(MOXCdrLongSeq_get(&s, 3), 4);
    MOXCdrLongSeq_finalize(&s);
}

TEST_F(SequenceTest, IndexOutOfRange) {
    MOXCdrLongSeq s = longSeq({5, 6}, 2);
    EXPECT_EQ(MOXCdrLongSeq_get_reference(&s, 2), nullptr);
    EXPECT_TRUE(log.contains("failed to assert index out of bounds"));
    EXPECT_EQ(MOXCdrLongSeq_get_reference(&s, -1), nullptr);
    // The getter returns a value and cannot report the error as null, so a caller gets a plausible
    // 5. Use get_reference where a bad index has to be noticed.
    EXPECT_EQ(MOXCdrLongSeq_get(&s, 2), 5) << "falls back on element 0";
    MOXCdrLongSeq_finalize(&s);

    // Nothing to fall back on: a zero element, not a read through null.
    MOXCdrLongSeq empty{};
    EXPECT_EQ(MOXCdrLongSeq_get(&empty, 0), 0);
    int32_t lent = 99;
    MOXCdrLongSeq zeroLoan{};
    // The buffer is not null here although the capacity is 0, so falling back on element 0 would
    // wrongly read the 99.
    ASSERT_TRUE(MOXCdrLongSeq_loan_contiguous(&zeroLoan, &lent, 0, 0));
    EXPECT_EQ(MOXCdrLongSeq_get(&zeroLoan, 0), 0);
}

TEST_F(SequenceTest, DiscontiguousLoan) {
    int32_t a = 10, b = 20;
    int32_t *pointers[2] = {&a, &b};
    MOXCdrLongSeq s{};
    ASSERT_TRUE(MOXCdrLongSeq_loan_discontiguous(&s, pointers, 2, 2));
    EXPECT_EQ(MOXCdrLongSeq_get_reference(&s, 1), &b);
    EXPECT_EQ(MOXCdrLongSeq_get(&s, 1), 20);
    // A pointer array has no contiguous block to hand out, so callers of this getter must expect
    // null even when the sequence has elements.
    EXPECT_EQ(MOXCdrLongSeq_get_contiguous_buffer(&s), nullptr);
    EXPECT_EQ(MOXCdrLongSeq_get_discontiguous_bufferI(&s), pointers);

    MOXCdrLongSeq owned{};
    ASSERT_EQ(MOXCdrLongSeq_copy(&owned, &s), &owned);
    EXPECT_EQ(MOXCdrLongSeq_get(&owned, 0), 10);
    EXPECT_EQ(MOXCdrLongSeq_get(&owned, 1), 20);

    int32_t c = 0, d = 0;
    int32_t *targets[2] = {&c, &d};
    MOXCdrLongSeq into{};
    ASSERT_TRUE(MOXCdrLongSeq_loan_discontiguous(&into, targets, 0, 2));
    // The lent length starts at 0, but the capacity of 2 suffices, and the values are written
    // through the pointers into c and d.
    ASSERT_TRUE(MOXCdrLongSeq_copy_no_alloc(&into, &owned));
    EXPECT_EQ(d, 20);

    // A lent pointer array with a hole is refused, not dereferenced.
    int32_t *holes[2] = {&a, nullptr};
    MOXCdrLongSeq holed{};
    // The loan itself does not look for holes. They show up on access: the getter yields 0 and a
    // copy fails.
    ASSERT_TRUE(MOXCdrLongSeq_loan_discontiguous(&holed, holes, 2, 2));
    EXPECT_EQ(MOXCdrLongSeq_get(&holed, 1), 0);
    EXPECT_FALSE(MOXCdrLongSeq_copy_no_alloc(&owned, &holed));
    EXPECT_TRUE(log.contains("Unexpected NULL discontiguous buffer in the sequence"));

    MOXCdrLongSeq none{};
    ASSERT_TRUE(MOXCdrLongSeq_loan_discontiguous(&none, nullptr, 0, 0));
    // With a capacity of 0 the missing pointer array means an empty source and not a hole, so the
    // copy succeeds.
    ASSERT_TRUE(MOXCdrLongSeq_copy_no_alloc(&owned, &none));
    EXPECT_EQ(owned.length, 0);
    MOXCdrLongSeq_finalize(&owned);
}

TEST_F(SequenceTest, ParametersAndTokens) {
    MOXCdrLongSeq s{};
    MOXCdrLongSeq_initialize(&s);
    // One call sets the policy for allocation and release together, so that pointers are released
    // under the rule they were created with.
    ASSERT_TRUE(MOXCdrLongSeq_set_element_pointers_allocation(&s, 0));
    EXPECT_EQ(s.elementDeallocationParams.deletePointers, 0);
    EXPECT_FALSE(MOXCdrLongSeq_get_element_pointers_allocation(&s));
    ASSERT_TRUE(MOXCdrLongSeq_set_maximum(&s, 1));
    // Once the capacity is above 0, elements already exist under the old policy, so changing it is
    // refused. The same holds for the member allocation parameters below.
    EXPECT_FALSE(MOXCdrLongSeq_set_element_pointers_allocation(&s, 1));
    EXPECT_TRUE(log.contains("Pointers allocation policy can be configured only when the "
                             "maximum size of the sequence is 0"));
    MOXXCdrTypeAllocationParams alloc = {1, 1, 1};
    EXPECT_FALSE(MOXCdrLongSeq_set_element_allocation_params(&s, &alloc));
    EXPECT_TRUE(log.contains("Member allocation parameters can be configured only"));
    MOXXCdrTypeDeallocationParams dealloc = {1, 0};
    // Release parameters, in contrast, may still change while elements exist.
    EXPECT_TRUE(MOXCdrLongSeq_set_element_deallocation_params(&s, &dealloc));
    MOXXCdrTypeDeallocationParams out = {};
    MOXCdrLongSeq_get_element_deallocation_params(&s, &out);
    EXPECT_EQ(out.deleteOptionalMembers, 0);
    EXPECT_FALSE(MOXCdrLongSeq_set_element_deallocation_params(&s, nullptr));
    EXPECT_TRUE(log.contains("ERROR: Bad parameter: params"));

    int token = 0;
    MOXCdrLongSeq_set_read_tokenI(&s, &token, nullptr);
    // The values 1 and 2 are markers that are never dereferenced. They make it visible whether an
    // output was written.
    void *t1 = reinterpret_cast<void *>(1), *t2 = reinterpret_cast<void *>(2);
    // Both outputs are required: with one of them null the call logs and leaves the other
    // untouched.
    MOXCdrLongSeq_get_read_tokenI(&s, &t1, nullptr);
    EXPECT_TRUE(log.contains("!get token (NULL)"));
    EXPECT_EQ(t1, reinterpret_cast<void *>(1)) << "nothing written";
    MOXCdrLongSeq_get_read_tokenI(&s, &t1, &t2);
    EXPECT_EQ(t1, &token);
    EXPECT_EQ(t2, nullptr);
    MOXCdrLongSeq_finalize(&s);
}

TEST_F(SequenceTest, LinesGoOutOnlyWhenTheMasksAllowThem) {
    // All levels are on but only the stream submodule is enabled, so the call still fails and the
    // message from the sequence code is dropped.
    MOXCdrLog_setBitmaps(MOX_CDR_SUBMODULE_MASK_STREAM, 0xFFFFFFFFu);
    MOXCdrLongSeq s{};
    EXPECT_FALSE(MOXCdrLongSeq_set_maximum(&s, -1));
    EXPECT_EQ(log.size(), 0u);
    // The type object submodule together with the exception level is enough to let the refusal
    // through, as exactly one line.
    MOXCdrLog_setBitmaps(MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MOX_LOG_BIT_EXCEPTION);
    EXPECT_FALSE(MOXCdrLongSeq_set_maximum(&s, -1));
    EXPECT_EQ(log.size(), 1u);
}

} // namespace
