// The simple participant discovery plugins over a real participant, pub/sub
// service and plugin manager: what a new plugin is made of, its discovery
// peers and the announcements they get at once, the first announcements to a
// newly discovered participant, and a base shared by two plugin objects.
#include <string>
#include <vector>

#include "../pres/psService/psServiceFixture.h"
#include "disc/disc_log.h"
#include "disc/disc_pluginManager.h"
#include "disc/disc_simpleParticipantDiscovery.h"
#include "netio/netio_dnsTracker.h"
#include "pluggable/PluginManagerI.h"
#include "pres/pres_psServiceProperty.h"
#include "support/logCapture.h"

namespace disctest {
namespace {

using netiotest::address;
using pavo::test::LogCapture;

// Drives simple participant discovery plugins directly, without a second participant, and judges
// them by counts and log text. A test first adjusts property_ and peers_, then open() creates a
// plugin from them, and enable() puts it in the state where announcements may leave at once. After
// that the test calls the base plugin's functions or its listener, and reads the channel's
// destinations, the service's resend lists and the resends still pending. open() records its
// plugins so that TearDown can take them down between the manager's shutdown and its delete. Two
// parameterized fixtures run one body over tables of settings and expected results.
constexpr int32_t kUdp = 1;

// Takes address(tail) and overwrites its leading bytes with head, so ipv6({0xFF, 0x02}, {1}) sets
// bytes 0 and 1 and leaves the others as address({1}) made them. head must not hold more bytes
// than the address array.
PAVO_Transport_Address_t ipv6(std::initializer_list<unsigned char> head,
                              std::initializer_list<unsigned char> tail) {
    PAVO_Transport_Address_t a = address(tail);
    int i = 0;
    for (unsigned char b : head) {
        a.network_ordered_value[i++] = b;
    }
    return a;
}

// The participant, worker and service pointer come from the base fixture; this class adds the
// manager, the settings and the plugins, which are handed to TearDown for cleanup.
class SimpleParticipantDiscovery : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        // The transport is installed under kUdp, the same kind that the locators in these tests
        // carry.
        installRouted(makePlugin(kUdp, "udpv4", 32), "udpv4");
        service_ = newService();
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs, with
        // manager_ still null.
        ASSERT_NE(service_, nullptr);
        managerProperty_ = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
        // The manager and the plugins must name the same local participant, so this prefix and
        // participantGuid below are both taken from guid_.
        managerProperty_.participantGuidPrefix[0] = guid_.hostId;
        managerProperty_.participantGuidPrefix[1] = guid_.appId;
        managerProperty_.participantGuidPrefix[2] = guid_.instanceId;
        manager_ = DISCPluginManager_new(participant_, env_.database(), discoveryArea_, nullptr,
                                         &managerProperty_, worker_);
        ASSERT_NE(manager_, nullptr);
        // The defaults go in first, so that the two fields set next, and whatever a test changes
        // before open(), are not overwritten.
        DISCSimpleParticipantDiscoveryPluginProperty_initialize(&property_);
        property_.base.announceFullParticipantData = 1;
        // The object id is left at 0 here; the plugin's own guid ends up with 0x1C1, as the first
        // test checks.
        property_.base.participantGuid = {guid_.hostId, guid_.appId, guid_.instanceId, 0};
    }
    // The manager's shutdown tells each plugin that the local participant
    // goes, which finalizes its entities; then the plugins go, then the
    // manager.
    void TearDown() override {
        // The manager is null when SetUp stopped early.
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_shutdown(manager_, worker_), 1);
        }
        // Plugins go in the reverse order of their creation. The shutdown must also return 1 for a
        // base that a test has already shut down itself.
        for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
            EXPECT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_shutdown((*it)->base, worker_), 1);
            DISCSimpleParticipantDiscoveryPlugin_delete(*it);
        }
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_delete(manager_, worker_), 1);
        }
        // The base fixture comes last, because the steps above still use its participant and
        // worker.
        pstest::PsServiceFixture::TearDown();
    }
    // Creates a plugin from the present values of peers_, property_ and the two areas, so later
    // changes to those members have no part in this call. Without a base argument the plugin gets
    // a base of its own. A null result is returned but not recorded, so the caller has to check
    // it.
    DISCSimpleParticipantDiscoveryPlugin *
    open(DISCSimpleParticipantDiscoveryBasePlugin *base = nullptr) {
        auto *plugin = DISCSimpleParticipantDiscoveryPlugin_new(
            base, participant_, manager_, peers_.data(), static_cast<int>(peers_.size()),
            readerArea_, writerArea_, &property_, worker_);
        if (plugin != nullptr) {
            plugins_.push_back(plugin);
        }
        return plugin;
    }
    // The state the announcement writer has once its participant is
    // enabled, without the first announcement.
    void enable(DISCSimpleParticipantDiscoveryBasePlugin *base) {
        int reason = 0;
        // Enables the service through its table of lifecycle functions. A failure here leaves
        // enable() only; the calling test goes on.
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        // The writer's state is set by hand, since going through the plugin's own enable would
        // also send the first announcement.
        static_cast<PRESLocalEndpointHead *>(
            base->announcementChannel->parent.nonSecureWriter->endpoint)
            ->entity.state = 1;
        // Without this flag new peers are still recorded as destinations, but nothing goes to the
        // resend lists.
        base->enabled = 1;
    }
    // Announcements to the whole destination list that are still to be sent. The count starts at
    // -1, so a call that does not write it cannot pass for zero.
    int pending(DISCSimpleParticipantDiscoveryBasePlugin *base) {
        int count = -1;
        EXPECT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_getRemainingParticipantWriterResendCount(
                      base, &count, worker_),
                  1);
        return count;
    }
    // Counts the locators waiting in one of the service's two resend lists: index 1 is multicast,
    // index 0 unicast.
    int resendLocators(bool multicast) {
        return PRESPsService_getResendEventLocatorListCount(service_, multicast ? 1 : 0);
    }
    int destinations(DISCSimpleParticipantDiscoveryBasePlugin *base) {
        return DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementChannelDestinationsCount(
            base, 0, worker_);
    }

    // As an application lays them out: the built-in groups of discovery share
    // the service's area, and the manager's ranks above it.
    REDAExclusiveArea *discoveryArea_ = env_.area(25, "discovery");
    // These initializers run after the base fixture is constructed and before SetUp, so
    // serviceArea_ has to be set by the base's construction.
    REDAExclusiveArea *readerArea_ = serviceArea_;
    REDAExclusiveArea *writerArea_ = serviceArea_;
    DISCPluginManagerProperty managerProperty_{};
    DISCPluginManager *manager_ = nullptr;
    DISCSimpleParticipantDiscoveryPluginProperty property_{};
    // Initial peers for open(). Left empty, it gives the plugin a count of 0.
    std::vector<MOXNetioLocator> peers_;
    // In order of creation, which TearDown relies on when it walks backwards.
    std::vector<DISCSimpleParticipantDiscoveryPlugin *> plugins_;
};

