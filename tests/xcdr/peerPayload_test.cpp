// Whole payloads as a standard peer writes and reads them, byte for byte,
// through the program set's buffer entry points: optional strings present,
// empty and absent, sequences and arrays of aliases, and XCDR1 bodies aligned
// from their own start after the encapsulation header. Every payload is also
// read back and written again unchanged.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "osapi/osapi_heap.h"
#include "support/bytes.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

namespace {

using pavo::test::Bytes;
namespace sc = sampleCorpus;

// @final struct R1 { @optional string s; };
struct R1 {
    // Null means the member is absent, while a pointer to "" means present and empty. The two give
    // different bodies: one zero byte against a flag, padding, a length of 1 and a NUL.
    char *s;
};
// @final struct S { sequence<Meters> ms; }; with typedef long Meters;
struct S {
    sc::LongSeq ms;
};
// @final struct SB { sequence<Perms> ps; }; with a 16-bit bitmask Perms.
struct SB {
    sc::UShortSeq ps;
};
// @final struct A { Meters a[2]; };
struct A {
    int32_t a[2];
};
// @final struct P { octet o; double d; };
struct P {
    uint8_t o;
    // On the wire this follows one octet, so its offset shows the alignment rule: body offset 8
    // under XCDR1, where a double aligns to 8, and offset 4 under XCDR2, where alignment stops at
    // 4.
    double d;
};

// The TypeCodes of the records above, with the access infos the programs need.
struct Types {
    tctest::Corpus k;
    // A deque keeps its elements in place on push_back. The TypeCodes hold raw pointers to these
    // records, which a growing vector would leave dangling.
    std::deque<MOXXCdrSampleAccessInfo> sais;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> infos;
    MOXCdrTypeCode *r1, *s, *sb, *a, *p;

    // Builds the TypeCode and then its access info. The offsets must come in the order of the
    // members, since the two lists are matched by index alone.
    MOXCdrTypeCode *finalStruct(const char *name, std::vector<MOXCdrTypeCodeMember> members,
                                uint32_t size, std::vector<uint32_t> offsets) {
        MOXCdrTypeCode *tc =
            k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, name, std::move(members));
        std::vector<MOXXCdrMemberAccessInfo> list;
        for (uint32_t o : offsets) {
            MOXXCdrMemberAccessInfo info{};
            // The same offset goes into every slot, so the member is found whichever slot a
            // program reads.
            for (uint32_t &v : info.offsets) {
                v = o;
            }
            list.push_back(info);
        }
        // The list moves into infos before its data() is taken below. The access info keeps only a
        // pointer, and the local vector ends with this call.
        infos.push_back(std::move(list));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (uint32_t &v : sai.typeSize) {
            v = size;
        }
        sai.memberAccessInfos = infos.back().data();
        sais.push_back(sai);
        tc->sampleAccessInfo = &sais.back();
        return tc;
    }

    MOXCdrTypeCode *alias(const char *name, const MOXCdrTypeCode *content) {
        MOXCdrTypeCode *t = k.wrap(MOX_CDR_TK_ALIAS, content);
        t->name = k.name(name);
        return t;
    }

