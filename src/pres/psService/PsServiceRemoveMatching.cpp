// The removal of every match of the remote endpoints a GUID pattern selects
// (a remote participant that went, re-authenticates or is pending for
// removal), the later removal of the built-in readers a pending removal
// keeps, and the subscriber's data-available notification of its readers.
#include <cstring>

#include "PsReaderI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceLinkI.h"
#include "osapi/activityScope.hpp"
#include "pres/pres_condition.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace pavo::pres::psService {

// Walks the service's match tables and removes what a GUID pattern selects, and walks one
// subscriber's readers to deliver pending data to their listeners. The exported functions at the
// end check their pointers and hand over to the C++ code, with 1 for success and 0 for failure. A
// matching removal runs in fixed steps, each only if the one before succeeded: remote records,
// then matches with remote readers, then matches with remote writers. The readers spared by a
// removal that keeps pending ones are the same three that the pending removal later takes out, so
// the two lists must agree.
MOXNtpTime internalClockTime(const PRESPsService *me, const MOXNtpTime &now) {
    MOXClock *internal = me->facade != nullptr ? me->facade->clock : nullptr;
    const PRESParticipant *participant = me->parent.participant;
    // When the service has no clock of its own, or shares the participant's, the caller's time
    // already is the internal time and no clock is read.
    if (internal == nullptr || (participant != nullptr && participant->clock == internal)) {
        return now;
    }
    // Starting from now gives the result a defined value even if getTime writes nothing, since its
    // return value is ignored.
    MOXNtpTime time = now;
    (void)internal->getTime(internal, &time);
    return time;
}

namespace {

// The participant configuration readers, plain and secure.
constexpr uint32_t kConfigurationReaderOid = 0x00010187u;
constexpr uint32_t kSecureConfigurationReaderOid = 0xFF010187u;

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}
// Tells a pattern that names a participant from one that names only an entity id.
bool zeroPrefix(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0;
}

// A record's remote endpoint is selected by the pattern's prefix or by its
// entity id.
bool selected(const MIGRtpsGuid &pattern, const MIGRtpsGuid &remote) {
    // The two tests are alternatives, so a pattern with both a prefix and an entity id selects
    // everything under that prefix and also that entity id under other prefixes. A zero prefix or
    // a zero entity id switches its test off; an all-zero pattern therefore selects nothing, not
    // everything.
    return (!zeroPrefix(pattern) && samePrefix(pattern, remote)) ||
           (pattern.objectId != 0 && pattern.objectId == remote.objectId);
}

// The participant-level built-in endpoints that keep their matches unless
// the removal includes them.
bool participantLevelReader(uint32_t oid) {
    // Clearing bit 0x40 lets one comparison accept two ids: 0x000100C7 becomes 0x00010087, and
    // 0x00010087 stays as it is.
    return oid == kStatelessReaderOid || (oid & ~0x40u) == 0x00010087u;
}
// The writer counterpart, with the same masking: 0x000100C2 and 0x00010082 both pass.
bool participantLevelWriter(uint32_t oid) {
    return oid == kStatelessWriterOid || (oid & ~0x40u) == 0x00010082u;
}
// These are the ids that removePendingForRemoval removes by name. An id added here without a
// matching removal there would keep its matches after the pending removal.
bool keptWhilePending(uint32_t oid) {
    return oid == kConfigurationReaderOid || oid == kSecureConfigurationReaderOid ||
           oid == kVolatileSecureReaderOid;
}
bool configurationWriter(uint32_t oid) {
    return oid == 0x00010182u || oid == 0xFF010182u;
}

// Slot 7 of the local participant configuration listener (its fifth to
// eighth slots are otherSlots).
using ConfigWriterRemovedFnc = void (*)(PRESLocalParticipantConfigListener *listener,
                                        const MIGRtpsGuid *guid, REDAWorker *worker);