TEST_F(SimpleParticipantDiscovery, ANewPluginHasItsChannelAndNoTracker) {
    // The peer must be in place before open(), which reads the list.
    peers_ = {netiotest::locator(kUdp, address({239, 255, 0, 1}), 7400)};
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    DISCSimpleParticipantDiscoveryBasePlugin *base = plugin->base;
    EXPECT_EQ(base->guid.objectId, 0x1C1u);
    EXPECT_NE(DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementReader(base),
              nullptr);
    EXPECT_EQ(destinations(base), 1) << "the initial peer";
    EXPECT_EQ(base->dnsTracker, nullptr);
    MOXNtpTime period{};
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_getDnsTrackerPeriod(base, &period, worker_),
              1);
    // An infinite period is the default and goes with having no tracker.
    EXPECT_TRUE(MOXNtpTime_isInfinite(period));
    // The base stays readable after its shutdown: its property and its listener are used below,
    // and TearDown shuts it down a second time.
    EXPECT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_shutdown(base, worker_), 1);
    EXPECT_EQ(
        DISCSimpleParticipantDiscoveryBasePlugin_getProperty(base)->announcedLeaseDuration.sec,
        180);

    int information = 0;
    // Called through the listener's function pointer, with the listener itself and the plugin's
    // handle as arguments.
    plugin->base->listener.getPluginInformation(&plugin->base->listener,
                                                plugin->base->discoveryPluginHandle, &information,
                                                nullptr, worker_);
    // Bits 0 and 1 are the participant announcer and detector, with neither secure discovery nor
    // the service client.
    EXPECT_EQ(information, 0x00000003);
    EXPECT_GE(DISCSimpleParticipantDiscoveryBasePlugin_getAssertedCookieEntityCount(base, worker_),
              0);

    // A change of the local participant before its enable sends nothing.
    LogCapture log(DISCLog_setBitmaps);
    // Zeroed data is enough, because the callback is expected to stop when it finds the plugin not
    // enabled.
    DISCBuiltinTopicParticipantData local{};
    PRESParticipantParameter parameter{};
    local.parameter = &parameter;
    base->listener.onAfterLocalParticipantChanged(&base->listener, base->discoveryPluginHandle,
                                                  &local, nullptr, nullptr, worker_);
    EXPECT_TRUE(log.contains("plugin not enabled")) << log.all("\n");
}

