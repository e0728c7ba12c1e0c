// The participant-state sample: its 40-byte wire form in both byte orders,
// the key and key hash, refused encapsulations and short buffers, and the
// process-wide plugin slot.
#include <gtest/gtest.h>

#include <vector>

#include "disc/disc_participantState.h"
#include "discFixture.h"

namespace {

using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

// All prefix words differ between the two GUIDs, so a swapped GUID or misplaced word shows in the
// comparisons. Both end in the participant object id 0x000001C1.
const DISCParticipantState kSample = {DISC_PARTICIPANT_STATE_IGNORED,
                                      {0x0A0B0C0D, 0x01020304, 0x05060708, 0x000001C1},
                                      {0x11121314, 0x21222324, 0x31323334, 0x000001C1}};

bool participantStateSameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

// The encapsulation kind has to be set on the stream before the call, since the header is written
// from it. The caller passes a kind and a byte order that belong together. The 64-octet buffer
// leaves room beyond the 40 octets expected.
std::vector<unsigned char> serialize(uint16_t encapsulation, unsigned char endian) {
    Stream out(64, endian);
    out->encapsulationKind = encapsulation;
    out->encapsulationOptions = 0;
    EXPECT_EQ(
        DISCParticipantStateTypePlugin_serialize(nullptr, &kSample, out.get(), 1, 0, 1, nullptr),
        1);
    return out.written();
}

TEST(ParticipantState, SerializesTo40BytesAndBackInEitherByteOrder) {
    struct Case {
        uint16_t encapsulation;
        unsigned char endian;
        std::vector<unsigned char> state;
    };
    // Kind 1 is little-endian CDR and kind 0 big-endian. The first four octets are the header,
    // whose id is big-endian in both cases; the next four are the state value 1 in the stream's
    // own order.
    const Case cases[] = {{1, kLittle, {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
                          {0, kBig, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}}};
    // Each case is written, checked octet by octet and read back. The reading stream is
    // deliberately created with the opposite byte order, so the state comes out right only if
    // deserialize takes the order from the header.
    for (const Case &c : cases) {
        const std::vector<unsigned char> bytes = serialize(c.encapsulation, c.endian);
        // 4 octets of header, 4 of state and 16 for each of the two GUIDs.
        ASSERT_EQ(bytes.size(), 40u);
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8), c.state);
        // Each GUID word is big-endian whatever the stream's order.
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 8, bytes.begin() + 12),
                  (std::vector<unsigned char>{0x0A, 0x0B, 0x0C, 0x0D}));
        // The subject GUID starts at 24, after the header (4), the state (4) and the source GUID
        // (16).
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 24, bytes.begin() + 28),
                  (std::vector<unsigned char>{0x11, 0x12, 0x13, 0x14}));

        // The reader learns the order from the header.
        Stream in(bytes, c.endian == kLittle ? kBig : kLittle);
        DISCParticipantState back{};
        DISCParticipantStateTypePluginSupport_initializeData(&back);
        // The plugin takes the sample by a pointer to a pointer, so a local holder is passed
        // instead of the sample's address.
        void *holder = &back;
        ASSERT_EQ(DISCParticipantStateTypePlugin_deserialize(nullptr, &holder, nullptr, in.get(), 1,
                                                             1, nullptr),
                  1);
        EXPECT_EQ(back.state, kSample.state);
        EXPECT_TRUE(
            participantStateSameGuid(back.sourceParticipantGuid, kSample.sourceParticipantGuid));
        EXPECT_TRUE(
            participantStateSameGuid(back.subjectParticipantGuid, kSample.subjectParticipantGuid));

        // The hash must be the same from the original and from the copy that was read back. It
        // must also equal octets 24 to 39 on the wire, the big-endian subject GUID, whichever byte
        // order the stream had.
        MIGRtpsKeyHash fromSample{};
        MIGRtpsKeyHash fromBack{};
        ASSERT_EQ(
            DISCParticipantStateTypePlugin_instanceToKeyHash(nullptr, &fromSample, &kSample, 0), 1);
        ASSERT_EQ(DISCParticipantStateTypePlugin_instanceToKeyHash(nullptr, &fromBack, &back, 0),
                  1);
        EXPECT_EQ(fromSample.length, 16);
        EXPECT_EQ(0, std::memcmp(fromSample.value, fromBack.value, 16));
        EXPECT_EQ(0, std::memcmp(fromSample.value, bytes.data() + 24, 16));
    }
    // The second argument decides whether the 4-octet encapsulation header is counted: 40 against
    // 36 for the sample, 20 against 16 for the key.
    EXPECT_EQ(DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(nullptr, 1, 0, 0), 40u);
    EXPECT_EQ(DISCParticipantStateTypePlugin_getSerializedSampleMaxSize(nullptr, 0, 0, 0), 36u);
    EXPECT_EQ(DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(nullptr, 1, 0, 0), 20u);
    EXPECT_EQ(DISCParticipantStateTypePlugin_getSerializedKeyMaxSize(nullptr, 0, 0, 0), 16u);
}

