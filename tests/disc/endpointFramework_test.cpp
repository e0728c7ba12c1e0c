// The endpoint discovery framework: one record per remote endpoint with the
// plugins asserting it, the participant told on the first assertion, the
// last unregistration and any removal, and the cookie-wide walks.
#include "disc/disc_builtinEndpoint.h"
#include "pluginManagerFixture.h"
#include "pres/pres_psRemoteEndpoint.h"

namespace disctest {
namespace {

using pavo::test::LogCapture;

// Fixture with one open manager, two endpoint plugins and one known remote participant. Plugin a_
// sits in slot 0 and b_ in slot 1, the indexes the tests use in assertedByPlugin. A test asserts
// through the helpers below, then checks both the manager's records and the calls counted at
// service_, because a return value of 1 alone does not prove that anything was recorded.
class EndpointFramework : public PluginManagerFixture {
  protected:
    // The order matters: plugins need an open manager, and the handles are read only once addEdp
    // has succeeded. Without knowRemote, assertions for remote_ would still return 1 but leave no
    // record, as the stranger case below shows.
    void SetUp() override {
        PluginManagerFixture::SetUp();
        ASSERT_NE(openManager(), nullptr);
        ASSERT_NE(addEdp(plugins_[0]), nullptr);
        ASSERT_NE(addEdp(plugins_[1]), nullptr);
        a_ = plugins_[0].edpHandle;
        b_ = plugins_[1].edpHandle;
        knowRemote(remote_);
    }
    // Only the three prefix words are taken from the second argument and its object id is dropped,
    // so any guid of the participant will do, even that of one of its endpoints.
    MIGRtpsGuid endpoint(uint32_t objectId, const MIGRtpsGuid &participant) const {
        return MIGRtpsGuid{participant.hostId, participant.appId, participant.instanceId, objectId};
    }
    // The participant guid is derived from the endpoint's own prefix, so a test chooses the
    // participant simply by choosing guid. The plugin's result is passed back unchanged.
    int assertWriter(DISCEndpointDiscoveryPlugin *plugin, const MIGRtpsGuid &guid,
                     const DISCCookieHandle *cookie = nullptr, int *reason = nullptr) {
        DISCBuiltinTopicPublicationData data{};
        data.participantGuid = endpoint(DISC_PARTICIPANT_OBJECT_ID, guid);
        data.guid = guid;
        data.parameter = &publication_;
        return DISCEndpointDiscoveryPlugin_assertRemoteWriter(plugin, reason, &data, &info_, cookie,
                                                              worker_);
    }
    int assertReader(DISCEndpointDiscoveryPlugin *plugin, const MIGRtpsGuid &guid) {
        DISCBuiltinTopicSubscriptionData data{};
        data.participantGuid = endpoint(DISC_PARTICIPANT_OBJECT_ID, guid);
        data.guid = guid;
        data.parameter = &subscription_;
        return DISCEndpointDiscoveryPlugin_assertRemoteReader(plugin, nullptr, &data, &info_,
                                                              nullptr, worker_);
    }
    int writers() {
        return records(manager_->writerCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS);
    }

