// Sequence members of samples as the interpreter reaches them: read, size,
// resize, optional sequences and element initialization.
#include <gtest/gtest.h>

#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/typeCodeCorpus.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"

#include <cmath>

namespace {

// One sequence is embedded and one sits behind a pointer, so the same accessor calls can be driven
// through both layouts. A null optionalSeq stands for an absent member.
struct Sample {
    int32_t before;
    MOXXCdrShortSeq seq;
    MOXXCdrShortSeq *optionalSeq;
};
// The accessors get the sample's base address and a byte offset, not a typed pointer, so these
// offsets select the member under test.
constexpr uint32_t kSeqOffset = offsetof(Sample, seq);
constexpr uint32_t kOptOffset = offsetof(Sample, optionalSeq);

// Shared setup for tests that reach a sequence through its type code, member flags and offset.
// There is no TearDown, so a test that leaves a buffer in the sample has to release it before it
// ends.
struct XCdrSequenceAccessor : ::testing::Test {
    tctest::Corpus k;
    MOXCdrTypeCodeMember required{};
    MOXCdrTypeCodeMember optional{};
    Sample sample{};
    void SetUp() override {
        required.flags = MOX_CDR_TYPECODE_MEMBER_REQUIRED;
        optional.flags = 0;
        // Sample{} only zeroes the storage. The embedded sequence is initialized before an
        // accessor touches it, while optionalSeq stays null on purpose.
        ASSERT_TRUE(MOXXCdrShortSeq_initialize(&sample.seq));
    }
    MOXCdrTypeCode *seqOf(const MOXCdrTypeCode *element, uint32_t bound) {
        return k.wrap(MOX_CDR_TK_SEQUENCE, element, bound);
    }
    // Sets the element count through the accessor and returns its result record. The outcome is
    // reported twice, in the record and through a separate flag, and each call made here also
    // checks that the two agree.
    MOXXCdrMemberElementCountResult size(const MOXCdrTypeCode *tc, uint32_t offset,
                                         const MOXCdrTypeCodeMember *m, uint32_t count,
                                         bool allocate, bool resize, bool init = false) {
        MOXXCdrMemberElementCountResult r{};
        // Starts at 7, a value the record does not hold, so a callee that forgets to write the
        // flag fails the comparison below.
        unsigned char failed = 7;
        MOXXCdrSequence_setMemberElementCount(&r, &failed, &sample, count, offset, tc, m, allocate,
                                              resize, init, nullptr);
        EXPECT_EQ(failed, r.failed);
        return r;
    }
    // Resizing to a count of 0 drops the elements and the buffer but keeps the sequence record, so
    // a heap-allocated record still needs its own free afterwards. The element type must be the
    // one the buffer was built with, since elements are finalized through it.
    void release(MOXXCdrShortSeq *seq, const MOXCdrTypeCode *element) {
        MOXXCdrSequence_createOrTrimFromTc(seq, 0, element, 0, 1);
    }
};

TEST_F(XCdrSequenceAccessor, AccessInfoRecord) {
    EXPECT_EQ(MOXXCdr_g_sai_seq.flags, 1);
    EXPECT_EQ(MOXXCdr_g_sai_seq.typeSize[0], 56u);
    EXPECT_EQ(MOXXCdr_g_sai_seq.accessorForOptionalOnly, 0);
    EXPECT_EQ(MOXXCdr_g_sai_seq.getMemberValuePointer, &MOXXCdrSequence_getMemberValuePointer);
    EXPECT_EQ(MOXXCdr_g_sai_seq.setMemberElementCount, &MOXXCdrSequence_setMemberElementCount);
    // This entry is null, so code going through the table cannot call it unconditionally.
    EXPECT_EQ(MOXXCdr_g_sai_seq.setMemberValue, nullptr);
}

TEST_F(XCdrSequenceAccessor, ReadsBufferAndLength) {
    auto *tc = seqOf(&MOXCdr_g_tc_long, 10);
    // With resize on, room is made for the 3 requested elements, not for the bound of 10.
    auto r = size(tc, kSeqOffset, &required, 3, false, true);
    ASSERT_EQ(r.failed, 0);
    ASSERT_NE(r.buffer, nullptr);
    // Writes the last of the 3 elements, so the read below proves that both accessors expose the
    // same memory.
    static_cast<int32_t *>(r.buffer)[2] = 42;

    MOXXCdrMemberValuePointer v{};
    // The 99 shows whether the getter wrote the length: it becomes 3 here, but stays 99 for an
    // absent sequence in the next test.
    uint32_t length = 99;
    MOXXCdrSequence_getMemberValuePointer(&v, &sample, &length, kSeqOffset, 0, tc, &required, 0,
                                          nullptr);
    EXPECT_EQ(v.isNull, 0);
    EXPECT_EQ(v.isPointerArray, 0);
    EXPECT_EQ(v.value, r.buffer);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(static_cast<int32_t *>(v.value)[2], 42);
    release(&sample.seq, &MOXCdr_g_tc_long);
}

TEST_F(XCdrSequenceAccessor, AbsentOptionalSequence) {
    auto *tc = seqOf(&MOXCdr_g_tc_octet, 8);
    MOXXCdrMemberValuePointer v{};
    uint32_t length = 99;
    MOXXCdrSequence_getMemberValuePointer(&v, &sample, &length, kOptOffset, 0, tc, &optional, 0,
                                          nullptr);
    EXPECT_EQ(v.isNull, 1);
    EXPECT_EQ(v.value, nullptr);
    // For an absent member the length is left untouched, so a caller must look at isNull before
    // using it.
    EXPECT_EQ(length, 99u);

    // Without allocate, an absent sequence stays absent and the call still succeeds. A null buffer
    // together with failed equal to 0 is therefore not an error.
    auto r = size(tc, kOptOffset, &optional, 4, false, true);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(sample.optionalSeq, nullptr);

    // With allocate, the same request creates the record, stores its pointer in the sample and
    // sizes it to 4.
    r = size(tc, kOptOffset, &optional, 4, true, true);
    ASSERT_EQ(r.failed, 0);
    ASSERT_NE(sample.optionalSeq, nullptr);
    EXPECT_EQ(sample.optionalSeq->length, 4);
    EXPECT_EQ(sample.optionalSeq->maximum, 4);
    EXPECT_EQ(r.buffer, sample.optionalSeq->contiguousBuffer);

    MOXXCdrSequence_getMemberValuePointer(&v, &sample, &length, kOptOffset, 0, tc, &optional, 0,
                                          nullptr);
    EXPECT_EQ(v.isNull, 0);
    EXPECT_EQ(length, 4u);
    // The order matters: the element buffer is reached through the record, so it goes first and
    // the record after it.
    release(sample.optionalSeq, &MOXCdr_g_tc_octet);
    MOXOsapiHeap_freeStructure(sample.optionalSeq);
}

TEST_F(XCdrSequenceAccessor, ResizingStringsFreesThemAndZeroes) {
    auto *str = k.string(20);
    auto *tc = seqOf(str, 100);
    auto r = size(tc, kSeqOffset, &required, 3, false, true);
    ASSERT_EQ(r.failed, 0);
    char **strings = static_cast<char **>(r.buffer);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(strings[i], nullptr);
        strings[i] = MOXXCdrString_dup("abc");
    }
    // Shrinking from 3 to 2 does not keep the first two strings. The old elements are freed and
    // both remaining slots come back null, so callers must not expect contents to survive a
    // resize.
    r = size(tc, kSeqOffset, &required, 2, false, true);
    ASSERT_EQ(r.failed, 0);
    EXPECT_EQ(sample.seq.maximum, 2);
    EXPECT_EQ(sample.seq.length, 2);
    // The buffer is fetched again because the pointer taken before the resize may no longer be
    // valid.
    strings = static_cast<char **>(r.buffer);
    EXPECT_EQ(strings[0], nullptr);
    EXPECT_EQ(strings[1], nullptr);
    release(&sample.seq, str); // leak checks under the sanitizer catch a missed free
}

