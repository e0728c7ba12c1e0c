// The participant discovery framework's assertions into a real participant:
// the announcements refused before anything is recorded, the domain rules,
// repeats that change nothing, configuration without bootstrap, two
// plugins on one participant, a participant without a matching partition,
// and a record the participant layer dropped by itself.
#include <functional>
#include <string>
#include <vector>

#include "disc/disc_builtinEndpoint.h"

#include "pluginManagerFixture.h"
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_qosTable.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace disctest {
namespace {

using pavo::test::LogCapture;

// Takes the address as a number with its first octet on top and writes it to bytes 12 to 15, the
// place of an IPv4 address in the 16-byte field. For 0x0A000042 the shifts 24, 16, 8 and 0 give
// 10, 0, 0, 66. The twelve bytes before stay zero from the initialization of the locator.
MOXNetioLocator udpLocator(uint32_t address, uint32_t port) {
    MOXNetioLocator locator{};
    locator.kind = 1;
    for (int i = 0; i < 4; ++i) {
        locator.address.network_ordered_value[12 + i] =
            static_cast<uint8_t>(address >> (24 - 8 * i));
    }
    locator.port = port;
    return locator;
}

// A remote participant's announcement over buffers of its own.
struct Announcement {
    // The parameter points into the two buffers below, so it is usable only as long as this object
    // lives.
    PRESParticipantParameter p{};
    char name[256] = "remote";
    char partitions[256] = {};
    MIGRtpsGuid guid{};

    explicit Announcement(uint32_t host) {
        // The three prefix words follow from the host, so tests with different hosts have
        // different participants. 0x1C1 is the participant object id; the refusal test changes it
        // to 0x1C2 to break that rule.
        guid = MIGRtpsGuid{host, host + 1, host + 2, 0x1C1};
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.leaseDuration = {10, 0};
        p.productVersion = {7, 3, 1, 0};
        p.domainId = 0;
        p.builtinEndpointMask = 0x3F;
        p.metatrafficUnicastLocator.count = 1;
        p.metatrafficUnicastLocator.locators[0] = udpLocator(0x0A000000 | host, 7410);
        p.defaultUnicastLocator.count = 1;
        p.defaultUnicastLocator.locators[0] = udpLocator(0x0A000000 | host, 7411);
        p.participantName.name = name;
        // Capacity, length, buffer. Length 0 means no partition is announced until setPartitions()
        // is called.
        p.partitionQosPolicy = {sizeof(partitions), 0, partitions};
    }
    // A copy would keep pointing at the name and partition buffers of the object it was copied
    // from.
    Announcement(const Announcement &) = delete;
    void setPartitions(const char *text) {
        // At most 255 characters are copied and the last byte is never written, so the text stays
        // terminated. A shorter text after a longer one leaves no remains, as strncpy fills the
        // rest with zeros.
        std::strncpy(partitions, text, sizeof(partitions) - 1);
        // The length leaves out the terminator: "P1,P2" gives 5.
        p.partitionQosPolicy.length = static_cast<uint32_t>(std::strlen(partitions));
    }
    // Callers read the prefix as consecutive words from here, so hostId, appId and instanceId must
    // stay next to each other at the start of the GUID.
    const uint32_t *prefix() const { return &guid.hostId; }
};

// Runs the discovery plugins of a manager against the fixture's participant. A test sets the local
// partition and the manager properties first, then calls open(), then asserts announcements
// through full() or bootstrap() and compares the manager's records, the cookies and the call
// counts of the scripted plugins.
class ParticipantAssert : public PluginManagerFixture {
  protected:
    // As many characters as the partition buffer of an Announcement has bytes.
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }
    void SetUp() override {
        PluginManagerFixture::SetUp();
        // The hooks are shared beyond this fixture, so they are saved here, emptied for the test
        // and put back in TearDown(). Without that, one test's hooks would act in the next.
        saved_ = pavo::pres::participantChannelAssertHooks();
        pavo::pres::participantChannelAssertHooks() = {};
    }
    void TearDown() override {
        pavo::pres::participantChannelAssertHooks() = saved_;
        PluginManagerFixture::TearDown();
    }
    // Adds participant discovery plugins in slots 0 and up and one endpoint discovery plugin in
    // slot 8. At most two of the former fit, as cookies_ has two entries. The assertions inside
    // only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
    // well.
    void open(int pdps = 1, int endpointDiscoveryForAll = 1) {
        // Must be set before openManager(), as must the domain id and tag that some tests put into
        // managerProperty_.
        managerProperty_.endpointDiscoveryEnabledForAll = endpointDiscoveryForAll;
        ASSERT_NE(openManager(), nullptr);
        for (int i = 0; i < pdps; ++i) {
            ASSERT_NE(addPdp(plugins_[i]), nullptr);
            // The first byte is the plugin's index and the rest are zero, so the two plugins have
            // different cookie values and their entities can be counted apart.
            const unsigned char value[DISC_COOKIE_VALUE_SIZE] = {static_cast<unsigned char>(i)};
            ASSERT_EQ(DISCParticipantDiscoveryPlugin_assertCookie(plugins_[i].pdpHandle, nullptr,
                                                                  &cookies_[i], value, worker_),
                      1);
        }
        ASSERT_NE(addEdp(edp()), nullptr);
        // Counts changes of a known participant in calls[6], for plugin 0 only. The function has
        // no captures, since it is stored as a plain callback, and finds its plugin through the
        // listener.
        plugins_[0].pdp.onAfterRemoteParticipantChanged =
            [](DISCPdpListener *l, DISCPdpHandle *, const DISCBuiltinTopicParticipantData *,
               const DISCBuiltinTopicParticipantData *, void *, void *,
               REDAWorker *) { ScriptedPlugin::of(l)->calls[6]++; };
    }
    ScriptedPlugin &edp() { return plugins_[8]; }
    // The result refers to the announcement's parameter and does not copy it: later edits of a.p
    // show through it, while the GUID is the one from the time of the call.
    DISCBuiltinTopicParticipantData data(Announcement &a) {
        DISCBuiltinTopicParticipantData d{};
        d.guid = a.guid;
        d.parameter = &a.p;
        return d;
    }
    // Asserts bootstrap and configuration in one call, under the cookie of the plugin given. The
    // first info word, 2, is looked up again in the record by NewThenRepeated.
    int full(Announcement &a, int plugin = 0, int *existed = nullptr, int *rejected = nullptr) {
        DISCBuiltinTopicParticipantData d = data(a);
        const int32_t info[DISC_REMOTE_PARTICIPANT_INFO_SIZE / 4] = {2, 1, 0};
        return DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
            plugins_[plugin].pdpHandle, existed, rejected, &d, nullptr, &cookies_[plugin], info,
            worker_);
    }
    // Asserts the bootstrap part alone, from plugin 0. The kept flag is dropped here;
    // LifeCycleWalk calls the plugin function directly because it has to hand that flag on to the
    // configuration.
    int bootstrap(Announcement &a, int *failReason, int *existed = nullptr) {
        DISCBuiltinTopicParticipantData d = data(a);
        int kept = 0;
        return DISCParticipantDiscoveryPlugin_assertRemoteParticipantBootstrap(
            plugins_[0].pdpHandle, failReason, existed, &kept, &d, &cookies_[0], nullptr, nullptr,
            worker_);
    }
    int participantRecords() {
        return records(manager_->participantCursor,
                       DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS);
    }
    int cookieCount(int plugin) {
        return DISCPluginManager_getAssertedCookieEntityCount(
            manager_, nullptr, &plugins_[plugin].pdpHandle->base, &cookies_[plugin], worker_);
    }
    // The text is taken by value because the sequence needs a writable buffer. The capacity counts
    // the terminator and the length does not: "P1" gives 3 and 2.
    void localPartition(std::string text) {
        PRESSequenceString local{static_cast<int32_t>(text.size() + 1),
                                 static_cast<uint32_t>(text.size()), text.data()};
        ASSERT_EQ(PRESQosTable_copyPartitionFromProperty(participant_, &participant_->partitionWR,
                                                         &local, worker_),
                  1);
    }
    // Asks the participant layer itself, not the manager's table. The return value is not used,
    // because a participant may be known with an incomplete configuration; only the reason "not
    // found" means it is unknown.
    bool knownToParticipant(const Announcement &a) {
        int reason = 0;
        (void)PRESParticipant_isRemoteParticipantConfigComplete(participant_, &reason, a.prefix(),
                                                                worker_);
        return reason != PRES_RETURN_NOT_FOUND;
    }

    pavo::pres::ParticipantChannelAssertHooks saved_{};
    DISCCookieHandle cookies_[2]{};
};

