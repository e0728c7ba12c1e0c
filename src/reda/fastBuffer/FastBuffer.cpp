// Fast buffer pools: buffers of one size carved from growing blocks and kept
// on a stack of free pointers, or allocated one by one in dynamic mode.
#include "reda/reda_fastBuffer.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_utility.h"
#include "reda/fastBuffer.hpp"

namespace {

// Hands out buffers of one size from a pool, either popped from a stack of free pointers or, in
// dynamic mode, allocated and freed one at a time. A get tries a short path first and falls back
// to getBufferSlow, which locks, grows an empty pool and logs; returns are split the same way.
// Growth adds a block to the storage list and replaces the stack with one that has room for every
// buffer of the pool, so a return never needs memory. Functions ending in EA take no lock
// themselves and count on the caller for it. A pool set puts several pools behind one lookup by
// size.
constexpr int kSubmodule = REDA_SUBMODULE_MASK_FAST_BUFFER;
// REDAFastBufferPool_parseTypeName strips this text and the closing parenthesis to get at the type
// name between them.
constexpr char kAlignmentPrefix[] = "MOXOsapiAlignment_getAlignmentOf(";

bool isPowerOfTwo(int v) {
    // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
    // Zero and negative values are ruled out first.
    return v > 0 && (v & (v - 1)) == 0;
}

using PoolLock = pavo::osapi::SemaphoreGuard<pavo::reda::MutexReport<kSubmodule>>;

// The pool's mutex when it has one (a pool of one thread has none); ok()
// says whether the pool may be used.
PoolLock lockPool(REDAFastBufferPool *pool) {
    return PoolLock::optional(pool->mutex);
}

const char *blockTypeName(const REDAFastBufferPool *pool) {
    return pool->typeName != nullptr ? pool->typeName : "unsigned char";
}

// Null on failure, with the logging left to the caller. What it returns is released with
// MOXOsapiHeap_freeBufferAligned, in both modes of the pool.
void *allocateAligned(size_t size, int alignment, const char *typeName) {
    void *block = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            &block, size, alignment, 0, MOX_OSAPI_HEAP_HEADER_ALWAYS,
            "MOXOsapiHeap_allocateBufferAligned", MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED, typeName)) {
        return nullptr;
    }
    return block;
}

// Next growth count after a growth of g that brought the pool to n buffers.
int32_t nextGrowth(const REDAFastBufferPoolProperty &p, int32_t g, int32_t n) {
    // Doubling is the starting point, in 64 bits so that neither this nor the product with 3 below
    // can overflow. A negative increment leaves it uncapped: after 32 buffers come 64.
    int64_t count = 2 * static_cast<int64_t>(g);
    // A positive increment is a ceiling on one growth, not the step itself: with 10, growths of 1,
    // 2, 4 and 8 are followed by 10 each time. An increment of 0 stops growth unless the maximum
    // is ignored.
    if (p.growth.increment > 0) {
        count = count < p.growth.increment ? count : p.growth.increment;
    } else if (p.growth.increment == 0 && !p.ignoreMaximal) {
        count = 0;
    }
    if (p.growth.maximal >= 0 && !p.ignoreMaximal) {
        if (n >= p.growth.maximal) {
            count = 0;
        } else {
            const int64_t room = p.growth.maximal - n;
            // When less than one and a half growths of room are left, all of it is taken at once,
            // so no small remainder is left for a last growth. With a count of 40, a room of 50
            // gives 50 and a room of 30 gives 30, but a room of 70 keeps 40.
            if (room < (3 * count) / 2) {
                count = room;
            }
        }
    }
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// Last in, first out: the buffer returned most recently goes out first. Null means the stack is
// empty, which is the caller's cue to grow the pool or give up.
void *popFreeEA(REDAFastBufferPool *pool) {
    if (pool->freeCount <= 0) {
        return nullptr;
    }
    return pool->freeStack[--pool->freeCount];
}

} // namespace

