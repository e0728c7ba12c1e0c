// The publication data: one writer's parameter list, its defaults and its
// reader.
#include "EndpointForms.hpp"
#include "disc/disc_builtinFilter.h"

namespace {

using namespace pavo::disc;
using namespace pavo::disc::endpoint;

using Sample = DISCBuiltinTopicPublicationData;
using Param = PRESPsPublicationParameter;
using Pool = DISCBuiltinTopicPublicationDataPool;

bool durabilityServiceIsDefault(const PRESDurabilityServiceQosPolicy &d) {
    const PRESResourceLimitsQosPolicy &r = d.resourceLimits;
    return d.serviceCleanupDelay.sec == 0 && d.serviceCleanupDelay.frac == 0 &&
           d.history.kind == 0 && d.history.depth == 1 && r.sampleCount.initial == 2 &&
           r.sampleCount.maximal == -1 && r.sampleCount.increment == -1 &&
           r.instanceCount.initial == 2 && r.instanceCount.maximal == -1 &&
           r.instanceCount.increment == -1 && r.maxSamplesPerInstance == -1 &&
           r.resourceLimitsReserved == 1;
}

// Rows 5 to 23: locators, names and the policies.
bool writeQos(const Writer<Sample> &w) {
    const Param &p = w.p;
    MOXCdrStream *stream = w.stream;
    if (!w.locators(p.unicastLocator.policy.locators, p.unicastLocator.policy.count,
                    DISC_PID_UNICAST_LOCATOR) ||
        !w.names() || !w.reliability(2)) {
        return false;
    }
    if (p.expectsAck != 1 && !writeParameter<int32_t, MIGRtps_serializeMoxBool>(
                                 stream, &p.expectsAck, DISC_PID_EXPECTS_ACK, "Expects ack.")) {
        return false;
    }
    if (!w.i32(p.sendQueueSize, DISC_PID_SEND_QUEUE_SIZE, "Send queue size.") ||
        !w.duration(p.persistence, DISC_PID_PERSISTENCE, "Persistence.") || !w.liveliness()) {
        return false;
    }
    const PRESDurabilityQosPolicy &d = p.durabilityQosPolicy;
    if ((d.kind != 0 || d.directCommunication == 0) &&
        !writeParameter<PRESDurabilityQosPolicy, DISCBuiltin_serializeDurabilityQosPolicy>(
            stream, &d, DISC_PID_DURABILITY, "Durability.")) {
        return false;
    }
    if (!durabilityServiceIsDefault(p.durabilityServiceQosPolicy) &&
        !writeParameter<PRESDurabilityServiceQosPolicy,
                        DISCBuiltin_serializeDurabilityServiceQosPolicy>(
            stream, &p.durabilityServiceQosPolicy, DISC_PID_DURABILITY_SERVICE,
            "Durability service.")) {
        return false;
    }
    if (p.ownershipQosPolicy.kind != 0 &&
        (!w.ownership() ||
         !w.i32(p.strength, DISC_PID_OWNERSHIP_STRENGTH, "Ownership strength."))) {
        return false;
    }
    if (!w.presentation() || !w.destinationOrder({0, kBlockingFraction}) ||
        !w.deadlineAndLatency()) {
        return false;
    }
    return sameTime(p.lifespanQosPolicy, MOX_NTP_TIME_INFINITE) ||
           writeParameter<MOXNtpTime, DISCBuiltin_serializeLifespanQosPolicy>(
               stream, &p.lifespanQosPolicy, DISC_PID_LIFESPAN, "Lifespan.");
}

// Rows 24 to 42.
bool writeData(const Writer<Sample> &w) {
    const Param &p = w.p;
    MOXCdrStream *stream = w.stream;
    if (!w.octets<DISCBuiltin_serializeUserDataQosPolicy>(p.userDataQosPolicy, DISC_PID_USER_DATA,
                                                          "User data.") ||
        !w.dataRepresentation() ||
        !w.octets<DISCBuiltin_serializeGroupDataQosPolicy>(p.groupDataQosPolicy,
                                                           DISC_PID_GROUP_DATA, "Group data.") ||
        !w.octets<DISCBuiltin_serializeTopicDataQosPolicy>(p.topicDataQosPolicy,
                                                           DISC_PID_TOPIC_DATA, "Topic data.") ||
        !w.partition() || !w.groupOid() || !w.properties()) {
        return false;
    }
    if (p.locatorFilterQosProperty.length != 0 && p.locatorFilterQosProperty.filters != nullptr &&
        !writeParameter<PRESLocatorFilterQosProperty,
                        DISCBuiltin_serializeLocatorFilterQosProperty>(
            stream, &p.locatorFilterQosProperty, DISC_PID_LOCATOR_FILTER_LIST, "Locator filter.")) {
        return false;
    }
    if (p.maxSampleSerializedSize != 0 &&
        !w.i32(p.maxSampleSerializedSize, DISC_PID_TYPE_MAX_SIZE_SERIALIZED,
               "Maximum serialized sample size.")) {
        return false;
    }
    if (!w.virtualGuid()) {
        return false;
    }
    if (p.presentationQosPolicy.accessScope == 2 && !isZero(p.groupVirtualGuid) &&
        !writeParameter<MIGRtpsGuid, DISCBuiltin_serializeEntityVirtualGuid>(
            stream, &p.groupVirtualGuid, DISC_PID_GROUP_VIRTUAL_GUID, "Group virtual GUID.")) {
        return false;
    }
    if (!w.service() || !w.disableAcks() || !w.entityName()) {
        return false;
    }
    const PRESTopicQueryPublicationProperty &q = p.topicQueryPublicationProperty;
    if ((q.enable != 0 || q.topicQueryPublicationSetting != 0) &&
        !writeParameter<PRESTopicQueryPublicationProperty,
                        DISCBuiltin_serializeTopicQueryPublicationProperty>(
            stream, &q, DISC_PID_TOPIC_QUERY_PUBLICATION, "Topic query publication.")) {
        return false;
    }
    return w.moxSecurityAttributes() && w.securityInfo();
}

// The ids only the publication reads.
int readOwnParameter(Received<Sample> &r, uint32_t id) {
    Param &p = r.p;
    MOXCdrStream *st = r.stream;
    const bool own = isOwnVendor(p.vendorId);
    int result = 1;
    switch (id) {
    case DISC_PID_PERSISTENCE:
        result = MIGRtps_deserializeDuration(&p.persistence, st);
        break;
    case DISC_PID_OWNERSHIP_STRENGTH:
        result = readI32(st, p.strength) ? 1 : 0;
        break;
    case DISC_PID_EXPECTS_ACK:
        result = MIGRtps_deserializeMoxBool(&p.expectsAck, st);
        break;
    case DISC_PID_SEND_QUEUE_SIZE:
        result = readI32(st, p.sendQueueSize) ? 1 : 0;
        break;
    case DISC_PID_DURABILITY_SERVICE:
        result =
            DISCBuiltin_deserializeDurabilityServiceQosPolicy(&p.durabilityServiceQosPolicy, st);
        break;
    case DISC_PID_LIFESPAN:
        result = DISCBuiltin_deserializeLifespanQosPolicy(&p.lifespanQosPolicy, st);
        break;
    case DISC_PID_TYPE_MAX_SIZE_SERIALIZED:
        result = readI32(st, p.maxSampleSerializedSize) ? 1 : 0;
        break;
    case DISC_PID_ENDPOINT_GUID:
        readEndpointGuid(r);
        return 1;
    case DISC_PID_ACK_KIND:
        result = DISCBuiltin_deserializeAckKind(&p.reliabilityQosPolicy, st);
        break;
    case DISC_PID_INSTANCE_STATE_CONSISTENCY_KIND:
        result = DISCBuiltin_deserializeIsrKind(&p.reliabilityQosPolicy, st);
        break;
    case DISC_PID_LOCATOR_FILTER_LIST:
        if (own && r.pooled()) {
            // A list that repeats the id keeps the last one; the buffer the
            // one before took goes back.
            giveBack(r.pool->locatorFilterPool, p.locatorFilterQosProperty.filters);
            p.locatorFilterQosProperty = PRESLocatorFilterQosProperty{};
            result = DISCBuiltin_deserializeLocatorFilterQosProperty(
                r.pool->locatorFilterPool, &p.locatorFilterQosProperty, st);
        }
        break;
    case DISC_PID_GROUP_VIRTUAL_GUID:
        if (own) {
            result = DISCBuiltin_deserializeEntityVirtualGuid(&p.groupVirtualGuid, st);
        }
        break;
    case DISC_PID_TOPIC_QUERY_PUBLICATION:
        if (own) {
            result = DISCBuiltin_deserializeTopicQueryPublicationProperty(
                &p.topicQueryPublicationProperty, st);
        }
        break;
    default:
        return 0;
    }
    if (result == 0) {
        r.fail();
    }
    return 1;
}

int parameterCallback(void *endpointData, int *ok, void *sample, MOXCdrStream *stream,
                      uint32_t parameterId, int32_t parameterLength, int32_t, int32_t, void *) {
    return DISCBuiltinTopicPublicationDataPlugin_deserializeParameterValue(
        endpointData, ok, static_cast<Sample *>(sample), stream, parameterId, parameterLength);
}

// Before a list is read: the locator filter buffer goes back, the defaults
// with the receive context.
void prepare(Pool *pool, Sample *sample, const DISCMessageSource *source) {
    if (pool != nullptr && sample->parameter != nullptr) {
        giveBack(pool->locatorFilterPool, sample->parameter->locatorFilterQosProperty.filters);
        sample->parameter->locatorFilterQosProperty = PRESLocatorFilterQosProperty{};
    }
    DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(sample, source);
}

} // namespace

