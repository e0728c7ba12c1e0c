// Whole payloads from a program set: the header id chosen by extensibility,
// the size of a payload equal to what a buffer of that size receives, short
// buffers, the XCDR1 header form chosen by the maximum size, saturation and
// missing programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "sampleCorpus.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

namespace {

// Writes corpus samples as payloads with an encapsulation header, using the programs a Set owns
// for one type, and checks header, size, bytes and the way back. Sample owns a filled value for
// the length of a test, and payload turns the two into bytes by asking for the length first and
// writing second. The tests read an id in two parts: the low bit is the byte order, and 6 or more
// means XCDR2. Further tests cover runs in a caller's context, maximum sizes, a hand-built type
// with a large member, and a set without programs.
struct Set {
    // The outcome is not checked here, as a constructor cannot use the fatal assertions; a test
    // that must stop on a null set asserts on it itself.
    explicit Set(MOXCdrTypeCode *tc) {
        const MOXXCdrInterpreterProgramsGenProperty p = sampleCorpus::programSetProperty();
        set = MOXXCdrTypeCodeWrapper_createSerializationPrograms(tc, &p);
    }
    ~Set() { MOXXCdrInterpreterPrograms_delete(set); }
    // A copy would hold the same pointer, and the programs would be deleted twice.
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
    MOXXCdrInterpreterPrograms *set;
};

// Creates, fills and deletes one corpus value. It keeps a reference to the type, which must
// therefore outlive it, because the destructor needs the type to delete the value.
struct Sample {
    explicit Sample(const sampleCorpus::Type &t, int variant = 0)
        : type(t), p(sampleCorpus::newSample(t)) {
        t.fill(p, variant);
    }
    ~Sample() { sampleCorpus::deleteSample(type, p); }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
    const sampleCorpus::Type &type;
    void *p;
};

// Uses EXPECT throughout because the fatal assertions need a function that returns void, so a
// failure is recorded and the caller still gets a vector.
std::vector<unsigned char> payload(const Set &s, const void *sample, uint16_t id) {
    uint32_t length = 0;
    // A null buffer asks for the length only, header included; the second call takes that length
    // as the room available.
    EXPECT_TRUE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(nullptr, &length, s.set, sample, id));
    std::vector<unsigned char> bytes(length);
    EXPECT_TRUE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(
        reinterpret_cast<char *>(bytes.data()), &length, s.set, sample, id));
    // The length is passed by pointer both ways, so this checks that the writing call reports the
    // same number as the measuring one.
    EXPECT_EQ(length, bytes.size());
    return bytes;
}

// The requested id contributes version and byte order, while the type decides the rest: AppV1
// asked for as PL_CDR2_BE gets 0x0008, and Flat asked for as PL_CDR_BE gets 0x0000.
TEST(XCdrEncapsulatedSerialize, HeaderCarriesTheIdOfTheTypesExtensibility) {
    struct Case {
        const char *type;
        uint16_t requested;
        unsigned char header[2];
    } cases[] = {
        {"OptMut", MOX_XCDR_ENCAPSULATION_ID_CDR2_LE, {0x00, 0x0B}}, // PL_CDR2_LE
        {"OptMut", MOX_XCDR_ENCAPSULATION_ID_CDR2_BE, {0x00, 0x0A}},
        {"OptMut", MOX_XCDR_ENCAPSULATION_ID_CDR_LE, {0x00, 0x03}}, // PL_CDR_LE
        {"AppV1", MOX_XCDR_ENCAPSULATION_ID_CDR2_LE, {0x00, 0x09}}, // D_CDR2_LE
        {"AppV1", MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_BE, {0x00, 0x08}},
        {"Flat", MOX_XCDR_ENCAPSULATION_ID_D_CDR2_LE, {0x00, 0x07}},
        {"Flat", MOX_XCDR_ENCAPSULATION_ID_PL_CDR_BE, {0x00, 0x00}},
    };
    for (const Case &k : cases) {
        const sampleCorpus::Type &t = sampleCorpus::byName(k.type);
        Set s(t.typeCode);
        ASSERT_NE(s.set, nullptr);
        Sample sample(t);
        const std::vector<unsigned char> bytes = payload(s, sample.p, k.requested);
        // The header takes four bytes: the id with its high byte first, whatever the byte order of
        // the body, then two bytes that are zero here.
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], k.header[0]) << k.type << " " << k.requested;
        EXPECT_EQ(bytes[1], k.header[1]) << k.type << " " << k.requested;
        EXPECT_EQ(bytes[2], 0);
        EXPECT_EQ(bytes[3], 0);
    }
}

