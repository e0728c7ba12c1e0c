// Scope guards over semaphores, pthread mutexes and heap blocks: a guard
// gives exactly what it took, once, on every path, and frees what it owns.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "osapi/guards.hpp"
#include "osapi/osapi_semaphore.h"

namespace {

using pavo::osapi::HeapOwner;
using pavo::osapi::PthreadMutexGuard;
using pavo::osapi::SemaphoreGuard;
using pavo::osapi::SemaphoreSequenceGuard;
using pavo::osapi::SemaphoreSet;

// With both fields zero, a take on an empty semaphore comes back at once with the timeout status,
// so a single thread can probe a semaphore without blocking.
constexpr MOXNtpTime kNoWait = {0, 0};

// A counting semaphore shows a missing give (the count stays low) and a
// double give (the count grows).
struct Counting {
    // The default count of 1 behaves like one free lock. Counting c(0) starts with nothing to
    // take, so a take that doesn't wait times out.
    explicit Counting(int32_t initial = 1) {
        const MOXOsapiSemaphoreProperty property = {0, initial};
        sem = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_COUNTING, &property);
    }
    ~Counting() { MOXOsapiSemaphore_delete(sem); }
    // The destructor deletes sem, so a copy would delete the same semaphore a second time.
    Counting(const Counting &) = delete;
    Counting &operator=(const Counting &) = delete;
    // The count, read by taking without waiting and giving back.
    int count() const {
        int n = 0;
        // Drains the semaphore until a take fails: with a count of 2, two takes succeed, the third
        // times out and n is 2. The count drops to 0 for a moment, so call this only while no
        // other thread uses the semaphore.
        while (MOXOsapiSemaphore_take(sem, &kNoWait) == MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            ++n;
        }
        // Exactly n gives restore the count, so a check made during a guard's life doesn't change
        // what the guard finds when it ends.
        for (int i = 0; i < n; ++i) {
            MOXOsapiSemaphore_give(sem);
        }
        return n;
    }
    MOXOsapiSemaphore *sem = nullptr;
};

// Reporting policy passed to the guards as a template argument. The guards get a type and no
// object, so the counters are static and shared by every guard that uses it; reset() has to run
// before a new expectation is counted.
struct Counted {
    static inline int takes = 0;
    static inline int gives = 0;
    static void reset() { takes = gives = 0; }
    static void takeFailed() { ++takes; }
    static void giveFailed() { ++gives; }
};

// Each block checks the count again once its guards are destroyed: 1 means one give, 0 would be a
// lost give and 2 a double one.
TEST(Guards, SemaphoreIsGivenOnceOnEveryPath) {
    Counting c;
    {
        SemaphoreGuard guard(c.sem);
        EXPECT_TRUE(guard.ok());
        EXPECT_TRUE(guard.owns());
        EXPECT_EQ(c.count(), 0);
    }
    EXPECT_EQ(c.count(), 1);
    {
        SemaphoreGuard guard(c.sem);
        EXPECT_TRUE(guard.release());
        EXPECT_EQ(c.count(), 1);
        // release() also returns true when there is nothing left to give, so its result doesn't
        // tell whether a give took place; the count does.
        EXPECT_TRUE(guard.release()) << "a second release gives nothing";
        EXPECT_TRUE(guard.ok()) << "ok() tells how the section began";
        EXPECT_FALSE(guard.owns());
    }
    EXPECT_EQ(c.count(), 1);
    {
        SemaphoreGuard first(c.sem);
        SemaphoreGuard moved(std::move(first));
        // Reading first after the move is deliberate. It has to be left without ownership, or its
        // destructor would give the semaphore as well.
        EXPECT_FALSE(first.owns());
        EXPECT_TRUE(moved.owns());
        // A default guard owns nothing until the assignment hands it the semaphore. Three guards
        // end at the brace below, but only this one gives, taking the count from 0 to 1.
        SemaphoreGuard assigned;
        assigned = std::move(moved);
        EXPECT_EQ(c.count(), 0);
    }
    EXPECT_EQ(c.count(), 1);
}

