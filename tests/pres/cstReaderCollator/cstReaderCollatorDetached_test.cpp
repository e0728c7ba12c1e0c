// Instances of the keyed reader queue that stay known without being
// registered (detached), and what application acknowledgement changes in the
// removal of instances and samples: an auto-purged instance kept detached,
// the reuse of the oldest detached entry at max_total_instances, a detached
// instance registered again by a sample or by a writer's instance-state
// answer, replacement of fully processed instances, and the automatic
// acknowledgement of samples given back unread.
#include <gtest/gtest.h>

#include <vector>

#include "cstReaderCollatorReceiveFixture.h"
#include "support/logCapture.h"
#include "support/virtualWriterListChecker.h"

namespace pavo::test {
namespace {

const MIGRtpsGuid kWriter{1, 1, 1, 0x102};
const MIGRtpsGuid kDetachedRelay{1, 1, 1, 0x202};

constexpr uint8_t kDetachedDispose = 1;
constexpr uint8_t kUnregister = 2;
constexpr int kDetachedSlot = 6; // of the instance statistics

class CollatorDetached : public ReceiveFixture {
  protected:
    void TearDown() override {
        if (c_ != nullptr && c_->virtualWriterList != nullptr) {
            checkVirtualWriterList(c_->virtualWriterList);
        }
        ReceiveFixture::TearDown();
    }
    // A dispose or unregister of key from the writer.
    static Data lifecycle(int32_t key, int64_t sn, uint8_t status) {
        Data d;
        d.sn = sn;
        d.flags = 0x08;
        d.payload = payloadOf(true, key, 0, true);
        d.inlineQos(Wire(true)
                        .param(0x0071, [status](Wire &v) { v.u8(0).u8(0).u8(0).u8(status); })
                        .sentinel());
        return d;
    }
    // A sample of key that relays (original, originalSn) when original is
    // given.
    static Data sampleOf(int32_t key, int32_t value, int64_t sn,
                         const MIGRtpsGuid *original = nullptr, int64_t originalSn = 0) {
        Data d = Data::sample(key, value, sn);
        if (original != nullptr) {
            d.inlineQos(Wire(true)
                            .param(0x0061, [&](Wire &v) { v.guid(*original).sn(originalSn); })
                            .sentinel());
        }
        return d;
    }
    CollatorReceived send(Writer *w, Data d, int64_t now = 10) {
        return receive(w, d, -1, -1, -1, now);
    }
    // Data of key from w, taken; then w's dispose or unregister, taken: the
    // instance holds nothing afterwards.
    void emptyInstance(Writer *w, int32_t key, int64_t &sn, uint8_t status) {
        EXPECT_EQ(send(w, sampleOf(key, 10 * key, sn++)).result, 1);
        readNow(true);
        EXPECT_EQ(send(w, lifecycle(key, sn++, status)).result, 1);
        readNow(true);
    }
    int64_t detachedCount() const { return c_->base.cacheStatus->counters13To21[kDetachedSlot]; }
    std::vector<int> detachedKeys() const {
        std::vector<int> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&c_->detachedList); n != nullptr;
             n = n->next) {
            out.push_back(reinterpret_cast<const Keyed *>(n)->keyHash.value[0]);
        }
        return out;
    }
    PRESReaderQueueVirtualWriter *virtualWriterOf(const MIGRtpsGuid &g) const {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(c_->virtualWriterList, &g);
    }
    bool acked(const MIGRtpsGuid &g, int64_t number) const {
        PRESReaderQueueVirtualWriter *vw = virtualWriterOf(g);
        REDASequenceNumber n = sn(number);
        return vw != nullptr &&
               REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &n);
    }
    void acknowledge(const MIGRtpsGuid &g, int64_t number) {
        const REDASequenceNumber n = sn(number);
        int done = 0;
        EXPECT_EQ(PRESCstReaderCollator_acknowledgeVirtualSample(c_, &done, nullptr, &g, &n,
                                                                 nullptr, 0, nullptr),
                  1);
    }
    int invalidSamples() const {
        int n = 0;
        for (const Entry *e = c_->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
            n += e->validData ? 0 : 1;
        }
        return n;
    }
};

