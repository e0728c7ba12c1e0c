// A record removed from the local writer, local reader, publisher or
// subscriber table gives its pooled buffers back and is announced to the
// entity finalize listener once, with the entity's user object.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "pres/pres_participantUtility.h"
#include "psService/PsWriterEnableI.h"
#include "psServiceFixture.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_skiplist.h"
#include "support/heapBlocks.h"

namespace {

// Each list keeps the user objects in the order they were announced. The tests compare whole
// lists, so a second announcement shows as an extra element and one from the wrong table as an
// entry in another list.
struct Finalized {
    std::vector<void *> writers, readers, publishers, subscribers;
};

// The first argument is the pointer paired with the callback in SetUp, the second the entity's
// user object. The cast holds only while SetUp pairs all four callbacks with a Finalized.
void onWriter(void *data, void *user) {
    static_cast<Finalized *>(data)->writers.push_back(user);
}
void onReader(void *data, void *user) {
    static_cast<Finalized *>(data)->readers.push_back(user);
}
void onPublisher(void *data, void *user) {
    static_cast<Finalized *>(data)->publishers.push_back(user);
}
void onSubscriber(void *data, void *user) {
    static_cast<Finalized *>(data)->subscribers.push_back(user);
}

// Buffers of the pool that are currently handed out. The tests compare it with a count taken
// beforehand, so buffers that were already out do not disturb them.
int inUse(REDAFastBufferPool *pool) {
    REDAFastBufferPoolInfo info{};
    REDAFastBufferPool_getInfo(pool, &info);
    return info.buffersInUse;
}

// Makes a service with a finalize listener and with limits for the optional pools, then drives
// single records through a table by cursor, without creating real endpoints or groups.
class PsServiceRecordFinalize : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        // All four callbacks write into the one finalized_ of the fixture, so a test that removes
        // several kinds of record finds everything announced in one place.
        listener_.onWriterFinalize = {onWriter, &finalized_};
        listener_.onReaderFinalize = {onReader, &finalized_};
        listener_.onPublisherFinalize = {onPublisher, &finalized_};
        listener_.onSubscriberFinalize = {onSubscriber, &finalized_};
        serviceProperty_.entityFinalizeListener = &listener_;
        PRESPsServiceResourceProperty &r = serviceProperty_.resources;
        // These limits bound what the tests ask of the pools later: the data tag and property
        // sequences are requested with the same 2 and 64, and the user data copied in is 3 octets
        // against a limit of 16.
        r.writerDataTagMaxCount = r.readerDataTagMaxCount = 2;
        r.writerDataTagMaxLength = r.readerDataTagMaxLength = 64;
        r.writerUserDataMaxLength = r.readerUserDataMaxLength = 16;
        r.writerPropertyMaxCount = r.readerPropertyMaxCount = 2;
        r.writerPropertyMaxLength = r.readerPropertyMaxLength = 64;
        r.endpointGroupMaxCount = 2;
        r.endpointGroupRoleNameMaxLength = 16;
        // The service is made last, because it is built from serviceProperty_, and the listener
        // and the limits have to be in there by then.
        service_ = newService();
        ASSERT_NE(service_, nullptr);
    }
    // Inserts a record (RO may be NULL), lets fill set its RW, then removes it
    // and cleans the database up.
    void insertAndRemove(REDACursorPerWorker *perWorker, const void *key, const void *ro,
                         const std::function<void(void *)> &fill) {
        // The order matters: start the cursor, lock the table, insert, fill, finish the write,
        // remove, finish the cursor, and only then clean up. The announcements therefore happen
        // inside this helper, and callers can check the results as soon as it returns.
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        // The value is not checked afterwards, so callers pass a key that is not in the table yet.
        int exists = 0;
        void *rw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &exists, nullptr, key,
                                                           ro, recordArea_);
        ASSERT_NE(rw, nullptr);
        // The area is open for writing only between the insertion and the finish below. A fill
        // must not keep the pointer, since the record is gone when this helper returns.
        fill(rw);
        REDACursor_finishReadWriteArea(cursor);
        ASSERT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
        REDACursor_finish(cursor);
        cleanup(); // a removed record is finalized by the database's clean-up
    }
    // A member rather than a local of SetUp, because the service property holds its address and
    // the callbacks run later, from the test bodies.
    PRESPsServiceEntityFinalizeListener listener_{};
    Finalized finalized_;
};

