// Re-announcement of enabled local endpoints whose announced values changed
// after their enable: the topic data of their topic, or the group data or
// partition of their publisher or subscriber. Each endpoint's announcement is
// rebuilt from its records, handed to the local-endpoint configuration
// listener and, where the endpoint matches with its own service, asserted
// again as a remote endpoint of the service. A partition change also gives
// every endpoint of the group the new partition and redoes the matching of
// those that take part in it. Also: whether a subscriber already has a reader
// of a topic.
#include <cstdio>
#include <cstring>
#include <optional>

#include "PsServiceGroupsI.h"
#include "PsServiceReaderI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"
#include "commend/commend_srReaderService.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "reda/reda_log.h"

namespace pavo::pres::psService {

namespace {

// Tested in the kindMask of a record's read-only area. It is one of two conditions for asserting
// an endpoint to its own service, the other being ownMatch in the read-write area. On the group
// walk it alone, with a changed partition, decides whether the matching is redone.
constexpr uint16_t kMatchingBit = 0x1;
constexpr uint16_t kAnonymousBit = 0x2;
constexpr int32_t kEnabled = 1;
// Limit given for both the topic name and the type name when they are copied from the topic type's
// record. The topic-data walk has its names from the caller and cuts them to the size of the
// target field instead.
constexpr int kNameMaximum = 255;
constexpr const char *kPartitionChangeActivity = "ON PARTITION CHANGE";

// Reads the first four bytes of securityAttributes in host byte order. The memcpy makes no demand
// on the alignment or declared type of that field, which a cast to a uint32_t pointer would.
uint32_t securityMaskOf(const PRESLocalEndpoint &e) {
    uint32_t mask = 0;
    std::memcpy(&mask, e.securityAttributes, sizeof(mask));
    return mask;
}

// A reader's record keeps no topic type: it is looked up by its topic.
bool topicTypeOf(PRESParticipant *participant, const PRESLocalEndpoint &e, REDAWeakReference *out,
                 REDAWorker *worker) {
    *out = e.head.topicType;
    // The lookup runs only when the record's own reference is unset, and then overwrites out.
    // False means that neither source gave a type. Nothing is logged here: ofTopic takes false as
    // "not this topic", while the group paths log it and drop the endpoint.
    return pavo::reda::isSet(*out) ||
           PRESParticipant_getTopicTypeWR(participant, out, &e.head.topic, worker) != 0;
}

// The result points into the group's head and is not a copy, so it is good only as long as that
// head is. An endpoint without a group gives null.
const REDAWeakReference *groupReferenceOf(const PRESLocalEndpoint &e) {
    const auto *group = static_cast<const PRESGroupHead *>(e.head.group);
    return group != nullptr ? &group->selfReference : nullptr;
}

// What one endpoint's announcement is built in: reset for every endpoint,
// allocated once per call.
struct WriterStorage {
    PRESPsWriterFinalProperty final;
    PRESPsRemoteWriterData self;
};
struct ReaderStorage {
    PRESPsAnonReaderProperty announced;
    COMMENDSrReaderServiceReliableReaderProperty locators;
    PRESPsSubscriptionParameter parameter;
    PRESPsRemoteReaderData self;
};

// The parts of a re-announcement both walks share.
class Announcer {
  public:
    // Construction takes no storage. The steps that post the event, tell the listener and assert
    // the endpoint work straight away, but writer(), reader(), the two resets and describeReader
    // need a successful allocate() first.
    Announcer(PRESPsService *me, REDAWorker *worker)
        : me_(me), participant_(participantOf(me)), worker_(worker) {}

    // Both structures are taken even when only one kind of endpoint will be walked. On failure the
    // callers return 0 before they touch a record, so no endpoint is announced in part.
    bool allocate() {
        if (!MOXOsapiHeap_allocateStructure(writer_.out(), WriterStorage) ||
            !MOXOsapiHeap_allocateStructure(reader_.out(), ReaderStorage)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announcement storage");
            return false;
        }
        return true;
    }

    // Copies the group's octets into this object, so the caller can let the group's area go at
    // once and still announce the data later.
    PRESSequenceOctet keepGroupData(const PRESSequenceOctet &data) { return groupData_.keep(data); }
    // The property list without its secrets; false after the failure's line.
    bool withoutSecrets(PRESSequenceProperty &list) {
        if (!publicList_.apply(list)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced properties");
            return false;
        }
        return true;
    }
    // The reader's announcement taken while its record is open (its fields,
    // its content filter, its properties without secrets).
    bool keepReader(PRESPsSrReaderProperty &property, const PRESPsServiceReaderRW &rw) {
        return keepAnnouncedReader(property, rw, endpointFields_, publicList_);
    }
    KeptEndpointFields &endpointFields() { return endpointFields_; }
    KeptTopicData &topicData() { return topicData_; }

    WriterStorage &writer() { return *writer_; }
    SelfAssertionSessions &writerSessions() { return writerSessions_; }
    ReaderStorage &reader() { return *reader_; }
    PRESParticipant *participant() const { return participant_; }
    REDAWorker *worker() const { return worker_; }

