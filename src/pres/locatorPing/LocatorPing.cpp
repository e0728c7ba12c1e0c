// The locator ping channel: creation, enabling and shutdown, the reference
// counted destinations and the remote participants' lists, the ping and
// check events and the reachability reports.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "LocatorPingI.h"
#include "commend/commend_facade.h"
#include "liveliness/LivelinessI.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "participant/ParticipantTables.h"
#include "pavo/atomic.hpp"
#include "pavo/wrapping.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_topic.h"
#include "reda/guards.hpp"

namespace pavo::pres::locatorPing {
namespace {

constexpr uint32_t kTopicKind = 0xCA;
constexpr uint32_t kTopicStatusMask = 0x1EEFFF;
constexpr int kWriterGroupKind = 0xC8;
constexpr int kReaderGroupKind = 0xC9;
constexpr int32_t kDataAvailableMask = 0x80;
// new puts this object id into localGuid, which goes out in each ping, and purgeInstanceOf builds
// its lookup key with it. The two uses must agree, or the instance of a peer that names itself the
// same way is not found.
constexpr uint32_t kParticipantOid = 0x000001C1;
// A period of 0 would post an event at the time it fires.
constexpr MOXNtpTime kShortestPeriod = {0, 0x418937}; // 1 ms

// Returns the larger of the period and kShortestPeriod. The second field is a binary fraction of a
// second, so 0x418937 is 4294967 / 2^32, about 0.001 s: half a millisecond is raised to 1 ms, and
// 2 s passes unchanged.
MOXNtpTime raisedPeriod(const MOXNtpTime &period) {
    return MOXNtpTime_compare(period, kShortestPeriod) < 0 ? kShortestPeriod : period;
}

using Guard = pavo::reda::BasicExclusiveAreaGuard<>;

// Gives an empty string for a null worker or a worker without a name, so that the result can go
// straight to a %s in the lock failure logs.
const char *workerName(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

void logText(const char *text) {
    PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, text);
}

// Falls back to zero when there is no facade or clock or when the clock fails, and a caller cannot
// tell this from a real reading. PRESLocatorPingChannel_enable would then compute due times that
// are just the periods.
MOXNtpTime now(const PRESLocatorPingChannel *me) {
    MOXNtpTime t{0, 0};
    MOXClock *clock = me->facade != nullptr ? me->facade->clock : nullptr;
    if (clock == nullptr || clock->getTime(clock, &t) == 0) {
        return MOXNtpTime{0, 0};
    }
    return t;
}

// Posts one event for the listener, with the epoch in the first four bytes of its storage. The
// handlers compare that epoch through current() when the event fires, so an event is cancelled by
// raising the channel's epoch rather than by searching for it. Returns false when there is no
// generator or when it refuses the event.
bool post(PRESLocatorPingChannel *me, PRESLocatorPingEventListener &listener,
          const MOXNtpTime &time, int32_t epoch, const char *activity) {
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    const MOXNtpTime snooze{0, 0};
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    // memcpy, because the byte buffer promises no alignment for an int32_t. current() reads the
    // value back from the same offset in the same way.
    std::memcpy(storage, &epoch, sizeof(epoch));
    MOXEventActivityContextStorage context{};
    context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    context.entry.record.format = activity;
    return generator != nullptr && generator->postEvent(generator, &time, &snooze, &listener.base,
                                                        storage, 0, &context) != 0;
}

// The channel of an event, and whether its stored epoch is still current.
PRESLocatorPingChannel *channelOf(const MOXEventListener *listener) {
    // The cast works only while base is the first member of PRESLocatorPingEventListener, since
    // post() hands out the address of base. The listeners are fields of the channel itself, so the
    // channel must still exist when an event fires.
    return reinterpret_cast<const PRESLocatorPingEventListener *>(listener)->channel;
}
bool current(const void *storage, int32_t epoch) {
    int32_t posted = 0;
    std::memcpy(&posted, storage, sizeof(posted));
    // The subtraction is done unsigned, where overflow is defined, and its sign decides. An event
    // posted with epoch 7 gives 0 while the channel is at 7 and runs; once the channel is at 8 it
    // gives -1 and the handler drops it.
    return static_cast<int32_t>(static_cast<uint32_t>(posted) - static_cast<uint32_t>(epoch)) >= 0;
}

// Both callers, the add and the remove, hold the channel's exclusive area, which guards enabled
// and destinationEpoch. Before the enable nothing is posted, because PRESLocatorPingChannel_enable
// hands over the whole list itself.
void postUpdate(PRESLocatorPingChannel *me, const char *activity) {
    if (me->enabled == 0) {
        return;
    }
    // Raised before the post, so the new event carries the current epoch and update events still
    // waiting become stale. Three quick changes from epoch 4 post 5, 6 and 7; if none has fired by
    // then, only the one with 7 sets the destinations.
    ++me->destinationEpoch;
    if (!post(me, me->onUpdateDestinations, now(me), me->destinationEpoch, activity)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE,
                                  "An event to update anonymous locator ping %s.\n", "DW");
    }
}

// A linear search with MOXNetioLocator_compare. A count of 0 gives false without touching the
// pointer, so empty lists may come with a null array.
bool contains(const MOXNetioLocator *locators, int32_t count, const MOXNetioLocator &l) {
    for (int32_t i = 0; i < count; ++i) {
        if (MOXNetioLocator_compare(&locators[i], &l) == 0) {
            return true;
        }
    }
    return false;
}

// The four locator lists of a participant, in the channel's order.
struct Lists {
    // Pointers into the parameter given to the constructor, not copies: a Lists must not outlive
    // that parameter, and the parameter must not change while it is used.
    const MOXNetioLocator *locators[4];
    int32_t counts[4];

