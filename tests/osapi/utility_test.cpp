// Bounded strings, tokenising, UTF-8/UTF-16 and number parsing at their edges.
#include "osapi/osapi_utility.h"

#include "log/log_log.h"
#include "log/log_mask.h"
#include "support/logCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects the log lines of one test, with the osapi error level enabled.
struct LogCapture : pavo::test::LogCapture {
    // Declare it just before the calls whose messages matter: several tests below run their quiet
    // cases first and open the capture afterwards.
    LogCapture() { raise(MOXOsapiLog_setBitmaps, MOX_LOG_BIT_EXCEPTION); }
};

// The expected values hold on a little-endian host, which the third check states outright: there
// 0x1234 becomes 0x3412.
TEST(UtilityByteOrder, SwapsAndReverses) {
    EXPECT_EQ(MOXOsapiUtility_htons(0x1234), 0x3412);
    EXPECT_EQ(MOXOsapiUtility_ntohl(0x11223344u), 0x44332211u);
    EXPECT_EQ(MOXOsapiUtility_isNativeLittleEndian(), 1);

    // Five bytes make the length odd, so the middle byte 3 has to stay where it is while the
    // others change sides.
    unsigned char in[5] = {1, 2, 3, 4, 5}, out[5] = {};
    MOXOsapiUtility_hostToNetworkByteOrder(out, in, 5);
    EXPECT_EQ(0, memcmp(out, "\5\4\3\2\1", 5));
    // Source and destination are the same here, so a plain forward copy would overwrite bytes
    // before reading them. The length of 4 leaves the fifth byte, 5, alone.
    MOXOsapiUtility_hostToNetworkByteOrder(in, in, 4); // in place
    EXPECT_EQ(0, memcmp(in, "\4\3\2\1\5", 5));

    // The int is widened as an unsigned 32-bit value: -1 gives 0xFFFFFFFF, not a pointer with all
    // 64 bits set.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(MOXOsapiUtility_intToPointer(-1)), 0xFFFFFFFFu);
    EXPECT_EQ(MOXOsapiUtility_pointerToInt(MOXOsapiUtility_intToPointer(77)), 77u);
}

// Selects the function that a table row runs through the switch in the test below.
enum class Copy { Strcpy, Strncpy, Strcat, Strncat };

struct CopyCase {
    Copy op;
    const char *initial; // destination before the call (nullptr: unterminated)
    // Counts characters without the terminator, so the destination needs max + 1 bytes: "abc" fits
    // a max of 3.
    unsigned int max;
    const char *source;
    // Read only for Strncpy and Strncat; the other rows carry a 0 that is never passed on.
    unsigned int n;
    // Tells whether the call returns non-null. A failed call still leaves text behind, so expected
    // is filled in for those rows too.
    bool ok;
    const char *expected;
};

// A cut asked for by n is a success, a cut forced by max is a failure. With "abcdef" and max 3, n
// = 2 gives "ab" and succeeds, while n = 4 gives "abc" and fails because the fourth character had
// no room. An n beyond the source, 9 for "ab", copies just the source.
const CopyCase kCopyCases[] = {
    {Copy::Strcpy, "", 3, "abc", 0, true, "abc"},
    {Copy::Strcpy, "", 3, "abcd", 0, false, "abc"},
    {Copy::Strcpy, "", 0, "", 0, true, ""},
    {Copy::Strcpy, "", 0, "a", 0, false, ""},
    {Copy::Strncpy, "", 3, "abcdef", 2, true, "ab"},
    {Copy::Strncpy, "", 3, "abcdef", 4, false, "abc"},
    {Copy::Strncpy, "", 3, "ab", 9, true, "ab"},
    {Copy::Strncpy, "", 3, "abcdef", 3, true, "abc"},
    {Copy::Strcat, "abc", 5, "de", 0, true, "abcde"},
    {Copy::Strcat, "abc", 5, "def", 0, false, "abcde"},
    {Copy::Strcat, "abcde", 5, "", 0, true, "abcde"},
    {Copy::Strcat, nullptr, 5, "x", 0, false, "XXXXX"},
    {Copy::Strncat, "abc", 5, "defgh", 2, true, "abcde"},
    {Copy::Strncat, "abc", 5, "defgh", 3, false, "abcde"},
    {Copy::Strncat, "abc", 5, "defgh", 0, true, "abc"},
    {Copy::Strncat, nullptr, 5, "x", 0, false, "XXXXX"},
};

