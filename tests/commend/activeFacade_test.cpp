// The active facade over recording components: creation order and unwinding,
// receive threads with and without resource binding, their names, the
// receive loop and the three shutdown steps.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commend/commend_activeFacade.h"
#include "event/event_activeDatabase.h"
#include "facadeFake.h"
#include "netio/netioFixture.h"
#include "netio/netio_locatorInfo.h"
#include "osapi/osapi_heapMonitor.h"
#include "osapi/osapi_threadFactory.h"
#include "pavo/atomic.hpp"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/mockClock.h"

namespace {

using commendtest::Datagram;
using commendtest::FakeComponents;

std::vector<std::string> entries(const char *directory) {
    std::vector<std::string> out;
    if (DIR *d = opendir(directory)) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                out.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    return out;
}

std::vector<std::string> threadNames() {
    std::vector<std::string> out;
    for (const std::string &task : entries("/proc/self/task")) {
        std::ifstream in("/proc/self/task/" + task + "/comm");
        std::string name;
        std::getline(in, name);
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

size_t countStartingWith(const std::vector<std::string> &names, const std::string &prefix) {
    return static_cast<size_t>(std::count_if(
        names.begin(), names.end(), [&](const std::string &n) { return n.rfind(prefix, 0) == 0; }));
}

// Monitoring must be on before the library allocates anything.
const int kHeapMonitoring = MOXOsapiHeap_enableMonitoring();

// The names of the process's threads once every prefix is among them (a new
// thread names itself), or as they are after two seconds.
std::vector<std::string> threadNamesWith(std::initializer_list<const char *> prefixes) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names = threadNames();
        bool all = true;
        for (const char *p : prefixes) {
            all = all && countStartingWith(names, p) > 0;
        }
        if (all) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return names;
}

// The facade threads still in /proc/self/task once they are gone, or after
// two seconds (a thread leaves the list a moment after it returns). The
// sanitizers' own threads are not counted.
size_t facadeThreadsLeft() {
    size_t left = 1;
    for (int i = 0; i < 200 && left != 0; ++i) {
        left = countStartingWith(threadNames(), "kVo");
        if (left != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return left;
}

int64_t heapInUse() {
    MOXOsapiHeapStats stats{};
    MOXOsapiHeap_statGet(&stats);
    return stats.currentUsage;
}

// An active database made of its database and a timer whose wake-up runs the
// clean-up at once on the waking thread.
struct CleanupNow {
    MOXEventTimer timer{};
    REDADatabase *database = nullptr;
    REDAWorker *worker = nullptr;
    MOXEventActiveDatabase active{};
    static CleanupNow *self;

    CleanupNow(REDADatabase *db, REDAWorker *w) : database(db), worker(w) {
        self = this;
        timer.wakeup = [](MOXEventTimer *) -> int {
            return REDADatabase_cleanup(self->database, nullptr, self->worker);
        };
        active.database = db;
        active.timer = &timer;
    }
};
CleanupNow *CleanupNow::self = nullptr;

struct ThreadEvents {
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::string> stopped;
    COMMENDFacadeThreadListener listener{};
    ThreadEvents() {
        listener.onThreadStarted = [](COMMENDFacade *, void *data, REDAWorker *worker) {
            auto *self = static_cast<ThreadEvents *>(data);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->started.emplace_back(worker->name);
        };
        listener.onThreadStartedData = this;
        listener.onThreadStopped = [](COMMENDFacade *, void *data, REDAWorker *worker) {
            auto *self = static_cast<ThreadEvents *>(data);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->stopped.emplace_back(worker->name);
        };
        listener.onThreadStoppedData = this;
    }
};

class ActiveFacade : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        netiotest::ConfiguratorFixture::SetUp();
        netiotest::FakePlugin &plugin = makePlugin(1, "udp", 32, 9000);
        installRouted(plugin, "udp");
        COMMENDActiveFacadeProperty_setDefault(&property_);
        property_.guidPrefix[0] = 0x01020304;
        property_.guidPrefix[1] = 5;
        property_.guidPrefix[2] = 6;
        std::memcpy(property_.participantName, "Alpha12", 8);
        property_.shutdownPollPeriod = MOXNtpTime{0, 4294967}; // 1 ms
        // Free receive threads unless a test binds them.
        property_.receiverProperty.flags &= ~COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING;
    }
    void TearDown() override {
        finish();
        netiotest::ConfiguratorFixture::TearDown();
    }

    COMMENDActiveFacade *create(MOXOsapiThreadFactory *receiveThreads = nullptr) {
        facade_ = COMMENDActiveFacade_new(env_.factory(), &cleanup_.active, participantArea_,
                                          clock_.clock(), this, &threads_.listener, &property_,
                                          configurator_, receiveThreads, nullptr, nullptr, worker_);
        return facade_;
    }
    void finish() {
        if (facade_ == nullptr) {
            return;
        }
        EXPECT_EQ(COMMENDActiveFacade_preShutdownWakeup(facade_, worker_), 1);
        EXPECT_EQ(COMMENDActiveFacade_shutdown(facade_, worker_), 1);
        COMMENDActiveFacade_delete(facade_, worker_);
        facade_ = nullptr;
    }
    int threadCount() const { return pavo::loadAcquire(facade_->threadCount); }
    // The count once it reaches n (the event thread counts itself when it
    // runs), or as it is after two seconds.
    int threadCountOnce(int n) const {
        for (int i = 0; i < 200 && threadCount() != n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return threadCount();
    }
    MOXNetioLocatorInfo entryport(uint32_t port) {
        MOXNetioLocatorInfo info{};
        info.locator = netiotest::locator(1, netiotest::address({127, 0, 0, 1}), port);
        return info;
    }

    FakeComponents fake_;
    pavo::test::MockClock clock_;
    REDAExclusiveArea *participantArea_ = env_.area(20, "participant");
    CleanupNow cleanup_{env_.database(), env_.worker()};
    ThreadEvents threads_;
    COMMENDActiveFacadeProperty property_{};
    COMMENDActiveFacade *facade_ = nullptr;
};

TEST_F(ActiveFacade, CreatesItsComponentsInOrderAndNamesItsThreads) {
    fake_.requiredThreads = 2;
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(fake_.created(),
              (std::vector<std::string>{"timer", "eventGenerator", "jobDispatcher", "sender",
                                        "receiver", "messageInterpreter", "messageGenerator"}));
    EXPECT_EQ(facade_->state, COMMEND_ACTIVE_FACADE_STATE_RUNNING);
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_), 2);
    EXPECT_EQ(threadCountOnce(3), 3) << "the event thread and two receive threads";
    EXPECT_EQ(pavo::loadAcquire(facade_->activeObjectCount), 5);
    EXPECT_EQ(facade_->property.receiveBufferSize, 9000) << "the transports' largest size";
    EXPECT_EQ(facade_->property.receiveThread.cpuBitmap.rotation, 2);
    const std::vector<std::string> names =
        threadNamesWith({"kVoAlpha##00Rcv", "kVoAlpha##01Rcv", "kVoAlpha####Evt"});
    EXPECT_EQ(countStartingWith(names, "kVoAlpha##00Rcv"), 1u) << ::testing::PrintToString(names);
    EXPECT_EQ(countStartingWith(names, "kVoAlpha##01Rcv"), 1u);
    EXPECT_EQ(countStartingWith(names, "kVoAlpha####Evt"), 1u);
    for (const std::string &n : names) {
        EXPECT_LE(n.size(), 15u);
        EXPECT_EQ(n.find("12"), std::string::npos) << n;
    }
    COMMENDActiveFacadeProperty copy{};
    ASSERT_EQ(COMMENDActiveFacade_getProperty(facade_, &copy), 1);
    EXPECT_EQ(std::string(copy.participantName), "Alpha12");
}

TEST_F(ActiveFacade, ThreeShutdownStepsBringTheCountersToZero) {
    fake_.requiredThreads = 2;
    ASSERT_NE(create(), nullptr);
    // The event thread counts itself only once it runs: wait for it, or a
    // slow start lets the count touch 0 before it has begun.
    ASSERT_EQ(threadCountOnce(3), 3);
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(COMMENDActiveFacade_shutdown(facade_, worker_), 0);
        COMMENDActiveFacade_delete(facade_, worker_);
        EXPECT_EQ(log.count("!precondition"), 2) << log.all();
    }
    ASSERT_EQ(COMMENDActiveFacade_preShutdownWakeup(facade_, worker_), 1);
    EXPECT_EQ(threadCountOnce(0), 0);
    EXPECT_EQ(COMMENDActiveFacade_preShutdownWakeup(facade_, worker_), 1) << "a second call";
    {
        std::lock_guard<std::mutex> lock(threads_.mutex);
        EXPECT_EQ(threads_.started.size(), 3u);
        EXPECT_EQ(threads_.stopped.size(), 3u);
    }
    ASSERT_EQ(COMMENDActiveFacade_shutdown(facade_, worker_), 1);
    EXPECT_EQ(facade_->state, COMMEND_ACTIVE_FACADE_STATE_FINISHED);
    EXPECT_EQ(pavo::loadAcquire(facade_->activeObjectCount), 0);
    EXPECT_EQ(fake_.shutDown(),
              (std::vector<std::string>{"receiver", "messageInterpreter", "sender"}));
    COMMENDActiveFacade_delete(facade_, worker_);
    facade_ = nullptr;
    EXPECT_EQ(fake_.deleted(), (std::vector<std::string>{"messageGenerator", "messageInterpreter",
                                                         "receiver", "sender"}));
    // Every thread of the facade has ended (a thread counts itself down just
    // before it returns).
    EXPECT_EQ(facadeThreadsLeft(), 0u);
}

