// The submessages that set the receive state (INFO_TS, INFO_SRC,
// INFO_REPLY_IP4, INFO_REPLY), the header extension with its timestamp and
// checksums, the CRC32 submessage, and protected submessages and messages
// through a stand-in decode interceptor.
#include <gtest/gtest.h>

#include <algorithm>

#include "interpreterSupport.h"
#include "mig/mig_rtpsTrust.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_time.h"

using namespace migtest;

namespace {

bool same(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

// The IPv4 octets sit in the last four of the sixteen and the first twelve stay zero, the form the
// receive state uses for a locator that came from a 32-bit address: 0xC0A80001 is expected back as
// ipv4(192, 168, 0, 1).
Bytes ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Bytes out(16, 0);
    out[12] = a;
    out[13] = b;
    out[14] = c;
    out[15] = d;
    return out;
}

// The same reader and writer are listened for under two source prefixes, and the tag tells which
// registration a DATA was matched to. One message changes the state step by step, with a DATA
// after each step, so each entry in calls_ is a snapshot of the state at that point and the order
// of the submessages is what is being tested.
TEST_F(InterpreterTest, InfoSubmessagesSetTheReceiveState) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    const MIGRtpsGuidPrefix relayed{0x11, 0x22, 0x33};
    listen(relayed, kWriter, kReader, 2);
    Body src;
    src.u32(0xC0A80001).u16be(0x0205).u16be(0x0101).prefix(relayed);
    Body reply;
    reply.u32(0).u32(7400).u32(0xEF000001).u32(7401);
    Body infinite;
    // The fraction sent is 0xFFFFFFFE, while the listener is expected to see 0xFFFFFFFF, so this
    // pair is converted on the way and not passed through as it stands.
    infinite.u32(0xFFFFFFFF).u32(0xFFFFFFFE);
    parse(Message()
              .infoTs(10, 20)
              .data(kReader, kWriter)
              .sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, src.bytes())
              .data(kReader, kWriter)
              .sub(MIG_RTPS_INFO_REPLY_IP4, MIG_RTPS_FLAG_E | MIG_RTPS_INFO_REPLY_FLAG_M,
                   reply.bytes())
              .sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E, infinite.bytes())
              .data(kReader, kWriter)
              .sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E | MIG_RTPS_INFO_TS_FLAG_I, {})
              .data(kReader, kWriter));
    // This has to be an assertion that stops the test, as the lines below index calls_ up to 3.
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_EQ(calls_[0].tag, 1);
    EXPECT_EQ(calls_[0].haveTimestamp, 1);
    EXPECT_TRUE(same(calls_[0].timestamp, MOXNtpTime{10, 20}));
    // INFO_SRC: a new source, looked up under its prefix; no timestamp any more.
    EXPECT_EQ(calls_[1].tag, 2);
    EXPECT_EQ(calls_[1].source.hostId, relayed.hostId);
    EXPECT_EQ(calls_[1].haveTimestamp, 0);
    EXPECT_EQ(Bytes(calls_[1].unicast.address, calls_[1].unicast.address + 16),
              ipv4(192, 168, 0, 1));
    // INFO_REPLY_IP4 with address 0 keeps the unicast address and takes the port.
    EXPECT_EQ(Bytes(calls_[2].unicast.address, calls_[2].unicast.address + 16),
              ipv4(192, 168, 0, 1));
    EXPECT_EQ(calls_[2].unicast.port, 7400u);
    EXPECT_EQ(Bytes(calls_[2].multicast.address, calls_[2].multicast.address + 16),
              ipv4(239, 0, 0, 1));
    EXPECT_EQ(calls_[2].multicast.port, 7401u);
    // The seconds are expected as the positive 4294967295, not as -1.
    EXPECT_TRUE(same(calls_[2].timestamp, MOXNtpTime{0xFFFFFFFFll, 0xFFFFFFFFu}));
    EXPECT_EQ(calls_[3].haveTimestamp, 0);

    // The next message starts from a clean state.
    calls_.clear();
    // Without INFO submessages the DATA must match the header's own prefix again (tag 1) and see
    // port 0, so neither the INFO_SRC source nor the INFO_REPLY_IP4 ports outlive their message.
    parse(Message().data(kReader, kWriter));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].tag, 1);
    EXPECT_EQ(calls_[0].unicast.port, 0u);
}

