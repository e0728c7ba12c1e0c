// Random runs of the in-memory writer history against a reference model: a
// plain list of entries with per-session acknowledgement flags on their
// session samples, to which keep last, the limits, the drops and the reclaim
// rules are applied directly. After every step the stored sequence numbers,
// the returned code, each session's first non-reclaimable sample and the
// counts must agree, and the invariant checker must pass.
// PAVO_WH_MODEL_SEEDS and PAVO_WH_MODEL_STEPS raise the bounds; a failure
// prints its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "memoryFixture.h"
#include "support/logCapture.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;

// Must stay above the instance limit of 4 that configOf() can draw, or the refusal with code 5
// would not be reached in keyed runs.
constexpr int kKeys = 6;
// A marker, not a duration: expired() has to test for it before doing arithmetic, since now - (-1)
// would make every stamp look expired.
constexpr int64_t kInfinite = -1;
constexpr int kPoolShort = -100; // the session sample pool runs out: 2 or 5

// historyKind 0 is keep last and 1 is keep all. A limit of -1 means unlimited, and a writerDepth
// of 0 means no writer depth.
struct MemoryModelConfig {
    int historyKind = 1, depth = 1;
    bool durable = false;
    int writerDepth = 0;
    int sessions = 1;
    bool single = false;
    int maxSamples = -1, maxInstances = -1, maxSamplesPerInstance = -1;
    bool ackOnLoan = false, replaceUnacked = false;
    bool unregisterKinds = true;

    std::string text() const {
        std::ostringstream o;
        o << "kind " << historyKind << " depth " << depth << " durable " << durable
          << " writerDepth " << writerDepth << " sessions " << sessions << " single " << single
          << " limits " << maxSamples << "/" << maxInstances << "/" << maxSamplesPerInstance
          << " ackOnLoan " << ackOnLoan << " replaceUnacked " << replaceUnacked;
        return o.str();
    }
};

// Rng: any generator of 32-bit draws (the tests' std::mt19937, or a fuzz
// input's bytes).
template <class Rng> MemoryModelConfig configOf(Rng &rng) {
    // Plain modulo on the raw draws. The order and number of draws decide what a seed runs, so
    // adding or moving a pick() changes the run behind every seed.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    MemoryModelConfig c;
    // Three outcomes: 0 gives keep last with depth 1, 1 gives keep last with depth 3, and 2 gives
    // keep all, where the model does not use the depth.
    const int kind = pick(3);
    c.historyKind = kind == 2 ? 1 : 0;
    c.depth = kind == 0 ? 1 : 3;
    c.durable = pick(2) != 0;
    // The second draw happens only for a durable history, because && stops early; a writer depth
    // without durability is not generated.
    c.writerDepth = c.durable && pick(2) != 0 ? 2 : 0;
    c.sessions = pick(2) != 0 ? 3 : 1;
    c.single = pick(4) == 0;
    // Case 0 leaves all limits off. The limits steer drop(): 12 samples for 4 instances hold even
    // depth 3 (4 * 3 = 12), while 8 samples without an instance limit give no such guarantee.
    switch (pick(4)) {
    case 1:
        c.maxSamples = 12, c.maxInstances = 4, c.maxSamplesPerInstance = 5;
        break;
    case 2: // fewer samples than instances: keep last takes other instances' entries
        c.maxSamples = 3, c.maxInstances = 6;
        break;
    case 3:
        c.maxSamples = 8, c.maxSamplesPerInstance = 3;
        break;
    default:
        break;
    }
    // A single-instance history has one instance whatever was drawn above, and the model applies
    // no per-instance limit to it.
    if (c.single) {
        c.maxInstances = 1;
        c.maxSamplesPerInstance = -1;
    }
    c.ackOnLoan = pick(3) == 0;
    c.replaceUnacked = pick(3) == 0;
    // At an instance limit that the keys exceed, no instance may become
    // droppable: no unregistrations there.
    c.unregisterKinds = c.single || c.maxInstances < 0 || c.maxInstances >= kKeys;
    return c;
}

// One session's copy of an entry. It lives in Model::samples until its entry has left and its last
// loan is back, whichever comes later.
struct MSample {
    int64_t entrySn = -1; // -1 once its entry left
    int kind = 0;
    // Two separate flags, both needed before the sample counts as done. An acknowledging session
    // starts with reclaimable set and waits for acked; a keep-duration session starts the other
    // way round.
    bool acked = false, reclaimable = false, inSession = true;
    int loans = 0;
    int64_t writerTime = 0; // as the session manager stamped it
    MOXNtpTime keepDeadline{0, 0};
};

// An entry refers to its session samples by key, not by pointer, so erasing a sample from the map
// leaves nothing dangling here.
struct MEntry {
    int64_t sn = 0;
    int kind = 0;
    int inst = -1; // -1: the end-of-set marker
    int64_t reception = 0;
    std::vector<std::pair<int, int64_t>> samples; // session, session sn
};

// lowestDurableSn is the oldest entry inside the writer depth, and durableCount counts the
// instance's entries from there up. Entries below it may go as soon as they are reclaimable. -1
// means the instance has no such entry.
struct MInstance {
    bool registered = true;
    int64_t lowestDurableSn = -1;
    int durableCount = 0;
};

struct MSession {
    bool keepDurationMode = false;
    // The highest number acknowledged so far; acknowledge() skips everything up to it.
    int64_t lastAcked = 0;
    int64_t cursor = -1; // first sample not elapsed at the last scan, -1 none
};

using Key = std::pair<int, int64_t>;

