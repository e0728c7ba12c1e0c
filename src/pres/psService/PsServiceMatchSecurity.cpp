// The security state of a match: what a link creates, its removal when
// the pair is unlinked or its local endpoint destroyed, and its finalizer
// when the match record is freed. Without the participant's security
// plugins a match carries no security state and everything succeeds at
// once. The tokens sent to the remote endpoint wait for its participant's
// acknowledgment in the service's pending list; the acknowledgment handlers
// complete the matches it covers.
#include <cstring>

#include "PsServiceLinkI.h"
#include "PsServiceRemoteEndpointI.h"
#include "mig/mig_generator.h"
#include "osapi/activityScope.hpp"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "reda/skiplistSearch.hpp"

namespace pavo::pres::psService {
namespace {

// The struct starts zeroed, so operations stays null unless the participant fills it in.
// Assertion, removal and finalization rely on this test to know that the service and its
// participant are non-null before they use them.
bool securityEnabled(PRESPsService *me) {
    PRESParticipantSecurityPlugins security{};
    if (me == nullptr || me->parent.participant == nullptr) {
        return false;
    }
    PRESParticipant_getSecurity(me->parent.participant, &security);
    return security.operations != nullptr;
}

// Looks at the low six bits alone, so the top two bits of the kind byte do not matter: 0xFF0202C3
// gives 0x03, a writer, while 0xFF0202C4 gives 0x04, which is not. Callers that choose between two
// sides take a false result to mean a reader.
bool writerKind(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3Fu;
    return kind == 0x02 || kind == 0x03 || kind == 0x0C;
}

// The operation that releases a match's remote crypto handle: on a writer's
// match the handle is a datareader's.
int releaseRemoteHandle(PRESParticipant *participant, void *handle, bool localWriter,
                        bool preunregister, REDAWorker *worker) {
    // With a local writer and preunregister set, this picks PREUNREGISTER_DATAREADER; with a local
    // reader and preunregister clear, it picks UNREGISTER_DATAWRITER.
    const int slot = preunregister
                         ? (localWriter ? PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER
                                        : PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAWRITER)
                         : (localWriter ? PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER
                                        : PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAWRITER);
    const auto release =
        pavo::pres::participant::securityOperation<PRESParticipantSecurityUnregisterHandleFnc>(
            participant, slot);
    // A plugin set without this operation counts as a failed release, so the callers leave the
    // handle in the match record and report the failure.
    if (release == nullptr) {
        return 0;
    }
    pavo::pres::participant::SecurityCategoryScope category(worker);
    return release(participant, handle, worker);
}

// The match's pending acknowledgment of the tokens it sent leaves the
// service's list with it: an acknowledgment that never comes (the remote
// participant gone) would otherwise keep it for the service's life.
void dropPendingSentKeyMaterial(PRESPsService *me, PRESPsServiceMatchingRW &m) {
    PRESPsServiceSentKeyMaterialInfo *info = m.pendingSentKeyMaterialInfo;
    if (info == nullptr) {
        return;
    }
    // The record lets go of the info before anything else, so the early returns below leave no
    // pointer to it behind either.
    m.pendingSentKeyMaterialInfo = nullptr;
    if (me->sentKeyMaterialListInitialized == 0) {
        return;
    }
    // Not in the list: an acknowledgment that came after the match record
    // went resolved and returned it already.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&me->sentKeyMaterialList.list, info);
    if (node == nullptr) {
        return;
    }
    // Compared before the node is deleted, because its userData cannot be read afterwards. The
    // buffer goes back to the pool only if the node held this very object.
    const bool same = node->userData == info;
    REDASkiplist_deleteNode(&me->sentKeyMaterialList.list, node);
    if (same && me->sentKeyMaterialList.userDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(me->sentKeyMaterialList.userDataPool, info);
    }
}

constexpr uint32_t kSecureVolatileWriter = 0xFF0202C3u;
constexpr uint32_t kSecureVolatileReader = 0xFF0202C4u;
constexpr int32_t kLocalWriterKind = 2;
constexpr int32_t kLocalReaderKind = 1;
// An object id keeps its kind in the lowest byte, so adding 0x100 moves to the next session's id
// without changing the kind: 0x80000002 becomes 0x80000102.
constexpr uint32_t kSessionStep = 0x100u;
// Index of the cursor this code takes from the service's cursor arrays for both the match tables
// and the endpoint tables.
constexpr int kUpdateCursor = 2;

// The result is also stored as the kind of a sent key material info. MatchSecurity treats a value
// other than kLocalWriterKind, including 0, as the reader side, whereas the acknowledgment walk
// rejects a kind that is neither of the two.
int32_t localKind(uint32_t objectId) {
    if (writerKind(objectId)) {
        return kLocalWriterKind;
    }
    const uint32_t kind = objectId & 0x3Fu;
    return kind == 0x04 || kind == 0x07 || kind == 0x0D || kind == 0x3C || kind == 0x3D
               ? kLocalReaderKind
               : 0;
}

// The prefix of a sent key material info: the three words, big-endian.
void putPrefix(unsigned char (&out)[12], const uint32_t *prefix) {
    // The word 0x01020304 becomes the bytes 01 02 03 04 on a host of either byte order, so a
    // bytewise comparison orders prefixes just as their numbers would. The sender and the
    // acknowledgment handler must both build the prefix here, or the walk would not recognise its
    // infos.
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 4; ++b) {
            out[i * 4 + b] = static_cast<unsigned char>(prefix[i] >> (24 - 8 * b));
        }
    }
}

