// Log lines: headers under every print-mask combination, the 1023-character
// rule, composed and chunked texts, facilities, hooks and the fatal path.
#include "log/log_common.h"
#include "log/log_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// One call of the log hook, kept by value. The text goes into a std::string so a test can compare
// it after the print call has returned, without relying on the logger's buffer.
struct Delivered {
    unsigned int filter;
    int levelIndex;
    int module;
    int messageId;
    int facility;
    std::string line;
};

std::vector<Delivered> g_lines;

int capture(unsigned int filter, int levelIndex, int module, int messageId, int facility,
            const char *line) {
    g_lines.push_back({filter, levelIndex, module, messageId, facility, line ? line : ""});
    return 0;
}

struct BacktraceCall {
    int firstFrame;
    int mode;
    int fromSigsegv;
};
// Filled by recordBacktrace in call order, so index 0 belongs to the first message that asked for
// a backtrace. SetUp empties it along with the history counter.
std::vector<BacktraceCall> g_backtraces;
int g_historyCalls;

void recordBacktrace(int firstFrame, int mode, int fromSigsegv) {
    g_backtraces.push_back({firstFrame, mode, fromSigsegv});
}
void recordHistory() {
    ++g_historyCalls;
}

// The format ends its own line, and the id shows up in headers as lower-case hex without the
// leading zero: 0x020D1001 prints as MOX0x20d1001.
const MOXLogMessage kModuleMessage = {0x020D1001, "pres says %s\n"};

// Saves and restores every process-wide word the tests change.
class LogTest : public ::testing::Test {
  protected:
    // Runs before each test body: the records start empty and the masks are read before the test
    // can change them. From here until TearDown the lines go to capture and not to standard
    // output.
    void SetUp() override {
        g_lines.clear();
        g_backtraces.clear();
        g_historyCalls = 0;
        for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
            savedMasks_[i] = MOXLog_getPrintMaskByLogLevel(i);
        }
        MOXLog_registerOnMessageMethod(capture);
    }
    // Undoes what the tests set, so that a test may rely on the masks in force without installing
    // them. Several do: "fn:" is expected at the exception and warning levels with no mask set in
    // the test.
    void TearDown() override {
        MOXLog_registerOnMessageMethod(nullptr);
        for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
            MOXLog_setPrintMaskByLogLevel(savedMasks_[i], i);
        }
        // The listener, its data and the two diagnostic hooks are cleared here because a test may
        // have pointed them at its own locals or counters, which must not be used by a later test.
        MOXLog_logBacktrace = nullptr;
        MOXLog_logFunctionHistory = nullptr;
        MOXLog_setOnFatalErrorListener(nullptr, nullptr);
        MOXLog_abortOnFatalError = 0;
        // Put back as a literal, not from a saved copy. ContactMessagesNameTheConfiguredAddress
        // expects this same text in its first line, so the two must be changed together.
        MOXLog_g_supportContact = "support@pavocore.invalid";
    }
    uint32_t savedMasks_[MOX_LOG_LEVEL_INDEX_COUNT];
};

// --- Headers -------------------------------------------------------------

struct HeaderCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char *name;
    int levelBit;
    uint32_t printMask; // installed for the level's index
    // Combined with the installed mask by AND: 0x3F with filter 0x13 leaves 0x13, which prints
    // function, id and text.
    unsigned int filter;
    const char *file;
    const char *method;
    // The whole line, byte for byte. An empty string still means one call of the hook with an
    // empty line, not the absence of a call.
    const char *expected;
};

constexpr unsigned kAll = MOX_LOG_PRINT_FORMAT_MASK_ALL;

// The rows show what each bit prints: 0x01 id, 0x02 text, 0x04 module, 0x08 file, 0x10 function,
// 0x20 line number, 0x10000000 colours. So 0x16 is module, function and text: "Mx0D:fn:pres says
// hi". The order in the line is fixed and does not follow the bit values. The line number brings a
// colon of its own in front, hence ":7:fn:" for 0x32 and the double colon when the file is null.
const HeaderCase kHeaderCases[] = {
    {"defaultError", MOX_LOG_BIT_EXCEPTION, 0x12, kAll, "src/p.c", "fn", "fn:pres says hi\n"},
    {"defaultWarn", MOX_LOG_BIT_WARN, 0x12, kAll, "src/p.c", "fn", "fn:pres says hi\n"},
    {"defaultFatal", MOX_LOG_BIT_FATAL_ERROR, 0x6F, kAll, "src/p.c", "fn",
     "Mx0D:src/p.c:7:MOX0x20d1001:pres says hi\n"},
    {"maskZeroNothing", MOX_LOG_BIT_EXCEPTION, 0x0, kAll, "src/p.c", "fn", ""},
    {"filterZeroNothing", MOX_LOG_BIT_EXCEPTION, 0xFFFFFFFF, 0, "src/p.c", "fn", ""},
    {"noTextBitHeaderAlone", MOX_LOG_BIT_EXCEPTION, 0x10, kAll, "src/p.c", "fn", "fn:"},
    {"idAndText", MOX_LOG_BIT_EXCEPTION, 0x03, kAll, "src/p.c", "fn",
     "MOX0x20d1001:pres says hi\n"},
    {"moduleOnly", MOX_LOG_BIT_EXCEPTION, 0x06, kAll, "src/p.c", "fn", "Mx0D:pres says hi\n"},
    {"moduleFunction", MOX_LOG_BIT_EXCEPTION, 0x16, kAll, "src/p.c", "fn",
     "Mx0D:fn:pres says hi\n"},
    {"fileFunction", MOX_LOG_BIT_EXCEPTION, 0x1E, kAll, "src/p.c", "fn",
     "Mx0D:src/p.c:fn:pres says hi\n"},
    {"fileLineFunction", MOX_LOG_BIT_EXCEPTION, 0x3E, kAll, "src/p.c", "fn",
     "Mx0D:src/p.c:7:fn:pres says hi\n"},
    {"lineFunction", MOX_LOG_BIT_EXCEPTION, 0x32, kAll, "src/p.c", "fn", ":7:fn:pres says hi\n"},
    {"everything", MOX_LOG_BIT_LOCAL, 0x3F, kAll, "src/p.c", "fn",
     "Mx0D:src/p.c:7:fn:MOX0x20d1001:pres says hi\n"},
    {"nullFileAndMethod", MOX_LOG_BIT_EXCEPTION, 0x3F, kAll, nullptr, nullptr,
     "Mx0D::7:MOX0x20d1001:pres says hi\n"},
    {"filterNarrowsMask", MOX_LOG_BIT_REMOTE, 0x3F, 0x13, "src/p.c", "fn",
     "fn:MOX0x20d1001:pres says hi\n"},
    {"debugLevelUsesIndex5", 0x40, 0x02, kAll, "src/p.c", "fn", "pres says hi\n"},
    {"colours", MOX_LOG_BIT_EXCEPTION, 0x1000003F, kAll, "f.c", "fn",
     "\x1b[0;31mMx0D:f.c:7:\x1b[0m\x1b[0;34mfn\x1b[0m:\x1b[0;33mMOX0x20d1001:\x1b[0m"
     "\x1b[1;30mpres says hi\n\x1b[0m"},
    {"coloursFunctionOnly", MOX_LOG_BIT_EXCEPTION, 0x10000012, kAll, "f.c", "fn",
     "\x1b[0;34mfn\x1b[0m:\x1b[1;30mpres says hi\n\x1b[0m"},
};

