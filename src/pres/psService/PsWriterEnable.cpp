// Enabling a local writer: a created writer of an enabled publisher gets its
// properties read, its history driver and its records in the communication
// services, is marked enabled, announced to discovery, linked with the
// known remote readers and asserted as a remote endpoint of its own
// service. The record keeps one bit per finished step: an enable that
// failed half-way is retried from the first step not done, reusing what it
// attached, and only a writer whose every step is done counts as enabled.
#include <cstring>

#include "PsServiceGroupsI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"
#include "osapi/activityScope.hpp"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "pres/enableProgress.hpp"
#include "pres/entityKind.hpp"
#include "pres/pres_instanceStateRequest.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "pres/pres_typePlugin.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::psService {

// The description a writer is asserted with as a remote endpoint of its
// own service.
const REDASequenceNumber *SelfAssertionSessions::copy(const REDASequenceNumber *sns,
                                                      int32_t count) {
    // A null source or a count of zero or less gives a null result and leaves the storage as it
    // was, so a writer without sessions is described by a null array.
    if (sns == nullptr || count <= 0) {
        return nullptr;
    }
    REDASequenceNumber *to = inline_;
    // Up to kInline numbers fit the object's own array and a longer list goes to the heap buffer.
    // Both belong to this object, so the returned pointer is good just as long as the object
    // lives, and a later copy may overwrite the same numbers.
    if (count > kInline) {
        if (!MOXOsapiHeap_allocateArray(heap_.out(), count, REDASequenceNumber)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "self-assertion sessions");
            return nullptr;
        }
        to = heap_.get();
    }
    std::memcpy(to, sns, static_cast<size_t>(count) * sizeof(REDASequenceNumber));
    return to;
}

// The result borrows instead of owning: its parameter points at the names and buffers inside f,
// and its session numbers lie in sessions. Both must outlive out. The sequence numbers are read
// from the writer's record, so the record has to be held during the call.
void describeForSelfAssertion(const PRESPsWriterFinalProperty &f, const PRESPsServiceWriterRW &rw,
                              PRESPsRemoteWriterData *out, SelfAssertionSessions &sessions) {
    *out = PRESPsRemoteWriterData{};
    PRESPsWriterFinalProperty_getPublicationParameter(&f, &out->parameter);
    out->sessionSns = sessions.copy(rw.writePath.secondSnArray, rw.writePath.sessionCount);
    out->sessionCount = rw.writePath.sessionCount;
}

namespace {

constexpr const char *kWriterTable = "\"pres psWriter\"";
constexpr const char *kPublisherTable = "\"pres psWriterGroup\"";
constexpr uint16_t kMatchingService = 0x1;
constexpr int32_t kEnabled = 1;
// Writers with these object ids are linked to the remote readers within the enabling call, where
// the others get a posted event. The same test also picks the 0 or 1 handed to the assertion of
// the writer as a remote endpoint.
constexpr uint32_t kImmediateLinkWriters[] = {0xFF0202C3u, 0xFF0202C4u};

bool immediateLink(uint32_t objectId) {
    return objectId == kImmediateLinkWriters[0] || objectId == kImmediateLinkWriters[1];
}

// Writers outside these six ids pass the trusted-state step without doing anything.
bool trustedStateWriter(uint32_t o) {
    return o == 0x183u || o == 0x184u || o == 0x283u || o == 0x284u || o == 0x383u || o == 0x384u;
}

bool instanceStateTopic(const char *topic) {
    return std::strcmp(topic, "PRESInstanceStateDataResponse") == 0 ||
           std::strcmp(topic, "PRESInstanceStateDataResponseSecure") == 0;
}

// Logs and returns false in every case, so a caller can write "return enableWriterFailed(...)" or
// put it after "||" in a step. With text, format needs exactly one %s for it; without text, format
// is itself printed through "%s", so a percent sign in it is not interpreted.
bool enableWriterFailed(const MOXLogMessage &message, const char *format,
                        const char *text = nullptr) {
    if (text != nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &message, format, text);
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &message, "%s", format);
    }
    return false;
}

