// Removing and unregistering remote participants: the removal of a record
// under a caller's cursor with what hangs on it, the removal and
// unregistration by prefix, and the removal of the participants whose
// partitions no longer match the local ones.
#include <cstring>
#include <vector>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psService.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/guards.hpp"
#include "reda/reda_inlineList.h"

namespace {

using namespace pavo::pres::participant;

// Takes a remote participant out of the services, the built-in channels, the listener's view and
// the participant table, in an order that respects how the exclusive areas rank. The prefix-based
// paths enter the service's area, drop the endpoints, and tell the channels and the listener from
// a copy of the record, before they lock the participant table and hand a cursor to
// removeWithCursor. The cursor-based entry does the same work while its caller holds the table.
// Security states are not deleted here: their removal is posted as an event, and a removal that
// carries a configuration change first parks the main state in a separate pending record. The move
// from the pending-authentication table ends by removing the pending record and, where a regular
// one exists, lending it to the caller.
constexpr const char *kSecurityTable = "remoteParticipantSecurity";
constexpr uint32_t kParticipantEntityId = 0x000001C1;
// One of these bits is enough for a removal to carry the configuration change: 0x780 covers 0x80,
// 0x100, 0x200 and 0x400, so a mask of 0x100 qualifies and a mask of 0x40 does not.
constexpr uint32_t kVendorMaskConfigurationEndpoints = 0x780;
// Both bits must be set before the secure liveliness time counts. The test compares the masked
// value with 0x600, so a mask holding 0x200 alone falls back to the plain time.
constexpr uint32_t kVendorMaskSecureLiveliness = 0x200 | 0x400;

// Slot 5 of the local participant configuration listener (its fifth to
// eighth slots are otherSlots).
constexpr int kBeforeRemoteRemovedSlot = 1;
using BeforeRemoteRemovedFnc = int (*)(PRESLocalParticipantConfigListener *listener,
                                       const MIGRtpsGuid *guid,
                                       const PRESMulticastLocatorQosPolicy *metatrafficMulticast,
                                       const PRESLocatorQosPolicy *metatrafficUnicast,
                                       int32_t configReceived, REDAWorker *worker);

// What the removal needs of the record once its area is released.
struct RemovedRecord {
    // readRemoved fills this struct by position, and the two unicast policies share a type, as do
    // the two multicast ones. Reordering fields here without reordering the list there would still
    // compile and swap locators silently.
    PRESLocatorQosPolicy metatrafficUnicast;
    PRESLocatorQosPolicy defaultUnicast;
    PRESMulticastLocatorQosPolicy metatrafficMulticast;
    PRESMulticastLocatorQosPolicy defaultMulticast;
    // Handed on to the configuration listener unchanged.
    int32_t configReceived;
    // Copied into the read-only area of the pending-for-removal security record, which outlives
    // the participant's own record.
    PRESProductVersion productVersion;
};

// The format must take one %s, filled with "DP", followed by the three prefix words. A format with
// a further argument, such as a table name, goes through logRecordFailure or a direct log call
// instead.
void logRemote(int level, const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2]);
}

// The security state goes on the event thread; *record is unset then.
bool postRemoveSecurity(PRESParticipant *me, REDAWeakReference *record, REDAWorker *worker) {
    // An unset reference counts as success, so a participant without that security state goes
    // through without an event being posted.
    return !isSet(*record) ||
           PRESParticipant_postRemoveRemoteParticipantSecurityEvent(me, record, worker) != 0;
}

// The library's own pub/sub service behind the participant's slots, or NULL
// (a service of another kind has no per-reader records the participant can
// reach).
PRESPsService *psServiceOf(PRESParticipant *me) {
    // The kind is recognized by the function in one slot: only a service whose assert slot holds
    // PRESPsService_assertRemoteEndpoint is cast. Callers must treat NULL as "nothing to do", not
    // as a failure.
    PRESService *service = me->service;
    return service != nullptr &&
                   service->operations[PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT] ==
                       reinterpret_cast<PRESServiceOperation>(&PRESPsService_assertRemoteEndpoint)
               ? reinterpret_cast<PRESPsService *>(service)
               : nullptr;
}

// The service's area, held by a removal from the participant's endpoints to
// its record, so that an endpoint asserted meanwhile goes with the others or
// finds no participant. refused() logs when the caller's areas rank it out.
class ServiceArea {
  public:
    // With wanted false, or with no pub/sub service, the guard gets a null area and refused()
    // answers false, so the caller goes on without holding anything.
    ServiceArea(PRESParticipant *participant, REDAWorker *worker, bool wanted = true)
        : service_(wanted ? psServiceOf(participant) : nullptr),
          guard_(worker, service_ != nullptr ? service_->exclusiveArea : nullptr) {}

