// Default samples and union discriminators, written or sized.
#include "cdr/cdr_typeCodeDefault.h"

#include <cstdint>

namespace {

struct Path {
    const Path *previous;
    const MOXCdrTypeCode *tc;
};

bool onPath(const Path *path, const MOXCdrTypeCode *tc) {
    for (; path != nullptr; path = path->previous) {
        if (path->tc == tc) {
            return true;
        }
    }
    return false;
}

bool kindOf(const MOXCdrTypeCode *tc, MOXCdrTCKind *kind) {
    return tc != nullptr && MOXCdrTypeCode_get_kindFunc(tc, kind) != 0;
}

// Follows aliases to the named type; NULL when a link is missing.
const MOXCdrTypeCode *resolveAlias(const MOXCdrTypeCode *tc) {
    for (int depth = 0; tc != nullptr && depth < MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
        MOXCdrTCKind kind = 0;
        if (!kindOf(tc, &kind)) {
            return nullptr;
        }
        if (kind != MOX_CDR_TK_ALIAS) {
            return tc;
        }
        tc = MOXCdrTypeCode_get_content_type(tc);
    }
    return nullptr;
}

uint64_t alignUp(uint64_t offset, uint32_t alignment) {
    return (offset + alignment - 1) & ~uint64_t{alignment - 1};
}

// Size mode step: the offset may not wrap.
bool advance(uint32_t *offset, uint32_t alignment, uint64_t size) {
    const uint64_t next = alignUp(*offset, alignment) + size;
    if (next > UINT32_MAX) {
        return false;
    }
    *offset = static_cast<uint32_t>(next);
    return true;
}

bool writeZeros(MOXCdrStream *stream, uint32_t alignment, uint32_t size) {
    static const unsigned char zeros[16] = {};
    return MOXCdrStream_align(stream, static_cast<int32_t>(alignment)) &&
           MOXCdrStream_serializePrimitiveArray(stream, zeros, size, MOX_CDR_OCTET_TYPE);
}

bool writeU32(uint32_t *offset, MOXCdrStream *stream, uint32_t value) {
    if (offset != nullptr) {
        return advance(offset, 4, 4);
    }
    return MOXCdrStream_serializeUnsignedLong(stream, &value) != 0;
}

// Size and alignment of the default of a kind; 0 size for unsupported kinds.
struct Shape {
    uint32_t size;
    uint32_t alignment;
};

Shape primitiveShape(MOXCdrTCKind kind) {
    switch (kind) {
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
        return {2, 2};
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_FLOAT:
    case MOX_CDR_TK_WCHAR:
    case MOX_CDR_TK_ENUM:
        return {4, 4};
    case MOX_CDR_TK_DOUBLE:
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        return {8, 8};
    case MOX_CDR_TK_LONGDOUBLE:
        return {16, 8};
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
    case MOX_CDR_TK_OCTET:
        return {1, 1};
    default:
        return {0, 0};
    }
}

bool labelUsed(const MOXCdrTypeCode *tc, uint32_t memberCount, int32_t value, bool *failed) {
    for (uint32_t i = 0; i < memberCount; ++i) {
        uint32_t count = 0;
        if (!MOXCdrTypeCode_get_member_label_count(tc, i, &count)) {
            *failed = true;
            return false;
        }
        for (uint32_t j = 0; j < count; ++j) {
            int32_t label = 0;
            if (!MOXCdrTypeCode_get_member_label(tc, i, j, &label)) {
                *failed = true;
                return false;
            }
            if (label == value) {
                return true;
            }
        }
    }
    return false;
}

// The smallest label and the first member holding it.
bool smallestLabel(const MOXCdrTypeCode *tc, uint32_t memberCount, int32_t *value,
                   uint32_t *member) {
    bool found = false;
    for (uint32_t i = 0; i < memberCount; ++i) {
        uint32_t count = 0;
        if (!MOXCdrTypeCode_get_member_label_count(tc, i, &count)) {
            return false;
        }
        for (uint32_t j = 0; j < count; ++j) {
            int32_t label = 0;
            if (!MOXCdrTypeCode_get_member_label(tc, i, j, &label)) {
                return false;
            }
            if (!found || label < *value) {
                *value = label;
                *member = i;
                found = true;
            }
        }
    }
    return found;
}

bool initSample(const MOXCdrTypeCode *tc, bool parameterized, uint32_t *offset,
                MOXCdrStream *stream, const Path *path);

// Size of tc's default measured from offset 0.
bool sizeFromZero(const MOXCdrTypeCode *tc, bool parameterized, uint32_t *size, const Path *path) {
    *size = 0;
    return initSample(tc, parameterized, size, nullptr, path);
}

bool headerSize(const MOXCdrTypeCode *memberType, int32_t memberId, uint32_t *h) {
    const MOXCdrTypeCode *resolved = resolveAlias(memberType);
    MOXCdrTCKind kind = 0;
    if (!kindOf(resolved, &kind)) {
        return false;
    }
    *h = MOXCdrTypeCode_memberRequireExtendedHeader(kind, memberId) ? 12 : 4;
    return true;
}

bool initUnion(const MOXCdrTypeCode *tc, bool flagged, bool parameterized, uint32_t *offset,
               MOXCdrStream *stream, const Path *path) {
    const MOXCdrTypeCode *disc = resolveAlias(MOXCdrTypeCode_get_discriminator_type(tc));
    MOXCdrTCKind discKind = 0;
    const MOXCdrTypeCode *memberType = nullptr;
    int32_t value = 0;
    int32_t memberId = 0;
    if (!kindOf(disc, &discKind) ||
        !MOXCdrTypeCode_selectDefaultDiscriminator(tc, &memberType, &value, &memberId)) {
        return false;
    }
    if (!flagged) {
        return MOXCdrTypeCode_initDiscriminator(discKind, offset, stream, value) &&
               initSample(memberType, parameterized, offset, stream, path);
    }
    uint32_t d = 0;
    uint32_t h = 0;
    uint32_t s = 0;
    if (!MOXCdrTypeCode_initDiscriminator(discKind, &d, nullptr, value) ||
        !advance(offset, 4, uint64_t{4} + d) || !headerSize(memberType, memberId, &h) ||
        !sizeFromZero(memberType, parameterized, &s, path)) {
        return false;
    }
    const uint64_t m = alignUp(*offset, 4) + h;
    const uint64_t end = alignUp(m + s, 4) + 4;
    if (end > UINT32_MAX) {
        return false;
    }
    *offset = static_cast<uint32_t>(end);
    return true;
}

bool initArray(const MOXCdrTypeCode *tc, bool parameterized, uint32_t *offset, MOXCdrStream *stream,
               const Path *path) {
    uint32_t dimensions = 0;
    if (!MOXCdrTypeCode_get_array_dimension_count(tc, &dimensions)) {
        return false;
    }
    uint64_t count = 1;
    for (uint32_t j = 0; j < dimensions; ++j) {
        uint32_t size = 0;
        if (!MOXCdrTypeCode_get_array_dimension(tc, j, &size)) {
            return false;
        }
        count *= size;
        if (count > UINT32_MAX) {
            return false;
        }
    }
    if (count == 0) {
        return true;
    }
    const MOXCdrTypeCode *content = MOXCdrTypeCode_get_content_type(tc);
    MOXCdrTCKind contentKind = 0;
    if (!kindOf(content, &contentKind)) {
        return false;
    }
    // Sizing primitives: after the first element the rest lie back to back.
    const Shape shape = primitiveShape(contentKind);
    if (offset != nullptr && shape.size != 0) {
        return advance(offset, shape.alignment, count * shape.size);
    }
    for (uint64_t k = 0; k < count; ++k) {
        if (!initSample(content, parameterized, offset, stream, path)) {
            return false;
        }
    }
    return true;
}

bool initStruct(const MOXCdrTypeCode *tc, bool parameterized, bool mutableType, uint32_t *offset,
                MOXCdrStream *stream, const Path *path) {
    uint32_t memberCount = 0;
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &memberCount)) {
        return false;
    }
    for (uint32_t i = 0; i < memberCount; ++i) {
        const MOXCdrTypeCode *memberType = MOXCdrTypeCode_get_member_typeFunc(tc, i);
        MOXCdrBoolean required = 0;
        if (memberType == nullptr || !MOXCdrTypeCode_is_member_required(tc, i, &required)) {
            return false;
        }
        const bool withHeader = parameterized && (mutableType ? required != 0 : required == 0);
        if (!withHeader) {
            if (!initSample(memberType, parameterized, offset, stream, path)) {
                return false;
            }
            continue;
        }
        int32_t memberId = 0;
        uint32_t h = 0;
        uint32_t s = 0;
        if (!MOXCdrTypeCode_get_representation_id(tc, i, 0, &memberId) ||
            !headerSize(memberType, memberId, &h) ||
            !sizeFromZero(memberType, parameterized, &s, path) ||
            !advance(offset, 4, uint64_t{h} + s)) {
            return false;
        }
    }
    return !(parameterized && mutableType) || advance(offset, 4, 4);
}