// Holds the state of one enabling call. The work has two phases: up to the enabled mark the
// writer's record stays open, and afterwards the values needed are copied out and the record is
// closed before linking and announcing. What must survive into a retry is kept in the record,
// since the members here start afresh with each call.
class WriterEnable {
  public:
    WriterEnable(PRESPsService *me, const PRESSequenceOctet *groupData,
                 const REDAWeakReference *partition,
                 const PRESPsServiceGroupPresentation *presentation,
                 const PRESPsPublisherSettings *settings, REDACursor *groupCursor,
                 REDACursor *writerCursor, REDAWorker *worker)
        : me_(me), groupData_(groupData), partition_(partition), presentation_(presentation),
          settings_(settings), groupCursor_(groupCursor), cursor_(writerCursor), worker_(worker),
          participant_(me->parent.participant) {}

    int run() {
        // The time is read once, so the last assertion, the lease base, the history driver and the
        // link time all count from the same instant.
        now_ = serviceNow(me_);
        if (!openRecord()) {
            return 0;
        }
        PRESLocalEndpoint *writer = rw_->endpoint;
        pavo::pres::EnableProgress progress(rw_->enable.progress);
        // The state alone is not enough, because it is set before the later steps run. A writer
        // with state 1 whose trusted-state step failed gets past this test and the next one (1 > 1
        // is false), and enable resumes it at the missing step.
        if (writer != nullptr && writer->head.entity.state == kEnabled &&
            progress.complete(kStepAll)) {
            closeRecord();
            return 1;
        }
        // A missing endpoint or a state above 1 is reported as already destroyed. This check also
        // makes writer() valid for all that follows, as that accessor dereferences the endpoint
        // without a test.
        if (writer == nullptr || writer->head.entity.state > kEnabled) {
            closeRecord();
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return 0;
        }
        const bool ok = enable(progress);
        // The second phase has already closed the record by itself, while a failure in the first
        // phase leaves it open. Calling this on both paths works because closeRecord does nothing
        // once held_ is false.
        closeRecord();
        return ok ? 1 : 0;
    }

