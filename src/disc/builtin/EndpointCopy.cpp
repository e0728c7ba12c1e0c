// Copy and compare of the publication and subscription data.
#include "EndpointForms.hpp"
#include "disc/disc_builtinFilter.h"
#include "pres/pres_participantUtility.h"

namespace {

using namespace pavo::disc;
using namespace pavo::disc::endpoint;

using Pub = DISCBuiltinTopicPublicationData;
using Sub = DISCBuiltinTopicSubscriptionData;

// ---- copy ----

bool copyFailed(const char *what) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s", what);
    return false;
}

bool copyName(char *destination, const char *source) {
    if (destination == nullptr || source == nullptr ||
        std::strlen(source) >= DISC_ENDPOINT_NAME_BUFFER_SIZE) {
        return false;
    }
    std::strcpy(destination, source);
    return true;
}

// Octets (an octet sequence or a partition's names) into the destination's
// buffer; an empty source needs no buffer.
template <class Bytes> bool copyBytes(Bytes &destination, const Bytes &source) {
    if (source.length == 0) {
        destination.length = 0;
        return true;
    }
    if (destination.buffer == nullptr || source.buffer == nullptr ||
        source.length > destination.maximum) {
        return false;
    }
    std::memcpy(destination.buffer, source.buffer, source.length);
    destination.length = source.length;
    return true;
}

void copyRepresentationIds(PRESDataRepresentationQosPolicy &d,
                           const PRESDataRepresentationQosPolicy &s) {
    d.length = s.length < 0 ? 0 : (s.length > 4 ? 4 : s.length);
    d.compressionIds = s.compressionIds;
    std::memcpy(d.ids, s.ids, sizeof(d.ids[0]) * static_cast<size_t>(d.length));
}

// What both forms copy alike in their first steps.
template <class S> bool copyHead(S *d, const S *s) {
    auto &dp = *d->parameter;
    const auto &sp = *s->parameter;
    d->guid = s->guid;
    d->participantGuid = s->participantGuid;
    if (sp.unicastLocator.policy.count > PRES_LOCATOR_LIST_MAX_COUNT) {
        return false;
    }
    dp.unicastLocator.isDerived = sp.unicastLocator.isDerived;
    (void)PRESLocatorQosPolicy_copy(&dp.unicastLocator.policy, &sp.unicastLocator.policy);
    return copyName(dp.topic, sp.topic) && copyName(dp.typeName, sp.typeName);
}

template <class S> bool copyData(S *d, const S *s) {
    auto &dp = *d->parameter;
    const auto &sp = *s->parameter;
    if (!copyBytes(dp.userDataQosPolicy, sp.userDataQosPolicy)) {
        return false;
    }
    copyRepresentationIds(dp.dataRepresentationQosPolicy, sp.dataRepresentationQosPolicy);
    return copyBytes(dp.groupDataQosPolicy, sp.groupDataQosPolicy) &&
           copyBytes(dp.topicDataQosPolicy, sp.topicDataQosPolicy) &&
           copyBytes(dp.partitionQosPolicy, sp.partitionQosPolicy);
}

template <class P> bool copyLists(P &dp, const P &sp) {
    return (sp.propertyQosPolicy.properties.length == 0 ||
            PRESPropertyQosPolicy_copy(&dp.propertyQosPolicy, &sp.propertyQosPolicy) != 0) &&
           (sp.dataTagQosPolicy.properties.length == 0 ||
            PRESDataTagQosPolicy_copy(&dp.dataTagQosPolicy, &sp.dataTagQosPolicy) != 0);
}

template <class P> bool copyDurability(P &dp, const P &sp) {
    if (PRESDurabilityQosPolicy_copy(&dp.durabilityQosPolicy,
                                     const_cast<PRESDurabilityQosPolicy *>(&sp.durabilityQosPolicy),
                                     0, 1) == 0) {
        return copyFailed("durabilityQosPolicy.");
    }
    return true;
}

