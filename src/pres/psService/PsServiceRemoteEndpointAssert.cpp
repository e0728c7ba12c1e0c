// The assertion of a remote writer or reader: the checks in order, the
// decision between a new and a known endpoint, the record's areas, the
// hand-over to matching, and the instance-state companion endpoint.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "PsServiceGroupsI.h"
#include "PsServiceRemoteEndpointContents.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_participantCompatibility.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psCryptoTokens.h"
#include "pres/pres_psRemoteQuery.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_topic.h"

namespace pavo::pres::psService {

namespace {

constexpr const char *kLinkDelayProperty = "dds.data_reader.test.endpoint_link_event_delay";

bool sameParticipant(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

// One whole non-negative decimal number, the whole text.
bool parseSeconds(const char *begin, const char *end, int64_t *out) {
    if (begin == end || end - begin > 19) {
        return false;
    }
    int64_t value = 0;
    for (const char *c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        value = value * 10 + (*c - '0');
    }
    *out = value;
    return true;
}

// now + seconds (the fraction kept); infinite when either side exceeds
// 0xFFFFFFFE seconds, a larger sum clamped to 0xFFFFFFFF seconds.
MOXNtpTime laterBy(const MOXNtpTime &now, int64_t seconds) {
    if (now.sec > 0xFFFFFFFEll || seconds > 0xFFFFFFFEll) {
        return MOX_NTP_TIME_INFINITE;
    }
    MOXNtpTime t = now;
    t.sec = now.sec + seconds > MOX_NTP_TIME_SEC_MAX ? MOX_NTP_TIME_SEC_MAX : now.sec + seconds;
    return t;
}

// The link and modify times of a reader's assertion: its link delay
// property counts only for readers of this participant; zero otherwise.
void readerEventTimes(PRESPsService *me, const MIGRtpsGuid &guid,
                      const PRESPsSubscriptionParameter &p, MOXNtpTime *link, MOXNtpTime *modify) {
    *link = MOX_NTP_TIME_ZERO;
    *modify = MOX_NTP_TIME_ZERO;
    const PRESSequenceProperty &list = p.propertyQosPolicy.properties;
    if (list.properties == nullptr) {
        return;
    }
    const char *value = nullptr;
    for (uint32_t i = 0; i < list.length && i < list.maximum; ++i) {
        const PRESProperty &entry = list.properties[i];
        if (entry.name != nullptr && std::strcmp(entry.name, kLinkDelayProperty) == 0) {
            value = entry.value;
        }
    }
    if (value == nullptr ||
        !sameParticipant(guid, *PRESParticipant_getGuidRef(participantOf(me)))) {
        return;
    }
    const char *comma = std::strchr(value, ',');
    int64_t linkSeconds = 0;
    int64_t modifySeconds = 0;
    if (comma == nullptr || !parseSeconds(value, comma, &linkSeconds) ||
        !parseSeconds(comma + 1, comma + std::strlen(comma), &modifySeconds)) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_LINK_DELAY_IGNORED_s, kLinkDelayProperty);
        return;
    }
    const MOXNtpTime now = serviceNow(me);
    *link = laterBy(now, linkSeconds);
    *modify = laterBy(now, modifySeconds);
}

// The class of a remote endpoint and its table.
struct EndpointClass {
    bool writer;
    PRESPsServiceTable table;
    REDACursorPerWorker *cursor;
    const char *name() const { return tableName(table); }
};

// The locators the service holds for the GUID (zero counts when unknown).
void previousLocators(PRESPsService *me, const MIGRtpsGuid &guid, bool writer,
                      PRESLocatorQosPolicy *unicast, PRESLocatorQosPolicy *multicast,
                      bool *unicastDerived, REDAWorker *worker) {
    unicast->count = 0;
    multicast->count = 0;
    *unicastDerived = false;
    PRESLocatorDerivableQosPolicy u{};
    PRESLocatorDerivableQosPolicy m{};
    const int known =
        writer ? PRESPsService_getRemoteWriterLocators(me, nullptr, &u, &guid, worker)
               : PRESPsService_getRemoteReaderLocators(me, nullptr, &m, &u, &guid, worker);
    if (known) {
        *unicast = u.policy;
        *multicast = m.policy;
        *unicastDerived = u.derived != 0;
    }
}

// A stored multicast list into a reader's announced one (it holds fewer).
void copyMulticast(const PRESLocatorQosPolicy &from, PRESMulticastLocatorQosPolicy *to) {
    const int32_t count = from.count > PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT
                              ? PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT
                              : (from.count < 0 ? 0 : from.count);
    to->count = count;
    std::memcpy(to->locators, from.locators, sizeof(MOXNetioLocator) * static_cast<size_t>(count));
}

// A remote endpoint's record holding only its locators, for the locator
// ping channel.
class DestinationRecord {
  public:
    DestinationRecord(bool writer, const PRESLocatorQosPolicy &unicast, bool derived,
                      const PRESLocatorQosPolicy &multicast) {
        const PRESPsEndpointUnicastLocator u{derived ? 1 : 0, unicast};
        if (writer) {
            writer_ = std::make_unique<PRESPsRemoteWriterData>();
            writer_->parameter.unicastLocator = u;
        } else {
            reader_ = std::make_unique<PRESPsRemoteReaderData>();
            reader_->parameter.unicastLocator = u;
            copyMulticast(multicast, &reader_->parameter.multicastLocator);
        }
    }
    const void *get() const {
        return writer_ != nullptr ? static_cast<const void *>(writer_.get()) : reader_.get();
    }

