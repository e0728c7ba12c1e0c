// Mechanical wrappers of the capture module over the platform: heap blocks,
// semaphores and the frame queue's concurrent queue.
#include "log/CapLog.h"
#include "netio_cap/netio_cap_manager.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"

extern "C" {

// Gives the capture module its heap, semaphore and queue primitives by translating its small
// integer kinds and results into those of the platform layer. Heap kinds 0 to 5 become consecutive
// platform kinds, so 5 maps to the structure kind plus 5, and any other value maps to one fixed
// number. Blocks from the allocate wrapper go back through the free wrapper, while a frame queue's
// aligned buffer has its own release call. Failures come back as a null pointer or a nonzero
// status.
uint32_t MOXNetioCapHeap_allocatorKindToOsapi(int kind) {
    return kind >= 0 && kind <= 5 ? MOX_OSAPI_HEAP_KIND_STRUCTURE + static_cast<uint32_t>(kind)
                                  : 0x7B9B9B9Bu;
}

// The block pointer starts as null, so the reallocation call acts as a plain allocation. A failure
// is logged with the size and -1 in place of an alignment, and the caller gets null.
void *MOXNetioCapHeap_allocate(const char *functionName, size_t size, const char *typeName,
                               int kind) {
    void *block = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            &block, size, MOX_OSAPI_HEAP_ALIGNMENT_DEFAULT, 0, 0, functionName,
            MOXNetioCapHeap_allocatorKindToOsapi(kind), typeName)) {
        CAP_LOG_DD(ERROR, HEAP_ALIGNED, static_cast<int64_t>(size), -1);
        return nullptr;
    }
    return block;
}

void MOXNetioCapHeap_free(const char *functionName, void *block, int kind) {
    if (block != nullptr) {
        MOXOsapiHeap_freeMemoryInternal(block, 0, functionName,
                                        MOXNetioCapHeap_allocatorKindToOsapi(kind), -1);
    }
}

// The property argument is ignored. Only kind 1 gives a mutex, so the 0 that start passes for the
// wake semaphore gives a binary one.
struct MOXOsapiSemaphore *MOXNetioCapSemaphore_new(int kind, const void *) {
    return MOXOsapiSemaphore_new(
        kind == 1 ? MOX_OSAPI_SEMAPHORE_KIND_MUTEX : MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
}

int MOXNetioCapSemaphore_give(struct MOXOsapiSemaphore *self) {
    return self != nullptr && MOXOsapiSemaphore_give(self) == MOX_OSAPI_SEMAPHORE_STATUS_OK ? 0 : 2;
}

// A time-out is kept apart from an error because the checkpoint thread carries on after 1 but ends
// after 2.
int MOXNetioCapSemaphore_take(struct MOXOsapiSemaphore *self, const struct MOXNtpTime *timeout) {
    if (self == nullptr) {
        return 2;
    }
    const int status = MOXOsapiSemaphore_take(self, timeout);
    return status == MOX_OSAPI_SEMAPHORE_STATUS_OK        ? 0
           : status == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT ? 1
                                                          : 2;
}

// Only the handle is allocated here. The caller supplies the message buffer and keeps ownership of
// it, also when creation fails, where just the handle is freed.
struct REDAConcurrentQueue *MOXNetioCapConcurrentQueue_new(int32_t messageCountMax,
                                                           int32_t messageSizeMax, void *buffer,
                                                           int32_t bufferSize) {
    auto *queue = static_cast<REDAConcurrentQueue *>(
        MOXNetioCapHeap_allocate("MOXNetioCapConcurrentQueue_new", sizeof(REDAConcurrentQueue),
                                 "struct REDAConcurrentQueueHandle", 0));
    if (queue == nullptr) {
        return nullptr;
    }
    if (!REDAConcurrentQueue_create(queue, messageCountMax, messageSizeMax, buffer, bufferSize)) {
        CAP_LOG_S(ERROR, CREATE, "concurrent queue");
        MOXNetioCapHeap_free("MOXNetioCapConcurrentQueue_new", queue, 0);
        return nullptr;
    }
    return queue;
}

void MOXNetioCapConcurrentQueue_delete(struct REDAConcurrentQueue *self) {
    MOXNetioCapHeap_free("MOXNetioCapConcurrentQueue_delete", self, 0);
}

// Accepts a partly built queue, which newQueue relies on when a later step fails. Nothing may read
// or write the queue any more, because the message memory goes first.
void MOXNetioCapManagerQueue_delete(struct MOXNetioCapManagerQueue *self) {
    if (self == nullptr) {
        return;
    }
    if (self->buffer != nullptr) {
        MOXOsapiHeap_freeBufferAligned(self->buffer);
    }
    MOXNetioCapConcurrentQueue_delete(self->concurrentQueue);
    MOXNetioCapHeap_free("MOXNetioCapManagerQueue_delete", self, 0);
}

} // extern "C"
