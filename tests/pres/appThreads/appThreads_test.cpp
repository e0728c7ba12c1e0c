// Application threads calling the pub/sub layer at once, and listeners that
// call back into it, on two whole participants of one process over
// loopback (appPeers.h): writes, disposes, unregisters, takes, reads and
// loan returns, status reads, property and listener changes and the making
// and destroying of topics, groups, writers and readers, while reliable
// streams flow between them. Every reliable sample must arrive once and in
// order, every call must give the result it documents, and a case that
// hangs ends with every thread's stack (the watchdog) instead of holding
// up the run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../psService/psReannounceChecks.h"
#include "appPeers.h"
#include "appWait.hpp"
#include "pres/pres_common.h"
#include "pres/pres_condition.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psRemoteQuery.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_topic.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"

namespace {

using namespace std::chrono_literals;

// Ends a case that has not finished in time: every thread's stack on
// stderr (gdb on this process), then abort.
class Watchdog {
  public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  return;
              }
              std::fprintf(stderr, "watchdog: the case still runs after %d s; its threads:\n",
                           seconds);
              char command[160];
              std::snprintf(command, sizeof(command),
                            "gdb -p %d -batch -nx -ex 'thread apply all bt' 1>&2 </dev/null",
                            static_cast<int>(getpid()));
              if (std::system(command) != 0) {
                  std::fprintf(stderr, "watchdog: gdb could not show the stacks\n");
              }
              std::abort();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// What a reader took, key by key: the next number expected and the count.
// Takes are recorded inside the reader's subscriber area, so the record
// keeps the order in which the queue gave the samples up. Keys from 100 on
// are written now and then (between disposes and unregisters): only
// counted.
constexpr int32_t kSparseKeys = 100;
struct Received {
    std::mutex mutex;
    std::map<int32_t, uint32_t> next;
    std::map<int32_t, uint32_t> count;
    std::vector<std::string> faults;
    bool skipsAllowed = false; // a best-effort stream may lose samples, never go back

    void allowSkips() {
        std::lock_guard<std::mutex> lock(mutex);
        skipsAllowed = true;
    }
    void record(int32_t id, uint32_t seq) {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t &expected = next[id];
        const bool fine = seq == expected || (skipsAllowed && seq > expected);
        if (id < kSparseKeys && !fine && faults.size() < 20) {
            faults.push_back("key " + std::to_string(id) + ": seq " + std::to_string(seq) +
                             " where " + std::to_string(expected) + " was next");
        }
        expected = seq + 1;
        ++count[id];
    }
    uint32_t countOf(int32_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        return count[id];
    }
    void fault(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex);
        if (faults.size() < 20) {
            faults.push_back(what);
        }
    }
    std::vector<std::string> faultList() {
        std::lock_guard<std::mutex> lock(mutex);
        return faults;
    }
};

// A reader whose data-available listener takes what arrived and then runs
// the case's own action (on the listener's thread, with its worker).
struct ReaderContext {
    PRESPsReaderListener base{}; // first: the listener's argument
    AppPeer *peer = nullptr;
    AppEndpoint reader{};
    Received received;
    std::atomic<int> calls{0};

    // The case's own action, set and cleared while the listener may run.
    void setInside(std::function<void(REDAWorker *)> f) {
        std::lock_guard<std::mutex> lock(insideMutex);
        inside = std::move(f);
    }
    std::function<void(REDAWorker *)> insideNow() {
        std::lock_guard<std::mutex> lock(insideMutex);
        return inside;
    }

  private:
    std::mutex insideMutex;
    std::function<void(REDAWorker *)> inside;

  public:
    std::atomic<bool> taking{true};
};

// reader: the listener's own argument on the listener's thread (which may
// run before the making thread has stored the endpoint).
void takeAll(ReaderContext &c, PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    auto *reader = reinterpret_cast<PRESPsReader *>(endpoint);
    int reason = 0;
    REDAExclusiveArea *area = AppPeer_groupArea(c.peer, 0);
    if (!REDAWorker_enterExclusiveArea(worker, &reason, area)) {
        c.received.fault("cannot enter the subscriber area");
        return;
    }
    for (;;) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0;
        int32_t count = 0;
        int32_t takeReason = 0;
        if (!PRESPsReader_take(reader, &takeReason, &data, &dataCount, &infos, &count, -1, -1, -1,
                               -1, worker)) {
            c.received.fault("take failed with " + std::to_string(takeReason));
            break;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (i < dataCount && infos[i]->info.validData && data[i] != nullptr) {
                int32_t id = 0;
                uint32_t seq = 0;
                AppPeer_sampleOf(data[i], &id, &seq);
                c.received.record(id, seq);
            }
        }
        if (data != nullptr || infos != nullptr) {
            (void)PRESPsReader_finish(reader, data, infos, count, 0, worker);
        }
        if (count == 0) {
            break;
        }
    }
    (void)REDAWorker_leaveExclusiveArea(worker, &reason, area);
}

void onData(void *listener, PRESLocalEndpoint *reader, REDAWorker *worker) {
    auto *c = static_cast<ReaderContext *>(listener);
    c->calls.fetch_add(1);
    if (c->taking.load()) {
        takeAll(*c, reader, worker);
    }
    if (const auto inside = c->insideNow()) {
        inside(worker);
    }
}

using apptest::publicationMatches;
using apptest::subscriptionMatches;
using apptest::waitFor;

// Each case takes a domain of its own: the shards of the test programs run
// side by side in one network namespace. Domains 97 to 99 keep every port
// below the ephemeral range (from 32768), where the other cases' sockets
// bind.
class AppThreads : public ::testing::Test {
  protected:
    // Two cases of one domain take participant indexes of their own.
    void build(int domain, bool reliable = true, int firstIndex = 0) {
        a_ = AppPeer_newWith(domain, firstIndex, reliable ? 1 : 0);
        b_ = AppPeer_newWith(domain, firstIndex + 1, reliable ? 1 : 0);
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(b_, nullptr);
    }
    void TearDown() override {
        AppPeer_delete(b_);
        AppPeer_delete(a_);
    }
    // A reader on peer with the listener of context, made by the peer's
    // main thread.
    void makeReader(AppPeer *peer, const char *topic, ReaderContext &c) {
        c.base.onDataAvailable = onData;
        c.peer = peer;
        ASSERT_TRUE(AppPeer_createEndpoint(peer, 0, topic, nullptr, &c.base,
                                           AppPeer_mainWorker(peer), &c.reader));
    }
    // A writer on the topic of reader (on the same participant).
    AppEndpoint makeWriter(AppPeer *peer, const char *topic, const AppEndpoint &reader) {
        AppEndpoint w{};
        EXPECT_TRUE(AppPeer_createEndpoint(peer, 1, topic, reader.sharedTopic, nullptr,
                                           AppPeer_mainWorker(peer), &w));
        return w;
    }
    void destroy(AppPeer *peer, AppEndpoint &e) {
        int reason = 0;
        EXPECT_TRUE(AppPeer_destroyEndpoint(peer, &e, AppPeer_mainWorker(peer), &reason))
            << std::hex << reason;
    }

    AppPeer *a_ = nullptr;
    AppPeer *b_ = nullptr;
    // The listeners' records live as long as the participants.
    ReaderContext ra_;
    ReaderContext rb_;
    ReaderContext churn_[2]; // the listener of each participant's churn readers
};

} // namespace

namespace {

// One application thread's worker, made on the thread that uses it.
struct ThreadWorker {
    ThreadWorker(AppPeer *peer, const std::string &name)
        : worker(AppPeer_newWorker(peer, name.c_str())) {}
    REDAWorker *worker;
};

} // namespace