TEST(ParticipantState, RefusesOtherEncapsulationsAndShortInput) {
    // Starts from input that is valid throughout and changes nothing but the encapsulation id, so
    // a refusal can only be due to the id.
    std::vector<unsigned char> bytes = serialize(1, kLittle);
    // 0x8001 has the same low octet as the accepted id 1, so it catches a reader that looks at one
    // octet only.
    for (const uint16_t id : {uint16_t{4}, uint16_t{5}, uint16_t{12}, uint16_t{0x8001}}) {
        // The id is stored high octet first in either byte order.
        bytes[0] = static_cast<unsigned char>(id >> 8);
        bytes[1] = static_cast<unsigned char>(id);
        Stream in(bytes, kLittle);
        DISCParticipantState back{};
        void *holder = &back;
        EXPECT_EQ(DISCParticipantStateTypePlugin_deserialize(nullptr, &holder, nullptr, in.get(), 1,
                                                             1, nullptr),
                  0)
            << id;
    }
    // Serialized anew because the loop above overwrote the id.
    bytes = serialize(1, kLittle);
    // The cuts fall in different places: nothing at all, inside the header (3), inside the state
    // (7), one octet before the end of the source GUID (23) and one before the end of the sample
    // (39).
    for (size_t length : {0u, 3u, 7u, 23u, 39u}) {
        Stream in(std::vector<unsigned char>(bytes.begin(), bytes.begin() + length), kLittle);
        DISCParticipantState back{};
        void *holder = &back;
        EXPECT_EQ(DISCParticipantStateTypePlugin_deserialize(nullptr, &holder, nullptr, in.get(), 1,
                                                             1, nullptr),
                  0)
            << length;
    }
    // No room to write.
    Stream small(39, kLittle);
    // With 39 octets for a sample of 40 the call must report failure.
    small->encapsulationKind = 1;
    EXPECT_EQ(
        DISCParticipantStateTypePlugin_serialize(nullptr, &kSample, small.get(), 1, 0, 1, nullptr),
        0);
}

TEST(ParticipantState, KeyIsTheSubject) {
    Stream out(32, kLittle);
    out->encapsulationKind = 1;
    ASSERT_EQ(
        DISCParticipantStateTypePlugin_serializeKey(nullptr, &kSample, out.get(), 1, 0, 1, nullptr),
        1);
    // The header's 4 octets and one GUID of 16: neither the state nor the source GUID is part of
    // the key.
    ASSERT_EQ(out.used(), 20u);
    Stream in(out.written(), kLittle);
    DISCParticipantState back{};
    DISCParticipantStateTypePluginSupport_initializeData(&back);
    void *holder = &back;
    ASSERT_EQ(DISCParticipantStateTypePlugin_deserializeKey(nullptr, &holder, nullptr, in.get(), 1,
                                                            1, nullptr),
              1);
    EXPECT_TRUE(
        participantStateSameGuid(back.subjectParticipantGuid, kSample.subjectParticipantGuid));
    // The key carries no state, so reading it leaves the sample at UNKNOWN.
    EXPECT_EQ(back.state, DISC_PARTICIPANT_STATE_UNKNOWN);

    MIGRtpsGuid key{};
    ASSERT_EQ(DISCParticipantStateTypePlugin_instanceToKey(nullptr, &key, &kSample), 1);
    // Starts as a full copy with a state and a source GUID, so the checks below prove that
    // keyToInstance resets both and does not merely leave them alone.
    DISCParticipantState fromKey = kSample;
    ASSERT_EQ(DISCParticipantStateTypePlugin_keyToInstance(nullptr, &fromKey, &key), 1);
    EXPECT_EQ(fromKey.state, DISC_PARTICIPANT_STATE_UNKNOWN);
    EXPECT_TRUE(participantStateSameGuid(fromKey.sourceParticipantGuid, MIGRtpsGuid{0, 0, 0, 0}));
    EXPECT_TRUE(
        participantStateSameGuid(fromKey.subjectParticipantGuid, kSample.subjectParticipantGuid));
    EXPECT_EQ(DISCParticipantStateTypePlugin_getKeyKind(nullptr), 2);
}

TEST(ParticipantState, TheSlotIsProcessWide) {
    // The call returns the address of the slot, not the plugin, so that the owner can clear it
    // later.
    PRESTypePlugin **first = DISCParticipantStateTypePlugin_assert(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(*first, nullptr);
    PRESTypePlugin *plugin = *first;
    // With the slot already filled, an argument of 0 must give the same slot holding the same
    // plugin.
    PRESTypePlugin **second = DISCParticipantStateTypePlugin_assert(0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(*second, plugin);
    EXPECT_EQ(plugin->typePluginKind, PRES_TYPEPLUGIN_KIND_DEFAULT);
    EXPECT_EQ(plugin->typePluginVersion[0], 2);
    EXPECT_EQ(plugin->serialize, DISCParticipantStateTypePlugin_serialize);
    EXPECT_NE(plugin->getBuffer, nullptr);
    // The owner frees and clears; the next assert makes a new one.
    DISCParticipantStateTypePlugin_delete(plugin);
    *first = nullptr;
    // The slot was set to null by hand, since delete is given the plugin and not the slot. A stale
    // pointer left there could be handed out again.
    PRESTypePlugin **again = DISCParticipantStateTypePlugin_assert(1);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(*again, nullptr);
    // Deleting and clearing once more leaves the slot empty for whatever runs next in this
    // process.
    DISCParticipantStateTypePlugin_delete(*again);
    *again = nullptr;
}

} // namespace
