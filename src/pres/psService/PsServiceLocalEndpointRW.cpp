// The read-write areas of the local writer and reader records: filled from
// the endpoint property at creation, updated by a property change that must
// keep every field fixed at creation, compared and printed.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "PsServiceGroupsI.h"
#include "PsServiceI.h"
#include "log/log_common.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_common.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_flowController.h"
#include "pres/pres_identity.h"
#include "pres/pres_odbc.h"
#include "pres/pres_participantType.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_psServiceProperty.h"

namespace pavo::pres::psService {

namespace {

constexpr int kWriterStorageKind = 2;
// A constant's padding is zero; the records compare bytewise.
constexpr MOXNtpTime kZeroTime = {0, 0};
constexpr int kReaderStorageKind = 1;

// ---- equality of the member types the immutable tables hold ----

template <typename T> bool sameBytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
bool same(int32_t a, int32_t b) {
    return a == b;
}
template <size_t N> bool same(const int32_t (&a)[N], const int32_t (&b)[N]) {
    return sameBytes(a, b);
}
template <size_t N> bool same(const char (&a)[N], const char (&b)[N]) {
    return std::strncmp(a, b, N) == 0;
}
bool same(const PRESTypeSupportQosPolicy &a, const PRESTypeSupportQosPolicy &b) {
    return PRESTypeSupportQosPolicy_equal(&a, &b) != 0;
}
bool same(const PRESReliabilityQosPolicy &a, const PRESReliabilityQosPolicy &b) {
    return PRESReliabilityQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESLivelinessQosPolicy &a, const PRESLivelinessQosPolicy &b) {
    return PRESLivelinessQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESDestinationOrderQosPolicy &a, const PRESDestinationOrderQosPolicy &b) {
    return PRESDestinationOrderQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESDurabilityServiceQosPolicy &a, const PRESDurabilityServiceQosPolicy &b) {
    return PRESDurabilityServiceQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESHistoryQosPolicy &a, const PRESHistoryQosPolicy &b) {
    return PRESHistoryQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESResourceLimitsQosPolicy &a, const PRESResourceLimitsQosPolicy &b) {
    return PRESResourceLimitsQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESPsWriterResourceLimits &a, const PRESPsWriterResourceLimits &b) {
    return sameBytes(a, b);
}
bool same(const PRESPsReaderResourceLimits &a, const PRESPsReaderResourceLimits &b) {
    return PRESPsReaderResourceLimits_compare(&a, &b) == 0;
}
bool same(const PRESBatchQosPolicy &a, const PRESBatchQosPolicy &b) {
    return PRESBatchQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESTopicQueryDispatchQosPolicy &a, const PRESTopicQueryDispatchQosPolicy &b) {
    return PRESTopicQueryDispatchQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESTypeConsistencyEnforcementQosPolicy &a,
          const PRESTypeConsistencyEnforcementQosPolicy &b) {
    return PRESTypeConsistencyEnforcementQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESLocatorQosPolicy &a, const PRESLocatorQosPolicy &b) {
    return PRESLocatorQosPolicy_compare(&a, &b) == 0;
}
bool same(const PRESAvailabilityQosPolicy &a, const PRESAvailabilityQosPolicy &b) {
    return PRESAvailabilityQosPolicy_compare(&a, &b) == 0;
}

// One row of an immutable table: a record member and the property member it
// was copied from.
template <typename RW, typename Property> struct ImmutableField {
    bool (*equal)(const RW &, const Property &);
    void (*copy)(RW &, const Property &);
    void (*back)(const RW &, Property &);
};

template <auto RwMember, auto PropertyMember> struct Field {
    template <typename RW, typename Property> static bool equal(const RW &rw, const Property &p) {
        return same(rw.*RwMember, p.*PropertyMember);
    }
    template <typename RW, typename Property> static void copy(RW &rw, const Property &p) {
        std::memcpy(&(rw.*RwMember), &(p.*PropertyMember), sizeof(rw.*RwMember));
    }
    template <typename RW, typename Property> static void back(const RW &rw, Property &p) {
        std::memcpy(&(p.*PropertyMember), &(rw.*RwMember), sizeof(rw.*RwMember));
    }
};

template <typename RW, typename Property, auto RwMember, auto PropertyMember>
constexpr ImmutableField<RW, Property> row() {
    using F = Field<RwMember, PropertyMember>;
    return {&F::template equal<RW, Property>, &F::template copy<RW, Property>,
            &F::template back<RW, Property>};
}

using W = PRESPsServiceWriterRW;
using WP = PRESPsSrWriterProperty;
using R = PRESPsServiceReaderRW;
using RP = PRESPsSrReaderProperty;

// The writer's fields fixed at creation (the durability, the virtual GUID,
// the announcement kind, the transport encapsulations, the protocol's
// immutable word and the data representation have their own steps).
constexpr ImmutableField<W, WP> kWriterImmutable[] = {
    row<W, WP, &W::commSettingsWord, &WP::commSettingsWord>(),
    row<W, WP, &W::commSettingsText, &WP::commSettingsText>(),
    row<W, WP, &W::typeSupport, &WP::typeSupport>(),
    row<W, WP, &W::typeSupportWord, &WP::typeSupportWord>(),
    row<W, WP, &W::reliability, &WP::reliability>(),
    row<W, WP, &W::liveliness, &WP::liveliness>(),
    row<W, WP, &W::destinationOrder, &WP::destinationOrder>(),
    row<W, WP, &W::durabilityService, &WP::durabilityService>(),
    row<W, WP, &W::ownershipKind, &WP::ownershipKind>(),
    row<W, WP, &W::history, &WP::history>(),
    row<W, WP, &W::resourceLimits, &WP::resourceLimits>(),
    row<W, WP, &W::writerResourceLimits, &WP::writerResourceLimits>(),
    row<W, WP, &W::writerResourceLimitsTail, &WP::writerResourceLimitsTail>(),
    row<W, WP, &W::batch, &WP::batch>(),
    row<W, WP, &W::topicQueryDispatch, &WP::topicQueryDispatch>(),
    row<W, WP, &W::immutableWord2, &WP::immutableWord2>(),
    row<W, WP, &W::immutableWord3, &WP::immutableWord3>(),
    row<W, WP, &W::immutableWord5, &WP::immutableWord5>(),
    row<W, WP, &W::ownMatch, &WP::ownMatch>(),
    row<W, WP, &W::immutableWords6, &WP::immutableWords6>(),
    row<W, WP, &W::groupGuidMode, &WP::groupGuidMode>(),
};

// Taken when the writer is created; a change neither compares nor takes them.
constexpr ImmutableField<W, WP> kWriterCreationOnly[] = {
    row<W, WP, &W::passThroughPair, &WP::passThroughPair>(),
    row<W, WP, &W::passThroughWord, &WP::passThroughWord>(),
};

constexpr ImmutableField<R, RP> kReaderImmutable[] = {
    row<R, RP, &R::commSettingsWord, &RP::commSettingsWord>(),
    row<R, RP, &R::commSettingsText, &RP::commSettingsText>(),
    row<R, RP, &R::typeSupport, &RP::typeSupport>(),
    row<R, RP, &R::typeSupportWord, &RP::typeSupportWord>(),
    row<R, RP, &R::reliability, &RP::reliability>(),
    row<R, RP, &R::liveliness, &RP::liveliness>(),
    row<R, RP, &R::destinationOrder, &RP::destinationOrder>(),
    row<R, RP, &R::ownershipKind, &RP::ownershipKind>(),
    row<R, RP, &R::history, &RP::history>(),
    row<R, RP, &R::resourceLimits, &RP::resourceLimits>(),
    row<R, RP, &R::readerResourceLimits, &RP::readerResourceLimits>(),
    row<R, RP, &R::typeConsistency, &RP::typeConsistency>(),
    row<R, RP, &R::multicastLocators, &RP::multicastLocators>(),
    row<R, RP, &R::availability, &RP::availability>(),
    row<R, RP, &R::immutableWord1, &RP::immutableWord1>(),
    row<R, RP, &R::immutableWord3, &RP::immutableWord3>(),
    row<R, RP, &R::immutableWord4, &RP::immutableWord4>(),
    row<R, RP, &R::immutableWord5, &RP::immutableWord5>(),
    row<R, RP, &R::ownMatch, &RP::ownMatch>(),
    row<R, RP, &R::immutableWords7, &RP::immutableWords7>(),
};

template <typename RW, typename Property, size_t N>
bool keepsImmutable(const ImmutableField<RW, Property> (&table)[N], const RW &rw,
                    const Property &p) {
    for (const auto &field : table) {
        if (!field.equal(rw, p)) {
            return false;
        }
    }
    return true;
}

// Rows whose value needs no more than a plain copy; the reader's
// availability is copied with its endpoint groups instead.
template <typename RW, typename Property, size_t N>
void copyImmutable(const ImmutableField<RW, Property> (&table)[N], RW &rw, const Property &p,
                   const ImmutableField<RW, Property> *skip = nullptr) {
    for (const auto &field : table) {
        if (skip == nullptr || field.copy != skip->copy) {
            field.copy(rw, p);
        }
    }
}

bool isZero(const MIGRtpsGuid &guid) {
    return guid.hostId == 0 && guid.appId == 0 && guid.instanceId == 0 && guid.objectId == 0;
}
bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return sameBytes(a, b);
}

int refuse(int *failReason, const char *what) {
    PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s, what);
    *failReason = PRES_RETURN_IMMUTABLE_POLICY;
    return 0;
}
int fail(int *failReason) {
    *failReason = PRES_RETURN_ERROR;
    return 0;
}

