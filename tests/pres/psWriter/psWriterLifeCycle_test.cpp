// A hundred life cycles of a publisher with a reliable batching writer, a
// plain reliable writer that dispatch topic queries and a writer that
// publishes asynchronously through a flow controller (the publisher's
// job-dispatcher thread sends its samples), and of a subscriber
// with a keyed reader: created, enabled by the service's own enable over
// UDPv4, the writers matched with a reader at a plain socket and with the
// keyed reader (asserted in its own service), written to and destroyed
// with their groups. After each cycle the process has the threads and
// descriptors it had, and at the end the service's tables and pools hold
// nothing of them (LeakSanitizer checks the heap at exit). And a writer of
// that kind destroyed while its job-dispatcher thread waits for the
// publisher. Needs the test namespace's loopback.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "psWriterUdpFixture.h"

#include "event/event_passiveGenerator.h"
#include "pres/pres_flowController.h"
#include "reda/guards.hpp"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

// Entries of a /proc/self directory, or the threads whose name ends with
// role.
int lifeCycleEntries(const char *directory, const char *role = nullptr) {
    int n = 0;
    DIR *d = opendir(directory);
    if (d == nullptr) {
        return -1;
    }
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        if (role == nullptr) {
            ++n;
            continue;
        }
        std::ifstream comm(std::string(directory) + "/" + e->d_name + "/comm");
        std::string name;
        const size_t length = std::char_traits<char>::length(role);
        if (std::getline(comm, name) && name.size() >= length &&
            name.compare(name.size() - length, length, role) == 0) {
            ++n;
        }
    }
    closedir(d);
    return n;
}

// The threads named role once there are n of them, waiting a bounded time:
// a thread names itself after it started, and a stopped one may still be on
// its way out.
int threadsOnceThere(const char *role, int n) {
    int now = lifeCycleEntries("/proc/self/task", role);
    for (int i = 0; i < 500 && now != n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = lifeCycleEntries("/proc/self/task", role);
    }
    return now;
}

struct ProcessState {
    int threads;
    int batchFlush;
    int topicQuery;
    int jobDispatcher;
    int descriptors;
    static ProcessState now() {
        return {lifeCycleEntries("/proc/self/task"), lifeCycleEntries("/proc/self/task", "ABF"),
                lifeCycleEntries("/proc/self/task", "TQP"),
                lifeCycleEntries("/proc/self/task", "Dsp"), lifeCycleEntries("/proc/self/fd")};
    }
    bool operator==(const ProcessState &) const = default;
};

std::ostream &operator<<(std::ostream &out, const ProcessState &s) {
    return out << "threads " << s.threads << " ABF " << s.batchFlush << " TQP " << s.topicQuery
               << " Dsp " << s.jobDispatcher << " fds " << s.descriptors;
}

