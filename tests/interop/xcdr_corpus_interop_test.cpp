// The shared sample corpus serialized by this library's programs and by an
// independent implementation's CDR writer (its IDL compiler's output for
// Corpus.idl, used as a black box), compared byte for byte: XCDR2 for every
// type it can express, XCDR1 for the final ones, both byte orders, both fill
// variants. Known differences are listed in kKnownDifferences, each with its
// reason; nothing else may differ.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "Corpus.h"
#include "dds/dds.h"
#include "dds/ddsi/ddsi_cdrstream.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

namespace sc = sampleCorpus;
using pavo::test::Bytes;

// ---- our samples as the peer's records ----

// Peer records that point into our sample's storage; sequences the peer
// needs as records of its own live here.
struct PeerSample {
    // Raw storage for one peer struct. peerWrite sizes and zeroes it before a converter casts it
    // to the real type, so a member the converter leaves alone reads as zero or null.
    std::vector<unsigned char> record;
    // A deque because emplace_back leaves the addresses of existing elements valid, and the record
    // keeps pointers to them.
    std::deque<dds_sequence_long> longSeqs;
    std::vector<char> strings; // bounded strings, which the peer holds in place
};

// The peer keeps a bounded string as a char array of bound + 1.
template <size_t N> void boundedString(char (&peer)[N], const char *ours) {
    // Clearing first guarantees the terminator: with N = 9 at most 8 characters are copied and the
    // last byte stays 0. A null string becomes an empty one, as the array has no way to be absent.
    std::memset(peer, 0, N);
    if (ours != nullptr) {
        std::strncpy(peer, ours, N - 1);
    }
}

// Lends our elements to a peer sequence without copying them, so our sample must outlive the peer
// record. Capacity is set to the length because the peer only reads.
template <class P, class S> void shareSequence(P &peer, const S &ours) {
    // Compares the element size only; for struct elements the member offsets are covered by the
    // SAME_LAYOUT checks below.
    static_assert(sizeof(*peer._buffer) == sizeof(*ours.contiguousBuffer),
                  "element layouts differ");
    peer._maximum = static_cast<uint32_t>(ours.length);
    peer._length = static_cast<uint32_t>(ours.length);
    peer._buffer = reinterpret_cast<decltype(peer._buffer)>(ours.contiguousBuffer);
    // Ownership stays with our sample, so the peer must not free the buffer.
    peer._release = false;
}

// Records whose peer form has our layout exactly (strings shared by pointer).
#define SAME_LAYOUT(Ours, Peer, last)                                                              \
    static_assert(sizeof(sc::Ours) == sizeof(Peer) &&                                              \
                      offsetof(sc::Ours, last) == offsetof(Peer, last),                            \
                  #Ours " layout")
// Every type that copyRecord handles needs a line here, since it is copied as raw bytes. Total
// size and the offset of the last member are compared, so a new last member means updating the
// line.
SAME_LAYOUT(Flat, corpus_Flat, c);
SAME_LAYOUT(Inner, corpus_Inner, y);
SAME_LAYOUT(AppV1, corpus_AppV1, s);
SAME_LAYOUT(AppV2, corpus_AppV2, extra);
SAME_LAYOUT(OptMut, corpus_OptMut, c);
SAME_LAYOUT(U, corpus_U, _u);
SAME_LAYOUT(EU, corpus_EU, _u);
SAME_LAYOUT(Unions, corpus_Unions, tail);
// Base has no row in kPeerTypes; it is checked because derivedToPeer copies it whole as the
// parent.
SAME_LAYOUT(Base, corpus_Base, name);
SAME_LAYOUT(OptStr, corpus_OptStr, z);
static_assert(offsetof(sc::Unions, e) == offsetof(corpus_Unions, e));

// Copies as many bytes as the peer struct has. Strings and other pointers are copied as pointers,
// so the result still refers to our sample's storage.
void copyRecord(const void *ours, PeerSample &peer) {
    std::memcpy(peer.record.data(), ours, peer.record.size());
}

// Members before text are copied in one block, and the rest one by one, because name and labels
// are pointers in our struct but char arrays inside the peer's.
void holderToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Holder *>(p);
    auto &q = *reinterpret_cast<corpus_Holder *>(out.record.data());
    static_assert(offsetof(sc::Holder, text) == offsetof(corpus_Holder, text));
    std::memcpy(&q, &s, offsetof(sc::Holder, text));
    q.text = s.text;
    boundedString(q.name, s.name);
    boundedString(q.labels[0], s.labels[0]);
    boundedString(q.labels[1], s.labels[1]);
}