    // Must be checked right after construction. The constructor cannot report failure, and going
    // on after a refusal would drop endpoints without the area that keeps new ones out.
    bool refused() const {
        if (service_ == nullptr || guard_) {
            return false;
        }
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                  "service area");
        return true;
    }

  private:
    // Declared before guard_ on purpose: members are initialized in declaration order, and the
    // guard's initializer reads service_ to find the area.
    PRESPsService *service_;
    pavo::reda::ExclusiveAreaGuard guard_;
};

// The secure pair differs from the plain pair only in the top byte, 0xFF instead of 0x00. Writer
// and reader must be taken from the same pair, since setSentSn looks for the match between them.
constexpr uint32_t kConfigurationWriter = 0x00010182;
constexpr uint32_t kConfigurationReader = 0x00010187;
constexpr uint32_t kSecureConfigurationWriter = 0xFF010182;
constexpr uint32_t kSecureConfigurationReader = 0xFF010187;

// The configuration change still reaches the removed participant's
// configuration reader: its last sent number becomes the change's. A reader
// that is not matched is no failure; match receives the match's record.
bool setSentSn(PRESParticipant *me, const uint32_t *prefix, uint32_t writer, uint32_t reader,
               const REDASequenceNumber *change, REDAWeakReference *match, REDAWorker *worker) {
    // Without a pub/sub service there are no per-reader numbers to set, so this succeeds and
    // leaves match as the caller initialized it.
    PRESPsService *service = psServiceOf(me);
    if (service == nullptr) {
        return true;
    }
    // The reader is the remote side, so its GUID carries the removed participant's prefix; the
    // writer is given by entity id alone.
    const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], reader};
    // Starts as OK so that a failure which sets no reason is still reported; only an explicit
    // NOT_FOUND turns a failed call into success.
    int reason = PRES_RETURN_OK;
    if (!PRESService_setRemoteReaderSentSn(service, &reason, match, writer, &guid, change,
                                           worker) &&
        reason != PRES_RETURN_NOT_FOUND) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                  "remote reader (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) sentSn",
                                  prefix[0], prefix[1], prefix[2], reader);
        return false;
    }
    return true;
}

// The removed participant's MAIN state moves into a new PENDING_FOR_REMOVAL
// record, so that its crypto material outlives the record while its
// endpoints drain; the MAIN state is left empty. The pending state's
// identity goes on being checked.
bool keepSecurityPendingForRemoval(PRESParticipant *me, const uint32_t *prefix,
                                   const RemovedRecord &removed,
                                   const REDAWeakReference &mainRecord, REDAWorker *worker) {
    // Receives the reference of the new record from the assert below. The swap and the identity
    // event both use it after the cursor's scope has closed.
    REDAWeakReference pending{};
    {
        TableCursor cursor(me->cursors.remoteParticipantSecurity[2], kSecurityTable, worker);
        if (!cursor.startedAndLocked()) {
            return false;
        }
        // The key is the prefix plus a kind, so the pending state can stand in the same table next
        // to the participant's other security records.
        const PRESRemoteParticipantSecurityKey key{
            prefix[0], prefix[1], prefix[2],
            PRES_REMOTE_PARTICIPANT_SECURITY_KIND_PENDING_FOR_REMOVAL};
        PRESRemoteParticipantSecurityRO ro{};
        ro.productVersion = removed.productVersion;
        // The pending record points at no participant record, because the participant it came from
        // is about to be removed.
        unset(&ro.remoteParticipantWR);
        // The area returned here is overwritten in full below, so nothing the record may have held
        // before survives.
        auto *rw =
            static_cast<PRESRemoteParticipantSecurityRW *>(REDACursor_assertAndModifyReadWriteArea(
                cursor.get(), nullptr, nullptr, &pending, &key, &ro, me->recordExclusiveArea));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kSecurityTable);
            return false;
        }
        *rw = PRESRemoteParticipantSecurityRW{};
        rw->lastValidationResult = 1;
        // The record stores its own reference, which is known only once the assert has returned.
        // It has to be written before finishModify gives the area up.
        rw->selfReference = pending;
        cursor.finishModify();
    }
    // A participant that never had a main state skips the swap; its pending record then stays as
    // initialized, and the identity event is posted all the same. With a main state, the two
    // records trade contents, so the main record ends up with the empty state.
    if (isSet(mainRecord) &&
        !PRESParticipant_swapSecurityStates(me, nullptr, &mainRecord, &pending, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "swap security state and pending-for-removal security state");
        return false;
    }
    // Keyed by prefix and by the pending reference rather than the main one, because the main
    // record is removed by its own event later in the removal.
    if (!PRESParticipant_postIdentityEventWithParams(me, prefix, &pending, 0, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "Identity event.");
        return false;
    }
    return true;
}

