// A writer's resends of its newest sample: the request's decisions (what is
// posted, what the service's resend lists hold afterwards), the resend event
// that sends each repeat and cleans up its locator segment, and the
// topic-query events of the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "pres/psServiceStandIns.hpp"
#include "psService/PsReaderWriterI.h"
#include "psWriterEnableFixture.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

using pavo::pres::participant::TableCursor;

// The resends the event made, by locator count (0: every destination).
std::vector<int32_t> g_sends;
// Replaces the real send, so no test has to write a sample first. The vector has no lock: in the
// threaded tests only the thread that fires events gets here, and the final firing on the main
// thread comes after the joins.
int countSend(PRESPsService *, PRESPsServiceWriterRW *, MOXNetioLocatorInlineList *, int32_t count,
              REDAWorker *) {
    g_sends.push_back(count);
    return 1;
}

std::vector<std::string> g_called;
void recordCall(const char *name) {
    g_called.emplace_back(name);
}

// The result is seconds plus a 32-bit binary fraction: 25 ms becomes 0 seconds and a fraction of
// about 107374182.
MOXNtpTime resendMs(uint32_t milliseconds) {
    MOXNtpTime t{};
    MOXNtpTime_packFromMillisec(t, milliseconds);
    return t;
}

// The IPv4 address sits in the last four of the sixteen bytes, so index 12 is its first octet and
// index 15 its last. Locators that differ in last octet or port count as different to the resend
// lists. The same address form serves for unicast too, as the argument a locator is passed in
// decides its list.
MOXNetioLocator resendUdp(unsigned char lastOctet, uint32_t port = 7400) {
    MOXNetioLocator l{};
    l.kind = 1;
    l.address.network_ordered_value[12] = 239;
    l.address.network_ordered_value[15] = lastOctet;
    l.port = port;
    return l;
}

// The policy holds its locators in a fixed array, so the caller has to stay within that size; the
// longest list used here has four.
PRESLocatorQosPolicy list(std::initializer_list<MOXNetioLocator> locators) {
    PRESLocatorQosPolicy p{};
    for (const MOXNetioLocator &l : locators) {
        p.locators[p.count++] = l;
    }
    return p;
}

class PsWriterResend : public pwtest::EnableFixture {
  protected:
    // The writer is created and enabled before the records are cleared and the hooks installed, so
    // a test starts with no sends counted.
    void SetUp() override {
        EnableFixture::SetUp();
        start();
        writer_ = create(publisher(), 0x102, property(true));
        ASSERT_NE(writer_, nullptr);
        ASSERT_EQ(enable(writer_), 1);
        g_sends.clear();
        g_called.clear();
        pavo::pres::psServiceStandInHooks().writerResend = countSend;
        pavo::pres::psServiceStandInHooks().called = recordCall;
    }

    // Passes the window in milliseconds and drops the reason, since the tests judge by the return
    // value and by what was posted. By default the first send is delayed.
    int resend(uint32_t minMs, uint32_t maxMs, int count, const PRESLocatorQosPolicy *multicast,
               const PRESLocatorQosPolicy *unicast, int relative = 1) {
        const MOXNtpTime lo = resendMs(minMs), hi = resendMs(maxMs);
        int reason = 0;
        return PRESPsWriter_resend(writer_, &reason, &lo, &hi, count, multicast, unicast, relative,
                                   worker_);
    }
    // Finds the area that guards the writer's record by placing a cursor on it; null when the
    // cursor cannot be started or the reference no longer names a record. The cursor ends with the
    // function, so the caller gets the area without holding it.
    REDAExclusiveArea *recordArea() {
        TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
        return c && c.gotoReference(&writer_->head.selfReference)
                   ? REDACursor_getRecordEAFnc(c.get())
                   : nullptr;
    }
    // Resend events are posted under this name, so their number and due times show what a request
    // decided before anything is sent.
    std::vector<MOXNtpTime> announcementTimes() {
        std::vector<MOXNtpTime> out;
        for (const auto &[name, time] : pendingEvents()) {
            if (name == "DP ANNOUNCE") {
                out.push_back(time);
            }
        }
        return out;
    }
    int announcements() { return pendingNamed("DP ANNOUNCE"); }
    // The lists belong to the service, so this size counts the locators of all its writers, not
    // just those of writer_.
    int32_t multicastListed() const { return service_->multicastResendLocatorList.parent.size; }
    int32_t unicastListed() const { return service_->unicastResendLocatorList.parent.size; }
    // The count for resends to every destination. A targeted resend keeps its repeats with its own
    // segment.
    int32_t resendCount() { return rw(writer_)->resendCount; }
    // Moves the clock past the longest delay of the tests' windows and fires.
    void step() {
        // The widest window used with this step is 10 to 20 ms, so 25 ms makes every pending
        // repeat due. A repeat rescheduled while firing lies in the future again, so each step
        // gives at most one send per event.
        clock_.advanceMilliseconds(25);
        fire();
    }

