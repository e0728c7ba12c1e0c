// Changes of the property of a local writer or reader: what may change is
// stored in the endpoint's record, pushed into the history driver or the
// reader queue, the conditions and the communication services, and the
// changed endpoint is announced to discovery and to the service's own
// matching. Refusals happen before anything is written; a failure after the
// record took the new values does not roll them back.
#include <cstdio>
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceReaderI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_srReaderService.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_property.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_log.h"

namespace pavo::pres::psService {

// The reader's locators and settings of its communication-service record.
bool fillReaderServiceLocators(PRESParticipant *participant, const PRESPsServiceReaderRW &rw,
                               uint32_t objectId, COMMENDSrReaderServiceReaderProperty &p,
                               REDAWorker *worker) {
    // The callers in this file run setDefault on the enclosing service property first. This
    // function then overwrites the settings, text and locators in p and leaves the rest at the
    // defaults.
    p.transportPriority = rw.commSettingsWord;
    // The memcpy takes the whole source array, not just the used part of the text, so the build
    // must stop if the destination ever becomes smaller than the settings text size.
    static_assert(sizeof(p.aliasList.value) >= PRES_PS_SERVICE_COMM_SETTINGS_TEXT_SIZE);
    std::memcpy(p.aliasList.value, rw.commSettingsText, sizeof(rw.commSettingsText));
    // An own list with no entries is handed over as a null pointer rather than as an empty policy.
    // The participant's property goes along in either case. The multicast call below passes the
    // reader's list as it is, empty or not.
    const PRESLocatorQosPolicy *own = &rw.unicastLocators.policy;
    if (!PRESParticipant_fillLocalEndpointLocator(
            participant, &p.unicastLocatorCount, p.unicastLocators, own->count > 0 ? own : nullptr,
            &rw.dataRepresentation, objectId, PRES_ENDPOINT_LOCATOR_UNICAST, &participant->property,
            worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "fillEndpointLocator (unicast)");
        return false;
    }
    if (!PRESParticipant_fillLocalEndpointLocator(
            participant, &p.multicastLocatorCount, p.multicastLocators, &rw.multicastLocators,
            &rw.dataRepresentation, objectId, PRES_ENDPOINT_LOCATOR_MULTICAST,
            &participant->property, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "fillEndpointLocator (multicast)");
        return false;
    }
    // Both property lists are passed, the reader's own and the participant's, and the result goes
    // into the same p that received the locators.
    PRESLocalEndpoint_getLossPercentage(&rw.property.properties, participantProperties(participant),
                                        &p, objectId, worker);
    return true;
}

namespace {

// Compared with entity.state. An endpoint in any other state gets its new values stored but is
// neither pushed to a communication service nor announced.
constexpr int32_t kEnabled = 1;
// Bits of the read-only kindMask. The first decides whether a change posts the modify event and
// may assert the endpoint to its own service. The second selects the anonymous communication
// service, for writers ahead of every other check.
constexpr uint16_t kMatchingBit = 0x1;
constexpr uint16_t kAnonymousBit = 0x2;
// Values stored in the writer's watermarkState. They are separate from the entry indexes below: a
// high crossing is state 2 but is counted in entry 3.
constexpr int32_t kLowCrossed = 1, kHighCrossed = 2;
// Indexes into reliableCache.entries, also written to lastReportedKind, so a reader of the status
// can find the entry that moved last.
constexpr int32_t kLowWatermarkEntry = 2, kHighWatermarkEntry = 3;
constexpr const char *kTurboMode = "dds.data_writer.enable_turbo_mode";
constexpr const char *kSuppressAppAck = "dds.data_writer.suppress_appack";
constexpr const char *kConsistencyText =
    "Cannot update Instance State Consistency Kind QoS before enabling the entity";

// Looks only at the low six bits, so the two top bits of the kind byte do not matter. An object id
// ending in 0xC2 gives 0xC2 & 0x3F = 0x02 and is taken as a writer, just like one ending in 0x02.
bool isChangeWriterKind(uint32_t objectId) {
    const uint32_t k = objectId & 0x3Fu;
    return k == 0x02 || k == 0x03 || k == 0x0C;
}
// The same masking as for writers. The two kind sets are disjoint, so an id that fails both tests
// belongs to no endpoint whose property can be changed here.
bool isChangeReaderKind(uint32_t objectId) {
    const uint32_t k = objectId & 0x3Fu;
    return k == 0x04 || k == 0x07 || k == 0x0D || k == 0x3C || k == 0x3D;
}
// Exact comparison of both fields, with no tolerance: a difference of one fraction unit already
// counts as a change.
bool sameTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

void refuse(int *failReason) {
    // Replaces the general error that PRESPsService_setLocalEndpointProperty preset, so the caller
    // can tell a refused policy from a failure. The caller of this function still has to return
    // failure itself.
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_IMMUTABLE_POLICY;
    }
}

// Needs both bits at once: a mask of 0x80000040 gives 1, while 0x40 or 0x80000000 alone gives 0.
// The mask is copied out of the first four bytes of the attributes, which avoids reading them
// through a pointer of another type.
int protectedLiveliness(const PRESLocalEndpoint &e) {
    uint32_t mask = 0;
    std::memcpy(&mask, e.securityAttributes, sizeof(mask));
    return (mask & 0x80000000u) != 0 && (mask & 0x40u) != 0 ? 1 : 0;
}
// The whole mask, unlike protectedLiveliness, which tests two of its bits. It is handed to the
// configuration listener. Callers read it before they release the record.
uint32_t securityMaskOf(const PRESLocalEndpoint &e) {
    uint32_t mask = 0;
    std::memcpy(&mask, e.securityAttributes, sizeof(mask));
    return mask;
}

// The pools and limits of the variable-size members, by kind.
struct EndpointPools {
    // The pool pointers are borrowed from the service and not freed here. Both buffers() methods
    // fill this struct by position, so a new or moved member must be matched in both lists.
    REDAFastBufferPool *userData;
    REDAFastBufferPool *property;
    REDAFastBufferPool *endpointGroup;
    REDAFastBufferPool *name;
    int32_t propertyCount;
    int32_t propertyLength;
    const char *table;
};

// Gives every variable-size member of the record a buffer when the
// property has it and the record none, and takes it back when the
// property has none and the record one.
// A refused change leaves no name buffer behind in a record that had none:
// the record reads back as before.
void returnNamesTaken(REDAFastBufferPool *pool, PRESEntityNameQosPolicy &name,
                      const PRESEntityNameQosPolicy &before) {
    // The earlier state is a plain copy of the two pointers. If name was null before and roleName
    // was not, a failed change returns only the name buffer. The buffer roleName already had
    // belongs to the record and stays.
    for (auto [slot, had] :
         {std::pair{&name.name, before.name}, std::pair{&name.roleName, before.roleName}}) {
        if (had == nullptr && *slot != nullptr) {
            REDAFastBufferPool_returnBuffer(pool, *slot);
            *slot = nullptr;
        }
    }
}

// Settles only whether each buffer exists; the contents are written later by the record's
// copyFromProperty. Members that both sides have, or both lack, are left alone. For the sequences,
// "the property has it" means a nonzero length, while "the record has it" means a non-null buffer.
bool prepareBuffers(PRESPsService *me, const EndpointPools &pools, PRESSequenceOctet &userData,
                    const PRESSequenceOctet &newUserData, PRESPropertyQosPolicy &property,
                    const PRESPropertyQosPolicy &newProperty, PRESSequenceEndpointGroup &groups,
                    const PRESSequenceEndpointGroup &newGroups, PRESEntityNameQosPolicy &name,
                    const PRESEntityNameQosPolicy &newName) {
    const PRESPsServiceResourceProperty &res = me->resources;
    // Taking and returning exclude each other, because one needs a nonzero new length and the
    // other a zero one. With 10 new bytes and no buffer, one is taken. With 0 new bytes and a
    // buffer, it goes back to the same pool.
    if (newUserData.length != 0 && userData.buffer == nullptr &&
        !PRESParticipant_getBufferForSequenceOctet(&userData, pools.userData)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, pools.table);
        return false;
    }
    if (newUserData.length == 0 && userData.buffer != nullptr) {
        PRESParticipant_returnBufferFromSequenceOctet(&userData, pools.userData);
    }
    // The count and length limits come from the service's resource settings for this endpoint
    // kind, so they must match the pool the buffer is taken from.
    if (newProperty.properties.length != 0 && property.properties.properties == nullptr &&
        !PRESParticipant_getBufferForSequenceProperty(pools.propertyCount, pools.propertyLength,
                                                      &property, pools.property)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "property");
        return false;
    }
    if (newProperty.properties.length == 0 && property.properties.properties != nullptr &&
        !PRESParticipant_returnPropertyQosBuffer(pools.property, &property)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "property");
        return false;
    }
    // The group limits are shared by writers and readers and so come straight from the service.
    // Only the pool differs by kind.
    if (newGroups.length != 0 && groups.buffer == nullptr &&
        !PRESParticipant_getBufferForSequenceEndpointGroup(res.endpointGroupMaxCount,
                                                           res.endpointGroupRoleNameMaxLength,
                                                           &groups, pools.endpointGroup)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, pools.table);
        return false;
    }
    if (newGroups.length == 0 && groups.buffer != nullptr) {
        PRESParticipant_returnBufferFromSequenceEndpointGroup(&groups, pools.endpointGroup);
    }
    // For names presence is a non-null pointer, not a length: an empty but non-null string still
    // takes a buffer. Name and role name share one pool and are decided independently of each
    // other.
    for (auto [text, slot] :
         {std::pair{newName.name, &name.name}, std::pair{newName.roleName, &name.roleName}}) {
        if (text != nullptr && *slot == nullptr) {
            *slot = takeEmptyName(pools.name);
            if (*slot == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, pools.table);
                return false;
            }
        } else if (text == nullptr && *slot != nullptr) {
            REDAFastBufferPool_returnBuffer(pools.name, *slot);
            *slot = nullptr;
        }
    }
    return true;
}

