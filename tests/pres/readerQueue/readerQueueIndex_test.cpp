// The reader queue's index manager: samples in index order with the
// reception and sample numbers breaking ties, conditions counted per key and
// moving between the activated and inactivated lists as their counts cross
// zero, the lazy emptying of the inactivated list, the walks over a
// condition's samples and an index's samples, and a seeded model of random
// adds, updates and removes over several indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pres/pres_log.h"
#include "pres/pres_readerQueueIndex.h"
#include "pres/pres_sampleInfo.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

constexpr int32_t kNotRead = 2; // the sample states the tests use
constexpr int32_t kRead = 1;

// A key in the publication sequence number; a second order by the low word
// of the related source's first bytes.
int byKey(const PRESSampleInfo *a, const PRESSampleInfo *b) {
    return REDASequenceNumber_compare(&a->publicationSequenceNumber, &b->publicationSequenceNumber);
}
int byKeyDescending(const PRESSampleInfo *a, const PRESSampleInfo *b) {
    return -byKey(a, b);
}
int oneKey(const PRESSampleInfo *, const PRESSampleInfo *) {
    return 0;
}

struct IndexSample {
    int32_t key = 0;
    uint32_t reception = 0;
    uint32_t number = 0;
    int32_t sampleState = kNotRead;
    int32_t viewState = 1;
    int32_t instanceState = 1;

    PRESSampleInfo info() const {
        PRESSampleInfo i{};
        i.sampleState = sampleState;
        i.viewState = viewState;
        i.instanceState = instanceState;
        i.publicationSequenceNumber = {0, static_cast<uint32_t>(key)};
        i.receptionSequenceNumber = {0, reception};
        i.publicationVirtualSequenceNumber = {0, number};
        return i;
    }
};

PRESSampleInfo keyInfo(int32_t key) {
    IndexSample s;
    s.key = key;
    return s.info();
}

size_t sizeOf(const REDAInlineList *l) {
    size_t n = 0;
    for (const REDAInlineListNode *i = REDAInlineList_getFirst(l); i != nullptr; i = i->next) {
        ++n;
    }
    return n;
}

class ReaderQueueIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        const PRESReaderQueueIndexManagerProperty p{4, -1, 4, -1, 10, 32};
        m_ = PRESReaderQueueIndexManager_new(&p);
        ASSERT_NE(m_, nullptr);
        ASSERT_EQ(PRESReaderQueueIndexManager_createIndex(m_, "byKey", byKey, nullptr, 0, 0), 1);
    }
    void TearDown() override { PRESReaderQueueIndexManager_delete(m_); }

    void add(IndexSample &s) {
        const PRESSampleInfo i = s.info();
        ASSERT_EQ(PRESReaderQueueIndexManager_addSample(m_, &s, &i), 1);
    }
    int remove(const IndexSample &s) {
        const PRESSampleInfo i = s.info();
        return PRESReaderQueueIndexManager_removeSample(m_, &i);
    }
    int update(IndexSample &s, int32_t sampleState) {
        s.sampleState = sampleState;
        const PRESSampleInfo i = s.info();
        return PRESReaderQueueIndexManager_updateSample(m_, &i);
    }
    PRESReaderQueueIndexCondition *condition(int32_t key, int32_t sampleMask = -1,
                                             const char *index = "byKey") {
        const PRESSampleInfo k = keyInfo(key);
        return PRESReaderQueueIndexManager_createIndexCondition(m_, nullptr, index, &k, sampleMask,
                                                                -1, -1);
    }
    // The sizes of the two lists one hand-out gives.
    std::pair<size_t, size_t> handOut() {
        REDAInlineList *activated = nullptr, *inactivated = nullptr;
        PRESReaderQueueIndexManager_getIndexConditionLists(m_, &activated, &inactivated);
        return {sizeOf(activated), sizeOf(inactivated)};
    }
    std::vector<void *> fromIndex(const char *name, int32_t max = 16) {
        std::vector<void *> out(static_cast<size_t>(max));
        int32_t count = -1;
        EXPECT_EQ(
            PRESReaderQueueIndexManager_getSamplesFromIndex(m_, name, out.data(), &count, max), 1);
        out.resize(static_cast<size_t>(count));
        return out;
    }
    std::vector<void *> withCondition(const PRESReaderQueueIndexCondition *c, int32_t max = 16) {
        std::vector<void *> out(static_cast<size_t>(max));
        int32_t count = -1;
        EXPECT_EQ(
            PRESReaderQueueIndexManager_getSamplesWithCondition(m_, out.data(), &count, max, c), 1);
        out.resize(static_cast<size_t>(count));
        return out;
    }

    PRESReaderQueueIndexManager *m_ = nullptr;
};

