// The shared log capture of the tests: it collects every delivered line, from
// any thread, and puts back the sink, the masks and the switches it found.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "log/log_log.h"
#include "log/log_mask.h"
#include "pavo/atomic.hpp"
#include "support/logCapture.h"

namespace {

// Checks two scoped helpers that change process-wide log settings: LogCapture, which also takes
// over the message sink, and LogMasks, which leaves the sink in place. The tests install a
// counting sink or set masks of their own, run a helper in an inner block, and look at the state
// again once its destructor has run. Sink, masks and counter are globals, so tests reset the
// counter before use and put back what they set themselves.
int g_own = 0;
int ownSink(unsigned int, int, int, int, int, const char *) {
    ++g_own;
    return 0;
}

// Prints at warning level through the library's own call. The format adds a newline, so a captured
// "beta" is held as "beta\n".
void say(const char *text, int module = MODULE_REDA) {
    MOXLogParamString_printWithParams(0, MOX_LOG_BIT_WARN, module, __FILE__, __LINE__, __func__,
                                      "%s\n", text);
}

// Snapshot of the settings a helper may disturb. In each pair, index 0 is the submodule mask and
// index 1 the level mask, and the defaulted comparison covers every field.
struct Masks {
    uint32_t reda[2], cdr[2], osapi[2];
    uint32_t print;
    int abort;
    static Masks read() {
        Masks m{};
        REDALog_getBitmaps(&m.reda[0], &m.reda[1]);
        MOXCdrLog_getBitmaps(&m.cdr[0], &m.cdr[1]);
        MOXOsapiLog_getBitmaps(&m.osapi[0], &m.osapi[1]);
        m.print = MOXLog_getPrintMaskByLogLevel(2);
        m.abort = MOXLog_abortOnFatalError;
        return m;
    }
    bool operator==(const Masks &) const = default;
};

TEST(LogCapture, PutsBackTheSinkAndEveryMaskItFound) {
    // Kept separately, since the test sets its own REDA masks before the snapshot and has to undo
    // them at the end.
    uint32_t redaSub = 0, redaInstr = 0;
    REDALog_getBitmaps(&redaSub, &redaInstr);
    MOXLog_registerOnMessageMethod(ownSink);
    // Unusual values on purpose: a helper that restored some default instead of what it found
    // would be caught.
    REDALog_setBitmaps(0x1234, 0x5);
    const Masks before = Masks::read();
    g_own = 0;
    {
        pavo::test::LogCapture log(REDALog_setBitmaps);
        // Levels come before submodules here, the reverse of setBitmaps: 0x3 ends up as the level
        // mask and 0xF0 as the submodule mask.
        log.enable(MOXCdrLog_setBitmaps, 0x3, 0xF0).noAbortOnFatal();
        uint32_t sub = 0, instr = 0;
        REDALog_getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, 0x1234u) << "the submodules stay unless given";
        EXPECT_EQ(instr, 0xFFFFFFFFu);
        MOXCdrLog_getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, 0xF0u);
        EXPECT_EQ(instr, 0x3u);
        EXPECT_EQ(MOXLog_abortOnFatalError, 0);
        // What the test itself changes is put back too.
        MOXOsapiLog_setBitmaps(1, 1);
        MOXLog_setPrintMaskByLogLevel(0, 2);
        say("captured");
        EXPECT_EQ(log.count("captured"), 1);
    }
    EXPECT_EQ(g_own, 0) << "the line went to the capture only";
    EXPECT_TRUE(Masks::read() == before);
    EXPECT_EQ(pavo::loadAcquire(MOXLog_onMessage), &ownSink);
    say("after");
    EXPECT_EQ(g_own, 1);
    MOXLog_registerOnMessageMethod(nullptr);
    REDALog_setBitmaps(redaSub, redaInstr);
}

