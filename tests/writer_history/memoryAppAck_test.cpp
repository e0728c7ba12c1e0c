// The in-memory writer history's application acknowledgement, remote
// readers and durable subscriptions, through the plugin's slots, with the
// invariant checker after each step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memoryFixture.h"
#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;
using whtest::AppAckEntry;
using whtest::Intervals;
using whtest::intervalsOf;

using whtest::v;

// Each test builds an in-memory history, drives it through the plugin slots and checks which
// samples are still held back as readers come, acknowledge and go. AckWriter does the driving: it
// asserts readers, writes samples numbered from 1, and acknowledges them by protocol (protocolAck)
// or by application (appAck). With application acknowledgement on, a sample becomes reclaimable
// only after both, and a durable subscription adds a quorum as a further condition. That is why
// the tests that count reclaimed samples call protocolAck as well. Results are read from the
// driver's recorded calls and directly from the history's counters and lists.
const MIGRtpsGuid kReaderA{7, 7, 7, 0x107};
const MIGRtpsGuid kReaderB{7, 7, 7, 0x207};
const MIGRtpsGuid kOther{9, 9, 9, 0x102};

// A history with application acknowledgement (and, when asked, durable
// subscriptions), and the writer's view of it.
struct AckWriter {
    Driver driver;
    Property property;
    std::unique_ptr<History> hist;
    AppAckEntry entry;
    REDAInlineList entries{};
    MIGRtpsAppAck message{};