// Joins the fixture with the table, so each row runs as its own test with its own SetUp and
// TearDown.
class HeaderTest : public LogTest, public ::testing::WithParamInterface<HeaderCase> {};

// Gives the position of the lowest set bit among the first five, and 5 for anything else. 0x02
// gives 1, while 0x40 has none of the five bits and gives 5, the index the debugLevelUsesIndex5
// row needs its mask installed at.
int levelIndexOfBit(int bit) {
    for (int i = 0; i < 5; ++i) {
        if (bit & (1 << i)) {
            return i;
        }
    }
    return 5;
}

// Installs the row's mask at the one index its level uses, prints once and checks both the text
// and the values handed to the hook.
TEST_P(HeaderTest, LineIsExact) {
    const HeaderCase &c = GetParam();
    MOXLog_setPrintMaskByLogLevel(c.printMask, levelIndexOfBit(c.levelBit));
    const int n = MOXLogMessage_printWithParams(c.filter, c.levelBit, MODULE_PRES, c.file, 7,
                                                c.method, &kModuleMessage, "hi");
    ASSERT_EQ(g_lines.size(), 1u);
    const Delivered &d = g_lines[0];
    EXPECT_EQ(d.line, c.expected);
    // The returned count is the length of the delivered line, 0 for an empty one.
    EXPECT_EQ(n, static_cast<int>(d.line.size()));
    // The hook receives the caller's filter as passed, not its intersection with the mask.
    EXPECT_EQ(d.filter, c.filter);
    EXPECT_EQ(d.levelIndex, levelIndexOfBit(c.levelBit));
    EXPECT_EQ(d.module, MODULE_PRES);
    // The id reaches the hook even when the mask keeps it out of the text, as in the defaultError
    // row.
    EXPECT_EQ(d.messageId, 0x020D1001);
    EXPECT_EQ(d.facility, 23);
}

// The name function turns the rows into tests such as Masks/HeaderTest.LineIsExact/defaultError,
// so a failure names its row.
INSTANTIATE_TEST_SUITE_P(Masks, HeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Free-format text is printed even when no header part is selected, unlike a template message,
// which then gives an empty line (maskZeroNothing, filterZeroNothing). The header is emptied in
// three ways: by the mask, by the filter, and by the filter at the fatal level.
TEST_F(LogTest, FreeFormatWithoutHeaderIsBareText) {
    MOXLog_setPrintMaskByLogLevel(0x0, 1);
    MOXLogParamString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, "p.c", 7, "fn",
                                      "bare %d\n", 1);
    MOXLog_setPrintMaskByLogLevel(0xFFFFFFFF, 1);
    MOXLogParamString_printWithParams(0, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, "p.c", 7, "fn",
                                      "bare %d\n", 2);
    // With filter 0 the fatal level's full mask adds no header either. The process goes on because
    // the abort flag is not 1.
    MOXLog_setPrintMaskByLogLevel(0x6F, 0);
    MOXLogParamString_printWithParams(0, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 7, "fn",
                                      "bare %d\n", 3);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].line, "bare 1\n");
    EXPECT_EQ(g_lines[1].line, "bare 2\n");
    EXPECT_EQ(g_lines[2].line, "bare 3\n");
}

// A null template, a template with a null format and a null free format each still deliver the
// header. No newline is added, since the newline would have come from the missing text.
TEST_F(LogTest, MissingTemplateOrFormatLeavesHeaderAlone) {
    const MOXLogMessage noFormat = {0x02040002, nullptr};
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1, "fn",
                                  nullptr);
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1, "fn",
                                  &noFormat);
    MOXLogParamString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1, "fn",
                                      nullptr);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].line, "fn:");
    // Without a template there is no id to report, so the hook gets 0; a template lacking just its
    // format keeps its id, as the next pair shows.
    EXPECT_EQ(g_lines[0].messageId, 0);
    EXPECT_EQ(g_lines[1].line, "fn:");
    EXPECT_EQ(g_lines[1].messageId, 0x02040002);
    EXPECT_EQ(g_lines[2].line, "fn:");
}

