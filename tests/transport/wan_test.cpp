// WAN addresses, UUIDs and the binding ping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "osapi/osapi_hash.h"
#include "transport/transport_wan.h"

namespace {

const uint32_t kGuid[3] = {0x01020304, 0x05060708, 0x090A0B0C};

TEST(WanFlags, Letters) {
    struct {
        uint8_t flags;
        const char *text;
    } cases[] = {{0xFF, "XXXXRBPU"}, {0x06, "BP"}, {0x03, "PU"}, {0x07, "BPU"},
                 {0x00, ""},         {0x08, "R"},  {0x80, "X"}};
    for (const auto &c : cases) {
        char buf[PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_STRING_SIZE];
        memset(buf, '#', sizeof(buf));
        PAVO_Transport_UDP_WAN_AddressFlag_toString(c.flags, buf);
        EXPECT_STREQ(buf, c.text) << int(c.flags);
    }
}

TEST(WanUuid, Md5OfPrefixAndAddress) {
    const unsigned char input[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 10, 0, 0, 1};
    unsigned char digest[16];
    MOXOsapiMD5_computeMD5(digest, input, sizeof(input));
    PAVO_Transport_UDP_WAN_UUID uuid;
    ASSERT_EQ(PAVO_Transport_UDP_WAN_UUID_populate(&uuid, kGuid, 0x0A000001), 1);
    EXPECT_EQ(memcmp(uuid.value, digest, 9), 0);

    PAVO_Transport_UDP_WAN_UUID same, other;
    PAVO_Transport_UDP_WAN_UUID_populate(&same, kGuid, 0x0A000001);
    PAVO_Transport_UDP_WAN_UUID_populate(&other, kGuid, 0x0A000002);
    EXPECT_EQ(memcmp(uuid.value, same.value, 9), 0);
    EXPECT_NE(memcmp(uuid.value, other.value, 9), 0);
    EXPECT_NE(memcmp(uuid.value, PAVO_Transport_UDP_WAN_UUID_ZERO.value, 9), 0);
}

TEST(WanAddress, PopulateKeepsUuidOfHostAddress) {
    PAVO_Transport_Address_t a;
    ASSERT_EQ(PAVO_Transport_UDPv4_WAN_Address_populate(&a, 0x03, kGuid, 0x0A000001, 7411,
                                                        0xC0000201, 8000),
              1);
    PAVO_Transport_UDP_WAN_UUID uuid;
    PAVO_Transport_UDP_WAN_UUID_populate(&uuid, kGuid, 0x0A000001);
    const unsigned char *b = a.network_ordered_value;
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(memcmp(b + 1, uuid.value, 9), 0);
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_port(&a), 8000);
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_address(&a), 0xC0000201u);
    EXPECT_EQ(b[10], 8000 >> 8);
    EXPECT_EQ(b[12], 0xC0);

    // Without U and P: no UUID, the host's port and address.
    PAVO_Transport_UDPv4_WAN_Address_populate(&a, 0x04, kGuid, 0x0A000001, 7411, 0xC0000201, 8000);
    EXPECT_EQ(memcmp(b + 1, PAVO_Transport_UDP_WAN_UUID_ZERO.value, 9), 0);
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_port(&a), 7411);
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_address(&a), 0x0A000001u);
}

TEST(WanAddress, PortAndAddressAreBigEndianInPlace) {
    struct {
        uint16_t port;
        uint32_t address;
        unsigned char bytes[6]; // offsets 10..15
    } cases[] = {
        {0, 0, {0, 0, 0, 0, 0, 0}},
        {7411, 0x7F000001, {0x1C, 0xF3, 0x7F, 0x00, 0x00, 0x01}},
        {0xFFFF, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0102, 0xC0A80A14, {0x01, 0x02, 0xC0, 0xA8, 0x0A, 0x14}},
    };
    for (const auto &c : cases) {
        PAVO_Transport_Address_t a;
        memset(&a, 0xAB, sizeof(a));
        PAVO_Transport_UDPv4_WAN_Address_set_public_port(&a, c.port);
        PAVO_Transport_UDPv4_WAN_Address_set_public_address(&a, c.address);
        EXPECT_EQ(memcmp(a.network_ordered_value + 10, c.bytes, sizeof(c.bytes)), 0) << c.port;
        EXPECT_EQ(a.network_ordered_value[9], 0xAB); // the UUID is left alone
        EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_port(&a), c.port);
        EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_address(&a), c.address);
    }
}

TEST(WanAddress, PublicPortForRtpsPort) {
    PAVO_Transport_Address_t a{};
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_port_for_rtps_port(&a, 7410, 125), 7535);
    PAVO_Transport_UDPv4_WAN_Address_set_public_port(&a, 7000);
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_port_for_rtps_port(&a, 7410, 125), 7000);
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_get_public_port_for_rtps_port(&a, 1, 125), 7000);
    // past 65535 the sum wraps; the transport checks it before it uses a port
    PAVO_Transport_UDPv4_WAN_Address_set_public_port(&a, 0);
    EXPECT_EQ(
        PAVO_Transport_UDPv4_WAN_Address_get_public_port_for_rtps_port(&a, 0x10000 + 7410, 125),
        7535);
}