    DISCEndpointDiscoveryPlugin *a_ = nullptr;
    DISCEndpointDiscoveryPlugin *b_ = nullptr;
    // Members rather than locals of the helpers, so that a test can change a parameter between two
    // assertions, as the epoch test does.
    PRESPsPublicationParameter publication_{};
    PRESPsSubscriptionParameter subscription_{};
    DISCDiscoverySampleInfo info_{};
    // This initializer may use remote_ because base class members are initialized before those of
    // the derived class.
    MIGRtpsGuid writer_ = endpoint(0x00000102, remote_);
};

TEST_F(EndpointFramework, TwoPluginsShareOneRecordAndTheLastUnregisters) {
    ASSERT_EQ(assertWriter(a_, writer_), 1);
    ASSERT_EQ(assertWriter(b_, writer_), 1);
    DISCRemoteEndpointRW rw{};
    ASSERT_TRUE(readEndpoint(DISC_ENTITY_KIND_WRITER, writer_, &rw));
    EXPECT_EQ(rw.assertingPluginCount, 2u);
    EXPECT_EQ(rw.assertedByPlugin[0], 1u);
    EXPECT_EQ(rw.assertedByPlugin[1], 1u);
    // The second assertion reaches the service too, although the record already exists.
    // Unregistration differs: there only the last plugin's call is passed on.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT), 2);

    EXPECT_EQ(
        DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(a_, nullptr, &writer_, nullptr, worker_),
        1);
    ASSERT_TRUE(readEndpoint(DISC_ENTITY_KIND_WRITER, writer_, &rw));
    EXPECT_EQ(rw.assertingPluginCount, 1u);
    // The plugin count went from 2 to 1, so b_ still holds the record and the service hears
    // nothing yet.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT), 0);
    LogCapture log(DISCLog_setBitmaps);
    // Again from a plugin that no longer asserts it: a warning, nothing else.
    EXPECT_EQ(
        DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(a_, nullptr, &writer_, nullptr, worker_),
        1);
    EXPECT_TRUE(log.contains("remote endpoint not previously asserted by plugin: "));
    EXPECT_EQ(
        DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(b_, nullptr, &writer_, nullptr, worker_),
        1);
    // The counter is cumulative, so 1 also shows that the repeated call from a_ added nothing.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT), 1);
    EXPECT_FALSE(readEndpoint(DISC_ENTITY_KIND_WRITER, writer_, &rw));
    EXPECT_TRUE(log.contains("remote entity unregistered: "));
}

// Unlike unregistration, removal does not wait for the count to reach zero: b_ still asserts the
// writer when a_ removes it.
TEST_F(EndpointFramework, ARemovalByOnePluginRemovesForAll) {
    ASSERT_EQ(assertWriter(a_, writer_), 1);
    ASSERT_EQ(assertWriter(b_, writer_), 1);
    EXPECT_EQ(
        DISCEndpointDiscoveryPlugin_removeRemoteWriter(a_, nullptr, &writer_, nullptr, worker_), 1);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT), 1);
    EXPECT_EQ(writers(), 0);
    // Removing what is gone succeeds.
    EXPECT_EQ(
        DISCEndpointDiscoveryPlugin_removeRemoteWriter(b_, nullptr, &writer_, nullptr, worker_), 1);
    // Still 1: with no record left, the second removal returns success without calling the
    // service.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT), 1);
}

// Four ways to record nothing, with different results: an unknown participant and an ignored
// endpoint return 1, while an object id of the wrong kind and an endpoint of our own participant
// return 0.
TEST_F(EndpointFramework, RefusedAndIgnoredAssertionsRecordNothing) {
    LogCapture log(DISCLog_setBitmaps);
    // The object id is a valid writer's, so only the unknown prefix can stop this assertion.
    const MIGRtpsGuid stranger{0x77, 0x88, 0x99, 0x00000102};
    EXPECT_EQ(assertWriter(a_, stranger), 1);
    EXPECT_TRUE(log.contains("remote participant of remote endpoint not previously asserted: "));
    // The low byte of an RTPS object id is the entity kind: 0x02 is a keyed writer and 0x07 a
    // keyed reader, so 0x107 cannot be asserted as a writer.
    const MIGRtpsGuid reader = endpoint(0x00000107, remote_);
    EXPECT_EQ(assertWriter(a_, reader), 0);
    EXPECT_TRUE(log.contains("RTPS objectId 107 does not correspond to a writer."));
    int reason = 0;
    EXPECT_EQ(assertWriter(a_, endpoint(0x00000102, guid_), nullptr, &reason), 0);
    EXPECT_EQ(reason, DISC_FAIL_REASON_OWN_ENTITY);
    // The service refuses by returning 0 and gives its reason through the first argument. The
    // plugin turns this particular reason into success.
    service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
                        [](const pavo::test::ServiceCall &call) -> intptr_t {
                            *reinterpret_cast<int *>(call.args[0]) = PRES_RETURN_IGNORED;
                            return 0;
                        });
    EXPECT_EQ(assertWriter(a_, writer_), 1);
    EXPECT_TRUE(log.contains("remote entity ignored by user: "));
    EXPECT_EQ(writers(), 0);
    // One call in all: the three earlier assertions were stopped before they reached the service.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT), 1);
}

