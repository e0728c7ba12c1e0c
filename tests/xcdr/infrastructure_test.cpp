// Strings, heap blocks, the log adaptor, the inline list and the skiplist of
// the xcdr module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/log_log.h"
#include "log/log_mask.h"
#include "reda/reda_orderedDataType.h"
#include "support/logCapture.h"
#include "xcdr/xcdr_infrastructure.h"

namespace {

// Fatal messages are captured without aborting the test.
struct LogCapture : pavo::test::LogCapture {
    LogCapture() { noAbortOnFatal(); }
};

// The kind tag must name the field that is filled in, here stringValue. Only the pointer is
// stored, so the text must outlive the parameter. A null s is accepted, and the adaptor test uses
// that to build a string parameter without text.
MOXXCdrLogParam str(const char *s) {
    MOXXCdrLogParam p;
    std::memset(&p, 0, sizeof(p));
    p.kind = MOX_XCDR_LOG_PARAM_STRING;
    p.stringValue = s;
    return p;
}

MOXXCdrLogParam i64(int64_t v) {
    MOXXCdrLogParam p;
    std::memset(&p, 0, sizeof(p));
    p.kind = MOX_XCDR_LOG_PARAM_LONG_LONG;
    p.longLongValue = v;
    return p;
}

MOXXCdrLogParam u32(uint32_t v) {
    MOXXCdrLogParam p;
    std::memset(&p, 0, sizeof(p));
    p.kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
    p.unsignedValue = v;
    return p;
}

// Widens each char to one element and adds the terminator, so even an empty string gives a vector
// with one element and data() can be read. The vector owns the text: wide("x").data() is valid
// only until the end of the full expression it appears in.
std::vector<MOXXCdrWchar> wide(const char *s) {
    std::vector<MOXXCdrWchar> w;
    for (; *s; ++s) {
        w.push_back(static_cast<MOXXCdrWchar>(*s));
    }
    w.push_back(0);
    return w;
}

} // namespace

