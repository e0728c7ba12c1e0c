// Content filter and locator filter properties.
#include <gtest/gtest.h>

#include <string>

#include "disc/disc_builtinFilter.h"
#include "discFixture.h"
#include "support/logCapture.h"

using pavo::test::bytesOf;
using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Pool;
using pavo::test::Stream;

namespace {

// A CDR string's bytes in little-endian order, padded to 4.
void appendString(std::vector<unsigned char> &v, const std::string &text) {
    const auto n = static_cast<uint32_t>(text.size() + 1);
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    v.insert(v.end(), text.begin(), text.end());
    v.push_back(0);
    while (v.size() % 4 != 0) {
        v.push_back(0);
    }
}
std::vector<unsigned char> filterValue(const std::vector<std::string> &names,
                                       const std::vector<std::string> &parameters) {
    std::vector<unsigned char> v;
    for (const std::string &n : names) {
        appendString(v, n);
    }
    v.push_back(static_cast<unsigned char>(parameters.size()));
    v.insert(v.end(), 3, 0);
    for (const std::string &p : parameters) {
        appendString(v, p);
    }
    return v;
}

TEST(ContentFilter, RoundTripCopyAndCompare) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    Pool pool(128, 2);
    const std::vector<unsigned char> value =
        filterValue({"cft", "Topic", "SQL", "x > %0 AND y < %1 OR z = %2"}, {"1", "22", "333"});
    Stream s(value, kLittle);
    PRESContentFilterProperty got = {};
    ASSERT_EQ(DISCBuiltin_deserializeContentFilterProperty(pool, &got, s.get()), 1) << log.all();
    EXPECT_STREQ(got.relatedTopicName, "Topic");
    EXPECT_EQ(got.parameterCount, 3);

    const int32_t limit = 256;
    Stream w(256, kLittle);
    ASSERT_EQ(DISCBuiltin_serializeContentFilterProperty(const_cast<int32_t *>(&limit), &got,
                                                         w.get(), 0, 3, 1, nullptr),
              1);
    EXPECT_EQ(w.written(), value);

    char copyBuffer[128];
    PRESContentFilterProperty copy = {};
    copy.maximum = sizeof copyBuffer;
    copy.buffer = copyBuffer;
    ASSERT_EQ(DISCBuiltin_copyContentFilterProperty(&copy, &got), 1);
    EXPECT_EQ(DISCBuiltin_compareContentFilterProperty(&copy, &got), 0);
    EXPECT_EQ(copy.parameterCount, 3);
    PRESContentFilterProperty small = {};
    small.maximum = got.length - 1;
    small.buffer = copyBuffer;
    EXPECT_EQ(DISCBuiltin_copyContentFilterProperty(&small, &got), 0);
    EXPECT_EQ(DISCBuiltin_compareContentFilterProperty(nullptr, &got), -1);

    log.clear();
    DISCBuiltin_printContentFilterProperty(&got, "filter", 0);
    EXPECT_EQ(log.count("parameter"), 3) << log.all();
    EXPECT_EQ(log.count("333"), 1) << log.all();
}

TEST(ContentFilter, ExactFitAndOneByteShort) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    // cft(4) T(2) SQL(4) expression(e+1) p(2): 12 + e + 1 bytes.
    const std::string expression(19, 'e');
    const std::vector<unsigned char> value = filterValue({"cft", "T", "SQL", expression}, {"p"});
    {
        Pool exact(32, 1, 1);
        Stream s(value, kLittle);
        PRESContentFilterProperty got = {};
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(exact, &got, s.get()), 1)
            << log.all();
        EXPECT_EQ(got.length, 32u);
    }
    {
        // The expression needs one byte more than is left.
        Pool shortPool(29, 1, 1);
        Stream s(value, kLittle);
        PRESContentFilterProperty got = {};
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(shortPool, &got, s.get()), 0);
        EXPECT_TRUE(log.inOrder({"\"filter expression\" field. Reached maximum length (29)",
                                 "content filter de-serialization error"}))
            << log.all();
        EXPECT_NE(got.buffer, nullptr) << "the buffer stays with the record";
    }
}

