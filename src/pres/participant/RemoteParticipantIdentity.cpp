// Identity events of authorized remote participants on the identity event
// thread, the identities of removed participants kept until the next key
// regeneration, and the posted removal of a security state. Identity
// handles are never logged.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "osapi/osapi_semaphore.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/skiplistSearch.hpp"

namespace {

using namespace pavo::pres::participant;

// The removed identity list under its mutex; a failed take is logged and
// reads as not locked.
class ListLock {
  public:
    // A null mutex reads as taken, because a list without a mutex needs no locking. Only a take
    // that fails leaves locked_ false, and callers must test locked() before they touch the list.
    explicit ListLock(PRESParticipant *me) : mutex_(me->removedRemoteParticipantIdentities.mutex) {
        locked_ = mutex_ == nullptr || MOXOsapiSemaphore_take(mutex_, nullptr) != 0;
        if (!locked_) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "List mutex");
        }
    }
    ~ListLock() {
        // After a successful early release() locked_ is already false, so nothing is given twice.
        if (locked_ && !release()) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "List mutex");
        }
    }
    bool locked() const { return locked_; }
    // Gives the mutex back early; false when the give failed.
    bool release() {
        if (!locked_) {
            return true;
        }
        // Cleared before the give, so that a failed give is reported once, to the caller of
        // release(), and is not tried again by the destructor.
        locked_ = false;
        return mutex_ == nullptr || MOXOsapiSemaphore_give(mutex_) != 0;
    }
    // A copy would give the same mutex a second time.
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

  private:
    MOXOsapiSemaphore *mutex_;
    bool locked_ = false;
};

// A null handle and a plugin set without the return operation both count as success, since there
// is nothing to hand back. False therefore means just one thing: the plugin was called and
// returned 0.
bool returnIdentityHandle(PRESParticipant *me, void *handle, REDAWorker *worker) {
    if (handle == nullptr) {
        return true;
    }
    const auto release = securityOperation<ReturnHandleFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_RETURN_IDENTITY_HANDLE);
    if (release == nullptr) {
        return true;
    }
    SecurityCategoryScope category(worker);
    return release(me, handle, worker) != 0;
}

// Gives a node taken out of the list back with its record.
void dropNode(PRESParticipant *me, REDASkiplistNode *node) {
    REDAManagedSkiplist &list = me->removedRemoteParticipantIdentities;
    // Read before the node is deleted, because the node's memory may not be touched afterwards.
    // The caller must have unlinked the node already and must have finished with the record, which
    // goes back to the pool here.
    void *info = node->userData;
    REDASkiplist_deleteNode(&list.list, node);
    if (list.userDataPool != nullptr && info != nullptr) {
        REDAFastBufferPool_returnBuffer(list.userDataPool, info);
    }
}

} // namespace