// Both diagnostic hooks run once for each of the two messages. The fatal one is expected to use
// mode 2, the exception one mode 0.
TEST_F(LogTest, FatalRunsBacktraceWithFatalMode) {
    MOXLog_logBacktrace = recordBacktrace;
    MOXLog_logFunctionHistory = recordHistory;
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 7, "fn",
                                  &kModuleMessage, "x");
    // 0x52 is the usual 0x12 plus 0x40, the bit that asks for a backtrace at a level that is not
    // fatal. The fatal mask 0x6F used by the first message holds it too.
    MOXLog_setPrintMaskByLogLevel(0x52, 1);
    // The method name matters here: a backtrace requested under this name is expected to arrive
    // with fromSigsegv set to 1, whereas "fn" above gives 0.
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, "p.c", 7,
                                  "MOXOsapiThread_onSigsegvHandler", &kModuleMessage, "x");
    ASSERT_EQ(g_backtraces.size(), 2u);
    EXPECT_EQ(g_backtraces[0].firstFrame, 4);
    EXPECT_EQ(g_backtraces[0].mode, 2);
    EXPECT_EQ(g_backtraces[0].fromSigsegv, 0);
    EXPECT_EQ(g_backtraces[1].mode, 0);
    EXPECT_EQ(g_backtraces[1].fromSigsegv, 1);
    EXPECT_EQ(g_historyCalls, 2);
}

TEST_F(LogTest, HeaderPartThatDoesNotFitIsSkippedNotCut) {
    // Module and its colon take 5 of the 767; the path may use the other 762.
    MOXLog_setPrintMaskByLogLevel(0x0E, 1);
    // The two lengths sit on either side of the limit: 5 + 762 = 767 fits, 5 + 763 = 768 does not.
    const std::string fits(762, 'a');
    const std::string tooLong(763, 'b');
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, fits.c_str(), 7, "fn",
                                  &kModuleMessage, "hi");
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, tooLong.c_str(), 7,
                                  "fn", &kModuleMessage, "hi");
    ASSERT_EQ(g_lines.size(), 2u);
    // The colon before the text comes on top of the 767, so this line has 5 + 762 + 1 = 768
    // characters ahead of "pres".
    EXPECT_EQ(g_lines[0].line, "Mx0D:" + fits + ":pres says hi\n");
    // The module's colon announced the path; the separator before the text
    // still follows.
    EXPECT_EQ(g_lines[1].line, "Mx0D::pres says hi\n");

    // Later parts still go in after a skipped one.
    g_lines.clear();
    // Adds the line number and function to the earlier mask. Both are placed after the path, so
    // they show that skipping one part does not end the header.
    MOXLog_setPrintMaskByLogLevel(0x3E, 1);
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, tooLong.c_str(), 7,
                                  "fn", &kModuleMessage, "hi");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "Mx0D::7:fn:pres says hi\n");
}

// The opening escape takes 7 characters and the reset 4, so the name needs 760 + 11 = 771 of the
// 767. The part is dropped whole: no escape sequence or colon of it remains, while the text keeps
// its own colour.
TEST_F(LogTest, ColouredPartNeedsRoomForItsEscapes) {
    MOXLog_setPrintMaskByLogLevel(0x10000012, 1);
    // 767 leaves room for the name alone but not with its 11 escape characters.
    const std::string name(760, 'f');
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, "f.c", 7, name.c_str(),
                                  &kModuleMessage, "hi");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "\x1b[1;30mpres says hi\n\x1b[0m");
}

// --- Truncation ----------------------------------------------------------

TEST_F(LogTest, OverlongTextIsCutTo1023WithWarningLineFirst) {
    const std::string text(2000, 'x');
    const MOXLogMessage big = {0x02040001, "%s"};
    const int n = MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_WARN, MODULE_REDA, "r.c", 3, "fn",
                                                &big, text.c_str());
    ASSERT_EQ(g_lines.size(), 2u);
    const Delivered &warning = g_lines[0];
    EXPECT_EQ(warning.line, "warning: string too long, truncated to 1024.\n");
    // The warning goes out with filter 0 and its own message id, and without a header, but under
    // the module of the message being cut.
    EXPECT_EQ(warning.filter, 0u);
    EXPECT_EQ(warning.levelIndex, 2);
    EXPECT_EQ(warning.module, MODULE_REDA);
    EXPECT_EQ(warning.messageId, 0x03000031);
    EXPECT_EQ(warning.facility, 23);

    const std::string &line = g_lines[1].line;
    // The parts add up exactly: 3 for "fn:", 1017 of the 2000 x's and 3 for the "..\n" ending make
    // 1023.
    ASSERT_EQ(line.size(), 1023u);
    // Counts the cut line alone; the warning that went before it is not added.
    EXPECT_EQ(n, 1023);
    EXPECT_EQ(line.substr(0, 3), "fn:");
    EXPECT_EQ(line.substr(3, 1017), std::string(1017, 'x'));
    EXPECT_EQ(line.substr(1020), "..\n");
    EXPECT_EQ(g_lines[1].messageId, 0x02040001);
}

// The limit is inclusive: a line of exactly 1023 characters goes out whole and without a warning.
// The template has no newline, so none is expected at the end.
TEST_F(LogTest, TextThatJustFitsIsNotCut) {
    const MOXLogMessage big = {0x02040001, "%s"};
    const std::string text(1020, 'y'); // "fn:" + 1020 = 1023
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_WARN, MODULE_REDA, "r.c", 3, "fn", &big,
                                  text.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "fn:" + text);
}

// With filter 0 there is no "fn:", so 1020 characters of the text stay in front of the
// three-character ending. The level bit and module are 0 here, which the cut does not depend on.
TEST_F(LogTest, FreeFormatOverflowIsCutToo) {
    const std::string text(1500, 'z');
    const int n = MOXLogParamString_printWithParams(0, 0, 0, "f.c", 1, "fn", "%s", text.c_str());
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].messageId, 0x03000031);
    EXPECT_EQ(g_lines[1].line, std::string(1020, 'z') + "..\n");
    EXPECT_EQ(n, 1023);
}

