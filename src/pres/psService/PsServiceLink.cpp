// The link of a local writer and a remote reader of one topic, one pair at
// a time and over whole tables: the kind gate and the type match, the pair's
// match record in "pres writer matching remote reader", the compatibility
// and session checks, the link state, and the statuses and listeners that
// tell of the new or incompatible match.
#include <cstring>

#include "PsServiceLinkI.h"
#include "PsServiceWriterMatchIndex.h"
#include "PsServiceWriterTopicIndex.h"
#include "participant/ParticipantTables.h"
#include <vector>

#include "pres/pres_contentFilter.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_psReader.h"
#include "pres/pres_topic.h"
#include "xcdr/xcdr_typeObjectAssignability.h"

namespace pavo::pres::psService {

// Finalizes the policy only while this object still holds it. Once adopt has handed it to a match
// record, has_ is false and the record's copy stays valid.
CompiledReaderFilter::~CompiledReaderFilter() {
    if (has_) {
        PRESParticipant_finalizeContentFilteredTopicPolicy(&policy_);
    }
}

// Copies the reader's announced filter, gives up the reader record, compiles the copy, then takes
// the record again. remoteRW is replaced on the way, so the caller must drop older copies of that
// pointer. A filter that does not compile still returns true and the pair goes on without a
// policy; false means that the record could not be taken again, and remoteRW is then null.
bool CompiledReaderFilter::compile(PRESPsService *me, const PRESPsServiceWriterRW &writer,
                                   const ServiceCursor &readers,
                                   PRESPsServiceRemoteReaderRW *&remoteRW, REDAWorker *worker) {
    const PRESContentFilterProperty &announced = remoteRW->contentFilter;
    // With no announced filter the record is never given up, and remoteRW keeps its value.
    if (announced.filterExpression == nullptr) {
        return true;
    }
    // An announced length of 0 still gets a buffer of one byte, so copy.buffer points at real
    // storage and copy.maximum is at least 1.
    std::vector<char> buffer(announced.length > 0 ? announced.length : 1);
    PRESContentFilterProperty copy{};
    copy.maximum = static_cast<uint32_t>(buffer.size());
    copy.buffer = buffer.data();
    // The copy has to come before finishModify: announced refers into the record's area, which is
    // not held during the compile.
    const bool copied = PRESParticipant_copyContentFilterProperty(&copy, &announced) != 0;
    readers.finishModify();
    // The caller's own pointer is cleared, because it must not be used while the area is given up.
    remoteRW = nullptr;
    const PRESTypePlugin *plugin = writer.typePlugin;
    int reason = PRES_RETURN_OK;
    PRESContentFilteredTopicPolicy policy{};
    // A failed copy skips the compile and ends in the same warning, with reason still
    // PRES_RETURN_OK. A writer without a type plugin compiles with null type arguments.
    if (copied && PRESParticipant_createContentFilteredTopicPolicy(
                      me->parent.participant, &reason, writer.endpoint, &copy, &policy, nullptr,
                      plugin != nullptr ? plugin->typeCode : nullptr,
                      plugin != nullptr ? plugin->outerOperation3 : nullptr, worker)) {
        // A policy that does no filtering is not kept: has_ stays false, and adopt then leaves the
        // match without a policy.
        if (policy.doFilter != 0) {
            policy_ = policy;
            has_ = true;
        }
    } else {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                         "content filter policy: filter %s,compile error = %d\n",
                         copy.filterName != nullptr ? copy.filterName : "", reason);
    }
    remoteRW = readers.modify<PRESPsServiceRemoteReaderRW>(true);
    if (remoteRW == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                          tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER));
        return false;
    }
    return true;
}

// Moves the compiled policy into a pool buffer owned by the match record, replacing what the
// record held. With nothing compiled it just drops the record's old policy. On failure the record
// is unchanged and this object still owns its policy.
bool CompiledReaderFilter::adopt(PRESPsService *me, PRESPsServiceMatchingRW &m) {
    if (!has_) {
        releaseContentFilterPolicy(me, m);
        return true;
    }
    // A missing pool is handled like an exhausted one: held is null and the adoption fails. The
    // buffer is fetched before the old policy is released, so a failure here costs the record
    // nothing.
    REDAFastBufferPool *pool = me->pools[PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY];
    auto *held = pool != nullptr ? static_cast<PRESContentFilteredTopicPolicy *>(
                                       REDAFastBufferPool_getBufferWithSize(pool, -1))
                                 : nullptr;
    if (held == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                          tableName(PRES_PS_SERVICE_TABLE_WRR));
        return false;
    }
    // The old policy must go before m.contentFilterPolicy is overwritten, as that pointer is what
    // the release works from.
    releaseContentFilterPolicy(me, m);
    *held = policy_;
    m.contentFilterPolicy = held;
    filterSetChanged(me);
    // Ownership has moved to the record; were has_ left true, the destructor would finalize a
    // policy that the match still uses.
    has_ = false;
    return true;
}

