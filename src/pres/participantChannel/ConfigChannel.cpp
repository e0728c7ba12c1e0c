// The participant configuration channel: a participant channel whose
// endpoints are reliable and transient local, created from the templates of
// its property copy, and matched with a discovered participant's endpoints
// as its vendor built-in endpoint mask announces them.
#include <cstdio>
#include <cstring>

#include "ParticipantChannelI.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "pres/builtinEndpointProtection.hpp"
#include "pres/participantLease.hpp"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace pavo::pres::participantChannel {
namespace {

using Channel = PRESParticipantConfigChannel;

constexpr uint32_t kDurabilityTransientLocal = 1;
constexpr int32_t kLivelinessAutomatic = 0;
constexpr int32_t kAssertionsPerLease = 2;
constexpr uint32_t kReaderStatusMask = 0x9A;
constexpr uint32_t kSecureIdMask = 0xFF000080u;
constexpr uint32_t kRemoteWriterMask = 0x80u;
constexpr uint32_t kRemoteReaderMask = 0x100u;
constexpr uint32_t kRemoteSecureWriterMask = 0x200u;
constexpr uint32_t kRemoteSecureReaderMask = 0x400u;
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;

bool isSecureId(uint32_t id) {
    return (id & kSecureIdMask) == kSecureIdMask;
}

Channel *derivedOf(void *derived) {
    return static_cast<Channel *>(derived);
}

// What every endpoint copies of the property head, and the property policy.
template <typename Property> void common(Property *p, const Channel &me) {
    const PRESParticipantChannelEndpointQosHead &head = me.property.parent.endpointQos;
    p->commSettingsWord = head.value;
    static_assert(sizeof(p->commSettingsText) <= sizeof(head.bytes) + 1);
    std::memcpy(p->commSettingsText, head.bytes, sizeof(p->commSettingsText) - 1);
    p->property = me.parent.endpointPropertyList;
    p->kindMask = static_cast<uint16_t>((p->kindMask | PRES_PS_SERVICE_KIND_MASK_MATCHING) &
                                        ~PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT);
    p->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    p->durability.kind = kDurabilityTransientLocal;
    p->liveliness.kind = kLivelinessAutomatic;
}

// The attributes of a secure endpoint, kept in the record and put in the
// QoS; always valid and liveliness protected.
bool securityAttributes(PRESParticipantChannel *head, uint32_t objectId, bool writer,
                        uint64_t (&kept)[2], PRESEndpointSecurity *qos, REDAWorker *worker) {
    const char *topic = head->secureTopicName != nullptr ? head->secureTopicName : "";
    pavo::pres::BuiltinEndpointProtection protection;
    if (!pavo::pres::builtinEndpointProtection(
            head->participant, topic, objectId, worker, protection,
            PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID |
                PRES_ENDPOINT_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  writer ? "secure participant config writer security attributes\n"
                                         : "secure participant reader security attributes\n");
        return false;
    }
    if (protection.keyProtectionDropped) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE,
                         writer ? "Topic \"%s\" is incompatible with key protection. Secure "
                                  "participant announcement writer's (OID: 0x%08X) "
                                  "is_key_protected has been set to false."
                                : "Topic \"%s\" is incompatible with key protection. Secure "
                                  "participant announcement reader's (OID: 0x%08X) "
                                  "is_key_protected has been set to false.",
                         topic, objectId);
    }
    protection.keep(kept, *qos);
    return true;
}

void setVendorMaskBit(PRESParticipantChannel *head, uint32_t objectId) {
    int alreadySet = 0;
    PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(head->participant, &alreadySet,
                                                                  objectId, 1);
}

MIGRtpsGuid guidOf(const MIGRtpsGuid &prefix, uint32_t objectId) {
    return {prefix.hostId, prefix.appId, prefix.instanceId, objectId};
}

void logRemoteFailure(bool writer, bool secure, const MIGRtpsGuid &g) {
    PRESLog_exceptionTemplate(
        kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
        writer ? "%s remote participant config writer 0x%08X,0x%08X,0x%08X:0x%08X\n"
               : "%s remote participant config reader 0x%08X,0x%08X,0x%08X:0x%08X\n",
        secure ? "secure " : "", g.hostId, g.appId, g.instanceId, g.objectId);
}

} // namespace
} // namespace pavo::pres::participantChannel

