// Serialization and deserialization by program, side by side with an
// independent implementation's CDR stream (its IDL compiler's output for
// xcdrPeerBench.idl, used as a black box through its installed headers), on
// four types and their key-only forms, XCDR2 little-endian, next to memcpy of
// the same number of bytes:
//   Flat96     a flat final struct of 96 bytes;
//   FlatArray  a final struct holding an array of 10 flat structs whose
//              memory and wire layouts differ (written with the collection
//              DHEADER that the XTypes compliance mask 0x68D selects);
//   App        an appendable struct: bounded and unbounded strings, a
//              sequence<long> of 100 and a nested appendable struct;
//   Mut        a mutable struct of 8 mixed members.
// Before anything is timed, both sides must write the same bytes, read each
// other's bytes back to the same values, and write them again unchanged. The
// one difference allowed: the peer sets must-understand on a key member's
// EMHEADER, which this library does not (readers ignore the flag for known
// members). Deserialization reads into one reused sample on both sides.
// The ratios ours / peer (medians when repeated) are printed at the end.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cdr/cdr_sequence.h"
#include "cdr/cdr_stream.h"
#include "cdr/typeCodeCorpus.h"
#include "dds/dds.h"
#include "dds/ddsi/ddsi_cdrstream.h"
#include "dds/ddsi/ddsi_serdata_default.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"
#include "xcdrPeerBench.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- our records (the peer's are in xcdrPeerBench.h) ----

struct Flat96 {
    // The offsets are 0, 8 and 16, and 80 bytes of samples bring the struct to 96 with no padding.
    // XCDR2 aligns 8-byte values to 4, so it adds none either, and memory and wire agree byte for
    // byte.
    int64_t stamp;
    double value;
    int32_t samples[20];
};
// The members take 35 bytes, which memory rounds up to 40 because of the 8-byte ones. On the wire
// the next element only needs alignment 4, so the elements start 36 bytes apart. With these two
// strides the array cannot go out as a single block copy.
struct Elem {
    int64_t ll;
    double d;
    int32_t l;
    uint32_t ul;
    float f;
    int16_t s;
    uint16_t us;
    uint8_t o;
    uint8_t b;
    char c;
};
// In memory 4 bytes of padding follow id, and items starts at offset 8. On the wire the
// collection's DHEADER takes those 4 bytes. The struct is 408 bytes in memory and 8 + 9 * 36 + 35
// = 367 on the wire.
struct FlatArray {
    int32_t id;
    Elem items[10];
};
struct Point {
    int32_t x;
    int32_t y;
    double z;
};
// Both sequence records are cast to MOXXCdrShortSeq when they are initialized, so they must keep
// one layout whatever the element type.
MOX_SEQUENCE_RECORD(LongSeq, int32_t);
MOX_SEQUENCE_RECORD(ShortSeq, int16_t);
// Both strings are pointers here, although the TypeCode bounds name to 32 characters. The peer's
// record holds name in place instead, which is why fillApp copies the characters there but only
// sets a pointer for text.
struct App {
    int32_t id;
    char *name;
    char *text;
    LongSeq values;
    Point where;
};
// Two bytes of padding separate x from y, both in memory and on the wire, since y needs alignment
// 4 in either.
struct Inner {
    int16_t x;
    int32_t y;
};
// The enum member is held as a plain int32_t. The members must stay in step with the offsets that
// mutType lists, not with the member ids, which run from 1 to 7 and then jump to 16.
struct Mut {
    int32_t k;
    uint8_t b;
    int64_t c;
    char *s;
    ShortSeq q;
    double d;
    Inner in;
    int32_t color;
};

// ---- their TypeCodes ----

constexpr unsigned char kKey = MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED;
constexpr uint32_t kFinal = MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT;
// Appendable is the kind with neither bit set. The constructor of Ours relies on this when it
// derives the extensibility from the TypeCode.
constexpr uint32_t kAppendable = MOX_CDR_TK_STRUCT;
constexpr uint32_t kMutable = MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT;

// Owns the TypeCodes and the layout tables they point to. The tables sit in deques because
// push_back on a deque leaves existing elements where they are; a vector could reallocate and
// leave earlier TypeCodes with dangling pointers.
struct Builder {
    tctest::Corpus k;
    std::deque<MOXXCdrSampleAccessInfo> sais;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> accessInfos;

