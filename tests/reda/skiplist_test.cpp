// Skiplists: a model test against std::set over random operations, levels,
// default allocators, info, and one writer beside lock-free readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "reda/reda_fastBuffer.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_skiplist.h"
#include "redaTestLog.h"
#include "skiplist/SkiplistLinks.h"

namespace {

// Exercises the skiplist through its public calls and compares each outcome with a reference:
// std::set for random operations, std::sort for key order, or figures worked out by hand. A test
// first fills a description with the default allocator, then sets up a list on it, and tears them
// down in reverse, since nodes come from pools the description holds. Node user data is a pointer
// to a key owned by the test, so keys have to outlive the list. The last test runs one writer
// against three reader threads, which share the list, a stop flag and a walk counter.
int compareCalled(const void *a, const void *b) {
    const uint32_t x = *static_cast<const uint32_t *>(a);
    const uint32_t y = *static_cast<const uint32_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Counts its calls through param, so the model test can tell that the pointer given at
// initialisation reaches the compare function. The order itself is that of compareCalled.
int compareWithParam(const void *a, const void *b, void *param) {
    ++*static_cast<int *>(param);
    return compareCalled(a, b);
}

// Keys live at a fixed address per value so that node user data stays valid.
class Keys {
  public:
    // The vector gets its full size here and never grows, so pointers handed out by at() stay
    // valid as long as this object. Slot i holds i, hence at(7) points to a 7. The index has to be
    // below n, as at() does not check it.
    explicit Keys(uint32_t n) : keys_(n) {
        for (uint32_t i = 0; i < n; ++i) {
            keys_[i] = i;
        }
    }
    uint32_t *at(uint32_t k) { return &keys_[k]; }

  private:
    std::vector<uint32_t> keys_;
};

// Reads the key through the stored pointer. Callers stop before the list head, which is a link
// holder and not an entry.
uint32_t keyOf(const REDASkiplistNode *node) {
    return *static_cast<uint32_t *>(node->userData);
}

// Checks order, links, count, last and levels against the model.
void expectMatches(const REDASkiplist &list, const std::set<uint32_t> &model) {
    // An ASSERT leaves only this helper, not the test that called it, so a caller that wants to
    // stop has to ask HasFatalFailure afterwards.
    ASSERT_EQ(list.count, static_cast<int>(model.size()));
    std::vector<uint32_t> forward;
    // The walk starts from the head because the first real node must point back to it, not to
    // null.
    const REDASkiplistNode *prev = list.head;
    for (const REDASkiplistNode *n = list.head->forward[0]; n != nullptr; n = n->forward[0]) {
        ASSERT_EQ(n->backward, prev);
        ASSERT_LE(n->level, list.topLevel);
        forward.push_back(keyOf(n));
        prev = n;
    }
    ASSERT_EQ(forward, std::vector<uint32_t>(model.begin(), model.end()));
    // For an empty list prev is still the head, while last is expected to be null, hence the
    // separate case.
    ASSERT_EQ(list.last, model.empty() ? nullptr : prev);
    std::vector<uint32_t> backward;
    // Both ends need a test: an empty list starts with a null last, and a filled one ends its
    // backward chain at the head.
    for (const REDASkiplistNode *n = list.last; n != nullptr && n != list.head; n = n->backward) {
        backward.push_back(keyOf(n));
    }
    ASSERT_EQ(backward, std::vector<uint32_t>(model.rbegin(), model.rend()));
    // Every higher level is an ordered sub-sequence ending in NULL.
    for (int level = 1; level <= list.topLevel; ++level) {
        uint32_t lastKey = 0;
        // Key 0 is valid, so lastKey alone cannot mark the start of a level: a first node with key
        // 0 would fail 0 > 0.
        bool first = true;
        for (const REDASkiplistNode *n = list.head->forward[level]; n != nullptr;
             n = n->forward[level]) {
            // A node has links for levels 0 to node->level only, so being linked any higher would
            // mean reading past its own links.
            ASSERT_GE(n->level, level);
            ASSERT_TRUE(first || keyOf(n) > lastKey);
            lastKey = keyOf(n);
            first = false;
        }
    }
    if (model.empty()) {
        // Removing the last node has to bring the top level back to 0, whatever level the list had
        // reached.
        ASSERT_EQ(list.topLevel, 0);
    }
}

enum class CompareForm { Inline, Called, WithParam };

// Holds no state of its own; the parameter selects which initialisation branch the test body
// takes.
class SkiplistModel : public ::testing::TestWithParam<CompareForm> {};

TEST_P(SkiplistModel, RandomOperationsMatchStdSet) {
    // Few keys against 6000 steps make repeated asserts, removals of present keys and misses all
    // frequent.
    constexpr uint32_t kKeys = 600;
    Keys keys(kKeys);
    REDASkiplistDescription description;
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 9, 16));
    REDASkiplist list;
    int paramCalls = 0;
    switch (GetParam()) {
    case CompareForm::Inline:
        // A compare function the list recognises switches it to inline comparison, and the flag
        // proves that this run takes that path.
        ASSERT_TRUE(
            REDASkiplist_init(&list, &description, REDAOrderedDataType_compareUInt, nullptr, 0, 0));
        EXPECT_EQ(list.inlineCompare, 1);
        break;
    case CompareForm::Called:
        // compareCalled orders like compareUInt but is unknown to the list, so the same operations
        // run through the function pointer.
        ASSERT_TRUE(REDASkiplist_init(&list, &description, compareCalled, nullptr, 0, 0));
        EXPECT_EQ(list.inlineCompare, 0);
        break;
    case CompareForm::WithParam:
        ASSERT_TRUE(REDASkiplist_init_ex(&list, &description, compareWithParam, &paramCalls,
                                         nullptr, 0, 0));
        break;
    }
    std::set<uint32_t> model;
    // The fixed seed gives the same keys and operations on each run, so a failing step can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int step = 0; step < 6000; ++step) {
        const uint32_t k = rng() % kKeys;
        // The ten outcomes set the mix: four assert, three remove, one appends, one clears or
        // takes the first node, and one walks. Asserts outnumber removals, so the list tends to
        // fill up.
        switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: { // assert
            // Starting at -1 exposes a call that leaves the flag unwritten, as neither expected
            // value is -1.
            int existed = -1;
            REDASkiplistNode *node = REDASkiplist_assertNodeEA(&list, &existed, keys.at(k), 0, 0);
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(keyOf(node), k);
            // This has to come before the insert into the model, which would otherwise report the
            // key as present already.
            ASSERT_EQ(existed, model.count(k) ? 1 : 0);
            model.insert(k);
            break;
        }
        case 4:
        case 5:
        case 6: { // remove
            // Removal only unlinks the node and hands it over. Its key can still be read until
            // REDASkiplist_deleteNode gives it back, which must happen once for each removed node.
            REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list, keys.at(k));
            ASSERT_EQ(node != nullptr, model.count(k) == 1);
            if (node != nullptr) {
                ASSERT_EQ(keyOf(node), k);
                REDASkiplist_deleteNode(&list, node);
            }
            model.erase(k);
            break;
        }
        case 7: { // append beyond the largest key
            // Appending skips the search, so the new key must exceed all present ones. With 41 as
            // the largest, 42 is appended; with 599 the result is 600, which has no slot in keys,
            // and the step does nothing. Any key will do for an empty list.
            const uint32_t next = model.empty() ? k : *model.rbegin() + 1;
            if (next < kKeys) {
                ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(&list, keys.at(next), 0, 0),
                          nullptr);
                model.insert(next);
            }
            break;
        }
        case 8:
            // Clearing is kept rare: only steps 0, 997, 1994 and so on up to 5982 qualify, and
            // only if this case is drawn. Other even steps take the first node, and other odd
            // steps do nothing.
            if (step % 997 == 0) {
                REDASkiplist_clearEA(&list);
                model.clear();
            } else if (step % 2 == 0) { // the first node, without a search
                REDASkiplistNode *node = REDASkiplist_removeFirstNodeEA(&list);
                ASSERT_EQ(node != nullptr, !model.empty());
                if (node != nullptr) {
                    ASSERT_EQ(keyOf(node), *model.begin());
                    REDASkiplist_deleteNode(&list, node);
                    model.erase(model.begin());
                }
            }
            break;
        default: { // walk
            expectMatches(list, model);
            // A failure inside the helper does not end this test, so without this check the loop
            // would go on with a broken list.
            if (HasFatalFailure()) {
                return;
            }
            break;
        }
        }
    }
    expectMatches(list, model);
    if (GetParam() == CompareForm::WithParam) {
        EXPECT_GT(paramCalls, 0);
    }
    // The list is finalized while it may still hold nodes, and before the allocator whose pools
    // they came from is deleted.
    REDASkiplist_finalize(&list);
    EXPECT_EQ(list.signature, 0);
    REDASkiplist_finalize(&list); // a second finalize does nothing
    REDASkiplist_deleteDefaultAllocator(&description);
}

