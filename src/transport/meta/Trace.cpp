// The trace transport: counts how often each operation is called and does
// nothing else. Counters may be bumped from several threads at once (send is
// concurrent), so they are updated as relaxed atomics.
#include <cstddef>
#include <type_traits>

#include "log/TransportLog.h"
#include "meta/MetaSubmodule.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "transport/transport_meta.h"

namespace {

static_assert(std::is_standard_layout_v<PAVO_Transport_Trace>);
static_assert(offsetof(PAVO_Transport_Trace, parent) == 0);
static_assert(offsetof(PAVO_Transport_Trace, count_send) ==
              sizeof(PAVO_Transport_Plugin) + sizeof(PAVO_Transport_Property_t));

using P = PAVO_Transport_Plugin;

PAVO_Transport_Trace *traceOf(P *self) {
    return reinterpret_cast<PAVO_Transport_Trace *>(self);
}

void bump(int32_t &counter) {
    pavo::fetchAdd(counter, 1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

int PAVO_Transport_Trace_impl_send(P *self, const PAVO_Transport_SendResource_t *,
                                   const PAVO_Transport_Address_t *, int32_t, int32_t,
                                   const struct REDABuffer *, int32_t, struct REDAWorker *) {
    bump(traceOf(self)->count_send);
    return 0;
}

int PAVO_Transport_Trace_impl_receive_rEA(P *self, PAVO_Transport_Message_t *,
                                          const struct REDABuffer *,
                                          const PAVO_Transport_RecvResource_t *,
                                          struct REDAWorker *) {
    bump(traceOf(self)->count_receive_rEA);
    return 0;
}

void PAVO_Transport_Trace_impl_return_loaned_buffer_rEA(P *self,
                                                        const PAVO_Transport_RecvResource_t *,
                                                        PAVO_Transport_Message_t *,
                                                        struct REDAWorker *) {
    bump(traceOf(self)->count_return_loaned_buffer_rEA);
}

int PAVO_Transport_Trace_impl_unblock_receive_rrEA(P *self, const PAVO_Transport_RecvResource_t *,
                                                   struct REDAWorker *) {
    bump(traceOf(self)->count_unblock_receive_rrEA);
    return 0;
}

int PAVO_Transport_Trace_impl_create_recvresource_rrEA(P *self, PAVO_Transport_RecvResource_t *,
                                                       int32_t *, const PAVO_Transport_Address_t *,
                                                       int32_t) {
    bump(traceOf(self)->count_create_recvresource_rrEA);
    return 0;
}

void PAVO_Transport_Trace_impl_destroy_recvresource_rrEA(P *self,
                                                         const PAVO_Transport_RecvResource_t *) {
    bump(traceOf(self)->count_destroy_recvresource_rrEA);
}

int PAVO_Transport_Trace_impl_share_recvresource_rrEA(P *self,
                                                      const PAVO_Transport_RecvResource_t *,
                                                      int32_t, const PAVO_Transport_Address_t *,
                                                      int32_t) {
    bump(traceOf(self)->count_share_recvresource_rrEA);
    return 0;
}

int PAVO_Transport_Trace_impl_unshare_recvresource_rrEA(P *self,
                                                        const PAVO_Transport_RecvResource_t *,
                                                        int32_t, const PAVO_Transport_Address_t *,
                                                        int32_t) {
    bump(traceOf(self)->count_unshare_recvresource_rrEA);
    return 0;
}

int PAVO_Transport_Trace_impl_create_sendresource_srEA(P *self, PAVO_Transport_SendResource_t *,
                                                       const PAVO_Transport_Address_t *, int32_t,
                                                       int32_t) {
    bump(traceOf(self)->count_create_sendresource_srEA);
    return 0;
}

void PAVO_Transport_Trace_impl_destroy_sendresource_srEA(P *self,
                                                         const PAVO_Transport_SendResource_t *) {
    bump(traceOf(self)->count_destroy_sendresource_srEA);
}

int PAVO_Transport_Trace_impl_share_sendresource_srEA(P *self,
                                                      const PAVO_Transport_SendResource_t *,
                                                      const PAVO_Transport_Address_t *, int32_t,
                                                      int32_t) {
    bump(traceOf(self)->count_share_sendresource_srEA);
    return 0;
}

int PAVO_Transport_Trace_impl_unshare_sendresource_srEA(P *self,
                                                        const PAVO_Transport_SendResource_t *,
                                                        const PAVO_Transport_Address_t *, int32_t,
                                                        int32_t) {
    bump(traceOf(self)->count_unshare_sendresource_srEA);
    return 0;
}

const char *PAVO_Transport_Trace_impl_get_class_name_cEA(P *self) {
    bump(traceOf(self)->count_get_class_name_cEA);
    return "trace";
}

int PAVO_Transport_Trace_impl_string_to_address_cEA(P *self, PAVO_Transport_Address_t *,
                                                    const char *) {
    bump(traceOf(self)->count_string_to_address_cEA);
    return 0;
}

int PAVO_Transport_Trace_impl_get_receive_interfaces_cEA(P *self, int32_t *, int32_t *,
                                                         PAVO_Transport_Interface_t *, int32_t) {
    bump(traceOf(self)->count_get_receive_interfaces_cEA);
    return 0;
}

void NPAVO_Transport_Trace_impl_get_transport_receive_context(P *self, PAVO_Transport_Context_t *,
                                                              const PAVO_Transport_RecvResource_t *,
                                                              void *) {
    bump(traceOf(self)->count_get_transport_receive_context);
}

void NPAVO_Transport_Trace_impl_get_transport_send_context(P *self, PAVO_Transport_Context_t *,
                                                           const PAVO_Transport_SendResource_t *,
                                                           const PAVO_Transport_Address_t *,
                                                           int32_t) {
    bump(traceOf(self)->count_get_transport_send_context);
}

int PAVO_Transport_Trace_impl_register_listener_cEA(P *self, const PAVO_Transport_Listener *) {
    bump(traceOf(self)->count_register_listener_cEA);
    return 0;
}

void PAVO_Transport_Trace_impl_delete_cEA(P *self, struct REDAWorker *) {
    MOXOsapiHeap_freeStructure(traceOf(self));
}

P *PAVO_Transport_Trace_new(void) {
    PAVO_Transport_Trace *trace = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&trace), sizeof(PAVO_Transport_Trace), -1, 0, 0,
            "MOXOsapiHeap_allocateStructure", MOX_OSAPI_HEAP_KIND_STRUCTURE,
            "PAVO_Transport_Trace")) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned int>(sizeof(PAVO_Transport_Trace)));
        return nullptr;
    }
    PAVO_Transport_Property_t &property = trace->property;
    property.classid = PAVO_TRANSPORT_CLASSID_TRACE;
    property.address_bit_count = 0;
    property.properties_bitmap = 0;
    property.gather_send_buffer_count_max = 3;
    property.message_size_max = 9216;
    property.max_interface_count = -1;

    P &p = trace->parent;
    p.property = &trace->property;
    p.send = PAVO_Transport_Trace_impl_send;
    p.receive_rEA = PAVO_Transport_Trace_impl_receive_rEA;
    p.return_loaned_buffer_rEA = PAVO_Transport_Trace_impl_return_loaned_buffer_rEA;
    p.unblock_receive_rrEA = PAVO_Transport_Trace_impl_unblock_receive_rrEA;
    p.create_recvresource_rrEA = PAVO_Transport_Trace_impl_create_recvresource_rrEA;
    p.destroy_recvresource_rrEA = PAVO_Transport_Trace_impl_destroy_recvresource_rrEA;
    p.share_recvresource_rrEA = PAVO_Transport_Trace_impl_share_recvresource_rrEA;
    p.unshare_recvresource_rrEA = PAVO_Transport_Trace_impl_unshare_recvresource_rrEA;
    p.create_sendresource_srEA = PAVO_Transport_Trace_impl_create_sendresource_srEA;
    p.destroy_sendresource_srEA = PAVO_Transport_Trace_impl_destroy_sendresource_srEA;
    p.share_sendresource_srEA = PAVO_Transport_Trace_impl_share_sendresource_srEA;
    p.unshare_sendresource_srEA = PAVO_Transport_Trace_impl_unshare_sendresource_srEA;
    p.get_class_name_cEA = PAVO_Transport_Trace_impl_get_class_name_cEA;
    p.string_to_address_cEA = PAVO_Transport_Trace_impl_string_to_address_cEA;
    p.get_receive_interfaces_cEA = PAVO_Transport_Trace_impl_get_receive_interfaces_cEA;
    p.get_transport_receive_context = NPAVO_Transport_Trace_impl_get_transport_receive_context;
    p.get_transport_send_context = NPAVO_Transport_Trace_impl_get_transport_send_context;
    p.register_listener_cEA = PAVO_Transport_Trace_impl_register_listener_cEA;
    p.delete_cEA = PAVO_Transport_Trace_impl_delete_cEA;
    return &trace->parent;
}