// The reset must survive the cut, or the colour would run on into whatever the terminal shows
// next. It takes the 4 characters before the ending: 1016 + 4 + 3 = 1023.
TEST_F(LogTest, ColouredCutLineResetsColourBeforeItsEnding) {
    MOXLog_setPrintMaskByLogLevel(0x10000012, 1);
    const std::string text(2000, 'x');
    const MOXLogMessage big = {0x02040001, "%s"};
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 3, "fn", &big,
                                  text.c_str());
    ASSERT_EQ(g_lines.size(), 2u);
    const std::string &line = g_lines[1].line;
    ASSERT_EQ(line.size(), 1023u);
    EXPECT_EQ(line.substr(1016), "\x1b[0m..\n");
    // The coloured name, its colon and the text's opening escape fill the first 7 + 2 + 4 + 1 + 7
    // = 21 characters. A search from 30 thus begins inside the x's and must meet no escape before
    // the final reset.
    EXPECT_EQ(line.find('\x1b', 30), 1016u);
}

// --- Free format and composed forms ---------------------------------------

TEST_F(LogTest, FreeFormatHasNoIdAndIgnoresTextBit) {
    // The id bit is set and the text bit is clear, and neither has an effect on the free-format
    // line: no id is printed, and the text is.
    MOXLog_setPrintMaskByLogLevel(0x11, 1); // function and id, no text bit
    const int n = MOXLogParamString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_DISC, "d.c",
                                                    9, "fn", "free %d\n", 5);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "fn:free 5\n");
    EXPECT_EQ(g_lines[0].messageId, 0);
    // "fn:" is 3 characters and "free 5\n" is 7.
    EXPECT_EQ(n, 10);
}

// --- Control bytes in string arguments --------------------------------------

// The text of one free-format line with a header (an empty one: mask 0).
template <typename... A> std::string freeText(unsigned int filter, const char *format, A... args) {
    // Mask 0 removes the header but leaves the filter to the caller. The cases below depend on
    // that difference: with kAll control bytes in arguments are escaped, with filter 0 they pass
    // unchanged.
    MOXLog_setPrintMaskByLogLevel(0x0, 1);
    // One test calls this many times, so earlier lines must go first. The returned string is a
    // copy and stays valid after the next call clears the vector.
    g_lines.clear();
    MOXLogParamString_printWithParams(filter, MOX_LOG_BIT_EXCEPTION, MODULE_DISC, "d.c", 9, "fn",
                                      format, args...);
    return g_lines.empty() ? "<none>" : g_lines.back().line;
}

// Each row gives a format with its arguments and the text that must come out. Control bytes from
// an argument turn into visible sequences such as \n or \x1b, while those written in the format
// itself are kept.
TEST_F(LogTest, StringArgumentsCannotForgeALineOrDriveATerminal) {
    // Bytes of a name that came from a peer, read in place: no terminator.
    const char unterminated[3] = {'\n', 'x', 'y'};
    // The result is held as a string because the table is built completely before the first
    // comparison, and each freeText call discards the lines of the one before.
    struct Case {
        std::string got;
        const char *expected;
    };
    // Width counts the escaped characters: the 4 bytes of the clear-screen sequence become 7, so
    // %-9s adds 2 spaces. Precision counts bytes of the argument: %.3s takes a, newline and b,
    // which print as 4 characters. With %.*s and 2, no byte past the second may be read, since
    // that array has no terminator. Percent signs in an argument are plain text and are not
    // formatted again.
    const Case cases[] = {
        {freeText(kAll, "topic '%s'\n", "Sq\n[FORGED] fn:line"), "topic 'Sq\\n[FORGED] fn:line'\n"},
        {freeText(kAll, "%s|\n", "\x1b[2J\r\a\x7f"), "\\x1b[2J\\r\\x07\\x7f|\n"},
        {freeText(kAll, "%-9s|%3s|\n", "\x1b[2J", "\r"), "\\x1b[2J  | \\r|\n"},
        {freeText(kAll, "%*s|\n", 5, "\r"), "   \\r|\n"},
        {freeText(kAll, "%.3s|\n", "a\nbcdef"), "a\\nb|\n"},
        {freeText(kAll, "%.*s|\n", 2, unterminated), "\\nx|\n"},
        {freeText(kAll, "%s\n", "%n%s\n%s"), "%n%s\\n%s\n"},
        // A newline ending a text that ends the line only ends it (a prefix
        // template takes its newline from its argument); elsewhere it is
        // escaped, even at the end of the text.
        {freeText(kAll, "FAILED TO ADD | %s", "Dispose\n"), "FAILED TO ADD | Dispose\n"},
        {freeText(kAll, "x: %s\n", "a\nb\n"), "x: a\\nb\n\n"},
        {freeText(kAll, "'%s' '%s'\n", "a\n", "b"), "'a\\n' 'b'\n"},
        {freeText(kAll, "%s", "\t\x1b\n"), "\t\\x1b\n"},
        {freeText(kAll, "%d %u %lld %zu %#x %c %5.2f %s %% %s\n", -3, 4u, -5LL, size_t{6}, 255u,
                  'c', 1.5, "a\nb", static_cast<const char *>(nullptr)),
         "-3 4 -5 6 0xff c  1.50 a\\nb % (null)\n"},
        // Texts without control bytes (tabs forge nothing), and the format's
        // own bytes, stay as they are; so do the bare dumps, whose texts are
        // multi-line.
        {freeText(kAll, "a\tb %s\n\tc\n", "pl\tain"), "a\tb pl\tain\n\tc\n"},
        {freeText(0, "%s", "row 1\nrow 2\n"), "row 1\nrow 2\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

// The same escaping has to hold on the other two print paths. Left raw, the newline in the first
// argument would start a second line that looks like a genuine "fn:pres says" entry.
TEST_F(LogTest, TemplateAndComposedFormsEscapeTheirArgumentsToo) {
    MOXLog_setPrintMaskByLogLevel(0x12, 1);
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, "p.c", 7, "fn",
                                  &kModuleMessage, "hi\nfn:pres says forged");
    // The closing quote follows the argument, so its newline is not at the end of the text and is
    // escaped. The one real newline in the expected line is the one added by composing.
    MOXLogMessageParamString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1,
                                             "fn", &MOX_LOG_FAILED_TO_GET_TEMPLATE, "type '%s'",
                                             "T\r\n");
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].line, "fn:pres says hi\\nfn:pres says forged\n");
    EXPECT_EQ(g_lines[1].line, "fn:FAILED TO GET | type 'T\\r\\n'\n");
}