TEST_F(ActiveFacade, TheLibrarysSenderReportsItsStopThroughTheFacade) {
    fake_.librarySender = true;
    ASSERT_NE(create(), nullptr);
    ASSERT_NE(facade_->parent.sender, nullptr);
    EXPECT_NE(static_cast<void *>(facade_->parent.sender), static_cast<void *>(&fake_));
    ASSERT_EQ(COMMENDActiveFacade_preShutdownWakeup(facade_, worker_), 1);
    // The sender's tables are finalized by the clean-up the facade wakes; only
    // then does the sender report its stop and the facade finish.
    ASSERT_EQ(COMMENDActiveFacade_shutdown(facade_, worker_), 1);
    EXPECT_EQ(facade_->state, COMMEND_ACTIVE_FACADE_STATE_FINISHED);
    COMMENDActiveFacade_delete(facade_, worker_);
    facade_ = nullptr;
}

TEST_F(ActiveFacade, AFailureAtEachStepUnwindsEverything) {
    const char *steps[] = {"timer",    "eventGenerator",     "jobDispatcher",   "sender",
                           "receiver", "messageInterpreter", "messageGenerator"};
    const size_t fds = entries("/proc/self/fd").size();
    ASSERT_EQ(kHeapMonitoring, 1);
    for (const char *step : steps) {
        const int64_t heap = heapInUse();
        fake_.failAt = step;
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(create(), nullptr) << step;
        EXPECT_EQ(log.count(std::string("!create ") + step), 1) << log.all();
        EXPECT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, worker_));
        EXPECT_EQ(heapInUse(), heap) << "after a failure at " << step;
        EXPECT_EQ(facadeThreadsLeft(), 0u) << step;
        EXPECT_EQ(entries("/proc/self/fd").size(), fds) << step;
    }
    // Each component that was made is shut down and deleted with the facade.
    const std::vector<std::string> created = fake_.created();
    const std::vector<std::string> deleted = fake_.deleted();
    for (const char *component : {"sender", "receiver", "messageInterpreter"}) {
        EXPECT_EQ(std::count(deleted.begin(), deleted.end(), component),
                  std::count(created.begin(), created.end(), component))
            << component;
    }
    fake_.failAt.clear();
}

