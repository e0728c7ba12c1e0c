// Creation of local writers and readers through the service: object ids and
// limits, the reader multicast check, ordered access, the undo of every
// step, the initial records, the pooled buffers and the cryptography
// registration.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_flowController.h"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_participantType.h"
#include "pres/pres_topic.h"
#include "psServiceFixture.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"
#include "support/typePluginDoubles.h"

namespace {

using pavo::test::LogCapture;

template <typename RW> RW *areaOf(PRESLocalEndpoint *e) {
    return reinterpret_cast<RW *>(reinterpret_cast<char *>(e) - offsetof(RW, localEndpoint));
}
template <typename RW, typename Group> RW *groupAreaOf(void *group) {
    return reinterpret_cast<RW *>(static_cast<char *>(group) - offsetof(RW, groupObject));
}
bool isNil(const PRESInstanceHandle &h) {
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    return std::memcmp(&h, &nil, sizeof(h)) == 0;
}

class PsCreate : public pstest::PsServiceFixture {
  protected:
    void TearDown() override {
        if (service_ != nullptr) {
            for (PRESLocalEndpoint *e : std::vector<PRESLocalEndpoint *>(endpoints_)) {
                EXPECT_EQ(destroy(e), 1);
            }
            for (void *g : groups_) {
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, g, worker_), 1);
            }
        }
        if (topic_ != nullptr) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
        }
        pstest::PsServiceFixture::TearDown();
    }
    void start() {
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        type_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, "T", {corpus_.member("a", &MOXCdr_g_tc_long)}));
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_->plugin, "T",
                                               type_->registrationData(), worker_),
                  1);
        topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, "Square", "T", 0x0A,
                                             nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
    }
    void *publisher(int32_t autoEnable = 1, const char *partition = nullptr) {
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.publisherAutoEnable = autoEnable;
        char names[16] = {};
        if (partition != nullptr) {
            std::strcpy(names, partition);
            p.partition = {sizeof(names), static_cast<uint32_t>(std::strlen(names)), names};
        }
        return keep(PRESPsService_createGroup(&service_->parent, nullptr, nullptr, 0x08, &p,
                                              nullptr, 0, nullptr, worker_));
    }
    void *subscriber(int32_t accessScope = 0, int32_t ordered = 0, int32_t autoEnable = 1) {
        PRESPsReaderGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.presentation.presentation.accessScope = accessScope;
        p.presentation.presentation.orderedAccess = ordered;
        p.subscriberAutoEnable = autoEnable;
        return keep(PRESPsService_createGroup(&service_->parent, nullptr, nullptr, 0x09, &p,
                                              nullptr, 0, nullptr, worker_));
    }
    void *keep(void *group) {
        EXPECT_NE(group, nullptr);
        if (group != nullptr) {
            groups_.push_back(group);
        }
        return group;
    }
    PRESLocalEndpoint *create(void *group, uint32_t objectId, const void *property = nullptr,
                              int *reason = nullptr, int *autoEnable = nullptr,
                              int32_t readerWord = 0) {
        int ignored = 0;
        auto *e = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, reason != nullptr ? reason : &ignored, autoEnable, group,
            &topic_->selfWR, &type_->plugin, static_cast<int32_t>(objectId), property, &listener_,
            readerWord, 0x1234, worker_));
        if (e != nullptr) {
            endpoints_.push_back(e);
        }
        return e;
    }
    int destroy(PRESLocalEndpoint *e) {
        int reason = 0;
        std::erase(endpoints_, e);
        return PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_);
    }
    int32_t topicCount() const {
        const auto *rw = reinterpret_cast<const PRESLocalTopicRW *>(
            reinterpret_cast<const char *>(topic_) - offsetof(PRESLocalTopicRW, handle));
        return rw->localEndpointCount;
    }
    int records(bool writer) {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(writer ? service_->cursors.writer[0]
                                                                : service_->cursors.reader[0],
                                                         &cursor, nullptr, worker_)) {
            return -1;
        }
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }
    // Removed records give their buffers back when the database cleans up.
    int inUse(PRESPsServicePool pool) {
        cleanup();
        if (service_->pools[pool] == nullptr) {
            return 0;
        }
        REDAFastBufferPoolInfo info{};
        REDAFastBufferPool_getInfo(service_->pools[pool], &info);
        return info.buffersInUse;
    }
    // The holders of the group's partition record (0 without one).
    int32_t partitionReferences(const REDAWeakReference &partition) {
        if (partition.index == 0xFFFFFFFFu || partition.manager == nullptr) {
            return 0;
        }
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->partitionCursors[0], &cursor,
                                                         nullptr, worker_)) {
            return -1;
        }
        int32_t count = -1;
        if (!REDACursor_gotoWeakReference(cursor, nullptr, &partition) ||
            !REDACursor_copyReadWriteArea(cursor, nullptr, &count, sizeof(count), 0, 0)) {
            count = -1;
        }
        REDACursor_finish(cursor);
        return count;
    }
    // Everything a creation takes and a failed one must give back.
    struct Counts {
        int32_t topic, writers, readers, userWriters, userReaders, groupEndpoints, flowWriters,
            partitionHolders;
        int userData, filterProperty, filterPolicy, property, names, endpointGroups;
        bool operator==(const Counts &) const = default;
    };
    Counts counts(void *group, const PRESFlowController *flow = nullptr) {
        const bool pub = (static_cast<PRESGroupHead *>(group)->entity.guid.objectId & 0xF) == 8;
        const int32_t endpoints =
            pub ? groupAreaOf<PRESPsServiceWriterGroupRW, PRESPsWriterGroup>(group)->endpointCount
                : groupAreaOf<PRESPsServiceReaderGroupRW, PRESPsReaderGroup>(group)->endpointCount;
        const REDAWeakReference &partition =
            pub ? groupAreaOf<PRESPsServiceWriterGroupRW, PRESPsWriterGroup>(group)->partition
                : groupAreaOf<PRESPsServiceReaderGroupRW, PRESPsReaderGroup>(group)->partition;
        return {topicCount(),
                records(true),
                records(false),
                service_->userEntityCounts[0],
                service_->userEntityCounts[1],
                endpoints,
                flow != nullptr ? flow->localWriterCount : 0,
                partitionReferences(partition),
                inUse(PRES_PS_SERVICE_POOL_WRITER_USER_DATA),
                inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY),
                inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY),
                inUse(PRES_PS_SERVICE_POOL_WRITER_PROPERTY),
                inUse(PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME) +
                    inUse(PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME),
                inUse(PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP)};
    }
    std::unique_ptr<PRESPsSrWriterProperty> writerProperty() {
        auto p = std::make_unique<PRESPsSrWriterProperty>();
        PRESPsSrWriterProperty_initialize(p.get());
        return p;
    }
    std::unique_ptr<PRESPsSrReaderProperty> readerProperty() {
        auto p = std::make_unique<PRESPsSrReaderProperty>();
        PRESPsSrReaderProperty_initialize(p.get());
        return p;
    }

    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> type_;
    PRESTopic *topic_ = nullptr;
    std::vector<PRESLocalEndpoint *> endpoints_;
    std::vector<void *> groups_;
    int listener_ = 0;
    // The participant calls its plugins until it is deleted in TearDown.
    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
};