TEST(ContentFilter, EmptyNamesAreRefusedAndTheBufferReturned) {
    Pool pool(128, 1);
    const int32_t limit = 64;
    const PRESContentFilterProperty none = {};
    Stream w(64, kLittle);
    ASSERT_EQ(DISCBuiltin_serializeContentFilterProperty(const_cast<int32_t *>(&limit), &none,
                                                         w.get(), 0, 3, 1, nullptr),
              1);
    EXPECT_EQ(w.used(), 4u * 8u + 5u);
    {
        Pool other(128, 1);
        Stream s(w.written(), kLittle);
        PRESContentFilterProperty got = {};
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(other, &got, s.get()), 0);
    }
    {
        Stream s(filterValue({"cft", "", "SQL", "x"}, {}), kLittle);
        PRESContentFilterProperty got = {};
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(pool, &got, s.get()), 0);
        EXPECT_EQ(got.buffer, nullptr);
        EXPECT_EQ(got.maximum, 0u);
    }
    // Returned: the single buffer is there for the next value.
    Stream s(filterValue({"cft", "T", "SQL", "x"}, {}), kLittle);
    PRESContentFilterProperty got = {};
    EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(pool, &got, s.get()), 1);
    // Hostile parameter counts fail without touching memory past the value.
    for (const uint32_t count : {0x7FFFFFFFu, 0xFFFFFFFFu, 20u}) {
        std::vector<unsigned char> v = filterValue({"cft", "T", "SQL", "x"}, {});
        v[v.size() - 4] = static_cast<unsigned char>(count);
        v[v.size() - 3] = static_cast<unsigned char>(count >> 8);
        v[v.size() - 2] = static_cast<unsigned char>(count >> 16);
        v[v.size() - 1] = static_cast<unsigned char>(count >> 24);
        Pool one(128, 1);
        Stream h(v, kLittle);
        PRESContentFilterProperty refused = {};
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(one, &refused, h.get()), 0) << count;
    }
    // Hostile string fields: a length past the value, a string without its
    // NUL, and the value cut short anywhere before its last NUL.
    const std::vector<unsigned char> good = filterValue({"cft", "T", "SQL", "x > %0"}, {"7"});
    struct Row {
        const char *what;
        size_t at; // offset of the length word changed
        uint32_t length;
    };
    const Row rows[] = {
        {"name past the value", 0, 0x1000},
        {"name length all ones", 0, 0xFFFFFFFFu},
        {"related topic past the value", 8, 200},
        {"name without its NUL", 0, 3}, // "cft" read as three bytes
    };
    for (const Row &row : rows) {
        std::vector<unsigned char> v = good;
        for (int i = 0; i < 4; ++i) {
            v[row.at + i] = static_cast<unsigned char>(row.length >> (8 * i));
        }
        Pool one(128, 1);
        Stream h(v, kLittle);
        PRESContentFilterProperty refused = {};
        pavo::test::LogCapture cut(DISCLog_setBitmaps);
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(one, &refused, h.get()), 0)
            << row.what;
        EXPECT_EQ(cut.count("content filter de-serialization error"), 1) << row.what;
    }
    // The trailing padding after the last parameter is not needed.
    for (size_t n = 0; n < good.size() - 2; ++n) {
        Pool one(128, 1);
        Stream h(std::vector<unsigned char>(good.begin(), good.begin() + n), kLittle);
        PRESContentFilterProperty refused = {};
        EXPECT_EQ(DISCBuiltin_deserializeContentFilterProperty(one, &refused, h.get()), 0) << n;
    }
    // A sent filter longer than its bound fails.
    const std::string longExpression(80, 'x');
    PRESContentFilterProperty big = {};
    big.contentFilterName = const_cast<char *>("cft");
    big.relatedTopicName = const_cast<char *>("T");
    big.filterName = const_cast<char *>("SQL");
    big.filterExpression = const_cast<char *>(longExpression.c_str());
    const int32_t tight = 10;
    Stream t(256, kLittle);
    EXPECT_EQ(DISCBuiltin_serializeContentFilterProperty(const_cast<int32_t *>(&tight), &big,
                                                         t.get(), 0, 3, 1, nullptr),
              0);
    // Without its bound it is refused, not read through a null pointer.
    EXPECT_EQ(DISCBuiltin_serializeContentFilterProperty(nullptr, &big, t.get(), 0, 3, 1, nullptr),
              0);
    EXPECT_EQ(DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(10), 77u);
}

// One filter with the given locator count and expression.
std::vector<unsigned char> locatorFilterValue(uint32_t filters, uint32_t locators,
                                              const std::string &expression) {
    std::vector<unsigned char> v;
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<unsigned char>(filters >> (8 * i)));
    }
    appendString(v, "name");
    for (uint32_t f = 0; f < filters; ++f) {
        for (int i = 0; i < 4; ++i) {
            v.push_back(static_cast<unsigned char>(locators >> (8 * i)));
        }
        for (uint32_t l = 0; l < locators; ++l) {
            const std::vector<unsigned char> locator =
                bytesOf({1,    0,    0, 0, 0, 0, 0,   0,   0, 0,
                         0,    0,    0, 0, 0, 0, 192, 168, 1, static_cast<int>(l),
                         0xE8, 0x1C, 0, 0});
            v.insert(v.end(), locator.begin(), locator.end());
        }
        appendString(v, expression);
    }
    return v;
}

