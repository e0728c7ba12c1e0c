// The service's two message interceptors: what the generator must protect
// goes to the security plugins' matching encode operation, what the
// interpreter received protected goes to the participant's decode. A
// submessage is decoded with both match tables locked, so that no match's
// security state changes while the plugins look its handles up; when crypto
// handles are released in two stages the tables are only held open by a
// started cursor each, which keeps a removed match's handle registered
// until the decode is done. A decoded endpoint submessage is taken only
// when the kind of endpoint whose key decoded it sends it, and only when
// the remote endpoint it names has a match holding the handle the plugins
// decoded it with. Both hooks run once per protected submessage, so they
// read no more of the format than a decoded submessage's id and entity
// ids and allocate nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PsServiceI.h"
#include "log/log_common.h"
#include "mig/submessageSender.hpp"
#include "osapi/activityScope.hpp"
#include "participant/ParticipantSecurityI.h"
#include "pavo/bytes.hpp"
#include "pres/pres_participantSecurity.h"
#include "reda/cursor.hpp"
#include "reda/guards.hpp"

namespace pavo::pres::psService {

namespace {

constexpr const char *kEncodeActivity = "ENCODE %s";
constexpr const char *kDecodeActivity = "DECODE RTPS %s from %g";
constexpr uint32_t kParticipantObjectId = 0x1C1u;

enum class Sender { Writer, Reader, Participant };

Sender senderOf(uint32_t objectId) {
    switch (objectId & 0x3Fu) {
    case 0x02:
    case 0x03:
    case 0x0C:
        return Sender::Writer;
    case 0x04:
    case 0x07:
    case 0x0D:
    case 0x3C:
    case 0x3D:
        return Sender::Reader;
    default:
        return Sender::Participant;
    }
}

PRESPsService *serviceOf(void *data) {
    return static_cast<PRESPsService *>(data);
}

MOXOsapiContext *contextOf(REDAWorker *worker) {
    return worker != nullptr ? worker->activityContext : nullptr;
}

uint32_t (&guidWords(const MIGRtpsGuid &g, uint32_t (&words)[4]))[4] {
    words[0] = g.hostId;
    words[1] = g.appId;
    words[2] = g.instanceId;
    words[3] = g.objectId;
    return words;
}

// A decoded endpoint submessage must be one that the kind of endpoint whose
// key protected it sends. A writer's key is known to every reader matched
// with it, a reader's to every matched writer: under it, their owners could
// otherwise pass off an ACKNACK or a DATA of an endpoint they do not own as
// protected.
[[gnu::noinline, gnu::cold]] void logOtherKeyKind(uint8_t id, bool fromReader, int32_t category,
                                                  const uint32_t (&prefix)[3]) {
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                     "%s submessage 0x%02X decoded with a %s key from remote %s (GUID: "
                     "0x%08X,0x%08X,0x%08X).\n",
                     fromReader ? "DR" : "DW", static_cast<unsigned>(id),
                     category == 1 ? "DR" : "DW", "DP", prefix[0], prefix[1], prefix[2]);
}

// A decoded endpoint submessage must also name the very endpoint whose key
// decoded it: a remote participant that owns one matched writer (or
// reader) could otherwise pass its submessages off as those of another of
// its endpoints, or, with another prefix, of another participant's. The
// remote endpoint it names must have a match with us that holds the handle
// the plugins decoded with (of any local endpoint: which of the sender's
// matches the plugins take the handle from is theirs to choose).
[[gnu::noinline, gnu::cold]] void logOtherEndpoint(uint8_t id, bool fromReader,
                                                   const uint32_t (&prefix)[3], uint32_t objectId) {
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                     "%s submessage 0x%02X of remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) "
                     "decoded with a key none of its matches holds.\n",
                     fromReader ? "DR" : "DW", static_cast<unsigned>(id), fromReader ? "DR" : "DW",
                     prefix[0], prefix[1], prefix[2], objectId);
}

// The match tables a submessage's decode holds: cursors started on each
// (the two-stage release), or none when the service's area locks both.
struct HeldMatches {
    REDACursor *writerMatches = nullptr;
    REDACursor *readerMatches = nullptr;
};

// Whether the remote endpoint of the match the cursor stands on is remote.
bool ofRemote(REDACursor *cursor, const MIGRtpsGuid &remote) {
    const auto *key = static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(cursor));
    return key != nullptr && participant::sameGuid(key->remoteGuid, remote);
}

// Whether the match the cursor stands on holds handle.
bool holdsHandle(REDACursor *cursor, void *handle) {
    void *matched = nullptr;
    return pavo::reda::copyReadWrite(
               cursor, &matched, static_cast<int>(sizeof(matched)),
               static_cast<int>(offsetof(PRESPsServiceMatchingRW, remoteCryptoHandle))) &&
           matched == handle;
}