// Names an endpoint for the logs by the low byte of its object id. Exact values are tried first,
// then the builtin kinds by mask, so 0x8C and 0x8D keep their group names.
const char *matchKindName(uint32_t objectId) {
    const uint32_t k = objectId & 0xFFu;
    switch (k) {
    case 0x02:
        return "keyed user datawriter";
    case 0x03:
        return "unkeyed user datawriter";
    case 0x04:
        return "unkeyed user datareader";
    case 0x07:
        return "keyed user datareader";
    case 0x08:
        return "user publisher";
    case 0x09:
        return "user subscriber";
    case 0x0A:
        return "user topic";
    case 0x8C:
        return "builtin group datawriter";
    case 0x8D:
        return "builtin group datareader";
    default:
        break;
    }
    // The mask clears bits 0x40 and 0x01, so one comparison covers 0x82, 0x83, 0xC2 and 0xC3; for
    // example 0xC3 & 0xBE is 0x82.
    if ((k & 0xBEu) == 0x82u) {
        return "builtin datawriter";
    }
    // Here just bit 0x40 is cleared: 0x84 and 0xC4 meet the first test, 0x87 and 0xC7 the second.
    if ((k & 0xBFu) == 0x84u || (k & 0xBFu) == 0x87u) {
        return "builtin datareader";
    }
    // An unknown kind gives an empty string, not null, as the result is printed with %s.
    return "";
}

// Lays the guid out as four words in the order host, app, instance, object. The array reference in
// the signature makes the compiler reject a destination of another size.
void guidWords(const MIGRtpsGuid &guid, uint32_t (&words)[4]) {
    words[0] = guid.hostId;
    words[1] = guid.appId;
    words[2] = guid.instanceId;
    words[3] = guid.objectId;
}

// Gives -1 when the service has no participant, so that a context can still be built.
int32_t domainIdOf(const PRESPsService *me) {
    return me->parent.participant != nullptr ? me->parent.participant->property.parameter.domainId
                                             : -1;
}

// Puts two entries on the worker's activity context: the local endpoint, then the work on the
// remote one. The entries point at the parameter arrays, which are members so that they outlive
// the constructor. The work format is filled with a guid and then a string, and must take them in
// that order.
LinkContext::LinkContext(REDAWorker *worker, const MIGRtpsGuid &local, const char *entity,
                         const char *topic, const char *type, int32_t domainId,
                         const MIGRtpsGuid &remote, const char *remoteType, const char *work)
    : ContextScope(worker != nullptr ? worker->activityContext : nullptr) {
    // Without a worker or a context nothing is pushed, and the parameter arrays are left unfilled.
    if (context() == nullptr) {
        return;
    }
    guidWords(local, local_);
    guidWords(remote, remote_);
    // The 5 below matches the format's parameters: one guid, three strings and the domain number.
    int count = 0;
    (void)MOXOsapiActivityContext_getParamList(
        localParams_, &count, 5, "%g{Entity=%s,Topic=%s,Type=%s,Domain=%d}",
        static_cast<void *>(local_), entity, topic, type, static_cast<int>(domainId));
    entity_ = {MOX_OSAPI_ACTIVITY_KIND_ENTITY, "%g{Entity=%s,Topic=%s,Type=%s,Domain=%d}",
               localParams_};
    push(&entity_);
    // The count is the position in the list it fills: the work's starts
    // again at 0.
    count = 0;
    (void)MOXOsapiActivityContext_getParamList(remoteParams_, &count, 2, work,
                                               static_cast<void *>(remote_), remoteType);
    work_ = {MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS, work, remoteParams_};
    push(&work_);
}

// Finds the topic/type record behind a local topic. *topicType is written only on success; a topic
// whose reference is not set counts as a failure.
bool localTopicType(PRESParticipant *participant, const REDAWeakReference &topic,
                    REDAWeakReference *topicType, REDAWorker *worker) {
    ServiceCursor cursor(participant->cursors.localTopic[1], "localTopic", worker);
    if (!cursor || !cursor.gotoReference(&topic)) {
        return false;
    }
    // Read without the topic's area, which ranks below the endpoint records
    // the callers hold; the reference changes only when the topic is
    // enabled or deleted.
    constexpr int kOffset =
        static_cast<int>(offsetof(PRESLocalTopicRW, handle) + offsetof(PRESTopic, topicTypeWR));
    REDAWeakReference copy = REDA_WEAK_REFERENCE_INVALID;
    bool copied = false;
    // The copy is made without holding the area and may fail, so it is tried up to four times
    // before the lookup is given up.
    for (int attempt = 0; attempt < 4 && !copied; ++attempt) {
        copied = REDACursor_copyReadWriteArea(cursor.get(), nullptr, &copy,
                                              static_cast<int>(sizeof(copy)), kOffset, 1) != 0;
    }
    // A copy can succeed and still bring an unset reference, so both conditions are needed.
    if (!copied || !pavo::reda::isSet(copy)) {
        return false;
    }
    *topicType = copy;
    return true;
}