  private:
    std::unique_ptr<PRESPsRemoteWriterData> writer_;
    std::unique_ptr<PRESPsRemoteReaderData> reader_;
};

// The guard of the service's table area for the whole assertion.
class TableArea {
  public:
    TableArea(PRESPsService *me, REDAWorker *worker) : me_(me), worker_(worker) {
        entered_ = REDAWorker_enterExclusiveArea(worker, nullptr, me->exclusiveArea) != 0;
        if (!entered_) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                      "tableEa");
        }
    }
    TableArea(const TableArea &) = delete;
    TableArea &operator=(const TableArea &) = delete;
    ~TableArea() { (void)leave(); }
    explicit operator bool() const { return entered_; }
    // false after "FAILED TO UNLOCK table EA".
    bool leave() {
        if (!entered_) {
            return true;
        }
        entered_ = false;
        if (!REDAWorker_leaveExclusiveArea(worker_, nullptr, me_->exclusiveArea)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s",
                                      "table EA");
            return false;
        }
        return true;
    }

  private:
    PRESPsService *me_;
    REDAWorker *worker_;
    bool entered_ = false;
};

// The one assertion, as steps over its state.
class Assertion {
  public:
    Assertion(PRESPsService *me, int *failReason, const MIGRtpsGuid &guid, const void *data,
              bool linkThroughEvent, bool parentAlreadyKnown, REDAWorker *worker)
        : me_(me), failReason_(failReason), guid_(guid), data_(data),
          linkThroughEvent_(linkThroughEvent), parentAlreadyKnown_(parentAlreadyKnown),
          worker_(worker) {}

    int run();

  private:
    const PRESPsRemoteWriterData &writerData() const {
        return *static_cast<const PRESPsRemoteWriterData *>(data_);
    }
    const PRESPsRemoteReaderData &readerData() const {
        return *static_cast<const PRESPsRemoteReaderData *>(data_);
    }
    const char *topicName() const {
        return cls_.writer ? writerData().parameter.topic : readerData().parameter.topic;
    }
    const char *typeName() const {
        return cls_.writer ? writerData().parameter.typeName : readerData().parameter.typeName;
    }
    const PRESReliabilityQosPolicy &reliability() const {
        return cls_.writer ? writerData().parameter.reliabilityQosPolicy
                           : readerData().parameter.reliabilityQosPolicy;
    }
    uint32_t groupOid() const {
        return cls_.writer ? writerData().parameter.groupOid : readerData().parameter.groupOid;
    }
    uint32_t securityWord() const {
        return cls_.writer ? writerData().parameter.securityProtectionInfo.bitmask
                           : readerData().parameter.securityProtectionInfo.bitmask;
    }
    REDAWeakReference *topicTypeOfRo() {
        return cls_.writer ? &writerRo_.remoteTopicType : &readerRo_.remoteTopicType;
    }

    bool classify();
    bool permitted();
    bool deriveLocators();
    bool securityAttributes(EndpointSecurityWords *security);
    bool buildReadOnly();
    bool prepareNew();
    bool prepareKnown();
    bool assertRecord();
    bool handToMatching();
    bool assertCompanion();
    void assertDestinations();
    void tellConfigListener();
    void returnPreparedBuffers();