// The match a check on this thread last found holding a remote endpoint's
// handle, by its weak reference, so that the next submessage of that
// endpoint under that handle goes straight back to it instead of searching
// the endpoint's matches. Only a hint: the record it names is checked again
// as the search checks each one (the reference resolves only while the
// record is in the table, and the record must still be a match of the same
// remote endpoint holding the same handle), so a match removed, a handle
// replaced or cleared, or a table or service gone since is found out and
// the search decides. Nothing is allocated: a record without a weak
// reference is not remembered.
struct FoundMatch {
    const REDATable *table;
    MIGRtpsGuid remote;
    void *handle;
    REDAWeakReference match;
};
constexpr size_t kFoundMatches = 8; // a power of two
thread_local FoundMatch t_foundMatches[kFoundMatches];

FoundMatch &foundMatchOf(const REDATable *table, const MIGRtpsGuid &remote, void *handle) {
    const auto mix = static_cast<size_t>(remote.objectId ^ remote.instanceId ^ remote.hostId) ^
                     (reinterpret_cast<uintptr_t>(handle) >> 4) ^
                     (reinterpret_cast<uintptr_t>(table) >> 6);
    return t_foundMatches[(mix ^ (mix >> 8)) & (kFoundMatches - 1)];
}

// The search of the remote endpoint's matches for one that holds handle;
// the one found is remembered when it has a weak reference.
[[gnu::noinline]] bool searchMatches(REDACursor *cursor, const MIGRtpsGuid &remote, void *handle,
                                     FoundMatch &found) {
    // A remote endpoint's matches lie together, in local object id order.
    const PRESPsServiceMatchingKey first{remote, 0};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &first)) {
        return false;
    }
    do {
        if (!ofRemote(cursor, remote)) {
            return false;
        }
        if (holdsHandle(cursor, handle)) {
            REDAWeakReference match{};
            if (REDACursor_lookupWeakReference(cursor, nullptr, &match)) {
                found = {cursor->table, remote, handle, match};
            }
            return true;
        }
    } while (REDACursor_gotoNextFnc(cursor));
    return false;
}

// Whether a match of the remote endpoint holds handle, on a started cursor
// of its match table.
[[gnu::noinline]] bool matchHolds(REDACursor *cursor, const MIGRtpsGuid &remote, void *handle) {
    FoundMatch &found = foundMatchOf(cursor->table, remote, handle);
    if (found.table == cursor->table && found.handle == handle &&
        participant::sameGuid(found.remote, remote) &&
        REDACursor_gotoWeakReferenceChecked(cursor, nullptr, &found.match) &&
        ofRemote(cursor, remote) && holdsHandle(cursor, handle)) {
        return true;
    }
    return searchMatches(cursor, remote, handle, found);
}

// The same on the decode's cursor of the table, or on one started here
// when the service's area locks the tables.
bool matchHolds(PRESPsService *me, const HeldMatches &held, bool remoteWriter,
                const MIGRtpsGuid &remote, void *handle, REDAWorker *worker) {
    REDACursor *cursor = remoteWriter ? held.readerMatches : held.writerMatches;
    if (cursor != nullptr) {
        return matchHolds(cursor, remote, handle);
    }
    if (!REDACursorPerWorker_assertAndStartCursorFnc(remoteWriter ? me->cursors.readerMatch[0]
                                                                  : me->cursors.writerMatch[0],
                                                     &cursor, nullptr, worker)) {
        PRESLog_exception(
            kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s,
            tableName(remoteWriter ? PRES_PS_SERVICE_TABLE_RRW : PRES_PS_SERVICE_TABLE_WRR));
        return false;
    }
    const bool holds = matchHolds(cursor, remote, handle);
    REDACursor_finish(cursor);
    return holds;
}

bool sentByKeyOwner(PRESPsService *me, const HeldMatches &held, int32_t category,
                    void *senderHandle, const REDABuffer &decoded, const uint32_t (&prefix)[3],
                    REDAWorker *worker) {
    using pavo::mig::SubmessageSender;
    pavo::ByteReader r(decoded.pointer, static_cast<size_t>(decoded.length));
    const uint8_t id = r.readU8();
    const SubmessageSender sender =
        r.ok() ? pavo::mig::submessageSender(id) : SubmessageSender::None;
    if (sender == SubmessageSender::None) {
        return true;
    }
    const bool fromReader = sender == SubmessageSender::Reader;
    if (fromReader != (category == 1)) {
        logOtherKeyKind(id, fromReader, category, prefix);
        return false;
    }
    (void)r.seek(pavo::mig::entityIdsOffset(id));
    const uint32_t readerId = r.readU32BE();
    const uint32_t writerId = r.readU32BE();
    const MIGRtpsGuid remote{prefix[0], prefix[1], prefix[2], fromReader ? readerId : writerId};
    if (r.ok() && senderHandle != nullptr &&
        matchHolds(me, held, !fromReader, remote, senderHandle, worker)) {
        return true;
    }
    logOtherEndpoint(id, fromReader, prefix, remote.objectId);
    return false;
}