TEST_F(EndpointFramework, ABuiltinRemoteEndpointIsRecorded) {
    // The top two bits of the kind byte mark a builtin entity: 0xC2 is 0xC0 plus the keyed writer
    // kind 0x02.
    const MIGRtpsGuid builtin = endpoint(0x000003C2, remote_);
    EXPECT_EQ(assertWriter(a_, builtin), 1);
    DISCRemoteEndpointRW rw{};
    EXPECT_TRUE(readEndpoint(DISC_ENTITY_KIND_WRITER, builtin, &rw));
    const MIGRtpsGuid reader = endpoint(0x00000207, remote_);
    EXPECT_EQ(assertReader(a_, reader), 1);
    EXPECT_TRUE(readEndpoint(DISC_ENTITY_KIND_READER, reader, &rw));
    EXPECT_GT(rw.assertSequence, 0u);
}

// The service gets the reader's property change epoch beside its
// subscription: the topic queries of the reader are dispatched against it.
TEST_F(EndpointFramework, TheReadersPropertyChangeEpochReachesTheService) {
    std::vector<uint64_t> handed;
    service_.setHandler(
        PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
        [&](const pavo::test::ServiceCall &call) -> intptr_t {
            // The cast holds only because this test asserts readers alone; writer assertions
            // arrive at the same slot with other data.
            const auto *d = reinterpret_cast<const PRESPsRemoteReaderData *>(call.args[2]);
            EXPECT_EQ(d->parameter._propertyChangeEpoch, subscription_._propertyChangeEpoch);
            handed.push_back(d->announcedWord64);
            return 1;
        });
    const struct {
        uint32_t objectId;
        // Zero must be handed over like any other value, and 12345678901 does not fit in 32 bits:
        // cut to its low half it would arrive as 3755744309. Each case has its own object id and
        // so makes a new record.
        int64_t epoch;
    } cases[] = {{0x00000107, 0}, {0x00000207, 3}, {0x00000307, 12345678901LL}};
    for (const auto &c : cases) {
        subscription_._propertyChangeEpoch = c.epoch;
        ASSERT_EQ(assertReader(a_, endpoint(c.objectId, remote_)), 1);
    }
    EXPECT_EQ(handed, (std::vector<uint64_t>{0, 3, 12345678901ULL}));
}

TEST_F(EndpointFramework, ACookieWalkDropsNodesOfEndpointsAlreadyGone) {
    const unsigned char value[DISC_COOKIE_VALUE_SIZE] = {9};
    DISCCookieHandle cookie{};
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertCookie(a_, nullptr, &cookie, value, worker_), 1);
    const MIGRtpsGuid second = endpoint(0x00000202, remote_);
    ASSERT_EQ(assertWriter(a_, writer_, &cookie), 1);
    ASSERT_EQ(assertWriter(a_, second, &cookie), 1);
    // Asserted by b_ without the cookie, so this record outlives the walk made for a_.
    ASSERT_EQ(assertWriter(b_, second), 1);
    // The record of writer_ goes here, but its node stays in the cookie's list until the walk
    // meets it.
    EXPECT_EQ(
        DISCEndpointDiscoveryPlugin_removeRemoteWriter(b_, nullptr, &writer_, nullptr, worker_), 1);
    LogCapture log(DISCLog_setBitmaps);
    EXPECT_EQ(DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(a_, nullptr, &cookie,
                                                                          nullptr, worker_),
              1);
    // The message counts list nodes, not live records: 2 includes the node of writer_, which is
    // already gone.
    EXPECT_TRUE(log.contains("plugin unregistering 2 remote entities by cookie"));
    DISCRemoteEndpointRW rw{};
    ASSERT_TRUE(readEndpoint(DISC_ENTITY_KIND_WRITER, second, &rw)); // b still asserts it
    EXPECT_EQ(rw.assertingPluginCount, 1u);
    EXPECT_EQ(rw.assertedByPlugin[0], 0u);
    // The list is empty now: a second walk finds nothing.
    log.clear();
    // A removal this time, because the record of second still exists: a node left in the list
    // would make this walk find it and log a count.
    EXPECT_EQ(DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(a_, nullptr, &cookie, nullptr,
                                                                      worker_),
              1);
    EXPECT_FALSE(log.contains("remote entities by cookie"));
    // Only the owner is changed. A cookie held by another plugin fails with 0, whereas an empty
    // list succeeds with 1.
    DISCCookieHandle foreign = cookie;
    foreign._plugin = &b_->base;
    EXPECT_EQ(DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(a_, nullptr, &foreign,
                                                                      nullptr, worker_),
              0);
    EXPECT_TRUE(log.contains("bad parameter cookieHandle->_plugin"));
}

