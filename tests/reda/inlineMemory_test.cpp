// Inline memory: reservation, return and merging, references across copies,
// relocation and extension chains.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "reda/reda_inlineMemory.h"
#include "redaTestLog.h"

namespace {

// View of the words at the start of a block. In a free block word0 is the offset of the next free
// one, with 0x7FFFFFFF as the end, and previous is the offset of the one before, 0 for the first.
// In a reserved block word0 is the block's own offset negated. User data starts 8 bytes in, so
// previous then overlaps the buffer and means nothing.
struct Words {
    int32_t word0;
    int32_t size;
    int32_t previous;
};

// Offsets count bytes from the start of the region, header included, so the first block lies at
// the header size and not at 0.
const Words *wordsAt(const REDAInlineMemory *r, int32_t offset) {
    return reinterpret_cast<const Words *>(reinterpret_cast<const char *>(r) + offset);
}

// The default maximum is the largest int, which leaves growth practically unlimited. The result is
// null if the properties are refused; otherwise the caller deletes the region.
REDAInlineMemory *newRegion(int size, int relocatable = 0, int maximal = 0x7FFFFFFF) {
    REDAInlineMemoryProperty p = REDA_INLINE_MEMORY_PROPERTY_DEFAULT;
    p.initialSize = size;
    p.relocatable = relocatable;
    p.maximalSize = maximal;
    return REDAInlineMemory_new(&p);
}

// Physical walk of every region: blocks tile the region, free blocks are
// exactly the free list in address order, and no two free blocks touch.
void checkInvariants(const REDAInlineMemory *region) {
    // Offsets restart in each extension, so each region is walked and compared on its own.
    for (const REDAInlineMemory *r = region; r != nullptr; r = r->extension) {
        std::vector<int32_t> freeByWalk;
        int32_t offset = REDA_INLINE_MEMORY_HEADER_SIZE;
        bool previousFree = false;
        // 16 bytes is the smallest block, so a shorter rest at the end of a region belongs to no
        // block.
        while (offset <= r->size - 16) {
            const Words *w = wordsAt(r, offset);
            // A size of zero would keep the walk on the same spot for ever, so it is checked
            // before the offset advances.
            ASSERT_GE(w->size, 16);
            ASSERT_EQ(0, w->size % 8);
            const bool isFree = w->word0 >= 0;
            if (isFree) {
                ASSERT_FALSE(previousFree) << "unmerged free neighbours at " << offset;
                freeByWalk.push_back(offset);
            } else {
                // The negated offset leads from a reserved block back to the start of its region:
                // a block at 80 stores -80.
                ASSERT_EQ(-offset, w->word0);
            }
            previousFree = isFree;
            offset += w->size;
        }
        ASSERT_LE(offset, r->size);
        std::vector<int32_t> freeByList;
        int32_t previous = 0;
        for (int32_t f = r->firstFree; f != 0x7FFFFFFF; f = wordsAt(r, f)->word0) {
            ASSERT_EQ(previous, wordsAt(r, f)->previous);
            freeByList.push_back(f);
            previous = f;
            // Stops the loop if a damaged list runs in a circle.
            ASSERT_LE(freeByList.size(), freeByWalk.size() + 1);
        }
        // The walk collects free blocks by rising address, so equality proves that the list is
        // complete and in address order.
        ASSERT_EQ(freeByWalk, freeByList);
    }
}

TEST(InlineMemory, SizesAndLimits) {
    redatest::LogCapture log;
    // The region header takes 80 bytes and the smallest block 16, so 96 is the least size and
    // leaves exactly one free block of 16.
    EXPECT_EQ(nullptr, newRegion(95));
    EXPECT_TRUE(log.contains("invalid initial size, should be larger than the minimal size: 96"));
    REDAInlineMemory *small = newRegion(96);
    ASSERT_NE(nullptr, small);
    REDAInlineMemoryStat stat;
    REDAInlineMemory_getStat(small, &stat);
    EXPECT_EQ(1, stat.freeCount);
    EXPECT_EQ(16, stat.freeBytes);
    EXPECT_EQ(0, stat.reservedSmallest);
    REDAInlineMemory_delete(small);

    // A block is the buffer plus 8 bytes, rounded up to a multiple of 8 and at least 16: 9 + 8 =
    // 17 becomes 24. A whole region adds the 80-byte header, which gives 96 and 104 below.
    EXPECT_EQ(16, REDAInlineMemory_minimumBlockSizeForBuffer(0));
    EXPECT_EQ(16, REDAInlineMemory_minimumBlockSizeForBuffer(8));
    EXPECT_EQ(24, REDAInlineMemory_minimumBlockSizeForBuffer(9));
    EXPECT_EQ(96, REDAInlineMemory_minManagerSizeToHoldBuffer(1));
    EXPECT_EQ(104, REDAInlineMemory_minManagerSizeToHoldBuffer(9));
    // 0x7FFFFFA7 + 8 rounds up to 0x7FFFFFB0, and 80 more would pass the largest int, so the
    // result is held at that limit.
    EXPECT_EQ(0x7FFFFFFF, REDAInlineMemory_minManagerSizeToHoldBuffer(0x7FFFFFA7));
    // Reference 0 stands for no buffer.
    EXPECT_EQ(0, REDAInlineMemory_getReferenceFromBuffer(nullptr));

    // Caller memory: misaligned, and maximal below initial.
    alignas(8) char memory[256];
    REDAInlineMemoryProperty p = REDA_INLINE_MEMORY_PROPERTY_DEFAULT;
    p.initialSize = 200;
    log.clear();
    // The array is aligned to 8, so adding 4 is certain to give a misaligned address.
    EXPECT_EQ(0, REDAInlineMemory_initialize(reinterpret_cast<REDAInlineMemory *>(memory + 4), &p));
    EXPECT_TRUE(log.contains("incorrect alignment"));
    p.maximalSize = 100;
    EXPECT_EQ(0, REDAInlineMemory_initialize(reinterpret_cast<REDAInlineMemory *>(memory), &p));
    EXPECT_TRUE(log.contains("invalid initial or maximal properties"));
    p.maximalSize = 0x7FFFFFFF;
    auto *inPlace = reinterpret_cast<REDAInlineMemory *>(memory);
    ASSERT_EQ(1, REDAInlineMemory_initialize(inPlace, &p));
    EXPECT_EQ(1, REDAInlineMemory_isAliveManager(inPlace));
    // The region takes the initial size of 200, not the 256 bytes of the array. As the memory
    // belongs to the caller, it is finalized and not deleted.
    EXPECT_EQ(200, REDAInlineMemory_size(inPlace));
    REDAInlineMemory_finalize(inPlace);
    EXPECT_EQ(0, REDAInlineMemory_isAliveManager(inPlace));
}

TEST(InlineMemory, ReserveAndReturnMerge) {
    redatest::LogCapture log;
    REDAInlineMemory *r = newRegion(1024);
    ASSERT_NE(nullptr, r);
    // 1024 less the 80-byte header and the 8 bytes in front of one buffer.
    EXPECT_EQ(936, REDAInlineMemory_userDataSize(r));
    // Order 0 returns a first, so b then has free neighbours on both sides to merge with. Order 1
    // returns b first, which merges with the rest behind it, and a joins afterwards. Both must end
    // in one free block of 944 bytes.
    for (int order = 0; order < 2; ++order) {
        // The address of the region pointer is passed because a reservation may replace the
        // region.
        char *a = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&r, 1));
        char *b = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&r, 10));
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        // The first block lies at 80 and its data 8 bytes later. References start at 100 and
        // advance with the blocks, so after the 16-byte block of a comes 116.
        EXPECT_EQ(reinterpret_cast<char *>(r) + 88, a);
        EXPECT_EQ(100, REDAInlineMemory_getReferenceFromBuffer(a));
        EXPECT_EQ(116, REDAInlineMemory_getReferenceFromBuffer(b));
        EXPECT_EQ(8, REDAInlineMemBuffer_getSize(a));
        EXPECT_EQ(16, REDAInlineMemBuffer_getSize(b));
        EXPECT_EQ(1, REDAInlineMemBuffer_isValid(b));
        EXPECT_EQ(b, REDAInlineMemory_getBufferFromReference(r, 116));
        EXPECT_EQ(1, REDAInlineMemBuffer_release(order == 0 ? a : b));
        EXPECT_EQ(1, REDAInlineMemBuffer_release(order == 0 ? b : a));
        REDAInlineMemoryStat stat;
        REDAInlineMemory_getStat(r, &stat);
        EXPECT_EQ(1, stat.freeCount);
        EXPECT_EQ(944, stat.freeBytes);
        EXPECT_EQ(80, r->firstFree);
        EXPECT_EQ(1, REDAInlineMemory_allBuffersReturned(r));
        // A second return is reported and changes nothing.
        log.clear();
        // The header of a is now that of the merged free block, so its word0 is no longer negative
        // and the second return is recognised.
        EXPECT_EQ(0, REDAInlineMemBuffer_release(a));
        EXPECT_TRUE(log.contains("block already returned"));
        checkInvariants(r);
    }
    EXPECT_EQ(nullptr, REDAInlineMemoryAllocator_reserveBuffer(&r, 0));
    EXPECT_EQ(nullptr, REDAInlineMemoryAllocator_reserveBuffer(&r, -3));
    // 99 lies below the first reference, 101 is not on a block boundary, and 1044 is the first
    // value past the region.
    EXPECT_EQ(nullptr, REDAInlineMemory_getBufferFromReference(r, 99));
    EXPECT_EQ(nullptr, REDAInlineMemory_getBufferFromReference(r, 101));
    EXPECT_EQ(nullptr, REDAInlineMemory_getBufferFromReference(r, 100 + 944));
    REDAInlineMemory_delete(r);
}

