// Enabling the participant: its locators and secure built-in endpoints, the
// identity event thread and the purge listener; then the config listener's
// news, and the enabling of every entity.
#include <cstdio>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_eventThread.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_property.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/guards.hpp"

namespace {

using namespace pavo::pres::participant;

struct CachedRow {
    const char *topic;
    uint32_t entityId;
    bool protection;
    bool algorithm;
    bool serviceRequest; // only with the service request channel's secure endpoints
    const char *message;
};

constexpr CachedRow kCachedRows[14] = {
    {"DCPSParticipantVolatileMessageSecure", 0xFF0202C4, true, true, false,
     "Secure volatile reader security info."},
    {"DCPSParticipantVolatileMessageSecure", 0xFF0202C3, true, false, false,
     "Secure volatile writer security info."},
    {"PRESInterParticipantTopicSecure", 0xFF0200C2, false, true, false,
     "Secure builtin endpoints security algorithm info."},
    {"DCPSLoggingStatusMonitoring", 0x00000383, false, true, false,
     "Secure user endpoints security algorithm info."},
    {"PRESServiceRequestSecure", 0xFF020087, true, false, true,
     "Secure service request reader security info."},
    {"PRESServiceRequestSecure", 0xFF020082, true, false, true,
     "Secure service request writer security info."},
    {"PRESInstanceStateDataResponseSecure", 0x0000008D, true, false, true,
     "Secure instance state consistency reader security info."},
    {"PRESInstanceStateDataResponseSecure", 0x0000008C, true, false, true,
     "Secure instance state consistency writer security info."},
    {"DCPSEventStatusMonitoring", 0x00000284, true, false, false,
     "Monitoring Event reader security info."},
    {"DCPSEventStatusMonitoring", 0x00000283, true, false, false,
     "Monitoring Event writer security info."},
    {"DCPSPeriodicStatusMonitoring", 0x00000184, true, false, false,
     "Monitoring Periodic reader security info."},
    {"DCPSPeriodicStatusMonitoring", 0x00000183, true, false, false,
     "Monitoring Periodic writer security info."},
    {"DCPSLoggingStatusMonitoring", 0x00000384, true, false, false,
     "Monitoring Logging reader security info."},
    {"DCPSLoggingStatusMonitoring", 0x00000383, true, false, false,
     "Monitoring Logging writer security info."},
};

static_assert(kCachedRows[PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_READER].entityId ==
              0x0000008D);
static_assert(kCachedRows[PRES_PARTICIPANT_BUILTIN_SECURITY_INSTANCE_STATE_WRITER].entityId ==
              0x0000008C);

// Step 4: the secure built-in endpoints, their cached attributes and the
// identity event thread.
bool enableSecurity(PRESParticipant *me, REDAWorker *worker) {
    PRESParticipantParameter &parameter = me->property.parameter;
    parameter.builtinEndpointMask |= 0x03C00000u;
    const bool serviceRequest = (parameter.vendorBuiltinEndpointMask & 3u) == 3u;
    if (serviceRequest) {
        parameter.builtinEndpointMask |= 0x30u;
    }
    for (size_t i = 0; i < 14; ++i) {
        const CachedRow &row = kCachedRows[i];
        if (row.serviceRequest && !serviceRequest) {
            continue;
        }
        PRESParticipantBuiltinSecurityAttributes &cache = me->builtinChannelSecurity[i];
        if (!PRESParticipant_getEndpointSecProtectionAndAlgorithmInfo(
                me, row.protection ? cache.protection : nullptr,
                row.algorithm ? cache.algorithm : nullptr, row.topic, row.entityId, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      row.message);
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                      "cache builtin channels security attributes.");
            return false;
        }
    }
    if (!PRESParticipant_isValidateIdentityStatusSupported(me) ||
        me->identityEventThread != nullptr) {
        return true;
    }
    char name[16];
    const int written = std::snprintf(name, sizeof(name), "kVo%.05s####SEC",
                                      me->property.facadeProperty.participantName);
    if (written < 0 || written >= static_cast<int>(sizeof(name))) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "security event thread name.");
        return false;
    }
    PRESEventThread *thread = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&thread, struct PRESEventThread)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "\"identityEventGenerator\". Need %zu bytes.\n",
                                  sizeof(PRESEventThread));
        return false;
    }
    PRESEventThread_zero(thread);
    const int32_t identity[3] = {static_cast<int32_t>(me->guid.hostId),
                                 static_cast<int32_t>(me->guid.appId),
                                 static_cast<int32_t>(me->guid.instanceId)};
    if (!PRESEventThread_initialize(thread, name, worker->factory, me->clock,
                                    me->identityEventThreadFactory, nullptr,
                                    PRESParticipant_onSecurityIdentityEventListener, identity,
                                    PRES_PARTICIPANT_IDENTITY_EVENT_KEY_LENGTH, worker)) {
        MOXOsapiHeap_freeStructure(thread);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "security event generator.");
        return false;
    }
    me->identityEventThread = thread;
    return true;
}

