// The in-memory writer history's iterations and lookups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "memoryFixture.h"
#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;

using whtest::v;

// Steps through the history's instances and samples and looks samples up, checking at each point
// what is lent. A step of an instance iteration lends the instance it returns and gives back the
// one before it, so the tests follow the loan counts and the use of the instance pool. The test
// that writes samples uses the helpers in a fixed order: write() collects the lent samples in a
// vector, giveBack() returns them, and clear() empties the entry list at the end.
int write(History &hist, uint8_t k, std::vector<WhSample *> &lent) {
    WhSample *samples[4] = {};
    int32_t ids[4] = {};
    int count = 0;
    const MIGRtpsKeyHash kh = key(k);
    const MOXNtpTime when = t(1);
    const int rc = hist.plugin->addSample(hist.plugin, &count, samples, ids, nullptr, nullptr,
                                          hist.h, 0, &kh, &when, "data", nullptr, nullptr, nullptr,
                                          &when, 1, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        lent.push_back(samples[i]);
    }
    return rc;
}

// Empties the vector as well, so that a second call cannot return the same loan twice.
void giveBack(History &hist, std::vector<WhSample *> &lent) {
    for (WhSample *s : lent) {
        EXPECT_EQ(hist.plugin->returnSampleLoan(hist.plugin, nullptr, hist.h, s, nullptr, nullptr),
                  0);
    }
    lent.clear();
}

// Takes the head anew in each round, because the node of a removed entry can no longer be
// followed. The loop relies on each call taking the head off the list.
void clear(History &hist) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&hist.h->entryList)) {
        int released = 0;
        hist.h->removeEntryFnc(hist.plugin, &released, hist.h, whOwnerOf<WhEntry>(n), 0, 0,
                               nullptr);
    }
}

TEST(MemoryIteration, InstancesByKeyHashAndByNumber) {
    Driver d;
    Property p;
    // Needed for the walk by number at the end of the test.
    p.p.keyedListBySnEnabled = 1;
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    PAVO_WriterHistory_Plugin *pl = hist.plugin;
    for (uint8_t k = 1; k <= 5; ++k) {
        ASSERT_EQ(hist.registerInstance(key(k)), 0);
    }
    // Every instance once, each lent while it is the current one.
    ASSERT_EQ(pl->beginInstanceIteration(pl, hist.h, nullptr), 0);
    // The insert fails for a key byte seen before, so together with the size of 5 it shows that
    // each instance came exactly once. The order is left open.
    std::set<uint8_t> seen;
    PAVO_WriterHistory_Instance *i = nullptr;
    PAVO_WriterHistory_Instance *previous = nullptr;
    for (;;) {
        ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
        // The instance is still registered, so its key finds the record even after the loan has
        // gone back.
        if (previous != nullptr) {
            EXPECT_EQ(hist.find(previous->keyHash)->loanCount, 0);
        }
        // The end is tested after the loan check, so the return of the last instance's loan is
        // checked as well.
        if (i == nullptr) {
            break;
        }
        EXPECT_EQ(hist.find(i->keyHash)->loanCount, 1);
        EXPECT_TRUE(seen.insert(i->keyHash.value[0]).second);
        previous = i;
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(pl->endInstanceIteration(pl, hist.h), 0);
    // A new begin gives back the instance the last one holds, once.
    ASSERT_EQ(pl->beginInstanceIteration(pl, hist.h, nullptr), 0);
    ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
    ASSERT_NE(i, nullptr);
    WhInstance *held = hist.find(i->keyHash);
    EXPECT_EQ(held->loanCount, 1);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const MIGRtpsKeyHash unknown = key(99);
    // An unknown start key fails with 6, but the loan left over from the iteration before is given
    // back all the same. The end that follows is still accepted.
    EXPECT_EQ(pl->beginInstanceIteration(pl, hist.h, &unknown), 6);
    EXPECT_EQ(held->loanCount, 0);
    EXPECT_EQ(pl->endInstanceIteration(pl, hist.h), 0);
    // From a key hash: that instance first.
    const MIGRtpsKeyHash three = key(3);
    ASSERT_EQ(pl->beginInstanceIteration(pl, hist.h, &three), 0);
    ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->keyHash.value[0], 3);
    EXPECT_EQ(pl->endInstanceIteration(pl, hist.h), 0);
    // By number, from the third instance the driver numbered.
    const REDASequenceNumber third = snFromInt64(3);
    ASSERT_EQ(pl->beginInstanceIterationBySn(pl, hist.h, &third), 0);
    std::vector<int64_t> numbers;
    for (;;) {
        ASSERT_EQ(pl->nextInstanceBySn(pl, &i, hist.h), 0);
        if (i == nullptr) {
            break;
        }
        numbers.push_back(v(i->instanceSn));
    }
    // The driver numbered the instances 1 to 5 as they were registered, and the start number is
    // included.
    EXPECT_EQ(numbers, std::vector<int64_t>({3, 4, 5}));
    EXPECT_EQ(pl->endInstanceIterationBySn(pl, hist.h), 0);
    EXPECT_TRUE(invariantsHold(hist.h));
}

