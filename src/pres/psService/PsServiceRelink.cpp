// The re-link of a matched pair after one side changed: the pair's
// compatibility and session checks run again on the existing match
// records, and the pair is linked, re-asserted with its new filters and
// sessions, or unlinked and reported as lost.
#include <cstring>
#include <optional>

#include "PsReaderI.h"
#include "PsServiceLinkI.h"
#include "PsServiceReaderCallbacksI.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {
namespace {

// The name buffers are declared one byte longer than this, so a name of 255 characters still has
// room for its terminator.
constexpr int kNameLength = 255;
constexpr const char *kModifyLink = "MODIFY LINK %g{Type=%s}";

const char *wrrTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRR);
}
const char *rrwTable() {
    return tableName(PRES_PS_SERVICE_TABLE_RRW);
}

// The format must take ten values in this order: kind name and four GUID words of the remote side,
// then the same five for the local side. A format that names the local side first cannot go
// through here.
void logPair(int bit, const MOXLogMessage &templ, const char *format, const MIGRtpsGuid &remote,
             const MIGRtpsGuid &local) {
    PRESLog_template(bit, kSubmodule, &templ, format, matchKindName(remote.objectId), remote.hostId,
                     remote.appId, remote.instanceId, remote.objectId,
                     matchKindName(local.objectId), local.hostId, local.appId, local.instanceId,
                     local.objectId);
}

void logMatched(const MIGRtpsGuid &remote, const MIGRtpsGuid &local) {
    logPair(MOX_LOG_BIT_REMOTE, MOX_LOG_MATCH_TEMPLATE,
            "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) matched with local %s (GUID: "
            "0x%08X,0x%08X,0x%08X:0x%08X).\n",
            remote, local);
}
// Uses the periodic log bit where the match and unmatch messages use the remote one, so repeated
// re-checks of a linked pair can be filtered apart from real link changes.
void logUpdated(const MIGRtpsGuid &remote, const MIGRtpsGuid &local) {
    logPair(MOX_LOG_BIT_PERIODIC, MOX_LOG_UPDATE_TEMPLATE,
            "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) updated match with local %s (GUID: "
            "0x%08X,0x%08X,0x%08X:0x%08X).\n",
            remote, local);
}
void logUnmatched(const MIGRtpsGuid &remote, const MIGRtpsGuid &local) {
    logPair(MOX_LOG_BIT_REMOTE, MOX_LOG_UNMATCH_TEMPLATE,
            "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) has become incompatible with local %s "
            "(GUID: 0x%08X,0x%08X,0x%08X:0x%08X). Removing match.\n",
            remote, local);
}

// Calls the log function itself instead of logPair because its text names the local endpoint first
// and prints class words, not match kind names.
void logSecurityUndoFailure(const MIGRtpsGuid &local, const MIGRtpsGuid &remote) {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                              "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X), which was a "
                              "security match for remote %s (GUID: "
                              "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                              classWord(local.objectId), local.hostId, local.appId,
                              local.instanceId, local.objectId, classWord(remote.objectId),
                              remote.hostId, remote.appId, remote.instanceId, remote.objectId);
}

// Gives the status buffer back to the service's pool. An empty sequence has no buffer and passes
// through untouched, so destructors can call this whether or not a check ever filled the sequence.
void returnStatus(PRESPsService *me, PRESLocatorFilterMatchStatusSeq &status) {
    if (status.statuses != nullptr) {
        PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
            &status, me->pools[PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS]);
    }
    // Forgets the returned buffer, so a second call on the same sequence cannot hand it to the
    // pool twice.
    status = PRESLocatorFilterMatchStatusSeq{};
}

