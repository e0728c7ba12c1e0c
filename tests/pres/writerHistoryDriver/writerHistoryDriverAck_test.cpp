// Acknowledgement, reclaim and keep duration through the writer history
// driver: the plugin's callbacks reaching the listener, moves of the first
// unacknowledged sequence number, completion of asynchronous publication,
// the counts with pseudo session ids, the unblock rule, bounds, pruning,
// keep duration, deadline and the setters; against the recording plugin and
// the in-memory history.
#include "mig/mig_rtpsAppAck.h"
#include "support/logCapture.h"
#include "writerHistoryDriverFixture.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

// Drives the writer history driver through acknowledgement, publication and expiry, and checks
// what it passes to the history plugin, stores in itself and reports to its listener. Most tests
// use FakeHistoryPlugin, which counts calls per slot and fails a slot when a code is set for it,
// so each test can follow one call down to the plugin and its result back up. Driver functions
// answer 1 or 0, while some also give a reason. The parameterized tests at the end run whole
// writes and acknowledgements over real history plugins, where a refused write succeeds once
// samples are freed.
const MIGRtpsGuid kAckReader{0x0a0a0a0au, 0x0b0b0b0bu, 0x0c0c0c0cu, 0x107u};

TEST(WriterHistoryDriverAck, AZeroReportChangesNothingAndABackwardOneIsOnlyLogged) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    REDASequenceNumber virtualSn{0, 9};
    const REDASequenceNumber zero{0, 0};
    // A first unacknowledged number of zero carries no report: the call succeeds without reaching
    // the plugin, even though a virtual number is given with it.
    EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), &virtualSn, &zero, 0, nullptr,
                                                           0, nullptr, nullptr),
              1);
    EXPECT_EQ(plugin.calls["changeFirstNonReclaimableSn"], 0);
    const REDASequenceNumber five = sn(5), three = sn(3);
    EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &five, 0, nullptr, 0,
                                                           nullptr, nullptr),
              1);
    ASSERT_EQ(plugin.changeSns.size(), 1u);
    EXPECT_EQ(v(plugin.changeSns[0]), 5);
    EXPECT_EQ(v(d->firstUnackedSn[0]), 5);
    {
        LogCapture log(PRESLog_setBitmaps);
        // A report of 3 after one of 5 would move the boundary back. The call still answers 1, but
        // the plugin is not called and the stored value stays at 5.
        EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &three, 0, nullptr,
                                                               0, nullptr, nullptr),
                  1);
        EXPECT_TRUE(log.contains("[Topic: Square, Type: ShapeType] Unexpected firstUnackSn (0,3) "
                                 "for session 0. Last firstUnackSn was (0,5)"))
            << log.all("\n");
        EXPECT_EQ(plugin.changeSns.size(), 1u);
        EXPECT_EQ(v(d->firstUnackedSn[0]), 5);
    }
    // Moves that come from application acknowledgement are ignored unless
    // enabled; an enabled one with a reader is not checked for order.
    EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &three, 0, &kAckReader,
                                                           1, nullptr, nullptr),
              1);
    EXPECT_EQ(plugin.changeSns.size(), 1u);
    d->property.appAckMovesEnabled = 1;
    EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &three, 0, &kAckReader,
                                                           1, nullptr, nullptr),
              1);
    ASSERT_EQ(plugin.changeSns.size(), 2u);
    EXPECT_EQ(v(plugin.changeSns[1]), 3);
    // The plugin received 3, but the driver's own record stays at 5. Application moves must not
    // disturb the value that later protocol reports are compared with.
    EXPECT_EQ(v(d->firstUnackedSn[0]), 5);
    // A plugin failure answers 0; the stored report has moved already.
    plugin.codes["changeFirstNonReclaimableSn"] = 2;
    const REDASequenceNumber seven = sn(7);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &seven, 0, nullptr, 0,
                                                           nullptr, nullptr),
              0);
    EXPECT_TRUE(log.contains("First non-reclaimable sequence number"));
    // The value is stored before the plugin is called, so a failure does not take it back.
    EXPECT_EQ(v(d->firstUnackedSn[0]), 7);
}

