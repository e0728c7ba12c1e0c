// The simple endpoint discovery plugin over a participant whose service
// records its calls: the built-in entities it makes and the mask it
// reports, the remote participant's built-in endpoints asserted from its
// endpoint set and its discovery information, the detectors' samples turned
// into remote writers (disposed ones once, own ones never), and the
// announcements of local endpoints that may not or must be withdrawn.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_simpleEndpointDiscovery.h"
#include "pluginManagerFixture.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/psServiceStandIns.hpp"
#include "simpleDiscoveryPlugin/EndpointDiscoveryPluginI.h"
#include "support/securityPlugins.h"

namespace disctest {
namespace {

using pavo::test::LogCapture;
using pavo::test::ServiceCall;

constexpr int kEndpointCount = DISC_SEDP_ENDPOINT_COUNT;

// Runs the plugin against a service record whose operations are replaced. Creations, remote
// assertions and registrations land in created_, asserted_ and registered_, and the tests compare
// those in call order. SetUp stops short of creating the plugin, so a test can change properties,
// handlers or the participant and then call newPlugin().
class SimpleEndpointDiscovery : public PluginManagerFixture {
  protected:
    void SetUp() override {
        PluginManagerFixture::SetUp();
        PRESService *s = service_.record();
        for (auto &e : endpoints_) {
            e = PRESLocalEndpoint{};
            e.head.service = s;
        }
        group_.service = s;
        // The plain functions put into the slots below receive no fixture pointer and find the
        // fixture through live_. It has to be set before the first of them can run.
        live_ = this;
        // The casts drop the function types, so the compiler no longer checks them. Each static
        // function must keep the exact parameter list its slot is called with.
        s->operations[PRES_SERVICE_SLOT_CREATE_GROUP] =
            reinterpret_cast<PRESServiceOperation>(&createGroup);
        s->operations[PRES_SERVICE_SLOT_DESTROY_GROUP] =
            reinterpret_cast<PRESServiceOperation>(&destroyGroup);
        s->operations[PRES_SERVICE_SLOT_ENABLE_GROUP] =
            reinterpret_cast<PRESServiceOperation>(&enableGroup);
        s->operations[PRES_SERVICE_SLOT_ENABLE_LOCAL_ENDPOINT] =
            reinterpret_cast<PRESServiceOperation>(&enableEndpoint);
        s->operations[PRES_SERVICE_SLOT_REGISTER_INSTANCE] =
            reinterpret_cast<PRESServiceOperation>(&registerInstance);
        // Each built-in endpoint its own record, found by its object id.
        service_.setHandler(PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT, [this](const ServiceCall &c) {
            // The arguments are taken by position: 5 is the object id, 6 the endpoint property, 7
            // the listener and 9 the mask. A change to the create operation's parameters has to be
            // followed here.
            const auto id = static_cast<uint32_t>(c.args[5]);
            Created made{id, c.args[7], static_cast<int32_t>(c.args[9])};
            // An entity kind of 0xC2 in the low byte is a built-in writer. Only then does argument
            // 6 point to a writer property; reading a reader's property through this type would
            // give garbage.
            if ((id & 0xFFu) == 0xC2u) {
                const auto *w = reinterpret_cast<const PRESPsSrWriterProperty *>(c.args[6]);
                made.autodispose = w->autodisposeUnregisteredInstances;
                made.unregisteredPurge = w->autopurgeInstanceOnUnregisterDelay;
            }
            created_.push_back(made);
            for (int i = 0; i < kEndpointCount; ++i) {
                // The position of the id in the plugin's own table picks the record, so
                // endpoints_[i] always stands for kEndpointIds[i] and tests can compare addresses.
                if (pavo::disc::sedp::kEndpointIds[i] == id) {
                    endpoints_[i].head.entity.guid = {guid_.hostId, guid_.appId, guid_.instanceId,
                                                      id};
                    return reinterpret_cast<intptr_t>(&endpoints_[i]);
                }
            }
            // An id outside the table is refused: 0 is read as a null endpoint, and so as a failed
            // creation.
            return intptr_t{0};
        });
        service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT, [this](const ServiceCall &c) {
            // Argument 1 is the remote endpoint's GUID. The object id alone is enough, as the
            // tests assert endpoints of a single remote participant at a time.
            asserted_.push_back(reinterpret_cast<const MIGRtpsGuid *>(c.args[1])->objectId);
            return intptr_t{1};
        });
        ASSERT_NE(openManager(), nullptr);
        // The plugin's property takes the participant's GUID prefix as three separate words, in
        // the order host, app, instance.
        sedpProperty_.participantGuidPrefix[0] = guid_.hostId;
        sedpProperty_.participantGuidPrefix[1] = guid_.appId;
        sedpProperty_.participantGuidPrefix[2] = guid_.instanceId;
        // Defaults for all endpoint and group properties. Tests that need other values change them
        // between here and newPlugin().
        PRESPsSrReaderProperty_initialize(&sedpProperty_.publicationReader);
        PRESPsSrReaderProperty_initialize(&sedpProperty_.subscriptionReader);
        PRESPsSrWriterProperty_initialize(&sedpProperty_.publicationWriter);
        PRESPsSrWriterProperty_initialize(&sedpProperty_.subscriptionWriter);
        PRESPsWriterGroupProperty_getDefault(&sedpProperty_.writerGroup);
    }
    void TearDown() override {
        // The manager's shutdown tells the plugin of the participant's end.
        closeManager();
        // Null if the test made no plugin or its creation failed. Otherwise the entities are
        // finalized before the plugin that holds them is deleted.
        if (plugin_ != nullptr) {
            DISCSimpleEndpointDiscoveryPlugin_finalizeEntities(plugin_, worker_);
            DISCSimpleEndpointDiscoveryPlugin_delete(plugin_);
        }
        // The hook is global and outlives the fixture. Left set, it would still be called in the
        // next test.
        pavo::pres::psServiceStandInHooks().disposeInternal = nullptr;
        live_ = nullptr;
        PluginManagerFixture::TearDown();
    }
    // Also stores the result for TearDown, so a test must not delete the plugin itself. A failed
    // creation leaves plugin_ null.
    DISCSimpleEndpointDiscoveryPlugin *newPlugin() {
        plugin_ = DISCSimpleEndpointDiscoveryPlugin_new(
            participant_, readerGroupArea_, writerGroupArea_, &sedpProperty_, manager_, worker_);
        return plugin_;
    }