class WriterLifeCycle : public pwtest::UdpEnableFixture {
  protected:
    int records(REDACursorPerWorker *table) {
        pavo::pres::participant::TableCursor cursor(table, "table", worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }
    int inUse(REDAFastBufferPool *pool) {
        if (pool == nullptr) {
            return 0;
        }
        REDAFastBufferPoolInfo info{};
        REDAFastBufferPool_getInfo(pool, &info);
        return info.buffersInUse;
    }
    std::vector<int> poolsInUse() {
        std::vector<int> out;
        for (REDAFastBufferPool *pool : service_->pools) {
            out.push_back(inUse(pool));
        }
        return out;
    }
    // A passive flow controller: each trigger lets the queued samples go.
    PRESFlowController *passiveFlowController(const char *name, int *reason) {
        PRESFlowControllerProperty flow{};
        flow.schedulingPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
        flow.tokenBucket = {1, -1, -1, 1, 0, {1, 0}};
        return PRESParticipant_createFlowController(participant(), reason, name, 0, &flow, worker_);
    }
    void drain() {
        char buffer[65536];
        while (recv(sock_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            ++received_;
        }
    }
    int received_ = 0;
};

TEST_F(WriterLifeCycle, AHundredCyclesLeaveNothingBehind) {
    // The link holds the remote records' area while the communication
    // services enter the participant's: between the service's and it. Each
    // publisher has its own area, as the layer above gives it, between the
    // service's and the remote records'.
    serviceArea_ = env_.area(16, "service");
    serviceProperty_.exclusiveArea = serviceArea_;
    serviceProperty_.remoteEndpointRecordEA = env_.area(19, "remote endpoint records");
    ASSERT_NO_FATAL_FAILURE(start());
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    PRESPsSrWriterProperty p = property(true);
    p.batch.enable = 1;
    p.batch.maxSamples = 8;
    p.batch.maxDataBytes = 30000;
    p.batch.threadSafeWrite = 1;
    p.batch.maxFlushDelay = MOXNtpTime{0, 42949673}; // 10 ms
    p.topicQueryDispatch.enable = 1;
    PRESPsSrWriterProperty plain = property(true);
    plain.topicQueryDispatch.enable = 1;
    int flowReason = 0;
    PRESFlowController *flowController = passiveFlowController("life cycles", &flowReason);
    ASSERT_NE(flowController, nullptr) << flowReason;
    PRESPsSrWriterProperty asynchronous = property(true);
    asynchronous.flowController = flowController;
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    const MOXNtpTime tick{0, 0x0CCCCCCDu}; // 50 ms
    REDAExclusiveArea *publisherArea = env_.area(17, "publisher");
    const std::vector<int> poolsBefore = poolsInUse();
    ProcessState baseline{};
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        PRESPsWriterGroupProperty gp{};
        gp.presentation.groupPresentationWord = 1;
        gp.publisherAutoEnable = 1;
        int publisherReason = 0;
        void *pub = PRESPsService_createGroup(&service_->parent, &publisherReason, nullptr, 0x08,
                                              &gp, nullptr, 0, publisherArea, worker_);
        ASSERT_NE(pub, nullptr) << publisherReason;
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &publisherReason, pub, worker_), 1)
            << publisherReason;
        // The batching writer holds the publisher's "ABF" thread; the
        // samples go through a plain reliable writer beside it (the test
        // type has no batch serialization). Each has two sessions, 0x100
        // apart.
        const uint32_t batchingId = (static_cast<uint32_t>(4 * cycle + 1) << 8) | 0x02u;
        const uint32_t plainId = (static_cast<uint32_t>(4 * cycle + 3) << 8) | 0x02u;
        PRESLocalEndpoint *batching = create(pub, batchingId, p);
        ASSERT_NE(batching, nullptr);
        ASSERT_EQ(enable(batching), 1);
        PRESLocalEndpoint *w = create(pub, plainId, plain);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(enable(w), 1);
        const uint32_t asynchronousId = (static_cast<uint32_t>(1000 + 2 * cycle) << 8) | 0x02u;
        PRESLocalEndpoint *async = create(pub, asynchronousId, asynchronous);
        ASSERT_NE(async, nullptr);
        ASSERT_EQ(enable(async), 1);
        ASSERT_NE(rw(async)->enable.dispatcherThread, nullptr);
        assertReader(rw(batching)->writePath.commendWriters[0].reliable, batchingId + 5);
        assertReader(rw(w)->writePath.commendWriters[0].reliable, plainId + 5);
        assertReader(rw(async)->writePath.commendWriters[0].reliable, asynchronousId + 5);
        // A subscriber with a keyed reader, matched with its own service's
        // writers.
        PRESPsReaderGroupProperty sp{};
        sp.presentation.groupPresentationWord = 1;
        int groupReason = 0;
        void *sub = PRESPsService_createGroup(&service_->parent, &groupReason, nullptr, 0x09, &sp,
                                              nullptr, 0, nullptr, worker_);
        ASSERT_NE(sub, nullptr) << groupReason;
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &groupReason, sub, worker_), 1);
        PRESPsSrReaderProperty rp;
        PRESPsSrReaderProperty_initialize(&rp);
        rp.reliability.kind = 2;
        rp.ownMatch = 1;
        const uint32_t readerId = (static_cast<uint32_t>(4 * cycle + 1) << 8) | 0x07u;
        auto *reader = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &groupReason, nullptr, sub, &topic_->selfWR, &type_.plugin,
            static_cast<int32_t>(readerId), &rp, nullptr, 0, 0, worker_));
        ASSERT_NE(reader, nullptr) << groupReason;
        ASSERT_EQ(
            PRESPsService_enableLocalEndpoint(&service_->parent, &groupReason, reader, worker_), 1)
            << groupReason;
        fire();
        if (cycle == 0) {
            EXPECT_EQ(rw(w)->status.publicationMatched.currentCount, 1) << "the local reader";
            EXPECT_EQ(lifeCycleEntries("/proc/self/task", "ABF"), 1);
            EXPECT_EQ(lifeCycleEntries("/proc/self/task", "TQP"), 1);
            EXPECT_EQ(threadsOnceThere("Dsp", 1), 1);
        }
        for (uint32_t key = 1; key <= 3; ++key) {
            int reason = 0;
            ASSERT_EQ(write(w, key, &reason), 1) << reason;
            ASSERT_EQ(write(async, key, &reason), 1) << reason;
        }
        ASSERT_TRUE(PRESFlowController_triggerFlow(flowController, worker_));
        clock_.advance(tick);
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(generator, worker_));
        ASSERT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &groupReason, nullptr,
                                                     reader, worker_),
                  1)
            << groupReason;
        ASSERT_EQ(PRESPsService_destroyGroup(&service_->parent, &groupReason, sub, worker_), 1)
            << groupReason;
        ASSERT_EQ(destroy(batching), 1);
        ASSERT_EQ(destroy(w), 1);
        ASSERT_EQ(destroy(async), 1);
        int reason = 0;
        ASSERT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, pub, worker_), 1)
            << reason;
        cleanup();
        drain();
        // The first cycle makes what the transport keeps for the process
        // (its send socket to the destination): the later ones are
        // measured against what it left.
        if (cycle == 0) {
            baseline = ProcessState::now();
            EXPECT_EQ(baseline.batchFlush, 0);
            EXPECT_EQ(baseline.topicQuery, 0);
            EXPECT_EQ(baseline.jobDispatcher, 0);
            continue;
        }
        // A stopped thread may still be on its way out: bounded, so a slow
        // machine only waits longer.
        ProcessState state = ProcessState::now();
        for (int i = 0; i < 500 && !(state == baseline); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = ProcessState::now();
        }
        EXPECT_EQ(state, baseline);
    }
    EXPECT_GT(received_, 0) << "the writers sent to their reader";
    EXPECT_EQ(records(service_->cursors.writer[0]), 0);
    EXPECT_EQ(records(service_->cursors.writerGroup[0]), 0);
    EXPECT_EQ(records(service_->cursors.writerMatch[0]), 0);
    EXPECT_EQ(records(service_->cursors.reader[0]), 0);
    EXPECT_EQ(records(service_->cursors.readerGroup[0]), 0);
    EXPECT_EQ(records(service_->cursors.readerMatch[0]), 0);
    EXPECT_EQ(records(service_->cursors.remoteReader[0]), 0);
    EXPECT_EQ(records(service_->cursors.remoteWriter[0]), 0);
    EXPECT_EQ(service_->multicastResendLocatorList.parent.size, 0);
    EXPECT_EQ(service_->unicastResendLocatorList.parent.size, 0);
    EXPECT_EQ(poolsInUse(), poolsBefore);
    EXPECT_EQ(
        PRESParticipant_destroyFlowController(participant(), &flowReason, flowController, worker_),
        1)
        << flowReason << ": no writer holds the flow controller";
}

