// The two-sample participant discovery plugin over a real participant,
// pub/sub service and plugin manager: its two channels, the RTPS peers and
// their periodic event, a configuration of a participant never
// bootstrapped, and the removal rules (reauthentication, a participant the
// manager no longer knows).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../../src/pres/participant/ParticipantTables.h"
#include "../pres/psService/psServiceFixture.h"
#include "commend/commend_facade.h"
#include "disc/disc_log.h"
#include "disc/disc_pluginManager.h"
#include "disc/disc_simpleParticipantDiscovery.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_remoteParticipant.h"
#include "simpleDiscoveryPlugin/SimpleParticipantDiscoveryPlugin2I.h"
#include "support/logCapture.h"

namespace disctest {
namespace {

using netiotest::address;
using pavo::test::LogCapture;

constexpr int32_t kSimpleParticipantDiscovery2Udp = 1;
const MIGRtpsGuid kRemote{0x0A0B0C0D, 0x01020304, 0x05060708, 0x1C1};

// The facade's event generator, recording what is posted.
struct RecordingGenerator {
    MOXEventGenerator base{&post};
    static std::vector<MOXNtpTime> &posts() {
        static std::vector<MOXNtpTime> p;
        return p;
    }
    static int post(MOXEventGenerator *, const MOXNtpTime *time, const MOXNtpTime *,
                    const MOXEventListener *, const void *, int,
                    const MOXEventActivityContextStorage *) {
        posts().push_back(*time);
        return 1;
    }
};

class SimpleParticipantDiscovery2 : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        installRouted(makePlugin(kSimpleParticipantDiscovery2Udp, "udpv4", 32), "udpv4");
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        managerProperty_ = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
        managerProperty_.participantGuidPrefix[0] = guid_.hostId;
        managerProperty_.participantGuidPrefix[1] = guid_.appId;
        managerProperty_.participantGuidPrefix[2] = guid_.instanceId;
        manager_ = DISCPluginManager_new(participant_, env_.database(), discoveryArea_, nullptr,
                                         &managerProperty_, worker_);
        ASSERT_NE(manager_, nullptr);
        DISCSimpleParticipantDiscoveryPlugin2Property_initialize(&property_);
        property_.base.participantGuid = {guid_.hostId, guid_.appId, guid_.instanceId, 0};
        savedHooks_ = pavo::pres::psServiceStandInHooks();
        RecordingGenerator::posts().clear();
    }
    void TearDown() override {
        if (facade_ != nullptr) {
            facade_->eventGenerator = savedGenerator_;
        }
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_shutdown(manager_, worker_), 1);
        }
        if (plugin_ != nullptr) {
            EXPECT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_shutdown(plugin_->base, worker_), 1);
            DISCSimpleParticipantDiscoveryPlugin2_delete(plugin_);
        }
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_delete(manager_, worker_), 1);
        }
        pavo::pres::psServiceStandInHooks() = savedHooks_;
        pstest::PsServiceFixture::TearDown();
    }
    DISCSimpleParticipantDiscoveryPlugin2 *open() {
        plugin_ = DISCSimpleParticipantDiscoveryPlugin2_new(nullptr, participant_, manager_,
                                                            nullptr, 0, readerArea_, writerArea_,
                                                            &property_, worker_);
        return plugin_;
    }
    // The plugin over an enabled service.
    void openEnabled() {
        ASSERT_NE(open(), nullptr);
        int reason = 0;
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
    }
    void recordEvents() {
        facade_ = static_cast<COMMENDFacade *>(plugin_->base->facade);
        ASSERT_NE(facade_, nullptr);
        savedGenerator_ = facade_->eventGenerator;
        facade_->eventGenerator = &generator_.base;
    }
    int peers() const { return plugin_->rtpsPeers.parent.size; }
    DISCParticipantDiscoveryPDFListener &listener() { return plugin_->base->listener; }
    // A remote participant's bootstrap data, as its bootstrap sample carries
    // it.
    PRESParticipantParameter remoteParameter() {
        PRESParticipantParameter p{};
        p.domainId = -1;
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.leaseDuration = {10, 0};
        p.builtinEndpointMask = 0x3;
        p.vendorBuiltinEndpointMask = 0x20000 | 0x40000 | 0x80 | 0x100;
        p.metatrafficUnicastLocator.count = 1;
        p.metatrafficUnicastLocator.locators[0] =
            netiotest::locator(kSimpleParticipantDiscovery2Udp, address({127, 0, 0, 1}), 7412);
        return p;
    }
    // 1 and the flag's value while the manager knows the participant, 0
    // otherwise; the flag is set to value.
    int reauthenticating(int *previous, int value) {
        const uint32_t prefix[3] = {kRemote.hostId, kRemote.appId, kRemote.instanceId};
        int reason = DISC_FAIL_REASON_OK;
        EXPECT_EQ(DISCPluginManager_setRemoteParticipantIsReauthenticating(
                      manager_, &reason, previous, value, prefix, worker_),
                  1);
        return reason == DISC_FAIL_REASON_OK ? 1 : 0;
    }
    // Inside the reader group's area (the service's), as a receive thread
    // calls the readers' listeners.
    template <typename Work> void inReaderArea(Work work) {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, readerArea_));
        work();
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, readerArea_));
    }
    void loseConfigWriter() {
        PRESLivelinessChangedStatus status{};
        status.notAliveTransitionChange = 1;
        const uint32_t words[3] = {kRemote.hostId, kRemote.appId, kRemote.instanceId};
        for (int i = 0; i < 3; ++i) {
            for (int b = 0; b < 4; ++b) {
                status.lastPublicationHandle.keyHash[4 * i + b] =
                    static_cast<unsigned char>(words[i] >> (24 - 8 * b));
            }
        }
        PRESParticipantChannelReaderListener *l =
            PRESParticipantChannel_getListener(&plugin_->configChannel->parent, 0);
        ASSERT_NE(l, nullptr);
        DISCParticipantConfigChannelReader_onLivelinessChanged(l, nullptr, &status, worker_);
    }

    REDAExclusiveArea *discoveryArea_ = env_.area(25, "discovery");
    REDAExclusiveArea *readerArea_ = serviceArea_;
    REDAExclusiveArea *writerArea_ = serviceArea_;
    DISCPluginManagerProperty managerProperty_{};
    DISCPluginManager *manager_ = nullptr;
    DISCSimpleParticipantDiscoveryPlugin2Property property_{};
    DISCSimpleParticipantDiscoveryPlugin2 *plugin_ = nullptr;
    pavo::pres::PsServiceStandInHooks savedHooks_{};
    RecordingGenerator generator_;
    COMMENDFacade *facade_ = nullptr;
    MOXEventGenerator *savedGenerator_ = nullptr;
};