// The policies both records have; fails with the durability copy.
template <class P> bool copySharedQos(P &dp, const P &sp) {
    dp.reliabilityQosPolicy = sp.reliabilityQosPolicy;
    dp.livelinessQosPolicy = sp.livelinessQosPolicy;
    if (!copyDurability(dp, sp)) {
        return false;
    }
    dp.ownershipQosPolicy = sp.ownershipQosPolicy;
    dp.presentationQosPolicy = sp.presentationQosPolicy;
    dp.destinationOrderQosPolicy = sp.destinationOrderQosPolicy;
    dp.deadlineQosPolicy = sp.deadlineQosPolicy;
    dp.latencyBudgetQosPolicy = sp.latencyBudgetQosPolicy;
    return true;
}

template <class P> void copySecurity(P &dp, const P &sp) {
    dp.securityProtectionInfo.bitmask = sp.securityProtectionInfo.bitmask;
    dp.securityProtectionInfo.pluginBitmask = sp.securityProtectionInfo.pluginBitmask;
    dp.moxSecurityAttributes = sp.moxSecurityAttributes;
    dp.securityAlgorithmInfo = sp.securityAlgorithmInfo;
}

// ---- compare ----

// The first difference decides; with report set it is logged with its
// label.
struct Compare {
    bool report;
    int result = 0;
    bool done() const { return result != 0; }
    Compare &by(int difference, const char *label) {
        if (result == 0 && difference != 0) {
            result = difference;
            if (report) {
                DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, label);
            }
        }
        return *this;
    }
    template <class T> Compare &value(T a, T b, const char *label) {
        return by(a < b ? -1 : (a > b ? 1 : 0), label);
    }
    Compare &time(const MOXNtpTime &a, const MOXNtpTime &b, const char *label) {
        return by(a.sec != b.sec ? (a.sec < b.sec ? -1 : 1)
                                 : (a.frac != b.frac ? (a.frac < b.frac ? -1 : 1) : 0),
                  label);
    }
    Compare &guid(const MIGRtpsGuid &a, const MIGRtpsGuid &b, const char *label) {
        const uint32_t wa[4] = {a.hostId, a.appId, a.instanceId, a.objectId};
        const uint32_t wb[4] = {b.hostId, b.appId, b.instanceId, b.objectId};
        for (int i = 0; i < 4 && result == 0; ++i) {
            value(wa[i], wb[i], label);
        }
        return *this;
    }
    Compare &text(const char *a, const char *b, const char *label) {
        const int d = std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
        return by(d < 0 ? -1 : (d > 0 ? 1 : 0), label);
    }
};

template <int N>
void compareLocatorArray(Compare &c, const MOXNetioLocator (&a)[N], const MOXNetioLocator (&b)[N],
                         int32_t count) {
    const int32_t n = count < 0 ? 0 : (count > N ? N : count);
    for (int32_t i = 0; i < n && !c.done(); ++i) {
        c.by(MOXNetioLocator_compare(&a[i], &b[i]), "unicastLocator.policy.locatorList[i]");
    }
}

template <class S> void compareHead(Compare &c, const S *l, const S *r) {
    c.guid(l->guid, r->guid, "guid")
        .guid(l->participantGuid, r->participantGuid, "participantGuid");
}

template <class P> void compareNames(Compare &c, const P &a, const P &b) {
    c.text(a.topic, b.topic, "topic").text(a.typeName, b.typeName, "typeName");
    c.by(PRESReliabilityQosPolicy_compare(&a.reliabilityQosPolicy, &b.reliabilityQosPolicy),
         "reliabilityQosPolicy");
}