uint32_t objectId(const PRESLocalEndpoint *e) {
    return e->head.entity.guid.objectId;
}

TEST_F(PsCreate, ObjectIdsAreDrawnOrTakenAsGiven) {
    start();
    void *pub = publisher();
    void *sub = subscriber();
    PRESLocalEndpoint *drawn = create(pub, 0x02);
    ASSERT_NE(drawn, nullptr);
    EXPECT_GE(objectId(drawn), 256u);
    EXPECT_EQ(objectId(drawn) & 0xFF, 0x02u);
    MIGRtpsGuid participantGuid{};
    PRESParticipant_getGuid(participant_, &participantGuid);
    EXPECT_EQ(drawn->head.entity.guid.hostId, participantGuid.hostId);
    EXPECT_EQ(drawn->head.entity.guid.instanceId, participantGuid.instanceId);
    EXPECT_EQ(drawn->head.entity.state, 0);
    EXPECT_EQ(drawn->head.group, pub);
    EXPECT_EQ(drawn->head.service, &service_->parent);
    EXPECT_EQ(drawn->head.topicType.index, 0xFFFFFFFFu); // nil until enabled
    EXPECT_TRUE(pavo::reda::sameSlot(drawn->head.topic, topic_->selfWR));

    PRESLocalEndpoint *full = create(pub, 0x00ABCD02);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(objectId(full), 0x00ABCD02u);
    EXPECT_EQ(topicCount(), 2);
    const Counts before = counts(pub);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(create(pub, 0x00ABCD02), nullptr);
        EXPECT_EQ(log.count("failed to assert pres psWriter"), 1) << log.all();
    }
    EXPECT_EQ(counts(pub), before);

    // Kinds whose ids are never drawn: only a full id creates them.
    const struct {
        bool writer;
        uint32_t kind;
        const char *message;
    } refused[] = {{true, 0x0C, "!get unique DataWriter object ID"},
                   {false, 0x0D, "!get unique DataReader object ID"}};
    for (const auto &c : refused) {
        void *group = c.writer ? pub : sub;
        const Counts was = counts(group);
        {
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(create(group, c.kind), nullptr) << c.kind;
            EXPECT_EQ(log.count(c.message), 1) << log.all();
        }
        EXPECT_EQ(counts(group), was);
        PRESLocalEndpoint *e = create(group, 0x00123400 | c.kind);
        ASSERT_NE(e, nullptr) << c.kind;
        EXPECT_EQ(objectId(e), 0x00123400u | c.kind);
    }
    // A kind of neither table is a precondition; the topic count stays.
    const int32_t topics = topicCount();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(create(pub, 0x00123408), nullptr);
    EXPECT_EQ(log.count("!precondition"), 1);
    EXPECT_EQ(topicCount(), topics);
}