// The bootstrap sample goes on the announcement channel's bootstrap pair,
// the configuration on the configuration channel's plain pair; with the
// default periods RTPS peers are nothing, and the plugin reports nothing
// to the manager.
TEST_F(SimpleParticipantDiscovery2, ANewPluginHasBothChannelsAndNoRtpsPeers) {
    ASSERT_NE(open(), nullptr);
    const PRESParticipantChannel &bootstrap = plugin_->base->announcementChannel->parent;
    EXPECT_EQ(bootstrap.property->nonSecureWriterObjectId, 0x00010082u);
    EXPECT_STREQ(bootstrap.topicName, "DISCParticipantBootstrap");
    ASSERT_NE(plugin_->configChannel, nullptr);
    const PRESParticipantChannel &config = plugin_->configChannel->parent;
    EXPECT_NE(config.nonSecureWriter, nullptr);
    EXPECT_NE(config.nonSecureReader, nullptr);
    EXPECT_EQ(config.secureWriter, nullptr);
    EXPECT_STREQ(config.topicName, "DISCParticipantConfig");
    EXPECT_EQ(DISCSimpleParticipantDiscoveryPlugin2_getConfigReader(plugin_),
              config.nonSecureReader->endpoint);
    // The writers' liveliness period is the RTPS peer period.
    EXPECT_EQ(plugin_->configChannel->property.writerLivelinessPeriod.sec, 30);

    EXPECT_EQ(plugin_->rtpsPeerPool, nullptr);
    const MOXNetioLocator peer =
        netiotest::locator(kSimpleParticipantDiscovery2Udp, address({10, 0, 0, 1}), 7410);
    EXPECT_EQ(DISCSimpleParticipantDiscoveryPlugin2_assertRTPSPeer(plugin_, &peer, 1, worker_), 1);
    EXPECT_EQ(peers(), 0);

    int information = 0x1234;
    listener().getPluginInformation(&listener(), plugin_->base->discoveryPluginHandle, &information,
                                    nullptr, worker_);
    EXPECT_EQ(information, 0x1234);
}