// The reference model.
struct Model {
    MemoryModelConfig c;
    // Both follow from the configuration alone, are set once in the constructor and stay fixed for
    // the run.
    bool keepLastAlwaysFits = false, writerDepthInForce = false;
    int64_t lifespan = kInfinite;
    int64_t nextSn = 1;
    // State of the coherent set. setFirst is the number its first entry was given, -1 while none
    // was; setFirstUncertain says the model cannot tell whether the history took one.
    bool setOpen = false, setFirstUncertain = false;
    int64_t setFirst = -1;
    std::vector<MEntry> entries; // sn order, the marker included
    std::map<int, MInstance> instances;
    // The key order (session, then number) matters: sessionSns() and firstNonReclaimable() rely on
    // iteration giving each session's numbers in ascending order.
    std::map<Key, MSample> samples; // every live session sample, in a session or lent
    std::vector<MSession> sessions;
    // Must be set before a session enters keep-duration mode, because scan() dereferences it.
    const WhHistory *h = nullptr; // read only for the keep duration the session applies

    explicit Model(const MemoryModelConfig &config) : c(config) {
        // True when replacing within an instance is enough to stay under maxSamples: 12 samples
        // for 4 instances of depth 3 fit, 3 samples for 6 instances do not, and without an
        // instance limit no finite maxSamples is enough.
        keepLastAlwaysFits = c.historyKind == 0 &&
                             (c.maxSamples == -1 ||
                              (c.maxInstances != -1 && c.maxSamples >= c.maxInstances * c.depth));
        // Under keep last a writer depth matters only if it is smaller than the history depth: 2
        // is in force at depth 3 and has no effect at depth 1.
        writerDepthInForce = c.writerDepth > 0 && (c.historyKind == 1 || c.writerDepth < c.depth);
        sessions.resize(static_cast<size_t>(c.sessions));
    }

