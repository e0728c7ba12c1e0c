// The sample program executor: initializes samples to their defaults, resizes
// sequence members, releases what a sample owns and deep-copies samples, by
// running the programs of SampleProgramGeneration over samples in memory.
//
// Members are reached through their type's sample accessors when the program
// says so, otherwise directly in the sample. Sequences whose TypeCode carries
// the library's own sequence access info (or none) are records of the
// generated sequence layout, which finalize and copy handle whole; a slot
// that a bulk copy filled with the source's pointers is never released.
#include "interpreter/SampleProgram.h"

#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"
#include "xcdr/xcdr_typeCode.h"
#include "xcdr/xcdr_typeCodeQuery.h"

using namespace pavo::xcdr::sample;

namespace {

constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/SampleProgramExecution";
constexpr int kKindInitializeFailure = 39;
constexpr int kKindFinalizeFailure = 40;
constexpr int kKindCopyFailure = 41;
constexpr int kKindExceedSeqMaxLength = 46;
// Doubles as the stride of a sequence type with no access info and as the byte count cleared when
// a copied record is dropped, so it must stay equal to the real record size.
constexpr uint32_t kSequenceRecordSize = 56;
constexpr uint32_t kDefaultSlotSize = 8;

using SeqRecord = MOXXCdrShortSeq;
// Ties the constant to the struct: if the record grew, the memset in copySequenceContent would
// leave part of the source's record behind and element strides would drift.
static_assert(sizeof(SeqRecord) == kSequenceRecordSize);

using InitializeWithType = int (*)(void *sample, const MOXCdrTypeCode *type, const void *options,
                                   uintptr_t accessorParam, void *userData);

// Every kAlloc value is its kInit counterpart plus one, and a sequence content code is its
// element's code plus 128: 11 gives 139 and 67 gives 195. The initialize functions accept just the
// kInit codes, finalize and copy just the kAlloc codes, and a code from the other group fails the
// run.
enum Op : unsigned char {
    kInitComplex = 11,
    kAllocComplex = 12,
    kInitWString = 19,
    kAllocWString = 20,
    kInitString = 35,
    kAllocString = 36,
    kInitPrimitive = 67,
    kAllocPrimitive = 68,
    kInitArray = 91,
    kAllocArray = 92,
    kInitSeq = 131,
    kAllocSeq = 132,
    kInitComplexSeq = 139,
    kAllocComplexSeq = 140,
    kInitWStringSeq = 147,
    kAllocWStringSeq = 148,
    kInitStringSeq = 163,
    kAllocStringSeq = 164,
    kInitPrimitiveSeq = 195,
    kAllocPrimitiveSeq = 196,
};

const char *typeNameOf(const MOXCdrTypeCode *tc) {
    return tc != nullptr && tc->name != nullptr ? tc->name : "";
}

// Logs two strings, the type's name and the member's name. Without an instruction a zeroed one
// stands in, so MOXXCdrInstruction_getMemberName still gets a real object to look at.
void report(int kind, const MOXCdrTypeCode *tc, const MOXXCdrInstruction *in, const char *function,
            int line) {
    MOXXCdrLogParam p[2]{};
    p[0].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[0].stringValue = typeNameOf(tc);
    p[1].kind = MOX_XCDR_LOG_PARAM_STRING;
    if (in != nullptr) {
        p[1].stringValue = MOXXCdrInstruction_getMemberName(in, tc);
    } else {
        MOXXCdrInstruction none{};
        p[1].stringValue = MOXXCdrInstruction_getMemberName(&none, tc);
    }
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kind, 2, p);
}

void *param(const MOXXCdrSampleProgramContext *ctx) {
    return reinterpret_cast<void *>(ctx->accessorParam);
}

unsigned char *bytes(void *p) {
    return static_cast<unsigned char *>(p);
}

// The binding of the type being run, restored when the run returns.
class BindingScope {
  public:
    // Saves the binding before deciding whether to replace it, so the destructor can restore it
    // unconditionally. Nested runs stack these scopes and unwind them in reverse order; code after
    // a nested call therefore sees its own type's binding again.
    BindingScope(MOXXCdrSampleProgramContext *ctx, const MOXCdrTypeCode *tc)
        : ctx_(ctx), saved_(ctx->languageBinding) {
        // The library's sequence access info says nothing of the enclosing layout.
        const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
        // With no access info, or with the library's sequence info, the enclosing binding stays in
        // force. Taking the flags of the sequence info would make a flat sample look plain or the
        // reverse, and the wrong memberOffsets entry would be read.
        if (sai != nullptr && sai != &MOXXCdr_g_sai_seq) {
            ctx_->languageBinding = sai->flags;
        }
    }
    ~BindingScope() { ctx_->languageBinding = saved_; }
    BindingScope(const BindingScope &) = delete;
    BindingScope &operator=(const BindingScope &) = delete;

  private:
    MOXXCdrSampleProgramContext *ctx_;
    unsigned char saved_;
};

// Picks one of the four layout variants that memberOffsets and typeSize are indexed by. Flat data
// may start at any address, so its offsets depend on the low two address bits: a flat sample at an
// address ending in 6 has phase 2. Other bindings use entry 0.
uint32_t phaseOf(const void *sample, unsigned char binding) {
    return (binding & MOX_XCDR_SAI_FLAG_FLAT_DATA) != 0
               ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sample) & 3u)
               : 0u;
}

bool isFlat(unsigned char binding) {
    return (binding & MOX_XCDR_SAI_FLAG_FLAT_DATA) != 0;
}

// A program is rejected both when it is null and when its cachedSize carries the failed-generation
// mark, so a nested program must pass this test before its instructions are run.
bool usable(const MOXXCdrProgram *program) {
    return program != nullptr && program->cachedSize != kFailedProgramMark;
}

// The caller's TypeCode wins over the program's own. The program is dereferenced when tc is null,
// so at least one of the two must be present.
const MOXCdrTypeCode *typeOf(const MOXCdrTypeCode *tc, const MOXXCdrProgram *program) {
    return tc != nullptr ? tc : program->typeCode;
}

bool isUnionProgram(const MOXXCdrProgram *program) {
    return kindOf(program->typeCode) == MOX_CDR_TK_UNION;
}

// The sequence access info of a sequence type; one without uses the
// library's own.
const MOXXCdrSampleAccessInfo *sequenceSai(const MOXCdrTypeCode *seqTc) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(seqTc);
    return sai != nullptr ? sai : &MOXXCdr_g_sai_seq;
}

// Identity of the access info object is the test, not its contents. Code that treats the slot as a
// SeqRecord depends on it.
bool isOwnSequence(const MOXXCdrSampleAccessInfo *sai) {
    return sai == &MOXXCdr_g_sai_seq;
}

// Access info has priority because it knows the size for every phase. The fallbacks cover a
// sequence record, a string pointer and the primitive table, whose index is checked against 23
// first. 0 means that no size is known; the element walks and allocateMemberBlock turn that into a
// failure.
uint32_t typeSize(const MOXCdrTypeCode *tc, uint32_t phase) {
    if (const MOXXCdrSampleAccessInfo *sai = saiOf(tc)) {
        return sai->typeSize[phase & 3u];
    }
    const uint32_t kind = kindOf(tc);
    if (kind == MOX_CDR_TK_SEQUENCE) {
        return kSequenceRecordSize;
    }
    if (kind == MOX_CDR_TK_STRING || kind == MOX_CDR_TK_WSTRING) {
        return kDefaultSlotSize;
    }
    if (kind < 23 && MOXXCdr_TCKind_g_primitiveSizes[kind] > 0) {
        return static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveSizes[kind]);
    }
    return 0;
}

// Returns at least 1, so callers can divide by the result.
uint32_t alignmentOf(const MOXXCdrProgram *program) {
    if (program == nullptr) {
        return 1;
    }
    // In a union program the firstMemberAlignment word holds the default member's instruction
    // index, possibly -1, so reading it as an alignment would give nonsense. The discriminator's
    // alignment is looked up instead.
    if (isUnionProgram(program)) {
        const uint32_t k = program->discriminatorKind;
        return k < 23 && MOXXCdr_TCKind_g_primitiveCdrAlignments[1][k] > 0
                   ? static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveCdrAlignments[1][k])
                   : 1;
    }
    return program->firstMemberAlignment == 0 ? 1 : program->firstMemberAlignment;
}

// The distance from one element of an instruction to the next.
uint32_t elementStride(const MOXXCdrInstruction *in, const void *element, unsigned char binding) {
    // The phase comes from this element's own address. In flat data the distance can thus change
    // from one element to the next, which is why the walks ask again at each step and do not
    // multiply an index by one stride.
    const uint32_t phase = phaseOf(element, binding);
    uint32_t size;
    switch (in->opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) {
    case MOX_XCDR_CATEGORY_PRIMITIVE:
        size = initSize(in);
        break;
    case MOX_XCDR_CATEGORY_ARRAY:
        size = elementSize(in, phase);
        break;
    default:
        size = typeSize(in->memberTc, phase);
        break;
    }
    const uint32_t category = in->opCode & MOX_XCDR_OPCODE_CATEGORY_MASK;
    const bool nested = category == MOX_XCDR_CATEGORY_COMPLEX ||
                        category == MOX_XCDR_CATEGORY_ARRAY || in->opCode == kInitSeq ||
                        in->opCode == kAllocSeq;
    // Flat nested elements are padded up to the alignment of their first member: size 10 with
    // alignment 4 becomes (10 + 3) / 4 * 4 = 12. Primitives and strings need no such step, and
    // other bindings already have the padding in their size.
    if (isFlat(binding) && nested) {
        const uint32_t a = alignmentOf(sampleProgram(in));
        if (a > 1) {
            size = (size + a - 1) / a * a;
        }
    }
    return size;
}

// Turns the slot of an external member into the address of the value, through the program's
// callback when it has one and otherwise by loading a plain pointer. The result can be null.
void *externalElement(const MOXXCdrProgram *program, void *slot) {
    return program->getExternalPointer != nullptr ? program->getExternalPointer(slot)
                                                  : *static_cast<void **>(slot);
}

uint32_t externalStride(const MOXXCdrProgram *program) {
    return program->externalPointerSize != 0 ? program->externalPointerSize : 8;
}

// Runs f over each element of an instruction starting at base; external
// elements follow their slots (a NULL element fails).
template <typename F>
bool forEachElement(void *base, const MOXXCdrInstruction *in, const MOXXCdrProgram *program,
                    unsigned char binding, F &&f, bool skipNull = false) {
    // For external members the cursor moves over slots while f receives what a slot points to; for
    // other members the cursor is itself the element. The walk stops at the first failure, leaving
    // later elements untouched.
    unsigned char *at = bytes(base);
    for (uint32_t i = 0; i < in->elementCount; ++i) {
        void *element = at;
        if (in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
            element = externalElement(program, at);
            // The cursor moves on before the null test, so a skipped null element does not make
            // the next round look at the same slot again.
            at += externalStride(program);
            if (element == nullptr) {
                // Release passes skipNull, because a missing element owns nothing. Initialization
                // leaves it off: there a missing element means that a value cannot be written, and
                // the walk fails.
                if (skipNull) {
                    continue;
                }
                return false;
            }
        } else if (i + 1 < in->elementCount) {
            // The stride is asked for just when another element follows. A single-element member
            // whose size is unknown can therefore still be processed, while an unknown size
            // between two elements fails instead of looping on one address.
            const uint32_t stride = elementStride(in, at, binding);
            if (stride == 0) {
                return false;
            }
            at += stride;
        }
        if (!f(element, i)) {
            return false;
        }
    }
    return true;
}