bool initSample(const MOXCdrTypeCode *tc, bool parameterized, uint32_t *offset,
                MOXCdrStream *stream, const Path *path) {
    MOXCdrTCKind kind = 0;
    if (!kindOf(tc, &kind) || onPath(path, tc)) {
        return false;
    }
    const Path here{path, tc};
    // Parameter lists are only measured, never written here.
    const bool sizing = parameterized && offset != nullptr;
    switch (kind) {
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE: {
        MOXCdrExtensibilityKind ext = 0;
        if (!MOXCdrTypeCode_get_extensibility_kind(tc, &ext)) {
            return false;
        }
        const bool mutableType = ext == MOX_CDR_MUTABLE_EXTENSIBILITY;
        if (kind == MOX_CDR_TK_UNION) {
            return initUnion(tc, sizing && mutableType, sizing, offset, stream, &here);
        }
        if (kind == MOX_CDR_TK_VALUE) {
            const MOXCdrTypeCode *base = MOXCdrTypeCode_get_concrete_base_type(tc);
            MOXCdrTCKind baseKind = 0;
            if (base != nullptr && kindOf(base, &baseKind) && baseKind != MOX_CDR_TK_NULL &&
                !initSample(base, sizing, offset, stream, &here)) {
                return false;
            }
        }
        return initStruct(tc, sizing, mutableType, offset, stream, &here);
    }
    case MOX_CDR_TK_SEQUENCE:
        return writeU32(offset, stream, 0);
    case MOX_CDR_TK_ARRAY:
        return initArray(tc, sizing, offset, stream, &here);
    case MOX_CDR_TK_ALIAS:
        return initSample(MOXCdrTypeCode_get_content_type(tc), sizing, offset, stream, &here);
    default:
        return MOXCdrTypeCode_initPrimitiveSampleToDefault(tc, offset, stream) != 0;
    }
}

} // namespace

