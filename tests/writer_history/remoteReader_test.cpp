// The remote reader manager: protocol and application acknowledgement per
// reader and their intersection per virtual writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whtest;
using pavo::test::LogCapture;

constexpr uint32_t kRemoteReaderOwn = 100;
constexpr uint32_t kVw = 7;

struct Readers : ::testing::Test {
    DriverCallbacks driver;
    WriterHistoryVirtualWriterList *list = nullptr;
    WriterHistoryRemoteReaderManager *manager = nullptr;
    MIGRtpsGuid own = guid(kRemoteReaderOwn);
    Sn nextSn = sn(40);
    AppAckEntry entry;

    void SetUp() override {
        list = WriterHistoryVirtualWriterList_new(1, 1, &own, &own, nullptr, -1, 4, 2, 8, nullptr,
                                                  1, 0, &driver.record);
        ASSERT_NE(list, nullptr);
        const WriterHistoryRemoteReaderManagerLimits limits{4, 4, 8, 100};
        manager =
            WriterHistoryRemoteReaderManager_new(&limits, list, nullptr, &own, nullptr, &nextSn);
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override {
        WriterHistoryRemoteReaderManager_delete(manager);
        WriterHistoryVirtualWriterList_delete(list);
    }
    void addSample(uint32_t g, int64_t s, int64_t vsn) {
        const Sn a = sn(s), b = sn(vsn);
        const MIGRtpsGuid gg = guid(g);
        ASSERT_EQ(WriterHistoryVirtualWriterList_addVirtualSample(list, nullptr, &a, &b, &gg, 0, 0,
                                                                  nullptr, nullptr),
                  1);
    }
    WriterHistoryRemoteReader *reader(uint32_t id, bool appAck = true, const char *name = nullptr) {
        const MIGRtpsGuid g = guid(id);
        return WriterHistoryRemoteReaderManager_assertRemoteReader(manager, nullptr, nullptr, &g,
                                                                   name, appAck ? 1 : 0);
    }
    // One entry, then the recomputation the history runs when it added
    // something. Returns what the entry added.
    Intervals ack(uint32_t readerId, uint32_t vw, const Intervals &intervals) {
        const MIGRtpsGuid g = guid(readerId);
        REDASequenceNumberIntervalList *added = nullptr;
        EXPECT_EQ(WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
                      manager, &added, nullptr, &g, entry.set(guid(vw), intervals), nullptr),
                  1);
        if (added == nullptr) {
            return {};
        }
        Intervals out = intervalsOf(added);
        if (!out.empty()) {
            const MIGRtpsGuid vg = guid(vw);
            EXPECT_EQ(WriterHistoryRemoteReaderManager_updateAppAckState(manager, &vg, nullptr), 1);
        }
        return out;
    }
    WriterHistoryVirtualWriter *vw(uint32_t g) {
        const MIGRtpsGuid gg = guid(g);
        return WriterHistoryVirtualWriterList_findVirtualWriter(list, &gg);
    }
};

TEST_F(Readers, IntersectionIsIncrementalFromTheCachedPrefix) {
    for (int64_t i = 1; i <= 20; ++i) {
        addSample(kVw, i, i);
    }
    reader(1);
    reader(2);
    ack(1, kVw, {{1, 10}});
    ack(2, kVw, {{1, 5}});
    EXPECT_EQ(intervalsOf(&vw(kVw)->appAckedIntervals), (Intervals{{1, 5}}));
    EXPECT_EQ(intervalsOf(&vw(kVw)->newlyAppAckedIntervals), (Intervals{{1, 5}}));
    EXPECT_EQ(ack(2, kVw, {{6, 8}}), (Intervals{{6, 8}}));
    EXPECT_EQ(intervalsOf(&vw(kVw)->appAckedIntervals), (Intervals{{1, 8}}));
    EXPECT_EQ(intervalsOf(&vw(kVw)->newlyAppAckedIntervals), (Intervals{{6, 8}}));
    // A repeated entry adds nothing and leaves the first changed reader.
    manager->firstChangedAppAckReader = nullptr;
    EXPECT_TRUE(ack(1, kVw, {{2, 9}}).empty());
    EXPECT_EQ(manager->firstChangedAppAckReader, nullptr);
}