bool storageFileExists(const PRESPersistentStorageSettings &settings) {
    struct stat status {};
    return settings.enable != 0 && settings.fileName != nullptr &&
           stat(settings.fileName, &status) == 0;
}

// The GUID a restarted endpoint keeps from its storage, else the one the
// property names, else the endpoint's own.
bool chooseVirtualGuid(MIGRtpsGuid *out, const PRESDurabilityQosPolicy &durability,
                       const MIGRtpsGuid &requested, const MIGRtpsGuid &own, int storageKind) {
    if (storageFileExists(durability.storageSettings)) {
        if (!PRESPersistentStorageSettings_getVirtualGuid(&durability.storageSettings, out,
                                                          storageKind)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Virtual GUID from persistent storage");
            return false;
        }
        return true;
    }
    *out = isZero(requested) ? own : requested;
    return true;
}

bool copyDurability(PRESDurabilityQosPolicy *destination, const PRESDurabilityQosPolicy &source) {
    // The record keeps its own copies of the storage file names.
    auto *from = const_cast<PRESDurabilityQosPolicy *>(&source);
    if (!PRESDurabilityQosPolicy_copy(destination, from, 0, 1)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "_durabilityQosPolicy.\n");
        return false;
    }
    return true;
}

bool copyDataRepresentation(PRESDataRepresentationQosPolicy *destination,
                            const PRESDataRepresentationQosPolicy &source) {
    if (!PRESDataRepresentationQosPolicy_copy(destination, &source)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, "data representation");
        return false;
    }
    return true;
}

bool durabilityKept(int *failReason, const PRESDurabilityQosPolicy &stored,
                    const PRESDurabilityQosPolicy &requested) {
    if (PRESDurabilityQosPolicy_compare(&stored, &requested) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                  "immutable DurabilityQosPolicy.\n");
        *failReason = PRES_RETURN_IMMUTABLE_POLICY;
        return false;
    }
    return true;
}

