// XCDR stream: encapsulation ids and headers, closing padding, EMHEADER
// length codes, DHEADER and XCDR1 parameter headers, primitive runs and the
// array size iterator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cdr/support.h"
#include "log/log_mask.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_stream.h"

namespace {

// Owns the bytes and a stream whose pointers lead into them, so an instance is used in place:
// copying it or resizing the vector would leave s pointing at other storage.
struct XStream {
    // The 0xAA fill makes a byte the stream zeroed distinguishable from one it merely stepped
    // over.
    explicit XStream(size_t length) : bytes(length, '\xAA') { reset(); }
    explicit XStream(std::vector<unsigned char> content) : bytes(content.begin(), content.end()) {
        reset();
    }
    // Rewinds the stream and undoes any narrowing, but leaves the bytes as they are, so the same
    // input can be parsed again. The memset also clears needByteSwap, which undoes bigEndian().
    void reset() {
        std::memset(&s, 0, sizeof s);
        MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
        s.endian = MOX_CDR_LITTLE_ENDIAN;
    }
    // Both fields must change together: endian names the byte order, while needByteSwap makes the
    // primitives swap. Setting the swap flag to 1 here presumes a little-endian host.
    void bigEndian() {
        s.endian = MOX_CDR_BIG_ENDIAN;
        s.needByteSwap = 1;
    }
    uint32_t offset() const { return static_cast<uint32_t>(s.currentPosition - bytes.data()); }
    unsigned char at(size_t i) const { return static_cast<unsigned char>(bytes[i]); }
    std::vector<char> bytes;
    MOXCdrStream s;
};

// Shifting rather than copying memory gives little-endian bytes on any host: 0x80000005 becomes 05
// 00 00 80.
std::vector<unsigned char> le32(std::initializer_list<uint32_t> words) {
    std::vector<unsigned char> out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<unsigned char>(w >> (8 * i)));
        }
    }
    return out;
}

// gtest builds a new fixture for each test, so a message asserted with log.contains cannot come
// from an earlier test.
class XCdrStreamLog : public ::testing::Test {
  protected:
    // Errors of every xcdr submodule.
    cdrtest::LogCapture log{MOXXCdrLog_setBitmaps, MOX_LOG_BIT_EXCEPTION, 0xFFFFFFFFu};
};

