// Heap monitoring: enabling before the first allocation, totals, reset,
// pause, disable refusals, block records and snapshots (plain and zlib).
//
// Monitoring can only be switched on in a process that has no traceable block
// yet, so every case runs in a fresh child process (threadsafe death tests
// re-run the binary) and reports a failed check through its exit code.
#include "osapi/osapi_heapMonitor.h"

#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "periph_log_capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Used in place of the gtest macros because a failure recorded in the child would not reach the
// parent; only the exit code does. _exit skips the flushing of stdio, hence the explicit fflush.
// The do-while makes the macro a single statement, so it can stand as the body of a for or an if.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);                     \
            fflush(stderr);                                                                        \
            _exit(1);                                                                              \
        }                                                                                          \
    } while (0)

class HeapMonitorTest : public ::testing::Test {
  protected:
    // Set once for the suite, before the first test starts a child.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs body in a fresh process; it passes when body returns.
void runInFreshProcess(void (*body)()) {
    // A failed CHECK leaves with code 1, while a body that returns reaches _exit(0), the code
    // expected here. The body is a plain function pointer, so the lambdas passed in can't capture
    // anything and build their paths themselves.
    EXPECT_EXIT(
        {
            body();
            fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

MOXOsapiHeapStats stats() {
    MOXOsapiHeapStats s{};
    MOXOsapiHeap_statGet(&s);
    return s;
}

// A file that can't be opened reads as an empty string.
std::string readAll(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // Appends exactly the n bytes read, so zero bytes in a compressed snapshot are kept.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

std::string inflateAll(const std::string &in) {
    z_stream zs{};
    std::string out;
    if (inflateInit(&zs) != Z_OK)
        return out;
    // zlib's next_in is not a pointer to const by default; inflate only reads from it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    char buf[4096];
    int rc;
    // Each pass offers a fresh 4096-byte window, and what was produced is 4096 less avail_out. An
    // output of 10000 bytes arrives as 4096, 4096 and 1808.
    do {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    // The text counts only if the end of the stream was reached, so a cut-off snapshot gives an
    // empty string instead of a part that looks valid.
    return rc == Z_STREAM_END ? out : std::string();
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Only text ended by a newline becomes a line: "a\nb" gives just "a", while a leading newline
    // gives an empty first line.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

std::string tempPath(const char *name) {
    // The process id keeps the files of children that run at the same time apart.
    return std::string("/tmp/pavo_heapmon_") + std::to_string(getpid()) + "_" + name;
}

TEST_F(HeapMonitorTest, EnableOnlyBeforeTheFirstAllocation) {
    runInFreshProcess([] {
        // One live block is enough to have monitoring refused.
        void *early = MOXOsapiHeap_malloc(8);
        CHECK(early != nullptr);
        {
            PeriphLogCapture log;
            CHECK(MOXOsapiHeap_enableMonitoring() == 0);
            CHECK(log.contains("enableMonitoring must be called before the middleware allocates"));
        }
        // The refusal must leave no trace: the flag stays off and the early block isn't added to
        // the total.
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 0);
        CHECK(MOXIsapiHeapGlobals_getMemCurrentIncludingHeaders() == 0);
        MOXOsapiHeap_free(early); // still a plain block
        // With the early block freed, enabling works. A repeated call while monitoring is on
        // succeeds as well.
        CHECK(MOXOsapiHeap_enableMonitoring() == 1);
        CHECK(MOXOsapiHeap_enableMonitoring() == 1);
        MOXOsapiHeap_disableMonitoring();
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 0);
        MOXOsapiHeapStats s{};
        // Seeded with 99 so that the 0 below proves statGet writes the structure even while
        // monitoring is off.
        s.nextBlockId = 99;
        MOXOsapiHeap_statGet(&s);
        CHECK(s.nextBlockId == 0);
    });
}

TEST_F(HeapMonitorTest, TotalsOfOneBlockAndReset) {
    runInFreshProcess([] {
        CHECK(MOXOsapiHeap_enableMonitoring() == 1);
        MOXOsapiHeap_statReset();
        // Taken as a baseline because the total that includes headers is compared by difference
        // and not with zero.
        int64_t bytesBefore = MOXIsapiHeapGlobals_getMemCurrentIncludingHeaders();
        unsigned char *block = nullptr;
        CHECK(MOXOsapiHeap_allocateBufferNotAligned(&block, 100));
        MOXOsapiHeapStats s = stats();
        CHECK(s.currentUsage == 100);
        // The total must grow by the 100 bytes asked for and at least 24 more for the block's
        // header.
        CHECK(MOXIsapiHeapGlobals_getMemCurrentIncludingHeaders() >= bytesBefore + 124);
        uint64_t id = 0, size = 0;
        CHECK(MOXOsapiHeap_blockInfoGet(block, &id, &size) == 1);
        CHECK(size == 100);
        // Ids are handed out in sequence, so after one allocation the next id is one past this
        // block's. The cast brings the unsigned id to the signed type of nextBlockId.
        CHECK(static_cast<int64_t>(id) == s.nextBlockId - 1);
        MOXOsapiHeap_freeBufferNotAligned(block);
        s = stats();
        CHECK(s.currentUsage == 0);
        CHECK(s.allocationCount == 1);
        CHECK(s.releaseCount == 1);
        // The high-water mark keeps the peak of 100 although usage is back at 0.
        CHECK(s.highWaterMark == 100);
        CHECK(MOXIsapiHeapGlobals_getMemCurrentIncludingHeaders() == bytesBefore);

        // A block from before the reset drives usage and low-water below 0.
        char *old = nullptr;
        // A string of 39 characters takes 40 bytes with its terminator, which is where the -40
        // below comes from.
        CHECK(MOXOsapiHeap_allocateString(&old, 39));
        // The reset clears the counters but the block keeps its recorded size, so freeing it later
        // subtracts 40 from a usage of 0.
        MOXOsapiHeap_statReset();
        MOXOsapiHeap_freeString(old);
        s = stats();
        CHECK(s.currentUsage == -40);
        CHECK(s.lowWaterMark == -40);
        CHECK(s.releaseCount == 1);

        // Reallocation is a release and a new block.
        MOXOsapiHeap_statReset();
        void *grown = MOXOsapiHeap_malloc(10);
        grown = MOXOsapiHeap_realloc(grown, 1000);
        CHECK(grown != nullptr);
        s = stats();
        // Usage runs from 10 down to 0 and up to 1000: malloc and realloc each count one
        // allocation, and the old 10-byte block counts one release.
        CHECK(s.currentUsage == 1000 - 0);
        CHECK(s.allocationCount == 2);
        CHECK(s.releaseCount == 1);
        MOXOsapiHeap_free(grown);
        MOXOsapiHeap_disableMonitoring();
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 0);
    });
}

TEST_F(HeapMonitorTest, PausedBlocksAndDisableRefusals) {
    runInFreshProcess([] {
        std::string path = tempPath("paused.csv");
        CHECK(MOXOsapiHeap_enableMonitoring() == 1);
        MOXOsapiHeap_statReset();
        CHECK(MOXOsapiHeap_pauseMonitoring() == 1);
        // Allocated while paused, so it is marked as not monitored. The mark stays with the block:
        // after resuming, blockInfoGet still finds nothing for it and the allocation count stays
        // 0.
        void *quiet = MOXOsapiHeap_malloc(77);
        CHECK(MOXOsapiHeap_resumeMonitoring() == 1);
        CHECK(stats().allocationCount == 0);
        CHECK(MOXOsapiHeap_blockInfoGet(quiet, nullptr, nullptr) == 0);
        CHECK(MOXOsapiHeap_snapshot(path.c_str(), 1, "paused") == 1);
        std::string text = readAll(path);
        CHECK(text.find(", 77, ") == std::string::npos);

        // A headered block is alive, monitored or not: disabling is refused.
        {
            PeriphLogCapture log;
            MOXOsapiHeap_disableMonitoring();
            CHECK(log.contains(
                "disableMonitoring must be called after all the memory has been freed"));
        }
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 1);
        MOXOsapiHeapStats before = stats();
        MOXOsapiHeap_free(quiet);
        MOXOsapiHeapStats after = stats();
        // Freeing the unmonitored block must leave the counters alone. If it were counted, usage
        // would fall by 77 for bytes that were never added.
        CHECK(after.releaseCount == before.releaseCount);
        CHECK(after.currentUsage == before.currentUsage);

        // The same refusal is now checked with a monitored block.
        void *watched = MOXOsapiHeap_malloc(5);
        {
            PeriphLogCapture log;
            MOXOsapiHeap_disableMonitoring();
            CHECK(log.contains(
                "disableMonitoring must be called after all the memory has been freed"));
        }
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 1);
        MOXOsapiHeap_free(watched);
        // Both blocks are gone by now, so this time disabling takes effect.
        MOXOsapiHeap_disableMonitoring();
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 0);
        {
            PeriphLogCapture log;
            CHECK(MOXOsapiHeap_pauseMonitoring() == 0);
            CHECK(MOXOsapiHeap_snapshot(path.c_str(), 1, nullptr) == 0);
            // With monitoring off, pausing and taking a snapshot each fail and each log the
            // message once.
            CHECK(log.count("heap monitoring not enabled") == 2);
        }
        unlink(path.c_str());
    });
}

TEST_F(HeapMonitorTest, SnapshotColumnsAndContexts) {
    runInFreshProcess([] {
        std::string path = tempPath("cols.csv");
        // 0x5 has two bits set, and the header below shows two optional columns, topic_name and
        // activity_context. The compressed case passes 0x7 and gets function_name as well.
        MOXOsapiHeapMonitoringParams params{MOX_OSAPI_HEAP_SNAPSHOT_MODE_PLAIN, 0x5};
        CHECK(MOXOsapiHeap_enableMonitoringWithParams(&params) == 1);
        CHECK(MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY, 0,
                                                      32, 1) == 1);
        MOXOsapiActivityContextRecord activity{MOX_OSAPI_ACTIVITY_KIND_ACTIVITY, "WRITE SAMPLE",
                                               nullptr};
        MOXOsapiContext_push(MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY),
                             &activity);
        CHECK(MOXOsapiHeapContextScope_enterTestFunction("myTestFunction") == 1);
        // Each entry fills in only its own part: this one the topic, the next one the pool values.
        // Merging brings them together with the function name entered above.
        MOXOsapiHeapContextEntry topic{0, 0, 0, "Square", nullptr};
        MOXOsapiHeapContextEntry pool{1, 8, 64, nullptr, nullptr};
        MOXOsapiContext *heap = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_HEAP);
        MOXOsapiContext_push(heap, &topic);
        MOXOsapiContext_push(heap, &pool);
        MOXOsapiHeapContextEntry merged;
        CHECK(MOXOsapiHeapContext_mergeEntries(&merged) == 1);
        CHECK(merged.poolAlloc == 1 && merged.poolBufferCount == 8 && merged.poolBufferSize == 64);
        CHECK(std::string(merged.topicName) == "Square");
        CHECK(std::string(merged.functionName) == "myTestFunction");