    PRESLocalEndpoint *writer_ = nullptr;
};

// Requests that post nothing, that only raise the count, and that post again.
TEST_F(PsWriterResend, UntargetedRequestsPostOneEventPerNewWindow) {
    // Both requests still return 1: having nothing to do is not a failure.
    EXPECT_EQ(resend(10, 20, 0, nullptr, nullptr), 1);
    EXPECT_EQ(resend(0, 0, 3, nullptr, nullptr), 1);
    EXPECT_EQ(announcements(), 0) << "a zero count or a zero maximum delay posts nothing";
    EXPECT_EQ(resendCount(), 0);

    EXPECT_EQ(resend(10, 20, 2, nullptr, nullptr), 1);
    EXPECT_EQ(announcements(), 1);
    // The stored count becomes the larger of the two, 3 instead of 2, and the pending event will
    // use it.
    EXPECT_EQ(resend(10, 20, 3, nullptr, nullptr), 1);
    EXPECT_EQ(announcements(), 1) << "the same window while pending only raises the count";
    EXPECT_EQ(resendCount(), 3);
    // The window 12 to 18 lies inside 10 to 20. The count of 1 is below the stored 3 and so leaves
    // it alone.
    EXPECT_EQ(resend(12, 18, 1, nullptr, nullptr), 1);
    EXPECT_EQ(announcements(), 2) << "a narrower window posts a second event";
    EXPECT_EQ(resendCount(), 3) << "the larger count stays";
}

