// A local writer's statuses: get with and without reset, set, the change
// mask, the cache status, and the dispatch to the listener of the right
// level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "psWriterFixture.h"
#include "support/logCapture.h"

namespace {

// Plants values in the status record of a fixture writer, then compares what the getters, setters
// and listener dispatch return with what they leave in the record and in the active bits of the
// status condition. Record and condition are separate state: a test can fill one without touching
// the other, and several checks depend on that. The reading tests call a getter without reset
// before one with reset, while the dispatch tests swap listeners at writer, publisher and service
// level. Listeners, history driver and entity state changed by a test are put back before it ends.
class PsWriterStatus : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        pwtest::WriterFixture::SetUp();
        build(false, 1);
        // With the 32 bits enabled, a test may trigger or dispatch whichever status it needs
        // without setting up a mask of its own.
        ASSERT_EQ(PRESStatusCondition_set_enabled_statuses(&writer_->head.entity.statusCondition,
                                                           0xFFFFFFFFu, 0, worker_),
                  PRES_RETURN_OK);
    }
    uint32_t active() const { return writer_->head.entity.statusCondition.activeStatuses; }
    // A reference into the writer's own record: writing through it plants a status without a
    // setter, and reading through it shows what a reset left behind.
    PRESPsServiceWriterStatus &stored() { return rw()->status; }
};

