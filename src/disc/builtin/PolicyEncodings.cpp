// The parameter encodings of the fixed-size discovery policies.
#include "disc/disc_builtin.h"

#include "Encoding.hpp"
#include "log/DiscLog.h"
#include "pres/pres_qos.h"

namespace {

using namespace pavo::disc;

bool writeDuration(MOXCdrStream *s, const MOXNtpTime &t) {
    return MIGRtps_serializeDuration(nullptr, &t, s, 0, 0, 0, nullptr) != 0;
}
bool readDuration(MOXCdrStream *s, MOXNtpTime &t) {
    return MIGRtps_deserializeDuration(&t, s) != 0;
}
// The family's boolean: octet 1 only for a flag equal to 1.
bool writeFamilyBool(MOXCdrStream *s, int32_t flag) {
    return MIGRtps_serializeMoxBool(nullptr, &flag, s, 0, 0, 0, nullptr) != 0;
}
bool readFamilyBool(MOXCdrStream *s, int32_t &flag) {
    return MIGRtps_deserializeMoxBool(&flag, s) != 0;
}
// The direct-communication and topic-query rule: any nonzero flag is 1.
bool writeNonzeroBool(MOXCdrStream *s, int32_t flag) {
    return writeOctet(s, flag != 0 ? 1 : 0);
}
bool readNonzeroBool(MOXCdrStream *s, int32_t &flag) {
    unsigned char octet = 0;
    if (!readOctet(s, octet)) {
        return false;
    }
    flag = octet != 0 ? 1 : 0;
    return true;
}

// The wire's access scope of 0x0021: 3 (highest offered) travels as 0.
constexpr int32_t kGroupScopeHighest = 3;

constexpr uint32_t kServiceKindCount = 9;

} // namespace

extern "C" {

// ---- reliability ----
int DISCBuiltin_serializeReliabilityQosPolicy(DISC_SERIALIZE_VALUE(PRESReliabilityQosPolicy)) {
    return writeI32(stream, value->kind) && writeDuration(stream, value->maxBlockingTime);
}
int DISCBuiltin_deserializeReliabilityQosPolicy(PRESReliabilityQosPolicy *value,
                                                MOXCdrStream *stream) {
    return readI32(stream, value->kind) && readDuration(stream, value->maxBlockingTime);
}
void DISCBuiltin_printReliabilityQosPolicy(const PRESReliabilityQosPolicy *value, const char *name,
                                           int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printI32(value->kind, "kind", indent + 1);
    MOXCdrType_printNtpTime(&value->maxBlockingTime, "maxBlockingTime", indent + 1);
    printI32(value->acknowledgmentKind, "acknowledgment_kind", indent + 1);
    printI32(value->instanceStateConsistencyKind, "instance_state_consistency_kind", indent + 1);
}
uint32_t DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 12;
}
int DISCBuiltin_serializeAckKind(DISC_SERIALIZE_VALUE(PRESReliabilityQosPolicy)) {
    return writeI32(stream, value->acknowledgmentKind);
}
int DISCBuiltin_deserializeAckKind(PRESReliabilityQosPolicy *value, MOXCdrStream *stream) {
    return readI32(stream, value->acknowledgmentKind);
}
int DISCBuiltin_serializeIsrKind(DISC_SERIALIZE_VALUE(PRESReliabilityQosPolicy)) {
    return writeI32(stream, value->instanceStateConsistencyKind);
}
int DISCBuiltin_deserializeIsrKind(PRESReliabilityQosPolicy *value, MOXCdrStream *stream) {
    return readI32(stream, value->instanceStateConsistencyKind);
}

