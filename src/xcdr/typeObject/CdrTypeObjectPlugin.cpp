// The type plugins of every TypeObject record, driven by one table of record
// descriptions: list records (parameter lists, bases first), plain records
// (CDR concatenation), and the few scalar and union records with their own
// wire rules. Every exported operation forwards to the generic walkers.
#include "xcdr/xcdr_typeObjectPlugin.h"

#include "../../cdr/typeObject/CdrTypeObject.h"
#include "cdr/cdr_log.h"
#include "cdr/cdr_string.h"
#include "cdr/streamBounds.hpp"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "pavo/bytes.hpp"
#include "pavo/escape.hpp"
#include "reda/reda_buffer.h"
#include "xcdr/xcdr_infrastructure.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

using Stream = MOXCdrStream;
using Manager = REDABufferManager;
// The bound is enforced where sequences are written, in seqSer, and limits the loop of seqMaxEnd.
// The reading side does not consult it: there a count is limited by the bytes left in the stream,
// and in seqDeser also by the sequence's maximum.
constexpr uint32_t kSeqBound = MOX_XCDR_TYPE_OBJECT_SEQUENCE_BOUND;
// Shared by object names and by the wide strings of annotation values. A name therefore takes up
// to 257 bytes on the wire after its length, and a wide string up to 257 * 4 = 1028 bytes after
// its count.
constexpr uint32_t kNameBound = 257; // characters and terminator
// Recognised as the end of a list only in a short header. The same number in an extended header is
// looked up as an ordinary member id, and kPidIgnore below is treated the same way.
constexpr uint32_t kPidSentinel = 0x3F02;
constexpr uint32_t kPidIgnore = 0x3F03;
// Sizes are summed in 64 bits and compared with this ceiling, because the exported functions
// return 32-bit sizes. A total that reaches it stops the loops that compute maximum sizes, and
// sat() clamps what is returned.
constexpr uint64_t kU32Max = 0xFFFFFFFFu;
// The discriminator of the string branch of an annotation value. That branch needs its own path in
// each value operation because its characters live in a separate block, unlike the fixed-size
// branches stored inside the union.
constexpr MOXCdrTypeObjectTypeKind kStringKind = 19;

struct Desc;

// Record is embedded in place, Sequence has the SeqView layout, Boolean is a single octet without
// alignment, and LibraryRef is a pointer to a separately stored library. The pointer is what lets
// a module contain a library that again contains modules. Adding a kind means extending the switch
// in each of the field functions below.
enum class FieldKind : uint8_t { Record, Sequence, Boolean, LibraryRef };

// One row of a record's table. The order of the rows is the order of members on the wire and in
// print, so moving a row in a plain record changes its format. The type is not read for Boolean,
// nor for LibraryRef, which goes through libraryDesc() instead.
struct Field {
    // Written as the parameter id in list records and used there to find the member again. In
    // plain records it is not consulted: those members are told apart by position alone.
    uint32_t id;
    const char *name;
    // Counted from the start of the whole record, also for the fields of a base. The walkers apply
    // the offsets of every level to the same pointer, so a derived record must repeat its base's
    // members at the same offsets.
    uint32_t offset;
    const Desc *type; // the element's description for a sequence
    FieldKind kind;
};

// The serialize, deserialize, skip and set-up functions return 0 on failure. The functions ending
// in End take a start position and return the end position, so padding follows from where a value
// lies. The desMin and desSize functions carry a running total of storage instead. The initStream
// functions consume the stream just as a read does.
struct Ops {
    int (*ser)(const Desc *, const void *, Stream *, uint16_t);
    int (*deser)(const Desc *, void *, Stream *);
    int (*skip)(const Desc *, Stream *);
    uint64_t (*maxEnd)(const Desc *, uint64_t);
    uint64_t (*minEnd)(const Desc *, uint64_t);
    uint64_t (*sizeEnd)(const Desc *, uint64_t, const void *);
    uint64_t (*desMin)(const Desc *, uint64_t);         // out-of-line bytes, embedded
    int (*desSize)(const Desc *, uint64_t *, Stream *); // embedded
    int (*initPtrs)(const Desc *, void *, Manager *);
    int (*initStream)(const Desc *, void *, Manager *, Stream *);
    int (*initSample)(const Desc *, void *, Manager *, const void *);
    void (*print)(const Desc *, const void *, const char *, unsigned);
};

// Only two distinctions depend on this: List records get a parameter-list encapsulation id in
// doSerialize, and Scalar ones have their own top-level storage rules in topStorage. How a value
// is read or written is decided by the ops table, not by the kind.
enum class Kind : uint8_t { Scalar, List, Plain, Special };

// The constant description from which the generic functions work. A record is passed around as an
// untyped pointer together with its description, so the two must belong together: nothing checks
// the pair at run time.
struct Desc {
    const char *name;
    uint32_t size;
    Kind kind;
    uint8_t wire;     // scalars: 2 or 4 bytes on the wire
    uint8_t flagLike; // bit masks: 2-byte top-level storage, own print rule
    // Fields of the base come first on the wire. Ids must be unique along the whole chain, since
    // findField returns the first match, starting at the root.
    const Desc *base; // list records only
    const Field *fields;
    uint32_t fieldCount;
    const Ops *ops;
    // Called with 0 and 0 before a record is read into, and with the caller's allocatePointers and
    // 1 when doCreate makes a new one. Reading relies on the first form leaving attached name
    // buffers, libraries and sequence storage usable, because the deserializers do not allocate.
    int (*init)(void *, unsigned char, unsigned char);
    void (*fin)(void *, unsigned char);
    int (*copy)(void *, const void *);
    // Sequences whose element this record is.
    unsigned char (*seqSetLength)(void *, int32_t);
    // Attaches a block owned by the buffer manager to the sequence, which then has room for its
    // elements without allocating. The set-up functions pass the same number for both counts, and
    // a null block with 0 and 0 for an empty sequence.
    unsigned char (*seqLoan)(void *, void *, int32_t, int32_t);
    const char *printLabel; // scalars' value label
};

// Every sequence instance has this layout; read-only access goes through it.
struct SeqView {
    char *contiguousBuffer;
    // An array of pointers to elements. When it is set, it takes precedence over the contiguous
    // block, and a single entry in it may be null, which is why callers of seqElement test the
    // result.
    char **discontiguousBuffer;
    void *readToken1;
    void *readToken2;
    int32_t maximum;
    int32_t length;
};
// The generic code reads all sequence types through SeqView, so a change in the real layout would
// make it read the wrong words. These checks stop the build in that case, with one sequence type
// standing for the others.
static_assert(offsetof(SeqView, maximum) == offsetof(MOXCdrTypeObjectMemberSeq, maximum));
static_assert(offsetof(SeqView, length) == offsetof(MOXCdrTypeObjectMemberSeq, length));
static_assert(offsetof(SeqView, discontiguousBuffer) ==
              offsetof(MOXCdrTypeObjectMemberSeq, discontiguousBuffer));

// ---- small stream helpers --------------------------------------------------

uint64_t alignUp(uint64_t x, uint64_t n) {
    // Works only for powers of two. alignUp(5, 4) gives (5 + 3) & ~3 = 8, and alignUp(8, 4) gives
    // 11 & ~3 = 8, so a position that is already aligned stays put.
    return (x + n - 1) & ~(n - 1);
}
uint64_t sat(uint64_t x) {
    return x > kU32Max ? kU32Max : x;
}
using pavo::cdr::bytesLeft;
// Aligns (moving the stream even when what follows does not fit), then steps over n bytes.
bool step(Stream *s, uint32_t align, uint64_t n) {
    return pavo::cdr::align(s, align) && pavo::cdr::skip(s, n);
}
bool readU16(Stream *s, uint16_t *v) {
    return MOXCdrStream_deserializeUnsignedShort(s, v) != 0;
}
bool readU32(Stream *s, uint32_t *v) {
    return MOXCdrStream_deserializeUnsignedLong(s, v) != 0;
}
// Accepts 0 to 3 and 6 to 11. In all of these the lowest bit gives the byte order, which the
// encapsulation functions below rely on.
bool validId(uint16_t id) {
    return id <= 3 || (id >= 6 && id <= 11);
}
char *at(void *rec, uint32_t offset) {
    return static_cast<char *>(rec) + offset;
}
const char *at(const void *rec, uint32_t offset) {
    return static_cast<const char *>(rec) + offset;
}

// Nesting of libraries inside modules: one counter per thread, bounded. A
// level is entered for the scope of a Depth and refused past the limit.
thread_local pavo::DepthCounter t_depth(MOX_XCDR_TYPE_OBJECT_MAX_NESTING);
// Must be a named local that lives as long as the recursive call it guards, with ok() tested
// before going deeper. The element operations create it, because each round of nesting from
// element to module to library passes through an element. All operations running in a thread share
// the one counter.
struct Depth : pavo::DepthGuard<pavo::DepthCounter> {
    Depth() : pavo::DepthGuard<pavo::DepthCounter>(t_depth) {}
};

// ---- printing ----------------------------------------------------------------

// One printed line: the indent and the text, delivered in one call.
class Line {
  public:
    // Adds three spaces per level and stops while there is still room for the terminator, so a
    // very deep level is printed with a shorter indent instead of running over the buffer.
    explicit Line(unsigned level) {
        for (unsigned i = 0; i < level && n_ + 3 < sizeof buf_; ++i) {
            std::memcpy(buf_ + n_, "   ", 3);
            n_ += 3;
        }
        buf_[n_] = '\0';
    }
    // Printing happens on destruction, so a temporary such as Line(level).add(...) is delivered at
    // the end of its statement, and a named Line can be filled in a loop first. The text is passed
    // as an argument of "%s", so a percent sign in a name is not taken for a format.
    ~Line() {
        MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, "%s", buf_);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    Line &add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int w = std::vsnprintf(buf_ + n_, sizeof buf_ - n_, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, which can exceed the room left. Clamping n_ to
        // 1023 keeps it on the terminator, so later calls add nothing and stay inside the buffer.
        // A negative result leaves the text length as it was.
        if (w > 0) {
            n_ = n_ + static_cast<size_t>(w) < sizeof buf_ ? n_ + static_cast<size_t>(w)
                                                           : sizeof buf_ - 1;
        }
        return *this;
    }

  private:
    char buf_[1024];
    size_t n_ = 0;
};

void printHeading(const char *name, unsigned level) {
    if (name != nullptr) {
        Line(level).add("%s:\n", name);
    } else {
        Line(level).add("\n");
    }
}
void printValueLine(const char *label, unsigned level, const char *, long long value) {
    Line(level).add("%s: %lld\n", label != nullptr ? label : "", value);
}

// ---- the generic operations (defined below) -----------------------------------

const Desc &libraryDesc();

// A sequence of records at `seq`.
const SeqView *view(const void *seq) {
    return static_cast<const SeqView *>(seq);
}
// The address of element i, which depends on the description's size matching the real element
// type. With a size of 40, element 2 starts 80 bytes into the contiguous block. There is no range
// check here: callers stay below the length or the maximum.
const char *seqElement(const SeqView *v, const Desc *e, int32_t i) {
    if (v->discontiguousBuffer != nullptr) {
        return v->discontiguousBuffer[i];
    }
    return v->contiguousBuffer + static_cast<size_t>(i) * e->size;
}

// Reads a count that the rest of the stream can hold (every element takes at
// least 4 bytes), so that no size or block is derived from an empty promise.
bool readCount(Stream *s, uint32_t *n) {
    // With 10 bytes left after the count, a count of 2 passes and 3 is refused, since three
    // elements would need at least 12 bytes. A new element type with a smaller wire form would
    // break this rule and have valid counts refused.
    return readU32(s, n) && pavo::cdr::hasRoomFor(s, *n, 4);
}

// Writes the 4-byte count and then the elements, each aligning itself. A negative length is
// written as zero. A null element in a discontiguous sequence fails the whole record, because the
// count already promised it.
int seqSer(const Desc *e, const void *seq, Stream *s, uint16_t id) {
    const SeqView *v = view(seq);
    const auto n = static_cast<uint32_t>(v->length < 0 ? 0 : v->length);
    // Tested before the count goes out, so a sequence that is too long adds nothing to the stream.
    if (n > kSeqBound) {
        MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,
                          MOX_LOG_BIT_EXCEPTION, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR,
                          &MOX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd, static_cast<int>(n),
                          static_cast<int>(kSeqBound));
        return 0;
    }
    if (!MOXCdrStream_serializeUnsignedLong(s, &n)) {
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const char *el = seqElement(v, e, static_cast<int32_t>(i));
        if (el == nullptr || !e->ops->ser(e, el, s, id)) {
            return 0;
        }
    }
    return 1;
}

// Fills storage that is already attached and never allocates. The sequence must have a maximum of
// at least the incoming count, which seqInitStream arranges in the earlier pass over the same
// bytes or the caller provides.
int seqDeser(const Desc *e, void *seq, Stream *s) {
    const SeqView *v = view(seq);
    uint32_t n = 0;
    if (!readCount(s, &n) || v->maximum < 0 || n > static_cast<uint32_t>(v->maximum)) {
        return 0;
    }
    // A maximum without a buffer would make seqElement compute addresses from a null pointer. With
    // a count of zero no buffer is needed, so that case goes on to set the length to 0.
    if (n > 0 && v->contiguousBuffer == nullptr && v->discontiguousBuffer == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        char *el = const_cast<char *>(seqElement(v, e, static_cast<int32_t>(i)));
        if (el == nullptr || !e->ops->deser(e, el, s)) {
            return 0;
        }
    }
    // The length is set last. When an element fails, the function has already returned, and the
    // elements read so far are not announced as the sequence's contents.
    return e->seqSetLength(seq, static_cast<int32_t>(n)) ? 1 : 0;
}

// Steps over the elements one at a time, since their sizes vary and the count alone does not tell
// where the sequence ends.
int seqSkip(const Desc *e, Stream *s) {
    uint32_t n = 0;
    if (!readCount(s, &n)) {
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!e->ops->skip(e, s)) {
            return 0;
        }
    }
    return 1;
}

// The end of a full sequence of kSeqBound elements. No alignment exceeds 8, so an element's growth
// depends only on its start modulo 8 and is computed once per remainder. For 4-byte elements from
// position 0, the count ends at 4, and remainders 4 and 0 each give a growth of 4. An element type
// without a finite maximum returns the ceiling, which ends the loop at once.
uint64_t seqMaxEnd(const Desc *e, uint64_t a) {
    uint64_t t = alignUp(a, 4) + 4;
    // Element sizes repeat with the alignment modulo 8.
    uint64_t memo[8];
    bool have[8] = {};
    for (uint32_t i = 0; i < kSeqBound && t < kU32Max; ++i) {
        const unsigned r = static_cast<unsigned>(t & 7);
        if (!have[r]) {
            memo[r] = e->ops->maxEnd(e, r) - r;
            have[r] = true;
        }
        t += memo[r];
    }
    return t;
}

