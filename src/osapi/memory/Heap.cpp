// The tracked heap: zero-filled blocks from the system allocator, with a kind
// header while monitoring is on and always for aligned buffers.
//
// Blocks with a header are also kept in a process-wide set of live blocks, so
// that a release or reallocation never reads the header of memory that is not
// (or no longer) a live block of ours: a released block's header went back to
// the system allocator with it. A short ring of recently released blocks lets
// a repeated release be reported as the double free it most likely is.
#include "memory/Heap.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>

static_assert(sizeof(MOXOsapiHeapHeader) == 24, "the header is 24 bytes");
static_assert(offsetof(MOXOsapiHeapHeader, systemBlock) == 8);
static_assert(offsetof(MOXOsapiHeapHeader, blockInfo) == 16);

extern "C" {
PAVO_EXPORT int MOXOsapiHeap_g_isMonitoringEnabled = 0;
const struct MOXOsapiHeapMonitorHooksI *MOXOsapiHeap_g_monitorHooks = nullptr;
}

namespace {

constexpr size_t kHeaderSize = sizeof(MOXOsapiHeapHeader);
constexpr size_t kMinAlignment = 16;

// Relaxed atomics: well-defined under concurrent use, as cheap as plain words.
// The count needs to be exact before the library allocates from several
// threads (while monitoring can still be enabled) and while monitoring is on
// (switching it off again checks that every block is back). Otherwise it is
// bumped by a load and a store rather than a locked read-modify-write on every
// allocation; with monitoring on, each block takes the monitor's lock anyway.
std::atomic<size_t> g_systemAlignment{16};
std::atomic<uint64_t> g_maxHeapSize{0};
std::atomic<int64_t> g_traceableCount{0};

void countTraceable(int64_t delta) {
    if (MOXOsapiHeap_g_isMonitoringEnabled) {
        g_traceableCount.fetch_add(delta, std::memory_order_relaxed);
        return;
    }
    g_traceableCount.store(g_traceableCount.load(std::memory_order_relaxed) + delta,
                           std::memory_order_relaxed);
}

#define HEAP_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_HEAP

bool isValidKind(uint32_t kind) {
    return (kind & MOX_OSAPI_HEAP_KIND_PREFIX_MASK) == MOX_OSAPI_HEAP_KIND_PREFIX;
}

unsigned int blockId(const void *systemBlock) {
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(systemBlock));
}

MOXOsapiHeapHeader *headerOf(void *user) {
    return reinterpret_cast<MOXOsapiHeapHeader *>(static_cast<unsigned char *>(user) - kHeaderSize);
}

// ---- the set of live blocks with header -------------------------------------

struct RecentRelease {
    uintptr_t user;
    uintptr_t system;
};

constexpr uintptr_t kEmptySlot = 0;
constexpr uintptr_t kDeletedSlot = 1;
constexpr unsigned kRecentCount = 64;

struct BlockSet {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    uintptr_t *slots = nullptr; // open addressing, capacity a power of two
    size_t capacity = 0;
    size_t used = 0; // live plus deleted slots
    size_t live = 0;
    RecentRelease recent[kRecentCount] = {};
    unsigned nextRecent = 0;
    // How many entries of recent fall in each bucket of their address's
    // hash: a bucket at 0 spares the walk of recent for an address.
    uint8_t recentInBucket[256] = {};
};

BlockSet g_blocks;

// Steps named Locked run with g_blocks.mutex held, taken through a
// pavo::osapi::PthreadMutexGuard (a failure is not logged: logging allocates).
using BlockSetLock = pavo::osapi::PthreadMutexGuard<>;

size_t recentBucket(uintptr_t key) {
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 56);
}

void forgetRecentLocked(RecentRelease &r) {
    if (r.user != 0) {
        --g_blocks.recentInBucket[recentBucket(r.user)];
        r = RecentRelease{};
    }
}

size_t slotHash(uintptr_t key, size_t capacity) {
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 17) & (capacity - 1);
}

// Index of key, or of the slot where it would go; the set is never full.
size_t findSlot(uintptr_t key, bool *found) {
    size_t i = slotHash(key, g_blocks.capacity);
    size_t firstDeleted = SIZE_MAX;
    for (;;) {
        uintptr_t v = g_blocks.slots[i];
        if (v == key) {
            *found = true;
            return i;
        }
        if (v == kEmptySlot) {
            *found = false;
            return firstDeleted != SIZE_MAX ? firstDeleted : i;
        }
        if (v == kDeletedSlot && firstDeleted == SIZE_MAX)
            firstDeleted = i;
        i = (i + 1) & (g_blocks.capacity - 1);
    }
}