// The pair's two GUIDs as a log's eight words, local first.
#define PRES_PAIR_ARGS(l, r)                                                                       \
    classWord((l).objectId), (l).hostId, (l).appId, (l).instanceId, (l).objectId,                  \
        classWord((r).objectId), (r).hostId, (r).appId, (r).instanceId, (r).objectId
// Expands to five arguments, matching one "%s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X)" in a format
// string. The parameter is evaluated five times, so pass a plain variable and not a call with side
// effects.
#define PRES_GUID_ARGS(g)                                                                          \
    classWord((g).objectId), (g).hostId, (g).appId, (g).instanceId, (g).objectId

// One assertion of a match's security state.
class MatchSecurity {
  public:
    // The key and the match record are held by reference and must outlive the object. The count
    // means different things on the two sides: for a local writer it is the number of sessions to
    // send tokens for, while for a local reader it is how many session steps the remote id lies
    // above the first session, and a single pass is made.
    MatchSecurity(PRESPsService *me, PRESLocalEndpoint *endpoint, int remoteProtected,
                  const PRESPsServiceMatchingKey &key, int32_t count, PRESPsServiceMatchingRW &m,
                  const REDAWeakReference *reference, REDAWorker *worker)
        : me_(me), participant_(me->parent.participant), endpoint_(endpoint),
          remoteProtected_(remoteProtected != 0), key_(key), m_(m), reference_(reference),
          worker_(worker), kind_(localKind(key.localObjectId)),
          classId_(kind_ == kLocalWriterKind
                       ? PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS
                       : PRES_SECURITY_CHANNEL_CLASS_DATAREADER_CRYPTO_TOKENS),
          count_(count), loops_(kind_ == kLocalWriterKind ? count : 1), remote_(key.remoteGuid) {
        // The match key carries only the local object id, so the rest of the local GUID comes from
        // the participant.
        const MIGRtpsGuid *own = PRESParticipant_getGuidRef(participant_);
        local_ = {own->hostId, own->appId, own->instanceId, key.localObjectId};
    }

    // Returns 1 when the match has its security state and 0 when it failed. On failure the partly
    // built state is already released by the time this returns, so the caller has nothing to undo.
    int run() {
        pavo::pres::participant::SecurityCategoryScope category(worker_);
        const uint32_t guid[4] = {local_.hostId, local_.appId, local_.instanceId, local_.objectId};
        const int32_t domainId = participant_->property.parameter.domainId;
        // The activity is named after the remote side, so a local reader's match shows as "ASSERT
        // DW MATCH SECURITY".
        pavo::osapi::ActivityScope activity(worker_ != nullptr ? worker_->activityContext : nullptr,
                                            guid, "ASSERT %s MATCH SECURITY",
                                            writerKind(remote_.objectId) ? "DW" : "DR", &domainId);
        const int result = assertState();
        if (result < 0) {
            cleanUp();
            return 0;
        }
        return 1;
    }

