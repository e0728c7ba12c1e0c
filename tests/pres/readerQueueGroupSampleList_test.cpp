// The group sample list: commit order, the not-read list, the runs of one
// reader's samples, and the iterator with its state masks.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "pres/pres_readerQueueVirtualWriterList.h"

namespace {

// Builds short sample lists from spec strings and checks that adding, removing and walking samples
// keep the run count, the not-read list and the iterators in step. The tests fill list_ through
// add, then change state words or unlink nodes by index. The nodes belong to the fixture and point
// at its state words, so a test can change a sample's state after it was linked. The iterator is
// registered with list_, which is how a removal can move it on.
constexpr int32_t kRead = 1, kNotRead = 2, kAny = -1;

// A committed sample of reader `reader` with its three state words.
struct Sample {
    Sample(int reader, int32_t state) : readerTag(reader), sampleState(state) {}
    int readerTag;
    int32_t sampleState;
    int32_t viewState = 1;
    int32_t instanceState = 1;
    PRESPsReaderQueueGroupSample node{};
};

class GroupSampleListTest : public ::testing::Test {
  protected:
    void SetUp() override { PRESPsReaderQueueGroupSampleList_initialize(&list_); }
    void TearDown() override {
        if (iterator_ != nullptr) {
            PRESPsReaderQueueGroupSampleIterator_delete(iterator_);
        }
    }

    // Samples added in order: a character per sample, the reader ('A', 'B'
    // ...), lower case when added not read.
    void add(const std::string &spec) {
        // "aBa" gives a not-read sample of reader 0, a read one of reader 1 and another not-read
        // one of reader 0. The state is set before the node is linked, because the sample's place
        // in the not-read list is decided at that moment.
        for (char c : spec) {
            const bool notRead = c >= 'a' && c <= 'z';
            samples_.emplace_back((notRead ? c - 'a' : c - 'A'), notRead ? kNotRead : kRead);
            Sample &s = samples_.back();
            // Only the address of the reader entry matters: equal addresses make neighbouring
            // samples one run. readers_ has four entries, so specs may use the letters A to D.
            s.node.reader = &readers_[s.readerTag];
            s.node.sampleState = &s.sampleState;
            s.node.viewState = &s.viewState;
            s.node.instanceState = &s.instanceState;
            PRESPsReaderQueueGroupSampleList_addSample(&list_, &s.node);
        }
    }
    void remove(size_t index) {
        PRESPsReaderQueueGroupSampleList_removeSample(&list_, &samples_[index].node);
    }
    size_t indexOf(const PRESPsReaderQueueGroupSample *node) const {
        for (size_t i = 0; i < samples_.size(); ++i) {
            if (&samples_[i].node == node) {
                return i;
            }
        }
        // Larger than any index used here, so a node that is not in samples_ makes the comparison
        // fail instead of passing for a real sample.
        return 99;
    }
    // The iterator is created and linked into list_.iterators once; later calls only set its
    // position. Linking it again would put one node into the list twice.
    PRESPsReaderQueueGroupSampleIterator *iteratorAt(size_t index) {
        if (iterator_ == nullptr) {
            iterator_ = PRESPsReaderQueueGroupSampleIterator_new();
            iterator_->list = &list_;
            REDAInlineList_addNodeToBackEA(&list_.iterators, &iterator_->iteratorNode);
        }
        iterator_->current = &samples_[index].node;
        return iterator_;
    }
    // The indices the iterator visits with nextSampleWithState.
    std::vector<size_t> walk(size_t from, int32_t sampleMask, int32_t viewMask = kAny,
                             int32_t instanceMask = kAny) {
        std::vector<size_t> visited;
        PRESPsReaderQueueGroupSampleIterator *it = iteratorAt(from);
        // The starting sample is not part of the result, since each step looks past the current
        // one. The walk leaves the iterator exhausted, so iteratorAt must set the position again
        // before the next walk.
        while (PRESPsReaderQueueGroupSample *s =
                   PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                       it, sampleMask, viewMask, instanceMask)) {
            visited.push_back(indexOf(s));
        }
        return visited;
    }

    PRESPsReaderQueueGroupSampleList list_{};
    // A deque, because the list keeps pointers into the samples and emplace_back on a deque leaves
    // existing elements where they are. A vector could move them and leave the links dangling.
    std::deque<Sample> samples_;
    int readers_[4] = {};
    PRESPsReaderQueueGroupSampleIterator *iterator_ = nullptr;
};

