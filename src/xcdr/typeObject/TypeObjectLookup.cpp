// Read-only queries over TypeObjects: ids, library search, alias resolution,
// scoped names, extensibility, and member collections with iterators.
#include "xcdr/xcdr_typeObjectLookup.h"

#include "cdr/cdr_log.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"

#include <cstring>

#define TOLOG_(level, message, ...)                                                                \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,           \
                      MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message, ##__VA_ARGS__)
#define TOERR_(message, ...) TOLOG_(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define TOWARN_(message, ...) TOLOG_(MOX_LOG_BIT_WARN, message, ##__VA_ARGS__)

namespace {

constexpr int32_t kMaxDepth = MOX_XCDR_TYPE_OBJECT_MAX_RESOLVE_DEPTH;
constexpr int32_t kKindAlias = 16;
constexpr int32_t kKindStructure = 22;
constexpr int32_t kKindModule = 24;

template <typename Seq> int32_t seqLength(const Seq *s) {
    return s->length < 0 ? 0 : s->length;
}

// Element i of a sequence, contiguous or not; the caller checks the index.
template <typename Seq> auto seqAt(const Seq *s, int32_t i) -> decltype(s->contiguousBuffer) {
    if (s->contiguousBuffer != nullptr) {
        return &s->contiguousBuffer[i];
    }
    if (s->discontiguousBuffer != nullptr) {
        return s->discontiguousBuffer[i];
    }
    return nullptr;
}

const MOXCdrTypeObjectTypeLibraryElementSeq *elements(const MOXCdrTypeObjectTypeLibrary *l) {
    return &l->element;
}

MOXCdrTypeObjectTypeLibraryElement *findTypeDepth(const MOXCdrTypeObjectTypeLibrary *library,
                                                  const MOXCdrTypeObjectTypeId *id, int depth) {
    if (library == nullptr || depth > kMaxDepth) {
        return nullptr;
    }
    const auto *seq = elements(library);
    const int32_t n = seqLength(seq);
    for (int32_t i = 0; i < n; ++i) {
        MOXCdrTypeObjectTypeLibraryElement *e = seqAt(seq, i);
        if (e == nullptr) {
            continue;
        }
        if (e->_d == kKindModule) {
            MOXCdrTypeObjectTypeLibraryElement *hit =
                findTypeDepth(e->_u.mod.library, id, depth + 1);
            if (hit != nullptr) {
                return hit;
            }
            continue;
        }
        const MOXCdrTypeObjectType *t = MOXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (t != nullptr && MOXCdrTypeObjectTypeId_equals(&t->property.type_id, id)) {
            return e;
        }
    }
    return nullptr;
}

int fqnDepth(const MOXCdrTypeObjectTypeLibrary *library, const MOXCdrTypeObjectTypeId *id,
             int *truncated, char *buffer, int32_t maxLength, int depth) {
    if (library == nullptr || depth > kMaxDepth) {
        return 0;
    }
    const auto *seq = elements(library);
    const int32_t n = seqLength(seq);
    if (n == 0) {
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const MOXCdrTypeObjectTypeLibraryElement *e = seqAt(seq, i);
        if (e == nullptr) {
            return 0;
        }
        if (e->_d == kKindModule) {
            const char *name = e->_u.mod.name != nullptr ? e->_u.mod.name : "";
            const size_t before = std::strlen(buffer);
            const size_t len = std::strlen(name);
            if (before + len + 2 > static_cast<size_t>(maxLength)) {
                *truncated = 1;
                return 0;
            }
            std::memcpy(buffer + before, name, len);
            std::memcpy(buffer + before + len, "::", 3);
            if (fqnDepth(e->_u.mod.library, id, truncated, buffer, maxLength, depth + 1)) {
                return 1;
            }
            if (*truncated) {
                return 0;
            }
            buffer[before] = '\0';
            continue;
        }
        const MOXCdrTypeObjectType *t = MOXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (t == nullptr) {
            return 0;
        }
        if (MOXCdrTypeObjectTypeId_equals(&t->property.type_id, id)) {
            const char *name = t->property.name != nullptr ? t->property.name : "";
            const size_t before = std::strlen(buffer);
            const size_t len = std::strlen(name);
            if (before + len > static_cast<size_t>(maxLength)) {
                *truncated = 1;
                return 0;
            }
            std::memcpy(buffer + before, name, len + 1);
            return 1;
        }
    }
    return 0;
}

// Resolves a base id to its structure, logging the two failure texts.
const MOXCdrTypeObjectStructureType *resolveBase(const MOXCdrTypeObject *to,
                                                 const MOXCdrTypeObjectTypeId *base) {
    MOXCdrTypeObjectTypeId resolved;
    MOXCdrTypeObjectTypeLibraryElement *e = nullptr;
    if (!MOXCdrTypeObject_find_type_resolving_alias(to, base, &resolved, &e)) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "Nonexistent base type id");
        return nullptr;
    }
    if (e == nullptr || e->_d != kKindStructure) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "Struct base type is not a struct");
        return nullptr;
    }
    return &e->_u.structure_type;
}