TEST(InlineMemory, ChainedGrowthContinuesReferences) {
    REDAInlineMemory *r = newRegion(1024);
    ASSERT_NE(nullptr, r);
    // 936 bytes need a block of 944, the whole free space, so the free list becomes empty.
    void *first = REDAInlineMemoryAllocator_reserveBuffer(&r, 936);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0x7FFFFFFF, r->firstFree);
    char *second = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&r, 100));
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, r->extension);
    // The region is not relocatable, so it grows by an extension, here half as large again as
    // 1024. Its references continue where the first region's end, at 100 + 944 = 1044, so a
    // reference alone tells which region holds the buffer.
    EXPECT_EQ(1536, r->extension->size);
    EXPECT_EQ(1044, r->extension->baseReference);
    EXPECT_EQ(1044, REDAInlineMemory_getReferenceFromBuffer(second));
    EXPECT_EQ(second, REDAInlineMemory_getBufferFromReference(r, 1044));
    EXPECT_EQ(1024 + 1536, REDAInlineMemory_size(r));
    checkInvariants(r);
    REDAInlineMemory_delete(r);
}

TEST(InlineMemory, MaximalSizeStopsGrowth) {
    REDAInlineMemory *r = newRegion(1024, 0, 1500);
    ASSERT_NE(nullptr, r);
    // The block takes 912 of the 944 bytes, leaving 32. The 600 bytes asked for next would need a
    // new region that takes the total past 1500, so the call returns null and leaves the chain as
    // it was.
    ASSERT_NE(nullptr, REDAInlineMemoryAllocator_reserveBuffer(&r, 900));
    REDAInlineMemory *before = r;
    EXPECT_EQ(nullptr, REDAInlineMemoryAllocator_reserveBuffer(&r, 600));
    EXPECT_EQ(before, r);
    EXPECT_EQ(nullptr, r->extension);
    REDAInlineMemory_delete(r);
}

