// Sample signatures in CDR, the related epoch, and the big-endian signature
// data of samples and trusted states.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pres/pres_signature.h"
#include "support/bytes.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Bytes;
using pavo::test::LogCapture;

// Keeps a CDR stream together with the octets it works on. The stream holds a raw pointer into the
// vector, so the vector must not be resized after init, and an instance is built in place and not
// copied.
struct SignatureStream {
    // The 0xAA fill makes octets that a serializer skipped stand out from written zeros.
    explicit SignatureStream(size_t length, bool bigEndian = false) : bytes(length, 0xAA) {
        init(bigEndian);
    }
    explicit SignatureStream(const Bytes &content) : bytes(content) { init(false); }
    void init(bool bigEndian) {
        MOXCdrStream_init(&s);
        MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
        // Both fields change together: one names the byte order, the other makes the stream swap.
        // Setting the swap by hand fits a little-endian host.
        if (bigEndian) {
            s.endian = MOX_CDR_BIG_ENDIAN;
            s.needByteSwap = 1;
        }
    }
    int32_t offset() const { return static_cast<int32_t>(s.currentPosition - s.buffer); }
    Bytes bytes;
    MOXCdrStream s;
};

// The bytes Python's struct module packs for a format and its values.
Bytes pythonPack(const std::string &format, const std::string &values) {
    // The format and values are pasted into a quoted shell command, so neither may contain quote
    // characters. Hex output keeps zero octets and newlines out of the pipe.
    const std::string command = "python3 -c 'import struct,sys; sys.stdout.write(struct.pack(\"" +
                                format + "\", " + values + ").hex())'";
    FILE *p = popen(command.c_str(), "r");
    Bytes out;
    if (p == nullptr) {
        return out;
    }
    char hex[3] = {};
    // hex[2] stays zero, so the two digits form a terminated string for stoul: "1f" becomes 31. If
    // the shell starts but python3 does not, the read yields nothing and the result is empty,
    // which the caller has to check.
    while (fread(hex, 1, 2, p) == 2) {
        out.push_back(static_cast<unsigned char>(std::stoul(hex, nullptr, 16)));
    }
    pclose(p);
    return out;
}

TEST(SampleSignature, RoundTripsAfterAnAlignedOrigin) {
    // No octets, a few, and 512, the longest signature that is accepted; 513 is refused in the
    // tests below.
    for (uint32_t length : {0u, 5u, 512u}) {
        PRESSampleSignature in{};
        in.epoch = 0x0102030405060708ull;
        in.nonce = 0x0A0B0C0D;
        in.length = length;
        for (uint32_t i = 0; i < length; ++i) {
            in.signature[i] = static_cast<unsigned char>(i);
        }
        SignatureStream st(600, true);
        // One octet before it: the epoch aligns to 8 from the origin.
        const unsigned char octet = 1;
        ASSERT_TRUE(MOXCdrStream_serializeOctet(&st.s, &octet));
        ASSERT_TRUE(PRESSampleSignature_serialize(nullptr, &in, &st.s)) << length;
        // The octet sits at 0 and padding fills 1 to 7. The epoch takes 8 to 15, the nonce 16 to
        // 19, the length 20 to 23, and the signature starts at 24, so length 5 ends at 29.
        EXPECT_EQ(st.offset(), static_cast<int32_t>(8 + 16 + length));
        const Bytes header = {1,
                              2,
                              3,
                              4,
                              5,
                              6,
                              7,
                              8,
                              0x0A,
                              0x0B,
                              0x0C,
                              0x0D,
                              0,
                              0,
                              static_cast<unsigned char>(length >> 8),
                              static_cast<unsigned char>(length & 0xFF)};
        EXPECT_EQ(Bytes(st.bytes.begin() + 8, st.bytes.begin() + 24), header) << length;

        MOXCdrStream_resetPosition(&st.s);
        // Reading has to start at position 1, as writing did, so that the reader skips the same
        // seven octets of padding.
        ASSERT_TRUE(MOXCdrStream_incrementCurrentPosition(&st.s, 1));
        PRESSampleSignature out;
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_TRUE(PRESSampleSignature_deserialize(&out, &st.s)) << length;
        EXPECT_EQ(out.epoch, in.epoch);
        EXPECT_EQ(out.nonce, in.nonce);
        EXPECT_EQ(out.length, length);
        EXPECT_EQ(std::memcmp(out.signature, in.signature, length), 0);
        // The memory held 0xEE before the read, so a zero here means that deserializing resets the
        // flag itself.
        EXPECT_EQ(out.verified, 0);
        EXPECT_EQ(st.offset(), static_cast<int32_t>(8 + 16 + length));
    }
}