extern "C" {

// These counters belong to no single pool. REDAFastBuffer_statGet copies them and
// REDAFastBuffer_statReset zeroes them, one by one and without a lock, so a new counter has to be
// added to both.
uint64_t REDAFastBufferStat_HEAP_MEM_CURRENT_USE = 0;
uint64_t REDAFastBufferStat_HEAP_MEM_HIGH_WATERMARK = 0;
uint64_t REDAFastBufferStat_HEAP_MEM_LOW_WATERMARK = 0;
int32_t REDAFastBufferStat_HEAP_MEM_ALLOC_COUNT = 0;
int32_t REDAFastBufferStat_HEAP_MEM_FREE_COUNT = 0;
uint64_t REDAFastBufferStat_FB_MEM_CURRENT_USE = 0;
uint64_t REDAFastBufferStat_FB_MEM_HIGH_WATERMARK = 0;
uint64_t REDAFastBufferStat_FB_MEM_LOW_WATERMARK = 0;
int32_t REDAFastBufferStat_FB_MEM_GET_COUNT = 0;
int32_t REDAFastBufferStat_FB_MEM_RETURN_COUNT = 0;

int REDAFastBufferPoolProperty_isConsistent(const struct REDAFastBufferPoolProperty *p) {
    if (p->growth.initial < 0) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "propertyIn->growth.initial < 0");
        return 0;
    }
    // A negative maximum means no limit and passes this check with any initial count.
    if (p->growth.maximal >= 0 && p->growth.maximal < p->growth.initial) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "exceeded max entries");
        return 0;
    }
    // Without an increment the pool can never go beyond its initial count, so the maximum has to
    // say the same: initial 32 with maximum 32 passes, while 64 or a negative maximum is refused.
    if (p->growth.increment == 0 && p->growth.maximal != p->growth.initial) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_PRECONDITION_TEMPLATE,
                                   "propertyIn->growth.increment == 0 && "
                                   "propertyIn->growth.maximal (%d) != "
                                   "propertyIn->growth.initial (%d)",
                                   p->growth.maximal, p->growth.initial);
        return 0;
    }
    return 1;
}

// Bit 0 of flags decides who owns the result. When clear, the caller's own pointer comes back and
// must outlive its use; when set, the result is a new heap string, or null if the text has another
// form or memory runs out. REDAFastBufferPool_delete tests the same bit before freeing the name.
char *REDAFastBufferPool_parseTypeName(const char *text, int flags) {
    if (text == nullptr) {
        return nullptr;
    }
    if ((flags & 1) == 0) {
        return const_cast<char *>(text);
    }
    const size_t prefixLength = sizeof(kAlignmentPrefix) - 1;
    const size_t length = std::strlen(text);
    if (length <= prefixLength || std::strncmp(text, kAlignmentPrefix, prefixLength) != 0 ||
        text[length - 1] != ')') {
        return nullptr;
    }
    const char *inner = MOXOsapiUtility_strTrimStart(text + prefixLength);
    // For the prefix followed by "int)" the text is 37 characters long and the prefix 33, so the
    // length is 36 - 33 = 3. Leading blanks after the parenthesis have been skipped already and do
    // not count.
    const size_t innerLength = static_cast<size_t>((text + length - 1) - inner);
    if (inner > text + length - 1) {
        return nullptr;
    }
    auto *name = static_cast<char *>(MOXOsapiHeap_malloc(innerLength + 1));
    if (name == nullptr) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(innerLength));
        return nullptr;
    }
    if (MOXOsapiUtility_strncpy(name, static_cast<unsigned int>(innerLength), inner,
                                static_cast<unsigned int>(innerLength)) == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "typeName");
        MOXOsapiHeap_free(name);
        return nullptr;
    }
    return name;
}

