// The participant announcement channel over a real participant and pub/sub
// service: its endpoints and their QoS, the destinations a remote
// participant's locators add, what a second assertion and a removal
// change, host-name moves, when the anonymous writer is given the list,
// the remote endpoints it matches, the resends, and three threads on one
// channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "../psService/psServiceFixture.h"
#include "cdr/typeCodeCorpus.h"
#include "commend/commend_passiveFacade.h"
#include "pres/pres_common.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psWriter.h"
#include "pres/psServiceStandIns.hpp"
#include "support/logCapture.h"
#include "support/typePluginDoubles.h"

namespace {

using netiotest::address;
using pavo::test::LogCapture;
using Destination = std::pair<int, int>; // kind, last address byte

// The same numbers serve as the plugin kinds installed in SetUp and as the kinds in the test
// locators; a locator of another kind would have no plugin here.
constexpr int32_t kUdp = 1;
constexpr int32_t kShmem = 2;
constexpr uint32_t kWriterId = 0x000100C2u;
constexpr uint32_t kReaderId = 0x000100C7u;

class AnnouncementChannel : public pstest::PsServiceFixture {
  protected:
    // The order matters: the base fixture provides the participant, configurator and worker, the
    // service is made after the transports are installed, and the type must be registered before
    // open() passes its name to the channel.
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        installRouted(makePlugin(kUdp, "udpv4", 32), "udpv4");
        installRouted(makePlugin(kShmem, "shmem", 96), "shmem");
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        type_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, "P", {corpus_.member("a", &MOXCdr_g_tc_long)}));
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_->plugin,
                                               "DISCParticipantParameter",
                                               type_->registrationData(), worker_),
                  1);
        // Replaces the service's own instance registration, so the test type needs no real key
        // handling.
        service_->parent.operations[PRES_SERVICE_SLOT_REGISTER_INSTANCE] =
            reinterpret_cast<PRESServiceOperation>(&registerInstance);
        ASSERT_EQ(MOXNetioDestinationList_init(&list_, configurator_, nullptr), 1);
        // The hooks are shared by the whole process. They are saved before a derived fixture
        // changes them, and TearDown puts them back.
        savedHooks_ = pavo::pres::psServiceStandInHooks();
        property_.parent.createNonSecureEndpoints = 1;
        property_.parent.nonSecureWriterObjectId = kWriterId;
        property_.parent.nonSecureReaderObjectId = kReaderId;
        property_.acceptUnknownPeers = 1;
        // The seconds turn up again as the writer's first announcement period, which the creation
        // test reads back as 30.
        property_.participantAnnouncementPeriod = {30, 0};
        property_.minInitialAnnouncementPeriod = {0, 10000000};
        property_.maxInitialAnnouncementPeriod = {1, 0};
        property_.initialAnnouncementCount = 1;
        const uint32_t limits[6] = {1, 4, 1024, 0xFFFFFFFFu, 256, 512};
        std::copy(std::begin(limits), std::end(limits), property_.anonReaderLimits);
        property_.anonReaderPurgeDelay = {60, 0};
    }
    void TearDown() override {
        // A test that failed before open() leaves no channel. Otherwise the entities are finalized
        // first, while the service and the worker still exist, then the channel is deleted, and
        // only after that the destination list it points to.
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESParticipantAnnouncementChannel_finalizeEntities(channel_, worker_), 1);
            PRESParticipantAnnouncementChannel_delete(channel_);
        }
        pavo::pres::psServiceStandInHooks() = savedHooks_;
        MOXNetioDestinationList_finalize(&list_);
        pstest::PsServiceFixture::TearDown();
    }
    // The channel gets the addresses of list_ and property_, so a test can change the property
    // after creation and the channel sees it, and can read the list directly. The peer array lives
    // only for this call.
    PRESParticipantAnnouncementChannel *open(std::vector<MOXNetioLocator> peers = {}) {
        channel_ = PRESParticipantAnnouncementChannel_new(
            participant_, &list_, peers.data(), static_cast<int>(peers.size()), readerArea_,
            writerArea_, &property_, nullptr, "DISCParticipant", "DISCParticipantSecure",
            "DISCParticipantParameter", nullptr, worker_);
        return channel_;
    }
    void *writerEndpoint() { return channel_->parent.nonSecureWriter->endpoint; }
    // The writer record's area, under a cursor for the call.
    template <typename Look> void withWriter(Look look) {
        // The endpoint is an opaque pointer; its head holds the weak reference that leads to the
        // writer's record.
        auto *e = static_cast<PRESLocalEndpoint *>(writerEndpoint());
        REDACursor *cursor = nullptr;
        // The ASSERT macros return from the function, which therefore has to be void. That is why
        // results leave through the callable: if the record can't be reached, look never runs and
        // the caller keeps its starting value.
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0],
                                                                &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &e->head.selfReference));
        look(
            *static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr)));
        // Ends the access to the record begun above; the pointer given to look must not be kept
        // beyond this point.
        REDACursor_finish(cursor);
    }
    // Counts the property changes the writer has taken. Tests compare it with a value read
    // beforehand, so they don't depend on how many changes creation itself made. A result of -1
    // means the record was not reached.
    int pushes() {
        int n = -1;
        withWriter([&](PRESPsServiceWriterRW &rw) { n = rw.anonymousPropertyChanges; });
        return n;
    }
    // A writer that takes no property: its record is being destroyed.
    void refusePushes(bool refuse) {
        // state_ is what the writer goes back to: 0 in this fixture, 1 once AnnouncementResends
        // has set it.
        static_cast<PRESLocalEndpointHead *>(writerEndpoint())->entity.state = refuse ? 2 : state_;
    }
    // Reads the list between a start and an end of iteration. The result is sorted, so tests don't
    // depend on list order, and duplicates are kept. Ports are not part of a pair, so two ports of
    // one address give two equal entries.
    std::vector<Destination> destinations() {
        std::vector<Destination> out;
        MOXNetioDestinationListNode *node = nullptr;
        EXPECT_EQ(MOXNetioDestinationList_startIteration(&list_, &node, 0, worker_), 1);
        for (; node != nullptr;
             node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
            out.emplace_back(node->parent.locator.kind,
                             node->parent.locator.address.network_ordered_value[15]);
        }
        EXPECT_EQ(MOXNetioDestinationList_endIteration(&list_, worker_), 1);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Takes unicast before multicast, the reverse of the removal call below; both pairs have the
    // same types, so swapping them would still compile. A thread must pass its own worker, since
    // the default belongs to the main thread.
    int assertRemote(REDAWorker *worker = nullptr) {
        return PRESParticipantAnnouncementChannel_assertRemoteParticipantDestinations(
            channel_, &remote_, unicast_.data(), static_cast<int>(unicast_.size()),
            multicast_.data(), static_cast<int>(multicast_.size()),
            worker != nullptr ? worker : worker_);
    }
    // Multicast comes first here. Each successful assertion needs one removal, because
    // destinations are reference counted.
    int removeRemote(REDAWorker *worker = nullptr) {
        return PRESParticipantAnnouncementChannel_removeRemoteParticipantLocators(
            channel_, &remote_, multicast_.data(), static_cast<int>(multicast_.size()),
            unicast_.data(), static_cast<int>(unicast_.size()),
            worker != nullptr ? worker : worker_);
    }
    // The old locator must carry the host name and the address currently in the list. The callback
    // gets an array and finds the channel in its first entry.
    int update(const MOXNetioLocator &old, unsigned char last) {
        const PAVO_Transport_Address_t moved = address({10, 0, 0, last});
        PRESParticipantAnnouncementChannel *holder[8] = {channel_};
        return PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, holder, &old, &moved,
                                                                    worker_);
    }
    // Builds the handle straight from the key, so the caller's key must have at least 16 readable
    // octets. Equal keys give equal handles.
    static int registerInstance(PRESService *, void *, PRESInstanceHandle *handle, const void *key,
                                const MOXNtpTime *, REDAWorker *) {
        *handle = PRES_INSTANCE_HANDLE_NIL;
        std::memcpy(handle->keyHash, key, 16);
        handle->kind = 1;
        return 1;
    }

    // Declared before type_ because the type is built from a type code of this corpus: members are
    // destroyed in reverse order, so the type goes first.
    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> type_;
    // Above the service's area, which the service takes before a group's.
    REDAExclusiveArea *writerArea_ = env_.area(24, "writer group");
    REDAExclusiveArea *readerArea_ = env_.area(23, "reader group");
    MOXNetioDestinationList list_{};
    PRESParticipantAnnouncementChannelProperty property_{};
    PRESParticipantAnnouncementChannel *channel_ = nullptr;
    pavo::pres::PsServiceStandInHooks savedHooks_{};
    int32_t state_ = 0;
    // The object id is 0: this names a participant, and the channel fills in an endpoint's id
    // where it needs one. The other three words are what the log messages print.
    MIGRtpsGuid remote_{0x01020304, 0x05060708, 0x090A0B0C, 0};
    // A remote with UDPv4 multicast and UDPv4 plus shared-memory unicast.
    std::vector<MOXNetioLocator> multicast_{
        netiotest::locator(kUdp, address({239, 255, 0, 1}), 7400)};
    // The last octets 1, 7 and 9 of the three locators differ, so a pair in destinations() shows
    // which locator it came from.
    std::vector<MOXNetioLocator> unicast_{netiotest::locator(kUdp, address({10, 0, 0, 7}), 7410),
                                          netiotest::locator(kShmem, address({0, 0, 0, 9}), 7410)};
};

