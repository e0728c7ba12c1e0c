// The remote participant record: which parts may change after the first
// announcement, the copies of announced data into the record and back, the
// readers of its name, the partition match, and the finalizers that give
// back what the record owns.
#include <algorithm>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_time.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psService.h"
#include "pres/pres_qos.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_string.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kDomainTagProperty = "dds.domain_participant.domain_tag";
constexpr uint32_t kMaskValid = 0x80000000u;
constexpr uint32_t kVendorMaskDefaultUnicast = 0x40;

template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compareTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    if (const int r = threeWay(a.sec, b.sec); r != 0) {
        return r;
    }
    return threeWay(a.frac, b.frac);
}

// A protection mask takes part only when one side marks it valid.
int compareMask(uint32_t stored, uint32_t announced) {
    if ((stored & kMaskValid) == 0 && (announced & kMaskValid) == 0) {
        return 0;
    }
    return threeWay(stored, announced);
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

// The record's property list as a policy over its pool buffer.
PRESPropertyQosPolicy &properties(PRESRemoteParticipantRW *rw) {
    return rw->propertyQosPolicy;
}

void warnClamped(const char *what, const uint32_t *prefix, int64_t announced, int64_t capacity) {
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                     "All %lld %s of remote %s (GUID: 0x%08X,0x%08X,0x%08X): the record holds "
                     "%lld.",
                     static_cast<long long>(announced), what, "DP", prefix[0], prefix[1], prefix[2],
                     static_cast<long long>(capacity));
}

// Copies a locator list into a record list of capacity N, clamping a count
// outside 0..N with one warning; every slot is written.
template <typename To, typename From, int N>
void copyLocators(To *to, const From &from, const char *what, const uint32_t *prefix) {
    int32_t count = from.count;
    if (count < 0 || count > N) {
        warnClamped(what, prefix, count, N);
        count = std::clamp(count, 0, N);
    }
    to->count = count;
    constexpr int kFromCapacity =
        static_cast<int>(sizeof(from.locators) / sizeof(from.locators[0]));
    for (int i = 0; i < N; ++i) {
        to->locators[i] = i < kFromCapacity ? from.locators[i] : MOXNetioLocator{};
    }
}

// The user data: a buffer only while the data is non-empty; data longer
// than the buffer keeps the field as it was.
bool copyUserData(PRESParticipant *me, PRESRemoteParticipantRW *rw,
                  const PRESSequenceOctet &announced, const uint32_t *prefix) {
    if (announced.length == 0) {
        if (rw->userDataQosPolicy.buffer != nullptr) {
            PRESParticipant_returnBufferFromSequenceOctet(&rw->userDataQosPolicy, me->userDataPool);
            rw->userDataQosPolicy = PRESSequenceOctet{};
        }
        return true;
    }
    const int64_t limit = me->property.participantUserDataMax;
    if (announced.buffer == nullptr || static_cast<int64_t>(announced.length) > limit) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                         "User data of remote %s (GUID: 0x%08X,0x%08X,0x%08X): %u bytes, the "
                         "limit is %lld.",
                         "DP", prefix[0], prefix[1], prefix[2], announced.length,
                         static_cast<long long>(limit));
        return true;
    }
    if (rw->userDataQosPolicy.buffer == nullptr &&
        !PRESParticipant_getBufferForSequenceOctet(&rw->userDataQosPolicy, me->userDataPool)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, kRemoteTable);
        return false;
    }
    return PRESSequenceOctet_copy(&rw->userDataQosPolicy, &announced) != 0;
}

bool holdsProperty(const PRESPropertyQosPolicy &policy, const char *name) {
    return PRESSequenceProperty_getValue(&policy.properties, name) != nullptr;
}

