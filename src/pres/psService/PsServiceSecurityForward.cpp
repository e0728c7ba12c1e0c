// The service's two message interceptors: what the generator must protect
// goes to the security plugins' matching encode operation, what the
// interpreter received protected goes to the participant's decode. A
// submessage is decoded with both match tables locked (unless crypto
// handles are released in two stages), so that no match's security state
// changes while the plugins look its handles up.
#include <cstring>

#include "PsServiceI.h"
#include "log/log_common.h"
#include "osapi/activityScope.hpp"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_participantSecurity.h"

namespace pres::psService {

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

// Decodes into the interpreter's free space: the protected bytes are copied
// there and the plugins decode them in place. The decoded bytes must lie
// inside what was copied; they are moved to its start.
bool decodeInPlace(PRESParticipant *participant, const REDABuffer &encoded, REDABuffer &decoded,
                   int isMessage, const uint32_t (&prefix)[3], REDAWorker *worker) {
    if (encoded.pointer == nullptr || encoded.length <= 0 || decoded.pointer == nullptr ||
        decoded.length < encoded.length) {
        return false;
    }
    char *const start = decoded.pointer;
    const int32_t copied = encoded.length;
    std::memmove(start, encoded.pointer, static_cast<size_t>(copied));
    REDABuffer work{copied, start};
    int32_t result = 0;
    if (!PRESParticipant_decode(participant, &result, &work, isMessage != 0 ? 1 : 0, prefix,
                                worker)) {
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
    return true;
}

} // namespace

} // namespace pres::psService

using namespace pres::psService;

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
    const char *text = sender == Sender::Writer   ? "DW SUBMESSAGE"
                       : sender == Sender::Reader ? "DR SUBMESSAGE"
                                                  : "RTPS MESSAGE";
    pres::participant::SecurityCategoryScope category(worker);
    uint32_t words[4];
    const int32_t domainId = participant->property.parameter.domainId;
    const pavo::osapi::ActivityScope activity(
        contextOf(worker), guidWords(participant->guid, words), kEncodeActivity, text, &domainId);
    if (sender == Sender::Participant) {
        const auto encode =
            pres::participant::securityOperation<PRESParticipantSecurityEncodeRtpsMessageFnc>(
                participant, PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE);
        return encode != nullptr ? encode(participant, output, buffers, bufferCount,
                                          pres::participant::localCryptoHandle(participant),
                                          receivers, preSharedKey, worker)
                                 : 0;
    }
    const auto encode =
        pres::participant::securityOperation<PRESParticipantSecurityEncodeSubmessageFnc>(
            participant, sender == Sender::Writer
                             ? PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE
                             : PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAREADER_SUBMESSAGE);
    return encode != nullptr
               ? encode(participant, output, buffers, bufferCount, cryptoHandle, receivers, worker)
               : 0;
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
    const char *kind = isMessage != 0 ? "message" : "submessage";
    pres::participant::SecurityCategoryScope category(worker);
    const MIGRtpsGuid remote{remotePrefix->hostId, remotePrefix->appId, remotePrefix->instanceId,
                             kParticipantObjectId};
    uint32_t remoteWords[4];
    uint32_t words[4];
    const pavo::osapi::ActivityScope activity(
        contextOf(worker), guidWords(participant->guid, words), kDecodeActivity, kind,
        static_cast<void *>(guidWords(remote, remoteWords)));
    const uint32_t prefix[3] = {remotePrefix->hostId, remotePrefix->appId,
                                remotePrefix->instanceId};
    bool ok = false;
    if (isMessage != 0) {
        ok = decodeInPlace(participant, *encoded, *decoded, 1, prefix, worker);
    } else {
        ServiceCursor writerMatches(me->cursors.writerMatch[0],
                                    tableName(PRES_PS_SERVICE_TABLE_WRR), worker);
        if (!writerMatches) {
            return 0;
        }
        ServiceCursor readerMatches(me->cursors.readerMatch[0],
                                    tableName(PRES_PS_SERVICE_TABLE_RRW), worker);
        if (!readerMatches) {
            return 0;
        }
        if (!pres::participant::preunregisterEnabled(participant) &&
            (!writerMatches.lock() || !readerMatches.lock())) {
            return 0;
        }
        ok = decodeInPlace(participant, *encoded, *decoded, 0, prefix, worker);
    }
    if (!ok) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                         "%s. Dropping %s.\n", kind,
                         isMessage != 0 ? "message" : "the rest of the message");
        return 0;
    }
    return 1;
}

} // extern "C"