INSTANTIATE_TEST_SUITE_P(Compares, SkiplistModel,
                         ::testing::Values(CompareForm::Inline, CompareForm::Called,
                                           CompareForm::WithParam));

// Inline compares give the same order as the functions they stand for.
TEST(Skiplist, InlineCompareOrdersLikeTheFunctionForEveryRecognisedLayout) {
    // The word count only labels a failure message. Each key has 8 words, enough for the longest
    // layout, and shorter layouts ignore the rest.
    struct Layout {
        REDASkiplistCompareFunction compare;
        int words; // 32-bit words of the key
    } layouts[] = {
        {REDAOrderedDataType_compareUInt, 1},        {REDAOrderedDataType_compareDoubleUInt, 2},
        {REDAOrderedDataType_compareTripleUInt, 3},  {REDAOrderedDataType_compareQuadUInt, 4},
        {REDAOrderedDataType_compareSixUInt, 6},     {REDAOrderedDataType_comparePointer, 2},
        {REDAOrderedDataType_compareQuadPointer, 8},
    };
    std::mt19937 rng(7);
    for (const Layout &layout : layouts) {
        constexpr int kCount = 200;
        std::vector<std::vector<uint32_t>> keys(kCount, std::vector<uint32_t>(8));
        for (auto &key : keys) {
            for (uint32_t &w : key) {
                // A third of the words have all bits set, which is the largest value unsigned but
                // -1 if read as signed, so a signed comparison would order them differently. The
                // one-word layout sees just five distinct keys, 0 to 3 and 0xFFFFFFFF, so nearly
                // all of its 200 asserts hit a present key.
                w = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 4; // many ties in leading words
            }
        }
        REDASkiplistDescription description;
        ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 7, 0));
        REDASkiplist list;
        ASSERT_TRUE(REDASkiplist_init(&list, &description, layout.compare, nullptr, 0, 0));
        ASSERT_EQ(list.inlineCompare, 1);
        std::vector<const uint32_t *> inserted;
        for (auto &key : keys) {
            int existed = 0;
            REDASkiplistNode *node = REDASkiplist_assertNodeEA(&list, &existed, key.data(), 0, 0);
            if (!existed) {
                inserted.push_back(key.data());
            } else {
                // The node returned for a present key may hold another key's address, but the
                // compare function must call the two equal.
                EXPECT_EQ(layout.compare(node->userData, key.data()), 0);
            }
        }
        // The function under its own name supplies the reference order. No two inserted keys
        // compare equal, so that order is unique.
        std::sort(inserted.begin(), inserted.end(),
                  [&](const uint32_t *a, const uint32_t *b) { return layout.compare(a, b) < 0; });
        std::vector<const uint32_t *> walked;
        for (REDASkiplistNode *n = list.head->forward[0]; n != nullptr; n = n->forward[0]) {
            walked.push_back(static_cast<const uint32_t *>(n->userData));
        }
        // Pointers are compared here, not key contents, so the walk must also return the very
        // addresses that were first inserted.
        EXPECT_EQ(walked, inserted) << layout.words;
        REDASkiplist_finalize(&list);
        REDASkiplist_deleteDefaultAllocator(&description);
    }
}