TEST_F(InterpreterTest, InfoReplyAndItsLengths) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    // Per locator: the address (octets reversed with E) and the port.
    Bytes unicast = ipv4(10, 0, 0, 9);
    // The address ends in 0A 00 00 09, so it goes out as 09 00 00 0A followed by twelve zeros, and
    // the listener must get it back in the usual order.
    std::reverse(unicast.begin(), unicast.end());
    Body b;
    b.raw(unicast).u32(7410);
    parse(Message().sub(MIG_RTPS_INFO_REPLY, MIG_RTPS_FLAG_E, b.bytes()).data(kReader, kWriter));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(Bytes(calls_[0].unicast.address, calls_[0].unicast.address + 16), ipv4(10, 0, 0, 9));
    EXPECT_EQ(calls_[0].unicast.port, 7410u);

    // badSubmessage and badVersion are the increments expected from one message, not totals.
    struct Row {
        const char *name;
        Message message;
        uint32_t badSubmessage;
        uint32_t badVersion;
    };
    // Both bodies name kRemote as the source, so once the version is accepted the DATA that
    // follows still finds the listener. Only the version can then decide the outcome: 2.0 passes
    // and 3.0 is refused.
    Body oldSrc;
    oldSrc.u32(0).u16be(0x0200).u16be(0x0101).prefix(kRemote);
    Body newSrc;
    newSrc.u32(0).u16be(0x0300).u16be(0x0101).prefix(kRemote);
    // The short bodies are measured against the full ones: 8 octets for INFO_TS, 20 for INFO_SRC
    // (4 + 2 + 2 + 12), 16 for INFO_REPLY_IP4 with multicast (twice 4 + 4), 12 for INFO_DST and 20
    // for INFO_REPLY (16 + 4). The row of 19 is a single octet short.
    const Row rows[] = {
        {"INFO_TS of 4", Message().sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E, Bytes(4, 0)), 1, 0},
        {"INFO_TS of 0 without I", Message().sub(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E, {}), 1, 0},
        {"INFO_SRC of 16", Message().sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, Bytes(16, 0)), 1, 0},
        {"INFO_REPLY_IP4 M of 8",
         Message().sub(MIG_RTPS_INFO_REPLY_IP4, MIG_RTPS_FLAG_E | MIG_RTPS_INFO_REPLY_FLAG_M,
                       Bytes(8, 0)),
         1, 0},
        {"INFO_DST of 8", Message().sub(MIG_RTPS_INFO_DST, MIG_RTPS_FLAG_E, Bytes(8, 0)), 1, 0},
        {"INFO_REPLY of 19", Message().sub(MIG_RTPS_INFO_REPLY, MIG_RTPS_FLAG_E, Bytes(19, 0)), 1,
         0},
        {"INFO_SRC 2.0 is accepted",
         Message().sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, oldSrc.bytes()), 0, 0},
        {"INFO_SRC 3.0", Message().sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, newSrc.bytes()), 0, 1},
    };
    pavo::test::LogCapture quiet;
    for (const Row &row : rows) {
        calls_.clear();
        // One interpreter serves all rows and its counters keep growing, so each row is judged by
        // the difference between two snapshots.
        const MIGInterpreterStat before = stat();
        // data() appends to the message it is called on, so the constant row is copied first.
        Message m = row.message;
        parse(m.data(kReader, kWriter));
        const MIGInterpreterStat after = stat();
        EXPECT_EQ(after.badSubmessage - before.badSubmessage, row.badSubmessage) << row.name;
        EXPECT_EQ(after.badVersion - before.badVersion, row.badVersion) << row.name;
        // A refused submessage ends the whole message: the DATA after it is well formed, yet it
        // must not be dispatched. "INFO_TS of 4" gives one bad submessage and no calls.
        const bool dropped = row.badSubmessage + row.badVersion > 0;
        EXPECT_EQ(calls_.size(), dropped ? 0u : 1u) << row.name;
    }
}