TEST_F(SimpleParticipantDiscovery, PeersAddedBeforeTheEnableGetNothingAtOnce) {
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    DISCSimpleParticipantDiscoveryBasePlugin *base = plugin->base;
    // A null list with a count of 0 is accepted as an empty one and succeeds.
    EXPECT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(base, nullptr, 0,
                                                                                 worker_),
              1);
    const MOXNetioLocator peer = netiotest::locator(kUdp, address({10, 0, 0, 1}), 7410);
    ASSERT_EQ(
        DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(base, &peer, 1, worker_),
        1);
    // The peer is recorded although nothing is sent, so it is known by the time the plugin is
    // enabled.
    EXPECT_EQ(destinations(base), 1);
    EXPECT_EQ(resendLocators(false), 0);
    EXPECT_EQ(resendLocators(true), 0);
    // The peer is found again by an equal locator and leaves the list.
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_removeDestinations(base, &peer, 1, worker_),
              1);
    EXPECT_EQ(destinations(base), 0);
}

// A finite DNS period set after peers were added makes a tracker that
// already tracks the host names among them; the infinite period takes it
// away again.
TEST_F(SimpleParticipantDiscovery, ALateDnsPeriodTracksTheHostNamesAddedBefore) {
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    DISCSimpleParticipantDiscoveryBasePlugin *base = plugin->base;
    MOXNetioLocator named = netiotest::locator(kUdp, address({10, 0, 0, 1}), 7410);
    // The literal lives as long as the program, so the pointer stays valid; the cast only fits it
    // to the field's type and the name must not be written to.
    named.hostName = const_cast<char *>("peer.one");
    // The second peer has no host name. Were it tracked, it would appear as an empty string in the
    // list compared below.
    const MOXNetioLocator peers[] = {named, netiotest::locator(kUdp, address({10, 0, 0, 2}), 7410)};
    ASSERT_EQ(
        DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(base, peers, 2, worker_),
        1);
    ASSERT_EQ(base->dnsTracker, nullptr);

    const MOXNtpTime hour{3600, 0};
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_setDnsTrackerPeriod(base, &hour, worker_),
              1);
    ASSERT_NE(base->dnsTracker, nullptr);
    std::vector<std::string> tracked;
    MOXNetioDestinationListNode *node = nullptr;
    // The walk has to lie between startIteration and endIteration; names are copied into strings,
    // so the comparison needs no list node afterwards.
    ASSERT_EQ(MOXNetioDestinationList_startIteration(&base->dnsTracker->destinationList, &node, 0,
                                                     worker_),
              1);
    // The link sits in the innermost parent of the node, hence the two steps down and the cast
    // back to the node type.
    for (; node != nullptr;
         node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
        const char *name = node->parent.locator.hostName;
        tracked.emplace_back(name != nullptr ? name : "");
    }
    ASSERT_EQ(MOXNetioDestinationList_endIteration(&base->dnsTracker->destinationList, worker_), 1);
    // Exact equality checks both sides: the named peer is there, and the peer given by address
    // alone is not.
    EXPECT_EQ(tracked, std::vector<std::string>{"peer.one"});
    MOXNtpTime period{};
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_getDnsTrackerPeriod(base, &period, worker_),
              1);
    EXPECT_EQ(period.sec, 3600);

    const MOXNtpTime never = MOX_NTP_TIME_INFINITE;
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_setDnsTrackerPeriod(base, &never, worker_),
              1);
    EXPECT_EQ(base->dnsTracker, nullptr);
}

