// Cost of the skiplist next to std::map: inserting, finding and removing
// N distinct 32-bit keys in random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "reda/reda_orderedDataType.h"
#include "reda/reda_skiplist.h"

namespace {

// Each benchmark builds its keys with shuffledKeys, and the skiplist and std::map versions run the
// same loop over them, so a pair differs only in the container. The generator's seed is fixed: two
// calls with one n return the same permutation of 0 to n-1, in every run. Work that only restores
// the container's state sits between PauseTiming and ResumeTiming, or before the loop. Containers
// are handed addresses of elements in the key vector, so that vector is declared first and is not
// resized while they are in use.
std::vector<uint32_t> shuffledKeys(size_t n) {
    std::vector<uint32_t> keys(n);
    std::iota(keys.begin(), keys.end(), 0u);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

// A list with its own default allocator sized for n nodes.
class List {
  public:
    explicit List(size_t n) {
        const int level = REDASkiplist_getOptimumMaximumLevel(static_cast<int>(n));
        // The allocator has to exist before REDASkiplist_init, which takes the description it
        // fills in.
        REDASkiplist_newDefaultAllocator(&description_, static_cast<int8_t>(level),
                                         static_cast<unsigned int>(n));
        REDASkiplist_init(&list_, &description_, REDAOrderedDataType_compareUInt, nullptr, 0, 0);
    }
    // Teardown mirrors the constructor: the list is finalized while the allocator behind its nodes
    // still exists.
    ~List() {
        REDASkiplist_finalize(&list_);
        REDASkiplist_deleteDefaultAllocator(&description_);
    }
    // A copy would share the nodes and the allocator, and both destructors would then release
    // them.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    REDASkiplist *get() { return &list_; }
    // The vector is taken by non-const reference because the list is given the address of each
    // element.
    void fill(std::vector<uint32_t> &keys) {
        for (uint32_t &k : keys) {
            REDASkiplist_assertNodeEA(&list_, nullptr, &k, 0, 0);
        }
    }

  private:
    REDASkiplistDescription description_;
    REDASkiplist list_;
};

void BM_SkiplistInsert(benchmark::State &state) {
    std::vector<uint32_t> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    List list(keys.size());
    for (auto _ : state) {
        list.fill(keys);
        state.PauseTiming();
        // Clearing is untimed, and it is needed: on a full list the next fill would find its keys
        // present and insert nothing.
        REDASkiplist_clearEA(list.get());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_SkiplistFind(benchmark::State &state) {
    std::vector<uint32_t> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    List list(keys.size());
    list.fill(keys);
    std::vector<uint32_t> probes = shuffledKeys(keys.size());
    size_t i = 0;
    for (auto _ : state) {
        int existed = 0;
        // The find goes through the same assert call as the insert. Every probe is in 0 to n-1 and
        // already in the list, so no node is added.
        benchmark::DoNotOptimize(REDASkiplist_assertNodeEA(list.get(), &existed, &probes[i], 0, 0));
        // Wraps without a division: with 1000 probes, index 999 is followed by 0.
        i = i + 1 == probes.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SkiplistRemove(benchmark::State &state) {
    std::vector<uint32_t> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    std::vector<uint32_t> order = shuffledKeys(keys.size());
    List list(keys.size());
    for (auto _ : state) {
        state.PauseTiming();
        list.fill(keys);
        state.ResumeTiming();
        for (uint32_t &k : order) {
            // Removal takes two steps: the node is unlinked by key, then the returned node is
            // given to deleteNode.
            REDASkiplist_deleteNode(list.get(), REDASkiplist_removeNodeEA(list.get(), &k));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_MapInsert(benchmark::State &state) {
    std::vector<uint32_t> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    std::map<uint32_t, uint32_t *> map;
    for (auto _ : state) {
        for (uint32_t &k : keys) {
            map.emplace(k, &k);
        }
        state.PauseTiming();
        // Emptied outside the timing, since emplace on a key already present would insert nothing.
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_MapFind(benchmark::State &state) {
    std::vector<uint32_t> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    std::map<uint32_t, uint32_t *> map;
    for (uint32_t &k : keys) {
        map.emplace(k, &k);
    }
    std::vector<uint32_t> probes = shuffledKeys(keys.size());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(probes[i]));
        i = i + 1 == probes.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MapRemove(benchmark::State &state) {
    std::vector<uint32_t> keys = shuffledKeys(static_cast<size_t>(state.range(0)));
    std::vector<uint32_t> order = shuffledKeys(keys.size());
    std::map<uint32_t, uint32_t *> map;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t &k : keys) {
            map.emplace(k, &k);
        }
        state.ResumeTiming();
        for (uint32_t k : order) {
            map.erase(k);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

// Expands to the calls chained after BENCHMARK(...), so both containers run at the same three
// sizes.
#define SIZES ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_SkiplistInsert) SIZES;
BENCHMARK(BM_MapInsert) SIZES;
BENCHMARK(BM_SkiplistFind) SIZES;
BENCHMARK(BM_MapFind) SIZES;
BENCHMARK(BM_SkiplistRemove) SIZES;
BENCHMARK(BM_MapRemove) SIZES;

} // namespace

BENCHMARK_MAIN();