    explicit Lists(const PRESParticipantParameter &p)
        : locators{p.metatrafficMulticastLocator.locators, p.metatrafficUnicastLocator.locators,
                   p.defaultMulticastLocator.locators, p.defaultUnicastLocator.locators},
          counts{p.metatrafficMulticastLocator.count, p.metatrafficUnicastLocator.count,
                 p.defaultMulticastLocator.count, p.defaultUnicastLocator.count} {}
};
// Indexed with the same i as the arrays in Lists, so the order must match the constructor: i = 2
// is the default multicast list in both. A reordering on one side alone would make the logs name
// the wrong list.
constexpr const char *kListNames[4] = {"metatraffic multicast", "metatraffic unicast",
                                       "default multicast", "default unicast"};

// One remote participant's records while the check walks them.
struct Report {
    uint32_t prefix[3] = {0, 0, 0};
    // False only until the first record is read. It keeps the first flush, which comes before any
    // participant was seen, from sending an all-zero prefix.
    bool open = false;
    // Set when at least one record of the participant still had sent at 0. Without it flush sends
    // nothing, so an unchanged participant causes no traffic on each check.
    bool changed = false;
    int32_t secure = 0;
    PRESLocatorQosPolicy list{};
};

// Sends the gathered list for one participant, or returns true at once when there is nothing new.
// A changed report with an empty list is still sent: that is how a peer learns that none of our
// locators is reachable any more.
bool flush(PRESLocatorPingChannel *me, Report &r, REDAWorker *worker) {
    if (!r.open || !r.changed) {
        return true;
    }
    const auto send = pingIo().sendLocatorList;
    if (send == nullptr || send(me, r.prefix, r.secure, &r.list, worker) == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                  "Failed to %s for the local locator list\n", "send message");
        return false;
    }
    return true;
}

// The destinations a remote endpoint brings of its own: its unicast
// locators unless it uses its participant's (counted with the participant),
// and a reader's multicast locators.
struct EndpointList {
    // The defaults stand for an empty list. A derived unicast list and a writer's multicast list
    // keep them, and PRESLocatorPingChannel_updateDestinations then has nothing to add or remove
    // for that side.
    const MOXNetioLocator *locators = nullptr;
    int32_t count = 0;
};
struct EndpointLists {
    EndpointList unicast;
    EndpointList multicast;
};
// The flag decides the cast: data must be a PRESPsRemoteWriterData when writer is true and a
// PRESPsRemoteReaderData otherwise, as nothing in the data is checked. The result points into data
// and is valid only as long as data is.
EndpointLists endpointLists(const void *data, bool writer) {
    const PRESPsEndpointUnicastLocator &unicast =
        writer ? static_cast<const PRESPsRemoteWriterData *>(data)->parameter.unicastLocator
               : static_cast<const PRESPsRemoteReaderData *>(data)->parameter.unicastLocator;
    EndpointLists out;
    // Derived locators are the participant's and were counted with it. Counting them here too
    // would keep a destination alive after the participant's own reference is gone.
    if (unicast.isDerived == 0) {
        out.unicast = {unicast.policy.locators, unicast.policy.count};
    }
    if (!writer) {
        const PRESMulticastLocatorQosPolicy &m =
            static_cast<const PRESPsRemoteReaderData *>(data)->parameter.multicastLocator;
        out.multicast = {m.locators, m.count};
    }
    return out;
}

bool samePrefix(const Report &r, const PRESLocatorParticipantKey &k) {
    return r.prefix[0] == k.hostId && r.prefix[1] == k.appId && r.prefix[2] == k.instanceId;
}

bool createEndpoints(PRESLocatorPingChannel *me, REDAExclusiveArea *readerGroupArea,
                     REDAWorker *worker);

// The remote participant's ping instance out of the reader, which would
// otherwise keep one instance of every participant that ever pinged us.
void purgeInstanceOf(PRESLocatorPingChannel *me, const uint32_t *prefix, REDAWorker *worker) {
    auto *reader =
        me->reader != nullptr ? static_cast<PRESPsReader *>(me->reader->endpoint) : nullptr;
    if (reader == nullptr) {
        return;
    }
    PRESLocatorPingMessage key;
    PRESLocatorPingMessage_initialize(&key);
    // Only the guid is filled in; the locator stays as the initializer left it. The object id is
    // the one that pings carry in their guid, not that of the peer's ping writer.
    key.guid = MIGRtpsGuid{prefix[0], prefix[1], prefix[2], kParticipantOid};
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    PRESPsReader_lookupInstance(reader, &key, &handle, worker);
    const char *text = "Locator ping instance for (GUID:0x%08X,0x%08X,0x%08X:0x%08X)";
    // The handle started as nil, so kind 0 means the lookup found nothing. A participant that has
    // not pinged us has no instance, hence the log at the local level and no error for the caller.
    if (handle.kind == 0) {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, text,
                         prefix[0], prefix[1], prefix[2], kParticipantOid);
        return;
    }
    if (PRESPsReader_purgeAnonReaderInstance(reader, &handle, worker) == 0) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, text,
                         prefix[0], prefix[1], prefix[2], kParticipantOid);
    }
}

} // namespace

// The one table of service calls that the channel goes through. It is returned by reference and
// can be changed, so callers test an entry for null before its first use and treat a missing one
// as a failure, except finish, which is then just skipped.
PingIo &pingIo() {
    // Filled by position, so the order here must follow the order of the fields in PingIo. Being a
    // local static, it is built on the first call, and only once even with several threads.
    static PingIo io{pavo::pres::liveliness::enableGroupOfService,
                     pavo::pres::liveliness::enableEndpointOfService,
                     writeOfService,
                     setDestinationsOfService,
                     pavo::pres::liveliness::takeOfService,
                     pavo::pres::liveliness::finishOfService,
                     reportOfService};
    return io;
}