  private:
    // 1 done, -1 failed (the caller cleans up).
    int assertState() {
        int reason = PRES_RETURN_OK;
        // The endpoint may be null. It then counts as having no attributes and no crypto handle,
        // which further down means that no tokens are sent.
        const PRESLocalEndpointSecurityState local{endpoint_ != nullptr ? localAttributes() : 0u,
                                                   endpoint_ != nullptr ? endpoint_->cryptoHandle
                                                                        : nullptr};
        // Fills the remote crypto handle and the interceptor state straight into the match record,
        // so a failure in a later step finds them there to release. The state is built for loops_
        // sessions, and the cleanup has to pass the same number.
        if (!PRESParticipant_processMatchedRemoteEndpointSecurity(
                participant_, &reason, &m_.remoteCryptoHandle, &m_.interceptorHandleState,
                key_.localObjectId, &remote_, &local, remoteProtected_ ? 1 : 0,
                static_cast<uint32_t>(loops_), worker_)) {
            // A remote that was not found still fails the assertion, but without an error in the
            // log.
            if (reason != PRES_RETURN_NOT_FOUND) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                    "Matched remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) security info.\n",
                    PRES_GUID_ARGS(remote_));
            }
            return -1;
        }
        // The volatile secure pair is the channel that carries the tokens of other endpoints, so
        // it cannot wait for tokens of its own. It is done once the remote is registered.
        if (key_.localObjectId == kSecureVolatileWriter ||
            key_.localObjectId == kSecureVolatileReader) {
            return 1;
        }
        // Read when the acknowledgment comes: a match with this flag set is not reported to
        // discovery until receivedKeyMaterial is set as well.
        if (remoteProtected_) {
            m_.requiresRemoteKeyMaterial = 1;
        }
        if (!applyEarlyTokens(local.cryptoHandle)) {
            return -1;
        }
        // Without a local handle there is nothing to send, so the match succeeds with no sample
        // and no pending acknowledgment.
        if (local.cryptoHandle == nullptr) {
            return 1;
        }
        // Sending comes first because the pending info is filed under the sequence number that the
        // write hands back.
        return sendTokens(local.cryptoHandle) && addPending() ? 1 : -1;
    }

    // Takes the first four bytes of the attributes as the mask. The copy avoids reading the field
    // through a pointer of another type. The endpoint must not be null here, which the caller
    // checks.
    uint32_t localAttributes() const {
        uint32_t mask = 0;
        std::memcpy(&mask, endpoint_->securityAttributes, sizeof(mask));
        return mask;
    }

    // The remote's tokens can arrive before this side has made the match, and they are then held
    // in the pending table. Finding none is the ordinary case and counts as success; other reasons
    // fail the whole assertion.
    bool applyEarlyTokens(void *localHandle) {
        int reason = PRES_RETURN_OK;
        const PRESPsServiceMatchCryptoHandles handles{localHandle, m_.remoteCryptoHandle};
        if (PRESPsService_removePendingMatch(me_, &key_, &handles, &reason, worker_)) {
            m_.receivedKeyMaterial = 1;
            PRESLog_template(
                MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_SUCCESS_TEMPLATE,
                "Received key material from remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                PRES_GUID_ARGS(remote_));
            return true;
        }
        if (reason == PRES_RETURN_NOT_FOUND) {
            return true;
        }
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Crypto tokens from remote %s (GUID: "
                                  "0x%08X,0x%08X,0x%08X:0x%08X) in \"PendingMatch\" table.\n",
                                  PRES_GUID_ARGS(remote_));
        return false;
    }

    bool sendTokens(void *localHandle) {
        void *channel = participant_->securityChannel;
        // The sample is stored in the record at once, so that each failure return below leaves it
        // where the removal will find it and give it back. The one sample is reused for the
        // sessions in the loop.
        m_.cryptoTokensSample = PRESSecurityChannel_getSample(channel, classId_, nullptr, worker_);
        if (m_.cryptoTokensSample == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Crypto tokens to send to remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                PRES_GUID_ARGS(remote_));
            return false;
        }
        PRESSecurityChannelWriteParams params{};
        // The object id is zero because the message is addressed to the remote participant; the
        // endpoint it concerns is passed when the tokens are created.
        params.destination = {remote_.hostId, remote_.appId, remote_.instanceId, 0};
        if (!PRESParticipant_getRemoteParticipantProductVersion(
                participant_, reinterpret_cast<unsigned char *>(&params.destinationProductVersion),
                &remote_, worker_)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) product version.\n",
                PRES_GUID_ARGS(remote_));
            return false;
        }
        const auto create = pavo::pres::participant::securityOperation<
            PRESParticipantSecurityCreateLocalEndpointCryptoTokensFnc>(
            participant_, PRES_PARTICIPANT_SECURITY_SLOT_CREATE_LOCAL_ENDPOINT_CRYPTO_TOKENS);
        MIGRtpsGuid remote = remote_;
        int sessions = loops_;
        if (kind_ != kLocalWriterKind) {
            // A reader's tokens go to the remote writer's first session.
            remote.objectId -= kSessionStep * static_cast<uint32_t>(count_);
            sessions = 1;
        }
        // A local writer with a count of 3 and the id 0x80000002 sends tokens for 0x80000002,
        // 0x80000102 and 0x80000202, while the remote reader stays the same.
        for (int i = 0; i < sessions; ++i) {
            MIGRtpsGuid local = local_;
            local.objectId += kSessionStep * static_cast<uint32_t>(i);
            // A missing create operation is handled like a failed one, since the remote could not
            // be given this side's keys.
            if (create == nullptr || !create(participant_, m_.cryptoTokensSample, localHandle,
                                             m_.remoteCryptoHandle, &local, &remote, worker_)) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                    kind_ == kLocalWriterKind
                        ? "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) crypto tokens to send to "
                          "remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n"
                        : "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) crypto tokens for "
                          "sending to remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                    PRES_PAIR_ARGS(local, remote));
                return false;
            }
            // Numbered and written at once; the write's number is what the
            // remote participant's acknowledgment will cover.
            auto *c = static_cast<PRESSecurityChannel *>(channel);
            // Each pass overwrites sn_, so after the loop it holds the number of the last write.
            // One pending info is therefore enough for several sessions: an acknowledgment that
            // covers the last write covers the earlier ones too.
            if (!PRESSecurityChannel_generateSampleMetaData(c, classId_, m_.cryptoTokensSample,
                                                            nullptr, worker_) ||
                !PRESSecurityChannel_write(channel, &sn_, classId_, &params, m_.cryptoTokensSample,
                                           worker_)) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                    "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) failed to send its crypto tokens "
                    "to remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                    PRES_PAIR_ARGS(local, remote));
                return false;
            }
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_SENDING_TEMPLATE,
                             "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) sent its crypto tokens "
                             "(sequence number (%d, %u)) to remote %s (GUID: "
                             "0x%08X,0x%08X,0x%08X:0x%08X).",
                             classWord(local.objectId), local.hostId, local.appId, local.instanceId,
                             local.objectId, sn_.high, sn_.low, PRES_GUID_ARGS(remote));
        }
        return true;
    }

    // Files the acknowledgment this match waits for. Success leaves the info shared by the list
    // and the match record; failure returns the buffer and fails the assertion, even though the
    // tokens have already been written.
    bool addPending() {
        REDAManagedSkiplist &list = me_->sentKeyMaterialList;
        // Without an initialized list or a pool there is nowhere to keep the info, which is
        // handled like an exhausted pool.
        auto *info = me_->sentKeyMaterialListInitialized != 0 && list.userDataPool != nullptr
                         ? static_cast<PRESPsServiceSentKeyMaterialInfo *>(
                               REDAFastBufferPool_getBufferWithSize(list.userDataPool, -1))
                         : nullptr;
        bool added = false;
        if (info == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Sent key material info.\n");
        } else {
            *info = PRESPsServiceSentKeyMaterialInfo{};
            info->kind = kind_;
            const uint32_t prefix[3] = {remote_.hostId, remote_.appId, remote_.instanceId};
            putPrefix(info->reserved, prefix);
            info->sn = sn_;
            // A weak reference is kept and not a pointer, because the match record may be gone
            // when the acknowledgment arrives.
            info->record = reference_ != nullptr ? *reference_ : REDAWeakReference{};
            int existed = 0;
            // An equal info already in the list counts as a failure. Its node holds another
            // buffer, so recording the new one in the match would point to an object the list does
            // not have.
            if (REDASkiplist_assertNodeEA(&list.list, &existed, info, 0, 0) != nullptr &&
                existed == 0) {
                m_.pendingSentKeyMaterialInfo = info;
                added = true;
            } else {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                          "Pending key material info.\n");
                REDAFastBufferPool_returnBuffer(list.userDataPool, info);
            }
        }
        if (added) {
            return true;
        }
        // The buffer is back in the pool or was never obtained, so the cleanup that follows must
        // not find a pointer to it.
        m_.pendingSentKeyMaterialInfo = nullptr;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                  "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) crypto tokens "
                                  "(sequence number (%d, %u)) sent to remote %s (GUID: "
                                  "0x%08X,0x%08X,0x%08X:0x%08X) to \"PendingMatch\" table.",
                                  classWord(local_.objectId), local_.hostId, local_.appId,
                                  local_.instanceId, local_.objectId, sn_.high, sn_.low,
                                  PRES_GUID_ARGS(remote_));
        return false;
    }

    void cleanUp() {
        // Passes unregister as 1, so the remote handle is fully released now and not left for the
        // finalizer. It passes loops_ and not count_, because the interceptor nodes were made for
        // that many sessions.
        if (!PRESPsService_removeMatchSecurity(me_, &local_, &remote_, &m_, loops_, 1, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X), which was a "
                                      "security match for remote %s (GUID: "
                                      "0x%08X,0x%08X,0x%08X:0x%08X.\n",
                                      PRES_PAIR_ARGS(local_, remote_));
        }
    }

    PRESPsService *me_;
    PRESParticipant *participant_;
    PRESLocalEndpoint *endpoint_;
    bool remoteProtected_;
    const PRESPsServiceMatchingKey &key_;
    PRESPsServiceMatchingRW &m_;
    const REDAWeakReference *reference_;
    REDAWorker *worker_;
    // Members are initialized in the order they are declared, and classId_ and loops_ are computed
    // from kind_, so kind_ has to stay above them.
    int32_t kind_;
    int32_t classId_;
    int32_t count_;
    int loops_;
    MIGRtpsGuid remote_;
    MIGRtpsGuid local_{};
    REDASequenceNumber sn_{0, 0};
};

