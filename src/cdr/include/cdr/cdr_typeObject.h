/* cdr/cdr_typeObject.h: the in-memory records of the TypeObject model, their
 * element operations and their sequences.
 *
 * Every record T has
 *   int  T_initialize_ex(T *, allocatePointers, allocateMemory)
 *   int  T_initialize(T *)                 -- _initialize_ex with 1, 1
 *   void T_finalize_ex(T *, deletePointers)
 *   void T_finalize(T *)                   -- _finalize_ex with 1
 *   int  T_copy(T *destination, const T *source)
 * and a sequence TSeq (cdr/cdr_sequence.h). A record that extends another
 * holds the base whole as its first field, `parent`; the operations run the
 * base first, then the fields in order, and initialize_ex and copy stop at the
 * first failure (returning 0). initialize_ex with allocateMemory gives every
 * name a buffer for 256 characters and every nested sequence room for one
 * element; without it an initialized record is reset in place, keeping its
 * buffers. A copy never allocates: the destination must already have room at
 * every level. Finalizing a zero-filled record releases nothing. None of the
 * record operations logs; the sequences log their failures. */
#ifndef cdr_typeObject_h
#define cdr_typeObject_h
#include "cdr/cdr_sequence.h"
#include "cdr/cdr_stream.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH 256
#define MOX_CDR_TYPE_OBJECT_STRING_VALUE_KIND 19

/* Kinds 0 to 13 are primitive; 14 (enumeration) and above are constructed. */
typedef uint16_t MOXCdrTypeObjectTypeKind;
typedef uint16_t MOXCdrTypeObjectPrimitiveTypeId;
typedef uint32_t MOXCdrTypeObjectMemberId;
/* A NUL-terminated name in a buffer of 257 bytes owned by the holder; NULL
 * when no buffer is attached. */
typedef char *MOXCdrTypeObjectObjectName;
typedef uint16_t MOXCdrTypeObjectTypeFlag;   /* initially 1 */
typedef uint16_t MOXCdrTypeObjectMemberFlag; /* initially 1 */
typedef int32_t MOXCdrTypeObjectLong;
typedef uint32_t MOXCdrTypeObjectBound;
/* 14 to 24; a fresh kind holds 16, a fresh library element 14. */
typedef int32_t MOXCdrTypeObjectTypeLibraryElementKind;
typedef int32_t MOXCdrLong;

typedef struct MOXCdrTypeObjectTypeId MOXCdrTypeObjectTypeId;
typedef struct MOXCdrTypeObjectAnnotationMemberValue MOXCdrTypeObjectAnnotationMemberValue;
typedef struct MOXCdrTypeObjectAnnotationUsageMember MOXCdrTypeObjectAnnotationUsageMember;
typedef struct MOXCdrTypeObjectAnnotationUsage MOXCdrTypeObjectAnnotationUsage;
typedef struct MOXCdrTypeObjectTypeProperty MOXCdrTypeObjectTypeProperty;
typedef struct MOXCdrTypeObjectType MOXCdrTypeObjectType;
typedef struct MOXCdrTypeObjectMemberProperty MOXCdrTypeObjectMemberProperty;
typedef struct MOXCdrTypeObjectMember MOXCdrTypeObjectMember;
typedef struct MOXCdrTypeObjectStructureType MOXCdrTypeObjectStructureType;
typedef struct MOXCdrTypeObjectUnionMember MOXCdrTypeObjectUnionMember;
typedef struct MOXCdrTypeObjectUnionType MOXCdrTypeObjectUnionType;
typedef struct MOXCdrTypeObjectAnnotationMember MOXCdrTypeObjectAnnotationMember;
typedef struct MOXCdrTypeObjectAnnotationType MOXCdrTypeObjectAnnotationType;
typedef struct MOXCdrTypeObjectAliasType MOXCdrTypeObjectAliasType;
typedef struct MOXCdrTypeObjectCollectionType MOXCdrTypeObjectCollectionType;
typedef struct MOXCdrTypeObjectArrayType MOXCdrTypeObjectArrayType;
typedef struct MOXCdrTypeObjectMapType MOXCdrTypeObjectMapType;
typedef struct MOXCdrTypeObjectSequenceType MOXCdrTypeObjectSequenceType;
typedef struct MOXCdrTypeObjectStringType MOXCdrTypeObjectStringType;
typedef struct MOXCdrTypeObjectBit MOXCdrTypeObjectBit;
typedef struct MOXCdrTypeObjectBitSetType MOXCdrTypeObjectBitSetType;
typedef struct MOXCdrTypeObjectEnumeratedConstant MOXCdrTypeObjectEnumeratedConstant;
typedef struct MOXCdrTypeObjectEnumerationType MOXCdrTypeObjectEnumerationType;
typedef struct MOXCdrTypeObjectModule MOXCdrTypeObjectModule;
typedef struct MOXCdrTypeObjectTypeLibraryElement MOXCdrTypeObjectTypeLibraryElement;
typedef struct MOXCdrTypeObjectTypeLibrary MOXCdrTypeObjectTypeLibrary;
typedef struct MOXCdrTypeObject MOXCdrTypeObject;

