// Threads: names as the system shows them, stacks, affinity, signal masks,
// joinable threads, sleep, CPU sets and priorities.
#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_time.h"

#include "support/logCapture.h"
#include "support/threadSignals.h"
#include "thread/ThreadImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the name the kernel holds for one thread of this process. getline drops the newline that
// ends the file, and a file that cannot be opened gives an empty string.
std::string commOf(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// What a started thread saw of itself.
struct Seen {
    // Stored last by observe, so a thread that reads a nonzero id here may read the plain fields
    // as well.
    std::atomic<int> tid{0};
    std::string comm;
    size_t stackSize = 0;
    cpu_set_t affinity{};
    sigset_t mask{};
    bool hadContext = false;
    Seen() = default;
    // Written out because std::atomic cannot be copied, while runThread returns its result by
    // value.
    Seen(const Seen &o)
        : tid(o.tid.load()), comm(o.comm), stackSize(o.stackSize), affinity(o.affinity),
          mask(o.mask), hadContext(o.hadContext) {}
};

// Runs as the function of the tested thread and records name, stack, affinity and signal mask from
// inside it, so the values are those the thread really has and not those that were asked for.
void *observe(void *param) {
    auto *seen = static_cast<Seen *>(param);
    const int tid = static_cast<int>(syscall(SYS_gettid));
    seen->comm = commOf(tid);
    pthread_attr_t attr;
    // The call fills attr with resources of its own, hence the destroy. If it fails, stackSize
    // keeps its 0 and the stack tests fail.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen->stackSize);
        pthread_attr_destroy(&attr);
    }
    // Process id 0 stands for the calling thread here, not for the whole process.
    sched_getaffinity(0, sizeof(seen->affinity), &seen->affinity);
    // With a null new set the mask is only read, and SIG_BLOCK has no effect.
    pthread_sigmask(SIG_BLOCK, nullptr, &seen->mask);
    seen->hadContext =
        MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY) != nullptr;
    seen->tid.store(tid);
    return param;
}

Seen runThread(const char *name, int32_t stackSize = 0, const MOXOsapiCpuBitmap *cpus = nullptr,
               int32_t options = 0) {
    Seen seen;
    MOXOsapiThread *thread = MOXOsapiThread_new(name, MOX_OSAPI_THREAD_PRIORITY_DEFAULT, options,
                                                stackSize, cpus, observe, &seen);
    EXPECT_NE(thread, nullptr);
    if (thread != nullptr) {
        // seen lives in this stack frame and is copied out next, so the helper depends on this
        // call returning only after observe has finished.
        MOXOsapiThread_delete(thread);
    }
    return seen;
}

std::string mainComm() {
    return commOf(static_cast<int>(syscall(SYS_gettid)));
}

// A name is the prefix, a four-character index field and the suffix. The index is hexadecimal with
// at least two digits, filled up with # on the left: 10 gives ##0a and 300 gives #12c. A negative
// index leaves the field as ####, and 0x10000 needs five digits, so the whole name becomes the
// unknown text. A short prefix is not padded.
TEST(ThreadName, BuiltNamesAsTheSystemShowsThem) {
    struct Case {
        const char *prefix;
        int32_t index;
        const char *expected;
    };
    const Case cases[] = {
        {"kVoAbcde", -1, "kVoAbcde####Evt"},      {"kVoAbcde", 10, "kVoAbcde##0aEvt"},
        {"kVoAbcde", 255, "kVoAbcde##ffEvt"},     {"kVoAbcde", 300, "kVoAbcde#12cEvt"},
        {"kVoAbcde", 4095, "kVoAbcde#fffEvt"},    {"kVoAbcde", 4096, "kVoAbcde1000Evt"},
        {"kVoAbcde", 0x10000, "####unknown####"}, {"kVo", 7, "kVo##07Evt"},
    };
    for (const Case &c : cases) {
        char name[MOX_OSAPI_THREAD_NAME_SIZE];
        MOXOsapiThread_createThreadName(name, c.prefix, c.index, "Evt");
        EXPECT_STREQ(name, c.expected);
        // The built name also goes through a real thread: 8 + 4 + 3 characters make 15, the most
        // that Linux keeps for a thread name, so nothing may be cut on the way.
        EXPECT_EQ(runThread(name).comm, c.expected);
    }
}

