// Block allocator inside one region. Blocks are linked by offsets from the
// region's start; a reserved block finds its region through minus its offset
// in word 0. Free blocks form a doubly linked list in address order and are
// merged with their free neighbours as soon as they are returned.
#include <stddef.h>
#include <string.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_utility.h"
#include "reda/reda_inlineMemory.h"

// Blocks start right after this header. Its 80 bytes are a multiple of 8, so in an 8-aligned
// region a block at a multiple of 8 is itself aligned.
static_assert(sizeof(struct REDAInlineMemory) == REDA_INLINE_MEMORY_HEADER_SIZE,
              "references depend on the 80-byte header");
static_assert(offsetof(struct REDAInlineMemory, extension) == 8);
static_assert(offsetof(struct REDAInlineMemory, property) == 24);
static_assert(offsetof(struct REDAInlineMemory, size) == 72);

namespace {

// Marks the end of the free list. It is odd, so it can't equal a block offset, and it is positive,
// so the last free block still reads as free in word0.
constexpr int32_t kNone = 0x7FFFFFFF;
constexpr int32_t kHeader = REDA_INLINE_MEMORY_HEADER_SIZE;
// A free block needs 12 bytes for its three words, which the 8-byte block spacing turns into 16.
// For a reserved block that is an 8-byte head plus 8 bytes of buffer.
constexpr int32_t kMinBlock = 16;

#define REDAInlineMemoryLog_exception(message, ...)                                                \
    REDALog_exception(REDA_SUBMODULE_MASK_INLINE_MEMORY, message, ##__VA_ARGS__)

// The three words of a block.
struct Words {
    // The sign tells the state: negative means reserved, zero or more means free. A reserved block
    // at offset 200 holds -200, so adding word0 to its own address gives the region.
    int32_t word0; // next free offset, or minus the block's offset
    // Counts the whole block including the 8-byte head, in multiples of 8, so offset plus size is
    // the offset of the physically next block.
    int32_t size;
    // Shares its place with the first buffer bytes of a reserved block, so it means nothing there.
    // Zero marks the first free block, which can't clash with an offset because offset 0 is the
    // region header.
    int32_t previous; // free blocks only
};

Words *at(const REDAInlineMemory *r, int32_t offset) {
    return (Words *)((char *)r + offset);
}

int32_t offsetOf(const REDAInlineMemory *r, const void *block) {
    return (int32_t)((const char *)block - (const char *)r);
}

// Takes a 64-bit value so that callers can add 15 to a size near the int limit before rounding;
// the rounded result must still fit 32 bits.
int32_t roundDown8(int64_t n) {
    return (int32_t)(n & ~(int64_t)7);
}

// A block size that a walk may step over without leaving the region.
bool plausibleBlock(const REDAInlineMemory *r, int32_t offset) {
    // The offset is checked before the size is read from it, and both limits subtract from the
    // region size instead of adding to the offset, so that damaged values can't overflow the
    // comparison.
    if (offset < kHeader || offset > r->size - kMinBlock || (offset & 7) != 0) {
        return false;
    }
    const int32_t size = at(r, offset)->size;
    return size >= kMinBlock && (size & 7) == 0 && size <= r->size - offset;
}

// Changes the neighbours and firstFree but not x itself. The caller must overwrite word0
// afterwards and deal with largeFreeHint, which may still name x.
void unlinkFree(REDAInlineMemory *r, Words *x) {
    if (x->previous == 0) {
        r->firstFree = x->word0;
    } else {
        at(r, x->previous)->word0 = x->word0;
    }
    if (x->word0 != kNone) {
        at(r, x->word0)->previous = x->previous;
    }
}

// Takes free block x for a block of c bytes.
REDAInlineMemBlock *takeBlock(REDAInlineMemory *r, int32_t x, int32_t c, int exact) {
    Words *block = at(r, x);
    const int32_t z = block->size;
    // Sizes are multiples of 8, so a remainder above 15 is at least a full minimal block. Taking
    // 40 bytes from a free block of 120 at offset 80 leaves a free block of 80 at offset 120; a
    // remainder of 8 stays with the taken block.
    if (z - c > 15) {
        // The rest takes the block's place in the free list.
        const int32_t restOffset = x + c;
        // Since c is at least 16, the three words written here lie beyond those of the taken
        // block, whose links are still read below.
        Words *rest = at(r, restOffset);
        rest->word0 = block->word0;
        rest->size = z - c;
        rest->previous = block->previous;
        if (block->previous == 0) {
            r->firstFree = restOffset;
        } else {
            at(r, block->previous)->word0 = restOffset;
        }
        if (block->word0 != kNone) {
            at(r, block->word0)->previous = restOffset;
        }
        block->size = c;
        if (r->largeFreeHint == x) {
            r->largeFreeHint = restOffset;
        }
    } else {
        // Copying asks for exact sizes so that blocks match their source. There the region was
        // just reset, so a remainder of 8 can arise only at the region's end, where a block walk
        // stops anyway because fewer than 16 bytes are left.
        if (exact) {
            block->size = c;
        }
        unlinkFree(r, block);
        // The hint must name a free block or be 0, because a search may start its walk there.
        if (r->largeFreeHint == x) {
            r->largeFreeHint = 0;
        }
    }
    // This turns the block into a reserved one. It has to follow the relinking above, which still
    // reads the old next offset from word0.
    block->word0 = -x;
    // Clearing begins behind word0 and size and so also wipes the old previous link. It runs to
    // the recorded size, which can be 8 bytes more than was asked for.
    if (r->property.zeroBuffers) {
        memset((char *)block + 8, 0, (size_t)(block->size - 8));
    }
    return (REDAInlineMemBlock *)block;
}

// Delegate sends the caller on to the extension, while None means the last region of the chain was
// searched in full and has to grow.
enum class Search { Found, Delegate, None };

// Looks for a free block of at least c bytes in r alone.
Search searchRegion(REDAInlineMemory *r, int32_t c, int32_t *found) {
    if (r->firstFree == kNone) {
        return r->extension != NULL ? Search::Delegate : Search::None;
    }
    int32_t start = r->firstFree;
    // Starts at the hinted block when the first free one is too small. The hint need not be the
    // largest block: it decides where the walk begins, not which blocks it may find.
    if (at(r, start)->size < c && r->largeFreeHint != 0) {
        start = r->largeFreeHint;
    }
    int32_t x = start;
    for (;;) {
        if (at(r, x)->size >= c) {
            *found = x;
            return Search::Found;
        }
        // With an extension only the start block is examined.
        if (r->extension != NULL) {
            return Search::Delegate;
        }
        // The walk wraps from the end of the list to its first block, so a start in the middle
        // still reaches the free blocks before it. Coming back to the start means that every free
        // block was too small.
        x = at(r, x)->word0;
        if (x == kNone) {
            x = r->firstFree;
        }
        if (x == start) {
            return Search::None;
        }
    }
}

// The new region inherits the callbacks and limits of r, so it is later freed through the same
// allocator. Just the initial size differs.
struct REDAInlineMemory *newRegionLike(const REDAInlineMemory *r, int size) {
    struct REDAInlineMemoryProperty property = r->property;
    property.initialSize = size;
    return REDAInlineMemory_new(&property);
}

// The reference space of a chain: regions continue each other's numbering.
int64_t referenceSpace(const REDAInlineMemory *r) {
    // Counts one header for the whole chain, giving the size a single region would need for the
    // same blocks. Regions of 1080 and 2080 bytes give 3160 - 80 = 3080, which is one header plus
    // 1000 and 2000 bytes of blocks.
    int64_t total = 0;
    int regions = 0;
    for (; r != NULL; r = r->extension) {
        total += r->size;
        ++regions;
    }
    return total - (int64_t)kHeader * (regions - 1);
}

// The reference range [base, base + length) of region r of a chain.
int32_t referenceLength(const REDAInlineMemory *r) {
    // With an extension the range ends where the extension's numbering begins. That can be short
    // of the region's physical end, since a block-by-block copy sets the extension's base itself.
    return r->extension != NULL ? r->extension->baseReference - r->baseReference
                                : r->size - kHeader;
}

} // namespace

extern "C" {

// Matches the allocate callback of the property, hence the unused first parameter. The 8-byte
// alignment is what initialization demands of a region; a size of zero or less gives NULL.
void *REDAInlineMemoryLowerLevelAllocator_mallocAllocate(void *, int size) {
    void *region = NULL;
    if (size > 0) {
        MOXOsapiHeap_allocateBufferAligned(&region, (size_t)size, 8);
    }
    return region;
}

void REDAInlineMemoryLowerLevelAllocator_mallocFree(void *, void *region) {
    MOXOsapiHeap_freeBufferAligned(region);
}

void *REDAInlineMemoryLowerLevelAllocator_memoryManagerAllocate(void *region, int size) {
    if (region == NULL) {
        return NULL;
    }
    // The parameter is the address of a region pointer, not a region. The reservation may relocate
    // that outer region, which replaces the pointer and moves the buffers already taken from it.
    return REDAInlineMemory_reserveBufferI((struct REDAInlineMemory **)region, size, 1);
}

void REDAInlineMemoryLowerLevelAllocator_memoryManagerRelease(void *, void *buffer) {
    REDAInlineMemBuffer_release(buffer);
}

int REDAInlineMemory_minManagerSizeToHoldBuffer(int bufferSize) {
    if (bufferSize > 0x7FFFFFA6) {
        return 0x7FFFFFFF;
    }
    // A buffer of 100 bytes gives 115, rounded down to a block of 112, and 192 with the header. A
    // size of 0 would give 8, so it is raised to the minimal block of 16.
    const int32_t block = roundDown8((int64_t)bufferSize + 15);
    return kHeader + (block > kMinBlock ? block : kMinBlock);
}

int REDAInlineMemory_minimumBlockSizeForBuffer(int bufferSize) {
    // Below 8 bytes the formula would fall under the minimal block. From there on it adds the head
    // and rounds up: 8 bytes need a block of 16, 9 bytes one of 24.
    if (bufferSize < 8) {
        return kMinBlock;
    }
    return roundDown8((int64_t)bufferSize + 15);
}

// Gives each extension the reference that follows the last one of the region before it: behind a
// region of 1080 bytes with base b comes base b + 1000. It must run again whenever a chain gains a
// region.
void REDAInlineMemory_propagateStartingPointReference(struct REDAInlineMemory *region,
                                                      int baseReference) {
    region->baseReference = baseReference;
    for (REDAInlineMemory *r = region; r->extension != NULL; r = r->extension) {
        r->extension->baseReference = r->baseReference + r->size - kHeader;
    }
}

// Forgets all blocks at once by making each region a single free block, so buffers still held
// become invalid. Extensions, sizes and properties stay, and the chain is numbered afresh at the
// end.
int REDAInlineMemory_reset(struct REDAInlineMemory *region) {
    for (REDAInlineMemory *r = region; r != NULL; r = r->extension) {
        r->baseReference = REDA_INLINE_MEMORY_FIRST_REFERENCE;
        r->largeFreeHint = kHeader;
        Words *block = at(r, kHeader);
        block->word0 = kNone;
        block->size = r->size - kHeader;
        block->previous = 0;
        r->firstFree = kHeader;
    }
    REDAInlineMemory_propagateStartingPointReference(region, REDA_INLINE_MEMORY_FIRST_REFERENCE);
    return 1;
}

int REDAInlineMemory_initialize(struct REDAInlineMemory *region,
                                const struct REDAInlineMemoryProperty *property) {
    // Misaligned memory is refused before anything is written into it.
    if (((uintptr_t)region & 7) != 0) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_INCORRECT_ALIGNMENT);
        return 0;
    }
    // Also clears the extension pointer, so the reset at the end touches this region alone.
    memset(region, 0, sizeof(*region));
    region->signature = REDA_INLINE_MEMORY_SIGNATURE;
    // Rounding the region down to a multiple of 8 lets the first free block, and all blocks split
    // from it, keep sizes that are multiples of 8.
    const int32_t size = roundDown8(property->initialSize);
    if (property->maximalSize < size) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_INVALID_PROPERTY_INITIAL_MAXIMAL);
        return 0;
    }
    if (size < REDA_INLINE_MEMORY_MIN_SIZE) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_INVALID_PROPERTY_MINIMAL_SIZE_d,
                                      REDA_INLINE_MEMORY_MIN_SIZE);
        return 0;
    }
    region->property = *property;
    region->size = size;
    return REDAInlineMemory_reset(region);
}

