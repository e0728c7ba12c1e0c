// Copy and compare of the participant forms' own fields, and of the full
// form as a whole.
#include <cstring>

#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinPooled.h"
#include "log/DiscLog.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participantUtility.h"

namespace {

using Sample = DISCBuiltinTopicParticipantData;

constexpr size_t kClassIdMaxBytes = 256;

void copyFailed(const char *text) {
    DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s", text);
}

int compareDuration(const MOXNtpTime &a, const MOXNtpTime &b) {
    if (a.sec != b.sec) {
        return a.sec < b.sec ? -1 : 1;
    }
    if (a.frac != b.frac) {
        return a.frac < b.frac ? -1 : 1;
    }
    return 0;
}

template <int N> PRESLocatorQosPolicy asList(const MOXNetioLocator (&locators)[N], int32_t count) {
    PRESLocatorQosPolicy list{};
    list.count = count;
    std::memcpy(list.locators, locators, sizeof(locators));
    return list;
}

int compareProtection(const PRESParticipantSecurityProtectionInfo &a,
                      const PRESParticipantSecurityProtectionInfo &b) {
    constexpr uint32_t kValid = 0x80000000u;
    if (((a.bitmask | b.bitmask) & kValid) != 0 && a.bitmask != b.bitmask) {
        return a.bitmask < b.bitmask ? -1 : 1;
    }
    if (((a.pluginBitmask | b.pluginBitmask) & kValid) != 0 && a.pluginBitmask != b.pluginBitmask) {
        return a.pluginBitmask < b.pluginBitmask ? -1 : 1;
    }
    return 0;
}

} // namespace