    // One sample per session for each allowed entry, plus one for the end-of-set marker, which
    // entryCount() leaves out. Three sessions with maxSamples 3 give 3 * (3 + 1) = 12.
    int poolMax() const { return c.maxSamples < 0 ? -1 : c.sessions * (c.maxSamples + 1); }
    int entryCount() const {
        int n = 0;
        for (const MEntry &e : entries) {
            n += e.inst >= 0 ? 1 : 0;
        }
        return n;
    }
    int instanceSamples(int inst) const {
        int n = 0;
        for (const MEntry &e : entries) {
            n += e.inst == inst ? 1 : 0;
        }
        return n;
    }
    // Returns entries.size() when the number is not stored; callers use that as "already gone".
    size_t indexOf(int64_t sn) const {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].sn == sn) {
                return i;
            }
        }
        return entries.size();
    }
    static bool done(const MSample &s) { return s.acked && s.reclaimable; }
    bool protocolDone(const MEntry &e) const {
        for (const Key &k : e.samples) {
            auto it = samples.find(k);
            if (it != samples.end() && !done(it->second)) {
                return false;
            }
        }
        return true;
    }
    // Acknowledged in every session; a not-alive entry of a keyed history
    // also waits for the earlier entries of its instance (a single-instance
    // history keeps no entry list per instance to wait on).
    bool reclaimable(size_t i) const {
        const MEntry &e = entries[i];
        if (!protocolDone(e)) {
            return false;
        }
        if (e.kind >= 1 && e.kind <= 3 && !c.single) {
            for (size_t j = 0; j < i; ++j) {
                if (entries[j].inst == e.inst && !protocolDone(entries[j])) {
                    return false;
                }
            }
        }
        return true;
    }
    // The same rule as reclaimable(), in one pass. With entry 5 alive and unacknowledged and entry
    // 6 a fully acknowledged dispose of the same instance, both count: 5 for itself, 6 because it
    // waits. An entry updates blocked only after its own test, so it does not block itself.
    int nonReclaimable() const {
        int n = 0;
        std::map<int, bool> blocked; // an instance with an earlier entry not acknowledged
        for (const MEntry &e : entries) {
            if (e.inst < 0) {
                continue;
            }
            const bool own = protocolDone(e);
            const bool waits = e.kind >= 1 && e.kind <= 3 && !c.single && blocked[e.inst];
            n += own && !waits ? 0 : 1;
            blocked[e.inst] = blocked[e.inst] || !own;
        }
        return n;
    }
    bool expired(int64_t stamp, int64_t now) const {
        // The boundary belongs to the expired side: with lifespan 5, an entry received at 3 is
        // expired at 8, since 3 <= 8 - 5.
        return lifespan != kInfinite && stamp <= now - lifespan;
    }

    // The single way out for an entry; it keeps the depth window, the sessions, the cursors and
    // the instances in step. Pass allowInstanceRemoval false when an entry is about to be stored
    // in the same instance, or that instance could vanish under it.
    void removeEntry(size_t i, bool allowInstanceRemoval) {
        // A copy, because the sample keys and the kind are still needed after the erase below.
        const MEntry e = entries[i];
        if (writerDepthInForce && e.inst >= 0) {
            MInstance &in = instances[e.inst];
            // Done before the erase, while i + 1 still names the next entry. With entries 4, 6, 7
            // and the window starting at 6 (count 2), removing 6 moves the start to 7 with count
            // 1, and removing 4 changes nothing.
            if (in.lowestDurableSn >= 0) {
                if (e.sn > in.lowestDurableSn) {
                    --in.durableCount;
                } else if (e.sn == in.lowestDurableSn) {
                    --in.durableCount;
                    in.lowestDurableSn = -1;
                    for (size_t j = i + 1; j < entries.size(); ++j) {
                        if (entries[j].inst == e.inst) {
                            in.lowestDurableSn = entries[j].sn;
                            break;
                        }
                    }
                }
            }
        }
        entries.erase(entries.begin() + static_cast<long>(i));
        for (const Key &k : e.samples) {
            auto it = samples.find(k);
            if (it == samples.end()) {
                continue;
            }
            it->second.entrySn = -1;
            // A sample still on loan survives in the map without entry or session, and keeps
            // counting against the pool until returnLoan() erases it.
            it->second.inSession = false;
            MSession &s = sessions[static_cast<size_t>(k.first)];
            // The scan position is lost with its sample, so the next scan starts from the
            // session's first sample.
            if (s.cursor == k.second) {
                s.cursor = -1;
            }
            if (it->second.loans == 0) {
                samples.erase(it);
            }
        }
        // Only an entry of kind 1 or 3 takes its instance along, and only as the last one there.
        // The registered flag guards against an instance that was written again after the
        // unregistration.
        if ((e.kind == 1 || e.kind == 3) && allowInstanceRemoval && !c.single &&
            instanceSamples(e.inst) == 0 && !instances[e.inst].registered) {
            instances.erase(e.inst);
        }
    }

    // What a sample that became reclaimable does to its entry.
    void ackSample(int64_t sn, int64_t now) {
        // The order of the tests matters: an expired alive entry goes even from a durable history,
        // a non-durable history keeps nothing acknowledged, and only then does the writer depth
        // decide.
        size_t i = indexOf(sn);
        if (i == entries.size()) {
            return;
        }
        const MEntry e = entries[i];
        if (e.kind == 0 && expired(e.reception, now)) {
            removeEntry(i, true);
            return;
        }
        if (!c.durable) {
            removeEntry(i, true);
            return;
        }
        if (e.kind == 4 || !writerDepthInForce || instanceSamples(e.inst) <= c.writerDepth) {
            return;
        }
        const int64_t lowest = instances[e.inst].lowestDurableSn;
        // Walks the instance from its oldest entry up to this one and stops at the window start.
        // With writer depth 2 and entries 1, 2, 3 the window starts at 2, so acknowledging 3 can
        // remove entry 1 but not 2 or 3. After a removal j stays put, as the next entry has moved
        // into its place.
        for (size_t j = 0; j < entries.size();) {
            const MEntry &o = entries[j];
            if (o.inst != e.inst) {
                ++j;
                continue;
            }
            if (o.sn == lowest) {
                break;
            }
            // Read before the removal, because o refers into the vector that removeEntry() shifts.
            const bool self = o.sn == e.sn;
            if (reclaimable(j)) {
                removeEntry(j, true);
            } else {
                ++j;
            }
            if (self) {
                break;
            }
        }
    }

    // An entry goes through ackSample() only once all its sessions are done with it, so with three
    // sessions the first two acknowledgements normally change nothing here.
    void ackIfReclaimable(int64_t entrySn, int64_t now) {
        const size_t i = indexOf(entrySn);
        if (i < entries.size() && reclaimable(i)) {
            ackSample(entrySn, now);
        }
    }

    // A snapshot of the numbers, so that callers can remove samples while they walk it. They must
    // look each number up again, since handling one sample may remove others.
    std::vector<int64_t> sessionSns(int session) const {
        std::vector<int64_t> out;
        for (const auto &[k, s] : samples) {
            if (k.first == session && s.inSession) {
                out.push_back(k.second);
            }
        }
        return out;
    }

    // The bound is exclusive. With lastAcked 3, below 6 and samples 2 to 7, only 4 and 5 are
    // handled.
    void acknowledge(int session, int64_t below, int64_t now) {
        MSession &ss = sessions[static_cast<size_t>(session)];
        for (int64_t sn : sessionSns(session)) {
            if (sn <= ss.lastAcked || sn >= below) {
                continue;
            }
            // Looked up afresh: an earlier turn of this loop may have trimmed several entries
            // through the writer depth and taken this sample with them.
            auto it = samples.find({session, sn});
            if (it == samples.end() || !it->second.inSession) {
                continue;
            }
            MSample &s = it->second;
            if (!s.acked) {
                s.acked = true;
                ss.lastAcked = std::max(ss.lastAcked, sn);
                // In keep-duration mode an acknowledgement alone does not release the sample; it
                // stays until scan() finds its duration elapsed.
                if (!ss.keepDurationMode) {
                    s.reclaimable = true;
                }
            }
            if (s.reclaimable && s.entrySn >= 0) {
                ackIfReclaimable(s.entrySn, now);
            }
        }
    }

    // Forces both flags whatever the session's mode. The sample must exist, because at() throws on
    // a missing key.
    void makeReclaimable(int session, int64_t sn, int64_t now) {
        MSample &s = samples.at({session, sn});
        s.reclaimable = true;
        if (!s.acked) {
            s.acked = true;
            MSession &ss = sessions[static_cast<size_t>(session)];
            // The mark may jump over lower numbers that are still open; acknowledge() then passes
            // over those. The max keeps it from moving back when an older sample is released.
            ss.lastAcked = std::max(ss.lastAcked, sn);
        }
        if (s.entrySn >= 0) {
            ackIfReclaimable(s.entrySn, now);
        }
    }

    // The keep-duration scan of one session; reclaimed entries see the
    // history's clock, which these histories do not have (time 0).
    void scan(int session, const MOXNtpTime &now) {
        MSession &ss = sessions[static_cast<size_t>(session)];
        if (!ss.keepDurationMode) {
            return;
        }
        const MOXNtpTime keep = h->sessionManager->sessions[session].keepDuration;
        std::vector<int64_t> sns = sessionSns(session);
        // Resumes where the last scan stopped instead of at the front; a cursor whose sample is no
        // longer listed falls back to the front.
        auto from = sns.begin();
        if (ss.cursor >= 0) {
            auto at = std::find(sns.begin(), sns.end(), ss.cursor);
            from = at != sns.end() ? at : sns.begin();
        }
        for (auto it = from; it != sns.end(); ++it) {
            auto found = samples.find({session, *it});
            if (found == samples.end() || !found->second.inSession) {
                continue;
            }
            MSample &s = found->second;
            MOXNtpTime expiration = MOXNtpTime_sumI(t(s.writerTime), keep);
            // The later of the two times counts. With a keep duration of 2, a sample stamped 4 is
            // held at 5 and released at 6, unless its own deadline is later.
            if (MOXNtpTime_compareI(s.keepDeadline, expiration) > 0) {
                expiration = s.keepDeadline;
            }
            if (MOXNtpTime_compareI(expiration, now) > 0) {
                // The scan ends at the first sample still being kept, even if a later one has
                // elapsed already.
                ss.cursor = *it;
                return;
            }
            if (!s.reclaimable) {
                s.reclaimable = true;
                s.acked = true;
                ss.lastAcked = std::max(ss.lastAcked, *it);
            }
            // A sample added while the session still took acknowledgements is reclaimable but may
            // not be acked; the scan passes over it and leaves it waiting.
            if (s.acked && s.entrySn >= 0) {
                // At time 0 no entry tests as expired, since receptions start at 1 and lifespans
                // are positive. Only the durability and writer depth rules apply on this path.
                ackIfReclaimable(s.entrySn, 0);
            }
        }
        ss.cursor = -1;
    }

    void scanAll(int64_t now) {
        for (int s = 0; s < c.sessions; ++s) {
            scan(s, t(now));
        }
    }

    void prune(int64_t now) {
        if (lifespan == kInfinite) {
            return;
        }
        for (size_t i = 0; i < entries.size();) {
            // Stopping here is enough: entries are stored in the order of a clock that does not go
            // back, so all later ones are at least as young.
            if (!expired(entries[i].reception, now)) {
                return;
            }
            // Only alive entries expire; the not-alive ones and the marker are stepped over.
            // Acknowledgement plays no part.
            if (entries[i].kind != 0) {
                ++i;
                continue;
            }
            removeEntry(i, true);
        }
    }

    void setLifespan(int64_t value, int64_t now) {
        // A first or shorter lifespan is only stored; entries it makes too old leave at a later
        // prune or acknowledgement.
        if (lifespan == kInfinite || (value != kInfinite && value <= lifespan)) {
            lifespan = value;
            return;
        }
        // A longer lifespan must not revive what has already expired. An entry received at 1 under
        // lifespan 5 is expired at 7 and goes now; under a new lifespan of 12 it would have
        // stayed.
        prune(now);
        lifespan = value;
    }

    void setKeepDurationMode(int session, bool mode) {
        MSession &ss = sessions[static_cast<size_t>(session)];
        // Leaving the mode releases everything still held, by scanning at infinite time. It must
        // run before the flag is cleared, because scan() does nothing for a session outside the
        // mode.
        if (!mode && ss.keepDurationMode) {
            scan(session, MOXNtpTime MOX_NTP_TIME_INFINITE);
        }
        ss.keepDurationMode = mode;
    }

    // Removes the first entry (oldest first) that passes; true when one went.
    template <typename Pass> bool removeFirst(Pass pass, int written) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // The end-of-set marker has instance -1 and is not a candidate: it does not count
            // towards maxSamples, so removing it would make no room.
            if (entries[i].inst >= 0 && pass(i)) {
                // The written instance is spared even when it becomes empty, because add() is
                // about to store an entry there.
                removeEntry(i, entries[i].inst != written);
                return true;
            }
        }
        return false;
    }

    // Room for one sample: 0 done, else 3 or 103 (0 not done never occurs here).
    int drop(int written, int64_t now, bool &made) {
        // Success is measured by the entry count, not by which step ran, so entries that prune()
        // or scanAll() removed count as the room asked for.
        const int start = entryCount();
        auto freed = [&]() { return start - entryCount() >= 1; };
        made = false;
        prune(now);
        scanAll(now);
        bool anyKeepDuration = false;
        for (const MSession &s : sessions) {
            anyKeepDuration = anyKeepDuration || s.keepDurationMode;
        }
        const bool canDropReclaimable = !(anyKeepDuration && entryCount() == nonReclaimable());
        auto finish = [&](int code) {
            made = freed();
            return made ? 0 : code;
        };
        if (freed()) {
            return finish(0);
        }
        auto isReclaimable = [&](size_t i) { return reclaimable(i); };
        const bool fullWhenAllHeld = entryCount() == nonReclaimable();
        if (c.single) {
            if (c.historyKind == 1) {
                if (c.durable && canDropReclaimable && removeFirst(isReclaimable, -2)) {
                    return finish(0);
                }
                // 3 says every entry still waits for acknowledgement, 103 says some reclaimable
                // one is left but was not dropped. add() turns 103 into its own code 4.
                return finish(entryCount() != nonReclaimable() ? 103 : 3);
            }
            if (keepLastAlwaysFits) {
                return finish(103);
            }
            if (c.durable && canDropReclaimable && removeFirst(isReclaimable, -2)) {
                return finish(0);
            }
            if (c.ackOnLoan) {
                return finish(fullWhenAllHeld ? 3 : 103);
            }
            if (c.replaceUnacked) {
                return finish(removeFirst([](size_t) { return true; }, -2) ? 0 : 103);
            }
            return finish(3);
        }
        if (c.historyKind == 1) {
            if (c.durable && canDropReclaimable && removeFirst(isReclaimable, written)) {
                return finish(0);
            }
            return finish(entryCount() != nonReclaimable() ? 103 : 3);
        }
        if (keepLastAlwaysFits) {
            return finish(103);
        }
        // Preference order among reclaimable entries: first the instance being written, then
        // instances that keep at least one other entry. An instance's only entry is not touched in
        // this step.
        if (c.durable && canDropReclaimable) {
            if (removeFirst([&](size_t i) { return entries[i].inst == written && reclaimable(i); },
                            written) ||
                removeFirst(
                    [&](size_t i) {
                        return reclaimable(i) && instanceSamples(entries[i].inst) > 1;
                    },
                    written)) {
                return finish(0);
            }
        }
        // Acknowledged or not, an entry passes if its instance keeps another one, or if it is in
        // the written instance, which gets a new entry anyway.
        auto walkA = [&](size_t i) {
            return instanceSamples(entries[i].inst) > 1 || entries[i].inst == written;
        };
        // Here an instance may lose its last entry. With maxSamples 3 and one entry in each of
        // three instances, a write to a fourth key finds nothing in walkA and, unless a durable
        // history has a reclaimable entry, ends by dropping the oldest entry. With ackOnLoan only
        // the reclaimable step remains.
        if (c.maxSamples >= 0 && (c.maxInstances < 0 || c.maxSamples < c.maxInstances)) {
            if ((!c.ackOnLoan && removeFirst(walkA, written)) ||
                (c.durable && canDropReclaimable && removeFirst(isReclaimable, written)) ||
                (!c.ackOnLoan && removeFirst([](size_t) { return true; }, written))) {
                return finish(0);
            }
            return finish(103);
        }
        if (c.ackOnLoan) {
            return finish(entryCount() == nonReclaimable() ? 3 : 103);
        }
        if (c.replaceUnacked) {
            return finish(removeFirst(walkA, written) ? 0 : 103);
        }
        return finish(3);
    }

    // An add needs one sample per session at once. Lent samples whose entries have left are
    // counted too, so outstanding loans alone can make the pool short.
    bool poolShort() const {
        return poolMax() >= 0 && static_cast<int>(samples.size()) + c.sessions > poolMax();
    }

    // The code addSample must answer; on 0 the caller adds the session
    // samples it was given with addSessionSamples.
    int add(int kind, int key, int64_t now) {
        if (kind == 4) {
            setOpen = false;
            // Happens when the set's first write was given this number and was then refused by the
            // per-instance limit: setFirst was recorded but nextSn did not move, so the set holds
            // nothing to end.
            if (setFirst == nextSn) {
                return 10;
            }
            const size_t old = [&] {
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (entries[i].inst < 0) {
                        return i;
                    }
                }
                return entries.size();
            }();
            // At most one marker is stored. The old one goes before the pool is checked, so it is
            // gone even if the new one is refused.
            if (old < entries.size()) {
                removeEntry(old, false);
            }
            if (poolShort()) {
                // A refused marker leaves the set open, so a later step can try to end it again.
                setOpen = true;
                return kPoolShort;
            }
            MEntry m;
            m.sn = nextSn++;
            m.kind = 4;
            m.reception = now;
            entries.push_back(m);
            return 0;
        }
        const int inst = c.single ? 0 : key;
        if (instances.count(inst) == 0) {
            if (c.maxInstances >= 0 && static_cast<int>(instances.size()) >= c.maxInstances) {
                return 5;
            }
            // Created before the limits below are tested; a new instance therefore stays even if
            // the add is refused further down.
            instances[inst] = MInstance{};
        }
        // Keep last replaces the instance's oldest entry whether or not it was acknowledged. This
        // comes before the sample limit so that the freed place counts there.
        if (c.historyKind == 0 && instanceSamples(inst) >= c.depth) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].inst == inst) {
                    removeEntry(i, false);
                    break;
                }
            }
        }
        if (c.maxSamples >= 0 && entryCount() >= c.maxSamples) {
            bool made = false;
            const int code = drop(inst, now, made);
            if (!made) {
                return code == 103 ? 4 : 3;
            }
        }
        // Checked after the replacement and the drop, both of which may have removed entries; a
        // refusal here does not bring them back.
        if (poolShort()) {
            if (setOpen && setFirst < 0) {
                setFirstUncertain = true;
            }
            return kPoolShort;
        }
        const int64_t sn = nextSn;
        if (setOpen && setFirst < 0) {
            setFirst = sn;
        }
        // Only keep all can exceed this limit: with depth at most 3 and limits of 5 or 3, keep
        // last has already replaced an entry by now.
        if (!c.single && c.maxSamplesPerInstance >= 0 &&
            instanceSamples(inst) + 1 > c.maxSamplesPerInstance) {
            bool freed = false;
            if (c.historyKind == 1 && c.durable) {
                for (size_t i = 0; i < entries.size(); ++i) {
                    // One reclaimable entry of the same instance is enough, because the add needs
                    // a single place. The instance itself stays, as the new entry goes there.
                    if (entries[i].inst == inst && reclaimable(i)) {
                        removeEntry(i, false);
                        freed = true;
                        break;
                    }
                }
            }
            if (!freed) {
                return 13;
            }
        }
        MEntry e;
        e.sn = nextSn++;
        e.kind = kind;
        e.inst = inst;
        e.reception = now;
        entries.push_back(e);
        MInstance &in = instances[inst];
        if (writerDepthInForce) {
            // The window opens at the first entry and slides once it is full. With writer depth 2,
            // entries 1 and 2 give start 1 and count 2; entry 3 would make 3, so the start moves
            // to 2 and the count returns to 2.
            if (in.lowestDurableSn < 0) {
                in.lowestDurableSn = e.sn;
                in.durableCount = 0;
            }
            if (++in.durableCount > c.writerDepth) {
                for (size_t j = indexOf(in.lowestDurableSn) + 1; j < entries.size(); ++j) {
                    if (entries[j].inst == inst) {
                        in.lowestDurableSn = entries[j].sn;
                        break;
                    }
                }
                in.durableCount = c.writerDepth;
            }
        }
        // Kinds 1 and 3 unregister the instance; any later write of kind 0 or 2 registers it again
        // and so keeps removeEntry() from erasing it.
        in.registered = kind == 0 || kind == 2;
        return 0;
    }

    void addSessionSamples(WhSample *const *made, int count) {
        // Takes the last entry, so this must follow directly on an add() that returned 0.
        MEntry &e = entries.back();
        for (int i = 0; i < count; ++i) {
            const WhSample *real = made[i];
            // Session and number are taken from the real samples, so the model does not predict
            // the numbering inside a session; it checks what happens to the samples afterwards.
            const int session = real->sessionIndex;
            const int64_t sn = snToInt64(real->generatorSample.sn);
            MSession &ss = sessions[static_cast<size_t>(session)];
            MSample s;
            s.entrySn = e.sn;
            s.kind = e.kind;
            s.acked = ss.keepDurationMode; // nobody acknowledges there
            s.reclaimable = !ss.keepDurationMode;
            // The add hands each sample out on loan; returnLoan() takes this one back.
            s.loans = 1;
            s.writerTime = real->writerTimestamp.sec;
            s.keepDeadline = real->keepDeadline;
            if (s.acked) {
                ss.lastAcked = std::max(ss.lastAcked, sn);
            }
            samples[{session, sn}] = s;
            e.samples.emplace_back(session, sn);
        }
    }

    void returnLoan(int session, int64_t sn, int64_t now) {
        auto it = samples.find({session, sn});
        MSample &s = it->second;
        --s.loans;
        // With this option the returned loan is itself the acknowledgement, also in keep-duration
        // mode.
        if (c.ackOnLoan) {
            s.reclaimable = true;
            if (!s.acked) {
                s.acked = true;
                MSession &ss = sessions[static_cast<size_t>(session)];
                ss.lastAcked = std::max(ss.lastAcked, sn);
            }
        }
        // The entry may have left while the sample was out; then only the clean-up at the end
        // applies.
        if (s.entrySn >= 0) {
            const size_t i = indexOf(s.entrySn);
            const MEntry &e = entries[i];
            if (e.kind == 4) {
                if (reclaimable(i) && !c.durable) {
                    removeEntry(i, true);
                }
            } else if (e.kind == 0 && expired(e.reception, now)) {
                removeEntry(i, true);
            } else if (reclaimable(i) && !c.durable) {
                removeEntry(i, true);
            }
        }
        // Searched again, because removeEntry() may already have erased the sample now that its
        // loans are down to zero.
        it = samples.find({session, sn});
        if (it != samples.end() && it->second.loans == 0 && it->second.entrySn < 0) {
            samples.erase(it);
        }
    }

    // The first session sample that is not both acknowledged and
    // reclaimable, -1 when there is none.
    int64_t firstNonReclaimable(int session) const {
        for (const auto &[k, s] : samples) {
            if (k.first == session && s.inSession && !done(s)) {
                return k.second;
            }
        }
        return -1;
    }
    int sessionNonReclaimable(int session) const {
        int n = 0;
        for (const auto &[k, s] : samples) {
            // Markers are left out of this count, although firstNonReclaimable() does report them.
            n += k.first == session && s.inSession && s.kind != 4 && !done(s) ? 1 : 0;
        }
        return n;
    }
};

