// Enabling a local reader: its type match options, its type plugin
// attachment, the largest sample it takes, its queue, its records in the
// communication services, its topic queries, its announcement to discovery,
// its link with remote writers and its assertion as a remote endpoint of
// its own service. The caller holds the reader's and its subscriber's
// records under the two cursors.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PsServiceReaderI.h"
#include "PsServiceRemoteEndpointI.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_facade.h"
#include "commend/commend_service.h"
#include "commend/commend_srReaderService.h"
#include "osapi/activityScope.hpp"
#include "osapi/guards.hpp"
#include "pavo/bytes.hpp"
#include "pres/enableProgress.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_instanceStateRequest.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "pres/pres_typePlugin.h"
#include "pres/psServiceStandIns.hpp"
#include "pres/readerResourceLimits.hpp"

namespace pavo::pres::psService {

namespace {

constexpr const char *kGroupTable = "pres psReaderGroup";
constexpr const char *kIgnoreMemberNames = "dds.type_consistency.ignore_member_names";
constexpr const char *kIgnoreSequenceBounds = "dds.type_consistency.ignore_sequence_bounds";
constexpr const char *kForceMd5KeyHash = "dds.type_plugin.force_md5_keyhash";
constexpr const char *kUnprotectedLength = "dds.data_reader.unprotected_channels_max_sample_length";
constexpr const char *kReceiveWindowSize = "dds.data_reader.protocol.receive_window_size";
constexpr const char *kRoundTripSec = "dds.data_reader.protocol.round_trip_time_sec";
constexpr const char *kRoundTripNanosec = "dds.data_reader.protocol.round_trip_time_nanosec";
constexpr const char *kUse43LargeData = "dds.data_reader.protocol.use_43_large_data_format";
constexpr const char *kDisablePreemptiveNack = "dds.data_reader.protocol.disable_preemptive_nack";
constexpr const char *kInterParticipantNack =
    "dds.participant.inter_participant_data_reader.protocol.disable_preemptive_nack";
constexpr const char *kInitialAckEpoch = "dds.data_reader.initial_ack_epoch";
constexpr const char *kTimestampFirstFrag = "dds.data_reader.timestamp_first_frag_only";
constexpr const char *kInstanceStateResponseTopic = "PRESInstanceStateDataResponse";
constexpr const char *kInstanceStateResponseSecureTopic = "PRESInstanceStateDataResponseSecure";

constexpr uint32_t kSecurityValid = 0x80000000u;
constexpr uint32_t kSubmessageProtected = 0x8u;
constexpr uint32_t kKeyProtected = 0x20u;
constexpr uint32_t kLivelinessProtected = 0x40u;
constexpr uint32_t kNoAnonymousWriter = 0x000201C3u;
constexpr uint32_t kSecureParticipantReaders[2] = {0xFF0202C3u, 0xFF0202C4u};
constexpr int32_t kInt32Limit = 0x7FFFFFFF;

// The steps that run once the reader is marked enabled, one bit each in
// its record's enableProgress; kStarted says they began.
constexpr uint32_t kTopicQueries = 0x1;
constexpr uint32_t kAnnouncedProperty = 0x2;
constexpr uint32_t kLink = 0x4;
constexpr uint32_t kAnnouncement = 0x8;
constexpr uint32_t kSelfAssertion = kReaderSelfAssertedStep;
constexpr uint32_t kStarted = 0x80000000u;
constexpr uint32_t kEveryStep =
    kTopicQueries | kAnnouncedProperty | kLink | kAnnouncement | kSelfAssertion;

bool linkedAtOnce(uint32_t objectId) {
    return objectId == kSecureParticipantReaders[0] || objectId == kSecureParticipantReaders[1];
}

bool localOnly(uint32_t objectId) {
    return pavo::pres::isLocalOnlyReader(objectId);
}

uint32_t securityMask(const PRESLocalEndpoint &e) {
    uint32_t mask = 0;
    std::memcpy(&mask, e.securityAttributes, sizeof(mask));
    return mask;
}

bool securedWith(const PRESLocalEndpoint &e, uint32_t bit) {
    const uint32_t mask = securityMask(e);
    return (mask & kSecurityValid) != 0 && (mask & bit) != 0;
}

int32_t roundUp4(int64_t size) {
    const int64_t rounded = (size + 3) / 4 * 4;
    return rounded > kInt32Limit ? kInt32Limit : static_cast<int32_t>(rounded);
}

} // namespace

int32_t readerPluginSampleMaximum(int32_t maximum, int32_t instances, int32_t extra,
                                  int32_t copies) {
    if (maximum < 0 || instances < 0 || extra < 0 || copies < 0) {
        return -1;
    }
    const int64_t n =
        (int64_t{maximum} + int64_t{instances} * (int64_t{extra} + 1)) * int64_t{copies};
    return n > kInt32Limit ? kInt32Limit : static_cast<int32_t>(n);
}

MOXNtpTime readerRoundTripTime(int64_t seconds, int64_t nanoseconds) {
    const int64_t carried = nanoseconds / 1000000000;
    const int64_t rest = nanoseconds % 1000000000;
    int64_t sec = seconds + carried;
    if (rest < 0 || sec < 0) {
        return MOXNtpTime{sec < 0 ? 0 : sec, 0};
    }
    if (sec > 0xFFFFFFFEll) {
        return MOXNtpTime MOX_NTP_TIME_INFINITE;
    }
    const uint64_t frac = (static_cast<uint64_t>(rest) * 0x89705F41ull) >> 29;
    return MOXNtpTime{sec, static_cast<uint32_t>(frac)};
}

namespace {

class ReaderEnable {
  public:
    ReaderEnable(PRESPsService *me, const PRESSequenceOctet *groupData,
                 const REDAWeakReference *partition,
                 const PRESPsServiceGroupPresentation *presentation, REDACursor *groupCursor,
                 REDACursor *readerCursor, REDAWorker *worker)
        : me_(me), participant_(me->parent.participant), groupData_(groupData),
          partition_(partition), presentation_(presentation), groupCursor_(groupCursor),
          readerCursor_(readerCursor), worker_(worker) {}