TEST_F(PsServiceRecordFinalize, LocalEndpointGivesBackItsDataTagsAndIsAnnounced) {
    int writerUser = 0;
    int readerUser = 0;
    // Both passes use the same service and the same finalized_, so the checks after the loop also
    // show that removing the reader added nothing to the writers' list.
    for (const bool writer : {true, false}) {
        REDAFastBufferPool *pool = service_->pools[writer ? PRES_PS_SERVICE_POOL_WRITER_DATA_TAG
                                                          : PRES_PS_SERVICE_POOL_READER_DATA_TAG];
        ASSERT_NE(pool, nullptr);
        const int before = inUse(pool);
        PRESPsServiceWriterRO ro{}; // the reader's RO has the same members
        // The buffer is taken into a local RO, which is then inserted as the record's RO. The test
        // never returns it itself, so the count can only fall back to its old value through the
        // record's finalizer.
        ASSERT_TRUE(PRESParticipant_getBufferForSequenceDataTag(2, 64, &ro.dataTags, pool));
        ASSERT_EQ(inUse(pool), before + 1);
        const PRESPsServiceLocalEndpointKey key{0x107u, writer ? 0x203u : 0x204u};
        insertAndRemove(
            writer ? service_->cursors.writer[0] : service_->cursors.reader[0], &key, &ro,
            [&](void *rw) {
                // The user object sits in the read-write area, so it can only be set once the
                // record exists, and that is inside the fill.
                if (writer) {
                    static_cast<PRESPsServiceWriterRW *>(rw)->localEndpoint.head.entity.userObject =
                        &writerUser;
                } else {
                    static_cast<PRESPsServiceReaderRW *>(rw)->localEndpoint.head.entity.userObject =
                        &readerUser;
                }
            });
        EXPECT_EQ(inUse(pool), before) << (writer ? "writer" : "reader");
    }
    EXPECT_EQ(finalized_.writers, std::vector<void *>{&writerUser});
    EXPECT_EQ(finalized_.readers, std::vector<void *>{&readerUser});
    EXPECT_TRUE(finalized_.publishers.empty());
}