namespace {
// {data, ..., matched (slot 3), unmatched (slot 4)}.
void notifyStatusListener(PRESPsService *me, int slot, const MIGRtpsGuid &local,
                          const MIGRtpsGuid &remote, REDAWorker *worker) {
    using Notify = void (*)(void *data, const MIGRtpsGuid *local, const MIGRtpsGuid *remote,
                            REDAWorker *worker);
    // The listener is read as an array of pointers: slot 0 is the data handed back to each
    // callback, the other slots used here are the callbacks.
    auto *const *slots = static_cast<void *const *>(me->statusListener);
    // Endpoints with bit 0x80 in the object id are not reported: a local kind of 0x02 reaches the
    // listener, 0x82 does not. A missing listener or an empty slot is passed over silently.
    if ((local.objectId & 0x80u) != 0 || slots == nullptr || slots[slot] == nullptr) {
        return;
    }
    reinterpret_cast<Notify>(slots[slot])(slots[0], &local, &remote, worker);
}
} // namespace

void notifyStatusListenerMatched(PRESPsService *me, const MIGRtpsGuid &local,
                                 const MIGRtpsGuid &remote, REDAWorker *worker) {
    notifyStatusListener(me, 3, local, remote, worker);
}
void notifyStatusListenerUnmatched(PRESPsService *me, const MIGRtpsGuid &local,
                                   const MIGRtpsGuid &remote, REDAWorker *worker) {
    notifyStatusListener(me, 4, local, remote, worker);
}

namespace {

// Length without the terminator; the name arrays are one char longer.
constexpr int kNameLength = 255;

const char *wrrTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRR);
}

// A local endpoint shares its participant's guid apart from the object id, so the participant's
// guid is copied and that one word replaced.
MIGRtpsGuid localGuidOf(const PRESPsService *me, uint32_t objectId) {
    MIGRtpsGuid guid = *PRESParticipant_getGuidRef(me->parent.participant);
    guid.objectId = objectId;
    return guid;
}

void logMatch(const MIGRtpsGuid &remote, const MIGRtpsGuid &local) {
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MATCH_TEMPLATE,
                     "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) matched with local %s (GUID: "
                     "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                     matchKindName(remote.objectId), remote.hostId, remote.appId, remote.instanceId,
                     remote.objectId, matchKindName(local.objectId), local.hostId, local.appId,
                     local.instanceId, local.objectId);
}

// The user matches the service counts: neither bit 0xC0, no kind 0x3C..0x3F.
bool countedMatch(uint32_t localObjectId) {
    return pavo::pres::isUser(localObjectId);
}

// One pair of a local writer and a remote reader.
class WriterLink {
  public:
    // The writer and reader cursors here come from slot 2, those of WriterWalk from slot 1. The
    // walks call the single link while standing on a record, and a shared slot would mix the two
    // positions.
    WriterLink(PRESPsService *me, REDAWorker *worker)
        : me_(me), worker_(worker), writers_(me->cursors.writer[2], writerTable(), worker),
          readers_(me->cursors.remoteReader[2], remoteReaderTable(), worker),
          matches_(me->cursors.writerMatch[1], wrrTable(), worker),
          filtered_(me->cursors.filteredWriterRemoteReader[0],
                    tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR), worker, true) {}

    // Returns 1 when the pair is linked or needs no link, and 0 on failure; a mismatch is not a
    // failure. Meant for one call per object, as the members keep the state of the pair.
    int run(const REDAWeakReference *writer, const REDAWeakReference *remoteReader);

  private:
    // 1 the pair goes on, 0 it ends with success, -1 with failure.
    int open(const REDAWeakReference *writer, const REDAWeakReference *remoteReader);
    bool readNames();
    bool typesFit();
    int inconsistentTopic();
    PRESPsServiceMatchResult assertMatch();
    PRESPsServiceMatchResult createRecord(const PRESPsServiceMatchingKey &key);
    PRESPsServiceMatchResult checkAndLink(const PRESPsServiceMatchingKey &key);
    void linked();
    void incompatible();
    void undoSecurity();

    PRESPsService *me_;
    REDAWorker *worker_;
    // Declared first of the cursors and so destroyed last of them: match records are guarded by
    // the writer record's area, which this cursor holds.
    ServiceCursor writers_;
    ServiceCursor readers_;
    ServiceCursor matches_;
    ServiceCursor filtered_;
    PRESPsServiceWriterRW *writer_ = nullptr;
    // Null whenever the reader's area is not held: during the filter compile, and after
    // inconsistentTopic or linked has finished the modification.
    PRESPsServiceRemoteReaderRW *remoteRW_ = nullptr;
    const PRESPsServiceRemoteReaderRO *remoteRO_ = nullptr;
    const PRESPsServiceLocalEndpointKey *writerKey_ = nullptr;
    MIGRtpsGuid remoteGuid_{};
    MIGRtpsGuid localGuid_{};
    REDAWeakReference writerRef_{};
    REDAWeakReference remoteRef_{};
    PRESPsServiceMatchingRW *match_ = nullptr;
    REDAWeakReference matchRef_{};
    // Set when the session check reports that it created security state for the pair; undoSecurity
    // does nothing without it.
    bool securityCreated_ = false;
    REDAWeakReference topicType_ = REDA_WEAK_REFERENCE_INVALID;
    // The names the link's activity context shows: copied only for a worker
    // that keeps a context, else empty.
    char topic_[kNameLength + 1];
    char type_[kNameLength + 1];
    char remoteType_[kNameLength + 1];
    CompiledReaderFilter filter_;
};