        // Allocated while the contexts are pushed. The snapshot is written after they have been
        // popped and still shows them, so a block keeps the context it was allocated in.
        void *inPool = MOXOsapiHeap_malloc(512);
        // The count must match the two pushes above, or entries would be left on this thread's
        // context for the next allocation.
        MOXOsapiContext_pop(heap, 2);
        MOXOsapiHeapContextScope_leaveTestFunction();
        {
            PeriphLogCapture log;
            // Leaving a second time has no matching enter and is reported.
            MOXOsapiHeapContextScope_leaveTestFunction();
            CHECK(log.contains("enterTestFunction must be called before leaveTestFunction"));
        }
        MOXOsapiContext_pop(MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY), 1);
        // Allocated once the contexts are gone, so its row must say MALLOC and unknown.
        void *plain = MOXOsapiHeap_malloc(33);

        CHECK(MOXOsapiHeap_snapshot(path.c_str(), 1, "Caption here") == 1);
        std::vector<std::string> l = lines(readAll(path));
        // The caption, seven lines of totals and the column titles come first, so block rows start
        // at index 9 and a single row makes ten lines.
        CHECK(l.size() >= 10);
        CHECK(l[0] == "Caption here");
        // rfind with position 0 tests for a prefix, because the figures that follow vary from run
        // to run.
        CHECK(l[1].rfind("Process virtual memory:  ", 0) == 0);
        CHECK(l[3].rfind("Current application heap usage: ", 0) == 0);
        // The buffer size comes before the buffer count here, the reverse of the entry's fields:
        // {1, 8, 64} is printed as POOL, 64, 8.
        CHECK(l[8] == "block_id, timestamp, block_size, alloc_method_name, type_name, pool_alloc, "
                      "pool_buffer_size, pool_buffer_count, topic_name, activity_context");
        bool sawPool = false, sawPlain = false;
        // Searches all the rows, so their order doesn't matter. The patterns start after the id
        // and the timestamp, which can't be predicted.
        for (size_t i = 9; i < l.size(); ++i) {
            if (l[i].find(", 512, MOXOsapiHeap_malloc, unsigned char, POOL, 64, 8, Square, "
                          "\"WRITE SAMPLE\"") != std::string::npos)
                sawPool = true;
            if (l[i].find(", 33, MOXOsapiHeap_malloc, unsigned char, MALLOC, 0, 0, unknown, "
                          "unknown") != std::string::npos)
                sawPlain = true;
        }
        CHECK(sawPool);
        CHECK(sawPlain);
        MOXOsapiHeap_free(inPool);
        MOXOsapiHeap_free(plain);
        MOXOsapiHeapContextScope_finalizeTestSupport();
        unlink(path.c_str());
    });
}