// Creation makes the anonymous writer and its reader with the announcement
// QoS, keeps a property copy for the pushes and asserts the initial peers.
TEST_F(AnnouncementChannel, CreationMakesTheAnonymousPairAndTakesTheInitialPeers) {
    ASSERT_NE(open({netiotest::locator(kUdp, address({127, 0, 0, 1}), 7410),
                    netiotest::locator(kUdp, address({127, 0, 0, 1}), 7412)}),
              nullptr);
    // Creation sets this pointer in the fixture's own property, which shows that the channel works
    // on that structure and not on a copy.
    ASSERT_NE(property_.anonWriterProperty, nullptr);
    EXPECT_EQ(property_.anonWriterProperty->readerObjectId, kReaderId);
    // Outside a push the property names no list, and a kind of -1 marks the broadcast locator as
    // unset.
    EXPECT_EQ(property_.anonWriterProperty->destinationList, nullptr);
    EXPECT_EQ(property_.anonWriterProperty->domainBroadcastLocator.kind, -1);
    EXPECT_EQ(channel_->parent.secureWriter, nullptr);
    // Both endpoints take their object ids from the property set up by the fixture.
    const auto *writer = static_cast<PRESLocalEndpointHead *>(writerEndpoint());
    EXPECT_EQ(writer->entity.guid.objectId, kWriterId);
    EXPECT_EQ(static_cast<PRESLocalEndpointHead *>(channel_->parent.nonSecureReader->endpoint)
                  ->entity.guid.objectId,
              kReaderId);
    withWriter([](PRESPsServiceWriterRW &rw) {
        EXPECT_EQ(rw.announcementPeriods[0].sec, 30);
        // The same durability and liveliness kinds are expected of a remote writer in the matching
        // test below.
        EXPECT_EQ(rw.durability.kind, 1u);
        EXPECT_EQ(rw.liveliness.kind, 2);
    });
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 1}, {kUdp, 1}}))
        << "two ports of one address";
}

