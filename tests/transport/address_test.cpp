// Address text forms, parsing, bit comparison and list expansion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogCapture.h"
#include "common/InetPton.h"
#include "support/hex.h"
#include "transport/transport_address.h"

namespace {

using pavo::transport::inet_pton4;
using pavo::transport::inet_pton6;

// Sixteen bytes in network order make 32 upper-case digits, the form the parse table uses.
std::string hex(const PAVO_Transport_Address_t &a) {
    return pavo::test::hex(a.network_ordered_value, {.upper = true});
}

struct ParseCase {
    const char *text;
    int ok;
    const char *bytes; // 32 hex digits when ok
};

class AddressParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AddressParse, FromString) {
    const ParseCase &c = GetParam();
    PAVO_Transport_Address_t a;
    // The fill makes a parser that leaves the address alone fail the test: refused text must give
    // sixteen zero bytes, not the old content.
    memset(&a, 0xAA, sizeof(a));
    EXPECT_EQ(PAVO_Transport_Address_from_string(&a, c.text), c.ok) << c.text;
    EXPECT_EQ(hex(a), c.ok ? c.bytes : "00000000000000000000000000000000") << c.text;
}

// Leading zeros do not make a part octal: "010" is 10, not 8. "1:2:3:4:5:6:7::8" is refused
// because its eight groups leave nothing for "::" to stand for. A dotted tail takes the room of
// two groups, so six groups may precede it (12 + 4 = 16 bytes) but seven may not.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressParse,
    ::testing::Values(
        ParseCase{"10.0.0.1", 1, "0000000000000000000000000A000001"},
        ParseCase{"010.000.000.001", 1, "0000000000000000000000000A000001"},
        ParseCase{"255.255.255.255", 1, "000000000000000000000000FFFFFFFF"},
        ParseCase{"10.0.0", 0, nullptr}, ParseCase{"10.0.0.256", 0, nullptr},
        ParseCase{"10.0.0.1.", 0, nullptr}, ParseCase{"10..0.1", 0, nullptr},
        ParseCase{"10.0.0.1.5", 0, nullptr}, ParseCase{"10.0.0.x", 0, nullptr},
        ParseCase{"", 0, nullptr}, ParseCase{"::1", 1, "00000000000000000000000000000001"},
        ParseCase{"::", 1, "00000000000000000000000000000000"}, ParseCase{":1", 0, nullptr},
        ParseCase{"1::2::3", 0, nullptr},
        ParseCase{"::ffff:1.2.3.4", 1, "00000000000000000000FFFF01020304"},
        ParseCase{"FE80::1", 1, "FE800000000000000000000000000001"},
        ParseCase{"fe80:0:0:0:0:0:0:1", 1, "FE800000000000000000000000000001"},
        ParseCase{"1:2:3:4:5:6:7:8", 1, "00010002000300040005000600070008"},
        ParseCase{"1:2:3:4:5:6:7:8:9", 0, nullptr}, ParseCase{"1:2:3:4:5:6:7::8", 0, nullptr},
        ParseCase{"1::", 1, "00010000000000000000000000000000"}, ParseCase{"1:", 0, nullptr},
        ParseCase{"12345::", 0, nullptr},
        ParseCase{"1:2:3:4:5:6:1.2.3.4", 1, "00010002000300040005000601020304"},
        ParseCase{"1:2:3:4:5:6:7:1.2.3.4", 0, nullptr}, ParseCase{"g::1", 0, nullptr}));

// Unlike PAVO_Transport_Address_from_string, which clears the address on bad text, these two must
// leave the caller's bytes as they were; the 9s and 7s show it.
TEST(InetPton, WritesOnlyOnSuccess) {
    unsigned char four[4] = {9, 9, 9, 9};
    EXPECT_EQ(inet_pton4("1.2.3", four), 0);
    EXPECT_EQ(four[0], 9);
    EXPECT_EQ(inet_pton4("1.2.3.4", four), 1);
    EXPECT_EQ(four[3], 4);
    unsigned char sixteen[16];
    memset(sixteen, 7, sizeof(sixteen));
    EXPECT_EQ(inet_pton6("1:::2", sixteen), 0);
    EXPECT_EQ(sixteen[0], 7);
}