// Room comes from the bound when resize is 0 and from the count when it is 1: bound 10 with count
// 3 gives a maximum of 10 or 3. A result of zero leaves the record without a buffer.
TEST_F(XCdrSequenceAccessor, RoomByBoundOrCount) {
    struct Case {
        uint32_t bound, count;
        unsigned char resize;
        int32_t maximum;
        bool buffer;
    } cases[] = {
        {10, 3, 0, 10, true}, // sized to the bound
        {10, 3, 1, 3, true},
        {10, 0, 1, 0, false}, // empty, no buffer
        {0, 0, 0, 0, false},
    };
    for (const auto &c : cases) {
        // Passing null as the sequence makes the call allocate the record too, which is why each
        // round ends by freeing it.
        auto *seq = static_cast<MOXXCdrShortSeq *>(MOXXCdrSequence_createOrTrimFromTc(
            nullptr, c.bound, &MOXCdr_g_tc_double, c.count, c.resize));
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->maximum, c.maximum);
        // This call only makes room. The length stays 0 even for a count of 3, because setting it
        // is left to setMemberElementCount.
        EXPECT_EQ(seq->length, 0);
        EXPECT_EQ(seq->contiguousBuffer != nullptr, c.buffer);
        release(seq, &MOXCdr_g_tc_double);
        MOXOsapiHeap_freeStructure(seq);
    }
}