struct REDAInlineMemory *REDAInlineMemory_new(const struct REDAInlineMemoryProperty *property) {
    if (property->initialSize < REDA_INLINE_MEMORY_MIN_SIZE) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_INVALID_PROPERTY_MINIMAL_SIZE_d,
                                      REDA_INLINE_MEMORY_MIN_SIZE);
        return NULL;
    }
    auto *region = (struct REDAInlineMemory *)property->allocate(property->allocatorParameter,
                                                                 property->initialSize);
    if (region == NULL) {
        REDAInlineMemoryLog_exception(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                                      property->initialSize, 4);
        return NULL;
    }
    region->signature = 0;
    if (!REDAInlineMemory_initialize(region, property)) {
        REDAInlineMemoryLog_exception(&MOX_LOG_INIT_FAILURE_s, "REDAInlineMemory");
        REDAInlineMemory_finalize(region);
        // Frees through the caller's property and not through REDAInlineMemory_delete, because the
        // region's own copy of the property is stored only once the size checks have passed.
        property->free(property->allocatorParameter, region);
        return NULL;
    }
    return region;
}

// Deletes the extensions but leaves the region's own memory to its owner, so it also serves
// regions placed in caller-supplied memory.
void REDAInlineMemory_finalize(struct REDAInlineMemory *region) {
    if (region == NULL) {
        return;
    }
    // Each extension is deleted with its own chain cut off first, so that
    // a long chain does not recurse.
    REDAInlineMemory *ext = region->extension;
    region->extension = NULL;
    while (ext != NULL) {
        REDAInlineMemory *next = ext->extension;
        ext->extension = NULL;
        REDAInlineMemory_delete(ext);
        ext = next;
    }
    // Without the signature the region no longer counts as alive, and returning one of its blocks
    // is refused.
    region->signature = 0;
}

