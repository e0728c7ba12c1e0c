// The built-in endpoints of a remote participant that endpoint discovery
// does not carry: the authentication and key-exchange endpoints, the
// service-request and monitoring endpoints, and the liveliness and locator
// ping channels' view of the participant; what to assert, remove or update
// follows from the new and the previous announcement.
#include <algorithm>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_interParticipant.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace {

using namespace pavo::pres::participant;

constexpr uint32_t kMaskLocatorPing = 0x8;
constexpr int32_t kBestEffort = 1;
constexpr int32_t kReliable = 2;

using UpdateLocatorsFnc = int (*)(PRESService *service, const uint32_t *prefix, REDAWorker *worker);
using UpdateLocatorsWithCursorFnc = int (*)(PRESService *service, REDACursor *cursor,
                                            REDAWorker *worker);

void logRemote(int level, const MOXLogMessage *message, const char *format, const uint32_t *p) {
    PRESLog_template(level, kSubmodule, message, format, "DP", p[0], p[1], p[2]);
}

bool hasIdentityToken(const PRESParticipantParameter &p) {
    const PRESDataHolder &t = p.participantSecurityTokens.identityToken;
    return t.classId != nullptr || t.properties.length > 0 || t.binaryProperties.length > 0;
}

// One family's remote writer and reader records at their defaults.
struct Pair {
    PRESPsPublicationParameter writer{};
    PRESPsSubscriptionParameter reader{};
    MIGRtpsGuid writerGuid{};
    MIGRtpsGuid readerGuid{};
    char topic[64] = {};
    char type[64] = {};
};

void prepare(Pair *pair, const uint32_t *prefix, const PRESParticipantParameter &p,
             bool withMulticast, bool withProtocol) {
    pair->writer.unicastLocator.policy = p.metatrafficUnicastLocator;
    pair->reader.unicastLocator.policy = p.metatrafficUnicastLocator;
    if (withMulticast) {
        pair->reader.multicastLocator = p.metatrafficMulticastLocator;
    } else {
        pair->reader.multicastLocator.count = -1;
    }
    pair->writer.vendorId = pair->reader.vendorId = p.vendorId;
    pair->writer.productVersion = pair->reader.productVersion = p.productVersion;
    if (withProtocol) {
        pair->writer.protocolVersion = pair->reader.protocolVersion = p.protocolVersion;
    }
    pair->writer.reliabilityQosPolicy.kind = kBestEffort;
    pair->reader.reliabilityQosPolicy.kind = kBestEffort;
    pair->writer.moxSecurityAttributes = 0x80000000u;
    pair->reader.moxSecurityAttributes = 0x80000000u;
    // Built-in endpoints offer and request no deadline and no liveliness
    // lease: zero would ask for a sample every 0 s and match no writer.
    pair->writer.deadlineQosPolicy = pair->reader.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
    pair->writer.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
    pair->reader.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
    pair->writer.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
    pair->writerGuid = MIGRtpsGuid{prefix[0], prefix[1], prefix[2], 0};
    pair->readerGuid = pair->writerGuid;
}

void name(Pair *pair, uint32_t writerId, uint32_t readerId, const char *topic, const char *type,
          int32_t reliability) {
    pair->writerGuid.objectId = writerId;
    pair->readerGuid.objectId = readerId;
    std::strncpy(pair->topic, topic, sizeof(pair->topic) - 1);
    std::strncpy(pair->type, type, sizeof(pair->type) - 1);
    pair->writer.topic = pair->reader.topic = pair->topic;
    pair->writer.typeName = pair->reader.typeName = pair->type;
    pair->writer.reliabilityQosPolicy.kind = reliability;
    pair->reader.reliabilityQosPolicy.kind = reliability;
}

void topicScope(Pair *pair, bool transientLocal) {
    pair->writer.presentationQosPolicy.accessScope = 1;
    pair->reader.presentationQosPolicy.accessScope = 1;
    if (transientLocal) {
        pair->writer.durabilityQosPolicy.kind = 1;
        pair->reader.durabilityQosPolicy.kind = 1;
    }
}