TEST(UtilityBoundedCopy, Table) {
    for (const auto &c : kCopyCases) {
        SCOPED_TRACE(std::string(c.initial ? c.initial : "(unterminated)") + " + " + c.source);
        // Guard bytes behind max + 1 catch any write past the bound.
        char buf[16];
        // A new row must keep both its initial text with terminator and max + 1 within these 16
        // bytes, or the set-up itself overruns the buffer.
        memset(buf, '#', sizeof buf);
        // Without an initial text, max + 1 bytes of 'X' leave no terminator in the range the
        // function may read. For max 5 that is bytes 0 to 5, and the expected "XXXXX" shows that
        // the failed append puts a terminator at byte 5.
        if (c.initial)
            strcpy(buf, c.initial);
        else
            memset(buf, 'X', c.max + 1);
        char *r = nullptr;
        switch (c.op) {
        case Copy::Strcpy:
            r = MOXOsapiUtility_strcpy(buf, c.max, c.source);
            break;
        case Copy::Strncpy:
            r = MOXOsapiUtility_strncpy(buf, c.max, c.source, c.n);
            break;
        case Copy::Strcat:
            r = MOXOsapiUtility_strcat(buf, c.max, c.source);
            break;
        case Copy::Strncat:
            r = MOXOsapiUtility_strncat(buf, c.max, c.source, c.n);
            break;
        }
        EXPECT_EQ(r != nullptr, c.ok);
        // On success the result is the destination itself, as with the C library functions.
        if (r) {
            EXPECT_EQ(r, buf);
        }
        // Compared after failures as well, since the truncated text must still be terminated.
        EXPECT_STREQ(buf, c.expected);
        for (size_t i = c.max + 1; i < sizeof buf; ++i) {
            // The set-up writes bytes 0 to strlen(initial) itself, so only later bytes must still
            // hold the fill. No present row has an initial text longer than max.
            if (c.initial == nullptr || i > strlen(c.initial)) {
                EXPECT_EQ(buf[i], '#') << "written past the bound at " << i;
            }
        }
    }
}

