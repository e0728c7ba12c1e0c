// The subscription data: one reader's parameter list, its defaults and its
// reader.
#include "EndpointForms.hpp"
#include "disc/disc_builtinFilter.h"

namespace {

using namespace pavo::disc;
using namespace pavo::disc::endpoint;

using Sample = DISCBuiltinTopicSubscriptionData;
using Param = PRESPsSubscriptionParameter;
using Pool = DISCBuiltinTopicSubscriptionDataPool;

constexpr MOXNtpTime kReaderTolerance = {30, 0};

LocatorList multicastList(Received<Sample> &r) {
    return LocatorList{&r.p.multicastLocator.count, r.p.multicastLocator.locators,
                       PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT, "multicast", kMulticastWarned};
}

// Rows 5 to 24: locators, names and the policies.
bool writeQos(const Writer<Sample> &w) {
    const Param &p = w.p;
    MOXCdrStream *stream = w.stream;
    if (!w.locators(p.unicastLocator.policy.locators, p.unicastLocator.policy.count,
                    DISC_PID_UNICAST_LOCATOR) ||
        !w.locators(p.multicastLocator.locators, p.multicastLocator.count,
                    DISC_PID_MULTICAST_LOCATOR) ||
        !w.names() || !w.reliability(1)) {
        return false;
    }
    if (p.contentFilterProperty.length != 0 && p.contentFilterProperty.buffer != nullptr) {
        // The value is bounded by the configured property length, which the
        // serializer takes as its endpoint data.
        auto *pool = w.pool();
        if (pool == nullptr) {
            return Writer<Sample>::failed("Content filter property.");
        }
        if (!writeParameter<PRESContentFilterProperty, DISCBuiltin_serializeContentFilterProperty>(
                stream, &p.contentFilterProperty, DISC_PID_CONTENT_FILTER_PROPERTY,
                "Content filter property.", &pool->contentFilterPropertyMaxSerializedLength)) {
            return false;
        }
    }
    if (!w.i32(p.recvQueueSize, DISC_PID_RECV_QUEUE_SIZE, "Receive queue size.") ||
        !w.duration(p.minimumSeparation, DISC_PID_TIME_BASED_FILTER, "Minimum separation.") ||
        !w.liveliness()) {
        return false;
    }
    const PRESDurabilityQosPolicy &d = p.durabilityQosPolicy;
    if (d.kind != 0 &&
        !writeParameter<PRESDurabilityQosPolicy, DISCBuiltin_serializeDurabilityQosPolicy>(
            stream, &d, DISC_PID_DURABILITY, "Durability.")) {
        return false;
    }
    if (d.directCommunication == 0 &&
        !writeParameter<PRESDurabilityQosPolicy, DISCBuiltin_serializeDirectCommunication>(
            stream, &d, DISC_PID_DIRECT_COMMUNICATION, "Direct communication.")) {
        return false;
    }
    if (!w.ownership() || !w.presentation()) {
        return false;
    }
    if (p.presentationQosPolicy.accessScope == 3 &&
        !writeParameter<PRESPresentationQosPolicy, DISCBuiltin_serializePresentationExQosPolicy>(
            stream, &p.presentationQosPolicy, DISC_PID_PRESENTATION_EX, "Presentation.")) {
        return false;
    }
    return w.destinationOrder(kReaderTolerance) && w.deadlineAndLatency() && w.dataRepresentation();
}

// Rows 25 to 44.
bool writeData(const Writer<Sample> &w) {
    const Param &p = w.p;
    MOXCdrStream *stream = w.stream;
    if (!w.octets<DISCBuiltin_serializeUserDataQosPolicy>(p.userDataQosPolicy, DISC_PID_USER_DATA,
                                                          "User data.") ||
        !w.octets<DISCBuiltin_serializeGroupDataQosPolicy>(p.groupDataQosPolicy,
                                                           DISC_PID_GROUP_DATA, "Group data.") ||
        !w.octets<DISCBuiltin_serializeTopicDataQosPolicy>(p.topicDataQosPolicy,
                                                           DISC_PID_TOPIC_DATA, "Topic data.") ||
        !w.partition() || !w.groupOid() || !w.properties() || !w.virtualGuid() || !w.service() ||
        !w.disableAcks()) {
        return false;
    }
    if (p.expectsInlineQos != 0 &&
        !writeParameter<int32_t, DISCBuiltin_serializeExpecstInlineQos>(
            stream, &p.expectsInlineQos, DISC_PID_EXPECTS_INLINE_QOS, "Expects inline QoS.")) {
        return false;
    }
    if (!w.locatorEncapsulations(p.unicastLocator.policy.locators, p.unicastLocator.policy.count,
                                 DISC_PID_UNICAST_LOCATOR_EX) ||
        !w.locatorEncapsulations(p.multicastLocator.locators, p.multicastLocator.count,
                                 DISC_PID_MULTICAST_LOCATOR_EX)) {
        return false;
    }
    if (!writeParameter<int32_t, DISCBuiltin_serializeExpectsVirtualHB>(
            stream, &p.expectsVirtualHB, DISC_PID_EXPECTS_VIRTUAL_HEARTBEAT,
            "Expects virtual heartbeat.") ||
        !w.entityName() ||
        !writeParameter<PRESTypeConsistencyEnforcementQosPolicy,
                        DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy>(
            stream, &p.typeConsistency, DISC_PID_TYPE_CONSISTENCY, "Type consistency.")) {
        return false;
    }
    if (p._propertyChangeEpoch != 0 && PRESTypePlugin_serializePrimitiveParameter(
                                           stream, &p._propertyChangeEpoch, MOX_CDR_LONG_LONG_TYPE,
                                           DISC_PID_PROPERTY_CHANGE_EPOCH) == 0) {
        return Writer<Sample>::failed("Property change epoch.");
    }
    return w.moxSecurityAttributes() && w.securityInfo();
}

void readContentFilter(Received<Sample> &r) {
    Param &p = r.p;
    // A list that repeats the id keeps the last one; the buffer the one
    // before took goes back.
    giveBack(r.pool->contentFilterPropertyPool, p.contentFilterProperty.buffer);
    p.contentFilterProperty = PRESContentFilterProperty{};
    if (DISCBuiltin_deserializeContentFilterProperty(r.pool->contentFilterPropertyPool,
                                                     &p.contentFilterProperty, r.stream) != 0) {
        return;
    }
    giveBack(r.pool->contentFilterPropertyPool, p.contentFilterProperty.buffer);
    p.contentFilterProperty = PRESContentFilterProperty{};
    DISCLog_exception(&DISC_LOG_BUILTIN_CONTENT_FILTER_NOT_RECEIVED_sss,
                      p.topic != nullptr ? p.topic : "", p.typeName != nullptr ? p.typeName : "",
                      "Discovery will proceed, but writer-side filtering will be disabled.");
}

void readExpectsInlineQos(Received<Sample> &r) {
    unsigned char octet = 0;
    if (!readOctet(r.stream, octet)) {
        r.fail();
        return;
    }
    r.p.expectsInlineQos = octet != 0 ? 1 : 0;
    if (octet != 0) {
        const MIGRtpsGuid &g = r.sample->guid;
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                            "DataReader (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) will be ignored "
                            "because 'expects in-line QoS' is not supported by DataWriters.\n",
                            g.hostId, g.appId, g.instanceId, g.objectId);
        r.fail();
    }
}

