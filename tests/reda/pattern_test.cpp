// Wildcard matching, name lists and pattern intersection.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "reda/reda_pattern.h"

namespace {

int toGlibcFlags(int flags) {
    int out = 0;
    if (flags & REDA_STRING_FNM_NOESCAPE)
        out |= FNM_NOESCAPE;
    if (flags & REDA_STRING_FNM_PATHNAME)
        out |= FNM_PATHNAME;
    if (flags & REDA_STRING_FNM_PERIOD)
        out |= FNM_PERIOD;
    if (flags & REDA_STRING_FNM_LEADING_DIR)
        out |= FNM_LEADING_DIR;
    if (flags & REDA_STRING_FNM_CASEFOLD)
        out |= FNM_CASEFOLD;
    return out;
}

// glibc reads "[." "[:" "[=" as collating elements and classes and refuses a
// trailing backslash; neither is part of this matcher's syntax.
bool comparableWithGlibc(const std::string &p) {
    if (!p.empty() && p.back() == '\\')
        return false;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] == '[' && (p[i + 1] == '.' || p[i + 1] == ':' || p[i + 1] == '='))
            return false;
    }
    return true;
}

TEST(Fnmatch, AgreesWithGlibcOnAscii) {
    std::mt19937 rng(12345);
    const std::string patternChars = "ab/.*?[]!-\\A";
    const std::string nameChars = "ab/.A-]\\";
    const int flagSets[] = {0,
                            REDA_STRING_FNM_NOESCAPE,
                            REDA_STRING_FNM_PATHNAME,
                            REDA_STRING_FNM_PERIOD,
                            REDA_STRING_FNM_LEADING_DIR,
                            REDA_STRING_FNM_CASEFOLD,
                            REDA_STRING_FNM_PATHNAME | REDA_STRING_FNM_LEADING_DIR,
                            REDA_STRING_FNM_PATHNAME | REDA_STRING_FNM_CASEFOLD,
                            REDA_STRING_FNM_NOESCAPE | REDA_STRING_FNM_CASEFOLD,
                            REDA_STRING_FNM_PATHNAME | REDA_STRING_FNM_PERIOD};
    int compared = 0;
    int failures = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string pattern, name;
        int pl = (int)(rng() % 7), nl = (int)(rng() % 7);
        for (int k = 0; k < pl; ++k)
            pattern += patternChars[rng() % patternChars.size()];
        for (int k = 0; k < nl; ++k)
            name += nameChars[rng() % nameChars.size()];
        if (!comparableWithGlibc(pattern))
            continue;
        for (int flags : flagSets) {
            // In path mode a separator inside a bracket makes the bracket
            // fail at once here; glibc skips that member.
            const size_t open = pattern.find('[');
            if ((flags & REDA_STRING_FNM_PATHNAME) && open != std::string::npos &&
                pattern.find('/', open) != std::string::npos)
                continue;
            int expected = fnmatch(pattern.c_str(), name.c_str(), toGlibcFlags(flags)) == 0 ? 0 : 1;
            EXPECT_EQ(expected, REDAString_fnmatch(pattern.c_str(), name.c_str(), flags))
                << "pattern '" << pattern << "' name '" << name << "' flags " << flags;
            if (::testing::Test::HasFailure() && ++failures > 20)
                return;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100000);
}

struct MatchCase {
    const char *pattern;
    const char *name;
    int flags;
    int expected;
};

TEST(Fnmatch, Cases) {
    const int path = REDA_STRING_FNM_PATHNAME;
    const int dot = REDA_STRING_FNM_PATHNAME | REDA_STRING_FNM_DOT_SEPARATOR;
    const int utf8Fold = REDA_STRING_FNM_UTF8 | REDA_STRING_FNM_CASEFOLD;
    const MatchCase cases[] = {
        {"a*c", "abc", 0, 0},
        {"a*c", "ac", 0, 0},
        {"a?c", "ac", 0, 1},
        {"*", "a/b", path, 1},
        {"*", "a/b", 0, 0},
        {"*", "a.b", dot, 1},
        {"*", "a/b", dot, 0},
        {"a.*", "a.b", dot, 0},
        {"*", ".x", REDA_STRING_FNM_PERIOD, 1},
        {"?x", ".x", REDA_STRING_FNM_PERIOD, 1},
        {".*", ".x", REDA_STRING_FNM_PERIOD, 0},
        {"[]a]", "]", 0, 0},
        {"[]a]", "a", 0, 0},
        {"[!a-c]", "b", 0, 1},
        {"[a-]", "-", 0, 0},
        {"[ab", "[ab", 0, 0},
        {"[ab", "a", 0, 1},
        {"ab\\", "ab\\", 0, 0},
        {"\\*", "*", 0, 0},
        {"\\*", "x", 0, 1},
        {"\\*", "\\x", REDA_STRING_FNM_NOESCAPE, 0},
        // UTF-8 characters are single characters, folded beyond ASCII.
        {"\xC3\xA0*", "\xC3\x80X", utf8Fold, 0},
        {"\xC3\xA0", "\xC3\x80", REDA_STRING_FNM_UTF8, 1},
        {"?", "\xC3\xA0", REDA_STRING_FNM_UTF8, 0},
        {"?", "\xC3\xA0", 0, 1},
        {"[\xC3\xA0-\xC3\xA2]", "\xC3\xA1", REDA_STRING_FNM_UTF8, 0},
        {"caf\xC3\xA9", "CAF\xC3\x89", utf8Fold, 0},
        // In byte mode bytes of 0x80 and above fold as ISO-8859-1.
        {"\xE0", "\xC0", REDA_STRING_FNM_CASEFOLD, 0},
        // An invalid sequence counts byte by byte.
        {"??", "\xFF\xFE", REDA_STRING_FNM_UTF8, 0},
        {"a/*/c", "a/b/c", path, 0},
        {"a*/c", "ab/c", path, 0},
        {"a*", "ab/c", path | REDA_STRING_FNM_LEADING_DIR, 0},
        {"a", "a/c", REDA_STRING_FNM_LEADING_DIR, 0},
    };
    for (const MatchCase &c : cases) {
        EXPECT_EQ(c.expected, REDAString_fnmatch(c.pattern, c.name, c.flags))
            << c.pattern << " vs " << c.name << " flags " << c.flags;
    }
}

