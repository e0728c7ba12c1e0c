// The reader queue's index manager: conditions crossing zero between the
// became-true and became-false lists, the lazy emptying of the became-false
// list, and the walk over the samples of a condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pres/pres_readerQueueIndex.h"
#include "pres/pres_sampleInfo.h"

namespace {

class ReaderQueueIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        const PRESReaderQueueIndexManagerProperty p{4, -1, 4, -1, 10, 32};
        m_ = PRESReaderQueueIndexManager_new(&p);
        ASSERT_NE(m_, nullptr);
        ASSERT_EQ(PRESReaderQueueIndexManager_createIndex(m_, nullptr, "byValue", nullptr), 1);
    }
    void TearDown() override {
        for (PRESReaderQueueIndexCondition *c : conditions_) {
            PRESReaderQueueIndexManager_deleteIndexCondition(m_, c);
        }
        for (int &s : samples_) {
            if (added(&s)) {
                remove(&s);
            }
        }
        PRESReaderQueueIndexManager_delete(m_);
    }
    static PRESLoanedSampleInfo infoOf(int *sample, int32_t state) {
        PRESLoanedSampleInfo info{};
        info.info.sampleState = state;
        info.info.viewState = 1;
        info.info.instanceState = 1;
        info.loanedSample = sample;
        return info;
    }
    void add(int *sample, int32_t state = 2) {
        const PRESLoanedSampleInfo info = infoOf(sample, state);
        ASSERT_EQ(PRESReaderQueueIndexManager_addSample(m_, sample, &info), 1);
        in_.push_back(sample);
    }
    void remove(int *sample) {
        const PRESLoanedSampleInfo info = infoOf(sample, 0);
        EXPECT_EQ(PRESReaderQueueIndexManager_removeSample(m_, &info), 1);
        std::erase(in_, sample);
    }
    bool added(const int *sample) const {
        return std::find(in_.begin(), in_.end(), sample) != in_.end();
    }
    PRESReaderQueueIndexCondition *condition(int32_t sampleMask) {
        PRESReaderQueueIndexCondition *c = PRESReaderQueueIndexManager_createIndexCondition(
            m_, nullptr, "byValue", nullptr, sampleMask, -1, -1);
        EXPECT_NE(c, nullptr);
        conditions_.push_back(c);
        return c;
    }
    static size_t size(const REDAInlineList *l) {
        size_t n = 0;
        for (const REDAInlineListNode *i = REDAInlineList_getFirst(l); i != nullptr; i = i->next) {
            ++n;
        }
        return n;
    }
    // The sizes of the two lists one hand-out gives.
    std::pair<size_t, size_t> handOut() {
        REDAInlineList *becameTrue = nullptr, *becameFalse = nullptr;
        PRESReaderQueueIndexManager_getIndexConditionLists(m_, &becameTrue, &becameFalse);
        return {size(becameTrue), size(becameFalse)};
    }

    PRESReaderQueueIndexManager *m_ = nullptr;
    std::vector<PRESReaderQueueIndexCondition *> conditions_;
    std::vector<int *> in_;
    int samples_[3] = {1, 2, 3};
};

// Two matching samples: the condition counts 2 and is listed once; taking
// both inactivates it once; the first hand-out shows it, the second shows
// an empty became-false list; a later inactivation after a hand-out
// empties the list first.
TEST_F(ReaderQueueIndex, InactivatedListIsEmptiedLazily) {
    add(&samples_[0]);
    add(&samples_[1]);
    PRESReaderQueueIndexCondition *c = condition(-1);
    EXPECT_EQ(c->matchCount, 2);
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{1, 0}));
    remove(&samples_[0]);
    remove(&samples_[1]);
    EXPECT_EQ(c->matchCount, 0);
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{0, 1}));
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{0, 0}));

    PRESReaderQueueIndexCondition *d = condition(-1);
    add(&samples_[2]);
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{2, 0}));
    remove(&samples_[2]);
    EXPECT_EQ(d->matchCount, 0);
    EXPECT_EQ(m_->inactivatedHandedOut, 0) << "emptied at the inactivation after the hand-out";
    EXPECT_EQ(size(&m_->inactivatedConditions), 2u);
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{0, 2}));
}

TEST_F(ReaderQueueIndex, ResetInactivatedListEmptiesAndClearsTheFlag) {
    add(&samples_[0]);
    PRESReaderQueueIndexCondition *c = condition(-1);
    remove(&samples_[0]);
    ASSERT_EQ(c->node.list, &m_->inactivatedConditions);
    m_->inactivatedHandedOut = 1;
    PRESReaderQueue_resetInactivatedList(&m_->inactivatedConditions, &m_->inactivatedHandedOut);
    EXPECT_EQ(size(&m_->inactivatedConditions), 0u);
    EXPECT_EQ(c->node.list, nullptr);
    EXPECT_EQ(m_->inactivatedHandedOut, 0);
    add(&samples_[0]);
    EXPECT_EQ(c->node.list, &m_->activatedConditions) << "the reset node can be listed again";
}

// The walk over the samples of a condition: only the NOT_READ ones, at most
// the maximum, and null past the end (also for an empty or missing array).
TEST_F(ReaderQueueIndex, IteratorWalksTheSamplesOfACondition) {
    add(&samples_[0], 2);
    add(&samples_[1], 1);
    add(&samples_[2], 2);
    PRESReaderQueueIndexCondition *c = condition(2);
    void *found[3] = {};
    int32_t count = -1;
    ASSERT_EQ(PRESReaderQueueIndexManager_getSamplesWithCondition(m_, found, &count, 3, c), 1);
    PRESReaderQueueIndexedSampleIterator it{};
    PRESReaderQueueIndexedSampleIterator_init(&it, found, count);
    std::vector<void *> walked;
    while (void *s = PRESReaderQueueIndexedSampleIterator_next(&it)) {
        walked.push_back(s);
    }
    EXPECT_EQ(walked, (std::vector<void *>{&samples_[0], &samples_[2]}));
    EXPECT_EQ(PRESReaderQueueIndexedSampleIterator_next(&it), nullptr);
    ASSERT_EQ(PRESReaderQueueIndexManager_getSamplesWithCondition(m_, found, &count, 1, c), 1);
    EXPECT_EQ(count, 1);
    PRESReaderQueueIndexedSampleIterator_init(&it, nullptr, 5);
    EXPECT_EQ(PRESReaderQueueIndexedSampleIterator_next(&it), nullptr);
    PRESReaderQueueIndexedSampleIterator_init(&it, found, -1);
    EXPECT_EQ(PRESReaderQueueIndexedSampleIterator_next(&it), nullptr);
}

} // namespace
