// Workers and the worker factory: bucket arithmetic, growth, slot reuse,
// lazily built per-worker objects and per-thread workers.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "osapi/osapi_heap.h"
#include "osapi/osapi_thread.h"
#include "reda/reda_worker.h"
#include "redaTestLog.h"

namespace {

struct Counts {
    std::atomic<int> built{0};
    std::atomic<int> destroyed{0};
    std::vector<REDAWorker *> destroyedWith;
};

void *build(void *param, REDAWorker *worker) {
    ++static_cast<Counts *>(param)->built;
    return worker; // any non-NULL instance
}

void destroy(void *, void *param, REDAWorker *worker) {
    auto *c = static_cast<Counts *>(param);
    ++c->destroyed;
    c->destroyedWith.push_back(worker);
}

TEST(Worker, BucketArithmetic) {
    struct Case {
        int slots;
        int bucket;
    } cases[] = {{0, 0},    {1024, 0},   {1025, 1},   {3072, 1},   {3073, 2},
                 {7168, 2}, {130048, 6}, {130049, 7}, {1 << 30, 7}};
    for (const Case &c : cases) {
        EXPECT_EQ(REDAWorkerFactory_calcMaxBucketIndex(c.slots), c.bucket) << c.slots;
    }
    EXPECT_EQ(REDAWorkerFactory_calcBucketSize(0, 0, 1500), 1024);
    EXPECT_EQ(REDAWorkerFactory_calcBucketSize(1, 1024, 1500), 476);
    EXPECT_EQ(REDAWorkerFactory_calcBucketSize(2, 1500, 1500), 0);
}

TEST(Worker, StorageGrowsToTheMaximumAndThenRefuses) {
    redatest::LogCapture log;
    REDAWorkerFactory *f = REDAWorkerFactory_new(1500);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bucketSizes[0], 1024);
    EXPECT_EQ(f->bucketSizes[1], 476);
    EXPECT_EQ(f->bucketSizes[2], 0);
    EXPECT_EQ(f->capacity, 1024);
    REDAWorker *early = REDAWorkerFactory_createWorker(f, "early");
    Counts counts;
    std::vector<REDAObjectPerWorker *> kinds;
    for (int i = 0; i < 1024; ++i) {
        kinds.push_back(
            REDAWorkerFactory_createObjectPerWorker(f, "k", build, &counts, destroy, &counts));
        ASSERT_NE(kinds.back(), nullptr);
    }
    log.clear();
    kinds.push_back(
        REDAWorkerFactory_createObjectPerWorker(f, "k", build, &counts, destroy, &counts));
    ASSERT_NE(kinds.back(), nullptr);
    EXPECT_EQ(kinds.back()->bucket, 1);
    EXPECT_EQ(kinds.back()->index, 0);
    EXPECT_EQ(f->capacity, 1500);
    EXPECT_TRUE(log.contains("Allowed number of thread specific objects is now 1500"));
    // The worker that existed before the growth has a slot in the new bucket.
    EXPECT_NE(REDAWorker_assertObject(early, kinds.back()), nullptr);
    while (kinds.size() < 1500) {
        kinds.push_back(
            REDAWorkerFactory_createObjectPerWorker(f, "k", build, &counts, destroy, &counts));
        ASSERT_NE(kinds.back(), nullptr);
    }
    log.clear();
    EXPECT_EQ(REDAWorkerFactory_createObjectPerWorker(f, "k", build, &counts, destroy, &counts),
              nullptr);
    EXPECT_TRUE(log.contains("max. storage count [1500] reached"));
    EXPECT_EQ(REDAWorkerFactory_getObjectPerWorkerCount(f), 1500);
    for (REDAObjectPerWorker *k : kinds) {
        REDAWorkerFactory_destroyObjectPerWorker(f, k, early);
    }
    EXPECT_EQ(counts.destroyed.load(), 1);
    REDAWorkerFactory_delete(f);
}