// Given but empty lists are a resend to every destination: its event is
// posted and consumes the count.
TEST_F(PsWriterResend, EmptyListsResendToEveryDestination) {
    // Non-null pointers to policies with no locators, which must act like the null pointers of the
    // other tests.
    const PRESLocatorQosPolicy none{};
    ASSERT_EQ(resend(10, 20, 2, &none, &none), 1);
    EXPECT_EQ(announcements(), 1);
    // Two firings for the sends and a third that finds the count used up and ends the event.
    for (int i = 0; i < 3; ++i) {
        step();
    }
    // A recorded 0 means the send was given no locators, hence every destination.
    EXPECT_EQ(g_sends, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(resendCount(), 0);
    EXPECT_EQ(announcements(), 0);
}

// A resend to every destination with a count of 3 sends three times; its
// fourth firing finds the count used up and ends.
TEST_F(PsWriterResend, TheCountBoundsTheResendsToEveryDestination) {
    ASSERT_EQ(resend(10, 20, 3, nullptr, nullptr), 1);
    for (int i = 0; i < 3; ++i) {
        step();
        // Still pending even after the third send: the event does not look ahead, and notices the
        // spent count only when it next fires.
        EXPECT_EQ(announcements(), 1) << "rescheduled after send " << i + 1;
    }
    EXPECT_EQ(g_sends, (std::vector<int32_t>{0, 0, 0}));
    step();
    EXPECT_EQ(g_sends.size(), 3u);
    EXPECT_EQ(announcements(), 0);
}

// The first resend comes one random delay from now with the relative flag,
// at once without it.
TEST_F(PsWriterResend, TheRelativeFlagDelaysTheFirstResend) {
    // Read before the request. The clock moves only when the test advances it, so the bounds below
    // are exact and need no tolerance.
    const MOXNtpTime now = clock_.now();
    ASSERT_EQ(resend(10, 20, 1, nullptr, nullptr, 1), 1);
    auto events = announcementTimes();
    ASSERT_EQ(events.size(), 1u);
    MOXNtpTime lo{}, hi{};
    MOXNtpTime_add(lo, now, resendMs(10));
    MOXNtpTime_add(hi, now, resendMs(20));
    // Both ends of the window are allowed, so a delay of exactly 10 or 20 ms passes.
    EXPECT_GE(MOXNtpTime_compare(events[0], lo), 0);
    EXPECT_LE(MOXNtpTime_compare(events[0], hi), 0);
    // Fires without advancing the clock, so a delayed event has to stay pending.
    fire();
    EXPECT_TRUE(g_sends.empty()) << "not due yet";

    step();
    ASSERT_EQ(g_sends.size(), 1u);
    // The second step retires the spent event. The next request then starts with nothing pending
    // and has to post an event of its own.
    step();
    ASSERT_EQ(announcements(), 0);
    const MOXNtpTime later = clock_.now();
    ASSERT_EQ(resend(10, 20, 1, nullptr, nullptr, 0), 1);
    events = announcementTimes();
    ASSERT_EQ(events.size(), 1u);
    // Due exactly at the current time, with no random delay added, so the firing below needs no
    // clock step.
    EXPECT_EQ(MOXNtpTime_compare(events[0], later), 0);
    fire();
    EXPECT_EQ(g_sends.size(), 2u) << "sent at once";
}

// A targeted resend: a locator already listed adds nothing; the segment of
// count 2 sends twice and removes its locators after the second send.
TEST_F(PsWriterResend, ASegmentSendsItsCountThenLeavesTheList) {
    const PRESLocatorQosPolicy first = list({resendUdp(1)});
    ASSERT_EQ(resend(10, 20, 2, &first, nullptr), 1);
    EXPECT_EQ(multicastListed(), 1);
    EXPECT_EQ(announcements(), 1);
    // The locator is already in the list, so the call succeeds without a new segment, and the
    // first segment keeps its own count.
    EXPECT_EQ(resend(10, 20, 2, &first, nullptr), 1);
    EXPECT_EQ(multicastListed(), 1) << "already listed";
    EXPECT_EQ(announcements(), 1) << "nothing added, nothing posted";

    const PRESLocatorQosPolicy both = list({resendUdp(1), resendUdp(2)});
    const PRESLocatorQosPolicy unicast = list({resendUdp(9, 7411)});
    // Locator 1 is listed already, so the new multicast segment holds only locator 2. With the
    // unicast segment and the event still pending from the first request that makes three events.
    ASSERT_EQ(resend(10, 20, 1, &both, &unicast), 1);
    EXPECT_EQ(multicastListed(), 2) << "only the new one";
    EXPECT_EQ(unicastListed(), 1);
    EXPECT_EQ(announcements(), 3) << "one multicast and one unicast event";

    // All three segments send once. The two with count 1 leave, and the first request's stays with
    // one send to go.
    step();
    EXPECT_EQ(multicastListed(), 1) << "the count-1 segment is gone after its send";
    EXPECT_EQ(unicastListed(), 0);
    step();
    EXPECT_EQ(multicastListed(), 0) << "the count-2 segment after its second send";
    step();
    EXPECT_EQ(announcements(), 0);
    std::vector<int32_t> sorted = g_sends;
    std::sort(sorted.begin(), sorted.end());
    // Three sends in the first step and one in the second, each with a single locator. The last
    // step sent nothing more.
    EXPECT_EQ(sorted, (std::vector<int32_t>{1, 1, 1, 1})) << "each send names its own segment";
}

// The lists' area is the service's own leaf: above the writer record's, so
// that a resend is asked for while the application holds the writer locked,
// and left before the send, which gets its segment as a copy of its own.
struct SeenSend {
    // What one send could observe: whether the lists' area was held by its worker, whether it was
    // handed one of the service's lists themselves, and which locators it got.
    bool listsHeld;
    bool sharedList;
    std::vector<uint8_t> lastOctets;
};
std::vector<SeenSend> g_seen;
PRESPsService *g_service = nullptr;
// Stands in for the send and only looks. The address comparison tells a private copy from the
// service's lists, and the list is read here because a copy need not outlive the call.
int observeSend(PRESPsService *, PRESPsServiceWriterRW *, MOXNetioLocatorInlineList *list,
                int32_t count, REDAWorker *worker) {
    SeenSend seen{REDAWorker_isInExclusiveArea(worker, "resend locator lists") != 0,
                  list == &g_service->multicastResendLocatorList ||
                      list == &g_service->unicastResendLocatorList,
                  {}};
    // The first node follows the sentinel. The walk ends after count nodes or at the end of the
    // list, and a null list, as in a resend to every destination, gives no locators.
    const REDAInlineListNode *n = list != nullptr ? list->parent.sentinel.next : nullptr;
    for (int32_t i = 0; i < count && n != nullptr; ++i, n = n->next) {
        seen.lastOctets.push_back(reinterpret_cast<const MOXNetioLocatorInlineNode *>(n)
                                      ->locator.address.network_ordered_value[15]);
    }
    g_seen.push_back(seen);
    return 1;
}

TEST_F(PsWriterResend, TheListsAreaIsALeafOfTheService) {
    REDAExclusiveArea *lists = service_->resendLocatorListsEA;
    ASSERT_NE(lists, nullptr);
    ASSERT_NE(recordArea(), nullptr);
    // Areas are entered in the order of rising levels. Only with a higher level than the writer's
    // record can the lists' area be entered by a thread that already holds the record.
    EXPECT_GT(REDAExclusiveArea_getLevel(lists), REDAExclusiveArea_getLevel(recordArea()));
    g_seen.clear();
    g_service = service_;
    pavo::pres::psServiceStandInHooks().writerResend = observeSend;
    const PRESLocatorQosPolicy multicast = list({resendUdp(1), resendUdp(2)});
    const PRESLocatorQosPolicy unicast = list({resendUdp(7, 7411)});
    {
        // An entry against the level order is reported in the log, so the text is searched in
        // addition to checking the return values.
        pavo::test::LogCapture log(REDALog_setBitmaps);
        // The lock keeps the writer's record area entered during the request, which then has to
        // enter the lists' area on top of it.
        ASSERT_EQ(PRESPsWriter_lock(writer_, worker_), 1);
        EXPECT_EQ(resend(10, 20, 1, &multicast, &unicast), 1);
        EXPECT_EQ(PRESPsWriter_unlock(writer_, worker_), 1);
        EXPECT_EQ(log.count("deadlock"), 0) << log.all();
    }
    EXPECT_EQ(multicastListed(), 2);
    EXPECT_EQ(unicastListed(), 1);
    step();
    // One send per segment: the two multicast locators together and the unicast one alone.
    ASSERT_EQ(g_seen.size(), 2u);
    std::vector<std::vector<uint8_t>> octets;
    for (const SeenSend &s : g_seen) {
        EXPECT_FALSE(s.listsHeld) << "the send runs with the lists' area left";
        EXPECT_FALSE(s.sharedList) << "on a copy of the segment";
        octets.push_back(s.lastOctets);
    }
    // Each event draws its own random delay, so either may fire first. Sorting makes the
    // comparison independent of that.
    std::sort(octets.begin(), octets.end());
    EXPECT_EQ(octets, (std::vector<std::vector<uint8_t>>{{1, 2}, {7}}));
    EXPECT_EQ(multicastListed(), 0);
    EXPECT_EQ(unicastListed(), 0);
    EXPECT_EQ(REDAWorker_isInExclusiveArea(worker_, "resend locator lists"), 0);
}

// A targeted resend while one to every destination is in progress changes
// nothing, not even the stored window.
TEST_F(PsWriterResend, ATargetedResendWaitsForTheUntargetedOne) {
    ASSERT_EQ(resend(10, 20, 2, nullptr, nullptr), 1);
    const PRESLocatorQosPolicy m = list({resendUdp(1)});
    const PRESLocatorQosPolicy u = list({resendUdp(2)});
    // Every value differs from the first request's: had the call taken effect, the stored maximum
    // would be 2 ms and the count 5. It still returns 1.
    EXPECT_EQ(resend(1, 2, 5, &m, &u), 1);
    EXPECT_EQ(multicastListed(), 0);
    EXPECT_EQ(unicastListed(), 0);
    EXPECT_EQ(announcements(), 1);
    EXPECT_EQ(MOXNtpTime_compare(rw(writer_)->resendWindow[1], resendMs(20)), 0);
    EXPECT_EQ(resendCount(), 2);
}

// A multicast add that fails part-way takes back what the call added.
TEST_F(PsWriterResend, AFailedMulticastAddLeavesTheListAsItWas) {
    const PRESLocatorQosPolicy first = list({resendUdp(1)});
    ASSERT_EQ(resend(10, 20, 1, &first, nullptr), 1);
    ASSERT_EQ(multicastListed(), 1);
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // A pool of three nodes that cannot grow. One is taken below, which leaves two for the
    // request.
    p.growth = {3, 3, 0};
    REDAFastBufferPool *small =
        REDAFastBufferPool_newWithParams(sizeof(MOXNetioLocatorInlineNode), 8, nullptr, nullptr,
                                         nullptr, nullptr, &p, "small locator pool", 0);
    ASSERT_NE(small, nullptr);
    // Two nodes fit: the third new locator fails.
    REDAFastBufferPool *saved = service_->pools[PRES_PS_SERVICE_POOL_LOCATOR];
    MOXNetioLocatorInlineNode *taken =
        static_cast<MOXNetioLocatorInlineNode *>(REDAFastBufferPool_getBufferWithSize(small, -1));
    ASSERT_NE(taken, nullptr);
    service_->pools[PRES_PS_SERVICE_POOL_LOCATOR] = small;
    // Locator 1 is listed and needs no node, 2 and 3 use up the two free ones, and 4 finds none.
    const PRESLocatorQosPolicy more =
        list({resendUdp(1), resendUdp(2), resendUdp(3), resendUdp(4)});
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
        EXPECT_EQ(resend(10, 20, 1, &more, nullptr), 0);
        EXPECT_TRUE(log.contains("multicast locator to locator list")) << log.all("\n");
    }
    // Only the locator of the earlier request is left; the ones added before the failure were
    // unlinked again.
    EXPECT_EQ(multicastListed(), 1);
    EXPECT_EQ(small->freeCount, 2) << "every node of the call went back";
    service_->pools[PRES_PS_SERVICE_POOL_LOCATOR] = saved;
    // The node held back goes home before its pool is deleted.
    REDAFastBufferPool_returnBuffer(small, taken);
    REDAFastBufferPool_delete(small);
    step();
    EXPECT_EQ(multicastListed(), 0);
}

