// The module log-mask registry: defaults, the three operations of every entry,
// the dependency chain, the service bitmap, the category masks, and masks
// changed while another thread logs.
#include "log/log_common.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

struct MaskEntry {
    const char *name;
    uint32_t *instrumentation;
    uint32_t *submodule;
    void (*getBitmaps)(uint32_t *, uint32_t *);
    void (*setBitmaps)(uint32_t, uint32_t);
    void (*setVerbosity)(uint32_t, int);
    void (*setDependency)(uint32_t);
};

#define MOX_TEST_ENTRY(p)                                                                          \
    {                                                                                              \
#p, &p##_g_instrumentationMask, &p##_g_submoduleMask, p##_getBitmaps, p##_setBitmaps,      \
            p##_setVerbosity, nullptr                                                              \
    }
#define MOX_TEST_CHAIN_ENTRY(p, dependency)                                                        \
    {                                                                                              \
#p, &p##_g_instrumentationMask, &p##_g_submoduleMask, p##_getBitmaps, p##_setBitmaps,      \
            p##_setVerbosity, dependency                                                           \
    }

// In chain order.
const MaskEntry kChain[] = {
    MOX_TEST_CHAIN_ENTRY(VERSLog, VERSLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(DISCLog, DISCLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(PRESLog, PRESLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(PAVO_WriterHistory_Log,
                         PAVO_WriterHistory_Log_set_dependency_instrumentation_mask),
    MOX_TEST_CHAIN_ENTRY(COMMENDLog, COMMENDLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MIGLog, MIGLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXNetioLog, MOXNetioLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXNetioCapLog, MOXNetioCapLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(PAVO_Transport_Log, PAVO_Transport_Log_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXCdrLog, MOXCdrLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXXCdrLog, MOXXCdrLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXEventLog, MOXEventLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXJSONLog, MOXJSONLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXXMLLog, MOXXMLLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(ADVLOGLog, ADVLOGLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(REDALog, REDALog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(PROPERTYLog, PROPERTYLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXClockLog, MOXClockLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(DLDRIVERLog, DLDRIVERLog_setDependencyInstrumentationMask),
    MOX_TEST_CHAIN_ENTRY(MOXOsapiLog, MOXOsapiLog_setDependencyInstrumentationMask),
};
const MaskEntry kServices[] = {
    MOX_TEST_ENTRY(MOXServiceLog00), MOX_TEST_ENTRY(MOXServiceLog01),
    MOX_TEST_ENTRY(MOXServiceLog02), MOX_TEST_ENTRY(MOXServiceLog03),
    MOX_TEST_ENTRY(MOXServiceLog04), MOX_TEST_ENTRY(MOXServiceLog05),
    MOX_TEST_ENTRY(MOXServiceLog06), MOX_TEST_ENTRY(MOXServiceLog07),
    MOX_TEST_ENTRY(MOXServiceLog08),
};
const MaskEntry kOutside[] = {
    MOX_TEST_ENTRY(MOXOutsideLog00), MOX_TEST_ENTRY(MOXOutsideLog01),
    MOX_TEST_ENTRY(MOXOutsideLog02), MOX_TEST_ENTRY(MOXOutsideLog03),
    MOX_TEST_ENTRY(MOXOutsideLog04), MOX_TEST_ENTRY(MOXOutsideLog05),
    MOX_TEST_ENTRY(MOXOutsideLog06), MOX_TEST_ENTRY(MOXOutsideLog07),
    MOX_TEST_ENTRY(MOXOutsideLog08), MOX_TEST_ENTRY(MOXOutsideLog09),
    MOX_TEST_ENTRY(MOXOutsideLog10), MOX_TEST_ENTRY(MOXOutsideLog11),
    MOX_TEST_ENTRY(MOXOutsideLog12), MOX_TEST_ENTRY(MOXOutsideLog13),
};

template <typename F> void forEachEntry(F f) {
    for (const MaskEntry &e : kChain) {
        f(e);
    }
    for (const MaskEntry &e : kServices) {
        f(e);
    }
    for (const MaskEntry &e : kOutside) {
        f(e);
    }
}

void setAll(uint32_t submodule, uint32_t instrumentation) {
    forEachEntry([&](const MaskEntry &e) { e.setBitmaps(submodule, instrumentation); });
}

// The level bits at which each category bit is set, one word per bit.
struct CategoryLevels {
    uint32_t levels[32] = {};
    void save() {
        for (int c = 0; c < 32; ++c) {
            MOXLogCategory_getCategoryInstrumentation(&levels[c], static_cast<int32_t>(1u << c));
        }
    }
    void restore() const {
        for (int c = 0; c < 32; ++c) {
            MOXLogCategory_setCategoryBitmaps(static_cast<int32_t>(1u << c), levels[c]);
        }
    }
};

// Every test starts from and returns to the start-up state.
class MaskTest : public ::testing::Test {
  protected:
    void SetUp() override { savedCategories_.save(); }
    void TearDown() override {
        setAll(0xFFFFFFFFu, 0x3u);
        savedCategories_.restore();
    }
    CategoryLevels savedCategories_;
};

TEST_F(MaskTest, StartUpLogsFatalAndErrorOfEverySubmodule) {
    // Every test restores these, so this sees the start-up state in any order.
    size_t count = 0;
    forEachEntry([&](const MaskEntry &e) {
        ++count;
        uint32_t sub = 0, instr = 0;
        e.getBitmaps(&sub, &instr);
        EXPECT_EQ(instr, 0x3u) << e.name;
        EXPECT_EQ(sub, 0xFFFFFFFFu) << e.name;
    });
    EXPECT_EQ(count, 43u);
}

TEST_F(MaskTest, SetAndGetEveryEntry) {
    uint32_t n = 1;
    forEachEntry([&](const MaskEntry &e) {
        e.setBitmaps(0x100u + n, 0x200u + n);
        ++n;
    });
    n = 1;
    forEachEntry([&](const MaskEntry &e) {
        uint32_t sub = 0, instr = 0;
        e.getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, 0x100u + n) << e.name;
        EXPECT_EQ(instr, 0x200u + n) << e.name;
        EXPECT_EQ(*e.submodule, sub) << e.name;
        EXPECT_EQ(*e.instrumentation, instr) << e.name;
        ++n;
        // Either out-parameter may be left out.
        uint32_t only = 0;
        e.getBitmaps(nullptr, &only);
        EXPECT_EQ(only, instr);
        e.getBitmaps(&only, nullptr);
        EXPECT_EQ(only, sub);
    });
}

TEST_F(MaskTest, VerbosityBecomesLowLevelBits) {
    const struct {
        int verbosity;
        uint32_t mask;
    } cases[] = {{INT_MIN, 0x0},
                 {-1, 0x0},
                 {0, 0x1},
                 {1, 0x3},
                 {2, 0x7},
                 {4, 0x1F},
                 {5, 0x3F},
                 {30, 0x7FFFFFFF},
                 {31, 0xFFFFFFFF},
                 {1000, 0xFFFFFFFF},
                 {INT_MAX, 0xFFFFFFFF}};
    for (const auto &c : cases) {
        forEachEntry([&](const MaskEntry &e) {
            e.setVerbosity(0x30u, c.verbosity);
            EXPECT_EQ(*e.instrumentation, c.mask) << e.name << " " << c.verbosity;
            EXPECT_EQ(*e.submodule, 0x30u) << e.name;
        });
    }
}

TEST_F(MaskTest, SilencedModuleLogsNothing) {
    PRESLog_setVerbosity(0xFFFFFFFFu, -1);
    EXPECT_FALSE(MOXLog_isEnabled(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask,
                                  MOX_LOG_BIT_FATAL_ERROR, 0x1));
    PRESLog_setVerbosity(0x2u, 4);
    EXPECT_TRUE(MOXLog_isEnabled(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask,
                                 MOX_LOG_BIT_REMOTE, 0x3));
    EXPECT_FALSE(MOXLog_isEnabled(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask,
                                  MOX_LOG_BIT_REMOTE, 0x1));
    EXPECT_FALSE(MOXLog_isEnabled(PRESLog_g_instrumentationMask, PRESLog_g_submoduleMask,
                                  MOX_LOG_BIT_PERIODIC, 0x2));
}

TEST_F(MaskTest, ChainSetsEntryAndEveryOneBelow) {
    const size_t n = sizeof kChain / sizeof kChain[0];
    for (size_t start = 0; start < n; ++start) {
        setAll(0x5u, 0x1u);
        kChain[start].setDependency(0x7u);
        for (size_t i = 0; i < n; ++i) {
            const bool reached = i >= start;
            EXPECT_EQ(*kChain[i].instrumentation, reached ? 0x7u : 0x1u)
                << kChain[start].name << " -> " << kChain[i].name;
            EXPECT_EQ(*kChain[i].submodule, reached ? 0xFFFFFFFFu : 0x5u)
                << kChain[start].name << " -> " << kChain[i].name;
        }
        // The outside entries are not part of the chain.
        for (const MaskEntry &e : kServices) {
            EXPECT_EQ(*e.instrumentation, 0x1u) << e.name;
        }
        for (const MaskEntry &e : kOutside) {
            EXPECT_EQ(*e.instrumentation, 0x1u) << e.name;
        }
    }
}

TEST_F(MaskTest, ServiceBitmapCoversTheNineServices) {
    setAll(0x5u, 0x0u);
    MOXLog_setServiceBitmap(0x7u);
    for (const MaskEntry &e : kServices) {
        EXPECT_EQ(*e.instrumentation, 0x7u) << e.name;
        EXPECT_EQ(*e.submodule, 0xFFFFFFFFu) << e.name;
    }
    for (const MaskEntry &e : kOutside) {
        EXPECT_EQ(*e.instrumentation, 0x0u) << e.name;
    }
    for (const MaskEntry &e : kChain) {
        EXPECT_EQ(*e.instrumentation, 0x0u) << e.name;
    }
    kServices[3].setBitmaps(0x1u, 0x40u);
    kOutside[0].setBitmaps(0x1u, 0x80u);
    uint32_t mask = 0;
    MOXLog_getServiceBitmap(&mask);
    EXPECT_EQ(mask, 0x47u);
    MOXLog_getServiceBitmap(nullptr);
}

// --- Category masks ------------------------------------------------------

TEST_F(MaskTest, CategoryDefaultsAndLabels) {
    uint32_t levels = 0xFFu;
    MOXLogCategory_getCategoryInstrumentation(&levels, MOX_LOG_CATEGORY_USER);
    EXPECT_EQ(levels, 0x3u);
    EXPECT_STREQ(MOXLogCategory_g_label[0], "Discovery");
    EXPECT_STREQ(MOXLogCategory_g_label[1], "Security");
    EXPECT_STREQ(MOXLogCategory_g_label[2], "User");
    for (int i = 0; i < MOX_LOG_CATEGORY_MASK_COUNT; ++i) {
        EXPECT_EQ(MOXLog_g_categoryMask[i], (i == 1 || i == 2) ? -1 : 0) << i;
    }
}

TEST_F(MaskTest, SetCategoryBitmapsTouchesOnlyGivenCategories) {
    MOXLogCategory_setCategoryBitmaps(MOX_LOG_CATEGORY_SECURITY | MOX_LOG_CATEGORY_USER, 0x3Fu);
    MOXLogCategory_setCategoryBitmaps(MOX_LOG_CATEGORY_DISCOVERY, 0x3u);
    const int levelBits[] = {1, 2, 4, 8, 16, 32};
    for (int bit : levelBits) {
        const int32_t word = MOXLog_g_categoryMask[bit];
        EXPECT_EQ((word & MOX_LOG_CATEGORY_DISCOVERY) != 0, bit <= 2) << bit;
        EXPECT_EQ(word & (MOX_LOG_CATEGORY_SECURITY | MOX_LOG_CATEGORY_USER), 0x6) << bit;
    }
    uint32_t levels = 0;
    MOXLogCategory_getCategoryInstrumentation(&levels, MOX_LOG_CATEGORY_DISCOVERY);
    EXPECT_EQ(levels, 0x3u);
    MOXLogCategory_getCategoryInstrumentation(&levels, MOX_LOG_CATEGORY_SECURITY);
    EXPECT_EQ(levels, 0x3Fu);
    MOXLogCategory_getCategoryInstrumentation(nullptr, MOX_LOG_CATEGORY_SECURITY);
}

TEST_F(MaskTest, CategoryVerbosity) {
    const struct {
        int verbosity;
        uint32_t levels;
    } cases[] = {{-1, 0x0}, {0, 0x1}, {2, 0x7}, {5, 0x3F}, {40, 0x3F}};
    for (const auto &c : cases) {
        MOXLogCategory_setCategoryVerbosity(MOX_LOG_CATEGORY_USER, c.verbosity);
        uint32_t levels = 0xFFu;
        MOXLogCategory_getCategoryInstrumentation(&levels, MOX_LOG_CATEGORY_USER);
        EXPECT_EQ(levels, c.levels) << c.verbosity;
    }
}

TEST_F(MaskTest, CategoryLetsWarningThroughModuleMasks) {
    pavo::test::LogCapture log;
    // Security at warnings too; the fatal and error words keep every category.
    MOXLogCategory_setCategoryBitmaps(MOX_LOG_CATEGORY_SECURITY, 0x7u);
    REDALog_setBitmaps(0xFFFFFFFFu, 0x3u);
    int32_t activity = MOX_LOG_CATEGORY_SECURITY;
    int32_t other = MOX_LOG_CATEGORY_DISCOVERY;
    const int32_t *none = nullptr;
    MOXLog_logMessageWithCategory(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                                  MOX_LOG_BIT_WARN, 0x1, MODULE_REDA, &activity, &MOX_LOG_ANY_s,
                                  "security");
    MOXLog_logMessageWithCategory(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                                  MOX_LOG_BIT_WARN, 0x1, MODULE_REDA, &other, &MOX_LOG_ANY_s,
                                  "discovery");
    MOXLog_logMessageWithCategory(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                                  MOX_LOG_BIT_WARN, 0x1, MODULE_REDA, none, &MOX_LOG_ANY_s,
                                  "no context");
    // The module test alone still passes errors without any context.
    MOXLog_logMessageWithCategory(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                                  MOX_LOG_BIT_EXCEPTION, 0x1, MODULE_REDA, none, &MOX_LOG_ANY_s,
                                  "error");
    const std::vector<std::string> lines = log.lines();
    // A combined or unknown level bit reads no word past the table.
    EXPECT_FALSE(MOXLog_isCategoryEnabled(&activity, 0x30));
    EXPECT_FALSE(MOXLog_isCategoryEnabled(&activity, -1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "TestBody:security\n");
    EXPECT_EQ(lines[1], "TestBody:error\n");
}

// One thread logs a warning of submodule 0x1 (with a category word) while this
// one changes the masks through their operations. Each change is published by
// an epoch; a pass of the logger that began after it delivers exactly when the
// new masks let the warning through.
TEST_F(MaskTest, MasksChangeWhileAnotherThreadLogs) {
    struct Change {
        const char *name;
        void (*apply)();
        bool delivered;
    };
    static const Change kChanges[] = {
        {"verbosity up to warnings", [] { REDALog_setVerbosity(0xFFFFFFFFu, 2); }, true},
        {"verbosity down to errors", [] { REDALog_setVerbosity(0xFFFFFFFFu, 1); }, false},
        {"warnings of another submodule", [] { REDALog_setBitmaps(0x2u, 0x7u); }, false},
        {"warnings of the submodule", [] { REDALog_setBitmaps(0x1u, 0x4u); }, true},
        {"the dependency chain", [] { REDALog_setDependencyInstrumentationMask(0x3u); }, false},
        {"the category at warnings",
         [] { MOXLogCategory_setCategoryBitmaps(MOX_LOG_CATEGORY_USER, 0x7u); }, true},
        {"the category at errors only",
         [] { MOXLogCategory_setCategoryBitmaps(MOX_LOG_CATEGORY_USER, 0x3u); }, false},
        {"print masks with warnings on",
         [] {
             MOXLog_setPrintMask(0x2u);
             MOXLog_appendPrintMask(0x10u);
             MOXLog_setPrintMaskByLogLevel(0x12u, 2);
             REDALog_setVerbosity(0xFFFFFFFFu, 2);
         },
         true},
    };
    // Lines delivered on the logging thread; the print masks are put back.
    pavo::test::LogCapture log;
    std::atomic<int> epoch{0};
    std::atomic<int> done{0};
    std::atomic<int> outcome{0};
    std::thread logger([&] {
        const int32_t activity = MOX_LOG_CATEGORY_USER;
        for (;;) {
            const int e = epoch.load(std::memory_order_acquire);
            if (e < 0) {
                return;
            }
            const size_t before = log.size();
            MOXLog_logMessageWithCategory(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                                          MOX_LOG_BIT_WARN, 0x1, MODULE_REDA, &activity,
                                          &MOX_LOG_ANY_s, "warning");
            outcome.store(log.size() != before ? 1 : 0, std::memory_order_relaxed);
            done.store(e, std::memory_order_release);
        }
    });
    int k = 0;
    bool agreed = true;
    for (int round = 0; round < 50 && agreed; ++round) {
        for (const Change &c : kChanges) {
            c.apply();
            epoch.store(++k, std::memory_order_release);
            while (done.load(std::memory_order_acquire) != k) {
                std::this_thread::yield();
            }
            agreed = (outcome.load(std::memory_order_relaxed) != 0) == c.delivered;
            EXPECT_TRUE(agreed) << c.name << " in round " << round;
            if (!agreed) {
                break;
            }
        }
    }
    epoch.store(-1, std::memory_order_release);
    logger.join();
}

} // namespace