TEST_F(HeapMonitorTest, CompressedSnapshotDecodesWithZlib) {
    runInFreshProcess([] {
        std::string path = tempPath("snap.z");
        MOXOsapiHeapMonitoringParams params{MOX_OSAPI_HEAP_SNAPSHOT_MODE_COMPRESSED, 0x7};
        CHECK(MOXOsapiHeap_enableMonitoringWithParams(&params) == 1);
        std::vector<void *> blocks;
        // The sizes run from 16 to 215, so each block has its own and the row with 215 belongs to
        // the last one.
        for (int i = 0; i < 200; ++i)
            blocks.push_back(MOXOsapiHeap_malloc(static_cast<size_t>(16 + i)));
        CHECK(MOXOsapiHeap_snapshot(path.c_str(), 1, "zipped") == 1);
        std::string text = inflateAll(readAll(path));
        std::vector<std::string> l = lines(text);
        // 9 lines ahead of the rows and 200 blocks.
        CHECK(l.size() >= 209);
        CHECK(l[0] == "zipped");
        CHECK(l[6].rfind("Alloc count: ", 0) == 0);
        CHECK(l[8] == "block_id, timestamp, block_size, alloc_method_name, type_name, pool_alloc, "
                      "pool_buffer_size, pool_buffer_count, topic_name, function_name, "
                      "activity_context");
        CHECK(text.find(", 215, MOXOsapiHeap_malloc, unsigned char, MALLOC, 0, 0\n") ==
              std::string::npos); // no context: the optional columns say unknown
        CHECK(text.find(", 215, MOXOsapiHeap_malloc, unsigned char, MALLOC, 0, 0, unknown, "
                        "unknown, unknown\n") != std::string::npos);
        for (void *b : blocks)
            MOXOsapiHeap_free(b);
        // Without blocks only the totals are written.
        CHECK(MOXOsapiHeap_snapshot(path.c_str(), 0, nullptr) == 1);
        l = lines(inflateAll(readAll(path)));
        // The caption line and seven totals, without column titles. A null caption still takes up
        // its line, which keeps the totals at the same indexes.
        CHECK(l.size() == 8);
        CHECK(l[0].empty());
        unlink(path.c_str());
        // A file that can't be created makes the snapshot fail even though monitoring is on.
        CHECK(MOXOsapiHeap_snapshot("/nonexistent-dir/x", 1, nullptr) == 0);
    });
}