using namespace pavo::pres::participantChannel;

extern "C" {

struct MOXNtpTime
PRESParticipantConfigChannel_writerLeaseDuration(const struct MOXNtpTime *period) {
    if (period == nullptr || period->sec < 0 || period->sec > static_cast<int64_t>(0xFFFFFFFE)) {
        return kInfinite;
    }
    const uint64_t fixed = (static_cast<uint64_t>(period->sec & 0xFFFFFFFF) << 32) | period->frac;
    // 200 percent in the fixed-point units of the lease (200 * 655 / 2^16,
    // a little under two); where the product does not fit, the lease is
    // infinite rather than wrapped to a short one.
    if (fixed > UINT64_MAX / 200) {
        return kInfinite;
    }
    const uint64_t scaled = fixed * 200;
    const uint64_t twice = (scaled >> 16) * 655 + (((scaled & 0xFFFF) * 655) >> 16);
    return MOXNtpTime{static_cast<int64_t>(twice >> 32), static_cast<uint32_t>(twice)};
}

int PRESParticipantConfigChannel_initializeWriter(struct PRESParticipantChannelWriter *writer,
                                                  struct PRESParticipantConfigChannel *me,
                                                  uint32_t objectId, struct REDAWorker *worker) {
    PRESParticipantChannel *head = &me->parent;
    PRESPsSrWriterProperty p = me->property.writerQos;
    common(&p, *me);
    p.liveliness.assertionsPerLeaseDuration = kAssertionsPerLease;
    p.liveliness.leaseDuration =
        PRESParticipantConfigChannel_writerLeaseDuration(&me->property.writerLivelinessPeriod);
    p.topicQueryDispatch.enable = 0;
    PRESTopic *topic = head->topic;
    if (isSecureId(objectId)) {
        if (!securityAttributes(head, objectId, true, writer->securityAttributes,
                                &p.endpointSecurity, worker)) {
            return 0;
        }
        topic = head->secureTopic;
    }
    writer->endpoint =
        createChannelEndpoint(head, head->writerGroup, topic, objectId, &p, nullptr, 0, worker);
    if (writer->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "participant config reader writer\n");
        return 0;
    }
    setVendorMaskBit(head, objectId);
    return 1;
}

int PRESParticipantConfigChannel_initializeReader(
    struct PRESParticipantChannelReader *reader, struct PRESParticipantConfigChannel *me,
    const struct PRESParticipantChannelReaderListener *listener, uint32_t objectId,
    struct REDAWorker *worker) {
    PRESParticipantChannel *head = &me->parent;
    if (listener != nullptr) {
        reader->listener = *listener;
    }
    PRESPsSrReaderProperty p = me->property.readerQos;
    common(&p, *me);
    // The built-in subscriber has no listener while its mask holds data on
    // readers: configurations go to the reader's own listener.
    p.immutableWord5 = 1;
    PRESTopic *topic = head->topic;
    if (isSecureId(objectId)) {
        if (!securityAttributes(head, objectId, false, reader->securityAttributes,
                                &p.endpointSecurity, worker)) {
            return 0;
        }
        topic = head->secureTopic;
    }
    reader->endpoint = createChannelEndpoint(head, head->readerGroup, topic, objectId, &p,
                                             &reader->listener, kReaderStatusMask, worker);
    if (reader->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "participant config reader\n");
        return 0;
    }
    setVendorMaskBit(head, objectId);
    return 1;
}

int PRESParticipantConfigChannel_initializeNonSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived, struct PRESParticipantChannel *head,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker) {
    return PRESParticipantConfigChannel_initializeReader(
        reader, derivedOf(derived), listener, head->property->nonSecureReaderObjectId, worker);
}

int PRESParticipantConfigChannel_initializeSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived, struct PRESParticipantChannel *head,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker) {
    return PRESParticipantConfigChannel_initializeReader(
        reader, derivedOf(derived), listener, head->property->secureReaderObjectId, worker);
}

int PRESParticipantConfigChannel_initializeNonSecureWriter(
    struct PRESParticipantChannelWriter *writer, void *derived, struct PRESParticipantChannel *head,
    struct REDAWorker *worker) {
    return PRESParticipantConfigChannel_initializeWriter(
        writer, derivedOf(derived), head->property->nonSecureWriterObjectId, worker);
}