// A relocatable region grows by moving into larger memory, which makes earlier buffer addresses
// stale. The contents are therefore tracked by reference, which must stay valid across each move.
TEST(InlineMemory, RelocationKeepsReferences) {
    REDAInlineMemory *r = newRegion(256, 1);
    ASSERT_NE(nullptr, r);
    std::map<int, std::string> contents;
    for (int i = 0; i < 40; ++i) {
        char *b = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&r, 20 + i));
        ASSERT_NE(nullptr, b);
        std::string text = "buffer " + std::to_string(i);
        memcpy(b, text.c_str(), text.size() + 1);
        contents[REDAInlineMemory_getReferenceFromBuffer(b)] = text;
        // Without permission a relocatable region does not move.
        if (i == 5) {
            REDAInlineMemory *before = r;
            // The last argument withholds permission to move, so a request that does not fit fails
            // and the region pointer stays the same.
            EXPECT_EQ(nullptr, REDAInlineMemory_reserveBufferI(&r, 100000, 0));
            EXPECT_EQ(before, r);
        }
    }
    EXPECT_EQ(nullptr, r->extension);
    EXPECT_GT(r->size, 256);
    for (const auto &[reference, text] : contents) {
        const char *b =
            static_cast<const char *>(REDAInlineMemory_getBufferFromReference(r, reference));
        ASSERT_NE(nullptr, b);
        EXPECT_STREQ(text.c_str(), b);
    }
    checkInvariants(r);
    REDAInlineMemory_delete(r);
}