// Starts with the aligned count and lets each element carry the position on, so padding between
// elements is included. A null element adds nothing here, whereas seqSer refuses to write it.
uint64_t seqSizeEnd(const Desc *e, uint64_t a, const void *seq) {
    const SeqView *v = view(seq);
    uint64_t t = alignUp(a, 4) + 4;
    for (int32_t i = 0; i < v->length && t < kU32Max; ++i) {
        const char *el = seqElement(v, e, i);
        if (el != nullptr) {
            t = e->ops->sizeEnd(e, t, el);
        }
    }
    return t;
}

// Adds the memory that seqInitStream will take for the same bytes, so both must change together:
// one block for all elements, aligned to 8, followed by what each element needs out of line. From
// a total of 20, three elements of 40 bytes give 24 + 120 = 144 before their own additions.
int seqDesSize(const Desc *e, uint64_t *t, Stream *s) {
    uint32_t n = 0;
    if (!readCount(s, &n)) {
        return 0;
    }
    if (n == 0) {
        return 1;
    }
    *t = alignUp(*t, 8) + static_cast<uint64_t>(n) * e->size;
    for (uint32_t i = 0; i < n; ++i) {
        // The ceiling is tested before each element, so a total that no longer fits in 32 bits
        // ends the walk early. The test after the loop covers the last element.
        if (*t > kU32Max || !e->ops->desSize(e, t, s)) {
            return 0;
        }
    }
    return *t <= kU32Max;
}

// The first of two passes over the bytes: it takes a block for the elements and lets each set up
// its own pointers, but stores no values. The stream ends up behind the sequence, so it must be
// rewound before seqDeser can fill the block.
int seqInitStream(const Desc *e, void *seq, Manager *bm, Stream *s) {
    uint32_t n = 0;
    if (!readCount(s, &n)) {
        return 0;
    }
    if (n == 0) {
        // An empty sequence takes no memory. The loan of a null block puts the sequence in a
        // defined empty state.
        return e->seqLoan(seq, nullptr, 0, 0) ? 1 : 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(n) * e->size;
    if (bytes > kU32Max) {
        return 0;
    }
    // The set-up of the elements tests pointers and discriminators inside this block for null and
    // zero before anything has been written there. It therefore relies on the manager handing out
    // zeroed memory.
    char *block =
        static_cast<char *>(REDABufferManager_getBuffer(bm, static_cast<unsigned>(bytes), 8));
    if (block == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!e->ops->initStream(e, block + static_cast<size_t>(i) * e->size, bm, s)) {
            return 0;
        }
    }
    // Both counts are set to n, so in the second pass seqDeser finds a maximum that matches the
    // count it reads again.
    return e->seqLoan(seq, block, static_cast<int32_t>(n), static_cast<int32_t>(n)) ? 1 : 0;
}

// The counterpart of seqInitStream with a sample as the source: it takes storage as large as the
// source sequence needs, and the record's copy function fills in the values afterwards. The new
// elements are contiguous even if the source is not. A null source element fails the set-up.
int seqInitSample(const Desc *e, void *seq, Manager *bm, const void *srcSeq) {
    const SeqView *src = view(srcSeq);
    const int32_t n = src->length < 0 ? 0 : src->length;
    if (n == 0) {
        return e->seqLoan(seq, nullptr, 0, 0) ? 1 : 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(n) * e->size;
    if (bytes > kU32Max) {
        return 0;
    }
    char *block =
        static_cast<char *>(REDABufferManager_getBuffer(bm, static_cast<unsigned>(bytes), 8));
    if (block == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const char *from = seqElement(src, e, i);
        if (from == nullptr ||
            !e->ops->initSample(e, block + static_cast<size_t>(i) * e->size, bm, from)) {
            return 0;
        }
    }
    return e->seqLoan(seq, block, n, n) ? 1 : 0;
}

// Each element gets the label name[i] and is printed one level deeper. The name is cut to 40
// characters, so the label fits into 64 bytes: 40, two brackets, up to 11 characters for the index
// and the terminator make 54.
void seqPrint(const Desc *e, const void *seq, const char *name, unsigned level) {
    const SeqView *v = view(seq);
    printHeading(name, level);
    char label[64];
    for (int32_t i = 0; i < v->length; ++i) {
        std::snprintf(label, sizeof label, "%.*s[%d]", 40, name != nullptr ? name : "", i);
        const char *el = seqElement(v, e, i);
        if (el == nullptr) {
            Line(level + 1).add("NULL\n");
        } else {
            e->ops->print(e, el, label, level + 1);
        }
    }
}

// ---- one member's value, whatever its kind -------------------------------------

using Library = MOXCdrTypeObjectTypeLibrary;

int fieldSer(const Field &f, const void *rec, Stream *s, uint16_t id) {
    const char *p = at(rec, f.offset);
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->ser(f.type, p, s, id);
    case FieldKind::Sequence:
        return seqSer(f.type, p, s, id);
    case FieldKind::Boolean:
        return MOXCdrStream_serializeOctet(s, reinterpret_cast<const unsigned char *>(p));
    // The library is written in place of the pointer, with nothing on the wire to mark a
    // reference. A null pointer therefore cannot be expressed and fails the record.
    case FieldKind::LibraryRef: {
        const Library *lib = *reinterpret_cast<Library *const *>(p);
        return lib != nullptr && libraryDesc().ops->ser(&libraryDesc(), lib, s, id);
    }
    }
    return 0;
}

int fieldDeser(const Field &f, void *rec, Stream *s) {
    char *p = at(rec, f.offset);
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->deser(f.type, p, s);
    case FieldKind::Sequence:
        return seqDeser(f.type, p, s);
    case FieldKind::Boolean:
        return MOXCdrStream_deserializeOctet(s, reinterpret_cast<unsigned char *>(p));
    // The library must already be attached, since this function does not create one. fieldInitPtrs
    // or fieldInitStream supplies it when the record is built in a buffer.
    case FieldKind::LibraryRef: {
        Library *lib = *reinterpret_cast<Library **>(p);
        return lib != nullptr && libraryDesc().ops->deser(&libraryDesc(), lib, s);
    }
    }
    return 0;
}

int fieldSkip(const Field &f, Stream *s) {
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->skip(f.type, s);
    case FieldKind::Sequence:
        return seqSkip(f.type, s);
    case FieldKind::Boolean:
        return step(s, 1, 1);
    // The library's description is defined further down, so the field functions reach it through
    // the function declared above. That also spares them the type stored in the field's row.
    case FieldKind::LibraryRef:
        return libraryDesc().ops->skip(&libraryDesc(), s);
    }
    return 0;
}

// Sizes of a value at alignment a: the end position.
uint64_t fieldMaxEnd(const Field &f, uint64_t a) {
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->maxEnd(f.type, a);
    case FieldKind::Sequence:
        return seqMaxEnd(f.type, a);
    case FieldKind::Boolean:
        return a + 1;
    // The recursion from library to element to module to library ends in elementMaxEnd, which
    // returns the ceiling without looking at its branches.
    case FieldKind::LibraryRef:
        return libraryDesc().ops->maxEnd(&libraryDesc(), a);
    }
    return a;
}
uint64_t fieldMinEnd(const Field &f, uint64_t a) {
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->minEnd(f.type, a);
    // At its smallest, a sequence is an empty one, which is only its count. A library consists of
    // a single sequence and so has the same minimum. Stopping here also keeps the minimum from
    // following libraries nested in modules.
    case FieldKind::Sequence:
    case FieldKind::LibraryRef:
        return alignUp(a, 4) + 4;
    case FieldKind::Boolean:
        return a + 1;
    }
    return a;
}
uint64_t fieldSizeEnd(const Field &f, uint64_t a, const void *rec) {
    const char *p = at(rec, f.offset);
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->sizeEnd(f.type, a, p);
    case FieldKind::Sequence:
        return seqSizeEnd(f.type, a, p);
    case FieldKind::Boolean:
        return a + 1;
    // A missing library is sized like an empty one, by its count alone: from position 5 the end is
    // 8 + 4 = 12. This keeps the size functions usable on such a record, although fieldSer refuses
    // it.
    case FieldKind::LibraryRef: {
        const Library *lib = *reinterpret_cast<Library *const *>(p);
        return lib == nullptr ? alignUp(a, 4) + 4
                              : libraryDesc().ops->sizeEnd(&libraryDesc(), a, lib);
    }
    }
    return a;
}

// The storage a field needs before any data is known: names and strings ask for an empty text, a
// reference for the library record. Sequences need nothing until a count has been read.
uint64_t fieldDesMin(const Field &f, uint64_t t) {
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->desMin(f.type, t);
    case FieldKind::LibraryRef:
        return alignUp(t, 8) + sizeof(Library);
    default:
        return t;
    }
}

int fieldDesSize(const Field &f, uint64_t *t, Stream *s) {
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->desSize(f.type, t, s);
    case FieldKind::Sequence:
        return seqDesSize(f.type, t, s);
    case FieldKind::Boolean:
        return step(s, 1, 1);
    // Only the contents of the library are added here. The block for the library record itself was
    // counted by fieldDesMin when the walk over the enclosing record started.
    case FieldKind::LibraryRef:
        return libraryDesc().ops->desSize(&libraryDesc(), t, s);
    }
    return 0;
}

// The library block of a reference, taken when the reference is empty.
Library *libraryBlock(void *ref, Manager *bm, bool always) {
    // With `always` unset, an attached library is kept, so the call can be repeated without taking
    // a second block. The result is null when the manager has no room, and the reference is then
    // null too.
    auto **lib = static_cast<Library **>(ref);
    if (*lib == nullptr || always) {
        *lib = static_cast<Library *>(REDABufferManager_getBuffer(bm, sizeof(Library), 8));
    }
    return *lib;
}

int fieldInitPtrs(const Field &f, void *rec, Manager *bm) {
    char *p = at(rec, f.offset);
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->initPtrs(f.type, p, bm);
    // A library and an empty name are provided even if the stream never mentions the member.
    // Sequences are left alone here, since they get their storage once a count is known.
    case FieldKind::LibraryRef:
        return libraryBlock(p, bm, false) != nullptr;
    default:
        return 1;
    }
}

int fieldInitStream(const Field &f, void *rec, Manager *bm, Stream *s) {
    char *p = at(rec, f.offset);
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->initStream(f.type, p, bm, s);
    case FieldKind::Sequence:
        return seqInitStream(f.type, p, bm, s);
    case FieldKind::Boolean:
        return step(s, 1, 1);
    // Usually the block is there already, from the recInitPtrs call that precedes the walk over
    // the stream. The library's own sequence is then sized from the bytes at the current position.
    case FieldKind::LibraryRef: {
        Library *lib = libraryBlock(p, bm, false);
        return lib != nullptr && libraryDesc().ops->initStream(&libraryDesc(), lib, bm, s);
    }
    }
    return 0;
}

int fieldInitSample(const Field &f, void *rec, Manager *bm, const void *src) {
    char *p = at(rec, f.offset);
    const char *q = at(src, f.offset);
    switch (f.kind) {
    case FieldKind::Record:
        return f.type->ops->initSample(f.type, p, bm, q);
    case FieldKind::Sequence:
        return seqInitSample(f.type, p, bm, q);
    case FieldKind::Boolean:
        return 1;
    // A sample without a library cannot be cloned. Otherwise a new block is taken even if the
    // destination holds a pointer, so the clone's library comes from this manager and does not
    // depend on an earlier one.
    case FieldKind::LibraryRef: {
        const Library *from = *reinterpret_cast<Library *const *>(q);
        if (from == nullptr) {
            return 0;
        }
        Library *lib = libraryBlock(p, bm, true);
        return lib != nullptr && libraryDesc().ops->initSample(&libraryDesc(), lib, bm, from);
    }
    }
    return 0;
}

void fieldPrint(const Field &f, const void *rec, unsigned level) {
    const char *p = at(rec, f.offset);
    switch (f.kind) {
    case FieldKind::Record:
        f.type->ops->print(f.type, p, f.name, level);
        break;
    case FieldKind::Sequence:
        seqPrint(f.type, p, f.name, level);
        break;
    case FieldKind::Boolean:
        printValueLine(f.name, level, "%lld", *reinterpret_cast<const unsigned char *>(p));
        break;
    case FieldKind::LibraryRef: {
        const Library *lib = *reinterpret_cast<Library *const *>(p);
        libraryDesc().ops->print(&libraryDesc(), lib, f.name, level);
        break;
    }
    }
}

// ---- list records ---------------------------------------------------------------

// The levels of a list record, root base first.
template <class F> bool forEachLevel(const Desc *d, F &&fn) {
    // Derived records point to their bases, so the chain is collected upwards and then visited
    // backwards. Eight levels are kept; the longest chain in the tables has three, such as array,
    // collection and type. A callback that returns false ends the visit and makes the result
    // false.
    const Desc *chain[8];
    int n = 0;
    for (const Desc *x = d; x != nullptr && n < 8; x = x->base) {
        chain[n++] = x;
    }
    while (n-- > 0) {
        if (!fn(chain[n])) {
            return false;
        }
    }
    return true;
}

// Returns the field with this id and its running number across all levels. For an array type, ids
// 0 and 1 of the root are numbers 0 and 1, ids 100 and 101 of the collection are 2 and 3, and id
// 200 is 4. The number is a compact bit position for listWalk; it is not set when the id is
// unknown.
const Field *findField(const Desc *d, uint32_t id, unsigned *index) {
    const Field *found = nullptr;
    unsigned i = 0;
    forEachLevel(d, [&](const Desc *level) {
        for (uint32_t k = 0; k < level->fieldCount; ++k, ++i) {
            if (level->fields[k].id == id) {
                found = &level->fields[k];
                *index = i;
                return false;
            }
        }
        return true;
    });
    return found;
}

// The marker has no value, so no state is kept and no length is filled in afterwards.
bool writeEndMarker(Stream *s) {
    return MOXCdrStream_serializeParameterHeader(s, nullptr, 0, kPidSentinel, 1) != nullptr;
}