// Each form fills the 15 characters differently. The null argument turns into # fill, the
// participant form cuts its first two parts to three and five characters (kVo, Parti), and the
// custom form leaves nine for the middle part (custom-pa).
TEST(ThreadName, OtherNameForms) {
    char name[MOX_OSAPI_THREAD_NAME_SIZE];
    MOXOsapiThread_createTransportThreadName(name, nullptr, "UDP4", "Evt");
    EXPECT_STREQ(name, "kVx#####UDP4Evt");
    MOXOsapiThread_createParticipantThreadName(name, "kVoXYZ", "Participant", -1, "Rcv");
    EXPECT_STREQ(name, "kVoParti####Rcv");
    MOXOsapiThread_createCustomThreadName(name, "kVo", "custom-part-long", "Dtb");
    EXPECT_STREQ(name, "kVocustom-paDtb");
}

TEST(Thread, LongNamesAreCutAndEmptyNamesKeepTheDefault) {
    EXPECT_EQ(runThread("abcdefghijklmnopqrst").comm, "abcdefghijklmno");
    // On Linux a new thread starts with the name of its creator, so a thread that was given no
    // name must show the name of the thread running the test.
    const std::string inherited = mainComm();
    EXPECT_EQ(runThread("").comm, inherited);
    EXPECT_EQ(runThread(nullptr).comm, inherited);
}

// Positive sizes are raised to at least 16384 and rounded up: 1000 becomes 16384 and 20000 becomes
// 20480, which is 5 * 4096. Zero and negative values pass through unchanged.
TEST(Thread, StackSizeIsRaisedAndRounded) {
    const std::pair<int32_t, int32_t> cases[] = {
        {1000, 16384}, {20000, 20480}, {16384, 16384}, {0, 0}, {-1, -1}};
    for (const auto &[in, out] : cases) {
        EXPECT_EQ(MOXOsapiThreadI_adjustStackSize(in), out) << in;
    }
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer enlarges small stacks for its own bookkeeping.
    EXPECT_GE(runThread("stack", 1000).stackSize, 16384u);
#else
    // Checks the size the running thread reports, so the adjusted value must have reached the
    // thread's attributes.
    EXPECT_EQ(runThread("stack", 1000).stackSize, 16384u);
    EXPECT_EQ(runThread("stack", 20000).stackSize, 20480u);
#endif
}

TEST(Thread, SignalsOtherThanIntAndSegvAreBlocked) {
    const Seen seen = runThread("signals");
    // SIGSEGV has to stay unblocked in the threads, or a handler could not run for a fault in one
    // of them.
    EXPECT_FALSE(sigismember(&seen.mask, SIGINT));
    EXPECT_FALSE(sigismember(&seen.mask, SIGSEGV));
    for (int s : {SIGTERM, SIGUSR1, SIGHUP, SIGPIPE, SIGALRM}) {
        EXPECT_TRUE(sigismember(&seen.mask, s)) << s;
    }
}

// Uses only CPUs this machine lets us run on.
TEST(Thread, AffinityIsAppliedBeforeTheFunctionRuns) {
    // The mask is read first because a container or taskset may withhold CPUs, so numbers counted
    // up from 0 could be refused.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) {
            cpus.push_back(c);
        }
    }
    ASSERT_FALSE(cpus.empty());
    MOXOsapiCpuBitmap bitmap{};
    // On a machine with a single usable CPU the test goes on with one instead of failing.
    const size_t take = cpus.size() >= 2 ? 2 : 1;
    for (size_t i = 0; i < take; ++i) {
        // The set is an array of 32-bit words: CPU 37 is bit 5 of word 1.
        bitmap.bits[cpus[i] / 32] |= 1u << (cpus[i] % 32);
    }
    bitmap.cpuCount = static_cast<int32_t>(take);
    const Seen all = runThread("affinity", 0, &bitmap);
    EXPECT_EQ(CPU_COUNT(&all.affinity), static_cast<int>(take));
    for (size_t i = 0; i < take; ++i) {
        EXPECT_TRUE(CPU_ISSET(cpus[i], &all.affinity));
    }
    // Round robin binds to one listed CPU chosen by the index.
    bitmap.rotation = MOX_OSAPI_CPU_ROTATION_ROUND_ROBIN;
    bitmap.threadIndex = 1;
    const Seen one = runThread("affinity", 0, &bitmap);
    EXPECT_EQ(CPU_COUNT(&one.affinity), 1);
    // The index is taken modulo the number of CPUs: 1 % 2 picks the second listed CPU, and with a
    // single CPU 1 % 1 picks the first.
    EXPECT_TRUE(CPU_ISSET(cpus[take == 2 ? 1 : 0], &one.affinity));
}