// Makes room for one more entry; false when no memory could be had.
bool reserveSlotLocked() {
    if (g_blocks.capacity != 0 && (g_blocks.used + 1) * 4 <= g_blocks.capacity * 3)
        return true;
    size_t capacity = 64;
    while (capacity < (g_blocks.live + 1) * 4)
        capacity *= 2;
    void *fresh = nullptr;
    // The set's own memory is the allocator's bookkeeping: no header, not counted.
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            &fresh, capacity * sizeof(uintptr_t), -1, 0, MOX_OSAPI_HEAP_HEADER_NEVER,
            "MOXOsapiHeap_mallocWithoutHeapHeader", MOX_OSAPI_HEAP_KIND_MALLOC, "uintptr_t")) {
        return false;
    }
    uintptr_t *old = g_blocks.slots;
    size_t oldCapacity = g_blocks.capacity;
    g_blocks.slots = static_cast<uintptr_t *>(fresh);
    g_blocks.capacity = capacity;
    g_blocks.used = g_blocks.live;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i] > kDeletedSlot) {
            bool found = false;
            g_blocks.slots[findSlot(old[i], &found)] = old[i];
        }
    }
    MOXOsapiHeap_freeMemoryInternal(old, MOX_OSAPI_HEAP_HEADER_NEVER, "MOXOsapiHeap_free",
                                    MOX_OSAPI_HEAP_KIND_MALLOC,
                                    static_cast<int64_t>(oldCapacity * sizeof(uintptr_t)));
    return true;
}

bool isLiveLocked(void *user) {
    if (g_blocks.live == 0)
        return false;
    bool found = false;
    findSlot(reinterpret_cast<uintptr_t>(user), &found);
    return found;
}

// Requires a reserved slot.
void insertLocked(void *user) {
    uintptr_t key = reinterpret_cast<uintptr_t>(user);
    bool found = false;
    size_t i = findSlot(key, &found);
    if (found)
        return;
    if (g_blocks.slots[i] == kEmptySlot)
        ++g_blocks.used;
    g_blocks.slots[i] = key;
    ++g_blocks.live;
    // The address is live again: it no longer names a released block.
    if (g_blocks.recentInBucket[recentBucket(key)] == 0)
        return;
    for (RecentRelease &r : g_blocks.recent) {
        if (r.user == key)
            forgetRecentLocked(r);
    }
}

void removeLocked(void *user, void *system, bool remember) {
    uintptr_t key = reinterpret_cast<uintptr_t>(user);
    bool found = false;
    size_t i = findSlot(key, &found);
    if (!found)
        return;
    g_blocks.slots[i] = kDeletedSlot;
    --g_blocks.live;
    if (remember) {
        RecentRelease &r = g_blocks.recent[g_blocks.nextRecent];
        forgetRecentLocked(r);
        r = {key, reinterpret_cast<uintptr_t>(system)};
        ++g_blocks.recentInBucket[recentBucket(key)];
        g_blocks.nextRecent = (g_blocks.nextRecent + 1) % kRecentCount;
    }
}

// Once the last block is released the table goes too, so that nothing of
// the allocator's own stays behind when the library is unloaded; the next
// block reserves a new one.
void releaseTableIfEmptyLocked() {
    if (g_blocks.live != 0 || g_blocks.slots == nullptr)
        return;
    uintptr_t *table = g_blocks.slots;
    const size_t bytes = g_blocks.capacity * sizeof(uintptr_t);
    g_blocks.slots = nullptr;
    g_blocks.capacity = 0;
    g_blocks.used = 0;
    MOXOsapiHeap_freeMemoryInternal(table, MOX_OSAPI_HEAP_HEADER_NEVER, "MOXOsapiHeap_free",
                                    MOX_OSAPI_HEAP_KIND_MALLOC, static_cast<int64_t>(bytes));
}

// The system block of a recently released block at user, or NULL.
void *recentlyReleasedLocked(void *user) {
    uintptr_t key = reinterpret_cast<uintptr_t>(user);
    if (g_blocks.recentInBucket[recentBucket(key)] == 0)
        return nullptr;
    for (const RecentRelease &r : g_blocks.recent) {
        if (r.user == key)
            return reinterpret_cast<void *>(r.system);
    }
    return nullptr;
}

