// The two-sample simple participant discovery plugin's life: its property,
// construction over a new or shared base with the configuration channel,
// its listener record and hooks, the configuration endpoints matched as the
// remote's identity allows, the RTPS peers and their periodic bootstrap
// announcement, and its destruction.

#include <cstring>

#include "SimpleDiscoveryPluginI.h"
#include "SimpleParticipantDiscoveryPluginI.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/pluginEnable.hpp"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "pluggable/PluginManagerI.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/reda_fastBuffer.h"

namespace pavo::disc::sdp {
namespace {

using Plugin = DISCSimpleParticipantDiscoveryPlugin2;

// The type name is used twice during construction, once to register the type and once to create
// the channel. Both uses have to agree, or the channel would name a type the participant was never
// given.
constexpr const char *kConfigType = "DISCParticipantConfigurationParameter";
constexpr const char *kConfigTopic = "DISCParticipantConfig";
constexpr const char *kSecureConfigTopic = "DISCParticipantConfigSecure";
// Plain and secure ids differ only in the top byte, 0x00010182 against 0xFF010182 for the writer
// and 0x00010187 against 0xFF010187 for the reader. The channel receives all four even when one
// pair is not created.
constexpr uint32_t kConfigWriterId = 0x00010182u;
constexpr uint32_t kConfigReaderId = 0x00010187u;
constexpr uint32_t kSecureConfigWriterId = 0xFF010182u;
constexpr uint32_t kSecureConfigReaderId = 0xFF010187u;
constexpr uint32_t kReaderListenerMask = 0x80;
// An index into the words array of the reader listener, not a mask bit. Only the configuration
// reader fills this slot; the bootstrap listener leaves it zero.
constexpr int kReaderListenerLivelinessChanged = 3;

// Recovers the plugin from the pointer listenerRecord stored in data. A null listener and a record
// without data both give null, so one test in a hook covers both.
Plugin *pluginOf(DISCParticipantDiscoveryPDFListener *l) {
    return l != nullptr ? static_cast<Plugin *>(l->data) : nullptr;
}

// Consulted when the channel decides which endpoint pairs to create and again whenever a remote is
// matched. The answer has to stay the same over the plugin's life, or matching could ask for a
// pair that was never created.
bool secureDiscovery(const Plugin &me) {
    return me.manager != nullptr && me.manager->secureParticipantDiscovery != 0;
}

// The format must consume exactly three unsigned words: host, app and instance. The object id is
// left out, so a format with a fourth conversion would read an argument that was not passed.
void logRemote(int level, const MOXLogMessage &message, const char *format, const MIGRtpsGuid &g) {
    DISCSdpLog_paramString(level, &message, format, g.hostId, g.appId, g.instanceId);
}

// Builds the table of hooks the base registers with the manager. Two entries, the ignore hook and
// the after-deletion hook, point straight at the base's functions because this plugin has nothing
// to add there. The others are this plugin's own and several of them forward to the base's
// counterpart.
DISCParticipantDiscoveryPDFListener listenerRecord(Plugin *me) {
    DISCParticipantDiscoveryPDFListener l{};
    l.compareCookies = DISCSimpleDiscoveryPluginPDFListener_compareCookies;
    l.getPluginInformation = DISCSimpleParticipantDiscoveryPlugin2PDFListener_getPluginInformation;
    l.onAfterLocalParticipantEnabled =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterLocalParticipantEnabled;
    l.onAfterRemoteParticipantEnabled =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantEnabled;
    l.onAfterRemoteParticipantAuthenticated =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantAuthenticated;
    l.onAfterLocalParticipantChanged =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterLocalParticipantChanged;
    l.onAfterRemoteParticipantChanged =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantChanged;
    l.onBeforeRemoteParticipantIgnored =
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantIgnored;
    l.onBeforeRemoteParticipantRemoved =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeRemoteParticipantRemoved;
    l.onBeforeLocalParticipantDeleted =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeLocalParticipantDeleted;
    l.onAfterLocalParticipantDeleted =
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantDeleted;
    l.onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved =
        DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved;
    // Hooks find their plugin through this pointer. The base's hooks are handed the same record,
    // so what they see in data is this plugin and not the base itself.
    l.data = me;
    return l;
}

// Callbacks are stored as untyped words selected by slot index, so the compiler does not check
// their signatures; a function put in the wrong slot would still build. The value-initialised
// record leaves unused slots null.
PRESParticipantChannelReaderListener bootstrapReaderListener(Plugin *me) {
    PRESParticipantChannelReaderListener l{};
    l.words[kReaderListenerSampleRejected] =
        reinterpret_cast<void *>(&DISCSimpleDiscoveryPluginReaderListener_onSampleRejected);
    l.words[kReaderListenerSampleLost] =
        reinterpret_cast<void *>(&DISCSimpleDiscoveryPluginReaderListener_onSampleLost);
    l.words[kReaderListenerDataAvailable] = reinterpret_cast<void *>(
        &DISCParticipantAnnouncementChannelReaderListenerSpdp2_onDataAvailable);
    l.words[kReaderListenerData] = me;
    return l;
}

// Starts from the bootstrap listener to share its rejected, lost and data words, then replaces the
// data-available callback and adds the liveliness one. A change to the shared words in
// bootstrapReaderListener therefore reaches the configuration reader as well.
PRESParticipantChannelReaderListener configReaderListener(Plugin *me) {
    PRESParticipantChannelReaderListener l = bootstrapReaderListener(me);
    l.words[kReaderListenerDataAvailable] =
        reinterpret_cast<void *>(&DISCParticipantConfigChannelReader_onDataAvailable);
    l.words[kReaderListenerLivelinessChanged] =
        reinterpret_cast<void *>(&DISCParticipantConfigChannelReader_onLivelinessChanged);
    return l;
}

// Strictly greater than zero: {0, 0} and a negative second count are refused, while {0, 1} passes
// as the smallest accepted period.
bool positive(const MOXNtpTime &t) {
    return t.sec > 0 || (t.sec == 0 && t.frac > 0);
}

// The configuration channel's property: the base's QoS template and
// participant properties, the pairs security asks for, the ids, and the
// writers' liveliness period from the RTPS peer period.
void fillChannelProperty(PRESParticipantConfigChannelProperty &c, const Plugin &me,
                         const DISCSimpleParticipantDiscoveryPlugin2Property &p,
                         PRESParticipant *participant) {
    // Clears the freshly allocated structure before filling it, so fields not named below are
    // zero. The base must already be attached to the plugin, because the QoS and the period are
    // read from it and not from the property argument; with a shared base, its settings win.
    c = PRESParticipantConfigChannelProperty{};
    const DISCSimpleParticipantDiscoveryBasePluginProperty &b = me.base->property;
    c.parent.endpointQos = b.announcementQosTemplate.endpointQos;
    // At least one pair results in every case. Without secure discovery the flags are plain 1,
    // secure 0. With it and unauthenticated participants allowed they are 1 and 1; with it and
    // unauthenticated ones refused they are 0 and 1. The matching in assertRemoteConfigEndpoints
    // relies on the same two questions.
    const bool secure = secureDiscovery(me);
    c.parent.createNonSecureEndpoints =
        !secure || PRESParticipant_areUnauthenticatedParticipantsAllowed(participant) ? 1 : 0;
    c.parent.createSecureEndpoints = secure ? 1 : 0;
    c.parent.nonSecureWriterObjectId = kConfigWriterId;
    c.parent.secureWriterObjectId = kSecureConfigWriterId;
    c.parent.nonSecureReaderObjectId = kConfigReaderId;
    c.parent.secureReaderObjectId = kSecureConfigReaderId;
    c.writerLivelinessPeriod = b.rtpsPeerAnnouncementPeriod;
    c.writerQos = p.configWriterProperty;
    c.readerQos = p.configReaderProperty;
}

// Writes the local participant's record on both configuration writers.
bool writeConfiguration(Plugin *me, const DISCBuiltinTopicParticipantData &local,
                        REDAWorker *worker) {
    // The announcement owns the sample the channel writes, so it has to stay in scope until the
    // write returns. No failure reason is requested; the caller learns only whether the write
    // succeeded.
    Announcement announcement(*me->base, local);
    return PRESParticipantChannel_write(&me->configChannel->parent, nullptr, 1, 1,
                                        &announcement.sample, worker) != 0;
}

// Logs its own failure, which lets the authentication hook ignore the result without losing the
// error.
bool assertSecure(Plugin *me, const MIGRtpsGuid &g, const PRESParticipantParameter &p,
                  REDAWorker *worker) {
    if (!PRESParticipantConfigChannel_assertRemoteSecureEndpoints(me->configChannel, &g, &p,
                                                                  worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                               "Remote %s (guid: 0x%08X,0x%08X,0x%08X) secure participant config "
                               "channel.",
                               "DP", g.hostId, g.appId, g.instanceId);
        return false;
    }
    return true;
}

// The format comes from the caller so the log can tell which path failed. It must hold one %s
// followed by three hexadecimal words, in that order, to fit the arguments passed below.
bool assertNonSecure(Plugin *me, const MIGRtpsGuid &g, const PRESParticipantParameter &p,
                     const char *format, REDAWorker *worker) {
    if (!PRESParticipantConfigChannel_assertRemoteNonSecureEndpoints(me->configChannel, &g, &p,
                                                                     worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, format,
                               "DP", g.hostId, g.appId, g.instanceId);
        return false;
    }
    return true;
}

// The announcement channel's areas: the service's, then the writer group's.
class DestinationsArea {
  public:
    // Holds the areas for the lifetime of the object, so every early return in the caller still
    // leaves them. Callers must test ok() before touching the peer list: a failed enter is logged
    // here but does not stop the caller by itself.
    DestinationsArea(Plugin *me, REDAWorker *worker)
        : channel_(me->base->announcementChannel), worker_(worker) {
        ok_ = PRESParticipantAnnouncementChannel_enterDestinationsEA(channel_, worker) != 0;
        if (!ok_) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                   "writerGroupEA");
        }
    }
    ~DestinationsArea() {
        // Leaves only what was entered, and with the same worker that entered it. Leaving after a
        // failed enter would release areas this object does not hold.
        if (ok_ && !PRESParticipantAnnouncementChannel_leaveDestinationsEA(channel_, worker_)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s",
                                   "writer group EA");
        }
    }
    // A copy would leave the same areas a second time when it was destroyed.
    DestinationsArea(const DestinationsArea &) = delete;
    DestinationsArea &operator=(const DestinationsArea &) = delete;
    bool ok() const { return ok_; }

  private:
    PRESParticipantAnnouncementChannel *channel_;
    REDAWorker *worker_;
    bool ok_ = false;
};