// The peer's in-place name makes the two structs differ in layout, so each member is assigned by
// itself.
void keyedToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Keyed *>(p);
    auto &q = *reinterpret_cast<corpus_Keyed *>(out.record.data());
    q.id = s.id;
    boundedString(q.name, s.name);
    q.value = s.value;
}

void seqsToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Seqs *>(p);
    auto &q = *reinterpret_cast<corpus_Seqs *>(out.record.data());
    shareSequence(q.longs, s.longs);
    shareSequence(q.shorts, s.shorts);
    shareSequence(q.words, s.words);
    // The peer wants the tags as adjacent arrays of bound + 1 chars, where ours are separate
    // pointers. The whole block is sized once, before a pointer into it is taken, because a later
    // resize could move it. With no tags the block is empty and the loop does not run.
    out.strings.assign(static_cast<size_t>(s.tags.length) * sizeof(*q.tags._buffer), 0);
    auto *tags = reinterpret_cast<decltype(q.tags._buffer)>(out.strings.data());
    for (int32_t i = 0; i < s.tags.length; ++i) {
        boundedString(tags[i], s.tags.contiguousBuffer[i]);
    }
    q.tags._maximum = q.tags._length = static_cast<uint32_t>(s.tags.length);
    q.tags._buffer = tags;
    shareSequence(q.inners, s.inners);
    shareSequence(q.colors, s.colors);
    shareSequence(q.apps, s.apps);
}

void mutToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Mut *>(p);
    auto &q = *reinterpret_cast<corpus_Mut *>(out.record.data());
    q.k = s.k;
    q.b = s.b;
    q.c = s.c;
    q.s = s.s;
    shareSequence(q.q, s.q);
    q.d = s.d;
    // Valid because the layouts of Inner are checked above; the size is that of the peer's member.
    std::memcpy(&q.in, &s.in, sizeof q.in);
    q.color = static_cast<corpus_Color>(s.color);
}

void optToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Opt *>(p);
    auto &q = *reinterpret_cast<corpus_Opt *>(out.record.data());
    q.a = s.a;
    q.b = s.b;
    // A null pointer marks an absent optional member on both sides, so the cast carries presence
    // along with the value.
    q.c = reinterpret_cast<corpus_Inner *>(s.c);
    // When d is absent, q.d keeps the null of the zeroed record. When present, the peer needs a
    // sequence header of its own type, which lives in longSeqs while the elements stay ours.
    if (s.d != nullptr) {
        out.longSeqs.emplace_back();
        shareSequence(out.longSeqs.back(), *s.d);
        q.d = &out.longSeqs.back();
    }
    q.z = s.z;
}

// The inherited part is a nested parent struct on both sides and goes over as one block; only the
// members added by the derived type need separate treatment.
void derivedToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Derived *>(p);
    auto &q = *reinterpret_cast<corpus_Derived *>(out.record.data());
    std::memcpy(&q.parent, &s.parent, sizeof q.parent);
    q.x = s.x;
    shareSequence(q.ls, s.ls);
}

void aliasesToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Aliases *>(p);
    auto &q = *reinterpret_cast<corpus_Aliases *>(out.record.data());
    shareSequence(q.ms, s.ms);
    // The array is copied whole, so the two must have the same total size.
    static_assert(sizeof q.a == sizeof s.a);
    std::memcpy(q.a, s.a, sizeof q.a);
}

void bagsToPeer(const void *p, PeerSample &out) {
    const auto &s = *static_cast<const sc::Bags *>(p);
    auto &q = *reinterpret_cast<corpus_Bags *>(out.record.data());
    shareSequence(q.apps, s.apps);
    shareSequence(q.us, s.us);
}

// Ties a corpus type name to what the peer needs to serialize it: the descriptor with its op
// codes, the size of its struct and the function that fills that struct from our sample.
struct PeerType {
    const char *name;
    const dds_topic_descriptor_t *desc;
    size_t size;
    void (*toPeer)(const void *ours, PeerSample &peer);
};