// The announced properties, at most the record's count, and the domain tag
// as a property.
bool copyProperties(PRESParticipant *me, PRESRemoteParticipantRW *rw,
                    const PRESParticipantParameter &parameter, const uint32_t *prefix) {
    const PRESPropertyQosPolicy &announced = parameter.propertyQosPolicy;
    const bool hasProperties = announced.properties.length > 0;
    const bool hasTag = parameter.domainTag != nullptr;
    PRESPropertyQosPolicy &held = properties(rw);
    if (!hasProperties && !hasTag) {
        if (held.properties.properties != nullptr &&
            !PRESParticipant_returnPropertyQosBuffer(me->propertyListPool, &held)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "property");
            return false;
        }
        return true;
    }
    if (held.properties.properties == nullptr &&
        !PRESParticipant_getBufferForSequenceProperty(
            me->property.participantPropertyListMaxLength,
            std::max(me->property.participantPropertyStringMaxLength, 0), &held,
            me->propertyListPool)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "property");
        return false;
    }
    if (hasProperties) {
        if (announced.properties.length > held.properties.maximum) {
            warnClamped("properties", prefix, announced.properties.length, held.properties.maximum);
        }
        held.properties.length = 0;
        held.stringLength = 0;
        if (!PRESPropertyQosPolicy_copyAtMostMaximum(&held, &announced)) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "resources to store all the properties");
        }
    }
    if (hasTag && (hasProperties || !holdsProperty(held, kDomainTagProperty)) &&
        !PRESPropertyQosPolicy_addStringProperty(&held, kDomainTagProperty, parameter.domainTag)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                  "Domain tag ('%s') to property list.", parameter.domainTag);
        return false;
    }
    return true;
}

// The record of a prefix, copied out; false when there is none (or the
// table cannot be read, logged).
struct FoundRecord {
    bool found = false;
    bool failed = false;
};

FoundRecord readRecord(PRESParticipant *me, const uint32_t *prefix, PRESRemoteParticipantRW *out,
                       REDAWorker *worker) {
    TableCursor cursor(me->cursors.remoteParticipant[0], kRemoteTable, worker);
    if (!cursor) {
        return {false, true};
    }
    const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
    if (!cursor.gotoKey(&key)) {
        return {};
    }
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, out, sizeof(*out), 0, 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kRemoteTable);
        return {false, true};
    }
    return {true, false};
}

int copyName(const char *name, char *buffer, uint32_t *length, bool forLogMessage) {
    const size_t size = name != nullptr ? std::strlen(name) : 0;
    if (buffer == nullptr) {
        *length = name != nullptr ? static_cast<uint32_t>(size + 1) : 0;
        return PRES_RETURN_OK;
    }
    if (*length == 0) {
        return name == nullptr ? PRES_RETURN_OK : PRES_RETURN_BAD_PARAMETER;
    }
    const size_t copied = std::min<size_t>(size, *length - 1);
    if (copied > 0) {
        std::memcpy(buffer, name, copied);
    }
    buffer[copied] = '\0';
    if (copied == size) {
        return PRES_RETURN_OK;
    }
    if (forLogMessage) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ANY_s,
                      "remote participant name truncated in log message");
        return PRES_RETURN_OK;
    }
    *length = static_cast<uint32_t>(size + 1);
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                              "Remote participant name");
    return PRES_RETURN_BAD_PARAMETER;
}

void printTime(const MOXNtpTime &time, const char *label, int indent) {
    REDAString_printIndent(indent);
    PRESParticipantPrint_bare("%s = (%lld, %u)\n", label, static_cast<long long>(time.sec),
                              time.frac);
}

// The announced identity token as the security channel's sample holds it,
// read through the forwarder that made the sample (the sample's layout is
// the forwarder's). The holder points into the sample. A forwarder that
// gives no token leaves only the mark that one was announced.
PRESDataHolder heldIdentityToken(PRESParticipant *participant, const void *sample,
                                 REDAWorker *worker) {
    PRESDataHolder token{};
    token.classId = const_cast<char *>("");
    auto *channel = participant != nullptr
                        ? static_cast<PRESSecurityChannel *>(participant->securityChannel)
                        : nullptr;
    const PRESPsServiceBuiltinChannelForwarder *f =
        channel != nullptr ? channel->forwarder : nullptr;
    if (f == nullptr || f->TransformSampleToPres == nullptr) {
        return token;
    }
    PRESParticipantGenericMessage message{};
    if (f->TransformSampleToPres(PRES_SECURITY_CHANNEL_TYPE_NAME, -1, 0, &message, sample,
                                 channel) == 0) {
        return token;
    }
    if (message.messageData != nullptr) {
        token = *static_cast<const PRESDataHolder *>(message.messageData);
    }
    if (f->ReturnPresSampleLoan != nullptr) {
        f->ReturnPresSampleLoan(PRES_SECURITY_CHANNEL_TYPE_NAME, -1, channel, &message, worker);
    }
    return token;
}

} // namespace