// The length limit applies to the escaped text: 400 bytes would fit easily, but 400 * 4 = 1600
// characters do not, so the warning and the cut line both appear.
TEST_F(LogTest, EscapedTextThatGrowsPastTheLineIsCut) {
    const std::string controls(400, '\x01'); // four times as long once escaped
    MOXLog_setPrintMaskByLogLevel(0x12, 1);
    const int n = MOXLogParamString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_DISC, "d.c",
                                                    9, "fn", "%s\n", controls.c_str());
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].line, MOX_LOG_OVER_SIZE_WARNING.format);
    const std::string &line = g_lines[1].line;
    EXPECT_EQ(n, 1023);
    ASSERT_EQ(line.size(), 1023u);
    EXPECT_EQ(line.substr(0, 11), "fn:\\x01\\x01");
    EXPECT_EQ(line.substr(1020), "..\n");
    // No raw control byte may be left anywhere in the line, including near the cut.
    EXPECT_EQ(line.find('\x01'), std::string::npos);
}

// One composed message: the template supplies the prefix and the id, the caller's format supplies
// the rest. The name serves as test name under the same rules as in HeaderCase.
struct ComposeCase {
    const char *name;
    const MOXLogMessage *message;
    const char *format;
    const char *expected;
    int32_t id;
};

// The result is prefix, " | ", text and one newline. A template with an empty prefix gives no
// separator, a format that already ends in a newline does not get a second one, and an empty
// format still leaves the prefix with its separator.
const ComposeCase kComposeCases[] = {
    {"prefixAndText", &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "module separator to fully-qualified name",
     "FAILED TO ADD | module separator to fully-qualified name\n", 0x0200002D},
    {"emptyPrefix", &MOX_LOG_EMPTY_TEMPLATE, "free", "free\n", 0x02000008},
    {"emptyPrefixNewlineKept", &MOX_LOG_EMPTY_TEMPLATE, "free\n", "free\n", 0x02000008},
    {"emptyFormat", &MOX_LOG_SETTING_TEMPLATE, "", "SETTING | \n", 0x02000020},
    {"renamedPrefix", &MOX_LOG_FAILED_TO_SHUTDOWN_TEMPLATE, "x", "FAILED TO SHUT DOWN | x\n",
     0x02000058},
    {"userPrefix", &MOX_LOG_USER_TEMPLATE, "u", "u\n", 0x02000028},
};

class ComposeTest : public LogTest, public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(ComposeTest, ComposesTemplateSeparatorAndText) {
    const ComposeCase &c = GetParam();
    // Text bit alone, so the expected strings need no header.
    MOXLog_setPrintMaskByLogLevel(0x2, 1);
    // The final 0 matches no conversion, since no format in the table has one; surplus arguments
    // are ignored.
    MOXLogMessageParamString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1,
                                             "fn", c.message, c.format, 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, c.expected);
    EXPECT_EQ(g_lines[0].messageId, c.id);
}

INSTANTIATE_TEST_SUITE_P(Templates, ComposeTest, ::testing::ValuesIn(kComposeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The caller's arguments fill the conversions of the caller's format, after the prefix: "a" goes
// to %s and 7 to %d.
TEST_F(LogTest, ComposedFormatTakesCallerArguments) {
    MOXLogMessageParamString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1,
                                             "fn", &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s #%d", "a",
                                             7);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "fn:FAILED TO GET | a #7\n");
}

// An overlong composed format is refused, in contrast to an overlong text, which is cut. The
// prefix takes 16 characters, and 16 + 1008 = 1024.
TEST_F(LogTest, ComposedFormatThatDoesNotFitIsRefused) {
    // "FAILED TO ADD | " and 1008 characters leave no room for the newline.
    const std::string format(1008, 'q');
    const int refused = MOXLogMessageParamString_printWithParams(
        kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1, "fn", &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
        format.c_str(), 0);
    // The caller sees 0, and the message itself is not delivered. A fixed diagnostic line takes
    // its place, at index 5 with filter 0 and id 0, not at the caller's level.
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "MOXLog_snprintf failed\n");
    EXPECT_EQ(g_lines[0].levelIndex, 5);
    EXPECT_EQ(g_lines[0].messageId, 0);
    EXPECT_EQ(g_lines[0].filter, 0u);
}

// The contact is looked up when the message is printed, so changing it between two calls changes
// the next line.
TEST_F(LogTest, ContactMessagesNameTheConfiguredAddress) {
    MOXLog_setPrintMaskByLogLevel(0x3, 1);
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, 0, "f.c", 1, "fn",
                                  &MOX_LOG_ANY_CONTACT_SUPPORT_s, "bad state");
    // The percent sequences must come out literally. If the contact were pasted into the format,
    // %s and %n would consume arguments that were not passed.
    MOXLog_g_supportContact = "help%s%n@example.invalid";
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, 0, "f.c", 1, "fn",
                                  &MOX_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s, "feature");
    // A null contact is printed as nothing; the sentence around it stays.
    MOXLog_g_supportContact = nullptr;
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, 0, "f.c", 1, "fn",
                                  &MOX_LOG_ANY_CONTACT_SUPPORT_s, "no address");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].line,
              "MOX0x3000007:bad state. For assistance, please contact support@pavocore.invalid.\n");
    EXPECT_EQ(g_lines[1].line, "MOX0x300002c:feature is not supported. For assistance, please "
                               "contact help%s%n@example.invalid.\n");
    EXPECT_EQ(g_lines[2].line, "MOX0x3000007:no address. For assistance, please contact .\n");
}