// An asynchronously publishing writer's job-dispatcher thread runs its jobs
// inside the publisher's area, which a destroy holds. Destroyed while the
// thread, woken for a sample, waits for that area, the writer detaches the
// thread rather than wait for a thread that cannot stop (the dispatcher's
// stop time-out, logged as "thread destruction timeout expired"); the thread
// stops once it gets the area and the record's finalizer removes it.
TEST_F(WriterLifeCycle, AnAsynchronousWriterIsDestroyedWhileItsThreadWaitsForThePublisher) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    int reason = 0;
    PRESFlowController *flowController =
        passiveFlowController("destroyed under its thread", &reason);
    ASSERT_NE(flowController, nullptr) << reason;
    PRESPsSrWriterProperty p = property(true);
    p.flowController = flowController;
    PRESLocalEndpoint *w = create(pub, 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    assertReader(rw(w)->writePath.commendWriters[0].reliable, 0x107);
    ASSERT_EQ(threadsOnceThere("Dsp", 1), 1);
    pavo::test::LogCapture log(MOXEventLog_setBitmaps);
    {
        // The service's area, then the publisher's, as the destroy takes them.
        pavo::reda::ExclusiveAreaGuard service(worker_, serviceArea_);
        pavo::reda::ExclusiveAreaGuard publisherArea(
            worker_, static_cast<PRESPsWriterGroup *>(pub)->head.exclusiveArea);
        ASSERT_TRUE(service);
        ASSERT_TRUE(publisherArea);
        ASSERT_EQ(write(w, 1, &reason), 1) << reason;
        ASSERT_TRUE(PRESFlowController_triggerFlow(flowController, worker_));
        // Give the woken thread time to reach the area (a shorter wait only
        // makes the fault less likely to show).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(destroy(w), 1);
    }
    drain();
    EXPECT_EQ(log.count("thread destruction"), 0) << log.all("\n");
    EXPECT_EQ(threadsOnceThere("Dsp", 0), 0);
    cleanup();
    EXPECT_EQ(log.count("thread destruction"), 0) << log.all("\n");
    EXPECT_EQ(
        PRESParticipant_destroyFlowController(participant(), &reason, flowController, worker_), 1)
        << reason;
}