// The announcement's topic data, names and partition, shared by writers
// and readers.
struct AnnouncedStrings {
    // Zero-filled, so the buffers are terminated strings even when nothing is copied into them, as
    // happens to partitionText for a group without a partition.
    char topicName[PRES_PS_ANNOUNCED_NAME_SIZE] = {};
    char typeName[PRES_PS_ANNOUNCED_NAME_SIZE] = {};
    char partitionText[PRES_PS_ANNOUNCED_NAME_SIZE] = {};
    PRESSequenceOctet topicData{};
    // Points into this same object. A member-wise copy or move would leave the sequence pointing
    // at the old object's text, so this struct has to stay where it was built. The announcements
    // below rebuild the sequence over their own buffer for the same reason.
    PRESSequenceString partition{PRES_PS_ANNOUNCED_NAME_SIZE, 0, partitionText};
    KeptTopicData topicDataCopy; // the bytes topicData points to
};

// Fills out from the topic type, the topic and the group's partition, in that order, and stops at
// the first failure. The type reference is resolved into a local variable, so the endpoint's
// record is not changed by the lookup.
bool fillAnnouncedStrings(PRESParticipant *participant, PRESLocalEndpoint &e,
                          const REDAWeakReference &partition, AnnouncedStrings &out,
                          REDAWorker *worker) {
    // A reader's record keeps no topic type: it is looked up by its topic.
    REDAWeakReference topicType = e.head.topicType;
    // The lookup runs only when the record has no topic type reference. Either way, the second
    // call then reads both names through the resolved reference, at most 255 characters each.
    if ((!pavo::reda::isSet(topicType) &&
         !PRESParticipant_getTopicTypeWR(participant, &topicType, &e.head.topic, worker)) ||
        !PRESParticipant_copyStringsFromTopicType(participant, out.topicName, 255, out.typeName,
                                                  255, nullptr, &topicType, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getType/TopicName");
        return false;
    }
    // The bytes are held by topicDataCopy inside out, and out.topicData only refers to them.
    // Whatever copies topicData must not outlive out.
    if (!out.topicDataCopy.fetch(participant, e.head.topic, &out.topicData, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "get topicData");
        return false;
    }
    // A group without a partition reference is not an error: the sequence keeps its initial length
    // of 0.
    if (pavo::reda::isSet(partition) &&
        !PRESQosTable_copyPartitionString(participant, &out.partition, &partition, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy partition");
        return false;
    }
    return true;
}

// The "SET PROPERTY" (or "NOTIFY CFT") event that brings the service's own
// matching up to date with the changed endpoint (and does a reader's other
// work of readerWork).
void postModifyEvent(PRESPsService *me, const REDAWeakReference &self, uint32_t objectId,
                     const char *activity, uint32_t readerWork = 0) {
    // The event carries a weak reference and the object id, not a pointer into the record, so the
    // record can be released before the event is handled. The post's result is dropped: the record
    // already has the new values, and the change counts as done.
    const EndpointEventStorage storage{self, objectId, readerWork};
    (void)postServiceEvent(me, kModifyLocalEndpointListener, MOX_NTP_TIME_ZERO, &storage,
                           sizeof(storage), 0, activity);
}

// Every caller releases the endpoint's record first, so the callback does not run while this
// change holds the record's area. That is also why the guid and security mask arrive as separate
// values.
void tellConfigListener(PRESPsService *me, const MIGRtpsGuid &guid, const void *announcement,
                        uint32_t securityMask, REDAWorker *worker) {
    auto *listener =
        static_cast<PRESLocalEndpointConfigListener *>(me->localEndpointConfigListener);
    // Both the listener and its callback are optional; lacking either, the change goes on
    // silently. The callback's result is not used.
    if (listener == nullptr || listener->onAfterLocalEndpointPropertyChanged == nullptr) {
        return;
    }
    const PRESLocalEndpointConfigEvent event{announcement, securityMask};
    (void)listener->onAfterLocalEndpointPropertyChanged(listener, &guid, &event, worker);
}

// Presents the changed endpoint to its own service as if it were a remote one, using the data
// prepared while the record was open. The callers do not look at the outcome: it shows only in the
// log and the fail reason.
void assertSelf(PRESPsService *me, const MIGRtpsGuid &guid, const void *data, int *failReason,
                REDAWorker *worker) {
    // The assertion needs somewhere to write a reason even when the caller passed none, because
    // PRES_RETURN_IGNORED is told from a real failure by that value alone and is not logged.
    int reason = PRES_RETURN_ERROR;
    int *out = failReason != nullptr ? failReason : &reason;
    if (!PRESPsService_assertRemoteEndpointEx(&me->parent, out, &guid, data, 1, 0, worker) &&
        *out != PRES_RETURN_IGNORED) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "remote endpoint");
    }
}

// The endpoint's and its group's records, reached without locking the
// tables, and released when the scope ends.
class EndpointRecords {
  public:
    // The writer flag picks the tables, and with them the record types that ro(), rw() and
    // groupRW() must later be asked for. self_ is a copy, so the reference stays valid however
    // long this object lives.
    EndpointRecords(PRESPsService *me, bool writer, const REDAWeakReference &self,
                    REDAWorker *worker)
        : t_(groupTable(me, writer)), endpoint_(t_.endpointCursors[0], t_.endpointName(), worker),
          group_(t_.cursors[0], t_.name(), worker), self_(self) {}
    // The destructor finishes the held areas and cursors; a copy would finish them a second time.
    EndpointRecords(const EndpointRecords &) = delete;
    EndpointRecords &operator=(const EndpointRecords &) = delete;
    ~EndpointRecords() { finish(); }

    // The endpoint's record and areas; false after its log line (none for
    // an endpoint that went away when goneIsQuiet).
    bool open(bool goneIsQuiet = false) {
        // Either cursor may have failed to start in the constructor, which cannot report it. This
        // is the first place where that becomes a failure.
        if (!endpoint_ || !group_) {
            return false;
        }
        // A weak reference may point to a record that has been removed meanwhile. For a caller
        // with goneIsQuiet that is an expected outcome, so only the log line is left out and the
        // result is still false.
        if (!endpoint_.gotoReference(&self_)) {
            if (!goneIsQuiet) {
                endpoint_.logGotoReferenceFailure();
            }
            return false;
        }
        ro_ = REDACursor_getReadOnlyAreaFnc(endpoint_.get());
        if (ro_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              t_.endpointName());
            return false;
        }
        // From here on rw_ is non-null and the area is held. The failures below simply return, and
        // finish(), run by the destructor at the latest, gives the area back.
        rw_ = REDACursor_modifyReadWriteArea(endpoint_.get(), nullptr);
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, t_.endpointName());
            return false;
        }
        // The reference can still resolve while the endpoint itself is already being destroyed, so
        // finding the record is not enough. This is checked before anyone writes to it.
        if (isGone(endpointOf(rw_))) {
            if (!goneIsQuiet) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, t_.endpointName());
            }
            return false;
        }
        // The key lies in the record, like the read-only area. Both pointers may be used only
        // between a successful open() and finish().
        key_ = static_cast<const PRESPsServiceLocalEndpointKey *>(
            REDACursor_getKeyFnc(endpoint_.get()));
        if (key_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, t_.endpointName());
            return false;
        }
        return true;
    }

    // The group's record and area; false after its log line.
    bool openGroup() {
        // The group is reached through the endpoint's own head, so open() must have succeeded
        // before this is called. A missing group and a reference that no longer resolves take the
        // same failure path.
        const auto *group = static_cast<const PRESGroupHead *>(endpointOf(rw_)->head.group);
        if (group == nullptr || !group_.gotoReference(&group->selfReference)) {
            group_.logGotoReferenceFailure();
            return false;
        }
        groupRW_ = REDACursor_modifyReadWriteArea(group_.get(), nullptr);
        if (groupRW_ == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t_.name());
            return false;
        }
        return true;
    }

    // Called directly before work that should run without the records, and again by the
    // destructor. The pointers are cleared as the areas are given back, so the second call skips
    // them. Areas go first, because each belongs to the position of a cursor that is finished
    // after them.
    void finish() {
        if (rw_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(endpoint_.get());
            rw_ = nullptr;
        }
        if (groupRW_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(group_.get());
            groupRW_ = nullptr;
        }
        endpoint_.finish();
        group_.finish();
    }

    // Unchecked casts from untyped storage. The type asked for has to fit the writer flag given to
    // the constructor: a reader type on a writer's record would compile and read the wrong layout.
    template <typename RO> const RO *ro() const { return static_cast<const RO *>(ro_); }
    template <typename RW> RW *rw() const { return static_cast<RW *>(rw_); }
    template <typename G> G *groupRW() const { return static_cast<G *>(groupRW_); }
    const PRESPsServiceLocalEndpointKey &key() const { return *key_; }

  private:
    // Must be declared before the two cursors. Members are initialised in declaration order, and
    // both cursors are built from this table description.
    GroupTable t_;
    ServiceCursor endpoint_;
    ServiceCursor group_;
    const REDAWeakReference self_;
    const void *ro_ = nullptr;
    void *rw_ = nullptr;
    void *groupRW_ = nullptr;
    const PRESPsServiceLocalEndpointKey *key_ = nullptr;
};

