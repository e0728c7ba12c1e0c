// Random sequences through the keyed reader queue's receive, commit, read,
// take and purge paths against a model. Two writers on a reliable reader
// (ordered, with numbers that are never sent, reordering within a window,
// batches and ranges declared lost) or on a best-effort reader (in order,
// with gaps), keep last 1, keep last 3 and keep all; writes, disposes and
// unregisters of four keys (a writer disposes and unregisters only keys it
// has written), local writes, disposes and unregisters through a third
// writer's queue; reads with random sample state masks, some through a
// query condition (key 2) or an index condition (unread samples), takes,
// and loans finished in random order; writers losing and regaining
// liveliness and going away (a new one takes the place); instances purged
// by handle and as stale; time moving on a mock clock, with a lifespan on
// the first writer and finite autopurge delays for the samples of disposed
// and no-writers instances in some runs; in some reliable keep-all runs a
// limit of samples per instance, where a write waits for room (samples still
// lent count) and the retry of stopped writers commits it later.
// After every step the invariant checker runs and every instance's record
// (whether it exists, its instance and view states, generation counts,
// alive writers and writer records) is the model's. At every read or take
// the samples returned, instance by instance, are the model's, and so is
// each one's sample information: sample, view and instance states,
// generation counts and the three ranks.
//
// Seeds and steps: PAVO_COLLATOR_ORACLE_SEEDS (default 30; 20 for the relay
// test below) runs of
// PAVO_COLLATOR_ORACLE_STEPS (default 300) steps, from
// PAVO_COLLATOR_ORACLE_FIRST_SEED (default 1); the seed of a failing run is
// in the trace, PAVO_COLLATOR_ORACLE_TRACE prints every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "cstReaderCollatorReceiveFixture.h"
#include "support/mockClock.h"
#include "support/readerQueueIndexTesting.h"
#include "support/virtualWriterListChecker.h"

