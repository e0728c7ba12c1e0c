// The group sample list: commit order, the not-read list, the runs of one
// reader's samples, and the iterator with its state masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "pres/pres_readerQueueVirtualWriterList.h"

namespace {

// These tests drive a list that keeps the samples of several readers in commit order, with a
// sublist for samples added not read and a count of runs. The fixture builds samples from a short
// string, and the tests then remove samples, change states or move one iterator, checking the
// result by index. The list links nodes that live inside the test's own samples and reads the
// states through pointers, so samples must keep their addresses while linked. A randomised model
// then repeats the same operations with three iterators and compares the list with plain vectors
// after each step. States and masks are bit sets, and Any, being -1, has every bit set.
constexpr int32_t kGroupSampleListRead = 1, kGroupSampleListNotRead = 2, kGroupSampleListAny = -1;

// A committed sample of reader `reader` with its three state words.
struct GroupSampleListSample {
    GroupSampleListSample(int reader, int32_t state) : readerTag(reader), sampleState(state) {}
    int readerTag;
    int32_t sampleState;
    int32_t viewState = 1;
    int32_t instanceState = 1;
    // Once added, the node points at the state words of this same object. A copied or moved sample
    // would therefore carry pointers to the old one.
    PRESPsReaderQueueGroupSample node{};
};

class GroupSampleListTest : public ::testing::Test {
  protected:
    void SetUp() override { PRESPsReaderQueueGroupSampleList_initialize(&list_); }
    void TearDown() override {
        // The iterator exists only in tests that called iteratorAt. It is still registered with
        // list_, which as a member outlives this call.
        if (iterator_ != nullptr) {
            PRESPsReaderQueueGroupSampleIterator_delete(iterator_);
        }
    }

    // Samples added in order: a character per sample, the reader ('A', 'B'
    // ...), lower case when added not read.
    void add(const std::string &shape) {
        // "aBa", for example, gives readers 0, 1, 0 with sample states 2, 1, 2. readers_ has four
        // entries, so shapes may use letters up to D only.
        for (char c : shape) {
            const bool notRead = c >= 'a' && c <= 'z';
            samples_.emplace_back((notRead ? c - 'a' : c - 'A'),
                                  notRead ? kGroupSampleListNotRead : kGroupSampleListRead);
            GroupSampleListSample &s = samples_.back();
            // Readers are told apart by address: the ints are all 0, and the same letter gives the
            // same pointer.
            s.node.reader = &readers_[s.readerTag];
            // The list gets pointers rather than values, so a test can change a state later by
            // plain assignment, without a call to the list.
            s.node.sampleState = &s.sampleState;
            s.node.viewState = &s.viewState;
            s.node.instanceState = &s.instanceState;
            PRESPsReaderQueueGroupSampleList_addSample(&list_, &s.node);
        }
    }
    void remove(size_t index) {
        // The sample stays in samples_, so the indices of the others do not shift and
        // samples_.size() still counts it.
        PRESPsReaderQueueGroupSampleList_removeSample(&list_, &samples_[index].node);
    }
    size_t indexOf(const PRESPsReaderQueueGroupSample *node) const {
        for (size_t i = 0; i < samples_.size(); ++i) {
            if (&samples_[i].node == node) {
                return i;
            }
        }
        // Stands for an unknown or null node. The shapes here have at most five samples, so 99
        // cannot be a real index and makes the comparison fail.
        return 99;
    }
    PRESPsReaderQueueGroupSampleIterator *iteratorAt(size_t index) {
        if (iterator_ == nullptr) {
            iterator_ = PRESPsReaderQueueGroupSampleIterator_new();
            iterator_->list = &list_;
            // Registering the iterator lets a removal find it and move it off the removed sample.
            // This happens once, as later calls reuse the same iterator.
            REDAInlineList_addNodeToBackEA(&list_.iterators, &iterator_->iteratorNode);
        }
        // Sets the position directly, whatever the sample's state. Pointers from earlier
        // iteratorAt calls refer to the same iterator, so they see the move too.
        iterator_->current = &samples_[index].node;
        return iterator_;
    }
    // The indices the iterator visits with nextSampleWithState.
    std::vector<size_t> walk(size_t from, int32_t sampleMask,
                             int32_t viewMask = kGroupSampleListAny,
                             int32_t instanceMask = kGroupSampleListAny) {
        std::vector<size_t> visited;
        PRESPsReaderQueueGroupSampleIterator *it = iteratorAt(from);
        // The start sample is not reported, since the walk asks for the next one first. The loop
        // ends on null and leaves the iterator exhausted, which is why each walk places it anew.
        while (PRESPsReaderQueueGroupSample *s =
                   PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                       it, sampleMask, viewMask, instanceMask)) {
            visited.push_back(indexOf(s));
        }
        return visited;
    }