    PRESPsService *me_;
    int *failReason_;
    MIGRtpsGuid guid_;
    const void *data_;
    bool linkThroughEvent_;
    bool parentAlreadyKnown_;
    REDAWorker *worker_;

    EndpointClass cls_{};
    PRESParticipantCompatibilityInfo compatibility_{};
    PRESPsServiceRemoteWriterRO writerRo_{};
    PRESPsServiceRemoteReaderRO readerRo_{};
    PRESLocatorQosPolicy previousUnicast_{};
    PRESLocatorQosPolicy previousMulticast_{};
    bool previousUnicastDerived_ = false;
    PRESLocatorDerivableQosPolicy unicast_{};
    PRESLocatorDerivableQosPolicy multicast_{};
    REDAWeakReference typeObject_{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
    REDAWeakReference record_{};
    int32_t sessionCount_ = 1;
    bool known_ = false;
    const ServiceCursor *cursor_ = nullptr;
};

bool Assertion::classify() {
    if (pavo::pres::isWriter(guid_.objectId)) {
        cls_ = {true, PRES_PS_SERVICE_TABLE_REMOTE_WRITER, me_->cursors.remoteWriter[0]};
        return true;
    }
    if (pavo::pres::isReader(guid_.objectId)) {
        cls_ = {false, PRES_PS_SERVICE_TABLE_REMOTE_READER, me_->cursors.remoteReader[0]};
        return true;
    }
    preconditionFailed();
    return false;
}

// The access-control check with authentication; a refused endpoint loses
// its pending matches and is ignored.
bool Assertion::permitted() {
    PRESParticipant *participant = participantOf(me_);
    if (!PRESParticipant_isAuthenticationEnabled(participant)) {
        return true;
    }
    const auto check = pavo::pres::psServiceMatchingHooks().checkRemoteEndpoint;
    if (check == nullptr || check(participant, &guid_, data_, worker_)) {
        return true;
    }
    int reason = PRES_RETURN_ERROR;
    if (!removeRemoteEndpointPendingMatches(me_, guid_, &reason, worker_)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "%s",
                                  "remote endpoint pending matches");
        return false;
    }
    if (PRESPsService_ignoreRemoteEndpoint(me_, &guid_, worker_)) {
        setFailReason(failReason_, PRES_RETURN_IGNORED);
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                              "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) permissions.\n",
                              classWord(guid_.objectId), guid_.hostId, guid_.appId,
                              guid_.instanceId, guid_.objectId);
    return false;
}

bool Assertion::deriveLocators() {
    PRESParticipant *participant = participantOf(me_);
    if (!cls_.writer) {
        const PRESPsSubscriptionParameter &p = readerData().parameter;
        PRESLocatorQosPolicy announced{};
        // -1 stays "no multicast locator": nothing is derived for it.
        const int32_t count = p.multicastLocator.count < 0 ? -1
                              : p.multicastLocator.count > PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT
                                  ? PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT
                                  : p.multicastLocator.count;
        announced.count = count;
        if (count > 0) {
            std::memcpy(announced.locators, p.multicastLocator.locators,
                        sizeof(MOXNetioLocator) * static_cast<size_t>(count));
        }
        if (!PRESParticipant_fillRemoteEndpointMulticastLocatorQos(
                participant, &multicast_, &announced, &p.dataRepresentationQosPolicy, &guid_,
                worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "fillLocalEndpointMulticastLocatorQos");
            return false;
        }
    }
    const PRESPsEndpointUnicastLocator &announced =
        cls_.writer ? writerData().parameter.unicastLocator : readerData().parameter.unicastLocator;
    const PRESDataRepresentationQosPolicy &representation =
        cls_.writer ? writerData().parameter.dataRepresentationQosPolicy
                    : readerData().parameter.dataRepresentationQosPolicy;
    if (!PRESParticipant_fillRemoteEndpointUnicastLocatorQos(
            participant, &unicast_, &previousUnicast_, &announced.policy, &representation, &guid_,
            nullptr, nullptr, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "fillLocalEndpointUnicastLocatorQos");
        return false;
    }
    return true;
}