// Two samples walked together; each steps by its own phase.
template <typename F>
bool forEachElementPair(void *dstBase, void *srcBase, const MOXXCdrInstruction *in,
                        const MOXXCdrProgram *program, unsigned char dstBinding,
                        unsigned char srcBinding, F &&f) {
    // Source and destination keep separate cursors and bindings because two flat samples can sit
    // at addresses with different phases, and then the same element lies at different distances in
    // each.
    unsigned char *d = bytes(dstBase);
    unsigned char *s = bytes(srcBase);
    for (uint32_t i = 0; i < in->elementCount; ++i) {
        void *de = d;
        void *se = s;
        if (in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
            de = externalElement(program, d);
            se = externalElement(program, s);
            d += externalStride(program);
            s += externalStride(program);
            // Both sides must have their external element; this walk creates none, so a missing
            // one on either side fails the copy.
            if (de == nullptr || se == nullptr) {
                return false;
            }
        } else if (i + 1 < in->elementCount) {
            const uint32_t ds = elementStride(in, d, dstBinding);
            const uint32_t ss = elementStride(in, s, srcBinding);
            if (ds == 0 || ss == 0) {
                return false;
            }
            d += ds;
            s += ss;
        }
        if (!f(de, se)) {
            return false;
        }
    }
    return true;
}

// The member's value: through its accessor, behind its pointer when
// optional (NULL = absent), or in place.
void *memberAddress(void *sample, const MOXXCdrInstruction *in, uint32_t phase,
                    unsigned char allocate, const MOXXCdrSampleProgramContext *ctx) {
    // Every phase has its own offset. The phase must have been computed from this same sample
    // under its current binding.
    const uint32_t offset = in->memberOffsets[phase & 3u];
    // An accessor may have to create the value, which is what allocate asks for. The direct branch
    // below ignores that argument; creating a directly stored optional is the work of
    // ensureOptionalStorage.
    if (in->useSampleAccessor) {
        const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
        if (sai == nullptr || sai->getMemberValuePointer == nullptr) {
            return nullptr;
        }
        MOXXCdrMemberValuePointer r{};
        sai->getMemberValuePointer(&r, sample, nullptr, offset, 0, in->memberTc, in->member,
                                   allocate, param(ctx));
        return r.isNull ? nullptr : r.value;
    }
    unsigned char *slot = bytes(sample) + offset;
    // The slot holds a pointer to the value, and loading it gives null for an absent member.
    // Callers must tell that normal state apart from a failure.
    if (in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        return *reinterpret_cast<void **>(slot);
    }
    // Plain members are in place here. For an external member this is the address of its first
    // slot, and the element walks follow the pointer in it.
    return slot;
}

// Gives the address of the slot without following it, for code that has to replace or clear the
// pointer, or that must reach a sequence slot even when the optional sequence is absent.
void **pointerSlot(void *sample, const MOXXCdrInstruction *in, uint32_t phase) {
    return reinterpret_cast<void **>(bytes(sample) + in->memberOffsets[phase & 3u]);
}

// Tries the plugin's initializeSample first and initializeWithType second. A type without a
// plugin, or with neither callback, counts as initialized, so the block must already be in a
// usable state when it arrives.
bool runTypeInitializer(void *block, const MOXCdrTypeCode *tc,
                        const MOXXCdrSampleProgramContext *ctx) {
    const auto *plugin = static_cast<const MOXXCdrTypePluginInfo *>(tc->typePluginInfo);
    if (plugin == nullptr) {
        return true;
    }
    if (plugin->initializeSample != nullptr) {
        return plugin->initializeSample(block, 1, 1) != 0;
    }
    if (plugin->initializeWithType != nullptr) {
        // The stored pointer is called as InitializeWithType, so whatever a type registers there
        // must have exactly that signature; calling it through a differing one is undefined
        // behaviour.
        const auto fn = reinterpret_cast<InitializeWithType>(
            reinterpret_cast<void (*)(void)>(plugin->initializeWithType));
        return fn(block, tc, nullptr, ctx->accessorParam, nullptr) != 0;
    }
    return true;
}

// A zeroed block for an optional member, initialized by the type's plugin;
// NULL when it cannot be had.
void *allocateMemberBlock(uint32_t size, const MOXCdrTypeCode *tc,
                          const MOXXCdrSampleProgramContext *ctx) {
    // Size 0 is how typeSize and arrayBytes report an unknown or excessive size, so it ends here
    // as a failed allocation.
    if (size == 0) {
        return nullptr;
    }
    void *block = MOXXCdrHeap_allocateWithAllocKind(size, MOX_OSAPI_HEAP_KIND_STRUCTURE);
    if (block == nullptr) {
        return nullptr;
    }
    // Zeroing comes before the initializer, because types without a plugin get no other
    // initialization and their pointers must start out null.
    std::memset(block, 0, size);
    // If the initializer fails, the block is given back at once, so the caller sees null and has
    // nothing to clean up.
    if (!runTypeInitializer(block, tc, ctx)) {
        MOXOsapiHeap_freeStructure(block);
        return nullptr;
    }
    return block;
}

// Gives an absent optional member storage of size bytes.
void *ensureOptionalStorage(void *sample, const MOXXCdrInstruction *in, uint32_t phase,
                            uint32_t size, const MOXXCdrSampleProgramContext *ctx) {
    // Storage behind an accessor is made by the accessor itself, and size is not used on this
    // path.
    if (in->useSampleAccessor) {
        return memberAddress(sample, in, phase, 1, ctx);
    }
    void **slot = pointerSlot(sample, in, phase);
    // A block that is already there is kept with its contents and not initialized again. If the
    // allocation fails, the slot stays null and the member still reads as absent.
    if (*slot == nullptr) {
        *slot = allocateMemberBlock(size, in->memberTc, ctx);
    }
    return *slot;
}

// Stores the value at the width of the discriminator's kind and through memcpy, so the address
// need not be aligned. A null address or a kind that cannot be a discriminator gives false without
// writing.
bool writeDiscriminator(void *address, uint32_t kind, int32_t value) {
    if (address == nullptr) {
        return false;
    }
    switch (kind) {
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR: {
        // Narrowing keeps the low 16 bits: -1 is stored as 0xFFFF, which readDiscriminator turns
        // back into -1 for SHORT but into 65535 for USHORT and WCHAR.
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(address, &v, sizeof v);
        return true;
    }
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
        std::memcpy(address, &value, sizeof value);
        return true;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
    case MOX_CDR_TK_OCTET: {
        const auto v = static_cast<uint8_t>(value);
        std::memcpy(address, &v, sizeof v);
        return true;
    }
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG: {
        // Widening keeps the sign, so -1 fills all eight bytes with 0xFF.
        const auto v = static_cast<int64_t>(value);
        std::memcpy(address, &v, sizeof v);
        return true;
    }
    default:
        return false;
    }
}

// Widens the stored value to the int32_t that labels are compared in. Signedness follows the kind:
// the byte 0xFF reads as -1 for CHAR and as 255 for OCTET and BOOLEAN.
bool readDiscriminator(const void *address, uint32_t kind, int32_t *value) {
    if (address == nullptr) {
        return false;
    }
    switch (kind) {
    case MOX_CDR_TK_SHORT: {
        int16_t v;
        std::memcpy(&v, address, sizeof v);
        *value = v;
        return true;
    }
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR: {
        uint16_t v;
        std::memcpy(&v, address, sizeof v);
        *value = v;
        return true;
    }
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_OCTET:
        *value = *static_cast<const uint8_t *>(address);
        return true;
    case MOX_CDR_TK_CHAR:
        *value = *static_cast<const int8_t *>(address);
        return true;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        // The 64-bit kinds share this branch and yield their first four bytes, the low half on a
        // little-endian machine, because label values are int32_t.
        std::memcpy(value, address, sizeof *value);
        return true;
    default:
        return false;
    }
}

// The default of a primitive instruction as raw little-endian bytes.
uint64_t primitiveDefault(const MOXXCdrInstruction *in) {
    // Order of preference: the member's own default, then the default of its type, then the first
    // enumerator of an enumeration, then zero. A member can so override the type it uses. The
    // type's default is passed over for OCTET.
    const MOXXCdrAnnotationParameterValue *v = nullptr;
    if (in->member != nullptr && in->member->annotations.defaultValue.kind != 0) {
        v = &in->member->annotations.defaultValue;
    } else if (in->memberTc != nullptr && in->memberTc->annotations.defaultValue.kind != 0 &&
               kindOf(in->memberTc) != MOX_CDR_TK_OCTET) {
        v = &in->memberTc->annotations.defaultValue;
    }
    uint64_t raw = 0;
    if (v != nullptr) {
        // All eight bytes of the value union are taken whatever the kind. Bytes beyond the
        // primitive's size may hold anything, so callers must cut the result to size before
        // testing it.
        std::memcpy(&raw, &v->value, sizeof raw);
        return raw;
    }
    // An enumeration without @default starts at its first enumerator.
    if (kindOf(in->memberTc) == MOX_CDR_TK_ENUM && in->memberTc->memberCount > 0) {
        // The first enumerator need not be 0: for an enumeration that starts at 5, a zeroed field
        // would hold no declared value.
        const int32_t first = in->memberTc->members[0].ordinal;
        std::memcpy(&raw, &first, sizeof first);
    }
    return raw;
}

// Writes the low bytes of raw first and zeros after them. Size 2 stores two bytes; size 16 stores
// the eight bytes of raw and then eight zero bytes, so no byte of a wide primitive is left
// uninitialized.
void writePrimitive(void *element, uint64_t raw, uint32_t size) {
    const uint32_t n = size < sizeof raw ? size : static_cast<uint32_t>(sizeof raw);
    std::memcpy(element, &raw, n);
    if (size > n) {
        std::memset(bytes(element) + n, 0, size - n);
    }
}

// Counts characters, not bytes, and excludes the terminator; null counts as length 0. A null slot
// and an empty text thus look alike here, and callers that care must test the pointer themselves.
uint32_t textLength(const void *text, bool wide) {
    if (text == nullptr) {
        return 0;
    }
    return wide ? MOXXCdrWString_getLength(static_cast<const MOXXCdrWchar *>(text))
                : static_cast<uint32_t>(std::strlen(static_cast<const char *>(text)));
}

void freeText(void *text, bool wide) {
    if (wide) {
        MOXXCdrWString_free(static_cast<MOXXCdrWchar *>(text));
    } else {
        MOXXCdrString_free(static_cast<char *>(text));
    }
}