TEST(Fnmatch, ManyStarsFinishQuickly) {
    std::string pattern;
    for (int i = 0; i < 2000; ++i)
        pattern += "*a";
    pattern += "b";
    const std::string name(20000, 'a');
    EXPECT_EQ(1, REDAString_fnmatch(pattern.c_str(), name.c_str(), 0));
    EXPECT_EQ(1, REDAString_fnmatch(pattern.c_str(), name.c_str(), REDA_STRING_FNM_PATHNAME));
    EXPECT_EQ(0, REDAString_fnmatch((pattern.substr(0, pattern.size() - 1) + "*").c_str(),
                                    name.c_str(), 0));
    // The recursive form would take exponential time here; this one
    // finishes within the test runner's time-out with room to spare.
}

TEST(PatternLists, IsPattern) {
    EXPECT_EQ(1, REDAString_isPattern("a*"));
    EXPECT_EQ(1, REDAString_isPattern("!x"));
    EXPECT_EQ(0, REDAString_isPattern("a\\*"));
    EXPECT_EQ(1, REDAString_isPattern("a\\\\*"));
    EXPECT_EQ(1, REDAString_isPattern("a\\*?"));
    EXPECT_EQ(0, REDAString_isPattern("abc"));
    EXPECT_EQ(0, REDAString_isPattern(NULL));
}

TEST(PatternLists, MatchPattern) {
    EXPECT_EQ(-1, REDAString_matchPattern("a*", "a*"));
    EXPECT_EQ(0, REDAString_matchPattern("news", "n*"));
    EXPECT_EQ(0, REDAString_matchPattern("n*", "news"));
    EXPECT_EQ(0, REDAString_matchPattern("x", "x"));
    EXPECT_NE(0, REDAString_matchPattern("x", "y"));
    int flags = 0;
    EXPECT_EQ(0, REDAString_matchPattern_withFlags("a*", "a\\*", &flags));
    flags = REDA_STRING_FNM_NOESCAPE;
    EXPECT_NE(0, REDAString_matchPattern_withFlags("a*", "a\\*", &flags));
}

TEST(PatternLists, ListOperations) {
    EXPECT_EQ(1, REDAString_hasCommonElement("X,Y", "Z,Y", ','));
    EXPECT_EQ(0, REDAString_hasCommonElement("X,Y", "Z", ','));
    EXPECT_EQ(1, REDAString_hasMatchingElement("news", "n*", ','));
    EXPECT_EQ(0, REDAString_hasMatchingElement("n*", "m*", ','));
    EXPECT_EQ(1, REDAString_hasMatchingElement("a,b,c", "x,c", ','));
    // Quote mode: the list 'X,Y' has the elements X and Y.
    EXPECT_EQ(1, REDAString_hasCommonElement("'X,Y'", "Y", ','));
    EXPECT_EQ(1, REDAString_hasCommonElement("X", "'X,Y'", ','));
    EXPECT_EQ(1, REDAString_hasPatternsOnly("a*,b?", ','));
    EXPECT_EQ(0, REDAString_hasPatternsOnly("a*,b", ','));
    EXPECT_EQ(0, REDAString_hasPatternsOnly("", ','));
    EXPECT_EQ(1, REDAString_hasPatternsOnly(NULL, ','));
}