TEST(LogCapture, FindsTextsAndTheirOrder) {
    pavo::test::LogCapture log;
    say("alpha one");
    say("beta", MODULE_CDR);
    say("alpha two");
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(log.count("alpha"), 2);
    // The search starts at index 1, so it passes over the first "alpha" and returns the position
    // of the second, counted from the beginning.
    EXPECT_EQ(log.find("alpha", 1), 2);
    EXPECT_EQ(log.find("gamma"), -1);
    EXPECT_TRUE(log.inOrder({"alpha one", "beta", "two"}));
    EXPECT_FALSE(log.inOrder({"beta", "alpha one"}));
    EXPECT_NE(log.all("|").find("beta\n|"), std::string::npos);
    const std::vector<pavo::test::LogLine> entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].module, MODULE_CDR);
    log.clear();
    EXPECT_EQ(log.size(), 0u);
}

TEST(LogCapture, RaisesLevelsOfOneModule) {
    uint32_t sub = 0, instr = 0;
    REDALog_getBitmaps(&sub, &instr);
    REDALog_setBitmaps(0x12, MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION);
    {
        pavo::test::LogCapture log;
        // Adds the bit to the levels already set, 0x3 to 0x7, whereas giving the module to the
        // constructor replaces them.
        log.raise(REDALog_setBitmaps, MOX_LOG_BIT_WARN);
        uint32_t s = 0, i = 0;
        REDALog_getBitmaps(&s, &i);
        EXPECT_EQ(s, 0x12u);
        EXPECT_EQ(i, 0x7u);
    }
    uint32_t s = 0, i = 0;
    REDALog_getBitmaps(&s, &i);
    EXPECT_EQ(s, 0x12u);
    EXPECT_EQ(i, 0x3u);
    REDALog_setBitmaps(sub, instr);
}

TEST(LogMasks, PutsBackTheMasksAndLeavesTheSinkAlone) {
    MOXLog_registerOnMessageMethod(ownSink);
    const Masks before = Masks::read();
    g_own = 0;
    {
        pavo::test::LogMasks quiet(REDALog_setBitmaps, 0);
        quiet.raise(MOXCdrLog_setBitmaps, MOX_LOG_BIT_WARN, 0x100).noAbortOnFatal();
        uint32_t sub = 0, instr = 0;
        REDALog_getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, before.reda[0]);
        EXPECT_EQ(instr, 0u);
        MOXCdrLog_getBitmaps(&sub, &instr);
        EXPECT_EQ(sub, before.cdr[0] | 0x100u);
        EXPECT_EQ(instr, before.cdr[1] | MOX_LOG_BIT_WARN);
        EXPECT_EQ(MOXLog_abortOnFatalError, 0);
        // The line arrives although the REDA level mask is 0, because this print call does not
        // consult the module's masks.
        say("to the test's own sink");
        EXPECT_EQ(g_own, 1);
    }
    EXPECT_TRUE(Masks::read() == before);
    EXPECT_EQ(pavo::loadAcquire(MOXLog_onMessage), &ownSink);
    MOXLog_registerOnMessageMethod(nullptr);
}

TEST(LogCapture, WaitsForLinesOfAnotherThread) {
    pavo::test::LogCapture log;
    std::thread late([] {
        // The delay makes it likely that waitCount is already waiting when the lines arrive, so it
        // has to block until the third one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 3; ++i) {
            say("late");
        }
    });
    EXPECT_TRUE(log.waitCount("late", 3));
    late.join();
    EXPECT_FALSE(log.waitCount("never", 1, std::chrono::milliseconds(10)));
    EXPECT_EQ(log.count("late"), 3);
}

// Library threads log while the test reads.
TEST(LogCapture, CollectsFromManyThreads) {
    pavo::test::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                say("from a thread");
            }
        });
    }
    // Reads while the other threads are still adding lines. The results are dropped because how
    // many lines are there at this point depends on timing; only the count after the joins, 4
    // times 100, is certain.
    for (int i = 0; i < 50; ++i) {
        (void)log.lines();
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(log.count("from a thread"), 400);
}

} // namespace