void *allocateText(uint32_t length, bool wide) {
    return wide ? static_cast<void *>(MOXXCdr_allocateWString(length))
                : static_cast<void *>(MOXXCdrString_alloc(length));
}

// A buffer in *slot for length characters: the one there when it is long
// enough (its text's length bounds what it holds), else a new one.
void *textBuffer(void **slot, uint32_t length, bool wide) {
    // The true capacity is not stored anywhere, so the length of the present text is the lower
    // bound used. After "hello" has been overwritten with "abc", the buffer counts as room for 3,
    // and a later request for 4 allocates again although 5 would fit.
    if (*slot != nullptr && textLength(*slot, wide) >= length) {
        return *slot;
    }
    // The new buffer is obtained before the old one is freed; when memory runs out the slot keeps
    // its old, still valid text.
    void *buffer = allocateText(length, wide);
    if (buffer == nullptr) {
        return nullptr;
    }
    freeText(*slot, wide);
    *slot = buffer;
    return buffer;
}

// The buffer must have room for length characters and the terminator, which takes two bytes for
// wide text. With null text or length 0 just the terminator position is written, so pass 0 with
// null to get an empty text.
void writeText(void *buffer, const void *text, uint32_t length, bool wide) {
    const size_t unit = wide ? 2 : 1;
    if (text != nullptr && length > 0) {
        std::memcpy(buffer, text, length * unit);
    }
    std::memset(bytes(buffer) + length * unit, 0, unit);
}

// An optional sequence stores a pointer to its record, others store the record itself. Null can
// come back just for an optional one, and then means absent.
SeqRecord *ownRecord(void *slot, bool optional) {
    return optional ? *static_cast<SeqRecord **>(slot) : static_cast<SeqRecord *>(slot);
}

// While a sequence type's own program runs, the accessors still have to be told whether the
// enclosing member was optional. This zeroed descriptor carries that one fact in its flags; it
// comes from sequenceMemberKind in the context.
MOXCdrTypeCodeMember substituteMember(bool optional) {
    MOXCdrTypeCodeMember m{};
    m.flags = optional ? 0 : MOX_CDR_TYPECODE_MEMBER_REQUIRED;
    return m;
}

// ---------------------------------------------------------------- initialize

struct InitRun {
    // One InitRun serves the whole recursion. The options stay fixed, while ctx is changed on the
    // way down: binding, sequence member kind, the whole-sample flag and the out-of-memory mark.
    const MOXXCdrSampleInitializeOptions *options;
    MOXXCdrSampleProgramContext *ctx;
};

bool initializeInstruction(void *sample, const MOXXCdrProgram *program, uint32_t index,
                           bool allocateMode, const InitRun &run);

// A negative firstInstruction means from the start, a negative instructionCount means to the end.
// Nested types are run with -1 for both. Other counts select a slice of the program, cut off at
// its last instruction.
bool initializeRange(void *sample, const MOXCdrTypeCode *tc, const MOXXCdrProgram *program,
                     int32_t firstInstruction, int32_t instructionCount, const InitRun &run) {
    MOXXCdrSampleProgramContext *ctx = run.ctx;
    const MOXCdrTypeCode *type = typeOf(tc, program);
    BindingScope scope(ctx, type);
    const uint32_t phase = phaseOf(sample, ctx->languageBinding);
    // Zeroing is done once, for the outermost type, and clears that whole sample even when a
    // single instruction was requested. The flag is then dropped so that nested runs do not repeat
    // it; a caller that wants it for another sample must set it again.
    if (run.options->zeroSampleFirst && ctx->wholeSampleFirst) {
        if (const MOXXCdrSampleAccessInfo *sai = saiOf(type)) {
            std::memset(sample, 0, sai->typeSize[phase]);
        }
        ctx->wholeSampleFirst = 0;
    }
    const uint32_t count = program->instructionCount;
    // For a whole union run, instruction 0 writes the discriminator and instruction 1 follows just
    // when it is the selected member. Running a further branch would overwrite the selected one.
    uint32_t first = firstInstruction < 0 ? 0u : static_cast<uint32_t>(firstInstruction);
    uint32_t end = count;
    if (instructionCount >= 0) {
        // The sum is made in 64 bits because two large 32-bit values could wrap around to a small
        // end. With 10 instructions, first 8 and count 5 give 13, which is cut to 10.
        const uint64_t last =
            static_cast<uint64_t>(first) + static_cast<uint32_t>(instructionCount);
        end = last < count ? static_cast<uint32_t>(last) : count;
    } else if (isUnionProgram(program) && count >= 2) {
        // Only the selected branch, in every layout: branches share storage.
        end = selectedMemberIndex(program) == 1 ? 2 : 1;
    }
    // Asking for exactly one instruction by index is the signal to bring an optional member into
    // being. In a whole run, optional members are left as they are, and nested runs pass -1, so
    // optionals inside a newly made member are not created with it.
    const bool allocateMode = instructionCount == 1 && firstInstruction >= 0;
    for (uint32_t i = first; i < end; ++i) {
        if (!initializeInstruction(sample, program, i, allocateMode, run)) {
            // After memory has run out, each enclosing level would log the same cause again; that
            // is held back unless the options ask for it.
            if (run.options->reportAfterOutOfMemory || !ctx->outOfMemory) {
                MOXXCdrInterpreter_logInitializeError(type, &program->instructions[i], __func__,
                                                      __LINE__);
            }
            return false;
        }
    }
    return true;
}

bool initializePrimitive(void *sample, const MOXXCdrProgram *program, uint32_t index,
                         bool allocateMode, const InitRun &run) {
    const MOXXCdrInstruction *in = &program->instructions[index];
    const uint32_t phase = phaseOf(sample, run.ctx->languageBinding);
    void *address = memberAddress(sample, in, phase, 0, run.ctx);
    // Outside allocate mode an optional primitive is left untouched, which is success and not
    // failure. In allocate mode an existing value is reused and overwritten with the default.
    if (in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        if (!allocateMode) {
            return true;
        }
        if (address == nullptr) {
            // Multiplied in 64 bits and limited to 0x7FFFFFFF before narrowing. A wrapped product
            // would allocate a small block that the writes below run past.
            const uint64_t size = static_cast<uint64_t>(initSize(in)) * in->elementCount;
            if (size > 0x7FFFFFFFu) {
                return false;
            }
            address =
                ensureOptionalStorage(sample, in, phase, static_cast<uint32_t>(size), run.ctx);
        }
    }
    if (address == nullptr) {
        return false;
    }
    // Instruction 0 of a union is its discriminator. Its value comes from the program, where it
    // matches the selected member, and not from a default annotation.
    if (index == 0 && isUnionProgram(program)) {
        return writeDiscriminator(address, program->discriminatorKind,
                                  defaultDiscriminator(program));
    }
    const uint64_t raw = primitiveDefault(in);
    const uint32_t size = initSize(in);
    uint64_t lowBytes = raw;
    if (size < sizeof raw) {
        // Drops the bytes beyond the primitive: for size 2 the mask is 0xFFFF. The size test above
        // also keeps the shift below 64, where it would be undefined.
        lowBytes &= (uint64_t{1} << (size * 8)) - 1;
    }
    // An all-zero default can clear the elements in one stroke as they are contiguous. External
    // elements lie behind separate pointers, and clearing here would wipe the pointers instead of
    // the values.
    if (lowBytes == 0 && in->memberKind != MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        std::memset(address, 0, static_cast<size_t>(size) * in->elementCount);
        return true;
    }
    return forEachElement(address, in, program, run.ctx->languageBinding,
                          [&](void *element, uint32_t) {
                              writePrimitive(element, raw, size);
                              return true;
                          });
}

bool initializeString(void *sample, const MOXXCdrProgram *program, uint32_t index,
                      bool allocateMode, const InitRun &run) {
    const MOXXCdrInstruction *in = &program->instructions[index];
    // An optional string stays as it is in a whole run; it gets a buffer when its instruction is
    // requested alone.
    if (in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL && !allocateMode) {
        return true;
    }
    MOXXCdrSampleProgramContext *ctx = run.ctx;
    const bool wide = in->opCode == kInitWString;
    const void *text = nullptr;
    if (in->member != nullptr) {
        const MOXXCdrAnnotationParameterValue &d = in->member->annotations.defaultValue;
        // The annotation is used just when its kind fits the character width, since the wrong
        // union field would be read as a pointer to text of the other width. Otherwise the string
        // starts empty.
        if (d.kind == (wide ? MOX_CDR_TK_WSTRING : MOX_CDR_TK_STRING)) {
            text = wide ? static_cast<const void *>(d.value.wstringValue)
                        : static_cast<const void *>(d.value.stringValue);
        }
    }
    const uint32_t length = textLength(text, wide);
    uint32_t room = length;
    const uint32_t bound = in->memberTc != nullptr ? in->memberTc->length : 0;
    // Room can exceed the text: with default "ab" and bound 10 the buffer is requested for 10
    // characters while 2 are written. Unbounded strings are excluded, as their bound is no size to
    // allocate.
    if (run.options->allocateStringsToBound && bound < program->unboundedSize && bound > room) {
        room = bound;
    }
    const uint32_t phase = phaseOf(sample, ctx->languageBinding);
    const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
    const bool external = in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL;
    const uint32_t stride = external                                  ? externalStride(program)
                            : sai != nullptr && sai->typeSize[0] != 0 ? sai->typeSize[0]
                                                                      : kDefaultSlotSize;
    for (uint32_t e = 0; e < in->elementCount; ++e) {
        // Elements of a string array lie one stride apart from the member's offset; the product is
        // formed in 64 bits before it is narrowed for the accessor.
        const uint64_t offset = in->memberOffsets[phase] + static_cast<uint64_t>(e) * stride;
        void *buffer = nullptr;
        if (sai != nullptr && sai->setMemberElementCount != nullptr) {
            MOXXCdrMemberElementCountResult r{};
            unsigned char failed = 1;
            sai->setMemberElementCount(&r, &failed, sample, room, static_cast<uint32_t>(offset),
                                       in->memberTc, in->member, 1, 1, 0, param(ctx));
            buffer = r.failed ? nullptr : r.buffer;
        } else {
            void *slot = bytes(sample) + offset;
            if (external) {
                slot = externalElement(program, slot);
                // A missing external slot fails without setting outOfMemory, so this error is
                // still logged in initializeRange.
                if (slot == nullptr) {
                    return false;
                }
            }
            buffer = textBuffer(static_cast<void **>(slot), room, wide);
        }
        // No buffer is taken as lack of memory. The mark stays in the context, where
        // initializeRange uses it to hold back repeated messages.
        if (buffer == nullptr) {
            ctx->outOfMemory = 1;
            return false;
        }
        writeText(buffer, text, length, wide);
    }
    return true;
}