// Writes each member as a header, a value and a length that is filled in once the value's size is
// known. All levels of the record share one list with a single end marker.
int listSer(const Desc *d, const void *rec, Stream *s, uint16_t id) {
    // Missing libraries are looked for before the first header is written, so such a record fails
    // without leaving half a list in the stream. Only this record's own references are checked;
    // those inside nested values are found when they are written.
    const bool libraryMissing = !forEachLevel(d, [&](const Desc *level) {
        for (uint32_t k = 0; k < level->fieldCount; ++k) {
            const Field &f = level->fields[k];
            if (f.kind == FieldKind::LibraryRef &&
                *reinterpret_cast<Library *const *>(at(rec, f.offset)) == nullptr) {
                return false;
            }
        }
        return true;
    });
    if (libraryMissing) {
        return 0;
    }
    // Done by whichever list comes first on the stream, and not repeated for lists nested in it.
    // The same block stands in elementSer, because an element can be the first list as well.
    if (!s->parameterListBegun) {
        s->parameterListBegun = 1;
        s->extendedParameterHeaders = 1;
        s->noSentinel = 0;
    }
    // A set noSentinel means that the caller will continue this list and wants no end marker. It
    // applies to this record only, so it is cleared while the members are written, as lists nested
    // in them need their own markers, and it is put back before returning, also after a failure.
    const uint32_t continues = s->noSentinel;
    s->noSentinel = 0;
    const bool ok = forEachLevel(d, [&](const Desc *level) {
        for (uint32_t k = 0; k < level->fieldCount; ++k) {
            const Field &f = level->fields[k];
            // Booleans keep the short header even when extended headers are in use. listEnd makes
            // the same distinction with its primitiveHeader, so the two must agree.
            const int ext = s->extendedParameterHeaders && f.kind != FieldKind::Boolean;
            MOXXCdrStreamState state;
            char *len = MOXCdrStream_serializeParameterHeader(s, &state, ext, f.id, 0);
            if (len == nullptr || !fieldSer(f, rec, s, id) ||
                !MOXCdrStream_serializeParameterLength(s, &state, ext, len)) {
                return false;
            }
        }
        return true;
    });
    const bool ended = ok && (continues != 0 || writeEndMarker(s));
    s->noSentinel = continues;
    return ended ? 1 : 0;
}

// Walks a parameter list; `member` handles a known id. With `once`, a member
// that comes twice is a data error (the contiguous layout holds one value).
template <class F> int listWalk(const Desc *d, Stream *s, bool once, F &&member) {
    // One bit per member, by the running number from findField. It is only consulted when `once`
    // is set.
    uint64_t seen = 0;
    // A list may also end with the data: running out of bytes before a marker counts as a normal
    // end, and members that did not come keep what they had before.
    while (bytesLeft(s) > 0) {
        MOXXCdrStreamState state;
        uint32_t pid = 0;
        int32_t length = 0, ext = 0, mu = 0;
        if (!MOXCdrStream_deserializeParameterHeader(s, &state, &pid, &length, &ext, &mu)) {
            return 0;
        }
        if (!ext && pid == kPidSentinel) {
            return MOXCdrStream_moveToNextParameterHeader(s, &state, 0);
        }
        if (ext || pid != kPidIgnore) {
            unsigned index = 0;
            const Field *f = findField(d, pid, &index);
            // An unknown id is stepped over, so a record with additional members can still be
            // read. If its header has mu set, the walk fails instead of dropping the member
            // silently.
            if (f == nullptr) {
                if (mu) {
                    return 0;
                }
            } else {
                if (once) {
                    // In the set-up passes a repeated member would take or count storage a second
                    // time, while the record can point to only one block. The passes that read
                    // values or skip leave `once` unset and accept the repetition, with the last
                    // value read remaining.
                    if (index < 64 && (seen & (1ull << index)) != 0) {
                        return 0;
                    }
                    seen |= index < 64 ? (1ull << index) : 0;
                }
                if (!member(*f)) {
                    return 0;
                }
            }
        }
        // The move goes by the length in the header, not by what the handler consumed, so a value
        // with extra bytes at its end does not disturb the members after it.
        if (!MOXCdrStream_moveToNextParameterHeader(s, &state, static_cast<uint32_t>(length))) {
            return 0;
        }
    }
    return 1;
}

// Initial values are set first because a list may leave out any member. What does arrive then
// overwrites them, in whatever order the members come.
int listDeser(const Desc *d, void *rec, Stream *s) {
    if (!d->init(rec, 0, 0)) {
        return 0;
    }
    return listWalk(d, s, false, [&](const Field &f) { return fieldDeser(f, rec, s) != 0; });
}

int listSkip(const Desc *d, Stream *s) {
    return listWalk(d, s, false, [&](const Field &f) { return fieldSkip(f, s) != 0; });
}

// The end of a list that starts at `a`. Each value is measured from position 0, as a parameter's
// contents have their own alignment, and then padded to 4. Smallest dType: property 12 + 13 = 25,
// padded to 28, annotation 12 + 4 gives 44, and the marker makes 48. The total leaves room for one
// marker per level, while listSer writes one for the whole record.
template <class V>
uint64_t listEnd(const Desc *d, uint64_t a, uint64_t primitiveHeader, uint64_t endMarker,
                 V &&value) {
    uint64_t t = alignUp(a, 4);
    forEachLevel(d, [&](const Desc *level) {
        for (uint32_t k = 0; k < level->fieldCount; ++k) {
            const Field &f = level->fields[k];
            const uint64_t h = f.kind == FieldKind::Boolean ? primitiveHeader : 12;
            t = alignUp(t + h + value(f), 4);
        }
        t += endMarker;
        return t < kU32Max;
    });
    return t;
}
// The maximum assumes 12 bytes for each header and marker, booleans included, so it covers both
// header forms.
uint64_t listMaxEnd(const Desc *d, uint64_t a) {
    return listEnd(d, a, 12, 12, [](const Field &f) { return fieldMaxEnd(f, 0); });
}
uint64_t listMinEnd(const Desc *d, uint64_t a) {
    return listEnd(d, a, 4, 4, [](const Field &f) { return fieldMinEnd(f, 0); });
}
uint64_t listSizeEnd(const Desc *d, uint64_t a, const void *rec) {
    return listEnd(d, a, 4, 4, [rec](const Field &f) { return fieldSizeEnd(f, 0, rec); });
}

// Also serves plain records: they have no base, so the visit consists of a single level. The
// result is false as soon as one field's callback refuses.
template <class F> bool allFields(const Desc *d, F &&fn) {
    return forEachLevel(d, [&](const Desc *level) {
        for (uint32_t k = 0; k < level->fieldCount; ++k) {
            if (!fn(level->fields[k])) {
                return false;
            }
        }
        return true;
    });
}

// Adds up what recInitPtrs will take for this record. Fields are counted whether or not the stream
// contains them, because the set-up gives each name and library its storage before it looks at the
// data.
uint64_t recDesMin(const Desc *d, uint64_t t) {
    allFields(d, [&](const Field &f) {
        t = fieldDesMin(f, t);
        return true;
    });
    return t;
}

int listDesSize(const Desc *d, uint64_t *t, Stream *s) {
    *t = recDesMin(d, *t);
    return listWalk(d, s, true,
                    [&](const Field &f) { return fieldDesSize(f, t, s) && *t <= kU32Max; });
}

// Attaches storage to each pointer that is still null and leaves the others, so a second call
// changes nothing. Failure means that the manager ran out of room.
int recInitPtrs(const Desc *d, void *rec, Manager *bm) {
    return allFields(d, [&](const Field &f) { return fieldInitPtrs(f, rec, bm) != 0; }) ? 1 : 0;
}

// Default storage comes first, so members missing from the stream still have an empty name or
// library to point to. The walk then replaces or extends it for the members that are present. It
// consumes the stream, which the caller has to rewind before reading values.
int listInitStream(const Desc *d, void *rec, Manager *bm, Stream *s) {
    if (!recInitPtrs(d, rec, bm)) {
        return 0;
    }
    return listWalk(d, s, true,
                    [&](const Field &f) { return fieldInitStream(f, rec, bm, s) != 0; });
}

// Takes storage for each field according to the source sample but copies no values; the record's
// copy function does that afterwards, into the memory laid out here.
int recInitSample(const Desc *d, void *rec, Manager *bm, const void *src) {
    return allFields(d, [&](const Field &f) { return fieldInitSample(f, rec, bm, src) != 0; }) ? 1
                                                                                               : 0;
}

// A base is printed as a nested heading with an empty name, followed by its fields, before the
// fields of the derived level. The nesting of calls gives the same root-first order as on the
// wire.
void listPrintLevel(const Desc *d, const void *rec, const char *name, unsigned level) {
    printHeading(name, level);
    if (d->base != nullptr) {
        listPrintLevel(d->base, rec, "", level);
    }
    for (uint32_t k = 0; k < d->fieldCount; ++k) {
        fieldPrint(d->fields[k], rec, level + 1);
    }
}
void recPrint(const Desc *d, const void *rec, const char *name, unsigned level) {
    if (rec == nullptr) {
        printHeading(name, level);
        Line(0).add("NULL\n");
        return;
    }
    listPrintLevel(d, rec, name, level);
}

// The entries are matched to Ops by position. The functions for the maximum, the minimum and
// desMin have the same signature, so exchanging them would still compile and give wrong sizes.
const Ops kListOps = {listSer,     listDeser,      listSkip,      listMaxEnd,
                      listMinEnd,  listSizeEnd,    recDesMin,     listDesSize,
                      recInitPtrs, listInitStream, recInitSample, recPrint};

// ---- plain records -----------------------------------------------------------

int plainSer(const Desc *d, const void *rec, Stream *s, uint16_t id) {
    for (uint32_t k = 0; k < d->fieldCount; ++k) {
        if (!fieldSer(d->fields[k], rec, s, id)) {
            return 0;
        }
    }
    return 1;
}

// A member that fails where the stream ends leaves the rest at their
// initial values; one that fails with bytes left fails the record.
template <class F> int plainWalk(const Desc *d, Stream *s, F &&member) {
    for (uint32_t k = 0; k < d->fieldCount; ++k) {
        if (!member(d->fields[k])) {
            // Whether the failure is tolerated depends only on the bytes left, so a value from a
            // writer that knew fewer trailing members is accepted. The members after the failing
            // one are not attempted.
            return bytesLeft(s) == 0 ? 1 : 0;
        }
    }
    return 1;
}

// The initial values set here are what the members keep when the stream ends early.
int plainDeser(const Desc *d, void *rec, Stream *s) {
    if (!d->init(rec, 0, 0)) {
        return 0;
    }
    return plainWalk(d, s, [&](const Field &f) { return fieldDeser(f, rec, s) != 0; });
}
int plainSkip(const Desc *d, Stream *s) {
    return plainWalk(d, s, [&](const Field &f) { return fieldSkip(f, s) != 0; });
}
// The position is carried from one member to the next, so padding depends on what came before. For
// dBit from 0, the index ends at 4 and the longest name at 4 + 4 + 257 = 265. The loop stops once
// the ceiling is reached.
uint64_t plainMaxEnd(const Desc *d, uint64_t a) {
    for (uint32_t k = 0; k < d->fieldCount && a < kU32Max; ++k) {
        a = fieldMaxEnd(d->fields[k], a);
    }
    return a;
}
uint64_t plainMinEnd(const Desc *d, uint64_t a) {
    for (uint32_t k = 0; k < d->fieldCount; ++k) {
        a = fieldMinEnd(d->fields[k], a);
    }
    return a;
}
uint64_t plainSizeEnd(const Desc *d, uint64_t a, const void *rec) {
    for (uint32_t k = 0; k < d->fieldCount; ++k) {
        a = fieldSizeEnd(d->fields[k], a, rec);
    }
    return a;
}
// The minimum is added before the walk, matching plainInitStream, which also hands out the default
// storage before it reads the first member.
int plainDesSize(const Desc *d, uint64_t *t, Stream *s) {
    *t = recDesMin(d, *t);
    return plainWalk(d, s, [&](const Field &f) { return fieldDesSize(f, t, s) && *t <= kU32Max; });
}
int plainInitStream(const Desc *d, void *rec, Manager *bm, Stream *s) {
    if (!recInitPtrs(d, rec, bm)) {
        return 0;
    }
    return plainWalk(d, s, [&](const Field &f) { return fieldInitStream(f, rec, bm, s) != 0; });
}
void plainPrint(const Desc *d, const void *rec, const char *name, unsigned level) {
    printHeading(name, level);
    if (rec == nullptr) {
        Line(0).add("NULL\n");
        return;
    }
    for (uint32_t k = 0; k < d->fieldCount; ++k) {
        fieldPrint(d->fields[k], rec, level + 1);
    }
}

const Ops kPlainOps = {plainSer,    plainDeser,      plainSkip,     plainMaxEnd,
                       plainMinEnd, plainSizeEnd,    recDesMin,     plainDesSize,
                       recInitPtrs, plainInitStream, recInitSample, plainPrint};

// ---- scalars: aliases, enumerations and bit masks ----------------------------