TEST_F(PsCreate, CreationFillsTheInitialRecords) {
    start();
    void *pub = publisher(0);
    void *sub = subscriber(0, 0, 1);
    int autoEnable = -1;
    PRESLocalEndpoint *writer = create(pub, 0x02, nullptr, nullptr, &autoEnable);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(autoEnable, 0);
    auto *w = areaOf<PRESPsServiceWriterRW>(writer);
    EXPECT_EQ(w->endpoint, writer);
    EXPECT_EQ(w->listener, &listener_);
    EXPECT_EQ(w->listenerMask, 0x1234u);
    EXPECT_EQ(w->typePlugin, &type_->plugin);
    EXPECT_EQ(w->deadlineUpdate, 1);
    EXPECT_EQ(w->matchCounter, 1);
    EXPECT_EQ(w->inGroupCoherentSection, 0);
    EXPECT_EQ(w->resendWindow[0].sec, 0);
    EXPECT_EQ(w->resendWindow[0].frac, 0u);
    EXPECT_EQ(w->resendWindow[1].sec, 0xFFFFFFFF);
    EXPECT_EQ(w->resendWindow[1].frac, 0xFFFFFFFFu);
    EXPECT_TRUE(isNil(w->status.offeredDeadlineMissed.lastInstanceHandle));
    EXPECT_TRUE(isNil(w->status.publicationMatched.lastSubscriptionHandle));
    const int32_t ids[] = {11, 6, 3, 8, 2, 4, 5, 12, 32};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(w->status.offeredIncompatibleQos.policies[i].policyId, ids[i]);
        EXPECT_EQ(w->status.offeredIncompatibleQos.policies[i].count, 0);
    }
    EXPECT_EQ(w->status.offeredIncompatibleQos.lastPolicyId, 0);
    EXPECT_EQ(w->status.reliableCache.lastReportedKind, -1);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(w->status.reliableCache.entries[k].kind, k);
    }
    EXPECT_EQ(w->localEndpoint.cryptoHandle, nullptr);

    PRESLocalEndpoint *reader = create(sub, 0x07, nullptr, nullptr, &autoEnable, 77);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(autoEnable, 1);
    auto *r = areaOf<PRESPsServiceReaderRW>(reader);
    EXPECT_EQ(r->readerListenerWord, 77);
    EXPECT_EQ(r->deadlineUpdate, 1);
    EXPECT_EQ(r->odbcConnectionGroup, static_cast<PRESPsReaderGroup *>(sub)->odbcConnectionGroup);
    EXPECT_TRUE(isNil(r->status.requestedDeadlineMissed.lastInstanceHandle));
    EXPECT_TRUE(isNil(r->status.sampleRejected.lastInstanceHandle));
    EXPECT_TRUE(isNil(r->status.livelinessChanged.lastPublicationHandle));
    EXPECT_TRUE(isNil(r->status.subscriptionMatched.lastPublicationHandle));
    EXPECT_EQ(r->status.requestedIncompatibleQos.policies[8].policyId, 32);

    // The read-only area carries the local topic's key.
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0], &cursor,
                                                            nullptr, worker_));
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &writer->head.selfReference));
    const auto *ro =
        static_cast<const PRESPsServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    ASSERT_NE(ro, nullptr);
    EXPECT_TRUE(pavo::reda::isSet(ro->topicKey[0]));
    REDACursor_finish(cursor);

    // The participant's route reaches the same operation.
    int reason = PRES_RETURN_ERROR;
    void *viaParticipant = PRESParticipant_createLocalEndpoint(
        participant_, &reason, nullptr, pub, topic_, 0x03, nullptr, nullptr, 0, 0, worker_);
    ASSERT_NE(viaParticipant, nullptr);
    endpoints_.push_back(static_cast<PRESLocalEndpoint *>(viaParticipant));
    EXPECT_EQ(reason, PRES_RETURN_OK);
}

// An IPv4 address in the last four bytes, or an IPv6 address.
MOXNetioLocator locatorOf(const char *text) {
    MOXNetioLocator l{};
    l.kind = 1;
    l.port = 7400;
    unsigned char *a = l.address.network_ordered_value;
    if (std::strchr(text, ':') != nullptr) {
        EXPECT_EQ(inet_pton(AF_INET6, text, a), 1) << text;
    } else {
        EXPECT_EQ(inet_pton(AF_INET, text, a + 12), 1) << text;
    }
    return l;
}