// A header extension with W and a checksum field, sealed with its length;
// checksum: 0 none, else CRC-32C or MD5 filled in (or broken on request).
Bytes withChecksum(uint8_t kind, bool broken) {
    // Any kind other than none and MD5 gets a field of 4 octets, which fits CRC-32C.
    const uint32_t octets = kind == MIG_RTPS_HE_CHECKSUM_MD5 ? 16 : (kind != 0 ? 4 : 0);
    Body he;
    // The fields follow the order length, timestamp, checksum. The length is a placeholder until
    // the message is complete, and the checksum field is zero because the checksum is computed
    // over the message with that field zeroed.
    he.u32(0).u32(3).u32(0x80000000u).zeros(octets);
    Message m;
    m.sub(MIG_RTPS_HEADER_EXTENSION,
          MIG_RTPS_FLAG_E | MIG_RTPS_HE_FLAG_L | MIG_RTPS_HE_FLAG_W | kind, he.bytes());
    m.data(kReader, kWriter);
    Bytes b = m.bytes();
    // Offset 24 is the message header of 20 plus the submessage header of 4. The length must be
    // stored before the checksum is computed, since the checksum covers it too.
    pavo::store<uint32_t>(b.data() + 24, static_cast<uint32_t>(b.size()), pavo::ByteOrder::Little);
    // 20 + 4 for the two headers, 4 for the length and 8 for the timestamp put the checksum at 36.
    unsigned char *field = b.data() + 36;
    if (kind == MIG_RTPS_HE_CHECKSUM_CRC32C) {
        uint32_t crc = 0;
        MOXOsapiCrc32c_update(&crc, b.data(), b.size());
        // The checksum is stored big-endian even though the submessage itself has the E flag set.
        pavo::store<uint32_t>(field, crc, pavo::ByteOrder::Big);
    } else if (kind == MIG_RTPS_HE_CHECKSUM_MD5) {
        MOXOsapiMD5_computeMD5(field, b.data(), static_cast<uint32_t>(b.size()));
    }
    if (broken) {
        // Inverting a whole octet changes the field whatever its value was, so the checksum cannot
        // match by chance.
        field[0] ^= 0xFF;
    }
    return b;
}

// CRC32 submessage first, covering length octets of the message.
Bytes withCrc32(bool broken, std::optional<uint32_t> covered = std::nullopt) {
    Message m(kRemote, 0x0205, 0x0101);
    Body crc;
    crc.u32(0).u32(0);
    m.sub(MIG_RTPS_CRC32, MIG_RTPS_FLAG_E, crc.bytes()).data(kReader, kWriter);
    Bytes b = m.bytes();
    // A row can claim a length other than the real one, to place the end of the covered range
    // before, inside or past a field.
    const uint32_t length = covered.value_or(static_cast<uint32_t>(b.size()));
    pavo::store<uint32_t>(b.data() + 24, length, pavo::ByteOrder::Little);
    // The CRC is taken after the length is stored and while the crc field is still zero. The
    // minimum keeps the computation inside the buffer when a row claims more than there is, as
    // with 400.
    const uint32_t value = MOXOsapiUtility_crc32(b.data(), std::min<uint32_t>(length, b.size()), 0);
    pavo::store<uint32_t>(b.data() + 28, broken ? value ^ 1 : value, pavo::ByteOrder::Little);
    return b;
}

