// The simple participant discovery base plugin's life: its property, its
// construction (participant properties, type plugin, destination list,
// announcement channel, DNS tracker), registration with the manager, the
// shared base's reference count, and its destruction.
#include <cstring>

#include "SimpleDiscoveryPluginI.h"
#include "commend/commend_facade.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_builtinTopic.h"
#include "netio/netio_dnsTracker.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_thread.h"
#include "pluggable/PluginManagerI.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_worker.h"

namespace pavo::disc::sdp {
namespace {

using Base = DISCSimpleParticipantDiscoveryBasePlugin;
using BaseProperty = DISCSimpleParticipantDiscoveryBasePluginProperty;

constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
constexpr MOXNtpTime kOneMillisecond = {0, 4294967};

// The names and ids of each kind of plugin.
struct Kind {
    const char *typeName;
    const char *topic;
    const char *secureTopic;
    uint32_t writer, reader, secureWriter, secureReader;
};
constexpr Kind kFull{"DISCParticipantParameter",
                     "DISCParticipant",
                     "DISCParticipantSecure",
                     0x000100C2,
                     0x000100C7,
                     0xFF0101C2,
                     0xFF0101C7};
constexpr Kind kBootstrap{"DISCParticipantBootstrapParameter",
                          "DISCParticipantBootstrap",
                          nullptr,
                          0x00010082,
                          0x00010087,
                          0,
                          0};

bool positive(const MOXNtpTime &t) {
    return t.sec > 0 || (t.sec == 0 && t.frac > 0);
}

void atLeastOneMillisecond(MOXNtpTime *t) {
    if (MOXNtpTime_compare(*t, kOneMillisecond) < 0) {
        *t = kOneMillisecond;
    }
}

uint32_t tokenSize(const PRESDataHolder *token) {
    if (token == nullptr || (token->classId == nullptr && token->properties.length == 0 &&
                             token->binaryProperties.length == 0)) {
        return 0;
    }
    return DISCBuiltin_getDataHolderSerializedSize(token);
}

// The construction's steps; a failure leaves what was built for
// finalizeEntities.
class Construction {
  public:
    Construction(Base *me, DISCPluginManager *manager, const MOXNetioLocator *peers, int peerCount,
                 const PRESParticipantChannelReaderListener *readerListener, REDAWorker *worker)
        : me_(me), manager_(manager), peers_(peers), peerCount_(peerCount),
          readerListener_(readerListener), worker_(worker) {}

    bool run() { return properties() && type() && destinations() && channel() && tracker(); }

  private:
    bool properties() {
        const BaseProperty &p = me_->property;
        PRESParticipant *participant = me_->participant;
        const auto identity =
            static_cast<int32_t>(tokenSize(PRESParticipant_getIdentityToken(participant)));
        const auto permissions =
            static_cast<int32_t>(tokenSize(PRESParticipant_getPermissionsToken(participant)));
        const PRESParticipantAnnouncementChannelProperty &c = p.announcementChannelProperty;
        if (!DISCBuiltin_createParticipantProperties(
                &me_->participantProperties, p.builtinUserDataMaxLength,
                c.builtinPropertyListMaxLength, c.builtinPropertyStringMaxLength,
                c.transportInfoListMaxLength, identity, permissions, p.builtinMaxPartitions,
                p.builtinPartitionMaxLength, p.builtinBERDO)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                   "Participant properties.");
            return false;
        }
        return true;
    }