// Adds nextGrowthCount buffers to a pool that has none free. Everything that can fail happens on
// local owners before the pool is touched, so a return of 0 leaves it as it was and a later get
// can try again.
int REDAFastBufferPool_growEmptyPoolEA(struct REDAFastBufferPool *self) {
    const int32_t g = self->nextGrowthCount;
    // A count of 0 comes from nextGrowth once the pool may not grow any more, and it stays that
    // way. The second test keeps bufferCount + g within an int32_t.
    if (g <= 0 || g > INT32_MAX - self->bufferCount) {
        return 0;
    }
    const int32_t n = self->bufferCount + g;

    // Freed in reverse order on a failure: the stack, the block, the node.
    pavo::osapi::OwnedStructure<REDAFastBufferPoolStorage> node;
    if (!MOXOsapiHeap_allocateStructure(node.out(), struct REDAFastBufferPoolStorage)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAFastBufferPoolStorage)));
        return 0;
    }
    // The product is formed in 64 bits and compared with SIZE_MAX, because where size_t has 32
    // bits the cast would cut it down to a block that is too small.
    const unsigned long long bytes =
        static_cast<unsigned long long>(g) * static_cast<unsigned long long>(self->bufferSize);
    pavo::osapi::OwnedAlignedBuffer<char> block(static_cast<char *>(
        bytes > SIZE_MAX ? nullptr
                         : allocateAligned(static_cast<size_t>(bytes), self->bufferAlignment,
                                           blockTypeName(self))));
    if (!block) {
        REDALog_exception(kSubmodule, &REDA_LOG_FAST_BUFFER_ALLOCATE_BUFFERS_FAILURE_ddd, bytes, g,
                          self->bufferSize);
        return 0;
    }
    pavo::osapi::OwnedArray<void *> stack;
    // Sized for all n buffers, not just the g new ones, since those now in use will come back onto
    // this stack as well.
    if (!MOXOsapiHeap_allocateArray(stack.out(), n, void *)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n,
                          static_cast<int>(sizeof(void *)));
        return 0;
    }
    // For pooled buffers the initializer runs here, once per buffer, and not on each get; a buffer
    // that is reused keeps what its last user left in it.
    if (self->bufferInitializeFnc != nullptr) {
        for (int32_t i = 0; i < g; ++i) {
            if (!self->bufferInitializeFnc(block.get() + static_cast<size_t>(i) * self->bufferSize,
                                           self->bufferInitializeParam)) {
                REDALog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "newly allocated buffer");
                if (self->bufferFinalizeFnc != nullptr) {
                    // The failed buffer itself is not finalized, only those before it, in reverse:
                    // a failure at index 2 finalizes 1 and then 0. Changing the outer loop's index
                    // is harmless because the function returns right after.
                    while (i-- > 0) {
                        self->bufferFinalizeFnc(block.get() +
                                                    static_cast<size_t>(i) * self->bufferSize,
                                                self->bufferFinalizeParam);
                    }
                }
                return 0;
            }
        }
    }
    // Entry 0 is the highest buffer, the top the lowest: buffers go out in
    // ascending address order. The pool only grows when no buffer is free.
    for (int32_t i = 0; i < g; ++i) {
        // With g = 4 and buffers of 16 bytes the entries hold offsets 48, 32, 16 and 0, and the
        // first pop takes offset 0.
        stack.get()[i] = block.get() + static_cast<size_t>(g - 1 - i) * self->bufferSize;
    }
    // From here on nothing can fail. The owners give up the block, the node and the stack as the
    // pool takes them over.
    node->block = block.release();
    node->next = self->storage;
    self->storage = node.release();
    self->bufferCount = n;
    // The old stack can be dropped without copying only because it is empty; called with free
    // buffers left, this would lose them.
    MOXOsapiHeap_freeArray(self->freeStack);
    self->freeStack = stack.release();
    self->freeCount = g;
    self->nextGrowthCount = nextGrowth(self->property, g, n);
    return 1;
}