TEST_F(AnnouncementChannel, MulticastConfigurationTakesMulticastAndOnlyOtherKindsOfUnicast) {
    ASSERT_NE(open(), nullptr);
    LogCapture log(PRESLog_setBitmaps);
    channel_->useMulticastDestinations = 1;
    const int before = pushes();
    ASSERT_EQ(assertRemote(), 1);
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 1}, {kShmem, 9}}));
    // Two new destinations travel in one push.
    EXPECT_EQ(pushes(), before + 1);
    EXPECT_TRUE(log.contains("peer host: 0x01020304,0x05060708,0x090A0B0C")) << log.all("\n");
    // The push is over: the property holds no list any more, the change
    // list is empty.
    EXPECT_EQ(property_.anonWriterProperty->destinationList, nullptr);
    EXPECT_EQ(property_.anonWriterProperty->changeList, nullptr);
    EXPECT_EQ(list_.changes.parent.size, 0);

    // The same remote again only counts references: nothing to push.
    ASSERT_EQ(assertRemote(), 1);
    // The count has not moved, so the list must report that nothing changed although the call
    // succeeded.
    EXPECT_EQ(pushes(), before + 1);

    // Two removals take both references; the second empties the list.
    ASSERT_EQ(removeRemote(), 1);
    ASSERT_EQ(removeRemote(), 1);
    EXPECT_TRUE(destinations().empty());
    EXPECT_EQ(pushes(), before + 2);
}