    PRESPsReaderQueueGroupSampleList list_{};
    // A deque, because emplace_back leaves existing elements where they are; the linked nodes
    // would dangle if a vector reallocated.
    std::deque<GroupSampleListSample> samples_;
    int readers_[4] = {};
    PRESPsReaderQueueGroupSampleIterator *iterator_ = nullptr;
};

// A run is an unbroken stretch of samples from one reader. A removal can leave the count alone,
// lower it by one, or lower it by two when it ends a run whose neighbours share a reader: ABA
// without B goes from 3 to 1.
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
        // Reset the list before clearing the samples: it still links nodes of the previous case,
        // whose storage clear() releases.
        PRESPsReaderQueueGroupSampleList_initialize(&list_);
        samples_.clear();
        add(c.samples);
        EXPECT_EQ(list_.runCount, c.runsAfterAdding) << c.samples;
        remove(c.removed);
        EXPECT_EQ(list_.runCount, c.runsAfterRemoving) << c.samples << " without " << c.removed;
        // The removed sample is still stored in samples_, hence the minus one.
        EXPECT_EQ(REDAInlineList_getSize(&list_.samples), static_cast<int>(samples_.size()) - 1);
    }
}

TEST_F(GroupSampleListTest, NotReadListKeepsWhatWasAddedNotReadUntilRemoved) {
    add("aBa");
    EXPECT_EQ(REDAInlineList_getSize(&list_.notReadSamples), 2);
    // A sample added as read is never linked into the not-read list, and its null list pointer
    // shows that.
    EXPECT_EQ(samples_[1].node.notReadNode.list, nullptr);
    // Membership is fixed when the sample is added. Reading it afterwards changes its state word
    // but not the size of the list.
    samples_[0].sampleState = kGroupSampleListRead;
    EXPECT_EQ(REDAInlineList_getSize(&list_.notReadSamples), 2);
    // Sample 0 now says read, yet removal must still unlink it from the not-read list. Going by
    // the current state would leave a removed node behind.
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
    // Removing a sample the iterator is not on leaves the iterator alone. Sample 1 is then the
    // last one, so removing it leaves no successor and current becomes null.
    remove(2);
    EXPECT_EQ(it->current, &samples_[1].node);
    remove(1);
    EXPECT_EQ(it->current, nullptr);
}

TEST_F(GroupSampleListTest, NextNeverReturnsItsStartAndRepositionDoesWhenItMatches) {
    add("abab");
    PRESPsReaderQueueGroupSampleIterator *it = iteratorAt(0);
    // Reposition tests the current sample first and stays there if it matches, while next starts
    // with the one after it.
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_reposition(
                  it, kGroupSampleListNotRead, kGroupSampleListAny, kGroupSampleListAny),
              &samples_[0].node);
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                  it, kGroupSampleListNotRead, kGroupSampleListAny, kGroupSampleListAny),
              &samples_[1].node);
    // The iterator stands on sample 1, which no longer matches, so reposition has to go on to
    // sample 2.
    samples_[1].sampleState = kGroupSampleListRead;
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_reposition(
                  it, kGroupSampleListNotRead, kGroupSampleListAny, kGroupSampleListAny),
              &samples_[2].node);
    EXPECT_EQ(walk(0, kGroupSampleListAny), (std::vector<size_t>{1, 2, 3}));
}