/* The sequence records (their operations follow the records). */
#define MOX_CDR_TYPE_OBJECT_SEQUENCES(X)                                                           \
    X(MOXCdrTypeObjectTypeKindSeq, MOXCdrTypeObjectTypeKind)                                       \
    X(MOXCdrTypeObjectObjectNameSeq, MOXCdrTypeObjectObjectName)                                   \
    X(MOXCdrTypeObjectPrimitiveTypeIdSeq, MOXCdrTypeObjectPrimitiveTypeId)                         \
    X(MOXCdrTypeObjectTypeIdSeq, MOXCdrTypeObjectTypeId)                                           \
    X(MOXCdrTypeObjectMemberIdSeq, MOXCdrTypeObjectMemberId)                                       \
    X(MOXCdrTypeObjectAnnotationMemberValueSeq, MOXCdrTypeObjectAnnotationMemberValue)             \
    X(MOXCdrTypeObjectAnnotationUsageMemberSeq, MOXCdrTypeObjectAnnotationUsageMember)             \
    X(MOXCdrTypeObjectAnnotationUsageSeq, MOXCdrTypeObjectAnnotationUsage)                         \
    X(MOXCdrTypeObjectTypeFlagSeq, MOXCdrTypeObjectTypeFlag)                                       \
    X(MOXCdrTypeObjectTypePropertySeq, MOXCdrTypeObjectTypeProperty)                               \
    X(MOXCdrTypeObjectTypeSeq, MOXCdrTypeObjectType)                                               \
    X(MOXCdrTypeObjectMemberFlagSeq, MOXCdrTypeObjectMemberFlag)                                   \
    X(MOXCdrTypeObjectMemberPropertySeq, MOXCdrTypeObjectMemberProperty)                           \
    X(MOXCdrTypeObjectMemberSeq, MOXCdrTypeObjectMember)                                           \
    X(MOXCdrTypeObjectStructureTypeSeq, MOXCdrTypeObjectStructureType)                             \
    X(MOXCdrTypeObjectLongSeq, MOXCdrTypeObjectLong)                                               \
    X(MOXCdrTypeObjectUnionMemberSeq, MOXCdrTypeObjectUnionMember)                                 \
    X(MOXCdrTypeObjectUnionTypeSeq, MOXCdrTypeObjectUnionType)                                     \
    X(MOXCdrTypeObjectAnnotationMemberSeq, MOXCdrTypeObjectAnnotationMember)                       \
    X(MOXCdrTypeObjectAnnotationTypeSeq, MOXCdrTypeObjectAnnotationType)                           \
    X(MOXCdrTypeObjectAliasTypeSeq, MOXCdrTypeObjectAliasType)                                     \
    X(MOXCdrTypeObjectBoundSeq, MOXCdrTypeObjectBound)                                             \
    X(MOXCdrTypeObjectCollectionTypeSeq, MOXCdrTypeObjectCollectionType)                           \
    X(MOXCdrTypeObjectArrayTypeSeq, MOXCdrTypeObjectArrayType)                                     \
    X(MOXCdrTypeObjectMapTypeSeq, MOXCdrTypeObjectMapType)                                         \
    X(MOXCdrTypeObjectSequenceTypeSeq, MOXCdrTypeObjectSequenceType)                               \
    X(MOXCdrTypeObjectStringTypeSeq, MOXCdrTypeObjectStringType)                                   \
    X(MOXCdrTypeObjectBitSeq, MOXCdrTypeObjectBit)                                                 \
    X(MOXCdrTypeObjectBitSetTypeSeq, MOXCdrTypeObjectBitSetType)                                   \
    X(MOXCdrTypeObjectEnumeratedConstantSeq, MOXCdrTypeObjectEnumeratedConstant)                   \
    X(MOXCdrTypeObjectEnumerationTypeSeq, MOXCdrTypeObjectEnumerationType)                         \
    X(MOXCdrTypeObjectTypeLibrarySeq, MOXCdrTypeObjectTypeLibrary)                                 \
    X(MOXCdrTypeObjectTypeLibraryElementSeq, MOXCdrTypeObjectTypeLibraryElement)                   \
    X(MOXCdrTypeObjectTypeLibraryElementKindSeq, MOXCdrTypeObjectTypeLibraryElementKind)           \
    X(MOXCdrTypeObjectModuleSeq, MOXCdrTypeObjectModule)                                           \
    X(MOXCdrTypeObjectSeq, MOXCdrTypeObject)                                                       \
    X(MOXCdrLongSeq, MOXCdrLong)

