// The keyed reader queue's virtual writers: a virtual sample delivered by
// its writer and by a relay is committed once, numbers that never reach the
// application are acknowledged, and acknowledgement messages fall due by the
// threshold.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "cstReaderCollatorReceiveFixture.h"
#include "support/mockClock.h"
#include "support/virtualWriterListChecker.h"
#include "virtualWriterListFixture.h"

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
    PRESReaderQueueVirtualWriter *virtualWriterOf(const MIGRtpsGuid &g) const {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(c_->virtualWriterList, &g);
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
        PRESReaderQueueVirtualWriter *vw = virtualWriterOf(kWriter);
        ASSERT_NE(vw, nullptr);
        if (row.scope != 0) {
            EXPECT_EQ(vw->lastCommittedVirtualSn.low, 3u);
        } else {
            ASSERT_NE(find(1), nullptr);
            // The writer's, and the relay's own for the samples it relayed.
            ASSERT_EQ(find(1)->virtualWriters.count, 2);
        }
        EXPECT_EQ(w->virtualQueueSampleCount, 0);
        EXPECT_EQ(relay->virtualQueueSampleCount, 0);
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
        // The state the reliable reader sends marks the writer as waiting.
        MIGRtpsAppAck state{};
        PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(w, &state);
        EXPECT_EQ(virtualWriterOf(kWriter)->waitingForAppAckConf, 1);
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

} // namespace
} // namespace pavo::test