// The security attributes the service keeps, from what was announced.
bool Assertion::securityAttributes(EndpointSecurityWords *security) {
    const PRESEndpointSecurity &info = cls_.writer ? writerData().parameter.securityProtectionInfo
                                                   : readerData().parameter.securityProtectionInfo;
    const uint32_t vendor = cls_.writer ? writerData().parameter.moxSecurityAttributes
                                        : readerData().parameter.moxSecurityAttributes;
    const PRESEndpointSecurityAlgorithmInfo &announcedAlgorithms =
        cls_.writer ? writerData().parameter.securityAlgorithmInfo
                    : readerData().parameter.securityAlgorithmInfo;
    const uint32_t announced[2] = {info.bitmask, info.pluginBitmask};
    const uint32_t algorithms[2] = {announcedAlgorithms.requiredMask,
                                    announcedAlgorithms.reservedMask};
    uint32_t masks[2] = {};
    uint32_t vendorMask = 0;
    uint32_t kept[2] = {};
    int ok = 0;
    {
        pavo::pres::participant::SecurityCategoryScope category(worker_);
        ok =
            PRESPsService_getEndpointSecAttributes(me_, masks, &vendorMask, kept, announced, vendor,
                                                   algorithms, &guid_, topicName(), worker_);
    }
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) security "
                                  "attributes.\n",
                                  classWord(guid_.objectId), guid_.hostId, guid_.appId,
                                  guid_.instanceId, guid_.objectId);
        return false;
    }
    security->words[0] = static_cast<int32_t>(masks[0]);
    security->words[1] = static_cast<int32_t>(masks[1]);
    security->algorithms = {kept[0], kept[1]};
    return true;
}

bool Assertion::buildReadOnly() {
    EndpointSecurityWords security{};
    if (!securityAttributes(&security)) {
        return false;
    }
    if (cls_.writer) {
        return buildWriterReadOnly(me_, &writerRo_, writerData(), compatibility_.productVersion,
                                   security);
    }
    return buildReaderReadOnly(me_, &readerRo_, readerData(), compatibility_.productVersion,
                               security);
}

void Assertion::returnPreparedBuffers() {
    if (cls_.writer) {
        PRESPsServiceRemoteWriterRO_returnBuffers(&writerRo_, me_);
    } else {
        PRESPsServiceRemoteReaderRO_returnBuffers(&readerRo_, me_);
    }
}

bool Assertion::prepareNew() {
    const uint32_t o = guid_.objectId;
    const PRESPsServiceAllocation &limit =
        cls_.writer ? me_->resources.remoteWriterAllocation : me_->resources.remoteReaderAllocation;
    const int32_t count =
        me_->userEntityCounts[cls_.writer ? kRemoteWriterCount : kRemoteReaderCount];
    if (pavo::pres::isUser(o) && limit.maximumCount >= 0 && count >= limit.maximumCount) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, cls_.name(),
                          limit.maximumCount);
        return false;
    }
    if (cls_.writer) {
        const int32_t announced = writerData().sessionCount;
        sessionCount_ = announced < 1 ? 1 : announced;
        if (sessionCount_ > sessionLimit(me_)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "sessions",
                              sessionLimit(me_));
            return false;
        }
    }
    PRESParticipant *participant = participantOf(me_);
    if (!PRESParticipant_addRemoteTopicType(participant, failReason_, topicTypeOfRo(), topicName(),
                                            typeName(), worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "addRemoteTopicType");
        return false;
    }
    const MOXCdrTypeObject *typeObject =
        cls_.writer ? writerData().parameter.typeObject : readerData().parameter.typeObject;
    const unsigned char *typeId =
        cls_.writer ? writerData().parameter.typeId : readerData().parameter.typeId;
    if (typeObject != nullptr &&
        !PRESParticipant_assertTypeObject(participant, nullptr, &typeObject_, typeId, typeObject, 1,
                                          worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          cls_.writer ? "assert remote writer's TypeObject"
                                      : "assert remote reader's TypeObject");
        return false;
    }
    const char *topic = topicName() != nullptr ? topicName() : "N/A";
    const char *type = typeName() != nullptr ? typeName() : "N/A";
    if (typeObject_.manager != nullptr && typeObject_.index != REDA_WEAK_REFERENCE_INDEX_INVALID) {
        PRESLog_logAt(MOX_LOG_BIT_LOCAL, kSubmodule, &PRES_LOG_PS_SERVICE_TYPE_OBJECT_STORED_sss,
                      "PRESPsService_assertRemoteEndpoint", topic, type);
    } else if (typeObject != nullptr) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_STORED_sss,
                     "PRESPsService_assertRemoteEndpoint", topic, type);
    } else {
        PRESLog_logAt(MOX_LOG_BIT_LOCAL, kSubmodule,
                      &PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_RECEIVED_sss,
                      "PRESPsService_assertRemoteEndpoint", topic, type);
    }
    return true;
}

