// The meta transport: every call goes to the mock before, the base and the
// mock after, in that order; the result is the base's.
#include <cstddef>
#include <type_traits>

#include "log/TransportLog.h"
#include "meta/MetaSubmodule.h"
#include "osapi/osapi_heap.h"
#include "transport/transport_meta.h"

namespace {

static_assert(std::is_standard_layout_v<PAVO_Transport_Meta_impl>);
static_assert(offsetof(PAVO_Transport_Meta_impl, parent) == 0);
static_assert(sizeof(PAVO_Transport_Meta_impl) == 224);

PAVO_Transport_Meta_impl *metaOf(PAVO_Transport_Plugin *self) {
    return reinterpret_cast<PAVO_Transport_Meta_impl *>(self);
}

// Calls one transport's slot when the transport and the slot exist. A slot a
// wrapped transport leaves empty (a UDP base has no loan return) is skipped.
template <auto Slot, typename R, typename... Args>
R callSlot(PAVO_Transport_Plugin *plugin, Args... args) {
    if (plugin == nullptr || plugin->*Slot == nullptr) {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            return R{};
        }
    }
    return (plugin->*Slot)(plugin, args...);
}

template <auto Slot, typename R, typename... Args>
R forward(PAVO_Transport_Plugin *self, Args... args) {
    PAVO_Transport_Meta_impl *meta = metaOf(self);
    callSlot<Slot, R>(meta->mock_before, args...);
    if constexpr (std::is_void_v<R>) {
        callSlot<Slot, R>(meta->base, args...);
        callSlot<Slot, R>(meta->mock_after, args...);
    } else {
        R result = callSlot<Slot, R>(meta->base, args...);
        callSlot<Slot, R>(meta->mock_after, args...);
        return result;
    }
}

using P = PAVO_Transport_Plugin;

} // namespace

