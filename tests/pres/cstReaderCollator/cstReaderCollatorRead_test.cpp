// Read, take and loans of the keyed reader queue: limits and appended
// arrays, sample and view states, take and finish, lifespan at read time and
// while lent, the loan budgets, ranks and the NOT_NEW rule, the sample
// information's fields, and reads through query and index conditions.
#include <gtest/gtest.h>

#include "cstReaderCollatorReceiveFixture.h"
#include "pres/pres_log.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"
#include "support/mockClock.h"
#include "support/readerQueueIndexTesting.h"

namespace {

using namespace pavo::test;

// Drives the read and take paths of a collator that has received samples, and compares what is
// lent out with the counters and states left behind. The usual path is to receive samples, call
// readOrTake for a loan, hold it with keep while the queue is inspected, and give it back with
// finish; readNow leaves no loan outstanding. Reading changes sample and view states, so the order
// of reads within a test matters. Some tests call the collator directly, to append to arrays
// already lent or to use the next-sample calls, and others set internal fields by hand to reach
// rare states.
class CollatorRead : public ReceiveFixture {
  protected:
    static constexpr int32_t kNotRead = PRES_SAMPLE_STATE_NOT_READ;
    static constexpr int32_t kRead = PRES_SAMPLE_STATE_READ;
    // Only the first byte of the hash carries the key, so keys have to stay below 256 to give
    // distinct handles.
    PRESInstanceHandle handleOf(int key) const {
        PRESInstanceHandle h{};
        h.keyHash[0] = static_cast<unsigned char>(key);
        h.length = 16;
        h.kind = 1;
        return h;
    }
    // With the plugin's sample copy, which the next-sample forms use.
    void build(const std::function<void(PRESCstReaderCollatorProperty &)> &configure = {}) {
        buildReceiving(configure);
    }
};

TEST_F(CollatorRead, MaxSamplesZeroAndAppendedArrays) {
    build();
    for (int v = 1; v <= 3; ++v) {
        ASSERT_EQ(data(v, v, v * 10).result, 1);
    }
    // A limit of zero is a success that lends nothing: both arrays stay null, so there is no loan
    // to finish.
    Loan none = readOrTake(false, 0);
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.infos, nullptr);
    EXPECT_EQ(none.data, nullptr);
    // A first read fills one slot, a second appends from there; its limit
    // counts the slot already used.
    Loan l = readOrTake(false, 1);
    ASSERT_EQ(l.count, 1);
    // Both counts have to start at the slots already filled, since the call appends after them.
    // With a limit of 2 and one slot used, there is room for one more.
    int32_t dataCount = l.count;
    ASSERT_EQ(PRESCstReaderCollator_readOrTake(c_, &l.failReason, nullptr, &l.data, &dataCount,
                                               &l.infos, &l.count, 2, nullptr, -1, -1, -1, -1,
                                               nullptr, &rcs_, changes_, 0, nullptr),
              1);
    EXPECT_EQ(l.count, 2);
    EXPECT_EQ(dataCount, 2);
    // The second call accepts any sample state and starts again at the first sample in order, so
    // it lends value 10 twice instead of going on to 20.
    EXPECT_EQ(values(got(l)), (std::vector<int>{10, 10}));
    Loan *kept = keep(l);
    check("appended");
    finish(kept);
    check("finished");
}

TEST_F(CollatorRead, NotReadReadTwice) {
    build();
    ASSERT_EQ(data(1, 1, 10).result, 1);
    ASSERT_EQ(data(1, 2, 20).result, 1);
    // The information shows each sample's state before this read. The read then marks both samples
    // as read, so the same request finds nothing the next time and a request for read samples
    // finds both.
    std::vector<Got> g = readNow(false, -1, kNotRead);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].info.sampleState, kNotRead);
    EXPECT_TRUE(readNow(false, -1, kNotRead).empty());
    g = readNow(false, -1, kRead);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1].info.sampleState, kRead);
    EXPECT_EQ(rcs_, 1u << 2); // READ samples of a NOT_NEW, ALIVE instance
}