// Counts runs of markRun, which is passed only to creations that are expected to fail, so it has
// to stay 0.
std::atomic<int> gRanAfterFailure{0};
void *markRun(void *) {
    gRanAfterFailure.fetch_add(1);
    return nullptr;
}

// An affinity that cannot be set fails the creation; the started thread ends
// without running the function and nothing is left allocated.
TEST(Thread, FailedAffinityEndsTheStartedThread) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int absent = -1;
    // The search runs from the top, 1023 being the last number a cpu_set_t holds, to find a CPU
    // the machine is unlikely to have. One that is merely outside the current mask might still be
    // granted by the kernel, and the creation would then succeed.
    for (int c = 1023; c >= 0; --c) {
        if (!CPU_ISSET(c, &allowed)) {
            absent = c;
            break;
        }
    }
    ASSERT_GE(absent, 0);
    MOXOsapiCpuBitmap bitmap{};
    // The absent CPU is the only one in the set. Together with a usable one the kernel would
    // accept the mask and ignore the absent number.
    bitmap.bits[absent / 32] = 1u << (absent % 32);
    bitmap.cpuCount = 1;
    pavo::test::LogCapture log;
    EXPECT_EQ(MOXOsapiThread_new("nocpu", MOX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, &bitmap, markRun,
                                 nullptr),
              nullptr);
    EXPECT_EQ(gRanAfterFailure.load(), 0);
    EXPECT_EQ(log.count("pthread_setaffinity_np"), 1) << log.all();
}

// Keeps a thread alive while the test examines it: the thread fills seen, then blocks on release.
// The object must outlive the thread, because the destructor deletes the semaphore the thread
// waits on.
struct Held {
    Seen seen;
    MOXOsapiSemaphore *release = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ~Held() { MOXOsapiSemaphore_delete(release); }
};

void *observeAndWait(void *param) {
    auto *held = static_cast<Held *>(param);
    // Everything is recorded before the wait, so the test can read seen while the thread is
    // blocked.
    observe(&held->seen);
    MOXOsapiSemaphore_take(held->release, nullptr);
    return nullptr;
}

// The CPU time is read while the thread still runs.
TEST(Thread, RecordsTheKernelIdAndCpuTime) {
    Held held;
    Seen &seen = held.seen;
    pavo::test::LogCapture log;
    MOXOsapiThread *thread = MOXOsapiThread_new("ids", MOX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0,
                                                nullptr, observeAndWait, &held);
    ASSERT_NE(thread, nullptr);
    // Waits until observe has stored its id, the last thing it writes; from then on the thread is
    // at the semaphore or on its way there.
    while (seen.tid.load() == 0) {
        std::this_thread::yield();
    }
    // The handle's kernelId is a separate field from seen.tid and may be filled at another moment,
    // so it gets its own wait, limited to 1000 pauses of 1 ms.
    for (int i = 0; i < 1000 && __atomic_load_n(&thread->kernelId, __ATOMIC_ACQUIRE) == 0; ++i) {
        usleep(1000);
    }
    EXPECT_EQ(__atomic_load_n(&thread->kernelId, __ATOMIC_ACQUIRE), seen.tid.load());
    MOXOsapiThreadInfo info;
    MOXOsapiThread_getCpuInfo(thread, &info);
    EXPECT_EQ(info.thread, thread);
    EXPECT_GE(info.cpuTime.sec, 0);
    EXPECT_LT(info.cpuTime.sec, 1000);
    // Reading the CPU time of a live thread must not log an error.
    EXPECT_EQ(log.all(), "");
    // Has to come before the delete: without it the thread would stay blocked in observeAndWait
    // and never end.
    MOXOsapiSemaphore_give(held.release);
    MOXOsapiThread_delete(thread);

    MOXOsapiThread *current = MOXOsapiThread_getCurrentThread();
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(pthread_equal(MOXOsapiThread_getId(current), pthread_self()));
    MOXOsapiThread_getCpuInfo(current, &info); // kernel id 0: only the handle
    EXPECT_EQ(info.thread, current);
    EXPECT_EQ(info.cpuTime.sec, 0);
    MOXOsapiThread_deleteEx(current, 0);
}