TEST(UtilityBoundedCopy, StrcatLogsItsFailureStrncatDoesNot) {
    LogCapture log;
    // Six bytes are max 5 plus the terminator. Three characters are in use, so "def" finds room
    // for only two.
    char buf[6] = "abc";
    EXPECT_EQ(MOXOsapiUtility_strcat(buf, 5, "def"), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    // The destination is printed as "abcde", not "abc", so the message describes the buffer after
    // the partial append.
    EXPECT_TRUE(log.contains("strcat(dest abcde, max size 5, src def) returned NULL\n"));
    EXPECT_EQ(log.entries()[0].messageId, 0x02021000);

    char buf2[6] = "abc";
    EXPECT_EQ(MOXOsapiUtility_strncat(buf2, 5, "def", 3), nullptr);
    // The count is still 1: the same overflow through strncat returned null but added no line.
    EXPECT_EQ(log.lines().size(), 1u);
}

// Tokens of text split by the tokenizer, joined with '|'.
std::string tokens(const char *text, const char *delims, const char *quotes, const char *escapes) {
    // The tokenizer takes a mutable buffer, so the literal is copied first, with + 1 to bring its
    // terminator along.
    std::vector<char> copy(text, text + strlen(text) + 1);
    char *cont = nullptr;
    std::string out;
    // The first call passes the text; later ones pass null and resume from cont, in the manner of
    // strtok_r. The same cont has to be handed to each call of one run.
    for (char *t = MOXOsapiUtility_strTokenEx(copy.data(), delims, quotes, escapes, &cont); t;
         t = MOXOsapiUtility_strTokenEx(nullptr, delims, quotes, escapes, &cont)) {
        // An empty token between two others would show up as "||", so the expected "a|b" for
        // "a,,b" proves that runs of delimiters are skipped.
        out += out.empty() ? "" : "|";
        out += t;
    }
    return out;
}

// Quotes and escapes only keep a delimiter from splitting; they are not removed from the token. In
// "x='a,b',y" the first comma is quoted, so the tokens are "x='a,b'" and "y".
TEST(UtilityTokenizer, Table) {
    struct {
        const char *text, *delims, *quotes, *escapes, *expected;
    } cases[] = {
        {"a,,b", ",", nullptr, nullptr, "a|b"},
        {",,,", ",", nullptr, nullptr, ""},
        {"", ",", nullptr, nullptr, ""},
        {" a b ", " ", nullptr, nullptr, "a|b"},
        {"x='a,b',y", ",", "'", nullptr, "x='a,b'|y"},
        {"a\\,b,c", ",", nullptr, "\\", "a\\,b|c"},
        {",b", ",", nullptr, "\\", "b"},
        {"a;b,c", ",;", nullptr, nullptr, "a|b|c"},
        {"'a,b", ",", "'", nullptr, "'a,b"}, // an unclosed quote runs to the end
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.text, c.delims, c.quotes, c.escapes), c.expected) << c.text;

    char text[] = "a,b";
    char *cont = nullptr;
    EXPECT_STREQ(MOXOsapiUtility_strToken(text, ",", &cont), "a");
    EXPECT_STREQ(MOXOsapiUtility_strToken(nullptr, ",", &cont), "b");
    EXPECT_EQ(MOXOsapiUtility_strToken(nullptr, ",", &cont), nullptr);
    EXPECT_EQ(MOXOsapiUtility_strToken(nullptr, ",", &cont), nullptr); // stays at the end
}