// A take works in two stages: the sample leaves the readable ones at once, so polledCount falls
// from 2 to 1, but its entry is released and sampleCount falls only when the loan is finished.
TEST_F(CollatorRead, TakeThenFinish) {
    build();
    ASSERT_EQ(data(1, 1, 10).result, 1);
    ASSERT_EQ(data(2, 2, 20).result, 1);
    Loan *l = keep(readOrTake(true, 1));
    ASSERT_EQ(l->count, 1);
    EXPECT_EQ(c_->polledCount, 1);
    EXPECT_EQ(c_->loanedCount, 1);
    EXPECT_EQ(PRESCstReaderCollator_hasOutstandingLoans(c_), 1);
    // The taken sample still counts until its loan comes back.
    EXPECT_EQ(c_->sampleCount, 2);
    check("taken, lent");
    // A read of the same sample while lent sees the rest only.
    EXPECT_EQ(values(readNow(false)), (std::vector<int>{20}));
    finish(l);
    EXPECT_EQ(c_->sampleCount, 1);
    EXPECT_EQ(PRESCstReaderCollator_hasOutstandingLoans(c_), 0);
    check("returned");
}

// The same entry is lent by a read and then by a take. The take removes it from the topic order
// although the read's loan is still out, and the entry is released when the last of the two loans
// returns, whichever call made it.
TEST_F(CollatorRead, AnEntryWithALoanStaysUntilTheLastLoan) {
    build();
    ASSERT_EQ(data(1, 1, 10).result, 1);
    Loan *first = keep(readOrTake(false));
    Loan *second = keep(readOrTake(true));
    ASSERT_EQ(first->count, 1);
    ASSERT_EQ(second->count, 1);
    EXPECT_EQ(c_->topicOrderFirst, nullptr);
    check("lent twice");
    finish(first);
    EXPECT_EQ(c_->sampleCount, 1);
    check("one loan left");
    finish(second);
    EXPECT_EQ(c_->sampleCount, 0);
    check("gone");
}

TEST_F(CollatorRead, LifespanAtReadAndWhileLent) {
    // The clock is local to this test but the collator uses it, so the collator is destroyed
    // explicitly at the end, before the clock goes out of scope.
    MockClock clock(MOXNtpTime{10, 0});
    buildReceiving([&](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 1;
        p.clock = clock.clock();
    });
    TestRemoteWriterShape shape;
    shape.lifespan = MOXNtpTime{5, 0};
    Writer *w = writer(shape);
    Data a = Data::sample(1, 10, 1);
    Data b = Data::sample(2, 20, 2);
    ASSERT_EQ(receive(w, a).result, 1);
    ASSERT_EQ(receive(w, b).result, 1);
    // Only the first sample is lent, so the later expiry meets both situations: one entry without
    // a loan and one that is still lent.
    Loan *l = keep(readOrTake(false, 1));
    ASSERT_EQ(l->count, 1);
    // Ten seconds pass against a lifespan of five, so both samples are expired at the next read.
    clock.set(MOXNtpTime{20, 0});
    // An expired entry is never returned.
    EXPECT_TRUE(readNow(false).empty());
    EXPECT_EQ(c_->polledCount, 0);
    check("expired at read");
    // The lent entry was already unreadable, but its memory had to last as long as the loan;
    // finishing the loan releases it.
    finish(l);
    EXPECT_EQ(c_->sampleCount, 0);
    check("expired while lent");
    destroy(); // before the clock goes
}