// Keys first, then reception, then sample number; a second index keeps its
// own order of the same samples.
TEST_F(ReaderQueueIndex, SamplesInIndexOrderWithTieBreaks) {
    ASSERT_EQ(PRESReaderQueueIndexManager_createIndex(m_, "down", byKeyDescending, nullptr, 0, 0),
              1);
    IndexSample a{5, 3, 1}, b{5, 2, 9}, c{5, 2, 4}, d{1, 7, 1}, e{9, 1, 1};
    for (IndexSample *s : {&a, &b, &c, &d, &e}) {
        add(*s);
    }
    EXPECT_EQ(fromIndex("byKey"), (std::vector<void *>{&d, &c, &b, &a, &e}));
    EXPECT_EQ(fromIndex("down"), (std::vector<void *>{&e, &c, &b, &a, &d}));
    EXPECT_EQ(fromIndex("byKey", 2), (std::vector<void *>{&d, &c}));
    EXPECT_EQ(remove(b), 1);
    EXPECT_EQ(fromIndex("down"), (std::vector<void *>{&e, &c, &a, &d}));
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(remove(b), 0);
        EXPECT_TRUE(log.contains("sample removal failed for index byKey")) << log.all("\n");
        EXPECT_EQ(update(b, kRead), 0);
        EXPECT_TRUE(log.contains("update sample failed for index down")) << log.all("\n");
        // An equal sample is not added twice.
        const PRESSampleInfo again = a.info();
        EXPECT_EQ(PRESReaderQueueIndexManager_addSample(m_, &a, &again), 1);
        EXPECT_TRUE(log.contains("sample already exists")) << log.all("\n");
    }
    EXPECT_EQ(fromIndex("byKey").size(), 4u);
}

// A condition counts only the samples of its key with states in its masks;
// created over two matching samples it counts 2 and is listed once; taking
// both inactivates it once; the first hand-out shows it, the second an
// empty inactivated list.
TEST_F(ReaderQueueIndex, ConditionCountsItsKeyAndCrossesZeroOnce) {
    IndexSample a{5, 1, 1}, b{5, 2, 1}, other{6, 3, 1};
    add(a);
    add(b);
    add(other);
    PRESReaderQueueIndexCondition *c = condition(5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->matchCount, 2);
    EXPECT_EQ(c->node.list, &m_->activatedConditions);
    EXPECT_EQ(withCondition(c), (std::vector<void *>{&a, &b}));
    EXPECT_EQ(withCondition(c, 1), (std::vector<void *>{&a}));
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{1, 0}));
    EXPECT_EQ(remove(a), 1);
    EXPECT_EQ(c->matchCount, 1);
    EXPECT_EQ(remove(b), 1);
    EXPECT_EQ(c->matchCount, 0);
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{0, 1}));
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_EQ(withCondition(c).size(), 0u);

    // A later activation takes the node out of the inactivated list and
    // clears the wake-up tag.
    IndexSample late{5, 9, 1};
    c->wakeUpTag = 7;
    add(late);
    EXPECT_EQ(c->node.list, &m_->activatedConditions);
    EXPECT_EQ(c->wakeUpTag, 0);
}