// The channels are dropped in sequence and the first failure stops the rest: if the
// inter-participant channel fails, the ping channel is not touched. A participant may have neither
// channel, which counts as success.
bool removeFromChannels(PRESParticipant *me, const uint32_t *prefix, const RemovedRecord &r,
                        REDAWorker *worker) {
    bool ok = true;
    if (me->livelinessChannel != nullptr &&
        !PRESInterParticipant_removeRemoteParticipant(me->livelinessChannel, prefix, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) from inter-participant channel.", prefix);
        ok = false;
    }
    // The ping channel needs the four locator policies as well as the prefix, which is why
    // readRemoved copies them before the record's area is released.
    if (ok && me->locatorPingChannel != nullptr &&
        !PRESLocatorPingChannel_removeRemoteParticipant(
            me->locatorPingChannel, prefix, &r.metatrafficMulticast, &r.metatrafficUnicast,
            &r.defaultMulticast, &r.defaultUnicast, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) from locator ping channel.", prefix);
        ok = false;
    }
    // A failure is logged twice, once for the channel it came from and once here for the step as a
    // whole.
    if (!ok) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) from builtin channels.", prefix);
        return false;
    }
    logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_DELETE_TEMPLATE,
              "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) from builtin channels.", prefix);
    return true;
}

// Completes a prefix to the GUID of the participant itself: {1, 2, 3} becomes {1, 2, 3, 0x1C1}.
MIGRtpsGuid participantGuid(const uint32_t *prefix) {
    return MIGRtpsGuid{prefix[0], prefix[1], prefix[2], kParticipantEntityId};
}

// With pending 0 the endpoints go at once. With pending 1 they are left for the event that
// removeFromServices posts afterwards, so a caller passing 1 must also post that event.
bool removeEndpoints(PRESParticipant *me, const uint32_t *prefix, int32_t pending,
                     REDAWorker *worker) {
    const MIGRtpsGuid guid = participantGuid(prefix);
    if (!PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(me, &guid, pending, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                  "Remote %s endpoints (GUID: 0x%08X,0x%08X,0x%08X).", prefix);
        return false;
    }
    return true;
}