// The general to_string gets no class id and gives the IPv6 form even for 10.0.0.1.
TEST(AddressText, Ipv6FormOfIpv4Address) {
    PAVO_Transport_Address_t a;
    PAVO_Transport_Address_from_ipv4_host_byte(&a, 0x0A000001);
    char buf[72];
    ASSERT_EQ(PAVO_Transport_v6Address_to_string(&a, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "0000:0000:0000:0000:0000:0000:0A00:0001");
    ASSERT_EQ(PAVO_Transport_Address_to_string(&a, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "0000:0000:0000:0000:0000:0000:0A00:0001");
    // Five bytes take in the terminator. The text needs only 40 bytes, yet 71 is refused: the
    // limit applies to the stated buffer size, not to the length of the result. The old content
    // must survive.
    memcpy(buf, "keep", 5);
    EXPECT_EQ(PAVO_Transport_v6Address_to_string(&a, buf, 71), 0);
    EXPECT_STREQ(buf, "keep");
}

TEST(AddressText, Ipv4FormAndItsBufferLimit) {
    PAVO_Transport_Address_t a;
    PAVO_Transport_Address_from_ipv4_host_byte(&a, 0xC0A80001);
    EXPECT_EQ(hex(a), "000000000000000000000000C0A80001");
    EXPECT_EQ(PAVO_Transport_Address_to_ipv4_host_byte(&a), 0xC0A80001u);
    char buf[16];
    ASSERT_EQ(PAVO_Transport_v4Address_to_string(&a, buf, 16), 1);
    EXPECT_STREQ(buf, "192.168.0.1");
    EXPECT_EQ(PAVO_Transport_v4Address_to_string(&a, buf, 15), 0);
}

TEST(AddressText, ByClassIdAndFamily) {
    PAVO_Transport_Address_t a;
    PAVO_Transport_Address_from_ipv4_host_byte(&a, 0x7F000001);
    char buf[72];
    struct {
        int32_t classid;
        const char *text;
    } byClass[] = {{1, "127.0.0.1"},
                   {8, "127.0.0.1"},
                   {10, "127.0.0.1"},
                   {9, "0000:0000:0000:0000:0000:0000:7F00:0001"},
                   {2, "0000:0000:0000:0000:0000:0000:7F00:0001"},
                   {0x01000001, "f=,u={00,00,00,00,00,00,00,00,00},p=127.0.0.1:0"}};
    for (const auto &c : byClass) {
        ASSERT_EQ(PAVO_Transport_Address_to_string_with_class_id(&a, buf, sizeof(buf), c.classid),
                  1);
        EXPECT_STREQ(buf, c.text) << c.classid;
    }
    ASSERT_EQ(PAVO_Transport_Address_to_string_with_protocol_family_format(&a, buf, 72, 1), 1);
    EXPECT_STREQ(buf, "127.0.0.1");
    // An unknown family fails but still writes "<>", so the buffer does not keep the previous
    // address. The capture starts here and holds only what this call logs.
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_Address_to_string_with_protocol_family_format(&a, buf, 72, 3), 0);
    EXPECT_STREQ(buf, "<>");
    EXPECT_TRUE(log.contains("family not supported"));
}

// The address is expected in the IPv6 form, although class id 1 gives the dotted form in the
// conversion by class.
TEST(AddressPrint, NameAndInterface) {
    PAVO_Transport_Interface_t iface{};
    iface.transport_classid = 1;
    PAVO_Transport_Address_from_ipv4_host_byte(&iface.address, 0x0A000001);
    LogCapture log;
    PAVO_Transport_Interface_print(&iface, "if", 0);
    EXPECT_TRUE(log.contains("if: \n"));
    EXPECT_TRUE(log.contains("transport classid: 1"));
    EXPECT_TRUE(log.contains("address: "));
    EXPECT_TRUE(log.contains("0000:0000:0000:0000:0000:0000:0A00:0001\n"));
}

TEST(AddressBits, LowOrderComparison) {
    PAVO_Transport_Address_t a, b;
    PAVO_Transport_Address_from_string(&a, "fe80::a:1.2.3.4");
    PAVO_Transport_Address_from_string(&b, "fe81::b:1.2.3.4");
    EXPECT_EQ(PAVO_Transport_Address_bits_are_equal(&a, &b, 32), 1);
    EXPECT_EQ(PAVO_Transport_Address_bits_are_equal(&a, &b, 48), 0);
    EXPECT_EQ(PAVO_Transport_Address_bits_are_equal(&a, &b, 0), 1);
    EXPECT_EQ(PAVO_Transport_Address_bits_are_equal(&a, &b, 128), 0);
    // 28 bits ignore the high nibble of byte 12.
    PAVO_Transport_Address_from_string(&a, "17.2.3.4");
    PAVO_Transport_Address_from_string(&b, "33.2.3.4");
    // 17 is 0x11 and 33 is 0x21, so the low nibbles agree. The 29th bit is the lowest of the high
    // nibble, 1 in 0x11 and 0 in 0x21.
    EXPECT_EQ(PAVO_Transport_Address_bits_are_equal(&a, &b, 28), 1);
    EXPECT_EQ(PAVO_Transport_Address_bits_are_equal(&a, &b, 29), 0);
    EXPECT_EQ(PAVO_Transport_Address_bits_are_equal(&a, &a, 128), 1);
}

// A refused list must report a count of 0, even if some of its elements were valid.
struct ListCase {
    const char *text;
    int ok;
    int32_t count;
};

class AddressList : public ::testing::TestWithParam<ListCase> {};

TEST_P(AddressList, Count) {
    const ListCase &c = GetParam();
    // No case expects -7, so a call that does not write the count is caught.
    int32_t count = -7;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_get_number_of_addresses_in_string(c.text, &count), c.ok) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
}