// Fills the three names for the activity context. The local topic type is looked up first even
// when no names are wanted, so a failed lookup fails the re-link for every worker, with or without
// a context.
bool copyNames(PRESParticipant *participant, const REDAWeakReference &localTopic,
               const REDAWeakReference &remoteTopicType, char (&topic)[kNameLength + 1],
               char (&type)[kNameLength + 1], char (&remoteType)[kNameLength + 1],
               REDAWorker *worker) {
    // The callers' arrays are uninitialized members, and the early success return below leaves
    // them as they are here, so they must be valid empty strings before anything else happens.
    topic[0] = '\0';
    type[0] = '\0';
    remoteType[0] = '\0';
    REDAWeakReference topicType = REDA_WEAK_REFERENCE_INVALID;
    if (!localTopicType(participant, localTopic, &topicType, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local topic, type name");
        return false;
    }
    // Only a worker's activity context shows the names.
    if (worker == nullptr || worker->activityContext == nullptr) {
        return true;
    }
    if (!PRESParticipant_copyStringsFromTopicType(participant, topic, kNameLength, type,
                                                  kNameLength, nullptr, &topicType, nullptr,
                                                  worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local topic, type name");
        return false;
    }
    // Asks for the type name alone: the topic buffer is null with length 0, since the context
    // shows one topic name, the local one.
    if (!PRESParticipant_copyStringsFromTopicType(participant, nullptr, 0, remoteType, kNameLength,
                                                  nullptr, &remoteTopicType, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote topic, type name");
        return false;
    }
    return true;
}

// One WRR record re-checked.
class WriterRelink {
  public:
    // Binds the three cursors to their slots in the service. Whether they started is not known
    // until open tests them, so no record may be touched before open has succeeded.
    WriterRelink(PRESPsService *me, REDAWorker *worker)
        : me_(me), worker_(worker), writers_(me->cursors.writer[2], writerTable(), worker),
          readers_(me->cursors.remoteReader[2], remoteReaderTable(), worker),
          matches_(me->cursors.writerMatch[1], wrrTable(), worker) {}
    // Runs on every way out of the re-link and finishes whichever record areas are still open. A
    // null pointer means that the area was never opened or was already closed by
    // closeMatchAndRemote.
    ~WriterRelink() {
        returnStatus(me_, previous_);
        if (match_ != nullptr) {
            matches_.finishModify();
        }
        if (remoteRW_ != nullptr) {
            readers_.finishModify();
        }
        if (writer_ != nullptr) {
            writers_.finishModify();
        }
    }
    WriterRelink(const WriterRelink &) = delete;
    WriterRelink &operator=(const WriterRelink &) = delete;

    // Returns 1 when the pair was handled or there was nothing left to handle, and 0 on failure.
    int run(const REDAWeakReference *record, bool writerChanged);

  private:
    // Returns 1 when the pair is ready to be checked, 0 when one of its records is gone or being
    // removed, and -1 on failure.
    int open(const REDAWeakReference *record);
    int compatible(int channelResult, int32_t remoteCompatibility, bool writerChanged);
    int unlink(int result);
    void closeMatchAndRemote();

    PRESPsService *me_;
    REDAWorker *worker_;
    ServiceCursor writers_;
    ServiceCursor readers_;
    ServiceCursor matches_;
    // Started only for a pair whose link state is asserted again.
    std::optional<ServiceCursor> filtered_;
    PRESPsServiceWriterRW *writer_ = nullptr;
    PRESPsServiceRemoteReaderRW *remoteRW_ = nullptr;
    const PRESPsServiceRemoteReaderRO *remoteRO_ = nullptr;
    const PRESPsServiceLocalEndpointKey *writerKey_ = nullptr;
    PRESPsServiceMatchingRW *match_ = nullptr;
    PRESPsServiceMatchingKey key_{};
    REDAWeakReference matchRef_{};
    REDAWeakReference remoteRef_{};
    MIGRtpsGuid localGuid_{};
    // Holds the status taken out of the match record by run. From then on its buffer belongs to
    // this object, and the destructor returns it to the pool.
    PRESLocatorFilterMatchStatusSeq previous_{};
    // Compiled in open but put into the match record only by compatible, so a filter that does not
    // compile stops the re-link before the match record is changed.
    CompiledReaderFilter filter_;
    // Set when the session check reports that it asserted match security, which run must undo if a
    // later step fails.
    bool securityCreated_ = false;
    // The names the activity context shows: copied only for a worker that
    // keeps a context, else empty.
    char topic_[kNameLength + 1];
    char type_[kNameLength + 1];
    char remoteType_[kNameLength + 1];
};

// Walks from the match record to its two endpoints, and opens the remote reader's area only after
// the match and the writer have proved to be live. Pointers set along the way tell the destructor
// what to close, so each early return can leave at once.
int WriterRelink::open(const REDAWeakReference *record) {
    if (!writers_ || !readers_.startedAndLocked() || !matches_.startedAndLocked()) {
        return -1;
    }
    // A reference that no longer leads to a record means that the pair was removed in the
    // meantime. That is no failure: run turns this 0 into a successful return.
    if (!matches_.gotoReference(record)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, wrrTable());
        return 0;
    }
    const auto *ro = matches_.readOnly<PRESPsServiceMatchingRO>();
    const auto *key = matches_.key<PRESPsServiceMatchingKey>();
    if (ro == nullptr || key == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, wrrTable());
        return -1;
    }
    key_ = *key;
    matchRef_ = *record;
    remoteRef_ = ro->remoteEndpoint;
    if (!writers_.gotoReference(&ro->localEndpoint)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
        return 0;
    }
    if (!readers_.gotoReference(&ro->remoteEndpoint)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      remoteReaderTable());
        return 0;
    }
    // Both areas are requested before either result is tested. If just one comes back null, the
    // other pointer is already set and the destructor finishes it.
    match_ = matches_.modify<PRESPsServiceMatchingRW>(true);
    writer_ = writers_.modify<PRESPsServiceWriterRW>(true);
    if (match_ == nullptr || writer_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                          match_ == nullptr ? wrrTable() : writerTable());
        return -1;
    }
    // A record being removed is left to its removal.
    if (match_->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED ||
        writer_->endpoint == nullptr || writer_->endpoint->head.entity.state != 1) {
        return 0;
    }
    remoteRW_ = readers_.modify<PRESPsServiceRemoteReaderRW>(true);
    if (remoteRW_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteReaderTable());
        return -1;
    }
    // A remote reader record that is not asserted has no link to refresh, so the pair is skipped
    // as one already gone.
    if (remoteRW_->asserted == 0) {
        return 0;
    }
    if (!filter_.compile(me_, *writer_, readers_, remoteRW_, worker_)) {
        return -1;
    }
    // These point into records instead of copying them, so they are good only while the cursors
    // stay on the same records.
    writerKey_ = writers_.key<PRESPsServiceLocalEndpointKey>();
    remoteRO_ = readers_.readOnly<PRESPsServiceRemoteReaderRO>();
    if (writerKey_ == nullptr || remoteRO_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteReaderTable());
        return -1;
    }
    // Copied by value because the context, the logs and the listener notices all use the local
    // GUID later on.
    localGuid_ = writer_->endpoint->head.entity.guid;
    return copyNames(me_->parent.participant, writer_->endpoint->head.topic,
                     remoteRO_->remoteTopicType, topic_, type_, remoteType_, worker_)
               ? 1
               : -1;
}

