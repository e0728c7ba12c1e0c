// The intra-process transport: one concurrent queue shared by every
// destination and entry port. Senders reserve a slot under the send mutex and
// copy outside it; the one receive thread reads slots in place and finishes
// them when the loan comes back.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/SendMutex.h"
#include "common/WorkerStat.h"
#include "intra/Intra.h"
#include "log/TransportLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_concurrentQueue.h"
#include "reda/reda_worker.h"
#include "transport/transport_intra.h"

namespace {

constexpr int kSubmodule = PAVO_TRANSPORT_SUBMODULE_MASK_INTRA;
constexpr int kQueueAlignment = 4;
constexpr int64_t kSendSizeMax = 2147483647;

using P = PAVO_Transport_Plugin;
using pavo::transport::stampTime;
using pavo::transport::workerStat;

} // namespace

namespace {

PAVO_Transport_Intra *intraOf(P *self) {
    return reinterpret_cast<PAVO_Transport_Intra *>(self);
}

bool isPolled(const PAVO_Transport_Intra *intra) {
    return (intra->property.parent.properties_bitmap & PAVO_TRANSPORT_PROPERTY_BIT_POLLED) != 0;
}

const char *workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

#define IntraLog_failure(message, text)                                                            \
    PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule, message, "%s\n", text)

bool verifyProperty(const PAVO_Transport_Intra_Property_t &property) {
    static const char *const kMethod = "PAVO_Transport_Intra_Property_verify";
    bool ok = PAVO_Transport_Property_verify(&property.parent) == 1;
    auto fail = [&](const char *text) {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_EXCEPTION, kSubmodule, "%s: %s\n", kMethod, text);
        ok = false;
    };
    if (property.parent.classid != PAVO_TRANSPORT_CLASSID_INTRA) {
        fail("classid is incorrect");
    }
    if (property.parent.address_bit_count != 0) {
        fail("address_bit_count is incorrect");
    }
    if (property.received_message_count_max < 1) {
        fail("received_message_count_max < 1");
    }
    if (property.receive_buffer_size < property.parent.message_size_max) {
        fail("receive_buffer_size < message_size_max");
    }
    return ok;
}

} // namespace

extern "C" {

const PAVO_Transport_Intra_Property_t PAVO_TRANSPORT_INTRA_PROPERTY_DEFAULT = {
    {PAVO_TRANSPORT_CLASSID_INTRA,
     0,
     PAVO_TRANSPORT_PROPERTY_BIT_BUFFER_ALWAYS_LOANED,
     PAVO_TRANSPORT_INTRA_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT,
     PAVO_TRANSPORT_INTRA_MESSAGE_SIZE_MAX_DEFAULT,
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     0,
     nullptr,
     0,
     {0, 0, 0},
     nullptr,
     nullptr,
     nullptr,
     -1},
    PAVO_TRANSPORT_INTRA_RECEIVED_MESSAGE_COUNT_MAX_DEFAULT,
    PAVO_TRANSPORT_INTRA_RECEIVE_BUFFER_SIZE_DEFAULT};

int PAVO_Transport_Intra_send(P *self, const PAVO_Transport_SendResource_t *,
                              const PAVO_Transport_Address_t *, int32_t, int32_t,
                              const struct REDABuffer *buffers, int32_t buffer_count,
                              struct REDAWorker *worker) {
    PAVO_Transport_Intra *intra = intraOf(self);
    PAVO_Transport_WorkerStat *stat = workerStat(worker, kSubmodule);
    if (stat != nullptr) {
        stampTime(&stat->timeTransportSendEntered, intra->clock, kSubmodule);
    }

    // The gather list comes from the caller: check it before any byte moves.
    if (buffer_count < 0 || (buffer_count > 0 && buffers == nullptr)) {
        IntraLog_failure(&MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "gather list");
        return 0;
    }
    int64_t total = 0;
    for (int32_t i = 0; i < buffer_count; ++i) {
        if (buffers[i].length < 0 || (buffers[i].length > 0 && buffers[i].pointer == nullptr)) {
            IntraLog_failure(&MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "gather buffer");
            return 0;
        }
        total += buffers[i].length;
    }
    if (total > kSendSizeMax) {
        PAVO_TransportLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
            "buffer to send size exceeds %d.\n", static_cast<int>(kSendSizeMax));
        return 0;
    }
    // A zero-length slot would read as never committed and stall the queue.
    if (total == 0) {
        IntraLog_failure(&MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "empty message");
        return 0;
    }

    pavo::transport::SendMutexGuard<kSubmodule> lock(intra->sendMutex);
    if (!lock.ok()) {
        return 0;
    }
    int32_t slot = -1;
    void *payload = nullptr;
    if (!REDAConcurrentQueue_startWriteEA(&intra->queue, &slot, &payload,
                                          static_cast<int32_t>(total), 0)) {
        lock.release();
        IntraLog_failure(&MOX_LOG_FAILURE_TEMPLATE, "Starting 'write' in concurrent queue");
        return 0;
    }
    // A failed give leaves the slot reserved: it is still filled and
    // committed below, else every later message would wait behind it.
    const int ok = lock.release() ? 1 : 0;

    auto *out = static_cast<char *>(payload);
    for (int32_t i = 0; i < buffer_count; ++i) {
        if (buffers[i].length > 0) {
            memcpy(out, buffers[i].pointer, static_cast<size_t>(buffers[i].length));
            out += buffers[i].length;
        }
    }
    REDAConcurrentQueue_finishWrite(&intra->queue, slot);

    if (!isPolled(intra)) {
        if (stat != nullptr) {
            stampTime(&stat->timeTransportSendSignaled, intra->clock, kSubmodule);
        }
        PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s signalling port 0\n",
                                      workerName(worker));
        if (MOXOsapiSemaphore_give(intra->receiveSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            IntraLog_failure(&MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                             "Giving semaphore (recall receive)");
            return 0;
        }
    }
    if (stat != nullptr) {
        stampTime(&stat->timeTransportSendExited, intra->clock, kSubmodule);
    }
    return ok;
}