TEST(MemoryIteration, AnInstanceRemovedUnderTheIteration) {
    // The iteration goes on at the next instance after the one removed under
    // it, found by key (by number for that form); the removed record goes
    // with the iteration's loan.
    for (const bool bySn : {false, true}) {
        SCOPED_TRACE(bySn ? "by number" : "by key hash");
        Driver d;
        Property p;
        p.p.keyedListBySnEnabled = 1;
        History hist(d, p.p);
        ASSERT_EQ(hist.createResult, 0);
        PAVO_WriterHistory_Plugin *pl = hist.plugin;
        for (uint8_t k = 1; k <= 5; ++k) {
            ASSERT_EQ(hist.registerInstance(key(k)), 0);
        }
        // The start is a key hash in one form and a sequence number in the other, so it is passed
        // untyped. Null starts at the front in both.
        auto begin = [&](const void *start) {
            return bySn ? pl->beginInstanceIterationBySn(pl, hist.h, start)
                        : pl->beginInstanceIteration(pl, hist.h, start);
        };
        // The order is read from a complete first walk and not assumed, since a walk by key hash
        // need not visit the keys in the order 1 to 5.
        std::vector<MIGRtpsKeyHash> order;
        ASSERT_EQ(begin(nullptr), 0);
        PAVO_WriterHistory_Instance *i = nullptr;
        // Both forms are stepped with the same nextInstance; which list it follows was settled by
        // the begin.
        while (pl->nextInstance(pl, &i, hist.h) == 0 && i != nullptr) {
            order.push_back(i->keyHash);
        }
        ASSERT_EQ(order.size(), 5u);
        auto same = [](const MIGRtpsKeyHash &a, const MIGRtpsKeyHash &b) {
            return std::memcmp(a.value, b.value, 16) == 0;
        };
        ASSERT_EQ(begin(nullptr), 0);
        ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
        ASSERT_TRUE(i != nullptr && same(i->keyHash, order[0]));
        // The current instance leaves; so does the one after the next.
        EXPECT_EQ(pl->purgeInstance(pl, hist.h, &order[0], nullptr), 0);
        EXPECT_EQ(pl->purgeInstance(pl, hist.h, &order[2], nullptr), 0);
        ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
        ASSERT_TRUE(i != nullptr && same(i->keyHash, order[1]));
        // Of five records two were purged. The first stayed in use while the iteration held it and
        // went back with this step, which leaves 3.
        EXPECT_EQ(inUse(hist.h->keyedEntryPool), 3) << "the removed record went with its loan";
        // The current one leaves again: the next is the one after the
        // instance already gone.
        EXPECT_EQ(pl->purgeInstance(pl, hist.h, &order[1], nullptr), 0);
        ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
        ASSERT_TRUE(i != nullptr && same(i->keyHash, order[3]));
        ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
        ASSERT_TRUE(i != nullptr && same(i->keyHash, order[4]));
        ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
        EXPECT_EQ(i, nullptr);
        EXPECT_EQ(pl->endInstanceIteration(pl, hist.h), 0);
        // What remains is order[3] and order[4]; the records removed under the iteration are all
        // back in the pool.
        EXPECT_EQ(inUse(hist.h->keyedEntryPool), 2);
        EXPECT_TRUE(invariantsHold(hist.h));
        // A start instance removed before the first step.
        const MIGRtpsKeyHash start = order[3];
        if (bySn) {
            WhInstance *s = hist.find(start);
            ASSERT_NE(s, nullptr);
            // Copied out so that begin gets the address of a local and not of a field in the
            // record that is purged next.
            const REDASequenceNumber sn = s->base.instanceSn;
            ASSERT_EQ(begin(&sn), 0);
        } else {
            ASSERT_EQ(begin(&start), 0);
        }
        EXPECT_EQ(pl->purgeInstance(pl, hist.h, &start, nullptr), 0);
        ASSERT_EQ(pl->nextInstance(pl, &i, hist.h), 0);
        ASSERT_TRUE(i != nullptr && same(i->keyHash, order[4]));
        EXPECT_EQ(pl->endInstanceIteration(pl, hist.h), 0);
        EXPECT_EQ(inUse(hist.h->keyedEntryPool), 1);
    }
}

