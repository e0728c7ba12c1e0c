// Sequence-number interval lists against a model of numbers with user data.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "redaTestLog.h"

namespace {

using Sn = REDASequenceNumber;

// The high word is signed and the low word unsigned, so 0x100000002 becomes {1, 2} and 0xFFFFFFFF
// becomes {0, 0xFFFFFFFF}.
Sn snOf(int64_t v) {
    return Sn{(int32_t)(v >> 32), (uint32_t)v};
}
int64_t valueOf(const Sn &s) {
    return REDASequenceNumber_toInt64(&s);
}

// User data: 0 none, else one byte with that value.
struct IntervalList : ::testing::Test {
    // Shared by every list of a test, as are the two pools below, so it has to outlive them all.
    REDASkiplistDescription description{};
    REDAFastBufferPool *intervalPool = nullptr;
    REDAFastBufferPool *userDataPool = nullptr;
    // Lists made by newList(); the fixture owns them and deletes them in TearDown().
    std::vector<REDASequenceNumberIntervalList *> lists;
    // Holds its own index at each position, so that data(2) can point at a byte with value 2.
    char bytes[256];

    void SetUp() override {
        ASSERT_EQ(1, REDASkiplist_newDefaultAllocator(&description, 8, 16));
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        intervalPool = REDAFastBufferPool_newWithParams(REDA_SEQUENCE_NUMBER_INTERVAL_SIZE, 8,
                                                        nullptr, nullptr, nullptr, nullptr, &p,
                                                        "struct REDASequenceNumberInterval", 0);
        // Buffers of four bytes: the one-byte data of the tests fits, while the 64-byte buffer in
        // RangeAssertionKeepsPresentNumbers does not.
        userDataPool = REDAFastBufferPool_newWithParams(4, 8, nullptr, nullptr, nullptr, nullptr,
                                                        &p, "unsigned char", 0);
        ASSERT_NE(nullptr, intervalPool);
        ASSERT_NE(nullptr, userDataPool);
        for (int i = 0; i < 256; ++i)
            bytes[i] = (char)i;
    }
    // The lists go first because they were built on the pools and the skiplist description; those
    // may only be deleted once no list uses them.
    void TearDown() override {
        for (auto *l : lists)
            REDASequenceNumberIntervalList_delete(l);
        REDAFastBufferPool_delete(userDataPool);
        REDAFastBufferPool_delete(intervalPool);
        REDASkiplist_deleteDefaultAllocator(&description);
    }
    // The returned pointer stays valid until TearDown(), so a test must not delete it. Without
    // user data the list gets a null pool, and asserting a number with data then fails.
    REDASequenceNumberIntervalList *newList(int ordered = 0, bool withUserData = true) {
        auto *l = REDASequenceNumberIntervalList_new(
            &description, intervalPool, withUserData ? userDataPool : nullptr, ordered);
        lists.push_back(l);
        return l;
    }
    // "None" is told by the length of zero, since the pointer is non-null even for 0. The buffer
    // borrows the fixture's bytes and owns nothing.
    REDABuffer data(int ud) { return REDABuffer{ud == 0 ? 0 : 1, bytes + ud}; }