// The local prefix, another object id and a zero prefix are refused with
// their line, PRES_RETURN_ERROR and no trace.
TEST_F(ParticipantAssert, RefusalsLeaveNoTrace) {
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        MIGRtpsGuid guid;
        const char *line;
    };
    // Each row breaks one rule and keeps the others: the last has the right object id with a zero
    // prefix, the second a usable prefix with the wrong object id. So the expected line shows
    // which check refused it.
    const Case cases[] = {
        {{guid_.hostId, guid_.appId, guid_.instanceId, 0x1C1},
         "Ignoring participant announcement from self"},
        {{0x0A, 0x0B, 0x0C, 0x1C2}, "Ignoring GUID with a non-participant object ID"},
        {{0, 0, 0, 0x1C1}, "Ignoring GUID with an unknown GUID prefix"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Announcement a(0x40);
        a.guid = c.guid;
        // A new capture for each row, so the count of 1 below belongs to this row alone.
        LogCapture log(DISCLog_setBitmaps);
        int reason = 0;
        EXPECT_EQ(bootstrap(a, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count(c.line), 1) << log.all("\n");
        EXPECT_EQ(participantRecords(), 0);
        EXPECT_EQ(cookieCount(0), 0);
        // The count runs on through all rows, so 0 here also covers the rows before.
        EXPECT_EQ(plugins_[0].calls[3], 0);
    }
}

// Domain -1 with the local tag is taken; another domain or tag is ignored
// and takes the record of a participant that had been accepted with it.
TEST_F(ParticipantAssert, DomainAndTag) {
    // Set before open(), which creates the manager from these properties.
    managerProperty_.domainId = 7;
    managerProperty_.domainTag = "tag";
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        int32_t domainId;
        const char *tag;
        int accepted;
    };
    for (const Case &c :
         {Case{-1, "tag", 1}, Case{8, "tag", 0}, Case{7, "other", 0}, Case{7, nullptr, 0}}) {
        SCOPED_TRACE(c.domainId);
        Announcement a(0x41);
        a.p.domainId = 7;
        a.p.domainTag = "tag";
        // Accepted with the matching domain and tag first, so that a refusal below has a record to
        // take away.
        ASSERT_EQ(full(a), 1);
        ASSERT_EQ(participantRecords(), 1);
        a.p.domainId = c.domainId;
        a.p.domainTag = c.tag;
        int reason = 0;
        EXPECT_EQ(bootstrap(a, &reason), c.accepted);
        EXPECT_EQ(reason, c.accepted ? PRES_RETURN_OK : PRES_RETURN_IGNORED);
        // The accepted flag doubles as the expected number of records and of cookie entities: 1
        // when the participant stays, 0 when it was ignored.
        EXPECT_EQ(participantRecords(), c.accepted);
        EXPECT_EQ(cookieCount(0), c.accepted);
        // Clean up for the next row.
        (void)DISCParticipantDiscoveryPlugin_removeRemoteParticipant(plugins_[0].pdpHandle, nullptr,
                                                                     &a.guid, nullptr, worker_);
        // Every row uses the same GUID, so the participant layer must forget it too. Both removal
        // results are dropped, since after a refused row there may be nothing left to remove.
        const uint32_t *prefix = a.prefix();
        int r = 0;
        (void)PRESParticipant_removeRemoteParticipant(participant_, &r, prefix, worker_);
    }
}