// Seven application threads for a few seconds: three write their own keys
// on the two shared writers (with disposes, unregisters, status reads and
// property changes of other keys between), two take and read from the
// shared readers while their listeners take too and one listener is set
// and cleared over and over, and one thread on each participant makes and
// destroys topics, groups, writers and readers that match across the two.
// Every call succeeds, and each reader has every sample of each key once,
// in order.
TEST_F(AppThreads, MixedCallsOnSharedEntitiesWhileReliableStreamsFlow) {
    Watchdog watchdog(240);
    build(97);
    ReaderContext &ra = ra_;
    ReaderContext &rb = rb_;
    makeReader(a_, "AppShared", ra);
    makeReader(b_, "AppShared", rb);
    AppEndpoint wa = makeWriter(a_, "AppShared", ra.reader);
    AppEndpoint wb = makeWriter(b_, "AppShared", rb.reader);
    ASSERT_TRUE(waitFor(
        [&] {
            // At least: a reader of another program may listen in.
            return publicationMatches(wa.endpoint, AppPeer_mainWorker(a_)) >= 2 &&
                   publicationMatches(wb.endpoint, AppPeer_mainWorker(b_)) >= 2 &&
                   subscriptionMatches(ra.reader.endpoint, AppPeer_mainWorker(a_)) >= 2 &&
                   subscriptionMatches(rb.reader.endpoint, AppPeer_mainWorker(b_)) >= 2;
        },
        30s));

    std::atomic<bool> stop{false};
    std::mutex faultsMutex;
    std::vector<std::string> faults;
    auto fault = [&](const std::string &what) {
        std::lock_guard<std::mutex> lock(faultsMutex);
        if (faults.size() < 40) {
            faults.push_back(what);
        }
    };
    constexpr int kWriters = 3;
    std::atomic<uint32_t> written[kWriters] = {};
    std::vector<std::thread> threads;
    // Writers: key k on wa (k 0, 1) or wb (k 2).
    for (int k = 0; k < kWriters; ++k) {
        threads.emplace_back([&, k] {
            AppPeer *peer = k < 2 ? a_ : b_;
            AppEndpoint &w = k < 2 ? wa : wb;
            ThreadWorker me(peer, "appWrite" + std::to_string(k));
            std::mt19937 random(static_cast<unsigned>(k) + 1u);
            int reason = 0;
            uint32_t seq = 0;
            for (; !stop.load(); ++seq) {
                if (!AppPeer_write(w.endpoint, 0, k, seq, me.worker, &reason)) {
                    fault("write key " + std::to_string(k) + " seq " + std::to_string(seq) +
                          " failed with " + std::to_string(reason));
                    break;
                }
                written[k].store(seq + 1);
                const uint32_t pick = random() % 64u;
                if (pick == 0 && publicationMatches(w.endpoint, me.worker) < 2) {
                    fault("the shared writer lost a match");
                } else if (pick == 1 || pick == 2) {
                    // Another key of this thread's: disposed, or unregistered.
                    if (!AppPeer_write(w.endpoint, pick, kSparseKeys + k, seq, me.worker,
                                       &reason) &&
                        reason != PRES_RETURN_NO_INSTANCE) {
                        fault("dispose or unregister failed with " + std::to_string(reason));
                    }
                } else if (pick == 3) {
                    (void)AppPeer_write(w.endpoint, 0, kSparseKeys + k, seq, me.worker, &reason);
                } else if (pick == 5) {
                    // Enabling an enabled writer changes nothing and succeeds.
                    if (!PRESPsService_enableLocalEndpoint(
                            reinterpret_cast<PRESService *>(AppPeer_service(peer)), &reason,
                            w.endpoint, me.worker)) {
                        fault("enable of an enabled writer failed with " + std::to_string(reason));
                    }
                } else if (pick == 4 && k != 1) {
                    // One thread a writer changes its property.
                    if (!AppPeer_setWriterStrength(peer, &w, static_cast<int32_t>(seq % 7u),
                                                   me.worker, &reason)) {
                        fault("property change failed with " + std::to_string(reason));
                    }
                }
            }
        });
    }
    // Readers: takes beside the listeners; on b the listener goes and comes.
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            ReaderContext &c = r == 0 ? ra : rb;
            ThreadWorker me(c.peer, "appRead" + std::to_string(r));
            PRESService *service = reinterpret_cast<PRESService *>(AppPeer_service(c.peer));
            auto *reader = reinterpret_cast<PRESPsReader *>(c.reader.endpoint);
            for (int i = 0; !stop.load(); ++i) {
                takeAll(c, c.reader.endpoint, me.worker);
                void **data = nullptr;
                PRESLoanedSampleInfo **infos = nullptr;
                int32_t dataCount = 0;
                int32_t count = 0;
                int32_t reason = 0;
                if (!PRESPsReader_read(reader, &reason, &data, &dataCount, &infos, &count, 8, -1,
                                       -1, -1, me.worker)) {
                    fault("read failed with " + std::to_string(reason));
                } else if (data != nullptr || infos != nullptr) {
                    (void)PRESPsReader_finish(reader, data, infos, count, 0, me.worker);
                }
                if (subscriptionMatches(c.reader.endpoint, me.worker) < 2) {
                    fault("a shared reader lost a match");
                }
                if (r == 1 && i % 16 == 0) {
                    int setReason = 0;
                    const bool on = (i / 16) % 2 == 0;
                    if (!PRESPsService_setLocalEndpointListener(
                            service, &setReason, c.reader.endpoint, on ? &c.base : nullptr, 0,
                            on ? PRES_STATUS_DATA_AVAILABLE : 0, me.worker)) {
                        fault("listener change failed with " + std::to_string(setReason));
                    }
                }
                std::this_thread::sleep_for(1ms);
            }
            // The listener stays on for what is still on its way.
            int setReason = 0;
            (void)PRESPsService_setLocalEndpointListener(service, &setReason, c.reader.endpoint,
                                                         &c.base, 0, PRES_STATUS_DATA_AVAILABLE,
                                                         me.worker);
        });
    }
    // A wait set on a's reader: read conditions made, waited on and deleted
    // while the listener and the other thread take.
    REDAExclusiveArea *waitArea = AppPeer_newArea(a_, 60, "wait set");
    ASSERT_NE(waitArea, nullptr);
    std::atomic<int> woken{0};
    threads.emplace_back([&] {
        ThreadWorker me(a_, "appWait");
        auto *reader = reinterpret_cast<PRESPsReader *>(ra.reader.endpoint);
        PRESWaitSet *waitSet = PRESWaitSet_new(waitArea, me.worker);
        if (waitSet == nullptr) {
            fault("no wait set");
            return;
        }
        while (!stop.load()) {
            PRESCondition *c =
                PRESPsReader_createReadCondition(reader, PRES_SAMPLE_STATE_NOT_READ, 0xFFFFFFFFu,
                                                 0xFFFFFFFFu, 0xFFFFFFFFu, me.worker);
            if (c == nullptr ||
                PRESWaitSet_attach_condition(waitSet, c, me.worker) != PRES_RETURN_OK) {
                fault("read condition not made or attached");
                break;
            }
            for (int i = 0; i < 10 && !stop.load(); ++i) {
                const MOXNtpTime timeout{0, 0x10000000}; // some 60 ms
                const int got = PRESWaitSet_wait(waitSet, &timeout, me.worker);
                if (got == PRES_RETURN_OK) {
                    woken.fetch_add(1);
                    (void)PRESWaitSet_end_wait(waitSet, me.worker);
                    takeAll(ra, ra.reader.endpoint, me.worker);
                } else if (got != PRES_RETURN_TIMEOUT) {
                    fault("wait failed with " + std::to_string(got));
                }
            }
            if (PRESWaitSet_detach_condition(waitSet, c, me.worker) != PRES_RETURN_OK ||
                PRESPsReader_deleteReadCondition(reader, c, me.worker) != PRES_RETURN_OK) {
                fault("read condition not detached or deleted");
                break;
            }
        }
        if (PRESWaitSet_delete(waitSet, me.worker) != 1) {
            fault("wait set not deleted");
        }
    });
    // Churn: endpoints of eight topic names come and go on each participant,
    // matching those of the same name on the other.
    std::atomic<int> churned{0};
    for (int side = 0; side < 2; ++side) {
        threads.emplace_back([&, side] {
            AppPeer *peer = side == 0 ? a_ : b_;
            ThreadWorker me(peer, "appChurn" + std::to_string(side));
            std::mt19937 random(static_cast<unsigned>(side) + 11u);
            std::map<int, AppEndpoint> live;
            ReaderContext &listener = churn_[side];
            listener.base.onDataAvailable = onData;
            listener.peer = peer;
            uint32_t seq = 0;
            while (!stop.load()) {
                // The live writers write, to whichever readers they have
                // matched so far: those readers' listeners take while
                // they may be being destroyed.
                for (auto &entry : live) {
                    int reason = 0;
                    const bool writer = entry.second.writerProperty != nullptr;
                    if (writer &&
                        !AppPeer_write(entry.second.endpoint, 0, 2 * kSparseKeys + entry.first, seq,
                                       me.worker, &reason)) {
                        fault("write on a churn writer failed with " + std::to_string(reason));
                    }
                }
                ++seq;
                std::this_thread::sleep_for(5ms);
                const int name = static_cast<int>(random() % 8u);
                auto found = live.find(name);
                int reason = 0;
                if (found != live.end() && random() % 4u != 0) {
                    continue; // long enough to be matched, most of the time
                }
                if (found != live.end()) {
                    if (!AppPeer_destroyEndpoint(peer, &found->second, me.worker, &reason)) {
                        fault("destroy of a churn endpoint failed with " + std::to_string(reason));
                        break;
                    }
                    live.erase(found);
                    churned.fetch_add(1);
                    continue;
                }
                AppEndpoint e{};
                const std::string topic = "AppChurn" + std::to_string(name);
                const int writer = static_cast<int>(random() % 2u);
                if (!AppPeer_createEndpoint(peer, writer, topic.c_str(), nullptr,
                                            writer ? nullptr : &listener.base, me.worker, &e)) {
                    fault("create of a churn endpoint on " + topic + " failed");
                    break;
                }
                live[name] = e;
            }
            for (auto &entry : live) {
                int reason = 0;
                if (!AppPeer_destroyEndpoint(peer, &entry.second, me.worker, &reason)) {
                    fault("destroy of a churn endpoint failed with " + std::to_string(reason));
                }
            }
        });
    }
    // Three seconds of it, and on a slow machine (where making the churn
    // endpoints takes most of that) until some were destroyed again.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(waitFor([&] { return churned.load() > 0; }, 60s));
    stop.store(true);
    for (auto &t : threads) {
        t.join();
    }
    for (ReaderContext *c : {&ra, &rb}) {
        SCOPED_TRACE(c == &ra ? "a's reader" : "b's reader");
        EXPECT_TRUE(waitFor(
            [&] {
                for (int k = 0; k < kWriters; ++k) {
                    if (c->received.countOf(k) < written[k].load()) {
                        return false;
                    }
                }
                return true;
            },
            60s));
        for (int k = 0; k < kWriters; ++k) {
            EXPECT_EQ(c->received.countOf(k), written[k].load()) << "key " << k;
        }
        for (const std::string &f : c->received.faultList()) {
            ADD_FAILURE() << f;
        }
    }
    for (const std::string &f : faults) {
        ADD_FAILURE() << f;
    }
    // Each shared endpoint kept its two matches all along.
    for (AppEndpoint *w : {&wa, &wb}) {
        PRESPublicationMatchStatus s{};
        ASSERT_TRUE(PRESPsWriter_getPublicationMatchStatus(w->endpoint, &s, 0,
                                                           AppPeer_mainWorker(w == &wa ? a_ : b_)));
        EXPECT_EQ(s.totalCount, s.currentCount) << (w == &wa ? "a's writer" : "b's writer");
    }
    for (ReaderContext *c : {&ra, &rb}) {
        PRESSubscriptionMatchStatus s{};
        ASSERT_TRUE(PRESPsReader_getSubscriptionMatchStatus(
            reinterpret_cast<PRESPsReader *>(c->reader.endpoint), &s, 0,
            AppPeer_mainWorker(c->peer)));
        EXPECT_EQ(s.totalCount, s.currentCount) << (c == &ra ? "a's reader" : "b's reader");
    }
    for (int k = 0; k < kWriters; ++k) {
        EXPECT_GT(written[k].load(), 0u);
    }
    EXPECT_GT(churned.load(), 0);
    for (ReaderContext &c : churn_) {
        for (const std::string &f : c.received.faultList()) {
            ADD_FAILURE() << "churn reader: " << f;
        }
    }
    std::printf("written %u %u %u, churned %d, listener calls %d %d (churn readers %d %d), wait "
                "set woken %d\n",
                written[0].load(), written[1].load(), written[2].load(), churned.load(),
                ra.calls.load(), rb.calls.load(), churn_[0].calls.load(), churn_[1].calls.load(),
                woken.load());
    destroy(a_, wa);
    destroy(b_, wb);
    destroy(a_, ra.reader);
    destroy(b_, rb.reader);
}

namespace {

// What a listener's own call gave.
struct Outcome {
    std::atomic<bool> ran{false};
    int ok = 0;
    int reason = 0;
};

// One call made from inside a reader's data-available listener on b, after
// the listener took what arrived: its name, the call (given the listener's
// worker and the case's entities), and whether it must succeed; a call
// that may not succeed must be refused with the reason given and leave
// every entity as it was.
struct CallbackCase {
    const char *name;
    bool works;
    std::function<int(REDAWorker *, int *reason)> call;
};

} // namespace

