// The shared-memory data path. Writers reserve a slot under the port mutex
// and copy and commit outside it; the port's one receive thread lends
// committed slots in place. A slot whose writer died before committing is
// released by the reader once the writer shows no progress; a slot of a live
// writer is never released, however slow, since the writer still copies into
// it.
#include <arpa/inet.h>
#include <pthread.h>

#include <cstring>

#include "common/SendMutex.h"
#include "common/WorkerStat.h"
#include "log/TransportLog.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "osapi/sharedMemory.hpp"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "reda/reda_worker.h"
#include "shmem/Shmem.h"
#include "transport/transport_address.h"

using namespace pavo::transport::shmem;
using pavo::transport::stampTime;
using pavo::transport::workerStat;
using P = PAVO_Transport_Plugin;
using RecvResource = PAVO_Transport_Shmem_RecvResource;
using SendResource = PAVO_Transport_Shmem_SendResource;

#define ShmLog(level, message, format, ...)                                                        \
    PAVO_TransportLog_messageParamString(level, kSubmodule, message, format, ##__VA_ARGS__)

namespace {

constexpr int32_t kMutex = MOX_OSAPI_SHARED_MEMORY_MUTEX;
constexpr int32_t kSemaphore = MOX_OSAPI_SHARED_MEMORY_SEMAPHORE;
// How often a receiver with nothing to read looks whether it was let go: the
// wake that unblocking gives can be taken by whoever else opens the set.
constexpr int64_t kUnblockCheck = 1000 * 1000 * 1000;
constexpr char kPrefix[12] = {'s', 'h', 'm', 'e', 'm', '_', 'p', 'r', 'e', 'f', 'i', 'x'};

const char *workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

bool isPolled(const PAVO_Transport_Shmem *shmem) {
    return (shmem->property.parent.properties_bitmap & PAVO_TRANSPORT_PROPERTY_BIT_POLLED) != 0;
}

void stamp(PAVO_Transport_WorkerStat *stat, MOXNtpTime PAVO_Transport_WorkerStat::*field,
           MOXClock *clock) {
    if (stat != nullptr) {
        stampTime(&(stat->*field), clock, kSubmodule);
    }
}

void shmemAddress(PAVO_Transport_Address_t *out, int32_t pid) {
    std::memcpy(out->network_ordered_value, kPrefix, sizeof(kPrefix));
    const uint32_t word = htonl(static_cast<uint32_t>(pid));
    std::memcpy(out->network_ordered_value + sizeof(kPrefix), &word, sizeof(word));
}

// This process's id, which every slot it reserves carries for the reader's
// dead-writer check. Read from the kernel once per process rather than once
// per send; a child made by fork forgets it and reads its own.
int32_t g_writerPid = 0;

void forgetWriterPid() {
    pavo::storeRelaxed(g_writerPid, 0);
}

int32_t writerPid() {
    int32_t pid = pavo::loadRelaxed(g_writerPid);
    if (pid == 0) [[unlikely]] {
        static const bool forgottenOnFork = pthread_atfork(nullptr, nullptr, forgetWriterPid) == 0;
        pid = static_cast<int32_t>(MOXOsapiProcess_getId());
        if (forgottenOnFork) {
            pavo::storeRelaxed(g_writerPid, pid);
        }
    }
    return pid;
}

// The resource's local mutex, which guards attached and sendCount.
using LocalLock = pavo::transport::SendMutexGuard<kSubmodule>;

// The header is read only with the local mutex held: a re-attach by another
// send unmaps the segment it points into.
int32_t sharedIncarnation(const SendResource *resource) {
    return pavo::loadAcquire(resource->header->incarnation);
}

void detachAll(SendResource *resource) {
    MOXOsapiSharedMemorySegment_detach(&resource->segment);
    MOXOsapiSharedMemorySemMutex_detach(&resource->mutex, kMutex);
    MOXOsapiSharedMemorySemMutex_detach(&resource->semaphore, kSemaphore);
    std::memset(&resource->queue, 0, sizeof(resource->queue));
    resource->header = nullptr;
    pavo::storeRelease(resource->attached, 0);
}

// Brings the resource onto the port's current segment; false when it cannot.
// The caller holds the local mutex.
bool ensureAttachedLocked(P *self, SendResource *resource) {
    if (resource->attached) {
        if (sharedIncarnation(resource) == resource->incarnation) {
            return true;
        }
        if (resource->sendCount > 0) {
            return false; // another send still writes into the old segment
        }
        detachAll(resource);
    }
    if (!PAVO_Transport_Shmem_attach_writer(self, resource, resource->port)) {
        return false;
    }
    pavo::storeRelease(resource->attached, 1);
    return true;
}

// Takes a wake of the port's semaphore, looking every kUnblockCheck whether
// the receiver was let go; Busy when it was and no wake came.
pavo::osapi::SemTake waitForWake(RecvResource *resource, int32_t *status) {
    for (;;) {
        const pavo::osapi::SemTake taken = pavo::osapi::semMutexTakeWithin(
            &resource->semaphore, status, kSemaphore, kUnblockCheck);
        if (taken != pavo::osapi::SemTake::Busy || pavo::loadAcquire(resource->unblocked)) {
            return taken;
        }
    }
}

// A handle that found its queue damaged refuses it until the port is made
// anew (a new incarnation, which re-attaches): the damage is reported once,
// when found, and the sends dropped since are neither a full queue nor
// reported again.
bool isDamaged(const REDAConcurrentQueue *queue) {
    return pavo::loadRelaxed(queue->corrupted) != 0;
}

void reportDamage(const SendResource *resource) {
    ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
           "Shared memory queue for port %u is damaged. Messages to it are dropped until its "
           "owner creates the port again\n",
           static_cast<unsigned>(resource->port));
}

bool checkGatherList(const REDABuffer *buffers, int32_t count, int64_t *total) {
    if (count < 0 || (count > 0 && buffers == nullptr)) {
        return false;
    }
    *total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (buffers[i].length < 0 || (buffers[i].length > 0 && buffers[i].pointer == nullptr)) {
            return false;
        }
        *total += buffers[i].length;
    }
    return true;
}

} // namespace

