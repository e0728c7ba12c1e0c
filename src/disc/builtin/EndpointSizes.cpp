// Size bounds and print of the publication and subscription data.
#include <algorithm>

#include "EndpointForms.hpp"
#include "disc/disc_builtinFilter.h"

namespace {

using namespace pavo::disc;
using namespace pavo::disc::endpoint;

using Pub = DISCBuiltinTopicPublicationData;
using Sub = DISCBuiltinTopicSubscriptionData;

constexpr uint32_t kNameBound = 4 + DISC_ENDPOINT_NAME_BUFFER_SIZE; // 260

uint32_t limit(int32_t value) {
    return static_cast<uint32_t>(std::max(0, value));
}

// Adds one parameter (header and value) at a time.
struct Bound {
    uint32_t offset;
    void add(uint32_t valueBytes) {
        offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset) + valueBytes;
    }
};

// The terms both forms have from the type code on, in the order of the
// bound.
template <class P> void addTypeAndLists(Bound &b, const P *l) {
    if (l->typeCodeMaximumLength != 0) {
        b.add(limit(l->typeCodeMaximumLength));
    }
    if (l->typeObjectMaximumSerializedLength != 0) {
        b.add(limit(l->typeObjectMaximumSerializedLength));
    }
    b.add(DISCBuiltin_getObjectIdMaxSizeSerialized(0));
    if (l->propertyListMaximumLength != 0) {
        b.add(DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(
            0, limit(l->propertyListMaximumLength), limit(l->propertyStringMaximumLength)));
    }
    if (l->dataTagListMaximumLength != 0) {
        b.add(DISCBuiltin_getDataTagQosPolicyMaxSizeSerialized(
            0, limit(l->dataTagListMaximumLength), limit(l->dataTagStringMaximumLength)));
    }
}

template <class P> void addData(Bound &b, const P *l, uint32_t representationIds) {
    b.add(DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(0, limit(l->userDataMaximumLength)));
    b.add(DISCBuiltin_getDataRepresentationQosPolicyMaxSizeSerialized(0, representationIds));
    b.add(DISCBuiltin_getGroupDataQosPolicyMaxSizeSerialized(0, limit(l->groupDataMaximumLength)));
    b.add(DISCBuiltin_getTopicDataQosPolicyMaxSizeSerialized(0, limit(l->topicDataMaximumLength)));
}

template <class P>
uint32_t sampleBound(int includeEncapsulation, uint32_t currentAlignment, const P *limits,
                     uint32_t (*parameters)(uint32_t, const P *)) {
    uint32_t offset = currentAlignment;
    if (includeEncapsulation != 0) {
        offset += pad2(offset) + 4;
    }
    offset += parameters(offset, limits);
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset);
    return offset - currentAlignment;
}

void printLocators(const MOXNetioLocator *locators, int32_t count, const char *label, int indent) {
    MOXCdrType_printArray(locators, static_cast<uint32_t>(std::max(0, count)),
                          sizeof(MOXNetioLocator), &MOXNetioLocator_printODT, label, indent);
}

template <class P> bool algorithmsShown(const P &p) {
    const uint32_t m = p.securityProtectionInfo.bitmask;
    return (m & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0 &&
           (m & (PRES_ENDPOINT_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED |
                 PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED)) != 0;
}

template <class S> void printHead(const S *s, int indent) {
    MIGRtpsGuid_print(&s->guid, "guid", indent);
    MIGRtpsGuid_print(&s->participantGuid, "participant guid", indent);
}

template <class P> void printCommonQos(const P &p, int indent) {
    DISCBuiltin_printOwnershipQosPolicy(&p.ownershipQosPolicy, "ownershipQosPolicy", indent);
    DISCBuiltin_printPresentationQosPolicy(&p.presentationQosPolicy, "presentationQosPolicy",
                                           indent);
    DISCBuiltin_printDestinationOrderQosPolicy(&p.destinationOrderQosPolicy,
                                               "destinationOrderQosPolicy", indent);
    DISCBuiltin_printDeadlineQosPolicy(&p.deadlineQosPolicy, "deadlineQosPolicy", indent);
    DISCBuiltin_printLatencyBudgetQosPolicy(&p.latencyBudgetQosPolicy, "latencyBudgetQosPolicy",
                                            indent);
}

template <class P> void printData(const P &p, int indent) {
    DISCBuiltin_printUserDataQosPolicy(&p.userDataQosPolicy, "userDataQosPolicy", indent);
    DISCBuiltin_printDataRepresentationQosPolicy(&p.dataRepresentationQosPolicy,
                                                 "dataRepresentationQosPolicy", indent);
    DISCBuiltin_printGroupDataQosPolicy(&p.groupDataQosPolicy, "groupDataQosPolicy", indent);
    DISCBuiltin_printTopicDataQosPolicy(&p.topicDataQosPolicy, "topicDataQosPolicy", indent);
    DISCBuiltin_printPartitionQosPolicy(&p.partitionQosPolicy, "partitionQosPolicy", indent);
    if (algorithmsShown(p)) {
        DISCBuiltin_printEndpointSecurityAlgorithmInfo(&p.securityAlgorithmInfo,
                                                       "endpointSecurityAlgorithms", indent);
    }
}

template <class P> void printTail(const P &p, int indent) {
    DISCBuiltin_printServiceQosPolicy(&p.serviceQosPolicy, "serviceQosPolicy", indent);
    MIGRtpsGuid_print(&p.virtualGuid, "virtualGuid", indent);
}

template <class P> void printVersions(const P &p, int indent) {
    MOXCdrType_printUnsignedShort(&p.protocolVersion, "protocolVersion", indent);
    MOXCdrType_printUnsignedShort(&p.vendorId, "vendorId", indent);
    DISCBuiltin_printProductVersion(&p.productVersion, "ProductVersion", indent);
}

} // namespace

