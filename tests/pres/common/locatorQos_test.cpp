// Locator lists, loss probabilities, default encapsulations, locator filters
// and their policy, transport-encapsulation tables and flow controllers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pres/pres_locatorQos.h"
#include "pres/pres_qos.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Checks how locator lists, and the filter, policy and encapsulation tables beside them, are
// copied, compared and filled in. Small helpers build the inputs by value, with addresses that
// differ only in their last octet, so that a test can name a locator by one digit and a port. The
// copy functions for filters write into storage the destination already has, so the tests lend
// each destination arrays of a chosen size and then look at lengths, pointers and contents. Output
// flags are primed with -1 before a call, which shows that the call wrote them. Refused copies are
// checked both by the result and by what is left in the destination.
MOXNetioLocator locatorQosUdp(uint8_t last, uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    l.address.network_ordered_value[12] = 10;
    l.address.network_ordered_value[15] = last;
    l.port = port;
    return l;
}

// Appends in list order and counts as it goes. Nothing here checks the bound, so a list must fit
// the policy's 16 locators.
PRESLocatorQosPolicy locators(std::initializer_list<MOXNetioLocator> list) {
    PRESLocatorQosPolicy p{};
    for (const MOXNetioLocator &l : list) {
        p.locators[p.count++] = l;
    }
    return p;
}

// The ids keep their order, which matters because the encapsulations derived from them are
// expected in the same order. The maximum is 4 whatever the length, so a list may hold at most
// four ids.
PRESDataRepresentationQosPolicy locatorQosRepresentation(std::initializer_list<int16_t> ids) {
    PRESDataRepresentationQosPolicy p{};
    p.maximum = 4;
    for (int16_t id : ids) {
        p.ids[p.length++] = id;
    }
    return p;
}

// Takes just the first encapsulationCount values, so a comparison with an expected vector checks
// the count and the contents at once and ignores what lies behind them.
std::vector<uint16_t> encapsulations(const MOXNetioLocator &l) {
    return std::vector<uint16_t>(l.encapsulations, l.encapsulations + l.encapsulationCount);
}

TEST(LocatorQosPolicy, CopyAndCompare) {
    const PRESLocatorQosPolicy two = locators({locatorQosUdp(1, 7400), locatorQosUdp(2, 7400)});
    PRESLocatorQosPolicy copy{};
    EXPECT_EQ(PRESLocatorQosPolicy_copy(&copy, &two), 1);
    EXPECT_EQ(copy.count, 2);
    EXPECT_EQ(PRESLocatorQosPolicy_compare(&copy, &two), 0);
    const PRESLocatorQosPolicy one = locators({locatorQosUdp(1, 7400)});
    // A list that is the start of a longer one sorts before it. Here the counts 2 and 1 decide,
    // and swapping the arguments swaps the sign.
    EXPECT_EQ(PRESLocatorQosPolicy_compare(&two, &one), 1);
    EXPECT_EQ(PRESLocatorQosPolicy_compare(&one, &two), -1);
    // Both lists hold two locators and the first ones match, so the result rests on port 7400
    // against 7401 in the second. Only the sign is checked.
    const PRESLocatorQosPolicy otherPort =
        locators({locatorQosUdp(1, 7400), locatorQosUdp(2, 7401)});
    EXPECT_LT(PRESLocatorQosPolicy_compare(&two, &otherPort), 0);
    const PRESLocatorQosPolicy none{}, none2{};
    EXPECT_EQ(PRESLocatorQosPolicy_compare(&none, &none2), 0);

    // A count beyond the array is read as 16: nothing past it is touched.
    PRESLocatorQosPolicy lying = two;
    lying.count = 1000;
    EXPECT_EQ(PRESLocatorQosPolicy_copy(&copy, &lying), 1);
    EXPECT_EQ(copy.count, 16);
}

// Gives each test a list with a single reachable locator, last octet 1 on port 7400. A locator
// found in the list should get loss probability 0, and one that is missing should get 1.
class LossProbability : public ::testing::Test {
  protected:
    void SetUp() override {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool_ = REDAFastBufferPool_newWithParams(sizeof(MOXNetioLocatorInlineNode), 8, nullptr,
                                                 nullptr, nullptr, nullptr, &property,
                                                 "MOXNetioLocatorInlineNode", 0);
        ASSERT_NE(pool_, nullptr);
        const MOXNetioLocator reachable = locatorQosUdp(1, 7400);
        ASSERT_NE(MOXNetioLocatorInlineList_addNodeToBackEA(&list_, pool_, &reachable), nullptr);
    }
    void TearDown() override {
        // The list's nodes were taken from the pool, so they have to go back before the pool is
        // deleted.
        MOXNetioLocatorInlineList_finalizeEA(&list_, pool_);
        REDAFastBufferPool_delete(pool_);
    }
    REDAFastBufferPool *pool_ = nullptr;
    MOXNetioLocatorInlineList list_{};
};