TEST_F(SimpleParticipantDiscovery2, AZeroRtpsPeerPeriodIsRefused) {
    property_.base.rtpsPeerAnnouncementPeriod = {0, 0};
    LogCapture log(DISCLog_setBitmaps);
    EXPECT_EQ(open(), nullptr);
    EXPECT_TRUE(log.contains("rtps peer announcement period")) << log.all("\n");
}

// The first RTPS peer schedules the event one period on; later ones (and a
// repeated one) join the list without a second event. The event resends to
// every peer and comes back a period later, and ends once the local
// participant is deleted.
TEST_F(SimpleParticipantDiscovery2, RtpsPeersShareOneEventThatEndsWithTheLocalParticipant) {
    property_.base.rtpsPeerAnnouncementPeriod = {1, 0};
    ASSERT_NE(open(), nullptr);
    ASSERT_NE(plugin_->rtpsPeerPool, nullptr);
    recordEvents();
    const std::vector<MOXNetioLocator> first = {
        netiotest::locator(kSimpleParticipantDiscovery2Udp, address({10, 0, 0, 1}), 7410),
        netiotest::locator(kSimpleParticipantDiscovery2Udp, address({10, 0, 0, 2}), 7410),
        netiotest::locator(kSimpleParticipantDiscovery2Udp, address({10, 0, 0, 1}), 7410)};
    ASSERT_EQ(
        DISCSimpleParticipantDiscoveryPlugin2_assertRTPSPeer(plugin_, first.data(), 3, worker_), 1);
    EXPECT_EQ(peers(), 2);
    ASSERT_EQ(RecordingGenerator::posts().size(), 1u);
    const MOXNetioLocator later =
        netiotest::locator(kSimpleParticipantDiscovery2Udp, address({10, 0, 0, 3}), 7410);
    ASSERT_EQ(DISCSimpleParticipantDiscoveryPlugin2_assertRTPSPeer(plugin_, &later, 1, worker_), 1);
    EXPECT_EQ(peers(), 3);
    EXPECT_EQ(RecordingGenerator::posts().size(), 1u) << "one event for every peer";

    const MOXEventListener *event = &plugin_->rtpsPeerEventListener.base;
    const MOXNtpTime now{100, 0};
    MOXNtpTime next{};
    MOXNtpTime snooze{};
    // Not enabled yet: the event ends.
    EXPECT_EQ(event->onEvent(event, &next, &snooze, &now, &now, &snooze, nullptr, worker_), 0);

    static int resends;
    static int resentTo;
    resends = 0;
    resentTo = 0;
    pavo::pres::psServiceStandInHooks().writerResend = [](PRESPsService *, PRESPsServiceWriterRW *,
                                                          MOXNetioLocatorInlineList *list,
                                                          int32_t count, REDAWorker *) {
        ++resends;
        resentTo = list != nullptr && list->parent.size == count ? count : -1;
        return 1;
    };
    int reason = 0;
    ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                  &service_->parent, &reason, worker_),
              1);
    static_cast<PRESLocalEndpointHead *>(
        plugin_->base->announcementChannel->parent.nonSecureWriter->endpoint)
        ->entity.state = 1;
    plugin_->enabled = 1;
    ASSERT_EQ(event->onEvent(event, &next, &snooze, &now, &now, &snooze, nullptr, worker_), 1);
    EXPECT_EQ(resends, 1);
    EXPECT_EQ(resentTo, 3);
    EXPECT_EQ(next.sec, 101);
    EXPECT_EQ(next.frac, 0u);

    {
        LogCapture log;
        listener().onBeforeLocalParticipantDeleted(
            &listener(), plugin_->base->discoveryPluginHandle, nullptr, nullptr, worker_);
    }
    EXPECT_EQ(plugin_->enabled, 0);
    EXPECT_EQ(event->onEvent(event, &next, &snooze, &now, &now, &snooze, nullptr, worker_), 0);
    EXPECT_EQ(resends, 1);
}