// What the services must drop of a removed participant: its endpoints, and
// with a configuration change the change's number as the last one sent to
// its configuration readers, whose endpoints then go one check period later
// (time for the change to reach them). The services' tables rank below the
// participant's, so this runs with no participant table locked.
bool removeFromServices(PRESParticipant *me, const uint32_t *prefix,
                        const REDASequenceNumber *change, REDAWorker *worker) {
    // Without a change there is nothing left to deliver, so the endpoints are removed directly and
    // no event is needed.
    if (change == nullptr) {
        return removeEndpoints(me, prefix, 0, worker);
    }
    // The secure reader's number is set before its endpoints are handed to the pending removal. No
    // match is asked for, since the event below waits on the plain configuration reader.
    if (participantIsAuthenticationEnabled(me) &&
        !setSentSn(me, prefix, kSecureConfigurationWriter, kSecureConfigurationReader, change,
                   nullptr, worker)) {
        return false;
    }
    if (!removeEndpoints(me, prefix, 1, worker)) {
        return false;
    }
    // Starts as an invalid reference and keeps that value when the plain reader is not matched or
    // there is no pub/sub service; the event receives it in either case.
    REDAWeakReference match{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    if (!setSentSn(me, prefix, kConfigurationWriter, kConfigurationReader, change, &match,
                   worker)) {
        return false;
    }
    const MIGRtpsGuid reader{prefix[0], prefix[1], prefix[2], kConfigurationReader};
    // The check period is the delay before the pending endpoints go. Without a pub/sub service the
    // step is skipped and the whole call still succeeds.
    if (PRESPsService *service = psServiceOf(me);
        service != nullptr &&
        !PRESService_postRemovePendingForRemovalRemoteEndpointsEvent(
            service, &reader, &match, &me->property.remoteParticipantCheckPeriod, "REMOVE REMOTE",
            worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                  "remove pending for removal remote endpoints event");
        return false;
    }
    return true;
}

constexpr const char *kPendingTable = "remoteParticipantPendingAuthentication";

// For formats that name a table after the three prefix words; logRemote serves those that end with
// the prefix.
void logRecordFailure(const MOXLogMessage *message, const char *format, const uint32_t *p,
                      const char *table) {
    PRESLog_exceptionTemplate(kSubmodule, message, format, "DP", p[0], p[1], p[2], table);
}

// Empties the pending record's area, so that its finalizer releases nothing,
// and removes the record.
bool removePendingRecord(const pavo::reda::CursorScope<CursorReport> &pending,
                         PRESRemoteParticipantRW *area, const uint32_t *prefix) {
    // Callers pass the area only after its contents were taken over by the regular record. With a
    // null area the record keeps what it holds, and the finalizer releases it together with the
    // record.
    if (area != nullptr) {
        *area = PRESRemoteParticipantRW{};
    }
    // The caller's modification has to end before the record can be removed, so the area must not
    // be touched after this line.
    pending.finishModify();
    if (!pending.remove()) {
        logRecordFailure(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                         "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table.", prefix,
                         kPendingTable);
        return false;
    }
    return true;
}

// The authorized move: the regular record takes the pending record's
// announcement and its new security state, keeping its own state reference
// and hash list header.
bool takeOverPending(PRESParticipant *me, const TableCursor &regular, PRESRemoteParticipantRW *rw,
                     PRESRemoteParticipantRW *pendingRw,
                     PRESRemoteParticipantSecurityRW *swapOption, REDAWorker *worker) {
    // Checked before anything changes, so this failure leaves both records as they were.
    if (regular.key<PRESRemoteParticipantKey>() == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote %s key from \"%s\" table.", "DP", kRemoteTable);
        return false;
    }
    // Releases what the regular record held from its old announcement. The struct copy below would
    // otherwise overwrite those pointers and leak what they refer to.
    PRESParticipant_finalizeRemoteParticipantRW(me, rw, worker);
    // The nodes move to the regular record's own list, so that hashes collected while
    // authentication was pending are kept. An empty list is skipped.
    if (REDAInlineList_getSize(&pendingRw->sampleHashList.list) > 0) {
        REDAInlineList_moveAllNodesToListFront(&rw->sampleHashList.list,
                                               &pendingRw->sampleHashList.list);
    }
    // The states trade places while both references stay: the regular record's reference now leads
    // to the newly authenticated state, and the pending record's reference to the old one.
    if (!PRESParticipant_swapSecurityStates(me, swapOption, &pendingRw->securityRecord,
                                            &rw->securityRecord, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "swap main security state and reauthentication security state");
        return false;
    }
    // Saved because the struct copy overwrites both. Without the restore the regular record would
    // refer to the state that is about to be removed, and would take the pending list's emptied
    // header in place of the one its nodes were moved to.
    const REDAWeakReference securityRecord = rw->securityRecord;
    const PRESSampleHashList hashes = rw->sampleHashList;
    *rw = *pendingRw;
    rw->securityRecord = securityRecord;
    rw->sampleHashList = hashes;
    // Clears the pending record's header so that the two records do not describe the same hashes.
    pendingRw->sampleHashList = PRESSampleHashList{};
    // After the swap this reference leads to the regular record's former state, so it is the old
    // security state that the event disposes of.
    if (!postRemoveSecurity(me, &pendingRw->securityRecord, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                  "Remote %s record from table \"%s\" after reauthentication.",
                                  kSecurityTable, kSecurityTable);
        return false;
    }
    return true;
}

// What the removal needs of the record the cursor stands on.
bool readRemoved(const pavo::reda::CursorScope<CursorReport> &record, RemovedRecord *removed,
                 REDAWeakReference *mainRecord) {
    // The area is opened for modification although it is only read. Everything needed is copied
    // out before finishModify, so callers may let go of the record and still use the copy.
    const auto *rw = record.modify<PRESRemoteParticipantRW>(true);
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Remote %s record in \"%s\" table.", "DP", kRemoteTable);
        return false;
    }
    *removed = {
        rw->metatrafficUnicastLocator, rw->defaultUnicastLocator, rw->metatrafficMulticastLocator,
        rw->defaultMulticastLocator,   rw->configReceived,        rw->productVersion};
    *mainRecord = rw->securityRecord;
    record.finishModify();
    return true;
}