TEST_F(XCdrSequenceAccessor, OversizedBufferFailsAndLeavesRecordEmpty) {
    // Gives the record a real buffer first, so the refused call below has something to drop and an
    // untouched record could not pass the test.
    ASSERT_NE(MOXXCdrSequence_createOrTrimFromTc(&sample.seq, 0, &MOXCdr_g_tc_long, 4, 1), nullptr);
    // 0x20000000 longs are 2 GiB: refused, the caller's record stays empty.
    EXPECT_EQ(MOXXCdrSequence_createOrTrimFromTc(&sample.seq, 0, &MOXCdr_g_tc_long, 0x20000000u, 1),
              nullptr);
    EXPECT_EQ(sample.seq.maximum, 0);
    EXPECT_EQ(sample.seq.contiguousBuffer, nullptr);
    // The unbounded default bound without resize cannot be allocated either.
    auto *tc = seqOf(&MOXCdr_g_tc_long, MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
    // Two longs need only 8 bytes, yet the call fails, because without resize the count does not
    // limit how much room is requested.
    EXPECT_EQ(size(tc, kSeqOffset, &required, 2, false, false).failed, 1);
}

TEST_F(XCdrSequenceAccessor, CountPastMaximumWithoutResizeNeverPassesBuffer) {
    auto *tc = seqOf(&MOXCdr_g_tc_short, 4);
    auto r = size(tc, kSeqOffset, &required, 2, false, true);
    ASSERT_EQ(r.failed, 0);
    // A maximum of 2 sets up the next step, where 3 elements exceed the current room but still fit
    // the bound of 4.
    ASSERT_EQ(sample.seq.maximum, 2);
    // Without resize, room comes from the bound.
    r = size(tc, kSeqOffset, &required, 3, false, false);
    ASSERT_EQ(r.failed, 0);
    EXPECT_EQ(sample.seq.maximum, 4);
    EXPECT_EQ(sample.seq.length, 3);
    // Past the bound: refused.
    EXPECT_EQ(size(tc, kSeqOffset, &required, 5, false, false).failed, 1);
    // After the refusal, the rule that matters to readers of the buffer must still hold: the
    // length does not exceed the maximum.
    EXPECT_LE(sample.seq.length, sample.seq.maximum);
    release(&sample.seq, &MOXCdr_g_tc_short);
}

TEST_F(XCdrSequenceAccessor, LoanedBufferIsNeverFreedOrRebuilt) {
    int16_t lent[3] = {1, 2, 3};
    // Lends a stack array with length 0 and room for 3. Freeing or reallocating it would be an
    // error, so the accessor has to treat it differently from a buffer it owns.
    ASSERT_TRUE(MOXXCdrShortSeq_loan_contiguous(&sample.seq, lent, 0, 3));
    auto *tc = seqOf(&MOXCdr_g_tc_short, 8);
    // Within the lent room the loan is used as it is.
    ASSERT_EQ(size(tc, kSeqOffset, &required, 2, false, false).failed, 0);
    EXPECT_EQ(sample.seq.contiguousBuffer, lent);
    EXPECT_EQ(sample.seq.length, 2);
    // More than it holds, or an exact resize: refused, the loan stays in place.
    EXPECT_EQ(size(tc, kSeqOffset, &required, 5, false, false).failed, 1);
    // One element would fit in the lent 3, but resize demands a maximum of exactly 1, which would
    // mean replacing the buffer.
    EXPECT_EQ(size(tc, kSeqOffset, &required, 1, false, true).failed, 1);
    EXPECT_EQ(sample.seq.contiguousBuffer, lent);
    EXPECT_EQ(sample.seq.maximum, 3);
    EXPECT_EQ(lent[2], 3);
    // The loan is handed back instead of released, since the memory belongs to this function's
    // stack frame.
    ASSERT_TRUE(MOXXCdrShortSeq_unloan(&sample.seq));
}

// The counters are globals because the plugin takes plain function pointers, which carry no state
// of their own. A test using them has to reset them first.
int g_initCalls;
// Zero-based index of the initialization call that should fail. The count starts at 0, so -1
// matches no call.
int g_initFailAt = -1;
int g_finalizeCalls;
int countingInit(void *, int allocatePointers, int) {
    // The count before the increment is compared, so the failing call is itself counted.
    return g_initCalls++ == g_initFailAt ? 0 : (allocatePointers >= 0);
}
int countingFinalize(void *) {
    ++g_finalizeCalls;
    return 1;
}

TEST_F(XCdrSequenceAccessor, ElementOperationsOfPlugin) {
    MOXXCdrTypePluginInfo plugin{};
    plugin.initializeSample = &countingInit;
    plugin.finalizeSample = &countingFinalize;
    MOXXCdrSampleAccessInfo sai{};
    sai.typeSize[0] = 24;
    auto *element = k.make(MOX_CDR_TK_STRUCT, "E");
    element->typePluginInfo = &plugin;
    element->sampleAccessInfo = &sai;
    auto *tc = seqOf(element, 10);

    g_initCalls = g_finalizeCalls = 0;
    ASSERT_EQ(size(tc, kSeqOffset, &required, 3, false, true).failed, 0);
    // Three calls happen although initializeElements is false: elements of a newly built buffer
    // are initialized regardless of that argument.
    EXPECT_EQ(g_initCalls, 3);
    // Same count with initializeElements: the first count elements again.
    ASSERT_EQ(size(tc, kSeqOffset, &required, 3, false, true, true).failed, 0);
    EXPECT_EQ(g_initCalls, 6);
    // Six calls have been made, so the next three have indexes 6, 7 and 8. Index 7 fails the
    // second element and so tests a failure partway through the sequence.
    g_initFailAt = 7;
    EXPECT_EQ(size(tc, kSeqOffset, &required, 3, false, true, true).failed, 1);
    g_initFailAt = -1;
    release(&sample.seq, element);
    // The total for the whole test is 3, one per element. The failed initialization finalized
    // nothing by itself and left the buffer for release to clean up.
    EXPECT_EQ(g_finalizeCalls, 3);
}

} // namespace