// Completes one covered match: its pending info is resolved, and a match
// that waits for nothing more is looked at again by discovery.
bool completeMatch(PRESPsService *me, ServiceCursor &matches,
                   const PRESPsServiceSentKeyMaterialInfo &info) {
    // The info's weak reference leads to the match record. True tells the caller to go on and
    // discard the info; false stops the walk.
    if (!matches.gotoReference(&info.record)) {
        return true; // the match went before its acknowledgment
    }
    const char *table = matches.table();
    const auto *key =
        static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(matches.get()));
    if (key == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "A key from table \"%s\".\n", table);
        return false;
    }
    const auto *ro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(matches.get()));
    if (ro == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Read-only area from table \"%s\".\n", table);
        return false;
    }
    auto *rw = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_modifyReadWriteArea(matches.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Read-write area from table \"%s\".\n", table);
        return false;
    }
    const MIGRtpsGuid remote = key->remoteGuid;
    // The caller gives the info back to the pool after this returns, so the record must drop its
    // pointer now. Otherwise a later unlink would look up a buffer that may already serve another
    // match.
    rw->pendingSentKeyMaterialInfo = nullptr;
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_SUCCESS_TEMPLATE,
                     "Successfully completed keys exchange with remote %s (GUID: "
                     "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                     PRES_GUID_ARGS(remote));
    bool ok = true;
    // Both directions have to be finished: the local tokens are acknowledged, and the remote's
    // have either arrived or are not needed. If they are needed and still missing, no event is
    // posted here.
    if (rw->requiresRemoteKeyMaterial == 0 || rw->receivedKeyMaterial != 0) {
        // The remote object id in the storage's fourth 64-bit word.
        unsigned char storage[32] = {};
        // The event storage holds the remote endpoint's weak reference from byte 0 and the object
        // id from byte 24. The assertion below keeps the reference from running into the id; a
        // change to this layout must be made in the listener as well.
        std::memcpy(storage, &ro->remoteEndpoint, sizeof(ro->remoteEndpoint));
        std::memcpy(storage + 24, &remote.objectId, sizeof(remote.objectId));
        static_assert(sizeof(REDAWeakReference) <= 24);
        if (!postServiceEvent(me, kModifyRemoteEndpointListener, MOX_NTP_TIME_ZERO, storage,
                              sizeof(storage), 16, "UPDATE DISC MATCHES", false)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                      "\"ModifyRemoteEndpointInMatchingTableListener\"event.\n");
            ok = false;
        }
    }
    (void)REDACursor_finishReadWriteArea(matches.get());
    return ok;
}