    ~ReaderEnable() { finishAreas(); }
    ReaderEnable(const ReaderEnable &) = delete;
    ReaderEnable &operator=(const ReaderEnable &) = delete;

    int run() {
        now_ = serviceNow(me_);
        if (!openAreas()) {
            return 0;
        }
        bool alreadyEnabled = false;
        if (!readOnlyAreaAndKey(&alreadyEnabled)) {
            return 0;
        }
        const pavo::pres::EnableProgress progress(rw_->enableProgress);
        if (alreadyEnabled && (!progress.done(kStarted) || progress.complete(kEveryStep))) {
            return 1;
        }
        if (!topicNames()) {
            return 0;
        }
        const MIGRtpsGuid &g = e_->head.entity.guid;
        const uint32_t guid[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
        pavo::osapi::ActivityScope activity(worker_ != nullptr ? worker_->activityContext : nullptr,
                                            guid, "ENABLE DR %s %s", topicName_, typeName_);
        if (alreadyEnabled) {
            return resume() ? 1 : 0;
        }
        if (!prepare() || !createQueue()) {
            return 0;
        }
        if (localOnly(objectId_)) {
            enableQueue();
            e_->head.entity.state = 1;
            return 1;
        }
        if (!registerInServices()) {
            return 0;
        }
        enableQueue();
        e_->head.entity.state = 1;
        rw_->enableProgress = kStarted;
        return resume() ? 1 : 0;
    }

  private:
    // ---- records ----

    bool openAreas() {
        rw_ = static_cast<PRESPsServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(readerCursor_, nullptr));
        if (rw_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Table \"%s\"", kReaderTable);
            return false;
        }
        groupRW_ = static_cast<PRESPsServiceReaderGroupRW *>(
            REDACursor_modifyReadWriteArea(groupCursor_, nullptr));
        if (groupRW_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Table \"%s\"", kGroupTable);
            return false;
        }
        e_ = rw_->endpoint;
        objectId_ = e_->head.entity.guid.objectId;
        return true;
    }

    // On failure the subscriber's area goes first, then the reader's.
    void finishAreas() {
        if (groupRW_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(groupCursor_);
            groupRW_ = nullptr;
        }
        if (rw_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(readerCursor_);
            rw_ = nullptr;
        }
    }

