// The exported name tables of RTPS submessage ids.
#include "mig/mig_rtpsMessage.h"

extern "C" {
// Ids 16 and 17 keep the names of the older fragment submessages.
const char *const MIG_RTPS_SUBMESSAGE_BASIC_NAMES[MIG_RTPS_SUBMESSAGE_BASIC_NAME_COUNT] = {
    "HEADER_EXTENSION",
    "PAD",
    "VAR",
    "ISSUE",
    "UNKNOWN",
    "UNKNOWN",
    "ACK",
    "HEARTBEAT",
    "GAP",
    "INFO_TS",
    "UNKNOWN",
    "UNKNOWN",
    "INFO_SRC",
    "INFO_REPLY_IP4",
    "INFO_DST",
    "INFO_REPLY",
    "DATA_FRAG",
    "NOKEY_DATA_FRAG",
    "NACK_FRAG",
    "HEARTBEAT_FRAG",
    "DATA_SESSION",
    "DATA",
    "DATA_FRAG",
    "ACK_BATCH",
    "DATA_BATCH",
    "HEARTBEAT_BATCH",
    "ACK_SESSION",
    "HEARTBEAT_SESSION",
    "APP_ACK",
    "APP_ACK_CONF",
    "HEARTBEAT_VIRTUAL"};
// A name is found by its position alone, so inserting one in the middle shifts all those after it.
// The count in the bound must grow with the list: surplus names do not compile, while missing ones
// leave null pointers at the end.
const char *const MIG_RTPS_SUBMESSAGE_SECURE_NAMES[MIG_RTPS_SUBMESSAGE_SECURE_NAME_COUNT] = {
    "SECURE_BODY", "SECURE_PREFIX", "SECURE_POSTFIX", "SECURE_RTPS_PREFIX", "SECURE_RTPS_POSTFIX"};
// The same rule of position and count holds here.
const char *const MIG_RTPS_SUBMESSAGE_VENDOR_NAMES[MIG_RTPS_SUBMESSAGE_VENDOR_NAME_COUNT] = {
    "CRC32", "DATA_FRAG_SESSION", "BINDING_PING"};
}