// The built-in channels drop the participant, and the configuration
// listener hears that it goes.
bool tellChannels(PRESParticipant *me, const uint32_t *prefix, const RemovedRecord &removed,
                  REDAWorker *worker) {
    // The channels come first; if one fails, the listener is not told and the removal stops with
    // the record still in its table.
    if (!removeFromChannels(me, prefix, removed, worker)) {
        return false;
    }
    // Both the listener and its slot may be absent. The callback's result is ignored, so a
    // listener cannot hold up the removal, and its pointers lead into the caller's copy, not into
    // the table.
    if (PRESLocalParticipantConfigListener *listener =
            PRESParticipant_getLocalParticipantConfigListener(me);
        listener != nullptr && listener->otherSlots[kBeforeRemoteRemovedSlot] != nullptr) {
        const MIGRtpsGuid guid = participantGuid(prefix);
        (void)reinterpret_cast<BeforeRemoteRemovedFnc>(
            listener->otherSlots[kBeforeRemoteRemovedSlot])(
            listener, &guid, &removed.metatrafficMulticast, &removed.metatrafficUnicast,
            removed.configReceived, worker);
    }
    return true;
}

// Keeps a missing record apart from a real error: participantRemoveFoundRemote takes notFound as
// success, while PRESParticipant_removeRemoteParticipant goes on to look again under the table's
// lock.
enum class Told { yes, notFound, failed };

// Tells the channels and the listener before the record goes. They reach the
// services, whose tables rank below the participant's, so this runs with no
// participant table locked; the record is only read here.
Told tellChannelsFirst(PRESParticipant *me, const uint32_t *prefix, REDAWorker *worker) {
    // Declared outside the inner scope so that the copy outlives the cursor. The scope closes the
    // cursor before the channels are told.
    RemovedRecord removed{};
    {
        TableCursor cursor(me->cursors.remoteParticipant[0], kRemoteTable, worker);
        if (!cursor) {
            return Told::failed;
        }
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        if (!cursor.gotoKey(&key)) {
            return Told::notFound;
        }
        REDAWeakReference mainRecord{};
        if (!readRemoved(cursor, &removed, &mainRecord)) {
            return Told::failed;
        }
    }
    return tellChannels(me, prefix, removed, worker) ? Told::yes : Told::failed;
}

// The removal of the record the cursor stands on; channelsTold: the
// built-in channels and the listener were told before the table was locked.
int removeWithCursor(PRESParticipant *participant, REDACursor *cursor, const uint32_t *prefix,
                     int removeEndpoints, const REDASequenceNumber *change, bool channelsTold,
                     REDAWorker *worker) {
    // The steps run from those that can refuse to the one that cannot be undone: a failure in the
    // security, service or channel step returns 0 with the record still present. In this function
    // removeEndpoints is the flag and hides the helper of the same name, so the endpoints go
    // through removeFromServices.
    PRESParticipant *me = participant;
    const auto record = TableCursor::lent(cursor, kRemoteTable);
    RemovedRecord removed{};
    REDAWeakReference mainRecord{};
    if (!readRemoved(record, &removed, &mainRecord)) {
        return 0;
    }
    // Only a removal with a configuration change needs the crypto material afterwards, to get that
    // change to the departing reader. Without one, the main state goes with the record.
    if (change != nullptr && participantIsAuthenticationEnabled(me) &&
        !keepSecurityPendingForRemoval(me, prefix, removed, mainRecord, worker)) {
        return 0;
    }
    if (removeEndpoints && !removeFromServices(me, prefix, change, worker)) {
        return 0;
    }
    if (!channelsTold && !tellChannels(me, prefix, removed, worker)) {
        return 0;
    }
    {
        // The record is opened a second time because readRemoved gave the area up, and because the
        // unsetting of the two security references has to be written into the record itself.
        auto *rw = record.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Remote %s record in \"%s\" table.", "DP", kRemoteTable);
            return 0;
        }
        // A failed post is logged and the removal goes on. After a change-carrying removal the
        // main state is already empty here, so the event takes away an empty record while the
        // pending one lives on.
        if (!postRemoveSecurity(me, &rw->securityRecord, worker)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                             "Remote main %s record from table \"%s\".", kSecurityTable,
                             kSecurityTable);
        }
        if (!postRemoveSecurity(me, &rw->reauthenticationSecurityRecord, worker)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                             "Remote secondary %s record from table \"%s\".", kSecurityTable,
                             kSecurityTable);
        }
        record.finishModify();
    }
    // The modification has to be finished first. From here on the cursor's record is gone, and a
    // failure comes after the channels, the listener and the security events have been dealt with.
    if (!record.remove()) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
            "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table.", "DP", prefix[0],
            prefix[1], prefix[2], kRemoteTable);
        return 0;
    }
    logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_DELETE_TEMPLATE,
              "Remote %s (GUID: 0x%08X,0x%08X,0x%08X).", prefix);
    return 1;
}

} // namespace