// ---- sizes ------------------------------------------------------------------

bool addSize(size_t a, size_t b, size_t *sum) {
    return !__builtin_add_overflow(a, b, sum);
}

// Reads the data-segment limit on first use; 0 when it cannot be read.
uint64_t heapLimit() {
    uint64_t limit = g_maxHeapSize.load(std::memory_order_relaxed);
    if (limit != 0)
        return limit;
    struct rlimit rl;
    if (getrlimit(RLIMIT_DATA, &rl) != 0)
        return 0;
    limit = static_cast<uint64_t>(rl.rlim_cur);
    if (limit == 0)
        limit = 1; // a limit of 0 bytes must not read as "not yet known"
    g_maxHeapSize.store(limit, std::memory_order_relaxed);
    return limit;
}

void warnExceedsHeap(uint64_t size, uint64_t limit) {
    MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_EXCEED_HEAP_FAILURE_uu,
                     static_cast<unsigned int>(size), static_cast<unsigned int>(limit));
}

// The first multiple of alignment at or after address.
uintptr_t alignUp(uintptr_t address, size_t alignment) {
    uintptr_t rest = address % alignment;
    return rest == 0 ? address : address + (alignment - rest);
}

void writeHeader(void *user, void *system, uint32_t kind) {
    MOXOsapiHeapHeader *h = headerOf(user);
    h->kind = kind;
    h->systemBlock = system;
    h->blockInfo = nullptr;
}

void monitorNewBlock(void *user, size_t size, const char *functionName, const char *typeName) {
    const MOXOsapiHeapMonitorHooksI *hooks = MOXOsapiHeap_g_monitorHooks;
    if (hooks != nullptr && MOXOsapiHeap_g_isMonitoringEnabled)
        hooks->newBlock(headerOf(user), user, size, functionName, typeName);
}

void monitorRelease(void *user) {
    const MOXOsapiHeapMonitorHooksI *hooks = MOXOsapiHeap_g_monitorHooks;
    if (hooks != nullptr && headerOf(user)->blockInfo != nullptr)
        hooks->releaseBlock(headerOf(user), user);
}

void monitorAddBytes(int64_t delta) {
    const MOXOsapiHeapMonitorHooksI *hooks = MOXOsapiHeap_g_monitorHooks;
    if (hooks != nullptr)
        hooks->addBytes(delta);
}