    // The participant again, with security plugins loaded (authentication
    // enabled).
    void recreateSecure() {
        // The old participant is taken down from the outside in: manager, service, then the
        // participant. The new one is built up in the reverse order, and manager_ and participant_
        // then refer to the new objects, so this must come before newPlugin().
        closeManager();
        PRESParticipant_setService(participant_, nullptr, worker_);
        destroy(participant_);
        // Held in a member because create() is given its address; a local would be gone while the
        // participant still exists.
        record_ = security_.record();
        property_.securityPluginsLoaded = 1;
        participant_ = create(&record_);
        ASSERT_NE(participant_, nullptr);
        ASSERT_EQ(PRESParticipant_setService(participant_, service_.record(), worker_), 1);
        ASSERT_NE(openManager(), nullptr);
    }

    // A remote participant's data with the endpoint set given.
    struct Remote {
        PRESParticipantParameter parameter{};
        DISCBuiltinTopicParticipantData data{};
        char classId[32] = "";
        // Both data and the identity token point into this same object. A copied or moved Remote
        // would still point into the old one, so construct it where it is used. Without token the
        // class id stays unset, which is what an empty identity token means here.
        explicit Remote(const MIGRtpsGuid &guid, uint32_t set, bool token) {
            data.guid = guid;
            data.parameter = &parameter;
            parameter.builtinEndpointMask = set;
            if (token) {
                std::strcpy(classId, "DDS:Auth:PKI-DH:1.0");
                parameter.participantSecurityTokens.identityToken.classId = classId;
            }
        }
    };
    // Calls the listener the way the manager does, with the plugin's own handle. A null info
    // stands for a participant that came without discovery information. The const_cast is there
    // only because the callback takes a non-const pointer.
    int remoteEnabled(const Remote &remote, const int32_t *info) {
        return plugin_->listener.onAfterRemoteParticipantEnabled(
            &plugin_->listener, plugin_->handle, &remote.data, const_cast<int32_t *>(info), nullptr,
            worker_);
    }