extern "C" {

int DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compareBootstrapOnly(const Sample *a,
                                                                               const Sample *b) {
    const PRESParticipantParameter &l = *a->parameter;
    const PRESParticipantParameter &r = *b->parameter;
    if (l.domainId != r.domainId) {
        return l.domainId - r.domainId;
    }
    int result = std::strcmp(l.domainTag != nullptr ? l.domainTag : "",
                             r.domainTag != nullptr ? r.domainTag : "");
    if (result == 0) {
        result = PRESProductVersion_compare(&l.productVersion, &r.productVersion);
    }
    if (result == 0) {
        result = compareDuration(l.leaseDuration, r.leaseDuration);
    }
    if (result == 0) {
        result = DISCBuiltin_compareTransportInfoSeq(&l.transportInfoSeq, &r.transportInfoSeq);
    }
    if (result == 0) {
        result = DISCBuiltin_compareServiceQosPolicy(&l.serviceQosPolicy, &r.serviceQosPolicy);
    }
    if (result == 0) {
        result = compareProtection(l.participantSecurityProtectionInfo,
                                   r.participantSecurityProtectionInfo);
    }
    if (result == 0) {
        result = PRESParticipantSecurityTokens_compare(&l.participantSecurityTokens,
                                                       &r.participantSecurityTokens);
    }
    if (result == 0) {
        result = PRESParticipantSecurityAlgorithmInfo_compare(&l.participantSecurityAlgorithmInfo,
                                                              &r.participantSecurityAlgorithmInfo);
    }
    return result;
}

int DISCBuiltinTopicParticipantConfigDataPluginSupport_compareConfigOnly(const Sample *a,
                                                                         const Sample *b,
                                                                         int withUnicast) {
    const PRESParticipantParameter &l = *a->parameter;
    const PRESParticipantParameter &r = *b->parameter;
    int result = PRESEntityNameQosPolicy_compare(&l.participantName, &r.participantName);
    if (result == 0) {
        result = PRESPropertyQosPolicy_compare(&l.propertyQosPolicy, &r.propertyQosPolicy);
    }
    if (result == 0 && withUnicast != 0) {
        result = PRESLocatorQosPolicy_compare(&l.defaultUnicastLocator, &r.defaultUnicastLocator);
    }
    if (result == 0) {
        const PRESLocatorQosPolicy left =
            asList(l.defaultMulticastLocator.locators, l.defaultMulticastLocator.count);
        const PRESLocatorQosPolicy right =
            asList(r.defaultMulticastLocator.locators, r.defaultMulticastLocator.count);
        result = PRESLocatorQosPolicy_compare(&left, &right);
    }
    if (result == 0) {
        result = static_cast<int32_t>(l.builtinEndpointMask - r.builtinEndpointMask);
    }
    if (result == 0) {
        result = static_cast<int32_t>(l.builtinEndpointQosMask - r.builtinEndpointQosMask);
    }
    if (result == 0) {
        result = compareDuration(l.reachabilityLeaseDuration, r.reachabilityLeaseDuration);
    }
    if (result == 0) {
        result = DISCBuiltin_compareUserDataQosPolicy(&l.userDataQosPolicy, &r.userDataQosPolicy);
    }
    return result;
}

int DISCBuiltinTopicParticipantDataPluginSupport_compareEx(const Sample *a, const Sample *b,
                                                           int withUnicast) {
    const PRESParticipantParameter &l = *a->parameter;
    const PRESParticipantParameter &r = *b->parameter;
    if (l.domainId != r.domainId) {
        return l.domainId - r.domainId;
    }
    if (l.protocolVersion != r.protocolVersion) {
        return static_cast<int>(l.protocolVersion) - static_cast<int>(r.protocolVersion);
    }
    if (l.vendorId != r.vendorId) {
        return static_cast<int>(l.vendorId) - static_cast<int>(r.vendorId);
    }
    int result =
        DISCBuiltinTopicParticipantConfigDataPluginSupport_compareConfigOnly(a, b, withUnicast);
    if (result == 0) {
        result = DISCBuiltinTopicParticipantBootstrapDataPluginSupport_compareBootstrapOnly(a, b);
    }
    if (result == 0) {
        result = DISCBuiltinTopicParticipantCommonDataPluginSupport_compare(a, b, withUnicast);
    }
    return result;
}

int DISCBuiltinTopicParticipantDataPluginSupport_compare(const Sample *a, const Sample *b) {
    return DISCBuiltinTopicParticipantDataPluginSupport_compareEx(a, b, 1);
}

int DISCBuiltinTopicParticipantDataPluginSupport_compare_without_locators(const Sample *a,
                                                                          const Sample *b) {
    return DISCBuiltinTopicParticipantDataPluginSupport_compareEx(a, b, 0);
}

int DISCBuiltinTopicParticipantBootstrapDataPlugin_copyBootstrapOnly(Sample *destination,
                                                                     const Sample *source) {
    PRESParticipantParameter &d = *destination->parameter;
    const PRESParticipantParameter &s = *source->parameter;
    d.domainId = s.domainId;
    d.domainTag = nullptr;
    if (s.domainTag != nullptr && s.domainTag[0] != '\0') {
        d.domainTag = PRESPropertyQosPolicy_copyDomainTag(&d.propertyQosPolicy, s.domainTag);
    }
    if (DISCBuiltin_copyProductVersion(&d.productVersion, &s.productVersion) == 0) {
        copyFailed("product version.");
        return 0;
    }
    d.leaseDuration = s.leaseDuration;
    if (s.transportInfoSeq.length != 0) {
        if (d.transportInfoSeq.buffer == nullptr || s.transportInfoSeq.buffer == nullptr ||
            d.transportInfoSeq.maximum < s.transportInfoSeq.length) {
            copyFailed("Transport info sequence.");
            return 0;
        }
        std::memcpy(d.transportInfoSeq.buffer, s.transportInfoSeq.buffer,
                    s.transportInfoSeq.length * sizeof(*s.transportInfoSeq.buffer));
    }
    d.transportInfoSeq.length = s.transportInfoSeq.length;
    if (DISCBuiltin_copyServiceQosPolicy(&d.serviceQosPolicy, &s.serviceQosPolicy) == 0) {
        copyFailed("Service qos policy.");
        return 0;
    }
    d.participantSecurityProtectionInfo = s.participantSecurityProtectionInfo;
    char *to = d.participantSecurityTokens.identityToken.classId;
    const char *from = s.participantSecurityTokens.identityToken.classId;
    if (to != nullptr && from != nullptr) {
        const size_t bytes = std::strlen(from) + 1;
        if (bytes > kClassIdMaxBytes) {
            copyFailed("identity token.");
            return 0;
        }
        std::memcpy(to, from, bytes);
    }
    d.participantSecurityAlgorithmInfo = s.participantSecurityAlgorithmInfo;
    return 1;
}

int DISCBuiltinTopicParticipantConfigDataPlugin_copyConfigOnly(Sample *destination,
                                                               const Sample *source) {
    PRESParticipantParameter &d = *destination->parameter;
    const PRESParticipantParameter &s = *source->parameter;
    if ((s.participantName.name != nullptr || s.participantName.roleName != nullptr ||
         d.participantName.name != nullptr || d.participantName.roleName != nullptr) &&
        PRESEntityNameQosPolicy_copy(&d.participantName, &s.participantName) == 0) {
        copyFailed("Participant name.");
        return 0;
    }
    if (d.propertyQosPolicy.properties.maximum < s.propertyQosPolicy.properties.length) {
        return 0;
    }
    if (s.propertyQosPolicy.properties.length != 0 &&
        PRESPropertyQosPolicy_copy(&d.propertyQosPolicy, &s.propertyQosPolicy) == 0) {
        copyFailed("Property List.");
        return 0;
    }
    const int32_t multicast = s.defaultMulticastLocator.count;
    if (multicast < 0 || multicast > PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                            "Default multicast locator. The number of locators (%u) is greater "
                            "than the max allowed (%u).",
                            static_cast<unsigned>(multicast),
                            static_cast<unsigned>(PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT));
        return 0;
    }
    d.defaultMulticastLocator = s.defaultMulticastLocator;
    d.builtinEndpointMask = s.builtinEndpointMask;
    d.builtinEndpointQosMask = s.builtinEndpointQosMask;
    d.reachabilityLeaseDuration = s.reachabilityLeaseDuration;
    const PRESSequenceOctet &from = s.userDataQosPolicy;
    PRESSequenceOctet &to = d.userDataQosPolicy;
    if (to.maximum < from.length) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                            "User data. The maximum sequence size (%u) is smaller than the length "
                            "to be copied (%u).",
                            to.maximum, from.length);
        return 0;
    }
    if (from.length != 0) {
        if (to.buffer == nullptr || from.buffer == nullptr) {
            copyFailed("User data.");
            return 0;
        }
        std::memcpy(to.buffer, from.buffer, from.length);
    }
    to.length = from.length;
    return 1;
}

int DISCBuiltinTopicParticipantDataPlugin_copy(void *, Sample *destination, const Sample *source) {
    if (destination->parameter == nullptr || source->parameter == nullptr) {
        copyFailed("Protocol version.");
        copyFailed("Protocol and vendor id.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantCommonDataPlugin_copy(destination, source, 1) == 0) {
        copyFailed("Common fields.");
        return 0;
    }
    if (DISCBuiltinTopicParticipantConfigDataPlugin_copyConfigOnly(destination, source) == 0) {
        copyFailed("Config fields.");
        return 0;
    }
    destination->parameter->protocolVersion = source->parameter->protocolVersion;
    destination->parameter->vendorId = source->parameter->vendorId;
    if (DISCBuiltinTopicParticipantBootstrapDataPlugin_copyBootstrapOnly(destination, source) ==
        0) {
        copyFailed("Bootstrap fields.");
        return 0;
    }
    return 1;
}

} // extern "C"