// Returns true when the participant is gone afterwards, whoever removed it. The steps keep to the
// area ranking: the service's area first, then endpoints and channels with no participant table
// locked, and the table last.
bool pavo::pres::participant::participantRemoveFoundRemote(PRESParticipant *participant,
                                                           const uint32_t *prefix,
                                                           const REDASequenceNumber *change,
                                                           REDAWorker *worker) {
    const ServiceArea serviceArea(participant, worker);
    if (serviceArea.refused()) {
        return false;
    }
    if (!removeFromServices(participant, prefix, change, worker)) {
        return false;
    }
    const Told told = tellChannelsFirst(participant, prefix, worker);
    // A missing record is success here: its endpoints have already been dropped above and there is
    // nothing else to remove.
    if (told != Told::yes) {
        return told == Told::notFound;
    }
    TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
    if (!cursor.startedAndLocked()) {
        return false;
    }
    const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
    // The table was unlocked between the two lookups, so another thread may have removed the
    // record meanwhile; that also counts as done.
    if (!cursor.gotoKey(&key)) {
        return true;
    }
    // Passes 0 for the endpoints and true for the channels, since both were handled above. The
    // change still goes along, because it decides whether the security state is parked.
    return removeWithCursor(participant, cursor.get(), prefix, 0, change, true, worker) != 0;
}

extern "C" {

int PRESParticipant_removeRemoteParticipantWithCursor(struct PRESParticipant *participant,
                                                      struct REDACursor *cursor,
                                                      const uint32_t *prefix, int removeEndpoints,
                                                      const struct REDASequenceNumber *change,
                                                      struct REDAWorker *worker) {
    // The endpoints go under the service's area, which ranks below the table
    // the caller holds: only a caller that entered the service's area first
    // may ask for them. Entering it before anything changes, a refusal
    // leaves the record and its security states as they were, and holding it
    // to the record's removal no endpoint asserted meanwhile stays behind.
    const ServiceArea serviceArea(participant, worker, removeEndpoints != 0);
    if (serviceArea.refused()) {
        return 0;
    }
    // The channels count as not told, so removeWithCursor tells them itself while the caller's
    // table is held.
    return removeWithCursor(participant, cursor, prefix, removeEndpoints, change, false, worker);
}

// Success has three forms. With no regular record, the pending one is dropped and both outputs are
// null; unauthorized, the pending one is dropped and the regular one returned as it was;
// authorized, the regular one takes over the pending contents first. On 0 the outputs are not
// written.
int PRESParticipant_moveRemoteParticipantFromPendingAuthenticationToRegularTableWithRemoteParticipantPendingAuthenticationCursor(
    struct PRESParticipant *participant, void **regularArea, struct REDACursor **regularCursor,
    struct PRESRemoteParticipantSecurityRW *swapOption, void *pendingArea,
    struct REDACursor *pendingCursor, int authorized, struct REDAWorker *worker) {
    PRESParticipant *me = participant;
    const auto pending = TableCursor::lent(pendingCursor, kPendingTable);
    auto *pendingRw = static_cast<PRESRemoteParticipantRW *>(pendingArea);
    const auto *key = pending.key<PRESRemoteParticipantKey>(true);
    if (key == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote %s key from \"%s\" table.", "DP", kPendingTable);
        return 0;
    }
    // Copied out because the key belongs to the pending record, and the prefix is still needed for
    // logging after that record has been removed.
    const uint32_t prefix[3] = {key->hostId, key->appId, key->instanceId};
    TableCursor regular(me->cursors.remoteParticipant[1], kRemoteTable, worker);
    if (!regular) {
        return 0;
    }
    // No regular record means there is nothing to move into, so the pending security state and
    // record are simply discarded. Unlike the unauthorized case below, a failed post stops the
    // call here and the pending record stays.
    if (!regular.gotoKey(key)) {
        if (!postRemoveSecurity(me, &pendingRw->securityRecord, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                      "Remote remote %s security event.", kSecurityTable);
            return 0;
        }
        if (!removePendingRecord(pending, nullptr, prefix)) {
            return 0;
        }
        *regularArea = nullptr;
        *regularCursor = nullptr;
        return 1;
    }
    auto *rw = regular.modify<PRESRemoteParticipantRW>(true);
    if (rw == nullptr) {
        logRecordFailure(&MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                         "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) from \"%s\" table.", prefix,
                         kRemoteTable);
        return 0;
    }
    // The regular record keeps its announcement and its security state; only the pending attempt
    // is thrown away. The post's failure is logged without stopping the removal of the pending
    // record.
    if (!authorized) {
        if (!postRemoveSecurity(me, &pendingRw->securityRecord, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                      "Remote main %s record from table \"%s\".", kSecurityTable,
                                      kSecurityTable);
        }
        if (!removePendingRecord(pending, nullptr, prefix)) {
            return 0;
        }
    } else if (!takeOverPending(me, regular, rw, pendingRw, swapOption, worker) ||
               !removePendingRecord(pending, pendingRw, prefix)) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
            "Move remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table to \"%s\" "
            "table.",
            "DP", prefix[0], prefix[1], prefix[2], kPendingTable, kRemoteTable);
        return 0;
    }
    *regularArea = rw;
    *regularCursor = regular.release();
    return 1;
}