// Ends the changes to the match and the remote reader while the writer's area stays open for the
// notifications that follow. Anything needed from those two records must be copied out first. The
// null pointers keep the destructor from finishing the areas again and keep run from undoing
// security on a closed record.
void WriterRelink::closeMatchAndRemote() {
    matches_.finishModify();
    match_ = nullptr;
    readers_.finishModify();
    remoteRW_ = nullptr;
}

// Links a pair that passed both checks, or refreshes one that was linked before. Both failure
// returns come before the areas are closed, so run can still undo the match security through
// match_.
int WriterRelink::compatible(int channelResult, int32_t remoteCompatibility, bool writerChanged) {
    PRESPsServiceMatchingRW &m = *match_;
    // Read before the flag is overwritten, because it decides between a refresh and a new link in
    // the rest of the method.
    const bool wasCompatible = m.isCompatible == 1;
    m.isCompatible = 1;
    m.remoteAckKind = remoteRO_->reliability.acknowledgmentKind;
    // When the writer's side changed and the pair was already compatible, the flag and the
    // acknowledgment kind are all that is refreshed here. The filter, the link state and the topic
    // queries are left alone, and the destructor closes the areas.
    if (wasCompatible && writerChanged) {
        return 1;
    }
    const MIGRtpsGuid remote = key_.remoteGuid;
    const int reliableReader = remoteRO_->reliability.kind == 2 ? 1 : 0;
    // The reader's filter as it is now (none: its index and record go).
    if (!filter_.adopt(me_, m)) {
        return 0;
    }
    // Started this late so that the early return above does not pay for a cursor on a fourth
    // table. If it does not start, the call below receives a null cursor.
    filtered_.emplace(me_->cursors.filteredWriterRemoteReader[0],
                      tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR), worker_, true);
    // The old session status is passed only for a pair that was compatible before; a new link has
    // no earlier sessions to compare with, so it gets null.
    if (!PRESPsService_assertCompatibleLocalWriterRemoteReaderMatchLinkState(
            me_, writerKey_, &remote, writer_, REDACursor_getRecordEAFnc(writers_.get()), remoteRO_,
            remoteRW_, &remoteRef_, &m, &matchRef_, *filtered_ ? filtered_->get() : nullptr,
            wasCompatible ? &previous_ : nullptr, channelResult, remoteCompatibility, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                          "compatible local writer remote reader link state");
        return 0;
    }
    // Copied now because the topic query calls below take its address after the remote reader's
    // area has been closed.
    const uint64_t synchronization = remoteRW_->announcedWord64;
    // A refreshed pair was announced when it was first linked, so liveliness and the status
    // listener are not told again; just its topic queries are dispatched for the change.
    if (wasCompatible) {
        closeMatchAndRemote();
        logUpdated(remote, localGuid_);
        PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(me_, writers_.get(), writer_,
                                                               &remote, &synchronization, worker_);
        return 1;
    }
    m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
    // Marks the pair as announced. unlink reads this flag to decide whether a loss has to be
    // reported.
    m.isLinked = 1;
    // The liveliness change and the listener call below run with these two areas closed.
    // reliableReader and the GUID were taken out beforehand for that reason.
    closeMatchAndRemote();
    PRESPsService_changeWriterLivelinessStatus(me_, writer_, &remote, reliableReader,
                                               PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
    logMatched(remote, localGuid_);
    notifyStatusListenerMatched(me_, localGuid_, remote, worker_);
    PRESPsService_dispatchTopicQueriesOnNewMatch(me_, writers_.get(), writer_, &remote,
                                                 &synchronization, worker_);
    return 1;
}