TEST(MemoryIteration, SamplesLookupAndAvailableNumbers) {
    Driver d;
    Property p;
    // Given as high and low halves, so the first sample gets number 7.
    p.p.initialSn = {0, 7};
    History hist(d, p.p);
    ASSERT_EQ(hist.createResult, 0);
    PAVO_WriterHistory_Plugin *pl = hist.plugin;
    REDASequenceNumber first[2] = {}, firstV[2] = {}, last[2] = {};
    const int32_t ids[2] = {-1, 0};
    EXPECT_EQ(pl->getFirstAvailableSn(pl, first, firstV, hist.h, 2, ids), 0);
    EXPECT_EQ(v(first[0]), 7);
    EXPECT_EQ(v(firstV[0]), 7);
    EXPECT_EQ(pl->getLastAvailableSn(pl, last, hist.h, 2, ids), 0);
    // With nothing written the last number is one below the first, 6 against 7, which is how an
    // empty range shows.
    EXPECT_EQ(v(last[0]), 6);
    EXPECT_EQ(v(last[1]), 6);
    std::vector<WhSample *> lent;
    // These samples get the numbers 7, 8 and 9.
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(write(hist, 1, lent), 0);
    }
    giveBack(hist, lent);
    EXPECT_EQ(pl->getFirstAvailableSn(pl, first, firstV, hist.h, 2, ids), 0);
    EXPECT_EQ(v(first[0]), 7);
    EXPECT_EQ(v(first[1]), 7);
    EXPECT_EQ(pl->getLastAvailableSn(pl, last, hist.h, 2, ids), 0);
    EXPECT_EQ(v(last[0]), 9);
    // A lookup lends the sample.
    WhSample *found = nullptr;
    const REDASequenceNumber eight = snFromInt64(8), twenty = snFromInt64(20);
    EXPECT_EQ(pl->findSample(pl, &found, nullptr, nullptr, nullptr, nullptr, hist.h, 0, &eight,
                             nullptr, nullptr, nullptr, nullptr),
              0);
    ASSERT_NE(found, nullptr);
    // The loan belongs to the caller and has to be returned, or the sample would stay lent.
    EXPECT_EQ(found->loanCount, 1);
    EXPECT_EQ(pl->returnSampleLoan(pl, nullptr, hist.h, found, nullptr, nullptr), 0);
    EXPECT_EQ(pl->findSample(pl, &found, nullptr, nullptr, nullptr, nullptr, hist.h, 0, &twenty,
                             nullptr, nullptr, nullptr, nullptr),
              7);
    // The failed lookup resets the pointer, which still held sample 8 from the call before.
    EXPECT_EQ(found, nullptr);
    // While samples are iterated, acknowledgement changes nothing.
    EXPECT_EQ(pl->beginSampleIteration(pl, hist.h, 0, &eight), 0);
    EXPECT_EQ(hist.h->sampleIterationCount, 1);
    int changed = 0;
    // Far above the highest number 9, so it covers all three samples and only the running
    // iteration can account for the unchanged result.
    const REDASequenceNumber all = snFromInt64(100);
    EXPECT_EQ(
        pl->changeFirstNonReclaimableSn(pl, &changed, hist.h, 0, nullptr, &all, nullptr, nullptr),
        0);
    EXPECT_EQ(changed, 0);
    std::vector<int64_t> walked;
    for (;;) {
        WhSample *s = nullptr;
        ASSERT_EQ(pl->nextSample(pl, &s, hist.h, 0), 0);
        if (s == nullptr) {
            break;
        }
        walked.push_back(v(s->generatorSample.sn));
    }
    // The start number is included, and 7 lies before it.
    EXPECT_EQ(walked, std::vector<int64_t>({8, 9}));
    EXPECT_EQ(pl->endSampleIteration(pl, hist.h, 0), 0);
    EXPECT_EQ(hist.h->sampleIterationCount, 0);
    // A start number that does not exist fails with the same 7 as the lookup, and the end after it
    // is still accepted.
    EXPECT_EQ(pl->beginSampleIteration(pl, hist.h, 0, &twenty), 7);
    EXPECT_EQ(pl->endSampleIteration(pl, hist.h, 0), 0);
    REDASequenceNumber replacing{};
    EXPECT_EQ(pl->getLastVirtualSnReplacingSample(pl, &replacing, hist.h), 0);
    EXPECT_EQ(v(replacing), 0);
    EXPECT_TRUE(invariantsHold(hist.h));
    // Comes after the invariant check, which is therefore made with the three samples still in the
    // history.
    clear(hist);
}

} // namespace