    bool type() {
        kind_ = me_->property.announceFullParticipantData ? &kFull : &kBootstrap;
        PRESTypePlugin **slot = me_->property.announceFullParticipantData
                                    ? DISCBuiltinTopicParticipantDataPlugin_assert(1)
                                    : DISCBuiltinTopicParticipantBootstrapDataPlugin_assert(1);
        if (slot == nullptr || *slot == nullptr) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                   "%s Plugin.", kind_->typeName);
            return false;
        }
        int reason = PRES_RETURN_ERROR;
        if (!PRESParticipant_registerType(me_->participant, &reason, *slot, kind_->typeName,
                                          nullptr, worker_) &&
            reason != PRES_RETURN_ALREADY_EXISTS) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                                   "%s type.", kind_->typeName);
            return false;
        }
        return true;
    }

    bool destinations() {
        auto *facade = static_cast<COMMENDFacade *>(me_->facade);
        const bool bootstrap = me_->property.announceFullParticipantData == 0;
        const MOXNetioDestinationListRefCountListener counts{
            me_->participant, DISCSimpleParticipantDiscoveryBasePlugin_getLocatorRefCount};
        if (facade == nullptr ||
            !MOXNetioDestinationList_init(&me_->destinationList, facade->configurator,
                                          bootstrap ? &counts : nullptr)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                   "destination list");
            return false;
        }
        me_->destinationListReady = 1;
        return true;
    }

    bool channel() {
        BaseProperty &p = me_->property;
        PRESParticipantAnnouncementChannelProperty &c = p.announcementChannelProperty;
        c.parent.endpointQos = p.announcementQosTemplate.endpointQos;
        std::memcpy(c.readerBlock32, p.announcementQosTemplate.readerBlock32,
                    sizeof(c.readerBlock32));
        std::memcpy(c.readerBlock192, p.announcementQosTemplate.readerBlock192,
                    sizeof(c.readerBlock192));
        std::memcpy(c.readerValue8, p.announcementQosTemplate.readerValue8, sizeof(c.readerValue8));
        c.parent.createNonSecureEndpoints = 1;
        c.parent.createSecureEndpoints =
            p.announceFullParticipantData ? manager_->secureParticipantDiscovery : 0;
        c.parent.nonSecureWriterObjectId = kind_->writer;
        c.parent.nonSecureReaderObjectId = kind_->reader;
        c.parent.secureWriterObjectId = kind_->secureWriter;
        c.parent.secureReaderObjectId = kind_->secureReader;
        c.signDiscoverySamples = manager_->verifyDiscoverySampleSignature;
        atLeastOneMillisecond(&c.minInitialAnnouncementPeriod);
        atLeastOneMillisecond(&c.maxInitialAnnouncementPeriod);
        me_->announcementChannel = PRESParticipantAnnouncementChannel_new(
            me_->participant, &me_->destinationList, peers_, peerCount_, me_->readerGroupEA,
            me_->writerGroupEA, &c, &me_->participantProperties, kind_->topic, kind_->secureTopic,
            kind_->typeName, readerListener_, worker_);
        if (me_->announcementChannel == nullptr) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                   "Participant Announcement Channel for topic %s.", kind_->topic);
            return false;
        }
        me_->dnsTrackerListener = {me_->announcementChannel,
                                   PRESParticipantAnnouncementChannel_onHostnameUpdated};
        return true;
    }

    bool tracker() {
        if (isInfinite(me_->property.dnsTrackerPollingPeriod)) {
            return true;
        }
        const MOXNtpTime period = me_->property.dnsTrackerPollingPeriod;
        me_->property.dnsTrackerPollingPeriod = kInfinite;
        if (!DISCSimpleParticipantDiscoveryBasePlugin_setDnsTrackerPeriod(me_, &period, worker_)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                   "DNS Tracker.");
            return false;
        }
        return true;
    }

    Base *me_;
    DISCPluginManager *manager_;
    const MOXNetioLocator *peers_;
    int peerCount_;
    const PRESParticipantChannelReaderListener *readerListener_;
    REDAWorker *worker_;
    const Kind *kind_ = &kFull;
};

} // namespace

// The tracker's copy of its listener parameter: the channel pointer first.
struct TrackerParam {
    unsigned char bytes[MOX_NETIO_DNS_TRACKER_LISTENER_PARAM_SIZE];
};

MOXNetioDnsTracker *newTracker(Base *me, const MOXNtpTime &period) {
    auto *facade = static_cast<COMMENDFacade *>(me->facade);
    char name[MOX_NETIO_DNS_TRACKER_THREAD_NAME_SIZE] = {};
    DISCSimpleParticipantDiscoveryBasePlugin_getDnsTrackerThreadName(me, name);
    TrackerParam param{};
    std::memcpy(param.bytes, &me->dnsTrackerListener.channel,
                sizeof(me->dnsTrackerListener.channel));
    return MOXNetioDnsTracker_new(facade->configurator, name, &period,
                                  reinterpret_cast<MOXNetioDnsTrackerOnHostnameUpdatedFunction>(
                                      me->dnsTrackerListener.onHostnameUpdated),
                                  &param, me->writerGroupEA, facade->workerFactory);
}

} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