// A deleted local participant writes its configuration dispose before its
// bootstrap dispose, and before anything removes remote endpoints: the
// bootstrap dispose schedules the removal of the bootstrap channel's remote
// writers, which the event thread may run at once, and a remote participant
// left without them is unregistered, its configuration reader with it. A
// configured participant, whose bootstrap destinations are off, would then
// hear no dispose.
TEST_F(SimpleParticipantDiscovery2, ADeletedParticipantDisposesItsConfigurationFirst) {
    openEnabled();
    static std::vector<std::string> steps;
    steps.clear();
    struct Generator {
        MOXEventGenerator base{&post};
        static int post(MOXEventGenerator *, const MOXNtpTime *, const MOXNtpTime *,
                        const MOXEventListener *, const void *, int,
                        const MOXEventActivityContextStorage *context) {
            const char *what = context != nullptr ? context->entry.record.format : nullptr;
            steps.push_back(std::string("post ") + (what != nullptr ? what : "?"));
            return 1;
        }
    } generator;
    facade_ = static_cast<COMMENDFacade *>(plugin_->base->facade);
    ASSERT_NE(facade_, nullptr);
    savedGenerator_ = facade_->eventGenerator;
    facade_->eventGenerator = &generator.base;
    pavo::pres::psServiceStandInHooks().disposeInternal = [](PRESLocalEndpoint *writer, int *,
                                                             const MIGRtpsGuid *, const void *,
                                                             PRESWriteParams *, REDAWorker *) {
        char text[32];
        std::snprintf(text, sizeof text, "dispose 0x%08X",
                      static_cast<unsigned>(writer->head.entity.guid.objectId));
        steps.push_back(text);
        return 1;
    };
    // Both channels as the local participant's enable leaves them.
    for (PRESParticipantChannel *channel :
         {&plugin_->base->announcementChannel->parent, &plugin_->configChannel->parent}) {
        channel->enabled = 1;
        static_cast<PRESLocalEndpointHead *>(channel->nonSecureWriter->endpoint)->entity.state = 1;
    }
    plugin_->base->enabled = 1;
    plugin_->enabled = 1;
    participant_->state = PRES_PARTICIPANT_STATE_ENABLED;
    {
        LogCapture log;
        listener().onBeforeLocalParticipantDeleted(
            &listener(), plugin_->base->discoveryPluginHandle, nullptr, nullptr, worker_);
    }
    facade_->eventGenerator = savedGenerator_;
    ASSERT_FALSE(steps.empty());
    std::string all;
    for (const std::string &step : steps) {
        all += step + "\n";
    }
    EXPECT_EQ(steps.front(), "dispose 0x00010182") << all;
    EXPECT_NE(std::find(steps.begin(), steps.end(), "dispose 0x00010082"), steps.end()) << all;
    EXPECT_EQ(plugin_->enabled, 0);
}

