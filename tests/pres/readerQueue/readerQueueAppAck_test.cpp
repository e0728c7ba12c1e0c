// Reader-side application acknowledgement in the virtual writer list: read
// and acknowledged numbers, epochs, the pending list while a confirmation is
// outstanding, and the writers' confirmations.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <vector>

#include "pres/pres_log.h"
#include "support/logCapture.h"
#include "virtualWriterListFixture.h"

namespace {

using namespace pavo::test::vwl;
using pavo::test::LogCapture;

using Intervals = std::vector<std::pair<int64_t, int64_t>>;

Intervals intervalsOf(REDASequenceNumberIntervalList *list) {
    Intervals out;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        out.emplace_back(value(i->firstSn), value(i->lastSn));
    }
    return out;
}

// A remote writer queue's APP_ACK message in list form.
struct AppAckMessage {
    AppAckMessage() {
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck_setFromList(&message, &entries);
        message.isAppAck = 1;
    }
    REDAInlineList entries;
    MIGRtpsAppAck message{};
};

// An APP_ACK_CONF naming (virtual writer, epoch) pairs.
struct Confirmation {
    explicit Confirmation(std::initializer_list<std::pair<MIGRtpsGuid, uint32_t>> items) {
        REDAInlineList_initialize(&entries);
        for (const auto &[g, epoch] : items) {
            storage.emplace_back();
            MIGRtpsAppAckPerVirtualWriter_initialize(&storage.back(), &g, nullptr, nullptr, epoch);
            REDAInlineList_addNodeToBackEA(&entries, &storage.back().node);
        }
        MIGRtpsAppAck_setFromList(&message, &entries);
    }
    std::deque<MIGRtpsAppAckPerVirtualWriter> storage;
    REDAInlineList entries;
    MIGRtpsAppAck message{};
};

class AppAckTest : public ::testing::Test {
  protected:
    void make(int32_t kind = 3, int32_t responseLength = 0) {
        ListSettings s;
        s.acknowledgmentKind = kind;
        s.maxAppAckResponseLength = responseLength;
        holder_ = std::make_unique<ListHolder>(s);
        ASSERT_TRUE(holder_->ok());
        vw_ = holder_->writer(0x10);
        ASSERT_NE(vw_, nullptr);
        REDAInlineList_initialize(&changed_);
    }
    PRESReaderQueueVirtualWriterList *list() const { return holder_->list(); }
    PRESReaderQueueVirtualReader *reader() const { return holder_->reader(); }

    PRESReaderQueuePhysicalWriter *physical(PRESReaderQueueVirtualWriter *vw, uint32_t writer) {
        setups_[writer].appAck = &messages_[writer].message;
        return assertPhysical(vw, writer, &setups_[writer]);
    }
    int ack(int64_t number, int32_t *changed = nullptr, PRESReaderQueueVirtualWriter *vw = nullptr,
            const REDABuffer *response = nullptr, const MOXNtpTime *expiration = nullptr) {
        const REDASequenceNumber n = sn(number);
        return PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
            vw != nullptr ? vw : vw_, reader(), changed, &n, response, expiration, 1);
    }
    int ackRange(int64_t first, int64_t last, int32_t *changed = nullptr) {
        const REDASequenceNumber f = sn(first), l = sn(last);
        return PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(vw_, changed, reader(), &f,
                                                                      &l, nullptr, nullptr);
    }
    int read(int64_t number, PRESReaderQueueVirtualWriter *vw = nullptr) {
        const REDASequenceNumber n = sn(number);
        return PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(
            list(), vw != nullptr ? vw : vw_, &n);
    }
    int confirm(uint32_t writer, Confirmation &c, const MOXNtpTime &now = {0, 0}) {
        const MIGRtpsGuid g = guid(writer, 0x0B0B0B0Bu);
        return PRESReaderQueueVirtualWriterList_confirmAcknowledgement(list(), &changed_, reader(),
                                                                       &g, &c.message, &now);
    }
    std::vector<PRESReaderQueueVirtualWriter *> changedWriters() const {
        std::vector<PRESReaderQueueVirtualWriter *> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&changed_); n != nullptr;
             n = n->next) {
            out.push_back(reinterpret_cast<PRESReaderQueueVirtualWriter *>(
                reinterpret_cast<char *>(n) -
                offsetof(PRESReaderQueueVirtualWriter, ackChangedNode)));
        }
        return out;
    }

    std::unique_ptr<ListHolder> holder_;
    PRESReaderQueueVirtualWriter *vw_ = nullptr;
    REDAInlineList changed_{};
    PhysicalWriterSetup setups_[4];
    AppAckMessage messages_[4];
};