namespace {

// Builds an annotation bound from one integer, storing it in the union member that belongs to the
// kind, so a reader that switches on the kind sees the converted number.
MOXXCdrAnnotationParameterValue value(MOXCdrTCKind kind, int64_t v) {
    MOXXCdrAnnotationParameterValue out{};
    out.kind = kind;
    switch (kind) {
    case MOX_CDR_TK_SHORT:
        out.value.shortValue = static_cast<int16_t>(v);
        break;
    case MOX_CDR_TK_OCTET:
        out.value.byteValue = static_cast<unsigned char>(v);
        break;
    case MOX_CDR_TK_ULONG:
        out.value.ulongValue = static_cast<uint32_t>(v);
        break;
    case MOX_CDR_TK_DOUBLE:
        out.value.doubleValue = static_cast<double>(v);
        break;
    default:
        out.value.longLongValue = v;
        break;
    }
    return out;
}

// Both ends of the range belong to it: -5 passes for -5 to 5, and 200 passes for 1 to 200. NaN
// must be refused although comparisons with it are false, so testing only for "below minimum or
// above maximum" would let it through. The boolean row expects 0 although its value lies within 0
// to 1.
TEST(XCdrRangeCheck, InclusiveBoundsByKind) {
    MOXCdrTypeCodeMember m{};
    m.name = const_cast<char *>("m");
    struct Case {
        MOXCdrTCKind kind;
        int64_t min, max;
        double v;
        int expected;
    } cases[] = {
        {MOX_CDR_TK_SHORT, -5, 5, -5, 1},
        {MOX_CDR_TK_SHORT, -5, 5, 6, 0},
        {MOX_CDR_TK_OCTET, 1, 200, 200, 1},
        {MOX_CDR_TK_OCTET, 1, 200, 0, 0},
        {MOX_CDR_TK_ULONG, 10, 20, 21, 0},
        {MOX_CDR_TK_LONGLONG, -1, 1, -2, 0},
        {MOX_CDR_TK_DOUBLE, 0, 1, 0.5, 1},
        {MOX_CDR_TK_DOUBLE, 0, 1, NAN, 0},
        {MOX_CDR_TK_DOUBLE, -1000, 1000, INFINITY, 0},
        {MOX_CDR_TK_BOOLEAN, 0, 1, 0, 0},
    };
    for (const auto &c : cases) {
        m.annotations.minValue = value(c.kind, c.min);
        m.annotations.maxValue = value(c.kind, c.max);
        // Each value is copied in at its own width, because the checker reads raw memory according
        // to the kind. A kind without a case below, such as boolean, is checked as zero bytes.
        unsigned char bytes[8] = {};
        switch (c.kind) {
        case MOX_CDR_TK_SHORT: {
            int16_t x = static_cast<int16_t>(c.v);
            std::memcpy(bytes, &x, 2);
            break;
        }
        case MOX_CDR_TK_OCTET:
            bytes[0] = static_cast<unsigned char>(c.v);
            break;
        case MOX_CDR_TK_ULONG: {
            uint32_t x = static_cast<uint32_t>(c.v);
            std::memcpy(bytes, &x, 4);
            break;
        }
        case MOX_CDR_TK_LONGLONG: {
            int64_t x = static_cast<int64_t>(c.v);
            std::memcpy(bytes, &x, 8);
            break;
        }
        case MOX_CDR_TK_DOUBLE:
            std::memcpy(bytes, &c.v, 8);
            break;
        default:
            break;
        }
        EXPECT_EQ(MOXXCdrInterpreter_checkPrimitiveRange(bytes, c.kind, nullptr, &m, nullptr, 0, 1),
                  c.expected)
            << c.kind << " " << c.v;
    }
}

TEST(XCdrRangeCheck, OverrideAndReferenceAndNull) {
    MOXCdrTypeCodeMember m{};
    m.annotations.minValue = value(MOX_CDR_TK_LONG, 0);
    m.annotations.maxValue = value(MOX_CDR_TK_LONG, 10);
    MOXXCdrTypeCodeAnnotations o{};
    o.minValue = value(MOX_CDR_TK_LONG, 0);
    o.maxValue = value(MOX_CDR_TK_LONG, 100);
    // 50 lies outside the member's own 0 to 10 but inside the override's 0 to 100. Passing with
    // the override shows that it replaces the member's range and is not combined with it.
    int32_t v = 50;
    EXPECT_EQ(
        MOXXCdrInterpreter_checkPrimitiveRange(&v, MOX_CDR_TK_LONG, nullptr, &m, nullptr, 0, 0), 0);
    EXPECT_EQ(MOXXCdrInterpreter_checkPrimitiveRange(&v, MOX_CDR_TK_LONG, nullptr, &m, &o, 0, 0),
              1);
    // With the sixth argument set to 1, the address passed is that of a pointer to the value, so
    // the checker follows one more level.
    int32_t *slot = &v;
    EXPECT_EQ(MOXXCdrInterpreter_checkPrimitiveRange(&slot, MOX_CDR_TK_LONG, nullptr, &m, &o, 1, 1),
              1);
    // A null reference has no value to compare and counts as a failed check, not as a pass.
    slot = nullptr;
    EXPECT_EQ(MOXXCdrInterpreter_checkPrimitiveRange(&slot, MOX_CDR_TK_LONG, nullptr, &m, &o, 1, 1),
              0);
}

// The default is looked up from the most specific source to the least: override, then member, then
// the enum type. Each step adds a stronger source while the weaker ones stay set, giving 3, then
// 7, then -2.
TEST(XCdrRangeCheck, DefaultEnumeratorPrecedence) {
    MOXCdrTypeCode e{};
    e.annotations.defaultValue = value(MOX_CDR_TK_LONG, 3);
    MOXCdrTypeCodeMember m{};
    MOXXCdrInstruction in{};
    in.memberTc = &e;
    in.member = &m;
    EXPECT_EQ(MOXXCdrInterpreter_getDefaultEnumValue(&in, nullptr), 3);
    m.annotations.defaultValue = value(MOX_CDR_TK_LONG, 7);
    EXPECT_EQ(MOXXCdrInterpreter_getDefaultEnumValue(&in, nullptr), 7);
    MOXXCdrTypeCodeAnnotations o{};
    o.defaultValue = value(MOX_CDR_TK_LONG, -2);
    EXPECT_EQ(MOXXCdrInterpreter_getDefaultEnumValue(&in, &o), -2);
}

} // namespace