// Takes a pair that failed a check out of the writer's sessions and reports the loss. The result
// passed in tells an incompatible pair from one that merely no longer matches.
int WriterRelink::unlink(int result) {
    PRESPsServiceMatchingRW &m = *match_;
    const bool wasCompatible = m.isCompatible == 1;
    m.isCompatible = 0;
    m.remoteAckKind = remoteRO_->reliability.acknowledgmentKind;
    // A pair that was not compatible before has no sessions to leave. Returning here also keeps a
    // repeated re-check from raising the incompatible QoS status again and again.
    if (!wasCompatible) {
        return 1;
    }
    for (int32_t i = 0; i < writer_->writePath.sessionCount; ++i) {
        // Decides from the old status whether session i held the reader; a session that the status
        // does not cover counts as held. With three sessions and an old status of {1, 0}, sessions
        // 0 and 2 are removed: 0 has a nonzero entry, 1 has a zero entry and is skipped, and 2
        // lies past the length.
        const bool passed = previous_.statuses == nullptr ||
                            static_cast<uint32_t>(i) >= previous_.length ||
                            previous_.statuses[i] != 0;
        if (passed && !PRESPsService_removeRemoteReaderFromLocalSessionWriter(me_, &m, &key_, i,
                                                                              writer_, worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s,
                              "remote reader from local session writer");
            return 0;
        }
    }
    // A null list pointer means that the node is in no list, and unlinking such a node would go
    // through links that were never set.
    if (m.filteredReaderNode.list != nullptr) {
        REDAInlineList_removeNodeEA(m.filteredReaderNode.list, &m.filteredReaderNode);
    }
    const MIGRtpsGuid remote = key_.remoteGuid;
    logUnmatched(remote, localGuid_);
    // Saved before the state is overwritten, since the liveliness reason below depends on whether
    // the remote reader was alive until now.
    const int32_t oldState = m.state;
    m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
    m.linkedServices = 0;
    const bool linked = m.isLinked == 1;
    const int reliableReader = remoteRO_->reliability.kind == 2 ? 1 : 0;
    closeMatchAndRemote();
    // Raised only for a QoS mismatch. Other failed results end the match without an
    // incompatibility notice.
    if (result == PRES_PS_SERVICE_MATCH_INCOMPATIBLE) {
        deliverOfferedIncompatibleQos(me_, writer_, worker_);
    }
    if (linked) {
        const int32_t reason = oldState == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE
                                   ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                                   : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
        PRESPsService_changeWriterLivelinessStatus(me_, writer_, &remote, reliableReader, reason,
                                                   worker_);
        logLivelinessChange("local writer", reason, "remote reader", remote);
        notifyStatusListenerUnmatched(me_, localGuid_, remote, worker_);
    }
    return 1;
}