TEST_F(GroupSampleListTest, MasksSelectTheSamplesVisited) {
    add("ABabA");
    // Samples 1 and 3 each differ in one state word, so each mask has a sample that only it
    // rejects: view state 2 & 1 is 0 and instance state 4 & 1 is 0.
    samples_[1].viewState = 2;
    samples_[3].instanceState = 4;
    EXPECT_EQ(walk(0, kGroupSampleListNotRead), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(walk(0, kGroupSampleListRead), (std::vector<size_t>{1, 4}));
    EXPECT_EQ(walk(0, kGroupSampleListAny, 1), (std::vector<size_t>{2, 3, 4}));
    EXPECT_EQ(walk(0, kGroupSampleListAny, kGroupSampleListAny, 1), (std::vector<size_t>{1, 2, 4}));
    // From a read sample in the middle, not-read samples are found in
    // commit order.
    EXPECT_EQ(walk(1, kGroupSampleListNotRead), (std::vector<size_t>{2, 3}));
}

TEST_F(GroupSampleListTest, NotReadWalkEndsWhenTheFirstSampleWasReadSinceItWasAdded) {
    add("aAb");
    samples_[0].sampleState = kGroupSampleListRead; // still in the not-read list
    // Sample 0 is a member of the not-read list whose state says read. The walk must pass the read
    // sample 1, return 2 and then end, without coming back to 0.
    EXPECT_EQ(walk(0, kGroupSampleListNotRead), (std::vector<size_t>{2}));
}

TEST_F(GroupSampleListTest, AnExhaustedIteratorStaysEmpty) {
    add("AB");
    PRESPsReaderQueueGroupSampleIterator *it = iteratorAt(0);
    // Both samples were added read, so nothing matches and the search runs off the end.
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                  it, kGroupSampleListNotRead, kGroupSampleListAny, kGroupSampleListAny),
              nullptr);
    EXPECT_EQ(it->current, nullptr);
    // Any would match both samples, so null here shows that an exhausted iterator does not start
    // over from the front.
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                  it, kGroupSampleListAny, kGroupSampleListAny, kGroupSampleListAny),
              nullptr);
    EXPECT_EQ(PRESPsReaderQueueGroupSampleIterator_reposition(
                  it, kGroupSampleListAny, kGroupSampleListAny, kGroupSampleListAny),
              nullptr);
}

// Random adds, reads, state changes, removals and iterator moves, checked
// against a plain model: commit order is the order of the remaining samples,
// runs are recounted, and an iterator's next sample is the first matching
// one after it in commit order.
class GroupSampleListModel {
  public:
    explicit GroupSampleListModel(uint32_t seed) : random_(seed) {
        PRESPsReaderQueueGroupSampleList_initialize(&list_);
        for (auto &it : iterators_) {
            it = PRESPsReaderQueueGroupSampleIterator_new();
            it->list = &list_;
            REDAInlineList_addNodeToBackEA(&list_.iterators, &it->iteratorNode);
        }
    }
    ~GroupSampleListModel() {
        // The body runs before the members are destroyed, so list_ still exists while its
        // registered iterators are deleted.
        for (auto *it : iterators_) {
            PRESPsReaderQueueGroupSampleIterator_delete(it);
        }
    }
    // A copy would share the iterators, delete them twice and hold nodes linked to the other
    // object's list.
    GroupSampleListModel(const GroupSampleListModel &) = delete;
    GroupSampleListModel &operator=(const GroupSampleListModel &) = delete;