uint32_t scalarGet(const Desc *d, const void *rec) {
    if (d->wire == 4) {
        uint32_t v;
        std::memcpy(&v, rec, 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, rec, 2);
    return v;
}
int scalarSer(const Desc *d, const void *rec, Stream *s, uint16_t) {
    if (d->wire == 4) {
        const uint32_t v = scalarGet(d, rec);
        return MOXCdrStream_serializeUnsignedLong(s, &v);
    }
    const auto v = static_cast<uint16_t>(scalarGet(d, rec));
    return MOXCdrStream_serializeUnsignedShort(s, &v);
}
// The value is set to 0 before reading, so a failed read does not leave the old one behind. Bit
// masks are the exception and keep their previous value when the read fails.
int scalarDeser(const Desc *d, void *rec, Stream *s) {
    if (d->wire == 4) {
        uint32_t v = 0;
        std::memcpy(rec, &v, 4);
        if (!readU32(s, &v)) {
            return 0;
        }
        std::memcpy(rec, &v, 4);
        return 1;
    }
    uint16_t v = 0;
    if (!d->flagLike) {
        std::memcpy(rec, &v, 2);
    }
    if (!readU16(s, &v)) {
        return 0;
    }
    std::memcpy(rec, &v, 2);
    return 1;
}
int scalarSkip(const Desc *d, Stream *s) {
    return step(s, d->wire, d->wire);
}
// Used as both maximum and minimum, since a scalar's size is fixed and only its padding varies.
// Four bytes from position 6 end at 8 + 4 = 12.
uint64_t scalarEnd(const Desc *d, uint64_t a) {
    return alignUp(a, d->wire) + d->wire;
}
uint64_t scalarSizeEnd(const Desc *d, uint64_t a, const void *) {
    return scalarEnd(d, a);
}
uint64_t noDesMin(const Desc *, uint64_t t) {
    return t;
}
int scalarDesSize(const Desc *d, uint64_t *, Stream *s) {
    return scalarSkip(d, s);
}
int nothingToInit(const Desc *, void *, Manager *) {
    return 1;
}
int scalarInitStream(const Desc *d, void *, Manager *, Stream *s) {
    return scalarSkip(d, s);
}
int nothingFromSample(const Desc *, void *, Manager *, const void *) {
    return 1;
}
void scalarPrint(const Desc *d, const void *rec, const char *name, unsigned level) {
    if (d->flagLike) {
        if (name != nullptr) {
            printHeading(name, level);
        }
        if (rec == nullptr) {
            Line(level + 1).add("NULL\n");
            return;
        }
        // Masks are shown unsigned: all 16 bits set print as 65535, whereas the same bits in an
        // ordinary 2-byte scalar print as -1.
        printValueLine(d->printLabel, level + 1, "%lld", scalarGet(d, rec));
        return;
    }
    printHeading(name, level);
    if (rec == nullptr) {
        Line(0).add("NULL\n");
        return;
    }
    const uint32_t v = scalarGet(d, rec);
    // For 4-byte scalars the presence of a label decides the sign, even an empty one. The bits
    // 0xFFFFFFFF print as 4294967295 for a bound or member id, which have the label "", and as -1
    // for dLong, which has none.
    const long long shown = d->wire == 2               ? static_cast<int16_t>(v)
                            : d->printLabel != nullptr ? static_cast<long long>(v)
                                                       : static_cast<int32_t>(v);
    printValueLine("", level + 1, "%lld", shown);
}

const Ops kScalarOps = {scalarSer,     scalarDeser,      scalarSkip,        scalarEnd,
                        scalarEnd,     scalarSizeEnd,    noDesMin,          scalarDesSize,
                        nothingToInit, scalarInitStream, nothingFromSample, scalarPrint};

// ---- the library element kind (32 bits in memory, 16 on the wire) ---------------

bool libraryKindValid(int32_t k) {
    return k >= 14 && k <= 24;
}
int kindSer(const Desc *, const void *rec, Stream *s, uint16_t) {
    int32_t k;
    std::memcpy(&k, rec, 4);
    const auto v = static_cast<uint16_t>(k);
    return MOXCdrStream_serializeUnsignedShort(s, &v);
}
// An unknown kind is refused here and the record keeps its old value, since a stored kind later
// selects a branch. kindSer makes no such check and writes the low 16 bits.
int kindDeser(const Desc *, void *rec, Stream *s) {
    uint16_t v = 0;
    if (!readU16(s, &v) || !libraryKindValid(v)) {
        return 0;
    }
    const int32_t k = v;
    std::memcpy(rec, &k, 4);
    return 1;
}
int kindSkip(const Desc *, Stream *s) {
    return step(s, 2, 2);
}
uint64_t kindEnd(const Desc *, uint64_t a) {
    return alignUp(a, 2) + 2;
}
uint64_t kindSizeEnd(const Desc *d, uint64_t a, const void *) {
    return kindEnd(d, a);
}
int kindDesSize(const Desc *d, uint64_t *, Stream *s) {
    return kindSkip(d, s);
}
int kindInitStream(const Desc *d, void *, Manager *, Stream *s) {
    return kindSkip(d, s);
}
void kindPrint(const Desc *, const void *rec, const char *name, unsigned level) {
    if (name != nullptr) {
        printHeading(name, level);
    }
    if (rec == nullptr) {
        Line(level + 1).add("NULL\n");
        return;
    }
    int32_t k;
    std::memcpy(&k, rec, 4);
    printValueLine("MOXCdrTypeObjectTypeLibraryElementKind", level + 1, "%lld",
                   static_cast<int16_t>(k));
}
const Ops kKindOps = {kindSer,       kindDeser,      kindSkip,          kindEnd,
                      kindEnd,       kindSizeEnd,    noDesMin,          kindDesSize,
                      nothingToInit, kindInitStream, nothingFromSample, kindPrint};

// ---- object names ---------------------------------------------------------------

using Name = MOXCdrTypeObjectObjectName;

int nameSer(const Desc *, const void *rec, Stream *s, uint16_t) {
    return MOXCdrStream_serializeString(s, *static_cast<const Name *>(rec), kNameBound);
}
// The text goes into a buffer that must already be attached. The limit passed on is the bound of
// the type, not the size of the buffer, so the buffer has to be one that nameInitStream sized from
// the same bytes, or one with room for 257 characters. It is emptied first, so a failed read does
// not leave the old name.
int nameDeser(const Desc *, void *rec, Stream *s) {
    Name buffer = *static_cast<Name *>(rec);
    if (buffer == nullptr) {
        return 0;
    }
    buffer[0] = '\0';
    return MOXCdrStream_deserializeString(s, buffer, kNameBound);
}
int nameSkip(const Desc *, Stream *s) {
    return MOXCdrStream_skipString(s, kNameBound);
}
// From position 0 this is 4 bytes of length and 257 characters, 261 in all. The minimum below has
// one character, because an empty name still carries its terminator.
uint64_t nameMaxEnd(const Desc *, uint64_t a) {
    return alignUp(a, 4) + 4 + kNameBound;
}
uint64_t nameMinEnd(const Desc *, uint64_t a) {
    return alignUp(a, 4) + 5;
}
// A null name counts only its length word, an empty one also its terminator.
uint64_t nameSizeEnd(const Desc *, uint64_t a, const void *rec) {
    const Name n = *static_cast<const Name *>(rec);
    return alignUp(a, 4) + 4 + (n == nullptr ? 0 : std::strlen(n) + 1);
}
// One byte for the empty text that nameInitPtrs attaches.
uint64_t nameDesMin(const Desc *, uint64_t t) {
    return t + 1;
}
// The length includes the terminator, so it runs from 1 to 257. Zero is refused, as nameBlock
// writes a terminator into the first byte and the block must have one. The stream moves past the
// name.
int nameLength(Stream *s, uint32_t *length) {
    return MOXCdrStream_skipStringAndGetLength(s, kNameBound, length) && *length >= 1 &&
           *length <= kNameBound;
}
// Added without alignment, because nameInitStream takes the block with an alignment of 1.
int nameDesSize(const Desc *, uint64_t *t, Stream *s) {
    uint32_t length = 0;
    if (!nameLength(s, &length)) {
        return 0;
    }
    *t += length;
    return 1;
}
// Takes at least one byte and makes the text empty at once, so the name is readable even if no
// value follows. The record keeps its old pointer when there is no memory.
bool nameBlock(void *rec, Manager *bm, uint64_t bytes) {
    auto *block =
        static_cast<char *>(REDABufferManager_getBuffer(bm, static_cast<unsigned>(bytes), 1));
    if (block == nullptr) {
        return false;
    }
    block[0] = '\0';
    *static_cast<Name *>(rec) = block;
    return true;
}
// Leaves an existing buffer in place. The block it supplies holds only the terminator, so a longer
// name needs nameInitStream or nameInitSample first.
int nameInitPtrs(const Desc *, void *rec, Manager *bm) {
    return *static_cast<Name *>(rec) != nullptr || nameBlock(rec, bm, 1);
}
// Replaces the buffer with one of exactly the length in the stream, without copying the text. The
// earlier one-byte block simply stays unused in the manager.
int nameInitStream(const Desc *, void *rec, Manager *bm, Stream *s) {
    uint32_t length = 0;
    return nameLength(s, &length) && nameBlock(rec, bm, length);
}
int nameInitSample(const Desc *, void *rec, Manager *bm, const void *src) {
    const Name from = *static_cast<const Name *>(src);
    return nameBlock(rec, bm, from == nullptr ? 1 : std::strlen(from) + 1);
}
void namePrint(const Desc *, const void *rec, const char *name, unsigned level) {
    printHeading(name, level);
    if (rec == nullptr) {
        Line(0).add("NULL\n");
        return;
    }
    const Name n = *static_cast<const Name *>(rec);
    // A received type's names are printed escaped, each on its own line.
    char escaped[4 * kNameBound + 1];
    Line(level + 1).add(": \"%s\"\n",
                        n != nullptr ? pavo::escapedText(escaped, sizeof escaped, n) : "");
}
const Ops kNameOps = {nameSer,      nameDeser,      nameSkip,       nameMaxEnd,
                      nameMinEnd,   nameSizeEnd,    nameDesMin,     nameDesSize,
                      nameInitPtrs, nameInitStream, nameInitSample, namePrint};

// ---- type identifiers --------------------------------------------------------------

using TypeId = MOXCdrTypeObjectTypeId;

// Discriminators below 14 carry a 16-bit id and all others a 64-bit one. The same boundary is
// repeated in deserialize, skip, size and print, and they must agree or the reader loses its place
// in the stream.
int typeIdSer(const Desc *, const void *rec, Stream *s, uint16_t) {
    const auto *t = static_cast<const TypeId *>(rec);
    if (!MOXCdrStream_serializeUnsignedShort(s, &t->_d)) {
        return 0;
    }
    return t->_d < 14 ? MOXCdrStream_serializeUnsignedShort(s, &t->_u.primitive_type_id)
                      : MOXCdrStream_serializeUnsignedLongLong(s, &t->_u.constructed_type_id);
}
int typeIdDeser(const Desc *, void *rec, Stream *s) {
    auto *t = static_cast<TypeId *>(rec);
    // Cleared before reading, so a record cut off here is left with discriminator 0 and not with
    // the kind of an earlier value.
    t->_d = 0;
    if (!readU16(s, &t->_d)) {
        return 0;
    }
    return t->_d < 14 ? MOXCdrStream_deserializeUnsignedShort(s, &t->_u.primitive_type_id)
                      : MOXCdrStream_deserializeUnsignedLongLong(s, &t->_u.constructed_type_id);
}
int typeIdSkip(const Desc *, Stream *s) {
    uint16_t d = 0;
    if (!readU16(s, &d)) {
        return 0;
    }
    return d < 14 ? step(s, 2, 2) : step(s, 8, 8);
}
// The 64-bit form is the longer one: from 0 the discriminator ends at 2, padding leads to 8 and
// the id ends at 16. The 16-bit form ends at 4.
uint64_t typeIdMaxEnd(const Desc *, uint64_t a) {
    return alignUp(alignUp(a, 2) + 2, 8) + 8;
}
uint64_t typeIdMinEnd(const Desc *, uint64_t a) {
    return alignUp(a, 2) + 4;
}
// Each of the two bounds is the exact size of one form, so choosing by the discriminator gives the
// true size.
uint64_t typeIdSizeEnd(const Desc *d, uint64_t a, const void *rec) {
    return static_cast<const TypeId *>(rec)->_d < 14 ? typeIdMinEnd(d, a) : typeIdMaxEnd(d, a);
}
int typeIdDesSize(const Desc *d, uint64_t *, Stream *s) {
    return typeIdSkip(d, s);
}
int typeIdInitStream(const Desc *d, void *, Manager *, Stream *s) {
    return typeIdSkip(d, s);
}
void typeIdPrint(const Desc *, const void *rec, const char *name, unsigned level) {
    printHeading(name, level);
    if (rec == nullptr) {
        Line(0).add("NULL\n");
        return;
    }
    const auto *t = static_cast<const TypeId *>(rec);
    printValueLine("_d", level + 1, "%lld", static_cast<int16_t>(t->_d));
    if (t->_d > 13) {
        Line(level + 1).add("_u.constructed_type_id: %llu\n",
                            static_cast<unsigned long long>(t->_u.constructed_type_id));
    } else {
        printValueLine("_u.primitive_type_id", level + 1, "%lld",
                       static_cast<int16_t>(t->_u.primitive_type_id));
    }
}
const Ops kTypeIdOps = {typeIdSer,     typeIdDeser,      typeIdSkip,        typeIdMaxEnd,
                        typeIdMinEnd,  typeIdSizeEnd,    noDesMin,          typeIdDesSize,
                        nothingToInit, typeIdInitStream, nothingFromSample, typeIdPrint};

// ---- annotation member values ------------------------------------------------------

using Value = MOXCdrTypeObjectAnnotationMemberValue;

// Wire shape of each value kind: alignment and bytes; 0 = no branch, 19 the
// wide string.
struct ValueShape {
    uint8_t align;
    uint8_t bytes;
};
// An alignment of 0 is the sign for a kind without a branch, such as 15 to 18. The string kind has
// 0 bytes but an alignment of 4, so callers test the alignment and handle the string before they
// use the byte count.
ValueShape valueShape(uint16_t d) {
    switch (d) {
    case 1:
    case 2:
    case 12:
        return {1, 1};
    case 3:
    case 4:
        return {2, 2};
    case 5:
    case 6:
    case 9:
    case 13:
    case 14:
        return {4, 4};
    case 7:
    case 8:
    case 10:
        return {8, 8};
    case 11:
        return {8, 16};
    case kStringKind:
        return {4, 0};
    default:
        return {0, 0};
    }
}
MOXCdrWchar *valueBuffer(const Value *v) {
    return pavo::cdr::typeObject::annotationValueBuffer(v);
}
void setValueBuffer(Value *v, MOXCdrWchar *buffer) {
    pavo::cdr::typeObject::attachAnnotationValueBuffer(v, buffer);
}

int valueSer(const Desc *, const void *rec, Stream *s, uint16_t) {
    const auto *v = static_cast<const Value *>(rec);
    if (!MOXCdrStream_serializeUnsignedShort(s, &v->_d)) {
        return 0;
    }
    const ValueShape shape = valueShape(v->_d);
    if (shape.align == 0) {
        return 0;
    }
    if (v->_d == kStringKind) {
        // A null string is written as an empty one, since the wire form has no way to express its
        // absence.
        static const MOXCdrWchar kEmpty[1] = {0};
        const MOXCdrWchar *text = v->_u.string_value != nullptr ? v->_u.string_value : kEmpty;
        return MOXCdrStream_serializeWstring(s, text, kNameBound);
    }
    if (v->_d == 13) {
        return MOXCdrStream_serializeWchar(s, &v->_u.wide_character_value);
    }
    // The remaining kinds are copied as raw bytes from the start of the union, where all its
    // members begin. For a foreign byte order the bytes are reversed across the full width, so a
    // 4-byte value stored as 1 2 3 4 goes out as 4 3 2 1, and the 16-byte kind is reversed as one
    // unit.
    if (!pavo::cdr::align(s, shape.align) || !pavo::cdr::hasRoom(s, shape.bytes)) {
        return 0;
    }
    const auto *src = reinterpret_cast<const unsigned char *>(&v->_u);
    auto *dst = reinterpret_cast<unsigned char *>(s->currentPosition);
    for (unsigned i = 0; i < shape.bytes; ++i) {
        dst[i] = s->needByteSwap ? src[shape.bytes - 1 - i] : src[i];
    }
    s->currentPosition += shape.bytes;
    return 1;
}

int valueDeser(const Desc *, void *rec, Stream *s) {
    auto *v = static_cast<Value *>(rec);
    uint16_t d = 0;
    if (!readU16(s, &d)) {
        return 0;
    }
    // The kind is recorded before it is known to have a branch, so after a failure the record
    // shows the kind that was received.
    pavo::cdr::typeObject::setAnnotationValueKind(v, d);
    const ValueShape shape = valueShape(d);
    if (shape.align == 0) {
        return 0;
    }
    if (d == kStringKind) {
        // As with names, the buffer must have been attached and sized before, by valueInitStream
        // from the same bytes or by the caller.
        return v->_u.string_value != nullptr &&
               MOXCdrStream_deserializeWstring(s, v->_u.string_value, kNameBound);
    }
    if (d == 13) {
        return MOXCdrStream_deserializeWchar(s, &v->_u.wide_character_value);
    }
    // The padding is passed even when the value does not fit: a record that ends
    // there keeps its remaining members at their initial values.
    if (!pavo::cdr::align(s, shape.align)) {
        return 0;
    }
    // The bytes are fetched through a separate reader, which checks that they are all there. The
    // stream advances only after the copy, so a value that is too long moves it no further than
    // the padding.
    pavo::ByteReader r = pavo::cdr::reader(s);
    const pavo::ByteView src = r.bytes(shape.bytes);
    if (!r.ok()) {
        return 0;
    }
    auto *dst = reinterpret_cast<unsigned char *>(&v->_u);
    for (unsigned i = 0; i < shape.bytes; ++i) {
        dst[i] = s->needByteSwap ? src[shape.bytes - 1 - i] : src[i];
    }
    pavo::cdr::advance(s, r);
    return 1;
}

// Steps over a value's branch; *count gets the string's character count.
int valueStep(Stream *s, uint16_t d, uint32_t *count) {
    const ValueShape shape = valueShape(d);
    *count = 0;
    if (shape.align == 0) {
        return 0;
    }
    if (d == kStringKind) {
        // The multiplication is done in 64 bits. A count of 0x40000000 would give 0 in 32 bits and
        // step over nothing, whereas here it is 4294967296 bytes and fails for lack of data.
        return readU32(s, count) && step(s, 1, uint64_t{*count} * 4);
    }
    return step(s, shape.align, shape.bytes);
}
int valueSkip(const Desc *, Stream *s) {
    uint16_t d = 0;
    uint32_t count = 0;
    return readU16(s, &d) && valueStep(s, d, &count);
}
// The string and the 16-byte value are the two candidates for the longest branch. From 0 the
// string ends at 4 + 4 + 1028 = 1036 and the 16-byte value at 24.
uint64_t valueMaxEnd(const Desc *, uint64_t a) {
    const uint64_t t = alignUp(a, 2) + 2;
    const uint64_t str = alignUp(t, 4) + 4 + kNameBound * 4;
    const uint64_t f128 = alignUp(t, 8) + 16;
    return str > f128 ? str : f128;
}
// The discriminator and a one-byte value such as a boolean, which needs no padding.
uint64_t valueMinEnd(const Desc *, uint64_t a) {
    return alignUp(a, 2) + 3;
}
uint64_t valueSizeEnd(const Desc *, uint64_t a, const void *rec) {
    const auto *v = static_cast<const Value *>(rec);
    const uint64_t t = alignUp(a, 2) + 2;
    const ValueShape shape = valueShape(v->_d);
    // A kind without a branch is sized as the bare discriminator, while valueSer refuses to write
    // it.
    if (shape.align == 0) {
        return t;
    }
    if (v->_d == kStringKind) {
        const MOXCdrWchar *text = v->_u.string_value;
        const uint64_t n = text != nullptr ? MOXXCdrType_getWstringLength(text) : 0;
        // The terminator is counted as a character. A string of two characters from position 0 has
        // its count at 4 and ends at 8 + 12 = 20.
        return alignUp(t, 4) + 4 + 4 * (n + 1);
    }
    return alignUp(t, shape.align) + shape.bytes;
}
// Room for one 4-byte character, the terminator that valueInitPtrs puts into its block.
uint64_t valueDesMin(const Desc *, uint64_t t) {
    return alignUp(t, 4) + 4;
}
int valueDesSize(const Desc *, uint64_t *t, Stream *s) {
    uint16_t d = 0;
    uint32_t count = 0;
    // The limit on the count is applied in both set-up passes, because valueStep itself accepts
    // any count that the stream can hold.
    if (!readU16(s, &d) || !valueStep(s, d, &count) || count > kNameBound) {
        return 0;
    }
    if (d == kStringKind) {
        *t = alignUp(*t, 4) + 4ull * count;
    }
    return 1;
}
// A wide-string block of `chars` characters (at least the terminator).
bool valueBlock(Value *v, Manager *bm, uint64_t chars) {
    // A count of zero still gets one character, since the terminator is written right after the
    // block is taken.
    const uint64_t bytes = 4 * (chars == 0 ? 1 : chars);
    auto *block = static_cast<MOXCdrWchar *>(
        REDABufferManager_getBuffer(bm, static_cast<unsigned>(bytes), 4));
    if (block == nullptr) {
        return false;
    }
    block[0] = 0;
    setValueBuffer(v, block);
    return true;
}
// A string buffer is provided whatever the current kind is. The kind in the stream is not known
// yet, and a string may arrive.
int valueInitPtrs(const Desc *, void *rec, Manager *bm) {
    auto *v = static_cast<Value *>(rec);
    return valueBuffer(v) != nullptr || valueBlock(v, bm, 1);
}
int valueInitStream(const Desc *, void *rec, Manager *bm, Stream *s) {
    auto *v = static_cast<Value *>(rec);
    uint16_t d = 0;
    uint32_t count = 0;
    if (!readU16(s, &d) || !valueStep(s, d, &count) || count > kNameBound) {
        return 0;
    }
    // Other kinds keep the buffer they have, as their values fit into the union. Neither the kind
    // nor the text is stored here; valueDeser does that in the second pass.
    return d != kStringKind || valueBlock(v, bm, count);
}
// The fixed-size kinds 1 to 14 need no storage. A string is given a block of its own length plus
// the terminator. A source with a null string or a kind without a branch cannot be cloned.
int valueInitSample(const Desc *, void *rec, Manager *bm, const void *src) {
    auto *v = static_cast<Value *>(rec);
    const auto *from = static_cast<const Value *>(src);
    if (from->_d >= 1 && from->_d <= 14) {
        return 1;
    }
    if (from->_d != kStringKind || from->_u.string_value == nullptr) {
        return 0;
    }
    return valueBlock(v, bm, MOXXCdrType_getWstringLength(from->_u.string_value) + 1);
}
void valuePrint(const Desc *, const void *rec, const char *name, unsigned level) {
    printHeading(name, level);
    if (rec == nullptr) {
        Line(0).add("NULL\n");
        return;
    }
    const auto *v = static_cast<const Value *>(rec);
    const unsigned l = level + 1;
    printValueLine("_d", l, "%lld", static_cast<int16_t>(v->_d));
    switch (v->_d) {
    case 1:
        printValueLine("_u.boolean_value", l, "%lld", v->_u.boolean_value);
        break;
    case 2:
        printValueLine("_u.byte_value", l, "%lld", v->_u.byte_value);
        break;
    case 3:
        printValueLine("_u.int_16_value", l, "%lld", v->_u.int_16_value);
        break;
    case 4:
        printValueLine("_u.uint_16_value", l, "%lld", v->_u.uint_16_value);
        break;
    case 5:
        printValueLine("_u.int_32_value", l, "%lld", v->_u.int_32_value);
        break;
    case 6:
        printValueLine("_u.uint_32_value", l, "%lld", v->_u.uint_32_value);
        break;
    case 7:
        printValueLine("_u.int_64_value", l, "%lld", v->_u.int_64_value);
        break;
    case 8:
        Line(l).add("_u.uint_64_value: %llu\n",
                    static_cast<unsigned long long>(v->_u.uint_64_value));
        break;
    case 9:
        Line(l).add("_u.float_32_value: %f\n", static_cast<double>(v->_u.float_32_value));
        break;
    case 10:
        Line(l).add("_u.float_64_value: %f\n", v->_u.float_64_value);
        break;
    case 11: {
        // One named Line collects the 16 bytes, so the whole value comes out as a single line when
        // the block ends. The string case below works in the same way.
        Line line(l);
        line.add("_u.float_128_value: <");
        for (unsigned char b : v->_u.float_128_value) {
            line.add("%02x", b);
        }
        line.add(">\n");
        break;
    }
    case 12:
        printValueLine("_u.character_value", l, "%lld", v->_u.character_value);
        break;
    case 13:
        printValueLine("_u.wide_character_value", l, "%lld", v->_u.wide_character_value);
        break;
    case 14:
        printValueLine("_u.enumeration_value", l, "%lld", v->_u.enumeration_value);
        break;
    case kStringKind: {
        Line line(l);
        line.add("_u.string_value: \"");
        for (const MOXCdrWchar *c = v->_u.string_value; c != nullptr && *c != 0; ++c) {
            // Characters from 0x80 upwards are shown as an escape with at least four hexadecimal
            // digits, as they would not fit into the single char passed to the line.
            if (*c < 0x80) {
                line.add("%c", static_cast<char>(*c));
            } else {
                line.add("\\u%04x", static_cast<unsigned>(*c));
            }
        }
        line.add("\"\n");
        break;
    }
    default:
        break;
    }
}
const Ops kValueOps = {valueSer,      valueDeser,      valueSkip,       valueMaxEnd,
                       valueMinEnd,   valueSizeEnd,    valueDesMin,     valueDesSize,
                       valueInitPtrs, valueInitStream, valueInitSample, valuePrint};

// ---- record descriptions -------------------------------------------------------------

template <class Seq, class T, unsigned char (*F)(Seq *, int32_t)>
unsigned char setLengthOf(void *s, int32_t n) {
    // These small wrappers give typed C functions the untyped signatures that Desc needs. Calling
    // a function through a pointer of another type is undefined in C++, so the arguments are cast
    // inside a wrapper instead of casting the function pointer.
    return F(static_cast<Seq *>(s), n);
}
template <class Seq, class T, unsigned char (*F)(Seq *, T *, int32_t, int32_t)>
unsigned char loanOf(void *s, void *b, int32_t n, int32_t m) {
    return F(static_cast<Seq *>(s), static_cast<T *>(b), n, m);
}
template <class T, int (*F)(T *, unsigned char, unsigned char)>
int initOf(void *r, unsigned char p, unsigned char m) {
    return F(static_cast<T *>(r), p, m);
}
template <class T, void (*F)(T *, unsigned char)> void finOf(void *r, unsigned char p) {
    F(static_cast<T *>(r), p);
}
template <class T, int (*F)(T *, const T *)> int copyOf(void *d, const void *s) {
    return F(static_cast<T *>(d), static_cast<const T *>(s));
}

// Expands to five initializers in the order of Desc: init, fin, copy, seqSetLength, seqLoan. It
// builds the function names from T by pasting, so T must be the plain type name and its sequence
// type must be called TSeq.
#define TO_RECORD_OPS(T)                                                                           \
    initOf<T, T##_initialize_ex>, finOf<T, T##_finalize_ex>, copyOf<T, T##_copy>,                  \
        setLengthOf<T##Seq, T, T##Seq_set_length>, loanOf<T##Seq, T, T##Seq_loan_contiguous>

// Supplies the table and its length together. It needs the array itself, since a pointer would
// give a wrong count.
#define TO_FIELDS(arr) arr, static_cast<uint32_t>(sizeof(arr) / sizeof(arr[0]))
// The member's spelling becomes the printed name, so renaming a member in the structure changes
// the print output. Only the address of the type is used, so a description that is declared but
// not yet defined is enough.
#define TO_F(T, member, id, type, kind)                                                            \
    Field {                                                                                        \
        id, #member, static_cast<uint32_t>(offsetof(T, member)), &type, FieldKind::kind            \
    }

// The descriptions refer to each other in a circle: a module holds a library, a library holds
// elements, and an element can be a module. The extern declarations make the names known first;
// without extern, a const object would need its value right here.
extern const Desc dLong, dBound, dMemberId, dTypeKind, dPrimitiveTypeId, dTypeFlag, dMemberFlag,
    dName, dBit, dEnumConst, dTypeId, dValue, dUsageMember, dUsage, dTypeProperty, dType,
    dMemberProperty, dMember, dUnionMember, dAnnotationMember, dStructure, dUnion, dAnnotation,
    dAlias, dCollection, dArray, dMap, dSequence, dString, dBitSet, dEnumeration, dModule,
    dElementKind, dElement, dLibrary, dTypeObject;

#define TO_SCALAR(var, T, wireBytes, flag, label)                                                  \
    const Desc var = {#T,      sizeof(T), Kind::Scalar, wireBytes,        flag, nullptr,           \
                      nullptr, 0,         &kScalarOps,  TO_RECORD_OPS(T), label}

// The last argument does more than label the output: null makes a 4-byte scalar print as signed
// and an empty string as unsigned, as scalarPrint tests for its presence.
TO_SCALAR(dLong, MOXCdrTypeObjectLong, 4, 0, nullptr);
TO_SCALAR(dBound, MOXCdrTypeObjectBound, 4, 0, "");
TO_SCALAR(dMemberId, MOXCdrTypeObjectMemberId, 4, 0, "");
TO_SCALAR(dTypeKind, MOXCdrTypeObjectTypeKind, 2, 0, nullptr);
TO_SCALAR(dPrimitiveTypeId, MOXCdrTypeObjectPrimitiveTypeId, 2, 0, nullptr);
TO_SCALAR(dTypeFlag, MOXCdrTypeObjectTypeFlag, 2, 1, "MOXCdrTypeObjectTypeFlag");
TO_SCALAR(dMemberFlag, MOXCdrTypeObjectMemberFlag, 2, 1, "MOXCdrTypeObjectMemberFlag");
// Written out by hand because it needs kKindOps: the value is 4 bytes in memory but 2 on the wire,
// which the common scalar functions cannot express. topStorage also recognises it by its address.
const Desc dElementKind = {"MOXCdrTypeObjectTypeLibraryElementKind",
                           sizeof(MOXCdrTypeObjectTypeLibraryElementKind),
                           Kind::Scalar,
                           2,
                           0,
                           nullptr,
                           nullptr,
                           0,
                           &kKindOps,
                           TO_RECORD_OPS(MOXCdrTypeObjectTypeLibraryElementKind),
                           nullptr};
// The size is that of a pointer. The text lies elsewhere and is accounted for by the name
// operations, so a record that contains a name embeds only the pointer.
const Desc dName = {"MOXCdrTypeObjectObjectName",
                    sizeof(Name),
                    Kind::Special,
                    0,
                    0,
                    nullptr,
                    nullptr,
                    0,
                    &kNameOps,
                    TO_RECORD_OPS(MOXCdrTypeObjectObjectName),
                    nullptr};
const Desc dTypeId = {"MOXCdrTypeObjectTypeId",
                      sizeof(TypeId),
                      Kind::Special,
                      0,
                      0,
                      nullptr,
                      nullptr,
                      0,
                      &kTypeIdOps,
                      TO_RECORD_OPS(MOXCdrTypeObjectTypeId),
                      nullptr};
const Desc dValue = {"MOXCdrTypeObjectAnnotationMemberValue",
                     sizeof(Value),
                     Kind::Special,
                     0,
                     0,
                     nullptr,
                     nullptr,
                     0,
                     &kValueOps,
                     TO_RECORD_OPS(MOXCdrTypeObjectAnnotationMemberValue),
                     nullptr};

// The base is null, so a plain record consists of one level. Its ids take no part in the format.
#define TO_PLAIN(var, T, fields)                                                                   \
    const Desc var = {#T,         sizeof(T),        Kind::Plain, 0, 0, nullptr, TO_FIELDS(fields), \
                      &kPlainOps, TO_RECORD_OPS(T), nullptr}
#define TO_LIST(var, T, baseDesc, fields)                                                          \
    const Desc var = {#T,        sizeof(T),        Kind::List, 0, 0, baseDesc, TO_FIELDS(fields),  \
                      &kListOps, TO_RECORD_OPS(T), nullptr}

const Field fBit[] = {TO_F(MOXCdrTypeObjectBit, index, 0, dLong, Record),
                      TO_F(MOXCdrTypeObjectBit, name, 1, dName, Record)};
TO_PLAIN(dBit, MOXCdrTypeObjectBit, fBit);
const Field fEnumConst[] = {TO_F(MOXCdrTypeObjectEnumeratedConstant, value, 0, dLong, Record),
                            TO_F(MOXCdrTypeObjectEnumeratedConstant, name, 1, dName, Record)};
TO_PLAIN(dEnumConst, MOXCdrTypeObjectEnumeratedConstant, fEnumConst);
const Field fUsageMember[] = {
    TO_F(MOXCdrTypeObjectAnnotationUsageMember, member_id, 0, dMemberId, Record),
    TO_F(MOXCdrTypeObjectAnnotationUsageMember, value, 1, dValue, Record)};
TO_PLAIN(dUsageMember, MOXCdrTypeObjectAnnotationUsageMember, fUsageMember);
const Field fUsage[] = {TO_F(MOXCdrTypeObjectAnnotationUsage, type_id, 0, dTypeId, Record),
                        TO_F(MOXCdrTypeObjectAnnotationUsage, member, 1, dUsageMember, Sequence)};
TO_PLAIN(dUsage, MOXCdrTypeObjectAnnotationUsage, fUsage);
const Field fTypeProperty[] = {TO_F(MOXCdrTypeObjectTypeProperty, flag, 0, dTypeFlag, Record),
                               TO_F(MOXCdrTypeObjectTypeProperty, type_id, 1, dTypeId, Record),
                               TO_F(MOXCdrTypeObjectTypeProperty, name, 2, dName, Record)};
TO_PLAIN(dTypeProperty, MOXCdrTypeObjectTypeProperty, fTypeProperty);
// Ids in list records follow the depth: 0 and 1 at the root, from 100 in the first derived level
// and from 200 in the second. This keeps them distinct along each chain, which findField needs.
// Siblings such as the structure and the union can use the same ids, because they never share a
// chain.
const Field fType[] = {TO_F(MOXCdrTypeObjectType, property, 0, dTypeProperty, Record),
                       TO_F(MOXCdrTypeObjectType, annotation, 1, dUsage, Sequence)};
TO_LIST(dType, MOXCdrTypeObjectType, nullptr, fType);
const Field fMemberProperty[] = {
    TO_F(MOXCdrTypeObjectMemberProperty, flag, 0, dMemberFlag, Record),
    TO_F(MOXCdrTypeObjectMemberProperty, member_id, 1, dMemberId, Record),
    TO_F(MOXCdrTypeObjectMemberProperty, type_id, 2, dTypeId, Record),
    TO_F(MOXCdrTypeObjectMemberProperty, name, 3, dName, Record)};
TO_PLAIN(dMemberProperty, MOXCdrTypeObjectMemberProperty, fMemberProperty);
const Field fMember[] = {TO_F(MOXCdrTypeObjectMember, property, 0, dMemberProperty, Record),
                         TO_F(MOXCdrTypeObjectMember, annotation, 1, dUsage, Sequence)};
TO_LIST(dMember, MOXCdrTypeObjectMember, nullptr, fMember);
const Field fUnionMember[] = {TO_F(MOXCdrTypeObjectUnionMember, label, 100, dLong, Sequence)};
TO_LIST(dUnionMember, MOXCdrTypeObjectUnionMember, &dMember, fUnionMember);
const Field fAnnotationMember[] = {
    TO_F(MOXCdrTypeObjectAnnotationMember, default_value, 100, dValue, Record)};
TO_LIST(dAnnotationMember, MOXCdrTypeObjectAnnotationMember, &dMember, fAnnotationMember);
const Field fStructure[] = {TO_F(MOXCdrTypeObjectStructureType, base_type, 100, dTypeId, Record),
                            TO_F(MOXCdrTypeObjectStructureType, member, 101, dMember, Sequence)};
TO_LIST(dStructure, MOXCdrTypeObjectStructureType, &dType, fStructure);
const Field fUnion[] = {TO_F(MOXCdrTypeObjectUnionType, member, 100, dUnionMember, Sequence)};
TO_LIST(dUnion, MOXCdrTypeObjectUnionType, &dType, fUnion);
const Field fAnnotation[] = {
    TO_F(MOXCdrTypeObjectAnnotationType, base_type, 100, dTypeId, Record),
    TO_F(MOXCdrTypeObjectAnnotationType, member, 101, dAnnotationMember, Sequence)};
TO_LIST(dAnnotation, MOXCdrTypeObjectAnnotationType, &dType, fAnnotation);
const Field fAlias[] = {TO_F(MOXCdrTypeObjectAliasType, base_type, 100, dTypeId, Record)};
TO_LIST(dAlias, MOXCdrTypeObjectAliasType, &dType, fAlias);
// The Boolean row names dTypeId only to fill the reference that TO_F takes; the functions for
// Boolean fields do not read it.
const Field fCollection[] = {
    TO_F(MOXCdrTypeObjectCollectionType, element_type, 100, dTypeId, Record),
    TO_F(MOXCdrTypeObjectCollectionType, element_shared, 101, dTypeId, Boolean)};
TO_LIST(dCollection, MOXCdrTypeObjectCollectionType, &dType, fCollection);
const Field fArray[] = {TO_F(MOXCdrTypeObjectArrayType, bound, 200, dBound, Sequence)};
TO_LIST(dArray, MOXCdrTypeObjectArrayType, &dCollection, fArray);
const Field fMap[] = {TO_F(MOXCdrTypeObjectMapType, key_element_type, 200, dTypeId, Record),
                      TO_F(MOXCdrTypeObjectMapType, bound, 201, dBound, Record)};
TO_LIST(dMap, MOXCdrTypeObjectMapType, &dCollection, fMap);
const Field fSequence[] = {TO_F(MOXCdrTypeObjectSequenceType, bound, 200, dBound, Record)};
TO_LIST(dSequence, MOXCdrTypeObjectSequenceType, &dCollection, fSequence);
const Field fString[] = {TO_F(MOXCdrTypeObjectStringType, bound, 200, dBound, Record)};
TO_LIST(dString, MOXCdrTypeObjectStringType, &dCollection, fString);
const Field fBitSet[] = {TO_F(MOXCdrTypeObjectBitSetType, bit_bound, 100, dBound, Record),
                         TO_F(MOXCdrTypeObjectBitSetType, bit, 101, dBit, Sequence)};
TO_LIST(dBitSet, MOXCdrTypeObjectBitSetType, &dType, fBitSet);
const Field fEnumeration[] = {
    TO_F(MOXCdrTypeObjectEnumerationType, bit_bound, 100, dBound, Record),
    TO_F(MOXCdrTypeObjectEnumerationType, constant, 101, dEnumConst, Sequence)};
TO_LIST(dEnumeration, MOXCdrTypeObjectEnumerationType, &dType, fEnumeration);
const Field fModule[] = {TO_F(MOXCdrTypeObjectModule, name, 0, dName, Record),
                         TO_F(MOXCdrTypeObjectModule, library, 1, dLibrary, LibraryRef)};
TO_PLAIN(dModule, MOXCdrTypeObjectModule, fModule);
// Because this is the library's only field, an empty library is just a count of zero, which
// fieldMinEnd and fieldSizeEnd take for granted.
const Field fLibrary[] = {TO_F(MOXCdrTypeObjectTypeLibrary, element, 0, dElement, Sequence)};
TO_PLAIN(dLibrary, MOXCdrTypeObjectTypeLibrary, fLibrary);
const Field fTypeObject[] = {TO_F(MOXCdrTypeObject, library, 0, dLibrary, LibraryRef),
                             TO_F(MOXCdrTypeObject, the_type, 1, dTypeId, Record)};
TO_LIST(dTypeObject, MOXCdrTypeObject, nullptr, fTypeObject);

const Desc &libraryDesc() {
    return dLibrary;
}

// ---- library elements --------------------------------------------------------------

using Element = MOXCdrTypeObjectTypeLibraryElement;

// Links a kind to the description of its data, the parameter id it is written under, and the
// heading used in print.
struct Branch {
    const Desc *desc;
    uint32_t memberId;
    const char *label;
};
// The table is indexed by kind - 14, so its rows must stay in the order of the kinds. Kind 22
// takes row 8, the structure type with id 9, and kind 24 takes row 10, the module with id 100. The
// ids do not follow the kinds. Outside 14 to 24 the result is null, which callers handle unless
// the kind was already checked.
const Branch *branchOf(int32_t kind) {
    static const Branch kBranches[11] = {{&dEnumeration, 5, "_u.enumeration_type"},
                                         {&dBitSet, 4, "_u.bitset_type"},
                                         {&dAlias, 1, "_u.alias_type"},
                                         {&dArray, 3, "_u.array_type"},
                                         {&dSequence, 7, "_u.sequence_type"},
                                         {&dString, 8, "_u.string_type"},
                                         {&dMap, 6, "_u.map_type"},
                                         {&dUnion, 10, "_u.union_type"},
                                         {&dStructure, 9, "_u.structure_type"},
                                         {&dAnnotation, 2, "_u.annotation_type"},
                                         {&dModule, 100, "_u.mod"}};
    return libraryKindValid(kind) ? &kBranches[kind - 14] : nullptr;
}
char *branchStorage(void *e) {
    return reinterpret_cast<char *>(&static_cast<Element *>(e)->_u);
}
const char *branchStorage(const void *e) {
    return reinterpret_cast<const char *>(&static_cast<const Element *>(e)->_u);
}

int elementSer(const Desc *, const void *rec, Stream *s, uint16_t id) {
    // A library nested in itself, directly or through others, would otherwise recurse until the
    // stack is used up. Past the limit the element fails, and so does the record around it.
    Depth depth;
    if (!depth.ok()) {
        return 0;
    }
    const auto *e = static_cast<const Element *>(rec);
    if (!s->parameterListBegun) {
        s->parameterListBegun = 1;
        s->extendedParameterHeaders = 1;
        s->noSentinel = 0;
    }
    // Handled as in listSer: the request to leave out the marker belongs to this element, not to
    // the lists inside its branch.
    const uint32_t continues = s->noSentinel;
    s->noSentinel = 0;
    bool ok = false;
    MOXXCdrStreamState state;
    // The discriminator goes first and under id 0 with a short header. The reader depends on that
    // order, as it cannot interpret a branch before it knows the kind.
    char *len = MOXCdrStream_serializeParameterHeader(s, &state, 0, 0, 0);
    const auto kind = static_cast<uint16_t>(e->_d);
    if (len != nullptr && MOXCdrStream_serializeUnsignedShort(s, &kind) &&
        MOXCdrStream_serializeParameterLength(s, &state, 0, len)) {
        const Branch *b = branchOf(e->_d);
        const int ext = s->extendedParameterHeaders != 0;
        // An unknown kind leaves ok at false, so the call fails although the discriminator has
        // already been written.
        if (b != nullptr) {
            len = MOXCdrStream_serializeParameterHeader(s, &state, ext, b->memberId, 0);
            ok = len != nullptr && b->desc->ops->ser(b->desc, branchStorage(e), s, id) &&
                 MOXCdrStream_serializeParameterLength(s, &state, ext, len) &&
                 (continues != 0 || writeEndMarker(s));
        }
    }
    s->noSentinel = continues;
    return ok ? 1 : 0;
}

// The element's list: one discriminator, then one branch. `branch` gets the
// kind read; a second discriminator or branch is a data error, since the
// storage is laid out for the first.
template <class F> int elementWalk(Stream *s, int32_t *kind, F &&branch) {
    bool haveKind = false, haveBranch = false;
    while (bytesLeft(s) > 0) {
        MOXXCdrStreamState state;
        uint32_t pid = 0;
        int32_t length = 0, ext = 0, mu = 0;
        if (!MOXCdrStream_deserializeParameterHeader(s, &state, &pid, &length, &ext, &mu)) {
            return 0;
        }
        if (!ext && pid == kPidSentinel) {
            return MOXCdrStream_moveToNextParameterHeader(s, &state, 0);
        }
        if (ext || pid != kPidIgnore) {
            if (pid == 0) {
                uint16_t k = 0;
                // The kind is checked before it is stored, so the callbacks can use the result of
                // branchOf without testing it for null.
                if (haveKind || !readU16(s, &k) || !libraryKindValid(k)) {
                    return 0;
                }
                *kind = k;
                haveKind = true;
            } else if (!haveKind || haveBranch || !branch(*kind)) {
                // Any other id stands for the branch, and the kind read before decides how it is
                // interpreted. The walk fails if the branch comes before the kind, comes twice, or
                // is refused by the callback.
                return 0;
            } else {
                haveBranch = true;
            }
        }
        if (!MOXCdrStream_moveToNextParameterHeader(s, &state, static_cast<uint32_t>(length))) {
            return 0;
        }
    }
    return 1;
}

// Expects e->_d to name the branch already, since the storage was prepared for it. When a record
// is built in a buffer, elementInitStream has set it in the earlier pass over the same bytes.
int elementDeser(const Desc *, void *rec, Stream *s) {
    Depth depth;
    if (!depth.ok() || rec == nullptr) {
        return 0;
    }
    auto *e = static_cast<Element *>(rec);
    int32_t kind = 0;
    return elementWalk(s, &kind, [&](int32_t k) {
        // The storage holds the branch of e->_d; reading another branch into
        // it would misread its buffers.
        if (k != e->_d) {
            return false;
        }
        const Branch *b = branchOf(k);
        return b->desc->ops->deser(b->desc, branchStorage(e), s) != 0;
    });
}
int elementSkip(const Desc *, Stream *s) {
    Depth depth;
    int32_t kind = 0;
    return depth.ok() && elementWalk(s, &kind, [&](int32_t k) {
               const Branch *b = branchOf(k);
               return b->desc->ops->skip(b->desc, s) != 0;
           });
}
// An element can be a module with a library of further elements, so it has no finite maximum.
// Returning the ceiling here ends the recursion and makes every maximum that includes a library
// reach it.
uint64_t elementMaxEnd(const Desc *, uint64_t) {
    return kU32Max;
}
// Adds the short header with the 2-byte kind, padding to 4, the 12-byte branch header, the branch,
// padding again and the end marker. From 0 with a branch of 12 bytes: 6 is padded to 8, then 8 +
// 12 + 12 = 32, and the marker makes 36.
uint64_t elementEnd(uint64_t a, uint64_t branchSize) {
    const uint64_t t = alignUp(alignUp(a, 4) + 4 + 2, 4);
    return alignUp(t + 12 + branchSize, 4) + 4;
}
// Tries each kind. The module is the smallest: its name ends at 5 and the count of its library at
// 12. The other branches all contain the dType fields and take at least 48. The search ends
// because a nested library is counted as empty.
uint64_t elementMinEnd(const Desc *, uint64_t a) {
    uint64_t smallest = kU32Max;
    for (int32_t k = 14; k <= 24; ++k) {
        const Branch *b = branchOf(k);
        const uint64_t m = b->desc->ops->minEnd(b->desc, 0);
        smallest = m < smallest ? m : smallest;
    }
    return elementEnd(a, smallest);
}
uint64_t elementSizeEnd(const Desc *, uint64_t a, const void *rec) {
    Depth depth;
    const auto *e = static_cast<const Element *>(rec);
    const Branch *b = branchOf(e->_d);
    // An unknown kind, or one nested too deeply, is sized with an empty branch so that the
    // function can still return a number. elementSer fails for both.
    if (!depth.ok() || b == nullptr) {
        return elementEnd(a, 0);
    }
    return elementEnd(a, b->desc->ops->sizeEnd(b->desc, 0, branchStorage(e)));
}
// The kind is not known before the stream is read, so the minimum of every branch is added,
// although an element uses only one. A module adds its library record but not the elements in it,
// so this does not recurse.
uint64_t elementDesMin(const Desc *, uint64_t t) {
    for (int32_t k = 14; k <= 24; ++k) {
        const Branch *b = branchOf(k);
        t = b->desc->ops->desMin(b->desc, t);
    }
    return t;
}
int elementDesSize(const Desc *d, uint64_t *t, Stream *s) {
    Depth depth;
    if (!depth.ok()) {
        return 0;
    }
    *t = elementDesMin(d, *t);
    int32_t kind = 0;
    return elementWalk(s, &kind, [&](int32_t k) {
        const Branch *b = branchOf(k);
        return b->desc->ops->desSize(b->desc, t, s) && *t <= kU32Max;
    });
}
// A freshly taken element has kind 0 and no branch yet, which counts as success: there is nothing
// to attach until the kind is read.
int branchInitPtrs(void *rec, Manager *bm) {
    const Branch *b = branchOf(static_cast<Element *>(rec)->_d);
    return b == nullptr || b->desc->ops->initPtrs(b->desc, branchStorage(rec), bm);
}
int elementInitPtrs(const Desc *, void *rec, Manager *bm) {
    Depth depth;
    return depth.ok() && branchInitPtrs(rec, bm);
}
// Sets up the branch that the element already has, then walks the stream and sets up the branch
// found there. The kind is stored in this pass because elementDeser later refuses any branch that
// differs from it.
int elementInitStream(const Desc *, void *rec, Manager *bm, Stream *s) {
    Depth depth;
    if (!depth.ok() || !branchInitPtrs(rec, bm)) {
        return 0;
    }
    auto *e = static_cast<Element *>(rec);
    int32_t kind = 0;
    return elementWalk(s, &kind, [&](int32_t k) {
        const Branch *b = branchOf(k);
        e->_d = k;
        return b->desc->ops->initStream(b->desc, branchStorage(rec), bm, s) != 0;
    });
}
// The clone must have the kind before the values are copied, and the storage for the matching
// branch must be attached. A source with an unknown kind is refused.
int elementInitSample(const Desc *, void *rec, Manager *bm, const void *src) {
    Depth depth;
    const auto *from = static_cast<const Element *>(src);
    const Branch *b = branchOf(from->_d);
    if (!depth.ok() || b == nullptr) {
        return 0;
    }
    // The copy that follows fills this branch in place.
    static_cast<Element *>(rec)->_d = from->_d;
    return b->desc->ops->initSample(b->desc, branchStorage(rec), bm, branchStorage(src));
}
void elementPrint(const Desc *, const void *rec, const char *name, unsigned level) {
    Depth depth;
    printHeading(name, level);
    if (rec == nullptr) {
        Line(0).add("NULL\n");
        return;
    }
    // Beyond the nesting limit only the heading appears, so printing a deeply nested type comes to
    // an end.
    if (!depth.ok()) {
        return;
    }
    const auto *e = static_cast<const Element *>(rec);
    printValueLine("_d", level + 1, "%lld", e->_d);
    const Branch *b = branchOf(e->_d);
    if (b != nullptr) {
        b->desc->ops->print(b->desc, branchStorage(rec), b->label, level + 1);
    }
}
const Ops kElementOps = {elementSer,      elementDeser,      elementSkip,       elementMaxEnd,
                         elementMinEnd,   elementSizeEnd,    elementDesMin,     elementDesSize,
                         elementInitPtrs, elementInitStream, elementInitSample, elementPrint};
// The fields are null because the branch table takes their place. The List kind is still needed:
// it makes doSerialize choose a parameter-list encapsulation for an element on its own.
const Desc dElement = {"MOXCdrTypeObjectTypeLibraryElement",
                       sizeof(Element),
                       Kind::List,
                       0,
                       0,
                       nullptr,
                       nullptr,
                       0,
                       &kElementOps,
                       TO_RECORD_OPS(MOXCdrTypeObjectTypeLibraryElement),
                       nullptr};

// ---- the operations behind every exported name -----------------------------------------

bool isList(const Desc *d) {
    return d->kind == Kind::List;
}

// The stream's byte order from an encapsulation id; the header is big endian.
bool encapsulationOut(Stream *s, uint16_t id, char **savedBase) {
    s->encapsulationKind = id;
    // An odd id sets endian to 1. The body is swapped only if that differs from the native order,
    // while the 4 header bytes are stored in the same order on any machine.
    s->endian = (id & 1) != 0 ? 1 : 0;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
    if (!pavo::cdr::hasRoom(s, 4)) {
        return false;
    }
    auto *p = reinterpret_cast<unsigned char *>(s->currentPosition);
    pavo::store<uint16_t>(p, id, pavo::ByteOrder::Big);
    pavo::store<uint16_t>(p + 2, s->encapsulationOptions, pavo::ByteOrder::Big);
    s->currentPosition += 4;
    *savedBase = s->alignBase;
    // Alignment in the body is counted from the first byte after the header. The previous base is
    // handed back to the caller, who must restore it when the body is done.
    s->alignBase = s->currentPosition;
    return true;
}

int doSerialize(const Desc *d, const void *rec, Stream *s, int encap, uint16_t id, int sample) {
    if (s == nullptr) {
        return 0;
    }
    char *savedBase = nullptr;
    if (encap) {
        if (!validId(id)) {
            return 0;
        }
        if (isList(d)) {
            // List records are announced with the parameter-list id that belongs to the plain one:
            // 0 becomes 2, 1 becomes 3, 6 becomes 10 and 7 becomes 11. The lowest bit stays the
            // same in each pair, so the requested byte order is kept. Other ids pass unchanged.
            id = id == 0 ? 2 : id == 1 ? 3 : id == 6 ? 10 : id == 7 ? 11 : id;
        }
        if (!encapsulationOut(s, id, &savedBase)) {
            return 0;
        }
    }
    int ok = 1;
    // With `sample` unset only the header is written. In that case a null record is accepted.
    if (sample) {
        ok = rec != nullptr && d->ops->ser(d, rec, s, id);
    }
    // The base is restored after a failed body too, so a stream that holds more than this record
    // keeps its own alignment.
    if (encap) {
        s->alignBase = savedBase;
    }
    return ok;
}

bool encapsulationIn(Stream *s, char **savedBase) {
    pavo::ByteReader header = pavo::cdr::reader(s);
    const uint16_t id = header.readU16BE();
    const uint16_t options = header.readU16BE();
    // Both checks come before the first assignment, so a short or unknown header leaves the
    // stream's byte order, options and position unchanged.
    if (!header.ok() || !validId(id)) {
        return false;
    }
    s->encapsulationKind = id;
    s->encapsulationOptions = options;
    s->endian = (id & 1) != 0 ? 1 : 0;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
    pavo::cdr::advance(s, header);
    *savedBase = s->alignBase;
    s->alignBase = s->currentPosition;
    return true;
}

// The skipped header of skip: 4 bytes, order kept.
bool encapsulationStep(Stream *s, char **savedBase) {
    if (!step(s, 4, 4)) {
        return false;
    }
    *savedBase = s->alignBase;
    s->alignBase = s->currentPosition;
    return true;
}

// The stepped header of the deserialized size and of the contiguous set-up:
// they read the lengths that the fill reads after them, so they take the
// header's byte order as the fill does (the id's parity; the id itself is
// checked by the fill).
bool encapsulationStepInHeaderOrder(Stream *s, char **savedBase) {
    if (!pavo::cdr::align(s, 4)) {
        return false;
    }
    // The id is read through a separate reader that does not move the stream. encapsulationStep
    // afterwards passes the same 4 bytes and sets the alignment base. Aligning first makes sure
    // that both look at the same position.
    pavo::ByteReader header = pavo::cdr::reader(s);
    const uint16_t id = header.readU16BE();
    if (!header.ok()) {
        return false;
    }
    s->endian = (id & 1) != 0 ? 1 : 0;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
    return encapsulationStep(s, savedBase);
}

int doDeserialize(const Desc *d, void *rec, Stream *s, int encap, int sample) {
    if (s == nullptr) {
        return 0;
    }
    char *savedBase = nullptr;
    if (encap && !encapsulationIn(s, &savedBase)) {
        return 0;
    }
    int ok = 1;
    // With `sample` unset only the header is consumed, and the record may be null.
    if (sample) {
        ok = rec != nullptr && d->ops->deser(d, rec, s);
    }
    if (encap) {
        s->alignBase = savedBase;
    }
    return ok;
}

int doSkip(const Desc *d, Stream *s, int encap, int sample) {
    if (s == nullptr) {
        return 0;
    }
    char *savedBase = nullptr;
    if (encap && !encapsulationStep(s, &savedBase)) {
        return 0;
    }
    const int ok = sample ? d->ops->skip(d, s) : 1;
    if (encap) {
        s->alignBase = savedBase;
    }
    return ok;
}

// The size is relative to the start position. With a header the body is measured from 0, because
// alignment starts anew after it: for a = 5 and a body of 20 bytes this gives 1 byte of padding, 4
// of header and 20, together 25. Without one, the body's padding depends on `a`. An id that is not
// valid yields 1.
template <class F> uint32_t doSize(int encap, uint16_t id, uint32_t a, F &&end) {
    if (encap) {
        if (!validId(id)) {
            return 1;
        }
        const uint64_t e = alignUp(a, 2) - a + 4;
        return static_cast<uint32_t>(sat(e + end(0)));
    }
    return static_cast<uint32_t>(sat(end(a) - a));
}

// Storage for the record itself. An embedded record adds nothing, since its container has already
// counted it. Otherwise a 40-byte record after offset 5 ends at 8 + 40 = 48. Bit masks and the
// library element kind have smaller storage and alignment of their own.
uint64_t topStorage(const Desc *d, uint64_t o, int embedded) {
    if (embedded) {
        return o;
    }
    if (d->kind == Kind::Scalar) {
        return d->flagLike          ? alignUp(o, 2) + 2
               : d == &dElementKind ? alignUp(o, 4) + 4
                                    : alignUp(o, 8) + d->size;
    }
    return alignUp(o, 8) + d->size;
}

// Only the storage added after offset `o` is returned, including the padding in front of the
// record.
uint32_t doDesMin(const Desc *d, uint32_t o, int embedded) {
    return static_cast<uint32_t>(sat(d->ops->desMin(d, topStorage(d, o, embedded)) - o));
}

// Computes how much memory the set-up from the same stream will need. It consumes the stream, so a
// caller that wants to read the values afterwards has to rewind it.
int doDesSize(const Desc *d, uint32_t *size, int encap, int sample, uint32_t o, int embedded,
              Stream *s) {
    if (s == nullptr) {
        return 0;
    }
    char *savedBase = nullptr;
    if (encap && !encapsulationStepInHeaderOrder(s, &savedBase)) {
        return 0;
    }
    int ok = 1;
    if (sample) {
        uint64_t t = topStorage(d, o, embedded);
        ok = d->ops->desSize(d, &t, s) && t <= kU32Max;
        // Without a place for the result, the call becomes a check that the sample used up the
        // stream exactly. With one, the size is stored only on success and bytes left over are
        // accepted.
        if (ok && size != nullptr) {
            *size = static_cast<uint32_t>(t - o);
        } else if (ok) {
            ok = bytesLeft(s) == 0;
        }
    }
    if (encap) {
        s->alignBase = savedBase;
    }
    return ok;
}

// The first pass of building a record in a buffer. It restores the alignment base but not the
// position, which doDeserializeToBuffer resets itself. A null record succeeds only if the stream
// is already at its end.
int doInitStream(const Desc *d, void *rec, int encap, int sample, Manager *bm, Stream *s) {
    if (s == nullptr || bm == nullptr) {
        return 0;
    }
    char *savedBase = nullptr;
    if (encap && !encapsulationStepInHeaderOrder(s, &savedBase)) {
        return 0;
    }
    int ok = 1;
    if (sample) {
        ok = rec != nullptr ? d->ops->initStream(d, rec, bm, s) : bytesLeft(s) == 0;
    }
    if (encap) {
        s->alignBase = savedBase;
    }
    return ok;
}

// Resetting the manager gives up the blocks taken from it before, so a record built earlier in the
// same manager must no longer be used. The new record is the first block, ahead of everything it
// points to.
void *recordBlock(const Desc *d, Manager *bm) {
    REDABufferManager_reset(bm, 1);
    return REDABufferManager_getBuffer(bm, d->size, 8);
}

// Passes over the stream twice: the first pass takes storage sized by the lengths found in it, the
// second reads the values into that storage. On failure the output may point to a record that is
// only partly set up, so the result has to be tested before the record is used.
int doDeserializeToBuffer(const Desc *d, void **out, Stream *s, int encap, int sample,
                          Manager *bm) {
    if (out == nullptr || s == nullptr || bm == nullptr) {
        return 0;
    }
    void *rec = recordBlock(d, bm);
    *out = rec;
    if (rec == nullptr) {
        return 0;
    }
    char *const start = s->currentPosition;
    char *const base = s->alignBase;
    if (!doInitStream(d, rec, encap, sample, bm, s)) {
        return 0;
    }
    // Both passes must start from the same state. Besides the position and the alignment base, the
    // mark that a parameter list has begun is cleared, so the second pass starts its lists afresh.
    s->currentPosition = start;
    s->alignBase = base;
    s->parameterListBegun = 0;
    return doDeserialize(d, rec, s, encap, sample);
}

int doCloneToBuffer(const Desc *d, void **out, const void *src, Manager *bm) {
    if (out == nullptr || src == nullptr || bm == nullptr) {
        return 0;
    }
    void *rec = recordBlock(d, bm);
    *out = rec;
    // The order matters: initSample lays out storage as large as the source needs, and copy then
    // fills it. The chain stops at the first failure.
    return rec != nullptr && d->ops->initSample(d, rec, bm, src) && d->copy(rec, src);
}

void *doCreate(const Desc *d, unsigned char allocatePointers) {
    void *rec = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(&rec, d->size, -1, 0, 0,
                                               "MOXOsapiHeap_allocateStructure",
                                               MOX_OSAPI_HEAP_KIND_STRUCTURE, d->name) ||
        rec == nullptr) {
        return nullptr;
    }
    // The record may be partly built when init fails, so it is finalized with 1 to release what
    // was already attached before its own memory is freed.
    if (!d->init(rec, allocatePointers, 1)) {
        d->fin(rec, 1);
        MOXOsapiHeap_freeStructure(rec);
        return nullptr;
    }
    return rec;
}