// The event of a deleted writer removes its segment and ends; one that fires
// while the service is disabled ends without touching the lists.
TEST_F(PsWriterResend, AnEventWithoutItsWriterCleansUp) {
    const PRESLocatorQosPolicy m = list({resendUdp(1), resendUdp(2)});
    ASSERT_EQ(resend(10, 20, 3, &m, nullptr), 1);
    ASSERT_EQ(multicastListed(), 2);
    const int32_t enabled = service_->enabled;
    // The event fires while this is 0 and is not rescheduled, so its two locators stay in the list
    // with no event left to remove them.
    service_->enabled = 0;
    step();
    EXPECT_EQ(multicastListed(), 2) << "a disabled service leaves the lists";
    EXPECT_EQ(announcements(), 0);
    service_->enabled = enabled;

    ASSERT_EQ(resend(10, 20, 3, &m, nullptr), 1);
    // Listed locators add nothing even though their event is gone, so a new locator is needed to
    // get an event for the next part.
    ASSERT_EQ(announcements(), 0) << "both locators were listed already";
    const PRESLocatorQosPolicy n = list({resendUdp(3)});
    ASSERT_EQ(resend(10, 20, 3, &n, nullptr), 1);
    ASSERT_EQ(multicastListed(), 3);
    ASSERT_EQ(destroy(writer_), 1);
    writer_ = nullptr;
    step();
    // From three to two: the event of locator 3 took out its own segment, and the two that remain
    // are those whose event ended earlier.
    EXPECT_EQ(multicastListed(), 2) << "the deleted writer's segment went";
    EXPECT_TRUE(g_sends.empty());
}