// Each status: set with changes, read without and with reset.
TEST_F(PsWriterStatus, GetWithResetZeroesExactlyTheChangeFields) {
    // One row per status. The two projections turn differently shaped statuses into plain vectors,
    // so that a single loop can check both the fields a reset must zero and those it must leave.
    struct Case {
        const char *name;
        uint32_t bit;
        std::function<void(PRESPsServiceWriterStatus &)> fill;
        std::function<std::vector<int32_t>(const PRESPsServiceWriterStatus &)> changes;
        std::function<std::vector<int32_t>(const PRESPsServiceWriterStatus &)> kept;
        std::function<int(int reset)> get;
    };
    // These outputs stand outside the table because the get lambdas capture them by reference.
    // After the loop each holds the result of its last call, the one with reset.
    PRESOfferedDeadlineMissedStatus deadline{};
    PRESLivelinessLostStatus lost{};
    PRESOfferedIncompatibleQosStatus qos{};
    PRESLivelinessChangedStatus changed{};
    PRESPublicationMatchStatus matched{};
    PRESPublicationReliableQueueStatus queue{};
    PRESServiceRequestAcceptedStatus request{};
    const Case cases[] = {
        {"deadline", 0x200,
         [](auto &s) {
             // Total and change differ on purpose: after the reset the change must read 0 and the
             // total still 4, so mixing up the two fields would show.
             s.offeredDeadlineMissed = {4, 2, {}};
         },
         [](auto &s) { return std::vector<int32_t>{s.offeredDeadlineMissed.totalCountChange}; },
         [](auto &s) { return std::vector<int32_t>{s.offeredDeadlineMissed.totalCount}; },
         [&](int r) {
             return PRESPsWriter_getOfferedDeadlineMissedStatus(writer_, &deadline, r, worker_);
         }},
        {"liveliness lost", 0x100,
         [](auto &s) {
             s.livelinessLost = {3, 1};
         },
         [](auto &s) { return std::vector<int32_t>{s.livelinessLost.totalCountChange}; },
         [](auto &s) { return std::vector<int32_t>{s.livelinessLost.totalCount}; },
         [&](int r) { return PRESPsWriter_getLivelinessLostStatus(writer_, &lost, r, worker_); }},
        {"incompatible qos", 0x400,
         [](auto &s) {
             s.offeredIncompatibleQos.totalCount = 5;
             s.offeredIncompatibleQos.totalCountChange = 5;
             s.offeredIncompatibleQos.policies[0].count = 5;
         },
         [](auto &s) { return std::vector<int32_t>{s.offeredIncompatibleQos.totalCountChange}; },
         [](auto &s) {
             // The policy counts are never reset.
             return std::vector<int32_t>{s.offeredIncompatibleQos.totalCount,
                                         s.offeredIncompatibleQos.policies[0].count};
         },
         [&](int r) {
             return PRESPsWriter_getOfferedIncompatibleQosStatus(writer_, &qos, r, worker_);
         }},
        {"liveliness changed", 0x800, [](auto &s) { s.livelinessChanged = {2, 1, 0, 0, 3, 1, {}}; },
         [](auto &s) {
             // A reset covers the transition changes as well as the count changes; leaving one out
             // would keep the status reported as changed.
             const auto &l = s.livelinessChanged;
             return std::vector<int32_t>{l.aliveCountChange, l.notAliveCountChange,
                                         l.aliveTransitionChange, l.notAliveTransitionChange};
         },
         [](auto &s) {
             return std::vector<int32_t>{s.livelinessChanged.aliveCount,
                                         s.livelinessChanged.notAliveCount};
         },
         [&](int r) {
             return PRESPsWriter_getLivelinessChangedStatus(writer_, &changed, r, worker_);
         }},
        {"matched", 0x2000, [](auto &s) { s.publicationMatched = {3, 1, 2, 3, 1, {}}; },
         [](auto &s) {
             return std::vector<int32_t>{s.publicationMatched.totalCountChange,
                                         s.publicationMatched.currentCountChange};
         },
         [](auto &s) {
             // The peak belongs to the kept fields: a reset of the changes does not lower it to
             // the current count.
             return std::vector<int32_t>{s.publicationMatched.totalCount,
                                         s.publicationMatched.currentCount,
                                         s.publicationMatched.currentCountPeak};
         },
         [&](int r) {
             return PRESPsWriter_getPublicationMatchStatus(writer_, &matched, r, worker_);
         }},
        {"reliable queue", 0x8000,
         [](auto &s) {
             s.reliableCache.entries[1].totalCount = 2;
             s.reliableCache.entries[1].countChange = 2;
             // Entry 3 gets a change but no total, so the reset has to reach more than one entry
             // of the array to pass.
             s.reliableCache.entries[3].countChange = 1;
         },
         [](auto &s) {
             return std::vector<int32_t>{s.reliableCache.entries[1].countChange,
                                         s.reliableCache.entries[3].countChange};
         },
         [](auto &s) { return std::vector<int32_t>{s.reliableCache.entries[1].totalCount}; },
         [&](int r) {
             return PRESPsWriter_getPublicationReliableQueueStatus(writer_, &queue, r, worker_);
         }},
        {"service request", 0x100000,
         [](auto &s) {
             s.serviceRequestAccepted.totalCount = 1;
             s.serviceRequestAccepted.totalCountChange = 1;
             s.serviceRequestAccepted.currentCountChange = 1;
         },
         [](auto &s) {
             return std::vector<int32_t>{s.serviceRequestAccepted.totalCountChange,
                                         s.serviceRequestAccepted.currentCountChange};
         },
         [](auto &s) { return std::vector<int32_t>{s.serviceRequestAccepted.totalCount}; },
         [&](int r) {
             return PRESPsWriter_getServiceRequestAcceptedStatus(writer_, &request, r, worker_);
         }},
    };
    // A clean start is needed here, because the loop expects the mask to equal exactly one bit per
    // row.
    EXPECT_EQ(PRESPsWriter_getStatusChange(writer_, worker_), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.fill(stored());
        // Taken after the fill and before the first get, so that it can be compared once the reset
        // has run.
        const auto kept = c.kept(stored());
        // Filling the record does not raise the bit in the condition. It is triggered by hand so
        // that the reset can be seen to clear it.
        ASSERT_EQ(
            PRESStatusCondition_trigger(&writer_->head.entity.statusCondition, c.bit, 0, worker_),
            1);
        // An exact match also shows that the rows before left nothing behind: their totals are
        // still stored, but totals alone do not count as a change.
        EXPECT_EQ(PRESPsWriter_getStatusChange(writer_, worker_), c.bit);
        EXPECT_EQ(c.get(0), 1);
        // Compared with a zero vector of the same length, so one surviving change is enough to
        // show that a get without reset consumed nothing.
        EXPECT_NE(c.changes(stored()), std::vector<int32_t>(c.changes(stored()).size(), 0));
        EXPECT_NE(active() & c.bit, 0u);
        EXPECT_EQ(c.get(1), 1);
        EXPECT_EQ(c.changes(stored()), std::vector<int32_t>(c.changes(stored()).size(), 0));
        EXPECT_EQ(c.kept(stored()), kept);
        EXPECT_EQ(active() & c.bit, 0u);
        EXPECT_EQ(PRESPsWriter_getStatusChange(writer_, worker_), 0u);
    }
    // What the gets returned carried the changes of before the reset.
    EXPECT_EQ(deadline.totalCountChange, 2);
    // The record itself is already zero here; the copy handed out by the get with reset must be
    // taken before the zeroing.
    EXPECT_EQ(changed.notAliveTransitionChange, 1);
    EXPECT_EQ(matched.currentCountPeak, 3);
    // The history keeps the replaced count.
    EXPECT_EQ(queue.replacedUnacknowledgedSampleCount, 0);
}

