// The participant announcement channel's destinations: remote participants'
// metatraffic locators, the domain broadcast locator and host-name moves,
// each change made inside the writer group's area and pushed into the
// anonymous announcement writer when the list changed.
#include "pres/pres_participantChannel.h"

#include <cstring>

#include "log/PresLog.h"
#include "netio/netio_locator.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "pres/pres_psService.h"
#include "pres/pres_service.h"
#include "reda/guards.hpp"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace {

using pavo::reda::ExclusiveAreaGuard;

constexpr const char *kAnonProperty = "anonymous participant announcement writer property";

const char *nameOf(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

// The area of the service the anonymous writer belongs to: a push reaches
// that service's tables, and the service takes its area before any group's,
// so it is entered before the channel's.
REDAExclusiveArea *serviceAreaOf(const PRESParticipantAnnouncementChannel *channel) {
    const PRESParticipantChannelWriter *writer = channel->parent.nonSecureWriter;
    auto *head =
        writer != nullptr ? static_cast<PRESLocalEndpointHead *>(writer->endpoint) : nullptr;
    auto *service = head != nullptr ? reinterpret_cast<PRESPsService *>(head->service) : nullptr;
    return service != nullptr ? service->exclusiveArea : nullptr;
}

// Enters the service's area (when there is a writer) and the channel's,
// logging a failure with the worker's name.
struct ChannelArea {
    ChannelArea(PRESParticipantAnnouncementChannel *channel, REDAWorker *worker) {
        REDAExclusiveArea *serviceArea = serviceAreaOf(channel);
        if (serviceArea != nullptr) {
            service = ExclusiveAreaGuard(worker, serviceArea);
        }
        if (serviceArea == nullptr || service.ok()) {
            guard = ExclusiveAreaGuard(worker, channel->exclusiveArea);
        }
        if (!guard.ok()) {
            PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              nameOf(worker));
        }
    }
    // false (logged) when a leave failed.
    bool leave() {
        const bool channelLeft = guard.release();
        const bool serviceLeft = service.release();
        if (!channelLeft || !serviceLeft) {
            PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              nameOf(guard.worker()));
            return false;
        }
        return true;
    }
    ExclusiveAreaGuard service;
    ExclusiveAreaGuard guard;
};

bool usable(const PRESParticipantAnnouncementChannel *channel, const REDAWorker *worker) {
    if (channel == nullptr || channel->destinationList == nullptr || worker == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    return true;
}

bool sameKindAsOneOf(const MOXNetioLocator &locator, const MOXNetioLocator *others, int count) {
    for (int i = 0; i < count; ++i) {
        if (others[i].kind == locator.kind) {
            return true;
        }
    }
    return false;
}

// Skips unicast locators of a kind the remote reaches by multicast.
bool skipUnicast(const PRESParticipantAnnouncementChannel *channel, const MOXNetioLocator &locator,
                 const MOXNetioLocator *multicast, int multicastCount) {
    return channel->useMulticastDestinations != 0 &&
           sameKindAsOneOf(locator, multicast, multicastCount);
}

int pushAfterChange(PRESParticipantAnnouncementChannel *channel, const MOXLogMessage &failure,
                    REDAWorker *worker) {
    if (!PRESParticipantAnnouncementChannel_updateAnonWriterProperty(channel, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &failure, kAnonProperty);
        return 0;
    }
    return 1;
}

void logPeer(const MOXLogMessage &message, const char *format, const MIGRtpsGuid *prefix) {
    if (prefix == nullptr) {
        return;
    }
    PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &message, format, prefix->hostId, prefix->appId,
                     prefix->instanceId);
}

} // namespace

extern "C" {

int PRESParticipantAnnouncementChannel_updateAnonWriterProperty(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker) {
    if (channel == nullptr || channel->destinationList == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESParticipantChannelWriter *writer = channel->parent.nonSecureWriter;
    if (writer == nullptr) {
        return 1;
    }
    PRESPsAnonWriterProperty *property =
        channel->property != nullptr ? channel->property->anonWriterProperty : nullptr;
    if (property == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, kAnonProperty);
        return 0;
    }
    property->destinationList = channel->destinationList;
    property->changeList = &channel->destinationList->changes;
    void *endpoint = writer->endpoint;
    PRESService *service =
        endpoint != nullptr ? static_cast<PRESLocalEndpointHead *>(endpoint)->service : nullptr;
    const int ok = service != nullptr && PRESPsService_setAnonWriterProperty(
                                             service, nullptr, endpoint, property, worker);
    if (ok) {
        MOXNetioDestinationList_resetChangeList(channel->destinationList);
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, kAnonProperty);
    }
    property->destinationList = nullptr;
    property->changeList = nullptr;
    return ok;
}

