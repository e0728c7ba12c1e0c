// The locator ping message and its type plugin: the 44-byte wire form, the
// encapsulations written and read, the sizes, the key (the sender's GUID
// alone) and the early end of a short message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../typePlugin/typePluginFixture.h"
#include "cdr/cdr_stream.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_log.h"
#include "support/bytes.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Bytes;

// Each ping carries the same GUID, so two results differ only in the locator. The address is 16
// octets with the IPv4 address in the last four: lastOctet 9 gives 127.0.0.9. Initialization comes
// first because it sets defaults of its own, a kind of -1 among them, which would overwrite the
// values set here.
PRESLocatorPingMessage ping(uint32_t port, unsigned char lastOctet) {
    PRESLocatorPingMessage m{};
    PRESLocatorPingMessage_initialize(&m);
    m.guid = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x000001C1u};
    m.locator.kind = 1;
    m.locator.port = port;
    m.locator.address.network_ordered_value[12] = 127;
    m.locator.address.network_ordered_value[15] = lastOctet;
    return m;
}

// An empty result means the plugin refused the encapsulation id. The 0xEE fill makes any byte the
// serializer counted but did not write visible in a comparison, where a zero could pass for a real
// value.
Bytes serialized(const PRESLocatorPingMessage &m, uint16_t id) {
    Bytes out(64, 0xEE);
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(out.data()), 64);
    if (PRESLocatorPingMessagePlugin_serialize(nullptr, &m, &s, 1, id, 1, nullptr) == 0) {
        return {};
    }
    // The cursor has passed the four header bytes as well, so a whole message comes to 44 bytes,
    // not 40.
    out.resize(static_cast<size_t>(s.currentPosition - s.buffer));
    return out;
}

// The bytes start at the encapsulation header, whose id decides how the rest is read.
bool read(Bytes bytes, PRESLocatorPingMessage *m) {
    return PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(
               m, reinterpret_cast<const char *>(bytes.data()),
               static_cast<uint32_t>(bytes.size())) != 0;
}

TEST(LocatorPingMessage, LittleEndianCdrIsFortyFourBytes) {
    // The sizes add up as 4 + 16 + 4 + 4 + 16 = 44. The GUID stays in network order even under the
    // little-endian header, so 0x000001C1 is 00 00 01 C1, while port 7401, 0x1CE9, is turned round
    // to E9 1C 00 00.
    const Bytes expected = {0x00, 0x01, 0x00, 0x00,                         // header
                            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // GUID
                            0x09, 0x0A, 0x0B, 0x0C, 0x00, 0x00, 0x01, 0xC1, //
                            0x01, 0x00, 0x00, 0x00,                         // kind
                            0xE9, 0x1C, 0x00, 0x00,                         // port 7401
                            0,    0,    0,    0,    0,    0,    0,    0,
                            0,    0,    0,    0,    127,  0,    0,    9};
    const PRESLocatorPingMessage m = ping(7401, 9);
    EXPECT_EQ(serialized(m, 1), expected);
    char buffer[64];
    uint32_t length = 0;
    // With a null buffer the call only reports the length needed, whatever length held before.
    ASSERT_EQ(PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(nullptr, &length, &m), 1);
    EXPECT_EQ(length, 44u);
    // On the way in, length is the buffer's capacity; on the way out, the bytes written. It has to
    // be set again after the size query.
    length = sizeof(buffer);
    ASSERT_EQ(PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(buffer, &length, &m), 1);
    ASSERT_EQ(length, 44u);
    EXPECT_EQ(std::memcmp(buffer, expected.data(), 44), 0);
    // A null length is refused even though the buffer is good.
    EXPECT_EQ(PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(buffer, nullptr, &m), 0);

    // Big-endian: the same but kind and port.
    const Bytes big = serialized(m, 0);
    ASSERT_EQ(big.size(), 44u);
    // Kind and port start at offset 20, after the 4-byte header and the 16-byte GUID.
    EXPECT_EQ(Bytes(big.begin() + 20, big.begin() + 28), (Bytes{0, 0, 0, 1, 0, 0, 0x1C, 0xE9}));
}