bool dataRepresentationKept(int *failReason, const PRESDataRepresentationQosPolicy &stored,
                            const PRESDataRepresentationQosPolicy &requested) {
    if (PRESDataRepresentationQosPolicy_compare(&stored, &requested) != 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s,
                          "dataRepresentationQosPolicy");
        *failReason = PRES_RETURN_IMMUTABLE_POLICY;
        return false;
    }
    return true;
}

// What both kinds copy on every call once the fixed part is settled.
template <typename RW, typename Property>
bool copyCommonMutable(RW &rw, const Property &p, const char *&failedStep) {
    rw.deadlinePeriod = p.deadlinePeriod;
    rw.latencyBudget = p.latencyBudget;
    if (!PRESEndpointSecurity_isDefault(&p.endpointSecurity)) {
        static_assert(sizeof(rw.localEndpoint.securityAttributes) <= sizeof(p.endpointSecurity));
        std::memcpy(rw.localEndpoint.securityAttributes, &p.endpointSecurity,
                    sizeof(rw.localEndpoint.securityAttributes));
    }
    if (!PRESSequenceOctet_copy(&rw.userData, &p.userData)) {
        failedStep = "copySequenceOctet";
        return false;
    }
    if (!PRESPropertyQosPolicy_copy(&rw.property, &p.property)) {
        failedStep = "copyPropertyPolicy";
        return false;
    }
    return true;
}

// ---- writer ----

// The service's creation path does not run the property check, so the
// assertion count is checked here, before it divides the lease.
constexpr int32_t kMinAssertions = 2;
constexpr int32_t kMaxAssertions = 100000000;

bool copyAssertionPeriod(MOXNtpTime *period, const PRESLivelinessQosPolicy &liveliness) {
    if (liveliness.assertionsPerLeaseDuration < kMinAssertions ||
        liveliness.assertionsPerLeaseDuration > kMaxAssertions) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assertionsPerLeaseDuration");
        return false;
    }
    // Member by member: the record compares bytewise, padding included.
    const MOXNtpTime value =
        assertionPeriod(liveliness.leaseDuration, liveliness.assertionsPerLeaseDuration);
    period->sec = value.sec;
    period->frac = value.frac;
    return true;
}

bool copyWriterTransportEncapsulations(W &rw, const WP &p) {
    if (p.transportEncapsulationCount < 0 ||
        p.transportEncapsulationCount > PRES_PS_SERVICE_RW_TRANSPORT_ENCAPSULATION_MAX ||
        (p.transportEncapsulationCount > 0 && p.transportEncapsulations == nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "transportEncapsulations");
        return false;
    }
    rw.transportEncapsulationMax = PRES_PS_SERVICE_RW_TRANSPORT_ENCAPSULATION_MAX;
    rw.transportEncapsulationCount = p.transportEncapsulationCount;
    if (p.transportEncapsulationCount > 0) {
        std::memcpy(rw.transportEncapsulations, p.transportEncapsulations,
                    sizeof(PRESTransportEncapsulationProperty) * p.transportEncapsulationCount);
    }
    return true;
}

bool sameWriterTransportEncapsulations(const W &rw, const WP &p) {
    if (rw.transportEncapsulationCount != p.transportEncapsulationCount) {
        return false;
    }
    return rw.transportEncapsulationCount == 0 ||
           (p.transportEncapsulations != nullptr &&
            std::memcmp(rw.transportEncapsulations, p.transportEncapsulations,
                        sizeof(PRESTransportEncapsulationProperty) *
                            rw.transportEncapsulationCount) == 0);
}

bool isAnnouncementWriter(const WP &p) {
    return (p.kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT) != 0;
}
bool isReliableWriter(const WP &p) {
    return (p.kindMask & PRES_PS_SERVICE_KIND_MASK_MATCHING) != 0 &&
           p.reliability.kind == PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
}

bool createWriter(int *failReason, W &rw, const WP &p, REDAWorker *worker) {
    if (!chooseVirtualGuid(&rw.virtualGuid, p.durability, p.virtualGuid,
                           rw.localEndpoint.head.entity.guid, kWriterStorageKind)) {
        return fail(failReason);
    }
    copyImmutable(kWriterImmutable, rw, p);
    copyImmutable(kWriterCreationOnly, rw, p);
    if (!copyDurability(&rw.durability, p.durability) ||
        !copyWriterTransportEncapsulations(rw, p)) {
        return fail(failReason);
    }
    if (!PRESEntityNameQosPolicy_copy(&rw.publicationName, &p.publicationName)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyPublicationName");
        return fail(failReason);
    }
    if (!copyDataRepresentation(&rw.dataRepresentation, p.dataRepresentation)) {
        return fail(failReason);
    }
    if (!PRESLocatorFilterQosProperty_copy(&rw.locatorFilterProperty, &p.locatorFilterProperty,
                                           nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyLocatorFilterQosProperty");
        return fail(failReason);
    }
    if (!PRESSequenceLocatorFilterPolicy_copy(&rw.locatorFilterPolicy, &p.locatorFilterPolicy)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyLocatorFilterPolicy");
        return fail(failReason);
    }
    rw.flowController = p.flowController;
    rw.flowControllerWord = -1;
    if (p.flowController != nullptr) {
        PRESFlowControllerProperty flow{};
        if (!PRESFlowController_getProperty(p.flowController, &flow, worker)) {
            PRESLog_warn(kSubmodule, &PRES_LOG_INVALID_FLOW_CONTROLLER);
            return fail(failReason);
        }
        rw.flowControllerWord = flow.tokenBucket.bytesPerToken;
    }
    rw.maxQueuedSamples =
        p.batch.enable != 0
            ? p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_BATCHES]
            : p.resourceLimits.sampleCount.maximal;
    if (!copyAssertionPeriod(&rw.livelinessAssertionPeriod, p.liveliness)) {
        return fail(failReason);
    }
    rw.previousChangeDetectedWord = 0;
    rw.previousChangeDetectedPair = 0;
    return true;
}

