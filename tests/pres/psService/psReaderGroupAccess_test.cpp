// A subscriber's reader walks (table order, by state, group order inside an
// access block), its access blocks, the data-on-readers listener and status,
// the deferred notify request and the instance handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "commend/commend_facade.h"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "psReaderFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// All bits set, so as a state mask it matches any sample, view or instance state.
constexpr int32_t kPsReaderGroupAccessAny = -1;

// Keeps the last event posted through the facade.
struct CapturingGenerator {
    // Takes the place of the facade's event generator while in scope. Posted events are kept and
    // not run, and the test decides with fire() when the listener is called.
    MOXEventGenerator parent{post};
    MOXEventGenerator *saved = nullptr;
    COMMENDFacade *facade = nullptr;
    const MOXEventListener *listener = nullptr;
    // A copy of the poster's storage, since the poster's own may be gone by the time fire() runs.
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::string activity;
    int posts = 0;
    static CapturingGenerator *current;

    // The previous generator is saved before it is replaced. post() finds its object through
    // current, so only one CapturingGenerator may be live at a time.
    explicit CapturingGenerator(PRESPsService *service) : facade(service->facade) {
        saved = facade->eventGenerator;
        facade->eventGenerator = &parent;
        current = this;
    }
    ~CapturingGenerator() {
        facade->eventGenerator = saved;
        current = nullptr;
    }
    // Reports success without running anything. It copies MOX_EVENT_STORAGE_SIZE bytes whatever
    // size is passed, so the poster's storage must be at least that large. A second post
    // overwrites the first; posts tells how many came.
    static int post(MOXEventGenerator *, const MOXNtpTime *, const MOXNtpTime *,
                    const MOXEventListener *l, const void *s, int,
                    const MOXEventActivityContextStorage *a) {
        CapturingGenerator *me = current;
        me->listener = l;
        std::memcpy(me->storage, s, sizeof(me->storage));
        me->activity = a->entry.record.format;
        ++me->posts;
        return 1;
    }
    // Runs the kept listener on the calling thread with zero times. It needs an earlier post,
    // since listener is null until then, and it may be called again to replay the same event.
    void fire(REDAWorker *worker) {
        MOXNtpTime t{}, s{};
        const MOXNtpTime now{};
        listener->onEvent(listener, &t, &s, &now, &now, &now, storage, worker);
    }
};
CapturingGenerator *CapturingGenerator::current = nullptr;