    // Attaches the memory layout of a C++ struct to a TypeCode. Offsets are matched to members by
    // position, so the list must follow the order in which the members were given to the
    // aggregate, with one entry per member.
    MOXCdrTypeCode *laidOut(MOXCdrTypeCode *tc, uint32_t size, std::vector<uint32_t> offsets) {
        std::vector<MOXXCdrMemberAccessInfo> infos;
        for (uint32_t o : offsets) {
            MOXXCdrMemberAccessInfo info{};
            // An access info holds several offset slots, and all of them get the same value, so
            // whichever slot is read gives the same place. The sizes below are treated likewise.
            for (uint32_t &v : info.offsets) {
                v = o;
            }
            infos.push_back(info);
        }
        accessInfos.push_back(std::move(infos));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (uint32_t &v : sai.typeSize) {
            v = size;
        }
        // The pointer is taken from the vector in its final place in the deque. That vector must
        // not grow afterwards, or the TypeCode would refer to freed storage.
        sai.memberAccessInfos = accessInfos.back().data();
        sais.push_back(sai);
        tc->sampleAccessInfo = &sais.back();
        return tc;
    }
    // Makes an unbounded sequence with the library's shared access info for sequences. The
    // const_cast only satisfies the field's type; the object is shared by the sequence TypeCodes
    // built here and must not be written through this pointer.
    MOXCdrTypeCode *sequence(const MOXCdrTypeCode *element) {
        MOXCdrTypeCode *t = k.wrap(MOX_CDR_TK_SEQUENCE, element, MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
        t->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
        return t;
    }
};

Builder &builder() {
    // Allocated once and not destroyed, so the TypeCodes stay valid for the programs and
    // benchmarks that hold pointers to them, up to process exit.
    static Builder *b = new Builder();
    return *b;
}

MOXCdrTypeCode *flat96Type() {
    tctest::Corpus &k = builder().k;
    // The numbers after the member types are the member ids. stamp alone carries the key flags, so
    // the key-only form of this type is 8 bytes.
    return builder().laidOut(
        k.aggregate(kFinal, "Flat96",
                    {k.member("stamp", &MOXCdr_g_tc_longlong, 0, kKey),
                     k.member("value", &MOXCdr_g_tc_double, 1),
                     k.member("samples", k.array(&MOXCdr_g_tc_long, {20}), 2)}),
        sizeof(Flat96),
        {offsetof(Flat96, stamp), offsetof(Flat96, value), offsetof(Flat96, samples)});
}

MOXCdrTypeCode *flatArrayType() {
    tctest::Corpus &k = builder().k;
    MOXCdrTypeCode *elem = builder().laidOut(
        k.aggregate(kFinal, "Elem",
                    {k.member("ll", &MOXCdr_g_tc_longlong, 0),
                     k.member("d", &MOXCdr_g_tc_double, 1), k.member("l", &MOXCdr_g_tc_long, 2),
                     k.member("ul", &MOXCdr_g_tc_ulong, 3), k.member("f", &MOXCdr_g_tc_float, 4),
                     k.member("s", &MOXCdr_g_tc_short, 5), k.member("us", &MOXCdr_g_tc_ushort, 6),
                     k.member("o", &MOXCdr_g_tc_octet, 7), k.member("b", &MOXCdr_g_tc_boolean, 8),
                     k.member("c", &MOXCdr_g_tc_char, 9)}),
        sizeof(Elem),
        {offsetof(Elem, ll), offsetof(Elem, d), offsetof(Elem, l), offsetof(Elem, ul),
         offsetof(Elem, f), offsetof(Elem, s), offsetof(Elem, us), offsetof(Elem, o),
         offsetof(Elem, b), offsetof(Elem, c)});
    // Only id is a key, so the key-only form has no array and is 4 bytes long. The element type
    // built above has no key members of its own.
    return builder().laidOut(k.aggregate(kFinal, "FlatArray",
                                         {k.member("id", &MOXCdr_g_tc_long, 0, kKey),
                                          k.member("items", k.array(elem, {10}), 1)}),
                             sizeof(FlatArray),
                             {offsetof(FlatArray, id), offsetof(FlatArray, items)});
}

MOXCdrTypeCode *appType() {
    tctest::Corpus &k = builder().k;
    // Point gets its own layout before it is nested. Being appendable, it is written with a
    // DHEADER of its own inside App's.
    MOXCdrTypeCode *point = builder().laidOut(
        k.aggregate(kAppendable, "Point",
                    {k.member("x", &MOXCdr_g_tc_long, 0), k.member("y", &MOXCdr_g_tc_long, 1),
                     k.member("z", &MOXCdr_g_tc_double, 2)}),
        sizeof(Point), {offsetof(Point, x), offsetof(Point, y), offsetof(Point, z)});
    return builder().laidOut(
        k.aggregate(kAppendable, "App",
                    {k.member("id", &MOXCdr_g_tc_long, 0, kKey), k.member("name", k.string(32), 1),
                     k.member("text", k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 2),
                     k.member("values", builder().sequence(&MOXCdr_g_tc_long), 3),
                     k.member("where", point, 4)}),
        sizeof(App),
        {offsetof(App, id), offsetof(App, name), offsetof(App, text), offsetof(App, values),
         offsetof(App, where)});
}

MOXCdrTypeCode *mutType() {
    tctest::Corpus &k = builder().k;
    MOXCdrTypeCode *inner = builder().laidOut(
        k.aggregate(kFinal, "Inner",
                    {k.member("x", &MOXCdr_g_tc_short, 0), k.member("y", &MOXCdr_g_tc_long, 1)}),
        sizeof(Inner), {offsetof(Inner, x), offsetof(Inner, y)});
    // An enumerator is a member without a type, and its ordinal carries the value. It is taken
    // after the push, so size minus one gives RED 0, GREEN 1 and BLUE 2, which fillMut relies on
    // when it stores 1 for GREEN.
    std::vector<MOXCdrTypeCodeMember> enumerators;
    for (const char *e : {"RED", "GREEN", "BLUE"}) {
        enumerators.push_back(k.member(e, nullptr));
        enumerators.back().ordinal = static_cast<int32_t>(enumerators.size()) - 1;
    }
    MOXCdrTypeCode *color = k.aggregate(MOX_CDR_TK_ENUM, "Color", std::move(enumerators));
    // The ids are explicit because a mutable type writes them in its EMHEADERs. They must equal
    // the ids of the peer's type, or the byte comparison in check() fails.
    return builder().laidOut(
        k.aggregate(kMutable, "Mut",
                    {k.member("k", &MOXCdr_g_tc_long, 1, kKey),
                     k.member("b", &MOXCdr_g_tc_octet, 2), k.member("c", &MOXCdr_g_tc_longlong, 3),
                     k.member("s", k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 4),
                     k.member("q", builder().sequence(&MOXCdr_g_tc_short), 5),
                     k.member("d", &MOXCdr_g_tc_double, 6), k.member("in", inner, 7),
                     k.member("color", color, 16)}),
        sizeof(Mut),
        {offsetof(Mut, k), offsetof(Mut, b), offsetof(Mut, c), offsetof(Mut, s), offsetof(Mut, q),
         offsetof(Mut, d), offsetof(Mut, in), offsetof(Mut, color)});
}

// ---- the values, on both sides ----

const char kName[] = "bounded-name-0123456789";                    // 23 characters
const char kText[] = "an unbounded string of forty-three letters"; // 43 characters
const char kMutText[] = "mutable member text";

// Gives a sequence n elements computed by value(i). T must be a 4-byte or a 2-byte integer, since
// its size alone chooses between the long and the short TypeCode.
template <class Seq, class T> void fillSequence(Seq &seq, int32_t n, T (*value)(int32_t)) {
    // Initialization comes first because the allocation call below works on the sequence's
    // existing state. The cast rests on the common record layout.
    MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&seq));
    if (!MOXXCdrSequence_createOrTrimFromTc(&seq, 0,
                                            sizeof(T) == 4 ? &MOXCdr_g_tc_long : &MOXCdr_g_tc_short,
                                            static_cast<uint32_t>(n), 1)) {
        std::abort();
    }
    // The length is set apart from the maximum of n requested above. Serialization goes by the
    // length, so leaving it out would write an empty sequence.
    seq.length = n;
    for (int32_t i = 0; i < n; ++i) {
        seq.contiguousBuffer[i] = value(i);
    }
}