// The own vendors' ids only the subscription reads.
int readVendorParameter(Received<Sample> &r, uint32_t id) {
    Param &p = r.p;
    MOXCdrStream *st = r.stream;
    if (!isOwnVendor(p.vendorId)) {
        return id == DISC_PID_UNICAST_LOCATOR_EX || id == DISC_PID_MULTICAST_LOCATOR_EX ||
                       id == DISC_PID_EXPECTS_VIRTUAL_HEARTBEAT || id == DISC_PID_ACK_KIND ||
                       id == DISC_PID_PRESENTATION_EX || id == DISC_PID_DIRECT_COMMUNICATION ||
                       id == DISC_PID_PROPERTY_CHANGE_EPOCH ||
                       id == DISC_PID_INSTANCE_STATE_CONSISTENCY_KIND
                   ? 1
                   : 0;
    }
    int result = 1;
    switch (id) {
    case DISC_PID_UNICAST_LOCATOR_EX:
        if (readLocator(r, unicastList(r), true)) {
            p.unicastLocator.isDerived = 0;
        }
        return 1;
    case DISC_PID_MULTICAST_LOCATOR_EX:
        (void)readLocator(r, multicastList(r), true);
        return 1;
    case DISC_PID_EXPECTS_VIRTUAL_HEARTBEAT:
        result = DISCBuiltin_deserializeExpectsVirtualHB(&p.expectsVirtualHB, st);
        break;
    case DISC_PID_ACK_KIND:
        result = DISCBuiltin_deserializeAckKind(&p.reliabilityQosPolicy, st);
        break;
    case DISC_PID_PRESENTATION_EX:
        result = DISCBuiltin_deserializePresentationExQosPolicy(&p.presentationQosPolicy, st);
        break;
    case DISC_PID_DIRECT_COMMUNICATION:
        result = DISCBuiltin_deserializeDirectCommunication(&p.durabilityQosPolicy, st);
        break;
    case DISC_PID_PROPERTY_CHANGE_EPOCH:
        result = MOXCdrStream_deserializeLongLong(st, &p._propertyChangeEpoch);
        break;
    case DISC_PID_INSTANCE_STATE_CONSISTENCY_KIND:
        result = DISCBuiltin_deserializeIsrKind(&p.reliabilityQosPolicy, st);
        break;
    default:
        return 0;
    }
    if (result == 0) {
        r.fail();
    }
    return 1;
}

