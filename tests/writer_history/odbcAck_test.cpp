// Application and durable acknowledgement, remote readers and durable
// subscriptions of a database writer history over the real SQLite driver:
// sqlite3 reads is_appack, is_durack and the DS rows back, and the
// invariant checker runs after each step.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "odbcAddFixture.h"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_remoteReader.h"

namespace {

using namespace whodbc;
using pavo::writer_history::snEqual;
using whtest::AppAckEntry;
using whtest::Intervals;

constexpr int kOdbcAckWrite = 0;
const MIGRtpsGuid kOdbcAckReaderA{7, 7, 7, 0x107};
const MIGRtpsGuid kOdbcAckReaderB{7, 7, 7, 0x207};

using whtest::sn;

// A keyed history with application acknowledgement (and durable
// subscriptions when asked): always in the database state.
struct AckHistory {
    AddProperty w{true};
    Attributes extra;
    std::unique_ptr<OdbcHistory> t;
    AppAckEntry entry;
    REDAInlineList entries{};
    MIGRtpsAppAck message{};

    AckHistory(bool durableSubscriptions,
               std::initializer_list<std::pair<const char *, std::string>> attributes = {},
               bool keepAcknowledged = true, bool threaded = false)
        : extra(attributes) {
        w.p.appAckEnabled = 1;
        w.p.durableSubscriptionsEnabled = durableSubscriptions ? 1 : 0;
        w.p.keepAcknowledgedSamples = keepAcknowledged ? 1 : 0;
        t = std::make_unique<OdbcHistory>(w.p, extra, 0, threaded);
    }
    PAVO_WriterHistory_Plugin *pl() { return t->pl(); }
    WriterHistoryOdbc *h() { return t->h; }

    void write(int count, int k = 1) {
        for (int n = 0; n < count; ++n) {
            OdbcHistory::Added a = t->add(kOdbcAckWrite, k);
            ASSERT_EQ(a.rc, 0);
            ASSERT_EQ(t->giveBack(a.sample), 0);
        }
    }
    int reader(const MIGRtpsGuid &g, int ackKind = 1, const char *name = nullptr, int active = 1) {
        int changed = 0;
        return pl()->assertRemoteReader(pl(), &changed, h(), &g, name, ackKind, 0, active,
                                        t->worker());
    }
    int appAck(const MIGRtpsGuid &reader, const Intervals &intervals, int *changed = nullptr) {
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck_setFromList(&message, &entries);
        MIGRtpsAppAck_assertVirtualWriter(&message, entry.set(kWriterGuid, intervals));
        int c = 0;
        const int rc = pl()->assertAppAck(pl(), &c, h(), &message, &reader, 0, t->worker());
        if (changed != nullptr) {
            *changed = c;
        }
        return rc;
    }
    int protocolAck(uint32_t below) {
        int changed = 0;
        const REDASequenceNumber n = sn(below);
        return pl()->changeFirstNonReclaimableSn(pl(), &changed, h(), 0, nullptr, &n, &t->now,
                                                 t->worker());
    }
    int durable(const std::vector<std::pair<const char *, int>> &settings) {
        std::vector<PAVO_WriterHistory_DurableSubscription> elements;
        for (const auto &[name, quorum] : settings) {
            elements.push_back({name, quorum});
        }
        const PAVO_WriterHistory_DurableSubscriptionSeq seq{static_cast<uint32_t>(elements.size()),
                                                            static_cast<uint32_t>(elements.size()),
                                                            elements.data()};
        int changed = 0;
        return pl()->setDurableSubscriptions(pl(), &changed, h(), &seq, t->worker());
    }
    std::string flags() {
        return t->sql(
            "SELECT group_concat(f) FROM (SELECT sn || ':' || is_appack || is_durack AS f "
            "FROM WS" +
            t->id() + " ORDER BY sn)");
    }
    int32_t nonReclaimable() {
        int32_t out[1] = {-2};
        const int32_t sessions[1] = {-1};
        EXPECT_EQ(pl()->getNonReclaimableSamplesCount(pl(), out, h(), 1, sessions), 0);
        return out[0];
    }
};

// Unknown and protocol-only readers change nothing and succeed; a message
// that acknowledges nothing new leaves the table alone.
TEST(OdbcAppAck, OnlyKnownApplicationAcknowledgingReadersCount) {
    CountingDriver driver;
    AckHistory a(false, {{"driver_ptr", driver.pointer()}});
    a.h()->callbacks.onApplicationAcknowledgement = nullptr; // its walk would execute
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    ASSERT_EQ(a.reader(kOdbcAckReaderB, 0), 0);
    a.write(3);
    EXPECT_EQ(a.flags(), "1:01,2:01,3:01");
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const MIGRtpsGuid unknown{9, 9, 9, 0x107};
    int executes = CountingDriver::executes;
    EXPECT_EQ(a.appAck(unknown, {{1, 3}}), 0);
    EXPECT_EQ(a.appAck(kOdbcAckReaderB, {{1, 3}}), 0);
    EXPECT_EQ(CountingDriver::executes.load(), executes);
    EXPECT_EQ(log.count("!get remote reader"), 2) << log.all();
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 2}}), 0);
    EXPECT_EQ(a.flags(), "1:11,2:11,3:01");
    executes = CountingDriver::executes;
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 2}}), 0);
    EXPECT_EQ(CountingDriver::executes.load(), executes);
    a.t->checkInvariant("acknowledged");
}

