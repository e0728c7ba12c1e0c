// Interpreting received datagrams: the messages in a datagram, the walk over
// submessages, the information, header-extension, checksum and protected
// submessages, and the dispatch of endpoint submessages to their listeners.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "clock/clock_clock.h"
#include "clock/clock_log.h"
#include "interpreter/InterpreterImpl.h"
#include "interpreter/InterpreterSubmodule.h"
#include "log/MigLog.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"
#include "mig/submessageSender.hpp"
#include "netio_cap/capture.hpp"
#include "osapi/osapi_context.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_time.h"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "reda/cursor.hpp"
#include "reda/guards.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"
#include "rtps/RtpsImpl.h"
#include "rtps_wire/wire.hpp"

namespace {

using pavo::ByteOrder;
using pavo::ByteReader;

// Names the remote side in the log texts of this file: it fills the "%s" of "remote %s (GUID:
// ...)".
constexpr const char *kParticipant = "DP";
constexpr const char *kTableName = "listener";
// Takes three unsigned values in this order: the length received, the lower bound that is itself
// refused, and the upper bound that is still accepted. A declared length of 24 with 100 octets
// left is logged as 24, 24, 100.
constexpr const char *kIncorrectLength =
    "Received a message with incorrect message length: %u. Acceptable length is between %u "
    "(exclusive) and %u (inclusive). Dropping the entire message from the remote DP.";
constexpr const char *kIncorrectCrc =
    "Incorrect CRC detected. Updating statistics. Dropping entire message from remote %s (GUID: "
    "0x%08X,0x%08X,0x%08X).";

// The category mask of the worker's current activity, or NULL when the worker or its activity
// context is missing. MIGLog_categoryText evaluates this only after the instrumentation and
// submodule masks have said no.
const uint32_t *categoryOf(const REDAWorker *worker) {
    return worker != nullptr && worker->activityContext != nullptr
               ? &worker->activityContext->category
               : nullptr;
}

} // namespace

// A template and free text, also emitted when the worker's activity enables
// the level's log category.
#define MIGLog_categoryText(worker, level, message, format, ...)                                   \
    do {                                                                                           \
        if (MOXLog_isEnabled(MIGLog_g_instrumentationMask, MIGLog_g_submoduleMask, level,          \
                             kSubmodule) ||                                                        \
            MOXLog_isCategoryEnabled(categoryOf(worker), level)) {                                 \
            MOXLogMessageParamString_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, (level),       \
                                                     MODULE_MIG, __FILE__, __LINE__, __func__,     \
                                                     (message), (format), ##__VA_ARGS__);          \
        }                                                                                          \
    } while (0)