void doDestroy(const Desc *d, void *rec, unsigned char deallocatePointers) {
    if (rec == nullptr) {
        return;
    }
    // Finalizing comes first, because the pointers to release are stored in the record. With
    // deallocatePointers at 0, the caller decides what becomes of them.
    d->fin(rec, deallocatePointers);
    MOXOsapiHeap_freeStructure(rec);
}

} // namespace

extern "C" {

// Generates the create, destroy and copy functions of one type under their C names. The short
// forms pass 1 for the pointers, so a record from create_data is fully released by destroy_data.
// Copying to or from null returns 0.
#define TO_DEFINE_SUPPORT_(T, D)                                                                   \
    T *T##PluginSupport_create_data_ex(unsigned char allocatePointers) {                           \
        return static_cast<T *>(doCreate(&D, allocatePointers));                                   \
    }                                                                                              \
    T *T##PluginSupport_create_data(void) {                                                        \
        return T##PluginSupport_create_data_ex(1);                                                 \
    }                                                                                              \
    void T##PluginSupport_destroy_data_ex(T *sample, unsigned char deallocatePointers) {           \
        doDestroy(&D, sample, deallocatePointers);                                                 \
    }                                                                                              \
    void T##PluginSupport_destroy_data(T *sample) {                                                \
        doDestroy(&D, sample, 1);                                                                  \
    }                                                                                              \
    int T##PluginSupport_copy_data(T *destination, const T *source) {                              \
        return destination != nullptr && source != nullptr && D.copy(destination, source);         \
    }                                                                                              \
    int T##Plugin_copy_sample(void *, T *destination, const T *source) {                           \
        return T##PluginSupport_copy_data(destination, source);                                    \
    }

