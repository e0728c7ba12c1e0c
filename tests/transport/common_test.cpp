// The common transport property, class ids, plugin ordering and the multicast
// rule.
#include <gtest/gtest.h>

#include <cstring>

#include "LogCapture.h"
#include "osapi/osapi_heap.h"
#include "transport/transport_plugin.h"

namespace {

PAVO_Transport_Property_t validProperty() {
    PAVO_Transport_Property_t p{};
    p.classid = PAVO_TRANSPORT_CLASSID_INTRA;
    p.gather_send_buffer_count_max = 16;
    p.message_size_max = 9216;
    p.max_interface_count = -1;
    return p;
}

struct VerifyCase {
    const char *label;
    int32_t classid;
    int32_t gather;
    int32_t bits;
    int32_t maxInterfaces;
    int32_t allowLength;
    int expected;
    const char *logText; // NULL: no failure line expected
};

class PropertyVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(PropertyVerify, ChecksEachField) {
    const VerifyCase &c = GetParam();
    PAVO_Transport_Property_t p = validProperty();
    p.classid = c.classid;
    p.gather_send_buffer_count_max = c.gather;
    p.address_bit_count = c.bits;
    p.max_interface_count = c.maxInterfaces;
    char *allow[] = {const_cast<char *>("eth0")};
    p.allow_interfaces_list = c.allowLength > 0 ? allow : nullptr;
    p.allow_interfaces_list_length = c.allowLength;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_Property_verify(&p), c.expected) << c.label;
    if (c.logText != nullptr) {
        EXPECT_TRUE(log.contains(c.logText)) << c.label << ": " << log.all("|");
    } else {
        EXPECT_TRUE(log.lines().empty()) << c.label << ": " << log.all("|");
    }
}

const char kInconsistent[] =
    "Inconsistent QoS property: max_interface_count cannot be set to a value other than "
    "unlimited (-1) without also defining the transport property allow_interfaces_list.";

INSTANTIATE_TEST_SUITE_P(
    Table, PropertyVerify,
    ::testing::Values(
        VerifyCase{"valid", 3, 16, 0, -1, 0, 1, nullptr},
        VerifyCase{"invalid classid", -1, 16, 0, -1, 0, 0, "!invalid classid"},
        VerifyCase{"gather 2", 3, 2, 0, -1, 0, 0,
                   "PAVO_Transport_Property_verify: gather_send_buffer_count_max 2 < min 3"},
        VerifyCase{"bits -128", 3, 16, -128, -1, 0, 1, nullptr},
        VerifyCase{"bits 128", 3, 16, 128, -1, 0, 1, nullptr},
        VerifyCase{"bits -129", 3, 16, -129, -1, 0, 0, "invalid address_bit_count"},
        VerifyCase{"bits 129", 3, 16, 129, -1, 0, 0, "invalid address_bit_count"},
        VerifyCase{"max interfaces 0", 3, 16, 0, 0, 0, 0,
                   "max_interface_count value (0) out of range. max_interface_count must be "
                   "greather than 0 or unlimited (-1)"},
        VerifyCase{"max interfaces -2", 3, 16, 0, -2, 0, 0, "value (-2) out of range"},
        VerifyCase{"max interfaces 5 without allow list", 3, 16, 0, 5, 0, 0, kInconsistent},
        VerifyCase{"max interfaces 5 with allow list", 3, 16, 0, 5, 1, 1, nullptr}));

TEST(PropertyVerify, LogsEveryFailedWarningCheck) {
    PAVO_Transport_Property_t p = validProperty();
    p.classid = -1;
    p.gather_send_buffer_count_max = 2;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_Property_verify(&p), 0);
    EXPECT_TRUE(log.contains("!invalid classid"));
    EXPECT_TRUE(log.contains("gather_send_buffer_count_max 2 < min 3"));
}