// A new participant tells the PDP plugins once and records itself in the
// cookie; a repeated announcement of a configured participant without the
// full-data vendor bit does nothing more; configuration reaches the
// endpoint discovery plugin once.
TEST_F(ParticipantAssert, NewThenRepeated) {
    ASSERT_NO_FATAL_FAILURE(open());
    Announcement a(0x42);
    // Starting at -1 tells a 0 that was written from a flag that was never touched.
    int existed = -1;
    int rejected = -1;
    ASSERT_EQ(full(a, 0, &existed, &rejected), 1);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(plugins_[0].calls[3], 1);
    EXPECT_EQ(edp().calls[4], 1);
    EXPECT_EQ(cookieCount(0), 1);
    DISCRemoteParticipantRW rw{};
    ASSERT_TRUE(readRemote(a.guid, &rw));
    EXPECT_EQ(rw.configured, 1);
    EXPECT_EQ(rw.assertingPluginCount, 1);
    EXPECT_EQ(rw.remoteParticipantInfo[0], 2);

    int reason = 0;
    EXPECT_EQ(bootstrap(a, &reason, &existed), 1);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(plugins_[0].calls[3], 1);
    EXPECT_EQ(plugins_[0].calls[6], 0);
    ASSERT_EQ(full(a, 0, &existed), 1);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(plugins_[0].calls[3], 1);
    EXPECT_EQ(edp().calls[4], 1);
    EXPECT_EQ(cookieCount(0), 1);
    // Each repeat counts on the record, past the top of the count's range.
    {
        // The block ends the cursor's life before the next assertion works on the same record.
        pavo::disc::Cursor cursor =
            pavo::disc::openCursor(manager_->participantCursor, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
        ASSERT_TRUE(cursor.gotoKey(&a.guid));
        auto *record = cursor.modify<DISCRemoteParticipantRW>();
        ASSERT_NE(record, nullptr);
        // The next repeat adds one to 2147483647, and the count must wrap to -2147483648 instead
        // of stopping or failing.
        record->assertSequence = INT32_MAX;
    }
    ASSERT_EQ(full(a, 0, &existed), 1);
    ASSERT_TRUE(readRemote(a.guid, &rw));
    EXPECT_EQ(rw.assertSequence, INT32_MIN);

    // The full-data bit makes the repeat a possible change, here none.
    a.p.vendorBuiltinEndpointMask = 0x40;
    ASSERT_EQ(full(a, 0, &existed), 1);
    EXPECT_EQ(plugins_[0].calls[6], 0);
    a.p.metatrafficMulticastLocator.count = 1;
    a.p.metatrafficMulticastLocator.locators[0] = udpLocator(0xEFFF0001, 7400);
    ASSERT_EQ(full(a, 0, &existed), 1);
    EXPECT_EQ(plugins_[0].calls[6], 2) << "both parts see the new metatraffic multicast locators";
}

// Without endpoint discovery for all, the record keeps a copy of the data,
// from which resumption starts endpoint discovery later.
TEST_F(ParticipantAssert, RecordCopyServesResumption) {
    // The local "P1" is one of the two names announced below, which is enough for a match. Without
    // it the participant would be rejected and there would be no record to look at.
    ASSERT_NO_FATAL_FAILURE(localPartition("P1"));
    ASSERT_NO_FATAL_FAILURE(open(1, 0));
    Announcement a(0x47);
    a.setPartitions("P1,P2");
    char user[] = "user data";
    // Capacity 10 with the terminator, length 9 without it.
    a.p.userDataQosPolicy = {sizeof(user), sizeof(user) - 1,
                             reinterpret_cast<unsigned char *>(user)};
    ASSERT_EQ(full(a), 1);
    EXPECT_EQ(edp().calls[4], 0);
    {
        pavo::disc::Cursor cursor =
            pavo::disc::openCursor(manager_->participantCursor, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
        ASSERT_TRUE(cursor.gotoKey(&a.guid));
        auto *rw = cursor.modify<DISCRemoteParticipantRW>();
        ASSERT_NE(rw, nullptr);
        ASSERT_NE(rw->participantData.parameter, nullptr);
        // Refers to memory held by the record, so it is read only while the cursor is open.
        const PRESParticipantParameter &copy = *rw->participantData.parameter;
        EXPECT_EQ(copy.vendorId, 0x0101);
        EXPECT_EQ(copy.leaseDuration.sec, 10);
        EXPECT_EQ(std::string(copy.partitionQosPolicy.buffer, copy.partitionQosPolicy.length),
                  "P1,P2");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(copy.userDataQosPolicy.buffer),
                              copy.userDataQosPolicy.length),
                  "user data");
        EXPECT_STREQ(copy.participantName.name, "remote");
    }
    // A larger announcement replaces the copy.
    a.setPartitions("P1,a much longer partition list than before");
    // The list grows from 5 to 43 characters, so the earlier copy's size no longer fits. It keeps
    // "P1" so that it still matches the local partition.
    ASSERT_EQ(full(a), 1);
    // Only the GUID is passed, so the data given to the endpoint discovery plugin has to come from
    // the record.
    ASSERT_EQ(DISCPluginManager_resumeEndpointDiscovery(manager_, &a.guid, worker_), 1);
    EXPECT_EQ(edp().calls[4], 1);
}