TEST(XCdrEncapsulatedSerialize, SizeIsWhatABufferOfThatSizeReceives) {
    std::vector<char> big(1 << 16);
    for (const sampleCorpus::Type &t : sampleCorpus::all()) {
        Set s(t.typeCode);
        ASSERT_NE(s.set, nullptr) << t.name;
        // The four ids are plain XCDR1 and XCDR2, each big-endian and little-endian; which of them
        // apply depends on the versions the type allows.
        for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{6}, uint16_t{7}}) {
            if (!sampleCorpus::allows(t, id >= 6)) {
                continue;
            }
            for (int variant = 0; variant < sampleCorpus::kVariantCount; ++variant) {
                SCOPED_TRACE(std::string(t.name) + " id " + std::to_string(id) + " variant " +
                             std::to_string(variant));
                Sample sample(t, variant);
                uint32_t size = 0;
                ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleSizeWithEncapsulation(&size, sample.p,
                                                                                 s.set, id));
                // One large buffer serves all rounds, so the bytes of the previous sample are
                // wiped first.
                std::fill(big.begin(), big.end(), '\0');
                MOXCdrStream stream{};
                MOXXCdrStream_initWithBuffer(&stream, big.data(),
                                             static_cast<uint32_t>(big.size()));
                ASSERT_TRUE(MOXXCdrInterpreter_serializeSampleWithEncapsulation(s.set, sample.p,
                                                                                &stream, id));
                EXPECT_EQ(stream.currentPosition - big.data(), int64_t{size});

                // Filled with a value other than the zeros in the large buffer: a byte the
                // serializer counted but did not write, such as padding, would make the comparison
                // below fail.
                std::vector<char> exact(size, '\x5A');
                uint32_t length = size;
                EXPECT_TRUE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(exact.data(), &length,
                                                                          s.set, sample.p, id));
                EXPECT_EQ(length, size);
                EXPECT_EQ(std::memcmp(exact.data(), big.data(), size), 0);
                // One byte too few must be refused. The length is set anew because the call before
                // may have written to it.
                length = size - 1;
                EXPECT_FALSE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(exact.data(), &length,
                                                                           s.set, sample.p, id));

                uint32_t max = 0;
                ASSERT_TRUE(
                    MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&max, s.set, id));
                // A saturated maximum states no bound, so only a finite one is held against the
                // actual size.
                if (max != MOX_XCDR_SIZE_SATURATED) {
                    EXPECT_GE(max, size);
                }
            }
        }
    }
}

TEST(XCdrEncapsulatedSerialize, PayloadReadsBackThroughTheDeserializer) {
    for (const sampleCorpus::Type &t : sampleCorpus::all()) {
        Set s(t.typeCode);
        for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{6}, uint16_t{7}}) {
            if (!sampleCorpus::allows(t, id >= 6)) {
                continue;
            }
            SCOPED_TRACE(std::string(t.name) + " id " + std::to_string(id));
            Sample sample(t);
            std::vector<unsigned char> bytes = payload(s, sample.p, id);
            void *back = sampleCorpus::newSample(t);
            // No id is passed here, so version and byte order have to come from the header of the
            // payload.
            EXPECT_TRUE(MOXXCdrInterpreter_deserializeFromCdrBuffer(
                s.set, back, reinterpret_cast<char *>(bytes.data()),
                static_cast<uint32_t>(bytes.size())));
            std::string where;
            EXPECT_TRUE(sampleCorpus::equal(t, sample.p, back, &where)) << where;
            sampleCorpus::deleteSample(t, back);
        }
    }
}