TEST(PropertyCopy, OwnsItsListsAndPrefix) {
    char a[] = "eth0", b[] = "eth1", c[] = "10.*";
    char *allow[] = {a, b, c};
    char deny0[] = "lo";
    char *deny[] = {deny0};
    char prefix[] = "pre";
    PAVO_Transport_Property_t from = validProperty();
    from.allow_interfaces_list = allow;
    from.allow_interfaces_list_length = 3;
    from.deny_interfaces_list = deny;
    from.deny_interfaces_list_length = 1;
    from.thread_name_prefix = prefix;
    int participant = 0;
    from.domain_participant_ptr = &participant;

    PAVO_Transport_Property_t to{};
    ASSERT_EQ(PAVO_Transport_Property_copy(&to, &from), 1);
    ASSERT_EQ(to.allow_interfaces_list_length, 3);
    ASSERT_NE(to.allow_interfaces_list, allow);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(to.allow_interfaces_list[i], allow[i]);
        EXPECT_STREQ(to.allow_interfaces_list[i], allow[i]);
    }
    EXPECT_STREQ(to.deny_interfaces_list[0], "lo");
    EXPECT_EQ(to.allow_multicast_interfaces_list, nullptr);
    EXPECT_NE(to.thread_name_prefix, prefix);
    EXPECT_STREQ(to.thread_name_prefix, "pre");
    EXPECT_EQ(to.classid, from.classid);

    PAVO_Transport_Property_finalize(&to);
    EXPECT_EQ(to.allow_interfaces_list, nullptr);
    EXPECT_EQ(to.allow_interfaces_list_length, 0);
    EXPECT_EQ(to.deny_interfaces_list, nullptr);
    EXPECT_EQ(to.thread_name_prefix, nullptr);
    EXPECT_EQ(to.domain_participant_ptr, nullptr);
    // The source is untouched.
    EXPECT_STREQ(allow[1], "eth1");
    EXPECT_EQ(from.allow_interfaces_list, allow);
    EXPECT_EQ(from.thread_name_prefix, prefix);
}

TEST(PropertyCopy, ListStopsAtFirstNullText) {
    char a[] = "eth0";
    char *allow[] = {a, nullptr, a};
    PAVO_Transport_Property_t from = validProperty();
    from.allow_interfaces_list = allow;
    from.allow_interfaces_list_length = 3;
    PAVO_Transport_Property_t to{};
    ASSERT_EQ(PAVO_Transport_Property_copy(&to, &from), 1);
    EXPECT_STREQ(to.allow_interfaces_list[0], "eth0");
    EXPECT_EQ(to.allow_interfaces_list[1], nullptr);
    EXPECT_EQ(to.allow_interfaces_list[2], nullptr);
    PAVO_Transport_Property_finalize(&to);
}

TEST(PropertyFinalize, NullListOnlyClearsLength) {
    char **list = nullptr;
    int32_t length = 4;
    PAVO_Transport_Property_finalize_interface_list(&list, &length);
    EXPECT_EQ(length, 0);
}

TEST(StringDup, CopiesOrGivesNull) {
    EXPECT_EQ(PAVO_Transport_String_dup(nullptr), nullptr);
    char *copy = PAVO_Transport_String_dup("udpv4");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "udpv4");
    MOXOsapiHeap_freeString(copy);
}

TEST(CommonProperties, ListEndsWithEmptyText) {
    const char *const *keys = PAVO_Transport_Property_get_common_properties();
    int n = 0;
    while (keys[n][0] != '\0') {
        ++n;
    }
    EXPECT_EQ(n, 21);
    EXPECT_STREQ(keys[0], "parent.classid");
    EXPECT_STREQ(keys[20], "thread_name_prefix");
}

struct ClassIdCase {
    const char *text;
    int ok;
    int32_t value;
};

class ClassIdParse : public ::testing::TestWithParam<ClassIdCase> {};