// Samples without data draw on a separate budget while lent. Here it is 3, and the infos limit of
// 8 is never reached, so the refusal comes from this budget alone.
TEST_F(CollatorRead, InvalidDataBudget) {
    build([](PRESCstReaderCollatorProperty &p) {
        p.instances = {1, 1, 1};
        p.outstandingLoans = {2, 2, 1};
        p.infos = {8, 8, 1};
    });
    EXPECT_EQ(c_->invalidLoanBudget, 3);
    ASSERT_EQ(data(1, 1, 10).result, 1);
    ASSERT_EQ(dispose(1, 2).result, 1);
    // The same two samples lent again and again into one pair of arrays,
    // until the sample without data finds the budget used up.
    Loan l = readOrTake(false);
    ASSERT_EQ(l.count, 2);
    // The first read left a budget of 2. Two rounds add two slots each, giving counts of 4 and 6
    // and a budget of 0. The third round lends the sample with data and then fails on the one
    // without, giving 7. The call still returns 1, because part of the request was lent, so
    // failReason is what ends the loop.
    for (int round = 0; round < 3 && l.failReason == PRES_RETURN_OK; ++round) {
        const int32_t before = l.count;
        int32_t dataCount = l.count;
        ASSERT_EQ(PRESCstReaderCollator_readOrTake(c_, &l.failReason, nullptr, &l.data, &dataCount,
                                                   &l.infos, &l.count, -1, nullptr, -1, -1, -1, -1,
                                                   nullptr, &rcs_, changes_, 0, nullptr),
                  1);
        EXPECT_EQ(l.count, before + (l.failReason == PRES_RETURN_OK ? 2 : 1));
    }
    EXPECT_EQ(l.failReason, PRES_RETURN_OUT_OF_RESOURCES);
    EXPECT_EQ(l.count, 7);
    EXPECT_EQ(c_->invalidLoanBudget, 0);
    Loan *kept = keep(l);
    check("budget out");
    // Alive again, then a new sample without data.
    ASSERT_EQ(data(1, 3, 11).result, 1);
    ASSERT_EQ(dispose(1, 4).result, 1);
    TestSample sample{};
    PRESSampleInfo info{};
    int found = -1;
    // The first call needs none of the budget because its sample has data. The second meets the
    // sample without data while the budget is still used up by the loan, and fails with 0.
    EXPECT_EQ(
        PRESCstReaderCollator_readNextSample(c_, &found, &sample, &info, &rcs_, changes_, nullptr),
        1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(sample.value, 11);
    EXPECT_EQ(
        PRESCstReaderCollator_readNextSample(c_, &found, &sample, &info, &rcs_, changes_, nullptr),
        0);
    check("next sample refused");
    finish(kept);
    EXPECT_EQ(c_->invalidLoanBudget, 3);
    // Finishing the loan restores the budget. The refused sample was not used up by the failed
    // call, so this take still finds it.
    EXPECT_EQ(
        PRESCstReaderCollator_takeNextSample(c_, &found, &sample, &info, &rcs_, changes_, nullptr),
        1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(info.validData, 0);
    EXPECT_EQ(info.instanceState, kDisposed);
    check("next sample");
}

// A keyed instance disposed and written again past 2^31 times: the counts
// wrap and each sample's rank is still its distance in generations.
TEST_F(CollatorRead, GenerationRanksAcrossTheCountsWrap) {
    build();
    ASSERT_EQ(data(1, 1, 10).result, 1);
    // The counts are set by hand because reaching them by real dispose and write cycles would take
    // over two billion steps.
    registered(1)->disposedGenerationCount = INT32_MAX - 1;
    registered(1)->noWritersGenerationCount = INT32_MAX;
    ASSERT_EQ(dispose(1, 2).result, 1);
    ASSERT_EQ(data(1, 3, 11).result, 1); // disposed count INT32_MAX
    ASSERT_EQ(dispose(1, 4).result, 1);
    ASSERT_EQ(data(1, 5, 12).result, 1); // and past it
    EXPECT_EQ(registered(1)->disposedGenerationCount, INT32_MIN);
    const std::vector<Got> g = readNow(false);
    std::vector<std::pair<int32_t, int32_t>> ranks; // value, absolute rank
    for (const Got &got : g) {
        // The sample with value 10 arrived before the counts were changed by hand, and the dispose
        // samples carry no data, so neither belongs in this comparison.
        if (got.value == 11 || got.value == 12) {
            ranks.emplace_back(got.value, got.info.absoluteGenerationRank);
        }
    }
    // Value 11 has counts INT32_MAX + INT32_MAX, which wraps to -2; value 12 has INT32_MIN +
    // INT32_MAX = -1. The difference is 1, the one generation between them, so wrapping sums still
    // give the right distance.
    EXPECT_EQ(ranks, (std::vector<std::pair<int32_t, int32_t>>{{11, 1}, {12, 0}}));
    check("ranks across the wrap");
}

TEST_F(CollatorRead, RanksAndTheNotNewRule) {
    build();
    ASSERT_EQ(data(1, 1, 10).result, 1);
    ASSERT_EQ(data(1, 2, 11).result, 1);
    std::vector<Got> g = readNow(false);
    ASSERT_EQ(g.size(), 2u);
    // The sample rank counts the samples of the same instance that follow in the returned set: one
    // after the first, none after the last.
    EXPECT_EQ(g[0].info.sampleRank, 1);
    EXPECT_EQ(g[1].info.sampleRank, 0);
    // The information keeps the view state from before the read, while the instance itself has
    // already moved to NOT_NEW.
    EXPECT_EQ(g[0].info.viewState, kNew);
    EXPECT_EQ(registered(1)->viewState, kNotNew);
    // A new generation: reading only the older sample leaves the view NEW.
    ASSERT_EQ(dispose(1, 3).result, 1);
    ASSERT_EQ(data(1, 4, 12).result, 1);
    EXPECT_EQ(registered(1)->viewState, kNew);
    g = readNow(false, 1);
    ASSERT_EQ(g.size(), 1u);
    // Value 10 is one generation behind the newest sample in the queue, hence the absolute rank of
    // 1. The generation rank is measured against the newest sample returned, which is this sample
    // itself, hence 0. No sample of the new generation was returned, so the instance stays NEW.
    EXPECT_EQ(g[0].info.absoluteGenerationRank, 1);
    EXPECT_EQ(g[0].info.generationRank, 0);
    EXPECT_EQ(registered(1)->viewState, kNew);
    g = readNow(false);
    EXPECT_EQ(registered(1)->viewState, kNotNew);
    check("ranks");
}

TEST_F(CollatorRead, TimeConversion) {
    struct Case {
        uint32_t frac;
        int64_t sec;
        uint32_t nanosec;
    };
    // A fraction of 0xFFFFFFFF rounds to a full second and carries, 3 to 4 with 0 ns. Half a
    // second gives 500000001 and not 500000000, so a comparison with a round number would fail.
    const Case cases[] = {
        {0, 3, 0},
        {2305843009u, 3, 536870912u},
        {0xFFFFFFFFu, 4, 0},
        {0x80000000u, 3, 500000001u},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.frac);
        PRESSampleInfoTime out{};
        const MOXNtpTime t{3, k.frac};
        PRESCstReaderCollator_timeToSampleInfoTime(&out, &t);
        EXPECT_EQ(out.sec, k.sec);
        EXPECT_EQ(out.nanosec, k.nanosec);
    }
    // At the largest seconds nothing carries.
    PRESSampleInfoTime out{};
    const MOXNtpTime last{0xFFFFFFFFll, 0xFFFFFFFFu};
    PRESCstReaderCollator_timeToSampleInfoTime(&out, &last);
    EXPECT_EQ(out.sec, 0xFFFFFFFFll);
    // The value is a full second that could not be carried, so readers of this field have to
    // accept nanoseconds of 1000000000 at the largest seconds.
    EXPECT_EQ(out.nanosec, 1000000000u);
}

TEST_F(CollatorRead, SampleInformationFields) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 1;
        p.topicQueryGuid = MIGRtpsGuid{0, 0, 0, 0};
    });
    TestRemoteWriterShape shape;
    // Each byte of the host id is different, so the later comparison with 01 02 03 04 proves that
    // handles hold it most significant byte first on any host.
    shape.guid = MIGRtpsGuid{0x01020304, 5, 6, 0x102};
    Writer *w = writer(shape);
    Data d = Data::sample(7, 70, 9);
    d.timestamp = MOXNtpTime{11, 0x80000000u};
    Wire qos(true);
    // The 64-bit value 0x300000004 has 3 in its upper half and 4 in its lower half, which are the
    // two related epoch fields expected below.
    qos.param(0x8020, [](Wire &v) { v.sn(0x300000004ll); }).sentinel();
    d.inlineQos(qos);
    ASSERT_EQ(receive(w, d).result, 1);
    ASSERT_EQ(data(8, 12, 80).result, 1); // no writer identity
    const std::vector<Got> g = readNow(false);
    ASSERT_EQ(g.size(), 2u);
    const PRESSampleInfo &i = g[0].info;
    EXPECT_EQ(i.sampleState, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(i.viewState, kNew);
    EXPECT_EQ(i.instanceState, kAlive);
    EXPECT_EQ(i.sourceTimestamp.sec, 11);
    EXPECT_EQ(i.sourceTimestamp.nanosec, 500000001u);
    EXPECT_EQ(i.instanceHandle.keyHash[0], 7);
    EXPECT_EQ(i.instanceHandle.kind, 1);
    EXPECT_EQ(i.publicationHandle.kind, 1);
    EXPECT_EQ(i.publicationHandle.length, 16);
    const unsigned char writer[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(std::memcmp(i.publicationHandle.keyHash, writer, 4), 0);
    EXPECT_EQ(i.publicationSequenceNumber.low, 9u);
    // This sample carries no separate virtual sequence number, so the virtual and original virtual
    // numbers repeat the writer's own 9.
    EXPECT_EQ(i.publicationVirtualSequenceNumber.low, 9u);
    EXPECT_EQ(i.originalPublicationVirtualSequenceNumber.low, 9u);
    EXPECT_EQ(i.receptionTimestamp.sec, 10);
    EXPECT_EQ(i.validData, 1);
    EXPECT_EQ(i.relatedEpochHigh, 3);
    EXPECT_EQ(i.relatedEpochLow, 4u);
    EXPECT_EQ(i.encapsulationId, 1);
    EXPECT_EQ(i.sampleHashValid, 0);
    EXPECT_EQ(i.coherentSetInfo, nullptr);
    EXPECT_EQ(std::memcmp(i.originalPublicationVirtualGuid.value, writer, 4), 0);
    const PRESSampleInfo &nil = g[1].info;
    // Without a writer identity the handle has kind 0 although its length is still 16, so the kind
    // and not the length tells whether the handle can be used.
    EXPECT_EQ(nil.publicationHandle.kind, 0);
    EXPECT_EQ(nil.publicationHandle.length, 16);
    EXPECT_TRUE(PRESOctetGuid_isZero(&nil.publicationVirtualGuid));
    EXPECT_EQ(nil.sourceTimestamp.sec, -1);
    EXPECT_EQ(nil.sourceTimestamp.nanosec, 0xFFFFFFFFu);
    // Reception numbers grow in order of arrival, also between a sample from a writer queue and
    // one without a writer.
    EXPECT_GT(REDASequenceNumber_toInt64(&nil.receptionSequenceNumber),
              REDASequenceNumber_toInt64(&i.receptionSequenceNumber));
}

TEST_F(CollatorRead, CoherentSetInfoAndItsPoolExhausted) {
    build([](PRESCstReaderCollatorProperty &p) {
        p.presentation = {1, 1, 0, 0};
        p.instances = {2, 2, 1};
        p.outstandingLoans = {2, 2, 1};
        p.infos = {4, 4, 1};
    });
    ASSERT_NE(c_->coherentSetInfoPool, nullptr);
    Registered *r = registerKey(1, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(
        PRESCstReaderCollator_changeInstanceState(c_, r, kNew, kAlive, changes_, nullptr, "test"),
        1);
    Entry *e = commit(r, {1, 2});
    // The set numbers are written straight into the committed entry and differ from each other, so
    // the checks can tell the two apart in the lent information.
    e->coherentSetSequenceNumber = sn(5);
    e->groupCoherentSetSequenceNumber = sn(6);
    e->coherentSetState = 1;
    Loan *l = keep(readOrTake(false, 1));
    ASSERT_EQ(l->count, 1);
    const PRESCoherentSetInfo *set = l->infos[0]->info.coherentSetInfo;
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->coherentSetSequenceNumber.low, 5u);
    EXPECT_EQ(set->groupCoherentSetSequenceNumber.low, 6u);
    EXPECT_EQ(set->coherentSetFlag, 1);
    finish(l);
    // The pool exhausted: logged, the information goes without it.
    std::vector<void *> drained;
    while (void *b = REDAFastBufferPool_getBufferWithSize(c_->coherentSetInfoPool, -1)) {
        drained.push_back(b);
        // The cap ends the loop should the pool keep growing instead of running out.
        if (drained.size() > 10000) {
            break;
        }
    }
    LogCapture log(PRESLog_setBitmaps);
    l = keep(readOrTake(false, 1));
    ASSERT_EQ(l->count, 1);
    // The loan itself succeeds, so code that reads the information has to expect a null set even
    // for a sample that belongs to one.
    EXPECT_EQ(l->infos[0]->info.coherentSetInfo, nullptr);
    EXPECT_TRUE(log.contains("cannot get coherent set info"));
    finish(l);
    // Each buffer goes back to the pool it came from, before the last check looks at the collator.
    for (void *b : drained) {
        REDAFastBufferPool_returnBuffer(c_->coherentSetInfoPool, b);
    }
    check("coherent");
}

int readKeyIsTwo(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
    return static_cast<const TestSample *>(sample)->key == 2 ? 1 : 0;
}

TEST_F(CollatorRead, ThroughQueryAndIndexConditions) {
    build([](PRESCstReaderCollatorProperty &p) { p.maxQueryConditionFilters = 2; });
    ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, "byKey", pavo::test::oneKey, nullptr, 0, 0), 1);
    // Key 2 arrives twice with another key between, so a result of two samples has to come from
    // the filter and not from adjacent positions.
    for (int key : {1, 2, 3, 2}) {
        ASSERT_EQ(data(key, key, key * 10).result, 1);
    }
    ASSERT_EQ(PRESCstReaderCollator_addQueryConditionFilter(c_, 0, 0, nullptr, readKeyIsTwo,
                                                            nullptr, nullptr, 0, 1, changes_),
              1);
    check("filter");
    EXPECT_EQ(values(readNow(false, -1, -1, -1, -1, 0)), (std::vector<int>{20, 20}));
    // The filtered read before marked exactly these two samples as read, so this take finds them
    // by their read state, and nothing that passes the filter remains.
    EXPECT_EQ(values(readNow(true, -1, kRead, -1, -1, 0)), (std::vector<int>{20, 20}));
    EXPECT_TRUE(readNow(false, -1, -1, -1, -1, 0).empty());
    ASSERT_EQ(data(4, 5, 40).result, 1);
    PRESReaderQueueIndexCondition *notRead =
        PRESCstReaderCollator_createIndexCondition(c_, nullptr, "byKey", nullptr, kNotRead, -1, -1);
    ASSERT_NE(notRead, nullptr);
    Loan *l = keep(readOrTake(false, -1, -1, -1, -1, -1, nullptr, notRead));
    EXPECT_EQ(l->result, 1);
    // The first two keys' samples were never read.
    EXPECT_EQ(values(got(*l)), (std::vector<int>{10, 30, 40}));
    check("index");
    finish(l);
    // An unknown instance.
    const PRESInstanceHandle unknown = handleOf(99);
    // A handle that matches no instance makes the call fail with its own reason, which differs
    // from the successful empty result for a limit of zero. The next read shows that the queue is
    // unchanged.
    Loan none = readOrTake(false, -1, -1, -1, -1, -1, &unknown);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.instanceFailReason, PRES_RETURN_NO_INSTANCE);
    const PRESInstanceHandle three = handleOf(3);
    EXPECT_EQ(values(readNow(false)), (std::vector<int>{10, 30, 40}));
    Loan *one = keep(readOrTake(true, -1, -1, -1, -1, -1, &three));
    EXPECT_EQ(values(got(*one)), (std::vector<int>{30}));
    finish(one);
    check("instance");
}

} // namespace