// The payload entries run in the caller's context: whatever an earlier run
// left in it, the payload is the set's, the run's current program is cleared
// after it, and the stream keeps the caller's alignment base; written into
// too little room, the stream is as it was (XCDR1 mutable members narrow it).
TEST(XCdrEncapsulatedSerialize, PayloadInTheCallersContext) {
    // The four types differ in extensibility and content, so the checks on restoring the stream
    // are not tied to one member layout.
    for (const char *name : {"Flat", "Mut", "Holder", "AppV1"}) {
        const sampleCorpus::Type &t = sampleCorpus::byName(name);
        Set s(t.typeCode);
        for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{7}}) {
            if (!sampleCorpus::allows(t, id >= 6)) {
                continue;
            }
            SCOPED_TRACE(std::string(name) + " id " + std::to_string(id));
            Sample sample(t, 1);
            const std::vector<unsigned char> expected = payload(s, sample.p, id);
            // The indexes follow from the id: 7 gives [1][1][0], little-endian XCDR2, and 0 gives
            // [0][0][0], big-endian XCDR1.
            MOXXCdrProgram *writer = s.set->serializePrograms[id & 1][id >= 6 ? 1 : 0][0];
            MOXXCdrProgram *reader = s.set->deserializePrograms[id & 1][id >= 6 ? 1 : 0][0];
            ASSERT_NE(writer, nullptr);
            ASSERT_NE(reader, nullptr);
            // Stands for a size stream left behind by an earlier run; the payload must come out
            // the same although the context still points to it.
            MOXCdrStream stale{};
            MOXXCdrExecutionContext c = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
            // The XCDR1 member header form is the caller's choice, as the set's own entry makes it.
            uint32_t max = 0;
            ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&max, s.set, id));
            // Only XCDR1 has the two header forms: id 1 with a maximum of 70000 sets the flag, id
            // 7 leaves it at 0 whatever the maximum.
            c.useExtendedPid = id < 6 && max > 0xFFFF ? 1 : 0;
            // The short buffer goes first, so the run that must succeed gets a context that a
            // failed run has just used.
            for (size_t room : {expected.size() - 1, expected.size()}) {
                // Set inside the loop so that both runs begin with leftovers, not only the first.
                c.depth = 3;
                c.inBaseSlot = 1;
                c.endOfData = 0;
                c.sizeStream = &stale;
                // Eight bytes lie in front of the payload and the rest is exactly the room under
                // test. The 0xEE filling shows up in the comparison wherever a payload byte was
                // not written.
                std::vector<unsigned char> out(8 + room, 0xEE);
                MOXCdrStream w{};
                MOXXCdrStream_initWithBuffer(&w, reinterpret_cast<char *>(out.data()),
                                             static_cast<uint32_t>(out.size()));
                w.zeroOnAlign = 1;
                w.currentPosition += 8;
                // Base, position and buffer start now all differ (4, 8 and 0), so a base reset to
                // the buffer start or left at the body is told apart from one that was restored.
                w.alignBase += 4;
                const MOXCdrStream before = w;
                const int ok = MOXXCdrInterpreter_serializeSampleWithEncapsulationInContext(
                    &w, sample.p, writer, &c);
                EXPECT_EQ(c.currentProgram, nullptr);
                EXPECT_EQ(w.alignBase, before.alignBase);
                EXPECT_EQ(w.buffer, before.buffer);
                EXPECT_EQ(w.bufferLength, before.bufferLength);
                // On failure the position must be back where it was too; on success it has moved,
                // so that check belongs to this branch alone.
                if (room < expected.size()) {
                    EXPECT_EQ(ok, 0);
                    EXPECT_EQ(w.currentPosition, before.currentPosition);
                    continue;
                }
                ASSERT_EQ(ok, 1);
                EXPECT_EQ(std::vector<unsigned char>(out.begin() + 8, out.end()), expected);
            }
            // The context is dirtied again before reading, since the reader must not depend on
            // these fields either.
            c.depth = 3;
            c.sizeStream = &stale;
            std::vector<unsigned char> in = expected;
            MOXCdrStream r{};
            MOXXCdrStream_initWithBuffer(&r, reinterpret_cast<char *>(in.data()),
                                         static_cast<uint32_t>(in.size()));
            void *back = sampleCorpus::newSample(t);
            EXPECT_EQ(MOXXCdrInterpreter_deserializeSampleWithEncapsulationInContext(
                          back, &r, reader, nullptr, &c),
                      1);
            EXPECT_EQ(c.currentProgram, nullptr);
            // The base of this stream was never shifted, so restoring it means the buffer start,
            // not the start of the body behind the header.
            EXPECT_EQ(r.alignBase, r.buffer);
            // After the read the stream carries the id found in the header, which is the one the
            // writing program put there.
            EXPECT_EQ(r.encapsulationKind, writer->encapsulationId);
            std::string where;
            EXPECT_TRUE(sampleCorpus::equal(t, sample.p, back, &where)) << where;
            sampleCorpus::deleteSample(t, back);
            // No header: nothing read, nothing changed.
            MOXCdrStream empty{};
            // Three bytes are one short of the four-byte header, so the call has to fail before it
            // moves the stream.
            MOXXCdrStream_initWithBuffer(&empty, reinterpret_cast<char *>(in.data()), 3);
            EXPECT_EQ(MOXXCdrInterpreter_deserializeSampleWithEncapsulationInContext(
                          sample.p, &empty, reader, nullptr, &c),
                      0);
            EXPECT_EQ(empty.currentPosition, empty.buffer);
        }
    }
}