    bool readOnlyAreaAndKey(bool *alreadyEnabled) {
        ro_ = static_cast<const PRESPsServiceReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(readerCursor_));
        if (ro_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Read only are of table \"%s\"", kReaderTable);
            return false;
        }
        *alreadyEnabled = e_->head.entity.state == 1;
        key_ =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(readerCursor_));
        if (key_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Cursor key from table \"%s\"", kReaderTable);
            return false;
        }
        return true;
    }

    bool topicNames() {
        if (!PRESParticipant_getTopicTypeWR(participant_, &topicType_, &e_->head.topic, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Topic type. Topic is not enabled");
            return false;
        }
        if (!PRESParticipant_copyStringsFromTopicType(participant_, topicName_, sizeof topicName_,
                                                      typeName_, sizeof typeName_, nullptr,
                                                      &topicType_, nullptr, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Topic and type");
            return false;
        }
        return true;
    }

    // ---- before the queue ----

    bool prepare() {
        const ReaderSettings settings(*rw_, participant_);
        if (!typeMatchOptions(settings)) {
            return false;
        }
        rw_->groupPresentation = *presentation_;
        recordArea_ = REDACursor_getRecordEAFnc(readerCursor_);
        if (recordArea_ == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Cursor exclusive area of record in table \"%s\"",
                                      kReaderTable);
            return false;
        }
        if (!attachToTypePlugin(settings)) {
            return false;
        }
        if (!localOnly(objectId_) && (!fillServiceProperty() || !sampleMaximum())) {
            return false;
        }
        return sampleDataPool() && unprotectedLength(settings);
    }

    bool typeMatchOptions(const ReaderSettings &settings) {
        int32_t *o = rw_->typeObjectAssignabilityProperty;
        std::memset(o, 0, sizeof(rw_->typeObjectAssignabilityProperty));
        const PRESTypeConsistencyEnforcementQosPolicy &policy = rw_->typeConsistency;
        int value = 0;
        int found = 0;
        if (!PRESSequenceProperty_getBoolean2(settings.participant(), settings.own(), &value,
                                              &found, kIgnoreMemberNames, 0)) {
            return logNotBoolean(kIgnoreMemberNames);
        }
        o[0] = found ? value : policy.ignoreMemberNames;
        o[1] = found ? value : policy.ignoreEnumLiteralNames;
        if (!PRESSequenceProperty_getBoolean2(settings.participant(), settings.own(), &value,
                                              &found, kIgnoreSequenceBounds, 1)) {
            return logNotBoolean(kIgnoreSequenceBounds);
        }
        o[2] = found ? value : policy.ignoreSequenceBounds;
        o[3] = found ? value : policy.ignoreStringBounds;
        o[4] = policy.preventTypeWidening;
        return true;
    }

    static bool logNotBoolean(const char *key) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value", key);
        return false;
    }

    bool attachToTypePlugin(const ReaderSettings &settings) {
        const PRESTypePlugin *plugin = rw_->typePlugin;
        int forceMd5 = 0;
        if (securedWith(*e_, kKeyProtected)) {
            forceMd5 = 1;
        } else if (!settings.boolean(kForceMd5KeyHash, 0, &forceMd5, true)) {
            return false;
        }
        void *participantData = nullptr;
        if (!PRESParticipant_lookupTypePluginParticipantData(participant_, &e_->head.topic,
                                                             &participantData, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Participant data");
            return false;
        }
        int32_t filterOnSerialized = 0;
        if (!PRESTopic_typeRequiresFilterOnSerialized(&e_->head.topic, &filterOnSerialized,
                                                      participant_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "typeRequiresFilterOnSerialized property");
            return false;
        }
        const pavo::pres::ReaderLimits limits{rw_->readerResourceLimits};
        flatData_ = plugin != nullptr && !localOnly(objectId_) &&
                    (plugin->typePluginKind == PRES_TYPEPLUGIN_KIND_FLAT_DATA ||
                     (plugin->typePluginKind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC &&
                      limits.fragmentationSupported()));
        if (plugin == nullptr || plugin->onEndpointAttached == nullptr ||
            rw_->typePluginAttached != 0) {
            return true;
        }
        const PRESTypePluginEndpointInfo info = endpointInfo(forceMd5);
        void *data = plugin->onEndpointAttached(participantData, &info, 1, nullptr);
        if (data == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ATTACH_TEMPLATE, "%s",
                                      "Endpoint to type plugin");
            return false;
        }
        rw_->typePluginEndpointData = data;
        rw_->typePluginAttached = 1;
        return true;
    }

    PRESTypePluginEndpointInfo endpointInfo(int forceMd5) const {
        PRESTypePluginEndpointInfo info{};
        info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER;
        const MIGRtpsGuid &g = e_->head.entity.guid;
        const uint32_t words[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
        for (int i = 0; i < 4; ++i) {
            pavo::store<uint32_t>(info.guid + 4 * i, words[i], pavo::ByteOrder::Big);
        }
        info.guidLength = 16;
        info.endpointInfoWord = 1;
        const PRESResourceLimitsQosPolicy &r = rw_->resourceLimits;
        const pavo::pres::ReaderLimits limits{rw_->readerResourceLimits};
        info.initialSamples = r.sampleCount.initial;
        info.maxSamples =
            readerPluginSampleMaximum(r.sampleCount.maximal, r.instanceCount.maximal,
                                      limits.extraSamplesPerInstance(), limits.sampleCopies());
        info.keyHoldersEnabled = keyedReaderKind(objectId_) ? 1 : 0;
        info.initialKeys = r.instanceCount.initial;
        info.maxKeys = r.instanceCount.maximal;
        info.attributes.length = static_cast<int32_t>(rw_->property.properties.length);
        info.attributes.entries = rw_->property.properties.properties;
        info.interpreterData = rw_->typeSupport.pluginData;
        info.forceMd5KeyHash = forceMd5;
        info.typePlugin = const_cast<PRESTypePlugin *>(rw_->typePlugin);
        info.userObject = e_->head.entity.userObject;
        info.endpointInfoWord2 = flatData_ ? 1 : 0;
        return info;
    }

    bool fillServiceProperty() {
        if (!MOXOsapiHeap_allocateStructure(property_.out(),
                                            struct COMMENDSrReaderServiceReliableReaderProperty)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "commendSrReaderProperty");
            return false;
        }
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(property_.get());
        COMMENDSrReaderServiceReaderProperty &p = property_->parent;
        // The participant's own property: its area ranks below the
        // subscriber's, which is held.
        const PRESLocatorQosPolicy *own = &rw_->unicastLocators.policy;
        if (!PRESParticipant_fillLocalEndpointLocator(
                participant_, &p.unicastLocatorCount, p.unicastLocators,
                own->count > 0 ? own : nullptr, &rw_->dataRepresentation, objectId_,
                PRES_ENDPOINT_LOCATOR_UNICAST, &participant_->property, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Unicast endpoint locator");
            return false;
        }
        if (!PRESParticipant_fillLocalEndpointLocator(
                participant_, &p.multicastLocatorCount, p.multicastLocators,
                &rw_->multicastLocators, &rw_->dataRepresentation, objectId_,
                PRES_ENDPOINT_LOCATOR_MULTICAST, &participant_->property, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Multicast endpoint locator");
            return false;
        }
        return true;
    }

    bool overflow(uint32_t size) const {
        PRESLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_OVERFLOW_FAILURE_TEMPLATE,
                         "Serialized sample max size %u is greater than %u.", size,
                         static_cast<unsigned>(kInt32Limit));
        return false;
    }

    // The largest sample over the entry ports, else over the data
    // representations, rounded up to 4 (and to the protected size).
    bool sampleMaximum() {
        const PRESTypePlugin *plugin = rw_->typePlugin;
        const COMMENDSrReaderServiceReaderProperty &p = property_->parent;
        void *data = rw_->typePluginEndpointData;
        uint32_t s = PRESPsServiceHelper_getSerializedSampleMaxSizeAmongEntryports(
            plugin, data, p.unicastLocatorCount, p.unicastLocators);
        const uint32_t multicast = PRESPsServiceHelper_getSerializedSampleMaxSizeAmongEntryports(
            plugin, data, p.multicastLocatorCount, p.multicastLocators);
        s = multicast > s ? multicast : s;
        if (s == 0 && plugin != nullptr && plugin->getSerializedSampleMaxSize != nullptr) {
            const PRESDataRepresentationQosPolicy &r = rw_->dataRepresentation;
            const int32_t count = r.length > 0 ? (r.length < 4 ? r.length : 4) : 1;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t id = r.length > 0 ? r.ids[i] : 0;
                if (id < 0) {
                    PRESLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                     &MOX_LOG_OVERFLOW_FAILURE_TEMPLATE,
                                     "Reader DataRepresentation value %d is less than 0.", id);
                    return false;
                }
                const auto encapsulation = static_cast<uint16_t>(id == 0 ? 1 : id == 2 ? 7 : id);
                const uint32_t size = plugin->getSerializedSampleMaxSize(data, 1, encapsulation, 0);
                if (size > static_cast<uint32_t>(kInt32Limit)) {
                    return overflow(size);
                }
                s = size > s ? size : s;
            }
        }
        if (s == 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Non-zero serialized sample max size");
            return false;
        }
        // A bound past 2^31 - 1 from an entry port would read as negative.
        if (s > static_cast<uint32_t>(kInt32Limit)) {
            return overflow(s);
        }
        rw_->serializedSampleMaxSize = roundUp4(s);
        return true;
    }

    bool sampleDataPool() {
        if (!flatData_ || rw_->sampleDataBufferPool != nullptr) {
            return true;
        }
        const pavo::pres::ReaderLimits limits{rw_->readerResourceLimits};
        const PRESAllocationSettings &samples = rw_->resourceLimits.sampleCount;
        REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        if (!limits.fragmentationSupported()) {
            pool.growth = {samples.initial, samples.maximal, -1};
        } else {
            const int32_t first = limits.fragmentLimit(0);
            const int32_t second = limits.fragmentLimit(1);
            pool.growth.initial =
                static_cast<int32_t>(wideInitial(int64_t{samples.initial} + first));
            pool.growth.maximal = second < 0 || samples.maximal < 0
                                      ? -1
                                      : wideMaximum(int64_t{second} + int64_t{samples.maximal} + 1);
        }
        pool.dynamicAlloc = limits.dynamicallyAllocateFragmentedSamples() ? 1 : 0;
        pool.multiThreadedAccess = rw_->reliability.kind == 2 ? 1 : 0;
        rw_->sampleDataBufferPool =
            REDAFastBufferPool_newWithParams(rw_->serializedSampleMaxSize, 16, nullptr, nullptr,
                                             nullptr, nullptr, &pool, "FST sample data", 0);
        if (rw_->sampleDataBufferPool == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "FST sample data buffer pool");
            return false;
        }
        return true;
    }

    bool unprotectedLength(const ReaderSettings &settings) {
        if (!PRESSequenceProperty_getInt(settings.participant(),
                                         &rw_->unprotectedChannelsMaxSampleLength,
                                         kUnprotectedLength, 1048576)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s property",
                                      kUnprotectedLength);
            return false;
        }
        return true;
    }

    // ---- the queue ----

    bool createQueue() {
        if (rw_->queue == nullptr) {
            rw_->queue = PRESPsService_createReaderQueue(me_, &requestDepth_, nullptr, 0, groupRW_,
                                                         rw_, topicName_, typeName_, worker_);
            if (rw_->queue == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                          "Reader queue");
                return false;
            }
        }
        PRESDataRepresentationQosPolicy_toDataRepresentationCdrSupportMask(
            &rw_->dataRepresentation, &rw_->dataRepresentationMask);
        return true;
    }

    void enableQueue() {
        if (!keyedReaderKind(objectId_)) {
            PRESPsReaderQueue_enable(static_cast<PRESPsReaderQueue *>(rw_->queue), &now_);
        }
    }

    // ---- the communication services ----

    void completeServiceProperty() {
        COMMENDSrReaderServiceReliableReaderProperty &r = *property_;
        COMMENDSrReaderServiceReaderProperty &p = r.parent;
        const ReaderSettings settings(*rw_, participant_);
        const pavo::pres::ReaderLimits limits{rw_->readerResourceLimits};
        p.transportPriority = rw_->commSettingsWord;
        static_assert(sizeof(p.aliasList.value) >= PRES_PS_SERVICE_COMM_SETTINGS_TEXT_SIZE);
        std::memcpy(p.aliasList.value, rw_->commSettingsText, sizeof(rw_->commSettingsText));
        p.fragmentsAccepted = limits.fragmentationSupported() ? 1 : 0;
        for (int i = 0; i < 4; ++i) {
            p.fragmentedSampleSettings[i] = limits.fragmentLimit(i);
        }
        p.fragmentedSampleSettings[4] = rw_->serializedSampleMaxSize;
        const bool dynamic = limits.dynamicallyAllocateFragmentedSamples();
        p.fragmentedSampleSettings[5] = dynamic ? -1 : 824;
        p.fragmentedSampleSettings[6] = dynamic ? 1 : 0;
        p.noEntryports = (ro_->kindMask & 0x4u) != 0 ? 1 : 0;
        p.fragmentedSamplePoolName = topicName_;
        p.builtinSampleSizeMax = rw_->unprotectedChannelsMaxSampleLength;
        int value = 0;
        (void)settings.boolean(kUse43LargeData, 0, &value, false);
        p.use43LargeDataFormat = value;
        value = 0;
        (void)settings.boolean(kTimestampFirstFrag, 0, &value, true);
        p.readerSwitch = value;
        PRESPsService_setIgnoreRedundantLoopbackDestinations(
            me_, &p.ignoreRedundantLoopbackUdpv4, &p.ignoreRedundantLoopbackUdpv6, worker_);
        PRESLocalEndpoint_getLossPercentage(settings.own(), settings.participant(), &p, objectId_,
                                            worker_);
        reliableSettings(settings);
    }

    void reliableSettings(const ReaderSettings &settings) {
        COMMENDSrReaderServiceReliableReaderProperty &r = *property_;
        const PRESPsReaderProtocolProperty &protocol = rw_->protocol;
        r.ackPeriod = protocol.readerDuration1;
        r.heartbeatSuppressionDuration = protocol.readerDuration2;
        r.appAckFlushPeriod = protocol.readerDuration4;
        r.initialDepth = requestDepth_;
        r.appAckEnabled = rw_->reliability.acknowledgmentKind != 0 ? 1 : 0;
        const char *window = settings.text(kReceiveWindowSize, false);
        r.receiveWindowSize = static_cast<uint32_t>(window != nullptr ? decimalValue(window)
                                                                      : protocol.receiveWindowSize);
        const char *sec = settings.text(kRoundTripSec, false);
        const char *nanosec = settings.text(kRoundTripNanosec, false);
        if (sec != nullptr || nanosec != nullptr) {
            r.roundTripTime = readerRoundTripTime(
                sec != nullptr ? std::strtoll(sec, nullptr, 10) : protocol.roundTripTime.sec,
                nanosec != nullptr ? std::strtoll(nanosec, nullptr, 10) : 0);
            if (nanosec == nullptr) {
                r.roundTripTime.frac = protocol.roundTripTime.frac;
            }
        } else {
            r.roundTripTime = protocol.roundTripTime;
        }
        int value = 0;
        if (objectId_ == 0x000200C7u) {
            (void)PRESSequenceProperty_getBoolean(settings.participant(), &value, nullptr,
                                                  kInterParticipantNack, 0);
        } else if (rw_->typePlugin != nullptr && rw_->typePlugin->getKeyKind != nullptr &&
                   rw_->typePlugin->getKeyKind(rw_->typePluginEndpointData) != 1) {
            (void)settings.boolean(kDisablePreemptiveNack, 0, &value, true);
        }
        r.disablePreemptiveNack = value;
        if (const char *epoch = settings.text(kInitialAckEpoch, true)) {
            unsigned parsed = 0;
            r.initialAckEpoch = std::sscanf(epoch, "%u", &parsed) == 1 ? parsed : 0;
        }
        r.securityInfo.submessageProtected = securedWith(*e_, kSubmessageProtected) ? 1 : 0;
        if (rw_->reliability.kind == 2 && PRESParticipant_isAuthenticationEnabled(participant_)) {
            r.securityInfo.localEndpointHandle = e_->cryptoHandle;
            const uint32_t own = participant_->securityAttributes.bitmask;
            const bool exempt = objectId_ == 0x000201C4u || objectId_ == 0x00010087u ||
                                objectId_ == 0x000100C7u || objectId_ == 0xFF0202C4u;
            r.securityInfo.rtpsProtected = (own & 0x1u) != 0 && !exempt ? 1 : 0;
            r.securityInfo.rtpsPskProtected = r.securityInfo.rtpsProtected ? 0 : (own >> 4) & 1u;
        }
    }

    // The cookie the services keep for the reader: its record's weak
    // reference, then zeros.
    void cookie(unsigned char (&out)[32]) const {
        std::memset(out, 0, sizeof out);
        std::memcpy(out, &e_->head.selfReference, sizeof(e_->head.selfReference));
    }

    bool createIn(COMMENDReaderService *service, REDAWeakReference *slot, const void *listener,
                  const void *activity, const void *property, const char *name) {
        if (pavo::reda::isSet(*slot)) {
            return true; // made by an earlier attempt
        }
        unsigned char readerCookie[32];
        cookie(readerCookie);
        if (service == nullptr ||
            !service->createReader(service, slot, objectId_, rw_->sampleDataBufferPool, listener,
                                   activity, readerCookie, property, recordArea_, worker_)) {
            *slot = REDA_WEAK_REFERENCE_INVALID;
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", name);
            return false;
        }
        return true;
    }

    bool registerInServices() {
        completeServiceProperty();
        const uint16_t flags = ro_->kindMask;
        if ((flags & 0x2u) != 0) {
            if (!createIn(me_->anonymousReaderService, &rw_->anonymousServiceReader,
                          &me_->anonReaderSampleListener, nullptr, &property_->parent,
                          "Reader in anonrService")) {
                return false;
            }
            const auto writerOid = static_cast<uint32_t>(rw_->announcementWord);
            if (writerOid != kNoAnonymousWriter) {
                const MIGRtpsGuid writer{0, 0, 0, writerOid};
                unsigned char readerCookie[32];
                cookie(readerCookie);
                COMMENDReaderService *anon = me_->anonymousReaderService;
                if (!anon->assertRemoteWriter(anon, objectId_, &writer, readerCookie, nullptr,
                                              nullptr, worker_)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                              "Remote writer");
                    return false;
                }
            }
        }
        if ((flags & 0x1u) == 0) {
            return true;
        }
        COMMENDBeReaderServiceReaderProperty bestEffort{};
        bestEffort.parent = property_->parent;
        bestEffort.protectedSubmessagesRequired = property_->securityInfo.submessageProtected;
        if (rw_->reliability.kind != 2) {
            return createIn(me_->bestEffortReaderService, &rw_->bestEffortServiceReader,
                            &me_->readerSampleListener, &me_->readerActivityListener, &bestEffort,
                            "Reader in berService");
        }
        if (!createIn(me_->reliableReaderService, &rw_->reliableServiceReader,
                      &me_->readerSampleListener, &me_->readerActivityListener, property_.get(),
                      "Reader in srrService")) {
            return false;
        }
        const int32_t durability = rw_->durability.kind;
        if ((durability == 2 || durability == 3) && rw_->immutableWord3 != 1 &&
            rw_->delegateReliability != 0) {
            return createIn(me_->bestEffortReaderService, &rw_->bestEffortServiceReader,
                            &me_->readerSampleListener, &me_->readerActivityListener, &bestEffort,
                            "Reader in berService");
        }
        return true;
    }

    // ---- once enabled ----

    // Runs every step not marked done in the reader; each is marked when it
    // finishes, so that a retry after a failure resumes at the first one
    // left.
    bool resume() {
        pavo::pres::EnableProgress progress(rw_->enableProgress);
        if (!progress.run(kTopicQueries, [&] { return topicQueries(); })) {
            return false;
        }
        const bool newEpoch = !progress.done(kAnnouncedProperty);
        if (!announcedProperty(newEpoch)) {
            return false;
        }
        const bool selfAssert = (ro_->kindMask & 0x1u) != 0 && rw_->ownMatch != 0;
        const MIGRtpsGuid guid = e_->head.entity.guid;
        const REDAWeakReference self = e_->head.selfReference;
        const MOXNtpTime lease = rw_->liveliness.leaseDuration;
        const int32_t livelinessKind = rw_->liveliness.kind;
        const uint16_t flags = ro_->kindMask;
        // The record's word is written only while the record is open.
        uint32_t word = rw_->enableProgress;
        finishReaderThenGroup();
        pavo::pres::EnableProgress after(word);
        const bool ok = after.run(kAnnouncedProperty, [&] {
            minLeaseDuration(lease, livelinessKind);
            return instanceStateRequestService();
        }) && after.run(kLink, [&] {
            if ((flags & 0x1u) != 0) {
                link(guid, self);
            }
            return true;
        }) && after.run(kAnnouncement, [&] {
            return announce(guid);
        }) && after.run(kSelfAssertion, [&] { return !selfAssert || assertSelf(guid); });
        storeProgress(self, word);
        return ok;
    }

    bool topicQueries() {
        if (!PRESPsService_enableAllTopicQueriesWithCursor(me_, topicName_, rw_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                      "Topic queries in reader");
            return false;
        }
        return true;
    }

    void minLeaseDuration(const MOXNtpTime &lease, int32_t kind) {
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        if (!PRESPsService_updateReaderMinLeaseDuration(
                me_, &infinite, &lease, kind, securedWith(*e_, kLivelinessProtected) ? 1 : 0,
                worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                      "Reader min lease duration");
        }
    }

    // The steps after the records were given back: their marks go into the
    // reader's record again through the enable's cursor.
    void storeProgress(const REDAWeakReference &self, uint32_t word) {
        if (!REDACursor_gotoWeakReference(readerCursor_, nullptr, &self)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kReaderTable);
            return;
        }
        auto *rw = static_cast<PRESPsServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(readerCursor_, nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kReaderTable);
            return;
        }
        rw->enableProgress = word;
        (void)REDACursor_finishReadWriteArea(readerCursor_);
    }

    void finishReaderThenGroup() {
        if (rw_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(readerCursor_);
            rw_ = nullptr;
        }
        if (groupRW_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(groupCursor_);
            groupRW_ = nullptr;
        }
    }

    bool announcedProperty(bool newEpoch) {
        if (!MOXOsapiHeap_allocateStructure(announced_.out(), struct PRESPsAnonReaderProperty)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "Final reader property");
            return false;
        }
        PRESPsAnonReaderProperty &a = *announced_;
        PRESPsAnonReaderProperty_initialize(&a);
        PRESPsSrReaderProperty &p = a.parent.parent;
        if (!PRESPsServiceReaderRO_copyToProperty(ro_, &p, 1)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                      "Reader RO to property");
            return false;
        }
        if (newEpoch) {
            ++rw_->propertyChangeEpoch;
        }
        if (!PRESPsServiceReaderRW_copyToProperty(rw_, ro_, me_, &p, 1, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                      "Reader RW to property");
            return false;
        }
        // A reader given its content filter before it was enabled announces
        // it now: the filter change only stored it.
        p.contentFilter = rw_->contentFilter;
        if (!announcedProperties_.apply(p.property.properties)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "Final reader property");
            return false;
        }
        if (!property_ && !fillServiceProperty()) {
            return false;
        }
        std::snprintf(a.topicName, sizeof a.topicName, "%s", topicName_);
        std::snprintf(a.typeName, sizeof a.typeName, "%s", typeName_);
        a.groupObjectId = key_->groupOid;
        if (!topicData_.fetch(participant_, e_->head.topic, &a.topicData, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Topic data");
            return false;
        }
        a.groupData = *groupData_;
        if (partition_ != nullptr && pavo::reda::isSet(*partition_) &&
            !PRESQosTable_copyPartitionString(participant_, &a.partition, partition_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                      "Partition");
            return false;
        }
        // The announced plugin word, as a writer's enable treats it.
        if (p.endpointSecurity.pluginBitmask == participant_->securityAttributes.pluginBitmask) {
            p.endpointSecurity.pluginBitmask = 0xFFFFFFFFu;
        }
        selfRecord();
        return true;
    }

    // A reader that matches with its own service's writers is asserted as a
    // remote reader of the service from its announcement.
    void selfRecord() {
        describeReaderForSelfAssertion(*announced_, property_->parent, rw_->typePlugin,
                                       &self_.parameter);
    }

    bool instanceStateRequestService() {
        if (std::strcmp(topicName_, kInstanceStateResponseTopic) != 0 &&
            std::strcmp(topicName_, kInstanceStateResponseSecureTopic) != 0) {
            return true;
        }
        if (!PRESInstanceStateRequestService_assert(participant_, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "Instance State Request Service");
            return false;
        }
        return true;
    }

    // Logged only: the link is made again by the next matching change.
    void link(const MIGRtpsGuid &guid, const REDAWeakReference &self) {
        if (linkedAtOnce(guid.objectId)) {
            if (!PRESPsService_linkLocalReaderToRemoteWriters(me_, &self, worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                          "Reader link to remote writer");
            }
            return;
        }
        MOXEventGenerator *generator =
            me_->facade != nullptr ? me_->facade->eventGenerator : nullptr;
        const EndpointEventStorage storage{self, guid.objectId};
        unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(bytes, &storage, sizeof(storage));
        MOXEventActivityContextStorage activity{};
        activity.entityWord = static_cast<int32_t>(guid.objectId);
        activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS;
        activity.entry.record.format = "ENABLE DR 0x%08X,0x%08X,0x%08X:0x%08X";
        int count = 0;
        (void)MOXOsapiActivityContext_getParamList(activity.entry.params, &count, 4,
                                                   activity.entry.record.format, guid.hostId,
                                                   guid.appId, guid.instanceId, guid.objectId);
        activity.entry.record.params = activity.entry.params;
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        const auto *listener = reinterpret_cast<const MOXEventListener *>(
            &me_->eventListeners[kLinkToRemoteEndpointListener]);
        if (generator == nullptr ||
            !generator->postEvent(generator, &zero, &zero, listener, bytes, 0, &activity)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s", "Event");
        }
    }

    bool announce(const MIGRtpsGuid &guid) {
        auto *listener =
            static_cast<PRESLocalEndpointConfigListener *>(me_->localEndpointConfigListener);
        if (listener == nullptr || listener->onAfterLocalEndpointEnabled == nullptr) {
            return true;
        }
        const PRESLocalEndpointConfigEvent event{announced_.get(), securityMask(*e_)};
        if (!listener->onAfterLocalEndpointEnabled(listener, &guid, &event, worker_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PUSH_TEMPLATE, "%s",
                                      "Reader announcement");
            return false;
        }
        return true;
    }

    bool assertSelf(const MIGRtpsGuid &guid) {
        int reason = PRES_RETURN_OK;
        if (!PRESPsService_assertRemoteEndpointEx(&me_->parent, &reason, &guid, &self_,
                                                  linkedAtOnce(guid.objectId) ? 0 : 1, 0,
                                                  worker_) &&
            reason != PRES_RETURN_IGNORED) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "Remote endpoint");
        }
        return true;
    }

    PRESPsService *me_;
    PRESParticipant *participant_;
    KeptTopicData topicData_; // the announcement's copy of the topic's data
    const PRESSequenceOctet *groupData_;
    const REDAWeakReference *partition_;
    const PRESPsServiceGroupPresentation *presentation_;
    REDACursor *groupCursor_;
    REDACursor *readerCursor_;
    REDAWorker *worker_;
    MOXNtpTime now_{};
    PRESPsServiceReaderRW *rw_ = nullptr;
    PRESPsServiceReaderGroupRW *groupRW_ = nullptr;
    const PRESPsServiceReaderRO *ro_ = nullptr;
    const PRESPsServiceLocalEndpointKey *key_ = nullptr;
    PRESLocalEndpoint *e_ = nullptr;
    uint32_t objectId_ = 0;
    REDAWeakReference topicType_{};
    char topicName_[PRES_PS_ANNOUNCED_NAME_SIZE] = {};
    char typeName_[PRES_PS_ANNOUNCED_NAME_SIZE] = {};
    REDAExclusiveArea *recordArea_ = nullptr;
    bool flatData_ = false;
    int32_t requestDepth_ = 0;
    pavo::osapi::OwnedStructure<COMMENDSrReaderServiceReliableReaderProperty> property_;
    pavo::osapi::OwnedStructure<PRESPsAnonReaderProperty> announced_;
    AnnouncedProperties announcedProperties_; // the list the announcement points to
    PRESPsRemoteReaderData self_{};
};

} // namespace