// Names must match those of the shared corpus exactly, as peerOf finds rows by string. Use
// copyRecord only for a type with a SAME_LAYOUT line; any other needs its own converter.
// EveryPeerTypeHasItsTwin checks this table against the corpus in both directions.
const PeerType kPeerTypes[] = {
    {"Flat", &corpus_Flat_desc, sizeof(corpus_Flat), copyRecord},
    {"Inner", &corpus_Inner_desc, sizeof(corpus_Inner), copyRecord},
    {"Holder", &corpus_Holder_desc, sizeof(corpus_Holder), holderToPeer},
    {"AppV1", &corpus_AppV1_desc, sizeof(corpus_AppV1), copyRecord},
    {"AppV2", &corpus_AppV2_desc, sizeof(corpus_AppV2), copyRecord},
    {"Seqs", &corpus_Seqs_desc, sizeof(corpus_Seqs), seqsToPeer},
    {"Mut", &corpus_Mut_desc, sizeof(corpus_Mut), mutToPeer},
    {"Keyed", &corpus_Keyed_desc, sizeof(corpus_Keyed), keyedToPeer},
    {"Opt", &corpus_Opt_desc, sizeof(corpus_Opt), optToPeer},
    {"OptMut", &corpus_OptMut_desc, sizeof(corpus_OptMut), copyRecord},
    {"U", &corpus_U_desc, sizeof(corpus_U), copyRecord},
    {"EU", &corpus_EU_desc, sizeof(corpus_EU), copyRecord},
    {"Unions", &corpus_Unions_desc, sizeof(corpus_Unions), copyRecord},
    {"Derived", &corpus_Derived_desc, sizeof(corpus_Derived), derivedToPeer},
    {"OptStr", &corpus_OptStr_desc, sizeof(corpus_OptStr), copyRecord},
    {"Aliases", &corpus_Aliases_desc, sizeof(corpus_Aliases), aliasesToPeer},
    {"Bags", &corpus_Bags_desc, sizeof(corpus_Bags), bagsToPeer},
};

// Returns a pointer into the static table, valid for the whole run, or null when the type has no
// row.
const PeerType *peerOf(const char *name) {
    for (const PeerType &p : kPeerTypes) {
        if (std::strcmp(p.name, name) == 0) {
            return &p;
        }
    }
    return nullptr;
}

// ---- the two writers ----

