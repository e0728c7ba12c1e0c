// The simple participant discovery base plugin's discovery peers: adding and
// removing them, the domain broadcast destination, the DNS tracker's period,
// the destination counts and the accessors the plugin kinds and the outer
// layer use.
#include <cstring>

#include "SimpleDiscoveryPluginI.h"
#include "commend/commend_facade.h"
#include "log/log_common.h"
#include "netio/netio_dnsTracker.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_log.h"
#include "transport/transport_plugin.h"

namespace pavo::disc::sdp {

MOXNetioDnsTracker *newTracker(DISCSimpleParticipantDiscoveryBasePlugin *me,
                               const MOXNtpTime &period);

namespace {

using Base = DISCSimpleParticipantDiscoveryBasePlugin;

constexpr int kMulticastResendMax = 4;
constexpr int kUnicastResendMax = 16;

const char *nameOf(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

// The areas every change of the destination list is made in, held for the
// scope; leave() reports a failure to leave.
class DestinationsArea {
  public:
    DestinationsArea(Base *me, REDAWorker *worker)
        : me_(me), worker_(worker), entered_(PRESParticipantAnnouncementChannel_enterDestinationsEA(
                                                 me->announcementChannel, worker) != 0) {
        if (!entered_) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                          nameOf(worker));
        }
    }
    ~DestinationsArea() { (void)leave(); }
    DestinationsArea(const DestinationsArea &) = delete;
    DestinationsArea &operator=(const DestinationsArea &) = delete;

    bool ok() const { return entered_; }
    bool leave() {
        if (!entered_) {
            return true;
        }
        entered_ = false;
        if (!PRESParticipantAnnouncementChannel_leaveDestinationsEA(me_->announcementChannel,
                                                                    worker_)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                          nameOf(worker_));
            return false;
        }
        return true;
    }

  private:
    Base *me_;
    REDAWorker *worker_;
    bool entered_;
};

bool hasHostName(const MOXNetioLocator &locator) {
    return locator.hostName != nullptr && locator.hostName[0] != '\0';
}

// The peers a call added, for the immediate announcements.
struct ResendLists {
    MOXNetioLocator multicast[kMulticastResendMax];
    MOXNetioLocator unicast[kUnicastResendMax];
    int multicastCount = 0;
    int unicastCount = 0;
    int leftOut = 0;

    void add(const MOXNetioLocator &locator) {
        if (PAVO_Transport_Address_is_multicast(&locator.address)) {
            if (multicastCount < kMulticastResendMax) {
                multicast[multicastCount++] = locator;
                return;
            }
        } else if (unicastCount < kUnicastResendMax) {
            unicast[unicastCount++] = locator;
            return;
        }
        ++leftOut;
    }
};

} // namespace
} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

int DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, const struct MOXNetioLocator *locators,
    int count, struct REDAWorker *worker) {
    CategoryScope category(worker);
    if (me == nullptr || (count > 0 && locators == nullptr)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "locators");
        return 0;
    }
    ResendLists resend;
    int result = 1;
    bool anyNew = false;
    {
        DestinationsArea area(me, worker);
        if (!area.ok()) {
            return 0;
        }
        const bool bootstrap = me->property.announceFullParticipantData == 0;
        bool stopped = false;
        for (int i = 0; i < count && !stopped; ++i) {
            const MOXNetioLocator &locator = locators[i];
            int32_t disableCount = 0;
            int32_t refCount = 0;
            if (bootstrap && !PRESParticipant_getDiscoveryLocatorRemoteParticipantRefCount(
                                 me->participant, &disableCount, &refCount, &locator, worker)) {
                DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                       "discovery locator count");
                stopped = true;
                break;
            }
            int isNew = 0;
            int newName = 0;
            if (!MOXNetioDestinationList_assert(
                    &me->destinationList, &isNew, &newName, &locator, 1, disableCount, refCount,
                    MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER, worker)) {
                DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ADD_FAILURE_s, "destination");
                stopped = true;
                break;
            }
            if (isNew) {
                resend.add(locator);
                anyNew = true;
            }
            if (newName && me->dnsTracker != nullptr && hasHostName(locator) &&
                !MOXNetioDnsTracker_assertDestination(me->dnsTracker, &locator, worker)) {
                DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ADD_FAILURE_s,
                              "hostname to DNS tracker");
                stopped = true;
            }
        }
        if (stopped) {
            result = 0;
        } else if (anyNew && !PRESParticipantAnnouncementChannel_updateAnonWriterProperty(
                                 me->announcementChannel, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_SET_WRITER_PROPERTY_ERROR);
            result = 0;
        }
        (void)area.leave();
    }
    if (anyNew && me->enabled) {
        const int times = me->property.announcementChannelProperty.initialPeerResendCount;
        DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_SENDING_TEMPLATE,
                               "%d participant announcements to newly asserted destination from "
                               "0x%08X,0x%08X,0x%08X:0x%08X",
                               times, me->guid.hostId, me->guid.appId, me->guid.instanceId,
                               me->guid.objectId);
        if (resend.leftOut > 0) {
            DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_SENDING_TEMPLATE,
                                   "%d newly asserted destinations left to the periodic "
                                   "announcement",
                                   resend.leftOut);
        }
        if (times > 0 &&
            !PRESParticipantAnnouncementChannel_resend(
                me->announcementChannel, nullptr, resend.multicast, resend.multicastCount,
                resend.unicast, resend.unicastCount, times, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_RESEND_ERROR);
        }
    }
    return result;
}