    // The writer's property reset as its kind announces it.
    void resetWriter(bool anonymous) {
        // The order matters: clearing final also clears its partition sequence, so the sequence is
        // tied to its buffer only afterwards. For an anonymous writer the defaults come from the
        // anonymous initializer, and only its parent part is carried over.
        WriterStorage &s = *writer_;
        s.final = PRESPsWriterFinalProperty{};
        if (anonymous) {
            PRESPsAnonWriterProperty anon;
            PRESPsAnonWriterProperty_initialize(&anon);
            s.final.property = anon.parent;
        } else {
            PRESPsSrWriterProperty_initialize(&s.final.property);
        }
        // Capacity, length zero and the structure's own buffer. A writer without a partition is
        // therefore announced with an empty one. Because the sequence points into the same
        // structure, a copy of final would still refer to this buffer.
        s.final.partition = PRESSequenceString{
            static_cast<int32_t>(sizeof(s.final.partitionBuffer)), 0, s.final.partitionBuffer};
        s.self = PRESPsRemoteWriterData{};
    }
    void resetReader() {
        // Resets only announced and self. The locators and the parameter keep the previous
        // reader's values until describeReader writes them, so they must not be read before that
        // call.
        ReaderStorage &s = *reader_;
        PRESPsAnonReaderProperty_initialize(&s.announced);
        s.announced.partition = PRESSequenceString{
            static_cast<int32_t>(sizeof(s.announced.partitionText)), 0, s.announced.partitionText};
        s.self = PRESPsRemoteReaderData{};
    }

    // The reader's subscription as its enable announced it, and the
    // description of its self-assertion (with its own locators) when wanted.
    bool describeReader(const PRESPsServiceReaderRW &rw, uint32_t objectId, bool selfAssert) {
        // Fills up to two results from the same announced property: parameter for the listener in
        // every case, and self for the service's own assertion when that is wanted. False comes
        // only from the locators, and the callers then skip the listener as well as the assertion.
        ReaderStorage &s = *reader_;
        PRESPsAnonReaderProperty_getSubscriptionParameter(&s.announced, &s.parameter);
        if (!selfAssert) {
            return true;
        }
        // The storage is shared by all readers of the walk and resetReader leaves the locators
        // alone, so without this the previous reader's locators could remain where the fill does
        // not write.
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&s.locators);
        if (!fillReaderServiceLocators(participant_, rw, objectId, s.locators.parent, worker_)) {
            return false;
        }
        describeReaderForSelfAssertion(s.announced, s.locators.parent, rw.typePlugin,
                                       &s.self.parameter);
        return true;
    }

    // Told after the endpoint's area was released.
    void tellListener(const MIGRtpsGuid &guid, const void *parameter, uint32_t securityMask) {
        // The listener is optional, and so is its callback: with either missing, this does
        // nothing. The event lives on this stack frame and the parameter in reused storage, so
        // both hold their values only for the length of the call. The callback's result does not
        // affect the walk.
        auto *listener =
            static_cast<PRESLocalEndpointConfigListener *>(me_->localEndpointConfigListener);
        if (listener == nullptr || listener->onAfterLocalEndpointPropertyChanged == nullptr) {
            return;
        }
        const PRESLocalEndpointConfigEvent event{parameter, securityMask};
        (void)listener->onAfterLocalEndpointPropertyChanged(listener, &guid, &event, worker_);
    }

    // A refusal other than "ignored" is logged by the caller's text.
    bool assertSelf(const MIGRtpsGuid &guid, const void *data) {
        // The reason starts as OK, so a failure that sets no reason counts as a failure. For
        // example, a return of 0 with IGNORED gives true, and a return of 0 with the reason still
        // OK gives false.
        int reason = PRES_RETURN_OK;
        return PRESPsService_assertRemoteEndpoint(&me_->parent, &reason, &guid, data, worker_) !=
                   0 ||
               reason == PRES_RETURN_IGNORED;
    }

    // The matching of the endpoint redone against the new partition.
    void postPartitionChange(const REDAWeakReference &self, uint32_t objectId,
                             const MOXNtpTime &time) {
        // The event carries the endpoint's weak reference and object id, not pointers into its
        // record, because the callers have finished the record's area by now. A failed post is
        // logged only, and the announcement still goes ahead.
        const EndpointEventStorage storage{self, objectId};
        if (!postServiceEvent(me_, kModifyLocalEndpointListener, time, &storage, sizeof(storage), 0,
                              kPartitionChangeActivity, false)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                      "onPartitionChange event");
        }
    }

  private:
    PRESPsService *me_;
    PRESParticipant *participant_;
    REDAWorker *worker_;
    pavo::osapi::OwnedStructure<WriterStorage> writer_;
    SelfAssertionSessions writerSessions_; // the numbers writer_.self points to
    pavo::osapi::OwnedStructure<ReaderStorage> reader_;
    AnnouncedProperties publicList_;    // the list the announcement points to
    KeptOctets groupData_;              // the group's data, copied while its area is held
    KeptTopicData topicData_;           // the topic's data, copied while its record is open
    KeptEndpointFields endpointFields_; // the endpoint's, copied while its record is open
};