TEST(XCdrEncapsulation, IdTablesAndNativeIds) {
    // The low bit of every expected id equals the little flag. XCDR1 gives extensibility 1 the
    // plain id 1, while XCDR2 has a separate pair, 8 and 9. The unknown extensibility 7 falls back
    // to the plain id of its version, here 7.
    struct Case {
        unsigned char little, xcdr2;
        MOXCdrExtensibilityKind ext;
        uint16_t id;
    } cases[] = {{1, 1, 1, 9}, {0, 0, 2, 2}, {1, 0, 1, 1}, {0, 1, 0, 6}, {1, 1, 2, 11},
                 {0, 1, 1, 8}, {1, 0, 2, 3}, {1, 1, 7, 7}, {0, 0, 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(MOXXCdrEncapsulation_getEncapsulationId(c.little, c.xcdr2, c.ext), c.id)
            << int(c.little) << int(c.xcdr2) << c.ext;
    }
    // Both native ids are odd, that is little endian, so these expectations hold on a
    // little-endian host only.
    EXPECT_EQ(MOXXCdrEncapsulationId_getNativePlainCdr2(), 7);
    EXPECT_EQ(MOXXCdrEncapsulationId_getNativePlCdr2(), 11);
}

TEST(XCdrEncapsulation, HeaderIsBigEndianAndSetsByteOrder) {
    XStream x(8);
    // The id goes out high byte first, whatever byte order it announces. Id 8 is even, so the
    // stream must switch to big endian and start swapping for everything after the header.
    ASSERT_TRUE(MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(&x.s, 8, 0));
    EXPECT_EQ(x.at(0), 0x00);
    EXPECT_EQ(x.at(1), 0x08);
    EXPECT_EQ(x.at(2), 0);
    EXPECT_EQ(x.at(3), 0);
    EXPECT_EQ(x.s.endian, MOX_CDR_BIG_ENDIAN);
    EXPECT_EQ(x.s.needByteSwap, 1);

    // Id 0x000b is 11, odd and therefore native here, so no swap is set. The nonzero options
    // 0x1234 are there to show that they are dropped.
    const unsigned char header[4] = {0x00, 0x0b, 0x12, 0x34};
    XStream y(4);
    ASSERT_TRUE(MOXXCdrStream_serializeAndSetCdrEncapsulationFromHeader(&y.s, header));
    EXPECT_EQ(y.s.encapsulationKind, 11);
    EXPECT_EQ(y.s.needByteSwap, 0);
    EXPECT_EQ(y.at(2), 0); // the header's own options are not copied
    EXPECT_EQ(y.at(3), 0);
    // The first header filled the 4-byte buffer, so a second one has no room.
    EXPECT_FALSE(MOXXCdrStream_serializeAndSetCdrEncapsulationFromHeader(&y.s, header));

    // Reading, unlike writing from a header, keeps the options. Id 10 is even, so the reader turns
    // swapping on, and the position ends just past the 4 header bytes.
    XStream r(std::vector<unsigned char>{0x00, 0x0a, 0x00, 0x02});
    ASSERT_TRUE(MOXXCdrStream_deserializeAndSetCdrEncapsulation(&r.s));
    EXPECT_EQ(r.s.encapsulationKind, 10);
    EXPECT_EQ(r.s.encapsulationOptions, 2);
    EXPECT_EQ(r.s.needByteSwap, 1);
    EXPECT_EQ(r.s.currentPosition, r.s.buffer + 4);
    XStream both(std::vector<unsigned char>{0x00, 0x07, 0x12, 0x34});
    ASSERT_TRUE(MOXXCdrStream_deserializeAndSetCdrEncapsulation(&both.s));
    EXPECT_EQ(both.s.encapsulationKind, 7);
    EXPECT_EQ(both.s.encapsulationOptions, 0x1234); // both option bytes, big endian
    // Three bytes cannot hold the 4-byte header, even though the id itself is complete.
    XStream shortOne(std::vector<unsigned char>{0x00, 0x01, 0x00});
    EXPECT_FALSE(MOXXCdrStream_deserializeAndSetCdrEncapsulation(&shortOne.s));
}

TEST(XCdrStreamAlign, ZeroFillOnlyWhenAsked) {
    XStream x(16);
    x.s.currentPosition += 1;
    // From offset 1 the position moves to 4, and the skipped bytes keep their old content because
    // plain align does not zero.
    ASSERT_TRUE(MOXXCdrStream_align(&x.s, 4));
    EXPECT_EQ(x.offset(), 4u);
    EXPECT_EQ(x.at(1), 0xAA);
    // An aligned position stays where it is.
    ASSERT_TRUE(MOXXCdrStream_align(&x.s, 4));
    EXPECT_EQ(x.offset(), 4u);
    x.s.currentPosition += 1;
    // The last argument turns on zero fill for this call alone: bytes 5 to 7 are cleared and
    // zeroOnAlign is back at 0 afterwards.
    ASSERT_TRUE(MOXXCdrStream_align_ex(&x.s, 8, 1));
    EXPECT_EQ(x.offset(), 8u);
    EXPECT_EQ(x.at(6), 0);
    EXPECT_EQ(x.s.zeroOnAlign, 0);
    // Aligning 13 to 8 would need offset 16, past the shortened end at 14. The refusal must leave
    // the position untouched.
    x.s.bufferLength = 14;
    x.s.currentPosition = x.bytes.data() + 13;
    EXPECT_FALSE(MOXXCdrStream_align(&x.s, 8));
    EXPECT_EQ(x.offset(), 13u);
}

TEST_F(XCdrStreamLog, FinishPadsAndRecordsPadCount) {
    // A body of 13 bytes needs 3 more to reach a multiple of 4. With record set, that count also
    // lands in the last header byte; without it the padding is still written and reported through
    // pad, but the options stay 0.
    struct Case {
        uint32_t body;
        unsigned char record, pad, option;
    } cases[] = {{12, 1, 0, 0}, {13, 1, 3, 3}, {13, 0, 3, 0}, {14, 1, 2, 2}};
    for (const auto &c : cases) {
        XStream x(32);
        ASSERT_TRUE(MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(&x.s, 7, 1));
        x.s.alignBase = x.s.currentPosition;
        x.s.currentPosition += c.body;
        // Starts at a value no case expects, so a pad count of 0 proves that finish wrote it.
        unsigned char pad = 9;
        ASSERT_TRUE(MOXXCdrStream_finish(&x.s, &pad, c.record));
        EXPECT_EQ(pad, c.pad);
        EXPECT_EQ(x.s.encapsulationOptions, c.option);
        EXPECT_EQ(x.at(2), 0);
        EXPECT_EQ(x.at(3), c.option);
        EXPECT_EQ(x.offset(), 4 + c.body + c.pad);
        for (uint32_t i = 0; i < c.pad; ++i) {
            EXPECT_EQ(x.at(4 + c.body + i), 0) << "padding is always zeroed";
        }
    }
    // Offset 5 would have to be padded to 8, but the buffer ends at 7.
    XStream full(7);
    full.s.currentPosition += 5;
    unsigned char pad = 0;
    EXPECT_FALSE(MOXXCdrStream_finish(&full.s, &pad, 1));
    EXPECT_TRUE(log.contains("aligning to a 4-byte boundary serialization error"));
}

TEST(XCdrEmHeader, LengthCodes) {
    // The top bit of the first word is must-understand, the next three are the length code and the
    // low 28 are the id. Codes 0 to 3 mean 1, 2, 4 and 8 bytes. Code 4 takes the length from
    // NEXTINT and moves past it, to offset 8. Codes 5 to 7 read NEXTINT as an element count that
    // belongs to the member, so the offset stays 4 and its 4 bytes are included: 4 + 3 x 1 = 7, 4
    // + 3 x 4 = 16, 4 + 1 x 8 = 12.
    struct Case {
        std::vector<unsigned char> bytes;
        uint32_t id, length, offsetAfter;
        unsigned char mustUnderstand;
    } cases[] = {
        {le32({0x80000005u, 0}), 5, 1, 4, 1},
        {le32({0x10000006u, 0}), 6, 2, 4, 0},
        {le32({0x20000006u, 0}), 6, 4, 4, 0},
        {le32({0x30000006u, 0, 0}), 6, 8, 4, 0},
        {le32({0x40000007u, 12, 0, 0, 0}), 7, 12, 8, 0},
        {le32({0x50000008u, 3, 0, 0}), 8, 7, 4, 0},
        {le32({0x60000009u, 3, 0, 0, 0}), 9, 16, 4, 0},
        {le32({0xF000000Au, 1, 0, 0, 0}), 10, 12, 4, 1},
    };
    for (const auto &c : cases) {
        XStream x(c.bytes);
        uint32_t id = 0, length = 0;
        unsigned char mu = 9;
        ASSERT_TRUE(MOXXCdrStream_deserializeV2ParameterHeader(&x.s, nullptr, &id, &length, &mu))
            << c.id;
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(length, c.length) << c.id;
        EXPECT_EQ(mu, c.mustUnderstand);
        EXPECT_EQ(x.offset(), c.offsetAfter) << c.id;
    }
}

TEST(XCdrEmHeader, LengthThatCannotFitIsRefused) {
    // LC 7 with NEXTINT 0x40000000: 8 x n + 4 does not fit in 32 bits.
    XStream huge(le32({0x70000001u, 0x40000000u, 0}));
    uint32_t id = 0, length = 0;
    unsigned char mu = 0;
    EXPECT_FALSE(MOXXCdrStream_deserializeV2ParameterHeader(&huge.s, nullptr, &id, &length, &mu));
    // LC 4 claiming more than is left.
    XStream over(le32({0x40000001u, 9, 0}));
    MOXXCdrStreamState st{};
    EXPECT_FALSE(MOXXCdrStream_deserializeV2ParameterHeader(&over.s, &st, &id, &length, &mu));
    EXPECT_EQ(over.s.bufferLength, 12u);
    // A fitting one with a state narrows the stream to the member.
    XStream fits(le32({0x20000003u, 0x11223344u, 0}));
    ASSERT_TRUE(MOXXCdrStream_deserializeV2ParameterHeader(&fits.s, &st, &id, &length, &mu));
    EXPECT_EQ(fits.s.bufferLength, 4u);
    EXPECT_EQ(fits.s.buffer, fits.bytes.data() + 4);
    EXPECT_EQ(fits.s.alignBase, fits.bytes.data() + 4);
    EXPECT_EQ(st.bufferLength, 12u);
}

TEST(XCdrEmHeader, WriteWithNextIntBackPatched) {
    XStream x(32);
    x.s.currentPosition += 1;
    unsigned char failed = 9;
    // Offset 1 is aligned to 4, the header takes 4 to 7 and NEXTINT 8 to 11. The returned pointer
    // is the NEXTINT slot, to be filled once the member's size is known.
    char *nextInt = MOXXCdrStream_serializeV2ParameterHeader(&x.s, &failed, 7, 1, 4);
    ASSERT_NE(nextInt, nullptr);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(x.offset(), 12u);
    x.s.currentPosition += 5;
    // The length is the distance from the end of the slot to the current position, here 5. The
    // header word is 0x80000000 for must-understand, plus 4 << 28, plus id 7.
    ASSERT_TRUE(MOXXCdrStream_serializeDHeaderLength(&x.s, nextInt));
    uint32_t header = 0, length = 0;
    std::memcpy(&header, x.bytes.data() + 4, 4);
    std::memcpy(&length, nextInt, 4);
    EXPECT_EQ(header, 0xC0000007u);
    EXPECT_EQ(length, 5u);
    // Length code 2 has no NEXTINT, so null is the normal result. Callers must look at failed to
    // tell it from an error, as with code 8, which does not fit the three-bit field.
    EXPECT_EQ(MOXXCdrStream_serializeV2ParameterHeader(&x.s, &failed, 7, 0, 2), nullptr);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(MOXXCdrStream_serializeV2ParameterHeader(&x.s, &failed, 7, 0, 8), nullptr);
    EXPECT_EQ(failed, 1);
}

TEST(XCdrDHeader, OverflowRefusedAndSkip) {
    // The DHEADER claims 9 bytes but 4 follow.
    XStream x(le32({9, 1}));
    MOXXCdrStreamState st{};
    unsigned char overflow = 0;
    uint32_t length = 0;
    // A non-null start value makes the later null check prove that the failed call cleared body.
    char *body = reinterpret_cast<char *>(1);
    EXPECT_FALSE(MOXXCdrStream_deserializeDHeader(&x.s, &overflow, &length, &body, &st));
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(x.s.bufferLength, 8u);
    x.reset();
    EXPECT_FALSE(MOXXCdrStream_skipDHeader(&x.s, &overflow));
    EXPECT_EQ(overflow, 1);
    // A failed skip may move the position, but not beyond the buffer.
    EXPECT_LE(x.offset(), 8u);

    // The trailing word 7 lies outside the 4-byte body. Reading the header narrows the stream to
    // that body; skipping leaves the position at 4 + 4 = 8.
    XStream ok(le32({4, 0xABCDu, 7}));
    ASSERT_TRUE(MOXXCdrStream_deserializeDHeader(&ok.s, &overflow, &length, &body, &st));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(ok.s.bufferLength, 4u);
    EXPECT_EQ(body, ok.bytes.data() + 4);
    ok.reset();
    ASSERT_TRUE(MOXXCdrStream_skipDHeader(&ok.s, &overflow));
    EXPECT_EQ(ok.offset(), 8u);

    // In big endian the length 3 is stored as 00 00 00 03, so byte 3 carries it.
    XStream w(8);
    w.bigEndian();
    char *at = MOXXCdrStream_serializeDHeader(&w.s);
    ASSERT_NE(at, nullptr);
    w.s.currentPosition += 3;
    ASSERT_TRUE(MOXXCdrStream_serializeDHeaderLength(&w.s, at));
    EXPECT_EQ(w.at(3), 3);
    EXPECT_EQ(w.at(0), 0);
}

TEST(XCdrParameterHeader, ReadShortAndExtended) {
    // The first two bytes are 0x4005 in little endian: flag 0x4000 is must-understand and the rest
    // is id 5. The next two are the length.
    std::vector<unsigned char> shortForm = {0x05, 0x40, 0x04, 0x00, 1, 2, 3, 4};
    XStream x(shortForm);
    MOXXCdrStreamState st{};
    uint32_t id = 0, length = 0;
    unsigned char extended = 9, mu = 9;
    ASSERT_TRUE(
        MOXXCdrStream_deserializeV1ParameterHeader(&x.s, &st, &id, &length, &extended, &mu));
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(mu, 1);
    EXPECT_EQ(extended, 0);
    EXPECT_EQ(x.s.bufferLength, 4u);

    // Parameter id 0x3f01 announces the extended form, and 12 is the size of what follows it in
    // the header. Id and length use only 8 of those bytes, so the reader must step over the extra
    // 0xEEEEEEEE by the declared size: 4 + 12 = 16. In this form must-understand is bit 30 of the
    // id word.
    std::vector<unsigned char> ext = {0x01, 0x3f, 12, 0};
    for (auto b : le32({0x40000009u, 6, 0xEEEEEEEE, 0, 0})) {
        ext.push_back(b);
    }
    XStream e(ext);
    ASSERT_TRUE(
        MOXXCdrStream_deserializeV1ParameterHeader(&e.s, &st, &id, &length, &extended, &mu));
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(mu, 1);
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(e.offset(), 16u);

    // The length field asks for 8 bytes where 4 are present.
    std::vector<unsigned char> tooLong = {0x05, 0x00, 0x08, 0x00, 1, 2, 3, 4};
    XStream t(tooLong);
    EXPECT_FALSE(
        MOXXCdrStream_deserializeV1ParameterHeader(&t.s, &st, &id, &length, &extended, nullptr));
    // A length of 0x80000000 would be negative as a signed number and so could slip under a signed
    // comparison with the bytes left.
    std::vector<unsigned char> negative = {0x01, 0x3f, 8, 0};
    for (auto b : le32({1, 0x80000000u})) {
        negative.push_back(b);
    }
    XStream n(negative);
    EXPECT_FALSE(
        MOXXCdrStream_deserializeV1ParameterHeader(&n.s, &st, &id, &length, &extended, nullptr));
}

TEST(XCdrParameterHeader, WriteFinishAndSkipBack) {
    XStream x(40);
    MOXXCdrStreamState st{};
    // The stream is rebased to the first byte after the 4-byte header, and st holds what finish
    // needs to go back. The returned pointer is the length slot.
    char *len = MOXXCdrStream_serializeV1ParameterHeader(&x.s, &st, 0, 5, 1);
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(x.s.buffer, x.bytes.data() + 4);
    x.s.currentPosition += 3;
    // Three body bytes are padded to 4, and the stored length counts the padding, so a reader
    // lands on the next header at 8.
    ASSERT_TRUE(MOXXCdrStream_finishV1ParameterHeader(&x.s, &st, 0, 1, len));
    EXPECT_EQ(x.offset(), 8u);
    EXPECT_EQ(x.s.buffer, x.bytes.data());
    EXPECT_EQ(x.at(0), 0x05);
    EXPECT_EQ(x.at(1), 0x40);
    EXPECT_EQ(x.at(2), 4);
    EXPECT_EQ(x.at(7), 0);

    // An id of 0x3f05 is written in extended form. The on-wire 0x7f01 is 0x3f01 with 0x4000 set,
    // even though must-understand is 0 for this member.
    char *extLen = MOXXCdrStream_serializeV1ParameterHeader(&x.s, &st, 1, 0x3f05, 0);
    ASSERT_NE(extLen, nullptr);
    EXPECT_EQ(x.at(8), 0x01);
    EXPECT_EQ(x.at(9), 0x7f);
    x.s.currentPosition += 2;
    // The extended header runs from 8 to 20, the 2 body bytes end at 22 and padding brings that to
    // 24, so the 32-bit length slot gets 4.
    ASSERT_TRUE(MOXXCdrStream_finishV1ParameterHeader(&x.s, &st, 1, 1, extLen));
    uint32_t word = 0;
    std::memcpy(&word, extLen, 4);
    EXPECT_EQ(word, 4u);
    ASSERT_NE(MOXXCdrStream_serializeV1ParameterHeader(&x.s, nullptr, 0, MOX_XCDR_PID_SENTINEL, 0),
              nullptr);
    const uint32_t end = x.offset();

    // Position and alignment base go back together, so that alignment counts from the start of the
    // buffer again.
    x.s.currentPosition = x.bytes.data();
    x.s.alignBase = x.bytes.data();
    unsigned char sentinel = 9;
    // Each call steps over one header and its body, from 0 to 8, then to 24, then past the
    // sentinel, which is the only one to set the flag. The stream keeps its full length
    // throughout.
    ASSERT_TRUE(MOXXCdrStream_deserializeAndSkipV1ParameterHeader(&x.s, &sentinel));
    EXPECT_EQ(sentinel, 0);
    EXPECT_EQ(x.offset(), 8u);
    ASSERT_TRUE(MOXXCdrStream_deserializeAndSkipV1ParameterHeader(&x.s, &sentinel));
    EXPECT_EQ(sentinel, 0);
    EXPECT_EQ(x.offset(), 24u);
    ASSERT_TRUE(MOXXCdrStream_deserializeAndSkipV1ParameterHeader(&x.s, &sentinel));
    EXPECT_EQ(sentinel, 1);
    EXPECT_EQ(x.offset(), end);
    EXPECT_EQ(x.s.bufferLength, 40u);
}

TEST(XCdrParameterHeader, ShortLengthOverflowRefused) {
    // The buffer is larger than the body, so the refusal comes from the 16-bit length field: 65536
    // would be stored as 0.
    std::vector<char> big(70000);
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, big.data(), static_cast<uint32_t>(big.size()));
    MOXXCdrStreamState st{};
    char *len = MOXXCdrStream_serializeV1ParameterHeader(&s, &st, 0, 1, 0);
    ASSERT_NE(len, nullptr);
    s.currentPosition += 65536;
    EXPECT_FALSE(MOXXCdrStream_finishV1ParameterHeader(&s, &st, 0, 1, len));
}