TEST(UtilityTokenizer, GetTokenAndCount) {
    struct {
        const char *text;
        // Unlike the tokenizer, the count includes empty fields: "a,,b" has 3 and ",a" has 2. A
        // delimiter at the very end opens no further field, so "a," has 1.
        int count;
    } cases[] = {{"a,,b", 3}, {"a,", 1}, {"", 0}, {",a", 2}, {"abc", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(MOXOsapiUtility_strGetTokenCount(c.text, ','), c.count) << c.text;
    EXPECT_EQ(MOXOsapiUtility_strGetTokenCount(nullptr, ','), 0);

    // Starts at -1, a length no token can have, so that a call which fails to store one is
    // noticed.
    int len = -1;
    // The text is const and is not cut: the token is given by its start and the length 2, and the
    // result points just past the delimiter.
    const char *rest = MOXOsapiUtility_strGetToken(&len, "ab:cd", ':');
    EXPECT_EQ(len, 2);
    EXPECT_STREQ(rest, "cd");
    // Null means that no delimiter follows, not that there is no token: len still covers the last
    // one, all 4 characters. A loop must use len before it stops on null.
    EXPECT_EQ(MOXOsapiUtility_strGetToken(&len, "abcd", ':'), nullptr);
    EXPECT_EQ(len, 4);
}

TEST(UtilityTrim, Table) {
    struct {
        // Only the ends are trimmed; the space inside "a b" stays.
        const char *text, *expected;
    } cases[] = {{"  ab  ", "ab"}, {"   ", ""}, {"a ", "a"}, {"\t\n a b\r\v\f", "a b"}, {"", ""}};
    for (const auto &c : cases) {
        std::vector<char> copy(c.text, c.text + strlen(c.text) + 1);
        EXPECT_STREQ(MOXOsapiUtility_strTrim(copy.data()), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(MOXOsapiUtility_strTrim(nullptr), nullptr);
    EXPECT_EQ(MOXOsapiUtility_strTrimStart(nullptr), nullptr);
    EXPECT_STREQ(MOXOsapiUtility_strTrimStart("  x "), "x ");
    // The second argument is a set of characters, not a prefix: "--=" is removed although the set
    // is written "-=".
    EXPECT_STREQ(MOXOsapiUtility_strTrimStartEx("--=x", "-="), "x");
    const char *s = "abc";
    // With no set given nothing is skipped, and the check is on the pointer itself rather than on
    // equal text.
    EXPECT_EQ(MOXOsapiUtility_strTrimStartEx(s, nullptr), s);
}

TEST(UtilityReplace, Table) {
    struct {
        // Matches are taken from left to right without overlap. In "aXXXb" the first two X become
        // "YY" and the third is left, giving "aYYXb". A null replacement deletes the match just as
        // an empty one does.
        const char *text, *pattern, *replacement, *expected; // expected nullptr: NULL result
    } cases[] = {
        {"aXXbXX", "XX", "Y", "aYbY"}, {"XXaXX", "XX", "", "a"},
        {"XXaXX", "XX", nullptr, "a"}, {"abc", "XX", "Y", "abc"},
        {"XXXX", "XX", "", ""},        {"aXXXb", "XX", "YY", "aYYXb"},
        {"abc", "", "Y", nullptr},     {"abc", nullptr, "Y", nullptr},
        {"aXb", "X", "YYY", nullptr}, // longer replacement: refused
    };
    for (const auto &c : cases) {
        // The copy has exactly the size of the text and its terminator, so an in-place result can
        // never be longer than the input.
        std::vector<char> copy(c.text, c.text + strlen(c.text) + 1);
        char *r = MOXOsapiUtility_strReplaceString(copy.data(), c.pattern, c.replacement);
        // A refusal must come before the first write, which is why the text is compared as well as
        // the result.
        if (c.expected == nullptr) {
            EXPECT_EQ(r, nullptr) << c.text;
            EXPECT_STREQ(copy.data(), c.text) << "text must stay unchanged";
        } else {
            ASSERT_NE(r, nullptr) << c.text;
            EXPECT_STREQ(r, c.expected) << c.text;
        }
    }
    EXPECT_EQ(MOXOsapiUtility_strReplaceString(nullptr, "a", "b"), nullptr);
}

TEST(UtilityStrrstr, FindsTheLastOccurrence) {
    const char *s = "abcabc";
    EXPECT_EQ(MOXOsapiUtility_strrstr(s, "bc"), s + 4);
    const char *a = "aaa";
    // Occurrences may overlap: "aa" starts at 0 and at 1 in "aaa", and the later start is the
    // answer.
    EXPECT_EQ(MOXOsapiUtility_strrstr(a, "aa"), a + 1);
    EXPECT_EQ(MOXOsapiUtility_strrstr(s, "x"), nullptr);
    // An empty pattern matches at the terminator, the last possible position, and not at the
    // start.
    EXPECT_EQ(MOXOsapiUtility_strrstr(s, ""), s + 6);
    EXPECT_EQ(MOXOsapiUtility_strrstr(nullptr, "a"), nullptr);
}

TEST(UtilityDelimited, JoinsEveryStringWithATrailingDelimiter) {
    const char *ab[] = {"a", "b"};
    char buf[8];
    // The result 1 means success and is not a count. The bound 7 leaves out the terminator, which
    // takes the eighth byte.
    EXPECT_EQ(MOXOsapiUtility_stringArrayToDelimitedString(buf, 7, ',', ab, 2), 1);
    EXPECT_STREQ(buf, "a,b,");
    EXPECT_EQ(MOXOsapiUtility_stringArrayToDelimitedString(buf, 7, ',', ab, 0), 1);
    EXPECT_STREQ(buf, "");
    // "a,b," needs exactly max 4.
    char exact[5];
    EXPECT_EQ(MOXOsapiUtility_stringArrayToDelimitedString(exact, 4, ',', ab, 2), 1);
    EXPECT_STREQ(exact, "a,b,");

    LogCapture log;
    // One byte more than max 3 allows, so small[4] serves as a guard: the call may write bytes 0
    // to 3 only.
    char small[5];
    memset(small, '#', sizeof small);
    EXPECT_EQ(MOXOsapiUtility_stringArrayToDelimitedString(small, 3, ',', ab, 2), 0);
    EXPECT_EQ(small[4], '#');
    // Only the presence of a terminator within those four bytes is checked; how much text survives
    // the failure is left open.
    EXPECT_NE(memchr(small, '\0', 4), nullptr);
    EXPECT_TRUE(log.contains("available space 3 < 4\n"));
}

TEST(UtilityUtf8, ValidateCharTable) {
    struct {
        const char *bytes;
        // The number of bytes in the character, or -1 if they are invalid. The empty string gives
        // 1 because its terminator counts as the character U+0000.
        int length;
    } cases[] = {
        {"A", 1},
        {"", 1},
        {"\xC2\x80", 2},
        {"\xDF\xBF", 2},
        {"\xC0\x80", -1}, // overlong
        {"\xC1\xBF", -1},
        {"\xE0\xA0\x80", 3},
        {"\xE0\x9F\xBF", -1}, // overlong
        {"\xED\x9F\xBF", 3},
        {"\xED\xA0\x80", -1}, // surrogate
        {"\xEF\xBF\xBF", 3},
        {"\xF0\x90\x80\x80", 4},
        {"\xF0\x8F\xBF\xBF", -1},
        {"\xF4\x8F\xBF\xBF", 4},
        {"\xF4\x90\x80\x80", -1}, // above U+10FFFF
        {"\xF5\x80\x80\x80", -1},
        {"\x80", -1},
        {"\xE1\x80", -1},     // cut short by the terminator
        {"\xF1\x80\x80", -1}, // likewise
        {"\xC2\x41", -1},
    };
    // The valid rows sit at the edges of each length: C2 80 is U+0080 and DF BF is U+07FF, then E0
    // A0 80 is U+0800. The failure text goes through unsigned char so that a lead byte such as C0
    // is not sign-extended when printed.
    for (const auto &c : cases)
        EXPECT_EQ(MOXOsapiUtility_stringUtf8ValidateChar(c.bytes), c.length)
            << std::hex << (unsigned)(unsigned char)c.bytes[0];
    // One character of each length, from one byte to four.
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ValidateString("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 1);
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ValidateString("a\xC3"), 0);
}

TEST(UtilityUtf8, CodepointRoundTrip) {
    // Both sides of each change in length, such as 0x7F and 0x80, and the two neighbours of the
    // surrogate range, 0xD7FF and 0xE000.
    const uint32_t points[] = {0,      0x7F,   0x80,   0x7FF,   0x800,
                               0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    for (uint32_t cp : points) {
        char buf[4] = {};
        int k = MOXOsapiUtility_stringUtf8FromCodepoint(buf, 4, cp);
        ASSERT_GT(k, 0) << cp;
        // A null buffer of size 0 only asks for the length, which must agree with what was written
        // above.
        EXPECT_EQ(MOXOsapiUtility_stringUtf8FromCodepoint(nullptr, 0, cp), k);
        // U+0000 encodes as a zero byte, which a C string cannot tell from its own end, so it is
        // left out of the way back.
        if (cp == 0)
            continue;
        uint32_t back = 0;
        // The encoder's four-byte buffer has no room for a terminator after the longest form;
        // going through std::string supplies one.
        EXPECT_EQ(MOXOsapiUtility_stringUtf8ToCodepoint(&back, std::string(buf, k).c_str()), k);
        EXPECT_EQ(back, cp);
    }
    char buf[4] = {'#', '#', '#', '#'};
    // U+20AC takes three bytes and only two are offered. Nothing is written in part, so buf[0]
    // keeps its fill.
    EXPECT_EQ(MOXOsapiUtility_stringUtf8FromCodepoint(buf, 2, 0x20AC), -3);
    EXPECT_EQ(buf[0], '#');
    // A surrogate and a value above 0x10FFFF share the result -5, distinct from the -3 for lack of
    // room.
    EXPECT_EQ(MOXOsapiUtility_stringUtf8FromCodepoint(buf, 4, 0xD800), -5);
    EXPECT_EQ(MOXOsapiUtility_stringUtf8FromCodepoint(buf, 4, 0x110000), -5);

    uint16_t hi = 0, lo = 0;
    // 0x1F600 - 0x10000 is 0xF600; its upper ten bits, 0x3D, are added to 0xD800 and its lower
    // ten, 0x200, to 0xDC00.
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToSurrogatePair(&hi, &lo, 0x1F600), 1);
    EXPECT_EQ(hi, 0xD83D);
    EXPECT_EQ(lo, 0xDE00);
    uint32_t cp = 0;
    EXPECT_EQ(MOXOsapiUtility_stringUtf16FromSurrogatePair(&cp, hi, lo), 1);
    EXPECT_EQ(cp, 0x1F600u);
    // 0xFFFF fits in one unit, so there is no pair to make. The next check passes the halves in
    // the wrong order, which is refused too.
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToSurrogatePair(&hi, &lo, 0xFFFF), 0);
    EXPECT_EQ(MOXOsapiUtility_stringUtf16FromSurrogatePair(&cp, lo, hi), 0);
}

TEST(UtilityUtf16, Utf8ToUtf16) {
    uint16_t out[8];
    // The size 8 includes the terminator, unlike max in the bounded copies, while the result 3
    // leaves it out.
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ToUtf16(out, 8, "a\xC3\xA9\xE2\x82\xAC"), 3);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 0xE9);
    EXPECT_EQ(out[2], 0x20AC);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ToUtf16(nullptr, 0, "abc"), 3);

    LogCapture log;
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ToUtf16(out, 8, "a\xF0\x9F\x98\x80"), -3);
    EXPECT_TRUE(log.contains("invalid string including code point that is not part of "
                             "the Basic Multilingual Plane\n"));
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ToUtf16(out, 8, "a\xC0\x80"), -2);
    EXPECT_TRUE(log.contains("invalid UTF-8 string\n"));
    // The third unit lies beyond the size of 2 passed below and serves as a guard.
    uint16_t two[3] = {0, 0, 0x7777};
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ToUtf16(two, 2, "ab"), -1);
    // Units are stored as they are decoded, so a call that fails for space has already changed the
    // output.
    EXPECT_EQ(two[0], 'a');
    EXPECT_EQ(two[2], 0x7777);
    EXPECT_TRUE(log.contains("available space 2 < 3\n"));
    // No room even for the terminator of an empty text.
    uint16_t guard = 0x7777;
    EXPECT_EQ(MOXOsapiUtility_stringUtf8ToUtf16(&guard, 0, ""), -1);
    EXPECT_EQ(guard, 0x7777);
}

