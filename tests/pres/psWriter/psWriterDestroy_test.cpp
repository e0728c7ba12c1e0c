// Writers and publishers destroyed through the service after the real
// enable: what goes back to the communication services and in which order,
// the writer's twin and its announcement, the publisher's threads, and the
// refusals that leave everything working.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "../presFixture.h"
#include "pres/pres_log.h"
#include "psWriterEnableFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

using pwtest::threadsNamed;
using pwtest::threadsNamedOnceSettled;

// Records the communication writers destroyed, per service, in call order.
struct DestroyCalls {
    PRESPsService *me;
    COMMENDWriterServiceDestroyWriterFunction saved[3] = {};
    std::vector<std::pair<char, uint32_t>> calls;
    static inline DestroyCalls *current = nullptr;

    explicit DestroyCalls(PRESPsService *service) : me(service) {
        current = this;
        COMMENDWriterService *services[3] = {me->reliableWriterService, me->bestEffortWriterService,
                                             me->anonymousWriterService};
        COMMENDWriterServiceDestroyWriterFunction hooks[3] = {&destroy<'r', 0>, &destroy<'b', 1>,
                                                              &destroy<'a', 2>};
        for (int i = 0; i < 3; ++i) {
            saved[i] = services[i]->destroyWriter;
            services[i]->destroyWriter = hooks[i];
        }
    }
    ~DestroyCalls() {
        me->reliableWriterService->destroyWriter = saved[0];
        me->bestEffortWriterService->destroyWriter = saved[1];
        me->anonymousWriterService->destroyWriter = saved[2];
        current = nullptr;
    }
    template <char Name, int Index>
    static int destroy(COMMENDWriterService *service, uint32_t oid, REDAWorker *worker) {
        current->calls.emplace_back(Name, oid);
        return current->saved[Index](service, oid, worker);
    }
};

// The discovery side of the service: the endpoints it was told are gone.
struct DeletedEndpoints {
    PRESLocalEndpointConfigListener listener{};
    std::vector<uint32_t> objectIds;
    static inline DeletedEndpoints *current = nullptr;

    DeletedEndpoints() {
        current = this;
        listener.onAfterLocalEndpointDeleted = [](PRESLocalEndpointConfigListener *,
                                                  const MIGRtpsGuid *guid, int,
                                                  REDAWorker *) -> int {
            current->objectIds.push_back(guid->objectId);
            return 1;
        };
    }
    ~DeletedEndpoints() { current = nullptr; }
};

class PsWriterDestroy : public pwtest::EnableFixture {
  protected:
    void TearDown() override {
        if (service_ != nullptr) {
            service_->localEndpointConfigListener = nullptr;
        }
        pwtest::EnableFixture::TearDown();
    }
    void listen(DeletedEndpoints &deleted) {
        service_->localEndpointConfigListener = &deleted.listener;
    }
};

TEST_F(PsWriterDestroy, AReliableWriterGoesSessionBySessionAndIsAnnouncedGone) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocatorFilter channels[2] = {};
    PRESPsSrWriterProperty p = property(true);
    p.topicQueryDispatch.enable = 1;
    PRESLocalEndpoint *w = create(pub, 0x102, p);
    ASSERT_NE(w, nullptr);
    PRESPsServiceWriterRW *r = rw(w);
    r->locatorFilterPolicy.length = 2;
    r->locatorFilterProperty.filters = channels;
    r->locatorFilterProperty.length = 2;
    ASSERT_EQ(enable(w), 1);
    r->locatorFilterPolicy.length = 0;
    r->locatorFilterProperty = PRESLocatorFilterQosProperty{};
    ASSERT_EQ(r->writePath.sessionCount, 3);
    ASSERT_EQ(remoteWriterRecords(), 1); // its own twin
    ASSERT_EQ(threadsNamed("TQP"), 1);
    DeletedEndpoints deleted;
    listen(deleted);
    DestroyCalls destroys(service_);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(destroy(w), 1) << log.all("\n");
    EXPECT_EQ(
        destroys.calls,
        (std::vector<std::pair<char, uint32_t>>{
            {'r', 0x102}, {'b', 0x102}, {'r', 0x202}, {'b', 0x202}, {'r', 0x302}, {'b', 0x302}}));
    EXPECT_EQ(deleted.objectIds, std::vector<uint32_t>{0x102});
    EXPECT_EQ(remoteWriterRecords(), 0);
    // Its last user gone, the publisher's topic-query thread stops.
    EXPECT_EQ(threadsNamedOnceSettled("TQP", 0), 0);
    EXPECT_EQ(type_.detaches, 1);
}

