// TypeCode accessors: every query answers alike for an in-memory record and
// for a serialized blob, which is walked in place.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdr/cdr_typeCode.h"
#include "log/CdrLog.h"
#include "log/log_common.h"
#include "stream/StreamImpl.h"
#include "typeCode/TypeCodeImpl.h"

using pavo::cdr::tc::isSerialized;
using pavo::cdr::tc::Reader;

namespace {

constexpr int kTextSize = MOX_CDR_TYPECODE_NAME_TEXT_SIZE;

#define MOXCdrTypeCodeLog_detail(level, tmpl, ...)                                                 \
    MOXCdrLog_messageParamString(level, MOX_CDR_SUBMODULE_MASK_TYPECODE, &(tmpl), __VA_ARGS__)

MOXCdrTCKind memoryKind(const MOXCdrTypeCode *t) {
    return t->kind & MOX_CDR_TC_KIND_MASK;
}

// Opens a serialized tc positioned at the start of its body.
bool openBody(const MOXCdrTypeCode *t, Reader *r) {
    return r->open(t);
}

bool openMember(const MOXCdrTypeCode *t, uint32_t i, Reader *r) {
    return r->open(t) && r->gotoMember(i);
}

const MOXCdrTypeCodeMember *memberOf(const MOXCdrTypeCode *t, uint32_t i) {
    if (t->members == nullptr || i >= t->memberCount) {
        return nullptr;
    }
    return t->members + i;
}

const MOXCdrTypeCodeRepresentation *representationOf(const MOXCdrTypeCodeMember *m, uint16_t r) {
    if (m->representations != nullptr) {
        return r < m->representationCount ? m->representations + r : nullptr;
    }
    return r == 0 ? &m->representation : nullptr;
}

// Reads member fields of a serialized struct, value or union member after
// its name: pointer flag and bit-field bits.
bool readPointerAndBits(Reader *r, unsigned char *pointer, int16_t *bits) {
    unsigned char p = 0;
    int16_t b = -1;
    if (r->string() == nullptr || !r->u8(&p)) {
        return false;
    }
    if (r->kind == MOX_CDR_TK_STRUCT || r->kind == MOX_CDR_TK_VALUE) {
        if (!r->i16(&b)) {
            return false;
        }
    }
    if (pointer != nullptr) {
        *pointer = p;
    }
    if (bits != nullptr) {
        *bits = b;
    }
    return true;
}

bool serializedFlags(const MOXCdrTypeCode *t, uint32_t i, unsigned char *flags) {
    Reader r;
    if (!openMember(t, i, &r)) {
        return false;
    }
    unsigned char byte = 0;
    int16_t bits;
    switch (r.kind) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
        if (!readPointerAndBits(&r, nullptr, &bits) || !r.u8(&byte)) {
            return false;
        }
        *flags = byte == 0 ? MOX_CDR_TYPECODE_MEMBER_REQUIRED : byte;
        return true;
    case MOX_CDR_TK_SPARSE:
        if (r.string() == nullptr || !r.u8(&byte)) {
            return false;
        }
        *flags = byte;
        return true;
    default:
        *flags = 0;
        return true;
    }
}

// Sum of the member counts along the base chain of a struct or value type.
bool baseMemberCount(const MOXCdrTypeCode *t, uint32_t *sum) {
    *sum = 0;
    const MOXCdrTypeCode *base = MOXCdrTypeCode_get_concrete_base_type(t);
    for (int depth = 0; base != nullptr; ++depth) {
        MOXCdrTCKind kind;
        if (depth > MOX_CDR_TYPECODE_MAX_DEPTH || !MOXCdrTypeCode_get_kindFunc(base, &kind)) {
            return false;
        }
        if (kind == MOX_CDR_TK_ALIAS) {
            base = MOXCdrTypeCode_get_content_type(base);
            continue;
        }
        if (kind == MOX_CDR_TK_NULL) {
            return true;
        }
        uint32_t n = 0;
        if (!MOXCdrTypeCode_get_member_countFunc(base, &n)) {
            return false;
        }
        *sum += n;
        if (kind != MOX_CDR_TK_STRUCT && kind != MOX_CDR_TK_VALUE && kind != MOX_CDR_TK_SPARSE) {
            return true;
        }
        base = MOXCdrTypeCode_get_concrete_base_type(base);
    }
    return base != nullptr;
}