TEST_F(InterpreterTest, HeaderExtensionAndChecksums) {
    struct Row {
        const char *name;
        Bytes datagram;
        bool check;
        size_t dispatched;
        uint64_t crcErrors;
        uint32_t badMessageLength;
    };
    // In the CRC32 rows the crc field occupies octets 28 to 31 (20 + 4 + 4 onwards), so a covered
    // length of 32 ends right behind it and 30 ends inside it; both count as a bad message length.
    // A length past the message also stops the dispatch, but raises neither of the two counters
    // compared here.
    const Row rows[] = {
        {"no checksum", withChecksum(0, false), true, 1, 0, 0},
        {"CRC-32C right", withChecksum(MIG_RTPS_HE_CHECKSUM_CRC32C, false), true, 1, 0, 0},
        {"CRC-32C wrong", withChecksum(MIG_RTPS_HE_CHECKSUM_CRC32C, true), true, 0, 1, 0},
        {"CRC-32C wrong, unchecked", withChecksum(MIG_RTPS_HE_CHECKSUM_CRC32C, true), false, 1, 0,
         0},
        {"MD5 right", withChecksum(MIG_RTPS_HE_CHECKSUM_MD5, false), true, 1, 0, 0},
        {"MD5 wrong", withChecksum(MIG_RTPS_HE_CHECKSUM_MD5, true), true, 0, 1, 0},
        {"CRC32 right", withCrc32(false), true, 1, 0, 0},
        {"CRC32 wrong", withCrc32(true), true, 0, 1, 0},
        {"CRC32 wrong, unchecked", withCrc32(true), false, 1, 0, 0},
        {"CRC32 ending at the crc field", withCrc32(false, 32), true, 0, 0, 1},
        {"CRC32 ending inside it", withCrc32(false, 30), true, 0, 0, 1},
        {"CRC32 past the message", withCrc32(false, 400), true, 0, 0, 0},
    };
    for (const Row &row : rows) {
        // Each row makes its own interpreter, as the property differs, and this is what lets the
        // counters below be compared as absolute values.
        MIGInterpreterProperty p = property();
        p.checkChecksum = row.check ? 1 : 0;
        make(&p);
        listen(kRemote, kWriter, kReader, 1);
        calls_.clear();
        // The clock moves on before the parse, so a recorded error time equal to now() can only
        // come from this message and not from the setup.
        clock_.advanceSeconds(1);
        {
            pavo::test::LogCapture quiet;
            parse(row.datagram);
        }
        ASSERT_EQ(calls_.size(), row.dispatched) << row.name;
        // Passing 1 returns the counts and then restarts the since-reset one. The returned copy
        // still holds the error, while the next stat() shows 0 since the reset and an unchanged
        // crcErrors.
        const MIGInterpreterStat s = stat(1);
        EXPECT_EQ(s.crcErrors, row.crcErrors) << row.name;
        EXPECT_EQ(s.crcErrorsSinceReset, row.crcErrors) << row.name;
        EXPECT_EQ(s.badMessageLength, row.badMessageLength) << row.name;
        if (row.crcErrors > 0) {
            EXPECT_TRUE(same(s.lastCrcErrorTime, clock_.now())) << row.name;
            EXPECT_EQ(stat().crcErrorsSinceReset, 0u) << row.name;
            EXPECT_EQ(stat().crcErrors, row.crcErrors) << row.name;
        } else {
            // Seconds of -1 mean that no checksum error has been recorded.
            EXPECT_EQ(s.lastCrcErrorTime.sec, -1) << row.name;
        }
        // Octet 20 is the id of the first submessage. The CRC32 rows have no header extension and
        // so no timestamp to compare; the others carry 3 seconds and a fraction of 0x80000000,
        // which is 3.5 seconds.
        if (row.dispatched > 0 && row.datagram[20] == MIG_RTPS_HEADER_EXTENSION) {
            EXPECT_TRUE(same(calls_[0].headerExtensionTimestamp, MOXNtpTime{3, 0x80000000u}));
        }
    }
}