// Configuration is refused when the manager has no record from a bootstrap, even though the
// participant layer already knows the participant. The refusal logs one line and creates no
// record.
TEST_F(ParticipantAssert, ConfigurationWithoutBootstrap) {
    ASSERT_NO_FATAL_FAILURE(open());
    Announcement a(0x43);
    // Known to the participant, not to the manager.
    int reason = 0;
    int pending = 0;
    // Goes straight to the participant layer, past the plugins, which is what leaves the two
    // layers in disagreement.
    ASSERT_EQ(PRESParticipant_assertBootstrappedRemoteParticipant(participant_, &reason, nullptr,
                                                                  nullptr, &pending, &a.p, nullptr,
                                                                  nullptr, &a.guid, worker_),
              1);
    // Starts after the preparation, so only lines of the configuration call are counted.
    LogCapture log(DISCLog_setBitmaps);
    DISCBuiltinTopicParticipantData d = data(a);
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_assertRemoteParticipantConfig(
                  plugins_[0].pdpHandle, &reason, nullptr, &d, nullptr, &cookies_[0], 0, worker_),
              0);
    EXPECT_EQ(log.count("remote participant not previously asserted by plugin"), 1);
    EXPECT_EQ(participantRecords(), 0);
}

// Two plugins on one participant: one record asserted by both; the first
// unregistration keeps it (fully unregistered 0), the second removes it.
TEST_F(ParticipantAssert, TwoPluginsOneParticipant) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    Announcement a(0x44);
    ASSERT_EQ(full(a, 0), 1);
    int existed = 0;
    ASSERT_EQ(full(a, 1, &existed), 1);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(plugins_[1].calls[3], 2) << "each plugin's first assertion tells every plugin";
    DISCRemoteParticipantRW rw{};
    ASSERT_TRUE(readRemote(a.guid, &rw));
    EXPECT_EQ(rw.assertingPluginCount, 2);
    EXPECT_EQ(cookieCount(0), 1);
    EXPECT_EQ(cookieCount(1), 1);
    int fullyFlags[2] = {-1, -1};
    // The callback below cannot capture, so it reaches the local flags through this static
    // pointer, which is valid only while this test runs.
    static int *fully = nullptr;
    fully = fullyFlags;
    edp().edp.onBeforeRemoteParticipantUnregistered = [](DISCEdpListener *l, DISCEdpHandle *,
                                                         const MIGRtpsGuid *, int, int f, void *,
                                                         void *, REDAWorker *) {
        ScriptedPlugin::ofEdp(l)->calls[5]++;
        // The call count, raised just before, picks the slot: the first call writes entry 0, the
        // second entry 1. There is room for two calls only; an entry still at -1 means the
        // callback did not run.
        fully[ScriptedPlugin::ofEdp(l)->calls[5] - 1] = f;
    };
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                  plugins_[0].pdpHandle, nullptr, &a.guid, nullptr, worker_),
              1);
    EXPECT_TRUE(readRemote(a.guid, &rw));
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                  plugins_[1].pdpHandle, nullptr, &a.guid, nullptr, worker_),
              1);
    EXPECT_FALSE(readRemote(a.guid, &rw));
    EXPECT_EQ(fullyFlags[0], 0);
    EXPECT_EQ(fullyFlags[1], 1);
    EXPECT_EQ(cookieCount(0), 0);
    EXPECT_EQ(cookieCount(1), 0);
}