// Listeners that call back into the library, one call at a time: from
// inside a reader's data-available listener (on a receive thread, inside
// the reader's subscriber area) the listener takes (always), then makes
// one other call. Writes, disposes, unregisters, status reads and listener
// changes work; what needs the service's area, below the subscriber's
// (property changes, making and destroying endpoints, the reader's own
// destruction among them), is refused with PRES_RETURN_ERROR and leaves
// everything as it was. The reader goes on receiving after each call, and
// what was refused works from the application thread at the end.
TEST_F(AppThreads, CallsFromInsideAReaderListener) {
    Watchdog watchdog(240);
    build(98);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    auto *serviceB = reinterpret_cast<PRESService *>(AppPeer_service(b_));
    // A writer on b whose samples a reader on a gets, for the calls that
    // write from inside the listener.
    ReaderContext &echo = ra_;
    makeReader(a_, "AppEcho", echo);
    AppEndpoint echoWriter{};
    ASSERT_TRUE(AppPeer_createEndpoint(b_, 1, "AppEcho", nullptr, nullptr, wb, &echoWriter));
    AppEndpoint other{};
    ASSERT_TRUE(AppPeer_createEndpoint(b_, 1, "AppOther", nullptr, nullptr, wb, &other));
    AppEndpoint made{};
    ReaderContext &rb = rb_;
    makeReader(b_, "AppCalls", rb);
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppCalls", nullptr, nullptr, wa, &writer));
    ASSERT_TRUE(waitFor(
        [&] {
            return publicationMatches(writer.endpoint, wa) == 1 &&
                   publicationMatches(echoWriter.endpoint, wb) == 1;
        },
        30s));

    uint32_t echoSeq = 0;
    const std::vector<CallbackCase> cases = {
        {"write on another group's writer", true,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_write(echoWriter.endpoint, 0, 7, echoSeq++, w, reason);
         }},
        {"dispose on another group's writer", true,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_write(echoWriter.endpoint, 1, 7, echoSeq, w, reason);
         }},
        {"unregister on another group's writer", true,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_write(echoWriter.endpoint, 2, 7, echoSeq, w, reason);
         }},
        {"status of the reader", true,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_OK;
             return subscriptionMatches(rb.reader.endpoint, w) == 1 ? 1 : 0;
         }},
        {"status of another group's writer", true,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_OK;
             return publicationMatches(echoWriter.endpoint, w) == 1 ? 1 : 0;
         }},
        {"listener of the reader set again", true,
         [&](REDAWorker *w, int *reason) {
             return PRESPsService_setLocalEndpointListener(
                 serviceB, reason, rb.reader.endpoint, &rb.base, 0, PRES_STATUS_DATA_AVAILABLE, w);
         }},
        {"listener of the reader's subscriber", true,
         [&](REDAWorker *w, int *reason) {
             return PRESPsService_setGroupListener(serviceB, reason, rb.reader.group, nullptr, 0,
                                                   w);
         }},
        {"property of another group's writer", false,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_setWriterStrength(b_, &other, 3, w, reason);
         }},
        {"endpoint made", false,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_ERROR;
             return AppPeer_createEndpoint(b_, 1, "AppMade", nullptr, nullptr, w, &made);
         }},
        {"another group's writer destroyed", false,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_destroyEndpoint(b_, &other, w, reason);
         }},
        {"the reader itself destroyed", false,
         [&](REDAWorker *w, int *reason) {
             return PRESParticipant_destroyLocalEndpoint(AppPeer_participant(b_), reason,
                                                         rb.reader.group, rb.reader.endpoint, w);
         }},
    };
    uint32_t seq = 0;
    for (const CallbackCase &c : cases) {
        Outcome outcome;
        rb.setInside([&](REDAWorker *w) {
            if (outcome.ran.load()) {
                return;
            }
            int reason = 0;
            outcome.ok = c.call(w, &reason);
            outcome.reason = reason;
            outcome.ran.store(true);
        });
        int reason = 0;
        ASSERT_TRUE(AppPeer_write(writer.endpoint, 0, 1, seq++, wa, &reason)) << c.name;
        ASSERT_TRUE(waitFor([&] { return outcome.ran.load(); }, 20s)) << c.name;
        rb.setInside(nullptr);
        if (c.works) {
            EXPECT_EQ(outcome.ok, 1) << c.name << std::hex << ": reason " << outcome.reason;
        } else {
            EXPECT_EQ(outcome.ok, 0) << c.name;
            EXPECT_EQ(outcome.reason, PRES_RETURN_ERROR) << c.name << std::hex;
        }
        // The reader goes on receiving.
        ASSERT_TRUE(AppPeer_write(writer.endpoint, 0, 1, seq++, wa, &reason)) << c.name;
        EXPECT_TRUE(waitFor([&] { return rb.received.countOf(1) == seq; }, 20s)) << c.name;
    }
    for (const std::string &f : rb.received.faultList()) {
        ADD_FAILURE() << f;
    }
    // The one write from inside arrived; the refused calls left nothing
    // behind: the topic name is free, and the other writer's property
    // change and destruction work from here.
    EXPECT_TRUE(waitFor([&] { return echo.received.countOf(7) == 1; }, 20s));
    ASSERT_EQ(made.endpoint, nullptr);
    ASSERT_TRUE(AppPeer_createEndpoint(b_, 1, "AppMade", nullptr, nullptr, wb, &made));
    int reason = 0;
    EXPECT_TRUE(AppPeer_setWriterStrength(b_, &other, 3, wb, &reason)) << std::hex << reason;
    destroy(a_, writer);
    destroy(b_, made);
    destroy(b_, other);
    destroy(b_, echoWriter);
    destroy(b_, rb.reader);
    destroy(a_, echo.reader);
}

namespace {

// A writer whose publication-matched listener writes on that writer and
// reads its status, once.
struct WriterContext {
    PRESPsWriterListener base{}; // first: the listener's argument
    PRESLocalEndpoint *writer = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> ran{false};
    int wrote = 0;
    int reason = 0;
    int matches = -1;
};

void onMatched(void *listener, PRESLocalEndpoint *writer, const void *, REDAWorker *worker) {
    auto *c = static_cast<WriterContext *>(listener);
    c->calls.fetch_add(1);
    if (c->ran.load() || writer != c->writer) {
        return;
    }
    c->wrote = AppPeer_write(writer, 0, 5, 0, worker, &c->reason);
    c->matches = publicationMatches(writer, worker);
    c->ran.store(true);
}

} // namespace

// A writer's publication-matched listener (on whichever thread links the
// writer to the new reader) writes on its own writer and reads its status:
// both work, the listener is not left waiting on itself, and the new reader
// gets the sample.
TEST_F(AppThreads, WriteFromInsideTheWritersMatchedListener) {
    Watchdog watchdog(240);
    build(99);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    ReaderContext &rb = rb_;
    WriterContext context;
    context.base.onPublicationMatched = onMatched;
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppMatched", nullptr, nullptr, wa, &writer));
    context.writer = writer.endpoint;
    int reason = 0;
    ASSERT_TRUE(PRESPsService_setLocalEndpointListener(
        reinterpret_cast<PRESService *>(AppPeer_service(a_)), &reason, writer.endpoint,
        &context.base, 0, PRES_STATUS_PUBLICATION_MATCHED, wa))
        << std::hex << reason;
    makeReader(b_, "AppMatched", rb);
    ASSERT_TRUE(waitFor([&] { return context.ran.load(); }, 30s));
    EXPECT_EQ(context.wrote, 1) << std::hex << context.reason;
    EXPECT_EQ(context.matches, 1);
    EXPECT_TRUE(waitFor([&] { return rb.received.countOf(5) == 1; }, 20s));
    // A write from the application thread still goes through.
    ASSERT_TRUE(AppPeer_write(writer.endpoint, 0, 5, 1, wa, &reason)) << std::hex << reason;
    EXPECT_TRUE(waitFor([&] { return rb.received.countOf(5) == 2; }, 20s));
    for (const std::string &f : rb.received.faultList()) {
        ADD_FAILURE() << f;
    }
    ASSERT_TRUE(
        PRESPsService_setLocalEndpointListener(reinterpret_cast<PRESService *>(AppPeer_service(a_)),
                                               &reason, writer.endpoint, nullptr, 0, 0, wa));
    destroy(a_, writer);
    destroy(b_, rb.reader);
}

// Several threads on one endpoint as it goes: two destroy the same writer at
// once while two write on it and another reads its status. Exactly one
// destroy succeeds; the other, and every write and status read after it,
// fails cleanly (0, with PRES_RETURN_ERROR for a write), and what was
// written before reaches the reader in order.
TEST_F(AppThreads, OneWriterDestroyedTwiceAtOnceWhileWritten) {
    Watchdog watchdog(240);
    build(96);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    ReaderContext &rb = rb_;
    makeReader(b_, "AppDestroy", rb);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AppEndpoint w{};
        ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppDestroy", nullptr, nullptr, wa, &w));
        ASSERT_TRUE(waitFor([&] { return publicationMatches(w.endpoint, wa) == 1; }, 30s));
        std::atomic<bool> go{false};
        std::atomic<int> destroyed{0};
        std::atomic<int> refusedWrongly{0};
        std::vector<std::thread> threads;
        std::atomic<uint32_t> written[2] = {};
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                ThreadWorker me(a_, "appDestroy" + std::to_string(t));
                while (!go.load()) {
                    std::this_thread::yield();
                }
                int reason = 0;
                if (PRESParticipant_destroyLocalEndpoint(AppPeer_participant(a_), &reason, w.group,
                                                         w.endpoint, me.worker)) {
                    destroyed.fetch_add(1);
                }
            });
            threads.emplace_back([&, t] {
                ThreadWorker me(a_, "appWriteGone" + std::to_string(t));
                const int32_t key = 10 + round * 2 + t;
                int reason = 0;
                for (uint32_t seq = 0;; ++seq) {
                    if (seq == 20) {
                        go.store(true);
                    }
                    if (!AppPeer_write(w.endpoint, 0, key, seq, me.worker, &reason)) {
                        if (reason != PRES_RETURN_ERROR) {
                            refusedWrongly.fetch_add(1);
                        }
                        break;
                    }
                    written[t].store(seq + 1);
                    (void)publicationMatches(w.endpoint, me.worker);
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(destroyed.load(), 1);
        EXPECT_EQ(refusedWrongly.load(), 0);
        EXPECT_EQ(publicationMatches(w.endpoint, wa), -1);
        w.endpoint = nullptr; // gone; its group and topic go next
        destroy(a_, w);
        for (int t = 0; t < 2; ++t) {
            const int32_t key = 10 + round * 2 + t;
            // What a write reported written before the destroy was sent;
            // the destroy does not wait for its acknowledgement, so a
            // prefix of it arrives, in order (checked as it is taken).
            EXPECT_LE(rb.received.countOf(key), written[t].load());
        }
    }
    for (const std::string &f : rb.received.faultList()) {
        ADD_FAILURE() << f;
    }
    destroy(b_, rb.reader);
}

namespace {

// A subscriber listener whose data-on-readers takes from the one reader of
// its subscriber.
struct SubscriberContext {
    PRESPsReaderListener base{}; // first: the listener's argument
    ReaderContext *reader = nullptr;
    std::atomic<int> calls{0};
};

void onDataOnReaders(void *listener, PRESPsReaderGroup *, REDAWorker *worker) {
    auto *c = static_cast<SubscriberContext *>(listener);
    c->calls.fetch_add(1);
    takeAll(*c->reader, c->reader->reader.endpoint, worker);
}

} // namespace

// The subscriber's data-on-readers listener, set while samples arrive from
// two writers written by two threads, takes from its reader: every sample
// arrives once and in order, whether the reader's or the subscriber's
// listener took it.
TEST_F(AppThreads, SubscriberListenerTakesWhileItIsSet) {
    Watchdog watchdog(240);
    build(95);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    ReaderContext &rb = rb_;
    makeReader(b_, "AppGroup", rb);
    SubscriberContext group;
    group.base.onDataOnReaders = onDataOnReaders;
    group.reader = &rb;
    AppEndpoint writers[2] = {};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppGroup", nullptr, nullptr, wa, &writers[0]));
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppGroup", writers[0].sharedTopic, nullptr, wa,
                                       &writers[1]));
    // Both sides of both matches: a writer that does not know the reader yet
    // would send its first samples to no one.
    ASSERT_TRUE(waitFor(
        [&] {
            return subscriptionMatches(rb.reader.endpoint, wb) == 2 &&
                   publicationMatches(writers[0].endpoint, wa) == 1 &&
                   publicationMatches(writers[1].endpoint, wa) == 1;
        },
        30s));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> written[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            ThreadWorker me(a_, "appGroupWrite" + std::to_string(t));
            int reason = 0;
            for (uint32_t seq = 0; !stop.load(); ++seq) {
                if (!AppPeer_write(writers[t].endpoint, 0, t, seq, me.worker, &reason)) {
                    ADD_FAILURE() << "write failed with " << std::hex << reason;
                    break;
                }
                written[t].store(seq + 1);
            }
        });
    }
    auto *service = reinterpret_cast<PRESService *>(AppPeer_service(b_));
    for (int i = 0; i < 40; ++i) {
        int reason = 0;
        const bool on = i % 2 == 0;
        EXPECT_TRUE(PRESPsService_setGroupListener(service, &reason, rb.reader.group,
                                                   on ? &group.base : nullptr,
                                                   on ? PRES_STATUS_DATA_ON_READERS : 0, wb))
            << std::hex << reason;
        std::this_thread::sleep_for(20ms);
    }
    stop.store(true);
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_TRUE(waitFor(
        [&] {
            return rb.received.countOf(0) == written[0].load() &&
                   rb.received.countOf(1) == written[1].load();
        },
        60s))
        << rb.received.countOf(0) << "/" << written[0].load() << " " << rb.received.countOf(1)
        << "/" << written[1].load();
    EXPECT_GT(group.calls.load(), 0);
    for (const std::string &f : rb.received.faultList()) {
        ADD_FAILURE() << f;
    }
    int reason = 0;
    EXPECT_TRUE(PRESPsService_setGroupListener(service, &reason, rb.reader.group, nullptr, 0, wb));
    destroy(a_, writers[1]);
    destroy(a_, writers[0]);
    destroy(b_, rb.reader);
}