::testing::AssertionResult agree(const Model &m, WhPlugin *pl, WhHistory *h) {
    // Gathers every difference before answering, so one failure shows all the fields that
    // disagree.
    std::ostringstream out;
    std::vector<int64_t> stored, expected;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = n->next) {
        stored.push_back(snToInt64(whOwnerOf<WhEntry>(n)->sn));
    }
    for (const MEntry &e : m.entries) {
        expected.push_back(e.sn);
    }
    if (stored != expected) {
        out << "stored";
        for (int64_t s : stored) {
            out << " " << s;
        }
        out << ", model";
        for (int64_t s : expected) {
            out << " " << s;
        }
        out << "; ";
    }
    if (snToInt64(h->nextSn) != m.nextSn) {
        out << "nextSn " << snToInt64(h->nextSn) << " model " << m.nextSn << "; ";
    }
    if (h->entryCount != m.entryCount() || h->nonReclaimableSampleCount != m.nonReclaimable() ||
        h->instanceCount != static_cast<int>(m.instances.size())) {
        out << "counts " << h->entryCount << "/" << h->nonReclaimableSampleCount << "/"
            << h->instanceCount << " model " << m.entryCount() << "/" << m.nonReclaimable() << "/"
            << m.instances.size() << "; ";
    }
    // The pool must hold exactly the stored samples plus the lent ones, which catches a sample
    // that was leaked or given back too early.
    if (inUse(h->sessionManager->samplePool) != static_cast<int>(m.samples.size())) {
        out << "session samples " << inUse(h->sessionManager->samplePool) << " model "
            << m.samples.size() << "; ";
    }
    // Session -1 asks for the count over the whole history, which must match the model's entry
    // count and not a sum over the sessions.
    int32_t all = -1, total = 0;
    pl->getNonReclaimableSamplesCount(pl, &total, h, 1, &all);
    if (total != m.nonReclaimable()) {
        out << "count slot " << total << "; ";
    }
    for (int32_t s = 0; s < m.c.sessions; ++s) {
        REDASequenceNumber sn{-1, 0xFFFFFFFFu};
        MOXNtpTime time{0, 0};
        pl->getFirstNonReclaimableSn(pl, &sn, &time, h, 1, &s);
        const int64_t first = m.firstNonReclaimable(s);
        const std::vector<int64_t> listed = m.sessionSns(s);
        // When nothing is held back, the history only has to answer with a number past the last
        // listed one, so 5 or more after 1 to 4. For a session without samples any answer passes.
        const bool ok =
            first >= 0 ? snToInt64(sn) == first : listed.empty() || snToInt64(sn) > listed.back();
        if (!ok) {
            out << "session " << s << " first non-reclaimable " << snToInt64(sn) << " model "
                << first << "; ";
        }
        int32_t count = 0;
        pl->getNonReclaimableSamplesCount(pl, &count, h, 1, &s);
        if (count != m.sessionNonReclaimable(s)) {
            out << "session " << s << " count " << count << " model " << m.sessionNonReclaimable(s)
                << "; ";
        }
        const int64_t lastAcked = snToInt64(h->sessionManager->sessions[s].lastAutoAckedSn);
        if (lastAcked != m.sessions[static_cast<size_t>(s)].lastAcked) {
            out << "session " << s << " lastAckedSn " << lastAcked << " model "
                << m.sessions[static_cast<size_t>(s)].lastAcked << "; ";
        }
    }
    const std::string problems = out.str();
    if (problems.empty()) {
        return ::testing::AssertionSuccess();
    }
    out << "\nmodel entries (sn kind instance reception):";
    for (const MEntry &e : m.entries) {
        out << " " << e.sn << "/" << e.kind << "/" << e.inst << "/" << e.reception;
    }
    out << " lifespan " << m.lifespan << "\nmodel reclaimable:";
    for (size_t i = 0; i < m.entries.size(); ++i) {
        out << " " << m.entries[i].sn << (m.reclaimable(i) ? "r" : "-");
    }
    out << "\nhistory (sn unacked pending ahead counted):";
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
         n = n->next) {
        const WhEntry *e = whOwnerOf<WhEntry>(n);
        out << " " << snToInt64(e->sn) << "/" << e->protocolUnackedSessionCount << "/"
            << (e->notAliveNode.node.list != nullptr) << "/" << e->samplesAheadCount << "/"
            << e->countedNonReclaimable;
    }
    return ::testing::AssertionFailure() << out.str();
}