    // One interval as the tests compare it: both ends inclusive, with the user data reduced to a
    // single int. Times are left out and have to be checked separately.
    struct Run {
        int64_t first, last;
        int ud; // -1: invalidated
        bool operator==(const Run &o) const {
            return first == o.first && last == o.last && ud == o.ud;
        }
    };
    // Follows the lowest-level links of the skiplist directly, so the result shows how the list
    // really splits its intervals and leaves the list's own iteration calls out of it. Validity is
    // looked at before the data, and the byte is read as unsigned so that a large value can't be
    // mistaken for the -1 of an invalidated interval.
    static std::vector<Run> runsOf(const REDASequenceNumberIntervalList *list) {
        std::vector<Run> runs;
        for (const REDASkiplistNode *n = list->skiplist.head->forward[0]; n; n = n->forward[0]) {
            auto *i = (const REDASequenceNumberInterval *)n->userData;
            int ud = !i->userDataValid ? -1 : (i->userData ? (unsigned char)i->userData[0] : 0);
            runs.push_back({valueOf(i->firstSn), valueOf(i->lastSn), ud});
        }
        return runs;
    }
    // For failure messages: [1,7] with data 1 and [8,12] without data give "[1,7]#1[8,12]"; an
    // invalidated interval shows "#-1".
    static std::string text(const std::vector<Run> &runs) {
        std::string s;
        for (const Run &r : runs) {
            s += "[" + std::to_string(r.first) + "," + std::to_string(r.last) + "]";
            if (r.ud != 0)
                s += "#" + std::to_string(r.ud);
        }
        return s;
    }
    // Asserts without an expiration time. A ud of 0 passes an empty buffer, not a null one; tests
    // that need a time or a null buffer call the library themselves.
    bool assertRange(REDASequenceNumberIntervalList *l, int64_t a, int64_t b, int ud = 0,
                     int *changed = nullptr) {
        Sn s = snOf(a), e = snOf(b);
        REDABuffer d = data(ud);
        return REDASequenceNumberIntervalList_assertInterval(l, changed, &s, &e, &d, nullptr) == 1;
    }
    // Returns the interval that holds the number afterwards, which may span more than that number,
    // or null on failure.
    REDASequenceNumberInterval *assertOne(REDASequenceNumberIntervalList *l, int64_t n, int ud,
                                          int *present = nullptr,
                                          const MOXNtpTime *time = nullptr) {
        Sn s = snOf(n);
        REDABuffer d = data(ud);
        return REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
            l, present, &s, &d, time);
    }
};

// Numbers to user data; checked against the list after every operation.
using Model = std::map<int64_t, int>;

// Expands the runs back into single numbers and compares them with the model. The map alone can't
// tell [1,4] from [1,2][3,4], nor notice an overlap, so order and fusion are checked on the runs
// themselves. A failed ASSERT leaves only this function; the caller has to look for the failure
// and stop by itself.
void expectMatchesModel(const std::vector<IntervalList::Run> &runs, const Model &model,
                        const std::string &context) {
    Model seen;
    for (size_t k = 0; k < runs.size(); ++k) {
        ASSERT_LE(runs[k].first, runs[k].last) << context;
        if (k > 0) {
            // Strictly ascending and disjoint. Without this, two overlapping runs with equal data
            // would expand to the same map as one correct run.
            ASSERT_LT(runs[k - 1].last, runs[k].first) << context;
            // Touching intervals never carry the same user data.
            if (runs[k - 1].last + 1 == runs[k].first) {
                // [1,3]#1[4,6]#2 is allowed, while [1,3]#1[4,6]#1 should have been stored as
                // [1,6]#1.
                ASSERT_NE(runs[k - 1].ud, runs[k].ud) << context << " " << IntervalList::text(runs);
            }
        }
        for (int64_t v = runs[k].first; v <= runs[k].last; ++v)
            seen[v] = runs[k].ud;
    }
    ASSERT_EQ(model, seen) << context << " " << IntervalList::text(runs);
}

TEST_F(IntervalList, ExplicitAssertionFusesMatchingNeighbours) {
    auto *l = newList();
    assertOne(l, 5, 0);
    assertOne(l, 7, 0);
    // 6 closes the gap between two single-number intervals with equal data, so it has to fuse on
    // both sides at once.
    assertOne(l, 6, 0);
    EXPECT_EQ((std::vector<Run>{{5, 7, 0}}), runsOf(l));

    auto *m = newList();
    assertOne(m, 5, 1);
    assertOne(m, 7, 1);
    // The same gap, but the data differs from both neighbours, so three intervals remain although
    // their numbers touch.
    assertOne(m, 6, 2);
    EXPECT_EQ((std::vector<Run>{{5, 5, 1}, {6, 6, 2}, {7, 7, 1}}), runsOf(m));

    // A number already present keeps its user data and time.
    int present = -1;
    MOXNtpTime later = {100, 0};
    REDASequenceNumberInterval *i = assertOne(m, 6, 1, &present, &later);
    EXPECT_EQ(1, present);
    EXPECT_EQ(2, (unsigned char)i->userData[0]);
    // 6 was first asserted without a time, which reads as 0xFFFFFFFF seconds. A value of 100 here
    // would mean that the second assertion had replaced the time.
    EXPECT_EQ(0xFFFFFFFFll, i->expirationTime.sec);
}