namespace {

// The atomic add keeps increments from several threads from being lost. Relaxed order is enough
// because the counter publishes no other data. The CRC statistics go another way: countCrcError
// changes them under the statistics area.
void count(uint32_t &counter) {
    pavo::fetchAdd(counter, 1u, std::memory_order_relaxed);
}

// Reads four octets without a length check, so the caller must have made sure of them:
// interpretMessage checks for a whole RTPS header first, walkOne for a submessage header.
bool isProtocolId(const unsigned char *p) {
    return std::memcmp(p, "RTPS", 4) == 0 || std::memcmp(p, "RTPX", 4) == 0;
}

// The ids fall into three separate ranges, each with its own table, so an id is rebased by the
// first id of its range before it indexes. An id between or beyond the ranges gets "INVALID"
// instead of an index past a table.
const char *submessageName(uint32_t id) {
    if (id < MIG_RTPS_SUBMESSAGE_BASIC_NAME_COUNT) {
        return MIG_RTPS_SUBMESSAGE_BASIC_NAMES[id];
    }
    if (id >= MIG_RTPS_SEC_BODY && id <= MIG_RTPS_SRTPS_POSTFIX) {
        return MIG_RTPS_SUBMESSAGE_SECURE_NAMES[id - MIG_RTPS_SEC_BODY];
    }
    if (id >= MIG_RTPS_CRC32 && id <= MIG_RTPS_BINDING_PING) {
        return MIG_RTPS_SUBMESSAGE_VENDOR_NAMES[id - MIG_RTPS_CRC32];
    }
    return "INVALID";
}

// Picks the counter by the same secure and vendor ranges as submessageName. NULL means that no
// counter exists for the id; walkOne then counts nothing here, and interpret counts an unknown id
// as ignored.
uint32_t *idCounter(MIGInterpreterStat &stat, uint32_t id) {
    if (id < MIG_INTERPRETER_STAT_BASIC_COUNT) {
        return &stat.basicSubmessages[id];
    }
    if (id >= MIG_RTPS_SEC_BODY && id <= MIG_RTPS_SRTPS_POSTFIX) {
        return &stat.secureSubmessages[id - MIG_RTPS_SEC_BODY];
    }
    if (id >= MIG_RTPS_CRC32 && id <= MIG_RTPS_BINDING_PING) {
        return &stat.vendorSubmessages[id - MIG_RTPS_CRC32];
    }
    return nullptr;
}

// What the interpretation of an endpoint submessage takes from its id: the
// octets it needs before it is dispatched (-1 for the ids that are not
// endpoint submessages) and, for a data submessage, its fields from the
// octet after octetsToInlineQos up to where inline QoS may start (0 for the
// other ids). One switch for both, once per submessage.
struct EndpointShape {
    // Signed because -1 marks an id that endpoint() must not get; interpret tests for minimum >= 0
    // before it calls there.
    int32_t minimum;
    // Counted from just after octetsToInlineQos, as the wire value itself is. In each data row it
    // is therefore the minimum less 4, the octets of extraFlags and octetsToInlineQos: DATA has 20
    // and 16.
    uint32_t fixedPart;
};

EndpointShape endpointShape(uint32_t id) {
    // Each minimum covers at least the reader and writer ids, 8 octets, so endpoint() can read
    // both after its single length check. A new endpoint submessage needs a row here, or interpret
    // treats it as an unknown id. A data row also needs a fixedPart other than 0, since that is
    // what makes endpoint() read the inline QoS offset.
    switch (id) {
    case MIG_RTPS_ACK:
    case MIG_RTPS_ACK_BATCH:
    case MIG_RTPS_ACK_SESSION:
        return {8, 0};
    case MIG_RTPS_HEARTBEAT:
        return {28, 0};
    case MIG_RTPS_DATA_SESSION:
        return {28, 24};
    case MIG_RTPS_GAP:
    case MIG_RTPS_NACK_FRAG:
        return {16, 0};
    case MIG_RTPS_HEARTBEAT_FRAG:
        return {20, 0};
    case MIG_RTPS_DATA:
        return {20, 16};
    case MIG_RTPS_DATA_FRAG:
        return {32, 28};
    case MIG_RTPS_DATA_BATCH:
        return {36, 32};
    case MIG_RTPS_HEARTBEAT_BATCH:
    case MIG_RTPS_HEARTBEAT_SESSION:
        return {44, 0};
    case MIG_RTPS_APP_ACK:
    case MIG_RTPS_APP_ACK_CONF:
    case MIG_RTPS_HEARTBEAT_VIRTUAL:
        return {12, 0};
    case MIG_RTPS_DATA_FRAG_SESSION:
        return {40, 36};
    default:
        return {-1, 0};
    }
}

// Submessages a reader sends: their remote entity is the reader.
bool fromReader(uint32_t id) {
    return pavo::mig::submessageSender(id) == pavo::mig::SubmessageSender::Reader;
}

// Consulted by endpoint() when is_rtps_axk_protected is set and the message did not come out of a
// decode. It looks at the writer id whichever side sent the submessage, so an acknowledgement
// addressed to one of these four writers passes as well.
bool acceptedUnprotected(uint32_t writerId) {
    return writerId == MIG_RTPS_OBJECT_ID_WRITER_PARTICIPANT_STATELESS_AUTH ||
           writerId == MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT ||
           writerId == MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT ||
           writerId == MIG_RTPS_OBJECT_ID_WRITER_PARTICIPANT_VOLATILE_SECURE;
}

// Takes 12 octets, big-endian whatever the submessage's own byte order is. The caller checks that
// they are there.
MIGRtpsGuidPrefix readPrefix(ByteReader &r) {
    const uint32_t hostId = r.readU32BE();
    const uint32_t appId = r.readU32BE();
    const uint32_t instanceId = r.readU32BE();
    return MIGRtpsGuidPrefix{hostId, appId, instanceId};
}

bool samePrefix(const MIGRtpsGuidPrefix &a, const MIGRtpsGuidPrefix &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

// A view that owns nothing. It points into the received datagram or into one of the context's
// decode buffers, and is good only as long as that memory is.
struct Range {
    const unsigned char *data;
    size_t size;
};

// Go continues at the offset the walk was given, also after a submessage that was merely skipped.
// Drop ends the walk over the whole message; submessages already handed to listeners are not taken
// back.
enum class Next { Go, Drop };

// One submessage being interpreted.
struct Sub {
    uint32_t id;
    uint8_t flags;
    // Taken from the flags of this submessage, so two submessages of one message may differ in
    // byte order.
    ByteOrder order;
    // secPrefix needs the header's address because the range it hands to the decode hook begins
    // with the SEC_PREFIX header, not with its body.
    const unsigned char *start; // its header
    const unsigned char *body;
    // The resolved length: when the wire length is 0, walkOne may already have replaced it by the
    // octets up to the end of the range.
    uint32_t length; // octets after the header
};

// The state of the walk over one RTPS message.
struct Walk {
    MIGInterpreter *in;
    MIGInterpreterContext *cx;
    const MIGInterpreterReceivedMessage *received;
    REDAWorker *worker;
    // interpretMessage reads this afresh on each turn of its loop, which is how srtpsPrefix moves
    // the walk into the decoded message. Checksum offsets are also measured from its start.
    Range message; // the received message, or the decoded one after SRTPS_PREFIX
    // The remote prefix under which listeners are searched. It starts as the prefix of the RTPS
    // header and follows INFO_SRC in an unprotected message; in a protected one it stays as it is,
    // and an INFO_SRC that differs is refused.
    MIGRtpsGuidPrefix lookup;
    // Set by each INFO_DST and kept until the next one. While it is false, walkOne passes over
    // everything except INFO_DST.
    bool forUs = true;
    // True once SRTPS_PREFIX has been decoded. It satisfies both "protected" properties, refuses a
    // second SRTPS_PREFIX and pins the lookup prefix.
    bool isProtected = false;
    // Tells checkDiscoveryFlavour that the writer id left in the context belongs to a data
    // submessage.
    bool lastWasData = false;
    bool listenerCalled = false;
    // Includes the submessage header; 0 when the message has no header extension. srtpsPrefix adds
    // it to the RTPS header length to find where the decoded message resumes.
    uint32_t headerExtensionLength = 0;
    // The listener record the last dispatch found by its own prefix, and
    // the key it searched for: the submessages of one writer to the same
    // reader (or to any reader, the first of the writer's records) that
    // follow it in the message go there without a search.
    REDASkiplistNode *lastListener = nullptr;
    // Holds the key that was searched for, not the record's own key: for "any reader" its
    // localObjectId is 0, while the record found has a real one.
    MIGInterpreterListenerKey lastKey{};
};

// Compares field by field, so padding in the key type, if there is any, cannot make equal keys
// differ.
bool sameKey(const MIGInterpreterListenerKey &a, const MIGInterpreterListenerKey &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.remoteObjectId == b.remoteObjectId && a.localObjectId == b.localObjectId;
}

// Declared ahead because the calls form a ring: walkOne calls interpret, which calls secPrefix,
// which calls walkOne on the decoded submessage. secPrefix refuses to run when insideDecoded is
// set, so the recursion is one level deep.
Next walkOne(Walk &w, Range range, size_t p, size_t &next, bool insideDecoded);

// Fewer than n octets left in the submessage: logged, counted, dropped.
bool need(Walk &w, const ByteReader &r, uint32_t n) {
    // Only tests and does not consume, so a caller can check once for several reads that follow.
    // need(w, r, 8) covers the seconds and the fraction of a timestamp.
    if (r.has(n)) {
        return true;
    }
    MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, static_cast<int>(r.remaining()),
                static_cast<int>(n));
    count(w.in->stat.badSubmessage);
    return false;
}

// The offset of p in the current message, or -1 when p lies outside it.
int64_t offsetInMessage(const Walk &w, const unsigned char *p) {
    // The end itself counts as inside, because a reader that has consumed everything points there.
    // Data decoded from SEC_PREFIX lies in another buffer and gives -1, which crc32Submessage
    // tests for.
    if (p < w.message.data || p > w.message.data + w.message.size) {
        return -1;
    }
    return p - w.message.data;
}

// Logs and counts together, so the caller only has to return Drop. The exclusive bound is the
// first length that is too short: when the checksum ends at octet 40, a message length of 40 is
// refused and 41 is not.
void logIncorrectLength(Walk &w, int level, uint32_t length, uint64_t exclusive,
                        uint64_t inclusive) {
    MIGLog_categoryText(w.worker, level, &MOX_LOG_FAILURE_TEMPLATE, kIncorrectLength, length,
                        static_cast<unsigned>(exclusive), static_cast<unsigned>(inclusive));
    count(w.in->stat.badMessageLength);
}

// A checksum that does not match: logged at debug level and counted under the
// statistics area; the message is dropped either way.
void countCrcError(Walk &w) {
    MIGLog_messageParamString(MOX_LOG_BIT_PERIODIC, kSubmodule,
                              &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, kIncorrectCrc, kParticipant,
                              w.lookup.hostId, w.lookup.appId, w.lookup.instanceId);
    // The two totals and the time belong together, so they change inside the exclusive area. If
    // the area cannot be entered, the error goes uncounted, but the callers still drop the
    // message.
    pavo::reda::ExclusiveAreaGuard area(w.worker, w.in->statEA);
    if (!area) {
        return;
    }
    MIGInterpreterStat &stat = w.in->stat;
    ++stat.crcErrors;
    ++stat.crcErrorsSinceReset;
    MOXNtpTime now{};
    // A failed clock read leaves the previous error time in place; the counters have already
    // moved.
    if (w.in->clock != nullptr && w.in->clock->getTime(w.in->clock, &now)) {
        stat.lastCrcErrorTime = now;
    } else {
        MIGLog_warn(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
    }
    // Released by hand so that a failure can be logged.
    if (!area.release()) {
        MIGLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                  &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s", "MIG Interpreter EA");
    }
}

// ---- header extension ----

Next verifyChecksum(Walk &w, ByteReader &r, uint32_t octets, int kind) {
    if (!need(w, r, octets)) {
        return Next::Drop;
    }
    // Taken before the reader moves on, so it is the offset of the checksum field itself.
    // headerExtension has already established that the submessage lies at its fixed place in
    // w.message, so the offset is not -1 here.
    const int64_t at = offsetInMessage(w, r.current());
    // The stream lives in the context and is reused from message to message.
    MOXOsapiHashStream *hs = &w.cx->hashStream;
    // Every failure of the hash stream drops the message, because a checksum that could not be
    // computed cannot be compared.
    const auto failed = [&](const MOXLogMessage &what, const char *text) {
        MIGLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule, &what, "%s", text);
        return Next::Drop;
    };
    constexpr const char *kWhole = "hash stream for an inbound message.";
    // A CRC32C stream that is already set up is kept and merely restarted. MD5, a stream of
    // another kind, or one never initialized is finalized and built anew for the kind wanted.
    if (kind == MOX_OSAPI_HASH_KIND_MD5 || hs->kind != MOX_OSAPI_HASH_KIND_CRC32C ||
        hs->state == MOX_OSAPI_HASH_STREAM_STATE_NOT_INITIALIZED) {
        MOXOsapiHashStream_finalize(hs);
        if (!MOXOsapiHashStream_initialize(hs, kind)) {
            return failed(MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, kWhole);
        }
    }
    if (!MOXOsapiHashStream_hashStart(hs)) {
        return failed(MOX_LOG_FAILED_TO_SET_TEMPLATE, kWhole);
    }
    // Sized for the longest checksum, MD5 with 16 octets. The field cannot contain its own
    // checksum, so zeros take its place in the hash.
    static const unsigned char kZeros[16] = {};
    const uint64_t end = static_cast<uint64_t>(at) + octets;
    // The hash runs over three pieces in message order. With a 4-octet checksum at offset 36 of a
    // 100-octet message, they are octets 0 to 35, four zeros, and octets 40 to 99.
    if (!MOXOsapiHashStream_hashUpdate(hs, w.message.data, static_cast<size_t>(at))) {
        return failed(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                      "hash stream for the beginning of an inbound message.");
    }
    if (!MOXOsapiHashStream_hashUpdate(hs, kZeros, octets)) {
        return failed(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                      "hash stream for zeroed checksum substitute of an inbound message.");
    }
    const uint32_t messageLength = w.cx->messageLength;
    // Must come before the last piece: it keeps messageLength - end from wrapping below zero and
    // the read within the message. At least one octet has to follow the checksum.
    if (end >= messageLength || messageLength > w.message.size) {
        logIncorrectLength(w, MOX_LOG_BIT_WARN, messageLength, end, w.message.size);
        return Next::Drop;
    }
    if (!MOXOsapiHashStream_hashUpdate(hs, w.message.data + end, messageLength - end)) {
        return failed(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                      "hash stream for the remainder of an inbound message.");
    }
    if (!MOXOsapiHashStream_hashFinish(hs)) {
        return failed(MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE, kWhole);
    }
    // Takes the checksum out of the reader at last, which also leaves it at the parameter list for
    // headerExtension.
    const pavo::ByteView received = r.bytes(octets);
    // The digest length is compared first, so that memcmp reads no further than the digest that
    // was produced.
    if (hs->hash.length != octets || std::memcmp(hs->hash.value, received.data(), octets) != 0) {
        countCrcError(w);
        return Next::Drop;
    }
    return Next::Go;
}

[[gnu::noinline]] Next headerExtension(Walk &w, const Sub &sub) {
    // The body must start at offset 24: 20 octets of RTPS header and 4 of submessage header. This
    // also rules out a header extension found inside a decoded submessage, whose offset is -1.
    if (offsetInMessage(w, sub.body) !=
        MIG_RTPS_HEADER_LENGTH + MIG_RTPS_SUBMESSAGE_HEADER_LENGTH) {
        MIGLog_categoryText(
            w.worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
            "Received a message with a Header Extension (HE) submessage in a wrong place. RTPS "
            "specification mandates RTPS HE to be the first submessage, immediately following the "
            "RTPS Header.Dropping the entire message from remote %s (GUID: "
            "0x%08X,0x%08X,0x%08X).\n",
            kParticipant, w.lookup.hostId, w.lookup.appId, w.lookup.instanceId);
        count(w.in->stat.badHeader);
        return Next::Drop;
    }
    // The optional fields have no tags, only flags, so they must be consumed in wire order:
    // length, timestamp, the U and V fields, checksum, parameters. Skipping one without moving the
    // reader would shift all that follow.
    ByteReader r(sub.body, sub.length, sub.order);
    if ((sub.flags & MIG_RTPS_HE_FLAG_L) != 0) {
        if (!need(w, r, 4)) {
            return Next::Drop;
        }
        // MIGInterpreter_parse has already read and range-checked the length before the message
        // was cut out of the datagram.
        r.skip(4);
    }
    if ((sub.flags & MIG_RTPS_HE_FLAG_W) != 0) {
        if (!need(w, r, 8)) {
            return Next::Drop;
        }
        const uint32_t seconds = r.readU32();
        const uint32_t fraction = r.readU32();
        // Kept apart from the INFO_TS timestamp: haveTimestamp does not change here.
        w.cx->headerExtensionTimestamp = pavo::mig::timeFromWire(seconds, fraction);
    }
    for (const auto &[flag, octets] :
         {std::pair{MIG_RTPS_HE_FLAG_U, 4u}, std::pair{MIG_RTPS_HE_FLAG_V, 8u}}) {
        if ((sub.flags & flag) != 0) {
            if (!need(w, r, octets)) {
                return Next::Drop;
            }
            r.skip(octets);
        }
    }
    // The checksum kind is a small number spread over several flag bits, so it is compared as a
    // whole rather than bit by bit. A kind of 0 has no octets, and both paths below then consume
    // nothing.
    const int checksum = sub.flags & MIG_RTPS_HE_CHECKSUM_MASK;
    const uint32_t checksumOctets = checksum == MIG_RTPS_HE_CHECKSUM_CRC32C ? 4
                                    : checksum == MIG_RTPS_HE_CHECKSUM_64   ? 8
                                    : checksum == MIG_RTPS_HE_CHECKSUM_MD5  ? 16
                                                                            : 0;
    if (w.in->property.checkChecksum != 0 &&
        (checksum == MIG_RTPS_HE_CHECKSUM_CRC32C || checksum == MIG_RTPS_HE_CHECKSUM_MD5)) {
        const int kind = checksum == MIG_RTPS_HE_CHECKSUM_MD5 ? MOX_OSAPI_HASH_KIND_MD5
                                                              : MOX_OSAPI_HASH_KIND_CRC32C;
        if (verifyChecksum(w, r, checksumOctets, kind) == Next::Drop) {
            return Next::Drop;
        }
    } else {
        // Reached when checking is off, when no checksum is present, and for the 64-bit kind. The
        // octets are stepped over without being compared, so that the parameter list is still
        // found.
        if (!need(w, r, checksumOctets)) {
            return Next::Drop;
        }
        r.skip(checksumOctets);
    }
    if ((sub.flags & MIG_RTPS_HE_FLAG_P) != 0) {
        // Each parameter is a 2-octet id, a 2-octet length and that many octets. The values are
        // not used; the loop only proves that the list stays within the submessage. It ends at the
        // sentinel, whose length is not read, or when the submessage is used up.
        while (r.remaining() > 0) {
            // An odd parameter length leaves the next id on an odd offset, which is caught here. A
            // length of 3 read at offset 42 puts the next id at 47.
            if (offsetInMessage(w, r.current()) % 2 != 0) {
                MIGLog_categoryText(w.worker, MOX_LOG_BIT_WARN,
                                    &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                    "parameterId unaligned to %i", 2);
                return Next::Drop;
            }
            if (!need(w, r, 2)) {
                return Next::Drop;
            }
            if (r.readU16() == MIG_RTPS_PID_SENTINEL) {
                break;
            }
            if (!need(w, r, 2)) {
                return Next::Drop;
            }
            const uint16_t length = r.readU16();
            if (!need(w, r, length)) {
                return Next::Drop;
            }
            r.skip(length);
        }
    }
    // Recorded only when the whole extension has been accepted. With a body of 8 octets this is
    // 12, and a decoded message resumes at 20 + 12 = 32.
    w.headerExtensionLength = sub.length + MIG_RTPS_SUBMESSAGE_HEADER_LENGTH;
    return Next::Go;
}

[[gnu::noinline]] Next crc32Submessage(Walk &w, const Sub &sub) {
    if (w.in->property.checkChecksum == 0) {
        return Next::Go;
    }
    ByteReader r(sub.body, sub.length, sub.order);
    if (!need(w, r, 4)) {
        return Next::Drop;
    }
    const uint32_t length = r.readU32();
    // The length field says how much of the message the CRC covers, counted from the RTPS header.
    // It may be shorter than the message, but not longer, since the CRC below reads that far.
    if (length > w.message.size) {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                    static_cast<int>(w.message.size), static_cast<int>(length));
        count(w.in->stat.badSubmessage);
        return Next::Drop;
    }
    if (!need(w, r, 4)) {
        return Next::Drop;
    }
    const int64_t crcAt = offsetInMessage(w, r.current());
    const uint32_t crc = r.readU32();
    const int64_t crcEnd = crcAt + 4;
    // crcAt is negative when the submessage came out of a decoded SEC_PREFIX and so lies outside
    // w.message. The second test keeps length - crcEnd above zero. For a CRC32 submessage right
    // behind the RTPS header, crcAt is 28 and crcEnd 32, so a length of 33 is the least accepted.
    if (crcAt < 0 || crcEnd >= static_cast<int64_t>(length)) {
        logIncorrectLength(w, MOX_LOG_BIT_EXCEPTION, length, static_cast<uint64_t>(crcEnd),
                           w.message.size);
        return Next::Drop;
    }
    static const unsigned char kZeros[4] = {};
    // The third argument carries the running CRC from piece to piece, so the order matters: what
    // precedes the field, four zeros in its place, then what follows it up to the declared length.
    uint32_t computed = MOXOsapiUtility_crc32(w.message.data, static_cast<uint32_t>(crcAt), 0);
    computed = MOXOsapiUtility_crc32(kZeros, 4, computed);
    computed = MOXOsapiUtility_crc32(w.message.data + crcEnd,
                                     length - static_cast<uint32_t>(crcEnd), computed);
    if (computed != crc) {
        countCrcError(w);
        return Next::Drop;
    }
    return Next::Go;
}

