// Sample data of the unkeyed queue: the content filter on the serialized or
// the deserialized form, the writer's filter signature, and the sample hash
// against independently computed MD5 vectors.
#include <gtest/gtest.h>

#include <string>

#include "psReaderQueueFixture.h"
#include "support/hex.h"

namespace {

using pavo::test::CounterType;
using pavo::test::DataBytes;
using pavo::test::PsQueueFixture;
using pavo::test::Received;
using pavo::test::writerGuid;

// Passes even counters; counts its calls.
struct EvenFilter {
    // Calls are counted in static members because the filter functions are static and have no
    // object to count in. The counts therefore outlive a test and have to be zeroed before they
    // are compared.
    static inline int onSample = 0;
    static inline int onSerialized = 0;
    static int evaluate(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
        ++onSample;
        return (static_cast<const pavo::test::Counter *>(sample)->value % 2) == 0;
    }
    // Reads the counter from the stream in the stream's own byte order. A failed read gives 0, the
    // same answer as an odd value, so a payload too short to hold a counter does not pass.
    static int evaluateOnSerialized(int32_t, void *, void *, MOXCdrStream *s,
                                    const PRESFilterSampleInfo *) {
        ++onSerialized;
        uint32_t v = 0;
        return MOXCdrStream_deserializeUnsignedLong(s, &v) && (v % 2) == 0;
    }
    static PRESReaderContentFilterPolicy policy() {
        PRESReaderContentFilterPolicy p{};
        // Both signature forms get the bytes 0xA0 to 0xAF. FilterSignatureSaysFilteredOut writes
        // the same sixteen bytes into the inline QoS, so the two loops have to change together.
        for (int i = 0; i < 16; ++i) {
            p.signature.signature[i] = static_cast<unsigned char>(0xA0 + i);
            p.signature.legacySignature[i] = static_cast<unsigned char>(0xA0 + i);
        }
        // Static, so that its address stays valid after the policy is returned by value. Neither
        // filter function reads it.
        static int compiled;
        p.compiledData = &compiled;
        p.enabled = 1;
        p.evaluate = evaluate;
        p.evaluateOnSerialized = evaluateOnSerialized;
        return p;
    }
};

class PsQueueSampleData : public PsQueueFixture {
  protected:
    void SetUp() override {
        PsQueueFixture::SetUp();
        EvenFilter::onSample = 0;
        EvenFilter::onSerialized = 0;
        filter_ = EvenFilter::policy();
    }
    PRESReaderContentFilterPolicy filter_{};
};

TEST_F(PsQueueSampleData, FilterOnSerializedOrDeserializedData) {
    struct Case {
        const char *name;
        int32_t kind;
        int32_t serializedOnly;
        // Whether the filter is expected to run on the serialized form while the sample is stored.
        bool serialized;
    };
    const Case cases[] = {
        {"0x982467", PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER, 0, true},
        {"0x4A415641", PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_JAVA, 0, true},
        {"0x4644", PRES_TYPEPLUGIN_KIND_FLAT_DATA, 0, true},
        {"0x44594E", PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC, 0, true},
        {"ordinary plugin, filterOnSerializedOnly", PRES_TYPEPLUGIN_KIND_DEFAULT, 1, true},
        {"ordinary plugin", PRES_TYPEPLUGIN_KIND_DEFAULT, 0, false},
    };
    // The serialized filter decodes the counter itself, so both byte orders are tried: a 4 read in
    // the wrong order would be 0x04000000, and 5 would be 0x05000000.
    for (bool little : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " little" : " big"));
            CounterType::reset();
            CounterType::kind = c.kind;
            EvenFilter::onSample = EvenFilter::onSerialized = 0;
            // Changed in a copy, so that one case's setting does not reach the next.
            PRESPsReaderQueueProperty p = property_;
            p.filterOnSerializedOnly = c.serializedOnly;
            queue_ = create(p, nullptr, &filter_);
            ASSERT_NE(queue_, nullptr);
            PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
            // One value on each side of the filter: 4 passes and 5 does not. Each value also
            // serves as its sample's sequence number, which keeps the two distinct and rising.
            for (uint32_t value : {4u, 5u}) {
                Received r(little, REDASequenceNumber{0, value});
                r.counter(value);
                // Storing reports 1 for the filtered sample too, so only the entries and the
                // counts below tell the outcomes apart.
                ASSERT_EQ(store(r, w), 1);
            }
            if (c.serialized) {
                EXPECT_EQ(EvenFilter::onSerialized, 2);
                // The odd one is filtered out before deserialization.
                ASSERT_EQ(entries().size(), 1u);
                EXPECT_EQ(entries()[0]->firstSample.filterResult, 1);
                EXPECT_EQ(CounterType::deserialized, 1);
            } else {
                // Deserialized; the filter runs on the user sample later.
                EXPECT_EQ(EvenFilter::onSerialized, 0);
                EXPECT_EQ(entries().size(), 2u);
                EXPECT_EQ(CounterType::deserialized, 2);
            }
            // Holds for both outcomes: storing alone does not call the filter on the user sample.
            EXPECT_EQ(EvenFilter::onSample, 0);
            EXPECT_EQ(lost_, 0) << "filtered out is not lost";
            returnEntries();
            PRESPsReaderQueue_delete(queue_, nullptr);
            // Cleared so that the fixture is not left holding a deleted queue.
            queue_ = nullptr;
        }
    }
}