// Runs the endpoint check, then the session check, and hands the outcome to compatible or unlink.
// An error from the session check goes to neither, leaves done at 0 and so reaches the security
// undo at the end.
int WriterRelink::run(const REDAWeakReference *record, bool writerChanged) {
    const int opened = open(record);
    if (opened <= 0) {
        // Maps open's results to the caller's: 0, a pair already gone, becomes success, and -1
        // becomes failure.
        return opened == 0 ? 1 : 0;
    }
    LinkContext context(worker_, localGuid_, "DW", topic_, type_, domainIdOf(me_), key_.remoteGuid,
                        remoteType_, kModifyLink);
    // The pair is re-checked against an empty status; the old one tells
    // which sessions held the reader.
    previous_ = match_->channelFilterStatus;
    // The record must let go of the old buffer here. Otherwise the record and previous_ would
    // share it, and the destructor would return to the pool a buffer that the record still uses.
    match_->channelFilterStatus = PRESLocatorFilterMatchStatusSeq{};
    int channelResult = CHANNEL_FILTER_NO_CHANNELS;
    int32_t remoteCompatibility = 0;
    // The channel result is asked for only when the old status had entries; without them the
    // pointer is null and channelResult keeps its no-channels value.
    int result = PRESPsService_checkEndpointCompatibility(
        me_, previous_.length > 0 ? &channelResult : nullptr, &remoteCompatibility,
        &match_->channelFilterStatus, writer_, &key_.remoteGuid, remoteRO_, remoteRW_, worker_);
    if (result == PRES_PS_SERVICE_MATCH_ERROR) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "check local writer to remote reader compatibility");
        return 0;
    }
    // The session check replaces result, so a pair that passes as endpoints but fails in its
    // sessions is still unlinked below.
    if (result == PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        int asserted = 0;
        result = PRESPsService_checkSessionCompatibility(
            me_, &asserted, writer_, remoteRO_, &key_, writer_->writePath.sessionCount, match_,
            &matchRef_, channelResult, &match_->channelFilterStatus, worker_);
        securityCreated_ = asserted != 0;
        if (result == PRES_PS_SERVICE_MATCH_ERROR) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "check session compatibility");
        }
    }
    int done = 0;
    if (result == PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        done = compatible(channelResult, remoteCompatibility, writerChanged);
    } else if (result != PRES_PS_SERVICE_MATCH_ERROR) {
        done = unlink(result);
    }
    // Undoes the security asserted in this run when a later step failed. It needs the match
    // record's area open, hence the test of match_.
    if (done == 0 && securityCreated_ && match_ != nullptr &&
        !PRESPsService_removeMatchSecurity(me_, &localGuid_, &key_.remoteGuid, match_,
                                           writer_->writePath.sessionCount, 1, worker_)) {
        logSecurityUndoFailure(localGuid_, key_.remoteGuid);
    }
    return done;
}

// A local reader and every session of a remote writer re-checked.
class ReaderRelink {
  public:
    ReaderRelink(PRESPsService *me, REDAWorker *worker)
        : me_(me), worker_(worker), readers_(me->cursors.reader[4], readerTable(), worker),
          writers_(me->cursors.remoteWriter[2], remoteWriterTable(), worker),
          matches_(me->cursors.readerMatch[1], rrwTable(), worker) {}
    // Closes the reader and remote writer areas. The match area is not handled here: session
    // closes it on success, and run closes it on failure.
    ~ReaderRelink() {
        returnStatus(me_, scratch_);
        if (remoteRW_ != nullptr) {
            writers_.finishModify();
        }
        if (reader_ != nullptr) {
            readers_.finishModify();
        }
    }
    ReaderRelink(const ReaderRelink &) = delete;
    ReaderRelink &operator=(const ReaderRelink &) = delete;

    // Returns 1 when the pair was handled or was already gone, and 0 on failure. The two wakeup
    // flags are handed down to the removal of sessions.
    int run(int *readWakeup, int *indexWakeup, const REDAWeakReference *reader,
            const REDAWeakReference *remoteWriter, const MOXNtpTime &now,
            const MOXNtpTime &internal);

  private:
    int open(const REDAWeakReference *reader, const REDAWeakReference *remoteWriter);
    bool updateLocalReaderRemoteWriterMatches(int *readWakeup, int *indexWakeup,
                                              const MOXNtpTime &now, const MOXNtpTime &internal);
    bool session(int32_t i, int *readWakeup, int *indexWakeup, const MOXNtpTime &now,
                 const MOXNtpTime &internal);
    void report();

    PRESPsService *me_;
    REDAWorker *worker_;
    ServiceCursor readers_;
    ServiceCursor writers_;
    ServiceCursor matches_;
    PRESPsServiceReaderRW *reader_ = nullptr;
    PRESPsServiceRemoteWriterRW *remoteRW_ = nullptr;
    const PRESPsServiceRemoteWriterRO *remoteRO_ = nullptr;
    const PRESPsServiceLocalEndpointKey *readerKey_ = nullptr;
    PRESPsServiceRemoteEndpointKey remoteKey_{};
    MIGRtpsGuid localGuid_{};
    // Receives the filter status of the endpoint check and of the session checks. It is shared by
    // all sessions, and its buffer goes back to the pool in the destructor.
    PRESLocatorFilterMatchStatusSeq scratch_{};
    // The session record being worked on. If it is still set after a failure, its area is open and
    // run has to close it.
    PRESPsServiceMatchingRW *match_ = nullptr;
    // The result of the endpoint check, which is made once and then applied to every session of
    // the remote writer.
    int check_ = PRES_PS_SERVICE_MATCH_NOT_MATCHED;
    int channelResult_ = 1;
    int32_t perSession_ = 1;
    bool securityCreated_ = false;
    // Becomes true once some session visited was compatible before this run, which separates a new
    // match from an updated or lost one in report.
    bool anyBefore_ = false;
    // Becomes true with the first session whose link state is asserted, so that the remote writer
    // is announced once and not per session.
    bool reported_ = false;
    // Set when a removed session was still alive; report picks the liveliness reason from it.
    bool aliveRemoved_ = false;
    bool reportedRemoved_ = false;
    // The names the activity context shows: copied only for a worker that
    // keeps a context, else empty.
    char topic_[kNameLength + 1];
    char type_[kNameLength + 1];
    char remoteType_[kNameLength + 1];
};