TEST(XCdrStreamWString, ByteCountsByVersion) {
    // With encapsulation 1 the length counts characters of 4 bytes each, giving 4 + 3 x 4 = 16.
    // With id 7 it counts bytes, giving 4 + 3 = 7.
    XStream x1(le32({3, 0, 0, 0}));
    x1.s.encapsulationKind = 1;
    ASSERT_TRUE(MOXXCdrStream_skipWString(&x1.s));
    EXPECT_EQ(x1.offset(), 16u);
    XStream x2(le32({3, 0}));
    x2.s.encapsulationKind = 7;
    ASSERT_TRUE(MOXXCdrStream_skipWString(&x2.s));
    EXPECT_EQ(x2.offset(), 7u);
    // 4 x 0x40000001 wraps to 4 in 32 bits; it must be refused.
    XStream wrap(le32({0x40000001u, 0, 0}));
    wrap.s.encapsulationKind = 1;
    EXPECT_FALSE(MOXXCdrStream_skipWString(&wrap.s));
    // The count is still reported when the elements cannot be skipped, so length alone does not
    // signal success.
    XStream seq(le32({0xFFFFFFFFu, 0}));
    uint32_t length = 0;
    EXPECT_FALSE(MOXXCdrStream_skipWStringSequence(&seq.s, &length));
    EXPECT_EQ(length, 0xFFFFFFFFu);
    // The first string is empty and takes only its length word; the second has one 4-byte
    // character: 4 + 4 + 8 = 16.
    XStream seq2(le32({2, 0, 1, 0x41}));
    seq2.s.encapsulationKind = 1;
    ASSERT_TRUE(MOXXCdrStream_skipWStringSequence(&seq2.s, &length));
    EXPECT_EQ(seq2.offset(), 16u);
}