// NOT_READ to READ under a mask that takes both keeps the count; under a
// NOT_READ mask the count falls and a READ condition rises.
TEST_F(ReaderQueueIndex, UpdateMovesCountsBetweenConditions) {
    IndexSample a{1, 1, 1}, b{1, 2, 1};
    add(a);
    add(b);
    PRESReaderQueueIndexCondition *both = condition(1, kNotRead | kRead);
    PRESReaderQueueIndexCondition *notRead = condition(1, kNotRead);
    PRESReaderQueueIndexCondition *read = condition(1, kRead);
    ASSERT_TRUE(both && notRead && read);
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{2, 0}));
    EXPECT_EQ(update(a, kRead), 1);
    EXPECT_EQ(update(b, kRead), 1);
    EXPECT_EQ(both->matchCount, 2);
    EXPECT_EQ(notRead->matchCount, 0);
    EXPECT_EQ(read->matchCount, 2);
    EXPECT_EQ(both->node.list, &m_->activatedConditions);
    EXPECT_EQ(notRead->node.list, &m_->inactivatedConditions);
    EXPECT_EQ(REDAInlineList_getFirst(&m_->activatedConditions), &read->node) << "newest first";
}

// The conditions of a key in id order; deleted conditions are neither held
// nor listed; a handle deleted twice is answered 1 without harm.
TEST_F(ReaderQueueIndex, ConditionIteratorContainsAndDelete) {
    PRESReaderQueueIndexCondition *c0 = condition(3);
    PRESReaderQueueIndexCondition *other = condition(4);
    PRESReaderQueueIndexCondition *c1 = condition(3, kRead);
    PRESReaderQueueIndexCondition *c2 = condition(3, kNotRead);
    ASSERT_TRUE(c0 && other && c1 && c2);
    EXPECT_EQ(c0->id, 0);
    EXPECT_EQ(c2->id, 3);
    const PRESSampleInfo k = keyInfo(3);
    PRESReaderQueueIndexConditionListIterator it;
    PRESReaderQueueIndexConditionListIterator_initialize(&it, c0->index, &k);
    std::vector<PRESReaderQueueIndexCondition *> walked;
    while (PRESReaderQueueIndexCondition *c = PRESReaderQueueIndexConditionListIterator_next(&it)) {
        walked.push_back(c);
    }
    EXPECT_EQ(walked, (std::vector<PRESReaderQueueIndexCondition *>{c0, c1, c2}));
    EXPECT_EQ(PRESReaderQueueIndexConditionListIterator_next(&it), nullptr);

    IndexSample s{3, 1, 1};
    add(s);
    EXPECT_EQ(c1->matchCount, 0);
    EXPECT_EQ(PRESReaderQueueIndexManager_containsIndexCondition(m_, nullptr, c2), 1);
    EXPECT_EQ(PRESReaderQueueIndexManager_deleteIndexCondition(m_, nullptr, c2), 1);
    EXPECT_EQ(PRESReaderQueueIndexManager_containsIndexCondition(m_, nullptr, c2), 0);
    EXPECT_EQ(PRESReaderQueueIndexManager_deleteIndexCondition(m_, nullptr, c2), 1);
    EXPECT_EQ(sizeOf(&m_->activatedConditions), 1u) << "only c0 is left active";
    EXPECT_EQ(REDAInlineList_getFirst(&m_->activatedConditions), &c0->node);
}