// An instance purged once it holds nothing keeps its keyed entry, detached,
// only with keepMinimumInstanceState, a virtual writer list, and a reason to
// keep it (instance access scope, destination order per instance, or
// exclusive ownership); a later sample registers it again.
TEST_F(CollatorDetached, AutoPurgedInstanceKeptDetached) {
    struct Row {
        const char *name;
        int32_t keepMinimum;
        int32_t virtualWriterMode;
        int32_t acknowledgmentKind;
        int32_t accessScope;
        int32_t orderScope;
        int32_t ownership;
        uint8_t status; // what empties the instance
        bool detached;
        bool keepWriters = false; // detached writer state kept
    };
    const Row rows[] = {
        {"no virtual writer list", 1, 0, 0, 0, 0, 0, kUnregister, false},
        {"keepMinimumInstanceState 0", 0, 1, 0, 0, 0, 0, kUnregister, false},
        {"instance access scope", 1, 1, 0, 0, 1, 0, kUnregister, true},
        {"destination order per instance", 1, 1, 0, 1, 0, 0, kUnregister, true},
        {"exclusive ownership", 1, 1, 0, 1, 1, 1, kUnregister, true},
        {"topic scope throughout", 1, 1, 0, 1, 1, 0, kUnregister, false},
        {"list for application acknowledgement", 1, 0, 1, 0, 0, 0, kUnregister, true},
        {"disposed", 1, 1, 0, 0, 1, 0, kDetachedDispose, true},
        {"disposed, writer state kept", 1, 1, 0, 0, 1, 0, kDetachedDispose, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.keepMinimumInstanceState = row.keepMinimum;
            p.virtualWriterMode = row.virtualWriterMode;
            p.reliability.acknowledgmentKind = row.acknowledgmentKind;
            p.presentation.accessScope = row.accessScope;
            p.destinationOrder.scope = row.orderScope;
            p.ownershipKind = row.ownership;
            p.reliability.instanceStateConsistencyKind = row.keepWriters ? 1 : 0;
            p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = MOXNtpTime{0, 0};
            p.readerDataLifecycle.autopurgeDisposedInstancesDelay = MOXNtpTime{0, 0};
        });
        Writer *w = writer({kWriter});
        int64_t next = 1;
        emptyInstance(w, 1, next, row.status);
        check("emptied");
        ASSERT_EQ(registered(1), nullptr);
        EXPECT_EQ(c_->registeredInstanceCount, 0);
        if (!row.detached) {
            EXPECT_EQ(find(1), nullptr);
            EXPECT_EQ(detachedCount(), 0);
            continue;
        }
        ASSERT_NE(find(1), nullptr);
        EXPECT_EQ(detachedKeys(), (std::vector<int>{1}));
        EXPECT_EQ(detachedCount(), 1);
        EXPECT_EQ(c_->base.cacheStatus->counters13To21[kDetachedSlot + 1], 1); // peak
        if (row.accessScope == 0 && row.acknowledgmentKind == 0) {
            // What makes it worth keeping: the numbers committed per instance.
            EXPECT_EQ(find(1)->virtualWriters.count, 1);
        }
        // The writer's record stays only when detached writer state is kept
        // (and the writer did not leave the instance).
        EXPECT_EQ(REDAInlineList_getSize(&find(1)->remoteWriters), row.keepWriters ? 1 : 0);

        // Registered again by a sample.
        EXPECT_EQ(send(w, sampleOf(1, 11, next++)).result, 1);
        const Registered *r = registered(1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->viewState, kNew);
        EXPECT_EQ(r->instanceState, kAlive);
        EXPECT_EQ(r->aliveWriterCount, 1);
        EXPECT_TRUE(detachedKeys().empty());
        EXPECT_EQ(detachedCount(), 0);
        EXPECT_EQ(queue(), (std::vector<int>{11}));
        check("registered again");
        // Its writer's unregister is counted against the one alive writer.
        EXPECT_EQ(send(w, lifecycle(1, next++, kUnregister)).result, 1);
        EXPECT_EQ(registered(1)->instanceState, kNoWriters);
        check("unregistered");
    }
}

// Kept detached, an instance of instance access scope still knows what was
// committed of it: a relay's copy of a sample already taken is a duplicate.
TEST_F(CollatorDetached, DetachedInstanceRemembersCommittedNumbers) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.keepMinimumInstanceState = 1;
        p.virtualWriterMode = 1;
        p.destinationOrder.scope = 1;
        p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = MOXNtpTime{0, 0};
    });
    Writer *w = writer({kWriter});
    Writer *relay = writer({kDetachedRelay});
    int64_t next = 1;
    emptyInstance(w, 1, next, kUnregister);
    ASSERT_EQ(detachedKeys(), (std::vector<int>{1}));
    EXPECT_EQ(send(relay, sampleOf(1, 10, 1, &kWriter, 1)).result, 1);
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(c_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 1);
    // Nothing was registered for good by the duplicate.
    EXPECT_EQ(registered(1), nullptr);
    EXPECT_EQ(detachedKeys(), (std::vector<int>{1}));
    // The writer's next number is new.
    EXPECT_EQ(send(relay, sampleOf(1, 30, 2, &kWriter, 3)).result, 1);
    EXPECT_EQ(queue(), (std::vector<int>{30}));
    check();
}

