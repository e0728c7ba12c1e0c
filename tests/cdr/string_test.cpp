// Narrow and wide CDR strings, their arrays, sequences, sizes and the
// allocation helpers of string members.
#include "cdr/cdr_string.h"
#include "cdr/support.h"
#include "osapi/osapi_heap.h"
#include "support/flipper.h"

#include <cstring>

using cdrtest::Bytes;
using cdrtest::LogCapture;
using cdrtest::Stream;

// Both the length word and the bound count the terminator: "abc" is announced as 4 and needs a
// bound of at least 4.
TEST(CdrString, NarrowStrings) {
    Stream st(32);
    // A null string is written as length 0 with no characters, and reads back as an empty string.
    ASSERT_EQ(MOXCdrStream_serializeString(&st.s, nullptr, 10), 1);
    EXPECT_EQ(st.written(), (Bytes{0, 0, 0, 0}));
    MOXCdrStream_resetPosition(&st.s);
    // The first character is non-zero, so the check shows that the reader stores a terminator even
    // when the stream carries none.
    char out[8] = {'x'};
    ASSERT_EQ(MOXCdrStream_deserializeString(&st.s, out, 8), 1);
    EXPECT_EQ(out[0], 0);

    Stream abc(16);
    ASSERT_EQ(MOXCdrStream_serializeString(&abc.s, "abc", 4), 1);
    EXPECT_EQ(abc.written(), (Bytes{4, 0, 0, 0, 'a', 'b', 'c', 0}));
    {
        LogCapture log;
        // Eight bytes are still free, exactly what this string takes, so the refusal comes from
        // the bound and not from lack of room.
        EXPECT_EQ(MOXCdrStream_serializeString(&abc.s, "abc", 3), 0);
        EXPECT_TRUE(log.contains("serialization error: Increase the bound of the string field."));
    }
    // Bound and bound + 1 on reading.
    MOXCdrStream_resetPosition(&abc.s);
    EXPECT_EQ(MOXCdrStream_deserializeString(&abc.s, out, 3), 0);
    // A refused read can leave the position behind the length word, so each attempt starts with a
    // reset.
    MOXCdrStream_resetPosition(&abc.s);
    ASSERT_EQ(MOXCdrStream_deserializeString(&abc.s, out, 4), 1);
    EXPECT_STREQ(out, "abc");

    // No terminator: refused, the position on the first character.
    Stream bad(Bytes{3, 0, 0, 0, 'a', 'b', 'c'});
    EXPECT_EQ(MOXCdrStream_deserializeString(&bad.s, out, 8), 0);
    EXPECT_EQ(bad.offset(), 4);
    // The refused copy is not left unterminated in a buffer it fills.
    char full[3] = {'x', 'x', 'x'};
    Stream filling(Bytes{3, 0, 0, 0, 'a', 'b', 'c'});
    EXPECT_EQ(MOXCdrStream_deserializeString(&filling.s, full, 3), 0);
    EXPECT_EQ(full[0], 0);
    // The announced 9 exceeds both the 3 bytes that follow and the 8 that out can hold.
    Stream lying(Bytes{9, 0, 0, 0, 'a', 'b', 0});
    EXPECT_EQ(MOXCdrStream_deserializeString(&lying.s, out, 8), 0);

    Stream empty(Bytes{0, 0, 0, 0});
    uint32_t length = 0;
    // A stored length of 0 is reported as 1, because the string in memory still needs its
    // terminator.
    ASSERT_EQ(MOXCdrStream_skipStringAndGetLength(&empty.s, 5, &length), 1);
    EXPECT_EQ(length, 1u);
}

TEST(CdrString, AllocatingReader) {
    Stream st(32);
    ASSERT_EQ(MOXCdrStream_serializeString(&st.s, "hello", 100), 1);
    MOXCdrStream_resetPosition(&st.s);
    char *s = nullptr;
    // The reader allocates the string itself, and the caller has to release it with
    // MOXOsapiHeap_freeString.
    ASSERT_EQ(MOXCdrStream_deserializeStringEx(&st.s, &s, 100, 1), 1);
    EXPECT_STREQ(s, "hello");
    MOXCdrStream_resetPosition(&st.s);
    // This read starts with s already pointing at a string, where the first started from null.
    ASSERT_EQ(MOXCdrStream_deserializeStringEx(&st.s, &s, 100, 1), 1);
    MOXOsapiHeap_freeString(s);
    // A huge announced length allocates nothing.
    Stream huge(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 'a', 0});
    s = nullptr;
    // The bytes announce 0x7FFFFFFF, which is within the bound passed here. The refusal therefore
    // has to come from comparing the length with the 2 bytes left, before any allocation.
    EXPECT_EQ(MOXCdrStream_deserializeStringEx(&huge.s, &s, 0xFFFFFFFFu, 1), 0);
    EXPECT_EQ(s, nullptr);
}

