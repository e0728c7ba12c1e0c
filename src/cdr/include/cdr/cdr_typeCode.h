/* cdr/cdr_typeCode.h: the TypeCode, a description of a data type, in two
 * forms that every accessor accepts alike: an in-memory record reached
 * through pointers, and a serialized blob read in place (its kind word has
 * bit 31 set in its own byte order). Accessors return 1 on success and 0 on
 * failure, or a pointer that is NULL on failure; they do not check that the
 * kind has the property asked for. Names and nested TypeCodes returned from a
 * serialized TypeCode point into its buffer. Nothing here locks. */
#ifndef cdr_typeCode_h
#define cdr_typeCode_h
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct REDAFastBufferPool;

typedef unsigned char MOXCdrBoolean;

/* TypeCode kinds (32-bit). */
typedef uint32_t MOXCdrTCKind;
enum {
    MOX_CDR_TK_NULL = 0,
    MOX_CDR_TK_SHORT = 1,
    MOX_CDR_TK_LONG = 2,
    MOX_CDR_TK_USHORT = 3,
    MOX_CDR_TK_ULONG = 4,
    MOX_CDR_TK_FLOAT = 5,
    MOX_CDR_TK_DOUBLE = 6,
    MOX_CDR_TK_BOOLEAN = 7,
    MOX_CDR_TK_CHAR = 8,
    MOX_CDR_TK_OCTET = 9,
    MOX_CDR_TK_STRUCT = 10,
    MOX_CDR_TK_UNION = 11,
    MOX_CDR_TK_ENUM = 12,
    MOX_CDR_TK_STRING = 13,
    MOX_CDR_TK_SEQUENCE = 14,
    MOX_CDR_TK_ARRAY = 15,
    MOX_CDR_TK_ALIAS = 16,
    MOX_CDR_TK_LONGLONG = 17,
    MOX_CDR_TK_ULONGLONG = 18,
    MOX_CDR_TK_LONGDOUBLE = 19,
    MOX_CDR_TK_WCHAR = 20,
    MOX_CDR_TK_WSTRING = 21,
    MOX_CDR_TK_VALUE = 22,
    MOX_CDR_TK_SPARSE = 23
};

typedef uint32_t MOXCdrExtensibilityKind;
enum {
    MOX_CDR_FINAL_EXTENSIBILITY = 0,
    MOX_CDR_EXTENSIBLE_EXTENSIBILITY = 1,
    MOX_CDR_MUTABLE_EXTENSIBILITY = 2
};

/* Bits of the kind word. */
#define MOX_CDR_TC_KIND_MASK 0xFFF000FFu
#define MOX_CDR_TC_FINAL_BIT 0x00004000u
#define MOX_CDR_TC_MUTABLE_BIT 0x00002000u
#define MOX_CDR_TC_INDEXED_BIT 0x00008000u
#define MOX_CDR_TC_SERIALIZED_BIT 0x80000000u

/* The unbounded string, wide string and sequence bound. */
#define MOX_CDR_STRING_DEFAULT_MAX_LENGTH 0x7FFFFFFF
/* The label of a union's default member. */
#define MOX_CDR_UNION_DEFAULT_LABEL 0x40000001
/* Walks over TypeCodes (equality, sizes, validation) go no deeper. */
#define MOX_CDR_TYPECODE_MAX_DEPTH 64

/* Member flags. */
#define MOX_CDR_TYPECODE_MEMBER_OPTIONAL 0
#define MOX_CDR_TYPECODE_MEMBER_KEY 1
#define MOX_CDR_TYPECODE_MEMBER_REQUIRED 2

/* ---- annotation values carried by every in-memory TypeCode and member ---- */

typedef uint16_t MOXXCdrAnnotationWchar;

