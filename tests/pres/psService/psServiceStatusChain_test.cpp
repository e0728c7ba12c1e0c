// The status chain: which listener takes a local writer's or reader's
// status, what is latched on the status condition and which change counts
// come back; data available and data on readers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pres/pres_condition.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "psServiceFixture.h"

namespace pstest {
namespace {

// A listener record of 23 slots that records (who, slot) of every call.
struct StatusChainCall {
    int who;
    int slot;
};
std::vector<StatusChainCall> *statusChainG_calls = nullptr;

template <int Who, int Slot> void record(void *, void *, const void *, REDAWorker *) {
    statusChainG_calls->push_back({Who, Slot});
}
template <int Who, int... Slots>
std::vector<void *> makeListener(std::integer_sequence<int, Slots...>) {
    return {reinterpret_cast<void *>(&record<Who, Slots>)...};
}

enum Who { kEndpoint = 1, kGroup = 2, kService = 3 };

class StatusChain : public PsServiceFixture {
  protected:
    void SetUp() override {
        PsServiceFixture::SetUp();
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        statusChainG_calls = &calls_;
        for (PRESStatusCondition *c : {&writer_->localEndpoint.head.entity.statusCondition,
                                       &reader_->localEndpoint.head.entity.statusCondition,
                                       &subscriber_.head.entity.statusCondition}) {
            ASSERT_TRUE(PRESStatusCondition_initialize(c, conditionArea_, worker_));
            ASSERT_EQ(PRESStatusCondition_set_enabled_statuses(c, 0xFFFFFFFFu, 0, worker_),
                      PRES_RETURN_OK);
        }
        reader_->endpoint = &reader_->localEndpoint; // as creation leaves it
        reader_->localEndpoint.head.group = &subscriber_;
        reader_->localEndpoint.head.entity.guid.objectId = 0x00000107;
        subscriber_.head.entity.guid.objectId = 0x00000109;
    }
    void TearDown() override {
        for (PRESStatusCondition *c : {&writer_->localEndpoint.head.entity.statusCondition,
                                       &reader_->localEndpoint.head.entity.statusCondition,
                                       &subscriber_.head.entity.statusCondition}) {
            PRESStatusCondition_finalize(c, worker_);
        }
        (void)PRESPsService_setServiceListener(&service_->parent, nullptr, 0);
        statusChainG_calls = nullptr;
        PsServiceFixture::TearDown();
    }
    uint32_t latched(const PRESEntity &e) const { return e.statusCondition.activeStatuses; }