// ---- writers ----

class WriterChange {
  public:
    // Keeps references and pointers to the caller's arguments and copies none of them. The object
    // is meant to live for one run() call, as in PRESPsService_setLocalEndpointProperty.
    WriterChange(PRESPsService *me, int *failReason, PRESLocalEndpoint *e,
                 const PRESPsSrWriterProperty &p, int notifyListener, REDAWorker *worker)
        : me_(me), failReason_(failReason), e_(e), p_(p), notify_(notifyListener != 0),
          worker_(worker), participant_(me->parent.participant),
          records_(me, true, e->head.selfReference, worker) {}

    // Checks, then stores, then pushes out and announces. Returns 1 for success and 0 for failure.
    // Any early return leaves the held records to the destructor of records_. Only finish()
    // releases them sooner.
    int run() {
        if (!records_.open()) {
            return 0;
        }
        rw_ = records_.rw<PRESPsServiceWriterRW>();
        ro_ = records_.ro<PRESPsServiceWriterRO>();
        ++rw_->anonymousPropertyChanges;
        // The immutable part is compared first, so a refused change does not open the group's
        // record at all.
        if (!sameReadOnlyPart() || !records_.openGroup()) {
            return 0;
        }
        groupRW_ = records_.groupRW<PRESPsServiceWriterGroupRW>();
        enabled_ = rw_->endpoint->head.entity.state == kEnabled;
        // Only a writer that is not enabled yet is checked here. For an enabled one, copy() passes
        // the enabled flag and the fail reason on to the record's own copy function.
        if (!enabled_ && !disabledKeeps()) {
            return 0;
        }
        // Has to come before copy(), which overwrites the values that the later steps compare
        // against.
        remember();
        // Copies the two pointers, not the texts. Taken before buffers(), it tells
        // returnNamesTaken which name buffers the record had already and which were added for this
        // change.
        const PRESEntityNameQosPolicy names = rw_->publicationName;
        if (!buffers() || !turboModeReadable()) {
            return 0;
        }
        if (!copy()) {
            returnNamesTaken(me_->pools[PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME],
                             rw_->publicationName, names);
            return 0;
        }
        // Stands ahead of the enabled test on purpose: a writer that is not enabled but already
        // has a history driver gets the new keep durations too. The service itself must be
        // enabled, and an unchanged pair causes no call.
        if (me_->enabled && rw_->historyDriver != nullptr && keepDurationChanged()) {
            (void)PRESWriterHistoryDriver_setSampleKeepDuration(
                rw_->historyDriver, &rw_->protocol.minSampleKeepDuration,
                &rw_->protocol.maxSampleKeepDuration, worker_);
        }
        // For a writer that is not enabled, storing is the whole change.
        if (!enabled_) {
            return 1;
        }
        // Runs before services(), because a new lifespan can change how many samples the driver
        // counts, and watermarks() compares the new limits with that count.
        historyDriver();
        // The announcement is built while the records are still held, since it reads all three
        // areas. It is sent only in finish(), after they are released.
        if (!services() || !announcement()) {
            return 0;
        }
        return finish();
    }

  private:
    // Turns the new property into a temporary read-only record and compares that with the stored
    // one, so the rules for what is immutable live in the two record functions and not here. A
    // failed conversion keeps the general error; a difference reports an immutable policy.
    bool sameReadOnlyPart() {
        PRESPsServiceWriterRO scratch{};
        if (!PRESPsServiceWriterRO_copyFromProperty(&scratch, &p_,
                                                    &participant_->property.parameter, 1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyToWriterRO");
            return false;
        }
        // The topic key is taken over from the stored record, so these two words compare equal and
        // cannot cause a refusal.
        scratch.topicKey[0] = ro_->topicKey[0];
        scratch.topicKey[1] = ro_->topicKey[1];
        if (PRESPsServiceWriterRO_compare(&scratch, ro_) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "equal Writer immutable QoS policies");
            refuse(failReason_);
            return false;
        }
        return true;
    }