// The walk reads the listener once, inside the service's area: the plugin
// manager's shutdown uninstalls it and then passes through that area before
// the listener's owner goes, so a walk that read it has ended by then.
PRESLocalParticipantConfigListener *configListenerWithHook(PRESParticipant *participant) {
    PRESLocalParticipantConfigListener *l =
        participant != nullptr ? PRESParticipant_getLocalParticipantConfigListener(participant)
                               : nullptr;
    // A listener whose slot is empty is reported as no listener, so a non-null result can be
    // called without another check of the slot.
    return l != nullptr && l->otherSlots[3] != nullptr ? l : nullptr;
}
// Adapts the untyped callback of MatchRemovalOptions to the slot's real signature. It calls the
// slot unchecked, so it may be installed only with a listener that configListenerWithHook
// returned.
void callConfigWriterRemoved(void *listener, const MIGRtpsGuid *guid, REDAWorker *worker) {
    auto *l = static_cast<PRESLocalParticipantConfigListener *>(listener);
    reinterpret_cast<ConfigWriterRemovedFnc>(l->otherSlots[3])(l, guid, worker);
}

// One removal, built for a single run() call. The constructor starts the four cursors but can't
// report a failure, so run() asks ready() before it touches a table. The pattern and the time are
// held as copies.
class MatchingRemoval {
  public:
    MatchingRemoval(PRESPsService *me, const MIGRtpsGuid &pattern, bool include, bool keep,
                    const MOXNtpTime &now, REDAWorker *worker)
        : me_(me), worker_(worker), pattern_(pattern), include_(include), keep_(keep), now_(now),
          internal_(internalClockTime(me, now)),
          writers_(me->cursors.writer[3], tableName(PRES_PS_SERVICE_TABLE_WRITER), worker),
          readers_(me->cursors.reader[5], tableName(PRES_PS_SERVICE_TABLE_READER), worker),
          wrr_(me->cursors.writerMatch[2], tableName(PRES_PS_SERVICE_TABLE_WRR), worker),
          rrw_(me->cursors.readerMatch[2], tableName(PRES_PS_SERVICE_TABLE_RRW), worker) {}

    int run();

  private:
    // The two match tables must be locked as well as started, because the walks remove matches
    // while they iterate. For the local writer and reader tables a started cursor is enough.
    bool ready() const {
        return writers_ && readers_ && wrr_.startedAndLocked() && rrw_.startedAndLocked();
    }
    bool removeRemoteRecords();
    bool writerWalk();
    bool readerWalk();

    PRESPsService *me_;
    REDAWorker *worker_;
    MIGRtpsGuid pattern_;
    bool include_;
    bool keep_;
    // The caller's time and the internal clock's time are both kept because removeReaderMatch
    // takes the two; they are equal when internalClockTime finds no separate clock.
    MOXNtpTime now_;
    MOXNtpTime internal_;
    ServiceCursor writers_;
    ServiceCursor readers_;
    ServiceCursor wrr_;
    ServiceCursor rrw_;
};

bool MatchingRemoval::removeRemoteRecords() {
    // Only a pattern made of an entity id alone removes remote endpoint records here. With a
    // prefix, or with nothing set, this step succeeds without doing anything and the walks deal
    // with the matches alone.
    if (!zeroPrefix(pattern_) || pattern_.objectId == 0) {
        return true;
    }
    // Runs once for each value of the flag; a failure of the first call skips the second.
    return removeRemoteEndpointsWithEntityId(me_, false, pattern_.objectId, worker_) &&
           removeRemoteEndpointsWithEntityId(me_, true, pattern_.objectId, worker_);
}

