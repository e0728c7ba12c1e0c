// Octet, transport-information and packed-string sequences and generated
// sequence access.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "osapi/osapi_heap.h"
#include "pres/pres_sequence.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Compare results are checked by sign alone, so the size of the returned number stays free. A 7
// becomes 1 - 0 = 1 and a -3 becomes 0 - 1 = -1.
int sequenceSign(int v) {
    return (v > 0) - (v < 0);
}

// The sequence borrows the vector's storage, with maximum and length both at its size. The vector
// must outlive the result and must not be resized, or the pointer dangles.
PRESSequenceOctet octets(std::vector<unsigned char> &bytes) {
    return PRESSequenceOctet{static_cast<uint32_t>(bytes.size()),
                             static_cast<uint32_t>(bytes.size()), bytes.data()};
}

// Length decides before content: {1, 2, 3} sorts above {9, 9}. The pair 0x80 and 0x7F shows that
// octets compare unsigned, since 0x80 as a signed char would be negative.
TEST(SequenceOctet, CompareLengthThenOctets) {
    std::vector<unsigned char> a{1, 2, 3}, b{1, 2, 4}, c{9, 9}, d{0x80}, e{0x7F}, empty;
    const struct {
        std::vector<unsigned char> *l, *r;
        int sign;
    } cases[] = {
        {&a, &a, 0},  {&a, &b, -1}, {&b, &a, 1},         {&a, &c, 1},
        {&c, &a, -1}, {&d, &e, 1},  {&empty, &empty, 0}, {&empty, &d, -1},
    };
    for (const auto &k : cases) {
        const PRESSequenceOctet l = octets(*k.l), r = octets(*k.r);
        EXPECT_EQ(sequenceSign(PRESSequenceOctet_compare(&l, &r)), k.sign);
    }
    // An empty vector may or may not hand out a null pointer, so a null buffer with length 0 gets
    // its own check.
    PRESSequenceOctet nullEmpty{0, 0, nullptr};
    EXPECT_EQ(PRESSequenceOctet_compare(&nullEmpty, &nullEmpty), 0);
}

TEST(SequenceOctet, CopyIntoTheDestinationsRoom) {
    std::vector<unsigned char> src{1, 2, 3}, room(3, 0), small(2, 0);
    PRESSequenceOctet s = octets(src);
    PRESSequenceOctet d{3, 0, room.data()};
    EXPECT_EQ(PRESSequenceOctet_copy(&d, &s), 1);
    EXPECT_EQ(d.length, 3u);
    EXPECT_EQ(room, src);
    LogCapture log(PRESLog_setBitmaps);
    // Room for two octets with one in use. Copying three must fail and leave the length at 1.
    PRESSequenceOctet tooSmall{2, 1, small.data()};
    EXPECT_EQ(PRESSequenceOctet_copy(&tooSmall, &s), 0);
    EXPECT_EQ(tooSmall.length, 1u);
    EXPECT_TRUE(log.contains("exceed maximum count 2")) << log.all();
}

TEST(TransportInfoSeq, EveryEntryMemberCounts) {
    // x and y differ in the second member alone, y and z in the first alone. A compare that
    // skipped either member would call one of these pairs equal.
    MOXNetioTransportInfo x{1, 65000}, y{1, 9000}, z{2, 9000};
    PRESTransportInfoSeq a{1, 1, &x}, b{1, 1, &y}, c{1, 1, &z}, none{0, 0, nullptr};
    EXPECT_NE(PRESTransportInfoSeq_compare(&a, &b), 0);
    EXPECT_NE(PRESTransportInfoSeq_compare(&b, &c), 0);
    EXPECT_EQ(PRESTransportInfoSeq_compare(&a, &a), 0);
    EXPECT_GT(PRESTransportInfoSeq_compare(&a, &none), 0);
    EXPECT_EQ(PRESTransportInfoSeq_compare(&none, &none), 0);
}

TEST(SequenceString, InitializeBorrowsTheText) {
    PRESSequenceString s;
    // The fill makes sure that the null pointer and zero length come from the initializer and not
    // from stack memory that happened to be zero.
    std::memset(&s, 0x5A, sizeof s);
    PRESSequenceString_initialize(&s);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.length, 0u);
    const char *text = "abcdef";
    // The result is the smaller of the limit and the text length: limit 4 gives 4, limit 10 gives
    // 6 for "abcdef", and null text gives 0.
    EXPECT_EQ(PRESSequenceString_initializeFromString(&s, 4, text), 4u);
    EXPECT_EQ(s.buffer, text);
    EXPECT_EQ(s.maximum, 4);
    EXPECT_EQ(PRESSequenceString_initializeFromString(&s, 10, text), 6u);
    EXPECT_EQ(PRESSequenceString_initializeFromString(&s, 10, nullptr), 0u);
    EXPECT_EQ(s.length, 0u);
}