namespace {

// Turns the untyped listener pointer back into the type whose address createEndpoints gave to the
// reader endpoint. The endpoint must therefore be created with &me->reader->listener and nothing
// else.
void readerCallback(void *listener, PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    onDataAvailable(static_cast<PRESLocatorPingReaderListener *>(listener), endpoint, worker);
}

// Pings come to every locator of ours that a peer knows: the reader listens
// at the participant's default unicast locators too, not only at the
// metatraffic ones a built-in reader gets. Without locators yet, the
// reader's are derived as usual.
void receiveAtEveryUnicastLocator(const PRESParticipantParameter &own,
                                  PRESPsSrReaderProperty &reader) {
    PRESLocatorQosPolicy &list = reader.unicastLocators.policy;
    // Starting from 0 matters twice: contains() searches only what was added here, and a
    // participant without locators leaves the count at 0, which is the case where the reader's
    // locators are derived.
    list.count = 0;
    for (const PRESLocatorQosPolicy *from :
         {&own.metatrafficUnicastLocator, &own.defaultUnicastLocator}) {
        // Merges the two lists without repeats: metatraffic {A, B} and default {B, C} give {A, B,
        // C}. The metatraffic list goes first, so when the list reaches
        // PRES_LOCATOR_LIST_MAX_COUNT it is the later default locators that are left out.
        for (int32_t i = 0; i < from->count && list.count < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
            if (!contains(list.locators, list.count, from->locators[i])) {
                list.locators[list.count++] = from->locators[i];
            }
        }
    }
}

// Builds from the bottom up: structures, writer property, groups, then the endpoints, which need
// their group and the topic. On failure it returns without cleaning up; PRESLocatorPingChannel_new
// then runs shutdown and delete, which skip what is still null.
bool createEndpoints(PRESLocatorPingChannel *me, REDAExclusiveArea *readerGroupArea,
                     REDAWorker *worker) {
    if (!MOXOsapiHeap_allocateStructure(&me->reader, PRESLocatorPingReader) ||
        !MOXOsapiHeap_allocateStructure(&me->writer, PRESLocatorPingWriter)) {
        return false;
    }
    *me->reader = PRESLocatorPingReader{me->participant, nullptr, nullptr, {}, me};
    // With the back pointer on the next line this makes the way from the endpoint to the channel:
    // readerCallback gets the listener, and onDataAvailable follows listener->reader->channel.
    // Both must be set before the endpoint is created.
    me->reader->listener.base.onDataAvailable = readerCallback;
    me->reader->listener.reader = me->reader;
    *me->writer =
        PRESLocatorPingWriter{nullptr, me->participant, nullptr, nullptr, me->localGuid, 0};
    // Held by the writer structure rather than on the stack; PRESLocatorPingChannel_delete frees
    // it, before the writer structure that points to it.
    if (!MOXOsapiHeap_allocateStructure(&me->writer->property, PRESPsAnonWriterProperty)) {
        return false;
    }
    // An anonymous writer to the destinations of the list, each ping to one
    // of them only: no periodic sending, which would repeat the last ping,
    // named for one locator, to all.
    PRESPsAnonWriterProperty &wp = *me->writer->property;
    PRESPsAnonWriterProperty_initialize(&wp);
    wp.parent.commSettingsWord = me->property.endpointSetting;
    wp.parent.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    wp.parent.protocol.protocolPeriod = MOX_NTP_TIME_INFINITE;
    wp.parent.protocol.protocolDelay3 = MOX_NTP_TIME_INFINITE;
    // The pings are addressed to the peers' reader with this object id, the same id under which
    // our own reader is created below. Both sides must use the same one for a ping to be received.
    wp.readerObjectId = PRES_LOCATOR_PING_READER_OID;
    int failReason = PRES_RETURN_ERROR;
    me->reader->group = PRESParticipant_createGroup(me->participant, &failReason, nullptr, nullptr,
                                                    kReaderGroupKind, nullptr, nullptr,
                                                    kTopicStatusMask, readerGroupArea, worker);
    if (me->reader->group == nullptr) {
        logText("Locator ping reader group");
        return false;
    }
    // The writer group gets the channel's own exclusive area, which the ping event already holds
    // when it writes. The reader group above gets a separate area from the caller.
    me->writer->group = PRESParticipant_createGroup(me->participant, &failReason, nullptr, nullptr,
                                                    kWriterGroupKind, nullptr, nullptr,
                                                    kTopicStatusMask, me->exclusiveArea, worker);
    if (me->writer->group == nullptr) {
        logText("Locator ping writer group");
        return false;
    }
    // An anonymous reader of every participant's ping writer, matched with
    // no writer (ours neither).
    PRESPsSrAnnouncementReaderProperty anonymous{};
    PRESPsSrReaderProperty &readerProperty = anonymous.parent;
    PRESPsSrReaderProperty_initialize(&readerProperty);
    readerProperty.commSettingsWord = me->property.endpointSetting;
    // Best effort, like the writer. A lost ping needs no repair, since the next period brings a
    // new one for the same locator.
    readerProperty.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    readerProperty.kindMask = PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
    readerProperty.ownMatch = 0;
    // The pings go to the reader's own listener, not to the built-in
    // subscriber's data on readers, which has no listener.
    readerProperty.immutableWord5 = 1;
    // The object id of the peers' ping writers, whose samples this reader accepts without being
    // matched with them.
    anonymous.announcementWord = static_cast<int32_t>(PRES_LOCATOR_PING_WRITER_OID);
    // Has to come before the endpoint is created, because the locators travel in the property
    // passed to that call.
    receiveAtEveryUnicastLocator(me->participant->property.parameter, readerProperty);
    me->reader->endpoint = PRESParticipant_createLocalEndpoint(
        me->participant, &failReason, nullptr, me->reader->group, me->topic,
        static_cast<int32_t>(PRES_LOCATOR_PING_READER_OID), &anonymous, &me->reader->listener, 0,
        kDataAvailableMask, worker);
    if (me->reader->endpoint == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reader");
        return false;
    }
    // No listener and an empty mask: the writer reports nothing back to the channel.
    me->writer->endpoint = PRESParticipant_createLocalEndpoint(
        me->participant, &failReason, nullptr, me->writer->group, me->topic,
        static_cast<int32_t>(PRES_LOCATOR_PING_WRITER_OID), me->writer->property, nullptr, 0, 0,
        worker);
    if (me->writer->endpoint == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "writer");
        return false;
    }
    return true;
}

// The endpoint comes by reference and is set to null once destroyed, and a null one counts as
// success. A shutdown that failed part way can thus be called again without destroying anything
// twice.
bool destroyEndpoint(PRESParticipant *participant, void *group, void *&endpoint, const char *what,
                     REDAWorker *worker) {
    int failReason = PRES_RETURN_ERROR;
    if (endpoint != nullptr && PRESParticipant_destroyLocalEndpoint(participant, &failReason, group,
                                                                    endpoint, worker) == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Failed to destroy %s endpoint\n", what);
        return false;
    }
    endpoint = nullptr;
    return true;
}

// Works like destroyEndpoint, with the group set to null on success. The endpoint of the group has
// to be gone first, which shutdownEndpoints sees to.
bool destroyGroup(PRESParticipant *participant, void *&group, REDAWorker *worker) {
    int failReason = PRES_RETURN_ERROR;
    if (group != nullptr &&
        PRESParticipant_destroyGroup(participant, &failReason, group, worker) == 0) {
        logText("Failed to destroy locator ping local group");
        return false;
    }
    group = nullptr;
    return true;
}