TEST_F(IntervalList, OrderedAssertion) {
    auto *empty = newList(1);
    // An ordered list refuses number 0 and stays empty.
    Sn zero = snOf(0);
    EXPECT_EQ(nullptr, REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                           empty, nullptr, &zero, nullptr, nullptr));
    EXPECT_EQ(0, REDASequenceNumberIntervalList_getIntervalCount(empty));
    auto *l = newList(1);
    Sn ten = snOf(10), fifteen = snOf(15), twenty = snOf(20), three = snOf(3);
    REDABuffer none = data(0), x = data(1);
    int present = -1;
    ASSERT_NE(nullptr, REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                           l, &present, &ten, &none, nullptr));
    // In an ordered list a number stands for everything up to it: 10 in an empty list fills 1 to
    // 10, and 15 with equal data extends that run to 15.
    EXPECT_EQ((std::vector<Run>{{1, 10, 0}}), runsOf(l));
    REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(l, &present, &fifteen,
                                                                           &none, nullptr);
    EXPECT_EQ((std::vector<Run>{{1, 15, 0}}), runsOf(l));
    REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(l, &present, &twenty, &x,
                                                                           nullptr);
    // 20 brings other data, so the numbers not yet covered, 16 to 20, form an interval of their
    // own and 1 to 15 keep theirs.
    EXPECT_EQ((std::vector<Run>{{1, 15, 0}, {16, 20, 1}}), runsOf(l));
    EXPECT_EQ(0, present);
    // 3 lies inside [1,15], so it is reported as present, and the data passed with it has no
    // effect on the stored interval.
    REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(l, &present, &three, &x,
                                                                           nullptr);
    EXPECT_EQ(1, present);
    // A range in an ordered list asserts its end.
    int changed = -1;
    EXPECT_TRUE(assertRange(l, 21, 30, 1, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<Run>{{1, 15, 0}, {16, 30, 1}}), runsOf(l));
}

TEST_F(IntervalList, RangeAssertionKeepsPresentNumbers) {
    auto *l = newList();
    assertRange(l, 1, 4, 1);
    assertRange(l, 8, 12, 2);
    int changed = -1;
    // Of 3 to 9 only 5, 6 and 7 are missing. They take data 1 and fuse with [1,4]; 8 and 9 keep
    // data 2, so the run ends at 7.
    ASSERT_TRUE(assertRange(l, 3, 9, 1, &changed));
    EXPECT_EQ((std::vector<Run>{{1, 7, 1}, {8, 12, 2}}), runsOf(l));
    // The flag speaks of the two ends only: 5 to 7 were added, yet it is 0 because 3 and 9 were
    // there before.
    EXPECT_EQ(0, changed); // both ends were present
    // Here 12 is present but 14 is new, and one new end is enough to set the flag.
    ASSERT_TRUE(assertRange(l, 12, 14, 2, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ((std::vector<Run>{{1, 7, 1}, {8, 14, 2}}), runsOf(l));

    redatest::LogCapture log;
    Sn a = snOf(5), b = snOf(4);
    EXPECT_EQ(0,
              REDASequenceNumberIntervalList_assertInterval(l, nullptr, &a, &b, nullptr, nullptr));
    EXPECT_TRUE(log.contains("startSn > endSn"));
    auto *plain = newList(0, false);
    REDABuffer x = data(1);
    // Cleared before each refused call, so that a message from an earlier one can't satisfy the
    // check.
    log.clear();
    EXPECT_EQ(nullptr, REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                           plain, nullptr, &a, &x, nullptr));
    EXPECT_TRUE(log.contains("user data not enabled"));
    // User data larger than the pool's buffers.
    REDABuffer big = {64, bytes};
    log.clear();
    // 100 lies outside both runs, so the call would have to store the oversized data for a new
    // interval.
    Sn hundred = snOf(100);
    EXPECT_EQ(nullptr, REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                           l, nullptr, &hundred, &big, nullptr));
    EXPECT_TRUE(log.contains("user data is too big"));
}

