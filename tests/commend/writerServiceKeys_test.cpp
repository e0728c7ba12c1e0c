// Table keys, job-dispatcher orderings and copies, NACK-record orderings and
// the printed statistics.
#include <gtest/gtest.h>

#include "commend/commend_stat.h"
#include "commend/commend_writerServiceKeys.h"
#include "log/log_mask.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

using DeadlineKey = COMMENDWriterServiceJobDispatcherDeadlineKey;
using PriorityKey = COMMENDWriterServiceJobDispatcherPriorityKey;

// Checks the sort orders, copy rules and printed output that the writer service relies on, mostly
// by building small keys by hand and comparing them pairwise. Each key pair is chosen so that a
// lower-ranked field points the opposite way, which shows which field decides. Some comparisons
// are checked only for direction, so their results pass through this helper, which folds any int
// to -1, 0 or 1; others must return the exact value. The later tests read captured log text, and
// one sets and clears the global COMMEND_STAT_PER_WORKER.
int sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The manager pointer is a made-up address, so these references can be compared but must not be
// followed. The last field is fixed at 1, leaving the index to tell two references apart.
REDAWeakReference wr(uintptr_t manager, uint32_t index) {
    return REDAWeakReference{reinterpret_cast<REDAWeakReferenceManager *>(manager), index, 1};
}

// The expected rank is writer first, then the multicast flag, then size, then the reference.
TEST(WriterGroupKey, MulticastOrdersLastWhateverTheSize) {
    const COMMENDWriterGroupKey unicastBig{7, 65000, wr(0x10, 1), 0};
    // Both the size (1400 against 65000) and the index (0 against 1) are lower than in unicastBig,
    // so only the flag can place this key after it.
    const COMMENDWriterGroupKey multicastSmall{7, 1400, wr(0x10, 0), 1};
    // Writer 6 sorts before writer 7 although its multicast flag and index 9 would both put it
    // later.
    const COMMENDWriterGroupKey otherWriter{6, 1400, wr(0x10, 9), 1};
    const COMMENDWriterGroupKey smaller{7, 1400, wr(0x10, 5), 0};
    const COMMENDWriterGroupKey sameSizeLowerRef{7, 1400, wr(0x10, 4), 0};
    EXPECT_EQ(sign(COMMENDWriterGroupKey_compare(&multicastSmall, &unicastBig)), 1);
    EXPECT_EQ(sign(COMMENDWriterGroupKey_compare(&unicastBig, &multicastSmall)), -1);
    EXPECT_EQ(sign(COMMENDWriterGroupKey_compare(&otherWriter, &unicastBig)), -1);
    EXPECT_EQ(sign(COMMENDWriterGroupKey_compare(&smaller, &unicastBig)), -1);
    EXPECT_EQ(sign(COMMENDWriterGroupKey_compare(&sameSizeLowerRef, &smaller)), -1);
    EXPECT_EQ(COMMENDWriterGroupKey_compare(&smaller, &smaller), 0);
}

// In the locator key the last field outranks the reference: a has index 9 against 1 yet sorts
// first because its flag is 0. The other two keys compare strictly from left to right, so l1 is
// greater through 3 against 2 although its last index is only 1 against 9.
TEST(WriterServiceKeys, LocatorAndWriterReaderKeys) {
    const COMMENDWriterServiceLocatorKey a{1, wr(0x10, 9), 0};
    const COMMENDWriterServiceLocatorKey b{1, wr(0x10, 1), 1};
    EXPECT_EQ(sign(COMMENDWriterServiceLocatorKey_compare(&a, &b)), -1);
    const COMMENDWriterServiceWriterReaderGroupKey g1{1, wr(0x10, 2), wr(0x10, 9)};
    const COMMENDWriterServiceWriterReaderGroupKey g2{1, wr(0x10, 2), wr(0x10, 10)};
    const COMMENDWriterServiceWriterReaderGroupKey g3{0, wr(0x10, 3), wr(0x10, 1)};
    EXPECT_EQ(sign(COMMENDWriterServiceWriterReaderGroupKey_compare(&g1, &g2)), -1);
    EXPECT_EQ(sign(COMMENDWriterServiceWriterReaderGroupKey_compare(&g1, &g3)), 1);
    const COMMENDWriterServiceWriterReaderLocatorKey l1{1, wr(0x10, 3), wr(0x10, 1)};
    const COMMENDWriterServiceWriterReaderLocatorKey l2{1, wr(0x10, 2), wr(0x10, 9)};
    EXPECT_EQ(sign(COMMENDWriterServiceWriterReaderLocatorKey_compare(&l1, &l2)), 1);
}

