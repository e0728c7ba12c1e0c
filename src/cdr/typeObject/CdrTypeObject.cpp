// Element operations of the TypeObject records and their sequence instances.
#include <cstring>

#include "cdr/cdr_typeObject.h"
#include "osapi/osapi_heap.h"
#include "typeObject/CdrTypeObject.h"
#include "typeObject/CdrTypeObjectInstances.h"

namespace {

using pavo::cdr::sequence::Ops;

// Kinds up to 13 make MOXCdrTypeObjectTypeId_copy take primitive_type_id; from 14 on it takes
// constructed_type_id. A change here changes which member of a type id is carried over.
constexpr MOXCdrTypeObjectTypeKind kLastPrimitiveKind = 13;
// The first kind above the primitive range, so a newly initialized type id selects
// constructed_type_id, which starts at 0.
constexpr MOXCdrTypeObjectTypeKind kTypeIdDefaultKind = 14;
// valueWidth gives one byte for this kind. It is also the kind that a reset puts back, whatever
// the value held before.
constexpr MOXCdrTypeObjectTypeKind kValueDefaultKind = 1;
// The one kind whose value is a pointer to wide characters instead of bytes held in the branch
// storage. It therefore needs its own path when a value is copied, switched or released.
constexpr MOXCdrTypeObjectTypeKind kStringKind = MOX_CDR_TYPE_OBJECT_STRING_VALUE_KIND;
// Counts characters without the terminator. The copies below accept a text of exactly kNameMax
// characters and then write kNameMax + 1, for narrow names and wide string values alike.
constexpr uint32_t kNameMax = MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH;

// The values must stay consecutive from kEnumeration to kModule. The range test in
// MOXCdrTypeObjectTypeLibraryElement_isCaseHandled and the index into kBranches both subtract
// kEnumeration, so a gap or a reordered value would select the wrong operations.
enum ElementKind : MOXCdrTypeObjectTypeLibraryElementKind {
    kEnumeration = 14,
    kBitSet = 15,
    kAlias = 16,
    kArray = 17,
    kSequence = 18,
    kString = 19,
    kMap = 20,
    kUnion = 21,
    kStructure = 22,
    kAnnotation = 23,
    kModule = 24,
};

} // namespace

// The sequences' own operations are defined in CdrTypeObjectSequences<n>.cpp,
// a quarter of the list in each, so that their compiles run side by side.

namespace {

// A sequence field of a record: with allocateMemory a fresh sequence with room
// for one element under the record's pointer policy; without, emptied in place.
template <class Instance>
int initializeNested(typename Instance::Seq *s, unsigned char allocatePointers,
                     unsigned char allocateMemory) {
    using O = Ops<Instance>;
    // The old content of the sequence is overwritten here, not released, so this path is for
    // storage that holds no live sequence. The pointer policy is set before setMaximum, so that
    // the room for the first element is made with the policy already in place. Only the result of
    // setMaximum decides success.
    if (allocateMemory) {
        O::initialize(s);
        O::setElementPointersAllocation(s, allocatePointers);
        return O::setMaximum(s, 1);
    }
    // This path works on the sequence's present state, so the sequence must have been initialized
    // earlier. Setting the length to zero counts as success without a look at the result.
    O::setLength(s, 0);
    return 1;
}

// Sets up a name in one of two modes: a new buffer with allocateMemory, or the existing buffer
// made empty without it. The record initializers pass their own allocateMemory through, so one
// flag decides the mode for a whole tree of records.
int initializeName(MOXCdrTypeObjectObjectName *name, unsigned char allocateMemory) {
    if (name == nullptr) {
        return 0;
    }
    // The pointer is overwritten without a look at its old value, because fresh storage may hold
    // anything. Calling this on a live name would lose the buffer it already has.
    if (allocateMemory) {
        *name = CdrTypeObjectInfrastructure_stringAlloc(kNameMax);
        return *name != nullptr;
    }
    // A name that has no buffer stays null and still counts as success. Such a field cannot take
    // part in copyName until a buffer is put there.
    if (*name != nullptr) {
        (*name)[0] = '\0';
    }
    return 1;
}

// Releases whatever buffer the field points at, including one a caller put there. Such a buffer
// must therefore belong to this record alone and be one that MOXOsapiHeap_freeString can release.
void finalizeName(MOXCdrTypeObjectObjectName *name) {
    if (name != nullptr && *name != nullptr) {
        MOXOsapiHeap_freeString(*name);
        *name = nullptr; // a second finalize frees nothing
    }
}

// Copies text into the buffer the destination already has and allocates nothing. A destination
// must therefore have been initialized with allocateMemory, or been given a buffer of kNameMax + 1
// characters, before any record copy reaches its name.
int copyName(MOXCdrTypeObjectObjectName *dst, const MOXCdrTypeObjectObjectName *src) {
    if (dst == nullptr || src == nullptr || *src == nullptr || *dst == nullptr) {
        return 0;
    }
    // Looking one character past the limit tells a text that just fits from one that is too long,
    // without reading further. With a limit of 4, "abcd" gives 4 and is copied, while "abcde"
    // gives 5 and is refused before the destination is touched.
    const size_t n = strnlen(*src, kNameMax + 1);
    if (n > kNameMax) {
        return 0;
    }
    // The extra character is the terminator. memmove permits overlap, so source and destination
    // may be the same buffer.
    std::memmove(*dst, *src, n + 1);
    return 1;
}

// Length of a wide string, or kNameMax + 1 when it has more characters.
uint32_t boundedWideLength(const MOXCdrWchar *s) {
    uint32_t n = 0;
    // The count is tested before the character is read, so the last index read is kNameMax. If
    // that character is not zero either, n becomes kNameMax + 1 and the loop stops, which the
    // caller takes as too long.
    while (n <= kNameMax && s[n] != 0) {
        ++n;
    }
    return n;
}

// Width of the value an annotation member value of this kind carries; 0 for
// the string and for kinds without a value.
size_t valueWidth(MOXCdrTypeObjectTypeKind kind) {
    // Widths are in bytes and tell MOXCdrTypeObjectAnnotationMemberValue_copy how much of the
    // branch storage to move. Kind 5 moves 4 bytes and kind 11 moves 16. Kind 0 falls to the
    // default, and the copy turns that zero width into a failure. A new kind needs a case here
    // before its values can be copied.
    switch (kind) {
    case 1:
    case 2:
    case 12:
        return 1;
    case 3:
    case 4:
    case 13:
        return 2;
    case 5:
    case 6:
    case 9:
    case 14:
        return 4;
    case 7:
    case 8:
    case 10:
        return 8;
    case 11:
        return 16;
    default:
        return 0;
    }
}

} // namespace

// Finds the text buffer of a value. Under the string kind a pointer set in the branch storage
// takes precedence, since a caller may have put its own buffer there; under other kinds those
// bytes belong to another value and must not be read as a pointer, so string_buffer is used.
MOXCdrWchar *
pavo::cdr::typeObject::annotationValueBuffer(const MOXCdrTypeObjectAnnotationMemberValue *v) {
    if (v->_d == kStringKind && v->_u.string_value != nullptr) {
        return v->_u.string_value;
    }
    return v->string_buffer;
}

// Records the buffer in string_buffer under every kind, so that it can be found again while
// another branch is in use. The branch storage gets the pointer only under the string kind,
// because writing it under another kind would overwrite that kind's value.
void pavo::cdr::typeObject::attachAnnotationValueBuffer(MOXCdrTypeObjectAnnotationMemberValue *v,
                                                        MOXCdrWchar *buffer) {
    v->string_buffer = buffer;
    if (v->_d == kStringKind) {
        v->_u.string_value = buffer;
    }
}

// Switches a value to another kind, with the value zeroed and the text buffer carried across.
// MOXCdrTypeObjectAnnotationMemberValue_copy uses it to prepare the destination, and the
// initializer uses it for a reset.
void pavo::cdr::typeObject::setAnnotationValueKind(MOXCdrTypeObjectAnnotationMemberValue *v,
                                                   MOXCdrTypeObjectTypeKind kind) {
    // Must come before the next two statements: the lookup depends on the old kind, and the
    // pointer may sit in the storage that memset is about to clear.
    MOXCdrWchar *buffer = annotationValueBuffer(v);
    v->_d = kind;
    // Clears the whole branch storage, not just the width of the new kind, so no bytes of a wider
    // earlier value remain. Only the pointer is cleared; the characters in the buffer stay as they
    // were.
    std::memset(&v->_u, 0, sizeof v->_u);
    attachAnnotationValueBuffer(v, buffer);
}

