// Creation of local writers and readers: the record in the writer or reader
// table with its read-only and read-write areas filled from the endpoint
// property, the endpoint object callers hold inside it, and the endpoint's
// registration with the cryptography plugin. Nothing is sent or matched
// here; that comes when the endpoint is enabled.
#include <cstring>
#include <iterator>
#include <utility>

#include "PsServiceGroupsI.h"
#include "PsServiceWriterTopicIndex.h"
#include "commend/commend_filterStatus.h"
#include "log/log_common.h"
#include "netio/multicastAddress.hpp"
#include "osapi/osapi_log.h"
#include "participant/ParticipantSecurityI.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_flowController.h"
#include "pres/pres_identity.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "reda/reda_log.h"

namespace pavo::pres::psService {

namespace {

// The participant's local topic table, as its cursors name it.
constexpr const char *kLocalTopicTable = "localTopic";
// The plugin operations that register a local reader and a local writer.
constexpr int kRegisterLocalReaderSlot = 30;
constexpr int kRegisterLocalWriterSlot = 31;
// Submessage or payload protection asked for by the attributes.
constexpr uint32_t kProtectionBits = 0x18u;
// The indexes of the user writer and reader counts of userEntityCounts.
constexpr int kUserWriterCount = 0;
constexpr int kUserReaderCount = 1;
constexpr int32_t kAccessScopeTopic = 1;

using RegisterLocalEndpointFnc = void *(*)(PRESParticipant *participant, uint64_t *filled,
                                           void *pluginWord, const PRESPropertyQosPolicy *property,
                                           const void *securityAttributes, const MIGRtpsGuid *guid,
                                           REDAWorker *worker);

// What differs between the writer and the reader creation.
template <bool Writer> struct Kind;

template <> struct Kind<true> {
    using RW = PRESPsServiceWriterRW;
    using RO = PRESPsServiceWriterRO;
    using GroupRW = PRESPsServiceWriterGroupRW;
    using Property = PRESPsSrWriterProperty;
    static constexpr PRESPsServicePool kDataTagPool = PRES_PS_SERVICE_POOL_WRITER_DATA_TAG;
    static constexpr PRESPsServicePool kUserDataPool = PRES_PS_SERVICE_POOL_WRITER_USER_DATA;
    static constexpr PRESPsServicePool kPropertyPool = PRES_PS_SERVICE_POOL_WRITER_PROPERTY;
    static constexpr PRESPsServicePool kNamePool = PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME;
    static constexpr PRESPsServicePool kEndpointGroupPool =
        PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP;
    static constexpr int kUserCount = kUserWriterCount;
    static constexpr int kRegisterSlot = kRegisterLocalWriterSlot;
    static constexpr uint32_t kUnregisteredOid = 0xFF0202C3u;
    static constexpr const char *kObjectIdName = "unique DataWriter object ID";
    static constexpr const char *kCopyRoName = "copyToWriterRO";
    static constexpr const char *kCopyRwName = "copyToWriterRW";
    static constexpr const char *kSecurityName = "DW";
    static const PRESPsServiceAllocation &allocation(const PRESPsServiceResourceProperty &r) {
        return r.writerAllocation;
    }
    static const PRESPsServiceExtension &extension(const PRESPsServiceResourceProperty &r) {
        return r.writerExtension;
    }
    static int32_t dataTagCount(const PRESPsServiceResourceProperty &r) {
        return r.writerDataTagMaxCount;
    }
    static int32_t dataTagLength(const PRESPsServiceResourceProperty &r) {
        return r.writerDataTagMaxLength;
    }
    static int32_t propertyCount(const PRESPsServiceResourceProperty &r) {
        return r.writerPropertyMaxCount;
    }
    static int32_t propertyLength(const PRESPsServiceResourceProperty &r) {
        return r.writerPropertyMaxLength;
    }
    static PRESEntityNameQosPolicy &name(RW &rw) { return rw.publicationName; }
    static const PRESEntityNameQosPolicy &name(const Property &p) { return p.publicationName; }
    static int32_t autoEnable(const GroupRW &g) { return g.publisherAutoEnable; }
    static void initialize(Property *p) { PRESPsSrWriterProperty_initialize(p); }
    static int copyRo(RO *ro, const Property &p, const PRESParticipantParameter *participant) {
        return PRESPsServiceWriterRO_copyFromProperty(ro, &p, participant, 0);
    }
};

template <> struct Kind<false> {
    using RW = PRESPsServiceReaderRW;
    using RO = PRESPsServiceReaderRO;
    using GroupRW = PRESPsServiceReaderGroupRW;
    using Property = PRESPsSrReaderProperty;
    static constexpr PRESPsServicePool kDataTagPool = PRES_PS_SERVICE_POOL_READER_DATA_TAG;
    static constexpr PRESPsServicePool kUserDataPool = PRES_PS_SERVICE_POOL_READER_USER_DATA;
    static constexpr PRESPsServicePool kPropertyPool = PRES_PS_SERVICE_POOL_READER_PROPERTY;
    static constexpr PRESPsServicePool kNamePool = PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME;
    static constexpr PRESPsServicePool kEndpointGroupPool =
        PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP;
    static constexpr int kUserCount = kUserReaderCount;
    static constexpr int kRegisterSlot = kRegisterLocalReaderSlot;
    static constexpr uint32_t kUnregisteredOid = 0xFF0202C4u;
    static constexpr const char *kObjectIdName = "unique DataReader object ID";
    static constexpr const char *kCopyRoName = "copyToReaderRO";
    static constexpr const char *kCopyRwName = "copyToReaderRW";
    static constexpr const char *kSecurityName = "DR";
    static const PRESPsServiceAllocation &allocation(const PRESPsServiceResourceProperty &r) {
        return r.readerAllocation;
    }
    static const PRESPsServiceExtension &extension(const PRESPsServiceResourceProperty &r) {
        return r.readerExtension;
    }
    static int32_t dataTagCount(const PRESPsServiceResourceProperty &r) {
        return r.readerDataTagMaxCount;
    }
    static int32_t dataTagLength(const PRESPsServiceResourceProperty &r) {
        return r.readerDataTagMaxLength;
    }
    static int32_t propertyCount(const PRESPsServiceResourceProperty &r) {
        return r.readerPropertyMaxCount;
    }
    static int32_t propertyLength(const PRESPsServiceResourceProperty &r) {
        return r.readerPropertyMaxLength;
    }
    static PRESEntityNameQosPolicy &name(RW &rw) { return rw.subscriptionName; }
    static const PRESEntityNameQosPolicy &name(const Property &p) { return p.subscriptionName; }
    static int32_t autoEnable(const GroupRW &g) { return g.subscriberAutoEnable; }
    static void initialize(Property *p) { PRESPsSrReaderProperty_initialize(p); }
    static int copyRo(RO *ro, const Property &p, const PRESParticipantParameter *participant) {
        return PRESPsServiceReaderRO_copyFromProperty(ro, &p, participant, 0);
    }
};

void initializeIncompatibleQos(PRESPsServiceIncompatibleQosStatus &status) {
    static constexpr int32_t kPolicyIds[] = PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_IDS;
    static_assert(std::size(kPolicyIds) == PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_COUNT);
    status = PRESPsServiceIncompatibleQosStatus{};
    for (size_t i = 0; i < std::size(kPolicyIds); ++i) {
        status.policies[i].policyId = kPolicyIds[i];
    }
}

void initializeStatus(PRESPsServiceWriterStatus &s) {
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    s = PRESPsServiceWriterStatus{};
    s.offeredDeadlineMissed.lastInstanceHandle = nil;
    initializeIncompatibleQos(s.offeredIncompatibleQos);
    s.livelinessChanged.lastPublicationHandle = nil;
    s.publicationMatched.lastSubscriptionHandle = nil;
    s.serviceRequestAccepted.lastRequestHandle = nil;
    s.reliableCache.lastReportedKind = -1;
    for (int32_t k = 0; k < 4; ++k) {
        s.reliableCache.entries[k].kind = k;
    }
}

void initializeStatus(PRESPsServiceReaderStatus &s) {
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    s = PRESPsServiceReaderStatus{};
    s.requestedDeadlineMissed.lastInstanceHandle = nil;
    s.sampleRejected.lastInstanceHandle = nil;
    s.livelinessChanged.lastPublicationHandle = nil;
    initializeIncompatibleQos(s.requestedIncompatibleQos);
    s.subscriptionMatched.lastPublicationHandle = nil;
}

// One creation: the records it needs found once, one method per step. The
// topic's endpoint count is taken by the caller and handed over; until the
// record exists the creation gives back what it took, after that the
// record's destruction does.
template <bool Writer> class EndpointCreation {
    using K = Kind<Writer>;
    using RW = typename K::RW;
    using RO = typename K::RO;
    using GroupRW = typename K::GroupRW;
    using Property = typename K::Property;

  public:
    struct Request {
        PRESPsService *me;
        int *failReason;
        int *autoEnable;
        void *group;
        const REDAWeakReference *topic;
        const PRESTypePlugin *typePlugin;
        uint32_t objectId;
        const void *property;
        const void *listener;
        int32_t readerListenerWord;
        uint32_t listenerMask;
        REDAWorker *worker;
    };

    EndpointCreation(const Request &r, const REDAWeakReference &typeObject)
        : r_(r), participant_(r.me->parent.participant), typeObject_(typeObject),
          groupTable_(groupTable(r.me, Writer)),
          groupCursor_(groupTable_.cursors[0], groupTable_.name(), r.worker),
          cursor_(groupTable_.endpointCursors[0], groupTable_.endpointName(), r.worker) {
        if (r.property != nullptr) {
            p_ = static_cast<const Property *>(r.property);
        } else {
            K::initialize(&defaults_);
            p_ = &defaults_;
        }
    }
    ~EndpointCreation() {
        if (groupRW_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(groupCursor_.get());
        }
    }
    EndpointCreation(const EndpointCreation &) = delete;
    EndpointCreation &operator=(const EndpointCreation &) = delete;

    void *run() {
        const bool beforeRecord = groupCursor_ && cursor_.startedAndLocked() &&
                                  countFlowController() && checkMulticastLocators() &&
                                  drawObjectId() && openGroup() && checkOrderedAccess() &&
                                  withinUserLimit() && fillReadOnly() && assertRecord();
        if (!beforeRecord) {
            undoBeforeRecord();
            return nullptr;
        }
        fillEndpoint();
        if (!indexByTopic() || !countPartition() || !initializeFilterStatus() || !takeBuffers() ||
            !copyProperty()) {
            undoRecord();
            return nullptr;
        }
        finishSettings();
        if (!registerWithCryptography()) {
            undoRecord();
            return nullptr;
        }
        (void)REDACursor_finishReadWriteArea(cursor_.get());
        return &rw_->localEndpoint;
    }

  private:
    const char *table() const { return groupTable_.endpointName(); }
    void logBuffer(const char *what) const {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, what);
    }