extern "C" {

int PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(
    const void *area, const struct PRESParticipantParameter *parameter) {
    const auto &rw = *static_cast<const PRESRemoteParticipantRW *>(area);
    const PRESParticipantParameter &p = *parameter;
    if (const int r = threeWay(rw.protocolVersion, p.protocolVersion); r != 0) {
        return r;
    }
    if (const int r = threeWay(rw.vendorId, p.vendorId); r != 0) {
        return r;
    }
    if (const int r = compareTime(rw.leaseDuration, p.leaseDuration); r != 0) {
        return r;
    }
    if (const int r = sign(PRESProductVersion_compare(&rw.productVersion, &p.productVersion));
        r != 0) {
        return r;
    }
    if (const int r = threeWay(rw.domainId, p.domainId); r != 0) {
        return r;
    }
    if (const int r = sign(PRESTransportInfoSeq_compare(&rw.transportInfoSeq, &p.transportInfoSeq));
        r != 0) {
        return r;
    }
    if (const int r = threeWay(rw.serviceKind, static_cast<uint32_t>(p.serviceQosPolicy.kind));
        r != 0) {
        return r;
    }
    if (const int r =
            compareMask(rw.securityProtectionInfo[0], p.participantSecurityProtectionInfo.bitmask);
        r != 0) {
        return r;
    }
    if (const int r = compareMask(rw.securityProtectionInfo[1],
                                  p.participantSecurityProtectionInfo.pluginBitmask);
        r != 0) {
        return r;
    }
    PRESParticipantSecurityAlgorithmInfo algorithm{};
    static_assert(sizeof(algorithm) == sizeof(rw.securityAlgorithmInfo));
    std::memcpy(&algorithm, rw.securityAlgorithmInfo, sizeof(algorithm));
    if (const int r = sign(PRESParticipantSecurityAlgorithmInfo_compare(
            &algorithm, &p.participantSecurityAlgorithmInfo));
        r != 0) {
        return r;
    }
    const PRESParticipantSecurityVendorProtectionInfo vendor{rw.securityVendorProtectionInfo[0],
                                                             rw.securityVendorProtectionInfo[1]};
    return sign(PRESParticipantSecurityVendorProtectionInfo_compare(
        &vendor, &p.vendorSecurityProtectionInfo));
}

int PRESParticipant_compareRemoteParticipantImmutableNonBootstrapRwWithProperty(
    const void *area, const struct PRESParticipantParameter *parameter) {
    const auto &rw = *static_cast<const PRESRemoteParticipantRW *>(area);
    if (const int r = threeWay(rw.builtinEndpointMask, parameter->builtinEndpointMask); r != 0) {
        return r;
    }
    if (const int r = threeWay(rw.builtinEndpointQosMask, parameter->builtinEndpointQosMask);
        r != 0) {
        return r;
    }
    if (const int r =
            sign(PRESEntityNameQosPolicy_compare(&rw.participantName, &parameter->participantName));
        r != 0) {
        return r;
    }
    return compareTime(rw.reachabilityLeaseDuration, parameter->reachabilityLeaseDuration);
}

int PRESParticipant_copyMutableRemoteParticipantBootstrapPropertyToRW(
    struct PRESParticipant *participant, void *area,
    const struct PRESParticipantParameter *parameter, const uint32_t *prefix,
    struct REDAWorker *worker) {
    auto *rw = static_cast<PRESRemoteParticipantRW *>(area);
    // The stored locators change: the checks made on the old ones no longer
    // hold (the configuration step notes them again).
    rw->ignoreCheckStamp = 0;
    rw->transportCheckStamp = 0;
    PRESSequenceString partition = partitionText(parameter->partitionQosPolicy);
    if (!PRESQosTable_copyPartitionFromProperty(participant, &rw->partitionReference, &partition,
                                                worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "partition");
        return 0;
    }
    copyLocators<PRESLocatorQosPolicy, PRESLocatorQosPolicy, PRES_LOCATOR_LIST_MAX_COUNT>(
        &rw->metatrafficUnicastLocator, parameter->metatrafficUnicastLocator,
        "metatraffic unicast locators", prefix);
    if ((parameter->vendorBuiltinEndpointMask & kVendorMaskDefaultUnicast) != 0) {
        copyLocators<PRESLocatorQosPolicy, PRESLocatorQosPolicy, PRES_LOCATOR_LIST_MAX_COUNT>(
            &rw->defaultUnicastLocator, parameter->defaultUnicastLocator,
            "default unicast locators", prefix);
    }
    copyLocators<PRESMulticastLocatorQosPolicy, PRESMulticastLocatorQosPolicy,
                 PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT>(&rw->metatrafficMulticastLocator,
                                                        parameter->metatrafficMulticastLocator,
                                                        "metatraffic multicast locators", prefix);
    rw->vendorBuiltinEndpointMask = parameter->vendorBuiltinEndpointMask;
    return 1;
}

int PRESParticipant_copyMutableRemoteParticipantConfigPropertyToRW(
    struct PRESParticipant *participant, void *area,
    const struct PRESParticipantParameter *parameter, const uint32_t *prefix) {
    auto *rw = static_cast<PRESRemoteParticipantRW *>(area);
    rw->ignoreCheckStamp = 0;
    rw->transportCheckStamp = 0;
    if (!copyUserData(participant, rw, parameter->userDataQosPolicy, prefix) ||
        !copyProperties(participant, rw, *parameter, prefix)) {
        return 0;
    }
    copyLocators<PRESLocatorQosPolicy, PRESLocatorQosPolicy, PRES_LOCATOR_LIST_MAX_COUNT>(
        &rw->defaultUnicastLocator, parameter->defaultUnicastLocator, "default unicast locators",
        prefix);
    copyLocators<PRESMulticastLocatorQosPolicy, PRESMulticastLocatorQosPolicy,
                 PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT>(&rw->defaultMulticastLocator,
                                                        parameter->defaultMulticastLocator,
                                                        "default multicast locators", prefix);
    return 1;
}

int PRESParticipant_copyMutableRemoteParticipantPropertyToRW(
    struct PRESParticipant *participant, void *area,
    const struct PRESParticipantParameter *parameter, const uint32_t *prefix,
    struct REDAWorker *worker) {
    if (!PRESParticipant_copyMutableRemoteParticipantBootstrapPropertyToRW(
            participant, area, parameter, prefix, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "bootstrap property to RW");
        return 0;
    }
    if (!PRESParticipant_copyMutableRemoteParticipantConfigPropertyToRW(participant, area,
                                                                        parameter, prefix)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "config property to RW");
        return 0;
    }
    return 1;
}

int PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
    struct PRESParticipant *participant, struct PRESParticipantParameter *parameter,
    const void *area, int byReference, struct REDAWorker *worker) {
    const auto &rw = *static_cast<const PRESRemoteParticipantRW *>(area);
    parameter->protocolVersion = rw.protocolVersion;
    parameter->vendorId = rw.vendorId;
    parameter->leaseDuration = rw.leaseDuration;
    parameter->productVersion = rw.productVersion;
    parameter->domainId = rw.domainId;
    if (byReference) {
        if (isSet(rw.domainTag)) {
            const char *tag = PRESParticipant_getStringFromStringWeakReference(
                participant, &rw.domainTag, worker);
            if (tag == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                          "Domain tag from valid weak reference.");
                return 0;
            }
            parameter->domainTag = tag;
        }
        parameter->transportInfoSeq = rw.transportInfoSeq;
    } else if (parameter->transportInfoSeq.buffer != nullptr) {
        const uint32_t count =
            std::min(rw.transportInfoSeq.length, parameter->transportInfoSeq.maximum);
        if (count < rw.transportInfoSeq.length) {
            PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, kRemoteTable);
            return 0;
        }
        if (count > 0) {
            std::memcpy(parameter->transportInfoSeq.buffer, rw.transportInfoSeq.buffer,
                        count * sizeof(*rw.transportInfoSeq.buffer));
        }
        parameter->transportInfoSeq.length = count;
    }
    PRESDataHolder &token = parameter->participantSecurityTokens.identityToken;
    if (byReference) {
        token = rw.identityTokenSample != nullptr
                    ? heldIdentityToken(participant, rw.identityTokenSample, worker)
                    : PRESDataHolder{};
    } else {
        // A copy only tells whether a token was announced.
        token.classId = rw.identityTokenSample != nullptr ? const_cast<char *>("") : nullptr;
        token.properties.length = 0;
        token.binaryProperties.length = 0;
    }
    parameter->serviceQosPolicy.kind = rw.serviceKind;
    parameter->participantSecurityProtectionInfo = {rw.securityProtectionInfo[0],
                                                    rw.securityProtectionInfo[1]};
    std::memcpy(&parameter->participantSecurityAlgorithmInfo, rw.securityAlgorithmInfo,
                sizeof(rw.securityAlgorithmInfo));
    parameter->vendorSecurityProtectionInfo = {rw.securityVendorProtectionInfo[0],
                                               rw.securityVendorProtectionInfo[1]};
    return 1;
}