bool Assertion::prepareKnown() {
    PRESParticipant *participant = participantOf(me_);
    if (!PRESParticipant_lookupRemoteTopicType(participant, topicTypeOfRo(), topicName(),
                                               typeName(), worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "lookupRemoteTopicType");
        return false;
    }
    if (PRESParticipant_isRemoteTopicTypeIgnored(participant, topicTypeOfRo(), worker_)) {
        setFailReason(failReason_, PRES_RETURN_IGNORED);
        return false;
    }
    if (cls_.writer) {
        const int32_t announced = writerData().sessionCount;
        sessionCount_ = announced < 1 ? 1 : announced;
    }
    return true;
}

bool Assertion::assertRecord() {
    const PRESPsServiceRemoteEndpointKey key{guid_};
    void *rw = nullptr;
    if (known_) {
        // The read-only part of a known endpoint never changes: the record
        // is modified as it is and the prepared area goes back.
        returnPreparedBuffers();
        if (cursor_->gotoKey(&key) && cursor_->weakReference(&record_, true)) {
            rw = REDACursor_modifyReadWriteArea(cursor_->get(), nullptr);
        }
    } else {
        const void *ro = cls_.writer ? static_cast<const void *>(&writerRo_) : &readerRo_;
        int exists = 0;
        rw = REDACursor_assertAndModifyReadWriteArea(cursor_->get(), nullptr, &exists, &record_,
                                                     &key, ro, me_->remoteEndpointRecordEA);
        if (rw == nullptr) {
            returnPreparedBuffers();
        }
    }
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, cls_.name());
        return false;
    }
    const RemoteEndpointWrite w{
        guid_.objectId, !known_,     parentAlreadyKnown_, compatibility_.shmemIncompatible != 0,
        sessionCount_,  typeObject_, &unicast_,           &multicast_};
    const bool ok = cls_.writer
                        ? writeWriterReadWrite(me_, static_cast<PRESPsServiceRemoteWriterRW *>(rw),
                                               w, writerData(), worker_)
                        : writeReaderReadWrite(me_, static_cast<PRESPsServiceRemoteReaderRW *>(rw),
                                               w, readerData(), worker_);
    cursor_->finishModify();
    return ok;
}

bool Assertion::handToMatching() {
    EndpointEventStorage storage{record_, guid_.objectId};
    MOXNtpTime link = MOX_NTP_TIME_ZERO;
    MOXNtpTime modify = MOX_NTP_TIME_ZERO;
    if (!cls_.writer) {
        readerEventTimes(me_, guid_, readerData().parameter, &link, &modify);
    }
    if (known_) {
        return postServiceEvent(me_, kModifyRemoteEndpointListener, modify, &storage,
                                sizeof(storage), 0, "MODIFY REMOTE ENDPOINT");
    }
    if (linkThroughEvent_) {
        return postServiceEvent(me_, kLinkToLocalEndpointListener, link, &storage, sizeof(storage),
                                0, "LINK REMOTE ENDPOINT");
    }
    const bool linked =
        cls_.writer ? PRESPsService_linkRemoteWriterToLocalReaders(me_, &record_, worker_) != 0
                    : PRESPsService_linkRemoteReaderToLocalWriters(me_, &record_, worker_) != 0;
    if (!linked) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          cls_.writer ? "linkRemoteWriterToLocalReaders"
                                      : "linkRemoteReaderToWriters");
        return false;
    }
    return true;
}