TEST(XCdrStreamMutable, FindMemberInPlace) {
    // DHEADER, member 1 (LC 2, 4 bytes), member 2 (LC 0, 1 byte).
    XStream x(le32({13, 0x20000001u, 0xAABBCCDDu, 0x00000002u, 0x000000EE}));
    uint32_t length = 0;
    ASSERT_TRUE(MOXXCdrStream_findV2MutableSampleMember(&x.s, 2, &length));
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(x.offset(), 16u);
    EXPECT_EQ(x.s.bufferLength, 20u);
    EXPECT_EQ(x.s.buffer, x.bytes.data());
    // The successful search moved the position, and a search has to begin at the DHEADER.
    x.reset();
    EXPECT_FALSE(MOXXCdrStream_findV2MutableSampleMember(&x.s, 3, &length));
    EXPECT_EQ(x.s.bufferLength, 20u);
    XStream empty(le32({0}));
    EXPECT_FALSE(MOXXCdrStream_findV2MutableSampleMember(&empty.s, 0, &length));
    // The DHEADER claims 100 bytes with only 4 behind it.
    XStream liar(le32({100, 0}));
    EXPECT_FALSE(MOXXCdrStream_findV2MutableSampleMember(&liar.s, 0, &length));
}

TEST(XCdrStreamPrimitive, ArraysSwapPerElement) {
    const uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
    XStream x(16);
    x.bigEndian();
    x.s.currentPosition += 1;
    // Offset 1 is aligned to 2 and three 2-byte elements end at 8. Swapping is done within each
    // element, so 0x0102 is stored as 01 02 while the order of elements is kept.
    ASSERT_TRUE(MOXXCdrStream_serializePrimitiveArray(&x.s, shorts, 1, 2, 2, 3));
    EXPECT_EQ(x.offset(), 8u);
    EXPECT_EQ(x.at(2), 0x01);
    EXPECT_EQ(x.at(3), 0x02);
    uint16_t back[3] = {};
    x.s.currentPosition = x.bytes.data() + 1;
    ASSERT_TRUE(MOXXCdrStream_deserializePrimitiveArray(&x.s, back, 1, 2, 2, 3));
    EXPECT_EQ(back[2], 0x0506);
    // Eight bytes are still free, so it is the element size of 3 that is refused, not a lack of
    // room.
    EXPECT_FALSE(MOXXCdrStream_serializePrimitiveArray(&x.s, shorts, 0, 1, 3, 1));
    // 0x10000 x 0x10000 is 2^32, which wraps to 0 and would otherwise pass as an empty array.
    EXPECT_FALSE(MOXXCdrStream_skipPrimitiveArray(&x.s, 0, 1, 0x10000, 0x10000));
    XStream small(4);
    // Six bytes do not fit in 4, and the position stays at the start.
    EXPECT_FALSE(MOXXCdrStream_serializePrimitiveArray(&small.s, shorts, 0, 2, 2, 3));
    EXPECT_EQ(small.offset(), 0u);
}