// At max_total_instances a new key takes the memory of the oldest detached
// keyed entry; with none left the new key is refused.
TEST_F(CollatorDetached, TotalInstancesReuseTheOldestDetachedEntry) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.keepMinimumInstanceState = 1;
        p.virtualWriterMode = 1;
        p.totalInstances = {2, 2, 1};
        p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = MOXNtpTime{0, 0};
    });
    Writer *w = writer({kWriter});
    int64_t next = 1;
    emptyInstance(w, 1, next, kUnregister);
    emptyInstance(w, 2, next, kUnregister);
    ASSERT_EQ(detachedKeys(), (std::vector<int>{1, 2}));
    EXPECT_EQ(detachedCount(), 2);
    struct Step {
        int key;
        bool accepted;
        std::vector<int> detached; // afterwards
    };
    const Step steps[] = {{3, true, {2}}, {4, true, {}}, {5, false, {}}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(send(w, sampleOf(s.key, 10 * s.key, next++)).result, 1);
        EXPECT_EQ(registered(s.key) != nullptr, s.accepted);
        EXPECT_EQ(detachedKeys(), s.detached);
        EXPECT_EQ(detachedCount(), static_cast<int64_t>(s.detached.size()));
        EXPECT_LE(c_->keyedList->nodeCount, 2);
        if (!s.accepted) {
            EXPECT_TRUE(log.contains("unexpected error")) << log.all("\n");
        }
        check("new key");
    }
    EXPECT_EQ(find(1), nullptr);
    EXPECT_EQ(find(2), nullptr);
}

// With detached writer state kept (a reliable reader recovering instance
// states) a detached instance keeps its writer's record: the writer's answer
// naming the instance, or an optimized answer re-applying the state the
// writer last gave it, registers it again with view NEW, one alive writer
// and a sample without data that tells the application.
TEST_F(CollatorDetached, InstanceStateAnswersRegisterDetachedInstances) {
    struct Row {
        const char *name;
        bool optimized;
        int32_t state; // afterwards
    };
    const Row rows[] = {{"named alive", false, kAlive},
                        {"optimized answer: the writer's last state", true, kDisposed}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([](PRESCstReaderCollatorProperty &p) {
            p.keepMinimumInstanceState = 1;
            p.virtualWriterMode = 1;
            p.reliability.instanceStateConsistencyKind = 1;
            p.readerDataLifecycle.autopurgeDisposedInstancesDelay = MOXNtpTime{0, 0};
        });
        ASSERT_EQ(PRESCstReaderCollator_keepDetachedWriterState(c_), 1);
        Writer *w = writer({kWriter});
        int64_t next = 1;
        // Key 2's record predates the writer's complete snapshot: an
        // optimized answer leaves it alone.
        EXPECT_EQ(send(w, sampleOf(2, 20, next++)).result, 1);
        EXPECT_EQ(send(w, lifecycle(2, next++, kDetachedDispose)).result, 1);
        {
            Answer complete(kWriter, true);
            EXPECT_EQ(PRESCstReaderCollator_processInstanceStateResponse(
                          c_, nullptr, nullptr, changes_, complete.get(), nullptr, nullptr),
                      1);
        }
        emptyInstance(w, 1, next, kDetachedDispose);
        ASSERT_EQ(detachedKeys(), (std::vector<int>{2, 1}));
        ASSERT_EQ(REDAInlineList_getSize(&find(1)->remoteWriters), 1);
        check("detached");

        Answer answer(kWriter, false);
        if (!row.optimized) {
            answer.alive({{1}});
        }
        int available = 0;
        uint32_t bits = 0;
        const MOXNtpTime now{30, 0};
        ASSERT_EQ(PRESCstReaderCollator_processInstanceStateResponse(
                      c_, &available, &bits, changes_, answer.get(), &now, nullptr),
                  1);
        EXPECT_EQ(available, 1);
        const Registered *r = registered(1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->viewState, kNew);
        EXPECT_EQ(r->instanceState, row.state);
        EXPECT_EQ(r->aliveWriterCount, 1);
        ASSERT_NE(r->invalidDataSample, nullptr);
        EXPECT_EQ(invalidSamples(), 1);
        EXPECT_EQ(detachedKeys(), (std::vector<int>{2}));
        EXPECT_EQ(detachedCount(), 1);
        check("answered");
        // The record counted once: the writer's unregister empties it.
        EXPECT_EQ(send(w, lifecycle(1, next++, kUnregister)).result, 1);
        if (row.state == kAlive) {
            EXPECT_EQ(registered(1)->instanceState, kNoWriters);
        }
        EXPECT_EQ(registered(1)->aliveWriterCount, 0);
        check("unregistered");
    }
}

