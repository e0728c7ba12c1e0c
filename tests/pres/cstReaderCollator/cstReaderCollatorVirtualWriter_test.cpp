// The keyed reader queue's virtual writers: a virtual sample delivered by
// its writer and by a relay is committed once, numbers that never reach the
// application are acknowledged, and acknowledgement messages fall due by the
// threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "../readerQueue/virtualWriterListFixture.h"
#include "cstReaderCollatorReceiveFixture.h"
#include "mig/mig_rtpsMessage.h"
#include "support/mockClock.h"
#include "support/virtualWriterListChecker.h"

namespace pavo::test {
namespace {

const MIGRtpsGuid kWriter{1, 1, 1, 0x102};
const MIGRtpsGuid kRelay{1, 1, 1, 0x202};

class CollatorVirtualWriter : public ReceiveFixture {
  protected:
    void TearDown() override {
        if (c_ != nullptr && c_->virtualWriterList != nullptr) {
            checkVirtualWriterList(c_->virtualWriterList);
        }
        ReceiveFixture::TearDown();
    }
    // A sample of key 1 that relays (original, originalSn) when original is
    // given.
    static Data relayed(int32_t value, int64_t sn, const MIGRtpsGuid *original = nullptr,
                        int64_t originalSn = 0) {
        Data d = Data::sample(1, value, sn);
        if (original != nullptr) {
            d.inlineQos(Wire(true)
                            .param(0x0061, [&](Wire &v) { v.guid(*original).sn(originalSn); })
                            .sentinel());
        }
        return d;
    }
    // A batch sample of key 1 relaying (original, originalSn).
    static CollatorBatchSample relayedInBatch(int32_t value, const MIGRtpsGuid &original,
                                              int64_t originalSn) {
        CollatorBatchSample b = bs(1, value);
        b.qos = Wire(true)
                    .param(0x0061, [&](Wire &v) { v.guid(original).sn(originalSn); })
                    .sentinel()
                    .get();
        return b;
    }
    // A held entry whose samples carry their writer's numbers as virtual ones.
    Entry *holdNumbered(Writer *w, const HeldShape &shape) {
        Entry *e = hold(w, shape);
        if (e != nullptr) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = n->next) {
                auto *s = reinterpret_cast<Sample *>(n);
                s->virtualSequenceNumber = e->sequenceNumber;
            }
        }
        return e;
    }
    int64_t duplicates() const { return c_->base.cacheStatus->virtualDuplicateDroppedSampleCount; }
    // The availability mode with waits that never expire.
    static void waitForever(PRESCstReaderCollatorProperty &p) {
        p.virtualWriterMode = 2;
        p.presentation.accessScope = 1;
        p.availability.maxDataAvailabilityWaitingTime = MOX_NTP_TIME_INFINITE;
    }
    PRESReaderQueueVirtualWriter *virtualWriterOf(const MIGRtpsGuid &g) const {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(c_->virtualWriterList, &g);
    }
    // Key 1's entry for the virtual writer of g.
    const PRESCstReaderCollatorInstanceVirtualWriterEntry *instanceEntryOf(const MIGRtpsGuid &g) {
        int32_t fail = 0;
        Keyed *k = find(1);
        PRESReaderQueueVirtualWriter *vw = virtualWriterOf(g);
        return k != nullptr && vw != nullptr
                   ? PRESCstReaderCollator_assertInstanceVirtualWriterEntry(c_, &fail, k, vw)
                   : nullptr;
    }
    bool acked(const MIGRtpsGuid &g, int64_t number) const {
        PRESReaderQueueVirtualWriter *vw = virtualWriterOf(g);
        REDASequenceNumber n = sn(number);
        return vw != nullptr &&
               REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckIntervals, &n);
    }
};

// Through the availability path (the virtual writer queue) and the plain
// commit path, whichever delivery comes first, every virtual sample reaches
// the application once and the later delivery counts as a duplicate.
TEST_F(CollatorVirtualWriter, RelayedSampleCommittedOnce) {
    struct Row {
        const char *name;
        int32_t mode;
        int32_t scope;
        bool relayFirst;
    };
    // Instance scope keeps the committed numbers per instance.
    const Row rows[] = {
        {"availability, writer first", 2, 1, false},
        {"availability, relay first", 2, 1, true},
        {"redundant filter, writer first", 1, 1, false},
        {"redundant filter, relay first", 1, 1, true},
        {"redundant filter per instance, writer first", 1, 0, false},
        {"redundant filter per instance, relay first", 1, 0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.virtualWriterMode = row.mode;
            p.presentation.accessScope = row.scope;
        });
        Writer *w = writer({kWriter});
        Writer *relay = writer({kRelay});
        const auto fromWriter = [&] {
            for (int64_t n = 1; n <= 2; ++n) {
                Data d = relayed(static_cast<int32_t>(10 * n), n);
                EXPECT_EQ(receive(w, d).result, 1);
            }
        };
        const auto fromRelay = [&] {
            for (int64_t n = 1; n <= 3; ++n) {
                Data d = relayed(static_cast<int32_t>(10 * n), n, &kWriter, n);
                EXPECT_EQ(receive(relay, d).result, 1);
            }
        };
        if (row.relayFirst) {
            fromRelay();
            fromWriter();
        } else {
            fromWriter();
            fromRelay();
        }
        EXPECT_EQ(queue(), (std::vector<int>{10, 20, 30}));
        EXPECT_EQ(c_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 2);
        // The relay's own numbers are used up too, where its own samples
        // would be compared.
        PRESReaderQueueVirtualWriter *vw = virtualWriterOf(kWriter);
        PRESReaderQueueVirtualWriter *relayOwn = virtualWriterOf(kRelay);
        ASSERT_NE(vw, nullptr);
        ASSERT_NE(relayOwn, nullptr);
        if (row.scope != 0) {
            EXPECT_EQ(vw->lastCommittedVirtualSn.low, 3u);
            EXPECT_EQ(relayOwn->lastCommittedVirtualSn.low, 3u);
        } else {
            ASSERT_NE(find(1), nullptr);
            ASSERT_EQ(find(1)->virtualWriters.count, 2);
            for (const auto *g : {&kWriter, &kRelay}) {
                EXPECT_EQ(instanceEntryOf(*g)->lastVirtualSequenceNumber.low, 3u);
            }
        }
        EXPECT_EQ(w->virtualQueueSampleCount, 0);
        EXPECT_EQ(relay->virtualQueueSampleCount, 0);
        check(row.name);
        checkVirtualWriterList(c_->virtualWriterList);
    }
}