// The length word changes between the look that sizes the allocation and
// the read that copies (a lent buffer still being written): the copy never
// passes the allocation. Without the bound ASan reports a heap overflow.
TEST(CdrString, AllocatingReaderKeepsToWhatItAllocatedWhileTheLengthChanges) {
    if (pavo::test::kFlipperUnderThreadSanitizer) {
        GTEST_SKIP() << "the race with the parser is the scenario";
    }
    constexpr uint32_t kLong = 2000;
    Stream st(4 + kLong);
    // 1999 letters and a final zero follow the length word, so length 2000 describes a valid
    // string. Length 4 covers only letters and is refused for its missing terminator.
    std::memset(st.bytes.data() + 4, 'a', kLong - 1);
    st.bytes[4 + kLong - 1] = 0;
    uint32_t length = kLong;
    std::memcpy(st.bytes.data(), &length, 4);
    int failed = 0;
    {
        // The length word alternates between 4 and 2000 while this object lives. The inner block
        // ends its life before the final check and before the stream buffer goes away.
        pavo::test::Flipper<uint32_t> flip(reinterpret_cast<uint32_t *>(st.bytes.data()), 4u,
                                           kLong);
        // At least 20000 rounds run, and more if the short length has not been met yet. The upper
        // limit makes the loop end even if it is never met.
        for (int i = 0; i < 20000 || (failed == 0 && i < 10000000); ++i) {
            MOXCdrStream_resetPosition(&st.s);
            char *s = nullptr;
            if (MOXCdrStream_deserializeStringEx(&st.s, &s, 0xFFFFFFFFu, 1) == 1) {
                // Only the long form has its terminator where the length says.
                EXPECT_EQ(std::strlen(s), kLong - 1);
            } else {
                ++failed;
            }
            // This runs after failed reads too, so whatever s holds is released in each round.
            MOXOsapiHeap_freeString(s);
        }
    }
    EXPECT_GT(failed, 0); // the short length was seen
}