TEST_F(AnnouncementChannel, UnicastConfigurationTakesEveryUnicastLocatorAndNoMulticast) {
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(assertRemote(), 1);
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 7}, {kShmem, 9}}));
}

TEST_F(AnnouncementChannel, AFailingPushKeepsItsChangesForTheNextOne) {
    ASSERT_NE(open(), nullptr);
    LogCapture log(PRESLog_setBitmaps);
    // The list itself still accepts the destinations; it is the writer that turns the push down,
    // so the call fails after the list has changed.
    refusePushes(true);
    EXPECT_EQ(assertRemote(), 0);
    EXPECT_TRUE(log.contains("anonymous participant announcement writer property"))
        << log.all("\n");
    // One change for each unicast locator. They must survive the failure, or the writer would
    // never learn of these destinations.
    EXPECT_EQ(list_.changes.parent.size, 2);

    refusePushes(false);
    // Read after the failed attempt, so the difference covers the next push alone.
    const int before = pushes();
    // A call about something else carries the waiting changes along: one push delivers both
    // destinations and the broadcast locator, then the change list is emptied.
    ASSERT_EQ(PRESParticipantAnnouncementChannel_assertDomainBroadcastDestination(
                  channel_, &multicast_[0], worker_),
              1);
    EXPECT_EQ(pushes(), before + 1);
    EXPECT_EQ(list_.changes.parent.size, 0);
    EXPECT_EQ(property_.anonWriterProperty->domainBroadcastLocator.port, 7400u);
}

TEST_F(AnnouncementChannel, RemovalLeavesTheListAloneWhenUnknownPeersAreRefused) {
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(assertRemote(), 1);
    const int before = pushes();
    // Switched off only after the assertion, so there are destinations that could be removed. The
    // removal still reports success, but takes no reference and pushes nothing.
    property_.acceptUnknownPeers = 0;
    EXPECT_EQ(removeRemote(), 1);
    EXPECT_EQ(destinations().size(), 2u);
    EXPECT_EQ(pushes(), before);
}

TEST_F(AnnouncementChannel, DiscoveredParticipantsDisableAndReenableTheirInitialPeer) {
    // Same address and port as the remote's own UDP unicast locator, so the peer and the
    // discovered participant meet in one destination.
    MOXNetioLocator peer = netiotest::locator(kUdp, address({10, 0, 0, 7}), 7410);
    ASSERT_NE(open({peer}), nullptr);
    // Drops whatever creation recorded, so the two calls below start from an empty change list.
    MOXNetioDestinationList_resetChangeList(&list_);
    ASSERT_EQ(PRESParticipantAnnouncementChannel_disableRemoteParticipantDestinations(
                  channel_, &remote_, &peer, 1, worker_),
              1);
    ASSERT_EQ(PRESParticipantAnnouncementChannel_enableRemoteParticipantDestinations(
                  channel_, &remote_, &peer, 1, worker_),
              1);
    // The peer is back exactly once: enabling must neither lose it nor add a second entry.
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 7}}));
}