namespace {

using namespace pavo::test;

// The query condition's filter: key 2.
int oracleKeyIsTwo(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
    return static_cast<const TestSample *>(sample)->key == 2 ? 1 : 0;
}

int envOr(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

bool tracing() {
    return std::getenv("PAVO_COLLATOR_ORACLE_TRACE") != nullptr;
}

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int kWriters = 2; // remote writers; slot 2 is the local one
constexpr int kLocal = 2;

// One sample of the model: value -1 for a sample without data.
struct ModelSample {
    int32_t value;
    int64_t id = 0;
    bool read = false;
    int32_t disposedGeneration = 0;
    int32_t noWritersGeneration = 0;
    int64_t lifespanExpiry = kNever; // from the writer's lifespan
    int64_t expiry = kNever;
};

struct ModelInstance {
    std::vector<ModelSample> samples; // in commit order
    int32_t state = 0;
    int32_t view = 0;
    int32_t disposedGeneration = 0;
    int32_t noWritersGeneration = 0;
    std::set<int> writers; // the writer slots with a record in it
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
    bool active = true;
    int64_t next = 1;
    std::vector<Made> pending;  // made, not yet delivered
    std::set<int64_t> received; // delivered, lost or never sent
    std::map<int64_t, Made> held;
    int64_t commitPoint = 1; // the first number not yet committed
    int64_t lastDelivered = 0;
    std::set<int32_t> registered; // the keys it has written and not unregistered
};

// A loan as the model sees it: the samples lent, by key.
struct ModelLoan {
    Loan *loan;
    std::vector<std::pair<int32_t, int64_t>> samples;
};

class CollatorOracle : public ReceiveFixture {
  protected:
    static constexpr int32_t kRead = PRES_SAMPLE_STATE_READ;
    static constexpr int32_t kNotRead = PRES_SAMPLE_STATE_NOT_READ;

    std::mt19937 rng_;
    int32_t depth_ = 0; // 0: keep all
    bool reliable_ = true;
    bool little_ = true;
    int64_t lifespan_ = 0;       // of writer slot 0; 0: infinite
    int64_t disposedDelay_ = 0;  // autopurge of disposed samples; 0: infinite
    int64_t noWritersDelay_ = 0; // autopurge of no-writers samples; 0: infinite
    int32_t perInstance_ = 0;    // keep all: samples per instance; 0: unlimited
    std::map<int32_t, ModelInstance> model_;
    WriterModel wmodels_[3];
    std::vector<ModelLoan> open_;
    int32_t nextValue_ = 1;
    int64_t nextId_ = 1;
    std::set<int64_t> validIds_; // the samples with data
    uint32_t nextObjectId_ = 0x402;
    int64_t now_ = 10;
    MockClock clock_{MOXNtpTime{10, 0}};
    PRESReaderQueueIndexCondition *notRead_ = nullptr;

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    int slotOf(const Writer *w) const {
        for (int i = 0; i <= kLocal; ++i) {
            if (wmodels_[i].w == w) {
                return i;
            }
        }
        return -1;
    }

    int32_t alive(const ModelInstance &i) const {
        int32_t n = 0;
        for (int x : i.writers) {
            n += wmodels_[x].active ? 1 : 0;
        }
        return n;
    }

    static void dropInvalid(ModelInstance &i) {
        i.samples.erase(std::remove_if(i.samples.begin(), i.samples.end(),
                                       [](const ModelSample &s) { return s.value < 0; }),
                        i.samples.end());
    }

    // The instance's sample without data, with its generation counts now.
    void addInvalid(ModelInstance &i) {
        ModelSample s{-1};
        s.id = nextId_++;
        s.disposedGeneration = i.disposedGeneration;
        s.noWritersGeneration = i.noWritersGeneration;
        i.samples.push_back(s);
    }

    // A change to a not-alive state re-times the instance's samples: they
    // end at the change plus the delay, or at their own lifespan if sooner.
    void retime(ModelInstance &i, int64_t delay) {
        const int64_t afterChange = delay > 0 ? now_ + delay : kNever;
        for (ModelSample &s : i.samples) {
            s.expiry = s.value >= 0 ? std::min(s.lifespanExpiry, afterChange) : afterChange;
        }
    }

    void toNoWriters(ModelInstance &i) {
        i.state = kNoWriters;
        addInvalid(i);
        retime(i, noWritersDelay_);
    }

    void commitToModel(const Made &m) {
        if (tracing()) {
            std::fprintf(stderr, "commit writer %d sn %lld key %d kind %d value %d\n", m.writer,
                         static_cast<long long>(m.sn), m.key, m.kind, m.value);
        }
        auto found = model_.find(m.key);
        if (m.kind == 1) {
            // A dispose of an instance the reader does not have is dropped.
            if (found == model_.end()) {
                return;
            }
            ModelInstance &i = found->second;
            // So is one of an instance that is not alive (disposes of
            // unregistered instances are not propagated); the writer still
            // joins the instance.
            i.writers.insert(m.writer);
            if (i.state != kAlive) {
                return;
            }
            i.state = kDisposed;
            addInvalid(i);
            retime(i, disposedDelay_);
            return;
        }
        if (m.kind == 2) {
            // The last alive writer leaving an alive instance makes its
            // NO_WRITERS sample.
            if (found == model_.end() || found->second.writers.erase(m.writer) == 0) {
                return;
            }
            ModelInstance &i = found->second;
            if (wmodels_[m.writer].active && alive(i) == 0 && i.state == kAlive) {
                toNoWriters(i);
            }
            return;
        }
        ModelInstance &i = model_[m.key];
        i.writers.insert(m.writer);
        if (i.state == kNoWriters) {
            ++i.noWritersGeneration;
            dropInvalid(i);
            i.view = kNew;
        } else if (i.state == kDisposed) {
            ++i.disposedGeneration;
            dropInvalid(i);
            i.view = kNew;
        } else if (i.state == 0) {
            i.view = kNew;
        }
        if (i.state != kAlive) {
            // Alive again: the samples end with their lifespan only.
            for (ModelSample &x : i.samples) {
                x.expiry = x.lifespanExpiry;
            }
        }
        i.state = kAlive;
        ModelSample s{m.value};
        s.id = nextId_++;
        validIds_.insert(s.id);
        s.disposedGeneration = i.disposedGeneration;
        s.noWritersGeneration = i.noWritersGeneration;
        if (m.writer == 0 && lifespan_ > 0) {
            s.lifespanExpiry = now_ + lifespan_;
        }
        s.expiry = s.lifespanExpiry;
        i.samples.push_back(s);
        if (depth_ > 0) {
            int32_t valid = 0;
            for (const ModelSample &x : i.samples) {
                valid += x.value >= 0 ? 1 : 0;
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

    // Samples of the instance still lent but no longer in the queue (taken,
    // expired or pushed out while lent): they keep it from being purged.
    bool lentOutside(int32_t key) const {
        auto found = model_.find(key);
        for (const ModelLoan &l : open_) {
            for (const auto &[k, id] : l.samples) {
                if (k != key) {
                    continue;
                }
                if (found == model_.end()) {
                    return true;
                }
                const auto &samples = found->second.samples;
                if (std::none_of(samples.begin(), samples.end(),
                                 [id](const ModelSample &s) { return s.id == id; })) {
                    return true;
                }
            }
        }
        return false;
    }
    bool lentAny(int32_t key) const {
        for (const ModelLoan &l : open_) {
            for (const auto &sample : l.samples) {
                if (sample.first == key) {
                    return true;
                }
            }
        }
        return false;
    }
    bool holds(int32_t key) const {
        auto found = model_.find(key);
        return (found != model_.end() && !found->second.samples.empty()) || lentOutside(key);
    }

    // A disposed instance without writer records goes as soon as it holds
    // no sample (the disposed-instances delay is infinite).
    void autopurge() {
        for (auto it = model_.begin(); it != model_.end();) {
            if (it->second.state == kDisposed && it->second.writers.empty() && !holds(it->first)) {
                if (tracing()) {
                    std::fprintf(stderr, "  purged key %d\n", it->first);
                }
                it = model_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Every instance's record is the model's.
    void compareInstances(const char *step) {
        check(step);
        for (int32_t key = 1; key <= 4; ++key) {
            auto found = model_.find(key);
            Keyed *k = find(key);
            Registered *r = k != nullptr ? k->registeredEntry : nullptr;
            ASSERT_EQ(r != nullptr, found != model_.end()) << step << ": key " << key;
            if (r == nullptr) {
                continue;
            }
            const ModelInstance &i = found->second;
            EXPECT_EQ(r->instanceState, i.state) << step << ": key " << key;
            EXPECT_EQ(r->viewState, i.view) << step << ": key " << key;
            EXPECT_EQ(r->disposedGenerationCount, i.disposedGeneration) << step << ": key " << key;
            EXPECT_EQ(r->noWritersGenerationCount, i.noWritersGeneration)
                << step << ": key " << key;
            EXPECT_EQ(r->aliveWriterCount, alive(i)) << step << ": key " << key;
            std::set<int> writers;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&k->remoteWriters); n != nullptr;
                 n = n->next) {
                writers.insert(slotOf(reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n)
                                          ->remoteWriterQueue));
            }
            EXPECT_EQ(writers, i.writers) << step << ": key " << key;
        }
    }

    // A local write, dispose or unregister through the third writer's
    // queue: visible on arrival, numbered after the queue's last local
    // number. Disposes and unregisters only of keys it has written.
    void local() {
        WriterModel &wm = wmodels_[kLocal];
        const int32_t key = 1 + pick(4);
        int kind = 0;
        if (wm.registered.count(key) != 0) {
            const int r = pick(6);
            kind = r == 0 ? 1 : r == 1 ? 2 : 0;
        }
        TestSample sample{key, kind == 0 ? nextValue_++ : 0};
        PRESPsReaderLocalData d{};
        if (kind == 0) {
            d.sample = &sample;
            wm.registered.insert(key);
        } else {
            d.keyHash = keyHash(key);
            d.keyHashKind = 1;
            d.lifecycleFlags = kind == 1 ? PRES_PS_READER_LOCAL_DATA_DISPOSE
                                         : PRES_PS_READER_LOCAL_DATA_UNREGISTER;
            if (kind == 2) {
                wm.registered.erase(key);
            }
        }
        d.sequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
        d.sourceTimestampSec = 3;
        d.originalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
        d.relatedOriginalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
        const Made m{++wm.next, key, kind, kind == 0 ? sample.value : -1, kLocal};
        const bool rejected = full(m);
        const CollatorReceived r = receiveLocal(wm.w, d, now_);
        if (rejected) {
            EXPECT_EQ(r.rejected, 1) << "local write to a full instance";
            EXPECT_EQ(r.rejectedReason, 3) << "local write to a full instance";
            model_[key].writers.insert(kLocal);
            return;
        }
        ASSERT_EQ(r.result, 1);
        commitToModel(m);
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
    void make(int slot) {
        WriterModel &wm = wmodels_[slot];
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
        wm.pending.push_back(Made{wm.next++, key, kind, kind == 0 ? nextValue_++ : -1, slot});
    }

    // A write to an instance holding its limit of samples waits: the
    // writer's run stops there until the retry finds room.
    bool full(const Made &m) const {
        auto found = model_.find(m.key);
        if (perInstance_ <= 0 || m.kind != 0 || found == model_.end()) {
            return false;
        }
        // Samples still lent count until they are given back.
        const auto &samples = found->second.samples;
        std::set<int64_t> counted;
        for (const ModelSample &x : samples) {
            if (x.value >= 0) {
                counted.insert(x.id);
            }
        }
        for (const ModelLoan &l : open_) {
            for (const auto &[k, id] : l.samples) {
                if (k == m.key && validIds_.count(id) != 0) {
                    counted.insert(id);
                }
            }
        }
        return static_cast<int32_t>(counted.size()) >= perInstance_;
    }

    // The unbroken run is committed, in number order.
    void commitRun(WriterModel &wm) {
        while (wm.received.count(wm.commitPoint) != 0) {
            auto it = wm.held.find(wm.commitPoint);
            if (it != wm.held.end() && full(it->second)) {
                // The writer joins the instance all the same.
                model_[it->second.key].writers.insert(it->second.writer);
                if (tracing()) {
                    std::fprintf(stderr, "  waits: writer %d sn %lld\n", it->second.writer,
                                 static_cast<long long>(it->second.sn));
                }
                return;
            }
            if (it != wm.held.end()) {
                commitToModel(it->second);
                wm.held.erase(it);
            }
            ++wm.commitPoint;
        }
    }

    // Delivers one pending DATA (reliable: any of the first four; best
    // effort: the oldest, after dropping some), or a batch of the oldest
    // consecutive writes. An inactive writer sends nothing.
    void deliver(int slot) {
        WriterModel &wm = wmodels_[slot];
        if (wm.pending.empty() || !wm.active) {
            return;
        }
        if (!reliable_) {
            while (wm.pending.size() > 1 && pick(5) == 0) {
                wm.pending.erase(wm.pending.begin()); // lost on the way
            }
            const Made m = wm.pending.front();
            wm.pending.erase(wm.pending.begin());
            Data d = dataOf(m);
            const CollatorReceived r = receive(wm.w, d, m.sn, m.sn + 1, -1, now_);
            ASSERT_EQ(r.result, 1);
            if (m.sn > wm.lastDelivered) {
                commitToModel(m);
                wm.lastDelivered = m.sn;
            }
            return;
        }
        // A batch: the oldest pending writes with consecutive numbers.
        std::vector<Made> batch;
        if (perInstance_ == 0 && pick(4) == 0) {
            for (const Made &m : wm.pending) {
                if (m.kind != 0 || (!batch.empty() && m.sn != batch.back().sn + 1) ||
                    batch.size() == 3) {
                    break;
                }
                batch.push_back(m);
            }
        }
        if (batch.size() >= 2) {
            std::vector<CollatorBatchSample> samples;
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
            const CollatorReceived r = receive(wm.w, d, before, after, -1, now_);
            ASSERT_EQ(r.result, 1);
        } else {
            const size_t at =
                static_cast<size_t>(pick(static_cast<int>(std::min<size_t>(4, wm.pending.size()))));
            const Made m = wm.pending[at];
            wm.pending.erase(wm.pending.begin() + static_cast<long>(at));
            Data d = dataOf(m);
            const int64_t before = firstMissing(wm, wm.commitPoint);
            if (tracing()) {
                std::fprintf(stderr, "deliver writer %d sn %lld key %d kind %d\n", slot,
                             static_cast<long long>(m.sn), m.key, m.kind);
            }
            wm.received.insert(m.sn);
            wm.held[m.sn] = m;
            const int64_t after = firstMissing(wm, wm.commitPoint);
            const CollatorReceived r = receive(wm.w, d, before, after, -1, now_);
            ASSERT_EQ(r.result, 1);
        }
        commitRun(wm);
    }

    // A reliable writer's numbers below a first relevant one are given up:
    // what was not delivered is lost, and so is what was delivered but held
    // behind a missing number; what waited behind the range commits.
    void lose(int slot) {
        WriterModel &wm = wmodels_[slot];
        // From the in-order mark: what lies below it was in order and stays
        // (it may be waiting for room).
        const int64_t mark = firstMissing(wm, wm.commitPoint);
        if (!reliable_ || !wm.active || wm.next <= mark) {
            return;
        }
        const int64_t first = mark + 1 + pick(static_cast<int>(wm.next - mark));
        for (int64_t n = mark; n < first; ++n) {
            wm.received.insert(n);
            wm.held.erase(n);
        }
        wm.pending.erase(std::remove_if(wm.pending.begin(), wm.pending.end(),
                                        [first](const Made &m) { return m.sn < first; }),
                         wm.pending.end());
        if (tracing()) {
            std::fprintf(stderr, "lost writer %d below %lld\n", slot,
                         static_cast<long long>(first));
        }
        const CommitResult r = lostData(wm.w, first, -1, now_);
        EXPECT_TRUE(r.rejected == 0 || perInstance_ > 0);
        // What lies from there up to the next missing number (delivered, or
        // never sent) is in order: the protocol says so.
        const int64_t next = firstMissing(wm, first);
        if (next > first) {
            const CommitResult c = commitData(wm.w, next, -1, now_);
            EXPECT_TRUE(c.rejected == 0 || perInstance_ > 0);
        }
        commitRun(wm);
    }

    // Committing again finds nothing new; the retry of stopped writers
    // goes on where they stopped.
    void commitAgain(int slot) {
        if (tracing()) {
            std::fprintf(stderr, "commit again writer %d, retry\n", slot);
        }
        commitData(wmodels_[slot].w, kUnknownSn, -1, now_);
        commitRun(wmodels_[slot]);
        retry(now_);
        for (int i = 0; i <= kLocal; ++i) {
            commitRun(wmodels_[i]);
        }
    }

    void inactivate(int slot) {
        WriterModel &wm = wmodels_[slot];
        if (!wm.active) {
            return;
        }
        if (tracing()) {
            std::fprintf(stderr, "inactivate writer %d\n", slot);
        }
        const MOXNtpTime at{now_, 0};
        PRESCstReaderCollator_inactivateRemoteWriterQueue(c_, wm.w, &rcs_, changes_, &at, &at,
                                                          nullptr);
        wm.active = false;
        for (auto &[key, i] : model_) {
            if (i.writers.count(slot) != 0 && alive(i) == 0 && i.state == kAlive) {
                toNoWriters(i);
            }
        }
    }

    void activate(int slot) {
        WriterModel &wm = wmodels_[slot];
        if (tracing()) {
            std::fprintf(stderr, "activate writer %d\n", slot);
        }
        PRESCstReaderCollator_activateRemoteWriterQueue(c_, wm.w);
        wm.active = true;
    }

    TestRemoteWriterShape shapeOf(int slot) {
        TestRemoteWriterShape shape;
        shape.guid.objectId = nextObjectId_;
        nextObjectId_ += 0x100;
        if (slot == 0 && lifespan_ > 0) {
            shape.lifespan = MOXNtpTime{lifespan_, 0};
        }
        return shape;
    }

    // The writer goes away: what it held never reaches the application, it
    // leaves its instances; a new writer takes its place.
    void returnWriter(int slot) {
        WriterModel &wm = wmodels_[slot];
        if (tracing()) {
            std::fprintf(stderr, "return writer %d\n", slot);
        }
        const MOXNtpTime at{now_, 0};
        writers_.erase(std::remove(writers_.begin(), writers_.end(), wm.w), writers_.end());
        PRESCstReaderCollator_returnRemoteWriterQueue(c_, wm.w, &rcs_, changes_, &at, &at, 1,
                                                      nullptr);
        const bool wasActive = wm.active;
        for (auto &[key, i] : model_) {
            if (i.writers.erase(slot) != 0 && wasActive && alive(i) == 0 && i.state == kAlive) {
                toNoWriters(i);
            }
        }
        wm = WriterModel{};
        wm.w = writer(shapeOf(slot));
    }

    void purgeByHandle() {
        const int32_t key = 1 + pick(4);
        if (lentAny(key)) {
            return;
        }
        const MIGRtpsKeyHash kh = keyHash(key);
        PRESInstanceHandle handle{};
        std::memcpy(handle.keyHash, kh.value, sizeof(handle.keyHash));
        handle.length = 16;
        handle.kind = 1;
        const bool had = model_.count(key) != 0;
        if (tracing()) {
            std::fprintf(stderr, "purge key %d\n", key);
        }
        EXPECT_EQ(PRESCstReaderCollator_purgeInstance(c_, &handle, nullptr), had ? 1 : 0);
        model_.erase(key);
    }

    // Every instance without writer records that holds no sample goes.
    void purgeStale() {
        if (tracing()) {
            std::fprintf(stderr, "stale purge\n");
        }
        const MOXNtpTime at{now_ + 1, 0};
        const MOXNtpTime delay{0, 0};
        PRESCstReaderCollator_purgeStaleNoWritersInstances(c_, &at, &delay, nullptr);
        for (auto it = model_.begin(); it != model_.end();) {
            if (it->second.writers.empty() && !holds(it->first)) {
                it = model_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Time moves on; what expired goes, through the timed purge or a read
    // of everything.
    void advance() {
        now_ += 1 + pick(3);
        ASSERT_TRUE(clock_.set(MOXNtpTime{now_, 0}));
        if (tracing()) {
            std::fprintf(stderr, "now %lld\n", static_cast<long long>(now_));
        }
        if (pick(2) == 0) {
            const MOXNtpTime at{now_, 0};
            PRESCstReaderCollator_pruneAndUpdate(c_, &at, 0, 0, nullptr, 0, nullptr, 0, &rcs_,
                                                 changes_, nullptr);
            expire();
            autopurge();
            compareInstances("timed purge");
        } else {
            readOrTakeAll(true);
        }
    }

    void expire() {
        for (auto &[key, i] : model_) {
            i.samples.erase(
                std::remove_if(i.samples.begin(), i.samples.end(),
                               [this](const ModelSample &s) { return s.expiry <= now_; }),
                i.samples.end());
        }
    }

    // A read (random NOT_READ / READ / any mask) or a take of everything,
    // compared with the model instance by instance; everything: any mask,
    // no condition, after expired samples left the model.
    void readOrTakeAll(bool everything = false) {
        const bool take = pick(3) == 0;
        const int through = everything ? 4 : pick(5); // 0 a query condition, 1 the index condition
        const bool query = through == 0;
        const bool index = through == 1;
        const int maskKind = everything ? 0 : index ? 1 : take ? 0 : pick(3);
        const int32_t mask = maskKind == 1 ? kNotRead : maskKind == 2 ? kRead : -1;
        if (everything) {
            expire();
        }
        Loan *l = keep(index ? readOrTake(take, -1, -1, -1, -1, -1, nullptr, notRead_)
                             : readOrTake(take, -1, mask, -1, -1, query ? 0 : -1));
        if (tracing()) {
            std::fprintf(stderr, "%s mask %d query %d: %d samples\n", take ? "take" : "read", mask,
                         through, l->count);
            for (auto &[key, i] : model_) {
                std::fprintf(stderr, "  model key %d (state %d view %d gen %d/%d):", key, i.state,
                             i.view, i.disposedGeneration, i.noWritersGeneration);
                for (const ModelSample &s : i.samples) {
                    std::fprintf(stderr, " %d%s", s.value, s.read ? "r" : "");
                }
                std::fprintf(stderr, "\n");
            }
        }
        ASSERT_EQ(l->result, 1);
        std::map<int32_t, std::vector<Got>> got;
        for (const Got &g : ReceiveFixture::got(*l)) {
            got[g.key].push_back(g);
        }
        // A sample without data passes every query condition.
        auto passes = [&](int32_t key, const ModelSample &s) {
            return !query || key == 2 || s.value < 0;
        };
        auto selected = [&](int32_t key, const ModelSample &s) {
            return (mask == -1 || (mask == kRead) == s.read) && passes(key, s);
        };
        ModelLoan lent{l, {}};
        std::set<int32_t> keys;
        for (auto &[key, i] : model_) {
            keys.insert(key);
        }
        for (auto &[key, g] : got) {
            keys.insert(key);
        }
        for (int32_t key : keys) {
            std::vector<const ModelSample *> want;
            ModelInstance *i = model_.count(key) != 0 ? &model_[key] : nullptr;
            if (i != nullptr) {
                for (const ModelSample &s : i->samples) {
                    if (selected(key, s)) {
                        want.push_back(&s);
                    }
                }
            }
            const std::vector<Got> &g = got[key];
            std::vector<int32_t> wantValues;
            std::vector<int32_t> gotValues;
            for (const ModelSample *s : want) {
                wantValues.push_back(s->value);
            }
            for (const Got &x : g) {
                gotValues.push_back(x.value);
            }
            EXPECT_EQ(gotValues, wantValues) << (take ? "take" : "read") << " mask " << mask
                                             << " query " << query << " key " << key;
            if (gotValues != wantValues || i == nullptr) {
                continue;
            }
            const int32_t n = static_cast<int32_t>(want.size());
            for (int32_t j = 0; j < n; ++j) {
                const ModelSample &s = *want[static_cast<size_t>(j)];
                const ModelSample &last = *want.back();
                const PRESSampleInfo &info = g[static_cast<size_t>(j)].info;
                const auto generations = [](const ModelSample &x) {
                    return x.disposedGeneration + x.noWritersGeneration;
                };
                SCOPED_TRACE(testing::Message() << "key " << key << " sample " << j);
                EXPECT_EQ(info.sampleState, s.read ? kRead : kNotRead);
                EXPECT_EQ(info.viewState, i->view);
                EXPECT_EQ(info.instanceState, i->state);
                EXPECT_EQ(info.validData != 0, s.value >= 0);
                EXPECT_EQ(info.disposedGenerationCount, s.disposedGeneration);
                EXPECT_EQ(info.noWritersGenerationCount, s.noWritersGeneration);
                EXPECT_EQ(info.sampleRank, n - 1 - j);
                EXPECT_EQ(info.generationRank, generations(last) - generations(s));
                EXPECT_EQ(info.absoluteGenerationRank,
                          i->disposedGeneration + i->noWritersGeneration - generations(s));
            }
            bool current = false;
            for (const ModelSample *s : want) {
                lent.samples.emplace_back(key, s->id);
                current = current || s->disposedGeneration + s->noWritersGeneration ==
                                         i->disposedGeneration + i->noWritersGeneration;
            }
            if (current) {
                i->view = kNotNew;
            }
            std::vector<ModelSample> kept;
            for (ModelSample &s : i->samples) {
                const bool chosen = selected(key, s);
                s.read = s.read || chosen;
                if (!take || !chosen) {
                    kept.push_back(s);
                }
            }
            i->samples = kept;
        }
        open_.push_back(lent);
        autopurge();
        compareInstances(take ? "take" : "read");
    }

    void finishSome() {
        while (!open_.empty() && pick(2) == 0) {
            const size_t at = static_cast<size_t>(pick(static_cast<int>(open_.size())));
            Loan *l = open_[at].loan;
            open_.erase(open_.begin() + static_cast<long>(at));
            finish(l);
            autopurge();
            compareInstances("finish");
        }
    }

    void run(uint32_t seed, int steps) {
        rng_.seed(seed);
        const int config = pick(6);
        reliable_ = config < 3;
        depth_ = config % 3 == 0 ? 1 : config % 3 == 1 ? 3 : 0;
        little_ = pick(2) == 0;
        lifespan_ = pick(3) == 0 ? 3 + pick(4) : 0;
        perInstance_ = reliable_ && depth_ == 0 && pick(2) == 0 ? 2 + pick(3) : 0;
        const bool delays = pick(3) == 0;
        disposedDelay_ = delays ? 2 + pick(4) : 0;
        noWritersDelay_ = delays ? 2 + pick(4) : 0;
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << " reliable " << reliable_ << " depth " << depth_
                     << " little " << little_ << " per instance " << perInstance_ << " lifespan "
                     << lifespan_ << " delays " << disposedDelay_ << "/" << noWritersDelay_);
        now_ = 10;
        ASSERT_TRUE(clock_.set(MOXNtpTime{now_, 0}));
        const int32_t depth = depth_;
        const bool reliable = reliable_;
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = reliable ? 2 : 1;
            p.history = depth > 0 ? PRESHistoryQosPolicy{0, depth} : PRESHistoryQosPolicy{1, 0};
            p.maxQueryConditionFilters = 1;
            p.clock = clock_.clock();
            p.maxSamplesPerInstance = perInstance_ > 0 ? perInstance_ : -1;
            if (disposedDelay_ > 0) {
                p.readerDataLifecycle.autopurgeDisposedSamplesDelay = MOXNtpTime{disposedDelay_, 0};
                p.readerDataLifecycle.autopurgeNoWriterSamplesDelay =
                    MOXNtpTime{noWritersDelay_, 0};
            }
        });
        ASSERT_EQ(PRESCstReaderCollator_addQueryConditionFilter(c_, 0, 0, nullptr, oracleKeyIsTwo,
                                                                nullptr, nullptr, 0, 1, changes_),
                  1);
        // An index condition over the unread samples.
        ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, "byKey", pavo::test::oneKey, nullptr, 0, 0),
                  1);
        notRead_ = PRESCstReaderCollator_createIndexCondition(c_, nullptr, "byKey", nullptr,
                                                              kNotRead, -1, -1);
        ASSERT_NE(notRead_, nullptr);
        model_.clear();
        open_.clear();
        for (int slot = 0; slot <= kLocal; ++slot) {
            wmodels_[slot] = WriterModel{};
            wmodels_[slot].w = writer(shapeOf(slot));
        }
        nextValue_ = 1;
        for (int step = 0; step < steps && !HasFatalFailure() && !HasNonfatalFailure(); ++step) {
            const int slot = pick(kWriters);
            const int what = pick(40);
            if (what < 10) {
                make(slot);
                continue;
            }
            if (what < 21) {
                deliver(slot);
            } else if (what < 28) {
                readOrTakeAll();
                continue;
            } else if (what < 31) {
                local();
            } else if (what < 35) {
                finishSome();
                continue;
            } else if (what == 35) {
                lose(slot);
            } else if (what == 36) {
                commitAgain(slot);
            } else if (what == 37) {
                switch (pick(6)) {
                case 0:
                    returnWriter(slot);
                    break;
                case 1:
                case 2:
                    if (wmodels_[slot].active) {
                        inactivate(slot);
                    } else {
                        activate(slot);
                    }
                    break;
                case 3:
                    purgeByHandle();
                    break;
                default:
                    purgeStale();
                    break;
                }
            } else if (what == 38) {
                if (!wmodels_[slot].active) {
                    activate(slot);
                }
            } else {
                advance();
                continue;
            }
            autopurge();
            compareInstances("step");
        }
        while (!open_.empty()) {
            finish(open_.back().loan);
            open_.pop_back();
        }
        autopurge();
        compareInstances("end");
        destroy();
    }
};

// One virtual writer reaching the reader through two physical writers: the
// writer itself (its numbers are the virtual ones, some never written) and a
// relay forwarding about two thirds of its samples under the relay's own
// numbers. Both are reliable and ordered, deliver with reordering, skip
// numbers and lose ranges. The queue filters redundant samples, or commits
// through the virtual writer queue (availability mode without waits, which
// orders alike), in topic scope with application acknowledgement of kind 1
// (finish acknowledges) or 2 (what was read is acknowledged on request). The model: a virtual
// sample commits the first time a physical writer's run reaches it above
// the last committed number (the numbers skipped on the way are
// acknowledged, since the application will never see them) and is a
// duplicate otherwise; a sample pushed out unread by the depth is
// acknowledged. After every step: no virtual sample committed twice, the
// duplicate counter, the last committed number, the read list, and the
// acknowledged plus pending lists as the model's; after the writers
// confirmed an acknowledgement message nothing is pending.
class CollatorRelayOracle : public ReceiveFixture {
  protected:
    static constexpr MIGRtpsGuid kOriginal{1, 1, 1, 0x102};
    static constexpr MIGRtpsGuid kRelay{1, 1, 1, 0x202};

    struct Virtual {
        int64_t vsn;
        int32_t key;
        int32_t value;
    };
    struct Physical {
        Writer *w = nullptr;
        int64_t next = 1;
        std::vector<std::pair<int64_t, Virtual>> pending; // (own number, sample)
        std::set<int64_t> received;                       // delivered, lost or never sent
        std::map<int64_t, Virtual> held;
        int64_t commitPoint = 1;
        // A physical writer of the virtual writer: the writer from the
        // start, the relay from its first commit.
        bool delivered = false;
    };
    struct Shown {
        int64_t vsn;
        int32_t value;
        bool read = false;
    };

    std::mt19937 rng_;
    int32_t depth_ = 0;
    int32_t kind_ = 1;
    int32_t mode_ = 1;
    Physical phys_[2];
    int64_t nextVsn_ = 1;
    int32_t nextValue_ = 1;
    int64_t lastCommitted_ = 0;
    int64_t duplicates_ = 0;
    std::set<int64_t> committed_;
    std::set<int64_t> acked_; // acknowledged or pending
    std::set<int64_t> readSet_;
    std::map<int32_t, std::vector<Shown>> shown_;
    std::vector<std::pair<Loan *, std::vector<int64_t>>> open_;
    bool sent_ = false;      // an acknowledgement message not yet confirmed
    int32_t forcedKind_ = 0; // 0: kind 1 or 2 by the seed

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    PRESReaderQueueVirtualWriter *virtualWriter() const {
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(c_->virtualWriterList,
                                                                  &kOriginal);
    }

    static std::set<int64_t> numbersOf(const REDASequenceNumberIntervalList &list) {
        std::set<int64_t> out;
        for (const REDASkiplistNode *node = list.skiplist.head->forward[0]; node != nullptr;
             node = node->forward[0]) {
            const auto *i = static_cast<const REDASequenceNumberInterval *>(node->userData);
            const int64_t first = REDASequenceNumber_toInt64(&i->firstSn);
            const int64_t last = REDASequenceNumber_toInt64(&i->lastSn);
            for (int64_t n = first; n <= last && n - first < 100000; ++n) {
                out.insert(n);
            }
        }
        return out;
    }

    // Kind 2 acknowledges in order: a number acknowledges every number
    // below it too. A single number acknowledged leaves the read list; a
    // range does not touch it.
    void acknowledgeRange(int64_t first, int64_t last) {
        for (int64_t n = kind_ == 2 ? 1 : first; n <= last; ++n) {
            acked_.insert(n);
        }
    }
    void acknowledge(int64_t vsn) {
        acknowledgeRange(vsn, vsn);
        readSet_.erase(vsn);
    }

    void commitVirtual(const Virtual &v) {
        if (tracing()) {
            std::fprintf(stderr, "commit vsn %lld key %d value %d (last %lld)\n",
                         static_cast<long long>(v.vsn), v.key, v.value,
                         static_cast<long long>(lastCommitted_));
        }
        if (v.vsn <= lastCommitted_) {
            // Committed before (the application acknowledges it) or
            // skipped as a gap (acknowledged then): nothing new.
            ++duplicates_;
            return;
        }
        ASSERT_TRUE(committed_.insert(v.vsn).second);
        if (lastCommitted_ + 1 < v.vsn) {
            acknowledgeRange(lastCommitted_ + 1, v.vsn - 1);
        }
        lastCommitted_ = v.vsn;
        std::vector<Shown> &samples = shown_[v.key];
        samples.push_back(Shown{v.vsn, v.value});
        if (depth_ > 0 && static_cast<int32_t>(samples.size()) > depth_) {
            if (!samples.front().read) {
                acknowledge(samples.front().vsn);
            }
            samples.erase(samples.begin());
        }
    }

    void commitRun(Physical &p) {
        while (p.received.count(p.commitPoint) != 0) {
            auto it = p.held.find(p.commitPoint);
            if (it != p.held.end()) {
                p.delivered = true;
                commitVirtual(it->second);
                p.held.erase(it);
            }
            ++p.commitPoint;
        }
    }

    int64_t firstMissing(const Physical &p, int64_t from) const {
        while (p.received.count(from) != 0) {
            ++from;
        }
        return from;
    }

    // The virtual writer writes a sample (or skips a number): the writer
    // sends it under the same number, the relay under its own, mostly.
    void make() {
        if (pick(8) == 0) {
            phys_[0].received.insert(phys_[0].next++);
            ++nextVsn_;
            return;
        }
        const Virtual v{nextVsn_++, 1 + pick(4), nextValue_++};
        phys_[0].pending.emplace_back(phys_[0].next++, v);
        if (pick(3) != 0) {
            if (pick(10) == 0) {
                phys_[1].received.insert(phys_[1].next++); // a number the relay skips
            }
            phys_[1].pending.emplace_back(phys_[1].next++, v);
        }
    }

    void deliver(int which) {
        Physical &p = phys_[which];
        if (p.pending.empty()) {
            return;
        }
        const size_t at =
            static_cast<size_t>(pick(static_cast<int>(std::min<size_t>(3, p.pending.size()))));
        const auto [sn, v] = p.pending[at];
        p.pending.erase(p.pending.begin() + static_cast<long>(at));
        Data d = Data::sample(v.key, v.value, sn);
        if (which == 1) {
            const int64_t vsn = v.vsn;
            d.inlineQos(
                Wire(true).param(0x0061, [&](Wire &q) { q.guid(kOriginal).sn(vsn); }).sentinel());
        }
        if (tracing()) {
            std::fprintf(stderr, "deliver %s sn %lld vsn %lld\n", which == 0 ? "writer" : "relay",
                         static_cast<long long>(sn), static_cast<long long>(v.vsn));
        }
        const int64_t before = firstMissing(p, p.commitPoint);
        p.received.insert(sn);
        p.held[sn] = v;
        const int64_t after = firstMissing(p, p.commitPoint);
        const CollatorReceived r = receive(p.w, d, before, after);
        ASSERT_EQ(r.result, 1);
        commitRun(p);
    }

    void lose(int which) {
        Physical &p = phys_[which];
        if (p.next <= p.commitPoint) {
            return;
        }
        const int64_t first = p.commitPoint + 1 + pick(static_cast<int>(p.next - p.commitPoint));
        for (int64_t n = p.commitPoint; n < first; ++n) {
            p.received.insert(n);
            p.held.erase(n);
        }
        p.pending.erase(std::remove_if(p.pending.begin(), p.pending.end(),
                                       [first](const auto &m) { return m.first < first; }),
                        p.pending.end());
        if (tracing()) {
            std::fprintf(stderr, "lost %s below %lld\n", which == 0 ? "writer" : "relay",
                         static_cast<long long>(first));
        }
        lostData(p.w, first);
        // The writer gave the numbers up: unless the relay (a physical
        // writer of the virtual writer since its first delivery) may still
        // bring them, they never reach the application and are used up. The
        // virtual writer queue (mode 2) leaves that to its own marks.
        if (which == 0 && mode_ == 1 && !phys_[1].delivered && first - 1 > lastCommitted_) {
            acknowledgeRange(lastCommitted_ + 1, first - 1);
            lastCommitted_ = first - 1;
        }
        const int64_t next = firstMissing(p, first);
        if (next > first) {
            commitData(p.w, next);
        }
        commitRun(p);
    }

    void readOrTake() {
        const bool take = pick(3) == 0;
        const int32_t mask = pick(2) == 0 ? PRES_SAMPLE_STATE_NOT_READ : -1;
        const int32_t max = pick(3) == 0 ? 1 + pick(3) : -1;
        Loan *l = keep(ReceiveFixture::readOrTake(take, max, mask));
        ASSERT_EQ(l->result, 1);
        if (tracing()) {
            std::fprintf(stderr, "%s mask %d max %d: %d samples\n", take ? "take" : "read", mask,
                         max, l->count);
        }
        // Which instances and how many is the walk's choice; each instance's
        // samples come oldest first from the model's selection.
        std::map<int32_t, std::vector<int32_t>> got;
        for (const Got &g : ReceiveFixture::got(*l)) {
            got[g.key].push_back(g.value);
        }
        std::vector<int64_t> lent;
        for (auto &[key, values] : got) {
            std::vector<Shown> &samples = shown_[key];
            std::vector<int32_t> want;
            size_t used = 0;
            std::vector<Shown> kept;
            for (Shown &s : samples) {
                const bool selected = used < values.size() && (mask == -1 || !s.read);
                if (selected) {
                    want.push_back(s.value);
                    lent.push_back(s.vsn);
                    ++used;
                    s.read = true;
                    if (kind_ == 2) {
                        readSet_.insert(s.vsn);
                    }
                }
                if (!take || !selected) {
                    kept.push_back(s);
                }
            }
            EXPECT_EQ(values, want) << "key " << key;
            samples = kept;
        }
        // Without a limit every instance with a selectable sample is there.
        for (const auto &[key, samples] : shown_) {
            if (max == -1 && got.count(key) == 0) {
                EXPECT_TRUE(std::none_of(samples.begin(), samples.end(),
                                         [mask](const Shown &x) { return mask == -1 || !x.read; }))
                    << "key " << key << " missing";
            }
        }
        open_.emplace_back(l, lent);
    }

    void finishOne() {
        if (open_.empty()) {
            return;
        }
        const size_t at = static_cast<size_t>(pick(static_cast<int>(open_.size())));
        auto [l, lent] = open_[at];
        open_.erase(open_.begin() + static_cast<long>(at));
        finish(l);
        if (kind_ == 1) {
            for (int64_t vsn : lent) {
                acknowledge(vsn);
            }
        }
    }

    void acknowledgeAll() {
        if (kind_ != 2) {
            return;
        }
        ASSERT_EQ(PRESCstReaderCollator_acknowledgeAllReadSamples(c_, nullptr, nullptr), 1);
        // In order: up to the last number read.
        if (!readSet_.empty()) {
            acknowledgeRange(1, *readSet_.rbegin());
        }
        readSet_.clear();
    }

    // An acknowledgement message goes to the writers: what is acknowledged
    // from now on waits in the pending list.
    void send() {
        for (Physical &p : phys_) {
            if (p.delivered) {
                MIGRtpsAppAck state{};
                PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(p.w, &state);
                sent_ = true;
            }
        }
    }

    // Every writer confirms the epoch the message carried: nothing stays
    // pending.
    void confirm() {
        PRESReaderQueueVirtualWriter *vw = virtualWriter();
        if (vw == nullptr || !sent_) {
            return;
        }
        send(); // also to a writer that became one since
        const uint32_t epoch = static_cast<uint32_t>(vw->appAckEpoch);
        for (int which = 0; which < 2; ++which) {
            if (!phys_[which].delivered) {
                continue;
            }
            const MIGRtpsGuid g = which == 0 ? kOriginal : kRelay;
            MIGRtpsAppAckPerVirtualWriter entry{};
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &kOriginal, nullptr, nullptr, epoch);
            REDAInlineList entries = REDA_INLINE_LIST_EMPTY;
            REDAInlineList_addNodeToBackEA(&entries, &entry.node);
            MIGRtpsAppAck message{};
            MIGRtpsAppAck_setFromList(&message, &entries);
            ASSERT_EQ(PRESCstReaderCollator_confirmAcknowledgement(c_, &g, &message), 1);
        }
        EXPECT_EQ(vw->waitingForAppAckConf, 0) << "confirmed";
        EXPECT_TRUE(numbersOf(vw->pendingAppAckIntervals).empty()) << "confirmed";
        sent_ = false;
    }

    void compare(const char *step) {
        check(step);
        checkVirtualWriterList(c_->virtualWriterList);
        EXPECT_EQ(c_->base.cacheStatus->virtualDuplicateDroppedSampleCount, duplicates_) << step;
        PRESReaderQueueVirtualWriter *vw = virtualWriter();
        if (vw == nullptr) {
            EXPECT_EQ(lastCommitted_, 0) << step;
            return;
        }
        EXPECT_EQ(REDASequenceNumber_toInt64(&vw->lastCommittedVirtualSn), lastCommitted_) << step;
        std::set<int64_t> acked = numbersOf(vw->appAckIntervals);
        const std::set<int64_t> pending = numbersOf(vw->pendingAppAckIntervals);
        if (!sent_) {
            EXPECT_TRUE(pending.empty()) << step << ": pending without a message";
        }
        if (kind_ == 2 && !acked.empty()) {
            // In order: everything up to the last number, also for pending
            // numbers once they move over.
            EXPECT_EQ(*acked.begin(), 1) << step;
            EXPECT_EQ(static_cast<size_t>(*acked.rbegin()), acked.size()) << step;
            for (int64_t n = 1; !pending.empty() && n <= *pending.rbegin(); ++n) {
                acked.insert(n);
            }
        }
        acked.insert(pending.begin(), pending.end());
        EXPECT_EQ(acked, acked_) << step;
        EXPECT_EQ(numbersOf(vw->readSampleIntervals), readSet_) << step;
    }

    void run(uint32_t seed, int steps) {
        rng_.seed(seed);
        const int config = pick(6);
        depth_ = config % 3 == 0 ? 1 : config % 3 == 1 ? 3 : 0;
        kind_ = forcedKind_ != 0 ? forcedKind_ : config < 3 ? 1 : 2;
        // Redundant filter, or the virtual writer queue with no waits.
        const int32_t mode = 1 + pick(2);
        mode_ = mode;
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << " depth " << depth_ << " acknowledgment kind " << kind_
                     << " virtual writer mode " << mode);
        const int32_t depth = depth_;
        const int32_t kind = kind_;
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.history = depth > 0 ? PRESHistoryQosPolicy{0, depth} : PRESHistoryQosPolicy{1, 0};
            p.virtualWriterMode = mode;
            p.presentation.accessScope = 1;
            p.reliability.acknowledgmentKind = kind;
        });
        for (Physical &p : phys_) {
            p = Physical{};
        }
        phys_[0].w = writer({kOriginal});
        phys_[0].delivered = true;
        phys_[1].w = writer({kRelay});
        nextVsn_ = 1;
        nextValue_ = 1;
        lastCommitted_ = 0;
        duplicates_ = 0;
        committed_.clear();
        acked_.clear();
        readSet_.clear();
        shown_.clear();
        open_.clear();
        sent_ = false;
        for (int step = 0; step < steps && !HasFatalFailure() && !HasNonfatalFailure(); ++step) {
            const int which = pick(2);
            const int what = pick(24);
            if (what < 7) {
                make();
                continue;
            }
            if (what < 15) {
                deliver(which);
            } else if (what < 18) {
                readOrTake();
            } else if (what < 21) {
                finishOne();
            } else if (what == 21) {
                lose(which);
            } else if (what == 22) {
                acknowledgeAll();
            } else if (pick(2) == 0) {
                send();
            } else {
                confirm();
            }
            compare("step");
        }
        while (!open_.empty()) {
            finishOne();
        }
        compare("end");
        destroy();
    }
};