void fillFlat96(Flat96 &o, xcdrbench_Flat96 &p) {
    o.stamp = 0x0102030405060708LL;
    // This and the other floating-point values have exact binary forms, so the text of the numbers
    // and the stored bits leave no rounding that could differ between the two sides.
    o.value = 2.5;
    for (int32_t i = 0; i < 20; ++i) {
        o.samples[i] = i * 7 - 30;
    }
    // The copy below needs equal layouts on both sides. The assertion covers the total size; the
    // order and types of the members have to be kept equal by hand.
    static_assert(sizeof(Flat96) == sizeof(xcdrbench_Flat96));
    std::memcpy(&p, &o, sizeof o);
}

void fillFlatArray(FlatArray &o, xcdrbench_FlatArray &p) {
    // Clears the whole struct, including the 4 bytes of padding after id, before the members are
    // set and the record is copied to the peer.
    std::memset(&o, 0, sizeof o);
    o.id = 7;
    for (int32_t i = 0; i < 10; ++i) {
        // Item 3, for example, holds ll 3001, d 3.5, l -3 and ul 9, so a swapped or skipped
        // element shows up in the comparison.
        o.items[i] =
            Elem{i * 1000 + 1, i + 0.5, -i, static_cast<uint32_t>(i) * 3, 1.25f, -2, 3, 4, 1, 'x'};
    }
    static_assert(sizeof(FlatArray) == sizeof(xcdrbench_FlatArray));
    std::memcpy(&p, &o, sizeof o);
}