extern "C" {

// ---- the convenience forms of every record ---------------------------------

#define PAVO_RECORD_CONVENIENCE_(T)                                                                \
    PAVO_EXPORT int T##_initialize(T *sample) {                                                    \
        return T##_initialize_ex(sample, 1, 1);                                                    \
    }                                                                                              \
    PAVO_EXPORT void T##_finalize(T *sample) {                                                     \
        T##_finalize_ex(sample, 1);                                                                \
    }
// The record list hands each entry over as a sequence name and a record name. The convenience
// functions need only the record, so this adapter drops the first argument.
#define PAVO_RECORD_CONVENIENCE_SEQ_(Seq, T) PAVO_RECORD_CONVENIENCE_(T)
// For each record T in the list this defines T_initialize, which calls T_initialize_ex(sample, 1,
// 1), and T_finalize, which calls T_finalize_ex(sample, 1). The first initialize flag decides
// whether a library behind a pointer gets storage. The second marks the storage as fresh: with 1,
// old content is overwritten; with 0, a live record is reset and keeps its buffers. Calling
// T_initialize on a live record therefore loses what it owned. Copies write into existing storage,
// so a destination is initialized before its first copy.
MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES(PAVO_RECORD_CONVENIENCE_SEQ_)
#undef PAVO_RECORD_CONVENIENCE_SEQ_
#undef PAVO_RECORD_CONVENIENCE_

// ---- plain values ------------------------------------------------------------

#define PAVO_SCALAR_RECORD_(T, initial)                                                            \
    PAVO_EXPORT int T##_initialize_ex(T *sample, unsigned char, unsigned char) {                   \
        if (sample == nullptr) {                                                                   \
            return 0;                                                                              \
        }                                                                                          \
        *sample = (initial);                                                                       \
        return 1;                                                                                  \
    }                                                                                              \
    PAVO_EXPORT void T##_finalize_ex(T *, unsigned char) {}                                        \
    PAVO_EXPORT int T##_copy(T *destination, const T *source) {                                    \
        if (destination == nullptr || source == nullptr) {                                         \
            return 0;                                                                              \
        }                                                                                          \
        *destination = *source;                                                                    \
        return 1;                                                                                  \
    }

PAVO_SCALAR_RECORD_(MOXCdrTypeObjectTypeKind, 0)
PAVO_SCALAR_RECORD_(MOXCdrTypeObjectPrimitiveTypeId, 0)
PAVO_SCALAR_RECORD_(MOXCdrTypeObjectMemberId, 0)
PAVO_SCALAR_RECORD_(MOXCdrTypeObjectTypeFlag, 1)
PAVO_SCALAR_RECORD_(MOXCdrTypeObjectMemberFlag, 1)
PAVO_SCALAR_RECORD_(MOXCdrTypeObjectLong, 0)
PAVO_SCALAR_RECORD_(MOXCdrTypeObjectBound, 0)
PAVO_SCALAR_RECORD_(MOXCdrTypeObjectTypeLibraryElementKind, kAlias)
#undef PAVO_SCALAR_RECORD_

// ---- names ---------------------------------------------------------------------