TEST(Skiplist, AssertingAPresentKeyReturnsThePresentNode) {
    Keys keys(4);
    // Same value as keys.at(2) at another address, so a pointer comparison shows which of the two
    // the list kept.
    uint32_t duplicate = 2;
    REDASkiplistDescription description;
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 3, 4));
    REDASkiplist *list =
        REDASkiplist_new(&description, REDAOrderedDataType_compareUInt, nullptr, 0, 0);
    ASSERT_NE(list, nullptr);
    // The flag that reports an existing key is optional; null is passed when the caller does not
    // need it.
    REDASkiplistNode *first = REDASkiplist_assertNodeEA(list, nullptr, keys.at(2), 0, 0);
    int existed = 0;
    EXPECT_EQ(REDASkiplist_assertNodeEA(list, &existed, &duplicate, 0, 0), first);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(first->userData, keys.at(2)); // the new user data is not stored
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(REDASkiplist_removeNodeEA(list, keys.at(3)), nullptr);
    // Removal goes by value: the address passed is not the one stored in the node.
    REDASkiplistNode *removed = REDASkiplist_removeNodeEA(list, &duplicate);
    EXPECT_EQ(removed, first);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(list->topLevel, 0);
    // The node is out of the list by now, so it is given back separately and while the list still
    // exists.
    REDASkiplist_deleteNode(list, removed);
    REDASkiplist_delete(list);
    REDASkiplist_deleteDefaultAllocator(&description);
}