bool initializeComplex(void *sample, const MOXXCdrProgram *program, uint32_t index,
                       bool allocateMode, const InitRun &run) {
    const MOXXCdrInstruction *in = &program->instructions[index];
    const MOXXCdrProgram *nested = sampleProgram(in);
    // Covers structures, unions and arrays alike: each has a nested program, and a missing or
    // failed one stops the run before storage is made for the member.
    if (!usable(nested)) {
        return false;
    }
    const uint32_t phase = phaseOf(sample, run.ctx->languageBinding);
    void *address = memberAddress(sample, in, phase, 0, run.ctx);
    if (in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        if (!allocateMode) {
            return true;
        }
        if (address == nullptr) {
            // An array needs the bytes of all its elements, a structure or union the size of its
            // type. The block first goes through the type's plugin and then through the nested
            // program below.
            const uint32_t size =
                in->opCode == kInitArray ? in->arrayByteSize : typeSize(in->memberTc, phase);
            address = ensureOptionalStorage(sample, in, phase, size, run.ctx);
        }
    }
    if (address == nullptr) {
        return false;
    }
    // The same InitRun is handed down, so the nested run shares the options, the out-of-memory
    // mark and the already spent whole-sample flag.
    return forEachElement(address, in, program, run.ctx->languageBinding,
                          [&](void *element, uint32_t) {
                              return initializeRange(element, in->memberTc, nested, -1, -1, run);
                          });
}

bool initializeSequenceSlot(void *sample, const MOXXCdrProgram *program, uint32_t index,
                            bool allocateMode, const InitRun &run) {
    const MOXXCdrInstruction *in = &program->instructions[index];
    if (in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL && !allocateMode) {
        return true;
    }
    const MOXXCdrProgram *nested = sampleProgram(in);
    if (!usable(nested)) {
        return false;
    }
    MOXXCdrSampleProgramContext *ctx = run.ctx;
    // The sequence type's own program does not know how the enclosing member holds it. The kind is
    // passed through the context to initializeSequenceContent and put back afterwards, since the
    // enclosing run may itself be inside another sequence.
    const unsigned char saved = ctx->sequenceMemberKind;
    ctx->sequenceMemberKind = in->memberKind;
    // The raw slot is taken, not the value: an optional sequence may still be absent, and
    // following its null pointer would leave nowhere to create the record.
    void *slot = pointerSlot(sample, in, phaseOf(sample, ctx->languageBinding));
    const bool ok =
        forEachElement(slot, in, program, ctx->languageBinding, [&](void *element, uint32_t) {
            return initializeRange(element, in->memberTc, nested, -1, -1, run);
        });
    ctx->sequenceMemberKind = saved;
    return ok;
}

bool initializeSequenceContent(void *sample, const MOXXCdrInstruction *in,
                               MOXXCdrSampleProgramContext *ctx) {
    const MOXXCdrSampleAccessInfo *sai = sequenceSai(in->memberTc);
    if (sai->setMemberElementCount == nullptr) {
        return false;
    }
    const uint32_t phase = phaseOf(sample, ctx->languageBinding);
    const bool optional = ctx->sequenceMemberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL;
    const MOXCdrTypeCodeMember member = substituteMember(optional);
    // Allocation is requested just for an optional sequence whose record size is known for this
    // phase. A plain sequence has its record in the sample already.
    const unsigned char allocate = optional && sai->typeSize[phase] != 0 ? 1 : 0;
    MOXXCdrMemberElementCountResult r{};
    unsigned char failed = 1;
    // An element count of 0 gives an empty sequence; its elements come later through resizing and
    // MOXXCdrSampleInterpreter_initializeSequenceMembers.
    sai->setMemberElementCount(&r, &failed, sample, 0, in->memberOffsets[phase], in->memberTc,
                               &member, allocate, allocate, 0, param(ctx));
    if (r.failed) {
        ctx->outOfMemory = 1;
        return false;
    }
    return true;
}

// Failure of the called function goes back to initializeRange, which adds the log entry with this
// instruction. An unknown code is a failure too, so running a release or copy program here stops
// at its first instruction.
bool initializeInstruction(void *sample, const MOXXCdrProgram *program, uint32_t index,
                           bool allocateMode, const InitRun &run) {
    const MOXXCdrInstruction *in = &program->instructions[index];
    switch (in->opCode) {
    case kInitPrimitive:
        return initializePrimitive(sample, program, index, allocateMode, run);
    case kInitString:
    case kInitWString:
        return initializeString(sample, program, index, allocateMode, run);
    case kInitComplex:
    case kInitArray:
        return initializeComplex(sample, program, index, allocateMode, run);
    case kInitSeq:
        return initializeSequenceSlot(sample, program, index, allocateMode, run);
    case kInitComplexSeq:
    case kInitWStringSeq:
    case kInitStringSeq:
    case kInitPrimitiveSeq:
        return initializeSequenceContent(sample, in, run.ctx);
    default:
        return false;
    }
}

// Three outcomes: false when the discriminator cannot be read or the program is empty; true with
// the index of the branch to run; true with index equal to instructionCount when the active branch
// has no instruction. Callers must handle the last before indexing.
bool findUnionStart(uint32_t *index, const MOXXCdrProgram *program, const void *sample,
                    const int32_t *discriminator, const MOXXCdrSampleProgramContext *ctx) {
    if (program->instructionCount == 0 || program->instructions == nullptr) {
        return false;
    }
    int32_t value = 0;
    // A given discriminator takes the place of the stored one, and the sample is then not read.
    // That allows a branch to be found before the sample's own discriminator has been set.
    if (discriminator != nullptr) {
        value = *discriminator;
    } else {
        const MOXXCdrInstruction *disc = &program->instructions[0];
        const void *address = memberAddress(const_cast<void *>(sample), disc,
                                            phaseOf(sample, ctx->languageBinding), 0, ctx);
        if (!readDiscriminator(address, initKind(disc), &value)) {
            return false;
        }
    }
    // The search starts at 1 because instruction 0 is the discriminator.
    for (uint32_t i = 1; i < program->instructionCount; ++i) {
        const MOXXCdrInstruction *in = &program->instructions[i];
        if (in->member != nullptr && labelMatches(*in->member, value)) {
            *index = i;
            return true;
        }
    }
    *index = program->instructionCount;
    const MOXCdrTypeCode *tc = program->typeCode;
    if (tc == nullptr || tc->defaultIndex < 0 ||
        static_cast<uint32_t>(tc->defaultIndex) >= tc->memberCount) {
        return true;
    }
    // No instruction matched, but the value may still belong to a member that this program leaves
    // out. Take label 1 on a member without an instruction and a string as default: for value 1
    // this loop finds the label and reports nothing to run. Falling through to the default would
    // make finalize treat the other member's bytes as a string pointer.
    for (uint32_t m = 0; m < tc->memberCount; ++m) {
        if (static_cast<int32_t>(m) != tc->defaultIndex && labelMatches(tc->members[m], value)) {
            return true;
        }
    }
    // The default member can itself be without an instruction, marked by -1; the index then
    // remains at instructionCount.
    if (defaultMemberIndex(program) != -1) {
        *index = static_cast<uint32_t>(defaultMemberIndex(program));
    }
    return true;
}

// ------------------------------------------------------------------ finalize

bool finalizeRun(void *sample, const MOXCdrTypeCode *tc, const MOXXCdrProgram *program,
                 const int32_t *discriminator, bool optionalOnly, MOXXCdrSampleProgramContext *ctx);

// Clearing the slot makes the member read as absent and turns a second release into a no-op.
void freeOptionalBlock(void **slot) {
    if (*slot != nullptr) {
        MOXOsapiHeap_freeStructure(*slot);
        *slot = nullptr;
    }
}

bool finalizeStrings(void *sample, const MOXXCdrProgram *program, const MOXXCdrInstruction *in,
                     uint32_t phase, const MOXXCdrSampleProgramContext *ctx) {
    const bool wide = in->opCode == kAllocWString;
    const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
    const uint64_t offset = in->memberOffsets[phase];
    // With a finalizer in the access info, the accessor does the whole release for each element
    // and the slots are not touched here.
    if (sai != nullptr && sai->finalizeMember != nullptr) {
        const uint32_t stride = sai->typeSize[0] != 0 ? sai->typeSize[0] : kDefaultSlotSize;
        for (uint32_t e = 0; e < in->elementCount; ++e) {
            sai->finalizeMember(sample, static_cast<uint32_t>(offset + uint64_t{e} * stride),
                                in->member, 1, param(ctx));
        }
        return true;
    }
    const bool external = in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL;
    const uint32_t stride = external ? externalStride(program) : kDefaultSlotSize;
    for (uint32_t e = 0; e < in->elementCount; ++e) {
        void *slot = bytes(sample) + offset + uint64_t{e} * stride;
        if (external) {
            slot = externalElement(program, slot);
        }
        // Text is freed and its slot cleared, so finalizing twice does not free it twice. A null
        // external slot is passed over.
        if (slot != nullptr) {
            freeText(*static_cast<void **>(slot), wide);
            *static_cast<void **>(slot) = nullptr;
        }
    }
    return true;
}

// Tells whether the element type brings its own finalizer. The callers run the element program
// over the library's own sequence records just when it does not. The element must not be null.
bool elementHasPluginFinalize(const MOXCdrTypeCode *element) {
    const auto *plugin = static_cast<const MOXXCdrTypePluginInfo *>(element->typePluginInfo);
    return plugin != nullptr && plugin->finalizeSample != nullptr;
}

// Finalizes count complex elements of a sequence buffer with the element program.
bool finalizeElements(unsigned char *buffer, uint32_t count, const MOXXCdrInstruction *in,
                      bool optionalOnly, MOXXCdrSampleProgramContext *ctx) {
    const MOXXCdrProgram *nested = sampleProgram(in);
    if (!usable(nested)) {
        return false;
    }
    const uint32_t size = typeSize(in->elementTc, 0);
    // No buffer means nothing to release and succeeds whatever the count. A buffer whose element
    // size is unknown cannot be walked, so that fails unless the count is 0.
    if (buffer == nullptr || size == 0) {
        return count == 0 || buffer == nullptr;
    }
    const unsigned char savedKind = ctx->sequenceMemberKind;
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i) {
        ok = finalizeRun(buffer + uint64_t{i} * size, in->elementTc, nested, nullptr, optionalOnly,
                         ctx);
    }
    ctx->sequenceMemberKind = savedKind;
    return ok;
}

// Releases a sequence of the library's own layout whole: its complex elements
// (every one of its maximum), its buffer and, when optional, its record.
bool releaseOwnSequence(void *slot, const MOXXCdrInstruction *in, bool optional,
                        MOXXCdrSampleProgramContext *ctx) {
    SeqRecord *rec = ownRecord(slot, optional);
    if (rec == nullptr) {
        return true;
    }
    // Elements go before the buffer that contains them; afterwards their pointers could no longer
    // be reached. The walk covers maximum and not length, because elements beyond the length can
    // still own memory: with length 3 and maximum 8, all eight are finalized.
    if (in->opCode == kAllocComplexSeq && !elementHasPluginFinalize(in->elementTc) &&
        rec->contiguousBuffer != nullptr && rec->maximum > 0 &&
        !finalizeElements(reinterpret_cast<unsigned char *>(rec->contiguousBuffer),
                          static_cast<uint32_t>(rec->maximum), in, false, ctx)) {
        return false;
    }
    if (MOXXCdrSequence_createOrTrimFromTc(rec, 0, in->elementTc, 0, 1) == nullptr) {
        return false;
    }
    // Last step for an optional sequence: the record is a heap block of its own, freed after its
    // buffer, and the cleared slot marks the member as absent.
    if (optional) {
        MOXOsapiHeap_freeStructure(rec);
        *static_cast<void **>(slot) = nullptr;
    }
    return true;
}

