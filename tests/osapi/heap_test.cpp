// The tracked heap: kinds, headers, zero fill, misuse reports and the limit.
#include <gtest/gtest.h>

#include "log/log_log.h"
#include "log/log_mask.h"
#include "memory/Heap.h"
#include "osapi/osapi_heap.h"
#include "support/logCapture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Captures log lines and lets warnings of the osapi module through.
class HeapTest : public ::testing::Test {
  protected:
    // The monitoring switch is a global, and several tests leave it at 1 when they end or when an
    // ASSERT returns early. Resetting it here keeps the next test from getting headers on blocks
    // it expects to be plain.
    void TearDown() override { MOXOsapiHeap_g_isMonitoringEnabled = 0; }
    // Built anew for each test, so a count of lines covers that test alone unless it calls clear()
    // midway.
    pavo::test::LogCapture log_{MOXOsapiLog_setBitmaps,
                                MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION | MOX_LOG_BIT_WARN};
};

struct Sample {
    int64_t a;
    char text[40];
};

TEST_F(HeapTest, NewBlocksAreZeroFilledAndResizeKeepsContents) {
    // The same steps run with monitoring off and then on, so plain blocks and headered blocks must
    // behave alike to the caller.
    for (int monitored = 0; monitored <= 1; ++monitored) {
        MOXOsapiHeap_g_isMonitoringEnabled = monitored;
        Sample *s = nullptr;
        ASSERT_EQ(MOXOsapiHeap_allocateStructure(&s, struct Sample), 1);
        EXPECT_TRUE(MOXOsapiMemory_isZero(s, sizeof(*s)));

        int *array = nullptr;
        ASSERT_EQ(MOXOsapiHeap_allocateArray(&array, 100, int), 1);
        EXPECT_TRUE(MOXOsapiMemory_isZero(array, 100 * sizeof(int)));
        for (int i = 0; i < 100; ++i)
            array[i] = i;
        // The array grows from 100 to 10000 elements and then shrinks to 50. The shrink gives up
        // everything past index 49, so the loop below compares the first 50 values and no more.
        ASSERT_EQ(MOXOsapiHeap_reallocateArray(&array, 10000, int), 1);
        ASSERT_EQ(MOXOsapiHeap_reallocateArray(&array, 50, int), 1);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(array[i], i);

        char *text = nullptr;
        // The length excludes the terminator: asking for 5 gives room for 6 bytes, which is
        // exactly what the memcpy of "hello" with its final zero writes.
        ASSERT_EQ(MOXOsapiHeap_reallocateString(&text, 5), 1); // NULL: a new block
        memcpy(text, "hello", 6);
        ASSERT_EQ(MOXOsapiHeap_reallocateStringFunc(&text, 4000), 1);
        EXPECT_STREQ(text, "hello");

        MOXOsapiHeap_freeString(text);
        MOXOsapiHeap_freeArray(array);
        MOXOsapiHeap_freeStructure(s);
    }
    // Checked after both passes: a correct allocate, resize and free sequence must log nothing in
    // either mode.
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(HeapTest, AlignedBuffersAreAlignedAndNeedAHeader) {
    // The values -1 and 8 ask for less than the heap's minimum, so 16 is expected for them; larger
    // values are expected as given. For example 8 gives expected = 16, while 256 stays 256.
    for (int alignment : {-1, 8, 16, 64, 256, 4096}) {
        unsigned char *b = nullptr;
        ASSERT_EQ(MOXOsapiHeap_allocateBufferAligned(&b, 1000, alignment), 1) << alignment;
        size_t expected = alignment > 16 ? static_cast<size_t>(alignment) : 16;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % expected, 0u) << alignment;
        // The header lies directly in front of the pointer handed out, so stepping back by one
        // header from b finds it whatever the alignment.
        const MOXOsapiHeapHeader *h = reinterpret_cast<const MOXOsapiHeapHeader *>(b) - 1;
        EXPECT_EQ(h->kind, MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED);
        // systemBlock is where the underlying allocation begins. Alignment padding may move b
        // further away from it, but at least 24 bytes must remain in front of b.
        EXPECT_LE(h->systemBlock, static_cast<void *>(b - 24));
        EXPECT_TRUE(MOXOsapiMemory_isZero(b, 1000));
        memset(b, 0xAB, 1000); // the whole block is ours (ASan checks)
        MOXOsapiHeap_freeBufferAligned(b);
    }
    // A reallocated headered block keeps its contents and its alignment.
    MOXOsapiHeap_g_isMonitoringEnabled = 1;
    // The array macros take no alignment, so the internal function is called directly with 64.
    // Monitoring has to be on here, because this kind of request gets its header from that switch.
    unsigned char *b = nullptr;
    ASSERT_EQ(MOXOsapiHeap_reallocateMemoryInternal(reinterpret_cast<void **>(&b), 100, 64, 0, 0,
                                                    "MOXOsapiHeap_allocateArray",
                                                    MOX_OSAPI_HEAP_KIND_ARRAY, "unsigned char"),
              1);
    for (int i = 0; i < 100; ++i)
        b[i] = static_cast<unsigned char>(i);
    // The sizes grow, shrink and grow again, and each result may be at a new address where the
    // alignment has to hold afresh. After the step to 10 bytes nothing beyond them is guaranteed,
    // which is why the check stops at 10 even for the larger sizes.
    for (size_t size : {size_t{100000}, size_t{10}, size_t{70000}}) {
        ASSERT_EQ(MOXOsapiHeap_reallocateMemoryInternal(reinterpret_cast<void **>(&b), size, 64, 1,
                                                        0, "MOXOsapiHeap_reallocateArray",
                                                        MOX_OSAPI_HEAP_KIND_ARRAY, "unsigned char"),
                  1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(b[i], i);
    }
    MOXOsapiHeap_freeArray(b);
    MOXOsapiHeap_g_isMonitoringEnabled = 0;

    // With monitoring off and the same mode argument 0 as above, the block would have no header.
    // An alignment of 64 cannot be served then, so the call returns 0, logs the reason and leaves
    // the output pointer null.
    unsigned char *none = nullptr;
    EXPECT_EQ(MOXOsapiHeap_reallocateMemoryInternal(reinterpret_cast<void **>(&none), 64, 64, 0, 0,
                                                    "MOXOsapiHeap_allocateBufferAligned",
                                                    MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED,
                                                    "unsigned char"),
              0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(log_.count("Invalid memory request: aligned allocation also requires a header."), 1);
    // The alignment is -1 here, so the missing output pointer is the sole reason for the refusal.
    EXPECT_EQ(MOXOsapiHeap_reallocateMemoryInternal(nullptr, 8, -1, 0, 0, "MOXOsapiHeap_malloc",
                                                    MOX_OSAPI_HEAP_KIND_MALLOC, "unsigned char"),
              0);
    EXPECT_EQ(log_.count("NULL pointer passed as output parameter."), 1);
}

// Both releases of a headered block: the first frees it, the second is
// reported once as a possible double free and touches nothing (ASan would
// report a double free or a read of freed memory). The block id is the low
// half of the address, which can be 0 (printed "0", not "0X0").
TEST_F(HeapTest, DoubleFreeIsReportedOnceAndNotCarriedOut) {
    unsigned char *b = nullptr;
    ASSERT_EQ(MOXOsapiHeap_allocateBufferAligned(&b, 32, 64), 1);
    MOXOsapiHeap_freeBufferAligned(b);
    EXPECT_TRUE(log_.lines().empty());
    MOXOsapiHeap_freeBufferAligned(b);
    // The total is checked as well as the text: the second release must produce this one line and
    // no further complaint, such as one about an inconsistent free.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_.count("possible double free: block id "), 1);
    EXPECT_EQ(log_.count("being freed with \"MOXOsapiHeap_freeBufferAligned\" has already been "
                         "freed\n"),
              1);

    // With monitoring on, every block has a header and the same holds.
    log_.clear();
    // The log was cleared first, so the count of 1 below belongs to this half. TearDown turns
    // monitoring off again.
    MOXOsapiHeap_g_isMonitoringEnabled = 1;
    Sample *s = nullptr;
    ASSERT_EQ(MOXOsapiHeap_allocateStructure(&s, struct Sample), 1);
    MOXOsapiHeap_freeStructure(s);
    MOXOsapiHeap_freeStructure(s);
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_.count("possible double free"), 1);
}

TEST_F(HeapTest, ForeignBlocksAreReportedAndNotReleased) {
    // A block without header released as an aligned buffer.
    unsigned char *plain = nullptr;
    // Monitoring is off, so this block carries no header, and the aligned release finds no valid
    // tag in front of it.
    ASSERT_EQ(MOXOsapiHeap_allocateBufferNotAligned(&plain, 64), 1);
    MOXOsapiHeap_freeBufferAligned(plain);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_.lines()[0].find("inconsistent free/alloc: block id 0X"), std::string::npos);
    // Both names in this report come from kinds: the first is the allocating function that matches
    // the release used, the second is what the tag found maps to. A tag that matches no kind gives
    // the unknown name. The double free report names the releasing function instead.
    EXPECT_NE(
        log_.lines()[0].find("being freed with \"MOXOsapiHeap_allocateBufferAligned\" and was "
                             "allocated with \"MOXOsapiHeap_unknownFunction\"\n"),
        std::string::npos);
    plain[63] = 1; // still ours
    // The refused release left the block alive, so it still has to be freed, this time by the
    // function that matches it.
    MOXOsapiHeap_freeBufferNotAligned(plain);

    // A pointer into the middle of a live headered block.
    log_.clear();
    unsigned char *aligned = nullptr;
    ASSERT_EQ(MOXOsapiHeap_allocateBufferAligned(&aligned, 256, 16), 1);
    // New blocks are zero filled and nothing was written here, so the bytes before aligned + 128
    // hold zeros where a header would be. Zero is no valid kind, which makes this an inconsistent
    // free rather than a double one.
    MOXOsapiHeap_freeBufferAligned(aligned + 128);
    EXPECT_EQ(log_.count("inconsistent free/alloc"), 1);
    // The real header must still show its live kind. Had the bad release reached it, the kind
    // would be the freed marker and the proper release below would be reported.
    const MOXOsapiHeapHeader *h = reinterpret_cast<const MOXOsapiHeapHeader *>(aligned) - 1;
    EXPECT_EQ(h->kind, MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED);

    // A headered block resized through a path that finds no valid tag.
    log_.clear();
    void *inner = aligned + 64;
    // A failed resize returns 0 and leaves the caller's pointer as it was, so the caller does not
    // lose the block it still owns.
    EXPECT_EQ(MOXOsapiHeap_reallocateMemoryInternal(
                  &inner, 10, 16, 1, 2, "MOXOsapiHeap_allocateBufferAligned",
                  MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED, "unsigned char"),
              0);
    EXPECT_EQ(inner, aligned + 64);
    EXPECT_EQ(log_.count("inconsistent realloc/alloc: block id 0X"), 1);
    MOXOsapiHeap_freeBufferAligned(aligned);
    // Still one line: the rejected resize did not disturb the real header, so the final release is
    // silent.
    EXPECT_EQ(log_.size(), 1u);
}