// A participant announcing only the other discovery plugin's writer is not
// matched: the warning and no remote writer; one announcing ours is.
TEST_F(AnnouncementChannel, AParticipantOfTheOtherDiscoveryPluginIsNotMatched) {
    ASSERT_NE(open(), nullptr);
    PRESParticipantParameter remote{};
    remote.protocolVersion = 0x0205;
    remote.vendorId = 0x0110;
    remote.leaseDuration = {10, 0};
    // Only the vendor mask is set; the standard mask stays 0 from the initialisation. For our
    // writer id this is the case that warns.
    remote.vendorBuiltinEndpointMask = 0x20000;
    {
        LogCapture log(PRESLog_setBitmaps);
        // Not matching is a normal outcome, so the call returns 1 and only the log tells the two
        // apart.
        EXPECT_EQ(PRESParticipantAnnouncementChannel_assertRemoteNonSecureWriter(channel_, &remote_,
                                                                                 &remote, worker_),
                  1);
        EXPECT_TRUE(log.contains("SPDP enabled but discovered a remote participant with SPDP2 "
                                 "enabled."))
            << log.all("\n");
        EXPECT_TRUE(log.contains("0x01020304,0x05060708,0x090A0B0C")) << log.all("\n");
    }
    // Who is asked to match what: the service reads a remote writer's whole
    // record (publication, session numbers and count).
    static std::vector<std::pair<MIGRtpsGuid, PRESPsRemoteWriterData>> asserted;
    // Static because the lambda below becomes a plain function pointer and can't capture. It would
    // keep entries if the test ran again in one process, hence the clear.
    asserted.clear();
    service_->parent.operations[PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT] =
        reinterpret_cast<PRESServiceOperation>(
            +[](PRESService *, int *, const MIGRtpsGuid *guid, const void *data, REDAWorker *) {
                // The record is copied, so its fields can be checked after the call. The pointers
                // inside are copied as they are, and sessionSns is only compared with null.
                asserted.emplace_back(*guid, *static_cast<const PRESPsRemoteWriterData *>(data));
                return 1;
            });
    EXPECT_TRUE(asserted.empty());
    // Now the standard bit is set and the vendor bit is gone, so the same remote qualifies.
    remote.builtinEndpointMask = 0x1;
    remote.vendorBuiltinEndpointMask = 0;
    ASSERT_EQ(PRESParticipantAnnouncementChannel_assertRemoteNonSecureWriter(channel_, &remote_,
                                                                             &remote, worker_),
              1);
    ASSERT_EQ(asserted.size(), 1u);
    // The guid asked for is the remote's prefix joined with our own writer id, because remote_
    // carries object id 0.
    EXPECT_EQ(asserted[0].first.objectId, kWriterId);
    EXPECT_EQ(asserted[0].first.hostId, remote_.hostId);
    const PRESPsPublicationParameter &p = asserted[0].second.parameter;
    EXPECT_EQ(p.reliabilityQosPolicy.kind, PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT);
    EXPECT_EQ(p.durabilityQosPolicy.kind, 1u);
    EXPECT_EQ(p.livelinessQosPolicy.kind, 2);
    // Taken from the lease duration the remote participant announced.
    EXPECT_EQ(p.livelinessQosPolicy.leaseDuration.sec, 10);
    EXPECT_EQ(p.unicastLocator.policy.count, 0);
    EXPECT_EQ(asserted[0].second.sessionSns, nullptr);
    EXPECT_LE(asserted[0].second.sessionCount, 1) << "one session";
}