TEST_F(CollatorRelayOracle, RelayedVirtualWriterAgainstTheModel) {
    const int seeds = envOr("PAVO_COLLATOR_ORACLE_SEEDS", 20);
    const int steps = envOr("PAVO_COLLATOR_ORACLE_STEPS", 300);
    const int first = envOr("PAVO_COLLATOR_ORACLE_FIRST_SEED", 1);
    for (int s = first; s < first + seeds && !HasFailure(); ++s) {
        run(static_cast<uint32_t>(s), steps);
    }
}

// Acknowledgment kind 1 acknowledges what the application gives back, one
// number at a time: a copy arriving through the relay after the sample was
// committed must not acknowledge it (or anything below it) while the
// application holds it unread or has not given it back.
TEST_F(CollatorRelayOracle, DuplicateLeavesAcknowledgementToTheApplication) {
    forcedKind_ = 1;
    const int seeds = envOr("PAVO_COLLATOR_ORACLE_SEEDS", 10);
    const int steps = envOr("PAVO_COLLATOR_ORACLE_STEPS", 300);
    const int first = envOr("PAVO_COLLATOR_ORACLE_FIRST_SEED", 1);
    for (int s = first; s < first + seeds && !HasFailure(); ++s) {
        run(static_cast<uint32_t>(s), steps);
    }
}

TEST_F(CollatorOracle, RandomSequencesAgainstTheModel) {
    const int seeds = envOr("PAVO_COLLATOR_ORACLE_SEEDS", 30);
    const int steps = envOr("PAVO_COLLATOR_ORACLE_STEPS", 300);
    const int first = envOr("PAVO_COLLATOR_ORACLE_FIRST_SEED", 1);
    for (int s = first; s < first + seeds && !HasFailure(); ++s) {
        run(static_cast<uint32_t>(s), steps);
    }
}

} // namespace