TEST_F(AppAckTest, SameNumberTwiceCyclesTheEpochOnce) {
    make();
    PRESReaderQueuePhysicalWriter *pw = physical(vw_, 1);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&messages_[1].entries), 0); // nothing to report yet
    int32_t changed = -1;
    ASSERT_EQ(ack(3, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(vw_->appAckEpoch, 1);
    EXPECT_EQ(pw->appAck.epoch, 1u);
    EXPECT_EQ(REDAInlineList_getSize(&messages_[1].entries), 1);
    EXPECT_EQ(REDAInlineList_getSize(&vw_->appAckPhysicalWriters), 1);
    ASSERT_EQ(ack(3, &changed), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(vw_->appAckEpoch, 1);
    // The unknown number is accepted and ignored.
    ASSERT_EQ(ack(-1, &changed), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{3, 3}}));
}

TEST_F(AppAckTest, OrderedKindAcknowledgesEverythingUpToTheNumber) {
    make(2);
    ASSERT_EQ(ack(3), 1);
    ASSERT_EQ(ack(2), 1);
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{1, 3}}));
    EXPECT_EQ(vw_->appAckEpoch, 1);
}

TEST_F(AppAckTest, WhileUnconfirmedAcknowledgementsWaitUntilTheLastWriterConfirms) {
    make();
    PRESReaderQueuePhysicalWriter *a = physical(vw_, 1);
    PRESReaderQueuePhysicalWriter *b = physical(vw_, 2);
    ASSERT_EQ(ack(1), 1);
    // Both writers' messages carry epoch 1; sending marks the wait.
    PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(list(), &messages_[1].message);
    EXPECT_EQ(vw_->waitingForAppAckConf, 1);
    int32_t changed = -1;
    ASSERT_EQ(ack(2, &changed), 1);
    ASSERT_EQ(ackRange(4, 5, &changed), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{1, 1}}));
    EXPECT_EQ(intervalsOf(&vw_->pendingAppAckIntervals), (Intervals{{2, 2}, {4, 5}}));
    EXPECT_EQ(vw_->appAckEpoch, 1);

    Confirmation epoch1{{vw_->virtualGuid, 1}};
    ASSERT_EQ(confirm(1, epoch1), 1);
    EXPECT_EQ(a->appAck.node.list, nullptr);
    EXPECT_EQ(vw_->waitingForAppAckConf, 1);
    EXPECT_TRUE(changedWriters().empty());
    ASSERT_EQ(confirm(2, epoch1), 1);
    EXPECT_EQ(vw_->waitingForAppAckConf, 0);
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{1, 2}, {4, 5}}));
    EXPECT_EQ(intervalsOf(&vw_->pendingAppAckIntervals), Intervals{});
    EXPECT_EQ(vw_->appAckEpoch, 2);
    EXPECT_EQ(vw_->lastAckedSampleCount, 3u);
    EXPECT_EQ(changedWriters(), std::vector<PRESReaderQueueVirtualWriter *>{vw_});
    // The merge made a new state for both writers to report.
    EXPECT_EQ(b->appAck.epoch, 2u);
    EXPECT_EQ(REDAInlineList_getSize(&messages_[1].entries), 1);
    EXPECT_EQ(REDAInlineList_getSize(&messages_[2].entries), 1);
}