    // Two values that a writer not yet enabled has to keep. Both are compared with the record
    // before buffers() and copy() run, so a refusal here changes neither buffers nor policies.
    bool disabledKeeps() {
        if (p_.flowController != rw_->flowController) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s,
                         tableName(PRES_PS_SERVICE_TABLE_WRITER));
            refuse(failReason_);
            return false;
        }
        if (p_.reliability.instanceStateConsistencyKind !=
            rw_->reliability.instanceStateConsistencyKind) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_MODIFY_TEMPLATE, "%s", kConsistencyText);
            refuse(failReason_);
            return false;
        }
        return true;
    }

    // Old values for the later comparisons. The deadline and lifespan serve historyDriver(), the
    // two watermarks watermarks(), the keep durations keepDurationChanged(), and the assertion
    // period and lease go to finish(), which passes old and new together.
    void remember() {
        oldDeadline_ = rw_->deadlinePeriod;
        oldAssertPeriod_ = rw_->livelinessAssertionPeriod;
        oldLease_ = rw_->liveliness.leaseDuration;
        oldLifespan_ = rw_->lifespan;
        oldHigh_ = rw_->enable.effectiveHighWatermark;
        oldLow_ = rw_->enable.effectiveLowWatermark;
        oldMinKeep_ = rw_->protocol.minSampleKeepDuration;
        oldMaxKeep_ = rw_->protocol.maxSampleKeepDuration;
    }

    // Gathers the writer pools and limits for prepareBuffers. The order of the values is the order
    // of the members of EndpointPools.
    bool buffers() {
        const EndpointPools pools{me_->pools[PRES_PS_SERVICE_POOL_WRITER_USER_DATA],
                                  me_->pools[PRES_PS_SERVICE_POOL_WRITER_PROPERTY],
                                  me_->pools[PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP],
                                  me_->pools[PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME],
                                  me_->resources.writerPropertyMaxCount,
                                  me_->resources.writerPropertyMaxLength,
                                  tableName(PRES_PS_SERVICE_TABLE_WRITER)};
        return prepareBuffers(me_, pools, rw_->userData, p_.userData, rw_->property, p_.property,
                              rw_->availability.requiredMatchedEndpointGroups,
                              p_.availability.requiredMatchedEndpointGroups, rw_->publicationName,
                              p_.publicationName);
    }

    // Reads the record's own property list, not the caller's, so after copy() it sees the new
    // values. The callers preset the value to 0, so a call that leaves it untouched reads as
    // false.
    bool booleanProperty(const char *name, int *value) const {
        if (!PRESSequenceProperty_getBoolean(&rw_->property.properties, value, nullptr, name, 0)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Property '%s' does not have a boolean value\n", name);
            return false;
        }
        return true;
    }

    // The value is thrown away: the question is only whether it can be read as a boolean. Builtin
    // writers are not asked.
    bool turboModeReadable() const {
        int value = 0;
        return pavo::pres::isBuiltin(e_->head.entity.guid.objectId) ||
               booleanProperty(kTurboMode, &value);
    }

    // Writes the new values into the record. The stored presentation is copied into a typed local
    // first, because the record holds it as an array that should not be read through a pointer of
    // another type.
    bool copy() {
        PRESPsServiceGroupPresentation presentation{};
        std::memcpy(&presentation, groupRW_->presentation, sizeof(presentation));
        // Receives the fail reason itself, so a policy it turns down can be reported more exactly
        // than by the preset error. The enabled flag tells it which kind of change this is.
        if (!PRESPsServiceWriterRW_copyFromProperty(failReason_, rw_, me_, &p_, &presentation,
                                                    rw_->groupPartition, enabled_ ? 1 : 0,
                                                    worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyToWriterRW");
            return false;
        }
        return true;
    }

    bool keepDurationChanged() const {
        return !sameTime(oldMinKeep_, rw_->protocol.minSampleKeepDuration) ||
               !sameTime(oldMaxKeep_, rw_->protocol.maxSampleKeepDuration);
    }

    // The driver call takes an array of counts and one of session ids; both have one entry here.
    // The count starts at 0, which is the answer if the driver writes nothing. The id is passed in
    // a local because the call takes its address.
    int32_t nonReclaimable(int32_t id) const {
        int32_t count = 0;
        int32_t session = id;
        PRESWriterHistoryDriver_getNonReclaimableCount(rw_->historyDriver, &count, 1, &session,
                                                       worker_);
        return count;
    }

    // Passes the stored values on to the driver. Lifespan is sent only when it changed, while the
    // two purge delays are sent on every change of an enabled writer that has a driver.
    void historyDriver() {
        lifespanChanged_ = !sameTime(oldLifespan_, rw_->lifespan);
        PRESWriterHistoryDriver *d = rw_->historyDriver;
        if (d != nullptr) {
            // The counts are taken right before and right after the new lifespan, so that their
            // difference comes from this call. finish() uses them under the same flag; without a
            // lifespan change they stay 0 and are not looked at.
            if (lifespanChanged_) {
                countsBefore_[0] = nonReclaimable(-3);
                countsBefore_[1] = nonReclaimable(-2);
                const MOXNtpTime now = serviceNow(me_);
                PRESWriterHistoryDriver_setLifespan(d, &rw_->lifespan, &now, worker_);
                countsAfter_[0] = nonReclaimable(-3);
                countsAfter_[1] = nonReclaimable(-2);
            }
            PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(
                d, &rw_->autopurgeInstanceOnUnregisterDelay, worker_);
            PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(
                d, &rw_->autopurgeInstanceOnDisposeDelay, worker_);
        }
        // Does not depend on a history driver. The flag is raised only on a real change and is not
        // cleared here, so an earlier raised flag survives an unchanged deadline.
        if (!sameTime(oldDeadline_, rw_->deadlinePeriod)) {
            rw_->deadlineUpdate = 1;
        }
    }

    bool locators(COMMENDSrWriterServiceWriterProperty &s) {
        // Goes in as the capacity of the unicast array and comes back as the number of locators
        // filled in, which is what the property is given below.
        int32_t count = COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX;
        if (!PRESParticipant_fillLocalEndpointLocator(
                participant_, &count, s.unicastLocators, &rw_->unicastLocators.policy,
                &rw_->dataRepresentation, e_->head.entity.guid.objectId, 0, &participant_->property,
                worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "fillLocalEndpointLocator");
            return false;
        }
        s.unicastLocatorCount = count;
        s.livelinessLeaseDuration = rw_->liveliness.leaseDuration;
        s.transportPriority = rw_->commSettingsWord;
        return true;
    }

    // Pushes the new settings to the service or services that hold this writer. The anonymous
    // service excludes the other two. A writer that is not anonymous may have reliable sessions,
    // best-effort sessions or both, and each created one is updated.
    bool services() {
        if ((ro_->kindMask & kAnonymousBit) != 0) {
            return anonymousService();
        }
        COMMENDSrWriterServiceReliableWriterProperty property;
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property);
        if (!locators(property.parent)) {
            return false;
        }
        PRESPsServiceWriterWritePath &w = rw_->writePath;
        // Everything filled in here stays in the property that the best-effort loop below passes
        // on. For a writer that is not reliable, those fields keep their defaults.
        if (rw_->reliability.kind == kReliable) {
            fillReliableProtocol(*rw_, property);
            // Gets the addresses of the effective watermarks in the record, so they may be
            // rewritten here. This must come before watermarks(), which compares them with the
            // values saved by remember().
            PRESPsService_updateReliabilityParameter(rw_, &rw_->enable.effectiveHighWatermark,
                                                     &rw_->enable.effectiveLowWatermark,
                                                     &property.samplesPerPiggybackHeartbeat);
            int suppress = 0;
            if (!booleanProperty(kSuppressAppAck, &suppress)) {
                return false;
            }
            // Brought down to 0 or 1, whatever nonzero value the property reader delivered.
            property.suppressAppAck = suppress != 0 ? 1 : 0;
            property.fastHeartbeatMode = rw_->enable.fastHeartbeatMode;
            COMMENDWriterService *srw = me_->reliableWriterService;
            // Runs over the sessions that were really created. With 0 created the loop body is
            // skipped, so a missing service is an error only when there is something to update.
            for (int32_t i = 0; i < rw_->enable.reliableSessionsCreated; ++i) {
                if (srw == nullptr || srw->setWriterProperty == nullptr ||
                    !srw->setWriterProperty(srw, &w.commendWriters[i].reliable, &property,
                                            worker_)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "srw->setWriterProperty");
                    return false;
                }
            }
            if (!watermarks()) {
                return false;
            }
        }
        // The session slots are shared with the reliable loop: entry i holds one reference for
        // each service, and each loop uses its own.
        COMMENDWriterService *bew = me_->bestEffortWriterService;
        for (int32_t i = 0; i < rw_->enable.bestEffortSessionsCreated; ++i) {
            if (bew == nullptr || bew->setWriterProperty == nullptr ||
                !bew->setWriterProperty(bew, &w.commendWriters[i].bestEffort, &property, worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "bew->setWriterProperty");
                return false;
            }
        }
        return true;
    }

    // A watermark moved across the queue's fill: the crossing is told as
    // if the queue had moved.
    bool watermarks() {
        // Without a history driver there is no fill to compare with, so moving the limits crosses
        // nothing.
        if (rw_->historyDriver == nullptr) {
            return true;
        }
        const int32_t count = nonReclaimable(-3);
        const int32_t high = rw_->enable.effectiveHighWatermark;
        const int32_t low = rw_->enable.effectiveLowWatermark;
        PRESPublicationReliableQueueStatus &s = rw_->status.reliableCache;
        int32_t kind = 0;
        // A high watermark of -1 means there is none. With 6 samples, moving it from 10 to 5 is a
        // crossing, since 10 > 6 and 5 <= 6. Moving it from 5 to 4 is not: the old limit had
        // already been reached. Going from -1 to 5 counts as well.
        if ((oldHigh_ == -1 || oldHigh_ > count) && high != -1 && high <= count) {
            ++s.entries[kHighWatermarkEntry].totalCount;
            ++s.entries[kHighWatermarkEntry].countChange;
            s.lastReportedKind = kHighWatermarkEntry;
            kind = kHighCrossed;
        } else if (count > oldLow_ && count <= low) {
            // The opposite case: with 4 samples, raising the low watermark from 2 to 5 puts the
            // fill at or below it, since 4 > 2 and 4 <= 5. At most one of the two crossings is
            // recorded per change.
            ++s.entries[kLowWatermarkEntry].totalCount;
            ++s.entries[kLowWatermarkEntry].countChange;
            s.lastReportedKind = kLowWatermarkEntry;
            kind = kLowCrossed;
        }
        // With no crossing, the watermark state keeps what it said before and no event is posted.
        if (kind == 0) {
            return true;
        }
        // Set before the event is posted, so that whoever handles the event finds the new state.
        // If the post fails, services() fails too, and the announcement is not made.
        rw_->enable.watermarkState = kind;
        return postWriterQueueEvent(me_, rw_, "SET PROPERTY");
    }

    // The anonymous counterpart of the session loops: one writer instead of several sessions, and
    // its own property type around the same locator part.
    bool anonymousService() {
        COMMENDAnonWriterServiceWriterProperty property;
        COMMENDAnonWriterServiceWriterProperty_setDefault(&property);
        if (!locators(property.parent)) {
            return false;
        }
        // The flag and period arrays are used by position: entry 0 of each concerns the periodic
        // data and the broadcast, entry 1 the entryport mode and the domain broadcast.
        property.periodicData = rw_->announcementFlags[0];
        property.entryportMode = rw_->announcementFlags[1];
        property.broadcastPeriod = rw_->announcementPeriods[0];
        property.domainBroadcastPeriod = rw_->announcementPeriods[1];
        COMMENDWriterService *anon = me_->anonymousWriterService;
        // As long as the anonymous writer has not been created there is nothing to update, and a
        // missing service is no failure. The same test then skips the reassertion below.
        if (rw_->enable.anonymousWriterCreated != 0 &&
            (anon == nullptr || anon->setWriterProperty == nullptr ||
             !anon->setWriterProperty(anon, &rw_->writePath.anonymousWriterRef, &property,
                                      worker_))) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "anonw->setWriterProperty");
            return false;
        }
        // A writer of the anonymous service is given its anonymous property.
        return rw_->enable.anonymousWriterCreated == 0 ||
               reassertAnonymousPeerReader(
                   me_, rw_, reinterpret_cast<const PRESPsAnonWriterProperty &>(p_), worker_);
    }

    // Fills final_ and self_ from the record and not from the caller's property, so what is
    // announced is what was really stored. Nothing is sent yet.
    bool announcement() {
        PRESPsSrWriterProperty &f = final_.property;
        PRESPsSrWriterProperty_initialize(&f);
        // The read-only part goes first and the changeable part second, both into the same
        // initialised property.
        if (!PRESPsServiceWriterRO_copyToProperty(ro_, &f, 1)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s,
                              "writer");
            return false;
        }
        if (!PRESPsServiceWriterRW_copyToProperty(rw_, ro_, me_, &f, 1, worker_)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s,
                              "writer");
            return false;
        }
        // Works on the list the property now refers to. Its storage is a member of this object,
        // because the announcement is still used after this method returns.
        if (!announcedProperties_.apply(f.property.properties)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced properties");
            return false;
        }
        if (!fillAnnouncedStrings(participant_, *e_, groupRW_->partition, strings_, worker_)) {
            return false;
        }
        // Each copy takes as many bytes as the destination has, so the buffers of AnnouncedStrings
        // must not be smaller than those of the final property.
        std::memcpy(final_.topicName, strings_.topicName, sizeof(final_.topicName));
        std::memcpy(final_.typeName, strings_.typeName, sizeof(final_.typeName));
        std::memcpy(final_.partitionBuffer, strings_.partitionText, sizeof(final_.partitionBuffer));
        // The key is readable only while the record is held, so the group's object id is copied
        // out here.
        final_.writerKey = records_.key().groupOid;
        final_.topicData = strings_.topicData;
        final_.groupData = groupData_.keep(groupRW_->groupData);
        // Built anew over final_'s own text buffer. Assigning strings_.partition would leave the
        // sequence pointing into strings_.
        final_.partition = PRESSequenceString{static_cast<int32_t>(sizeof(final_.partitionBuffer)),
                                              strings_.partition.length, final_.partitionBuffer};
        // Comes last among the copies because it derives self_ from the finished final_ and the
        // still open record.
        describeForSelfAssertion(final_, *rw_, &self_, selfSessions_);
        // Kept as flags because the areas they are read from are gone when finish() acts on them.
        // Asserting the writer to its own service needs the matching bit and ownMatch together.
        matching_ = (ro_->kindMask & kMatchingBit) != 0;
        selfAssert_ = matching_ && rw_->ownMatch != 0;
        return true;
    }

    // Finishes the work that needs the record, copies out what is needed later, releases the
    // records, and only then calls into the service, the listener and the writer's own assertion.
    int finish() {
        // Still needs the open record. The first pair of counts belongs to session id -3, the
        // second to -2, each before and after the lifespan was set.
        if (lifespanChanged_ && rw_->reliability.kind == kReliable &&
            rw_->historyDriver != nullptr) {
            (void)PRESPsService_checkReliableQueueStatus(
                me_, rw_, countsBefore_[0], countsAfter_[0], countsBefore_[1], countsAfter_[1]);
        }
        // Local copies, because rw_ must not be touched after the release below. The old values
        // were already saved by remember().
        const MOXNtpTime newAssertPeriod = rw_->livelinessAssertionPeriod;
        const MOXNtpTime newLease = rw_->liveliness.leaseDuration;
        const int32_t livelinessKind = rw_->liveliness.kind;
        const uint32_t securityMask = securityMaskOf(*e_);
        const REDAWeakReference self = e_->head.selfReference;
        const MIGRtpsGuid guid = e_->head.entity.guid;
        // From here on the record can change under other threads. The calls below use only the
        // local copies, the members of this object and the endpoint itself.
        records_.finish();
        // Gets old and new values side by side, so a change can be told from a repeat. A failure
        // is logged and does not stop the announcement.
        if (!PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
                me_, &oldAssertPeriod_, &newAssertPeriod, &oldLease_, &newLease, livelinessKind,
                protectedLiveliness(*e_), worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "updateWriterMinAssertPeriodOrLeaseDuration");
        }
        // Matching is brought up to date by an event, while the listener and the writer's own
        // assertion are called directly.
        if (matching_) {
            postModifyEvent(me_, self, guid.objectId, "SET PROPERTY");
        }
        if (notify_) {
            tellConfigListener(me_, guid, &self_.parameter, securityMask, worker_);
        }
        if (selfAssert_) {
            assertSelf(me_, guid, &self_, failReason_, worker_);
        }
        // Success even if one of the steps after the release failed: the record and the services
        // already work with the new values.
        return 1;
    }

    PRESPsService *me_;
    int *failReason_;
    PRESLocalEndpoint *e_;
    // A reference to the caller's property. For a writer of the anonymous service,
    // anonymousService() reads it as the larger anonymous type, so the caller must have passed
    // that type.
    const PRESPsSrWriterProperty &p_;
    bool notify_;
    REDAWorker *worker_;
    PRESParticipant *participant_;
    EndpointRecords records_;
    // These three point into the areas held by records_ and dangle once records_.finish() has run.
    // They are not cleared there.
    PRESPsServiceWriterRW *rw_ = nullptr;
    const PRESPsServiceWriterRO *ro_ = nullptr;
    PRESPsServiceWriterGroupRW *groupRW_ = nullptr;
    bool enabled_ = false;
    bool lifespanChanged_ = false;
    bool matching_ = false;
    bool selfAssert_ = false;
    MOXNtpTime oldDeadline_{}, oldAssertPeriod_{}, oldLease_{}, oldLifespan_{};
    MOXNtpTime oldMinKeep_{}, oldMaxKeep_{};
    // The initial values match a writer without a high watermark; remember() replaces them before
    // they are used.
    int32_t oldHigh_ = -1, oldLow_ = 0;
    // Entry 0 holds the count for session id -3 and entry 1 the count for -2.
    int32_t countsBefore_[2] = {}, countsAfter_[2] = {};
    // Holds the topic data bytes that final_ refers to, so it has to live as long as final_ does.
    AnnouncedStrings strings_;
    KeptOctets groupData_; // the group's data, copied while its area is held
    PRESPsWriterFinalProperty final_{};
    // The form in which the writer is shown to others: the listener gets its parameter part, the
    // service's own assertion the whole.
    PRESPsRemoteWriterData self_{};
    SelfAssertionSessions selfSessions_;
    AnnouncedProperties announcedProperties_; // the list the announcement points to
};

