// Two application threads make and destroy publishers, subscribers and
// their endpoints while a third walks them and the event thread runs the
// listener notifications they post.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "commend/commend_facade.h"
#include "event/event_activeDatabase.h"
#include "psServiceFixture.h"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"

namespace {

using PsGroupThreads = pstest::PsServiceFixture;

// Counts the "SET LISTENER" events the service posts and hands every event
// on to the facade's own generator, whose thread runs it.
struct CountedEvents {
    // post ignores the generator pointer it is given, so this object carries nothing but the
    // function and the state is found through current.
    MOXEventGenerator parent{post};
    MOXEventGenerator *inner = nullptr;
    // Atomic because the two application threads may post at the same moment.
    std::atomic<int> setListener{0};
    // The generator takes a plain function pointer, which cannot carry an object, so post reaches
    // the counters through this static. It has to be set before the generator is installed, and
    // one counter at most can be active at a time.
    static inline CountedEvents *current = nullptr;
    static int post(MOXEventGenerator *, const MOXNtpTime *at, const MOXNtpTime *snooze,
                    const MOXEventListener *listener, const void *storage, int size,
                    const MOXEventActivityContextStorage *activity) {
        // An event may come without an activity or without a format string; it is forwarded
        // uncounted. The whole string is compared, so "SET GROUP LISTENER", which a group listener
        // posts, does not add to the count.
        if (activity != nullptr && activity->entry.record.format != nullptr &&
            std::strcmp(activity->entry.record.format, "SET LISTENER") == 0) {
            ++current->setListener;
        }
        // The inner generator is passed as its own first argument, not this wrapper, because its
        // function expects its own object there. Its result goes back unchanged, so the service
        // sees a refusal as it would without the counter.
        return current->inner->postEvent(current->inner, at, snooze, listener, storage, size,
                                         activity);
    }
};

// A writer or reader record of the group, enabled.
PRESLocalEndpoint *addEndpoint(PRESPsService *service, void *group, uint32_t objectId,
                               REDAExclusiveArea *area, REDAWorker *worker) {
    // The low six bits of the id pick the table: 0x02 is a writer and any other value is treated
    // as a reader. The caller's 0x01000002 gives 0x02, and 0x01000007 gives 0x07.
    const bool writer = (objectId & 0x3F) == 0x02;
    auto *head = static_cast<PRESGroupHead *>(group);
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(writer ? service->cursors.writer[0]
                                                            : service->cursors.reader[0],
                                                     &cursor, nullptr, worker) ||
        !REDACursor_lockTable(cursor, nullptr)) {
        return nullptr;
    }
    // The group's object id comes first in the key, then the endpoint's own, so the same endpoint
    // id under two groups would name two records.
    const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, objectId};
    int exists = 0;
    REDAWeakReference self{};
    const PRESPsServiceWriterRO ro{};
    void *rw =
        REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &exists, &self, &key, &ro, area);
    PRESLocalEndpoint *e = nullptr;
    if (rw != nullptr) {
        // The endpoint lives inside the record's read-write area, and the first pointer of that
        // area is made to point at it. The returned pointer is therefore valid just as long as the
        // record is.
        e = writer ? &static_cast<PRESPsServiceWriterRW *>(rw)->localEndpoint
                   : &static_cast<PRESPsServiceReaderRW *>(rw)->localEndpoint;
        *static_cast<PRESLocalEndpoint **>(rw) = e;
        if (writer) {
            // A pending change is planted here so that setting a listener with mask 0x2000 later
            // has something to announce. Without it the writer would add nothing to the expected
            // event count.
            static_cast<PRESPsServiceWriterRW *>(rw)->status.publicationMatched.totalCountChange =
                1;
        } else {
            // Plays the same part for the reader, with mask 0x80.
            static_cast<PRESPsServiceReaderRW *>(rw)->dataAvailable = 1;
            // A record without a topic cannot be enabled: it starts enabled.
            e->head.entity.state = 1;
        }
        // The whole guid is copied from the group and then the object id is replaced, so group and
        // endpoint share the rest of the guid.
        e->head.entity.guid = head->entity.guid;
        e->head.entity.guid.objectId = objectId;
        e->head.group = group;
        e->head.service = &service->parent;
        e->head.selfReference = self;
        (void)PRESStatusCondition_initialize(&e->head.entity.statusCondition, area, worker);
        ++service->userEntityCounts[writer ? 0 : 1]; // under the table's lock, as creation
    }
    // The endpoint cursor is finished before the failure check, so both outcomes pass here, and
    // before the group's table is opened through the same variable. The two cursors are never open
    // together.
    REDACursor_finish(cursor);
    if (e == nullptr) {
        return nullptr;
    }
    // The group counts it, as creation does.
    if (!REDACursorPerWorker_assertAndStartCursorFnc(writer ? service->cursors.writerGroup[0]
                                                            : service->cursors.readerGroup[0],
                                                     &cursor, nullptr, worker)) {
        return nullptr;
    }
    if (REDACursor_lockTable(cursor, nullptr) &&
        REDACursor_gotoWeakReference(cursor, nullptr, &head->selfReference)) {
        // The endpoint count is taken to be the first int32_t of the group's read-write area, for
        // publishers and subscribers alike. Another field placed before it would be incremented
        // instead.
        ++*static_cast<int32_t *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    }
    REDACursor_finish(cursor);
    return e;
}