TEST(XCdrString, NarrowStrings) {
    // An empty string still gets a block of its own, while a null source gives null.
    char *e = MOXXCdrString_dup("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(MOXXCdrString_dup(nullptr), nullptr);
    // With its terminator this length needs 0x80000000 bytes, the same size that the heap test
    // expects to be refused.
    EXPECT_EQ(MOXXCdrString_alloc(0x7FFFFFFF), nullptr);
    char *r = MOXXCdrString_replace(&e, "hello");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(e, "hello");
    // A null source also sets e to null, so e needs no free afterwards.
    EXPECT_EQ(MOXXCdrString_replace(&e, nullptr), nullptr);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(MOXXCdrString_replace(nullptr, "x"), nullptr);
    MOXXCdrString_free(nullptr);

    char buf[3] = {};
    char *dst = buf;
    // With a last argument of 0 the text goes into the caller's buffer. The limit counts the
    // terminator: "ab" needs 3 bytes and fits, "abc" needs 4 and is refused.
    EXPECT_EQ(MOXXCdrType_copyStringEx(&dst, "ab", 3, 0), 1);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(MOXXCdrType_copyStringEx(&dst, "abc", 3, 0), 0);
    EXPECT_EQ(MOXXCdrType_copyStringEx(&dst, nullptr, 3, 0), 0);

    char *owned = nullptr;
    // With a last argument of 1 the destination may start out null and receives an allocated
    // string, which the caller frees.
    EXPECT_EQ(MOXXCdrType_copyStringEx(&owned, "abcd", 10, 1), 1);
    EXPECT_STREQ(owned, "abcd");
    EXPECT_EQ(MOXXCdrType_copyStringEx(&owned, "abcdef", 3, 1), 0);
    EXPECT_EQ(MOXXCdrType_copyStringEx(&owned, nullptr, 3, 1), 0);
    // The two refused copies leave a block in owned, so it still has to be freed.
    ASSERT_NE(owned, nullptr);
    MOXXCdrString_free(owned);
}

TEST(XCdrString, WideStrings) {
    const auto ten = wide("abcdefghij");
    EXPECT_EQ(MOXXCdrWString_getLength(ten.data()), 10u);
    EXPECT_EQ(MOXXCdrWString_getLength(nullptr), 0u);
    EXPECT_EQ(MOXXCdrWString_getLengthWithMax(ten.data(), 4), 4u);
    EXPECT_EQ(MOXXCdrWString_getLengthWithMax(ten.data(), 0), 0u);
    EXPECT_EQ(MOXXCdrWString_getLengthWithMax(wide("").data(), 5), 0u);
    EXPECT_EQ(MOXXCdrWString_cmp(wide("abc").data(), wide("abc").data()), 0);
    // A first string that sorts lower gives 1 here, not a negative number, so the result tells
    // equal from different and cannot be read like the sign of strcmp.
    EXPECT_EQ(MOXXCdrWString_cmp(wide("ab").data(), wide("abc").data()), 1);
    EXPECT_EQ(MOXXCdrWString_cmp(wide("abc").data(), wide("abd").data()), 1);

    // The length is in characters: with the terminator it is 0x40000000 elements, which even at
    // two bytes each come to 0x80000000 bytes.
    EXPECT_EQ(MOXXCdr_allocateWString(0x3FFFFFFF), nullptr);
    EXPECT_EQ(MOXXCdrWstring_alloc(0x7FFFFFFF), nullptr);
    MOXXCdrWchar *d = MOXXCdrWString_dup(ten.data());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(MOXXCdrWString_cmp(d, ten.data()), 0);
    EXPECT_EQ(MOXXCdrWString_copy(nullptr, d), 0);
    EXPECT_EQ(MOXXCdrType_copyWstringEx(&d, wide("xy").data(), 3, 1), 1);
    EXPECT_EQ(MOXXCdrWString_getLength(d), 2u);
    EXPECT_EQ(MOXXCdrType_copyWstringEx(&d, wide("xyz").data(), 3, 0), 0);
    // Flag 0 writes into the block d already has; "z" with its terminator needs less room than the
    // "xy" stored there before.
    EXPECT_EQ(MOXXCdrType_copyWstringEx(&d, wide("z").data(), 3, 0), 1);
    EXPECT_EQ(d[0], 'z');
    MOXXCdrWString_free(d);
}

TEST(XCdrHeap, Blocks) {
    void *b = MOXXCdrHeap_allocate(16);
    ASSERT_NE(b, nullptr);
    // Blocks come zeroed; the last of the 16 bytes stands for the rest.
    EXPECT_EQ(static_cast<unsigned char *>(b)[15], 0);
    MOXXCdrHeap_free(b);
    MOXXCdrHeap_free(nullptr);
    EXPECT_EQ(MOXXCdrHeap_allocate(0x80000000u), nullptr);
}

TEST(XCdrLog, AdaptorMatchesParameters) {
    LogCapture log;
    const MOXXCdrLogParam one[] = {str("A")};
    // Message 13 takes two strings. With one parameter the call logs nothing, rather than a partly
    // filled text.
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 13, 1, one);
    EXPECT_TRUE(log.lines().empty());
    const MOXXCdrLogParam two[] = {str("A"), str("B")};
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 13, 2, two);
    EXPECT_TRUE(log.contains("A:B deserialization error"));
    // The next three calls must each stay silent, for a null string, for id 50 and for level 3, so
    // the earlier message has to go first.
    log.clear();
    const MOXXCdrLogParam nul[] = {str("A"), str(nullptr)};
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 13, 2, nul);
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 50, 2, two);
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, 3, 13, 2, two);
    EXPECT_TRUE(log.lines().empty());

    // Kind 22 prints the low 32 bits; kind 9 the full 64-bit values.
    const MOXXCdrLogParam range[] = {str("T"), str("m"), i64(0x100000005LL), i64(-1), i64(3)};
    // 0x100000005 is 4294967296 + 5, so its low 32 bits print as 5. The lower bound of -1 shows
    // that the limits print as signed numbers.
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 22, 5, range);
    EXPECT_TRUE(log.contains("T:m deserialization error. Primitive value 5 outside valid range "
                             "[-1, 3]"));
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 9, 5, range);
    EXPECT_TRUE(log.contains("Primitive value 4294967301 outside"));

    // The received length comes before the maximum; swapping the two would swap the numbers in the
    // message.
    const MOXXCdrLogParam seq[] = {str("T"), str("m"), u32(7), u32(5)};
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 16, 4, seq);
    EXPECT_TRUE(log.contains("Received sequence length 7 is larger than maximum 5"));
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, 45, 0,
                             nullptr);
    EXPECT_TRUE(log.contains("unknown failure"));

    // Warnings are masked off by default.
    log.clear();
    // These are the id and parameters that were logged above at error level, so only the level can
    // keep this call silent.
    MOXXCdrLog_logWithParams(__FILE__, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_WARNING, 13, 2, two);
    EXPECT_TRUE(log.lines().empty());
}

TEST(XCdrLog, PointerThatDoesNotFitIsAPrecondition) {
    LogCapture log;
    EXPECT_EQ(MOXXCdrUtility_pointerToUnsignedLong(reinterpret_cast<void *>(0x1234)), 0x1234u);
    // This is the first value that needs a 33rd bit. The result is then 0xFFFFFFFF, not the
    // truncated 0, and the pointer is never dereferenced.
    EXPECT_EQ(MOXXCdrUtility_pointerToUnsignedLong(reinterpret_cast<void *>(0x100000000ULL)),
              0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("!precondition: pointer doesn't fit in unsigned long"));
}