// Decodes into the interpreter's free space: the protected bytes are copied
// there and the plugins decode them in place. The decoded bytes must lie
// inside what was copied; they are moved to its start. A submessage is
// decoded under the match tables' locks or cursors.
[[gnu::always_inline]] inline bool decodeInPlace(PRESPsService *me, const HeldMatches &held,
                                                 PRESParticipant *participant,
                                                 const REDABuffer &encoded, REDABuffer &decoded,
                                                 int isMessage, const uint32_t (&prefix)[3],
                                                 REDAWorker *worker) {
    if (encoded.pointer == nullptr || encoded.length <= 0 || decoded.pointer == nullptr ||
        decoded.length < encoded.length) {
        return false;
    }
    char *const start = decoded.pointer;
    const int32_t copied = encoded.length;
    std::memmove(start, encoded.pointer, static_cast<size_t>(copied));
    REDABuffer work{copied, start};
    int32_t result = 0;
    int32_t category = 0;
    void *senderHandle = nullptr;
    if (!pavo::pres::participant::decode(participant, &result, &work, isMessage != 0 ? 1 : 0,
                                         prefix, worker, &category, &senderHandle)) {
        return false;
    }
    if (work.pointer == nullptr || work.length <= 0 || work.pointer < start ||
        work.length > copied - static_cast<int32_t>(work.pointer - start)) {
        return false;
    }
    if (work.pointer != start) {
        std::memmove(start, work.pointer, static_cast<size_t>(work.length));
    }
    decoded.length = work.length;
    return isMessage != 0 ||
           sentByKeyOwner(me, held, category, senderHandle, decoded, prefix, worker);
}

// What the generator hands the encode hook, passed on to the plugins.
struct EncodeCall {
    REDABuffer *output;
    const REDABuffer *buffers;
    int bufferCount;
    void *cryptoHandle;
    REDAInlineList *receivers;
    int preSharedKey;
    REDAWorker *worker;
};

inline int encodeThroughPlugins(PRESParticipant *participant, Sender sender, REDABuffer *output,
                                const REDABuffer *buffers, int bufferCount, void *cryptoHandle,
                                REDAInlineList *receivers, int preSharedKey, REDAWorker *worker) {
    if (sender == Sender::Participant) {
        const auto rtps =
            pavo::pres::participant::securityOperation<PRESParticipantSecurityEncodeRtpsMessageFnc>(
                participant, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE);
        return rtps != nullptr ? rtps(participant, output, buffers, bufferCount,
                                      pavo::pres::participant::localCryptoHandle(participant),
                                      receivers, preSharedKey, worker)
                               : 0;
    }
    const auto submessage =
        pavo::pres::participant::securityOperation<PRESParticipantSecurityEncodeSubmessageFnc>(
            participant, sender == Sender::Writer
                             ? PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE
                             : PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE);
    return submessage != nullptr ? submessage(participant, output, buffers, bufferCount,
                                              cryptoHandle, receivers, worker)
                                 : 0;
}

// Out of line, so that a worker without a context pays for none of this.
[[gnu::noinline]] int encodeInActivity(MOXOsapiContext *context, PRESParticipant *participant,
                                       Sender sender, const EncodeCall &c) {
    const char *text = sender == Sender::Writer   ? "DW SUBMESSAGE"
                       : sender == Sender::Reader ? "DR SUBMESSAGE"
                                                  : "RTPS MESSAGE";
    pavo::pres::participant::SecurityCategoryScope category(c.worker);
    uint32_t words[4];
    const pavo::osapi::ActivityScope activity(context, guidWords(participant->guid, words),
                                              participant->property.parameter.domainId,
                                              kEncodeActivity, {const_cast<char *>(text)});
    return encodeThroughPlugins(participant, sender, c.output, c.buffers, c.bufferCount,
                                c.cryptoHandle, c.receivers, c.preSharedKey, c.worker);
}

const char *decodeKind(int isMessage) {
    return isMessage != 0 ? "message" : "submessage";
}