// Takes down the reader before the writer, and in each the endpoint before its group. The first
// failure ends it and leaves the rest untouched. A null reader or writer, left by a creation that
// stopped early, is skipped.
bool shutdownEndpoints(PRESLocatorPingChannel *me, REDAWorker *worker) {
    PRESLocatorPingReader *r = me->reader;
    PRESLocatorPingWriter *w = me->writer;
    if (r != nullptr &&
        (!destroyEndpoint(me->participant, r->group, r->endpoint, "reader", worker) ||
         !destroyGroup(me->participant, r->group, worker))) {
        return false;
    }
    return w == nullptr ||
           (destroyEndpoint(me->participant, w->group, w->endpoint, "writer", worker) &&
            destroyGroup(me->participant, w->group, worker));
}

// Enables both groups before either endpoint, and the reader before the writer. The enableEndpoint
// entry is tested once, at the reader, and the test covers the writer's call too.
bool enableEndpoints(PRESLocatorPingChannel *me, REDAWorker *worker) {
    const PingIo &io = pingIo();
    if (io.enableGroup == nullptr || io.enableGroup(me->reader->group, worker) == 0 ||
        io.enableGroup(me->writer->group, worker) == 0) {
        logText("Failed to create locator ping group");
        return false;
    }
    if (io.enableEndpoint == nullptr || io.enableEndpoint(me->reader->endpoint, worker) == 0) {
        logText("Failed to enable locator ping reader");
        return false;
    }
    if (io.enableEndpoint(me->writer->endpoint, worker) == 0) {
        logText("Failed to enable locator ping writer");
        return false;
    }
    return true;
}

// Records one per local locator of the participant's own four lists.
bool assertRecords(PRESLocatorPingChannel *me, const uint32_t *prefix,
                   const PRESParticipantParameter &remote, int32_t secure, REDAWorker *worker) {
    // The locators are ours while the prefix is the remote participant's: each record says whether
    // that participant reaches this locator of ours. The remote's own locators are ping
    // destinations and go into the destination list instead.
    const Lists own(me->participant->property.parameter);
    // The lease duration is the remote's. PRESLocatorPingChannel_checkLocalLocators later measures
    // the age of the last ping against it, so a locator goes inactive at the pace the peer has
    // announced.
    PRESLocatorParticipantRO values{remote.leaseDuration, secure};
    for (int i = 0; i < 4; ++i) {
        if (PRESLocatorParticipantTable_assertLocatorList(me->participant, prefix, own.locators[i],
                                                          own.counts[i], &values, secure, 1,
                                                          worker) == 0) {
            logText("Failed to assert locator participant");
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace pavo::pres::locatorPing

using namespace pavo::pres::locatorPing;

extern "C" {

// Builds a channel that is complete but silent: no event is posted and the participant does not
// know it until PRESLocatorPingChannel_enable. Returns null for a null participant or property and
// on each failed step, after taking down what was built. The caller owns the result and ends it
// with shutdown and then delete.
PRESLocatorPingChannel *PRESLocatorPingChannel_new(PRESParticipant *participant, void *facade,
                                                   REDAExclusiveArea *readerGroupArea,
                                                   REDAExclusiveArea *exclusiveArea,
                                                   const PRESLocatorPingChannelProperty *property,
                                                   REDAWorker *worker) {
    if (participant == nullptr || property == nullptr) {
        return nullptr;
    }
    PRESLocatorPingChannel *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, PRESLocatorPingChannel)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "Locator ping channel (%lu bytes)",
                                  static_cast<unsigned long>(sizeof(PRESLocatorPingChannel)));
        return nullptr;
    }
    // The zeros are what makes a half-built channel removable: shutdown and delete decide by null
    // pointers and by destinationListInitialized what there is to undo.
    std::memset(me, 0, sizeof(*me));
    me->property = *property;
    // The copy above is overwritten with the raised values, so the event handlers can add the
    // periods without checking them again.
    me->property.pingPeriod = raisedPeriod(property->pingPeriod);
    me->property.checkLocalLocatorsPeriod = raisedPeriod(property->checkLocalLocatorsPeriod);
    me->participant = participant;
    me->localGuid = participant->guid;
    me->localGuid.objectId = kParticipantOid;
    me->facade = static_cast<COMMENDFacade *>(facade);
    me->exclusiveArea = exclusiveArea;
    // Each listener pairs a handler with the channel, and channelOf() takes the channel from there
    // when the event fires.
    me->onPing = {{PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent}, me};
    me->onCheck = {{PRESLocatorPingEventGeneratorListener_onCheckLocalLocatorsEvent}, me};
    me->onUpdateDestinations = {
        {PRESLocatorPingEventGeneratorListener_onUpdateWriteDestinationsEvent}, me};
    bool ok =
        me->facade != nullptr &&
        MOXNetioDestinationList_init(&me->destinationList, me->facade->configurator, nullptr) != 0;
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "destination list");
    }
    // Remembered separately, since the list is a plain field with no pointer to test.
    // PRESLocatorPingChannel_delete finalizes it only when this is 1.
    me->destinationListInitialized = ok ? 1 : 0;
    if (ok) {
        me->typePlugin = PRESLocatorPingMessagePlugin_new();
        ok = me->typePlugin != nullptr &&
             PRESParticipant_registerType(participant, nullptr, me->typePlugin,
                                          PRES_LOCATOR_PING_TYPE_NAME, nullptr, worker) != 0;
        if (!ok) {
            logText("Locator ping type");
        }
    }
    if (ok) {
        me->topic = PRESParticipant_createTopic(
            participant, nullptr, nullptr, PRES_LOCATOR_PING_TOPIC_NAME,
            PRES_LOCATOR_PING_TYPE_NAME, kTopicKind, nullptr, nullptr, kTopicStatusMask, worker);
        ok = me->topic != nullptr;
        if (!ok) {
            logText("Locator ping topic");
        }
    }
    // createEndpoints runs only when the type and the topic exist. On failure shutdown must come
    // before delete, because the endpoints use the listener and the property that delete frees.
    if (!ok || !createEndpoints(me, readerGroupArea, worker)) {
        PRESLocatorPingChannel_shutdown(me, worker);
        PRESLocatorPingChannel_delete(me, worker);
        return nullptr;
    }
    return me;
}