bool finalizeSequenceContent(void *sample, const MOXXCdrInstruction *in, uint32_t phase,
                             bool optionalOnly, MOXXCdrSampleProgramContext *ctx) {
    const MOXCdrTypeCode *seqTc = in->memberTc;
    const MOXXCdrSampleAccessInfo *sai = sequenceSai(seqTc);
    const bool optional = ctx->sequenceMemberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL;
    const MOXCdrTypeCodeMember member = substituteMember(optional);
    const uint32_t offset = in->memberOffsets[phase];
    const bool nonPlain = isNonPlainBinding(ctx->languageBinding);
    // Fetches buffer and length through the accessor with allocation off, so looking at an absent
    // sequence does not create it. Null stands for absent or without access.
    auto elements = [&](uint32_t *length) -> unsigned char * {
        if (sai->getMemberValuePointer == nullptr) {
            return nullptr;
        }
        MOXXCdrMemberValuePointer r{};
        sai->getMemberValuePointer(&r, sample, length, offset, 0, seqTc, &member, 0, param(ctx));
        return r.isNull ? nullptr : static_cast<unsigned char *>(r.value);
    };
    // The sequence itself is not optional, so in optional-only mode it must survive with its
    // length. Its elements are entered just when they are complex and their program has optionals.
    // An optional sequence skips this block and is released whole below.
    if (optionalOnly && !optional) {
        const MOXXCdrProgram *nested = sampleProgram(in);
        if (in->opCode != kAllocComplexSeq || !usable(nested) || !nested->hasOptionals) {
            return true;
        }
        uint32_t length = 0;
        unsigned char *buffer = elements(&length);
        return buffer == nullptr || finalizeElements(buffer, length, in, true, ctx);
    }
    if (isOwnSequence(sai) && !nonPlain) {
        return releaseOwnSequence(bytes(sample) + offset, in, optional, ctx);
    }
    // In the non-plain bindings the elements are released here one by one, since finalizeMember
    // below is handed the sequence as a whole. Primitive elements own nothing and skip this.
    if (nonPlain && in->opCode != kAllocPrimitiveSeq) {
        uint32_t length = 0;
        unsigned char *buffer = elements(&length);
        if (buffer != nullptr && in->opCode == kAllocComplexSeq) {
            if (!finalizeElements(buffer, length, in, false, ctx)) {
                return false;
            }
        } else if (buffer != nullptr) {
            const bool wide = kindOf(in->elementTc) == MOX_CDR_TK_WSTRING;
            // The buffer is an array of text pointers. Each is cleared after freeing, so the
            // finalizer that follows finds no dangling pointer.
            for (uint32_t i = 0; i < length; ++i) {
                void **slot = reinterpret_cast<void **>(buffer) + i;
                freeText(*slot, wide);
                *slot = nullptr;
            }
        }
    } else if (!nonPlain && in->opCode != kAllocPrimitiveSeq && sai->setMemberElementCount) {
        // For a foreign sequence type in a plain binding, setting the element count to 0 through
        // its accessor comes before the finalizer.
        const unsigned char grow = optional && sai->typeSize[phase] != 0 ? 1 : 0;
        MOXXCdrMemberElementCountResult r{};
        unsigned char failed = 1;
        sai->setMemberElementCount(&r, &failed, sample, 0, offset, seqTc, &member, grow, grow, 0,
                                   param(ctx));
        if (r.failed) {
            return false;
        }
    }
    if (sai->finalizeMember != nullptr) {
        sai->finalizeMember(sample, offset, &member, 1, param(ctx));
    }
    return true;
}

bool finalizeInstruction(void *sample, const MOXXCdrProgram *program, const MOXXCdrInstruction *in,
                         bool optionalOnly, MOXXCdrSampleProgramContext *ctx) {
    const uint32_t phase = phaseOf(sample, ctx->languageBinding);
    const bool optional = in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL;
    // True when the member itself must be kept and just optionals inside it may go. It is also
    // what is handed to nested runs: below an optional member that is being released it is false,
    // so everything under that member is released and not its optionals alone.
    const bool onlyInside = optionalOnly && !optional;
    const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
    switch (in->opCode) {
    case kAllocString:
    case kAllocWString:
        return onlyInside || finalizeStrings(sample, program, in, phase, ctx);
    case kAllocPrimitive:
        // A primitive that is not optional is part of the sample. An optional one is released by
        // its accessor or by freeing its block.
        if (onlyInside) {
            return true;
        }
        if (sai != nullptr && sai->finalizeMember != nullptr) {
            sai->finalizeMember(sample, in->memberOffsets[phase], in->member, 1, param(ctx));
        } else if (optional) {
            freeOptionalBlock(pointerSlot(sample, in, phase));
        }
        return true;
    case kAllocComplex:
    case kAllocArray: {
        const MOXXCdrProgram *nested = sampleProgram(in);
        if (!usable(nested)) {
            return false;
        }
        // hasOptionals spares the walk through a nested type that has nothing to do in this mode.
        if (onlyInside && !nested->hasOptionals) {
            return true;
        }
        void *address = memberAddress(sample, in, phase, 0, ctx);
        // An absent optional has nothing to release, so this is success.
        if (address == nullptr) {
            return true;
        }
        // The contents go first and the member's own storage after them; the pointers that the
        // nested run frees lie inside that storage.
        if (!forEachElement(
                address, in, program, ctx->languageBinding,
                [&](void *element, uint32_t) {
                    return finalizeRun(element, in->memberTc, nested, nullptr, onlyInside, ctx);
                },
                true)) {
            return false;
        }
        if (onlyInside) {
            return true;
        }
        if (sai != nullptr && sai->finalizeMember != nullptr) {
            sai->finalizeMember(sample, in->memberOffsets[phase], in->member, 1, param(ctx));
        } else if (optional && !in->useSampleAccessor) {
            // Just the block of a directly stored optional is freed here. A plain member is part
            // of the sample and has no block of its own.
            freeOptionalBlock(pointerSlot(sample, in, phase));
        }
        return true;
    }
    case kAllocSeq: {
        const MOXXCdrProgram *nested = sampleProgram(in);
        if (!usable(nested)) {
            return false;
        }
        const unsigned char saved = ctx->sequenceMemberKind;
        // Lets finalizeSequenceContent, reached through the nested program, know whether the slot
        // holds a record or a pointer to one. The former value returns afterwards, for nested
        // sequences.
        ctx->sequenceMemberKind = in->memberKind;
        const bool ok = forEachElement(
            pointerSlot(sample, in, phase), in, program, ctx->languageBinding,
            [&](void *element, uint32_t) {
                return finalizeRun(element, in->memberTc, nested, nullptr, onlyInside, ctx);
            },
            true);
        ctx->sequenceMemberKind = saved;
        return ok;
    }
    case kAllocPrimitiveSeq:
    case kAllocStringSeq:
    case kAllocWStringSeq:
    case kAllocComplexSeq:
        // Passes optionalOnly and not onlyInside, because a content instruction's own member kind
        // says nothing of the enclosing member; the function decides from sequenceMemberKind. For
        // an optional sequence the kAllocSeq case has already turned the mode off.
        return finalizeSequenceContent(sample, in, phase, optionalOnly, ctx);
    default:
        return false;
    }
}

