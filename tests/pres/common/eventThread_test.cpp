// The private event thread: reference counting, initialization once, the
// thread's name and events, shutdown, and a finalize whose shutdown wait
// timed out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

#include "clock/clock_clock.h"
#include "pres/pres_eventThread.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

using pavo::test::LogCapture;

// Names of the process's threads.
bool threadNamed(const std::string &name) {
    // Linux lists each thread of the process as a directory here, and the comm file inside holds
    // its name.
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent *entry = readdir(dir)) {
        // Skips "." and "..", which are not threads.
        if (entry->d_name[0] == '.') {
            continue;
        }
        // A thread can end between readdir and this open. The read then fails and the entry simply
        // does not match.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            found = true;
        }
    }
    closedir(dir);
    return found;
}

MOXNtpTime eventThreadMs(int milliseconds) {
    MOXNtpTime t;
    MOXNtpTime_packFromMillisec(t, milliseconds);
    return t;
}

// Shared between the test and the event thread, hence the atomics. The test sets block; the
// callback writes the other members, and SetUp resets all but storageWord.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<uint32_t> storageWord{0};
    std::atomic<bool> block{false};
    std::atomic<bool> running{false};
};
Fired fired;

// Runs on the event thread. The order matters to the waiting tests: running is set before the
// callback can block, and storageWord is stored before count goes up, so a test that sees count at
// 1 can read the word. While block is set the callback does not return, which keeps the event
// thread busy for as long as a test wants.
int onEvent(const MOXEventListener *, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
            const MOXNtpTime *, const MOXNtpTime *, void *storage, REDAWorker *) {
    fired.running = true;
    uint32_t word = 0;
    std::memcpy(&word, storage, sizeof word);
    fired.storageWord = word;
    while (fired.block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++fired.count;
    return 0;
}

// Gives each test a new clock and a zeroed record, but leaves initialization to the test, so the
// state before it can be checked as well.
class EventThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ = MOXSystemClock_new();
        ASSERT_NE(clock_, nullptr);
        PRESEventThread_zero(&thread_);
        fired.count = 0;
        fired.block = false;
        fired.running = false;
    }
    void TearDown() override {
        // Releases a callback still held by a test that stopped early at a fatal check. Without
        // this the wait below would run into its ten seconds.
        fired.block = false;
        // A null generator means the test never initialized the record, failed to, or has
        // finalized it already. Finalize below must succeed on such a record too.
        if (thread_.generator != nullptr) {
            EXPECT_TRUE(PRESEventThread_shutdown(&thread_, env_.worker()));
            const MOXNtpTime timeout = eventThreadMs(10000);
            EXPECT_TRUE(PRESEventThread_waitForShutdown(&thread_, &timeout));
        }
        EXPECT_TRUE(PRESEventThread_finalize(&thread_));
        // Comes last because the event thread was given this clock.
        MOXSystemClock_delete(clock_);
    }
    // The 16 is the size of the storage array that postNow passes with each event.
    int initialize(const char *name) {
        return PRESEventThread_initialize(&thread_, name, env_.factory(), clock_, nullptr, nullptr,
                                          onEvent, nullptr, 16, env_.worker());
    }
    // Posts an event for the present time, so it is due at once. The word sits in the first four
    // storage bytes, where onEvent reads it back.
    int postNow(uint32_t word) {
        unsigned char storage[16] = {};
        std::memcpy(storage, &word, sizeof word);
        MOXNtpTime now;
        EXPECT_TRUE(clock_->getTime(clock_, &now));
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        return PRESEventThread_postEvent(&thread_, &now, &zero, storage, nullptr);
    }

    pavo::test::WorkerDatabase env_{64, "main"};
    MOXClock *clock_ = nullptr;
    PRESEventThread thread_{};
};

// On a zeroed record, waiting and shutting down succeed at once because there is no thread, while
// posting fails because nothing could run the event.
TEST_F(EventThreadTest, NothingToWaitForBeforeInitialization) {
    const MOXNtpTime timeout = eventThreadMs(10);
    EXPECT_EQ(PRESEventThread_waitForShutdown(&thread_, &timeout), 1);
    EXPECT_EQ(PRESEventThread_shutdown(&thread_, env_.worker()), 1);
    EXPECT_EQ(PRESEventThread_postEvent(&thread_, &timeout, &timeout, nullptr, nullptr), 0);
}

TEST_F(EventThreadTest, ReferenceCount) {
    ASSERT_TRUE(initialize("PRESEvtCount"));
    EXPECT_EQ(PRESEventThread_getReferenceCount(&thread_), 1);
    PRESEventThread_increaseReferenceCount(&thread_);
    // The result tells whether the last reference went: 2 to 1 gives 0, and 1 to 0 below gives 1.
    EXPECT_EQ(PRESEventThread_decreaseReference(&thread_), 0);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&thread_), 1);
    EXPECT_EQ(PRESEventThread_decreaseReference(&thread_), 1);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&thread_), 0);
}

