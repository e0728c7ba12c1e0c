// A corpus of types for serialization tests: for each type its in-memory
// TypeCode (with sample access infos wherever the interpreter needs them),
// the matching C record, and samples filled with characteristic values.
//
// Layout rules the records follow, as generated type support lays samples out:
// - strings are char *, wide strings MOXXCdrWchar * (16-bit units), both heap
//   strings of the xcdr module (MOXXCdrString_dup, MOXXCdrWString_dup);
// - sequences are generated sequence records (56 bytes) whose contiguous
//   buffer is a heap array of bytes (as MOXXCdrSequence_createOrTrimFromTc
//   makes it), every one of its maximum elements initialized;
// - optional members are pointers to a heap structure block of the member
//   type's typeSize (MOXXCdrHeap_allocateWithAllocKind with the structure
//   kind, released by MOXOsapiHeap_freeStructure), NULL when absent; an
//   optional sequence points to a sequence record allocated the same way (as
//   MOXXCdrSequence_createOrTrimFromTc does); an optional string or wide
//   string is the string pointer itself, NULL when absent;
// - unions are {discriminator; union of branches}; a struct with a base
//   starts with the base record;
// - enumerations are 32-bit, booleans one byte, bitmasks their holder integer
//   (the TypeCode model has no bitmask kind: a bitmask is an alias of it).
// finalize() releases both samples filled here and samples a deserializer
// filled by these rules. Deserialize into a zeroed sample (newSample).
//
// Nothing here pulls in GoogleTest, so fuzz targets may use it as well.
#ifndef tests_xcdr_sampleCorpus_h
#define tests_xcdr_sampleCorpus_h
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cdr/cdr_sequence.h"
#include "cdr/cdr_typeCode.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"