extern "C" {

int PAVO_Transport_Shmem_SendResource_decrease_send_count(SendResource *resource,
                                                          struct REDAWorker *) {
    LocalLock lock(resource->localMutex);
    if (!lock.ok()) {
        return 0;
    }
    --resource->sendCount;
    return lock.release() ? 1 : 0;
}

int PAVO_Transport_Shmem_send(P *self, const PAVO_Transport_SendResource_t *sr,
                              const PAVO_Transport_Address_t *destination, int32_t destination_port,
                              int32_t, const struct REDABuffer *buffers, int32_t buffer_count,
                              struct REDAWorker *worker) {
    PAVO_Transport_Shmem *shmem = shmemOf(self);
    const PAVO_Transport_Shmem_Property_t &p = shmem->property;
    if (sr == nullptr || *sr == nullptr) {
        return 0;
    }
    auto *resource = static_cast<SendResource *>(*sr);
    const int32_t bits =
        p.parent.address_bit_count < 0 ? -p.parent.address_bit_count : p.parent.address_bit_count;
    if (p.shmem_mode == 2 && bits >= 8 && destination != nullptr) {
        unsigned char prefix[12];
        for (int i = 0; i < 3; ++i) {
            const uint32_t word = htonl(p.parent.participant_guid_prefix[i]);
            std::memcpy(prefix + 4 * i, &word, 4);
        }
        const size_t bytes = static_cast<size_t>(bits / 8) > 12 ? 12 : size_t(bits / 8);
        if (std::memcmp(destination->network_ordered_value, prefix, bytes) != 0) {
            ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s\n",
                   "Unreachable destination address");
        }
    }
    PAVO_Transport_WorkerStat *stat = workerStat(worker, kSubmodule);
    stamp(stat, &PAVO_Transport_WorkerStat::timeTransportSendEntered, shmem->statClock);

    int64_t total = 0;
    if (!checkGatherList(buffers, buffer_count, &total)) {
        ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "%s\n",
               "gather list");
        return 0;
    }
    // An empty slot would read as never committed and stall the port.
    if (total == 0 || total > p.parent.message_size_max) {
        ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
               "message of %lld bytes\n", static_cast<long long>(total));
        return 0;
    }
    if (P *udp = shmem->udpDebugTransport) {
        PAVO_Transport_Address_t to = p.udp_debugging_address;
        if (!udp->send(udp, &shmem->udpDebugSendResource, &to, p.udp_debugging_port, 0, buffers,
                       buffer_count, worker)) {
            char text[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
            PAVO_Transport_v6Address_to_string(&to, text, sizeof(text));
            ShmLog(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                   "UDP debugging address %s:%u\n", text,
                   static_cast<unsigned>(p.udp_debugging_port));
        }
    }
    {
        LocalLock lock(resource->localMutex);
        if (!lock.ok() || !ensureAttachedLocked(self, resource)) {
            return 0;
        }
        ++resource->sendCount;
    }

    int result = 1;
    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    int32_t slot = -1;
    void *payload = nullptr;
    bool reserved = false;
    bool knownDamaged = true;
    // A mutex held past the wait drops the message, as a full queue would.
    const pavo::osapi::SemTake taken =
        pavo::osapi::semMutexTakeWithin(&resource->mutex, &status, kMutex, kPortMutexWait);
    if (taken == pavo::osapi::SemTake::Busy) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE);
        result = 0;
    } else if (taken != pavo::osapi::SemTake::Taken) {
        if (status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
            ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s\n",
                   "Taking the send mutex");
        }
        result = 0;
    } else {
        knownDamaged = isDamaged(&resource->queue);
        reserved = REDAConcurrentQueue_startWriteEA(&resource->queue, &slot, &payload,
                                                    static_cast<int32_t>(total), writerPid());
        if (!MOXOsapiSharedMemorySemMutex_give(&resource->mutex, &status, kMutex)) {
            if (status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
                ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s\n",
                       "Giving the send mutex");
            }
            result = 0;
        }
        if (!reserved && !isDamaged(&resource->queue)) {
            ShmLog(MOX_LOG_BIT_LOCAL, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                   "Shared memory queue for port %u is full (received_message_count_max=%d, "
                   "receive_buffer_size=%d). Try to increase queue resource limits\n",
                   static_cast<unsigned>(resource->port), resource->queue.messageCountMax,
                   resource->queue.byteCapacity);
        }
        if (!reserved) {
            result = 0;
        }
    }
    if (reserved) {
        // A reserved slot is always committed, else the port stalls behind it.
        auto *out = static_cast<unsigned char *>(payload);
        for (int32_t i = 0; i < buffer_count; ++i) {
            if (buffers[i].length > 0) {
                std::memcpy(out, buffers[i].pointer, static_cast<size_t>(buffers[i].length));
                out += buffers[i].length;
            }
        }
        // A slot changed by someone else before its commit holds no message.
        if (!REDAConcurrentQueue_finishWrite(&resource->queue, slot)) {
            result = 0;
        }
    }
    if (!knownDamaged && isDamaged(&resource->queue)) {
        reportDamage(resource);
    }
    if (!isPolled(shmem) && resource->semaphore.semId >= 0) {
        stamp(stat, &PAVO_Transport_WorkerStat::timeTransportSendSignaled, shmem->statClock);
        PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s signalling port %#X\n",
                                      workerName(worker), static_cast<unsigned>(destination_port));
        if (!MOXOsapiSharedMemorySemMutex_give(&resource->semaphore, &status, kSemaphore) &&
            status != MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
            ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s\n",
                   "Giving the send mutex");
            result = 0;
        }
    }
    if (!PAVO_Transport_Shmem_SendResource_decrease_send_count(resource, worker)) {
        ShmLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILURE_TEMPLATE, "%s\n",
               "Decreasing the send resource count");
        result = 0;
    }
    stamp(stat, &PAVO_Transport_WorkerStat::timeTransportSendExited, shmem->statClock);
    return result;
}