// Creates a pool with its initial buffers, or returns null after logging the reason. The property
// is copied, so the caller may discard it; the callback parameters are kept as pointers and must
// stay valid as long as the pool uses them.
struct REDAFastBufferPool *REDAFastBufferPool_newWithParams(
    int bufferSize, int bufferAlignment, REDAFastBufferPoolBufferInitializeFunction initializeFnc,
    void *initializeParam, REDAFastBufferPoolBufferFinalizeFunction finalizeFnc,
    void *finalizeParam, const struct REDAFastBufferPoolProperty *propertyIn, const char *typeName,
    int typeNameIsAlignmentText) {
    if (bufferSize < 1) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "bufferSize < 1");
        return nullptr;
    }
    if (!isPowerOfTwo(bufferAlignment)) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "invalid bufferAlignment");
        return nullptr;
    }
    if (propertyIn == nullptr || !REDAFastBufferPoolProperty_isConsistent(propertyIn)) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "inconsistent property");
        return nullptr;
    }
    // Zeroing happens on a get, after initialization, and would wipe out what the initializer had
    // set up, so the two exclude each other.
    if (initializeFnc != nullptr && propertyIn->zeroBufferContent != 0) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "bufferInitializeFnc != NULL && propertyIn->zeroBufferContent != 0");
        return nullptr;
    }
    // Deleted on a failure below: a pool not filled in yet has nothing else to free.
    pavo::osapi::HeapOwner<REDAFastBufferPool, REDAFastBufferPool_delete> pool;
    if (!MOXOsapiHeap_allocateStructure(pool.out(), struct REDAFastBufferPool)) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
        return nullptr;
    }
    pool->property = *propertyIn;
    // Rounding up to a multiple of the alignment keeps every buffer of a block aligned, not just
    // the first: 20 bytes at alignment 8 become (20 + 7) / 8 * 8 = 24. The sum is taken in 64
    // bits, and a result beyond INT32_MAX is refused below.
    const int64_t aligned =
        ((static_cast<int64_t>(bufferSize) + bufferAlignment - 1) / bufferAlignment) *
        bufferAlignment;
    if (aligned < 1 || aligned > INT32_MAX) {
        REDALog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
            "Buffer size %d aligned to %d bytes is less than 1.", bufferSize, bufferAlignment);
        return nullptr;
    }
    pool->bufferSize = static_cast<int32_t>(aligned);
    pool->bufferAlignment = bufferAlignment;
    pool->bufferInitializeFnc = initializeFnc;
    pool->bufferInitializeParam = initializeParam;
    pool->bufferFinalizeFnc = finalizeFnc;
    pool->bufferFinalizeParam = finalizeParam;
    // With an initial count of 0 nothing is allocated now and the first growth is of one buffer; a
    // growth count of 0 would make REDAFastBufferPool_growEmptyPoolEA refuse.
    pool->nextGrowthCount = propertyIn->growth.initial > 0 ? propertyIn->growth.initial : 1;
    pool->typeNameIsAlignmentText = typeNameIsAlignmentText;
    // The name only labels heap allocations, so it is kept just while heap monitoring is on.
    // Failing to parse it does not fail the creation; a fallback label is used instead.
    if (typeName != nullptr && MOXOsapiHeap_g_isMonitoringEnabled) {
        pool->typeName = REDAFastBufferPool_parseTypeName(typeName, typeNameIsAlignmentText);
    }
    if (propertyIn->multiThreadedAccess) {
        pool->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (pool->mutex == nullptr) {
            REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "mutex");
            return nullptr;
        }
    }
    // A dynamic pool gets no blocks and no stack here, whatever its initial count, since each of
    // its gets allocates a buffer.
    if (propertyIn->growth.initial > 0 && !propertyIn->dynamicAlloc &&
        !REDAFastBufferPool_growEmptyPoolEA(pool.get())) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool buffers");
        return nullptr;
    }
    return pool.release();
}

// Takes no lock, so no other thread may still be using the pool. It also serves as the cleanup of
// a creation that failed halfway, which is why each part may still be absent.
void REDAFastBufferPool_delete(struct REDAFastBufferPool *self) {
    if (self == nullptr) {
        return;
    }
    if (self->freeStack != nullptr) {
        // Only buffers on the stack are finalized. One still in use is not, although its memory
        // goes with the block below, so its holder must not touch it afterwards.
        if (self->bufferFinalizeFnc != nullptr) {
            for (int32_t i = 0; i < self->freeCount; ++i) {
                self->bufferFinalizeFnc(self->freeStack[i], self->bufferFinalizeParam);
            }
        }
        if (self->freeCount < self->bufferCount) {
            REDALog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "all buffers returned");
        }
        MOXOsapiHeap_freeArray(self->freeStack);
        // Without a stack but with a count above 0, the pool is a dynamic one with buffers still
        // out. They are in no list, so they can only be reported here and not freed.
        self->freeStack = nullptr;
    } else if (self->bufferCount > 0) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_EQUALS_FAILURE_TEMPLATE,
                                   "pool->bufferCount: expected 0, got %d", self->bufferCount);
    }
    while (self->storage != nullptr) {
        REDAFastBufferPoolStorage *node = self->storage;
        // The next pointer has to be read before the node that holds it is freed.
        self->storage = node->next;
        MOXOsapiHeap_freeBufferAligned(node->block);
        MOXOsapiHeap_freeStructure(node);
    }
    MOXOsapiSemaphore_delete(self->mutex);
    if ((self->typeNameIsAlignmentText & 1) != 0 && self->typeName != nullptr) {
        MOXOsapiHeap_free(self->typeName);
    }
    MOXOsapiHeap_freeStructure(self);
}