// ---- information submessages ----

Next infoTs(Walk &w, const Sub &sub) {
    if ((sub.flags & MIG_RTPS_INFO_TS_FLAG_I) != 0) {
        w.cx->haveTimestamp = 0;
        return Next::Go;
    }
    ByteReader r(sub.body, sub.length, sub.order);
    if (!need(w, r, 8)) {
        return Next::Drop;
    }
    const uint32_t seconds = r.readU32();
    const uint32_t fraction = r.readU32();
    w.cx->timestamp = pavo::mig::timeFromWire(seconds, fraction);
    // Holds for the submessages that follow, until another INFO_TS or an INFO_SRC changes it.
    w.cx->haveTimestamp = 1;
    return Next::Go;
}

// An IPv4 address occupies the last four of the 16 address octets, highest octet first; the twelve
// before it are zero. The port is left alone.
void setIpv4(MIGInterpreterReplyLocator &locator, uint32_t address) {
    std::memset(locator.address, 0, sizeof(locator.address));
    pavo::store<uint32_t>(locator.address + 12, address, ByteOrder::Big);
}

bool isZeroAddress(const unsigned char *address) {
    static const unsigned char kZero[16] = {};
    return std::memcmp(address, kZero, 16) == 0;
}

[[gnu::noinline]] Next infoSrc(Walk &w, const Sub &sub) {
    ByteReader r(sub.body, sub.length, sub.order);
    // One check for everything read below: 4 octets of address, 2 of version, 2 of vendor id and
    // 12 of prefix.
    if (!need(w, r, 20)) {
        return Next::Drop;
    }
    MIGInterpreterContext *cx = w.cx;
    setIpv4(cx->unicastReplyLocator, r.readU32());
    cx->unicastReplyLocator.port = 0;
    // A new source begins without the former one's multicast reply locator and timestamp, so
    // neither carries over to its submessages.
    std::memset(&cx->multicastReplyLocator, 0, sizeof(cx->multicastReplyLocator));
    cx->haveTimestamp = 0;
    cx->sourceVersion = r.readU16BE();
    // Also decides whether walkOne accepts the vendor-specific submessages that follow in this
    // message.
    cx->sourceVendorId = r.readU16BE();
    const MIGRtpsGuidPrefix prefix = readPrefix(r);
    cx->sourceGuidPrefix = prefix;
    // Tested after the context has been filled in; the drop ends the walk, so no later submessage
    // sees those values.
    if ((cx->sourceVersion >> 8) != MIG_RTPS_PROTOCOL_VERSION_MAJOR) {
        MIGLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "version");
        count(w.in->stat.badVersion);
        return Next::Drop;
    }
    if (w.isProtected) {
        // The decode hook was given w.lookup as the sender, so the content of a protected message
        // may not name another participant.
        if (!samePrefix(prefix, w.lookup)) {
            MIGLog_categoryText(
                w.worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                "Incorrect INFO_SRC GUID prefix (0x%08X,0x%08X,0x%08X) detected from remote %s "
                "(0x%08X,0x%08X,0x%08X). The INFO_SRC GUID prefix must match the RTPS Header GUID "
                "prefix when the RTPS message is protected.",
                prefix.hostId, prefix.appId, prefix.instanceId, kParticipant, w.lookup.hostId,
                w.lookup.appId, w.lookup.instanceId);
            return Next::Drop;
        }
    } else {
        // Listener searches from here on use the new prefix. The remembered listener no longer
        // matches, because the prefix is part of its key.
        w.lookup = prefix;
    }
    return Next::Go;
}