// The generated functions only add type safety and check for null where the walkers would
// dereference at once. A null sample has size 0, and setting up a null sample or using a null
// manager fails. The lambdas can use the description without capturing it, as it has static
// storage.
#define TO_DEFINE_STREAM_(T, D)                                                                    \
    void T##PluginSupport_print_data(const T *sample, const char *description,                     \
                                     unsigned int indent) {                                        \
        D.ops->print(&D, sample, description, indent);                                             \
    }                                                                                              \
    int T##Plugin_serialize(void *, const T *sample, struct MOXCdrStream *stream, int encap,       \
                            uint16_t id, int serializeSample, void *) {                            \
        return doSerialize(&D, sample, stream, encap, id, serializeSample);                        \
    }                                                                                              \
    int T##Plugin_deserialize_sample(void *, T *sample, struct MOXCdrStream *stream, int encap,    \
                                     int deserializeSample, void *) {                              \
        return doDeserialize(&D, sample, stream, encap, deserializeSample);                        \
    }                                                                                              \
    int T##Plugin_skip(void *, struct MOXCdrStream *stream, int encap, int skipSample, void *) {   \
        return doSkip(&D, stream, encap, skipSample);                                              \
    }                                                                                              \
    uint32_t T##Plugin_get_serialized_sample_max_size(void *, int encap, uint16_t id,              \
                                                      uint32_t a) {                                \
        return doSize(encap, id, a, [](uint64_t x) { return D.ops->maxEnd(&D, x); });              \
    }                                                                                              \
    uint32_t T##Plugin_get_serialized_sample_min_size(void *, int encap, uint16_t id,              \
                                                      uint32_t a) {                                \
        return doSize(encap, id, a, [](uint64_t x) { return D.ops->minEnd(&D, x); });              \
    }                                                                                              \
    uint32_t T##Plugin_get_serialized_sample_size(void *, int encap, uint16_t id, uint32_t a,      \
                                                  const T *sample) {                               \
        if (sample == nullptr) {                                                                   \
            return 0;                                                                              \
        }                                                                                          \
        return doSize(encap, id, a,                                                                \
                      [sample](uint64_t x) { return D.ops->sizeEnd(&D, x, sample); });             \
    }                                                                                              \
    uint32_t T##Plugin_get_deserialized_sample_min_size(void *, uint32_t o, int embedded) {        \
        return doDesMin(&D, o, embedded);                                                          \
    }                                                                                              \
    int T##Plugin_get_deserialized_sample_size(void *, uint32_t *size, int encap, int sample,      \
                                               uint32_t o, int embedded,                           \
                                               struct MOXCdrStream *stream, void *) {              \
        return doDesSize(&D, size, encap, sample, o, embedded, stream);                            \
    }                                                                                              \
    int T##Plugin_initialize_deserialization_buffer_pointers(                                      \
        void *, T *sample, struct REDABufferManager *bm, void *) {                                 \
        return sample != nullptr && bm != nullptr && D.ops->initPtrs(&D, sample, bm);              \
    }                                                                                              \
    int T##Plugin_initialize_deserialization_buffer_pointers_from_stream(                          \
        void *, T *sample, int encap, int includeSample, struct REDABufferManager *bm,             \
        struct MOXCdrStream *stream, void *) {                                                     \
        return doInitStream(&D, sample, encap, includeSample, bm, stream);                         \
    }                                                                                              \
    int T##Plugin_initialize_deserialization_buffer_pointers_from_sample(                          \
        void *, T *sample, struct REDABufferManager *bm, const T *source) {                        \
        return sample != nullptr && source != nullptr && bm != nullptr &&                          \
               D.ops->initSample(&D, sample, bm, source);                                          \
    }