    // One detected publication sample of writer, in instance state with rank.
    struct Detected {
        PRESPsPublicationParameter parameter{};
        DISCBuiltinTopicPublicationData data{};
        PRESSampleInfo info{};
        pavo::disc::sedp::DetectedSample sample{};
        // State 1 is an alive sample with valid data; any other state carries no data, only the
        // writer's GUID. The rank is the number of samples of the same instance that still follow,
        // so 0 marks the last one.
        Detected(const MIGRtpsGuid &writer, int32_t state, int32_t rank) {
            data.parameter = &parameter;
            info.instanceState = state;
            info.sampleRank = rank;
            info.validData = state == 1 ? 1 : 0;
            sample = {state == 1 ? &data : nullptr, &info, writer, true};
        }
    };
    // Takes the vector by non-const reference because it repairs the pointers inside each element:
    // emplace_back may have moved elements after their constructor set them. Changes a test makes
    // to parameter or info in between are therefore seen.
    void detect(std::vector<Detected> &samples) {
        std::vector<pavo::disc::sedp::DetectedSample> taken;
        // The samples moved with their vector: their pointers are set here.
        for (auto &d : samples) {
            d.data.parameter = &d.parameter;
            d.sample.info = &d.info;
            d.sample.data = d.info.instanceState == 1 ? &d.data : nullptr;
            taken.push_back(d.sample);
        }
        // The true says that these are publication samples, so they describe remote writers.
        pavo::disc::sedp::processDetectedSamples(plugin_, true, taken.data(),
                                                 static_cast<int>(taken.size()), worker_);
    }
    // Looks in the discovery tables, not in the recorded service calls, so it tells whether the
    // writer is currently held there.
    bool writerKnown(const MIGRtpsGuid &writer) {
        DISCRemoteEndpointRW rw{};
        return readEndpoint(DISC_ENTITY_KIND_WRITER, writer, &rw);
    }

    // Every group creation gets the same record, so the reader and the writer group share one
    // address and cannot be told apart by pointer.
    static void *createGroup(PRESService *, int *, void *, int, const void *, void *, int32_t,
                             REDAExclusiveArea *, REDAWorker *) {
        return &live_->group_;
    }
    static int destroyGroup(PRESService *, int *, void *, REDAWorker *) { return 1; }
    static int enableGroup(PRESService *, int *, void *, REDAWorker *) { return 1; }
    static int enableEndpoint(PRESService *, int *, void *, REDAWorker *) { return 1; }
    // Records the key in two readings: the first words of the sample, and its guid member.
    // AnnouncementsAreKeyedByTheEndpointGuid requires both to match.
    static int registerInstance(PRESService *, void *writer, PRESInstanceHandle *handle,
                                const void *key, const MOXNtpTime *, REDAWorker *) {
        // A GUID-keyed type's key is the key sample's first four words;
        // the history serializes the key from its guid.
        live_->registered_.push_back(
            {static_cast<PRESLocalEndpoint *>(writer)->head.entity.guid.objectId,
             *static_cast<const MIGRtpsGuid *>(key),
             static_cast<const DISCBuiltinTopicPublicationData *>(key)->guid});
        *handle = PRESInstanceHandle{};
        handle->length = 16;
        // With nilHandle_ set the call still returns 1, but the handle has kind 0 and a zero hash.
        // This lets a test check that the plugin looks at the handle and not only at the return
        // value.
        handle->kind = live_->nilHandle_ ? 0 : 1;
        handle->keyHash[0] = live_->nilHandle_ ? 0 : 1;
        return 1;
    }