// Resizes the headered block at *pointer; the caller holds the block-set lock.
int reallocateWithHeaderLocked(void **pointer, size_t size, size_t alignment, size_t blockSize,
                               const char *functionName, uint32_t kind, const char *typeName) {
    void *oldUser = *pointer;
    uint32_t foundKind = isLiveLocked(oldUser) ? headerOf(oldUser)->kind : 0;
    if (!isValidKind(foundKind)) {
        void *system = isLiveLocked(oldUser) ? headerOf(oldUser)->systemBlock
                                             : static_cast<void *>(headerOf(oldUser));
        MOXOsapiLog_exception(HEAP_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_REALLOC_Xss,
                              blockId(system), MOXOsapiHeap_allocKind2FcnName(kind),
                              MOXOsapiHeap_allocKind2FcnName(foundKind));
        return 0;
    }
    if (!reserveSlotLocked()) {
        MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_MALLOC_FAILURE_d,
                         static_cast<unsigned int>(size));
        return 0;
    }
    MOXOsapiHeapHeader *oldHeader = headerOf(oldUser);
    void *oldSystem = oldHeader->systemBlock;
    size_t oldOffset = static_cast<size_t>(reinterpret_cast<unsigned char *>(oldHeader) -
                                           static_cast<unsigned char *>(oldSystem));
    void *fresh = realloc(oldSystem, blockSize);
    if (fresh == nullptr) {
        MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_MALLOC_FAILURE_d,
                         static_cast<unsigned int>(size));
        MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_SYSTEM_FAILURE_d, errno);
        return 0;
    }
    // The old block is gone from here on; its monitoring record goes with it.
    // The header moved with the contents; the hook only does arithmetic on the
    // old addresses it finds there.
    removeLocked(oldUser, nullptr, false);
    unsigned char *base = static_cast<unsigned char *>(fresh);
    MOXOsapiHeapHeader *moved = reinterpret_cast<MOXOsapiHeapHeader *>(base + oldOffset);
    if (MOXOsapiHeap_g_monitorHooks != nullptr && moved->blockInfo != nullptr)
        MOXOsapiHeap_g_monitorHooks->releaseBlock(moved, oldUser);
    uintptr_t user = alignUp(reinterpret_cast<uintptr_t>(base) + kHeaderSize, alignment);
    size_t newOffset = static_cast<size_t>(user - kHeaderSize - reinterpret_cast<uintptr_t>(base));
    if (reinterpret_cast<uintptr_t>(fresh) % g_systemAlignment.load() != 0 &&
        newOffset + kHeaderSize + size > blockSize) {
        // Only a system allocator with a weaker alignment than assumed gets
        // here: move the contents to a block with room for any alignment.
        size_t roomy = 0;
        if (!addSize(blockSize, alignment, &roomy) ||
            (base = static_cast<unsigned char *>(calloc(1, roomy))) == nullptr) {
            MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_MALLOC_FAILURE_d,
                             static_cast<unsigned int>(size));
            // Keep the contents reachable where they are; the header stays valid.
            insertLocked(static_cast<unsigned char *>(fresh) + oldOffset + kHeaderSize);
            headerOf(static_cast<unsigned char *>(fresh) + oldOffset + kHeaderSize)->systemBlock =
                fresh;
            *pointer = static_cast<unsigned char *>(fresh) + oldOffset + kHeaderSize;
            return 0;
        }
        user = alignUp(reinterpret_cast<uintptr_t>(base) + kHeaderSize, alignment);
        newOffset = static_cast<size_t>(user - kHeaderSize - reinterpret_cast<uintptr_t>(base));
        memcpy(base + newOffset, static_cast<unsigned char *>(fresh) + oldOffset,
               blockSize - oldOffset < kHeaderSize + size ? blockSize - oldOffset
                                                          : kHeaderSize + size);
        free(fresh);
        blockSize = roomy;
        oldOffset = newOffset;
    }
    if (newOffset != oldOffset) {
        size_t far = newOffset > oldOffset ? newOffset : oldOffset;
        size_t moved = kHeaderSize + size;
        if (far + moved > blockSize)
            moved = blockSize - far;
        memmove(base + newOffset, base + oldOffset, moved);
    }
    void *userAddress = reinterpret_cast<void *>(user);
    writeHeader(userAddress, base, kind);
    insertLocked(userAddress);
    monitorNewBlock(userAddress, size, functionName, typeName);
    *pointer = userAddress;
    return 1;
}

} // namespace

