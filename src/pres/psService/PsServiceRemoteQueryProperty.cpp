// What the service holds of a remote writer or reader, given back in the
// form discovery announced it (the matched publication and subscription
// data), and its locators as stored or as derived anew.
//
// A getter copies the record under its area and reads the participant's
// tables (names, partition, TypeObject) after leaving it. The data it fills
// keep nothing that points into a table record.
#include <algorithm>
#include <cstring>

#include "PsServiceRemoteEndpointI.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "pres/pres_participantCompatibility.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_psRemoteLocators.h"
#include "pres/pres_psRemoteQuery.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "xcdr/xcdr_typeObjectFactory.h"

namespace pavo::pres::psService {

namespace {

constexpr int kPropertyCursor = 2;
constexpr int kNameMaximum = 255;

void stepFailed(const char *step) {
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, step);
}

// The locators as the getters report them: a derived list counts 0.
void reportLocators(PRESPsEndpointUnicastLocator *out, const PRESLocatorDerivableQosPolicy &held) {
    out->isDerived = held.derived != 0 ? 1 : 0;
    out->policy = held.policy;
    out->policy.count =
        held.derived != 0 ? 0
                          : std::clamp<int32_t>(held.policy.count, 0, PRES_LOCATOR_LIST_MAX_COUNT);
}

bool copyOctets(PRESSequenceOctet *out, const PRESSequenceOctet &held, const char *step) {
    if (held.length == 0) {
        out->length = 0;
        return true;
    }
    if (out->buffer == nullptr || !PRESSequenceOctet_copy(out, &held)) {
        stepFailed(step);
        return false;
    }
    return true;
}

bool copyProperties(PRESPropertyQosPolicy *out, const PRESPropertyQosPolicy &held) {
    if (held.properties.length == 0) {
        out->properties.length = 0;
        return true;
    }
    if (!PRESPropertyQosPolicy_copy(out, &held)) {
        stepFailed("copy property data");
        return false;
    }
    return true;
}

bool copyRepresentation(PRESDataRepresentationQosPolicy *out,
                        const PRESDataRepresentationQosPolicy &held) {
    const int32_t length = held.length;
    if (length < 0 || length > PRES_DATA_REPRESENTATION_MAX_COUNT) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "data representation");
        return false;
    }
    *out = held;
    return true;
}

bool copyTags(PRESDataTagQosPolicy *out, const PRESDataTagQosPolicy &held) {
    if (held.properties.length == 0) {
        out->properties.length = 0;
        return true;
    }
    if (!PRESDataTagQosPolicy_copy(out, &held)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "data tag");
        return false;
    }
    return true;
}

bool copyName(PRESEntityNameQosPolicy *out, const PRESEntityNameQosPolicy &held, const char *step) {
    if (held.name == nullptr && held.roleName == nullptr) {
        return true;
    }
    if ((held.name != nullptr && out->name == nullptr) ||
        (held.roleName != nullptr && out->roleName == nullptr) ||
        !PRESEntityNameQosPolicy_copy(out, &held)) {
        stepFailed(step);
        return false;
    }
    return true;
}

bool copyDurability(PRESDurabilityQosPolicy *out, const PRESDurabilityQosPolicy &held) {
    PRESDurabilityQosPolicy source = held;
    if (!PRESDurabilityQosPolicy_copy(out, &source, 0, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "_durabilityQosPolicy.\n");
        return false;
    }
    return true;
}

// The references a getter follows into the participant's tables once it
// left the record.
struct ParticipantReferences {
    REDAWeakReference topicType{};
    REDAWeakReference partition{};
    REDAWeakReference typeObject{};
};

// Names, partition and TypeObject copy from the participant's tables.
bool copyFromParticipant(PRESPsService *me, const ParticipantReferences &refs, char *topic,
                         char *typeName, PRESPartitionQosPolicy *partition,
                         MOXCdrTypeObject **typeObject, unsigned char *typeId, REDAWorker *worker) {
    PRESParticipant *participant = participantOf(me);
    REDAWeakReference topicType = refs.topicType;
    if ((topic != nullptr || typeName != nullptr) &&
        !PRESParticipant_copyStringsFromTopicType(participant, topic, kNameMaximum, typeName,
                                                  kNameMaximum, nullptr, &topicType, nullptr,
                                                  worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "topic name & type name");
        return false;
    }
    if (partition != nullptr && partition->buffer != nullptr && pavo::reda::isSet(refs.partition) &&
        !PRESQosTable_copyPartitionToProperty(participant,
                                              reinterpret_cast<PRESSequenceString *>(partition),
                                              &refs.partition, worker)) {
        stepFailed("copy partition");
        return false;
    }
    *typeObject = nullptr;
    if (pavo::reda::isSet(refs.typeObject)) {
        *typeObject =
            PRESParticipant_getTypeObjectCopy(participant, typeId, &refs.typeObject, 1, worker);
        if (*typeObject == nullptr) {
            stepFailed("copy TypeObject");
            return false;
        }
    }
    return true;
}

