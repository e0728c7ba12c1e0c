// Received endpoint crypto tokens, applied to the match of their sender and
// destination (or kept as a pending match), the service side of the
// participant's key revision, and the security attributes and algorithms of
// an asserted remote endpoint. The cryptography and access-control plugins
// are reached only through the participant's security record; nothing of a
// token or a key is logged.
#include <cstring>

#include "PsServiceRemoteEndpointI.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_identity.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psCryptoTokens.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_writerHistoryDriver.h"

namespace pavo::pres::psService {

namespace {

constexpr int kLocalCursor = 6;
constexpr int kMatchCursor = 1;
constexpr uint32_t kValid = 0x80000000u;

using SetTokensFnc = int (*)(PRESParticipant *participant, void *remoteHandle, void *localHandle,
                             void *tokensSample, REDAWorker *worker);

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

// The direction a message travels, chosen by its sender's kind.
struct Direction {
    bool fromWriter; // local readers, "pres reader matching remote writer"
    REDACursorPerWorker *local;
    REDACursorPerWorker *match;
    const char *localTable;
    const char *matchTable;
};
Direction directionOf(PRESPsService *me, uint32_t senderObjectId) {
    const uint32_t kind = senderObjectId & 0x3Fu;
    if (kind == 2 || kind == 3 || kind == 12) {
        return {true, me->cursors.reader[kLocalCursor], me->cursors.readerMatch[kMatchCursor],
                tableName(PRES_PS_SERVICE_TABLE_READER), tableName(PRES_PS_SERVICE_TABLE_RRW)};
    }
    return {false, me->cursors.writer[kLocalCursor], me->cursors.writerMatch[kMatchCursor],
            tableName(PRES_PS_SERVICE_TABLE_WRITER), tableName(PRES_PS_SERVICE_TABLE_WRR)};
}

// One received message: its match found and updated.
class ReceivedTokens {
  public:
    ReceivedTokens(PRESPsService *me, const PRESParticipantGenericMessage &message, void *tokens,
                   REDAWorker *worker)
        : me_(me), sender_(message.sourceEndpointGuid),
          destination_(message.destinationEndpointGuid), tokens_(tokens), worker_(worker),
          direction_(directionOf(me, message.sourceEndpointGuid.objectId)) {}

    void run();

  private:
    bool forThisParticipant() const;
    bool localCryptoHandle(void **handle) const;
    void keepAsPending(const char *format) const;
    void apply(PRESPsServiceMatchingRW *rw, const REDAWeakReference &remote, void *localHandle,
               const ServiceCursor &match) const;
    void refreshLease() const;

    PRESPsService *me_;
    MIGRtpsGuid sender_;
    MIGRtpsGuid destination_;
    void *tokens_;
    REDAWorker *worker_;
    Direction direction_;
};

bool ReceivedTokens::forThisParticipant() const {
    const MIGRtpsGuid &self = participantOf(me_)->guid;
    if (samePrefix(destination_, self)) {
        return true;
    }
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_EQUALS_FAILURE_TEMPLATE,
                     "Key Material's destination %s (GUID: 0x%08X,0x%08X,0x%08X) is not myself.\n",
                     "DP", destination_.hostId, destination_.appId, destination_.instanceId);
    return false;
}

// The destination's crypto handle, walking its table for its object id.
bool ReceivedTokens::localCryptoHandle(void **handle) const {
    ServiceCursor local(direction_.local, direction_.localTable, worker_);
    if (!local) {
        return false;
    }
    const MIGRtpsGuid &d = destination_;
    REDACursor_gotoTopFnc(local.get());
    while (local.gotoNext()) {
        const auto *key = local.key<PRESPsServiceLocalEndpointKey>(true);
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, direction_.localTable);
            return false;
        }
        if (key->objectId != d.objectId) {
            continue;
        }
        void *rw = REDACursor_modifyReadWriteArea(local.get(), nullptr);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) record in "
                                      "table \"%s\".\n",
                                      classWord(d.objectId), d.hostId, d.appId, d.instanceId,
                                      d.objectId, direction_.localTable);
            return false;
        }
        // Writer and reader areas both begin with their endpoint.
        const PRESLocalEndpoint *endpoint = *static_cast<PRESLocalEndpoint **>(rw);
        *handle = endpoint != nullptr ? endpoint->cryptoHandle : nullptr;
        local.finishModify();
        return true;
    }
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                     "Destination %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) for local crypto tokens "
                     "no longer exists.\n",
                     classWord(d.objectId), d.hostId, d.appId, d.instanceId, d.objectId);
    return false;
}

void ReceivedTokens::keepAsPending(const char *failure) const {
    const PRESPsServiceMatchingKey key{sender_, destination_.objectId};
    if (!PRESPsService_assertPendingMatch(me_, &key, tokens_, me_->remoteEndpointRecordEA,
                                          worker_)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, failure,
                                  classWord(sender_.objectId), sender_.hostId, sender_.appId,
                                  sender_.instanceId, sender_.objectId);
    }
}

