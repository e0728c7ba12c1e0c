// Readers re-announced after a change of what their announcement carries:
// their subscriber's partition or group data, their topic's topic data. Only
// enabled readers of the group or topic are announced, local-only readers
// never, a partition change moves every reader of the group and redoes the
// matching of the enabled ones, and every announcement carries the reader's
// content filter and none of its secret properties. Also whether a
// subscriber already has a reader of a topic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "psReaderEnableFixture.h"
#include "psReannounceChecks.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// What the local-endpoint configuration listener was told after a change.
struct Reannounced {
    uint32_t objectId;
    std::string topic;
    std::string partition;
    std::vector<unsigned char> groupData;
    std::vector<unsigned char> topicData;
    std::vector<std::string> properties;
    std::string filter; // the content filter's expression, "" for none
};

struct ChangeRecorder {
    PRESLocalEndpointConfigListener parent{};
    std::vector<Reannounced> told;
    Reannounced enabled{}; // the last enable's announcement (its properties and filter)
    ChangeRecorder() {
        parent.onAfterLocalEndpointEnabled = &onEnabled;
        parent.onAfterLocalEndpointPropertyChanged = &onChanged;
    }
    static std::string expressionOf(const PRESContentFilterProperty &f) {
        return f.length > 0 && f.filterExpression != nullptr ? f.filterExpression : "";
    }
    static std::vector<std::string> namesOf(const PRESSequenceProperty &list) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < list.length; ++i) {
            out.emplace_back(list.properties[i].name);
        }
        return out;
    }
    static int onEnabled(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                         const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
        auto *self = reinterpret_cast<ChangeRecorder *>(listener);
        const PRESPsSrReaderProperty &p =
            static_cast<const PRESPsAnonReaderProperty *>(event->property)->parent.parent;
        self->enabled = Reannounced{guid->objectId,
                                    {},
                                    {},
                                    {},
                                    {},
                                    namesOf(p.property.properties),
                                    expressionOf(p.contentFilter)};
        return 1;
    }
    static int onChanged(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                         const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
        auto *self = reinterpret_cast<ChangeRecorder *>(listener);
        const auto *s = static_cast<const PRESPsSubscriptionParameter *>(event->property);
        Reannounced r{guid->objectId, s->topic, {}, {}, {}, {}, {}};
        const PRESPartitionQosPolicy &p = s->partitionQosPolicy;
        r.partition.assign(p.buffer != nullptr ? p.buffer : "", p.length);
        r.groupData.assign(s->groupDataQosPolicy.buffer,
                           s->groupDataQosPolicy.buffer + s->groupDataQosPolicy.length);
        r.topicData.assign(s->topicDataQosPolicy.buffer,
                           s->topicDataQosPolicy.buffer + s->topicDataQosPolicy.length);
        r.properties = namesOf(s->propertyQosPolicy.properties);
        r.filter = expressionOf(s->contentFilterProperty);
        self->told.push_back(r);
        return 1;
    }
    std::vector<uint32_t> objectIds() const {
        std::vector<uint32_t> out;
        for (const Reannounced &r : told) {
            out.push_back(r.objectId);
        }
        return out;
    }
};

class ReaderReannounce : public pstest::ReaderEnableFixture {
  protected:
    void begin() {
        serviceProperty_.resources.subscriberGroupDataMaxLength = 16;
        property_.maxPartitionCumulativeCharacters = 64;
        start();
        service_->localEndpointConfigListener = &changes_.parent;
    }
    void TearDown() override {
        if (service_ != nullptr) {
            service_->localEndpointConfigListener = nullptr;
        }
        pstest::ReaderEnableFixture::TearDown();
    }

    static uint32_t groupOid(void *group) {
        return static_cast<PRESGroupHead *>(group)->entity.guid.objectId;
    }