namespace sampleCorpus {

// What a type allows and what it exercises.
enum Flag : uint32_t {
    kXcdr1Plain = 0x1,         // XCDR1 CDR (final and appendable types)
    kXcdr1ParameterList = 0x2, // XCDR1 PL_CDR (mutable types)
    kXcdr2Plain = 0x4,         // XCDR2 CDR2 / D_CDR2 (final and appendable types)
    kXcdr2ParameterList = 0x8, // XCDR2 PL_CDR2 (mutable types)
    kKeyed = 0x10,             // has @key members
    kPeer = 0x20,              // has a twin of the same name in tests/interop/Corpus.idl
    kFlat = 0x40,              // only primitives, laid out as on the wire: the fast path
    kRecursive = 0x80,         // contains itself through a sequence
    kWide = 0x100,             // wchar or wide strings
    kUnion = 0x200,            // the top-level type is a union
    kOptional = 0x400,         // optional members
    kBase = 0x800,             // a struct with a base
};

// Fill variants: 0 main values (optionals present, first union branches,
// non-empty collections); 1 alternate values (other optionals absent or
// present, default or unselected union branches, empty strings and
// collections where the type has them).
constexpr int kVariantCount = 2;

struct Type {
    const char *name;
    MOXCdrTypeCode *typeCode;
    uint32_t flags;
    MOXCdrExtensibilityKind extensibility;
    size_t size; // sizeof the C record
    void (*fill)(void *sample, int variant);
};

// Every type of the corpus, built once and alive for the whole process.
std::span<const Type> all();
// The type of that name; aborts when there is none.
const Type &byName(const char *name);

// Encodings a type allows, for loops over variants.
inline bool allows(const Type &t, bool xcdr2) {
    return (t.flags & (xcdr2 ? (kXcdr2Plain | kXcdr2ParameterList)
                             : (kXcdr1Plain | kXcdr1ParameterList))) != 0;
}
// The encapsulation id of the type's encoding in that version and byte order.
uint16_t encapsulationId(const Type &t, bool xcdr2, bool littleEndian);

// A zeroed sample block of t.size bytes (heap), and its release (finalizes first).
void *newSample(const Type &t);
void deleteSample(const Type &t, void *sample);
// Releases everything the sample holds and zeroes it.
void finalize(const Type &t, void *sample);
// Deep equality by the TypeCode; on a difference, *where names the member path.
bool equal(const Type &t, const void *a, const void *b, std::string *where = nullptr);
// The same walks for any TypeCode of the corpus (nested types).
void finalizeValue(const MOXCdrTypeCode *tc, void *value);
bool equalValue(const MOXCdrTypeCode *tc, const void *a, const void *b, std::string *where);
// The bytes one element of tc takes in a sample (a struct's typeSize, 8 for a
// string, 56 for a sequence, ...).
size_t elementSize(const MOXCdrTypeCode *tc);

// ---- the C records ----

MOX_SEQUENCE_RECORD(LongSeq, int32_t);
MOX_SEQUENCE_RECORD(ShortSeq, int16_t);
MOX_SEQUENCE_RECORD(StringSeq, char *);
MOX_SEQUENCE_RECORD(ColorSeq, int32_t);
MOX_SEQUENCE_RECORD(UShortSeq, uint16_t);

enum Color : int32_t { RED = 0, GREEN = 1, BLUE = 2 };
// @bit_bound(16) bitmask Perms { READ, WRITE, EXEC }
constexpr uint16_t PERM_READ = 1, PERM_WRITE = 2, PERM_EXEC = 4;

// @final; contiguous in memory and on the wire in XCDR1 and XCDR2.
struct Flat {
    int64_t ll;
    double d;
    int32_t l;
    uint32_t ul;
    float f;
    int16_t s;
    uint16_t us;
    uint8_t o;
    uint8_t b; // boolean
    char c;
};

// @final, with padding between its members.
struct Inner {
    int16_t x;
    int32_t y;
};
MOX_SEQUENCE_RECORD(InnerSeq, Inner);

// @final: enumeration, bitmask, alias, nested struct, arrays, strings.
struct Holder {
    int32_t color;      // Color
    uint16_t perms;     // Perms
    int32_t meters;     // typedef long Meters
    Inner inner;        //
    int32_t arr[3];     //
    int16_t grid[2][3]; //
    Inner inners[2];    //
    char *text;         // string
    char *name;         // string<8>
    char *labels[2];    // string<4> labels[2]
};

// @appendable, and its newer version with one member more.
struct AppV1 {
    int32_t a;
    char *s;
};
struct AppV2 {
    int32_t a;
    char *s;
    double extra;
};
MOX_SEQUENCE_RECORD(AppV1Seq, AppV1);

// @final: bounded and unbounded sequences of primitives, strings and structs.
struct Seqs {
    LongSeq longs;   // sequence<long>
    ShortSeq shorts; // sequence<short, 4>
    StringSeq words; // sequence<string>
    StringSeq tags;  // sequence<string<5>, 3>
    InnerSeq inners; // sequence<Inner>
    ColorSeq colors; // sequence<Color>
    AppV1Seq apps;   // sequence<AppV1, 2>
};

// @mutable with a key: @id(1) @key long k; @id(2) octet b; @id(3) long long c;
// @id(4) string s; @id(5) sequence<short> q; @id(6) double d; @id(7) Inner in;
// @id(16) Color color.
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

// @final: @key long id; @key string<16> name; double value.
struct Keyed {
    int32_t id;
    char *name;
    double value;
};

// @final: long a; @optional long b; @optional Inner c; @optional sequence<long> d; long z.
struct Opt {
    int32_t a;
    int32_t *b;
    Inner *c;
    LongSeq *d;
    int32_t z;
};

// @mutable: @id(1) long a; @id(2) @optional long b; @id(3) @optional Inner c.
struct OptMut {
    int32_t a;
    int32_t *b;
    Inner *c;
};

// @final union U switch (long) { case 1: long a; case 2: case 3: string s;
// default: double d; };
struct U {
    int32_t _d;
    union {
        int32_t a;
        char *s;
        double d;
    } _u;
};

// @appendable union EU switch (Color) { case RED: short r; case GREEN: Inner g;
// case BLUE: string b; }; (no default)
struct EU {
    int32_t _d;
    union {
        int16_t r;
        Inner g;
        char *b;
    } _u;
};

// @mutable union MU switch (short) { case 1: long a; case 2: string s; };
// (no default: variant 1 selects no branch)
struct MU {
    int16_t _d;
    union {
        int32_t a;
        char *s;
    } _u;
};

// @final: U u; EU e; long tail.
struct Unions {
    U u;
    EU e;
    int32_t tail;
};

// @appendable struct Base { long id; string name; };
// @appendable struct Derived : Base { double x; sequence<long> ls; };
struct Base {
    int32_t id;
    char *name;
};
struct Derived {
    Base parent;
    double x;
    LongSeq ls;
};

// @final: wchar wc; wstring ws; wstring<4> wsb; wchar wcs[2].
struct Wide {
    uint16_t wc;
    MOXXCdrWchar *ws;
    MOXXCdrWchar *wsb;
    uint16_t wcs[2];
};

// @final struct Node { long value; sequence<Node> children; };
struct Node;
MOX_SEQUENCE_RECORD(NodeSeq, Node);
struct Node {
    int32_t value;
    NodeSeq children;
};

// @final: @optional string s; @optional string t; long z.
struct OptStr {
    char *s;
    char *t;
    int32_t z;
};

// @mutable: @id(1) @optional string s; @id(2) @optional wstring w.
struct OptStrMut {
    char *s;
    MOXXCdrWchar *w;
};

// @final: sequence<Meters> ms; Meters a[2] (collections of an alias).
struct Aliases {
    LongSeq ms;
    int32_t a[2];
};

// @final: sequence<AppV1> apps; sequence<U> us (unbounded sequences whose
// elements own strings).
MOX_SEQUENCE_RECORD(USeq, U);
struct Bags {
    AppV1Seq apps;
    USeq us;
};

// @appendable: @key long id; @key string name; double value.
struct AppKeyed {
    int32_t id;
    char *name;
    double value;
};

// @final: @key Keyed inner; long z (a key member holding keys of its own).
struct KeyHolder {
    Keyed inner;
    int32_t z;
};

// @mutable: @key @id(1) AppKeyed k; @id(2) long x; @id(3) string s.
struct MutKeys {
    AppKeyed k;
    int32_t x;
    char *s;
};

} // namespace sampleCorpus
#endif