TEST(UtilityUtf16, Utf16ToUtf8) {
    const uint16_t units[] = {'a', 0xE9, 0x20AC};
    char out[8];
    // One, two and three bytes for the three units make 6, without the terminator.
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToUtf8(out, 8, units, 3), 6);
    EXPECT_STREQ(out, "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToUtf8(nullptr, 0, units, 3), 6);
    // Exactly six bytes and the terminator.
    char exact[7];
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToUtf8(exact, 7, units, 3), 6);

    LogCapture log;
    char small[6];
    memset(small, '#', sizeof small);
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToUtf8(small, 6, units, 3), -1);
    EXPECT_TRUE(log.contains("available space 6 < 7\n"));
    // A well-formed pair for U+1F600, yet refused: this conversion takes no surrogates at all,
    // matching the other direction, which stops at the Basic Multilingual Plane.
    const uint16_t surrogate[] = {'a', 0xD83D, 0xDE00};
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToUtf8(out, 8, surrogate, 3), -2);
    EXPECT_TRUE(log.contains("invalid UTF-16 string\n"));
    char guard = '#';
    // Zero units still need one byte for the terminator, so a size of 0 with a real buffer fails
    // and must not touch it.
    EXPECT_EQ(MOXOsapiUtility_stringUtf16ToUtf8(&guard, 0, units, 0), -1);
    EXPECT_EQ(guard, '#');
}