int DISCSimpleParticipantDiscoveryBasePlugin_removeDestinations(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, const struct MOXNetioLocator *locators,
    int count, struct REDAWorker *worker) {
    CategoryScope category(worker);
    if (me == nullptr || (count > 0 && locators == nullptr)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "locators");
        return 0;
    }
    DestinationsArea area(me, worker);
    if (!area.ok()) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        int changed = 0;
        int nameRemoved = 0;
        if (!MOXNetioDestinationList_removeName(&me->destinationList, &changed, &nameRemoved,
                                                &locators[i], 1, 0, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                   "hostname");
            (void)area.leave();
            return 0;
        }
        if (nameRemoved && me->dnsTracker != nullptr && hasHostName(locators[i])) {
            MOXNetioDnsTracker_removeDestination(me->dnsTracker, &locators[i], worker);
        }
    }
    int result = 1;
    int changed = 0;
    if (count > 0 && !MOXNetioDestinationList_removeOrDisable(&me->destinationList, &changed,
                                                              locators, count, 0, 0, 0, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_DESTINATION_LIST_REMOVE_ERROR_s,
                      "destination");
        result = 0;
    }
    if (!PRESParticipantAnnouncementChannel_updateAnonWriterProperty(me->announcementChannel,
                                                                     worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_SET_WRITER_PROPERTY_ERROR);
        result = 0;
    }
    (void)area.leave();
    return result;
}

int DISCSimpleParticipantDiscoveryBasePlugin_assertDomainBroadcastDestination(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, const struct MOXNetioLocator *destination,
    struct REDAWorker *worker) {
    return PRESParticipantAnnouncementChannel_assertDomainBroadcastDestination(
        me->announcementChannel, destination, worker);
}

int DISCSimpleParticipantDiscoveryBasePlugin_setDnsTrackerPeriod(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, const struct MOXNtpTime *period,
    struct REDAWorker *worker) {
    constexpr MOXNtpTime kNever = MOX_NTP_TIME_INFINITE;
    if (period == nullptr || isInfinite(*period)) {
        MOXNetioDnsTracker_delete(me->dnsTracker);
        me->dnsTracker = nullptr;
        me->property.dnsTrackerPollingPeriod = kNever;
        return 1;
    }
    if (me->dnsTracker != nullptr) {
        if (!MOXNetioDnsTracker_setProperty(me->dnsTracker, period, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, "set DNS tracker period");
            return 0;
        }
        me->property.dnsTrackerPollingPeriod = *period;
        return 1;
    }
    MOXNetioDnsTracker *tracker = newTracker(me, kNever);
    if (tracker == nullptr) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                               "DNS Tracker.");
        return 0;
    }
    const auto fail = [&](const char *what, const MOXLogMessage &message) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &message, what);
        MOXNetioDnsTracker_delete(tracker);
        me->property.dnsTrackerPollingPeriod = kNever;
        return 0;
    };
    // The list keeps its destinations without their host names and the
    // host names in a set of their own: that set is what the tracker takes.
    MOXNetioDestinationListNode *node = nullptr;
    if (!MOXNetioDestinationList_startIteration(&me->destinationList, &node, 1, worker)) {
        return fail("start iteration", DISC_LOG_DESTINATION_LIST_ERROR_s);
    }
    bool tracked = true;
    for (; node != nullptr && tracked;
         node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
        if (hasHostName(node->parent.locator)) {
            tracked =
                MOXNetioDnsTracker_assertDestination(tracker, &node->parent.locator, worker) != 0;
        }
    }
    if (!MOXNetioDestinationList_endIteration(&me->destinationList, worker)) {
        return fail("end iteration", DISC_LOG_DESTINATION_LIST_ERROR_s);
    }
    if (!tracked) {
        return fail("hostname to DNS tracker", MOX_LOG_ADD_FAILURE_s);
    }
    if (!MOXNetioDnsTracker_setProperty(tracker, period, worker)) {
        return fail("set DNS tracker period", MOX_LOG_ANY_FAILURE_s);
    }
    me->dnsTracker = tracker;
    me->property.dnsTrackerPollingPeriod = *period;
    return 1;
}