#define MOX_CDR_TYPE_OBJECT_SEQUENCE_RECORD_(Seq, T) MOX_SEQUENCE_RECORD(Seq, T);
MOX_CDR_TYPE_OBJECT_SEQUENCES(MOX_CDR_TYPE_OBJECT_SEQUENCE_RECORD_)
#undef MOX_CDR_TYPE_OBJECT_SEQUENCE_RECORD_

/* A type id: _u.primitive_type_id when _d is 0 to 13, else _u.constructed_type_id. */
struct MOXCdrTypeObjectTypeId {
    MOXCdrTypeObjectTypeKind _d;
    union {
        MOXCdrTypeObjectPrimitiveTypeId primitive_type_id;
        uint64_t constructed_type_id;
    } _u;
};

/* An annotation member value, branch chosen by _d (1 boolean ... 14 enumeration,
 * 19 string; other kinds carry no value). The record owns one wide-string
 * buffer of 257 characters at most, always in string_buffer: _u.string_value
 * points at it after _initialize_ex with memory and while _d is 19; writing
 * another branch's value over it loses nothing. */
struct MOXCdrTypeObjectAnnotationMemberValue {
    MOXCdrTypeObjectTypeKind _d;
    union {
        unsigned char boolean_value;
        unsigned char byte_value;
        int16_t int_16_value;
        uint16_t uint_16_value;
        int32_t int_32_value;
        uint32_t uint_32_value;
        int64_t int_64_value;
        uint64_t uint_64_value;
        float float_32_value;
        double float_64_value;
        unsigned char float_128_value[16];
        char character_value;
        MOXCdrWchar wide_character_value;
        int32_t enumeration_value;
        MOXCdrWchar *string_value;
    } _u;
    MOXCdrWchar *string_buffer;
};

struct MOXCdrTypeObjectAnnotationUsageMember {
    MOXCdrTypeObjectMemberId member_id;
    MOXCdrTypeObjectAnnotationMemberValue value;
};