TEST_F(InterpreterTest, HeaderExtensionParametersAndExtensions) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    struct Row {
        const char *name;
        uint8_t flags;
        Bytes body;
        size_t dispatched;
    };
    // U and V together take 12 octets, and 4 are too few for V alone. A parameter list may end at
    // its sentinel or exactly at the end of the submessage. A parameter that claims 8 octets where
    // 4 are left, or whose length is 1, makes the interpreter drop the message, the DATA included.
    const Row rows[] = {
        {"U and V skipped", MIG_RTPS_HE_FLAG_U | MIG_RTPS_HE_FLAG_V, Bytes(12, 7), 1},
        {"V cut", MIG_RTPS_HE_FLAG_V, Bytes(4, 7), 0},
        {"8-octet checksum skipped", MIG_RTPS_HE_CHECKSUM_64, Bytes(8, 7), 1},
        {"parameters to the sentinel", MIG_RTPS_HE_FLAG_P, hex("0080 0400 01020304 0100 0000"), 1},
        {"parameters filling the submessage", MIG_RTPS_HE_FLAG_P, hex("0080 0400 01020304"), 1},
        {"a parameter past the submessage", MIG_RTPS_HE_FLAG_P, hex("0080 0800 01020304"), 0},
        {"an odd parameter length", MIG_RTPS_HE_FLAG_P, hex("0080 0100 01 000000 0100 0000"), 0},
    };
    pavo::test::LogCapture quiet;
    for (const Row &row : rows) {
        calls_.clear();
        parse(Message()
                  .sub(MIG_RTPS_HEADER_EXTENSION, MIG_RTPS_FLAG_E | row.flags, row.body)
                  .data(kReader, kWriter));
        EXPECT_EQ(calls_.size(), row.dispatched) << row.name;
    }
}

// ---- protected traffic ----

constexpr uint8_t kMask = 0x5A;

// XOR with the same octet undoes itself, so this one function both protects and, in
// StandIn::decode, unprotects: 0xC0 becomes 0x9A and then 0xC0 again.
Bytes masked(const Bytes &plain) {
    Bytes out = plain;
    for (unsigned char &c : out) {
        c ^= kMask;
    }
    return out;
}

// SEC_PREFIX, SEC_BODY with the masked submessage, SEC_POSTFIX.
Bytes protectSubmessage(const Bytes &submessage) {
    // The extra 256 octets are room for the framing around the body; the buffer is cut to
    // w.length, the octets really written, at the end.
    Bytes out(256 + submessage.size(), 0);
    REDABuffer w{0, reinterpret_cast<char *>(out.data())};
    REDABuffer part{};
    const unsigned char key[4] = {1, 2, 3, 4};
    MIGRtpsTrustSubmessage_serializePrefix(&w, &part, 0, 0x000001, 0x01, key, 4, 0);
    MIGRtpsTrustSubmessage_serializeBody(&w, &part, static_cast<int32_t>(submessage.size()));
    const Bytes body = masked(submessage);
    // serializeBody leaves part pointing at the space for the body. The copy has to happen before
    // the postfix is written, because that call is handed the same part.
    std::memcpy(part.pointer, body.data(), body.size());
    MIGRtpsTrustSubmessage_serializePostfix(&w, &part, 4, 0);
    out.resize(static_cast<size_t>(w.length));
    return out;
}

// The header (and header extension) in the clear, SRTPS_PREFIX, a SEC_BODY
// with the masked submessages, SRTPS_POSTFIX.
Bytes protectMessage(const Message &plain, size_t clear = 20) {
    const Bytes &p = plain.bytes();
    Bytes out(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(clear));
    out.resize(clear + 256 + p.size());
    // The writer starts with a length of clear, so the prefix is appended behind the octets left
    // readable and does not overwrite them.
    REDABuffer w{static_cast<int32_t>(clear), reinterpret_cast<char *>(out.data())};
    REDABuffer part{};
    const unsigned char key[4] = {5, 6, 7, 8};
    MIGRtpsTrustSubmessage_serializePrefix(&w, &part, 0, 0x000002, 0x01, key, 0, 1);
    const Bytes inner = masked(Bytes(p.begin() + static_cast<std::ptrdiff_t>(clear), p.end()));
    MIGRtpsTrustSubmessage_serializeBody(&w, &part, static_cast<int32_t>(inner.size()));
    std::memcpy(part.pointer, inner.data(), inner.size());
    MIGRtpsTrustSubmessage_serializePostfix(&w, &part, 0, 1);
    out.resize(static_cast<size_t>(w.length));
    return out;
}