// Brings the channel to life in order: reports, topic, groups and endpoints, the built-in endpoint
// bits, the destinations, the timers and last the participant's pointer to the channel. It returns
// 0 at the first failure and leaves the topic and endpoints for PRESLocatorPingChannel_shutdown to
// destroy.
int PRESLocatorPingChannel_enable(PRESLocatorPingChannel *me, REDAWorker *worker) {
    if (!prepareReports(me, worker)) {
        return 0;
    }
    if (PRESTopic_enable(me->topic, nullptr, worker) == 0) {
        logText("Failed to enable locator ping topic");
        return 0;
    }
    if (!enableEndpoints(me, worker)) {
        return 0;
    }
    int already = 0;
    // Only after both endpoints are enabled, so that the mask does not name a writer or a reader
    // that cannot work yet.
    PRESParticipant_setBitInVendorBuiltinEndpointMask(
        me->participant, &already, PRES_LOCATOR_PING_WRITER_MASK | PRES_LOCATOR_PING_READER_MASK,
        1);
    {
        Guard guard(worker, me->exclusiveArea);
        if (!guard) {
            return 0;
        }
        // The destinations known before the enable; later changes come by the
        // update event.
        const auto set = pingIo().setDestinations;
        if (set == nullptr || set(me->writer, &me->destinationList, worker) == 0) {
            logText("Failed to set writer property");
            logText("Failed to enable locator ping writer");
            return 0;
        }
        // Set under the same guard that handed over the list. A change made before this point is
        // already in the list, and a later one finds enabled at 1 and posts its update, so no
        // change falls between the two.
        me->enabled = 1;
        // Gives the two timers a new epoch, so that ping or check events posted under an earlier
        // one end when they fire.
        ++me->pingEpoch;
        const MOXNtpTime start = now(me);
        for (auto [period, listener] :
             {std::pair{me->property.pingPeriod, &me->onPing},
              std::pair{me->property.checkLocalLocatorsPeriod, &me->onCheck}}) {
            // An infinite period switches that timer off: no first event is posted, and since the
            // events post themselves again, none follows.
            if (MOXNtpTime_isInfinite(period)) {
                continue;
            }
            MOXNtpTime due{};
            // The first event comes one full period after the enable: with a start of 10 s and a
            // period of 2 s it is due at 12 s.
            MOXNtpTime_add(due, start, period);
            if (!post(me, *listener, due, me->pingEpoch, "ENABLE LOCATOR PING")) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "add event");
                return 0;
            }
        }
    }
    if (PRESParticipant_setLocatorPingChannel(me->participant, me) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                          "participant's locator ping channel already initialized");
        return 0;
    }
    return 1;
}

// Stops the events first, then takes down endpoints, topic, reports and the remote ping endpoints.
// A null channel counts as done. After a 0 it may be called again, as destroyed parts are already
// null; the memory itself stays until PRESLocatorPingChannel_delete.
int PRESLocatorPingChannel_shutdown(PRESLocatorPingChannel *me, REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    {
        Guard guard(worker, me->exclusiveArea);
        // A channel without an exclusive area goes on unlocked; with one, failing to take it ends
        // the shutdown before anything has changed.
        if (me->exclusiveArea != nullptr && !guard) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                      workerName(worker));
            return 0;
        }
        me->enabled = 0;
        // Events already posted cannot be taken back, but with both epochs raised they fail the
        // test in current() and return 0. With enabled at 0, later destination changes post no new
        // ones.
        ++me->pingEpoch;
        ++me->destinationEpoch;
    }
    if (!shutdownEndpoints(me, worker)) {
        return 0;
    }
    // The topic goes after the endpoints, which were created on it.
    if (me->topic != nullptr) {
        if (PRESParticipant_destroyTopic(me->participant, nullptr, me->topic, worker) == 0) {
            logText("Failed to destroy locator ping topic");
            return 0;
        }
        me->topic = nullptr;
    }
    releaseReports(me, worker);
    if (PRESParticipant_isEnabled(me->participant) != 0) {
        // Clears the remote endpoints known under the two ping object ids. The step is skipped
        // when the participant is not enabled, as when PRESLocatorPingChannel_new gives up early.
        for (uint32_t oid : {PRES_LOCATOR_PING_WRITER_OID, PRES_LOCATOR_PING_READER_OID}) {
            if (PRESParticipant_removeRemoteEndpointsWithOid(me->participant, oid, worker) == 0) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                          "Failed to remove ping locator remote %s endpoint\n",
                                          oid == PRES_LOCATOR_PING_WRITER_OID ? "writer"
                                                                              : "reader");
                return 0;
            }
        }
    }
    return 1;
}

// Frees memory only and returns no error, so PRESLocatorPingChannel_shutdown has to run first. The
// participant must still exist, because its pointer to the channel is read here.
void PRESLocatorPingChannel_delete(PRESLocatorPingChannel *me, REDAWorker *) {
    if (me == nullptr) {
        return;
    }
    // The participant must not keep a freed channel.
    if (me->participant->locatorPingChannel == me) {
        PRESParticipant_setLocatorPingChannel(me->participant, nullptr);
    }
    if (me->writer != nullptr) {
        if (me->writer->property != nullptr) {
            MOXOsapiHeap_freeStructure(me->writer->property);
        }
        MOXOsapiHeap_freeStructure(me->writer);
    }
    if (me->reader != nullptr) {
        MOXOsapiHeap_freeStructure(me->reader);
    }
    PRESLocatorPingMessagePlugin_delete(me->typePlugin);
    if (me->destinationListInitialized != 0) {
        MOXNetioDestinationList_finalize(&me->destinationList);
    }
    MOXOsapiHeap_freeStructure(me);
}

// Adds one reference for each locator in the list; each must later be removed once to balance it.
// An empty list is a success and takes no lock. The result is that of the list, whether or not an
// update was posted.
int PRESLocatorPingChannel_addDestinations(PRESLocatorPingChannel *me,
                                           const MOXNetioLocator *locators, int32_t count,
                                           REDAWorker *worker) {
    if (count <= 0) {
        return 1;
    }
    Guard guard(worker, me->exclusiveArea);
    if (!guard) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                  workerName(worker));
        return 0;
    }
    int changed = 0;
    int newName = 0;
    const int ok = MOXNetioDestinationList_assert(&me->destinationList, &changed, &newName,
                                                  locators, count, 0, 0, 0, worker);
    // Posts the update only when the list reports a change, and does so while the area is still
    // held, because postUpdate touches the epoch.
    if (changed != 0) {
        postUpdate(me, "ADD LOCATOR DEST");
    }
    return ok;
}

// The counterpart of PRESLocatorPingChannel_addDestinations. It has to be given the same locators
// that were added, since other users, such as an endpoint at the same address, may hold references
// of their own to a destination.
int PRESLocatorPingChannel_removeDestinations(PRESLocatorPingChannel *me,
                                              const MOXNetioLocator *locators, int32_t count,
                                              REDAWorker *worker) {
    if (count <= 0) {
        return 1;
    }
    Guard guard(worker, me->exclusiveArea);
    if (!guard) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                  workerName(worker));
        return 0;
    }
    int changed = 0;
    const int ok = MOXNetioDestinationList_removeOrDisable(&me->destinationList, &changed, locators,
                                                           count, 0, 0, 0, worker);
    if (changed != 0) {
        postUpdate(me, "REMOVE LOCATOR DEST");
    }
    return ok;
}