TEST_F(PsWriterStatus, ATransitionAloneReportsLivelinessChanged) {
    // The condition is not triggered, so the 0x800 has to come from the stored change fields, with
    // both count changes still 0.
    stored().livelinessChanged.aliveTransitionChange = 1;
    EXPECT_EQ(PRESPsWriter_getStatusChange(writer_, worker_), 0x800u);
}

// Walks the entity state through 0, where sets and gets work, and 2, where a get fails with a log
// message, then back to 1.
TEST_F(PsWriterStatus, ACreatedWriterIsServedButReportsNoChange) {
    writer_->head.entity.state = 0;
    const PRESLivelinessLostStatus lost{7, 7};
    int reason = 0;
    // The return value tells success, not the reason: a call that returned 1 leaves
    // PRES_RETURN_ERROR there.
    EXPECT_EQ(PRESPsWriter_setLivelinessLostStatus(writer_, &reason, &lost, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_EQ(active(), 0u); // a set neither triggers nor resets
    PRESLivelinessLostStatus out{};
    EXPECT_EQ(PRESPsWriter_getLivelinessLostStatus(writer_, &out, 0, worker_), 1);
    EXPECT_EQ(out.totalCount, 7);
    // The stored change is 7 at this point, yet the mask is empty: in state 0 the change fields
    // are not reported.
    EXPECT_EQ(PRESPsWriter_getStatusChange(writer_, worker_), 0u);
    writer_->head.entity.state = 2;
    // Capturing starts just before the failing get, so the count of 1 belongs to that call.
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsWriter_getLivelinessLostStatus(writer_, &out, 0, worker_), 0);
    EXPECT_EQ(log.count("pres psWriter already destroyed"), 1) << log.all();
    writer_->head.entity.state = 1;
}

TEST_F(PsWriterStatus, CacheStatusFromTheHistory) {
    int reason = 0;
    // Three different keys make three instances, which is where the two 3s in the expected values
    // come from.
    for (uint32_t key = 1; key <= 3; ++key) {
        ASSERT_EQ(write(key, &reason), 1);
    }
    PRESPsDataWriterCacheStatus cache{};
    ASSERT_EQ(PRESPsWriter_getDataWriterCacheStatus(writer_, &cache, worker_), 1);
    // A best-effort history lets each sample go once handed over: none
    // left, one at most, three alive instances.
    EXPECT_EQ(std::vector<int64_t>(cache.values, cache.values + 8),
              (std::vector<int64_t>{0, 1, 3, 3, 0, 0, 0, 0}));
    // The replaced count survives a set of the cache status, and the
    // reliable queue status sets it.
    PRESPublicationReliableQueueStatus queue{};
    // The order matters: the 9 is stored first, then the cache status read before it is written
    // back. That older snapshot holds no 9, so reading 9 afterwards means the second set left the
    // count alone.
    queue.replacedUnacknowledgedSampleCount = 9;
    ASSERT_EQ(PRESPsWriter_setPublicationReliableQueueStatus(writer_, &reason, &queue, worker_), 1);
    ASSERT_EQ(PRESPsWriter_setDataWriterCacheStatus(writer_, &cache, worker_), 1);
    PRESPublicationReliableQueueStatus out{};
    ASSERT_EQ(PRESPsWriter_getPublicationReliableQueueStatus(writer_, &out, 0, worker_), 1);
    EXPECT_EQ(out.replacedUnacknowledgedSampleCount, 9);
    // Without a history: eight zeros.
    rw()->historyDriver = nullptr;
    // The output still holds 0, 1, 3, 3 from the earlier get, so eight zeros prove that the getter
    // overwrites it rather than leaving it untouched.
    ASSERT_EQ(PRESPsWriter_getDataWriterCacheStatus(writer_, &cache, worker_), 1);
    EXPECT_EQ(std::vector<int64_t>(cache.values, cache.values + 8), std::vector<int64_t>(8, 0));
    rw()->historyDriver = driver_;
}

// ---- dispatch ----

struct StatusListener {
    // Must stay the first member: the object's own address is installed as the listener, and its
    // start is then read as a table of function pointers.
    void *slots[16] = {};
    std::vector<std::string> *calls = nullptr;
    std::string name;
    std::vector<int32_t> changes; // the first change field of each snapshot
    // The listener pointer comes back as the first argument, which is how a static function finds
    // the object it was called for.
    static void record(void *l, PRESLocalEndpoint *, const void *status, REDAWorker *) {
        auto *me = static_cast<StatusListener *>(l);
        me->calls->push_back(me->name);
        // Copies the two leading 32-bit words without knowing the status type, and takes the
        // second one as the change.
        int32_t words[2] = {};
        std::memcpy(words, status, sizeof words);
        me->changes.push_back(words[1]);
    }
    StatusListener(std::string n, std::vector<std::string> *all) : calls(all), name(std::move(n)) {
        const auto f = &StatusListener::record;
        // One function fills the 16 slots, so a call is recorded whichever slot the dispatcher
        // picks; this listener tells who was called, not for which status.
        for (void *&s : slots) {
            // The bits are copied because static_cast does not convert a function pointer to void
            // *.
            std::memcpy(&s, &f, sizeof f);
        }
    }
};

TEST_F(PsWriterStatus, DispatchChoosesTheLevelWhoseMaskHasTheBit) {
    std::vector<std::string> calls;
    StatusListener writerL("writer", &calls), groupL("publisher", &calls);
    // The service listener's writer part follows its nine reader slots.
    struct ServiceListener {
        void *readerSlots[9];
        StatusListener writerPart;
    } serviceL{{}, StatusListener("service", &calls)};
    // Ties this local layout to the offset used for the writer part. Nine pointers make 72 bytes
    // on a 64-bit build; a change in the reader slots stops compilation here instead of sending
    // calls through a wrong slot.
    static_assert(offsetof(ServiceListener, writerPart) ==
                  PRES_PS_SERVICE_LISTENER_WRITER_PART_OFFSET);
    // Installed once with the 0x2000 bit for the whole table, so a row that expects nobody also
    // shows that the search ended before the service level.
    ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent, &serviceL, 0x2000), 1);
    struct Case {
        const char *name;
        StatusListener *writer;
        uint32_t writerMask;
        StatusListener *group;
        uint32_t groupMask;
        const char *told; // nullptr: nobody
    };
    // The mask picks the level before the listener pointer counts. In the second row the writer's
    // mask has 0x2000 and its listener is null: the search ends there, although the publisher
    // could take the call. Only when both masks lack the bit, as in the last row, is the service
    // listener told.
    const Case cases[] = {
        {"writer listener only", &writerL, 0x2000, &groupL, 0x2000, "writer"},
        {"null writer listener with the bit", nullptr, 0x2000, &groupL, 0x2000, nullptr},
        {"publisher level stops the search", &writerL, 0, nullptr, 0x2000, nullptr},
        {"publisher listener", &writerL, 0, &groupL, 0x2000, "publisher"},
        {"service listener", &writerL, 0, &groupL, 0, "service"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        rw()->listener = c.writer;
        rw()->listenerMask = c.writerMask;
        rw()->groupListener = c.group;
        rw()->groupListenerMask = c.groupMask;
        // Planted again for each row, since a delivered dispatch consumes the changes.
        stored().publicationMatched = {1, 1, 1, 1, 1, {}};
        // Clears bits left by the row before; an undelivered status stays raised and would falsify
        // the next check.
        ASSERT_EQ(PRESStatusCondition_reset_trigger(&writer_->head.entity.statusCondition,
                                                    0xFFFFFFFFu, worker_),
                  1);
        int reason = 0;
        EXPECT_EQ(PRESPsWriter_callListener(writer_, &reason, 0x2000, worker_), 1);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        if (c.told != nullptr) {
            EXPECT_EQ(calls, std::vector<std::string>{c.told});
            // Pulsed, the changes consumed.
            EXPECT_EQ(active() & 0x2000u, 0u);
            EXPECT_EQ(stored().publicationMatched.totalCountChange, 0);
        } else {
            // With nobody told, the status stays raised and its changes stay stored, so a later
            // get can still report them.
            EXPECT_TRUE(calls.empty());
            EXPECT_NE(active() & 0x2000u, 0u);
            EXPECT_EQ(stored().publicationMatched.totalCountChange, 1);
            EXPECT_EQ(stored().publicationMatched.currentCountChange, 1);
        }
    }
    // The listeners are locals of this test, so the three levels must let go of them before they
    // are destroyed.
    rw()->listener = nullptr;
    rw()->groupListener = nullptr;
    ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent, nullptr, 0), 1);
}