bool changeWriter(int *failReason, W &rw, const WP &p) {
    if (!durabilityKept(failReason, rw.durability, p.durability)) {
        return false;
    }
    const bool sameName =
        PRESEntityNameQosPolicy_compare(&rw.publicationName, &p.publicationName) == 0;
    const bool sameFlow = rw.flowController == p.flowController;
    const bool sameGuidOrNone = isZero(p.virtualGuid) || sameGuid(p.virtualGuid, rw.virtualGuid);
    if (!keepsImmutable(kWriterImmutable, rw, p) || !sameName || !sameFlow || !sameGuidOrNone) {
        return refuse(failReason, "pres psWriter");
    }
    if (isAnnouncementWriter(p) && rw.announcementKind != p.protocol.protocolLowMark) {
        return refuse(failReason, "pres psWriter");
    }
    if (!sameWriterTransportEncapsulations(rw, p)) {
        return refuse(failReason, "pres psWriter");
    }
    if (p.reliability.kind == PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE &&
        rw.protocol.protocolImmutableWord != p.protocol.protocolImmutableWord) {
        return refuse(failReason, "pres psWriter");
    }
    if (!dataRepresentationKept(failReason, rw.dataRepresentation, p.dataRepresentation)) {
        return false;
    }
    rw.previousChangeDetectedWord = rw.changeDetectedWord;
    rw.previousChangeDetectedPair = rw.changeDetectedPair.value;
    return true;
}

bool copyWriterMutable(int *failReason, W &rw, const WP &p) {
    rw.changeDetectedWord = p.changeDetectedWord;
    rw.changeDetectedPair = p.changeDetectedPair;
    if (!PRESAvailabilityQosPolicy_copy(&rw.availability, &p.availability)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyAvailabilityPolicy");
        return fail(failReason);
    }
    rw.lifespan = p.lifespan;
    rw.autodisposeUnregisteredInstances = p.autodisposeUnregisteredInstances;
    rw.autopurgeInstanceOnUnregisterDelay = p.autopurgeInstanceOnUnregisterDelay;
    rw.autopurgeInstanceOnDisposeDelay = p.autopurgeInstanceOnDisposeDelay;
    const char *failedStep = nullptr;
    if (!copyCommonMutable(rw, p, failedStep)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, failedStep);
        return fail(failReason);
    }
    if (isAnnouncementWriter(p)) {
        rw.announcementFlags[0] = (p.kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_2) != 0;
        rw.announcementFlags[1] = (p.kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4) != 0;
        const bool silent = (p.kindMask & (PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_4 |
                                           PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_5)) != 0;
        rw.announcementPeriods[0] = silent ? kZeroTime : p.protocol.protocolPeriod;
        rw.announcementPeriods[1] = silent ? kZeroTime : p.protocol.protocolDelay3;
        rw.announcementDelays[0] = p.protocol.protocolShortPeriod;
        rw.announcementDelays[1] = p.protocol.protocolShortPeriod;
        rw.announcementKind = p.protocol.protocolLowMark;
    } else if (isReliableWriter(p)) {
        rw.protocol = p.protocol;
    }
    return true;
}

// ---- reader ----

bool isAnnouncementReader(const RP &p) {
    return (p.kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT) != 0;
}
int32_t announcementWordOf(const RP &p) {
    return reinterpret_cast<const PRESPsSrAnnouncementReaderProperty &>(p).announcementWord;
}

bool createReader(int *failReason, R &rw, const RP &p) {
    if (!chooseVirtualGuid(&rw.virtualGuid, p.durability, p.virtualGuid,
                           rw.localEndpoint.head.entity.guid, kReaderStorageKind)) {
        return fail(failReason);
    }
    // The availability is copied below with its endpoint groups.
    static constexpr ImmutableField<R, RP> kAvailability =
        row<R, RP, &R::availability, &RP::availability>();
    copyImmutable(kReaderImmutable, rw, p, &kAvailability);
    if (!copyDurability(&rw.durability, p.durability)) {
        return fail(failReason);
    }
    if (!PRESEntityNameQosPolicy_copy(&rw.subscriptionName, &p.subscriptionName)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copySubscriptionName");
        return fail(failReason);
    }
    if (!copyDataRepresentation(&rw.dataRepresentation, p.dataRepresentation)) {
        return fail(failReason);
    }
    if (isAnnouncementReader(p)) {
        rw.announcementWord = announcementWordOf(p);
    }
    return true;
}

bool changeReader(int *failReason, R &rw, const RP &p) {
    if (!durabilityKept(failReason, rw.durability, p.durability)) {
        return false;
    }
    const bool sameGuidOrNone = isZero(p.virtualGuid) || sameGuid(p.virtualGuid, rw.virtualGuid);
    if (!keepsImmutable(kReaderImmutable, rw, p) || !sameGuidOrNone ||
        PRESEntityNameQosPolicy_compare(&rw.subscriptionName, &p.subscriptionName) != 0) {
        return refuse(failReason, "pres psReader");
    }
    if (isAnnouncementReader(p) && rw.announcementWord != announcementWordOf(p)) {
        return refuse(failReason, "pres psReader");
    }
    return dataRepresentationKept(failReason, rw.dataRepresentation, p.dataRepresentation);
}

bool copyReaderMutable(int *failReason, R &rw, const RP &p) {
    if (!PRESLocatorDerivableQosPolicy_copy(&rw.unicastLocators, &p.unicastLocators) ||
        !PRESLocatorQosPolicy_copy(&rw.multicastLocators, &p.multicastLocators)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyLocators");
        return fail(failReason);
    }
    rw.minimumSeparation = p.minimumSeparation;
    std::memcpy(rw.readerDataLifecycle, p.readerDataLifecycle, sizeof(rw.readerDataLifecycle));
    const char *failedStep = nullptr;
    if (!copyCommonMutable(rw, p, failedStep)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, failedStep);
        return fail(failReason);
    }
    if (isAnnouncementReader(p) ||
        p.reliability.kind == PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE) {
        rw.protocol = p.protocol;
    }
    if (!PRESAvailabilityQosPolicy_copy(&rw.availability, &p.availability)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyAvailabilityPolicy");
        return fail(failReason);
    }
    return true;
}

