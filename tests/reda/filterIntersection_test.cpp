// Filter expressions: parsing into rows, the numeric table and MATCH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reda/reda_pattern.h"
#include "reda/reda_string.h"
#include "redaTestLog.h"

namespace {

// The rows of a parsed expression as "name op value[/second]" joined by ' '.
std::vector<std::string> rowsOf(const REDASQLExpressionNode *tree) {
    // The parser hands back a two-level list: nextRow leads from one OR alternative to the next,
    // and next leads through the terms that are ANDed inside a row. Only the first term of a row
    // is used to reach the following row.
    std::vector<std::string> rows;
    for (const REDASQLExpressionNode *row = tree; row != nullptr; row = row->nextRow) {
        std::string text;
        for (const REDASQLExpressionNode *t = row; t != nullptr; t = t->next) {
            if (!text.empty())
                text += " ";
            // The operator is printed as its number with no separator, so "p = 1" becomes p01:
            // name p, code 0, value 1. The expected strings below therefore pin the numeric codes
            // too, such as 6 for BETWEEN and 7 for MATCH.
            text += std::string(t->name) + std::to_string(t->operatorCode) + t->value;
            // Only a range carries a second operand; "x BETWEEN 1 AND 5" comes out as x61/5.
            if (t->secondValue != nullptr)
                text += std::string("/") + t->secondValue;
        }
        rows.push_back(text);
    }
    return rows;
}

// An empty rows list marks an expression that the parser has to refuse.
struct ParseCase {
    const char *expression;
    std::vector<std::string> rows;
};

// Parsing multiplies AND out over OR until only ORed rows of ANDed terms remain. AND binds tighter
// than OR: in "p = 1 OR q = 2 AND (r = 3 OR s = 4)" the group multiplies q alone and p01 stays a
// row of its own. When two groups meet, the left rows are repeated for each term of the right
// group, which fixes the order p r, q r, p s, q s. Keyword case and runs of blanks make no
// difference, while quotes stay part of the value.
TEST(FilterParse, RowsOfTheNormalForm) {
    const ParseCase cases[] = {
        {"p = 1", {"p01"}},
        {"p = 1 AND q <> 2", {"p01 q12"}},
        {"p = 1 OR q > 2", {"p01", "q22"}},
        {"p = 1 AND (q = 2 OR r = 3) AND s = 4", {"p01 q02 s04", "p01 r03 s04"}},
        {"(p = 1 OR q = 2) AND r = 3", {"p01 r03", "q02 r03"}},
        {"p = 1 OR q = 2 AND (r = 3 OR s = 4)", {"p01", "q02 r03", "q02 s04"}},
        {"( p = 1 OR q = 2 ) AND r = 3", {"p01 r03", "q02 r03"}},
        {"(p = 1 OR q = 2) AND (r = 3 OR s = 4)", {"p01 r03", "q02 r03", "p01 s04", "q02 s04"}},
        {"x BETWEEN 1 AND 5", {"x61/5"}},
        {"x between 1 and   5 or y match 'a*'", {"x61/5", "y7'a*'"}},
        {"a   >=   7", {"a47"}},
        {"a <= 7", {"a57"}},
        {"a < 7)", {}},
    };
    for (const ParseCase &c : cases) {
        // Starting from null lets the refusal branch check that no tree is left for the caller to
        // free.
        REDASQLExpressionNode *tree = nullptr;
        const int ok = REDAString_parseSQLExpression(&tree, c.expression, ' ', nullptr);
        if (c.rows.empty()) {
            EXPECT_EQ(0, ok) << c.expression;
            EXPECT_EQ(nullptr, tree);
            continue;
        }
        ASSERT_EQ(1, ok) << c.expression;
        EXPECT_EQ(c.rows, rowsOf(tree)) << c.expression;
        // A successful parse gives the tree to the caller, so each accepted case frees its own.
        REDAString_freeSQLExpressionTree(tree);
    }
}

// A refusal has three visible effects: result 0, a null tree and a logged reason. Balanced input
// can be refused too, since "((x = 1))" nests parentheses one level too deep, and %0 is refused
// here because a null parameter set is passed.
TEST(FilterParse, RefusalsAreLogged) {
    redatest::LogCapture log;
    const struct {
        const char *expression;
        const char *message;
    } cases[] = {
        {"x", "syntax error partial term"},
        {"x =", "syntax error missing operand"},
        {"x != 1", "syntax error no match for opcode"},
        {"x BETWEEN 1 5", "syntax error missing AND from BETWEEN range"},
        {"((x = 1))", "parenthesis complexity exceeded for match"},
        {"x = 1 NOT y = 2", "NOT connector unsupported"},
        {"x = 1 XOR y = 2", "no match for connector verb"},
        {"x = 1)", "unmatched parenthesis"},
        {"x = 1 AND ", "syntax error partial term"},
        {"x = %0", "publisher filter does not support parameters"},
    };
    for (const auto &c : cases) {
        // Two cases expect the same "partial term" message, so text left from an earlier case
        // could hide a missing one.
        log.clear();
        REDASQLExpressionNode *tree = nullptr;
        EXPECT_EQ(0, REDAString_parseSQLExpression(&tree, c.expression, ' ', nullptr))
            << c.expression;
        EXPECT_EQ(nullptr, tree);
        EXPECT_TRUE(log.contains(c.message)) << c.expression << ": " << log.all();
    }
}

TEST(FilterParse, ParametersAndSizeLimit) {
    redatest::LogCapture log;
    // Parameters lie back to back, each ended by its NUL, and the count of 2 tells how many to
    // read. The escape ends before 'a', which is no octal digit, so the array holds "7" and then
    // "abc".
    const char packed[] = "7\0abc";
    REDASQLExpressionParameters parameters = {packed, 2};
    REDASQLExpressionNode *tree = nullptr;
    // %0 picks "7" and %1 picks "abc", and both ends of the range are filled: code 6, value 7,
    // second value abc.
    ASSERT_EQ(1, REDAString_parseSQLExpression(&tree, "x BETWEEN %0 AND %1", ' ', &parameters));
    EXPECT_EQ(std::vector<std::string>{"x67/abc"}, rowsOf(tree));
    REDAString_freeSQLExpressionTree(tree);
    // With two parameters the valid indexes are 0 and 1, so %2 is the first one out of range. The
    // freed tree pointer is not reset here, so the null check at the end of the test relies on a
    // refused parse writing null itself.
    EXPECT_EQ(0, REDAString_parseSQLExpression(&tree, "x = %2", ' ', &parameters));
    EXPECT_TRUE(log.contains("parameter index exceeds number of parameters"));

    // Distribution that would multiply rows beyond the limit is refused.
    std::string expression = "a = 1";
    // Each group doubles the rows, so twelve of them would turn one row into 2^12 = 4096.
    for (int i = 0; i < 12; ++i)
        expression += " AND (b = 1 OR c = 2)";
    EXPECT_EQ(0, REDAString_parseSQLExpression(&tree, expression.c_str(), ' ', nullptr));
    EXPECT_EQ(nullptr, tree);
}

// The result says whether the text is a number, and the flag tells integers from floats: a decimal
// point with an exponent sets it to 1. The flag is optional, so null is accepted. A second point,
// quotes and a hexadecimal prefix each make the text non-numeric.
TEST(FilterParse, IsNumeric) {
    int isFloat = 0;
    EXPECT_EQ(1, REDAString_isNumeric("123", &isFloat));
    EXPECT_EQ(0, isFloat);
    EXPECT_EQ(1, REDAString_isNumeric("-1.5e+3", &isFloat));
    EXPECT_EQ(1, isFloat);
    EXPECT_EQ(1, REDAString_isNumeric("", nullptr));
    EXPECT_EQ(0, REDAString_isNumeric("1..2", nullptr));
    EXPECT_EQ(0, REDAString_isNumeric("'a'", nullptr));
    EXPECT_EQ(0, REDAString_isNumeric("0x10", nullptr));
}

// An expected 0 means the two filters provably exclude each other; 1 covers both a real overlap
// and a pair that cannot be decided.
struct IntersectCase {
    const char *writer;
    const char *reader;
    int expected;
};

// Filters intersect when some writer row and some reader row do not contradict each other on a
// shared name. "x > 10 AND y = 1" meets "x < 5 OR y = 1" through the second reader row, but with y
// = 2 both reader rows clash and the result is 0. Names compare without regard to case, and
// BETWEEN includes both ends. Expressions the parser refuses, such as "x != 1", count as
// intersecting, so that no data is held back by mistake. 010 is not compared as ten, which would
// have given 0 against 8.
TEST(FilterIntersection, Cases) {
    const IntersectCase cases[] = {
        {"x > 10", "x < 5", 0},
        {"x > 10", "x < 50", 1},
        {"x = 1 OR x = 2", "x = 2", 1},
        {"(x = 1 OR x = 2) AND y = 3", "x = 1", 1},
        {"x = 1 OR x = 2", "x = 3", 0},
        {"x BETWEEN 1 AND 5", "x BETWEEN 6 AND 9", 0},
        {"x BETWEEN 1 AND 5", "x BETWEEN 5 AND 9", 1},
        {"x = 1", "y = 2", 1},
        {"X = 1", "x = 2", 0},
        {"s MATCH 'a*'", "s MATCH 'b*'", 0},
        {"s MATCH 'a*'", "s MATCH 'a*,b*'", 1},
        {"x > 1.5", "x < 1.6", 1},
        {"x > 1.6", "x < 1.5", 0},
        {"x = 'a'", "x = 'b'", 1},
        {"x NOT 1", "x = 1", 1},
        {"((x = 1))", "x = 2", 1},
        {"x != 1", "x = 1", 1},
        {"x = %0", "x = 1", 1},
        {"x = 7", "x <> 7", 0},
        {"x = 7", "x >= 7", 1},
        {"x = 7", "x > 7", 0},
        {"x <= 3", "x >= 4", 0},
        {"x <= 3", "x >= 3", 1},
        {"x < 3", "x BETWEEN 3 AND 9", 0},
        {"x BETWEEN 3 AND 9", "x > 9", 0},
        {"x BETWEEN 3 AND 9", "x >= 9", 1},
        {"x = 010", "x = 8", 1},
        {"x > 10 AND y = 1", "x < 5 OR y = 1", 1},
        {"x > 10 AND y = 1", "x < 5 OR y = 2", 0},
        {"s MATCH 'a*' AND x = 1", "s = 3", 1},
    };
    for (const IntersectCase &c : cases) {
        EXPECT_EQ(c.expected,
                  REDAString_hasIntersectingFilter(c.writer, c.reader, ' ', nullptr, 0, 0, 1))
            << c.writer << " | " << c.reader;
    }
}

TEST(FilterIntersection, ReaderParameters) {
    const char seven[] = "7";
    const char eight[] = "8";
    REDASQLExpressionParameters p7 = {seven, 1};
    REDASQLExpressionParameters p8 = {eight, 1};
    EXPECT_EQ(1, REDAString_hasIntersectingFilter("x = 7", "x = %0", ' ', &p7, 0, 0, 1));
    EXPECT_EQ(0, REDAString_hasIntersectingFilter("x = 7", "x = %0", ' ', &p8, 0, 0, 1));
    // One parameter makes %1 out of range. The reader filter cannot be parsed, so the answer falls
    // back to 1.
    EXPECT_EQ(1, REDAString_hasIntersectingFilter("x = 8", "x = %1", ' ', &p7, 0, 0, 1));
    // Normalised UTF-8 MATCH operands and ISO-8859-1 byte matching.
    EXPECT_EQ(1, REDAString_hasIntersectingFilter("s MATCH 'caf\xC3\xA9'", "s MATCH 'cafe\xCC\x81'",
                                                  ' ', nullptr, 0, 2, 1));
    // The same operands no longer match when compared byte by byte: after "caf" one has C3 and the
    // other 65, the plain letter e. With normalisation both spell the same accented letter, hence
    // the 1 above.
    EXPECT_EQ(0, REDAString_hasIntersectingFilter("s MATCH 'caf\xC3\xA9'", "s MATCH 'cafe\xCC\x81'",
                                                  ' ', nullptr, 1, 0, 1));
}

} // namespace