// The read-write copies fill the record's pooled user data, property list,
// endpoint groups and name buffers, and a storage file name from the heap; a
// writer that dispatches topic queries holds its topic-query pools and lists
// (with a GUID in them): all go back (LeakSanitizer sees the pools).
TEST_F(PsServiceRecordFinalize, LocalEndpointGivesBackWhatItsCopiesFilled) {
    for (const bool writer : {true, false}) {
        REDAFastBufferPool *userData =
            service_->pools[writer ? PRES_PS_SERVICE_POOL_WRITER_USER_DATA
                                   : PRES_PS_SERVICE_POOL_READER_USER_DATA];
        REDAFastBufferPool *property =
            service_->pools[writer ? PRES_PS_SERVICE_POOL_WRITER_PROPERTY
                                   : PRES_PS_SERVICE_POOL_READER_PROPERTY];
        REDAFastBufferPool *names =
            service_->pools[writer ? PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME
                                   : PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME];
        ASSERT_NE(userData, nullptr);
        ASSERT_NE(property, nullptr);
        ASSERT_NE(names, nullptr);
        REDAFastBufferPool *groups =
            service_->pools[writer ? PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP
                                   : PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP];
        ASSERT_NE(groups, nullptr);
        // The order is user data, property, names, groups; the checks at the end of the loop use
        // the same indexes 0 to 3.
        const int before[] = {inUse(userData), inUse(property), inUse(names), inUse(groups)};
        char role[] = "role";
        PRESEndpointGroup group{role, 1};
        unsigned char octets[] = {1, 2, 3};
        char fileName[] = "/nonexistent/history.db";
        char name[] = "endpoint";
        const PRESPsServiceLocalEndpointKey key{0x10Au, writer ? 0x303u : 0x304u};
        // An RO of zeros holds no buffers, so any change in the pool counts comes from the
        // read-write area alone.
        const PRESPsServiceWriterRO ro{};
        // Generic, because the writer and reader types differ but share these member names. The
        // entity name is the exception (publicationName against subscriptionName), so it is passed
        // separately.
        auto fill = [&](auto *rw, auto *p, PRESEntityNameQosPolicy *rwName,
                        PRESEntityNameQosPolicy *pName) {
            // The buffers are attached to the record before the property is copied, because the
            // copy fills buffers that are already there.
            ASSERT_TRUE(PRESParticipant_getBufferForSequenceOctet(&rw->userData, userData));
            ASSERT_TRUE(
                PRESParticipant_getBufferForSequenceProperty(2, 64, &rw->property, property));
            rwName->name = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(names, -1));
            auto *groupBuffer =
                static_cast<PRESEndpointGroup *>(REDAFastBufferPool_getBufferWithSize(groups, -1));
            ASSERT_NE(groupBuffer, nullptr);
            // One pool buffer serves two purposes: two PRESEndpointGroup entries at its start,
            // then the role name characters, which is why the last pointer is groupBuffer + 2. The
            // 2 and the 16 match the group limits set in SetUp.
            rw->availability.requiredMatchedEndpointGroups = {
                2, 0, groupBuffer, 16, 0, reinterpret_cast<char *>(groupBuffer + 2)};
            p->availability.requiredMatchedEndpointGroups = {1, 1, &group, 0, 0, nullptr};
            p->userData = {3, 3, octets};
            p->durability.storageSettings.enable = 1;
            p->durability.storageSettings.fileName = fileName;
            pName->name = name;
        };
        insertAndRemove(
            writer ? service_->cursors.writer[0] : service_->cursors.reader[0], &key, &ro,
            [&](void *area) {
                int reason = 0;
                if (writer) {
                    auto *rw = static_cast<PRESPsServiceWriterRW *>(area);
                    // The property is freed when this fill returns, before the record is removed,
                    // so the finalizer cannot lean on it.
                    auto p = std::make_unique<PRESPsSrWriterProperty>();
                    PRESPsSrWriterProperty_initialize(p.get());
                    fill(rw, p.get(), &rw->publicationName, &p->publicationName);
                    // Set before the copy, so that the record is that of a writer which dispatches
                    // topic queries and carries the lists and pools built below.
                    p->topicQueryDispatch.enable = 1;
                    ASSERT_EQ(PRESPsServiceWriterRW_copyFromProperty(&reason, rw, service_, p.get(),
                                                                     nullptr, nullptr, 0, worker_),
                              1);
                    // A different pointer shows that the record has its own copy of the file name.
                    // The source is an array on the test's stack, which a finalizer could not
                    // free.
                    EXPECT_NE(rw->durability.storageSettings.fileName, fileName);
                    EXPECT_EQ(rw->availability.requiredMatchedEndpointGroups.length, 1u);
                    ASSERT_EQ(
                        PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(rw, service_),
                        1);
                    ASSERT_EQ(
                        PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(rw, service_),
                        1);
                    ASSERT_EQ(PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(rw),
                              1);
                    // The GUID pool can be used only after the list initializers above have run.
                    // The list is given the pooled GUID itself, so on removal both the list node
                    // and the GUID buffer have to go back.
                    auto *guid = static_cast<MIGRtpsGuid *>(
                        REDAFastBufferPool_getBufferWithSize(rw->matchedTopicQueryGuidPool, -1));
                    *guid = {1, 2, 3, 4};
                    int existed = 0;
                    ASSERT_NE(
                        REDASkiplist_assertNodeEA(&rw->matchedTopicQueryList, &existed, guid, 0, 0),
                        nullptr);
                    // The test does not return this buffer either; that is left to the record's
                    // removal.
                    ASSERT_NE(PRESPsServiceWriterRW_getServiceRequestAcceptedBuffer(rw), nullptr);
                } else {
                    auto *rw = static_cast<PRESPsServiceReaderRW *>(area);
                    auto p = std::make_unique<PRESPsSrReaderProperty>();
                    PRESPsSrReaderProperty_initialize(p.get());
                    fill(rw, p.get(), &rw->subscriptionName, &p->subscriptionName);
                    ASSERT_EQ(PRESPsServiceReaderRW_copyFromProperty(&reason, rw, p.get(), nullptr,
                                                                     nullptr, 0),
                              1);
                    // The three octets of the fill arrived, so the equal counts below concern
                    // buffers that were really used and not empty ones.
                    EXPECT_EQ(rw->userData.length, 3u);
                    EXPECT_EQ(rw->availability.requiredMatchedEndpointGroups.length, 1u);
                }
            });
        EXPECT_EQ(inUse(userData), before[0]) << (writer ? "writer" : "reader");
        EXPECT_EQ(inUse(property), before[1]) << (writer ? "writer" : "reader");
        EXPECT_EQ(inUse(names), before[2]) << (writer ? "writer" : "reader");
        EXPECT_EQ(inUse(groups), before[3]) << (writer ? "writer" : "reader");
    }
}