    bool countFlowController() {
        if constexpr (Writer) {
            if (p_->flowController != nullptr) {
                if (!PRESFlowController_changeLocalWriterCount(p_->flowController, 1, r_.worker)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "property");
                    return false;
                }
                flowCounted_ = true;
            }
        }
        return true;
    }

    bool checkMulticastLocators() {
        if constexpr (!Writer) {
            const PRESLocatorQosPolicy &list = p_->multicastLocators;
            const int32_t count = list.count < 0 ? 0 : list.count;
            bool valid = count <= PRES_LOCATOR_LIST_MAX_COUNT;
            for (int32_t i = 0; valid && i < count; ++i) {
                valid = pavo::netio::isMulticastAddress(list.locators[i].address);
            }
            if (!valid) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "invalid multicast address");
                badParameter_ = true;
                return false;
            }
        }
        return true;
    }

    bool drawObjectId() {
        if (r_.objectId >= 256) {
            objectId_ = r_.objectId;
            return true;
        }
        MIGRtpsGuid guid{};
        PRESParticipant_getGuid(participant_, &guid);
        const MIGRtpsGuidPrefix prefix{guid.hostId, guid.appId, guid.instanceId};
        objectId_ = PRESPsService_getUniqueObjectId(r_.me, r_.objectId,
                                                    r_.me->resources.locatorFilterMaxCount, &prefix,
                                                    &r_.me->objectKeyGenerator, r_.worker);
        if (objectId_ == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, K::kObjectIdName);
            return false;
        }
        return true;
    }

    bool openGroup() {
        if (!groupCursor_.gotoReference(&groupHead(r_.group)->selfReference)) {
            groupCursor_.logGotoReferenceFailure();
            return false;
        }
        recordArea_ = REDACursor_getRecordEAFnc(groupCursor_.get());
        groupRW_ = recordArea_ != nullptr ? static_cast<GroupRW *>(REDACursor_modifyReadWriteArea(
                                                groupCursor_.get(), nullptr))
                                          : nullptr;
        if (groupRW_ == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, groupTable_.name());
            return false;
        }
        if (groupHead(r_.group)->entity.state == kGroupDestroyed) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, groupTable_.name());
            return false;
        }
        return true;
    }

    // A subscriber that orders its samples across topics keeps one reader
    // per topic.
    bool checkOrderedAccess() {
        if constexpr (!Writer) {
            const PRESPsReaderGroup *group = static_cast<const PRESPsReaderGroup *>(r_.group);
            const PRESPresentationQosPolicy &presentation = group->presentation.presentation;
            if (presentation.accessScope > kAccessScopeTopic && presentation.orderedAccess != 0 &&
                PRESPsService_readerForTopicInGroupExists(cursor_.get(), r_.topic,
                                                          group->head.entity.guid.objectId)) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE, "%s",
                    "Creating more than one reader for the same topic within a single "
                    "subscriber using GROUP presentation and ordered_access=true.");
                return false;
            }
        }
        return true;
    }

    bool withinUserLimit() const {
        if (!pavo::pres::isUser(objectId_)) {
            return true;
        }
        const int32_t maximum = K::allocation(r_.me->resources).maximumCount;
        if (maximum >= 0 && r_.me->userEntityCounts[K::kUserCount] >= maximum) {
            PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, table(), maximum);
            return false;
        }
        return true;
    }

    bool fillReadOnly() {
        const PRESPsServiceResourceProperty &res = r_.me->resources;
        if (p_->dataTags.properties.length != 0 && p_->dataTags.properties.properties != nullptr) {
            if (!PRESParticipant_getBufferForSequenceDataTag(K::dataTagCount(res),
                                                             K::dataTagLength(res), &ro_.dataTags,
                                                             r_.me->pools[K::kDataTagPool])) {
                logBuffer("data tag");
                return false;
            }
            dataTagBuffer_ = true;
        }
        if (!K::copyRo(&ro_, *p_, &participant_->property.parameter)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, K::kCopyRoName);
            return false;
        }
        ServiceCursor topics(participant_->cursors.localTopic[0], kLocalTopicTable, r_.worker);
        if (!topics) {
            return false;
        }
        if (!topics.gotoReference(r_.topic)) {
            topics.logGotoReferenceFailure();
            return false;
        }
        const auto *key =
            static_cast<const PRESLocalTopicKey *>(REDACursor_getKeyFnc(topics.get()));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kLocalTopicTable);
            return false;
        }
        ro_.topicKey[0] = key->topicStringWR;
        ro_.topicKey[1] = key->typeStringWR;
        return true;
    }

    bool assertRecord() {
        const PRESPsServiceLocalEndpointKey key{groupHead(r_.group)->entity.guid.objectId,
                                                objectId_};
        int exists = 0;
        auto *rw = static_cast<RW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor_.get(), nullptr, &exists, &self_, &key, &ro_, recordArea_));
        if (rw == nullptr || exists) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, table());
            if (rw != nullptr) {
                (void)REDACursor_finishReadWriteArea(cursor_.get());
            }
            return false;
        }
        rw_ = rw;
        // The record's finalizer gives the data tags back from now on.
        dataTagBuffer_ = false;
        return true;
    }

    // A writer enters the service's index by topic while the cursor stands
    // on its new record; the record's removal takes it out again.
    bool indexByTopic() {
        if constexpr (Writer) {
            return indexWriterByTopic(r_.me, cursor_.get(), self_);
        }
        return true;
    }

    void fillEndpoint() {
        std::memset(static_cast<void *>(rw_), 0, sizeof(RW));
        PRESLocalEndpoint &e = rw_->localEndpoint;
        PRESLocalEndpointHead &head = e.head;
        head.selfReference = self_;
        PRESParticipant_getGuid(participant_, &head.entity.guid);
        head.entity.guid.objectId = objectId_;
        head.entity.participant = participant_;
        if (!PRESStatusCondition_initialize(&head.entity.statusCondition, recordArea_, r_.worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "status condition");
            statusConditionFailed_ = true;
        }
        head.service = &r_.me->parent;
        head.group = r_.group;
        head.topic = *r_.topic;
        pavo::pres::participant::unset(&head.topicType);
        const PRESPsServiceExtension &extension = K::extension(r_.me->resources);
        if (extension.size > 0 && pavo::pres::hasUserArea(objectId_)) {
            head.entity.userObject =
                reinterpret_cast<char *>(rw_) + extensionOffset(sizeof(RW), extension.alignment);
        }
        head.entity.state = 0;
        rw_->endpoint = &e;
        if constexpr (Writer) {
            REDAInlineList_initialize(&rw_->activeTopicQueryList);
            // Counted above; the record's destruction gives it back.
            rw_->flowController = flowCounted_ ? p_->flowController : nullptr;
            flowCounted_ = false;
        }
        pavo::pres::participant::unset(&rw_->partitionReference);
        ++endpointCountOf(groupRW_, Writer);
        if (pavo::pres::isUser(objectId_)) {
            ++r_.me->userEntityCounts[K::kUserCount];
        }
        rw_->typeObject = typeObject_;
        topicCounted_ = false; // the record holds it now
    }

    bool countPartition() {
        if (statusConditionFailed_) {
            return false;
        }
        const REDAWeakReference &partition = partitionOf(groupRW_, Writer);
        if (!pavo::reda::isSet(partition)) {
            return true;
        }
        if (!PRESQosTable_incrementPartitionReferenceCount(participant_, &partition, r_.worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "incrementPartitionReferenceCount");
            return false;
        }
        rw_->partitionReference = partition;
        return true;
    }

    bool initializeFilterStatus() {
        if constexpr (Writer) {
            if (injectedFailure() || !COMMENDFilterStatus_init(&rw_->filterStatus, 0)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "Could not initialize _filterStatus to NULL values");
                return false;
            }
            rw_->filterEpoch = 1;
        }
        return true;
    }

    bool takeBuffers() {
        PRESPsService *me = r_.me;
        const PRESPsServiceResourceProperty &res = me->resources;
        if (p_->userData.length != 0 && rw_->userData.buffer == nullptr &&
            !PRESParticipant_getBufferForSequenceOctet(&rw_->userData,
                                                       me->pools[K::kUserDataPool])) {
            logBuffer(table());
            return false;
        }
        if constexpr (Writer) {
            if (p_->locatorFilterProperty.length != 0 &&
                rw_->locatorFilterProperty.filters == nullptr &&
                !PRESPsService_getBufferForSequenceLocatorFilterProperty(
                    &rw_->locatorFilterProperty,
                    me->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY],
                    res.locatorFilterMaxCount)) {
                logBuffer(table());
                return false;
            }
            if (p_->locatorFilterPolicy.length != 0 &&
                rw_->locatorFilterPolicy.entries == nullptr &&
                !PRESPsService_getBufferForSequenceLocatorFilterPolicy(
                    &rw_->locatorFilterPolicy,
                    me->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY],
                    res.locatorFilterMaxCount)) {
                logBuffer(table());
                return false;
            }
        }
        if (p_->property.properties.length != 0 && rw_->property.properties.properties == nullptr &&
            !PRESParticipant_getBufferForSequenceProperty(K::propertyCount(res),
                                                          K::propertyLength(res), &rw_->property,
                                                          me->pools[K::kPropertyPool])) {
            logBuffer("property");
            return false;
        }
        PRESSequenceEndpointGroup &groups = rw_->availability.requiredMatchedEndpointGroups;
        if (p_->availability.requiredMatchedEndpointGroups.length != 0 &&
            groups.buffer == nullptr &&
            !PRESParticipant_getBufferForSequenceEndpointGroup(
                res.endpointGroupMaxCount, res.endpointGroupRoleNameMaxLength, &groups,
                me->pools[K::kEndpointGroupPool])) {
            logBuffer(table());
            return false;
        }
        const PRESEntityNameQosPolicy &name = K::name(*p_);
        PRESEntityNameQosPolicy &rwName = K::name(*rw_);
        for (auto [text, slot] :
             {std::pair{name.name, &rwName.name}, std::pair{name.roleName, &rwName.roleName}}) {
            if (text == nullptr || *slot != nullptr) {
                continue;
            }
            *slot = takeEmptyName(me->pools[K::kNamePool]);
            if (*slot == nullptr) {
                logBuffer(table());
                return false;
            }
        }
        return true;
    }

    bool copyProperty() {
        PRESPsServiceGroupPresentation presentation{};
        std::memcpy(&presentation, groupRW_->presentation, sizeof(presentation));
        int ok = 0;
        if constexpr (Writer) {
            ok = PRESPsServiceWriterRW_copyFromProperty(r_.failReason, rw_, r_.me, p_,
                                                        &presentation, nullptr, 0, r_.worker);
        } else {
            ok = PRESPsServiceReaderRW_copyFromProperty(r_.failReason, rw_, p_, &presentation,
                                                        nullptr, 0);
        }
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, K::kCopyRwName);
            return false;
        }
        return true;
    }

    void finishSettings() {
        rw_->groupListener = groupRW_->listener;
        rw_->groupListenerMask = groupRW_->listenerMask;
        rw_->listener = const_cast<void *>(r_.listener);
        rw_->listenerMask = r_.listenerMask;
        rw_->typePlugin = r_.typePlugin;
        rw_->deadlineUpdate = 1;
        initializeStatus(rw_->status);
        if constexpr (Writer) {
            rw_->resendWindow[0] = MOXNtpTime{0, 0};
            rw_->resendWindow[1] = MOXNtpTime{0xFFFFFFFF, 0xFFFFFFFFu};
            rw_->inGroupCoherentSection = groupRW_->openCoherentSectionCount > 0 ? 1 : 0;
            rw_->matchCounter = 1;
        } else {
            rw_->readerListenerWord = r_.readerListenerWord;
            rw_->odbcConnectionGroup =
                static_cast<PRESPsReaderGroup *>(r_.group)->odbcConnectionGroup;
        }
        if (r_.autoEnable != nullptr) {
            *r_.autoEnable = K::autoEnable(*groupRW_);
        }
        static_assert(sizeof(p_->pluginSecurityAttributes) == sizeof(uint64_t));
        std::memcpy(&rw_->localEndpoint.securityWord, &p_->pluginSecurityAttributes,
                    sizeof(uint64_t));
    }

    bool registerWithCryptography() {
        PRESLocalEndpoint &e = rw_->localEndpoint;
        uint32_t mask = 0;
        std::memcpy(&mask, e.securityAttributes, sizeof(mask));
        if ((mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) == 0 ||
            (mask & kProtectionBits) == 0 || objectId_ == K::kUnregisteredOid) {
            return true;
        }
        PRESParticipantSecurityPlugins plugins{};
        PRESParticipant_getSecurity(participant_, &plugins);
        const auto registerEndpoint =
            plugins.operations != nullptr
                ? reinterpret_cast<RegisterLocalEndpointFnc>(plugins.operations[K::kRegisterSlot])
                : nullptr;
        uint64_t filled = ~uint64_t{0};
        void *handle = nullptr;
        if (registerEndpoint != nullptr) {
            pavo::pres::participant::SecurityCategoryScope category(r_.worker);
            handle = registerEndpoint(participant_, &filled, plugins.pluginWords[0], &rw_->property,
                                      e.securityAttributes, &e.head.entity.guid, r_.worker);
        }
        if (handle == nullptr) {
            const MIGRtpsGuid &g = e.head.entity.guid;
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                                      "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).",
                                      K::kSecurityName, g.hostId, g.appId, g.instanceId,
                                      g.objectId);
            return false;
        }
        e.cryptoHandle = handle;
        e.securityWord = filled;
        if constexpr (Writer) {
            if (PRESPsServiceWriterRW_isReliableAndPayloadProtected(rw_)) {
                PRESParticipant_noteReliablePayloadProtectedWriter(participant_);
            }
        }
        return true;
    }

    void undoBeforeRecord() {
        if (dataTagBuffer_) {
            PRESParticipant_returnBufferFromSequenceDataTag(&ro_.dataTags,
                                                            r_.me->pools[K::kDataTagPool]);
        }
        if (flowCounted_) {
            if constexpr (Writer) {
                (void)PRESFlowController_changeLocalWriterCount(p_->flowController, -1, r_.worker);
            }
        }
        if (topicCounted_) {
            (void)PRESParticipant_changeLocalEndpointCountInLocalTopic(participant_, r_.topic, -1,
                                                                       r_.worker);
        }
        if (badParameter_) {
            setFailReason(r_.failReason, PRES_RETURN_BAD_PARAMETER);
        }
    }

    // The half-built record goes with everything attached to it.
    void undoRecord() {
        const int reason = r_.failReason != nullptr ? *r_.failReason : PRES_RETURN_ERROR;
        (void)REDACursor_finishReadWriteArea(cursor_.get());
        int destroyReason = PRES_RETURN_ERROR;
        if (!PRESPsService_destroyLocalEndpointWithCursor(
                r_.me, &destroyReason, Writer ? kPublisherGroup : kSubscriberGroup, groupRW_,
                cursor_.get(), 0, r_.worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "local endpoint");
        }
        setFailReason(r_.failReason, reason);
    }

    Request r_;
    PRESParticipant *participant_;
    REDAWeakReference typeObject_;
    GroupTable groupTable_;
    ServiceCursor groupCursor_;
    ServiceCursor cursor_;
    Property defaults_{};
    const Property *p_ = nullptr;
    uint32_t objectId_ = 0;
    REDAExclusiveArea *recordArea_ = nullptr;
    GroupRW *groupRW_ = nullptr;
    RO ro_{};
    REDAWeakReference self_{};
    RW *rw_ = nullptr;
    bool topicCounted_ = true;
    bool flowCounted_ = false;
    bool dataTagBuffer_ = false;
    bool statusConditionFailed_ = false;
    bool badParameter_ = false;
};