struct MOXXCdrAnnotationParameterValue {
    MOXCdrTCKind kind; /* 0: not set */
    union {
        int16_t shortValue;
        uint16_t ushortValue;
        int32_t longValue;
        uint32_t ulongValue;
        int64_t longLongValue;
        uint64_t ulongLongValue;
        float floatValue;
        double doubleValue;
        unsigned char byteValue;
        char charValue;
        char *stringValue;                    /* owned */
        MOXXCdrAnnotationWchar *wstringValue; /* owned */
    } value;
};

struct MOXXCdrTypeCodeAnnotations {
    struct MOXXCdrAnnotationParameterValue defaultValue;
    struct MOXXCdrAnnotationParameterValue minValue;
    struct MOXXCdrAnnotationParameterValue maxValue;
    /* Further settings, kept, copied and compared with the record. */
    int32_t setting1; /* initially 5 */
    int32_t setting2; /* initially 2 */
    unsigned char setting3;
    char *text1; /* owned */
    char *text2; /* owned */
    unsigned char setting4;
    unsigned char setting5;
    /* 0 leaves the member out of every type-plugin program. */
    int32_t isSerialized;
};

/* A static initializer of freshly initialized annotations. */
#define MOX_XCDR_TYPECODE_ANNOTATIONS_INITIALIZER                                                  \
    { {0, {0}}, {0, {0}}, {0, {0}}, 5, 2, 0, 0, 0, 0, 0, 1 }

/* ---- the in-memory records ---- */

struct MOXCdrTypeCode;

struct MOXCdrTypeCodeRepresentation {
    int32_t id;
    unsigned char isPointer;
    int16_t bits; /* -1: not a bit field */
    struct MOXCdrTypeCode *type;
};

struct MOXCdrTypeCodeMember {
    char *name;
    struct MOXCdrTypeCodeRepresentation representation;
    int32_t ordinal;
    uint32_t labelCount;
    int32_t label;   /* when labelCount is 1 */
    int32_t *labels; /* when labelCount is above 1, owned */
    unsigned char flags;
    int16_t visibility;
    uint16_t representationCount;
    struct MOXCdrTypeCodeRepresentation *representations; /* NULL: only representation 0 */
    struct MOXXCdrTypeCodeAnnotations annotations;
};

struct MOXCdrTypeCode {
    uint32_t kind;
    unsigned char isPointer;
    int32_t defaultIndex;
    char *name;
    struct MOXCdrTypeCode *type;
    uint32_t length;
    uint32_t dimensionCount;
    uint32_t *dimensions;
    uint32_t memberCount;
    struct MOXCdrTypeCodeMember *members;
    int16_t typeModifier;
    struct MOXXCdrTypeCodeAnnotations annotations;
    unsigned char constructedFlag;
    void *sampleAccessInfo;
    void *typePluginInfo;
};

/* The recursion path of a walk: the TypeCodes being entered. */
struct MOXCdrTypeCodeNode {
    struct MOXCdrTypeCodeNode *next;
    const struct MOXCdrTypeCode *typeCode;
    intptr_t data;
};

/* The pairs being compared on an equality walk. */
struct MOXCdrTypeCodeEqualNode {
    struct MOXCdrTypeCodeEqualNode *next;
    const struct MOXCdrTypeCode *left;
    const struct MOXCdrTypeCode *right;
};

PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_null;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_short;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_long;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_ushort;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_ulong;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_float;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_double;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_boolean;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_char;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_octet;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_longlong;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_ulonglong;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_longdouble;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXCdr_g_tc_wchar;

/* ---- kinds, forms and storage ---- */

/* 1 for a serialized TypeCode. */
PAVO_EXPORT int MOXCdrTypeCode_hasCdrRepresentation(const struct MOXCdrTypeCode *tc);
PAVO_EXPORT int MOXCdrTypeCode_get_kindFunc(const struct MOXCdrTypeCode *tc, MOXCdrTCKind *kind);
/* The kind word without bit 31; masked to the kind only when mask is not 0. */
PAVO_EXPORT int MOXCdrTypeCode_get_kind_ex(const struct MOXCdrTypeCode *tc, MOXCdrTCKind *kind,
                                           int mask);