// The immediate resend sends once and leaves the counts alone.
TEST_F(PsWriterResend, AResendToDestinationsSendsAtOnce) {
    const MOXNetioLocator l = resendUdp(5);
    MOXNetioLocatorInlineList &target = service_->unicastResendLocatorList;
    // Added straight to the list, with no resend request and so no event. As the only node it is
    // the first and the last of the segment passed below.
    ASSERT_EQ(PRESPsService_addLocatorsToList(service_, &target, &l, 1), 1);
    auto *node = reinterpret_cast<MOXNetioLocatorInlineNode *>(target.parent.tail);
    EXPECT_EQ(PRESPsService_writerResendToDestinations(service_, &writer_->head.selfReference,
                                                       &target, node, node, 1, worker_),
              1);
    EXPECT_EQ(g_sends, (std::vector<int32_t>{1}));
    EXPECT_EQ(resendCount(), 0);
    EXPECT_EQ(announcements(), 0);
    // The immediate resend does not unlist its locators, so the caller has to.
    PRESPsService_removeLocatorsFromList(service_, &target, node, 1);
    const REDAWeakReference none{};
    // With a reference that names no writer the call fails, and nothing is sent.
    EXPECT_EQ(PRESPsService_writerResendToDestinations(service_, &none, &target, nullptr, nullptr,
                                                       0, worker_),
              0);
}

// ---- topic-query events ----

struct PublicationStorage {
    // Copied byte for byte into the event's storage, so the order of the fields must be the one
    // the callback reads: the writer's reference, then the service.
    REDAWeakReference writer;
    PRESPsService *service;
};

// The publication reschedules one period after its firing while more is to
// do (a zero period at the shortest retry delay) and ends when nothing is.
// Zero samples per period publish nothing and always leave more to do.
TEST_F(PsWriterResend, ThePublicationReschedulesOnePeriodLater) {
    PRESPsServiceWriterRW *w = rw(writer_);
    w->topicQueryDispatch.enable = 1;
    w->topicQueryDispatch.samplesPerPeriod = 0;
    // The list must exist before a query can be added; it is finalized at the end, before the
    // fixture destroys the writer.
    ASSERT_EQ(PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(w, service_), 1);
    const MIGRtpsGuid query{1, 2, 3, 4};
    PRESInstanceHandle reader{};
    reader.length = 16;
    reader.kind = 1;
    struct Row {
        MOXNtpTime period;
        MOXNtpTime expectedDelay;
    } rows[] = {{resendMs(100), resendMs(100)}, {MOXNtpTime{0, 0}, resendMs(1)}};
    // The first row expects 2000 s plus 100 ms. The second has a period of 0 and expects 2000 s
    // plus 1 ms, as a repeat due at the same time would fire without pause.
    for (const Row &row : rows) {
        ASSERT_EQ(PRESPsWriter_addTopicQuery(w, &query, nullptr, 0, 1, 0, &reader, worker_), 1);
        w->topicQueryDispatch.publicationPeriod = row.period;
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        const PublicationStorage s{writer_->head.selfReference, service_};
        std::memcpy(storage, &s, sizeof(s));
        const MOXNtpTime now{2000, 0};
        // Starts non-zero, so the zeros checked below show that the callback wrote it.
        MOXNtpTime newTime{}, snooze{1, 1};
        // Called directly instead of through the generator, so the new time can be compared
        // exactly with a chosen current time. A return of 1 asks for another firing at that time,
        // 0 ends the event.
        EXPECT_EQ(PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent(
                      nullptr, &newTime, &snooze, &now, &now, &now, storage, worker_),
                  1);
        MOXNtpTime expected{};
        MOXNtpTime_add(expected, now, row.expectedDelay);
        EXPECT_EQ(MOXNtpTime_compare(newTime, expected), 0);
        EXPECT_EQ(snooze.sec, 0);
        EXPECT_EQ(snooze.frac, 0u);
        // Cancelling takes away the query that samplesPerPeriod 0 would leave unfinished forever,
        // so the same callback now has a reason to end.
        ASSERT_EQ(PRESPsWriter_cancelAllActiveTopicQueries(w), 1);
        EXPECT_EQ(w->writePath.activeTopicQueryCount, 0);
        EXPECT_EQ(PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent(
                      nullptr, &newTime, &snooze, &now, &now, &now, storage, worker_),
                  0)
            << "nothing more to publish";
    }
    PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(w);
    w->topicQueryDispatch.enable = 0;
}