TEST(Thread, SetAndGetNameOfTheCallingThread) {
    // Runs in a thread of its own, since a new name would otherwise stay on the test runner's
    // thread and pass to the threads it starts later.
    std::thread t([] {
        // Null and empty names count as success and not as errors.
        EXPECT_EQ(MOXOsapiThread_setName(nullptr), 0);
        EXPECT_EQ(MOXOsapiThread_setName(""), 0);
        EXPECT_EQ(MOXOsapiThread_setName("a-name-longer-than-fifteen"), 0);
        char *name = MOXOsapiThread_getName();
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "a-name-longer-t");
        // getName hands out a heap string that the caller has to free with the matching function.
        MOXOsapiHeap_freeString(name);
    });
    t.join();
}

TEST(Thread, Sleep) {
    // One fraction unit is 2^-32 s, about 0.23 ns and so less than the nanosecond the system call
    // counts in. Such a sleep must still succeed.
    const MOXNtpTime oneUnit = {0, 1};
    EXPECT_EQ(MOXOsapiThread_sleep(&oneUnit), 1);
    MOXNtpTime tenMs;
    MOXNtpTime_packFromNanosec(tenMs, 0, 10000000);
    timespec before;
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_EQ(MOXOsapiThread_sleep(&tenMs), 1);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const double slept = static_cast<double>(after.tv_sec - before.tv_sec) +
                         static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9;
    // The limit lies 0.1 ms under the nominal 10 ms, because converting to a binary fraction and
    // back can lose a little.
    EXPECT_GE(slept, 0.0099);
    pavo::test::LogCapture log;
    // A negative time is refused with 0, and the one logged line names the system call.
    const MOXNtpTime negative = {-1, 0};
    EXPECT_EQ(MOXOsapiThread_sleep(&negative), 0);
    EXPECT_EQ(log.count("nanosleep"), 1);
}