extern "C" {

int64_t MOXOsapiHeap_getTraceableCountI(void) {
    return g_traceableCount.load();
}

void MOXOsapiHeap_resetLimitI(void) {
    g_maxHeapSize.store(0);
}

namespace {
// Per thread, so that a test arms it for its own calls only.
thread_local int64_t g_failureCountdown = 0;
} // namespace

void MOXOsapiHeap_setFailureCountdownI(int64_t n) {
    g_failureCountdown = n < 0 ? 0 : n;
}

int64_t MOXOsapiHeap_getFailureCountdownI(void) {
    return g_failureCountdown;
}

int MOXOsapiHeap_reallocateMemoryInternal(void **pointer, size_t size, int alignment,
                                          int reallocate, int headerMode, const char *functionName,
                                          uint32_t kind, const char *typeName) {
    if (g_failureCountdown > 0 && --g_failureCountdown == 0) {
        return 0;
    }
    bool withHeader =
        headerMode == MOX_OSAPI_HEAP_HEADER_ALWAYS ||
        (headerMode == MOX_OSAPI_HEAP_HEADER_WHEN_MONITORED && MOXOsapiHeap_g_isMonitoringEnabled);
    if (pointer == nullptr) {
        MOXOsapiLog_exception(HEAP_SUBMODULE, &MOX_LOG_ANY_s,
                              "NULL pointer passed as output parameter.");
        return 0;
    }
    bool resize = reallocate && *pointer != nullptr;
    if (alignment != MOX_OSAPI_HEAP_ALIGNMENT_DEFAULT && !withHeader) {
        MOXOsapiLog_exception(HEAP_SUBMODULE, &MOX_LOG_ANY_s,
                              "Invalid memory request: aligned allocation also requires a header.");
        return 0;
    }
    size_t align = alignment >= static_cast<int>(kMinAlignment) ? static_cast<size_t>(alignment)
                                                                : kMinAlignment;
    size_t blockSize = size;
    if (withHeader && !addSize((align + kHeaderSize - 1) / align * align, size, &blockSize)) {
        warnExceedsHeap(size, heapLimit());
        return 0;
    }
    uint64_t limit = heapLimit();
    if (limit == 0) {
        MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_GETRLIMIT_FAILURE);
        return 0;
    }
    // No block can exceed PTRDIFF_MAX; such sizes come from overflowed
    // arithmetic (the array forms saturate to SIZE_MAX) and stop here.
    if (blockSize > limit || blockSize > static_cast<size_t>(PTRDIFF_MAX)) {
        warnExceedsHeap(blockSize, limit);
        return 0;
    }

    for (;;) {
        size_t systemAlignment = g_systemAlignment.load(std::memory_order_relaxed);
        size_t requestSize = blockSize;
        if (align > systemAlignment &&
            !addSize(blockSize, align % systemAlignment == 0 ? align - systemAlignment : align - 1,
                     &requestSize)) {
            warnExceedsHeap(blockSize, limit);
            return 0;
        }
        if (resize && withHeader) {
            BlockSetLock lock(&g_blocks.mutex);
            return reallocateWithHeaderLocked(pointer, size, align, requestSize, functionName, kind,
                                              typeName);
        }
        void *system = resize ? realloc(*pointer, requestSize) : calloc(1, requestSize);
        if (system == nullptr) {
            MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_MALLOC_FAILURE_d,
                             static_cast<unsigned int>(size));
            MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_SYSTEM_FAILURE_d, errno);
            return 0;
        }
        if (!resize && reinterpret_cast<uintptr_t>(system) % systemAlignment != 0 &&
            systemAlignment > 1) {
            MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_MALLOC_WRONG_ALIGNMENT_dd,
                             static_cast<int>(systemAlignment),
                             static_cast<int>(systemAlignment / 2));
            free(system);
            g_systemAlignment.store(systemAlignment / 2, std::memory_order_relaxed);
            continue;
        }
        if (!withHeader) {
            if (headerMode == MOX_OSAPI_HEAP_HEADER_NEVER)
                monitorAddBytes(static_cast<int64_t>(size));
            *pointer = system;
        } else {
            void *user = reinterpret_cast<void *>(
                alignUp(reinterpret_cast<uintptr_t>(system) + kHeaderSize, align));
            writeHeader(user, system, kind);
            {
                BlockSetLock lock(&g_blocks.mutex);
                if (!reserveSlotLocked()) {
                    free(system);
                    MOXOsapiLog_warn(HEAP_SUBMODULE, &MOX_LOG_MALLOC_FAILURE_d,
                                     static_cast<unsigned int>(size));
                    return 0;
                }
                insertLocked(user);
            }
            monitorNewBlock(user, size, functionName, typeName);
            *pointer = user;
        }
        if (!resize && headerMode != MOX_OSAPI_HEAP_HEADER_NEVER)
            countTraceable(1);
        return 1;
    }
}

void MOXOsapiHeap_freeMemoryInternal(void *pointer, int headerMode, const char *functionName,
                                     uint32_t kind, int64_t size) {
    if (pointer == nullptr)
        return;
    if (headerMode == MOX_OSAPI_HEAP_HEADER_NEVER) {
        if (size > 0)
            monitorAddBytes(-size);
        free(pointer);
        return;
    }
    if (headerMode == MOX_OSAPI_HEAP_HEADER_WHEN_MONITORED && !MOXOsapiHeap_g_isMonitoringEnabled) {
        free(pointer);
        countTraceable(-1);
        return;
    }
    void *system = nullptr;
    {
        BlockSetLock lock(&g_blocks.mutex);
        uint32_t found = isLiveLocked(pointer) ? headerOf(pointer)->kind : 0;
        if (!isValidKind(found)) {
            void *released = found == 0 ? recentlyReleasedLocked(pointer) : nullptr;
            if (released != nullptr) {
                MOXOsapiLog_fatal(HEAP_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_DOUBLE_FREE_Xs,
                                  blockId(released), functionName);
            } else {
                void *id = found != 0 ? headerOf(pointer)->systemBlock
                                      : static_cast<void *>(headerOf(pointer));
                MOXOsapiLog_fatal(HEAP_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_FREE_Xss,
                                  blockId(id), MOXOsapiHeap_allocKind2FcnName(kind),
                                  MOXOsapiHeap_allocKind2FcnName(found));
            }
            return;
        }
        MOXOsapiHeapHeader *h = headerOf(pointer);
        h->kind = MOX_OSAPI_HEAP_FREED_MARKER;
        system = h->systemBlock;
        removeLocked(pointer, system, true);
        releaseTableIfEmptyLocked();
    }
    monitorRelease(pointer);
    free(system);
    countTraceable(-1);
}

