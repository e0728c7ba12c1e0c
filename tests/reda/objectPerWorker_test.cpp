// The per-worker record kind of the internal tier: one record per worker,
// made on first use, gone with the kind; failures go to the report policy.
#include <gtest/gtest.h>

#include <cstdint>

#include "reda/objectPerWorker.hpp"
#include "reda/reda_worker.h"
#include "support/workerDatabase.h"

namespace {

struct Counters {
    int64_t sent;
    int64_t received;
};

int g_createFailed = 0;
int g_preconditionFailed = 0;

struct ObjectPerWorkerCountingReport {
    static void outOfHeap(int) {}
    static void createFailed() { ++g_createFailed; }
    static void preconditionFailed() { ++g_preconditionFailed; }
};

using Kind = pavo::reda::ObjectPerWorker<Counters, ObjectPerWorkerCountingReport>;

REDAObjectPerWorker *g_descriptor = nullptr;

TEST(ObjectPerWorker, EachWorkerGetsItsOwnRecordUntilTheKindIsFinalized) {
    g_createFailed = g_preconditionFailed = 0;
    pavo::test::WorkerDatabase env{16, "first"};
    REDAWorker *other = REDAWorkerFactory_createWorker(env.factory(), "second");
    ASSERT_NE(other, nullptr);

    EXPECT_EQ(Kind::of(g_descriptor, env.worker()), nullptr); // no kind yet
    ASSERT_EQ(Kind::init(g_descriptor, env.factory()), 1);
    Counters *first = Kind::of(g_descriptor, env.worker());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sent, 0);
    first->sent = 7;
    EXPECT_EQ(Kind::of(g_descriptor, env.worker()), first);
    Counters *second = Kind::of(g_descriptor, other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->sent, 0);
    EXPECT_EQ(Kind::of(g_descriptor, nullptr), nullptr);

    Kind::finalize(g_descriptor, nullptr, env.worker());
    EXPECT_EQ(g_preconditionFailed, 1);
    EXPECT_NE(g_descriptor, nullptr);
    Kind::finalize(g_descriptor, env.factory(), env.worker());
    EXPECT_EQ(g_descriptor, nullptr);
    EXPECT_EQ(Kind::of(g_descriptor, env.worker()), nullptr);

    EXPECT_EQ(Kind::init(g_descriptor, nullptr), 0);
    EXPECT_EQ(g_createFailed, 1);
}

} // namespace