TEST_F(PsCreate, ReaderMulticastLocatorsMustBeMulticast) {
    start();
    void *sub = subscriber();
    const struct {
        const char *address;
        bool accepted;
    } cases[] = {{"224.0.0.1", true}, {"239.255.0.1", true}, {"10.0.0.1", false},
                 {"ff02::1", true},   {"fe80::1", false},    {"::ffff:224.0.0.1", false}};
    for (const auto &c : cases) {
        auto p = readerProperty();
        p->multicastLocators.count = 1;
        p->multicastLocators.locators[0] = locatorOf(c.address);
        const Counts before = counts(sub);
        int reason = 0;
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint *reader = create(sub, 0x04, p.get(), &reason);
        if (c.accepted) {
            ASSERT_NE(reader, nullptr) << c.address << log.all();
            EXPECT_EQ(areaOf<PRESPsServiceReaderRW>(reader)->multicastLocators.count, 1);
            EXPECT_EQ(destroy(reader), 1);
        } else {
            EXPECT_EQ(reader, nullptr) << c.address;
            EXPECT_EQ(reason, PRES_RETURN_BAD_PARAMETER) << c.address;
            EXPECT_EQ(log.count("!invalid multicast address"), 1) << log.all();
        }
        EXPECT_EQ(counts(sub), before) << c.address;
    }
}

TEST_F(PsCreate, OrderedGroupAccessKeepsOneReaderPerTopic) {
    start();
    const struct {
        int32_t accessScope;
        int32_t ordered;
        bool secondAccepted;
    } cases[] = {{2, 1, false}, {3, 1, false}, {1, 1, true}, {2, 0, true}};
    for (const auto &c : cases) {
        void *sub = subscriber(c.accessScope, c.ordered);
        ASSERT_NE(create(sub, 0x07), nullptr);
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint *second = create(sub, 0x07);
        EXPECT_EQ(second != nullptr, c.secondAccepted) << c.accessScope << " " << c.ordered;
        EXPECT_EQ(log.count("NOT SUPPORTED"), c.secondAccepted ? 0 : 1) << log.all();
        if (!c.secondAccepted) {
            EXPECT_EQ(log.count("Creating more than one reader for the same topic within a "
                                "single subscriber using GROUP presentation and "
                                "ordered_access=true."),
                      1)
                << log.all();
        }
    }
}

TEST_F(PsCreate, BuiltinEndpointsPassTheUserMaximum) {
    serviceProperty_.resources.writerAllocation = {1, 1, 1, 1};
    serviceProperty_.resources.readerAllocation = {1, 1, 1, 1};
    start();
    void *pub = publisher();
    void *sub = subscriber();
    const struct {
        void *group;
        uint32_t user;
        uint32_t builtin;
        const char *message;
    } cases[] = {{pub, 0x02, 0x000100C2, "pres psWriter exceed maximum count 1"},
                 {sub, 0x04, 0x000100C7, "pres psReader exceed maximum count 1"}};
    for (const auto &c : cases) {
        ASSERT_NE(create(c.group, c.user), nullptr);
        const Counts before = counts(c.group);
        {
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(create(c.group, c.user), nullptr);
            EXPECT_EQ(log.count(c.message), 1) << log.all();
        }
        EXPECT_EQ(counts(c.group), before);
        PRESLocalEndpoint *builtin = create(c.group, c.builtin);
        ASSERT_NE(builtin, nullptr) << c.message;
        EXPECT_EQ(objectId(builtin), c.builtin);
    }
    EXPECT_EQ(service_->userEntityCounts[0], 1);
    EXPECT_EQ(service_->userEntityCounts[1], 1);
}