    std::vector<StatusChainCall> calls_;
    std::vector<void *> endpointListener_ =
        makeListener<kEndpoint>(std::make_integer_sequence<int, 23>{});
    std::vector<void *> groupListener_ =
        makeListener<kGroup>(std::make_integer_sequence<int, 23>{});
    std::vector<void *> serviceListener_ =
        makeListener<kService>(std::make_integer_sequence<int, 23>{});
    std::unique_ptr<PRESPsServiceWriterRW> writer_ = std::make_unique<PRESPsServiceWriterRW>();
    std::unique_ptr<PRESPsServiceReaderRW> reader_ = std::make_unique<PRESPsServiceReaderRW>();
    PRESPsReaderGroup subscriber_{};
    REDAExclusiveArea *conditionArea_ = env_.area(40, "conditions");
};

TEST_F(StatusChain, WriterStatusGoesToTheFirstListenerThatAsks) {
    struct Case {
        const char *what;
        bool endpointListener;
        uint32_t endpointMask;
        bool groupListener;
        uint32_t groupMask;
        bool serviceListener;
        uint32_t serviceMask;
        int who; // 0: nobody
    } cases[] = {
        {"endpoint", true, 0x2000, true, 0x2000, true, 0x2000, kEndpoint},
        {"endpoint null with the bit blocks", false, 0x2000, true, 0x2000, true, 0x2000, 0},
        {"group", true, 0, true, 0x2000, true, 0x2000, kGroup},
        {"group null with the bit blocks", true, 0, false, 0x2000, true, 0x2000, 0},
        {"service", false, 0, false, 0, true, 0x2000, kService},
        {"service mask without the bit", false, 0, false, 0, true, 0x4000, 0},
        {"nobody", false, 0, false, 0, false, 0x2000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        PRESPsServiceWriterRW &w = *writer_;
        w.listener = c.endpointListener ? endpointListener_.data() : nullptr;
        w.listenerMask = c.endpointMask;
        w.groupListener = c.groupListener ? groupListener_.data() : nullptr;
        w.groupListenerMask = c.groupMask;
        ASSERT_EQ(PRESPsService_setServiceListener(
                      &service_->parent, c.serviceListener ? serviceListener_.data() : nullptr,
                      c.serviceMask),
                  1);
        w.localEndpoint.head.entity.statusCondition.activeStatuses = 0;
        w.status.publicationMatched.totalCountChange = 2;
        w.status.publicationMatched.currentCountChange = 1;
        EXPECT_EQ(PRESPsService_onNotifyPsWriterEndPoint(service_, &w, 0xFFFFFFFFu, worker_), 1);
        if (c.who == 0) {
            EXPECT_TRUE(calls_.empty());
            EXPECT_EQ(latched(w.localEndpoint.head.entity) & 0x2000u, 0x2000u);
            EXPECT_EQ(w.status.publicationMatched.totalCountChange, 2);
            EXPECT_EQ(w.status.publicationMatched.currentCountChange, 1);
        } else {
            ASSERT_EQ(calls_.size(), 1u);
            EXPECT_EQ(calls_[0].who, c.who);
            EXPECT_EQ(calls_[0].slot, c.who == kService ? 13 : 4);
            EXPECT_EQ(latched(w.localEndpoint.head.entity) & 0x2000u, 0u);
            EXPECT_EQ(w.status.publicationMatched.totalCountChange, 0);
        }
    }
}

// Every writer status pending at once reaches its slot in delivery order:
// the writer's and publisher's listener use slots 0-5 and 12, the service
// listener the same statuses nine slots further on.
TEST_F(StatusChain, EveryWriterStatusReachesItsSlotInOrder) {
    PRESPsServiceWriterRW &w = *writer_;
    auto makePending = [&] {
        w.status.offeredDeadlineMissed.totalCountChange = 1;
        w.status.offeredIncompatibleQos.totalCountChange = 1;
        w.status.livelinessLost.totalCountChange = 1;
        w.status.livelinessChanged.notAliveCountChange = 1;
        w.status.publicationMatched.currentCountChange = 1;
        w.status.reliableCache.entries[1].countChange = 1;
        w.status.serviceRequestAccepted.currentCountChange = 1;
    };
    const std::vector<int> endpointSlots = {0, 1, 2, 3, 4, 5, 12};
    for (const bool viaService : {false, true}) {
        SCOPED_TRACE(viaService ? "service listener" : "writer listener");
        calls_.clear();
        makePending();
        w.listener = viaService ? nullptr : endpointListener_.data();
        w.listenerMask = viaService ? 0 : 0xFFFFFFFFu;
        w.groupListener = nullptr;
        w.groupListenerMask = 0;
        ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent,
                                                   viaService ? serviceListener_.data() : nullptr,
                                                   viaService ? 0xFFFFFFFFu : 0),
                  1);
        w.localEndpoint.head.entity.statusCondition.activeStatuses = 0;
        EXPECT_EQ(PRESPsService_onNotifyPsWriterEndPoint(service_, &w, 0xFFFFFFFFu, worker_), 1);
        std::vector<int> slots;
        for (const StatusChainCall &c : calls_) {
            EXPECT_EQ(c.who, viaService ? kService : kEndpoint);
            slots.push_back(c.slot);
        }
        std::vector<int> expected = endpointSlots;
        for (int &e : expected) {
            e += viaService ? 9 : 0;
        }
        EXPECT_EQ(slots, expected);
        EXPECT_EQ(w.status.livelinessChanged.notAliveCountChange, 0);
        EXPECT_EQ(w.status.serviceRequestAccepted.currentCountChange, 0);
        EXPECT_EQ(latched(w.localEndpoint.head.entity), 0u);
    }
    // Nobody takes them: latched, counts back.
    calls_.clear();
    makePending();
    w.listener = nullptr;
    w.listenerMask = 0x100800u;
    ASSERT_EQ(
        PRESPsService_setServiceListener(&service_->parent, serviceListener_.data(), 0xFFFFFFFFu),
        1);
    w.localEndpoint.head.entity.statusCondition.activeStatuses = 0;
    EXPECT_EQ(PRESPsService_onNotifyPsWriterEndPoint(service_, &w, 0x100800u, worker_), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(latched(w.localEndpoint.head.entity), 0x100800u);
    EXPECT_EQ(w.status.livelinessChanged.notAliveCountChange, 1);
    EXPECT_EQ(w.status.serviceRequestAccepted.currentCountChange, 1);
}

TEST_F(StatusChain, ZeroChangeCountDeliversNothingAndReliableQueueRestoresTheRecord) {
    PRESPsServiceWriterRW &w = *writer_;
    w.listener = nullptr;
    w.listenerMask = 0x8000;
    EXPECT_EQ(PRESPsService_onNotifyPsWriterEndPoint(service_, &w, 0xFFFFFFFFu, worker_), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(latched(w.localEndpoint.head.entity), 0u);
    w.status.reliableCache.lastReportedKind = 2;
    w.status.reliableCache.entries[2] = {2, 5, 3};
    EXPECT_EQ(PRESPsService_onNotifyPsWriterEndPoint(service_, &w, 0xFFFFFFFFu, worker_), 1);
    EXPECT_EQ(w.status.reliableCache.entries[2].countChange, 3);
    EXPECT_EQ(w.status.reliableCache.entries[2].totalCount, 5);
    EXPECT_EQ(latched(w.localEndpoint.head.entity), 0x8000u);
}

TEST_F(StatusChain, SubscriptionMatchedUsesTheSecondMask) {
    struct Case {
        const char *what;
        bool listener;
        uint32_t mask;
        uint32_t second;
        bool called;
        bool latched;
    } cases[] = {
        {"mask: taken", true, 0x4000, 0, true, false},
        {"second mask: shown, not taken", true, 0, 0x4000, true, true},
        {"no listener, both masks: not taken", false, 0x4000, 0x4000, false, true},
        {"no listener, one mask: the service takes it", false, 0x4000, 0, true, false},
    };
    ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent, serviceListener_.data(), 0x4000),
              1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        PRESPsServiceReaderRW &r = *reader_;
        r.listener = c.listener ? endpointListener_.data() : nullptr;
        r.listenerMask = c.mask;
        r.readerListenerWord = static_cast<int32_t>(c.second);
        r.localEndpoint.head.entity.statusCondition.activeStatuses = 0;
        r.status.subscriptionMatched.totalCountChange = 1;
        EXPECT_EQ(PRESPsService_onNotifyPsReaderEndPoint(service_, &r, 0x4000u, worker_), 1);
        EXPECT_EQ(!calls_.empty(), c.called);
        EXPECT_EQ((latched(r.localEndpoint.head.entity) & 0x4000u) != 0, c.latched);
        EXPECT_EQ(r.status.subscriptionMatched.totalCountChange, c.latched ? 1 : 0);
    }
}

TEST_F(StatusChain, BuiltinReadersNeverReachTheServiceListener) {
    ASSERT_EQ(PRESPsService_setServiceListener(&service_->parent, serviceListener_.data(), 0x10),
              1);
    for (uint32_t kind : {0x3Cu, 0x3Du, 0x07u}) {
        calls_.clear();
        PRESPsServiceReaderRW &r = *reader_;
        r.localEndpoint.head.entity.guid.objectId = 0x00000100u | kind;
        r.status.livelinessChanged.aliveCountChange = 1;
        EXPECT_EQ(PRESPsService_onNotifyPsReaderEndPoint(service_, &r, 0x10u, worker_), 1);
        EXPECT_EQ(calls_.size(), kind == 0x07u ? 1u : 0u) << std::hex << kind;
    }
}

TEST_F(StatusChain, DataOnReadersThenDataAvailable) {
    PRESPsServiceReaderRW &r = *reader_;
    r.listener = endpointListener_.data();
    r.listenerMask = 0x80;
    r.groupListener = groupListener_.data();
    r.groupListenerMask = 0x4;
    r.dataAvailable = 1;
    EXPECT_EQ(PRESPsService_onNotifyPsReaderEndPoint(service_, &r, 0x84u, worker_), 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].who, kGroup);
    EXPECT_EQ(calls_[0].slot, 8);
    EXPECT_EQ(r.dataAvailable, 1);
    EXPECT_EQ(subscriber_.dataOnReadersPending, 0);

    // A reader with immutableWord5 set goes straight to its own listener.
    calls_.clear();
    r.immutableWord5 = 1;
    EXPECT_EQ(PRESPsService_onNotifyPsReaderEndPoint(service_, &r, 0x84u, worker_), 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].who, kEndpoint);
    EXPECT_EQ(calls_[0].slot, 6);
    EXPECT_EQ(r.dataAvailable, 0);

    // Nobody listens: both flags stay set and both conditions latch.
    calls_.clear();
    r.listener = nullptr;
    r.listenerMask = 0;
    r.groupListenerMask = 0;
    r.dataAvailable = 1;
    EXPECT_EQ(PRESPsService_onNotifyPsReaderEndPoint(service_, &r, 0x84u, worker_), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(r.dataAvailable, 1);
    EXPECT_EQ(subscriber_.dataOnReadersPending, 1);
    EXPECT_EQ(latched(r.localEndpoint.head.entity) & 0x80u, 0x80u);
    EXPECT_EQ(latched(subscriber_.head.entity) & 0x4u, 0x4u);
}

} // namespace
} // namespace pstest