TEST_F(PsWriterDestroy, ANeverEnabledWriterTouchesNothingButItsTopicCount) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(true));
    ASSERT_NE(w, nullptr);
    DeletedEndpoints deleted;
    listen(deleted);
    DestroyCalls destroys(service_);
    ASSERT_EQ(destroy(w), 1);
    EXPECT_TRUE(destroys.calls.empty());
    EXPECT_TRUE(deleted.objectIds.empty());
    EXPECT_EQ(remoteWriterRecords(), 0);
    // The topic has no endpoint left: it can go.
    EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
    topic_ = nullptr;
}

// A reader that was never enabled: no reader service hears of it, nothing is
// announced gone and no twin is removed; its topic is free afterwards.
TEST_F(PsWriterDestroy, ANeverEnabledReaderTouchesNothingButItsTopicCount) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsReaderGroupProperty sp{};
    sp.presentation.groupPresentationWord = 1;
    int reason = 0;
    void *sub = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &sp, nullptr,
                                          0, nullptr, worker_);
    ASSERT_NE(sub, nullptr) << reason;
    groups_.push_back(sub);
    PRESPsSrReaderProperty rp;
    PRESPsSrReaderProperty_initialize(&rp);
    rp.reliability.kind = 2;
    auto *reader = static_cast<PRESLocalEndpoint *>(
        PRESPsService_createLocalEndpoint(&service_->parent, &reason, nullptr, sub, &topic_->selfWR,
                                          &type_.plugin, 0x107, &rp, nullptr, 0, 0, worker_));
    ASSERT_NE(reader, nullptr) << reason;
    DeletedEndpoints deleted;
    listen(deleted);
    static int readerServiceCalls = 0;
    readerServiceCalls = 0;
    COMMENDReaderService *services[] = {service_->reliableReaderService,
                                        service_->bestEffortReaderService};
    COMMENDReaderServiceDestroyReaderFunction saved[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(services[i], nullptr);
        saved[i] = services[i]->destroyReader;
        services[i]->destroyReader = [](COMMENDReaderService *, uint32_t, REDAWorker *) {
            ++readerServiceCalls;
            return 1;
        };
    }
    const int destroyed =
        PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, reader, worker_);
    for (int i = 0; i < 2; ++i) {
        services[i]->destroyReader = saved[i];
    }
    ASSERT_EQ(destroyed, 1) << reason;
    EXPECT_EQ(readerServiceCalls, 0);
    EXPECT_TRUE(deleted.objectIds.empty());
    pavo::pres::participant::TableCursor twins(service_->cursors.remoteReader[0],
                                               "pres psRemoteReader", worker_);
    ASSERT_TRUE(twins);
    EXPECT_EQ(REDACursor_getTableRecordCountFnc(twins.get()), 0);
    twins.finish();
    EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
    topic_ = nullptr;
}

// A batching writer destroyed while an application thread writes into its
// batches and the publisher's "ABF" thread runs their timed flushes: the
// destroy goes through, later writes are refused, and the flush thread
// stops with the last batching writer.
TEST_F(PsWriterDestroy, ABatchingWriterDestroyedUnderItsTimedFlushes) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(false);
    p.history = {1, 1000};
    p.resourceLimits.sampleCount = {16, 2000, -1};
    p.resourceLimits.instanceCount = {4, 64, -1};
    p.batch.enable = 1;
    p.batch.maxSamples = 8;
    p.batch.threadSafeWrite = 1;
    p.batch.maxFlushDelay = MOXNtpTime{0, 4294967}; // 1 ms
    PRESLocalEndpoint *w = create(pub, 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    ASSERT_EQ(threadsNamed("ABF"), 1);
    std::atomic<int> written{0};
    std::atomic<bool> destroyed{false};
    std::atomic<int> writtenAfter{0};
    REDAWorker *application = env_.worker("application");
    std::thread writer([&] {
        for (uint32_t key = 0; key < 100000; ++key) {
            const bool after = destroyed.load();
            whd::Sample s{key % 16};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            int reason = 0;
            const int ok = PRESPsWriter_writeBatchInternal(
                w, &reason, PRES_PS_WRITER_BATCH_KIND_WRITE, -1, nullptr, nullptr, &s, nullptr,
                &params, application);
            if (ok == 1) {
                written.fetch_add(1);
                writtenAfter.fetch_add(after ? 1 : 0);
            } else if (after) {
                return;
            }
        }
    });
    while (written.load() < 100) {
        std::this_thread::yield();
    }
    {
        LogCapture quiet(PRESLog_setBitmaps); // the refused writes after the destroy
        EXPECT_EQ(destroy(w), 1);
        destroyed.store(true);
        writer.join();
    }
    EXPECT_EQ(writtenAfter.load(), 0) << "a write went into a destroyed writer";
    EXPECT_EQ(threadsNamedOnceSettled("ABF", 0), 0);
}