void REDAInlineMemory_delete(struct REDAInlineMemory *region) {
    if (region == NULL) {
        return;
    }
    REDAInlineMemory_finalize(region);
    // Finalizing leaves the property in place, so the callback and its parameter can still be read
    // here, before the memory goes.
    region->property.free(region->property.allocatorParameter, region);
}

void REDAInlineMemory_getProperty(const struct REDAInlineMemory *region,
                                  struct REDAInlineMemoryProperty *property) {
    if (region == NULL || property == NULL) {
        return;
    }
    *property = region->property;
}

int REDAInlineMemory_setProperty(struct REDAInlineMemory *region,
                                 const struct REDAInlineMemoryProperty *property) {
    if (region == NULL || property == NULL) {
        return 0;
    }
    // Replaces the callbacks too: a later delete passes the region to the new free function, which
    // must suit the memory it came from. The region's size and the properties of existing
    // extensions don't change.
    region->property = *property;
    return 1;
}

int REDAInlineMemory_isAliveManager(const struct REDAInlineMemory *region) {
    return region != NULL && region->signature == REDA_INLINE_MEMORY_SIGNATURE;
}

int REDAInlineMemory_size(const struct REDAInlineMemory *region) {
    int64_t total = 0;
    for (const REDAInlineMemory *r = region; r != NULL; r = r->extension) {
        total += r->size;
    }
    // The sum is built in 64 bits and capped, since a chain of regions can exceed the int range.
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : (int)total;
}