TEST(InlineMemory, ReferencesSurviveAPlainCopyAndCopyBetweenShapes) {
    REDAInlineMemory *chained = newRegion(512);
    ASSERT_NE(nullptr, chained);
    std::map<int, std::string> contents;
    std::vector<void *> buffers;
    for (int i = 0; i < 30; ++i) {
        char *b = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&chained, 30));
        ASSERT_NE(nullptr, b);
        snprintf(b, 30, "item %d", i);
        contents[REDAInlineMemory_getReferenceFromBuffer(b)] = b;
        // Keeping plain addresses is fine here: a chained region grows by extensions and its
        // existing buffers stay in place.
        buffers.push_back(b);
    }
    ASSERT_NE(nullptr, chained->extension);
    // The reference is read while the buffer is still reserved, and then every third buffer is
    // returned. This leaves holes, so copying has to preserve gaps as well as data.
    for (int i = 0; i < 30; i += 3) {
        contents.erase(REDAInlineMemory_getReferenceFromBuffer(buffers[i]));
        ASSERT_EQ(1, REDAInlineMemBuffer_release(buffers[i]));
    }

    // One memory copy of a single region keeps every reference.
    REDAInlineMemory *single = newRegion(4096);
    ASSERT_NE(nullptr, single);
    // The chain is laid out in one region, and references that pointed into extensions must
    // resolve there too.
    ASSERT_EQ(1, REDAInlineMemory_copy(&single, chained));
    // The 8 spare bytes leave room to round the start address up to a multiple of 8.
    std::vector<char> raw(single->size + 8);
    auto *moved = reinterpret_cast<REDAInlineMemory *>(
        (reinterpret_cast<uintptr_t>(raw.data()) + 7) & ~uintptr_t(7));
    // A byte copy works because blocks are linked by offsets. It holds only for a single region,
    // as extension is a real pointer that would still lead to the original chain.
    memcpy(moved, single, single->size);

    for (REDAInlineMemory *copy : {single, moved}) {
        for (const auto &[reference, text] : contents) {
            const char *b =
                static_cast<const char *>(REDAInlineMemory_getBufferFromReference(copy, reference));
            ASSERT_NE(nullptr, b) << reference;
            EXPECT_STREQ(text.c_str(), b);
            EXPECT_EQ(reference, REDAInlineMemory_getReferenceFromBuffer(b));
        }
    }
    // Buffers of the copy are returned into the copy.
    void *b = REDAInlineMemory_getBufferFromReference(moved, contents.begin()->first);
    // The owning region is found from the block itself, so the return changes moved and leaves
    // single alone; both are checked.
    EXPECT_EQ(1, REDAInlineMemBuffer_release(b));
    checkInvariants(moved);
    checkInvariants(single);

    // A relocatable destination smaller than the source grows first.
    REDAInlineMemory *relocatable = newRegion(128, 1);
    ASSERT_NE(nullptr, relocatable);
    ASSERT_EQ(1, REDAInlineMemory_copy(&relocatable, chained));
    for (const auto &[reference, text] : contents) {
        const char *c = static_cast<const char *>(
            REDAInlineMemory_getBufferFromReference(relocatable, reference));
        ASSERT_NE(nullptr, c);
        EXPECT_STREQ(text.c_str(), c);
    }
    checkInvariants(relocatable);

    // A clone of a chain is a chain of the same shape.
    REDAInlineMemory *clone = REDAInlineMemory_clone(chained);
    ASSERT_NE(nullptr, clone);
    ASSERT_NE(nullptr, clone->extension);
    for (const auto &[reference, text] : contents) {
        EXPECT_STREQ(text.c_str(), static_cast<const char *>(
                                       REDAInlineMemory_getBufferFromReference(clone, reference)));
    }
    REDAInlineMemory_delete(clone);
    REDAInlineMemory_delete(relocatable);
    // The copy named moved lives inside the vector, so it has no delete of its own.
    REDAInlineMemory_delete(single);
    REDAInlineMemory_delete(chained);
}