TEST(Skiplist, AppendedNodesWalkBackToTheHead) {
    Keys keys(5);
    REDASkiplistDescription description;
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 4, 0));
    REDASkiplist list;
    ASSERT_TRUE(
        REDASkiplist_init(&list, &description, REDAOrderedDataType_compareUInt, nullptr, 0, 0));
    // Ascending keys meet the condition for appending, since each one exceeds the last node's key.
    for (uint32_t k = 1; k <= 3; ++k) {
        ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(&list, keys.at(k), 0, 0), nullptr);
    }
    EXPECT_EQ(list.appendedCount, 3);
    std::vector<uint32_t> seen;
    const REDASkiplistNode *n = list.last;
    // The loop has no null test, so it ends only if each appended node got a backward link leading
    // to the head.
    for (; n != list.head; n = n->backward) {
        seen.push_back(keyOf(n));
    }
    // The extra parentheses keep the commas of the initialiser from being read as macro arguments.
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 2, 1}));
    // The count of appends wraps instead of overflowing (UBSan checks it).
    list.appendedCount = INT32_MAX;
    ASSERT_NE(REDASkiplist_addNonExistingNodeAtEndEA(&list, keys.at(4), 0, 0), nullptr);
    // 2147483647 plus one becomes -2147483648. Key 4 follows key 3, so the append itself is a
    // valid one.
    EXPECT_EQ(list.appendedCount, INT32_MIN);
    REDASkiplist_finalize(&list);
    REDASkiplist_deleteDefaultAllocator(&description);
}