// Two writers of one instance, interleaved: each keeps its own numbers (the
// virtual reader's per writer, or the instance's per writer), so neither
// writer's samples pass for the other's duplicates, whichever is first.
TEST_F(CollatorVirtualWriter, TwoWritersOfOneInstanceKeepTheirOwnNumbers) {
    struct Row {
        const char *name;
        int32_t mode;
        int32_t scope;
    };
    const Row rows[] = {
        {"redundant filter per instance", 1, 0},
        {"redundant filter", 1, 1},
        {"availability", 2, 1},
    };
    const MIGRtpsGuid kOther{1, 1, 1, 0x302};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.virtualWriterMode = row.mode;
            p.presentation.accessScope = row.scope;
        });
        Writer *a = writer({kWriter});
        Writer *b = writer({kOther});
        // a 1..3, b 1..2, a 4, b 3: b's numbers stand below a's every time.
        const std::pair<Writer *, int64_t> writes[] = {{a, 1}, {a, 2}, {a, 3}, {b, 1},
                                                       {b, 2}, {a, 4}, {b, 3}};
        for (const auto &[w, n] : writes) {
            const int32_t value = static_cast<int32_t>((w == a ? 10 : 100) * n);
            Data d = relayed(value, n);
            EXPECT_EQ(receive(w, d).result, 1);
        }
        std::vector<int> got = queue();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<int>{10, 20, 30, 40, 100, 200, 300}));
        EXPECT_EQ(duplicates(), 0);
        if (row.scope == 0) {
            ASSERT_NE(find(1), nullptr);
            EXPECT_EQ(find(1)->virtualWriters.count, 2);
            EXPECT_EQ(instanceEntryOf(kWriter)->lastVirtualSequenceNumber.low, 4u);
            EXPECT_EQ(instanceEntryOf(kOther)->lastVirtualSequenceNumber.low, 3u);
        } else {
            EXPECT_EQ(PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(
                          c_->virtualReader, virtualWriterOf(kWriter))
                          .low,
                      4u);
            EXPECT_EQ(PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(
                          c_->virtualReader, virtualWriterOf(kOther))
                          .low,
                      3u);
        }
        check(row.name);
        checkVirtualWriterList(c_->virtualWriterList);
    }
}

// Virtual sequence numbers 1, 2, 5 committed with application
// acknowledgement: 3 and 4 are acknowledged at once, the samples the
// application sees wait for it.
TEST_F(CollatorVirtualWriter, GapsAcknowledgedAutomatically) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.acknowledgmentKind = 3; });
    Writer *w = writer({kWriter});
    for (int64_t n : {1, 2}) {
        Data d = relayed(static_cast<int32_t>(n), n);
        EXPECT_EQ(receive(w, d).result, 1);
    }
    Data d = relayed(5, 5);
    EXPECT_EQ(receive(w, d, 5).result, 1); // 3 and 4 are lost to the protocol
    EXPECT_EQ(queue(), (std::vector<int>{1, 2, 5}));
    for (int64_t n = 1; n <= 5; ++n) {
        EXPECT_EQ(acked(kWriter, n), n == 3 || n == 4) << n;
    }
    check();
}

// The threshold: 0 makes every acknowledgement due, 1 too, 2 every second;
// -1 never touches the acknowledged remote writer list nor the listener.
TEST_F(CollatorVirtualWriter, ThresholdCounting) {
    struct Row {
        int32_t threshold;
        int sends;
        int listed;
    };
    const Row rows[] = {{0, 2, 1}, {1, 2, 1}, {2, 1, 1}, {-1, 0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.threshold);
        MockClock clock;
        vwl::RecordingListener listener(clock);
        listener_ = listener.listener();
        listenerData_ = listener.data();
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.acknowledgmentKind = 2;
            p.virtualWriterSettings.appAckThreshold = row.threshold;
        });
        Writer *w = writer({kWriter});
        for (int64_t n : {1, 2}) {
            Data d = relayed(static_cast<int32_t>(n), n);
            EXPECT_EQ(receive(w, d).result, 1);
        }
        for (int64_t n : {1, 2, 2}) { // the same number twice counts once
            const REDASequenceNumber number = sn(n);
            int acked = -1;
            EXPECT_EQ(PRESCstReaderCollator_acknowledgeVirtualSample(c_, &acked, nullptr, &kWriter,
                                                                     &number, nullptr, 0, nullptr),
                      1);
        }
        EXPECT_EQ(listener.count(vwl::RecordingListener::SendAppAck), row.sends);
        EXPECT_EQ(REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(c_)),
                  row.listed);
        if (row.sends > 0) {
            EXPECT_EQ(listener.calls.back().remoteWriterQueue, w);
        }
        // The state the reliable reader sends marks the writer as waiting;
        // what was due is sent.
        EXPECT_EQ(virtualWriterOf(kWriter)->sendAppAck, row.sends > 0 ? 1 : 0);
        MIGRtpsAppAck state{};
        PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(w, &state);
        EXPECT_EQ(virtualWriterOf(kWriter)->waitingForAppAckConf, 1);
        EXPECT_EQ(virtualWriterOf(kWriter)->sendAppAck, 0);
        check();
        destroy();
        listener_ = nullptr;
        listenerData_ = nullptr;
    }
}

// The fifth virtual writer of an instance with a maximum of four is refused
// with kind 3; a known one is found again.
TEST_F(CollatorVirtualWriter, InstanceVirtualWriterLimit) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.virtualWritersPerInstance = {1, 4, 1};
        p.virtualWriterMode = 1;
    });
    registerKey(1, 1);
    Keyed *k = find(1);
    ASSERT_NE(k, nullptr);
    std::vector<PRESReaderQueueVirtualWriter *> writers;
    for (uint32_t i = 0; i < 5; ++i) {
        const MIGRtpsGuid g{2, 2, 2, 0x100 + i};
        int32_t fail = 0;
        writers.push_back(PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            c_->virtualWriterList, c_->virtualReader, &fail, &g, 0));
        ASSERT_NE(writers.back(), nullptr);
    }
    for (size_t i = 0; i < writers.size(); ++i) {
        int32_t kind = -1;
        const auto *entry =
            PRESCstReaderCollator_assertInstanceVirtualWriterEntry(c_, &kind, k, writers[i]);
        EXPECT_EQ(entry != nullptr, i < 4) << i;
        EXPECT_EQ(kind, i < 4 ? 0 : 3) << i;
    }
    int32_t kind = -1;
    EXPECT_NE(PRESCstReaderCollator_assertInstanceVirtualWriterEntry(c_, &kind, k, writers[0]),
              nullptr);
    check();
}