// A take that failed or timed out gives nothing at the end; NULL fails
// unless the guard was made optional; a lock the caller holds is not given.
TEST(Guards, FailedOrAbsentTakesGiveNothing) {
    // Starting from 0 makes a single unwanted give visible as a count of 1.
    Counting c(0);
    Counted::reset();
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table can't capture c; the semaphore
        // reaches them as the argument.
        SemaphoreGuard<Counted> (*make)(MOXOsapiSemaphore *);
        bool ok;
        int status;
        int reported;
    };
    const Case cases[] = {
        {"timeout", [](MOXOsapiSemaphore *s) { return SemaphoreGuard<Counted>(s, &kNoWait); },
         false, MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT, 1},
        {"null", [](MOXOsapiSemaphore *) { return SemaphoreGuard<Counted>(nullptr); }, false,
         MOX_OSAPI_SEMAPHORE_STATUS_ERROR, 1},
        {"optional null",
         [](MOXOsapiSemaphore *) { return SemaphoreGuard<Counted>::optional(nullptr); }, true,
         MOX_OSAPI_SEMAPHORE_STATUS_OK, 0},
        {"held by the caller",
         [](MOXOsapiSemaphore *s) { return SemaphoreGuard<Counted>::unlessHeld(s, true); }, true,
         MOX_OSAPI_SEMAPHORE_STATUS_OK, 0},
        {"silent logging",
         [](MOXOsapiSemaphore *s) {
             // Logging::Off silences the log but not the policy: takeFailed is still expected
             // once, as in the timeout case.
             return SemaphoreGuard<Counted>(s, &kNoWait, pavo::osapi::Logging::Off);
         },
         false, MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Counted::reset();
        {
            // The inner scope runs the guard's destructor before the counters and the count are
            // read; otherwise a wrong give at the end would go unseen.
            SemaphoreGuard<Counted> guard = k.make(c.sem);
            EXPECT_EQ(guard.ok(), k.ok);
            EXPECT_FALSE(guard.owns());
            EXPECT_EQ(guard.status(), k.status);
            // Releasing a guard that took nothing succeeds, even after a failed take.
            EXPECT_TRUE(guard.release());
        }
        EXPECT_EQ(Counted::takes, k.reported);
        EXPECT_EQ(Counted::gives, 0);
        EXPECT_EQ(c.count(), 0) << "nothing was given that was not taken";
    }
    // Raises the count from 0 to 1 so that unlessHeld with false has something to take. With true
    // it left the semaphore alone.
    MOXOsapiSemaphore_give(c.sem);
    {
        auto guard = SemaphoreGuard<Counted>::unlessHeld(c.sem, false);
        EXPECT_TRUE(guard.owns());
        EXPECT_EQ(c.count(), 0);
    }
    EXPECT_EQ(c.count(), 1);
}

// A mutex-kind semaphore under the guard excludes another thread.
TEST(Guards, SemaphoreGuardExcludesOtherThreads) {
    MOXOsapiSemaphore *mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    ASSERT_NE(mutex, nullptr);
    int shared = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            // The guard lives for one pass of the loop, so the semaphore is given back 2000 times
            // per thread and the other thread can get in between.
            SemaphoreGuard guard(mutex);
            ASSERT_TRUE(guard.ok());
            // shared is a plain int, read and then written. Without exclusion two threads could
            // read the same value and lose an update, leaving less than 2 x 2000 = 4000.
            shared = shared + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(shared, 4000);
    MOXOsapiSemaphore_delete(mutex);
}