// An entity without a user object is not announced, the listener set or not.
TEST_F(PsServiceRecordFinalize, AnEntityWithoutUserObjectIsNotAnnounced) {
    PRESGroupHead group{}; // no user object
    const PRESPsServiceLocalEndpointKey writerKey{0x108u, 0x302u};
    insertAndRemove(service_->cursors.writer[0], &writerKey, nullptr, [](void *) {});
    const PRESPsServiceLocalEndpointKey readerKey{0x109u, 0x307u};
    insertAndRemove(service_->cursors.reader[0], &readerKey, nullptr, [](void *) {});
    const PRESPsServiceGroupKey publisherKey{0x208u};
    // Two ways to have no user object: this publisher record points to a group head whose user
    // object is null, while the subscriber record below gets no group head from its fill.
    insertAndRemove(service_->cursors.writerGroup[0], &publisherKey, nullptr, [&](void *area) {
        static_cast<PRESPsServiceWriterGroupRW *>(area)->group = &group;
    });
    const PRESPsServiceGroupKey subscriberKey{0x209u};
    insertAndRemove(service_->cursors.readerGroup[0], &subscriberKey, nullptr, [](void *) {});
    // SetUp installed the listener, so empty lists mean that the finalizers held back, not that
    // nobody was listening.
    EXPECT_TRUE(finalized_.writers.empty());
    EXPECT_TRUE(finalized_.readers.empty());
    EXPECT_TRUE(finalized_.publishers.empty());
    EXPECT_TRUE(finalized_.subscribers.empty());
}

// A writer of one session keeps its seven per-session arrays inline in the
// record, and its finalizer frees none of them (that would be a wild free);
// with three sessions they are seven heap blocks, and all seven are freed.
TEST_F(PsServiceRecordFinalize, AWritersPerSessionArraysAreFreedOnlyFromTheHeap) {
    // A first record grows what the table keeps for its records.
    const PRESPsServiceLocalEndpointKey first{0x10Au, 0x402u};
    insertAndRemove(service_->cursors.writer[0], &first, nullptr, [](void *) {});
    // The second single-session row runs after the heap row, so ownership left over from the
    // three-session record would show there.
    const struct {
        int32_t sessions;
        int64_t heapArrays;
    } rows[] = {{1, 0}, {3, 7}, {1, 0}};
    uint32_t oid = 0x502u;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.sessions);
        // Taken before the insertion and compared after the clean-up, so it covers the record's
        // whole life, while start inside the fill isolates the arrays alone.
        const int64_t before = pavo::test::liveBlocks();
        const int64_t firstId = pavo::test::nextBlockId();
        // Not 0, which is the expected value for one session: a fill that stopped early would
        // otherwise pass as having made no heap blocks.
        int64_t made = -1;
        const PRESPsServiceLocalEndpointKey key{0x10Au, oid};
        insertAndRemove(service_->cursors.writer[0], &key, nullptr, [&](void *area) {
            auto *rw = static_cast<PRESPsServiceWriterRW *>(area);
            const int64_t start = pavo::test::liveBlocks();
            ASSERT_TRUE(pavo::pres::psService::setUpSessionArrays(rw, row.sessions));
            made = pavo::test::liveBlocks() - start;
            EXPECT_EQ(rw->enable.sessionArraysOwned, row.sessions > 1 ? 1 : 0);
        });
        EXPECT_EQ(made, row.heapArrays);
        EXPECT_EQ(pavo::test::liveBlocks(), before) << pavo::test::blocksSince(firstId);
        // Each row gets an object id of its own: 0x502, 0x602, then 0x702.
        oid += 0x100u;
    }
}