// Writer information: the writer's virtual writers get it as a physical
// writer (once), and one writer named that is not matched with this
// group-scope reader clears group-writers-known on every entry updated.
TEST_F(CollatorVirtualWriter, WriterInfoAndGroupWritersKnown) {
    const MIGRtpsGuid kVirtual{3, 3, 3, 0x302};
    const MIGRtpsGuid kUnmatched{4, 4, 4, 0x402};
    struct Row {
        const char *name;
        bool namesUnmatched;
        int32_t known;
    };
    const Row rows[] = {{"all matched", false, 1}, {"an unmatched writer", true, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([](PRESCstReaderCollatorProperty &p) {
            p.presentation.accessScope = 2;
            p.reliability.acknowledgmentKind = 3;
        });
        Writer *w = writer({kWriter});
        ASSERT_EQ(
            PRESReaderQueueVirtualWriterList_assertRemoteWriter(c_->virtualWriterList, &kWriter),
            1);
        REDAInlineList inlineList = REDA_INLINE_LIST_EMPTY;
        MIGRtpsWriterInfoList list{};
        MIGRtpsWriterInfoList_initFromInlineList(&list, &inlineList);
        std::deque<MIGRtpsWriterInfo> infos(row.namesUnmatched ? 2 : 1);
        std::deque<MIGRtpsVirtualWriterInfo> vws;
        infos[0].writerGuid = kWriter;
        for (const MIGRtpsGuid &g : {kWriter, kVirtual}) {
            vws.emplace_back();
            vws.back().virtualWriterGuid = g;
            vws.back().lastAvailableVirtualSn = sn(4);
            vws.back().lastReceivedVirtualSn = sn(4);
            REDAInlineList_addNodeToBackEA(&infos[0].virtualWriters, &vws.back().node);
        }
        if (row.namesUnmatched) {
            infos[1].writerGuid = kUnmatched;
        }
        for (MIGRtpsWriterInfo &info : infos) {
            ASSERT_EQ(MIGRtpsWriterInfoList_addWriterInfo(&list, &info), 1);
        }
        for (int round = 0; round < 2; ++round) {
            int added = -1;
            int32_t lost = -1;
            int32_t rejected = -1;
            PRESCstReaderCollator_newWriterInfo(c_, &lost, nullptr, &rejected, nullptr, nullptr,
                                                &added, w, &list, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
            EXPECT_EQ(added, round == 0 ? 1 : 0);
            EXPECT_EQ(lost, 0);
            int entries = 0;
            for (PRESReaderQueuePhysicalWriter *pw =
                     PRESCstReaderCollator_getFirstVirtualPhysicalWriter(c_, w);
                 pw != nullptr;
                 pw = PRESCstReaderCollator_getNextVirtualPhysicalWriter(c_, w, pw)) {
                ++entries;
                EXPECT_EQ(pw->synchronized, row.known);
                EXPECT_EQ(pw->infoUpdated, 0);
                EXPECT_EQ(pw->remoteWriterQueue, w);
            }
            EXPECT_EQ(entries, 2);
        }
        // A new physical writer asks for an acknowledgement message at once.
        EXPECT_EQ(REDAInlineList_getSize(PRESCstReaderCollator_getAckedRemoteWriterList(c_)), 1);
        check(row.name);
        checkVirtualWriterList(c_->virtualWriterList);
    }
}

// Kind 1 acknowledges what finish gives back; kinds 2 and 3 record what was
// read and acknowledge all of it on request. Nothing unread is acknowledged.
TEST_F(CollatorVirtualWriter, AcknowledgeOnFinishAndAll) {
    for (int32_t kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        buildReceiving(
            [&](PRESCstReaderCollatorProperty &p) { p.reliability.acknowledgmentKind = kind; });
        Writer *w = writer({kWriter});
        for (int64_t n = 1; n <= 3; ++n) {
            Data d = relayed(static_cast<int32_t>(n), n);
            EXPECT_EQ(receive(w, d).result, 1);
        }
        EXPECT_EQ(values(readNow(false, 2)), (std::vector<int>{1, 2}));
        if (kind > 1) {
            EXPECT_FALSE(acked(kWriter, 1));
            ASSERT_EQ(PRESCstReaderCollator_acknowledgeAllReadSamples(c_, nullptr, nullptr), 1);
        }
        EXPECT_TRUE(acked(kWriter, 1));
        EXPECT_TRUE(acked(kWriter, 2));
        EXPECT_FALSE(acked(kWriter, 3));
        check();
        destroy();
    }
}

// A visible sample pushed out unread by keep-last is acknowledged at once:
// the application will never see it.
TEST_F(CollatorVirtualWriter, UnreadSampleReplacedIsAcknowledged) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.reliability.acknowledgmentKind = 3;
        p.history = {0, 1};
    });
    Writer *w = writer({kWriter});
    for (int64_t n = 1; n <= 2; ++n) {
        Data d = relayed(static_cast<int32_t>(n), n);
        EXPECT_EQ(receive(w, d).result, 1);
    }
    EXPECT_EQ(queue(), (std::vector<int>{2}));
    EXPECT_TRUE(acked(kWriter, 1));
    EXPECT_FALSE(acked(kWriter, 2));
    check();
}

// The writer's confirmation of the current epoch ends the wait; an older
// epoch changes nothing and succeeds.
TEST_F(CollatorVirtualWriter, ConfirmationEndsTheWait) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.acknowledgmentKind = 3; });
    Writer *w = writer({kWriter});
    Data d = relayed(1, 1);
    EXPECT_EQ(receive(w, d).result, 1);
    const REDASequenceNumber one = sn(1);
    int acked = 0;
    ASSERT_EQ(PRESCstReaderCollator_acknowledgeVirtualSample(c_, &acked, nullptr, &kWriter, &one,
                                                             nullptr, 0, nullptr),
              1);
    EXPECT_EQ(acked, 1);
    MIGRtpsAppAck state{};
    PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(w, &state);
    PRESReaderQueueVirtualWriter *vw = virtualWriterOf(kWriter);
    ASSERT_EQ(vw->waitingForAppAckConf, 1);
    const auto confirm = [&](uint32_t epoch) {
        MIGRtpsAppAckPerVirtualWriter entry{};
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &kWriter, nullptr, nullptr, epoch);
        REDAInlineList entries = REDA_INLINE_LIST_EMPTY;
        REDAInlineList_addNodeToBackEA(&entries, &entry.node);
        MIGRtpsAppAck message{};
        MIGRtpsAppAck_setFromList(&message, &entries);
        return PRESCstReaderCollator_confirmAcknowledgement(c_, &kWriter, &message);
    };
    const uint32_t epoch = static_cast<uint32_t>(vw->appAckEpoch);
    EXPECT_EQ(confirm(epoch - 1), 1);
    EXPECT_EQ(vw->waitingForAppAckConf, 1);
    EXPECT_EQ(confirm(epoch), 1);
    EXPECT_EQ(vw->waitingForAppAckConf, 0);
    EXPECT_EQ(REDAInlineList_getSize(&c_->ackChangedList), 0);
    check();
}