TEST(Guards, PthreadMutexGuard) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        PthreadMutexGuard guard(&mutex);
        EXPECT_TRUE(guard.ok());
        // The attempt comes from a second thread and is joined at once, so its result is known
        // before the guard is moved.
        std::thread([&] { EXPECT_NE(pthread_mutex_trylock(&mutex), 0); }).join();
        PthreadMutexGuard moved(std::move(guard));
        EXPECT_FALSE(guard.owns());
        EXPECT_TRUE(moved.release());
        // The early release must leave the mutex free while both guards are still in scope. This
        // thread unlocks what it locked, since a mutex has to be unlocked by its owner.
        std::thread([&] {
            ASSERT_EQ(pthread_mutex_trylock(&mutex), 0);
            pthread_mutex_unlock(&mutex);
        }).join();
    }
    Counted::reset();
    PthreadMutexGuard<Counted> none(nullptr);
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.error(), EINVAL);
    EXPECT_EQ(Counted::takes, 1);
    // Destroying a locked mutex is undefined, so this comes after the block in which the guards
    // let go of it.
    pthread_mutex_destroy(&mutex);
}

// An iterator over semaphores that records the order in which the guard
// looks at them: forward to take, backward to give.
struct Recording {
    using difference_type = std::ptrdiff_t;
    using value_type = MOXOsapiSemaphore *;
    MOXOsapiSemaphore *const *at = nullptr;
    // Start of the array, kept so that the index can be worked out as at - base.
    MOXOsapiSemaphore *const *base = nullptr;
    // Points to a shared log, so copies of the iterator made by the guard all append to the same
    // vector.
    std::vector<int> *seen = nullptr;
    // Only a dereference is logged, not a step: at == sems + 2 adds 2 to seen.
    MOXOsapiSemaphore *operator*() const {
        seen->push_back(static_cast<int>(at - base));
        return *at;
    }
    Recording &operator++() {
        ++at;
        return *this;
    }
    Recording &operator--() {
        --at;
        return *this;
    }
    // Compares positions only; base and seen are the same for both ends of a range.
    bool operator==(const Recording &o) const { return at == o.at; }
};

TEST(Guards, SequenceIsTakenInOrderAndGivenInReverse) {
    Counting a, b, c, d;
    MOXOsapiSemaphore *const sems[] = {a.sem, b.sem, c.sem, d.sem};
    std::vector<int> seen;
    {
        // The end iterator stands at sems + 4 but keeps sems as its base. It must not be
        // dereferenced: that would read past the array and log a 4.
        SemaphoreSequenceGuard guard(Recording{sems, sems, &seen},
                                     Recording{sems + 4, sems, &seen});
        EXPECT_TRUE(guard.ok());
        // count() uses the semaphores directly and not through Recording, so these checks add
        // nothing to seen.
        EXPECT_EQ(a.count() + b.count() + c.count() + d.count(), 0);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 3, 2, 1, 0}));
    EXPECT_EQ(a.count() + b.count() + c.count() + d.count(), 4);

    // The third is busy: the first two are taken, then given back in reverse.
    MOXOsapiSemaphore_take(c.sem, nullptr);
    seen.clear();
    Counted::reset();
    {
        SemaphoreSequenceGuard<Recording, Counted> guard(
            Recording{sems, sems, &seen}, Recording{sems + 4, sems, &seen}, &kNoWait);
        EXPECT_FALSE(guard.ok());
        // ok() and owns() differ here: the sequence as a whole failed, yet the guard still holds
        // the first two until its destructor gives them.
        EXPECT_TRUE(guard.owns());
        // takenEnd() is one past the last semaphore taken, which is also the first one that could
        // not be taken.
        EXPECT_EQ(guard.takenEnd().at, sems + 2);
        EXPECT_EQ(Counted::takes, 1);
    }
    // Index 2 appears once, because its take was tried and failed and so it isn't given. Index 3
    // is missing because taking stops at the first failure.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 1, 0}));
    // c is left out of the sum since its unit is still held by the direct take above.
    EXPECT_EQ(a.count() + b.count() + d.count(), 3);
    EXPECT_EQ(c.count(), 0);
    MOXOsapiSemaphore_give(c.sem);

    {
        SemaphoreSet<3> set({a.sem, b.sem, c.sem});
        EXPECT_TRUE(set.ok());
        EXPECT_EQ(set.taken(), 3u);
        SemaphoreSet<3> moved(std::move(set));
        EXPECT_FALSE(set.owns());
        EXPECT_EQ(a.count() + b.count() + c.count(), 0);
    }
    EXPECT_EQ(a.count() + b.count() + c.count(), 3);
    {
        // A null entry ends the taking just as a busy one does: a is taken, taken() is 1, and
        // release() gives a back at once.
        SemaphoreSet<2> set({a.sem, nullptr});
        EXPECT_FALSE(set.ok());
        EXPECT_EQ(set.taken(), 1u);
        EXPECT_TRUE(set.release());
        EXPECT_EQ(a.count(), 1);
    }
    EXPECT_EQ(a.count(), 1);
}

