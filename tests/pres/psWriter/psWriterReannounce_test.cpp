// Writers re-announced after a change of their publisher's partition or
// group data, or of their topic's topic data: only the enabled writers of
// the publisher or topic, every writer of the publisher taking the new
// partition; an anonymous writer is announced but neither asserted again
// nor given a new matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../psService/psReannounceChecks.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "psWriterEnableFixture.h"

namespace {

// Owned copies of what one announcement carried. The event only lends its property to the
// callback, and the tests compare after the setter has returned, so nothing here points into the
// service.
struct ReannounceAnnounced {
    uint32_t objectId;
    std::string partition;
    std::vector<unsigned char> groupData;
    std::vector<unsigned char> topicData;
    std::vector<std::string> properties;
};

// The local-endpoint configuration listener's changed announcements and the
// remote-endpoint listener's re-assertions of the service's own writers.
struct Recorder {
    // Both listeners start zeroed, so the only callbacks set are the three the constructor
    // assigns.
    PRESLocalEndpointConfigListener local{};
    PRESRemoteEndpointConfigListener remote{};
    std::vector<ReannounceAnnounced> announced;
    std::vector<uint32_t> reasserted;
    // The callbacks are plain function pointers made from lambdas without captures, so they find
    // the recorder through this pointer. It can serve one Recorder at a time.
    static inline Recorder *current = nullptr;
    Recorder() {
        current = this;
        local.onAfterLocalEndpointPropertyChanged =
            [](PRESLocalEndpointConfigListener *, const MIGRtpsGuid *guid,
               const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
                // The cast holds only for writers. The test that also creates a reader never calls
                // listen(), so no reader's property gets here.
                const auto *p = static_cast<const PRESPsPublicationParameter *>(event->property);
                ReannounceAnnounced a{guid->objectId, {}, {}, {}, {}};
                const PRESPartitionQosPolicy &part = p->partitionQosPolicy;
                // The text is taken by length, not up to a terminator. A null buffer goes with
                // length 0 and becomes an empty string.
                a.partition.assign(part.buffer != nullptr ? part.buffer : "", part.length);
                // Pointer and length form the range, so length 0 gives an empty vector even from a
                // null buffer.
                a.groupData.assign(p->groupDataQosPolicy.buffer,
                                   p->groupDataQosPolicy.buffer + p->groupDataQosPolicy.length);
                a.topicData.assign(p->topicDataQosPolicy.buffer,
                                   p->topicDataQosPolicy.buffer + p->topicDataQosPolicy.length);
                const PRESSequenceProperty &list = p->propertyQosPolicy.properties;
                for (uint32_t i = 0; i < list.length; ++i) {
                    a.properties.emplace_back(list.properties[i].name);
                }
                current->announced.push_back(a);
                return 1;
            };
        // Changed and new reports go to the same list, so a test sees that a writer was asserted
        // without depending on which of the two was used.
        remote.onRemoteEndpointChanged =
            [](PRESRemoteEndpointConfigListener *, const MIGRtpsGuid *guid, const void *,
               const void *, REDAWorker *) { current->reasserted.push_back(guid->objectId); };
        remote.onRemoteEndpointNew = [](PRESRemoteEndpointConfigListener *, const MIGRtpsGuid *guid,
                                        const void *, REDAWorker *) {
            current->reasserted.push_back(guid->objectId);
        };
    }
    // A callback after this would go through a null pointer, which is why TearDown takes the
    // listeners off the service while the recorder still lives.
    ~Recorder() { current = nullptr; }
    // Keeps the order of arrival, so comparing with an expected vector checks order and repeats as
    // well as membership.
    std::vector<uint32_t> announcedIds() const {
        std::vector<uint32_t> out;
        for (const ReannounceAnnounced &a : announced) {
            out.push_back(a.objectId);
        }
        return out;
    }
    void clear() {
        announced.clear();
        reasserted.clear();
    }
};

// Tests call begin() themselves instead of relying on SetUp, so one can still change
// serviceProperty_ before the service starts. listen() is a separate step, so that creating and
// enabling writers is not recorded.
class WriterReannounce : public pwtest::EnableFixture {
  protected:
    void begin() {
        serviceProperty_.resources.publisherGroupDataMaxLength = 16;
        property_.maxPartitionCumulativeCharacters = 64;
        start();
    }
    void listen() {
        service_->localEndpointConfigListener = &recorder_.local;
        service_->remoteEndpointConfigListener = &recorder_.remote;
    }
    void TearDown() override {
        // The service can be null when the start failed. The listeners come off before the base
        // class tears down, so nothing done there is recorded.
        if (service_ != nullptr) {
            service_->localEndpointConfigListener = nullptr;
            service_->remoteEndpointConfigListener = nullptr;
        }
        pwtest::EnableFixture::TearDown();
    }
    // Valid for publishers and subscribers only, whose handles are untyped. A PRESLocalEndpoint
    // pointer picks the overload below, since an exact match beats the conversion to void pointer.
    static uint32_t oid(void *entity) {
        return static_cast<PRESGroupHead *>(entity)->entity.guid.objectId;
    }
    static uint32_t oid(PRESLocalEndpoint *e) { return e->head.entity.guid.objectId; }