TEST_F(HeapTest, AnotherValidKindIsReleasedWithoutComplaint) {
    MOXOsapiHeap_g_isMonitoringEnabled = 1;
    Sample *s = nullptr;
    ASSERT_EQ(MOXOsapiHeap_allocateStructure(&s, struct Sample), 1);
    // A structure is released through the string function. The check is for a valid tag and not
    // for a matching one, so any change that compares kinds strictly would break this test.
    MOXOsapiHeap_freeString(s);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(HeapTest, PlainBlocksAndCounts) {
    // The count covers the whole process and need not start at zero, so the test compares
    // differences.
    int64_t before = MOXOsapiHeap_getTraceableCountI();
    void *m = MOXOsapiHeap_malloc(10);
    void *c = MOXOsapiHeap_calloc(4, 8);
    void *w = MOXOsapiHeap_mallocWithoutHeapHeader(16);
    void *f = MOXOsapiHeap_allocateStructureFunc(24);
    ASSERT_TRUE(m && c && w && f);
    // The three counted blocks are m, c and f; w was made without a heap header and stays out of
    // the count.
    EXPECT_EQ(MOXOsapiHeap_getTraceableCountI(), before + 3); // mode 1 is not counted
    // From here r stands for the block that m named. A resize must leave the count alone, or the
    // final comparison with before would fail.
    void *r = MOXOsapiHeap_realloc(m, 1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MOXOsapiHeap_calloc(SIZE_MAX / 2, 4), nullptr); // count x size overflows
    MOXOsapiHeap_free(r);
    MOXOsapiHeap_free(c);
    // This release also takes the size, 16, the same value that was passed when w was allocated.
    MOXOsapiHeap_freeWithoutHeapHeader(w, 16);
    MOXOsapiHeap_freeStructureFunc(f);
    MOXOsapiHeap_free(nullptr);
    // Back at the start value, which also shows that the failed calloc did not add to the count
    // and that freeing NULL did not subtract from it.
    EXPECT_EQ(MOXOsapiHeap_getTraceableCountI(), before);

    char *text = nullptr;
    EXPECT_EQ(MOXOsapiHeap_allocateString(&text, -1), 0); // length + 1 would wrap to 0
    // The same wrap through the function form: SIZE_MAX + 1 would be 0. The refusal must leave
    // text null.
    EXPECT_EQ(MOXOsapiHeap_reallocateStringFunc(&text, SIZE_MAX), 0);
    EXPECT_EQ(text, nullptr);

    int *huge = nullptr;
    EXPECT_EQ(MOXOsapiHeap_allocateArray(&huge, SIZE_MAX / 2, int), 0);
    EXPECT_EQ(huge, nullptr);
}

// Headered blocks from several threads at once: each keeps its header and
// is released exactly once, with no report.
TEST_F(HeapTest, AlignedBuffersFromSeveralThreads) {
    // Each thread has its own 64 slots and toggles them: a filled slot is freed, an empty one
    // allocated. As 7 and 64 share no factor, 64 successive steps visit every slot once, so one
    // pass fills the slots and the next empties them. Of 4000 steps, 62 passes make 3968 and the
    // last 32 leave 32 blocks held.
    auto worker = [](int seed) {
        unsigned char *held[64] = {};
        for (int i = 0; i < 4000; ++i) {
            int slot = (i * 7 + seed) % 64;
            if (held[slot] != nullptr) {
                MOXOsapiHeap_freeBufferAligned(held[slot]);
                held[slot] = nullptr;
            } else if (MOXOsapiHeap_allocateBufferAligned(&held[slot], 16 + i % 200, 32) == 1) {
                held[slot][0] = static_cast<unsigned char>(seed);
            }
        }
        // About half of the slots are null at this point, so this also relies on the release of
        // NULL being silent.
        for (unsigned char *b : held)
            MOXOsapiHeap_freeBufferAligned(b);
    };
    std::thread threads[4] = {std::thread(worker, 1), std::thread(worker, 2),
                              std::thread(worker, 3), std::thread(worker, 4)};
    // The log is read after the joins, so every report a worker could make is already in it.
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(log_.lines().empty());
}

TEST(HeapNames, KindNames) {
    struct Case {
        uint32_t kind;
        const char *name;
    };
    // Besides the real kinds, the table covers the freed marker, which maps to the name of the
    // freeing side, and two values that are no kind. 0x50415647 shares the first three characters
    // with the structure tag 0x50415641, so a match on that prefix alone would fail here.
    const Case cases[] = {
        {MOX_OSAPI_HEAP_KIND_STRUCTURE, "MOXOsapiHeap_allocateStructure"},
        {MOX_OSAPI_HEAP_KIND_STRING, "MOXOsapiHeap_allocateString"},
        {MOX_OSAPI_HEAP_KIND_ARRAY, "MOXOsapiHeap_allocateArray"},
        {MOX_OSAPI_HEAP_KIND_BUFFER_NOT_ALIGNED, "MOXOsapiHeap_allocateBufferNotAligned"},
        {MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED, "MOXOsapiHeap_allocateBufferAligned"},
        {MOX_OSAPI_HEAP_KIND_MALLOC, "MOXOsapiHeap_malloc"},
        {MOX_OSAPI_HEAP_FREED_MARKER, "MOXOsapiHeap_freeXXX"},
        {0x50415647u, "MOXOsapiHeap_unknownFunction"},
        {0, "MOXOsapiHeap_unknownFunction"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(MOXOsapiHeap_allocKind2FcnName(c.kind), c.name) << std::hex << c.kind;
    // The tags are the characters read as a big-endian number.
    EXPECT_EQ(MOX_OSAPI_HEAP_KIND_STRUCTURE, uint32_t{'P'} << 24 | 'A' << 16 | 'V' << 8 | 'A');
}

TEST(HeapMemory, IsZero) {
    unsigned char bytes[64] = {};
    EXPECT_EQ(MOXOsapiMemory_isZero(bytes, 64), 1);
    // An empty range counts as zero.
    EXPECT_EQ(MOXOsapiMemory_isZero(bytes, 0), 1);
    bytes[33] = 1;
    // Index 33 is the last byte of a 34 byte range and lies just outside a 33 byte one, so the two
    // calls catch an error of one in either direction.
    EXPECT_EQ(MOXOsapiMemory_isZero(bytes, 34), 0);
    EXPECT_EQ(MOXOsapiMemory_isZero(bytes, 33), 1);
    bytes[33] = 0;
    // Now the set byte is near the start, so a routine that looked properly at just the tail would
    // be caught.
    bytes[5] = 1;
    EXPECT_EQ(MOXOsapiMemory_isZero(bytes, 40), 0);
}

TEST_F(HeapTest, HexdumpRows) {
    // Sixteen printable characters, then the byte 0x01 and a Z, which makes 18 bytes and so two
    // rows. Z is no hex digit, so the escape ends after 01.
    const char text[] = "0123456789abcdef\x01Z";
    MOXOsapiMemory_hexdump("lbl", text, 18);
    // Without a label the row starts at the offset, with no colon in front.
    MOXOsapiMemory_hexdump(nullptr, text, 2);
    ASSERT_EQ(log_.size(), 3u);
    EXPECT_EQ(log_.lines()[0], "lbl:00000000:  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 "
                               "|0123456789abcdef|\n");
    // The offset is in hex, so the second row starts at 10. It holds 2 bytes: the 14 missing ones
    // are padded with 3 spaces each in the hex part and 1 each in the text part, which keeps the
    // columns aligned. The byte 0x01 is shown as a dot.
    EXPECT_EQ(log_.lines()[1], "lbl:00000010:  01 5a" + std::string(14 * 3, ' ') + " |.Z" +
                                   std::string(14, ' ') + "|\n");
    EXPECT_EQ(log_.lines()[2], "00000000:  30 31" + std::string(14 * 3, ' ') + " |01" +
                                   std::string(14, ' ') + "|\n");
}

// Returns the VmData figure of this process in kB, or -1 when the file cannot be opened or has no
// such line.
long dataSegmentInUse() {
    FILE *f = fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f != nullptr && fgets(line, sizeof(line), f) != nullptr) {
        if (sscanf(line, "VmData: %ld kB", &kb) == 1)
            break;
    }
    if (f != nullptr)
        fclose(f);
    return kb;
}

// The limit is read on the first allocation; a child process lowers it and
// makes the heap read it again. The soft limit stays above what the process
// already uses, so the system allocator (and a sanitizer's) keeps working.
TEST_F(HeapTest, DataSegmentLimitRefusesLargerBlocks) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit on every path, so it does not go on to run the parent's tests
    // or exit handlers. It uses a distinct code per step, 10 to 15, because a failed EXPECT in the
    // child would not reach the parent.
    if (child == 0) {
        long kb = dataSegmentInUse();
        if (kb < 0)
            _exit(10);
        struct rlimit rl;
        getrlimit(RLIMIT_DATA, &rl);
        // For example, 10000 kB in use gives 10240000 + 268435456 = 278675456 bytes, which leaves
        // 256 MiB of headroom.
        rl.rlim_cur = static_cast<rlim_t>(kb) * 1024 + (256u << 20);
        if (setrlimit(RLIMIT_DATA, &rl) != 0)
            _exit(11);
        MOXOsapiHeap_resetLimitI();
        // A recognisable value that is not null, so the check below can tell an untouched pointer
        // from one that was cleared.
        void *p = reinterpret_cast<void *>(0x1234);
        size_t tooBig = static_cast<size_t>(rl.rlim_cur) + 1;
        if (MOXOsapiHeap_reallocateMemoryInternal(&p, tooBig, -1, 0, 0, "MOXOsapiHeap_malloc",
                                                  MOX_OSAPI_HEAP_KIND_MALLOC, "unsigned char") != 0)
            _exit(12);
        if (p != reinterpret_cast<void *>(0x1234))
            _exit(13);
        char expected[128];
        // Both numbers are cut to 32 bits, as in the message itself; with a limit of 4 GiB or more
        // the text shows them modulo 2^32.
        snprintf(expected, sizeof(expected), "!malloc size exceeds heap (%u > %u)\n",
                 static_cast<unsigned int>(tooBig), static_cast<unsigned int>(rl.rlim_cur));
        if (log_.count(expected) != 1)
            _exit(14);
        // After a refusal, 1 MiB fits well under the limit and must still be granted.
        void *small = MOXOsapiHeap_malloc(1 << 20);
        if (small == nullptr)
            _exit(15);
        MOXOsapiHeap_free(small);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit; a child killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