// ---- back into a property ----

constexpr const char *kPropagateSecurityAttributes =
    "dds.participant.discovery_config.disable_mox_endpoint_security_attributes_propagation";
constexpr uint32_t kAnnouncedVendorBit = 0x40000000u; // bit 30

// The raw attributes, and the compact mask discovery announces; bit 30 is
// announced only when the participant asks for it.
bool securityBack(const PRESLocalEndpoint &endpoint, PRESPsService *service, int endpointKind,
                  PRESPsServiceSecurityAttributesPair *raw, uint32_t *announced) {
    uint32_t words[2] = {};
    std::memcpy(words, endpoint.securityAttributes, sizeof(words));
    raw->bitmask = words[0];
    raw->pluginBitmask = words[1];
    *announced = PRESEndpointSecurityAttributesBitmask_toMoxSecurityAttributesBitmask(words[0],
                                                                                      endpointKind);
    const PRESSequenceProperty *properties =
        service != nullptr ? participantProperties(service->parent.participant) : nullptr;
    int propagate = 0;
    if (properties != nullptr &&
        !PRESSequenceProperty_getBoolean(properties, &propagate, nullptr,
                                         kPropagateSecurityAttributes, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value\n",
                                  kPropagateSecurityAttributes);
        return false;
    }
    if (!propagate) {
        *announced &= ~kAnnouncedVendorBit;
    }
    return true;
}

// With full the property borrows the record's buffers; else it gets copies
// in its own.
template <typename RW, typename Property>
bool buffersBack(const RW &rw, Property &p, const PRESEntityNameQosPolicy &name,
                 PRESEntityNameQosPolicy *propertyName, int full) {
    if (full) {
        p.userData = rw.userData;
        p.property = rw.property;
        p.availability = rw.availability;
        *propertyName = name;
        return true;
    }
    const char *failed = nullptr;
    if (!PRESSequenceOctet_copy(&p.userData, &rw.userData)) {
        failed = "copySequenceOctet";
    } else if (!PRESPropertyQosPolicy_copy(&p.property, &rw.property)) {
        failed = "copyPropertyPolicy";
    } else if (!PRESAvailabilityQosPolicy_copy(&p.availability, &rw.availability)) {
        failed = "copyAvailabilityPolicy";
    } else if (!PRESEntityNameQosPolicy_copy(propertyName, &name)) {
        failed = "copyEntityName";
    }
    if (failed != nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, failed);
        return false;
    }
    return true;
}

bool locatorFiltersBack(const W &rw, WP &p, int full) {
    if (full) {
        p.locatorFilterProperty = rw.locatorFilterProperty;
        p.locatorFilterPolicy = rw.locatorFilterPolicy;
        return true;
    }
    const char *failed = nullptr;
    if (!PRESLocatorFilterQosProperty_copy(&p.locatorFilterProperty, &rw.locatorFilterProperty,
                                           nullptr)) {
        failed = "copyLocatorFilterQosProperty";
    } else if (!PRESSequenceLocatorFilterPolicy_copy(&p.locatorFilterPolicy,
                                                     &rw.locatorFilterPolicy)) {
        failed = "copyLocatorFilterPolicy";
    }
    if (failed != nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, failed);
        return false;
    }
    return true;
}

template <typename RW, typename Property>
bool commonBack(const RW &rw, Property &p, int full, const char *durabilityText) {
    if (full) {
        p.durability = rw.durability;
    } else if (!PRESDurabilityQosPolicy_copy(
                   &p.durability, const_cast<PRESDurabilityQosPolicy *>(&rw.durability), 0, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  durabilityText);
        return false;
    }
    if (!copyDataRepresentation(&p.dataRepresentation, rw.dataRepresentation)) {
        return false;
    }
    if (!PRESLocatorDerivableQosPolicy_copy(&p.unicastLocators, &rw.unicastLocators)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyLocators");
        return false;
    }
    p.deadlinePeriod = rw.deadlinePeriod;
    p.latencyBudget = rw.latencyBudget;
    // The attributes the copy from a property took, so that the property
    // creates the same endpoint again.
    static_assert(sizeof(p.endpointSecurity) == sizeof(rw.localEndpoint.securityAttributes));
    std::memcpy(&p.endpointSecurity, rw.localEndpoint.securityAttributes,
                sizeof(p.endpointSecurity));
    p.virtualGuid = rw.virtualGuid;
    p.groupPresentation = rw.groupPresentation;
    return true;
}

// With the full flag the property refers to the type the endpoint was
// created with: its plugin, and the TypeObject its topic's type counts in the
// participant's table (valid while the type stays registered, so the
// property takes no copy of it and gives nothing back). Without a TypeObject,
// or when the table cannot be read, the property carries none.
void typeBack(const REDAWeakReference &typeObject, const PRESTypePlugin *plugin,
              PRESPsService *service, PRESTypePlugin **pluginOut, PRESPsServiceTypeObjectInfo &out,
              int full, REDAWorker *worker) {
    if (!full) {
        return;
    }
    *pluginOut = const_cast<PRESTypePlugin *>(plugin);
    std::memset(out.typeObjectKey, 0, sizeof(out.typeObjectKey));
    out.typeObject =
        service != nullptr && service->parent.participant != nullptr
            ? PRESParticipant_getTypeObject(service->parent.participant, out.typeObjectKey,
                                            &typeObject, nullptr, worker)
            : nullptr;
}