int REDAInlineMemory_userDataSize(const struct REDAInlineMemory *region) {
    // Subtracts the 80-byte header and one 8-byte block head. For a region without extensions this
    // is the largest buffer it can hold when empty.
    return REDAInlineMemory_size(region) - 88;
}

// Searches along the chain and grows its last region when nothing fits, by relocation or by a new
// extension depending on the property. It returns the block head, not the buffer, or NULL. After a
// relocation *regionSlot may name another region, so callers must read it again.
REDAInlineMemBlock *REDAInlineMemory_reserveBlockGeneral(struct REDAInlineMemory **regionSlot,
                                                         int size, int allowRelocation, int exact) {
    if (size <= 0 || size > 0x7FFFFFFF - 15) {
        return NULL;
    }
    if (size < 8) {
        size = 8;
    }
    // Adds the head and rounds up to 8: a request of 13 bytes gives 28 and thus a block of 24,
    // with 16 usable bytes.
    const int32_t c = roundDown8((int64_t)size + 15);
    // Follows the pointer that leads to the current region, so a relocated extension can be hooked
    // back into the region before it.
    struct REDAInlineMemory **slot = regionSlot;
    for (;;) {
        REDAInlineMemory *r = *slot;
        int32_t found = 0;
        const Search result = searchRegion(r, c, &found);
        if (result == Search::Found) {
            return takeBlock(r, found, c, exact);
        }
        if (result == Search::Delegate) {
            slot = &r->extension;
            // The caller's refusal to relocate covers the first region only; extensions may move.
            allowRelocation = 1;
            continue;
        }
        // Growth: no region of the chain from here on could serve.
        if (r->property.relocatable && !allowRelocation) {
            return NULL;
        }
        // Asks for the whole present size plus the new block, so the request fits even if every
        // present block is in use and has to be carried over.
        const int64_t needed = (int64_t)c + (((int64_t)r->size + 7) & ~(int64_t)7);
        const int64_t maximal = r->property.maximalSize;
        if (needed >= maximal && maximal != REDA_INLINE_MEMORY_UNLIMITED) {
            return NULL;
        }
        // With 50 percent growth a region of 1000 bytes becomes 1500. If the new block takes 800,
        // the needed 1800 wins. The product is formed in 64 bits because size times percent can
        // exceed 32.
        int64_t grown = ((int64_t)r->property.growthPercent + 100) * r->size / 100;
        if (maximal > 0 && maximal < grown) {
            grown = maximal;
        }
        int64_t newSize = needed > grown ? needed : grown;
        if (newSize > 0x7FFFFFF8) {
            if (needed > 0x7FFFFFF8) {
                return NULL;
            }
            // The largest multiple of 8 that an int can hold.
            newSize = 0x7FFFFFF8;
        }
        if (r->property.relocatable) {
            // On success the old region is already deleted, so the slot must be updated before
            // anything reads it. Buffer pointers into the old region are dead, while references
            // keep their meaning.
            REDAInlineMemory *moved = REDAInlineMemory_relocate(r, (int)newSize, 1);
            if (moved == NULL) {
                return NULL;
            }
            *slot = moved;
            // The next pass searches the enlarged region. Forbidding another move means a failed
            // search there ends with NULL instead of relocating again.
            allowRelocation = 0;
            exact = 0;
            continue;
        }
        REDAInlineMemory *ext = newRegionLike(r, (int)newSize);
        if (ext == NULL) {
            REDALog_exception(REDA_SUBMODULE_MASK_INLINE_MEMORY, &MOX_LOG_CREATION_FAILURE_s,
                              "extensionManager");
            return NULL;
        }
        // Existing blocks stay where they are on this path, so buffer pointers remain valid. The
        // new region gets its base reference before any block is reserved in it.
        r->extension = ext;
        REDAInlineMemory_propagateStartingPointReference(r, r->baseReference);
        slot = &r->extension;
        allowRelocation = 1;
    }
}

void *REDAInlineMemory_reserveBufferI(struct REDAInlineMemory **region, int size,
                                      int allowRelocation) {
    REDAInlineMemBlock *block =
        REDAInlineMemory_reserveBlockGeneral(region, size, allowRelocation, 0);
    // The buffer begins behind word0 and size; releasing it steps back the same 8 bytes.
    return block != NULL ? block + 8 : NULL;
}

void *REDAInlineMemoryAllocator_reserveBuffer(struct REDAInlineMemory **region, int size) {
    return REDAInlineMemory_reserveBufferI(region, size, 1);
}