// Sets the unicast reply locator; an all-zero address keeps the previous one.
void setUnicast(MIGInterpreterContext *cx, const unsigned char *address, uint32_t port) {
    if (!isZeroAddress(address)) {
        std::memcpy(cx->unicastReplyLocator.address, address, 16);
    }
    // The port is replaced even when the address is kept.
    cx->unicastReplyLocator.port = port;
}

[[gnu::noinline]] Next infoReplyIp4(Walk &w, const Sub &sub) {
    ByteReader r(sub.body, sub.length, sub.order);
    if (!need(w, r, 8)) {
        return Next::Drop;
    }
    // Goes through a temporary, so that setUnicast can see a zero address before anything in the
    // context is overwritten.
    MIGInterpreterReplyLocator unicast{};
    setIpv4(unicast, r.readU32());
    setUnicast(w.cx, unicast.address, r.readU32());
    // Cleared first, so that without the M flag no multicast locator from an earlier submessage
    // remains.
    std::memset(&w.cx->multicastReplyLocator, 0, sizeof(w.cx->multicastReplyLocator));
    if ((sub.flags & MIG_RTPS_INFO_REPLY_FLAG_M) != 0) {
        if (!need(w, r, 8)) {
            return Next::Drop;
        }
        setIpv4(w.cx->multicastReplyLocator, r.readU32());
        w.cx->multicastReplyLocator.port = r.readU32();
    }
    return Next::Go;
}

// Per locator: 16 address octets (reversed when E is set) and a port.
MIGInterpreterReplyLocator readReplyLocator(ByteReader &r, bool littleEndian) {
    MIGInterpreterReplyLocator locator{};
    r.copyTo(locator.address, 16);
    // Swapping pairs from both ends reverses all 16 octets: 0 with 15, 1 with 14, and last 7 with
    // 8. The port needs no such step, since readU32 follows the reader's byte order.
    if (littleEndian) {
        for (int i = 0; i < 8; ++i) {
            std::swap(locator.address[i], locator.address[15 - i]);
        }
    }
    locator.port = r.readU32();
    return locator;
}

[[gnu::noinline]] Next infoReply(Walk &w, const Sub &sub) {
    constexpr uint32_t kLocatorOctets = 20;
    // The flag is looked at separately because the octet copy of the address ignores the reader's
    // byte order.
    const bool little = (sub.flags & MIG_RTPS_FLAG_E) != 0;
    ByteReader r(sub.body, sub.length, sub.order);
    if (!need(w, r, kLocatorOctets)) {
        return Next::Drop;
    }
    const MIGInterpreterReplyLocator unicast = readReplyLocator(r, little);
    setUnicast(w.cx, unicast.address, unicast.port);
    std::memset(&w.cx->multicastReplyLocator, 0, sizeof(w.cx->multicastReplyLocator));
    if ((sub.flags & MIG_RTPS_INFO_REPLY_FLAG_M) != 0) {
        if (!need(w, r, kLocatorOctets)) {
            return Next::Drop;
        }
        w.cx->multicastReplyLocator = readReplyLocator(r, little);
    }
    return Next::Go;
}

Next infoDst(Walk &w, const Sub &sub) {
    ByteReader r(sub.body, sub.length, sub.order);
    if (!need(w, r, 12)) {
        return Next::Drop;
    }
    MIGRtpsGuidPrefix prefix = readPrefix(r);
    const MIGRtpsGuidPrefix &local = w.cx->localGuidPrefix;
    // A zero word stands for the receiver's own.
    prefix.hostId = prefix.hostId != 0 ? prefix.hostId : local.hostId;
    // Each word is filled in on its own. A prefix of all zeros becomes the local one and so is for
    // this participant; one with only a foreign instanceId set is not.
    prefix.appId = prefix.appId != 0 ? prefix.appId : local.appId;
    prefix.instanceId = prefix.instanceId != 0 ? prefix.instanceId : local.instanceId;
    w.cx->destinationGuidPrefix = prefix;
    w.forUs = samePrefix(prefix, local);
    return Next::Go;
}

// ---- protected submessages and messages ----

// Calls the decode hook into free, the free space of a decode buffer; 0 on a
// failure, an empty result or one that does not fit where it was asked to go.
int32_t decode(Walk &w, const unsigned char *in, size_t inLength, char *free, int32_t room,
               int isMessage) {
    // Without a hook, or without room left in the buffer, the result is 0, which both callers
    // treat as a decode failure and drop.
    MIGMessageInterceptor *interceptor = w.in->property.securityInterceptor;
    if (interceptor == nullptr || interceptor->function == nullptr || room <= 0) {
        return 0;
    }
    // REDABuffer has no const form, hence the const_cast; the encoded octets are input to the
    // hook.
    const REDABuffer encoded{static_cast<int32_t>(inLength),
                             const_cast<char *>(reinterpret_cast<const char *>(in))};
    // The length goes in as the room available and comes back as the octets written.
    REDABuffer decoded{room, free};
    // The pointer is compared as well, because the callers read the result from the address they
    // passed in and not from the returned buffer.
    if (interceptor->function(interceptor, &encoded, &decoded, isMessage, &w.lookup, w.worker) ==
            0 ||
        decoded.pointer != free || decoded.length <= 0 || decoded.length > room) {
        return 0;
    }
    return decoded.length;
}