TEST_F(AppAckTest, OlderEpochChangesNothingAndSucceeds) {
    make();
    PRESReaderQueuePhysicalWriter *a = physical(vw_, 1);
    ASSERT_EQ(ack(1), 1);
    ASSERT_EQ(ack(2), 1);
    Confirmation old{{vw_->virtualGuid, 1}};
    ASSERT_EQ(confirm(1, old), 1);
    EXPECT_NE(a->appAck.node.list, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&vw_->appAckPhysicalWriters), 1);
    EXPECT_TRUE(changedWriters().empty());
}

TEST_F(AppAckTest, BadConfirmationsStopAtTheEntryAndCreateNothing) {
    make();
    PRESReaderQueueVirtualWriter *plain = holder_->writer(0x11);
    ASSERT_NE(plain, nullptr);
    physical(vw_, 1);
    PhysicalWriterSetup withoutMessage;
    ASSERT_NE(assertPhysical(plain, 1, &withoutMessage), nullptr);
    ASSERT_EQ(ack(1), 1);
    struct Case {
        const char *name;
        MIGRtpsGuid virtualGuid;
        uint32_t writer;
        uint32_t epoch;
        const char *message;
    };
    const Case cases[] = {
        {"unknownVirtualWriter", guid(0x99), 1, 1, "!get unknown virtual writer"},
        {"unknownPhysicalWriter", guid(0x10), 3, 1, "!get unknown physical remote writer"},
        {"noEntry", guid(0x11), 1, 0, "!unexpected acknowledgment from non reliable writer"},
        {"futureEpoch", guid(0x10), 1, 2, "!incorrect epoch received"},
    };
    for (const Case &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        Confirmation bad{{c.virtualGuid, c.epoch}};
        EXPECT_EQ(confirm(c.writer, bad), 0) << c.name;
        EXPECT_EQ(log.count(c.message), 1) << c.name << log.all();
    }
    EXPECT_EQ(PRESReaderQueueVirtualWriterList_getVirtualWriterCount(list()), 2);
    EXPECT_EQ(vw_->physicalWriters.count, 1);
    EXPECT_EQ(REDAInlineList_getSize(&vw_->appAckPhysicalWriters), 1);
}

TEST_F(AppAckTest, RangeWithFirstAboveLastIsRefusedBeforeAnyChange) {
    make();
    physical(vw_, 1);
    LogCapture log(PRESLog_setBitmaps);
    int32_t changed = -1;
    EXPECT_EQ(ackRange(5, 4, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(log.count("!startSn > endSn"), 1) << log.all();
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), Intervals{});
    EXPECT_EQ(vw_->appAckEpoch, 0);
    ASSERT_EQ(ackRange(4, 6, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(vw_->lastAckedSampleCount, 3u);
    ASSERT_EQ(ackRange(5, 6, &changed), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(vw_->appAckEpoch, 1);
}

TEST_F(AppAckTest, AcknowledgingAllReadSamplesReportsEveryChangedWriter) {
    make();
    PRESReaderQueueVirtualWriter *other = holder_->writer(0x11);
    ASSERT_NE(other, nullptr);
    for (int64_t n : {1, 2, 3, 7}) {
        ASSERT_EQ(read(n), 1);
    }
    ASSERT_EQ(read(4, other), 1);
    ASSERT_EQ(read(4, other), 1);
    REDAInlineList *pending = PRESReaderQueueVirtualWriterList_getPendingAppAckList(list());
    EXPECT_EQ(REDAInlineList_getSize(pending), 2);
    // A number acknowledged on its own leaves the read list.
    const REDASequenceNumber seven = sn(7);
    ASSERT_EQ(ack(7), 1);
    ASSERT_EQ(PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(vw_, &seven, nullptr), 1);

    ASSERT_EQ(PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
                  list(), &changed_, reader(), nullptr, nullptr),
              1);
    EXPECT_EQ(changedWriters(), (std::vector<PRESReaderQueueVirtualWriter *>{vw_, other}));
    EXPECT_EQ(vw_->lastAckedSampleCount, 3u);
    EXPECT_EQ(other->lastAckedSampleCount, 1u);
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{1, 3}, {7, 7}}));
    EXPECT_EQ(intervalsOf(&vw_->readSampleIntervals), Intervals{});
    EXPECT_EQ(REDAInlineList_getSize(pending), 0);

    // Reading what is acknowledged already changes nothing.
    ASSERT_EQ(read(2), 1);
    ASSERT_EQ(PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
                  list(), &changed_, reader(), nullptr, nullptr),
              1);
    EXPECT_TRUE(changedWriters().empty());
    EXPECT_EQ(vw_->appAckEpoch, 2);
}