void fillApp(App &o, xcdrbench_App &p) {
    o.id = 42;
    o.name = MOXXCdrString_dup(kName);
    o.text = MOXXCdrString_dup(kText);
    // The values run from -50 at index 0 to 99 * 99 - 50 = 9751 at index 99.
    fillSequence<LongSeq, int32_t>(o.values, 100, [](int32_t i) { return i * i - 50; });
    o.where = Point{1, -2, 3.5};
    // Zeroing also clears the sequence fields that are not assigned below.
    std::memset(&p, 0, sizeof p);
    p.id = o.id;
    std::strcpy(p.name, kName);
    // The peer's source borrows its data: text points at the constant and values at our buffer. It
    // may therefore only be written from, not deserialized into or freed, and our source must keep
    // its buffer as long as the peer's is in use. Deserialization has separate samples for this
    // reason.
    p.text = const_cast<char *>(kText);
    p.values._buffer = o.values.contiguousBuffer;
    p.values._length = p.values._maximum = 100;
    p.where = xcdrbench_Point{1, -2, 3.5};
}

void fillMut(Mut &o, xcdrbench_Mut &p) {
    o.k = 42;
    o.b = 9;
    o.c = 0x1122334455667788LL;
    o.s = MOXXCdrString_dup(kMutText);
    // Twenty-two shorts, from -7 to 21 * 3 - 7 = 56, take 44 bytes, so the 8-byte member d that
    // follows starts on a 4-byte boundary without padding after the elements.
    fillSequence<ShortSeq, int16_t>(o.q, 22,
                                    [](int32_t i) { return static_cast<int16_t>(i * 3 - 7); });
    o.d = 2.5;
    o.in = Inner{3, 4};
    o.color = 1;
    std::memset(&p, 0, sizeof p);
    p.k = o.k;
    p.b = o.b;
    p.c = o.c;
    p.s = const_cast<char *>(kMutText);
    // Shared with our source in the same way as the sequence in fillApp.
    p.q._buffer = o.q.contiguousBuffer;
    p.q._length = p.q._maximum = 22;
    p.d = o.d;
    p.in = xcdrbench_Inner{3, 4};
    p.color = xcdrbench_GREEN;
}

// A zeroed sample of ours, its sequences initialized, ready to be read into.
template <class T> void initializeOurs(T &sample) {
    // Null string pointers tell the first read that there is nothing to reuse. The sequences need
    // their initializer on top of the zeroes, so a new sample type with a sequence needs a branch
    // here.
    std::memset(&sample, 0, sizeof sample);
    if constexpr (std::is_same_v<T, App>) {
        MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&sample.values));
    } else if constexpr (std::is_same_v<T, Mut>) {
        MOXXCdrShortSeq_initialize(reinterpret_cast<MOXXCdrShortSeq *>(&sample.q));
    }
}

template <class T> void finalizeOurs(T &sample) {
    if constexpr (std::is_same_v<T, App>) {
        MOXXCdrString_free(sample.name);
        MOXXCdrString_free(sample.text);
        MOXXCdrSequence_createOrTrimFromTc(&sample.values, 0, &MOXCdr_g_tc_long, 0, 1);
    } else if constexpr (std::is_same_v<T, Mut>) {
        MOXXCdrString_free(sample.s);
        MOXXCdrSequence_createOrTrimFromTc(&sample.q, 0, &MOXCdr_g_tc_short, 0, 1);
    }
    initializeOurs(sample);
}

// ---- the two serializers ----

MOXXCdrProgram *ourProgram(MOXCdrTypeCode *tc, uint32_t kind, bool key) {
    // Zeroing turns off every property not named below. Both directions use this one set, so the
    // writer and the reader of a type are generated under the same assumptions.
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = 1;
    p.xcdr2 = 1;
    p.key = key ? 1 : 0;
    p.resolveAliases = 1;
    p.inlineEnums = 1;
    p.interpretNestedTypes = 1;
    p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, kind, &p);
}