    // One creation as the service saw it, kept in call order so that tests can check the sequence
    // too.
    struct Created {
        uint32_t objectId;
        uintptr_t listener;
        int32_t mask;
        // An announcer's (a writer's) lifecycle settings as created.
        int32_t autodispose = -1;
        // Like the -1 above, this start value remains on readers, whose creation has no such
        // setting, and cannot be mistaken for the expected delay of 0.
        MOXNtpTime unregisteredPurge{-1, 0};
    };
    // One registration: the built-in writer it was made on, and the two readings of its key.
    struct Registered {
        uint32_t announcer;
        MIGRtpsGuid key;
        MIGRtpsGuid serializedKey;
    };
    // Shared by the static callbacks, so only one fixture of this type can be live at a time.
    static inline SimpleEndpointDiscovery *live_ = nullptr;
    REDAExclusiveArea *readerGroupArea_ = env_.area(40, "readerGroup");
    REDAExclusiveArea *writerGroupArea_ = env_.area(41, "writerGroup");
    PRESLocalEndpoint endpoints_[kEndpointCount];
    PRESGroupHead group_{};
    DISCSimpleEndpointDiscoveryPluginProperty sedpProperty_{};
    DISCSimpleEndpointDiscoveryPlugin *plugin_ = nullptr;
    std::vector<Created> created_;
    std::vector<uint32_t> asserted_;
    std::vector<Registered> registered_;
    bool nilHandle_ = false;
    pavo::test::SecurityPlugins security_;
    PRESParticipantSecurityPlugins record_{};
    // Built from the base class's remote_, which is initialized before this member. It is an
    // ordinary writer of that remote participant, not a built-in one.
    MIGRtpsGuid remoteWriter_{remote_.hostId, remote_.appId, remote_.instanceId, 0x00000102};
};

TEST_F(SimpleEndpointDiscovery, WithoutAuthenticationTwoTopicsFourEndpointsAndItsMask) {
    ASSERT_NE(newPlugin(), nullptr);
    // Slots 2 and 3 belong to the secure topics and stay null without authentication.
    EXPECT_NE(plugin_->topics[0], nullptr);
    EXPECT_NE(plugin_->topics[1], nullptr);
    EXPECT_EQ(plugin_->topics[2], nullptr);
    EXPECT_EQ(plugin_->topics[3], nullptr);
    ASSERT_EQ(created_.size(), 4u);
    // Both detectors come first, then both announcers.
    const uint32_t order[] = {0x000003C7u, 0x000004C7u, 0x000003C2u, 0x000004C2u};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(created_[i].objectId, order[i]) << i;
        const bool detector = i < 2;
        EXPECT_EQ(created_[i].listener != 0, detector) << i;
        // Only detectors get a listener, and with it the mask 0x8A; announcers have neither.
        EXPECT_EQ(created_[i].mask, detector ? 0x8A : 0) << i;
    }
    EXPECT_EQ(DISCSimpleEndpointDiscoveryPlugin_getPublicationReader(plugin_), &endpoints_[0]);
    EXPECT_EQ(DISCSimpleEndpointDiscoveryPlugin_getSubscriptionReader(plugin_), &endpoints_[1]);
    ASSERT_NE(plugin_->handle, nullptr);
    int information = 0;
    plugin_->listener.getPluginInformation(&plugin_->listener, plugin_->handle, &information,
                                           nullptr, worker_);
    // Bits 2 to 5 of the endpoint set, one for each announcer and detector of the two plain
    // topics: 0x04 + 0x08 + 0x10 + 0x20 = 0x3C.
    EXPECT_EQ(static_cast<uint32_t>(information), 0x0000003Cu);
    // Enabled with the local participant; the entities go with its deletion.
    plugin_->listener.onAfterLocalParticipantEnabled(&plugin_->listener, plugin_->handle, nullptr,
                                                     nullptr, worker_);
    EXPECT_EQ(plugin_->enabled, 1);
    plugin_->listener.onBeforeLocalParticipantDeleted(&plugin_->listener, plugin_->handle, &guid_,
                                                      nullptr, worker_);
    EXPECT_EQ(plugin_->enabled, 0);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT), 4);
    // The pointers have to be cleared as well as the endpoints destroyed, because TearDown still
    // calls finalizeEntities on this plugin.
    for (PRESLocalEndpoint *e : plugin_->endpoints) {
        EXPECT_EQ(e, nullptr);
    }
    EXPECT_EQ(plugin_->topics[0], nullptr);
    EXPECT_EQ(plugin_->readerGroup, nullptr);
}

// Every deleted endpoint leaves its announcement's instance behind unless the
// withdrawal unregisters it and the history drops it once acknowledged: a
// participant that creates and deletes endpoints for days would otherwise
// keep (and send every late joiner) one disposed announcement per endpoint it
// ever had. Whatever the caller's writer property says.
TEST_F(SimpleEndpointDiscovery, AnnouncersUnregisterWhatTheyWithdrawAndDropItOnceAcknowledged) {
    // Each writer gets one setting that contradicts the expected result, and a different one each
    // time. The plugin must override both, since the loop expects the same two values on both
    // announcers.
    sedpProperty_.publicationWriter.autopurgeInstanceOnUnregisterDelay = MOX_NTP_TIME_INFINITE;
    sedpProperty_.subscriptionWriter.autodisposeUnregisteredInstances = 0;
    ASSERT_NE(newPlugin(), nullptr);
    int announcers = 0;
    for (const Created &c : created_) {
        // Skips the detectors, whose lifecycle fields hold only their start values.
        if ((c.objectId & 0xFFu) != 0xC2u) {
            continue;
        }
        ++announcers;
        EXPECT_EQ(c.autodispose, 1) << std::hex << c.objectId;
        EXPECT_EQ(c.unregisteredPurge.sec, 0) << std::hex << c.objectId;
        EXPECT_EQ(c.unregisteredPurge.frac, 0u) << std::hex << c.objectId;
    }
    // Guards the loop above, which would pass without checking anything if no writer had been
    // created.
    EXPECT_EQ(announcers, 2);
}