TEST_F(IntervalList, DeleteAndInvalidate) {
    auto *l = newList();
    MOXNtpTime t = {5, 0};
    Sn five = snOf(5), seven = snOf(7), six = snOf(6), nine = snOf(9);
    REDABuffer x = data(1);
    ASSERT_EQ(1, REDASequenceNumberIntervalList_assertInterval(l, nullptr, &five, &seven, &x, &t));
    // Taking 6 out of [5,7] leaves 5 and 7 as two intervals. Both lose the user data, but the time
    // of 5 seconds is kept, as the first of them shows.
    ASSERT_EQ(1, REDASequenceNumberIntervalList_deleteSequenceNumber(l, &six));
    EXPECT_EQ((std::vector<Run>{{5, 5, 0}, {7, 7, 0}}), runsOf(l));
    EXPECT_EQ(5, REDASequenceNumberIntervalList_getFirstInterval(l)->expirationTime.sec);
    // Deleting a number that isn't in the list succeeds and changes nothing.
    EXPECT_EQ(1, REDASequenceNumberIntervalList_deleteSequenceNumber(l, &nine));
    EXPECT_EQ(2, REDASequenceNumberIntervalList_getIntervalCount(l));

    // Touching intervals invalidated one after the other become one.
    auto *m = newList();
    MOXNtpTime t1 = {1, 0}, t2 = {2, 0}, t3 = {3, 0};
    Sn one = snOf(1), three = snOf(3), four = snOf(4), eight = snOf(8);
    REDABuffer y = data(2);
    // The data alternates 1, 2, 1 so that the touching intervals stay apart, each with its own
    // time: [1,3] at 1, [4,6] at 2 and [7,8] at 3.
    REDASequenceNumberIntervalList_assertInterval(m, nullptr, &one, &three, &x, &t1);
    REDASequenceNumberIntervalList_assertInterval(m, nullptr, &four, &six, &y, &t2);
    REDASequenceNumberIntervalList_assertInterval(m, nullptr, &seven, &eight, &x, &t3);
    // Equal to the time of [4,6], which therefore counts as expired: the comparison includes now
    // itself.
    MOXNtpTime now = {2, 0};
    EXPECT_EQ(1,
              REDASequenceNumberIntervalList_getFirstExpiredInterval(m, &now)->expirationTime.sec);
    REDASequenceNumberIntervalList_invalidateExpiredUserData(m, &now);
    // Once invalidated, [1,3] and [4,6] no longer differ in data and fuse into [1,6]; [7,8]
    // expires at 3 and is untouched.
    EXPECT_EQ((std::vector<Run>{{1, 6, -1}, {7, 8, 1}}), runsOf(m));
    // An invalidated interval leaves the expiration list, so only [7,8] is still on it.
    EXPECT_EQ(1, REDAInlineList_getSize(&m->expirationList));
    EXPECT_EQ(nullptr, REDASequenceNumberIntervalList_getFirstExpiredInterval(m, &now));

    // Replacing user data fuses with matching neighbours.
    REDASequenceNumberInterval *last = REDASequenceNumberIntervalList_getLastInterval(m);
    REDABuffer none = data(0);
    REDASequenceNumberInterval *updated =
        REDASequenceNumberIntervalList_updateIntervalUserData(m, last, &none, nullptr);
    ASSERT_NE(nullptr, updated);
    // Having no data isn't the same as having invalidated data, so [7,8] stays separate from [1,6]
    // although they touch.
    EXPECT_EQ((std::vector<Run>{{1, 6, -1}, {7, 8, 0}}), runsOf(m));
}

