// What the publication and the subscription data have alike: the sample
// shape, defaults, key and key hash, the pools and the parameters both
// write and read. Each form's own rows are in its source file.
#ifndef disc_builtin_EndpointForms_hpp
#define disc_builtin_EndpointForms_hpp
#include <cstring>

#include "Encoding.hpp"
#include "cdr/cdr_string.h"
#include "cdr/cdr_typeCode.h"
#include "disc/builtinParameters.hpp"
#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinPooled.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_builtinSecurity.h"
#include "disc/disc_builtinTypeObject.h"
#include "log/DiscLog.h"
#include "netio/netio_locator.h"
#include "pres/pres_parameterList.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_fastBuffer.h"
#include "xcdr/xcdr_typeObjectAssignability.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

namespace pavo::disc::endpoint {

template <class S> struct Form;

template <> struct Form<DISCBuiltinTopicPublicationData> {
    using Sample = DISCBuiltinTopicPublicationData;
    using Param = PRESPsPublicationParameter;
    using Pool = DISCBuiltinTopicPublicationDataPool;
    using EndpointData = DISCBuiltinTopicPublicationDataPluginEndpointData;
    static constexpr bool kWriter = true;
    static PRESEntityNameQosPolicy &name(Param &p) { return p.publicationName; }
    static const PRESEntityNameQosPolicy &name(const Param &p) { return p.publicationName; }
};

template <> struct Form<DISCBuiltinTopicSubscriptionData> {
    using Sample = DISCBuiltinTopicSubscriptionData;
    using Param = PRESPsSubscriptionParameter;
    using Pool = DISCBuiltinTopicSubscriptionDataPool;
    using EndpointData = DISCBuiltinTopicSubscriptionDataPluginEndpointData;
    static constexpr bool kWriter = false;
    static PRESEntityNameQosPolicy &name(Param &p) { return p.subscriptionName; }
    static const PRESEntityNameQosPolicy &name(const Param &p) { return p.subscriptionName; }
};

constexpr uint32_t kBlockingFraction = 0x19999999u; // 100 ms
constexpr uint32_t kMoxSecurityAttributesUnset = 0x80000000u;
constexpr uint32_t kUnicastWarned = 1u;
constexpr uint32_t kMulticastWarned = 2u;
constexpr uint32_t kGuidBytes = 16;

inline bool isZero(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}
inline bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}
inline bool sameTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}
inline bool isOwnVendor(uint16_t vendorId) {
    return DISCBuiltinTopicParticipantData_isOwnVendor(vendorId) != 0;
}
inline MOXNetioLocator invalidLocator() {
    MOXNetioLocator l;
    std::memset(&l, 0, sizeof(l));
    l.kind = -1;
    return l;
}
inline const DISCMessageSource *sourceOf(const MOXCdrStream *stream) {
    return static_cast<const DISCMessageSource *>(stream->userContext);
}
inline void logText(int level, const MOXLogMessage *head, const char *text) {
    DISCLog_paramString(level, head, "%s", text);
}

template <class S> typename Form<S>::Pool *poolOf(void *endpointData) {
    return endpointData != nullptr
               ? static_cast<typename Form<S>::EndpointData *>(endpointData)->pool
               : nullptr;
}
template <class S> const PRESRtpsContext *contextOf(void *endpointData) {
    return endpointData != nullptr
               ? static_cast<typename Form<S>::EndpointData *>(endpointData)->rtpsContext
               : nullptr;
}
template <class S> PRESTypePluginDefaultEndpointData *defaultDataOf(void *endpointData) {
    return endpointData != nullptr ? static_cast<PRESTypePluginDefaultEndpointData *>(
                                         static_cast<typename Form<S>::EndpointData *>(endpointData)
                                             ->defaultEndpointData)
                                   : nullptr;
}

// ---- defaults ----

// The members both records default alike; the form sets the rest.
template <class P> void setSharedDefaults(P &p, const DISCMessageSource *source) {
    p.unicastLocator.isDerived = 1;
    p.unicastLocator.policy.count = 0;
    for (MOXNetioLocator &l : p.unicastLocator.policy.locators) {
        l = invalidLocator();
    }
    if (p.topic != nullptr) {
        std::strcpy(p.topic, "DefaultTopic");
    }
    if (p.typeName != nullptr) {
        p.typeName[0] = '\0';
    }
    p.groupOid = 0;
    p.durabilityQosPolicy.kind = 0;
    p.durabilityQosPolicy.directCommunication = 1;
    p.reliabilityQosPolicy.maxBlockingTime = MOXNtpTime{0, kBlockingFraction};
    p.reliabilityQosPolicy.acknowledgmentKind = 0;
    p.reliabilityQosPolicy.instanceStateConsistencyKind = 0;
    p.livelinessQosPolicy = PRESLivelinessQosPolicy{0, MOX_NTP_TIME_INFINITE, 3};
    p.ownershipQosPolicy.kind = 0;
    p.presentationQosPolicy = PRESPresentationQosPolicy{0, 0, 0};
    p.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
    p.latencyBudgetQosPolicy = MOXNtpTime{0, 0};
    p.userDataQosPolicy = PRESSequenceOctet{};
    p.groupDataQosPolicy = PRESSequenceOctet{};
    p.topicDataQosPolicy = PRESSequenceOctet{};
    p.partitionQosPolicy = PRESPartitionQosPolicy{};
    p.propertyQosPolicy = PRESPropertyQosPolicy{};
    p.dataRepresentationQosPolicy =
        PRESDataRepresentationQosPolicy{4, 0, {0, 0, 0, 0}, 0, 10, 8192};
    p.virtualGuid = MIGRtpsGuid{0, 0, 0, 0};
    p.serviceQosPolicy.kind = 0;
    p.protocolVersion = source != nullptr ? source->protocolVersion : 0;
    p.vendorId = source != nullptr ? source->vendorId : 0;
    p.productVersion = PRESProductVersion{0, 0, 0, 0};
    p.mustUnderstandViolation = 0;
    p.disablePositiveAcks = 0;
    p.securityProtectionInfo.bitmask = 0;
    p.securityProtectionInfo.pluginBitmask = 0;
    p.moxSecurityAttributes = kMoxSecurityAttributesUnset;
    p.securityAlgorithmInfo = PRESEndpointSecurityAlgorithmInfo{0, 0};
}