TEST_F(PsGroupThreads, CreateDestroyWalkAndNotify) {
    const pstest::RecordLevelEnable recordLevel;
    // Static because the wakeup below is a lambda without captures, stored as a plain function
    // pointer. Both are assigned again on each run of the test.
    static REDADatabase *database = nullptr;
    static REDAWorker *cleaner = nullptr;
    database = env_.database();
    cleaner = worker_;
    MOXEventTimer timer{};
    // The cleanup runs directly in the thread that calls the wakeup, and its result becomes the
    // wakeup's result.
    timer.wakeup = [](MOXEventTimer *) -> int {
        return REDADatabase_cleanup(database, nullptr, cleaner);
    };
    MOXEventActiveDatabase active{};
    active.database = database;
    active.timer = &timer;
    property_.passiveFacade = 0;
    // NTP fractions count in units of 1/2^32 second, so 4294967 is about 0.001 s. Shutdown then
    // polls roughly every millisecond.
    property_.facadeProperty.shutdownPollPeriod = MOXNtpTime{0, 4294967};
    participant_ =
        PRESParticipant_new(&guid_, configurator_, env_.factory(), &active, clock_.clock(), nullptr,
                            participantArea_, topicArea_, recordArea_, nullptr, nullptr, &property_,
                            nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker_);
    ASSERT_NE(participant_, nullptr);
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    CountedEvents events;
    // Set before the generator is swapped in, since post dereferences current on its first event.
    // The swap itself saves the old generator first and comes before the service is enabled, so no
    // listener event goes by uncounted.
    CountedEvents::current = &events;
    events.inner = service_->facade->eventGenerator;
    service_->facade->eventGenerator = &events.parent;
    pavo::test::LogCapture log(REDALog_setBitmaps, MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION);
    log.enable(PRESLog_setBitmaps, MOX_LOG_BIT_FATAL_ERROR | MOX_LOG_BIT_EXCEPTION);
    ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                  &service_->parent, nullptr, worker_),
              1);
    // Two threads times 60 rounds times two endpoints gives the 240 events expected at the end.
    constexpr int kRounds = 60;
    // The threads count their failures here and the test body checks the total after joining them,
    // so a failed round does not stop the others.
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<REDAWorker *> workers;
    // Each thread gets a worker of its own. They are all created before any thread starts, so the
    // vector no longer changes while the threads index into it.
    for (const char *name : {"app0", "app1", "walker"}) {
        workers.push_back(REDAWorkerFactory_createWorker(env_.factory(), name));
        ASSERT_NE(workers.back(), nullptr);
    }
    // A listener whose every operation does nothing.
    using Call = void (*)(void *, void *, const void *, REDAWorker *);
    // The service receives this array as an opaque listener. Every entry is filled so that
    // whichever operation the event thread picks, it finds a callable function.
    Call listener[32];
    for (Call &c : listener) {
        c = [](void *, void *, const void *, REDAWorker *) {};
    }
    const auto application = [&](int index) {
        REDAWorker *w = workers[index];
        PRESService *s = &service_->parent;
        for (int i = 0; i < kRounds; ++i) {
            int reason = 0;
            void *publisher = PRESPsService_createGroup(s, &reason, nullptr, 0x08, nullptr, nullptr,
                                                        0, nullptr, w);
            void *subscriber = PRESPsService_createGroup(s, &reason, nullptr, 0x09, nullptr,
                                                         nullptr, 0, nullptr, w);
            if (publisher == nullptr || subscriber == nullptr) {
                ++failures;
                continue;
            }
            // The shift leaves the low byte free for the kind. Thread 0 starts at 0x01000000 and
            // ends at 0x01003B00 in round 59, while thread 1 starts at 0x02000000, so ids never
            // collide as long as kRounds stays below 0x10000.
            const uint32_t base = static_cast<uint32_t>((index + 1) * 0x10000 + i) << 8;
            PRESLocalEndpoint *writer =
                addEndpoint(service_, publisher, base | 0x02, serviceArea_, w);
            PRESLocalEndpoint *reader =
                addEndpoint(service_, subscriber, base | 0x07, serviceArea_, w);
            // The null checks come first, so no listener is set on an endpoint that was not made.
            // The first failing call skips the rest, and the round is then counted as failed.
            bool ok =
                writer != nullptr && reader != nullptr &&
                PRESPsService_enableGroup(s, &reason, publisher, w) &&
                PRESPsService_enableGroup(s, &reason, subscriber, w) &&
                PRESPsService_setLocalEndpointListener(s, &reason, writer, listener, 0, 0x2000,
                                                       w) &&
                PRESPsService_setLocalEndpointListener(s, &reason, reader, listener, 0, 0x80, w) &&
                PRESPsService_setGroupListener(s, &reason, subscriber, listener, 0x4, w);
            // Each destroy call stands to the left of ok, so it runs even when an earlier step
            // failed. The reader goes with its whole group and the writer on its own, which covers
            // both routes; both must go before the groups, because a group that still has
            // endpoints refuses destruction.
            ok = PRESPsService_destroyAllLocalEndpointsInGroup(s, &reason, subscriber, w) && ok;
            ok = writer != nullptr &&
                 PRESPsService_destroyLocalEndpoint(s, &reason, nullptr, writer, w) && ok;
            ok = PRESPsService_destroyGroup(s, &reason, publisher, w) && ok;
            ok = PRESPsService_destroyGroup(s, &reason, subscriber, w) && ok;
            if (!ok) {
                ++failures;
            }
        }
    };
    std::thread walker([&] {
        REDAWorker *w = workers[2];
        // The walks repeat for as long as the application threads run, so they meet groups and
        // writers at any stage of their life.
        while (!done.load()) {
            int reason = 0;
            REDACursor *it = PRESPsService_getIterator(service_, &reason, 2, w);
            if (it != nullptr) {
                // The returned group is compared with null and never dereferenced, since its owner
                // may destroy it at any time.
                while (PRESPsService_getNextGroup(service_, &reason, it, 0x08) != nullptr) {
                }
                PRESPsService_returnIterator(it);
            }
            it = PRESPsService_getLocalWriterIterator(&service_->parent, &reason, w);
            if (it != nullptr) {
                int reliable = 0;
                while (PRESLocalWriterIterator_getNextLocalWriter(it, &reason, nullptr,
                                                                  &reliable) != nullptr) {
                }
                // The iterator is returned before the next walk opens one, so the walker holds one
                // at a time.
                PRESLocalWriterIterator_return(it);
            }
        }
    });
    std::thread first(application, 0);
    std::thread second(application, 1);
    first.join();
    second.join();
    // Set after both application threads have ended, so the walker overlaps all their rounds, and
    // before its join, which would otherwise wait for ever.
    done = true;
    walker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(groupCount(true), 0);
    EXPECT_EQ(groupCount(false), 0);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service_, 2), 0);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service_, 1), 0);
    EXPECT_EQ(service_->userEntityCounts[0], 0);
    EXPECT_EQ(service_->userEntityCounts[1], 0);
    // Each round of each thread posts one event per endpoint: the writer's
    // pending publication match and the reader's data available.
    EXPECT_EQ(events.setListener.load(), 2 * 2 * kRounds);
    // The facade's shutdown wakes its own generator.
    service_->facade->eventGenerator = events.inner;
    // Cleared after the service's generator is back in place; in the other order a late event
    // would reach post with a null current.
    CountedEvents::current = nullptr;
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_preShutdown(participant_, worker_), 1);
    EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant_, &failReason, worker_), 1);
    // Checked separately from the total below so that a lock order complaint shows up by name.
    // Both checks come after the pre-shutdown calls and so cover their messages too.
    EXPECT_EQ(log.count("deadlock risk"), 0) << log.all();
    EXPECT_EQ(log.size(), 0u) << log.all();
    // The service goes between the participant's pre-shutdown and its shutdown.
    destroyService(service_);
    EXPECT_EQ(PRESParticipant_shutdown(participant_, &failReason, worker_), 1);
    EXPECT_EQ(PRESParticipant_delete(participant_, &failReason, worker_), 1);
    participant_ = nullptr;
    for (REDAWorker *w : workers) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
    }
    cleanup();
}

} // namespace