TEST_F(EndpointFramework, UnregisteringAParticipantsEndpointsStaysWithinItsPrefix) {
    // The neighbour differs only in the last prefix word, so a walk that compared just host and
    // application would take its writer too.
    const MIGRtpsGuid neighbour{remote_.hostId, remote_.appId, remote_.instanceId + 1,
                                DISC_PARTICIPANT_OBJECT_ID};
    knowRemote(neighbour);
    for (uint32_t id : {0x00000102u, 0x00000202u, 0x00000302u}) {
        ASSERT_EQ(assertWriter(a_, endpoint(id, remote_)), 1);
    }
    ASSERT_EQ(assertWriter(a_, endpoint(0x00000102, neighbour)), 1);
    EXPECT_EQ(DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
                  a_, nullptr, DISC_ENTITY_KIND_WRITER, &remote_, nullptr, worker_),
              1);
    // Four records less three. Since a_ was the sole plugin asserting them, each of the three was
    // a last unregistration and reached the service.
    EXPECT_EQ(writers(), 1);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT), 3);
}

} // namespace
} // namespace disctest

namespace disctest {
namespace {

// Records, cookies and their nodes all go with the manager.
TEST_F(PluginManagerFixture, DeleteLeavesNothingOnTheHeap) {
    knowRemote(remote_);
    // A first manager's life grows the database's shared pools to their size.
    ASSERT_NE(openManager(), nullptr);
    closeManager();
    growListNodePools();
    // The baseline is taken after the warm-up, since memory the pools keep after a close would
    // otherwise count as a leak. The block id below serves only to list the surviving blocks if
    // the check fails.
    const int64_t before = prestest::liveBlocks();
    const int64_t firstId = pavo::test::nextBlockId();
    ASSERT_NE(openManager(), nullptr);
    ASSERT_NE(addEdp(plugins_[0]), nullptr);
    ASSERT_NE(addPdp(plugins_[1]), nullptr);
    const unsigned char value[DISC_COOKIE_VALUE_SIZE] = {5};
    DISCCookieHandle cookie{}, participantCookie{};
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertCookie(plugins_[0].edpHandle, nullptr, &cookie,
                                                       value, worker_),
              1);
    ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(plugins_[1].pdpHandle, nullptr,
                                                          &participantCookie, value, worker_),
              1);
    PRESPsPublicationParameter publication{};
    DISCDiscoverySampleInfo info{};
    for (uint32_t id : {0x102u, 0x202u}) {
        const MIGRtpsGuid guid{remote_.hostId, remote_.appId, remote_.instanceId, id};
        DISCBuiltinTopicPublicationData data{remote_, guid, &publication};
        ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertRemoteWriter(plugins_[0].edpHandle, nullptr,
                                                                 &data, &info, &cookie, worker_),
                  1);
    }
    putRemote(remote_, {0});
    // Nothing was unregistered or removed first: both writers, their cookie nodes and the two
    // cookies are still held, so the close itself has to free them.
    closeManager();
    EXPECT_EQ(prestest::liveBlocks(), before) << pavo::test::blocksSince(firstId);
}

} // namespace
} // namespace disctest
