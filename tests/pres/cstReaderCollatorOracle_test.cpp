// Random sequences through the keyed reader queue's receive, read and take
// paths against a model. Two writers on a reliable reader (ordered, with
// numbers that are never sent, reordering within a window and batches) or
// on a best-effort reader (in order, with gaps), keep last 1, keep last 3
// and keep all; writes, disposes and unregisters of four keys (a writer
// disposes and unregisters only keys it has written) and local writes
// through a third writer's queue; reads with random sample state masks,
// some through a query condition (key 2) or an index condition (unread
// samples), takes, and loans finished in random order.
// After every step the invariant checker runs; at every read or take the
// samples returned, instance by instance, are the model's: each instance's
// committed samples in commit order, the oldest valid ones dropped past the
// depth, a dispose's or the last writer's unregister's sample (which passes
// every query condition), gone once the instance is alive again, and the
// read marks.
//
// Seeds and steps: PAVO_COLLATOR_ORACLE_SEEDS (default 60) runs of
// PAVO_COLLATOR_ORACLE_STEPS (default 300) steps; the seed of a failing run
// is in the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "cstReaderCollatorReceiveFixture.h"

namespace {

using namespace pavo::test;

// The query condition's filter: key 2.
int keyIsTwo(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
    return static_cast<const TestSample *>(sample)->key == 2 ? 1 : 0;
}

int envOr(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

// One sample of the model: value -1 for a sample without data.
struct ModelSample {
    int32_t value;
    bool read = false;
};

struct ModelInstance {
    std::vector<ModelSample> samples; // in commit order
    bool disposed = false;
    bool noWriters = false;
    bool known = false;    // a write reached the reader
    std::set<int> writers; // the writers registered with it
};

// One DATA a writer made.
struct Made {
    int64_t sn;
    int32_t key;
    int kind; // 0 write, 1 dispose, 2 unregister
    int32_t value;
    int writer;
};

struct WriterModel {
    PRESCstReaderCollatorRemoteWriterQueue *w = nullptr;
    int64_t next = 1;
    std::vector<Made> pending;  // made, not yet delivered
    std::set<int64_t> received; // delivered or never sent
    std::map<int64_t, Made> held;
    int64_t commitPoint = 1; // the first number not yet committed
    int64_t lastDelivered = 0;
    std::set<int32_t> registered; // the keys it has written and not unregistered
};

class CollatorOracle : public ReceiveFixture {
  protected:
    std::mt19937 rng_;
    int32_t depth_ = 0; // 0: keep all
    bool reliable_ = true;
    bool little_ = true;
    std::map<int32_t, ModelInstance> model_;
    std::vector<WriterModel> wmodels_;
    std::vector<Loan *> open_;
    int32_t nextValue_ = 1;
    PRESReaderQueueIndexCondition *notRead_ = nullptr;
    PRESCstReaderCollatorRemoteWriterQueue *localWriter_ = nullptr;
    int64_t localSn_ = 0;

    // A local write through the third writer's queue: visible on arrival,
    // numbered after the queue's last local number.
    void local() {
        TestSample sample{1 + pick(4), nextValue_++};
        PRESPsReaderLocalData d{};
        d.sample = &sample;
        d.sequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
        d.sourceTimestampSec = 3;
        d.originalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
        d.relatedOriginalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
        const Received r = receiveLocal(localWriter_, d);
        ASSERT_EQ(r.result, 1);
        commitToModel(Made{++localSn_, sample.key, 0, sample.value, 2});
        check("local");
    }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    void commitToModel(const Made &m) {
        if (std::getenv("PAVO_COLLATOR_ORACLE_TRACE") != nullptr) {
            std::fprintf(stderr, "commit writer %d sn %lld key %d kind %d value %d\n", m.writer,
                         static_cast<long long>(m.sn), m.key, m.kind, m.value);
        }
        ModelInstance &i = model_[m.key];
        auto dropInvalid = [&i] {
            i.samples.erase(std::remove_if(i.samples.begin(), i.samples.end(),
                                           [](const ModelSample &s) { return s.value < 0; }),
                            i.samples.end());
        };
        if (m.kind == 1) {
            // A dispose of an instance the reader never had is dropped.
            if (!i.known) {
                return;
            }
            // So is one of an instance without writers from a writer not
            // registered with it (disposes of unregistered instances are
            // not propagated).
            // The writer still joins the instance.
            if (i.noWriters && i.writers.count(m.writer) == 0) {
                i.writers.insert(m.writer);
                return;
            }
            i.writers.insert(m.writer);
            if (i.noWriters) {
                i.noWriters = false;
                dropInvalid();
            }
            if (!i.disposed) {
                i.disposed = true;
                i.samples.push_back(ModelSample{-1});
            }
            return;
        }
        if (m.kind == 2) {
            // The last writer leaving an alive instance makes its
            // NO_WRITERS sample.
            if (!i.known || i.writers.erase(m.writer) == 0 || !i.writers.empty()) {
                return;
            }
            if (!i.disposed && !i.noWriters) {
                i.noWriters = true;
                i.samples.push_back(ModelSample{-1});
            }
            return;
        }
        i.writers.insert(m.writer);
        if (i.disposed || i.noWriters) {
            i.disposed = false;
            i.noWriters = false;
            dropInvalid();
        }
        i.known = true;
        i.samples.push_back(ModelSample{m.value});
        if (depth_ > 0) {
            int32_t valid = 0;
            for (const ModelSample &s : i.samples) {
                valid += s.value >= 0 ? 1 : 0;
            }
            for (auto it = i.samples.begin(); valid > depth_ && it != i.samples.end();) {
                if (it->value >= 0) {
                    it = i.samples.erase(it);
                    --valid;
                } else {
                    ++it;
                }
            }
        }
    }

    Data dataOf(const Made &m) const {
        if (m.kind == 0) {
            return Data::sample(m.key, m.value, m.sn, little_);
        }
        Data d;
        d.little = little_;
        d.sn = m.sn;
        d.flags = 0x08;
        d.payload = payloadOf(little_, m.key, 0, true);
        Wire qos(little_);
        const uint8_t status = m.kind == 1 ? 1 : 2;
        qos.param(0x0071, [status](Wire &v) { v.u8(0).u8(0).u8(0).u8(status); });
        d.inlineQos(qos.sentinel());
        return d;
    }

    int64_t firstMissing(const WriterModel &wm, int64_t from) const {
        while (wm.received.count(from) != 0) {
            ++from;
        }
        return from;
    }

    // The writer makes a DATA, or skips a number it will never send.
    void make(WriterModel &wm) {
        if (reliable_ && pick(8) == 0) {
            wm.received.insert(wm.next++);
            return;
        }
        // Disposes and unregisters only of keys the writer has registered.
        const int32_t key = 1 + pick(4);
        int kind = 0;
        if (wm.registered.count(key) != 0) {
            const int r = pick(8);
            kind = r == 0 ? 1 : r == 1 ? 2 : 0;
        }
        if (kind == 2) {
            wm.registered.erase(key);
        } else {
            wm.registered.insert(key);
        }
        const int index = &wm == &wmodels_[0] ? 0 : 1;
        wm.pending.push_back(Made{wm.next++, key, kind, kind == 0 ? nextValue_++ : -1, index});
    }

    // Delivers one pending DATA (reliable: any of the first four; best
    // effort: the oldest, after dropping some), or a batch of the oldest
    // consecutive writes.
    void deliver(WriterModel &wm) {
        if (wm.pending.empty()) {
            return;
        }
        if (!reliable_) {
            while (wm.pending.size() > 1 && pick(5) == 0) {
                wm.pending.erase(wm.pending.begin()); // lost on the way
            }
            const Made m = wm.pending.front();
            wm.pending.erase(wm.pending.begin());
            Data d = dataOf(m);
            const Received r = receive(wm.w, d, m.sn, m.sn + 1);
            ASSERT_EQ(r.result, 1);
            if (m.sn > wm.lastDelivered) {
                commitToModel(m);
                wm.lastDelivered = m.sn;
            }
            return;
        }
        // A batch: the oldest pending writes with consecutive numbers.
        std::vector<Made> batch;
        if (pick(4) == 0) {
            for (const Made &m : wm.pending) {
                if (m.kind != 0 || (!batch.empty() && m.sn != batch.back().sn + 1) ||
                    batch.size() == 3) {
                    break;
                }
                batch.push_back(m);
            }
        }
        if (batch.size() >= 2) {
            std::vector<BatchSample> samples;
            for (const Made &m : batch) {
                samples.push_back(bs(m.key, m.value));
            }
            Data d = batchOf(samples, batch.front().sn, little_);
            wm.pending.erase(wm.pending.begin(),
                             wm.pending.begin() + static_cast<long>(batch.size()));
            const int64_t before = firstMissing(wm, wm.commitPoint);
            for (const Made &m : batch) {
                wm.received.insert(m.sn);
                wm.held[m.sn] = m;
            }
            const int64_t after = firstMissing(wm, wm.commitPoint);
            const Received r = receive(wm.w, d, before, after);
            ASSERT_EQ(r.result, 1);
        } else {
            const size_t at =
                static_cast<size_t>(pick(static_cast<int>(std::min<size_t>(4, wm.pending.size()))));
            const Made m = wm.pending[at];
            wm.pending.erase(wm.pending.begin() + static_cast<long>(at));
            Data d = dataOf(m);
            const int64_t before = firstMissing(wm, wm.commitPoint);
            wm.received.insert(m.sn);
            wm.held[m.sn] = m;
            const int64_t after = firstMissing(wm, wm.commitPoint);
            const Received r = receive(wm.w, d, before, after);
            ASSERT_EQ(r.result, 1);
        }
        // The unbroken run is committed, in number order.
        while (wm.received.count(wm.commitPoint) != 0) {
            auto it = wm.held.find(wm.commitPoint);
            if (it != wm.held.end()) {
                commitToModel(it->second);
                wm.held.erase(it);
            }
            ++wm.commitPoint;
        }
    }

    // A read (random NOT_READ / READ / any mask) or a take of everything,
    // compared with the model instance by instance.
    void readOrTakeAll() {
        const bool take = pick(3) == 0;
        const int through = pick(5); // 0 a query condition, 1 the index condition
        const bool query = through == 0;
        const bool index = through == 1;
        const int maskKind = index ? 1 : take ? 0 : pick(3);
        const int32_t mask = maskKind == 1   ? PRES_SAMPLE_STATE_NOT_READ
                             : maskKind == 2 ? PRES_SAMPLE_STATE_READ
                                             : -1;
        Loan *l = keep(index ? readOrTake(take, -1, -1, -1, -1, -1, nullptr, notRead_)
                             : readOrTake(take, -1, mask, -1, -1, query ? 0 : -1));
        if (std::getenv("PAVO_COLLATOR_ORACLE_TRACE") != nullptr) {
            std::fprintf(stderr, "%s mask %d query %d: %d samples\n", take ? "take" : "read", mask,
                         through, l->count);
        }
        ASSERT_EQ(l->result, 1);
        std::map<int32_t, std::vector<int32_t>> got;
        for (const Got &g : ReceiveFixture::got(*l)) {
            got[g.key].push_back(g.value);
        }
        // The invalid sample carries its key in the instance handle only.
        std::map<int32_t, std::vector<int32_t>> want;
        // A sample without data passes every query condition.
        auto passes = [&](int32_t key, const ModelSample &s) {
            return !query || key == 2 || s.value < 0;
        };
        for (auto &[key, i] : model_) {
            for (ModelSample &s : i.samples) {
                const bool selected =
                    (mask == -1 || (mask == PRES_SAMPLE_STATE_READ) == s.read) && passes(key, s);
                if (selected) {
                    want[key].push_back(s.value);
                }
            }
        }
        if (std::getenv("PAVO_COLLATOR_ORACLE_TRACE") != nullptr) {
            for (auto &[key, i] : model_) {
                std::fprintf(stderr, "  model key %d:", key);
                for (const ModelSample &s : i.samples) {
                    std::fprintf(stderr, " %d%s", s.value, s.read ? "r" : "");
                }
                std::fprintf(stderr, "\n");
            }
        }
        EXPECT_EQ(got, want) << (take ? "take" : "read") << " mask " << mask << " query " << query;
        for (auto &[key, i] : model_) {
            std::vector<ModelSample> kept;
            for (ModelSample &s : i.samples) {
                const bool selected =
                    (mask == -1 || (mask == PRES_SAMPLE_STATE_READ) == s.read) && passes(key, s);
                s.read = s.read || selected;
                if (!take || !selected) {
                    kept.push_back(s);
                }
            }
            i.samples = kept;
        }
        open_.push_back(l);
        check("read or take");
    }

    void finishSome() {
        while (!open_.empty() && pick(2) == 0) {
            const size_t at = static_cast<size_t>(pick(static_cast<int>(open_.size())));
            Loan *l = open_[at];
            open_.erase(open_.begin() + static_cast<long>(at));
            finish(l);
            check("finish");
        }
    }

    void run(uint32_t seed, int steps) {
        rng_.seed(seed);
        const int config = pick(6);
        reliable_ = config < 3;
        depth_ = config % 3 == 0 ? 1 : config % 3 == 1 ? 3 : 0;
        little_ = pick(2) == 0;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " reliable " << reliable_ << " depth "
                                        << depth_ << " little " << little_);
        const int32_t depth = depth_;
        const bool reliable = reliable_;
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = reliable ? 2 : 1;
            p.history = depth > 0 ? PRESHistoryQosPolicy{0, depth} : PRESHistoryQosPolicy{1, 0};
            p.maxQueryConditionFilters = 1;
        });
        ASSERT_EQ(PRESCstReaderCollator_addQueryConditionFilter(c_, 0, 0, nullptr, keyIsTwo,
                                                                nullptr, nullptr, 0, 1, changes_),
                  1);
        // An index condition over the unread samples.
        ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, nullptr, "byKey", nullptr), 1);
        notRead_ = PRESCstReaderCollator_createIndexCondition(c_, nullptr, "byKey", nullptr,
                                                              PRES_SAMPLE_STATE_NOT_READ, -1, -1);
        ASSERT_NE(notRead_, nullptr);
        model_.clear();
        open_.clear();
        wmodels_.assign(2, WriterModel{});
        TestRemoteWriterSpec second;
        second.guid.objectId = 0x202;
        wmodels_[0].w = writer();
        wmodels_[1].w = writer(second);
        TestRemoteWriterSpec third;
        third.guid.objectId = 0x302;
        localWriter_ = writer(third);
        nextValue_ = 1;
        localSn_ = 0;
        for (int step = 0; step < steps && !HasFatalFailure() && !HasNonfatalFailure(); ++step) {
            WriterModel &wm = wmodels_[static_cast<size_t>(pick(2))];
            switch (pick(11)) {
            case 0:
            case 1:
            case 2:
                make(wm);
                break;
            case 3:
            case 4:
            case 5:
                deliver(wm);
                check("deliver");
                break;
            case 6:
            case 7:
                readOrTakeAll();
                break;
            case 8:
                local();
                break;
            default:
                finishSome();
                break;
            }
        }
        while (!open_.empty()) {
            finish(open_.back());
            open_.pop_back();
        }
        check("end");
        destroy();
    }
};

TEST_F(CollatorOracle, RandomSequencesAgainstTheModel) {
    const int seeds = envOr("PAVO_COLLATOR_ORACLE_SEEDS", 60);
    const int steps = envOr("PAVO_COLLATOR_ORACLE_STEPS", 300);
    for (int s = 1; s <= seeds && !HasFailure(); ++s) {
        run(static_cast<uint32_t>(s), steps);
    }
}

} // namespace