int REDAInlineMemBlock_returnBlock(REDAInlineMemBlock *blockIn) {
    Words *x = (Words *)blockIn;
    // Not negative means the block is already free, which catches a second return as long as its
    // head has not been overwritten.
    if (x->word0 >= 0) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_BLOCK_ALREADY_RETURNED);
        return 0;
    }
    const int32_t o = -x->word0;
    auto *r = (REDAInlineMemory *)((char *)x - o);
    // The signature comes first, since the bounds test relies on the size stored in the region.
    if (r->signature != REDA_INLINE_MEMORY_SIGNATURE || !plausibleBlock(r, o)) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_UNKNOWN_MEMORY_BLOCK);
        return 0;
    }

    // Insert at the block's address position.
    if (r->firstFree == kNone || o < r->firstFree) {
        x->word0 = r->firstFree;
        if (r->firstFree != kNone) {
            at(r, r->firstFree)->previous = o;
        }
        r->firstFree = o;
        x->previous = 0;
    } else {
        int32_t p = r->firstFree;
        int32_t scanned = 0;
        bool viaScan = false;
        // Looks for p, the last free block before o. The list is in address order, so the walk
        // stops at the first link that leads past o.
        while (at(r, p)->word0 != kNone && at(r, p)->word0 < o) {
            const int32_t pSize = at(r, p)->size;
            // Small steps over a long distance suggest many hops. With p at 80, 40 bytes long, and
            // o at 600, the distance 520 exceeds 400, so the search switches to the blocks behind
            // o. It is tried once per return.
            if (!viaScan && pSize > 32 && (int64_t)(o - p) > 10 * (int64_t)pSize) {
                // Long hops ahead: find the next free block physically.
                viaScan = true;
                int32_t y = o + x->size;
                // Steps over reserved blocks behind x up to a free one. As x isn't linked yet,
                // that block's previous link names the free block just before o. If the region
                // ends first, the list walk simply goes on.
                while (plausibleBlock(r, y) && at(r, y)->word0 < 0) {
                    y += at(r, y)->size;
                }
                if (plausibleBlock(r, y)) {
                    const int32_t prev = at(r, y)->previous;
                    // A first free block lies before o in this branch, so a later free block
                    // without a predecessor contradicts the list.
                    if (prev == 0) {
                        return 0;
                    }
                    p = prev;
                    break;
                }
            }
            p = at(r, p)->word0;
            // A region can't hold more than one block per 16 bytes, so a longer walk must be going
            // in circles.
            if (++scanned > r->size / kMinBlock) {
                return 0; // a cycle: the free list is corrupt
            }
        }
        Words *pw = at(r, p);
        x->word0 = pw->word0;
        if (pw->word0 != kNone) {
            at(r, pw->word0)->previous = o;
        }
        pw->word0 = o;
        x->previous = p;
    }

    // Merge with the following free block.
    if (x->word0 != kNone && o + x->size == x->word0) {
        // A block of 40 at 200 with a free one of 100 at 240 becomes a single block of 140 at 200,
        // which also takes over the neighbour's next link.
        const int32_t n = x->word0;
        Words *nw = at(r, n);
        const int32_t absorbed = nw->size;
        x->size += absorbed;
        x->word0 = nw->word0;
        if (nw->word0 != kNone) {
            at(r, nw->word0)->previous = o;
        }
        // A hint on the absorbed block has to move, because no block starts there any more.
        // Otherwise it moves only if there is none or its block is smaller than the one absorbed.
        if (r->largeFreeHint == n || r->largeFreeHint == 0 ||
            at(r, r->largeFreeHint)->size < absorbed) {
            r->largeFreeHint = o;
        }
    }
    // Merge into the previous free block.
    if (x->previous != 0) {
        const int32_t p = x->previous;
        Words *pw = at(r, p);
        if (p + pw->size == o) {
            // The previous block grows over x and keeps its offset, so only the link back from the
            // block after x needs mending.
            pw->size += x->size;
            pw->word0 = x->word0;
            if (x->word0 != kNone) {
                at(r, x->word0)->previous = p;
            }
            if (r->largeFreeHint == o || r->largeFreeHint == 0 ||
                at(r, r->largeFreeHint)->size < pw->size) {
                r->largeFreeHint = p;
            }
        }
    }
    return 1;
}

int REDAInlineMemBuffer_release(void *buffer) {
    if (buffer == NULL) {
        return 0;
    }
    return REDAInlineMemBlock_returnBlock((REDAInlineMemBlock *)buffer - 8);
}

int REDAInlineMemoryAllocator_freeBuffer(void *, void *buffer) {
    return REDAInlineMemBuffer_release(buffer);
}

int REDAInlineMemBuffer_getSize(const void *buffer) {
    // Gives the usable size, which can exceed the requested one: 13 bytes asked for may report 16.
    // The buffer must not be null.
    return ((const Words *)((const char *)buffer - 8))->size - 8;
}

int REDAInlineMemBuffer_isValid(const void *buffer) {
    if (buffer == NULL || ((uintptr_t)buffer & 7) != 0) {
        return 0;
    }
    const Words *x = (const Words *)((const char *)buffer - 8);
    // Judges by the block head alone: word0 must be negative, so a returned buffer fails, and must
    // not lead to a null region address.
    return x->word0 < 0 && (uintptr_t)x + (intptr_t)x->word0 != 0;
}