TEST(InlineMemory, RandomReserveAndReturnKeepsTheFreeListMerged) {
    for (int relocatable = 0; relocatable < 2; ++relocatable) {
        // Fixed seeds make a failing sequence repeatable.
        std::mt19937 rng(7 + relocatable);
        REDAInlineMemory *r = newRegion(2048, relocatable);
        ASSERT_NE(nullptr, r);
        std::map<int, std::string> live; // reference -> content
        for (int step = 0; step < 3000; ++step) {
            // About two steps in three reserve, so the region keeps growing while returns open
            // holes of varying size.
            if (live.empty() || rng() % 3 != 0) {
                const int size = 1 + (int)(rng() % 200);
                char *b = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&r, size));
                ASSERT_NE(nullptr, b);
                ASSERT_GE(REDAInlineMemBuffer_getSize(b), size);
                // size - 1 letters plus the closing NUL fill exactly the size bytes asked for, so
                // an overlap with another buffer would show up in the contents.
                std::string text(size - 1, (char)('a' + step % 26));
                memcpy(b, text.c_str(), size);
                const int reference = REDAInlineMemory_getReferenceFromBuffer(b);
                // A live reference must not be handed out twice.
                ASSERT_EQ(0u, live.count(reference));
                live[reference] = text;
            } else {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                // The address is looked up afresh, since a relocatable region may have moved since
                // the reservation.
                void *b = REDAInlineMemory_getBufferFromReference(r, it->first);
                ASSERT_EQ(1, REDAInlineMemBuffer_release(b));
                live.erase(it);
            }
            if (step % 100 == 0) {
                checkInvariants(r);
                // A fatal assertion inside the helper leaves only the helper, so the test has to
                // ask for it and stop by itself.
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
        for (const auto &[reference, text] : live) {
            const char *b =
                static_cast<const char *>(REDAInlineMemory_getBufferFromReference(r, reference));
            ASSERT_NE(nullptr, b);
            ASSERT_EQ(text, std::string(b));
        }
        for (const auto &entry : live) {
            ASSERT_EQ(1, REDAInlineMemBuffer_release(
                             REDAInlineMemory_getBufferFromReference(r, entry.first)));
        }
        checkInvariants(r);
        EXPECT_EQ(1, REDAInlineMemory_allBuffersReturned(r));
        REDAInlineMemoryStat stat;
        REDAInlineMemory_getStat(r, &stat);
        int regions = 0;
        for (REDAInlineMemory *x = r; x != nullptr; x = x->extension)
            ++regions;
        // With each buffer returned, complete merging leaves one free block per region; blocks do
        // not merge across regions.
        EXPECT_EQ(regions, stat.freeCount);
        REDAInlineMemory_delete(r);
    }
}

TEST(InlineMemory, ZeroBuffersAndPrint) {
    REDAInlineMemoryProperty p = REDA_INLINE_MEMORY_PROPERTY_DEFAULT;
    p.initialSize = 128;
    p.zeroBuffers = 1;
    REDAInlineMemory *r = REDAInlineMemory_new(&p);
    ASSERT_NE(nullptr, r);
    char *a = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&r, 16));
    // Dirties the buffer before returning it, so the zeros read after the second reservation come
    // from the allocator and not from fresh memory.
    memset(a, 0xFF, 16);
    REDAInlineMemBuffer_release(a);
    a = static_cast<char *>(REDAInlineMemoryAllocator_reserveBuffer(&r, 16));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, a[i]);
    char *text = nullptr;
    size_t length = 0;
    FILE *f = open_memstream(&text, &length);
    REDAInlineMemory_printToFile(r, f);
    // Closing the stream makes text and length final, so the searches come afterwards. The buffer
    // then belongs to the test, which frees it.
    fclose(f);
    // The range follows from the size: 128 - 80 = 48 bytes of blocks, so references run from 100
    // up to 148, exclusive.
    EXPECT_NE(nullptr, strstr(text, "\nM[128,[100-148)] "));
    // The reserved block shows its reference, its buffer size and its word0 of -80. The bytes B0
    // FF FF FF are that same word in little-endian order.
    EXPECT_NE(nullptr, strstr(text, "\n    B[100,16] |(-80) B0 FF FF FF "));
    free(text);
    REDAInlineMemory_delete(r);
}

} // namespace