// Runs the same random operations on a list and on a plain map, then compares them after every
// step. The fixed seed makes a failure repeatable by its step number; adding, dropping or
// reordering rng() calls changes the whole sequence after that point.
TEST_F(IntervalList, RandomOperationsAgainstAModel) {
    std::mt19937 rng(2024);
    // Around the carry from the low word into the high word.
    for (int64_t base : {int64_t(0), int64_t(0xFFFFFFE0)}) {
        auto *l = newList();
        Model model;
        for (int step = 0; step < 4000; ++step) {
            // Out of ten: 0 to 3 assert one number, 4 to 6 assert a range, 7 and 8 delete, and 9
            // looks a number up.
            const int op = (int)(rng() % 10);
            const int ud = (int)(rng() % 3);
            const int64_t a = base + (int64_t)(rng() % 64);
            std::string context = "step " + std::to_string(step);
            if (op < 4) {
                int present = -1;
                ASSERT_NE(nullptr, assertOne(l, a, ud, &present));
                // Compared before the model is updated, as it must still show whether the number
                // was there before the call.
                EXPECT_EQ(model.count(a) ? 1 : 0, present) << context;
                // emplace() leaves an existing entry alone, which is the list's own rule that a
                // present number keeps its data. Writing model[a] = ud would break the comparison.
                model.emplace(a, ud);
            } else if (op < 7) {
                // Adds 0 to 11, so a range can consist of a single number.
                const int64_t b = a + (int64_t)(rng() % 12);
                int changed = -1;
                // Read before the model takes the new numbers. Only the ends matter: a range that
                // merely fills a hole between two present ends reports no change.
                const bool startNew = model.count(a) == 0, endNew = model.count(b) == 0;
                ASSERT_TRUE(assertRange(l, a, b, ud, &changed)) << context;
                EXPECT_EQ(startNew || endNew ? 1 : 0, changed) << context;
                for (int64_t v = a; v <= b; ++v)
                    model.emplace(v, ud);
            } else if (op < 9) {
                // The rest of the interval that held the number loses its
                // user data.
                for (const Run &r : runsOf(l)) {
                    // Has to look at the runs before the deletion, because the model doesn't know
                    // where intervals begin and end. With [1,2] without data and [3,5]#1, deleting
                    // 4 clears 3 and 5; 3 then matches its neighbour, and the list has to show
                    // [1,3][5,5].
                    if (r.first <= a && a <= r.last) {
                        for (int64_t v = r.first; v <= r.last; ++v)
                            model[v] = 0;
                    }
                }
                // If the number is absent, no run matched above and this does nothing, while the
                // list call must still return 1.
                model.erase(a);
                Sn s = snOf(a);
                ASSERT_EQ(1, REDASequenceNumberIntervalList_deleteSequenceNumber(l, &s));
            } else {
                Sn s = snOf(a);
                EXPECT_EQ(model.count(a) ? 1 : 0,
                          REDASequenceNumberIntervalList_containsSequenceNumber(l, &s));
            }
            expectMatchesModel(runsOf(l), model, context);
            // An ASSERT that fails inside expectMatchesModel() only returns from that helper;
            // without this check the loop would go on with a list already known to differ.
            if (::testing::Test::HasFatalFailure())
                return;
        }
        uint64_t count = REDASequenceNumberIntervalList_getSampleCount(l);
        EXPECT_EQ(model.size(), count);
        // Every interval is on the expiration list, with or without a time, as long as none has
        // been invalidated, and no operation here does that.
        EXPECT_EQ(REDASequenceNumberIntervalList_getIntervalCount(l),
                  REDAInlineList_getSize(&l->expirationList));
    }
}

// The smallest case of the rule that the random test models: both remaining parts lose their data,
// not just one of them.
TEST_F(IntervalList, DeletionClearsUserDataOfTheRest) {
    auto *l = newList();
    assertRange(l, 1, 5, 1);
    Sn three = snOf(3);
    REDASequenceNumberIntervalList_deleteSequenceNumber(l, &three);
    EXPECT_EQ((std::vector<Run>{{1, 2, 0}, {4, 5, 0}}), runsOf(l));
}