Bytes peerWrite(const PeerType &pt, const void *ours, bool xcdr2, bool little) {
    PeerSample peer;
    // Must come before toPeer: the converters write straight into this storage, and copyRecord
    // takes its byte count from it.
    peer.record.assign(pt.size, 0);
    pt.toPeer(ours, peer);
    const uint32_t version = xcdr2 ? CDR_ENC_VERSION_2 : CDR_ENC_VERSION_1;
    const char *data = reinterpret_cast<const char *>(peer.record.data());
    Bytes out;
    if (little) {
        dds_ostreamLE_t os;
        // The stream starts at offset 0 with no header in front, so alignment counts from the
        // start of the body, as it does in ourWrite.
        dds_ostreamLE_init(&os, 0, version);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(dds_stream_writeLE(&os, data, pt.desc->m_ops), nullptr);
        // Copied before fini, which releases the buffer.
        out.assign(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
        dds_ostreamLE_fini(&os);
    } else {
        dds_ostreamBE_t os;
        dds_ostreamBE_init(&os, 0, version);
        EXPECT_NE(dds_stream_writeBE(&os, data, pt.desc->m_ops), nullptr);
        out.assign(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
        dds_ostreamBE_fini(&os);
    }
    return out;
}

// The serialize and deserialize programs share these settings; only byte order and encoding
// version vary between cases.
MOXXCdrProgramGenProperty genProperty(bool xcdr2, bool little) {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = little ? 1 : 0;
    p.xcdr2 = xcdr2 ? 1 : 0;
    p.resolveAliases = 1;
    p.inlineEnums = 1;
    p.interpretNestedTypes = 1;
    p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = MOX_CDR_STRING_DEFAULT_MAX_LENGTH;
    return p;
}

// Programs copy the global compliance mask when they are generated.
struct Program {
    Program(const sc::Type &t, MOXXCdrProgramKind kind, bool xcdr2, bool little, uint32_t mask) {
        // The mask is global to the process, so it is changed just around the generation and then
        // put back, even when generation yields null. Otherwise one case's mask would leak into
        // the next. Programs must therefore be built one at a time.
        const uint32_t saved = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(mask);
        const MOXXCdrProgramGenProperty p = genProperty(xcdr2, little);
        program = MOXXCdrInterpreter_generateTypePluginProgram(t.typeCode, nullptr, kind, &p);
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(saved);
    }
    ~Program() {
        // Null after a failed generation; ourWrite and ourRead test for that before using the
        // program.
        if (program != nullptr) {
            MOXXCdrInterpreter_deleteProgram(program);
        }
    }
    // The destructor deletes the program, so a copy would lead to a second delete.
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    MOXXCdrProgram *program = nullptr;
};

// Our serialized body (without the encapsulation header), or nothing.
bool ourWrite(const sc::Type &t, const void *sample, bool xcdr2, bool little, uint32_t mask,
              Bytes *body) {
    Program prog(t, MOX_XCDR_PROGRAM_KIND_SERIALIZE, xcdr2, little, mask);
    if (prog.program == nullptr) {
        ADD_FAILURE() << "no serialize program";
        return false;
    }
    // 65536 bytes, and the stream is given this size as its limit; a larger corpus sample would
    // need a bigger buffer.
    std::vector<char> buffer(1 << 16);
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
    // Padding is part of the byte comparison, so it has to have a fixed value.
    s.zeroOnAlign = 1;
    if (!MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(
            &s, sc::encapsulationId(t, xcdr2, little), little ? 1 : 0)) {
        ADD_FAILURE() << "encapsulation header";
        return false;
    }
    // Alignment must count from the end of the 4-byte header. An 8-aligned member at body offset 8
    // sits at buffer offset 12; measured from the start of the buffer it would be pushed to 16 and
    // the bytes would no longer match.
    s.alignBase = s.currentPosition;
    MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    // The fast routine is taken only when the program allows it and no byte swapping is needed, so
    // running both byte orders also exercises the full routine.
    const bool fast = prog.program->isFast && !s.needByteSwap;
    const int ok = fast ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, t.typeCode,
                                                                 prog.program, &context)
                        : MOXXCdrInterpreter_fullSerializeSample(&s, sample, t.typeCode,
                                                                 prog.program, &context);
    if (!ok) {
        ADD_FAILURE() << "serialize failed, endOfData " << int(context.endOfData);
        return false;
    }
    // Drops the 4 header bytes, as the peer's output has none. If the position ends at 16, the
    // body is bytes 4 to 15, 12 in all.
    body->assign(buffer.begin() + 4, buffer.begin() + (s.currentPosition - buffer.data()));
    return true;
}

// The bytes as a failure shows them: 16 a line.
std::string hex(const Bytes &b) {
    return pavo::test::hex(b, {.between = " ", .perLine = 16});
}

// ---- the cases ----

// The default mask gives collections of non-primitive elements their own
// DHEADER, as the peer always writes them; the legacy mask does not.
constexpr uint32_t kDefaultMask = MOX_XCDR_XTYPES_COMPLIANCE_MASK_DEFAULT;
constexpr uint32_t kLegacyMask = kDefaultMask & ~MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS;
// If the default mask lacked the collection flag, the legacy cases would merely repeat the default
// ones, and caseName would give both the same name.
static_assert(kDefaultMask != kLegacyMask);

// One type in one encoding version under one compliance mask; each test
// goes through both byte orders and both fill variants.
struct Case {
    // Points into the corpus list, which must therefore stay in place for as long as the tests
    // run.
    const sc::Type *type;
    const PeerType *peer;
    bool xcdr2;
    uint32_t mask;
};

// GoogleTest finds this by overload lookup and uses it to print the parameter of a failing case.
// The stream goes back to decimal because the caller continues to use it.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.type->name << (c.xcdr2 ? " XCDR2" : " XCDR1") << " mask 0x" << std::hex << c.mask
        << std::dec;
}

// Calls f once for each byte order and variant, with a trace that names the pair in failures. When
// f is a lambda, an ASSERT inside it ends only that call and the remaining pairs still run.
template <class F> void forEachSample(F f) {
    for (bool little : {true, false}) {
        for (int v = 0; v < sc::kVariantCount; ++v) {
            SCOPED_TRACE(std::string(little ? "LE" : "BE") + " variant " + std::to_string(v));
            f(little, v);
        }
    }
}

// Where the two writers are known to disagree. Each entry must still differ,
// so that one that no longer applies is noticed.
struct KnownDifference {
    const char *type;
    bool xcdr2;
    uint32_t mask; // 0: any
    int variant;   // -1: any
    const char *reason;
    bool decodable; // our reader must still take the peer's bytes
};