int copyText(char *text, const char *value) {
    const size_t n = std::strlen(value);
    if (n >= static_cast<size_t>(kTextSize)) {
        return 0;
    }
    std::memcpy(text, value, n + 1);
    return 1;
}

} // namespace

extern "C" {

/* ---- type level ---- */

const char *MOXCdrTypeCode_get_name(const struct MOXCdrTypeCode *tc) {
    if (tc == nullptr) {
        return nullptr;
    }
    if (!isSerialized(tc)) {
        return tc->name;
    }
    Reader r;
    return openBody(tc, &r) ? r.string() : nullptr;
}

int MOXCdrTypeCode_get_member_countFunc(const struct MOXCdrTypeCode *tc, uint32_t *count) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        *count = tc->memberCount;
        return 1;
    }
    Reader r;
    if (!openBody(tc, &r) || r.string() == nullptr) {
        return 0;
    }
    if (r.kind == MOX_CDR_TK_UNION) {
        int32_t index;
        if (!r.i32(&index) || r.typeCode() == nullptr) {
            return 0;
        }
    } else if (r.kind == MOX_CDR_TK_VALUE || r.kind == MOX_CDR_TK_SPARSE) {
        int16_t modifier;
        if (!r.i16(&modifier) || r.typeCode() == nullptr) {
            return 0;
        }
    }
    return r.u32(count) ? 1 : 0;
}

int MOXCdrTypeCode_get_length(const struct MOXCdrTypeCode *tc, uint32_t *length) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        if (memoryKind(tc) == MOX_CDR_TK_ARRAY && tc->dimensionCount > 1) {
            if (tc->dimensions == nullptr) {
                return 0;
            }
            *length = tc->dimensions[0];
        } else {
            *length = tc->length;
        }
        return 1;
    }
    Reader r;
    if (!openBody(tc, &r)) {
        return 0;
    }
    if (r.kind == MOX_CDR_TK_STRING || r.kind == MOX_CDR_TK_WSTRING ||
        r.kind == MOX_CDR_TK_SEQUENCE) {
        return r.u32(length) ? 1 : 0;
    }
    uint32_t first;
    return r.u32(&first) && r.u32(length) ? 1 : 0;
}

int MOXCdrTypeCode_haveNonDefaultStringMaxLength(const struct MOXCdrTypeCode *tc) {
    uint32_t length = 0;
    return MOXCdrTypeCode_get_length(tc, &length) && length != MOX_CDR_STRING_DEFAULT_MAX_LENGTH
               ? 1
               : 0;
}

int MOXCdrTypeCode_get_array_dimension_count(const struct MOXCdrTypeCode *tc, uint32_t *count) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        *count = tc->dimensionCount;
        return 1;
    }
    Reader r;
    return openBody(tc, &r) && r.u32(count) ? 1 : 0;
}

int MOXCdrTypeCode_get_array_dimension(const struct MOXCdrTypeCode *tc, uint32_t j,
                                       uint32_t *size) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        if (tc->dimensionCount == 1) {
            *size = tc->length;
            return j == 0 ? 1 : 0;
        }
        if (tc->dimensions == nullptr || j >= tc->dimensionCount) {
            return 0;
        }
        *size = tc->dimensions[j];
        return 1;
    }
    Reader r;
    uint32_t count = 0;
    return openBody(tc, &r) && r.u32(&count) && j < count && r.skip(4 * j) && r.u32(size) ? 1 : 0;
}

const struct MOXCdrTypeCode *MOXCdrTypeCode_get_content_type(const struct MOXCdrTypeCode *tc) {
    if (tc == nullptr) {
        return nullptr;
    }
    if (!isSerialized(tc)) {
        return tc->type;
    }
    Reader r;
    if (!openBody(tc, &r)) {
        return nullptr;
    }
    uint32_t n = 0;
    unsigned char pointer;
    switch (r.kind) {
    case MOX_CDR_TK_ARRAY:
        if (!r.u32(&n) ||
            !r.skip(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{n} * 4, 0xFFFFFFFFu)))) {
            return nullptr;
        }
        return r.typeCode();
    case MOX_CDR_TK_SEQUENCE:
        return r.u32(&n) ? r.typeCode() : nullptr;
    case MOX_CDR_TK_ALIAS:
        return r.string() != nullptr && r.u8(&pointer) ? r.typeCode() : nullptr;
    default:
        return nullptr;
    }
}