// The table of the check itself, for both plugins' writers.
TEST_F(AnnouncementChannel, TheCheckOfTheRemoteWriterByPlugin) {
    ASSERT_NE(open(), nullptr);
    // Writer id 0x000100C2 needs bit 0x1 of the endpoint set, and 0x00010082 needs bit 0x20000 of
    // the vendor mask. The warning appears when only the other writer's bit is set. With neither
    // bit, or with an own id that is neither of the two, nothing is matched and nothing is logged.
    struct Case {
        uint32_t ownWriter;
        uint32_t endpointSet;
        uint32_t vendorMask;
        int assertIt;
        const char *warning;
    };
    const Case cases[] = {
        {0x000100C2, 0x1, 0, 1, nullptr},
        {0x000100C2, 0x0, 0x20000, 0,
         "SPDP enabled but discovered a remote participant with SPDP2 enabled."},
        {0x000100C2, 0x0, 0, 0, nullptr},
        {0x00010082, 0x0, 0x20000, 1, nullptr},
        {0x00010082, 0x1, 0, 0,
         "SPDP2 enabled but discovered a remote participant with SPDP enabled."},
        {0x00020002, 0x1, 0x20000, 0, nullptr},
    };
    for (const Case &c : cases) {
        // A new capture for each row, so a warning from one row can't satisfy or spoil the next.
        LogCapture log(PRESLog_setBitmaps);
        // The check reads the id from the property at the time of the call, so one channel serves
        // all rows.
        property_.parent.nonSecureWriterObjectId = c.ownWriter;
        // Neither valid answer, so a check that leaves it unwritten fails the comparison.
        int assertIt = -1;
        ASSERT_EQ(PRESParticipantAnnouncementChannel_checkRemoteNonSecureWriter(
                      channel_, &remote_, c.endpointSet, c.vendorMask, &assertIt),
                  1);
        EXPECT_EQ(assertIt, c.assertIt) << std::hex << c.ownWriter << " " << c.endpointSet;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning)) << log.all("\n");
        } else {
            EXPECT_FALSE(log.contains("enabled but discovered")) << log.all("\n");
        }
    }
    // The channel's writer was created with this id, so the property agrees with it again before
    // TearDown.
    property_.parent.nonSecureWriterObjectId = kWriterId;
}

TEST_F(AnnouncementChannel, TheDestinationsFollowAMovedHostName) {
    ASSERT_NE(open(), nullptr);
    LogCapture log(PRESLog_setBitmaps);
    MOXNetioLocator peer = netiotest::locator(kUdp, address({10, 0, 0, 1}), 7400);
    peer.hostName = const_cast<char *>("peer.one");
    int changed = 0;
    int newName = 0;
    // Goes straight into the list, past the channel, so the writer has not been told of it when
    // the count is read.
    ASSERT_EQ(
        MOXNetioDestinationList_assert(&list_, &changed, &newName, &peer, 1, 0, 0, 0, worker_), 1);
    const int before = pushes();
    ASSERT_EQ(update(peer, 2), 1);
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 2}}));
    EXPECT_EQ(pushes(), before + 1);
    EXPECT_TRUE(log.contains("hostname")) << log.all("\n");

    // The writer refusing the new list is reported.
    peer.address = address({10, 0, 0, 2});
    refusePushes(true);
    log.clear();
    // The list moves before the push is tried, so the call fails and yet the destination below is
    // already 10.0.0.3.
    EXPECT_EQ(update(peer, 3), 0);
    EXPECT_TRUE(log.contains("anonymous participant announcement writer property"))
        << log.all("\n");
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 3}}));
    refusePushes(false);

    // With no channel in the first entry the callback returns 0.
    PRESParticipantAnnouncementChannel *none[8] = {nullptr};
    const PAVO_Transport_Address_t moved = address({10, 0, 0, 4});
    EXPECT_EQ(
        PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, none, &peer, &moved, worker_),
        0);
}