    MOXCdrTypeCode *sequenceOf(const MOXCdrTypeCode *element) {
        MOXCdrTypeCode *t = k.wrap(MOX_CDR_TK_SEQUENCE, element, MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
        // Sequences of any element type share this one global record, and the cast is there
        // because the field is not const.
        t->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
        return t;
    }

    Types() {
        // One alias TypeCode serves as the element of both the sequence in S and the array in A,
        // so both collections reach the primitive through an alias.
        MOXCdrTypeCode *meters = alias("Meters", &MOXCdr_g_tc_long);
        MOXCdrTypeCode *perms = alias("Perms", &MOXCdr_g_tc_ushort);
        r1 = finalStruct("R1",
                         {k.member("s", k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 0,
                                   MOX_CDR_TYPECODE_MEMBER_OPTIONAL)},
                         sizeof(R1), {offsetof(R1, s)});
        s = finalStruct("S", {k.member("ms", sequenceOf(meters), 0)}, sizeof(S), {offsetof(S, ms)});
        sb = finalStruct("SB", {k.member("ps", sequenceOf(perms), 0)}, sizeof(SB),
                         {offsetof(SB, ps)});
        a = finalStruct("A", {k.member("a", k.array(meters, {2}), 0)}, sizeof(A), {offsetof(A, a)});
        p = finalStruct(
            "P", {k.member("o", &MOXCdr_g_tc_octet, 0), k.member("d", &MOXCdr_g_tc_double, 1)},
            sizeof(P), {offsetof(P, o), offsetof(P, d)});
    }
};

Types &types() {
    static Types *t = new Types(); // the programs of every case point into it
    return *t;
}

// A sample of one of the records, released by the corpus walk.
struct Sample {
    MOXCdrTypeCode *tc;
    std::vector<unsigned char> bytes;
    // The bytes start at zero, so pointers that fill leaves alone are null when the destructor
    // walks the value.
    Sample(MOXCdrTypeCode *type, size_t size) : tc(type), bytes(size, 0) {}
    ~Sample() { sc::finalizeValue(tc, bytes.data()); }
    // A copy would hold the same string and buffer pointers, and both destructors would release
    // them.
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
    void *data() { return bytes.data(); }
};

struct Case {
    const char *name;
    MOXCdrTypeCode *Types::*type;
    size_t size;
    // A plain function pointer, so the lambdas in the table can capture nothing.
    void (*fill)(void *);
    uint16_t id;
    // The compliance mask in force while this case's programs are generated.
    uint32_t mask;
    Bytes payload;
};

void setString(void *p, const char *text) {
    // The text is duplicated because Sample's destructor releases the string, which must not
    // happen to a literal.
    static_cast<R1 *>(p)->s = text != nullptr ? MOXXCdrString_dup(text) : nullptr;
}

// ASSERT_TRUE returns from this helper only, which is why it returns void. After a failed
// allocation the test goes on with the sequence untouched.
template <class Seq, class T> void fillSequence(Seq &seq, std::initializer_list<T> values) {
    unsigned char *buffer = nullptr;
    // The buffer is counted in bytes: two uint16_t values ask for 2 * 2 = 4.
    ASSERT_TRUE(MOXOsapiHeap_allocateArray(&buffer, values.size() * sizeof(T), unsigned char));
    std::memcpy(buffer, values.begin(), values.size() * sizeof(T));
    // Initializing comes first because it resets the record, and would wipe the length set below.
    // The cast relies on all the primitive sequences sharing one layout.
    MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&seq));
    seq.contiguousBuffer = reinterpret_cast<T *>(buffer);
    seq.maximum = seq.length = static_cast<int32_t>(values.size());
}

constexpr uint32_t kDefault = MOX_XCDR_XTYPES_COMPLIANCE_MASK_DEFAULT;
// Clears the collection header bit and keeps every other default bit.
constexpr uint32_t kLegacy = kDefault & ~MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS;
constexpr uint16_t kCdrBe = MOX_XCDR_ENCAPSULATION_ID_CDR_BE;
constexpr uint16_t kCdrLe = MOX_XCDR_ENCAPSULATION_ID_CDR_LE;
constexpr uint16_t kCdr2Le = MOX_XCDR_ENCAPSULATION_ID_CDR2_LE;