// ---- liveliness ----
int DISCBuiltin_serializeLivelinessQosPolicy(DISC_SERIALIZE_VALUE(PRESLivelinessQosPolicy)) {
    return writeI32(stream, value->kind) && writeDuration(stream, value->leaseDuration);
}
int DISCBuiltin_deserializeLivelinessQosPolicy(PRESLivelinessQosPolicy *value,
                                               MOXCdrStream *stream) {
    return readI32(stream, value->kind) && readDuration(stream, value->leaseDuration);
}
void DISCBuiltin_printLivelinessQosPolicy(const PRESLivelinessQosPolicy *value, const char *name,
                                          int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printI32(value->kind, "kind", indent + 1);
    MOXCdrType_printNtpTime(&value->leaseDuration, "leaseDuration", indent + 1);
    printI32(value->assertionsPerLeaseDuration, "assertionsPerLeaseDuration", indent + 1);
}
uint32_t DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 12;
}

// ---- durability ----
int DISCBuiltin_serializeDurabilityQosPolicy(DISC_SERIALIZE_VALUE(PRESDurabilityQosPolicy)) {
    return writeI32(stream, value->kind);
}
int DISCBuiltin_deserializeDurabilityQosPolicy(PRESDurabilityQosPolicy *value,
                                               MOXCdrStream *stream) {
    return readI32(stream, value->kind);
}
void DISCBuiltin_printDurabilityQosPolicy(const PRESDurabilityQosPolicy *value, const char *name,
                                          int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printI32(value->kind, "kind", indent + 1);
    MOXCdrType_printPreamble(value, name, indent);
    printFlag(value->directCommunication, "direct_communication", indent + 1);
}
uint32_t DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 4;
}
int DISCBuiltin_serializeDirectCommunication(DISC_SERIALIZE_VALUE(PRESDurabilityQosPolicy)) {
    return writeNonzeroBool(stream, value->directCommunication);
}
int DISCBuiltin_deserializeDirectCommunication(PRESDurabilityQosPolicy *value,
                                               MOXCdrStream *stream) {
    return readNonzeroBool(stream, value->directCommunication);
}
uint32_t DISCBuiltin_getDirectCommunicationMaxSizeSerialized(uint32_t) {
    return 1;
}

// ---- history, resource limits and the durability service ----
int DISCBuiltin_serializeHistoryQosPolicy(DISC_SERIALIZE_VALUE(PRESHistoryQosPolicy)) {
    return writeI32(stream, value->kind) && writeI32(stream, value->depth);
}
int DISCBuiltin_deserializeHistoryQosPolicy(PRESHistoryQosPolicy *value, MOXCdrStream *stream) {
    return readI32(stream, value->kind) && readI32(stream, value->depth);
}
void DISCBuiltin_printHistoryQosPolicy(const PRESHistoryQosPolicy *value, const char *name,
                                       int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printI32(value->kind, "kind", indent + 1);
    printI32(value->depth, "depth", indent + 1);
}
uint32_t DISCBuiltin_getHistoryQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 8;
}
int DISCBuiltin_serializeResourceLimitsQosPolicy(
    DISC_SERIALIZE_VALUE(PRESResourceLimitsQosPolicy)) {
    return writeI32(stream, value->sampleCount.maximal) &&
           writeI32(stream, value->instanceCount.maximal) &&
           writeI32(stream, value->maxSamplesPerInstance);
}
int DISCBuiltin_deserializeResourceLimitsQosPolicy(PRESResourceLimitsQosPolicy *value,
                                                   MOXCdrStream *stream) {
    return readI32(stream, value->sampleCount.maximal) &&
           readI32(stream, value->instanceCount.maximal) &&
           readI32(stream, value->maxSamplesPerInstance);
}
void DISCBuiltin_printResourceLimitsQosPolicy(const PRESResourceLimitsQosPolicy *value,
                                              const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printI32(value->sampleCount.maximal, "maxSamples", indent + 1);
    printI32(value->instanceCount.maximal, "maxInstances", indent + 1);
    printI32(value->maxSamplesPerInstance, "maxSamplesPerInstance", indent + 1);
}
uint32_t DISCBuiltin_getResourceLimitsQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 12;
}
int DISCBuiltin_serializeDurabilityServiceQosPolicy(
    DISC_SERIALIZE_VALUE(PRESDurabilityServiceQosPolicy)) {
    return writeDuration(stream, value->serviceCleanupDelay) &&
           DISCBuiltin_serializeHistoryQosPolicy(nullptr, &value->history, stream, 0, 0, 0,
                                                 nullptr) &&
           DISCBuiltin_serializeResourceLimitsQosPolicy(nullptr, &value->resourceLimits, stream, 0,
                                                        0, 0, nullptr);
}
int DISCBuiltin_deserializeDurabilityServiceQosPolicy(PRESDurabilityServiceQosPolicy *value,
                                                      MOXCdrStream *stream) {
    return readDuration(stream, value->serviceCleanupDelay) &&
           DISCBuiltin_deserializeHistoryQosPolicy(&value->history, stream) &&
           DISCBuiltin_deserializeResourceLimitsQosPolicy(&value->resourceLimits, stream);
}
void DISCBuiltin_printDurabilityServiceQosPolicy(const PRESDurabilityServiceQosPolicy *value,
                                                 const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    MOXCdrType_printNtpTime(&value->serviceCleanupDelay, "serviceCleanupDelay", indent + 1);
    DISCBuiltin_printHistoryQosPolicy(&value->history, "history", indent + 1);
    DISCBuiltin_printResourceLimitsQosPolicy(&value->resourceLimits, "resourceLimits", indent + 1);
}
uint32_t DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized(uint32_t a) {
    uint32_t size = MIGRtps_getMoxNtpTimeMaxSizeSerialized(a);
    size += DISCBuiltin_getHistoryQosPolicyMaxSizeSerialized(a + size);
    size += DISCBuiltin_getResourceLimitsQosPolicyMaxSizeSerialized(a + size);
    return size;
}