template <class P> void compareCommonQos(Compare &c, const P &a, const P &b) {
    c.value(a.ownershipQosPolicy.kind, b.ownershipQosPolicy.kind, "ownershipQosPolicy.kind");
    c.value(a.presentationQosPolicy.accessScope, b.presentationQosPolicy.accessScope,
            "presentationQosPolicy.accessScope");
    c.value(a.presentationQosPolicy.coherentAccess, b.presentationQosPolicy.coherentAccess,
            "presentationQosPolicy.coherentAccess");
    c.value(a.presentationQosPolicy.orderedAccess, b.presentationQosPolicy.orderedAccess,
            "presentationQosPolicy.orderedAccess");
    c.value(a.destinationOrderQosPolicy.kind, b.destinationOrderQosPolicy.kind,
            "destinationOrderQosPolicy.kind");
    c.time(a.deadlineQosPolicy, b.deadlineQosPolicy, "deadlineQosPolicy.deadlinePeriod");
    c.time(a.latencyBudgetQosPolicy, b.latencyBudgetQosPolicy, "latencyBudgetQosPolicy.duration");
}

// The unset-left rule: a left virtual GUID of all zero stands for the left
// endpoint's GUID.
template <class S> void compareVirtualGuid(Compare &c, const S *l, const S *r) {
    const MIGRtpsGuid &a = l->parameter->virtualGuid;
    const MIGRtpsGuid &b = r->parameter->virtualGuid;
    c.guid(!sameGuid(a, b) && isZero(a) ? l->guid : a, b, "virtualGuid");
}

inline int compareTypeObjects(const MOXCdrTypeObject *a, const MOXCdrTypeObject *b) {
    if (a == nullptr && b == nullptr) {
        return 0;
    }
    if (a != nullptr && b != nullptr && MOXCdrTypeObject_equals_w_params(a, b, 1) != 0) {
        return 0;
    }
    return -1;
}

template <class P> void compareSecurity(Compare &c, const P &a, const P &b) {
    const PRESEndpointSecurity &x = a.securityProtectionInfo;
    const PRESEndpointSecurity &y = b.securityProtectionInfo;
    const uint32_t valid = PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID;
    if (((x.bitmask | y.bitmask) & valid) != 0 && x.bitmask != y.bitmask) {
        c.value(static_cast<int32_t>(x.bitmask), static_cast<int32_t>(y.bitmask),
                "securityProtectionInfo");
    } else if (((x.pluginBitmask | y.pluginBitmask) & valid) != 0 &&
               x.pluginBitmask != y.pluginBitmask) {
        c.value(static_cast<int32_t>(x.pluginBitmask), static_cast<int32_t>(y.pluginBitmask),
                "securityProtectionInfo");
    }
    c.value(a.moxSecurityAttributes, b.moxSecurityAttributes, "moxSecurityAttributes");
    c.by(PRESEndpointSecurityAlgorithmInfo_compare(&a.securityAlgorithmInfo,
                                                   &b.securityAlgorithmInfo),
         "securityAlgorithmInfo");
}

} // namespace