// A full keep-last queue makes room before it stores; a sample its virtual
// writer already delivered is dropped before that, so a second delivery
// never pushes anything out. Inside a batch only the delivered sample goes.
TEST_F(CollatorVirtualWriter, RedundantSamplesDroppedBeforeRoomIsMade) {
    struct Row {
        const char *name;
        int32_t mode;
        int32_t scope;
        int32_t reliability;
    };
    const Row rows[] = {
        {"redundant filter, per virtual writer", 1, 1, 1},
        {"redundant filter, per instance", 1, 0, 1},
        {"availability", 2, 1, 1},
        {"reliable, per virtual writer", 1, 1, 2},
        {"reliable availability", 2, 1, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = row.reliability;
            p.history = {0, 3};
            p.samples = {3, 3, 1};
            p.virtualWriterMode = row.mode;
            p.presentation.accessScope = row.scope;
        });
        Writer *w = writer({kWriter});
        Writer *relay = writer({kRelay});
        for (int64_t n = 1; n <= 3; ++n) {
            Data d = relayed(static_cast<int32_t>(10 * n), n);
            ASSERT_EQ(receive(w, d).result, 1);
        }
        ASSERT_EQ(queue(), (std::vector<int>{10, 20, 30}));
        // The relay's copy of 3: nothing is made room for.
        Data again = relayed(30, 1, &kWriter, 3);
        CollatorReceived r = receive(relay, again);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(queue(), (std::vector<int>{10, 20, 30}));
        EXPECT_EQ(duplicates(), 1);
        check("single copy");
        // A batch of 3 (again) and 4: room for one sample only.
        Data batch = batchOf({relayedInBatch(30, kWriter, 3), relayedInBatch(40, kWriter, 4)}, 2);
        r = receive(relay, batch, 2, 4);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(queue(), (std::vector<int>{20, 30, 40}));
        EXPECT_EQ(duplicates(), 2);
        EXPECT_EQ(c_->sampleCount, 3);
        check("batch");
    }
}

// One virtual writer relayed by two writer queues, each with gaps, one of
// them losing a range: every virtual sample reaches the application once
// and in order, a later number waits for the relay that has not passed the
// one before it. With application acknowledgement the relays' own numbers
// are used up (the application never sees them) and the relayed ones wait.
TEST_F(CollatorVirtualWriter, RelaysWithGapsAndALostRange) {
    struct Step {
        int relay;         // 0 or 1
        int64_t sn;        // the relay's number; with virtualSn 0 the first relevant after a loss
        int64_t virtualSn; // 0: the relay's protocol gives up below sn
        int64_t before;    // the relay's first relevant number before the DATA
        std::vector<int> queue;
    };
    const std::vector<Step> steps = {
        {0, 1, 1, 1, {1}},
        {0, 2, 2, 2, {1, 2}},
        {0, 4, 4, 3, {1, 2}},       // 3 is missing: held by the relay's queue
        {1, 1, 3, 1, {1, 2, 3}},    // the other relay fills virtual 3
        {0, 4, 0, 0, {1, 2, 3, 4}}, // the first gives up its 3: its 4 follows
        {1, 2, 4, 2, {1, 2, 3, 4}}, // a second delivery of 4
        {1, 3, 6, 3, {1, 2, 3, 4}}, // 6 waits: the first relay has not passed 5
        {0, 5, 5, 5, {1, 2, 3, 4, 5, 6}},
    };
    for (int32_t kind : {0, 3}) {
        SCOPED_TRACE(kind);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            waitForever(p);
            p.reliability.acknowledgmentKind = kind;
        });
        const MIGRtpsGuid guids[2] = {kRelay, MIGRtpsGuid{1, 1, 1, 0x302}};
        Writer *relays[2] = {writer({guids[0]}), writer({guids[1]})};
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step &st = steps[i];
            SCOPED_TRACE(i);
            if (st.virtualSn == 0) {
                lostData(relays[st.relay], st.sn);
            } else {
                Data d = relayed(static_cast<int32_t>(st.virtualSn), st.sn, &kWriter, st.virtualSn);
                // A number above the first relevant one is held for it.
                const int64_t after = st.before == st.sn ? st.sn + 1 : st.before;
                EXPECT_EQ(receive(relays[st.relay], d, st.before, after).result, 1);
            }
            EXPECT_EQ(queue(), st.queue);
            check("step");
        }
        EXPECT_EQ(duplicates(), 1);
        EXPECT_EQ(virtualWriterOf(kWriter)->lastCommittedVirtualSn.low, 6u);
        EXPECT_EQ(relays[0]->virtualQueueSampleCount + relays[1]->virtualQueueSampleCount, 0);
        if (kind != 0) {
            for (int64_t n = 1; n <= 6; ++n) {
                EXPECT_FALSE(acked(kWriter, n)) << n;
            }
            for (int64_t n = 1; n <= 5; ++n) {
                EXPECT_TRUE(acked(guids[0], n)) << n;
                EXPECT_EQ(acked(guids[1], n), n <= 3) << n;
            }
        }
        destroy();
    }
}