TEST_F(ActiveFacade, ResourceBindingStartsOneThreadPerNewResource) {
    property_.receiverProperty.flags |= COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING;
    fake_.requiredThreads = 4;
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_), 0);
    EXPECT_EQ(threadCountOnce(1), 1) << "the event thread only";
    REDAWeakReference port = REDA_WEAK_REFERENCE_INVALID;
    MOXNetioLocatorInfo info = entryport(7410);
    ASSERT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 1);
    info = entryport(7411);
    ASSERT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 1);
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_), 2);
    fake_.newResourcePerEntryport = false; // an entry port on a resource that exists
    info = entryport(7412);
    ASSERT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 1);
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_), 2);
    EXPECT_EQ(threadCountOnce(3), 3);
    EXPECT_EQ(fake_.boundWorkers(),
              (std::vector<std::string>{"kVoAlpha##00Rcv", "kVoAlpha##01Rcv"}));
}

TEST_F(ActiveFacade, FreeThreadsFollowTheReceiversNeed) {
    fake_.requiredThreads = 1;
    ASSERT_NE(create(), nullptr);
    fake_.requiredThreads = 3;
    REDAWeakReference port = REDA_WEAK_REFERENCE_INVALID;
    const MOXNetioLocatorInfo info = entryport(7410);
    ASSERT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 1);
    EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_), 3);
    EXPECT_EQ(threadCountOnce(4), 4);
    EXPECT_TRUE(fake_.boundWorkers().empty());
}