// The record of a remote endpoint through the worker's cursor.
class RemoteRecord {
  public:
    RemoteRecord(PRESPsService *me, bool writer, const MIGRtpsGuid &guid, REDAWorker *worker)
        : key_{guid}, cursor_(writer ? me->cursors.remoteWriter[kPropertyCursor]
                                     : me->cursors.remoteReader[kPropertyCursor],
                              writer ? remoteWriterTable() : remoteReaderTable(), worker) {}

    bool started() const { return static_cast<bool>(cursor_); }
    bool found() const { return cursor_ && cursor_.gotoKey(&key_); }
    const ServiceCursor &cursor() const { return cursor_; }

  private:
    PRESPsServiceRemoteEndpointKey key_;
    ServiceCursor cursor_;
};

// Whether the pair (remote GUID, local object id) has a compatible match;
// missing logs "no match", incompatible the given text, both as warnings.
bool compatiblyMatched(PRESPsService *me, const MIGRtpsGuid &remote, uint32_t localObjectId,
                       const char *incompatible, bool *exists, REDAWorker *worker) {
    const bool writerSide = pavo::pres::isWriter(localObjectId);
    ServiceCursor cursor(
        writerSide ? me->cursors.writerMatch[kPropertyCursor]
                   : me->cursors.readerMatch[kPropertyCursor],
        tableName(writerSide ? PRES_PS_SERVICE_TABLE_WRR : PRES_PS_SERVICE_TABLE_RRW), worker);
    const PRESPsServiceMatchingKey key{remote, localObjectId};
    *exists = cursor && cursor.gotoKey(&key);
    if (!*exists) {
        return false;
    }
    int32_t compatible = 0;
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &compatible, sizeof(compatible),
                                      offsetof(PRESPsServiceMatchingRW, isCompatible), 0) ||
        compatible == 0) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, incompatible);
        return false;
    }
    return true;
}

// The writer record's members, copied under its area.
bool copyWriterRecord(PRESPsRemoteWriterData *out, const PRESPsServiceRemoteWriterRO &ro,
                      const PRESPsServiceRemoteWriterRW &rw, ParticipantReferences *refs) {
    PRESPsPublicationParameter &p = out->parameter;
    p.strength = rw.ownershipStrength;
    p.persistence = rw.persistence;
    p.deadlineQosPolicy = rw.deadline;
    p.lifespanQosPolicy = rw.lifespan;
    p.latencyBudgetQosPolicy = rw.latencyBudget;
    p.disablePositiveAcks = rw.disablePositiveAcks;
    if (!copyOctets(&p.userDataQosPolicy, rw.userData, "copy user data") ||
        !copyOctets(&p.topicDataQosPolicy, rw.topicData, "copy topic data") ||
        !copyOctets(&p.groupDataQosPolicy, rw.groupData, "copy group data") ||
        !copyProperties(&p.propertyQosPolicy, rw.property)) {
        return false;
    }
    if (p.locatorFilterQosProperty.filters != nullptr &&
        !PRESLocatorFilterQosProperty_copy(&p.locatorFilterQosProperty, &rw.locatorFilter,
                                           &ro.dataRepresentation)) {
        stepFailed("copyLocatorFilterQosProperty");
        return false;
    }
    reportLocators(&p.unicastLocator, rw.unicastLocators);
    p.reliabilityQosPolicy = ro.reliability;
    p.sendQueueSize = ro.sendQueueSize;
    p.maxSampleSerializedSize = ro.maxSampleSerializedSize;
    p.livelinessQosPolicy = ro.liveliness;
    if (!copyDurability(&p.durabilityQosPolicy, ro.durability)) {
        return false;
    }
    p.durabilityServiceQosPolicy = ro.durabilityService;
    p.ownershipQosPolicy = ro.ownership;
    p.presentationQosPolicy = ro.presentation;
    p.destinationOrderQosPolicy = ro.destinationOrder;
    p.serviceQosPolicy = ro.service;
    p.protocolVersion = ro.protocolVersion;
    p.vendorId = ro.vendorId;
    p.productVersion = ro.productVersion;
    p.groupOid = static_cast<uint32_t>(ro.groupObjectId);
    p.virtualGuid = ro.virtualGuid;
    p.groupVirtualGuid = ro.groupVirtualGuid;
    p.topicQueryPublicationProperty = ro.topicQueryPublication;
    p.securityProtectionInfo.bitmask = static_cast<uint32_t>(ro.securityAttributes[0]);
    p.securityProtectionInfo.pluginBitmask = static_cast<uint32_t>(ro.securityAttributes[1]);
    p.securityAlgorithmInfo = ro.securityAlgorithms;
    if (!copyName(&p.publicationName, ro.publicationName, "copy publication name") ||
        !copyRepresentation(&p.dataRepresentationQosPolicy, ro.dataRepresentation) ||
        !copyTags(&p.dataTagQosPolicy, ro.dataTags)) {
        return false;
    }
    // The data own their copy of the per-session numbers; the record's
    // count bounds it.
    const int32_t sessions = std::max<int32_t>(rw.sessionCount, 1);
    REDASequenceNumber *sns = nullptr;
    if (!MOXOsapiHeap_allocateArray(&sns, sessions, struct REDASequenceNumber)) {
        return false;
    }
    for (int32_t i = 0; i < sessions; ++i) {
        sns[i] = rw.sessionSns != nullptr && i < rw.sessionCount ? rw.sessionSns[i]
                                                                 : REDASequenceNumber{0, 0};
    }
    out->sessionSns = sns;
    out->sessionCount = sessions;
    *refs = {ro.remoteTopicType, rw.partition, rw.typeObject};
    return true;
}