TEST(LocatorPingMessage, EncapsulationsWrittenAndRead) {
    const PRESLocatorPingMessage m = ping(7410, 2);
    const Bytes little = serialized(m, 1);
    for (uint16_t id = 0; id <= 13; ++id) {
        // Of the ids 0 to 13 this leaves 4, 5, 12 and 13 refused.
        const bool cdr = id <= 3 || (id >= 6 && id <= 11);
        EXPECT_EQ(serialized(m, id).empty(), !cdr) << id;
        // A refused id gives a size of 1, not 0, so a caller can't tell refusal by testing for
        // zero.
        EXPECT_EQ(PRESLocatorPingMessagePlugin_get_serialized_sample_max_size(nullptr, 1, id, 0),
                  cdr ? 44u : 1u)
            << id;
        // A refused id has no serialized form of its own, so a good little-endian message is
        // relabelled with it in the second header byte; the read then fails on the id alone.
        Bytes bytes = cdr ? serialized(m, id) : little;
        bytes[1] = static_cast<unsigned char>(id);
        PRESLocatorPingMessage back{};
        EXPECT_EQ(read(bytes, &back), cdr) << id;
        if (cdr) {
            EXPECT_EQ(back.locator.port, 7410u) << id;
            EXPECT_EQ(back.locator.kind, 1) << id;
            EXPECT_EQ(back.guid.objectId, 0x1C1u) << id;
            EXPECT_EQ(back.locator.address.network_ordered_value[15], 2) << id;
        }
    }
    EXPECT_EQ(PRESLocatorPingMessagePlugin_get_serialized_sample_min_size(nullptr, 1, 5, 0), 1u);
    EXPECT_EQ(PRESLocatorPingMessagePlugin_get_serialized_sample_size(nullptr, 1, 5, 0, &m), 1u);
    // A null sample gives 0, unlike the 1 of a refused id.
    EXPECT_EQ(PRESLocatorPingMessagePlugin_get_serialized_sample_size(nullptr, 1, 1, 0, nullptr),
              0u);
    // Without the encapsulation the four header bytes drop out: 44 becomes 40, and the key's 20
    // becomes 16.
    EXPECT_EQ(PRESLocatorPingMessagePlugin_get_serialized_sample_max_size(nullptr, 0, 1, 0), 40u);
    EXPECT_EQ(PRESLocatorPingMessagePlugin_get_serialized_key_max_size(nullptr, 1, 1, 0), 20u);
    EXPECT_EQ(PRESLocatorPingMessagePlugin_get_serialized_key_max_size(nullptr, 0, 1, 0), 16u);
}

TEST(LocatorPingMessage, PingsOfOneParticipantAreOneInstance) {
    PRESTypePlugin *plugin = PRESLocatorPingMessagePlugin_new();
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->endpointTypeName, "PRESLocatorPingMessage");
    EXPECT_EQ(plugin->getKeyKind(nullptr), 2);
    void *participant = plugin->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
    PRESTypePluginEndpointInfo info =
        pavo::test::endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
    void *endpoint = plugin->onEndpointAttached(participant, &info, 1, nullptr);
    ASSERT_NE(endpoint, nullptr);

    // Port and last octet both differ, so equal hashes show that the locator has no part in the
    // key.
    const PRESLocatorPingMessage a = ping(7410, 1);
    const PRESLocatorPingMessage b = ping(7411, 2);
    MIGRtpsKeyHash ha{};
    MIGRtpsKeyHash hb{};
    plugin->instanceToKeyHash(endpoint, &ha, &a, 1);
    plugin->instanceToKeyHash(endpoint, &hb, &b, 1);
    EXPECT_EQ(ha.length, 16);
    EXPECT_EQ(std::memcmp(ha.value, hb.value, 16), 0);
    // The hash begins with the host id, most significant byte first: 0x01020304 gives 1, 2, 3, 4.
    EXPECT_EQ(Bytes(ha.value, ha.value + 4), (Bytes{1, 2, 3, 4}));
    // The same hash from the serialized ping, in either order.
    for (uint16_t id : {uint16_t{0}, uint16_t{1}}) {
        Bytes bytes = serialized(b, id);
        MOXCdrStream s;
        MOXCdrStream_init(&s);
        // The stream starts at the header, from which the byte order is known; the GUID's bytes
        // are the same under both ids.
        MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
        MIGRtpsKeyHash fromBytes{};
        ASSERT_EQ(plugin->serializedSampleToKeyHash(endpoint, &s, &fromBytes, 1, nullptr), 1);
        EXPECT_EQ(std::memcmp(fromBytes.value, ha.value, 16), 0);
    }
    PRESLocatorPingMessage keyA{};
    PRESLocatorPingMessage keyB{};
    plugin->instanceToKey(endpoint, &keyA, &a);
    plugin->instanceToKey(endpoint, &keyB, &b);
    EXPECT_EQ(std::memcmp(&keyA.guid, &keyB.guid, sizeof(keyA.guid)), 0);

    // Detaching runs in reverse: the endpoint was attached with the participant's data, and both
    // came from the plugin, which goes last.
    plugin->onEndpointDetached(endpoint);
    plugin->onParticipantDetached(participant);
    PRESLocatorPingMessagePlugin_delete(plugin);
}

TEST(LocatorPingMessage, AShortTailEndsTheMessageEarly) {
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    const Bytes whole = serialized(ping(7410, 3), 1);
    // The cuts run from the bare header, n = 4, to one byte short of the whole, n = 43.
    for (size_t n = 4; n < whole.size(); ++n) {
        PRESLocatorPingMessage m{};
        const size_t left = n - 4; // past the header
        // Each member that does not fit ends the read; the message stands
        // when at most 3 bytes were left over.
        const size_t atMember = left < 16   ? left
                                : left < 20 ? left - 16
                                : left < 24 ? left - 20
                                            : left - 24;
        EXPECT_EQ(read(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), &m),
                  atMember <= 3)
            << n;
    }
    PRESLocatorPingMessage m{};
    EXPECT_TRUE(read(Bytes(whole.begin(), whole.begin() + 22), &m));
    EXPECT_EQ(m.guid.hostId, 0x01020304u);
    EXPECT_EQ(m.locator.kind, -1); // not read: the initial value
    // Three bytes can't hold the header itself, so the allowance for a short tail does not apply.
    EXPECT_FALSE(read(Bytes(whole.begin(), whole.begin() + 3), &m));
    // With n = 33 five address octets are present, and index 5 is the first one missing.
    EXPECT_TRUE(log.contains("address.network_ordered_value[5]."));
}

} // namespace