// ---- ownership, presentation, destination order ----
int DISCBuiltin_serializeOwnershipQosPolicy(DISC_SERIALIZE_VALUE(PRESOwnershipQosPolicy)) {
    return writeI32(stream, value->kind);
}
int DISCBuiltin_deserializeOwnershipQosPolicy(PRESOwnershipQosPolicy *value, MOXCdrStream *stream) {
    return readI32(stream, value->kind);
}
void DISCBuiltin_printOwnershipQosPolicy(const PRESOwnershipQosPolicy *value, const char *name,
                                         int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) != nullptr) {
        printI32(value->kind, "kind", indent + 1);
    }
}
uint32_t DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 4;
}

int DISCBuiltin_serializePresentationQosPolicy(DISC_SERIALIZE_VALUE(PRESPresentationQosPolicy)) {
    const int32_t scope = value->accessScope == kGroupScopeHighest ? 0 : value->accessScope;
    return writeI32(stream, scope) && writeFamilyBool(stream, value->coherentAccess) &&
           writeFamilyBool(stream, value->orderedAccess);
}
int DISCBuiltin_deserializePresentationQosPolicy(PRESPresentationQosPolicy *value,
                                                 MOXCdrStream *stream) {
    return readI32(stream, value->accessScope) && readFamilyBool(stream, value->coherentAccess) &&
           readFamilyBool(stream, value->orderedAccess);
}
void DISCBuiltin_printPresentationQosPolicy(const PRESPresentationQosPolicy *value,
                                            const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printI32(value->accessScope, "accessScope", indent + 1);
    printFlag(value->coherentAccess, "coherentAccess", indent + 1);
    printFlag(value->orderedAccess, "orderedAccess", indent + 1);
}
uint32_t DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 6;
}
int DISCBuiltin_serializePresentationExQosPolicy(DISC_SERIALIZE_VALUE(PRESPresentationQosPolicy)) {
    return writeI32(stream, value->accessScope);
}
int DISCBuiltin_deserializePresentationExQosPolicy(PRESPresentationQosPolicy *value,
                                                   MOXCdrStream *stream) {
    return readI32(stream, value->accessScope);
}