int PRESParticipant_copyRemoteParticipantPropertyFromRw(struct PRESParticipant *participant,
                                                        struct PRESParticipantParameter *parameter,
                                                        const void *area, int byReference,
                                                        int withPartition,
                                                        struct REDAWorker *worker) {
    const auto &rw = *static_cast<const PRESRemoteParticipantRW *>(area);
    if (!PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
            participant, parameter, area, byReference, worker)) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
            "participant immutable bootstrap read-write area to remote participant property.");
        return 0;
    }
    const auto failed = [](const char *step, const char *part) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s", step);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s", part);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "participant read-write area to remote participant property.");
        return 0;
    };
    parameter->builtinEndpointMask = rw.builtinEndpointMask;
    parameter->builtinEndpointQosMask = rw.builtinEndpointQosMask;
    parameter->reachabilityLeaseDuration = rw.reachabilityLeaseDuration;
    parameter->defaultMulticastLocator = rw.defaultMulticastLocator;
    if (byReference) {
        parameter->userDataQosPolicy = rw.userDataQosPolicy;
        parameter->propertyQosPolicy = rw.propertyQosPolicy;
        parameter->participantName = rw.participantName;
    } else {
        if (parameter->userDataQosPolicy.buffer != nullptr &&
            !PRESSequenceOctet_copy(&parameter->userDataQosPolicy, &rw.userDataQosPolicy)) {
            return failed("copy user data", "remote participant rw config field to property");
        }
        if (parameter->propertyQosPolicy.properties.properties != nullptr &&
            !PRESPropertyQosPolicy_copy(&parameter->propertyQosPolicy, &rw.propertyQosPolicy)) {
            return failed("copy property", "remote participant rw config field to property");
        }
        if ((parameter->participantName.name != nullptr ||
             parameter->participantName.roleName != nullptr) &&
            !PRESEntityNameQosPolicy_copy(&parameter->participantName, &rw.participantName)) {
            return failed("copy participant name",
                          "remote participant rw config field to property");
        }
    }
    if (withPartition && !copyPartitionToPolicy(participant, &parameter->partitionQosPolicy,
                                                &rw.partitionReference, worker)) {
        return failed("copy partition from table",
                      "remote participant rw bootstrap field to property");
    }
    parameter->vendorBuiltinEndpointMask = rw.vendorBuiltinEndpointMask;
    parameter->defaultUnicastLocator = rw.defaultUnicastLocator;
    parameter->metatrafficUnicastLocator = rw.metatrafficUnicastLocator;
    parameter->metatrafficMulticastLocator = rw.metatrafficMulticastLocator;
    return 1;
}