[[gnu::cold, gnu::noinline]] Next malformedSecure(const char *text) {
    MIGLog_remote(kSubmodule, &MOX_LOG_ANY_FAILURE_s, text);
    return Next::Drop;
}

// SEC_PREFIX: the prefix, the body and an optional SEC_POSTFIX form the
// protected range; its decoded submessage is interpreted in its place.
[[gnu::noinline]] Next secPrefix(Walk &w, Range range, const Sub &sub, size_t &next,
                                 bool insideDecoded) {
    // Expects a range that is the current message. The offsets below count from range.data, and
    // the one given back in next is used by the outer walk.
    MIGInterpreterContext *cx = w.cx;
    if (cx->decodedSubmessages.buffer == nullptr) {
        MIGLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "received unexpected encoded submessage");
        return Next::Drop;
    }
    if (insideDecoded) {
        return malformedSecure("malformed secure submessage");
    }
    // Where the protected submessage's own header begins, just past SEC_PREFIX. With SEC_PREFIX at
    // 20 and a 16-octet body this is 40.
    const size_t bodyAt = static_cast<size_t>(sub.body - range.data) + sub.length;
    if (bodyAt % 2 != 0) {
        MIGLog_categoryText(w.worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                            "secured submessage content not aligned to %i", 2);
        return Next::Drop;
    }
    // The end of the submessage whose header is at `at`, or 0 when it does not fit.
    const auto submessageEnd = [&](size_t at) -> size_t {
        if (at > range.size) {
            return 0;
        }
        // The header is read first and r.ok() tested afterwards, so a range too short for a header
        // gives 0 like any other misfit.
        pavo::ByteReader r(range.data + at, range.size - at);
        const pavo::rtps::SubmessageHeader h = pavo::rtps::readSubmessageHeader(r);
        if (!r.ok()) {
            return 0;
        }
        // A zero length means that the submessage runs to the end of the message, as it does in
        // walkOne.
        if (h.length == 0) {
            return range.size;
        }
        return r.has(h.length) ? at + pavo::rtps::kSubmessageHeaderSize + h.length : 0;
    };
    // The protected submessage is measured whatever its id is. Continuing the example, a header at
    // 40 with length 48 ends at 92.
    size_t end = submessageEnd(bodyAt);
    if (end == 0) {
        return malformedSecure("malformed secure submessage");
    }
    // The bounds test must come first, as the protected submessage may be the last thing in the
    // message. A postfix at 92 with 16 octets of body moves the end to 112, and octets 20 to 111
    // go to the decode hook.
    if (end < range.size && range.data[end] == MIG_RTPS_SEC_POSTFIX) {
        if (end % 2 != 0) {
            MIGLog_categoryText(w.worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                "SECURE_POSTFIX not aligned to %i", 2);
            return Next::Drop;
        }
        end = submessageEnd(end);
        if (end == 0) {
            return malformedSecure("malformed secure submessage");
        }
    }
    const size_t prefixAt = static_cast<size_t>(sub.start - range.data);
    // Decoded submessages are laid one behind another and the buffer is emptied only between
    // messages, so captureInbound can pass all of them on. Each one leaves less room for the next.
    const int32_t fill = cx->decodedSubmessages.length;
    char *free = cx->decodedSubmessages.buffer + fill;
    const int32_t decoded =
        decode(w, sub.start, end - prefixAt, free, MIG_INTERPRETER_DECODE_BUFFER_SIZE - fill, 0);
    if (decoded == 0) {
        return malformedSecure("decode_submessage failure");
    }
    // Advanced before the inner walk, so that the octets being interpreted already count as used.
    cx->decodedSubmessages.length = fill + decoded;
    cx->insideDecodedSubmessage = 1;
    size_t unused = 0;
    // Exactly one submessage is interpreted from the decoded octets; where it ends is of no
    // interest, hence the unused offset. The flag in the context is set around the call so that
    // listeners can see where the data came from.
    const Next inner = walkOne(
        w, Range{reinterpret_cast<const unsigned char *>(free), static_cast<size_t>(decoded)}, 0,
        unused, true);
    cx->insideDecodedSubmessage = 0;
    // The outer walk goes on behind the whole protected range, so the body and the postfix are not
    // met again as submessages of their own.
    next = end;
    return inner;
}

// SRTPS_PREFIX: the whole message is decoded and the walk goes on inside the
// decoded message, after its header and header extension.
[[gnu::noinline]] Next srtpsPrefix(Walk &w, size_t &next, bool insideDecoded) {
    MIGInterpreterContext *cx = w.cx;
    // A message can be decoded only once: a second SRTPS_PREFIX would overwrite the buffer that is
    // being walked.
    if (cx->decodedMessage.buffer == nullptr || w.isProtected || insideDecoded) {
        MIGLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "received unexpected encoded rtps message");
        return Next::Drop;
    }
    // Decodes from the RTPS header on, not from the SRTPS_PREFIX, because the encoded form covers
    // the message as a whole.
    const int32_t decoded = decode(w, w.message.data, w.message.size, cx->decodedMessage.buffer,
                                   MIG_INTERPRETER_DECODE_BUFFER_SIZE, 1);
    // The decoded message has its RTPS header and header extension in front again. Both were
    // handled before the decode, and the smallest acceptable result just contains them.
    const uint32_t start = MIG_RTPS_HEADER_LENGTH + w.headerExtensionLength;
    if (decoded == 0 || static_cast<uint32_t>(decoded) < start) {
        return malformedSecure("decode_rtps_message failure");
    }
    cx->decodedMessage.length = decoded;
    // From here on next counts in the decoded message, and the loop in interpretMessage takes its
    // end from there too.
    w.message = Range{reinterpret_cast<const unsigned char *>(cx->decodedMessage.buffer),
                      static_cast<size_t>(decoded)};
    w.isProtected = true;
    next = start;
    return Next::Go;
}

// ---- endpoint submessages ----

[[gnu::noinline]] void releaseHeld(MIGInterpreterContext *cx, REDAWorker *worker) {
    // The hold is copied and cleared before its release function runs, so the context no longer
    // shows a hold during the call and it cannot be released twice.
    MIGInterpreterListenerHold hold = cx->hold;
    cx->hold = MIGInterpreterListenerHold{};
    hold.release(&hold, worker);
}

// What a listener kept open is closed before anything else runs.
inline void releaseHold(MIGInterpreterContext *cx, REDAWorker *worker) {
    if (cx->hold.release != nullptr) {
        releaseHeld(cx, worker);
    }
}