// ---- readers ----

class ReaderChange {
  public:
    // The false selects the reader tables, so reader types are the right ones to ask records_ for.
    ReaderChange(PRESPsService *me, int *failReason, PRESLocalEndpoint *e,
                 const PRESPsSrReaderProperty &p, int notifyListener, REDAWorker *worker)
        : me_(me), failReason_(failReason), e_(e), p_(p), notify_(notifyListener != 0),
          worker_(worker), participant_(me->parent.participant),
          records_(me, false, e->head.selfReference, worker) {}

    // The same course as for a writer, with the reader queue in place of the history driver.
    // Returns 1 for success, 0 for failure, and leaves the release of the records to the
    // destructor on every early return.
    int run() {
        if (!records_.open()) {
            return 0;
        }
        rw_ = records_.rw<PRESPsServiceReaderRW>();
        ro_ = records_.ro<PRESPsServiceReaderRO>();
        objectId_ = e_->head.entity.guid.objectId;
        // Tested for enabled and not yet enabled readers alike, and before the comparison of the
        // immutable part, so that this case gets its own message.
        if (p_.reliability.instanceStateConsistencyKind !=
            rw_->reliability.instanceStateConsistencyKind) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_MODIFY_TEMPLATE, "%s", kConsistencyText);
            refuse(failReason_);
            return 0;
        }
        if (!sameReadOnlyPart() || !records_.openGroup()) {
            return 0;
        }
        groupRW_ = records_.groupRW<PRESPsServiceReaderGroupRW>();
        enabled_ = rw_->endpoint->head.entity.state == kEnabled;
        // A reader compares only these two later: the deadline to raise its update flag, the lease
        // for the service's minimum. Both must be read before copy() overwrites them.
        oldDeadline_ = rw_->deadlinePeriod;
        oldLease_ = rw_->liveliness.leaseDuration;
        // Pointers only, taken before buffers() may add name buffers, so that a failed copy() can
        // give back exactly those.
        const PRESEntityNameQosPolicy names = rw_->subscriptionName;
        if (!buffers()) {
            return 0;
        }
        if (!copy()) {
            returnNamesTaken(me_->pools[PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME],
                             rw_->subscriptionName, names);
            return 0;
        }
        // A reader that is not enabled only has its values stored. Its queue, if it has one, is
        // not told here.
        if (!enabled_) {
            return 1;
        }
        // Raised only when the deadline really moved, so repeating the same property does not ask
        // for an update.
        if (!sameTime(oldDeadline_, rw_->deadlinePeriod)) {
            rw_->deadlineUpdate = 1;
        }
        queue();
        // Readers of these two kinds end here: record and queue have the new values, but no
        // communication service is updated and nothing is announced.
        const uint32_t kind = objectId_ & 0x3Fu;
        if (kind == 0x3C || kind == 0x3D) {
            return 1;
        }
        // The order matters: services() fills serviceProperty_, and announcement() describes the
        // reader from the locators in it.
        if (!services() || !announcement()) {
            return 0;
        }
        return finish();
    }

  private:
    // The counterpart of the writer's comparison, without any key words to carry over from the
    // record.
    bool sameReadOnlyPart() {
        PRESPsServiceReaderRO scratch{};
        if (!PRESPsServiceReaderRO_copyFromProperty(&scratch, &p_,
                                                    &participant_->property.parameter, 1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyToReaderRO");
            return false;
        }
        // Any nonzero result is a difference in something that cannot change, whichever policy it
        // is, and the caller is told only that an immutable policy was involved.
        if (PRESPsServiceReaderRO_compare(&scratch, ro_) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "equal Reader immutable QoS policies");
            refuse(failReason_);
            return false;
        }
        return true;
    }

    // The reader pools and limits, in the member order of EndpointPools. The name buffers here are
    // those of the subscription name.
    bool buffers() {
        const EndpointPools pools{me_->pools[PRES_PS_SERVICE_POOL_READER_USER_DATA],
                                  me_->pools[PRES_PS_SERVICE_POOL_READER_PROPERTY],
                                  me_->pools[PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP],
                                  me_->pools[PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME],
                                  me_->resources.readerPropertyMaxCount,
                                  me_->resources.readerPropertyMaxLength,
                                  tableName(PRES_PS_SERVICE_TABLE_READER)};
        return prepareBuffers(me_, pools, rw_->userData, p_.userData, rw_->property, p_.property,
                              rw_->availability.requiredMatchedEndpointGroups,
                              p_.availability.requiredMatchedEndpointGroups, rw_->subscriptionName,
                              p_.subscriptionName);
    }

    // As for the writer, the presentation goes through a typed local, and the enabled flag and the
    // fail reason are passed on. After a failure, run() returns the newly taken name buffers.
    bool copy() {
        PRESPsServiceGroupPresentation presentation{};
        std::memcpy(&presentation, groupRW_->presentation, sizeof(presentation));
        if (!PRESPsServiceReaderRW_copyFromProperty(failReason_, rw_, &p_, &presentation,
                                                    rw_->groupPartition, enabled_ ? 1 : 0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyToReaderRW");
            return false;
        }
        return true;
    }

    // The new separation and lifecycle delays reach the queue now; the
    // conditions follow what the queue reports.
    void queue() {
        // Without a queue there is no new state either, so the conditions are left as they are.
        if (rw_->queue == nullptr) {
            return;
        }
        PRESReaderDataLifecycleQosPolicy lifecycle{};
        // The record keeps the lifecycle policy as raw bytes. The build stops if the typed form
        // ever gets another size, since the copy below would then mix up or miss fields.
        static_assert(sizeof(lifecycle) == sizeof(rw_->readerDataLifecycle));
        std::memcpy(&lifecycle, rw_->readerDataLifecycle, sizeof(lifecycle));
        const MOXNtpTime now = serviceNow(me_);
        uint32_t state = 0;
        PRESQueryConditionStateSet changes{};
        // The record's queue pointer has no type of its own: unkeyed readers have a
        // PRESPsReaderQueue behind it, the others a PRESCstReaderCollator. The object id is what
        // tells them apart, so this test and the cast must agree.
        if (pavo::pres::isUnkeyed(objectId_)) {
            auto *q = static_cast<PRESPsReaderQueue *>(rw_->queue);
            PRESPsReaderQueue_setMinimumSeparation(q, &rw_->minimumSeparation);
            (void)PRESPsReaderQueue_setReaderDataLifecyclePolicy(q, &lifecycle, nullptr, &state,
                                                                 &changes.changedMask, worker_);
        } else {
            auto *c = static_cast<PRESCstReaderCollator *>(rw_->queue);
            PRESCstReaderCollator_setMinimumSeparation(c, &rw_->minimumSeparation);
            PRESCstReaderCollator_setReaderDataLifecyclePolicy(c, &lifecycle, &now, &state,
                                                               &changes.changedMask, worker_);
        }
        int32_t recomputed[PRES_QUERY_CONDITION_SLOT_MAX] = {};
        // With topic queries present, the state reported by the queue is not used. Both the read
        // condition state and the query condition states are worked out from the record instead.
        if (rw_->topicQueryCount > 0) {
            rw_->readConditionState.current =
                static_cast<uint32_t>(PRESReadCondition_getReadConditionState(rw_));
            PRESReadCondition_getQueryConditionState(rw_, &changes.changedMask, recomputed);
        } else {
            rw_->readConditionState.current = state;
        }
        // The triggers are updated only after the current state is stored, because they are given
        // the record and not the state.
        if (rw_->readConditionCount > 0) {
            (void)PRESReadCondition_updateTriggers(rw_, worker_);
        }
        // One round for each set bit: mask & (mask - 1) clears the lowest one. A mask of 6 handles
        // bit 2 first, leaves 4, handles that, and ends at 0.
        for (uint32_t mask = changes.changedMask; mask != 0; mask &= mask - 1) {
            // mask & (0u - mask) isolates the lowest set bit. The 32 powers of two all leave
            // different remainders modulo 37, so the remainder can index a table of bit positions.
            // For a mask of 12 the isolated bit is 4, and entry 4 is read.
            const int32_t slot = PRESPsReaderBitToIndex[(mask & (0u - mask)) % 37];
            // Guards the arrays indexed below: an entry outside the slot range is skipped, and the
            // loop goes on with the next bit.
            if (slot < 0 || slot >= PRES_QUERY_CONDITION_SLOT_MAX) {
                continue;
            }
            // The source matches the choice made above for the read conditions: the recomputed
            // state with topic queries, the reported one without. It is stored before the slot's
            // triggers are updated.
            rw_->queryConditionStates[slot].current = rw_->topicQueryCount > 0
                                                          ? static_cast<uint32_t>(recomputed[slot])
                                                          : changes.states[slot];
            (void)PRESQueryCondition_updateTriggers(rw_, slot, worker_);
        }
        if (rw_->indexConditionCount > 0) {
            PRESPsReader_updateIndexConditionChangesFnc(rw_, worker_);
        }
    }

    bool locators(COMMENDSrReaderServiceReaderProperty &p) {
        return fillReaderServiceLocators(participant_, *rw_, objectId_, p, worker_);
    }

    // One path for all three reader services. A service that is missing or has no
    // setReaderProperty is a failure here, so callers must come only when the reader should have a
    // record there. The text names the service in the log.
    static bool set(COMMENDReaderService *service, uint32_t objectId, const void *property,
                    const char *what, REDAWorker *worker) {
        if (service == nullptr || service->setReaderProperty == nullptr ||
            !service->setReaderProperty(service, objectId, property, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
            return false;
        }
        return true;
    }

    // Chooses by kindMask and reliability. A matching reliable reader goes to the reliable
    // service, one with the anonymous bit to the anonymous service, another matching one to the
    // best-effort service, and one with neither bit to none.
    bool services() {
        // A member and not a local, because announcement() reads its parent part afterwards. The
        // locators are therefore filled in before any early return, even for a reader no service
        // knows.
        COMMENDSrReaderServiceReliableReaderProperty &property = serviceProperty_;
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property);
        if (!locators(property.parent)) {
            return false;
        }
        const bool reliable =
            (ro_->kindMask & kMatchingBit) != 0 && rw_->reliability.kind == kReliable;
        if (reliable) {
            // These three durations are set for the reliable service only; the other paths pass on
            // just the shared parent part.
            property.ackPeriod = rw_->protocol.readerDuration1;
            property.heartbeatSuppressionDuration = rw_->protocol.readerDuration2;
            property.appAckFlushPeriod = rw_->protocol.readerDuration4;
            if (!set(me_->reliableReaderService, objectId_, &property, "srr->modifyReader",
                     worker_)) {
                return false;
            }
            const int32_t durability = rw_->durability.kind;
            // Such a reader has a second entry in the best-effort service, which has to get the
            // same reliable property. All three conditions must hold; otherwise the reliable
            // service alone is updated.
            if ((durability == 2 || durability == 3) && rw_->delegateReliability != 0 &&
                rw_->immutableWord3 != 1) {
                return set(me_->bestEffortReaderService, objectId_, &property,
                           "ber(srr)->modifyReader", worker_);
            }
            return true;
        }
        if ((ro_->kindMask & (kMatchingBit | kAnonymousBit)) == 0) {
            return true; // enabled without a record in any reader service
        }
        // A smaller property around the same parent, so locators and settings are equal whichever
        // service receives it.
        COMMENDBeReaderServiceReaderProperty bestEffort{};
        bestEffort.parent = property.parent;
        // Only reached when the reliable path did not apply. The anonymous bit wins over the
        // matching bit if both are set.
        if ((ro_->kindMask & kAnonymousBit) == 0) {
            return set(me_->bestEffortReaderService, objectId_, &bestEffort, "ber->modifyReader",
                       worker_);
        }
        return set(me_->anonymousReaderService, objectId_, &bestEffort, "anonr->modifyReader",
                   worker_);
    }

    // Builds the announcement from the open record, to be sent by finish(). Everything it refers
    // to is kept in members of this object, since it is read after the record is released.
    bool announcement() {
        // The structure lives on the heap and belongs to announced_, which frees it with this
        // object, also on the early returns below.
        if (!MOXOsapiHeap_allocateStructure(announced_.out(), struct PRESPsAnonReaderProperty)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced reader property");
            return false;
        }
        PRESPsAnonReaderProperty &a = *announced_;
        PRESPsAnonReaderProperty_initialize(&a);
        PRESPsSrReaderProperty &p = a.parent.parent;
        if (!PRESPsServiceReaderRO_copyToProperty(ro_, &p, 1)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s,
                              "reader");
            return false;
        }
        // Counted before the record is copied out, so the copy is taken from a record that already
        // has the new number. A change without notification does not count.
        if (notify_) {
            ++rw_->propertyChangeEpoch;
        }
        if (!PRESPsServiceReaderRW_copyToProperty(rw_, ro_, me_, &p, 1, worker_)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s,
                              "reader");
            return false;
        }
        // A filter change on another thread rewrites the record's filter
        // outside the service's area: the announcement keeps a copy.
        if (!keepAnnouncedReader(p, *rw_, fields_, announcedProperties_)) {
            return false;
        }
        if (!fillAnnouncedStrings(participant_, *e_, groupRW_->partition, strings_, worker_)) {
            return false;
        }
        // Unlike the writer's fixed-size copies, these cut a name that is too long and still
        // terminate it.
        std::snprintf(a.topicName, sizeof a.topicName, "%s", strings_.topicName);
        std::snprintf(a.typeName, sizeof a.typeName, "%s", strings_.typeName);
        std::memcpy(a.partitionText, strings_.partitionText, sizeof(a.partitionText));
        // Refers to the announcement's own text buffer, not to the one in strings_.
        a.partition = PRESSequenceString{static_cast<int32_t>(sizeof(a.partitionText)),
                                         strings_.partition.length, a.partitionText};
        a.groupObjectId = records_.key().groupOid;
        a.topicData = strings_.topicData;
        a.groupData = groupData_.keep(groupRW_->groupData);
        // Uses the locators that services() left in serviceProperty_, and writes into self_, which
        // both the listener and the assertion get.
        describeReaderForSelfAssertion(a, serviceProperty_.parent, rw_->typePlugin,
                                       &self_.parameter);
        // Saved as flags for finish(), which must not read the areas any more.
        matching_ = (ro_->kindMask & kMatchingBit) != 0;
        selfAssert_ = matching_ && rw_->ownMatch != 0;
        return true;
    }

    // The same order as for a writer: copy out, release, then the minimum lease, the matching
    // event, the listener and the reader's own assertion. The result is 1 whatever these report.
    int finish() {
        const MOXNtpTime newLease = rw_->liveliness.leaseDuration;
        const int32_t livelinessKind = rw_->liveliness.kind;
        const uint32_t securityMask = securityMaskOf(*e_);
        const REDAWeakReference self = e_->head.selfReference;
        const MIGRtpsGuid guid = e_->head.entity.guid;
        // ro_, rw_ and groupRW_ are invalid after this line.
        records_.finish();
        if (!PRESPsService_updateReaderMinLeaseDuration(me_, &oldLease_, &newLease, livelinessKind,
                                                        protectedLiveliness(*e_), worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "updateReaderMinLeaseDuration");
        }
        if (matching_) {
            postModifyEvent(me_, self, guid.objectId, "SET PROPERTY");
        }
        if (notify_) {
            tellConfigListener(me_, guid, &self_.parameter, securityMask, worker_);
        }
        if (selfAssert_) {
            assertSelf(me_, guid, &self_, failReason_, worker_);
        }
        return 1;
    }

    PRESPsService *me_;
    int *failReason_;
    PRESLocalEndpoint *e_;
    const PRESPsSrReaderProperty &p_;
    bool notify_;
    REDAWorker *worker_;
    PRESParticipant *participant_;
    EndpointRecords records_;
    // Valid only while records_ holds its areas; set by run() as each one is opened.
    PRESPsServiceReaderRW *rw_ = nullptr;
    const PRESPsServiceReaderRO *ro_ = nullptr;
    PRESPsServiceReaderGroupRW *groupRW_ = nullptr;
    uint32_t objectId_ = 0;
    bool enabled_ = false;
    bool matching_ = false;
    bool selfAssert_ = false;
    MOXNtpTime oldDeadline_{}, oldLease_{};
    // Owns the topic data bytes that the announced property refers to.
    AnnouncedStrings strings_;
    COMMENDSrReaderServiceReliableReaderProperty serviceProperty_{};
    KeptOctets groupData_;                    // the group's data, copied while its area is held
    KeptEndpointFields fields_;               // the reader's, copied while its record is open
    AnnouncedProperties announcedProperties_; // the list the announcement points to
    pavo::osapi::OwnedStructure<PRESPsAnonReaderProperty> announced_;
    PRESPsRemoteReaderData self_{};
};