TEST(WriterHistoryDriverAck, AReliableAsynchronousWriterReclaimsBelowBothAckAndPublication) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.sessions(2);
    in.property.reliabilityKind = 2;
    in.property.asynchronousPublication = 1;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    const REDASequenceNumber ten = sn(10), eight = sn(8), twelve = sn(12);
    ASSERT_EQ(PRESWriterHistoryDriver_completeBeAsynchPub(d.get(), &ten, 1, nullptr, nullptr), 1);
    EXPECT_EQ(v(d->lastAsynchPublishedSn[1]), 10);
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &eight, 1, nullptr, 0,
                                                           nullptr, nullptr),
              1);
    // The first unacknowledged number is 8, so the last acknowledged one is 7.
    EXPECT_EQ(v(d->lastAckedSn[1]), 7);
    // The boundary follows the slower side: the smaller of 7 acknowledged and 10 published is 7,
    // and the first sample to keep is the next one, 8.
    EXPECT_EQ(v(plugin.changeSns.back()), 8);
    EXPECT_EQ(plugin.changeSessions.back(), 1);
    // Publication completes past the acknowledgement: the point stays 8.
    ASSERT_EQ(PRESWriterHistoryDriver_completeBeAsynchPub(d.get(), &twelve, 1, nullptr, nullptr),
              1);
    EXPECT_EQ(v(plugin.changeSns.back()), 8);
    // This variant takes the number from the sample itself, so publication moves on to 14 while
    // the acknowledgement still holds the boundary at 8.
    plugin.samples[0].generatorSample.sn = sn(14);
    ASSERT_EQ(PRESWriterHistoryDriver_completeBeAsynchPubBySample(d.get(), &plugin.samples[0], 1,
                                                                  nullptr, nullptr),
              1);
    EXPECT_EQ(v(d->lastAsynchPublishedSn[1]), 14);
    EXPECT_EQ(v(plugin.changeSns.back()), 8);
    ASSERT_EQ(
        PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(d.get(), &ten, 1, nullptr, nullptr), 1);
    EXPECT_EQ(v(plugin.changeSns.back()), 8);
    // This variant stores the number it is given even when it is lower, so 14 becomes 10. The
    // boundary stays at 8 because 10 is still above the 7 acknowledged.
    EXPECT_EQ(v(d->lastAsynchPublishedSn[1]), 10);
    // A reliable writer frees samples by moving the session's boundary, not by marking single
    // samples.
    EXPECT_EQ(plugin.calls["makeSampleReclaimable"], 0);
    // The ids are deliberately out of order: results follow the order of this array, not the
    // session numbers.
    const int32_t ids[2] = {1, 0};
    REDASequenceNumber highest[2]{};
    PRESWriterHistoryDriver_getHighestReclaimableSn(d.get(), highest, 2, ids);
    EXPECT_EQ(v(highest[0]), 7);
    EXPECT_EQ(v(highest[1]), 0); // just below the first available sample
    // A bad session id is a precondition failure.
    LogCapture log(PRESLog_setBitmaps);
    // A failed precondition is logged as fatal, which would end the test program unless aborting
    // is turned off. The writer has two sessions, so id 2 is the first one out of range.
    log.noAbortOnFatal();
    EXPECT_EQ(PRESWriterHistoryDriver_completeBeAsynchPub(d.get(), &ten, 2, nullptr, nullptr), 0);
}

TEST(WriterHistoryDriverAck, ABestEffortWriterMakesTheSampleReclaimable) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.property.reliabilityKind = 1;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_completeBeAsynchPubBySample(d.get(), &plugin.samples[0], 0,
                                                                  nullptr, nullptr),
              1);
    EXPECT_EQ(plugin.calls["makeSampleReclaimable"], 1);
    // With the sample in hand there is nothing to look up, so the driver goes straight to the
    // plugin's reclaim call.
    EXPECT_EQ(plugin.calls["findSample"], 0);
    // By number: found, made reclaimable and given back.
    const REDASequenceNumber four = sn(4);
    ASSERT_EQ(PRESWriterHistoryDriver_completeBeAsynchPub(d.get(), &four, 0, nullptr, nullptr), 1);
    EXPECT_EQ(plugin.calls["findSample"], 1);
    EXPECT_EQ(plugin.calls["makeSampleReclaimable"], 2);
    // A sample found by number is on loan from the plugin and has to be given back after it was
    // marked.
    EXPECT_EQ(plugin.calls["returnSampleLoan"], 1);
    ASSERT_EQ(
        PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(d.get(), &four, 0, nullptr, nullptr),
        1);
    // Everything up to 4 becomes reclaimable in one step, by moving the first number to keep to 5
    // instead of visiting each sample.
    EXPECT_EQ(v(plugin.changeSns.back()), 5);
    {
        plugin.codes["makeSampleReclaimable"] = 2;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESWriterHistoryDriver_completeBeAsynchPubBySample(d.get(), &plugin.samples[0],
                                                                      0, nullptr, nullptr),
                  0);
        EXPECT_TRUE(log.contains("Make sample reclaimable"));
        // The code is cleared so that the next failure can come only from the lookup.
        plugin.codes.erase("makeSampleReclaimable");
    }
    plugin.codes["findSample"] = 2;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_completeBeAsynchPub(d.get(), &four, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("Make sample reclaimable"));
    // The count still includes the failed attempt above. The failed lookup adds nothing, since
    // there is no sample to mark.
    EXPECT_EQ(plugin.calls["makeSampleReclaimable"], 3);
}