// Reads the clock of the base's facade. If the facade, its clock or the clock's function is
// missing, the result is time zero, so a due time computed from it is just the period itself.
MOXNtpTime facadeNow(const Plugin &me) {
    auto *facade = static_cast<COMMENDFacade *>(me.base->facade);
    MOXNtpTime now{};
    if (facade != nullptr && facade->clock != nullptr && facade->clock->getTime != nullptr) {
        (void)facade->clock->getTime(facade->clock, &now);
    }
    return now;
}

} // namespace
} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

void DISCSimpleParticipantDiscoveryPlugin2Property_initialize(
    struct DISCSimpleParticipantDiscoveryPlugin2Property *p) {
    // The zero fill comes first because the three initialisers then set their own parts over it;
    // in the other order their defaults would be wiped.
    std::memset(static_cast<void *>(p), 0, sizeof(*p));
    DISCSimpleParticipantDiscoveryBasePluginProperty_initialize(&p->base);
    PRESPsSrWriterProperty_initialize(&p->configWriterProperty);
    PRESPsSrReaderProperty_initialize(&p->configReaderProperty);
}

// Builds the plugin in dependency order: base, registered type, configuration channel, hook
// registration, then the optional peer pool. The hooks use both the base and the channel without
// testing them, so registration has to wait until both exist. Any failure after the allocation
// goes through fail(), which tears down whatever has been built so far and returns null.
struct DISCSimpleParticipantDiscoveryPlugin2 *DISCSimpleParticipantDiscoveryPlugin2_new(
    struct DISCSimpleParticipantDiscoveryBasePlugin *base, struct PRESParticipant *participant,
    struct DISCPluginManager *manager, const struct MOXNetioLocator *initialPeers,
    int initialPeerCount, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct DISCSimpleParticipantDiscoveryPlugin2Property *property,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    if (property == nullptr || participant == nullptr || manager == nullptr) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "property");
        return nullptr;
    }
    // A given base brings its own property, so the period checked must be the base's; the one in
    // the property argument is used only when a new base is made from it.
    const MOXNtpTime &rtpsPeerPeriod = base != nullptr ? base->property.rtpsPeerAnnouncementPeriod
                                                       : property->base.rtpsPeerAnnouncementPeriod;
    // The period drives both the writers' liveliness and the repeating peer announcement. With {0,
    // 0} the event would compute its next time as the present one and run again without a pause.
    if (!positive(rtpsPeerPeriod)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                      "rtps peer announcement period");
        return nullptr;
    }
    // The structure is cleared right after the allocation, before anything can fail. Teardown
    // decides by null pointers which parts exist, so uninitialised memory here would make it act
    // on stray addresses.
    Plugin *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct DISCSimpleParticipantDiscoveryPlugin2)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                               "DISCSimpleParticipantDiscoveryPlugin2 (%lu bytes).",
                               static_cast<unsigned long>(sizeof(*me)));
        return nullptr;
    }
    *me = Plugin{};
    me->manager = manager;
    REDAInlineList_initialize(&me->rtpsPeers.parent);
    // Declared ahead of the lambda and captured by reference, so fail() sees null until the
    // allocation succeeds and the real pointer afterwards. The property is heap memory used only
    // during construction, and the success path frees it at the end.
    PRESParticipantConfigChannelProperty *channelProperty = nullptr;
    const auto fail = [&]() -> Plugin * {
        if (channelProperty != nullptr) {
            MOXOsapiHeap_freeStructure(channelProperty);
        }
        // Entities go before the structures because their removal needs the worker, which the
        // delete function does not take. A failure here is logged and the memory is released all
        // the same.
        if (!DISCSimpleParticipantDiscoveryPlugin2_finalizeEntities(me, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                   "SPDP2 entities.");
        }
        DISCSimpleParticipantDiscoveryPlugin2_delete(me);
        return nullptr;
    };
    // A shared base is counted once more for this plugin and is given back through the base's
    // delete call. It keeps the reader listener it was created with; the bootstrap listener below
    // is installed only on a base created here.
    if (base != nullptr) {
        ++base->refCount;
        me->base = base;
    } else {
        // Works on a copy because the caller's property is const. Full participant data is
        // switched off on the bootstrap channel: the complete record travels on the configuration
        // channel, which is the split between the two samples.
        DISCSimpleParticipantDiscoveryBasePluginProperty baseProperty = property->base;
        baseProperty.announceFullParticipantData = 0;
        const PRESParticipantChannelReaderListener readerListener = bootstrapReaderListener(me);
        me->base = DISCSimpleParticipantDiscoveryBasePlugin_new(
            participant, manager, initialPeers, initialPeerCount, readerGroupEA, writerGroupEA,
            &baseProperty, &readerListener, worker);
        if (me->base == nullptr) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                   "SPDP2 base plugin.");
            return fail();
        }
    }
    // The call yields a slot that holds the type plugin, so both the slot and its content are
    // tested before the content is passed on to the registration.
    PRESTypePlugin **slot = DISCBuiltinTopicParticipantConfigDataPlugin_assert(1);
    if (slot == nullptr || *slot == nullptr) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                               "%s Plugin.", kConfigType);
        return fail();
    }
    // Starts as an error so that a registration failing without giving a reason is not taken for a
    // harmless one. An already registered type is accepted, since the channel needs the type to be
    // present and not to be newly added.
    int reason = PRES_RETURN_ERROR;
    if (!PRESParticipant_registerType(participant, &reason, *slot, kConfigType, nullptr, worker) &&
        reason != PRES_RETURN_ALREADY_EXISTS) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                               "%s type.", kConfigType);
        return fail();
    }
    if (!MOXOsapiHeap_allocateStructure(&channelProperty,
                                        struct PRESParticipantConfigChannelProperty)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                               "configProperty.");
        return fail();
    }
    // Has to follow the attachment of the base, whose property it reads.
    fillChannelProperty(*channelProperty, *me, *property, participant);
    const PRESParticipantChannelReaderListener readerListener = configReaderListener(me);
    me->configChannel =
        PRESParticipantConfigChannel_new(participant, readerGroupEA, writerGroupEA, channelProperty,
                                         &me->base->participantProperties, kConfigTopic,
                                         kSecureConfigTopic, kConfigType, &readerListener, worker);
    if (me->configChannel == nullptr) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                               "participant config channel.");
        return fail();
    }
    const DISCParticipantDiscoveryPDFListener listener = listenerRecord(me);
    if (!DISCSimpleParticipantDiscoveryBasePlugin_registerPlugin(me->base, manager, &listener,
                                                                 worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE, "%s",
                               "SPDP2 base plugin.");
        return fail();
    }
    // The separate peer announcement is worthwhile only if it runs more often than the ordinary
    // one. With an announcement period of 30 s and a peer period of 1 s the pool is created; with
    // both at 1 s the comparison gives 0 and it is not. A null pool then stands for "feature off"
    // in assertRTPSPeer and in delete.
    const MOXNtpTime &announcementPeriod =
        me->base->property.announcementChannelProperty.participantAnnouncementPeriod;
    if (MOXNtpTime_compare(announcementPeriod, me->base->property.rtpsPeerAnnouncementPeriod) > 0) {
        REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool.growth = {2, -1, -1};
        me->rtpsPeerPool = REDAFastBufferPool_newWithParams(
            sizeof(MOXNetioLocatorInlineNode), 8, nullptr, nullptr, nullptr, nullptr, &pool,
            "struct MOXNetioLocatorInlineNode", 0);
        if (me->rtpsPeerPool == nullptr) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                   "%s", "RTPS peer destinations pool");
            return fail();
        }
        // The callback record is the first member and the plugin pointer follows it. The event
        // handler receives the address of the first member and casts it back to the whole
        // structure, so this order must be kept.
        me->rtpsPeerEventListener = {
            {DISCSimpleParticipantDiscoveryPlugin2_onSendRtpsPeerAnnouncementEvent}, me};
    }
    MOXOsapiHeap_freeStructure(channelProperty);
    return me;
}