TEST_P(ClassIdParse, NamesAndNumbers) {
    const ClassIdCase &c = GetParam();
    int32_t value = 12345;
    LogCapture log;
    EXPECT_EQ(PAVO_Transport_parse_transport_class_id(c.text, &value), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(value, c.value) << c.text;
    } else {
        EXPECT_TRUE(log.contains(std::string("Failure parsing 'parent.classid': ") + c.text))
            << log.all("|");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClassIdParse,
    ::testing::Values(ClassIdCase{"PAVO_TRANSPORT_CLASSID_UDPv6", 1, 2},
                      ClassIdCase{"PAVO_TRANSPORT_CLASSID_SHMEM_510", 1, 2},
                      ClassIdCase{"PAVO_TRANSPORT_CLASSID_INVALID", 1, -1},
                      ClassIdCase{"PAVO_TRANSPORT_CLASSID_UDPv4_WAN", 1, 0x01000001},
                      ClassIdCase{"PAVO_TRANSPORT_CLASSID_ITP", 1, 13},
                      ClassIdCase{"16777216", 1, 0x01000000}, ClassIdCase{"0x10", 1, 16},
                      ClassIdCase{"udp", 0, 0}, ClassIdCase{"PAVO_TRANSPORT_CLASSID_udpv4", 0, 0}));

TEST(ClassIdParse, NullTextFailsQuietly) {
    int32_t value = 7;
    EXPECT_EQ(PAVO_Transport_parse_transport_class_id(nullptr, &value), 0);
    EXPECT_EQ(value, 7);
}

TEST(PluginCompare, OrdersByNullnessClassAndAddress) {
    PAVO_Transport_Property_t p1 = validProperty();
    PAVO_Transport_Property_t p2 = validProperty();
    p2.classid = 1;
    PAVO_Transport_Plugin plugins[3]{};
    plugins[0].property = &p1;
    plugins[1].property = &p1;
    plugins[2].property = &p2;
    PAVO_Transport_Plugin noProperty{};
    PAVO_Transport_Plugin *a = &plugins[0], *b = &plugins[1], *c = &plugins[2], *d = &noProperty;
    PAVO_Transport_Plugin *none = nullptr;

    EXPECT_EQ(PAVO_Transport_Plugin_compare(nullptr, nullptr), 0);
    EXPECT_LT(PAVO_Transport_Plugin_compare(nullptr, &a), 0);
    EXPECT_GT(PAVO_Transport_Plugin_compare(&a, nullptr), 0);
    EXPECT_LT(PAVO_Transport_Plugin_compare(&none, &a), 0);
    // Same class id: by address.
    EXPECT_LT(PAVO_Transport_Plugin_compare(&a, &b), 0);
    EXPECT_GT(PAVO_Transport_Plugin_compare(&b, &a), 0);
    EXPECT_EQ(PAVO_Transport_Plugin_compare(&a, &a), 0);
    // Class id difference.
    EXPECT_EQ(PAVO_Transport_Plugin_compare(&a, &c), 2);
    EXPECT_EQ(PAVO_Transport_Plugin_compare(&c, &a), -2);
    // No property orders first.
    EXPECT_LT(PAVO_Transport_Plugin_compare(&d, &a), 0);
    EXPECT_GT(PAVO_Transport_Plugin_compare(&c, &d), 0);
}

TEST(PluginPrint, NameAndClassId) {
    PAVO_Transport_Property_t p = validProperty();
    PAVO_Transport_Plugin plugin{};
    plugin.property = &p;
    LogCapture log;
    PAVO_Transport_Plugin_print(&plugin, "intra", 0);
    EXPECT_TRUE(log.contains("intra: \n"));
    EXPECT_TRUE(log.contains("transport classid: 3"));
}

struct MulticastCase {
    unsigned char bytes[16];
    int expected;
};

TEST(AddressMulticast, Rule) {
    const MulticastCase cases[] = {
        {{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 239, 255, 0, 1}, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 224, 0, 0, 0}, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 239, 0, 0, 1}, 0},
        // A nonzero byte in either word of the twelve leading ones.
        {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 239, 0, 0, 1}, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 224, 0, 0, 1}, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, 0},
        {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
    };
    for (const MulticastCase &c : cases) {
        PAVO_Transport_Address_t a;
        memcpy(a.network_ordered_value, c.bytes, 16);
        EXPECT_EQ(PAVO_Transport_Address_is_multicast(&a), c.expected)
            << int(c.bytes[0]) << " " << int(c.bytes[12]);
    }
    EXPECT_EQ(PAVO_Transport_Address_is_multicast(nullptr), 0);
    EXPECT_EQ(PAVO_Transport_Address_is_multicast(&PAVO_TRANSPORT_ADDRESS_INVALID), 0);
}

} // namespace