TEST_F(HeapMonitorTest, ConcurrentAllocationsBalanceOut) {
    runInFreshProcess([] {
        std::string path = tempPath("busy.csv");
        CHECK(MOXOsapiHeap_enableMonitoring() == 1);
        MOXOsapiHeap_statReset();
        MOXOsapiHeapStats before = stats();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 2000; ++i) {
                    // Sizes from 8 to 71 bytes. Adding t makes the four threads ask for different
                    // sizes at the same step.
                    void *p = MOXOsapiHeap_malloc(static_cast<size_t>(8 + (i + t) % 64));
                    // True for 667 of the 2000 steps, each adding one more allocation and one more
                    // release. The balance holds, while the allocation count rises above the 4 x
                    // 2000 plain mallocs.
                    if (i % 3 == 0)
                        p = MOXOsapiHeap_realloc(p, 200);
                    MOXOsapiHeap_free(p);
                }
            });
        }
        // Snapshots walk the blocks while the threads may still be allocating and freeing. What
        // they contain depends on timing, so only their success is checked.
        for (int i = 0; i < 20; ++i)
            CHECK(MOXOsapiHeap_snapshot(path.c_str(), 1, "busy") == 1);
        // The totals are compared after all the threads have ended; before that, blocks could
        // still be in use.
        for (std::thread &t : threads)
            t.join();
        MOXOsapiHeapStats after = stats();
        CHECK(after.currentUsage == before.currentUsage);
        CHECK(after.allocationCount == after.releaseCount);
        CHECK(after.allocationCount >= 4 * 2000);
        unlink(path.c_str());
        // Every block is back: monitoring goes off, and on again for a next
        // life of the process.
        MOXOsapiHeap_disableMonitoring();
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 0);
        CHECK(MOXOsapiHeap_enableMonitoring() == 1);
        MOXOsapiHeap_disableMonitoring();
        CHECK(MOXOsapiHeap_g_isMonitoringEnabled == 0);
    });
}

} // namespace