// Visits the whole writer-match table, since a pattern may select by entity id across participants
// and so has no single key range to start from. The remote side of these matches is a reader,
// hence the reader ids in the filter.
bool MatchingRemoval::writerWalk() {
    const MatchRemovalOptions options{.keepDestroying = true};
    REDACursor_gotoTopFnc(wrr_.get());
    while (wrr_.gotoNext()) {
        const auto *key = wrr_.key<PRESPsServiceMatchingKey>();
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, wrr_.table());
            return false;
        }
        const uint32_t oid = key->remoteGuid.objectId;
        // The two exemptions are independent. With include_ false, a selected match of 0x000100C7
        // stays; with keep_ true, one of 0x00010187 stays even if include_ is true.
        if (!selected(pattern_, key->remoteGuid) || (!include_ && participantLevelReader(oid)) ||
            (keep_ && keptWhilePending(oid))) {
            continue;
        }
        // Only a negative result is a failure. It ends the walk at once, and matches removed
        // before it stay removed.
        if (removeWriterMatch(me_, wrr_, writers_, options, worker_) < 0) {
            return false;
        }
    }
    return true;
}

// The mirror of writerWalk for matches with remote writers. keep_ has no part here, since the ids
// it spares are readers.
bool MatchingRemoval::readerWalk() {
    PRESLocalParticipantConfigListener *hooked = configListenerWithHook(me_->parent.participant);
    REDACursor_gotoTopFnc(rrw_.get());
    while (rrw_.gotoNext()) {
        const auto *key = rrw_.key<PRESPsServiceMatchingKey>();
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, rrw_.table());
            return false;
        }
        const uint32_t oid = key->remoteGuid.objectId;
        if (!selected(pattern_, key->remoteGuid) || (!include_ && participantLevelWriter(oid))) {
            continue;
        }
        // Built anew for each match, so that the callback set for a configuration writer doesn't
        // carry over to the next match.
        MatchRemovalOptions options{.keepDestroying = true};
        // The listener is told only when participant-level endpoints are left in place; a removal
        // that includes them passes no callback.
        if (!include_ && hooked != nullptr && configurationWriter(oid)) {
            options.beforeConfigWriterRemoved = callConfigWriterRemoved;
            options.configListener = hooked;
        }
        if (removeReaderMatch(me_, rrw_, readers_, options, internal_, now_, worker_) < 0) {
            return false;
        }
    }
    return true;
}

int MatchingRemoval::run() {
    if (!ready()) {
        return 0;
    }
    const PRESParticipant *participant = me_->parent.participant;
    // Stays all zero when the service has no participant, so the activity below still gets a valid
    // array.
    uint32_t guid[4] = {};
    if (participant != nullptr) {
        guidWords(*PRESParticipant_getGuidRef(const_cast<PRESParticipant *>(participant)), guid);
    }
    const int32_t domainId = domainIdOf(me_);
    pavo::osapi::ActivityScope activity(worker_ != nullptr ? worker_->activityContext : nullptr,
                                        guid, "REMOVE REMOTE %s", "ENDPOINTS", &domainId);
    // The result is 1 even if the pattern selected nothing; 0 means that a step failed and the
    // later ones didn't run.
    return removeRemoteRecords() && writerWalk() && readerWalk() ? 1 : 0;
}

// The data-available listener of the first level (reader, subscriber,
// service) whose mask has the bit: true when that level has a listener,
// which was called.
bool offerDataAvailable(PRESPsService *me, PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    // Lives until the function returns and so spans the callback, whichever level takes it.
    const psReader::ListenerCall listening(rw);
    const auto *reader = static_cast<const PRESPsReaderListener *>(rw->listener);
    const auto *group = static_cast<const PRESPsReaderListener *>(rw->groupListener);
    const auto call = [&](const PRESPsReaderListener *l, void *argument) {
        if (l == nullptr) {
            return false;
        }
        // A listener without this callback still counts as having taken the event, so the caller
        // clears the reader's pending flag.
        if (l->onDataAvailable != nullptr) {
            l->onDataAvailable(argument, rw->endpoint, worker);
        }
        return true;
    };
    // The mask decides the level, not the pointer. If the reader's mask has the bit but its
    // listener is null, the result is false and the subscriber and service aren't tried.
    if ((rw->listenerMask & PRES_STATUS_DATA_AVAILABLE) != 0) {
        return call(reader, rw->listener);
    }
    if ((rw->groupListenerMask & PRES_STATUS_DATA_AVAILABLE) != 0) {
        return call(group, rw->groupListener);
    }
    // Masking with 0xFE drops the lowest bit, so entity ids ending in 0x3C and in 0x3D both
    // compare equal to 0x3C and don't reach the service's listener.
    const uint32_t kind = rw->endpoint->head.entity.guid.objectId & 0xFEu;
    const psReader::ServiceListener service = psReader::serviceListenerOf(me);
    if ((service.mask & PRES_STATUS_DATA_AVAILABLE) != 0 && kind != 0x3C &&
        service.listener != nullptr) {
        auto *l = const_cast<PRESPsReaderListener *>(&service.listener->reader);
        return call(l, l);
    }
    return false;
}

} // namespace