// The protection the local participant computed for its own endpoint of
// the entity id, and the algorithm info of another local endpoint.
void secure(PRESParticipant *me, Pair *pair, uint32_t writerProtectionOf,
            uint32_t readerProtectionOf, uint32_t algorithmOf, const char *topic,
            REDAWorker *worker) {
    uint32_t protection[2] = {};
    uint32_t algorithm[10] = {};
    (void)PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(me, protection, algorithm, topic,
                                                                   writerProtectionOf, worker);
    pair->writer.securityProtectionInfo.bitmask = protection[0];
    pair->writer.securityProtectionInfo.pluginBitmask = protection[1];
    (void)PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(me, protection, algorithm, topic,
                                                                   readerProtectionOf, worker);
    pair->reader.securityProtectionInfo.bitmask = protection[0];
    pair->reader.securityProtectionInfo.pluginBitmask = protection[1];
    (void)PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(me, protection, algorithm, topic,
                                                                   algorithmOf, worker);
    pair->writer.securityAlgorithmInfo = {algorithm[0], algorithm[1]};
    pair->reader.securityAlgorithmInfo = {algorithm[0], algorithm[1]};
}

int assertPair(PRESParticipant *me, int *failReason, const Pair &pair, bool writer, bool reader,
               REDAWorker *worker) {
    if (!writer && !reader) {
        return 1;
    }
    return PRESParticipant_assertRemoteEndpointPair(
        me, failReason, writer ? &pair.writerGuid : nullptr, reader ? &pair.readerGuid : nullptr,
        &pair.writer, &pair.reader, worker);
}

struct MonitoringFamily {
    uint32_t writerBit;
    uint32_t readerBit;
    uint32_t writerId;
    uint32_t readerId;
    const char *topic;
    const char *type;
    int32_t reliability;
    const char *failure;
};

constexpr MonitoringFamily kMonitoring[] = {
    {0x800, 0x1000, 0x00000183, 0x00000184, "DCPSPeriodicStatusMonitoring",
     "dds::monitoring::Periodic", kBestEffort, "Monitoring periodic remote endpoints"},
    {0x2000, 0x4000, 0x00000283, 0x00000284, "DCPSEventStatusMonitoring", "dds::monitoring::Event",
     kReliable, "Monitoring events remote endpoints"},
    {0x8000, 0x10000, 0x00000383, 0x00000384, "DCPSLoggingStatusMonitoring",
     "dds::monitoring::Logging", kReliable, "Monitoring logging remote endpoints"},
};

// The monitoring endpoints whose bits the new mask clears.
bool removeMonitoring(PRESParticipant *me, const uint32_t *prefix, uint32_t mask,
                      REDAWorker *worker) {
    static constexpr struct {
        uint32_t bit;
        uint32_t entityId;
        const char *what;
    } kRemovals[] = {
        {0x800, 0x00000183, "periodic writer"}, {0x1000, 0x00000184, "periodic reader"},
        {0x2000, 0x00000283, "event writer"},   {0x4000, 0x00000284, "event reader"},
        {0x8000, 0x00000383, "logging writer"}, {0x10000, 0x00000384, "logging reader"},
    };
    bool ok = true;
    for (const auto &r : kRemovals) {
        if ((mask & r.bit) != 0) {
            continue;
        }
        const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], r.entityId};
        int reason = PRES_RETURN_OK;
        if (!PRESParticipant_removeRemoteEndpoint(me, &reason, &guid, worker) &&
            reason != PRES_RETURN_NOT_FOUND) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "Remote Monitoring %s for remote participant (GUID: "
                                      "0x%08X,0x%08X,0x%08X:0x%08X)",
                                      r.what, prefix[0], prefix[1], prefix[2], r.entityId);
            ok = false;
        }
    }
    if (!ok) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                  "Remote external builtin endpoint for remote %s (GUID: 0x%08X,0x%08X,0x%08X)",
                  prefix);
    }
    return ok;
}

// The change between two announcements that decides the endpoint work.
struct Changes {
    bool metatraffic = true;
    bool defaults = false;
    bool mask = false;
};

Changes changesOf(const PRESParticipantParameter &now, const PRESParticipantParameter *before) {
    Changes c;
    if (before == nullptr) {
        return c;
    }
    if (before == &now) {
        // A parameter compared with itself: nothing changed.
        c.metatraffic = false;
        return c;
    }
    const auto differ = [](const auto &a, const auto &b) {
        constexpr int32_t capacity = sizeof(a.locators) / sizeof(a.locators[0]);
        const int32_t count = std::clamp(a.count, 0, capacity);
        if (count != std::clamp(b.count, 0, capacity)) {
            return true;
        }
        for (int32_t i = 0; i < count; ++i) {
            if (MOXNetioLocator_compare(&a.locators[i], &b.locators[i]) != 0) {
                return true;
            }
        }
        return false;
    };
    c.defaults = differ(now.defaultUnicastLocator, before->defaultUnicastLocator) ||
                 differ(now.defaultMulticastLocator, before->defaultMulticastLocator);
    c.metatraffic = differ(now.metatrafficUnicastLocator, before->metatrafficUnicastLocator) ||
                    differ(now.metatrafficMulticastLocator, before->metatrafficMulticastLocator);
    c.mask = now.vendorBuiltinEndpointMask != before->vendorBuiltinEndpointMask;
    return c;
}

} // namespace