TEST_F(PsCreate, AFailureLeavesNothingBehind) {
    property_.maxPartitionCumulativeCharacters = 256;
    start();
    PRESFlowControllerProperty flowProperty{};
    flowProperty.schedulingPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
    flowProperty.tokenBucket = {1, -1, -1, 1, 0, {1, 0}};
    PRESFlowController *flow = PRESParticipant_createFlowController(participant_, nullptr, "flow",
                                                                    0, &flowProperty, worker_);
    ASSERT_NE(flow, nullptr);
    void *pub = publisher(1, "A");
    ASSERT_EQ(partitionReferences(
                  groupAreaOf<PRESPsServiceWriterGroupRW, PRESPsWriterGroup>(pub)->partition),
              1);
    unsigned char userData[4] = {1, 2, 3, 4};
    PRESProperty entry{const_cast<char *>("a.b"), const_cast<char *>("1"), 0};
    PRESLocatorFilter filter{};
    filter.locators.count = 1;
    filter.locators.locators[0] = locatorOf("239.0.0.7");
    PRESLocatorFilterPolicyEntry policyEntry{};
    // Each case fills what the record takes and then fails at one step.
    const struct {
        const char *what;
        const char *message;
        void (*spoil)(PRESPsSrWriterProperty &);
    } cases[] = {
        {"data tags without their pool", "!get buffer for data tag",
         [](PRESPsSrWriterProperty &p) {
             static PRESProperty tag{const_cast<char *>("t"), const_cast<char *>("v"), 0};
             p.dataTags.properties = {1, 1, &tag};
         }},
        {"property copy after the record", "!copyToWriterRW",
         [](PRESPsSrWriterProperty &p) { p.liveliness.assertionsPerLeaseDuration = 1; }},
    };
    for (const auto &c : cases) {
        auto p = writerProperty();
        p->flowController = flow;
        p->userData = {4, 4, userData};
        p->property.properties = {1, 1, &entry};
        p->locatorFilterProperty.maximum = 1;
        p->locatorFilterProperty.length = 1;
        p->locatorFilterProperty.filters = &filter;
        p->locatorFilterPolicy.maximum = 1;
        p->locatorFilterPolicy.length = 1;
        p->locatorFilterPolicy.entries = &policyEntry;
        p->publicationName.name = const_cast<char *>("w");
        const Counts before = counts(pub, flow);
        // The same property without the fault creates the writer.
        PRESLocalEndpoint *good = create(pub, 0x02, p.get());
        ASSERT_NE(good, nullptr) << c.what;
        EXPECT_EQ(flow->localWriterCount, before.flowWriters + 1);
        EXPECT_EQ(counts(pub, flow).partitionHolders, 2);
        EXPECT_EQ(destroy(good), 1);
        EXPECT_EQ(counts(pub, flow), before) << c.what;
        c.spoil(*p);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(create(pub, 0x02, p.get()), nullptr) << c.what;
        EXPECT_EQ(log.count(c.message), 1) << c.what << log.all();
        EXPECT_EQ(counts(pub, flow), before) << c.what;
    }
    EXPECT_EQ(PRESParticipant_destroyFlowController(participant_, nullptr, flow, worker_), 1);
}

TEST_F(PsCreate, LocatorFilterBuffersGoBackWithTheRecord) {
    start();
    void *pub = publisher();
    PRESLocatorFilter filters[2]{};
    for (PRESLocatorFilter &f : filters) {
        f.locators.count = 1;
        f.locators.locators[0] = locatorOf("239.0.0.9");
    }
    PRESLocatorFilterPolicyEntry entries[2]{};
    auto p = writerProperty();
    p->locatorFilterProperty.maximum = 2;
    p->locatorFilterProperty.length = 2;
    p->locatorFilterProperty.filters = filters;
    p->locatorFilterPolicy.maximum = 2;
    p->locatorFilterPolicy.length = 2;
    p->locatorFilterPolicy.entries = entries;
    PRESLocalEndpoint *a = create(pub, 0x02, p.get());
    PRESLocalEndpoint *b = create(pub, 0x02, p.get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY), 2);
    EXPECT_EQ(inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY), 2);
    EXPECT_EQ(areaOf<PRESPsServiceWriterRW>(a)->locatorFilterProperty.length, 2u);
    EXPECT_EQ(areaOf<PRESPsServiceWriterRW>(a)->locatorFilterPolicy.length, 2u);
    EXPECT_EQ(destroy(a), 1);
    EXPECT_EQ(inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY), 1);
    EXPECT_EQ(inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY), 1);
    EXPECT_EQ(destroy(b), 1);
    EXPECT_EQ(inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY), 0);
    EXPECT_EQ(inUse(PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY), 0);
}

TEST_F(PsCreate, AWriterStartsInsideAnOpenGroupCoherentSection) {
    start();
    void *pub = publisher();
    auto *groupRW = groupAreaOf<PRESPsServiceWriterGroupRW, PRESPsWriterGroup>(pub);
    groupRW->openCoherentSectionCount = 1;
    PRESLocalEndpoint *inside = create(pub, 0x02);
    groupRW->openCoherentSectionCount = 0;
    PRESLocalEndpoint *outside = create(pub, 0x02);
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(areaOf<PRESPsServiceWriterRW>(inside)->inGroupCoherentSection, 1);
    EXPECT_EQ(areaOf<PRESPsServiceWriterRW>(outside)->inGroupCoherentSection, 0);
}

