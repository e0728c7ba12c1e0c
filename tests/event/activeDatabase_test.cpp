// The active database's clean-up thread: its name, its runs, and that after a
// shutdown it keeps cleaning until the database is empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "event/event_activeDatabase.h"
#include "eventTestSupport.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_worker.h"
#include "support/workerDatabase.h"

using eventtest::currentThreadComm;

namespace {

// The listener first, so that onBeforeCleanup finds the counters from it.
struct CleanupEvents {
    MOXEventActiveObjectListener listener{};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::atomic<int> cleanups{0};
    // Written by the clean-up thread; read it only after started has been seen as 1.
    std::string startedOn;
    CleanupEvents() {
        // The name is stored before started is set. That atomic store is what hands the string
        // over to the test thread, so swapping the two lines would let a test read it while it is
        // being written.
        listener.onStarted = [](void *, void *param, REDAWorker *) {
            auto *self = static_cast<CleanupEvents *>(param);
            self->startedOn = currentThreadComm();
            self->started = 1;
        };
        listener.startedParam = this;
        listener.onStopped = [](void *, void *param, REDAWorker *) {
            static_cast<CleanupEvents *>(param)->stopped = 1;
        };
        listener.stoppedParam = this;
        // This callback gets no parameter of its own, just the listener, so the counters are
        // reached from the listener's address.
        listener.onBeforeCleanup = [](MOXEventActiveObjectListener *l, REDAWorker *) {
            reinterpret_cast<CleanupEvents *>(l)->cleanups.fetch_add(1);
        };
    }
    // Polls in steps of 10 ms, so 5000 allows 500 sleeps. The flag is read once more at the end,
    // and a counter that has already gone past atLeast counts as reached.
    static bool waitFor(const std::atomic<int> &flag, int atLeast, int timeoutMs) {
        for (int i = 0; i < timeoutMs / 10 && flag < atLeast; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return flag >= atLeast;
    }
};

// Provides a worker, a timer and the listener for one active database. A test that sets active_
// must either leave it stopped, so that TearDown can delete it, or delete it itself and set the
// pointer to null.
class ActiveDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(factory_, nullptr);
        timer_ = MOXEventSmartTimer_new();
        ASSERT_NE(timer_, nullptr);
    }
    void TearDown() override {
        if (active_ != nullptr) {
            EXPECT_TRUE(MOXEventActiveDatabase_delete(active_, worker_));
        }
        // Comes after the active database has been deleted, because that was created with this
        // timer.
        MOXEventSmartTimer_delete(timer_);
    }
    // Returns once the clean-up thread has reported its start, so tests begin with a running
    // thread and with startedOn filled in.
    void start(double periodSeconds) {
        MOXEventActiveDatabaseProperty property{};
        property.database = REDA_DATABASE_PROPERTY_DEFAULT;
        property.thread.priority = MOX_OSAPI_THREAD_PRIORITY_DEFAULT;
        property.thread.stackSize = -1;
        property.thread.options = MOX_EVENT_THREAD_OPTIONS_DEFAULT;
        property.period = eventtest::seconds(periodSeconds);
        // Seven bytes are the six letters and the terminator.
        std::memcpy(property.participantName, "DbPart", 7);
        active_ = MOXEventActiveDatabase_new(factory_, databaseEA_, timer_, &events_.listener,
                                             &property, nullptr, worker_);
        ASSERT_NE(active_, nullptr);
        ASSERT_TRUE(CleanupEvents::waitFor(events_.started, 1, 5000));
    }
    // Creates a table with a 4-byte unsigned key. Its records don't matter: the table's mere
    // presence keeps the database from being empty, and so keeps a shutdown from finishing.
    REDAWeakReference createTable() {
        REDAOrderedDataType key{};
        REDAOrderedDataType_define(&key, 4, 4, REDAOrderedDataType_compareUInt, nullptr);
        REDAWeakReference table = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(REDADatabase_createTable(active_->database, &table, "t", &key, nullptr, nullptr,
                                             nullptr, tableEA_, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, worker_));
        return table;
    }