namespace pavo::pres::participant {

// Packs the record reference, prefix and cancel flag into one event block for the identity event
// thread. The thread is not tested here; PRESParticipant_postIdentityEventWithParams does that
// before it calls. A null prefix is allowed and travels as zeros.
bool participantPostIdentityEvent(PRESParticipant *me, const REDAWeakReference &record,
                                  const uint32_t *prefix, int32_t cancel, const char *activity) {
    PRESParticipantIdentityEventStorage storage{};
    storage.securityRecord = record;
    if (prefix != nullptr) {
        std::memcpy(storage.prefix, prefix, sizeof(storage.prefix));
    }
    storage.participant = me;
    storage.cancel = cancel;
    // Zero-filled, so the bytes behind the copied storage have a defined value.
    unsigned char block[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(block, &storage, sizeof(storage));
    MOXEventActivityContextStorage context{};
    context.entityWord = static_cast<int32_t>(me->guid.objectId);
    context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    context.entry.record.format = activity;
    const MOXNtpTime zero{0, 0};
    return PRESEventThread_postEventBlock(me->identityEventThread, &zero, &zero, block, &context) !=
           0;
}

// Tells whether a kept identity is revoked: the one under prefix, or with a null prefix the first
// such one in the whole list. False also covers a list that is not initialized, a failed lock and
// a prefix that is not in the list.
bool participantCheckRemovedIdentities(PRESParticipant *me, const uint32_t *prefix,
                                       REDAWorker *worker) {
    if (!me->removedIdentitiesInitialized) {
        return false;
    }
    ListLock lock(me);
    if (!lock.locked()) {
        return false;
    }
    const auto validate = securityOperation<PRESParticipantSecurityValidateIdentityStatusFnc>(
        me, PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_IDENTITY_STATUS);
    // The list mutex keeps every handle in it alive while the plugins look.
    const auto revoked = [&](const PRESRemoteParticipantRemovedIdentityInfo &info) {
        if (info.identityHandle == nullptr) {
            return false;
        }
        // The subject name is asked first. A name that is no longer allowed revokes the identity
        // whatever its validation status would be.
        if (!PRESParticipant_isRemoteParticipantSubjectNameAllowed(me, info.identityHandle,
                                                                   worker)) {
            return true;
        }
        MOXNtpTime expiration{0, 0};
        // Without a validate operation the subject name alone decides. With one, each status other
        // than VALID counts as revoked. The expiration is required by the call but not used here.
        return validate != nullptr && validate(me, &expiration, info.identityHandle, worker) !=
                                          PRES_PARTICIPANT_SECURITY_IDENTITY_STATUS_VALID;
    };
    const REDASkiplist &list = me->removedRemoteParticipantIdentities.list;
    if (prefix != nullptr) {
        const auto *info =
            pavo::reda::skiplistFindRecord<PRESRemoteParticipantRemovedIdentityInfo>(&list, prefix);
        // A participant that is not in the list has no removed identity, and so none that could be
        // revoked.
        return info != nullptr && revoked(*info);
    }
    // Level 0 of a skiplist links all nodes, so this walk sees each entry until one is found
    // revoked.
    for (REDASkiplistNode *node = pavo::reda::skiplistFirst(&list); node != nullptr;
         node = node->forward[0]) {
        const auto *info =
            static_cast<const PRESRemoteParticipantRemovedIdentityInfo *>(node->userData);
        if (info != nullptr && revoked(*info)) {
            return true;
        }
    }
    return false;
}

// Keeps the handle of a removed participant in the list. True means the list now holds the handle
// and will return it later; on false the handle has not been returned here. When the pool has no
// record left, nothing is stored and a key regeneration is triggered instead.
bool participantKeepRemovedIdentity(PRESParticipant *me, const uint32_t *prefix, void *handle,
                                    const REDAWeakReference &record, REDAWorker *worker) {
    REDAManagedSkiplist &list = me->removedRemoteParticipantIdentities;
    {
        ListLock lock(me);
        if (!lock.locked()) {
            return false;
        }
        // A null buffer is the sign of a full list. The record is taken before any older entry is
        // looked at, so a full pool leaves the list unchanged.
        auto *info = list.userDataPool != nullptr
                         ? static_cast<PRESRemoteParticipantRemovedIdentityInfo *>(
                               REDAFastBufferPool_getBufferWithSize(list.userDataPool, -1))
                         : nullptr;
        if (info != nullptr) {
            std::memcpy(info->prefix, prefix, sizeof(info->prefix));
            info->identityHandle = handle;
            info->securityRecord = record;
            // An older identity of the same participant leaves the list first.
            if (REDASkiplistNode *old = REDASkiplist_removeNodeEA(&list.list, prefix);
                old != nullptr) {
                auto *oldInfo =
                    static_cast<PRESRemoteParticipantRemovedIdentityInfo *>(old->userData);
                if (oldInfo != nullptr) {
                    if (!returnIdentityHandle(me, oldInfo->identityHandle, worker)) {
                        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                                  "Identity handle.");
                    }
                    if (!PRESParticipant_postIdentityEventWithParams(
                            me, oldInfo->prefix, &oldInfo->securityRecord, 1, worker)) {
                        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                                  "Cancel identity event.");
                    }
                }
                // Frees oldInfo too, so it has to come after its last use.
                dropNode(me, old);
            }
            int existed = 0;
            // An entry that already existed is a failure as well: the list would then hold another
            // record than info, and info must go back to the pool.
            if (REDASkiplist_assertNodeEA(&list.list, &existed, info, 0, 0) == nullptr || existed) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                          "Removed remote participant identity info.");
                REDAFastBufferPool_returnBuffer(list.userDataPool, info);
                return false;
            }
            return true;
        }
        // The list is full: the lock goes before the regeneration.
        if (!lock.release()) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                      "List mutex (when list is full)");
        }
    }
    if (!PRESParticipant_triggerKeyRegeneration(me, worker)) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                         "trigger key regeneration.");
    }
    // Even a triggered regeneration does not store this identity, so the result stays false.
    return false;
}

} // namespace pavo::pres::participant