const struct MOXCdrTypeCode *
MOXCdrTypeCode_get_discriminator_type(const struct MOXCdrTypeCode *tc) {
    if (tc == nullptr) {
        return nullptr;
    }
    if (!isSerialized(tc)) {
        return tc->type;
    }
    Reader r;
    int32_t index;
    return openBody(tc, &r) && r.kind == MOX_CDR_TK_UNION && r.string() != nullptr && r.i32(&index)
               ? r.typeCode()
               : nullptr;
}

const struct MOXCdrTypeCode *
MOXCdrTypeCode_get_concrete_base_type(const struct MOXCdrTypeCode *tc) {
    MOXCdrTCKind kind;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return nullptr;
    }
    if (kind == MOX_CDR_TK_STRUCT) {
        return &MOXCdr_g_tc_null;
    }
    if (!isSerialized(tc)) {
        return tc->type;
    }
    Reader r;
    int16_t modifier;
    return openBody(tc, &r) && r.string() != nullptr && r.i16(&modifier) ? r.typeCode() : nullptr;
}

int MOXCdrTypeCode_get_default_index(const struct MOXCdrTypeCode *tc, int32_t *index) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        *index = tc->defaultIndex;
        return 1;
    }
    Reader r;
    return openBody(tc, &r) && r.string() != nullptr && r.i32(index) ? 1 : 0;
}

int MOXCdrTypeCode_get_type_modifier(const struct MOXCdrTypeCode *tc, int16_t *modifier) {
    MOXCdrTCKind kind;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return 0;
    }
    if (kind == MOX_CDR_TK_STRUCT) {
        *modifier = 0;
        return 1;
    }
    if (!isSerialized(tc)) {
        *modifier = tc->typeModifier;
        return 1;
    }
    Reader r;
    return openBody(tc, &r) && r.string() != nullptr && r.i16(modifier) ? 1 : 0;
}

int MOXCdrTypeCode_is_alias_pointer(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *flag) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        *flag = tc->isPointer ? 1 : 0;
        return 1;
    }
    Reader r;
    unsigned char p = 0;
    if (!openBody(tc, &r) || r.string() == nullptr || !r.u8(&p)) {
        return 0;
    }
    *flag = p ? 1 : 0;
    return 1;
}

int MOXCdrTypeCode_is_array(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *flag) {
    MOXCdrTCKind kind;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return 0;
    }
    *flag = kind == MOX_CDR_TK_ARRAY ? 1 : 0;
    return 1;
}

/* ---- member level ---- */

const char *MOXCdrTypeCode_get_member_nameFunc(const struct MOXCdrTypeCode *tc, uint32_t i) {
    if (tc == nullptr) {
        return nullptr;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        return m == nullptr ? nullptr : m->name;
    }
    Reader r;
    return openMember(tc, i, &r) ? r.string() : nullptr;
}

const struct MOXCdrTypeCode *MOXCdrTypeCode_get_member_typeFunc(const struct MOXCdrTypeCode *tc,
                                                                uint32_t i) {
    if (tc == nullptr) {
        return nullptr;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        return m == nullptr ? nullptr : m->representation.type;
    }
    Reader r;
    if (!openMember(tc, i, &r)) {
        return nullptr;
    }
    if (r.kind == MOX_CDR_TK_SPARSE) {
        return MOXCdrTypeCode_get_representation_type(tc, i, 0);
    }
    return r.string() != nullptr && r.skipToMemberType() ? r.typeCode() : nullptr;
}

int MOXCdrTypeCode_get_member_ordinal(const struct MOXCdrTypeCode *tc, uint32_t i,
                                      int32_t *ordinal) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        if (m == nullptr) {
            return 0;
        }
        *ordinal = m->ordinal;
        return 1;
    }
    Reader r;
    return openMember(tc, i, &r) && r.kind == MOX_CDR_TK_ENUM && r.string() != nullptr &&
                   r.i32(ordinal)
               ? 1
               : 0;
}