// Decodes under the locks the kind needs; a failure is logged.
bool decodeLogged(PRESPsService *me, PRESParticipant *participant, const REDABuffer &encoded,
                  REDABuffer &decoded, int isMessage, const uint32_t (&prefix)[3],
                  REDAWorker *worker) {
    bool ok = false;
    if (isMessage != 0) {
        ok = decodeInPlace(me, {}, participant, encoded, decoded, 1, prefix, worker);
    } else if (pavo::pres::participant::preunregisterEnabled(participant)) {
        // Unlocked, but with a cursor started on each match table: a match
        // removed meanwhile keeps its record, and with it the crypto handle
        // the plugins may be using, until these cursors finish (a removed
        // record is finalized, and its handle unregistered, only once no
        // cursor started before the removal is still open).
        const ServiceCursor writerMatches(me->cursors.writerMatch[0],
                                          PRES_PS_SERVICE_TABLE_NAME_WRR, worker);
        const ServiceCursor readerMatches(me->cursors.readerMatch[0],
                                          PRES_PS_SERVICE_TABLE_NAME_RRW, worker);
        if (!writerMatches || !readerMatches) {
            return false;
        }
        ok = decodeInPlace(me, {writerMatches.get(), readerMatches.get()}, participant, encoded,
                           decoded, 0, prefix, worker);
    } else {
        // Both match tables live in the service's area: holding it locks the
        // two, as locking the writer-match table and then the reader-match
        // table would, without a cursor on either.
        pavo::reda::ExclusiveAreaGuard tables(worker, me->exclusiveArea);
        if (!tables) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRR));
            return false;
        }
        ok = decodeInPlace(me, {}, participant, encoded, decoded, 0, prefix, worker);
    }
    if (!ok) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                         "%s. Dropping %s.\n", decodeKind(isMessage),
                         isMessage != 0 ? "message" : "the rest of the message");
    }
    return ok;
}

[[gnu::noinline]] bool decodeInActivity(MOXOsapiContext *context, PRESPsService *me,
                                        PRESParticipant *participant, const REDABuffer &encoded,
                                        REDABuffer &decoded, int isMessage,
                                        const uint32_t (&prefix)[3], REDAWorker *worker) {
    pavo::pres::participant::SecurityCategoryScope category(worker);
    const MIGRtpsGuid remote{prefix[0], prefix[1], prefix[2], kParticipantObjectId};
    uint32_t remoteWords[4];
    uint32_t words[4];
    const pavo::osapi::ActivityScope activity(
        context, guidWords(participant->guid, words), participant->property.parameter.domainId,
        kDecodeActivity,
        {const_cast<char *>(decodeKind(isMessage)),
         static_cast<void *>(guidWords(remote, remoteWords))});
    return decodeLogged(me, participant, encoded, decoded, isMessage, prefix, worker);
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_forwardEncode(struct MIGMessageEncodeInterceptor *interceptor,
                                struct REDABuffer *output, const struct REDABuffer *buffers,
                                int bufferCount, uint32_t endpointObjectId, void *cryptoHandle,
                                struct REDAInlineList *receivers, int preSharedKey,
                                struct REDAWorker *worker) {
    PRESPsService *me = interceptor != nullptr ? serviceOf(interceptor->data) : nullptr;
    PRESParticipant *participant = me != nullptr ? me->parent.participant : nullptr;
    if (participant == nullptr) {
        return 0;
    }
    const Sender sender = senderOf(endpointObjectId);
    MOXOsapiContext *context = contextOf(worker);
    if (context != nullptr) {
        return encodeInActivity(
            context, participant, sender,
            {output, buffers, bufferCount, cryptoHandle, receivers, preSharedKey, worker});
    }
    // Without a context there is no category to set and no activity to push.
    return encodeThroughPlugins(participant, sender, output, buffers, bufferCount, cryptoHandle,
                                receivers, preSharedKey, worker);
}

int PRESPsService_forwardDecode(struct MIGMessageInterceptor *interceptor,
                                const struct REDABuffer *encoded, struct REDABuffer *decoded,
                                int isMessage, const struct MIGRtpsGuidPrefix *remotePrefix,
                                struct REDAWorker *worker) {
    PRESPsService *me = interceptor != nullptr ? serviceOf(interceptor->data) : nullptr;
    PRESParticipant *participant = me != nullptr ? me->parent.participant : nullptr;
    if (participant == nullptr || encoded == nullptr || decoded == nullptr ||
        remotePrefix == nullptr) {
        return 0;
    }
    const uint32_t prefix[3] = {remotePrefix->hostId, remotePrefix->appId,
                                remotePrefix->instanceId};
    MOXOsapiContext *context = contextOf(worker);
    const bool ok = context == nullptr ? decodeLogged(me, participant, *encoded, *decoded,
                                                      isMessage, prefix, worker)
                                       : decodeInActivity(context, me, participant, *encoded,
                                                          *decoded, isMessage, prefix, worker);
    return ok ? 1 : 0;
}

} // extern "C"