// Finds the listeners registered for the remote entity and calls each in turn. A localId of 0
// stands for any local entity of that remote; another value names a single record. Calls nobody,
// and reports nothing, when no registration matches.
void dispatch(Walk &w, uint32_t remoteId, uint32_t localId, int32_t submessageLength) {
    MIGInterpreterContext *cx = w.cx;
    REDACursor *cursor = cx->cursor;
    const auto sameWriter = [](const void *record, const MIGInterpreterListenerKey &probe) {
        const auto *key = static_cast<const MIGInterpreterListenerKey *>(record);
        return key->hostId == probe.hostId && key->appId == probe.appId &&
               key->instanceId == probe.instanceId && key->remoteObjectId == probe.remoteObjectId;
    };
    const auto onKeyOf = [&](const MIGInterpreterListenerKey &probe) {
        const auto *key =
            static_cast<const MIGInterpreterListenerKey *>(REDACursor_getKeyFnc(cursor));
        return sameWriter(key, probe) && (localId == 0 || key->localObjectId == localId);
    };
    // With a local id the key is complete and must match exactly. With 0 the search lands on the
    // first key not below the probe, which may belong to another remote entity, so onKeyOf has to
    // confirm it.
    const auto find = [&](const MIGInterpreterListenerKey &probe) {
        if (localId != 0) {
            return REDACursor_gotoKeyEqual(cursor, nullptr, &probe) != 0;
        }
        return REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &probe) != 0 && onKeyOf(probe);
    };
    MIGInterpreterListenerKey probe{w.lookup.hostId, w.lookup.appId, w.lookup.instanceId, remoteId,
                                    localId};
    // For "any reader" the remembered node is not enough: a record registered since may now come
    // before it, and starting at the old one would miss that listener.
    const auto writersFirst = [&](REDASkiplistNode *node) {
        return pavo::reda::returnToFirst(
            cursor, node, [&](const void *record) { return sameWriter(record, probe); });
    };
    // Three attempts, cheapest first: the node this walk used last, the weak reference kept from
    // an earlier message, then a search of the table. The first two count only if the same key was
    // looked for.
    if (w.lastListener != nullptr && sameKey(probe, w.lastKey) &&
        (localId != 0 ? pavo::reda::returnTo(cursor, w.lastListener)
                      : writersFirst(w.lastListener))) {
        // the record found for the previous submessage, still in the table
        // (and, for any reader, still the writer's first)
    } else if (cx->lastListener.manager != nullptr && sameKey(probe, cx->lastListenerKey) &&
               REDACursor_gotoWeakReference(cursor, nullptr, &cx->lastListener) != 0 &&
               (localId != 0 ? pavo::reda::returnTo(cursor, cursor->currentNode)
                             : writersFirst(cursor->currentNode))) {
        // the record an earlier message found, not removed (and still the
        // writer's first)
        w.lastListener = cursor->currentNode;
        w.lastKey = probe;
    } else if (find(probe)) {
        w.lastListener = cursor->currentNode;
        w.lastKey = probe;
        // The weak reference outlasts this walk, while the node in w serves only within it. The
        // key is stored only together with a reference that was obtained, so the two belong
        // together.
        if (REDACursor_lookupWeakReference(cursor, nullptr, &cx->lastListener) != 0) {
            cx->lastListenerKey = probe;
        } else {
            cx->lastListener = REDAWeakReference REDA_WEAK_REFERENCE_INVALID;
        }
    } else {
        // Registrations with an all-zero prefix take any remote participant.
        probe = MIGInterpreterListenerKey{0, 0, 0, remoteId, localId};
        if (!find(probe)) {
            return;
        }
    }
    // What a listener may move is put back for the next one.
    struct Saved {
        const char *body;
        int32_t remaining;
        uint16_t extraFlags;
        uint16_t octetsToInlineQos;
        uint32_t readerId;
        uint32_t writerId;
        uint32_t submessageId;
        unsigned char flags;
    };
    // Read once, before the first listener runs. The values are put back only ahead of a second or
    // later listener, so the usual case of a single listener pays for no restore.
    const Saved saved{cx->body,     cx->remaining, cx->extraFlags,   cx->octetsToInlineQos,
                      cx->readerId, cx->writerId,  cx->submessageId, cx->flags};
    bool first = true;
    do {
        const auto *readOnly =
            static_cast<const MIGInterpreterListenerRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        if (readOnly == nullptr || readOnly->listener == nullptr) [[unlikely]] {
            MIGLog_categoryText(w.worker, MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                "read-only area in %s", kTableName);
            return;
        }
        if ((MOXLog_loadMask(MIGLog_g_instrumentationMask) & MIG_LOG_BIT_STATISTICS) != 0)
            [[unlikely]] {
            MIGInterpreterWorkerStat *ws = pavo::mig::workerStatOf(w.worker);
            if (ws != nullptr && w.in->clock != nullptr) {
                (void)w.in->clock->getTime(w.in->clock, &ws->listenerStart);
            }
        }
        if (!first) [[unlikely]] {
            cx->body = saved.body;
            cx->remaining = saved.remaining;
            cx->extraFlags = saved.extraFlags;
            cx->octetsToInlineQos = saved.octetsToInlineQos;
            cx->readerId = saved.readerId;
            cx->writerId = saved.writerId;
            cx->submessageId = saved.submessageId;
            cx->flags = saved.flags;
        }
        first = false;
        // A hold left by the same listener stays open across consecutive submessages; one left by
        // another listener is closed before this one is called.
        if (cx->hold.parameter != readOnly->parameter) {
            releaseHold(cx, w.worker);
        }
        // Taken from the record and not from localId, which is 0 when the submessage is meant for
        // any reader.
        cx->localEntityId =
            static_cast<const MIGInterpreterListenerKey *>(REDACursor_getKeyFnc(cursor))
                ->localObjectId;
        (void)readOnly->listener->onSubmessage(readOnly->listener, cx, &w.received->receptionTime,
                                               readOnly->parameter, submessageLength, w.worker);
        w.listenerCalled = true;
        // A whole key names one record: nothing further to visit. A writer's
        // records lie together in one bucket.
    } while (localId == 0 && pavo::reda::gotoNextInBucket(cursor) && onKeyOf(probe));
}

Next endpoint(Walk &w, const Sub &sub, const EndpointShape shape) {
    MIGInterpreterContext *cx = w.cx;
    const int32_t minimum = shape.minimum;
    // Compared as 64-bit signed values, so that neither a large length nor the signed minimum
    // changes its value in the comparison.
    if (static_cast<int64_t>(sub.length) < minimum) [[unlikely]] {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                    static_cast<int>(sub.length), minimum);
        count(w.in->stat.badSubmessage);
        return Next::Drop;
    }
    ByteReader r(sub.body, sub.length, sub.order);
    const uint32_t fixedPart = shape.fixedPart;
    if (fixedPart != 0) {
        // The flags have a fixed byte order; the offset after them follows the submessage's own.
        cx->extraFlags = r.readU16BE();
        const uint16_t toInlineQos = r.readU16();
        if (w.in->property.checkAlignment != 0 && toInlineQos % 4 != 0) [[unlikely]] {
            MIGLog_categoryText(w.worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                "octetsToInlineQos value not aligned to 4");
            return Next::Drop;
        }
        // Inline QoS inside the fixed fields would read them again: skipped.
        // An offset past the submessage is the reader's to refuse (each
        // reads inline QoS and payload only within the submessage).
        if (toInlineQos < fixedPart) [[unlikely]] {
            MIGLog_messageParamString(MOX_LOG_BIT_WARN, kSubmodule,
                                      &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                      "octetsToInlineQos %u below %u", toInlineQos, fixedPart);
            // Only this submessage is skipped. Its length was sound, so the walk can go on with
            // the next one, unlike after the misaligned offset above.
            count(w.in->stat.badSubmessage);
            return Next::Go;
        }
        // On the wire the offset counts from just after its own field, whereas cx->body starts
        // behind the two entity ids, 8 octets later. A DATA offset of 16 becomes 8, just behind
        // the sequence number. The test above keeps the value at 16 or more, so the subtraction
        // cannot wrap.
        cx->octetsToInlineQos = static_cast<uint16_t>(toInlineQos - 8);
        w.lastWasData = true;
    } else {
        w.lastWasData = false;
    }
    cx->readerId = r.readU32BE();
    cx->writerId = r.readU32BE();
    // Replaces the body that walkOne had set: listeners start behind the entity ids.
    cx->body = reinterpret_cast<const char *>(r.current());
    cx->remaining = static_cast<int32_t>(r.remaining());
    // Comes after the ids have been read, because the exemption depends on the writer id.
    if (w.in->property.is_rtps_axk_protected != 0 && !w.isProtected &&
        !acceptedUnprotected(cx->writerId)) [[unlikely]] {
        MIGLog_remote(kSubmodule, &MOX_LOG_ANY_s,
                      "received unencoded rtps message. Unacceptable due to "
                      "\"is_rtps_axk_protected\" = true");
        return Next::Drop;
    }
    // The remote entity is the sender. For an acknowledgement it is the reader, and the local one
    // is the writer; for data and heartbeats it is the other way round.
    const bool reader = fromReader(sub.id);
    dispatch(w, reader ? cx->readerId : cx->writerId, reader ? cx->writerId : cx->readerId,
             static_cast<int32_t>(sub.length + MIG_RTPS_SUBMESSAGE_HEADER_LENGTH));
    return Next::Go;
}

// ---- the walk ----