TEST(JobDispatcherOrderings, DeadlineCopyMapsInfiniteAndInvalid) {
    struct Case {
        MOXNtpTime deadline;
        DeadlineKey key;
    };
    // The first row is the infinite time, whose fraction drops by one to 0xFFFFFFFE so that it
    // stays distinct from the invalid key. Negative seconds give all ones whatever the fraction.
    // Everything else passes through unchanged, up to 0xFFFFFFFE seconds.
    const Case cases[] = {
        {{0xFFFFFFFFLL, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFEu}},
        {{-1, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {{-1, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {{12, 34}, {12, 34}},
        {{0xFFFFFFFELL, 5}, {0xFFFFFFFEu, 5}},
    };
    for (const Case &c : cases) {
        const COMMENDWriterServiceJobInfo job{c.deadline, 3};
        DeadlineKey key{};
        EXPECT_EQ(COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(&key, &job), &key);
        EXPECT_EQ(key.sec, c.key.sec) << c.deadline.sec;
        EXPECT_EQ(key.frac, c.key.frac) << c.deadline.sec;
    }
    const DeadlineKey infinite{0xFFFFFFFFu, 0xFFFFFFFEu};
    const DeadlineKey invalid{0xFFFFFFFFu, 0xFFFFFFFFu};
    // The sign runs opposite to the clock: 1 means the first deadline is sooner. Here the seconds
    // tie and the fraction 0xFFFFFFFE is below 0xFFFFFFFF.
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(&infinite, &invalid), 1)
        << "the invalid deadline is later";
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(&invalid, &infinite), -1);
    // A null key ranks below even the infinite deadline, on either side of the call.
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(nullptr, &infinite), -1);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(&infinite, nullptr), 1);
}

TEST(JobDispatcherOrderings, PriorityAndDeadline) {
    // A priority of -1 stands for unset, so the copy fills in the job's 9; the 4 in b below
    // survives the same copy.
    PriorityKey a{-1, {}};
    const COMMENDWriterServiceJobInfo job{{5, 100}, 9};
    COMMENDWriterServiceJobDispatcherPriorityCopyFnc(&a, &job);
    EXPECT_EQ(a.priority, 9);
    EXPECT_EQ(a.deadline.sec, 5u);
    PriorityKey b{4, {}};
    COMMENDWriterServiceJobDispatcherPriorityCopyFnc(&b, &job);
    EXPECT_EQ(b.priority, 4) << "a set priority is kept";
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherPriorityCompareFnc(&a, &b), 1);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherPriorityCompareFnc(&b, &a), -1);

    const PriorityKey early{2, {5, 1}};
    const PriorityKey lateFraction{2, {5, 999}};
    const PriorityKey later{2, {6, 0}};
    // Equal priorities fall back to the deadline in whole seconds, so fractions 1 and 999 at
    // second 5 tie, while second 5 beats second 6.
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(&early, &lateFraction),
              0);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(&early, &later), 1);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(&later, &early), -1);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(&a, &early), 1);

    // The first seven bytes match, so a result of -1 has to come from the eighth. This order is
    // ascending, unlike the deadline one.
    const unsigned char t1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char t2[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherThreadCompareFnc(t1, t2), -1);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherThreadCompareFnc(t1, t1), 0);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherThreadCompareFnc(nullptr, nullptr), 0);
    EXPECT_EQ(COMMENDWriterServiceJobDispatcherThreadCompareFnc(nullptr, t1), -1);
}