class ReaderGroupAccess : public pstest::PsReaderFixture {
  protected:
    // The list belongs to list_, not to the subscriber, so it is detached before the base class
    // destroys the subscriber. Its samples may also be locals of a test body, which are gone by
    // now.
    void TearDown() override {
        if (subscriber_ != nullptr) {
            group()->virtualWriterList = nullptr; // the test's own list
        }
        PsReaderFixture::TearDown();
    }
    PRESPsReaderGroup *group() const { return static_cast<PRESPsReaderGroup *>(subscriber_); }
    // Replaces the fixture's subscriber (before any reader) with an enabled
    // one of that presentation.
    void remakeSubscriber(PRESPresentationQosPolicy presentation) {
        // Has to run before reader(), because reader records name the subscriber and share its
        // area, and both are replaced here.
        int reason = 0;
        ASSERT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, subscriber_, worker_), 1);
        PRESPsReaderGroupProperty p{};
        p.presentation.presentation = presentation;
        p.presentation.groupPresentationWord = 1;
        subscriber_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &p,
                                                nullptr, 0, nullptr, worker_);
        ASSERT_NE(subscriber_, nullptr);
        // The area read in SetUp() was that of the destroyed subscriber; reader() must pick up the
        // new one.
        readerArea_ = group()->head.entity.statusCondition.parent.exclusiveArea;
        // The property is zeroed, with auto-enable off, so the subscriber is enabled by hand.
        group()->head.entity.state = 1;
    }
    // A group sample list of the test's own, in the subscriber.
    void useTestList() {
        // The structure starts zeroed and only its groupSampleList is initialized, as that is the
        // part these tests use.
        list_ = std::make_unique<PRESReaderQueueVirtualWriterList>();
        std::memset(static_cast<void *>(list_.get()), 0, sizeof(*list_));
        PRESPsReaderQueueGroupSampleList_initialize(&list_->groupSampleList);
        group()->virtualWriterList = list_.get();
    }
    // A not-read sample of e at the back of the group order.
    void addGroupSample(PRESLocalEndpoint *e) {
        // The list links the sample itself, so it needs a fixed address. It lives on the heap, and
        // growth of samples_ moves only the owning pointers.
        auto s = std::make_unique<PRESPsReaderQueueGroupSample>();
        std::memset(static_cast<void *>(s.get()), 0, sizeof(*s));
        s->reader = area(e);
        // The states are pointers, so they refer to static constants that outlast each sample.
        s->sampleState = &kNotRead;
        s->viewState = &kNew;
        s->instanceState = &kAlive;
        PRESPsReaderQueueGroupSampleList_addSample(&list_->groupSampleList, s.get());
        samples_.push_back(std::move(s));
    }
    // What a walk returned, with its iterator still open: the caller must pass it to
    // PRESPsReaderGroup_endGetPsReaders().
    struct Walk {
        std::vector<PRESPsReader *> readers;
        int32_t count = -1;
        void *iterator = nullptr;
    };
    // With filter 0 the walk ignores sample states; with 1 it returns enabled readers that have
    // samples matching the mask. View and instance states are left open in either case.
    Walk walk(int filter = 0, int32_t sampleMask = kPsReaderGroupAccessAny) {
        Walk w;
        EXPECT_EQ(PRESPsReaderGroup_beginGetPsReaders(group(), &w.iterator, &w.count, worker_), 1);
        int reason = 0;
        while (PRESPsReader *r = PRESPsReaderGroup_getNextPsReader(
                   group(), &reason, w.iterator, filter, sampleMask, kPsReaderGroupAccessAny,
                   kPsReaderGroupAccessAny, worker_)) {
            w.readers.push_back(r);
            // Gives up after 17 readers, so an iteration that does not end fails the comparison in
            // the test and does not hang it.
            if (w.readers.size() > 16) {
                break;
            }
        }
        // A null reader means either the end or a failure; the reason tells them apart.
        EXPECT_EQ(reason, PRES_RETURN_OK);
        return w;
    }
    // The iterator is an object kept per worker, so repeated calls with worker_ give the same one
    // that the access calls use.
    PRESPsReaderQueueGroupSampleIterator *workerIterator() const {
        return static_cast<PRESPsReaderQueueGroupSampleIterator *>(
            REDAWorker_assertObject(worker_, group()->groupSampleIterators));
    }

    static constexpr int32_t kNotRead = PRES_SAMPLE_STATE_NOT_READ;
    static constexpr int32_t kNew = 1;
    static constexpr int32_t kAlive = 1;
    std::unique_ptr<PRESReaderQueueVirtualWriterList> list_;
    std::vector<std::unique_ptr<PRESPsReaderQueueGroupSample>> samples_;
};

// The subscriber from SetUp() has no ordered access, so begin and end keep no balance, and a walk
// needs no access block around it.
TEST_F(ReaderGroupAccess, WithoutOrderedAccessBlocksOnlySucceedAndTheTableIsWalked) {
    group()->head.entity.state = 1;
    int reason = 0;
    // An end without a begin succeeds too.
    EXPECT_EQ(PRESPsReaderGroup_endAccess(group(), &reason, worker_), 1);
    EXPECT_EQ(PRESPsReaderGroup_beginAccess(group(), &reason, worker_), 1);
    EXPECT_EQ(PRESPsReaderGroup_endAccess(group(), &reason, worker_), 1);
    // No readers: null with OK.
    Walk none = walk();
    EXPECT_TRUE(none.readers.empty());
    EXPECT_EQ(none.count, 0);
    // A walk that found nothing must be ended like any other.
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), none.iterator, worker_), 1);

    PRESLocalEndpoint *a = reader(0x104);
    PRESLocalEndpoint *b = reader(0x204);
    Walk all = walk();
    EXPECT_EQ(all.readers, (std::vector<PRESPsReader *>{handle(a), handle(b)}));
    EXPECT_EQ(all.count, 2);
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), all.iterator, worker_), 1);
    EXPECT_NE(PRESPsReaderGroup_getEA(group(), worker_), nullptr);
    EXPECT_EQ(PRESPsReaderGroup_lock(group(), worker_), 1);
    EXPECT_EQ(PRESPsReaderGroup_unlock(group(), worker_), 1);
    // A subscriber on its way to destruction has no area to lock.
    group()->head.entity.state = 3;
    EXPECT_EQ(PRESPsReaderGroup_getEA(group(), worker_), nullptr);
    EXPECT_EQ(PRESPsReaderGroup_lock(group(), worker_), 0);
    // Unlock reports success even though the lock just before it was refused.
    EXPECT_EQ(PRESPsReaderGroup_unlock(group(), worker_), 1);
    group()->head.entity.state = 1;
}