// The participant's listener of property changes, counting them.
struct PropertyChanges {
    PRESLocalParticipantConfigListener listener{};
    int changes = 0;
    PropertyChanges() {
        listener.onAfterLocalParticipantPropertyChanged =
            [](PRESLocalParticipantConfigListener *l, uint32_t *, const MIGRtpsGuid *,
               const PRESParticipantProperty *, REDAWorker *) {
                ++static_cast<PropertyChanges *>(l->listenerData)->changes;
                return 1;
            };
        listener.listenerData = this;
    }
};

// A vendor built-in endpoint destroyed alone clears its bit in the
// participant's mask and re-announces the participant; destroyed with its
// group it leaves the announcement to the group's destroy.
TEST_F(PsWriterDestroy, AVendorBuiltinEndpointAloneReannouncesTheParticipant) {
    ASSERT_NO_FATAL_FAILURE(start());
    PropertyChanges changes;
    PRESLocalParticipantConfigListener *saved = participant_->localParticipantConfigListener;
    participant_->localParticipantConfigListener = &changes.listener;
    void *pub = publisher();
    PRESLocalEndpoint *alone = create(pub, 0x183, property(true));
    ASSERT_NE(alone, nullptr);
    ASSERT_EQ(enable(alone), 1);
    ASSERT_EQ(destroy(alone), 1);
    EXPECT_EQ(changes.changes, 1) << "alone";
    PRESLocalEndpoint *grouped = create(pub, 0x183, property(true));
    ASSERT_NE(grouped, nullptr);
    ASSERT_EQ(enable(grouped), 1);
    std::erase(writers_, grouped);
    int reason = 0;
    EXPECT_EQ(
        PRESPsService_destroyAllLocalEndpointsInGroup(&service_->parent, &reason, pub, worker_), 1)
        << reason;
    EXPECT_EQ(changes.changes, 1) << "with its group";
    // A user writer alone changes nothing either.
    PRESLocalEndpoint *user = create(pub, 0x102, property(true));
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(destroy(user), 1);
    EXPECT_EQ(changes.changes, 1);
    participant_->localParticipantConfigListener = saved;
}

TEST_F(PsWriterDestroy, APublisherWithWritersLeftIsRefusedAndKeepsItsThreads) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty p = property(true);
    p.batch.enable = 1;
    p.batch.maxSamples = 8;
    p.batch.threadSafeWrite = 1;
    p.batch.maxFlushDelay = MOXNtpTime{0, 42949673}; // 10 ms
    p.topicQueryDispatch.enable = 1;
    PRESLocalEndpoint *w = create(pub, 0x102, p);
    ASSERT_EQ(enable(w), 1);
    // A second writer, without batching, shows that the writers keep working
    // (0x202 is the first one's topic-query session).
    PRESLocalEndpoint *plain = create(pub, 0x402, property(true));
    ASSERT_EQ(enable(plain), 1);
    ASSERT_EQ(threadsNamed("ABF"), 1);
    ASSERT_EQ(threadsNamed("TQP"), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        int reason = 0;
        EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, pub, worker_), 0);
        EXPECT_EQ(reason, PRES_RETURN_ENTITY_NOT_EMPTY);
        EXPECT_EQ(log.count("no local endpoint in group"), 1) << log.all("\n");
    }
    EXPECT_EQ(threadsNamed("ABF"), 1);
    EXPECT_EQ(threadsNamed("TQP"), 1);
    auto *group = static_cast<PRESPsWriterGroup *>(pub);
    EXPECT_EQ(PRESEventThread_getReferenceCount(&group->batchFlushThread), 1);
    int reason = 0;
    EXPECT_EQ(write(plain, 1, &reason), 1) << reason;
    ASSERT_EQ(destroy(plain), 1);
    EXPECT_EQ(threadsNamed("ABF"), 1);
    ASSERT_EQ(destroy(w), 1);
    EXPECT_EQ(threadsNamedOnceSettled("ABF", 0), 0);
    EXPECT_EQ(threadsNamedOnceSettled("TQP", 0), 0);
}

} // namespace