// Releases memory only; the entities are expected to have been removed through finalizeEntities,
// which has the worker. It enters no destinations area, so no event or peer assertion may still be
// using the list when it runs. Null is accepted and does nothing.
void DISCSimpleParticipantDiscoveryPlugin2_delete(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me) {
    if (me == nullptr) {
        return;
    }
    if (me->rtpsPeerPool != nullptr) {
        // The list's nodes were taken from this pool, so the list is emptied first; deleting the
        // pool first would leave it pointing at released memory.
        MOXNetioLocatorInlineList_finalizeEA(&me->rtpsPeers, me->rtpsPeerPool);
        REDAFastBufferPool_delete(me->rtpsPeerPool);
        me->rtpsPeerPool = nullptr;
    }
    DISCSimpleParticipantDiscoveryBasePlugin_delete(me->base);
    PRESParticipantConfigChannel_delete(me->configChannel);
    MOXOsapiHeap_freeStructure(me);
}

// Works on a partly built plugin: base and channel are each skipped when null, which is what lets
// the constructor's failure path call it at any stage. A failure in the base does not keep the
// channel from being finalised. A null plugin counts as success.
int DISCSimpleParticipantDiscoveryPlugin2_finalizeEntities(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me, struct REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    int ok = 1;
    if (me->base != nullptr &&
        !DISCSimpleParticipantDiscoveryBasePlugin_finalizeEntities(me->base, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "SPDP base plugin entities");
        ok = 0;
    }
    if (me->configChannel != nullptr &&
        !PRESParticipantConfigChannel_finalizeEntities(me->configChannel, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "participant config channel");
    }
    return ok;
}