// Step 5: shared-memory locator matching with older peers.
bool enableShmemCompatibility(PRESParticipant *me) {
    const PRESSequenceProperty *list = &me->property.parameter.propertyQosPolicy.properties;
    PRESProductVersion minimum{6, 0, 0, 0};
    (void)PRESSequenceProperty_getTransportMinimumCompatibilityVersion(list, &minimum);
    constexpr const char *kKey = "dds.transport.use_530_shmem_locator_matching";
    int value = 0;
    int found = 0;
    if (!PRESSequenceProperty_getBoolean(list, &value, &found, kKey, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value", kKey);
        return false;
    }
    if (found) {
        me->property.use530ShmemLocatorMatching = value;
        return true;
    }
    const PRESProductVersion threshold{6, 0, 0, 0};
    if (PRESProductVersion_compare(&minimum, &threshold) < 0) {
        me->property.use530ShmemLocatorMatching = 1;
    } else if (me->property.use530ShmemLocatorMatching != 0 &&
               !PRESPropertyQosPolicy_addIntegerPropertyWithPropagate(
                   &me->property.parameter.propertyQosPolicy, kKey, 1, 1)) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILURE_TEMPLATE,
                         "Warning: Shared memory locators from the local participant (key: %x %x "
                         "%x) may be ignored by other participants. Consider increasing the value "
                         "of participant_property_list_max_length in the "
                         "DOMAIN_PARTICIPANT_RESOURCE_LIMITS QosPolicy.",
                         me->guid.hostId, me->guid.appId, me->guid.instanceId);
    }
    return true;
}

bool enableEA(PRESParticipant *me, int32_t *autoenable, const PRESLocatorQosPolicy *defaultUnicast,
              const PRESLocatorQosPolicy *metatrafficUnicast,
              const PRESLocatorQosPolicy *metatrafficMulticast,
              const PRESTransportInfoSeq *transportInfo, REDAWorker *worker) {
    if (pavo::loadAcquire(me->state) == PRES_PARTICIPANT_STATE_ENABLED) {
        return true;
    }
    PRESParticipantParameter &parameter = me->property.parameter;
    if (defaultUnicast != nullptr) {
        (void)PRESLocatorQosPolicy_copy(&parameter.defaultUnicastLocator, defaultUnicast);
    }
    if (metatrafficUnicast != nullptr) {
        (void)PRESLocatorQosPolicy_copy(&parameter.metatrafficUnicastLocator, metatrafficUnicast);
    }
    if (metatrafficMulticast != nullptr) {
        const int32_t count = std::min<int32_t>(std::max<int32_t>(metatrafficMulticast->count, 0),
                                                PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
        parameter.metatrafficMulticastLocator.count = count;
        std::memcpy(parameter.metatrafficMulticastLocator.locators, metatrafficMulticast->locators,
                    sizeof(MOXNetioLocator) * count);
    }
    const bool authentication = participantIsAuthenticationEnabled(me);
    if (authentication && !enableSecurity(me, worker)) {
        return false;
    }
    if (!enableShmemCompatibility(me)) {
        return false;
    }
    pavo::storeRelease(me->state, PRES_PARTICIPANT_STATE_ENABLED);
    if (authentication && PRESParticipant_isValidateIdentityStatusSupported(me) &&
        PRESParticipant_isCertificateExpirationAdvanceNotificationEnabled(me) &&
        !participantPostEvent(me, me->notifyInvalidLocalIdentityStatusAdvanceNotice,
                              MOX_NTP_TIME_ZERO, MOX_NTP_TIME_ZERO, nullptr, 0, 0,
                              "ADVANCE NOTIFY INVALID LOCAL IDENTITY")) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "\"NotifyInvalidLocalCredentialListener\" event.\n");
        return false;
    }
    if (transportInfo != nullptr && parameter.transportInfoSeq.buffer != nullptr) {
        (void)PRESTransportInfoSeq_copy(&parameter.transportInfoSeq, transportInfo);
        participantRaiseTransportGeneration(me);
    }
    if (autoenable != nullptr) {
        *autoenable = me->property.autoenableCreatedEntities;
    }
    participantStoreLivelinessRefresh(me, participantNow(me));
    if ((parameter.remoteParticipantPurgeKind != 0 || me->statelessParticipantDiscovery != 0) &&
        !PRESRemoteParticipantPurgeListener_start(me->remoteParticipantPurgeListener)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "start checking remote participant liveliness");
        return false;
    }
    me->enabledVendorBuiltinEndpointMask = parameter.vendorBuiltinEndpointMask;
    return true;
}

} // namespace