// A duration that counts as set: the unset value (seconds -1) only with a
// nonzero fraction, or under a group access scope above instance.
bool availabilityTimeoutSet(const MOXNtpTime &timeout, int32_t accessScope) {
    if (timeout.sec == -1) {
        return timeout.frac != 0 || accessScope > 1;
    }
    return timeout.sec != 0 || timeout.frac != 0;
}

// A property handed as NULL stands for the defaults.
template <typename Property> struct PropertyOrDefaults {
    Property defaults;
    const Property *use;
    PropertyOrDefaults(const Property *given, void (*initialize)(Property *)) : defaults{} {
        if (given == nullptr) {
            initialize(&defaults);
        }
        use = given != nullptr ? given : &defaults;
    }
};

template <typename RW>
int compareRw(const void *left, const void *right, size_t nameOffset,
              const PRESEntityNameQosPolicy RW::*name) {
    const int c = std::memcmp(left, right, nameOffset);
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    const int n = PRESEntityNameQosPolicy_compare(&(static_cast<const RW *>(left)->*name),
                                                  &(static_cast<const RW *>(right)->*name));
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

} // namespace

// ---- what an announcement keeps of a record ----

namespace {

// Space handed out from one block in order; over no block (the first pass)
// it only measures what the copies take.
class KeptSpace {
  public:
    explicit KeptSpace(unsigned char *base) : base_(base) {}
    template <typename T> T *take(size_t count) {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T *at = base_ != nullptr ? reinterpret_cast<T *>(base_ + used_) : nullptr;
        used_ += count * sizeof(T);
        return at;
    }
    bool measuring() const { return base_ == nullptr; }
    size_t used() const { return used_; }

  private:
    unsigned char *base_;
    size_t used_ = 0;
};

int copyList(PRESPropertyQosPolicy *to, const PRESPropertyQosPolicy *from) {
    return PRESPropertyQosPolicy_copy(to, from);
}
int copyList(PRESDataTagQosPolicy *to, const PRESDataTagQosPolicy *from) {
    return PRESDataTagQosPolicy_copy(to, from);
}

bool keepOctets(PRESSequenceOctet &data, KeptSpace &space) {
    if (data.length == 0 || data.buffer == nullptr) {
        return true;
    }
    PRESSequenceOctet kept{data.length, 0, space.take<unsigned char>(data.length)};
    if (space.measuring()) {
        return true;
    }
    if (!PRESSequenceOctet_copy(&kept, &data)) {
        return false;
    }
    data = kept;
    return true;
}

// A property or data-tag list: its entries and their texts.
template <class Policy> bool keepList(Policy &list, KeptSpace &space) {
    const uint32_t n = list.properties.length;
    if (n == 0 || list.properties.properties == nullptr) {
        return true;
    }
    size_t texts = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const PRESProperty &entry = list.properties.properties[i];
        texts += std::strlen(entry.name != nullptr ? entry.name : "") + 1 +
                 std::strlen(entry.value != nullptr ? entry.value : "") + 1;
    }
    if (texts > UINT32_MAX) {
        return false;
    }
    const uint32_t room = std::max(static_cast<uint32_t>(texts), list.stringLength);
    Policy kept{};
    kept.properties = PRESSequenceProperty{n, 0, space.take<PRESProperty>(n)};
    kept.stringMaximum = room;
    kept.stringBuffer = space.take<char>(room);
    if (space.measuring()) {
        return true;
    }
    if (!copyList(&kept, &list)) {
        return false;
    }
    list = kept;
    return true;
}

bool keepName(PRESEntityNameQosPolicy &name, KeptSpace &space) {
    PRESEntityNameQosPolicy kept{
        name.name != nullptr ? space.take<char>(PRES_ENTITY_NAME_BUFFER_SIZE) : nullptr,
        name.roleName != nullptr ? space.take<char>(PRES_ENTITY_NAME_BUFFER_SIZE) : nullptr};
    if (space.measuring()) {
        return true;
    }
    if (!PRESEntityNameQosPolicy_copy(&kept, &name)) {
        return false;
    }
    name = kept;
    return true;
}

void keepText(char *&text, KeptSpace &space) {
    if (text == nullptr) {
        return;
    }
    const size_t n = std::strlen(text) + 1;
    char *kept = space.take<char>(n);
    if (!space.measuring()) {
        std::memcpy(kept, text, n);
        text = kept;
    }
}

bool keepDurability(PRESDurabilityQosPolicy &durability, KeptSpace &space) {
    keepText(durability.storageSettings.fileName, space);
    keepText(durability.storageSettings.traceFileName, space);
    return true;
}

// The writer's locator filters and their expressions (one octet of the
// expression space stays free, as the copy wants).
bool keepFilter(PRESLocatorFilterQosProperty &filters, KeptSpace &space) {
    if (filters.length == 0 || filters.filters == nullptr) {
        return true;
    }
    size_t expressions = 1;
    for (uint32_t i = 0; i < filters.length; ++i) {
        expressions += filters.filters[i].expression.length;
    }
    if (expressions > UINT32_MAX) {
        return false;
    }
    PRESLocatorFilterQosProperty kept{};
    kept.maximum = filters.length;
    kept.filters = space.take<PRESLocatorFilter>(filters.length);
    kept.expressionSpaceMaximum = static_cast<uint32_t>(expressions);
    kept.expressionSpace = space.take<unsigned char>(expressions);
    if (space.measuring()) {
        return true;
    }
    if (!PRESLocatorFilterQosProperty_copy(&kept, &filters, nullptr)) {
        return false;
    }
    filters = kept;
    return true;
}

// The reader's content filter, laid over a buffer of its own.
bool keepFilter(PRESContentFilterProperty &filter, KeptSpace &space) {
    if (filter.buffer == nullptr || filter.length == 0) {
        return true;
    }
    PRESContentFilterProperty kept{};
    kept.maximum = filter.length;
    kept.buffer = space.take<char>(filter.length);
    if (space.measuring()) {
        return true;
    }
    if (!PRESParticipant_copyContentFilterProperty(&kept, &filter)) {
        return false;
    }
    filter = kept;
    return true;
}