struct MOXCdrTypeObjectAnnotationUsage {
    MOXCdrTypeObjectTypeId type_id;
    MOXCdrTypeObjectAnnotationUsageMemberSeq member;
};

struct MOXCdrTypeObjectTypeProperty {
    MOXCdrTypeObjectTypeFlag flag;
    MOXCdrTypeObjectTypeId type_id;
    MOXCdrTypeObjectObjectName name;
};

/* The header of every type description. */
struct MOXCdrTypeObjectType {
    MOXCdrTypeObjectTypeProperty property;
    MOXCdrTypeObjectAnnotationUsageSeq annotation;
};

struct MOXCdrTypeObjectMemberProperty {
    MOXCdrTypeObjectMemberFlag flag;
    MOXCdrTypeObjectMemberId member_id;
    MOXCdrTypeObjectTypeId type_id;
    MOXCdrTypeObjectObjectName name;
};

struct MOXCdrTypeObjectMember {
    MOXCdrTypeObjectMemberProperty property;
    MOXCdrTypeObjectAnnotationUsageSeq annotation;
};

struct MOXCdrTypeObjectStructureType {
    MOXCdrTypeObjectType parent;
    MOXCdrTypeObjectTypeId base_type; /* kind 0: no base */
    MOXCdrTypeObjectMemberSeq member;
};

struct MOXCdrTypeObjectUnionMember {
    MOXCdrTypeObjectMember parent;
    MOXCdrTypeObjectLongSeq label;
};

struct MOXCdrTypeObjectUnionType {
    MOXCdrTypeObjectType parent;
    MOXCdrTypeObjectUnionMemberSeq member;
};

struct MOXCdrTypeObjectAnnotationMember {
    MOXCdrTypeObjectMember parent;
    MOXCdrTypeObjectAnnotationMemberValue default_value;
};

struct MOXCdrTypeObjectAnnotationType {
    MOXCdrTypeObjectType parent;
    MOXCdrTypeObjectTypeId base_type;
    MOXCdrTypeObjectAnnotationMemberSeq member;
};

struct MOXCdrTypeObjectAliasType {
    MOXCdrTypeObjectType parent;
    MOXCdrTypeObjectTypeId base_type;
};

struct MOXCdrTypeObjectCollectionType {
    MOXCdrTypeObjectType parent;
    MOXCdrTypeObjectTypeId element_type;
    unsigned char element_shared;
};

struct MOXCdrTypeObjectArrayType {
    MOXCdrTypeObjectCollectionType parent;
    MOXCdrTypeObjectBoundSeq bound; /* one per dimension */
};

struct MOXCdrTypeObjectMapType {
    MOXCdrTypeObjectCollectionType parent;
    MOXCdrTypeObjectTypeId key_element_type;
    MOXCdrTypeObjectBound bound;
};

struct MOXCdrTypeObjectSequenceType {
    MOXCdrTypeObjectCollectionType parent;
    MOXCdrTypeObjectBound bound;
};

struct MOXCdrTypeObjectStringType {
    MOXCdrTypeObjectCollectionType parent;
    MOXCdrTypeObjectBound bound;
};

struct MOXCdrTypeObjectBit {
    int32_t index;
    MOXCdrTypeObjectObjectName name;
};

struct MOXCdrTypeObjectBitSetType {
    MOXCdrTypeObjectType parent;
    MOXCdrTypeObjectBound bit_bound;
    MOXCdrTypeObjectBitSeq bit;
};

struct MOXCdrTypeObjectEnumeratedConstant {
    int32_t value;
    MOXCdrTypeObjectObjectName name;
};

struct MOXCdrTypeObjectEnumerationType {
    MOXCdrTypeObjectType parent;
    MOXCdrTypeObjectBound bit_bound;
    MOXCdrTypeObjectEnumeratedConstantSeq constant;
};

/* A module: a name and its nested library (a heap structure, or NULL). */
struct MOXCdrTypeObjectModule {
    MOXCdrTypeObjectObjectName name;
    MOXCdrTypeObjectTypeLibrary *library;
};