namespace {

TEST(XCdrSequenceLengthCheck, BoundAndRemainingBytes) {
    MOXCdrTypeCode seq{};
    seq.length = 100;
    MOXXCdrInstruction in{};
    in.memberTc = &seq;
    in.opCode = MOXXCdrInterpreter_g_primitiveSeqInstOpCode[MOX_XCDR_OP_DESER];
    in.origPrimitiveSize = 4;
    in.u2.primitive.byteCount = 4;
    char bytes[40] = {};
    MOXCdrStream s{};
    s.buffer = bytes;
    s.bufferLength = sizeof(bytes);
    // Starting 8 bytes into 40 leaves 32, so exactly 8 elements of 4 bytes fit. Nine need 36 and
    // are refused with code 17.
    s.currentPosition = bytes + 8;
    uint32_t count = 0, byteCount = 0, code = 0;
    EXPECT_EQ(MOXXCdrInterpreter_checkAndAdjustSequenceElementCount(&count, &byteCount, 8, &code,
                                                                    &s, &in),
              1);
    EXPECT_EQ(byteCount, 32u);
    EXPECT_EQ(MOXXCdrInterpreter_checkAndAdjustSequenceElementCount(&count, &byteCount, 9, &code,
                                                                    &s, &in),
              0);
    EXPECT_EQ(code, 17u);
    EXPECT_EQ(MOXXCdrInterpreter_checkAndAdjustSequenceElementCount(&count, &byteCount, 101, &code,
                                                                    &s, &in),
              0);
    // 101 elements break both limits, the bound of 100 and the 32 remaining bytes. Getting code 16
    // shows that the bound is reported ahead of the byte shortage.
    EXPECT_EQ(code, 16u);
    // A length whose byte count wraps 32 bits is refused, not accepted as small.
    seq.length = 0xFFFFFFFFu;
    code = 0;
    EXPECT_EQ(MOXXCdrInterpreter_checkAndAdjustSequenceElementCount(&count, &byteCount, 0x40000001u,
                                                                    &code, &s, &in),
              0);
    EXPECT_EQ(code, 17u);
}

} // namespace