void releaseNodes(MIGInterceptorHandleNode **slot, int32_t count) {
    if (*slot == nullptr) {
        return;
    }
    // The nodes are taken off their lists before their array is released; otherwise those lists
    // would still link to freed memory.
    PRESPsServiceHelper_removeInterceptorHandleStateNodes(*slot, count);
    PRESInterceptorHandleState_releaseNodeArray(slot, nullptr);
}

} // namespace
} // namespace pavo::pres::psService

extern "C" {

int PRESPsService_assertMatchSecurity(PRESPsService *service, PRESLocalEndpoint *localEndpoint,
                                      int remoteProtected, const PRESPsServiceMatchingKey *matchKey,
                                      int32_t count, PRESPsServiceMatchingRW *matchRW,
                                      const REDAWeakReference *matchReference, REDAWorker *worker) {
    using namespace pavo::pres::psService;
    // Tested before the arguments, so a participant without security succeeds even with a null key
    // or record. With security on, those two are required, while the local endpoint and the match
    // reference may be null.
    if (!securityEnabled(service)) {
        return 1;
    }
    if (matchKey == nullptr || matchRW == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return MatchSecurity(service, localEndpoint, remoteProtected, *matchKey, count, *matchRW,
                         matchReference, worker)
        .run();
}

int PRESPsService_updateMatchesPendingSentKeyMaterial(
    struct PRESPsService *service, struct REDAManagedSkiplist *pending,
    const struct PRESPsServiceSentKeyMaterialInfo *searchKey, struct REDAWorker *worker) {
    using namespace pavo::pres::psService;
    // Completes the matches of one kind and one remote participant from the search key's position
    // onward. It returns 1 when there was nothing to complete and 0 on the first failure, which
    // leaves the remaining infos in the list.
    if (service == nullptr || pending == nullptr || searchKey == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDACursorPerWorker *cursor = nullptr;
    PRESPsServiceTable table = PRES_PS_SERVICE_TABLE_RRW;
    // The kind decides which match table the infos' weak references belong to, so one call handles
    // one kind and the listener calls twice.
    if (searchKey->kind == kLocalReaderKind) {
        cursor = service->cursors.readerMatch[kUpdateCursor];
    } else if (searchKey->kind == kLocalWriterKind) {
        cursor = service->cursors.writerMatch[kUpdateCursor];
        table = PRES_PS_SERVICE_TABLE_WRR;
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                                  "Unexpected entity kind: %d.\n", searchKey->kind);
        return 0;
    }
    ServiceCursor matches(cursor, tableName(table), worker);
    if (!matches.startedAndLocked()) {
        return 0;
    }
    if (service->sentKeyMaterialListInitialized == 0) {
        return 1;
    }
    // Starts at the first node not ordered before the search key. The loop below never compares
    // sequence numbers, so which infos count as covered depends wholly on this starting point and
    // on the order set by the compare function.
    REDASkiplistNode *node = pavo::reda::skiplistLowerBound(
        &pending->list, searchKey, PRESPsServiceSentKeyMaterialInfo_compare);
    while (node != nullptr) {
        auto *info = static_cast<PRESPsServiceSentKeyMaterialInfo *>(node->userData);
        // Read now because the node is deleted before the loop moves on.
        REDASkiplistNode *next = node->forward[0];
        // The list is shared by both kinds and by the service's remote participants. The first
        // info of another kind or prefix ends this participant's run.
        if (info->kind != searchKey->kind ||
            std::memcmp(info->reserved, searchKey->reserved, sizeof(info->reserved)) != 0) {
            break;
        }
        // Done while the info is still in the list, since the match is found through the info's
        // weak reference.
        if (!completeMatch(service, matches, *info)) {
            return 0;
        }
        REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&pending->list, info);
        if (removed == nullptr) {
            const uint32_t *w = reinterpret_cast<const uint32_t *>(info->reserved);
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "A node (GUID: 0x%08X,0x%08X,0x%08X) from "
                                      "\"ManagedSkipList\".\n",
                                      w[0], w[1], w[2]);
            return 0;
        }
        // The node goes first and the info last, because the node's userData points to the info.
        REDASkiplist_deleteNode(&pending->list, removed);
        if (pending->userDataPool != nullptr) {
            REDAFastBufferPool_returnBuffer(pending->userDataPool, info);
        }
        node = next;
    }
    return 1;
}