extern "C" {

int PRESParticipant_enable(struct PRESParticipant *me, int32_t *autoenable,
                           const struct PRESLocatorQosPolicy *defaultUnicast,
                           const struct PRESLocatorQosPolicy *metatrafficUnicast,
                           const struct PRESLocatorQosPolicy *metatrafficMulticast,
                           const struct PRESTransportInfoSeq *transportInfo,
                           struct REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    ActivityScope activity(worker, me->guid, "ENABLE %s", "PRES DP",
                           me->property.parameter.domainId, true);
    if (autoenable != nullptr) {
        *autoenable = 0;
    }
    const bool result = enableEA(me, autoenable, defaultUnicast, metatrafficUnicast,
                                 metatrafficMulticast, transportInfo, worker);
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return result ? 1 : 0;
}

int PRESParticipant_postEnable(struct PRESParticipant *me, struct REDAWorker *worker) {
    // The listener is called outside the participant's area: the discovery
    // plugins enable their channels from it, which enters the service's and
    // the built-in groups' areas, and those are held while the participant's
    // is entered (the received announcements assert participants from inside
    // the built-in subscriber's area). It is shown a copy of the property
    // taken in the area.
    PRESLocalParticipantConfigListener *listener = nullptr;
    PRESParticipantProperty *view = nullptr;
    char scratch[256] = {};
    {
        pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
        if (!area) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
        me->postEnabled = 1;
        listener = PRESParticipant_getLocalParticipantConfigListener(me);
        if (listener != nullptr) {
            // The member keeps no text between calls: the listener is shown the
            // record's list through the scratch copy.
            PRESSequenceString copy{static_cast<int32_t>(sizeof(scratch)), 0, scratch};
            if (isSet(me->partitionWR) &&
                !PRESQosTable_copyPartitionString(me, &copy, &me->partitionWR, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy partition");
                return 0;
            }
            if (listener->onAfterLocalParticipantEnabled != nullptr) {
                if (!MOXOsapiHeap_allocateStructure(&view, struct PRESParticipantProperty)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy property");
                    return 0;
                }
                std::memcpy(static_cast<void *>(view), &me->property, sizeof(*view));
                view->parameter.partitionQosPolicy = pavo::pres::participant::partitionPolicy(copy);
            }
        }
        if (!area.release()) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
            MOXOsapiHeap_freeStructure(view);
            return 0;
        }
    }
    if (view != nullptr) {
        // A participant whose discovery could not start would find no one:
        // that is a failed enable, not a quiet one.
        const int announced =
            listener->onAfterLocalParticipantEnabled(listener, &me->guid, view, worker);
        MOXOsapiHeap_freeStructure(view);
        if (!announced) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "enable discovery");
            return 0;
        }
    }
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    if (!PRESParticipant_updateTrustedState(me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "Local %s trusted state.\n", "DP");
        return 0;
    }
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

int PRESParticipant_enableAllEntities(struct PRESParticipant *me, int *failReason,
                                      struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    int shared = PRES_RETURN_ERROR;
    bool topicFailed = false;
    {
        TableCursor topics(me->cursors.localTopic[0], "localTopic", worker);
        if (!topics.startedAndLocked()) {
            return 0;
        }
        REDACursor_gotoTopFnc(topics.get());
        while (REDACursor_gotoNextFnc(topics.get())) {
            const int enabled =
                PRESParticipant_enableOneTopicWithCursor(me, &shared, topics.get(), worker);
            // The enabling leaves the record's area open.
            (void)REDACursor_finishReadWriteArea(topics.get());
            if (!enabled) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ENABLE_FAILURE_s, "localTopic");
                topicFailed = true;
                setFailReason(failReason, shared);
            }
        }
    }
    const auto enableAll = me->service != nullptr
                               ? reinterpret_cast<PRESServiceEnableAllEntitiesFnc>(
                                     me->service->operations[PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES])
                               : nullptr;
    if (enableAll != nullptr && !enableAll(me->service, &shared, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ENABLE_FAILURE_s, "service");
        setFailReason(failReason, shared);
        return 0;
    }
    if (topicFailed) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