// A configuration sample of a participant that never sent its bootstrap
// sample is dropped: the remote-status line, and the manager learns nothing.
TEST_F(SimpleParticipantDiscovery2, AConfigurationOfAParticipantNotBootstrappedIsDropped) {
    ASSERT_NE(open(), nullptr);
    PRESParticipantParameter parameter = remoteParameter();
    DISCBuiltinTopicParticipantData sample{};
    sample.parameter = &parameter;
    const PRESSampleInfo info{};
    LogCapture log(DISCLog_setBitmaps);
    pavo::disc::sdp::configSampleReceived(plugin_, sample, kRemote, info, false, worker_);
    EXPECT_TRUE(log.contains("remote participant RO for (GUID: 0x0A0B0C0D,0x01020304,0x05060708)."))
        << log.all("\n");
    int previous = 0;
    EXPECT_EQ(reauthenticating(&previous, 0), 0);
}

// Removing a participant the manager does not know succeeds: the framework's
// not-found is the participant being gone already.
TEST_F(SimpleParticipantDiscovery2, RemovingAnUnknownParticipantSucceeds) {
    ASSERT_NE(open(), nullptr);
    const MOXNtpTime stamp{5, 0};
    for (int state : {2, 4}) {
        LogCapture log(DISCLog_setBitmaps);
        EXPECT_EQ(DISCSimpleParticipantDiscoveryPlugin2_removeRemoteParticipant(
                      plugin_, &kRemote, state, &stamp, 0x00010182u, worker_),
                  1)
            << state << log.all("\n");
        EXPECT_FALSE(log.contains("FAILED TO REMOVE")) << log.all("\n");
    }
}

// A configuration sample configures its participant through either reader;
// only one from the secure reader also refreshes the participant's secure
// liveliness.
class ConfigurationReaders : public SimpleParticipantDiscovery2,
                             public testing::WithParamInterface<bool> {
  protected:
    // The records share the participant's area, so that the participant can
    // be removed as a receive thread removes it.
    ConfigurationReaders() { recordArea_ = participantArea_; }
    // The remote participant's two automatic liveliness stamps.
    std::pair<MOXNtpTime, MOXNtpTime> stamps() {
        const PRESRemoteParticipantKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId};
        PRESRemoteParticipantRW rw{};
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant_->cursors.remoteParticipant[0], &cursor, nullptr, worker_));
        if (cursor == nullptr) {
            return {};
        }
        EXPECT_TRUE(REDACursor_gotoKeyEqual(cursor, nullptr, &key));
        EXPECT_TRUE(REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof(rw), 0, 0));
        REDACursor_finish(cursor);
        return {rw.autoLivelinessTs, rw.secureAutoLivelinessTs};
    }
};

TEST_P(ConfigurationReaders, OnlyTheSecureReaderRefreshesTheSecureLiveliness) {
    const bool secure = GetParam();
    openEnabled();
    PRESParticipantParameter parameter = remoteParameter();
    DISCBuiltinTopicParticipantData sample{};
    sample.parameter = &parameter;
    const PRESSampleInfo info{};
    {
        LogCapture log;
        inReaderArea([&] {
            pavo::disc::sdp::bootstrapSampleReceived(plugin_, &sample, kRemote, info, worker_);
        });
    }
    const auto [plainBefore, secureBefore] = stamps();
    clock_.advanceSeconds(3);
    const MOXNtpTime now = clock_.now();
    ASSERT_GT(now.sec, plainBefore.sec);
    {
        LogCapture log(DISCLog_setBitmaps);
        inReaderArea([&] {
            pavo::disc::sdp::configSampleReceived(plugin_, sample, kRemote, info, secure, worker_);
        });
        EXPECT_FALSE(log.contains("FAILED")) << log.all("\n");
    }
    const auto [plain, secureStamp] = stamps();
    EXPECT_EQ(plain.sec, now.sec) << "the configuration refreshes the plain liveliness";
    if (secure) {
        EXPECT_EQ(secureStamp.sec, now.sec);
    } else {
        EXPECT_EQ(secureStamp.sec, secureBefore.sec);
        EXPECT_EQ(secureStamp.frac, secureBefore.frac);
    }
    const MOXNtpTime stamp{5, 0};
    inReaderArea([&] {
        EXPECT_EQ(DISCSimpleParticipantDiscoveryPlugin2_removeRemoteParticipant(
                      plugin_, &kRemote, 2, &stamp, 0x00010182u, worker_),
                  1);
    });
}