// ---- a reader's content filter ----

class FilterChange {
  public:
    // Opens only the reader's cursor: storing a filter needs neither the group nor the names.
    // Policy and property are borrowed from the caller for the length of run().
    FilterChange(PRESPsService *me, PRESLocalEndpoint *e,
                 const PRESContentFilteredTopicPolicy &policy,
                 const PRESContentFilterProperty &property, REDAWorker *worker)
        : me_(me), e_(e), policy_(policy), property_(property),
          reader_(me->cursors.reader[0], tableName(PRES_PS_SERVICE_TABLE_READER), worker) {}
    // The destructor gives back the held area, so a copy would do it twice.
    FilterChange(const FilterChange &) = delete;
    FilterChange &operator=(const FilterChange &) = delete;
    ~FilterChange() { release(); }

    // Stores the new filter, hands it to the queue and posts the event that announces it. A reader
    // that is gone or not enabled is a success without an announcement.
    int run() {
        const char *table = tableName(PRES_PS_SERVICE_TABLE_READER);
        if (!reader_) {
            return 0;
        }
        if (!reader_.gotoReference(&e_->head.selfReference)) {
            reader_.logGotoReferenceFailure();
            return 0;
        }
        ro_ = static_cast<const PRESPsServiceReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(reader_.get()));
        if (ro_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
            return 0;
        }
        rw_ = static_cast<PRESPsServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(reader_.get(), nullptr));
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, table);
            return 0;
        }
        // A topic may tell its readers about a new filter while one of them is being destroyed.
        // There is nothing left to change, and reporting a failure would say otherwise.
        if (isGone(rw_->endpoint)) {
            return 1;
        }
        if (!store()) {
            return 0;
        }
        // The filter stays in the record and is there when the reader is enabled, so no event is
        // needed now.
        if (rw_->endpoint->head.entity.state != kEnabled) {
            return 1;
        }
        // Counted here, while the area is held. The event's announcement only reads the record and
        // does not count again.
        ++rw_->propertyChangeEpoch;
        const uint32_t objectId = e_->head.entity.guid.objectId;
        // Read before the release, because ro_ must not be used afterwards.
        const bool matching = (ro_->kindMask & kMatchingBit) != 0;
        const REDAWeakReference self = e_->head.selfReference;
        release();
        // The caller holds its content-filtered topic's readers, below
        // which the announcement and the reader's own assertion cannot
        // run: the event does both, from what the record holds when it
        // runs, so the last change is the one announced last.
        if (!pavo::pres::isLocalOnlyReader(objectId)) {
            // The announcement is asked for in every case. A reader without the matching bit adds
            // kNoMatching, so the one event type serves both kinds of reader.
            postModifyEvent(me_, self, objectId, "NOTIFY CFT",
                            kAnnounceReader | (matching ? 0u : kNoMatching));
        }
        return 1;
    }

  private:
    // The property is checked against its buffer before anything changes:
    // the queue never filters with a policy other than the announced one.
    bool store() {
        PRESContentFilterProperty &stored = rw_->contentFilter;
        bool tookProperty = false;
        // The buffer is taken the first time a filter is set and stays with the record.
        // tookProperty remembers whether this call took it.
        if (stored.buffer == nullptr) {
            REDAFastBufferPool *pool = me_->pools[PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY];
            stored.buffer =
                pool != nullptr
                    ? static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1))
                    : nullptr;
            if (stored.buffer == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                                  "content filtered property data");
                return false;
            }
            // The usable size is asked from the pool instead of being assumed, and it is the limit
            // for the length check below and for later changes.
            stored.maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
            stored.length = 0;
            tookProperty = true;
        }
        // A property exactly as long as the buffer still fits. A longer one is refused before
        // policy and queue are touched.
        if (property_.length > stored.maximum) {
            PRESLog_warn(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                         "content filtered property data. Inconsistent "
                         "contentfilter_property_max_length");
            // A buffer taken a moment ago goes back and the record's property is emptied, so the
            // next attempt starts from nothing. A buffer from an earlier change is kept with its
            // old contents.
            if (tookProperty) {
                REDAFastBufferPool_returnBuffer(
                    me_->pools[PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY], stored.buffer);
                stored = PRESContentFilterProperty{};
            }
            return false;
        }
        // Also taken once and then reused: later changes overwrite the policy in place.
        if (rw_->contentFilterPolicy == nullptr) {
            REDAFastBufferPool *pool =
                me_->pools[PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY];
            rw_->contentFilterPolicy = pool != nullptr
                                           ? static_cast<PRESContentFilteredTopicPolicy *>(
                                                 REDAFastBufferPool_getBufferWithSize(pool, -1))
                                           : nullptr;
            if (rw_->contentFilterPolicy == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                                  tableName(PRES_PS_SERVICE_TABLE_READER));
                return false;
            }
        }
        *rw_->contentFilterPolicy = policy_;
        // The queue gets its own form of the policy, allocated at the first change and reused
        // after that. It belongs to the record, because the queue is given a pointer to it below.
        if (rw_->queueFilterPolicy == nullptr &&
            !MOXOsapiHeap_allocateStructure(&rw_->queueFilterPolicy,
                                            struct PRESReaderContentFilterPolicy)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reader filter policy");
            return false;
        }
        // Filled in before the queue is told, so the queue does not see a half-written policy from
        // a first allocation.
        queueFilterPolicyOf(policy_, rw_->queueFilterPolicy);
        if (rw_->queue != nullptr) {
            // The same split as in ReaderChange::queue(): the object id tells which type is behind
            // the untyped queue pointer.
            if (pavo::pres::isUnkeyed(e_->head.entity.guid.objectId)) {
                PRESPsReaderQueue_setContentFilterPolicy(
                    static_cast<PRESPsReaderQueue *>(rw_->queue), rw_->queueFilterPolicy);
            } else {
                PRESCstReaderCollator_setContentFilterPolicy(
                    static_cast<PRESCstReaderCollator *>(rw_->queue), rw_->queueFilterPolicy);
            }
        }
        // The length was checked above. If the copy fails all the same, that is logged and the
        // change still counts, since the queue already has the new policy.
        if (!PRESParticipant_copyContentFilterProperty(&stored, &property_)) {
            PRESLog_warn(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                         "content filtered property data. Inconsistent "
                         "contentfilter_property_max_length");
        }
        return true;
    }

    // Called by run() before the event is posted and by the destructor on every path. Clearing rw_
    // makes the second call do nothing.
    void release() {
        if (rw_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(reader_.get());
            rw_ = nullptr;
        }
    }

    PRESPsService *me_;
    PRESLocalEndpoint *e_;
    const PRESContentFilteredTopicPolicy &policy_;
    const PRESContentFilterProperty &property_;
    ServiceCursor reader_;
    // Both point into the record and may be used only until release(), which clears rw_ but not
    // ro_.
    const PRESPsServiceReaderRO *ro_ = nullptr;
    PRESPsServiceReaderRW *rw_ = nullptr;
};