TEST(WriterHistoryDriverAck, WaitersAreServedOnAChangeUnderAppAckOrWithDurableSubscriptions) {
    struct Row {
        int changed;
        int32_t ackKind, durable;
        bool served;
    };
    const Row rows[] = {
        {0, 0, 0, false}, {1, 0, 0, true}, {0, 1, 0, true}, {0, 0, 1, true}, {1, 1, 1, true},
    };
    for (const Row &r : rows) {
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.property.acknowledgmentKind = r.ackKind;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        // The flag is set on the driver itself after creation, because it is not among the
        // properties passed in.
        d->hasDurableSubscriptions = r.durable;
        plugin.changed = r.changed;
        std::vector<char> woken;
        Waiter a(&woken, 'A');
        unsigned char params[32] = {};
        const REDASequenceNumber two = sn(2);
        // Each reclaiming operation follows the rule.
        PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
        ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &two, 0, nullptr,
                                                               0, nullptr, nullptr),
                  1);
        // Serving a waiter ends its request, so it is added again before each operation.
        PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
        ASSERT_EQ(PRESWriterHistoryDriver_completeBeAsynchPubBySample(d.get(), &plugin.samples[0],
                                                                      0, nullptr, nullptr),
                  1);
        PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
        ASSERT_EQ(PRESWriterHistoryDriver_checkSampleKeepDuration(
                      d.get(), nullptr, nullptr, nullptr, 1, in.sessionIds.data(), nullptr),
                  1);
        // A row that serves its waiters wakes this one three times, once for each of the three
        // operations above; any other row does not wake it at all.
        EXPECT_EQ(woken.size(), r.served ? 3u : 0u)
            << "changed " << r.changed << " ackKind " << r.ackKind << " durable " << r.durable;
        // In the rows without service the request is still queued. It is taken out so that the
        // next part starts with exactly one.
        PRESWriterHistoryDriver_removeUnblockRequest(d.get(), &a.listener, params);
        // An application acknowledgement message serves them only on a change.
        woken.clear();
        PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
        MIGRtpsAppAck message{};
        int reason = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_assertAppAck(d.get(), &reason, &message, &kAckReader, 0,
                                                       nullptr),
                  1);
        // The acknowledgement kind and durable subscriptions do not matter here. The row {0, 1, 0}
        // was served by the three operations above but is not served by the message.
        EXPECT_EQ(woken.size(), r.changed ? 1u : 0u);
        // Pruning serves them when samples were removed.
        woken.clear();
        PRESWriterHistoryDriver_removeUnblockRequest(d.get(), &a.listener, params);
        PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
        REDASequenceNumber first{}, firstVirtual{};
        const MOXNtpTime now{3, 0};
        // The answer tells whether samples were removed, so 0 here is not an error. The first
        // available number is filled in either way.
        EXPECT_EQ(PRESWriterHistoryDriver_pruneExpiredEntries(d.get(), &first, &firstVirtual, 0,
                                                              &now, 0, nullptr),
                  r.changed);
        EXPECT_EQ(woken.size(), r.changed ? 1u : 0u);
        EXPECT_EQ(v(first), 1);
    }
}

TEST(WriterHistoryDriverAck, ApplicationAcknowledgementMessagesReportPluginFailures) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    MIGRtpsAppAck message{};
    int reason = 0;
    plugin.codes["assertAppAck"] = 5;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESWriterHistoryDriver_assertAppAck(d.get(), &reason, &message, &kAckReader, 0,
                                                       nullptr),
                  0);
        // The plugin's code does not reach the caller as it is: its 5 arrives as reason 4.
        EXPECT_EQ(reason, 4);
        EXPECT_TRUE(log.contains("Application-acknowledgement sample"));
    }
    // Without the plugin's slots, the answer is not supported.
    plugin.plugin.isSampleAppAck = nullptr;
    const PRESOriginalWriterInfo info{in.writerGuid, sn(6)};
    int acknowledged = -1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESWriterHistoryDriver_isSampleAppAck(d.get(), &reason, &acknowledged, &info, nullptr), 0);
    EXPECT_EQ(reason, 1);
    EXPECT_TRUE(log.contains("Checking if the sample with sequence number (0, 6) has been "
                             "application acknowledged."));
    plugin.codes["getSessionSampleCount"] = 5;
    int32_t count = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_getSessionSampleCount(d.get(), &reason, &count, 0, nullptr),
              0);
    EXPECT_EQ(reason, 4);
    EXPECT_TRUE(log.contains("Session 0 sample count"));
    plugin.codes.erase("getSessionSampleCount");
    EXPECT_EQ(PRESWriterHistoryDriver_getSessionSampleCount(d.get(), &reason, &count, 0, nullptr),
              1);
    // Success writes the reason as well, replacing the 4 left by the failed call.
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(count, 3);
}