// --- Long texts -------------------------------------------------------------

TEST_F(LogTest, LongTextGoesOutInChunks) {
    std::string text;
    // A repeating alphabet makes a chunk that starts at the wrong place visible. Since 1022 is 39
    // * 26 + 8, the second chunk must begin with 'i'.
    for (int i = 0; i < 3000; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    // The length passed includes the terminator, hence size() + 1; a range without one is refused,
    // as LongTextRefusals shows. The result is the sum over the chunks without the terminator.
    const int n =
        MOXLogString_printWithParams(0, MOX_LOG_BIT_LOCAL, MODULE_REDA, "r.c", 1, "fn",
                                     text.c_str(), static_cast<unsigned>(text.size() + 1));
    EXPECT_EQ(n, 3000);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].line, text.substr(0, 1022));
    EXPECT_EQ(g_lines[1].line, text.substr(1022, 1022));
    EXPECT_EQ(g_lines[2].line, text.substr(2044));
    // The level index follows the level bit, but the chunks carry module 0 although MODULE_REDA
    // was passed.
    for (const Delivered &d : g_lines) {
        EXPECT_EQ(d.levelIndex, 3);
        EXPECT_EQ(d.module, 0);
        EXPECT_EQ(d.filter, 0u);
    }
}

// The 1021 characters and their terminator make up the length 1022, and the result leaves the
// terminator out.
TEST_F(LogTest, LongTextUpTo1022IsOneLine) {
    const std::string text(1021, 'k');
    const int n = MOXLogString_printWithParams(0, MOX_LOG_BIT_LOCAL, MODULE_REDA, "r.c", 1, "fn",
                                               text.c_str(), 1022);
    EXPECT_EQ(n, 1021);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, text);
}

// With a header selected, the header becomes a line of its own in front of the text. That line
// carries the caller's module.
TEST_F(LogTest, LongTextWithHeaderLineFirst) {
    const std::string text = "body";
    MOXLogString_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "r.c", 1, "fn",
                                 text.c_str(), 5);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].line, "fn:");
    EXPECT_EQ(g_lines[0].module, MODULE_REDA);
    EXPECT_EQ(g_lines[1].line, "body");
}

// The length is an upper bound, and printing ends at the first NUL: of 5000 bytes 1500 are sent,
// as 1022 + 478. The zeros behind them must not produce further lines.
TEST_F(LogTest, LongTextShorterThanLengthStopsAtItsEnd) {
    std::string buffer(5000, '\0');
    std::memset(buffer.data(), 'm', 1500);
    const int n =
        MOXLogString_printWithParams(0, MOX_LOG_BIT_LOCAL, 0, "r.c", 1, "fn", buffer.data(), 5000);
    EXPECT_EQ(n, 1500);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[1].line, std::string(478, 'm'));
}

TEST_F(LogTest, LongTextRefusals) {
    // Deliberately without a terminator. The length of 4 in the call below bounds the search for
    // one, so it must not exceed the array's size.
    const char noNul[4] = {'a', 'b', 'c', 'd'};
    // Each refusal returns 0 and delivers one diagnostic line without a header, even though the
    // filter is kAll.
    EXPECT_EQ(MOXLogString_printWithParams(kAll, 2, 0, "f", 1, "fn", nullptr, 10), 0);
    EXPECT_EQ(MOXLogString_printWithParams(kAll, 2, 0, "f", 1, "fn", "x", 0), 0);
    EXPECT_EQ(MOXLogString_printWithParams(kAll, 2, 0, "f", 1, "fn", noNul, 4), 0);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].line, "string is NULL\n");
    EXPECT_EQ(g_lines[1].line, "length is 0\n");
    EXPECT_EQ(g_lines[2].line, "string doesn't contain NUL within the first 4 bytes\n");
    // The diagnostic goes out at index 5, not at index 1, which the caller's level bit 2 stands
    // for.
    EXPECT_EQ(g_lines[2].levelIndex, 5);
}

// --- Print masks, formatting helpers, facilities ---------------------------

TEST_F(LogTest, PrintMaskOperations) {
    EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(0), 0x6Fu);
    EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(9), 0x12u);
    EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(-1), 0x12u);
    // Setting the common mask covers the indexes from 1 up and leaves the fatal level at 0x6F, so
    // a quieter general setting does not strip fatal messages.
    MOXLog_setPrintMask(0x3);
    EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(0), 0x6Fu);
    for (int i = 1; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
        EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(i), 0x3u);
    }
    // Adds bits to those already set: 0x3 with 0x10000000 gives 0x10000003. The fatal level is
    // again left alone.
    MOXLog_appendPrintMask(0x10000000);
    EXPECT_EQ(MOXLog_getPrintMask(), 0x10000003u);
    EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(0), 0x6Fu);
    // Writes to 6 and -1 must be ignored; the last check would show a stray change at index 5.
    // Index 0 does change, because it is named explicitly.
    MOXLog_setPrintMaskByLogLevel(0x1, 6);
    MOXLog_setPrintMaskByLogLevel(0x1, -1);
    MOXLog_setPrintMaskByLogLevel(0x7, 0);
    EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(0), 0x7u);
    EXPECT_EQ(MOXLog_getPrintMaskByLogLevel(5), 0x10000003u);
}

