// Random runs of readers joining and leaving, application and protocol
// acknowledgements and samples coming and going, checked after every step
// against a plain model: sets of sequence numbers per reader, intersections
// and quorums recomputed from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/logCapture.h"
#include "whFixture.h"

namespace {

using namespace whtest;
using SnSet = std::set<int64_t>;

// The object id of the history's own writer, which protocol acknowledgements refer to. It lies
// outside the reader ids 1 to 12 that join() draws.
constexpr uint32_t kAcknowledgementModelOwn = 100;
// No sample is added for this id, so an acknowledgement naming it must leave the library without
// such a virtual writer.
constexpr uint32_t kUnknown = 60;
const uint32_t kWriters[] = {7, 8, 9};
// With quorum 0 a subscription acknowledges nothing, so while d0 exists the intersection over the
// subscriptions is empty and the minimum is 0.
const struct {
    const char *name;
    int quorum;
} kSubs[] = {{"d0", 0}, {"d1", 1}, {"d2", 2}, {"d3", 3}};

// Relies on the ascending order of the set: a number that directly follows the last interval
// extends it, others open a new one. {1, 2, 3, 5} becomes (1, 3), (5, 5).
Intervals toIntervals(const SnSet &s) {
    Intervals out;
    for (int64_t x : s) {
        if (!out.empty() && out.back().second + 1 == x) {
            out.back().second = x;
        } else {
            out.emplace_back(x, x);
        }
    }
    return out;
}

SnSet minus(const SnSet &a, const SnSet &b) {
    SnSet out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

SnSet intersect(const SnSet &a, const SnSet &b) {
    SnSet out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// The end of the run from 1, 0 when 1 is missing.
int64_t runFromOne(const SnSet &s) {
    int64_t n = 0;
    while (s.count(n + 1) != 0) {
        ++n;
    }
    return n;
}

// What one remote reader has acknowledged. A reader acknowledges either through acked, per virtual
// writer, or through firstUnacked in the protocol numbering, depending on appAck.
struct ReaderModel {
    bool appAck = false;
    std::string durSub; // empty: none
    // Joins not yet matched by a leave; the reader and its acknowledgements go when this reaches
    // 0.
    int refs = 1;
    int64_t firstUnacked = 1;
    std::map<uint32_t, SnSet> acked;
    std::map<uint32_t, int64_t> cached; // state's firstNonAppAckedSn
    std::map<uint32_t, bool> changed;
    int64_t firstNonAppAcked = 1;
};

// Counts reports, not distinct readers: they outlive the reader that made them, so one that
// leaves, joins again and repeats an acknowledgement counts twice towards the quorum.
struct SubModel {
    int quorum;
    // Per virtual writer, per sn, the number of reports that named it; the
    // protocol reports of the own writer apart.
    std::map<uint32_t, std::map<int64_t, int>> reports;
    std::map<int64_t, int> protocolReports;

    // With quorum 2 and reports {1: 2, 2: 1} the result is {1}. Gaps are allowed here, unlike in
    // protocolAckedSn().
    SnSet result(uint32_t vw) const {
        SnSet out;
        auto it = reports.find(vw);
        if (quorum <= 0 || it == reports.end()) {
            return out;
        }
        for (const auto &[s, n] : it->second) {
            if (n >= quorum) {
                out.insert(s);
            }
        }
        return out;
    }
    // Stops at the first number short of the quorum: with quorum 1 and reports for 1, 2 and 4 it
    // returns 2.
    int64_t protocolAckedSn() const {
        SnSet top;
        for (const auto &[s, n] : protocolReports) {
            if (quorum > 0 && n >= quorum) {
                top.insert(s);
            }
        }
        return runFromOne(top);
    }
};

// Holds the library objects and the plain model side by side. Each operation changes both in the
// same order, and check() compares them afterwards; failure keeps a mismatch found on the way and
// ends the run.
struct ModelRun {
    std::mt19937 rng;
    DriverCallbacks driver;
    WriterHistoryVirtualWriterList *list = nullptr;
    WriterHistoryRemoteReaderManager *readers = nullptr;
    WriterHistoryDurableSubscriptionManager *subs = nullptr;
    MIGRtpsGuid own = guid(kAcknowledgementModelOwn);
    // The next number in the writer's own numbering, shared by all virtual writers. The reader
    // manager is given its address, so it must stay in place while readers exists.
    Sn nextSn = sn(1);
    AppAckEntry entry;

    // The samples still present; removal leaves gaps in the virtual numbers, while nextVsn keeps
    // counting.
    std::map<uint32_t, std::map<int64_t, int64_t>> held; // vw -> vsn -> sn
    std::map<uint32_t, int64_t> nextVsn;
    std::map<uint32_t, ReaderModel> model;
    std::map<std::string, SubModel> subModel;
    // The results of the last recomputation. They stay as they are when the last reader or
    // subscription goes, which is why they are stored instead of being derived in check().
    std::map<uint32_t, SnSet> lastAppAcked, lastDurAcked;
    int64_t lastDurAckedSn = 0;
    std::string failure;

    explicit ModelRun(uint32_t seed) : rng(seed) {
        list = WriterHistoryVirtualWriterList_new(1, 1, &own, &own, nullptr, -1, 8, 4, -1, nullptr,
                                                  1, 1, &driver.record);
        const WriterHistoryRemoteReaderManagerLimits limits{-1, -1, -1, -1};
        readers =
            WriterHistoryRemoteReaderManager_new(&limits, list, nullptr, &own, nullptr, &nextSn);
        const WriterHistoryDurableSubscriptionManagerProperty p{8, 64, 0, own};
        subs = WriterHistoryDurableSubscriptionManager_new(&p, list, nullptr, nullptr);
        // Each virtual writer gets a sample up front, because check() dereferences vw() for all of
        // kWriters without testing for null.
        for (uint32_t w : kWriters) {
            addSample(w);
        }
    }
    // The list goes last, since both managers were created with a pointer to it.
    ~ModelRun() {
        WriterHistoryDurableSubscriptionManager_delete(subs);
        WriterHistoryRemoteReaderManager_delete(readers);
        WriterHistoryVirtualWriterList_delete(list);
    }

    // Draws from 0 to n - 1, so n must be at least 1. All choices come from this one generator, so
    // adding or reordering a draw changes what every seed does.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    WriterHistoryVirtualWriter *vw(uint32_t w) {
        const MIGRtpsGuid g = guid(w);
        return WriterHistoryVirtualWriterList_findVirtualWriter(list, &g);
    }
    // The highest number ever issued, not the highest still held, so removed samples can still be
    // acknowledged.
    int64_t highest(uint32_t w) { return nextVsn[w]; }
    int appAckReaders() const {
        int n = 0;
        for (const auto &[id, r] : model) {
            n += r.appAck ? 1 : 0;
        }
        return n;
    }

    // The virtual number counts per writer and the other one across all writers: after the
    // constructor, writers 7, 8 and 9 each hold virtual number 1, mapped to 1, 2 and 3.
    void addSample(uint32_t w) {
        const int64_t vsn = ++nextVsn[w];
        const Sn a = nextSn, b = sn(vsn);
        const MIGRtpsGuid g = guid(w);
        ASSERT_EQ(WriterHistoryVirtualWriterList_addVirtualSample(list, nullptr, &a, &b, &g, 0, 0,
                                                                  nullptr, nullptr),
                  1);
        held[w][vsn] = v(nextSn);
        nextSn = sn(v(nextSn) + 1);
    }
    // Takes a random sample, not the oldest, so that gaps arise in held. The acknowledgement sets
    // are left alone: removing a sample does not withdraw what was acknowledged for it.
    void removeSample(uint32_t w) {
        auto &h = held[w];
        if (h.empty()) {
            return;
        }
        auto it = h.begin();
        std::advance(it, pick(static_cast<int>(h.size())));
        const Sn b = sn(it->first);
        const MIGRtpsGuid g = guid(w);
        ASSERT_EQ(
            WriterHistoryVirtualWriterList_removeVirtualSample(list, &g, &b, nullptr, nullptr), 1);
        h.erase(it);
    }

    void recomputeAppAck(const std::vector<uint32_t> &writers) {
        // Without an application-acknowledging reader there is nothing to intersect, and the
        // previous result has to stay.
        if (appAckReaders() == 0) {
            return;
        }
        for (uint32_t w : writers) {
            lastAppAcked[w] = appAckIntersection(w);
        }
    }
    SnSet appAckIntersection(uint32_t w) {
        // The empty optional tells "no reader yet" from "empty intersection"; starting from an
        // empty set would make every result empty.
        std::optional<SnSet> out;
        for (auto &[id, r] : model) {
            if (r.appAck) {
                // A reader that has acknowledged nothing for w gets an empty set here and so
                // empties the whole intersection.
                out = out ? intersect(*out, r.acked[w]) : r.acked[w];
            }
        }
        return out.value_or(SnSet{});
    }
    SnSet durIntersection(uint32_t w) {
        std::optional<SnSet> out;
        for (auto &[name, s] : subModel) {
            out = out ? intersect(*out, s.result(w)) : s.result(w);
        }
        return out.value_or(SnSet{});
    }
    // The slowest subscription decides: with runs ending at 5 and 2 the result is 2.
    int64_t durSnMinimum() {
        std::optional<int64_t> out;
        for (auto &[name, s] : subModel) {
            const int64_t p = s.protocolAckedSn();
            out = out ? std::min(*out, p) : p;
        }
        return out.value_or(0);
    }
    // Runs the library's update for one virtual writer, or with a null g for those marked as
    // changed, and moves the model along.
    void durRecompute(const MIGRtpsGuid *g) {
        std::vector<uint32_t> recomputed;
        if (g != nullptr) {
            recomputed.push_back(g->objectId);
        } else {
            // The marks are read before the update call, because they must describe the state it
            // starts from. The own writer may not exist, hence the null test.
            for (uint32_t w : {kWriters[0], kWriters[1], kWriters[2], kAcknowledgementModelOwn}) {
                WriterHistoryVirtualWriter *x = vw(w);
                if (x != nullptr && x->durAckChanged) {
                    recomputed.push_back(w);
                }
            }
        }
        // When no subscription exists or none is marked as changed, the model expects the update
        // to leave the stored results as they are.
        const bool any = !subModel.empty() && subs->firstChangedDurSub != nullptr;
        ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurAckState(subs, g, nullptr), 1);
        if (!any) {
            return;
        }
        for (uint32_t w : recomputed) {
            const SnSet now = durIntersection(w);
            WriterHistoryVirtualWriter *x = vw(w);
            // Only additions count as new: going from {1, 2} to {1, 2, 3} gives (3, 3), while a
            // shrinking result gives no intervals.
            if (x != nullptr && intervalsOf(&x->newlyDurAckedIntervals) !=
                                    toIntervals(minus(now, lastDurAcked[w]))) {
                failure = "newlyDurAckedIntervals of " + std::to_string(w);
            }
            lastDurAcked[w] = now;
            // Reports for the own writer are kept in protocolReports, so its set above is empty
            // and its progress shows in this single number instead.
            if (w == kAcknowledgementModelOwn) {
                lastDurAckedSn = durSnMinimum();
            }
        }
    }

    // Twelve ids make repeated joins frequent. A third of the joins name no subscription, and a
    // named one need not exist at that moment.
    void join() {
        const uint32_t id = 1 + static_cast<uint32_t>(pick(12));
        const bool appAck = pick(3) != 0;
        const int sub = pick(6); // 4 and 5: no durable subscription
        const char *name = sub < 4 ? kSubs[sub].name : nullptr;
        const MIGRtpsGuid g = guid(id);
        int existed = 0;
        ASSERT_NE(WriterHistoryRemoteReaderManager_assertRemoteReader(readers, nullptr, &existed,
                                                                      &g, name, appAck ? 1 : 0),
                  nullptr);
        auto it = model.find(id);
        // A repeated join adds a reference; the acknowledgement mode and subscription of the first
        // join stay in force, whatever the new call passed.
        if (it != model.end()) {
            ASSERT_EQ(existed, 1);
            it->second.refs += 1;
            if (appAck && it->second.appAck) {
                // Passes false because the assert call itself is expected to have refreshed the
                // reader, so only the model has to follow.
                modelRefresh(id, false);
            }
            return;
        }
        ASSERT_EQ(existed, 0);
        ReaderModel r;
        r.appAck = appAck;
        r.durSub = name != nullptr ? name : "";
        model[id] = r;
        // A new reader has acknowledged nothing, so its arrival empties the intersection of every
        // virtual writer, and all three are recomputed.
        if (appAck) {
            modelRefresh(id, false);
            ASSERT_EQ(WriterHistoryRemoteReaderManager_updateAppAckState(readers, nullptr, nullptr),
                      1);
            recomputeAppAck({kWriters[0], kWriters[1], kWriters[2]});
        }
    }
    void leave() {
        if (model.empty()) {
            return;
        }
        auto it = model.begin();
        std::advance(it, pick(static_cast<int>(model.size())));
        const uint32_t id = it->first;
        const MIGRtpsGuid g = guid(id);
        WriterHistoryRemoteReaderManager_removeRemoteReader(readers, &g, nullptr, 0);
        if (--it->second.refs > 0) {
            return;
        }
        // Read before the erase, which invalidates the iterator.
        const bool wasAppAck = it->second.appAck;
        model.erase(it);
        // Losing a reader can widen the intersection: with {1, 2} and {1}, the departure of the
        // second turns {1} into {1, 2}. After the last such reader the old result stays.
        if (wasAppAck && appAckReaders() > 0) {
            ASSERT_EQ(WriterHistoryRemoteReaderManager_updateAppAckState(readers, nullptr, nullptr),
                      1);
            recomputeAppAck({kWriters[0], kWriters[1], kWriters[2]});
        }
    }
    // Sends one random acknowledgement and follows it through the reader, the intersection over
    // readers and, if the reader names one, its durable subscription.
    void appAck() {
        std::vector<uint32_t> ids;
        for (const auto &[id, r] : model) {
            if (r.appAck) {
                ids.push_back(id);
            }
        }
        if (ids.empty()) {
            return;
        }
        const uint32_t id = ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
        const bool unknown = pick(10) == 0;
        const uint32_t w = unknown ? kUnknown : kWriters[pick(3)];
        const int64_t top = unknown ? 10 : highest(w);
        Intervals given;
        MIGRtpsAppAckPerVirtualWriter *e;
        if (pick(6) == 0) {
            // Starts range from -2 to top + 3, so intervals can lie partly or wholly outside the
            // issued numbers.
            const int64_t a = pick(static_cast<int>(top) + 6) - 2;
            const int64_t b = a - 1 - pick(3); // inverted
            given.emplace_back(a, b);
            e = entry.setSingle(guid(w), a, b);
        } else {
            // The one to three intervals are neither sorted nor disjoint; the set built below
            // merges them for the model.
            const int n = 1 + pick(3);
            for (int i = 0; i < n; ++i) {
                const int64_t a = pick(static_cast<int>(top) + 6) - 2;
                given.emplace_back(a, a + pick(8));
            }
            e = entry.set(guid(w), given);
        }
        const MIGRtpsGuid rg = guid(id);
        REDASequenceNumberIntervalList *added = nullptr;
        ASSERT_EQ(WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
                      readers, &added, nullptr, &rg, e, nullptr),
                  1);
        ReaderModel &r = model[id];
        SnSet message;
        if (!unknown) {
            for (const auto &[a, b] : given) {
                // Only issued numbers count: with top 3 the interval (-2, 4) yields 1, 2 and 3. An
                // inverted interval yields nothing, because the loop does not start.
                for (int64_t x = std::max<int64_t>(a, 1); x <= std::min(b, top); ++x) {
                    message.insert(x);
                }
            }
        }
        // Numbers this reader had already acknowledged are dropped, so repeating an
        // acknowledgement does not raise the subscription's count.
        const SnSet fresh = minus(message, r.acked[w]);
        if (unknown) {
            if (added != nullptr) {
                failure = "an unknown virtual writer was taken";
            }
            if (vw(kUnknown) != nullptr) {
                failure = "an unknown virtual writer was created";
            }
            return;
        }
        // For a known virtual writer a list is expected even when nothing is new; it is then
        // empty, not null.
        if (added == nullptr || intervalsOf(added) != toIntervals(fresh)) {
            failure = "new intervals of an entry";
            return;
        }
        if (fresh.empty()) {
            return;
        }
        r.acked[w].insert(fresh.begin(), fresh.end());
        // Makes the next modelRefresh() recompute the cached value for this writer.
        r.changed[w] = true;
        const MIGRtpsGuid vg = guid(w);
        ASSERT_EQ(WriterHistoryRemoteReaderManager_updateAppAckState(readers, &vg, nullptr), 1);
        // Copied before the recomputation overwrites it. If the other readers hold {1, 2} and this
        // one goes from {1} to {1, 2}, the newly acknowledged part is (2, 2).
        const SnSet before = lastAppAcked[w];
        recomputeAppAck({w});
        if (intervalsOf(&vw(w)->newlyAppAckedIntervals) !=
            toIntervals(minus(lastAppAcked[w], before))) {
            failure = "newlyAppAckedIntervals";
        }
        if (!r.durSub.empty()) {
            WriterHistoryRemoteReader *rr =
                WriterHistoryRemoteReaderManager_findRemoteReader(readers, &rg, 1);
            ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                          subs, nullptr, rr, &vg, nullptr, added, nullptr),
                      1);
            auto s = subModel.find(r.durSub);
            // The reader may name a subscription that is not there now; the library call must
            // still succeed, but the report is lost and is not made up for when the subscription
            // appears later.
            if (s != subModel.end()) {
                for (int64_t x : fresh) {
                    s->second.reports[w][x] += 1;
                }
            }
            durRecompute(&vg);
        }
    }
    // Moves the first unacknowledged number of a reader that has a subscription but does not
    // acknowledge by application.
    void protocolAck() {
        std::vector<uint32_t> ids;
        for (const auto &[id, r] : model) {
            if (!r.appAck && !r.durSub.empty()) {
                ids.push_back(id);
            }
        }
        if (ids.empty()) {
            return;
        }
        const uint32_t id = ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
        ReaderModel &r = model[id];
        // Ranges from one below the current value to four above it, so two draws in six do not
        // advance.
        const int64_t s = r.firstUnacked + pick(6) - 1; // may not advance
        const MIGRtpsGuid rg = guid(id);
        WriterHistoryRemoteReader *rr =
            WriterHistoryRemoteReaderManager_findRemoteReader(readers, &rg, 0);
        int advanced = -1;
        REDASequenceNumberInterval interval{};
        const Sn next = sn(s);
        WriterHistoryRemoteReader_updateProtocolAckState(rr, &advanced, &interval, &next);
        // The interval must start at the old value even when nothing advances.
        if ((advanced == 1) != (s > r.firstUnacked) || v(interval.firstSn) != r.firstUnacked) {
            failure = "protocol acknowledgement";
            return;
        }
        if (!advanced) {
            return;
        }
        auto sm = subModel.find(r.durSub);
        if (sm != subModel.end()) {
            // s itself is still unacknowledged: moving from 1 to 4 reports 1, 2 and 3.
            for (int64_t x = r.firstUnacked; x < s; ++x) {
                sm->second.protocolReports[x] += 1;
            }
        }
        r.firstUnacked = s;
        ASSERT_EQ(WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
                      subs, nullptr, rr, &own, &interval, nullptr, nullptr),
                  1);
        durRecompute(&own);
    }
    // Adds a missing subscription or removes an existing one. Added again, it starts without
    // reports, which empties the intersection until its quorum is reached.
    void toggleSub() {
        const auto &k = kSubs[pick(4)];
        if (subModel.count(k.name) != 0) {
            WriterHistoryDurableSubscriptionManager_removeDurSub(subs, k.name, nullptr);
            subModel.erase(k.name);
        } else {
            ASSERT_NE(WriterHistoryDurableSubscriptionManager_assertDurSub(subs, nullptr, k.name,
                                                                           k.quorum, nullptr),
                      nullptr);
            subModel[k.name] = SubModel{k.quorum, {}, {}};
        }
        durRecompute(nullptr);
    }

    // The mapping of a reader's acknowledgement to the writer numbering:
    // states cache their value and recompute it only after the reader
    // acknowledged more; a reader without a state for an announced virtual
    // writer keeps its value.
    void modelRefresh(uint32_t id, bool call) {
        const MIGRtpsGuid rg = guid(id);
        WriterHistoryRemoteReader *rr =
            WriterHistoryRemoteReaderManager_findRemoteReader(readers, &rg, 1);
        if (call) {
            ASSERT_EQ(
                WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(readers, rr, nullptr), 1);
        }
        ReaderModel &r = model[id];
        int64_t m = INT64_MAX;
        // Walks the library's own list, because its order matters: a missing state ends the
        // refresh, but the writers before it have already updated their cached values.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list->writerInfoEntryList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            const uint32_t w =
                reinterpret_cast<WriterHistoryVirtualWriterInfoEntry *>(n)->virtualGuid.objectId;
            const MIGRtpsGuid vg = guid(w);
            if (WriterHistoryRemoteReader_findVirtualWriter(rr, &vg) == nullptr) {
                return;
            }
            const SnSet &a = r.acked[w];
            // Without number 1 there is no run to map, so the mark stays set and the old value is
            // kept.
            if (r.changed[w] && a.count(1) != 0) {
                const int64_t next = runFromOne(a) + 1;
                // The first sample still held at or after the run's end counts. With {1, 2}
                // acknowledged and virtual number 4 the next one held, as sample 9, the value is
                // 9; with none left it is the next number to be issued.
                auto it = held[w].lower_bound(next);
                r.cached[w] = it != held[w].end() ? it->second : v(nextSn);
                r.changed[w] = false;
            }
            // A writer for which no value was computed yet contributes 0, which makes the test at
            // the end keep the reader's previous value.
            m = std::min(m, r.cached[w]);
        }
        // No virtual writer is announced, so nothing waits for an acknowledgement.
        if (m == INT64_MAX) {
            m = v(nextSn);
        }
        if (m != 0) {
            r.firstNonAppAcked = m;
        }
    }

    void check(int step) {
        // Keeps the mismatch reported by the operation itself, which is closer to the cause than
        // what would follow from it.
        if (!failure.empty()) {
            return;
        }
        std::set<uint32_t> announced, expected;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list->writerInfoEntryList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            announced.insert(
                reinterpret_cast<WriterHistoryVirtualWriterInfoEntry *>(n)->virtualGuid.objectId);
        }
        // A virtual writer is to be announced exactly while it holds samples; an emptied entry in
        // held does not count.
        for (const auto &[w, h] : held) {
            if (!h.empty()) {
                expected.insert(w);
            }
        }
        if (announced != expected) {
            failure = "announced virtual writers";
        }
        for (uint32_t w : kWriters) {
            WriterHistoryVirtualWriter *x = vw(w);
            if (intervalsOf(&x->appAckedIntervals) != toIntervals(lastAppAcked[w])) {
                failure = "appAckedIntervals of " + std::to_string(w);
            } else if (appAckReaders() > 0 && lastAppAcked[w] != appAckIntersection(w)) {
                failure = "stale appAckedIntervals of " + std::to_string(w);
            }
            if (intervalsOf(&x->durAckedIntervals) != toIntervals(lastDurAcked[w])) {
                failure = "durAckedIntervals of " + std::to_string(w);
            } else if (!subModel.empty() && lastDurAcked[w] != durIntersection(w)) {
                failure = "stale durAckedIntervals of " + std::to_string(w);
            }
        }
        if (WriterHistoryVirtualWriter *o = vw(kAcknowledgementModelOwn);
            o != nullptr && v(o->durAckedSn) != lastDurAckedSn) {
            failure = "durAckedSn";
        }
        for (auto &[id, r] : model) {
            if (!r.appAck) {
                continue;
            }
            // The library refreshes first and the model second, on the same announced list, before
            // the two values are compared.
            modelRefresh(id, true);
            const MIGRtpsGuid rg = guid(id);
            WriterHistoryRemoteReader *rr =
                WriterHistoryRemoteReaderManager_findRemoteReader(readers, &rg, 1);
            if (v(rr->firstNonAppAckedSn) != r.firstNonAppAcked) {
                failure = "firstNonAppAckedSn of reader " + std::to_string(id) + ": " +
                          std::to_string(v(rr->firstNonAppAckedSn)) + " for " +
                          std::to_string(r.firstNonAppAcked);
            }
        }
        if (!failure.empty()) {
            failure += " at step " + std::to_string(step);
        }
    }

    // The weights favour application acknowledgements, three in ten, and add samples twice as
    // often as they remove them, so histories grow over a run.
    void step(int i) {
        switch (pick(10)) {
        case 0:
            join();
            break;
        case 1:
            leave();
            break;
        case 2:
        case 3:
        case 4:
            appAck();
            break;
        case 5:
            protocolAck();
            break;
        case 6:
            toggleSub();
            break;
        case 7:
        case 8:
            addSample(kWriters[pick(3)]);
            break;
        default:
            removeSample(kWriters[pick(3)]);
            break;
        }
        check(i);
    }
};