  private:
    bool openRecord() {
        rw_ =
            static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor_, nullptr));
        if (rw_ == nullptr) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "Table %s",
                                      kWriterTable);
        }
        held_ = true;
        ro_ = static_cast<const PRESPsServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor_));
        if (ro_ == nullptr) {
            // run returns without closing when this method fails, so the write access gained above
            // has to be given back here.
            closeRecord();
            return enableWriterFailed(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Read only are of table %s",
                                      kWriterTable);
        }
        return true;
    }
    void closeRecord() {
        if (held_) {
            (void)REDACursor_finishReadWriteArea(cursor_);
            held_ = false;
        }
    }
    PRESLocalEndpoint &writer() const { return *rw_->endpoint; }
    uint32_t objectId() const { return writer().head.entity.guid.objectId; }

    // The key, topic type and names are fetched on every attempt and belong to no step: the names
    // are kept in l_, which is new in each call, and a retry needs them for the activity text and
    // the topic test. A topic that is not enabled ends the attempt before any step is run.
    bool enable(pavo::pres::EnableProgress &progress) {
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor_));
        if (key == nullptr) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Cursor key from table %s",
                                      kWriterTable);
        }
        writerKey_ = key->groupOid;
        if (!PRESParticipant_getTopicTypeWR(participant_, &writer().head.topicType,
                                            &writer().head.topic, worker_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Topic type. Topic is not enabled");
        }
        // The names are limited to 255 characters each by the arguments. They are later copied
        // into the final property and compared with the instance-state topics.
        if (!PRESParticipant_copyStringsFromTopicType(participant_, l_.topicName, 255, l_.typeName,
                                                      255, &writer().head.topic,
                                                      &writer().head.topicType, nullptr, worker_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Topic and type");
        }
        const MIGRtpsGuid &g = writer().head.entity.guid;
        const uint32_t guid[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
        const int32_t domainId = participant_->property.parameter.domainId;
        static const MOXOsapiActivityContextRecord kEnable{MOX_OSAPI_ACTIVITY_KIND_ACTIVITY,
                                                           "ENABLE", nullptr};
        // Without a worker there is no context to record into, and the scopes below are given
        // null.
        MOXOsapiContext *context = worker_ != nullptr ? worker_->activityContext : nullptr;
        // Both scopes are named locals, so they last until enable returns and cover the steps
        // before and after the enabled mark. As unnamed temporaries they would end before the
        // first step.
        pavo::osapi::ActivityScope entity(context, guid, "Entity=%s,Topic=%s,Type=%s,Domain=%d",
                                          "DW", l_.topicName, l_.typeName, domainId);
        pavo::osapi::ContextScope activity(context, &kEnable);
        if (!beforeEnabled(progress)) {
            return false;
        }
        return afterEnabled(progress);
    }

    // Steps up to the writer's being marked enabled: every one of them
    // attaches something to the record that a retry finds again.
    bool beforeEnabled(pavo::pres::EnableProgress &progress) {
        // Once the writer is marked enabled, a retry must not write the settings below into the
        // record again, so the whole phase is passed over, including the assignments that have no
        // step of their own.
        if (progress.done(kStepEnabled)) {
            return true;
        }
        rw_->groupPresentation = *presentation_;
        recordArea_ = REDACursor_getRecordEAFnc(cursor_);
        if (recordArea_ == nullptr) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Cursor exclusive area of record in table %s", kWriterTable);
        }
        // The mask has to be stored ahead of the release store that follows: a thread that
        // acquires the area pointer then also sees the mask.
        rw_->writePath.commendServiceMask = ro_->kindMask;
        // Read by writes before they enter the area.
        pavo::storeRelease(rw_->writePath.recordArea, recordArea_);
        // This runs on every attempt until the writer is enabled, because one of its results goes
        // to l_, which does not outlive the call. It must come before the history step, which
        // takes l_ as input.
        if (!turboMode()) {
            return false;
        }
        const WriterEnableTarget target{me_,           rw_,       ro_,    recordArea_,
                                        presentation_, settings_, worker_};
        const int32_t channels = static_cast<int32_t>(rw_->locatorFilterPolicy.length);
        // One session per locator filter channel, at least one, plus one if topic query dispatch
        // is on. Three channels with dispatch give 3 + 1 = 4 sessions; no channels and no dispatch
        // give 1.
        const int32_t sessions =
            (channels > 0 ? channels : 1) + (rw_->topicQueryDispatch.enable != 0 ? 1 : 0);
        // The steps are joined with "&&", so the first failure stops the chain and later steps
        // stay undone. The order matters: the communication writers use what the history step
        // built, and the enabled mark comes last, so the state changes only after all the others
        // succeeded.
        return progress.run(kStepTopicQueryList,
                            [&] {
                                return PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(
                                           rw_, me_) != 0 ||
                                       enableWriterFailed(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                                          "Query iterator list");
                            }) &&
               progress.run(kStepSessionArrays,
                            [&] {
                                // A zero-based index over the regular sessions. With three
                                // channels it is 2, which leaves index 3 for the additional topic
                                // query session; with no channels it is 0.
                                rw_->writePath.lastRegularSessionIndex =
                                    (channels > 0 ? channels : 1) - 1;
                                return setUpSessionArrays(rw_, sessions);
                            }) &&
               progress.run(kStepHistory, [&] { return setUpWriterHistory(target, l_); }) &&
               communicationWriters(progress, target) &&
               progress.run(kStepPartitionCount, [&] { return countPartitionWriter(); }) &&
               progress.run(kStepMatchedLists, [&] { return matchedLists(); }) &&
               progress.run(kStepDriverEnabled, [&] { return enableDriver(); }) &&
               progress.run(kStepEnabled, [&] {
                   rw_->writePath.lastAssertTime = now_;
                   rw_->enable.leaseBaseTime = now_;
                   // This is the point where the writer starts to count as enabled by its state.
                   // Failures after it still make the call return 0, but do not set the state
                   // back.
                   writer().head.entity.state = kEnabled;
                   return true;
               });
    }

    // The communication writers need the history step's records (the
    // encapsulations, the property records): a retry that finds the history
    // done builds them again.
    bool communicationWriters(pavo::pres::EnableProgress &progress,
                              const WriterEnableTarget &target) {
        if (progress.done(kStepCommunicationWriters)) {
            return true;
        }
        // A null property here means the history step was done in an earlier call, whose l_ is
        // gone. Its bit has to be cleared first, or run would skip the step and leave the
        // communication writers without their input. If the rebuild fails, the bit stays clear and
        // the next attempt starts from the history again.
        if (l_.srProperty == nullptr) {
            progress.clear(kStepHistory);
            if (!progress.run(kStepHistory, [&] { return setUpWriterHistory(target, l_); })) {
                return false;
            }
        }
        return progress.run(kStepCommunicationWriters,
                            [&] { return createCommunicationWriters(target, l_); });
    }

    // Turbo mode decides the batch settings the history is made with; the
    // other properties are read once the type plugin is attached.
    bool turboMode() {
        return PRESPsService_setTurboModeProperties(&rw_->property.properties, objectId(),
                                                    &rw_->batch, &rw_->enable.effectiveBatch,
                                                    &l_.driverProperty.turboMode) != 0;
    }

    // The count lives in the publisher's record and covers the writers that deny mutable
    // partitions. It has a step to itself so that a retry after a later failure does not count the
    // same writer twice; a failure to open the publisher's record returns before the increment.
    bool countPartitionWriter() {
        if (!PRESPsServiceWriterRW_denyMutablePartitions(rw_)) {
            return true;
        }
        auto *group = static_cast<PRESPsServiceWriterGroupRW *>(
            REDACursor_modifyReadWriteArea(groupCursor_, nullptr));
        if (group == nullptr) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "Table %s",
                                      kPublisherTable);
        }
        ++group->protectedNonVolatileWriterCount;
        (void)REDACursor_finishReadWriteArea(groupCursor_);
        return true;
    }

    // Two set-ups share one step bit, so if the buffer pool fails, a retry goes through the topic
    // query list call again as well.
    bool matchedLists() {
        if (!PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(rw_, me_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                      "Writer matched topic query list");
        }
        if (!PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(rw_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                      "Service request accepted handle buffer pool");
        }
        return true;
    }

    // The driver is enabled here just for writers whose object id tests as unkeyed. For the others
    // the step still succeeds, since its bit is needed for the writer to count as complete.
    bool enableDriver() {
        if (!pavo::pres::isUnkeyed(objectId())) {
            return true;
        }
        return PRESWriterHistoryDriver_enable(rw_->historyDriver, &now_, worker_) != 0 ||
               enableWriterFailed(MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "Writer history driver");
    }

    // ---- after the writer is marked enabled ----

    bool finalProperty() {
        PRESPsWriterFinalProperty &f = final_;
        PRESPsSrWriterProperty_initialize(&f.property);
        if (!PRESPsServiceWriterRO_copyToProperty(ro_, &f.property, 1)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Writer RO to property");
        }
        if (!PRESPsServiceWriterRW_copyToProperty(rw_, ro_, me_, &f.property, 1, worker_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Writer RW to property");
        }
        if (!l_.announcedProperties.apply(f.property.property.properties)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Final writer property");
        }
        // The sizes are those of the destination arrays, so the name buffers in l_ must be at
        // least as large.
        std::memcpy(f.topicName, l_.topicName, sizeof(f.topicName));
        std::memcpy(f.typeName, l_.typeName, sizeof(f.typeName));
        f.writerKey = writerKey_;
        if (!topicData_.fetch(participant_, writer().head.topic, &f.topicData, worker_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Topic data");
        }
        f.groupData = groupData_ != nullptr ? *groupData_ : PRESSequenceOctet{};
        // The partition names are written into a buffer inside the final property itself, with
        // that buffer's size as the limit. The length starts at 0, so a missing or unset partition
        // reference leaves an empty string and is no error.
        f.partition = PRESSequenceString{static_cast<int32_t>(sizeof(f.partitionBuffer)), 0,
                                         f.partitionBuffer};
        if (partition_ != nullptr && pavo::reda::isSet(*partition_) &&
            !PRESQosTable_copyPartitionString(participant_, &f.partition, partition_, worker_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Partition");
        }
        return true;
    }

    bool afterEnabled(pavo::pres::EnableProgress &progress) {
        const bool matching = (ro_->kindMask & kMatchingService) != 0;
        const bool selfAssert = matching && rw_->ownMatch != 0;
        // The final property serves two steps, the announcement and the self-assertion, and is
        // built if either is still to do. If the announcement is done but the self-assertion is
        // not, it is built again, since final_ does not survive from the earlier call.
        if (!progress.done(kStepAnnounced) || (selfAssert && !progress.done(kStepSelfAsserted))) {
            if (!finalProperty()) {
                return false;
            }
            if (selfAssert) {
                // Must happen while the record is open, as the session numbers come from it, and
                // before announce, which may change the plugin mask in final_.
                describeForSelfAssertion(final_, *rw_, &self_, selfSessions_);
            }
        }
        MOXNtpTime linkTime = MOX_NTP_TIME_ZERO;
        const MOXNtpTime delay = l_.properties.linkEventDelay;
        // The link time stays zero unless the delay has at least one whole second. At time 100 s,
        // a delay of 2 s gives 102 s.
        if (delay.sec > 0) {
            linkTime = MOXNtpTime_sumI(now_, delay);
        }
        // The values for the rest of the phase are taken before the record is closed. This is a
        // plain structure copy, so pointers inside it still refer to the writer's own data.
        const PRESPsServiceWriterRW copy = *rw_;
        const REDAWeakReference self = writer().head.selfReference;
        const MIGRtpsGuid guid = writer().head.entity.guid;
        const uint32_t o = objectId();
        closeRecord();

        uint32_t securityMask = 0;
        std::memcpy(&securityMask, copy.localEndpoint.securityAttributes, sizeof(securityMask));
        // Both bits must be set: a mask of 0x80000040 gives 1, while 0x80000000 or 0x40 alone
        // gives 0.
        const int protectedFlag = (securityMask & 0x80000000u) != 0 && (securityMask & 0x40u) != 0;
        // This update has no step bit, so each attempt that gets this far repeats it. A failure is
        // logged and does not stop the enable.
        if (!PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
                me_, nullptr, &copy.livelinessAssertionPeriod, nullptr,
                &copy.liveliness.leaseDuration, copy.liveliness.kind, protectedFlag, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                      "Writer min assert period or lease duration");
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "updateWriterMinAssertPeriodOrLeaseDuration");
        }
        if (!progress.run(kStepInstanceState, [&] { return instanceStateService(); })) {
            return false;
        }
        (void)progress.run(kStepMatching, [&] {
            // Linking is best effort: link logs its failures and the step counts as done either
            // way, so a retry does not link again.
            link(matching, self, guid, o, linkTime);
            return true;
        });
        (void)progress.run(kStepAnnounced, [&] {
            announce(guid, securityMask);
            return true;
        });
        // A failure here makes the call return 0 although the writer is already marked enabled and
        // announced. The next call finds those steps done and comes back to this one.
        if (!progress.run(kStepTrustedState, [&] { return trustedState(o); })) {
            return false;
        }
        (void)progress.run(kStepSelfAsserted, [&] {
            // The step is marked done even for writers that need no self-assertion; otherwise the
            // test for all steps in run could not succeed for them.
            if (selfAssert) {
                selfAssertion(guid, o);
            }
            return true;
        });
        return true;
    }

    bool instanceStateService() {
        if (!instanceStateTopic(l_.topicName)) {
            return true;
        }
        if (!PRESInstanceStateRequestService_assert(participant_, worker_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "Instance State Request Service");
        }
        return true;
    }

    void link(bool matching, const REDAWeakReference &self, const MIGRtpsGuid &g, uint32_t o,
              const MOXNtpTime &time) {
        if (!matching) {
            return;
        }
        if (immediateLink(o)) {
            if (!PRESPsService_linkLocalWriterToRemoteReaders(me_, &self, worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                          "Writer link to remote reader");
            }
            return;
        }
        if (!postLinkEvent(time, EndpointEventStorage{self, o}, g)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "Event");
        }
    }

    // The link event, with the writer's GUID in its activity.
    bool postLinkEvent(const MOXNtpTime &time, const EndpointEventStorage &storage,
                       const MIGRtpsGuid &g) {
        MOXEventGenerator *generator =
            me_->facade != nullptr ? me_->facade->eventGenerator : nullptr;
        if (generator == nullptr) {
            return false;
        }
        unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
        // The event carries the writer's reference and object id as raw bytes in a zeroed buffer,
        // so EndpointEventStorage must stay trivially copyable and no larger than
        // MOX_EVENT_STORAGE_SIZE.
        std::memcpy(bytes, &storage, sizeof(storage));
        static constexpr const char *kActivity = "ENABLE DW 0x%08X,0x%08X,0x%08X:0x%08X";
        MOXEventActivityContextStorage context{};
        context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS;
        context.entry.record.format = kActivity;
        // The limit of 4 and the four GUID words have to match the four conversions in kActivity.
        int count = 0;
        (void)MOXOsapiActivityContext_getParamList(context.entry.params, &count, 4, kActivity,
                                                   g.hostId, g.appId, g.instanceId, g.objectId);
        context.entry.record.params = context.entry.params;
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        const auto *listener = reinterpret_cast<const MOXEventListener *>(
            &me_->eventListeners[kLinkToRemoteEndpointListener]);
        return generator->postEvent(generator, &time, &zero, listener, bytes, 0, &context) != 0;
    }

    void announce(const MIGRtpsGuid &guid, uint32_t securityMask) {
        PRESPsSrWriterProperty &p = final_.property;
        // A plugin mask equal to the participant's is announced as all ones. If both are 0x3, the
        // listener sees 0xFFFFFFFF, while the self-assertion keeps 0x3 because its description was
        // copied earlier.
        if (p.endpointSecurity.pluginBitmask == participant_->securityAttributes.pluginBitmask) {
            p.endpointSecurity.pluginBitmask = 0xFFFFFFFFu;
        }
        void *listener = me_->localEndpointConfigListener;
        if (listener == nullptr) {
            return;
        }
        auto call =
            static_cast<PRESLocalEndpointConfigListener *>(listener)->onAfterLocalEndpointEnabled;
        if (call != nullptr) {
            // The event is a local that points at final_, so what the listener receives is valid
            // for the length of the call. Its result is ignored, and a missing listener or
            // callback does not fail the step.
            const PRESLocalEndpointConfigEvent event{&final_, securityMask};
            (void)call(static_cast<PRESLocalEndpointConfigListener *>(listener), &guid, &event,
                       worker_);
        }
    }

    bool trustedState(uint32_t o) {
        if (!trustedStateWriter(o)) {
            return true;
        }
        const auto word = static_cast<int32_t>(participant_->enabledVendorBuiltinEndpointMask);
        // The mask last handled is remembered in the writer's record. An equal mask means there is
        // nothing new to tell, so neither the listener nor the update is called.
        int32_t &announced = rw_->enable.announcedTrustedState;
        if (word == announced) {
            return true;
        }
        PRESLocalParticipantConfigListener *listener =
            PRESParticipant_getLocalParticipantConfigListener(participant_);
        if (listener == nullptr) {
            return true;
        }
        if (listener->onAfterLocalParticipantPropertyChanged != nullptr) {
            uint32_t change[2] = {};
            (void)listener->onAfterLocalParticipantPropertyChanged(
                listener, change, &participant_->guid, &participant_->property, worker_);
        }
        if (!PRESParticipant_updateTrustedState(participant_, worker_)) {
            return enableWriterFailed(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Participant trusted state.");
        }
        // Stored last, so that a failed update leaves the old value and the retry goes through
        // both the notification and the update again.
        announced = word;
        return true;
    }

    void selfAssertion(const MIGRtpsGuid &guid, uint32_t o) {
        // Preset to an error, so a failure that leaves the reason untouched is still logged. A
        // refusal with the ignored reason passes silently.
        int reason = PRES_RETURN_ERROR;
        if (!PRESPsService_assertRemoteEndpointEx(&me_->parent, &reason, &guid, &self_,
                                                  immediateLink(o) ? 0 : 1, 0, worker_) &&
            reason != PRES_RETURN_IGNORED) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "Remote endpoint");
        }
    }

    // The pointers from here to participant_ are borrowed from the caller or the service; the
    // class frees none of them.
    PRESPsService *me_;
    const PRESSequenceOctet *groupData_;
    const REDAWeakReference *partition_;
    const PRESPsServiceGroupPresentation *presentation_;
    const PRESPsPublisherSettings *settings_;
    REDACursor *groupCursor_;
    REDACursor *cursor_;
    REDAWorker *worker_;
    PRESParticipant *participant_;
    KeptTopicData topicData_; // the announcement's copy of the topic's data
    MOXNtpTime now_{};
    PRESPsServiceWriterRW *rw_ = nullptr;
    const PRESPsServiceWriterRO *ro_ = nullptr;
    bool held_ = false;
    REDAExclusiveArea *recordArea_ = nullptr;
    uint32_t writerKey_ = 0;
    WriterEnableLocals l_;
    PRESPsWriterFinalProperty final_{};
    // It holds pointers into final_ and selfSessions_, so the three belong together, and the
    // object must not be copied or moved between describing the writer and asserting it.
    PRESPsRemoteWriterData self_{};
    SelfAssertionSessions selfSessions_;
};

} // namespace

} // namespace pavo::pres::psService