// Replacement of a fully processed instance (kind 2): with application
// acknowledgement every sample read must also be acknowledged.
TEST_F(CollatorDetached, FullyProcessedNeedsAcknowledgement) {
    struct Row {
        const char *name;
        int32_t acknowledgmentKind;
        std::vector<int64_t> acknowledged; // before the new key
        bool replaced;
    };
    const Row rows[] = {
        {"no application acknowledgement", 0, {}, true},
        {"explicit, nothing acknowledged", 3, {}, false},
        {"explicit, all but one acknowledged", 3, {1}, false},
        {"explicit, all acknowledged", 3, {1, 2}, true},
        {"acknowledged by finish", 1, {}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.acknowledgmentKind = row.acknowledgmentKind;
            p.instances = {1, 1, 1};
            p.instanceReplacement[0] = 2;
            p.instanceReplacement[1] = 2;
            p.instanceReplacement[2] = 2;
        });
        Writer *w = writer({kWriter});
        EXPECT_EQ(send(w, sampleOf(1, 1, 1)).result, 1);
        EXPECT_EQ(send(w, sampleOf(1, 2, 2)).result, 1);
        EXPECT_EQ(values(readNow(false)), (std::vector<int>{1, 2}));
        for (int64_t n : row.acknowledged) {
            acknowledge(kWriter, n);
        }
        const CollatorReceived got = send(w, sampleOf(2, 3, 3));
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(registered(2) != nullptr, row.replaced);
        EXPECT_EQ(registered(1) == nullptr, row.replaced);
        const std::vector<int> expected =
            row.replaced ? std::vector<int>{3} : std::vector<int>{1, 2};
        EXPECT_EQ(queue(), expected);
        check("new key");
    }
}

// Samples given back without having been read are acknowledged for the
// application: one sample or a whole entry, a relayed sample on both virtual
// writers; read samples wait for the application.
TEST_F(CollatorDetached, SamplesGivenBackUnreadAreAcknowledged) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.acknowledgmentKind = 3; });
    Writer *w = writer({kWriter});
    Writer *relay = writer({kDetachedRelay});
    EXPECT_EQ(send(w, sampleOf(1, 1, 1)).result, 1);
    EXPECT_EQ(values(readNow(false, 1)), (std::vector<int>{1}));
    EXPECT_EQ(send(w, sampleOf(1, 2, 2)).result, 1);
    // The relay's own sample first, so that its virtual writer exists.
    EXPECT_EQ(send(relay, sampleOf(2, 5, 1)).result, 1);
    EXPECT_EQ(send(relay, sampleOf(1, 3, 2, &kWriter, 3)).result, 1);
    // A batch of key 3: one entry of three samples.
    Data batch = batchOf({bs(3, 4), bs(3, 5), bs(3, 6)}, 4);
    EXPECT_EQ(receive(w, batch, 4, 7, 3).result, 1);
    check("received");
    for (int key : {1, 3}) {
        const MIGRtpsKeyHash kh = keyHash(key);
        PRESInstanceHandle handle{};
        std::memcpy(handle.keyHash, kh.value, sizeof(handle.keyHash));
        handle.length = 16;
        handle.kind = 1;
        EXPECT_EQ(PRESCstReaderCollator_purgeInstance(c_, &handle, nullptr), 1);
    }
    EXPECT_FALSE(acked(kWriter, 1)); // read: the application acknowledges it
    for (int64_t n : {2, 3, 4, 5, 6}) {
        EXPECT_TRUE(acked(kWriter, n)) << n;
    }
    EXPECT_TRUE(acked(kDetachedRelay, 2));  // the relay's own number of the relayed sample
    EXPECT_FALSE(acked(kDetachedRelay, 1)); // its own sample is still in the queue
    check("purged");
}

} // namespace
} // namespace pavo::test