// A remote reader's topic queries are dispatched when its match is ALIVE
// when the event runs, not otherwise.
TEST_F(PsWriterResend, AnActiveReaderDispatchesOnlyOnAnAliveMatch) {
    const MIGRtpsGuid reader{7, 8, 9, 0x107};
    const MIGRtpsGuid query{7, 8, 9, 0x1C2};
    PRESPsServiceWriterRW *w = rw(writer_);
    w->topicQueryDispatch.enable = 1;
    w->durability.kind = 0; // accepted and counted, nothing published
    ASSERT_EQ(PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(w, service_), 1);
    ASSERT_EQ(PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(w), 1);
    {
        PRESTopicQuerySelection selection;
        PRESTopicQuerySelection_initialize(&selection);
        int32_t reason = 0;
        REDAWeakReference record{};
        // Stores the query in the service only. The writer does not know it until the event
        // dispatches it, which is what the check in the loop looks for.
        ASSERT_EQ(PRESPsService_assertRemoteTopicQuery(service_, &reason, &record, &selection,
                                                       &query, &reader, nullptr, 0, worker_),
                  1);
    }
    // NOT_ALIVE has to come first. A dispatched query stays with the writer, so after an ALIVE
    // pass it would be found whatever the state.
    for (const int32_t state : {PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE,
                                PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE}) {
        REDAWeakReference match{};
        {
            // The cursor is scoped so that it has ended before the callback, which runs on the
            // same worker and opens the match itself.
            TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            ASSERT_TRUE(c);
            // A match is identified by the remote reader's GUID and the writer's object id, so
            // both passes use the same key.
            const PRESPsServiceMatchingKey key{reader, writer_->head.entity.guid.objectId};
            PRESPsServiceMatchingRO ro{};
            ro.localEndpoint = writer_->head.selfReference;
            auto *area =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &match, &key, &ro, recordArea()));
            ASSERT_NE(area, nullptr);
            area->state = state;
            // Set in both passes, which leaves the state as the only difference between them.
            area->isCompatible = 1;
            REDACursor_finishReadWriteArea(c.get());
        }
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        // The event's storage holds just the reference to the match. The state is therefore looked
        // up when the event runs, not when it was posted.
        std::memcpy(storage, &match, sizeof(match));
        g_called.clear();
        MOXNtpTime t{}, snooze{};
        const MOXNtpTime now = clock_.now();
        const auto *listener =
            reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[29]);
        // Returns 0 in both passes: the event is done after one run, whether it dispatched or not.
        EXPECT_EQ(PRESPsService_onActiveRemoteReaderDispatchTopicQueriesListener(
                      listener, &t, &snooze, &now, &now, &now, storage, worker_),
                  0);
        const bool dispatched = PRESPsWriter_hasMatchedTopicQuery(w, &query) != 0;
        EXPECT_EQ(dispatched, state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE) << state;
        TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        ASSERT_TRUE(c && c.gotoReference(&match));
        // Removes the match so that the next pass can create it afresh under the same key.
        REDACursor_removeRecord(c.get(), nullptr, nullptr);
    }
    fire(); // the accepted status's event gives its record back
    // Must stay after the firing above, because the record held by that event belongs to this
    // pool.
    PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(w);
    PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(w);
    w->topicQueryDispatch.enable = 0;
}

std::vector<PRESServiceRequestAcceptedStatus> g_accepted;
// Copies the status, since it is only lent for the call and is compared after the events have run.
void onAccepted(void *, PRESLocalEndpoint *, const PRESServiceRequestAcceptedStatus *status,
                REDAWorker *) {
    g_accepted.push_back(*status);
}