// Applies only the difference. From {A, B} to {B, C}, A is removed and C is added, while B is in
// both and keeps its reference. An empty old list adds everything, and an empty new one removes
// everything. The area is taken anew for each locator, and changes made before a failure stay.
int PRESLocatorPingChannel_updateDestinations(PRESLocatorPingChannel *me,
                                              const MOXNetioLocator *oldLocators, int32_t oldCount,
                                              const MOXNetioLocator *newLocators, int32_t newCount,
                                              REDAWorker *worker) {
    for (int32_t i = 0; i < oldCount; ++i) {
        if (!contains(newLocators, newCount, oldLocators[i]) &&
            PRESLocatorPingChannel_removeDestinations(me, &oldLocators[i], 1, worker) == 0) {
            logText("Failed to remove destination locator");
            return 0;
        }
    }
    for (int32_t i = 0; i < newCount; ++i) {
        if (!contains(oldLocators, oldCount, newLocators[i]) &&
            PRESLocatorPingChannel_addDestinations(me, &newLocators[i], 1, worker) == 0) {
            logText("Failed to assert destination locator");
            return 0;
        }
    }
    return 1;
}

// Without previous this is the first sight of the participant: its four locator lists are added
// and its records created. With previous only the differences between the lists are applied and
// the records are left alone. previous must hold what was counted last time, or the reference
// counts drift.
int PRESLocatorPingChannel_assertRemoteParticipant(PRESLocatorPingChannel *me,
                                                   const uint32_t *prefix,
                                                   const PRESParticipantParameter *remote,
                                                   const PRESParticipantParameter *previous,
                                                   REDAWorker *worker) {
    if (me == nullptr || prefix == nullptr || remote == nullptr) {
        return 0;
    }
    // From here on, now is the new set of lists and hides the function now().
    const Lists now(*remote);
    bool ok = true;
    if (previous != nullptr) {
        const Lists before(*previous);
        for (int i = 0; i < 4 && ok; ++i) {
            ok = PRESLocatorPingChannel_updateDestinations(me, before.locators[i], before.counts[i],
                                                           now.locators[i], now.counts[i],
                                                           worker) != 0;
            if (!ok) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                          "Failed to update destination %s locator\n",
                                          kListNames[i]);
            }
        }
    } else {
        for (int i = 0; i < 4 && ok; ++i) {
            ok = PRESLocatorPingChannel_addDestinations(me, now.locators[i], now.counts[i],
                                                        worker) != 0;
            if (!ok) {
                logText("Failed to assert destination locator");
            }
        }
        // Secure only when authentication is enabled here and the remote announces a nonzero
        // protection bitmask. The value is stored with the records and comes back in flush, which
        // passes it to the sender of the report.
        const int32_t secure = PRESParticipant_isAuthenticationEnabled(me->participant) != 0 &&
                                       remote->participantSecurityProtectionInfo.bitmask != 0
                                   ? 1
                                   : 0;
        ok = ok && assertRecords(me, prefix, *remote, secure, worker);
    }
    if (!ok) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
            "Failed to assert remote participant destinations (HostId: %d, AppId: %d, "
            "InstanceId: %d) \n",
            static_cast<int>(prefix[0]), static_cast<int>(prefix[1]), static_cast<int>(prefix[2]));
        return 0;
    }
    return 1;
}

// Counts the locators that an endpoint brings itself, by the difference to previous, where a null
// previous means a new endpoint. Passing the current data as previous and empty lists as the new
// data gives the references back.
int PRESLocatorPingChannel_assertRemoteEndpointDestinations(PRESLocatorPingChannel *me,
                                                            const MIGRtpsGuid *guid,
                                                            const void *endpointData,
                                                            const void *previous,
                                                            REDAWorker *worker) {
    if (me == nullptr || guid == nullptr || endpointData == nullptr) {
        return 0;
    }
    // The mask drops the top two bits of the kind byte, so a built-in writer 0xC2 and a user
    // writer 0x02 both give 0x02. A kind outside the two groups is refused, because endpointLists
    // needs to know which type the data has.
    const uint32_t kind = guid->objectId & 0x3Fu;
    const bool writer = kind == 0x02 || kind == 0x03 || kind == 0x0C;
    const bool reader =
        kind == 0x04 || kind == 0x07 || kind == 0x0D || kind == 0x3C || kind == 0x3D;
    if (!writer && !reader) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "unexpected RWType");
        return 0;
    }
    // Our own endpoints, asserted as remote ones of our own service for
    // local matching: our locators are no destinations of ours.
    if (guid->hostId == me->localGuid.hostId && guid->appId == me->localGuid.appId &&
        guid->instanceId == me->localGuid.instanceId) {
        return 1;
    }
    const EndpointLists now = endpointLists(endpointData, writer);
    const EndpointLists before =
        previous != nullptr ? endpointLists(previous, writer) : EndpointLists{};
    // Holds references to before and now above, which live until the function returns. For a
    // writer both multicast lists are empty, so the second round does nothing.
    struct {
        const EndpointList &before;
        const EndpointList &now;
        const char *what;
    } const lists[] = {{before.unicast, now.unicast, writer ? "writer unicast" : "reader unicast"},
                       {before.multicast, now.multicast, "reader multicast"}};
    for (const auto &l : lists) {
        if (PRESLocatorPingChannel_updateDestinations(me, l.before.locators, l.before.count,
                                                      l.now.locators, l.now.count, worker) == 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                      "Failed to update destination %s locator\n", l.what);
            return 0;
        }
    }
    return 1;
}