TEST(LocatorFilter, LocatorsTravelAsClassAddressPort) {
    PRESLocatorFilter filter = {};
    filter.locators.count = 1;
    filter.locators.locators[0].kind = 1;
    const unsigned char address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 10};
    std::memcpy(filter.locators.locators[0].address.network_ordered_value, address, 16);
    filter.locators.locators[0].port = 7400;
    char expression[] = "x > 1";
    filter.expression = {6, 6, reinterpret_cast<unsigned char *>(expression)};
    PRESLocatorFilterQosProperty property = {};
    property.maximum = property.length = 1;
    property.filters = &filter;
    std::strcpy(property.filterName, "name");
    Stream s(256, kBig);
    ASSERT_EQ(DISCBuiltin_serializeLocatorFilterQosProperty(nullptr, &property, s.get(), 0, 3, 1,
                                                            nullptr),
              1);
    const std::vector<unsigned char> w = s.written();
    // count, name (12 bytes), locator count, then the 24-byte locator.
    const std::vector<unsigned char> locator(w.begin() + 20, w.begin() + 44);
    EXPECT_EQ(locator, bytesOf({0, 0, 0, 1, 0,   0,   0, 0,  0, 0, 0,    0,
                                0, 0, 0, 0, 192, 168, 1, 10, 0, 0, 0x1C, 0xE8}))
        << "class id, address, port";
    EXPECT_LE(s.used(), DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(0, 1, 6));

    pavo::test::LogCapture log(DISCLog_setBitmaps);
    s.rewindAsValue();
    Pool pool(2048, 1);
    PRESLocatorFilterQosProperty got = {};
    ASSERT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool, &got, s.get()), 1);
    ASSERT_EQ(got.length, 1u);
    EXPECT_EQ(PRESLocatorQosPolicy_compare(&got.filters[0].locators, &filter.locators), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(got.filters[0].expression.buffer), "x > 1");
    EXPECT_STREQ(got.filterName, "name");
    DISCBuiltin_printLocatorFilterQosProperty(&got, "filters", 0);
    EXPECT_NE(log.all().find("port: 7400"), std::string::npos) << log.all();
}

TEST(LocatorFilter, ReceivedCountsAndRoom) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    const uint64_t F = sizeof(PRESLocatorFilter);
    {
        // 20 locators keep 16 and the expression after the 20th is read.
        Pool pool(4096, 1);
        Stream s(locatorFilterValue(1, 20, "expr"), kLittle);
        PRESLocatorFilterQosProperty got = {};
        ASSERT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool, &got, s.get()), 1);
        EXPECT_EQ(got.filters[0].locators.count, 16);
        EXPECT_EQ(got.filters[0].locators.locators[15].address.network_ordered_value[15], 15);
        EXPECT_STREQ(reinterpret_cast<char *>(got.filters[0].expression.buffer), "expr");
        EXPECT_EQ(log.count("Found 20 locator filter qos locators"), 1) << log.all();
        EXPECT_TRUE(log.contains("allowed in this version of the library (16)")) << log.all();
    }
    {
        Pool pool(4096, 1);
        Stream s(bytesOf({0, 0, 0, 0}), kLittle);
        PRESLocatorFilterQosProperty got = {};
        ASSERT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool, &got, s.get()), 1);
        EXPECT_EQ(got.filters, nullptr);
        EXPECT_EQ(got.length, 0u);
        // The buffer went back: the pool's single buffer can be taken again.
        Stream again(locatorFilterValue(1, 1, "e"), kLittle);
        EXPECT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool, &got, again.get()), 1);
    }
    // Two filters: (F + 1) * 2 + 256 - 1 bytes fail the room check; with
    // eight more each expression has 4 bytes.
    const auto room = static_cast<int>((F + 1) * 2 + 256);
    for (const auto &[size, accepted] : {std::pair{room - 1, 0}, std::pair{room + 8, 1}}) {
        Pool pool(size, 1, 1);
        Stream s(locatorFilterValue(2, 1, "abc"), kLittle);
        PRESLocatorFilterQosProperty got = {};
        EXPECT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool, &got, s.get()), accepted)
            << size;
        EXPECT_NE(got.filters, nullptr) << "the buffer stays with the property";
    }
    // Counts that would wrap the room check or run past the value.
    for (const uint32_t count : {17u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // One filter on the wire whatever the count says.
        std::vector<unsigned char> claimed = locatorFilterValue(1, 1, "e");
        for (int i = 0; i < 4; ++i) {
            claimed[i] = static_cast<unsigned char>(count >> (8 * i));
        }
        Pool pool(4096, 1);
        Stream s(claimed, kLittle);
        PRESLocatorFilterQosProperty got = {};
        EXPECT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(pool, &got, s.get()), 0) << count;
        std::vector<unsigned char> v = locatorFilterValue(1, 1, "e");
        v[16] = static_cast<unsigned char>(count);
        v[17] = static_cast<unsigned char>(count >> 8);
        v[18] = static_cast<unsigned char>(count >> 16);
        v[19] = static_cast<unsigned char>(count >> 24);
        Pool other(4096, 1);
        Stream l(v, kLittle);
        PRESLocatorFilterQosProperty locators = {};
        EXPECT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(other, &locators, l.get()), 0)
            << "locator count " << count;
    }
    Stream none(locatorFilterValue(1, 1, "e"), kLittle);
    PRESLocatorFilterQosProperty got = {};
    EXPECT_EQ(DISCBuiltin_deserializeLocatorFilterQosProperty(nullptr, &got, none.get()), 0);
}

} // namespace