TEST_F(LossProbability, ChangedOnlyWhenAValueMoves) {
    // Each row gives the value before the call, the value expected after it and the expected flag.
    // The flag follows the size of the step: 0.5 to 0 counts as a change, while 1e-8 to 0 is below
    // FLT_EPSILON (about 1.2e-7) and does not, although the stored value still becomes exactly 0.
    const struct {
        uint8_t last;
        float before;
        float after;
        int changed;
    } cases[] = {
        {1, 1.0f, 0.0f, 1},  // found again after being lost
        {1, 0.0f, 0.0f, 0},  // already reachable
        {1, 0.5f, 0.0f, 1},  // a value set elsewhere
        {1, 1e-8f, 0.0f, 0}, // within FLT_EPSILON
        {2, 0.0f, 1.0f, 1},  // not in the list
        {2, 1.0f, 1.0f, 0},
    };
    for (const auto &c : cases) {
        MOXNetioLocator l = locatorQosUdp(c.last, 7400);
        l.lossProbability = c.before;
        // Neither 0 nor 1, so a call that forgot to write the flag would fail the check below.
        int changed = -1;
        EXPECT_EQ(PRESCommon_updateLossProbability(&l, 1, &changed, &list_), 1);
        EXPECT_EQ(l.lossProbability, c.after);
        EXPECT_EQ(changed, c.changed) << int(c.last) << ' ' << c.before;
    }
    MOXNetioLocator two[2] = {locatorQosUdp(1, 7400), locatorQosUdp(1, 7400)};
    // This one is listed as reachable but marked lost, so it drops from 1 to 0. One element that
    // moves is enough to set the flag for the whole array.
    two[1].lossProbability = 1.0f;
    int changed = -1;
    EXPECT_EQ(PRESCommon_updateLossProbability(two, 2, &changed, &list_), 1);
    EXPECT_EQ(changed, 1);
    // With no locators the flag is still written: it goes from the 1 left by the previous call
    // back to 0. A negative count is treated the same way and is not an error.
    EXPECT_EQ(PRESCommon_updateLossProbability(two, 0, &changed, &list_), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(PRESCommon_updateLossProbability(two, -1, &changed, &list_), 1);
    EXPECT_EQ(changed, 0);
    // The flag is optional, so a caller that does not need it may pass null.
    EXPECT_EQ(PRESCommon_updateLossProbability(two, 2, nullptr, &list_), 1);
}

TEST(DefaultEncapsulations, FromTheDataRepresentation) {
    const auto both = locatorQosRepresentation({0, 2});
    const auto empty = locatorQosRepresentation({});
    const auto other = locatorQosRepresentation({2, 1, 9});
    // The expected lists show the mapping: id 0 becomes 1, id 2 becomes 7, and other ids such as 1
    // and 9 pass through, so {2, 1, 9} gives {7, 1, 9}. An empty or null policy gives the single
    // value 1. A locator that already has encapsulations keeps them, as {6, 7} does even though
    // the policy would give three others.
    const struct {
        const PRESDataRepresentationQosPolicy *policy;
        std::vector<uint16_t> before;
        std::vector<uint16_t> after;
    } cases[] = {
        {&both, {}, {1, 7}}, {&both, {1}, {1}},       {&empty, {}, {1}},
        {nullptr, {}, {1}},  {&other, {}, {7, 1, 9}}, {&other, {6, 7}, {6, 7}},
    };
    for (const auto &c : cases) {
        MOXNetioLocator l = locatorQosUdp(1, 7400);
        l.encapsulationCount = static_cast<uint32_t>(c.before.size());
        std::copy(c.before.begin(), c.before.end(), l.encapsulations);
        EXPECT_EQ(PRESCommon_fillLocatorDefaultEncapsulations(&l, 1, c.policy), 1);
        EXPECT_EQ(encapsulations(l), c.after);
    }
}

// A filter property over test-owned storage.
struct FilterStorage {
    // The property gets raw pointers into this object's own vectors. They stay valid only while
    // the vectors keep their size and the object stays where it is, so tests use it in place and
    // never copy it.
    explicit FilterStorage(uint32_t filters, uint32_t space) : entries(filters), octets(space) {
        property.maximum = filters;
        property.filters = entries.data();
        property.expressionSpaceMaximum = space;
        property.expressionSpace = octets.data();
    }
    // Appends a filter and packs its expression behind the earlier ones in the shared octets.
    // There is no bound check, so the storage must have been made large enough for all that is
    // added.
    void add(const PRESLocatorQosPolicy &locators, const char *expression, int setting) {
        PRESLocatorFilter &f = entries[property.length++];
        f.locators = locators;
        // The terminating zero is part of the stored expression: "x > 1" takes 6 octets and "y"
        // takes 2.
        const uint32_t n = static_cast<uint32_t>(std::strlen(expression)) + 1;
        std::memcpy(octets.data() + property.expressionSpaceLength, expression, n);
        f.expression = PRESSequenceOctet{n, n, octets.data() + property.expressionSpaceLength};
        property.expressionSpaceLength += n;
        f.filterSetting = setting;
    }
    std::vector<PRESLocatorFilter> entries;
    std::vector<unsigned char> octets;
    PRESLocatorFilterQosProperty property{};
};

TEST(LocatorFilter, CompareDecidedByTheFirstDifference) {
    const PRESLocatorQosPolicy l = locators({locatorQosUdp(1, 7400)});
    FilterStorage a(2, 64), b(2, 64);
    a.add(l, "x > 1", 1);
    a.add(l, "y", 0);
    // Same locators and expression as in a, so the setting, 1 against 0, is the first thing that
    // differs.
    b.add(l, "x > 1", 0);
    b.add(l, "y", 0);
    EXPECT_EQ(PRESLocatorFilterQosProperty_compare(&a.property, &b.property), 1);
    EXPECT_EQ(PRESLocatorFilterQosProperty_compare(&b.property, &a.property), -1);
    std::strcpy(a.property.filterName, "other name"); // not compared
    // Removes the one difference that counted. The result must now be 0 although the filter names
    // differ.
    b.entries[0].filterSetting = 1;
    EXPECT_EQ(PRESLocatorFilterQosProperty_compare(&a.property, &b.property), 0);
    // The expression points into b's own octets, so a is not touched. The first filters are equal,
    // and 'y' against 'z' in the second makes a the smaller one.
    b.entries[1].expression.buffer[0] = 'z';
    EXPECT_LT(PRESLocatorFilterQosProperty_compare(&a.property, &b.property), 0);
    // Equal to a in its only filter, so the number of filters decides and the longer property is
    // the greater.
    FilterStorage shorter(2, 64);
    shorter.add(l, "x > 1", 1);
    EXPECT_GT(PRESLocatorFilterQosProperty_compare(&a.property, &shorter.property), 0);
}

TEST(LocatorFilter, CopyIntoTheDestinationsStorage) {
    FilterStorage src(3, 64);
    std::strcpy(src.property.filterName, "STRINGMATCH");
    src.add(locators({locatorQosUdp(1, 7400), locatorQosUdp(2, 7400)}), "A", 4);
    src.add(locators({locatorQosUdp(3, 7400)}), "B,C", -2);
    const auto xcdr2 = locatorQosRepresentation({2});

    // Seven octets are enough for both expressions: "A" needs 2 and "B,C" needs 4, which gives the
    // used length of 6 checked below.
    FilterStorage dst(2, 7);
    ASSERT_EQ(PRESLocatorFilterQosProperty_copy(&dst.property, &src.property, &xcdr2), 1);
    EXPECT_EQ(dst.property.length, 2u);
    EXPECT_STREQ(dst.property.filterName, "STRINGMATCH");
    EXPECT_EQ(dst.property.expressionSpaceLength, 6u);
    // The second expression must start right after the 2 octets of the first, in the destination's
    // own buffer. A pointer into the source's octets would dangle once the source is gone.
    EXPECT_EQ(dst.entries[1].expression.buffer, dst.octets.data() + 2);
    // The maximum is the size of this expression, 4 octets, and not the space left in the shared
    // buffer.
    EXPECT_EQ(dst.entries[1].expression.maximum, 4u);
    EXPECT_EQ(dst.entries[1].filterSetting, -2);
    // The representation passed to the copy is applied to the copied locators: id 2 gives
    // encapsulation 7.
    EXPECT_EQ(encapsulations(dst.entries[0].locators.locators[1]), std::vector<uint16_t>{7});
    // The source's locators are left alone.
    EXPECT_EQ(src.entries[0].locators.locators[1].encapsulationCount, 0u);
    // Locators compare by class, address and port: encapsulations do not count.
    EXPECT_EQ(PRESLocatorFilterQosProperty_compare(&dst.property, &src.property), 0);
    FilterStorage plain(2, 7);
    ASSERT_EQ(PRESLocatorFilterQosProperty_copy(&plain.property, &src.property, nullptr), 1);
    EXPECT_EQ(PRESLocatorFilterQosProperty_compare(&plain.property, &src.property), 0);

    // An empty source copies nothing, not even the name.
    FilterStorage empty(1, 4);
    // The length drops to 0, but the name from the earlier copy stays. A reader of the result must
    // therefore go by the length and not by the name.
    EXPECT_EQ(PRESLocatorFilterQosProperty_copy(&plain.property, &empty.property, nullptr), 1);
    EXPECT_EQ(plain.property.length, 0u);
    EXPECT_STREQ(plain.property.filterName, "STRINGMATCH");
}

TEST(LocatorFilter, CopyThatDoesNotFitLeavesNoHalfCopiedFilter) {
    FilterStorage src(2, 64);
    src.add(locators({locatorQosUdp(1, 7400)}), "A", 1);
    src.add(locators({locatorQosUdp(2, 7400)}), "B,C", 2);
    LogCapture log(PRESLog_setBitmaps);

    // Room for the first expression and one octet of the second.
    FilterStorage dst(2, 5);
    EXPECT_EQ(PRESLocatorFilterQosProperty_copy(&dst.property, &src.property, nullptr), 0);
    // The filter that fitted stays and is counted. The second is not counted and its locator list
    // is empty, so the destination is still consistent after the failure.
    EXPECT_EQ(dst.property.length, 1u);
    EXPECT_EQ(dst.property.expressionSpaceLength, 2u);
    EXPECT_EQ(dst.entries[1].locators.count, 0);
    EXPECT_TRUE(log.contains("available space 2 < 4")) << log.all();

    FilterStorage oneFilter(1, 64);
    log.clear();
    EXPECT_EQ(PRESLocatorFilterQosProperty_copy(&oneFilter.property, &src.property, nullptr), 0);
    // Too many filters is found before anything is copied, so the length stays 0 here, although
    // the first filter alone would have fitted.
    EXPECT_EQ(oneFilter.property.length, 0u);
    EXPECT_TRUE(log.contains("locator filters exceed maximum count 1")) << log.all();

    FilterStorage noSpace(2, 0);
    EXPECT_EQ(PRESLocatorFilterQosProperty_copy(&noSpace.property, &src.property, nullptr), 0);
    EXPECT_EQ(noSpace.property.length, 0u);
}

TEST(LocatorFilterPolicy, CopyAndCompareInOrder) {
    PRESLocatorFilterPolicyEntry a[2] = {}, b[2] = {};
    // Marks the second entry near its end, so the check on b shows that entries after the first
    // are copied in full.
    a[1].octets[23] = 1;
    PRESSequenceLocatorFilterPolicy src{3, {1, 2, 3, 4, 5}, -4, 6, 2, 2, a};
    PRESSequenceLocatorFilterPolicy dst{};
    // The destination must state its capacity and supply the entries before the copy, which fills
    // that array and keeps the maximum.
    dst.maximum = 2;
    dst.entries = b;
    ASSERT_EQ(PRESSequenceLocatorFilterPolicy_copy(&dst, &src), 1);
    EXPECT_EQ(dst.maximum, 2u);
    EXPECT_EQ(dst.length, 2u);
    EXPECT_EQ(b[1].octets[23], 1);
    EXPECT_EQ(PRESSequenceLocatorFilterPolicy_compare(&dst, &src), 0);

    // Each row changes one field of a copy of src and gives the expected sign. Setting the last of
    // the values to all ones must sort as greater, which holds only if the values are compared as
    // unsigned.
    const struct {
        const char *what;
        void (*change)(PRESSequenceLocatorFilterPolicy &);
        int sign;
    } cases[] = {
        {"kind", [](PRESSequenceLocatorFilterPolicy &p) { p.kind = 2; }, -1},
        {"values", [](PRESSequenceLocatorFilterPolicy &p) { p.values[4] = ~0ull; }, 1},
        {"last value", [](PRESSequenceLocatorFilterPolicy &p) { p.lastValue = 0; }, -1},
        {"length", [](PRESSequenceLocatorFilterPolicy &p) { p.length = 1; }, -1},
        {"setting", [](PRESSequenceLocatorFilterPolicy &p) { p.setting = 10; }, 1},
        {"entries", [](PRESSequenceLocatorFilterPolicy &p) { p.entries[0].octets[0] = 1; }, 1},
    };
    for (const auto &c : cases) {
        // The sequence holds just a pointer to its entries. Without a separate array, the change
        // in the last row would also reach src and the two would compare equal.
        PRESLocatorFilterPolicyEntry copy[2] = {a[0], a[1]};
        PRESSequenceLocatorFilterPolicy changed = src;
        changed.entries = copy;
        c.change(changed);
        const int r = PRESSequenceLocatorFilterPolicy_compare(&changed, &src);
        // Reduces any result to -1, 0 or 1, because only the sign is promised: a result of 7 gives
        // 1 - 0 = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.what;
    }
    LogCapture log(PRESLog_setBitmaps);
    // Two entries no longer fit a stated maximum of 1, so the copy must refuse even though the
    // array behind it is large enough.
    dst.maximum = 1;
    EXPECT_EQ(PRESSequenceLocatorFilterPolicy_copy(&dst, &src), 0);
}

TEST(TransportEncapsulation, EntriesKeepDistinctIdsUpToFour) {
    PRESTransportEncapsulationProperty entries[2];
    // Fills the storage with junk, so the test shows that a new entry is set up in full and does
    // not depend on zeroed memory.
    std::memset(entries, 0x5A, sizeof entries);
    PRESTransportEncapsulationQosPolicy table{2, 0, entries};
    int transport = 0;
    PRESTransportEncapsulationKey key{0, &transport, {1}};
    // The same id twice must be stored once, and dropping a duplicate is not an overflow.
    const uint16_t twice[] = {1, 1};
    int overflow = -1;
    ASSERT_EQ(
        PRESTransportEncapsulationQosPolicy_assert_property(&table, &key, 2, twice, 1, &overflow),
        1);
    EXPECT_EQ(table.length, 1);
    EXPECT_EQ(entries[0].encapsulationCount, 1);
    EXPECT_EQ(overflow, 0);

    // The entry already holds 1. Then 7 is added, 1 is skipped as known, 2 and 3 bring it to four,
    // and 6 finds no room, which sets the overflow flag. The call still succeeds.
    const uint16_t more[] = {7, 1, 2, 3, 6};
    ASSERT_EQ(
        PRESTransportEncapsulationQosPolicy_assert_property(&table, &key, 5, more, 1, &overflow),
        1);
    EXPECT_EQ(table.length, 1);
    EXPECT_EQ(entries[0].encapsulationCount, 4);
    EXPECT_EQ(std::vector<uint16_t>(entries[0].encapsulations, entries[0].encapsulations + 4),
              (std::vector<uint16_t>{1, 7, 2, 3}));
    EXPECT_EQ(overflow, 1);

    // Another key, or no search, makes a new entry.
    PRESTransportEncapsulationKey other = key;
    // One changed octet in the address is enough to make a different key, so the search finds
    // nothing and a second entry is added.
    other.value[15] = 1;
    ASSERT_EQ(
        PRESTransportEncapsulationQosPolicy_assert_property(&table, &other, 1, more, 1, nullptr),
        1);
    EXPECT_EQ(table.length, 2);
    EXPECT_EQ(entries[1].encapsulationCount, 1);
    LogCapture log(PRESLog_setBitmaps);
    // The key is in the table, but the 0 turns the search off. The call then needs a new entry,
    // and the table already holds its maximum of 2, so it fails and leaves the length alone.
    EXPECT_EQ(
        PRESTransportEncapsulationQosPolicy_assert_property(&table, &key, 1, more, 0, nullptr), 0);
    EXPECT_EQ(table.length, 2);
    PRESTransportEncapsulationQosPolicy_reset_property(&entries[1]);
    EXPECT_EQ(entries[1].encapsulationCount, 0);
    EXPECT_EQ(entries[1].transportKey.transport, nullptr);
}

TEST(FlowController, ComparePolicyThenBucket) {
    PRESFlowControllerProperty a{}, b{};
    a.tokenBucket.period = {1, 0};
    b.tokenBucket.period = {1, 0};
    EXPECT_EQ(PRESFlowControllerProperty_compare(&a, &b), 0);
    // Policies are still equal here, so the token bucket has to make the difference.
    b.tokenBucket.maxTokens = 5;
    EXPECT_NE(PRESFlowControllerProperty_compare(&a, &b), 0);
    // The policy is compared before the bucket: a now wins with exactly 1, while the buckets still
    // differ.
    a.schedulingPolicy = 1;
    EXPECT_EQ(PRESFlowControllerProperty_compare(&a, &b), 1);
}

} // namespace