// With ack_period 0 the flag changes in the same call; when every row of an
// interval was waiting only for it, the plain statement does not run.
TEST(OdbcAppAck, AtOnceAndTheIfAcknowledgedStatementAlone) {
    CountingDriver driver;
    AckHistory a(false, {{"driver_ptr", driver.pointer()}});
    a.h()->callbacks.onApplicationAcknowledgement = nullptr; // its walk would execute
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    a.write(4);
    ASSERT_EQ(a.protocolAck(3), 0); // 1 and 2 in state 4
    EXPECT_EQ(a.nonReclaimable(), 4);
    int executes = CountingDriver::executes;
    int changed = 0;
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 2}}, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(CountingDriver::executes.load() - executes, 1); // the if-acknowledged one
    EXPECT_EQ(a.flags(), "1:11,2:11,3:01,4:01");
    EXPECT_EQ(a.nonReclaimable(), 2);
    executes = CountingDriver::executes;
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 4}}, &changed), 0);
    EXPECT_EQ(CountingDriver::executes.load() - executes, 2); // 3 and 4 wait for the protocol
    EXPECT_EQ(a.flags(), "1:11,2:11,3:11,4:11");
    EXPECT_EQ(a.nonReclaimable(), 2);
    a.t->checkInvariant("acknowledged");
}

// A volatile history drops what became fully acknowledged, rows and WH row.
TEST(OdbcAppAck, VolatileRowsGoOnceBothAcknowledgementsCame) {
    AckHistory a(false, {}, false);
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    a.write(3);
    ASSERT_EQ(a.protocolAck(4), 0);
    EXPECT_EQ(a.t->outsideCount("WS"), 3);
    int changed = 0;
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 3}}, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(a.t->outsideCount("WS"), 0);
    EXPECT_EQ(a.h()->sampleCount, 0);
    EXPECT_EQ(a.nonReclaimable(), 0);
    a.t->checkInvariant("gone");
}

// A reader that joins a volatile history late is never sent what came
// before it, so it acknowledges that on joining: the samples go once the
// earlier reader and the protocol acknowledge them. A durable history keeps
// waiting for the new reader.
TEST(OdbcAppAck, AReaderJoiningLateAcknowledgesWhatCameBefore) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        AckHistory a(false, {}, keep);
        ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
        a.write(3);
        ASSERT_EQ(a.reader(kOdbcAckReaderB), 0);
        a.write(1);
        ASSERT_EQ(a.protocolAck(5), 0);
        ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 4}}), 0);
        if (keep) {
            EXPECT_EQ(a.flags(), "1:01,2:01,3:01,4:01");
            EXPECT_EQ(a.nonReclaimable(), 4);
        } else {
            EXPECT_EQ(a.flags(), "4:01");
            EXPECT_EQ(a.nonReclaimable(), 1);
        }
        a.t->checkInvariant("acknowledged");
    }
}

// An application-acknowledging reader is not sent what it acknowledged:
// asking for 40 after acknowledging up to 49 gives 7 and a next number of
// at least 50.
TEST(OdbcAppAck, AReaderIsNotSentWhatItAcknowledged) {
    AckHistory a(false);
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    a.write(60);
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 49}}), 0);
    PAVO_WriterHistory_Sample *s = nullptr;
    REDASequenceNumber first{};
    REDASequenceNumber next{};
    const REDASequenceNumber forty = sn(40);
    EXPECT_EQ(a.pl()->findSample(a.pl(), &s, &first, &next, nullptr, nullptr, a.h(), 0, &forty,
                                 nullptr, &kOdbcAckReaderA, &a.t->now, a.t->worker()),
              7);
    EXPECT_EQ(s, nullptr);
    EXPECT_GE(next.low, 50u);
    a.t->checkInvariant("found");
}