int MOXCdrTypeCode_get_member_label_count(const struct MOXCdrTypeCode *tc, uint32_t i,
                                          uint32_t *count) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        if (m == nullptr) {
            return 0;
        }
        *count = m->labelCount;
        return 1;
    }
    Reader r;
    unsigned char p;
    return openMember(tc, i, &r) && r.kind == MOX_CDR_TK_UNION && r.string() != nullptr &&
                   r.u8(&p) && r.u32(count)
               ? 1
               : 0;
}

int MOXCdrTypeCode_get_member_label(const struct MOXCdrTypeCode *tc, uint32_t i, uint32_t j,
                                    int32_t *label) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        return m != nullptr ? MOXCdrTypeCodeMember_get_label(m, label, j) : 0;
    }
    Reader r;
    unsigned char p;
    uint32_t count = 0;
    return openMember(tc, i, &r) && r.kind == MOX_CDR_TK_UNION && r.string() != nullptr &&
                   r.u8(&p) && r.u32(&count) && j < count && r.skip(4 * j) && r.i32(label)
               ? 1
               : 0;
}

int MOXCdrTypeCode_get_member_flags(const struct MOXCdrTypeCode *tc, uint32_t i,
                                    unsigned char *flags) {
    MOXCdrTCKind kind;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        if (m == nullptr) {
            return 0;
        }
        *flags = kind == MOX_CDR_TK_UNION ? 0 : m->flags;
        return 1;
    }
    return serializedFlags(tc, i, flags) ? 1 : 0;
}

int MOXCdrTypeCode_is_member_key(const struct MOXCdrTypeCode *tc, uint32_t i, MOXCdrBoolean *flag) {
    unsigned char flags = 0;
    if (!MOXCdrTypeCode_get_member_flags(tc, i, &flags)) {
        return 0;
    }
    *flag = static_cast<MOXCdrBoolean>(MOXCdrTypeCodeMemberFlags_is_key(flags));
    return 1;
}

int MOXCdrTypeCode_is_member_required(const struct MOXCdrTypeCode *tc, uint32_t i,
                                      MOXCdrBoolean *flag) {
    unsigned char flags = 0;
    if (!MOXCdrTypeCode_get_member_flags(tc, i, &flags)) {
        return 0;
    }
    *flag = static_cast<MOXCdrBoolean>(MOXCdrTypeCodeMemberFlags_is_required(flags));
    return 1;
}

int MOXCdrTypeCode_is_member_optional(const struct MOXCdrTypeCode *tc, uint32_t i,
                                      MOXCdrBoolean *flag) {
    unsigned char flags = 0;
    MOXCdrTCKind kind;
    if (!MOXCdrTypeCode_get_member_flags(tc, i, &flags)) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "TypeCode member flags");
        return 0;
    }
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "TypeCode kind");
        return 0;
    }
    *flag = (kind == MOX_CDR_TK_STRUCT || kind == MOX_CDR_TK_VALUE) &&
                    !MOXCdrTypeCodeMemberFlags_is_required(flags)
                ? 1
                : 0;
    return 1;
}

int MOXCdrTypeCode_is_member_pointer(const struct MOXCdrTypeCode *tc, uint32_t i,
                                     MOXCdrBoolean *flag) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        if (m == nullptr) {
            return 0;
        }
        *flag = m->representation.isPointer ? 1 : 0;
        return 1;
    }
    Reader r;
    unsigned char p = 0;
    if (!openMember(tc, i, &r)) {
        return 0;
    }
    if (r.kind == MOX_CDR_TK_SPARSE) {
        return MOXCdrTypeCode_is_representation_pointer(tc, i, 0, flag);
    }
    if (r.kind == MOX_CDR_TK_ENUM) {
        *flag = 0;
        return 1;
    }
    if (!readPointerAndBits(&r, &p, nullptr)) {
        return 0;
    }
    *flag = p ? 1 : 0;
    return 1;
}

int MOXCdrTypeCode_get_member_bitfield_bits(const struct MOXCdrTypeCode *tc, uint32_t i,
                                            int16_t *bits) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        if (m == nullptr) {
            return 0;
        }
        *bits = m->representation.bits;
        return 1;
    }
    Reader r;
    if (!openMember(tc, i, &r)) {
        return 0;
    }
    if (r.kind == MOX_CDR_TK_SPARSE) {
        return MOXCdrTypeCode_get_representation_bitfield_bits(tc, i, 0, bits);
    }
    if (r.kind == MOX_CDR_TK_ENUM) {
        *bits = -1;
        return 1;
    }
    return readPointerAndBits(&r, nullptr, bits) ? 1 : 0;
}