// Returns the plain reader, never the secure one. Unlike the two listener accessors below, it
// tolerates a missing plugin or channel and answers null.
void *DISCSimpleParticipantDiscoveryPlugin2_getConfigReader(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me) {
    return me != nullptr && me->configChannel != nullptr
               ? PRESParticipantChannel_getNonsecureReader(&me->configChannel->parent)
               : nullptr;
}

// The plugin and its channel are used unchecked, so the caller must pass a fully constructed
// plugin. The object id selects which of the channel's readers is changed, and the mask is fixed
// here instead of being left to the caller.
int DISCSimpleParticipantDiscoveryPlugin2_setConfigReaderListener(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me, int *failReason, uint32_t readerObjectId,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker) {
    return PRESParticipantChannel_setReaderListener(&me->configChannel->parent, failReason,
                                                    readerObjectId, listener, kReaderListenerMask,
                                                    worker);
}

// Reads back the listener of the reader with the given object id. The same precondition as for the
// setter holds: a constructed plugin with a channel.
int DISCSimpleParticipantDiscoveryPlugin2_getConfigReaderListener(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me,
    struct PRESParticipantChannelReaderListener *listenerOut, uint32_t readerObjectId) {
    return PRESParticipantChannel_getReaderListener(&me->configChannel->parent, listenerOut,
                                                    readerObjectId);
}