TEST_F(PsQueueSampleData, FilterSignatureSaysFilteredOut) {
    CounterType::kind = PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER;
    build(&filter_);
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    // The first round sets the top bit of the bitmap, the second clears it. The counter is 4 in
    // both, which the filter itself would pass, so the drop in the second round can come only from
    // the writer's signature result.
    for (uint32_t bitmap : {0x80000000u, 0u}) {
        SCOPED_TRACE(bitmap);
        DataBytes v(true);
        // One bitmap word, announced by its count, then a count of one signature, whose sixteen
        // bytes follow.
        v.u32(1).u32(bitmap).u32(1);
        for (int i = 0; i < 16; ++i) {
            v.u8(static_cast<uint8_t>(0xA0 + i));
        }
        DataBytes qos(true);
        qos.param(0x0055, v).sentinel();
        Received r(true, REDASequenceNumber{0, 1});
        r.counter(4).setInlineQos(qos.data());
        // The count runs on from the first round, so each round compares against its own starting
        // value.
        const int before = CounterType::deserialized;
        ASSERT_EQ(store(r, w), 1);
        if (bitmap != 0) {
            ASSERT_EQ(entries().size(), 1u);
            EXPECT_EQ(entries()[0]->filterSignatureResult, 1);
            EXPECT_EQ(CounterType::deserialized, before + 1);
            // Without this the first round's entry would still be listed when the second expects
            // none.
            returnEntries();
        } else {
            EXPECT_TRUE(entries().empty());
            EXPECT_EQ(CounterType::deserialized, before) << "not deserialized";
        }
    }
}

std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    // Takes two digits at a time, so "2a00" gives 0x2a and 0x00. A last unpaired digit is ignored,
    // and an empty string gives no bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

TEST_F(PsQueueSampleData, SampleHashEqualsMd5OfTheBytesPresent) {
    // From tests/data/pres/psReaderQueueHash.py (Python hashlib.md5).
    struct Vector {
        const char *name;
        const char *payload;
        int skipHeader;
        const char *md5;
    };
    const Vector vectors[] = {
        {"plain little-endian counter 42", "000100002a000000", 1,
         "9824a7030ce67cf3f0efe7529f0c6ecc"},
        {"plain big-endian counter 42", "000000000000002a", 1, "a515855799ddbda08bc99fc2ce87fa79"},
        {"plain with trailing bytes", "0001000007000000aabbccddeeff11", 1,
         "3f246b7128e285c8b6fcf423dc927ed6"},
    };
    // Set before build, which creates the queue from this property.
    property_.computeSampleHash = 1;
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> bytes = fromHex(v.payload);
        // The second byte of the encapsulation header gives the byte order: 0x01 is little-endian
        // and 0x00 big-endian.
        Received r(bytes[1] == 0x01, REDASequenceNumber{0, 1});
        r.setPayload(bytes);
        ASSERT_EQ(store(r, w), 1);
        EXPECT_EQ(pavo::test::hex(entries().back()->firstSample.sampleHash, 16), v.md5);
        returnEntries();
    }
    // Batch samples: each sample's own bytes.
    DataBytes payload(true);
    // One encapsulation header serves the whole batch, followed by the counters 1 and 2 at four
    // bytes each.
    payload.raw({0x00, 0x01, 0x00, 0x00}).u32(1).u32(2);
    DataBytes infos(true);
    for (int i = 0; i < 2; ++i) {
        infos.u8(0).u8(0x08).u16(4).u32(4);
    }
    Received r(true, REDASequenceNumber{0, 1});
    r.setPayload(payload.data()).setBatch(infos.data(), 2, 1);
    ASSERT_EQ(store(r, w, true), 1);
    auto ss = samples(entries()[0]);
    ASSERT_EQ(ss.size(), 2u);
    // The samples share one entry and one header but have different hashes, so a hash taken over
    // the whole batch payload would fail here.
    EXPECT_EQ(pavo::test::hex(ss[0]->sampleHash, 16), "4352d88a78aa39750bf70cd6f27bcaa5");
    EXPECT_EQ(pavo::test::hex(ss[1]->sampleHash, 16), "f2dd0dedb2c260419ece4a9e03b2e828");
    returnEntries();
}

} // namespace