// A sleep that signals caught without SA_RESTART interrupt every 2 ms
// sleeps on for the rest of its time: it lasts its whole length, succeeds and
// logs nothing.
TEST(Thread, SleepLastsThroughInterruptions) {
    pavo::test::LogCapture log;
    // The interval is in nanoseconds. With a signal every 2 ms, a sleep of 200 ms is interrupted
    // about 100 times: giving up at the first would end it after 2 ms, and starting over with the
    // full length would keep it from ending while the signals last.
    pavo::test::ThreadSignals signals(2'000'000);
    ASSERT_TRUE(signals.running());
    MOXNtpTime length;
    MOXNtpTime_packFromNanosec(length, 0, 200'000'000);
    timespec before;
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_EQ(MOXOsapiThread_sleep(&length), 1);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const double slept = static_cast<double>(after.tv_sec - before.tv_sec) +
                         static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9;
    EXPECT_GE(slept, 0.1999);
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

// ---- joinable threads ----

struct Gate {
    // Holds waitAtGate back until the test gives the semaphore, so the test decides when the
    // thread function ends. The gate must outlive the thread.
    MOXOsapiSemaphore *open = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ~Gate() { MOXOsapiSemaphore_delete(open); }
};

void *waitAtGate(void *param) {
    MOXOsapiSemaphore_take(static_cast<Gate *>(param)->open, nullptr);
    return nullptr;
}

std::atomic<int> gWorkersCreated{0};
std::atomic<int> gWorkersAssociated{0};
std::atomic<int> gWorkersDestroyed{0};
// Serves as a token: only its address matters, which lets the two later hooks check that they
// receive exactly what createWorker returned.
int gWorker = 0;
void *createWorker(const char *) {
    // The comma expression counts the call and then returns the token.
    return gWorkersCreated.fetch_add(1), &gWorker;
}
int associateWorker(void *w) {
    return gWorkersAssociated.fetch_add(1), w == &gWorker;
}
void destroyWorker(void *w) {
    if (w == &gWorker) {
        gWorkersDestroyed.fetch_add(1);
    }
}

TEST(JoinableThread, StopWaitsForTheFunctionThenJoins) {
    // The counters are global, so they start from 0 again if the test is repeated in the same
    // process.
    gWorkersCreated.store(0);
    gWorkersAssociated.store(0);
    gWorkersDestroyed.store(0);
    // The hooks are process-wide pointers. They are set before the thread is created, and put back
    // to null at the end so that other tests run without them.
    MOXOsapiThread_createWorker = createWorker;
    MOXOsapiThread_associateWorker = associateWorker;
    MOXOsapiThread_destroyWorker = destroyWorker;
    Gate gate;
    MOXOsapiJoinableThread *thread = MOXOsapiJoinableThread_new(
        "joinable", MOX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0, nullptr, waitAtGate, &gate);
    ASSERT_NE(thread, nullptr);
    {
        pavo::test::LogCapture log;
        // The gate is still closed, so the 50 ms run out and the call returns 0. The thread object
        // survives this failure and is used again below.
        EXPECT_EQ(MOXOsapiJoinableThread_stopAndDelete(thread, 50), 0);
        EXPECT_EQ(log.count("Join timeout (50 millisec) for thread expired"), 1) << log.all();
    }
    MOXOsapiSemaphore_give(gate.open);
    // With the gate open the function can return, and this second call joins and deletes.
    EXPECT_EQ(MOXOsapiJoinableThread_stopAndDelete(thread, 0xFFFFFFFFu), 1);
    EXPECT_EQ(gWorkersCreated.load(), 1);
    EXPECT_EQ(gWorkersAssociated.load(), 1);
    // One destruction after two stop calls shows that the timed-out call did not destroy the
    // worker too.
    EXPECT_EQ(gWorkersDestroyed.load(), 1);
    MOXOsapiThread_createWorker = nullptr;
    MOXOsapiThread_associateWorker = nullptr;
    MOXOsapiThread_destroyWorker = nullptr;
}

void *nullWorker(const char *) {
    return nullptr;
}

TEST(JoinableThread, NoWorkerNoThread) {
    // A hook that returns null stands for a worker that could not be created. The creation must
    // then fail as a whole and never run markRun.
    MOXOsapiThread_createWorker = nullWorker;
    pavo::test::LogCapture log;
    EXPECT_EQ(MOXOsapiJoinableThread_new("noworker", MOX_OSAPI_THREAD_PRIORITY_DEFAULT, 0, 0,
                                         nullptr, markRun, nullptr),
              nullptr);
    MOXOsapiThread_createWorker = nullptr;
    // The failure leaves two lines, one with the name of the thread and one for the creation that
    // was given up.
    EXPECT_EQ(log.count("!create worker 'noworker'"), 1) << log.all();
    EXPECT_EQ(log.count("!create init failure"), 1);
}

// ---- CPU sets and priorities ----

MOXOsapiCpuBitmap bitmapOf(std::initializer_list<int> cpus, int32_t rotation = 0,
                           int32_t index = 0) {
    // The empty braces zero the whole set, so only the listed CPUs have their bit on.
    MOXOsapiCpuBitmap b{};
    for (int c : cpus) {
        b.bits[c / 32] |= 1u << (c % 32);
    }
    // Counts list entries and not bits, so each CPU may be listed only once.
    b.cpuCount = static_cast<int32_t>(cpus.size());
    b.rotation = rotation;
    b.threadIndex = index;
    return b;
}

TEST(CpuBitmap, SetsAndTheirText) {
    cpu_set_t set;
    // Round robin picks the entry at index modulo count: 4 % 3 is 1, the second of 2, 5 and 7,
    // which is CPU 5.
    const MOXOsapiCpuBitmap rr = bitmapOf({2, 5, 7}, MOX_OSAPI_CPU_ROTATION_ROUND_ROBIN, 4);
    MOXOsapiCpuBitmap_toCpuset(&rr, &set);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(5, &set));
    // A rotation value that is not known gives an empty set and not the full list.
    const MOXOsapiCpuBitmap other = bitmapOf({0, 3}, 7);
    MOXOsapiCpuBitmap_toCpuset(&other, &set);
    EXPECT_EQ(CPU_COUNT(&set), 0);
    const MOXOsapiCpuBitmap both = bitmapOf({0, 3});
    MOXOsapiCpuBitmap_toCpuset(&both, &set);
    EXPECT_EQ(CPU_COUNT(&set), 2);
    EXPECT_TRUE(CPU_ISSET(0, &set) && CPU_ISSET(3, &set));

    // Runs of two or more neighbours are written as a range, so 7 and 8 become 7-8, while single
    // CPUs stand alone.
    const MOXOsapiCpuBitmap list = bitmapOf({0, 1, 2, 3, 5, 7, 8, 1023});
    char text[64];
    EXPECT_GT(MOXOsapiCpuBitmap_toStringI(&list, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "0-3,5,7-8,1023");
    // The full text has 14 characters and needs 15 bytes with its terminator. One byte less makes
    // the output stop after a complete entry and end in dots.
    MOXOsapiCpuBitmap_toStringI(&list, text, 14);
    EXPECT_STREQ(text, "0-3,5,7-8...");

    // The thread index, 1 against 9, does not count in the comparison; the rotation does.
    MOXOsapiCpuBitmap a = bitmapOf({1, 4}, 0, 1);
    MOXOsapiCpuBitmap b = bitmapOf({1, 4}, 0, 9);
    EXPECT_EQ(MOXOsapiCpuBitmap_equals(&a, &b), 1);
    b.rotation = 1;
    EXPECT_EQ(MOXOsapiCpuBitmap_equals(&a, &b), 0);
}

TEST(CpuBitmap, CallingThreadAffinity) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // The count follows the affinity mask of the caller, so it can be lower than the number of
    // CPUs in the machine.
    EXPECT_EQ(MOXOsapiThread_getCpuCount(), CPU_COUNT(&allowed));
    char text[256];
    EXPECT_EQ(MOXOsapiThread_getCpu(text), 1);
    EXPECT_NE(text[0], '\0');
}