int PRESParticipant_removeRemoteParticipant(struct PRESParticipant *participant, int *failReason,
                                            const uint32_t *prefix, struct REDAWorker *worker) {
    // The reason starts as ERROR, so each early return below reports a failure without setting it
    // again.
    setFailReason(failReason, PRES_RETURN_ERROR);
    // The service asserts a remote endpoint under its area once it has seen
    // the endpoint's participant. Holding that area from the endpoints to the
    // record, the removal either takes an endpoint asserted on another thread
    // with the others, or that assertion waits and then finds no participant;
    // none stays behind the record.
    const ServiceArea serviceArea(participant, worker);
    if (serviceArea.refused()) {
        return 0;
    }
    if (!removeEndpoints(participant, prefix, 0, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) endpoints.", prefix);
        return 0;
    }
    // notFound does not end the call: the lookup under the table's lock decides, and it is also
    // what sets the NOT_FOUND reason.
    const Told told = tellChannelsFirst(participant, prefix, worker);
    if (told == Told::failed) {
        return 0;
    }
    // The table's area is entered before the cursor starts and left after the cursor's scope has
    // closed, so the lookup and the removal form one step for other threads.
    if (!enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kRemoteTable, true,
                               worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                  "Taking semaphore.");
        return 0;
    }
    int result = 0;
    {
        TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        if (cursor.startedAndLocked()) {
            if (cursor.gotoKey(&key)) {
                // If the record was missing at the first look but is present now, told is notFound
                // and the last flag is false, so the channels and the listener are told here
                // instead.
                result = removeWithCursor(participant, cursor.get(), prefix, 0, nullptr,
                                          told == Told::yes, worker);
                if (result) {
                    setFailReason(failReason, PRES_RETURN_OK);
                } else {
                    PRESLog_exceptionTemplate(
                        kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                        "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table.", "DP",
                        prefix[0], prefix[1], prefix[2], kRemoteTable);
                }
            } else {
                setFailReason(failReason, PRES_RETURN_NOT_FOUND);
                const MIGRtpsGuid &own = participant->guid;
                // A lookup of the local participant's own prefix is not worth a warning; any other
                // missing prefix is logged as already removed. Both return 0 with NOT_FOUND.
                if (prefix[0] != own.hostId || prefix[1] != own.appId ||
                    prefix[2] != own.instanceId) {
                    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                     "Remote %s has been removed.", "DP");
                }
            }
        }
    }
    // Failing to leave the area is logged only. The result and the reason keep describing the
    // removal itself.
    if (!enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kRemoteTable, false,
                               worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                  "Release semaphore.");
    }
    return result;
}

