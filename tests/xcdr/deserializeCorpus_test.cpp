// Round trips of the whole sample corpus: every type in every encoding it
// allows, serialized by its serialize program and read back by its deserialize
// program into a zeroed sample, must compare deep-equal and consume exactly
// the bytes written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "support/logCapture.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/deserializeSupport.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

using sampleCorpus::Type;

struct Encoded {
    std::vector<char> bytes;
    bool ok = false;
};

Encoded serialize(const Type &t, const void *sample, MOXXCdrProgram *ser, bool xcdr2,
                  bool littleEndian) {
    Encoded e;
    e.bytes.assign(1 << 16, 0);
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    s.zeroOnAlign = 1;
    sampleCorpus::setStreamOrder(s, littleEndian,
                                 sampleCorpus::encapsulationId(t, xcdr2, littleEndian));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    e.ok = (ser->isFast && !s.needByteSwap
                ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, t.typeCode, ser, &ctx)
                : MOXXCdrInterpreter_fullSerializeSample(&s, sample, t.typeCode, ser, &ctx)) != 0;
    e.bytes.resize(static_cast<size_t>(s.currentPosition - e.bytes.data()));
    return e;
}

struct Decoded {
    int ok = 0;
    size_t consumed = 0;
};

Decoded deserialize(const Type &t, void *sample, MOXXCdrProgram *deser, std::vector<char> &bytes,
                    bool xcdr2, bool littleEndian, bool fastAllowed = true) {
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, bytes.data(), static_cast<uint32_t>(bytes.size()));
    sampleCorpus::setStreamOrder(s, littleEndian,
                                 sampleCorpus::encapsulationId(t, xcdr2, littleEndian));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    Decoded d;
    d.ok =
        fastAllowed && deser->isFast && !s.needByteSwap
            ? MOXXCdrInterpreter_fastDeserializeSample(sample, &s, t.typeCode, deser, nullptr, &ctx)
            : MOXXCdrInterpreter_fullDeserializeSample(sample, &s, t.typeCode, deser, nullptr,
                                                       &ctx);
    d.consumed = static_cast<size_t>(s.currentPosition - bytes.data());
    EXPECT_EQ(ctx.depth, 0u);
    deserializeSupport::adopt(t.typeCode, sample);
    return d;
}

struct Variant {
    bool xcdr2;
    bool littleEndian;
};
constexpr Variant kVariants[] = {{false, true}, {false, false}, {true, true}, {true, false}};

TEST(XCdrDeserializeCorpus, EveryTypeRoundTripsInEveryEncoding) {
    int trips = 0;
    for (const Type &t : sampleCorpus::all()) {
        for (const Variant &v : kVariants) {
            if (!sampleCorpus::allows(t, v.xcdr2)) {
                continue;
            }
            const MOXXCdrProgramGenProperty prop =
                sampleCorpus::programProperty(v.littleEndian, v.xcdr2);
            sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE, prop);
            sampleCorpus::GeneratedProgram deser(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                                                 prop);
            ASSERT_NE(ser.p, nullptr) << t.name;
            ASSERT_NE(deser.p, nullptr) << t.name;
            for (int fill = 0; fill < sampleCorpus::kVariantCount; ++fill) {
                SCOPED_TRACE(std::string(t.name) + (v.xcdr2 ? " XCDR2" : " XCDR1") +
                             (v.littleEndian ? " LE" : " BE") + " fill " + std::to_string(fill));
                void *in = sampleCorpus::newSample(t);
                t.fill(in, fill);
                Encoded e = serialize(t, in, ser.p, v.xcdr2, v.littleEndian);
                ASSERT_TRUE(e.ok);
                for (bool fast : {true, false}) {
                    void *out = sampleCorpus::newSample(t);
                    Decoded d =
                        deserialize(t, out, deser.p, e.bytes, v.xcdr2, v.littleEndian, fast);
                    EXPECT_EQ(d.ok, 1);
                    EXPECT_EQ(d.consumed, e.bytes.size());
                    std::string where;
                    EXPECT_TRUE(sampleCorpus::equal(t, in, out, &where)) << where;
                    sampleCorpus::deleteSample(t, out);
                    if (!deser.p->isFast) {
                        break;
                    }
                }
                sampleCorpus::deleteSample(t, in);
                ++trips;
            }
        }
    }
    EXPECT_GT(trips, 0);
}