TEST_F(Readers, RemovingTheReaderThatHeldARangeBack) {
    for (int64_t i = 1; i <= 10; ++i) {
        addSample(kVw, i, i);
    }
    for (uint32_t last : {3u, 1u}) {
        SCOPED_TRACE(last);
        // Reader 2 is the one holding [6, 10] back; the other reader sorts
        // after it (its successor) or before it (it has no successor).
        reader(2);
        reader(last);
        ack(2, kVw, {{1, 5}});
        ack(last, kVw, {{1, 10}});
        EXPECT_EQ(intervalsOf(&vw(kVw)->appAckedIntervals), (Intervals{{1, 5}}));
        const MIGRtpsGuid g = guid(2);
        WriterHistoryRemoteReaderManager_removeRemoteReader(manager, &g, nullptr, 0);
        ASSERT_EQ(WriterHistoryRemoteReaderManager_updateAppAckState(manager, nullptr, nullptr), 1);
        EXPECT_EQ(intervalsOf(&vw(kVw)->appAckedIntervals), (Intervals{{1, 10}}));
        EXPECT_EQ(intervalsOf(&vw(kVw)->newlyAppAckedIntervals), (Intervals{{6, 10}}));
        const MIGRtpsGuid o = guid(last);
        WriterHistoryRemoteReaderManager_removeRemoteReader(manager, &o, nullptr, 1);
        EXPECT_EQ(WriterHistoryRemoteReaderManager_getRemoteReaderCount(manager), 0);
    }
}

TEST_F(Readers, ReferencesAndNames) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    log.noAbortOnFatal();
    ASSERT_NE(reader(1), nullptr);
    int existed = 0;
    const MIGRtpsGuid g = guid(1);
    EXPECT_NE(WriterHistoryRemoteReaderManager_assertRemoteReader(manager, nullptr, &existed, &g,
                                                                  "ignored", 0),
              nullptr);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(WriterHistoryRemoteReaderManager_findRemoteReader(manager, &g, 0)->isAppAck, 1);
    WriterHistoryRemoteReaderManager_removeRemoteReader(manager, &g, nullptr, 0);
    EXPECT_NE(WriterHistoryRemoteReaderManager_findRemoteReader(manager, &g, 1), nullptr);
    WriterHistoryRemoteReaderManager_removeRemoteReader(manager, &g, nullptr, 0);
    EXPECT_EQ(WriterHistoryRemoteReaderManager_findRemoteReader(manager, &g, 0), nullptr);

    const std::string n255(255, 'a'), n256(256, 'b');
    WriterHistoryRemoteReader *r = reader(2, false, n255.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hasDurableSubscription, 1);
    EXPECT_EQ(std::strlen(r->durableSubscriptionName), 255u);
    EXPECT_EQ(reader(3, false, n256.c_str()), nullptr);
    EXPECT_TRUE(log.contains("can not copy durable subscription name: "));
    // The pool holds four readers.
    reader(4);
    reader(5);
    reader(6);
    int reason = 0;
    const MIGRtpsGuid seventh = guid(7);
    EXPECT_EQ(WriterHistoryRemoteReaderManager_assertRemoteReader(manager, &reason, nullptr,
                                                                  &seventh, nullptr, 0),
              nullptr);
    EXPECT_EQ(reason, 5);
    EXPECT_TRUE(log.contains("exceeded max remote readers"));
}

TEST_F(Readers, ProtocolAcknowledgement) {
    WriterHistoryRemoteReader *r = reader(1, false);
    const struct {
        int64_t firstUnacked;
        int advanced;
        int64_t first, last;
    } steps[] = {{5, 1, 1, 4}, {5, 0, 5, 4}, {3, 0, 5, 4}, {0x100000001LL, 1, 5, 0x100000000LL}};
    for (const auto &s : steps) {
        int advanced = -1;
        REDASequenceNumberInterval interval{};
        const Sn n = sn(s.firstUnacked);
        WriterHistoryRemoteReader_updateProtocolAckState(r, &advanced, &interval, &n);
        EXPECT_EQ(advanced, s.advanced);
        EXPECT_EQ(v(interval.firstSn), s.first);
        EXPECT_EQ(v(interval.lastSn), s.last);
    }
}

TEST_F(Readers, FirstNonAppAckedSnInTheWritersNumbering) {
    for (int64_t i = 3; i <= 9; ++i) {
        addSample(kVw, i + 17, i); // virtual 3..9 as writer 20..26
    }
    WriterHistoryRemoteReader *r = reader(1);
    ack(1, kVw, {{1, 4}});
    ASSERT_EQ(WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(manager, r, nullptr), 1);
    EXPECT_EQ(v(r->firstNonAppAckedSn), 22);
    ack(1, kVw, {{5, 9}});
    ASSERT_EQ(WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(manager, r, nullptr), 1);
    EXPECT_EQ(v(r->firstNonAppAckedSn), 40); // nothing after 9: the next sn
}