// The plugin side of the registration: what it was handed, and its answer.
struct Registration {
    static inline int calls = 0;
    static inline bool refuse = false;
    static inline PRESParticipant *participant = nullptr;
    static inline void *pluginWord = nullptr;
    static inline MIGRtpsGuid guid{};
    static inline uint32_t category = 0;
    static inline int handle = 0;
    static void *answer(PRESParticipant *p, uint64_t *filled, void *word,
                        const PRESPropertyQosPolicy *, const void *, const MIGRtpsGuid *g,
                        REDAWorker *worker) {
        ++calls;
        participant = p;
        pluginWord = word;
        guid = *g;
        category = worker->activityContext != nullptr ? worker->activityContext->category : 0;
        EXPECT_EQ(*filled, ~uint64_t{0});
        *filled = 0x1122334455667788u;
        return refuse ? nullptr : &handle;
    }
};

TEST_F(PsCreate, ProtectedEndpointsRegisterWithTheCryptographyPlugin) {
    const auto operation = reinterpret_cast<PRESParticipantSecurityOperation>(Registration::answer);
    plugins_.setOperation(30, operation);
    plugins_.setOperation(31, operation);
    record_ = plugins_.record();
    int word = 0;
    record_.pluginWords[0] = &word;
    property_.securityPluginsLoaded = 1;
    security_ = &record_;
    start();
    void *pub = publisher();
    void *sub = subscriber();
    const struct {
        const char *what;
        bool writer;
        uint32_t objectId;
        uint32_t bitmask;
        bool registered;
    } cases[] = {
        {"protected writer", true, 0x02, 0x80000008u, true},
        {"protected reader", false, 0x07, 0x80000010u, true},
        {"attributes not valid", true, 0x02, 0x00000018u, false},
        {"no submessage or payload protection", true, 0x02, 0x80000004u, false},
        {"the secure built-in writer", true, 0xFF0202C3u, 0x80000018u, false},
        {"the secure built-in reader", false, 0xFF0202C4u, 0x80000018u, false},
    };
    for (const auto &c : cases) {
        Registration::calls = 0;
        Registration::refuse = false;
        auto wp = writerProperty();
        auto rp = readerProperty();
        wp->endpointSecurity.bitmask = c.bitmask;
        rp->endpointSecurity.bitmask = c.bitmask;
        wp->pluginSecurityAttributes = {0x01, 0x02};
        const void *p = c.writer ? static_cast<const void *>(wp.get()) : rp.get();
        PRESLocalEndpoint *e = create(c.writer ? pub : sub, c.objectId, p);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(Registration::calls, c.registered ? 1 : 0) << c.what;
        if (c.registered) {
            EXPECT_EQ(e->cryptoHandle, &Registration::handle) << c.what;
            EXPECT_EQ(e->securityWord, 0x1122334455667788u) << c.what;
            EXPECT_EQ(Registration::participant, participant_);
            EXPECT_EQ(Registration::pluginWord, &word);
            EXPECT_TRUE(pavo::pres::participant::sameGuid(Registration::guid, e->head.entity.guid));
            if (worker_->activityContext != nullptr) {
                EXPECT_NE(Registration::category & MOX_OSAPI_CONTEXT_CATEGORY_SECURITY, 0u);
                EXPECT_EQ(worker_->activityContext->category & MOX_OSAPI_CONTEXT_CATEGORY_SECURITY,
                          0u);
            }
        } else {
            EXPECT_EQ(e->cryptoHandle, nullptr) << c.what;
            if (c.writer) {
                uint64_t expected = 0;
                std::memcpy(&expected, &wp->pluginSecurityAttributes, sizeof(expected));
                EXPECT_EQ(e->securityWord, expected) << c.what;
            }
        }
        EXPECT_EQ(destroy(e), 1);
    }
    // A refused registration leaves nothing behind.
    for (const bool writer : {true, false}) {
        Registration::refuse = true;
        auto wp = writerProperty();
        auto rp = readerProperty();
        wp->endpointSecurity.bitmask = 0x80000018u;
        rp->endpointSecurity.bitmask = 0x80000018u;
        void *group = writer ? pub : sub;
        const Counts before = counts(group);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(create(group, writer ? 0x02 : 0x07,
                         writer ? static_cast<const void *>(wp.get()) : rp.get()),
                  nullptr);
        EXPECT_EQ(log.count("FAILED TO REGISTER"), 1) << log.all();
        EXPECT_EQ(log.count(writer ? "Local DW (GUID: 0x" : "Local DR (GUID: 0x"), 1) << log.all();
        EXPECT_EQ(counts(group), before);
    }
}

} // namespace