int PRESParticipantAnnouncementChannel_assertRemoteParticipantDestinations(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *unicastLocators, int unicastCount,
    const struct MOXNetioLocator *multicastLocators, int multicastCount,
    struct REDAWorker *worker) {
    if (!usable(channel, worker) || (unicastCount > 0 && unicastLocators == nullptr) ||
        (multicastCount > 0 && multicastLocators == nullptr)) {
        return 0;
    }
    ChannelArea area(channel, worker);
    if (!area.guard.ok()) {
        return 0;
    }
    MOXNetioDestinationList *list = channel->destinationList;
    int anyChange = 0;
    bool ok = true;
    if (channel->useMulticastDestinations && multicastCount > 0) {
        int changed = 0;
        int newName = 0;
        ok = MOXNetioDestinationList_assert(list, &changed, &newName, multicastLocators,
                                            multicastCount, 0, 0, 0, worker) != 0;
        anyChange |= changed;
    }
    for (int i = 0; ok && i < unicastCount; ++i) {
        if (skipUnicast(channel, unicastLocators[i], multicastLocators, multicastCount)) {
            continue;
        }
        int changed = 0;
        int newName = 0;
        ok = MOXNetioDestinationList_assert(list, &changed, &newName, &unicastLocators[i], 1, 0, 0,
                                            0, worker) != 0;
        anyChange |= changed;
    }
    int result = ok ? 1 : 0;
    if (ok && anyChange) {
        logPeer(MOX_LOG_ADDED_TEMPLATE, "peer host: 0x%08X,0x%08X,0x%08X", remoteGuidPrefix);
        result = pushAfterChange(channel, MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, worker);
    }
    return area.leave() ? result : 0;
}

int PRESParticipantAnnouncementChannel_removeRemoteParticipantLocators(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *multicastLocators, int multicastCount,
    const struct MOXNetioLocator *unicastLocators, int unicastCount, struct REDAWorker *worker) {
    if (!usable(channel, worker) || (unicastCount > 0 && unicastLocators == nullptr) ||
        (multicastCount > 0 && multicastLocators == nullptr)) {
        return 0;
    }
    if (channel->property != nullptr && channel->property->acceptUnknownPeers == 0) {
        return 1;
    }
    ChannelArea area(channel, worker);
    if (!area.guard.ok()) {
        return 0;
    }
    MOXNetioDestinationList *list = channel->destinationList;
    int anyChange = 0;
    bool ok = true;
    if (channel->useMulticastDestinations && multicastCount > 0) {
        int changed = 0;
        ok = MOXNetioDestinationList_removeOrDisable(list, &changed, multicastLocators,
                                                     multicastCount, 0, 0, 0, worker) != 0;
        anyChange |= changed;
    }
    for (int i = 0; ok && i < unicastCount; ++i) {
        if (skipUnicast(channel, unicastLocators[i], multicastLocators, multicastCount)) {
            continue;
        }
        int changed = 0;
        ok = MOXNetioDestinationList_removeOrDisable(list, &changed, &unicastLocators[i], 1, 0, 0,
                                                     0, worker) != 0;
        anyChange |= changed;
    }
    int result = ok ? 1 : 0;
    if (ok && anyChange) {
        logPeer(MOX_LOG_MODIFY_TEMPLATE, "removing peer participant 0x%08X,0x%08X,0x%08X locators.",
                remoteGuidPrefix);
        result = pushAfterChange(channel, MOX_LOG_FAILED_TO_SET_TEMPLATE, worker);
    }
    return area.leave() ? result : 0;
}

int PRESParticipantAnnouncementChannel_disableRemoteParticipantDestinations(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *locators, int count, struct REDAWorker *worker) {
    if (!usable(channel, worker) || (count > 0 && locators == nullptr)) {
        return 0;
    }
    ChannelArea area(channel, worker);
    if (!area.guard.ok()) {
        return 0;
    }
    int anyChange = 0;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        int changed = 0;
        ok = MOXNetioDestinationList_removeOrDisable(channel->destinationList, &changed,
                                                     &locators[i], 1, 1, 0, 0, worker) != 0;
        if (!ok) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DISABLE_TEMPLATE, "locator");
        }
        anyChange |= changed;
    }
    int result = ok ? 1 : 0;
    if (anyChange) {
        logPeer(MOX_LOG_REMOVE_TEMPLATE, "peer host: 0x%08X,0x%08X,0x%08X", remoteGuidPrefix);
        if (!pushAfterChange(channel, MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, worker)) {
            result = 0;
        }
    }
    return area.leave() ? result : 0;
}

int PRESParticipantAnnouncementChannel_enableRemoteParticipantDestinations(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *locators, int count, struct REDAWorker *worker) {
    if (!usable(channel, worker) || (count > 0 && locators == nullptr)) {
        return 0;
    }
    ChannelArea area(channel, worker);
    if (!area.guard.ok()) {
        return 0;
    }
    int anyChange = 0;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        int changed = 0;
        ok = MOXNetioDestinationList_enableDiscoveryPeer(channel->destinationList, &changed,
                                                         &locators[i], 1, worker) != 0;
        if (!ok) {
            char text[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE] = {};
            if (!MOXNetioLocator_toString(&locators[i], nullptr, text, sizeof text)) {
                text[0] = '\0';
            }
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE,
                                      "remote participant destination: %s\n", text);
        }
        anyChange |= changed;
    }
    int result = ok ? 1 : 0;
    if (anyChange) {
        logPeer(MOX_LOG_ADDED_TEMPLATE, "peer host: 0x%08X,0x%08X,0x%08X", remoteGuidPrefix);
        if (!pushAfterChange(channel, MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, worker)) {
            result = 0;
        }
    }
    return area.leave() ? result : 0;
}