TEST(SampleSignature, ReadingRefusesLongAndTruncatedSignatures) {
    // Little-endian: epoch, nonce, length, then what follows.
    auto encoded = [](uint32_t length, size_t octets) {
        // Epoch 1 and nonce 2, with the lowest octet first. The loop appends the length the same
        // way: 513 becomes 1, 2, 0, 0.
        Bytes b = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<unsigned char>(length >> (8 * i)));
        }
        b.insert(b.end(), octets, 0x55);
        return b;
    };
    // The 513 octets of the first case are really there, so its refusal comes from the capacity of
    // 512 and not from a short stream. The others end inside a field: 7 signature octets of 8, 1
    // length octet of 4, and 3 epoch octets of 8.
    struct Case {
        const char *name;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {"length 513", encoded(513, 513), "available space 512 < 513"},
        {"fewer octets than the length", encoded(8, 7),
         "deserialization error: sampleSignature value"},
        {"no length", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3},
         "deserialization error: sampleSignature length"},
        {"no epoch", Bytes{1, 2, 3}, "deserialization error: sampleSignature epoch"},
    };
    for (const auto &c : cases) {
        // A capture for each case keeps the count of 1 free of lines logged by the case before.
        LogCapture log(PRESLog_setBitmaps);
        SignatureStream st(c.bytes);
        PRESSampleSignature out;
        std::memset(&out, 0xEE, sizeof out);
        EXPECT_FALSE(PRESSampleSignature_deserialize(&out, &st.s)) << c.name;
        EXPECT_EQ(log.count(c.message), 1) << c.name << log.all();
        if (std::strcmp(c.name, "length 513") == 0) {
            // Nothing of the signature was read or stored.
            EXPECT_EQ(st.offset(), 16);
            EXPECT_EQ(out.signature[0], 0xEE);
            EXPECT_EQ(out.signature[511], 0xEE);
        }
    }
}

TEST(SampleSignature, WritingRefusesWhatDoesNotFit) {
    PRESSampleSignature sig{};
    sig.length = 4;
    // Fields end at 8, 12, 16 and, with four signature octets, 20. Each room stops inside the next
    // field: 10 holds the epoch but not the nonce, and 18 holds the header but not the signature.
    struct Case {
        size_t room;
        const char *message;
    } cases[] = {
        {4, "serialization error: sampleSignature epoch"},
        {10, "serialization error: sampleSignature nonce"},
        {14, "serialization error: sampleSignature length"},
        {18, "serialization error: sampleSignature value"},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        SignatureStream st(c.room);
        EXPECT_FALSE(PRESSampleSignature_serialize(nullptr, &sig, &st.s)) << c.room;
        EXPECT_EQ(log.count(c.message), 1) << c.room << log.all();
    }
    LogCapture log(PRESLog_setBitmaps);
    // The stream has room for 1024 octets, so only the limit on the length can refuse this one,
    // and the message names the length rather than the value.
    sig.length = 513;
    SignatureStream st(1024);
    EXPECT_FALSE(PRESSampleSignature_serialize(nullptr, &sig, &st.s));
    EXPECT_EQ(log.count("serialization error: sampleSignature length"), 1) << log.all();
}

TEST(SignatureData, SampleDataIsBigEndian) {
    unsigned char buffer[PRES_SAMPLE_SIGNATURE_DATA_MAX_SIZE] = {};
    // The length field works both ways: it carries the capacity in and the number of octets
    // written out.
    REDABuffer out{static_cast<int32_t>(sizeof buffer), reinterpret_cast<char *>(buffer)};
    MOXOsapiHash unset{};
    ASSERT_TRUE(PRESSampleSignatureUtil_marshallSampleSignatureDataI(
        &out, 0x1122334455667788ull, 0x99AABBCC, MIG_RTPS_STATUS_INFO_DISPOSED, &unset, nullptr));
    ASSERT_EQ(out.length, 16);
    // In struct notation this is big-endian without padding, one 8-octet and two 4-octet integers,
    // 16 in all. Taking the expected octets from Python keeps the check independent of the code
    // under test.
    const Bytes expected = pythonPack(">QII", "0x1122334455667788, 0x99AABBCC, 1");
    ASSERT_EQ(expected.size(), 16u) << "python3 did not run";
    EXPECT_EQ(Bytes(buffer, buffer + 16), expected);

    MOXOsapiHash set{};
    // The flag and the length of 16 make the hash count. It is then appended unchanged after the
    // first 16 octets, which gives 32; the unset hash above added nothing.
    set.length = 16;
    set.flags = MOX_OSAPI_HASH_FLAG_VALID;
    for (int i = 0; i < 16; ++i) {
        set.value[i] = static_cast<unsigned char>(0xF0 + i);
    }
    // The call before left 16 here. Without the reset that would be taken as the capacity, and the
    // hash would not fit.
    out.length = sizeof buffer;
    ASSERT_TRUE(PRESSampleSignatureUtil_marshallSampleSignatureDataI(&out, 1, 2, 3, &set, nullptr));
    ASSERT_EQ(out.length, 32);
    EXPECT_EQ(Bytes(buffer + 16, buffer + 32), Bytes(set.value, set.value + 16));
}