// The companion endpoint over which instance-state responses travel.
bool Assertion::assertCompanion() {
    const bool secure = secureCompanion(securityWord());
    const MIGRtpsGuid guid = companionGuid(guid_, groupOid(), secure);
    const char *topic =
        secure ? "PRESInstanceStateDataResponseSecure" : "PRESInstanceStateDataResponse";
    static char kType[] = "DDS::InstanceStateDataResponse";
    char topicBuffer[40];
    std::strncpy(topicBuffer, topic, sizeof(topicBuffer) - 1);
    topicBuffer[sizeof(topicBuffer) - 1] = '\0';
    // A secure companion is protected as this participant protects its own
    // instance-state endpoints.
    const PRESParticipantBuiltinSecurityAttributes &local =
        participantOf(me_)
            ->builtinChannelSecurity[cls_.writer
                                         ? PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_WRITER
                                         : PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_READER];
    const auto protect = [&](PRESEndpointSecurity &info) {
        if (secure) {
            info.bitmask = local.protection[0];
            info.pluginBitmask = local.protection[1];
        }
    };
    int reason = PRES_RETURN_ERROR;
    int ok = 0;
    if (cls_.writer) {
        auto companion = std::make_unique<PRESPsRemoteWriterData>();
        PRESPsPublicationParameter &p = companion->parameter;
        p.topic = topicBuffer;
        p.typeName = kType;
        p.virtualGuid = guid;
        p.reliabilityQosPolicy.kind = 2;
        p.presentationQosPolicy = writerData().parameter.presentationQosPolicy;
        p.dataRepresentationQosPolicy.maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
        p.dataRepresentationQosPolicy.compressionIds = 1;
        p.dataRepresentationQosPolicy.writerCompressionLevel = 1;
        p.dataRepresentationQosPolicy.writerCompressionThreshold = 1024;
        protect(p.securityProtectionInfo);
        p.unicastLocator.isDerived = 1;
        companion->sessionCount = 1;
        ok = PRESPsService_assertRemoteEndpointEx(&me_->parent, &reason, &guid, companion.get(), 1,
                                                  known_ ? 1 : 0, worker_);
    } else {
        auto companion = std::make_unique<PRESPsRemoteReaderData>();
        PRESPsSubscriptionParameter &p = companion->parameter;
        p.topic = topicBuffer;
        p.typeName = kType;
        p.virtualGuid = guid;
        p.reliabilityQosPolicy.kind = 2;
        p.presentationQosPolicy = readerData().parameter.presentationQosPolicy;
        p.dataRepresentationQosPolicy.maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
        p.dataRepresentationQosPolicy.compressionIds = 1;
        protect(p.securityProtectionInfo);
        p.unicastLocator.isDerived = 1;
        ok = PRESPsService_assertRemoteEndpointEx(&me_->parent, &reason, &guid, companion.get(), 1,
                                                  known_ ? 1 : 0, worker_);
    }
    if (ok) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                              cls_.writer ? "remote instance state consistency writer "
                                            "(failReason: '%s')"
                                          : "remote instance state reader (failReason: '%s')",
                              PRESFailReason_toStr(reason));
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                              cls_.writer ? "remote instance state writer"
                                          : "remote instance state reader");
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                              "Remote instance state endpoint");
    return false;
}

void Assertion::assertDestinations() {
    PRESParticipant *participant = participantOf(me_);
    if (participant->locatorPingChannel == nullptr) {
        return;
    }
    const auto assertHook = pavo::pres::psServiceMatchingHooks().assertRemoteEndpointDestinations;
    if (assertHook == nullptr) {
        return;
    }
    // The locators as the service keeps them, now and before, and whether
    // the unicast ones are the participant's: the removal takes back the
    // same lists.
    const DestinationRecord now(cls_.writer, unicast_.policy, unicast_.derived != 0,
                                multicast_.policy);
    const DestinationRecord before(cls_.writer, previousUnicast_, previousUnicastDerived_,
                                   previousMulticast_);
    if (!assertHook(participant->locatorPingChannel, &guid_, now.get(),
                    known_ ? before.get() : nullptr, worker_)) {
        const MIGRtpsGuid *self = PRESParticipant_getGuidRef(participant);
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_ASSERT_DESTINATIONS_FAILURE_xxxxxxx,
                          self->hostId, self->appId, self->instanceId, guid_.hostId, guid_.appId,
                          guid_.instanceId, guid_.objectId);
        return;
    }
}

void Assertion::tellConfigListener() {
    auto *listener =
        static_cast<PRESRemoteEndpointConfigListener *>(me_->remoteEndpointConfigListener);
    if (listener == nullptr || !reportsToConfigListener(guid_.objectId)) {
        return;
    }
    if (!known_) {
        if (listener->onRemoteEndpointNew != nullptr) {
            listener->onRemoteEndpointNew(listener, &guid_, data_, worker_);
        }
        return;
    }
    if (listener->onRemoteEndpointChanged == nullptr) {
        return;
    }
    // The previous data: the locators the service held before.
    if (cls_.writer) {
        auto previous = std::make_unique<PRESPsRemoteWriterData>();
        previous->parameter.unicastLocator.policy = previousUnicast_;
        listener->onRemoteEndpointChanged(listener, &guid_, previous.get(), data_, worker_);
    } else {
        auto previous = std::make_unique<PRESPsRemoteReaderData>();
        previous->parameter.unicastLocator.policy = previousUnicast_;
        copyMulticast(previousMulticast_, &previous->parameter.multicastLocator);
        listener->onRemoteEndpointChanged(listener, &guid_, previous.get(), data_, worker_);
    }
}