void DISCSimpleParticipantDiscoveryPlugin2PDFListener_getPluginInformation(DISCPdpListener *,
                                                                           DISCPdpHandle *, int *,
                                                                           void *, REDAWorker *) {
    // The two-sample plugin adds nothing to what the manager reports.
}

// Brings the plugin into service in a fixed order: the base, the configuration channel, the
// enabled flag, then the first configuration sample. A failure before the flag is set leaves the
// plugin disabled, and later local changes are then refused with a warning.
void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterLocalParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *local, void *storage, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || local == nullptr || local->parameter == nullptr) {
        pavo::disc::markPluginNotEnabled(handle);
        return;
    }
    // The base marks the handle on each of its own failures.
    DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantEnabled(
        listener, handle, local, storage, worker);
    // The base's hook returns nothing, so its enabled flag is the way to learn whether it
    // succeeded. The handle has already been marked by the base and is not marked again here.
    if (!me->base->enabled) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                               "SPDP base plugin");
        return;
    }
    if (!PRESParticipantConfigChannel_enable(me->configChannel, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                               "participant config channel\n");
        pavo::disc::markPluginNotEnabled(handle);
        return;
    }
    // Set before the first write, so a failed write leaves the plugin enabled: it is logged as a
    // warning and later changes are still sent. The release store pairs with the acquire loads in
    // the change, deletion and event functions, so a thread that sees 1 also sees the channels
    // enabled before it.
    pavo::storeRelease(me->enabled, 1);
    if (!writeConfiguration(me, *local, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                               "Failed to write SPDP2 participant config sample.");
        return;
    }
    const MIGRtpsGuid &g = local->guid;
    DISCSdpLog_paramString(MOX_LOG_BIT_LOCAL, &MOX_LOG_ENABLE_TEMPLATE,
                           "Announcing enabled participant: 0x%08X,0x%08X,0x%08X:0x%08X using "
                           "SPDP2.\n",
                           g.hostId, g.appId, g.instanceId, g.objectId);
}

// Sends the changed record on both channels, bootstrap first through the base and then
// configuration. Changes arriving before enabling or after deletion are turned away with a
// warning, because the channels are not in service then.
void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterLocalParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *local, void *storage, uint32_t *writeArgument,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || local == nullptr || local->parameter == nullptr) {
        return;
    }
    if (!pavo::loadAcquire(me->enabled)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_MODIFY_TEMPLATE, "%s",
                               "Attempting to modify local participant but active participant "
                               "discovery plugin is not enabled.");
        return;
    }
    DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantChanged(
        listener, handle, local, storage, writeArgument, worker);
    // Built after the base has run and kept alive through the write, since the sample belongs to
    // it. The write argument goes to the base's hook and plays no part in the configuration write.
    Announcement announcement(*me->base, *local);
    int failReason = PRES_RETURN_OK;
    if (!PRESParticipantChannel_write(&me->configChannel->parent, &failReason, 1, 1,
                                      &announcement.sample, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                               "Updated SPDP2 participant config sample.");
        return;
    }
    const MIGRtpsGuid &g = local->guid;
    DISCSdpLog_paramString(MOX_LOG_BIT_LOCAL, &MOX_LOG_MODIFY_TEMPLATE,
                           "Announcing modified participant: 0x%08X,0x%08X,0x%08X:0x%08X using "
                           "SPDP2.",
                           g.hostId, g.appId, g.instanceId, g.objectId);
}

// Chooses the endpoint pair to match from the remote's identity. Returns 0 for missing data or a
// failed match; 1 means either matched or deliberately postponed, so a caller must not read 1 as
// proof that the endpoints exist. Both the enabled and the changed hook call it, so it can run
// repeatedly for the same remote.
int DISCSimpleParticipantDiscoveryPlugin2_assertRemoteConfigEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me,
    const struct DISCBuiltinTopicParticipantData *remote, struct REDAWorker *worker) {
    if (me == nullptr || remote == nullptr || remote->parameter == nullptr) {
        return 0;
    }
    const MIGRtpsGuid &g = remote->guid;
    PRESParticipant *participant = me->base->participant;
    if (PRESParticipant_isAuthenticationEnabled(participant)) {
        // The identity is looked up by the three prefix words; the object id is not part of what
        // identifies a participant.
        const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
        const int32_t status =
            PRESParticipant_getRemoteParticipantIdentityStatus(participant, prefix, worker);
        // With authentication on there are four outcomes. Completed with secure discovery matches
        // the secure pair. Completed without it matches the plain pair. Unauthenticated matches
        // the plain pair if such participants are allowed. Any other status, such as one still in
        // progress, waits. In both plain cases fillChannelProperty has asked for the plain pair.
        const bool completed = status == PRES_REMOTE_PARTICIPANT_SECURITY_AUTHORIZATION_COMPLETED;
        if (completed && secureDiscovery(*me)) {
            return assertSecure(me, g, *remote->parameter, worker) ? 1 : 0;
        }
        const bool unauthenticatedAllowed =
            status == PRES_REMOTE_PARTICIPANT_SECURITY_UNAUTHENTICATED &&
            PRESParticipant_areUnauthenticatedParticipantsAllowed(participant);
        if (!completed && !unauthenticatedAllowed) {
            return 1; // not yet: the authentication hook matches them
        }
    }
    // Reached when authentication is off, or when one of the two plain cases above applies.
    return assertNonSecure(me, g, *remote->parameter,
                           "Remote %s (guid: 0x%08X,0x%08X,0x%08X) participant config channel.",
                           worker)
               ? 1
               : 0;
}