extern "C" {

void DISCBuiltinTopicPublicationDataPluginSupport_setDefaultParameterValues(
    Sample *sample, const DISCMessageSource *source) {
    setDefaultGuids(sample, source);
    if (sample->parameter == nullptr) {
        return;
    }
    Param &p = *sample->parameter;
    setSharedDefaults(p, source);
    p.typeCode = nullptr;
    p.typeObject = nullptr;
    p.reliabilityQosPolicy.kind = 2;
    p.expectsAck = 1;
    p.sendQueueSize = 1;
    p.maxSampleSerializedSize = 0;
    p.strength = 0;
    p.persistence = MOXNtpTime{0, 0};
    p.durabilityServiceQosPolicy =
        PRESDurabilityServiceQosPolicy{{0, 0}, {0, 1}, {{2, -1, -1}, {2, -1, -1}, -1, 1}};
    p.destinationOrderQosPolicy = PRESDestinationOrderQosPolicy{0, 0, {0, kBlockingFraction}};
    p.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
    p.groupVirtualGuid = MIGRtpsGuid{0, 0, 0, 0};
    // Not announced: a reused sample must not keep what the publication
    // read into it before announced.
    p.topicQueryPublicationProperty = PRESTopicQueryPublicationProperty{};
}

int DISCBuiltinTopicPublicationDataPlugin_serializeParameters(void *endpointData,
                                                              const Sample *sample,
                                                              MOXCdrStream *stream) {
    return writeParameters(endpointData, sample, stream, &writeQos, &writeData);
}

int DISCBuiltinTopicPublicationDataPlugin_serialize(void *endpointData, const void *sample,
                                                    MOXCdrStream *stream,
                                                    int serializeEncapsulation, uint16_t,
                                                    int serializeSample, void *) {
    return writeSample<Sample>(endpointData, sample, stream, serializeEncapsulation,
                               serializeSample,
                               &DISCBuiltinTopicPublicationDataPlugin_serializeParameters);
}

int DISCBuiltinTopicPublicationDataPlugin_deserializeParameterValue(void *endpointData, int *ok,
                                                                    Sample *sample,
                                                                    MOXCdrStream *stream,
                                                                    uint32_t parameterId,
                                                                    int32_t parameterLength) {
    return readParameterValue(endpointData, ok, sample, stream, parameterId, parameterLength,
                              &readOwnParameter);
}

int DISCBuiltinTopicPublicationDataPlugin_deserialize(void *endpointData, void **sample, int *,
                                                      MOXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample, void *) {
    return readSample<Sample>(endpointData, sample, stream, deserializeEncapsulation,
                              deserializeSample, &prepare, &parameterCallback);
}

} // extern "C"