// The mask and variant fields narrow an entry. The Mut entry has mask 0 and variant -1, so it
// covers both masks and all variants in XCDR2; it is also the one entry whose bytes our reader
// must still accept.
const KnownDifference kKnownDifferences[] = {
    {"Holder", true, kLegacyMask, -1,
     "the legacy mask writes no DHEADER before arrays of non-primitive elements; the peer does",
     false},
    {"Seqs", true, kLegacyMask, -1,
     "the legacy mask writes no DHEADER before sequences of non-primitive elements; the peer "
     "does",
     false},
    {"Bags", true, kLegacyMask, -1,
     "the legacy mask writes no DHEADER before sequences of non-primitive elements; the peer "
     "does",
     false},
    {"Mut", true, 0, -1,
     "the peer sets must-understand in the EMHEADER of a key member; ours does not", true},
    {"Seqs", false, 0, 0,
     "the peer writes a DHEADER before appendable elements even in XCDR1, which has none", false},
    {"Bags", false, 0, 0,
     "the peer writes a DHEADER before appendable elements even in XCDR1, which has none", false},
    {"Unions", false, 0, -1,
     "the peer writes a DHEADER before an appendable union member even in XCDR1, which has none",
     false},
    {"Opt", false, 0, -1,
     "the peer writes XCDR1 optional members with an XCDR2 presence byte, not a parameter header",
     false},
    {"OptStr", false, 0, -1,
     "the peer writes XCDR1 optional members with an XCDR2 presence byte, not a parameter header",
     false},
};

// Returns the first entry whose fields all match, or null when the bytes must be equal. Seqs in
// XCDR1 matches for variant 0, but variant 1 finds no entry and so has to agree byte for byte.
const KnownDifference *knownDifference(const Case &c, int variant) {
    for (const KnownDifference &d : kKnownDifferences) {
        if (std::strcmp(d.type, c.type->name) == 0 && d.xcdr2 == c.xcdr2 &&
            (d.mask == 0 || d.mask == c.mask) && (d.variant < 0 || d.variant == variant)) {
            return &d;
        }
    }
    return nullptr;
}

// Builds the parameter list. A final type gives three cases, XCDR2 under both masks and XCDR1
// under the default one; any other type gives just the two XCDR2 cases.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (const sc::Type &t : sc::all()) {
        if (!(t.flags & sc::kPeer)) {
            continue;
        }
        // Null if the flag is set but the table has no row; EveryPeerTypeHasItsTwin reports that
        // mismatch by name.
        const PeerType *peer = peerOf(t.name);
        for (bool xcdr2 : {true, false}) {
            if (!xcdr2 && t.extensibility != MOX_CDR_FINAL_EXTENSIBILITY) {
                continue;
            }
            for (uint32_t mask : {kDefaultMask, kLegacyMask}) {
                if (!xcdr2 && mask != kDefaultMask) {
                    continue; // the collection DHEADER is XCDR2 only
                }
                out.push_back(Case{&t, peer, xcdr2, mask});
            }
        }
    }
    return out;
}

// GoogleTest needs unique names made of letters, digits and underscores, so all three things that
// tell cases apart go in, as in Seqs_Xcdr2_LegacyMask.
std::string caseName(const testing::TestParamInfo<Case> &info) {
    const Case &c = info.param;
    return std::string(c.type->name) + (c.xcdr2 ? "_Xcdr2" : "_Xcdr1") +
           (c.mask == kDefaultMask ? "" : "_LegacyMask");
}

// Owns one filled sample for the length of a scope. Peer records borrow its strings and sequence
// buffers, so it has to outlive any peerWrite that uses it.
struct CorpusSample {
    explicit CorpusSample(const sc::Type &t, int variant) : type(t), sample(sc::newSample(t)) {
        t.fill(sample, variant);
    }
    ~CorpusSample() { sc::deleteSample(type, sample); }
    CorpusSample(const CorpusSample &) = delete;
    CorpusSample &operator=(const CorpusSample &) = delete;
    // Kept because deleteSample needs the type again; a reference, so the type must outlive the
    // sample.
    const sc::Type &type;
    void *sample;
};

class XCdrCorpusInterop : public testing::TestWithParam<Case> {};