int32_t PAVO_Transport_Trace_get_count__send(P *trace) {
    return trace != nullptr ? pavo::loadRelaxed(traceOf(trace)->count_send) : 0;
}

void PAVO_Transport_Trace_set_count__send(P *trace, int32_t count) {
    if (trace != nullptr) {
        pavo::storeRelaxed(traceOf(trace)->count_send, count);
    }
}

int32_t PAVO_Transport_Trace_get_count__receive_rEA(P *trace) {
    return trace != nullptr ? pavo::loadRelaxed(traceOf(trace)->count_receive_rEA) : 0;
}

void PAVO_Transport_Trace_set_count__receive_rEA(P *trace, int32_t count) {
    if (trace != nullptr) {
        pavo::storeRelaxed(traceOf(trace)->count_receive_rEA, count);
    }
}

int32_t PAVO_Transport_Trace_get_count_count__get_receive_interfaces_cEA(P *trace) {
    return trace != nullptr ? pavo::loadRelaxed(traceOf(trace)->count_get_receive_interfaces_cEA)
                            : 0;
}

void PAVO_Transport_Trace_set_count__get_receive_interfaces_cEA(P *trace, int32_t count) {
    if (trace != nullptr) {
        pavo::storeRelaxed(traceOf(trace)->count_get_receive_interfaces_cEA, count);
    }
}

} // extern "C"