// Two topic queries accepted before the events run: two events, each with
// its own record. Without a listener the stored change counts end as the
// later record's; with one, each record reaches it.
TEST_F(PsWriterResend, EachAcceptedTopicQueryTellsItsOwnRecord) {
    PRESPsServiceWriterRW *w = rw(writer_);
    w->topicQueryDispatch.enable = 1;
    w->durability.kind = 0;
    ASSERT_EQ(PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(w), 1);
    ASSERT_EQ(PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(w, service_), 1);
    PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    PRESInstanceHandle reader{};
    reader.length = 16;
    reader.kind = 1;
    // Runs on through both passes, giving queries 1 and 2, then 3 and 4, so the second pass does
    // not repeat a query the writer has already accepted.
    uint32_t nextQuery = 1;
    // The writer takes its listener as a table of pointers. Only index 12 is filled, so the mask
    // set with it has to enable that callback alone; the other slots are null.
    void *slots[16] = {};
    slots[12] = reinterpret_cast<void *>(onAccepted);
    void *const savedListener = w->listener;
    const uint32_t savedMask = w->listenerMask;
    for (const bool withListener : {false, true}) {
        g_accepted.clear();
        // Both passes start from zero counts and can expect the same total of 2.
        w->status.serviceRequestAccepted = PRESServiceRequestAcceptedStatus{};
        w->listener = withListener ? slots : nullptr;
        w->listenerMask = withListener ? 0x100000u : 0u;
        PRESInstanceHandle h1{}, h2{};
        // The handles differ in one byte, which later tells whose request a record describes.
        h1.keyHash[3] = 1;
        h2.keyHash[3] = 2;
        for (const PRESInstanceHandle *h : {&h1, &h2}) {
            const MIGRtpsGuid query{9, 9, 9, nextQuery++};
            int reason = 0;
            ASSERT_EQ(PRESPsWriter_beginTopicQueryPublication(nullptr, w, &reason, &selection,
                                                              &query, &reader, h, worker_),
                      1);
            EXPECT_EQ(reason, PRES_RETURN_OK);
        }
        // The acceptance is not reported inside the call: each query leaves an event, and nothing
        // reaches the listener until they fire.
        EXPECT_EQ(pendingNamed("BEGIN TQ"), 2);
        fire();
        EXPECT_EQ(pendingNamed("BEGIN TQ"), 0);
        const PRESServiceRequestAcceptedStatus &stored = w->status.serviceRequestAccepted;
        EXPECT_EQ(stored.totalCount, 2);
        if (withListener) {
            ASSERT_EQ(g_accepted.size(), 2u);
            // The first record still says 1, although the second query was accepted before any
            // event ran. A record read from the writer's current status would say 2 here.
            EXPECT_EQ(g_accepted[0].totalCount, 1);
            EXPECT_EQ(g_accepted[0].lastRequestHandle.keyHash[3], 1);
            EXPECT_EQ(g_accepted[1].totalCount, 2);
            EXPECT_EQ(g_accepted[1].serviceId, 1);
            // Telling the listener clears the change count but not the total. In the pass without
            // a listener nobody was told, so the changes add up to 2.
            EXPECT_EQ(stored.totalCountChange, 0) << "told";
        } else {
            EXPECT_TRUE(g_accepted.empty());
            EXPECT_EQ(stored.totalCountChange, 2);
            EXPECT_EQ(stored.currentCountChange, 2);
        }
    }
    // The table is a local array, so the writer must not keep pointing at it once the test
    // returns.
    w->listener = savedListener;
    w->listenerMask = savedMask;
    PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(w);
    PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(w);
    w->topicQueryDispatch.enable = 0;
}

// Two application threads resend through two writers while the event
// thread sends and removes their segments: the shared lists stay whole and
// every segment is sent once and leaves.
TEST_F(PsWriterResend, ResendsOfTwoWritersRaceTheEventThread) {
    PRESLocalEndpoint *second = create(publisher(), 0x202, property(true));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(enable(second), 1);
    constexpr int kRounds = 100;
    std::atomic<int> running{2};
    std::atomic<int> failures{0};
    // The two threads use different octets (10 and 11, 100 and 101) and a new port each round.
    // Every request thus adds two new locators and posts an event; a repeated locator would add
    // nothing, and the number of sends would fall short.
    auto requests = [&](PRESLocalEndpoint *w, REDAWorker *worker, unsigned char base) {
        for (int i = 0; i < kRounds; ++i) {
            const PRESLocatorQosPolicy m = list(
                {resendUdp(base, 7400 + static_cast<uint32_t>(i)),
                 resendUdp(static_cast<unsigned char>(base + 1), 7400 + static_cast<uint32_t>(i))});
            // Without the relative flag the first send is due at the current time, so the event
            // thread can fire it although the clock stands still throughout the test.
            const MOXNtpTime lo = resendMs(1), hi = resendMs(2);
            int reason = 0;
            if (PRESPsWriter_resend(w, &reason, &lo, &hi, 1, &m, nullptr, 0, worker) != 1) {
                // Counted instead of asserted, because a fatal assertion in a thread would only
                // leave that function. The main thread checks the total after the joins.
                failures.fetch_add(1);
            }
        }
        running.fetch_sub(1);
    };
    // Each thread has its own worker, as workers carry the areas and cursors a thread has open.
    REDAWorker *events = env_.worker("resend events");
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    std::thread eventThread([&] {
        // Ends once both request threads have counted themselves out. A request may still come
        // after the last firing, which the firing after the joins picks up.
        while (running.load() > 0) {
            (void)MOXEventPassiveGenerator_fire(generator, events);
        }
    });
    std::thread a(requests, writer_, env_.worker("application a"), 10);
    std::thread b(requests, second, env_.worker("application b"), 100);
    a.join();
    b.join();
    eventThread.join();
    // Reuses the event thread's worker, which is free now that the thread has been joined.
    ASSERT_TRUE(MOXEventPassiveGenerator_fire(generator, events));
    EXPECT_EQ(failures.load(), 0);
    // One send for each request, with both of its locators in one segment: 2 times 100 makes 200.
    EXPECT_EQ(g_sends.size(), static_cast<size_t>(2 * kRounds));
    EXPECT_EQ(multicastListed(), 0);
    EXPECT_EQ(announcements(), 0);
}