// A receive thread that cannot be made fails the entry port, which goes
// again (its resource unbound first, when bound): nothing is left to keep
// the port, and a later entry port with a thread works.
TEST_F(ActiveFacade, AnEntryportWithoutItsThreadIsWithdrawn) {
    struct Case {
        bool binding;
        std::vector<std::string> bound;
    };
    for (const Case &c : {Case{false, {}}, Case{true, {"kVoAlpha##00Rcv", "-"}}}) {
        SCOPED_TRACE(c.binding ? "bound" : "free");
        static bool refuse = false;
        refuse = false;
        MOXOsapiThreadFactory refusing{
            [](MOXOsapiThreadFactory *self, const char *name, int32_t priority, int32_t options,
               int32_t stack, const MOXOsapiCpuBitmap *cpus, MOXOsapiThreadOnSpawned spawned,
               void *param) -> void * {
                return refuse ? nullptr
                              : MOXOsapiThreadFactory_createDefaultThread(
                                    self, name, priority, options, stack, cpus, spawned, param);
            },
            MOXOsapiThreadFactory_destroyDefaultThread, nullptr};
        property_.receiverProperty.flags =
            c.binding
                ? property_.receiverProperty.flags | COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING
                : property_.receiverProperty.flags & ~COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING;
        fake_.requiredThreads = 1;
        ASSERT_NE(create(&refusing), nullptr);
        const int threads = COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_);
        const int entryports = fake_.entryports();
        const size_t bindings = fake_.boundWorkers().size();
        EXPECT_EQ(threads, c.binding ? 0 : 1);
        fake_.requiredThreads = 2;
        refuse = true;
        REDAWeakReference port = REDA_WEAK_REFERENCE_INVALID;
        const MOXNetioLocatorInfo info = entryport(7410);
        {
            pavo::test::LogCapture log(COMMENDLog_setBitmaps);
            EXPECT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 0);
            EXPECT_TRUE(
                log.contains(c.binding ? "!create kVoAlpha##00Rcv" : "!create kVoAlpha##01Rcv"));
        }
        EXPECT_EQ(fake_.entryports(), entryports);
        const std::vector<std::string> bound = fake_.boundWorkers();
        EXPECT_EQ(
            std::vector<std::string>(bound.begin() + static_cast<long>(bindings), bound.end()),
            c.bound);
        EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_), threads);
        refuse = false;
        ASSERT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 1);
        EXPECT_EQ(fake_.entryports(), entryports + 1);
        EXPECT_EQ(COMMENDActiveFacade_getReceiverThreadCount(facade_, worker_), threads + 1);
        finish();
    }
}