// Drops the user data and the borders between intervals, so comparisons made with it prove which
// numbers are present but not how they are split.
std::set<int64_t> setOf(const REDASequenceNumberIntervalList *l) {
    std::set<int64_t> s;
    for (const auto &r : IntervalList::runsOf(l))
        for (int64_t v = r.first; v <= r.last; ++v)
            s.insert(v);
    return s;
}

// Checks intersection, difference and merge against std::set. The result list is reused on purpose
// within a round, and a is changed last because merge works in place.
TEST_F(IntervalList, SetOperationsAgainstAModel) {
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        auto *a = newList();
        auto *b = newList();
        auto *result = newList();
        std::set<int64_t> sa, sb;
        for (int k = 0; k < (int)(rng() % 8); ++k) {
            // Ranges start at 0 to 49 and are up to six numbers long, so they often overlap or
            // touch; the sets absorb the repeats.
            int64_t x = rng() % 50, y = x + rng() % 6;
            // Only a gets user data, as the merge check below needs numbers whose data could be
            // overwritten by b.
            assertRange(a, x, y, (int)(rng() % 2));
            for (int64_t v = x; v <= y; ++v)
                sa.insert(v);
        }
        for (int k = 0; k < (int)(rng() % 8); ++k) {
            int64_t x = rng() % 50, y = x + rng() % 6;
            assertRange(b, x, y);
            for (int64_t v = x; v <= y; ++v)
                sb.insert(v);
        }
        std::set<int64_t> expected;
        ASSERT_EQ(1, REDASequenceNumberIntervalList_intersect(result, a, b));
        for (int64_t v : sa)
            if (sb.count(v))
                expected.insert(v);
        ASSERT_EQ(expected, setOf(result)) << "intersect round " << round;
        // result still holds the intersection here, so the call has to replace the old content
        // rather than add to it.
        ASSERT_EQ(1, REDASequenceNumberIntervalList_substract(result, a, b));
        expected.clear();
        for (int64_t v : sa)
            if (!sb.count(v))
                expected.insert(v);
        ASSERT_EQ(expected, setOf(result)) << "substract round " << round;
        // Merge keeps a's user data where a has the number.
        std::map<int64_t, int> before;
        // Taken before the merge, which overwrites a.
        for (const auto &r : runsOf(a))
            for (int64_t v = r.first; v <= r.last; ++v)
                before[v] = r.ud;
        int changed = -1;
        ASSERT_EQ(1, REDASequenceNumberIntervalList_merge(a, &changed, b));
        expected = sa;
        expected.insert(sb.begin(), sb.end());
        ASSERT_EQ(expected, setOf(a));
        // Numbers that came from b alone have no entry in before and are passed over here; their
        // presence was checked with the set above.
        for (const auto &r : runsOf(a))
            for (int64_t v = r.first; v <= r.last; ++v)
                if (before.count(v)) {
                    ASSERT_EQ(before[v], r.ud);
                }
    }
}