// Four readers, one for each case: data, no data, data but not enabled, and data in a keyed queue.
// Only the first and the last pass the filter.
TEST_F(ReaderGroupAccess, TheFilterSkipsReadersWithoutMatchingDataAndThoseNotEnabled) {
    group()->head.entity.state = 1;
    PRESLocalEndpoint *withData = reader(0x104);
    PRESLocalEndpoint *empty = reader(0x204);
    PRESLocalEndpoint *disabled = reader(0x304);
    PRESLocalEndpoint *keyed = reader(0x407);
    ASSERT_EQ(add(withData, 0, 1), 1);
    ASSERT_EQ(add(disabled, 0, 2), 1);
    ASSERT_EQ(add(keyed, 3, 4), 1);
    // Disabled after its sample went in, so its state is the only reason for the filter to skip
    // it.
    disabled->head.entity.state = 0;

    Walk unread = walk(1, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(unread.readers, (std::vector<PRESPsReader *>{handle(withData), handle(keyed)}));
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), unread.iterator, worker_), 1);
    // Read samples only: none has any.
    Walk read = walk(1, PRES_SAMPLE_STATE_READ);
    EXPECT_TRUE(read.readers.empty());
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), read.iterator, worker_), 1);
    // Without the filter every reader, in table order.
    Walk all = walk();
    EXPECT_EQ(all.readers, (std::vector<PRESPsReader *>{handle(withData), handle(empty),
                                                        handle(disabled), handle(keyed)}));
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), all.iterator, worker_), 1);
    disabled->head.entity.state = 1;
}

// Samples for a, a, b, a form three runs: a, b, a. Inside a block the walk returns a reader once
// per run, so a appears twice.
TEST_F(ReaderGroupAccess, OrderedAccessWalksRunsOfTheGroupOrderInsideABlock) {
    remakeSubscriber({2, 0, 1});
    useTestList();
    PRESLocalEndpoint *a = reader(0x104);
    PRESLocalEndpoint *b = reader(0x204);
    // The two neighbouring samples of a collapse into one run; the last one, cut off by b, starts
    // a new run.
    for (PRESLocalEndpoint *e : {a, a, b, a}) {
        addGroupSample(e);
    }
    // Outside a block: each reader once, in table order.
    Walk outside = walk();
    EXPECT_EQ(outside.readers, (std::vector<PRESPsReader *>{handle(a), handle(b)}));
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), outside.iterator, worker_), 1);

    int reason = 0;
    ASSERT_EQ(PRESPsReaderGroup_beginAccess(group(), &reason, worker_), 1);
    // A second begin nests in the first, which the two ends further down undo one at a time.
    ASSERT_EQ(PRESPsReaderGroup_beginAccess(group(), &reason, worker_), 1);
    Walk inside = walk();
    EXPECT_EQ(inside.iterator, workerIterator());
    EXPECT_EQ(inside.readers, (std::vector<PRESPsReader *>{handle(a), handle(b), handle(a)}));
    // The count is the number of runs, 3, and not that of samples (4) or readers (2).
    EXPECT_EQ(inside.count, 3);
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), inside.iterator, worker_), 1);
    // Walking did not consume the group order.
    EXPECT_EQ(workerIterator()->current, samples_.front().get());

    // Two begins need two ends; the third fails.
    EXPECT_EQ(PRESPsReaderGroup_endAccess(group(), &reason, worker_), 1);
    // The inner end leaves the iterator attached to the list. Only the outer end detaches it, and
    // then the list holds no iterators.
    EXPECT_NE(workerIterator()->list, nullptr);
    EXPECT_EQ(PRESPsReaderGroup_endAccess(group(), &reason, worker_), 1);
    EXPECT_EQ(workerIterator()->list, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&list_->groupSampleList.iterators), 0);
    EXPECT_EQ(PRESPsReaderGroup_endAccess(group(), &reason, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NO_BEGIN_ACCESS_CALL);
}