// Finds the reader and the remote writer and copies the key, the GUID and the names that outlive
// the remote writer's area. Returns 1, 0 or -1 with the same meanings as on the writer side.
int ReaderRelink::open(const REDAWeakReference *reader, const REDAWeakReference *remoteWriter) {
    if (!readers_ || !writers_) {
        return -1;
    }
    if (!readers_.gotoReference(reader)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, readerTable());
        return 0;
    }
    if (!writers_.gotoReference(remoteWriter)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      remoteWriterTable());
        return 0;
    }
    readerKey_ = readers_.key<PRESPsServiceLocalEndpointKey>();
    reader_ = readers_.modify<PRESPsServiceReaderRW>(true);
    if (readerKey_ == nullptr || reader_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, readerTable());
        return -1;
    }
    if (reader_->endpoint == nullptr || reader_->endpoint->head.entity.state != 1) {
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, readerTable());
        return 0;
    }
    const auto *remoteKey = writers_.key<PRESPsServiceRemoteEndpointKey>();
    remoteRO_ = writers_.readOnly<PRESPsServiceRemoteWriterRO>();
    if (remoteKey == nullptr || remoteRO_ == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                          remoteWriterTable());
        return -1;
    }
    remoteKey_ = *remoteKey;
    // The GUID is put together from the participant's GUID and the object id in the reader's key.
    localGuid_ = *PRESParticipant_getGuidRef(me_->parent.participant);
    localGuid_.objectId = readerKey_->objectId;
    if (!copyNames(me_->parent.participant, reader_->endpoint->head.topic,
                   remoteRO_->remoteTopicType, topic_, type_, remoteType_, worker_)) {
        return -1;
    }
    // Opened last, after everything that can fail without it, and its pointer tells the destructor
    // that there is an area to finish.
    remoteRW_ = writers_.modify<PRESPsServiceRemoteWriterRW>(true);
    if (remoteRW_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteWriterTable());
        return -1;
    }
    if (remoteRW_->asserted == 0) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                      remoteWriterTable());
        return 0;
    }
    return 1;
}