int PRESPsService_onSecureVolatileRemoteReaderReceivedSampleListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *storage,
    struct REDAWorker *worker) {
    using namespace pavo::pres::psService;
    PRESPsService *me = serviceOfListener(listener);
    uint32_t prefix[3] = {};
    REDASequenceNumber n{};
    // The storage holds the three prefix words and then the sequence number from byte 12. Copying
    // avoids reading the number in place at an offset that may not suit its alignment.
    std::memcpy(prefix, storage, sizeof(prefix));
    std::memcpy(&n, static_cast<const unsigned char *>(storage) + sizeof(prefix), sizeof(n));
    MOXOsapiContext *context = worker != nullptr ? worker->activityContext : nullptr;
    static const MOXOsapiActivityContextRecord kActivity{MOX_OSAPI_ACTIVITY_KIND_ACTIVITY,
                                                         "RECEIVE SAMPLE", nullptr};
    pavo::osapi::ContextScope activity(context, &kActivity);
    pavo::pres::participant::SecurityCategoryScope category(worker);
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_SUCCESS_TEMPLATE,
                     "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) has ACKed crypto tokens up to "
                     "SN=(%d, %u).",
                     "DP", prefix[0], prefix[1], prefix[2], n.high, n.low);
    // Every info below n: one below it, with the weak reference sorting first.
    PRESPsServiceSentKeyMaterialInfo key{};
    putPrefix(key.reserved, prefix);
    key.sn = n;
    // Subtracts one across the two halves: (0, 5) becomes (0, 4), and (1, 0) borrows from the high
    // half and becomes (0, 4294967295). Zero is left alone, as it has nothing below it.
    if (n.high != 0 || n.low != 0) {
        if (key.sn.low == 0) {
            key.sn.high -= 1;
        }
        key.sn.low -= 1;
    }
    key.record.index = 0xFFFFFFFFu;
    // One acknowledgment covers tokens sent by local writers and by local readers, which the list
    // keeps apart by kind. A failure for the writers ends the handler before the readers are
    // looked at.
    for (const int32_t kind : {kLocalWriterKind, kLocalReaderKind}) {
        key.kind = kind;
        if (!PRESPsService_updateMatchesPendingSentKeyMaterial(me, &me->sentKeyMaterialList, &key,
                                                               worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Local %s matches.\n",
                                      kind == kLocalWriterKind ? "DW" : "DR");
            return 0;
        }
    }
    PRESParticipant *participant = me->parent.participant;
    PRESParticipantKeyRevisionState revision{};
    // While the latest key revision is not yet the active one, the participant also records how
    // far this remote has acknowledged. It is given the reduced number, the last one covered. A
    // remote that is not found is not an error here.
    if (PRESParticipant_getKeyRevisionState(participant, &revision) &&
        revision.latest != revision.active) {
        int reason = PRES_RETURN_OK;
        if (!PRESParticipant_updateRemoteParticipantSecureVolatileAckState(
                participant, &reason, prefix, &key.sn, worker) &&
            reason != PRES_RETURN_NOT_FOUND) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Latest acknowledged secure volatile SN of a remote %s.\n",
                                      "DP");
        }
    }
    // Success and failure both return 0, so the outcome shows only in the log.
    return 0;
}