TEST(WanAddress, TextFormAndItsBuffer) {
    PAVO_Transport_Address_t a;
    PAVO_Transport_UDPv4_WAN_Address_populate(&a, 0xFF, kGuid, 0xFFFFFFFF, 0, 0xFFFFFFFF, 65535);
    char buf[PAVO_TRANSPORT_UDP_WAN_ADDRESS_STRING_SIZE];
    ASSERT_EQ(PAVO_Transport_UDPv4_WAN_Address_toStringI(&a, buf, sizeof(buf)), 1);
    const std::string text = buf;
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(text.rfind("f=XXXXRBPU,u={", 0), 0u);
    EXPECT_NE(text.find("},p=255.255.255.255:65535"), std::string::npos);
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_toStringI(&a, buf, 66), 1);

    LogCapture log;
    EXPECT_EQ(PAVO_Transport_UDPv4_WAN_Address_toStringI(&a, buf, 65), 0);
    EXPECT_TRUE(log.contains("!get stringified address"));
    log.clear();
    PAVO_Transport_UDPv4_WAN_Address_printI(&a, "peer ");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "peer ");
    EXPECT_EQ(log.lines()[1], text + "\n");
}

TEST(WanAddress, LogHonoursTheMasks) {
    PAVO_Transport_Address_t a{};
    LogCapture log;
    PAVO_Transport_Log_setBitmaps(0x20, 0xFF);
    PAVO_Transport_UDPv4_WAN_Address_log(&a, "mapped", MOX_LOG_BIT_LOCAL);
    EXPECT_TRUE(log.lines().empty());
    PAVO_Transport_Log_setBitmaps(0x10, 0xFF);
    PAVO_Transport_UDPv4_WAN_Address_log(&a, "mapped", MOX_LOG_BIT_LOCAL);
    EXPECT_TRUE(log.contains("mapped"));
    EXPECT_TRUE(log.contains("f=,u={00,00,00,00,00,00,00,00,00},p=0.0.0.0:0\n"));
}

std::vector<unsigned char> ping(uint32_t port, int shared) {
    std::vector<unsigned char> b(PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE, 0xEE);
    PAVO_Transport_UDP_WAN_UUID uuid;
    for (int i = 0; i < 9; ++i) {
        uuid.value[i] = static_cast<unsigned char>(0xA0 + i);
    }
    PAVO_Transport_UDP_WAN_serializeBindingPing(b.data(), kGuid, port, &uuid, shared);
    return b;
}

TEST(BindingPing, Bytes) {
    std::vector<unsigned char> b = ping(7400, 1);
    const unsigned char head[] = {'R', 'T', 'P', 'S', 2, 5, 1, 1,  1,  2,
                                  3,   4,   5,   6,   7, 8, 9, 10, 11, 12};
    EXPECT_EQ(memcmp(b.data(), head, sizeof(head)), 0);
    const unsigned char sub[] = {0x82, 0x05, 0x10, 0x00, 0xE8, 0x1C, 0x00, 0x00};
    EXPECT_EQ(memcmp(b.data() + 20, sub, sizeof(sub)), 0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(b[28 + i], 0xA0 + i);
    }
    EXPECT_EQ(b[37], 0);
    EXPECT_EQ(b[39], 0);
    EXPECT_EQ(ping(7400, 0)[21], 0x01);
}

TEST(BindingPing, RoundTripAndChecks) {
    uint32_t port = 0;
    PAVO_Transport_UDP_WAN_UUID uuid{};
    int shared = -1;
    std::vector<unsigned char> b = ping(7412, 1);
    ASSERT_EQ(PAVO_Transport_UDP_WAN_deserializeBindingPing(&port, &uuid, &shared, b.data()), 1);
    EXPECT_EQ(port, 7412u);
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(uuid.value[8], 0xA8);

    // Big-endian form: flags 0x00, length 00 10, port read big-endian.
    b = ping(0, 0);
    b[21] = 0x00;
    b[22] = 0x00;
    b[23] = 0x10;
    b[24] = 0x00;
    b[25] = 0x00;
    b[26] = 0x1C;
    b[27] = 0xE8;
    ASSERT_EQ(PAVO_Transport_UDP_WAN_deserializeBindingPing(&port, &uuid, &shared, b.data()), 1);
    EXPECT_EQ(port, 7400u);
    EXPECT_EQ(shared, 0);

    struct {
        int offset;
        unsigned char value;
        const char *text;
    } bad[] = {{0, 'X', "invalid rtps message header"},
               {20, 0x15, "unexpected submessageId 21"},
               {21, 0x03, "unexpected submessageFlags 3"},
               {22, 0x14, "unexpected submessagePayloadLength 20"}};
    for (const auto &c : bad) {
        b = ping(7400, 0);
        b[c.offset] = c.value;
        LogCapture log;
        port = 99;
        EXPECT_EQ(PAVO_Transport_UDP_WAN_deserializeBindingPing(&port, &uuid, &shared, b.data()), 0)
            << c.text;
        EXPECT_TRUE(log.contains(c.text)) << log.all("|");
        EXPECT_EQ(port, 99u);
    }
}