// Re-checks one session writer against the reader and links, refreshes or removes it. On success
// the record's area is closed; a false return after match_ is set leaves it open, so that run can
// undo security through it first.
bool ReaderRelink::session(int32_t i, int *readWakeup, int *indexWakeup, const MOXNtpTime &now,
                           const MOXNtpTime &internal) {
    MIGRtpsGuid sessionGuid = remoteKey_.guid;
    // The match records are kept per session, so the remote writer's object id is replaced by that
    // of session i before the lookup. A session without a record is a failure, not a skip.
    sessionGuid.objectId = PRESPsService_getSessionOid(remoteKey_.guid.objectId, i);
    const PRESPsServiceMatchingKey key{sessionGuid, readerKey_->objectId};
    if (!matches_.gotoKey(&key)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                          "look up matched session writer");
        return false;
    }
    REDAWeakReference matchRef{};
    if (matches_.readOnly<PRESPsServiceMatchingRO>() == nullptr ||
        !matches_.weakReference(&matchRef)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, rrwTable());
        return false;
    }
    match_ = matches_.modify<PRESPsServiceMatchingRW>(true);
    if (match_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, rrwTable());
        return false;
    }
    PRESPsServiceMatchingRW &m = *match_;
    const bool wasCompatible = m.isCompatible == 1;
    // Must be gathered before isCompatible is rewritten below, or the earlier state of the session
    // would be lost to report.
    anyBefore_ = anyBefore_ || wasCompatible;
    // If the endpoints did not match, no session can, so that result stands and the session check
    // is skipped.
    int result = check_;
    if (check_ == PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        int asserted = 0;
        result =
            PRESPsService_checkSessionCompatibility(me_, &asserted, reader_, remoteRO_, &key, i, &m,
                                                    &matchRef, channelResult_, &scratch_, worker_);
        // Recorded before the result is tested, so that an error from the same call still leads to
        // the undo in run.
        securityCreated_ = asserted != 0;
        if (result == PRES_PS_SERVICE_MATCH_ERROR) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "check session compatibility");
            return false;
        }
    }
    bool ok = true;
    if (result == PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        m.isCompatible = 1;
        if (PRESPsService_assertCompatibleLocalReaderRemoteSessionWriterMatchLinkState(
                me_, readerKey_, &remoteKey_, &sessionGuid, reader_, remoteRO_, remoteRW_, &m,
                &matchRef, &now, perSession_, worker_)) {
            if (!wasCompatible) {
                // The session counts as pending if the end of its history is unknown or not yet
                // passed. With 5 expected next, an end of 7 or 5 is still to come and counts,
                // while an end of 4 is already behind and does not. Being limited to newly
                // compatible sessions keeps a re-check from counting the same one twice.
                if (m.awaitsHistoricalData == 1 &&
                    (pavo::reda::snIsUnknown(m.historicalDataEndSn) ||
                     !pavo::reda::snLess(m.historicalDataEndSn, m.nextExpectedSn))) {
                    reader_->historicalDataPendingCount += 1;
                }
                m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
            }
            // One session carries the mark for the whole remote writer: if three sessions link in
            // turn, they get 1, 0 and 0. When the marked one is removed, the loss of the match is
            // reported.
            m.isLinked = reported_ ? 0 : 1;
            reported_ = true;
        } else {
            // This failure does not stop the loop. A new match is announced only if some session
            // did assert its link, because reported_ is not set here.
            PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                         "compatible local reader remote session writer link state");
        }
    } else {
        m.isCompatible = 0;
        if (wasCompatible) {
            // Always returns the session's queues, whatever a service said.
            (void)PRESPsService_removeRemoteSessionWriterFromLocalReader(
                me_, readWakeup, indexWakeup, reader_, &m, &key, &internal, &now, 1, worker_);
            // The state has to be looked at before it becomes invalid below, both for the
            // liveliness reason and for releasing the wait for historical data.
            if (m.state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE) {
                aliveRemoved_ = true;
                ok = releaseHistoricalWait(*reader_, m);
            }
            m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
            m.linkedServices = 0;
            if (m.isLinked == 1) {
                m.isLinked = 0;
                reportedRemoved_ = true;
            }
        }
    }
    if (!ok) {
        return false; // the caller closes the record's area
    }
    // Closing the area and clearing the pointer belong together: run takes a set match_ as an area
    // still to be finished.
    matches_.finishModify();
    match_ = nullptr;
    return true;
}

// Goes through the sessions in order and stops at the first failure. Sessions handled before it
// keep their new state.
bool ReaderRelink::updateLocalReaderRemoteWriterMatches(int *readWakeup, int *indexWakeup,
                                                        const MOXNtpTime &now,
                                                        const MOXNtpTime &internal) {
    if (!matches_.startedAndLocked()) {
        return false;
    }
    // A negative count is taken as 0, so a remote writer without sessions succeeds with nothing
    // done.
    const int32_t sessions = remoteRW_->sessionCount > 0 ? remoteRW_->sessionCount : 0;
    for (int32_t i = 0; i < sessions; ++i) {
        // Cleared for each session, so that after a failure run removes the security of the
        // failing session alone and not that of sessions already linked.
        securityCreated_ = false;
        match_ = nullptr;
        if (!session(i, readWakeup, indexWakeup, now, internal)) {
            return false;
        }
    }
    return true;
}