// Lengths of wide strings count units including the terminator, and each unit takes 4 bytes in the
// stream.
TEST(CdrString, WideStrings) {
    Stream st(64, true);
    const MOXCdrWchar empty[1] = {0};
    ASSERT_EQ(MOXCdrStream_serializeWstring(&st.s, empty, 1), 1);
    EXPECT_EQ(st.written(), (Bytes{0, 0, 0, 1, 0, 0, 0, 0}));
    MOXCdrStream_resetPosition(&st.s);
    // An empty wide string has two forms: length 1 with a single zero unit, or length 0. Two zero
    // units do not count as empty. The test must leave the position alone, so that the string can
    // still be read.
    EXPECT_EQ(MOXCdrStream_equalZeroWstring(&st.s), 1);
    EXPECT_EQ(st.offset(), 0);
    Stream zero(Bytes{0, 0, 0, 0});
    EXPECT_EQ(MOXCdrStream_equalZeroWstring(&zero.s), 1);
    Stream two(Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(MOXCdrStream_equalZeroWstring(&two.s), 0);

    Stream w(64);
    const MOXCdrWchar abc[4] = {'a', 'b', 'c', 0};
    ASSERT_EQ(MOXCdrStream_serializeWstring(&w.s, abc, 4), 1);
    {
        LogCapture log;
        EXPECT_EQ(MOXCdrStream_serializeWstring(&w.s, abc, 3), 0);
        EXPECT_TRUE(log.contains("sequence length (4) exceeds maximum (3)"));
    }
    MOXCdrStream_resetPosition(&w.s);
    uint32_t bytes = 0;
    ASSERT_EQ(MOXCdrStream_skipWstringAndGetLength(&w.s, &bytes), 1);
    // Four units including the terminator, at 4 bytes each.
    EXPECT_EQ(bytes, 16u);
    MOXCdrStream_resetPosition(&w.s);
    MOXCdrWchar *owned = nullptr;
    ASSERT_EQ(MOXCdrStream_deserializeWstringEx(&w.s, &owned, 100, 1), 1);
    EXPECT_EQ(owned[2], 'c');
    EXPECT_EQ(owned[3], 0);
    // Wide strings are released as arrays, narrow ones through MOXOsapiHeap_freeString.
    MOXOsapiHeap_freeArray(owned);

    // Wide strings without their terminator are refused; an embedded NUL
    // inside a terminated one is kept.
    Stream unterminated(Bytes{2, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0});
    MOXCdrWchar out[8];
    // The last announced unit is 'b' and not zero. What counts is the unit at the end, which is
    // why the string below with a zero in the middle is accepted.
    EXPECT_EQ(MOXCdrStream_deserializeWstring(&unterminated.s, out, 8), 0);
    Stream embedded(Bytes{3, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(MOXCdrStream_deserializeWstring(&embedded.s, out, 8), 1);
    EXPECT_EQ(out[0], 'a');
    Stream none(Bytes{0, 0, 0, 0});
    // A stale character shows that length 0 still makes the reader write a terminator.
    out[0] = 'z';
    ASSERT_EQ(MOXCdrStream_deserializeWstring(&none.s, out, 8), 1);
    EXPECT_EQ(out[0], 0);
}

TEST(CdrString, ArraysAndSequences) {
    Stream st(128);
    const char *strings[3] = {"a", nullptr, "bcd"};
    // The numbers are the count, the largest count and the bound of each string; the last argument
    // is the string kind. The null entry is written as an empty string and reads back as "".
    ASSERT_EQ(MOXCdrStream_serializeStringSequence(
                  &st.s, reinterpret_cast<const void *const *>(strings), 3, 3, 10, 0),
              1);
    MOXCdrStream_resetPosition(&st.s);
    // The pointers start as null, and the reader is asked to allocate each string.
    char *out[3] = {};
    uint32_t n = 0;
    ASSERT_EQ(MOXCdrStream_deserializeStringSequenceEx(&st.s, reinterpret_cast<void **>(out), &n, 3,
                                                       10, 0, 1),
              1);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(out[0], "a");
    EXPECT_STREQ(out[1], "");
    EXPECT_STREQ(out[2], "bcd");
    // Releases the strings and sets the pointers to null. The array itself belongs to the caller.
    MOXCdrType_finalizeStringArray(reinterpret_cast<void **>(out), 3, 0);
    EXPECT_EQ(out[0], nullptr);
    MOXCdrStream_resetPosition(&st.s);
    uint32_t total = 0;
    ASSERT_EQ(MOXCdrStream_skipStringSequenceAndGetLength(&st.s, &n, 10, 0, &total), 1);
    // The total counts terminators but neither length words nor padding: "a" gives 2, the empty
    // string 1 and "bcd" 4.
    EXPECT_EQ(total, 2u + 1 + 4);
    {
        LogCapture log;
        EXPECT_EQ(MOXCdrStream_serializeStringSequence(
                      &st.s, reinterpret_cast<const void *const *>(strings), 3, 2, 10, 0),
                  0);
        EXPECT_TRUE(log.contains("sequence length (3) exceeds maximum (2)"));
    }
    // A count of 1 without an array to read from is refused.
    EXPECT_EQ(MOXCdrStream_serializeStringPointerSequence(&st.s, nullptr, 1, 2, 10, 0), 0);

    const char *two[2] = {"a", "bcd"};
    // "a" takes 4 + 2 bytes, padding brings 6 to 8, and "bcd" adds 4 + 4, which makes 16.
    EXPECT_EQ(MOXCdrType_getStringArraySerializedSize(
                  0, 2, reinterpret_cast<const void *const *>(two), 0),
              16u);
    // The result is the growth from the given offset, not the end. From 1 the strings end at 13,
    // 25 and 37, each after aligning to 4, and 37 - 1 is 36.
    EXPECT_EQ(MOXCdrType_getStringArrayMaxSizeSerialized(1, 3, 5, 0), 36u);
    EXPECT_EQ(MOXCdrType_getStringArrayMaxSizeSerialized(1, 0, 5, 0), 0u);
    // An empty sequence still has its length word: 3 bytes of padding and 4 of length. An empty
    // array adds nothing, not even padding.
    EXPECT_EQ(MOXCdrType_getStringSequenceMaxSizeSerialized(1, 0, 5, 0), 7u);
    EXPECT_EQ(MOXCdrType_getStringSequenceMaxSizeSerialized(0, 2, 3, MOX_CDR_STRING_KIND_WIDE),
              8u + 12 + 16);
    // A size too large for 32 bits is reported as the largest value instead of wrapping to a small
    // one.
    EXPECT_EQ(MOXCdrType_getStringArrayMaxSizeSerialized(0, 0xFFFFFFFFu, 0x7FFFFFFF, 0),
              0xFFFFFFFFu);
}

TEST(CdrString, MemberAllocation) {
    void *strings[4] = {};
    ASSERT_EQ(MOXCdrType_initStringArray(strings, 4, 8, MOX_CDR_STRING_KIND_WIDE), 1);
    // Unit 7 is the last of the 8 requested, so reading it checks the full extent of the last
    // string.
    EXPECT_EQ(static_cast<MOXCdrWchar *>(strings[3])[7], 0);
    // The count and the kind have to match those given to initStringArray.
    MOXCdrType_finalizeStringArray(strings, 4, MOX_CDR_STRING_KIND_WIDE);
    for (void *s : strings) {
        EXPECT_EQ(s, nullptr);
    }
}