    // Sets partition and group data in one call. To change just one of them, a test repeats the
    // other's current value.
    int setPublisher(void *group, const char *partition, std::vector<unsigned char> data) {
        return pstest::setGroupPartitionAndData<PRESPsWriterGroupProperty>(
            service_, group, partition, data, worker_);
    }
    // Reads the reference stored in the writer itself rather than an announcement, so it also
    // works for a disabled writer, which is never announced.
    std::string partitionOf(PRESLocalEndpoint *e) {
        return pstest::partitionEntryText(participant_, rw(e)->partitionReference, worker_);
    }
    std::vector<uint32_t> partitionChangeEvents() {
        return pstest::partitionChangeEvents(service_);
    }

    Recorder recorder_;
};

TEST_F(WriterReannounce, APartitionChangeMovesThePublishersWritersAndAnnouncesTheEnabledOnes) {
    begin();
    void *pub = publisher(0);
    void *next = publisher(0);
    // With the other publisher's id the higher one, a walk in key order that ran on past this
    // publisher's writers would meet the other's and show up in the lists.
    ASSERT_LT(oid(pub), oid(next));
    PRESPsSrWriterProperty matching = property(true);
    // Two properties go in, but the announcement is expected to carry only the first, without the
    // one under the dds.sec.auth prefix.
    const char *names[][2] = {{"app.name", "x"}, {"dds.sec.auth.password", "y"}};
    PRESProperty entries[2] = {
        {const_cast<char *>(names[0][0]), const_cast<char *>(names[0][1]), 1},
        {const_cast<char *>(names[1][0]), const_cast<char *>(names[1][1]), 1}};
    matching.property.properties = {2, 2, entries};
    PRESLocalEndpoint *user = create(pub, 0x102, matching);
    PRESPsSrWriterProperty anonymousProperty = property(false);
    anonymousProperty.kindMask = PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
    PRESLocalEndpoint *anonymous = create(pub, 0x302, anonymousProperty);
    // Never enabled: it must take the partition and yet stay out of both recorded lists.
    PRESLocalEndpoint *disabled = create(pub, 0x402, property(false));
    PRESLocalEndpoint *other = create(next, 0x502, property(false));
    // The other publisher's writer is enabled too, so its absence from the announcements can only
    // come from its publisher, not from its state.
    for (PRESLocalEndpoint *e : {user, anonymous, other}) {
        ASSERT_EQ(enable(e), 1);
    }
    ASSERT_EQ(disabled->head.entity.state, 0);
    listen();
    // Setup may have left events pending, so the check below is for one more than this, not for
    // exactly one.
    const std::vector<uint32_t> before = partitionChangeEvents();

    ASSERT_EQ(setPublisher(pub, "A", {1, 2}), 1);
    // Both enabled writers of the publisher, in key order, the anonymous one
    // included.
    ASSERT_EQ(recorder_.announcedIds(), (std::vector<uint32_t>{oid(user), oid(anonymous)}));
    // Partition and group data changed in one call, and each writer got a single announcement
    // carrying both.
    for (const ReannounceAnnounced &a : recorder_.announced) {
        EXPECT_EQ(a.partition, "A");
        EXPECT_EQ(a.groupData, (std::vector<unsigned char>{1, 2}));
    }
    EXPECT_EQ(recorder_.announced[0].properties, std::vector<std::string>{"app.name"});
    // Only the matching writer is asserted again and has its matching redone.
    EXPECT_EQ(recorder_.reasserted, std::vector<uint32_t>{oid(user)});
    std::vector<uint32_t> events = partitionChangeEvents();
    EXPECT_EQ(events.size(), before.size() + 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), oid(user)), 1);
    for (PRESLocalEndpoint *e : {user, anonymous, disabled}) {
        EXPECT_EQ(partitionOf(e), "A");
    }
    EXPECT_EQ(partitionOf(other), "");

    // Group data alone: announced and asserted, no matching redone.
    recorder_.clear();
    ASSERT_EQ(setPublisher(pub, "A", {3}), 1);
    EXPECT_EQ(recorder_.announcedIds(), (std::vector<uint32_t>{oid(user), oid(anonymous)}));
    EXPECT_EQ(recorder_.announced[0].groupData, std::vector<unsigned char>{3});
    EXPECT_EQ(recorder_.reasserted, std::vector<uint32_t>{oid(user)});
    // Nothing has fired since the first change, so its event is still pending. An equal list shows
    // that the second call added none.
    EXPECT_EQ(partitionChangeEvents(), events);
    EXPECT_EQ(partitionOf(disabled), "A");
}