// Three bytes cannot hold even the header, so both the buffer and the caller's length must come
// back untouched.
TEST(XCdrEncapsulatedSerialize, ShortBufferFailsBeforeWriting) {
    const sampleCorpus::Type &t = sampleCorpus::byName("Flat");
    Set s(t.typeCode);
    Sample sample(t);
    char buffer[3] = {'a', 'b', 'c'};
    uint32_t length = sizeof(buffer);
    EXPECT_FALSE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(buffer, &length, s.set, sample.p,
                                                               MOX_XCDR_ENCAPSULATION_ID_CDR2_LE));
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(length, 3u);
    // The body aligns from its own start: in XCDR1 the leading long long of
    // Flat follows the header at once, its 35 bytes end at 39.
    uint32_t size = 0;
    ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleSizeWithEncapsulation(
        &size, sample.p, s.set, MOX_XCDR_ENCAPSULATION_ID_CDR_LE));
    EXPECT_EQ(size, 39u);
}

TEST(XCdrEncapsulatedSerialize, UnboundedTypeHasSaturatedMaximum) {
    Set s(sampleCorpus::byName("Holder").typeCode);
    uint32_t max = 0;
    // One id from each version, as the maximum comes from a separate program for each.
    for (uint16_t id : {uint16_t{1}, uint16_t{7}}) {
        ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&max, s.set, id));
        EXPECT_EQ(max, MOX_XCDR_SIZE_SATURATED);
    }
    Set bounded(sampleCorpus::byName("Flat").typeCode);
    ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&max, bounded.set, 7));
    EXPECT_EQ(max, 4u + 35u); // 35 bytes of members, no padding on the wire
}