// Four threads make endpoints at once on one participant (each with a topic
// and a group of its own) while two of them race to make a topic of one
// name: every endpoint and group gets an id of its own, and of the two
// topic makers exactly one succeeds each round.
TEST_F(AppThreads, EndpointsAndTopicsMadeAtOnce) {
    Watchdog watchdog(240);
    build(94);
    constexpr int kThreads = 4;
    constexpr int kEach = 6;
    std::vector<AppEndpoint> made[kThreads];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ThreadWorker me(a_, "appMake" + std::to_string(t));
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kEach; ++i) {
                AppEndpoint e{};
                const std::string topic = "AppMade" + std::to_string(t) + "_" + std::to_string(i);
                if (AppPeer_createEndpoint(a_, (t + i) % 2, topic.c_str(), nullptr, nullptr,
                                           me.worker, &e)) {
                    made[t].push_back(e);
                } else {
                    ADD_FAILURE() << "thread " << t << " could not make " << topic;
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::map<std::vector<uint32_t>, int> ids;
    for (auto &list : made) {
        for (AppEndpoint &e : list) {
            const MIGRtpsGuid &g = e.endpoint->head.entity.guid;
            ++ids[{g.hostId, g.appId, g.instanceId, g.objectId}];
        }
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
    for (auto &list : made) {
        for (AppEndpoint &e : list) {
            destroy(a_, e);
        }
    }
    // The topic of one name, made by two threads at once.
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> go{0};
        PRESTopic *topics[2] = {};
        int reasons[2] = {};
        std::thread racers[2];
        for (int t = 0; t < 2; ++t) {
            racers[t] = std::thread([&, t] {
                ThreadWorker me(a_, "appTopic" + std::to_string(t));
                PRESTopicProperty property;
                PRESTopicProperty_getDefault(&property);
                go.fetch_add(1);
                while (go.load() < 2) {
                    std::this_thread::yield();
                }
                topics[t] = PRESParticipant_createTopic(
                    AppPeer_participant(a_), &reasons[t], nullptr, "AppOneName", "peers::Sample",
                    0x0Au, &property, nullptr, 0, me.worker); // a user topic
            });
        }
        for (auto &t : racers) {
            t.join();
        }
        EXPECT_EQ((topics[0] != nullptr ? 1 : 0) + (topics[1] != nullptr ? 1 : 0), 1)
            << "round " << round;
        for (PRESTopic *topic : topics) {
            int reason = 0;
            if (topic != nullptr) {
                EXPECT_TRUE(PRESParticipant_destroyTopic(AppPeer_participant(a_), &reason, topic,
                                                         AppPeer_mainWorker(a_)));
            }
        }
    }
}

namespace {

// A data-available listener that stays a while inside, and notes whether it
// ran while, or after, the application destroyed its reader.
struct SlowListener {
    PRESPsReaderListener base{}; // first: the listener's argument
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> gone{false};
    std::atomic<int> afterGone{0};
};

void onDataSlowly(void *listener, PRESLocalEndpoint *, REDAWorker *) {
    auto *c = static_cast<SlowListener *>(listener);
    if (c->gone.load()) {
        c->afterGone.fetch_add(1);
    }
    c->inside.fetch_add(1);
    c->calls.fetch_add(1);
    std::this_thread::sleep_for(20ms);
    c->inside.fetch_sub(1);
}

} // namespace

// A reader destroyed by the application while its listener runs on the
// receive thread: the destroy waits for the listener to return, and the
// listener is never called after the destroy returned (so the application
// may free what the listener uses).
TEST_F(AppThreads, ReaderDestroyedWhileItsListenerRuns) {
    Watchdog watchdog(240);
    build(93);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppSlow", nullptr, nullptr, wa, &writer));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto listener = std::make_unique<SlowListener>();
        listener->base.onDataAvailable = onDataSlowly;
        AppEndpoint reader{};
        ASSERT_TRUE(
            AppPeer_createEndpoint(b_, 0, "AppSlow", nullptr, &listener->base, wb, &reader));
        ASSERT_TRUE(waitFor([&] { return publicationMatches(writer.endpoint, wa) == 1; }, 30s));
        std::atomic<bool> stop{false};
        std::thread writes([&] {
            ThreadWorker me(a_, "appSlowWrite");
            int reason = 0;
            for (uint32_t seq = 0; !stop.load(); ++seq) {
                (void)AppPeer_write(writer.endpoint, 0, 1, seq, me.worker, &reason);
                std::this_thread::sleep_for(2ms);
            }
        });
        ASSERT_TRUE(waitFor([&] { return listener->inside.load() > 0; }, 20s));
        int reason = 0;
        EXPECT_TRUE(AppPeer_destroyEndpoint(b_, &reader, wb, &reason)) << std::hex << reason;
        EXPECT_EQ(listener->inside.load(), 0) << "the destroy returned while its listener ran";
        listener->gone.store(true);
        std::this_thread::sleep_for(100ms); // samples still on their way find no reader
        stop.store(true);
        writes.join();
        EXPECT_EQ(listener->afterGone.load(), 0);
        EXPECT_TRUE(waitFor([&] { return publicationMatches(writer.endpoint, wa) == 0; }, 30s));
    }
    destroy(a_, writer);
}

// A writer's property changed by one thread while another writes on it:
// the change re-announces the writer and asserts it in its own service
// from a copy of its session numbers taken under its record, not from the
// record the writes move on (a data race under ThreadSanitizer before).
TEST_F(AppThreads, PropertyChangedWhileAnotherThreadWrites) {
    Watchdog watchdog(240);
    build(92);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    ReaderContext &rb = rb_;
    makeReader(b_, "AppChange", rb);
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppChange", nullptr, nullptr, wa, &writer));
    ASSERT_TRUE(waitFor([&] { return publicationMatches(writer.endpoint, wa) == 1; }, 30s));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> written{0};
    std::thread writes([&] {
        ThreadWorker me(a_, "appChangeWrite");
        int reason = 0;
        for (uint32_t seq = 0; !stop.load(); ++seq) {
            if (!AppPeer_write(writer.endpoint, 0, 1, seq, me.worker, &reason)) {
                ADD_FAILURE() << "write failed with " << std::hex << reason;
                break;
            }
            written.store(seq + 1);
        }
    });
    for (int32_t i = 0; i < 40; ++i) {
        int reason = 0;
        EXPECT_TRUE(AppPeer_setWriterStrength(a_, &writer, i % 5, wa, &reason))
            << std::hex << reason;
        std::this_thread::sleep_for(5ms);
    }
    stop.store(true);
    writes.join();
    EXPECT_TRUE(waitFor([&] { return rb.received.countOf(1) == written.load(); }, 60s))
        << rb.received.countOf(1) << "/" << written.load();
    for (const std::string &f : rb.received.faultList()) {
        ADD_FAILURE() << f;
    }
    destroy(a_, writer);
    destroy(b_, rb.reader);
}

// A topic's data changed by one thread while another changes the property
// of a writer on that topic: the writer's re-announcement carries a copy of
// the topic's data taken while the topic's record is open, not the topic's
// buffer that the topic's change rewrites in place (a data race under
// ThreadSanitizer before).
namespace {

// The writer's topic data changed 40 times, 2 ms apart, to 1 to 4 octets.
void changeTopicDataRepeatedly(const AppEndpoint &writer, REDAWorker *wa) {
    unsigned char data[8] = {};
    for (int i = 0; i < 40; ++i) {
        PRESTopicProperty property{};
        property.topicData = PRESSequenceOctet{sizeof(data), 0, data};
        ASSERT_TRUE(PRESTopic_getProperty(writer.topic, &property, wa));
        data[0] = static_cast<unsigned char>(i);
        property.topicData =
            PRESSequenceOctet{sizeof(data), 1 + static_cast<uint32_t>(i % 4), data};
        int reason = 0;
        EXPECT_TRUE(PRESTopic_setProperty(writer.topic, &reason, &property, wa))
            << std::hex << reason;
        std::this_thread::sleep_for(2ms);
    }
}

} // namespace