    // Has to be declared before the factory, worker and areas below, which are initialized from it
    // in this order.
    pavo::test::WorkerDatabase env_{256, "main"};
    REDAWorkerFactory *factory_ = env_.factory();
    REDAWorker *worker_ = env_.worker();
    REDAExclusiveArea *databaseEA_ = env_.area(100, "db");
    REDAExclusiveArea *tableEA_ = env_.area(10, "table");
    MOXEventTimer *timer_ = nullptr;
    CleanupEvents events_;
    MOXEventActiveDatabase *active_ = nullptr;
};

TEST_F(ActiveDatabaseTest, KeepsCleaningAfterShutdownUntilTheDatabaseIsEmpty) {
    // A period of 50 ms lets several clean-ups happen within the waits below.
    start(0.05);
    // The name is 15 characters, the most Linux keeps for a thread. Between the fixed ends there
    // is room for nine: five come from the participant name "DbPart" and the rest are filled with
    // '#'.
    EXPECT_EQ(events_.startedOn, "kVoDbPar####Dtb");
    const REDAWeakReference table = createTable();
    ASSERT_TRUE(CleanupEvents::waitFor(events_.cleanups, 2, 5000));
    ASSERT_TRUE(MOXEventActiveDatabase_shutdown(active_, worker_));
    // Asking for three more runs after this reading shows that cleaning really goes on; one run
    // already under way at the shutdown couldn't account for it.
    const int atShutdown = events_.cleanups;
    EXPECT_TRUE(CleanupEvents::waitFor(events_.cleanups, atShutdown + 3, 5000));
    EXPECT_EQ(events_.stopped, 0);
    // The state can't move on between these checks, because the table is still there.
    EXPECT_EQ(active_->state, MOX_EVENT_STATE_STOPPING);
    {
        eventtest::LogCapture log;
        EXPECT_FALSE(MOXEventActiveDatabase_delete(active_, worker_)); // still stopping
        EXPECT_TRUE(log.contains("!precondition"));
    }
    // With the table gone, a following clean-up finds the database empty and the thread stops.
    EXPECT_TRUE(REDADatabase_removeTable(active_->database, &table, worker_));
    EXPECT_TRUE(CleanupEvents::waitFor(events_.stopped, 1, 5000));
    EXPECT_TRUE(MOXEventActiveDatabase_delete(active_, worker_));
    // Keeps TearDown from deleting it a second time.
    active_ = nullptr;
}

TEST_F(ActiveDatabaseTest, ShutdownIsAcceptedOnceAndDeleteOnlyAfterIt) {
    // A 30-second period keeps scheduled runs out of the test, so the one clean-up counted later
    // comes from the shutdown.
    start(30);
    {
        eventtest::LogCapture log;
        // Deleting a running database is refused and leaves it usable: the shutdown that follows
        // still succeeds.
        EXPECT_FALSE(MOXEventActiveDatabase_delete(active_, worker_));
        EXPECT_TRUE(log.contains("!precondition"));
    }
    EXPECT_EQ(events_.cleanups, 0); // the first run is one period away
    ASSERT_TRUE(MOXEventActiveDatabase_shutdown(active_, worker_));
    {
        eventtest::LogCapture log;
        EXPECT_FALSE(MOXEventActiveDatabase_shutdown(active_, worker_));
        EXPECT_TRUE(log.contains("!precondition"));
    }
    // The wake-up runs one clean-up at once, which finds the database empty.
    EXPECT_TRUE(CleanupEvents::waitFor(events_.stopped, 1, 5000));
    EXPECT_EQ(events_.cleanups, 1);
    MOXEventActiveDatabaseProperty property{};
    // The properties can still be read after the thread has stopped, as long as the object hasn't
    // been deleted.
    MOXEventActiveDatabase_getProperty(active_, &property);
    EXPECT_EQ(property.period.sec, 30);
    EXPECT_EQ(property.database.maxSkiplistLevel, 7);
}