// Undoes PRESLocatorPingChannel_assertRemoteParticipant: it drops the destination references, the
// records and the reader's instance. The lists must be the ones last counted for this participant;
// a null list stands for an empty one. The locators of its endpoints are not covered.
int PRESLocatorPingChannel_removeRemoteParticipant(
    void *channel, const uint32_t *prefix,
    const PRESMulticastLocatorQosPolicy *metatrafficMulticast,
    const PRESLocatorQosPolicy *metatrafficUnicast,
    const PRESMulticastLocatorQosPolicy *defaultMulticast,
    const PRESLocatorQosPolicy *defaultUnicast, REDAWorker *worker) {
    auto *me = static_cast<PRESLocatorPingChannel *>(channel);
    if (me == nullptr || prefix == nullptr) {
        return 0;
    }
    const struct {
        const MOXNetioLocator *locators;
        int32_t count;
        const char *what;
    } lists[] = {
        {metatrafficMulticast != nullptr ? metatrafficMulticast->locators : nullptr,
         metatrafficMulticast != nullptr ? metatrafficMulticast->count : 0,
         "metatraffic multicast"},
        {metatrafficUnicast != nullptr ? metatrafficUnicast->locators : nullptr,
         metatrafficUnicast != nullptr ? metatrafficUnicast->count : 0, "metatraffic unicast"},
        {defaultMulticast != nullptr ? defaultMulticast->locators : nullptr,
         defaultMulticast != nullptr ? defaultMulticast->count : 0, "default multicast"},
        {defaultUnicast != nullptr ? defaultUnicast->locators : nullptr,
         defaultUnicast != nullptr ? defaultUnicast->count : 0, "default unicast"},
    };
    for (const auto &l : lists) {
        if (PRESLocatorPingChannel_removeDestinations(me, l.locators, l.count, worker) == 0) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "Remote destination (GUID: 0x%08X,0x%08X,0x%08X) %s locators.\n", prefix[0],
                prefix[1], prefix[2], l.what);
            return 0;
        }
    }
    // A failure here is only logged and the function still returns 1, unlike a failed removal of a
    // destination above, which ends it with 0 before the records are touched.
    if (PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(me->participant, prefix,
                                                                          worker) == 0) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
            "Remote participant (GUID: 0x%08X,0x%08X,0x%08X) locator ping records.\n", prefix[0],
            prefix[1], prefix[2]);
    }
    purgeInstanceOf(me, prefix, worker);
    return 1;
}

// Writes one ping for each enabled destination. The caller holds the channel's exclusive area, as
// the ping event does, so that the list does not change during the walk.
int PRESLocatorPingChannel_pingRemoteLocators(PRESLocatorPingChannel *me, REDAWorker *worker) {
    MOXNetioDestinationListNode *node = nullptr;
    if (MOXNetioDestinationList_startIteration(&me->destinationList, &node, 0, worker) == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                  "Failed to %s for the destination list\n", "start iteration");
        return 0;
    }
    const PingIo &io = pingIo();
    bool ok = true;
    // Ends on the first failed write through ok instead of returning, so that the iteration
    // started above is ended in that case too.
    for (; node != nullptr && ok;
         node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
        const MOXNetioLocator &locator = node->parent.locator;
        // The flag is read again for each node, so a suspend takes effect in the middle of a
        // round. The destinations stay in the list and are pinged again after a resume.
        if (locator.disabled != 0 || pavo::loadAcquire(me->writer->suspended) != 0) {
            continue;
        }
        PRESLocatorPingMessage message{};
        message.guid = me->localGuid;
        // The ping carries the locator it is sent to. That is how the receiver learns which of its
        // own locators was reached.
        message.locator = locator;
        // The structure copy takes over the pointer to the node's host name; the message is sent
        // without one.
        message.locator.hostName = nullptr;
        // The locator is also passed beside the message, to direct this write to that one
        // destination. Without it the ping would not be tied to the locator it names.
        ok = io.write != nullptr && io.write(me->writer->endpoint, &message, &locator, worker) != 0;
        if (!ok) {
            logText("Failed to write locator ping");
        }
    }
    if (MOXNetioDestinationList_endIteration(&me->destinationList, worker) == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                  "Failed to %s for the destination list\n", "end iteration");
        return 0;
    }
    return ok ? 1 : 0;
}

// Walks the records of all remote participants, marks those whose lease has run out and reports to
// each changed participant which of our locators it still reaches. With A alive, B just expired
// and C long inactive, the report is {A}; the next check finds nothing new and sends nothing.
int PRESLocatorPingChannel_checkLocalLocators(PRESLocatorPingChannel *me, REDAWorker *worker) {
    PRESLocatorParticipantIterator it{};
    if (PRESLocatorParticipantTable_getIterator(me->participant, &it, worker) == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                  "Failed to %s for the local locator list\n",
                                  "get table iterator");
        return 0;
    }
    bool ok = true;
    Report report;
    while (PRESLocatorParticipantTable_getNextLocatorPing(&it) != 0) {
        const PRESLocatorParticipantKey &key = *it.key;
        // Records are grouped by comparing neighbours only, so the iterator has to return the
        // records of one participant one after the other. Otherwise a participant would get
        // several partial lists.
        if (!report.open || !samePrefix(report, key)) {
            // flush stands before the && so that it runs even after an earlier failure: one
            // participant that cannot be reached does not keep the others from their reports.
            ok = flush(me, report, worker) && ok;
            report = Report{};
            report.open = true;
            report.prefix[0] = key.hostId;
            report.prefix[1] = key.appId;
            report.prefix[2] = key.instanceId;
        }
        PRESLocatorParticipantRW &rw = *it.readWrite;
        report.secure = it.readOnly->secure;
        if (rw.status == PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE) {
            if (PRESParticipant_isLivelinessExpired(me->participant, &rw.timestamp,
                                                    &it.readOnly->leaseDuration) != 0) {
                // The lease ran out without a fresh ping on this locator. Setting sent to 0 makes
                // the test below count it as news, and the locator stays out of the list being
                // built.
                rw.status = PRES_LOCATOR_PARTICIPANT_STATUS_INACTIVE;
                rw.sent = 0;
            } else if (report.list.count < PRES_LOCATOR_LIST_MAX_COUNT) {
                report.list.locators[report.list.count++] = key.locator;
            }
        }
        // A 0 means that the state of this record has not been reported yet. It is set to 1 at
        // once, so the next check stays quiet unless the state changes again.
        if (rw.sent == 0) {
            rw.sent = 1;
            report.changed = true;
        }
    }
    PRESLocatorParticipantTable_returnIterator(&it);
    // The last participant has no successor whose prefix would trigger its flush, so it is sent
    // here, from the list gathered in report. With an empty table report is not open, and the
    // result is 1.
    return flush(me, report, worker) && ok ? 1 : 0;
}

// Called from any thread while the ping event reads the flag.
void PRESLocatorPingChannel_suspendPingI(PRESLocatorPingChannel *me) {
    // Pairs with the acquire load in PRESLocatorPingChannel_pingRemoteLocators and needs no lock.
    // The ping event keeps firing and renewing itself while suspended; it just writes nothing.
    pavo::storeRelease(me->writer->suspended, 1);
}