// Two ways to read a record: deserialize fills the one that *sample already points to, while
// deserialize_to_buffer builds a new one in the manager and stores its address there.
// clone_to_buffer does the latter with a sample as the source.
#define TO_DEFINE_WHOLE_(T, D)                                                                     \
    int T##Plugin_deserialize(void *endpointData, T **sample, int *, struct MOXCdrStream *stream,  \
                              int encap, int deserializeSample, void *qos) {                       \
        return sample != nullptr && T##Plugin_deserialize_sample(endpointData, *sample, stream,    \
                                                                 encap, deserializeSample, qos);   \
    }                                                                                              \
    int T##Plugin_deserialize_to_buffer(void *, T **sample, int *, struct MOXCdrStream *stream,    \
                                        int encap, int deserializeSample,                          \
                                        struct REDABufferManager *bm, void *) {                    \
        return doDeserializeToBuffer(&D, reinterpret_cast<void **>(sample), stream, encap,         \
                                     deserializeSample, bm);                                       \
    }                                                                                              \
    int T##Plugin_clone_to_buffer(void *, T **sample, const T *source,                             \
                                  struct REDABufferManager *bm) {                                  \
        return doCloneToBuffer(&D, reinterpret_cast<void **>(sample), source, bm);                 \
    }

// The full set is for records that can be sent on their own. Scalars and names get the part
// without the whole-record functions, and the two flag types and the element kind get only the
// stream functions.
#define TO_FULL_(T, D) TO_DEFINE_SUPPORT_(T, D) TO_DEFINE_STREAM_(T, D) TO_DEFINE_WHOLE_(T, D)
#define TO_PART_(T, D) TO_DEFINE_SUPPORT_(T, D) TO_DEFINE_STREAM_(T, D)