TEST_F(ActiveDatabaseTest, DefaultsAndRequiredArguments) {
    eventtest::LogCapture log;
    // The listener is required, and leaving it null is a precondition failure. Deleting a null
    // database, by contrast, succeeds.
    EXPECT_EQ(MOXEventActiveDatabase_new(factory_, databaseEA_, timer_, nullptr, nullptr, nullptr,
                                         worker_),
              nullptr);
    EXPECT_TRUE(log.contains("!precondition"));
    EXPECT_TRUE(MOXEventActiveDatabase_delete(nullptr, worker_));
    // Without properties the defaults apply: a period of 30 seconds, thread options 0x12, and no
    // participant name, so all nine middle characters of the thread name are '#'.
    active_ = MOXEventActiveDatabase_new(factory_, databaseEA_, timer_, &events_.listener, nullptr,
                                         nullptr, worker_);
    ASSERT_NE(active_, nullptr);
    ASSERT_TRUE(CleanupEvents::waitFor(events_.started, 1, 5000));
    EXPECT_EQ(events_.startedOn, "kVo#########Dtb");
    EXPECT_EQ(active_->period.sec, 30);
    EXPECT_EQ(active_->threadSettings.options, 0x12);
    // TearDown deletes the database, which is accepted once the thread has stopped, so the test
    // waits for that.
    ASSERT_TRUE(MOXEventActiveDatabase_shutdown(active_, worker_));
    EXPECT_TRUE(CleanupEvents::waitFor(events_.stopped, 1, 5000));
}

// Starts threads late, so that the creator acts before the thread runs.
struct LateStart {
    MOXOsapiThreadOnSpawned function;
    void *param;
};

// Runs on the new thread and sleeps 200 ms before calling the real thread function, which gives
// the creator time to act while the state is still CREATED.
void *lateTrampoline(void *p) {
    auto *late = static_cast<LateStart *>(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return late->function(late->param);
}

TEST_F(ActiveDatabaseTest, DeleteBeforeTheThreadRunsStopsItInsteadOfHanging) {
    // Static because the new thread reads it after the create callback has returned, and because a
    // lambda without captures, needed for the plain function pointer, can still name it. It has
    // room for one thread at a time.
    static LateStart late;
    MOXOsapiThreadFactory *factory = MOXOsapiThreadFactory_new(
        [](MOXOsapiThreadFactory *, const char *name, int32_t priority, int32_t options,
           int32_t stackSize, const MOXOsapiCpuBitmap *cpus, MOXOsapiThreadOnSpawned function,
           void *param) -> void * {
            late = {function, param};
            return MOXOsapiThread_new(name, priority, options, stackSize, cpus, lateTrampoline,
                                      &late);
        },
        [](MOXOsapiThreadFactory *, void *thread) {
            MOXOsapiThread_deleteEx(static_cast<MOXOsapiThread *>(thread), 1);
        },
        nullptr);
    ASSERT_NE(factory, nullptr);
    active_ = MOXEventActiveDatabase_new(factory_, databaseEA_, timer_, &events_.listener, nullptr,
                                         factory, worker_);
    ASSERT_NE(active_, nullptr);
    // Read atomically because the other thread may change it; the trampoline's sleep is what makes
    // CREATED the expected value.
    EXPECT_EQ(__atomic_load_n(&active_->state, __ATOMIC_ACQUIRE), MOX_EVENT_STATE_CREATED);
    // Before the thread has run, delete is accepted without a shutdown. It returns after the
    // thread has stopped, which is why the next check reads stopped without waiting.
    EXPECT_TRUE(MOXEventActiveDatabase_delete(active_, worker_));
    active_ = nullptr;
    EXPECT_EQ(events_.stopped, 1);
    // Last, because deleting the active database still needs the factory to delete its thread.
    MOXOsapiThreadFactory_delete(factory);
}

} // namespace