TEST(Skiplist, LevelsAreCappedByTheCountAndTheMaximum) {
    // Levels are drawn at random, so each bound is tested over many draws.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(REDASkiplist_binaryDistribution(31, 0), 0);
        ASSERT_EQ(REDASkiplist_binaryDistribution(31, 1), 0);
        ASSERT_LE(REDASkiplist_binaryDistribution(3, 1000), 3);
        // The cap is the lower of the maximum and the rounded-down base 2 logarithm of the count:
        // 5 nodes allow level 2, as 4 <= 5 < 8, and 1000 nodes would allow 9 but stop at the
        // maximum of 3.
        ASSERT_LE(REDASkiplist_binaryDistribution(31, 5), 2);
        ASSERT_EQ(REDASkiplist_binaryDistribution(0, 1000), 0);
    }
    // Here the logarithm is rounded up: 1024 gives 10 and 1025 gives 11. One expected node still
    // gives level 1, and zero or a negative count gives 31, the same as the largest int.
    struct Case {
        int expected;
        int level;
    } cases[] = {{0, 31}, {-1, 31},   {1, 1},     {2, 1},
                 {3, 2},  {1024, 10}, {1025, 11}, {0x7FFFFFFF, 31}};
    for (const Case &c : cases) {
        EXPECT_EQ(REDASkiplist_getOptimumMaximumLevel(c.expected), c.level) << c.expected;
    }
    // The limit replaces a larger or negative count, and 100 gives 7 since 64 < 100 <= 128. A
    // limit of 0 means none, so 1000 gives 10.
    EXPECT_EQ(REDASkiplist_getOptimumMaximumLevelWithLimit(1000, 100), 7);
    EXPECT_EQ(REDASkiplist_getOptimumMaximumLevelWithLimit(-1, 100), 7);
    EXPECT_EQ(REDASkiplist_getOptimumMaximumLevelWithLimit(1000, 0), 10);
}

int8_t tooHigh(void *, int8_t, int) {
    return 40;
}

TEST(Skiplist, AGeneratorAboveTheMaximumStaysInsideTheHead) {
    Keys keys(8);
    REDASkiplistDescription description;
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 2, 0));
    // The generator is replaced after the allocator has filled the description and before the list
    // is initialised from it.
    description.levelGenerator = tooHigh;
    REDASkiplist list;
    ASSERT_TRUE(
        REDASkiplist_init(&list, &description, REDAOrderedDataType_compareUInt, nullptr, 0, 0));
    for (uint32_t k = 0; k < 8; ++k) {
        REDASkiplistNode *node = REDASkiplist_assertNodeEA(&list, nullptr, keys.at(k), 0, 0);
        ASSERT_NE(node, nullptr);
        // The generator asks for 40, but the head has links only up to level 2. Without the cap,
        // linking a node would write past them.
        EXPECT_EQ(node->level, 2);
    }
    REDASkiplist_finalize(&list);
    REDASkiplist_deleteDefaultAllocator(&description);
}

TEST(Skiplist, DefaultAllocatorMakesOnePoolPerLevel) {
    REDASkiplistDescription description;
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 4, 10));
    // The create parameter is an array of pools indexed by node level, 0 to 4 for a maximum level
    // of 4.
    auto **pools = static_cast<REDAFastBufferPool **>(description.createParam);
    // A level 0 node takes 32 bytes, and each further level adds one 8-byte link.
    const int sizes[] = {32, 40, 48, 56, 64};
    // The initial count halves with each level and never drops below 1: 10, 5, 2, 1, and then 1 in
    // place of 0.
    const int counts[] = {10, 5, 2, 1, 1};
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(REDAFastBufferPool_getBufferSize(pools[i]), sizes[i]);
        EXPECT_EQ(REDAFastBufferPool_getBufferCount(pools[i]), counts[i]);
    }
    REDASkiplist_deleteDefaultAllocator(&description);
    // Deletion clears the description, which is then filled again by the Safe variant with its own
    // matching delete call.
    EXPECT_EQ(description.createNode, nullptr);

    ASSERT_TRUE(REDASkiplist_newDefaultAllocatorSafe(&description, 4, 10));
    Keys keys(3);
    REDASkiplist list;
    ASSERT_TRUE(
        REDASkiplist_init(&list, &description, REDAOrderedDataType_compareUInt, nullptr, 0, 0));
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_NE(REDASkiplist_assertNodeEA(&list, nullptr, keys.at(k), 0, 0), nullptr);
    }
    REDASkiplist_finalize(&list);
    REDASkiplist_deleteDefaultAllocatorSafe(&description);
}