// Text that is not a number, zero and negative values give the fallback, since atoi returns 0 for
// text without leading digits.
int acknowledgementModelEnvOr(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// PAVO_WH_ACK_MODEL_SEEDS and PAVO_WH_ACK_MODEL_STEPS raise the bounds for
// longer local runs (200 and 1000 take about 20 s under the sanitizers).
TEST(AcknowledgementModel, RandomRunsMatchThePlainModel) {
    pavo::test::LogMasks quiet(PAVO_WriterHistory_Log_setBitmaps, 0);
    const uint32_t seeds =
        static_cast<uint32_t>(acknowledgementModelEnvOr("PAVO_WH_ACK_MODEL_SEEDS", 25));
    const int steps = acknowledgementModelEnvOr("PAVO_WH_ACK_MODEL_STEPS", 600);
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        ModelRun run(seed);
        // A failed ASSERT inside a helper returns from that helper only, so the loop has to ask
        // for fatal failures itself.
        for (int i = 0; i < steps && run.failure.empty() && !HasFatalFailure(); ++i) {
            run.step(i);
        }
        ASSERT_TRUE(run.failure.empty()) << "seed " << seed << ": " << run.failure;
        ASSERT_FALSE(HasFatalFailure()) << "seed " << seed;
    }
}

} // namespace