template <class S> void setDefaultGuids(S *sample, const DISCMessageSource *source) {
    sample->guid = MIGRtpsGuid{0, 0, 0, 0};
    sample->participantGuid = source != nullptr
                                  ? MIGRtpsGuid{source->hostId, source->appId, source->instanceId,
                                                DISC_PARTICIPANT_OBJECT_ID}
                                  : MIGRtpsGuid{0, 0, 0, 0};
}

// ---- pool buffers ----

inline void giveBack(REDAFastBufferPool *pool, const void *buffer) {
    if (pool != nullptr && buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, const_cast<void *>(buffer));
    }
}

// Gives back every pool buffer the record holds but its two names, and
// empties the members.
template <class S> void releaseBuffers(typename Form<S>::Pool *pool, typename Form<S>::Param &p) {
    if (pool == nullptr) {
        return;
    }
    giveBack(pool->userDataPool, p.userDataQosPolicy.buffer);
    p.userDataQosPolicy = PRESSequenceOctet{};
    p.dataRepresentationQosPolicy.maximum = 0;
    p.dataRepresentationQosPolicy.length = 0;
    giveBack(pool->topicDataPool, p.topicDataQosPolicy.buffer);
    p.topicDataQosPolicy = PRESSequenceOctet{};
    giveBack(pool->groupDataPool, p.groupDataQosPolicy.buffer);
    p.groupDataQosPolicy = PRESSequenceOctet{};
    giveBack(pool->partitionPool, p.partitionQosPolicy.buffer);
    p.partitionQosPolicy = PRESPartitionQosPolicy{};
    giveBack(pool->typeCodePool, p.typeCode);
    p.typeCode = nullptr;
    if (p.typeObject != nullptr && pool->typeObjectFactory != nullptr) {
        MOXCdrTypeObjectFactory_deleteTypeObject(pool->typeObjectFactory, p.typeObject);
    }
    p.typeObject = nullptr;
    giveBack(pool->dataTagPool, p.dataTagQosPolicy.properties.properties);
    p.dataTagQosPolicy = PRESDataTagQosPolicy{};
    giveBack(pool->propertyPool, p.propertyQosPolicy.properties.properties);
    p.propertyQosPolicy = PRESPropertyQosPolicy{};
    PRESEntityNameQosPolicy &name = Form<S>::name(p);
    giveBack(pool->entityNamePool, name.name);
    giveBack(pool->entityNamePool, name.roleName);
    name = PRESEntityNameQosPolicy{};
}

// ---- key and key hash ----

inline bool guidIsWriter(uint32_t objectId) {
    const uint32_t kind = objectId & 0xFFu;
    return (kind & 0x3Eu) == 0x02u || (kind & 0x3Fu) == 0x0Cu;
}
inline bool guidIsReader(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3Fu;
    return !guidIsWriter(objectId) &&
           (kind == 0x04u || kind == 0x07u || kind == 0x0Du || kind == 0x3Cu || kind == 0x3Du);
}

struct GuidSearch {
    MIGRtpsGuid guid;
    bool found;
    bool failed;
};

inline int findEndpointGuid(void *, int *ok, void *search, MOXCdrStream *stream,
                            uint32_t parameterId, int32_t, int32_t, int32_t, void *) {
    if ((parameterId & ~PRES_TYPEPLUGIN_PID_MUST_UNDERSTAND_BIT) != DISC_PID_ENDPOINT_GUID) {
        return 1;
    }
    auto *s = static_cast<GuidSearch *>(search);
    if (MIGRtpsGuid_deserialize(&s->guid, stream) == 0) {
        s->failed = true;
    } else {
        s->found = true;
    }
    *ok = 0;
    return 1;
}

inline int serializedSampleToKeyHash(MOXCdrStream *stream, MIGRtpsKeyHash *keyHash) {
    const int32_t id = readEncapsulationId(stream);
    if (id != DISC_ENCAPSULATION_PL_CDR_BE && id != DISC_ENCAPSULATION_PL_CDR_LE && id != 10 &&
        id != 11) {
        return 0;
    }
    setStreamOrder(stream, (id & 1) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN);
    GuidSearch search{{0, 0, 0, 0}, false, false};
    (void)PRESTypePlugin_deserializeParameterSequence(&search, stream, nullptr, &findEndpointGuid,
                                                      0, 0, nullptr, nullptr);
    if (search.failed) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "Endpoint GUID.");
        return 0;
    }
    if (!search.found) {
        return 0;
    }
    writeGuidKeyHash(search.guid, keyHash);
    return 1;
}

// The encapsulation header by the stream's byte order.
inline int writeEncapsulation(MOXCdrStream *stream) {
    return DISCBuiltinTopicParticipantCommonDataPlugin_serializeEncapsulation(stream);
}
// Reads PL_CDR_BE or PL_CDR_LE and sets the stream's order.
inline int readEncapsulation(MOXCdrStream *stream) {
    if (pavo::cdr::bytesLeft(stream) < 4) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                "CDR encapsulation.");
        return 0;
    }
    return DISCBuiltinTopicParticipantCommonDataPlugin_deserialize(stream, 1);
}

inline int writeGuidParameter(MOXCdrStream *stream, const MIGRtpsGuid &guid) {
    return PRESTypePlugin_serializeNonPrimitiveParameter(
        stream, &guid, &untyped<MIGRtpsGuid, MIGRtpsGuid_serialize>, DISC_PID_ENDPOINT_GUID, 0, 0,
        0, nullptr, nullptr);
}