    // The subscriber's property with that partition and group data.
    int setSubscriber(void *group, const char *partition, std::vector<unsigned char> data) {
        return pstest::setGroupPartitionAndData<PRESPsReaderGroupProperty>(
            service_, group, partition, data, worker_);
    }
    std::string partitionOf(PRESLocalEndpoint *e) {
        return pstest::partitionEntryText(participant_, area(e)->partitionReference, worker_);
    }
    std::vector<uint32_t> partitionChangeEvents() {
        return pstest::partitionChangeEvents(service_);
    }

    ChangeRecorder changes_;
};

TEST_F(ReaderReannounce, APartitionChangeMovesTheGroupsReadersAndAnnouncesTheEnabledOnes) {
    begin();
    void *sub = subscriber();
    void *next = subscriber();
    ASSERT_LT(groupOid(sub), groupOid(next));
    PRESLocalEndpoint *disabled = reader(sub, 0x107);
    ReaderProperty secrets;
    secrets.set("app.name", "x", 1);
    secrets.set("dds.sec.auth.password", "y", 1);
    PRESLocalEndpoint *enabled = reader(sub, 0x207, &secrets);
    PRESLocalEndpoint *localOnly = reader(sub, 0x33D);
    PRESLocalEndpoint *other = reader(next, 0x407);
    for (PRESLocalEndpoint *e : {enabled, localOnly, other}) {
        ASSERT_EQ(enable(e), 1);
    }
    const uint32_t enabledOid = enabled->head.entity.guid.objectId;

    ASSERT_EQ(setSubscriber(sub, "A", {1, 2}), 1);
    ASSERT_EQ(changes_.objectIds(), std::vector<uint32_t>{enabledOid});
    const Reannounced &r = changes_.told[0];
    EXPECT_EQ(r.topic, "Square");
    EXPECT_EQ(r.partition, "A");
    EXPECT_EQ(r.groupData, (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(r.properties, std::vector<std::string>{"app.name"});
    // Every reader of the group takes the partition, enabled or not; the next
    // subscriber's reader keeps its own.
    EXPECT_EQ(partitionOf(disabled), "A");
    EXPECT_EQ(partitionOf(enabled), "A");
    EXPECT_EQ(partitionOf(localOnly), "A");
    EXPECT_EQ(partitionOf(other), "");
    // Only enabled readers that match have their matching redone.
    const std::vector<uint32_t> events = partitionChangeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), enabledOid), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), disabled->head.entity.guid.objectId), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), other->head.entity.guid.objectId), 0);

    // Group data alone: announced again, no matching redone, no partition
    // moved; the same property again announces nothing.
    changes_.told.clear();
    ASSERT_EQ(setSubscriber(sub, "A", {3}), 1);
    ASSERT_EQ(changes_.objectIds(), std::vector<uint32_t>{enabledOid});
    EXPECT_EQ(changes_.told[0].groupData, std::vector<unsigned char>{3});
    EXPECT_EQ(changes_.told[0].partition, "A");
    EXPECT_EQ(partitionChangeEvents(), events);
    EXPECT_EQ(partitionOf(disabled), "A");
    ASSERT_EQ(setSubscriber(sub, "A", {3}), 1);
    EXPECT_EQ(changes_.told.size(), 1u);

    // Back to no partition: every entry of the group follows.
    changes_.told.clear();
    ASSERT_EQ(setSubscriber(sub, "", {3}), 1);
    EXPECT_EQ(changes_.objectIds(), std::vector<uint32_t>{enabledOid});
    EXPECT_EQ(changes_.told[0].partition, "");
    EXPECT_EQ(partitionOf(disabled), "");
    EXPECT_EQ(partitionOf(enabled), "");
}

// A topic-data change on one thread while the subscriber's group data
// changes on another: the topic-data announcement carries group data as one
// of the settings left it, read while the subscriber's area was held.
TEST_F(ReaderReannounce, ATopicDataChangeReadsTheGroupDataUnderTheSubscribersArea) {
    begin();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    pstest::topicDataAgainstGroupDataChanges<PRESPsReaderGroupProperty,
                                             PRESPsSubscriptionParameter>(
        service_, sub, topic_->selfWR, worker_, env_.worker("group data thread"));
}