// The ids only the subscription reads.
int readOwnParameter(Received<Sample> &r, uint32_t id) {
    Param &p = r.p;
    MOXCdrStream *st = r.stream;
    int result = 1;
    switch (id) {
    case DISC_PID_TIME_BASED_FILTER:
        result = MIGRtps_deserializeDuration(&p.minimumSeparation, st);
        break;
    case DISC_PID_RECV_QUEUE_SIZE:
        result = readI32(st, p.recvQueueSize) ? 1 : 0;
        break;
    case DISC_PID_MULTICAST_LOCATOR:
        (void)readLocator(r, multicastList(r), false);
        return 1;
    case DISC_PID_CONTENT_FILTER_PROPERTY:
        if (r.pooled()) {
            readContentFilter(r);
        }
        return 1;
    case DISC_PID_EXPECTS_INLINE_QOS:
        readExpectsInlineQos(r);
        return 1;
    case DISC_PID_ENDPOINT_GUID:
        readEndpointGuid(r);
        return 1;
    case DISC_PID_TYPE_CONSISTENCY:
        result = DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(&p.typeConsistency, st,
                                                                            r.length);
        break;
    default:
        return readVendorParameter(r, id);
    }
    if (result == 0) {
        r.fail();
    }
    return 1;
}

int parameterCallback(void *endpointData, int *ok, void *sample, MOXCdrStream *stream,
                      uint32_t parameterId, int32_t parameterLength, int32_t, int32_t, void *) {
    return DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameterValue(
        endpointData, ok, static_cast<Sample *>(sample), stream, parameterId, parameterLength);
}

// Before a list is read: the content filter property buffer goes back, the
// defaults with the receive context, type consistency kind 0 with the
// bounds ignored (what a new sample holds) and direct communication on.
void prepare(Pool *pool, Sample *sample, const DISCMessageSource *source) {
    if (pool != nullptr) {
        giveBack(pool->contentFilterPropertyPool, sample->parameter->contentFilterProperty.buffer);
    }
    DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(sample, source);
    sample->parameter->typeConsistency =
        PRESTypeConsistencyEnforcementQosPolicy{0, 1, 1, 0, 0, 0, 0};
    sample->parameter->durabilityQosPolicy.directCommunication = 1;
}

} // namespace

extern "C" {

void DISCBuiltinTopicSubscriptionDataPluginSupport_setDefaultParameterValues(
    Sample *sample, const DISCMessageSource *source) {
    setDefaultGuids(sample, source);
    if (sample->parameter == nullptr) {
        return;
    }
    Param &p = *sample->parameter;
    setSharedDefaults(p, source);
    p.multicastLocator.count = 0;
    for (MOXNetioLocator &l : p.multicastLocator.locators) {
        l = invalidLocator();
    }
    p.expectsInlineQos = 0;
    p.typeCode = nullptr;
    p.typeObject = nullptr;
    p.reliabilityQosPolicy.kind = 1;
    p.recvQueueSize = 1;
    p.minimumSeparation = MOXNtpTime{0, 0};
    p.destinationOrderQosPolicy = PRESDestinationOrderQosPolicy{0, 0, kReaderTolerance};
    p.contentFilterProperty = PRESContentFilterProperty{};
    p.expectsVirtualHB = 1;
    // Not announced: a reused sample must not keep the epoch of the
    // subscription read into it before.
    p._propertyChangeEpoch = 0;
}

int DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters(void *endpointData,
                                                               const Sample *sample,
                                                               MOXCdrStream *stream) {
    return writeParameters(endpointData, sample, stream, &writeQos, &writeData);
}

int DISCBuiltinTopicSubscriptionDataPlugin_serialize(void *endpointData, const void *sample,
                                                     MOXCdrStream *stream,
                                                     int serializeEncapsulation, uint16_t,
                                                     int serializeSample, void *) {
    return writeSample<Sample>(endpointData, sample, stream, serializeEncapsulation,
                               serializeSample,
                               &DISCBuiltinTopicSubscriptionDataPlugin_serializeParameters);
}

int DISCBuiltinTopicSubscriptionDataPlugin_deserializeParameterValue(void *endpointData, int *ok,
                                                                     Sample *sample,
                                                                     MOXCdrStream *stream,
                                                                     uint32_t parameterId,
                                                                     int32_t parameterLength) {
    return readParameterValue(endpointData, ok, sample, stream, parameterId, parameterLength,
                              &readOwnParameter);
}

int DISCBuiltinTopicSubscriptionDataPlugin_deserialize(void *endpointData, void **sample, int *,
                                                       MOXCdrStream *stream,
                                                       int deserializeEncapsulation,
                                                       int deserializeSample, void *) {
    return readSample<Sample>(endpointData, sample, stream, deserializeEncapsulation,
                              deserializeSample, &prepare, &parameterCallback);
}

} // extern "C"