TEST_F(GroupSampleListTest, RunCountFollowsAddsAndRemovals) {
    struct Case {
        const char *samples;
        int32_t runsAfterAdding;
        size_t removed;
        int32_t runsAfterRemoving;
    };
    for (const Case &c : {
             Case{"ABA", 3, 1, 1}, // the two A runs merge
             Case{"ABA", 3, 0, 2}, // first sample, next from another reader
             Case{"AAB", 2, 0, 2}, // first sample, run goes on
             Case{"ABB", 2, 2, 2}, // last sample, run goes on
             Case{"AB", 2, 1, 1},  // last sample, run ends
             Case{"ABC", 3, 1, 2}, // middle sample between two other readers
             Case{"AAB", 2, 1, 2}, // middle sample inside a run
             Case{"A", 1, 0, 0},
         }) {
        // The list forgets the nodes of the previous case before clear destroys them.
        PRESPsReaderQueueGroupSampleList_initialize(&list_);
        samples_.clear();
        add(c.samples);
        EXPECT_EQ(list_.runCount, c.runsAfterAdding) << c.samples;
        remove(c.removed);
        EXPECT_EQ(list_.runCount, c.runsAfterRemoving) << c.samples << " without " << c.removed;
        // remove unlinks the node but leaves its Sample in samples_, so the list holds exactly one
        // less.
        EXPECT_EQ(REDAInlineList_getSize(&list_.samples), static_cast<int>(samples_.size()) - 1);
    }
}

TEST_F(GroupSampleListTest, NotReadListKeepsWhatWasAddedNotReadUntilRemoved) {
    add("aBa");
    EXPECT_EQ(REDAInlineList_getSize(&list_.notReadSamples), 2);
    EXPECT_EQ(samples_[1].node.notReadNode.list, nullptr);
    // Changing the state word alone does not unlink the sample: the list still counts 2. The
    // removal below must therefore go by list membership and not by the state, which now says
    // read.
    samples_[0].sampleState = kRead;
    EXPECT_EQ(REDAInlineList_getSize(&list_.notReadSamples), 2);
    remove(0);
    EXPECT_EQ(REDAInlineList_getSize(&list_.notReadSamples), 1);
    EXPECT_EQ(list_.notReadSamples.tail, &samples_[2].node.notReadNode);
    remove(2);
    EXPECT_EQ(REDAInlineList_getSize(&list_.notReadSamples), 0);
    EXPECT_EQ(list_.notReadSamples.tail, nullptr);
}

TEST_F(GroupSampleListTest, RemovingTheCurrentSampleMovesTheIteratorInCommitOrder) {
    add("aBc");
    PRESPsReaderQueueGroupSampleIterator *it = iteratorAt(0);
    remove(0);
    EXPECT_EQ(it->current, &samples_[1].node); // the read one, not the next not-read one
    remove(2);
    EXPECT_EQ(it->current, &samples_[1].node);
    remove(1);
    EXPECT_EQ(it->current, nullptr);
}

TEST_F(GroupSampleListTest, NextNeverReturnsItsStartAndRepositionDoesWhenItMatches) {
    add("abab");
    PRESPsReaderQueueGroupSampleIterator *it = iteratorAt(0);
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_reposition(it, kNotRead, kAny, kAny),
              &samples_[0].node);
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(it, kNotRead, kAny, kAny),
              &samples_[1].node);
    // The iterator stands on sample 1, which no longer matches, so reposition goes on to sample 2
    // where it returned its own position before.
    samples_[1].sampleState = kRead;
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_reposition(it, kNotRead, kAny, kAny),
              &samples_[2].node);
    EXPECT_EQ(walk(0, kAny), (std::vector<size_t>{1, 2, 3}));
}

TEST_F(GroupSampleListTest, MasksSelectTheSamplesVisited) {
    add("ABabA");
    samples_[1].viewState = 2;
    samples_[3].instanceState = 4;
    // Samples 0, 1 and 4 are read, 2 and 3 not read. Below, the view mask 1 leaves out sample 1
    // (view state 2) and the instance mask 1 leaves out sample 3 (instance state 4).
    EXPECT_EQ(walk(0, kNotRead), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(walk(0, kRead), (std::vector<size_t>{1, 4}));
    EXPECT_EQ(walk(0, kAny, 1), (std::vector<size_t>{2, 3, 4}));
    EXPECT_EQ(walk(0, kAny, kAny, 1), (std::vector<size_t>{1, 2, 4}));
    // From a read sample in the middle, not-read samples are found in
    // commit order.
    EXPECT_EQ(walk(1, kNotRead), (std::vector<size_t>{2, 3}));
}

TEST_F(GroupSampleListTest, NotReadWalkEndsWhenTheFirstSampleWasReadSinceItWasAdded) {
    add("aAb");
    samples_[0].sampleState = kRead; // still in the not-read list
    // The walk starts on a sample whose state says read while it is still linked as not read. It
    // must pass over the read sample 1, find sample 2 and then end.
    EXPECT_EQ(walk(0, kNotRead), (std::vector<size_t>{2}));
}

TEST_F(GroupSampleListTest, AnExhaustedIteratorStaysEmpty) {
    add("AB");
    PRESPsReaderQueueGroupSampleIterator *it = iteratorAt(0);
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(it, kNotRead, kAny, kAny),
              nullptr);
    EXPECT_EQ(it->current, nullptr);
    // Sample 1 would match this mask, but the failed search has already cleared the position, and
    // a null position is never restarted from the head.
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(it, kAny, kAny, kAny),
              nullptr);
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_reposition(it, kAny, kAny, kAny), nullptr);
}

} // namespace