namespace {

TEST(XCdrErrorReport, SerializationAndSkipLinesNameTypeAndMember) {
    MOXCdrTypeCode seq{};
    seq.length = 5;
    MOXCdrTypeCode type{};
    type.name = const_cast<char *>("T");
    MOXCdrTypeCodeMember m{};
    m.name = const_cast<char *>("items");
    MOXXCdrInstruction in{};
    in.memberTc = &seq;
    in.member = &m;
    MOXXCdrLogParam offending{};
    // The kind tells the logger which value field to read, so it has to match the unsigned field
    // set next.
    offending.kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
    offending.unsignedValue = 9;
    // The log lines go to standard output, so the capture must start before both calls and is
    // ended by fetching the text.
    testing::internal::CaptureStdout();
    // Code 7 selects the sequence length message. It combines the offending 9 with the maximum of
    // 5 taken from the member's type code.
    MOXXCdrInterpreter_logSerializationError(&type, &in, 7, &offending, "f", 1);
    MOXXCdrInterpreter_logSkipError(&type, &in, 3, &offending, "f", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("T:items serialization error. Sequence length 9 is larger than maximum 5"),
              std::string::npos)
        << out;
    // Only the type, the member and the kind of failure are checked for the skip line, so the text
    // for code 3 can change without breaking this test.
    EXPECT_NE(out.find("T:items skip error"), std::string::npos) << out;
}

} // namespace