// The reader's own locators, so that nothing is derived from the
// participant while the service's area is held.
void describeReaderForSelfAssertion(const PRESPsAnonReaderProperty &a,
                                    const COMMENDSrReaderServiceReaderProperty &locators,
                                    const PRESTypePlugin *typePlugin,
                                    PRESPsSubscriptionParameter *out) {
    PRESPsAnonReaderProperty_getSubscriptionParameter(&a, out);
    PRESPsSubscriptionParameter &s = *out;
    s.unicastLocator.isDerived = 0;
    s.unicastLocator.policy.count = locators.unicastLocatorCount;
    for (int32_t i = 0; i < locators.unicastLocatorCount; ++i) {
        s.unicastLocator.policy.locators[i] = locators.unicastLocators[i];
    }
    s.multicastLocator.count =
        locators.multicastLocatorCount > 0 ? locators.multicastLocatorCount : -1;
    for (int32_t i = 0; i < locators.multicastLocatorCount; ++i) {
        s.multicastLocator.locators[i] = locators.multicastLocators[i];
    }
    s.typeCode = typePlugin != nullptr ? typePlugin->typeCode : nullptr;
}

void releaseReaderAttachments(PRESPsService *me, PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    const uint32_t objectId = rw->endpoint != nullptr ? rw->endpoint->head.entity.guid.objectId : 0;
    const struct {
        COMMENDReaderService *service;
        REDAWeakReference *slot;
    } services[] = {{me->anonymousReaderService, &rw->anonymousServiceReader},
                    {me->bestEffortReaderService, &rw->bestEffortServiceReader},
                    {me->reliableReaderService, &rw->reliableServiceReader}};
    for (const auto &s : services) {
        if (pavo::reda::isSet(*s.slot) && s.service != nullptr) {
            (void)s.service->destroyReader(s.service, objectId, worker);
        }
        *s.slot = REDA_WEAK_REFERENCE_INVALID;
    }
    releaseTopicQueries(me, rw, worker);
    if (rw->queue != nullptr) {
        if (keyedReaderKind(objectId)) {
            PRESCstReaderCollator_delete(static_cast<PRESCstReaderCollator *>(rw->queue), worker);
        } else {
            PRESPsReaderQueue_delete(static_cast<PRESPsReaderQueue *>(rw->queue), worker);
        }
        rw->queue = nullptr;
    }
    if (rw->queueFilterPolicy != nullptr) {
        MOXOsapiHeap_freeStructure(rw->queueFilterPolicy);
        rw->queueFilterPolicy = nullptr;
    }
    if (rw->sampleDataBufferPool != nullptr) {
        REDAFastBufferPool_delete(rw->sampleDataBufferPool);
        rw->sampleDataBufferPool = nullptr;
    }
    if (rw->typePluginAttached != 0 && rw->typePlugin != nullptr &&
        rw->typePlugin->onEndpointDetached != nullptr) {
        rw->typePlugin->onEndpointDetached(rw->typePluginEndpointData);
    }
    rw->typePluginAttached = 0;
    rw->typePluginEndpointData = nullptr;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_enableLocalReaderWithCursor(
    struct PRESPsService *service, const struct PRESSequenceOctet *groupData,
    const struct REDAWeakReference *partition,
    const struct PRESPsServiceGroupPresentation *presentation, struct REDACursor *groupCursor,
    struct REDACursor *readerCursor, struct REDAWorker *worker) {
    if (service == nullptr || groupData == nullptr || presentation == nullptr ||
        groupCursor == nullptr || readerCursor == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Tests of the code around the enable mark their readers enabled by hand.
    if (const auto hook = pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor;
        hook != nullptr) {
        return hook(service, readerCursor, 0, worker);
    }
    ReaderEnable enable(service, groupData, partition, presentation, groupCursor, readerCursor,
                        worker);
    return enable.run();
}

void PRESPsAnonReaderProperty_getSubscriptionParameter(const struct PRESPsAnonReaderProperty *a,
                                                       struct PRESPsSubscriptionParameter *out) {
    *out = PRESPsSubscriptionParameter{};
    PRESPsSubscriptionParameter &s = *out;
    const PRESPsSrReaderProperty &p = a->parent.parent;
    s.unicastLocator.isDerived = p.unicastLocators.derived;
    s.unicastLocator.policy = p.unicastLocators.policy;
    const int32_t multicast = p.multicastLocators.count < PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT
                                  ? p.multicastLocators.count
                                  : PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT;
    s.multicastLocator.count = multicast;
    for (int32_t i = 0; i < multicast; ++i) {
        s.multicastLocator.locators[i] = p.multicastLocators.locators[i];
    }
    s.topic = const_cast<char *>(a->topicName);
    s.typeName = const_cast<char *>(a->typeName);
    s.groupOid = a->groupObjectId;
    s.durabilityQosPolicy = p.durability;
    s.reliabilityQosPolicy = p.reliability;
    s.recvQueueSize = p.readerWord;
    s.minimumSeparation = p.minimumSeparation;
    s.livelinessQosPolicy = p.liveliness;
    s.ownershipQosPolicy.kind = p.ownershipKind;
    s.presentationQosPolicy = p.groupPresentation.presentation;
    s.destinationOrderQosPolicy = p.destinationOrder;
    s.deadlineQosPolicy = p.deadlinePeriod;
    s.latencyBudgetQosPolicy = p.latencyBudget;
    s.userDataQosPolicy = p.userData;
    s.groupDataQosPolicy = a->groupData;
    s.topicDataQosPolicy = a->topicData;
    s.partitionQosPolicy = PRESPartitionQosPolicy{PRES_PS_ANNOUNCED_NAME_SIZE, a->partition.length,
                                                  const_cast<char *>(a->partitionText)};
    s.contentFilterProperty = p.contentFilter;
    s.propertyQosPolicy = p.property;
    s.dataTagQosPolicy = p.dataTags;
    s.dataRepresentationQosPolicy = p.dataRepresentation;
    s.virtualGuid = p.virtualGuid;
    s.protocolVersion = p.protocolVersion;
    s.vendorId = p.vendorId;
    s.productVersion = p.productVersion;
    s.subscriptionName = p.subscriptionName;
    s.typeConsistency = p.typeConsistency;
    s.securityProtectionInfo.bitmask = p.endpointSecurity.bitmask;
    s.securityProtectionInfo.pluginBitmask = p.endpointSecurity.pluginBitmask;
    s.moxSecurityAttributes = p.announcedSecurityAttributes;
    s._propertyChangeEpoch = p.propertyChangeEpoch;
    // The type as the copy back with the full flag gave it: by reference, so
    // the parameter owns neither, with the TypeObject's key as its type id.
    s.typeCode = p.typePlugin != nullptr ? p.typePlugin->typeCode : nullptr;
    s.typeObject = const_cast<MOXCdrTypeObject *>(
        static_cast<const MOXCdrTypeObject *>(p.typeObject.typeObject));
    std::memcpy(s.typeId, p.typeObject.typeObjectKey, sizeof(s.typeId));
}

} // extern "C"
