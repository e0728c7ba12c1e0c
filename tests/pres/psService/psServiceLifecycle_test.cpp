// Enable, enabling and destroying every group, shutdown and clean-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pres/psReaderQueue/psReaderQueueFixture.h"
#include "pres/psServiceStandIns.hpp"
#include "psServiceFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::liveBlocks;
using pavo::test::LogCapture;
using PsLifecycle = pstest::PsServiceFixture;

// Puts back the hooks it found.
struct LifecycleHookScope {
    LifecycleHookScope() : saved(pavo::pres::psServiceStandInHooks()) {}
    ~LifecycleHookScope() { pavo::pres::psServiceStandInHooks() = saved; }
    pavo::pres::PsServiceStandInHooks saved;
};

int enable(PRESPsService *service, REDAWorker *worker, int *failReason = nullptr) {
    return pstest::slot<PRESServiceLifecycleFnc>(service, PRES_SERVICE_SLOT_ENABLE)(
        &service->parent, failReason, worker);
}

void *services(const PRESPsService *s, int i) {
    void *const all[] = {s->bestEffortReaderService, s->bestEffortWriterService,
                         s->reliableReaderService,   s->reliableWriterService,
                         s->anonymousReaderService,  s->anonymousWriterService};
    return all[i];
}

TEST_F(PsLifecycle, EnableTwiceCreatesTheServicesOnce) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    ASSERT_EQ(enable(service_, worker_), 1);
    EXPECT_EQ(service_->enabled, 1);
    void *first[6];
    for (int i = 0; i < 6; ++i) {
        first[i] = services(service_, i);
        EXPECT_NE(first[i], nullptr) << i;
    }
    ASSERT_EQ(enable(service_, worker_), 1);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(services(service_, i), first[i]) << i;
    }
}

TEST_F(PsLifecycle, EnableAfterAFailedOneMakesOnlyWhatIsMissing) {
    ASSERT_NE(participant(), nullptr);
    growListNodePools();
    PRESPsService *warm = newService();
    ASSERT_NE(warm, nullptr);
    ASSERT_EQ(enable(warm, worker_), 1);
    destroyService(warm);
    const int64_t blocks = liveBlocks();
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    PRESPsService_g_failCountdown = 3;
    LogCapture log(PRESLog_setBitmaps);
    int failReason = 0;
    EXPECT_EQ(enable(service_, worker_, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
    EXPECT_EQ(log.count("!create srr (strict reliable reader)"), 1) << log.all();
    EXPECT_EQ(service_->enabled, 0);
    void *kept[2] = {service_->bestEffortReaderService, service_->bestEffortWriterService};
    EXPECT_NE(kept[0], nullptr);
    EXPECT_NE(kept[1], nullptr);
    EXPECT_EQ(service_->reliableReaderService, nullptr);
    ASSERT_EQ(enable(service_, worker_), 1);
    EXPECT_EQ(service_->bestEffortReaderService, kept[0]);
    EXPECT_EQ(service_->bestEffortWriterService, kept[1]);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(services(service_, i), nullptr) << i;
    }
    destroyService(service_);
    EXPECT_EQ(liveBlocks(), blocks);
}

TEST_F(PsLifecycle, ShutdownRefusesWhileAGroupRemains) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    ASSERT_EQ(enable(service_, worker_), 1);
    addGroup(true, 0x108);
    const int tables = tableCount();
    int failReason = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_SHUTDOWN)(
                  &service_->parent, &failReason, worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
    EXPECT_EQ(log.count("!group tables empty"), 1);
    EXPECT_EQ(tableCount(), tables);
    EXPECT_EQ(service_->enabled, 1);
    EXPECT_EQ(groupCount(true), 1);
    clearGroups();
    // A never-enabled service shuts down too, and its tables go.
    destroyService(service_);
    EXPECT_EQ(tableCount(), 0);
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    destroyService(service_);
    EXPECT_EQ(tableCount(), 0);
}

void *createGroup(PRESPsService *service, int kind, const void *property, REDAWorker *worker) {
    int reason = 0;
    return PRESPsService_createGroup(&service->parent, &reason, nullptr, kind, property, nullptr, 0,
                                     nullptr, worker);
}