int PRESPsService_onSecureVolatileRemoteReadersReceivedKeyRevisionSamplesListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *storage,
    struct REDAWorker *worker) {
    using namespace pavo::pres::psService;
    PRESPsService *me = serviceOfListener(listener);
    REDASequenceNumber acknowledged{};
    std::memcpy(&acknowledged, storage, sizeof(acknowledged));
    ServiceCursor writers(me->cursors.writer[kUpdateCursor],
                          tableName(PRES_PS_SERVICE_TABLE_WRITER), worker);
    ServiceCursor readers(me->cursors.reader[kUpdateCursor],
                          tableName(PRES_PS_SERVICE_TABLE_READER), worker);
    // Both cursors are needed before either table is locked, and without them the revision is not
    // activated.
    if (!writers || !readers) {
        return 0;
    }
    PRESParticipant *participant = me->parent.participant;
    // In two-stage release the handles outlive the endpoints' records, so
    // the tables need not be held still.
    if (!pavo::pres::participant::preunregisterEnabled(participant) &&
        (!writers.lock() || !readers.lock())) {
        return 0;
    }
    // The participant decides whether the acknowledged number is enough; a failure is logged and
    // the handler still returns 0.
    if (!PRESParticipant_activateLatestKeyRevisionIfFullyAcked(participant, &acknowledged,
                                                               worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "activate latest key revision if fully acked");
    }
    return 0;
}

void PRESPsServiceHelper_removeInterceptorHandleStateNodes(struct MIGInterceptorHandleNode *nodes,
                                                           int32_t count) {
    if (nodes == nullptr) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        MIGInterceptorHandleNode &n = nodes[i];
        // Clears the handle and unlinks the node but does not free the array, which stays with the
        // caller. The count must not exceed the number of nodes in the array.
        n.handle = nullptr;
        if (n.node.list != nullptr) {
            REDAInlineList_removeNodeEA(n.node.list, &n.node);
        }
    }
}

