// The XCDR headers this library writes and reads, compared byte for byte
// with an independent implementation's CDR writer for the same IDL types.
// Known differences allowed for: it sets must-understand on key members'
// EMHEADERs, and it writes XCDR2 encapsulations for appendable and mutable
// types even when XCDR1 is asked for, so only the final type's XCDR1 id is
// compared.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Shapes.h"
#include "cdr/cdr_string.h"
#include "dds/dds.h"
#include "dds/ddsi/ddsi_cdrstream.h"
#include "dds/ddsi/q_protocol.h"
#include "support/bytes.h"
#include "xcdr/xcdr_stream.h"

namespace {

using pavo::test::Bytes;

// Returns the body alone, with no encapsulation header in front, which is why callers skip four
// bytes of our output or write none. The bytes are copied out before the stream is released.
// EXPECT is used because ASSERT cannot return from a function with a result.
Bytes peerWrite(const void *sample, const dds_topic_descriptor_t &desc, uint32_t xcdrVersion) {
    dds_ostreamLE_t os;
    dds_ostreamLE_init(&os, 0, xcdrVersion);
    EXPECT_NE(dds_stream_writeLE(&os, static_cast<const char *>(sample), desc.m_ops), nullptr);
    Bytes out(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
    dds_ostreamLE_fini(&os);
    return out;
}

// The cast holds as long as both enumerations number final, appendable and mutable alike.
// EncapsulationIds checks those three values before it relies on them.
MOXCdrExtensibilityKind peerExtensibility(const dds_topic_descriptor_t &desc) {
    enum ddsi_sertype_extensibility ext = DDSI_SERTYPE_EXT_FINAL;
    EXPECT_TRUE(dds_stream_extensibility(desc.m_ops, &ext));
    return static_cast<MOXCdrExtensibilityKind>(ext);
}

// The two header bytes of a peer encapsulation constant (kept in memory in
// wire order).
Bytes peerId(uint16_t constant) {
    Bytes b(2);
    std::memcpy(b.data(), &constant, 2);
    return b;
}

// Writes a whole four-byte header but returns its first two bytes, the id; the other two are
// options, and the padding count in them is checked by FinalBodyAndClosingPadding. The 1 passed to
// both calls selects little endian, matching the _LE constants it is compared with.
Bytes ourHeader(MOXCdrExtensibilityKind ext, unsigned char xcdr2) {
    std::vector<char> buffer(4);
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, buffer.data(), 4);
    const uint16_t id = MOXXCdrEncapsulation_getEncapsulationId(1, xcdr2, ext);
    EXPECT_TRUE(MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(&s, id, 1));
    return Bytes(buffer.begin(), buffer.begin() + 2);
}

// A little-endian output stream over its own buffer. The stream holds pointers into that buffer,
// so a copy of this struct would still write into the original's memory.
struct OurStream {
    // The buffer starts as 0x5A rather than zero, so an alignment gap that was skipped without
    // being zeroed shows up in a byte comparison. The settings follow the init call so that they
    // stand whatever it sets.
    explicit OurStream(uint16_t id) : buffer(256, '\x5A') {
        std::memset(&s, 0, sizeof s);
        MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
        s.zeroOnAlign = 1;
        s.endian = MOX_CDR_LITTLE_ENDIAN;
        s.encapsulationKind = id;
    }
    Bytes written() const {
        return Bytes(buffer.begin(), buffer.begin() + (s.currentPosition - buffer.data()));
    }
    std::vector<char> buffer;
    MOXCdrStream s;
};

TEST(XCdrInterop, EncapsulationIds) {
    // These three lines come first because the ids below are computed from the same cast.
    EXPECT_EQ(peerExtensibility(interop_Fin_desc), MOX_CDR_FINAL_EXTENSIBILITY);
    EXPECT_EQ(peerExtensibility(interop_App_desc), MOX_CDR_EXTENSIBLE_EXTENSIBILITY);
    EXPECT_EQ(peerExtensibility(interop_Mut_desc), MOX_CDR_MUTABLE_EXTENSIBILITY);
    EXPECT_EQ(ourHeader(peerExtensibility(interop_Fin_desc), 1), peerId(CDR2_LE));
    EXPECT_EQ(ourHeader(peerExtensibility(interop_App_desc), 1), peerId(D_CDR2_LE));
    EXPECT_EQ(ourHeader(peerExtensibility(interop_Mut_desc), 1), peerId(PL_CDR2_LE));
    EXPECT_EQ(ourHeader(peerExtensibility(interop_Fin_desc), 0), peerId(CDR_LE));
    EXPECT_EQ(ourHeader(MOX_CDR_MUTABLE_EXTENSIBILITY, 0), peerId(PL_CDR_LE));
}

// The body is a four-byte long and one octet, five bytes. Closing it to a multiple of four takes
// three more, and that 3 must come back in pad and also stand in the last header byte.
TEST(XCdrInterop, FinalBodyAndClosingPadding) {
    interop_Fin f{};
    f.a = 0x01020304;
    f.b = 0xEE;
    const Bytes peer = peerWrite(&f, interop_Fin_desc, CDR_ENC_VERSION_2);
    OurStream ours(7);
    ASSERT_TRUE(MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(&ours.s, 7, 1));
    // Alignment must be counted from the first body byte and not from the header, so the base is
    // moved once the header is written.
    ours.s.alignBase = ours.s.currentPosition;
    ASSERT_TRUE(MOXCdrStream_serializeLong(&ours.s, &f.a));
    ASSERT_TRUE(MOXCdrStream_serializeOctet(&ours.s, &f.b));
    unsigned char pad = 0;
    ASSERT_TRUE(MOXXCdrStream_finish(&ours.s, &pad, 1));
    const Bytes all = ours.written();
    ASSERT_EQ(peer.size(), 5u);
    // Compares as many bytes as the peer wrote, after our four header bytes. Our closing padding
    // lies beyond that range and is covered by the two checks below.
    EXPECT_EQ(Bytes(all.begin() + 4, all.begin() + 4 + peer.size()), peer);
    EXPECT_EQ(pad, 3);
    EXPECT_EQ(all[3], 3);
}

TEST(XCdrInterop, AppendableDHeader) {
    interop_App a{};
    a.a = 7;
    a.s = const_cast<char *>("hello");
    const Bytes peer = peerWrite(&a, interop_App_desc, CDR_ENC_VERSION_2);
    OurStream ours(9);
    // The length is not known until the members are written, so its place is reserved here and
    // filled in through the returned pointer afterwards. Here it is 14: 4 for the long, 4 for the
    // string length and 6 for "hello" with its terminator.
    char *dheader = MOXXCdrStream_serializeDHeader(&ours.s);
    ASSERT_NE(dheader, nullptr);
    ASSERT_TRUE(MOXCdrStream_serializeLong(&ours.s, &a.a));
    ASSERT_TRUE(MOXCdrStream_serializeString(&ours.s, a.s, 100));
    ASSERT_TRUE(MOXXCdrStream_serializeDHeaderLength(&ours.s, dheader));
    EXPECT_EQ(ours.written(), peer);

    // And our reader narrows to the peer's body.
    std::vector<char> copy(peer.begin(), peer.end());
    MOXCdrStream r{};
    MOXXCdrStream_initWithBuffer(&r, copy.data(), static_cast<uint32_t>(copy.size()));
    MOXXCdrStreamState state{};
    uint32_t length = 0;
    ASSERT_TRUE(MOXXCdrStream_deserializeDHeader(&r, nullptr, &length, nullptr, &state));
    EXPECT_EQ(length, peer.size() - 4);
}

// Works in three passes: walk the peer's sample header by header, look one member up by id, then
// rebuild the sample from the collected members and compare it whole.
TEST(XCdrInterop, MutableMemberHeaders) {
    int16_t shorts[3] = {1, -2, 3};
    interop_Mut m{};
    m.k = 42;
    m.b = 9;
    m.c = 0x1122334455667788LL;
    m.s = const_cast<char *>("xyz");
    m.q._buffer = shorts;
    m.q._length = 3;
    m.q._maximum = 3;
    m.d = 2.5;
    const Bytes peer = peerWrite(&m, interop_Mut_desc, CDR_ENC_VERSION_2);
    std::vector<char> copy(peer.begin(), peer.end());

    // Read every member header of the peer's sample with our reader.
    MOXCdrStream r{};
    MOXXCdrStream_initWithBuffer(&r, copy.data(), static_cast<uint32_t>(copy.size()));
    r.encapsulationKind = 11;
    MOXXCdrStreamState state{};
    uint32_t body = 0;
    ASSERT_TRUE(MOXXCdrStream_deserializeDHeader(&r, nullptr, &body, nullptr, &state));
    struct Member {
        uint32_t id, length, lc;
        unsigned char mu;
        const char *value;
    };
    std::vector<Member> members;
    for (;;) {
        uint32_t raw = 0;
        // The length code is not among the values the header reader returns, so the raw word is
        // peeked at before that call moves the position. It sits in bits 28 to 30, below the
        // must-understand bit.
        std::memcpy(&raw, r.currentPosition, 4);
        Member mem{};
        mem.lc = (raw >> 28) & 7;
        if (!MOXXCdrStream_deserializeV2ParameterHeader(&r, nullptr, &mem.id, &mem.length,
                                                        &mem.mu)) {
            break;
        }
        mem.value = r.currentPosition;
        members.push_back(mem);
        r.currentPosition += mem.length;
        // A member header starts on a four-byte boundary: after the one-byte value of b, three
        // bytes are skipped.
        MOXXCdrStream_align(&r, 4);
        // Ends the walk once the body is used up; otherwise the next peek would read past the
        // copied sample.
        if (r.currentPosition - r.buffer >= static_cast<int64_t>(body)) {
            break;
        }
    }
    ASSERT_EQ(members.size(), 6u);
    // Strings and sequences include their own four-byte count: "xyz" with its terminator gives 4 +
    // 4, three shorts give 4 + 6.
    const uint32_t expectedLength[] = {4, 1, 8, 4 + 4, 4 + 6, 8};
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].id, i + 1);
        EXPECT_EQ(members[i].length, expectedLength[i]) << "member " << i + 1;
        EXPECT_EQ(members[i].mu, i == 0 ? 1 : 0) << "only the key member must be understood";
    }
    // Reading the DHEADER narrowed the stream to the body and saved the outer bounds in state.
    // They are put back and the position is rewound, so the search by id starts from the beginning
    // of the sample.
    r.buffer = state.buffer;
    r.alignBase = state.alignBase;
    r.bufferLength = state.bufferLength;
    r.currentPosition = r.buffer;
    uint32_t length = 0;
    ASSERT_TRUE(MOXXCdrStream_findV2MutableSampleMember(&r, 6, &length));
    double d = 0;
    // Copied rather than read through a double pointer, because XCDR2 aligns eight-byte values to
    // four and the address may not suit a double.
    std::memcpy(&d, r.currentPosition, 8);
    EXPECT_EQ(d, 2.5);

    // Write the same members with our writer: same DHEADER and EMHEADERs.
    OurStream ours(11);
    char *dheader = MOXXCdrStream_serializeDHeader(&ours.s);
    ASSERT_NE(dheader, nullptr);
    for (const auto &mem : members) {
        unsigned char failed = 1;
        // A non-null result is the place of a separate length word, which can be filled in once
        // the value is written. Null means the length code already tells the size.
        char *nextInt =
            MOXXCdrStream_serializeV2ParameterHeader(&ours.s, &failed, mem.id, mem.mu, mem.lc);
        ASSERT_EQ(failed, 0);
        // The value is the peer's own bytes, copied one by one, so the final comparison tests
        // headers, lengths and padding rather than how values are encoded. The pointers lead into
        // copy, which must outlive this loop.
        ASSERT_TRUE(MOXXCdrStream_serializePrimitiveArray(&ours.s, mem.value, 0, 1, 1, mem.length));
        if (nextInt != nullptr) {
            ASSERT_TRUE(MOXXCdrStream_serializeDHeaderLength(&ours.s, nextInt));
        }
        // Padding belongs between members, not after the last. The address comparison works
        // because the loop takes its elements by reference.
        if (&mem != &members.back()) {
            ASSERT_TRUE(MOXXCdrStream_align(&ours.s, 4));
        }
    }
    ASSERT_TRUE(MOXXCdrStream_serializeDHeaderLength(&ours.s, dheader));
    EXPECT_EQ(ours.written(), peer);
}

} // namespace