extern "C" {

// Posts an authorization (cancel 0) or its cancellation (any other value). It does not take the
// list mutex, so it may be called with that mutex held, as the functions here do. securityRecord
// is dereferenced and must not be null.
int PRESParticipant_postIdentityEventWithParams(struct PRESParticipant *participant,
                                                const uint32_t *prefix,
                                                const struct REDAWeakReference *securityRecord,
                                                int32_t cancel, struct REDAWorker *) {
    // Without an identity event thread there is nothing to post, which counts as success so that
    // callers carry on.
    if (participant->identityEventThread == nullptr) {
        return 1;
    }
    if (!participantPostIdentityEvent(participant, *securityRecord, prefix, cancel,
                                      cancel != 0 ? "REMOVE REMOTE PARTICIPANT SECURITY"
                                                  : "AUTHORIZE REMOTE PARTICIPANT")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "security event generator.");
        return 0;
    }
    return 1;
}

// Starts the identity events of a newly authorized participant. A removed identity still kept
// under the same prefix is dropped first; if its handle can't be returned, the result is 0 and no
// event is posted.
int PRESParticipant_updateIdentityEvent(struct PRESParticipant *participant, const uint32_t *prefix,
                                        const struct REDAWeakReference *securityRecord,
                                        struct REDAWorker *worker) {
    // With no list there is no old identity to look for and no mutex to take.
    if (!participant->removedIdentitiesInitialized) {
        return PRESParticipant_postIdentityEventWithParams(participant, prefix, securityRecord, 0,
                                                           worker);
    }
    ListLock lock(participant);
    if (!lock.locked()) {
        return 0;
    }
    // The same remote participant authorized again: its old identity is
    // no longer one of the removed ones.
    if (REDASkiplistNode *node = REDASkiplist_removeNodeEA(
            &participant->removedRemoteParticipantIdentities.list, prefix);
        node != nullptr) {
        auto *info = static_cast<PRESRemoteParticipantRemovedIdentityInfo *>(node->userData);
        // Copied out first, because dropNode gives the record back to the pool.
        void *handle = info != nullptr ? info->identityHandle : nullptr;
        dropNode(participant, node);
        if (!returnIdentityHandle(participant, handle, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                      "Identity handle.");
            return 0;
        }
    }
    if (!PRESParticipant_postIdentityEventWithParams(participant, prefix, securityRecord, 0,
                                                     worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "Identity event.");
        return 0;
    }
    return 1;
}

// Empties the list but leaves it initialized, so later removals can fill it again. Failures to
// post or to return a handle are logged, and the loop still goes on until no node is left.
void PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(
    struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (!participant->removedIdentitiesInitialized) {
        return;
    }
    ListLock lock(participant);
    if (!lock.locked()) {
        return;
    }
    REDASkiplist &list = participant->removedRemoteParticipantIdentities.list;
    // Taking the first node off each time avoids stepping from a node that has just been freed.
    while (REDASkiplistNode *node = REDASkiplist_removeFirstNodeEA(&list)) {
        auto *info = static_cast<PRESRemoteParticipantRemovedIdentityInfo *>(node->userData);
        if (info != nullptr) {
            // The event goes first, so that it never checks a returned handle.
            if (!PRESParticipant_postIdentityEventWithParams(participant, info->prefix,
                                                             &info->securityRecord, 1, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                          "Cancel identity event.");
            }
            if (!returnIdentityHandle(participant, info->identityHandle, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                          "Identity handle.");
            }
            // The record is about to be reused by the pool, so it must not carry a handle that has
            // been given back.
            info->identityHandle = nullptr;
        }
        dropNode(participant, node);
    }
}

// Posts the removal of the security state behind securityRecord. On success the caller's reference
// is cleared, so the same state is not posted twice through it; on failure it is left as it was.
int PRESParticipant_postRemoveRemoteParticipantSecurityEvent(
    struct PRESParticipant *participant, struct REDAWeakReference *securityRecord,
    struct REDAWorker *) {
    if (!participantPostEvent(participant, participant->onRemoveRemoteParticipantSecurity,
                              MOX_NTP_TIME_ZERO, MOX_NTP_TIME_ZERO, securityRecord,
                              sizeof(*securityRecord), 0, "REMOVE REMOTE PARTICIPANT SECURITY")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                  "\"RemoveRemoteParticipant\" event.");
        return 0;
    }
    unset(securityRecord);
    return 1;
}

} // extern "C"