// Checks that the peer flag and the peer table agree, then that both sides give each type the same
// extensibility, without which the encodings would not be comparable.
TEST(XCdrCorpusInteropTable, EveryPeerTypeHasItsTwin) {
    for (const sc::Type &t : sc::all()) {
        EXPECT_EQ((t.flags & sc::kPeer) != 0, peerOf(t.name) != nullptr) << t.name;
    }
    for (const PeerType &p : kPeerTypes) {
        const sc::Type &t = sc::byName(p.name);
        enum ddsi_sertype_extensibility ext = DDSI_SERTYPE_EXT_FINAL;
        ASSERT_TRUE(dds_stream_extensibility(p.desc->m_ops, &ext));
        // The cast compares plain numbers, so it relies on both enums numbering their kinds alike.
        EXPECT_EQ(static_cast<MOXCdrExtensibilityKind>(ext), t.extensibility) << p.name;
    }
}

TEST_P(XCdrCorpusInterop, SameBytes) {
    const Case &c = GetParam();
    forEachSample([&c](bool little, int variant) {
        CorpusSample s(*c.type, variant);
        Bytes ours;
        ASSERT_TRUE(ourWrite(*c.type, s.sample, c.xcdr2, little, c.mask, &ours));
        const Bytes peer = peerWrite(*c.peer, s.sample, c.xcdr2, little);
        // A listed difference must really show up: equal bytes fail the test, so an outdated entry
        // cannot linger. The return leaves only this sample's lambda.
        if (const KnownDifference *d = knownDifference(c, variant)) {
            RecordProperty("knownDifference", d->reason);
            EXPECT_NE(ours, peer) << "no longer differs: " << d->reason;
            return;
        }
        EXPECT_EQ(ours, peer) << "ours:\n" << hex(ours) << "\npeer:\n" << hex(peer);
    });
}