// Sends no ping itself: the next one goes out when the ping event fires again, up to one period
// later.
void PRESLocatorPingChannel_resumePingI(PRESLocatorPingChannel *me) {
    pavo::storeRelease(me->writer->suspended, 0);
}

// Runs a ping round under the channel's area and returns 1 with the next due time. When the lock
// fails or the epoch is stale it returns 0 and sets no new time. The result of the round is
// ignored, so a failed write does not stop the pinging.
int PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
    const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
    const MOXNtpTime *now, const MOXNtpTime *, const MOXNtpTime *snooze, void *storage,
    REDAWorker *worker) {
    PRESLocatorPingChannel *me = channelOf(listener);
    Guard guard(worker, me->exclusiveArea);
    if (!guard || !current(storage, me->pingEpoch)) {
        return 0;
    }
    (void)PRESLocatorPingChannel_pingRemoteLocators(me, worker);
    // Counted from now, so after a late event the next one still comes a full period later and no
    // burst makes up for lost time.
    MOXNtpTime_add(*newTime, *now, me->property.pingPeriod);
    *newSnooze = *snooze;
    return 1;
}

// Works like the ping handler, with the same epoch, so that one increment in the shutdown stops
// both timers.
int PRESLocatorPingEventGeneratorListener_onCheckLocalLocatorsEvent(
    const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
    const MOXNtpTime *now, const MOXNtpTime *, const MOXNtpTime *snooze, void *storage,
    REDAWorker *worker) {
    PRESLocatorPingChannel *me = channelOf(listener);
    {
        // The epoch under the channel's area; the participant's tables are
        // walked outside it.
        Guard guard(worker, me->exclusiveArea);
        if (!guard || !current(storage, me->pingEpoch)) {
            return 0;
        }
    }
    (void)PRESLocatorPingChannel_checkLocalLocators(me, worker);
    MOXNtpTime_add(*newTime, *now, me->property.checkLocalLocatorsPeriod);
    *newSnooze = *snooze;
    return 1;
}

// Fires once for each posted change and returns 0 in every case, so it sets no next time. Only the
// newest event gets past the epoch test.
int PRESLocatorPingEventGeneratorListener_onUpdateWriteDestinationsEvent(
    const MOXEventListener *listener, MOXNtpTime *, MOXNtpTime *, const MOXNtpTime *,
    const MOXNtpTime *, const MOXNtpTime *, void *storage, REDAWorker *worker) {
    PRESLocatorPingChannel *me = channelOf(listener);
    Guard guard(worker, me->exclusiveArea);
    if (!guard || !current(storage, me->destinationEpoch)) {
        return 0;
    }
    const auto set = pingIo().setDestinations;
    // Hands over the whole list as it is now, not the single change that led to the event. This is
    // why the older, stale events can be dropped without losing a change.
    if (set == nullptr || set(me->writer, &me->destinationList, worker) == 0) {
        logText("Failed to set writer property");
        logText("Failed to update locator ping record");
    }
    return 0;
}

} // extern "C"

namespace pavo::pres::locatorPing {

namespace {

// Reads four bytes, highest first, whatever the byte order of the machine: 00 00 01 C1 gives
// 0x000001C1. Each byte is widened before the shift, as a byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t be32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Only a participant's own writer may mark our locators reachable for it.
bool namesItsWriter(PRESLocatorPingChannel *me, const MIGRtpsGuid &named,
                    const PRESInstanceHandle &writer) {
    // The key hash of the publication handle is read as the writer's guid: host, app, instance and
    // object id, four bytes each. Only the first twelve bytes are compared, since the object id in
    // the message is the participant's and not the writer's; the last four just go to the log.
    const unsigned char *w = writer.keyHash;
    if (be32(w) == named.hostId && be32(w + 4) == named.appId && be32(w + 8) == named.instanceId) {
        return true;
    }
    // Counted for every such ping a peer sends: it wraps, as a statistic does.
    me->forgedPrefixCount = pavo::wrappingNext(me->forgedPrefixCount);
    PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_LOCATOR_PING_FORGED_PREFIX_xxxxxxx,
                  named.hostId, named.appId, named.instanceId, be32(w), be32(w + 4), be32(w + 8),
                  be32(w + 12));
    return false;
}

} // namespace

// Takes all waiting pings from the reader and, for each that passes the checks, renews the record
// of our locator for the participant that sent it. PRESLocatorPingChannel_checkLocalLocators later
// reads these records, which is where the reports come from.
void onDataAvailable(PRESLocatorPingReaderListener *listener, void *endpoint, REDAWorker *worker) {
    PRESLocatorPingChannel *me = listener->reader->channel;
    const PingIo &io = pingIo();
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0;
    // When the take fails there is no loan to give back, so the return skips finish.
    if (io.take == nullptr || io.take(endpoint, &data, &count, &infos, worker) == 0) {
        logText("Failed to take sample from reader");
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t state = infos[i]->info.instanceState;
        // Only a sample in state 1 goes on to its data. The three states here are passed over in
        // silence, anything else is logged, and both are sorted out before data[i] is read.
        if (state == 0 || state == 2 || state == 4) {
            continue;
        }
        if (state != 1) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Unexpected instance state");
            continue;
        }
        const auto *m = static_cast<const PRESLocatorPingMessage *>(data[i]);
        const MIGRtpsGuid &g = m->guid;
        if (std::memcmp(&g, &me->localGuid, sizeof(g)) == 0) {
            continue; // our own ping
        }
        // Has to stand before the record is touched: the prefix used below comes from the message
        // itself, and this ties it to the writer that sent the sample.
        if (!namesItsWriter(me, g, infos[i]->info.publicationHandle)) {
            continue;
        }
        const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
        // The key is the sender's prefix with the locator the ping names, which is one of ours.
        // Unlike assertRecords it passes no values, as a ping brings neither a lease duration nor
        // a security setting. A failure is logged and the remaining samples are still handled.
        if (PRESLocatorParticipantTable_assertLocator(me->participant, prefix, &m->locator, nullptr,
                                                      0, 0, worker) == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assert ping\n");
        }
    }
    // Gives the loan back for all samples at once, the skipped ones included, so the loop above
    // must leave a sample by continue and not by return. The message pointers are not valid after
    // this.
    if (io.finish != nullptr) {
        io.finish(endpoint, data, infos, count, worker);
    }
}

} // namespace pavo::pres::locatorPing