// Index names: a second index of one name fails, an unknown one is neither
// deleted nor read, names are cut to 254 characters on create, lookup and
// delete; user-data sizes and alignments are checked and the area placed
// after the record.
TEST_F(ReaderQueueIndex, NamesAndUserData) {
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESReaderQueueIndexManager_createIndex(m_, "byKey", byKey, nullptr, 0, 0), 0);
        EXPECT_TRUE(log.contains("index already exists")) << log.all("\n");
        EXPECT_EQ(PRESReaderQueueIndexManager_deleteIndex(m_, "other"), 0);
        void *out[1];
        int32_t count = -1;
        EXPECT_EQ(PRESReaderQueueIndexManager_getSamplesFromIndex(m_, "other", out, &count, 1), 0);
        EXPECT_TRUE(log.contains("index not found")) << log.all("\n");
        EXPECT_EQ(condition(1, -1, "other"), nullptr);
    }
    const std::string longName(300, 'n');
    const std::string cut(254, 'n');
    ASSERT_EQ(PRESReaderQueueIndexManager_createIndex(m_, longName.c_str(), oneKey, nullptr, 0, 0),
              1);
    EXPECT_EQ(PRESReaderQueueIndexManager_createIndex(m_, cut.c_str(), oneKey, nullptr, 0, 0), 0);
    EXPECT_NE(condition(1, -1, (cut + "xyz").c_str()), nullptr);
    EXPECT_EQ(PRESReaderQueueIndexManager_deleteIndex(m_, cut.c_str()), 1);
    EXPECT_EQ(PRESReaderQueueIndexManager_deleteIndex(m_, longName.c_str()), 0);

    // A size without an alignment, or anything negative, is refused.
    for (auto [size, alignment] : {std::pair{8, 0}, std::pair{-1, 8}, std::pair{8, -2}}) {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(
            PRESReaderQueueIndexManager_createIndex(m_, "u", oneKey, nullptr, size, alignment), 0)
            << size << " " << alignment;
    }
    ASSERT_EQ(PRESReaderQueueIndexManager_createIndex(m_, "u", oneKey, nullptr, 24, 64), 1);
    PRESReaderQueueIndexCondition *c = condition(1, -1, "u");
    ASSERT_NE(c, nullptr);
    auto *area = static_cast<char *>(PRESCondition_getUserObject(&c->condition));
    ASSERT_NE(area, nullptr);
    EXPECT_GE(area, reinterpret_cast<char *>(c + 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % 64, 0u);
    std::fill(area, area + 24, 'x'); // the whole area is the condition's
    EXPECT_EQ(PRESCondition_is_index_condition(&c->condition), 1);
    EXPECT_EQ(PRESCondition_getUserObject(&condition(1)->condition), nullptr);
    // Deleting an index takes its samples and conditions with it.
    IndexSample s{1, 1, 1};
    add(s);
    EXPECT_EQ(c->node.list, &m_->activatedConditions);
    EXPECT_EQ(PRESReaderQueueIndexManager_deleteIndex(m_, "u"), 1);
    EXPECT_EQ(sizeOf(&m_->activatedConditions), 1u) << "the byKey condition is left";
}

// After a hand-out, the next inactivation empties the inactivated list
// before listing its condition; the reset clears the list and the flag.
TEST_F(ReaderQueueIndex, InactivatedListIsEmptiedLazily) {
    IndexSample a{1, 1, 1}, b{2, 2, 1};
    add(a);
    add(b);
    PRESReaderQueueIndexCondition *c = condition(1);
    PRESReaderQueueIndexCondition *d = condition(2);
    EXPECT_EQ(remove(a), 1);
    EXPECT_EQ(handOut(), (std::pair<size_t, size_t>{1, 1}));
    EXPECT_EQ(m_->inactivatedHandedOut, 1);
    EXPECT_EQ(remove(b), 1);
    EXPECT_EQ(m_->inactivatedHandedOut, 0) << "emptied at the inactivation after the hand-out";
    EXPECT_EQ(c->node.list, nullptr);
    EXPECT_EQ(d->node.list, &m_->inactivatedConditions);
    m_->inactivatedHandedOut = 1;
    PRESReaderQueue_resetInactivatedList(&m_->inactivatedConditions, &m_->inactivatedHandedOut);
    EXPECT_EQ(sizeOf(&m_->inactivatedConditions), 0u);
    EXPECT_EQ(m_->inactivatedHandedOut, 0);
    add(b);
    EXPECT_EQ(d->node.list, &m_->activatedConditions) << "a reset node can be listed again";
}

// The walk over a sample array: null past the end, also for an empty or
// missing array.
TEST_F(ReaderQueueIndex, IndexedSampleIterator) {
    IndexSample a{1, 1, 1}, b{1, 2, 1, kRead}, c{1, 3, 1};
    add(a);
    add(b);
    add(c);
    std::vector<void *> found = withCondition(condition(1, kNotRead));
    PRESReaderQueueIndexedSampleIterator it{};
    PRESReaderQueueIndexedSampleIterator_init(&it, found.data(),
                                              static_cast<int32_t>(found.size()));
    std::vector<void *> walked;
    while (void *s = PRESReaderQueueIndexedSampleIterator_next(&it)) {
        walked.push_back(s);
    }
    EXPECT_EQ(walked, (std::vector<void *>{&a, &c}));
    EXPECT_EQ(PRESReaderQueueIndexedSampleIterator_next(&it), nullptr);
    PRESReaderQueueIndexedSampleIterator_init(&it, nullptr, 5);
    EXPECT_EQ(PRESReaderQueueIndexedSampleIterator_next(&it), nullptr);
    PRESReaderQueueIndexedSampleIterator_init(&it, found.data(), -1);
    EXPECT_EQ(PRESReaderQueueIndexedSampleIterator_next(&it), nullptr);
}