TEST(Priority, MappingBetweenRanges) {
    int32_t out = -1;
    const int fifoMin = sched_get_priority_min(SCHED_FIFO);
    const int fifoMax = sched_get_priority_max(SCHED_FIFO);
    // The expected values below are worked out for this range, so another range ends the test
    // here.
    ASSERT_EQ(fifoMin, 1);
    ASSERT_EQ(fifoMax, 99);
    constexpr int RT = MOX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY;
    // 0..100 is mapped linearly onto 1..99: 1 + 50 * 98 / 100 = 50, and 100 lands on 99.
    EXPECT_EQ(MOXOsapiThread_getNativePriorityFromNormal(&out, 50, 0, 100, RT), 1);
    EXPECT_EQ(out, 50);
    EXPECT_EQ(MOXOsapiThread_getNativePriorityFromNormal(&out, 100, 0, 100, RT), 1);
    EXPECT_EQ(out, 99);
    // An empty normal range has no mapping. The call fails but still writes its output, so 0
    // replaces the 99 from before.
    EXPECT_EQ(MOXOsapiThread_getNativePriorityFromNormal(&out, 7, 5, 5, RT), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(MOXOsapiThread_getNativePriorityFromNormal(&out, 101, 0, 100, RT), 0);
    EXPECT_EQ(MOXOsapiThread_getNormalPriorityFromNative(&out, 50, 0, 100, RT), 1);
    EXPECT_EQ(out, 50);
    // Half of 101 is 50.5, which comes out as 51. The call reports success although 500 is no
    // valid native priority.
    EXPECT_EQ(MOXOsapiThread_getNormalPriorityFromNative(&out, 500, 0, 101, RT), 1);
    EXPECT_EQ(out, 51); // outside the native range: the middle, not offset
    // With an empty normal range the call fails and gives the single value of that range.
    EXPECT_EQ(MOXOsapiThread_getNormalPriorityFromNative(&out, 1, 8, 8, RT), 0);
    EXPECT_EQ(out, 8);
}

// ---- thread-specific storage ----

std::atomic<int> gDestructed{0};
// Runs when a thread ends with a value stored under the key; only the number of calls matters.
void countDestructor(void *) {
    gDestructed.fetch_add(1);
}

TEST(ThreadTss, KeysValuesAndDestructors) {
    EXPECT_EQ(MOXOsapiThread_getInvalidTssKey(), 0xFFFFFFFFu);
    // Valid keys end at 1023, as Linux allows 1024 per process, so the invalid key is rejected by
    // the same range check.
    EXPECT_EQ(MOXOsapiThread_isTssKeyValid(1023), 1);
    EXPECT_EQ(MOXOsapiThread_isTssKeyValid(1024), 0);
    EXPECT_EQ(MOXOsapiThread_isTssKeyValid(0xFFFFFFFFu), 0);
    MOXOsapiThreadTssFactory *factory = MOXOsapiThread_createTssFactory();
    ASSERT_NE(factory, nullptr);
    for (int enabled : {0, 1}) {
        // The switch is set before the key is created, so each round covers creation, use and
        // thread exit under one setting.
        MOXOsapiThread_enableTssDestructors(enabled);
        EXPECT_EQ(MOXOsapiThread_tssDestructorsAreEnabled(), enabled);
        unsigned int key = 0;
        ASSERT_EQ(MOXOsapiThread_createKeyWithDtor(&key, factory, countDestructor), 1);
        gDestructed.store(0);
        std::thread t([key] {
            // Static, so that its address is still valid at thread exit, when the destructor gets
            // it and the locals are gone. It has to be a non-null value, since no destructor runs
            // for a null one.
            static int value;
            EXPECT_EQ(MOXOsapiThread_getTss(key), nullptr);
            EXPECT_EQ(MOXOsapiThread_setTss(key, &value), 1);
            EXPECT_EQ(MOXOsapiThread_getTss(key), &value);
        });
        t.join();
        // After the join the exit handling of the thread is over, so the count is final: 0 with
        // destructors off, 1 with them on.
        EXPECT_EQ(gDestructed.load(), enabled);
        EXPECT_EQ(MOXOsapiThread_deleteKey(factory, key), 1);
    }
    MOXOsapiThread_enableTssDestructors(0);
    EXPECT_EQ(MOXOsapiThread_deleteTssFactory(factory), 0);
}

// ---- backtraces ----

struct BacktraceSupport {
    // Backtrace support is on for the lifetime of this object, so a test that leaves early through
    // an assertion also switches it off.
    BacktraceSupport() { EXPECT_EQ(MOXOsapiThread_enableBacktraceSupport(nullptr), 1); }
    ~BacktraceSupport() { MOXOsapiThread_disableBacktraceSupport(); }
};

// A frame of its own at every optimization level: not inlined or cloned, and
// the call is no tail call (the empty asm after it keeps the frame).
__attribute__((noipa)) void printFromHere(int mode) {
    MOXOsapiThread_logBacktrace(1, mode, 0);
    asm volatile("" ::: "memory");
}

// Calls printFromHere for each mode from one call site, so that every call
// has the same stack (an unrolled loop in the test body would not).
__attribute__((noipa)) void printFromOneSite(const int *modes, int count) {
    for (int i = 0; i < count; ++i) {
        printFromHere(modes[i]);
    }
    asm volatile("" ::: "memory");
}

TEST(Backtrace, ARepeatedStackIsPrintedOncePerThread) {
    BacktraceSupport support;
    // Enabling the support also installs the function in the hook the logging code calls.
    EXPECT_EQ(MOXLog_logBacktrace, &MOXOsapiThread_logBacktrace);
    pavo::test::LogCapture log;
    // Both calls come from the same line of the loop, so their stacks are equal and the second
    // prints nothing.
    const int twice[] = {1, 1};
    printFromOneSite(twice, 2);
    EXPECT_EQ(log.count("\tBacktrace:\n"), 1);
    EXPECT_GT(log.count("\t#1\t"), 0);
    std::thread other([] { printFromHere(1); });
    other.join();
    // The memory of printed stacks is kept per thread, so the first print of a new thread appears
    // and raises the count from 1 to 2.
    EXPECT_EQ(log.count("\tBacktrace:\n"), 2);
    MOXOsapiThread_finalizeCachedBacktrace(1, nullptr, nullptr);
}

TEST(Backtrace, ModeThreeRecordsWithoutPrinting) {
    BacktraceSupport support;
    pavo::test::LogCapture log;
    // Mode 3 marks the stack as seen without output, so the print in mode 1 that follows is taken
    // for a repeat and stays silent.
    const int recordThenPrint[] = {3, 1};
    printFromOneSite(recordThenPrint, 2);
    EXPECT_EQ(log.count("Backtrace"), 0);
    // More frames asked for than the stack has: nothing at all.
    MOXOsapiThread_logBacktrace(49, 1, 0);
    EXPECT_EQ(log.count("Backtrace"), 0);
}

TEST(Backtrace, ResolvedNamesThroughAddr2line) {
    if (access("/usr/bin/addr2line", X_OK) != 0) {
        GTEST_SKIP() << "addr2line is not installed";
    }
    BacktraceSupport support;
    pavo::test::LogCapture log;
    printFromHere(2);
    EXPECT_EQ(log.count("\tBacktrace:\n"), 1);
    EXPECT_GT(log.count("[0x"), 0) << log.all();
    // Mode 2 has to give the function name as well as the raw address.
    EXPECT_GT(log.count("printFromHere"), 0) << log.all();
}

// A tool whose text does not fit the frame's buffer, and that writes the rest
// after a pause, while a timer's signal (without SA_RESTART) interrupts the
// helper's reads: the helper drains to the end, so the tool never meets a
// closed pipe, and every frame keeps its text.
void onTimer(int) {}
TEST(Backtrace, AnInterruptedDrainKeepsTheFrameText) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/pavo-addr2line-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string tool = std::string(dir) + "/addr2line";
    {
        // The inner scope closes the stream, so the script is completely written before it is made
        // executable and run.
        std::ofstream out(tool);
        // Each printf pads its number to 1200 digits. The pause of 0.1 s spans about five timer
        // periods, so signals arrive while the helper waits for the rest.
        out << "#!/bin/sh\nprintf 'slowtool%01200d\\n' 0\nsleep 0.1\nprintf 'rest%01200d\\n' 0\n";
    }
    ASSERT_EQ(chmod(tool.c_str(), 0700), 0);
    const char *oldPath = getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    // Put in front of the old PATH, so this script is found before an installed tool, while sh and
    // sleep can still be found.
    ASSERT_EQ(setenv("PATH", (std::string(dir) + ":" + savedPath).c_str(), 1), 0);
    struct sigaction action {};
    struct sigaction previous {};
    // sa_flags stays zero, so a blocked read ends with EINTR and is not restarted by the kernel.
    action.sa_handler = onTimer;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // This thread alone gets the signal, every 20 ms.
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer{};
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    itimerspec period{{0, 20'000'000}, {0, 20'000'000}};
    ASSERT_EQ(timer_settime(timer, 0, &period, nullptr), 0);
    {
        BacktraceSupport support;
        pavo::test::LogCapture log;
        printFromHere(2);
        // The timer must be gone before the old SIGALRM action returns, because the default action
        // of that signal ends the process.
        timer_delete(timer);
        const int frames = log.count("\t#");
        EXPECT_GT(frames, 0) << log.all();
        // The number of frames depends on the build, so it is counted from the output, and each
        // frame line must carry the text of the tool.
        EXPECT_EQ(log.count("\tslowtool"), frames) << log.all();
    }
    sigaction(SIGALRM, &previous, nullptr);
    setenv("PATH", savedPath.c_str(), 1);
    unlink(tool.c_str());
    rmdir(dir);
}