// Finds both records, takes the writer's area and then the reader's, and fills the members the
// later steps rely on. A record that is gone, or an endpoint no longer in use, ends the pair with
// success; a cursor that does not start or an area that cannot be taken is a failure.
int WriterLink::open(const REDAWeakReference *writer, const REDAWeakReference *remoteReader) {
    if (!writers_ || !readers_.startedAndLocked() || !matches_.startedAndLocked()) {
        return -1;
    }
    if (!writers_.gotoReference(writer)) {
        writers_.logGotoReferenceFailure();
        return 0;
    }
    if (!readers_.gotoReference(remoteReader)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      remoteReaderTable());
        return 0;
    }
    writerRef_ = *writer;
    remoteRef_ = *remoteReader;
    writer_ = writers_.modify<PRESPsServiceWriterRW>(true);
    if (writer_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable());
        return -1;
    }
    // The reference may still lead to a record whose endpoint is detached or not in state 1; such
    // a writer gets no new match.
    if (writer_->endpoint == nullptr || writer_->endpoint->head.entity.state != 1) {
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 0;
    }
    remoteRW_ = readers_.modify<PRESPsServiceRemoteReaderRW>(true);
    if (remoteRW_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteReaderTable());
        return -1;
    }
    // The record can be present although the reader is no longer asserted, so finding it is not
    // enough.
    if (remoteRW_->asserted == 0) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                      remoteReaderTable());
        return 0;
    }
    // Compiled after both liveness checks, so that no work goes into a dead pair, and before
    // typesFit and assertMatch, since the reader's area is given up and taken again inside.
    if (!filter_.compile(me_, *writer_, readers_, remoteRW_, worker_)) {
        return -1;
    }
    writerKey_ = writers_.key<PRESPsServiceLocalEndpointKey>();
    const auto *remoteKey = readers_.key<PRESPsServiceRemoteEndpointKey>();
    remoteRO_ = readers_.readOnly<PRESPsServiceRemoteReaderRO>();
    if (writerKey_ == nullptr || remoteKey == nullptr || remoteRO_ == nullptr) {
        return -1;
    }
    remoteGuid_ = remoteKey->guid;
    // The writer's key has just the object id; the rest of the guid comes from the participant.
    localGuid_ = localGuidOf(me_, writerKey_->objectId);
    return readNames() ? 1 : -1;
}