// A null buffer of size 0 asks for the length needed, 6 for "abc-42". A real buffer that is too
// small gives -1, where standard snprintf would return the full length; the text is still cut and
// terminated, so 6 bytes hold "abcde".
TEST(LogFormat, SnprintfReportsNeedFitAndOverflow) {
    char buf[6];
    EXPECT_EQ(MOXLog_snprintf(nullptr, 0, "%s-%d", "abc", 42), 6);
    EXPECT_EQ(MOXLog_snprintf(buf, sizeof buf, "%s", "abcde"), 5);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(MOXLog_snprintf(buf, sizeof buf, "%s", "abcdef"), -1);
    EXPECT_STREQ(buf, "abcde");
    // Size 0 counts as a length query just with a null buffer; with a real one it is an overflow.
    EXPECT_EQ(MOXLog_snprintf(buf, 0, "%s", "a"), -1);
}

struct FacilityCase {
    int module;
    int messageId;
    int facility;
};

// The message id is looked at before the module: module 0x300000 gives 1 with id 0x02000028 but 22
// with an ordinary id. Without a special id, the listed modules give 22 and others, such as
// 0x310000, give 23.
TEST(LogFacility, FacilityOfMessage) {
    const FacilityCase cases[] = {
        {MODULE_PRES, 0x02000028, 1},
        {0x300000, 0x02000028, 1},
        {MODULE_PRES, 0x03000040, 10},
        {0x300000, 0x020D0001, 22},
        {0x170000, 0, 22},
        {0x1C0000, 0, 22},
        {0x280000, 0, 22},
        {0x290000, 0, 22},
        {0x2B0000, 0, 22},
        {0x320000, 0, 22},
        {MODULE_PRES, 0x020D0001, 23},
        {0, 0, 23},
        {0x310000, 0, 23},
    };
    for (const FacilityCase &c : cases) {
        EXPECT_EQ(MOXLogMessage_getFacility(c.module, c.messageId), c.facility)
            << std::hex << c.module << " " << c.messageId;
    }
}

// Checks that the rule of FacilityOfMessage also reaches the hook on each of the three print
// paths. Free format has id 0, so there the module decides and 0x300000 gives 22.
TEST_F(LogTest, DeliveredFacilityFollowsTemplate) {
    MOXLogMessageParamString_printWithParams(kAll, 2, MODULE_REDA, "f", 1, "fn",
                                             &MOX_LOG_USER_TEMPLATE, "u");
    MOXLogMessage_printWithParams(kAll, 2, MODULE_REDA, "f", 1, "fn", &MOX_LOG_SECURITY_EVENT_s,
                                  "s");
    MOXLogParamString_printWithParams(kAll, 2, 0x300000, "f", 1, "fn", "p");
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0].facility, 1);
    EXPECT_EQ(g_lines[1].facility, 10);
    EXPECT_EQ(g_lines[2].facility, 22);
}

TEST(LogMisc, SmallOperations) {
    // Level n maps to bit n, so 3 gives 0x8. Values outside the range, negative or huge, end at
    // 0x80, the bit of level 7, and must not be used as a shift count.
    const int severities[][2] = {{0, 0x1},  {3, 0x8},   {6, 0x40},
                                 {7, 0x80}, {-1, 0x80}, {INT_MAX, 0x80}};
    for (const auto &s : severities) {
        EXPECT_EQ(MOXSyslog_getInstrumentBitFromSyslogLevel(s[0]), s[1]) << s[0];
    }
    // The middle value has its top and bottom bits set, so a count that loses the sign bit or
    // stops one short fails.
    EXPECT_EQ(MOXLog_getEnabledBitCount(0), 0);
    EXPECT_EQ(MOXLog_getEnabledBitCount(0x80000001u), 2);
    EXPECT_EQ(MOXLog_getEnabledBitCount(0xFFFFFFFFu), 32);
    EXPECT_EQ(MOXLog_AllocateWindowsConsole(), 1);
    EXPECT_EQ(MOXLog_onAssertBreakpoint(nullptr, nullptr), -1);
    MOXLog_flush();
}

// A null hook selects the default printer; it does not silence the log. TearDown relies on this to
// detach capture.
TEST_F(LogTest, RegisteringNullRestoresStandardOutput) {
    MOXLog_registerOnMessageMethod(nullptr);
    EXPECT_EQ(MOXLog_onMessage, MOXLog_getDefaultOnMessageMethod());
    ::testing::internal::CaptureStdout();
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, "p.c", 1, "fn",
                                  &kModuleMessage, "out");
    // The default printer must accept a null line and write nothing for it, since the captured
    // output holds the first message alone.
    MOXLog_getDefaultOnMessageMethod()(0, 1, 0, 0, 23, nullptr);
    MOXLog_flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fn:pres says out\n");
    EXPECT_TRUE(g_lines.empty());
}

// The default printer's line is in the file behind a fully buffered
// standard output before the process ends without flushing its streams, as
// a crash or an abort does.
TEST_F(LogTest, TheDefaultPrinterHandsEachLineToTheOutputAtOnce) {
    // A writable array, because mkstemp replaces the X's in place; unlink later needs the
    // resulting name.
    char path[] = "/tmp/pavo-log-flush-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Must come before fork. Output still pending in the buffer would be copied into the child and
    // could end up in the file ahead of the expected line.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Full buffering with 4096 bytes means that neither the newline nor the 15 characters of
        // the line cause a write by themselves. The text reaches the file just if the printer
        // flushes.
        if (dup2(fd, STDOUT_FILENO) < 0 || std::setvbuf(stdout, nullptr, _IOFBF, 4096) != 0) {
            // A distinct status, so that a failed preparation is reported by the exit check and
            // not mistaken for a missing line.
            _exit(2);
        }
        MOXLog_getDefaultOnMessageMethod()(0, 1, 0, 0, 0, "before the end\n");
        // _exit leaves the stdio buffers unwritten, which imitates a crash, and also keeps the
        // child from returning into the test runner.
        _exit(0);
    }
    int status = 0;
    // The file may be read only after the child has ended.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char text[64] = {};
    // Reads from offset 0 explicitly: the descriptor shares its file position with the child's
    // standard output, so a plain read would start behind the text the child wrote.
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    unlink(path);
    // pread may return -1, which must not be converted to a huge size; an empty string then fails
    // the comparison.
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), "before the end\n");
}