PAVO_EXPORT int MOXCdrTypeCode_is_indexed(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *result);
/* Kinds below 10 (null included) and 17 to 20. */
PAVO_EXPORT int MOXCdrTypeCode_isTypePrimitive(MOXCdrTCKind kind);
PAVO_EXPORT int MOXCdrTypeCodeUtils_isAggregationTypeKind(MOXCdrTCKind kind);

/* Writes an empty serialized TypeCode header whose stream length is size. */
PAVO_EXPORT int MOXCdrTypeCode_initialize_stream(void *buffer, uint16_t size);
PAVO_EXPORT struct MOXCdrTypeCode *MOXCdrTypeCode_create_stream(uint16_t size);
/* The blob's total size, or -1 for an in-memory TypeCode. */
PAVO_EXPORT int32_t MOXCdrTypeCode_get_stream_length(const struct MOXCdrTypeCode *tc);
/* Copies a serialized src over a buffer prepared by initialize_stream. */
PAVO_EXPORT int MOXCdrTypeCode_copy_stream(struct MOXCdrTypeCode *dst,
                                           const struct MOXCdrTypeCode *src);
PAVO_EXPORT struct MOXXCdrTypeCodeAnnotations *
MOXCdrTypeCode_get_annotations(struct MOXCdrTypeCode *tc);
PAVO_EXPORT struct MOXXCdrTypeCodeAnnotations *
MOXCdrTypeCode_get_memberAnnotations(struct MOXCdrTypeCode *tc, uint32_t i);
PAVO_EXPORT struct MOXCdrTypeCodeMember *MOXCdrTypeCode_get_member(struct MOXCdrTypeCode *tc,
                                                                   uint32_t i);
/* Frees a TypeCode built at run time with everything it owns; primitive
 * nested TypeCodes are kept. */
PAVO_EXPORT void MOXCdrTypeCode_destroyTypeCode(struct MOXCdrTypeCode *tc);

/* ---- navigation of a serialized TypeCode (inside the library only) ---- */

/* Sets stream over the blob at its first byte in the blob's byte order;
 * returns the blob's total size, or 0. */
uint32_t MOXCdrTypeCode_CDR_initialize_streamI(const struct MOXCdrTypeCode *tc,
                                               struct MOXCdrStream *stream);
/* A NUL-terminated string inside the blob, or NULL; the stream steps over it. */
const char *MOXCdrTypeCode_CDR_deserialize_stringI(struct MOXCdrStream *stream);
/* Steps over one nested TypeCode lying whole inside the blob. */
int MOXCdrTypeCode_CDR_skip_typecodeI(struct MOXCdrStream *stream);
/* From the blob's start, positions the stream on the name of member i. */
int MOXCdrTypeCode_CDR_goto_memberI(struct MOXCdrStream *stream, uint32_t i);
/* Positions the stream on the id of representation r of sparse member i. */
int MOXCdrTypeCode_CDR_goto_representationI(struct MOXCdrStream *stream, uint32_t i, uint16_t r);

/* ---- type-level accessors ---- */

PAVO_EXPORT const char *MOXCdrTypeCode_get_name(const struct MOXCdrTypeCode *tc);
PAVO_EXPORT int MOXCdrTypeCode_get_member_countFunc(const struct MOXCdrTypeCode *tc,
                                                    uint32_t *count);
PAVO_EXPORT int MOXCdrTypeCode_get_length(const struct MOXCdrTypeCode *tc, uint32_t *length);
PAVO_EXPORT int MOXCdrTypeCode_haveNonDefaultStringMaxLength(const struct MOXCdrTypeCode *tc);
PAVO_EXPORT int MOXCdrTypeCode_get_array_dimension_count(const struct MOXCdrTypeCode *tc,
                                                         uint32_t *count);
