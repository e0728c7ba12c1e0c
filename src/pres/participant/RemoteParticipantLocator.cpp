// Lookups of remote participants that start from a locator: the scan that
// matches a locator against each record's metatraffic locators, the count
// of participants that use a discovery locator, the removal (and ignoring)
// of every participant reached through a locator, un-ignoring a locator,
// and the reachability of a participant's default locators.
#include <algorithm>
#include <vector>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "netio/multicastAddress.hpp"
#include "netio/netio_configurator.h"
#include "netio/netio_destinationList.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_remoteParticipant.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kIgnoredLocatorTable = "ignoredLocator";
constexpr int32_t kUdpv4Wan = 0x01000001;
constexpr uint32_t kParticipantEntityId = 0x000001C1;

// Slot 5 of the local participant configuration listener.
using BeforeIgnoredFnc = int (*)(PRESLocalParticipantConfigListener *listener,
                                 const MIGRtpsGuid *guid, REDAWorker *worker);

bool equivalentAddress(MOXNetioConfigurator *configurator, MOXNetioLocator *locator,
                       bool *converted, REDAWorker *worker) {
    int supported = 0;
    int changed = 0;
    PAVO_Transport_Address_t out = locator->address;
    if (configurator == nullptr) {
        return true;
    }
    if (!MOXNetioConfigurator_getEquivalentInitialPeerAddress(
            configurator, &supported, &changed, &out, &locator->address, locator->kind, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "equivalent initial peer address");
        return false;
    }
    if (supported != 0) {
        *converted = true;
        locator->address = out;
    }
    return true;
}

void writeKey(REDACursor *cursor, MIGRtpsGuid *guidPrefix) {
    if (guidPrefix == nullptr) {
        return;
    }
    const auto *key = static_cast<const PRESRemoteParticipantKey *>(REDACursor_getKeyFnc(cursor));
    if (key != nullptr) {
        *guidPrefix = MIGRtpsGuid{key->hostId, key->appId, key->instanceId, 0};
    }
}

void notifyIgnored(PRESParticipant *me, const MIGRtpsGuid &prefix, REDAWorker *worker) {
    PRESLocalParticipantConfigListener *listener =
        PRESParticipant_getLocalParticipantConfigListener(me);
    if (listener == nullptr || listener->otherSlots[0] == nullptr) {
        return;
    }
    const MIGRtpsGuid guid{prefix.hostId, prefix.appId, prefix.instanceId, kParticipantEntityId};
    reinterpret_cast<BeforeIgnoredFnc>(listener->otherSlots[0])(listener, &guid, worker);
}

} // namespace

extern "C" {

int PRESRemoteParticipantCursor_findRemoteParticipantsWithLocator(
    struct REDACursor *cursor, int32_t *configuredCount, int32_t *bootstrapCount,
    struct MIGRtpsGuid *guidPrefix, const struct MOXNetioLocator *locator, int countAll,
    struct MOXNetioConfigurator *configurator, struct REDAWorker *worker) {
    MOXNetioLocator copy = *locator;
    copy.hostName = nullptr;
    const bool multicast = pavo::netio::isMulticastAddress(copy.address);
    bool converted = false;
    if (!multicast && !equivalentAddress(configurator, &copy, &converted, worker)) {
        return 0;
    }
    MOXNetioLocatorCompareOptions options{};
    options.compareAddress = 1;
    options.comparePort = copy.kind != kUdpv4Wan ? 1 : 0;
    while (REDACursor_gotoNextFnc(cursor)) {
        const auto *rw = static_cast<const PRESRemoteParticipantRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Remote %s record in \"%s\" table.", "DP", kRemoteTable);
            return 0;
        }
        int32_t *counter = rw->configReceived ? configuredCount : bootstrapCount;
        bool matched = false;
        const int32_t unicastCount = std::clamp<int32_t>(rw->metatrafficUnicastLocator.count, 0,
                                                         PRES_LOCATOR_LIST_MAX_COUNT);
        for (int32_t i = 0; i < unicastCount && (countAll || !matched); ++i) {
            MOXNetioLocator candidate = rw->metatrafficUnicastLocator.locators[i];
            candidate.hostName = nullptr;
            if (converted) {
                bool ignored = false;
                if (!equivalentAddress(configurator, &candidate, &ignored, worker)) {
                    REDACursor_finishReadWriteArea(cursor);
                    return 0;
                }
            }
            if (MOXNetioLocator_compareWithCompareOptions(&copy, &candidate, &options) == 0) {
                ++*counter;
                matched = true;
            }
        }
        if (multicast) {
            const int32_t multicastCount = std::clamp<int32_t>(
                rw->metatrafficMulticastLocator.count, 0, PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
            for (int32_t i = 0; i < multicastCount && (countAll || !matched); ++i) {
                if (MOXNetioLocator_compare(locator,
                                            &rw->metatrafficMulticastLocator.locators[i]) == 0) {
                    ++*counter;
                    matched = true;
                }
            }
        }
        writeKey(cursor, guidPrefix);
        REDACursor_finishReadWriteArea(cursor);
        if (matched && !countAll) {
            return 1;
        }
    }
    return 1;
}