// The stand-in for the security plugins: unmasks the first body after the
// prefix; a whole message keeps what precedes its SRTPS_PREFIX.
struct StandIn {
    // The record carries a pointer to its own StandIn. Assigning a fresh StandIn copies the
    // temporary's pointer along, so data must be set again after such an assignment.
    MIGMessageInterceptor record{&StandIn::decode, this};
    int calls = 0;
    int lastKind = -1;
    MIGRtpsGuidPrefix lastPrefix{};
    bool fail = false;
    int32_t extra = 0; // octets claimed beyond what was written
    Bytes replace;     // when set, the output instead of the decoded octets

    // Returns 1 when decoded and 0 when refused. On entry decoded->length is the space available,
    // on return the number of octets produced.
    static int decode(MIGMessageInterceptor *self, const REDABuffer *encoded, REDABuffer *decoded,
                      int isMessage, const MIGRtpsGuidPrefix *prefix, REDAWorker *) {
        auto *s = static_cast<StandIn *>(self->data);
        ++s->calls;
        s->lastKind = isMessage;
        s->lastPrefix = *prefix;
        if (s->fail) {
            return 0;
        }
        Bytes out;
        REDABuffer found{};
        // A whole message is searched after its header.
        const int skip = isMessage != 0 ? 20 : 0;
        const REDABuffer submessages{encoded->length - skip, encoded->pointer + skip};
        // at is the distance from the first submessage to the prefix. For a message with an
        // 8-octet header extension in the clear it is 8, so 20 + 8 = 28 octets are kept in front
        // of the unmasked ones.
        const int at = MIGRtpsTrustSubmessage_skipToSubmessage(
            &found, &submessages, isMessage != 0 ? MIG_RTPS_SRTPS_PREFIX : MIG_RTPS_SEC_PREFIX);
        if (isMessage != 0) {
            out.assign(encoded->pointer, encoded->pointer + skip + at);
        }
        const int prefixLength =
            MIGRtpsTrustSubmessage_deserializePrefix(nullptr, nullptr, nullptr, &found, isMessage);
        // A prefix length of 0 means the prefix could not be read. rest is then built but not
        // used, as the test below checks that length first.
        REDABuffer rest{found.length - prefixLength, found.pointer + prefixLength};
        REDABuffer content{};
        if (prefixLength == 0 || MIGRtpsTrustSubmessage_deserializeBody(&content, &rest) == 0) {
            return 0;
        }
        const Bytes body = masked(Bytes(content.pointer, content.pointer + content.length));
        out.insert(out.end(), body.begin(), body.end());
        if (!s->replace.empty()) {
            out = s->replace;
        }
        // The check uses the size really written. extra is added only to the reported length
        // afterwards, so a row can claim 70000 octets too many without a write past the buffer,
        // and the interpreter has to notice the claim itself.
        if (static_cast<int32_t>(out.size()) > decoded->length) {
            return 0;
        }
        std::memcpy(decoded->pointer, out.data(), out.size());
        decoded->length = static_cast<int32_t>(out.size()) + s->extra;
        return 1;
    }
};

class SecureTest : public InterpreterTest {
  protected:
    void makeSecure(bool buffers = true, int psk = 0) {
        MIGInterpreterProperty p = property();
        p.securityBuffers = buffers ? 1 : 0;
        p.is_rtps_psk_protected = psk;
        // The property gets the address of the record inside the fixture, so tests change standIn_
        // in place and do not swap it for another object.
        p.securityInterceptor = &standIn_.record;
        make(&p);
        listen(kRemote, kWriter, kReader, 1);
    }
    StandIn standIn_;
};