extern "C" {

int MOXCdrTypeCode_initPrimitiveSampleToDefault(const struct MOXCdrTypeCode *tc, uint32_t *offset,
                                                struct MOXCdrStream *stream) {
    MOXCdrTCKind kind = 0;
    if (!kindOf(tc, &kind)) {
        return 0;
    }
    if (kind == MOX_CDR_TK_STRING || kind == MOX_CDR_TK_WSTRING) {
        // The empty string: length 1 and one NUL of the character's width.
        const uint32_t nulSize = kind == MOX_CDR_TK_STRING ? 1 : 4;
        if (offset != nullptr) {
            return advance(offset, 4, 4 + nulSize) ? 1 : 0;
        }
        return writeU32(nullptr, stream, 1) && writeZeros(stream, 1, nulSize) ? 1 : 0;
    }
    const Shape shape = primitiveShape(kind);
    if (shape.size == 0) {
        return 0;
    }
    if (kind == MOX_CDR_TK_ENUM) {
        int32_t ordinal = 0;
        if (!MOXCdrTypeCode_get_member_ordinal(tc, 0, &ordinal)) {
            return 0;
        }
        if (offset != nullptr) {
            return advance(offset, 4, 4) ? 1 : 0;
        }
        return MOXCdrStream_serializeLong(stream, &ordinal);
    }
    if (offset != nullptr) {
        return advance(offset, shape.alignment, shape.size) ? 1 : 0;
    }
    return writeZeros(stream, shape.alignment, shape.size) ? 1 : 0;
}

int MOXCdrTypeCode_initDiscriminator(MOXCdrTCKind kind, uint32_t *offset,
                                     struct MOXCdrStream *stream, int64_t value) {
    uint32_t size = 0;
    switch (kind) {
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
        size = 2;
        break;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_WCHAR:
        size = 4;
        break;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
    case MOX_CDR_TK_OCTET:
        size = 1;
        break;
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        size = 8;
        break;
    default:
        return 0;
    }
    if (offset != nullptr) {
        return advance(offset, size, size) ? 1 : 0;
    }
    switch (size) {
    case 1: {
        const auto v = static_cast<unsigned char>(value);
        return MOXCdrStream_serializeOctet(stream, &v);
    }
    case 2: {
        const auto v = static_cast<int16_t>(value);
        return MOXCdrStream_serializeShort(stream, &v);
    }
    case 4: {
        const auto v = static_cast<int32_t>(value);
        return MOXCdrStream_serializeLong(stream, &v);
    }
    default: {
        const int64_t v = value;
        return MOXCdrStream_serializeLongLong(stream, &v);
    }
    }
}

uint32_t MOXCdrTCKind_to_cdr_primitive_type(MOXCdrTCKind kind) {
    switch (kind) {
    case MOX_CDR_TK_SHORT:
        return MOX_CDR_SHORT_TYPE;
    case MOX_CDR_TK_LONG:
        return MOX_CDR_LONG_TYPE;
    case MOX_CDR_TK_USHORT:
        return MOX_CDR_UNSIGNED_SHORT_TYPE;
    case MOX_CDR_TK_ULONG:
        return MOX_CDR_UNSIGNED_LONG_TYPE;
    case MOX_CDR_TK_FLOAT:
        return MOX_CDR_FLOAT_TYPE;
    case MOX_CDR_TK_DOUBLE:
        return MOX_CDR_DOUBLE_TYPE;
    case MOX_CDR_TK_BOOLEAN:
        return MOX_CDR_BOOLEAN_TYPE;
    case MOX_CDR_TK_CHAR:
        return MOX_CDR_CHAR_TYPE;
    case MOX_CDR_TK_OCTET:
        return MOX_CDR_OCTET_TYPE;
    case MOX_CDR_TK_ENUM:
        return MOX_CDR_ENUM_TYPE;
    case MOX_CDR_TK_LONGLONG:
        return MOX_CDR_LONG_LONG_TYPE;
    case MOX_CDR_TK_ULONGLONG:
        return MOX_CDR_UNSIGNED_LONG_LONG_TYPE;
    case MOX_CDR_TK_LONGDOUBLE:
        return MOX_CDR_LONG_DOUBLE_TYPE;
    case MOX_CDR_TK_WCHAR:
        return MOX_CDR_WCHAR_TYPE;
    default:
        return 0xFFFF;
    }
}

int MOXCdrTypeCode_memberRequireExtendedHeader(MOXCdrTCKind kind, int32_t memberId) {
    if (static_cast<uint32_t>(memberId) > 0x3F00u || kind > MOX_CDR_TK_WCHAR) {
        return 1;
    }
    const bool primitiveOrEnum = (kind >= MOX_CDR_TK_SHORT && kind <= MOX_CDR_TK_OCTET) ||
                                 kind == MOX_CDR_TK_ENUM ||
                                 (kind >= MOX_CDR_TK_LONGLONG && kind <= MOX_CDR_TK_WCHAR);
    return primitiveOrEnum ? 0 : 1;
}

int MOXCdrTypeCode_selectDefaultDiscriminator(const struct MOXCdrTypeCode *tc,
                                              const struct MOXCdrTypeCode **memberType,
                                              int32_t *discriminator, int32_t *memberId) {
    uint32_t memberCount = 0;
    int32_t defaultIndex = -1;
    if (tc == nullptr || !MOXCdrTypeCode_get_member_countFunc(tc, &memberCount) ||
        !MOXCdrTypeCode_get_default_index(tc, &defaultIndex)) {
        return 0;
    }
    const MOXCdrTypeCode *disc = resolveAlias(MOXCdrTypeCode_get_discriminator_type(tc));
    MOXCdrTCKind discKind = 0;
    if (!kindOf(disc, &discKind)) {
        return 0;
    }
    bool chosen = false;
    int32_t value = 0;
    uint32_t selected = 0;
    bool failed = false;
    if (defaultIndex >= 0 && static_cast<uint32_t>(defaultIndex) < memberCount) {
        if (discKind == MOX_CDR_TK_ENUM) {
            uint32_t enumerators = 0;
            if (!MOXCdrTypeCode_get_member_countFunc(disc, &enumerators)) {
                return 0;
            }
            for (uint32_t e = 0; e < enumerators && !chosen; ++e) {
                int32_t ordinal = 0;
                if (!MOXCdrTypeCode_get_member_ordinal(disc, e, &ordinal)) {
                    return 0;
                }
                if (!labelUsed(tc, memberCount, ordinal, &failed)) {
                    if (failed) {
                        return 0;
                    }
                    value = ordinal;
                    chosen = true;
                }
            }
        } else {
            // The first value from 0 up that no label uses; stop if it wraps.
            uint32_t k = 0;
            while (k != UINT32_MAX &&
                   labelUsed(tc, memberCount, static_cast<int32_t>(k), &failed)) {
                ++k;
            }
            if (failed) {
                return 0;
            }
            value = static_cast<int32_t>(k);
            chosen = true;
        }
        selected = static_cast<uint32_t>(defaultIndex);
    }
    if (!chosen && !smallestLabel(tc, memberCount, &value, &selected)) {
        return 0;
    }
    if (memberType != nullptr) {
        *memberType = MOXCdrTypeCode_get_member_typeFunc(tc, selected);
        if (*memberType == nullptr) {
            return 0;
        }
    }
    if (memberId != nullptr && !MOXCdrTypeCode_get_representation_id(tc, selected, 0, memberId)) {
        return 0;
    }
    *discriminator = value;
    return 1;
}

int MOXCdrTypeCode_initSerializedSample(const struct MOXCdrTypeCode *tc, int parameterized,
                                        uint32_t *offset, struct MOXCdrStream *stream) {
    if (offset == nullptr && stream == nullptr) {
        return 0;
    }
    return initSample(tc, parameterized != 0, offset, stream, nullptr) ? 1 : 0;
}

} // extern "C"