TEST(PatternLists, MatchingElementXWithEscapesAndLongElements) {
    int result = -1;
    // An escaped delimiter stays inside the element.
    ASSERT_EQ(1, REDAString_hasMatchingElementX(&result, "a,b", "a\\,b", ',', 0, 0, 0));
    EXPECT_EQ(1, result);
    ASSERT_EQ(1, REDAString_hasMatchingElementX(&result, "a,b", "a\\,b", ',', 0, 0, 1));
    EXPECT_EQ(0, result);
    const std::string longName(300, 'q');
    const std::string list = "x," + longName;
    ASSERT_EQ(1, REDAString_hasMatchingElementX(&result, list.c_str(), "q*", ',', 0, 0, 1));
    EXPECT_EQ(1, result);
    ASSERT_EQ(1, REDAString_hasMatchingElementX(&result, list.c_str(), (longName + "r").c_str(),
                                                ',', 0, 0, 1));
    EXPECT_EQ(0, result);
    // Normalised UTF-8: a composed and a decomposed e-acute are one name.
    ASSERT_EQ(1, REDAString_hasMatchingElementX(&result, "caf\xC3\xA9", "cafe\xCC\x81*", ',',
                                                REDA_STRING_FNM_UTF8, 2, 1));
    EXPECT_EQ(1, result);
}

struct CommonCase {
    const char *p1;
    const char *p2;
    int flags;
    int expected; // 0: a common name exists
};

TEST(PatternIntersection, Cases) {
    const int fold = REDA_STRING_FNM_CASEFOLD;
    const CommonCase cases[] = {
        {"a/*", "a/b", 0, 0},      {"a/*", "b/*", 0, 1},      {"abc", "abc", 0, 0},
        {"abc", "ABC", fold, 0},   {"abc", "ABC", 0, 1},      {"*.txt", "a*.txt", 0, 0},
        {"*.txt", "*.doc", 0, 1},  {"[a-c]", "[b-z]", 0, 0},  {"[a-c]", "[d-f]", 0, 1},
        {"[!a-c]", "[a-c]", 0, 1}, {"[!a-c]", "[b-d]", 0, 0}, {"[abc]", "[cde]", 0, 0},
        {"[!abc]", "[abc]", 0, 1}, {"[!a]", "[ab]", 0, 0},    {"[!ab]", "[a]", 0, 1},
        {"[a-c]", "[!abc]", 0, 1}, {"[a-c]", "[xby]", 0, 0},  {"[!a]", "[!b]", 0, 0},
        {"[A-C]", "[b]", fold, 0}, {"[ab", "a", 0, 1},        {"[ab", "[ab]", 0, 1},
        {"?", "/", 0, 0},          {"a*", "a", 0, 0},         {"a", "a*", 0, 0},
        {"ab", "a", 0, 1},         {"a", "ab", 0, 1},         {"a?", "ab", 0, 0},
        {"*x", "[ab]x", 0, 0},     {"*x", "[ab]y", 0, 1},     {"*b", "[ab]", 0, 0},
        {"*c", "[ab]", 0, 1},      {"a*/x", "ab/x", 0, 0},    {"a*/x", "ab/y", 0, 1},
        {"[a]b", "?b", 0, 0},      {"[a]b", "ab", 0, 0},      {"[a]b", "cb", 0, 1},
    };
    for (const CommonCase &c : cases) {
        int flags = c.flags;
        EXPECT_EQ(c.expected, REDAString_isCommonPattern(c.p1, c.p2, &flags))
            << c.p1 << " vs " << c.p2;
    }
}

TEST(PatternIntersection, Brackets) {
    const char *a = "[a-c]x";
    const char *b = "[!a-c]y";
    const char *ca = a;
    const char *cb = b;
    EXPECT_EQ(0, REDAString_rangeIntersect(&ca, &cb, 0));
    EXPECT_STREQ("x", ca);
    EXPECT_STREQ("y", cb);
    EXPECT_EQ(1, REDAString_intervalToIntervalIntersect(1, 5, 0, 5, 9, 0));
    EXPECT_EQ(0, REDAString_intervalToIntervalIntersect(1, 4, 0, 5, 9, 0));
    EXPECT_EQ(0, REDAString_intervalToIntervalIntersect(5, 9, 1, 5, 9, 0));
    EXPECT_EQ(1, REDAString_intervalToIntervalIntersect(4, 9, 1, 5, 9, 0));
    const char *list = "abc]";
    EXPECT_EQ(1, REDAString_intervalToListIntersect('b', 'z', 0, list, list + 3, 0));
    EXPECT_EQ(0, REDAString_intervalToListIntersect('a', 'c', 1, list, list + 3, 0));
    EXPECT_EQ(1, REDAString_intervalToListIntersect('a', 'd', 1, list, list + 3, 0));
    // Huge negated intervals stop at the first non-member.
    EXPECT_EQ(1, REDAString_intervalToListIntersect(1, 0x7FFFFFFF, 1, list, list + 3,
                                                    REDA_STRING_FNM_UTF8));
    EXPECT_EQ(0, REDAString_matchTokenSuffix("*.txt", "a.doc", 0) == 0 ? 1 : 0);
}

TEST(PatternIntersection, Lists) {
    int flags = REDA_STRING_FNM_QUOTED_LIST | REDA_STRING_FNM_PATHNAME;
    EXPECT_EQ(0, REDAString_hasIntersectingPattern("'a*'", "'b*'", ',', &flags));
    EXPECT_EQ(1, REDAString_hasIntersectingPattern("'a*'", "'a*,b*'", ',', &flags));
}

} // namespace