/* A library element: the branch that _d names (14 enumeration, 15 bit set,
 * 16 alias, 17 array, 18 sequence, 19 string, 20 map, 21 union,
 * 22 structure, 23 annotation, 24 module); any other _d holds nothing. */
struct MOXCdrTypeObjectTypeLibraryElement {
    MOXCdrTypeObjectTypeLibraryElementKind _d;
    union {
        MOXCdrTypeObjectAliasType alias_type;
        MOXCdrTypeObjectAnnotationType annotation_type;
        MOXCdrTypeObjectArrayType array_type;
        MOXCdrTypeObjectBitSetType bitset_type;
        MOXCdrTypeObjectEnumerationType enumeration_type;
        MOXCdrTypeObjectMapType map_type;
        MOXCdrTypeObjectSequenceType sequence_type;
        MOXCdrTypeObjectStringType string_type;
        MOXCdrTypeObjectStructureType structure_type;
        MOXCdrTypeObjectUnionType union_type;
        MOXCdrTypeObjectModule mod;
    } _u;
};

struct MOXCdrTypeObjectTypeLibrary {
    MOXCdrTypeObjectTypeLibraryElementSeq element;
};

/* The library is a heap structure owned by the TypeObject (NULL when the
 * record was initialized without pointers). */
struct MOXCdrTypeObject {
    MOXCdrTypeObjectTypeLibrary *library;
    MOXCdrTypeObjectTypeId the_type;
};

#define MOX_CDR_TYPE_OBJECT_RECORD_OPERATIONS(T)                                                   \
    PAVO_EXPORT int T##_initialize(T *sample);                                                     \
    PAVO_EXPORT int T##_initialize_ex(T *sample, unsigned char allocatePointers,                   \
                                      unsigned char allocateMemory);                               \
    PAVO_EXPORT void T##_finalize(T *sample);                                                      \
    PAVO_EXPORT void T##_finalize_ex(T *sample, unsigned char deletePointers);                     \
    PAVO_EXPORT int T##_copy(T *destination, const T *source);

#define MOX_CDR_TYPE_OBJECT_SEQUENCE_OPERATIONS_(Seq, T)                                           \
    MOX_SEQUENCE_OPERATIONS(Seq, T);                                                               \
    MOX_CDR_TYPE_OBJECT_RECORD_OPERATIONS(T)
/* The element operations of every element type but MOXCdrLong, and the 32
 * operations of every sequence: the list in four parts, whose operations the
 * library defines in an object each. */
#define MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_1_(X)                                                 \
    X(MOXCdrTypeObjectTypeKindSeq, MOXCdrTypeObjectTypeKind)                                       \
    X(MOXCdrTypeObjectObjectNameSeq, MOXCdrTypeObjectObjectName)                                   \
    X(MOXCdrTypeObjectPrimitiveTypeIdSeq, MOXCdrTypeObjectPrimitiveTypeId)                         \
    X(MOXCdrTypeObjectTypeIdSeq, MOXCdrTypeObjectTypeId)                                           \
    X(MOXCdrTypeObjectMemberIdSeq, MOXCdrTypeObjectMemberId)                                       \
    X(MOXCdrTypeObjectAnnotationMemberValueSeq, MOXCdrTypeObjectAnnotationMemberValue)             \
    X(MOXCdrTypeObjectAnnotationUsageMemberSeq, MOXCdrTypeObjectAnnotationUsageMember)             \
    X(MOXCdrTypeObjectAnnotationUsageSeq, MOXCdrTypeObjectAnnotationUsage)                         \
    X(MOXCdrTypeObjectTypeFlagSeq, MOXCdrTypeObjectTypeFlag)