int collectMembers(const MOXCdrTypeObjectStructureType *s, MOXCdrTypeObjectMemberCollection *c,
                   const MOXCdrTypeObject *to, int depth) {
    MOXCdrTypeObjectMemberCollection_clear(c);
    if (depth > kMaxDepth) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "Nonexistent base type id");
        return 0;
    }
    if (s->base_type._d != 0) {
        const MOXCdrTypeObjectStructureType *base = resolveBase(to, &s->base_type);
        if (base == nullptr || !collectMembers(base, c, to, depth + 1)) {
            return 0;
        }
    }
    return MOXCdrTypeObjectMemberCollection_addSequence(c, &s->member);
}

MOXCdrTypeObjectMember *edgeMember(MOXCdrTypeObjectTypeLibraryElement **element,
                                   const MOXCdrTypeObject *to,
                                   const MOXCdrTypeObjectStructureType *s, bool last) {
    *element = nullptr;
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
        const int32_t n = seqLength(&s->member);
        if (n == 0) {
            return nullptr;
        }
        MOXCdrTypeObjectMember *m = seqAt(&s->member, last ? n - 1 : 0);
        if (m == nullptr) {
            return nullptr;
        }
        if (MOXCdrTypeObjectTypeId_is_primitive(&m->property.type_id)) {
            return m;
        }
        MOXCdrTypeObjectTypeId resolved;
        MOXCdrTypeObjectTypeLibraryElement *e = nullptr;
        if (!MOXCdrTypeObject_find_type_resolving_alias(to, &m->property.type_id, &resolved, &e)) {
            TOERR_(&MOX_LOG_GET_FAILURE_s, "type");
            *element = nullptr;
            return nullptr;
        }
        *element = e;
        if (e == nullptr || e->_d != kKindStructure) {
            return m;
        }
        s = &e->_u.structure_type;
    }
    TOERR_(&MOX_LOG_GET_FAILURE_s, "type");
    *element = nullptr;
    return nullptr;
}

} // namespace