TEST_F(AppAckTest, AcknowledgingAllWhileUnconfirmedGoesToThePendingList) {
    make();
    physical(vw_, 1);
    ASSERT_EQ(ack(1), 1);
    PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(list(), &messages_[1].message);
    ASSERT_EQ(read(2), 1);
    ASSERT_EQ(PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
                  list(), &changed_, reader(), nullptr, nullptr),
              1);
    EXPECT_TRUE(changedWriters().empty());
    EXPECT_EQ(intervalsOf(&vw_->pendingAppAckIntervals), (Intervals{{2, 2}}));
    Confirmation epoch1{{vw_->virtualGuid, 1}};
    ASSERT_EQ(confirm(1, epoch1), 1);
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{1, 2}}));
}

TEST_F(AppAckTest, ExpiredResponseDataIsDroppedOnConfirmation) {
    make(3, 8);
    physical(vw_, 1);
    char text[] = "reply";
    const REDABuffer response{5, text};
    const MOXNtpTime expiration{10, 0};
    ASSERT_EQ(ack(1, nullptr, nullptr, &response, &expiration), 1);
    REDASequenceNumberInterval *i =
        REDASequenceNumberIntervalList_getFirstInterval(&vw_->appAckIntervals);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(i->userData, nullptr);
    // Longer than the configured maximum: refused.
    char longText[] = "much too long";
    const REDABuffer tooLong{13, longText};
    LogCapture log;
    EXPECT_EQ(ack(3, nullptr, nullptr, &tooLong, &expiration), 0);

    Confirmation epoch1{{vw_->virtualGuid, 1}};
    ASSERT_EQ(confirm(1, epoch1, MOXNtpTime{11, 0}), 1);
    i = REDASequenceNumberIntervalList_getFirstInterval(&vw_->appAckIntervals);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->userData, nullptr);
}

TEST_F(AppAckTest, WaitingMarksSkipUnknownVirtualWriters) {
    make();
    physical(vw_, 1);
    ASSERT_EQ(ack(1), 1);
    Confirmation sent{{guid(0x99), 1}, {vw_->virtualGuid, 1}};
    sent.message.isAppAck = 1;
    LogCapture log(PRESLog_setBitmaps);
    PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(list(), &sent.message);
    EXPECT_EQ(vw_->waitingForAppAckConf, 1);
    EXPECT_EQ(log.count("unknown virtual writer"), 1) << log.all();
}

TEST_F(AppAckTest, WithoutAcknowledgementKindThereIsNothingToRecord) {
    make(0);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(read(1), 0);
    EXPECT_EQ(ack(1), 0);
    EXPECT_EQ(log.count("!add read sequence number to interval list"), 1) << log.all();
}

// The interval list's own flag is not raised when a range only fills a gap
// between two numbers it already held; the acknowledgement still changed.
TEST_F(AppAckTest, FillingAGapBetweenAcknowledgedNumbersIsAChange) {
    make();
    PRESReaderQueuePhysicalWriter *a = physical(vw_, 1);
    ASSERT_EQ(ack(1), 1);
    ASSERT_EQ(ack(5), 1);
    EXPECT_EQ(vw_->appAckEpoch, 2);
    Confirmation epoch2{{vw_->virtualGuid, 2}};
    ASSERT_EQ(confirm(1, epoch2), 1);
    EXPECT_EQ(a->appAck.node.list, nullptr);

    int32_t changed = -1;
    ASSERT_EQ(ackRange(1, 5, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(vw_->appAckEpoch, 3);
    EXPECT_EQ(vw_->lastAckedSampleCount, 5u);
    EXPECT_NE(a->appAck.node.list, nullptr); // the writer hears of 2 to 4
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{1, 5}}));

    // The same through everything read.
    ASSERT_EQ(ack(7), 1);
    ASSERT_EQ(ack(9), 1);
    for (int64_t n = 7; n <= 9; ++n) {
        ASSERT_EQ(read(n), 1);
    }
    const int32_t before = vw_->appAckEpoch;
    ASSERT_EQ(PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
                  list(), &changed_, reader(), nullptr, nullptr),
              1);
    EXPECT_EQ(vw_->appAckEpoch, before + 1);
    EXPECT_EQ(changedWriters(), std::vector<PRESReaderQueueVirtualWriter *>{vw_});
    EXPECT_EQ(intervalsOf(&vw_->appAckIntervals), (Intervals{{1, 5}, {7, 9}}));
}