TEST(WriterHistoryDriverAck, PseudoSessionIdsGiveTheSumAndTheLargestAndAreRestored) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.sessions(3);
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // The sessions hold 4, 9 and 2, so the sum is 15 and the largest is 9.
    plugin.counts = {4, 9, 2};
    {
        int32_t ids[1] = {PRES_WRITER_HISTORY_DRIVER_SESSION_SUM};
        int32_t counts[1] = {};
        PRESWriterHistoryDriver_getNonReclaimableCount(d.get(), counts, 1, ids, nullptr);
        EXPECT_EQ(counts[0], 15);
        // The id array belongs to the caller and is not const. Whatever the driver writes into it
        // while asking the plugin has to be undone before it returns.
        EXPECT_EQ(ids[0], -3);
        // No real id: only the per-session call.
        EXPECT_EQ(plugin.calls["getNonReclaimableSamplesCount"], 1);
    }
    {
        // Pseudo and real ids can be mixed. Each result keeps the place of its id, so the middle
        // slot holds the count of session 2 alone.
        int32_t ids[3] = {PRES_WRITER_HISTORY_DRIVER_SESSION_MAX, 2,
                          PRES_WRITER_HISTORY_DRIVER_SESSION_SUM};
        int32_t counts[3] = {};
        PRESWriterHistoryDriver_getAppAckNonReclaimableCount(d.get(), counts, 3, ids, nullptr);
        EXPECT_EQ(counts[0], 9);
        EXPECT_EQ(counts[1], 2);
        EXPECT_EQ(counts[2], 15);
        EXPECT_EQ(ids[0], -2);
        EXPECT_EQ(ids[2], -3);
        // One call serves the real id, and a second one fetches the counts of all sessions, from
        // which both the largest and the sum are taken.
        EXPECT_EQ(plugin.calls["getAppAckNonReclaimableSamplesCount"], 2);
    }
    // On a failure, the plain count goes on; the app-ack count stops.
    plugin.codes["getNonReclaimableSamplesCount"] = 2;
    plugin.codes["getAppAckNonReclaimableSamplesCount"] = 2;
    {
        int32_t ids[2] = {PRES_WRITER_HISTORY_DRIVER_SESSION_SUM, 1};
        int32_t counts[2] = {};
        LogCapture log(PRESLog_setBitmaps);
        PRESWriterHistoryDriver_getNonReclaimableCount(d.get(), counts, 2, ids, nullptr);
        EXPECT_EQ(counts[0], 15);
        EXPECT_EQ(ids[0], -3);
        EXPECT_TRUE(log.contains("Number of non-reclaimable samples"));
    }
    {
        int32_t ids[2] = {PRES_WRITER_HISTORY_DRIVER_SESSION_SUM, 1};
        int32_t counts[2] = {};
        LogCapture log(PRESLog_setBitmaps);
        PRESWriterHistoryDriver_getAppAckNonReclaimableCount(d.get(), counts, 2, ids, nullptr);
        EXPECT_EQ(counts[0], 4); // what session 0 gave, not the sum
        // The ids are restored on the early exit too, so the caller can use the array again after
        // a failure.
        EXPECT_EQ(ids[0], -3);
        EXPECT_TRUE(log.contains("Number of application-acknowledged non-reclaimable samples"));
    }
}

TEST(WriterHistoryDriverAck, ASingleSessionAsksThePluginOnceEvenForPseudoIds) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    plugin.counts = {6};
    // With one session, the sum and the largest are both simply that session's count, 6, so one
    // plugin call can fill both slots and no separate per-session call is needed.
    int32_t ids[2] = {PRES_WRITER_HISTORY_DRIVER_SESSION_SUM,
                      PRES_WRITER_HISTORY_DRIVER_SESSION_MAX};
    int32_t counts[2] = {};
    PRESWriterHistoryDriver_getNonReclaimableCount(d.get(), counts, 2, ids, nullptr);
    EXPECT_EQ(counts[0], 6);
    EXPECT_EQ(counts[1], 6);
    EXPECT_EQ(ids[0], -3);
    EXPECT_EQ(ids[1], -2);
    EXPECT_EQ(plugin.calls["getNonReclaimableSamplesCount"], 1);
    // A failing plugin is logged; the ids stay as given.
    plugin.codes["getNonReclaimableSamplesCount"] = 2;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(d.get(), counts, 2, ids, nullptr), 0);
    EXPECT_TRUE(log.contains("Number of non-reclaimable samples"));
    // Putting the ids back must not depend on the plugin's success, so both pseudo ids are checked
    // again after the failure.
    EXPECT_EQ(ids[0], -3);
    EXPECT_EQ(ids[1], -2);
}