TEST_F(AppThreads, TopicDataChangedWhileTheWritersPropertyChanges) {
    Watchdog watchdog(240);
    build(91);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    ReaderContext &rb = rb_;
    makeReader(b_, "AppTopicData", rb);
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppTopicData", nullptr, nullptr, wa, &writer));
    ASSERT_NE(writer.topic, nullptr);
    ASSERT_TRUE(waitFor([&] { return publicationMatches(writer.endpoint, wa) == 1; }, 30s));
    std::atomic<bool> stop{false};
    std::thread changes([&] {
        ThreadWorker me(a_, "appTopicDataWriter");
        for (int32_t i = 0; !stop.load(); ++i) {
            int reason = 0;
            if (!AppPeer_setWriterStrength(a_, &writer, i % 5, me.worker, &reason)) {
                ADD_FAILURE() << "writer change failed with " << std::hex << reason;
                break;
            }
        }
    });
    changeTopicDataRepeatedly(writer, wa);
    stop.store(true);
    changes.join();
    destroy(a_, writer);
    destroy(b_, rb.reader);
}

namespace {

std::atomic<uint64_t> gSignalsHandled{0};

void countSignal(int) {
    gSignalsHandled.fetch_add(1, std::memory_order_relaxed);
}

// A signal with a handler installed without SA_RESTART, sent to every
// thread of the process about every 100 us while it lives, as a profiler's
// timer or a runtime's own signals reach the threads of a library they
// load. SIGINT: an application's interrupt handler, and one of the signals
// the library's own threads leave open, so any of them may be the one a
// process-directed interrupt lands on. The handler stays: a signal still
// pending when the storm ends must not take the process down.
class SignalStorm {
  public:
    SignalStorm() {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        EXPECT_EQ(sigaction(SIGINT, &action, nullptr), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~SignalStorm() {
        stop_.store(true);
        thread_.join();
    }
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;
    uint64_t sent() const { return sent_.load(); }

  private:
    void run() {
        const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
        while (!stop_.load()) {
            DIR *tasks = opendir("/proc/self/task");
            if (tasks == nullptr) {
                return;
            }
            while (const dirent *e = readdir(tasks)) {
                const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
                if (tid > 0 && tid != self && syscall(SYS_tgkill, getpid(), tid, SIGINT) == 0) {
                    sent_.fetch_add(1, std::memory_order_relaxed);
                }
            }
            closedir(tasks);
            std::this_thread::sleep_for(100us);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// The names of the process's named threads (a library thread that ended
// is missing from the second look). Threads that keep the process's own
// name are the test's and the runtime's, which come and go.
std::multiset<std::string> threadNames() {
    std::multiset<std::string> names;
    std::string own;
    if (FILE *f = std::fopen("/proc/self/comm", "r")) {
        char name[64] = {};
        if (std::fgets(name, sizeof(name), f) != nullptr) {
            own = name;
        }
        std::fclose(f);
    }
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (const dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char name[64] = {};
            if (std::fgets(name, sizeof(name), f) != nullptr && name != own) {
                names.insert(name);
            }
            std::fclose(f);
        }
    }
    closedir(tasks);
    return names;
}

struct SignalRow {
    const char *name;
    int domain;
    bool reliable;
};

class SignalsFlow : public AppThreads, public ::testing::WithParamInterface<SignalRow> {};

} // namespace

// A stream from a's writer to b's reader while every thread of the process
// is interrupted by signals over and over: every sample arrives once and
// in order (best effort: in order, and none twice), a wait set's timed
// wait on a reader without writers times out only once its time is over,
// the writer's wait for acknowledgements succeeds, the library's threads
// all keep running and no exception is logged.
TEST_P(SignalsFlow, StreamsAndTimedWaitsSurviveInterruptedCalls) {
    const SignalRow &row = GetParam();
    Watchdog watchdog(240);
    build(row.domain, row.reliable);
    if (!row.reliable) {
        rb_.received.allowSkips();
    }
    makeReader(b_, "AppSignals", rb_);
    AppEndpoint w = makeWriter(a_, "AppSignals", ra_.reader);
    ASSERT_TRUE(waitFor(
        [&] {
            return publicationMatches(w.endpoint, AppPeer_mainWorker(a_)) >= 1 &&
                   subscriptionMatches(rb_.reader.endpoint, AppPeer_mainWorker(b_)) >= 1;
        },
        30s));
    // A reader no writer matches, for the wait set.
    makeReader(a_, "AppSignalsQuiet", ra_);
    REDAExclusiveArea *waitArea = AppPeer_newArea(a_, 60, "wait set");
    ASSERT_NE(waitArea, nullptr);
    const std::multiset<std::string> before = threadNames();
    pavo::test::LogCapture log;
    constexpr uint32_t kSamples = 4000;
    std::atomic<int> timedOut{0};
    std::vector<std::string> waitFaults;
    {
        SignalStorm storm;
        std::atomic<bool> writing{true};
        std::thread waiter([&] {
            ThreadWorker me(a_, "appSignalWait");
            auto *reader = reinterpret_cast<PRESPsReader *>(ra_.reader.endpoint);
            PRESWaitSet *waitSet = PRESWaitSet_new(waitArea, me.worker);
            PRESCondition *c =
                PRESPsReader_createReadCondition(reader, PRES_SAMPLE_STATE_NOT_READ, 0xFFFFFFFFu,
                                                 0xFFFFFFFFu, 0xFFFFFFFFu, me.worker);
            if (waitSet == nullptr || c == nullptr ||
                PRESWaitSet_attach_condition(waitSet, c, me.worker) != PRES_RETURN_OK) {
                waitFaults.push_back("wait set not made");
                return;
            }
            while (writing.load()) {
                const MOXNtpTime timeout{0, 0x20000000}; // 125 ms
                const auto start = std::chrono::steady_clock::now();
                const int got = PRESWaitSet_wait(waitSet, &timeout, me.worker);
                const auto waited = std::chrono::steady_clock::now() - start;
                if (got != PRES_RETURN_TIMEOUT) {
                    waitFaults.push_back("wait gave " + std::to_string(got));
                } else if (waited < 125ms) {
                    waitFaults.push_back("time-out after " + std::to_string(waited / 1us) + " us");
                } else {
                    timedOut.fetch_add(1);
                }
            }
            if (PRESWaitSet_detach_condition(waitSet, c, me.worker) != PRES_RETURN_OK ||
                PRESPsReader_deleteReadCondition(reader, c, me.worker) != PRES_RETURN_OK ||
                PRESWaitSet_delete(waitSet, me.worker) != 1) {
                waitFaults.push_back("wait set not taken down");
            }
        });
        ThreadWorker me(a_, "appSignalWrite");
        for (uint32_t seq = 0; seq < kSamples; ++seq) {
            int reason = 0;
            ASSERT_TRUE(AppPeer_write(w.endpoint, 0, 1, seq, me.worker, &reason)) << reason;
            if (seq % 16 == 15) {
                std::this_thread::sleep_for(1ms); // best effort: paced for the receiver
            }
        }
        const MOXNtpTime ackTimeout{60, 0};
        EXPECT_EQ(PRESPsWriter_waitForAcknowledgments(w.endpoint, &ackTimeout, me.worker),
                  PRES_RETURN_OK);
        if (row.reliable) {
            EXPECT_TRUE(waitFor([&] { return rb_.received.countOf(1) >= kSamples; }, 60s));
        } else {
            // The last of them, or what a full socket left of the stream.
            (void)waitFor([&] { return rb_.received.countOf(1) >= kSamples; }, 5s);
        }
        writing.store(false);
        waiter.join();
        EXPECT_GT(storm.sent(), 1000u);
    }
    const uint32_t got = rb_.received.countOf(1);
    if (row.reliable) {
        EXPECT_EQ(got, kSamples);
    } else {
        EXPECT_GT(got, kSamples / 2);
        EXPECT_LE(got, kSamples);
    }
    for (const std::string &f : rb_.received.faultList()) {
        ADD_FAILURE() << f;
    }
    for (const std::string &f : waitFaults) {
        ADD_FAILURE() << f;
    }
    EXPECT_GT(timedOut.load(), 0);
    // Every thread of before is still there (threads that begin meanwhile,
    // such as the sanitizers' own, do not count).
    const std::multiset<std::string> after = threadNames();
    std::vector<std::string> ended;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(ended));
    std::string endedNames;
    for (const std::string &n : ended) {
        endedNames += " " + n;
    }
    EXPECT_TRUE(ended.empty()) << "threads ended:" << endedNames;
    int exceptions = 0;
    std::string shown;
    for (const pavo::test::LogLine &l : log.entries()) {
        if (l.levelIndex <= 1 && exceptions++ < 5) {
            shown += l.text;
        }
    }
    EXPECT_EQ(exceptions, 0) << shown;
    std::printf("%s: %u of %u samples, %d timed waits, %llu signals handled\n", row.name, got,
                kSamples, timedOut.load(), static_cast<unsigned long long>(gSignalsHandled.load()));
    destroy(a_, w);
    destroy(a_, ra_.reader);
    destroy(b_, rb_.reader);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsFlow,
                         ::testing::Values(SignalRow{"reliable", 89, true},
                                           SignalRow{"bestEffort", 90, false}),
                         [](const ::testing::TestParamInfo<SignalRow> &i) {
                             return std::string(i.param.name);
                         });

namespace {

// What another thread does to an endpoint of the topic while its
// announcement is rebuilt (the rebuilding walks run outside the service's
// area and hand the announcement on after the endpoint's record is left).
enum class Turn {
    kUserData, // its user data changed, emptied now and then
    kDestroy,  // made, given user data, then destroyed
};
struct BorrowCase {
    const char *name;
    int domain;
    Turn turn;
};

// The writer's user data as the next change gives it: a text of i's
// length, none every fourth time (the record then returns its buffer).
void nextUserData(PRESPsSrWriterProperty &w, int i, unsigned char (&data)[32]) {
    const uint32_t length = static_cast<uint32_t>(i % 4) * 8;
    for (uint32_t k = 0; k < length; ++k) {
        data[k] = static_cast<unsigned char>('a' + (i + k) % 26);
    }
    w.userData = PRESSequenceOctet{sizeof(data), length, data};
}

class AppThreadsBorrow : public AppThreads, public ::testing::WithParamInterface<BorrowCase> {};

} // namespace

// A topic's data changed by one thread while another changes or destroys a
// writer of the topic: each writer's re-announcement carries copies of its
// user data (and its other lists) taken while the writer's record is open,
// not the record's buffers that the other thread rewrites or returns. Every
// call succeeds and nothing is reported under ThreadSanitizer.
TEST_P(AppThreadsBorrow, TopicDataChangedWhileAWriterOfTheTopicChanges) {
    const BorrowCase &c = GetParam();
    Watchdog watchdog(240);
    build(c.domain);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    ReaderContext &rb = rb_;
    makeReader(b_, "AppBorrow", rb);
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppBorrow", nullptr, nullptr, wa, &writer));
    ASSERT_NE(writer.topic, nullptr);
    ASSERT_TRUE(waitFor([&] { return publicationMatches(writer.endpoint, wa) == 1; }, 30s));
    std::atomic<bool> stop{false};
    std::thread other([&] {
        ThreadWorker me(a_, "appBorrowWriter");
        PRESService *service = &AppPeer_service(a_)->parent;
        unsigned char data[32] = {};
        for (int i = 0; !stop.load(); ++i) {
            int reason = 0;
            if (c.turn == Turn::kUserData) {
                auto &w = *static_cast<PRESPsSrWriterProperty *>(writer.writerProperty);
                nextUserData(w, i, data);
                if (!PRESPsService_setLocalEndpointProperty(service, &reason, writer.endpoint, &w,
                                                            1, me.worker)) {
                    ADD_FAILURE() << "writer change failed with " << std::hex << reason;
                    break;
                }
                std::this_thread::sleep_for(1ms); // lets the topic's changes in
                continue;
            }
            AppEndpoint churn{};
            if (!AppPeer_createEndpoint(a_, 1, "AppBorrow", writer.sharedTopic, nullptr, me.worker,
                                        &churn)) {
                ADD_FAILURE() << "writer " << i << " not made";
                break;
            }
            auto &w = *static_cast<PRESPsSrWriterProperty *>(churn.writerProperty);
            nextUserData(w, 1 + i % 3, data);
            if (!PRESPsService_setLocalEndpointProperty(service, &reason, churn.endpoint, &w, 1,
                                                        me.worker) ||
                !AppPeer_destroyEndpoint(a_, &churn, me.worker, &reason)) {
                ADD_FAILURE() << "writer " << i << " failed with " << std::hex << reason;
                break;
            }
        }
    });
    changeTopicDataRepeatedly(writer, wa);
    stop.store(true);
    other.join();
    destroy(a_, writer);
    destroy(b_, rb.reader);
}

INSTANTIATE_TEST_SUITE_P(, AppThreadsBorrow,
                         ::testing::Values(BorrowCase{"UserData", 86, Turn::kUserData},
                                           BorrowCase{"Destroy", 85, Turn::kDestroy}),
                         [](const auto &info) { return std::string(info.param.name); });

// A filtered reader's filter changed by one thread while another changes
// the reader's user data: the reader's re-announcement carries copies of
// its user data and filter taken while its record is open, not the
// record's buffers that the property change rewrites or returns. Every call
// succeeds and nothing is reported under ThreadSanitizer.
TEST_F(AppThreads, FilterChangedWhileTheReadersUserDataChanges) {
    Watchdog watchdog(240);
    build(88);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    AppEndpoint reader{};
    ASSERT_TRUE(AppPeer_createFilteredReader(a_, "AppFilterBorrow", wa, &reader));
    ASSERT_NE(reader.filteredTopic, nullptr);
    PRESService *service = &AppPeer_service(a_)->parent;
    // The reader's property as it stands, for the changes of its user data.
    auto property = std::make_unique<PRESPsSrReaderProperty>();
    PRESPsSrReaderProperty_initialize(property.get());
    ASSERT_TRUE(
        PRESPsService_getLocalEndpointProperty(service, property.get(), reader.endpoint, wa));
    std::atomic<bool> stop{false};
    std::thread other([&] {
        ThreadWorker me(a_, "appFilterBorrowReader");
        unsigned char data[32] = {};
        for (int i = 0; !stop.load(); ++i) {
            const uint32_t length = static_cast<uint32_t>(i % 4) * 8;
            for (uint32_t k = 0; k < length; ++k) {
                data[k] = static_cast<unsigned char>('a' + (i + k) % 26);
            }
            property->userData = PRESSequenceOctet{sizeof(data), length, data};
            int reason = 0;
            if (!PRESPsService_setLocalEndpointProperty(service, &reason, reader.endpoint,
                                                        property.get(), 1, me.worker)) {
                ADD_FAILURE() << "reader change failed with " << std::hex << reason;
                break;
            }
        }
    });
    for (int32_t i = 0; i < 40; ++i) {
        int reason = 0;
        EXPECT_TRUE(AppPeer_setFilterParameter(&reader, i % 7, wa, &reason)) << std::hex << reason;
        std::this_thread::sleep_for(2ms);
    }
    stop.store(true);
    other.join();
    destroy(a_, reader);
}

// A topic's data changed while two writers in two publishers of one
// participant are on the topic: the change announces each writer once and
// returns. The walk over the writers hands each announcement to discovery,
// whose announcement writer registers its instance through this worker's
// cursor of the writers; the walk went on from the announcement writer's
// record and, for a writer of a publisher made after it, came back to that
// writer for ever (the first change never returned before).
TEST_F(AppThreads, TopicDataChangedOnATopicOfTwoWriters) {
    Watchdog watchdog(120);
    build(87);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    ReaderContext &rb = rb_;
    makeReader(b_, "AppTwoWriters", rb);
    AppEndpoint first{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppTwoWriters", nullptr, nullptr, wa, &first));
    AppEndpoint second = makeWriter(a_, "AppTwoWriters", first);
    ASSERT_NE(second.endpoint, nullptr);
    ASSERT_TRUE(waitFor([&] { return subscriptionMatches(rb.reader.endpoint, wa) == 2; }, 30s));
    unsigned char data[8] = {};
    for (int i = 0; i < 3; ++i) {
        PRESTopicProperty property{};
        property.topicData = PRESSequenceOctet{sizeof(data), 0, data};
        ASSERT_TRUE(PRESTopic_getProperty(first.topic, &property, wa));
        data[0] = static_cast<unsigned char>(i);
        property.topicData = PRESSequenceOctet{sizeof(data), 1 + static_cast<uint32_t>(i), data};
        int reason = 0;
        EXPECT_TRUE(PRESTopic_setProperty(first.topic, &reason, &property, wa))
            << std::hex << reason;
    }
    // Both writers still match the reader.
    EXPECT_TRUE(waitFor([&] { return publicationMatches(first.endpoint, wa) == 1; }, 30s));
    EXPECT_TRUE(waitFor([&] { return publicationMatches(second.endpoint, wa) == 1; }, 30s));
    destroy(a_, second);
    destroy(a_, first);
    destroy(b_, rb.reader);
}

namespace {

struct GroupRow {
    const char *name;
    int domain;
    bool publisher; // the group that changes is a publisher (else a subscriber)
};

class AppThreadsGroup : public AppThreads, public ::testing::WithParamInterface<GroupRow> {};

} // namespace

// Three endpoints in one publisher (subscriber) of a, a reader (writer) on b
// in partition "Old" and one in "New": the group's partition changed to
// "New" re-announces each of its endpoints in the new partition, so b's
// "New" endpoint matches all three and b's "Old" one none. The walk over a
// publisher's writers hands each announcement to discovery, whose
// announcement writer registers its instance through this worker's cursor
// of the writers, the walk's own; the walk used to stop after the group's
// first writer, leaving the others in the old partition. (The walk over a
// subscriber's readers is on the cursor of the readers, which that path
// leaves alone.)
TEST_P(AppThreadsGroup, PartitionChangeReannouncesEveryEndpointOfTheGroup) {
    const GroupRow &row = GetParam();
    Watchdog watchdog(120);
    build(row.domain);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    const int mine = row.publisher ? 1 : 0;
    constexpr int kCount = 3;
    AppEndpoint endpoints[kCount] = {};
    ASSERT_TRUE(AppPeer_createEndpointIn(a_, mine, "AppGroupWalk", nullptr, nullptr, "Old", nullptr,
                                         wa, &endpoints[0]));
    for (int i = 1; i < kCount; ++i) {
        ASSERT_TRUE(AppPeer_createEndpointIn(a_, mine, "AppGroupWalk", endpoints[0].sharedTopic,
                                             endpoints[0].group, nullptr, nullptr, wa,
                                             &endpoints[i]));
    }
    AppEndpoint old{};
    AppEndpoint next{};
    ASSERT_TRUE(AppPeer_createEndpointIn(b_, 1 - mine, "AppGroupWalk", nullptr, nullptr, "Old",
                                         nullptr, wb, &old));
    ASSERT_TRUE(AppPeer_createEndpointIn(b_, 1 - mine, "AppGroupWalk", old.sharedTopic, nullptr,
                                         "New", nullptr, wb, &next));
    // Matches of one of b's endpoints (or of one of a's) as it sees them.
    auto matches = [&](const AppEndpoint &e, bool writer, REDAWorker *worker) {
        return writer ? publicationMatches(e.endpoint, worker)
                      : subscriptionMatches(e.endpoint, worker);
    };
    const bool bWriter = !row.publisher;
    ASSERT_TRUE(waitFor([&] { return matches(old, bWriter, wb) == kCount; }, 30s));
    EXPECT_EQ(matches(next, bWriter, wb), 0);

    const int set = row.publisher ? pstest::setGroupPartitionAndData<PRESPsWriterGroupProperty>(
                                        AppPeer_service(a_), endpoints[0].group, "New", {}, wa)
                                  : pstest::setGroupPartitionAndData<PRESPsReaderGroupProperty>(
                                        AppPeer_service(a_), endpoints[0].group, "New", {}, wa);
    ASSERT_EQ(set, 1);
    EXPECT_TRUE(waitFor(
        [&] { return matches(next, bWriter, wb) == kCount && matches(old, bWriter, wb) == 0; },
        30s))
        << "b's endpoint in New matches " << matches(next, bWriter, wb) << ", in Old "
        << matches(old, bWriter, wb);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(waitFor([&] { return matches(endpoints[i], row.publisher, wa) == 1; }, 30s))
            << "a's endpoint " << i << " matches " << matches(endpoints[i], row.publisher, wa);
    }

    destroy(b_, next);
    destroy(b_, old);
    for (int i = kCount - 1; i >= 0; --i) {
        destroy(a_, endpoints[i]); // the first, the group's owner, last
    }
}

INSTANTIATE_TEST_SUITE_P(, AppThreadsGroup,
                         ::testing::Values(GroupRow{"Publisher", 84, true},
                                           GroupRow{"Subscriber", 83, false}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// What the other participant keeps of a remote reader: the length of its
// topic data, its content filter's expression ("" for none) and its
// partition; false while it knows no such reader.
struct RemoteReaderSeen {
    uint32_t topicData = 0;
    std::string filter;
    std::string parameter; // the filter's first parameter ("" for none)
    std::string partition;
};
bool remoteReaderSeen(AppPeer *peer, const MIGRtpsGuid &guid, REDAWorker *worker,
                      RemoteReaderSeen *out) {
    auto data = std::make_unique<PRESPsRemoteReaderData>();
    char topic[256] = {};
    char type[256] = {};
    char partition[256] = {};
    unsigned char topicData[64] = {};
    PRESPsSubscriptionParameter &p = data->parameter;
    p.topic = topic;
    p.typeName = type;
    p.partitionQosPolicy = {sizeof(partition), 0, partition};
    p.topicDataQosPolicy = {sizeof(topicData), 0, topicData};
    int reason = 0;
    if (!PRESPsService_getRemoteReaderProperty(AppPeer_service(peer), &reason, data.get(), nullptr,
                                               &guid, worker)) {
        return false;
    }
    out->topicData = p.topicDataQosPolicy.length;
    const char *expression = p.contentFilterProperty.filterExpression;
    out->filter = expression != nullptr ? expression : "";
    const char *parameters = p.contentFilterProperty.parameters;
    out->parameter =
        parameters != nullptr && p.contentFilterProperty.parameterCount > 0 ? parameters : "";
    out->partition.assign(partition, p.partitionQosPolicy.length);
    PRESPsService_returnRemoteReaderProperty(AppPeer_service(peer), data.get(), worker);
    return true;
}

} // namespace

// A filtered reader's DATA(r), sent again after a change of its topic's data
// and after a change of its subscriber's partition, carries its content
// filter as the first one did: the other participant keeps the filter of
// the remote reader (a re-announcement without one made it drop the filter,
// and with it the writer-side filtering for that reader).
TEST_F(AppThreads, AFilteredReadersReannouncementsKeepItsFilter) {
    Watchdog watchdog(120);
    build(79); // ports 27150 to 27163
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    AppEndpoint reader{};
    ASSERT_TRUE(AppPeer_createFilteredReader(a_, "AppFilterAnnounce", wa, &reader));
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(b_, 1, "AppFilterAnnounce", nullptr, nullptr, wb, &writer));
    ASSERT_TRUE(waitFor([&] { return publicationMatches(writer.endpoint, wb) == 1; }, 30s));
    const MIGRtpsGuid guid = reader.endpoint->head.entity.guid;
    RemoteReaderSeen seen;
    ASSERT_TRUE(remoteReaderSeen(b_, guid, wb, &seen));
    EXPECT_EQ(seen.filter, "id >= %0");

    unsigned char data[8] = {7};
    PRESTopicProperty topic{};
    topic.topicData = PRESSequenceOctet{sizeof(data), 0, data};
    ASSERT_TRUE(PRESTopic_getProperty(reader.topic, &topic, wa));
    topic.topicData = PRESSequenceOctet{sizeof(data), 1, data};
    int reason = 0;
    ASSERT_TRUE(PRESTopic_setProperty(reader.topic, &reason, &topic, wa)) << std::hex << reason;
    ASSERT_TRUE(
        waitFor([&] { return remoteReaderSeen(b_, guid, wb, &seen) && seen.topicData == 1; }, 30s));
    EXPECT_EQ(seen.filter, "id >= %0") << "after the topic data change";

    PRESService *service = &AppPeer_service(a_)->parent;
    auto group = std::make_unique<PRESPsReaderGroupProperty>();
    char names[64] = {};
    group->partition = {sizeof(names), 0, names};
    ASSERT_TRUE(PRESPsService_getGroupProperty(service, group.get(), reader.group, wa));
    std::snprintf(names, sizeof(names), "%s", "Elsewhere");
    group->partition.length = static_cast<uint32_t>(std::strlen(names));
    ASSERT_TRUE(PRESPsService_setGroupProperty(service, &reason, reader.group, group.get(), wa))
        << std::hex << reason;
    ASSERT_TRUE(waitFor(
        [&] { return remoteReaderSeen(b_, guid, wb, &seen) && seen.partition == "Elsewhere"; },
        30s));
    EXPECT_EQ(seen.filter, "id >= %0") << "after the partition change";
    destroy(b_, writer);
    destroy(a_, reader);
}

// A change of an enabled reader's filter is announced: the other
// participant's record of the reader and the participant's own writer
// filter with the new parameter, the last of several quick changes. The
// change runs while its content-filtered topic's readers are locked, where
// the announcement and the reader's own assertion were refused: the local
// queue took the new filter, but every writer kept filtering with the old
// one and dropped what only the new one passes.
TEST_F(AppThreads, AFilterChangeOnAnEnabledReaderIsAnnounced) {
    Watchdog watchdog(120);
    build(77); // ports 26650 to 26663
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    AppEndpoint reader{};
    ASSERT_TRUE(AppPeer_createFilteredReader(a_, "AppFilterChange", wa, &reader));
    AppEndpoint own = makeWriter(a_, "AppFilterChange", reader);
    AppEndpoint remote{};
    ASSERT_TRUE(AppPeer_createEndpoint(b_, 1, "AppFilterChange", nullptr, nullptr, wb, &remote));
    ASSERT_TRUE(waitFor(
        [&] {
            return publicationMatches(own.endpoint, wa) == 1 &&
                   publicationMatches(remote.endpoint, wb) == 1;
        },
        30s));
    const MIGRtpsGuid guid = reader.endpoint->head.entity.guid;
    RemoteReaderSeen seen;
    ASSERT_TRUE(remoteReaderSeen(b_, guid, wb, &seen));
    EXPECT_EQ(seen.parameter, "0");

    for (const int32_t value : {9, -9, -4}) {
        int reason = 0;
        EXPECT_EQ(AppPeer_setFilterParameter(&reader, value, wa, &reason), 1) << std::hex << reason;
    }
    EXPECT_TRUE(waitFor(
        [&] { return remoteReaderSeen(b_, guid, wb, &seen) && seen.parameter == "-4"; }, 30s))
        << "the other participant keeps the parameter \"" << seen.parameter << "\"";
    EXPECT_EQ(seen.filter, "id >= %0");

    // -6 passes only the middle change's filter, -1 and -3 only the last.
    // The own writer takes the new filter when the reader's own assertion
    // has been matched again, after the announcement: -1 is written again
    // until it arrives (the ones the old filter dropped are skipped numbers).
    int reason = 0;
    ASSERT_TRUE(AppPeer_write(own.endpoint, 0, -6, 0, wa, &reason)) << std::hex << reason;
    ASSERT_TRUE(AppPeer_write(remote.endpoint, 0, -3, 0, wb, &reason)) << std::hex << reason;
    ReaderContext taken;
    taken.peer = a_;
    taken.received.allowSkips();
    uint32_t seq = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            EXPECT_TRUE(AppPeer_write(own.endpoint, 0, -1, seq++, wa, &reason))
                << std::hex << reason;
            takeAll(taken, reader.endpoint, wa);
            return taken.received.countOf(-1) >= 1 && taken.received.countOf(-3) == 1;
        },
        30s))
        << "own writer's sample delivered " << taken.received.countOf(-1)
        << " times, the other participant's " << taken.received.countOf(-3);
    EXPECT_EQ(taken.received.countOf(-6), 0u);
    EXPECT_TRUE(taken.received.faultList().empty());
    destroy(b_, remote);
    destroy(a_, own);
    destroy(a_, reader);
}