// Carries both identities of a loan: the pointer for the history, session and number for the
// model, which can then be updated without reading a sample the history may have reused.
struct Lent {
    WhSample *sample;
    int session;
    int64_t sn;
};

// One run of the given number of steps, its configuration and steps drawn
// from rng.
template <class Rng> void runDrawn(Rng &rng, int steps) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps); // the refusals log; keep the output short
    const MemoryModelConfig c = configOf(rng);
    SCOPED_TRACE(c.text());
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Driver d(true); // every session takes every sample, and the verdict is cached
    Property p;
    p.p.historyKind = c.historyKind;
    p.p.historyDepth = c.depth;
    p.p.keepAcknowledgedSamples = c.durable ? 1 : 0;
    p.p.durabilityWriterDepth = c.writerDepth;
    p.p.sessionCount = c.sessions;
    p.p.singleInstance = c.single ? 1 : 0;
    p.p.maxSamples = c.maxSamples;
    p.p.maxInstances = c.maxInstances;
    p.p.maxSamplesPerInstance = c.maxSamplesPerInstance;
    p.p.acknowledgeOnLoanReturn = c.ackOnLoan ? 1 : 0;
    p.p.replaceUnackedSamplesWhenFull = c.replaceUnacked ? 1 : 0;
    // Two seconds against clock steps of 1 to 3, so some samples outlast a step and others do not.
    p.p.minSampleKeepDuration = t(2);
    p.p.maxSampleKeepDuration = t(2);
    History hist(d, p.p);
    // A failing ASSERT only returns from this function, which therefore has to be void; the test
    // body checks for failures itself.
    ASSERT_EQ(hist.createResult, 0);
    PAVO_WriterHistory_Plugin *pl = hist.plugin;
    WhHistory *h = hist.h;
    Model m(c);
    m.h = h;
    std::vector<Lent> lent;
    int64_t clock = 1;
    // The history goes first, then the model, and the list entry last, because both calls still
    // read lent[i].
    auto giveBack = [&](size_t i, int64_t now) {
        const MOXNtpTime at = t(now);
        EXPECT_EQ(pl->returnSampleLoan(pl, nullptr, h, lent[i].sample, &at, nullptr), 0);
        m.returnLoan(lent[i].session, lent[i].sn, now);
        lent.erase(lent.begin() + static_cast<long>(i));
    };
    for (int step = 0; step < steps; ++step) {
        const MOXNtpTime now = t(clock);
        // Weights in percent: 45 add, 5 begin, 12 return a loan, 18 acknowledge, 5 make
        // reclaimable, 8 advance the clock, 3 lifespan, 4 keep-duration mode.
        const int op = pick(100);
        std::string what;
        if (op < 45) {
            int kind = pick(10) < 7 ? 0 : 1 + pick(3);
            if (!c.unregisterKinds && (kind == 1 || kind == 3)) {
                kind = 2;
            }
            if (m.setOpen && pick(4) == 0) {
                kind = 4;
            }
            const int k = c.single ? 0 : pick(kKeys);
            const MIGRtpsKeyHash kh = key(static_cast<uint8_t>(k));
            WhSample *made[4] = {};
            int32_t ids[4] = {};
            int count = 0;
            const int rc =
                pl->addSample(pl, &count, made, ids, nullptr, nullptr, h, kind, &kh, &now, "data",
                              nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr, nullptr);
            // Has to run before m.add(), which compares setFirst with nextSn: equal numbers make
            // the model answer 10 too, and -1 makes it store the marker.
            if (kind == 4 && m.setFirstUncertain) {
                // An add that ran out of session samples may have taken the
                // set's first number: the history tells.
                m.setFirst = rc == 10 ? m.nextSn : -1;
            }
            // The model moves on its own; the returned code is compared before any session samples
            // are recorded.
            const int expected = m.add(kind, k, clock);
            what = "add kind " + std::to_string(kind) + " key " + std::to_string(k);
            if (expected == kPoolShort) {
                ASSERT_TRUE(rc == 2 || rc == 5) << what << " with the pool short: " << rc;
            } else {
                ASSERT_EQ(rc, expected) << what << " at step " << step;
            }
            // The set ends when the marker was stored (0) or was not needed (10). With any other
            // code it is still open.
            if (kind == 4) {
                m.setFirst = -1;
                m.setFirstUncertain = false;
                m.setOpen = rc != 0 && rc != 10;
            }
            if (rc != 0) {
                // A failed add may have made and given back session samples,
                // acknowledged on the spot in keep-duration mode: their
                // numbers count as acknowledged.
                for (int32_t s = 0; s < c.sessions; ++s) {
                    MSession &ss = m.sessions[static_cast<size_t>(s)];
                    if (ss.keepDurationMode) {
                        ss.lastAcked =
                            std::max(ss.lastAcked,
                                     snToInt64(h->sessionManager->sessions[s].lastAutoAckedSn));
                    }
                }
            }
            if (rc == 0) {
                m.addSessionSamples(made, count);
                for (int i = 0; i < count; ++i) {
                    lent.push_back(
                        {made[i], made[i]->sessionIndex, snToInt64(made[i]->generatorSample.sn)});
                }
            }
            // The driver gives its loans back soon; one sample's stay out for a while.
            while (static_cast<int>(lent.size()) > c.sessions) {
                // Oldest loan first, so with three sessions up to three samples stay out across
                // the following steps.
                giveBack(0, clock);
            }
        } else if (op < 50) {
            what = "begin";
            // A set is begun only when none is open; a nested begin is not part of the model.
            if (!m.setOpen) {
                EXPECT_EQ(pl->beginCoherentChanges(pl, h, nullptr), 0);
                m.setOpen = true;
                m.setFirst = -1;
                m.setFirstUncertain = false;
            }
        } else if (op < 62) {
            what = "return loan";
            if (!lent.empty()) {
                giveBack(static_cast<size_t>(pick(static_cast<int>(lent.size()))), clock);
            }
        } else if (op < 80) {
            const int32_t session = pick(c.sessions);
            // Half of the draws acknowledge everything written so far; the others take a bound
            // from 1 to 40, which is often already passed and then has to change nothing.
            const int64_t below = pick(2) != 0 ? snToInt64(h->nextSn) : 1 + pick(40);
            what = "acknowledge " + std::to_string(session) + " below " + std::to_string(below);
            int changed = 0;
            const REDASequenceNumber upTo = snFromInt64(below);
            EXPECT_EQ(pl->changeFirstNonReclaimableSn(pl, &changed, h, session, nullptr, &upTo,
                                                      &now, nullptr),
                      0);
            m.acknowledge(session, below, clock);
        } else if (op < 85) {
            const int32_t session = pick(c.sessions);
            const std::vector<int64_t> sns = m.sessionSns(session);
            if (!sns.empty()) {
                const int64_t sn = sns[static_cast<size_t>(pick(static_cast<int>(sns.size())))];
                what = "reclaimable " + std::to_string(session) + " " + std::to_string(sn);
                WhSample *s = nullptr;
                int exact = 0;
                const REDASequenceNumber at = snFromInt64(sn);
                WriterHistorySessionManager_findSampleBySn(h->sessionManager, &s, &at, session,
                                                           &exact);
                ASSERT_TRUE(s != nullptr && exact) << what;
                int changed = 0;
                EXPECT_EQ(pl->makeSampleReclaimable(pl, &changed, h, s, session, &now, nullptr), 0);
                m.makeReclaimable(session, sn, clock);
            }
        } else if (op < 93) {
            // The only place where time moves, and only forward; prune() relies on that.
            clock += 1 + pick(3);
            what = "clock " + std::to_string(clock);
            const MOXNtpTime later = t(clock);
            int changed = 0;
            EXPECT_EQ(pl->pruneExpiredSamples(pl, &changed, h, &later, nullptr), 0);
            // History and model prune first and scan the keep durations second. Both can remove
            // the same entry, so the order has to match.
            m.prune(clock);
            EXPECT_EQ(pl->checkSampleKeepDuration(pl, &changed, h, -1, &later, nullptr), 0);
            m.scanAll(clock);
        } else if (op < 96) {
            const int64_t span = pick(2) != 0 ? 5 + pick(10) : kInfinite;
            what = "lifespan " + std::to_string(span);
            const MOXNtpTime lifespan =
                span == kInfinite ? MOXNtpTime MOX_NTP_TIME_INFINITE : t(span);
            EXPECT_EQ(pl->setLifespan(pl, h, &lifespan, &now, nullptr), 0);
            m.setLifespan(span, clock);
        } else {
            const int32_t session = pick(c.sessions);
            const int mode = pick(2);
            what = "keep-duration mode " + std::to_string(session) + " " + std::to_string(mode);
            EXPECT_EQ(pl->setSampleKeepDurationMode(pl, h, 1, &session, 0, mode, nullptr), 0);
            m.setKeepDurationMode(session, mode != 0);
        }
        // The internal checks come first, so a damaged structure is reported as such and not as a
        // disagreement with the model.
        ASSERT_TRUE(invariantsHold(h)) << "step " << step << " " << what;
        ASSERT_TRUE(agree(m, pl, h)) << "step " << step << " " << what;
    }
    // Returning all loans must also leave both sides in agreement, including the number of session
    // samples in use.
    while (!lent.empty()) {
        giveBack(0, clock);
    }
    EXPECT_TRUE(agree(m, pl, h));
    // Empties the history by taking the current first entry each time; the loop ends because each
    // removal shortens the list.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList)) {
        int released = 0;
        h->removeEntryFnc(pl, &released, h, whOwnerOf<WhEntry>(n), 0, 0, nullptr);
    }
}

void runSeed(unsigned seed, int steps) {
    // The standard fixes the output of std::mt19937, and pick() uses no library distribution, so a
    // printed seed replays the same draws on another platform.
    std::mt19937 rng(seed);
    runDrawn(rng, steps);
}

int memoryModelEnvOr(const char *name, int fallback) {
    const char *value = std::getenv(name);
    // atoi gives 0 for text that is not a number, and a count of 0 seeds or steps means that
    // nothing is run.
    return value != nullptr ? std::atoi(value) : fallback;
}

TEST(MemoryModel, RandomRunsMatchTheReferenceModel) {
    const int seeds = memoryModelEnvOr("PAVO_WH_MODEL_SEEDS", 60);
    const int steps = memoryModelEnvOr("PAVO_WH_MODEL_STEPS", 500);
    for (int s = 1; s <= seeds; ++s) {
        SCOPED_TRACE(::testing::Message() << "seed " << s);
        runSeed(static_cast<unsigned>(s), steps);
        // An ASSERT inside runDrawn() does not stop this loop, so the result is tested here. The
        // first failing seed ends the test and keeps the output to one run.
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
            std::printf("MemoryModel: seed %d failed\n", s);
            return;
        }
    }
}

} // namespace