// --- Guarded calls -----------------------------------------------------------

int g_evaluations;
// Counts how often it is called, which reveals whether a guarded call evaluated its arguments.
const char *evaluated() {
    ++g_evaluations;
    return "arg";
}

// A message passes when its level bit is in the instrumentation mask and its submodule bits
// overlap the enabled ones. The check has to come before the arguments are evaluated, so a
// disabled call costs no more than the test of the masks.
TEST_F(LogTest, GuardedCallEvaluatesNothingWhenDisabled) {
    g_evaluations = 0;
    uint32_t instrumentation = MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION;
    uint32_t submodules = 0x4;
    // Fails on the level: the submodule 0x4 is enabled, but the warning bit is not.
    MOXLog_logMessage(instrumentation, submodules, MOX_LOG_BIT_WARN, 0x4, MODULE_REDA,
                      &MOX_LOG_ANY_s, evaluated());
    // Fails on the submodule: 0x8 has no bit in common with 0x4, though the level is enabled.
    MOXLog_logMessage(instrumentation, submodules, MOX_LOG_BIT_EXCEPTION, 0x8, MODULE_REDA,
                      &MOX_LOG_ANY_s, evaluated());
    MOXLog_logParamString(instrumentation, submodules, MOX_LOG_BIT_WARN, 0x4, MODULE_REDA, "%s",
                          evaluated());
    EXPECT_EQ(g_evaluations, 0);
    EXPECT_TRUE(g_lines.empty());
    // One shared bit is enough: 0xC and 0x4 overlap in 0x4. The argument must then be evaluated
    // exactly once.
    MOXLog_logMessage(instrumentation, submodules, MOX_LOG_BIT_EXCEPTION, 0xC, MODULE_REDA,
                      &MOX_LOG_ANY_s, evaluated());
    EXPECT_EQ(g_evaluations, 1);
    ASSERT_EQ(g_lines.size(), 1u);
    // TestBody is the name GoogleTest gives the function holding a test's body, so the macro takes
    // the method name from the place of the call.
    EXPECT_EQ(g_lines[0].line, "TestBody:arg\n");
}

// --- Fatal path --------------------------------------------------------------

struct FatalProbe {
    int calls;
    // Size of g_lines at the latest call; it shows whether the message was delivered before or
    // after the listener ran.
    size_t linesAtCall;
};

void fatalListener(void *data) {
    auto *probe = static_cast<FatalProbe *>(data);
    ++probe->calls;
    probe->linesAtCall = g_lines.size();
}

// Target of the attempted replacement. Its count stays 0 as long as the attempt is ignored.
FatalProbe g_otherProbe;
// Counts the call through fatalListener, then tries to install another listener from inside the
// running one.
void replacingListener(void *data) {
    fatalListener(data);
    // Ignored: the listener is running.
    MOXLog_setOnFatalErrorListener(fatalListener, &g_otherProbe);
}

// An exception message does not start the listener; a fatal one does, in template as well as free
// format. Since the calls return, the abort flag must be 0 here.
TEST_F(LogTest, FatalListenerRunsAfterDeliveryAndReturns) {
    FatalProbe probe{};
    MOXLog_setOnFatalErrorListener(fatalListener, &probe);
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_EXCEPTION, MODULE_PRES, "p.c", 1, "fn",
                                  &kModuleMessage, "not fatal");
    EXPECT_EQ(probe.calls, 0);
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 1, "fn",
                                  &kModuleMessage, "fatal");
    MOXLogParamString_printWithParams(kAll, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 1, "fn",
                                      "free fatal\n");
    EXPECT_EQ(probe.calls, 2);
    // The third line is the fatal one just printed, so delivery comes before the listener: one
    // exception line and two fatal ones.
    EXPECT_EQ(probe.linesAtCall, 3u);
    EXPECT_EQ(MOXLog_onFatalErrorListenerData, &probe);
}

TEST_F(LogTest, ListenerCannotBeReplacedWhileRunning) {
    FatalProbe probe{};
    // A global, so an earlier run in the same process could have left a count in it.
    g_otherProbe = {};
    MOXLog_setOnFatalErrorListener(replacingListener, &probe);
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 1, "fn",
                                  &kModuleMessage, "fatal");
    // The second message is what proves the point. Had the replacement taken hold during the
    // first, this one would go to g_otherProbe and the counts would be 1 and 1.
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 1, "fn",
                                  &kModuleMessage, "fatal");
    EXPECT_EQ(probe.calls, 2);
    EXPECT_EQ(g_otherProbe.calls, 0);
}

using LogDeathTest = LogTest;

// Needed by the death test, which matches the standard error of a child process; lines stored by
// capture would vanish with that child.
int toStderr(unsigned int, int, int, int, int, const char *line) {
    return std::fputs(line, stderr);
}

// Named through the alias because GoogleTest runs suites ending in DeathTest before the others.
TEST_F(LogDeathTest, FatalAbortsWhenAsked) {
    // In this style the child starts the test program anew and runs just this test, so it does not
    // inherit threads or state from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MOXLog_registerOnMessageMethod(toStderr);
            MOXLog_abortOnFatalError = 1;
            MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 7,
                                          "fn", &kModuleMessage, "last words");
        },
        "MOX0x20d1001:pres says last words");
    // A value other than 1 does not abort.
    MOXLog_abortOnFatalError = 2;
    // The hook and the flag set inside EXPECT_DEATH changed the child alone. Here capture is still
    // installed, and the single recorded line is this one.
    MOXLogMessage_printWithParams(kAll, MOX_LOG_BIT_FATAL_ERROR, MODULE_PRES, "p.c", 7, "fn",
                                  &kModuleMessage, "survives");
    EXPECT_EQ(g_lines.size(), 1u);
}

} // namespace
