// Long seeded random sequences through the unkeyed queue against a small
// model: two reliable writers delivering out of order with gaps and lost
// ranges, settled as the reliable reader service would, and a best-effort
// writer sending plain DATA and batches, with an index (by the writer's
// sequence number modulo 3) created and deleted, index conditions on it
// created and deleted, reads and takes through them and plain ones, drops
// from the front, lifespans set over one writer's samples or all (expiring
// them or not), and a query condition on even values. After every step
// the invariant checker passes, the application queue holds exactly what
// the model committed, in order, each sample once, with the lost counts it
// expects, and every index condition and the query condition count the
// samples the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "psReaderQueueReceiveFixture.h"
#include "support/logCapture.h"

namespace {

using namespace pavo::test;

constexpr uint32_t kReliableWriters = 2;

struct Config {
    int32_t history; // 0 keep last, 1 keep all
    int32_t depth;
    int32_t perWriterLimit;
};

// What the model knows of one reliable writer.
struct ModelWriter {
    std::set<uint32_t> delivered; // every number handed to the queue
    std::set<uint32_t> pending;   // delivered, not committed nor dropped
    uint32_t lostBelow = 1;       // numbers below were settled as lost
    uint32_t next = 1;            // the queue's nextCommittalSn

    uint32_t firstMissing() const {
        uint32_t f = lostBelow;
        while (delivered.count(f) != 0) {
            ++f;
        }
        return f;
    }
};

// The index: the writer sequence number (a batch's samples share their
// DATA_BATCH's) modulo 3.
int bySnModulo3(const PRESSampleInfo *a, const PRESSampleInfo *b) {
    return static_cast<int>(a->publicationSequenceNumber.low % 3) -
           static_cast<int>(b->publicationSequenceNumber.low % 3);
}

// The query condition of slot 0: even values.
int oracleEvenValue(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
    return static_cast<const Counter *>(sample)->value % 2 == 0 ? 1 : 0;
}

struct ModelCondition {
    PRESReaderQueueIndexCondition *condition;
    uint32_t key;
    bool notReadOnly;
};

class PsOracle : public PsReceiveFixture {
  protected:
    // Reads or takes, through an index condition or not, and gives the loan
    // back.
    std::vector<uint32_t> through(const PRESReaderQueueIndexCondition *c, bool take) {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0;
        int32_t fail = 0;
        uint32_t bits = 0;
        EXPECT_EQ(PRESPsReaderQueue_readOrTake(queue_, &fail, &data, &count, &infos, &count, -1,
                                               nullptr, -1, -1, -1, -1, c, &bits, nullptr,
                                               take ? 1 : 0, nullptr),
                  1);
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < count; ++i) {
            out.push_back(static_cast<const Counter *>(data[i])->value);
        }
        if (infos != nullptr) {
            PRESPsReaderQueue_finish(queue_, infos, count, &bits, nullptr, nullptr);
        }
        PRESPsReaderQueue_returnSampleArrays(queue_, &infos, &data);
        check(take ? "after a take" : "after a read");
        return out;
    }