// useTestList() is deliberately not called: a reader exists in the table, but inside an ordered
// block only the group order counts, and there is none.
TEST_F(ReaderGroupAccess, OrderedAccessWithoutAListHasNoReadersInABlock) {
    remakeSubscriber({2, 0, 1});
    (void)reader(0x104);
    int reason = 0;
    ASSERT_EQ(PRESPsReaderGroup_beginAccess(group(), &reason, worker_), 1);
    Walk w = walk();
    EXPECT_TRUE(w.readers.empty());
    EXPECT_EQ(w.count, 0);
    EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), w.iterator, worker_), 1);
    EXPECT_EQ(PRESPsReaderGroup_endAccess(group(), &reason, worker_), 1);
}

// Static counters, because the listener callbacks are lambdas without captures and have no object
// to write to.
struct ListenerCalls {
    static inline int subscriber = 0;
    static inline int service = 0;
};

TEST_F(ReaderGroupAccess, DataOnReadersGoesToTheFirstListenerThatTakesIt) {
    group()->head.entity.state = 1;
    // Steps back from the group object to the record around it, which is where the subscriber's
    // listener and mask are kept.
    auto *rw = reinterpret_cast<PRESPsServiceReaderGroupRW *>(
        reinterpret_cast<char *>(group()) - offsetof(PRESPsServiceReaderGroupRW, groupObject));
    PRESPsServiceListener serviceListener{};
    serviceListener.reader.onDataOnReaders = [](void *, PRESPsReaderGroup *, REDAWorker *) {
        ++ListenerCalls::service;
    };
    PRESPsReaderListener own{};
    own.onDataOnReaders = [](void *, PRESPsReaderGroup *, REDAWorker *) {
        ++ListenerCalls::subscriber;
    };
    service_->serviceListener = &serviceListener;
    service_->serviceListenerMask = PRES_STATUS_DATA_ON_READERS;
    PRESStatusCondition &condition = group()->head.entity.statusCondition;
    int reason = 0;

    // With a change mask of 0 the call succeeds but does nothing: the active status is still set
    // afterwards.
    condition.activeStatuses = PRES_STATUS_DATA_ON_READERS;
    EXPECT_EQ(PRESPsReaderGroup_callListener(group(), &reason, 0, worker_), 1);
    EXPECT_EQ(condition.activeStatuses, PRES_STATUS_DATA_ON_READERS);

    struct Row {
        uint32_t kind;
        bool ownListener;
        uint32_t ownMask;
        int subscriberCalls, serviceCalls;
        uint32_t pending;
    };
    // Row by row: the subscriber's own listener takes the event; its mask claims the event but no
    // listener is set, so it stays pending and the service is not asked; its mask leaves the event
    // to the service listener; with kind 0x3E neither listener is called and the event stays
    // pending.
    const Row rows[] = {
        {0x09, true, PRES_STATUS_DATA_ON_READERS, 1, 0, 0},
        {0x09, false, PRES_STATUS_DATA_ON_READERS, 0, 0, PRES_STATUS_DATA_ON_READERS},
        {0x09, true, 0, 0, 1, 0},
        {0x3E, true, 0, 0, 0, PRES_STATUS_DATA_ON_READERS},
    };
    const uint32_t objectId = group()->head.entity.guid.objectId;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind * 10 + row.ownMask);
        ListenerCalls::subscriber = ListenerCalls::service = 0;
        // Swaps only the low byte, the entity kind, and keeps the rest of the object id.
        group()->head.entity.guid.objectId = (objectId & ~0xFFu) | row.kind;
        rw->listener = row.ownListener ? &own : nullptr;
        rw->listenerMask = row.ownMask;
        // Set anew for each row, as the call changes both the pending flag and the active status.
        group()->dataOnReadersPending = 0;
        condition.activeStatuses = PRES_STATUS_DATA_ON_READERS;
        EXPECT_EQ(
            PRESPsReaderGroup_callListener(group(), &reason, PRES_STATUS_DATA_ON_READERS, worker_),
            1);
        EXPECT_EQ(ListenerCalls::subscriber, row.subscriberCalls);
        EXPECT_EQ(ListenerCalls::service, row.serviceCalls);
        EXPECT_EQ(PRESPsReaderGroup_getStatusChange(group(), worker_), row.pending);
        // The status is cleared in each row, even where no listener ran; what is left over shows
        // only in the pending value.
        EXPECT_EQ(condition.activeStatuses & PRES_STATUS_DATA_ON_READERS, 0u);
    }
    // The object id has to be the original one again before TearDown(), and the listeners are
    // locals that must not stay referenced after the test returns.
    group()->head.entity.guid.objectId = objectId;
    rw->listener = nullptr;
    rw->listenerMask = 0;
    service_->serviceListener = nullptr;
    service_->serviceListenerMask = 0;
    // A subscriber that is not enabled refuses and reports nothing pending.
    group()->dataOnReadersPending = 1;
    group()->head.entity.state = 0;
    LogCapture log;
    EXPECT_EQ(
        PRESPsReaderGroup_callListener(group(), &reason, PRES_STATUS_DATA_ON_READERS, worker_), 0);
    // The pending flag was set to 1 above, yet a subscriber that is not enabled reports 0.
    EXPECT_EQ(PRESPsReaderGroup_getStatusChange(group(), worker_), 0u);
    EXPECT_EQ(log.count("already destroyed"), 1) << log.all();
}