int PRESParticipant_hasMatchingPartition(struct PRESParticipant *participant,
                                         const uint32_t *remotePrefix,
                                         const struct PRESPartitionQosPolicy *remotePartitions,
                                         struct REDAWorker *worker) {
    char local[256] = {};
    PRESSequenceString text{static_cast<int32_t>(sizeof(local)), 0, local};
    if (isSet(participant->partitionWR) &&
        !PRESQosTable_copyPartitionString(participant, &text, &participant->partitionWR, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Participant partition from QoS table");
        return 0;
    }
    const PRESPartitionQosPolicy localPolicy = partitionPolicy(text);
    if (PRESPartitionQosPolicy_hasMatchingElement(remotePartitions, &localPolicy, ',',
                                                  participant->property.allowNoPartition,
                                                  participant->property.defaultPartitionMatchAll)) {
        return 1;
    }
    const PRESPartitionQosPolicy &remote = *remotePartitions;
    const int remoteLength = remote.buffer != nullptr ? static_cast<int>(remote.length) : 0;
    const MIGRtpsGuid &own = participant->guid;
    PRESLog_template(
        MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_UNMATCH_TEMPLATE,
        "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) with partitions (\"%.*s\") does not match with "
        "local %s(GUID: 0x%08X,0x%08X,0x%08X) with partitions (\"%.*s\").",
        "DP", remotePrefix[0], remotePrefix[1], remotePrefix[2], remoteLength,
        remote.buffer != nullptr ? remote.buffer : "", "DP", own.hostId, own.appId, own.instanceId,
        static_cast<int>(text.length), local);
    return 0;
}

int PRESParticipant_getRemoteParticipantName(struct PRESParticipant *participant, char *buffer,
                                             uint32_t *length, const uint32_t *prefix,
                                             int forLogMessage, struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
    if (!cursor) {
        return PRES_RETURN_ERROR;
    }
    const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
    if (!cursor.gotoKey(&key)) {
        return PRES_RETURN_NOT_FOUND;
    }
    const auto *rw = cursor.modify<PRESRemoteParticipantRW>();
    if (rw == nullptr) {
        return PRES_RETURN_ERROR;
    }
    if (!rw->configReceived) {
        return PRES_RETURN_NOT_FOUND;
    }
    return copyName(rw->participantName.name, buffer, length, forLogMessage != 0);
}

int PRESParticipant_getRemoteParticipantSubjectName(struct PRESParticipant *participant,
                                                    char *buffer, uint32_t *length,
                                                    const uint32_t *prefix,
                                                    struct REDAWorker *worker) {
    if (!participantIsAuthenticationEnabled(participant)) {
        return PRESParticipant_getRemoteParticipantName(participant, buffer, length, prefix, 0,
                                                        worker);
    }
    PRESRemoteParticipantRW rw{};
    const FoundRecord found = readRecord(participant, prefix, &rw, worker);
    if (found.failed) {
        return PRES_RETURN_ERROR;
    }
    if (!found.found) {
        return PRES_RETURN_NOT_FOUND;
    }
    TableCursor security(participant->cursors.remoteParticipantSecurity[0],
                         "remoteParticipantSecurity", worker);
    if (!security) {
        return PRES_RETURN_ERROR;
    }
    if (!security.gotoReference(&rw.securityRecord)) {
        return PRES_RETURN_PENDING_AUTHORIZATION;
    }
    PRESRemoteParticipantSecurityRW state{};
    if (!REDACursor_copyReadWriteArea(security.get(), nullptr, &state, sizeof(state), 0, 0) ||
        state.identityHandle == nullptr) {
        return PRES_RETURN_PENDING_AUTHORIZATION;
    }
    const auto subjectName = securityOperation<GetSubjectNameFnc>(
        participant, PRES_PARTICIPANT_SECURITY_SLOT_GET_SUBJECT_NAME);
    if (subjectName == nullptr) {
        return PRES_RETURN_ERROR;
    }
    SecurityCategoryScope category(worker);
    return subjectName(participant, buffer, length, state.identityHandle, worker);
}

void PRESParticipant_printRemoteParticipantKey(const void *value, const char *label, int indent) {
    const auto *key = static_cast<const PRESRemoteParticipantKey *>(value);
    if (label == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL) {
        PRESParticipantPrint_bare("0x%08X,0x%08X,0x%08X", key->hostId, key->appId, key->instanceId);
        return;
    }
    printLabel(label, indent);
    PRESParticipantPrint_bare("id = 0x%08X,0x%08X,0x%08X\n", key->hostId, key->appId,
                              key->instanceId);
}

// Handles, tokens and samples are never printed.
void PRESParticipant_printRemoteParticipantRW(const void *value, const char *label, int indent) {
    const auto *rw = static_cast<const PRESRemoteParticipantRW *>(value);
    if (label == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL) {
        PRESParticipantPrint_bare("%d,%d", rw->domainId, rw->unregistered);
        return;
    }
    REDAString_printIndent(indent);
    PRESParticipantPrint_bare("%s:\n", label != nullptr ? label : "");
    const int in = indent + 1;
    const auto line = [in](const char *format, auto... args) {
        REDAString_printIndent(in);
        PRESParticipantPrint_bare(format, args...);
    };
    line("protocolVersion = %u\n", static_cast<unsigned>(rw->protocolVersion));
    line("vendorId = %u\n", static_cast<unsigned>(rw->vendorId));
    line("productVersion = %u.%u.%u.%u\n", rw->productVersion.major, rw->productVersion.minor,
         rw->productVersion.release, rw->productVersion.revision);
    line("domain = %d\n", rw->domainId);
    line("serviceQosPolicy kind = %d\n", static_cast<int>(rw->serviceKind));
    line("securityProtectionInfo = 0x%08X, 0x%08X\n", rw->securityProtectionInfo[0],
         rw->securityProtectionInfo[1]);
    const uint32_t *a = rw->securityAlgorithmInfo;
    line("trustChain = 0x%08X, 0x%08X\n", a[0], a[1]);
    line("messageAuthentication = 0x%08X, 0x%08X\n", a[2], a[3]);
    line("sharedSecret = 0x%08X, 0x%08X\n", a[4], a[5]);
    line("symmetricCipher = 0x%08X, 0x%08X, 0x%08X, 0x%08X\n", a[6], a[7], a[8], a[9]);
    line("securityVendorProtectionInfo = 0x%08X, 0x%08X\n", rw->securityVendorProtectionInfo[0],
         rw->securityVendorProtectionInfo[1]);
    line("unregistered = %d\n", rw->unregistered);
    REDASequenceNumber_print(&rw->lastSn, "lastSn", in);
    printTime(rw->manualLivelinessTs, "manualLivelinessTs", in);
    printTime(rw->autoLivelinessTs, "autoLivelinessTs", in);
    printTime(rw->secureManualLivelinessTs, "secureManualLivelinessTs", in);
    printTime(rw->secureAutoLivelinessTs, "secureAutoLivelinessTs", in);
}

void PRESParticipant_finalizeRemoteParticipantImmutableBootstrapRW(
    struct PRESParticipant *participant, void *area, struct REDAWorker *worker) {
    auto *rw = static_cast<PRESRemoteParticipantRW *>(area);
    if (rw->identityTokenSample != nullptr) {
        if (!PRESSecurityChannel_returnSample(participant->securityChannel, rw->identityTokenSample,
                                              -1, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                      "Identity token sample.");
        }
        rw->identityTokenSample = nullptr;
    }
    if (rw->transportInfoSeq.buffer != nullptr) {
        if (participant->transportInfoPool == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                      "Transport Info sequence buffer.");
        } else {
            REDAFastBufferPool_returnBuffer(participant->transportInfoPool,
                                            rw->transportInfoSeq.buffer);
        }
        rw->transportInfoSeq = PRESTransportInfoSeq{};
    }
    unset(&rw->domainTag);
}