// Each payload is a four-byte encapsulation header and then the body, whose alignment counts from
// its own first byte. For "x" the body is the presence flag 1, three bytes of padding, the length
// 2 (the NUL counts) at offset 4, then 'x' and 0.
const Case kCases[] = {
    {"optional string present",
     &Types::r1,
     sizeof(R1),
     [](void *p) { setString(p, "x"); },
     kCdr2Le,
     kDefault,
     {0, 7, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'x', 0}},
    {"optional string empty",
     &Types::r1,
     sizeof(R1),
     [](void *p) { setString(p, ""); },
     kCdr2Le,
     kDefault,
     {0, 7, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
    {"optional string absent",
     &Types::r1,
     sizeof(R1),
     [](void *p) { setString(p, nullptr); },
     kCdr2Le,
     kDefault,
     {0, 7, 0, 0, 0}},
    {"sequence of an alias",
     &Types::s,
     sizeof(S),
     [](void *p) { fillSequence(static_cast<S *>(p)->ms, {int32_t{5}}); },
     kCdr2Le,
     kDefault,
     {0, 7, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0}},
    {"sequence of a bitmask",
     &Types::sb,
     sizeof(SB),
     [](void *p) {
         // The body is the element count 2 and then 5 and 2 in two bytes each, 8 bytes in all. No
         // size header comes before the count, because the elements are primitive behind their
         // alias.
         fillSequence(static_cast<SB *>(p)->ps, {uint16_t{5}, uint16_t{2}});
     },
     kCdr2Le,
     kDefault,
     {0, 7, 0, 0, 2, 0, 0, 0, 5, 0, 2, 0}},
    {"array of an alias",
     &Types::a,
     sizeof(A),
     [](void *p) {
         // An array has a fixed length, so the body holds just the two longs, with no count.
         static_cast<A *>(p)->a[0] = 5;
         static_cast<A *>(p)->a[1] = 6;
     },
     kCdr2Le,
     kDefault,
     {0, 7, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}},
    {"array of an alias, legacy mask",
     &Types::a,
     sizeof(A),
     [](void *p) {
         // Same values and same expected bytes as the case before: clearing the collection header
         // bit must not change an array whose elements are primitive.
         static_cast<A *>(p)->a[0] = 5;
         static_cast<A *>(p)->a[1] = 6;
     },
     kCdr2Le,
     kLegacy,
     {0, 7, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}},
    {"XCDR1 double after an octet",
     &Types::p,
     sizeof(P),
     [](void *p) {
         *static_cast<P *>(p) = P{1, 1.0};
     },
     kCdrLe,
     kDefault,
     {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    {"XCDR1 big-endian double after an octet",
     &Types::p,
     sizeof(P),
     [](void *p) {
         *static_cast<P *>(p) = P{1, 1.0};
     },
     kCdrBe,
     kDefault,
     {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    {"XCDR2 double after an octet",
     &Types::p,
     sizeof(P),
     [](void *p) {
         *static_cast<P *>(p) = P{1, 1.0};
     },
     kCdr2Le,
     kDefault,
     {0, 7, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
};

// Programs copy the global mask when they are generated.
struct Set {
    Set(MOXCdrTypeCode *tc, uint32_t mask) {
        // The mask is global to the process, so it is put back straight after generation.
        // Otherwise a legacy case would change the programs of the cases after it.
        const uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(mask);
        const MOXXCdrInterpreterProgramsGenProperty p = sampleCorpus::programSetProperty();
        set = MOXXCdrTypeCodeWrapper_createSerializationPrograms(tc, &p);
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved);
    }
    ~Set() { MOXXCdrInterpreterPrograms_delete(set); }
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
    MOXXCdrInterpreterPrograms *set;
};

// Serializes in two calls: with a null buffer the first only reports the length, and the second
// fills a buffer of that size.
Bytes write(const Set &s, const void *sample, uint16_t id) {
    uint32_t length = 0;
    EXPECT_TRUE(MOXXCdrInterpreter_serializeSampleToCdrBuffer(nullptr, &length, s.set, sample, id));
    // The 0xEE fill exposes bytes the writer leaves alone. Padding it skipped, or a tail it never
    // reached, would differ from the zeros or values expected.
    Bytes out(length, 0xEE);
    if (!MOXXCdrInterpreter_serializeSampleToCdrBuffer(reinterpret_cast<char *>(out.data()),
                                                       &length, s.set, sample, id)) {
        ADD_FAILURE() << "serialize failed";
        out.clear();
    }
    return out;
}

std::string hex(const Bytes &b) {
    std::string out;
    // Room for two hex digits, a space and the terminating NUL.
    char two[4];
    for (unsigned char c : b) {
        std::snprintf(two, sizeof two, "%02x ", c);
        out += two;
    }
    return out;
}

TEST(XCdrPeerPayload, WrittenAndReadAsAStandardPeerDoes) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        MOXCdrTypeCode *tc = types().*c.type;
        Set s(tc, c.mask);
        ASSERT_NE(s.set, nullptr);
        Sample sample(tc, c.size);
        c.fill(sample.data());
        // Capture starts after the programs are built and the sample is filled, so the count at
        // the end covers writing, sizing and reading.
        cdrtest::LogCapture log;
        const Bytes payload = write(s, sample.data(), c.id);
        EXPECT_EQ(payload, c.payload) << "ours: " << hex(payload) << "\nwant: " << hex(c.payload);
        uint32_t max = 0;
        ASSERT_TRUE(MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&max, s.set, c.id));
        // The maximum is an upper bound for the type, not this sample's size, so it is not
        // compared for equality.
        EXPECT_GE(max, c.payload.size());

        // The peer's payload reads back into a zeroed sample and writes the same bytes.
        Bytes peer = c.payload;
        Sample read(tc, c.size);
        // Reads the expected bytes, not the writer's output, so matching mistakes in writer and
        // reader cannot cancel out. A failure here ends the whole test, and later cases do not
        // run.
        ASSERT_TRUE(MOXXCdrInterpreter_deserializeFromCdrBuffer(
            s.set, read.data(), reinterpret_cast<char *>(peer.data()),
            static_cast<uint32_t>(peer.size())));
        std::string where;
        // Compares by walking the type, since strings and sequence buffers sit at different
        // addresses in the two samples.
        EXPECT_TRUE(sc::equalValue(tc, sample.data(), read.data(), &where)) << where;
        EXPECT_EQ(write(s, read.data(), c.id), c.payload);
        EXPECT_EQ(log.size(), 0u) << log.all();
    }
}

} // namespace