// A rejection for lack of a common partition is not a failure: the call returns 1 and only the
// rejected flag tells. No record is made and no plugin hears of the participant.
TEST_F(ParticipantAssert, NoMatchingPartitionIsRejected) {
    ASSERT_NO_FATAL_FAILURE(localPartition("A"));
    ASSERT_NO_FATAL_FAILURE(open());
    Announcement a(0x45);
    a.setPartitions("B");
    int existed = -1;
    int rejected = -1;
    EXPECT_EQ(full(a, 0, &existed, &rejected), 1);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(rejected, 1);
    EXPECT_EQ(participantRecords(), 0);
    EXPECT_EQ(plugins_[0].calls[3], 0);
}

// A participant the participant layer removed by itself (its lease ended)
// is new again at its next announcement: the plugins hear of it and the
// caller is told it did not exist.
TEST_F(ParticipantAssert, ParticipantDroppedBelowStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(open());
    Announcement a(0x46);
    ASSERT_EQ(full(a), 1);
    int reason = 0;
    // Removed below the manager, which is not told: its own record is still there, as the next
    // check shows, and is now stale.
    ASSERT_EQ(PRESParticipant_removeRemoteParticipant(participant_, &reason, a.prefix(), worker_),
              1);
    EXPECT_EQ(participantRecords(), 1);
    int existed = -1;
    ASSERT_EQ(full(a, 0, &existed), 1);
    // Reported as new although the manager still had a record, because the participant layer no
    // longer knew the participant.
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(plugins_[0].calls[3], 2);
    EXPECT_EQ(edp().calls[6], 1) << "the endpoint discovery plugin lets go of the old one";
    EXPECT_EQ(edp().calls[4], 2);
    EXPECT_EQ(cookieCount(0), 1);
    EXPECT_TRUE(knownToParticipant(a));
}