// ---- topic data ----

class TopicDataChange {
  public:
    // The names are kept as pointers, so the caller's strings must stay valid until run() returns.
    // The cursors are started here, and since a constructor returns nothing, run() checks started_
    // before it uses them.
    TopicDataChange(PRESPsService *me, const REDAWeakReference &topicType,
                    const PRESSequenceOctet &topicData, const char *topicName, const char *typeName,
                    REDAWorker *worker)
        : me_(me), topicType_(topicType), topicData_(topicData), topicName_(topicName),
          typeName_(typeName), announcer_(me, worker) {
        start();
    }
    ~TopicDataChange() { finish(); }
    TopicDataChange(const TopicDataChange &) = delete;
    TopicDataChange &operator=(const TopicDataChange &) = delete;

    int run() {
        // With a cursor not started, the optionals after it in the order are empty, so this test
        // must come before the first dereference of writers_.
        if (!started_ || !announcer_.allocate()) {
            return 0;
        }
        // writer() also returns true for a record it skips or fails to describe, so one bad
        // endpoint does not keep the others from being announced. It returns false only for a
        // partition that cannot be copied.
        for (bool on = walkFrom(*writers_); on && writer(); on = next(writers_)) {
        }
        // The loop above ends in the same way at the end of the table, on a failed restart of the
        // cursors and on a partition failure. These two flags tell them apart, and the readers are
        // walked only after a complete writer walk.
        if (!started_ || !partitionOk_) {
            return 0;
        }
        for (bool on = walkFrom(*readers_); on && reader(); on = next(readers_)) {
        }
        return started_ && partitionOk_ ? 1 : 0;
    }

  private:
    void start() {
        // Started in this order; a failure starts none of the later ones.
        const struct {
            std::optional<ServiceCursor> *cursor;
            REDACursorPerWorker *perWorker;
            PRESPsServiceTable table;
        } order[] = {
            {&writers_, me_->cursors.writer[0], PRES_PS_SERVICE_TABLE_WRITER},
            {&readers_, me_->cursors.reader[0], PRES_PS_SERVICE_TABLE_READER},
            {&publishers_, me_->cursors.writerGroup[0], PRES_PS_SERVICE_TABLE_WRITER_GROUP},
            {&subscribers_, me_->cursors.readerGroup[0], PRES_PS_SERVICE_TABLE_READER_GROUP}};
        // start() runs again after each hand-on, so a value left from the previous start must be
        // cleared before the loop can break out.
        started_ = false;
        for (const auto &c : order) {
            if (!c.cursor->emplace(c.perWorker, tableName(c.table), announcer_.worker())) {
                break;
            }
            // Becomes true only at the last entry of the order. If, say, the third cursor fails,
            // the loop breaks with the flag still false although two cursors are started, and
            // finish() then lets those go.
            started_ = c.cursor == &subscribers_;
        }
    }
    // Runs between restarts as well as from the destructor. Resetting an empty optional has no
    // effect, so it also fits a start that stopped halfway.
    void finish() {
        // Finished in reverse order of starting.
        subscribers_.reset();
        publishers_.reset();
        readers_.reset();
        writers_.reset();
    }

    // The record after the one the walk was on. What an announcement is
    // handed to runs on this worker and may start and finish these same
    // cursors for records of its own (the announcement writer's instance
    // registration does), which moves the walk's cursor and ends its start:
    // after a hand-on the cursors are started again and the walk finds its
    // place by the key it was on (the first larger one when that record went
    // meanwhile).
    bool next(std::optional<ServiceCursor> &cursor) {
        // Nothing was handed on for this record, so the cursor has not been disturbed and a plain
        // step is enough. Skipped records take this path and cost no restart.
        if (!handedOn_) {
            return cursor->gotoNext();
        }
        handedOn_ = false;
        finish();
        start();
        // A failed restart ends the walk and leaves started_ false, which run() turns into 0. The
        // test of at_ guards the dereference below; a record that was handed on always had a key.
        if (!started_ || !at_) {
            return false;
        }
        // With keys 3, 5 and 8 and the walk on 5: if 5 is still there, the cursor goes to it and
        // steps on to 8. If 5 went, the search already lands on 8, and a further step would miss
        // it.
        return cursor->gotoKey(&*at_) ? cursor->gotoNext() : cursor->gotoLargerOrEqual(&*at_);
    }

    static bool walkFrom(const ServiceCursor &cursor) {
        // The top is a place before the first record, so the step that follows reaches the first
        // one, or gives false for an empty table.
        REDACursor_gotoTopFnc(cursor.get());
        return cursor.gotoNext();
    }

    // Whether the endpoint's topic type is the changed one.
    bool ofTopic(const PRESLocalEndpoint &e) const {
        // Compares the slot of the two references. An endpoint whose topic type cannot be found
        // counts as belonging to another topic and is passed over without a log line.
        REDAWeakReference type{};
        return topicTypeOf(announcer_.participant(), e, &type, announcer_.worker()) &&
               pavo::reda::sameSlot(type, topicType_);
    }