int MOXCdrTypeCode_is_member_bitfield(const struct MOXCdrTypeCode *tc, uint32_t i,
                                      MOXCdrBoolean *flag) {
    int16_t bits = -1;
    if (!MOXCdrTypeCode_get_member_bitfield_bits(tc, i, &bits)) {
        return 0;
    }
    *flag = bits >= 0 ? 1 : 0;
    return 1;
}

int MOXCdrTypeCode_get_member_visibility(const struct MOXCdrTypeCode *tc, uint32_t i,
                                         int16_t *visibility) {
    MOXCdrTCKind kind;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        return 0;
    }
    if (kind == MOX_CDR_TK_STRUCT) {
        *visibility = 1;
        return 1;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        if (m == nullptr) {
            return 0;
        }
        *visibility = m->visibility;
        return 1;
    }
    Reader r;
    unsigned char byte;
    int16_t bits;
    if (!openMember(tc, i, &r)) {
        return 0;
    }
    if (kind == MOX_CDR_TK_VALUE) {
        return readPointerAndBits(&r, nullptr, &bits) && r.u8(&byte) && r.i16(visibility) ? 1 : 0;
    }
    if (kind == MOX_CDR_TK_SPARSE) {
        return r.string() != nullptr && r.u8(&byte) && r.i16(visibility) ? 1 : 0;
    }
    *visibility = 0;
    return 1;
}

/* ---- representations ---- */

int MOXCdrTypeCode_get_representation_count(const struct MOXCdrTypeCode *tc, uint32_t i,
                                            uint16_t *count) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        if (m == nullptr) {
            return 0;
        }
        *count = m->representationCount;
        return 1;
    }
    Reader r;
    unsigned char flags;
    int16_t visibility;
    if (!openMember(tc, i, &r)) {
        return 0;
    }
    if (r.kind != MOX_CDR_TK_SPARSE) {
        *count = 1;
        return 1;
    }
    return r.string() != nullptr && r.u8(&flags) && r.i16(&visibility) && r.u16(count) ? 1 : 0;
}

int MOXCdrTypeCode_get_representation_id(const struct MOXCdrTypeCode *tc, uint32_t i, uint16_t r,
                                         int32_t *id) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        return m != nullptr ? MOXCdrTypeCodeMember_get_id(m, r, id) : 0;
    }
    Reader rd;
    if (!openMember(tc, i, &rd)) {
        return 0;
    }
    if (rd.kind == MOX_CDR_TK_SPARSE) {
        uint16_t shortId = 0;
        Reader rep;
        if (!rep.open(tc) || !rep.gotoRepresentation(i, r) || !rep.u16(&shortId)) {
            return 0;
        }
        *id = shortId;
        return 1;
    }
    if (r != 0) {
        return 0;
    }
    if (rd.kind == MOX_CDR_TK_UNION) {
        *id = static_cast<int32_t>(i + 1);
        return 1;
    }
    uint32_t inherited = 0;
    if ((rd.kind == MOX_CDR_TK_STRUCT || rd.kind == MOX_CDR_TK_VALUE) &&
        !baseMemberCount(tc, &inherited)) {
        return 0;
    }
    *id = static_cast<int32_t>(i + inherited);
    return 1;
}

const struct MOXCdrTypeCode *MOXCdrTypeCode_get_representation_type(const struct MOXCdrTypeCode *tc,
                                                                    uint32_t i, uint16_t r) {
    if (tc == nullptr) {
        return nullptr;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        const MOXCdrTypeCodeRepresentation *rep = m != nullptr ? representationOf(m, r) : nullptr;
        return rep != nullptr ? rep->type : nullptr;
    }
    Reader rd;
    if (!rd.open(tc)) {
        return nullptr;
    }
    if (rd.kind != MOX_CDR_TK_SPARSE) {
        return r == 0 ? MOXCdrTypeCode_get_member_typeFunc(tc, i) : nullptr;
    }
    uint16_t id;
    unsigned char p;
    int16_t bits;
    return rd.gotoRepresentation(i, r) && rd.u16(&id) && rd.u8(&p) && rd.i16(&bits) ? rd.typeCode()
                                                                                    : nullptr;
}