// Each new peer of one call goes to the multicast or the unicast resend list
// by its address; one already known is not sent to again.
TEST_F(SimpleParticipantDiscovery, NewPeersAreSentToAtOnceByKind) {
    // Set before open(); it is the number that the log message below must show.
    property_.base.announcementChannelProperty.initialPeerResendCount = 2;
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    DISCSimpleParticipantDiscoveryBasePlugin *base = plugin->base;
    enable(base);
    const std::vector<MOXNetioLocator> peers = {
        netiotest::locator(kUdp, address({239, 255, 0, 1}), 7400),
        netiotest::locator(kUdp, ipv6({0xFF, 0x02}, {1}), 7400),
        netiotest::locator(kUdp, address({10, 0, 0, 1}), 7410),
    };
    LogCapture log(DISCLog_setBitmaps);
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(
                  base, peers.data(), static_cast<int>(peers.size()), worker_),
              1);
    EXPECT_EQ(destinations(base), 3);
    EXPECT_EQ(resendLocators(true), 2);
    EXPECT_EQ(resendLocators(false), 1);
    EXPECT_TRUE(log.contains("2 participant announcements to newly asserted destination"))
        << log.all("\n");

    // Cleared so that the message from the first call cannot satisfy the check on the second.
    log.clear();
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(base, &peers[2], 1,
                                                                                 worker_),
              1);
    EXPECT_FALSE(log.contains("newly asserted destination")) << log.all("\n");
    // Still the one entry from the first call; the repeated peer added none.
    EXPECT_EQ(resendLocators(false), 1);
}

// The limit applies to what is sent at once, not to what is recorded: of 20 peers all 20 become
// destinations, 16 enter the unicast resend list, and 20 - 16 = 4 wait for the periodic
// announcement.
TEST_F(SimpleParticipantDiscovery, AtMostSixteenUnicastPeersOfOneCallAreSentToAtOnce) {
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    enable(plugin->base);
    std::vector<MOXNetioLocator> peers;
    for (unsigned char i = 1; i <= 20; ++i) {
        peers.push_back(netiotest::locator(kUdp, address({10, 0, 0, i}), 7410));
    }
    LogCapture log(DISCLog_setBitmaps);
    ASSERT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(
                  plugin->base, peers.data(), static_cast<int>(peers.size()), worker_),
              1);
    EXPECT_EQ(destinations(plugin->base), 20);
    EXPECT_EQ(resendLocators(false), 16);
    EXPECT_TRUE(log.contains("4 newly asserted destinations left to the periodic announcement"))
        << log.all("\n");
}

// A newly discovered participant: its locators become destinations unless
// unknown peers are refused; the first announcements go to its own locators,
// to every destination, or nowhere.
struct FirstAnnouncements {
    // This and the next two fields are settings, copied to the channel property before the plugin
    // is created.
    int acceptUnknownPeers;
    int count;
    int toAll;
    // This and the next two fields are expected results: channel destinations, locators in the
    // unicast resend list, and announcements pending to the whole destination list.
    int destinations;
    int unicastResends;
    int pendingToAll;
};

class SimpleParticipantDiscoveryFirst : public SimpleParticipantDiscovery,
                                        public testing::WithParamInterface<FirstAnnouncements> {};

TEST_P(SimpleParticipantDiscoveryFirst, ANewRemoteParticipantGetsItsFirstAnnouncements) {
    const FirstAnnouncements &c = GetParam();
    PRESParticipantAnnouncementChannelProperty &cp = property_.base.announcementChannelProperty;
    // The settings have to be in property_ before open() hands it to the new plugin.
    cp.acceptUnknownPeers = c.acceptUnknownPeers;
    cp.newRemoteParticipantAnnouncementCount = c.count;
    cp.resendToAllDestinations = c.toAll;
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    DISCSimpleParticipantDiscoveryBasePlugin *base = plugin->base;
    enable(base);
    PRESParticipantParameter data{};
    data.metatrafficUnicastLocator.count = 1;
    // With a single unicast locator, the destination and unicast resend counts can only be 0 or 1.
    data.metatrafficUnicastLocator.locators[0] =
        netiotest::locator(kUdp, address({10, 0, 0, 9}), 7411);
    DISCBuiltinTopicParticipantData remote{};
    remote.guid = {0x0A, 0x0B, 0x0C, 0x1C1};
    remote.parameter = &data;
    // Discovery is reported by a direct call, so no datagram or remote participant is needed.
    DISCSimpleParticipantDiscoveryBasePlugin_remoteParticipantDiscovered(base, &remote, &data,
                                                                         worker_);
    EXPECT_EQ(destinations(base), c.destinations);
    EXPECT_EQ(resendLocators(false), c.unicastResends);
    EXPECT_EQ(pending(base), c.pendingToAll);
}