#define MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_2_(X)                                                 \
    X(MOXCdrTypeObjectTypePropertySeq, MOXCdrTypeObjectTypeProperty)                               \
    X(MOXCdrTypeObjectTypeSeq, MOXCdrTypeObjectType)                                               \
    X(MOXCdrTypeObjectMemberFlagSeq, MOXCdrTypeObjectMemberFlag)                                   \
    X(MOXCdrTypeObjectMemberPropertySeq, MOXCdrTypeObjectMemberProperty)                           \
    X(MOXCdrTypeObjectMemberSeq, MOXCdrTypeObjectMember)                                           \
    X(MOXCdrTypeObjectStructureTypeSeq, MOXCdrTypeObjectStructureType)                             \
    X(MOXCdrTypeObjectLongSeq, MOXCdrTypeObjectLong)                                               \
    X(MOXCdrTypeObjectUnionMemberSeq, MOXCdrTypeObjectUnionMember)                                 \
    X(MOXCdrTypeObjectUnionTypeSeq, MOXCdrTypeObjectUnionType)
#define MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_3_(X)                                                 \
    X(MOXCdrTypeObjectAnnotationMemberSeq, MOXCdrTypeObjectAnnotationMember)                       \
    X(MOXCdrTypeObjectAnnotationTypeSeq, MOXCdrTypeObjectAnnotationType)                           \
    X(MOXCdrTypeObjectAliasTypeSeq, MOXCdrTypeObjectAliasType)                                     \
    X(MOXCdrTypeObjectBoundSeq, MOXCdrTypeObjectBound)                                             \
    X(MOXCdrTypeObjectCollectionTypeSeq, MOXCdrTypeObjectCollectionType)                           \
    X(MOXCdrTypeObjectArrayTypeSeq, MOXCdrTypeObjectArrayType)                                     \
    X(MOXCdrTypeObjectMapTypeSeq, MOXCdrTypeObjectMapType)                                         \
    X(MOXCdrTypeObjectSequenceTypeSeq, MOXCdrTypeObjectSequenceType)                               \
    X(MOXCdrTypeObjectStringTypeSeq, MOXCdrTypeObjectStringType)
#define MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_4_(X)                                                 \
    X(MOXCdrTypeObjectBitSeq, MOXCdrTypeObjectBit)                                                 \
    X(MOXCdrTypeObjectBitSetTypeSeq, MOXCdrTypeObjectBitSetType)                                   \
    X(MOXCdrTypeObjectEnumeratedConstantSeq, MOXCdrTypeObjectEnumeratedConstant)                   \
    X(MOXCdrTypeObjectEnumerationTypeSeq, MOXCdrTypeObjectEnumerationType)                         \
    X(MOXCdrTypeObjectTypeLibrarySeq, MOXCdrTypeObjectTypeLibrary)                                 \
    X(MOXCdrTypeObjectTypeLibraryElementSeq, MOXCdrTypeObjectTypeLibraryElement)                   \
    X(MOXCdrTypeObjectTypeLibraryElementKindSeq, MOXCdrTypeObjectTypeLibraryElementKind)           \
    X(MOXCdrTypeObjectModuleSeq, MOXCdrTypeObjectModule)                                           \
    X(MOXCdrTypeObjectSeq, MOXCdrTypeObject)
#define MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES(X)                                                    \
    MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_1_(X)                                                     \
    MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_2_(X)                                                     \
    MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_3_(X)                                                     \
    MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_4_(X)
MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES(MOX_CDR_TYPE_OBJECT_SEQUENCE_OPERATIONS_)
/* The sequence of plain 32-bit integers: no element operations. */
MOX_SEQUENCE_OPERATIONS(MOXCdrLongSeq, MOXCdrLong);