TEST_F(EventThreadTest, InitializedOnceOnANamedThreadThatFiresEvents) {
    ASSERT_TRUE(initialize("kVoAbcde1SEC"));
    MOXEventActiveGenerator *first = thread_.generator;
    ASSERT_NE(first, nullptr);
    PRESEventThread_increaseReferenceCount(&thread_);
    // Initializing again succeeds but keeps the first generator and thread name. It takes no
    // reference either: the count of 2 is the first initialization plus the explicit increase.
    ASSERT_TRUE(initialize("kVoOther2SEC"));
    EXPECT_EQ(thread_.generator, first);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&thread_), 2);
    EXPECT_TRUE(threadNamed("kVoAbcde1SEC"));
    EXPECT_FALSE(threadNamed("kVoOther2SEC"));

    ASSERT_TRUE(postNow(0xC0FFEE));
    // Polls for about ten seconds at most, so a lost event fails the check below instead of
    // hanging the test.
    for (int i = 0; i < 10000 && fired.count == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(fired.count, 1);
    EXPECT_EQ(fired.storageWord, 0xC0FFEEu);

    // Shutdown, wait and finalize go in this order, because finalize refuses while the thread has
    // not been seen to stop.
    ASSERT_TRUE(PRESEventThread_shutdown(&thread_, env_.worker()));
    const MOXNtpTime timeout = eventThreadMs(10000);
    ASSERT_TRUE(PRESEventThread_waitForShutdown(&thread_, &timeout));
    ASSERT_TRUE(PRESEventThread_finalize(&thread_));
    EXPECT_EQ(thread_.generator, nullptr);
    EXPECT_EQ(thread_.smartTimer, nullptr);
    EXPECT_EQ(thread_.stoppedSemaphore, nullptr);
    // A finalized record starts afresh.
    ASSERT_TRUE(initialize("kVoAbcde1SEC"));
    // The count restarts at 1 and does not carry on from the 2 held before finalize.
    EXPECT_EQ(PRESEventThread_getReferenceCount(&thread_), 1);
}

TEST_F(EventThreadTest, AFailedCreationLeavesTheRecordFinalized) {
    LogCapture log(PRESLog_setBitmaps);
    // The name has 16 characters, and Linux allows 15 plus the terminator. With all three pointers
    // null afterwards, TearDown has no thread to stop.
    EXPECT_FALSE(initialize("0123456789abcdef")); // longer than a thread name
    EXPECT_EQ(log.count("!create event generator"), 1) << log.all();
    EXPECT_EQ(thread_.generator, nullptr);
    EXPECT_EQ(thread_.smartTimer, nullptr);
    EXPECT_EQ(thread_.stoppedSemaphore, nullptr);
}

TEST_F(EventThreadTest, FinalizeKeepsWhatAThreadStillRunningUses) {
    ASSERT_TRUE(initialize("PRESEvtBusy"));
    // Set before posting, or the callback could finish before the test gets to block it.
    fired.block = true;
    ASSERT_TRUE(postNow(1));
    for (int i = 0; i < 10000 && !fired.running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fired.running);
    // Shutdown returns although the callback is still blocked, so it requests the stop and leaves
    // the waiting to waitForShutdown.
    ASSERT_TRUE(PRESEventThread_shutdown(&thread_, env_.worker()));
    {
        LogCapture log(PRESLog_setBitmaps);
        const MOXNtpTime shortTimeout = eventThreadMs(30);
        EXPECT_EQ(PRESEventThread_waitForShutdown(&thread_, &shortTimeout), 0);
        EXPECT_EQ(log.count("!wait for shutdown timed out"), 1) << log.all();
        // Nothing may be freed here: the blocked thread still uses these objects. The failed
        // finalize therefore keeps all three pointers, and it can be called again later.
        EXPECT_EQ(PRESEventThread_finalize(&thread_), 0);
        EXPECT_NE(thread_.generator, nullptr);
        EXPECT_NE(thread_.smartTimer, nullptr);
        EXPECT_NE(thread_.stoppedSemaphore, nullptr);
    }
    fired.block = false;
    const MOXNtpTime timeout = eventThreadMs(10000);
    // A wait that timed out can be repeated. Once the callback is released the thread stops, and
    // finalize then succeeds.
    EXPECT_EQ(PRESEventThread_waitForShutdown(&thread_, &timeout), 1);
    EXPECT_EQ(PRESEventThread_finalize(&thread_), 1);
    // The callback ran to its end once, even though shutdown was requested in the middle of it.
    EXPECT_EQ(fired.count, 1);
}

} // namespace