extern "C" {

uint32_t DISCBuiltinTopicPublicationDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, const DISCBuiltinTopicPublicationDataPool *l) {
    Bound b{currentAlignment};
    b.add(kGuidBytes);
    b.add(kGuidBytes);
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
        b.add(MIGRtps_getIpv6LocatorMaxSizeSerialized(0));
    }
    b.add(kNameBound);
    b.add(kNameBound);
    b.add(DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized(0));
    b.add(MIGRtps_getMoxBoolMaxSizeSerialized(0));
    for (int i = 0; i < 4; ++i) {
        b.add(4);
    }
    b.add(8); // persistence
    b.add(DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDurabilityServiceQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getLatencyBudgetQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getLifespanQosPolicyMaxSizeSerialized(0));
    addData(b, l, 1);
    b.add(DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(0, limit(l->maximumPartitions),
                                                             limit(l->partitionMaximumLength)));
    addTypeAndLists(b, l);
    b.add(4);
    b.add(DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized(0));
    b.add(DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized(0));
    b.add(DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(0));
    b.add(2);
    b.add(2);
    b.add(DISCBuiltin_getProductVersionMaxSizeSerialized(0));
    b.add(DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(
        0, limit(l->locatorFilterSeqMaximumLength), limit(l->locatorFilterExpMaximumLength)));
    b.add(1);
    // The entity name bound counts both of its parameters with their headers.
    b.offset += DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(b.offset);
    b.add(DISCBuiltin_getTopicQueryPublicationPropertyMaxSizeSerialized(0));
    b.add(4);
    b.add(8);
    b.add(4);
    return b.offset - currentAlignment;
}

uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, const DISCBuiltinTopicSubscriptionDataPool *l) {
    Bound b{currentAlignment};
    b.add(kGuidBytes);
    b.add(kGuidBytes);
    for (int i = 0; i < PRES_LOCATOR_LIST_MAX_COUNT + PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT; ++i) {
        b.add(MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(0));
    }
    b.add(kNameBound);
    b.add(kNameBound);
    b.add(DISCBuiltin_getReliabilityQosPolicyMaxSizeSerialized(0));
    for (int i = 0; i < 3; ++i) {
        b.add(4);
    }
    b.add(8); // minimum separation
    b.add(DISCBuiltin_getLivelinessQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDurabilityQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDirectCommunicationMaxSizeSerialized(0));
    b.add(DISCBuiltin_getOwnershipQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getPresentationQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDestinationOrderQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getDeadlineQosPolicyMaxSizeSerialized(0));
    b.add(DISCBuiltin_getLatencyBudgetQosPolicyMaxSizeSerialized(0));
    addData(b, l, PRES_DATA_REPRESENTATION_MAX_COUNT);
    b.add(DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(
        limit(l->contentFilterPropertyMaxSerializedLength)));
    b.add(DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(0, limit(l->maximumPartitions),
                                                             limit(l->partitionMaximumLength)));
    addTypeAndLists(b, l);
    b.add(DISCBuiltin_getEntityVirtualGuidMaxSizeSerialized(0));
    b.add(DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(0));
    b.add(2);
    b.add(2);
    b.add(DISCBuiltin_getProductVersionMaxSizeSerialized(0));
    b.add(1);
    b.add(1);
    b.offset += DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(b.offset);
    b.add(DISCBuiltin_getTypeConsistencyEnforcementQosPolicyMaxSizeSerialized(0));
    b.add(8);
    b.add(4);
    b.add(8);
    b.add(4);
    return b.offset - currentAlignment;
}

uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSizeI(
    int includeEncapsulation, uint32_t currentAlignment,
    const DISCBuiltinTopicPublicationDataPool *limits) {
    return sampleBound(includeEncapsulation, currentAlignment, limits,
                       &DISCBuiltinTopicPublicationDataPlugin_getParametersMaxSizeSerialized);
}
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSizeI(
    int includeEncapsulation, uint32_t currentAlignment,
    const DISCBuiltinTopicSubscriptionDataPool *limits) {
    return sampleBound(includeEncapsulation, currentAlignment, limits,
                       &DISCBuiltinTopicSubscriptionDataPlugin_getParametersMaxSizeSerialized);
}