INSTANTIATE_TEST_SUITE_P(PlainAndSecure, ConfigurationReaders, testing::Bool());

// A bootstrapped participant whose configuration writer loses its liveliness
// while it is being reauthenticated keeps its record (only the flag is
// cleared); the next loss unregisters it.
TEST_F(SimpleParticipantDiscovery2, LosingTheConfigWriterKeepsAReauthenticatingParticipant) {
    openEnabled();
    PRESParticipantParameter parameter = remoteParameter();
    DISCBuiltinTopicParticipantData sample{};
    sample.parameter = &parameter;
    const PRESSampleInfo info{};
    {
        LogCapture log;
        inReaderArea([&] {
            pavo::disc::sdp::bootstrapSampleReceived(plugin_, &sample, kRemote, info, worker_);
        });
    }
    int previous = -1;
    ASSERT_EQ(reauthenticating(&previous, 0), 1) << "bootstrapped";
    EXPECT_EQ(previous, 0);

    listener().onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved(
        &listener(), plugin_->base->discoveryPluginHandle, &kRemote, worker_);
    {
        LogCapture log(DISCLog_setBitmaps);
        inReaderArea([&] { loseConfigWriter(); });
        EXPECT_FALSE(log.contains("UNREGISTER")) << log.all("\n");
    }
    ASSERT_EQ(reauthenticating(&previous, 0), 1) << "kept";
    EXPECT_EQ(previous, 0) << "the flag is cleared";

    {
        LogCapture log(DISCLog_setBitmaps);
        inReaderArea([&] { loseConfigWriter(); });
        EXPECT_TRUE(log.contains("UNREGISTER | 0x0A0B0C0D,0x01020304,0x05060708")) << log.all("\n");
        EXPECT_FALSE(log.contains("FAILED")) << log.all("\n");
    }
}

// With authentication on, a remote whose identity is not settled (no
// completed authorization) gets no configuration endpoints; once the
// participant reports it authenticated, the authentication hook matches
// them (the plain pair, secure discovery being off).
TEST_F(SimpleParticipantDiscovery2, NoConfigurationEndpointsUntilAuthenticated) {
    ASSERT_NE(open(), nullptr);
    static std::vector<uint32_t> asserted;
    asserted.clear();
    service_->parent.operations[PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT] =
        reinterpret_cast<PRESServiceOperation>(
            +[](PRESService *, int *, const MIGRtpsGuid *guid, const void *, REDAWorker *) {
                asserted.push_back(guid->objectId);
                return 1;
            });
    PRESParticipantParameter parameter = remoteParameter();
    DISCBuiltinTopicParticipantData remote{};
    remote.guid = kRemote;
    remote.parameter = &parameter;
    participant_->property.securityPluginsLoaded = 1;
    {
        LogCapture log;
        EXPECT_EQ(DISCSimpleParticipantDiscoveryPlugin2_assertRemoteConfigEndpoints(
                      plugin_, &remote, worker_),
                  1);
    }
    participant_->property.securityPluginsLoaded = 0;
    EXPECT_TRUE(asserted.empty()) << "endpoints of an unauthenticated remote";
    // The hook reads the remote's data from the participant, which knows it
    // by now; its information word is the plugin's own.
    int reason = PRES_RETURN_ERROR;
    inReaderArea([&] {
        ASSERT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &reason, &kRemote,
                                                          &parameter, worker_),
                  1)
            << reason;
    });
    asserted.clear();
    {
        LogCapture log;
        const unsigned char info[16] = {2, 1};
        inReaderArea([&] {
            listener().onAfterRemoteParticipantAuthenticated(&listener(),
                                                             plugin_->base->discoveryPluginHandle,
                                                             &kRemote, info, nullptr, worker_);
        });
    }
    EXPECT_EQ(asserted, (std::vector<uint32_t>{0x00010187u, 0x00010182u}));
}