int contains(const std::vector<unsigned char> &m) {
    REDABuffer buffer{static_cast<int32_t>(m.size()),
                      reinterpret_cast<char *>(const_cast<unsigned char *>(m.data()))};
    return PAVO_Transport_UDP_WAN_containsSerializedBindingPing(&buffer);
}

std::vector<unsigned char> message(std::initializer_list<std::vector<unsigned char>> subs) {
    std::vector<unsigned char> m = {'R', 'T', 'P', 'S', 2, 5, 1, 1, 0, 0,
                                    0,   0,   0,   0,   0, 0, 0, 0, 0, 0};
    for (const auto &s : subs) {
        m.insert(m.end(), s.begin(), s.end());
    }
    return m;
}

TEST(BindingPing, FoundAmongSubmessages) {
    EXPECT_EQ(contains(message({{0x82, 0x01, 0x00, 0x00}})), 1);
    EXPECT_EQ(contains(message({{0x15, 0x01, 0x00, 0x00}, {0x82, 0x01, 0x00, 0x00}})), 0);
    EXPECT_EQ(contains(message({{0x01, 0x01, 0x00, 0x00}, {0x82, 0x01, 0x00, 0x00}})), 1);
    EXPECT_EQ(contains(message(
                  {{0x09, 0x01, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
                   {0x82, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})),
              1);
    // Lengths that are not multiples of 4 or pass the end stop the walk.
    EXPECT_EQ(contains(message({{0x09, 0x01, 0x03, 0x00, 1, 2, 3}, {0x82, 0x01, 0x00, 0x00}})), 0);
    EXPECT_EQ(contains(message({{0x09, 0x01, 0x40, 0x00, 1, 2, 3, 4}})), 0);
    EXPECT_EQ(contains(message({{0x09, 0x00, 0x00, 0x04, 1, 2, 3, 4}, {0x82, 0x01}})), 0);
    EXPECT_EQ(contains(message({})), 0);
    std::vector<unsigned char> short23 = message({{0x82, 0x01, 0x00}});
    EXPECT_EQ(contains(short23), 0);
    REDABuffer none{0, nullptr};
    EXPECT_EQ(PAVO_Transport_UDP_WAN_containsSerializedBindingPing(&none), 0);
    EXPECT_EQ(contains(ping(7400, 0)), 1);
}

TEST(BindingPing, RoundTripTable) {
    struct {
        uint32_t port;
        int shared;
        unsigned char submessage[8]; // header and port as they go on the wire
    } cases[] = {
        {0, 0, {0x82, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {7400, 1, {0x82, 0x05, 0x10, 0x00, 0xE8, 0x1C, 0x00, 0x00}},
        {0x01020304, 0, {0x82, 0x01, 0x10, 0x00, 0x04, 0x03, 0x02, 0x01}},
        {0xFFFFFFFF, 1, {0x82, 0x05, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    const unsigned char head[] = {'R', 'T', 'P', 'S', 2, 5, 1, 1,  1,  2,
                                  3,   4,   5,   6,   7, 8, 9, 10, 11, 12};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        PAVO_Transport_UDP_WAN_UUID uuid;
        for (int i = 0; i < 9; ++i) {
            uuid.value[i] = static_cast<unsigned char>(c.port + 31 * i);
        }
        std::vector<unsigned char> b(PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE, 0xEE);
        PAVO_Transport_UDP_WAN_serializeBindingPing(b.data(), kGuid, c.port, &uuid, c.shared);
        EXPECT_EQ(memcmp(b.data(), head, sizeof(head)), 0);
        EXPECT_EQ(memcmp(b.data() + 20, c.submessage, sizeof(c.submessage)), 0);
        EXPECT_EQ(memcmp(b.data() + 28, uuid.value, 9), 0);
        EXPECT_EQ(std::vector<unsigned char>(b.begin() + 37, b.end()),
                  std::vector<unsigned char>(3, 0));

        uint32_t port = ~c.port;
        PAVO_Transport_UDP_WAN_UUID back{};
        int shared = -1;
        ASSERT_EQ(PAVO_Transport_UDP_WAN_deserializeBindingPing(&port, &back, &shared, b.data()),
                  1);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(shared, c.shared);
        EXPECT_EQ(memcmp(back.value, uuid.value, 9), 0);
        EXPECT_EQ(contains(b), 1);
    }
}

} // namespace