extern "C" {

int PRESParticipant_assertAuthenticationEndpoints(struct PRESParticipant *participant,
                                                  int *failReason, const uint32_t *prefix,
                                                  const struct PRESParticipantParameter *parameter,
                                                  struct REDAWorker *worker) {
    Pair pair;
    prepare(&pair, prefix, *parameter, false, false);
    name(&pair, 0x000201C3, 0x000201C4, "DCPSParticipantStatelessMessage",
         "ParticipantGenericMessage", kBestEffort);
    topicScope(&pair, false);
    return assertPair(participant, failReason, pair, true, true, worker);
}

int PRESParticipant_assertKeyExchangeEndpoints(struct PRESParticipant *participant, int *failReason,
                                               const uint32_t *prefix,
                                               const struct PRESParticipantParameter *parameter,
                                               struct REDAWorker *worker) {
    Pair pair;
    prepare(&pair, prefix, *parameter, false, false);
    name(&pair, 0xFF0202C3, 0xFF0202C4, "DCPSParticipantVolatileMessageSecure",
         "ParticipantGenericMessage", kReliable);
    topicScope(&pair, false);
    secure(participant, &pair, 0xFF0202C3, 0xFF0202C4, 0xFF0202C4, pair.topic, worker);
    return assertPair(participant, failReason, pair, true, true, worker);
}

int PRESParticipant_assertServiceRequestEndpoints(struct PRESParticipant *participant,
                                                  int *failReason, const uint32_t *prefix,
                                                  const struct PRESParticipantParameter *parameter,
                                                  struct REDAWorker *worker) {
    const uint32_t mask = parameter->vendorBuiltinEndpointMask;
    if ((mask & 0x3) == 0) {
        return 1;
    }
    Pair pair;
    prepare(&pair, prefix, *parameter, true, false);
    name(&pair, 0x00020082, 0x00020087, "PRESServiceRequest", "DDS_ServiceRequest", kReliable);
    topicScope(&pair, true);
    if (!assertPair(participant, failReason, pair, (mask & 0x1) != 0, (mask & 0x2) != 0, worker)) {
        return 0;
    }
    if (!PRESParticipant_isAuthenticationEnabled(participant) || !hasIdentityToken(*parameter)) {
        return 1;
    }
    const PRESProductVersion threshold{5, 3, 0, 0};
    const bool old = PRESProductVersion_compare(&parameter->productVersion, &threshold) < 0;
    const uint32_t writerBit = old ? 0x1 : 0x10;
    const uint32_t readerBit = old ? 0x2 : 0x20;
    if ((mask & (writerBit | readerBit)) == 0) {
        return 1;
    }
    name(&pair, 0xFF020082, 0xFF020087, "PRESServiceRequestSecure", "DDS_ServiceRequest",
         kReliable);
    secure(participant, &pair, 0xFF020082, 0xFF020087, 0xFF0200C2, pair.topic, worker);
    return assertPair(participant, failReason, pair, (mask & writerBit) != 0,
                      (mask & readerBit) != 0, worker);
}

int PRESParticipant_assertMonitoringEndpoints(struct PRESParticipant *participant, int *failReason,
                                              const uint32_t *prefix,
                                              const struct PRESParticipantParameter *parameter,
                                              struct REDAWorker *worker) {
    const uint32_t mask = parameter->vendorBuiltinEndpointMask;
    Pair pair;
    prepare(&pair, prefix, *parameter, true, true);
    for (const MonitoringFamily &f : kMonitoring) {
        const bool writer = (mask & f.writerBit) != 0;
        const bool reader = (mask & f.readerBit) != 0;
        if (!writer && !reader) {
            continue;
        }
        name(&pair, f.writerId, f.readerId, f.topic, f.type, f.reliability);
        secure(participant, &pair, f.writerId, f.readerId, 0x00000383, pair.topic, worker);
        if (!assertPair(participant, failReason, pair, writer, reader, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                      "Remote Monitoring '%s' endpoint", f.topic);
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      f.failure);
            return 0;
        }
    }
    return 1;
}