TEST_F(PsServiceRecordFinalize, GroupIsAnnouncedWithItsUserObject) {
    int publisherUser = 0;
    int subscriberUser = 0;
    // The records store only pointers to these heads, and the user object is reached through them
    // during the clean-up, so the heads must outlive insertAndRemove.
    PRESGroupHead publisher{};
    publisher.entity.userObject = &publisherUser;
    PRESGroupHead subscriber{};
    subscriber.entity.userObject = &subscriberUser;
    // The group data and name buffers the group copies fill go back too.
    REDAFastBufferPool *data[] = {service_->pools[PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA],
                                  service_->pools[PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA]};
    REDAFastBufferPool *names[] = {
        service_->pools[PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME],
        service_->pools[PRES_PS_SERVICE_POOL_READER_GROUP_SUBSCRIBER_NAME]};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(data[i], nullptr);
        ASSERT_NE(names[i], nullptr);
    }
    // Index 0 and 1 are the publisher's and subscriber's group data, 2 and 3 their names, in the
    // order the checks below read them.
    const int before[] = {inUse(data[0]), inUse(data[1]), inUse(names[0]), inUse(names[1])};
    auto take = [&](auto *rw, PRESEntityNameQosPolicy *name, int i) {
        ASSERT_TRUE(PRESParticipant_getBufferForSequenceOctet(&rw->groupData, data[i]));
        name->name = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(names[i], -1));
    };
    const PRESPsServiceGroupKey publisherKey{0x108u};
    insertAndRemove(service_->cursors.writerGroup[0], &publisherKey, nullptr, [&](void *area) {
        auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(area);
        rw->group = &publisher;
        take(rw, &rw->publisherName, 0);
    });
    const PRESPsServiceGroupKey subscriberKey{0x109u};
    insertAndRemove(service_->cursors.readerGroup[0], &subscriberKey, nullptr, [&](void *area) {
        auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(area);
        rw->group = &subscriber;
        take(rw, &rw->subscriberName, 1);
    });
    EXPECT_EQ(inUse(data[0]), before[0]);
    EXPECT_EQ(inUse(data[1]), before[1]);
    EXPECT_EQ(inUse(names[0]), before[2]);
    EXPECT_EQ(inUse(names[1]), before[3]);
    EXPECT_EQ(finalized_.publishers, std::vector<void *>{&publisherUser});
    EXPECT_EQ(finalized_.subscribers, std::vector<void *>{&subscriberUser});
    EXPECT_TRUE(finalized_.writers.empty());
}

} // namespace

namespace {

// Calls the return function directly on a local RO, with no table, cursor or clean-up involved.
TEST_F(PsServiceRecordFinalize, RemoteRoGivesBackNamesAndDataTags) {
    REDAFastBufferPool *names =
        service_->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_PUBLICATION_NAME];
    REDAFastBufferPool *tags = service_->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_DATA_TAG];
    ASSERT_NE(names, nullptr);
    ASSERT_NE(tags, nullptr);
    const int namesBefore = inUse(names);
    const int tagsBefore = inUse(tags);
    PRESPsServiceRemoteWriterRO ro{};
    ro.publicationName.name = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(names, -1));
    // Name and role name come from the same pool, so two buffers are out here and both must return
    // for the count to match namesBefore.
    ro.publicationName.roleName =
        static_cast<char *>(REDAFastBufferPool_getBufferWithSize(names, -1));
    ASSERT_TRUE(PRESParticipant_getBufferForSequenceDataTag(2, 64, &ro.dataTags, tags));
    PRESPsServiceRemoteWriterRO_returnBuffers(&ro, service_);
    EXPECT_EQ(inUse(names), namesBefore);
    EXPECT_EQ(inUse(tags), tagsBefore);
    // The cleared pointers are what makes a repeated call harmless: had they stayed set, the
    // second call below would give the same buffers back twice.
    EXPECT_EQ(ro.publicationName.name, nullptr);
    EXPECT_EQ(ro.publicationName.roleName, nullptr);
    EXPECT_EQ(ro.dataTags.properties.properties, nullptr);
    PRESPsServiceRemoteWriterRO_returnBuffers(&ro, service_); // nothing left to give back
    EXPECT_EQ(inUse(names), namesBefore);
}

} // namespace