    // The areas of the record the cursor stands on, opened for the walk when
    // it is an enabled endpoint of the changed topic (the caller finishes
    // them); none, with the areas let go, otherwise.
    template <typename RW, typename RO> struct Endpoint {
        RW *rw;
        const RO *ro;
        PRESLocalEndpoint *e;
        const PRESPsServiceLocalEndpointKey *key;
    };
    template <typename RW, typename RO>
    std::optional<Endpoint<RW, RO>> enabledOfTopic(const ServiceCursor &cursor) {
        const auto *key = cursor.key<PRESPsServiceLocalEndpointKey>();
        // Kept by value, because next() finishes the cursor the key pointer came from before it
        // looks the key up again.
        at_ = key != nullptr ? std::optional(*key) : std::nullopt;
        auto *rw = cursor.modify<RW>(true);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor.table());
            return std::nullopt;
        }
        const auto *ro = cursor.readOnly<RO>();
        PRESLocalEndpoint *e = rw->endpoint;
        // All these cases end alike: the area is finished here and the caller gets nothing, which
        // it treats as a record dealt with. On success the area stays open, and finishing it
        // becomes the caller's duty.
        if (ro == nullptr || e == nullptr || e->head.entity.state != kEnabled || key == nullptr ||
            !ofTopic(*e)) {
            cursor.finishModify();
            return std::nullopt;
        }
        return Endpoint<RW, RO>{rw, ro, e, key};
    }

    // One writer record; false ends the whole call (a partition that cannot
    // be copied).
    bool writer() {
        const auto opened = enabledOfTopic<PRESPsServiceWriterRW, PRESPsServiceWriterRO>(*writers_);
        if (!opened) {
            return true;
        }
        auto *rw = opened->rw;
        const auto *ro = opened->ro;
        PRESLocalEndpoint *e = opened->e;
        const auto *key = opened->key;
        bool held = true;
        // Each return after the record is opened goes through this, and the flag keeps the area
        // from being finished twice. It must also have run before the hand-on below, since what
        // runs there may use these same cursors.
        const auto release = [&] {
            if (held) {
                writers_->finishModify();
                held = false;
            }
        };
        const bool anonymous = (ro->kindMask & kAnonymousBit) != 0;
        announcer_.resetWriter(anonymous);
        WriterStorage &s = announcer_.writer();
        PRESPsWriterFinalProperty &f = s.final;
        if (!PRESPsServiceWriterRO_copyToProperty(ro, &f.property, 1)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s,
                              "writer");
            release();
            return true;
        }
        if (!PRESPsServiceWriterRW_copyToProperty(rw, ro, me_, &f.property, 1,
                                                  announcer_.worker())) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s,
                              "writer");
            release();
            return true;
        }
        // Both steps need the record open. The first keeps the endpoint's fields in the announcer
        // and the second puts the list without secrets in place of the original, because f is
        // still read after the area is released.
        if (!announcer_.endpointFields().keep(f.property) ||
            !announcer_.withoutSecrets(f.property.property.properties)) {
            release();
            return true;
        }
        if (!publishers_->gotoReference(groupReferenceOf(*e))) {
            publishers_->logGotoReferenceFailure();
            release();
            return true;
        }
        auto *group = publishers_->modify<PRESPsServiceWriterGroupRW>(true);
        if (group == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, publishers_->table());
            release();
            return true;
        }
        // Once the data is copied the group's area is finished, so the remaining steps hold only
        // the writer's own.
        f.groupData = announcer_.keepGroupData(group->groupData);
        publishers_->finishModify();
        // The new data comes from the caller, not from the topic's record. The names below come
        // from the caller too, and snprintf cuts a longer one to fit and always ends it with a
        // zero byte.
        f.topicData = topicData_;
        std::snprintf(f.topicName, sizeof f.topicName, "%s", topicName_);
        std::snprintf(f.typeName, sizeof f.typeName, "%s", typeName_);
        f.writerKey = key->groupOid;
        // An unset reference is no error: the partition stays the empty one from resetWriter. A
        // failed copy clears partitionOk_, which ends this walk, prevents the reader walk and
        // makes run() return 0.
        if (pavo::reda::isSet(rw->partitionReference) &&
            !PRESQosTable_copyPartitionString(announcer_.participant(), &f.partition,
                                              &rw->partitionReference, announcer_.worker())) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "partition");
            release();
            partitionOk_ = false;
            return false;
        }
        const bool selfAssert = (ro->kindMask & kMatchingBit) != 0 && rw->ownMatch != 0;
        // Done for every writer, self-asserted or not, because the listener is given the parameter
        // inside this same description. Readers differ: their listener parameter is separate from
        // self.
        describeForSelfAssertion(f, *rw, &s.self, announcer_.writerSessions());
        // The guid and the mask are copied out while the area is open, as e belongs to the record
        // and must not be read after the release.
        const MIGRtpsGuid guid = e->head.entity.guid;
        const uint32_t securityMask = securityMaskOf(*e);
        release();
        // Set before the calls, so that next() restarts the cursors whatever the listener or the
        // assertion did with them.
        handedOn_ = true;
        announcer_.tellListener(guid, &s.self.parameter, securityMask);
        if (selfAssert && !announcer_.assertSelf(guid, &s.self)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "remote endpoint");
        }
        return true;
    }

    // Follows the same path as writer(), with two differences: the group's area stays open while
    // the reader's property is built, and a reader that is only local is never announced.
    bool reader() {
        const auto opened = enabledOfTopic<PRESPsServiceReaderRW, PRESPsServiceReaderRO>(*readers_);
        if (!opened) {
            return true;
        }
        auto *rw = opened->rw;
        const auto *ro = opened->ro;
        PRESLocalEndpoint *e = opened->e;
        const auto *key = opened->key;
        bool held = true;
        bool groupHeld = false;
        // The group's area is opened after the reader's and is finished before it. The two flags
        // make this right at any point: before the group is opened, while both are held, and after
        // the group alone was finished.
        const auto release = [&] {
            if (groupHeld) {
                subscribers_->finishModify();
                groupHeld = false;
            }
            if (held) {
                readers_->finishModify();
                held = false;
            }
        };
        const uint32_t objectId = e->head.entity.guid.objectId;
        if (!subscribers_->gotoReference(groupReferenceOf(*e))) {
            subscribers_->logGotoReferenceFailure();
            release();
            return true;
        }
        auto *group = subscribers_->modify<PRESPsServiceReaderGroupRW>(true);
        if (group == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, subscribers_->table());
            release();
            return true;
        }
        groupHeld = true;
        announcer_.resetReader();
        ReaderStorage &s = announcer_.reader();
        PRESPsSrReaderProperty &p = s.announced.parent.parent;
        if (!PRESPsServiceReaderRO_copyToProperty(ro, &p, 1)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s,
                              "reader");
            release();
            return true;
        }
        if (!PRESPsServiceReaderRW_copyToProperty(rw, ro, me_, &p, 1, announcer_.worker())) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s,
                              "reader");
            release();
            return true;
        }
        if (!announcer_.keepReader(p, *rw)) {
            release();
            return true;
        }
        s.announced.groupData = announcer_.keepGroupData(group->groupData);
        subscribers_->finishModify();
        groupHeld = false;
        s.announced.topicData = topicData_;
        std::snprintf(s.announced.topicName, sizeof s.announced.topicName, "%s", topicName_);
        std::snprintf(s.announced.typeName, sizeof s.announced.typeName, "%s", typeName_);
        s.announced.groupObjectId = key->groupOid;
        if (pavo::reda::isSet(rw->partitionReference) &&
            !PRESQosTable_copyPartitionString(announcer_.participant(), &s.announced.partition,
                                              &rw->partitionReference, announcer_.worker())) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy partition");
            release();
            partitionOk_ = false;
            return false;
        }
        // A local-only reader skips the description altogether and counts as described, so no
        // failure can arise from it. It then leaves below, after the release, without reaching the
        // listener or the assertion.
        const bool localOnly = pavo::pres::isLocalOnlyReader(objectId);
        const bool selfAssert =
            (ro->kindMask & kMatchingBit) != 0 && rw->ownMatch != 0 && !localOnly;
        const bool described = localOnly || announcer_.describeReader(*rw, objectId, selfAssert);
        const MIGRtpsGuid guid = e->head.entity.guid;
        const uint32_t securityMask = securityMaskOf(*e);
        release();
        if (localOnly || !described) {
            return true;
        }
        // Set only now, after the early returns, so readers that were not announced let the walk
        // go on with a plain step.
        handedOn_ = true;
        announcer_.tellListener(guid, &s.parameter, securityMask);
        if (selfAssert && !announcer_.assertSelf(guid, &s.self)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "remote endpoint");
        }
        return true;
    }

    PRESPsService *me_;
    const REDAWeakReference topicType_;
    const PRESSequenceOctet topicData_;
    const char *topicName_;
    const char *typeName_;
    Announcer announcer_;
    std::optional<ServiceCursor> writers_;
    std::optional<ServiceCursor> readers_;
    std::optional<ServiceCursor> publishers_;
    std::optional<ServiceCursor> subscribers_;
    bool started_ = false;
    bool partitionOk_ = true;
    std::optional<PRESPsServiceLocalEndpointKey> at_; // the key of the walk's record
    bool handedOn_ = false;                           // that record's announcement was handed on
};