// One remote participant through its whole life, two participant discovery
// plugins and one endpoint discovery plugin on it; after each step the
// tables and the cookies hold what the step leaves.
TEST_F(ParticipantAssert, LifeCycleWalk) {
    // With endpoint discovery not enabled for all, the endpoint discovery plugin is not asked
    // until the resumption step.
    ASSERT_NO_FATAL_FAILURE(open(2, 0));
    Announcement a(0x48);
    DISCBuiltinTopicParticipantData d = data(a);
    // 9 differs from the first bytes 0 and 1 that open() gives the participant discovery plugins,
    // so this cookie is not mixed up with theirs.
    const unsigned char edpValue[DISC_COOKIE_VALUE_SIZE] = {9};
    DISCCookieHandle edpCookie{};
    ASSERT_EQ(DISCEndpointDiscoveryPlugin_assertCookie(edp().edpHandle, nullptr, &edpCookie,
                                                       edpValue, worker_),
              1);
    PRESPsPublicationParameter publication{};
    // Shares the participant's prefix, which ties the writer to it; only the object id differs.
    const MIGRtpsGuid writer{a.guid.hostId, a.guid.appId, a.guid.instanceId, 0x102};
    auto writers = [&] {
        return records(manager_->writerCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS);
    };
    // Gives -1 when there is no record, so a missing participant is not taken for one that no
    // plugin asserts.
    auto asserting = [&] {
        DISCRemoteParticipantRW rw{};
        return readRemote(a.guid, &rw) ? rw.assertingPluginCount : -1;
    };
    // One step and the state expected after it. The numbers are totals at that point, not changes,
    // and edpAsked counts the endpoint discovery plugin's calls since the start of the walk.
    struct Step {
        const char *name;
        std::function<int()> run;
        int participants, asserting, writers, cookie0, cookie1, edpAsked;
    };
    // Written by the bootstrap step and read by the configuration step. The lambdas capture by
    // reference, so the value is the one present when the step runs, not when the list is built.
    int kept = 0;
    int reason = 0;
    const std::vector<Step> steps = {
        {"bootstrap by the first plugin",
         [&] {
             return DISCParticipantDiscoveryPlugin_assertRemoteParticipantBootstrap(
                 plugins_[0].pdpHandle, &reason, nullptr, &kept, &d, &cookies_[0], nullptr, nullptr,
                 worker_);
         },
         1, 1, 0, 1, 0, 0},
        {"configuration by the first plugin",
         [&] {
             return DISCParticipantDiscoveryPlugin_assertRemoteParticipantConfig(
                 plugins_[0].pdpHandle, &reason, nullptr, &d, nullptr, &cookies_[0], kept, worker_);
         },
         1, 1, 0, 1, 0, 0},
        {"endpoint discovery resumed",
         [&] { return DISCPluginManager_resumeEndpointDiscovery(manager_, &a.guid, worker_); }, 1,
         1, 0, 1, 0, 1},
        {"authentication completed",
         [&] {
             auto *l = participantListener();
             // The listener slot has a generic type, so the cast must name the exact signature.
             // Calling it directly reports authentication without running any; the endpoint
             // discovery plugin is then asked a second time.
             return reinterpret_cast<DISCAuthenticatedFnc>(l->otherSlots[2])(l, &a.guid, &a.p,
                                                                             worker_);
         },
         1, 1, 0, 1, 0, 2},
        {"a writer of the participant",
         [&] {
             DISCBuiltinTopicPublicationData w{a.guid, writer, &publication};
             DISCDiscoverySampleInfo info{};
             return DISCEndpointDiscoveryPlugin_assertRemoteWriter(edp().edpHandle, nullptr, &w,
                                                                   &info, &edpCookie, worker_);
         },
         1, 1, 1, 1, 0, 2},
        {"both parts by the second plugin", [&] { return full(a, 1); }, 1, 2, 1, 1, 1, 3},
        {"unregistration by the first plugin",
         [&] {
             // The second plugin still asserts the participant, so the record and its writer stay
             // and only the first cookie loses its entity.
             return DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                 plugins_[0].pdpHandle, nullptr, &a.guid, nullptr, worker_);
         },
         1, 1, 1, 0, 1, 3},
        {"unregistration by the second plugin",
         [&] {
             // The last asserting plugin goes, and the writer's record goes with the
             // participant's, although nobody removed the writer by itself.
             return DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                 plugins_[1].pdpHandle, nullptr, &a.guid, nullptr, worker_);
         },
         0, -1, 0, 0, 0, 3},
        {"asserted again, then removed",
         [&] {
             // The new record has not been resumed, so the endpoint discovery plugin is not asked
             // again and its total stays 3.
             return full(a, 0) && DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                                      plugins_[0].pdpHandle, nullptr, &a.guid, nullptr, worker_);
         },
         0, -1, 0, 0, 0, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Stops the walk at the first failed step, since each step builds on the state left by the
        // ones before.
        ASSERT_EQ(step.run(), 1);
        EXPECT_EQ(participantRecords(), step.participants);
        EXPECT_EQ(asserting(), step.asserting);
        EXPECT_EQ(writers(), step.writers);
        EXPECT_EQ(cookieCount(0), step.cookie0);
        EXPECT_EQ(cookieCount(1), step.cookie1);
        EXPECT_EQ(edp().calls[4], step.edpAsked);
    }
}