void ReceivedTokens::refreshLease() const {
    if (samePrefix(sender_, participantOf(me_)->guid)) {
        return;
    }
    const uint32_t prefix[3] = {sender_.hostId, sender_.appId, sender_.instanceId};
    int reason = PRES_RETURN_ERROR;
    if (!PRESParticipant_updateRemoteParticipantLiveliness(participantOf(me_), &reason, prefix, 0,
                                                           1, worker_) &&
        reason != PRES_RETURN_NOT_FOUND) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "remote participant (GUID: 0x%08X,0x%08X,0x%08X) liveliness",
                                  prefix[0], prefix[1], prefix[2]);
    }
}

void ReceivedTokens::apply(PRESPsServiceMatchingRW *rw, const REDAWeakReference &remote,
                           void *localHandle, const ServiceCursor &match) const {
    const MIGRtpsGuid &s = sender_;
    if (!setRemoteCryptoTokens(me_, !direction_.fromWriter, rw->remoteCryptoHandle, localHandle,
                               tokens_, worker_)) {
        match.finishModify();
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) crypto tokens.\n",
                                  classWord(s.objectId), s.hostId, s.appId, s.instanceId,
                                  s.objectId);
        return;
    }
    rw->receivedKeyMaterial = 1;
    const bool reevaluate = rw->pendingSentKeyMaterialInfo == nullptr &&
                            (rw->requiresRemoteKeyMaterial == 0 || rw->receivedKeyMaterial != 0);
    match.finishModify();
    refreshLease();
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_SUCCESS_TEMPLATE,
                     "Received remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) key material.\n",
                     classWord(s.objectId), s.hostId, s.appId, s.instanceId, s.objectId);
    if (!reevaluate) {
        return;
    }
    const EndpointEventStorage storage{remote, s.objectId};
    if (!postServiceEvent(me_, kModifyRemoteEndpointListener, MOX_NTP_TIME_ZERO, &storage,
                          sizeof(storage), 0, "PROCESS CRYPTO TOKENS", false)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "\"ModifyRemoteEndpointInMatchingTable\" event.\n");
    }
}

void ReceivedTokens::run() {
    if (!forThisParticipant()) {
        return;
    }
    const MIGRtpsGuid &s = sender_;
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                     "Received remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) crypto tokens.\n",
                     classWord(s.objectId), s.hostId, s.appId, s.instanceId, s.objectId);
    ServiceCursor match(direction_.match, direction_.matchTable, worker_);
    if (!match.startedAndLocked()) {
        return;
    }
    void *localHandle = nullptr;
    if (!localCryptoHandle(&localHandle)) {
        return;
    }
    const PRESPsServiceMatchingKey key{sender_, destination_.objectId};
    if (!match.gotoKey(&key)) {
        PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                         "Remote crypto tokens sender %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) is "
                         "not discovered yet.\n",
                         classWord(s.objectId), s.hostId, s.appId, s.instanceId, s.objectId);
        keepAsPending("Failed to save crypto tokens from undiscovered %s (GUID: "
                      "0x%08X,0x%08X,0x%08X:0x%08X).\n");
        return;
    }
    const auto *ro = match.readOnly<PRESPsServiceMatchingRO>(true);
    if (ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                          direction_.matchTable);
        return;
    }
    const REDAWeakReference remote = ro->remoteEndpoint;
    auto *rw = match.modify<PRESPsServiceMatchingRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, direction_.matchTable);
        return;
    }
    if (rw->remoteCryptoHandle != nullptr) {
        apply(rw, remote, localHandle, match);
        return;
    }
    const bool invalid = rw->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
    match.finishModify();
    if (invalid) {
        keepAsPending("Failed to save crypto tokens from incompatible %s (GUID: "
                      "0x%08X,0x%08X,0x%08X:0x%08X).\n");
        return;
    }
    PRESLog_template(
        MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
        "Crypto handle from incompatible remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) "
        "does not exist.\n",
        classWord(s.objectId), s.hostId, s.appId, s.instanceId, s.objectId);
}

// Visits every local writer's area bucket by bucket; false stops the walk
// with a failure.
template <typename Visit> int eachWriter(PRESPsService *me, REDAWorker *worker, Visit visit) {
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kLocalCursor], table, worker);
    if (!cursor) {
        return 0;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return 0;
        }
        const bool ok = visit(*rw);
        cursor.finishModify();
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

// The access-control plugin's attributes or algorithms of an endpoint of
// the local participant.
bool localEndpointSecurity(PRESParticipant *participant, uint32_t *masks, uint32_t *algorithms,
                           const char *topicName, const MIGRtpsGuid &g, const char *what,
                           REDAWorker *worker) {
    if (PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(participant, masks, algorithms,
                                                                 topicName, g.objectId, worker)) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                              "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) security %s info.\n",
                              classWord(g.objectId), g.hostId, g.appId, g.instanceId, g.objectId,
                              what);
    return false;
}

} // namespace