int MOXCdrTypeCode_is_representation_pointer(const struct MOXCdrTypeCode *tc, uint32_t i,
                                             uint16_t r, MOXCdrBoolean *flag) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        const MOXCdrTypeCodeRepresentation *rep = m != nullptr ? representationOf(m, r) : nullptr;
        if (rep == nullptr) {
            return 0;
        }
        *flag = rep->isPointer ? 1 : 0;
        return 1;
    }
    Reader rd;
    if (!rd.open(tc)) {
        return 0;
    }
    if (rd.kind != MOX_CDR_TK_SPARSE) {
        return r == 0 ? MOXCdrTypeCode_is_member_pointer(tc, i, flag) : 0;
    }
    uint16_t id;
    unsigned char p = 0;
    if (!rd.gotoRepresentation(i, r) || !rd.u16(&id) || !rd.u8(&p)) {
        return 0;
    }
    *flag = p ? 1 : 0;
    return 1;
}

int MOXCdrTypeCode_get_representation_bitfield_bits(const struct MOXCdrTypeCode *tc, uint32_t i,
                                                    uint16_t r, int16_t *bits) {
    if (tc == nullptr) {
        return 0;
    }
    if (!isSerialized(tc)) {
        const MOXCdrTypeCodeMember *m = memberOf(tc, i);
        const MOXCdrTypeCodeRepresentation *rep = m != nullptr ? representationOf(m, r) : nullptr;
        if (rep == nullptr) {
            return 0;
        }
        *bits = rep->bits;
        return 1;
    }
    Reader rd;
    if (!rd.open(tc)) {
        return 0;
    }
    if (rd.kind != MOX_CDR_TK_SPARSE) {
        return r == 0 ? MOXCdrTypeCode_get_member_bitfield_bits(tc, i, bits) : 0;
    }
    uint16_t id;
    unsigned char p;
    return rd.gotoRepresentation(i, r) && rd.u16(&id) && rd.u8(&p) && rd.i16(bits) ? 1 : 0;
}

int MOXCdrTypeCode_is_representation_bitfield(const struct MOXCdrTypeCode *tc, uint32_t i,
                                              uint16_t r, MOXCdrBoolean *flag) {
    int16_t bits = -1;
    if (!MOXCdrTypeCode_get_representation_bitfield_bits(tc, i, r, &bits)) {
        return 0;
    }
    *flag = bits >= 0 ? 1 : 0;
    return 1;
}

/* ---- derived queries ---- */

int MOXCdrTypeCode_get_extensibility_kind(const struct MOXCdrTypeCode *tc,
                                          MOXCdrExtensibilityKind *kind) {
    return MOXCdrTypeCode_get_extensibility_kind_with_node(tc, kind, nullptr);
}

int MOXCdrTypeCode_get_extensibility_kind_with_node(const struct MOXCdrTypeCode *tc,
                                                    MOXCdrExtensibilityKind *kind,
                                                    struct MOXCdrTypeCodeNode *path) {
    MOXCdrTCKind word = 0;
    if (!MOXCdrTypeCode_get_kind_ex(tc, &word, 0)) {
        return 0;
    }
    const MOXCdrTCKind k = word & MOX_CDR_TC_KIND_MASK;
    switch (k) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_VALUE:
        *kind = (word & MOX_CDR_TC_FINAL_BIT) != 0     ? MOX_CDR_FINAL_EXTENSIBILITY
                : (word & MOX_CDR_TC_MUTABLE_BIT) != 0 ? MOX_CDR_MUTABLE_EXTENSIBILITY
                                                       : MOX_CDR_EXTENSIBLE_EXTENSIBILITY;
        return 1;
    case MOX_CDR_TK_ALIAS: {
        intptr_t data;
        if (MOXCdrTypeCode_isResourceVisited(tc, path, &data)) {
            return 1;
        }
        if (pavo::cdr::tc::depth(path) >= MOX_CDR_TYPECODE_MAX_DEPTH) {
            return 0;
        }
        const MOXCdrTypeCode *content = MOXCdrTypeCode_get_content_type(tc);
        if (content == nullptr) {
            return 0;
        }
        MOXCdrTypeCodeNode node{path, tc, 0};
        return MOXCdrTypeCode_get_extensibility_kind_with_node(content, kind, &node);
    }
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_WSTRING:
    case MOX_CDR_TK_SPARSE:
        *kind = MOX_CDR_MUTABLE_EXTENSIBILITY;
        return 1;
    default:
        *kind = MOX_CDR_FINAL_EXTENSIBILITY;
        return 1;
    }
}