TEST_F(IntervalList, SetOperationCases) {
    auto *a = newList();
    auto *b = newList();
    auto *r = newList();
    assertRange(a, 1, 10);
    assertRange(a, 20, 30);
    assertRange(b, 5, 25);
    // One interval of b spans the gap in a, so it has to be used for two intervals of the result.
    REDASequenceNumberIntervalList_intersect(r, a, b);
    EXPECT_EQ((std::vector<Run>{{5, 10, 0}, {20, 25, 0}}), runsOf(r));
    auto *c = newList();
    auto *d = newList();
    assertRange(c, 1, 10);
    assertRange(d, 3, 4);
    assertRange(d, 8, 8);
    // The reverse: two intervals of d cut the single interval of c, leaving three pieces.
    REDASequenceNumberIntervalList_substract(r, c, d);
    EXPECT_EQ((std::vector<Run>{{1, 2, 0}, {5, 7, 0}, {9, 10, 0}}), runsOf(r));
    auto *empty = newList();
    // With nothing to take away, r becomes a copy of c; it then holds [1,10], so the next call
    // shows that an empty result clears it.
    REDASequenceNumberIntervalList_substract(r, c, empty);
    EXPECT_EQ((std::vector<Run>{{1, 10, 0}}), runsOf(r));
    REDASequenceNumberIntervalList_substract(r, empty, c);
    EXPECT_TRUE(runsOf(r).empty());

    Sn highest;
    auto *h = newList();
    assertRange(h, 1, 5);
    assertRange(h, 7, 9);
    // Counting starts at 1 and stops before the first gap: 6 is missing, so the answer is 5 and
    // [7,9] plays no part.
    REDASequenceNumberIntervalList_findHighestContiguousNumber(h, &highest);
    EXPECT_EQ(5, valueOf(highest));
    auto *g = newList();
    assertRange(g, 2, 5);
    // With 1 itself missing the answer is 0, whatever follows.
    REDASequenceNumberIntervalList_findHighestContiguousNumber(g, &highest);
    EXPECT_EQ(0, valueOf(highest));

    auto *s = newList();
    // From 0xFFFFFFFF to 0x100000001, which is three numbers across the carry into the high word.
    Sn from = {0, 0xFFFFFFFFu}, to = {1, 1};
    REDASequenceNumberIntervalList_assertInterval(s, nullptr, &from, &to, nullptr, nullptr);
    EXPECT_EQ(3u, REDASequenceNumberIntervalList_getSampleCount(s));

    auto *p = newList();
    assertRange(p, 1, 3);
    assertRange(p, 5, 5);
    testing::internal::CaptureStdout();
    REDASequenceNumberIntervalList_print(p);
    // Text may still wait in stdout's buffer, so it is pushed out before the capture is read.
    fflush(stdout);
    EXPECT_EQ("{[1,3][5,5]}", testing::internal::GetCapturedStdout());
}

// One conversion to the stored form: the intervals to assert, the arguments for the call, and what
// it should return and write.
struct StoredCase {
    std::vector<std::pair<std::pair<int64_t, int64_t>, int>> intervals; // range, user data
    // In bytes. A record takes 16, so 40 has room for two and a third would need 48.
    int maximum;
    // When set, touching intervals are written as one record even if their data differs; the data
    // itself isn't part of the stored form.
    int coalesce;
    // Decides what a full buffer means: success with the records that fit when set, failure when
    // not. The records that fit are written either way.
    int truncation;
    int result;
    // Each record is the first number's high and low word, then the last number's high and low
    // word.
    std::vector<uint32_t> words; // expected, four per record
};