TEST(Worker, FreedSlotsAreReusedLowestFirst) {
    REDAWorkerFactory *f = REDAWorkerFactory_new(64);
    Counts counts;
    REDAObjectPerWorker *k[8];
    for (auto &kind : k) {
        kind =
            REDAWorkerFactory_createObjectPerWorker(f, nullptr, build, &counts, nullptr, nullptr);
    }
    REDAWorker *w = REDAWorkerFactory_createWorker(f, nullptr);
    REDAWorkerFactory_destroyObjectPerWorker(f, k[5], w);
    REDAWorkerFactory_destroyObjectPerWorker(f, k[2], w);
    REDAObjectPerWorker *again =
        REDAWorkerFactory_createObjectPerWorker(f, nullptr, build, &counts, nullptr, nullptr);
    EXPECT_EQ(again->bucket, 0);
    EXPECT_EQ(again->index, 2);
    for (REDAObjectPerWorker *kind : {k[0], k[1], k[3], k[4], k[6], k[7], again}) {
        REDAWorkerFactory_destroyObjectPerWorker(f, kind, w);
    }
    REDAWorkerFactory_delete(f);
}

TEST(Worker, ObjectsAreBuiltOncePerWorkerOnFirstUseAndDestroyedWithTheCallersWorker) {
    REDAWorkerFactory *f = REDAWorkerFactory_new(1024);
    REDAWorker *a = REDAWorkerFactory_createWorker(f, "a");
    REDAWorker *b = REDAWorkerFactory_createWorker(f, "b");
    REDAWorker *c = REDAWorkerFactory_createWorker(f, "c");
    Counts counts;
    REDAObjectPerWorker *kind =
        REDAWorkerFactory_createObjectPerWorker(f, "kind", build, &counts, destroy, &counts);
    EXPECT_EQ(counts.built.load(), 0);
    void *first = REDAWorker_assertObject(a, kind);
    EXPECT_EQ(REDAWorker_assertObject(a, kind), first);
    EXPECT_EQ(counts.built.load(), 1);
    REDAWorker_assertObject(b, kind);
    EXPECT_EQ(counts.built.load(), 2);
    EXPECT_EQ(REDAWorker_getObjectCount(a), 1);
    EXPECT_EQ(REDAWorker_getObjectCount(c), 0);
    REDAWorkerFactory_destroyObjectPerWorker(f, kind, c);
    EXPECT_EQ(counts.destroyed.load(), 2);
    EXPECT_EQ(counts.destroyedWith, (std::vector<REDAWorker *>{c, c}));

    // Deleting the factory destroys its workers, newest first, with their instances.
    Counts second;
    kind = REDAWorkerFactory_createObjectPerWorker(f, "kind", build, &second, destroy, &second);
    REDAWorker_assertObject(a, kind);
    REDAWorker_assertObject(b, kind);
    REDAWorker_assertObject(c, kind);
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(f), 3);
    REDAWorkerFactory_delete(f);
    EXPECT_EQ(second.destroyedWith, (std::vector<REDAWorker *>{c, b, a}));
    // A descriptor still registered is left to its owner.
    MOXOsapiHeap_freeStructure(kind);
}

TEST(Worker, ObjectsPerWorkerAcrossThreads) {
    REDAWorkerFactory *f = REDAWorkerFactory_new(1024);
    REDAWorkerPerThread *perThread = REDAWorkerPerThread_new(f);
    ASSERT_NE(perThread, nullptr);
    Counts counts;
    REDAObjectPerWorker *kind =
        REDAWorkerFactory_createObjectPerWorker(f, "kind", build, &counts, destroy, &counts);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            REDAWorker *w = REDAWorkerPerThread_getWorker(perThread);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(REDAWorkerPerThread_getWorker(perThread), w);
            for (int i = 0; i < 100; ++i) {
                ASSERT_EQ(REDAWorker_assertObject(w, kind), w);
            }
            REDAWorkerPerThread_deleteWorker(perThread);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(counts.built.load(), 4);
    EXPECT_EQ(counts.destroyed.load(), 4);
    EXPECT_EQ(REDAWorkerFactory_getWorkerCount(f), 0);
    REDAWorkerFactory_destroyObjectPerWorker(f, kind, nullptr);
    REDAWorkerPerThread_delete(perThread);
    REDAWorkerFactory_delete(f);
}