// Returning a writer queue takes its deliveries out of the virtual writers;
// what waited only for it is offered again by the next retry.
TEST_F(CollatorVirtualWriter, ReturnedWriterQueueReleasesItsDeliveries) {
    struct Row {
        const char *name;
        int returned; // the relay whose queue goes
        std::vector<int> afterRetry;
        std::vector<int> afterMore; // the other relay then delivers virtual 5
    };
    const Row rows[] = {
        {"the one not past 4", 1, {1, 3, 5}, {1, 3, 5}},
        {"the one holding 5", 0, {1, 3}, {1, 3, 5}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving(waitForever);
        const MIGRtpsGuid guids[2] = {kRelay, MIGRtpsGuid{1, 1, 1, 0x302}};
        Writer *relays[2] = {writer({guids[0]}), writer({guids[1]})};
        const auto deliver = [&](int relay, int64_t number, int64_t virtualSn) {
            Data d = relayed(static_cast<int32_t>(virtualSn), number, &kWriter, virtualSn);
            EXPECT_EQ(receive(relays[relay], d).result, 1);
        };
        deliver(1, 1, 1);
        deliver(0, 1, 1); // a second delivery
        deliver(0, 2, 5); // waits: the other relay is not past 4
        deliver(1, 2, 3);
        ASSERT_EQ(queue(), (std::vector<int>{1, 3}));
        ASSERT_EQ(relays[0]->virtualQueueSampleCount, 1);
        const int32_t totalBefore = c_->totalSampleCount;
        Writer *gone = relays[row.returned];
        uint32_t states = 0;
        const MOXNtpTime at{10, 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(c_, gone, &states, changes_, &at, &at, 0,
                                                      nullptr);
        std::erase(writers_, gone);
        EXPECT_EQ(PRESReaderQueueVirtualWriter_findPhysicalWriter(virtualWriterOf(kWriter),
                                                                  &guids[row.returned]),
                  nullptr);
        if (row.returned == 0) {
            EXPECT_EQ(c_->totalSampleCount, totalBefore - 1); // its waiting 5 went back
        }
        check("returned");
        int32_t lost = 0;
        int32_t rejected = 0;
        PRESCstReaderCollator_retryCommittal(c_, &lost, nullptr, &rejected, nullptr, nullptr, &at,
                                             &at, nullptr, changes_, nullptr);
        EXPECT_EQ(queue(), row.afterRetry);
        EXPECT_EQ(REDAInlineList_getSize(&c_->virtualWriterRetryList), 0);
        check("retried");
        const int other = 1 - row.returned;
        deliver(other, 3, 5);
        EXPECT_EQ(queue(), row.afterMore);
        EXPECT_EQ(relays[other]->virtualQueueSampleCount, 0);
        check("more");
    }
}

// An incomplete coherent set behind an entry the walk must hold: dropped
// with the walk stopped in topic scope; in group scope it stays held, the
// group decides about it.
TEST_F(CollatorVirtualWriter, IncompleteSetsKeptInGroupScope) {
    struct Row {
        int32_t scope;
        int32_t lost;
        std::vector<int64_t> held;
    };
    const Row rows[] = {{1, 2, {2, 5}}, {2, 0, {2, 3, 4, 5}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.scope);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.presentation = {row.scope, 1, 0, 1};
            p.history = {1, 32};
            p.maxSamplesPerInstance = 1;
        });
        Writer *w = writer({kWriter});
        ASSERT_NE(holdNumbered(w, {.sn = 1, .key = 1, .values = {1}}), nullptr);
        EXPECT_EQ(commitData(w, 1).available, 1);
        EXPECT_EQ(queue(), (std::vector<int>{1}));
        // 2 does not fit its instance; the set begun at 2 lacks its first sample.
        ASSERT_NE(holdNumbered(w, {.sn = 2, .key = 1, .values = {2}}), nullptr);
        ASSERT_NE(holdNumbered(w, {.sn = 3, .key = 2, .values = {3}, .coherentSet = 2}), nullptr);
        ASSERT_NE(holdNumbered(w, {.sn = 4, .key = 2, .values = {4}, .coherentSet = 2}), nullptr);
        ASSERT_NE(holdNumbered(w, {.sn = 5, .key = 3, .values = {5}}),
                  nullptr); // the set has ended
        const CommitResult r = commitData(w);
        EXPECT_EQ(r.lost, row.lost);
        if (row.lost != 0) {
            EXPECT_EQ(r.lostReason, 4);
        }
        EXPECT_EQ(heldSns(w), row.held);
        EXPECT_EQ(queue(), (std::vector<int>{1}));
        check("walked");
        destroy();
    }
}

// The commit walk hands each entry in writer order to its virtual writer; a
// virtual sample the queue refuses stops its virtual writer, which waits in
// the retry list with the entry, and the retry commits it once there is room.
TEST_F(CollatorVirtualWriter, CommitWalkThroughVirtualWriters) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        waitForever(p);
        p.history = {1, 32};
        p.maxSamplesPerInstance = 1;
    });
    Writer *w = writer({kWriter});
    // Virtual writers with nothing waiting leave nothing to retry.
    ASSERT_NE(c_->virtualWriterList, nullptr);
    EXPECT_EQ(PRESCstReaderCollator_hasRetryWork(c_), 0);
    ASSERT_NE(holdNumbered(w, {.sn = 2, .key = 1, .values = {2}}), nullptr);
    ASSERT_NE(holdNumbered(w, {.sn = 1, .key = 1, .values = {1}}), nullptr);
    ASSERT_NE(holdNumbered(w, {.sn = 4, .key = 2, .values = {4}}), nullptr);
    CommitResult r = commitData(w, 1);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(queue(), (std::vector<int>{1}));
    EXPECT_EQ(heldSns(w), (std::vector<int64_t>{4})); // 3 is missing
    EXPECT_EQ(w->virtualQueueSampleCount, 1);         // 2: its instance is full
    PRESReaderQueueVirtualWriter *vw = virtualWriterOf(kWriter);
    ASSERT_NE(vw, nullptr);
    EXPECT_EQ(vw->retryNode.list, &c_->virtualWriterRetryList);
    EXPECT_EQ(PRESCstReaderCollator_hasRetryWork(c_), 1);
    EXPECT_EQ(vw->lastCommittedVirtualSn.low, 1u);
    PRESCstReaderCollator_removeCollatorEntry(c_, nullptr, nullptr, c_->topicOrderFirst, changes_,
                                              0, "take", nullptr);
    const MOXNtpTime at{10, 0};
    int32_t lost = 0;
    int32_t rejected = 0;
    EXPECT_EQ(PRESCstReaderCollator_retryCommittal(c_, &lost, nullptr, &rejected, nullptr, nullptr,
                                                   &at, &at, nullptr, changes_, nullptr),
              1);
    EXPECT_EQ(queue(), (std::vector<int>{2}));
    EXPECT_EQ(vw->retryNode.list, nullptr);
    EXPECT_EQ(PRESCstReaderCollator_hasRetryWork(c_), 0);
    EXPECT_EQ(w->virtualQueueSampleCount, 0);
    check("retried");
    // The protocol gives up 3: 4 follows through the virtual writer.
    r = lostData(w, 4);
    EXPECT_EQ(queue(), (std::vector<int>{2, 4}));
    EXPECT_EQ(vw->lastCommittedVirtualSn.low, 4u);
    check("lost");
}