inline uint32_t keyMaxSize(int includeEncapsulation, uint32_t currentAlignment) {
    uint32_t offset = currentAlignment;
    if (includeEncapsulation != 0) {
        offset += pad2(offset) + 4;
    }
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset) + kGuidBytes;
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset);
    return offset - currentAlignment;
}

// ---- reading ----

// One received parameter: the form's record, the endpoint's pool record
// (NULL without endpoint data) and the stream narrowed to the value.
template <class S> struct Received {
    using Param = typename Form<S>::Param;
    using Pool = typename Form<S>::Pool;
    S *sample;
    Param &p;
    Pool *pool;
    void *endpointData;
    MOXCdrStream *stream;
    int *ok;
    int32_t length;
    void fail() const { *ok = 0; }
    // A value that must go into a pool buffer: fails without a pool record.
    bool pooled() const {
        if (pool == nullptr) {
            fail();
            return false;
        }
        return true;
    }
};

// A locator (with encapsulations when merge is set): a merged one that is
// already in the list only replaces its encapsulations. true when the list
// grew.
template <class S> bool readLocator(const Received<S> &r, const LocatorList &list, bool merge) {
    MOXNetioLocator locator = invalidLocator();
    const int read = merge ? MIGRtps_deserializeIpv6LocatorWithEncapsulations(&locator, r.stream)
                           : MIGRtps_deserializeIpv6Locator(&locator, r.stream);
    if (read == 0) {
        r.fail();
        return false;
    }
    if (*list.count < 0 || *list.count > list.limit) {
        *list.count = *list.count < 0 ? 0 : list.limit;
    }
    if (merge) {
        for (int32_t i = 0; i < *list.count; ++i) {
            MOXNetioLocator &known = list.locators[i];
            if (MOXNetioLocator_compare(&known, &locator) == 0) {
                known.encapsulationCount = locator.encapsulationCount;
                std::memcpy(known.encapsulations, locator.encapsulations,
                            sizeof(known.encapsulations));
                return false;
            }
        }
    }
    if (*list.count >= list.limit) {
        warnLocatorOverflow(r.sample->guid,
                            r.pool != nullptr ? &r.pool->locatorOverflowWarned : nullptr, list);
        return false;
    }
    list.locators[(*list.count)++] = locator;
    return true;
}

template <class S> LocatorList unicastList(Received<S> &r) {
    return LocatorList{&r.p.unicastLocator.policy.count, r.p.unicastLocator.policy.locators,
                       PRES_LOCATOR_LIST_MAX_COUNT, "unicast", kUnicastWarned};
}

inline bool readName(MOXCdrStream *stream, char *buffer) {
    return buffer != nullptr &&
           MOXCdrStream_deserializeString(stream, buffer, DISC_ENDPOINT_NAME_BUFFER_SIZE) != 0;
}

template <class S> void readTypeCode(const Received<S> &r) {
    if (r.pool == nullptr || r.pool->typeCodePool == nullptr || r.p.typeCode != nullptr ||
        MOXCdrTypeCode_deserialize(&r.p.typeCode, r.stream, r.pool->typeCodePool) == 0) {
        DISCLog_warn(&DISC_LOG_BUILTIN_TYPE_CODE_NOT_RECEIVED);
    }
}

// An uncompressed (0x0072) or compressed (0x8021) TypeObject; never fails
// the sample.
template <class S> void readTypeObject(const Received<S> &r, bool compressed) {
    MOXCdrTypeObjectFactory *factory = r.pool != nullptr ? r.pool->typeObjectFactory : nullptr;
    if (factory == nullptr) {
        DISCLog_warn(&DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_RECEIVED);
        return;
    }
    if (r.p.typeObject != nullptr) {
        MOXCdrTypeObjectFactory_deleteTypeObject(factory, r.p.typeObject);
        r.p.typeObject = nullptr;
    }
    r.p.typeObject =
        compressed
            ? DISCBuiltin_deserializeTypeObjectLb(r.endpointData, factory, r.p.typeId, r.stream)
            : MOXCdrTypeObjectFactory_deserializeTypeObject(factory, r.p.typeId, r.stream, nullptr,
                                                            nullptr);
    if (r.p.typeObject == nullptr) {
        DISCLog_warn(&DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_RECEIVED);
    }
}

inline bool typeCodeAccepted(uint16_t vendorId, const PRESProductVersion &v) {
    if (vendorId == 0x010A) {
        return true;
    }
    if (vendorId != 0x0101) {
        return false;
    }
    const unsigned char have[4] = {v.major, v.minor, v.release, v.revision};
    const unsigned char least[4] = {4, 2, 100, 0};
    return std::memcmp(have, least, 4) >= 0;
}