// Drops the 20-octet message header and leaves the bare DATA submessage, ready to be masked or
// appended to another message.
Bytes dataSubmessage(uint32_t reader = kReader, uint32_t writer = kWriter) {
    const Bytes m = Message().data(reader, writer, {0, 1, 0, 0, 0xC0, 0xFF, 0xEE, 0x00}).bytes();
    return Bytes(m.begin() + 20, m.end());
}

// The HEARTBEAT behind the protected part shows that the walk goes on in the original message
// after the postfix, and the INFO_TS in front shows that the receive state reaches the decoded
// DATA.
TEST_F(SecureTest, ProtectedSubmessageIsDecodedInPlace) {
    makeSecure();
    parse(Message()
              .infoTs(1, 1)
              .raw(protectSubmessage(dataSubmessage()))
              .heartbeat(kReader, kWriter));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].submessageId, uint32_t{MIG_RTPS_DATA});
    // The body handed over starts at the sequence number, high word 0 and low word 1 in
    // little-endian, followed by the eight octets given to data().
    EXPECT_EQ(calls_[0].body, hex("00000000 01000000 00010000 c0ffee00"));
    EXPECT_EQ(calls_[0].haveTimestamp, 1);
    EXPECT_EQ(calls_[1].submessageId, uint32_t{MIG_RTPS_HEARTBEAT});
    EXPECT_EQ(standIn_.calls, 1);
    EXPECT_EQ(standIn_.lastKind, 0);
    EXPECT_EQ(standIn_.lastPrefix.hostId, kRemote.hostId);
    // The length counts the decoded octets held in the context, which here is exactly one DATA
    // submessage without its framing.
    EXPECT_EQ(context_->decodedSubmessages.length, static_cast<int32_t>(dataSubmessage().size()));
    EXPECT_EQ(context_->insideDecodedSubmessage, 0);
    // The counters are indexed by the submessage id less 0x30.
    EXPECT_EQ(stat().secureSubmessages[MIG_RTPS_SEC_PREFIX - 0x30], 1u);
}

// Every refusal must also keep back the HEARTBEAT that follows in the clear, so zero calls means
// the rest of the message was given up, not just the protected part. The log text tells which
// check refused it.
TEST_F(SecureTest, RefusedProtectedSubmessages) {
    struct Row {
        const char *name;
        bool buffers;
        bool fail;
        int32_t extra;
        Bytes replace;
        const char *log;
    };
    // Used as the decoder's output, this makes the decoded octets a protected submessage again,
    // which is refused and not decoded a second time.
    const Bytes nested = protectSubmessage(dataSubmessage());
    const Row rows[] = {
        {"no decode buffers", false, false, 0, {}, "received unexpected encoded submessage"},
        {"decode fails", true, true, 0, {}, "decode_submessage failure"},
        {"output past the free space", true, false, 70000, {}, "decode_submessage failure"},
        {"a protected submessage inside", true, false, 0, nested, "malformed secure submessage"},
    };
    for (const Row &row : rows) {
        standIn_ = StandIn{};
        // The assignment above left data pointing at a temporary that is already gone, so it is
        // pointed back at the fixture's object before any parse.
        standIn_.record.data = &standIn_;
        standIn_.fail = row.fail;
        standIn_.extra = row.extra;
        standIn_.replace = row.replace;
        makeSecure(row.buffers);
        pavo::test::LogCapture log(MIGLog_setBitmaps);
        calls_.clear();
        parse(Message().raw(protectSubmessage(dataSubmessage())).heartbeat(kReader, kWriter));
        EXPECT_EQ(calls_.size(), 0u) << row.name;
        EXPECT_TRUE(log.contains(row.log)) << row.name << "\n" << log.all();
    }
    // A body that reaches past the message.
    makeSecure();
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    Bytes cut = protectSubmessage(dataSubmessage());
    cut.resize(cut.size() - 12); // the postfix and part of the body
    calls_.clear();
    Message m;
    m.raw(cut);
    Bytes datagram = m.bytes();
    // The body's header still claims its full length.
    parse(datagram);
    EXPECT_EQ(calls_.size(), 0u);
    EXPECT_TRUE(log.contains("malformed secure submessage")) << log.all();
}