namespace {

// Every reader status of reader and every writer status of writer read
// without clearing; 1 when each getter worked.
int readEveryStatus(PRESLocalEndpoint *reader, PRESLocalEndpoint *writer, REDAWorker *w) {
    auto *r = reinterpret_cast<PRESPsReader *>(reader);
    PRESPsServiceSampleRejectedStatus rejected{};
    PRESPsServiceDeadlineMissedStatus deadline{};
    PRESLivelinessChangedStatus liveliness{};
    PRESPsServiceIncompatibleQosStatus incompatible{};
    PRESPsServiceSampleLostStatus lost{};
    PRESSubscriptionMatchStatus subscription{};
    PRESOfferedDeadlineMissedStatus offered{};
    PRESLivelinessLostStatus livelinessLost{};
    PRESOfferedIncompatibleQosStatus offeredIncompatible{};
    PRESLivelinessChangedStatus writerLiveliness{};
    PRESPublicationMatchStatus publication{};
    PRESPublicationReliableQueueStatus queue{};
    return PRESPsReader_getSampleRejectedStatus(r, &rejected, 0, w) &&
           PRESPsReader_getRequestedDeadlineMissedStatus(r, &deadline, 0, w) &&
           PRESPsReader_getLivelinessChangedStatus(r, &liveliness, 0, w) &&
           PRESPsReader_getRequestedIncompatibleQosStatus(r, &incompatible, 0, w) &&
           PRESPsReader_getSampleLostStatus(r, &lost, 0, w) &&
           PRESPsReader_getSubscriptionMatchStatus(r, &subscription, 0, w) &&
           PRESPsWriter_getOfferedDeadlineMissedStatus(writer, &offered, 0, w) &&
           PRESPsWriter_getLivelinessLostStatus(writer, &livelinessLost, 0, w) &&
           PRESPsWriter_getOfferedIncompatibleQosStatus(writer, &offeredIncompatible, 0, w) &&
           PRESPsWriter_getLivelinessChangedStatus(writer, &writerLiveliness, 0, w) &&
           PRESPsWriter_getPublicationMatchStatus(writer, &publication, 0, w) &&
           PRESPsWriter_getPublicationReliableQueueStatus(writer, &queue, 0, w);
}

} // namespace