// Removing a reader without a durable subscription acknowledges what it
// held back; one of an existing subscription leaves its samples waiting.
TEST(OdbcAppAck, ReaderRemovalWithAndWithoutADurableSubscription) {
    AckHistory a(true);
    ASSERT_EQ(a.durable({{"sub", 1}}), 0);
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    ASSERT_EQ(a.reader(kOdbcAckReaderB, 1, "sub"), 0);
    a.write(2);
    ASSERT_EQ(a.protocolAck(3), 0);
    int changed = 0;
    ASSERT_EQ(
        a.pl()->removeRemoteReader(a.pl(), &changed, a.h(), &kOdbcAckReaderA, 1, 0, a.t->worker()),
        0);
    EXPECT_EQ(a.flags(), "1:00,2:00"); // reader B still holds them back
    ASSERT_EQ(
        a.pl()->removeRemoteReader(a.pl(), &changed, a.h(), &kOdbcAckReaderB, 1, 0, a.t->worker()),
        0);
    EXPECT_EQ(a.flags(), "1:10,2:10"); // the subscription keeps them
    EXPECT_EQ(a.nonReclaimable(), 2);
    // With no subscription left, the forced full pass acknowledges them.
    ASSERT_EQ(a.durable({}), 0);
    EXPECT_EQ(a.flags(), "1:11,2:11");
    EXPECT_EQ(a.nonReclaimable(), 0);
    EXPECT_EQ(a.t->outsideCount("DS"), 0);
    a.t->checkInvariant("removed");
}

// The DS rows hold the virtual writer's GUID big-endian and the stored
// interval form; an unknown subscription name answers success and null.
TEST(OdbcDurableSubscriptions, StoredStateAndUnknownNames) {
    AckHistory a(true);
    ASSERT_EQ(a.durable({{"sub", 1}}), 0);
    ASSERT_EQ(a.reader(kOdbcAckReaderB, 1, "sub"), 0);
    a.write(3);
    ASSERT_EQ(a.appAck(kOdbcAckReaderB, {{1, 2}}), 0);
    EXPECT_EQ(a.t->sql("SELECT ds_name, hex(dw_virtual_guid) FROM DS" + a.t->id() +
                       " ORDER BY hex(dw_virtual_guid)"),
              "sub|01010101020202020000000300000102");
    // The interval records: first and last, each as two 32-bit words.
    EXPECT_EQ(a.t->sql("SELECT hex(ack_sn_interval_list) FROM DS" + a.t->id()),
              "00000000010000000000000002000000");
    const PAVO_WriterHistory_DurableSubscriptionInfo *info = nullptr;
    EXPECT_EQ(a.pl()->getDurableSubscriptionInfo(a.pl(), &info, a.h(), "none", a.t->worker()), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(a.pl()->getDurableSubscriptionInfo(a.pl(), &info, a.h(), "sub", a.t->worker()), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->subscription.name, "sub");
    a.t->checkInvariant("stored");
}

TEST(OdbcAppAck, IsSampleAppAckNeedsApplicationAcknowledgement) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, 0);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    int out = -1;
    const PAVO_WriterHistory_OriginalWriterInfo identity{kWriterGuid, sn(1)};
    EXPECT_EQ(t.pl()->isSampleAppAck(t.pl(), &out, t.h, &identity, t.worker()), 1);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    AckHistory a(false);
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    a.write(2);
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 1}}), 0);
    EXPECT_EQ(a.pl()->isSampleAppAck(a.pl(), &out, a.h(), &identity, a.t->worker()), 0);
    EXPECT_EQ(out, 1);
    const PAVO_WriterHistory_OriginalWriterInfo second{kWriterGuid, sn(2)};
    EXPECT_EQ(a.pl()->isSampleAppAck(a.pl(), &out, a.h(), &second, a.t->worker()), 0);
    EXPECT_EQ(out, 0);
}