TEST_F(IntervalList, StoredForm) {
    // Cases two and three differ only in coalescing: [1,3]#1[4,6]#2 becomes one record 1 to 6 or
    // two. The next two overflow 40 bytes with and without truncation allowed. The last fills its
    // 16 bytes exactly and crosses the carry.
    const StoredCase cases[] = {
        {{}, 64, 0, 0, 1, {}},
        {{{{1, 3}, 1}, {{4, 6}, 2}}, 64, 1, 0, 1, {0, 1, 0, 6}},
        {{{{1, 3}, 1}, {{4, 6}, 2}}, 64, 0, 0, 1, {0, 1, 0, 3, 0, 4, 0, 6}},
        {{{{1, 1}, 0}, {{3, 3}, 0}, {{5, 5}, 0}}, 40, 0, 1, 1, {0, 1, 0, 1, 0, 3, 0, 3}},
        {{{{1, 1}, 0}, {{3, 3}, 0}, {{5, 5}, 0}}, 40, 0, 0, 0, {0, 1, 0, 1, 0, 3, 0, 3}},
        {{{{0xFFFFFFFF, 0x100000002}, 0}}, 16, 0, 0, 1, {0, 0xFFFFFFFF, 1, 2}},
    };
    for (const StoredCase &c : cases) {
        auto *l = newList();
        for (const auto &[range, ud] : c.intervals)
            assertRange(l, range.first, range.second, ud);
        alignas(8) char storage[64];
        // The length starts at 0 and is set by the call, also when it fails.
        REDABuffer buffer = {0, storage};
        redatest::LogCapture log;
        EXPECT_EQ(c.result, REDASequenceNumberIntervalList_toBuffer(l, &buffer, c.maximum,
                                                                    c.coalesce, c.truncation));
        ASSERT_EQ((int)c.words.size() * 4, buffer.length);
        if (c.result == 0) {
            EXPECT_TRUE(log.contains("reached maximum buffer length"));
        }
        // The copy is skipped for the empty case, where data() may be null, and memcpy must not be
        // given a null pointer.
        std::vector<uint32_t> words(c.words.size());
        if (!words.empty())
            memcpy(words.data(), storage, words.size() * 4);
        EXPECT_EQ(c.words, words);
        // Reading the stored form back gives the same numbers.
        if (c.result == 1) {
            auto *back = newList();
            ASSERT_EQ(1, REDASequenceNumberIntervalList_fromBuffer(back, &buffer));
            // Built from the expected words, not from the intervals: in the truncated case [5,5]
            // was never written and must not come back.
            std::set<int64_t> stored;
            for (size_t k = 0; k < c.words.size(); k += 4) {
                // The high word goes through int32_t to keep its sign when widened; the low word
                // stays unsigned so that 0xFFFFFFFF doesn't spill into the upper half.
                int64_t first = ((int64_t)(int32_t)c.words[k] << 32) | c.words[k + 1];
                int64_t last = ((int64_t)(int32_t)c.words[k + 2] << 32) | c.words[k + 3];
                for (int64_t v = first; v <= last; ++v)
                    stored.insert(v);
            }
            EXPECT_EQ(stored, setOf(back));
        }
    }
    redatest::LogCapture log;
    auto *l = newList();
    alignas(8) char storage[32] = {};
    // 24 bytes are one and a half records; the length must be a multiple of 16.
    REDABuffer wrong = {24, storage};
    EXPECT_EQ(0, REDASequenceNumberIntervalList_fromBuffer(l, &wrong));
    EXPECT_TRUE(log.contains("incorrect buffer length"));
    // Zero is a valid length and gives an empty list.
    REDABuffer none = {0, storage};
    EXPECT_EQ(1, REDASequenceNumberIntervalList_fromBuffer(l, &none));
    EXPECT_EQ(0, REDASequenceNumberIntervalList_getIntervalCount(l));
    // A record with its ends reversed is refused.
    uint32_t reversed[4] = {0, 9, 0, 2};
    memcpy(storage, reversed, 16);
    REDABuffer bad = {16, storage};
    EXPECT_EQ(0, REDASequenceNumberIntervalList_fromBuffer(l, &bad));
}

// Uses lists on the stack, which the fixture doesn't know. They have to be finalized here, before
// TearDown() deletes the pools.
TEST_F(IntervalList, FinalizeTwiceAndZeroedList) {
    REDASequenceNumberIntervalList zeroed;
    memset(&zeroed, 0, sizeof(zeroed));
    // A list that was only zeroed and never initialized can be finalized.
    REDASequenceNumberIntervalList_finalize(&zeroed);
    REDASequenceNumberIntervalList list;
    ASSERT_EQ(1, REDASequenceNumberIntervalList_initialize(&list, &description, intervalPool,
                                                           userDataPool, 0));
    assertRange(&list, 1, 3, 1);
    EXPECT_EQ(0, REDASequenceNumberIntervalList_getFirstInterval(&list)->firstSn.high);
    // The call takes nothing but the list, so the position is kept in the list itself. Past the
    // single interval it returns null, and it keeps doing so when asked again.
    EXPECT_EQ(nullptr, REDASequenceNumberIntervalList_getNextInterval(&list));
    EXPECT_EQ(nullptr, REDASequenceNumberIntervalList_getNextInterval(&list));
    REDASequenceNumberIntervalList_finalize(&list);
    REDASequenceNumberIntervalList_finalize(&list);
}

} // namespace