bool setRemoteCryptoTokens(PRESPsService *me, bool localWriter, void *remoteHandle,
                           void *localHandle, void *tokensSample, REDAWorker *worker) {
    PRESParticipant *participant = participantOf(me);
    if (participant->securityPlugins.operations == nullptr) {
        return true;
    }
    const auto set = pavo::pres::participant::securityOperation<SetTokensFnc>(
        participant, localWriter
                         ? PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAREADER_CRYPTO_TOKENS
                         : PRES_PARTICIPANT_SECURITY_SLOT_SET_REMOTE_DATAWRITER_CRYPTO_TOKENS);
    pavo::pres::participant::SecurityCategoryScope category(worker);
    return set != nullptr && set(participant, remoteHandle, localHandle, tokensSample, worker) != 0;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsService_processEndpointCryptoTokens(struct PRESPsService *service,
                                               const struct PRESParticipantGenericMessage *message,
                                               void *tokensSample, struct REDAWorker *worker) {
    if (service == nullptr || message == nullptr) {
        return;
    }
    ReceivedTokens received(service, *message, tokensSample, worker);
    received.run();
}

int PRESPsService_storeKeyRevisionCryptoTokens(struct PRESService *service,
                                               struct REDAWorker *worker) {
    PRESPsService *me = asPsService(service);
    if (me == nullptr) {
        return 0;
    }
    return eachWriter(me, worker, [&](PRESPsServiceWriterRW &rw) {
        if (rw.historyDriver != nullptr &&
            !PRESWriterHistoryDriver_storeKeyRevisionCryptoTokens(rw.historyDriver, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "store key revision crypto tokens");
            return false;
        }
        return true;
    });
}

int PRESPsService_retransformSamples(struct PRESService *service, uint32_t keyRevision,
                                     struct REDAWorker *worker) {
    PRESPsService *me = asPsService(service);
    if (me == nullptr) {
        return 0;
    }
    return eachWriter(me, worker, [&](PRESPsServiceWriterRW &rw) {
        const int32_t state = rw.endpoint != nullptr ? rw.endpoint->head.entity.state : 3;
        if (state == 2 || state == 3 || rw.historyDriver == nullptr) {
            return true;
        }
        if (!PRESWriterHistoryDriver_retransformInstancesAndSamples(rw.historyDriver, keyRevision,
                                                                    worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                      "Instances and samples.\n");
            return false;
        }
        return true;
    });
}

int PRESPsService_getEndpointSecAttributes(struct PRESPsService *service, uint32_t *attributes,
                                           uint32_t *vendorAttributes, uint32_t *algorithms,
                                           const uint32_t *announced, uint32_t announcedVendor,
                                           const uint32_t *announcedAlgorithms,
                                           const struct MIGRtpsGuid *guid, const char *topicName,
                                           struct REDAWorker *worker) {
    if (service == nullptr || attributes == nullptr || vendorAttributes == nullptr ||
        algorithms == nullptr || announced == nullptr || announcedAlgorithms == nullptr ||
        guid == nullptr) {
        return 0;
    }
    PRESParticipant *participant = participantOf(service);
    const MIGRtpsGuid &g = *guid;
    const uint32_t o = g.objectId;
    const bool builtin = (o & 0x80u) != 0 && o < 0xFF000000u;
    const bool firstValid = (announced[0] & kValid) != 0;
    const bool secondValid = (announced[1] & kValid) != 0;
    if (firstValid && secondValid) {
        attributes[0] = announced[0];
        attributes[1] = announced[1];
        *vendorAttributes = kValid;
    } else if ((announcedVendor & kValid) == 0) {
        attributes[0] =
            PRESEndpointSecurityAttributesBitmask_fromMoxSecurityAttributesBitmask(announcedVendor);
        attributes[1] = 0;
        *vendorAttributes = announcedVendor;
    } else if (!PRESParticipant_isAuthenticationEnabled(participant) || builtin) {
        attributes[0] = 0;
        attributes[1] = 0;
        *vendorAttributes = kValid;
    } else {
        *vendorAttributes = kValid;
        if (!localEndpointSecurity(participant, attributes, nullptr, topicName, g, "protection",
                                   worker)) {
            return 0;
        }
    }
    if (firstValid != secondValid) {
        attributes[firstValid ? 0 : 1] = announced[firstValid ? 0 : 1];
    }
    const bool secureBuiltin = (o & 0xFF000080u) == 0xFF000080u;
    const bool vendorChannel =
        o == 0x183u || o == 0x184u || o == 0x283u || o == 0x284u || o == 0x383u || o == 0x384u;
    if (secureBuiltin || vendorChannel) {
        algorithms[0] = announcedAlgorithms[0];
        algorithms[1] = announcedAlgorithms[1];
    } else if (builtin) {
        algorithms[0] = 0;
        algorithms[1] = 0;
    } else if (samePrefix(g, participant->guid)) {
        if (!localEndpointSecurity(participant, nullptr, algorithms, topicName, g, "algorithm",
                                   worker)) {
            return 0;
        }
    } else {
        const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
        if (!PRESParticipant_getRemoteEndpointSymmetricCipherMasks(
                participant, algorithms, announcedAlgorithms[0], prefix, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) symmetric cipher "
                                      "masks.\n",
                                      "DP", prefix[0], prefix[1], prefix[2]);
            return 0;
        }
    }
    return 1;
}

} // extern "C"