int PAVO_Transport_Shmem_deStuckWriter_readEA(REDAConcurrentQueue *queue,
                                              const REDAConcurrentQueueStateInfo *state) {
    if (queue == nullptr || state == nullptr || state->nextSlot < 0 ||
        !state->nextWriteInProgress) {
        return 0;
    }
    // Commits the abandoned reservation, then reads and drops its bytes.
    if (!REDAConcurrentQueue_finishWrite(queue, state->nextSlot)) {
        return 0;
    }
    int32_t slot = -1;
    void *payload = nullptr;
    if (REDAConcurrentQueue_startReadEA(queue, &slot, &payload, 0) > 0) {
        REDAConcurrentQueue_finishReadEA(queue, slot);
    }
    return 1;
}

int PAVO_Transport_Shmem_receive_rEA(P *self, PAVO_Transport_Message_t *message,
                                     const struct REDABuffer *,
                                     const PAVO_Transport_RecvResource_t *rr,
                                     struct REDAWorker *worker) {
    PAVO_Transport_Shmem *shmem = shmemOf(self);
    if (message == nullptr || rr == nullptr || *rr == nullptr) {
        return 0;
    }
    auto *resource = static_cast<RecvResource *>(*rr);
    REDAConcurrentQueue *queue = &resource->queue;
    PAVO_Transport_WorkerStat *stat = workerStat(worker, kSubmodule);
    stamp(stat, &PAVO_Transport_WorkerStat::timeTransportReceiveEntered, shmem->statClock);
    message->loaned_buffer_param = -1;
    message->buffer.length = 0;
    message->buffer.pointer = nullptr;
    message->transport_source_param = nullptr;

    int wakes = 0;
    REDAConcurrentQueueStateInfo earlier{};
    for (;;) {
        int32_t slot = -1;
        void *payload = nullptr;
        const int32_t length = REDAConcurrentQueue_startReadEA(queue, &slot, &payload, 0);
        if (length > 0) {
            // The queue checked the slot against its own limits; these are
            // the ones this handle was attached with inside the segment.
            auto *bytes = static_cast<unsigned char *>(payload);
            if (length > queue->messageSizeMax || queue->dataSize < 0 || bytes < queue->data ||
                !pavo::fitsWithin(static_cast<uint64_t>(bytes - queue->data),
                                  static_cast<uint64_t>(length),
                                  static_cast<uint64_t>(queue->dataSize))) {
                REDAConcurrentQueue_finishReadEA(queue, slot);
                PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd,
                                            "message length", static_cast<int>(length));
                continue;
            }
            message->buffer.length = length;
            message->buffer.pointer = reinterpret_cast<char *>(bytes);
            message->loaned_buffer_param = slot;
            message->transport_source_param = REDAConcurrentQueue_getCookieFromHandle(queue, slot);
            PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule,
                                          "%s received %d bytes\n", workerName(worker), length);
            stamp(stat, &PAVO_Transport_WorkerStat::timeTransportReceiveExited, shmem->statClock);
            return 1;
        }
        if (wakes == 2) {
            REDAConcurrentQueue_getQueueStateInfoReadEA(queue, &earlier);
        } else if (wakes > 2) {
            REDAConcurrentQueueStateInfo later{};
            REDAConcurrentQueue_getQueueStateInfoReadEA(queue, &later);
            if (!REDAConcurrentQueue_isWriterPotentiallyStuck(queue, &earlier, &later)) {
                wakes = 1;
                continue;
            }
            // A reservation's cookie reads 0 only while its writer commits
            // it (the commit clears the cookie, then publishes the size).
            // Its writer is then the pid the slot entry keeps beside the
            // cookie: one that died between the two stores leaves the slot
            // stuck like any other. Where the entry keeps none, the writer
            // is taken to be alive and the slot not stuck.
            const int32_t writer = reservationWriter(queue, later);
            if (writer != 0 && writerIsDead(writer) &&
                PAVO_Transport_Shmem_deStuckWriter_readEA(queue, &later)) {
                ++wakes;
                earlier = later;
                continue;
            }
            earlier = later;
        }
        if (pavo::loadAcquire(resource->unblocked) || isPolled(shmem)) {
            return 1;
        }
        PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s blocking on %#X\n",
                                      workerName(worker), static_cast<unsigned>(resource->port));
        int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
        const pavo::osapi::SemTake taken = waitForWake(resource, &status);
        if (taken == pavo::osapi::SemTake::Busy) {
            return 1; // let go while waiting
        }
        if (taken != pavo::osapi::SemTake::Taken) {
            if (status == MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST) {
                if (!resource->semaphoreRemovedReported) {
                    resource->semaphoreRemovedReported = 1;
                    ShmLog(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_OS_FAILURE_TEMPLATE,
                           "Semaphore with key (0x%x) was removed externally while in use. "
                           "Either the semaphore was manually removed by someone with "
                           "privileges or the OS decided to remove it due to its configuration "
                           "(for example, the removeIPC option of logind in Linux). Please, "
                           "restart your application and verify your OS configuration\n",
                           static_cast<unsigned>(resource->semaphore.key));
                }
                const MOXNtpTime second = {1, 0};
                MOXOsapiThread_sleep(&second);
                return 1;
            }
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        stamp(stat, &PAVO_Transport_WorkerStat::timeTransportReceiveSignaled, shmem->statClock);
        PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s woke up\n",
                                      workerName(worker));
        ++wakes;
    }
}