void *MOXOsapiHeap_malloc(size_t size) {
    void *p = nullptr;
    MOXOsapiHeap_reallocateMemoryInternal(&p, size, -1, 0, 0, "MOXOsapiHeap_malloc",
                                          MOX_OSAPI_HEAP_KIND_MALLOC, "unsigned char");
    return p;
}

void *MOXOsapiHeap_calloc(size_t count, size_t size) {
    void *p = nullptr;
    MOXOsapiHeap_reallocateMemoryInternal(&p, MOXOsapiHeap_arraySizeI(count, size), -1, 0, 0,
                                          "MOXOsapiHeap_calloc", MOX_OSAPI_HEAP_KIND_MALLOC,
                                          "unsigned char");
    return p;
}

void *MOXOsapiHeap_realloc(void *block, size_t size) {
    void *p = block;
    if (!MOXOsapiHeap_reallocateMemoryInternal(&p, size, -1, 1, 0, "MOXOsapiHeap_realloc",
                                               MOX_OSAPI_HEAP_KIND_MALLOC, "unsigned char")) {
        return nullptr;
    }
    return p;
}

void MOXOsapiHeap_free(void *block) {
    MOXOsapiHeap_freeMemoryInternal(block, 0, "MOXOsapiHeap_free", MOX_OSAPI_HEAP_KIND_MALLOC, -1);
}

void *MOXOsapiHeap_mallocWithoutHeapHeader(size_t size) {
    void *p = nullptr;
    MOXOsapiHeap_reallocateMemoryInternal(&p, size, -1, 0, MOX_OSAPI_HEAP_HEADER_NEVER,
                                          "MOXOsapiHeap_malloc", MOX_OSAPI_HEAP_KIND_MALLOC,
                                          "unsigned char");
    return p;
}

void *MOXOsapiHeap_allocateStructureFunc(size_t size) {
    void *p = nullptr;
    MOXOsapiHeap_reallocateMemoryInternal(&p, size, -1, 0, 0, "MOXOsapiHeap_allocateStructureFunc",
                                          MOX_OSAPI_HEAP_KIND_STRUCTURE, "unsigned char");
    return p;
}

void MOXOsapiHeap_freeStructureFunc(void *pointer) {
    MOXOsapiHeap_freeStructure(pointer);
}

int MOXOsapiHeap_reallocateStringFunc(char **pointer, size_t length) {
    return MOXOsapiHeap_reallocateString(pointer, length);
}

const char *MOXOsapiHeap_allocKind2FcnName(uint32_t kind) {
    switch (kind) {
    case MOX_OSAPI_HEAP_KIND_STRUCTURE:
        return "MOXOsapiHeap_allocateStructure";
    case MOX_OSAPI_HEAP_KIND_STRING:
        return "MOXOsapiHeap_allocateString";
    case MOX_OSAPI_HEAP_KIND_ARRAY:
        return "MOXOsapiHeap_allocateArray";
    case MOX_OSAPI_HEAP_KIND_BUFFER_NOT_ALIGNED:
        return "MOXOsapiHeap_allocateBufferNotAligned";
    case MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED:
        return "MOXOsapiHeap_allocateBufferAligned";
    case MOX_OSAPI_HEAP_KIND_MALLOC:
        return "MOXOsapiHeap_malloc";
    case MOX_OSAPI_HEAP_FREED_MARKER:
        return "MOXOsapiHeap_freeXXX";
    default:
        return "MOXOsapiHeap_unknownFunction";
    }
}

void *MOXOsapiHeapMemoryPerThread_getCurrent(void) {
    MOXOsapiLog_exception(HEAP_SUBMODULE, &MOX_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s,
                          "Get current memory per thread");
    return nullptr;
}

void MOXOsapiHeapMemoryPerThread_resetTss(void) {}

} // extern "C"