extern "C" {

int DISCBuiltinTopicPublicationDataPlugin_copy(void *, Pub *d, const Pub *s) {
    if (d->parameter == nullptr || s->parameter == nullptr || !copyHead(d, s)) {
        return 0;
    }
    PRESPsPublicationParameter &dp = *d->parameter;
    const PRESPsPublicationParameter &sp = *s->parameter;
    dp.expectsAck = sp.expectsAck;
    dp.sendQueueSize = sp.sendQueueSize;
    dp.strength = sp.strength;
    dp.persistence = sp.persistence;
    if (!copySharedQos(dp, sp)) {
        return 0;
    }
    dp.durabilityServiceQosPolicy = sp.durabilityServiceQosPolicy;
    dp.lifespanQosPolicy = sp.lifespanQosPolicy;
    if (!copyData(d, s)) {
        return 0;
    }
    dp.groupOid = sp.groupOid;
    if (!copyLists(dp, sp)) {
        return 0;
    }
    dp.maxSampleSerializedSize = sp.maxSampleSerializedSize;
    dp.serviceQosPolicy = sp.serviceQosPolicy;
    dp.virtualGuid = sp.virtualGuid;
    dp.groupVirtualGuid = sp.groupVirtualGuid;
    dp.protocolVersion = sp.protocolVersion;
    dp.vendorId = sp.vendorId;
    dp.productVersion = sp.productVersion;
    if (sp.locatorFilterQosProperty.length != 0 &&
        PRESLocatorFilterQosProperty_copy(&dp.locatorFilterQosProperty,
                                          &sp.locatorFilterQosProperty, nullptr) == 0) {
        return 0;
    }
    dp.disablePositiveAcks = sp.disablePositiveAcks;
    if (PRESEntityNameQosPolicy_copy(&dp.publicationName, &sp.publicationName) == 0) {
        return 0;
    }
    dp.topicQueryPublicationProperty = sp.topicQueryPublicationProperty;
    copySecurity(dp, sp);
    return 1;
}

int DISCBuiltinTopicSubscriptionDataPlugin_copy(void *, Sub *d, const Sub *s) {
    if (d->parameter == nullptr || s->parameter == nullptr ||
        s->parameter->multicastLocator.count > PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT ||
        !copyHead(d, s)) {
        return 0;
    }
    PRESPsSubscriptionParameter &dp = *d->parameter;
    const PRESPsSubscriptionParameter &sp = *s->parameter;
    dp.multicastLocator.count = sp.multicastLocator.count < 0 ? 0 : sp.multicastLocator.count;
    std::memcpy(dp.multicastLocator.locators, sp.multicastLocator.locators,
                sizeof(MOXNetioLocator) * static_cast<size_t>(dp.multicastLocator.count));
    dp.recvQueueSize = sp.recvQueueSize;
    dp.minimumSeparation = sp.minimumSeparation;
    if (!copySharedQos(dp, sp)) {
        return 0;
    }
    if (!copyData(d, s)) {
        return 0;
    }
    if (sp.contentFilterProperty.length != 0 &&
        DISCBuiltin_copyContentFilterProperty(&dp.contentFilterProperty,
                                              &sp.contentFilterProperty) == 0) {
        return 0;
    }
    dp.groupOid = sp.groupOid;
    if (!copyLists(dp, sp)) {
        return 0;
    }
    dp.serviceQosPolicy = sp.serviceQosPolicy;
    dp.virtualGuid = sp.virtualGuid;
    dp.protocolVersion = sp.protocolVersion;
    dp.vendorId = sp.vendorId;
    dp.productVersion = sp.productVersion;
    dp.expectsInlineQos = sp.expectsInlineQos;
    dp.disablePositiveAcks = sp.disablePositiveAcks;
    dp.expectsVirtualHB = sp.expectsVirtualHB;
    if (PRESEntityNameQosPolicy_copy(&dp.subscriptionName, &sp.subscriptionName) == 0) {
        return 0;
    }
    dp._propertyChangeEpoch = sp._propertyChangeEpoch;
    copySecurity(dp, sp);
    return 1;
}

int DISCBuiltinTopicPublicationDataPluginSupport_compare(const Pub *l, const Pub *r, int report) {
    Compare c{report != 0};
    compareHead(c, l, r);
    const PRESPsPublicationParameter &a = *l->parameter;
    const PRESPsPublicationParameter &b = *r->parameter;
    c.value(a.unicastLocator.policy.count, b.unicastLocator.policy.count,
            "unicastLocator.policy.count");
    compareLocatorArray(c, a.unicastLocator.policy.locators, b.unicastLocator.policy.locators,
                        a.unicastLocator.policy.count);
    compareNames(c, a, b);
    c.value(a.expectsAck, b.expectsAck, "expectsAck")
        .value(a.sendQueueSize, b.sendQueueSize, "sendQueueSize")
        .value(a.strength, b.strength, "strength")
        .time(a.persistence, b.persistence, "persistence");
    c.value(a.livelinessQosPolicy.kind, b.livelinessQosPolicy.kind, "livelinessQosPolicy.kind")
        .time(a.livelinessQosPolicy.leaseDuration, b.livelinessQosPolicy.leaseDuration,
              "livelinessQosPolicy.leaseDuration")
        .value(a.durabilityQosPolicy.kind, b.durabilityQosPolicy.kind, "durabilityQosPolicy.kind");
    const PRESDurabilityServiceQosPolicy &x = a.durabilityServiceQosPolicy;
    const PRESDurabilityServiceQosPolicy &y = b.durabilityServiceQosPolicy;
    c.time(x.serviceCleanupDelay, y.serviceCleanupDelay,
           "durabilityServiceQosPolicy.serviceCleanupDelay")
        .value(x.history.kind, y.history.kind, "durabilityServiceQosPolicy.history.kind")
        .value(x.history.depth, y.history.depth, "durabilityServiceQosPolicy.history.depth")
        .value(x.resourceLimits.sampleCount.maximal, y.resourceLimits.sampleCount.maximal,
               "durabilityServiceQosPolicy.resourceLimits.sampleCount.maximal")
        .value(x.resourceLimits.instanceCount.maximal, y.resourceLimits.instanceCount.maximal,
               "durabilityServiceQosPolicy.resourceLimits.instanceCount.maximal")
        .value(x.resourceLimits.maxSamplesPerInstance, y.resourceLimits.maxSamplesPerInstance,
               "durabilityServiceQosPolicy.resourceLimits.maxSamplesPerInstance");
    compareCommonQos(c, a, b);
    c.time(a.lifespanQosPolicy, b.lifespanQosPolicy, "lifespanQosPolicy.duration");
    c.by(PRESSequenceOctet_compare(&a.userDataQosPolicy, &b.userDataQosPolicy), "")
        .by(PRESDataRepresentationQosPolicy_compare(&a.dataRepresentationQosPolicy,
                                                    &b.dataRepresentationQosPolicy),
            "dataRepresentationQosPolicy")
        .by(PRESSequenceOctet_compare(&a.groupDataQosPolicy, &b.groupDataQosPolicy),
            "groupDataQosPolicy")
        .by(PRESSequenceOctet_compare(&a.topicDataQosPolicy, &b.topicDataQosPolicy),
            "topicDataQosPolicy")
        .by(PRESPartitionQosPolicy_compare(&a.partitionQosPolicy, &b.partitionQosPolicy),
            "partitionQosPolicy");
    c.value(a.groupOid, b.groupOid, "groupOid")
        .by(PRESPropertyQosPolicy_compare(&a.propertyQosPolicy, &b.propertyQosPolicy),
            "propertyQosPolicy")
        .by(PRESDataTagQosPolicy_compare(&a.dataTagQosPolicy, &b.dataTagQosPolicy),
            "dataTagQosPolicy")
        .value(a.maxSampleSerializedSize, b.maxSampleSerializedSize, "maxSampleSerializedSize")
        .value(a.serviceQosPolicy.kind, b.serviceQosPolicy.kind, "serviceQosPolicy");
    compareVirtualGuid(c, l, r);
    c.guid(a.groupVirtualGuid, b.groupVirtualGuid, "groupVirtualGuid")
        .value(a.protocolVersion, b.protocolVersion, "protocolVersion")
        .value(a.vendorId, b.vendorId, "vendorId")
        .by(PRESProductVersion_compare(&a.productVersion, &b.productVersion), "productVersion")
        .by(PRESLocatorFilterQosProperty_compare(&a.locatorFilterQosProperty,
                                                 &b.locatorFilterQosProperty),
            "locatorFilterQosProperty")
        .value(a.disablePositiveAcks, b.disablePositiveAcks, "disableAcks")
        .by(PRESEntityNameQosPolicy_compare(&a.publicationName, &b.publicationName),
            "publicationName")
        .by(DISCBuiltin_compareTopicQueryPublicationProperty(&a.topicQueryPublicationProperty,
                                                             &b.topicQueryPublicationProperty),
            "topicQueryPublicationProperty")
        .by(compareTypeObjects(a.typeObject, b.typeObject), "typeObject");
    compareSecurity(c, a, b);
    return c.result;
}

int DISCBuiltinTopicSubscriptionDataPluginSupport_compare(const Sub *l, const Sub *r, int report) {
    Compare c{report != 0};
    compareHead(c, l, r);
    const PRESPsSubscriptionParameter &a = *l->parameter;
    const PRESPsSubscriptionParameter &b = *r->parameter;
    c.by(PRESLocatorQosPolicy_compare(&a.unicastLocator.policy, &b.unicastLocator.policy),
         "unicastLocator.policy");
    PRESLocatorQosPolicy ma{};
    PRESLocatorQosPolicy mb{};
    ma.count = a.multicastLocator.count;
    mb.count = b.multicastLocator.count;
    std::memcpy(ma.locators, a.multicastLocator.locators, sizeof(a.multicastLocator.locators));
    std::memcpy(mb.locators, b.multicastLocator.locators, sizeof(b.multicastLocator.locators));
    c.by(PRESLocatorQosPolicy_compare(&ma, &mb), "multicastLocator");
    compareNames(c, a, b);
    c.value(a.recvQueueSize, b.recvQueueSize, "recvQueueSize")
        .time(a.minimumSeparation, b.minimumSeparation, "minimumSeparation")
        .value(a.livelinessQosPolicy.kind, b.livelinessQosPolicy.kind, "livelinessQosPolicy.kind")
        .time(a.livelinessQosPolicy.leaseDuration, b.livelinessQosPolicy.leaseDuration,
              "livelinessQosPolicy.leaseDuration")
        .value(a.durabilityQosPolicy.kind, b.durabilityQosPolicy.kind, "durabilityQosPolicy.kind")
        .value(a.durabilityQosPolicy.directCommunication, b.durabilityQosPolicy.directCommunication,
               "durabilityQosPolicy.directCommunication");
    compareCommonQos(c, a, b);
    c.by(PRESSequenceOctet_compare(&a.userDataQosPolicy, &b.userDataQosPolicy), "userDataQosPolicy")
        .by(PRESDataRepresentationQosPolicy_compare(&a.dataRepresentationQosPolicy,
                                                    &b.dataRepresentationQosPolicy),
            "dataRepresentationQosPolicy")
        .by(PRESSequenceOctet_compare(&a.groupDataQosPolicy, &b.groupDataQosPolicy),
            "groupDataQosPolicy")
        .by(PRESSequenceOctet_compare(&a.topicDataQosPolicy, &b.topicDataQosPolicy),
            "topicDataQosPolicy")
        .by(DISCBuiltin_compareContentFilterProperty(&a.contentFilterProperty,
                                                     &b.contentFilterProperty),
            "contentFilterProperty")
        .value(a.groupOid, b.groupOid, "")
        .by(PRESPropertyQosPolicy_compare(&a.propertyQosPolicy, &b.propertyQosPolicy),
            "propertyQosPolicy")
        .by(PRESDataTagQosPolicy_compare(&a.dataTagQosPolicy, &b.dataTagQosPolicy),
            "dataTagQosPolicy")
        .value(a.serviceQosPolicy.kind, b.serviceQosPolicy.kind, "serviceQosPolicy");
    compareVirtualGuid(c, l, r);
    c.value(a.protocolVersion, b.protocolVersion, "protocolVersion")
        .value(a.vendorId, b.vendorId, "vendorId")
        .by(PRESProductVersion_compare(&a.productVersion, &b.productVersion), "productVersion")
        .value(a.expectsInlineQos, b.expectsInlineQos, "expectsInlineQos")
        .value(a.disablePositiveAcks, b.disablePositiveAcks, "disableAcks")
        .value(a.expectsVirtualHB, b.expectsVirtualHB, "expectsVirtualHB")
        .by(PRESEntityNameQosPolicy_compare(&a.subscriptionName, &b.subscriptionName),
            "subscriptionName")
        .by(DISCBuiltin_compareTypeConsistencyEnforcementQosPolicy(&a.typeConsistency,
                                                                   &b.typeConsistency),
            "typeConsistency")
        .by(compareTypeObjects(a.typeObject, b.typeObject), "typeObject")
        .value(a._propertyChangeEpoch, b._propertyChangeEpoch, "_propertyChangeEpoch");
    compareSecurity(c, a, b);
    return c.result;
}

} // extern "C"