TEST_F(PsLifecycle, EnableAndDestroyAllEntitiesWalkTheGroups) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = createGroup(service_, 0x08, nullptr, worker_);
    PRESPsWriterGroupProperty fixed{};
    fixed.publisherFixedWord = 1; // a built-in channel's publisher
    void *kept = createGroup(service_, 0xC8, &fixed, worker_);
    void *subscriber = createGroup(service_, 0x09, nullptr, worker_);
    void *busy = createGroup(service_, 0x09, nullptr, worker_);
    ASSERT_TRUE(publisher != nullptr && kept != nullptr && subscriber != nullptr &&
                busy != nullptr);
    // A record without its group object fails to enable; the walk goes on.
    addGroup(true, 0x7708);
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_enableAllEntities(participant_, &failReason, worker_), 0);
        EXPECT_EQ(log.count("!enableGroupWithCursor"), 1) << log.all();
    }
    for (void *g : {publisher, kept, subscriber, busy}) {
        EXPECT_EQ(static_cast<PRESGroupHead *>(g)->entity.state, 1);
    }
    // One subscriber still counts an endpoint: its destruction is refused
    // with the callee's reason, the others go, the fixed publisher stays.
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.readerGroup[0],
                                                            &cursor, nullptr, worker_));
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr,
                                             &static_cast<PRESGroupHead *>(busy)->selfReference));
    static_cast<PRESPsServiceReaderGroupRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr))
        ->endpointCount = 1;
    REDACursor_finish(cursor);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(pstest::slot<PRESServiceDestroyAllEntitiesFnc>(
                      service_, PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES)(&service_->parent,
                                                                        &failReason, worker_),
                  0);
        EXPECT_EQ(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        EXPECT_EQ(log.count("!delete group"), 2) << log.all(); // the busy one and the bare record
    }
    EXPECT_EQ(static_cast<PRESGroupHead *>(publisher)->entity.state, 3);
    EXPECT_EQ(static_cast<PRESGroupHead *>(subscriber)->entity.state, 3);
    EXPECT_EQ(static_cast<PRESGroupHead *>(kept)->entity.state, 1);
    EXPECT_EQ(groupCount(true), 2);
    EXPECT_EQ(groupCount(false), 1);
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.readerGroup[0],
                                                            &cursor, nullptr, worker_));
    ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr,
                                             &static_cast<PRESGroupHead *>(busy)->selfReference));
    static_cast<PRESPsServiceReaderGroupRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr))
        ->endpointCount = 0;
    REDACursor_finish(cursor);
    for (void *g : {kept, busy}) {
        EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &failReason, g, worker_), 1);
    }
    clearGroups();
}

struct PruneCalls {
    std::vector<std::string> calls;
};
PruneCalls *gPrune = nullptr;