// Our side of the comparison: a program for each direction, one stream and one execution context,
// kept between calls. The stream must be attached with open() before serialize() or deserialize();
// write() and read() do that themselves.
struct Ours {
    MOXCdrTypeCode *tc = nullptr;
    MOXXCdrProgram *ser = nullptr;
    MOXXCdrProgram *des = nullptr;
    uint16_t encapsulation = 0;
    bool key = false;
    std::vector<char> out = std::vector<char>(4096);
    MOXCdrStream s{};
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);

    Ours(MOXCdrTypeCode *type, bool keyOnly, uint32_t complianceMask) : tc(type), key(keyOnly) {
        // The compliance mask is global to the process and takes effect while programs are
        // generated. It is saved, replaced for the two programs and put back, so that a Subject
        // built later with the default mask does not pick up the 0x68D of FlatArray.
        const uint32_t mask = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(complianceMask);
        ser = ourProgram(tc, MOX_XCDR_PROGRAM_KIND_SERIALIZE, key);
        des = ourProgram(tc, MOX_XCDR_PROGRAM_KIND_DESERIALIZE, key);
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(mask);
        // A TypeCode with neither bit is appendable, so that is the starting value.
        MOXCdrExtensibilityKind ext = MOX_CDR_EXTENSIBLE_EXTENSIBILITY;
        if ((tc->kind & MOX_CDR_TC_FINAL_BIT) != 0) {
            ext = MOX_CDR_FINAL_EXTENSIBILITY;
        } else if ((tc->kind & MOX_CDR_TC_MUTABLE_BIT) != 0) {
            ext = MOX_CDR_MUTABLE_EXTENSIBILITY;
        }
        encapsulation = MOXXCdrEncapsulation_getEncapsulationId(1, 1, ext);
        // Must agree with the key property the programs were generated with.
        ctx.keyMode = key ? 1 : 0;
    }
    // The destructor deletes both programs, so a copy would delete them a second time.
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;
    ~Ours() {
        MOXXCdrInterpreter_deleteProgram(ser);
        MOXXCdrInterpreter_deleteProgram(des);
    }
    bool ready() const { return ser != nullptr && des != nullptr; }

    // Attaches a buffer without copying it, so the buffer must outlive the use of the stream. The
    // timed loops call this once beforehand, and each pass then only rewinds. With a little-endian
    // stream and no byte swap, the host has to be little-endian.
    void open(char *buffer, uint32_t length) {
        MOXXCdrStream_initWithBuffer(&s, buffer, length);
        s.endian = MOX_CDR_LITTLE_ENDIAN;
        s.needByteSwap = 0;
        s.encapsulationKind = encapsulation;
    }
    // Writes one sample into out; returns its length, or -1.
    long serialize(const void *sample) {
        // Every call starts at the beginning of the attached buffer. Alignment is counted from
        // there too, so the output begins with the data itself and has no encapsulation header.
        s.currentPosition = s.buffer;
        s.alignBase = s.buffer;
        // The program says which interpreter entry it was made for, and the choice is made on each
        // call, so it is part of the measured time. deserialize() does the same.
        const int ok = ser->isFast
                           ? MOXXCdrInterpreter_fastSerializeSample(&s, sample, tc, ser, &ctx)
                           : MOXXCdrInterpreter_fullSerializeSample(&s, sample, tc, ser, &ctx);
        return ok ? static_cast<long>(s.currentPosition - s.buffer) : -1;
    }
    // Reads from the start of the attached buffer into a sample that must already be initialized
    // or hold the result of an earlier read. It does not check that the input was used up; read()
    // does.
    bool deserialize(void *sample) {
        s.currentPosition = s.buffer;
        s.alignBase = s.buffer;
        return (des->isFast
                    ? MOXXCdrInterpreter_fastDeserializeSample(sample, &s, tc, des, nullptr, &ctx)
                    : MOXXCdrInterpreter_fullDeserializeSample(sample, &s, tc, des, nullptr,
                                                               &ctx)) != 0;
    }
    Bytes write(const void *sample) {
        open(out.data(), static_cast<uint32_t>(out.size()));
        const long n = serialize(sample);
        // An empty result stands for failure. It cannot pass the checks, because each form
        // compared there has at least the bytes of its key.
        return n < 0 ? Bytes() : Bytes(out.begin(), out.begin() + n);
    }
    bool read(void *sample, Bytes &in) {
        open(reinterpret_cast<char *>(in.data()), static_cast<uint32_t>(in.size()));
        // Success also requires the reader to stop exactly at the end: one that skipped a trailing
        // member would otherwise pass. The stream still points into the argument afterwards, so it
        // has to be opened again before further use.
        return deserialize(sample) && s.currentPosition == s.buffer + in.size();
    }
};

// The peer's side, driven straight through its stream functions with no topic or participant. The
// sertype is filled by hand from the generated descriptor, with the fields that the key functions
// are given here.
struct Peer {
    const dds_topic_descriptor_t *desc;
    bool key;
    std::vector<ddsi_sertype_default_desc_key_t> keys;
    ddsi_sertype_default sertype{};
    dds_ostreamLE_t os{};