// A reader 5,000 samples behind reads through its batch cursor, read_batch
// rows per execution; a request below its last one takes the exact select,
// and a cursor that passes a missing sample answers the requested number.
TEST(OdbcReaderCursor, AFarReaderWalksItsBatchCursor) {
    CountingDriver driver;
    AckHistory a(false, {{"read_batch", "1000"}, {"driver_ptr", driver.pointer()}});
    ASSERT_EQ(a.reader(kOdbcAckReaderA, 0, "sub"), 0);
    ASSERT_NE(WriterHistoryOdbc_findReaderCursor(a.h(), &kOdbcAckReaderA), nullptr);
    const std::string insert =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<5000) INSERT INTO "
        "WS" +
        a.t->id() +
        " (sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,virtual_sn,"
        "instance_key_hash,source_timestamp,writer_timestamp_sec,writer_timestamp_frac,deadline,"
        "flags,bitmap,kind,sample_state,priority,status_info_flags,is_appack,is_durack) SELECT "
        "x,-1,-1,0,x," +
        OdbcHistory::keyLiteral(key(1)) + ",0,100,0,0,0,0,0,4,0,0,1,1 FROM c";
    a.write(1); // the instance of key 1, sample 1
    a.t->sql("DELETE FROM WS" + a.t->id());
    a.t->sql(insert);
    a.h()->nextSn = sn(5001);
    a.t->sql("DELETE FROM WS" + a.t->id() + " WHERE sn = 3001");
    CountingDriver::maxRowsPerExecute = 0;
    WriterHistoryOdbcReaderCursor *c = WriterHistoryOdbc_findReaderCursor(a.h(), &kOdbcAckReaderA);
    const int exact = CountingDriver::executionsOf(a.h()->statements.findSampleStmt.handle);
    std::vector<uint32_t> got;
    REDASequenceNumber missingNext{};
    for (uint32_t n = 2; n <= 5000; ++n) {
        PAVO_WriterHistory_Sample *s = nullptr;
        REDASequenceNumber first{};
        REDASequenceNumber next{};
        const REDASequenceNumber want = sn(n);
        const int rc =
            a.pl()->findSample(a.pl(), &s, &first, &next, nullptr, nullptr, a.h(), 0, &want,
                               nullptr, &kOdbcAckReaderA, &a.t->now, a.t->worker());
        if (rc == 7) {
            missingNext = next;
            continue;
        }
        ASSERT_EQ(rc, 0) << n;
        got.push_back(s->generatorSample.sn.low);
        ASSERT_EQ(a.t->giveBack(reinterpret_cast<WriterHistoryOdbcSample *>(s)), 0);
    }
    EXPECT_EQ(got.size(), 4998u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_TRUE(snEqual(missingNext, sn(3001)));
    EXPECT_LE(CountingDriver::maxRowsPerExecute.load(), 1000);
    // Pages of 1,000 and the restart after the gap; no exact select.
    EXPECT_EQ(CountingDriver::executionsOf(c->statement.handle), 5);
    EXPECT_EQ(CountingDriver::executionsOf(a.h()->statements.findSampleStmt.handle), exact);
    // Below the last request: the exact select.
    const int open = c->open;
    PAVO_WriterHistory_Sample *s = nullptr;
    const REDASequenceNumber back = sn(10);
    ASSERT_EQ(a.pl()->findSample(a.pl(), &s, nullptr, nullptr, nullptr, nullptr, a.h(), 0, &back,
                                 nullptr, &kOdbcAckReaderA, &a.t->now, a.t->worker()),
              0);
    EXPECT_EQ(s->generatorSample.sn.low, 10u);
    EXPECT_EQ(c->open, open);
    EXPECT_EQ(CountingDriver::executionsOf(a.h()->statements.findSampleStmt.handle), exact + 1);
    ASSERT_EQ(a.t->giveBack(reinterpret_cast<WriterHistoryOdbcSample *>(s)), 0);
}

// With a non-zero ack_period the flags change on the acknowledgement event.
TEST(OdbcAppAck, APeriodWaitsForTheEvent) {
    AckHistory a(false, {{"ack_period", "20"}}, true, true);
    REDAWorker *worker = a.t->worker();
    REDAExclusiveArea *ea = a.t->plugin.ea;
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ea));
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    a.write(2);
    ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, 2}}), 0);
    EXPECT_EQ(a.flags(), "1:01,2:01");
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ea));
    std::string flags;
    for (int k = 0; k < 500 && flags != "1:11,2:11"; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        flags = a.flags();
    }
    EXPECT_EQ(flags, "1:11,2:11");
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ea));
    a.t->checkInvariant("after the event");
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ea));
}

// The writer adds and acknowledges while the acknowledgement event runs on
// the event thread under the same area: every sample ends acknowledged by
// application and the counts agree with the table.
TEST(OdbcAppAck, TheEventRunsBesideTheWriter) {
    AckHistory a(false, {{"ack_period", "10"}}, true, true);
    REDAWorker *worker = a.t->worker();
    REDAExclusiveArea *ea = a.t->plugin.ea;
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ea));
    ASSERT_EQ(a.reader(kOdbcAckReaderA), 0);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ea));
    constexpr int kSamples = 120;
    for (int n = 1; n <= kSamples; ++n) {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ea));
        a.write(1);
        ASSERT_EQ(a.appAck(kOdbcAckReaderA, {{1, n}}), 0);
        if (n % 10 == 0) {
            ASSERT_EQ(a.protocolAck(static_cast<uint32_t>(n - 4)), 0);
        }
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ea));
        if (n % 20 == 0) {
            std::this_thread::yield();
        }
    }
    const std::string table = "WS" + a.t->id();
    std::string left = "?";
    for (int k = 0; k < 500 && left != "0"; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = a.t->sql("SELECT COUNT(*) FROM " + table + " WHERE is_appack = 0");
    }
    EXPECT_EQ(left, "0");
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, ea));
    EXPECT_EQ(a.t->sql("SELECT COUNT(*) FROM " + table), std::to_string(kSamples));
    a.t->checkInvariant("after the writer and the event");
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, ea));
}

} // namespace
