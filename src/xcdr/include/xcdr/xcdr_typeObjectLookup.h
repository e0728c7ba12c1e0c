/* xcdr/xcdr_typeObjectLookup.h: read-only queries over a TypeObject: type ids,
 * finding types in a library, alias resolution, fully qualified names,
 * extensibility, and flat member collections over structures (with their
 * bases) and unions (without the discriminator), with iterators.
 *
 * Nothing here changes a TypeObject or keeps state between calls; returned
 * records are borrowed from the caller's TypeObject. Alias chains, base
 * chains and module nesting are followed at most
 * MOX_XCDR_TYPE_OBJECT_MAX_RESOLVE_DEPTH steps, so cyclic received data fails
 * instead of running on. */
#ifndef xcdr_typeObjectLookup_h
#define xcdr_typeObjectLookup_h
#include "cdr/cdr_typeObject.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_XCDR_TYPE_OBJECT_MAX_RESOLVE_DEPTH 256

/* Type flag bits (property.flag of a type). Neither FINAL nor MUTABLE: extensible. */
#define TYPE_FLAG_FINAL 0x0001
#define TYPE_FLAG_MUTABLE 0x0002
#define TYPE_FLAG_TYPECODE_BIT16 0x4000
#define TYPE_FLAG_TYPECODE_BIT17 0x8000
/* Member flag bits (property.flag of a member). */
#define MEMBER_FLAG_KEY 0x0001
#define MEMBER_FLAG_OPTIONAL 0x0002
#define MEMBER_FLAG_POINTER 0x0004
#define MEMBER_FLAG_UNION_DEFAULT 0x0008

/* ---- type ids and library elements ---- */

PAVO_EXPORT int MOXCdrTypeObjectTypeId_is_primitive(const MOXCdrTypeObjectTypeId *id);
PAVO_EXPORT int MOXCdrTypeObjectTypeId_equals(const MOXCdrTypeObjectTypeId *a,
                                              const MOXCdrTypeObjectTypeId *b);
/* The type record of an element of kind 14 to 23; NULL for any other. */
PAVO_EXPORT MOXCdrTypeObjectType *
MOXCdrTypeObjectTypeLibraryElement_get_type(const MOXCdrTypeObjectTypeLibraryElement *element);
/* Depth first through modules; NULL when no type has this id. */
PAVO_EXPORT MOXCdrTypeObjectTypeLibraryElement *
MOXCdrTypeObjectLibrary_find_type(const MOXCdrTypeObjectTypeLibrary *library,
                                  const MOXCdrTypeObjectTypeId *typeId);
/* Top level only (modules are not entered). */
PAVO_EXPORT MOXCdrTypeObjectTypeLibraryElement *
MOXCdrTypeObjectLibrary_find_type_by_name(const MOXCdrTypeObjectTypeLibrary *library,
                                          const char *name);
/* Follows aliases; on success writes the id reached and its element (NULL for
 * a primitive). Returns 0 when an id is missing or the chain does not end. */
PAVO_EXPORT int MOXCdrTypeObject_find_type_resolving_alias(
    const MOXCdrTypeObject *typeObject, const MOXCdrTypeObjectTypeId *typeId,
    MOXCdrTypeObjectTypeId *resolvedId, MOXCdrTypeObjectTypeLibraryElement **element);
/* Appends the scoped name (A::B::T) to the string in buffer, which has room
 * for maxLength characters and the NUL. truncated (may be NULL) tells whether
 * the failure was for lack of room. */
PAVO_EXPORT int
MOXCdrTypeObject_get_type_fully_qualified_name(const MOXCdrTypeObjectTypeLibrary *library,
                                               const MOXCdrTypeObjectTypeId *typeId, int *truncated,
                                               char *buffer, int32_t maxLength);
PAVO_EXPORT int MOXCdrTypeObject_getFullyQualifiedName(const MOXCdrTypeObject *typeObject,
                                                       char *buffer, int32_t maxLength);

/* ---- extensibility and delimiting ---- */