// Resends need an enabled writer: a resend to every destination raises the
// pending count and posts its event once for one window; a targeted one
// meanwhile changes nothing; the event sends through the writer and counts
// down.
class AnnouncementResends : public AnnouncementChannel {
  protected:
    void SetUp() override {
        AnnouncementChannel::SetUp();
        int reason = 0;
        // The service is enabled before the channel's endpoints are created.
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        ASSERT_NE(open(), nullptr);
        // The writer is marked enabled by writing its state directly, since refusePushes(false)
        // stores state_ in it.
        state_ = 1;
        refusePushes(false);
        // The hook is a function pointer without captures, so it reaches the running test through
        // this static. It must be set before an event can fire.
        current_ = this;
        pavo::pres::psServiceStandInHooks().writerResend =
            [](PRESPsService *, PRESPsServiceWriterRW *, MOXNetioLocatorInlineList *, int32_t count,
               REDAWorker *) {
                // Records how many locators a send was aimed at, where 0 stands for every
                // destination. Returning 1 reports the send as done.
                current_->sent_.push_back(count);
                return 1;
            };
    }
    void TearDown() override {
        // The base TearDown also takes the hook away, since it restores the set saved before this
        // fixture changed it.
        current_ = nullptr;
        AnnouncementChannel::TearDown();
    }
    int pending() {
        int count = -1;
        EXPECT_EQ(PRESParticipantAnnouncementChannel_getParticipantAnnouncementResendCount(
                      channel_, &count, worker_),
                  1);
        return count;
    }
    // Time passes only here. The clock advances in steps of 10 ms with a fire call after each, so
    // an event that posts itself again can run several times in one call; 3000 makes 300 steps.
    void fireFor(int milliseconds) {
        auto *facade =
            reinterpret_cast<COMMENDPassiveFacade *>(PRESParticipant_getFacade(participant_));
        for (int i = 0; i < milliseconds; i += 10) {
            clock_.advanceMilliseconds(10);
            (void)COMMENDPassiveFacade_fireEvent(facade, worker_);
        }
    }
    std::vector<int> sent_;
    static inline AnnouncementResends *current_ = nullptr;
};

TEST_F(AnnouncementResends, ToEveryDestinationThenTargeted) {
    // No locators at all means every destination.
    ASSERT_EQ(PRESParticipantAnnouncementChannel_resend(channel_, nullptr, nullptr, 0, nullptr, 0,
                                                        2, worker_),
              1);
    EXPECT_EQ(pending(), 2);
    ASSERT_EQ(PRESParticipantAnnouncementChannel_resend(channel_, nullptr, nullptr, 0, nullptr, 0,
                                                        1, worker_),
              1);
    EXPECT_EQ(pending(), 2) << "the larger count stays";
    // A targeted request while that is pending does nothing.
    ASSERT_EQ(PRESParticipantAnnouncementChannel_resend(channel_, nullptr, multicast_.data(), 1,
                                                        unicast_.data(), 2, 2, worker_),
              1);
    // The second argument picks the list: 1 for multicast, 0 for unicast. Both stay empty because
    // the pending resend covers those locators anyway.
    EXPECT_EQ(PRESPsService_getResendEventLocatorListCount(service_, 1), 0);
    EXPECT_EQ(PRESPsService_getResendEventLocatorListCount(service_, 0), 0);
    fireFor(3000);
    EXPECT_EQ(sent_, (std::vector<int>{0, 0})) << "two resends to every destination";
    EXPECT_EQ(pending(), 0);

    // Now the targeted one goes to its locators, and they leave the lists
    // with its last send.
    ASSERT_EQ(PRESParticipantAnnouncementChannel_resend(channel_, nullptr, multicast_.data(), 1,
                                                        unicast_.data(), 2, 2, worker_),
              1);
    EXPECT_EQ(PRESPsService_getResendEventLocatorListCount(service_, 1), 1);
    EXPECT_EQ(PRESPsService_getResendEventLocatorListCount(service_, 0), 2);
    // Forgets the two sends to every destination, so the next check sees the targeted ones alone.
    sent_.clear();
    fireFor(3000);
    std::sort(sent_.begin(), sent_.end());
    // The multicast list holds one locator and the unicast list two, and each is sent twice.
    // Sorting removes the order between the two lists, which the test leaves open.
    EXPECT_EQ(sent_, (std::vector<int>{1, 1, 2, 2})) << "each list's locators twice";
    EXPECT_EQ(PRESPsService_getResendEventLocatorListCount(service_, 1), 0);
    EXPECT_EQ(PRESPsService_getResendEventLocatorListCount(service_, 0), 0);
}