#if __has_include("xcdr/xcdr_deserialize.h")
} // namespace
#include "xcdr/xcdr_deserialize.h"
namespace {

// The peer's body read back by our deserialize program into a zeroed sample.
bool ourRead(const sc::Type &t, const Bytes &body, bool xcdr2, bool little, uint32_t mask,
             void *sample) {
    Program prog(t, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, xcdr2, little, mask);
    if (prog.program == nullptr) {
        ADD_FAILURE() << "no deserialize program";
        return false;
    }
    // The peer's body comes without an encapsulation header, so one is built in front of it: 4
    // bytes of header, then the body.
    std::vector<char> buffer(4 + body.size());
    MOXCdrStream header{};
    // This stream is limited to the first 4 bytes; a second one then reads the whole buffer from
    // the start.
    MOXXCdrStream_initWithBuffer(&header, buffer.data(), 4);
    if (!MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(
            &header, sc::encapsulationId(t, xcdr2, little), little ? 1 : 0)) {
        ADD_FAILURE() << "encapsulation header";
        return false;
    }
    std::memcpy(buffer.data() + 4, body.data(), body.size());
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
    // Reading the header back consumes it and sets up the stream for the body's byte order, which
    // needByteSwap reflects below.
    if (!MOXXCdrStream_deserializeAndSetCdrEncapsulation(&s)) {
        ADD_FAILURE() << "encapsulation header read";
        return false;
    }
    // The same alignment origin as in ourWrite; without it, padding would be looked for in the
    // wrong places.
    s.alignBase = s.currentPosition;
    MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    const bool fast = prog.program->isFast && !s.needByteSwap;
    return (fast ? MOXXCdrInterpreter_fastDeserializeSample(sample, &s, t.typeCode, prog.program,
                                                            nullptr, &context)
                 : MOXXCdrInterpreter_fullDeserializeSample(sample, &s, t.typeCode, prog.program,
                                                            nullptr, &context)) != 0;
}

TEST_P(XCdrCorpusInterop, OursReadsPeerBytes) {
    const Case &c = GetParam();
    forEachSample([&c](bool little, int variant) {
        const KnownDifference *d = knownDifference(c, variant);
        // Only differences our reader cannot take are skipped. Mut differs in its bytes but is
        // marked decodable, so it is still read and compared here.
        if (d != nullptr && !d->decodable) {
            RecordProperty("notDecoded", d->reason);
            return;
        }
        CorpusSample written(*c.type, variant);
        const Bytes peer = peerWrite(*c.peer, written.sample, c.xcdr2, little);
        void *read = sc::newSample(*c.type);
        // EXPECT, so that a failed read still reaches deleteSample at the end.
        EXPECT_TRUE(ourRead(*c.type, peer, c.xcdr2, little, c.mask, read)) << hex(peer);
        std::string where;
        EXPECT_TRUE(sc::equal(*c.type, written.sample, read, &where)) << where;
        sc::deleteSample(*c.type, read);
    });
}

// The peer's bytes of every variant read into one sample that already holds
// each other variant read from the peer: what was there before (optional members present,
// strings, sequences) leaves nothing behind.
TEST_P(XCdrCorpusInterop, OursReadsPeerBytesOverAnEarlierSample) {
    const Case &c = GetParam();
    for (bool little : {true, false}) {
        for (int before = 0; before < sc::kVariantCount; ++before) {
            for (int after = 0; after < sc::kVariantCount; ++after) {
                const KnownDifference *d = knownDifference(c, after);
                const KnownDifference *e = knownDifference(c, before);
                // Equal variants would show no leftovers. A pair is also skipped when either side
                // cannot be decoded, since both are read.
                if (before == after || (d != nullptr && !d->decodable) ||
                    (e != nullptr && !e->decodable)) {
                    continue;
                }
                SCOPED_TRACE(std::string(little ? "LE" : "BE") + " variant " +
                             std::to_string(before) + " then " + std::to_string(after));
                CorpusSample earlier(*c.type, before);
                CorpusSample written(*c.type, after);
                void *read = sc::newSample(*c.type);
                // The first read leaves the earlier variant's strings, sequences and optional
                // members in place; the second goes into the same sample with no reset between
                // them.
                EXPECT_TRUE(ourRead(*c.type, peerWrite(*c.peer, earlier.sample, c.xcdr2, little),
                                    c.xcdr2, little, c.mask, read));
                EXPECT_TRUE(ourRead(*c.type, peerWrite(*c.peer, written.sample, c.xcdr2, little),
                                    c.xcdr2, little, c.mask, read));
                std::string where;
                // Compared with the later variant only, so anything that survives from the earlier
                // one shows up as a difference.
                EXPECT_TRUE(sc::equal(*c.type, written.sample, read, &where)) << where;
                sc::deleteSample(*c.type, read);
            }
        }
    }
}

// An appendable type read by its other version: the newer reader keeps the
// member the older writer lacks at its initial value, the older reader
// skips what it does not know.
TEST(XCdrCorpusInteropVersions, AppendableNewerAndOlder) {
    const sc::Type &older = sc::byName("AppV1");
    const sc::Type &newer = sc::byName("AppV2");
    forEachSample([&](bool little, int v) {
        CorpusSample v2(newer, v);
        CorpusSample v1(older, v);
        const auto &expect2 = *static_cast<const sc::AppV2 *>(v2.sample);
        const auto &expect1 = *static_cast<const sc::AppV1 *>(v1.sample);

        auto *asOlder = static_cast<sc::AppV1 *>(sc::newSample(older));
        // In XCDR2 an appendable type starts with a DHEADER giving its size, which lets the older
        // reader step over the trailing member it does not know.
        const Bytes newerBytes = peerWrite(*peerOf("AppV2"), v2.sample, true, little);
        EXPECT_TRUE(ourRead(older, newerBytes, true, little, kDefaultMask, asOlder));
        EXPECT_EQ(asOlder->a, expect2.a);
        // Fatal, because the string comparison after it needs a real string.
        ASSERT_NE(asOlder->s, nullptr);
        EXPECT_STREQ(asOlder->s, expect2.s);
        sc::deleteSample(older, asOlder);

        auto *asNewer = static_cast<sc::AppV2 *>(sc::newSample(newer));
        // The opposite direction: the body ends before extra, so the newer reader runs out of data
        // there and must still succeed.
        const Bytes olderBytes = peerWrite(*peerOf("AppV1"), v1.sample, true, little);
        EXPECT_TRUE(ourRead(newer, olderBytes, true, little, kDefaultMask, asNewer));
        EXPECT_EQ(asNewer->a, expect1.a);
        ASSERT_NE(asNewer->s, nullptr);
        EXPECT_STREQ(asNewer->s, expect1.s);
        EXPECT_EQ(asNewer->extra, 0.0) << "not sent: stays as initialized";
        sc::deleteSample(newer, asNewer);
    });
}
#endif

// cases() runs when the tests are registered, before any test body, and its values are copied; the
// corpus must be usable by then.
INSTANTIATE_TEST_SUITE_P(Corpus, XCdrCorpusInterop, testing::ValuesIn(cases()), caseName);

} // namespace