    void run(int steps) {
        // A failed ASSERT returns only from the helper it is in, so the loop has to look for
        // failures itself. Otherwise it would go on with a model and a list that already disagree.
        for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) {
            // Adds have two chances in six and removals one, so the list tends to grow until the
            // limit in add() is reached and can only shrink after that.
            switch (pick(6)) {
            case 0:
            case 1:
                add();
                break;
            case 2:
                changeState();
                break;
            case 3:
                removeOne();
                break;
            case 4:
                place();
                break;
            default:
                move();
                break;
            }
            check();
        }
    }

  private:
    // Gives 0 to n - 1, so n must be at least 1 and callers test for an empty list first. The
    // standard does not fix the distribution's algorithm, so a seed may produce other steps with
    // another standard library.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    int32_t mask() {
        // The mask 3 takes states 1 and 2, and -1 takes everything. 4 occurs only as an instance
        // state, so as a sample or view mask it matches nothing and the move must end in null.
        static constexpr int32_t kMasks[] = {1, 2, 3, -1, 4};
        return kMasks[pick(5)];
    }

    void add() {
        // all_ also keeps removed samples, so this limits the adds of a whole run, not the current
        // length.
        if (all_.size() >= 400) {
            return;
        }
        all_.emplace_back(pick(3), pick(2) == 0 ? kGroupSampleListRead : kGroupSampleListNotRead);
        GroupSampleListSample &s = all_.back();
        s.viewState = 1 << pick(2);
        s.instanceState = 1 << pick(3);
        s.node.reader = &readers_[s.readerTag];
        s.node.sampleState = &s.sampleState;
        s.node.viewState = &s.viewState;
        s.node.instanceState = &s.instanceState;
        PRESPsReaderQueueGroupSampleList_addSample(&list_, &s.node);
        // Mirrors the list's rule: the state at the time of adding decides, and changeState never
        // touches notRead_.
        if (s.sampleState == kGroupSampleListNotRead) {
            notRead_.push_back(&s);
        }
        order_.push_back(&s);
        // An iterator past the end goes on with the sample added.
        for (auto &c : current_) {
            if (c == nullptr) {
                c = &s;
            }
        }
    }
    void changeState() {
        if (order_.empty()) {
            return;
        }
        GroupSampleListSample *s =
            order_[static_cast<size_t>(pick(static_cast<int>(order_.size())))];
        // Only the state word is written, and the list is not told. Later moves must read the new
        // value through the node's pointers.
        switch (pick(3)) {
        case 0:
            s->sampleState = kGroupSampleListRead; // read once, never back to not read
            break;
        case 1:
            s->viewState = 1 << pick(2);
            break;
        default:
            s->instanceState = 1 << pick(3);
            break;
        }
    }
    void removeOne() {
        if (order_.empty()) {
            return;
        }
        const auto at = order_.begin() + pick(static_cast<int>(order_.size()));
        GroupSampleListSample *s = *at;
        // The successor is taken before the erase below, which invalidates at. With samples x, y,
        // z, removing y moves an iterator on y to z, and removing z then moves it to null.
        GroupSampleListSample *after = at + 1 == order_.end() ? nullptr : *(at + 1);
        for (size_t i = 0; i < kIterators; ++i) {
            if (current_[i] == s) {
                current_[i] = after;
            }
        }
        PRESPsReaderQueueGroupSampleList_removeSample(&list_, &s->node);
        order_.erase(at);
        // Has no effect when the sample was added read, as it is then not in notRead_.
        notRead_.erase(std::remove(notRead_.begin(), notRead_.end(), s), notRead_.end());
    }
    void place() {
        const size_t i = static_cast<size_t>(pick(kIterators));
        current_[i] = order_.empty()
                          ? nullptr
                          : order_[static_cast<size_t>(pick(static_cast<int>(order_.size())))];
        // Model and iterator are set together, so the placement cannot make them differ. On an
        // empty list both become null.
        iterators_[i]->current = current_[i] == nullptr ? nullptr : &current_[i]->node;
    }
    static bool matches(const GroupSampleListSample *s, int32_t sm, int32_t vm, int32_t im) {
        // Each of the three words must share a bit with its mask: state 2 passes mask 3 but fails
        // mask 1.
        return (s->sampleState & sm) != 0 && (s->viewState & vm) != 0 &&
               (s->instanceState & im) != 0;
    }
    void move() {
        const size_t i = static_cast<size_t>(pick(kIterators));
        const int32_t sm = mask(), vm = mask(), im = mask();
        const bool reposition = pick(2) == 0;
        GroupSampleListSample *expected = nullptr;
        // A null position stays null for next and for reposition alike, whatever the masks.
        if (current_[i] != nullptr) {
            // The search cannot miss, because removeOne moves positions off a sample before
            // erasing it from order_.
            auto at = std::find(order_.begin(), order_.end(), current_[i]);
            // Only a reposition whose current sample matches stays in place. Otherwise the search
            // starts one further on, so next never returns its start.
            if (!(reposition && matches(*at, sm, vm, im))) {
                ++at;
                while (at != order_.end() && !matches(*at, sm, vm, im)) {
                    ++at;
                }
            }
            expected = at == order_.end() ? nullptr : *at;
        }
        PRESPsReaderQueueGroupSample *got =
            reposition ? PRESPsReaderQueueGroupSampleIterator_reposition(iterators_[i], sm, vm, im)
                       : PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(iterators_[i], sm,
                                                                                  vm, im);
        ASSERT_EQ(got, expected == nullptr ? nullptr : &expected->node)
            << "masks " << sm << "/" << vm << "/" << im << (reposition ? " reposition" : " next");
        // When nothing matched this is null, and the next add() moves the iterator to the new
        // sample.
        current_[i] = expected;
    }
    void check() {
        int32_t runs = 0;
        for (size_t i = 0; i < order_.size(); ++i) {
            // Reader tags 0, 0, 1, 0 count as three runs.
            if (i == 0 || order_[i]->readerTag != order_[i - 1]->readerTag) {
                ++runs;
            }
        }
        ASSERT_EQ(list_.runCount, runs);
        ASSERT_EQ(REDAInlineList_getSize(&list_.samples), static_cast<int>(order_.size()));
        size_t k = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list_.samples); n != nullptr;
             n = n->next, ++k) {
            // Stops before order_[k] is read out of range, should the chain of nodes be longer
            // than the size the list reports.
            ASSERT_LT(k, order_.size());
            ASSERT_EQ(n, &order_[k]->node.sampleNode);
        }
        ASSERT_EQ(REDAInlineList_getSize(&list_.notReadSamples), static_cast<int>(notRead_.size()));
        k = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list_.notReadSamples); n != nullptr;
             n = n->next, ++k) {
            ASSERT_LT(k, notRead_.size());
            ASSERT_EQ(n, &notRead_[k]->node.notReadNode);
        }
        // Looks at every iterator, not just the one moved, so a wrong shift by an add or a removal
        // shows up in that same step.
        for (size_t i = 0; i < kIterators; ++i) {
            ASSERT_EQ(iterators_[i]->current,
                      current_[i] == nullptr ? nullptr : &current_[i]->node);
        }
    }

    static constexpr size_t kIterators = 3;
    std::mt19937 random_;
    PRESPsReaderQueueGroupSampleList list_{};
    std::deque<GroupSampleListSample> all_;        // storage; removed samples stay here
    std::vector<GroupSampleListSample *> order_;   // the remaining samples in commit order
    std::vector<GroupSampleListSample *> notRead_; // the remaining samples added not read
    int readers_[3] = {};
    PRESPsReaderQueueGroupSampleIterator *iterators_[kIterators] = {};
    GroupSampleListSample *current_[kIterators] = {};
};

TEST(GroupSampleListModelTest, RandomOperationsAgreeWithThePlainModel) {
    for (uint32_t seed = 1; seed <= 20 && !HasFailure(); ++seed) {
        // Adds the seed to each failure message, so that the failing sequence can be run again
        // alone.
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A fresh model for each seed, so no samples or iterators carry over.
        GroupSampleListModel model(seed);
        model.run(2000);
    }
}

} // namespace