Next interpret(Walk &w, Range range, const Sub &sub, size_t &next, bool insideDecoded) {
    // Timestamps and endpoint submessages are handled before releaseHold, so a run of INFO_TS and
    // DATA pairs for one listener can keep its hold open.
    if (sub.id == MIG_RTPS_INFO_TS) {
        return infoTs(w, sub);
    }
    if (const EndpointShape shape = endpointShape(sub.id); shape.minimum >= 0) {
        return endpoint(w, sub, shape);
    }
    // The other submessages may enter areas (the checksum statistics, the
    // decode hook) or hand the walk to a decoded message.
    releaseHold(w.cx, w.worker);
    switch (sub.id) {
    case MIG_RTPS_HEADER_EXTENSION:
        return headerExtension(w, sub);
    case MIG_RTPS_INFO_SRC:
        return infoSrc(w, sub);
    case MIG_RTPS_INFO_REPLY_IP4:
        return infoReplyIp4(w, sub);
    case MIG_RTPS_INFO_DST:
        return infoDst(w, sub);
    case MIG_RTPS_INFO_REPLY:
        return infoReply(w, sub);
    // Met here only outside a range that secPrefix consumed, so there is nothing to decode it
    // with; it is skipped and the walk continues.
    case MIG_RTPS_SEC_BODY:
        MIGLog_remote(kSubmodule, &MOX_LOG_ANY_s, "skipping SEC_BODY");
        return Next::Go;
    case MIG_RTPS_SEC_POSTFIX:
        MIGLog_remote(kSubmodule, &MOX_LOG_ANY_s, "skipping SEC_POSTFIX");
        return Next::Go;
    case MIG_RTPS_SRTPS_POSTFIX:
        MIGLog_remote(kSubmodule, &MOX_LOG_ANY_s, "skipping SRTPS_POSTFIX");
        return Next::Go;
    case MIG_RTPS_SEC_PREFIX:
        return secPrefix(w, range, sub, next, insideDecoded);
    case MIG_RTPS_SRTPS_PREFIX:
        return srtpsPrefix(w, next, insideDecoded);
    case MIG_RTPS_CRC32:
        return crc32Submessage(w, sub);
    default:
        break;
    }
    MIGLog_messageParamString(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_IGNORE_TEMPLATE,
                              "RTPS submessage with ID %d from %s (GUID: 0x%08X,0x%08X,0x%08X) - "
                              "unknown ID.\n",
                              static_cast<int>(sub.id), kParticipant, w.lookup.hostId,
                              w.lookup.appId, w.lookup.instanceId);
    // An unknown id is no error: its length is known, so the walk steps over it.
    count(w.in->stat.ignoredSubmessages);
    return Next::Go;
}

// The submessage at p of range; next gets where the walk goes on.
Next walkOne(Walk &w, Range range, size_t p, size_t &next, bool insideDecoded) {
    MIGInterpreterContext *cx = w.cx;
    bool headerCheck = true;
    if (p % 4 != 0) [[unlikely]] {
        if (w.in->property.checkAlignment != 0) {
            MIGLog_warn(kSubmodule, &MIG_LOG_INTERPRETER_SUBMESSAGE_NOT_ALIGNED_d, 4);
            return Next::Drop;
        }
        // On an offset that is not a multiple of 4, with alignment checking off, the look for a
        // second RTPS header is left out.
        headerCheck = false;
    }
    const size_t left = range.size - p;
    // Needed before isProtocolId and the header read below, both of which take four octets.
    if (left < MIG_RTPS_SUBMESSAGE_HEADER_LENGTH) [[unlikely]] {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, static_cast<int>(left), 4);
        count(w.in->stat.badSubmessage);
        return Next::Drop;
    }
    const unsigned char *start = range.data + p;
    if (headerCheck && isProtocolId(start)) [[unlikely]] {
        MIGLog_categoryText(
            w.worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_PARSE_TEMPLATE,
            "Another RTPS message header detected in the buffer. This is unexpected at this point "
            "and the remainder of the buffer will be dropped. Note, multiple RTPS messages in a "
            "single datagram are supported only when RTPS 2.5 Header Extension's message length "
            "field is correctly populated.");
        count(w.in->stat.badHeader);
        return Next::Drop;
    }
    pavo::ByteReader headerReader(start, left);
    const pavo::rtps::SubmessageHeader header = pavo::rtps::readSubmessageHeader(headerReader);
    Sub sub{header.id,
            header.flags,
            pavo::rtps::orderOf(header.flags),
            start,
            start + MIG_RTPS_SUBMESSAGE_HEADER_LENGTH,
            0};
    // Set before anything is refused or skipped; listeners and dispatch later read the id and
    // flags from the context.
    cx->submessageId = sub.id;
    cx->flags = sub.flags;
    // Until SRTPS_PREFIX has been decoded, only that submessage and the header extension before it
    // may appear. Everything inside the decoded message passes, as isProtected is set by then.
    if (w.in->property.is_rtps_psk_protected != 0 && !w.isProtected &&
        sub.id != MIG_RTPS_SRTPS_PREFIX && sub.id != MIG_RTPS_HEADER_EXTENSION) [[unlikely]] {
        MIGLog_remote(kSubmodule, &MOX_LOG_ANY_s,
                      "received unencoded rtps message. Unacceptable due to "
                      "\"is_rtps_psk_protected\" = true");
        return Next::Drop;
    }
    const uint16_t toNext = header.length;
    const size_t after = left - MIG_RTPS_SUBMESSAGE_HEADER_LENGTH;
    // A zero length makes the submessage extend to the end of the range: with 40 octets left, its
    // body has 36. PAD and INFO_TS are exempt because they may really be empty, and they keep the
    // length 0.
    if (toNext == 0 && sub.id != MIG_RTPS_PAD && sub.id != MIG_RTPS_INFO_TS) {
        sub.length = static_cast<uint32_t>(after);
    } else if (toNext > after) [[unlikely]] {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, static_cast<int>(after),
                    static_cast<int>(toNext));
        count(w.in->stat.badSubmessage);
        return Next::Drop;
    } else {
        sub.length = toNext;
    }
    cx->remaining = static_cast<int32_t>(sub.length);
    cx->body = reinterpret_cast<const char *>(sub.body);
    // Set before the skips below, which return Go and rely on it. secPrefix and srtpsPrefix
    // overwrite it.
    next = p + MIG_RTPS_SUBMESSAGE_HEADER_LENGTH + sub.length;
    // Ids in the vendor range mean something only together with the vendor that sent them, so they
    // are interpreted only for the two vendor ids known here.
    if (sub.id >= MIG_RTPS_CRC32 && cx->sourceVendorId != MIG_RTPS_VENDOR_ID &&
        cx->sourceVendorId != MIG_RTPS_VENDOR_ID_OTHER_MOX) [[unlikely]] {
        MIGLog_messageParamString(
            MOX_LOG_BIT_PERIODIC, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
            "Vendor-specific submessage from non-MOX remote %s (GUID: 0x%08X,0x%08X,0x%08X).",
            kParticipant, w.lookup.hostId, w.lookup.appId, w.lookup.instanceId);
        count(w.in->stat.ignoredSubmessages);
        return Next::Go;
    }
    MIGLog_debug(kSubmodule, &MIG_LOG_INTERPRETER_SUBMESSAGE_FROM_sXX, submessageName(sub.id),
                 cx->sourceGuidPrefix.hostId, cx->sourceGuidPrefix.appId);
    // Counted before the destination is considered, so the totals include submessages meant for
    // other participants.
    if (uint32_t *counter = idCounter(w.in->stat, sub.id); counter != nullptr) {
        count(*counter);
    }
    // INFO_DST must still be interpreted, since it is what can turn the rest of the message back
    // to this participant.
    if (!w.forUs && sub.id != MIG_RTPS_INFO_DST) [[unlikely]] {
        return Next::Go;
    }
    return interpret(w, range, sub, next, insideDecoded);
}

void checkDiscoveryFlavour(Walk &w) {
    const MIGInterpreterProperty &property = w.in->property;
    // The hint is given only when the last endpoint submessage was data and no listener was called
    // for the whole message. A participant that hears its own discovery flavour has a listener for
    // it and stays silent.
    if (!w.lastWasData || w.listenerCalled || property.logDiscoveryMismatch == 0) {
        return;
    }
    const char *text = nullptr;
    if (property.isSpdp2 != 0 && w.cx->writerId == MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT) {
        text = "SPDP2 participant received message from SPDP participant. These two participants "
               "will not communicate. To turn this message off, set the %s property to false.";
    } else if (property.isSpdp2 == 0 &&
               w.cx->writerId == MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT) {
        text = "SPDP participant received message from SPDP2 participant. These two participants "
               "will not communicate. To turn this message off, set the %s property to false.";
    }
    if (text != nullptr) {
        MIGLog_categoryText(w.worker, MOX_LOG_BIT_WARN, &MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE, text,
                            "dds.participant.discovery_config.log_discovery_mismatch");
    }
}