inline void assumeAlgorithms(const PRESEndpointSecurity &info,
                             PRESEndpointSecurityAlgorithmInfo &algorithms) {
    const uint32_t protectedBits = PRES_ENDPOINT_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED |
                                   PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED;
    if ((info.bitmask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0 &&
        (info.bitmask & protectedBits) != 0 && algorithms.requiredMask == 0 &&
        algorithms.reservedMask == 0) {
        algorithms.requiredMask = 0xFFFFFFFFu;
        algorithms.reservedMask = 0xFFFFFFFFu;
    }
}

// The ids both forms read alike, as the split leaves them (vendor ids with
// bit 15). 1 when id was one of them (read, or skipped for its vendor).
template <class S> int readSharedParameter(Received<S> &r, uint32_t id) {
    auto &p = r.p;
    MOXCdrStream *st = r.stream;
    const bool own = isOwnVendor(p.vendorId);
    auto check = [&r](int result) {
        if (result == 0) {
            r.fail();
        }
    };
    switch (id) {
    case DISC_PID_TOPIC_NAME:
        check(readName(st, p.topic) ? 1 : 0);
        return 1;
    case DISC_PID_TYPE_NAME:
        check(readName(st, p.typeName) ? 1 : 0);
        return 1;
    case DISC_PID_PROTOCOL_VERSION:
        check(readTwoOctets(st, p.protocolVersion) ? 1 : 0);
        return 1;
    case DISC_PID_VENDOR_ID:
        check(readTwoOctets(st, p.vendorId) ? 1 : 0);
        return 1;
    case DISC_PID_RELIABILITY:
        check(DISCBuiltin_deserializeReliabilityQosPolicy(&p.reliabilityQosPolicy, st));
        return 1;
    case DISC_PID_LIVELINESS:
        check(DISCBuiltin_deserializeLivelinessQosPolicy(&p.livelinessQosPolicy, st));
        return 1;
    case DISC_PID_DURABILITY:
        check(DISCBuiltin_deserializeDurabilityQosPolicy(&p.durabilityQosPolicy, st));
        return 1;
    case DISC_PID_OWNERSHIP:
        check(DISCBuiltin_deserializeOwnershipQosPolicy(&p.ownershipQosPolicy, st));
        return 1;
    case DISC_PID_PRESENTATION:
        check(DISCBuiltin_deserializePresentationQosPolicy(&p.presentationQosPolicy, st));
        return 1;
    case DISC_PID_DEADLINE:
        check(DISCBuiltin_deserializeDeadlineQosPolicy(&p.deadlineQosPolicy, st));
        return 1;
    case DISC_PID_DESTINATION_ORDER:
        check(DISCBuiltin_deserializeDestinationOrderQosPolicy(&p.destinationOrderQosPolicy, st));
        return 1;
    case DISC_PID_LATENCY_BUDGET:
        check(DISCBuiltin_deserializeLatencyBudgetQosPolicy(&p.latencyBudgetQosPolicy, st));
        return 1;
    case DISC_PID_PARTITION:
        if (r.pooled()) {
            check(DISCBuiltin_deserializePartitionQosPolicy(r.pool->partitionPool,
                                                            &p.partitionQosPolicy, st));
        }
        return 1;
    case DISC_PID_USER_DATA:
        if (r.pooled()) {
            check(DISCBuiltin_deserializeUserDataQosPolicy(r.pool->userDataPool,
                                                           &p.userDataQosPolicy, st));
        }
        return 1;
    case DISC_PID_GROUP_DATA:
        if (r.pooled()) {
            check(DISCBuiltin_deserializeGroupDataQosPolicy(r.pool->groupDataPool,
                                                            &p.groupDataQosPolicy, st));
        }
        return 1;
    case DISC_PID_TOPIC_DATA:
        if (r.pooled()) {
            check(DISCBuiltin_deserializeTopicDataQosPolicy(r.pool->topicDataPool,
                                                            &p.topicDataQosPolicy, st));
        }
        return 1;
    case DISC_PID_UNICAST_LOCATOR:
        if (readLocator(r, unicastList(r), false)) {
            p.unicastLocator.isDerived = 0;
        }
        return 1;
    case DISC_PID_OBJECT_ID:
        check(DISCBuiltin_deserializeObjectId(&p.groupOid, st));
        return 1;
    case DISC_PID_PROPERTY_LIST:
        if (r.pooled()) {
            check(DISCBuiltin_deserializePropertyQosPolicy(
                st, &p.propertyQosPolicy, r.pool->propertyPool,
                static_cast<uint32_t>(r.pool->propertyListMaximumLength),
                static_cast<uint32_t>(r.pool->propertyStringMaximumLength), p.topic));
        }
        return 1;
    case DISC_PID_DATA_TAGS:
        if (r.pooled()) {
            check(DISCBuiltin_deserializeDataTagQosPolicy(
                st, &p.dataTagQosPolicy, r.pool->dataTagPool,
                static_cast<uint32_t>(r.pool->dataTagListMaximumLength),
                static_cast<uint32_t>(r.pool->dataTagStringMaximumLength), p.topic));
        }
        return 1;
    case DISC_PID_ENTITY_NAME:
        if (r.pooled()) {
            check(DISCBuiltin_deserializeEntityNameQosPolicyName(r.pool->entityNamePool,
                                                                 &Form<S>::name(p), st));
        }
        return 1;
    case DISC_PID_TYPE_OBJECT:
        readTypeObject(r, false);
        return 1;
    case DISC_PID_DATA_REPRESENTATION:
        check(
            DISCBuiltin_deserializeDataRepresentationQosPolicy(&p.dataRepresentationQosPolicy, st));
        return 1;
    case DISC_PID_ENDPOINT_SECURITY_INFO:
        check(DISCBuiltin_deserializeEndpointSecurityProtectionInfo(
            nullptr, &p.securityProtectionInfo, st, 0, 1, nullptr));
        if (*r.ok != 0) {
            assumeAlgorithms(p.securityProtectionInfo, p.securityAlgorithmInfo);
        }
        return 1;
    case DISC_PID_ENDPOINT_SECURITY_ALGORITHMS:
        check(readU32(st, p.securityAlgorithmInfo.requiredMask) ? 1 : 0);
        return 1;
    default:
        break;
    }
    switch (id) {
    case DISC_PID_PRODUCT_VERSION:
        if (own) {
            check(DISCBuiltin_deserializeProductVersion(&p.productVersion, st));
        }
        return 1;
    case DISC_PID_ENTITY_VIRTUAL_GUID:
        if (own) {
            check(DISCBuiltin_deserializeEntityVirtualGuid(&p.virtualGuid, st));
        }
        return 1;
    case DISC_PID_SERVICE_KIND:
        if (own) {
            check(DISCBuiltin_deserializeServiceQosPolicy(&p.serviceQosPolicy, st));
        }
        return 1;
    case DISC_PID_TYPE_CODE:
        if (typeCodeAccepted(p.vendorId, p.productVersion)) {
            readTypeCode(r);
        }
        return 1;
    case DISC_PID_DISABLE_POSITIVE_ACKS:
        if (own) {
            check(DISCBuiltin_deserializeDisableAcks(&p.disablePositiveAcks, st));
        }
        return 1;
    case DISC_PID_ROLE_NAME:
        if (own && r.pooled()) {
            check(DISCBuiltin_deserializeEntityNameQosPolicyRole(r.pool->entityNamePool,
                                                                 &Form<S>::name(p), st));
        }
        return 1;
    case DISC_PID_MOX_SECURITY_ATTRIBUTES:
        if (own) {
            check(readU32(st, p.moxSecurityAttributes) ? 1 : 0);
        }
        return 1;
    case DISC_PID_TYPE_OBJECT_LB:
        if (own) {
            readTypeObject(r, true);
        }
        return 1;
    default:
        return 0;
    }
}

// The endpoint GUID and the virtual GUID default; false when the kind is
// not the form's.
template <class S> void readEndpointGuid(Received<S> &r) {
    if (MIGRtpsGuid_deserialize(&r.sample->guid, r.stream) == 0) {
        r.fail();
        return;
    }
    const uint32_t objectId = r.sample->guid.objectId;
    if (Form<S>::kWriter ? !guidIsWriter(objectId) : !guidIsReader(objectId)) {
        if (Form<S>::kWriter) {
            DISCLog_exception(&DISC_LOG_BUILTIN_NOT_A_WRITER_x, objectId);
        } else {
            DISCLog_warn(&DISC_LOG_BUILTIN_NOT_A_READER_x, objectId);
        }
        r.fail();
    }
    if (isZero(r.p.virtualGuid)) {
        r.p.virtualGuid = r.sample->guid;
    }
}

// After a read: a remote participant of this system's vendor that predates
// TypeObject compression while the local one compresses.
template <class S> void warnNoCompression(const S *sample, const typename Form<S>::Pool *pool) {
    const auto &p = *sample->parameter;
    if (pool != nullptr && p.vendorId == DISC_RTPS_VENDOR_ID && p.productVersion.major < 6 &&
        pool->typeObjectLbSerializationThreshold == 0 &&
        (p.typeCode != nullptr || p.typeObject != nullptr)) {
        DISCLog_warn(&DISC_LOG_BUILTIN_NO_TYPE_OBJECT_COMPRESSION);
    }
}

// ---- writing ----

template <class S> struct Writer {
    using Param = typename Form<S>::Param;
    void *endpointData;
    const S *sample;
    const Param &p;
    MOXCdrStream *stream;

    const PRESRtpsContext *context() const { return contextOf<S>(endpointData); }
    typename Form<S>::Pool *pool() const { return poolOf<S>(endpointData); }
    bool optimized() const {
        const PRESRtpsContext *c = context();
        return c != nullptr && c->enableRtpsDiscoveryOptimization != 0;
    }
    static bool failed(const char *text) {
        logText(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, text);
        return false;
    }
    bool i32(int32_t v, uint16_t id, const char *text) const {
        return PRESTypePlugin_serializePrimitiveParameter(stream, &v, MOX_CDR_LONG_TYPE, id) != 0 ||
               failed(text);
    }
    bool u32(uint32_t v, uint16_t id, const char *text) const {
        return PRESTypePlugin_serializePrimitiveParameter(stream, &v, MOX_CDR_UNSIGNED_LONG_TYPE,
                                                          id) != 0 ||
               failed(text);
    }
    bool name(const char *text, uint16_t id, const char *failure) const {
        return PRESTypePlugin_serializeStringParameter(stream, text != nullptr ? text : "",
                                                       DISC_ENDPOINT_NAME_BUFFER_SIZE, id) != 0 ||
               failed(failure);
    }
    // Rows 1 to 4: GUID, protocol version, vendor id, product version.
    bool head() const {
        const PRESRtpsContext *c = context();
        const bool opt = optimized();
        if (writeGuidParameter(stream, sample->guid) == 0) {
            return failed("Endpoint guid.");
        }
        if (!(opt && c->protocolVersion == p.protocolVersion) &&
            !writeTwoOctets(stream, p.protocolVersion, DISC_PID_PROTOCOL_VERSION)) {
            return failed("Protocol version.");
        }
        if (!(opt && c->vendorId == p.vendorId) &&
            !writeTwoOctets(stream, p.vendorId, DISC_PID_VENDOR_ID)) {
            return failed("Vendor id.");
        }
        return writeParameter<PRESProductVersion, DISCBuiltin_serializeProductVersion>(
            stream, &p.productVersion, DISC_PID_PRODUCT_VERSION, "Product version.");
    }
    template <int N>
    bool locators(const MOXNetioLocator (&list)[N], int32_t count, uint16_t id) const {
        const int32_t n = count < 0 ? 0 : (count > N ? N : count);
        for (int32_t i = 0; i < n; ++i) {
            if (!writeParameter<MOXNetioLocator, MIGRtps_serializeIpv6Locator>(stream, &list[i], id,
                                                                               "Locator.")) {
                return false;
            }
        }
        return true;
    }
    template <int N>
    bool locatorEncapsulations(const MOXNetioLocator (&list)[N], int32_t count, uint16_t id) const {
        const int32_t n = count < 0 ? 0 : (count > N ? N : count);
        for (int32_t i = 0; i < n; ++i) {
            if (list[i].encapsulationCount != 0 &&
                !writeParameter<MOXNetioLocator, MIGRtps_serializeIpv6LocatorWithEncapsulations>(
                    stream, &list[i], id, "Locator encapsulations.")) {
                return false;
            }
        }
        return true;
    }
    bool names() const {
        return name(p.topic, DISC_PID_TOPIC_NAME, "Topic name.") &&
               name(p.typeName, DISC_PID_TYPE_NAME, "Type name.");
    }
    // Reliability and its two vendor kinds; defaultKind is the form's.
    bool reliability(int32_t defaultKind) const {
        const PRESReliabilityQosPolicy &r = p.reliabilityQosPolicy;
        if ((r.kind != defaultKind || !sameTime(r.maxBlockingTime, {0, kBlockingFraction})) &&
            !writeParameter<PRESReliabilityQosPolicy, DISCBuiltin_serializeReliabilityQosPolicy>(
                stream, &r, DISC_PID_RELIABILITY, "Reliability.")) {
            return false;
        }
        if (r.acknowledgmentKind != 0 &&
            !writeParameter<PRESReliabilityQosPolicy, DISCBuiltin_serializeAckKind>(
                stream, &r, DISC_PID_ACK_KIND, "Acknowledgment kind.")) {
            return false;
        }
        return r.instanceStateConsistencyKind == 0 ||
               writeParameter<PRESReliabilityQosPolicy, DISCBuiltin_serializeIsrKind>(
                   stream, &r, DISC_PID_INSTANCE_STATE_CONSISTENCY_KIND,
                   "Instance state consistency kind.");
    }
    bool duration(const MOXNtpTime &t, uint16_t id, const char *text) const {
        return (t.sec == 0 && t.frac == 0) ||
               writeParameter<MOXNtpTime, MIGRtps_serializeDuration>(stream, &t, id, text);
    }
    bool liveliness() const {
        const PRESLivelinessQosPolicy &l = p.livelinessQosPolicy;
        return (l.kind == 0 && sameTime(l.leaseDuration, MOX_NTP_TIME_INFINITE) &&
                l.assertionsPerLeaseDuration == 3) ||
               writeParameter<PRESLivelinessQosPolicy, DISCBuiltin_serializeLivelinessQosPolicy>(
                   stream, &l, DISC_PID_LIVELINESS, "Liveliness.");
    }
    bool ownership() const {
        return p.ownershipQosPolicy.kind == 0 ||
               writeParameter<PRESOwnershipQosPolicy, DISCBuiltin_serializeOwnershipQosPolicy>(
                   stream, &p.ownershipQosPolicy, DISC_PID_OWNERSHIP, "Ownership.");
    }
    bool presentation() const {
        const PRESPresentationQosPolicy &q = p.presentationQosPolicy;
        return (q.accessScope == 0 && q.coherentAccess == 0 && q.orderedAccess == 0) ||
               writeParameter<PRESPresentationQosPolicy,
                              DISCBuiltin_serializePresentationQosPolicy>(
                   stream, &q, DISC_PID_PRESENTATION, "Presentation.");
    }
    bool destinationOrder(const MOXNtpTime &defaultTolerance) const {
        const PRESDestinationOrderQosPolicy &d = p.destinationOrderQosPolicy;
        return (d.kind == 0 && d.scope == 0 &&
                sameTime(d.sourceTimestampTolerance, defaultTolerance)) ||
               writeParameter<PRESDestinationOrderQosPolicy,
                              DISCBuiltin_serializeDestinationOrderQosPolicy>(
                   stream, &d, DISC_PID_DESTINATION_ORDER, "Destination order.");
    }
    bool deadlineAndLatency() const {
        if (!sameTime(p.deadlineQosPolicy, MOX_NTP_TIME_INFINITE) &&
            !writeParameter<MOXNtpTime, DISCBuiltin_serializeDeadlineQosPolicy>(
                stream, &p.deadlineQosPolicy, DISC_PID_DEADLINE, "Deadline.")) {
            return false;
        }
        const MOXNtpTime &l = p.latencyBudgetQosPolicy;
        return (l.sec == 0 && l.frac == 0) ||
               writeParameter<MOXNtpTime, DISCBuiltin_serializeLatencyBudgetQosPolicy>(
                   stream, &l, DISC_PID_LATENCY_BUDGET, "Latency budget.");
    }
    template <int (*F)(void *, const PRESSequenceOctet *, MOXCdrStream *, int, uint16_t, int,
                       void *)>
    bool octets(const PRESSequenceOctet &v, uint16_t id, const char *text) const {
        if (v.length == 0 || v.buffer == nullptr) {
            return true;
        }
        const uint32_t size = 4 + ((v.length + 3u) & ~3u);
        return writeParameter<PRESSequenceOctet, F>(stream, &v, id, text, nullptr,
                                                    size >= 0x10000 ? 1 : 0);
    }
    bool dataRepresentation() const {
        const PRESDataRepresentationQosPolicy &d = p.dataRepresentationQosPolicy;
        const int32_t n = d.length < 0 ? 0 : (d.length > 4 ? 4 : d.length);
        if (!(n >= 2 || (n == 1 && d.ids[0] != 0) || d.compressionIds != 0)) {
            return true;
        }
        return writeParameter<PRESDataRepresentationQosPolicy,
                              DISCBuiltin_serializeDataRepresentationQosPolicy>(
            stream, &d, DISC_PID_DATA_REPRESENTATION, "Data representation.");
    }
    bool partition() const {
        return p.partitionQosPolicy.length == 0 || p.partitionQosPolicy.buffer == nullptr ||
               writeParameter<PRESPartitionQosPolicy, DISCBuiltin_serializePartitionQosPolicy>(
                   stream, &p.partitionQosPolicy, DISC_PID_PARTITION, "Partition.");
    }
    bool groupOid() const {
        return p.groupOid == 0 || writeParameter<uint32_t, DISCBuiltin_serializeObjectId>(
                                      stream, &p.groupOid, DISC_PID_OBJECT_ID, "Group object id.");
    }
    bool properties() const {
        const auto *pl = pool();
        if (p.propertyQosPolicy.properties.length != 0 &&
            p.propertyQosPolicy.properties.properties != nullptr) {
            int32_t limit = pl != nullptr && pl->propertyListMaximumSerializedLength > 0
                                ? pl->propertyListMaximumSerializedLength
                                : INT32_MAX;
            if (!writeParameter<PRESPropertyQosPolicy, DISCBuiltin_serializePropertyQosPolicyI>(
                    stream, &p.propertyQosPolicy, DISC_PID_PROPERTY_LIST, "Property list.",
                    &limit)) {
                return false;
            }
        }
        if (p.dataTagQosPolicy.properties.length != 0 &&
            p.dataTagQosPolicy.properties.properties != nullptr) {
            int32_t limit = pl != nullptr && pl->dataTagListMaximumSerializedLength > 0
                                ? pl->dataTagListMaximumSerializedLength
                                : INT32_MAX;
            return writeParameter<PRESDataTagQosPolicy, DISCBuiltin_serializeDataTagQosPolicy>(
                stream, &p.dataTagQosPolicy, DISC_PID_DATA_TAGS, "Data tags.", &limit);
        }
        return true;
    }
    bool virtualGuid() const {
        if (isZero(p.virtualGuid) || (optimized() && sameGuid(p.virtualGuid, sample->guid))) {
            return true;
        }
        return writeParameter<MIGRtpsGuid, DISCBuiltin_serializeEntityVirtualGuid>(
            stream, &p.virtualGuid, DISC_PID_ENTITY_VIRTUAL_GUID, "Virtual GUID.");
    }
    bool service() const {
        return p.serviceQosPolicy.kind == 0 ||
               writeParameter<PRESServiceQosPolicy, DISCBuiltin_serializeServiceQosPolicy>(
                   stream, &p.serviceQosPolicy, DISC_PID_SERVICE_KIND, "Service.");
    }
    bool disableAcks() const {
        return p.disablePositiveAcks == 0 ||
               writeParameter<int32_t, DISCBuiltin_serializeDisableAcks>(
                   stream, &p.disablePositiveAcks, DISC_PID_DISABLE_POSITIVE_ACKS,
                   "Disable positive acks.");
    }
    bool entityName() const {
        const PRESEntityNameQosPolicy &n = Form<S>::name(p);
        if (n.name != nullptr &&
            !writeParameter<PRESEntityNameQosPolicy, DISCBuiltin_serializeEntityNameQosPolicyName>(
                stream, &n, DISC_PID_ENTITY_NAME, "Entity name.")) {
            return false;
        }
        return n.roleName == nullptr ||
               writeParameter<PRESEntityNameQosPolicy,
                              DISCBuiltin_serializeEntityNameQosPolicyRole>(
                   stream, &n, DISC_PID_ROLE_NAME, "Role name.");
    }
    bool moxSecurityAttributes() const {
        return (p.moxSecurityAttributes & 0xC0000000u) != 0 ||
               u32(p.moxSecurityAttributes, DISC_PID_MOX_SECURITY_ATTRIBUTES,
                   "Security attributes.");
    }
    bool securityInfo() const {
        const PRESEndpointSecurity &s = p.securityProtectionInfo;
        return (s.bitmask == 0 && s.pluginBitmask == 0) ||
               writeParameter<PRESEndpointSecurity,
                              DISCBuiltin_serializeEndpointSecurityProtectionInfo>(
                   stream, &s, DISC_PID_ENDPOINT_SECURITY_INFO, "Endpoint security info.");
    }
    // Rows of the type code and the TypeObject: a value that cannot go is
    // left out with its message, the sample still goes.
    void typeCode() const;
    void typeObject() const;
    bool algorithms() const {
        const uint32_t protectedBits = PRES_ENDPOINT_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED |
                                       PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED;
        const uint32_t mask = p.securityProtectionInfo.bitmask;
        if ((mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) == 0 || (mask & protectedBits) == 0 ||
            p.securityAlgorithmInfo.requiredMask == 0xFFFFFFFFu) {
            return true;
        }
        return u32(p.securityAlgorithmInfo.requiredMask, DISC_PID_ENDPOINT_SECURITY_ALGORITHMS,
                   "Endpoint security algorithms.");
    }
};

inline int serializeTypeCodeValue(void *, const MOXCdrTypeCode *tc, MOXCdrStream *stream, int,
                                  uint16_t, int, void *limit) {
    return MOXCdrTypeCode_serialize(nullptr, tc, stream, 0, 0, 0, static_cast<uint32_t *>(limit));
}
inline int serializeTypeObjectValue(void *, const MOXCdrTypeObject *to, MOXCdrStream *stream, int,
                                    uint16_t, int, void *) {
    return MOXCdrTypeObject_serialize(nullptr, to, stream, 0, 0, 1, nullptr);
}

template <class S> void Writer<S>::typeCode() const {
    if (p.typeCode == nullptr) {
        return;
    }
    MOXCdrBoolean serializable = 0;
    if (MOXCdrTypeCode_is_serializable(p.typeCode, &serializable) == 0 || serializable == 0) {
        return;
    }
    const auto *pl = pool();
    const int32_t maximum = pl != nullptr ? pl->typeCodeMaximumLength : 0;
    uint32_t limit = maximum > 0 ? static_cast<uint32_t>(maximum) : 0;
    if (maximum > 0 && PRESTypePlugin_serializeNonPrimitiveParameterI(
                           stream, p.typeCode, &untyped<MOXCdrTypeCode, serializeTypeCodeValue>,
                           DISC_PID_TYPE_CODE, 0, 0, 0, 0, nullptr, &limit) != 0) {
        return;
    }
    const char *topic = p.topic != nullptr ? p.topic : "";
    if (maximum == 0) {
        DISCLog_local(&DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_s, topic);
    } else {
        DISCLog_warn(&DISC_LOG_BUILTIN_TYPE_CODE_SEND_FAILURE_s, topic);
    }
}

template <class S> void Writer<S>::typeObject() const {
    if (p.typeObject == nullptr) {
        return;
    }
    const auto *pl = pool();
    const int32_t maximum = pl != nullptr ? pl->typeObjectMaximumSerializedLength : 0;
    const int32_t threshold = pl != nullptr ? pl->typeObjectLbSerializationThreshold : -1;
    const uint32_t size = MOXCdrTypeObject_getSerializedSampleSize(nullptr, 0, 0, 0, p.typeObject);
    const int extended = size >= 0x10000u ? 1 : 0;
    bool written = false;
    if (maximum > 0 && size <= static_cast<uint32_t>(maximum)) {
        if (threshold == -1 || size < static_cast<uint32_t>(threshold)) {
            written =
                PRESTypePlugin_serializeNonPrimitiveParameterI(
                    stream, p.typeObject, &untyped<MOXCdrTypeObject, serializeTypeObjectValue>,
                    DISC_PID_TYPE_OBJECT, 0, 0, 0, extended, nullptr, nullptr) != 0;
        } else if (pl->typeObjectFactory != nullptr) {
            DISCTypeObjectCompression compression = {
                static_cast<uint32_t>(pl->lbSerializationClassId), pl->typeObjectFactory};
            written = PRESTypePlugin_serializeNonPrimitiveParameterI(
                          stream, p.typeObject,
                          &untyped<MOXCdrTypeObject, DISCBuiltin_serializeTypeObjectLb>,
                          DISC_PID_TYPE_OBJECT_LB, 0, 0, 1, extended, nullptr, &compression) != 0;
        }
    }
    if (written) {
        return;
    }
    const char *topic = p.topic != nullptr ? p.topic : "";
    if (maximum == 0) {
        DISCLog_local(&DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_s, topic);
    } else {
        DISCLog_warn(&DISC_LOG_BUILTIN_TYPE_OBJECT_SEND_FAILURE_s, topic);
    }
}

// ---- what both forms' exported operations do alike ----

// serializeParameters: the head rows, the form's QoS and data rows, then the
// type code, the TypeObject (neither fails the list) and the algorithms.
template <class S>
int writeParameters(void *endpointData, const S *sample, MOXCdrStream *stream,
                    bool (*qos)(const Writer<S> &), bool (*data)(const Writer<S> &)) {
    const Writer<S> w{endpointData, sample, *sample->parameter, stream};
    if (!w.head() || !qos(w) || !data(w)) {
        return 0;
    }
    w.typeCode();
    w.typeObject();
    return w.algorithms() ? 1 : 0;
}

// serialize: the encapsulation header when asked; when asked for the sample,
// its parameter list through the form's serializeParameters and the sentinel.
template <class S>
int writeSample(void *endpointData, const void *sample, MOXCdrStream *stream,
                int serializeEncapsulation, int serializeSample,
                int (*parameters)(void *, const S *, MOXCdrStream *)) {
    if (serializeEncapsulation != 0 && writeEncapsulation(stream) == 0) {
        return 0;
    }
    if (serializeSample == 0) {
        return 1;
    }
    const auto *s = static_cast<const S *>(sample);
    if (s->parameter == nullptr || parameters(endpointData, s, stream) == 0) {
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

// deserializeParameterValue: the ids both forms read, then the form's own,
// then the skip and must-understand tail (an unknown must-understand id sets
// the sample's violation flag and is accepted).
template <class S>
int readParameterValue(void *endpointData, int *ok, S *sample, MOXCdrStream *stream,
                       uint32_t parameterId, int32_t parameterLength,
                       int (*own)(Received<S> &, uint32_t)) {
    const uint32_t received = parameterId;
    int mustUnderstand = 0;
    int vendorSpecific = 0;
    (void)DISCBuiltinTopicParticipantCommonDataPlugin_beginDeserializeParamValue(
        nullptr, &parameterId, &mustUnderstand, &vendorSpecific);
    Received<S> r{sample, *sample->parameter, poolOf<S>(endpointData), endpointData, stream,
                  ok,     parameterLength};
    const bool handled = readSharedParameter(r, parameterId) != 0 || own(r, parameterId) != 0;
    return finishParameterValue(handled, ok, mustUnderstand, received,
                                &sample->parameter->mustUnderstandViolation);
}

// deserialize: the encapsulation header when asked; when asked for the
// sample, the pool buffers it still holds go back, prepare sets the form's
// defaults from the stream's receive context, then the parameter list goes
// through parameter and the compression warning follows.
template <class S>
int readSample(void *endpointData, void **sample, MOXCdrStream *stream,
               int deserializeEncapsulation, int deserializeSample,
               void (*prepare)(typename Form<S>::Pool *, S *, const DISCMessageSource *),
               PRESTypePluginDeserializeParameterFunction parameter) {
    auto *s = static_cast<S *>(*sample);
    if (deserializeEncapsulation != 0 && readEncapsulation(stream) == 0) {
        return 0;
    }
    if (deserializeSample == 0) {
        return 1;
    }
    if (s->parameter == nullptr) {
        return 0;
    }
    typename Form<S>::Pool *pool = poolOf<S>(endpointData);
    releaseBuffers<S>(pool, *s->parameter);
    if (pool != nullptr) {
        pool->locatorOverflowWarned = 0;
    }
    prepare(pool, s, sourceOf(stream));
    if (PRESTypePlugin_deserializeParameterSequence(s, stream, nullptr, parameter, 0, 0,
                                                    endpointData, nullptr) == 0) {
        return 0;
    }
    warnNoCompression(s, pool);
    return 1;
}

} // namespace pavo::disc::endpoint

#endif