extern "C" {

int MOXCdrTypeObjectTypeId_is_primitive(const MOXCdrTypeObjectTypeId *id) {
    return id->_d < 14 ? 1 : 0;
}

int MOXCdrTypeObjectTypeId_equals(const MOXCdrTypeObjectTypeId *a,
                                  const MOXCdrTypeObjectTypeId *b) {
    if (a->_d != b->_d) {
        return 0;
    }
    if (MOXCdrTypeObjectTypeId_is_primitive(a)) {
        return a->_u.primitive_type_id == b->_u.primitive_type_id ? 1 : 0;
    }
    return a->_u.constructed_type_id == b->_u.constructed_type_id ? 1 : 0;
}

MOXCdrTypeObjectType *
MOXCdrTypeObjectTypeLibraryElement_get_type(const MOXCdrTypeObjectTypeLibraryElement *element) {
    if (element == nullptr || element->_d < 14 || element->_d > 23) {
        return nullptr;
    }
    // Every branch of kinds 14 to 23 starts with its Type part.
    auto *e = const_cast<MOXCdrTypeObjectTypeLibraryElement *>(element);
    return reinterpret_cast<MOXCdrTypeObjectType *>(&e->_u);
}

MOXCdrTypeObjectTypeLibraryElement *
MOXCdrTypeObjectLibrary_find_type(const MOXCdrTypeObjectTypeLibrary *library,
                                  const MOXCdrTypeObjectTypeId *typeId) {
    return findTypeDepth(library, typeId, 0);
}

MOXCdrTypeObjectTypeLibraryElement *
MOXCdrTypeObjectLibrary_find_type_by_name(const MOXCdrTypeObjectTypeLibrary *library,
                                          const char *name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    const int32_t n = seqLength(&library->element);
    for (int32_t i = 0; i < n; ++i) {
        MOXCdrTypeObjectTypeLibraryElement *e = seqAt(&library->element, i);
        const MOXCdrTypeObjectType *t = MOXCdrTypeObjectTypeLibraryElement_get_type(e);
        if (t != nullptr && t->property.name != nullptr &&
            std::strcmp(t->property.name, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

int MOXCdrTypeObject_find_type_resolving_alias(const MOXCdrTypeObject *typeObject,
                                               const MOXCdrTypeObjectTypeId *typeId,
                                               MOXCdrTypeObjectTypeId *resolvedId,
                                               MOXCdrTypeObjectTypeLibraryElement **element) {
    MOXCdrTypeObjectTypeId id = *typeId;
    for (int32_t step = 0; step <= kMaxDepth; ++step) {
        if (MOXCdrTypeObjectTypeId_is_primitive(&id)) {
            *resolvedId = id;
            *element = nullptr;
            return 1;
        }
        MOXCdrTypeObjectTypeLibraryElement *e =
            MOXCdrTypeObjectLibrary_find_type(typeObject->library, &id);
        if (e == nullptr) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, "type ID does not exist");
            return 0;
        }
        if (e->_d != kKindAlias) {
            *resolvedId = id;
            *element = e;
            return 1;
        }
        id = e->_u.alias_type.base_type;
    }
    // An alias chain this long only comes from a cycle.
    TOERR_(&MOX_LOG_ANY_FAILURE_s, "type ID does not exist");
    return 0;
}

int MOXCdrTypeObject_get_type_fully_qualified_name(const MOXCdrTypeObjectTypeLibrary *library,
                                                   const MOXCdrTypeObjectTypeId *typeId,
                                                   int *truncated, char *buffer,
                                                   int32_t maxLength) {
    int own = 0;
    int *flag = truncated != nullptr ? truncated : &own;
    *flag = 0;
    if (buffer == nullptr || maxLength < 0) {
        return 0;
    }
    return fqnDepth(library, typeId, flag, buffer, maxLength, 0);
}

int MOXCdrTypeObject_getFullyQualifiedName(const MOXCdrTypeObject *typeObject, char *buffer,
                                           int32_t maxLength) {
    int truncated = 0;
    return MOXCdrTypeObject_get_type_fully_qualified_name(
        typeObject->library, &typeObject->the_type, &truncated, buffer, maxLength);
}

int MOXCdrTypeObjectType_isFinal(const MOXCdrTypeObjectType *type) {
    return type->property.flag & TYPE_FLAG_FINAL;
}

int MOXCdrTypeObjectType_isMutable(const MOXCdrTypeObjectType *type) {
    return type->property.flag & TYPE_FLAG_MUTABLE;
}

int MOXCdrTypeObjectType_isExtensible(const MOXCdrTypeObjectType *type) {
    return (type->property.flag & (TYPE_FLAG_FINAL | TYPE_FLAG_MUTABLE)) == 0 ? 1 : 0;
}

int MOXCdrTypeObjectType_sameExtensibilityKind(const MOXCdrTypeObjectType *a,
                                               const MOXCdrTypeObjectType *b) {
    constexpr unsigned kBits = TYPE_FLAG_FINAL | TYPE_FLAG_MUTABLE;
    if ((a->property.flag & kBits) == (b->property.flag & kBits)) {
        return 1;
    }
    TOWARN_(&MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s, "types have different extensibility kind");
    return 0;
}

int MOXCdrTypeObjectTypeLibraryElement_isMutable(
    const MOXCdrTypeObjectTypeLibraryElement *element) {
    switch (element->_d) {
    case 14:
    case 21:
    case 22:
    case 23:
        return MOXCdrTypeObjectType_isMutable(MOXCdrTypeObjectTypeLibraryElement_get_type(element));
    case 18:
    case 19:
    case 20:
        return 1;
    default:
        return 0;
    }
}

namespace {

// The delimited test of one element. Collections nest through element types
// and a map's element type is tested on its own; the steps of the whole walk
// draw on one budget, so a received type whose map element leads back to the
// map fails instead of recursing on.
int isDelimitedWithin(const MOXCdrTypeObject *typeObject,
                      const MOXCdrTypeObjectTypeLibraryElement *element, int appendableIsDelimited,
                      int32_t &budget) {
    while (budget-- > 0) {
        if (element == nullptr) {
            return 1;
        }
        const MOXCdrTypeObjectType *t = MOXCdrTypeObjectTypeLibraryElement_get_type(element);
        if (t == nullptr) {
            return 0;
        }
        const MOXCdrTypeObjectTypeId *next = nullptr;
        switch (element->_d) {
        case 14:
        case 15:
        case 19:
            return 1;
        case 17:
        case 18:
            next = &element->_u.sequence_type.parent.element_type;
            break;
        case 20: {
            MOXCdrTypeObjectTypeId rid;
            MOXCdrTypeObjectTypeLibraryElement *sub = nullptr;
            if (!MOXCdrTypeObject_find_type_resolving_alias(
                    typeObject, &element->_u.map_type.parent.element_type, &rid, &sub)) {
                TOERR_(&MOX_LOG_ANY_FAILURE_s, "resolve type");
                return 0;
            }
            if (!isDelimitedWithin(typeObject, sub, appendableIsDelimited, budget)) {
                return 0;
            }
            next = &element->_u.map_type.key_element_type;
            break;
        }
        default:
            if (MOXCdrTypeObjectType_isFinal(t)) {
                return 0;
            }
            if (MOXCdrTypeObjectType_isMutable(t)) {
                return 1;
            }
            return appendableIsDelimited;
        }
        MOXCdrTypeObjectTypeId rid;
        MOXCdrTypeObjectTypeLibraryElement *sub = nullptr;
        if (!MOXCdrTypeObject_find_type_resolving_alias(typeObject, next, &rid, &sub)) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, "resolve type");
            return 0;
        }
        element = sub;
    }
    TOERR_(&MOX_LOG_ANY_FAILURE_s, "resolve type");
    return 0;
}

} // namespace

int MOXCdrTypeObjectTypeLibraryElement_isDelimited(
    const MOXCdrTypeObject *typeObject, const MOXCdrTypeObjectTypeLibraryElement *element,
    int appendableIsDelimited) {
    int32_t budget = kMaxDepth + 1;
    return isDelimitedWithin(typeObject, element, appendableIsDelimited, budget);
}

int MOXCdrTypeObjectMember_isKey(const MOXCdrTypeObjectMember *member) {
    return member->property.flag & MEMBER_FLAG_KEY;
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqProxy_get_reference(const void *seq,
                                                                     int32_t index) {
    const auto *s = static_cast<const MOXCdrTypeObjectMemberSeq *>(seq);
    if (index < 0 || index >= seqLength(s)) {
        return nullptr;
    }
    return seqAt(s, index);
}

int32_t MOXCdrTypeObjectMemberSeqProxy_get_length(const void *seq) {
    return static_cast<const MOXCdrTypeObjectMemberSeq *>(seq)->length;
}

MOXCdrTypeObjectMember *
MOXCdrTypeObjectUnionMemberSeqProxy_get_reference_no_discriminator(const void *seq, int32_t index) {
    const auto *s = static_cast<const MOXCdrTypeObjectUnionMemberSeq *>(seq);
    if (index < 0 || index + 1 >= seqLength(s)) {
        return nullptr;
    }
    MOXCdrTypeObjectUnionMember *m = seqAt(s, index + 1);
    return m != nullptr ? &m->parent : nullptr;
}

int32_t MOXCdrTypeObjectUnionMemberSeqProxy_get_length_no_discriminator(const void *seq) {
    return static_cast<const MOXCdrTypeObjectUnionMemberSeq *>(seq)->length - 1;
}

const struct MOXCdrTypeObjectMemberSeqInterface MOXCdrTypeObjectStructureType_g_sequenceProxy = {
    MOXCdrTypeObjectMemberSeqProxy_get_reference, MOXCdrTypeObjectMemberSeqProxy_get_length};
const struct MOXCdrTypeObjectMemberSeqInterface
    MOXCdrTypeObjectUnionType_g_nonDiscriminatorMembersequenceProxy = {
        MOXCdrTypeObjectUnionMemberSeqProxy_get_reference_no_discriminator,
        MOXCdrTypeObjectUnionMemberSeqProxy_get_length_no_discriminator};

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqInterface_findMemberById(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    MOXCdrTypeObjectMemberId memberId) {
    const int32_t n = i->get_length(seq);
    for (int32_t k = 0; k < n; ++k) {
        MOXCdrTypeObjectMember *m = i->get_reference(seq, k);
        if (m != nullptr && m->property.member_id == memberId) {
            return m;
        }
    }
    return nullptr;
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqInterface_findMemberByName(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i, const char *name) {
    const int32_t n = i->get_length(seq);
    for (int32_t k = 0; k < n; ++k) {
        MOXCdrTypeObjectMember *m = i->get_reference(seq, k);
        if (m != nullptr && m->property.name != nullptr && name != nullptr &&
            std::strcmp(m->property.name, name) == 0) {
            return m;
        }
    }
    return nullptr;
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberSeqInterface_findNextKeyMember(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i, int32_t *position) {
    const int32_t n = i->get_length(seq);
    while (*position < n) {
        MOXCdrTypeObjectMember *m = i->get_reference(seq, *position);
        ++*position;
        if (m != nullptr && MOXCdrTypeObjectMember_isKey(m)) {
            return m;
        }
    }
    return nullptr;
}

int32_t MOXCdrTypeObjectMemberSeqInterface_countKeyMembers(
    const void *seq, const struct MOXCdrTypeObjectMemberSeqInterface *i) {
    int32_t position = 0;
    int32_t count = 0;
    while (MOXCdrTypeObjectMemberSeqInterface_findNextKeyMember(seq, i, &position) != nullptr) {
        ++count;
    }
    return count;
}

int MOXCdrTypeObjectMemberCollection_createAllocatingBuffer(
    struct MOXCdrTypeObjectMemberCollection *c, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    int32_t capacity) {
    c->sequenceCount = 0;
    c->memberCount = 0;
    c->ownsArray = 0;
    c->sequences = nullptr;
    c->singleSequence = nullptr;
    c->sequenceInterface = *i;
    const void **array = nullptr;
    if (capacity <= 0 || !MOXOsapiHeap_reallocateMemoryInternal(
                             reinterpret_cast<void **>(&array),
                             MOXOsapiHeap_arraySizeI(static_cast<size_t>(capacity), sizeof(void *)),
                             -1, 0, 0, "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY,
                             "struct MOXCdrTypeObjectMemberSeq *")) {
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "allocate array");
        return 0;
    }
    c->sequences = array;
    c->ownsArray = 1;
    return 1;
}

int MOXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
    struct MOXCdrTypeObjectMemberCollection *c, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    const void **array) {
    c->sequenceCount = 0;
    c->memberCount = 0;
    c->sequences = array;
    c->ownsArray = 0;
    c->singleSequence = nullptr;
    c->sequenceInterface = *i;
    return 1;
}

int MOXCdrTypeObjectMemberCollection_createFromSingleSequence(
    struct MOXCdrTypeObjectMemberCollection *c, const struct MOXCdrTypeObjectMemberSeqInterface *i,
    const void *seq) {
    c->singleSequence = seq;
    c->sequences = &c->singleSequence;
    c->sequenceCount = 1;
    c->memberCount = i->get_length(seq);
    c->ownsArray = 0;
    c->sequenceInterface = *i;
    return 1;
}

void MOXCdrTypeObjectMemberCollection_finalize(struct MOXCdrTypeObjectMemberCollection *c) {
    if (c->ownsArray && c->sequences != nullptr) {
        MOXOsapiHeap_freeArray(const_cast<void **>(c->sequences));
    }
    c->ownsArray = 0;
    c->sequences = nullptr;
    c->sequenceCount = 0;
}

int MOXCdrTypeObjectMemberCollection_addSequence(struct MOXCdrTypeObjectMemberCollection *c,
                                                 const void *seq) {
    const int32_t n = c->sequenceInterface.get_length(seq);
    if (n != 0) {
        c->sequences[c->sequenceCount++] = seq;
        c->memberCount += n;
    }
    return 1;
}

void MOXCdrTypeObjectMemberCollection_clear(struct MOXCdrTypeObjectMemberCollection *c) {
    c->sequenceCount = 0;
    c->memberCount = 0;
}

int32_t
MOXCdrTypeObjectMemberCollection_getMemberCount(const struct MOXCdrTypeObjectMemberCollection *c) {
    return c->memberCount;
}

int32_t MOXCdrTypeObjectMemberCollection_getKeyMemberCount(
    const struct MOXCdrTypeObjectMemberCollection *c) {
    int32_t count = 0;
    for (int32_t k = 0; k < c->sequenceCount; ++k) {
        count += MOXCdrTypeObjectMemberSeqInterface_countKeyMembers(c->sequences[k],
                                                                    &c->sequenceInterface);
    }
    return count;
}

MOXCdrTypeObjectMember *
MOXCdrTypeObjectMemberCollection_findMemberById(const struct MOXCdrTypeObjectMemberCollection *c,
                                                MOXCdrTypeObjectMemberId memberId) {
    for (int32_t k = 0; k < c->sequenceCount; ++k) {
        MOXCdrTypeObjectMember *m = MOXCdrTypeObjectMemberSeqInterface_findMemberById(
            c->sequences[k], &c->sequenceInterface, memberId);
        if (m != nullptr) {
            return m;
        }
    }
    return nullptr;
}

MOXCdrTypeObjectMember *
MOXCdrTypeObjectMemberCollection_findMemberByName(const struct MOXCdrTypeObjectMemberCollection *c,
                                                  const char *name) {
    for (int32_t k = 0; k < c->sequenceCount; ++k) {
        MOXCdrTypeObjectMember *m = MOXCdrTypeObjectMemberSeqInterface_findMemberByName(
            c->sequences[k], &c->sequenceInterface, name);
        if (m != nullptr) {
            return m;
        }
    }
    return nullptr;
}

void MOXCdrTypeObjectMemberCollection_getIterator(
    const struct MOXCdrTypeObjectMemberCollection *c,
    struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    it->next = MOXCdrTypeObjectMemberCollectionIterator_nextMember;
    it->collection = c;
    it->sequenceIndex = 0;
    it->memberIndex = 0;
}

void MOXCdrTypeObjectMemberCollection_getKeyIterator(
    const struct MOXCdrTypeObjectMemberCollection *c,
    struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    MOXCdrTypeObjectMemberCollection_getIterator(c, it);
    it->next = MOXCdrTypeObjectMemberCollectionIterator_nextKeyMember;
}

void MOXCdrTypeObjectMemberCollection_getEndIterator(
    const struct MOXCdrTypeObjectMemberCollection *c,
    struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    MOXCdrTypeObjectMemberCollection_getIterator(c, it);
    it->sequenceIndex = c->sequenceCount;
}

MOXCdrTypeObjectMember *
MOXCdrTypeObjectMemberCollectionIterator_next(struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    return it->next(it);
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_get(
    const struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    const MOXCdrTypeObjectMemberCollection *c = it->collection;
    if (c->sequenceCount == 0 || it->sequenceIndex < 0 || it->sequenceIndex >= c->sequenceCount) {
        return nullptr;
    }
    return c->sequenceInterface.get_reference(c->sequences[it->sequenceIndex], it->memberIndex);
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_nextMember(
    struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    MOXCdrTypeObjectMember *m = MOXCdrTypeObjectMemberCollectionIterator_get(it);
    if (m != nullptr) {
        const MOXCdrTypeObjectMemberCollection *c = it->collection;
        ++it->memberIndex;
        if (it->memberIndex >= c->sequenceInterface.get_length(c->sequences[it->sequenceIndex])) {
            it->memberIndex = 0;
            ++it->sequenceIndex;
        }
    }
    return m;
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_nextKeyMember(
    struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    for (;;) {
        MOXCdrTypeObjectMember *m = MOXCdrTypeObjectMemberCollectionIterator_nextMember(it);
        if (m == nullptr || MOXCdrTypeObjectMember_isKey(m)) {
            return m;
        }
    }
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectMemberCollectionIterator_previous(
    struct MOXCdrTypeObjectMemberCollectionIterator *it) {
    const MOXCdrTypeObjectMemberCollection *c = it->collection;
    if (c->sequenceCount == 0) {
        return nullptr;
    }
    if (it->sequenceIndex >= c->sequenceCount) {
        it->sequenceIndex = c->sequenceCount - 1;
        it->memberIndex = c->sequenceInterface.get_length(c->sequences[it->sequenceIndex]);
    }
    if (it->sequenceIndex <= 0 && it->memberIndex <= 0) {
        return nullptr;
    }
    --it->memberIndex;
    if (it->memberIndex < 0) {
        --it->sequenceIndex;
        it->memberIndex = c->sequenceInterface.get_length(c->sequences[it->sequenceIndex]) - 1;
    }
    return MOXCdrTypeObjectMemberCollectionIterator_get(it);
}

int32_t MOXCdrTypeObjectStructureType_getBaseClassCount(const MOXCdrTypeObject *typeObject,
                                                        const MOXCdrTypeObjectStructureType *s) {
    int32_t count = 0;
    while (s != nullptr && s->base_type._d != 0) {
        if (count >= kMaxDepth) {
            TOERR_(&MOX_LOG_ANY_FAILURE_s, "Nonexistent base type id");
            return -1;
        }
        s = resolveBase(typeObject, &s->base_type);
        if (s == nullptr) {
            return -1;
        }
        ++count;
    }
    return count;
}

int MOXCdrTypeObjectStructureType_getAllMembers(const MOXCdrTypeObjectStructureType *structure,
                                                struct MOXCdrTypeObjectMemberCollection *c,
                                                const MOXCdrTypeObject *typeObject) {
    return collectMembers(structure, c, typeObject, 0);
}

int MOXCdrTypeObjectStructureType_getAllMembersAlloc(const MOXCdrTypeObjectStructureType *structure,
                                                     struct MOXCdrTypeObjectMemberCollection *c,
                                                     const MOXCdrTypeObject *typeObject,
                                                     const void **loanedArray,
                                                     int32_t loanedCapacity) {
    const int32_t count = MOXCdrTypeObjectStructureType_getBaseClassCount(typeObject, structure);
    int ok;
    if (count < 0) {
        // No array can be sized; leave the collection finalizable.
        MOXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
            c, &MOXCdrTypeObjectStructureType_g_sequenceProxy, nullptr);
        TOERR_(&MOX_LOG_GET_FAILURE_s, "members");
        return 0;
    }
    if (count < loanedCapacity && loanedArray != nullptr) {
        ok = MOXCdrTypeObjectMemberCollection_createFromLoanedBuffer(
            c, &MOXCdrTypeObjectStructureType_g_sequenceProxy, loanedArray);
    } else {
        ok = MOXCdrTypeObjectMemberCollection_createAllocatingBuffer(
            c, &MOXCdrTypeObjectStructureType_g_sequenceProxy, count + 1);
    }
    if (!ok) {
        TOERR_(&MOX_LOG_INIT_FAILURE_s, "member collection");
        MOXCdrTypeObjectMemberCollection_finalize(c);
        return 0;
    }
    if (!MOXCdrTypeObjectStructureType_getAllMembers(structure, c, typeObject)) {
        TOERR_(&MOX_LOG_GET_FAILURE_s, "members");
        return 0;
    }
    return 1;
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectStructureType_getFirstNonStructMember(
    MOXCdrTypeObjectTypeLibraryElement **element, const MOXCdrTypeObject *typeObject,
    const MOXCdrTypeObjectStructureType *structure) {
    return edgeMember(element, typeObject, structure, false);
}

MOXCdrTypeObjectMember *MOXCdrTypeObjectStructureType_getLastNonStructMember(
    MOXCdrTypeObjectTypeLibraryElement **element, const MOXCdrTypeObject *typeObject,
    const MOXCdrTypeObjectStructureType *structure) {
    return edgeMember(element, typeObject, structure, true);
}

MOXCdrTypeObjectUnionMember *
MOXCdrTypeObjectUnionType_getDiscriminator(const MOXCdrTypeObjectUnionType *unionType) {
    if (seqLength(&unionType->member) < 1) {
        return nullptr;
    }
    return seqAt(&unionType->member, 0);
}

MOXCdrTypeObjectUnionMember *
MOXCdrTypeObjectUnionType_find_member_selected_by_label(const MOXCdrTypeObjectUnionType *unionType,
                                                        int32_t label) {
    const int32_t n = seqLength(&unionType->member);
    MOXCdrTypeObjectUnionMember *fallback = nullptr;
    for (int32_t k = 1; k < n; ++k) {
        MOXCdrTypeObjectUnionMember *m = seqAt(&unionType->member, k);
        if (m == nullptr) {
            continue;
        }
        if (m->parent.property.flag & MEMBER_FLAG_UNION_DEFAULT) {
            fallback = m;
        }
        const int32_t labels = seqLength(&m->label);
        for (int32_t j = 0; j < labels; ++j) {
            const MOXCdrLong *l = seqAt(&m->label, j);
            if (l != nullptr && *l == label) {
                return m;
            }
        }
    }
    return fallback;
}

} // extern "C"