TEST(UtilityFormat, ReportsTruncation) {
    char buf[4];
    // The C function would return 4 here, the length it wanted; this one returns -1 once the text
    // is cut, but still terminates it.
    EXPECT_EQ(MOXOsapiUtility_snprintf(buf, 4, "%s", "abcd"), -1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(MOXOsapiUtility_snprintf(buf, 4, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(MOXOsapiUtility_snprintf(buf, 0, "%d", 1), -1);
    // A null buffer measures instead: "12345-xy" is 8 characters. A real buffer of size 0, as in
    // the check above, counts as truncation.
    EXPECT_EQ(MOXOsapiUtility_snprintfAdv(nullptr, 0, 0, "%d-%s", 12345, "xy"), 8);
    EXPECT_EQ(MOXOsapiUtility_snprintf(nullptr, 0, "%d", 42), 2);
    // 17 significant digits are enough to print an IEEE double and read back the same value.
    EXPECT_EQ(MOXOsapiUtility_get_double_precision(), 17);
}

TEST(UtilityParse, Int32AndUint32) {
    struct {
        const char *text;
        bool ok;
        int32_t value;
    } signedCases[] = {
        {"0x10", true, 16},
        {"010", true, 8},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"12abc", true, 12},
        {" +7", true, 7},
        {"abc", false, 0},
        {"", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto &c : signedCases) {
        // The start value 123 appears in no row, so it shows that a failed parse leaves the output
        // alone.
        int32_t v = 123;
        // The base follows the prefix, so "010" is 8. Text after the number is accepted, as in
        // "12abc", but at least one digit is required.
        EXPECT_EQ(MOXOsapiUtility_strtol(c.text, &v) == 1, c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 123) << c.text;
    }
    int32_t v = 0;
    EXPECT_EQ(MOXOsapiUtility_strtol(nullptr, &v), 0);

    struct {
        const char *text;
        bool ok;
        uint32_t value;
    } unsignedCases[] = {
        {"4294967295", true, 0xFFFFFFFFu},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"0xff", true, 255},
        {"7 rest", true, 7},
        {"x", false, 0},
    };
    for (const auto &c : unsignedCases) {
        uint32_t u = 123;
        // The C function would accept "-1" and wrap it to the largest value; here a negative
        // number is refused, as is 4294967296, one past 32 bits.
        EXPECT_EQ(MOXOsapiUtility_strtoul(c.text, &u) == 1, c.ok) << c.text;
        EXPECT_EQ(u, c.ok ? c.value : 123u) << c.text;
    }

    char *end = nullptr;
    EXPECT_EQ(MOXOsapiUtility_strtolWithBase("ff;", &end, &v, 16), 1);
    EXPECT_EQ(v, 255);
    // The end pointer stops at the first character that is no digit of base 16, which lets a
    // caller check its own separator.
    EXPECT_STREQ(end, ";");
}

TEST(UtilityParse, Int64DoubleAndPointer) {
    struct {
        const char *text;
        // The character that must directly follow the number, with 0 standing for the end of the
        // string. "12x" fails for ',' because 'x' comes where the comma should be.
        char separator;
        bool ok;
        int64_t value;
    } cases[] = {
        {"12,", ',', true, 12},
        {"12", 0, true, 12},
        {"12x", ',', false, 0},
        {"-9223372036854775808", 0, true, INT64_MIN},
        {"9223372036854775808", 0, false, 0},
        {"x", 0, false, 0},
    };
    for (const auto &c : cases) {
        int64_t v = 5;
        EXPECT_EQ(MOXOsapiUtility_strtollWithEndSeparator(c.text, &v, c.separator) == 1, c.ok)
            << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 5) << c.text;
    }
    int64_t v = 0;
    // Without the separator check, leading space and trailing text are both accepted.
    EXPECT_EQ(MOXOsapiUtility_strtoll(" -42xyz", &v), 1);
    EXPECT_EQ(v, -42);
    EXPECT_EQ(MOXOsapiUtility_strtoll("x", &v), 0);

    // Starts at 1 so that the 0 stored by the failing call further down cannot be mistaken for an
    // untouched value.
    uint64_t u = 1;
    EXPECT_EQ(MOXOsapiUtility_strtoull("ffffffffffffffff", &u, 16), 1);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(MOXOsapiUtility_strtoull("zz", &u, 16), 0);
    EXPECT_EQ(u, 0u); // stored even when nothing was parsed

    double d = 0;
    EXPECT_EQ(MOXOsapiUtility_strtod("2.5e3", &d), 1);
    EXPECT_EQ(d, 2500.0);
    EXPECT_EQ(MOXOsapiUtility_strtod("e3", &d), 0);
    EXPECT_EQ(MOXOsapiUtility_strtod(nullptr, &d), 0);

    void *p = nullptr;
    EXPECT_EQ(MOXOsapiUtility_strtoptr("7f00beef", &p), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), 0x7f00beefu);
    // "0" is a valid number, but the null pointer it yields is reported like a failed parse.
    EXPECT_EQ(MOXOsapiUtility_strtoptr("0", &p), 0);
    EXPECT_EQ(MOXOsapiUtility_strtoptr("g", &p), 0);
}