// More calls from inside a reader's data-available listener on b: a take
// from another reader of b, a read of the reader itself, writes on a
// writer of b matched to that very reader (loop-back), every status
// getter and a wait set on its condition waited on with a zero timeout
// each do their work, and the loop-back sample comes back through the
// same listener. Enabling the reader again needs the service's area and is
// refused with PRES_RETURN_ERROR.
TEST_F(AppThreads, MoreCallsFromInsideAReaderListener) {
    Watchdog watchdog(240);
    build(72);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    auto *serviceB = reinterpret_cast<PRESService *>(AppPeer_service(b_));
    ReaderContext &rb = rb_;
    makeReader(b_, "AppInside", rb);
    AppEndpoint loopWriter = makeWriter(b_, "AppInside", rb.reader);
    ASSERT_NE(loopWriter.endpoint, nullptr);
    AppEndpoint second{};
    ASSERT_TRUE(AppPeer_createEndpoint(b_, 0, "AppSecond", nullptr, nullptr, wb, &second));
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppInside", nullptr, nullptr, wa, &writer));
    AppEndpoint secondWriter{};
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppSecond", nullptr, nullptr, wa, &secondWriter));
    ASSERT_TRUE(waitFor(
        [&] {
            return publicationMatches(writer.endpoint, wa) == 1 &&
                   publicationMatches(secondWriter.endpoint, wa) == 1 &&
                   subscriptionMatches(rb.reader.endpoint, wb) == 2 &&
                   subscriptionMatches(second.endpoint, wb) == 1;
        },
        30s));
    REDAExclusiveArea *waitArea = AppPeer_newArea(b_, 60, "inside wait set");
    ASSERT_NE(waitArea, nullptr);

    int reason = 0;
    ASSERT_TRUE(AppPeer_write(secondWriter.endpoint, 0, 5, 0, wa, &reason));
    uint32_t loopSeq = 0;
    const std::vector<CallbackCase> cases = {
        {"take from another reader", true,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_OK;
             uint32_t seq = 99;
             int got = 0;
             // The sample written before may still be on its way.
             for (int i = 0; i < 2000 && got == 0; ++i) {
                 got = apptest::takeValid(second.endpoint, w, &seq);
                 if (got == 0) {
                     std::this_thread::sleep_for(5ms);
                 }
             }
             return got == 1 && seq == 0 ? 1 : 0;
         }},
        {"read of the reader itself", true,
         [&](REDAWorker *w, int *reason) {
             auto *reader = reinterpret_cast<PRESPsReader *>(rb.reader.endpoint);
             void **data = nullptr;
             PRESLoanedSampleInfo **infos = nullptr;
             int32_t dataCount = 0;
             int32_t count = 0;
             int32_t readReason = 0;
             if (!PRESPsReader_read(reader, &readReason, &data, &dataCount, &infos, &count, -1, -1,
                                    -1, -1, w)) {
                 *reason = readReason;
                 return 0;
             }
             *reason = PRES_RETURN_OK;
             return PRESPsReader_finish(reader, data, infos, count, 0, w);
         }},
        {"write on the loop-back writer", true,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_write(loopWriter.endpoint, 0, 9, loopSeq++, w, reason);
         }},
        {"dispose on the loop-back writer", true,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_write(loopWriter.endpoint, 1, 9, loopSeq, w, reason);
         }},
        {"unregister on the loop-back writer", true,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_write(loopWriter.endpoint, 2, 9, loopSeq, w, reason);
         }},
        {"every status", true,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_OK;
             return readEveryStatus(rb.reader.endpoint, loopWriter.endpoint, w);
         }},
        {"wait set on the reader's condition", true,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_ERROR;
             PRESWaitSet *ws = PRESWaitSet_new(waitArea, w);
             if (ws == nullptr) {
                 return 0;
             }
             auto *entity = reinterpret_cast<PRESEntity *>(rb.reader.endpoint);
             PRESCondition *c = &entity->statusCondition.parent;
             int ok = PRESWaitSet_attach_condition(ws, c, w) == PRES_RETURN_OK;
             if (ok) {
                 const MOXNtpTime zero{0, 0};
                 const int got = PRESWaitSet_wait(ws, &zero, w);
                 *reason = got;
                 ok = got == PRES_RETURN_OK || got == PRES_RETURN_TIMEOUT;
                 if (got == PRES_RETURN_OK) {
                     ok = PRESWaitSet_end_wait(ws, w) == PRES_RETURN_OK;
                 }
                 ok = PRESWaitSet_detach_condition(ws, c, w) == PRES_RETURN_OK && ok;
             }
             ok = PRESWaitSet_delete(ws, w) && ok;
             return ok ? 1 : 0;
         }},
        // Enabling works under the service's area, below the subscriber's.
        {"the reader enabled again", false,
         [&](REDAWorker *w, int *reason) {
             return PRESPsService_enableLocalEndpoint(serviceB, reason, rb.reader.endpoint, w);
         }},
    };
    uint32_t seq = 0;
    // A listener may still hold a copy of a case's action after it was
    // cleared: every outcome lives to the end.
    std::vector<Outcome> outcomes(cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        const CallbackCase &c = cases[k];
        Outcome &outcome = outcomes[k];
        rb.setInside([&](REDAWorker *w) {
            if (outcome.ran.load()) {
                return;
            }
            int reason = 0;
            outcome.ok = c.call(w, &reason);
            outcome.reason = reason;
            outcome.ran.store(true);
        });
        ASSERT_TRUE(AppPeer_write(writer.endpoint, 0, 1, seq++, wa, &reason)) << c.name;
        ASSERT_TRUE(waitFor([&] { return outcome.ran.load(); }, 20s)) << c.name;
        rb.setInside(nullptr);
        if (c.works) {
            EXPECT_EQ(outcome.ok, 1) << c.name << std::hex << ": reason " << outcome.reason;
        } else {
            EXPECT_EQ(outcome.ok, 0) << c.name;
            EXPECT_EQ(outcome.reason, PRES_RETURN_ERROR) << c.name << std::hex;
        }
        ASSERT_TRUE(AppPeer_write(writer.endpoint, 0, 1, seq++, wa, &reason)) << c.name;
        EXPECT_TRUE(waitFor([&] { return rb.received.countOf(1) == seq; }, 20s)) << c.name;
    }
    // The loop-back sample came back to the reader whose listener wrote it.
    EXPECT_TRUE(waitFor([&] { return rb.received.countOf(9) == 1; }, 20s));
    for (const std::string &f : rb.received.faultList()) {
        ADD_FAILURE() << f;
    }
    destroy(a_, secondWriter);
    destroy(a_, writer);
    destroy(b_, second);
    destroy(b_, loopWriter);
    destroy(b_, rb.reader);
}