bool keepKindFields(PRESPsSrWriterProperty &p, KeptSpace &space) {
    return keepName(p.publicationName, space) && keepFilter(p.locatorFilterProperty, space);
}
bool keepKindFields(PRESPsSrReaderProperty &p, KeptSpace &space) {
    return keepName(p.subscriptionName, space) && keepFilter(p.contentFilter, space);
}

template <typename Property> bool keepFields(Property &p, KeptSpace &space) {
    return keepOctets(p.userData, space) && keepList(p.property, space) &&
           keepList(p.dataTags, space) && keepDurability(p.durability, space) &&
           keepKindFields(p, space);
}

} // namespace

bool isSecretProperty(const char *name) {
    if (name == nullptr) {
        return false;
    }
    static constexpr std::string_view kPassword = ".password";
    const std::string_view n(name);
    return n.ends_with(kPassword) || n == "dds.data_writer.history.key_material_key";
}

bool AnnouncedProperties::apply(PRESSequenceProperty &list) {
    const uint32_t n = list.length;
    if (n == 0 || list.properties == nullptr) {
        return true;
    }
    uint32_t secrets = 0;
    for (uint32_t i = 0; i < n; ++i) {
        secrets += isSecretProperty(list.properties[i].name) ? 1 : 0;
    }
    if (secrets == 0) {
        return true;
    }
    const uint32_t kept = n - secrets;
    if (kept > 0 && !MOXOsapiHeap_allocateArray(kept_.out(), kept, PRESProperty)) {
        return false;
    }
    uint32_t to = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!isSecretProperty(list.properties[i].name)) {
            kept_.get()[to++] = list.properties[i];
        }
    }
    list = PRESSequenceProperty{kept, kept, kept > 0 ? kept_.get() : nullptr};
    return true;
}

bool keepAnnouncedReader(PRESPsSrReaderProperty &property, const PRESPsServiceReaderRW &rw,
                         KeptEndpointFields &fields, AnnouncedProperties &properties) {
    property.contentFilter = rw.contentFilter;
    if (!fields.keep(property)) {
        return false;
    }
    if (!properties.apply(property.property.properties)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced properties");
        return false;
    }
    return true;
}

template <typename Property> bool KeptEndpointFields::keepAll(Property &property) {
    KeptSpace measure(nullptr);
    Property scratch = property;
    if (!keepFields(scratch, measure)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced endpoint fields");
        return false;
    }
    if (!MOXOsapiHeap_allocateBufferAligned(block_.out(), std::max<size_t>(measure.used(), 1),
                                            alignof(std::max_align_t))) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced endpoint fields");
        return false;
    }
    KeptSpace space(block_.get());
    scratch = property;
    if (!keepFields(scratch, space)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "announced endpoint fields");
        return false;
    }
    property = scratch;
    return true;
}