TEST_F(SecureTest, ProtectedMessageIsDecodedAndWalked) {
    // With psk set to 1 the interpreter accepts this traffic only in protected form, which the
    // last step of the test relies on.
    makeSecure(true, 1);
    Body src;
    src.u32(0).u16be(0x0205).u16be(0x0101).prefix(kRemote);
    Message plain;
    plain.sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, src.bytes()).raw(dataSubmessage());
    parse(protectMessage(plain));
    ASSERT_EQ(calls_.size(), 1u);
    // Kind 1 shows that the message went to the interceptor as a whole and not submessage by
    // submessage.
    EXPECT_EQ(standIn_.lastKind, 1);
    EXPECT_EQ(calls_[0].body, hex("00000000 01000000 00010000 c0ffee00"));

    // With a header extension in the clear, the walk resumes after it.
    Message withHe;
    withHe.sub(MIG_RTPS_HEADER_EXTENSION, MIG_RTPS_FLAG_E, Bytes(4, 0)).raw(dataSubmessage());
    calls_.clear();
    // 28 is the message header of 20 plus the header extension of 4 + 4, so only the DATA is
    // masked.
    parse(protectMessage(withHe, 28));
    EXPECT_EQ(calls_.size(), 1u);

    // Inside a protected message INFO_SRC must name the header's participant.
    Body other;
    other.u32(0).u16be(0x0205).u16be(0x0101).prefix({7, 7, 7});
    Message spoofed;
    spoofed.sub(MIG_RTPS_INFO_SRC, MIG_RTPS_FLAG_E, other.bytes()).raw(dataSubmessage());
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    calls_.clear();
    parse(protectMessage(spoofed));
    EXPECT_EQ(calls_.size(), 0u);
    // No listener is registered for the prefix {7, 7, 7}, so zero calls alone would not prove the
    // refusal; the log line does.
    EXPECT_TRUE(log.contains("The INFO_SRC GUID prefix must match the RTPS Header GUID prefix"))
        << log.all();

    // The same message unprotected is refused under the pre-shared-key rule.
    calls_.clear();
    parse(plain);
    EXPECT_EQ(calls_.size(), 0u);
}

TEST_F(SecureTest, RefusedProtectedMessages) {
    Message plain;
    plain.raw(dataSubmessage());
    struct Row {
        const char *name;
        bool buffers;
        bool fail;
        Bytes replace;
        const char *log;
    };
    // The replaced outputs reach the interpreter as successful decodes: 12 octets cannot hold the
    // 20-octet header, and a result that is itself a protected message is not decoded again.
    const Row rows[] = {
        {"no decode buffers", false, false, {}, "received unexpected encoded rtps message"},
        {"decode fails", true, true, {}, "decode_rtps_message failure"},
        {"shorter than a header", true, false, Bytes(12, 0), "decode_rtps_message failure"},
        {"a protected message inside", true, false, protectMessage(plain),
         "received unexpected encoded rtps message"},
    };
    for (const Row &row : rows) {
        standIn_ = StandIn{};
        standIn_.record.data = &standIn_;
        standIn_.fail = row.fail;
        standIn_.replace = row.replace;
        // psk stays 0 here, so the refusals come from the decoding path and not from the
        // pre-shared-key rule.
        makeSecure(row.buffers);
        pavo::test::LogCapture log(MIGLog_setBitmaps);
        calls_.clear();
        parse(protectMessage(plain));
        EXPECT_EQ(calls_.size(), 0u) << row.name;
        EXPECT_TRUE(log.contains(row.log)) << row.name << "\n" << log.all();
    }
}

} // namespace