int DISCBuiltin_serializeDestinationOrderQosPolicy(
    DISC_SERIALIZE_VALUE(PRESDestinationOrderQosPolicy)) {
    return writeI32(stream, value->kind);
}
int DISCBuiltin_deserializeDestinationOrderQosPolicy(PRESDestinationOrderQosPolicy *value,
                                                     MOXCdrStream *stream) {
    return readI32(stream, value->kind);
}
void DISCBuiltin_printDestinationOrderQosPolicy(const PRESDestinationOrderQosPolicy *value,
                                                const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) != nullptr) {
        printI32(value->kind, "kind", indent + 1);
    }
}
uint32_t DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 4;
}

// ---- the three durations ----
#define DISC_DEFINE_DURATION_POLICY(Name, label)                                                   \
    int DISCBuiltin_serialize##Name(DISC_SERIALIZE_VALUE(MOXNtpTime)) {                            \
        return writeDuration(stream, *value);                                                      \
    }                                                                                              \
    int DISCBuiltin_deserialize##Name(MOXNtpTime *value, MOXCdrStream *stream) {                   \
        return readDuration(stream, *value);                                                       \
    }                                                                                              \
    void DISCBuiltin_print##Name(const MOXNtpTime *value, const char *name, int indent) {          \
        if (MOXCdrType_printPreamble(value, name, indent) != nullptr) {                            \
            MOXCdrType_printNtpTime(value, label, indent + 1);                                     \
        }                                                                                          \
    }                                                                                              \
    uint32_t DISCBuiltin_get##Name##MaxSizeSerialized(uint32_t a) {                                \
        return pad4(a) + 8;                                                                        \
    }
DISC_DEFINE_DURATION_POLICY(DeadlineQosPolicy, "deadlinePeriod")
DISC_DEFINE_DURATION_POLICY(LatencyBudgetQosPolicy, "duration")
DISC_DEFINE_DURATION_POLICY(LifespanQosPolicy, "duration")
#undef DISC_DEFINE_DURATION_POLICY

// ---- data representation ----
int DISCBuiltin_serializeDataRepresentationQosPolicy(
    DISC_SERIALIZE_VALUE(PRESDataRepresentationQosPolicy)) {
    const auto count = static_cast<uint32_t>(value->length);
    if (count > PRES_DATA_REPRESENTATION_MAX_COUNT || !writeU32(stream, count)) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (MOXCdrStream_serializeShort(stream, &value->ids[i]) == 0) {
            return 0;
        }
    }
    return writeU32(stream, value->compressionIds);
}
int DISCBuiltin_deserializeDataRepresentationQosPolicy(PRESDataRepresentationQosPolicy *value,
                                                       MOXCdrStream *stream) {
    value->maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
    uint32_t count = 0;
    if (!readU32(stream, count) || count > PRES_DATA_REPRESENTATION_MAX_COUNT) {
        DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "data representation value");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (MOXCdrStream_deserializeShort(stream, &value->ids[i]) == 0) {
            DISCLog_exception(&MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "data representation value");
            return 0;
        }
    }
    value->length = static_cast<int32_t>(count);
    if (pavo::cdr::align(stream, 4) && pavo::cdr::hasRoom(stream, 4)) {
        return readU32(stream, value->compressionIds);
    }
    return 1;
}
void DISCBuiltin_printDataRepresentationQosPolicy(const PRESDataRepresentationQosPolicy *value,
                                                  const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printI32(value->length, "value_length", indent + 1);
    printI32(value->maximum, "value_maximum", indent + 1);
    const uint32_t count = value->length < 0 || value->length > PRES_DATA_REPRESENTATION_MAX_COUNT
                               ? PRES_DATA_REPRESENTATION_MAX_COUNT
                               : static_cast<uint32_t>(value->length);
    MOXCdrType_printArray(value->ids, count, sizeof(value->ids[0]), MOXCdrType_printShort,
                          "value_buffer", indent + 1);
    printMask(value->compressionIds, "compression_mask_ids", indent + 1);
}
uint32_t DISCBuiltin_getDataRepresentationQosPolicyMaxSizeSerialized(uint32_t a,
                                                                     uint32_t maximumCount) {
    return pad4(a) + 8 + 2 * maximumCount + ((maximumCount & 1u) != 0 ? 2 : 0);
}