int PRESParticipant_getDiscoveryLocatorRemoteParticipantRefCount(
    struct PRESParticipant *participant, int32_t *configuredCount, int32_t *bootstrapCount,
    const struct MOXNetioLocator *locator, struct REDAWorker *worker) {
    *configuredCount = 0;
    *bootstrapCount = 0;
    if (participant->state != PRES_PARTICIPANT_STATE_ENABLED) {
        return 1;
    }
    TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
    if (!cursor) {
        return 0;
    }
    REDACursor_gotoTopFnc(cursor.get());
    if (!PRESRemoteParticipantCursor_findRemoteParticipantsWithLocator(
            cursor.get(), configuredCount, bootstrapCount, nullptr, locator, 1,
            participantConfigurator(participant), worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                  "remote participants with discovery locator");
        return 0;
    }
    return 1;
}

int PRESParticipant_removeRemoteParticipantFromLocator(struct PRESParticipant *participant,
                                                       const struct MOXNetioLocator *locator,
                                                       struct MIGRtpsGuid *guidPrefix,
                                                       struct REDAWorker *worker) {
    if (!enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kRemoteTable, true,
                               worker)) {
        return 0;
    }
    // The participants reached through the locator are found, and the
    // locator ignored, under the table; they are removed once it is let go,
    // as the services' tables rank below it.
    std::vector<MIGRtpsGuid> found;
    int ok = 1;
    {
        TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
        ok = cursor.startedAndLocked() ? 1 : 0;
        if (ok) {
            REDACursor_gotoTopFnc(cursor.get());
        }
        while (ok) {
            int32_t counter = 0;
            MIGRtpsGuid target{};
            if (!PRESRemoteParticipantCursor_findRemoteParticipantsWithLocator(
                    cursor.get(), &counter, &counter, &target, locator, 0,
                    participantConfigurator(participant), worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                          "remote participants with discovery locator");
                ok = 0;
                break;
            }
            if (counter == 0) {
                break;
            }
            found.push_back(target);
        }
        if (ok) {
            IgnoreChangeScope change(participant);
            TableCursor ignored(participant->cursors.ignoredLocator, kIgnoredLocatorTable, worker);
            if (!ignored.startedAndLocked()) {
                ok = 0;
            } else if (!ignored.gotoKey(locator)) {
                MOXNetioLocator key = *locator;
                key.hostName = nullptr;
                if (REDACursor_assertAndModifyReadWriteArea(
                        ignored.get(), nullptr, nullptr, nullptr, &key, nullptr,
                        participant->exclusiveArea) == nullptr) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kIgnoredLocatorTable);
                    ok = 0;
                } else {
                    ignored.finishModify();
                }
            }
        }
    }
    (void)enterOrLeaveTableArea(participant->cursors.remoteParticipant[0], kRemoteTable, false,
                                worker);
    for (const MIGRtpsGuid &target : found) {
        if (!ok) {
            break;
        }
        const uint32_t prefix[3] = {target.hostId, target.appId, target.instanceId};
        if (!participantRemoveFoundRemote(participant, prefix, nullptr, worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from \"%s\" table.", "DP", prefix[0],
                prefix[1], prefix[2], kRemoteTable);
            ok = 0;
            break;
        }
        notifyIgnored(participant, target, worker);
        if (guidPrefix != nullptr) {
            *guidPrefix = target;
        }
    }
    return ok;
}

int PRESParticipant_unignoreLocator(struct PRESParticipant *participant,
                                    const struct MOXNetioLocator *locator,
                                    struct REDAWorker *worker) {
    IgnoreChangeScope change(participant);
    TableCursor cursor(participant->cursors.ignoredLocator, kIgnoredLocatorTable, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (cursor.gotoKey(locator) && !REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                          kIgnoredLocatorTable);
        return 0;
    }
    return 1;
}

int PRESParticipant_updateRemoteParticipantLocatorsLossProbability(
    struct PRESParticipant *participant, const struct MIGRtpsGuid *guidPrefix,
    struct MOXNetioLocatorInlineList *destinations, struct REDAWorker *worker) {
    if (guidPrefix->hostId == participant->guid.hostId &&
        guidPrefix->appId == participant->guid.appId &&
        guidPrefix->instanceId == participant->guid.instanceId) {
        return 1;
    }
    TableCursor cursor(participant->cursors.remoteParticipant[0], kRemoteTable, worker);
    if (!cursor) {
        return 0;
    }
    const PRESRemoteParticipantKey key{guidPrefix->hostId, guidPrefix->appId,
                                       guidPrefix->instanceId};
    if (!cursor.gotoKey(&key)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                      kRemoteTable);
        return 0;
    }
    auto *rw = cursor.modify<PRESRemoteParticipantRW>();
    if (rw == nullptr) {
        return 0;
    }
    const auto warn = [&](const char *format) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, format,
                         key.hostId, key.appId, key.instanceId);
    };
    if (!PRESCommon_updateLossProbability(
            rw->defaultMulticastLocator.locators,
            std::clamp<int32_t>(rw->defaultMulticastLocator.count, 0,
                                PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT),
            nullptr, destinations)) {
        warn("Updating multicast locators of remote participant (GUID: 0x%08X,0x%08X,0x%08X).");
    }
    if (!PRESCommon_updateLossProbability(
            rw->defaultUnicastLocator.locators,
            std::clamp<int32_t>(rw->defaultUnicastLocator.count, 0, PRES_LOCATOR_LIST_MAX_COUNT),
            nullptr, destinations)) {
        warn("Updating unicast locators of remote participant (GUID: 0x%08X,0x%08X,0x%08X).");
    }
    cursor.finishModify();
    return 1;
}

} // extern "C"