void PRESParticipant_finalizeRemoteParticipantImmutableRW(struct PRESParticipant *participant,
                                                          void *area, struct REDAWorker *worker) {
    PRESParticipant_finalizeRemoteParticipantImmutableBootstrapRW(participant, area, worker);
    auto *rw = static_cast<PRESRemoteParticipantRW *>(area);
    for (char **name : {&rw->participantName.name, &rw->participantName.roleName}) {
        if (*name != nullptr) {
            REDAFastBufferPool_returnBuffer(participant->participantNamePool, *name);
            *name = nullptr;
        }
    }
}

void PRESParticipant_finalizeRemoteParticipantRW(struct PRESParticipant *participant, void *area,
                                                 struct REDAWorker *worker) {
    auto *rw = static_cast<PRESRemoteParticipantRW *>(area);
    if (rw->userDataQosPolicy.buffer != nullptr) {
        if (participant->userDataPool == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                      "UserData buffer");
        } else {
            PRESParticipant_returnBufferFromSequenceOctet(&rw->userDataQosPolicy,
                                                          participant->userDataPool);
        }
        rw->userDataQosPolicy = PRESSequenceOctet{};
    }
    PRESParticipant_finalizeRemoteParticipantImmutableRW(participant, area, worker);
    if (rw->propertyQosPolicy.properties.properties != nullptr &&
        !PRESParticipant_returnPropertyQosBuffer(participant->propertyListPool,
                                                 &rw->propertyQosPolicy)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                  "PropertyList buffer");
    }
    REDAInlineList &list = rw->sampleHashList.list;
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&list)) {
        REDAInlineList_removeNodeEA(&list, node);
        REDAFastBufferPool_returnBuffer(participant->sampleHashPool, node);
    }
}

void PRESParticipant_finalizeRemoteParticipantRecord(void *participant, const void *, const void *,
                                                     void *readWriteArea,
                                                     struct REDAWorker *worker) {
    PRESParticipant_finalizeRemoteParticipantRW(static_cast<PRESParticipant *>(participant),
                                                readWriteArea, worker);
}

} // extern "C"