int PRESPsService_removeMatchSecurity(PRESPsService *service, const MIGRtpsGuid *localGuid,
                                      const MIGRtpsGuid *remoteGuid,
                                      PRESPsServiceMatchingRW *matchRW, int32_t count,
                                      int unregister, REDAWorker *worker) {
    using namespace pavo::pres::psService;
    // With no security or with an argument missing there is nothing to remove, which counts as
    // success.
    if (!securityEnabled(service) || matchRW == nullptr || localGuid == nullptr ||
        remoteGuid == nullptr) {
        return 1;
    }
    PRESParticipant *participant = service->parent.participant;
    PRESPsServiceMatchingRW &m = *matchRW;
    const bool localWriter = writerKind(localGuid->objectId);
    const MIGRtpsGuid &r = *remoteGuid;
    if (m.cryptoTokensSample != nullptr) {
        // The sample must go back under the class it was taken from, and the assertion chose that
        // class by the same local kind.
        const int32_t classId = localWriter ? PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS
                                            : PRES_SECURITY_CHANNEL_CLASS_DATAREADER_CRYPTO_TOKENS;
        if (!PRESSecurityChannel_returnSample(participant->securityChannel, m.cryptoTokensSample,
                                              classId, worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                "Crypto tokens message from remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                classWord(r.objectId), r.hostId, r.appId, r.instanceId, r.objectId);
            return 0;
        }
        // Cleared only after the return succeeded, so a repeated removal does not give the same
        // sample back twice.
        m.cryptoTokensSample = nullptr;
    }
    dropPendingSentKeyMaterial(service, m);
    MIGInterceptorHandleNode **nodes = m.interceptorHandleState.nodes;
    releaseNodes(&nodes[1], count);
    releaseNodes(&nodes[3], count);
    if (m.remoteCryptoHandle != nullptr) {
        // These two arrays are released only while a remote handle exists, and before that handle
        // is given up.
        releaseNodes(&nodes[0], count);
        releaseNodes(&nodes[2], count);
        // In two-stage release the handle is first preunregistered, and the second stage follows
        // here only if the caller asked for it. With unregister as 0 the handle stays in the
        // record, and the finalizer unregisters it when the record is freed.
        if (pavo::pres::participant::preunregisterEnabled(participant) &&
            !releaseRemoteHandle(participant, m.remoteCryptoHandle, localWriter, true, worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                "Preunregister remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                classWord(r.objectId), r.hostId, r.appId, r.instanceId, r.objectId);
            return 0;
        }
        if (unregister != 0) {
            if (!releaseRemoteHandle(participant, m.remoteCryptoHandle, localWriter, false,
                                     worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE,
                                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                                          classWord(r.objectId), r.hostId, r.appId, r.instanceId,
                                          r.objectId);
                return 0;
            }
            // Cleared so that the finalizer does not unregister the same handle again.
            m.remoteCryptoHandle = nullptr;
        }
    }
    // Reset so that a match asserted again on this record starts with no leftover claim that keys
    // are needed or have arrived. A removal that failed above does not get this far.
    m.requiresRemoteKeyMaterial = 0;
    m.receivedKeyMaterial = 0;
    return 1;
}

int PRESPsService_finalizeMatchSecurity(struct PRESPsService *service,
                                        const struct MIGRtpsGuid *localGuid, void *matchRW,
                                        struct REDAWorker *worker) {
    using namespace pavo::pres::psService;
    if (!securityEnabled(service) || matchRW == nullptr || localGuid == nullptr) {
        return 1;
    }
    auto &m = *static_cast<PRESPsServiceMatchingRW *>(matchRW);
    PRESParticipant *participant = service->parent.participant;
    const bool localWriter = writerKind(localGuid->objectId);
    // What a removal that failed midway left: the record goes now.
    dropPendingSentKeyMaterial(service, m);
    for (MIGInterceptorHandleNode *&nodes : m.interceptorHandleState.nodes) {
        PRESInterceptorHandleState_releaseNodeArray(&nodes, nullptr);
    }
    // Null when the removal already unregistered the handle or when none was ever obtained. A
    // handle still here was kept by a removal called with unregister as 0, or left by one that
    // failed or never ran.
    if (m.remoteCryptoHandle == nullptr) {
        return 1;
    }
    // Performs the final unregister stage only. On failure the handle stays in the record and 0 is
    // returned; on success it is cleared, so a second call finds nothing left to unregister.
    if (!releaseRemoteHandle(participant, m.remoteCryptoHandle, localWriter, false, worker)) {
        const MIGRtpsGuid &g = *localGuid;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE,
                                  "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
                                  classWord(g.objectId), g.hostId, g.appId, g.instanceId,
                                  g.objectId);
        return 0;
    }
    m.remoteCryptoHandle = nullptr;
    return 1;
}

} // extern "C"