int Assertion::run() {
    setFailReason(failReason_, PRES_RETURN_ERROR);
    TableArea area(me_, worker_);
    if (!area) {
        return 0;
    }
    const uint32_t prefix[3] = {guid_.hostId, guid_.appId, guid_.instanceId};
    if (!PRESParticipant_getLocalOrRemoteParticipantCompatibilityInfo(
            participantOf(me_), &compatibility_, prefix, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "getLocalOrRemoteParticipantShmemTransportCompatibility");
        return 0;
    }
    if (!classify() || !permitted()) {
        return 0;
    }
    const bool instanceState = reliability().instanceStateConsistencyKind == 1;
    previousLocators(me_, guid_, cls_.writer, &previousUnicast_, &previousMulticast_,
                     &previousUnicastDerived_, worker_);
    {
        ServiceCursor cursor(cls_.cursor, cls_.name(), worker_);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        cursor_ = &cursor;
        if (PRESParticipant_isEndpointIgnored(participantOf(me_), &guid_, worker_)) {
            setFailReason(failReason_, PRES_RETURN_IGNORED);
            return 0;
        }
        const PRESPsServiceRemoteEndpointKey key{guid_};
        if (!deriveLocators()) {
            return 0;
        }
        if (!buildReadOnly()) {
            returnPreparedBuffers();
            return 0;
        }
        known_ = cursor.gotoKey(&key);
        if (!(known_ ? prepareKnown() : prepareNew())) {
            returnPreparedBuffers();
            return 0;
        }
        if (!assertRecord() || !handToMatching()) {
            return 0;
        }
        cursor_ = nullptr;
    }
    if (instanceState && !assertCompanion()) {
        return 0;
    }
    assertDestinations();
    tellConfigListener();
    return area.leave() ? 1 : 0;
}

} // namespace

MIGRtpsGuid companionGuid(const MIGRtpsGuid &parent, uint32_t groupObjectId, bool secureCompanion) {
    MIGRtpsGuid guid = parent;
    // The kind follows the parent's class, not the announced group's (the
    // same for consistent data): a remote reader announcing a publisher or
    // no group at all would otherwise get a writer companion asserted from
    // its reader data.
    const uint32_t last = pavo::pres::isWriter(parent.objectId) ? 0x8Cu : 0x8Du;
    guid.objectId = (groupObjectId & 0xFFFFFF00u) | last;
    if (secureCompanion) {
        guid.objectId |= 0xFF000000u;
    }
    return guid;
}

int32_t sessionLimit(const PRESPsService *me) {
    const int64_t filters = int64_t{me->resources.locatorFilterMaxCount} + 2;
    return filters > PRES_PS_REMOTE_WRITER_SESSION_MIN_LIMIT
               ? static_cast<int32_t>(filters > kInt32Max ? kInt32Max : filters)
               : PRES_PS_REMOTE_WRITER_SESSION_MIN_LIMIT;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_assertRemoteEndpointEx(struct PRESService *service, int *failReason,
                                         const struct MIGRtpsGuid *remoteGuid,
                                         const void *endpointData, int linkThroughEvent,
                                         int parentAlreadyKnown, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || remoteGuid == nullptr || endpointData == nullptr) {
        return 0;
    }
    Assertion assertion(asPsService(service), failReason, *remoteGuid, endpointData,
                        linkThroughEvent != 0, parentAlreadyKnown != 0, worker);
    return assertion.run();
}

int PRESPsService_assertRemoteEndpoint(struct PRESService *service, int *failReason,
                                       const struct MIGRtpsGuid *remoteGuid,
                                       const void *endpointData, struct REDAWorker *worker) {
    return PRESPsService_assertRemoteEndpointEx(service, failReason, remoteGuid, endpointData, 1, 0,
                                                worker);
}

} // extern "C"