// The get of every case but the common one (below): checks with their
// logs, the lock, growth and dynamic mode.
[[gnu::noinline]] static void *getBufferSlow(struct REDAFastBufferPool *self, int size) {
    if (size < REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "bufferSize != REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO && bufferSize < 0");
        return nullptr;
    }
    if (!self->property.dynamicAlloc) {
        // In a pool with a stack the size is only checked against bufferSize; the caller always
        // gets a whole buffer. Asking for 10 bytes from a pool of 24 yields 24.
        if (size > self->bufferSize) {
            REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                              "bufferSize > pool->bufferSize && !pool->property.dynamicAlloc");
            return nullptr;
        }
        void *buffer = nullptr;
        {
            PoolLock lock = lockPool(self);
            if (!lock.ok()) {
                return nullptr;
            }
            buffer = popFreeEA(self);
            // A growth that succeeds adds at least one buffer and the lock is still held, so the
            // second pop cannot find the stack empty.
            if (buffer == nullptr && REDAFastBufferPool_growEmptyPoolEA(self)) {
                buffer = popFreeEA(self);
            }
        }
        // Done after the lock is released: the buffer is off the stack and belongs to this call
        // alone. All of bufferSize is cleared, whatever size was asked for.
        if (buffer != nullptr && self->property.zeroBufferContent) {
            std::memset(buffer, 0, static_cast<size_t>(self->bufferSize));
        }
        return buffer;
    }

    // Dynamic mode allocates exactly the requested size, which may exceed bufferSize; the pool's
    // own size is used only for the automatic one.
    const int wanted = size == REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO ? self->bufferSize : size;
    void *buffer = nullptr;
    const char *report = nullptr;
    {
        PoolLock lock = lockPool(self);
        if (!lock.ok()) {
            return nullptr;
        }
        const REDAFastBufferPoolProperty &p = self->property;
        // In this mode bufferCount is the number of buffers out, so it is compared with the
        // maximum directly. At the limit the result is null without a log entry.
        if (p.growth.maximal < 0 || p.ignoreMaximal || self->bufferCount < p.growth.maximal) {
            buffer =
                allocateAligned(static_cast<size_t>(wanted), self->bufferAlignment,
                                self->typeName != nullptr ? self->typeName : "unavailable type");
            if (buffer == nullptr) {
                report = "get buffer";
            } else if (self->bufferInitializeFnc != nullptr &&
                       !self->bufferInitializeFnc(buffer, self->bufferInitializeParam)) {
                MOXOsapiHeap_freeBufferAligned(buffer);
                buffer = nullptr;
                report = "init newly allocated buffer";
            } else {
                ++self->bufferCount;
            }
        }
    }
    // The message was only noted under the lock and is logged here, so that other threads do not
    // wait for the logging.
    if (report != nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, report);
    }
    if (buffer != nullptr && self->property.zeroBufferContent) {
        std::memset(buffer, 0, static_cast<size_t>(wanted));
    }
    return buffer;
}

void *REDAFastBufferPool_getBufferWithSize(struct REDAFastBufferPool *self, int size) {
    // The common case on the add and remove paths, without a frame.
    if (void *buffer = pavo::reda::poolTryGet(self, size)) {
        return buffer;
    }
    return getBufferSlow(self, size);
}

// Never grows the pool: null means no buffer is free at the moment or the lock failed. Dynamic
// pools always give null, since every get there would allocate.
void *REDAFastBufferPool_getBufferNoMalloc(struct REDAFastBufferPool *self) {
    if (self->property.dynamicAlloc) {
        return nullptr;
    }
    PoolLock lock = lockPool(self);
    return lock.ok() ? popFreeEA(self) : nullptr;
}

// The return of every case but the common one (below).
[[gnu::noinline]] static void returnBufferSlow(struct REDAFastBufferPool *self, void *buffer) {
    if (buffer == nullptr) {
        return;
    }
    if (!self->property.dynamicAlloc) {
        PoolLock lock = lockPool(self);
        if (!lock.ok()) {
            return;
        }
        // The stack holds exactly bufferCount entries: a return past that
        // would write outside it.
        if (self->freeCount >= self->bufferCount) {
            REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                              "buffer returned to a pool with no buffer out");
            return;
        }
        // Compares with the top of the stack only, which takes constant time; a second return with
        // other returns in between is not noticed by this test.
        if (self->freeCount > 0 && self->freeStack[self->freeCount - 1] == buffer) {
            REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "buffer returned twice");
            return;
        }
        self->freeStack[self->freeCount++] = buffer;
        return;
    }
    // Finalizing and freeing touch nothing shared in the pool, so they run before the lock is
    // taken. The count drops only afterwards, so a get at the same moment may be refused at the
    // maximum but cannot exceed it.
    if (self->bufferFinalizeFnc != nullptr) {
        self->bufferFinalizeFnc(buffer, self->bufferFinalizeParam);
    }
    MOXOsapiHeap_freeBufferAligned(buffer);
    PoolLock lock = lockPool(self);
    if (lock.ok()) {
        --self->bufferCount;
    }
}