TEST(NackInfo, OrderingsBySequenceNumberAndTime) {
    struct Case {
        REDASequenceNumber first1, last1, first2, last2;
        int expected;
    };
    // Each number is a high and a low word. The order is descending on the first number: 10
    // against 5 gives -1, and {1, 0} beats {0, 50}. With equal first numbers, a lower last number
    // gives 1.
    const Case cases[] = {
        {{0, 10}, {0, 20}, {0, 5}, {0, 30}, -1}, // a's first number is higher
        {{1, 0}, {0, 20}, {0, 50}, {0, 30}, -1}, // by the high word
        {{0, 5}, {1, 0}, {0, 5}, {0, 30}, 0},    // a's last high word higher
        {{0, 5}, {0, 20}, {0, 5}, {1, 30}, 1},   // a's last high word lower
        {{0, 5}, {0, 20}, {0, 5}, {0, 30}, 1},   // a's last low word lower
        {{0, 5}, {0, 30}, {0, 5}, {0, 30}, 0},
    };
    for (const Case &c : cases) {
        const COMMENDSrReaderNackInfo a{{}, c.first1, c.last1};
        const COMMENDSrReaderNackInfo b{{}, c.first2, c.last2};
        EXPECT_EQ(COMMENDSrReader_nackInfoCompareBySN(&a, &b), c.expected);
    }
    // Seconds must be compared as signed and before the fraction: read as unsigned, -1 would be
    // the latest time, and the fraction 0xFFFFFFFF is also larger than 1.
    const COMMENDSrReaderNackInfo early{{-1, 0xFFFFFFFFu}, {}, {}};
    const COMMENDSrReaderNackInfo late{{0, 1}, {}, {}};
    EXPECT_EQ(COMMENDSrReader_nackInfoCompareByTime(&early, &late), -1);
    EXPECT_EQ(COMMENDSrReader_nackInfoCompareByTime(&late, &early), 1);
    EXPECT_EQ(COMMENDSrReader_nackInfoCompareByTime(&late, &late), 0);
}

TEST(CaptureSupport, ClassIdsNeedALoggerWorkerAndAConfigurator) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    COMMENDNetioCapTransportClassIdList list{};
    // With a null second argument the call must return 0 and log its message once, even though the
    // class name is given.
    EXPECT_EQ(
        COMMENDNetioCapTransportPlugin_getTransportClassIdListFromString(&list, nullptr, "udpv4"),
        0);
    EXPECT_EQ(log.count("!get "), 1) << log.all();
}

TEST(WorkerStat, FinalizeNeedsBothArgumentsAndKeepsTheDescription) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    log.noAbortOnFatal();
    pavo::test::WorkerDatabase wd;
    // The description is global, so this holds only if whatever ran earlier in the process left it
    // null.
    ASSERT_EQ(COMMEND_STAT_PER_WORKER, nullptr);
    ASSERT_EQ(COMMENDWorkerStat_init(wd.factory()), 1);
    ASSERT_NE(COMMEND_STAT_PER_WORKER, nullptr);
    auto *stat = static_cast<COMMENDWorkerStat *>(
        REDAWorker_assertObject(wd.worker(), COMMEND_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->timeSent.sec, 0);
    // A finalize without a worker must change nothing: it logs one precondition message and the
    // description stays set, so the full call that follows can still clear it.
    COMMENDWorkerStat_finalize(wd.factory(), nullptr);
    EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    EXPECT_NE(COMMEND_STAT_PER_WORKER, nullptr);
    COMMENDWorkerStat_finalize(wd.factory(), wd.worker());
    EXPECT_EQ(COMMEND_STAT_PER_WORKER, nullptr);
    EXPECT_EQ(COMMENDWorkerStat_init(nullptr), 0);
}

TEST(WorkerStat, PrintsSendAndReceiveTimes) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    COMMENDWorkerStat stat{};
    stat.timeHandedOff = MOXNtpTime{3, 4};
    COMMENDWorkerStat_print(&stat, "stat", 0);
    const std::string all = log.all();
    EXPECT_NE(all.find("stat:"), std::string::npos) << all;
    for (const char *name : {"send", "timeSendEntered", "timeSent", "timeSendExited", "receive",
                             "timeReceiveEntered", "timeHandedOff", "timeReceivedExited"}) {
        EXPECT_NE(all.find(name), std::string::npos) << name << "\n" << all;
    }
    COMMENDWriterServiceMatchedDestinationStatistics counters{};
    // A negative value shows that the change counters print as signed numbers.
    counters.gapsSentBytesChange = -7;
    counters.samplesPushedCount = 5;
    COMMENDWriterServiceMatchedDestinationStatistics_print(&counters, nullptr, 0);
    EXPECT_EQ(log.count("- samplesPushedCount : 5"), 1) << log.all();
    EXPECT_EQ(log.count("- gapsSentBytesChange : -7"), 1) << log.all();
    // The two counters set above are excluded, leaving 18 printed as zero. Adding or removing a
    // printed counter changes this number.
    EXPECT_EQ(log.count(" : 0"), 18) << log.all();
}

} // namespace