// Turns the flags gathered over all sessions into at most one match or unmatch notice for the
// whole remote writer. If nothing was compatible before and nothing is linked now, it stays
// silent.
void ReaderRelink::report() {
    const MIGRtpsGuid &remote = remoteKey_.guid;
    const bool compatible = check_ == PRES_PS_SERVICE_MATCH_COMPATIBLE;
    if (!anyBefore_ && reported_ && compatible) {
        PRESPsService_changeReaderLivelinessStatus(me_, reader_, &remote,
                                                   PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
        logMatched(remote, localGuid_);
        notifyStatusListenerMatched(me_, localGuid_, remote, worker_);
    } else if (anyBefore_ && compatible) {
        logUpdated(remote, localGuid_);
    } else if (anyBefore_) {
        if (check_ == PRES_PS_SERVICE_MATCH_INCOMPATIBLE) {
            (void)pavo::pres::psReader::deliverReaderStatus(
                me_, reader_, reader_->status.requestedIncompatibleQos,
                PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS, 4, worker_);
        }
        // Liveliness and the listener hear of a loss only if the removed sessions included the one
        // marked as linked, so each loss answers to an earlier announcement. One removed session
        // that was alive is enough for the active reason.
        if (reportedRemoved_) {
            const int32_t reason = aliveRemoved_ ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                                                 : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
            PRESPsService_changeReaderLivelinessStatus(me_, reader_, &remote, reason, worker_);
            logLivelinessChange("local reader", reason, "remote writer", remote);
            notifyStatusListenerUnmatched(me_, localGuid_, remote, worker_);
        }
        logUnmatched(remote, localGuid_);
    }
}

// Checks the endpoints once, applies the result to the sessions, then reports. The report comes
// last because it needs the flags of all sessions.
int ReaderRelink::run(int *readWakeup, int *indexWakeup, const REDAWeakReference *reader,
                      const REDAWeakReference *remoteWriter, const MOXNtpTime &now,
                      const MOXNtpTime &internal) {
    const int opened = open(reader, remoteWriter);
    if (opened <= 0) {
        return opened == 0 ? 1 : 0;
    }
    LinkContext context(worker_, localGuid_, "DR", topic_, type_, domainIdOf(me_), remoteKey_.guid,
                        remoteType_, kModifyLink);
    const bool hasChannels = channelCount(*remoteRW_) > 0;
    check_ = PRESPsService_checkEndpointCompatibility(
        me_, hasChannels ? &channelResult_ : nullptr, &perSession_, &scratch_, reader_,
        &remoteKey_.guid, remoteRO_, remoteRW_, worker_);
    // Returns before any session record has been opened, so the existing matches stay as they
    // were.
    if (check_ == PRES_PS_SERVICE_MATCH_ERROR) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "check local reader to remote writer compatibility");
        return 0;
    }
    if (!updateLocalReaderRemoteWriterMatches(readWakeup, indexWakeup, now, internal)) {
        // Security is undone while the record is still open and before it is finished below; the
        // call works on match_ and covers the one session that failed.
        if (securityCreated_ && match_ != nullptr &&
            !PRESPsService_removeMatchSecurity(me_, &localGuid_, &remoteKey_.guid, match_, 1, 1,
                                               worker_)) {
            logSecurityUndoFailure(localGuid_, remoteKey_.guid);
        }
        if (match_ != nullptr) {
            matches_.finishModify();
        }
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "update local reader remote writer matches");
        return 0;
    }
    // The remote writer's area is closed before the liveliness changes and listener calls in
    // report. The reader's area stays open because report works on reader_, and the remote GUID
    // comes from the copied key.
    writers_.finishModify();
    remoteRW_ = nullptr;
    report();
    return 1;
}

} // namespace
} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_modifyLinkFromLocalWriterToRemoteReader(PRESPsService *service,
                                                          const REDAWeakReference *record,
                                                          int writerChanged, REDAWorker *worker) {
    if (service == nullptr || record == nullptr) {
        return 0;
    }
    // The object lives until the return, so its destructor closes the areas still open before the
    // caller gets control back.
    WriterRelink relink(service, worker);
    return relink.run(record, writerChanged != 0);
}

int PRESPsService_modifyLinkFromLocalReaderToRemoteWriter(
    PRESPsService *service, int *readConditionWakeup, int *indexConditionWakeup,
    const REDAWeakReference *reader, const REDAWeakReference *remoteWriter, const MOXNtpTime *now,
    const MOXNtpTime *internalTime, REDAWorker *worker) {
    if (service == nullptr || reader == nullptr || remoteWriter == nullptr) {
        return 0;
    }
    // A missing event time becomes a default MOXNtpTime, and a missing internal time falls back to
    // the event time, so the code below can take both by reference.
    const MOXNtpTime eventTime = now != nullptr ? *now : MOXNtpTime{};
    const MOXNtpTime internal = internalTime != nullptr ? *internalTime : eventTime;
    int readWakeup = 0;
    int indexWakeup = 0;
    ReaderRelink relink(service, worker);
    const int result =
        relink.run(&readWakeup, &indexWakeup, reader, remoteWriter, eventTime, internal);
    // The flags are added with OR, so a wakeup that the caller collected earlier is kept: 1 before
    // and 0 now leaves 1. This also happens when the result is 0, since sessions removed before
    // the failure may already have asked for a wakeup. Either pointer may be null.
    if (readConditionWakeup != nullptr) {
        *readConditionWakeup |= readWakeup;
    }
    if (indexConditionWakeup != nullptr) {
        *indexConditionWakeup |= indexWakeup;
    }
    return result;
}

} // extern "C"