TEST_F(PsLifecycle, CleanupSkipsDisabledEndpointsAndRoutesReadersByKind) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    PRESLocalEndpoint enabled{};
    enabled.head.entity.state = 1;
    PRESLocalEndpoint created{};
    int driver = 0;
    int keyedQueue = 0;
    int unkeyedQueue = 0;
    const auto insert = [&](REDACursorPerWorker *perWorker, uint32_t objectId, auto fill) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESPsServiceLocalEndpointKey key{0x109, objectId};
        const PRESPsServiceReaderRO ro{};
        int exists = 0;
        void *rw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &exists, nullptr, &key,
                                                           &ro, recordArea_);
        ASSERT_NE(rw, nullptr);
        fill(rw);
        REDACursor_finish(cursor);
    };
    const auto writer = [&](PRESLocalEndpoint *endpoint) {
        return [=, &driver](void *rw) {
            auto *w = static_cast<PRESPsServiceWriterRW *>(rw);
            w->endpoint = endpoint;
            w->historyDriver = reinterpret_cast<PRESWriterHistoryDriver *>(&driver);
        };
    };
    const auto reader = [&](PRESLocalEndpoint *endpoint, void *queue) {
        return [=](void *rw) {
            auto *r = static_cast<PRESPsServiceReaderRW *>(rw);
            r->endpoint = endpoint;
            r->queue = queue;
        };
    };
    insert(service_->cursors.writer[0], 0x102, writer(&enabled));
    insert(service_->cursors.writer[0], 0x202, writer(&created));
    insert(service_->cursors.reader[0], 0x107, reader(&enabled, &keyedQueue));
    insert(service_->cursors.reader[0], 0x204, reader(&enabled, &unkeyedQueue));
    insert(service_->cursors.reader[0], 0x33C, reader(&enabled, &unkeyedQueue));
    insert(service_->cursors.reader[0], 0x404, reader(&created, &unkeyedQueue));
    PruneCalls prune;
    gPrune = &prune;
    LifecycleHookScope scope;
    auto &hooks = pavo::pres::psServiceStandInHooks();
    hooks.pruneWriterHistory = [](PRESWriterHistoryDriver *, const MOXNtpTime *, REDAWorker *) {
        gPrune->calls.emplace_back("writer");
        return 1;
    };
    hooks.pruneKeyedQueue = [](void *, int32_t *state, uint32_t *, const MOXNtpTime *,
                               REDAWorker *) {
        gPrune->calls.emplace_back("keyed");
        *state = 0x555;
        return 1;
    };
    hooks.pruneUnkeyedQueue = [](void *, int32_t *state, uint32_t *changed, const MOXNtpTime *,
                                 REDAWorker *) {
        gPrune->calls.emplace_back("unkeyed");
        *state = 0xAAA;
        *changed = 0;
        return 1;
    };
    pstest::slot<PRESServiceCleanupFnc>(service_, PRES_SERVICE_SLOT_CLEANUP)(&service_->parent,
                                                                             worker_);
    const std::vector<std::string> expected = {"writer", "keyed", "unkeyed", "unkeyed"};
    EXPECT_EQ(prune.calls, expected);
    gPrune = nullptr;
}

} // namespace

namespace {

int lifecycleSetCounter(void *sample, void *data, void *, REDAWorker *) {
    static_cast<pavo::test::Counter *>(sample)->value = *static_cast<uint32_t *>(data);
    return 1;
}

// Without a stand-in the clean-up prunes an unkeyed reader's own queue: an
// expired sample goes and the reader takes the queue's read-condition state.
TEST_F(PsLifecycle, CleanupPrunesTheUnkeyedQueue) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    pavo::test::CounterType::reset();
    const PRESPsReaderQueueProperty property = pavo::test::defaultProperty();
    const PRESTypePlugin plugin = pavo::test::CounterType::plugin();
    int owner = 0;
    PRESPsReaderQueue *queue =
        PRESPsReaderQueue_new(&property, nullptr, nullptr, nullptr, &plugin, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &owner, nullptr);
    ASSERT_NE(queue, nullptr);
    const MIGRtpsGuid guid = pavo::test::writerGuid(4);
    const MOXNtpTime at{10, 0};
    for (uint32_t value : {1u, 2u}) {
        int32_t committed = 0;
        PRESPsReaderQueue_addSample(queue, &committed, nullptr, nullptr, nullptr, nullptr,
                                    lifecycleSetCounter, &value, nullptr, &guid, nullptr, 0, &at,
                                    &at, nullptr, nullptr, nullptr);
        ASSERT_EQ(committed, 1);
    }
    queue->polledFirst->lifespanExpiry = MOXNtpTime{1, 0}; // long past
    PRESLocalEndpoint enabled{};
    enabled.head.entity.state = 1;
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.reader[0], &cursor,
                                                            nullptr, worker_));
    ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
    const PRESPsServiceLocalEndpointKey key{0x109, 0x204};
    const PRESPsServiceReaderRO ro{};
    int exists = 0;
    auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &exists, nullptr, &key, &ro, recordArea_));
    ASSERT_NE(rw, nullptr);
    rw->endpoint = &enabled;
    rw->queue = queue;
    REDACursor_finish(cursor);

    pstest::slot<PRESServiceCleanupFnc>(service_, PRES_SERVICE_SLOT_CLEANUP)(&service_->parent,
                                                                             worker_);
    EXPECT_EQ(queue->polledCount, 1) << "the expired sample pruned";
    EXPECT_EQ(rw->readConditionState.current, PRESPsReaderQueue_getReadConditionState(queue));
    EXPECT_NE(rw->readConditionState.current, 0u);
    pavo::test::PsReaderQueueChecker(queue).check("after the clean-up");
    rw->queue = nullptr;
    PRESPsReaderQueue_delete(queue, nullptr);
}

} // namespace