namespace {

TEST_F(PsCreate, ThePropertyReadsBackFromTheRecord) {
    start();
    void *pub = publisher();
    void *sub = subscriber();
    unsigned char userData[3] = {7, 8, 9};
    auto wp = writerProperty();
    wp->userData = {3, 3, userData};
    wp->publicationName.name = const_cast<char *>("writer one");
    wp->reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    PRESLocalEndpoint *writer = create(pub, 0x02, wp.get());
    ASSERT_NE(writer, nullptr);
    auto rp = readerProperty();
    rp->multicastLocators.count = 1;
    rp->multicastLocators.locators[0] = locatorOf("239.1.2.3");
    rp->subscriptionName.name = const_cast<char *>("reader one");
    const int32_t kReaderWords[3] = {1, 0, 1}; // kept for the reader's queue
    std::memcpy(rp->immutableWords7, kReaderWords, sizeof(kReaderWords));
    PRESLocalEndpoint *reader = create(sub, 0x07, rp.get());
    ASSERT_NE(reader, nullptr);

    // The property gets copies in its own buffers.
    unsigned char data[16] = {};
    char name[256] = {};
    auto back = writerProperty();
    back->userData = {sizeof(data), 0, data};
    back->publicationName.name = name;
    ASSERT_EQ(
        PRESPsService_getLocalEndpointProperty(&service_->parent, back.get(), writer, worker_), 1);
    EXPECT_EQ(back->userData.length, 3u);
    EXPECT_EQ(back->userData.buffer, data);
    EXPECT_EQ(std::memcmp(data, userData, 3), 0);
    EXPECT_STREQ(name, "writer one");
    EXPECT_EQ(back->reliability.kind, PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE);

    char readerName[256] = {};
    auto readerBack = readerProperty();
    readerBack->subscriptionName.name = readerName;
    ASSERT_EQ(PRESPsService_getLocalEndpointProperty(&service_->parent, readerBack.get(), reader,
                                                     worker_),
              1);
    EXPECT_STREQ(readerName, "reader one");
    EXPECT_EQ(std::memcmp(readerBack->immutableWords7, kReaderWords, sizeof(kReaderWords)), 0);
    // Without name buffers the group's object id comes back all the same.
    EXPECT_EQ(back->groupObjectId, static_cast<PRESGroupHead *>(pub)->entity.guid.objectId);
    EXPECT_EQ(readerBack->groupObjectId, static_cast<PRESGroupHead *>(sub)->entity.guid.objectId);
    ASSERT_EQ(readerBack->multicastLocators.count, 1);
    EXPECT_EQ(std::memcmp(&readerBack->multicastLocators.locators[0].address,
                          &rp->multicastLocators.locators[0].address, 16),
              0);

    // User data that does not fit the caller's buffer is a failure.
    auto small = writerProperty();
    unsigned char tiny[1] = {};
    small->userData = {sizeof(tiny), 0, tiny};
    small->publicationName.name = name;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESPsService_getLocalEndpointProperty(&service_->parent, small.get(), writer, worker_), 0);
    EXPECT_EQ(log.count("!copy writer RW to property"), 1) << log.all();
}

// The topic and type names come back into the buffers the caller offers,
// once the endpoint knows its topic type; before that asking for them fails.
TEST_F(PsCreate, ThePropertyReadsBackTheNamesIntoOfferedBuffers) {
    start();
    void *pub = publisher();
    void *sub = subscriber();
    PRESLocalEndpoint *writer = create(pub, 0x02, writerProperty().get());
    PRESLocalEndpoint *reader = create(sub, 0x07, readerProperty().get());
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    int reason = 0;
    ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);
    char topic[PRES_PS_ANNOUNCED_NAME_SIZE];
    char type[PRES_PS_ANNOUNCED_NAME_SIZE];
    const auto readBack = [&](PRESLocalEndpoint *e, bool offerTopic, bool offerType) {
        std::memset(topic, 'x', sizeof(topic));
        std::memset(type, 'x', sizeof(type));
        if (e == writer) {
            auto p = writerProperty();
            p->topicNameBuffer = offerTopic ? topic : nullptr;
            p->typeNameBuffer = offerType ? type : nullptr;
            return PRESPsService_getLocalEndpointProperty(&service_->parent, p.get(), e, worker_);
        }
        auto p = readerProperty();
        p->topicNameBuffer = offerTopic ? topic : nullptr;
        p->typeNameBuffer = offerType ? type : nullptr;
        return PRESPsService_getLocalEndpointProperty(&service_->parent, p.get(), e, worker_);
    };
    for (PRESLocalEndpoint *e : {writer, reader}) {
        SCOPED_TRACE(e == writer ? "writer" : "reader");
        {
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(readBack(e, true, true), 0);
            EXPECT_EQ(log.count("!getType/TopicName"), 1) << log.all();
        }
        // What enabling does first: the endpoint takes its topic type.
        ASSERT_EQ(PRESParticipant_getTopicTypeWR(participant_, &e->head.topicType, &e->head.topic,
                                                 worker_),
                  1);
        EXPECT_EQ(readBack(e, true, true), 1);
        EXPECT_STREQ(topic, "Square");
        EXPECT_STREQ(type, "T");
        // One buffer alone: the other stays untouched.
        EXPECT_EQ(readBack(e, false, true), 1);
        EXPECT_EQ(topic[0], 'x');
        EXPECT_STREQ(type, "T");
    }
}

} // namespace