// Ranges include both ends: the first list holds 1 + 3 + 1 = 5, and fe80::10 to fe80::1f holds 16.
// An IPv4 range may start and end at the same address, an IPv6 one may not. The IPv6 range whose
// ends differ in the last two groups is refused. The whole IPv4 space has 2^32 addresses, more
// than an int32_t can hold, while two blocks of 2^24 still fit.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressList,
    ::testing::Values(
        ListCase{"10.0.0.1, [10.0.0.5, 10.0.0.7], fe80::1", 1, 5},
        ListCase{"[fe80::10, fe80::1f]", 1, 16}, ListCase{"[fe80::1f, fe80::10]", 0, 0},
        ListCase{"[fe80::1:1, fe80::2:2]", 0, 0}, ListCase{"[10.0.0.9, 10.0.0.1]", 0, 0},
        ListCase{"[10.0.0.9, 10.0.0.9]", 1, 1}, ListCase{"[fe80::1, fe80::1]", 0, 0},
        ListCase{"[10.0.0.1, fe80::1]", 0, 0}, ListCase{"10.0.0.1, [10.0.0.2", 0, 0},
        ListCase{"10.0.0.1, [10.0.0.2, 3", 0, 0}, ListCase{"10.0.0.1, host", 0, 0},
        ListCase{"  ", 0, 0}, ListCase{"[0.0.0.0, 255.255.255.255]", 0, 0},
        ListCase{"[1.0.0.0, 1.255.255.255], [2.0.0.0,2.255.255.255]", 1, 2 * 16777216}));