PAVO_EXPORT int MOXCdrTypeObjectType_isFinal(const MOXCdrTypeObjectType *type);
PAVO_EXPORT int MOXCdrTypeObjectType_isMutable(const MOXCdrTypeObjectType *type);
PAVO_EXPORT int MOXCdrTypeObjectType_isExtensible(const MOXCdrTypeObjectType *type);
/* Logs a warning whenever the kinds differ. */
PAVO_EXPORT int MOXCdrTypeObjectType_sameExtensibilityKind(const MOXCdrTypeObjectType *a,
                                                           const MOXCdrTypeObjectType *b);
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElement_isMutable(const MOXCdrTypeObjectTypeLibraryElement *element);
/* element NULL stands for a primitive type. */
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElement_isDelimited(const MOXCdrTypeObject *typeObject,
                                               const MOXCdrTypeObjectTypeLibraryElement *element,
                                               int appendableIsDelimited);
PAVO_EXPORT int MOXCdrTypeObjectMember_isKey(const MOXCdrTypeObjectMember *member);

/* ---- member sequences through an interface ---- */

/* seq is a MOXCdrTypeObjectMemberSeq or a MOXCdrTypeObjectUnionMemberSeq,
 * as the interface expects; a union member is seen as its member part. */
struct MOXCdrTypeObjectMemberSeqInterface {
    MOXCdrTypeObjectMember *(*get_reference)(const void *seq, int32_t index);
    int32_t (*get_length)(const void *seq);
};

PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqProxy_get_reference(const void *seq,
                                                                                 int32_t index);
PAVO_EXPORT int32_t MOXCdrTypeObjectMemberSeqProxy_get_length(const void *seq);
PAVO_EXPORT MOXCdrTypeObjectMember *
MOXCdrTypeObjectUnionMemberSeqProxy_get_reference_no_discriminator(const void *seq, int32_t index);
PAVO_EXPORT int32_t
MOXCdrTypeObjectUnionMemberSeqProxy_get_length_no_discriminator(const void *seq);
PAVO_EXPORT extern const struct MOXCdrTypeObjectMemberSeqInterface
    MOXCdrTypeObjectStructureType_g_sequenceProxy;
PAVO_EXPORT extern const struct MOXCdrTypeObjectMemberSeqInterface
    MOXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy;

PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqInterface_findMemberById(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    MOXCdrTypeObjectMemberId memberId);
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqInterface_findMemberByName(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i, const char *name);
/* From *position on; leaves *position just behind the member returned. */
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqInterface_findNextKeyMember(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i, int32_t *position);
PAVO_EXPORT int32_t MOXCdrTypeObjectMemberSeqInterface_countKeyMembers(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i);

/* ---- member collections (caller-owned records) ---- */

struct MOXCdrTypeObjectMemberCollection {
    const void **sequences; /* root base first, own members last */
    struct MOXCdrTypeObjectMemberSeqInterface sequenceInterface;
    int32_t sequenceCount;
    int32_t memberCount;
    int32_t ownsArray;
    const void *singleSequence;
};

struct MOXCdrTypeObjectMemberCollectionIterator {
    MOXCdrTypeObjectMember *(*next)(struct MOXCdrTypeObjectMemberCollectionIterator *iterator);
    const struct MOXCdrTypeObjectMemberCollection *collection;
    int32_t sequenceIndex;
    int32_t memberIndex;
};

PAVO_EXPORT int MOXCdrTypeObjectMemberCollection_createAllocatingBuffer(
    struct MOXCdrTypeObjectMemberCollection *c, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    int32_t capacity);
PAVO_EXPORT int MOXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
    struct MOXCdrTypeObjectMemberCollection *c, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    const void **array);
PAVO_EXPORT int MOXCdrTypeObjectMemberCollection_createFromSingleSequence(
    struct MOXCdrTypeObjectMemberCollection *c, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    const void *seq);
/* Harmless twice. */
PAVO_EXPORT void
MOXCdrTypeObjectMemberCollection_finalize(struct MOXCdrTypeObjectMemberCollection *c);
/* The array must have room (callers size it by the base-class count). */
PAVO_EXPORT int
MOXCdrTypeObjectMemberCollection_addSequence(struct MOXCdrTypeObjectMemberCollection *c,
                                             const void *seq);