// ---- group data and partition ----

// The walk over one group's endpoints in key order, and what both kinds
// share of it.
class GroupChange {
  public:
    // The group's data and its partition are taken once for all endpoints of the group. The
    // publisher flag selects the table to walk, and a cursor that fails to start shows only in
    // run().
    GroupChange(PRESPsService *me, bool publisher, uint32_t groupOid,
                const PRESSequenceOctet &groupData, const PRESPartitionQosPolicy &partition,
                bool partitionChanged, REDAWorker *worker)
        : me_(me), publisher_(publisher), groupOid_(groupOid), groupData_(groupData),
          partitionPolicy_(partition),
          partition_(pavo::pres::participant::partitionText(partition)),
          partitionChanged_(partitionChanged), announcer_(me, worker) {
        start();
    }

    int run() {
        if (!endpoints_ || !*endpoints_ || !announcer_.allocate()) {
            return 0;
        }
        // The walk starts at the first key of the group that is not below this one and stops at
        // the first key of another group. This relies on the table ordering its keys by groupOid
        // first.
        const PRESPsServiceLocalEndpointKey first{groupOid_, 0};
        for (bool on = endpoints_->gotoLargerOrEqual(&first); on; on = next()) {
            const auto *key = endpoints_->key<PRESPsServiceLocalEndpointKey>(true);
            at_ = key != nullptr ? std::optional(*key) : std::nullopt;
            if (key == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Key from table %s", endpoints_->table());
                continue;
            }
            if (key->groupOid != groupOid_) {
                break;
            }
            // The endpoint's announcement is handed on from inside (see next()).
            handedOn_ = true;
            // Set before it is known whether the endpoint will be announced, so even a skipped one
            // costs a restart of the cursor. A record without a key never gets here and is left by
            // a plain step.
            if (publisher_) {
                writer(*key);
            } else {
                reader(*key);
            }
        }
        // Only the cursor decides the result. Endpoints that failed were logged and passed over
        // and still give 1; 0 here means that a restart during the walk failed.
        return endpoints_ && *endpoints_ ? 1 : 0;
    }