TEST_F(SimpleEndpointDiscovery, WithAuthenticationFourTopicsEightEndpointsAndKeyProtectionOff) {
    // Must come before newPlugin(): SetUp made a participant without security, and the plugin
    // decides by its participant which endpoints to create.
    recreateSecure();
    std::vector<std::string> asked;
    security_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
                         [&](const pavo::test::SecurityCall &c) {
                             // Argument 0 is the structure to fill and argument 3 the topic name
                             // being asked about.
                             auto *out = reinterpret_cast<PRESEndpointSecAttributes *>(c.args[0]);
                             asked.emplace_back(reinterpret_cast<const char *>(c.args[3]));
                             // Valid, key protected, and the two algorithm words.
                             out->bitmask = 0x80000020u | 0x1u;
                             out->algorithm[0] = 7;
                             out->algorithm[1] = 9;
                             return int64_t{1};
                         });
    LogCapture log(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_NE(newPlugin(), nullptr);
    for (PRESTopic *topic : plugin_->topics) {
        EXPECT_NE(topic, nullptr);
    }
    ASSERT_EQ(created_.size(), 8u);
    // The plain pair stands before the secure pair within the detectors, and again within the
    // announcers.
    const uint32_t order[] = {0x000003C7u, 0x000004C7u, 0xFF0003C7u, 0xFF0004C7u,
                              0x000003C2u, 0x000004C2u, 0xFF0003C2u, 0xFF0004C2u};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(created_[i].objectId, order[i]) << i;
    }
    // Only secure topics are asked about, once for each endpoint on them: the two detectors first,
    // then the two announcers.
    const std::vector<std::string> topics = {"DISCPublicationsSecure", "DISCSubscriptionSecure",
                                             "DISCPublicationsSecure", "DISCSubscriptionSecure"};
    EXPECT_EQ(asked, topics);
    // Key protection is not for discovery data: cleared, and said.
    EXPECT_EQ(log.count("is incompatible with key protection"), 4);
    // The handler answered 0x80000021. Clearing the key protection bit 0x20 leaves 0x80000001, so
    // the other bits have to survive.
    EXPECT_EQ(plugin_->property.publicationWriter.endpointSecurity.bitmask, 0x80000001u);
    // The 7 is the first algorithm word from the handler, which shows that it is carried over into
    // the endpoint's property.
    EXPECT_EQ(plugin_->property.subscriptionReader.pluginSecurityAttributes.bitmask, 7u);
    int information = 0;
    plugin_->listener.getPluginInformation(&plugin_->listener, plugin_->handle, &information,
                                           nullptr, worker_);
    // The plain set 0x3C plus bits 16 to 19 for the four secure endpoints.
    EXPECT_EQ(static_cast<uint32_t>(information), 0x000F003Cu);
}