TEST_F(Readers, WithoutAnnouncedVirtualWritersTheNextSn) {
    WriterHistoryRemoteReader *r = reader(1);
    ASSERT_EQ(WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(manager, r, nullptr), 1);
    EXPECT_EQ(v(r->firstNonAppAckedSn), 40);
}

TEST_F(Readers, EntriesAreClippedCappedAndLimitedToKnownVirtualWriters) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    for (int64_t i = 1; i <= 10; ++i) {
        addSample(kVw, i, i);
    }
    reader(1);
    const int before = list->virtualWriterSkiplist.count;
    EXPECT_TRUE(ack(1, 55, {{1, 3}}).empty());
    EXPECT_EQ(list->virtualWriterSkiplist.count, before);
    EXPECT_TRUE(log.contains("unknown virtual writer"));
    EXPECT_EQ(ack(1, kVw, {{0, 3}, {8, 100}}), (Intervals{{1, 3}, {8, 10}}));
    // An inverted interval names nothing.
    const MIGRtpsGuid g = guid(1);
    REDASequenceNumberIntervalList *added = nullptr;
    ASSERT_EQ(WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
                  manager, &added, nullptr, &g, entry.setSingle(guid(kVw), 6, 5), nullptr),
              1);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(intervalsOf(added).empty());
}

TEST_F(Readers, AReaderHoldsAtMostSoManyIntervalsPerVirtualWriter) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const int64_t n = 2 * WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS + 10;
    for (int64_t i = 1; i <= n; ++i) {
        addSample(kVw, i, i);
    }
    reader(1);
    Intervals odd;
    for (int64_t i = 1; i <= 2 * WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS; i += 2) {
        odd.emplace_back(i, i);
    }
    EXPECT_EQ(ack(1, kVw, odd).size(),
              static_cast<size_t>(WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS));
    EXPECT_TRUE(ack(1, kVw, {{n, n}}).empty());
    EXPECT_TRUE(log.contains("too many intervals"));
    // Filling a gap merges two intervals and is taken.
    EXPECT_EQ(ack(1, kVw, {{2, 2}}), (Intervals{{2, 2}}));
}

} // namespace

namespace {

using namespace whtest;

// With the database history the mapping runs a query on the sample table.
TEST(ReadersOverTheDatabase, FirstNonAppAckedSnFromTheSampleTable) {
    Database db;
    db.createTables("rr1");
    const MIGRtpsGuid own = guid(kRemoteReaderOwn), w = guid(kVw);
    Sn nextSn = sn(40);
    WriterHistoryVirtualWriterList *list = WriterHistoryVirtualWriterList_new(
        0, 1, &own, &own, "rr1", 100, 4, 2, -1, &db.connection, 1, 0, nullptr);
    ASSERT_NE(list, nullptr);
    const WriterHistoryRemoteReaderManagerLimits limits{4, 4, 8, 100};
    WriterHistoryRemoteReaderManager *manager =
        WriterHistoryRemoteReaderManager_new(&limits, list, "rr1", &own, &db.connection, &nextSn);
    ASSERT_NE(manager, nullptr);
    for (int64_t i = 3; i <= 9; ++i) {
        db.insertSample("rr1", i + 17, w, i);
        const Sn a = sn(i + 17), b = sn(i);
        ASSERT_EQ(WriterHistoryVirtualWriterList_addVirtualSample(list, nullptr, &a, &b, &w, 0, 0,
                                                                  nullptr, nullptr),
                  1);
    }
    const MIGRtpsGuid rg = guid(1);
    WriterHistoryRemoteReader *r = WriterHistoryRemoteReaderManager_assertRemoteReader(
        manager, nullptr, nullptr, &rg, nullptr, 1);
    AppAckEntry entry;
    for (const auto &[last, expected] : {std::pair<int64_t, int64_t>{4, 22}, {9, 40}}) {
        REDASequenceNumberIntervalList *added = nullptr;
        ASSERT_EQ(WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
                      manager, &added, r, nullptr, entry.set(w, {{1, last}}), nullptr),
                  1);
        ASSERT_EQ(WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(manager, r, nullptr), 1);
        EXPECT_EQ(v(r->firstNonAppAckedSn), expected);
    }
    WriterHistoryRemoteReaderManager_delete(manager);
    WriterHistoryVirtualWriterList_delete(list);
}

} // namespace