void DISCSimpleParticipantDiscoveryBasePluginProperty_initialize(
    struct DISCSimpleParticipantDiscoveryBasePluginProperty *p) {
    std::memset(p, 0, sizeof(*p));
    p->participantGuid.objectId = 0xFFFFFFFFu;
    p->builtinUserDataMaxLength = 256;
    for (int32_t &limit : p->lengthLimits) {
        limit = 256;
    }
    p->words3[0] = 256;
    p->words3[1] = 32;
    p->words3[2] = 255;
    p->rtpsPeerAnnouncementPeriod = {30, 0};
    p->announcedLeaseDuration = {180, 0};
    p->dnsTrackerPollingPeriod = MOX_NTP_TIME_INFINITE;
    PRESParticipantAnnouncementChannelProperty &c = p->announcementChannelProperty;
    c.parent.createNonSecureEndpoints = 1;
    c.acceptUnknownPeers = 1;
    c.participantAnnouncementPeriod = {30, 0};
    c.minInitialAnnouncementPeriod = {0, 10000000};
    c.maxInitialAnnouncementPeriod = {1, 0};
    c.initialAnnouncementCount = 1;
    const uint32_t limits[6] = {1, 4, 1024, 0xFFFFFFFFu, 256, 512};
    std::memcpy(c.anonReaderLimits, limits, sizeof(limits));
    c.anonReaderPurgeDelay = {60, 0};
    c.initialPeerResendCount = 1;
    c.newRemoteParticipantAnnouncementCount = 2;
    c.builtinPropertyListMaxLength = 32;
    c.builtinPropertyStringMaxLength = 1024;
    c.transportInfoListMaxLength = 12;
    p->announcementQosTemplate.endpointQos = c.parent.endpointQos;
}

struct DISCSimpleParticipantDiscoveryBasePlugin *DISCSimpleParticipantDiscoveryBasePlugin_new(
    struct PRESParticipant *participant, struct DISCPluginManager *manager,
    const struct MOXNetioLocator *initialPeers, int initialPeerCount,
    struct REDAExclusiveArea *readerGroupEA, struct REDAExclusiveArea *writerGroupEA,
    const struct DISCSimpleParticipantDiscoveryBasePluginProperty *property,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker) {
    if (participant == nullptr || manager == nullptr || property == nullptr ||
        writerGroupEA == nullptr || readerGroupEA == nullptr ||
        (initialPeerCount > 0 && initialPeers == nullptr)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "property");
        return nullptr;
    }
    const PRESParticipantAnnouncementChannelProperty &c = property->announcementChannelProperty;
    if (!positive(c.participantAnnouncementPeriod) || !positive(property->announcedLeaseDuration)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                      "announcement period or lease");
        return nullptr;
    }
    Base *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct DISCSimpleParticipantDiscoveryBasePlugin)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                               "DISCSimpleParticipantDiscoveryBasePlugin (%lu bytes).",
                               static_cast<unsigned long>(sizeof(*me)));
        return nullptr;
    }
    me->guid = {property->participantGuid.hostId, property->participantGuid.appId,
                property->participantGuid.instanceId, kParticipantObjectId};
    me->participant = participant;
    me->facade = PRESParticipant_getFacade(participant);
    me->property = *property;
    if (!positive(me->property.dnsTrackerPollingPeriod)) {
        me->property.dnsTrackerPollingPeriod = kInfinite;
    }
    me->readerGroupEA = readerGroupEA;
    me->writerGroupEA = writerGroupEA;
    me->acceptUnknownPeers = c.acceptUnknownPeers;
    me->enabled = 0;
    if (!Construction(me, manager, initialPeers, initialPeerCount, readerListener, worker).run()) {
        (void)DISCSimpleParticipantDiscoveryBasePlugin_finalizeEntities(me, worker);
        me->refCount = 1;
        DISCSimpleParticipantDiscoveryBasePlugin_delete(me);
        return nullptr;
    }
    me->refCount = 1;
    return me;
}

