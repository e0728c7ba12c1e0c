// Two discovery threads assert, re-assert and remove remote writers and
// readers while an application thread makes and destroys publishers and
// subscribers and the event thread runs the link, modify and removal
// events they post.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "event/event_activeDatabase.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/psServiceMatchingStandIns.hpp"
#include "psService/PsServiceRemoteEndpointI.h"
#include "psServiceFixture.h"
#include "reda/reda_worker.h"

namespace {

using RemoteEndpointThreads = pstest::PsServiceFixture;

// These three words key the remote participant record and also begin the GUID of each endpoint
// below, so the endpoints belong to a participant the service can find.
constexpr uint32_t kPrefix[3] = {0x0A0B0C0D, 0x11121314, 0x21222324};

// The event side increments these while the test thread polls them in reaches, hence the atomics.
struct Counts {
    std::atomic<int> modifyWriter{0};
    std::atomic<int> modifyReader{0};
};
// Points at a local of the test body. It has to be set before the counting handler can run and
// cleared only once the service is destroyed, because countingModify dereferences it without a
// check.
Counts *g_counts = nullptr;

// The modify events, counted by the endpoint kind of their storage
// {record reference, object id} before the service's own handler runs them.
MOXEventListenerOnEventFunction g_modifyHandler = nullptr;

// Passes its arguments through untouched and returns the real handler's result, so counting does
// not alter how the event is handled.
int countingModify(const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
                   const MOXNtpTime *now, const MOXNtpTime *time, const MOXNtpTime *snooze,
                   void *storage, REDAWorker *worker) {
    // The object id lies in raw bytes right behind the record reference, so it is copied out
    // rather than read through a cast pointer.
    uint32_t objectId = 0;
    std::memcpy(&objectId, static_cast<unsigned char *>(storage) + sizeof(REDAWeakReference),
                sizeof(objectId));
    // The mask drops the top two bits of the low byte: 0x102 gives 0x02 and counts as a writer,
    // 0x107 gives 0x07 and counts as a reader. Whatever is not 0x02 lands in the reader counter,
    // which suits the two kinds this test creates.
    ++((objectId & 0x3Fu) == 0x02u ? g_counts->modifyWriter : g_counts->modifyReader);
    return g_modifyHandler(listener, newTime, newSnooze, now, time, snooze, storage, worker);
}

void installCountingHandler(PRESPsService *service) {
    // A reference into the service's own listener table, so the assignment below changes the live
    // entry. The old function must be saved first, or countingModify would have nothing to forward
    // to.
    auto &listener = service->eventListeners[pavo::pres::psService::kModifyRemoteEndpointListener];
    g_modifyHandler = listener.onEvent;
    listener.onEvent = countingModify;
}

// Waits up to ten seconds for the counter to reach n.
bool reaches(const std::atomic<int> &counter, int n) {
    // Polls 1000 times at 10 ms and leaves early once n is reached. The final test is for
    // equality, so a counter already at 41 ends the wait for 40 but still returns false.
    for (int i = 0; i < 1000 && counter.load() < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return counter.load() == n;
}

TEST_F(RemoteEndpointThreads, AssertRemoveAndGroupsTogether) {
    // Static because the wakeup below must convert to a plain function pointer, which rules out
    // captures; a lambda may still name static locals.
    static REDADatabase *database = nullptr;
    static REDAWorker *cleaner = nullptr;
    database = env_.database();
    cleaner = worker_;
    MOXEventTimer timer{};
    timer.wakeup = [](MOXEventTimer *) -> int {
        return REDADatabase_cleanup(database, nullptr, cleaner);
    };
    MOXEventActiveDatabase active{};
    active.database = database;
    active.timer = &timer;
    property_.passiveFacade = 0;
    property_.facadeProperty.shutdownPollPeriod = MOXNtpTime{0, 4294967};
    participant_ =
        PRESParticipant_new(&guid_, configurator_, env_.factory(), &active, clock_.clock(), nullptr,
                            participantArea_, topicArea_, recordArea_, nullptr, nullptr, &property_,
                            nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker_);
    ASSERT_NE(participant_, nullptr);
    // The service's table area sits below the participant's tables.
    serviceProperty_.exclusiveArea = env_.area(15, "remote endpoint threads service");
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    {
        // The cursor lives only in this block, so it is finished with the participant table before
        // the service is enabled and the threads start.
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESRemoteParticipantKey key{kPrefix[0], kPrefix[1], kPrefix[2]};
        PRESRemoteParticipantRW rw{};
        rw.productVersion = {6, 1, 0, 0};
        ASSERT_NE(REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, nullptr, &key,
                                                    nullptr, &rw,
                                                    participant_->recordExclusiveArea),
                  0);
    }
    // Copied now and put back after the service is destroyed, so later tests see the hooks as they
    // were.
    const pavo::pres::PsServiceMatchingHooks saved = pavo::pres::psServiceMatchingHooks();
    Counts counts;
    g_counts = &counts;
    // Installed before the service is enabled and before there are endpoints, so no modify event
    // escapes the count.
    installCountingHandler(service_);
    ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                  &service_->parent, nullptr, worker_),
              1);

    constexpr int kEndpoints = 40;
    std::atomic<int> failures{0};
    // Each thread gets a worker of its own: index 0 for writers, 1 for readers, 2 for the
    // application. The test thread keeps worker_.
    std::vector<REDAWorker *> workers;
    for (const char *name : {"writers", "readers", "app"}) {
        workers.push_back(REDAWorkerFactory_createWorker(env_.factory(), name));
        ASSERT_NE(workers.back(), nullptr);
    }
    // Asserts each endpoint twice with the same data, then removes it. Since the test expects
    // exactly kEndpoints modify events per kind, the repeated assert must succeed without adding
    // one.
    const auto discovery = [&](bool writers) {
        REDAWorker *w = workers[writers ? 0 : 1];
        char topic[] = "Square";
        char type[] = "ShapeType";
        PRESPsRemoteWriterData writer{};
        PRESPsRemoteReaderData reader{};
        // Generic because the writer and reader parameters are different types that share these
        // fields.
        const auto fill = [&](auto &p) {
            p.topic = topic;
            p.typeName = type;
            p.reliabilityQosPolicy.kind = 2;
            p.unicastLocator.isDerived = 1;
            p.dataRepresentationQosPolicy.maximum = 4;
        };
        fill(writer.parameter);
        fill(reader.parameter);
        writer.sessionCount = 1;
        const void *data = writers ? static_cast<const void *>(&writer) : &reader;
        for (int i = 0; i < kEndpoints; ++i) {
            // The key starts at 1 and sits above the kind byte: i = 0 gives 0x102 for a writer and
            // 0x107 for a reader, i = 39 gives 0x2802 and 0x2807. The two threads reuse the same
            // keys, and the kind byte keeps their GUIDs apart.
            const MIGRtpsGuid guid{kPrefix[0], kPrefix[1], kPrefix[2],
                                   (static_cast<uint32_t>(i + 1) << 8) | (writers ? 0x02u : 0x07u)};
            int reason = 0;
            for (int pass = 0; pass < 2; ++pass) {
                if (PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &guid, data,
                                                       w) != 1) {
                    // Failures are only counted here and judged after the joins, so one failed
                    // call does not cut short the overlap between the threads.
                    ++failures;
                }
            }
            // Follows the asserts at once, so the modify event may find its record already
            // removed. It is still counted, because countingModify increments before it forwards.
            if (PRESPsService_removeRemoteEndpoint(&service_->parent, &reason, &guid, w) != 1) {
                ++failures;
            }
        }
    };
    std::thread app([&] {
        REDAWorker *w = workers[2];
        PRESService *s = &service_->parent;
        for (int i = 0; i < kEndpoints; ++i) {
            int reason = 0;
            void *publisher = PRESPsService_createGroup(s, &reason, nullptr, 0x08, nullptr, nullptr,
                                                        0, nullptr, w);
            void *subscriber = PRESPsService_createGroup(s, &reason, nullptr, 0x09, nullptr,
                                                         nullptr, 0, nullptr, w);
            bool ok = publisher != nullptr && subscriber != nullptr &&
                      PRESPsService_enableGroup(s, &reason, publisher, w) &&
                      PRESPsService_enableGroup(s, &reason, subscriber, w);
            // The destroy call stands before "&& ok" on purpose: if enabling failed,
            // short-circuiting would otherwise skip it and leave a group behind for the groupCount
            // checks.
            ok = publisher != nullptr && PRESPsService_destroyGroup(s, &reason, publisher, w) && ok;
            ok = subscriber != nullptr && PRESPsService_destroyGroup(s, &reason, subscriber, w) &&
                 ok;
            if (!ok) {
                ++failures;
            }
        }
    });
    std::thread writers(discovery, true);
    std::thread readers(discovery, false);
    // All three are joined before anything is checked, so failures is final and the locals the
    // lambdas hold by reference outlive their use.
    writers.join();
    readers.join();
    app.join();

    EXPECT_EQ(failures.load(), 0);
    // Events may still be waiting when the discovery threads end, so the counters are polled
    // rather than read once.
    EXPECT_TRUE(reaches(counts.modifyWriter, kEndpoints));
    EXPECT_TRUE(reaches(counts.modifyReader, kEndpoints));
    for (REDACursorPerWorker *perWorker :
         {service_->cursors.remoteWriter[0], service_->cursors.remoteReader[0]}) {
        pavo::pres::participant::TableCursor cursor(perWorker, "remote endpoints", worker_);
        ASSERT_TRUE(cursor);
        EXPECT_EQ(REDACursor_getTableRecordCountFnc(cursor.get()), 0);
    }
    EXPECT_EQ(groupCount(true), 0);
    EXPECT_EQ(groupCount(false), 0);

    // Teardown keeps a fixed order: pre-shutdown and its wakeup, then the service, then hooks and
    // counter pointer, and the participant last.
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_preShutdown(participant_, worker_), 1);
    EXPECT_EQ(PRESParticipant_preShutdownWakeup(participant_, &failReason, worker_), 1);
    destroyService(service_);
    pavo::pres::psServiceMatchingHooks() = saved;
    g_counts = nullptr;
    EXPECT_EQ(PRESParticipant_shutdown(participant_, &failReason, worker_), 1);
    EXPECT_EQ(PRESParticipant_delete(participant_, &failReason, worker_), 1);
    participant_ = nullptr;
    // The workers go after the joined threads and the deleted participant that could still have
    // used them, and before the fixture's cleanup.
    for (REDAWorker *w : workers) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
    }
    cleanup();
}

} // namespace