// ---- the model ----

// Random adds, updates and removes over 1 to 3 indexes with conditions of
// random keys and masks. After every step: each condition's count is the
// brute-force recount and the condition sits in the list its count says;
// its samples are the brute-force list in index order; the inactivated list
// holds exactly the conditions that fell to zero since it was last emptied.
class IndexModel {
  public:
    IndexModel(uint32_t seed, int indexes) : random_(seed) {
        const PRESReaderQueueIndexManagerProperty p{2, -1, 2, -1, 3, 8};
        m_ = PRESReaderQueueIndexManager_new(&p);
        const PRESReaderQueueIndexCompareFunction orders[] = {byKey, byKeyDescending, oneKey};
        for (int i = 0; i < indexes; ++i) {
            names_.push_back("index" + std::to_string(i));
            orders_[names_.back()] = orders[i];
            EXPECT_EQ(PRESReaderQueueIndexManager_createIndex(m_, names_.back().c_str(), orders[i],
                                                              nullptr, 0, 0),
                      1);
        }
        samples_.reserve(kMaxSamples);
    }
    ~IndexModel() { PRESReaderQueueIndexManager_delete(m_); }

    void step() {
        const int what = pick(10);
        if (what == 0 && conditions_.size() < 12) {
            createCondition();
        } else if (what == 1 && !conditions_.empty()) {
            deleteCondition();
        } else if (what == 2) {
            handOut();
        } else if (what < 6 && samples_.size() < kMaxSamples) {
            addSample();
        } else if (what < 8 && !live().empty()) {
            updateSample();
        } else if (!live().empty()) {
            removeSample();
        }
        check();
    }

  private:
    static constexpr size_t kMaxSamples = 64;
    struct Model {
        PRESReaderQueueIndexCondition *c;
        std::string index;
        int32_t key;
        int32_t mask;
        bool wasActive; // count above 0 at the last step
    };

    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    int32_t state() { return pick(2) == 0 ? kNotRead : kRead; }
    std::vector<IndexSample *> live() {
        std::vector<IndexSample *> out;
        for (IndexSample &s : samples_) {
            if (inQueue_.count(&s) != 0) {
                out.push_back(&s);
            }
        }
        return out;
    }
    bool matches(const Model &k, const IndexSample &s) const {
        const PRESSampleInfo key = keyInfo(k.key);
        const PRESSampleInfo info = s.info();
        return orders_.at(k.index)(&info, &key) == 0 && (k.mask & s.sampleState) != 0;
    }