#include "../writerHistoryDriver/writerHistoryDriverFixture.h"

namespace {

// A keyed writer registers through its history with the key or the sample,
// as its type support's key kind says.
TEST_F(PsCreate, RegisterInstanceFollowsTheKeyKind) {
    start();
    void *pub = publisher();
    whd::FakeType type;
    whd::FakeHistoryPlugin plugin;
    whd::DriverInputs in;
    whd::DriverPtr driver(in.make(type, &plugin.plugin));
    ASSERT_NE(driver.get(), nullptr);
    PRESLocalEndpoint *writer = create(pub, 0x02);
    ASSERT_NE(writer, nullptr);
    auto *rw = areaOf<PRESPsServiceWriterRW>(writer);
    rw->historyDriver = driver.get();
    rw->typePlugin = &type.plugin;
    rw->typePluginEndpointData = type.endpointData();
    writer->head.entity.state = 1;
    const uint32_t guidKey[4] = {1, 0x02030405u, 6, 7};
    const whd::Sample sample{3};
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    const struct {
        int keyKind;
        const void *given;
        const void *registered; // what the history is handed, NULL: not called
    } cases[] = {{1, guidKey, guidKey}, {2, &sample, &sample}, {0, &sample, nullptr}};
    for (const auto &c : cases) {
        type.keyKind = c.keyKind;
        const size_t calls = plugin.registerData.size();
        PRESInstanceHandle handle{};
        const MOXNtpTime timestamp{10, 0};
        ASSERT_EQ(PRESPsService_registerInstance(&service_->parent, writer, &handle, c.given,
                                                 &timestamp, worker_),
                  1)
            << c.keyKind;
        if (c.registered == nullptr) {
            EXPECT_EQ(plugin.registerData.size(), calls);
            EXPECT_EQ(std::memcmp(&handle, &nil, sizeof(nil)), 0);
        } else {
            ASSERT_EQ(plugin.registerData.size(), calls + 1) << c.keyKind;
            EXPECT_EQ(plugin.registerData.back(), c.registered) << c.keyKind;
            EXPECT_NE(std::memcmp(&handle, &nil, sizeof(nil)), 0) << c.keyKind;
        }
    }
    // A refused registration is reported.
    plugin.codes["registerInstance"] = 1;
    for (const int keyKind : {1, 2}) {
        type.keyKind = keyKind;
        PRESInstanceHandle handle{};
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsService_registerInstance(&service_->parent, writer, &handle,
                                                 keyKind == 1 ? static_cast<const void *>(guidKey)
                                                              : &sample,
                                                 nullptr, worker_),
                  0);
        EXPECT_EQ(log.count("!registerInstanceX"), keyKind == 1 ? 1 : 0) << log.all();
        EXPECT_GE(log.count("!registerInstance"), 1) << log.all();
    }
    rw->historyDriver = nullptr;
    writer->head.entity.state = 0;
}

// Only a reliable writer that protects its payload tells the participant
// so; the participant's key revisions then keep a history.
TEST_F(PsCreate, AReliablePayloadProtectedWriterIsNotedByTheParticipant) {
    const auto operation = reinterpret_cast<PRESParticipantSecurityOperation>(Registration::answer);
    plugins_.setOperation(30, operation);
    plugins_.setOperation(31, operation);
    record_ = plugins_.record();
    property_.securityPluginsLoaded = 1;
    security_ = &record_;
    start();
    void *pub = publisher();
    const struct {
        const char *what;
        int32_t reliability;
        uint32_t bitmask;
    } cases[] = {
        {"best effort", 1, 0x80000010u},
        {"submessage protection only", PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE, 0x80000008u},
        {"reliable and payload protected", PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE, 0x80000010u},
    };
    Registration::refuse = false;
    for (const auto &c : cases) {
        auto wp = writerProperty();
        wp->reliability.kind = c.reliability;
        wp->endpointSecurity.bitmask = c.bitmask;
        PRESLocalEndpoint *e = create(pub, 0x02, wp.get());
        ASSERT_NE(e, nullptr) << c.what;
        PRESParticipantKeyRevisionState state{};
        ASSERT_EQ(PRESParticipant_getKeyRevisionState(participant_, &state), 1);
        EXPECT_EQ(state.reliableProtectedWriter,
                  c.bitmask == 0x80000010u && c.reliability != 1 ? 1 : 0)
            << c.what;
        EXPECT_EQ(destroy(e), 1);
    }
}

} // namespace