    // The callback runs after the two defaults below are set and before the history is created, so
    // it can override them as well as add settings. One durable test uses this to turn
    // appAckEnabled off again. As a plain function pointer it accepts only lambdas without
    // captures.
    explicit AckWriter(void (*set)(Property &) = nullptr) {
        property.p.appAckEnabled = 1;
        // With 1, fully acknowledged samples stay in entryList and only nonReclaimableSampleCount
        // falls. Tests that want them to leave the history, and so check stored(), set this to 0.
        property.p.keepAcknowledgedSamples = 1;
        if (set != nullptr) {
            set(property);
        }
        hist = std::make_unique<History>(driver, property.p);
        // An ASSERT_ macro returns from its function and does not compile in a constructor, so a
        // failed creation is only recorded here and the test runs on.
        EXPECT_EQ(hist->createResult, 0);
    }
    WhHistory *h() const { return hist->h; }
    PAVO_WriterHistory_Plugin *pl() const { return hist->plugin; }
    // Writes one sample and returns the result of addSample. Every write with the default k goes
    // to the same instance. With original set, the sample carries that writer's GUID and number as
    // its virtual identity, while the history still numbers it in its own sequence.
    int write(int kind = 0, uint8_t k = 1,
              const PAVO_WriterHistory_OriginalWriterInfo *original = nullptr) {
        WhSample *samples[4] = {};
        int32_t ids[4] = {};
        int count = 0;
        const MIGRtpsKeyHash kh = key(k);
        const MOXNtpTime when = t(1);
        const int rc = pl()->addSample(pl(), &count, samples, ids, nullptr, nullptr, h(), kind, &kh,
                                       &when, "data", nullptr, original, nullptr, &when, 1, nullptr,
                                       nullptr, nullptr);
        // addSample hands out count loaned samples; returning them at once means no loan outlives
        // the call.
        for (int i = 0; i < count; ++i) {
            pl()->returnSampleLoan(pl(), nullptr, h(), samples[i], nullptr, nullptr);
        }
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    // The bound is exclusive: below is the first number that stays unacknowledged, so
    // protocolAck(5) covers 1 to 4. A null reader moves the bound for session 0 as a whole,
    // otherwise the acknowledgement is that one reader's.
    void protocolAck(int64_t below, const MIGRtpsGuid *reader = nullptr) {
        int changed = 0;
        const REDASequenceNumber sn = snFromInt64(below);
        EXPECT_EQ(pl()->changeFirstNonReclaimableSn(pl(), &changed, h(), 0, reader, &sn, nullptr,
                                                    nullptr),
                  0);
        EXPECT_TRUE(invariantsHold(h()));
    }
    // The same slot adds and removes a reader: assert 1 takes a reference and assert 0 gives one
    // back. Kind 1 is a reader that acknowledges by application. The name ties the reader to a
    // durable subscription and is null for an ordinary one.
    int reader(const MIGRtpsGuid &g, int kind = 1, const char *name = nullptr, int assert = 1) {
        int changed = 0;
        const int rc =
            pl()->assertRemoteReader(pl(), &changed, h(), &g, name, kind, 0, assert, nullptr);
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    // An APP_ACK of one virtual writer; *changed tells whether samples went.
    int appAck(const MIGRtpsGuid &reader, const Intervals &intervals,
               const MIGRtpsGuid &virtualWriter, int *changed = nullptr) {
        // The single entry member is linked anew on each call, so the list is emptied first.
        // Otherwise the entry would still be linked from the previous acknowledgement.
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck_setFromList(&message, &entries);
        MIGRtpsAppAck_assertVirtualWriter(&message, entry.set(virtualWriter, intervals));
        int c = 0;
        const int rc = pl()->assertAppAck(pl(), &c, h(), &message, &reader, 0,
                                          reinterpret_cast<REDAWorker *>(this));
        if (changed != nullptr) {
            *changed = c;
        }
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    int appAck(const MIGRtpsGuid &reader, const Intervals &intervals, int *changed = nullptr) {
        return appAck(reader, intervals, hist->writerGuid, changed);
    }
    // Replaces the whole set of subscriptions instead of adding to it: an empty list removes them
    // all, and a list with only "other" drops "ds".
    int durable(const std::vector<std::pair<const char *, int>> &settings) {
        std::vector<PAVO_WriterHistory_DurableSubscription> elements;
        for (const auto &[name, quorum] : settings) {
            elements.push_back({name, quorum});
        }
        // The sequence borrows the vector's storage, so elements must be completely filled before
        // this and must outlive the call.
        const PAVO_WriterHistory_DurableSubscriptionSeq seq{static_cast<uint32_t>(elements.size()),
                                                            static_cast<uint32_t>(elements.size()),
                                                            elements.data()};
        int changed = 0;
        const int rc = pl()->setDurableSubscriptions(pl(), &changed, h(), &seq, nullptr);
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    // Lists the history's own numbers in entry order, not the virtual ones: a relayed sample with
    // virtual number 40 shows up here as 2.
    std::vector<int64_t> stored() const {
        std::vector<int64_t> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h()->entryList); n != nullptr;
             n = n->next) {
            out.push_back(v(whOwnerOf<WhEntry>(n)->sn));
        }
        return out;
    }
    int32_t appAckCount() {
        int32_t count = 0;
        const int32_t id = 0;
        EXPECT_EQ(pl()->getAppAckNonReclaimableSamplesCount(pl(), &count, h(), 1, &id), 0);
        return count;
    }
    // The intervals a reader acknowledged of the writer's own virtual writer.
    Intervals readerState(const MIGRtpsGuid &g) {
        WriterHistoryRemoteReader *r =
            WriterHistoryRemoteReaderManager_findRemoteReader(h()->remoteReaderManager, &g, 0);
        WriterHistoryRemoteReaderVirtualWriter *s =
            r != nullptr ? WriterHistoryRemoteReader_findVirtualWriter(r, &hist->writerGuid)
                         : nullptr;
        // An unknown reader, a reader without state for this virtual writer and one that
        // acknowledged nothing all give empty intervals.
        return s != nullptr ? intervalsOf(&s->appAckedIntervals) : Intervals{};
    }
};

using MemoryAppAckSns = std::vector<int64_t>;

// A reader of kind 0 without a subscription name succeeds but creates no state, even when asserted
// twice.
TEST(MemoryAppAck, ReadersThatAreNotTracked) {
    AckWriter w;
    EXPECT_EQ(w.reader(kReaderA, 0), 0);
    EXPECT_EQ(w.reader(kReaderA, 0), 0);
    EXPECT_EQ(WriterHistoryRemoteReaderManager_getRemoteReaderCount(w.h()->remoteReaderManager), 0);
    // The topic-query session tracks nobody either; a plain history has no
    // manager at all.
    Driver d;
    Property plain;
    History hist(d, plain.p);
    int changed = 0;
    EXPECT_EQ(hist.plugin->assertRemoteReader(hist.plugin, &changed, hist.h, &kReaderA, nullptr, 1,
                                              0, 1, nullptr),
              0);
    EXPECT_EQ(
        hist.plugin->removeRemoteReader(hist.plugin, &changed, hist.h, &kReaderA, 1, 0, nullptr),
        0);
}

TEST(MemoryAppAck, AcknowledgementHoldsSamplesUntilEveryReaderAcknowledged) {
    AckWriter w;
    ASSERT_EQ(w.reader(kReaderA), 0);
    ASSERT_EQ(w.reader(kReaderB), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(w.write(), 0);
    }
    // With the protocol side settled for 1 to 4, only the readers' application acknowledgements
    // can hold these samples.
    w.protocolAck(5);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 4);
    EXPECT_EQ(w.appAckCount(), 4);
    int changed = -1;
    EXPECT_EQ(w.appAck(kReaderA, {{1, 3}}, &changed), 0);
    // The flag reports samples that became reclaimable, not progress by a reader: A newly
    // acknowledged three samples, but B still holds all of them.
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 4);
    // The driver hears of every sample the reader newly acknowledged.
    EXPECT_EQ(w.driver.appAcked.size(), 3u);
    EXPECT_EQ(w.appAck(kReaderB, {{2, 4}}, &changed), 0);
    EXPECT_EQ(changed, 1);
    // Sample 1 lacks B's acknowledgement and 4 lacks A's, so those two remain.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2); // 2 and 3 by both
    EXPECT_EQ(w.appAckCount(), 2);
    // Nothing new: no call, no change.
    w.driver.appAcked.clear();
    EXPECT_EQ(w.appAck(kReaderB, {{2, 3}}, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(w.driver.appAcked.empty());
    // An acknowledgement from a reader the history does not track is a
    // warning and changes nothing.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const MIGRtpsGuid stranger{5, 5, 5, 5};
    EXPECT_EQ(w.appAck(stranger, {{1, 4}}, &changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(log.count("remote reader"), 1) << log.all();
    // A reader going acknowledges everything it held back; 1 still waits
    // for the other one, until it goes too.
    EXPECT_EQ(w.reader(kReaderA, 1, nullptr, 0), 0);
    // Sample 4 waited only for A and is released by its departure.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 1);
    EXPECT_EQ(w.reader(kReaderB, 1, nullptr, 0), 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
    EXPECT_EQ(w.appAckCount(), 0);
    int acked = 0;
    // B acknowledged 4 itself but A never did, so a positive answer shows that A's departure
    // counts for it.
    const PAVO_WriterHistory_OriginalWriterInfo four{w.hist->writerGuid, snFromInt64(4)};
    EXPECT_EQ(w.pl()->isSampleAppAck(w.pl(), &acked, w.h(), &four, nullptr), 0);
    EXPECT_EQ(acked, 1);
}

TEST(MemoryAppAck, ANewReaderOfAVolatileWriterIsAcknowledgedForWhatCameBefore) {
    struct Case {
        int64_t acknowledgedByFirst; // [1, n] by the first reader before the second comes
        Intervals secondGets;
    };
    // With 4 acknowledged, 5 to 9 are still stored when the second reader comes, and it starts out
    // acknowledged for [1, 9]. With 9 acknowledged the history is already empty, so the second
    // reader gets no intervals.
    const Case cases[] = {{4, {{1, 9}}}, {9, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.acknowledgedByFirst);
        AckWriter w([](Property &p) { p.p.keepAcknowledgedSamples = 0; });
        ASSERT_EQ(w.reader(kReaderA), 0);
        for (int i = 0; i < 9; ++i) {
            ASSERT_EQ(w.write(), 0);
        }
        w.protocolAck(10);
        EXPECT_EQ(w.appAck(kReaderA, {{1, c.acknowledgedByFirst}}), 0);
        EXPECT_EQ(w.stored().size(), static_cast<size_t>(9 - c.acknowledgedByFirst));
        ASSERT_EQ(w.reader(kReaderB), 0);
        EXPECT_EQ(w.readerState(kReaderB), c.secondGets);
        // The second reader holds nothing back: the first one's
        // acknowledgement removes the rest.
        EXPECT_EQ(w.appAck(kReaderA, {{1, 9}}), 0);
        EXPECT_EQ(w.stored(), MemoryAppAckSns{});
    }
}

TEST(MemoryAppAck, ADisposeWaitsForTheSampleBeforeIt) {
    AckWriter w;
    ASSERT_EQ(w.reader(kReaderA), 0);
    ASSERT_EQ(w.write(0, 1), 0);
    ASSERT_EQ(w.write(2, 1), 0); // dispose
    w.protocolAck(3);
    EXPECT_EQ(w.appAck(kReaderA, {{2, 2}}), 0);
    WhInstance *i = w.hist->find(key(1));
    ASSERT_NE(i, nullptr);
    // The dispose is acknowledged but sample 1 of the same instance is not, so it is parked in
    // this list and both still count as non-reclaimable. Acknowledging 1 then releases the two
    // together.
    EXPECT_EQ(REDAInlineList_getSize(&i->pendingNotAliveEntries), 1);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    EXPECT_EQ(w.appAck(kReaderA, {{1, 1}}), 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
    EXPECT_EQ(REDAInlineList_getSize(&i->pendingNotAliveEntries), 0);
}

TEST(MemoryAppAck, TheOwnVirtualWriterNotifiesOnlyTheWritersOwnSamples) {
    AckWriter w([](Property &p) { p.p.keepAcknowledgedSamples = 0; });
    ASSERT_EQ(w.reader(kReaderA), 0);
    ASSERT_EQ(w.write(), 0); // sn 1, the writer's own
    const PAVO_WriterHistory_OriginalWriterInfo relayed{kOther, snFromInt64(40)};
    ASSERT_EQ(w.write(0, 2, &relayed), 0); // sn 2, another writer's sample 40
    ASSERT_EQ(w.write(), 0);               // sn 3
    w.protocolAck(4);
    EXPECT_EQ(w.appAck(kReaderA, {{1, 3}}), 0);
    ASSERT_EQ(w.driver.appAcked.size(), 2u);
    // The driver is told virtual numbers. For the writer's own samples these equal the history's
    // numbers; for the relayed one it hears 40, not 2.
    EXPECT_EQ(w.driver.appAcked[0].first, 1);
    EXPECT_EQ(w.driver.appAcked[1].first, 3);
    // The relayed sample waits for its own virtual writer's acknowledgement.
    EXPECT_EQ(w.stored(), MemoryAppAckSns({2}));
    w.driver.appAcked.clear();
    EXPECT_EQ(w.appAck(kReaderA, {{40, 40}}, kOther), 0);
    ASSERT_EQ(w.driver.appAcked.size(), 1u);
    EXPECT_EQ(w.driver.appAcked[0].first, 40);
    EXPECT_EQ(w.stored(), MemoryAppAckSns{});
}

TEST(MemoryAppAck, FindSampleGivesBackWhatTheReaderAcknowledged) {
    AckWriter w;
    ASSERT_EQ(w.reader(kReaderA), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(w.write(), 0);
    }
    EXPECT_EQ(w.appAck(kReaderA, {{1, 2}}), 0);
    struct Case {
        int64_t sn;
        int result;
        int64_t nextVirtualSn;
    };
    // A sample the reader already acknowledged is not handed out: asking for 2 gives 7 and points
    // on to 3, the first one it still needs. Asking for 3 finds the sample and gives 0.
    const Case cases[] = {{2, 7, 3}, {3, 0, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sn);
        WhSample *found = nullptr;
        REDASequenceNumber first{}, next{}, firstV{}, nextV{};
        const REDASequenceNumber sn = snFromInt64(c.sn);
        EXPECT_EQ(w.pl()->findSample(w.pl(), &found, &first, &next, &firstV, &nextV, w.h(), 0, &sn,
                                     nullptr, &kReaderA, nullptr, nullptr),
                  c.result);
        EXPECT_EQ(found != nullptr, c.result == 0);
        if (c.result == 7) {
            EXPECT_EQ(v(nextV), c.nextVirtualSn);
            // The writer's own samples have the same number in both sequences, so the plain and
            // the virtual next number agree.
            EXPECT_EQ(v(next), c.nextVirtualSn);
        }
        if (found != nullptr) {
            // A found sample comes with a loan that the caller has to return.
            EXPECT_EQ(found->loanCount, 1);
            w.pl()->returnSampleLoan(w.pl(), nullptr, w.h(), found, nullptr, nullptr);
        }
        EXPECT_TRUE(invariantsHold(w.h()));
    }
}

TEST(MemoryAppAck, AReaderPastTheLimitIsNamedAndNotTracked) {
    AckWriter w([](Property &p) { p.p.maxRemoteReaders = 1; });
    ASSERT_EQ(w.reader(kReaderA), 0);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // Passing the limit still returns 0, so only the warning and the unchanged reader count show
    // that B was left out.
    EXPECT_EQ(w.reader(kReaderB), 0);
    EXPECT_EQ(log.count("Remote reader (GUID: 0x00000007,0x00000007,0x00000007:0x00000207)"), 1)
        << log.all();
    EXPECT_EQ(WriterHistoryRemoteReaderManager_getRemoteReaderCount(w.h()->remoteReaderManager), 1);
}

TEST(MemoryAppAck, AReaderAssertedTwiceGoesWithItsLastReference) {
    AckWriter w;
    ASSERT_EQ(w.reader(kReaderA), 0);
    ASSERT_EQ(w.reader(kReaderA), 0);
    ASSERT_EQ(w.write(), 0);
    w.protocolAck(2);
    EXPECT_EQ(w.reader(kReaderA, 1, nullptr, 0), 0);
    // The first removal only gave back one of two references, so A is still tracked and sample 1
    // keeps waiting for it.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 1);
    EXPECT_EQ(w.reader(kReaderA, 1, nullptr, 0), 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
}

// Application acknowledgement stays on from the constructor, so samples need both the readers and
// the quorum.
void withDurableSubscriptions(Property &p) {
    p.p.durableSubscriptionsEnabled = 1;
}

TEST(MemoryDurableSubscriptions, AQuorumOfReadersAcknowledges) {
    AckWriter w(withDurableSubscriptions);
    ASSERT_EQ(w.durable({{"ds", 2}}), 0);
    ASSERT_EQ(w.reader(kReaderA, 1, "ds"), 0);
    ASSERT_EQ(w.reader(kReaderB, 1, "ds"), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(w.write(), 0);
    }
    w.protocolAck(4);
    EXPECT_EQ(w.appAck(kReaderA, {{1, 3}}), 0);
    EXPECT_EQ(w.appAck(kReaderB, {{1, 1}}), 0);
    // Both acknowledged 1 by the application and the quorum of two durably.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    // A reader leaving while its subscription stays keeps the state: nothing
    // is acknowledged on its behalf.
    EXPECT_EQ(w.reader(kReaderB, 1, "ds", 0), 0);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 2);
    const PAVO_WriterHistory_DurableSubscriptionInfo *info = nullptr;
    EXPECT_EQ(w.pl()->getDurableSubscriptionInfo(w.pl(), &info, w.h(), "ds", nullptr), 0);
    ASSERT_NE(info, nullptr);
    // A acknowledged 1 to 3 but B only 1, so the quorum of two is reached for 1 alone.
    EXPECT_EQ(intervalsOf(&info->subscription.ownVirtualWriterState->ackedIntervals),
              Intervals({{1, 1}}));
    // No subscription left: every sample counts as durably acknowledged;
    // the remaining reader still holds 2 and 3 by application.
    EXPECT_EQ(w.durable({}), 0);
    EXPECT_EQ(
        WriterHistoryDurableSubscriptionManager_getDurSubCount(w.h()->durableSubscriptionManager),
        0);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&w.h()->entryList); n != nullptr;
         n = n->next) {
        EXPECT_EQ(whOwnerOf<WhEntry>(n)->durUnackedCount, 0);
    }
    // A acknowledged 1 to 3 and B has left, so once the quorum is gone nothing holds the samples.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 0);
}

TEST(MemoryDurableSubscriptions, InfoCopiedFromAnotherHistory) {
    AckWriter from(withDurableSubscriptions), to(withDurableSubscriptions);
    for (AckWriter *w : {&from, &to}) {
        ASSERT_EQ(w->durable({{"ds", 1}}), 0);
        ASSERT_EQ(w->reader(kReaderA, 1, "ds"), 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(w->write(), 0);
        }
        w->protocolAck(4);
    }
    EXPECT_EQ(from.appAck(kReaderA, {{1, 2}}), 0);
    const PAVO_WriterHistory_DurableSubscriptionInfo *info = nullptr;
    ASSERT_EQ(from.pl()->getDurableSubscriptionInfo(from.pl(), &info, from.h(), "ds", nullptr), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(to.pl()->setDurableSubscriptionInfo(to.pl(), to.h(), info, nullptr), 0);
    EXPECT_TRUE(invariantsHold(to.h()));
    int durUnacked = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&to.h()->entryList); n != nullptr;
         n = n->next) {
        durUnacked += whOwnerOf<WhEntry>(n)->durUnackedCount;
    }
    // In the receiving history the reader acknowledged nothing itself. The copied state covers 1
    // and 2, which leaves one missing durable acknowledgement, that of sample 3.
    EXPECT_EQ(durUnacked, 1);
    // An unknown name: 2, nothing changed; a name that is not there: none.
    ASSERT_EQ(to.durable({{"other", 1}}), 0);
    EXPECT_EQ(to.pl()->setDurableSubscriptionInfo(to.pl(), to.h(), info, nullptr), 2);
    // Starting from a non-null pointer proves that the slot writes null for a missing name. It
    // still returns 0, so a caller must test the pointer and not just the result.
    const PAVO_WriterHistory_DurableSubscriptionInfo *none = info;
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(to.pl()->getDurableSubscriptionInfo(to.pl(), &none, to.h(), "ds", nullptr), 0);
    EXPECT_EQ(none, nullptr);
}

TEST(MemoryDurableSubscriptions, ProtocolAcknowledgementOfADurableReader) {
    AckWriter w([](Property &p) {
        p.p.durableSubscriptionsEnabled = 1;
        p.p.appAckEnabled = 0;
    });
    ASSERT_EQ(w.durable({{"ds", 1}}), 0);
    ASSERT_EQ(w.reader(kReaderA, 0, "ds"), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(w.write(), 0);
    }
    // Here a reader of kind 0 does hold samples back, because it belongs to a durable
    // subscription.
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 3);
    // Without application acknowledgement, the named reader's protocol acknowledgement counts
    // towards the quorum of one. The bound 3 covers samples 1 and 2, so only 3 remains.
    w.protocolAck(3, &kReaderA);
    EXPECT_EQ(w.h()->nonReclaimableSampleCount, 1);
}

} // namespace