int notifyReadersOfGroup(PRESPsService *me, const REDAWeakReference &subscriber,
                         REDAWorker *worker) {
    const char *groupTable = tableName(PRES_PS_SERVICE_TABLE_READER_GROUP);
    ServiceCursor groups(me->cursors.readerGroup[1], groupTable, worker);
    if (!groups) {
        return 0;
    }
    // A subscriber that can't be found has nothing to notify, which is success for the caller,
    // unlike a cursor that fails to start.
    if (!groups.gotoReference(&subscriber)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, groupTable);
        return 1;
    }
    const auto *key = groups.key<PRESPsServiceGroupKey>();
    auto *grw = groups.modify<PRESPsServiceReaderGroupRW>(true);
    if (key == nullptr || grw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, groupTable);
        return 0;
    }
    const uint32_t groupOid = key->groupOid;
    // The group object is either one held elsewhere through the pointer or the one embedded in the
    // record.
    auto *group =
        grw->group != nullptr ? static_cast<PRESPsReaderGroup *>(grw->group) : &grw->groupObject;
    if (group->head.entity.state != kGroupEnabled) {
        groups.finishModify();
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, groupTable);
        return 1;
    }
    // The area is entered before the groups cursor is finished: a removed record isn't finalized
    // while a cursor started before its removal is open, so the group can't go in between.
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(groups.get());
    groups.finishModify();
    if (area == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    groups.finish();
    // The inner block ends the reader cursor's lifetime before the area is left. Errors inside it
    // set result and break instead of returning, since a return would skip leaving the area.
    int result = 1;
    {
        const char *readerTable = tableName(PRES_PS_SERVICE_TABLE_READER);
        ServiceCursor readers(me->cursors.reader[5], readerTable, worker);
        // Keys sort by group first, so entity id 0 lands on the group's first reader. For group G
        // the walk starts at {G, 0} and stops at the first key of another group.
        const PRESPsServiceLocalEndpointKey start{groupOid, 0};
        bool more = readers && readers.gotoLargerOrEqual(&start);
        result = readers ? 1 : 0;
        while (more) {
            const auto *readerKey = readers.key<PRESPsServiceLocalEndpointKey>();
            if (readerKey == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, readerTable);
                result = 0;
                break;
            }
            if (readerKey->groupOid != groupOid) {
                break;
            }
            auto *rw = readers.modify<PRESPsServiceReaderRW>(true);
            if (rw == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, readerTable);
                result = 0;
                break;
            }
            // Skips readers that aren't enabled or have no notification pending.
            if (rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1 &&
                rw->dataAvailable != 0) {
                // The pending flags are cleared only when some level had a listener; otherwise
                // they stay set.
                if (offerDataAvailable(me, rw, worker)) {
                    rw->dataAvailable = 0;
                    group->dataOnReadersPending = 0;
                }
                (void)PRESStatusCondition_reset_trigger(&rw->endpoint->head.entity.statusCondition,
                                                        PRES_STATUS_DATA_AVAILABLE, worker);
                (void)PRESStatusCondition_reset_trigger(&group->head.entity.statusCondition,
                                                        PRES_STATUS_DATA_ON_READERS, worker);
            }
            readers.finishModify();
            more = readers.gotoNext();
        }
    }
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return result;
}