void REDAFastBufferPool_returnBuffer(struct REDAFastBufferPool *self, void *buffer) {
    // The common case; the slow path logs and refuses a return past the
    // stack and one of the buffer just taken back.
    if (!pavo::reda::poolTryReturn(self, buffer)) {
        returnBufferSlow(self, buffer);
    }
}

int REDAFastBufferPool_getBufferSize(const struct REDAFastBufferPool *self) {
    return self->bufferSize;
}

int REDAFastBufferPool_getBufferCount(const struct REDAFastBufferPool *self) {
    return self->bufferCount;
}

// The pointer leads into the pool itself and is valid only until the pool is deleted.
const struct REDAFastBufferPoolProperty *
REDAFastBufferPool_getProperty(const struct REDAFastBufferPool *self) {
    return &self->property;
}

// The fields are read without the lock, so while other threads use the pool the figures may not
// match each other.
void REDAFastBufferPool_getInfo(struct REDAFastBufferPool *self,
                                struct REDAFastBufferPoolInfo *info) {
    info->pool = self;
    info->bufferSize = self->bufferSize;
    info->bufferAlignment = self->bufferAlignment;
    info->bufferCount = self->bufferCount;
    // Every buffer counted by a dynamic pool is in use. Otherwise the free ones are subtracted: 32
    // buffers with 30 on the stack leave 2.
    info->buffersInUse =
        self->property.dynamicAlloc ? self->bufferCount : self->bufferCount - self->freeCount;
    info->maximal = self->property.growth.maximal;
}

// Works from the info alone; the pool is not read, only its address is printed.
void REDAFastBufferPoolInfo_display(const struct REDAFastBufferPoolInfo *info) {
    std::printf("FastBuffer at 0x%p\n", static_cast<void *>(info->pool));
    std::printf("  Buffer Size: %d bytes\n", info->bufferSize);
    std::printf("  Buffer Alignment: %d bytes\n", info->bufferAlignment);
    std::printf("  Number of Buffers currently allocated by pool: %d buffers\n", info->bufferCount);
    std::printf("  Number of buffers currently in use by application: %d buffers\n",
                info->buffersInUse);
    std::printf("  Number of Buffers the pool can grow to: ");
    if (info->maximal < 0) {
        std::printf("unlimited\n");
    } else {
        std::printf("%d buffers\n", info->maximal);
    }
}

void REDAFastBuffer_statGet(struct REDAFastBufferStatistics *s) {
    s->heapMemCurrentUse = REDAFastBufferStat_HEAP_MEM_CURRENT_USE;
    s->heapMemHighWatermark = REDAFastBufferStat_HEAP_MEM_HIGH_WATERMARK;
    s->heapMemLowWatermark = REDAFastBufferStat_HEAP_MEM_LOW_WATERMARK;
    s->heapMemAllocCount = REDAFastBufferStat_HEAP_MEM_ALLOC_COUNT;
    s->heapMemFreeCount = REDAFastBufferStat_HEAP_MEM_FREE_COUNT;
    s->fbMemCurrentUse = REDAFastBufferStat_FB_MEM_CURRENT_USE;
    s->fbMemHighWatermark = REDAFastBufferStat_FB_MEM_HIGH_WATERMARK;
    s->fbMemLowWatermark = REDAFastBufferStat_FB_MEM_LOW_WATERMARK;
    s->fbMemGetCount = REDAFastBufferStat_FB_MEM_GET_COUNT;
    s->fbMemReturnCount = REDAFastBufferStat_FB_MEM_RETURN_COUNT;
}