// ---- object id: most significant byte first in either order ----
int DISCBuiltin_serializeObjectId(DISC_SERIALIZE_VALUE(uint32_t)) {
    return MIGRtpsHostId_serialize(nullptr, value, stream);
}
int DISCBuiltin_deserializeObjectId(uint32_t *value, MOXCdrStream *stream) {
    return MIGRtpsHostId_deserialize(value, stream);
}
void DISCBuiltin_printObjectId(const uint32_t *value, const char *name, int indent) {
    if (MOXCdrType_printPrimitivePreamble(value, name, indent) != nullptr) {
        MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, "%x\n", *value);
    }
}
uint32_t DISCBuiltin_getObjectIdMaxSizeSerialized(uint32_t) {
    return 4;
}

// ---- booleans ----
int DISCBuiltin_serializeDisableAcks(DISC_SERIALIZE_VALUE(int32_t)) {
    return writeFamilyBool(stream, *value);
}
int DISCBuiltin_deserializeDisableAcks(int32_t *value, MOXCdrStream *stream) {
    return readFamilyBool(stream, *value);
}
int DISCBuiltin_serializeExpecstInlineQos(DISC_SERIALIZE_VALUE(int32_t)) {
    return writeFamilyBool(stream, *value);
}
int DISCBuiltin_serializeExpectsVirtualHB(DISC_SERIALIZE_VALUE(int32_t)) {
    return writeFamilyBool(stream, *value);
}
int DISCBuiltin_deserializeExpectsVirtualHB(int32_t *value, MOXCdrStream *stream) {
    return readFamilyBool(stream, *value);
}

// ---- product version ----
int DISCBuiltin_serializeProductVersion(DISC_SERIALIZE_VALUE(PRESProductVersion)) {
    return writeOctet(stream, value->major) && writeOctet(stream, value->minor) &&
           writeOctet(stream, value->release) && writeOctet(stream, value->revision);
}
int DISCBuiltin_deserializeProductVersion(PRESProductVersion *value, MOXCdrStream *stream) {
    return readOctet(stream, value->major) && readOctet(stream, value->minor) &&
           readOctet(stream, value->release) && readOctet(stream, value->revision);
}
void DISCBuiltin_printProductVersion(const PRESProductVersion *value, const char *name,
                                     int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    MOXCdrType_printChar(&value->major, "major", indent + 1);
    MOXCdrType_printChar(&value->minor, "minor", indent + 1);
    MOXCdrType_printChar(&value->release, "release", indent + 1);
    MOXCdrType_printChar(&value->revision, "revision", indent + 1);
}
int DISCBuiltin_copyProductVersion(PRESProductVersion *destination,
                                   const PRESProductVersion *source) {
    *destination = *source;
    return 1;
}
uint32_t DISCBuiltin_getProductVersionMaxSizeSerialized(uint32_t) {
    return 4;
}

// ---- virtual GUID ----
int DISCBuiltin_serializeEntityVirtualGuid(DISC_SERIALIZE_VALUE(MIGRtpsGuid)) {
    return MIGRtpsGuid_serialize(nullptr, value, stream, 0, 0, 0, nullptr);
}
int DISCBuiltin_deserializeEntityVirtualGuid(MIGRtpsGuid *value, MOXCdrStream *stream) {
    return MIGRtpsGuid_deserialize(value, stream);
}
uint32_t DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized(uint32_t a) {
    return MIGRtpsGuid_getMaxSizeSerialized(a);
}