PAVO_EXPORT void MOXCdrTypeObjectMemberCollection_clear(struct MOXCdrTypeObjectMemberCollection *c);
PAVO_EXPORT int32_t
MOXCdrTypeObjectMemberCollection_getMemberCount(const struct MOXCdrTypeObjectMemberCollection *c);
PAVO_EXPORT int32_t MOXCdrTypeObjectMemberCollection_getKeyMemberCount(
    const struct MOXCdrTypeObjectMemberCollection *c);
PAVO_EXPORT MOXCdrTypeObjectMember *
MOXCdrTypeObjectMemberCollection_findMemberById(const struct MOXCdrTypeObjectMemberCollection *c,
                                                MOXCdrTypeObjectMemberId memberId);
PAVO_EXPORT MOXCdrTypeObjectMember *
MOXCdrTypeObjectMemberCollection_findMemberByName(const struct MOXCdrTypeObjectMemberCollection *c,
                                                  const char *name);
PAVO_EXPORT void
MOXCdrTypeObjectMemberCollection_getIterator(const struct MOXCdrTypeObjectMemberCollection *c,
                                             struct MOXCdrTypeObjectMemberCollectionIterator *it);
PAVO_EXPORT void MOXCdrTypeObjectMemberCollection_getKeyIterator(
    const struct MOXCdrTypeObjectMemberCollection *c,
    struct MOXCdrTypeObjectMemberCollectionIterator *it);
PAVO_EXPORT void MOXCdrTypeObjectMemberCollection_getEndIterator(
    const struct MOXCdrTypeObjectMemberCollection *c,
    struct MOXCdrTypeObjectMemberCollectionIterator *it);
PAVO_EXPORT MOXCdrTypeObjectMember *
MOXCdrTypeObjectMemberCollectionIterator_next(struct MOXCdrTypeObjectMemberCollectionIterator *it);
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_get(
    const struct MOXCdrTypeObjectMemberCollectionIterator *it);
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_nextMember(
    struct MOXCdrTypeObjectMemberCollectionIterator *it);
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_nextKeyMember(
    struct MOXCdrTypeObjectMemberCollectionIterator *it);
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_previous(
    struct MOXCdrTypeObjectMemberCollectionIterator *it);

/* ---- structures and unions ---- */

/* Base structures above it (0 for NULL), or -1. */
PAVO_EXPORT int32_t MOXCdrTypeObjectStructureType_getBaseClassCount(
    const MOXCdrTypeObject *typeObject, const MOXCdrTypeObjectStructureType *structure);
PAVO_EXPORT int
MOXCdrTypeObjectStructureType_getAllMembers(const MOXCdrTypeObjectStructureType *structure,
                                            struct MOXCdrTypeObjectMemberCollection *c,
                                            const MOXCdrTypeObject *typeObject);
PAVO_EXPORT int MOXCdrTypeObjectStructureType_getAllMembersAlloc(
    const MOXCdrTypeObjectStructureType *structure, struct MOXCdrTypeObjectMemberCollection *c,
    const MOXCdrTypeObject *typeObject, const void **loanedArray, int32_t loanedCapacity);
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectStructureType_getFirstNonStructMember(
    MOXCdrTypeObjectTypeLibraryElement **element, const MOXCdrTypeObject *typeObject,
    const MOXCdrTypeObjectStructureType *structure);
PAVO_EXPORT MOXCdrTypeObjectMember *MOXCdrTypeObjectStructureType_getLastNonStructMember(
    MOXCdrTypeObjectTypeLibraryElement **element, const MOXCdrTypeObject *typeObject,
    const MOXCdrTypeObjectStructureType *structure);
PAVO_EXPORT MOXCdrTypeObjectUnionMember *
MOXCdrTypeObjectUnionType_getDiscriminator(const MOXCdrTypeObjectUnionType *unionType);
PAVO_EXPORT MOXCdrTypeObjectUnionMember *
MOXCdrTypeObjectUnionType_find_member_selected_by_label(const MOXCdrTypeObjectUnionType *unionType,
                                                        int32_t label);

PAVO_END_C_DECLS
#endif