int MOXCdrTypeCode_is_keyed(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *flag) {
    *flag = 0;
    for (int depth = 0; tc != nullptr && depth <= MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
        MOXCdrTCKind kind;
        if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
            return 0;
        }
        if (kind == MOX_CDR_TK_ALIAS) {
            tc = MOXCdrTypeCode_get_content_type(tc);
            continue;
        }
        if (kind == MOX_CDR_TK_VALUE || kind == MOX_CDR_TK_SPARSE) {
            const MOXCdrTypeCode *base = MOXCdrTypeCode_get_concrete_base_type(tc);
            MOXCdrTCKind baseKind;
            if (base != nullptr && MOXCdrTypeCode_get_kindFunc(base, &baseKind) &&
                baseKind != MOX_CDR_TK_NULL) {
                tc = base;
                continue;
            }
        }
        uint32_t count = 0;
        if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
            return 0;
        }
        for (uint32_t i = 0; i < count; ++i) {
            MOXCdrBoolean key = 0;
            if (!MOXCdrTypeCode_is_member_key(tc, i, &key)) {
                return 0;
            }
            if (key) {
                *flag = 1;
                return 1;
            }
        }
        return 1;
    }
    return 0;
}

int MOXCdrTypeCode_is_valuetype(const struct MOXCdrTypeCode *tc, MOXCdrBoolean *flag) {
    MOXCdrTCKind kind;
    *flag = 0;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_GET_FAILURE_s, "kind");
        return 0;
    }
    if (kind != MOX_CDR_TK_VALUE) {
        return 1;
    }
    const MOXCdrTypeCode *base = MOXCdrTypeCode_get_concrete_base_type(tc);
    if (base == nullptr) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_GET_FAILURE_s,
                            "baseTypeCode");
        return 0;
    }
    MOXCdrTCKind baseKind;
    if (!MOXCdrTypeCode_get_kindFunc(base, &baseKind)) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_GET_FAILURE_s,
                            "baseTypeKind");
        return 0;
    }
    if (baseKind == MOX_CDR_TK_NULL) {
        *flag = 1;
        return 1;
    }
    if (baseKind != MOX_CDR_TK_STRUCT && baseKind != MOX_CDR_TK_VALUE) {
        return 1;
    }
    MOXCdrTCKind last = baseKind;
    for (int depth = 0; depth <= MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
        const MOXCdrTypeCode *next = MOXCdrTypeCode_get_concrete_base_type(base);
        if (next == nullptr) {
            MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_GET_FAILURE_s,
                                "baseBaseTypeCode");
            return 0;
        }
        MOXCdrTCKind nextKind;
        if (!MOXCdrTypeCode_get_kindFunc(next, &nextKind)) {
            MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_TYPECODE, &MOX_LOG_GET_FAILURE_s,
                                "baseBaseTypeKind");
            return 0;
        }
        if (nextKind == MOX_CDR_TK_NULL) {
            break;
        }
        last = nextKind;
        if (nextKind != MOX_CDR_TK_STRUCT && nextKind != MOX_CDR_TK_VALUE) {
            break;
        }
        base = next;
    }
    *flag = last == MOX_CDR_TK_VALUE ? 1 : 0;
    return 1;
}

int MOXCdrTypeCode_find_member_by_label(const struct MOXCdrTypeCode *tc, uint32_t *index,
                                        int32_t value) {
    MOXCdrTCKind kind;
    uint32_t count = 0;
    if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "kind");
        return 0;
    }
    if (kind != MOX_CDR_TK_UNION && kind != MOX_CDR_TK_ENUM) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                                 "%s", "self must be either a union or an enum");
        return 0;
    }
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "member count");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (kind == MOX_CDR_TK_ENUM) {
            int32_t ordinal;
            if (!MOXCdrTypeCode_get_member_ordinal(tc, i, &ordinal)) {
                MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                         "%s", "member ordinal");
                return 0;
            }
            if (ordinal == value) {
                *index = i;
                return 1;
            }
            continue;
        }
        uint32_t labels = 0;
        if (!MOXCdrTypeCode_get_member_label_count(tc, i, &labels)) {
            MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                     "member label count");
            return 0;
        }
        for (uint32_t j = 0; j < labels; ++j) {
            int32_t label;
            if (!MOXCdrTypeCode_get_member_label(tc, i, j, &label)) {
                MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                         "%s", "member label");
                return 0;
            }
            if (label == value) {
                *index = i;
                return 1;
            }
        }
    }
    return 0;
}