  private:
    void start() {
        endpoints_.emplace(
            publisher_ ? me_->cursors.writer[0] : me_->cursors.reader[0],
            tableName(publisher_ ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER),
            announcer_.worker());
    }

    // The endpoint after the one the walk was on. What an announcement is
    // handed to runs on this worker and may start and finish this same
    // cursor for records of its own (the announcement writer's instance
    // registration does), which moves the walk's cursor and ends its start:
    // after a hand-on the cursor is started again and the walk finds its
    // place by the key it was on (the first larger one when that record went
    // meanwhile).
    bool next() {
        if (!handedOn_) {
            return endpoints_->gotoNext();
        }
        handedOn_ = false;
        endpoints_.reset();
        start();
        if (!*endpoints_ || !at_) {
            return false;
        }
        // For a walk on second key part 2 with 2 and 6 present, this finds 2 and steps to 6. If 2
        // is gone, it lands on 6 directly. The result may belong to another group, which the loop
        // in run() checks.
        return endpoints_->gotoKey(&*at_) ? endpoints_->gotoNext()
                                          : endpoints_->gotoLargerOrEqual(&*at_);
    }

    // Opens the record's areas and takes the new partition; NULL when the
    // endpoint is skipped (its area released).
    template <typename RW, typename RO> RW *open(const RO **ro) {
        const char *table = endpoints_->table();
        // When this fails no area is open, so this is the one refusal that returns without
        // finishing it.
        auto *rw = endpoints_->modify<RW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Read-Write area from table %s", table);
            return nullptr;
        }
        *ro = endpoints_->readOnly<RO>(true);
        if (*ro == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Read-only area from table %s", table);
            endpoints_->finishModify();
            return nullptr;
        }
        // Stands before the check of the enabled state on purpose of order: an endpoint that is
        // not enabled also gets the new partition, although it is not announced. Moving the check
        // up would leave such an endpoint with the old one.
        if (partitionChanged_ && !PRESQosTable_copyPartitionFromProperty(
                                     announcer_.participant(), &rw->partitionReference, &partition_,
                                     announcer_.worker())) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                      "Partition from property");
            endpoints_->finishModify();
            return nullptr;
        }
        PRESLocalEndpoint *e = rw->endpoint;
        if (e == nullptr || e->head.entity.state != kEnabled) {
            endpoints_->finishModify();
            return nullptr;
        }
        return rw;
    }

    // The names of the endpoint's topic type, and its topic's data; false
    // after the failure's line.
    bool names(const PRESLocalEndpoint &e, char *topicName, char *typeName) {
        REDAWeakReference type{};
        if (!topicTypeOf(announcer_.participant(), e, &type, announcer_.worker()) ||
            !PRESParticipant_copyStringsFromTopicType(announcer_.participant(), topicName,
                                                      kNameMaximum, typeName, kNameMaximum, nullptr,
                                                      &type, nullptr, announcer_.worker())) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Type and topic name");
            return false;
        }
        return true;
    }
    bool topicDataOf(const PRESLocalEndpoint &e, PRESSequenceOctet *topicData) {
        if (!announcer_.topicData().fetch(announcer_.participant(), e.head.topic, topicData,
                                          announcer_.worker())) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Topic data");
            return false;
        }
        return true;
    }

    void reader(const PRESPsServiceLocalEndpointKey &key) {
        const PRESPsServiceReaderRO *ro = nullptr;
        auto *rw = open<PRESPsServiceReaderRW>(&ro);
        if (rw == nullptr) {
            return;
        }
        PRESLocalEndpoint &e = *rw->endpoint;
        announcer_.resetReader();
        ReaderStorage &s = announcer_.reader();
        PRESPsAnonReaderProperty &a = s.announced;
        PRESPsSrReaderProperty &p = a.parent.parent;
        // Every failure after open() must leave through here, since this is what finishes the
        // record's area. A null text means that the failing step has already written its own line.
        const auto skip = [&](const char *what) {
            if (what != nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s", what);
            }
            endpoints_->finishModify();
        };
        if (!PRESPsServiceReaderRO_copyToProperty(ro, &p, 1)) {
            return skip("Read-only are to property");
        }
        if (!PRESPsServiceReaderRW_copyToProperty(rw, ro, me_, &p, 1, announcer_.worker())) {
            return skip("Read-write are to property");
        }
        if (!announcer_.keepReader(p, *rw)) {
            return skip(nullptr);
        }
        // Needs no copy, unlike on the topic-data walk: here the data comes from the caller and
        // not from a group record that is about to be released.
        a.groupData = groupData_;
        // The reader's announcement reads its partition from its own text.
        if (partition_.length >= sizeof(a.partitionText) ||
            (partition_.length > 0 && partition_.buffer == nullptr)) {
            return skip("Partition");
        }
        if (partition_.length > 0) {
            std::memcpy(a.partitionText, partition_.buffer, partition_.length);
        }
        // For an empty partition nothing was copied, and this leaves an empty string of length 0.
        // The capacity and the buffer of the sequence were already set by resetReader.
        a.partitionText[partition_.length] = '\0';
        a.partition.length = partition_.length;
        a.groupObjectId = key.groupOid;
        if (!names(e, a.topicName, a.typeName) || !topicDataOf(e, &a.topicData)) {
            return skip(nullptr);
        }
        const uint32_t objectId = e.head.entity.guid.objectId;
        const bool localOnly = pavo::pres::isLocalOnlyReader(objectId);
        const bool matching = (ro->kindMask & kMatchingBit) != 0;
        const bool selfAssert = matching && rw->ownMatch != 0 && !localOnly;
        const bool described = localOnly || announcer_.describeReader(*rw, objectId, selfAssert);
        // Everything needed after the area is finished is taken by value here: the guid, the
        // endpoint's own reference and the mask. The reference e must not be used past
        // finishModify().
        const MIGRtpsGuid guid = e.head.entity.guid;
        const REDAWeakReference self = e.head.selfReference;
        const uint32_t securityMask = securityMaskOf(e);
        endpoints_->finishModify();
        // Comes before the early return below, so a local-only reader, or one whose locators could
        // not be filled, still has its matching redone. Without a partition change no event is
        // posted.
        if (partitionChanged_ && matching) {
            announcer_.postPartitionChange(self, objectId, serviceNow(me_));
        }
        if (localOnly || !described) {
            return;
        }
        announcer_.tellListener(guid, &s.parameter, securityMask);
        if (selfAssert && !announcer_.assertSelf(guid, &s.self)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "Remote endpoint");
        }
    }

    void writer(const PRESPsServiceLocalEndpointKey &key) {
        const PRESPsServiceWriterRO *ro = nullptr;
        auto *rw = open<PRESPsServiceWriterRW>(&ro);
        if (rw == nullptr) {
            return;
        }
        // The property must be reset first, because the call below fills it on top of these
        // defaults, and the storage still holds the previous writer's values.
        announcer_.resetWriter((ro->kindMask & kAnonymousBit) != 0);
        // The result tells who finishes the area. Nonzero means the call gave up with the area
        // still open, so it is finished here; 0 means the call finished it itself, and doing so
        // again would be once too often.
        if (PRESPsService_notifyOfWriterGroupDataOrPartitionChangeI(
                me_, &groupData_, &partitionPolicy_, &announcer_.writer().final, &key, ro, rw,
                endpoints_->get(), partitionChanged_ ? 1 : 0, announcer_.worker()) != 0) {
            endpoints_->finishModify();
        }
    }

    PRESPsService *me_;
    bool publisher_;
    uint32_t groupOid_;
    const PRESSequenceOctet groupData_;
    const PRESPartitionQosPolicy partitionPolicy_;
    const PRESSequenceString partition_;
    bool partitionChanged_;
    Announcer announcer_;
    std::optional<ServiceCursor> endpoints_;
    std::optional<PRESPsServiceLocalEndpointKey> at_; // the key of the walk's record
    bool handedOn_ = false; // that record's announcement may have been handed on
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_notifyOfTopicDataChangeWithStrings(struct PRESPsService *service,
                                                     const struct REDAWeakReference *topicType,
                                                     const struct PRESSequenceOctet *topicData,
                                                     const char *topicName, const char *typeName,
                                                     struct REDAWorker *worker) {
    if (service == nullptr || topicType == nullptr || topicData == nullptr ||
        topicName == nullptr || typeName == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The object is a temporary that lives to the end of this statement, so its destructor
    // finishes the cursors after run() has given its result.
    return TopicDataChange(service, *topicType, *topicData, topicName, typeName, worker).run();
}

int PRESPsService_notifyOfReaderGroupDataOrPartitionChange(
    struct PRESPsService *service, uint32_t groupOid, const struct PRESSequenceOctet *groupData,
    const struct PRESPartitionQosPolicy *partition, int partitionChanged,
    struct REDAWorker *worker) {
    if (service == nullptr || groupData == nullptr || partition == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The false selects the reader table and the reader path. Any nonzero partitionChanged counts
    // as a change; with 0 the endpoints keep their partition and only the announcement is renewed.
    return GroupChange(service, false, groupOid, *groupData, *partition, partitionChanged != 0,
                       worker)
        .run();
}

int PRESPsService_notifyOfWriterGroupDataOrPartitionChange(
    struct PRESPsService *service, uint32_t groupOid, const struct PRESSequenceOctet *groupData,
    const struct PRESPartitionQosPolicy *partition, int partitionChanged,
    struct REDAWorker *worker) {
    if (service == nullptr || groupData == nullptr || partition == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    return GroupChange(service, true, groupOid, *groupData, *partition, partitionChanged != 0,
                       worker)
        .run();
}

// The result runs opposite to the other functions here: 0 is success and 1 is failure. The caller
// passes a writer record with its area open. On 1 the area is still open and is the caller's to
// finish; on 0 it was finished here.
int PRESPsService_notifyOfWriterGroupDataOrPartitionChangeI(
    struct PRESPsService *service, const struct PRESSequenceOctet *groupData,
    const struct PRESPartitionQosPolicy *partition, struct PRESPsWriterFinalProperty *property,
    const struct PRESPsServiceLocalEndpointKey *key, const struct PRESPsServiceWriterRO *writerRO,
    struct PRESPsServiceWriterRW *writerRW, struct REDACursor *writerCursor, int partitionChanged,
    struct REDAWorker *worker) {
    if (service == nullptr || groupData == nullptr || partition == nullptr || property == nullptr ||
        key == nullptr || writerRO == nullptr || writerRW == nullptr ||
        writerRW->endpoint == nullptr || writerCursor == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 1;
    }
    PRESParticipant *participant = participantOf(service);
    PRESPsWriterFinalProperty &f = *property;
    PRESLocalEndpoint &e = *writerRW->endpoint;
    if (!PRESPsServiceWriterRO_copyToProperty(writerRO, &f.property, 1)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "Read-only area to property");
        return 1;
    }
    if (!PRESPsServiceWriterRW_copyToProperty(writerRW, writerRO, service, &f.property, 1,
                                              worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "Read-Write area to property");
        return 1;
    }
    // The secret-free list lives as long as this call: the listener and the
    // assertion read it before the call returns.
    AnnouncedProperties publicList;
    if (!publicList.apply(f.property.property.properties)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced properties");
        return 1;
    }
    f.groupData = *groupData;
    // The new partition is taken straight from the policy, so the sequence no longer refers to the
    // buffer inside the property. The writer's partitionReference is not read here, whereas the
    // topic-data walk copies the partition from it.
    f.partition = pavo::pres::participant::partitionText(*partition);
    REDAWeakReference type{};
    if (!topicTypeOf(participant, e, &type, worker) ||
        !PRESParticipant_copyStringsFromTopicType(participant, f.topicName, kNameMaximum,
                                                  f.typeName, kNameMaximum, nullptr, &type, nullptr,
                                                  worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Type and topic name");
        return 1;
    }
    f.writerKey = key->groupOid;
    KeptTopicData topicData;
    if (!topicData.fetch(participant, e.head.topic, &f.topicData, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "Topic data");
        return 1;
    }
    const bool matching = (writerRO->kindMask & kMatchingBit) != 0;
    const bool selfAssert = matching && writerRW->ownMatch != 0;
    // The description and the session numbers it points to are locals of this call. Both must
    // outlive the listener call and the assertion below, so neither may move into a smaller scope.
    PRESPsRemoteWriterData self{};
    SelfAssertionSessions sessions;
    describeForSelfAssertion(f, *writerRW, &self, sessions);
    // These values are copied before the area is finished in the next step, because e lies in the
    // writer's record. From there on the function works with the copies.
    const MIGRtpsGuid guid = e.head.entity.guid;
    const REDAWeakReference selfReference = e.head.selfReference;
    const uint32_t securityMask = securityMaskOf(e);
    (void)REDACursor_finishReadWriteArea(writerCursor);
    // Used without allocate(), which is fine only for the three calls made below, as none of them
    // touches the writer or reader storage. A call to writer() or reader() on this object would
    // have nothing to refer to.
    Announcer announcer(service, worker);
    if (partitionChanged != 0 && matching) {
        announcer.postPartitionChange(selfReference, guid.objectId, MOX_NTP_TIME_ZERO);
    }
    announcer.tellListener(guid, &self.parameter, securityMask);
    if (selfAssert && !announcer.assertSelf(guid, &self)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "Remote endpoint");
    }
    // Also reached when the assertion failed. The area was finished above, so a 1 here would make
    // the caller finish it a second time; the failure is therefore only logged.
    return 0;
}

} // extern "C"