extern "C" {

int PRESPsService_enableLocalWriterWithCursor(
    struct PRESPsService *service, const struct PRESSequenceOctet *groupData,
    const struct REDAWeakReference *partition,
    const struct PRESPsServiceGroupPresentation *presentation,
    const struct PRESPsPublisherSettings *publisherSettings, struct REDACursor *groupCursor,
    struct REDACursor *writerCursor, struct REDAWorker *worker) {
    // An installed hook replaces the whole enable: the group data, partition, presentation,
    // settings and publisher cursor are not passed on to it.
    if (const auto hook = pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor;
        hook != nullptr) {
        return hook(service, writerCursor, 1, worker);
    }
    return pavo::pres::psService::WriterEnable(service, groupData, partition, presentation,
                                               publisherSettings, groupCursor, writerCursor, worker)
        .run();
}

// Fills the parameter as a view of the final property. Names and buffers are shared, not
// duplicated, so f must outlive out. The parameter is cleared first, so a field not assigned below
// stays zero.
void PRESPsWriterFinalProperty_getPublicationParameter(const struct PRESPsWriterFinalProperty *f,
                                                       struct PRESPsPublicationParameter *out) {
    *out = PRESPsPublicationParameter{};
    PRESPsPublicationParameter &p = *out;
    const PRESPsSrWriterProperty &w = f->property;
    p.unicastLocator.isDerived = w.unicastLocators.derived;
    p.unicastLocator.policy = w.unicastLocators.policy;
    // The const is cast away to fit the field's type; the text still belongs to the final
    // property.
    p.topic = const_cast<char *>(f->topicName);
    p.typeName = const_cast<char *>(f->typeName);
    p.groupOid = f->writerKey;
    p.reliabilityQosPolicy = w.reliability;
    // The words after the reliability are, in the publication's order, the
    // expects-ack flag, the send queue size (the writer's queued-sample
    // limit), and the ownership strength with the persistence after it: the
    // change-detected pair holds the persistence's seconds, then its fraction.
    p.expectsAck = w.unusedWord;
    p.sendQueueSize = w.maxQueuedSamples;
    p.strength = w.changeDetectedWord;
    p.persistence.sec = w.changeDetectedPair.value;
    // The conversion keeps the 32 bits of the fraction: a stored -2147483648 becomes 0x80000000,
    // which is half a second in NTP units.
    p.persistence.frac = static_cast<uint32_t>(w.changeDetectedPair.extra);
    p.livelinessQosPolicy = w.liveliness;
    p.durabilityQosPolicy = w.durability;
    p.durabilityServiceQosPolicy = w.durabilityService;
    p.ownershipQosPolicy.kind = w.ownershipKind;
    p.presentationQosPolicy = w.groupPresentation.presentation;
    p.destinationOrderQosPolicy = w.destinationOrder;
    p.deadlineQosPolicy = w.deadlinePeriod;
    p.latencyBudgetQosPolicy = w.latencyBudget;
    p.lifespanQosPolicy = w.lifespan;
    p.userDataQosPolicy = w.userData;
    // Group data, topic data and partition come from the final property, not from the writer's own
    // property, because finalProperty gathers them from the publisher and the topic.
    p.groupDataQosPolicy = f->groupData;
    p.topicDataQosPolicy = f->topicData;
    p.partitionQosPolicy.maximum = static_cast<uint32_t>(f->partition.maximum);
    p.partitionQosPolicy.length = f->partition.length;
    p.partitionQosPolicy.buffer = f->partition.buffer;
    p.locatorFilterQosProperty = w.locatorFilterProperty;
    p.propertyQosPolicy = w.property;
    p.dataTagQosPolicy = w.dataTags;
    p.dataRepresentationQosPolicy = w.dataRepresentation;
    p.virtualGuid = w.virtualGuid;
    p.groupVirtualGuid = w.groupVirtualGuid;
    p.protocolVersion = w.protocolVersion;
    p.vendorId = w.vendorId;
    p.productVersion = w.productVersion;
    p.publicationName = w.publicationName;
    p.topicQueryPublicationProperty = w.topicQueryPublication;
    p.securityProtectionInfo.bitmask = w.endpointSecurity.bitmask;
    p.securityProtectionInfo.pluginBitmask = w.endpointSecurity.pluginBitmask;
    p.moxSecurityAttributes = w.announcedSecurityAttributes;
    // The type as the copy back with the full flag gave it: by reference, so
    // the parameter owns neither, with the TypeObject's key as its type id.
    p.typeCode = w.typePlugin != nullptr ? w.typePlugin->typeCode : nullptr;
    p.typeObject = const_cast<MOXCdrTypeObject *>(
        static_cast<const MOXCdrTypeObject *>(w.typeObject.typeObject));
    // The length is that of the destination, so the key must hold at least as many bytes as
    // typeId.
    std::memcpy(p.typeId, w.typeObject.typeObjectKey, sizeof(p.typeId));
}

} // extern "C"