int PRESParticipantConfigChannel_initializeSecureWriter(struct PRESParticipantChannelWriter *writer,
                                                        void *derived,
                                                        struct PRESParticipantChannel *head,
                                                        struct REDAWorker *worker) {
    return PRESParticipantConfigChannel_initializeWriter(
        writer, derivedOf(derived), head->property->secureWriterObjectId, worker);
}

struct PRESParticipantConfigChannel *PRESParticipantConfigChannel_new(
    struct PRESParticipant *participant, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct PRESParticipantConfigChannelProperty *property,
    const struct PRESPropertyQosPolicy *endpointPropertyList, const char *topicName,
    const char *secureTopicName, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker) {
    if (participant == nullptr || property == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    Channel *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct PRESParticipantConfigChannel)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(*me)));
        return nullptr;
    }
    me->enabled = 0;
    me->property = *property;
    PRESParticipantChannelProperty &head = me->property.parent;
    head.initializeNonSecureReader = PRESParticipantConfigChannel_initializeNonSecureReader;
    head.initializeSecureReader = PRESParticipantConfigChannel_initializeSecureReader;
    head.initializeNonSecureWriter = PRESParticipantConfigChannel_initializeNonSecureWriter;
    head.initializeSecureWriter = PRESParticipantConfigChannel_initializeSecureWriter;
    if (!PRESParticipantChannel_initialize(&me->parent, participant, readerGroupEA, writerGroupEA,
                                           &head, endpointPropertyList, topicName, secureTopicName,
                                           typeName, readerListener, me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "participant channel");
        if (!PRESParticipantConfigChannel_finalizeEntities(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                      "Participant config channel");
        }
        PRESParticipantConfigChannel_delete(me);
        return nullptr;
    }
    return me;
}

int PRESParticipantConfigChannel_enable(struct PRESParticipantConfigChannel *me,
                                        struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (pavo::loadAcquire(me->enabled)) {
        return 1;
    }
    if (!PRESParticipantChannel_enable(&me->parent, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "participant config channel.");
        return 0;
    }
    pavo::storeRelease(me->enabled, 1);
    return 1;
}

int PRESParticipantConfigChannel_shutdown(struct PRESParticipantConfigChannel *me,
                                          struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!PRESParticipantChannel_dispose(&me->parent, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_DELETE_TEMPLATE, "%s",
                                  "participant config channel\n");
        return 0;
    }
    return 1;
}

int PRESParticipantConfigChannel_finalizeEntities(struct PRESParticipantConfigChannel *me,
                                                  struct REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    // The config readers' listeners check the flag on the receive threads;
    // the endpoints' destruction below then waits for a listener call that
    // passed it.
    pavo::storeRelease(me->enabled, 0);
    if (!PRESParticipantChannel_finalize(&me->parent, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_DELETE_TEMPLATE, "%s",
                                  "participant config channel\n");
        return 0;
    }
    return 1;
}

void PRESParticipantConfigChannel_delete(struct PRESParticipantConfigChannel *me) {
    if (me != nullptr) {
        MOXOsapiHeap_freeStructure(me);
    }
}