namespace {

void onSubscriptionMatched(void *listener, PRESLocalEndpoint *, const void *, REDAWorker *worker) {
    auto *c = static_cast<ReaderContext *>(listener);
    if (const auto inside = c->insideNow()) {
        inside(worker);
    }
}

} // namespace

// Calls from inside a reader's subscription-matched listener on b (the
// event thread linking a new writer of a), one for each writer made on a:
// takes, writes on a loop-back writer, status reads and listener changes
// work; the reader's own destruction is refused with
// PRES_RETURN_PRECONDITION_NOT_MET and leaves it matched and receiving.
TEST_F(AppThreads, CallsFromInsideASubscriptionMatchedListener) {
    Watchdog watchdog(240);
    build(72, true, 2);
    REDAWorker *wa = AppPeer_mainWorker(a_);
    REDAWorker *wb = AppPeer_mainWorker(b_);
    auto *serviceB = reinterpret_cast<PRESService *>(AppPeer_service(b_));
    ReaderContext &rb = rb_;
    rb.base.onSubscriptionMatched = onSubscriptionMatched;
    makeReader(b_, "AppMatched", rb);
    int reason = 0;
    const int32_t mask = PRES_STATUS_DATA_AVAILABLE | PRES_STATUS_SUBSCRIPTION_MATCHED;
    ASSERT_TRUE(PRESPsService_setLocalEndpointListener(serviceB, &reason, rb.reader.endpoint,
                                                       &rb.base, 0, mask, wb));
    AppEndpoint loopWriter = makeWriter(b_, "AppMatched", rb.reader);
    ASSERT_NE(loopWriter.endpoint, nullptr);
    ASSERT_TRUE(waitFor([&] { return subscriptionMatches(rb.reader.endpoint, wb) == 1; }, 30s));
    uint32_t loopSeq = 0;
    const std::vector<CallbackCase> cases = {
        {"take from the reader", true,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_OK;
             uint32_t seq = 0;
             return apptest::takeValid(rb.reader.endpoint, w, &seq) >= 0 ? 1 : 0;
         }},
        {"write on the loop-back writer", true,
         [&](REDAWorker *w, int *reason) {
             return AppPeer_write(loopWriter.endpoint, 0, 9, loopSeq++, w, reason);
         }},
        {"every status", true,
         [&](REDAWorker *w, int *reason) {
             *reason = PRES_RETURN_OK;
             return readEveryStatus(rb.reader.endpoint, loopWriter.endpoint, w);
         }},
        {"listener of the reader set again", true,
         [&](REDAWorker *w, int *reason) {
             return PRESPsService_setLocalEndpointListener(serviceB, reason, rb.reader.endpoint,
                                                           &rb.base, 0, mask, w);
         }},
        {"the reader itself destroyed", false,
         [&](REDAWorker *w, int *reason) {
             return PRESParticipant_destroyLocalEndpoint(AppPeer_participant(b_), reason,
                                                         rb.reader.group, rb.reader.endpoint, w);
         }},
    };
    // The first writer on a makes the topic the others share.
    std::vector<AppEndpoint> writers(1);
    ASSERT_TRUE(AppPeer_createEndpoint(a_, 1, "AppMatched", nullptr, nullptr, wa, &writers[0]));
    ASSERT_TRUE(waitFor([&] { return subscriptionMatches(rb.reader.endpoint, wb) == 2; }, 30s));
    // A listener may still hold a copy of a case's action after it was
    // cleared: every outcome lives to the end.
    std::vector<Outcome> outcomes(cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        const CallbackCase &c = cases[k];
        Outcome &outcome = outcomes[k];
        rb.setInside([&](REDAWorker *w) {
            if (outcome.ran.load()) {
                return;
            }
            int reason = 0;
            outcome.ok = c.call(w, &reason);
            outcome.reason = reason;
            outcome.ran.store(true);
        });
        AppEndpoint w{};
        const bool made =
            AppPeer_createEndpoint(a_, 1, "AppMatched", writers[0].sharedTopic, nullptr, wa, &w);
        const bool ran = made && waitFor([&] { return outcome.ran.load(); }, 20s);
        rb.setInside(nullptr);
        ASSERT_TRUE(made) << c.name;
        writers.push_back(w);
        ASSERT_TRUE(ran) << c.name;
        if (c.works) {
            EXPECT_EQ(outcome.ok, 1) << c.name << std::hex << ": reason " << outcome.reason;
        } else {
            EXPECT_EQ(outcome.ok, 0) << c.name;
            EXPECT_EQ(outcome.reason, PRES_RETURN_PRECONDITION_NOT_MET) << c.name << std::hex;
        }
    }
    // The reader is still there and matched to every writer, and the
    // loop-back sample arrived.
    const int expected = static_cast<int>(writers.size()) + 1;
    EXPECT_TRUE(
        waitFor([&] { return subscriptionMatches(rb.reader.endpoint, wb) == expected; }, 30s));
    EXPECT_TRUE(waitFor([&] { return rb.received.countOf(9) == 1; }, 20s));
    for (auto w = writers.rbegin(); w != writers.rend(); ++w) {
        destroy(a_, *w);
    }
    destroy(b_, loopWriter);
    destroy(b_, rb.reader);
}

// A participant deleted with a writer still in it fails its shutdown; the
// take-down after it still frees the peer's process objects in an order
// that leaves none of them in use.
TEST(AppPeerTakeDown, AParticipantLeftWithAWriterStillGoes) {
    AppPeer *peer = AppPeer_new(73, 0);
    ASSERT_NE(peer, nullptr);
    AppEndpoint writer{};
    ASSERT_TRUE(AppPeer_createEndpoint(peer, 1, "AppLeft", nullptr, nullptr,
                                       AppPeer_mainWorker(peer), &writer));
    AppPeer_delete(peer);
    // What the harness made the writer in; the library holds neither now.
    free(writer.writerProperty);
    free(writer.owner);
}