int REDAInlineMemory_getReferenceFromBuffer(const void *buffer) {
    if (buffer == NULL) {
        return 0;
    }
    const Words *x = (const Words *)((const char *)buffer - 8);
    if (x->word0 >= 0) {
        return 0;
    }
    const auto *r = (const REDAInlineMemory *)((const char *)x + x->word0);
    // A block at offset 200 in a region with base b has reference b + 120. Copying keeps these
    // numbers, so a reference outlives a relocation that makes the pointer stale. Null and free
    // blocks give 0.
    return r->baseReference + (-x->word0) - kHeader;
}

REDAInlineMemBlock *REDAInlineMemory_getBlockFromReference(struct REDAInlineMemory **regionOut,
                                                           struct REDAInlineMemory *region,
                                                           int reference) {
    for (REDAInlineMemory *r = region; r != NULL; r = r->extension) {
        // Undoes the computation of a reference, in 64 bits so that no pair of values overflows.
        // It doesn't check that a block starts there, so the reference must be one obtained from a
        // buffer.
        const int64_t offset = (int64_t)reference - r->baseReference;
        // Blocks lie 8 bytes apart, so any other reference names no block.
        if (offset >= 0 && offset < referenceLength(r) && (offset & 7) == 0) {
            if (regionOut != NULL) {
                *regionOut = r;
            }
            return (REDAInlineMemBlock *)r + offset + kHeader;
        }
    }
    if (regionOut != NULL) {
        *regionOut = NULL;
    }
    return NULL;
}

void *REDAInlineMemory_getBufferFromReference(struct REDAInlineMemory *region, int reference) {
    REDAInlineMemory *owner = NULL;
    REDAInlineMemBlock *block = REDAInlineMemory_getBlockFromReference(&owner, region, reference);
    return block != NULL ? block + 8 : NULL;
}

// Steps physically through free and reserved blocks alike. With first set it starts at the first
// block of *region; otherwise it goes on from block, which must lie in *region. It moves *region
// along the chain and sets it to NULL at the end.
REDAInlineMemBlock *REDAInlineMemory_getNextGlobalBlockI(struct REDAInlineMemory **region,
                                                         REDAInlineMemBlock *block, int first) {
    REDAInlineMemory *r = *region;
    if (!first && r != NULL && block != NULL) {
        const int32_t next = offsetOf(r, block) + ((Words *)block)->size;
        // A size below 16 would keep the walk from advancing properly, so it ends this region, as
        // do fewer than 16 remaining bytes.
        if (((Words *)block)->size >= kMinBlock && next <= r->size - kMinBlock) {
            return (REDAInlineMemBlock *)r + next;
        }
        r = r->extension;
        *region = r;
    }
    // The first block of the first region from here on that has room.
    for (; r != NULL; r = r->extension) {
        *region = r;
        const bool room = r->extension != NULL ? r->extension->baseReference - r->baseReference > 15
                                               : r->size >= REDA_INLINE_MEMORY_MIN_SIZE;
        if (room) {
            return (REDAInlineMemBlock *)r + kHeader;
        }
    }
    *region = NULL;
    return NULL;
}

void REDAInlineMemory_getStat(const struct REDAInlineMemory *region,
                              struct REDAInlineMemoryStat *stat) {
    memset(stat, 0, sizeof(*stat));
    // The walk needs a pointer it can move, hence the cast; the region is only read. A null region
    // leaves all counts at zero.
    REDAInlineMemory *r = (REDAInlineMemory *)region;
    for (REDAInlineMemBlock *b = REDAInlineMemory_getNextGlobalBlockI(&r, NULL, 1); b != NULL;
         b = REDAInlineMemory_getNextGlobalBlockI(&r, b, 0)) {
        const Words *w = (const Words *)b;
        const bool reserved = w->word0 < 0;
        int32_t *count = reserved ? &stat->reservedCount : &stat->freeCount;
        int32_t *bytes = reserved ? &stat->reservedBytes : &stat->freeBytes;
        int32_t *largest = reserved ? &stat->reservedLargest : &stat->freeLargest;
        int32_t *smallest = reserved ? &stat->reservedSmallest : &stat->freeSmallest;
        ++*count;
        *bytes += w->size;
        if (w->size > *largest) {
            *largest = w->size;
        }
        // Zero stands for no block seen so far. Sizes counted here include the 8-byte heads.
        if (*smallest == 0 || w->size < *smallest) {
            *smallest = w->size;
        }
    }
}

int REDAInlineMemory_allBuffersReturned(const struct REDAInlineMemory *region) {
    struct REDAInlineMemoryStat stat;
    REDAInlineMemory_getStat(region, &stat);
    return stat.reservedCount == 0;
}