int DISCSimpleParticipantDiscoveryBasePlugin_getDnsTrackerPeriod(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, struct MOXNtpTime *periodOut,
    struct REDAWorker *worker) {
    if (me->dnsTracker == nullptr) {
        *periodOut = MOX_NTP_TIME_INFINITE;
        return 1;
    }
    if (!MOXNetioDnsTracker_getProperty(me->dnsTracker, periodOut, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_GET_FAILURE_s, "tracker property");
        return 0;
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementChannelDestinationsCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, int countEnabledOnly,
    struct REDAWorker *worker) {
    if (!countEnabledOnly) {
        return me->destinationList.destinations.parent.size;
    }
    MOXNetioDestinationListNode *node = nullptr;
    if (!MOXNetioDestinationList_startIteration(&me->destinationList, &node, 0, worker)) {
        return -1;
    }
    int count = 0;
    for (; node != nullptr;
         node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
        if (!node->parent.locator.disabled && count < INT32_MAX) {
            ++count;
        }
    }
    if (!MOXNetioDestinationList_endIteration(&me->destinationList, worker)) {
        return -1;
    }
    return count;
}

const struct DISCSimpleParticipantDiscoveryBasePluginProperty *
DISCSimpleParticipantDiscoveryBasePlugin_getProperty(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me) {
    return &me->property;
}

void *DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementReader(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me) {
    return PRESParticipantChannel_getNonsecureReader(&me->announcementChannel->parent);
}

struct MOXNetioDestinationList *
DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementWriterDestinationList(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me) {
    return &me->destinationList;
}

int DISCSimpleParticipantDiscoveryBasePlugin_getAnnouncementChannelDestinationCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, int *countOut, struct REDAWorker *worker) {
    return PRESParticipantAnnouncementChannel_getDestinationCount(me->announcementChannel, countOut,
                                                                  worker);
}

int DISCSimpleParticipantDiscoveryBasePlugin_getRemainingParticipantWriterResendCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, int *countOut, struct REDAWorker *worker) {
    return PRESParticipantAnnouncementChannel_getParticipantAnnouncementResendCount(
        me->announcementChannel, countOut, worker);
}

int DISCSimpleParticipantDiscoveryBasePlugin_setAnnouncementReaderListener(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, int *failReason, uint32_t readerObjectId,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker) {
    return PRESParticipantChannel_setReaderListener(&me->announcementChannel->parent, failReason,
                                                    readerObjectId, listener, 0x80u, worker);
}

int DISCSimpleParticipantDiscoveryBasePlugin_getAnnouncementReaderListener(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me,
    struct PRESParticipantChannelReaderListener *listenerOut, uint32_t readerObjectId) {
    return PRESParticipantChannel_getReaderListener(&me->announcementChannel->parent, listenerOut,
                                                    readerObjectId);
}

int32_t DISCSimpleParticipantDiscoveryBasePlugin_getAssertedCookieEntityCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, struct REDAWorker *worker) {
    if (me->discoveryPluginHandle == nullptr) {
        return 0;
    }
    return DISCPluginManager_getAssertedCookieEntityCount(me->discoveryPluginHandle->base.manager,
                                                          nullptr, &me->discoveryPluginHandle->base,
                                                          &me->cookie, worker);
}

} // extern "C"