    Peer(const dds_topic_descriptor_t &d, bool keyOnly) : desc(&d), key(keyOnly) {
        // The key list is completed before its address goes into the sertype below; a later
        // push_back could move it. Copying is disabled for the same reason, and because the output
        // stream owns its buffer.
        for (uint32_t i = 0; i < d.m_nkeys; ++i) {
            keys.push_back({d.m_keys[i].m_offset, d.m_keys[i].m_idx});
        }
        sertype.encoding_format = CDR_ENC_FORMAT_PLAIN;
        sertype.write_encoding_version = CDR_ENC_VERSION_2;
        sertype.type.size = d.m_size;
        sertype.type.align = d.m_align;
        sertype.type.flagset = d.m_flagset;
        sertype.type.keys.nkeys = d.m_nkeys;
        sertype.type.keys.keys = keys.data();
        sertype.type.ops.nops = d.m_nops;
        sertype.type.ops.ops = const_cast<uint32_t *>(d.m_ops);
        dds_ostreamLE_init(&os, 4096, CDR_ENC_VERSION_2);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() { dds_ostreamLE_fini(&os); }

    void serialize(const void *sample) {
        // Resetting the index reuses the buffer of the previous call, so the timed loop does not
        // allocate for each sample.
        os.x.m_index = 0;
        if (key) {
            dds_stream_write_key(&os.x, static_cast<const char *>(sample), &sertype);
        } else {
            dds_stream_writeLE(&os, static_cast<const char *>(sample), desc->m_ops);
        }
    }
    void deserialize(void *sample, const Bytes &in) {
        dds_istream_t is;
        // The input stream reads the caller's bytes in place. No result is returned from here, so
        // check() judges a read by writing the sample again.
        dds_istream_init(&is, static_cast<uint32_t>(in.size()), in.data(), CDR_ENC_VERSION_2);
        if (key) {
            dds_stream_read_key(&is, static_cast<char *>(sample), &sertype);
        } else {
            dds_stream_read(&is, static_cast<char *>(sample), desc->m_ops);
        }
        dds_istream_fini(&is);
    }
    Bytes write(const void *sample) {
        serialize(sample);
        return Bytes(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
    }
};

// ---- checks before timing ----

// What may differ between the two writers: bits of single bytes, and leading
// headers that only our key-only form has (the peer's key-only form is the
// bare key members, which is what follows our headers).
struct Allowed {
    // Counted after our extra headers have been removed, so it is an index into the peer's bytes
    // as well. A set bit in `bits` is one that is ignored.
    size_t offset;
    unsigned char bits;
};
struct Difference {
    std::vector<Allowed> bits;
    // The number of leading bytes dropped from ours before the two are compared.
    size_t oursHeader = 0;
};

std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, "%02x", b[i]);
        s += t;
        s += (i % 16 == 15) ? "\n" : " ";
    }
    return s;
}

bool sameBytes(const Bytes &ours, const Bytes &peer, const std::vector<Allowed> &allowed) {
    // Lengths must match exactly; the allowed bits excuse values, not missing bytes.
    if (ours.size() != peer.size()) {
        return false;
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        unsigned char mask = 0;
        for (const Allowed &a : allowed) {
            // If two entries name the same offset, the later one replaces the earlier, so bits to
            // be ignored in one byte belong in one entry.
            if (a.offset == i) {
                mask = a.bits;
            }
        }
        // For the key of Mut, byte 7 is 0x20 in ours and 0xa0 in the peer's. The XOR leaves 0x80,
        // the mask clears it, and the bytes count as equal. A difference in any other bit would
        // remain.
        if (((ours[i] ^ peer[i]) & ~mask) != 0) {
            return false;
        }
    }
    return true;
}

// One row group of the report with its five benchmarks. The functions capture a Subject by
// address, so that Subject must not be moved or destroyed while the case exists.
struct Case {
    std::string name;
    size_t bytes = 0;
    std::function<void(benchmark::State &)> oursSerialize, peerSerialize, oursDeserialize,
        peerDeserialize, copy;
};

std::deque<Case> &cases() {
    static std::deque<Case> *c = new std::deque<Case>();
    return *c;
}