// The notify request only posts an event. The listener calls happen when that event runs, and for
// readers whose dataAvailable flag is set.
TEST_F(ReaderGroupAccess, NotifyReachesEachReaderWithDataPendingOnce) {
    group()->head.entity.state = 1;
    service_->enabled = 1; // the event handlers run only for an enabled service
    PRESLocalEndpoint *pending = reader(0x104);
    PRESLocalEndpoint *quiet = reader(0x204);
    // Static so that the lambda can reach it without a capture, and cleared because it would
    // otherwise keep entries when the test is repeated in one process.
    static std::vector<PRESLocalEndpoint *> calls;
    calls.clear();
    PRESPsReaderListener l{};
    l.onDataAvailable = [](void *, PRESLocalEndpoint *e, REDAWorker *) { calls.push_back(e); };
    for (PRESLocalEndpoint *e : {pending, quiet}) {
        area(e)->listener = &l;
        area(e)->listenerMask = PRES_STATUS_DATA_AVAILABLE;
    }
    // Set by hand in place of a received sample. Both readers have the listener and the mask, so
    // this flag is the only difference between them.
    area(pending)->dataAvailable = 1;
    {
        // The inner scope puts the facade's own generator back before the cleanup below and
        // TearDown().
        CapturingGenerator generator(service_);
        ASSERT_EQ(PRESPsReaderGroup_notifyPsReaders(group(), worker_), 1);
        ASSERT_EQ(generator.posts, 1);
        EXPECT_EQ(generator.activity, "NOTIFY READERS");
        EXPECT_TRUE(calls.empty()); // deferred to the event thread
        generator.fire(worker_);
        EXPECT_EQ(calls, std::vector<PRESLocalEndpoint *>{pending});
        EXPECT_EQ(area(pending)->dataAvailable, 0);
        // The first run cleared dataAvailable, so replaying the same event calls nobody.
        generator.fire(worker_);
        EXPECT_EQ(calls.size(), 1u);
    }
    // The listener is a local of this test, so the reader records must let go of it before
    // TearDown() destroys them.
    for (PRESLocalEndpoint *e : {pending, quiet}) {
        area(e)->listener = nullptr;
        area(e)->listenerMask = 0;
    }
    service_->enabled = 0;
}