void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *remote, const void *info, void *storage,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || remote == nullptr) {
        return;
    }
    // The base handles the bootstrap side of the new remote first; the configuration endpoints are
    // matched afterwards. A remote without parameters still reaches the base, and the match then
    // returns 0 and is logged.
    DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterRemoteParticipantEnabled(
        listener, handle, remote, info, storage, worker);
    if (!DISCSimpleParticipantDiscoveryPlugin2_assertRemoteConfigEndpoints(me, remote, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                  "remote participant (GUID: 0x%08X,0x%08X,0x%08X) config endpoints", remote->guid);
    }
}

// Completes the match that assertRemoteConfigEndpoints postponed while the identity was undecided.
void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantAuthenticated(
    DISCPdpListener *listener, DISCPdpHandle *, const struct MIGRtpsGuid *remoteGuid, const void *,
    void *, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || remoteGuid == nullptr) {
        return;
    }
    // The hook is given just a guid, so the remote's parameters are looked up by it. If the
    // participant is not known, matching is skipped. The data pointer taken below refers into this
    // object and is valid only within this scope.
    const RemoteParticipantData remote(me->base->participant, *remoteGuid, worker);
    if (remote.known) {
        const PRESParticipantParameter *data = &remote.parameter;
        const uint32_t prefix[3] = {remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId};
        if (secureDiscovery(*me) && PRESParticipant_isRemoteParticipantAuthenticated(
                                        me->base->participant, prefix, worker)) {
            (void)assertSecure(me, *remoteGuid, *data, worker);
        } else {
            (void)assertNonSecure(me, *remoteGuid, *data,
                                  "Remote %s (guid: 0x%08X,0x%08X,0x%08X) nonsecure participant "
                                  "config channel.",
                                  worker);
        }
    }
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_AUTHENTICATION_TEMPLATE,
                           "Authenticated remote participant: 0x%08X,0x%08X,0x%08X:0x%08X.",
                           remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId,
                           remoteGuid->objectId);
}

// Serves changes from both channels. While the remote's configuration is incomplete the change is
// treated as a bootstrap one: its locators are updated and announcements are sent back before the
// endpoints are matched. Once it is complete, only the match is repeated. A failure in an earlier
// step returns before the match is tried.
void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *,
    const struct DISCBuiltinTopicParticipantData *remote,
    const struct DISCBuiltinTopicParticipantData *previous, void *, void *,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || remote == nullptr || remote->parameter == nullptr) {
        return;
    }
    const MIGRtpsGuid &g = remote->guid;
    const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
    // Zero is a valid answer from the query, meaning "not complete", so errors can be told apart
    // only by the reason. Starting from an error value means a query that leaves the reason
    // untouched is not mistaken for success.
    int reason = PRES_RETURN_ERROR;
    const int complete = PRESParticipant_isRemoteParticipantConfigComplete(me->base->participant,
                                                                           &reason, prefix, worker);
    if (reason != PRES_RETURN_OK) {
        logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                  "remote participant (GUID: 0x%08X,0x%08X,0x%08X) config status", g);
        return;
    }
    if (!complete) {
        DISCSimpleParticipantDiscoveryBasePlugin *base = me->base;
        // Locators are updated before the resend, so the announcement channel already has the
        // remote's current addresses when the extra announcements go out. The previous record is
        // handed over along with the new one.
        if (!DISCSimpleParticipantDiscoveryBasePlugin_updateRemoteParticipantAnnouncementLocators(
                base, remote, previous, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                   "remote participant locators");
            return;
        }
        const PRESParticipantAnnouncementChannelProperty &c =
            base->property.announcementChannelProperty;
        const PRESParticipantParameter &p = *remote->parameter;
        // A count of 0 turns these extra announcements off and goes straight on to the match.
        // Otherwise the count is passed to the resend, which is given either no locators, for all
        // destinations, or just this remote's multicast and unicast metatraffic locators.
        if (c.newRemoteParticipantAnnouncementCount > 0) {
            const int ok =
                c.resendToAllDestinations
                    ? PRESParticipantAnnouncementChannel_resend(
                          base->announcementChannel, nullptr, nullptr, 0, nullptr, 0,
                          c.newRemoteParticipantAnnouncementCount, worker)
                    : PRESParticipantAnnouncementChannel_resend(
                          base->announcementChannel, nullptr,
                          p.metatrafficMulticastLocator.locators,
                          p.metatrafficMulticastLocator.count, p.metatrafficUnicastLocator.locators,
                          p.metatrafficUnicastLocator.count,
                          c.newRemoteParticipantAnnouncementCount, worker);
            if (!ok) {
                DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                       "%s", "new_remote_participant_announcements");
                return;
            }
        }
    }
    // The match is repeated even for a complete configuration, so that changed parameters are
    // handed to the channel's endpoints as well.
    if (!DISCSimpleParticipantDiscoveryPlugin2_assertRemoteConfigEndpoints(me, remote, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                  "remote participant (GUID: 0x%08X,0x%08X,0x%08X) config endpoints", g);
        return;
    }
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_UPDATE_TEMPLATE,
                           "remote participant (GUID: 0x%08X,0x%08X,0x%08X) updated from %s "
                           "announcement",
                           g.hostId, g.appId, g.instanceId, complete ? "config" : "bootstrap");
}