// Reads the writer's topic/type reference, which typesFit needs for each pair, and copies the
// names only when there is an activity context to show them.
bool WriterLink::readNames() {
    PRESParticipant *participant = me_->parent.participant;
    // Emptied first, because run hands all three to LinkContext even when no name is copied.
    topic_[0] = '\0';
    type_[0] = '\0';
    remoteType_[0] = '\0';
    if (!localTopicType(participant, writer_->endpoint->head.topic, &topicType_, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local topic, type name");
        return false;
    }
    if (worker_ == nullptr || worker_->activityContext == nullptr) {
        return true;
    }
    if (!PRESParticipant_copyStringsFromTopicType(participant, topic_, kNameLength, type_,
                                                  kNameLength, nullptr, &topicType_, nullptr,
                                                  worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local topic, type name");
        return false;
    }
    if (!PRESParticipant_copyStringsFromTopicType(participant, nullptr, 0, remoteType_, kNameLength,
                                                  nullptr, &remoteRO_->remoteTopicType, nullptr,
                                                  worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote topic, type name");
        return false;
    }
    return true;
}

// Compares the endpoint kinds first, then the topics and types. A result of matchTopics other than
// 1, an error included, counts as no fit, and run then raises the inconsistent topic count.
bool WriterLink::typesFit() {
    if (!kindsFit(writerKey_->objectId, remoteGuid_.objectId)) {
        return false;
    }
    // Starts zeroed and is filled from the writer together with the reader's vendor and type
    // consistency, so the assignability rules are specific to the pair.
    MOXCdrTypeObjectAssignabilityProperty options{};
    (void)PRESPsServiceWriterRW_getTypeObjectAssignabilityProperty(
        writer_, &options, remoteRO_->vendorId, &remoteRO_->typeConsistency);
    return PRESPsService_matchTopics(me_, remoteRO_, &remoteRW_->typeObject, &topicType_,
                                     &writer_->typeObject, &remoteRO_->typeConsistency, &options, 0,
                                     nullptr, nullptr, worker_) == 1;
}

// The reader's area is given up before the participant is called to count on the topic. A mismatch
// is an ordinary outcome and returns 1; 0 means that the count could not be raised.
int WriterLink::inconsistentTopic() {
    readers_.finishModify();
    remoteRW_ = nullptr;
    if (!PRESParticipant_incrementInconsistentTopicCount(me_->parent.participant,
                                                         &writer_->endpoint->head.topic, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "increment inconsistent topic count");
        return 0;
    }
    return 1;
}

// Makes and indexes the match record and sets its starting values. On MATCH_COMPATIBLE the record
// is still being modified, and assertMatch finishes that; on other results no modification is left
// open. The caller has already checked that the key has no record.
PRESPsServiceMatchResult WriterLink::createRecord(const PRESPsServiceMatchingKey &key) {
    const bool counted = countedMatch(key.localObjectId);
    // A negative limit means none, and 0 refuses the first user match. With a limit of 2 and a
    // count of 2 the third is refused. Matches that are not counted pass whatever the count is.
    if (counted && me_->userWriterMatchLimit >= 0 &&
        me_->userWriterMatchCount >= me_->userWriterMatchLimit) {
        // The flag lets a writer at its limit warn once, not again for each further reader.
        if (writer_->matchLimitWarned == 0) {
            writer_->matchLimitWarned = 1;
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                             "Writer 0x%08X: the limit of %d user writer matches is reached.\n",
                             key.localObjectId, static_cast<int>(me_->userWriterMatchLimit));
        }
        return PRES_PS_SERVICE_MATCH_LIMIT_REACHED;
    }
    const PRESPsServiceMatchingRO ro{writerRef_, remoteRef_, 0};
    int existed = 0;
    // The record is created under the writer record's area, which open has already taken, so that
    // one area covers the writer and its matches.
    match_ = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_assertAndModifyReadWriteArea(matches_.get(), nullptr, &existed, &matchRef_, &key,
                                                &ro, REDACursor_getRecordEAFnc(writers_.get())));
    if (match_ == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, wrrTable());
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    // A record the writer's walks could not find is taken back.
    if (!indexWriterMatch(me_, key, matchRef_, match_)) {
        matches_.finishModify();
        match_ = nullptr;
        // Just a record made by this call is removed; one that existed before stays.
        if (existed == 0) {
            (void)REDACursor_removeRecord(matches_.get(), nullptr, nullptr);
        }
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    // Raised only once the record exists and is indexed, so a failed creation does not use up the
    // limit. The count covers records, including those that later prove incompatible.
    if (counted) {
        ++me_->userWriterMatchCount;
    }
    PRESPsServiceMatchingRW &m = *match_;
    m.channelFilterStatus = PRESLocatorFilterMatchStatusSeq{};
    // The record starts as neither compatible, linked nor alive; checkAndLink raises these marks
    // as its steps succeed, so an early return leaves a record that claims nothing.
    m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
    m.isCompatible = 0;
    m.linkedServices = 0;
    m.isLinked = 0;
    m.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
    // Must be null before adopt runs, which passes the record to releaseContentFilterPolicy before
    // storing its own policy.
    m.contentFilterPolicy = nullptr;
    m.remoteAckKind = remoteRO_->reliability.acknowledgmentKind;
    std::memset(m.remoteDurableSubscription, 0, sizeof(m.remoteDurableSubscription));
    m.lastSentSn = REDASequenceNumber{0, 0};
    return PRES_PS_SERVICE_MATCH_COMPATIBLE;
}

// Runs the endpoint check, the session check, the filter adoption and the link state in that
// order, each needing the one before. Failures after the marking put isCompatible back to 0. The
// record stays in the table whatever the result.
PRESPsServiceMatchResult WriterLink::checkAndLink(const PRESPsServiceMatchingKey &key) {
    PRESPsServiceMatchingRW &m = *match_;
    // Filled by the endpoint check and passed on to the session check and the link state, which is
    // why it lives across all three.
    int channelResult = CHANNEL_FILTER_NO_CHANNELS;
    int32_t remoteCompatibility = 0;
    const int check = PRESPsService_checkEndpointCompatibility(
        me_, &channelResult, &remoteCompatibility, &m.channelFilterStatus, writer_, &remoteGuid_,
        remoteRO_, remoteRW_, worker_);
    if (check != PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        m.isCompatible = 0;
        if (check == PRES_PS_SERVICE_MATCH_ERROR) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "check local writer to remote reader compatibility");
        }
        // The verdict goes back to run unchanged. Only an error is logged here, since an
        // incompatible pair is reported through the writer's status.
        return static_cast<PRESPsServiceMatchResult>(check);
    }
    int asserted = 0;
    const int session = PRESPsService_checkSessionCompatibility(
        me_, &asserted, writer_, remoteRO_, &key, writer_->writePath.sessionCount, &m, &matchRef_,
        channelResult, &m.channelFilterStatus, worker_);
    // Noted before the verdict is looked at: an error in this check or in a later step must still
    // let undoSecurity take the security state back.
    securityCreated_ = asserted != 0;
    if (session != PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        m.isCompatible = 0;
        if (session == PRES_PS_SERVICE_MATCH_ERROR) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "check session compatibility");
        }
        return static_cast<PRESPsServiceMatchResult>(session);
    }
    // Set ahead of the last two steps, as the link state is asserted on a record already marked
    // compatible; both failure paths below clear it again.
    m.isCompatible = 1;
    if (!filter_.adopt(me_, m)) {
        m.isCompatible = 0;
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    // The filtered-match cursor is optional: if it did not start, null is passed and linking goes
    // on.
    if (!PRESPsService_assertCompatibleLocalWriterRemoteReaderMatchLinkState(
            me_, writerKey_, &remoteGuid_, writer_, REDACursor_getRecordEAFnc(writers_.get()),
            remoteRO_, remoteRW_, &remoteRef_, &m, &matchRef_,
            filtered_ ? filtered_.get() : nullptr, nullptr, channelResult, remoteCompatibility,
            worker_)) {
        m.isCompatible = 0;
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                          "compatible local writer remote reader link state");
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    // Set last, so a record is marked alive and linked only when its link state is in place.
    m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
    m.isLinked = 1;
    return PRES_PS_SERVICE_MATCH_COMPATIBLE;
}