TEST_F(SimpleEndpointDiscovery, AFailedEndpointCreationUndoesEverything) {
    LogCapture log(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Replaces the handler from SetUp, so created_ stays empty in this test and the checks rely on
    // the service's call count and the log.
    service_.setHandler(PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT, [this](const ServiceCall &c) {
        // The subscription announcer is refused.
        if (static_cast<uint32_t>(c.args[5]) == 0x000004C2u) {
            return intptr_t{0};
        }
        return reinterpret_cast<intptr_t>(&endpoints_[created_.size() % 4]);
    });
    EXPECT_EQ(newPlugin(), nullptr);
    EXPECT_TRUE(log.contains("!create announcers"));
    // The refused announcer is the last of the four in creation order, so three endpoints exist by
    // then and each has to be destroyed.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT), 3);
}

TEST_F(SimpleEndpointDiscovery, RemoteBuiltinsFollowTheEndpointSetAndTheToken) {
    ASSERT_NE(newPlugin(), nullptr);
    // The information that TheDiscoveryInformationGatesTheAssertion shows to pass the gate, so the
    // endpoint set and the token alone decide here.
    const int32_t announced[3] = {2, 1, 0};
    struct Case {
        uint32_t set;
        bool token;
        std::vector<uint32_t> asserted;
    };
    // Each bit of the set names one endpoint the remote has. In 0x24, bit 2 is its publication
    // announcer 0x3C2 and bit 5 its subscription detector 0x4C7. In 0x50000, bits 16 and 18 are
    // the two secure announcers, which are asserted without any plain endpoint.
    const Case cases[] = {
        {0x00000024u, false, {0x000004C7u, 0x000003C2u}},
        {0x0000003Cu, false, {0x000004C7u, 0x000003C7u, 0x000004C2u, 0x000003C2u}},
        // Secure bits with an empty identity token: the plain ones only.
        {0x000F003Cu, false, {0x000004C7u, 0x000003C7u, 0x000004C2u, 0x000003C2u}},
        {0x000F003Cu,
         true,
         {0x000004C7u, 0x000003C7u, 0x000004C2u, 0x000003C2u, 0xFF0004C7u, 0xFF0003C7u, 0xFF0004C2u,
          0xFF0003C2u}},
        {0x00050000u, true, {0xFF0004C2u, 0xFF0003C2u}},
    };
    for (const Case &c : cases) {
        // The same remote GUID is used for every case, so each one starts with an empty record.
        asserted_.clear();
        Remote remote(remote_, c.set, c.token);
        EXPECT_EQ(remoteEnabled(remote, announced), 1) << std::hex << c.set;
        // The comparison covers the order as well: detectors before announcers, and the plain
        // group before the secure one.
        EXPECT_EQ(asserted_, c.asserted) << std::hex << c.set << " token " << c.token;
    }
}

TEST_F(SimpleEndpointDiscovery, TheDiscoveryInformationGatesTheAssertion) {
    struct Case {
        int selective;
        bool present;
        int32_t info[3];
        int accepted;
        bool asserts;
    };
    // A third word of 1 suppresses the assertion but does not reject the participant. Selective
    // assertion adds conditions: the information must be present, with 2 in the first word and a
    // nonzero second word. Without it, {2, 0, 1} is accepted; with it, {2, 0, 0} is refused.
    const Case cases[] = {
        {0, false, {0, 0, 0}, 1, true},  {0, true, {2, 1, 0}, 1, true},
        {0, true, {2, 1, 1}, 1, false},  {0, true, {2, 0, 1}, 1, false},
        {1, false, {0, 0, 0}, 0, false}, {1, true, {2, 0, 0}, 0, false},
        {1, true, {3, 1, 0}, 0, false},  {1, true, {2, 1, 1}, 1, false},
        {1, true, {2, 1, 0}, 1, true},
    };
    ASSERT_NE(newPlugin(), nullptr);
    Remote remote(remote_, 0x0000003Cu, false);
    for (const Case &c : cases) {
        asserted_.clear();
        // Switched on the living plugin, so the setting must be read at each call and not
        // remembered from creation.
        plugin_->property.selectiveAssertion = c.selective;
        EXPECT_EQ(remoteEnabled(remote, c.present ? c.info : nullptr), c.accepted)
            << c.selective << " " << c.info[0] << c.info[1] << c.info[2];
        // Being accepted and being asserted are checked apart, since {2, 1, 1} is accepted with
        // nothing asserted.
        EXPECT_EQ(!asserted_.empty(), c.asserts)
            << c.selective << " " << c.info[0] << c.info[1] << c.info[2];
    }
}

TEST_F(SimpleEndpointDiscovery, AFailedRemoteAssertionRejectsTheParticipant) {
    ASSERT_NE(newPlugin(), nullptr);
    LogCapture log(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    service_.setHandler(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT, [this](const ServiceCall &c) {
        asserted_.push_back(reinterpret_cast<const MIGRtpsGuid *>(c.args[1])->objectId);
        // The size already includes the current call: the first sees 1 and succeeds, the second
        // sees 2 and fails.
        return intptr_t{asserted_.size() < 2 ? 1 : 0};
    });
    Remote remote(remote_, 0x0000003Cu, false);
    EXPECT_EQ(remoteEnabled(remote, nullptr), 0);
    // The set 0x3C would lead to four assertions, so a count of 2 shows that the plugin stops at
    // the first failure.
    EXPECT_EQ(asserted_.size(), 2u);
    EXPECT_TRUE(log.contains("!assert remote endpoint"));
}

TEST_F(SimpleEndpointDiscovery, RemoteBuiltinsAreRemovedWhenTheParticipantGoes) {
    ASSERT_NE(newPlugin(), nullptr);
    std::vector<uint32_t> removed;
    service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT, [&](const ServiceCall &c) {
        removed.push_back(reinterpret_cast<const MIGRtpsGuid *>(c.args[1])->objectId);
        return intptr_t{1};
    });
    // A third word of 1 is also what keeps endpoints from being asserted, so the deletion has none
    // to remove.
    const int32_t proxied[3] = {2, 1, 1};
    plugin_->listener.onBeforeRemoteParticipantDeleted(&plugin_->listener, plugin_->handle,
                                                       &remote_, 1, const_cast<int32_t *>(proxied),
                                                       nullptr, worker_);
    EXPECT_TRUE(removed.empty());
    // Not the last participant discovery plugin: nothing either.
    plugin_->listener.onBeforeRemoteParticipantUnregistered(
        &plugin_->listener, plugin_->handle, &remote_, 1, 0, nullptr, nullptr, worker_);
    EXPECT_TRUE(removed.empty());
    // Without information the removal goes ahead.
    plugin_->listener.onBeforeRemoteParticipantDeleted(&plugin_->listener, plugin_->handle,
                                                       &remote_, 1, nullptr, nullptr, worker_);
    // All eight are removed, although this plugin has no secure endpoints and asserted nothing
    // before. The removal goes through a fixed list and does not depend on the remote's endpoint
    // set. The order is the same as for the assertion.
    const std::vector<uint32_t> order = {0x000004C7u, 0x000003C7u, 0x000004C2u, 0x000003C2u,
                                         0xFF0004C7u, 0xFF0003C7u, 0xFF0004C2u, 0xFF0003C2u};
    EXPECT_EQ(removed, order);
}

TEST_F(SimpleEndpointDiscovery, ADisposedWriterIsRemovedOnceForTheLastOfItsSamples) {
    ASSERT_NE(newPlugin(), nullptr);
    // The remote participant is made known first, so that its writer can be accepted as an
    // endpoint of a known participant.
    knowRemote(remote_);
    LogCapture log(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    std::vector<Detected> alive;
    alive.emplace_back(remoteWriter_, 1, 0);
    detect(alive);
    // Without this the later check that the writer is gone would pass even if it had never been
    // added.
    ASSERT_TRUE(writerKnown(remoteWriter_));
    // Disposed samples before the last of the instance do nothing.
    std::vector<Detected> early;
    // Ranks 2 and 1 without a 0: the last sample of the instance is not in this batch, so the
    // writer must stay.
    early.emplace_back(remoteWriter_, 2, 2);
    early.emplace_back(remoteWriter_, 2, 1);
    detect(early);
    EXPECT_TRUE(writerKnown(remoteWriter_));
    EXPECT_FALSE(log.contains("Discovered disposed remote"));
    std::vector<Detected> all;
    // The same two samples again, now followed by rank 0. Only that third one acts, hence one log
    // entry for three samples.
    all.emplace_back(remoteWriter_, 2, 2);
    all.emplace_back(remoteWriter_, 2, 1);
    all.emplace_back(remoteWriter_, 2, 0);
    detect(all);
    EXPECT_FALSE(writerKnown(remoteWriter_));
    EXPECT_EQ(log.count("Discovered disposed remote DW"), 1);
    // A second removal of the same writer would find nothing and log this failure.
    EXPECT_FALSE(log.contains("!remove remote endpoint"));
}

TEST_F(SimpleEndpointDiscovery, OwnAnnouncementsAndNotUnderstoodOnesAreNotAsserted) {
    ASSERT_NE(newPlugin(), nullptr);
    knowRemote(remote_);
    LogCapture log(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // The local participant's own prefix is what marks a sample as looped back.
    const MIGRtpsGuid own{guid_.hostId, guid_.appId, guid_.instanceId, 0x00000102};
    std::vector<Detected> samples;
    samples.emplace_back(own, 1, 0);
    samples.emplace_back(remoteWriter_, 1, 0);
    // Set on the parameter, to which detect() points the sample's data again, so the flag reaches
    // the plugin even if the vector has moved its elements.
    samples.back().parameter.mustUnderstandViolation = 1;
    asserted_.clear();
    detect(samples);
    EXPECT_FALSE(writerKnown(own));
    EXPECT_FALSE(writerKnown(remoteWriter_));
    EXPECT_TRUE(asserted_.empty());
    // Only the remote sample carries the flag, so there is one message for the two samples.
    EXPECT_EQ(log.count("must-understand"), 1);
    // Looped back, not even offered to the framework (which would refuse it).
    EXPECT_FALSE(log.contains("own entity"));
    // An unknown instance state is reported and the next sample still acted on.
    std::vector<Detected> odd;
    // State 7 is neither alive nor disposed. The alive sample behind it in the same batch shows
    // that the loop continues after the error.
    odd.emplace_back(remoteWriter_, 7, 0);
    odd.emplace_back(remoteWriter_, 1, 0);
    detect(odd);
    EXPECT_TRUE(log.contains("unknown sampleInfo's instance state"));
    EXPECT_TRUE(writerKnown(remoteWriter_));
}

TEST_F(SimpleEndpointDiscovery, ANilRegistrationWritesNothing) {
    ASSERT_NE(newPlugin(), nullptr);
    LogCapture log(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Registration now reports success but hands out a nil handle.
    nilHandle_ = true;
    // The hook is a plain function pointer, so its lambda cannot capture and has to count in a
    // static. The counter is reset because a static keeps its value when the test is repeated in
    // one process.
    static int disposes;
    disposes = 0;
    pavo::pres::psServiceStandInHooks().disposeInternal = [](PRESLocalEndpoint *, int *,
                                                             const MIGRtpsGuid *, const void *,
                                                             PRESWriteParams *, REDAWorker *) {
        ++disposes;
        return 1;
    };
    auto property = std::make_unique<PRESPsWriterFinalProperty>();
    const MIGRtpsGuid writer{guid_.hostId, guid_.appId, guid_.instanceId, 0x00000102};
    // The participant's GUID, the writer's GUID and its property. The property must stay alive
    // during the listener call, as the record only holds a pointer.
    DISCLocalEndpointRecord record{
        {guid_.hostId, guid_.appId, guid_.instanceId, 0x1C1}, writer, property.get()};
    plugin_->listener.onAfterLocalWriterEnabled(&plugin_->listener, plugin_->handle, &record, 0,
                                                nullptr, worker_);
    plugin_->listener.onAfterLocalWriterDeleted(&plugin_->listener, plugin_->handle, &writer, 0,
                                                nullptr, worker_);
    // One refusal for the announcement when the writer is enabled and one for the withdrawal when
    // it is deleted.
    EXPECT_EQ(log.count("invalid instance handle"), 2);
    EXPECT_FALSE(log.contains("!write"));
    EXPECT_EQ(disposes, 0);
    // The registration itself is attempted both times, so it is the handle that stops the write
    // and the dispose. Without this check the test would pass even if the listener did nothing.
    ASSERT_EQ(registered_.size(), 2u);
    EXPECT_EQ(registered_[0].announcer, 0x000003C2u);
}

TEST_F(SimpleEndpointDiscovery, ADeletedEndpointIsDisposedOnItsAnnouncer) {
    ASSERT_NE(newPlugin(), nullptr);
    // Static because the captureless hook below could not reach a local, and cleared for repeated
    // runs.
    static std::vector<std::pair<uint32_t, MIGRtpsGuid>> disposed;
    disposed.clear();
    pavo::pres::psServiceStandInHooks().disposeInternal = [](PRESLocalEndpoint *announcer, int *,
                                                             const MIGRtpsGuid *directed,
                                                             const void *sample,
                                                             PRESWriteParams *params,
                                                             REDAWorker *) {
        EXPECT_EQ(directed, nullptr);
        // The dispose must name the instance through the handle obtained by registering it first.
        EXPECT_NE(params->handle, nullptr);
        // Reading the sample as subscription data is right because a deleted reader is withdrawn
        // on the subscription announcer, which the 0x4C2 check confirms.
        disposed.emplace_back(announcer->head.entity.guid.objectId,
                              static_cast<const DISCBuiltinTopicSubscriptionData *>(sample)->guid);
        return 1;
    };
    const MIGRtpsGuid reader{guid_.hostId, guid_.appId, guid_.instanceId, 0x00000207};
    plugin_->listener.onAfterLocalReaderDeleted(&plugin_->listener, plugin_->handle, &reader, 0,
                                                nullptr, worker_);
    ASSERT_EQ(disposed.size(), 1u);
    EXPECT_EQ(disposed[0].first, 0x000004C2u);
    EXPECT_EQ(disposed[0].second.objectId, 0x00000207u);
    // Together with the object id this shows that the sample names the deleted reader itself.
    EXPECT_EQ(disposed[0].second.hostId, guid_.hostId);
}

// Each endpoint's announcement is its own instance, keyed by the endpoint's
// GUID, not its participant's: else a participant's endpoints would share
// one instance, and a dispose would name the participant.
TEST_F(SimpleEndpointDiscovery, AnnouncementsAreKeyedByTheEndpointGuid) {
    ASSERT_NE(newPlugin(), nullptr);
    // Nothing to record here: the hook only reports success, since the keys are already captured
    // when the instances are registered.
    pavo::pres::psServiceStandInHooks().disposeInternal =
        [](PRESLocalEndpoint *, int *, const MIGRtpsGuid *, const void *, PRESWriteParams *,
           REDAWorker *) { return 1; };
    // One writer and one reader, so both announcers are covered. The two GUIDs differ only in the
    // object id.
    const MIGRtpsGuid endpoints[] = {{guid_.hostId, guid_.appId, guid_.instanceId, 0x00000102},
                                     {guid_.hostId, guid_.appId, guid_.instanceId, 0x00000207}};
    plugin_->listener.onAfterLocalWriterDeleted(&plugin_->listener, plugin_->handle, &endpoints[0],
                                                0, nullptr, worker_);
    plugin_->listener.onAfterLocalReaderDeleted(&plugin_->listener, plugin_->handle, &endpoints[1],
                                                0, nullptr, worker_);
    ASSERT_EQ(registered_.size(), 2u);
    for (size_t i = 0; i < registered_.size(); ++i) {
        // Compares all four words. A key made from the participant's GUID would agree in the first
        // three and differ in the object id, so comparing the prefix alone would miss it.
        EXPECT_EQ(std::memcmp(&registered_[i].key, &endpoints[i], sizeof(MIGRtpsGuid)), 0) << i;
        EXPECT_EQ(std::memcmp(&registered_[i].serializedKey, &endpoints[i], sizeof(MIGRtpsGuid)), 0)
            << i;
    }
}

} // namespace
} // namespace disctest