void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeRemoteParticipantRemoved(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    const void *multicastLocators, const void *unicastLocators, void *storage,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr || remoteGuid == nullptr) {
        return;
    }
    // The first word of the participant's storage tells whether its configuration has been
    // received. It is copied out with memcpy because storage is untyped memory; missing storage
    // counts as not configured.
    intptr_t configured = 0;
    if (storage != nullptr) {
        std::memcpy(&configured, storage, sizeof(configured));
    }
    // An unconfigured remote is known through bootstrap alone, so the base carries out the
    // removal. For a configured one the base's hook is not called; instead the destinations
    // switched off earlier are switched on again, so that bootstrap announcements can reach those
    // addresses once more.
    if (configured == 0) {
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantRemoved(
            listener, handle, remoteGuid, multicastLocators, unicastLocators, storage, worker);
        return;
    }
    // The configuration disabled its unicast locators as destinations.
    const auto *unicast = static_cast<const PRESLocatorQosPolicy *>(unicastLocators);
    // Nothing needs enabling when the locator policy is missing or empty. The count is tested
    // first so the channel is not called with an empty list.
    if (unicast != nullptr && unicast->count > 0 &&
        !PRESParticipantAnnouncementChannel_enableRemoteParticipantDestinations(
            me->base->announcementChannel, remoteGuid, unicast->locators, unicast->count, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_ENABLE_TEMPLATE,
                  "remote participant (GUID: 0x%08X,0x%08X,0x%08X) locators on participant "
                  "announcement channel",
                  *remoteGuid);
    }
}

// Shuts both channels down and then removes the entities. The steps log their failures and carry
// on, so one failed shutdown does not keep the rest from being torn down.
void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeLocalParticipantDeleted(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *localGuid,
    void *storage, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOf(listener);
    if (me == nullptr) {
        return;
    }
    if (pavo::loadAcquire(me->enabled)) {
        // The configuration dispose goes first: it is the one a configured
        // participant gets (its bootstrap destinations are off). The
        // bootstrap dispose schedules the removal of the bootstrap channel's
        // remote writers; once the event thread has run it, the bootstrap
        // reader sees every remote participant without writers and
        // unregisters it, configuration readers included.
        if (!PRESParticipantConfigChannel_shutdown(me->configChannel, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_DELETE_TEMPLATE, "%s",
                                   "Failed to shutdown participant config channel.");
        }
        DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeLocalParticipantDeleted(
            listener, handle, localGuid, storage, worker);
        // Cleared only after both disposes have been issued. From then on the local change hook
        // refuses to write, and the peer announcement event returns before touching the channel or
        // the list.
        pavo::storeRelease(me->enabled, 0);
    }
    // Runs outside the enabled test because the constructor creates the channels: a plugin that
    // was never enabled still has entities to remove.
    if (!DISCSimpleParticipantDiscoveryPlugin2_finalizeEntities(me, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "SPDP base plugin entities");
    }
    // The guid may be missing, in which case the base's copy is used for the log.
    const MIGRtpsGuid &g = localGuid != nullptr ? *localGuid : me->base->guid;
    DISCSdpLog_paramString(MOX_LOG_BIT_LOCAL, &MOX_LOG_DELETE_TEMPLATE,
                           "Local participant (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).", g.hostId,
                           g.appId, g.instanceId, g.objectId);
}

// Works through the handle's manager and does not need the plugin, which is why the listener goes
// unused. It marks the remote as reauthenticating before its configuration writer is removed.
void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved(
    DISCPdpListener *, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    if (handle == nullptr || handle->base.manager == nullptr || remoteGuid == nullptr) {
        return;
    }
    const uint32_t prefix[3] = {remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId};
    int reason = DISC_FAIL_REASON_OK;
    // The call's result and the reason are checked separately, since a call that succeeds can
    // still report a problem. An unknown participant is tolerated: there is no record left on
    // which to set the flag.
    if (!DISCPluginManager_setRemoteParticipantIsReauthenticating(handle->base.manager, &reason,
                                                                  nullptr, 1, prefix, worker) ||
        (reason != DISC_FAIL_REASON_OK && reason != DISC_FAIL_REASON_UNKNOWN_PARTICIPANT)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                               "remove remote participant flag");
    }
}