namespace {

// The matches of one remote reader, all in the writer-matching table.
bool removeReaderOfPending(PRESPsService *me, const MIGRtpsGuid &participant, uint32_t oid,
                           REDAWorker *worker) {
    // The participant's prefix with the reader's entity id gives the full GUID of the remote
    // reader.
    MIGRtpsGuid reader = participant;
    reader.objectId = oid;
    if (PRESPsService_removeRemoteReaderInWrrTable(me, &reader, worker)) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                              "Remote BUILTIN_PARTICIPANT_SECURE_RELIABLE_READER endpoint of %s "
                              "(guid: 0x%08X,0x%08X,0x%08X:0x%08X) from service.\n",
                              classWord(participant.objectId), participant.hostId,
                              participant.appId, participant.instanceId, participant.objectId);
    return false;
}

int removePendingForRemoval(PRESPsService *me, const MIGRtpsGuid &participant, REDAWorker *worker) {
    // The cursor isn't used for any lookup below; it keeps the writer-match table locked across
    // the whole sequence.
    ServiceCursor wrr(me->cursors.writerMatch[0], tableName(PRES_PS_SERVICE_TABLE_WRR), worker);
    if (!wrr.startedAndLocked()) {
        return 0;
    }
    PRESParticipant *local = me->parent.participant;
    if (PRESParticipant_isAuthenticationEnabled(local)) {
        bool removed =
            removeReaderOfPending(me, participant, kSecureConfigurationReaderOid, worker);
        // The call stands before the && so that this reader is tried even if the first removal
        // failed, while the earlier failure is still remembered.
        removed =
            removeReaderOfPending(me, participant, kVolatileSecureReaderOid, worker) && removed;
        const uint32_t prefix[3] = {participant.hostId, participant.appId, participant.instanceId};
        // The security record goes after the secure readers' matches, and goes even if one of
        // those removals failed; that failure is reported only afterwards.
        if (!PRESParticipant_removeRemoteParticipantSecurityRecordWithKey(local, prefix, 2,
                                                                          worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                      "Remote pending for removal %s record from table \"%s\".\n",
                                      "DP", "remoteParticipantSecurity");
            return 0;
        }
        if (!removed) {
            return 0;
        }
    }
    // Needed with or without authentication, but not reached if the secure part failed.
    if (!removeReaderOfPending(me, participant, kConfigurationReaderOid, worker)) {
        return 0;
    }
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_DELETE_TEMPLATE,
                     "Pending for removal remote endpoints of %s (guid: "
                     "0x%08X,0x%08X,0x%08X:0x%08X)\n",
                     classWord(participant.objectId), participant.hostId, participant.appId,
                     participant.instanceId, participant.objectId);
    return 1;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_internalRemoveMatchingRemoteEndpoints(PRESPsService *service,
                                                        const MIGRtpsGuid *pattern,
                                                        int32_t includeParticipantEndpoints,
                                                        int32_t keepPendingReaders,
                                                        const MOXNtpTime *now, REDAWorker *worker) {
    if (service == nullptr || pattern == nullptr) {
        return 0;
    }
    // A null time becomes zero time, not the current time.
    MatchingRemoval removal(service, *pattern, includeParticipantEndpoints != 0,
                            keepPendingReaders != 0, now != nullptr ? *now : MOXNtpTime{}, worker);
    return removal.run();
}

// The unnamed integer parameter is ignored.
int PRESPsService_removePendingForRemovalRemoteEndpoints(PRESService *service, int32_t,
                                                         const MIGRtpsGuid *participantGuid,
                                                         REDAWorker *worker) {
    if (service == nullptr || participantGuid == nullptr) {
        return 0;
    }
    return removePendingForRemoval(asPsService(service), *participantGuid, worker);
}

int PRESPsService_notifyPsReaders(PRESPsService *service, const REDAWeakReference *subscriber,
                                  REDAWorker *worker) {
    if (service == nullptr || subscriber == nullptr) {
        return 0;
    }
    return notifyReadersOfGroup(service, *subscriber, worker);
}

} // extern "C"