// Links a pair at most once while its record exists. A record found under the key ends the
// attempt, whether it was compatible or not, and nothing in it is changed or checked again.
PRESPsServiceMatchResult WriterLink::assertMatch() {
    const PRESPsServiceMatchingKey key{remoteGuid_, writerKey_->objectId};
    if (matches_.gotoKey(&key)) {
        return PRES_PS_SERVICE_MATCH_ALREADY_LINKED;
    }
    const PRESPsServiceMatchResult created = createRecord(key);
    if (created != PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        return created;
    }
    const PRESPsServiceMatchResult result = checkAndLink(key);
    // Closes the modification that createRecord left open, for good and bad results alike. The
    // cursor stays on the record, which undoSecurity may still need.
    matches_.finishModify();
    return result;
}

// Tells of a new match: writer liveliness, log, status listener, then the topic queries. The
// reader's area is given up before any of these calls.
void WriterLink::linked() {
    // Copied out while the area is still held, because the topic query call at the end needs the
    // value after remoteRW_ is gone.
    const uint64_t synchronization = remoteRW_ != nullptr ? remoteRW_->announcedWord64 : 0;
    readers_.finishModify();
    const int reliableReader = remoteRO_->reliability.kind == 2 ? 1 : 0;
    remoteRW_ = nullptr;
    PRESPsService_changeWriterLivelinessStatus(me_, writer_, &remoteGuid_, reliableReader,
                                               PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
    logMatch(remoteGuid_, localGuid_);
    notifyStatusListenerMatched(me_, localGuid_, remoteGuid_, worker_);
    PRESPsService_dispatchTopicQueriesOnNewMatch(me_, writers_.get(), writer_, &remoteGuid_,
                                                 &synchronization, worker_);
}

// The record with isCompatible 0 stays in the table, so a second attempt ends as already linked
// and does not raise the status again.
void WriterLink::incompatible() {
    deliverOfferedIncompatibleQos(me_, writer_, worker_);
}

// Runs after assertMatch finished its modification of the match record:
// match_ still names the record, which no failing path removes, while
// matches_ stays started, and the record's area is the writer record's,
// which writers_ holds until the link ends.
void WriterLink::undoSecurity() {
    if (!securityCreated_ || match_ == nullptr) {
        return;
    }
    // A failure is logged and goes no further, as run is already returning failure for the pair.
    if (!PRESPsService_removeMatchSecurity(me_, &localGuid_, &remoteGuid_, match_,
                                           writer_->writePath.sessionCount, 1, worker_)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X), which was a "
                                  "security match for remote %s (GUID: "
                                  "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                                  "DW", localGuid_.hostId, localGuid_.appId, localGuid_.instanceId,
                                  localGuid_.objectId, "DR", remoteGuid_.hostId, remoteGuid_.appId,
                                  remoteGuid_.instanceId, remoteGuid_.objectId);
    }
}

// Drives one pair from open to its outcome. Incompatible, limited and already linked pairs return
// 1, so the table walks carry on with the next one; only real failures return 0 and stop them.
int WriterLink::run(const REDAWeakReference *writer, const REDAWeakReference *remoteReader) {
    const int opened = open(writer, remoteReader);
    if (opened <= 0) {
        // Turns open's three-way result into the caller's two: 0, a pair that has ended quietly,
        // becomes 1, and -1 becomes 0.
        return opened == 0 ? 1 : 0;
    }
    // Built after open, which reads the names it shows, and before typesFit, so that the checks
    // and notifications below run inside the context.
    LinkContext context(worker_, localGuid_, "DW", topic_, type_, domainIdOf(me_), remoteGuid_,
                        remoteType_);
    if (!typesFit()) {
        return inconsistentTopic();
    }
    const PRESPsServiceMatchResult result = assertMatch();
    switch (result) {
    case PRES_PS_SERVICE_MATCH_COMPATIBLE:
        linked();
        return 1;
    case PRES_PS_SERVICE_MATCH_INCOMPATIBLE:
        incompatible();
        return 1;
    // These three outcomes change nothing worth telling, so neither a status nor a listener is
    // triggered.
    case PRES_PS_SERVICE_MATCH_LIMIT_REACHED:
    case PRES_PS_SERVICE_MATCH_ALREADY_LINKED:
    case PRES_PS_SERVICE_MATCH_NOT_MATCHED:
        return 1;
    case PRES_PS_SERVICE_MATCH_ERROR:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "link local writer to reader");
        break;
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd,
                          "retcode for PRESPsService_assertLocalWriterRemoteReaderMatch ",
                          static_cast<int>(result));
        break;
    }
    // Reached only by the error and unexpected results, after assertMatch has closed the record's
    // modification.
    undoSecurity();
    return 0;
}