// Adds locators to the list of peers that get the more frequent bootstrap announcement and starts
// that announcement with the first peer. A count of 0 is valid even with null locators. Returns 1
// when the locators are listed or the feature is off, and 0 on failure.
int DISCSimpleParticipantDiscoveryPlugin2_assertRTPSPeer(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me, const struct MOXNetioLocator *locators,
    int count, struct REDAWorker *worker) {
    CategoryScope category(worker);
    if (me == nullptr || (count > 0 && locators == nullptr)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "locators");
        return 0;
    }
    // Without a pool the ordinary announcement is already at least as frequent as the peer one
    // would be, so there is nothing to record and the call succeeds.
    if (me->rtpsPeerPool == nullptr) {
        return 1;
    }
    // Held until the function returns, covering the lookups, the insertions and the size
    // comparison. The event takes the same areas for its resend, so it cannot walk the list while
    // a node is being added.
    DestinationsArea area(me, worker);
    if (!area.ok()) {
        return 0;
    }
    // Remembered so that the first peer can be recognised after the loop.
    const int before = me->rtpsPeers.parent.size;
    int destinationsChanged = 0;
    for (int i = 0; i < count; ++i) {
        // Duplicates are skipped, including repeats within one call. With A already listed and A,
        // B, B passed in, A is found, the first B is added and the second B is found, leaving two
        // entries.
        if (MOXNetioLocatorInlineList_findEA(&me->rtpsPeers, &locators[i]) != nullptr) {
            continue;
        }
        // The anonymous writer sends a listed locator only when it is one of
        // its destinations: an RTPS peer is a discovery peer too.
        int changed = 0;
        int newName = 0;
        if (MOXNetioLocatorInlineList_addToFrontEA(&me->rtpsPeers, me->rtpsPeerPool,
                                                   &locators[i]) == nullptr ||
            !MOXNetioDestinationList_assert(
                &me->base->destinationList, &changed, &newName, &locators[i], 1, 0, 0,
                MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                   "RTPS peer destination");
            return 0;
        }
        // Gathers the changes of the whole loop so the anonymous writer's property is updated once
        // at the end, and not at all if every locator was already a destination.
        destinationsChanged |= changed;
    }
    if (destinationsChanged && !PRESParticipantAnnouncementChannel_updateAnonWriterProperty(
                                   me->base->announcementChannel, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                               "RTPS peer destination");
        return 0;
    }
    // The event is posted only when the list goes from empty to non-empty. A first call with two
    // peers has before 0 and size 2, so it posts; a later call with a third has before 2 and does
    // not. The event rereads the list on each run, so it picks up the third peer without a second
    // event.
    if (before == 0 && me->rtpsPeers.parent.size > 0) {
        auto *facade = static_cast<COMMENDFacade *>(me->base->facade);
        MOXEventGenerator *generator = facade != nullptr ? facade->eventGenerator : nullptr;
        MOXNtpTime due{};
        // The first run comes one period from now, not at once: at 10 s with a period of 1 s it is
        // due at 11 s.
        MOXNtpTime_add(due, facadeNow(*me), me->base->property.rtpsPeerAnnouncementPeriod);
        const MOXNtpTime snooze{0, 0};
        const unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        MOXEventActivityContextStorage context{};
        context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
        context.entry.record.format = "SEND RTPS PEER ANNOUNCEMENT";
        // The generator is given the address of a listener inside the plugin, so the plugin must
        // outlive a pending event.
        if (generator == nullptr ||
            !generator->postEvent(generator, &due, &snooze, &me->rtpsPeerEventListener.base,
                                  storage, 0, &context)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                   "rtpsPeerAnnouncementEventListener");
            return 0;
        }
    }
    return 1;
}

// Sends the bootstrap announcement again to the listed peers and sets its next run. It returns 1
// together with a new time when it is to continue, and 0 with the time untouched when the plugin
// is disabled, the areas cannot be entered or the send fails.
int DISCSimpleParticipantDiscoveryPlugin2_onSendRtpsPeerAnnouncementEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime, struct MOXNtpTime *,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *, void *,
    struct REDAWorker *worker) {
    CategoryScope category(worker);
    // Valid because the listener passed in is the first member of the larger structure, which also
    // carries the plugin pointer.
    const auto *l =
        reinterpret_cast<const DISCSimpleParticipantDiscoveryPlugin2EventListener *>(listener);
    Plugin *me = l != nullptr ? l->plugin : nullptr;
    if (me == nullptr || !pavo::loadAcquire(me->enabled)) {
        return 0;
    }
    PRESParticipantAnnouncementChannel *channel = me->base->announcementChannel;
    int sent = 0;
    {
        // The resend walks (and briefly moves) the list's nodes: no insertion
        // may run beside it.
        DestinationsArea area(me, worker);
        if (!area.ok()) {
            return 0;
        }
        MOXNetioLocatorInlineList &peers = me->rtpsPeers;
        // The resend takes a range of nodes, from the one after the sentinel to the tail, together
        // with the size. An empty list has no first node.
        auto *first = reinterpret_cast<MOXNetioLocatorInlineNode *>(peers.parent.sentinel.next);
        auto *last = reinterpret_cast<MOXNetioLocatorInlineNode *>(peers.parent.tail);
        const REDAWeakReference writer =
            PRESParticipantChannel_getNonSecureWriterWR(&channel->parent);
        // The service is reached through the plain bootstrap writer's endpoint. If that writer
        // does not exist the service is null, and with peers listed this counts as a failed send.
        auto *service = channel->parent.nonSecureWriter != nullptr
                            ? static_cast<PRESPsService *>(
                                  static_cast<void *>(static_cast<PRESLocalEndpointHead *>(
                                                          channel->parent.nonSecureWriter->endpoint)
                                                          ->service))
                            : nullptr;
        // An empty list counts as sent, so the event keeps its schedule without calling the
        // service.
        sent = first == nullptr || (service != nullptr && PRESPsService_writerResendToDestinations(
                                                              service, &writer, &peers, first, last,
                                                              peers.parent.size, worker));
    }
    // The areas are already left at this point; the inner block ends before the logging and the
    // rescheduling.
    if (!sent) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                               "RTPS peer announcements");
        return 0;
    }
    // Counted from this run's time and not from the planned one. With a period of 1 s, a run at
    // 11.2 s is followed by one at 12.2 s, so a late run delays the following ones instead of
    // causing a burst to catch up.
    MOXNtpTime_add(*newTime, *now, me->base->property.rtpsPeerAnnouncementPeriod);
    return 1;
}

} // extern "C"