// Row 1 accepts the peer and resends to its own locator. Row 2 refuses it as a destination, yet
// its locator still gets the first announcements. Row 3 has a count of 0, so the peer is only
// recorded. Row 4 sends to all destinations: 3 announcements are pending there and no single
// locator is queued.
INSTANTIATE_TEST_SUITE_P(Cases, SimpleParticipantDiscoveryFirst,
                         testing::Values(FirstAnnouncements{1, 2, 0, 1, 1, 0},
                                         FirstAnnouncements{0, 2, 0, 0, 1, 0},
                                         FirstAnnouncements{1, 0, 0, 1, 0, 0},
                                         FirstAnnouncements{1, 3, 1, 1, 0, 3}));

// The built-in endpoints the plugin reports: the participant announcer and
// detector, their secure pair with secure discovery, and the proxy detector
// and state announcer when it is a client of the external service.
struct ReportedEndpoints {
    int secureDiscovery;
    int useService;
    // The expected bit mask of built-in endpoints.
    int expected;
};

class SimpleParticipantDiscoveryInformation
    : public SimpleParticipantDiscovery,
      public testing::WithParamInterface<ReportedEndpoints> {};

TEST_P(SimpleParticipantDiscoveryInformation, ReportsItsBuiltinEndpoints) {
    const ReportedEndpoints &c = GetParam();
    // Must precede open(), because the extra endpoints are created along with the plugin.
    property_.useOvrinService = c.useService;
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->ovrinEndpointsCreated, c.useService);
    // Changed after the plugin exists, so the report must take this flag from the manager when
    // asked.
    manager_->secureParticipantDiscovery = c.secureDiscovery;
    int information = 0;
    plugin->base->listener.getPluginInformation(&plugin->base->listener,
                                                plugin->base->discoveryPluginHandle, &information,
                                                nullptr, worker_);
    // Put back before TearDown, so that the manager shuts down with the setting it had while the
    // plugin was created.
    manager_->secureParticipantDiscovery = 0;
    EXPECT_EQ(static_cast<uint32_t>(information), static_cast<uint32_t>(c.expected));
}

// The parts add up by OR: the base pair is 0x3, secure discovery adds 0x0C000000 (bits 26 and 27),
// and the service client adds 0x180 (bits 7 and 8). Both together give 0x0C000183.
INSTANTIATE_TEST_SUITE_P(Cases, SimpleParticipantDiscoveryInformation,
                         testing::Values(ReportedEndpoints{0, 0, 0x00000003},
                                         ReportedEndpoints{1, 0, 0x0C000003},
                                         ReportedEndpoints{0, 1, 0x00000183},
                                         ReportedEndpoints{1, 1, 0x0C000183}));

// A second plugin kind sharing the base holds a reference of its own: the
// first delete leaves the base, the second (the plugin's, at the end) frees
// it.
TEST_F(SimpleParticipantDiscovery, ASharedBaseGoesWithTheSecondDelete) {
    DISCSimpleParticipantDiscoveryPlugin *plugin = open();
    ASSERT_NE(plugin, nullptr);
    DISCSimpleParticipantDiscoveryBasePlugin *base = plugin->base;
    EXPECT_EQ(base->refCount, 1);
    // Stands in for the second plugin's reference: the count goes from 1 to 2, and the delete
    // below takes it back to 1. Without this step that delete would free the base while the plugin
    // still points to it.
    ++base->refCount;
    DISCSimpleParticipantDiscoveryBasePlugin_delete(base);
    EXPECT_EQ(base->refCount, 1);
    // No peer was given, so 0 is right; the point is that the call still works on the base.
    EXPECT_EQ(destinations(base), 0) << "still usable";
}

} // namespace
} // namespace disctest