TEST_F(ActiveFacade, TheLoopParsesOnlyWholeMessagesAndReturnsEveryLoan) {
    fake_.requiredThreads = 1;
    ASSERT_NE(create(), nullptr);
    fake_.push(Datagram{std::string(20, 'x'), true}); // a header alone: dropped
    fake_.push(Datagram{std::string(64, 'y'), true});
    fake_.push(Datagram{std::string(48, 'z'), false});
    ASSERT_TRUE(fake_.waitReceived(3));
    finish(); // the last parse has ended once the thread is gone
    const std::vector<commendtest::Parsed> parsed = fake_.parsed();
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].length, 64u);
    EXPECT_EQ(parsed[1].length, 48u);
    EXPECT_EQ(parsed[0].worker, "kVoAlpha##00Rcv");
    EXPECT_EQ(fake_.loansDisowned(), 2) << "a free thread disowns the lent resource";
    EXPECT_EQ(fake_.loansReturned(), 0);
}

TEST_F(ActiveFacade, ABoundThreadReturnsLoansAndKeepsItsResource) {
    property_.receiverProperty.flags |= COMMEND_FACADE_RECEIVER_FLAG_RESOURCE_BINDING;
    ASSERT_NE(create(), nullptr);
    REDAWeakReference port = REDA_WEAK_REFERENCE_INVALID;
    const MOXNetioLocatorInfo info = entryport(7410);
    ASSERT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 1);
    fake_.push(Datagram{std::string(40, 'a'), true});
    fake_.push(Datagram{std::string(10, 'b'), true});
    ASSERT_TRUE(fake_.waitReceived(2));
    finish();
    EXPECT_EQ(fake_.parsed().size(), 1u);
    EXPECT_EQ(fake_.loansReturned(), 2);
}

TEST_F(ActiveFacade, EntryportsAreRefusedOnceTheFacadeIsWoken) {
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(COMMENDActiveFacade_preShutdownWakeup(facade_, worker_), 1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    REDAWeakReference port = REDA_WEAK_REFERENCE_INVALID;
    const MOXNetioLocatorInfo info = entryport(7410);
    EXPECT_EQ(facade_->parent.addEntryport(&facade_->parent, &port, &info, worker_), 0);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
}

// The library's own sender, receiver, interpreter and generator: a facade is
// made, runs its event thread and shuts down in the three steps, each
// component reporting its stop through the facade's listeners.
class LibraryActiveFacade : public netiotest::ConfiguratorFixture {
  protected:
    pavo::test::MockClock clock_;
    REDAExclusiveArea *participantArea_ = env_.area(20, "participant");
    CleanupNow cleanup_{env_.database(), env_.worker()};
};

TEST_F(LibraryActiveFacade, StartsAndStopsWithTheLibrarysComponents) {
    netiotest::FakePlugin &plugin = makePlugin(1, "udp", 32, 9000);
    installRouted(plugin, "udp");
    COMMENDActiveFacadeProperty property{};
    COMMENDActiveFacadeProperty_setDefault(&property);
    property.guidPrefix[0] = 7;
    property.shutdownPollPeriod = MOXNtpTime{0, 4294967};
    char ports[] = "7400,7401";
    property.receiverProperty.trackedPorts = ports;
    COMMENDActiveFacade *facade = COMMENDActiveFacade_new(
        env_.factory(), &cleanup_.active, participantArea_, clock_.clock(), nullptr, nullptr,
        &property, configurator_, nullptr, nullptr, nullptr, worker_);
    ASSERT_NE(facade, nullptr);
    EXPECT_NE(facade->parent.sender, nullptr);
    EXPECT_NE(facade->parent.receiver, nullptr);
    EXPECT_NE(facade->parent.interpreter, nullptr);
    EXPECT_NE(facade->parent.generator, nullptr);
    EXPECT_EQ(pavo::loadAcquire(facade->activeObjectCount), 5);
    // The facade keeps a full copy of its property.
    ASSERT_NE(facade->property.receiverProperty.trackedPorts, nullptr);
    EXPECT_NE(facade->property.receiverProperty.trackedPorts, ports);
    EXPECT_STREQ(facade->property.receiverProperty.trackedPorts, "7400,7401");
    ASSERT_EQ(COMMENDActiveFacade_preShutdownWakeup(facade, worker_), 1);
    ASSERT_EQ(COMMENDActiveFacade_shutdown(facade, worker_), 1);
    EXPECT_EQ(pavo::loadAcquire(facade->activeObjectCount), 0);
    COMMENDActiveFacade_delete(facade, worker_);
}

} // namespace