PAVO_EXPORT int MOXCdrTypeCode_get_array_dimension(const struct MOXCdrTypeCode *tc, uint32_t j,
                                                   uint32_t *size);
PAVO_EXPORT const struct MOXCdrTypeCode *
MOXCdrTypeCode_get_content_type(const struct MOXCdrTypeCode *tc);
PAVO_EXPORT const struct MOXCdrTypeCode *
MOXCdrTypeCode_get_discriminator_type(const struct MOXCdrTypeCode *tc);
PAVO_EXPORT const struct MOXCdrTypeCode *
MOXCdrTypeCode_get_concrete_base_type(const struct MOXCdrTypeCode *tc);
PAVO_EXPORT int MOXCdrTypeCode_get_default_index(const struct MOXCdrTypeCode *tc, int32_t *index);
PAVO_EXPORT int MOXCdrTypeCode_get_type_modifier(const struct MOXCdrTypeCode *tc,
                                                 int16_t *modifier);
PAVO_EXPORT int MOXCdrTypeCode_is_alias_pointer(const struct MOXCdrTypeCode *tc,
                                                MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_is_array(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *flag);

/* ---- member-level accessors (member i by position) ---- */

PAVO_EXPORT const char *MOXCdrTypeCode_get_member_nameFunc(const struct MOXCdrTypeCode *tc,
                                                           uint32_t i);
PAVO_EXPORT const struct MOXCdrTypeCode *
MOXCdrTypeCode_get_member_typeFunc(const struct MOXCdrTypeCode *tc, uint32_t i);
PAVO_EXPORT int MOXCdrTypeCode_get_member_ordinal(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                  int32_t *ordinal);
PAVO_EXPORT int MOXCdrTypeCode_get_member_label_count(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                      uint32_t *count);
PAVO_EXPORT int MOXCdrTypeCode_get_member_label(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                uint32_t j, int32_t *label);
PAVO_EXPORT int MOXCdrTypeCode_get_member_flags(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                unsigned char *flags);
PAVO_EXPORT int MOXCdrTypeCode_is_member_key(const struct MOXCdrTypeCode *tc, uint32_t i,
                                             MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_is_member_required(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                  MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_is_member_optional(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                  MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_is_member_pointer(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                 MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_is_member_bitfield(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                  MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_get_member_bitfield_bits(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                        int16_t *bits);
PAVO_EXPORT int MOXCdrTypeCode_get_member_visibility(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                     int16_t *visibility);

/* ---- representations (r by position; every member has representation 0) ---- */

PAVO_EXPORT int MOXCdrTypeCode_get_representation_count(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                        uint16_t *count);
PAVO_EXPORT int MOXCdrTypeCode_get_representation_id(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                     uint16_t r, int32_t *id);
PAVO_EXPORT const struct MOXCdrTypeCode *
MOXCdrTypeCode_get_representation_type(const struct MOXCdrTypeCode *tc, uint32_t i, uint16_t r);
PAVO_EXPORT int MOXCdrTypeCode_is_representation_pointer(const struct MOXCdrTypeCode *tc,
                                                         uint32_t i, uint16_t r,
                                                         MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_is_representation_bitfield(const struct MOXCdrTypeCode *tc,
                                                          uint32_t i, uint16_t r,
                                                          MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_get_representation_bitfield_bits(const struct MOXCdrTypeCode *tc,
                                                                uint32_t i, uint16_t r,
                                                                int16_t *bits);

/* ---- derived queries ---- */

PAVO_EXPORT int MOXCdrTypeCode_get_extensibility_kind(const struct MOXCdrTypeCode *tc,
                                                      MOXCdrExtensibilityKind *kind);
PAVO_EXPORT int MOXCdrTypeCode_get_extensibility_kind_with_node(const struct MOXCdrTypeCode *tc,
                                                                MOXCdrExtensibilityKind *kind,
                                                                struct MOXCdrTypeCodeNode *path);
PAVO_EXPORT int MOXCdrTypeCode_is_keyed(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCode_is_valuetype(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *flag);
/* 1 when a union member or enumerator carries value; 0 when none does. */
PAVO_EXPORT int MOXCdrTypeCode_find_member_by_label(const struct MOXCdrTypeCode *tc,
                                                    uint32_t *index, int32_t value);
/* The text buffers hold 256 bytes. */
#define MOX_CDR_TYPECODE_NAME_TEXT_SIZE 256
PAVO_EXPORT int MOXCdrTypeCode_get_enum_member_name(char *text, const struct MOXCdrTypeCode *tc,
                                                    uint32_t i);
PAVO_EXPORT int MOXCdrTypeCode_get_enum_member_name_from_ordinal(char *text,
                                                                 const struct MOXCdrTypeCode *tc,
                                                                 int32_t ordinal);
PAVO_EXPORT int MOXCdrTypeCode_get_union_label_name(char *text,
                                                    const struct MOXCdrTypeCode *unionTc,
                                                    const struct MOXCdrTypeCode *discriminatorTc,
                                                    uint32_t i, uint32_t j);

/* ---- member records (in-memory only) ---- */

PAVO_EXPORT int MOXCdrTypeCodeMemberFlags_is_key(unsigned char flags);
PAVO_EXPORT int MOXCdrTypeCodeMemberFlags_is_required(unsigned char flags);
PAVO_EXPORT const char *MOXCdrTypeCodeMember_get_name(const struct MOXCdrTypeCodeMember *m);
PAVO_EXPORT struct MOXCdrTypeCode *
MOXCdrTypeCodeMember_get_type(const struct MOXCdrTypeCodeMember *m);
PAVO_EXPORT int MOXCdrTypeCodeMember_get_label_count(const struct MOXCdrTypeCodeMember *m,
                                                     uint32_t *count);
PAVO_EXPORT int MOXCdrTypeCodeMember_get_label(const struct MOXCdrTypeCodeMember *m, int32_t *label,
                                               uint32_t j);
PAVO_EXPORT int MOXCdrTypeCodeMember_get_ordinal(const struct MOXCdrTypeCodeMember *m,
                                                 int32_t *ordinal);
PAVO_EXPORT int MOXCdrTypeCodeMember_is_pointer(const struct MOXCdrTypeCodeMember *m,
                                                MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCodeMember_is_bitfield(const struct MOXCdrTypeCodeMember *m,
                                                 MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCodeMember_get_bitfield_bits(const struct MOXCdrTypeCodeMember *m,
                                                       int16_t *bits);
PAVO_EXPORT int MOXCdrTypeCodeMember_get_visibility(const struct MOXCdrTypeCodeMember *m,
                                                    int16_t *visibility);
PAVO_EXPORT int MOXCdrTypeCodeMember_get_flags(const struct MOXCdrTypeCodeMember *m,
                                               unsigned char *flags);
PAVO_EXPORT int MOXCdrTypeCodeMember_is_key(const struct MOXCdrTypeCodeMember *m,
                                            MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCodeMember_is_required(const struct MOXCdrTypeCodeMember *m,
                                                 MOXCdrBoolean *flag);
PAVO_EXPORT int MOXCdrTypeCodeMember_get_id(const struct MOXCdrTypeCodeMember *m, uint16_t r,
                                            int32_t *id);
/* Count 0 or 1 keeps labels[0] inline; above 1 the member owns a copy
 * (copy set) or takes the caller's heap array (copy clear). */
PAVO_EXPORT int MOXCdrTypeCodeMember_set_labels(struct MOXCdrTypeCodeMember *m, int32_t *labels,
                                                uint32_t count, int copy);

/* ---- serialization ---- */

/* 1 with data set when tc is on path. */
PAVO_EXPORT int MOXCdrTypeCode_isResourceVisited(const struct MOXCdrTypeCode *tc,
                                                 const struct MOXCdrTypeCodeNode *path,
                                                 intptr_t *data);
PAVO_EXPORT int MOXCdrTypeCode_is_serializable(const struct MOXCdrTypeCode *tc,
                                               MOXCdrBoolean *result);
PAVO_EXPORT int MOXCdrTypeCode_is_serializable_with_node(const struct MOXCdrTypeCode *tc,
                                                         MOXCdrBoolean *result,
                                                         struct MOXCdrTypeCodeNode *path);
/* The body length written for an in-memory tc whose body starts at offset. */
PAVO_EXPORT uint32_t MOXCdrTypeCode_get_serialized_size(uint32_t offset,
                                                        const struct MOXCdrTypeCode *tc);
PAVO_EXPORT uint32_t MOXCdrTypeCode_get_serialized_size_with_node(uint32_t offset,
                                                                  const struct MOXCdrTypeCode *tc,
                                                                  struct MOXCdrTypeCodeNode *path);
PAVO_EXPORT uint32_t MOXCdrTypeCode_getSizeTypeCodeElement(uint32_t offset,
                                                           const struct MOXCdrTypeCode *tc,
                                                           uint32_t i);
PAVO_EXPORT uint32_t MOXCdrTypeCode_getSizeTypeCodeElementWithNode(uint32_t offset,
                                                                   const struct MOXCdrTypeCode *tc,
                                                                   uint32_t i,
                                                                   struct MOXCdrTypeCodeNode *path);
PAVO_EXPORT uint32_t MOXCdrTypeCode_getSizeTypeCodeRepresentation(uint32_t offset,
                                                                  const struct MOXCdrTypeCode *tc,
                                                                  uint32_t i, uint16_t r);
/* Writes tc at the stream's position; sizeLimit bounds the whole TypeCode. */
PAVO_EXPORT int MOXCdrTypeCode_serialize(void *context, const struct MOXCdrTypeCode *tc,
                                         struct MOXCdrStream *stream, int option1, uint16_t option2,
                                         int option3, uint32_t *sizeLimit);
PAVO_EXPORT int MOXCdrTypeCode_serializeTypeCodeElement(void *context,
                                                        const struct MOXCdrTypeCode *tc,
                                                        struct MOXCdrStream *stream, uint32_t i,
                                                        int option1, uint16_t option2, int option3,
                                                        uint32_t *sizeLimit);
PAVO_EXPORT int MOXCdrTypeCode_serializeTypeCodeRepresentation(
    void *context, const struct MOXCdrTypeCode *tc, struct MOXCdrStream *stream, uint32_t i,
    uint16_t r, int option1, uint16_t option2, int option3, uint32_t *sizeLimit);
/* Validates the serialized TypeCode at the stream's position and copies it
 * into a buffer of pool (returned to the same pool by the caller). */
PAVO_EXPORT int MOXCdrTypeCode_deserialize(struct MOXCdrTypeCode **result,
                                           struct MOXCdrStream *stream,
                                           struct REDAFastBufferPool *pool);

/* ---- equality ---- */

/* result 1 when equal; returns 0 when the comparison could not be made. */
PAVO_EXPORT int MOXCdrTypeCode_equal(const struct MOXCdrTypeCode *a, const struct MOXCdrTypeCode *b,
                                     MOXCdrBoolean *result);
PAVO_EXPORT int MOXCdrTypeCode_equalWithNode(const struct MOXCdrTypeCode *a,
                                             const struct MOXCdrTypeCode *b, MOXCdrBoolean *result,
                                             struct MOXCdrTypeCodeEqualNode *path);
PAVO_EXPORT int MOXCdrTypeCode_equal_representation(const struct MOXCdrTypeCode *a,
                                                    const struct MOXCdrTypeCode *b, uint32_t i,
                                                    uint16_t r, MOXCdrBoolean *result);

PAVO_END_C_DECLS
#endif