// Hands a message walked to its end to network capture, with its decoded
// forms when it had any.
void captureInbound(MIGInterpreter *in, MIGInterpreterContext *cx,
                    const MIGInterpreterReceivedMessage *received, const unsigned char *data,
                    size_t length) {
    // Asked first, so that without capture no buffer lists are built.
    if (!pavo::netio_cap::capturesTraffic(in->captureManager, MOX_NETIO_CAP_TRAFFIC_IN)) {
        return;
    }
    const REDABuffer whole{static_cast<int32_t>(length),
                           const_cast<char *>(reinterpret_cast<const char *>(data))};
    const MOXNetioCapBufferList message{1, &whole};
    const REDABuffer decodedBuffer{cx->decodedMessage.length, cx->decodedMessage.buffer};
    const REDABuffer submessageBuffer{cx->decodedSubmessages.length, cx->decodedSubmessages.buffer};
    // A list has one entry or none: a decode buffer that was not filled for this message has
    // length 0 and is passed as an empty list.
    const MOXNetioCapBufferList decoded{decodedBuffer.length > 0 ? 1 : 0, &decodedBuffer};
    const MOXNetioCapBufferList submessages{submessageBuffer.length > 0 ? 1 : 0, &submessageBuffer};
    if (!MOXNetioCapManager_enqueueRtpsFrame(in->captureManager, &message, &decoded, &submessages,
                                             &received->receptionTime, &received->captureContext,
                                             MOX_NETIO_CAP_DIRECTION_IN)) {
        MIGLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                    "Network Capture: enqueue inbound RTPS frame");
    }
}

void interpretMessage(MIGInterpreter *in, MIGInterpreterContext *cx,
                      const MIGInterpreterReceivedMessage *received, const unsigned char *data,
                      size_t length, REDAWorker *worker) {
    // Everything read from the header below, 20 octets, rests on this check.
    if (length < MIG_RTPS_HEADER_LENGTH) {
        MIGLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, static_cast<int>(length),
                    MIG_RTPS_HEADER_LENGTH);
        count(in->stat.badMessageLength);
        return;
    }
    if (reinterpret_cast<uintptr_t>(data) % 4 != 0) {
        MIGLog_categoryText(worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                            "The message is not aligned to %i.", 4);
        return;
    }
    if (!isProtocolId(data)) {
        MIGLog_categoryText(worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_PARSE_TEMPLATE,
                            "The datagram is missing an RTPS header.");
        count(in->stat.badHeader);
        return;
    }
    ByteReader header(data, MIG_RTPS_HEADER_LENGTH, ByteOrder::Big);
    header.skip(4);
    cx->sourceVersion = header.readU16();
    cx->sourceVendorId = header.readU16();
    cx->sourceGuidPrefix = readPrefix(header);
    cx->extraFlags = 0;
    // Has to follow the header fields and come before the walk, so that reply locators and
    // timestamps of the previous message do not reach this one.
    pavo::mig::resetReceiveState(cx);
    // The major version is the high octet and the minor one the low octet: 0x0205 is 2.5. The
    // major version must match, and a minor version of 0 is refused as well.
    if ((cx->sourceVersion >> 8) != MIG_RTPS_PROTOCOL_VERSION_MAJOR) {
        MIGLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "version");
        count(in->stat.badVersion);
        return;
    }
    if ((cx->sourceVersion & 0xFF) == 0) {
        MIGLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "version 2.X");
        count(in->stat.badVersion);
        return;
    }
    // The members not named here take their defaults: for this participant, not protected, no
    // listener remembered.
    Walk w{in, cx, received, worker, Range{data, length}, cx->sourceGuidPrefix};
    // Started once for the whole walk and finished at its end, so dispatch can return to a record
    // without starting the cursor for each submessage.
    if (!REDACursor_startFnc(cx->cursor, nullptr)) {
        MIGLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, kTableName);
        return;
    }
    bool walked = true;
    size_t p = MIG_RTPS_HEADER_LENGTH;
    // Listeners may leave a hold only while this walk is there to release it. The former value is
    // put back afterwards.
    const int32_t holdAllowed = cx->holdAllowed;
    cx->holdAllowed = 1;
    // The bound is read again on each turn because srtpsPrefix may have replaced the message by
    // its decoded form.
    while (p < w.message.size) {
        size_t next = 0;
        if (walkOne(w, w.message, p, next, false) == Next::Drop) {
            walked = false;
            break;
        }
        p = next;
    }
    // Runs after a drop as well, and before the cursor is finished.
    releaseHold(cx, worker);
    cx->holdAllowed = holdAllowed;
    // A message that was dropped half way is neither counted as received nor captured. The capture
    // gets the octets as they arrived, next to the decoded forms.
    if (walked) {
        count(in->stat.messages);
        captureInbound(in, cx, received, data, length);
        checkDiscoveryFlavour(w);
    }
    REDACursor_finish(cx->cursor);
}

// The worker's timing record when message timing is on; NULL otherwise.
bool timeMessages(REDAWorker *worker, MIGInterpreterWorkerStat **stat) {
    *stat = nullptr;
    if ((MOXLog_loadMask(MIGLog_g_instrumentationMask) & MIG_LOG_BIT_STATISTICS) == 0 ||
        !pavo::mig::workerStatRegistered()) {
        return true;
    }
    *stat = pavo::mig::workerStatOf(worker);
    // False only when timing is on and the kind is registered, yet no record was to be had. Timing
    // that is off gives true with a NULL record, so the two outcomes must not be confused.
    return *stat != nullptr;
}

void stamp(MIGInterpreter *in, MOXNtpTime *time) {
    // When no time can be had, the field keeps its earlier value and only a warning is logged.
    if (in->clock == nullptr || !in->clock->getTime(in->clock, time)) {
        MIGLog_warn(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
    }
}

} // namespace

extern "C" {

// Cuts a datagram into RTPS messages and interprets them one after another. An absent or empty
// buffer is ignored without a log entry.
void MIGInterpreter_parse(MIGInterpreter *interpreter, MIGInterpreterContext *context,
                          const MIGInterpreterReceivedMessage *message, REDAWorker *worker) {
    if (interpreter == nullptr || context == nullptr || message == nullptr ||
        message->buffer.pointer == nullptr || message->buffer.length <= 0) {
        return;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(message->buffer.pointer);
    const auto size = static_cast<size_t>(message->buffer.length);
    size_t offset = 0;
    while (offset < size) {
        const size_t left = size - offset;
        const unsigned char *start = data + offset;
        size_t length = left;
        // Several messages share a datagram only through the header extension's length.
        pavo::ByteReader r(start, left);
        // Looks behind the RTPS header without having checked the size; r.ok() below covers all
        // the reads at once. A datagram too short for an extension is simply taken as one message,
        // and interpretMessage judges it.
        r.skip(pavo::rtps::kHeaderSize);
        const pavo::rtps::SubmessageHeader extension = pavo::rtps::readSubmessageHeader(r);
        const uint32_t declared = r.readU32(pavo::rtps::orderOf(extension.flags));
        if (r.ok() && extension.id == pavo::rtps::kHeaderExtension &&
            (extension.flags & MIG_RTPS_HE_FLAG_L) != 0) {
            // 20 octets of RTPS header and 4 of submessage header make 24, so a message that
            // declares its length has at least 25. The lower bound also guarantees that the loop
            // advances. With a wrong length the start of the next message is unknown, so the rest
            // of the datagram is given up.
            if (declared < 25 || declared > left) {
                MIGLog_categoryText(worker, MOX_LOG_BIT_WARN, &MOX_LOG_FAILURE_TEMPLATE,
                                    kIncorrectLength, declared, 24u, static_cast<unsigned>(left));
                count(interpreter->stat.badMessageLength);
                return;
            }
            length = declared;
        }
        // verifyChecksum hashes up to this length, so it must be that of the single message and
        // not of the datagram.
        context->messageLength = static_cast<uint32_t>(length);
        context->insideDecodedSubmessage = 0;
        // Empties both decode buffers for the new message. secPrefix appends behind the current
        // length, and captureInbound takes a length above 0 to mean that there is something to
        // pass on.
        context->decodedMessage.length = 0;
        context->decodedSubmessages.length = 0;
        MIGInterpreterWorkerStat *stat = nullptr;
        if (timeMessages(worker, &stat)) {
            if (stat != nullptr) {
                stamp(interpreter, &stat->messageStart);
            }
            interpretMessage(interpreter, context, message, start, length, worker);
            if (stat != nullptr) {
                stamp(interpreter, &stat->messageEnd);
            }
        }
        // Moves on whatever became of the message, so one that was refused does not keep those
        // behind it from being read. Without a declared length this ends the loop, as length is
        // then all that was left.
        offset += length;
    }
}

} // extern "C"