extern "C" {

int PAVO_Transport_Meta_impl_send(P *self, const PAVO_Transport_SendResource_t *resource,
                                  const PAVO_Transport_Address_t *destination_address,
                                  int32_t destination_port, int32_t transport_priority,
                                  const struct REDABuffer *buffers, int32_t buffer_count,
                                  struct REDAWorker *worker) {
    return forward<&P::send, int>(self, resource, destination_address, destination_port,
                                  transport_priority, buffers, buffer_count, worker);
}

int PAVO_Transport_Meta_impl_receive_rEA(P *self, PAVO_Transport_Message_t *message_out,
                                         const struct REDABuffer *buffer_in,
                                         const PAVO_Transport_RecvResource_t *resource,
                                         struct REDAWorker *worker) {
    return forward<&P::receive_rEA, int>(self, message_out, buffer_in, resource, worker);
}

void PAVO_Transport_Meta_impl_return_loaned_buffer_rEA(
    P *self, const PAVO_Transport_RecvResource_t *resource, PAVO_Transport_Message_t *message,
    struct REDAWorker *worker) {
    forward<&P::return_loaned_buffer_rEA, void>(self, resource, message, worker);
}

int PAVO_Transport_Meta_impl_unblock_receive_rrEA(P *self,
                                                  const PAVO_Transport_RecvResource_t *resource,
                                                  struct REDAWorker *worker) {
    return forward<&P::unblock_receive_rrEA, int>(self, resource, worker);
}

int PAVO_Transport_Meta_impl_create_recvresource_rrEA(
    P *self, PAVO_Transport_RecvResource_t *resource_out, int32_t *port_inout,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved) {
    return forward<&P::create_recvresource_rrEA, int>(self, resource_out, port_inout,
                                                      multicast_address, reserved);
}

void PAVO_Transport_Meta_impl_destroy_recvresource_rrEA(
    P *self, const PAVO_Transport_RecvResource_t *resource) {
    forward<&P::destroy_recvresource_rrEA, void>(self, resource);
}

int PAVO_Transport_Meta_impl_share_recvresource_rrEA(
    P *self, const PAVO_Transport_RecvResource_t *resource, int32_t port,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved) {
    return forward<&P::share_recvresource_rrEA, int>(self, resource, port, multicast_address,
                                                     reserved);
}

int PAVO_Transport_Meta_impl_unshare_recvresource_rrEA(
    P *self, const PAVO_Transport_RecvResource_t *resource, int32_t port,
    const PAVO_Transport_Address_t *multicast_address, int32_t reserved) {
    return forward<&P::unshare_recvresource_rrEA, int>(self, resource, port, multicast_address,
                                                       reserved);
}

int PAVO_Transport_Meta_impl_create_sendresource_srEA(
    P *self, PAVO_Transport_SendResource_t *resource_out,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port,
    int32_t transport_priority) {
    return forward<&P::create_sendresource_srEA, int>(self, resource_out, destination_address,
                                                      destination_port, transport_priority);
}

void PAVO_Transport_Meta_impl_destroy_sendresource_srEA(
    P *self, const PAVO_Transport_SendResource_t *resource) {
    forward<&P::destroy_sendresource_srEA, void>(self, resource);
}

int PAVO_Transport_Meta_impl_share_sendresource_srEA(
    P *self, const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port,
    int32_t transport_priority) {
    return forward<&P::share_sendresource_srEA, int>(self, resource, destination_address,
                                                     destination_port, transport_priority);
}

int PAVO_Transport_Meta_impl_unshare_sendresource_srEA(
    P *self, const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port,
    int32_t transport_priority) {
    return forward<&P::unshare_sendresource_srEA, int>(self, resource, destination_address,
                                                       destination_port, transport_priority);
}

const char *PAVO_Transport_Meta_impl_get_class_name_cEA(P *self) {
    return forward<&P::get_class_name_cEA, const char *>(self);
}

int PAVO_Transport_Meta_impl_string_to_address_cEA(P *self, PAVO_Transport_Address_t *address_out,
                                                   const char *address_text) {
    return forward<&P::string_to_address_cEA, int>(self, address_out, address_text);
}

int PAVO_Transport_Meta_impl_get_receive_interfaces_cEA(P *self, int32_t *found_more_than_provided,
                                                        int32_t *interface_reported_count,
                                                        PAVO_Transport_Interface_t *interface_array,
                                                        int32_t interface_array_size) {
    return forward<&P::get_receive_interfaces_cEA, int>(self, found_more_than_provided,
                                                        interface_reported_count, interface_array,
                                                        interface_array_size);
}

void NPAVO_Transport_Meta_impl_get_transport_receive_context(
    P *self, PAVO_Transport_Context_t *context_out, const PAVO_Transport_RecvResource_t *resource,
    void *transport_source_param) {
    forward<&P::get_transport_receive_context, void>(self, context_out, resource,
                                                     transport_source_param);
}

void NPAVO_Transport_Meta_impl_get_transport_send_context(
    P *self, PAVO_Transport_Context_t *context_out, const PAVO_Transport_SendResource_t *resource,
    const PAVO_Transport_Address_t *destination_address, int32_t destination_port) {
    forward<&P::get_transport_send_context, void>(self, context_out, resource, destination_address,
                                                  destination_port);
}

int PAVO_Transport_Meta_impl_register_listener_cEA(P *self,
                                                   const PAVO_Transport_Listener *listener) {
    return forward<&P::register_listener_cEA, int>(self, listener);
}

void PAVO_Transport_Meta_impl_delete_cEA(P *self, struct REDAWorker *) {
    MOXOsapiHeap_freeStructure(metaOf(self));
}

P *PAVO_Transport_Meta_new(P *base, P *mock_before, P *mock_after) {
    if (base == nullptr) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "base == NULL");
        return nullptr;
    }
    PAVO_Transport_Meta_impl *meta = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&meta), sizeof(PAVO_Transport_Meta_impl), -1, 0, 0,
            "MOXOsapiHeap_allocateStructure", MOX_OSAPI_HEAP_KIND_STRUCTURE,
            "struct PAVO_Transport_Meta_impl")) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned int>(sizeof(PAVO_Transport_Meta_impl)));
        return nullptr;
    }
    meta->mock_before = mock_before;
    meta->base = base;
    meta->mock_after = mock_after;
    P &p = meta->parent;
    p.property = base->property;
    p.send = PAVO_Transport_Meta_impl_send;
    p.receive_rEA = PAVO_Transport_Meta_impl_receive_rEA;
    p.return_loaned_buffer_rEA = PAVO_Transport_Meta_impl_return_loaned_buffer_rEA;
    p.unblock_receive_rrEA = PAVO_Transport_Meta_impl_unblock_receive_rrEA;
    p.create_recvresource_rrEA = PAVO_Transport_Meta_impl_create_recvresource_rrEA;
    p.destroy_recvresource_rrEA = PAVO_Transport_Meta_impl_destroy_recvresource_rrEA;
    p.share_recvresource_rrEA = PAVO_Transport_Meta_impl_share_recvresource_rrEA;
    p.unshare_recvresource_rrEA = PAVO_Transport_Meta_impl_unshare_recvresource_rrEA;
    p.create_sendresource_srEA = PAVO_Transport_Meta_impl_create_sendresource_srEA;
    p.destroy_sendresource_srEA = PAVO_Transport_Meta_impl_destroy_sendresource_srEA;
    p.share_sendresource_srEA = PAVO_Transport_Meta_impl_share_sendresource_srEA;
    p.unshare_sendresource_srEA = PAVO_Transport_Meta_impl_unshare_sendresource_srEA;
    p.get_class_name_cEA = PAVO_Transport_Meta_impl_get_class_name_cEA;
    p.string_to_address_cEA = PAVO_Transport_Meta_impl_string_to_address_cEA;
    p.get_receive_interfaces_cEA = PAVO_Transport_Meta_impl_get_receive_interfaces_cEA;
    p.get_transport_receive_context = NPAVO_Transport_Meta_impl_get_transport_receive_context;
    p.get_transport_send_context = NPAVO_Transport_Meta_impl_get_transport_send_context;
    p.register_listener_cEA = PAVO_Transport_Meta_impl_register_listener_cEA;
    p.delete_cEA = PAVO_Transport_Meta_impl_delete_cEA;
    p.multicast_enabled = base->multicast_enabled;
    return &meta->parent;
}

P *PAVO_Transport_Meta_get_base_transport(P *meta) {
    return meta != nullptr ? metaOf(meta)->base : nullptr;
}

P *PAVO_Transport_Meta_get_mock_transport_before(P *meta) {
    return meta != nullptr ? metaOf(meta)->mock_before : nullptr;
}

P *PAVO_Transport_Meta_get_mock_transport_after(P *meta) {
    return meta != nullptr ? metaOf(meta)->mock_after : nullptr;
}

} // extern "C"