// ---- service kind ----
int DISCBuiltin_serializeServiceQosPolicy(DISC_SERIALIZE_VALUE(PRESServiceQosPolicy)) {
    return writeI32(stream, value->kind);
}
int DISCBuiltin_deserializeServiceQosPolicy(PRESServiceQosPolicy *value, MOXCdrStream *stream) {
    if (!readI32(stream, value->kind)) {
        return 0;
    }
    if (static_cast<uint32_t>(value->kind) >= kServiceKindCount) {
        DISCLog_local(&DISC_LOG_UNKNOWN_SERVICE_KIND_d, value->kind);
        value->kind = 0;
    }
    return 1;
}
void DISCBuiltin_printServiceQosPolicy(const PRESServiceQosPolicy *value, const char *name,
                                       int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) != nullptr) {
        printI32(value->kind, "kind", indent + 1);
    }
}
uint32_t DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad4(a) + 4;
}
int DISCBuiltin_copyServiceQosPolicy(PRESServiceQosPolicy *destination,
                                     const PRESServiceQosPolicy *source) {
    destination->kind = source->kind;
    return 1;
}
int DISCBuiltin_compareServiceQosPolicy(const PRESServiceQosPolicy *left,
                                        const PRESServiceQosPolicy *right) {
    return left->kind - right->kind;
}

// ---- type consistency ----
int DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy(
    DISC_SERIALIZE_VALUE(PRESTypeConsistencyEnforcementQosPolicy)) {
    const auto kind = static_cast<int16_t>(value->kind);
    return MOXCdrStream_serializeShort(stream, &kind) != 0 &&
           writeOctet(stream, value->ignoreSequenceBounds) &&
           writeOctet(stream, value->ignoreStringBounds) &&
           writeOctet(stream, value->ignoreMemberNames) &&
           writeOctet(stream, value->preventTypeWidening) &&
           writeOctet(stream, value->forceTypeValidation) &&
           writeOctet(stream, value->ignoreEnumLiteralNames);
}
int DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(
    PRESTypeConsistencyEnforcementQosPolicy *value, MOXCdrStream *stream, int32_t parameterLength) {
    *value = PRESTypeConsistencyEnforcementQosPolicy{1, 1, 1, 0, 0, 0, 0};
    int16_t kind = 0;
    if (MOXCdrStream_deserializeShort(stream, &kind) == 0) {
        return 0;
    }
    value->kind = kind;
    if (parameterLength <= 4) {
        return 1;
    }
    return readOctet(stream, value->ignoreSequenceBounds) &&
           readOctet(stream, value->ignoreStringBounds) &&
           readOctet(stream, value->ignoreMemberNames) &&
           readOctet(stream, value->preventTypeWidening) &&
           readOctet(stream, value->forceTypeValidation) &&
           readOctet(stream, value->ignoreEnumLiteralNames);
}
uint32_t DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized(uint32_t a) {
    return pad2(a) + 8;
}
int DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(
    const PRESTypeConsistencyEnforcementQosPolicy *left,
    const PRESTypeConsistencyEnforcementQosPolicy *right) {
    return PRESTypeConsistencyEnforcementQosPolicy_compare(left, right);
}

// ---- topic query publication ----
int DISCBuiltin_serializeTopicQueryPublicationProperty(
    DISC_SERIALIZE_VALUE(PRESTopicQueryPublicationProperty)) {
    return writeNonzeroBool(stream, value->enable) &&
           writeI32(stream, value->topicQueryPublicationSetting);
}
int DISCBuiltin_deserializeTopicQueryPublicationProperty(PRESTopicQueryPublicationProperty *value,
                                                         MOXCdrStream *stream) {
    return readNonzeroBool(stream, value->enable) &&
           readI32(stream, value->topicQueryPublicationSetting);
}
uint32_t DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized(uint32_t a) {
    return (a & ~3u) - a + 8;
}
int DISCBuiltin_compareTopicQueryPublicationProperty(
    const PRESTopicQueryPublicationProperty *left, const PRESTopicQueryPublicationProperty *right) {
    if (left->enable != right->enable) {
        return left->enable - right->enable;
    }
    return left->topicQueryPublicationSetting - right->topicQueryPublicationSetting;
}

} // extern "C"