TEST(Skiplist, InfoCountsNodesPerLevelAndMemory) {
    Keys keys(50);
    REDASkiplistDescription description;
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 5, 0));
    REDASkiplist list;
    ASSERT_TRUE(
        REDASkiplist_init(&list, &description, REDAOrderedDataType_compareUInt, nullptr, 0, 0));
    for (uint32_t k = 0; k < 50; ++k) {
        REDASkiplist_assertNodeEA(&list, nullptr, keys.at(k), 0, 0);
    }
    REDASkiplistInfo *info = REDASkiplistInfo_new(&list);
    ASSERT_NE(info, nullptr);
    int nodes = 0;
    // The list's fixed part is 104 bytes plus 8 for each level up to 5, so 144. A node of level l
    // adds 8 * (l + 4): 32 bytes at level 0 and 40 at level 1, which agrees with the pool sizes.
    int memory = 104 + 8 * 5;
    for (int l = 0; l <= 5; ++l) {
        nodes += info->nodesPerLevel[l];
        memory += 8 * (l + 4) * info->nodesPerLevel[l];
    }
    // The sum is 50 because each node is counted once, under its own level, and not again under
    // the lower levels it is linked in.
    EXPECT_EQ(nodes, 50);
    EXPECT_EQ(info->memory, memory);
    redatest::LogCapture log;
    REDASkiplistInfo_print(info, 0);
    EXPECT_TRUE(log.contains("SKIPLISTINFO FOR LIST 0x"));
    EXPECT_TRUE(log.contains("  number of nodes        : 50\n"));
    EXPECT_TRUE(log.contains(" (list overhead and current nodes)\n"));
    REDASkiplistInfo_delete(info);
    REDASkiplist_finalize(&list);
    REDASkiplist_deleteDefaultAllocator(&description);
}

// One writer inserts and removes under its own serialisation while readers
// walk forward links with acquire loads; removed nodes are freed only after
// the readers are done, as table clean-up does.
TEST(Skiplist, OneWriterBesideLockFreeReaders) {
    constexpr uint32_t kKeys = 2000;
    Keys keys(kKeys);
    REDASkiplistDescription description;
    ASSERT_TRUE(REDASkiplist_newDefaultAllocator(&description, 11, 0));
    REDASkiplist list;
    ASSERT_TRUE(
        REDASkiplist_init(&list, &description, REDAOrderedDataType_compareUInt, nullptr, 0, 0));
    std::atomic<bool> done{false};
    std::atomic<long> walks{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // The lambda refers to the test's locals, so the threads must be joined before those go
        // away. No ASSERT may be put between here and the joins: an early return would destroy a
        // joinable thread, which ends the process.
        readers.emplace_back([&] {
            while (!done.load(std::memory_order_acquire)) {
                uint32_t previous = 0;
                bool first = true;
                for (REDASkiplistNode *n = pavo::reda::skiplist::loadForward(list.head, 0);
                     n != nullptr; n = pavo::reda::skiplist::loadForward(n, 0)) {
                    const uint32_t k = keyOf(n);
                    // A node removed under the reader may lead back to keys it saw.
                    if (!first && k <= previous) {
                        break;
                    }
                    previous = k;
                    first = false;
                }
                // Relaxed order is enough, as the counter only shows progress and publishes no
                // other data. Walks cut short count as well.
                walks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // A key that is asserted again after its removal gets a new node, so several nodes here may
    // carry the same key.
    std::vector<REDASkiplistNode *> removed;
    std::mt19937 rng(99);
    for (int step = 0; step < 20000; ++step) {
        const uint32_t k = rng() % kKeys;
        if (rng() % 2 == 0) {
            REDASkiplist_assertNodeEA(&list, nullptr, keys.at(k), 0, 0);
        } else if (REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list, keys.at(k))) {
            removed.push_back(node);
        }
    }
    // The writer may finish before the readers get going, so it waits until 30 walks have been
    // completed.
    while (walks.load() < 30) {
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    for (std::thread &t : readers) {
        t.join();
    }
    // These nodes can no longer be reached from the list, so finalizing it would not give them
    // back.
    for (REDASkiplistNode *node : removed) {
        REDASkiplist_deleteNode(&list, node);
    }
    REDASkiplist_finalize(&list);
    REDASkiplist_deleteDefaultAllocator(&description);
}

} // namespace