// A writer destroyed while an application thread asks it for resends and
// the event thread sends them: its events find it gone, and its locator
// segments leave the service's lists with them.
TEST_F(PsWriterResend, AWriterDestroyedUnderItsResendEventsTakesItsSegments) {
    // A second writer is the one destroyed, so writer_ stays valid for the fixture.
    PRESLocalEndpoint *second = create(publisher(), 0x202, property(true));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(enable(second), 1);
    constexpr int kRounds = 100;
    std::atomic<int> requested{0};
    std::atomic<bool> done{false};
    REDAWorker *application = env_.worker("application");
    std::thread requests([&] {
        for (int i = 0; i < kRounds; ++i) {
            // A new port each round keeps the locators distinct, so each accepted request leaves a
            // multicast and a unicast segment for the events to remove.
            const PRESLocatorQosPolicy m = list({resendUdp(20, 7400 + static_cast<uint32_t>(i))});
            const PRESLocatorQosPolicy u = list({resendUdp(21, 7400 + static_cast<uint32_t>(i))});
            const MOXNtpTime lo = resendMs(1), hi = resendMs(2);
            int reason = 0;
            // Far more repeats than fire here: only the writer's end removes them.
            (void)PRESPsWriter_resend(second, &reason, &lo, &hi, 1000, &m, &u, 0, application);
            // Counts requests made, not accepted ones: once the writer is destroyed they may be
            // refused, and that is no failure here.
            requested.fetch_add(1);
        }
    });
    REDAWorker *events = env_.worker("resend events");
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    std::thread eventThread([&] {
        while (!done.load()) {
            (void)MOXEventPassiveGenerator_fire(generator, events);
        }
    });
    // Waits for 50 of the 100 requests, so that the destruction falls among live requests and
    // pending events.
    while (requested.load() < kRounds / 2) {
        std::this_thread::yield();
    }
    EXPECT_EQ(destroy(second), 1);
    // The requests end first and the event thread is stopped after them, so the rounds below are
    // the only firing left and nothing new is posted meanwhile.
    requests.join();
    done.store(true);
    eventThread.join();
    // The repeats still pending fire and find the writer gone.
    for (int i = 0; i < 4; ++i) {
        // Each step of 5 ms is longer than the 2 ms maximum delay, so every repeat still pending
        // comes due.
        clock_.advanceMilliseconds(5);
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(generator, events));
    }
    EXPECT_EQ(multicastListed(), 0);
    EXPECT_EQ(unicastListed(), 0);
    EXPECT_EQ(announcements(), 0);
}

// A thread holding the writer's lock while another destroys the writer:
// the unlock leaves the area, and the destroy goes through after it.
TEST_F(PsWriterResend, UnlockWhileTheWriterIsDestroyedElsewhere) {
    REDAWorker *holder = env_.worker("lock holder");
    // Orders the two threads: 1 says the lock is held, 2 says the main thread is about to destroy
    // the writer.
    std::atomic<int> phase{0};
    int unlocked = -1;
    // A copy for the thread and for the last check, as writer_ is set to null after the
    // destruction.
    PRESLocalEndpoint *w = writer_;
    std::thread t([&] {
        ASSERT_EQ(PRESPsWriter_lock(w, holder), 1);
        phase.store(1);
        while (phase.load() < 2) {
            std::this_thread::yield();
        }
        // Gives the destroy time to reach the area while it is still held, so that it has to wait
        // for the unlock.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        unlocked = PRESPsWriter_unlock(w, holder);
    });
    while (phase.load() < 1) {
        std::this_thread::yield();
    }
    phase.store(2);
    EXPECT_EQ(destroy(writer_), 1);
    writer_ = nullptr;
    t.join();
    // Read only after the join, which makes the thread's plain write visible here.
    EXPECT_EQ(unlocked, 1);
    // The worker no longer holds the area and the writer is gone, and the call still returns 1:
    // unlocking with nothing to leave is not an error.
    EXPECT_EQ(PRESPsWriter_unlock(w, holder), 1) << "nothing left to leave";
}

} // namespace