// Configuration samples, liveliness losses and RTPS peer insertions on three
// threads against the periodic event on a fourth: every peer lands in the
// list once and every firing with peers resends to the whole list.
TEST_F(SimpleParticipantDiscovery2, ThreeThreadsAgainstTheRtpsPeerEvent) {
    property_.base.rtpsPeerAnnouncementPeriod = {1, 0};
    ASSERT_NE(open(), nullptr);
    recordEvents();
    int reason = 0;
    ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                  &service_->parent, &reason, worker_),
              1);
    static_cast<PRESLocalEndpointHead *>(
        plugin_->base->announcementChannel->parent.nonSecureWriter->endpoint)
        ->entity.state = 1;
    plugin_->enabled = 1;
    static std::atomic<int> resends;
    static std::atomic<int> torn;
    resends = 0;
    torn = 0;
    pavo::pres::psServiceStandInHooks().writerResend = [](PRESPsService *, PRESPsServiceWriterRW *,
                                                          MOXNetioLocatorInlineList *list,
                                                          int32_t count, REDAWorker *) {
        ++resends;
        if (list == nullptr || list->parent.size != count) {
            ++torn;
        }
        return 1;
    };
    constexpr int kRounds = 200;
    std::vector<REDAWorker *> workers;
    for (const char *name : {"peers", "event", "liveliness", "config"}) {
        workers.push_back(REDAWorkerFactory_createWorker(env_.factory(), name));
        ASSERT_NE(workers.back(), nullptr);
    }
    PRESParticipantParameter parameter = remoteParameter();
    DISCBuiltinTopicParticipantData sample{};
    sample.parameter = &parameter;
    PRESParticipantChannelReaderListener *configListener =
        PRESParticipantChannel_getListener(&plugin_->configChannel->parent, 0);
    PRESLivelinessChangedStatus lost{};
    lost.notAliveTransitionChange = 1;
    LogCapture log;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            const MOXNetioLocator peer =
                netiotest::locator(kSimpleParticipantDiscovery2Udp,
                                   address({10, 1, static_cast<unsigned char>(i / 250),
                                            static_cast<unsigned char>(i % 250 + 1)}),
                                   7410);
            EXPECT_EQ(
                DISCSimpleParticipantDiscoveryPlugin2_assertRTPSPeer(plugin_, &peer, 1, workers[0]),
                1);
        }
    });
    threads.emplace_back([&] {
        const MOXEventListener *event = &plugin_->rtpsPeerEventListener.base;
        const MOXNtpTime now{100, 0};
        for (int i = 0; i < kRounds; ++i) {
            MOXNtpTime next{};
            MOXNtpTime snooze{};
            EXPECT_EQ(
                event->onEvent(event, &next, &snooze, &now, &now, &snooze, nullptr, workers[1]), 1);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            DISCParticipantConfigChannelReader_onLivelinessChanged(configListener, nullptr, &lost,
                                                                   workers[2]);
        }
    });
    threads.emplace_back([&] {
        const PRESSampleInfo info{};
        for (int i = 0; i < kRounds; ++i) {
            pavo::disc::sdp::configSampleReceived(plugin_, sample, kRemote, info, i % 2 == 0,
                                                  workers[3]);
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(peers(), kRounds);
    // A firing before the first peer has nothing to resend.
    EXPECT_LE(resends.load(), kRounds);
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace disctest