int PAVO_Transport_Intra_receive_rEA(P *self, PAVO_Transport_Message_t *message_out,
                                     const struct REDABuffer *,
                                     const PAVO_Transport_RecvResource_t *,
                                     struct REDAWorker *worker) {
    PAVO_Transport_Intra *intra = intraOf(self);
    PAVO_Transport_WorkerStat *stat = workerStat(worker, kSubmodule);
    if (stat != nullptr) {
        stampTime(&stat->timeTransportReceiveEntered, intra->clock, kSubmodule);
    }
    message_out->loaned_buffer_param = -1;
    message_out->buffer.length = 0;
    message_out->buffer.pointer = nullptr;

    // Drain what is committed before blocking: a message committed after a
    // later one was signalled must not wait for yet another send.
    int32_t slot = -1;
    void *payload = nullptr;
    int32_t length = REDAConcurrentQueue_startReadEA(&intra->queue, &slot, &payload, 0);
    if (length > 0) {
        if (!isPolled(intra)) {
            // Consume this message's wake-up if it is already there, so the
            // count keeps matching what is still queued.
            const MOXNtpTime noWait = {0, 0};
            MOXOsapiSemaphore_takeWithLogging(intra->receiveSemaphore, &noWait, 0);
        }
    } else if (!isPolled(intra)) {
        PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s blocking on port 0\n",
                                      workerName(worker));
        if (MOXOsapiSemaphore_take(intra->receiveSemaphore, nullptr) !=
            MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            IntraLog_failure(&MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "Taking semaphore (block receive)");
            return 0;
        }
        if (stat != nullptr) {
            stampTime(&stat->timeTransportReceiveSignaled, intra->clock, kSubmodule);
        }
        PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s woke up\n",
                                      workerName(worker));
        slot = -1;
        length = REDAConcurrentQueue_startReadEA(&intra->queue, &slot, &payload, 0);
        if (length <= 0) {
            return -1; // woken by unblock
        }
    }
    if (length > 0) {
        message_out->buffer.length = length;
        message_out->buffer.pointer = static_cast<char *>(payload);
        message_out->loaned_buffer_param = slot;
        PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s received %d bytes\n",
                                      workerName(worker), length);
    }
    if (stat != nullptr) {
        stampTime(&stat->timeTransportReceiveExited, intra->clock, kSubmodule);
    }
    return 1;
}

void PAVO_Transport_Intra_return_loaned_buffer_rEA(P *self, const PAVO_Transport_RecvResource_t *,
                                                   PAVO_Transport_Message_t *message,
                                                   struct REDAWorker *) {
    PAVO_Transport_Intra *intra = intraOf(self);
    if (message == nullptr) {
        return;
    }
    const int64_t token = message->loaned_buffer_param;
    if (token != -1) {
        if (token >= 0 && token <= intra->queue.messageCountMax) {
            REDAConcurrentQueue_finishReadEA(&intra->queue, static_cast<int32_t>(token));
        } else {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd,
                                        "loaned_buffer_param", static_cast<int>(token));
        }
    }
    message->loaned_buffer_param = -1;
}

