// Strings: comparison, tokens, copies, parsing, printing, closest names and
// UTF-8 normalisation against vectors made with another implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "osapi/osapi_heap.h"
#include "reda/reda_string.h"
#include "redaTestLog.h"

namespace {

// Checks the string helpers one family at a time, mostly by passing literals and comparing
// results, output lengths and returned pointers. Where a helper may return its input, the caller's
// buffer or a heap string, the pointer comparison shows which it was, and heap strings are freed
// by the test. Log captures are opened ahead of the calls whose messages are checked.
// Normalisation is tested both against a data file of hex-coded pairs and on single cases for its
// status codes.
int sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

TEST(String, CompareOrdersNullFirst) {
    EXPECT_EQ(REDAString_compare(nullptr, nullptr), 0);
    // Null operands give exactly -1 or 1, while for two real strings only the sign is relied on.
    EXPECT_EQ(REDAString_compare(nullptr, "a"), -1);
    EXPECT_EQ(REDAString_compare("a", nullptr), 1);
    EXPECT_LT(REDAString_compare("a", "b"), 0);
}

TEST(String, CaseInsensitiveCompareStopsAtN) {
    EXPECT_EQ(REDAString_iCompare("HeLLo", "hello"), 0);
    EXPECT_LT(REDAString_iCompare("abc", "abd"), 0);
    EXPECT_EQ(REDAString_inCompare("abcX", "ABCy", 3), 0);
    // The fourth character decides: with a limit of 3 only abc and ABC are compared, with 4 also X
    // against y.
    EXPECT_NE(REDAString_inCompare("abcX", "ABCy", 4), 0);
    EXPECT_EQ(REDAString_inCompare("ab", "AB", 5), 0); // both end together
    EXPECT_NE(REDAString_inCompare("ab", "ABC", 5), 0);
    EXPECT_NE(REDAString_inCompare("abcX", "ABCy", 0), 0); // 0 compares the whole strings
}

TEST(String, EscapedNamesCompareWithoutTheirEnclosingQuotes) {
    EXPECT_EQ(REDAString_strcmpEscaped("\"name\"", "name"), 0);
    EXPECT_EQ(REDAString_strcmpEscaped("name", "\"name\""), 0);
    // An opening quote without a closing one is not taken as an enclosing pair, so the names
    // differ.
    EXPECT_NE(REDAString_strcmpEscaped("\"name", "name"), 0);
    EXPECT_LT(REDAString_strcmpEscaped("\"abc\"", "abd"), 0);
    EXPECT_EQ(REDAString_strcmpEscaped("\"a.b\"::c", "a.b"), 0); // an inner quote ends it
    // The size passed is 15, one less than the array, which leaves a byte for the terminator.
    char out[16];
    EXPECT_STREQ(REDAString_getEscapedName(out, 15, "\"a::b\"::c"), "a::b");
    const char *plain = "plain";
    // An unquoted name comes back as the input pointer itself, so callers must use the return
    // value and not the output buffer.
    EXPECT_EQ(REDAString_getEscapedName(out, 15, plain), plain);
    // The four characters of the name do not fit into 2, and the result is null instead of a
    // shortened name.
    EXPECT_EQ(REDAString_getEscapedName(out, 2, "\"long\""), nullptr);
    redatest::LogCapture log;
    EXPECT_EQ(REDAString_getEscapedName(out, 15, "\"open"), nullptr);
    EXPECT_TRUE(log.contains("escaped name syntax: expected end quotes"));
    const char *quoted = "\"a.b\".b";
    // The .b inside the quotes at index 2 is passed over, and the match is the one after the
    // closing quote at index 4.
    EXPECT_EQ(REDAString_strstrEscaped(quoted, ".b"), quoted + 5);
    EXPECT_EQ(REDAString_strstrEscaped("a.b", ".b"), std::strstr("a.b", ".b"));
}

TEST(String, WordsAndBlanks) {
    EXPECT_STREQ(REDAString_skipSpaces(" \t x"), "x");
    EXPECT_EQ(REDAString_skipSpaces(nullptr), nullptr);
    // Leading blanks are skipped and case is ignored. The result points just behind the word, so
    // the blank before the star is still there.
    EXPECT_STREQ(REDAString_skipWord("  SELECT * ", "select"), " * ");
    EXPECT_EQ(REDAString_skipWord("  SEL", "select"), nullptr);
    EXPECT_EQ(REDAString_skipWord("   ", "a"), nullptr);
    EXPECT_EQ(REDAString_skipWord("abc", ""), nullptr);
    // A writable array is needed, since the text is trimmed in place.
    char text[] = "ab  \t\n";
    REDAString_trimEnd(text);
    EXPECT_STREQ(text, "ab");
    char blanks[] = "   ";
    REDAString_trimEnd(blanks);
    EXPECT_STREQ(blanks, " "); // the first character is never cleared
}

TEST(String, Searches) {
    const char *s = "Hello World hello";
    EXPECT_EQ(REDAString_iFindSubString(s, "WORLD"), s + 6);
    EXPECT_EQ(REDAString_iFindSubString(s, ""), s);
    EXPECT_EQ(REDAString_iFindSubString(s, "xyz"), nullptr);
    EXPECT_EQ(REDAString_strstrLast(s, "ello"), s + 13);
    // The last occurrence starts at 13, outside the first 10 characters, so the one at 1 is found.
    EXPECT_EQ(REDAString_strstrnLast(s, 10, "ello"), s + 1);
    // An occurrence that runs past the first n characters is not within them.
    const char *t = "abcab";
    // The second ab covers indexes 3 and 4, and 4 is already outside a limit of 4, which leaves
    // the one at the start.
    EXPECT_EQ(REDAString_strstrnLast(t, 4, "ab"), t);
    EXPECT_EQ(REDAString_strstrnLast(t, 1, "ab"), nullptr);
    redatest::LogCapture log;
    EXPECT_EQ(REDAString_strstrnLast(t, 9, "ab"), nullptr);
    EXPECT_TRUE(log.contains("length provided is longer than actual"));
    EXPECT_EQ(REDAString_strstrnLast(nullptr, 0, "ab"), nullptr);
}

TEST(String, EscapedTokens) {
    // A null next means that no token follows. Backslashes are kept and counted in the length:
    // with honour set, the first text yields a four-character token made of a, the backslash, the
    // comma and b.
    struct Case {
        const char *text;
        int honour;
        int length;
        const char *next;
    } cases[] = {
        {"a\\,b,c", 1, 4, "c"},     // one backslash: the comma stays in the token
        {"a\\\\,b,c", 1, 3, "b,c"}, // two backslashes end it
        {"a\\,b,c", 0, 2, "b,c"},   {"a\\\\,b,c", 0, 3, "b,c"},
        {",x", 1, 0, "x"},          {"a\\,b", 1, 4, nullptr},
    };
    for (const Case &c : cases) {
        int length = -1;
        const char *next = REDAString_getTokenExt(&length, c.text, ',', c.honour);
        EXPECT_EQ(length, c.length) << c.text;
        if (c.next == nullptr) {
            EXPECT_EQ(next, nullptr) << c.text;
        } else {
            EXPECT_STREQ(next, c.next) << c.text;
        }
    }
    // An empty token between two separators counts, but a separator at the very end does not open
    // another one.
    EXPECT_EQ(REDAString_getTokenCount("a,,b", ','), 3);
    EXPECT_EQ(REDAString_getTokenCount("a,b,", ','), 2);
    EXPECT_EQ(REDAString_getTokenCount("", ','), 0);
    EXPECT_STREQ(REDAString_getLastToken("a.b.c", '.'), "c");
    EXPECT_EQ(REDAString_getLastToken("abc", '.'), nullptr);
}

TEST(String, CopiesAndReplacement) {
    char *copy = REDAString_duplicate("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    // The caller's pointer is passed by address and updated, so older copies of it must not be
    // used after a replacement.
    EXPECT_STREQ(REDAString_replace(&copy, "a longer text"), "a longer text");
    EXPECT_EQ(REDAString_replace(&copy, nullptr), nullptr);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(REDAString_duplicate(nullptr), nullptr);

    const std::string longText(300, 'x');
    redatest::LogCapture log;
    // A string over the limit is refused, not cut. The limit leaves out the terminator, as 300
    // characters pass with a limit of 300.
    EXPECT_EQ(REDAString_nDuplicate(longText.c_str(), 256), nullptr);
    EXPECT_TRUE(log.contains("string too long: 300, max: 256"));
    char *fits = REDAString_nDuplicate(longText.c_str(), 300);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(std::string(fits), longText);
    MOXOsapiHeap_freeString(fits);
    EXPECT_EQ(REDAString_nDuplicate("a", 0), nullptr);
}

TEST(String, ThresholdStringMovesToTheHeapOnceAndReusesIt) {
    REDAThresholdString s;
    REDAThresholdString_initialize(&s);
    // The length argument decides how much is copied, so only the first three characters arrive.
    ASSERT_TRUE(REDAThresholdString_copyInto(&s, "short", 3));
    EXPECT_STREQ(s.current, "sho");
    EXPECT_EQ(s.current, s.inlineBuffer);
    const std::string token(300, 't');
    ASSERT_TRUE(REDAThresholdString_copyInto(&s, token.c_str(), 300));
    // 300 characters plus the terminator.
    EXPECT_EQ(s.capacity, 301u);
    EXPECT_EQ(s.current, s.heapBuffer);
    EXPECT_EQ(std::string(s.current), token);
    char *heap = s.heapBuffer;
    ASSERT_TRUE(REDAThresholdString_copyInto(&s, "ten chars!", 10));
    EXPECT_EQ(s.current, heap);
    EXPECT_STREQ(s.current, "ten chars!");
    // The heap buffer is freed through its own field, because current may point into the structure
    // itself.
    MOXOsapiHeap_freeString(s.heapBuffer);
}

TEST(String, NumbersAndBooleans) {
    // The value 7 must survive all the refusals below, which shows that a failed conversion leaves
    // the output alone.
    uint16_t u16 = 7;
    EXPECT_FALSE(REDAString_strToUnsignedShort("-1", &u16));
    EXPECT_FALSE(REDAString_strToUnsignedShort("65536", &u16));
    EXPECT_FALSE(REDAString_strToUnsignedShort("abc", &u16));
    // Cut to 32 bits this value would be 1, and so would the negative one below, so the range must
    // be checked before narrowing.
    EXPECT_FALSE(REDAString_strToUnsignedShort("4294967297", &u16)); // 2^32 + 1
    EXPECT_FALSE(REDAString_strToUnsignedShort("-4294967295", &u16));
    EXPECT_FALSE(REDAString_strToUnsignedShort("99999999999999999999", &u16));
    EXPECT_EQ(u16, 7);
    // Text after the digits is ignored, and 65535 is the largest value accepted.
    EXPECT_TRUE(REDAString_strToUnsignedShort("65535abc", &u16));
    EXPECT_EQ(u16, 65535);
    const char *yes[] = {"1", "YES", "True", "yes"};
    const char *no[] = {"0", "NO", "FALSE", "no"};
    for (const char *w : yes) {
        int v = -1;
        EXPECT_TRUE(REDAString_strToBoolean(w, &v)) << w;
        EXPECT_EQ(v, 1);
    }
    for (const char *w : no) {
        int v = -1;
        EXPECT_TRUE(REDAString_strToBoolean(w, &v)) << w;
        EXPECT_EQ(v, 0);
    }
    int v = 5;
    // The whole word has to match; beginning with true is not enough.
    EXPECT_FALSE(REDAString_strToBoolean("truely", &v));
    EXPECT_FALSE(REDAString_strToBoolean("on", &v));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(REDACharacterEncodingKind_fromString("UTF-8"), 0);
    // Names are matched in exact case, unlike the booleans above.
    EXPECT_EQ(REDACharacterEncodingKind_fromString("utf-8"), 2);
    EXPECT_EQ(REDAUnicodeNormalizationKind_fromString("NFKC_CASEFOLD"), 5);
    EXPECT_EQ(REDAUnicodeNormalizationKind_fromString("nfc"), 6);
}

TEST(String, PrintIndentIsThreeBlanksALevel) {
    redatest::LogCapture log;
    REDAString_printIndent(2);
    EXPECT_EQ(log.all(), "      ");
    log.clear();
    const unsigned char bytes[] = {0x0A, 0xFF};
    REDAString_printBytes(bytes, 2);
    EXPECT_EQ(log.all(), "0x0aff");
}

TEST(String, ClosestNameByEditDistance) {
    // The empty string ends the list, which is passed without a count.
    const char *const candidates[] = {"reliability", "durability", "history", "x", ""};
    int index = -1;
    int distance = -1;
    // The last argument 1 compares with case and 0 without. The result is 1 for an exact match;
    // otherwise it is 0, and the outputs describe the nearest candidate.
    EXPECT_EQ(REDAString_validateName(&index, &distance, "history", candidates, 1), 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(distance, 0);
    EXPECT_EQ(REDAString_validateName(&index, &distance, "durabilty", candidates, 1), 0);
    EXPECT_EQ(index, 1);
    // One missing letter i makes a distance of 1.
    EXPECT_EQ(distance, 1);
    EXPECT_EQ(REDAString_validateName(&index, &distance, "HISTORY", candidates, 0), 1);
    EXPECT_EQ(REDAString_validateName(&index, &distance, "HISTORY", candidates, 1), 0);
    const char *const single[] = {"x", ""};
    EXPECT_EQ(REDAString_validateName(&index, &distance, "abxd", single, 1), 0);
    EXPECT_EQ(distance, 3); // the length, less one since 'x' occurs
    EXPECT_EQ(REDAString_validateName(&index, &distance, "abcd", single, 1), 0);
    EXPECT_EQ(distance, 4);
    EXPECT_EQ(REDAString_validateName(nullptr, nullptr, "x", single, 7), 0); // all differ
}

std::string fromHex(const std::string &hex) {
    std::string bytes;
    // Two digits make one byte, so C3A9 becomes the bytes C3 and A9. An odd digit at the end is
    // dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(String, NormalisationMatchesTheCheckedInVectors) {
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/reda_utf8_normalization.tsv");
    ASSERT_TRUE(in.is_open());
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        int kind = 0;
        std::string input;
        std::string expected;
        fields >> kind >> input >> expected;
        input = fromHex(input);
        expected = fromHex(expected);
        char buffer[128];
        char *result = REDAString_utf8NormalizeI(input.c_str(), buffer, 127, kind);
        ASSERT_NE(result, nullptr) << line;
        EXPECT_EQ(std::string(result), expected) << line;
        // The result lies in the caller's buffer if it fits and on the heap if not, and only the
        // second may be freed.
        if (result != buffer) {
            MOXOsapiHeap_freeString(result);
        }
        ++checked;
    }
    // Without this an empty or truncated data file would pass with nothing checked.
    EXPECT_GT(checked, 500);
}

TEST(String, NormalisationEdgeCases) {
    char out[64];
    // The length goes in as the room available, without the terminator, and comes out as the
    // length of the result, so it is set again before each call.
    int length = 63;
    EXPECT_EQ(REDAString_utf8Normalize("MiXeD Case", out, &length, 5), 0);
    EXPECT_STREQ(out, "MiXeD Case"); // ASCII is never mapped
    EXPECT_EQ(length, 10);
    length = 63;
    EXPECT_EQ(REDAString_utf8Normalize("\xC3\x84RGER", out, &length, 5), 0);
    // One character outside ASCII is enough for the whole string to be mapped: RGER is lowered
    // here, while the pure ASCII text above kept its capitals.
    EXPECT_STREQ(out, "\xC3\xA4rger");
    length = 63;
    // C3 opens a two-byte sequence, and the bracket is no valid second byte.
    EXPECT_EQ(REDAString_utf8Normalize("bad \xC3(", out, &length, 2), -1);
    length = 63;
    // Kind 6 refuses text outside ASCII with -3 but accepts the plain word below.
    EXPECT_EQ(REDAString_utf8Normalize("caf\xC3\xA9", out, &length, 6), -3);
    length = 63;
    EXPECT_EQ(REDAString_utf8Normalize("cafe", out, &length, 6), 0);
    length = 2;
    EXPECT_EQ(REDAString_utf8Normalize("\xC3\xA9", out, &length, 1), -2);
    // Decomposed, the character takes one byte for e and two for the accent. That exceeds the room
    // of 2, and the length reports the 3 bytes needed.
    EXPECT_EQ(length, 3);
    length = 0;
    // A null output with length 0 only measures the result and counts as success.
    EXPECT_EQ(REDAString_utf8Normalize("e\xCC\x81", nullptr, &length, 1), 0);
    EXPECT_EQ(length, 3);

    const std::string longText = std::string(200, 'a') + "e\xCC\x81";
    char small[128];
    char *result = REDAString_utf8NormalizeI(longText.c_str(), small, 127, 2);
    ASSERT_NE(result, nullptr);
    // The composed result has 202 bytes, more than the 127 offered, so it comes back on the heap.
    EXPECT_NE(result, small);
    EXPECT_EQ(std::string(result), std::string(200, 'a') + "\xC3\xA9");
    MOXOsapiHeap_freeString(result);

    int cmp = 5;
    // The return value is the status and cmp holds the order. Kind 2 makes the two spellings
    // equal, while kind 0 compares them as they are.
    EXPECT_EQ(REDAString_utf8Compare(&cmp, "caf\xC3\xA9", "cafe\xCC\x81", 2), 0);
    EXPECT_EQ(cmp, 0);
    EXPECT_EQ(REDAString_utf8Compare(&cmp, "caf\xC3\xA9", "cafe\xCC\x81", 0), 0);
    EXPECT_NE(cmp, 0);
    EXPECT_EQ(REDAString_utf8Compare(&cmp, "caf\xC3\xA9", "x", 6), -3);
    EXPECT_EQ(sign(REDAString_compare("a", "b")), -1);
}

} // namespace