void logLinkFailure(const MIGRtpsGuid &local, const MIGRtpsGuid &remote) {
    PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_LINK_FAILURE_xxxxxxxxs, local.hostId,
                      local.appId, local.instanceId, local.objectId, remote.hostId, remote.appId,
                      remote.instanceId, remote.objectId,
                      "failed to link local writer to remote reader");
}

// The batched walks' cursors: the local writer table, then the remote
// reader table, both locked.
struct WriterWalk {
    ServiceCursor writers;
    ServiceCursor readers;
    WriterWalk(PRESPsService *me, REDAWorker *worker)
        : writers(me->cursors.writer[1], writerTable(), worker),
          readers(me->cursors.remoteReader[1], remoteReaderTable(), worker) {}
    // Has to be checked before either cursor is used.
    bool ready() const { return writers.startedAndLocked() && readers.startedAndLocked(); }
};

// The topic name of a topic/type record, as the string reference the
// writer records keep: read once for a walk, whose comparisons are then of
// references only. The table is not locked, as for the name comparison.
bool topicNameOf(PRESParticipant *participant, const REDAWeakReference &topicType,
                 REDAWeakReference *name, REDAWorker *worker) {
    ServiceCursor cursor(participant->cursors.topicType[0], "topicType", worker);
    // An unset reference is turned away before the lookup, and *name is left untouched on each
    // failing path.
    if (!cursor || !pavo::reda::isSet(topicType) || !cursor.gotoReference(&topicType)) {
        return false;
    }
    const auto *key = cursor.key<PRESTopicTypeKey>();
    if (key == nullptr) {
        return false;
    }
    *name = key->topicStringWR;
    return true;
}

} // namespace
} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Just stores the values. The writer limit is compared when a new match record is made, so
// lowering it under the current count removes no match, and a negative value lifts it.
void PRESPsService_setUserMatchLimits(PRESPsService *service, int32_t writerMatchLimit,
                                      int32_t readerMatchLimit) {
    if (service != nullptr) {
        service->userWriterMatchLimit = writerMatchLimit;
        service->userReaderMatchLimit = readerMatchLimit;
    }
}

// Links one pair; the table walks below use it too. The cursors and areas belong to the local link
// object and last for this call.
int PRESPsService_linkLocalWriterToRemoteReader(PRESPsService *service,
                                                const REDAWeakReference *writer,
                                                const REDAWeakReference *remoteReader,
                                                REDAWorker *worker) {
    if (service == nullptr || writer == nullptr || remoteReader == nullptr) {
        return 0;
    }
    WriterLink link(service, worker);
    return link.run(writer, remoteReader);
}