bool KeptEndpointFields::keep(PRESPsSrWriterProperty &property) {
    return keepAll(property);
}
bool KeptEndpointFields::keep(PRESPsSrReaderProperty &property) {
    return keepAll(property);
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsServiceWriterRW_copyFromProperty(
    int *failReason, struct PRESPsServiceWriterRW *rw, struct PRESPsService *,
    const struct PRESPsSrWriterProperty *property,
    const struct PRESPsServiceGroupPresentation *presentation,
    const struct PRESPartitionQosPolicy *partition, int set, struct REDAWorker *worker) {
    int ignored = 0;
    int *reason = failReason != nullptr ? failReason : &ignored;
    const PropertyOrDefaults<WP> p(property, PRESPsSrWriterProperty_initialize);
    if (set == 0) {
        if (!createWriter(reason, *rw, *p.use, worker)) {
            return 0;
        }
        if (presentation != nullptr) {
            rw->groupPresentation = *presentation;
        }
        rw->groupPartition = partition;
    } else if (!changeWriter(reason, *rw, *p.use)) {
        return 0;
    }
    if (!PRESLocatorDerivableQosPolicy_copy(&rw->unicastLocators, &p.use->unicastLocators)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyLocators");
        return fail(reason);
    }
    return copyWriterMutable(reason, *rw, *p.use) ? 1 : 0;
}

int PRESPsServiceReaderRW_copyFromProperty(
    int *failReason, struct PRESPsServiceReaderRW *rw,
    const struct PRESPsSrReaderProperty *property,
    const struct PRESPsServiceGroupPresentation *presentation,
    const struct PRESPartitionQosPolicy *partition, int set) {
    int ignored = 0;
    int *reason = failReason != nullptr ? failReason : &ignored;
    const PropertyOrDefaults<RP> p(property, PRESPsSrReaderProperty_initialize);
    if (set == 0) {
        if (!createReader(reason, *rw, *p.use)) {
            return 0;
        }
        if (presentation != nullptr) {
            rw->groupPresentation = *presentation;
        }
        rw->groupPartition = partition;
    } else if (!changeReader(reason, *rw, *p.use)) {
        return 0;
    }
    return copyReaderMutable(reason, *rw, *p.use) ? 1 : 0;
}

int PRESPsServiceWriterRW_copyToProperty(const struct PRESPsServiceWriterRW *rw,
                                         const struct PRESPsServiceWriterRO *ro,
                                         struct PRESPsService *service,
                                         struct PRESPsSrWriterProperty *property, int full,
                                         struct REDAWorker *worker) {
    using Rows = std::span<const ImmutableField<W, WP>>;
    for (const Rows table : {Rows(kWriterImmutable), Rows(kWriterCreationOnly)}) {
        for (const auto &field : table) {
            field.back(*rw, *property);
        }
    }
    if (!commonBack(*rw, *property, full, "durabilityQosPolicy.\n") ||
        !buffersBack(*rw, *property, rw->publicationName, &property->publicationName, full) ||
        !locatorFiltersBack(*rw, *property, full) ||
        !securityBack(rw->localEndpoint, service, PRES_ENDPOINT_KIND_WRITER,
                      &property->securityAttributes, &property->announcedSecurityAttributes)) {
        return 0;
    }
    typeBack(rw->typeObject, rw->typePlugin, service, &property->typePlugin, property->typeObject,
             full, worker);
    property->kindMask = ro != nullptr ? ro->kindMask : property->kindMask;
    property->lifespan = rw->lifespan;
    property->autodisposeUnregisteredInstances = rw->autodisposeUnregisteredInstances;
    property->autopurgeInstanceOnUnregisterDelay = rw->autopurgeInstanceOnUnregisterDelay;
    property->autopurgeInstanceOnDisposeDelay = rw->autopurgeInstanceOnDisposeDelay;
    property->changeDetectedWord = rw->changeDetectedWord;
    property->changeDetectedPair = rw->changeDetectedPair;
    property->flowController = rw->flowController;
    property->maxQueuedSamples = rw->maxQueuedSamples;
    property->protocol = rw->protocol;
    if ((property->kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT) != 0) {
        // An announcement writer keeps its settings outside the protocol block.
        property->protocol.protocolLowMark = rw->announcementKind;
        property->protocol.protocolPeriod = rw->announcementPeriods[0];
        property->protocol.protocolDelay3 = rw->announcementPeriods[1];
        property->protocol.protocolShortPeriod = rw->announcementDelays[0];
    }
    // The group's own GUID only when the publisher orders by group and
    // keeps one.
    const auto *group = static_cast<const PRESGroupHead *>(rw->localEndpoint.head.group);
    property->groupVirtualGuid = rw->groupPresentation.presentation.accessScope == 2 &&
                                         rw->groupGuidMode != 1 && group != nullptr
                                     ? group->entity.guid
                                     : rw->virtualGuid;
    if (property->transportEncapsulations != nullptr &&
        property->transportEncapsulationMax >= rw->transportEncapsulationCount) {
        property->transportEncapsulationCount = rw->transportEncapsulationCount;
        std::memcpy(property->transportEncapsulations, rw->transportEncapsulations,
                    sizeof(PRESTransportEncapsulationProperty) * rw->transportEncapsulationCount);
    }
    // A writer serving topic queries has one session for their answers after
    // its regular ones; its readers match that session only when it is
    // announced.
    const int32_t servesQueries = rw->topicQueryDispatch.enable != 0 ? 1 : 0;
    property->topicQueryPublication.enable = servesQueries;
    property->topicQueryPublication.topicQueryPublicationSetting = servesQueries;
    return 1;
}

int PRESPsServiceReaderRW_copyToProperty(const struct PRESPsServiceReaderRW *rw,
                                         const struct PRESPsServiceReaderRO *ro,
                                         struct PRESPsService *service,
                                         struct PRESPsSrReaderProperty *property, int full,
                                         struct REDAWorker *worker) {
    for (const auto &field : kReaderImmutable) {
        field.back(*rw, *property);
    }
    if (!commonBack(*rw, *property, full, "_durabilityQosPolicy.\n") ||
        !buffersBack(*rw, *property, rw->subscriptionName, &property->subscriptionName, full) ||
        !securityBack(rw->localEndpoint, service, PRES_ENDPOINT_KIND_READER,
                      &property->securityAttributes, &property->announcedSecurityAttributes)) {
        return 0;
    }
    typeBack(rw->typeObject, rw->typePlugin, service, &property->typePlugin, property->typeObject,
             full, worker);
    property->kindMask = ro != nullptr ? ro->kindMask : property->kindMask;
    if (!PRESLocatorQosPolicy_copy(&property->multicastLocators, &rw->multicastLocators)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyLocators");
        return 0;
    }
    property->readerWord = rw->resourceLimits.sampleCount.maximal;
    property->minimumSeparation = rw->minimumSeparation;
    std::memcpy(property->readerDataLifecycle, rw->readerDataLifecycle,
                sizeof(property->readerDataLifecycle));
    property->protocol = rw->protocol;
    property->propertyChangeEpoch = rw->propertyChangeEpoch;
    if ((property->kindMask & PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT) != 0) {
        reinterpret_cast<PRESPsSrAnnouncementReaderProperty *>(property)->announcementWord =
            rw->announcementWord;
    }
    const int32_t scope = rw->groupPresentation.presentation.accessScope;
    property->availabilityFlag =
        availabilityTimeoutSet(rw->availability.maxDataAvailabilityWaitingTime, scope) ||
                availabilityTimeoutSet(rw->availability.maxEndpointAvailabilityWaitingTime, scope)
            ? 1
            : 0;
    return 1;
}

int PRESPsServiceWriterRW_compare(const void *left, const void *right) {
    return compareRw<W>(left, right, offsetof(W, publicationName), &W::publicationName);
}

int PRESPsServiceReaderRW_compare(const void *left, const void *right) {
    return compareRw<R>(left, right, offsetof(R, subscriptionName), &R::subscriptionName);
}

void PRESPsServiceWriterRW_print(const struct PRESPsServiceWriterRW *rw, const char *name) {
    if (const char *end = printHead(rw, name, 0)) {
        PRESParticipantPrint_bare("guid %x%s", rw->localEndpoint.head.entity.guid.objectId, end);
    }
}

void PRESPsServiceReaderRW_print(const struct PRESPsServiceReaderRW *rw, const char *name) {
    if (const char *end = printHead(rw, name, 0)) {
        PRESParticipantPrint_bare("guid %x%s", rw->localEndpoint.head.entity.guid.objectId,
                                  *end == '\0' ? " | " : end);
        PRESParticipantPrint_bare("property change epoch %lld%s",
                                  static_cast<long long>(rw->propertyChangeEpoch), end);
    }
}

} // extern "C"
