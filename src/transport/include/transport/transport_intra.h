/* transport/transport_intra.h: the intra-process transport (class id 3,
 * "intra"). Every destination and entry port of one transport share one
 * in-memory queue: a send appends a copy of the message, the one receive
 * thread reads it in place and returns the loan. It has no addresses and no
 * multicast, and starts no thread. */
#ifndef transport_intra_h
#define transport_intra_h
#include "osapi/osapi_export.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;

#define PAVO_TRANSPORT_INTRA_CLASS_NAME "intra"
#define PAVO_TRANSPORT_INTRA_MESSAGE_SIZE_MAX_DEFAULT 9216
#define PAVO_TRANSPORT_INTRA_GATHER_SEND_BUFFER_COUNT_MAX_DEFAULT 1024
#define PAVO_TRANSPORT_INTRA_RECEIVED_MESSAGE_COUNT_MAX_DEFAULT 10
#define PAVO_TRANSPORT_INTRA_RECEIVE_BUFFER_SIZE_DEFAULT 92160

typedef struct PAVO_Transport_Intra_Property_t {
    PAVO_Transport_Property_t parent;
    int32_t received_message_count_max; /* queue capacity in messages, at least 1 */
    int32_t receive_buffer_size;        /* queue capacity in bytes, at least message_size_max */
} PAVO_Transport_Intra_Property_t;

/* The defaults: class id 3, address_bit_count 0, properties_bitmap 2, gather
 * count 1024, messages of 9216 bytes, 10 messages in 92160 bytes. */
PAVO_EXPORT extern const PAVO_Transport_Intra_Property_t PAVO_TRANSPORT_INTRA_PROPERTY_DEFAULT;

/* The transport, or NULL (logged). property NULL uses the defaults and is
 * copied otherwise; clock (may be NULL) stamps the per-worker statistics. */
PAVO_EXPORT PAVO_Transport_Plugin *
PAVO_Transport_Intra_newI(const PAVO_Transport_Intra_Property_t *property, struct MOXClock *clock);

PAVO_END_C_DECLS
#endif