int MOXCdrTypeCode_get_enum_member_name(char *text, const struct MOXCdrTypeCode *tc, uint32_t i) {
    const char *enumName = MOXCdrTypeCode_get_name(tc);
    if (enumName == nullptr) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "enum type name");
        return 0;
    }
    const char *memberName = MOXCdrTypeCode_get_member_nameFunc(tc, i);
    if (memberName == nullptr) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "enum member name");
        return 0;
    }
    if (std::strchr(enumName, ':') != nullptr) {
        const char *last = nullptr;
        for (const char *p = std::strstr(enumName, "::"); p != nullptr;
             p = std::strstr(p + 1, "::")) {
            last = p;
        }
        const int scope = last != nullptr ? static_cast<int>(last - enumName) : 0;
        const int n = std::snprintf(text, kTextSize, "%.*s::%s", scope, enumName, memberName);
        if (n < 0 || n >= kTextSize) {
            MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                                     "fully qualified enum member name");
            return 0;
        }
        return 1;
    }
    if (!copyText(text, memberName)) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                                 "enum member name");
        return 0;
    }
    return 1;
}

int MOXCdrTypeCode_get_enum_member_name_from_ordinal(char *text, const struct MOXCdrTypeCode *tc,
                                                     int32_t ordinal) {
    for (int depth = 0; depth <= MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
        MOXCdrTCKind kind;
        if (!MOXCdrTypeCode_get_kindFunc(tc, &kind)) {
            return 0;
        }
        if (kind != MOX_CDR_TK_ALIAS) {
            break;
        }
        tc = MOXCdrTypeCode_get_content_type(tc);
        if (tc == nullptr) {
            return 0;
        }
    }
    uint32_t count = 0;
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        int32_t value;
        if (!MOXCdrTypeCode_get_member_ordinal(tc, i, &value)) {
            return 0;
        }
        if (value == ordinal) {
            return MOXCdrTypeCode_get_enum_member_name(text, tc, i);
        }
    }
    MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                             "enum member name");
    return 0;
}

int MOXCdrTypeCode_get_union_label_name(char *text, const struct MOXCdrTypeCode *unionTc,
                                        const struct MOXCdrTypeCode *discriminatorTc, uint32_t i,
                                        uint32_t j) {
    int32_t label;
    MOXCdrTCKind kind;
    if (!MOXCdrTypeCode_get_member_label(unionTc, i, j, &label)) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "member label");
        return 0;
    }
    if (!MOXCdrTypeCode_get_kindFunc(discriminatorTc, &kind)) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "discriminator kind");
        return 0;
    }
    if (label == MOX_CDR_UNION_DEFAULT_LABEL) {
        if (!copyText(text, "default")) {
            MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                     "default label name");
            return 0;
        }
        return 1;
    }
    if (kind == MOX_CDR_TK_ENUM) {
        uint32_t index = 0;
        if (!MOXCdrTypeCode_find_member_by_label(discriminatorTc, &index, label)) {
            MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_LOCAL, MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                     "member in enum with label %d", label);
            return 0;
        }
        if (!MOXCdrTypeCode_get_enum_member_name(text, discriminatorTc, index)) {
            MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                     "enum label name");
            return 0;
        }
        return 1;
    }
    if (kind == MOX_CDR_TK_BOOLEAN) {
        copyText(text, label != 0 ? "TRUE" : "FALSE");
        return 1;
    }
    const int n = std::snprintf(text, kTextSize, "%d", label);
    if (n < 0 || n >= kTextSize) {
        MOXCdrTypeCodeLog_detail(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                 "integer label name");
        return 0;
    }
    return 1;
}

} // extern "C"