void PAVO_Transport_Shmem_return_loaned_buffer_rEA(P *, const PAVO_Transport_RecvResource_t *rr,
                                                   PAVO_Transport_Message_t *message,
                                                   struct REDAWorker *) {
    if (message == nullptr || rr == nullptr || *rr == nullptr) {
        return;
    }
    auto *resource = static_cast<RecvResource *>(*rr);
    const int64_t token = message->loaned_buffer_param;
    if (token != -1) {
        if (token >= 0 && token <= resource->queue.messageCountMax) {
            REDAConcurrentQueue_finishReadEA(&resource->queue, static_cast<int32_t>(token));
        } else {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd,
                                        "loaned_buffer_param", static_cast<int>(token));
        }
    }
    message->loaned_buffer_param = -1;
}

int PAVO_Transport_Shmem_unblock_receive_rrEA(P *, const PAVO_Transport_RecvResource_t *rr,
                                              struct REDAWorker *worker) {
    if (rr == nullptr || *rr == nullptr) {
        return 0;
    }
    auto *resource = static_cast<RecvResource *>(*rr);
    ShmLog(MOX_LOG_BIT_LOCAL, &MOX_LOG_SENDING_TEMPLATE, "%s signalling %#X\n", workerName(worker),
           static_cast<unsigned>(resource->port));
    pavo::storeRelease(resource->unblocked, 1);
    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    if (MOXOsapiSharedMemorySemMutex_give(&resource->semaphore, &status, kSemaphore)) {
        return 1;
    }
    return status == MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST ? 1 : 0;
}