int PRESParticipantAnnouncementChannel_assertDomainBroadcastDestination(
    struct PRESParticipantAnnouncementChannel *channel, const struct MOXNetioLocator *locator,
    struct REDAWorker *worker) {
    if (!usable(channel, worker) || locator == nullptr || channel->property == nullptr ||
        channel->property->anonWriterProperty == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    ChannelArea area(channel, worker);
    if (!area.guard.ok()) {
        return 0;
    }
    // The property keeps the locator without its host name: the copy must
    // not own the caller's string.
    MOXNetioLocator copy = *locator;
    copy.hostName = nullptr;
    channel->property->anonWriterProperty->domainBroadcastLocator = copy;
    const int result = pushAfterChange(channel, MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, worker);
    return area.leave() ? result : 0;
}

int PRESParticipantAnnouncementChannel_checkRemoteNonSecureWriter(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    uint32_t builtinEndpointSet, uint32_t vendorBuiltinEndpointMask, int *assertOut) {
    constexpr uint32_t kAnnouncer = 0x1;
    constexpr uint32_t kBootstrapWriter = 0x20000;
    constexpr uint32_t kOneSampleWriter = 0x000100C2;
    constexpr uint32_t kTwoSampleWriter = 0x00010082;
    if (channel == nullptr || remoteGuidPrefix == nullptr || assertOut == nullptr ||
        channel->parent.property == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *assertOut = 0;
    const uint32_t own = channel->parent.property->nonSecureWriterObjectId;
    const bool announcer = (builtinEndpointSet & kAnnouncer) != 0;
    const bool bootstrap = (vendorBuiltinEndpointMask & kBootstrapWriter) != 0;
    const char *warning = nullptr;
    if (own == kOneSampleWriter) {
        if (announcer) {
            *assertOut = 1;
        } else if (bootstrap) {
            warning = "remote participant announcement writer (GUID: "
                      "0x%08X,0x%08X,0x%08X:0x%08X).SPDP enabled but discovered a remote "
                      "participant with SPDP2 enabled.";
        }
    } else if (own == kTwoSampleWriter) {
        if (bootstrap) {
            *assertOut = 1;
        } else if (announcer) {
            warning = "remote participant announcement writer (GUID: "
                      "0x%08X,0x%08X,0x%08X:0x%08X).SPDP2 enabled but discovered a remote "
                      "participant with SPDP enabled.";
        }
    }
    if (warning != nullptr) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, warning,
                         remoteGuidPrefix->hostId, remoteGuidPrefix->appId,
                         remoteGuidPrefix->instanceId, own);
    }
    return 1;
}

int PRESParticipantAnnouncementChannel_onHostnameUpdated(void *, void *channelHolder,
                                                         const struct MOXNetioLocator *locator,
                                                         const PAVO_Transport_Address_t *newAddress,
                                                         struct REDAWorker *worker) {
    PRESParticipantAnnouncementChannel *channel = nullptr;
    if (channelHolder != nullptr) {
        std::memcpy(&channel, channelHolder, sizeof channel);
    }
    if (!usable(channel, worker) || locator == nullptr || newAddress == nullptr) {
        return 0;
    }
    ChannelArea area(channel, worker);
    if (!area.guard.ok()) {
        return 0;
    }
    int result = 1;
    int changed = 0;
    if (!MOXNetioDestinationList_update(channel->destinationList, locator, newAddress, &changed,
                                        worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "destination update");
        result = 0;
    } else if (changed && !pushAfterChange(channel, MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, worker)) {
        result = 0;
    } else {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_UPDATE_TEMPLATE, "hostname");
    }
    return area.leave() ? result : 0;
}

int PRESParticipantAnnouncementChannel_enterDestinationsEA(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker) {
    if (channel == nullptr || worker == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    REDAExclusiveArea *serviceArea = serviceAreaOf(channel);
    if (serviceArea != nullptr && !REDAWorker_enterExclusiveArea(worker, nullptr, serviceArea)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, nameOf(worker));
        return 0;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, channel->exclusiveArea)) {
        if (serviceArea != nullptr) {
            (void)REDAWorker_leaveExclusiveArea(worker, nullptr, serviceArea);
        }
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, nameOf(worker));
        return 0;
    }
    return 1;
}

int PRESParticipantAnnouncementChannel_leaveDestinationsEA(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker) {
    if (channel == nullptr || worker == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int ok = REDAWorker_leaveExclusiveArea(worker, nullptr, channel->exclusiveArea);
    if (REDAExclusiveArea *serviceArea = serviceAreaOf(channel); serviceArea != nullptr) {
        ok = REDAWorker_leaveExclusiveArea(worker, nullptr, serviceArea) && ok;
    }
    if (!ok) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, nameOf(worker));
    }
    return ok;
}

} // extern "C"