TEST(WriterHistoryDriverAck, PluginCallbacksReachTheListener) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // The plugin received this table when the driver was created. Calling through it does what a
    // history would do when it removes a sample or sees an acknowledgement.
    const PRESWriterHistoryDriverPluginCallbacks *cb = plugin.callbacks;
    ASSERT_NE(cb, nullptr);
    Listener &l = in.listener;
    // A removed sample with a cookie goes through the type's hook first.
    static int hooked = 0;
    type.plugin.returnWriterLoanedSampleFromCookie = [](void *, void *) { ++hooked; };
    char word[8] = {};
    PAVO_WriterHistory_Sample removed{};
    removed.cookie = REDABuffer{8, word};
    EXPECT_EQ(cb->onRemoveSample(cb, &removed, nullptr), 0);
    EXPECT_EQ(l.removed, 1);
    EXPECT_EQ(hooked, 1);
    // An empty cookie means there is nothing to return to the type, so the hook is skipped while
    // the listener is still told.
    removed.cookie.length = 0;
    EXPECT_EQ(cb->onRemoveSample(cb, &removed, nullptr), 0);
    EXPECT_EQ(hooked, 1);
    // From here on the listener reports failure. The remove callback passes this on as 2, whereas
    // the replace callback only logs it and still answers 0.
    l.answer = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(cb->onRemoveSample(cb, &removed, nullptr), 2);
        EXPECT_TRUE(log.contains("Remove sample callback"));
        const MIGRtpsKeyHash key{};
        EXPECT_EQ(cb->onReplaceInstance(cb, &key, nullptr), 0);
        EXPECT_EQ(l.replaced, 1);
        EXPECT_TRUE(log.contains("Replace instance callback"));
    }
    l.answer = 1;
    // Application acknowledgement: without response data only when every
    // one is to be reported, which is the default.
    EXPECT_EQ(d->property.notifyEveryAppAck, 1);
    d->property.notifyEveryAppAck = 0;
    const REDASequenceNumber vsn = sn(3);
    EXPECT_EQ(cb->onApplicationAcknowledgement(cb, &in.writerGuid, &vsn, nullptr, nullptr, 0,
                                               &kAckReader, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(l.appAcks, 0);
    const char response[3] = {1, 2, 3};
    // A response pointer with a length of 0 counts as no response data, so this call is not
    // reported either. With a length of 3, the next one is.
    EXPECT_EQ(cb->onApplicationAcknowledgement(cb, &in.writerGuid, &vsn, nullptr, response, 0,
                                               &kAckReader, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(l.appAcks, 0);
    EXPECT_EQ(cb->onApplicationAcknowledgement(cb, &in.writerGuid, &vsn, nullptr, response, 3,
                                               &kAckReader, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(l.appAcks, 1);
    // With this flag on, an acknowledgement is reported even when it carries no response data.
    d->property.notifyEveryAppAck = 1;
    EXPECT_EQ(cb->onApplicationAcknowledgement(cb, &in.writerGuid, &vsn, nullptr, nullptr, 0,
                                               &kAckReader, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(l.appAcks, 2);
    l.answer = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(cb->onApplicationAcknowledgement(cb, &in.writerGuid, &vsn, nullptr, nullptr, 0,
                                                   &kAckReader, 0, nullptr, nullptr),
                  2);
        EXPECT_TRUE(log.contains("Application-acknowledgement callback"));
    }
    const PAVO_WriterHistory_OriginalWriterInfo empty{};
    EXPECT_EQ(cb->onEmptyVirtualWriterInfo(cb, &empty, nullptr), 0);
    EXPECT_EQ(l.empties, 1);
    // Without listener operations nothing is called and all answer 0.
    d->listener = PRESWriterHistoryDriverListener{};
    EXPECT_EQ(cb->onRemoveSample(cb, &removed, nullptr), 0);
    EXPECT_EQ(cb->onApplicationAcknowledgement(cb, &in.writerGuid, &vsn, nullptr, response, 3,
                                               &kAckReader, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(cb->onEmptyVirtualWriterInfo(cb, &empty, nullptr), 0);
    // The three are the two removals that succeeded and the one the listener refused; the call
    // after clearing did not reach it.
    EXPECT_EQ(l.removed, 3);
}

TEST(WriterHistoryDriverAck, TheDeadlineHandleTakesTheKindOfTheType) {
    struct Row {
        int keyKind;
        uint16_t encapsulation;
        int32_t md5;
        int32_t kind;
    };
    const Row rows[] = {
        {0, 1, 0, 0}, {2, 1, 0, 1}, {2, 1, 1, 2}, {2, 7, 0, 3}, {2, 11, 1, 4}, {2, 12, 0, 1},
    };
    // A type without a key gives kind 0. For keyed types the encapsulation picks a pair of kinds,
    // 1 and 2 for id 1 but 3 and 4 for ids 7 and 11, and forcing MD5 takes the second of the pair.
    // So id 11 with MD5 gives 4, while id 12 without it gives 1.
    for (const Row &r : rows) {
        FakeType type;
        // The key kind has to be set before the driver is made from the type.
        type.keyKind = r.keyKind;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.encapsulations = {{static_cast<int16_t>(r.encapsulation), 0, 0, 0}};
        in.property.forceMd5KeyHash = r.md5;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        int32_t count = -1;
        PRESInstanceHandle h{};
        const MOXNtpTime now{9, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_checkDeadline(d.get(), &count, &h, &now, nullptr), 1);
        // When the plugin knows no instance, the call still succeeds and reports a count of 0, so
        // callers have to look at the count before they use the handle.
        EXPECT_EQ(count, 0);
        plugin.instanceKnown = true;
        plugin.instance.keyHash.value[0] = 0x5a;
        plugin.instance.keyHash.length = 16;
        ASSERT_EQ(PRESWriterHistoryDriver_checkDeadline(d.get(), &count, &h, &now, nullptr), 1);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(h.kind, r.kind) << "keyKind " << r.keyKind << " encapsulation " << r.encapsulation
                                  << " md5 " << r.md5;
        // The hash and its length are taken from the plugin's instance; only the kind is worked
        // out by the driver.
        EXPECT_EQ(h.keyHash[0], 0x5a);
        EXPECT_EQ(h.length, 16);
    }
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    plugin.codes["checkDeadline"] = 2;
    int32_t count = -1;
    PRESInstanceHandle h{};
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_checkDeadline(d.get(), &count, &h, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("Deadline for instance with key hash"));
}

TEST(WriterHistoryDriverAck, KeepDurationReadsWhatIsKeptAndSince) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.sessions(2);
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    MOXNtpTime t{};
    ASSERT_EQ(PRESWriterHistoryDriver_getFirstNonReclaimableTimestamp(d.get(), &t), 1);
    // Before any check has run there is no kept sample to date, and the answer is an infinite time
    // instead of an error.
    EXPECT_EQ(MOXNtpTime_compareI(t, MOX_NTP_TIME_INFINITE), 0);
    plugin.firstNonReclaimable = sn(4);
    REDASequenceNumber sns[2]{};
    const MOXNtpTime now{2, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_checkSampleKeepDuration(d.get(), sns, &t, &now, 2,
                                                              in.sessionIds.data(), nullptr),
              1);
    // The plugin is asked once for each session in the list.
    EXPECT_EQ(plugin.calls["checkSampleKeepDuration"], 2);
    EXPECT_EQ(v(sns[0]), 4);
    EXPECT_EQ(v(sns[1]), 4);
    EXPECT_EQ(t.sec, 5);
    MOXNtpTime copy{};
    PRESWriterHistoryDriver_getFirstNonReclaimableTimestamp(d.get(), &copy);
    // The check stored its time in the driver, so this getter returns the same 5 seconds without a
    // new check.
    EXPECT_EQ(copy.sec, 5);
    plugin.codes["checkSampleKeepDuration"] = 2;
    // This log stays in place to the end of the test, so each later expectation looks for the text
    // of its own operation.
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_checkSampleKeepDuration(d.get(), sns, &t, &now, 2,
                                                              in.sessionIds.data(), nullptr),
              0);
    EXPECT_TRUE(log.contains("First non-expired sequence number"));
    // Bounds pass straight through.
    REDASequenceNumber first[2]{}, firstVirtual[2]{};
    MOXNtpTime kept[2]{};
    EXPECT_EQ(PRESWriterHistoryDriver_getFirstAvailableSn(d.get(), first, firstVirtual, 2,
                                                          in.sessionIds.data(), nullptr),
              1);
    EXPECT_EQ(v(first[1]), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getFirstNonReclaimableSn(d.get(), first, kept, 2,
                                                               in.sessionIds.data(), nullptr),
              1);
    EXPECT_EQ(v(first[1]), 4);
    // Both slots are made to fail only now, after their successful answers were checked, so the
    // same calls can be repeated with the same arguments.
    plugin.codes["getFirstAvailableSn"] = 2;
    plugin.codes["getFirstNonReclaimableSn"] = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_getFirstAvailableSn(d.get(), first, firstVirtual, 2,
                                                          in.sessionIds.data(), nullptr),
              0);
    EXPECT_TRUE(log.contains("First available sequence number"));
    EXPECT_EQ(PRESWriterHistoryDriver_getFirstNonReclaimableSn(d.get(), first, kept, 2,
                                                               in.sessionIds.data(), nullptr),
              0);
    EXPECT_TRUE(log.contains("First non-reclaimable sequence number"));
    plugin.codes["pruneExpiredSamples"] = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_pruneExpiredEntries(d.get(), first, firstVirtual, 0, &now, 0,
                                                          nullptr),
              0);
    EXPECT_TRUE(log.contains("Expired samples"));
}

TEST(WriterHistoryDriverAck, SettersStoreTheirValueAndLogFailuresInNanoseconds) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // The fraction counts units of 1/2^32 second. So 0x80000000 is half a second and the first
    // value is 1.5 seconds, while a fraction of 1 is about 0.23 nanoseconds and appears as 1 nsec
    // in the messages below.
    const MOXNtpTime half{1, 0x80000000u}, small{0, 1}, two{2, 0};
    PRESWriterHistoryDriver_setDeadlinePeriod(d.get(), &half, nullptr);
    PRESWriterHistoryDriver_setLifespan(d.get(), &two, nullptr, nullptr);
    EXPECT_EQ(d->property.deadlinePeriod.frac, 0x80000000u);
    EXPECT_EQ(d->property.lifespan.sec, 2);
    EXPECT_EQ(plugin.calls["setDeadline"], 1);
    EXPECT_EQ(plugin.calls["setLifespan"], 1);
    EXPECT_EQ(PRESWriterHistoryDriver_setSampleKeepDuration(d.get(), &small, &two, nullptr), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_scaleSampleKeepDuration(d.get(), &two, nullptr), 1);
    const int32_t ids[1] = {0};
    // The two flags are passed as 1, 0 here and as 0, 1 further down, so swapping them on the way
    // to the plugin would show.
    EXPECT_EQ(PRESWriterHistoryDriver_setSampleKeepDurationMode(d.get(), 1, ids, 1, 0, nullptr), 1);
    EXPECT_EQ(plugin.keepDurationFlags[0], 1) << "some readers still acknowledge";
    EXPECT_EQ(plugin.keepDurationFlags[1], 0);
    EXPECT_EQ(PRESWriterHistoryDriver_setSampleKeepDurationMode(d.get(), 1, ids, 0, 1, nullptr), 1);
    EXPECT_EQ(plugin.keepDurationFlags[0], 0);
    EXPECT_EQ(plugin.keepDurationFlags[1], 1);
    // Each slot used by the setters fails from here on, so every call below has to leave its own
    // message.
    for (const char *slot : {"setDeadline", "setLifespan", "setAutopurgeInstanceOnUnregisterDelay",
                             "setAutopurgeInstanceOnDisposeDelay", "setSampleKeepDuration",
                             "scaleSampleKeepDuration", "setSampleKeepDurationMode"}) {
        plugin.codes[slot] = 2;
    }
    const MOXNtpTime later{3, 0};
    LogCapture log(PRESLog_setBitmaps);
    PRESWriterHistoryDriver_setDeadlinePeriod(d.get(), &later, nullptr);
    // The new period is stored although the plugin refused it, so after a failure the property and
    // the plugin can differ. The deadline setter returns nothing, and the log is the only sign.
    EXPECT_EQ(d->property.deadlinePeriod.sec, 3);
    PRESWriterHistoryDriver_setDeadlinePeriod(d.get(), &half, nullptr);
    PRESWriterHistoryDriver_setLifespan(d.get(), &small, nullptr, nullptr);
    EXPECT_EQ(d->property.lifespan.frac, 1u);
    PRESWriterHistoryDriver_setAutopurgeInstanceOnUnregisterDelay(d.get(), &two, nullptr);
    PRESWriterHistoryDriver_setAutopurgeInstanceOnDisposeDelay(d.get(), &half, nullptr);
    // Unlike the deadline and lifespan setters, the keep duration calls return a result, so the
    // caller learns of the failure directly.
    EXPECT_EQ(PRESWriterHistoryDriver_setSampleKeepDuration(d.get(), &small, &two, nullptr), 0);
    EXPECT_EQ(PRESWriterHistoryDriver_scaleSampleKeepDuration(d.get(), &half, nullptr), 0);
    EXPECT_EQ(PRESWriterHistoryDriver_setSampleKeepDurationMode(d.get(), 1, ids, 1, 0, nullptr), 0);
    // The texts have to appear in the order of the calls. The first value of 1.5 seconds is
    // written as 1 sec and 500000000 nsec, which checks the conversion of the fraction.
    EXPECT_TRUE(log.inOrder(
        {"Deadline period to 3 sec and 0 nsec", "Deadline period to 1 sec and 500000000 nsec",
         "Lifespan to 0 sec and 1 nsec",
         "Delay of autopurge instance on unregister to 2 sec and 0 nsec",
         "Delay of autopurge instance on dispose to 1 sec and 500000000 nsec",
         "Sample keep duration in the range 0 sec 1 nsec - 2 sec 0 nsec",
         "Sample keep duration to 1 sec and 500000000 nsec", "Auto-acknowledge delay mode"}))
        << log.all("\n");
}

// The whole path over both histories: a reliable writer with a send
// window of 2 blocks the third write until the protocol acknowledges.
struct WriterHistoryDriverAckOver : OverRealPlugins {};

TEST_P(WriterHistoryDriverAckOver, AnAcknowledgementFreesTheSendWindow) {
    RealPlugin memory(GetParam());
    FakeType type;
    DriverInputs in;
    // The plugin changes the inputs, so this has to come before the driver is made from them.
    memory.use(in);
    in.property.reliabilityKind = 2;
    in.property.sendWindowSize = 2;
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    ASSERT_EQ(write(d.get(), 1, &reason), 1);
    ASSERT_EQ(write(d.get(), 2, &reason), 1);
    int32_t ids[1] = {0};
    int32_t counts[1] = {};
    PRESWriterHistoryDriver_getNonReclaimableCount(d.get(), counts, 1, ids, nullptr);
    // Nothing has been acknowledged yet, so both written samples count against the window of 2.
    EXPECT_EQ(counts[0], 2);
    // The refused write stores nothing: the same number 3 is written successfully later on.
    EXPECT_EQ(write(d.get(), 3, &reason), 0);
    EXPECT_EQ(reason, 15);
    std::vector<char> woken;
    Waiter a(&woken, 'A');
    unsigned char params[32] = {};
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params), 1);
    // The reader acknowledges the first sample.
    const REDASequenceNumber two = sn(2);
    // A reader is named, but the argument after it is 0, so this is a protocol acknowledgement.
    // With 2 as the first unacknowledged number, only sample 1 is covered.
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &two, 0, &kAckReader,
                                                           0, nullptr, nullptr),
              1);
    EXPECT_EQ(woken, std::vector<char>{'A'});
    PRESWriterHistoryDriver_getNonReclaimableCount(d.get(), counts, 1, ids, nullptr);
    // One of the two places is free again, which is just enough for the write that follows.
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(write(d.get(), 3, &reason), 1);
    REDASequenceNumber first[1]{};
    MOXNtpTime kept[1]{};
    ASSERT_EQ(
        PRESWriterHistoryDriver_getFirstNonReclaimableSn(d.get(), first, kept, 1, ids, nullptr), 1);
    // The write of sample 3 does not move the boundary: sample 2 is still the oldest one without
    // an acknowledgement.
    EXPECT_EQ(v(first[0]), 2);
}