// The announcement of a reader whose filter changed, made by the change's
// event from the reader's record.
class FilterAnnouncement {
  public:
    // Starts from a weak reference, not from an endpoint pointer, because the endpoint may have
    // been destroyed between the change and the event. The endpoint is found through the record.
    FilterAnnouncement(PRESPsService *me, const REDAWeakReference &record, REDAWorker *worker)
        : me_(me), worker_(worker), participant_(me->parent.participant),
          records_(me, false, record, worker) {}

    void run() {
        // The reader may have gone since its change posted the event.
        if (!records_.open(true)) {
            return;
        }
        // Read only after open() succeeded, which also made sure the endpoint is not being
        // destroyed.
        rw_ = records_.rw<PRESPsServiceReaderRW>();
        ro_ = records_.ro<PRESPsServiceReaderRO>();
        e_ = rw_->endpoint;
        // The state is looked at again, since it may differ from what it was when the event was
        // posted. Such a reader is left unannounced without a log line.
        if (e_->head.entity.state != kEnabled || !records_.openGroup()) {
            return;
        }
        groupRW_ = records_.groupRW<PRESPsServiceReaderGroupRW>();
        if (!announcement()) {
            return;
        }
        finish();
    }

  private:
    // Takes the same steps as ReaderChange::announcement(), with two differences: the change count
    // is not raised, since FilterChange did that, and the locators are filled in here, because no
    // services() call came before.
    bool announcement() {
        if (!MOXOsapiHeap_allocateStructure(announced_.out(), struct PRESPsAnonReaderProperty)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced reader property");
            return false;
        }
        PRESPsAnonReaderProperty &a = *announced_;
        PRESPsAnonReaderProperty_initialize(&a);
        PRESPsSrReaderProperty &p = a.parent.parent;
        if (!PRESPsServiceReaderRO_copyToProperty(ro_, &p, 1)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s,
                              "reader");
            return false;
        }
        if (!PRESPsServiceReaderRW_copyToProperty(rw_, ro_, me_, &p, 1, worker_)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s,
                              "reader");
            return false;
        }
        // Copies the filter and the other variable fields while the record is open, so a filter
        // change that follows cannot alter the announcement being sent.
        if (!keepAnnouncedReader(p, *rw_, fields_, announcedProperties_)) {
            return false;
        }
        if (!fillAnnouncedStrings(participant_, *e_, groupRW_->partition, strings_, worker_)) {
            return false;
        }
        std::snprintf(a.topicName, sizeof a.topicName, "%s", strings_.topicName);
        std::snprintf(a.typeName, sizeof a.typeName, "%s", strings_.typeName);
        std::memcpy(a.partitionText, strings_.partitionText, sizeof(a.partitionText));
        a.partition = PRESSequenceString{static_cast<int32_t>(sizeof(a.partitionText)),
                                         strings_.partition.length, a.partitionText};
        a.groupObjectId = records_.key().groupOid;
        a.topicData = strings_.topicData;
        a.groupData = groupData_.keep(groupRW_->groupData);
        // The defaults must be in place first: the call below overwrites only part of the
        // structure.
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&locators_);
        if (!fillReaderServiceLocators(participant_, *rw_, e_->head.entity.guid.objectId,
                                       locators_.parent, worker_)) {
            return false;
        }
        describeReaderForSelfAssertion(a, locators_.parent, rw_->typePlugin, &self_.parameter);
        // Only the combined flag is kept. This class posts no modify event, so it does not need
        // the matching bit by itself.
        selfAssert_ = (ro_->kindMask & kMatchingBit) != 0 && rw_->ownMatch != 0;
        return true;
    }

    // Releases the records before calling out, with guid and security mask copied first. The
    // listener is told without a notify flag being asked, unlike in the two property changes.
    void finish() {
        const uint32_t securityMask = securityMaskOf(*e_);
        const MIGRtpsGuid guid = e_->head.entity.guid;
        records_.finish();
        tellConfigListener(me_, guid, &self_.parameter, securityMask, worker_);
        if (selfAssert_) {
            // No caller is waiting for a reason, so none is passed and assertSelf uses its own.
            assertSelf(me_, guid, &self_, nullptr, worker_);
        }
    }

    PRESPsService *me_;
    REDAWorker *worker_;
    PRESParticipant *participant_;
    EndpointRecords records_;
    PRESPsServiceReaderRW *rw_ = nullptr;
    const PRESPsServiceReaderRO *ro_ = nullptr;
    PRESPsServiceReaderGroupRW *groupRW_ = nullptr;
    // Set from the record by run(). Unlike the change classes, this one is not given an endpoint.
    PRESLocalEndpoint *e_ = nullptr;
    bool selfAssert_ = false;
    AnnouncedStrings strings_;
    // Only its parent part is filled and used here, as the input for describing the reader.
    COMMENDSrReaderServiceReliableReaderProperty locators_{};
    KeptOctets groupData_;                    // the group's data, copied while its area is held
    KeptEndpointFields fields_;               // the reader's, copied while its record is open
    AnnouncedProperties announcedProperties_; // the list the announcement points to
    pavo::osapi::OwnedStructure<PRESPsAnonReaderProperty> announced_;
    PRESPsRemoteReaderData self_{};
};

} // namespace