int DISCSimpleParticipantDiscoveryBasePlugin_registerPlugin(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, struct DISCPluginManager *manager,
    const struct DISCParticipantDiscoveryPDFListener *listener, struct REDAWorker *worker) {
    me->listener = *listener;
    const unsigned char storage[DISC_LISTENER_STORAGE_SIZE] = {};
    me->discoveryPluginHandle = DISCPluginManager_registerParticipantDiscoveryPlugin(
        manager, &me->listener, storage, worker);
    if (me->discoveryPluginHandle == nullptr) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_REGISTER_TEMPLATE, "%s",
                               "ParticipantDiscoveryPlugin");
        return 0;
    }
    unsigned char value[DISC_COOKIE_VALUE_SIZE] = {};
    static_assert(sizeof(me->guid) + sizeof(int32_t) <= sizeof(value));
    std::memcpy(value, &me->guid, sizeof(me->guid));
    if (!DISCParticipantDiscoveryPlugin_assertCookie(me->discoveryPluginHandle, nullptr,
                                                     &me->cookie, value, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_COOKIE_ERROR);
        return 0;
    }
    return 1;
}

void DISCSimpleParticipantDiscoveryBasePlugin_delete(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me) {
    if (me == nullptr) {
        return;
    }
    if (--me->refCount > 0) {
        return;
    }
    if (me->dnsTracker != nullptr) {
        MOXNetioDnsTracker_delete(me->dnsTracker);
        me->dnsTracker = nullptr;
    }
    if (me->destinationListReady) {
        MOXNetioDestinationList_finalize(&me->destinationList);
        me->destinationListReady = 0;
    }
    DISCBuiltin_deleteProperties(&me->participantProperties);
    PRESParticipantAnnouncementChannel_delete(me->announcementChannel);
    MOXOsapiHeap_freeStructure(me);
}

int DISCSimpleParticipantDiscoveryBasePlugin_finalizeEntities(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, struct REDAWorker *worker) {
    if (me->discoveryPluginHandle != nullptr && me->cookie._plugin != nullptr) {
        // Removal runs inside the announcement reader group's area, as it does
        // when a received dispose removes a participant, so the manager's and
        // the service's areas are entered in the one order. The cookie goes
        // inside it too: the receive threads still deliver announcements,
        // and assert their participants with the cookie, under that area.
        const bool entered = me->readerGroupEA != nullptr &&
                             REDAWorker_enterExclusiveArea(worker, nullptr, me->readerGroupEA);
        if (!DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
                me->discoveryPluginHandle, nullptr, &me->cookie, nullptr, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_REMOTE_PARTICIPANT_ERROR);
        }
        if (!DISCParticipantDiscoveryPlugin_removeCookie(me->discoveryPluginHandle, nullptr,
                                                         &me->cookie, worker)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_COOKIE_ERROR);
        }
        me->cookie = DISCCookieHandle{};
        if (entered) {
            (void)REDAWorker_leaveExclusiveArea(worker, nullptr, me->readerGroupEA);
        }
    }
    if (me->announcementChannel != nullptr &&
        !PRESParticipantAnnouncementChannel_finalizeEntities(me->announcementChannel, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "participant announcement channel");
    }
    return 1;
}

int DISCSimpleParticipantDiscoveryBasePlugin_shutdown(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, struct REDAWorker *worker) {
    if (me->dnsTracker == nullptr) {
        return 1;
    }
    const MOXNtpTime never = MOX_NTP_TIME_INFINITE;
    return MOXNetioDnsTracker_setProperty(me->dnsTracker, &never, worker);
}

int DISCSimpleParticipantDiscoveryBasePlugin_getLocatorRefCount(
    void *participant, int32_t *countA, int32_t *countB, const struct MOXNetioLocator *locator,
    struct REDAWorker *worker) {
    *countA = 0;
    *countB = 0;
    if (!PRESParticipant_getDiscoveryLocatorRemoteParticipantRefCount(
            static_cast<PRESParticipant *>(participant), countA, countB, locator, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                               "discovery locator count");
        return 0;
    }
    return 1;
}

void DISCSimpleParticipantDiscoveryBasePlugin_getDnsTrackerThreadName(
    struct DISCSimpleParticipantDiscoveryBasePlugin *me, char *nameOut) {
    const char *participantName = me->participant->property.facadeProperty.participantName;
    if (!MOXOsapiThread_createParticipantThreadName(nameOut, "kVo", participantName, -1, "DNS")) {
        nameOut[0] = '\0';
    }
}

} // extern "C"