void PAVO_Transport_Shmem_get_transport_send_context_cEA(P *, PAVO_Transport_Context_t *context,
                                                         const PAVO_Transport_SendResource_t *sr,
                                                         const PAVO_Transport_Address_t *,
                                                         int32_t destination_port) {
    if (context == nullptr) {
        return;
    }
    shmemAddress(&context->source_address, static_cast<int32_t>(MOXOsapiProcess_getId()));
    context->source_port = 0;
    context->destination_port = destination_port;
    context->reserved = 0;
    if (sr != nullptr && *sr != nullptr) {
        auto *resource = static_cast<SendResource *>(*sr);
        // A send on another thread may re-attach, unmapping the segment.
        LocalLock lock(resource->localMutex);
        if (lock.ok() && resource->attached && resource->segment.header != nullptr) {
            shmemAddress(&context->destination_address, resource->segment.header->ownerPid);
        }
    }
}

void PAVO_Transport_Shmem_get_transport_receive_context_cEA(P *, PAVO_Transport_Context_t *context,
                                                            const PAVO_Transport_RecvResource_t *rr,
                                                            void *source) {
    if (context == nullptr) {
        return;
    }
    context->reserved = 0;
    if (source != nullptr) {
        int32_t pid;
        std::memcpy(&pid, source, sizeof(pid));
        shmemAddress(&context->source_address, pid);
    }
    if (rr != nullptr && *rr != nullptr) {
        auto *resource = static_cast<RecvResource *>(*rr);
        shmemAddress(&context->destination_address, resource->pid);
        context->destination_port = resource->port;
        context->source_port = 0;
    }
}

} // extern "C"