// A keep-all history of 3 samples is full until the protocol acknowledges
// its oldest sample; a waiter is served when the acknowledgement comes.
TEST_P(WriterHistoryDriverAckOver, AFullKeepAllHistoryWaitsForTheAcknowledgement) {
    RealPlugin plugin(GetParam());
    FakeType type;
    DriverInputs in;
    plugin.use(in);
    in.property.reliabilityKind = 2;
    in.property.historyKind = 1;
    // The second value is the limit: with keep-all history the writer may hold 3 samples and
    // cannot drop an old one to make room.
    in.property.sampleCount = {1, 3, -1};
    DriverPtr d(in.make(type, plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    for (uint32_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(write(d.get(), k, &reason), 1) << k;
    }
    // The reason is cleared so that the value checked below is sure to come from the refused
    // write.
    reason = 0;
    EXPECT_EQ(write(d.get(), 4, &reason), 0);
    EXPECT_EQ(reason, PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES);
    std::vector<char> woken;
    Waiter a(&woken, 'A');
    unsigned char params[32] = {};
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params), 1);
    // An acknowledgement of nothing new frees nothing.
    const REDASequenceNumber one = sn(1), two = sn(2);
    // A first unacknowledged number of 1 says that no sample has arrived yet. The boundary does
    // not move, the waiter stays queued and the write is refused again.
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &one, 0, nullptr, 0,
                                                           nullptr, nullptr),
              1);
    EXPECT_TRUE(woken.empty());
    EXPECT_EQ(write(d.get(), 4, &reason), 0);
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &two, 0, nullptr, 0,
                                                           nullptr, nullptr),
              1);
    EXPECT_EQ(woken, std::vector<char>{'A'});
    EXPECT_EQ(write(d.get(), 4, &reason), 1);
    // Only sample 1 was freed. Sample 4 took its place, so samples 2, 3 and 4 fill the history
    // once more.
    EXPECT_EQ(write(d.get(), 5, &reason), 0);
    // The waiter is declared after the driver and is destroyed before it, so a request naming its
    // listener is taken out first.
    PRESWriterHistoryDriver_removeUnblockRequest(d.get(), &a.listener, params);
}