bool copyReaderRecord(PRESPsRemoteReaderData *out, const PRESPsServiceRemoteReaderRO &ro,
                      const PRESPsServiceRemoteReaderRW &rw, ParticipantReferences *refs) {
    PRESPsSubscriptionParameter &p = out->parameter;
    p.minimumSeparation = rw.minimumSeparation;
    p.deadlineQosPolicy = rw.deadline;
    p.latencyBudgetQosPolicy = rw.latencyBudget;
    p.disablePositiveAcks = rw.disablePositiveAcks;
    p.expectsVirtualHB = rw.expectsVirtualHeartbeat;
    if (!copyOctets(&p.userDataQosPolicy, rw.userData, "copy user data") ||
        !copyOctets(&p.topicDataQosPolicy, rw.topicData, "copy topic data") ||
        !copyOctets(&p.groupDataQosPolicy, rw.groupData, "copy group data") ||
        !copyProperties(&p.propertyQosPolicy, rw.property)) {
        return false;
    }
    PRESContentFilterProperty_finalize(&p.contentFilterProperty);
    if (rw.contentFilter.length != 0 &&
        !PRESContentFilterProperty_copy(&p.contentFilterProperty, &rw.contentFilter)) {
        stepFailed("copy content filter property");
        return false;
    }
    const int32_t multicast = std::clamp<int32_t>(rw.multicastLocators.policy.count, 0,
                                                  PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
    p.multicastLocator.count = multicast;
    std::copy_n(rw.multicastLocators.policy.locators, multicast, p.multicastLocator.locators);
    reportLocators(&p.unicastLocator, rw.unicastLocators);
    p.expectsInlineQos = ro.expectsInlineQos;
    p.reliabilityQosPolicy = ro.reliability;
    p.recvQueueSize = ro.recvQueueSize;
    p.livelinessQosPolicy = ro.liveliness;
    if (!copyDurability(&p.durabilityQosPolicy, ro.durability)) {
        return false;
    }
    p.ownershipQosPolicy = ro.ownership;
    p.presentationQosPolicy = ro.presentation;
    p.destinationOrderQosPolicy = ro.destinationOrder;
    p.serviceQosPolicy = ro.service;
    p.protocolVersion = ro.protocolVersion;
    p.vendorId = ro.vendorId;
    p.productVersion = ro.productVersion;
    p.typeConsistency = ro.typeConsistency;
    p.groupOid = static_cast<uint32_t>(ro.groupObjectId);
    p.virtualGuid = ro.virtualGuid;
    p.securityProtectionInfo.bitmask = static_cast<uint32_t>(ro.securityAttributes[0]);
    p.securityProtectionInfo.pluginBitmask = static_cast<uint32_t>(ro.securityAttributes[1]);
    p.securityAlgorithmInfo = ro.securityAlgorithms;
    if (!copyName(&p.subscriptionName, ro.subscriptionName, "copy subscription name") ||
        !copyRepresentation(&p.dataRepresentationQosPolicy, ro.dataRepresentation) ||
        !copyTags(&p.dataTagQosPolicy, ro.dataTags)) {
        return false;
    }
    out->announcedWord64 = rw.announcedWord64;
    *refs = {ro.remoteTopicType, rw.partition, rw.typeObject};
    return true;
}

void deleteTypeObject(PRESPsService *me, MOXCdrTypeObject **typeObject) {
    if (*typeObject != nullptr) {
        MOXCdrTypeObjectFactory_deleteTypeObject(participantOf(me)->typeObjectFactory, *typeObject);
        *typeObject = nullptr;
    }
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_getRemoteWriterProperty(struct PRESPsService *service, int *failReason,
                                          struct PRESPsRemoteWriterData *data,
                                          const struct MIGRtpsGuid *localReaderGuid,
                                          const struct MIGRtpsGuid *remoteGuid,
                                          struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || data == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    data->sessionSns = nullptr;
    data->parameter.typeObject = nullptr;
    ParticipantReferences refs;
    {
        RemoteRecord record(service, true, *remoteGuid, worker);
        if (!record.started()) {
            return 0;
        }
        if (!record.found()) {
            PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, remoteWriterTable());
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        const auto *ro = record.cursor().readOnly<PRESPsServiceRemoteWriterRO>();
        auto *rw = record.cursor().modify<PRESPsServiceRemoteWriterRW>();
        if (ro == nullptr || rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote writer property");
            return 0;
        }
        const int32_t sessions = std::max<int32_t>(rw->sessionCount, 1);
        record.cursor().finishModify();
        if (localReaderGuid != nullptr) {
            // The first session matched compatibly with the reader.
            bool matched = false;
            for (int32_t i = 0; i < sessions && !matched; ++i) {
                MIGRtpsGuid session = *remoteGuid;
                session.objectId = PRESPsService_getSessionOid(remoteGuid->objectId, i);
                bool exists = false;
                matched = compatiblyMatched(service, session, localReaderGuid->objectId,
                                            "remote writer is incompatible", &exists, worker);
                if (!exists && !matched) {
                    PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "no match");
                    setFailReason(failReason, PRES_RETURN_NOT_FOUND);
                    return 0;
                }
            }
            if (!matched) {
                setFailReason(failReason, PRES_RETURN_NOT_FOUND);
                return 0;
            }
        }
        rw = record.cursor().modify<PRESPsServiceRemoteWriterRW>();
        const bool copied = rw != nullptr && copyWriterRecord(data, *ro, *rw, &refs);
        record.cursor().finishModify();
        if (!copied) {
            PRESPsService_returnRemoteWriterProperty(service, data, worker);
            return 0;
        }
    }
    PRESPsPublicationParameter &p = data->parameter;
    if (!copyFromParticipant(service, refs, p.topic, p.typeName, &p.partitionQosPolicy,
                             &p.typeObject, p.typeId, worker)) {
        PRESPsService_returnRemoteWriterProperty(service, data, worker);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

void PRESPsService_returnRemoteWriterProperty(struct PRESPsService *service,
                                              struct PRESPsRemoteWriterData *data,
                                              struct REDAWorker *) {
    if (service == nullptr || data == nullptr) {
        return;
    }
    deleteTypeObject(service, &data->parameter.typeObject);
    if (data->sessionSns != nullptr) {
        MOXOsapiHeap_freeArray(const_cast<REDASequenceNumber *>(data->sessionSns));
        data->sessionSns = nullptr;
    }
}

int PRESPsService_getRemoteReaderProperty(struct PRESPsService *service, int *failReason,
                                          struct PRESPsRemoteReaderData *data,
                                          struct PRESLocalEndpoint *localWriter,
                                          const struct MIGRtpsGuid *remoteGuid,
                                          struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || data == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    data->parameter.typeObject = nullptr;
    if (localWriter != nullptr) {
        bool exists = false;
        if (!compatiblyMatched(service, *remoteGuid, localWriter->head.entity.guid.objectId,
                               "remote reader is incompatible", &exists, worker)) {
            if (!exists) {
                PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "no match");
            }
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
    }
    ParticipantReferences refs;
    {
        RemoteRecord record(service, false, *remoteGuid, worker);
        if (!record.started()) {
            return 0;
        }
        if (!record.found()) {
            PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "look up remote reader");
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        const auto *ro = record.cursor().readOnly<PRESPsServiceRemoteReaderRO>();
        void *area = nullptr;
        const int waited = PRESPsWriter_waitForMatchedSubscriptionData(
            localWriter, &area, record.cursor().get(), worker);
        if (waited != PRES_RETURN_OK || ro == nullptr || area == nullptr) {
            if (area != nullptr) {
                record.cursor().finishModify();
            }
            if (ro == nullptr || (waited == PRES_RETURN_OK && area == nullptr)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote reader property");
            }
            setFailReason(failReason, waited != PRES_RETURN_OK ? waited : PRES_RETURN_ERROR);
            return 0;
        }
        const bool copied = copyReaderRecord(
            data, *ro, *static_cast<const PRESPsServiceRemoteReaderRW *>(area), &refs);
        record.cursor().finishModify();
        if (!copied) {
            PRESPsService_returnRemoteReaderProperty(service, data, worker);
            return 0;
        }
    }
    PRESPsSubscriptionParameter &p = data->parameter;
    if (!copyFromParticipant(service, refs, p.topic, p.typeName, &p.partitionQosPolicy,
                             &p.typeObject, p.typeId, worker)) {
        PRESPsService_returnRemoteReaderProperty(service, data, worker);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

void PRESPsService_returnRemoteReaderProperty(struct PRESPsService *service,
                                              struct PRESPsRemoteReaderData *data,
                                              struct REDAWorker *) {
    if (service == nullptr || data == nullptr) {
        return;
    }
    deleteTypeObject(service, &data->parameter.typeObject);
    PRESContentFilterProperty_finalize(&data->parameter.contentFilterProperty);
}

int PRESPsService_getRemoteWriterLocators(struct PRESPsService *service, int *failReason,
                                          struct PRESLocatorDerivableQosPolicy *unicast,
                                          const struct MIGRtpsGuid *remoteGuid,
                                          struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || unicast == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    RemoteRecord record(service, true, *remoteGuid, worker);
    if (!record.started()) {
        return 0;
    }
    if (!record.found()) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    const auto *rw = record.cursor().modify<PRESPsServiceRemoteWriterRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote writer property");
        return 0;
    }
    PRESLocatorDerivableQosPolicy_copy(unicast, &rw->unicastLocators);
    record.cursor().finishModify();
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsService_getRemoteReaderLocators(struct PRESPsService *service, int *failReason,
                                          struct PRESLocatorDerivableQosPolicy *multicast,
                                          struct PRESLocatorDerivableQosPolicy *unicast,
                                          const struct MIGRtpsGuid *remoteGuid,
                                          struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || multicast == nullptr || unicast == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    RemoteRecord record(service, false, *remoteGuid, worker);
    if (!record.started()) {
        return 0;
    }
    if (!record.found()) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    const auto *rw = record.cursor().modify<PRESPsServiceRemoteReaderRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote reader property");
        return 0;
    }
    PRESLocatorDerivableQosPolicy_copy(multicast, &rw->multicastLocators);
    PRESLocatorDerivableQosPolicy_copy(unicast, &rw->unicastLocators);
    record.cursor().finishModify();
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsService_getRemoteEndpointUnicastLocators(struct PRESPsService *service,
                                                   struct PRESLocatorDerivableQosPolicy *unicast,
                                                   const struct MIGRtpsGuid *remoteGuid,
                                                   struct REDAWorker *worker) {
    if (service == nullptr || unicast == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    PRESParticipant *participant = participantOf(service);
    const MIGRtpsGuid &g = *remoteGuid;
    if (PRESParticipant_isEndpointIgnored(participant, remoteGuid, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE,
                                  "Remote endpoint {0x%08X,0x%08X,0x%08X:0x%08X} is ignored",
                                  g.hostId, g.appId, g.instanceId, g.objectId);
        return 0;
    }
    const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
    PRESParticipantCompatibilityInfo compatibility{};
    if (!PRESParticipant_getLocalOrRemoteParticipantCompatibilityInfo(participant, &compatibility,
                                                                      prefix, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Shmem transport compatibility");
        return 0;
    }
    const bool writer = pavo::pres::isWriter(g.objectId);
    if (!writer && !pavo::pres::isReader(g.objectId)) {
        return 0;
    }
    PRESDataRepresentationQosPolicy representation{};
    {
        RemoteRecord record(service, writer, g, worker);
        if (!record.started()) {
            return 0;
        }
        if (!record.found()) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                              writer ? remoteWriterTable() : remoteReaderTable());
            return 0;
        }
        const void *ro = record.cursor().readOnly<void>();
        if (ro == nullptr) {
            return 0;
        }
        representation =
            writer ? static_cast<const PRESPsServiceRemoteWriterRO *>(ro)->dataRepresentation
                   : static_cast<const PRESPsServiceRemoteReaderRO *>(ro)->dataRepresentation;
    }
    // The derivation reads both participants' properties itself.
    return PRESPsService_getRemoteEndpointsUnicastLocatorsEx(
        service, unicast, compatibility.shmemIncompatible, remoteGuid, &representation, nullptr,
        nullptr, worker);
}

} // extern "C"