// With application acknowledgement, numbers that will never reach the
// application are acknowledged at once, those that do wait for it: a range
// the protocol gave up at the end, an entry refused by ownership, and a
// batch of which one sample was delivered before (the relay's own numbers
// are used up with it).
TEST_F(CollatorVirtualWriter, NumbersNeverPresentedAreAcknowledged) {
    const auto appAck = [](PRESCstReaderCollatorProperty &p) {
        p.reliability.acknowledgmentKind = 3;
    };
    {
        SCOPED_TRACE("a range given up at the end");
        buildReceiving(appAck);
        Writer *w = writer({kWriter});
        for (int64_t n : {1, 2}) {
            Data d = relayed(static_cast<int32_t>(n), n);
            ASSERT_EQ(receive(w, d).result, 1);
        }
        lostData(w, 5);
        for (int64_t n = 1; n <= 5; ++n) {
            EXPECT_EQ(acked(kWriter, n), n == 3 || n == 4) << n;
        }
        check("given up");
    }
    {
        // A relay may still bring what the writer gave up: nothing is used
        // up or acknowledged, and its copy reaches the application.
        SCOPED_TRACE("a range given up that a relay carries");
        buildReceiving(appAck);
        Writer *w = writer({kWriter});
        Writer *relay = writer({kRelay});
        for (int64_t n : {1, 2}) {
            Data d = relayed(static_cast<int32_t>(n), n);
            ASSERT_EQ(receive(w, d).result, 1);
        }
        Data copy = relayed(1, 1, &kWriter, 1);
        ASSERT_EQ(receive(relay, copy).result, 1);
        lostData(w, 5);
        EXPECT_EQ(virtualWriterOf(kWriter)->lastCommittedVirtualSn.low, 2u);
        Data late = relayed(3, 2, &kWriter, 3);
        ASSERT_EQ(receive(relay, late).result, 1);
        EXPECT_EQ(queue(), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(duplicates(), 1);
        for (int64_t n = 1; n <= 4; ++n) {
            EXPECT_FALSE(acked(kWriter, n)) << n;
        }
        check("relay carries");
    }
    {
        SCOPED_TRACE("refused by ownership");
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            appAck(p);
            p.ownershipKind = 1;
        });
        Writer *strong = writer({.guid = kWriter, .strength = 10});
        Writer *weak = writer({.guid = kRelay, .strength = 1});
        Data first = relayed(1, 1);
        ASSERT_EQ(receive(strong, first).result, 1);
        Data refused = relayed(2, 1);
        ASSERT_EQ(receive(weak, refused).result, 1);
        EXPECT_EQ(queue(), (std::vector<int>{1}));
        EXPECT_FALSE(acked(kWriter, 1));
        EXPECT_TRUE(acked(kRelay, 1));
        check("refused");
    }
    {
        SCOPED_TRACE("a batch delivered in part before");
        buildReceiving(appAck);
        Writer *w = writer({kWriter});
        Writer *relay = writer({kRelay});
        for (int64_t n : {1, 2}) {
            Data d = relayed(static_cast<int32_t>(n), n);
            ASSERT_EQ(receive(w, d).result, 1);
        }
        Data batch = batchOf({relayedInBatch(2, kWriter, 2), relayedInBatch(3, kWriter, 3)}, 1);
        ASSERT_EQ(receive(relay, batch, 1, 3).result, 1);
        EXPECT_EQ(queue(), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(duplicates(), 1);
        for (int64_t n = 1; n <= 3; ++n) {
            EXPECT_FALSE(acked(kWriter, n)) << n;
        }
        EXPECT_TRUE(acked(kRelay, 1));
        EXPECT_TRUE(acked(kRelay, 2));
        check("batch");
    }
}

// Filtering a full queue's DATA needs the sample's virtual writer: at the
// list's limit the DATA is lost with reason 7 and nothing is made room for.
TEST_F(CollatorVirtualWriter, VirtualWriterLimitWhileFiltering) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 1;
        p.history = {0, 3};
        p.samples = {3, 3, 1};
        p.virtualWriterMode = 1;
        p.presentation.accessScope = 1;
        p.virtualWriterPools[0] = {2, 2, 1};
    });
    Writer *w = writer({kWriter});
    Writer *relay = writer({kRelay});
    for (int64_t n = 1; n <= 3; ++n) {
        Data d = relayed(static_cast<int32_t>(10 * n), n);
        ASSERT_EQ(receive(n < 3 ? w : relay, d).result, 1); // two virtual writers
    }
    const MIGRtpsGuid third{1, 1, 1, 0x402};
    Data d = relayed(40, 2, &third, 1);
    const CollatorReceived r = receive(relay, d);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.lost, 1);
    EXPECT_EQ(r.lostReason, 7);
    EXPECT_EQ(queue(), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(virtualWriterOf(third), nullptr);
    check("limit");
}