// Random acknowledgements, reads, sends and confirmations (current and older
// epochs) from three physical writers, checked against the bookkeeping kept
// apart: what is reported, what waits for a confirmation, the epoch, the wait
// flag and which writers' entries are attached.
TEST_F(AppAckTest, RandomAcknowledgementsAgreeWithTheBookkeepingModel) {
    using Numbers = std::set<int64_t>;
    const auto numbersOf = [](REDASequenceNumberIntervalList *l) {
        Numbers out;
        for (const auto &[first, last] : intervalsOf(l)) {
            for (int64_t n = first; n <= last; ++n) {
                out.insert(n);
            }
        }
        return out;
    };
    for (uint32_t run = 0; run < 40 && !HasFailure(); ++run) {
        // Explicit kind, then ordered: acknowledging n reports 1..n.
        const int32_t kind = run < 20 ? 3 : 2;
        const uint32_t seed = run % 20 + 1;
        SCOPED_TRACE("kind " + std::to_string(kind) + " seed " + std::to_string(seed));
        holder_.reset();
        make(kind);
        std::mt19937 random(seed);
        const auto pick = [&random](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(random);
        };
        PRESReaderQueuePhysicalWriter *writers[3];
        for (uint32_t w = 0; w < 3; ++w) {
            writers[w] = physical(vw_, w + 1);
            ASSERT_NE(writers[w], nullptr);
        }
        Numbers reported, pending, read;
        int32_t epoch = 0;
        int32_t waiting = 0;
        bool attached[3] = {false, false, false};
        bool present[3] = {true, true, true};
        uint32_t entryEpoch[3] = {0, 0, 0};
        const auto attachedCount = [&attached] {
            return (attached[0] ? 1 : 0) + (attached[1] ? 1 : 0) + (attached[2] ? 1 : 0);
        };
        const auto cycle = [&] {
            ++epoch;
            for (int w = 0; w < 3; ++w) {
                attached[w] = present[w];
                entryEpoch[w] = static_cast<uint32_t>(epoch);
            }
        };
        // Adds numbers where the acknowledgement goes now; true when the
        // reported state changed.
        const auto report = [&](const Numbers &numbers) {
            reported.insert(numbers.begin(), numbers.end());
            if (kind == 2 && !reported.empty()) {
                for (int64_t n = 1; n < *reported.rbegin(); ++n) {
                    reported.insert(n);
                }
            }
        };
        const auto acknowledge = [&](const Numbers &numbers) {
            Numbers &target = attachedCount() > 0 && waiting ? pending : reported;
            const size_t before = target.size();
            if (&target == &reported) {
                report(numbers);
            } else {
                target.insert(numbers.begin(), numbers.end());
            }
            return &target == &reported && target.size() != before;
        };
        for (int step = 0; step < 400 && !HasFailure(); ++step) {
            switch (pick(8)) {
            case 0: { // one number
                const int64_t n = 1 + pick(40);
                int32_t changed = -1;
                ASSERT_EQ(ack(n, &changed), 1);
                const bool expected = acknowledge({n});
                ASSERT_EQ(changed, expected ? 1 : 0);
                if (expected) {
                    cycle();
                }
                break;
            }
            case 1: { // a range
                const int64_t first = 1 + pick(40);
                const int64_t last = first + pick(4);
                int32_t changed = -1;
                ASSERT_EQ(ackRange(first, last, &changed), 1);
                Numbers numbers;
                for (int64_t n = first; n <= last; ++n) {
                    numbers.insert(n);
                }
                const bool expected = acknowledge(numbers);
                ASSERT_EQ(changed, expected ? 1 : 0);
                if (expected) {
                    cycle();
                }
                break;
            }
            case 2: { // read, then now and then everything read is acknowledged
                const int64_t n = 1 + pick(40);
                ASSERT_EQ(this->read(n), 1);
                read.insert(n);
                if (pick(3) == 0) {
                    ASSERT_EQ(PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
                                  list(), &changed_, reader(), nullptr, nullptr),
                              1);
                    const bool expected = acknowledge(read);
                    read.clear();
                    ASSERT_EQ(changedWriters().size(), expected ? 1u : 0u);
                    if (expected) {
                        cycle();
                    }
                }
                break;
            }
            case 6: { // a writer leaves, or comes back
                const int w = pick(3);
                if (present[w]) {
                    ASSERT_TRUE(removePhysical(vw_, static_cast<uint32_t>(w + 1)));
                    ASSERT_EQ(REDAInlineList_getSize(&messages_[w + 1].entries), 0);
                    writers[w] = nullptr;
                    attached[w] = false;
                } else {
                    writers[w] = physical(vw_, static_cast<uint32_t>(w + 1));
                    ASSERT_NE(writers[w], nullptr);
                    attached[w] = !reported.empty();
                    entryEpoch[w] = static_cast<uint32_t>(epoch);
                }
                present[w] = !present[w];
                break;
            }
            case 3: { // a writer's APP_ACK is sent
                const int w = pick(3);
                PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(list(),
                                                                         &messages_[w + 1].message);
                if (attached[w]) {
                    waiting = 1;
                }
                break;
            }
            default: { // a writer confirms its entry's epoch, or an older one
                const int w = pick(3);
                const uint32_t e =
                    entryEpoch[w] > 0 && pick(4) == 0 ? entryEpoch[w] - 1 : entryEpoch[w];
                Confirmation c{{vw_->virtualGuid, e}};
                if (!present[w]) {
                    const LogCapture quiet(PRESLog_setBitmaps);
                    ASSERT_EQ(confirm(static_cast<uint32_t>(w + 1), c), 0);
                    ASSERT_TRUE(changedWriters().empty());
                    break;
                }
                ASSERT_EQ(confirm(static_cast<uint32_t>(w + 1), c), 1);
                bool changed = false;
                if (attached[w] && e == entryEpoch[w]) {
                    attached[w] = false;
                    if (attachedCount() == 0) {
                        waiting = 0;
                        const size_t before = reported.size();
                        report(pending);
                        pending.clear();
                        changed = reported.size() != before;
                        if (changed) {
                            cycle();
                        }
                    }
                }
                ASSERT_EQ(changedWriters().size(), changed ? 1u : 0u);
                break;
            }
            }
            ASSERT_EQ(numbersOf(&vw_->appAckIntervals), reported);
            ASSERT_EQ(numbersOf(&vw_->pendingAppAckIntervals), pending);
            ASSERT_EQ(numbersOf(&vw_->readSampleIntervals), read);
            ASSERT_EQ(vw_->appAckEpoch, epoch);
            ASSERT_EQ(vw_->waitingForAppAckConf, waiting);
            ASSERT_EQ(REDAInlineList_getSize(&vw_->appAckPhysicalWriters), attachedCount());
            for (int w = 0; w < 3; ++w) {
                if (!present[w]) {
                    continue;
                }
                ASSERT_EQ(writers[w]->appAck.node.list != nullptr, attached[w]) << "writer " << w;
                ASSERT_EQ(writers[w]->appAckNode.list != nullptr, attached[w]) << "writer " << w;
                if (attached[w]) {
                    ASSERT_EQ(writers[w]->appAck.epoch, entryEpoch[w]) << "writer " << w;
                }
            }
        }
    }
}

} // namespace