int REDAInlineMemory_fastCopyInternal(struct REDAInlineMemory *destination,
                                      const struct REDAInlineMemory *source) {
    if (destination->size < source->size) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_SOURCE_TOO_LARGE_FOR_DESTINATION);
        return 0;
    }
    // The copy below overwrites the whole header, so the fields that belong to the destination
    // itself are saved first and put back afterwards.
    REDAInlineMemory *const extension = destination->extension;
    const struct REDAInlineMemoryProperty property = destination->property;
    const int32_t size = destination->size;
    // One plain copy is enough because all links are offsets from the region's start and hold at
    // any address. The source's signature and base reference come along too.
    memcpy(destination, source, (size_t)source->size);
    destination->extension = extension;
    destination->property = property;
    destination->size = size;
    if (size - source->size > 15) {
        // The tail becomes a block that joins the free list.
        Words *tail = at(destination, source->size);
        // The tail is dressed up as a reserved block so that the normal return links it and merges
        // it with a free block before it. From 1000 to 1200 bytes it is a block of 200 at offset
        // 1000. The destination's size must be restored by then, as the return checks against it.
        tail->word0 = -source->size;
        tail->size = size - source->size;
        return REDAInlineMemBlock_returnBlock((REDAInlineMemBlock *)tail);
    }
    return 1;
}

int REDAInlineMemory_fastCopy(struct REDAInlineMemory *destination,
                              const struct REDAInlineMemory *source) {
    for (; source != NULL; source = source->extension, destination = destination->extension) {
        if (destination->size < source->size) {
            REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_SOURCE_TOO_LARGE_FOR_DESTINATION);
            return 0;
        }
        if (!REDAInlineMemory_fastCopyInternal(destination, source)) {
            return 0;
        }
        if (source->extension == NULL) {
            return 1;
        }
        if (destination->extension == NULL) {
            // The destination chain is lengthened as needed, with regions as large as their
            // source. A failure here leaves the earlier regions already overwritten.
            destination->extension = newRegionLike(destination, source->extension->size);
            if (destination->extension == NULL) {
                REDALog_exception(REDA_SUBMODULE_MASK_INLINE_MEMORY, &MOX_LOG_CREATION_FAILURE_s,
                                  "extensionManager");
                return 0;
            }
            REDAInlineMemory_propagateStartingPointReference(destination,
                                                             destination->baseReference);
        }
    }
    return 1;
}

int REDAInlineMemory_directlyCopyable(const struct REDAInlineMemory *destination,
                                      const struct REDAInlineMemory *source) {
    for (; destination != NULL; destination = destination->extension, source = source->extension) {
        if (destination->size < source->size) {
            return 0;
        }
        if (source->extension == NULL) {
            return 1;
        }
        // A region that has a successor must match in size: references to extra room at its end
        // would collide with those of the next region. A relocatable destination isn't given a
        // chain this way either.
        if (destination->size != source->size || destination->property.relocatable) {
            return 0;
        }
    }
    return 1;
}

// Replaces everything the destination holds and keeps the source's references valid in it. With an
// empty slot it creates a clone. On failure the destination may already be reset or partly filled.
int REDAInlineMemory_copy(struct REDAInlineMemory **destinationSlot,
                          const struct REDAInlineMemory *source) {
    if (*destinationSlot == NULL) {
        *destinationSlot = REDAInlineMemory_clone(source);
        return *destinationSlot != NULL;
    }
    if (!REDAInlineMemory_reset(*destinationSlot)) {
        return 0;
    }
    const int64_t sourceSpace = referenceSpace(source);
    if ((*destinationSlot)->property.relocatable &&
        referenceSpace(*destinationSlot) < sourceSpace) {
        if (sourceSpace - kHeader > 0x7FFFFFF0) {
            return 0;
        }
        // Reserving the source's whole space and giving it back at once forces the destination to
        // relocate to a sufficient size, after which it is one free block again. The slot may have
        // changed, so it is read again below.
        REDAInlineMemBlock *grow = REDAInlineMemory_reserveBlockGeneral(
            destinationSlot, (int)(sourceSpace - kHeader), 1, 0);
        if (grow == NULL || !REDAInlineMemBlock_returnBlock(grow)) {
            return 0;
        }
    }
    REDAInlineMemory *destination = *destinationSlot;
    if (REDAInlineMemory_directlyCopyable(destination, source)) {
        return REDAInlineMemory_fastCopy(destination, source);
    }

    // Rebuild block by block, so that each source reference lands on a
    // destination block of the same reference.
    const bool relocatable = destination->property.relocatable != 0;
    REDAInlineMemory *walk = (REDAInlineMemory *)source;
    int32_t reference = source->baseReference;
    REDAInlineMemory *current = destination;
    for (REDAInlineMemBlock *b = REDAInlineMemory_getNextGlobalBlockI(&walk, NULL, 1); b != NULL;
         b = REDAInlineMemory_getNextGlobalBlockI(&walk, b, 0)) {
        const Words *sw = (const Words *)b;
        const bool lastOfSource =
            walk->extension == NULL && offsetOf(walk, b) + sw->size > walk->size - kMinBlock;
        // Taking off the head gives back the same block size: a source block of 24 asks for 16
        // bytes, and 16 + 15 rounds down to 24. Free source blocks are reserved as well, to hold
        // their place.
        REDAInlineMemBlock *d =
            REDAInlineMemory_reserveBlockGeneral(destinationSlot, sw->size - 8, 0, !relocatable);
        if (d == NULL || *destinationSlot != destination) {
            return 0;
        }
        const Words *dw = (const Words *)d;
        REDAInlineMemory *owner = (REDAInlineMemory *)(d + dw->word0);
        if (owner != current) {
            // Regions passed over take no more blocks; the one reached
            // continues the numbering.
            for (REDAInlineMemory *r = current; r != owner && r != NULL; r = r->extension) {
                // Emptying the free list keeps later blocks out of regions already left behind,
                // which would break the ascending order of references.
                r->firstFree = kNone;
                r->largeFreeHint = 0;
            }
            current = owner;
            // Chosen so that this first block in the region gets exactly the running reference of
            // its source block.
            owner->baseReference = reference - (offsetOf(owner, d) - kHeader);
        }
        // A different size would shift all later references. Only the last block may be larger,
        // where a relocatable destination leaves a small remainder attached to it.
        if (dw->size != sw->size && !(relocatable && lastOfSource && dw->size > sw->size)) {
            return 0;
        }
        // Free source blocks are not copied, since what follows their head is list data and not
        // user content.
        if (sw->word0 < 0 && sw->size > 8) {
            memcpy(d + 8, b + 8, (size_t)(sw->size - 8));
        }
        reference += sw->size;
    }

    // Give back the blocks that stand for free source blocks.
    walk = (REDAInlineMemory *)source;
    reference = source->baseReference;
    // This needs its own pass: a placeholder returned during the first one would be free for the
    // next reservation, which would then land on the wrong reference.
    for (REDAInlineMemBlock *b = REDAInlineMemory_getNextGlobalBlockI(&walk, NULL, 1); b != NULL;
         b = REDAInlineMemory_getNextGlobalBlockI(&walk, b, 0)) {
        const Words *sw = (const Words *)b;
        const int32_t ref = walk->baseReference + offsetOf(walk, b) - kHeader;
        REDAInlineMemory *owner = NULL;
        REDAInlineMemBlock *d = REDAInlineMemory_getBlockFromReference(&owner, destination, ref);
        // Every source block must have a reserved counterpart at the same reference before it may
        // be kept or returned.
        if (d == NULL || ((const Words *)d)->word0 >= 0) {
            return 0;
        }
        if (sw->word0 >= 0 && !REDAInlineMemBlock_returnBlock(d)) {
            return 0;
        }
    }
    return 1;
}