TEST(XCdrInlineList, AddAndRemove) {
    MOXXCdrInlineList *list = MOXXCdrInlineList_new();
    ASSERT_NE(list, nullptr);
    // The links live in the nodes themselves, which are locals of this test and must outlive their
    // use in the list.
    MOXXCdrInlineListNode a, b, stray;
    MOXXCdrInlineListNode_initialize(&a);
    MOXXCdrInlineListNode_initialize(&b);
    MOXXCdrInlineListNode_initialize(&stray);
    MOXXCdrInlineList_addNodeToBack(list, &a);
    // Removing the only node has to reset both ends of the list.
    MOXXCdrInlineList_removeNode(list, &a);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);

    MOXXCdrInlineList_addNodeToBack(list, &a);
    MOXXCdrInlineList_addNodeToBack(list, &b);
    // A detached node that is not in the list leaves the list alone.
    MOXXCdrInlineList_removeNode(list, &stray);
    EXPECT_EQ(list->first, &a);
    MOXXCdrInlineList_removeNode(list, &a);
    EXPECT_EQ(list->first, &b);
    EXPECT_EQ(list->last, &b);
    EXPECT_EQ(b.prev, nullptr);
    EXPECT_EQ(a.next, nullptr);
    // With b in front, a has a non-null prev, so the check after finalize shows that finalize
    // clears the links of the nodes too.
    MOXXCdrInlineList_addNodeToBack(list, &a);
    MOXXCdrInlineList_finalize(list);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(a.prev, nullptr);
    MOXXCdrInlineList_delete(list);
}

namespace {

// Compares instead of subtracting, since a difference of two int32_t values can overflow.
int compareLong(const void *a, const void *b) {
    const int32_t x = *static_cast<const int32_t *>(a);
    const int32_t y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

TEST(XCdrSkipList, FindAndWalk) {
    EXPECT_EQ(MOXXCdrSkipList_new(compareLong, -1), nullptr);
    // The keys and values are all non-negative, so signed and unsigned comparison order them alike
    // and both comparators can share the expectations.
    for (auto compare : {compareLong, REDAOrderedDataType_compareUInt}) {
        MOXXCdrSkipList *list = MOXXCdrSkipList_new(compare, 8);
        ASSERT_NE(list, nullptr);
        int32_t key = 20;
        // The odd starting values of found and existed show that the calls really write them.
        int found = 7;
        EXPECT_EQ(MOXXCdrSkipList_findElement(list, &found, &key), nullptr);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(MOXXCdrSkipList_getFirstNode(list), nullptr);
        int32_t values[] = {30, 10, 20};
        int existed = 9;
        for (auto &v : values) {
            ASSERT_EQ(MOXXCdrSkipList_assertElement(list, &existed, &v), 1);
            EXPECT_EQ(existed, 0);
        }
        // A separate variable with an equal value: the comparator decides what is a duplicate, not
        // the address. The walk below still finds a single 20.
        int32_t again = 20;
        ASSERT_EQ(MOXXCdrSkipList_assertElement(list, &existed, &again), 1);
        EXPECT_EQ(existed, 1);

        // A search returns the first element not less than the key: 25 gives 30 with found at 0,
        // and 35 lies past the end and gives null. An expected value of -1 marks that null result.
        const std::pair<int32_t, int32_t> cases[] = {{20, 20}, {25, 30}, {5, 10}, {35, -1}};
        for (const auto &[k, expected] : cases) {
            key = k;
            auto *e = static_cast<int32_t *>(MOXXCdrSkipList_findElement(list, &found, &key));
            if (expected < 0) {
                EXPECT_EQ(e, nullptr);
            } else {
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(*e, expected);
            }
            EXPECT_EQ(found, k == expected ? 1 : 0);
        }
        // The found output may be null. The key is still 35 from the last case.
        EXPECT_NE(MOXXCdrSkipList_findElement(list, nullptr, &key), &key);
        std::vector<int32_t> order;
        for (auto *n = MOXXCdrSkipList_getFirstNode(list); n != nullptr;
             n = MOXXCdrSkipList_getNextNode(list, n)) {
            order.push_back(*static_cast<int32_t *>(MOXXCdrSkipListNode_getElement(n)));
        }
        EXPECT_EQ(order, (std::vector<int32_t>{10, 20, 30}));
        MOXXCdrSkipList_delete(list);
    }
    MOXXCdrSkipList_delete(nullptr);
}

TEST(XCdrUtility, EnvironmentVariable) {
    std::vector<char> buffer(4096);
    // The last argument overwrites a value inherited from the environment, so the result does not
    // depend on where the test runs.
    ASSERT_EQ(setenv("PAVO_XCDR_TEST_VARIABLE", "0x68C", 1), 0);
    const char *v =
        MOXXCdrUtility_getEnvironmentVariable("PAVO_XCDR_TEST_VARIABLE", buffer.data(), 4096);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "0x68C");
    // Once the variable is removed, the same lookup must return null.
    unsetenv("PAVO_XCDR_TEST_VARIABLE");
    EXPECT_EQ(MOXXCdrUtility_getEnvironmentVariable("PAVO_XCDR_TEST_VARIABLE", buffer.data(), 4096),
              nullptr);
}