int PAVO_Transport_Intra_unblock_receive_rrEA(P *self, const PAVO_Transport_RecvResource_t *,
                                              struct REDAWorker *worker) {
    PAVO_Transport_Intra *intra = intraOf(self);
    if (intra->receiveSemaphore == nullptr) {
        return 1; // polled: nothing ever blocks
    }
    PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kSubmodule, "%s signalling port 0\n",
                                  workerName(worker));
    if (MOXOsapiSemaphore_give(intra->receiveSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        IntraLog_failure(&MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Giving semaphore (recall receive)");
        return 0;
    }
    return 1;
}

int PAVO_Transport_Intra_create_recvresource_rrEA(P *, PAVO_Transport_RecvResource_t *,
                                                  int32_t *port_inout,
                                                  const PAVO_Transport_Address_t *multicast_address,
                                                  int32_t) {
    if (port_inout != nullptr && *port_inout == 0) {
        *port_inout = 1;
    }
    return multicast_address == nullptr ? 1 : 0;
}

int PAVO_Transport_Intra_share_recvresource_rrEA(P *, const PAVO_Transport_RecvResource_t *,
                                                 int32_t,
                                                 const PAVO_Transport_Address_t *multicast_address,
                                                 int32_t) {
    return multicast_address == nullptr ? 1 : 0;
}

int PAVO_Transport_Intra_unshare_recvresource_rrEA(P *, const PAVO_Transport_RecvResource_t *,
                                                   int32_t, const PAVO_Transport_Address_t *,
                                                   int32_t) {
    return 1;
}

int PAVO_Transport_Intra_create_sendresource_srEA(P *, PAVO_Transport_SendResource_t *,
                                                  const PAVO_Transport_Address_t *destination,
                                                  int32_t, int32_t) {
    return PAVO_Transport_Address_is_multicast(destination) ? 0 : 1;
}

int PAVO_Transport_Intra_share_sendresource_srEA(P *, const PAVO_Transport_SendResource_t *,
                                                 const PAVO_Transport_Address_t *destination,
                                                 int32_t, int32_t) {
    return PAVO_Transport_Address_is_multicast(destination) ? 0 : 1;
}

int PAVO_Transport_Intra_unshare_sendresource_srEA(P *, const PAVO_Transport_SendResource_t *,
                                                   const PAVO_Transport_Address_t *, int32_t,
                                                   int32_t) {
    return 1;
}

void PAVO_Transport_Intra_destroySendOrRecvResource_xrEA(P *, void *const *) {}

const char *PAVO_Transport_Intra_get_class_name_cEA(P *) {
    return PAVO_TRANSPORT_INTRA_CLASS_NAME;
}

int PAVO_Transport_Intra_string_to_address_cEA(P *, PAVO_Transport_Address_t *, const char *) {
    return 0;
}

int PAVO_Transport_Intra_get_receive_interfaces_cEA(P *, int32_t *found_more_than_provided,
                                                    int32_t *interface_reported_count,
                                                    PAVO_Transport_Interface_t *interface_array,
                                                    int32_t interface_array_size) {
    if (interface_array_size <= 0 || interface_array == nullptr) {
        if (found_more_than_provided != nullptr) {
            *found_more_than_provided = 1;
        }
        return 1;
    }
    if (found_more_than_provided != nullptr) {
        *found_more_than_provided = 0;
    }
    if (interface_reported_count != nullptr) {
        *interface_reported_count = 1;
    }
    interface_array[0].transport_classid = PAVO_TRANSPORT_CLASSID_INTRA;
    return 1;
}

int PAVO_Transport_Intra_register_listener_cEA(P *, const PAVO_Transport_Listener *) {
    return 1;
}

void PAVO_Transport_Intra_delete_cEA(P *self, struct REDAWorker *) {
    if (self == nullptr) {
        return;
    }
    PAVO_Transport_Intra *intra = intraOf(self);
    MOXOsapiHeap_freeBufferAligned(intra->queueBuffer);
    MOXOsapiSemaphore_delete(intra->receiveSemaphore);
    MOXOsapiSemaphore_delete(intra->sendMutex);
    PAVO_Transport_Property_finalize(&intra->property.parent);
    memset(intra, 0, sizeof(*intra));
    MOXOsapiHeap_freeStructure(intra);
}

P *PAVO_Transport_Intra_newI(const PAVO_Transport_Intra_Property_t *property,
                             struct MOXClock *clock) {
    PAVO_Transport_Intra *intra = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&intra, struct PAVO_Transport_Intra)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                    static_cast<int>(sizeof(PAVO_Transport_Intra)));
        return nullptr;
    }
    P *self = &intra->parent;
    const PAVO_Transport_Intra_Property_t &given =
        property != nullptr ? *property : PAVO_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    intra->property = given;
    if (!PAVO_Transport_Property_copy(&intra->property.parent, &given.parent)) {
        PAVO_Transport_Intra_delete_cEA(self, nullptr);
        return nullptr;
    }
    self->property = &intra->property.parent;

    if (!verifyProperty(intra->property)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_ANY_s, "Invalid transport properties.");
        PAVO_Transport_Intra_delete_cEA(self, nullptr);
        return nullptr;
    }

    intra->sendMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (intra->sendMutex == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sendMutex");
        PAVO_Transport_Intra_delete_cEA(self, nullptr);
        return nullptr;
    }
    if (!isPolled(intra)) {
        const MOXOsapiSemaphoreProperty none = MOX_OSAPI_SEMAPHORE_PROPERTY_DEFAULT;
        intra->receiveSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_COUNTING, &none);
        if (intra->receiveSemaphore == nullptr) {
            PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "semaphore");
            PAVO_Transport_Intra_delete_cEA(self, nullptr);
            return nullptr;
        }
    }

    const PAVO_Transport_Intra_Property_t &p = intra->property;
    const int32_t size = REDAConcurrentQueue_getSizeRequired(
        p.parent.message_size_max, p.received_message_count_max, p.receive_buffer_size,
        REDA_CONCURRENT_QUEUE_VERSION_DEFAULT);
    if (size <= 0 ||
        !MOXOsapiHeap_allocateBufferAligned(&intra->queueBuffer, size, kQueueAlignment)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, size,
                                    kQueueAlignment);
        PAVO_Transport_Intra_delete_cEA(self, nullptr);
        return nullptr;
    }
    if (!REDAConcurrentQueue_create(&intra->queue, p.received_message_count_max,
                                    p.parent.message_size_max, intra->queueBuffer, size)) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "q");
        PAVO_Transport_Intra_delete_cEA(self, nullptr);
        return nullptr;
    }

    intra->clock = clock;
    self->send = PAVO_Transport_Intra_send;
    self->receive_rEA = PAVO_Transport_Intra_receive_rEA;
    self->return_loaned_buffer_rEA = PAVO_Transport_Intra_return_loaned_buffer_rEA;
    self->unblock_receive_rrEA = PAVO_Transport_Intra_unblock_receive_rrEA;
    self->create_recvresource_rrEA = PAVO_Transport_Intra_create_recvresource_rrEA;
    // Both handle kinds are one pointer type, so one function fills both slots.
    self->destroy_recvresource_rrEA = PAVO_Transport_Intra_destroySendOrRecvResource_xrEA;
    self->share_recvresource_rrEA = PAVO_Transport_Intra_share_recvresource_rrEA;
    self->unshare_recvresource_rrEA = PAVO_Transport_Intra_unshare_recvresource_rrEA;
    self->create_sendresource_srEA = PAVO_Transport_Intra_create_sendresource_srEA;
    self->destroy_sendresource_srEA = PAVO_Transport_Intra_destroySendOrRecvResource_xrEA;
    self->share_sendresource_srEA = PAVO_Transport_Intra_share_sendresource_srEA;
    self->unshare_sendresource_srEA = PAVO_Transport_Intra_unshare_sendresource_srEA;
    self->get_class_name_cEA = PAVO_Transport_Intra_get_class_name_cEA;
    self->string_to_address_cEA = PAVO_Transport_Intra_string_to_address_cEA;
    self->get_receive_interfaces_cEA = PAVO_Transport_Intra_get_receive_interfaces_cEA;
    self->register_listener_cEA = PAVO_Transport_Intra_register_listener_cEA;
    self->delete_cEA = PAVO_Transport_Intra_delete_cEA;
    return self;
}

} // extern "C"