/* The kind of a fresh type id (14) and of a fresh annotation member value (1). */
PAVO_EXPORT MOXCdrTypeObjectTypeKind MOXCdrTypeObjectTypeId_getDefaultDiscriminator(void);
PAVO_EXPORT MOXCdrTypeObjectTypeKind
MOXCdrTypeObjectAnnotationMemberValue_getDefaultDiscriminator(void);
/* Makes the sequence exactly the four member flags 1, 2, 4, 8. */
PAVO_EXPORT int MOXCdrTypeObjectMemberFlag_getValues(MOXCdrTypeObjectMemberFlagSeq *values);
/* Makes the sequence exactly the eleven kinds in declaration order
 * (16, 23, 17, 15, 14, 20, 18, 19, 22, 21, 24). */
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElementKind_getValues(MOXCdrTypeObjectTypeLibraryElementKindSeq *values);
/* 1 for the kinds 14 to 24 that have a branch. */
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElement_isCaseHandled(MOXCdrTypeObjectTypeLibraryElementKind kind);
PAVO_EXPORT MOXCdrTypeObjectTypeLibraryElementKind
MOXCdrTypeObjectTypeLibraryElement_getDefaultDiscriminator(void);

/* Zero-filled buffers of n + 1 characters (an empty string): a heap string
 * block, and a heap array block of 16-bit characters. NULL when the heap
 * refuses (or n + 1 does not fit the count). */
PAVO_EXPORT char *CdrTypeObjectInfrastructure_stringAlloc(uint64_t n);
PAVO_EXPORT MOXCdrWchar *CdrTypeObjectInfrastructure_wstringAlloc(uint32_t n);

/* The type names that allocations of the records carry. */
#define MOX_CDR_TYPE_OBJECT_TYPENAMES(X)                                                           \
    X(MOXCdrTypeObject)                                                                            \
    X(MOXCdrTypeObjectTypeFlag)                                                                    \
    X(MOXCdrTypeObjectMemberFlag)                                                                  \
    X(MOXCdrTypeObjectObjectName)                                                                  \
    X(MOXCdrTypeObjectAnnotationMemberValue)                                                       \
    X(MOXCdrTypeObjectAnnotationUsageMember)                                                       \
    X(MOXCdrTypeObjectAnnotationUsage)                                                             \
    X(MOXCdrTypeObjectTypeProperty)                                                                \
    X(MOXCdrTypeObjectType)                                                                        \
    X(MOXCdrTypeObjectMemberProperty)                                                              \
    X(MOXCdrTypeObjectMember)                                                                      \
    X(MOXCdrTypeObjectStructureType)                                                               \
    X(MOXCdrTypeObjectUnionMember)                                                                 \
    X(MOXCdrTypeObjectUnionType)                                                                   \
    X(MOXCdrTypeObjectAnnotationMember)                                                            \
    X(MOXCdrTypeObjectAnnotationType)                                                              \
    X(MOXCdrTypeObjectAliasType)                                                                   \
    X(MOXCdrTypeObjectCollectionType)                                                              \
    X(MOXCdrTypeObjectArrayType)                                                                   \
    X(MOXCdrTypeObjectMapType)                                                                     \
    X(MOXCdrTypeObjectSequenceType)                                                                \
    X(MOXCdrTypeObjectStringType)                                                                  \
    X(MOXCdrTypeObjectBit)                                                                         \
    X(MOXCdrTypeObjectBitSetType)                                                                  \
    X(MOXCdrTypeObjectEnumeratedConstant)                                                          \
    X(MOXCdrTypeObjectEnumerationType)                                                             \
    X(MOXCdrTypeObjectModule)                                                                      \
    X(MOXCdrTypeObjectTypeLibraryElement)                                                          \
    X(MOXCdrTypeObjectTypeLibrary)                                                                 \
    X(MOXCdrTypeObjectTypeId)
#define MOX_CDR_TYPE_OBJECT_TYPENAME_DECLARE_(T) PAVO_EXPORT extern const char *const T##TYPENAME;
MOX_CDR_TYPE_OBJECT_TYPENAMES(MOX_CDR_TYPE_OBJECT_TYPENAME_DECLARE_)
#undef MOX_CDR_TYPE_OBJECT_TYPENAME_DECLARE_

PAVO_END_C_DECLS
#endif