// ---- SIGSEGV ----

// Runs body in a child with standard error on a pipe; returns what it wrote
// and how it ended.
std::string inChild(void (*body)(), int *status) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        signal(SIGSEGV, SIG_DFL); // the sanitizers' handler would be kept otherwise
        body();
        // _exit skips the exit handlers and stream buffers the child inherited from the test
        // runner, which would otherwise run or be written twice.
        _exit(0);
    }
    // The parent has to close its own copy of the write end, or the loop below would never see the
    // end of the pipe.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // The pipe is emptied before waitpid: a child that writes more than the pipe holds would
    // block, and both processes would wait for each other.
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    waitpid(pid, status, 0);
    return out;
}

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    // The search goes on one character after each match, so overlapping matches count too.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

TEST(Sigsegv, LogsItsBacktraceOnceAndDiesOfTheSignal) {
    int status = 0;
    const std::string out = inChild(
        [] {
            if (MOXOsapiThread_installSigsegvHandler() != 1) {
                // An assertion in the child would not reach the parent. A normal exit makes
                // WIFSIGNALED false there, which reports the failed installation.
                _exit(3);
            }
            raise(SIGSEGV);
        },
        &status);
    ASSERT_TRUE(WIFSIGNALED(status)) << out;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(occurrences(out, "Received signal SIGSEGV"), 1) << out;
    EXPECT_EQ(occurrences(out, "\tBacktrace:\n"), 1) << out;
    // More than three line ends means there is output beyond the message and the heading.
    EXPECT_GT(occurrences(out, "\n"), 3) << out; // the frames follow
}

TEST(Sigsegv, WithoutReRaisingEveryFaultIsLogged) {
    int status = 0;
    const std::string out = inChild(
        [] {
            MOXOsapiThread_installSigsegvHandler();
            MOXOsapiThread_installSigsegvHandler(); // already ours: kept
            MOXOsapiThread_setRaiseSignalOnHandler(0);
            // raise is used instead of a bad memory access, which would fault again each time the
            // handler returned. With re-raising off, raise returns and the body goes on.
            raise(SIGSEGV);
            raise(SIGSEGV);
            MOXOsapiThread_setRaiseSignalOnHandler(1);
            // With re-raising on again, the third signal is logged and then ends the child, which
            // makes three messages in all. A child that survived would exit normally and fail the
            // first check.
            raise(SIGSEGV);
        },
        &status);
    ASSERT_TRUE(WIFSIGNALED(status)) << out;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(occurrences(out, "Received signal SIGSEGV"), 3) << out;
}

} // namespace