// With application acknowledgement the protocol acknowledgement alone frees
// nothing: the sample goes once the application-acknowledging reader has
// acknowledged it too, and the acknowledgement message reports the change.
TEST_P(WriterHistoryDriverAckOver, AnApplicationAcknowledgementFreesWhatTheProtocolAcknowledged) {
    RealPlugin plugin(GetParam());
    FakeType type;
    DriverInputs in;
    plugin.use(in);
    in.property.reliabilityKind = 2;
    in.property.historyKind = 1;
    in.property.sampleCount = {1, 3, -1};
    in.property.acknowledgmentKind = 1;
    in.property.appAckRemoteReaderCount = 2;
    DriverPtr d(in.make(type, plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // The reader has to be known to the driver before the writes, so that its application
    // acknowledgement is awaited for these samples.
    ASSERT_EQ(PRESWriterHistoryDriver_assertRemoteReader(d.get(), 0, &kAckReader, nullptr, 0, 1, 1,
                                                         nullptr),
              1);
    int reason = 0;
    for (uint32_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(write(d.get(), k, &reason), 1) << k;
    }
    // The protocol now covers samples 1 to 3, yet the write below is still refused because no
    // application acknowledgement has come.
    const REDASequenceNumber four = sn(4);
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &four, 0, nullptr, 0,
                                                           nullptr, nullptr),
              1);
    EXPECT_EQ(write(d.get(), 4, &reason), 0);
    std::vector<char> woken;
    Waiter a(&woken, 'A');
    unsigned char params[32] = {};
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params), 1);
    // The message covers samples 1 and 2 only, so sample 3 stays held although the protocol has
    // acknowledged it.
    REDASequenceNumberInterval interval{};
    interval.firstSn = sn(1);
    interval.lastSn = sn(2);
    interval.userDataValid = 1;
    MIGRtpsAppAckPerVirtualWriter entry;
    MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &in.writerGuid, nullptr, &interval, 0);
    REDAInlineList entries;
    REDAInlineList_initialize(&entries);
    MIGRtpsAppAck message{};
    MIGRtpsAppAck_setFromList(&message, &entries);
    // The list has to be initialized and attached to the message before the entry is added. The
    // entry is a local object, as are the list and the interval, so they have to stay in scope
    // until the driver has handled the message.
    MIGRtpsAppAck_assertVirtualWriter(&message, &entry);
    ASSERT_EQ(
        PRESWriterHistoryDriver_assertAppAck(d.get(), &reason, &message, &kAckReader, 0, nullptr),
        1);
    EXPECT_EQ(woken, std::vector<char>{'A'});
    EXPECT_EQ(write(d.get(), 4, &reason), 1);
    // Two samples were freed, so two writes fit. Samples 3, 4 and 5 then fill the history, and the
    // sixth is refused.
    EXPECT_EQ(write(d.get(), 5, &reason), 1);
    EXPECT_EQ(write(d.get(), 6, &reason), 0);
    PRESWriterHistoryDriver_removeUnblockRequest(d.get(), &a.listener, params);
}

// Each test above runs twice, with false and with true, and RealPlugin uses the value to choose
// the history.
INSTANTIATE_TEST_SUITE_P(Plugins, WriterHistoryDriverAckOver, ::testing::Bool(),
                         OverRealPlugins::name);

} // namespace