struct REDAInlineMemory *REDAInlineMemory_relocate(struct REDAInlineMemory *region, int newSize,
                                                   int deleteOld) {
    REDAInlineMemory *moved = newRegionLike(region, newSize);
    if (moved == NULL) {
        return NULL;
    }
    // On failure the old region is left alone and the new one is deleted, so the caller can go on
    // using what it had.
    if (!REDAInlineMemory_copy(&moved, region)) {
        REDAInlineMemoryLog_exception(&REDA_LOG_INLINE_MEMORY_RELOCATION_FAILED);
        REDAInlineMemory_delete(moved);
        return NULL;
    }
    if (deleteOld) {
        REDAInlineMemory_delete(region);
    }
    return moved;
}

struct REDAInlineMemory *REDAInlineMemory_clone(const struct REDAInlineMemory *region) {
    // Keeps the original, which is only read despite the cast. The size is that of the first
    // region; copying adds the extensions.
    return REDAInlineMemory_relocate((struct REDAInlineMemory *)region, region->size, 0);
}

void REDAInlineMemory_printToFile(const struct REDAInlineMemory *region, FILE *file) {
    char line[256];
    for (const REDAInlineMemory *r = region; r != NULL; r = r->extension) {
        MOXOsapiUtility_snprintf(line, sizeof(line), "\nM[%d,[%d-%d)] ", r->size, r->baseReference,
                                 r->baseReference + referenceLength(r));
        fputs(line, file);
        int32_t nextBlock = kHeader;
        const auto *bytes = (const unsigned char *)r;
        for (int32_t i = 0; i < r->size; ++i) {
            // Block headings depend on plausible sizes. Once one is damaged no further heading
            // appears in that region, but the raw dump runs on to its end.
            if (i == nextBlock && plausibleBlock(r, i)) {
                const Words *w = at(r, i);
                if (w->word0 < 0) {
                    // Shows the block's reference and its usable size without the head.
                    MOXOsapiUtility_snprintf(line, sizeof(line), "\n    B[%d,%d] ",
                                             r->baseReference + i - kHeader, w->size - 8);
                } else {
                    MOXOsapiUtility_snprintf(line, sizeof(line), "\n      ");
                }
                fputs(line, file);
                nextBlock = i + w->size;
            }
            if ((i & 3) == 0) {
                int32_t word;
                // Region sizes are multiples of 8, so a full word is left at each multiple of 4.
                memcpy(&word, bytes + i, sizeof(word));
                MOXOsapiUtility_snprintf(line, sizeof(line), "|(%d) ", word);
                fputs(line, file);
            }
            MOXOsapiUtility_snprintf(line, sizeof(line), "%02X ", bytes[i]);
            fputs(line, file);
        }
    }
    fputs("\n", file);
}

void REDAInlineMemory_print(const struct REDAInlineMemory *region) {
    REDAInlineMemory_printToFile(region, stdout);
}

} // extern "C"