namespace pavo::test {
namespace {

// In availability mode the samples of an unordered writer, or of any writer
// to a best-effort reader, wait in their virtual writer like an ordered
// writer's: a relay's virtual 3 waits while the other relay has not passed
// 2, and a second delivery of 1 is a duplicate.
TEST_F(CollatorVirtualWriter, AvailabilityOrdersUnorderedAndBestEffortWriters) {
    struct Row {
        const char *name;
        int32_t reliability;
        int32_t unordered;
    };
    const Row rows[] = {
        {"unordered writer, reliable reader", 2, 1},
        {"best-effort reader", 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            waitForever(p);
            p.reliability.kind = row.reliability;
        });
        const MIGRtpsGuid guids[2] = {kRelay, MIGRtpsGuid{1, 1, 1, 0x302}};
        Writer *relays[2] = {writer({guids[0]}), writer({guids[1]})};
        for (Writer *w : relays) {
            w->unordered = row.unordered;
        }
        const auto deliver = [&](int relay, int64_t number, int64_t virtualSn) {
            Data d = relayed(static_cast<int32_t>(virtualSn), number, &kWriter, virtualSn);
            EXPECT_EQ(receive(relays[relay], d).result, 1);
        };
        deliver(1, 1, 1);
        deliver(0, 1, 1); // a second delivery
        EXPECT_EQ(queue(), (std::vector<int>{1}));
        EXPECT_EQ(duplicates(), 1);
        deliver(0, 2, 3);
        EXPECT_EQ(queue(), (std::vector<int>{1})) << "3 waits: the other relay is not past 2";
        EXPECT_EQ(relays[0]->virtualQueueSampleCount, 1);
        deliver(1, 2, 2);
        EXPECT_EQ(queue(), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(relays[0]->virtualQueueSampleCount + relays[1]->virtualQueueSampleCount, 0);
        EXPECT_EQ(virtualWriterOf(kWriter)->lastCommittedVirtualSn.low, 3u);
        check(row.name);
        destroy();
    }
}

// A returned writer that asked for it takes its virtual writer and the
// instances' records of it along; without the flag only the virtual writer
// stays, and a writer with the same GUID still finds its repeats. The
// samples of the first are still taken.
TEST_F(CollatorVirtualWriter, AReturnedWriterTakesItsVirtualGuidAlong) {
    for (const int32_t autopurge : {0, 1}) {
        SCOPED_TRACE(autopurge);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.virtualWriterMode = 1;
            p.presentation.accessScope = 0; // records per instance
        });
        Writer *w = writer({kWriter});
        w->autopurgeVirtualGuid = autopurge;
        Data first = relayed(10, 1);
        EXPECT_EQ(receive(w, first).result, 1);
        ASSERT_NE(virtualWriterOf(kWriter), nullptr);
        ASSERT_EQ(find(1)->virtualWriters.count, 1);
        uint32_t states = 0;
        const MOXNtpTime at{10, 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(c_, w, &states, changes_, &at, &at, 0,
                                                      nullptr);
        std::erase(writers_, w);
        EXPECT_EQ(virtualWriterOf(kWriter) == nullptr, autopurge != 0);
        EXPECT_EQ(find(1)->virtualWriters.count, 0);
        check("returned");

        Writer *again = writer({kWriter});
        Data repeated = relayed(20, 1);
        EXPECT_EQ(receive(again, repeated).result, 1);
        const std::vector<int> expected =
            autopurge != 0 ? std::vector<int>{10, 20} : std::vector<int>{10};
        EXPECT_EQ(queue(), expected);
        EXPECT_EQ(values(readNow(true)), expected);
        EXPECT_TRUE(queue().empty());
        check("taken");
        destroy();
    }
}

// Writers that come and go leave no record in the instances they wrote:
// only the writers still there are recorded. One that comes back with the
// GUID of a departed one has its repeats dropped in every instance and its
// new samples taken.
TEST_F(CollatorVirtualWriter, ADepartedWriterLeavesNoRecordInItsInstances) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.virtualWriterMode = 1;
        p.presentation.accessScope = 0; // records per instance
    });
    const auto take = [&](Writer *w, int32_t key, int32_t v, int64_t number) {
        Data d = Data::sample(key, v, number);
        return receive(w, d).result;
    };
    const MIGRtpsGuid stays{1, 1, 2, 0x102};
    Writer *other = writer({stays});
    EXPECT_EQ(take(other, 1, 100, 1), 1);
    const MOXNtpTime at{10, 0};
    int64_t value = 0;
    for (const uint32_t round : {1u, 2u, 3u}) {
        const MIGRtpsGuid g{1, 1, 1 + 16 * round, 0x102};
        Writer *w = writer({g});
        for (int32_t key = 1; key <= 3; ++key) {
            EXPECT_EQ(take(w, key, static_cast<int32_t>(++value), key), 1);
        }
        ASSERT_EQ(find(1)->virtualWriters.count, 2);
        uint32_t states = 0;
        PRESCstReaderCollator_returnRemoteWriterQueue(c_, w, &states, changes_, &at, &at, 0,
                                                      nullptr);
        std::erase(writers_, w);
        ASSERT_NE(virtualWriterOf(g), nullptr);
        EXPECT_EQ(find(1)->virtualWriters.count, 1);
        EXPECT_EQ(find(2)->virtualWriters.count, 0);
        EXPECT_EQ(find(3)->virtualWriters.count, 0);
        check("returned");
    }
    // The last one comes back: numbers 1..3 were seen, 4 was not.
    Writer *back = writer({{1, 1, 1 + 16 * 3, 0x102}});
    const int64_t before = duplicates();
    EXPECT_EQ(take(back, 2, 1000, 2), 1);
    EXPECT_EQ(take(back, 3, 1001, 3), 1);
    EXPECT_EQ(take(back, 2, 1002, 4), 1);
    EXPECT_EQ(duplicates() - before, 2);
    const std::vector<int> taken = values(readNow(true));
    EXPECT_EQ(taken.size(), 11u);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 1002), 1);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 1000), 0);
    check("taken");
    destroy();
}

// A relay that delivers only samples the writer delivered first still
// becomes one of the instance's writers: its duplicates are dropped after the
// instance has recorded it.
TEST_F(CollatorVirtualWriter, ARelayOfDuplicatesIsStillAWriterOfTheInstance) {
    for (const int32_t scope : {0, 1}) {
        SCOPED_TRACE(scope);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.virtualWriterMode = 1;
            p.presentation.accessScope = scope;
        });
        Writer *w = writer({kWriter});
        Writer *relay = writer({kRelay});
        Data first = relayed(10, 1);
        Data second = relayed(10, 1, &kWriter, 1);
        EXPECT_EQ(receive(w, first).result, 1);
        EXPECT_EQ(receive(relay, second).result, 1);
        EXPECT_EQ(queue(), (std::vector<int>{10}));
        EXPECT_EQ(duplicates(), 1);
        ASSERT_NE(find(1), nullptr);
        EXPECT_EQ(REDAInlineList_getSize(&find(1)->remoteWriters), 2);
        check("relay of duplicates");
        destroy();
    }
}