// A sample read into a sample that already holds values (strings and
// sequences of an earlier sample) ends up equal, and nothing leaks.
TEST(XCdrDeserializeCorpus, ReadingOverAFilledSampleReplacesItsValues) {
    for (const Type &t : sampleCorpus::all()) {
        SCOPED_TRACE(t.name);
        const MOXXCdrProgramGenProperty prop =
            sampleCorpus::programProperty(sampleCorpus::kHostLittle, true);
        sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE, prop);
        sampleCorpus::GeneratedProgram deser(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, prop);
        ASSERT_NE(ser.p, nullptr);
        ASSERT_NE(deser.p, nullptr);
        void *in = sampleCorpus::newSample(t);
        t.fill(in, 0);
        Encoded e = serialize(t, in, ser.p, true, sampleCorpus::kHostLittle);
        ASSERT_TRUE(e.ok);
        void *out = sampleCorpus::newSample(t);
        t.fill(out, 0);
        Decoded d = deserialize(t, out, deser.p, e.bytes, true, sampleCorpus::kHostLittle);
        EXPECT_EQ(d.ok, 1);
        std::string where;
        EXPECT_TRUE(sampleCorpus::equal(t, in, out, &where)) << where;
        sampleCorpus::deleteSample(t, out);
        sampleCorpus::deleteSample(t, in);
    }
}

// A sample read into one that holds the other variant (sequences of other
// lengths, whose dropped elements own strings and sequences; union branches
// of other kinds) ends up equal to what was sent, and nothing leaks. Absent
// optional members leave the sample's value alone, so those types are left out.
TEST(XCdrDeserializeCorpus, ReadingOverTheOtherVariantReplacesItsValues) {
    for (const Type &t : sampleCorpus::all()) {
        if (t.flags & sampleCorpus::kOptional) {
            continue;
        }
        for (const Variant &v : kVariants) {
            if (!sampleCorpus::allows(t, v.xcdr2)) {
                continue;
            }
            const MOXXCdrProgramGenProperty prop =
                sampleCorpus::programProperty(v.littleEndian, v.xcdr2);
            sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE, prop);
            sampleCorpus::GeneratedProgram deser(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                                                 prop);
            ASSERT_NE(ser.p, nullptr) << t.name;
            ASSERT_NE(deser.p, nullptr) << t.name;
            for (int first = 0; first < sampleCorpus::kVariantCount; ++first) {
                SCOPED_TRACE(std::string(t.name) + (v.xcdr2 ? " XCDR2" : " XCDR1") +
                             (v.littleEndian ? " LE" : " BE") + " over fill " +
                             std::to_string(first));
                void *sample = sampleCorpus::newSample(t);
                for (int fill : {first, 1 - first}) {
                    void *in = sampleCorpus::newSample(t);
                    t.fill(in, fill);
                    Encoded e = serialize(t, in, ser.p, v.xcdr2, v.littleEndian);
                    ASSERT_TRUE(e.ok);
                    Decoded d = deserialize(t, sample, deser.p, e.bytes, v.xcdr2, v.littleEndian);
                    EXPECT_EQ(d.ok, 1) << fill;
                    EXPECT_EQ(d.consumed, e.bytes.size()) << fill;
                    std::string where;
                    EXPECT_TRUE(sampleCorpus::equal(t, in, sample, &where)) << fill << " " << where;
                    sampleCorpus::deleteSample(t, in);
                }
                sampleCorpus::deleteSample(t, sample);
            }
        }
    }
}