int PRESParticipant_unregisterRemoteParticipant(struct PRESParticipant *participant,
                                                int *failReason, const uint32_t *prefix,
                                                struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    // Copied out of the record so that the expiry test and the removal can run after the cursor
    // has closed; the removal takes the service's area, which has to be entered before the
    // participant table.
    MOXNtpTime lease{};
    MOXNtpTime refreshed{};
    {
        TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
        if (!cursor) {
            return 0;
        }
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        if (!cursor.gotoKey(&key)) {
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                             "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record in \"%s\" table.", "DP",
                             prefix[0], prefix[1], prefix[2], kRemoteTable);
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        auto *rw = cursor.modify<PRESRemoteParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) because of failed "
                                      "record modification in \"%s\" table.",
                                      "DP", prefix[0], prefix[1], prefix[2], kRemoteTable);
            return 0;
        }
        // Set even when the record stays, so a participant whose lease is still running remains in
        // the table marked as unregistered.
        rw->unregistered = 1;
        lease = rw->leaseDuration;
        // Secure time applies only with authentication enabled and both bits announced: a mask of
        // 0x600 uses secureAutoLivelinessTs, a mask of 0x400 uses autoLivelinessTs.
        const bool secure = participantIsAuthenticationEnabled(participant) &&
                            (rw->vendorBuiltinEndpointMask & kVendorMaskSecureLiveliness) ==
                                kVendorMaskSecureLiveliness;
        refreshed = secure ? rw->secureAutoLivelinessTs : rw->autoLivelinessTs;
        cursor.finishModify();
    }
    // The record is removed at once only if the purge kind is not 0 and the lease has already run
    // out since the last refresh. Otherwise marking it is the whole job, and the call reports
    // success.
    if (participant->property.parameter.remoteParticipantPurgeKind == 0 ||
        !PRESParticipant_isLivelinessExpired(participant, &refreshed, &lease)) {
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    // A separate reason keeps the caller's at ERROR when the removal fails, even if the cause was
    // that the record had vanished in between.
    int removeReason = 0;
    if (!PRESParticipant_removeRemoteParticipant(participant, &removeReason, prefix, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) and its endpoints.", prefix);
        return 0;
    }
    logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_DELETE_TEMPLATE,
              "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) and its endpoints.", prefix);
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESParticipant_removeUnmatchedRemoteParticipants(struct PRESParticipant *participant,
                                                      const void *configurationChange,
                                                      struct REDAWorker *worker) {
    // The change record is the sequence number of the local configuration
    // sample the change wrote (high word, low word); zero when none was.
    REDASequenceNumber changeSn{};
    // Stays null when no sample was written, which makes the removals immediate. For example,
    // words {0, 5} give sequence number 5, while words {0, 0} give no change.
    const REDASequenceNumber *change = nullptr;
    if (configurationChange != nullptr) {
        const auto *words = static_cast<const uint32_t *>(configurationChange);
        changeSn.high = static_cast<int32_t>(words[0]);
        changeSn.low = words[1];
        change = words[0] != 0 || words[1] != 0 ? &changeSn : nullptr;
    }
    // Held for the whole walk so the table cannot change under the cursor. Failing here returns
    // before anything has been removed.
    if (!enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kRemoteTable, true,
                               worker)) {
        return 0;
    }
    // Collected by value during the walk, because the keys and areas are not valid once the
    // table's area is left.
    struct Unmatched {
        uint32_t prefix[3];
        bool configuration;
    };
    // The walk only collects; the removals come after the table is unlocked, since they enter the
    // service's area, which ranks below the table's.
    std::vector<Unmatched> found;
    int result = 1;
    {
        TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
        if (!cursor.startedAndLocked()) {
            result = 0;
        } else {
            REDACursor_gotoTopFnc(cursor.get());
            while (result && cursor.gotoNext()) {
                const auto *key = cursor.key<const PRESRemoteParticipantKey>(true);
                const auto *rw = cursor.modify<PRESRemoteParticipantRW>(true);
                if (key == nullptr || rw == nullptr) {
                    PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kRemoteTable);
                    result = 0;
                    break;
                }
                const uint32_t prefix[3] = {key->hostId, key->appId, key->instanceId};
                // Reference and mask are copied so that the record's modification can end before
                // the QoS table is read.
                const REDAWeakReference partition = rw->partitionReference;
                const uint32_t vendorMask = rw->vendorBuiltinEndpointMask;
                cursor.finishModify();
                // A partition string has to fit these 256 bytes. A failed copy ends the walk and
                // makes the result 0.
                char text[256] = {};
                PRESSequenceString remote{static_cast<int32_t>(sizeof(text)), 0, text};
                if (isSet(partition) &&
                    !PRESQosTable_copyPartitionString(participant, &remote, &partition, worker)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                              "Participant partition from QoS table");
                    result = 0;
                    break;
                }
                const PRESPartitionQosPolicy remotePolicy = partitionPolicy(remote);
                // A participant that still matches is left alone; the others are noted together
                // with whether they have configuration endpoints that should receive the change.
                if (PRESParticipant_hasMatchingPartition(participant, prefix, &remotePolicy,
                                                         worker)) {
                    continue;
                }
                found.push_back({{prefix[0], prefix[1], prefix[2]},
                                 (vendorMask & kVendorMaskConfigurationEndpoints) != 0});
            }
        }
    }
    if (!enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kRemoteTable, false,
                               worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                  "Release semaphore.");
        result = 0;
    }
    // The services drop the endpoints with no participant table locked.
    for (const Unmatched &u : found) {
        // Participants without configuration endpoints get no change, so their endpoints go at
        // once and no security state is parked for them. A record that disappeared since the walk
        // counts as removed.
        if (!participantRemoveFoundRemote(participant, u.prefix, u.configuration ? change : nullptr,
                                          worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table.", "DP",
                u.prefix[0], u.prefix[1], u.prefix[2], kRemoteTable);
            result = 0;
        }
    }
    return result;
}

} // extern "C"