// A mutable struct with one octet array member of count bytes.
struct Blob {
    // Builds type code and access info by hand. The type points to sai and sai points to member,
    // both inside this object, so a Blob must stay where it was built and outlive a Set made from
    // its type.
    explicit Blob(uint32_t count) : bytes(count, 0x11) {
        array = k.array(&MOXCdr_g_tc_octet, {count});
        type = k.aggregate(MOX_CDR_TK_STRUCT, "Blob", {k.member("data", array, 1)});
        type->kind |= MOX_CDR_TC_MUTABLE_BIT;
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        // Every entry gets the same value because the sample is nothing but count octets, with no
        // pointer or padding that could change its size.
        for (uint32_t &size : sai.typeSize) {
            size = count;
        }
        // The zeroed entry places the array at offset 0, which is why the bytes of the vector can
        // be passed as the sample itself.
        sai.memberAccessInfos = &member;
        type->sampleAccessInfo = &sai;
    }
    // Declared first, so it exists before the constructor body asks it for type codes, and it is
    // destroyed after the other members.
    tctest::Corpus k;
    MOXCdrTypeCode *array;
    MOXCdrTypeCode *type;
    MOXXCdrMemberAccessInfo member{};
    MOXXCdrSampleAccessInfo sai{};
    std::vector<unsigned char> bytes;
};

// The sizes lie on both sides of 65535, the largest length that 16 bits can hold: 100 fits and
// 70000 does not.
TEST(XCdrEncapsulatedSerialize, Xcdr1HeaderFormFollowsTheMaximumSize) {
    struct Case {
        uint32_t count;
        unsigned char first[4]; // the member's parameter header, little-endian
    } cases[] = {
        {100, {0x01, 0x00, 100, 0x00}},    // short form: id 1, length 100
        {70000, {0x01, 0x7F, 0x08, 0x00}}, // extended form: 0x3F01 with must-understand, length 8
    };
    for (const Case &c : cases) {
        Blob blob(c.count);
        Set s(blob.type);
        ASSERT_NE(s.set, nullptr);
        uint32_t max = 0;
        ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(
            &max, s.set, MOX_XCDR_ENCAPSULATION_ID_PL_CDR_LE));
        // The form follows the maximum of the whole payload, so this confirms that the maximum
        // falls on the same side of the limit as the member.
        EXPECT_EQ(max > 0xFFFF, c.count > 0xFFFF) << max;
        const std::vector<unsigned char> bytes =
            payload(s, blob.bytes.data(), MOX_XCDR_ENCAPSULATION_ID_PL_CDR_LE);
        ASSERT_GE(bytes.size(), 8u);
        // Bytes 0 to 3 are the encapsulation header, so the parameter header starts at 4. In the
        // extended case 0x01 0x7F reads as 0x7F01, which is 0x3F01 plus 0x4000 for
        // must-understand.
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 4, bytes.begin() + 8),
                  std::vector<unsigned char>(c.first, c.first + 4))
            << c.count;
    }
}

// Each of the four entries must report failure on its own when the set has no program for the id.
TEST(XCdrEncapsulatedSerialize, MissingProgramIsReported) {
    MOXXCdrInterpreterPrograms empty{};
    // The set is its own top level, so following that pointer leads back to the same empty program
    // tables.
    empty.topLevelPrograms = &empty;
    // Starts at 7 so that the 0 expected below can only have been written by one of the failing
    // size calls.
    uint32_t size = 7;
    char buffer[64];
    uint32_t length = sizeof(buffer);
    MOXCdrStream stream{};
    MOXXCdrStream_initWithBuffer(&stream, buffer, sizeof(buffer));
    // The reports go to standard output. They are collected until all four calls are done and then
    // searched for the three different messages.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MOXXCdrInterpreter_serializeSampleWithEncapsulation(&empty, buffer, &stream, 7));
    EXPECT_FALSE(MOXXCdrInterpreter_getSerSampleSizeWithEncapsulation(&size, buffer, &empty, 7));
    EXPECT_FALSE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&size, &empty, 7));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(buffer, &length, &empty, buffer, 7));
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char *what :
         {"failure getting serialization program", "failure getting serialize size program",
          "failure getting max serialized size program"}) {
        EXPECT_NE(out.find(what), std::string::npos) << what << "\n" << out;
    }
    // Without a program not even the header may be written, so the stream still stands at its
    // start.
    EXPECT_EQ(stream.currentPosition, buffer);
}

} // namespace