// A mutable union reads the branch its discriminator selects, after the
// discriminator, replacing the branch the sample held; a branch sent first,
// or one the discriminator does not select, is refused: it would be read over
// the storage of the branch the sample holds.
TEST(XCdrDeserializeCorpus, MutableUnionReadsOnlyTheSelectedBranch) {
    const Type &t = sampleCorpus::byName("MU");
    sampleCorpus::GeneratedProgram deser(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                                         sampleCorpus::programProperty(true, true));
    ASSERT_NE(deser.p, nullptr);
    // PL_CDR2 LE: DHEADER, then EMHEADER (LC 1, id 0) short discriminator and
    // EMHEADER (LC 5, id 2) string "hi" whose length is the NEXTINT.
    const struct {
        const char *name;
        std::vector<char> body;
        int ok;
    } cases[] = {
        {"the selected branch",
         {0x13, 0, 0, 0, 0, 0, 0, 0x10, 2, 0, 0, 0, 2, 0, 0, 0x50, 3, 0, 0, 0, 'h', 'i', 0},
         1},
        {"the branch first",
         {18, 0, 0, 0, 2, 0, 0, 0x50, 3, 0, 0, 0, 'h', 'i', 0, 0, 0, 0, 0, 0x10, 2, 0},
         0},
        {"another branch",
         {0x13, 0, 0, 0, 0, 0, 0, 0x10, 1, 0, 0, 0, 2, 0, 0, 0x50, 3, 0, 0, 0, 'h', 'i', 0},
         0},
    };
    pavo::test::LogMasks quiet(MOXXCdrLog_setBitmaps, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *mu = static_cast<sampleCorpus::MU *>(sampleCorpus::newSample(t));
        mu->_d = 1; // branch a, whose bytes are no string pointer
        std::memset(&mu->_u, 0x41, sizeof mu->_u);
        std::vector<char> bytes = c.body;
        Decoded d = deserialize(t, mu, deser.p, bytes, true, true);
        EXPECT_EQ(d.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(mu->_d, 2);
            EXPECT_STREQ(mu->_u.s, "hi");
        } else {
            EXPECT_EQ(mu->_d, 1);
        }
        sampleCorpus::deleteSample(t, mu);
    }
}

// Every proper prefix of a serialized sample is accepted only for a type
// that is not final, and then only where what is missing are whole trailing
// members; nothing is read past the prefix and nothing leaks.
TEST(XCdrDeserializeCorpus, TruncatedSamplesFailCleanlyOrKeepDefaults) {
    for (const Type &t : sampleCorpus::all()) {
        for (const Variant &v : kVariants) {
            if (!sampleCorpus::allows(t, v.xcdr2)) {
                continue;
            }
            SCOPED_TRACE(std::string(t.name) + (v.xcdr2 ? " XCDR2" : " XCDR1") +
                         (v.littleEndian ? " LE" : " BE"));
            const MOXXCdrProgramGenProperty prop =
                sampleCorpus::programProperty(v.littleEndian, v.xcdr2);
            sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE, prop);
            sampleCorpus::GeneratedProgram deser(t.typeCode, MOX_XCDR_PROGRAM_KIND_DESERIALIZE,
                                                 prop);
            ASSERT_NE(ser.p, nullptr);
            ASSERT_NE(deser.p, nullptr);
            void *in = sampleCorpus::newSample(t);
            t.fill(in, 0);
            Encoded e = serialize(t, in, ser.p, v.xcdr2, v.littleEndian);
            ASSERT_TRUE(e.ok);
            for (size_t n = 0; n < e.bytes.size(); ++n) {
                const pavo::test::LogMasks quiet(MOXXCdrLog_setBitmaps, 0);
                std::vector<char> prefix(e.bytes.begin(), e.bytes.begin() + n);
                void *out = sampleCorpus::newSample(t);
                Decoded d = deserialize(t, out, deser.p, prefix, v.xcdr2, v.littleEndian);
                EXPECT_LE(d.consumed, n);
                // Final types made only of final types (a nested appendable
                // element may end early on its own).
                const std::string name = t.name;
                if (name == "Flat" || name == "Holder" || name == "Keyed" || name == "Opt" ||
                    name == "Wide" || name == "Node" || name == "U" || name == "Inner") {
                    EXPECT_EQ(d.ok, 0) << n;
                }
                sampleCorpus::deleteSample(t, out);
            }
            sampleCorpus::deleteSample(t, in);
        }
    }
}

} // namespace