int PRESParticipant_updateRemoteEndpointUnicastLocatorsWithCursor(
    struct PRESParticipant *participant, struct REDACursor *cursor, struct REDAWorker *worker) {
    PRESService *service = participant->service;
    const auto update =
        service != nullptr
            ? reinterpret_cast<UpdateLocatorsWithCursorFnc>(
                  service->operations
                      [PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS_WITH_CURSOR])
            : nullptr;
    if (update == nullptr || !update(service, cursor, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Remote endpoint unicast locators in service.");
        return 0;
    }
    return 1;
}

int PRESParticipant_assertRemoteParticipantEndpoints(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *newParameter,
    const struct PRESParticipantParameter *previousParameter, int authenticationOnly,
    int configurationMissing, struct REDAWorker *worker) {
    int reason = PRES_RETURN_OK;
    const auto done = [&](int result) {
        setFailReason(failReason, reason);
        return result;
    };
    const bool wantPing = participant->locatorPingChannel != nullptr &&
                          (newParameter->vendorBuiltinEndpointMask & kMaskLocatorPing) != 0;
    const Changes changes = changesOf(*newParameter, previousParameter);
    if (previousParameter != nullptr && !changes.metatraffic && !changes.defaults) {
        if (authenticationOnly || configurationMissing) {
            return done(1);
        }
        if (!changes.mask) {
            logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_UPDATE_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) endpoints.", prefix);
            return done(1);
        }
    } else {
        if (PRESParticipant_isAuthenticationEnabled(participant) &&
            hasIdentityToken(*newParameter) && changes.metatraffic) {
            SecurityCategoryScope category(worker);
            if (!PRESParticipant_assertAuthenticationEndpoints(participant, &reason, prefix,
                                                               newParameter, worker)) {
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) authentication channel.", prefix);
            }
            if (authenticationOnly) {
                return done(1);
            }
            if (!PRESParticipant_assertKeyExchangeEndpoints(participant, &reason, prefix,
                                                            newParameter, worker) &&
                reason != PRES_RETURN_IGNORED) {
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key exchange endpoints.", prefix);
                return done(0);
            }
        } else if (authenticationOnly) {
            return done(1);
        }
        if (configurationMissing) {
            return done(1);
        }
        if (wantPing &&
            !pavo::pres::assertRemoteParticipantInLocatorPing(
                participant->locatorPingChannel, prefix, newParameter, previousParameter, worker)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) locator ping channel.", prefix);
            return done(0);
        }
        if (changes.metatraffic) {
            if (participant->livelinessChannel != nullptr &&
                !pavo::pres::assertRemoteParticipantInLiveliness(
                    participant->livelinessChannel, &reason, prefix, newParameter, worker) &&
                reason != PRES_RETURN_IGNORED) {
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) interParticipant/liveliness "
                          "channel.",
                          prefix);
                return done(0);
            }
            if (!PRESParticipant_assertServiceRequestEndpoints(participant, &reason, prefix,
                                                               newParameter, worker) &&
                reason != PRES_RETURN_IGNORED) {
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) service request channel.",
                          prefix);
                return done(0);
            }
        }
        if (previousParameter != nullptr && changes.defaults) {
            PRESService *service = participant->service;
            const auto update =
                service != nullptr
                    ? reinterpret_cast<UpdateLocatorsFnc>(
                          service->operations
                              [PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS])
                    : nullptr;
            if (update == nullptr || !update(service, prefix, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                          "Remote endpoint unicast locators in service.");
                logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                          "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) non-meta remote endpoints.",
                          prefix);
                return done(0);
            }
            PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_SUCCESS_TEMPLATE,
                             "Successfully updated remote endpoint unicast locators for service.");
        }
    }
    if (changes.mask &&
        !removeMonitoring(participant, prefix, newParameter->vendorBuiltinEndpointMask, worker)) {
        return done(0);
    }
    if ((changes.mask || changes.metatraffic) &&
        !PRESParticipant_assertMonitoringEndpoints(participant, &reason, prefix, newParameter,
                                                   worker) &&
        reason != PRES_RETURN_IGNORED) {
        logRemote(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                  "External remote %s (GUID: 0x%08X,0x%08X,0x%08X) builtin endpoints.", prefix);
        return done(0);
    }
    logRemote(MOX_LOG_BIT_REMOTE, &MOX_LOG_UPDATE_TEMPLATE,
              "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) endpoints.", prefix);
    return done(1);
}

} // extern "C"