// One capture serves all three calls and its lines pile up, so each check looks for a text of its
// own. The range that mixes IPv4 and IPv6 is looked for under two messages.
TEST(AddressList, MissingBracketIsLogged) {
    LogCapture log;
    int32_t count = 0;
    EXPECT_EQ(PAVO_Transport_get_number_of_addresses_in_string("10.0.0.1, [10.0.0.2", &count), 0);
    EXPECT_TRUE(log.contains("!expected ]")) << log.all("|");
    EXPECT_EQ(PAVO_Transport_get_number_of_addresses_in_string("10.0.0.1, nothost!", &count), 0);
    EXPECT_TRUE(log.contains("!the addresses must be in the ipv4 or ipv6 format"));
    EXPECT_EQ(PAVO_Transport_get_number_of_addresses_in_string("[10.0.0.2, fe80::1]", &count), 0);
    EXPECT_TRUE(log.contains("address range size"));
    EXPECT_TRUE(
        log.contains("Input start and end addresses strings must be in the ipv4 or ipv6 format"));
}

TEST(AddressList, GetAddressByIndex) {
    const char *list = " 10.0.0.1 , [ 10.0.0.5 , 10.0.0.7 ] , fe80::1";
    struct {
        int32_t index;
        int ok;
        const char *text;
    } cases[] = {{0, 1, "10.0.0.1"}, {1, 1, "10.0.0.5"}, {3, 1, "10.0.0.7"}, {2, 1, "10.0.0.6"},
                 {4, 1, "fe80::1"},  {5, 0, nullptr},    {-1, 0, nullptr}};
    for (const auto &c : cases) {
        char out[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
        EXPECT_EQ(PAVO_Transport_get_address(list, c.index, out), c.ok) << c.index;
        if (c.ok) {
            EXPECT_STREQ(out, c.text) << c.index;
        }
    }
    char out[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
    // The start 0x10 plus 5 is 0x15. The last group comes out with four digits, whereas the single
    // element fe80::1 above comes back as it was typed.
    ASSERT_EQ(PAVO_Transport_get_address("[fe80::10, fe80::1f]", 5, out), 1);
    EXPECT_STREQ(out, "fe80::0015");
}

TEST(AddressList, OverlongElementIsRefusedNotOverrun) {
    // Leading zeros are accepted, so a valid element can exceed any buffer.
    std::string longV4 = std::string(100, '0') + "1.0.0.1";
    char out[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
    // The 107 characters still mean 1.0.0.1. Fetching the element must copy the text into out and
    // is refused, while counting a single element succeeds.
    EXPECT_EQ(PAVO_Transport_get_address(longV4.c_str(), 0, out), 0);
    int32_t count = 0;
    EXPECT_EQ(PAVO_Transport_get_number_of_addresses_in_string(longV4.c_str(), &count), 1);
    EXPECT_EQ(count, 1);
    LogCapture log;
    // As the start of a range the same text has to pass through a buffer, so here even the count
    // fails, and the log names the element.
    std::string range = "[" + longV4 + ", 1.0.0.2]";
    EXPECT_EQ(PAVO_Transport_get_number_of_addresses_in_string(range.c_str(), &count), 0);
    EXPECT_TRUE(log.contains("start address (" + longV4 + ") to intermediate buffer"));
}

TEST(AddressRange, SizeAndPosition) {
    int32_t count = -1;
    char out[PAVO_TRANSPORT_ADDRESS_STRING_BUFFER_SIZE] = "";
    ASSERT_EQ(PAVO_Transport_get_range_size("10.0.0.250", "10.0.1.4", 3, 10, out, &count), 1);
    EXPECT_EQ(count, 11);
    EXPECT_STREQ(out, "10.0.1.1");
    // Cleared so that the earlier result cannot pass for a new one. Index 14 is 11 steps from the
    // start, one past the last address; the call still succeeds but writes no address.
    out[0] = '\0';
    ASSERT_EQ(PAVO_Transport_get_range_size("10.0.0.250", "10.0.1.4", 3, 14, out, &count), 1);
    EXPECT_STREQ(out, "");
    // A reversed range fails and must set count to 0; it still held 11 from the call before.
    EXPECT_EQ(PAVO_Transport_get_range_size("10.0.0.1", "10.0.0.0", 0, 0, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_get_range_size("fe80::1", "fe80", 0, 0, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
}

} // namespace