// Everything one type (or its key-only form) needs, alive for the process.
template <class O, class P> struct Subject {
    std::string name;
    // The sources are only read after the constructor. Deserialization goes to the separate
    // samples, which own what they receive and are reused from call to call.
    O source{};
    P peerSource{};
    O oursSample{};
    P peerSample{};
    Ours ours;
    Peer peer;
    Bytes oursBytes, peerBytes;

    // The default mask is evaluated at each construction, so it is the global value at that
    // moment, which Ours has restored after any earlier override.
    Subject(std::string n, MOXCdrTypeCode *tc, const dds_topic_descriptor_t &desc, bool key,
            void (*fill)(O &, P &),
            uint32_t mask = MOXXCdrInterpreter_getGlobalXtypeComplianceMask())
        : name(std::move(n)), ours(tc, key, mask), peer(desc, key) {
        fill(source, peerSource);
        initializeOurs(oursSample);
        // Null pointers and zero lengths let the peer's first read start from an empty sample.
        std::memset(&peerSample, 0, sizeof peerSample);
    }

    // Both write the same bytes (but for `allowed`), each reads the other's
    // bytes (its own only where the forms differ in their headers) and writes
    // them again unchanged.
    bool check(const Difference &allowed) {
        if (!ours.ready()) {
            std::fprintf(stderr, "%s: no program\n", name.c_str());
            return false;
        }
        // Both results are kept, because add() later uses them as input for the deserialization
        // benchmarks and for the byte counts.
        oursBytes = ours.write(&source);
        peerBytes = peer.write(&peerSource);
        // The size is tested first, since otherwise the iterator below could run past the end of a
        // short or empty result.
        if (oursBytes.size() < allowed.oursHeader ||
            !sameBytes(
                Bytes(oursBytes.begin() + static_cast<long>(allowed.oursHeader), oursBytes.end()),
                peerBytes, allowed.bits)) {
            std::fprintf(stderr,
                         "%s: the serialized bytes differ\nours (%zu):\n%s\npeer (%zu):\n%s\n",
                         name.c_str(), oursBytes.size(), hex(oursBytes).c_str(), peerBytes.size(),
                         hex(peerBytes).c_str());
            return false;
        }
        // Each side reads both forms into its reused sample and writes it again.
        for (int round = allowed.oursHeader != 0 ? 1 : 0; round < 2; ++round) {
            // Round 0 crosses the bytes over and round 1 gives each side its own. Where ours has
            // extra headers the loop starts at round 1. Reading needs a mutable buffer, hence the
            // copy.
            Bytes in = round == 0 ? peerBytes : oursBytes;
            // The result is compared with our own bytes even after reading the peer's: the
            // must-understand flag is accepted on input but not written back.
            if (!ours.read(&oursSample, in) || ours.write(&oursSample) != oursBytes) {
                std::fprintf(stderr, "%s: ours does not read back the %s bytes\n", name.c_str(),
                             round == 0 ? "peer's" : "own");
                return false;
            }
            peer.deserialize(&peerSample, round == 0 ? oursBytes : peerBytes);
            if (peer.write(&peerSample) != peerBytes) {
                std::fprintf(stderr, "%s: the peer does not read back the %s bytes\n", name.c_str(),
                             round == 0 ? "our" : "own");
                return false;
            }
        }
        return true;
    }

    // Call this after check(), which fills the byte vectors used here. A Subject whose check
    // failed may be added too, as main() then stops before anything is timed.
    void add() {
        Case c;
        c.name = name;
        c.bytes = oursBytes.size();
        c.oursSerialize = [this](benchmark::State &state) {
            // Opened again because the stream may still be attached to oursBytes from a
            // deserialization run, which serializing would overwrite.
            ours.open(ours.out.data(), static_cast<uint32_t>(ours.out.size()));
            for (auto _ : state) {
                benchmark::DoNotOptimize(ours.serialize(&source));
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * oursBytes.size()));
        };
        c.peerSerialize = [this](benchmark::State &state) {
            for (auto _ : state) {
                peer.serialize(&peerSource);
                benchmark::DoNotOptimize(peer.os.x.m_buffer);
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * peerBytes.size()));
        };
        c.oursDeserialize = [this](benchmark::State &state) {
            // Each side reads the form it writes itself. For key-only App that is 8 bytes for ours
            // and 4 for the peer, so those ratios include the cost of our headers.
            ours.open(reinterpret_cast<char *>(oursBytes.data()),
                      static_cast<uint32_t>(oursBytes.size()));
            for (auto _ : state) {
                if (!ours.deserialize(&oursSample)) {
                    state.SkipWithError("deserialization failed");
                    break;
                }
                benchmark::DoNotOptimize(&oursSample);
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * oursBytes.size()));
        };
        c.peerDeserialize = [this](benchmark::State &state) {
            for (auto _ : state) {
                peer.deserialize(&peerSample, peerBytes);
                benchmark::DoNotOptimize(&peerSample);
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * peerBytes.size()));
        };
        c.copy = [this](benchmark::State &state) {
            // Allocated outside the loop, so only the copy is timed. Its size is that of our form,
            // the one shown in the bytes column.
            std::vector<unsigned char> to(oursBytes.size() + 64);
            for (auto _ : state) {
                std::memcpy(to.data(), oursBytes.data(), oursBytes.size());
                benchmark::DoNotOptimize(to.data());
                benchmark::ClobberMemory();
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * oursBytes.size()));
        };
        cases().push_back(std::move(c));
    }
};

// The peer sets must-understand (bit 31) on the key member's EMHEADER, which
// follows the DHEADER.
const Difference kMutableKeyFlag = {{{7, 0x80}}, 0};
// Key-only forms: ours keeps the DHEADER (and the EMHEADER of mutable types).
const Difference kAppendableKeyHeader = {{}, 4};
// Key-only Mut is 12 bytes in ours: DHEADER, EMHEADER and k, 4 bytes each. The peer writes only
// the last 4, so 8 are dropped. For App it is 8 bytes against 4.
const Difference kMutableKeyHeaders = {{}, 8};