    void run(uint32_t seed, const Config &config, int steps) {
        SetUp();
        property_.reliability.kind = 2;
        property_.historyKind = config.history;
        property_.historyDepth = config.depth;
        property_.maxSamplesPerRemoteWriter = config.perWriterLimit;
        property_.maxQueryConditionFilters = 1;
        build();
        uint32_t words[PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS] = {};
        ASSERT_EQ(PRESPsReaderQueue_addQueryConditionFilter(queue_, 0, 0, nullptr, oracleEvenValue,
                                                            nullptr, nullptr, 0, 0, words),
                  1);
        std::mt19937 random(seed);
        Writer *writers[kReliableWriters] = {addWriter(writerGuid(1)), addWriter(writerGuid(2))};
        Writer *bestEffort = addWriter(writerGuid(3));
        bestEffort->commitImmediately = 1;
        ModelWriter model[kReliableWriters];
        std::deque<uint32_t> expected;
        int64_t expectedLost = 0;
        int64_t lost = 0;
        uint32_t bestEffortValue = 0;
        uint32_t bestEffortSn = 1;

        bool indexed = true;                  // the index exists
        std::map<uint32_t, uint32_t> inIndex; // values committed while it existed: their key
        std::set<uint32_t> read;              // values read and not taken
        std::vector<ModelCondition> conditions;
        // A sample committed while there was no index leaves it logging
        // that it was not found: kept out of the test's output.
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(PRESPsReaderQueue_createIndex(queue_, "sn3", bySnModulo3, nullptr, 0, 0), 1);
        const auto push = [&](uint32_t value, uint32_t writerSn) {
            expected.push_back(value);
            if (indexed) {
                inIndex[value] = writerSn % 3;
            }
        };
        const auto forget = [&](uint32_t value) {
            inIndex.erase(value);
            read.erase(value);
        };
        // The samples a condition matches, in index order.
        const auto matching = [&](const ModelCondition &c) {
            std::vector<uint32_t> out;
            for (uint32_t v : expected) {
                const auto at = inIndex.find(v);
                if (at != inIndex.end() && at->second == c.key &&
                    (!c.notReadOnly || read.count(v) == 0)) {
                    out.push_back(v);
                }
            }
            return out;
        };
        const auto commitModel = [&](uint32_t w, uint32_t value) {
            model[w].pending.erase(value);
            push((w + 1) * 100000 + value, value);
        };
        const auto runFrom = [&](uint32_t w, uint32_t from) {
            uint32_t n = from;
            while (model[w].pending.count(n) != 0) {
                commitModel(w, n);
                ++n;
            }
            model[w].next = std::max(model[w].next, n);
        };
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(::testing::Message() << "step " << step);
            const uint32_t action = random() % 18;
            if (action == 17) {
                // Lifespans set over one writer's committed samples or every
                // writer's: zero expires them at once (without a minimum, so
                // that none is left expired behind), a long one none,
                // whatever the minimum.
                const uint32_t who = random() % 4; // 3: every writer
                const bool expire = random() % 2 == 0;
                const int32_t minimum = expire ? 0 : static_cast<int32_t>(random() % 3);
                const MIGRtpsGuid target = writerGuid(who + 1);
                const MOXNtpTime lifespan{expire ? 0 : 100000, 0};
                const MOXNtpTime now = mockClock_.now();
                std::vector<uint32_t> gone;
                for (uint32_t v : expected) {
                    if (expire && (who == 3 || v / 100000 - 1 == who)) {
                        gone.push_back(v);
                    }
                }
                uint32_t bits = 0;
                ASSERT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue_, &now, minimum, 1,
                                                           who == 3 ? nullptr : &target, 0,
                                                           &lifespan, 1, &bits, nullptr, nullptr),
                          gone.empty() ? 0 : 1);
                for (uint32_t v : gone) {
                    forget(v);
                    expected.erase(std::find(expected.begin(), expected.end(), v));
                }
                check("after pruneAndUpdate");
            } else if (action == 16) {
                // Up to two samples given back from the front.
                const int32_t k = static_cast<int32_t>(random() % 3);
                int32_t dropped = -1;
                uint32_t bits = 0;
                const int32_t expectDropped = std::min(k, static_cast<int32_t>(expected.size()));
                ASSERT_EQ(PRESPsReaderQueue_dropQueueEntries(queue_, &dropped, k, &bits, nullptr,
                                                             nullptr),
                          expectDropped == k ? 1 : 0);
                ASSERT_EQ(dropped, expectDropped);
                for (int32_t i = 0; i < expectDropped; ++i) {
                    forget(expected.front());
                    expected.pop_front();
                }
                check("after dropQueueEntries");
            } else if (action == 10) {
                // An index condition created, or one deleted.
                if (indexed && (conditions.size() < 3 || random() % 2 == 0)) {
                    PRESSampleInfo key{};
                    const ModelCondition c{nullptr, static_cast<uint32_t>(random() % 3),
                                           random() % 2 == 0};
                    key.publicationSequenceNumber = {0, c.key};
                    PRESReaderQueueIndexCondition *made = PRESPsReaderQueue_createIndexCondition(
                        queue_, nullptr, "sn3", &key,
                        c.notReadOnly ? PRES_SAMPLE_STATE_NOT_READ : -1, -1, -1);
                    ASSERT_NE(made, nullptr);
                    conditions.push_back({made, c.key, c.notReadOnly});
                } else if (!conditions.empty()) {
                    const size_t at = random() % conditions.size();
                    ASSERT_EQ(PRESPsReaderQueue_deleteIndexCondition(queue_, nullptr,
                                                                     conditions[at].condition),
                              1);
                    conditions.erase(conditions.begin() + static_cast<std::ptrdiff_t>(at));
                }
                check("after an index condition change");
            } else if (action == 11 || action == 12 || action >= 14) {
                // A read or a take, through a condition (its samples in index
                // order) or not (the queue's order), at most a read's limit.
                const bool plain = action >= 14;
                if (!plain && conditions.empty()) {
                    continue;
                }
                const ModelCondition *c =
                    plain ? nullptr : &conditions[random() % conditions.size()];
                std::vector<uint32_t> want =
                    plain ? std::vector<uint32_t>(expected.begin(), expected.end()) : matching(*c);
                if (want.size() > static_cast<size_t>(property_.maxSamplesPerRead)) {
                    want.resize(static_cast<size_t>(property_.maxSamplesPerRead));
                }
                const bool take = action == 12 || action == 15;
                ASSERT_EQ(through(plain ? nullptr : c->condition, take), want);
                for (uint32_t v : want) {
                    if (take) {
                        forget(v);
                        expected.erase(std::find(expected.begin(), expected.end(), v));
                    } else {
                        read.insert(v);
                    }
                }
            } else if (action == 13) {
                // The index deleted with its conditions, or created again:
                // it holds only what is committed from then on.
                if (random() % 4 != 0) {
                    continue;
                }
                if (indexed) {
                    ASSERT_EQ(PRESPsReaderQueue_deleteIndex(queue_, "sn3"), 1);
                    conditions.clear();
                    inIndex.clear();
                } else {
                    ASSERT_EQ(
                        PRESPsReaderQueue_createIndex(queue_, "sn3", bySnModulo3, nullptr, 0, 0),
                        1);
                }
                indexed = !indexed;
                check("after an index change");
            } else if (action < 6) {
                // A reliable DATA within a window above the first missing one.
                const uint32_t w = random() % kReliableWriters;
                ModelWriter &m = model[w];
                const uint32_t s = m.firstMissing() + random() % 5;
                if (m.delivered.count(s) != 0) {
                    continue;
                }
                Received r(true, sn(s));
                r.counter((w + 1) * 100000 + s);
                const Outcome o = receive(r, writers[w]);
                // Held out of order plus this one against the per-writer limit.
                const bool refused =
                    config.perWriterLimit >= 0 &&
                    m.pending.size() + 1 > static_cast<size_t>(config.perWriterLimit);
                ASSERT_EQ(o.result, refused ? 0 : 1);
                if (refused) {
                    ASSERT_EQ(o.rejectedReason, PRES_PS_READER_QUEUE_REJECTED_PER_WRITER_LIMIT);
                    ASSERT_EQ(o.rejected, 1);
                    continue;
                }
                m.delivered.insert(s);
                m.pending.insert(s);
                runFrom(w, m.next);
                // The reliable reader service settles what it has in order.
                const Outcome c = commit(writers[w], m.firstMissing());
                ASSERT_EQ(c.lost, 0);
                const uint32_t f = m.firstMissing();
                for (auto it = m.pending.begin(); it != m.pending.end() && *it < f;) {
                    const uint32_t v = *it++;
                    commitModel(w, v);
                }
                m.next = std::max(m.next, f);
                runFrom(w, f);
            } else if (action < 7) {
                // A lost range: everything below k not received is lost.
                const uint32_t w = random() % kReliableWriters;
                ModelWriter &m = model[w];
                const uint32_t k = m.firstMissing() + 1 + random() % 4;
                const Outcome o = lose(writers[w], k);
                // What was held below k goes, counted lost here; the
                // protocol counts the numbers that never came.
                int32_t dropped = 0;
                for (auto it = m.pending.begin(); it != m.pending.end() && *it < k;) {
                    it = m.pending.erase(it);
                    ++dropped;
                }
                ASSERT_EQ(o.lost, dropped);
                for (uint32_t n = m.lostBelow; n < k; ++n) {
                    m.delivered.insert(n);
                }
                m.lostBelow = std::max(m.lostBelow, k);
                m.next = std::max(m.next, k);
                runFrom(w, k);
            } else {
                // Best effort: one sample or a batch of up to three.
                const int32_t count = action == 9 ? static_cast<int32_t>(1 + random() % 3) : 1;
                Received r(true, sn(bestEffortSn));
                if (count == 1) {
                    r.counter(300000 + bestEffortValue);
                } else {
                    makeBatch(r, true, std::vector<Info>(count), count, count - 1);
                    for (int32_t i = 0; i < count; ++i) {
                        const uint32_t v = 300000 + bestEffortValue + static_cast<uint32_t>(i);
                        std::memcpy(&r.payload[4 + 4 * i], &v, 4);
                    }
                }
                const Outcome o = receive(r, bestEffort);
                ASSERT_EQ(o.result, 1);
                lost += o.lost;
                if (config.perWriterLimit >= 0 && count > config.perWriterLimit) {
                    expectedLost += count;
                    EXPECT_EQ(o.lostReason, PRES_PS_READER_QUEUE_LOST_PER_WRITER_LIMIT);
                } else {
                    for (int32_t i = 0; i < count; ++i) {
                        push(300000 + bestEffortValue + static_cast<uint32_t>(i), bestEffortSn);
                    }
                }
                bestEffortValue += static_cast<uint32_t>(count);
                bestEffortSn += static_cast<uint32_t>(count);
            }
            if (config.history == 0) {
                while (expected.size() > static_cast<size_t>(config.depth)) {
                    forget(expected.front());
                    expected.pop_front();
                }
            }
            const auto queryCount = [&](bool wasRead) {
                return static_cast<int32_t>(
                    std::count_if(expected.begin(), expected.end(), [&](uint32_t v) {
                        return v % 2 == 0 && (read.count(v) != 0) == wasRead;
                    }));
            };
            const auto &slot =
                static_cast<const PRESPsReaderQueueQueryConditionContentFilterEntry *>(
                    queue_->_queryConditionFilterInfo)[0];
            ASSERT_EQ(slot.notReadCount, queryCount(false));
            ASSERT_EQ(slot.readCount, queryCount(true));
            for (const ModelCondition &c : conditions) {
                ASSERT_EQ(c.condition->matchCount, static_cast<int32_t>(matching(c).size()))
                    << "index condition on key " << c.key;
            }
            ASSERT_EQ(committed(), std::vector<uint32_t>(expected.begin(), expected.end()));
            ASSERT_EQ(lost, expectedLost);
            for (uint32_t w = 0; w < kReliableWriters; ++w) {
                ASSERT_EQ(writers[w]->nextCommittalSn.low, model[w].next) << "writer " << w;
                ASSERT_EQ(pending(writers[w]),
                          std::vector<uint32_t>(model[w].pending.begin(), model[w].pending.end()));
            }
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
};

TEST_F(PsOracle, RandomSequences) {
    const Config configs[] = {{0, 1, -1}, {0, 3, 2}, {1, 1, -1}, {1, 1, 2}};
    const uint32_t base = ::testing::UnitTest::GetInstance()->random_seed();
    std::printf("oracle base seed %u (--gtest_random_seed=%u repeats it)\n", base, base);
    for (uint32_t runIndex = 0; runIndex < 200; ++runIndex) {
        const uint32_t seed = base * 7919u + runIndex;
        const Config &config = configs[runIndex % 4];
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << " history " << config.history << " depth "
                     << config.depth << " limit " << config.perWriterLimit);
        run(seed, config, 400);
        if (HasFailure()) {
            std::printf("failing seed %u\n", seed);
            return;
        }
    }
}

} // namespace
