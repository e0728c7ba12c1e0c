// The message layer's public ids are the wire vocabulary's: the two lists
// are checked against each other here.
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsMessage.h"
#include "rtps_wire/wire.hpp"

namespace {

namespace rtps = pavo::rtps;

// Compares the public MIG_RTPS constants with those of the wire vocabulary at compile time, so a
// value changed on one side alone stops the build. Nothing here runs or takes up space in the
// program.
static_assert(MIG_RTPS_HEADER_LENGTH == rtps::kHeaderSize);
static_assert(MIG_RTPS_SUBMESSAGE_HEADER_LENGTH == rtps::kSubmessageHeaderSize);
// Submessage ids. The checks cover the pairs named here and do not go through either list, so a
// new id needs its own line or a mismatch goes unnoticed.
static_assert(MIG_RTPS_HEADER_EXTENSION == rtps::kHeaderExtension);
static_assert(MIG_RTPS_PAD == rtps::kPad);
static_assert(MIG_RTPS_ACK == rtps::kAckNack);
static_assert(MIG_RTPS_HEARTBEAT == rtps::kHeartbeat);
static_assert(MIG_RTPS_GAP == rtps::kGap);
static_assert(MIG_RTPS_INFO_TS == rtps::kInfoTs);
static_assert(MIG_RTPS_INFO_SRC == rtps::kInfoSrc);
static_assert(MIG_RTPS_INFO_REPLY_IP4 == rtps::kInfoReplyIp4);
static_assert(MIG_RTPS_INFO_DST == rtps::kInfoDst);
static_assert(MIG_RTPS_INFO_REPLY == rtps::kInfoReply);
static_assert(MIG_RTPS_NACK_FRAG == rtps::kNackFrag);
static_assert(MIG_RTPS_HEARTBEAT_FRAG == rtps::kHeartbeatFrag);
static_assert(MIG_RTPS_DATA_SESSION == rtps::kDataSession);
static_assert(MIG_RTPS_DATA == rtps::kData);
static_assert(MIG_RTPS_DATA_FRAG == rtps::kDataFrag);
static_assert(MIG_RTPS_ACK_BATCH == rtps::kAckBatch);
static_assert(MIG_RTPS_DATA_BATCH == rtps::kDataBatch);
static_assert(MIG_RTPS_HEARTBEAT_BATCH == rtps::kHeartbeatBatch);
static_assert(MIG_RTPS_ACK_SESSION == rtps::kAckSession);
static_assert(MIG_RTPS_HEARTBEAT_SESSION == rtps::kHeartbeatSession);
static_assert(MIG_RTPS_APP_ACK == rtps::kAppAck);
static_assert(MIG_RTPS_APP_ACK_CONF == rtps::kAppAckConf);
static_assert(MIG_RTPS_HEARTBEAT_VIRTUAL == rtps::kHeartbeatVirtual);
static_assert(MIG_RTPS_SEC_BODY == rtps::kSecBody);
static_assert(MIG_RTPS_SEC_PREFIX == rtps::kSecPrefix);
static_assert(MIG_RTPS_SEC_POSTFIX == rtps::kSecPostfix);
static_assert(MIG_RTPS_SRTPS_PREFIX == rtps::kSrtpsPrefix);
static_assert(MIG_RTPS_SRTPS_POSTFIX == rtps::kSrtpsPostfix);
static_assert(MIG_RTPS_CRC32 == rtps::kCrc32);
static_assert(MIG_RTPS_DATA_FRAG_SESSION == rtps::kDataFragSession);
static_assert(MIG_RTPS_BINDING_PING == rtps::kBindingPing);

// Flag bits have a meaning only together with a submessage id, since different submessages reuse
// the same bits. That is why the key flag of DATA and that of DATA_FRAG are checked separately.
static_assert(MIG_RTPS_FLAG_E == rtps::kFlagLittleEndian);
static_assert(MIG_RTPS_FLAG_FINAL == rtps::kFlagFinal);
static_assert(MIG_RTPS_FLAG_LIVELINESS == rtps::kFlagLiveliness);
static_assert(MIG_RTPS_DATA_FLAG_Q == rtps::kFlagInlineQos);
static_assert(MIG_RTPS_DATA_FLAG_D == rtps::kFlagData);
static_assert(MIG_RTPS_DATA_FLAG_K == rtps::kFlagKey);
static_assert(MIG_RTPS_DATA_FRAG_FLAG_K == rtps::kFlagDataFragKey);
static_assert(MIG_RTPS_INFO_TS_FLAG_I == rtps::kFlagInvalidate);
static_assert(MIG_RTPS_INFO_REPLY_FLAG_M == rtps::kFlagMulticast);

// The sentinel ends a parameter list. If the two sides disagreed on it, a list written with one
// value would not end where a reader using the other expects.
static_assert(MIG_RTPS_PID_SENTINEL == rtps::kPidSentinel);

} // namespace