TEST(UtilityParse, HexString) {
    struct {
        const char *text;
        // The number of bytes out may receive. With 2, "010203" stops after {1, 2} and the call
        // still succeeds.
        unsigned int max;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"0aFFzz", 8, {0x0A, 0xFF}},
        {"0102030", 8, {1, 2, 3}}, // a single trailing character is left
        {"010203", 2, {1, 2}},
        {"", 8, {}},
        {" 1", 8, {}}, // a pair is two hex digits, nothing else
        {"-1", 8, {}},
        {"0x10", 8, {}},
    };
    for (const auto &c : cases) {
        unsigned char out[8] = {};
        // Starts at 99 so that rows expecting no bytes prove that a 0 was stored.
        unsigned int count = 99;
        // The result is 1 even when the text holds no hex pair; only count tells how much was
        // read. "0x10" gives 0 bytes because 'x' spoils its first pair.
        EXPECT_EQ(MOXOsapiUtility_parseHexString(c.text, out, c.max, &count), 1) << c.text;
        // Has to stop the test on a mismatch, because the next line uses count to form a range in
        // out.
        ASSERT_EQ(count, c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(out, out + count), c.bytes) << c.text;
    }
    unsigned char out[1];
    EXPECT_EQ(MOXOsapiUtility_parseHexString(nullptr, out, 1, nullptr), 0);
}

TEST(UtilityErrorString, ReturnsThePlatformText) {
    char buf[64];
    EXPECT_STREQ(MOXOsapiUtility_getErrorString(buf, sizeof buf, ENOENT), strerror(ENOENT));
    // With no buffer to fill, the text must still come back, from storage that is not the
    // caller's.
    EXPECT_STREQ(MOXOsapiUtility_getErrorString(nullptr, 0, EACCES), strerror(EACCES));
    // Null counts as an empty string here, whereas the C strlen must not be given one.
    EXPECT_EQ(MOXOsapiUtility_strlenFnc(nullptr), 0u);
    EXPECT_EQ(MOXOsapiUtility_strlenFnc("abc"), 3u);
}

} // namespace