// The same for a change of the reader's content filter (made outside the
// service's area, announced by its event): its announcement carries group
// data read while the subscriber's area was held.
TEST_F(ReaderReannounce, AFilterChangeReadsTheGroupDataUnderTheSubscribersArea) {
    begin();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    const PRESContentFilteredTopicPolicy policy{};
    const PRESContentFilterProperty filter{};
    pstest::announcementsAgainstGroupDataChanges<PRESPsReaderGroupProperty,
                                                 PRESPsSubscriptionParameter>(
        service_, sub, worker_, env_.worker("group data thread"), [&] {
            return PRESPsService_notifyOfContentFilterPolicyChange(&service_->parent, r, 0, &policy,
                                                                   &filter, worker_) == 1 &&
                   fire();
        });
}

TEST_F(ReaderReannounce, ATopicDataChangeAnnouncesOnlyTheTopicsEnabledReaders) {
    begin();
    void *sub = subscriber();
    // Both match with their own service: the user reader is asserted again,
    // the local-only one never.
    ReaderProperty asserting;
    asserting->ownMatch = 1;
    PRESLocalEndpoint *enabled = reader(sub, 0x107, &asserting);
    PRESLocalEndpoint *disabled = reader(sub, 0x207);
    PRESLocalEndpoint *localOnly = reader(sub, 0x33D, &asserting);
    ASSERT_EQ(enable(enabled), 1);
    ASSERT_EQ(enable(localOnly), 1);
    static std::vector<uint32_t> asserted;
    asserted.clear();
    PRESRemoteEndpointConfigListener remote{};
    remote.onRemoteEndpointNew = [](PRESRemoteEndpointConfigListener *, const MIGRtpsGuid *guid,
                                    const void *,
                                    REDAWorker *) { asserted.push_back(guid->objectId); };
    remote.onRemoteEndpointChanged = [](PRESRemoteEndpointConfigListener *, const MIGRtpsGuid *guid,
                                        const void *, const void *,
                                        REDAWorker *) { asserted.push_back(guid->objectId); };
    service_->remoteEndpointConfigListener = &remote;
    ASSERT_EQ(setSubscriber(sub, "B", {7}), 1);
    changes_.told.clear();
    asserted.clear();
    unsigned char bytes[] = {5, 6};
    const PRESSequenceOctet data{2, 2, bytes};
    ASSERT_EQ(
        PRESPsService_notifyOfTopicDataChange(&service_->parent, &topic_->selfWR, &data, worker_),
        1);
    ASSERT_EQ(changes_.objectIds(), std::vector<uint32_t>{enabled->head.entity.guid.objectId});
    const Reannounced &r = changes_.told[0];
    EXPECT_EQ(r.topicData, (std::vector<unsigned char>{5, 6}));
    // The reader's own partition and its group's data go with it.
    EXPECT_EQ(r.partition, "B");
    EXPECT_EQ(r.groupData, std::vector<unsigned char>{7});
    EXPECT_EQ(partitionOf(disabled), "B");
    EXPECT_EQ(asserted, std::vector<uint32_t>{enabled->head.entity.guid.objectId});
    service_->remoteEndpointConfigListener = nullptr;

    // Another topic type re-announces nothing.
    changes_.told.clear();
    REDAWeakReference elsewhere = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(PRESPsService_notifyOfTopicDataChangeWithStrings(service_, &elsewhere, &data, "X",
                                                               "Y", worker_),
              1);
    EXPECT_TRUE(changes_.told.empty());
}

