// Log lines: headers, masks, truncation, composition and the fatal path.
#include "log/log_common.h"
#include "log/log_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

class LogLine : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
            saved_[i] = MOXLog_printMask[i];
        }
        MOXLog_registerOnMessageMethod(capture);
    }
    void TearDown() override {
        MOXLog_registerOnMessageMethod(nullptr);
        for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
            MOXLog_printMask[i] = saved_[i];
        }
    }
    uint32_t saved_[MOX_LOG_LEVEL_INDEX_COUNT];
};

TEST_F(LogLine, DefaultErrorLineIsFunctionColonText) {
    const int n = MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL,
                                                MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "a/b.c", 12,
                                                "REDAThing_do", &MOX_LOG_CREATION_FAILURE_s, "x");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "REDAThing_do:!create x\n");
    EXPECT_EQ(n, static_cast<int>(g_lines[0].line.size()));
    EXPECT_EQ(g_lines[0].messageId, 0x03000013);
    EXPECT_EQ(g_lines[0].levelIndex, 1);
}

TEST_F(LogLine, PrefixTemplateWithFreeText) {
    MOXLogMessageParamString_printWithParams(
        MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "f.c", 1, "fn",
        &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "module separator to fully-qualified name");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "fn:FAILED TO ADD | module separator to fully-qualified name\n");
    EXPECT_EQ(g_lines[0].messageId, 0x0200002D);
}

} // namespace