// A flow controller outlives its writers: while a writer (enabled or not)
// uses it, its destruction is refused as not empty, with a warning; once
// the writers are gone it goes.
TEST_F(WriterLifeCycle, AFlowControllerInUseIsNotDestroyed) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    int reason = 0;
    PRESFlowController *flowController = passiveFlowController("in use", &reason);
    ASSERT_NE(flowController, nullptr) << reason;
    PRESPsSrWriterProperty p = property(true);
    p.flowController = flowController;
    PRESLocalEndpoint *enabled = create(pub, 0x102, p);
    PRESLocalEndpoint *disabled = create(pub, 0x202, p);
    ASSERT_NE(enabled, nullptr);
    ASSERT_NE(disabled, nullptr);
    ASSERT_EQ(enable(enabled), 1);
    for (PRESLocalEndpoint *gone : {enabled, disabled}) {
        SCOPED_TRACE(gone == enabled ? "two writers" : "one writer");
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        reason = PRES_RETURN_OK;
        EXPECT_EQ(
            PRESParticipant_destroyFlowController(participant(), &reason, flowController, worker_),
            0);
        EXPECT_EQ(reason, PRES_RETURN_ENTITY_NOT_EMPTY);
        EXPECT_EQ(log.count("writers on flowcontroller"), 1) << log.all("|");
        EXPECT_STREQ(PRESFlowController_getName(flowController, worker_), "in use");
        ASSERT_EQ(destroy(gone), 1);
    }
    drain();
    EXPECT_EQ(
        PRESParticipant_destroyFlowController(participant(), &reason, flowController, worker_), 1)
        << reason;
}

} // namespace