// The way in for the event's handler, which is why it stands outside the unnamed namespace. There
// is no result: failures end in the log, and a reader that has gone is passed over.
void announceReaderFromRecord(PRESPsService *me, const REDAWeakReference &record,
                              REDAWorker *worker) {
    FilterAnnouncement(me, record, worker).run();
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Property is untyped, and the endpoint's object id alone decides how it is read, so the caller
// must pass the writer type for a writer and the reader type for a reader. Returns 1 for success
// and 0 for failure, with the cause in failReason.
int PRESPsService_setLocalEndpointProperty(struct PRESService *service, int *failReason,
                                           void *endpoint, const void *property, int notifyListener,
                                           struct REDAWorker *worker) {
    // Preset to the general error, so a failure path that does not set a reason still leaves one.
    // Only more exact reasons overwrite it.
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    auto *me = reinterpret_cast<PRESPsService *>(service);
    auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
    if (me == nullptr || e == nullptr || property == nullptr) {
        preconditionFailed();
        return 0;
    }
    const uint32_t objectId = e->head.entity.guid.objectId;
    const bool writer = isChangeWriterKind(objectId);
    // An object id that is neither kind is a misuse by the caller and is handled like a null
    // argument.
    if (!writer && !isChangeReaderKind(objectId)) {
        preconditionFailed();
        return 0;
    }
    // Must outlive the change below. The temporary change object is destroyed at the end of its
    // return statement, so its records are released before this area is left.
    ServiceArea area(me, worker);
    if (!area) {
        return 0;
    }
    if (writer) {
        return WriterChange(me, failReason, e,
                            *static_cast<const PRESPsSrWriterProperty *>(property), notifyListener,
                            worker)
            .run();
    }
    return ReaderChange(me, failReason, e, *static_cast<const PRESPsSrReaderProperty *>(property),
                        notifyListener, worker)
        .run();
}

// The endpoint has to be a reader, because its record is looked up in the reader table. The
// unnamed number is accepted for the signature and not used.
int PRESPsService_notifyOfContentFilterPolicyChange(
    struct PRESService *service, void *endpoint, int32_t,
    const struct PRESContentFilteredTopicPolicy *policy,
    const struct PRESContentFilterProperty *property, struct REDAWorker *worker) {
    auto *me = reinterpret_cast<PRESPsService *>(service);
    auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
    if (me == nullptr || e == nullptr || policy == nullptr || property == nullptr) {
        preconditionFailed();
        return 0;
    }
    // Goes straight to the change without opening a ServiceArea, unlike the property change above.
    return FilterChange(me, e, *policy, *property, worker).run();
}

// Resolves the topic's type reference and its two names, then leaves telling the endpoints to the
// function that takes strings. Returns 1 when both steps worked.
int PRESPsService_notifyOfTopicDataChange(struct PRESService *service,
                                          const struct REDAWeakReference *topic,
                                          const struct PRESSequenceOctet *topicData,
                                          struct REDAWorker *worker) {
    auto *me = reinterpret_cast<PRESPsService *>(service);
    char topicName[PRES_PS_ANNOUNCED_NAME_SIZE] = {};
    char typeName[PRES_PS_ANNOUNCED_NAME_SIZE] = {};
    // A null topic becomes an empty reference, so that the pointer is not followed before the
    // check below has seen it.
    REDAWeakReference localTopic = topic != nullptr ? *topic : REDAWeakReference{};
    REDAWeakReference topicType{};
    // The order of the tests matters: both pointers are checked before the participant is reached
    // through them, and the type must be found before its names can be copied.
    if (me == nullptr || topic == nullptr ||
        !PRESParticipant_getTopicTypeWR(me->parent.participant, &topicType, &localTopic, worker) ||
        !PRESParticipant_copyStringsFromTopicType(me->parent.participant, topicName, 255, typeName,
                                                  255, &localTopic, &topicType, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getType/TopicName");
        return 0;
    }
    // The topic data is passed on exactly as it came, without being looked at here.
    if (!PRESPsService_notifyOfTopicDataChangeWithStrings(me, &topicType, topicData, topicName,
                                                          typeName, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "PRESPsService_notifyOfTopicDataChangeWithStrings");
        return 0;
    }
    return 1;
}

} // extern "C"