PAVO_EXPORT int MOXCdrTypeObjectObjectName_initialize_ex(MOXCdrTypeObjectObjectName *sample,
                                                         unsigned char,
                                                         unsigned char allocateMemory) {
    // The pointer flag has no meaning for a name, so only allocateMemory is passed on.
    return initializeName(sample, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectObjectName_finalize_ex(MOXCdrTypeObjectObjectName *sample,
                                                        unsigned char) {
    finalizeName(sample);
}

PAVO_EXPORT int MOXCdrTypeObjectObjectName_copy(MOXCdrTypeObjectObjectName *destination,
                                                const MOXCdrTypeObjectObjectName *source) {
    return copyName(destination, source);
}

// ---- type id ---------------------------------------------------------------------

PAVO_EXPORT MOXCdrTypeObjectTypeKind MOXCdrTypeObjectTypeId_getDefaultDiscriminator(void) {
    return kTypeIdDefaultKind;
}

// Gives a type id kind 14 and a zero id. Both flags are accepted only to match the signature of
// the other records: a type id is set the same way whether it is fresh or reset.
PAVO_EXPORT int MOXCdrTypeObjectTypeId_initialize_ex(MOXCdrTypeObjectTypeId *sample,
                                                     unsigned char allocatePointers,
                                                     unsigned char allocateMemory) {
    if (sample == nullptr) {
        return 0;
    }
    sample->_d = kTypeIdDefaultKind;
    // Both members of _u are set, with constructed_type_id written last because it is the one the
    // default kind selects. It thus ends at zero whatever storage the two have in common.
    if (!MOXCdrTypeObjectPrimitiveTypeId_initialize_ex(&sample->_u.primitive_type_id,
                                                       allocatePointers, allocateMemory)) {
        return 0;
    }
    sample->_u.constructed_type_id = 0;
    return 1;
}

// A type id owns no heap storage, so there is nothing to release. The records that contain one
// still call this, which keeps their finalizers in step with their initializers.
PAVO_EXPORT void MOXCdrTypeObjectTypeId_finalize_ex(MOXCdrTypeObjectTypeId *, unsigned char) {}

PAVO_EXPORT int MOXCdrTypeObjectTypeId_copy(MOXCdrTypeObjectTypeId *destination,
                                            const MOXCdrTypeObjectTypeId *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    destination->_d = source->_d;
    // Only the member that the source kind selects is read. Kind 13 still copies
    // primitive_type_id, and kind 14 is the first to copy constructed_type_id.
    if (source->_d <= kLastPrimitiveKind) {
        destination->_u.primitive_type_id = source->_u.primitive_type_id;
    } else {
        destination->_u.constructed_type_id = source->_u.constructed_type_id;
    }
    return 1;
}

// ---- annotation member value ---------------------------------------------------

PAVO_EXPORT MOXCdrTypeObjectTypeKind
MOXCdrTypeObjectAnnotationMemberValue_getDefaultDiscriminator(void) {
    return kValueDefaultKind;
}

// Fresh storage gets a wide buffer and kind 1; a live value goes back to kind 1 and zero and keeps
// its buffer. The choice matters to the caller, since the fresh path forgets any buffer the value
// already had.
PAVO_EXPORT int
MOXCdrTypeObjectAnnotationMemberValue_initialize_ex(MOXCdrTypeObjectAnnotationMemberValue *sample,
                                                    unsigned char, unsigned char allocateMemory) {
    if (sample == nullptr) {
        return 0;
    }
    if (allocateMemory) {
        // Fresh storage: whatever it held is not released. The buffer is in
        // the branch storage, where a caller writes a string value, and stays
        // the record's in string_buffer once another branch is written there.
        sample->_d = kValueDefaultKind;
        // Zeroed before the allocation, so that no stale bytes are left in the branch storage if
        // the allocation fails.
        std::memset(&sample->_u, 0, sizeof sample->_u);
        sample->string_buffer = CdrTypeObjectInfrastructure_wstringAlloc(kNameMax);
        sample->_u.string_value = sample->string_buffer;
        // When the allocation fails, string_buffer and string_value are both null and the record
        // reports failure. The enclosing initializers pass that 0 straight on.
        return sample->string_buffer != nullptr;
    }
    // The buffer is taken over before the value is cleared, so a reset allocates nothing and
    // cannot fail.
    pavo::cdr::typeObject::setAnnotationValueKind(sample, kValueDefaultKind);
    return 1;
}

// Releases up to two buffers: the one kept in string_buffer and, under the string kind, a
// different one that a caller put in string_value. The comparisons between the two pointers keep
// one buffer from being released twice.
PAVO_EXPORT void
MOXCdrTypeObjectAnnotationMemberValue_finalize_ex(MOXCdrTypeObjectAnnotationMemberValue *sample,
                                                  unsigned char) {
    if (sample == nullptr) {
        return;
    }
    // Saved first, because the branch pointer is compared with it twice before the buffer is
    // released.
    MOXCdrWchar *owned = sample->string_buffer;
    // The kind is tested first, since string_value means a pointer only under the string kind. A
    // buffer released here must be one that MOXOsapiHeap_freeArray can take, so a caller must not
    // point string_value at static or stack text.
    if (sample->_d == kStringKind && sample->_u.string_value != owned) {
        // A string value a caller gave a buffer of its own.
        MOXOsapiHeap_freeArray(sample->_u.string_value);
        sample->_u.string_value = nullptr;
    }
    // Clears a branch pointer that would otherwise dangle once the buffer is gone. The kind is not
    // tested, because a freshly initialized value has kind 1 while string_value already equals
    // string_buffer. Such a value skips the release above, has its pointer cleared here, and has
    // its buffer released once below.
    if (owned != nullptr && sample->_u.string_value == owned) {
        sample->_u.string_value = nullptr;
    }
    MOXOsapiHeap_freeArray(owned);
    sample->string_buffer = nullptr;
}

// Copies the kind and the value it selects, and for a string the characters as well, so the two
// records do not share a buffer. The destination's kind is changed before the value is checked: on
// failure it can already have the source's kind and a zeroed value.
PAVO_EXPORT int
MOXCdrTypeObjectAnnotationMemberValue_copy(MOXCdrTypeObjectAnnotationMemberValue *destination,
                                           const MOXCdrTypeObjectAnnotationMemberValue *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // Needed for correctness, not just speed: preparing the destination zeroes its value, which
    // would wipe the source before it was read if the two were one record.
    if (destination == source) {
        return 1;
    }
    // After this call the destination has the source's kind. Under the string kind its
    // string_value points at its own buffer, which is what makes the read of string_value as the
    // target valid.
    pavo::cdr::typeObject::setAnnotationValueKind(destination, source->_d);
    if (source->_d == kStringKind) {
        const MOXCdrWchar *from = source->_u.string_value;
        MOXCdrWchar *to = destination->_u.string_value;
        // A string cannot be copied from a null text or into a value that has no buffer, since
        // nothing is allocated here.
        if (from == nullptr || to == nullptr) {
            return 0;
        }
        const uint32_t n = boundedWideLength(from);
        // A text of kNameMax characters still fits; one more is refused before a character is
        // written.
        if (n > kNameMax) {
            return 0;
        }
        // The size covers the terminator and is counted in bytes. A text of 3 characters moves 4 *
        // sizeof(MOXCdrWchar) bytes.
        std::memmove(to, from, (static_cast<size_t>(n) + 1) * sizeof(MOXCdrWchar));
        return 1;
    }
    const size_t width = valueWidth(source->_d);
    // A kind that valueWidth does not list fails here, and with it the copy of the record that
    // contains the value.
    if (width == 0) {
        return 0;
    }
    // Only the bytes that belong to the kind are taken. For kind 3 that is 2 bytes, and the rest
    // of the destination's branch storage keeps the zeros written above.
    std::memcpy(&destination->_u, &source->_u, width);
    return 1;
}

// ---- annotation usage ------------------------------------------------------------

PAVO_EXPORT int
MOXCdrTypeObjectAnnotationUsageMember_initialize_ex(MOXCdrTypeObjectAnnotationUsageMember *sample,
                                                    unsigned char allocatePointers,
                                                    unsigned char allocateMemory) {
    if (sample == nullptr) {
        return 0;
    }
    // The id starts at 0, and the value gets its own wide buffer when allocateMemory is set. The
    // chain stops at the first failure and does not undo the steps before it.
    return MOXCdrTypeObjectMemberId_initialize_ex(&sample->member_id, allocatePointers,
                                                  allocateMemory) &&
           MOXCdrTypeObjectAnnotationMemberValue_initialize_ex(&sample->value, allocatePointers,
                                                               allocateMemory);
}

PAVO_EXPORT void
MOXCdrTypeObjectAnnotationUsageMember_finalize_ex(MOXCdrTypeObjectAnnotationUsageMember *sample,
                                                  unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectMemberId_finalize_ex(&sample->member_id, deletePointers);
    // The value is the part that owns memory; finalizing the id releases nothing.
    MOXCdrTypeObjectAnnotationMemberValue_finalize_ex(&sample->value, deletePointers);
}

PAVO_EXPORT int
MOXCdrTypeObjectAnnotationUsageMember_copy(MOXCdrTypeObjectAnnotationUsageMember *destination,
                                           const MOXCdrTypeObjectAnnotationUsageMember *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The id is written before the value is tried, so a value that cannot be copied leaves the
    // destination with the new id.
    return MOXCdrTypeObjectMemberId_copy(&destination->member_id, &source->member_id) &&
           MOXCdrTypeObjectAnnotationMemberValue_copy(&destination->value, &source->value);
}

PAVO_EXPORT int
MOXCdrTypeObjectAnnotationUsage_initialize_ex(MOXCdrTypeObjectAnnotationUsage *sample,
                                              unsigned char allocatePointers,
                                              unsigned char allocateMemory) {
    // The type id is set up before the list, and a failure there leaves the list unvisited. The
    // null test comes first in the condition because the address of a field is taken right after
    // it.
    if (sample == nullptr ||
        !MOXCdrTypeObjectTypeId_initialize_ex(&sample->type_id, allocatePointers, allocateMemory)) {
        return 0;
    }
    // Fresh storage gets a list with room for one usage member; a reset empties the existing list.
    // The list's result becomes the result of the whole record.
    return initializeNested<MOXCdrTypeObjectAnnotationUsageMemberSeqInstance>(
        &sample->member, allocatePointers, allocateMemory);
}

PAVO_EXPORT void
MOXCdrTypeObjectAnnotationUsage_finalize_ex(MOXCdrTypeObjectAnnotationUsage *sample,
                                            unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->type_id, deletePointers);
    // The sequence finalizer takes no deletePointers argument, so the flag reaches only the direct
    // fields of the record.
    MOXCdrTypeObjectAnnotationUsageMemberSeq_finalize(&sample->member);
}

PAVO_EXPORT int
MOXCdrTypeObjectAnnotationUsage_copy(MOXCdrTypeObjectAnnotationUsage *destination,
                                     const MOXCdrTypeObjectAnnotationUsage *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The list goes through the copy_no_alloc form, and initialization set the destination list's
    // maximum to 1. A caller that is about to copy longer lists should keep that starting size in
    // mind. The same applies to the other records that contain lists.
    return MOXCdrTypeObjectTypeId_copy(&destination->type_id, &source->type_id) &&
           MOXCdrTypeObjectAnnotationUsageMemberSeq_copy_no_alloc(&destination->member,
                                                                  &source->member);
}

// ---- type property and type header -----------------------------------------------

PAVO_EXPORT int MOXCdrTypeObjectTypeProperty_initialize_ex(MOXCdrTypeObjectTypeProperty *sample,
                                                           unsigned char allocatePointers,
                                                           unsigned char allocateMemory) {
    if (sample == nullptr) {
        return 0;
    }
    // A new property has flag 1, type id kind 14 with id 0 and, with allocateMemory, a name
    // buffer. On a reset the flag and type id go back to the same values and the name is emptied
    // in its own buffer.
    return MOXCdrTypeObjectTypeFlag_initialize_ex(&sample->flag, allocatePointers,
                                                  allocateMemory) &&
           MOXCdrTypeObjectTypeId_initialize_ex(&sample->type_id, allocatePointers,
                                                allocateMemory) &&
           initializeName(&sample->name, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectTypeProperty_finalize_ex(MOXCdrTypeObjectTypeProperty *sample,
                                                          unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectTypeFlag_finalize_ex(&sample->flag, deletePointers);
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->type_id, deletePointers);
    // The name is the only part of a property that owns memory. It is released whatever
    // deletePointers says.
    finalizeName(&sample->name);
}

PAVO_EXPORT int MOXCdrTypeObjectTypeProperty_copy(MOXCdrTypeObjectTypeProperty *destination,
                                                  const MOXCdrTypeObjectTypeProperty *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The name comes last and is the step that can refuse: it fails if either side has no buffer
    // or the text is too long. By then the flag and type id are already overwritten.
    return MOXCdrTypeObjectTypeFlag_copy(&destination->flag, &source->flag) &&
           MOXCdrTypeObjectTypeId_copy(&destination->type_id, &source->type_id) &&
           copyName(&destination->name, &source->name);
}

// Builds the header that the structure, union, annotation, alias, collection, bit set and
// enumeration types embed as parent. A change in how it is set up or copied therefore reaches all
// of these.
PAVO_EXPORT int MOXCdrTypeObjectType_initialize_ex(MOXCdrTypeObjectType *sample,
                                                   unsigned char allocatePointers,
                                                   unsigned char allocateMemory) {
    if (sample == nullptr || !MOXCdrTypeObjectTypeProperty_initialize_ex(
                                 &sample->property, allocatePointers, allocateMemory)) {
        return 0;
    }
    // The header's annotation list is nested two levels deep: each usage contains a list of usage
    // members, and each of those has a value with a wide buffer of its own.
    return initializeNested<MOXCdrTypeObjectAnnotationUsageSeqInstance>(
        &sample->annotation, allocatePointers, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectType_finalize_ex(MOXCdrTypeObjectType *sample,
                                                  unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectTypeProperty_finalize_ex(&sample->property, deletePointers);
    // Runs after the property; the two own separate storage, so neither finalizer needs the
    // other's data.
    MOXCdrTypeObjectAnnotationUsageSeq_finalize(&sample->annotation);
}

PAVO_EXPORT int MOXCdrTypeObjectType_copy(MOXCdrTypeObjectType *destination,
                                          const MOXCdrTypeObjectType *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The property must copy before the annotations are tried. A name that is refused leaves the
    // destination's annotation list as it was.
    return MOXCdrTypeObjectTypeProperty_copy(&destination->property, &source->property) &&
           MOXCdrTypeObjectAnnotationUsageSeq_copy_no_alloc(&destination->annotation,
                                                            &source->annotation);
}

// Fills the caller's sequence with the flag values and replaces what it held. The sequence must be
// a live, initialized one, since it is resized in place.
PAVO_EXPORT int MOXCdrTypeObjectMemberFlag_getValues(MOXCdrTypeObjectMemberFlagSeq *values) {
    // Single bits, so they can be combined in one flag word: 1 and 4 together give 5.
    static constexpr MOXCdrTypeObjectMemberFlag kFlags[] = {1, 2, 4, 8};
    constexpr int32_t n = sizeof kFlags / sizeof kFlags[0];
    // The maximum is raised before the length, because a length of 4 needs room for four elements.
    // Either step can fail, and then no value is written.
    if (!MOXCdrTypeObjectMemberFlagSeq_set_maximum(values, n) ||
        !MOXCdrTypeObjectMemberFlagSeq_set_length(values, n)) {
        return 0;
    }
    // Fetched only after the resize, which may have moved the elements to another buffer.
    MOXCdrTypeObjectMemberFlag *buffer =
        MOXCdrTypeObjectMemberFlagSeq_get_contiguous_buffer(values);
    std::memcpy(buffer, kFlags, sizeof kFlags);
    return 1;
}

// ---- member property, member, structure ------------------------------------------

PAVO_EXPORT int MOXCdrTypeObjectMemberProperty_initialize_ex(MOXCdrTypeObjectMemberProperty *sample,
                                                             unsigned char allocatePointers,
                                                             unsigned char allocateMemory) {
    if (sample == nullptr) {
        return 0;
    }
    // The flag starts at 1, the member id at 0 and the type id at kind 14. The order matches the
    // copy and the finalizer below, so a new field should be added to all three.
    return MOXCdrTypeObjectMemberFlag_initialize_ex(&sample->flag, allocatePointers,
                                                    allocateMemory) &&
           MOXCdrTypeObjectMemberId_initialize_ex(&sample->member_id, allocatePointers,
                                                  allocateMemory) &&
           MOXCdrTypeObjectTypeId_initialize_ex(&sample->type_id, allocatePointers,
                                                allocateMemory) &&
           initializeName(&sample->name, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectMemberProperty_finalize_ex(MOXCdrTypeObjectMemberProperty *sample,
                                                            unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectMemberFlag_finalize_ex(&sample->flag, deletePointers);
    MOXCdrTypeObjectMemberId_finalize_ex(&sample->member_id, deletePointers);
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->type_id, deletePointers);
    finalizeName(&sample->name);
}

PAVO_EXPORT int MOXCdrTypeObjectMemberProperty_copy(MOXCdrTypeObjectMemberProperty *destination,
                                                    const MOXCdrTypeObjectMemberProperty *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // Member id and type id are plain values and are written before the name is checked. A result
    // of 0 therefore does not mean the destination is unchanged.
    return MOXCdrTypeObjectMemberFlag_copy(&destination->flag, &source->flag) &&
           MOXCdrTypeObjectMemberId_copy(&destination->member_id, &source->member_id) &&
           MOXCdrTypeObjectTypeId_copy(&destination->type_id, &source->type_id) &&
           copyName(&destination->name, &source->name);
}

PAVO_EXPORT int MOXCdrTypeObjectMember_initialize_ex(MOXCdrTypeObjectMember *sample,
                                                     unsigned char allocatePointers,
                                                     unsigned char allocateMemory) {
    // The property's name buffer is allocated before the annotation list is touched. If the
    // property fails, the list is not set up at all.
    if (sample == nullptr || !MOXCdrTypeObjectMemberProperty_initialize_ex(
                                 &sample->property, allocatePointers, allocateMemory)) {
        return 0;
    }
    return initializeNested<MOXCdrTypeObjectAnnotationUsageSeqInstance>(
        &sample->annotation, allocatePointers, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectMember_finalize_ex(MOXCdrTypeObjectMember *sample,
                                                    unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectMemberProperty_finalize_ex(&sample->property, deletePointers);
    MOXCdrTypeObjectAnnotationUsageSeq_finalize(&sample->annotation);
}

PAVO_EXPORT int MOXCdrTypeObjectMember_copy(MOXCdrTypeObjectMember *destination,
                                            const MOXCdrTypeObjectMember *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The structure's member list and the parent of union and annotation members rely on this
    // copy, so its failure makes theirs fail too.
    return MOXCdrTypeObjectMemberProperty_copy(&destination->property, &source->property) &&
           MOXCdrTypeObjectAnnotationUsageSeq_copy_no_alloc(&destination->annotation,
                                                            &source->annotation);
}

PAVO_EXPORT int MOXCdrTypeObjectStructureType_initialize_ex(MOXCdrTypeObjectStructureType *sample,
                                                            unsigned char allocatePointers,
                                                            unsigned char allocateMemory) {
    // Header, base type and member list are built in that order, and the first failure ends the
    // call. The base type starts as kind 14 with id 0.
    if (sample == nullptr ||
        !MOXCdrTypeObjectType_initialize_ex(&sample->parent, allocatePointers, allocateMemory) ||
        !MOXCdrTypeObjectTypeId_initialize_ex(&sample->base_type, allocatePointers,
                                              allocateMemory)) {
        return 0;
    }
    return initializeNested<MOXCdrTypeObjectMemberSeqInstance>(&sample->member, allocatePointers,
                                                               allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectStructureType_finalize_ex(MOXCdrTypeObjectStructureType *sample,
                                                           unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectType_finalize_ex(&sample->parent, deletePointers);
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->base_type, deletePointers);
    // Finalizing the list is what releases the members with their names and annotations; the two
    // calls before it deal only with the header and base type.
    MOXCdrTypeObjectMemberSeq_finalize(&sample->member);
}

PAVO_EXPORT int MOXCdrTypeObjectStructureType_copy(MOXCdrTypeObjectStructureType *destination,
                                                   const MOXCdrTypeObjectStructureType *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The copies run from the header to the member list, and each needs the one before it to
    // succeed. After a failure the destination can hold the source's header with its own old
    // members.
    return MOXCdrTypeObjectType_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectTypeId_copy(&destination->base_type, &source->base_type) &&
           MOXCdrTypeObjectMemberSeq_copy_no_alloc(&destination->member, &source->member);
}

// ---- union and annotation types --------------------------------------------------

PAVO_EXPORT int MOXCdrTypeObjectUnionMember_initialize_ex(MOXCdrTypeObjectUnionMember *sample,
                                                          unsigned char allocatePointers,
                                                          unsigned char allocateMemory) {
    // The common member part is built first, through the embedded parent, and the label list is
    // added only if that worked.
    if (sample == nullptr ||
        !MOXCdrTypeObjectMember_initialize_ex(&sample->parent, allocatePointers, allocateMemory)) {
        return 0;
    }
    // The labels are plain numbers, so their list needs no pointer policy for its elements. The
    // flag is still passed, as for any other nested list.
    return initializeNested<MOXCdrTypeObjectLongSeqInstance>(&sample->label, allocatePointers,
                                                             allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectUnionMember_finalize_ex(MOXCdrTypeObjectUnionMember *sample,
                                                         unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectMember_finalize_ex(&sample->parent, deletePointers);
    MOXCdrTypeObjectLongSeq_finalize(&sample->label);
}

PAVO_EXPORT int MOXCdrTypeObjectUnionMember_copy(MOXCdrTypeObjectUnionMember *destination,
                                                 const MOXCdrTypeObjectUnionMember *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // A member whose name or annotations cannot be copied keeps its old labels, since the list is
    // reached only after the parent succeeds.
    return MOXCdrTypeObjectMember_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectLongSeq_copy_no_alloc(&destination->label, &source->label);
}

PAVO_EXPORT int MOXCdrTypeObjectUnionType_initialize_ex(MOXCdrTypeObjectUnionType *sample,
                                                        unsigned char allocatePointers,
                                                        unsigned char allocateMemory) {
    if (sample == nullptr ||
        !MOXCdrTypeObjectType_initialize_ex(&sample->parent, allocatePointers, allocateMemory)) {
        return 0;
    }
    // Unlike a structure, this type has no base type id, so the member list follows the header
    // directly.
    return initializeNested<MOXCdrTypeObjectUnionMemberSeqInstance>(
        &sample->member, allocatePointers, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectUnionType_finalize_ex(MOXCdrTypeObjectUnionType *sample,
                                                       unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectType_finalize_ex(&sample->parent, deletePointers);
    // Releases the union members, and through them both their label lists and the names in their
    // parents.
    MOXCdrTypeObjectUnionMemberSeq_finalize(&sample->member);
}

PAVO_EXPORT int MOXCdrTypeObjectUnionType_copy(MOXCdrTypeObjectUnionType *destination,
                                               const MOXCdrTypeObjectUnionType *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    return MOXCdrTypeObjectType_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectUnionMemberSeq_copy_no_alloc(&destination->member, &source->member);
}

PAVO_EXPORT int
MOXCdrTypeObjectAnnotationMember_initialize_ex(MOXCdrTypeObjectAnnotationMember *sample,
                                               unsigned char allocatePointers,
                                               unsigned char allocateMemory) {
    if (sample == nullptr ||
        !MOXCdrTypeObjectMember_initialize_ex(&sample->parent, allocatePointers, allocateMemory)) {
        return 0;
    }
    // The default value brings a wide buffer of its own, so each annotation member owns at least
    // two text buffers once initialized with allocateMemory: its name and this one.
    return MOXCdrTypeObjectAnnotationMemberValue_initialize_ex(&sample->default_value,
                                                               allocatePointers, allocateMemory);
}

PAVO_EXPORT void
MOXCdrTypeObjectAnnotationMember_finalize_ex(MOXCdrTypeObjectAnnotationMember *sample,
                                             unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectMember_finalize_ex(&sample->parent, deletePointers);
    // The value owns its buffers apart from the parent, so both finalizers are needed to release
    // the whole member.
    MOXCdrTypeObjectAnnotationMemberValue_finalize_ex(&sample->default_value, deletePointers);
}

PAVO_EXPORT int
MOXCdrTypeObjectAnnotationMember_copy(MOXCdrTypeObjectAnnotationMember *destination,
                                      const MOXCdrTypeObjectAnnotationMember *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The default value can refuse even when the member part succeeds, for example with kind 0,
    // for which valueWidth gives no bytes. The parent then already holds the source's data.
    return MOXCdrTypeObjectMember_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectAnnotationMemberValue_copy(&destination->default_value,
                                                      &source->default_value);
}

PAVO_EXPORT int MOXCdrTypeObjectAnnotationType_initialize_ex(MOXCdrTypeObjectAnnotationType *sample,
                                                             unsigned char allocatePointers,
                                                             unsigned char allocateMemory) {
    // The steps match those of a structure type, but the two are separate records with different
    // member types, so a change to one does not carry over to the other.
    if (sample == nullptr ||
        !MOXCdrTypeObjectType_initialize_ex(&sample->parent, allocatePointers, allocateMemory) ||
        !MOXCdrTypeObjectTypeId_initialize_ex(&sample->base_type, allocatePointers,
                                              allocateMemory)) {
        return 0;
    }
    return initializeNested<MOXCdrTypeObjectAnnotationMemberSeqInstance>(
        &sample->member, allocatePointers, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectAnnotationType_finalize_ex(MOXCdrTypeObjectAnnotationType *sample,
                                                            unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectType_finalize_ex(&sample->parent, deletePointers);
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->base_type, deletePointers);
    // Each element has a default value as well as the common member part, and both are released
    // through the sequence.
    MOXCdrTypeObjectAnnotationMemberSeq_finalize(&sample->member);
}

PAVO_EXPORT int MOXCdrTypeObjectAnnotationType_copy(MOXCdrTypeObjectAnnotationType *destination,
                                                    const MOXCdrTypeObjectAnnotationType *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    return MOXCdrTypeObjectType_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectTypeId_copy(&destination->base_type, &source->base_type) &&
           MOXCdrTypeObjectAnnotationMemberSeq_copy_no_alloc(&destination->member, &source->member);
}

// ---- alias, collection, array, map, sequence, string --------------------------------

PAVO_EXPORT int MOXCdrTypeObjectAliasType_initialize_ex(MOXCdrTypeObjectAliasType *sample,
                                                        unsigned char allocatePointers,
                                                        unsigned char allocateMemory) {
    // An alias is a header and one type id with no list of its own, so the result is just the
    // chain of the two steps. The null test must stay first, because && keeps the later terms from
    // using the pointer.
    return sample != nullptr &&
           MOXCdrTypeObjectType_initialize_ex(&sample->parent, allocatePointers, allocateMemory) &&
           MOXCdrTypeObjectTypeId_initialize_ex(&sample->base_type, allocatePointers,
                                                allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectAliasType_finalize_ex(MOXCdrTypeObjectAliasType *sample,
                                                       unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectType_finalize_ex(&sample->parent, deletePointers);
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->base_type, deletePointers);
}

PAVO_EXPORT int MOXCdrTypeObjectAliasType_copy(MOXCdrTypeObjectAliasType *destination,
                                               const MOXCdrTypeObjectAliasType *source) {
    // Both pointers are tested before a field is used. The type id copy succeeds for any kind, so
    // once the header is copied the whole alias is.
    return destination != nullptr && source != nullptr &&
           MOXCdrTypeObjectType_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectTypeId_copy(&destination->base_type, &source->base_type);
}

PAVO_EXPORT int MOXCdrTypeObjectCollectionType_initialize_ex(MOXCdrTypeObjectCollectionType *sample,
                                                             unsigned char allocatePointers,
                                                             unsigned char allocateMemory) {
    if (sample == nullptr ||
        !MOXCdrTypeObjectType_initialize_ex(&sample->parent, allocatePointers, allocateMemory) ||
        !MOXCdrTypeObjectTypeId_initialize_ex(&sample->element_type, allocatePointers,
                                              allocateMemory)) {
        return 0;
    }
    // A plain value, set after the steps that can fail. It goes back to 0 on a reset as well,
    // whatever allocateMemory says.
    sample->element_shared = 0;
    return 1;
}

PAVO_EXPORT void MOXCdrTypeObjectCollectionType_finalize_ex(MOXCdrTypeObjectCollectionType *sample,
                                                            unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectType_finalize_ex(&sample->parent, deletePointers);
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->element_type, deletePointers);
}

PAVO_EXPORT int MOXCdrTypeObjectCollectionType_copy(MOXCdrTypeObjectCollectionType *destination,
                                                    const MOXCdrTypeObjectCollectionType *source) {
    if (destination == nullptr || source == nullptr ||
        !MOXCdrTypeObjectType_copy(&destination->parent, &source->parent) ||
        !MOXCdrTypeObjectTypeId_copy(&destination->element_type, &source->element_type)) {
        return 0;
    }
    // Reached only when the header and element type have both been copied, so a failed copy leaves
    // the destination's old value here.
    destination->element_shared = source->element_shared;
    return 1;
}

PAVO_EXPORT int MOXCdrTypeObjectArrayType_initialize_ex(MOXCdrTypeObjectArrayType *sample,
                                                        unsigned char allocatePointers,
                                                        unsigned char allocateMemory) {
    // The collection part embeds the type header in turn, so an array reaches its name through two
    // levels of parent.
    if (sample == nullptr || !MOXCdrTypeObjectCollectionType_initialize_ex(
                                 &sample->parent, allocatePointers, allocateMemory)) {
        return 0;
    }
    // An array has a list of bounds, where the map, sequence and string types have a single one. A
    // fresh array has room for one entry.
    return initializeNested<MOXCdrTypeObjectBoundSeqInstance>(&sample->bound, allocatePointers,
                                                              allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectArrayType_finalize_ex(MOXCdrTypeObjectArrayType *sample,
                                                       unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectCollectionType_finalize_ex(&sample->parent, deletePointers);
    MOXCdrTypeObjectBoundSeq_finalize(&sample->bound);
}

PAVO_EXPORT int MOXCdrTypeObjectArrayType_copy(MOXCdrTypeObjectArrayType *destination,
                                               const MOXCdrTypeObjectArrayType *source) {
    // The bounds are copied last, so a refusal in the collection part leaves the destination with
    // its old bounds.
    return destination != nullptr && source != nullptr &&
           MOXCdrTypeObjectCollectionType_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectBoundSeq_copy_no_alloc(&destination->bound, &source->bound);
}

PAVO_EXPORT int MOXCdrTypeObjectMapType_initialize_ex(MOXCdrTypeObjectMapType *sample,
                                                      unsigned char allocatePointers,
                                                      unsigned char allocateMemory) {
    // A map adds a second type id to the element type held in the collection part. Both start as
    // kind 14 with id 0, and the bound starts at 0.
    return sample != nullptr &&
           MOXCdrTypeObjectCollectionType_initialize_ex(&sample->parent, allocatePointers,
                                                        allocateMemory) &&
           MOXCdrTypeObjectTypeId_initialize_ex(&sample->key_element_type, allocatePointers,
                                                allocateMemory) &&
           MOXCdrTypeObjectBound_initialize_ex(&sample->bound, allocatePointers, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectMapType_finalize_ex(MOXCdrTypeObjectMapType *sample,
                                                     unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    MOXCdrTypeObjectCollectionType_finalize_ex(&sample->parent, deletePointers);
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->key_element_type, deletePointers);
    // Like the key type before it, the bound owns nothing. Names and annotations are released
    // through the parent.
    MOXCdrTypeObjectBound_finalize_ex(&sample->bound, deletePointers);
}

PAVO_EXPORT int MOXCdrTypeObjectMapType_copy(MOXCdrTypeObjectMapType *destination,
                                             const MOXCdrTypeObjectMapType *source) {
    // Only the parent copy can fail for data that is present, since it reaches names and lists.
    // The key type and bound are plain values that follow it.
    return destination != nullptr && source != nullptr &&
           MOXCdrTypeObjectCollectionType_copy(&destination->parent, &source->parent) &&
           MOXCdrTypeObjectTypeId_copy(&destination->key_element_type, &source->key_element_type) &&
           MOXCdrTypeObjectBound_copy(&destination->bound, &source->bound);
}

// The sequence and string types: a collection type and a bound.
#define PAVO_BOUNDED_COLLECTION_(T)                                                                \
    PAVO_EXPORT int T##_initialize_ex(T *sample, unsigned char allocatePointers,                   \
                                      unsigned char allocateMemory) {                              \
        return sample != nullptr &&                                                                \
               MOXCdrTypeObjectCollectionType_initialize_ex(&sample->parent, allocatePointers,     \
                                                            allocateMemory) &&                     \
               MOXCdrTypeObjectBound_initialize_ex(&sample->bound, allocatePointers,               \
                                                   allocateMemory);                                \
    }                                                                                              \
    PAVO_EXPORT void T##_finalize_ex(T *sample, unsigned char deletePointers) {                    \
        if (sample == nullptr) {                                                                   \
            return;                                                                                \
        }                                                                                          \
        MOXCdrTypeObjectCollectionType_finalize_ex(&sample->parent, deletePointers);               \
        MOXCdrTypeObjectBound_finalize_ex(&sample->bound, deletePointers);                         \
    }                                                                                              \
    PAVO_EXPORT int T##_copy(T *destination, const T *source) {                                    \
        return destination != nullptr && source != nullptr &&                                      \
               MOXCdrTypeObjectCollectionType_copy(&destination->parent, &source->parent) &&       \
               MOXCdrTypeObjectBound_copy(&destination->bound, &source->bound);                    \
    }
// Both types have the same two fields, parent and bound, so one macro defines their functions. A
// field added to just one of them would need functions of its own. The bound starts at 0.
PAVO_BOUNDED_COLLECTION_(MOXCdrTypeObjectSequenceType)
PAVO_BOUNDED_COLLECTION_(MOXCdrTypeObjectStringType)
#undef PAVO_BOUNDED_COLLECTION_

// ---- bits and enumerated constants: a number and a name --------------------------

#define PAVO_NAMED_VALUE_(T, field)                                                                \
    PAVO_EXPORT int T##_initialize_ex(T *sample, unsigned char, unsigned char allocateMemory) {    \
        if (sample == nullptr) {                                                                   \
            return 0;                                                                              \
        }                                                                                          \
        sample->field = 0;                                                                         \
        return initializeName(&sample->name, allocateMemory);                                      \
    }                                                                                              \
    PAVO_EXPORT void T##_finalize_ex(T *sample, unsigned char) {                                   \
        if (sample != nullptr) {                                                                   \
            finalizeName(&sample->name);                                                           \
        }                                                                                          \
    }                                                                                              \
    PAVO_EXPORT int T##_copy(T *destination, const T *source) {                                    \
        if (destination == nullptr || source == nullptr) {                                         \
            return 0;                                                                              \
        }                                                                                          \
        destination->field = source->field;                                                        \
        return copyName(&destination->name, &source->name);                                        \
    }
PAVO_NAMED_VALUE_(MOXCdrTypeObjectBit, index)
PAVO_NAMED_VALUE_(MOXCdrTypeObjectEnumeratedConstant, value)
#undef PAVO_NAMED_VALUE_

// ---- bit set and enumeration: a type header, a bound and a list --------------------

#define PAVO_BOUNDED_LIST_TYPE_(T, field, Seq)                                                     \
    PAVO_EXPORT int T##_initialize_ex(T *sample, unsigned char allocatePointers,                   \
                                      unsigned char allocateMemory) {                              \
        if (sample == nullptr ||                                                                   \
            !MOXCdrTypeObjectType_initialize_ex(&sample->parent, allocatePointers,                 \
                                                allocateMemory) ||                                 \
            !MOXCdrTypeObjectBound_initialize_ex(&sample->bit_bound, allocatePointers,             \
                                                 allocateMemory)) {                                \
            return 0;                                                                              \
        }                                                                                          \
        return initializeNested<Seq##Instance>(&sample->field, allocatePointers, allocateMemory);  \
    }                                                                                              \
    PAVO_EXPORT void T##_finalize_ex(T *sample, unsigned char deletePointers) {                    \
        if (sample == nullptr) {                                                                   \
            return;                                                                                \
        }                                                                                          \
        MOXCdrTypeObjectType_finalize_ex(&sample->parent, deletePointers);                         \
        MOXCdrTypeObjectBound_finalize_ex(&sample->bit_bound, deletePointers);                     \
        Seq##_finalize(&sample->field);                                                            \
    }                                                                                              \
    PAVO_EXPORT int T##_copy(T *destination, const T *source) {                                    \
        return destination != nullptr && source != nullptr &&                                      \
               MOXCdrTypeObjectType_copy(&destination->parent, &source->parent) &&                 \
               MOXCdrTypeObjectBound_copy(&destination->bit_bound, &source->bit_bound) &&          \
               Seq##_copy_no_alloc(&destination->field, &source->field);                           \
    }
PAVO_BOUNDED_LIST_TYPE_(MOXCdrTypeObjectBitSetType, bit, MOXCdrTypeObjectBitSeq)
PAVO_BOUNDED_LIST_TYPE_(MOXCdrTypeObjectEnumerationType, constant,
                        MOXCdrTypeObjectEnumeratedConstantSeq)
#undef PAVO_BOUNDED_LIST_TYPE_

// ---- modules and libraries -------------------------------------------------------

PAVO_EXPORT int MOXCdrTypeObjectModule_initialize_ex(MOXCdrTypeObjectModule *sample,
                                                     unsigned char allocatePointers,
                                                     unsigned char allocateMemory) {
    // The name is set up first, and a failure there returns before library is assigned or read.
    if (sample == nullptr || !initializeName(&sample->name, allocateMemory)) {
        return 0;
    }
    // A reset keeps the library if there is one and empties it in place. A module without a
    // library is left without one, even if allocatePointers is set, because this path allocates
    // nothing.
    if (!allocateMemory) {
        return sample->library == nullptr ||
               MOXCdrTypeObjectTypeLibrary_initialize_ex(sample->library, allocatePointers, 0);
    }
    // Assigned before the first return below, so a fresh module does not keep the random pointer
    // that its storage held.
    sample->library = nullptr;
    // Without allocatePointers the module is complete with no library. MOXCdrTypeObjectModule_copy
    // refuses such a module on either side until a library is attached.
    if (!allocatePointers) {
        return 1;
    }
    // Both the result and the pointer are tested, and the pointer is set to null again on failure,
    // so that a later finalize finds no library to release.
    if (!MOXOsapiHeap_allocateStructure(&sample->library, MOXCdrTypeObjectTypeLibrary) ||
        sample->library == nullptr) {
        sample->library = nullptr;
        return 0;
    }
    // A module's library can contain further modules, yet this does not nest without end: an
    // element built in the library starts as an enumeration type, not a module. If this step
    // fails, the library stays attached, so the module's finalizer can still release it.
    return MOXCdrTypeObjectTypeLibrary_initialize_ex(sample->library, allocatePointers,
                                                     allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectModule_finalize_ex(MOXCdrTypeObjectModule *sample,
                                                    unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    // The name goes in either case; deletePointers governs only the library.
    finalizeName(&sample->name);
    // With deletePointers 0 the library and the pointer to it stay as they are, which leaves the
    // library to whoever else holds it. Otherwise the content is finalized before the structure
    // that holds it is freed, and the pointer is cleared so that a second call skips this.
    if (deletePointers && sample->library != nullptr) {
        MOXCdrTypeObjectTypeLibrary_finalize_ex(sample->library, deletePointers);
        MOXOsapiHeap_freeStructure(sample->library);
        sample->library = nullptr;
    }
}

PAVO_EXPORT int MOXCdrTypeObjectModule_copy(MOXCdrTypeObjectModule *destination,
                                            const MOXCdrTypeObjectModule *source) {
    // The name is copied before the libraries are tested, so a missing library makes the copy fail
    // with the destination already renamed. The destination's library is not created here; it must
    // exist from initialization.
    if (destination == nullptr || source == nullptr ||
        !copyName(&destination->name, &source->name) || source->library == nullptr ||
        destination->library == nullptr) {
        return 0;
    }
    // Copies the elements into the destination's own library, so the two modules do not share one.
    // Nested modules come back through this function by way of the element copy.
    return MOXCdrTypeObjectTypeLibrary_copy(destination->library, source->library);
}

PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElement_isCaseHandled(MOXCdrTypeObjectTypeLibraryElementKind kind) {
    // One unsigned comparison tests both ends of the range. Kind 14 gives 0 and kind 24 gives 10,
    // which pass; kind 25 gives 11 and fails. Kind 13 wraps round to 4294967295 and fails too.
    // Without the casts, a kind below 14 could give a negative difference and pass.
    return static_cast<uint32_t>(kind) - static_cast<uint32_t>(kEnumeration) <=
           static_cast<uint32_t>(kModule - kEnumeration);
}

PAVO_EXPORT MOXCdrTypeObjectTypeLibraryElementKind
MOXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator(void) {
    // The element initializer uses this value. It differs from the kAlias that a kind gets when it
    // is initialized alone, so the two must not be used in place of each other.
    return kEnumeration;
}

PAVO_EXPORT int MOXCdrTypeObjectTypeLibraryElementKind_getValues(
    MOXCdrTypeObjectTypeLibraryElementKindSeq *values) {
    // These are the 11 element kinds in an order that is not numeric, so an entry's position says
    // nothing about its kind. A new kind has to be added here as well as to the enum and
    // kBranches.
    static constexpr MOXCdrTypeObjectTypeLibraryElementKind kKinds[] = {
        kAlias,    kAnnotation, kArray,     kBitSet, kEnumeration, kMap,
        kSequence, kString,     kStructure, kUnion,  kModule};
    constexpr int32_t n = sizeof kKinds / sizeof kKinds[0];
    // Room for all 11 values is made before the length is set, and the buffer is fetched only
    // after both have succeeded.
    if (!MOXCdrTypeObjectTypeLibraryElementKindSeq_set_maximum(values, n) ||
        !MOXCdrTypeObjectTypeLibraryElementKindSeq_set_length(values, n)) {
        return 0;
    }
    std::memcpy(MOXCdrTypeObjectTypeLibraryElementKindSeq_get_contiguous_buffer(values), kKinds,
                sizeof kKinds);
    return 1;
}

} // extern "C"

namespace {

// The operations of each branch of a library element, by kind.
struct Branch {
    // Takes the element and then allocatePointers and allocateMemory, in that order. It acts only
    // on the branch storage; setting _d is up to the caller.
    int (*initialize)(MOXCdrTypeObjectTypeLibraryElement *, unsigned char, unsigned char);
    // The flag is deletePointers. For a module it decides whether the nested library goes too.
    void (*finalize)(MOXCdrTypeObjectTypeLibraryElement *, unsigned char);
    // Destination first, then source. Both must already hold this branch, since each side's
    // storage is read as this record type.
    int (*copy)(MOXCdrTypeObjectTypeLibraryElement *, const MOXCdrTypeObjectTypeLibraryElement *);
};

// The lambdas capture nothing, so they convert to plain function pointers. Each one picks its own
// member of _u, which lets the code below handle an element without knowing the record type it
// holds.
#define PAVO_BRANCH_(T, member)                                                                    \
    Branch {                                                                                       \
        [](MOXCdrTypeObjectTypeLibraryElement *e, unsigned char p, unsigned char m) {              \
            return T##_initialize_ex(&e->_u.member, p, m);                                         \
        },                                                                                         \
            [](MOXCdrTypeObjectTypeLibraryElement *e, unsigned char d) {                           \
                T##_finalize_ex(&e->_u.member, d);                                                 \
            },                                                                                     \
            [](MOXCdrTypeObjectTypeLibraryElement *d,                                              \
               const MOXCdrTypeObjectTypeLibraryElement *s) {                                      \
                return T##_copy(&d->_u.member, &s->_u.member);                                     \
            }                                                                                      \
    }

// Indexed by kind - 14.
const Branch kBranches[] = {
    PAVO_BRANCH_(MOXCdrTypeObjectEnumerationType, enumeration_type),
    PAVO_BRANCH_(MOXCdrTypeObjectBitSetType, bitset_type),
    PAVO_BRANCH_(MOXCdrTypeObjectAliasType, alias_type),
    PAVO_BRANCH_(MOXCdrTypeObjectArrayType, array_type),
    PAVO_BRANCH_(MOXCdrTypeObjectSequenceType, sequence_type),
    PAVO_BRANCH_(MOXCdrTypeObjectStringType, string_type),
    PAVO_BRANCH_(MOXCdrTypeObjectMapType, map_type),
    PAVO_BRANCH_(MOXCdrTypeObjectUnionType, union_type),
    PAVO_BRANCH_(MOXCdrTypeObjectStructureType, structure_type),
    PAVO_BRANCH_(MOXCdrTypeObjectAnnotationType, annotation_type),
    PAVO_BRANCH_(MOXCdrTypeObjectModule, mod),
};
#undef PAVO_BRANCH_
// 24 - 14 + 1 gives 11 entries. The check catches a missing or extra entry but not two that are
// swapped, so the table's order has to be compared with the enum by hand.
static_assert(sizeof kBranches / sizeof kBranches[0] == kModule - kEnumeration + 1);

// Finds the operations for a kind, or null for a kind outside the table, which callers must test
// for. Kind 17 gives index 3, the array type. The range test runs before the index is used, so an
// element with an unknown kind does not read past the table.
const Branch *branchOf(MOXCdrTypeObjectTypeLibraryElementKind kind) {
    return MOXCdrTypeObjectTypeLibraryElement_isCaseHandled(kind) ? &kBranches[kind - kEnumeration]
                                                                  : nullptr;
}

// Releases the branch the element holds and leaves its storage zeroed, so that
// another branch can be built there.
void releaseBranch(MOXCdrTypeObjectTypeLibraryElement *e) {
    // The element's present kind selects the finalizer, so _d must still be the old one when this
    // is called. An unknown kind has no finalizer and is just zeroed. The argument 1 makes a
    // module give up its library too, which the zeroing below would otherwise lose.
    if (const Branch *b = branchOf(e->_d)) {
        b->finalize(e, 1);
    }
    // _d is not changed here. Until the caller sets it, the element names a branch whose storage
    // is all zero.
    std::memset(&e->_u, 0, sizeof e->_u);
}

} // namespace

extern "C" {

// Leaves the element as an enumeration type in both modes. Only a reset looks at the old kind;
// with allocateMemory the old _d may be random and is not read.
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElement_initialize_ex(MOXCdrTypeObjectTypeLibraryElement *sample,
                                                 unsigned char allocatePointers,
                                                 unsigned char allocateMemory) {
    if (sample == nullptr) {
        return 0;
    }
    if (allocateMemory) {
        // Fresh storage: nothing in it is released.
        std::memset(&sample->_u, 0, sizeof sample->_u);
    } else if (sample->_d != kEnumeration) {
        // A reset to the default branch must not treat another branch's
        // storage as an enumeration type.
        releaseBranch(sample);
    }
    // Set after the release above, which needs the old kind to choose the right finalizer.
    sample->_d = MOXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator();
    // With allocateMemory this builds the type's name and lists. On a reset it empties what an
    // enumeration type already has, or works on the zeroed storage left by another branch.
    return MOXCdrTypeObjectEnumerationType_initialize_ex(&sample->_u.enumeration_type,
                                                         allocatePointers, allocateMemory);
}

PAVO_EXPORT void
MOXCdrTypeObjectTypeLibraryElement_finalize_ex(MOXCdrTypeObjectTypeLibraryElement *sample,
                                               unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    // This leaves _d as it is, so the next statement can still use it to find the branch.
    MOXCdrTypeObjectTypeLibraryElementKind_finalize_ex(&sample->_d, deletePointers);
    // An element with a kind outside the table has no branch to finalize and is passed over.
    if (const Branch *b = branchOf(sample->_d)) {
        b->finalize(sample, deletePointers);
    }
}

// Copies the branch the source holds. If the kinds agree, the destination's existing buffers are
// written into; if they differ, its branch is released and a new one built first. A failure after
// that switch leaves the destination with the source's kind, not with its old content.
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElement_copy(MOXCdrTypeObjectTypeLibraryElement *destination,
                                        const MOXCdrTypeObjectTypeLibraryElement *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // An element copied onto itself already has the right content, so the branch operations are
    // not run with both sides on the same storage.
    if (destination == source) {
        return 1;
    }
    // Looked up from the source, because the destination is to end up with that kind. The test for
    // null is left until after the old branch has been released.
    const Branch *b = branchOf(source->_d);
    if (destination->_d != source->_d) {
        // Switch branches: release the old one, build the new one fresh.
        releaseBranch(destination);
        // The kind is set after the release and before the build, so _d matches the branch that is
        // about to be set up, even if setting it up fails.
        MOXCdrTypeObjectTypeLibraryElementKind_copy(&destination->_d, &source->_d);
        // Both flags are 1 because the storage has just been zeroed and holds no buffers, while
        // the copy that follows needs them. A module in particular needs the library that
        // allocatePointers gives it.
        if (b == nullptr || !b->initialize(destination, 1, 1)) {
            return 0;
        }
    }
    // b can still be null here when both elements have the same unknown kind, since the switch
    // above is then skipped. Nothing is copied in that case and the result is 0.
    return b != nullptr && b->copy(destination, source);
}

PAVO_EXPORT int MOXCdrTypeObjectTypeLibrary_initialize_ex(MOXCdrTypeObjectTypeLibrary *sample,
                                                          unsigned char allocatePointers,
                                                          unsigned char allocateMemory) {
    // The element list is all a library holds. Fresh storage gets room for one element; a reset
    // empties the list, which is how resetting a module or a TypeObject reaches its content.
    return sample != nullptr && initializeNested<MOXCdrTypeObjectTypeLibraryElementSeqInstance>(
                                    &sample->element, allocatePointers, allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObjectTypeLibrary_finalize_ex(MOXCdrTypeObjectTypeLibrary *sample,
                                                         unsigned char) {
    if (sample != nullptr) {
        // The flag is unused because the library has no pointer of its own. The pointers to
        // libraries are in the modules and in the TypeObject, and those finalizers test the flag.
        MOXCdrTypeObjectTypeLibraryElementSeq_finalize(&sample->element);
    }
}

PAVO_EXPORT int MOXCdrTypeObjectTypeLibrary_copy(MOXCdrTypeObjectTypeLibrary *destination,
                                                 const MOXCdrTypeObjectTypeLibrary *source) {
    // Elements are copied into the destination's list, so each library keeps its own. The result
    // is passed up to the module or TypeObject that holds the library.
    return destination != nullptr && source != nullptr &&
           MOXCdrTypeObjectTypeLibraryElementSeq_copy_no_alloc(&destination->element,
                                                               &source->element);
}

// ---- the TypeObject ----------------------------------------------------------------

PAVO_EXPORT int MOXCdrTypeObject_initialize_ex(MOXCdrTypeObject *sample,
                                               unsigned char allocatePointers,
                                               unsigned char allocateMemory) {
    if (sample == nullptr) {
        return 0;
    }
    // A reset keeps an existing library and empties it. A missing one is not created, so the_type
    // is then the only thing that changes.
    if (!allocateMemory) {
        if (sample->library != nullptr &&
            !MOXCdrTypeObjectTypeLibrary_initialize_ex(sample->library, allocatePointers, 0)) {
            return 0;
        }
    } else {
        // Cleared before allocatePointers is tested, so a fresh record built without a library has
        // a null pointer that the copy and the finalizer can test.
        sample->library = nullptr;
        if (allocatePointers) {
            // A failed allocation returns before the_type is set, with the library pointer null
            // again.
            if (!MOXOsapiHeap_allocateStructure(&sample->library, MOXCdrTypeObjectTypeLibrary) ||
                sample->library == nullptr) {
                sample->library = nullptr;
                return 0;
            }
            // A failure here leaves the allocated library in the record, so that finalizing with
            // deletePointers set can release it.
            if (!MOXCdrTypeObjectTypeLibrary_initialize_ex(sample->library, allocatePointers,
                                                           allocateMemory)) {
                return 0;
            }
        }
    }
    // Reached in both modes once the library part is done. The type id goes back to kind 14 with
    // id 0, so it refers to nothing that was in an emptied library.
    return MOXCdrTypeObjectTypeId_initialize_ex(&sample->the_type, allocatePointers,
                                                allocateMemory);
}

PAVO_EXPORT void MOXCdrTypeObject_finalize_ex(MOXCdrTypeObject *sample,
                                              unsigned char deletePointers) {
    if (sample == nullptr) {
        return;
    }
    // The elements are finalized before the library structure is freed, since the list lives
    // inside it. With deletePointers 0 the library is left alone and stays reachable through the
    // pointer.
    if (deletePointers && sample->library != nullptr) {
        MOXCdrTypeObjectTypeLibrary_finalize_ex(sample->library, deletePointers);
        MOXOsapiHeap_freeStructure(sample->library);
        sample->library = nullptr;
    }
    MOXCdrTypeObjectTypeId_finalize_ex(&sample->the_type, deletePointers);
}

PAVO_EXPORT int MOXCdrTypeObject_copy(MOXCdrTypeObject *destination,
                                      const MOXCdrTypeObject *source) {
    // Both sides need a library, so a record initialized with allocatePointers 0 can be neither
    // source nor destination until it has one. The test comes before any write, so this refusal
    // leaves the destination as it was.
    if (destination == nullptr || source == nullptr || source->library == nullptr ||
        destination->library == nullptr) {
        return 0;
    }
    // The library goes first, and the_type follows only if it succeeded. A failed copy thus keeps
    // the old type id, though the library's elements may already have changed.
    return MOXCdrTypeObjectTypeLibrary_copy(destination->library, source->library) &&
           MOXCdrTypeObjectTypeId_copy(&destination->the_type, &source->the_type);
}

// ---- type names ---------------------------------------------------------------------

#define PAVO_TYPENAME_(T) PAVO_EXPORT extern const char *const T##TYPENAME = #T;
// Each entry T in the list becomes a constant called T followed by TYPENAME, whose text is T as
// the macro receives it. The extern is needed because a const pointer at namespace scope would
// otherwise be local to this source, and other code could not link to it.
MOX_CDR_TYPE_OBJECT_TYPENAMES(PAVO_TYPENAME_)
#undef PAVO_TYPENAME_

} // extern "C"
