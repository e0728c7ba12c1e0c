// reda/fastBuffer.hpp: the common case of a fast buffer pool's get and
// return, inline, for owners that take and give back records on every
// sample. A pool without a lock, in normal mode: a get with a free buffer
// pops it, a return with room on the stack (and not of the buffer taken back
// last) pushes it. Every other case goes to REDAFastBufferPool_getBufferWithSize
// and REDAFastBufferPool_returnBuffer, which grow, lock, allocate, and log
// and refuse what is wrong; those two begin with the same common case.
#ifndef reda_fastBuffer_hpp
#define reda_fastBuffer_hpp

#include <cstddef>
#include <cstring>

#include "reda/reda_fastBuffer.h"

namespace pavo::reda {

// A free buffer of the pool (zeroed when the pool zeroes), or nullptr when
// the common case does not hold; size as for getBufferWithSize.
inline void *poolTryGet(REDAFastBufferPool *pool,
                        int size = REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO) {
    if (pool->mutex != nullptr || pool->freeCount <= 0 || pool->property.dynamicAlloc ||
        size < REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO || size > pool->bufferSize) {
        return nullptr;
    }
    void *buffer = pool->freeStack[--pool->freeCount];
    if (pool->property.zeroBufferContent) {
        std::memset(buffer, 0, static_cast<size_t>(pool->bufferSize));
    }
    return buffer;
}

// True when the buffer went back in the common case; false leaves the pool
// untouched.
inline bool poolTryReturn(REDAFastBufferPool *pool, void *buffer) {
    if (buffer == nullptr || pool->mutex != nullptr || pool->property.dynamicAlloc) {
        return false;
    }
    const int32_t free = pool->freeCount;
    if (free >= pool->bufferCount || (free > 0 && pool->freeStack[free - 1] == buffer)) {
        return false;
    }
    pool->freeStack[free] = buffer;
    pool->freeCount = free + 1;
    return true;
}

// REDAFastBufferPool_getBufferWithSize(pool, -1), its common case inline.
inline void *poolGet(REDAFastBufferPool *pool) {
    void *buffer = poolTryGet(pool);
    return buffer != nullptr
               ? buffer
               : REDAFastBufferPool_getBufferWithSize(pool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO);
}

// REDAFastBufferPool_returnBuffer, its common case inline.
inline void poolReturn(REDAFastBufferPool *pool, void *buffer) {
    if (!poolTryReturn(pool, buffer)) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    }
}

} // namespace pavo::reda

#endif