// The same walk again leaves nothing on the heap once the manager is gone.
TEST_F(ParticipantAssert, LifeCycleLeavesNothingOnTheHeap) {
    ASSERT_NO_FATAL_FAILURE(open(2, 0));
    Announcement a(0x49);
    // Returns nothing, as the ASSERT macros inside need, and closes the manager at its end, so
    // each walk needs an open() before it.
    auto walk = [&] {
        ASSERT_EQ(full(a, 0), 1);
        ASSERT_EQ(DISCPluginManager_resumeEndpointDiscovery(manager_, &a.guid, worker_), 1);
        ASSERT_EQ(full(a, 1), 1);
        ASSERT_EQ(DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                      plugins_[0].pdpHandle, nullptr, &a.guid, nullptr, worker_),
                  1);
        // The first plugin comes back while the second still holds the record, so the walk also
        // covers asserting again after unregistering.
        ASSERT_EQ(full(a, 0), 1);
        int r = 0;
        (void)PRESParticipant_removeRemoteParticipant(participant_, &r, a.prefix(), worker_);
        // The manager is closed with its participant record not removed through a plugin, so
        // closing has to free what is left.
        closeManager();
    };
    // The first walk is not measured: what is allocated once and then kept would otherwise count
    // as a leak.
    ASSERT_NO_FATAL_FAILURE(walk());
    growListNodePools();
    // Taken with the manager closed and the pools grown, the same state in which the second walk
    // ends, so the two counts can be compared.
    const int64_t before = prestest::liveBlocks();
    // Marks where new blocks begin, so a failure can list those allocated after this point.
    const int64_t firstId = pavo::test::nextBlockId();
    ASSERT_NO_FATAL_FAILURE(open(2, 0));
    ASSERT_NO_FATAL_FAILURE(walk());
    EXPECT_EQ(prestest::liveBlocks(), before) << pavo::test::blocksSince(firstId);
}

} // namespace
} // namespace disctest