uint32_t DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const DISCBuiltinTopicPublicationDataPool none{};
    const auto *pool = poolOf<Pub>(endpointData);
    return DISCBuiltinTopicPublicationDataPlugin_getSerializedSampleMaxSizeI(
        includeEncapsulation, currentAlignment, pool != nullptr ? pool : &none);
}
uint32_t DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const DISCBuiltinTopicSubscriptionDataPool none{};
    const auto *pool = poolOf<Sub>(endpointData);
    return DISCBuiltinTopicSubscriptionDataPlugin_getSerializedSampleMaxSizeI(
        includeEncapsulation, currentAlignment, pool != nullptr ? pool : &none);
}

void DISCBuiltinTopicPublicationDataPluginSupport_print(const Pub *s, const char *name,
                                                        int indent) {
    if (MOXCdrType_printPreamble(s, name, indent) == nullptr || s->parameter == nullptr) {
        return;
    }
    const PRESPsPublicationParameter &p = *s->parameter;
    const int in = indent + 1;
    printHead(s, in);
    printLocators(p.unicastLocator.policy.locators, p.unicastLocator.policy.count, "unicastLocator",
                  in);
    MOXCdrType_printString(p.topic, "topic", in);
    MOXCdrType_printString(p.typeName, "type", in);
    printU32(p.groupOid, "groupObjectID", in);
    DISCBuiltin_printReliabilityQosPolicy(&p.reliabilityQosPolicy, "reliabilityQosPolicy", in);
    printFlag(p.expectsAck, "expectsAck", in);
    printI32(p.sendQueueSize, "sendQueueSize", in);
    printI32(p.strength, "strength", in);
    MOXCdrType_printNtpTime(&p.persistence, "persistence", in);
    DISCBuiltin_printLivelinessQosPolicy(&p.livelinessQosPolicy, "livelinessQosPolicy", in);
    DISCBuiltin_printDurabilityQosPolicy(&p.durabilityQosPolicy, "durabilityQosPolicy", in);
    DISCBuiltin_printDurabilityServiceQosPolicy(&p.durabilityServiceQosPolicy,
                                                "durabilityServiceQosPolicy", in);
    printCommonQos(p, in);
    DISCBuiltin_printLifespanQosPolicy(&p.lifespanQosPolicy, "lifespanQosPolicy", in);
    printData(p, in);
    DISCBuiltin_printLocatorFilterQosProperty(&p.locatorFilterQosProperty,
                                              "locatorFilterQosProperty", in);
    DISCBuiltin_printPropertyQosPolicy(&p.propertyQosPolicy, "propertyQosPolicy", in);
    printI32(p.maxSampleSerializedSize, "maxSampleSerializedSize", in);
    printTail(p, in);
    MIGRtpsGuid_print(&p.groupVirtualGuid, "groupVirtualGuid", in);
    printVersions(p, in);
    printFlag(p.disablePositiveAcks, "disablePositiveAcks", in);
    DISCBuiltin_printEntityNameQosPolicy(&p.publicationName, "PublicationName", in);
}

void DISCBuiltinTopicSubscriptionDataPluginSupport_print(const Sub *s, const char *name,
                                                         int indent) {
    if (MOXCdrType_printPreamble(s, name, indent) == nullptr) {
        return;
    }
    if (s->parameter == nullptr) {
        MOXCdrType_printIndent(indent);
        DISCLog_local(&MOX_LOG_ANY_s, "NULL");
        return;
    }
    const PRESPsSubscriptionParameter &p = *s->parameter;
    const int in = indent + 1;
    printHead(s, in);
    printLocators(p.unicastLocator.policy.locators, p.unicastLocator.policy.count, "unicastLocator",
                  in);
    printLocators(p.multicastLocator.locators, p.multicastLocator.count, "multicastLocator", in);
    MOXCdrType_printString(p.topic, "topic", in);
    MOXCdrType_printString(p.typeName, "type", in);
    DISCBuiltin_printReliabilityQosPolicy(&p.reliabilityQosPolicy, "reliabilityQosPolicy", in);
    printI32(p.recvQueueSize, "recvQueueSize", in);
    MOXCdrType_printNtpTime(&p.minimumSeparation, "minimumSeparation", in);
    DISCBuiltin_printLivelinessQosPolicy(&p.livelinessQosPolicy, "livelinessQosPolicy", in);
    DISCBuiltin_printDurabilityQosPolicy(&p.durabilityQosPolicy, "durabilityQosPolicy", in);
    printCommonQos(p, in);
    printData(p, in);
    DISCBuiltin_printContentFilterProperty(&p.contentFilterProperty, "content filter property", in);
    printU32(p.groupOid, "groupObjectID", in);
    DISCBuiltin_printPropertyQosPolicy(&p.propertyQosPolicy, "propertyQosPolicy", in);
    printTail(p, in);
    printVersions(p, in);
    printFlag(p.expectsInlineQos, "expectsInlineQos", in);
    printFlag(p.disablePositiveAcks, "disablePositiveAcks", in);
    printFlag(p.expectsVirtualHB, "expectsVirtualHB", in);
    DISCBuiltin_printEntityNameQosPolicy(&p.subscriptionName, "SubscriptionName", in);
}

} // extern "C"