// Runs a release program over one sample and stops at the first failure. Each level reports its
// own member, so a deep error appears in the log as a chain from the innermost member outwards.
bool finalizeRun(void *sample, const MOXCdrTypeCode *tc, const MOXXCdrProgram *program,
                 const int32_t *discriminator, bool optionalOnly,
                 MOXXCdrSampleProgramContext *ctx) {
    const MOXCdrTypeCode *type = typeOf(tc, program);
    if (!usable(program)) {
        report(kKindFinalizeFailure, type, nullptr, __func__, __LINE__);
        return false;
    }
    BindingScope scope(ctx, type);
    uint32_t first = 0;
    uint32_t end = program->instructionCount;
    if (isUnionProgram(program) && end > 0) {
        // Only the selected branch, in every layout: branches share storage.
        if (!findUnionStart(&first, program, sample, discriminator, ctx)) {
            report(kKindFinalizeFailure, type, nullptr, __func__, __LINE__);
            return false;
        }
        // With no branch to release, first equals end and the loop does not run. Otherwise the
        // range is the single instruction of the active branch.
        end = first < end ? first + 1 : end;
    }
    for (uint32_t i = first; i < end; ++i) {
        const MOXXCdrInstruction *in = &program->instructions[i];
        if (!finalizeInstruction(sample, program, in, optionalOnly, ctx)) {
            report(kKindFinalizeFailure, type, in, __func__, __LINE__);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------- copy

struct CopyRun {
    // Source and destination have separate contexts because their bindings, accessor parameters
    // and phases can differ within one copy.
    MOXXCdrSampleProgramContext *src;
    MOXXCdrSampleProgramContext *dst;
};

// Saves the per-call words of both contexts and restores them on return.
class CopyScope {
  public:
    // The whole-sample flag is set on the source context alone, which is where copyRun reads it.
    // The sequence member kind goes to both: the copy reads the source's, and releases of old
    // destination content read the destination's.
    CopyScope(const CopyRun &run, unsigned char wholeSampleFirst, unsigned char sequenceMemberKind)
        : run_(run), whole_(run.src->wholeSampleFirst), srcKind_(run.src->sequenceMemberKind),
          dstKind_(run.dst->sequenceMemberKind) {
        run.src->wholeSampleFirst = wholeSampleFirst;
        run.src->sequenceMemberKind = sequenceMemberKind;
        run.dst->sequenceMemberKind = sequenceMemberKind;
    }
    ~CopyScope() {
        run_.src->wholeSampleFirst = whole_;
        run_.src->sequenceMemberKind = srcKind_;
        run_.dst->sequenceMemberKind = dstKind_;
    }
    CopyScope(const CopyScope &) = delete;
    CopyScope &operator=(const CopyScope &) = delete;

  private:
    // Held by reference, so the CopyRun must outlive the scope; here it lives in the outermost
    // call for the whole copy.
    const CopyRun &run_;
    unsigned char whole_;
    unsigned char srcKind_;
    unsigned char dstKind_;
};

bool copyRun(void *dst, const void *src, const MOXCdrTypeCode *tc, const MOXXCdrProgram *program,
             const CopyRun &run, bool aliased);

bool copyText(void **dstSlot, const void *text, bool aliased, bool wide,
              MOXXCdrSampleProgramContext *dctx) {
    // After a bulk copy the slot holds the source's own pointer. It is dropped without freeing;
    // otherwise textBuffer would reuse or free text that belongs to the source.
    if (aliased) {
        *dstSlot = nullptr;
    }
    // A null source text is copied as null and not as an empty text, and the destination's old
    // text is released.
    if (text == nullptr) {
        freeText(*dstSlot, wide);
        *dstSlot = nullptr;
        return true;
    }
    const uint32_t length = textLength(text, wide);
    void *buffer = textBuffer(dstSlot, length, wide);
    if (buffer == nullptr) {
        dctx->outOfMemory = 1;
        return false;
    }
    writeText(buffer, text, length, wide);
    return true;
}

bool copyPrimitive(void *dst, const void *src, const MOXXCdrInstruction *in, uint32_t dphase,
                   uint32_t sphase, const CopyRun &run, bool aliased) {
    // A value stored in the sample has no pointer to follow; its bytes come over with the bulk
    // copy made in copyRun.
    if (in->memberKind != MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        return true;
    }
    const uint64_t size = static_cast<uint64_t>(initSize(in)) * in->elementCount;
    if (size > 0x7FFFFFFFu) {
        return false;
    }
    const void *value = memberAddress(const_cast<void *>(src), in, sphase, 0, run.src);
    if (in->useSampleAccessor) {
        if (value == nullptr) {
            return true;
        }
        const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
        // The destination's old value is released through the accessor before a new one is
        // requested with allocation on.
        if (sai->finalizeMember != nullptr) {
            sai->finalizeMember(dst, in->memberOffsets[dphase], in->member, 0, param(run.dst));
        }
        void *target = memberAddress(dst, in, dphase, 1, run.dst);
        if (target == nullptr) {
            return false;
        }
        std::memcpy(target, value, size);
        return true;
    }
    void **slot = pointerSlot(dst, in, dphase);
    // The pointer here is the source's, left by the bulk copy. Clearing it forces a block of its
    // own below and keeps freeOptionalBlock from freeing the source's value.
    if (aliased) {
        *slot = nullptr;
    }
    // An absent source makes the destination absent as well.
    if (value == nullptr) {
        freeOptionalBlock(slot);
        return true;
    }
    // A block that the destination already owns is reused, since its size follows from the same
    // instruction. Just the bytes are replaced.
    if (*slot == nullptr) {
        *slot = allocateMemberBlock(static_cast<uint32_t>(size), in->memberTc, run.dst);
        if (*slot == nullptr) {
            return false;
        }
    }
    std::memcpy(*slot, value, size);
    return true;
}

bool copyStrings(void *dst, const void *src, const MOXXCdrProgram *program,
                 const MOXXCdrInstruction *in, uint32_t dphase, uint32_t sphase, const CopyRun &run,
                 bool aliased) {
    const bool wide = in->opCode == kAllocWString;
    const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
    const bool external = in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL;
    const uint32_t stride = external                                  ? externalStride(program)
                            : sai != nullptr && sai->typeSize[0] != 0 ? sai->typeSize[0]
                                                                      : kDefaultSlotSize;
    // Each element's text is read from the source first, through the accessor or the slot, and
    // then written by whichever way the destination's access info offers.
    for (uint32_t e = 0; e < in->elementCount; ++e) {
        const uint64_t soff = in->memberOffsets[sphase] + uint64_t{e} * stride;
        const uint64_t doff = in->memberOffsets[dphase] + uint64_t{e} * stride;
        const void *text = nullptr;
        uint32_t length = 0;
        if (sai != nullptr && sai->getMemberValuePointer != nullptr) {
            MOXXCdrMemberValuePointer r{};
            sai->getMemberValuePointer(&r, const_cast<void *>(src), &length,
                                       static_cast<uint32_t>(soff), e, in->memberTc, in->member, 0,
                                       param(run.src));
            text = r.isNull ? nullptr : r.value;
        } else {
            void *slot =
                const_cast<unsigned char *>(static_cast<const unsigned char *>(src)) + soff;
            if (external) {
                slot = externalElement(program, slot);
                if (slot == nullptr) {
                    return false;
                }
            }
            text = *static_cast<void **>(slot);
        }
        if (sai != nullptr && sai->setMemberElementCount != nullptr) {
            if (text == nullptr) {
                continue;
            }
            // The length is measured on the text itself, replacing what the accessor reported, so
            // the buffer request and writeText agree on the same count.
            length = textLength(text, wide);
            // When aliased, the slot still has the source's pointer in it, and finalizing it would
            // free the source's text.
            if (sai->finalizeMember != nullptr && !aliased) {
                sai->finalizeMember(dst, static_cast<uint32_t>(doff), in->member, 0,
                                    param(run.dst));
            }
            MOXXCdrMemberElementCountResult r{};
            unsigned char failed = 1;
            sai->setMemberElementCount(&r, &failed, dst, length, static_cast<uint32_t>(doff),
                                       in->memberTc, in->member, 1, 1, 0, param(run.dst));
            if (r.failed || r.buffer == nullptr) {
                run.dst->outOfMemory = 1;
                return false;
            }
            writeText(r.buffer, text, length, wide);
            continue;
        }
        void *slot = bytes(dst) + doff;
        if (external) {
            slot = externalElement(program, slot);
            if (slot == nullptr) {
                return false;
            }
        }
        if (!copyText(static_cast<void **>(slot), text, aliased, wide, run.dst)) {
            return false;
        }
    }
    return true;
}

// The bytes an optional array member takes in the plain layout.
uint32_t arrayBytes(const MOXXCdrInstruction *in) {
    // Uses the size recorded at generation, else multiplies: 3 elements of 16 bytes give 48. A
    // product over 0x7FFFFFFF becomes 0, which allocateMemberBlock refuses.
    if (in->arrayByteSize != 0) {
        return in->arrayByteSize;
    }
    const uint64_t bytes =
        uint64_t{MOXXCdrTypeCode_getArrayElementCount(in->memberTc)} * elementSize(in, 0);
    return bytes > 0x7FFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
}

bool copyComplex(void *dst, const void *src, const MOXXCdrProgram *program,
                 const MOXXCdrInstruction *in, uint32_t dphase, uint32_t sphase, const CopyRun &run,
                 bool aliased) {
    const MOXXCdrProgram *nested = sampleProgram(in);
    if (!usable(nested)) {
        return false;
    }
    const bool optional = in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL;
    const void *source = memberAddress(const_cast<void *>(src), in, sphase, 0, run.src);
    void *target = nullptr;
    // An optional destination is brought to the absent state first and rebuilt afterwards, so it
    // makes no difference what it held before.
    if (optional) {
        if (in->useSampleAccessor) {
            const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
            if (sai->finalizeMember != nullptr) {
                sai->finalizeMember(dst, in->memberOffsets[dphase], in->member, 0, param(run.dst));
            }
        } else {
            void **slot = pointerSlot(dst, in, dphase);
            if (aliased) {
                *slot = nullptr;
            } else if (*slot != nullptr) {
                // The old block is the destination's own, so its contents are finalized before it
                // is freed. The release is complete, not limited to optionals.
                if (!forEachElement(
                        *slot, in, program, run.dst->languageBinding,
                        [&](void *element, uint32_t) {
                            return finalizeRun(element, in->memberTc, nested, nullptr, false,
                                               run.dst);
                        },
                        true)) {
                    return false;
                }
                freeOptionalBlock(slot);
            }
        }
        // The old destination value is gone by now, so an absent source needs no more than this.
        if (source == nullptr) {
            return true;
        }
        const uint32_t size =
            in->opCode == kAllocArray ? arrayBytes(in) : typeSize(in->memberTc, dphase);
        // On the direct path the slot is null at this point, so this makes a new block and runs
        // the type's initializer on it.
        target = ensureOptionalStorage(dst, in, dphase, size, run.dst);
    } else {
        if (source == nullptr) {
            return true;
        }
        target = memberAddress(dst, in, dphase, 0, run.dst);
    }
    if (target == nullptr) {
        return false;
    }
    // A member held by pointer is its own block: it is bulk-copied first.
    const unsigned char whole = in->memberKind != MOX_XCDR_MEMBER_KIND_PLAIN ? 1 : 0;
    // A member behind a pointer was not part of the enclosing bulk copy, so what its block
    // contains is the destination's. Treating it as aliased would drop those pointers without
    // freeing them, among them any that the plugin initializer allocated in a new block.
    const bool childAliased = whole ? false : aliased;
    return forEachElementPair(target, const_cast<void *>(source), in, program,
                              run.dst->languageBinding, run.src->languageBinding,
                              [&](void *de, void *se) {
                                  if (de == se) {
                                      return true;
                                  }
                                  // Turns the bulk copy on for a member with its own block and off
                                  // for one inside the sample, whose bytes came with the enclosing
                                  // copy. The sequence member kind is passed on unchanged.
                                  CopyScope scope(run, whole, run.src->sequenceMemberKind);
                                  return copyRun(de, se, in->memberTc, nested, run, childAliased);
                              });
}

bool copySequenceSlot(void *dst, const void *src, const MOXXCdrProgram *program,
                      const MOXXCdrInstruction *in, uint32_t dphase, uint32_t sphase,
                      const CopyRun &run, bool aliased) {
    const MOXXCdrProgram *nested = sampleProgram(in);
    if (!usable(nested)) {
        return false;
    }
    // Works on the slots themselves, as an optional sequence may be absent on one side and
    // copySequenceContent has to create or clear its record.
    return forEachElementPair(
        pointerSlot(dst, in, dphase), pointerSlot(const_cast<void *>(src), in, sphase), in, program,
        run.dst->languageBinding, run.src->languageBinding, [&](void *de, void *se) {
            if (de == se) {
                return true;
            }
            CopyScope scope(run, 0, in->memberKind);
            return copyRun(de, se, in->memberTc, nested, run, aliased);
        });
}

bool copySequenceContent(void *dst, const void *src, const MOXXCdrInstruction *in, uint32_t dphase,
                         uint32_t sphase, const CopyRun &run, bool aliased) {
    const MOXCdrTypeCode *seqTc = in->memberTc;
    const MOXCdrTypeCode *element = in->elementTc;
    const MOXXCdrSampleAccessInfo *sai = sequenceSai(seqTc);
    const bool optional = run.src->sequenceMemberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL;
    const MOXCdrTypeCodeMember member = substituteMember(optional);
    const uint32_t soff = in->memberOffsets[sphase];
    const uint32_t doff = in->memberOffsets[dphase];
    if (sai->getMemberValuePointer == nullptr || sai->setMemberElementCount == nullptr ||
        element == nullptr) {
        return false;
    }
    // Read before the destination is touched: the null state, the buffer and the length decide
    // everything that follows.
    MOXXCdrMemberValuePointer source{};
    uint32_t length = 0;
    sai->getMemberValuePointer(&source, const_cast<void *>(src), &length, soff, 0, seqTc, &member,
                               0, param(run.src));
    // Direct work on SeqRecord fields needs both the library's access info and a plain destination
    // binding. Everything else goes through the accessors alone.
    const bool own = isOwnSequence(sai) && !isNonPlainBinding(run.dst->languageBinding);
    MOXXCdrMemberElementCountResult target{};
    unsigned char failed = 1;
    if (own) {
        void *slot = bytes(dst) + doff;
        // Both forms forget the source's record without freeing anything. Kept, the record would
        // make the resize below reuse or release the source's buffer.
        if (aliased) {
            // The bulk copy left the source's record (or its pointer) here.
            if (optional) {
                *static_cast<void **>(slot) = nullptr;
            } else {
                std::memset(slot, 0, kSequenceRecordSize);
            }
        }
        // No source value means that the destination gives up its sequence too, including the
        // record when it is optional.
        if (source.isNull) {
            return releaseOwnSequence(slot, in, optional, run.dst);
        }
        // Never more elements than the bound, nor than the source's buffer holds.
        const SeqRecord *from = ownRecord(
            const_cast<unsigned char *>(static_cast<const unsigned char *>(src)) + soff, optional);
        // A length above the type's bound or the source's maximum, or a negative maximum, marks
        // the source record as inconsistent. The copy fails before the destination is resized or
        // its elements released, and no read runs past the source buffer.
        if (length > seqTc->length || from == nullptr || from->maximum < 0 ||
            length > static_cast<uint32_t>(from->maximum)) {
            return false;
        }
        SeqRecord *rec = ownRecord(slot, optional);
        unsigned char grow = 1;
        if (rec != nullptr) {
            // With a destination maximum of 8: a plain member receiving 3 elements keeps its
            // buffer and releases the first 3; receiving 10 it grows and releases all 8. An
            // optional member receiving 3 is resized to exactly 3 and also releases all 8.
            // Elements that stay behind in a kept buffer are released later, since
            // releaseOwnSequence walks the maximum.
            const uint32_t maximum = rec->maximum < 0 ? 0u : static_cast<uint32_t>(rec->maximum);
            // A plain member keeps a buffer that is large enough; an optional
            // one is sized to the source exactly.
            grow = optional ? (length != maximum ? 1 : 0) : (length > maximum ? 1 : 0);
            // Elements about to be overwritten (or freed) release what they own.
            const uint32_t overwritten = grow ? maximum : (length < maximum ? length : maximum);
            if (in->opCode == kAllocComplexSeq && !elementHasPluginFinalize(element) &&
                rec->contiguousBuffer != nullptr &&
                !finalizeElements(reinterpret_cast<unsigned char *>(rec->contiguousBuffer),
                                  overwritten, in, false, run.dst)) {
                return false;
            }
        }
        sai->setMemberElementCount(&target, &failed, dst, length, doff, seqTc, &member,
                                   optional ? 1 : 0, grow, 0, param(run.dst));
    } else {
        if (source.isNull) {
            return true;
        }
        // A foreign sequence type is emptied through its finalizer before being refilled; its
        // buffer cannot be inspected here as a SeqRecord can.
        if (!optional && sai->finalizeMember != nullptr) {
            sai->finalizeMember(dst, doff, &member, 0, param(run.dst));
        }
        const unsigned char grow = optional && sai->typeSize[dphase] != 0 ? 1 : 0;
        sai->setMemberElementCount(&target, &failed, dst, length, doff, seqTc, &member, grow, grow,
                                   0, param(run.dst));
    }
    // An empty sequence may come without a buffer; with elements to store, a missing buffer is a
    // failure.
    if (target.failed || (target.buffer == nullptr && length > 0)) {
        run.dst->outOfMemory = 1;
        return false;
    }
    // Nothing to copy, or both samples already share one buffer, where copying would replace its
    // elements by themselves.
    if (length == 0 || target.buffer == source.value) {
        return true;
    }
    auto *to = static_cast<unsigned char *>(target.buffer);
    const auto *from = static_cast<const unsigned char *>(source.value);
    switch (in->opCode) {
    case kAllocPrimitiveSeq:
        // Primitive elements hold no pointers, so their bytes are all there is to copy; the
        // product is formed in 64 bits.
        std::memcpy(to, from, uint64_t{length} * initSize(in));
        return true;
    case kAllocComplexSeq: {
        const MOXXCdrProgram *nested = sampleProgram(in);
        const uint32_t size = typeSize(element, 0);
        if (!usable(nested) || size == 0) {
            return false;
        }
        // All elements are copied in bulk, then each is run with aliased set, so every pointer
        // taken from the source is replaced by a copy the destination owns. Three elements of 24
        // bytes: 72 bytes are copied, then runs follow at 0, 24 and 48.
        std::memcpy(to, from, uint64_t{length} * size);
        // The flag is off because the elements' bytes are already in place; a second bulk copy per
        // element would first finalize slots that hold the source's pointers.
        CopyScope scope(run, 0, 0);
        for (uint32_t i = 0; i < length; ++i) {
            if (!copyRun(to + uint64_t{i} * size, from + uint64_t{i} * size, element, nested, run,
                         true)) {
                return false;
            }
        }
        return true;
    }
    case kAllocStringSeq:
    case kAllocWStringSeq: {
        const bool wide = kindOf(element) == MOX_CDR_TK_WSTRING;
        for (uint32_t i = 0; i < length; ++i) {
            // No bulk copy was made for text, so these slots are the destination's own and aliased
            // is false; texts already there are reused or freed.
            if (!copyText(reinterpret_cast<void **>(to) + i,
                          reinterpret_cast<void *const *>(from)[i], false, wide, run.dst)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

bool copyInstruction(void *dst, const void *src, const MOXXCdrProgram *program,
                     const MOXXCdrInstruction *in, const CopyRun &run, bool aliased) {
    // The phases are computed for each side apart, from its own address and binding, so the same
    // member can lie at different offsets in the two samples.
    const uint32_t dphase = phaseOf(dst, run.dst->languageBinding);
    const uint32_t sphase = phaseOf(src, run.src->languageBinding);
    switch (in->opCode) {
    case kAllocPrimitive:
        return copyPrimitive(dst, src, in, dphase, sphase, run, aliased);
    case kAllocString:
    case kAllocWString:
        return copyStrings(dst, src, program, in, dphase, sphase, run, aliased);
    case kAllocComplex:
    case kAllocArray:
        return copyComplex(dst, src, program, in, dphase, sphase, run, aliased);
    case kAllocSeq:
        return copySequenceSlot(dst, src, program, in, dphase, sphase, run, aliased);
    case kAllocComplexSeq:
    case kAllocWStringSeq:
    case kAllocStringSeq:
    case kAllocPrimitiveSeq:
        return copySequenceContent(dst, src, in, dphase, sphase, run, aliased);
    default:
        return false;
    }
}

// Optionally copies the sample's bytes, then walks the program to give the destination its own
// copy of whatever lies behind a pointer. While aliased is true, pointers in dst belong to src and
// may be overwritten but not freed.
bool copyRun(void *dst, const void *src, const MOXCdrTypeCode *tc, const MOXXCdrProgram *program,
             const CopyRun &run, bool aliased) {
    const MOXCdrTypeCode *type = typeOf(tc, program);
    if (!usable(program)) {
        report(kKindCopyFailure, type, nullptr, __func__, __LINE__);
        return false;
    }
    // Both contexts take the type's binding before any phase is computed.
    BindingScope srcScope(run.src, type);
    BindingScope dstScope(run.dst, type);
    const MOXXCdrSampleAccessInfo *sai = saiOf(type);
    if (run.src->wholeSampleFirst && sai != nullptr && sai != &MOXXCdr_g_sai_seq) {
        // What the destination owned goes first: the bulk copy overwrites its slots.
        if (!aliased && !finalizeRun(dst, type, program, nullptr, false, run.dst)) {
            report(kKindCopyFailure, type, nullptr, __func__, __LINE__);
            return false;
        }
        // From here on every pointer slot in dst has the source's value. The flag makes the
        // instructions below replace those pointers instead of releasing what they point to.
        std::memcpy(dst, src, sai->typeSize[phaseOf(src, run.src->languageBinding)]);
        aliased = true;
    }
    uint32_t first = 0;
    uint32_t end = program->instructionCount;
    if (isUnionProgram(program) && end > 0) {
        // The source decides the branch. The destination's own discriminator may have named
        // another one, whose content was released before the bulk copy.
        if (!findUnionStart(&first, program, src, nullptr, run.src)) {
            report(kKindCopyFailure, type, nullptr, __func__, __LINE__);
            return false;
        }
        // The active branch owns nothing, so there is no pointer to replace.
        if (first >= end) {
            return true;
        }
        end = first + 1;
    }
    for (uint32_t i = first; i < end; ++i) {
        const MOXXCdrInstruction *in = &program->instructions[i];
        if (!copyInstruction(dst, src, program, in, run, aliased)) {
            report(kKindCopyFailure, type, in, __func__, __LINE__);
            return false;
        }
    }
    return true;
}

} // namespace

namespace pavo::xcdr::sample {

bool releaseOptionalMember(void *sample, const MOXXCdrProgram *release,
                           const MOXCdrTypeCodeMember *member, MOXXCdrSampleProgramContext *ctx) {
    if (sample == nullptr || member == nullptr || !usable(release)) {
        return false;
    }
    BindingScope scope(ctx, typeOf(release->typeCode, release));
    for (uint32_t i = 0; i < release->instructionCount; ++i) {
        const MOXXCdrInstruction *in = &release->instructions[i];
        // The descriptor is matched by address, so it has to be the very object the program's
        // instructions refer to; an equal copy would not be found and the call would succeed
        // without releasing anything.
        if (in->member == member && in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL) {
            // Full release: with optionalOnly false the member's contents go as well as its block.
            return finalizeInstruction(sample, release, in, false, ctx);
        }
    }
    return true;
}

} // namespace pavo::xcdr::sample

extern "C" {

void MOXXCdrInterpreter_logInitializeError(const struct MOXCdrTypeCode *typeCode,
                                           const struct MOXXCdrInstruction *instruction,
                                           const char *functionName, int line) {
    report(kKindInitializeFailure, typeCode, instruction, functionName, line);
}

int MOXXCdrSampleInterpreter_initializeSampleWInstruction(
    void *sample, struct MOXCdrTypeCode *typeCode, struct MOXXCdrProgram *program,
    const struct MOXXCdrSampleInitializeOptions *options, int32_t firstInstruction,
    int32_t instructionCount, struct MOXXCdrSampleProgramContext *context) {
    // The program is checked here because initializeRange uses it at once. context must be
    // non-null too, as its binding and flags are changed during the run.
    if (sample == nullptr || !usable(program) || options == nullptr || context == nullptr) {
        report(kKindInitializeFailure, typeCode, nullptr, __func__, __LINE__);
        return 0;
    }
    const InitRun run{options, context};
    return initializeRange(sample, typeCode, program, firstInstruction, instructionCount, run) ? 1
                                                                                               : 0;
}

int MOXXCdrSampleInterpreter_getUnionStartInstruction(uint32_t *index,
                                                      const struct MOXXCdrProgram *program,
                                                      const void *sample,
                                                      const int32_t *discriminator,
                                                      struct MOXXCdrSampleProgramContext *context) {
    // The sample may be null when the discriminator is given, since it is then not read.
    if (index == nullptr || !usable(program) || context == nullptr ||
        (sample == nullptr && discriminator == nullptr)) {
        return 0;
    }
    // Needed when the discriminator is read from the sample: the phase depends on the type's
    // binding.
    BindingScope scope(context, program->typeCode);
    return findUnionStart(index, program, sample, discriminator, context) ? 1 : 0;
}

int MOXXCdrSampleInterpreter_initializeUnion(void *sample, struct MOXCdrTypeCode *typeCode,
                                             struct MOXXCdrProgram *program,
                                             const struct MOXXCdrSampleInitializeOptions *options,
                                             int32_t discriminator,
                                             struct MOXXCdrSampleProgramContext *context) {
    const MOXCdrTypeCode *type = program != nullptr ? typeOf(typeCode, program) : typeCode;
    if (sample == nullptr || !usable(program) || options == nullptr || context == nullptr ||
        program->instructionCount == 0) {
        report(kKindInitializeFailure, type, nullptr, __func__, __LINE__);
        return 0;
    }
    BindingScope scope(context, type);
    uint32_t index = 0;
    // The branch follows from the requested discriminator, not from the one now stored in the
    // sample.
    if (!findUnionStart(&index, program, sample, &discriminator, context)) {
        report(kKindInitializeFailure, type, nullptr, __func__, __LINE__);
        return 0;
    }
    // A count of 1 puts the run in allocate mode, so an optional branch gets its storage. An index
    // equal to instructionCount means that the branch has no instruction, and just the
    // discriminator is set.
    if (index < program->instructionCount &&
        !MOXXCdrSampleInterpreter_initializeSampleWInstruction(
            sample, typeCode, program, options, static_cast<int32_t>(index), 1, context)) {
        report(kKindInitializeFailure, type, &program->instructions[index], __func__, __LINE__);
        return 0;
    }
    // Written after the branch, because that run may zero the whole sample first, which would wipe
    // a discriminator set earlier.
    const MOXXCdrInstruction *disc = &program->instructions[0];
    void *address =
        memberAddress(sample, disc, phaseOf(sample, context->languageBinding), 0, context);
    if (!writeDiscriminator(address, program->discriminatorKind, discriminator)) {
        report(kKindInitializeFailure, type, disc, __func__, __LINE__);
        return 0;
    }
    return 1;
}

int MOXXCdrSampleInterpreter_initializeSequenceMembers(
    void *buffer, struct MOXCdrTypeCode *typeCode, struct MOXXCdrProgram *program,
    uint32_t firstElement, uint32_t lastElement, struct MOXXCdrSampleProgramContext *context) {
    if (!usable(program) || context == nullptr) {
        report(kKindInitializeFailure, typeCode, nullptr, __func__, __LINE__);
        return 0;
    }
    // lastElement is inclusive, so a last below the first is the empty range and succeeds.
    if (program->instructionCount == 0 || lastElement < firstElement) {
        return 1;
    }
    // The program is that of the sequence type, whose first instruction describes the elements.
    const MOXXCdrInstruction *in = &program->instructions[0];
    const MOXCdrTypeCode *element = in->elementTc;
    if (buffer == nullptr || element == nullptr) {
        report(kKindInitializeFailure, typeOf(typeCode, program), in, __func__, __LINE__);
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(in->elementCount) *
                          (in->opCode == kInitPrimitiveSeq ? initSize(in) : typeSize(element, 0));
    // For elements 2 to 4 of 16 bytes the count is 3, start lies 32 bytes into the buffer and 48
    // bytes are covered.
    const uint64_t count = static_cast<uint64_t>(lastElement) - firstElement + 1;
    unsigned char *start = bytes(buffer) + firstElement * size;
    const uint32_t elementKind = kindOf(element);
    if (elementKind != MOX_CDR_TK_ENUM) {
        // For strings the zeroing has to come first: textBuffer inspects and frees what a slot
        // points to, so leftover bytes would be taken for a pointer. Enumerations are skipped, as
        // every value is written below.
        std::memset(start, 0, count * size);
    }
    const MOXXCdrSampleInitializeOptions options{0, 0, 1};
    bool ok = true;
    switch (in->opCode) {
    case kInitComplexSeq: {
        const MOXXCdrProgram *nested = sampleProgram(in);
        const unsigned char whole = context->wholeSampleFirst;
        const InitRun run{&options, context};
        for (uint64_t i = 0; ok && i < count; ++i) {
            // initializeRange clears this flag after using it, so it is set again for every
            // element; otherwise the first element alone would get the whole-sample treatment.
            context->wholeSampleFirst = whole;
            ok = usable(nested) && initializeRange(start + i * size, element, nested, -1, -1, run);
        }
        break;
    }
    case kInitStringSeq:
    case kInitWStringSeq: {
        const MOXXCdrSampleAccessInfo *sai = saiOf(element);
        const bool wide = elementKind == MOX_CDR_TK_WSTRING;
        for (uint64_t i = 0; ok && i < count; ++i) {
            unsigned char *slot = start + i * size;
            void *text = nullptr;
            if (sai != nullptr && sai->setMemberElementCount != nullptr) {
                MOXXCdrMemberElementCountResult r{};
                unsigned char failed = 1;
                sai->setMemberElementCount(&r, &failed, slot, 1, 0, element, nullptr, 1, 1, 0,
                                           param(context));
                text = r.failed ? nullptr : r.buffer;
            } else {
                // Length 0 gives a buffer with room for the terminator, so a new string element is
                // an empty text and not null.
                text = textBuffer(reinterpret_cast<void **>(slot), 0, wide);
                if (text != nullptr) {
                    writeText(text, nullptr, 0, wide);
                }
            }
            if (text == nullptr) {
                context->outOfMemory = 1;
                ok = false;
            }
        }
        break;
    }
    case kInitPrimitiveSeq:
        if (elementKind == MOX_CDR_TK_ENUM) {
            // A zeroed instruction that has just the element type lets primitiveDefault choose the
            // enumeration's default or first enumerator. With no member set, a member default
            // cannot interfere.
            MOXXCdrInstruction probe{};
            probe.memberTc = const_cast<MOXCdrTypeCode *>(element);
            const uint64_t raw = primitiveDefault(&probe);
            // Steps over single values, not elements: an element made of several values
            // contributes elementCount of them, each initSize bytes apart.
            for (uint64_t i = 0; i < count * in->elementCount; ++i) {
                writePrimitive(start + i * initSize(in), raw, initSize(in));
            }
        }
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) {
        MOXXCdrInterpreter_logInitializeError(typeOf(typeCode, program), in, __func__, __LINE__);
        return 0;
    }
    return 1;
}

int MOXXCdrSampleInterpreter_resizeSequenceMember(void *sample, struct MOXXCdrProgram *program,
                                                  uint32_t instructionIndex, uint32_t newLength,
                                                  struct MOXXCdrSampleProgramContext *context) {
    // The index is checked against the program here because it comes straight from the caller and
    // is used to address the instruction table.
    if (sample == nullptr || !usable(program) || context == nullptr ||
        instructionIndex >= program->instructionCount) {
        report(kKindInitializeFailure, program != nullptr ? program->typeCode : nullptr, nullptr,
               __func__, __LINE__);
        return 0;
    }
    const MOXXCdrInstruction *in = &program->instructions[instructionIndex];
    const MOXCdrTypeCode *seqTc = in->memberTc;
    const MOXCdrTypeCode *type = program->typeCode;
    if (kindOf(seqTc) != MOX_CDR_TK_SEQUENCE) {
        MOXXCdrInterpreter_logInitializeError(type, in, __func__, __LINE__);
        return 0;
    }
    const uint32_t bound = seqTc->length;
    // A bound equal to the unbounded size means that there is no limit to enforce. For a bound of
    // 10, a request for 11 logs both numbers and leaves the sequence unchanged.
    if (newLength > bound && bound != MOXXCdrInterpreter_getUnboundedSize()) {
        MOXXCdrLogParam p[2]{};
        p[0].kind = MOX_XCDR_LOG_PARAM_INT;
        p[0].intValue = static_cast<int32_t>(newLength);
        p[1].kind = MOX_XCDR_LOG_PARAM_INT;
        p[1].intValue = static_cast<int32_t>(bound);
        MOXXCdrLog_logWithParams(kFile, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR,
                                 kKindExceedSeqMaxLength, 2, p);
        MOXXCdrInterpreter_logInitializeError(type, in, __func__, __LINE__);
        return 0;
    }
    const MOXXCdrSampleAccessInfo *sai = sequenceSai(seqTc);
    if (sai->setMemberElementCount == nullptr) {
        MOXXCdrInterpreter_logInitializeError(type, in, __func__, __LINE__);
        return 0;
    }
    MOXXCdrMemberElementCountResult r{};
    unsigned char failed = 1;
    // The real member descriptor is passed, unlike in the content functions, because this
    // instruction belongs to the enclosing type and knows its member.
    sai->setMemberElementCount(&r, &failed, sample, newLength, in->memberOffsets[0], seqTc,
                               in->member, 0, 1, 1, param(context));
    // An empty sequence has no buffer to return.
    if (r.failed || (r.buffer == nullptr && newLength > 0)) {
        MOXXCdrInterpreter_logInitializeError(type, in, __func__, __LINE__);
        return 0;
    }
    return 1;
}

int MOXXCdrSampleInterpreter_finalizeSample(void *sample, struct MOXCdrTypeCode *typeCode,
                                            struct MOXXCdrProgram *program,
                                            const int32_t *discriminator,
                                            const unsigned char *optionalMembersOnly,
                                            struct MOXXCdrSampleProgramContext *context) {
    // Just null is rejected here; a program whose generation failed goes on to finalizeRun, which
    // reports it with the type's name.
    if (sample == nullptr || program == nullptr || context == nullptr) {
        report(kKindFinalizeFailure, typeCode, nullptr, __func__, __LINE__);
        return 0;
    }
    // A null pointer means the same as 0: everything the sample owns is released.
    const bool optionalOnly = optionalMembersOnly != nullptr && *optionalMembersOnly != 0;
    return finalizeRun(sample, typeCode, program, discriminator, optionalOnly, context) ? 1 : 0;
}

int MOXXCdrSampleInterpreter_copySample(void *destination, const void *source,
                                        struct MOXCdrTypeCode *typeCode,
                                        struct MOXXCdrProgram *program,
                                        struct MOXXCdrSampleProgramContext *sourceContext,
                                        struct MOXXCdrSampleProgramContext *destinationContext) {
    if (destination == nullptr || source == nullptr || program == nullptr ||
        sourceContext == nullptr || destinationContext == nullptr) {
        report(kKindCopyFailure, typeCode, nullptr, __func__, __LINE__);
        return 0;
    }
    // Copying a sample onto itself must stop here: the bulk step would first finalize the
    // destination and so destroy the source.
    if (destination == source) {
        return 1;
    }
    const CopyRun run{sourceContext, destinationContext};
    // The destination starts unaliased, as its pointers are still its own. Whether its bytes are
    // replaced in bulk depends on wholeSampleFirst in sourceContext, which the caller sets.
    return copyRun(destination, source, typeCode, program, run, false) ? 1 : 0;
}

} // extern "C"
