/* transport/transport_meta.h: the meta transport, which forwards every call to
 * a mock transport before, the base transport and a mock transport after it,
 * and the trace transport, which only counts its calls (a mock for the meta
 * transport). Neither starts a thread or takes a lock. */
#ifndef transport_meta_h
#define transport_meta_h
#include "osapi/osapi_export.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define PAVO_TRANSPORT_CLASSID_TRACE 999

/* The meta record; its property is the base's. */
typedef struct PAVO_Transport_Meta_impl {
    PAVO_Transport_Plugin parent;
    PAVO_Transport_Plugin *mock_before;
    PAVO_Transport_Plugin *base;
    PAVO_Transport_Plugin *mock_after;
} PAVO_Transport_Meta_impl;

/* The trace record: its own property and one call counter per operation. */
typedef struct PAVO_Transport_Trace {
    PAVO_Transport_Plugin parent;
    PAVO_Transport_Property_t property;
    int32_t count_send;
    int32_t count_receive_rEA;
    int32_t count_return_loaned_buffer_rEA;
    int32_t count_unblock_receive_rrEA;
    int32_t count_create_recvresource_rrEA;
    int32_t count_destroy_recvresource_rrEA;
    int32_t count_share_recvresource_rrEA;
    int32_t count_unshare_recvresource_rrEA;
    int32_t count_create_sendresource_srEA;
    int32_t count_destroy_sendresource_srEA;
    int32_t count_share_sendresource_srEA;
    int32_t count_unshare_sendresource_srEA;
    int32_t count_get_class_name_cEA;
    int32_t count_string_to_address_cEA;
    int32_t count_get_receive_interfaces_cEA;
    int32_t count_get_transport_receive_context;
    int32_t count_get_transport_send_context;
    int32_t count_register_listener_cEA;
} PAVO_Transport_Trace;

/* A meta transport over base (required); either mock may be NULL. Its result
 * for every call is the base's. Deleting it frees only the meta record. */
PAVO_EXPORT PAVO_Transport_Plugin *PAVO_Transport_Meta_new(PAVO_Transport_Plugin *base,
                                                           PAVO_Transport_Plugin *mock_before,
                                                           PAVO_Transport_Plugin *mock_after);
PAVO_EXPORT PAVO_Transport_Plugin *
PAVO_Transport_Meta_get_base_transport(PAVO_Transport_Plugin *meta);
PAVO_EXPORT PAVO_Transport_Plugin *
PAVO_Transport_Meta_get_mock_transport_before(PAVO_Transport_Plugin *meta);
PAVO_EXPORT PAVO_Transport_Plugin *
PAVO_Transport_Meta_get_mock_transport_after(PAVO_Transport_Plugin *meta);

/* A trace transport (class id 999, "trace"): every operation counts its call
 * and does nothing else; those with a result return 0. */
PAVO_EXPORT PAVO_Transport_Plugin *PAVO_Transport_Trace_new(void);
PAVO_EXPORT int32_t PAVO_Transport_Trace_get_count__send(PAVO_Transport_Plugin *trace);
PAVO_EXPORT void PAVO_Transport_Trace_set_count__send(PAVO_Transport_Plugin *trace, int32_t count);
PAVO_EXPORT int32_t PAVO_Transport_Trace_get_count__receive_rEA(PAVO_Transport_Plugin *trace);
PAVO_EXPORT void PAVO_Transport_Trace_set_count__receive_rEA(PAVO_Transport_Plugin *trace,
                                                             int32_t count);
PAVO_EXPORT int32_t
PAVO_Transport_Trace_get_count_count__get_receive_interfaces_cEA(PAVO_Transport_Plugin *trace);
PAVO_EXPORT void
PAVO_Transport_Trace_set_count__get_receive_interfaces_cEA(PAVO_Transport_Plugin *trace,
                                                           int32_t count);

PAVO_END_C_DECLS
#endif