// Every re-announcement of a filtered reader carries its content filter, as
// its enable's did, and leaves out the properties that are never announced
// (passwords and key material), even when they are set to propagate.
TEST_F(ReaderReannounce, EveryReannouncementCarriesTheFilterAndNoSecret) {
    begin();
    void *sub = subscriber();
    ReaderProperty p;
    p.set("app.name", "x", 1);
    p.set("dds.sec.auth.password", "y", 1);
    p.set("dds.data_writer.history.key_material_key", "z", 1);
    PRESLocalEndpoint *r = reader(sub, 0x107, &p);
    const PRESContentFilteredTopicPolicy policy{};
    const pstest::FilterProperty filter;
    const auto changeFilter = [&] {
        return PRESPsService_notifyOfContentFilterPolicyChange(&service_->parent, r, 0, &policy,
                                                               &filter.property, worker_);
    };
    ASSERT_EQ(changeFilter(), 1); // stored, announced by the enable
    ASSERT_EQ(enable(r), 1);
    EXPECT_EQ(changes_.enabled.filter, "x > 1");
    EXPECT_EQ(changes_.enabled.properties, std::vector<std::string>{"app.name"});
    unsigned char bytes[] = {5};
    const PRESSequenceOctet topicData{1, 1, bytes};
    int32_t deadline = 10;
    const struct {
        const char *name;
        std::function<int()> change;
    } rows[] = {
        {"filter", [&] { return changeFilter() == 1 && fire() ? 1 : 0; }},
        {"topic data",
         [&] {
             return PRESPsService_notifyOfTopicDataChange(&service_->parent, &topic_->selfWR,
                                                          &topicData, worker_);
         }},
        {"partition", [&] { return setSubscriber(sub, "A", {}); }},
        {"group data", [&] { return setSubscriber(sub, "A", {4}); }},
        {"property",
         [&] {
             p->deadlinePeriod = MOXNtpTime{++deadline, 0};
             int reason = 0;
             return PRESPsService_setLocalEndpointProperty(&service_->parent, &reason, r, &p.p, 1,
                                                           worker_);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        changes_.told.clear();
        ASSERT_EQ(row.change(), 1);
        ASSERT_EQ(changes_.objectIds(), std::vector<uint32_t>{r->head.entity.guid.objectId});
        EXPECT_EQ(changes_.told[0].filter, "x > 1");
        EXPECT_EQ(changes_.told[0].properties, std::vector<std::string>{"app.name"});
    }
}

TEST_F(ReaderReannounce, AReaderForTheTopicIsLookedForOnlyInItsSubscriber) {
    begin();
    int reason = 0;
    PRESTopic *circle = PRESParticipant_createTopic(participant_, nullptr, nullptr, "Circle", "T",
                                                    0x0A, nullptr, nullptr, 0, worker_);
    ASSERT_NE(circle, nullptr);
    ASSERT_EQ(PRESTopic_enable(circle, &reason, worker_), 1);
    void *empty = subscriber();
    void *two = subscriber();
    ASSERT_LT(groupOid(empty), groupOid(two));
    ReaderProperty defaults;
    auto *first = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
        &service_->parent, &reason, nullptr, two, &circle->selfWR, &type_->plugin, 0x107,
        &defaults.p, nullptr, 0, 0, worker_));
    ASSERT_NE(first, nullptr);
    PRESLocalEndpoint *second = reader(two, 0x207);
    ASSERT_NE(second, nullptr);

    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.reader[0], &cursor,
                                                            nullptr, worker_));
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    const struct {
        const char *name;
        void *group;
        const REDAWeakReference *topic;
        int expected;
    } rows[] = {
        // The walk ends at the first record of the next subscriber.
        {"subscriber without readers", empty, &topic_->selfWR, 0},
        {"second reader has the topic", two, &topic_->selfWR, 1},
        {"first reader has the topic", two, &circle->selfWR, 1},
        {"no reader has the topic", two, &none, 0},
        {"no such subscriber", nullptr, &topic_->selfWR, 0},
    };
    for (const auto &row : rows) {
        const uint32_t oid = row.group != nullptr ? groupOid(row.group) : groupOid(two) + 1;
        EXPECT_EQ(PRESPsService_readerForTopicInGroupExists(cursor, row.topic, oid), row.expected)
            << row.name;
    }
    REDACursor_finish(cursor);
    ASSERT_EQ(
        PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, first, worker_), 1);
    EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, circle, worker_), 1);
}

} // namespace