TEST(SequenceString, CopyAndCountStayInsideTheBuffer) {
    static const char packed[] = "a\0bc\0";
    PRESSequenceString src;
    src.maximum = 5;
    src.length = 5;
    src.buffer = const_cast<char *>(packed);
    EXPECT_EQ(PRESSequenceString_getStringCount(&src), 2);

    PRESSequenceString copy;
    // The destination needs a valid empty state before its first copy. The same object then takes
    // three sources of different lengths, until finalize clears it.
    PRESSequenceString_initialize(&copy);
    ASSERT_EQ(PRESSequenceString_copy(&copy, &src), 1);
    EXPECT_EQ(PRESSequenceString_equals(&copy, &src), 1);
    EXPECT_EQ(copy.maximum, 5);

    // A maximum above the length: the copy's heap buffer holds only the
    // length, and counting must not leave it (AddressSanitizer watches).
    PRESSequenceString shorter;
    shorter.maximum = 64;
    shorter.length = 2;
    shorter.buffer = const_cast<char *>(packed);
    ASSERT_EQ(PRESSequenceString_copy(&copy, &shorter), 1);
    EXPECT_EQ(copy.maximum, 64);
    EXPECT_EQ(PRESSequenceString_getStringCount(&copy), 1);
    EXPECT_EQ(PRESSequenceString_equals(&copy, &src), 0);

    // A longer source grows the copy's buffer.
    static const char three[] = "x\0yy\0zzz\0";
    PRESSequenceString longer{9, 9, const_cast<char *>(three)};
    ASSERT_EQ(PRESSequenceString_copy(&copy, &longer), 1);
    EXPECT_EQ(PRESSequenceString_getStringCount(&copy), 3);
    EXPECT_EQ(PRESSequenceString_equals(&copy, &longer), 1);
    PRESSequenceString_finalize(&copy);
    EXPECT_EQ(copy.buffer, nullptr);
    EXPECT_EQ(copy.maximum, 0);
    EXPECT_EQ(copy.length, 0u);
}

TEST(SequenceString, CountCases) {
    // With the literal's own terminator the array has nine octets and terminators at 2, 5 and 8.
    // The walk stops at the smaller of maximum and length and counts the terminators before that
    // point, so an end of 8 finds two and an end of 5 finds one.
    static const char text[] = "ab\0cd\0ef";
    const struct {
        int32_t maximum;
        uint32_t length;
        int count;
    } cases[] = {
        {8, 8, 2}, // the last string has no terminator inside the walk
        {9, 9, 3}, // its terminator is inside
        {5, 9, 1}, // the maximum ends inside the second string
        {9, 3, 1}, // the length does
        {9, 0, 0}, {0, 9, 0}, {-1, 9, 0},
    };
    for (const auto &c : cases) {
        PRESSequenceString s{c.maximum, c.length, const_cast<char *>(text)};
        EXPECT_EQ(PRESSequenceString_getStringCount(&s), c.count) << c.maximum << ' ' << c.length;
    }
}

TEST(DDSSequence, GetAndLoan) {
    int32_t values[3] = {10, 20, 30};
    PRESDDSSequence seq{};
    PRESDDSSequence_loanContiguous(&seq, values, 3);
    EXPECT_EQ(seq.maximum, 3);
    EXPECT_EQ(seq.length, 3);
    EXPECT_EQ(seq.owned, 0);
    EXPECT_EQ(PRESDDSSequence_get(&seq, 2, sizeof(int32_t)), &values[2]);

    void *pointers[2] = {&values[2], &values[0]};
    // Once the pointer array is set it wins over the contiguous buffer: index 0 now gives
    // values[2], where the loan alone would give values[0].
    seq.discontiguousBuffer = pointers;
    seq.length = 2;
    EXPECT_EQ(PRESDDSSequence_get(&seq, 0, sizeof(int32_t)), &values[2]);

    LogCapture log(PRESLog_setBitmaps);
    // The bound is the length, now 2, and not the maximum, which is still 3. Index 2 is therefore
    // refused although the loaned array has a third element.
    EXPECT_EQ(PRESDDSSequence_get(&seq, 2, sizeof(int32_t)), nullptr);
    EXPECT_EQ(PRESDDSSequence_get(&seq, -1, sizeof(int32_t)), nullptr);
    EXPECT_EQ(log.count("failed to assert index out of bounds"), 2) << log.all();
    static_assert(sizeof(PRESDDSSequence) == 56);
}

} // namespace