int PRESParticipantConfigChannel_assertRemoteEndpoints(
    struct PRESParticipantConfigChannel *me, const struct MIGRtpsGuid *prefix,
    const struct PRESParticipantParameter *remote, int assertReader, int assertWriter,
    uint32_t readerObjectId, uint32_t writerObjectId, struct REDAWorker *worker) {
    if (me == nullptr || prefix == nullptr || remote == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESParticipantChannel &head = me->parent;
    const bool secure = isSecureId(readerObjectId) || isSecureId(writerObjectId);
    RemoteEndpointNames names(secure ? head.secureTopicName : head.topicName, head.typeName);
    PRESParticipantChannelWriter *localWriter = secure ? head.secureWriter : head.nonSecureWriter;
    PRESParticipantChannelReader *localReader = secure ? head.secureReader : head.nonSecureReader;
    if (assertReader && localWriter != nullptr) {
        PRESPsRemoteReaderData rData{};
        PRESPsSubscriptionParameter &r = rData.parameter;
        r.topic = names.topic;
        r.typeName = names.type;
        r.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        r.durabilityQosPolicy.kind = kDurabilityTransientLocal;
        r.unicastLocator.policy = remote->metatrafficUnicastLocator;
        r.multicastLocator = remote->metatrafficMulticastLocator;
        r.vendorId = remote->vendorId;
        r.productVersion = remote->productVersion;
        r.protocolVersion = remote->protocolVersion;
        r.deadlineQosPolicy = kInfinite;
        r.livelinessQosPolicy.leaseDuration = kInfinite;
        if (secure && head.secureReader != nullptr) {
            r.securityProtectionInfo.bitmask =
                static_cast<uint32_t>(head.secureReader->securityAttributes[0]);
            r.securityProtectionInfo.pluginBitmask =
                static_cast<uint32_t>(head.secureReader->securityAttributes[1]);
        }
        const MIGRtpsGuid guid = guidOf(*prefix, readerObjectId);
        int reason = PRES_RETURN_ERROR;
        if (!PRESParticipant_assertRemoteEndpoint(head.participant, &reason, &guid, &rData,
                                                  worker) &&
            reason != PRES_RETURN_IGNORED) {
            logRemoteFailure(false, secure, guid);
            return 0;
        }
    }
    if (assertWriter && localReader != nullptr) {
        PRESPsRemoteWriterData wData{};
        PRESPsPublicationParameter &w = wData.parameter;
        w.topic = names.topic;
        w.typeName = names.type;
        w.unicastLocator.isDerived = 1;
        w.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        w.durabilityQosPolicy.kind = kDurabilityTransientLocal;
        w.livelinessQosPolicy.kind = kLivelinessAutomatic;
        w.livelinessQosPolicy.leaseDuration =
            pavo::pres::participant::effectiveLease(remote->leaseDuration);
        w.deadlineQosPolicy = kInfinite;
        w.lifespanQosPolicy = kInfinite;
        w.vendorId = remote->vendorId;
        w.productVersion = remote->productVersion;
        w.protocolVersion = remote->protocolVersion;
        if (secure && head.secureWriter != nullptr) {
            w.securityProtectionInfo.bitmask =
                static_cast<uint32_t>(head.secureWriter->securityAttributes[0]);
            w.securityProtectionInfo.pluginBitmask =
                static_cast<uint32_t>(head.secureWriter->securityAttributes[1]);
        }
        const MIGRtpsGuid guid = guidOf(*prefix, writerObjectId);
        int reason = PRES_RETURN_ERROR;
        if (!PRESParticipant_assertRemoteEndpoint(head.participant, &reason, &guid, &wData,
                                                  worker) &&
            reason != PRES_RETURN_IGNORED) {
            logRemoteFailure(true, secure, guid);
            return 0;
        }
    }
    return 1;
}

int PRESParticipantConfigChannel_assertRemoteNonSecureEndpoints(
    struct PRESParticipantConfigChannel *me, const struct MIGRtpsGuid *prefix,
    const struct PRESParticipantParameter *remote, struct REDAWorker *worker) {
    if (me == nullptr || remote == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const PRESParticipantChannelProperty &p = me->property.parent;
    const bool create = p.createNonSecureEndpoints != 0;
    return PRESParticipantConfigChannel_assertRemoteEndpoints(
        me, prefix, remote, create && (remote->vendorBuiltinEndpointMask & kRemoteReaderMask) != 0,
        create && (remote->vendorBuiltinEndpointMask & kRemoteWriterMask) != 0,
        p.nonSecureReaderObjectId, p.nonSecureWriterObjectId, worker);
}

int PRESParticipantConfigChannel_assertRemoteSecureEndpoints(
    struct PRESParticipantConfigChannel *me, const struct MIGRtpsGuid *prefix,
    const struct PRESParticipantParameter *remote, struct REDAWorker *worker) {
    if (me == nullptr || remote == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const PRESParticipantChannelProperty &p = me->property.parent;
    const bool create = p.createSecureEndpoints != 0;
    return PRESParticipantConfigChannel_assertRemoteEndpoints(
        me, prefix, remote,
        create && (remote->vendorBuiltinEndpointMask & kRemoteSecureReaderMask) != 0,
        create && (remote->vendorBuiltinEndpointMask & kRemoteSecureWriterMask) != 0,
        p.secureReaderObjectId, p.secureWriterObjectId, worker);
}

} // extern "C"