TEST(SignatureData, TooSmallBuffersKeepTheirCapacity) {
    MOXOsapiHash set{};
    set.length = 16;
    set.flags = MOX_OSAPI_HASH_FLAG_VALID;
    // Each room is one octet short of a field's end: the epoch ends at 8, the nonce at 12, the
    // status info at 16 and the hash at 32.
    struct Case {
        int32_t room;
        const char *message;
    } cases[] = {
        {7, "FAILED TO SERIALIZE | Epoch (1)."},
        {11, "FAILED TO SERIALIZE | Nonce (2)."},
        {15, "FAILED TO SERIALIZE | Status info (3)."},
        {31, "FAILED TO SERIALIZE | Sample hash array with length 16."},
    };
    unsigned char buffer[32];
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        REDABuffer out{c.room, reinterpret_cast<char *>(buffer)};
        EXPECT_FALSE(
            PRESSampleSignatureUtil_marshallSampleSignatureDataI(&out, 1, 2, 3, &set, nullptr));
        EXPECT_EQ(out.length, c.room);
        EXPECT_EQ(log.count(c.message), 1) << log.all();
    }
    // The caller's activity category lets the line through with the
    // module's masks down.
    pavo::test::LogCapture log(PRESLog_setBitmaps, 0);
    MOXOsapiContext context{};
    context.category = 0xFFFFFFFFu;
    REDABuffer out{7, reinterpret_cast<char *>(buffer)};
    // The first call passes no context and must stay silent. It fails with the capacity still at
    // 7, so the second call, with the context, meets the same conditions and logs.
    EXPECT_FALSE(
        PRESSampleSignatureUtil_marshallSampleSignatureDataI(&out, 1, 2, 3, &set, nullptr));
    EXPECT_EQ(log.count("Epoch (1)."), 0) << log.all();
    EXPECT_FALSE(
        PRESSampleSignatureUtil_marshallSampleSignatureDataI(&out, 1, 2, 3, &set, &context));
    EXPECT_EQ(log.count("Epoch (1)."), 1) << log.all();
}

TEST(SignatureData, TrustedStateAndRelatedEpoch) {
    PRESTrustedState state{};
    state.epoch = 0x0102030405060708ull;
    state.nonce = 0x0A0B0C0D;
    unsigned char buffer[28] = {};
    REDABuffer out{static_cast<int32_t>(sizeof buffer), reinterpret_cast<char *>(buffer)};
    ASSERT_TRUE(PRESTrustedState_marshallSignatureDataI(&state, &out));
    EXPECT_EQ(out.length, 12);
    EXPECT_EQ(Bytes(buffer, buffer + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D}));
    state.hash.length = 16;
    state.hash.flags = MOX_OSAPI_HASH_FLAG_VALID;
    // Epoch and nonce take 12 octets and the hash 16, so 27 is one short of the 28 needed.
    out.length = 27;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_FALSE(PRESTrustedState_marshallSignatureDataI(&state, &out));
        EXPECT_EQ(out.length, 27);
        EXPECT_EQ(log.count("serialization error: sample hash value"), 1) << log.all();
    }
    out.length = 28;
    ASSERT_TRUE(PRESTrustedState_marshallSignatureDataI(&state, &out));
    EXPECT_EQ(out.length, 28);

    const PRESRelatedEpoch epoch{0x01020304, 0x05060708};
    SignatureStream st(16, true);
    const unsigned char octet = 0;
    ASSERT_TRUE(MOXCdrStream_serializeOctet(&st.s, &octet));
    ASSERT_TRUE(PRESRelatedEpoch_serialize(nullptr, &epoch, &st.s));
    // The pair aligns to 4 and not to 8: after one octet it starts at 4 and ends at 12. As a
    // single 8-octet integer it would start at 8.
    EXPECT_EQ(st.offset(), 12);
    EXPECT_EQ(Bytes(st.bytes.begin() + 4, st.bytes.begin() + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    LogCapture log(PRESLog_setBitmaps);
    // The first word fits in octets 0 to 3, the second would need 4 to 7 of the six there are, so
    // the error names the low part.
    SignatureStream small(6);
    EXPECT_FALSE(PRESRelatedEpoch_serialize(nullptr, &epoch, &small.s));
    EXPECT_EQ(log.count("serialization error: relatedEpoch.low"), 1) << log.all();
}

} // namespace