template <bool Writer>
void *create(const typename EndpointCreation<Writer>::Request &r,
             const REDAWeakReference &typeObject) {
    EndpointCreation<Writer> creation(r, typeObject);
    return creation.run();
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void *PRESPsService_createLocalEndpoint(struct PRESService *service, int *failReason,
                                        int *autoEnable, void *group,
                                        const struct REDAWeakReference *topic,
                                        const struct PRESTypePlugin *typePlugin, int32_t objectId,
                                        const void *property, const void *listener,
                                        int32_t readerListenerWord, int32_t listenerMask,
                                        struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto *me = reinterpret_cast<PRESPsService *>(service);
    if (me == nullptr || group == nullptr || topic == nullptr) {
        preconditionFailed();
        return nullptr;
    }
    PRESParticipant *participant = me->parent.participant;
    if (!PRESParticipant_changeLocalEndpointCountInLocalTopic(participant, topic, 1, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "property");
        return nullptr;
    }
    REDAWeakReference typeObject{};
    const auto oid = static_cast<uint32_t>(objectId);
    if (!PRESTopic_getTypeObjectWR(topic, &typeObject, participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "TypeObject from topic");
    } else if (pavo::pres::isWriter(oid)) {
        return create<true>({me, failReason, autoEnable, group, topic, typePlugin, oid, property,
                             listener, readerListenerWord, static_cast<uint32_t>(listenerMask),
                             worker},
                            typeObject);
    } else if (pavo::pres::isReader(oid)) {
        return create<false>({me, failReason, autoEnable, group, topic, typePlugin, oid, property,
                              listener, readerListenerWord, static_cast<uint32_t>(listenerMask),
                              worker},
                             typeObject);
    } else {
        preconditionFailed();
    }
    (void)PRESParticipant_changeLocalEndpointCountInLocalTopic(participant, topic, -1, worker);
    return nullptr;
}

} // extern "C"