TEST_F(AnnouncementResends, NothingForCountZeroAndAFailedSendEndsTheResend) {
    ASSERT_EQ(PRESParticipantAnnouncementChannel_resend(channel_, nullptr, nullptr, 0, nullptr, 0,
                                                        0, worker_),
              1);
    EXPECT_EQ(pending(), 0);
    // With no hook the send fails.
    pavo::pres::psServiceStandInHooks().writerResend = nullptr;
    ASSERT_EQ(PRESParticipantAnnouncementChannel_resend(channel_, nullptr, nullptr, 0, nullptr, 0,
                                                        3, worker_),
              1);
    LogCapture log(PRESLog_setBitmaps);
    fireFor(3000);
    EXPECT_EQ(log.count("FAILED TO SEND | resend"), 1) << log.all("\n");
    // One attempt took the count from 3 to 2. Had the event posted itself again, 3000 ms would
    // have logged more than one failure.
    EXPECT_EQ(pending(), 2) << "the failed send ended the event";
}

// A receive thread asserting and removing a remote, the DNS tracker moving a
// name and the event thread resending, all on one channel at once.
TEST_F(AnnouncementResends, ReceiveTrackerAndEventThreadsShareTheChannel) {
    // This destination belongs to no remote participant, so the removals in the first thread leave
    // it alone.
    MOXNetioLocator named = netiotest::locator(kUdp, address({10, 0, 0, 1}), 7400);
    named.hostName = const_cast<char *>("peer.moving");
    int changed = 0;
    int newName = 0;
    ASSERT_EQ(
        MOXNetioDestinationList_assert(&list_, &changed, &newName, &named, 1, 0, 0, 0, worker_), 1);
    // Each thread needs its own worker; they are made here, before any thread starts.
    REDAWorker *receive = env_.worker("receive");
    REDAWorker *tracker = env_.worker("dns");
    REDAWorker *event = env_.worker("event");
    constexpr int kRounds = 200;
    // Atomic because all three threads add to it; it is checked once they have ended.
    std::atomic<int> failures{0};
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Assertion and removal are paired, so no reference to the remote's destinations
            // remains after a round.
            if (assertRemote(receive) != 1 || removeRemote(receive) != 1) {
                ++failures;
            }
        }
    });
    std::thread b([&] {
        PRESParticipantAnnouncementChannel *holder[8] = {channel_};
        MOXNetioLocator current = named;
        for (int i = 0; i < kRounds; ++i) {
            const PAVO_Transport_Address_t moved =
                address({10, 0, 1, static_cast<unsigned char>(i % 2 + 1)});
            if (PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, holder, &current,
                                                                     &moved, tracker) != 1) {
                ++failures;
            }
            // Each move must start from the address the previous one set, or the destination would
            // not be found under the old locator.
            current.address = moved;
        }
    });
    std::thread c([&] {
        for (int i = 0; i < kRounds; ++i) {
            // This thread only requests resends. The clock stands still during the test, so none
            // is sent, and repeated requests for 1 keep the larger count: 200 calls still leave 1
            // pending.
            if (PRESParticipantAnnouncementChannel_resend(channel_, nullptr, nullptr, 0, nullptr, 0,
                                                          1, event) != 1) {
                ++failures;
            }
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pending(), 1);
    // Only the moved name's destination is left.
    EXPECT_EQ(destinations().size(), 1u);
    // An empty change list shows that whichever thread changed the list, its changes reached the
    // writer.
    EXPECT_EQ(list_.changes.parent.size, 0);
}

} // namespace