bool setUp() {
    MOXCdrTypeCode *flat96 = flat96Type();
    MOXCdrTypeCode *flatArray = flatArrayType();
    MOXCdrTypeCode *app = appType();
    MOXCdrTypeCode *mut = mutType();
    bool ok = true;
    for (int key = 0; key < 2; ++key) {
        const std::string suffix = key != 0 ? "Key" : "";
        // The Subjects are not deleted, because the registered benchmarks keep pointers to them.
        // The plain and key-only ones share a TypeCode; the key argument makes the programs
        // differ.
        auto *a = new Subject<Flat96, xcdrbench_Flat96>(
            "Flat96" + suffix, flat96, xcdrbench_Flat96_desc, key != 0, fillFlat96);
        auto *b = new Subject<FlatArray, xcdrbench_FlatArray>("FlatArray" + suffix, flatArray,
                                                              xcdrbench_FlatArray_desc, key != 0,
                                                              fillFlatArray, 0x68D);
        auto *c = new Subject<App, xcdrbench_App>("App" + suffix, app, xcdrbench_App_desc, key != 0,
                                                  fillApp);
        auto *d = new Subject<Mut, xcdrbench_Mut>("Mut" + suffix, mut, xcdrbench_Mut_desc, key != 0,
                                                  fillMut);
        // The check stands to the left of `&&`, so it runs even after an earlier failure and each
        // mismatch is printed in one go.
        ok = a->check({}) && ok;
        ok = b->check({}) && ok;
        ok = c->check(key != 0 ? kAppendableKeyHeader : Difference{}) && ok;
        ok = d->check(key != 0 ? kMutableKeyHeaders : kMutableKeyFlag) && ok;
        a->add();
        b->add();
        c->add();
        d->add();
    }
    return ok;
}

// ---- reporting ----

// Keeps the median (or the only) CPU time of every run by name: on a shared
// machine it is what one core spent, whatever else ran there.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // A failed run leaves no entry, and printRatios() then omits the rows that need it.
            if (r.error_occurred) {
                continue;
            }
            // With repetitions, the single runs are passed over and only the median aggregate is
            // stored. Without them there is no aggregate, and the one iteration run is taken. Both
            // carry the same function name, so the lookup does not depend on which it was.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && r.repetitions <= 1)) {
                times[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
    }
    void printRatios() const {
        std::printf("\n%-12s %-12s %6s %10s %10s %10s %9s %9s\n", "type", "operation", "bytes",
                    "ours ns", "peer ns", "memcpy ns", "ours/peer", "ours/copy");
        for (const Case &c : cases()) {
            for (const char *op : {"serialize", "deserialize"}) {
                // These keys must match the names registered in main(); a changed name would
                // silently drop rows from the table.
                const auto ours = times.find(c.name + "/" + op + "/ours");
                const auto peer = times.find(c.name + "/" + op + "/peer");
                const auto copy = times.find(c.name + "/memcpy");
                // Also the normal path when a command-line filter leaves out one of the three.
                if (ours == times.end() || peer == times.end() || copy == times.end()) {
                    continue;
                }
                // A ratio below 1 means ours took less time: 30 ns against 40 ns prints 0.75. The
                // memcpy time is the same in both rows of a type.
                std::printf("%-12s %-12s %6zu %10.1f %10.1f %10.1f %9.2f %9.2f\n", c.name.c_str(),
                            op, c.bytes, ours->second, peer->second, copy->second,
                            ours->second / peer->second, ours->second / copy->second);
            }
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    // Runs before the flags are parsed, so the checks cover all types even when a filter selects a
    // single benchmark.
    if (!setUp()) {
        std::fprintf(stderr, "the two serializers disagree; nothing timed\n");
        return 1;
    }
    for (Case &c : cases()) {
        benchmark::RegisterBenchmark((c.name + "/serialize/ours").c_str(), c.oursSerialize);
        benchmark::RegisterBenchmark((c.name + "/serialize/peer").c_str(), c.peerSerialize);
        benchmark::RegisterBenchmark((c.name + "/deserialize/ours").c_str(), c.oursDeserialize);
        benchmark::RegisterBenchmark((c.name + "/deserialize/peer").c_str(), c.peerDeserialize);
        benchmark::RegisterBenchmark((c.name + "/memcpy").c_str(), c.copy);
    }
    // Removes the flags it knows from argv; what is left is reported as an error below. The filter
    // is applied when the benchmarks run, so registering them earlier is fine.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter has its times only after the run has finished.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