// Links one writer with the remote readers of its topic by walking the whole reader table. A
// writer that is gone or does not take part returns 1. The first failing pair ends the walk with
// 0, and the links made before it stay.
int PRESPsService_linkLocalWriterToRemoteReaders(PRESPsService *service,
                                                 const REDAWeakReference *writer,
                                                 REDAWorker *worker) {
    if (service == nullptr || writer == nullptr) {
        return 0;
    }
    WriterWalk walk(service, worker);
    if (!walk.ready()) {
        return 0;
    }
    if (!walk.writers.gotoReference(writer)) {
        // A writer deleted before its deferred walk ran: nothing to link.
        walk.writers.reportGotoReferenceFailure(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    const auto *key = walk.writers.key<PRESPsServiceLocalEndpointKey>();
    const auto *ro = walk.writers.readOnly<PRESPsServiceWriterRO>();
    if (key == nullptr || ro == nullptr) {
        return 0;
    }
    auto *rw = walk.writers.modify<PRESPsServiceWriterRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable());
        return 0;
    }
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 1;
    }
    // A pending deadline update is applied before any reader is linked. The flag is cleared only
    // on success, so a failed update is still pending at the next call.
    if (rw->deadlineUpdate != 0) {
        if (!PRESPsService_updateDeadline(service, rw, 2, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        rw->deadlineUpdate = 0;
    }
    // Without this bit the writer is not walked; the deadline update above has been done all the
    // same.
    if ((ro->kindMask & 0x1u) == 0) {
        return 1;
    }
    const REDAWeakReference topic = rw->endpoint->head.topic;
    const MIGRtpsGuid local = rw->endpoint->head.entity.guid;
    PRESParticipant *participant = service->parent.participant;
    REDACursor_gotoTopFnc(walk.readers.get());
    while (walk.readers.gotoNext()) {
        const auto *readerRO = walk.readers.readOnly<PRESPsServiceRemoteReaderRO>();
        const auto *readerKey = walk.readers.key<PRESPsServiceRemoteEndpointKey>();
        if (readerRO == nullptr || readerKey == nullptr) {
            return 0;
        }
        // The writer's stored topic name reference spares a lookup where it is set; otherwise null
        // is passed and the comparison has the topic reference to go by.
        const REDAWeakReference *topicString =
            pavo::reda::isSet(ro->topicKey[0]) ? &ro->topicKey[0] : nullptr;
        // Any result but 1 skips the reader, so a name that could not be compared is treated as
        // another topic.
        if (PRESParticipant_equalTopicName(participant, &readerRO->remoteTopicType, nullptr, &topic,
                                           topicString, nullptr, worker) != 1) {
            continue;
        }
        REDAWeakReference reader{};
        // The single link finds its records with its own cursors, so it needs a reference and not
        // this cursor's position.
        if (!walk.readers.weakReference(&reader)) {
            return 0;
        }
        if (!PRESPsService_linkLocalWriterToRemoteReader(service, writer, &reader, worker)) {
            logLinkFailure(local, readerKey->guid);
            return 0;
        }
    }
    return 1;
}

// The opposite direction: links one remote reader with the local writers of its topic, taken from
// the topic index in batches. A reader that is gone or whose topic name cannot be found returns 1;
// the first failing pair returns 0.
int PRESPsService_linkRemoteReaderToLocalWriters(PRESPsService *service,
                                                 const REDAWeakReference *remoteReader,
                                                 REDAWorker *worker) {
    if (service == nullptr || remoteReader == nullptr) {
        return 0;
    }
    WriterWalk walk(service, worker);
    if (!walk.ready()) {
        return 0;
    }
    if (!walk.readers.gotoReference(remoteReader)) {
        walk.readers.reportGotoReferenceFailure(MOX_LOG_BIT_REMOTE);
        return 1;
    }
    int32_t asserted = 0;
    // Copies just this one field, so the walk itself keeps no modification of the reader record
    // open while each link takes and gives up that area.
    if (!REDACursor_copyReadWriteArea(
            walk.readers.get(), nullptr, &asserted, static_cast<int>(sizeof(asserted)),
            static_cast<int>(offsetof(PRESPsServiceRemoteReaderRW, asserted)), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, remoteReaderTable());
        return 0;
    }
    if (asserted == 0) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                      remoteReaderTable());
        return 1;
    }
    const auto *readerKey = walk.readers.key<PRESPsServiceRemoteEndpointKey>();
    const auto *readerRO = walk.readers.readOnly<PRESPsServiceRemoteReaderRO>();
    if (readerKey == nullptr || readerRO == nullptr) {
        return 0;
    }
    const MIGRtpsGuid remote = readerKey->guid;
    PRESParticipant *participant = service->parent.participant;
    REDAWeakReference readerTopic = REDA_WEAK_REFERENCE_INVALID;
    if (!topicNameOf(participant, readerRO->remoteTopicType, &readerTopic, worker)) {
        // No writer's topic name can compare equal to it.
        PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, "topicType");
        return 1;
    }
    // The writers of the reader's topic only, as the table walk would meet
    // them; a batch is copied out before any of it is linked, as a link may
    // change the index.
    constexpr int kBatch = 16;
    WriterTopicEntry batch[kBatch];
    WriterTopicEntry last{};
    const WriterTopicEntry *after = nullptr;
    // A full batch may have more behind it, a short one is the last. With 40 writers the calls
    // give 16, 16 and 8; with 32 they give 16, 16 and 0.
    for (;;) {
        const int n = writerTopicEntries(service, readerTopic, after, batch, kBatch);
        for (int i = 0; i < n; ++i) {
            // An entry whose writer went is no failure: the writer is gone.
            if (!walk.writers.gotoReference(&batch[i].record)) {
                continue;
            }
            const auto *key = walk.writers.key<PRESPsServiceLocalEndpointKey>();
            const auto *ro = walk.writers.readOnly<PRESPsServiceWriterRO>();
            if (key == nullptr || ro == nullptr) {
                return 0;
            }
            // The stateless writer is let through by its object id even when its mask lacks the
            // bit.
            if ((ro->kindMask & 0x1u) == 0 && key->objectId != kStatelessWriterOid) {
                continue;
            }
            // The entries are copies taken before the batch was linked, so the record itself is
            // asked whether it still has the reader's topic.
            if (!pavo::reda::sameSlot(ro->topicKey[0], readerTopic)) {
                continue;
            }
            if (!PRESPsService_linkLocalWriterToRemoteReader(service, &batch[i].record,
                                                             remoteReader, worker)) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_FAILED_TO_LINK_TEMPLATE,
                    "writer 0x%08X to remote reader 0x%08X,0x%08X,0x%08X:0x%08X", key->objectId,
                    remote.hostId, remote.appId, remote.instanceId, remote.objectId);
                return 0;
            }
        }
        if (n < kBatch) {
            break;
        }
        // Kept outside the batch, since the next call overwrites batch while reading the position
        // that after points at.
        last = batch[kBatch - 1];
        after = &last;
    }
    return 1;
}

} // extern "C"