TO_FULL_(MOXCdrTypeObjectBit, dBit)
TO_FULL_(MOXCdrTypeObjectEnumeratedConstant, dEnumConst)
TO_FULL_(MOXCdrTypeObjectTypeId, dTypeId)
TO_FULL_(MOXCdrTypeObjectAnnotationMemberValue, dValue)
TO_FULL_(MOXCdrTypeObjectAnnotationUsageMember, dUsageMember)
TO_FULL_(MOXCdrTypeObjectAnnotationUsage, dUsage)
TO_FULL_(MOXCdrTypeObjectTypeProperty, dTypeProperty)
TO_FULL_(MOXCdrTypeObjectType, dType)
TO_FULL_(MOXCdrTypeObjectMemberProperty, dMemberProperty)
TO_FULL_(MOXCdrTypeObjectMember, dMember)
TO_FULL_(MOXCdrTypeObjectUnionMember, dUnionMember)
TO_FULL_(MOXCdrTypeObjectAnnotationMember, dAnnotationMember)
TO_FULL_(MOXCdrTypeObjectStructureType, dStructure)
TO_FULL_(MOXCdrTypeObjectUnionType, dUnion)
TO_FULL_(MOXCdrTypeObjectAnnotationType, dAnnotation)
TO_FULL_(MOXCdrTypeObjectAliasType, dAlias)
TO_FULL_(MOXCdrTypeObjectCollectionType, dCollection)
TO_FULL_(MOXCdrTypeObjectArrayType, dArray)
TO_FULL_(MOXCdrTypeObjectMapType, dMap)
TO_FULL_(MOXCdrTypeObjectSequenceType, dSequence)
TO_FULL_(MOXCdrTypeObjectStringType, dString)
TO_FULL_(MOXCdrTypeObjectBitSetType, dBitSet)
TO_FULL_(MOXCdrTypeObjectEnumerationType, dEnumeration)
TO_FULL_(MOXCdrTypeObjectModule, dModule)
TO_FULL_(MOXCdrTypeObjectTypeLibraryElement, dElement)
TO_FULL_(MOXCdrTypeObjectTypeLibrary, dLibrary)
TO_FULL_(MOXCdrTypeObject, dTypeObject)
TO_PART_(MOXCdrTypeObjectLong, dLong)
TO_PART_(MOXCdrTypeObjectBound, dBound)
TO_PART_(MOXCdrTypeObjectMemberId, dMemberId)
TO_PART_(MOXCdrTypeObjectTypeKind, dTypeKind)
TO_PART_(MOXCdrTypeObjectPrimitiveTypeId, dPrimitiveTypeId)
TO_PART_(MOXCdrTypeObjectObjectName, dName)
TO_DEFINE_STREAM_(MOXCdrTypeObjectTypeFlag, dTypeFlag)
TO_DEFINE_STREAM_(MOXCdrTypeObjectMemberFlag, dMemberFlag)
TO_DEFINE_STREAM_(MOXCdrTypeObjectTypeLibraryElementKind, dElementKind)

int MOXCdrTypeObject_serialize(void *endpointData, const MOXCdrTypeObject *sample,
                               struct MOXCdrStream *stream, int serializeEncapsulation,
                               uint16_t encapsulationId, int serializeSample,
                               void *endpointPluginQos) {
    return MOXCdrTypeObjectPlugin_serialize(endpointData, sample, stream, serializeEncapsulation,
                                            encapsulationId, serializeSample, endpointPluginQos);
}

uint32_t MOXCdrTypeObject_getSerializedSampleSize(void *endpointData, int includeEncapsulation,
                                                  uint16_t encapsulationId,
                                                  uint32_t currentAlignment,
                                                  const MOXCdrTypeObject *sample) {
    return MOXCdrTypeObjectPlugin_get_serialized_sample_size(
        endpointData, includeEncapsulation, encapsulationId, currentAlignment, sample);
}

// Each constant describes a built-in type: k serves both as the discriminator of the type id and
// as the first member of its union, and the annotation sequence is empty. The name points to a
// string literal despite its non-const type, so these objects must be neither modified nor
// finalized.
#define TO_DEFINE_BUILTIN_(n, k, text)                                                             \
    const MOXCdrTypeObjectType MOXCdr_g_to_##n = {                                                 \
        {1, {k, {k}}, const_cast<char *>(text)},                                                   \
        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, {0, 0, 0}, 0, {0, 0}}};
// The list macro calls the definition above once per built-in type, so adding an entry to the list
// is enough to define its constant.
MOX_XCDR_TO_BUILTIN_TYPES(TO_DEFINE_BUILTIN_)

} // extern "C"