// A relayed sample that waits in its virtual sample still counts in the
// queue's sample count, and so does it in the checker's, until the writer
// it waits for delivers. The writer information (a fuzzing find) names two
// virtual writers of the writer: 0x10 and the writer's own, whose numbers
// say more is available than arrived.
TEST_F(CollatorVirtualWriter, ASampleWaitingInAVirtualSampleIsCounted) {
    const unsigned char info[] = {
        0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02, 0x02, 0x03, 0x03, 0x03,
        0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02, 0x02,
        0x03, 0x03, 0x03, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
        0xff, 0x00, 0x1f, 0x87, 0x87, 0x87, 0x87, 0x87, 0x00, 0x00,
    };
    static_assert(sizeof(info) == 100);
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.virtualWriterMode = 2;
        p.presentation.accessScope = 2;
    });
    // The GUIDs the bytes name.
    const MIGRtpsGuid named{0x01010101u, 0x02020202u, 0x03030303u, 0x102};
    Writer *w = writer({named});
    Writer *relay = writer({{0x01010101u, 0x02020202u, 0x03030303u, 0x202}});
    MIGRtpsWriterInfoList list{};
    ASSERT_EQ(MIGRtpsWriterInfoList_initFromBuffer(
                  &list, reinterpret_cast<const char *>(info), static_cast<int32_t>(sizeof(info)),
                  MIG_RTPS_HEARTBEAT_VIRTUAL_FLAG_VIRTUAL_GUIDS, &w->writerGuid),
              1);
    const MOXNtpTime now{10, 0};
    PRESCstReaderCollator_newWriterInfo(c_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, w,
                                        &list, &now, &now, &rcs_, changes_, nullptr);
    Data fourth = relayed(4, 4, &named, 4);
    EXPECT_EQ(receive(relay, fourth).result, 1);
    EXPECT_TRUE(queue().empty());
    ASSERT_EQ(relay->virtualQueueSampleCount, 1);
    EXPECT_EQ(c_->sampleCount, 1);
    check("waiting");
    Loan *none = keep(readOrTake(true));
    EXPECT_EQ(none->count, 0);
    finish(none);
    check("waiting after a take");
    for (int64_t n = 3; n <= 4; ++n) {
        Data own = relayed(static_cast<int32_t>(n), n);
        EXPECT_EQ(receive(w, own).result, 1);
    }
    EXPECT_EQ(queue(), (std::vector<int>{3, 4}));
    EXPECT_EQ(relay->virtualQueueSampleCount, 0);
    check("committed");
}

} // namespace
} // namespace pavo::test

// With application acknowledgement, a duplicate uses up the number of the
// writer that carried it at once: that writer waits for an acknowledgement
// of every sample it sent. The copy that reached the application still
// waits for the application, and its acknowledgement reaches every writer
// of the virtual writer.
class CollatorDuplicateAcknowledgement : public CollatorVirtualWriter {
  protected:
    // Whether w's acknowledgement state names the virtual writer of g.
    static bool names(Writer *w, const MIGRtpsGuid &g) {
        MIGRtpsAppAck state = w->appAck;
        for (MIGRtpsAppAckPerVirtualWriter *entry = MIGRtpsAppAck_getFirstVirtualWriter(&state);
             entry != nullptr; entry = MIGRtpsAppAck_getNextVirtualWriter(&state)) {
            if (compareGuid(entry->virtualWriterGuid, g) == 0) {
                return true;
            }
        }
        return false;
    }
    void acknowledge(const MIGRtpsGuid &g, int64_t number) {
        const REDASequenceNumber n = sn(number);
        ASSERT_EQ(PRESCstReaderCollator_acknowledgeVirtualSample(c_, nullptr, nullptr, &g, &n,
                                                                 nullptr, 0, nullptr),
                  1);
    }
    static int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
        return std::memcmp(&a, &b, sizeof(a));
    }
};

TEST_F(CollatorDuplicateAcknowledgement, ThroughARelay) {
    const auto appAck = [](PRESCstReaderCollatorProperty &p) {
        p.reliability.acknowledgmentKind = 3;
    };
    struct Row {
        const char *name;
        bool batch; // the duplicate arrives in a batch with a new sample
    };
    for (const Row row : {Row{"single", false}, Row{"batch", true}}) {
        SCOPED_TRACE(row.name);
        buildReceiving(appAck);
        Writer *w = writer({kWriter});
        Writer *relay = writer({kRelay});
        for (int64_t n : {1, 2}) {
            Data d = relayed(static_cast<int32_t>(n), n);
            ASSERT_EQ(receive(w, d).result, 1);
        }
        // The relay's numbers 1 and 2 carry the writer's samples again
        // (in a batch: 2 and a new 3), its number 3 one of its own.
        if (row.batch) {
            Data batch = batchOf({relayedInBatch(2, kWriter, 2), relayedInBatch(3, kWriter, 3)}, 1);
            ASSERT_EQ(receive(relay, batch, 1, 3).result, 1);
        } else {
            Data one = relayed(1, 1, &kWriter, 1);
            Data two = relayed(2, 2, &kWriter, 2);
            ASSERT_EQ(receive(relay, one).result, 1);
            ASSERT_EQ(receive(relay, two).result, 1);
        }
        EXPECT_EQ(duplicates(), row.batch ? 1 : 2);
        // The relay's numbers that carried the writer's samples are used up
        // at once, not only when a sample of its own fills the gap.
        EXPECT_TRUE(acked(kRelay, 1));
        EXPECT_TRUE(acked(kRelay, 2));
        Data own = relayed(7, 3);
        ASSERT_EQ(receive(relay, own).result, 1);
        EXPECT_EQ(queue(),
                  row.batch ? (std::vector<int>{1, 2, 3, 7}) : (std::vector<int>{1, 2, 7}));
        // Its own sample waits for the application, and so do the writer's.
        EXPECT_FALSE(acked(kRelay, 3));
        for (int64_t n = 1; n <= 3; ++n) {
            EXPECT_FALSE(acked(kWriter, n)) << n;
        }
        acknowledge(kWriter, 1);
        acknowledge(kWriter, 2);
        EXPECT_TRUE(acked(kWriter, 2));
        EXPECT_TRUE(names(w, kWriter));
        EXPECT_TRUE(names(relay, kWriter)) << "the relay learns of its copies' fate";
        EXPECT_TRUE(names(relay, kRelay));
        check(row.name);
        destroy();
    }
}

// Two writers that share a virtual GUID send the same numbers: the second
// copy uses up nothing of its own, and the application's acknowledgement of
// the first reaches both writers.
TEST_F(CollatorDuplicateAcknowledgement, WritersSharingAVirtualGuid) {
    const MIGRtpsGuid shared{1, 1, 1, 0x302};
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.acknowledgmentKind = 3; });
    Writer *first = writer({.guid = kWriter, .virtualGuid = shared});
    Writer *second = writer({.guid = kRelay, .virtualGuid = shared});
    for (Writer *w : {first, second}) {
        for (int64_t n : {1, 2}) {
            Data d = relayed(static_cast<int32_t>(n), n);
            ASSERT_EQ(receive(w, d).result, 1);
        }
    }
    EXPECT_EQ(queue(), (std::vector<int>{1, 2}));
    EXPECT_EQ(duplicates(), 2);
    EXPECT_FALSE(acked(shared, 1));
    EXPECT_FALSE(acked(shared, 2));
    acknowledge(shared, 1);
    acknowledge(shared, 2);
    EXPECT_TRUE(acked(shared, 2));
    EXPECT_TRUE(names(first, shared));
    EXPECT_TRUE(names(second, shared));
    check();
}

} // namespace
} // namespace pavo::test