    void createCondition() {
        Model k{nullptr, names_[static_cast<size_t>(pick(static_cast<int>(names_.size())))],
                pick(4), pick(3) == 0 ? -1 : state(), false};
        const PRESSampleInfo key = keyInfo(k.key);
        k.c = PRESReaderQueueIndexManager_createIndexCondition(m_, nullptr, k.index.c_str(), &key,
                                                               k.mask, -1, -1);
        ASSERT_NE(k.c, nullptr);
        conditions_.push_back(k);
    }
    void deleteCondition() {
        const size_t i = static_cast<size_t>(pick(static_cast<int>(conditions_.size())));
        EXPECT_EQ(PRESReaderQueueIndexManager_deleteIndexCondition(m_, nullptr, conditions_[i].c),
                  1);
        inactivated_.erase(conditions_[i].c);
        conditions_.erase(conditions_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void handOut() {
        REDAInlineList *activated = nullptr, *inactivated = nullptr;
        PRESReaderQueueIndexManager_getIndexConditionLists(m_, &activated, &inactivated);
        if (handedOut_) {
            inactivated_.clear();
        }
        handedOut_ = !handedOut_;
    }
    void addSample() {
        IndexSample s;
        s.key = pick(4);
        s.reception = ++reception_;
        s.number = static_cast<uint32_t>(pick(3));
        s.sampleState = state();
        samples_.push_back(s);
        const PRESSampleInfo info = samples_.back().info();
        ASSERT_EQ(PRESReaderQueueIndexManager_addSample(m_, &samples_.back(), &info), 1);
        inQueue_.insert(&samples_.back());
    }
    void updateSample() {
        std::vector<IndexSample *> l = live();
        IndexSample *s = l[static_cast<size_t>(pick(static_cast<int>(l.size())))];
        s->sampleState = state();
        const PRESSampleInfo info = s->info();
        ASSERT_EQ(PRESReaderQueueIndexManager_updateSample(m_, &info), 1);
    }
    void removeSample() {
        std::vector<IndexSample *> l = live();
        IndexSample *s = l[static_cast<size_t>(pick(static_cast<int>(l.size())))];
        const PRESSampleInfo info = s->info();
        ASSERT_EQ(PRESReaderQueueIndexManager_removeSample(m_, &info), 1);
        inQueue_.erase(s);
    }

    // The samples of a condition in its index's order.
    std::vector<void *> expectedSamples(const Model &k) {
        std::vector<IndexSample *> l;
        for (IndexSample *s : live()) {
            if (matches(k, *s)) {
                l.push_back(s);
            }
        }
        const PRESReaderQueueIndexCompareFunction order = orders_.at(k.index);
        std::sort(l.begin(), l.end(), [order](const IndexSample *a, const IndexSample *b) {
            const PRESSampleInfo ia = a->info(), ib = b->info();
            const int byOrder = order(&ia, &ib);
            if (byOrder != 0) {
                return byOrder < 0;
            }
            return std::pair{a->reception, a->number} < std::pair{b->reception, b->number};
        });
        return {l.begin(), l.end()};
    }

    void check() {
        std::set<const REDAInlineListNode *> activated, inactivated;
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&m_->activatedConditions);
             n != nullptr; n = n->next) {
            activated.insert(n);
        }
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&m_->inactivatedConditions);
             n != nullptr; n = n->next) {
            inactivated.insert(n);
        }
        for (Model &k : conditions_) {
            const std::vector<void *> expected = expectedSamples(k);
            ASSERT_EQ(k.c->matchCount, static_cast<int32_t>(expected.size()))
                << k.index << " key " << k.key << " mask " << k.mask;
            std::vector<void *> got(kMaxSamples);
            int32_t count = -1;
            PRESReaderQueueIndexManager_getSamplesWithCondition(m_, got.data(), &count, kMaxSamples,
                                                                k.c);
            got.resize(static_cast<size_t>(count));
            ASSERT_EQ(got, expected) << k.index << " key " << k.key;
            const bool active = k.c->matchCount > 0;
            if (k.wasActive && !active) {
                if (handedOut_) {
                    inactivated_.clear();
                    handedOut_ = false;
                }
                inactivated_.insert(k.c);
            } else if (active) {
                inactivated_.erase(k.c);
            }
            k.wasActive = active;
            ASSERT_EQ(activated.count(&k.c->node), active ? 1u : 0u) << "activated list";
        }
        std::set<const REDAInlineListNode *> expectedInactivated;
        for (const PRESReaderQueueIndexCondition *c : inactivated_) {
            expectedInactivated.insert(&c->node);
        }
        ASSERT_EQ(inactivated, expectedInactivated) << "inactivated list";
        ASSERT_EQ(m_->inactivatedHandedOut, handedOut_ ? 1 : 0);
    }

    std::mt19937 random_;
    PRESReaderQueueIndexManager *m_ = nullptr;
    std::vector<std::string> names_;
    std::map<std::string, PRESReaderQueueIndexCompareFunction> orders_;
    std::vector<IndexSample> samples_; // reserved: addresses stay
    std::set<const IndexSample *> inQueue_;
    std::vector<Model> conditions_;
    std::set<const PRESReaderQueueIndexCondition *> inactivated_;
    uint32_t reception_ = 0;
    bool handedOut_ = false;
};

TEST(ReaderQueueIndexModel, RandomStepsAgreeWithABruteForceRecount) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        IndexModel model(seed, 1 + static_cast<int>(seed % 3));
        for (int i = 0; i < 300; ++i) {
            model.step();
            if (::testing::Test::HasFatalFailure()) {
                FAIL() << "seed " << seed << " step " << i;
            }
        }
    }
}

} // namespace