TEST_F(PsWriterStatus, DispatchRunsInItsFixedOrderWithASnapshotEach) {
    std::vector<std::string> calls;
    std::vector<StatusListener> kinds;
    kinds.reserve(7);
    StatusListener l("w", &calls);
    // Name each slot's calls by its status.
    static std::vector<std::string> *order = nullptr;
    // Reached through a static because the slot functions are lambdas without captures; a
    // capturing lambda could not become a plain function pointer.
    order = &calls;
    // Indexed by slot number. Slots 6 to 11 have no name because none of the seven statuses is
    // delivered through them.
    static const char *const names[16] = {"deadline", "qos",   "lost",   "changed", "matched",
                                          "queue",    nullptr, nullptr,  nullptr,   nullptr,
                                          nullptr,    nullptr, "request"};
    static int slotOfCall = 0;
    (void)slotOfCall;
// The unary plus turns the lambda into a function pointer, which can then be cast to the slot
// type. Each use makes a separate function with its own index.
#define SLOT(i)                                                                                    \
    l.slots[i] = reinterpret_cast<void *>(+[](void *, PRESLocalEndpoint *, const void *,           \
                                              REDAWorker *) { order->push_back(names[i]); })
    // Slots not replaced here keep the recording function, which would add "w" to the same list,
    // so a call through a wrong slot breaks the expected sequence.
    SLOT(0);
    SLOT(1);
    SLOT(2);
    SLOT(3);
    SLOT(4);
    SLOT(5);
    SLOT(12);
#undef SLOT
    rw()->listener = &l;
    rw()->listenerMask = 0xFFFFFFFFu;
    // No change anywhere: still delivered.
    int reason = 0;
    // 0x10AF00 is the sum of the seven status bits: 0x100000, 0x8000, 0x2000, 0x800, 0x400, 0x200
    // and 0x100. Delivery follows the slots, not the bit values: "lost" is the lowest bit, 0x100,
    // but comes third.
    EXPECT_EQ(PRESPsWriter_callListener(writer_, &reason, 0x10AF00u, worker_), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"deadline", "qos", "lost", "changed", "matched",
                                               "queue", "request"}));
    // Mask 0: nothing at all.
    calls.clear();
    reason = 0;
    EXPECT_EQ(PRESPsWriter_callListener(writer_, &reason, 0, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_TRUE(calls.empty());
    // Detached before the local listener goes out of scope.
    rw()->listener = nullptr;
    rw()->listenerMask = 0;
}

} // namespace