TEST(Worker, PerThreadWorkersAreNamedAfterTheThread) {
    REDAWorkerPerThread *perThread = REDAWorkerPerThread_new(nullptr);
    ASSERT_NE(perThread, nullptr);
    unsigned int userKey = 0;
    ASSERT_TRUE(MOXOsapiThread_createKey(&userKey, perThread->storageFactory));
    struct Case {
        const char *threadName;
        int user;
        const char *suffix;
    } cases[] = {{"receiver", 0, "_receiver"},
                 {"a-name-of-twenty-ch", 0, "_a-name-of-twent"},
                 {"receiver", 1, "_receiver"}};
    for (const Case &c : cases) {
        std::thread([&] {
            MOXOsapiThread_setName(c.threadName);
            char id[20];
            std::snprintf(id, sizeof id, "%016llx",
                          static_cast<unsigned long long>(MOXOsapiThread_getCurrentThreadID()));
            REDAWorker *w = REDAWorkerFactory_assertWorkerPerThread(
                perThread->factory, perThread->key, userKey, c.user);
            ASSERT_NE(w, nullptr);
            std::string expected = std::string(c.user ? "U" : "") + id;
            // Thread names are cut to 15 characters by the platform.
            std::string name(c.threadName);
            expected += "_" + name.substr(0, 15);
            EXPECT_EQ(std::string(w->name), expected);
            EXPECT_EQ(REDAWorker_isUserThreadWorker(w), c.user);
            if (c.user) {
                EXPECT_EQ(MOXOsapiThread_getTss(userKey), w);
            }
            EXPECT_EQ(REDAWorkerFactory_assertWorkerPerThread(perThread->factory, perThread->key,
                                                              userKey, c.user),
                      w);
            REDAWorkerPerThread_deleteWorker(perThread);
        }).join();
    }
    REDAWorker *unnamed = REDAWorkerFactory_createWorker(perThread->factory, nullptr);
    EXPECT_EQ(REDAWorker_isUserThreadWorker(unnamed), 1);
    EXPECT_TRUE(REDAWorker_setName(unnamed, "Uthread"));
    EXPECT_TRUE(REDAWorker_setName(unnamed, "other"));
    EXPECT_STREQ(unnamed->name, "other");
    EXPECT_EQ(REDAWorker_isUserThreadWorker(unnamed), 0);
    MOXOsapiThread_deleteKey(perThread->storageFactory, userKey);
    REDAWorkerPerThread_delete(perThread); // also deletes its factory and the worker
}

TEST(Worker, FactoryInfoPrints) {
    REDAWorkerFactory *f = REDAWorkerFactory_new(100);
    REDAWorkerFactory_createWorker(f, "w");
    REDAWorkerFactoryInfo *info = REDAWorkerFactoryInfo_new(f);
    ASSERT_NE(info, nullptr);
    redatest::LogCapture log;
    REDAWorkerFactoryInfo_print(info, 1);
    const std::string text = log.all();
    EXPECT_NE(text.find(" WORKERFACTORYINFO FOR WORKERFACTORY 0x"), std::string::npos);
    EXPECT_NE(text.find("\n   there are 1 workers in the worker factory\n"), std::string::npos);
    EXPECT_NE(text.find("\n   maximum number of object per worker is 100\n"), std::string::npos);
    REDAWorkerFactoryInfo_delete(info);
    REDAWorkerFactory_delete(f);
}

} // namespace