TEST_F(XCdrStreamLog, SequencesCheckTheirMaximum) {
    const double values[2] = {1.5, 2.5};
    XStream x(32);
    // An empty sequence is only its 4-byte count; no alignment for the 8-byte elements follows it.
    ASSERT_TRUE(MOXXCdrStream_serializePrimitiveSequence(&x.s, values, 0, 2, 8, 8));
    EXPECT_EQ(x.offset(), 4u);
    // The count occupies 4 to 7, and the doubles start at 8, already aligned, and end at 24.
    ASSERT_TRUE(MOXXCdrStream_serializePrimitiveSequence(&x.s, values, 2, 2, 8, 8));
    EXPECT_EQ(x.offset(), 24u);
    const uint32_t before = x.offset();
    // The maximum is checked before anything is consumed, so a refused sequence leaves the
    // position unchanged.
    EXPECT_FALSE(MOXXCdrStream_serializePrimitiveSequence(&x.s, values, 3, 2, 8, 8));
    EXPECT_EQ(x.offset(), before);
    EXPECT_TRUE(log.contains("sequence length (3) exceeds maximum (2)"));

    x.s.currentPosition = x.bytes.data();
    double back[2] = {};
    uint32_t length = 9;
    ASSERT_TRUE(MOXXCdrStream_deserializePrimitiveSequence(&x.s, back, &length, 2, 8, 8));
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(MOXXCdrStream_deserializePrimitiveSequence(&x.s, back, &length, 2, 8, 8));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(back[1], 2.5);
    // Goes back to the sequence of two. With a maximum of 1 it is refused, and length is set to 0
    // rather than to the count that was read.
    x.s.currentPosition = x.bytes.data() + 4;
    EXPECT_FALSE(MOXXCdrStream_deserializePrimitiveSequence(&x.s, back, &length, 1, 8, 8));
    EXPECT_EQ(length, 0u);
    x.s.currentPosition = x.bytes.data() + 4;
    ASSERT_TRUE(MOXXCdrStream_skipPrimitiveSequence(&x.s, &length, 8, 8));
    EXPECT_EQ(x.offset(), 24u);
    // 0x20000000 x 8 wraps to 0 in 32 bits and would look like an empty body.
    XStream lie(le32({0x20000000u, 0}));
    EXPECT_FALSE(MOXXCdrStream_skipPrimitiveSequence(&lie.s, &length, 8, 8));
}

