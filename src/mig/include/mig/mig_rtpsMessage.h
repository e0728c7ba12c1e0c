/* mig/mig_rtpsMessage.h: the RTPS message format: the 20-octet message
 * header, the 4-octet submessage header, the submessage ids and flags this
 * system writes and reads, the vendor ids whose vendor submessages it
 * honours, and the exported name tables of submessage ids. */
#ifndef mig_rtpsMessage_h
#define mig_rtpsMessage_h
#include "osapi/osapi_export.h"
PAVO_BEGIN_C_DECLS

#define MIG_RTPS_HEADER_LENGTH 20
#define MIG_RTPS_SUBMESSAGE_HEADER_LENGTH 4
/* Version 2.5 and this system's vendor id, high octet first on the wire. */
#define MIG_RTPS_PROTOCOL_VERSION 0x0205
#define MIG_RTPS_PROTOCOL_VERSION_MAJOR 2
#define MIG_RTPS_VENDOR_ID 0x0101
#define MIG_RTPS_VENDOR_ID_OTHER_MOX 0x010A

/* Submessage ids. */
#define MIG_RTPS_HEADER_EXTENSION 0x00
#define MIG_RTPS_PAD 0x01
#define MIG_RTPS_ACK 0x06
#define MIG_RTPS_HEARTBEAT 0x07
#define MIG_RTPS_GAP 0x08
#define MIG_RTPS_INFO_TS 0x09
#define MIG_RTPS_INFO_SRC 0x0C
#define MIG_RTPS_INFO_REPLY_IP4 0x0D
#define MIG_RTPS_INFO_DST 0x0E
#define MIG_RTPS_INFO_REPLY 0x0F
#define MIG_RTPS_NACK_FRAG 0x12
#define MIG_RTPS_HEARTBEAT_FRAG 0x13
#define MIG_RTPS_DATA_SESSION 0x14
#define MIG_RTPS_DATA 0x15
#define MIG_RTPS_DATA_FRAG 0x16
#define MIG_RTPS_ACK_BATCH 0x17
#define MIG_RTPS_DATA_BATCH 0x18
#define MIG_RTPS_HEARTBEAT_BATCH 0x19
#define MIG_RTPS_ACK_SESSION 0x1A
#define MIG_RTPS_HEARTBEAT_SESSION 0x1B
#define MIG_RTPS_APP_ACK 0x1C
#define MIG_RTPS_APP_ACK_CONF 0x1D
#define MIG_RTPS_HEARTBEAT_VIRTUAL 0x1E
#define MIG_RTPS_SEC_BODY 0x30
#define MIG_RTPS_SEC_PREFIX 0x31
#define MIG_RTPS_SEC_POSTFIX 0x32
#define MIG_RTPS_SRTPS_PREFIX 0x33
#define MIG_RTPS_SRTPS_POSTFIX 0x34
#define MIG_RTPS_CRC32 0x80
#define MIG_RTPS_DATA_FRAG_SESSION 0x81
#define MIG_RTPS_BINDING_PING 0x82

/* Flags. E (all submessages) is the byte order of the rest: 1 little-endian. */
#define MIG_RTPS_FLAG_E 0x01
#define MIG_RTPS_FLAG_FINAL 0x02
#define MIG_RTPS_FLAG_LIVELINESS 0x04
#define MIG_RTPS_DATA_FLAG_Q 0x02
#define MIG_RTPS_DATA_FLAG_D 0x04
#define MIG_RTPS_DATA_FLAG_K 0x08
#define MIG_RTPS_DATA_FRAG_FLAG_K 0x04
#define MIG_RTPS_INFO_TS_FLAG_I 0x02
#define MIG_RTPS_INFO_REPLY_FLAG_M 0x02
#define MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_VIRTUAL_GUIDS 0x02
#define MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_WRITER_IDS 0x04
#define MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_NO_VIRTUAL_LISTS 0x08
/* Header extension. */
#define MIG_RTPS_HE_FLAG_L 0x02
#define MIG_RTPS_HE_FLAG_W 0x04
#define MIG_RTPS_HE_FLAG_U 0x08
#define MIG_RTPS_HE_FLAG_V 0x10
#define MIG_RTPS_HE_CHECKSUM_MASK 0x60
#define MIG_RTPS_HE_CHECKSUM_NONE 0x00
#define MIG_RTPS_HE_CHECKSUM_CRC32C 0x20
#define MIG_RTPS_HE_CHECKSUM_64 0x40
#define MIG_RTPS_HE_CHECKSUM_MD5 0x60
#define MIG_RTPS_HE_FLAG_P 0x80

/* Names of ids 0..30, 0x30..0x34 and 0x80..0x82, for log lines. */
#define MIG_RTPS_SUBMESSAGE_BASIC_NAME_COUNT 31
#define MIG_RTPS_SUBMESSAGE_SECURE_NAME_COUNT 5
#define MIG_RTPS_SUBMESSAGE_VENDOR_NAME_COUNT 3
PAVO_EXPORT extern const char
    *const MIG_RTPS_SUBMESSAGE_BASIC_NAMES[MIG_RTPS_SUBMESSAGE_BASIC_NAME_COUNT];
PAVO_EXPORT extern const char
    *const MIG_RTPS_SUBMESSAGE_SECURE_NAMES[MIG_RTPS_SUBMESSAGE_SECURE_NAME_COUNT];
PAVO_EXPORT extern const char
    *const MIG_RTPS_SUBMESSAGE_VENDOR_NAMES[MIG_RTPS_SUBMESSAGE_VENDOR_NAME_COUNT];

PAVO_END_C_DECLS
#endif