// The GUID's four 32-bit words fill the 16 bytes with the most significant byte first: a hostId of
// 0x01020304 would put 0x01 in byte 0, and the low byte of objectId comes last, in byte 15.
TEST_F(ReaderGroupAccess, InstanceHandleIsTheGuidBigEndian) {
    PRESInstanceHandle h{};
    EXPECT_EQ(PRESPsReaderGroup_getInstanceHandle(group(), &h), &h);
    const MIGRtpsGuid &g = group()->head.entity.guid;
    EXPECT_EQ(h.length, 16);
    EXPECT_EQ(h.kind, 1);
    EXPECT_EQ(h.keyHash[15], g.objectId & 0xFFu);
    EXPECT_EQ(h.keyHash[0], g.hostId >> 24);
}

// A second thread appends to the group order while this one opens blocks and walks it. The exact
// counts are compared only after that thread has ended.
TEST_F(ReaderGroupAccess, AWalkInGroupOrderRunsBesideAReceiveThreadAddingSamples) {
    remakeSubscriber({2, 0, 1});
    useTestList();
    PRESLocalEndpoint *a = reader(0x104);
    PRESLocalEndpoint *b = reader(0x204);
    constexpr int kAdds = 400;
    // Sized once and never grown, because the list keeps the addresses of these samples.
    std::vector<PRESPsReaderQueueGroupSample> added(kAdds);
    // The receive thread gets a worker of its own, since the exclusive area is entered in a
    // worker's name and worker_ is busy walking.
    REDAWorker *receiver = REDAWorkerFactory_createWorker(env_.factory(), "receive");
    ASSERT_NE(receiver, nullptr);
    std::atomic<bool> done{false};
    // The queues add under the subscriber's area, as the receive path does.
    std::thread receive([&] {
        for (int i = 0; i < kAdds; ++i) {
            PRESPsReaderQueueGroupSample &s = added[static_cast<size_t>(i)];
            std::memset(static_cast<void *>(&s), 0, sizeof(s));
            // The pattern b, a, a repeats. Over 400 adds that makes 133 full rounds of two runs
            // and a final b at index 399, so 267 runs.
            s.reader = area(i % 3 == 0 ? b : a);
            s.sampleState = &kNotRead;
            s.viewState = &kNew;
            s.instanceState = &kAlive;
            // Entered and left for each add, so walks can get in between the adds.
            EXPECT_TRUE(REDAWorker_enterExclusiveArea(receiver, nullptr, readerArea_));
            PRESPsReaderQueueGroupSampleList_addSample(&list_->groupSampleList, &s);
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(receiver, nullptr, readerArea_));
        }
        done = true;
    });
    // One complete access block: begin, walk, end. It returns the runs it walked and gives the
    // count reported at the start through the pointer.
    const auto runsInBlock = [&](int32_t *count) {
        int reason = 0;
        EXPECT_EQ(PRESPsReaderGroup_beginAccess(group(), &reason, worker_), 1);
        void *iterator = nullptr;
        EXPECT_EQ(PRESPsReaderGroup_beginGetPsReaders(group(), &iterator, count, worker_), 1);
        int32_t runs = 0;
        while (PRESPsReaderGroup_getNextPsReader(group(), &reason, iterator, 0,
                                                 kPsReaderGroupAccessAny, kPsReaderGroupAccessAny,
                                                 kPsReaderGroupAccessAny, worker_) != nullptr) {
            ++runs;
        }
        EXPECT_EQ(PRESPsReaderGroup_endGetPsReaders(group(), iterator, worker_), 1);
        EXPECT_EQ(PRESPsReaderGroup_endAccess(group(), &reason, worker_), 1);
        return runs;
    };
    int walks = 0;
    // At least two walks take place even if the receive thread has finished first. Their counts
    // are not compared, as samples may arrive between the count and the walk.
    while (!done || walks < 2) {
        int32_t count = 0;
        (void)runsInBlock(&count);
        ++walks;
    }
    // After the join no one else touches the list, so runCount can be read without entering the
    // area.
    receive.join();
    int32_t count = 0;
    EXPECT_EQ(runsInBlock(&count), list_->groupSampleList.runCount);
    EXPECT_EQ(count, list_->groupSampleList.runCount);
    EXPECT_EQ(REDAInlineList_getSize(&list_->groupSampleList.iterators), 0);
    // The worker is destroyed only after the join, when its thread can no longer use it.
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), receiver, worker_);
}

} // namespace