// Measures an array by moving a stream position without writing elements, and counts how often the
// iterator is asked. That is why the stream can claim almost 4 GiB over a one-byte vector.
uint32_t sizeWithIterator(uint16_t id, uint32_t count, uint32_t *calls) {
    std::vector<char> none(1);
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, none.data(), 0xFFFFFFF0u);
    s.encapsulationKind = id;
    MOXXCdrArraySizeIterator it{};
    // The entries have to start at -1, because the zero left by initialisation is itself a valid
    // index.
    for (auto &p : it.phaseIndex) {
        p = -1;
    }
    unsigned char done = 0;
    *calls = 0;
    // Each element: a short, then 4 octets (6 bytes, aligned to 2).
    for (;;) {
        ++*calls;
        if (!MOXXCdrArraySizeIterator_next(&it, &s, &done, count)) {
            return 0;
        }
        // By the time done is set, the iterator has moved the position over all elements it did
        // not have visited, so the difference below is the full size.
        if (done) {
            break;
        }
        MOXXCdrStream_align(&s, 2);
        s.currentPosition += 6;
    }
    return static_cast<uint32_t>(s.currentPosition - s.buffer);
}

TEST(XCdrArraySizeIterator, ExtrapolatesWithinThePeriod) {
    uint32_t calls = 0;
    // A 6-byte element shifts the offset modulo 8 through 0, 6, 4, 2 and back to 0, so the pattern
    // repeats after four elements. Under XCDR2 the largest alignment is 4 and it repeats after
    // two, hence the tighter call limit.
    EXPECT_EQ(sizeWithIterator(1, 1000000, &calls), 6000000u);
    EXPECT_LE(calls, 10u);
    EXPECT_EQ(sizeWithIterator(7, 1000000, &calls), 6000000u);
    EXPECT_LE(calls, 6u);
    // Three elements are fewer than one period, so the size has to be right without any
    // extrapolation.
    EXPECT_EQ(sizeWithIterator(1, 3, &calls), 18u);
    EXPECT_EQ(sizeWithIterator(1, 0, &calls), 0u);
}

TEST(XCdrTables, AlignmentsAndSizes) {
    // The first index selects the encoding version, 0 for XCDR1 and 1 for XCDR2, which caps
    // alignment at 4 even for 8-byte types.
    EXPECT_EQ(MOXXCdr_TCKind_g_primitiveCdrAlignments[0][MOX_CDR_TK_DOUBLE], 8);
    EXPECT_EQ(MOXXCdr_TCKind_g_primitiveCdrAlignments[1][MOX_CDR_TK_DOUBLE], 4);
    EXPECT_EQ(MOXXCdr_TCKind_g_primitiveCdrSizes[1][MOX_CDR_TK_WCHAR], 2);
    EXPECT_EQ(MOXXCdr_TCKind_g_primitiveCdrSizes[0][MOX_CDR_TK_LONGDOUBLE], 16);
    // This table has no version index. A struct has no primitive size, so its entry is 0.
    EXPECT_EQ(MOXXCdr_TCKind_g_primitiveSizes[MOX_CDR_TK_STRING], 8);
    EXPECT_EQ(MOXXCdr_TCKind_g_primitiveSizes[MOX_CDR_TK_STRUCT], 0);
}

} // namespace