void REDAFastBuffer_statReset(void) {
    REDAFastBufferStat_HEAP_MEM_CURRENT_USE = 0;
    REDAFastBufferStat_HEAP_MEM_HIGH_WATERMARK = 0;
    REDAFastBufferStat_HEAP_MEM_LOW_WATERMARK = 0;
    REDAFastBufferStat_HEAP_MEM_ALLOC_COUNT = 0;
    REDAFastBufferStat_HEAP_MEM_FREE_COUNT = 0;
    REDAFastBufferStat_FB_MEM_CURRENT_USE = 0;
    REDAFastBufferStat_FB_MEM_HIGH_WATERMARK = 0;
    REDAFastBufferStat_FB_MEM_LOW_WATERMARK = 0;
    REDAFastBufferStat_FB_MEM_GET_COUNT = 0;
    REDAFastBufferStat_FB_MEM_RETURN_COUNT = 0;
}

// Builds one pool per entry of bufferSizes, all with the same alignment and property. The sizes
// should be given in ascending order, because the lookup takes the first pool that is large
// enough; the order is not checked here.
struct REDAFastBufferPoolSet *
REDAFastBufferPoolSet_new(int poolCount, const int *bufferSizes, int bufferAlignment,
                          const struct REDAFastBufferPoolProperty *propertyIn) {
    if (poolCount < 1) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "poolCount < 1");
        return nullptr;
    }
    if (propertyIn == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "propertyIn == NULL");
        return nullptr;
    }
    for (int i = 0; i < poolCount; ++i) {
        if (bufferSizes[i] < 1) {
            REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "bufferSizes[i] < 1");
            return nullptr;
        }
    }
    if (!isPowerOfTwo(bufferAlignment)) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "invalid bufferAlignment");
        return nullptr;
    }
    pavo::osapi::HeapOwner<REDAFastBufferPoolSet, REDAFastBufferPoolSet_delete> set;
    if (!MOXOsapiHeap_allocateStructure(set.out(), struct REDAFastBufferPoolSet)) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool set");
        return nullptr;
    }
    if (!MOXOsapiHeap_allocateArray(&set->pools, poolCount, struct REDAFastBufferPool *)) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool array");
        return nullptr;
    }
    // Set before the pools are created, so that a failure partway lets
    // REDAFastBufferPoolSet_delete reach those already made. It visits all poolCount entries, so
    // the ones not filled yet have to be null.
    set->poolCount = poolCount;
    for (int i = 0; i < poolCount; ++i) {
        set->pools[i] =
            REDAFastBufferPool_newWithParams(bufferSizes[i], bufferAlignment, nullptr, nullptr,
                                             nullptr, nullptr, propertyIn, "bufferAlignment", 1);
        if (set->pools[i] == nullptr) {
            REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
            return nullptr;
        }
    }
    set->lastBufferSize = bufferSizes[poolCount - 1];
    return set.release();
}

void REDAFastBufferPoolSet_delete(struct REDAFastBufferPoolSet *self) {
    if (self == nullptr) {
        return;
    }
    if (self->pools != nullptr) {
        for (int i = 0; i < self->poolCount; ++i) {
            REDAFastBufferPool_delete(self->pools[i]);
        }
        MOXOsapiHeap_freeArray(self->pools);
    }
    MOXOsapiHeap_freeStructure(self);
}

// The first pool that fits wins, which is the smallest one if the sizes ascend: with 64, 256 and
// 1024, a request for 100 gets the pool of 256, and 2000 gets null. The comparison uses the size
// after alignment, which may exceed the one given at creation.
struct REDAFastBufferPool *REDAFastBufferPoolSet_getPool(struct REDAFastBufferPoolSet *self,
                                                         int size) {
    for (int i = 0; i < self->poolCount; ++i) {
        if (self->pools[i]->bufferSize >= size) {
            return self->pools[i];
        }
    }
    return nullptr;
}

void *REDAFastBufferPoolSet_getBuffer(struct REDAFastBufferPoolSet *self, int size) {
    REDAFastBufferPool *pool = REDAFastBufferPoolSet_getPool(self, size);
    return pool == nullptr
               ? nullptr
               : REDAFastBufferPool_getBufferWithSize(pool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO);
}

// The size has to lead to the same pool as on the get, because the buffer carries no mark of where
// it came from. With pools of 64 and 256, a buffer obtained for 100 may come back with 200 but not
// with 50. A size too large for every pool is ignored and the buffer is not taken back.
void REDAFastBufferPoolSet_returnBuffer(struct REDAFastBufferPoolSet *self, void *buffer,
                                        int size) {
    REDAFastBufferPool *pool = REDAFastBufferPoolSet_getPool(self, size);
    if (pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

} // extern "C"