struct Node {
    int value;
    char name[12];
};

int g_freed = 0;
// Wraps the typed free call so that each release by an owner can be counted. HeapOwner takes this
// function as a template argument.
void countAndFree(Node *n) {
    ++g_freed;
    MOXOsapiHeap_freeStructure(n);
}

// An owned block is freed on every early return, by its own kind's call,
// unless it was released to its new owner.
TEST(Guards, HeapOwnerFreesUnlessReleased) {
    using Owned = HeapOwner<Node, countAndFree>;
    g_freed = 0;
    auto build = [](bool finish) -> Node * {
        Owned node;
        // out() hands the owner's own pointer to the allocating call, so the block is owned from
        // the moment it exists.
        if (!MOXOsapiHeap_allocateStructure(node.out(), struct Node)) {
            return nullptr;
        }
        node->value = 7;
        if (!finish) {
            return nullptr; // the early return frees it
        }
        // Gives up ownership before the destructor runs; returning the bare pointer without this
        // would hand the caller a freed block.
        return node.release();
    };
    EXPECT_EQ(build(false), nullptr);
    EXPECT_EQ(g_freed, 1);
    Node *kept = build(true);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->value, 7);
    EXPECT_EQ(g_freed, 1);
    {
        Owned a(kept);
        Owned b(std::move(a));
        EXPECT_FALSE(a);
        Owned c;
        c = std::move(b);
        // Three owners are in scope but the block has passed from a to b to c, so nothing has been
        // freed since the early return.
        EXPECT_EQ(g_freed, 1);
        Node *other = nullptr;
        ASSERT_TRUE(MOXOsapiHeap_allocateStructure(&other, struct Node));
        c.reset(other); // frees the one it held
        EXPECT_EQ(g_freed, 2);
    }
    // The third free is c releasing other at the end of its scope. kept was freed by reset() and
    // must not be used any more.
    EXPECT_EQ(g_freed, 3);

    // Each owner type goes with the allocating call of its own kind, because the two ends of a
    // block's life have to match.
    pavo::osapi::OwnedString text;
    ASSERT_TRUE(MOXOsapiHeap_allocateString(text.out(), 5));
    pavo::osapi::OwnedArray<int32_t> numbers;
    ASSERT_TRUE(MOXOsapiHeap_allocateArray(numbers.out(), 4, int32_t));
    pavo::osapi::OwnedAlignedBuffer<> aligned;
    ASSERT_TRUE(MOXOsapiHeap_allocateBufferAligned(aligned.out(), 64, 64));
    pavo::osapi::OwnedBlock<> plain(MOXOsapiHeap_malloc(8));
    EXPECT_TRUE(plain);
    // A record's own delete works as the release call too.
    HeapOwner<MOXOsapiSemaphore, MOXOsapiSemaphore_delete> sem(
        MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr));
    EXPECT_TRUE(sem);
}

} // namespace