TEST_F(WriterReannounce, ATopicDataChangeAnnouncesTheTopicsEnabledWritersWithTheirPartition) {
    begin();
    void *pub = publisher(0);
    PRESLocalEndpoint *enabled = create(pub, 0x102, property(true));
    PRESLocalEndpoint *disabled = create(pub, 0x202, property(false));
    ASSERT_EQ(enable(enabled), 1);
    // Set before listen(), so these values are in place but their own announcements are not
    // recorded.
    ASSERT_EQ(setPublisher(pub, "B", {7}), 1);
    listen();
    unsigned char bytes[] = {5, 6};
    const PRESSequenceOctet data{2, 2, bytes};
    ASSERT_EQ(
        PRESPsService_notifyOfTopicDataChange(&service_->parent, &topic_->selfWR, &data, worker_),
        1);
    ASSERT_EQ(recorder_.announcedIds(), std::vector<uint32_t>{oid(enabled)});
    EXPECT_EQ(recorder_.announced[0].topicData, (std::vector<unsigned char>{5, 6}));
    // The announcement is complete: the partition and group data set earlier come along, although
    // only the topic data changed.
    EXPECT_EQ(recorder_.announced[0].partition, "B");
    EXPECT_EQ(recorder_.announced[0].groupData, std::vector<unsigned char>{7});
    EXPECT_EQ(recorder_.reasserted, std::vector<uint32_t>{oid(enabled)});
    EXPECT_EQ(partitionOf(disabled), "B");
}

// A topic-data change on one thread while the publisher's group data
// changes on another: the topic-data announcement carries group data as one
// of the settings left it, read while the publisher's area was held.
TEST_F(WriterReannounce, ATopicDataChangeReadsTheGroupDataUnderThePublishersArea) {
    begin();
    void *pub = publisher(0);
    PRESLocalEndpoint *w = create(pub, 0x102, property(false));
    ASSERT_EQ(enable(w), 1);
    // The first type is the property used to set the publisher, the second the parameter read back
    // from the announcement. The other thread gets a worker of its own, because a worker keeps the
    // cursors and entered areas of one thread.
    pstest::topicDataAgainstGroupDataChanges<PRESPsWriterGroupProperty, PRESPsPublicationParameter>(
        service_, pub, topic_->selfWR, worker_, env_.worker("group data thread"));
}

// The matching a partition change redoes: the writer and its service's own
// reader match while both are in "A", no longer once the publisher moves to
// "B", and again once it comes back.
TEST_F(WriterReannounce, APartitionChangeRedoesTheMatchingWithTheServicesOwnReader) {
    // The link holds the remote records' area while the communication
    // services enter the participant's.
    serviceProperty_.remoteEndpointRecordEA = env_.area(19, "remote endpoint records");
    begin();
    void *pub = publisher(0);
    // Set before the writer is created, so the writer starts in "A".
    ASSERT_EQ(setPublisher(pub, "A", {}), 1);
    PRESLocalEndpoint *w = create(pub, 0x102, property(true));
    ASSERT_EQ(enable(w), 1);
    PRESPsReaderGroupProperty sp{};
    sp.presentation.groupPresentationWord = 1;
    char partition[] = "A";
    // The first number is the buffer size with its terminator, 2 for "A"; the second is the text
    // length, 1.
    sp.partition = {sizeof(partition), 1, partition};
    int reason = 0;
    void *sub = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &sp, nullptr,
                                          0, nullptr, worker_);
    ASSERT_NE(sub, nullptr) << reason;
    ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, sub, worker_), 1);
    PRESPsSrReaderProperty rp;
    PRESPsSrReaderProperty_initialize(&rp);
    rp.reliability.kind = 2;
    rp.ownMatch = 1;
    auto *reader = static_cast<PRESLocalEndpoint *>(
        PRESPsService_createLocalEndpoint(&service_->parent, &reason, nullptr, sub, &topic_->selfWR,
                                          &type_.plugin, 0x107, &rp, nullptr, 0, 0, worker_));
    ASSERT_NE(reader, nullptr) << reason;
    ASSERT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, reader, worker_), 1);
    // One fired event can post another, so a single firing need not be enough. The number of
    // rounds is fixed, so an event that kept coming back could not hang the test.
    const auto settle = [this] {
        for (int i = 0; i < 4; ++i) {
            fire();
        }
    };
    settle();
    // A reference, so each check below reads the count as it stands after the latest settle.
    const int32_t &matched = rw(w)->status.publicationMatched.currentCount;
    EXPECT_EQ(matched, 1);
    const struct {
        const char *partition;
        int32_t matched;
    } steps[] = {{"B", 0}, {"A", 1}};
    for (const auto &step : steps) {
        ASSERT_EQ(setPublisher(pub, step.partition, {}), 1);
        // Exactly one event per move, which also shows that the earlier settle had drained the
        // list. After the next settle it must be empty again.
        EXPECT_EQ(partitionChangeEvents().size(), 1u) << step.partition;
        settle();
        EXPECT_EQ(matched, step.matched) << step.partition;
        EXPECT_TRUE(partitionChangeEvents().empty());
    }
    // The reader goes before the subscriber that holds it.
    ASSERT_EQ(
        PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, reader, worker_),
        1);
    ASSERT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, sub, worker_), 1);
}

} // namespace