namespace {

// Found by the model test: a take of unread samples that pass a query
// condition moves them out of the slot's unread counts.
TEST_F(CollatorRead, TakingUnreadSamplesOfAQueryCondition) {
    // The filter is installed before the samples arrive, so the two samples of key 2 are counted
    // as unread for its slot when they are received.
    build([](PRESCstReaderCollatorProperty &p) { p.maxQueryConditionFilters = 1; });
    ASSERT_EQ(PRESCstReaderCollator_addQueryConditionFilter(c_, 0, 0, nullptr, readKeyIsTwo,
                                                            nullptr, nullptr, 0, 1, changes_),
              1);
    ASSERT_EQ(data(2, 1, 20).result, 1);
    ASSERT_EQ(data(2, 2, 21).result, 1);
    ASSERT_EQ(data(1, 3, 10).result, 1);
    // The take names no condition and gets all three samples, yet the filter's counts still have
    // to follow. If the two passing samples stayed counted as unread, unreadCount would be 2 at
    // the end.
    Loan *l = keep(readOrTake(true));
    EXPECT_EQ(l->count, 3);
    check("taken, lent");
    finish(l);
    check("finished");
    EXPECT_EQ(registered(2)->filteredSampleCounters[0].unreadCount, 0);
    EXPECT_EQ(registered(2)->filteredSampleCounters[0].readCount, 0);
}

} // namespace
