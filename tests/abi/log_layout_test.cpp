// Layouts of the log module's records and tables that outer libraries read.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "log/log_log.h"
#include "log/log_mask.h"

TEST(Layout, LogMessageRecord) {
    static_assert(offsetof(MOXLogMessage, id) == 0);
    static_assert(sizeof(MOXLogMessage::id) == 4);
    static_assert(offsetof(MOXLogMessage, format) == 8);
    static_assert(sizeof(MOXLogMessage) == 16);
    static_assert(sizeof(MOXLog_printMask) == MOX_LOG_LEVEL_INDEX_COUNT * sizeof(uint32_t));
    static_assert(sizeof(MOXLog_g_categoryMask) == 33 * sizeof(int32_t));
    static_assert(sizeof(MOXLogCategory_g_label) == MOX_LOG_CATEGORY_COUNT * sizeof(const char *));
    SUCCEED();
}
