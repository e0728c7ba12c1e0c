// Equality of two TypeCodes of either form, read through the accessors, with
// recursive types recognized by the pairs already on the path.
#include <cstring>

#include "cdr/cdr_typeCode.h"
#include "typeCode/TypeCodeImpl.h"

namespace {

// Outcome of one comparison step: differ and fail both stop the walk.
enum class Step { Same, Differ, Fail };

template <typename T> Step same(bool ok, const T &a, const T &b) {
    if (!ok) {
        return Step::Fail;
    }
    return a == b ? Step::Same : Step::Differ;
}

Step names(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return Step::Fail;
    }
    return std::strcmp(a, b) == 0 ? Step::Same : Step::Differ;
}

Step nested(const MOXCdrTypeCode *a, const MOXCdrTypeCode *b, MOXCdrTypeCodeEqualNode *path) {
    if (a == nullptr || b == nullptr) {
        return Step::Fail;
    }
    MOXCdrBoolean equal = 0;
    if (!MOXCdrTypeCode_equalWithNode(a, b, &equal, path)) {
        return Step::Fail;
    }
    return equal ? Step::Same : Step::Differ;
}

#define MOX_CDR_STEP(expr)                                                                         \
    do {                                                                                           \
        const Step step_ = (expr);                                                                 \
        if (step_ != Step::Same) {                                                                 \
            return step_;                                                                          \
        }                                                                                          \
    } while (0)

Step compareMember(const MOXCdrTypeCode *a, const MOXCdrTypeCode *b, MOXCdrTCKind kind, uint32_t i,
                   MOXCdrTypeCodeEqualNode *path) {
    MOX_CDR_STEP(
        names(MOXCdrTypeCode_get_member_nameFunc(a, i), MOXCdrTypeCode_get_member_nameFunc(b, i)));
    if (kind == MOX_CDR_TK_ENUM) {
        int32_t oa = 0, ob = 0;
        return same(MOXCdrTypeCode_get_member_ordinal(a, i, &oa) &&
                        MOXCdrTypeCode_get_member_ordinal(b, i, &ob),
                    oa, ob);
    }
    const bool structLike = kind == MOX_CDR_TK_STRUCT || kind == MOX_CDR_TK_VALUE;
    MOXCdrBoolean fa = 0, fb = 0;
    MOX_CDR_STEP(same(MOXCdrTypeCode_is_member_required(a, i, &fa) &&
                          MOXCdrTypeCode_is_member_required(b, i, &fb),
                      fa, fb));
    if (structLike || kind == MOX_CDR_TK_SPARSE) {
        MOX_CDR_STEP(
            same(MOXCdrTypeCode_is_member_key(a, i, &fa) && MOXCdrTypeCode_is_member_key(b, i, &fb),
                 fa, fb));
    }
    if (structLike || kind == MOX_CDR_TK_UNION) {
        uint16_t ra = 0, rb = 0;
        MOX_CDR_STEP(same(MOXCdrTypeCode_get_representation_count(a, i, &ra) &&
                              MOXCdrTypeCode_get_representation_count(b, i, &rb),
                          ra, rb));
        int32_t ia = 0, ib = 0;
        MOX_CDR_STEP(same(MOXCdrTypeCode_get_representation_id(a, i, 0, &ia) &&
                              MOXCdrTypeCode_get_representation_id(b, i, 0, &ib),
                          ia, ib));
        MOX_CDR_STEP(nested(MOXCdrTypeCode_get_member_typeFunc(a, i),
                            MOXCdrTypeCode_get_member_typeFunc(b, i), path));
        MOX_CDR_STEP(same(MOXCdrTypeCode_is_member_pointer(a, i, &fa) &&
                              MOXCdrTypeCode_is_member_pointer(b, i, &fb),
                          fa, fb));
        if (structLike) {
            int16_t ba = 0, bb = 0;
            MOX_CDR_STEP(same(MOXCdrTypeCode_get_member_bitfield_bits(a, i, &ba) &&
                                  MOXCdrTypeCode_get_member_bitfield_bits(b, i, &bb),
                              ba, bb));
        }
    }
    if (structLike || kind == MOX_CDR_TK_SPARSE) {
        int16_t va = 0, vb = 0;
        MOX_CDR_STEP(same(MOXCdrTypeCode_get_member_visibility(a, i, &va) &&
                              MOXCdrTypeCode_get_member_visibility(b, i, &vb),
                          va, vb));
    }
    if (kind == MOX_CDR_TK_SPARSE) {
        uint16_t ra = 0, rb = 0;
        MOX_CDR_STEP(same(MOXCdrTypeCode_get_representation_count(a, i, &ra) &&
                              MOXCdrTypeCode_get_representation_count(b, i, &rb),
                          ra, rb));
        if (ra == 0) {
            return Step::Fail;
        }
        for (uint16_t r = 0; r < ra; ++r) {
            MOXCdrBoolean equal = 0;
            if (!MOXCdrTypeCode_equal_representation(a, b, i, r, &equal)) {
                return Step::Fail;
            }
            if (!equal) {
                return Step::Differ;
            }
        }
    }
    if (kind == MOX_CDR_TK_UNION) {
        uint32_t la = 0, lb = 0;
        MOX_CDR_STEP(same(MOXCdrTypeCode_get_member_label_count(a, i, &la) &&
                              MOXCdrTypeCode_get_member_label_count(b, i, &lb),
                          la, lb));
        if (la == 0) {
            return Step::Fail;
        }
        for (uint32_t j = 0; j < la; ++j) {
            int32_t xa = 0, xb = 0;
            MOX_CDR_STEP(same(MOXCdrTypeCode_get_member_label(a, i, j, &xa) &&
                                  MOXCdrTypeCode_get_member_label(b, i, j, &xb),
                              xa, xb));
        }
    }
    return Step::Same;
}

Step compareBody(const MOXCdrTypeCode *a, const MOXCdrTypeCode *b, MOXCdrTCKind kind,
                 MOXCdrTypeCodeEqualNode *path) {
    switch (kind) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_VALUE:
    case MOX_CDR_TK_SPARSE: {
        MOX_CDR_STEP(names(MOXCdrTypeCode_get_name(a), MOXCdrTypeCode_get_name(b)));
        if (kind == MOX_CDR_TK_UNION) {
            int32_t da = 0, db = 0;
            MOX_CDR_STEP(same(MOXCdrTypeCode_get_default_index(a, &da) &&
                                  MOXCdrTypeCode_get_default_index(b, &db),
                              da, db));
            MOX_CDR_STEP(nested(MOXCdrTypeCode_get_discriminator_type(a),
                                MOXCdrTypeCode_get_discriminator_type(b), path));
        }
        if (kind == MOX_CDR_TK_STRUCT || kind == MOX_CDR_TK_VALUE || kind == MOX_CDR_TK_SPARSE) {
            MOX_CDR_STEP(nested(MOXCdrTypeCode_get_concrete_base_type(a),
                                MOXCdrTypeCode_get_concrete_base_type(b), path));
            int16_t ma = 0, mb = 0;
            MOX_CDR_STEP(same(MOXCdrTypeCode_get_type_modifier(a, &ma) &&
                                  MOXCdrTypeCode_get_type_modifier(b, &mb),
                              ma, mb));
        }
        uint32_t ca = 0, cb = 0;
        MOX_CDR_STEP(same(MOXCdrTypeCode_get_member_countFunc(a, &ca) &&
                              MOXCdrTypeCode_get_member_countFunc(b, &cb),
                          ca, cb));
        for (uint32_t i = 0; i < ca; ++i) {
            MOX_CDR_STEP(compareMember(a, b, kind, i, path));
        }
        return Step::Same;
    }
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING: {
        uint32_t la = 0, lb = 0;
        return same(MOXCdrTypeCode_get_length(a, &la) && MOXCdrTypeCode_get_length(b, &lb), la, lb);
    }
    case MOX_CDR_TK_SEQUENCE: {
        uint32_t la = 0, lb = 0;
        MOX_CDR_STEP(
            same(MOXCdrTypeCode_get_length(a, &la) && MOXCdrTypeCode_get_length(b, &lb), la, lb));
        return nested(MOXCdrTypeCode_get_content_type(a), MOXCdrTypeCode_get_content_type(b), path);
    }
    case MOX_CDR_TK_ARRAY: {
        MOX_CDR_STEP(
            nested(MOXCdrTypeCode_get_content_type(a), MOXCdrTypeCode_get_content_type(b), path));
        uint32_t na = 0, nb = 0;
        MOX_CDR_STEP(same(MOXCdrTypeCode_get_array_dimension_count(a, &na) &&
                              MOXCdrTypeCode_get_array_dimension_count(b, &nb),
                          na, nb));
        if (na == 0) {
            return Step::Fail;
        }
        for (uint32_t j = 0; j < na; ++j) {
            uint32_t da = 0, db = 0;
            MOX_CDR_STEP(same(MOXCdrTypeCode_get_array_dimension(a, j, &da) &&
                                  MOXCdrTypeCode_get_array_dimension(b, j, &db),
                              da, db));
        }
        return Step::Same;
    }
    case MOX_CDR_TK_ALIAS: {
        MOX_CDR_STEP(names(MOXCdrTypeCode_get_name(a), MOXCdrTypeCode_get_name(b)));
        MOX_CDR_STEP(
            nested(MOXCdrTypeCode_get_content_type(a), MOXCdrTypeCode_get_content_type(b), path));
        MOXCdrBoolean pa = 0, pb = 0;
        return same(MOXCdrTypeCode_is_alias_pointer(a, &pa) &&
                        MOXCdrTypeCode_is_alias_pointer(b, &pb),
                    pa, pb);
    }
    default:
        return Step::Same;
    }
}

} // namespace

extern "C" {

int MOXCdrTypeCode_equal(const struct MOXCdrTypeCode *a, const struct MOXCdrTypeCode *b,
                         MOXCdrBoolean *result) {
    return MOXCdrTypeCode_equalWithNode(a, b, result, nullptr);
}

int MOXCdrTypeCode_equalWithNode(const struct MOXCdrTypeCode *a, const struct MOXCdrTypeCode *b,
                                 MOXCdrBoolean *result, struct MOXCdrTypeCodeEqualNode *path) {
    *result = 0;
    MOXCdrTCKind ka, kb;
    if (!MOXCdrTypeCode_get_kindFunc(a, &ka) || !MOXCdrTypeCode_get_kindFunc(b, &kb)) {
        return 0;
    }
    const bool structOrValue = (ka == MOX_CDR_TK_STRUCT || ka == MOX_CDR_TK_VALUE) &&
                               (kb == MOX_CDR_TK_STRUCT || kb == MOX_CDR_TK_VALUE);
    if (ka != kb && !structOrValue) {
        return 1;
    }
    MOXCdrExtensibilityKind ea = 0, eb = 0;
    if (!MOXCdrTypeCode_get_extensibility_kind(a, &ea) ||
        !MOXCdrTypeCode_get_extensibility_kind(b, &eb)) {
        return 0;
    }
    if (ea != eb) {
        return 1;
    }
    for (const MOXCdrTypeCodeEqualNode *n = path; n != nullptr; n = n->next) {
        if (n->left == a) {
            *result = n->right == b ? 1 : 0;
            return 1;
        }
    }
    if (pavo::cdr::tc::depth(path) >= MOX_CDR_TYPECODE_MAX_DEPTH) {
        return 0;
    }
    MOXCdrTypeCodeEqualNode node{path, a, b};
    const Step step = compareBody(a, b, ka, &node);
    if (step == Step::Fail) {
        *result = 0;
        return 0;
    }
    *result = step == Step::Same ? 1 : 0;
    return 1;
}

int MOXCdrTypeCode_equal_representation(const struct MOXCdrTypeCode *a,
                                        const struct MOXCdrTypeCode *b, uint32_t i, uint16_t r,
                                        MOXCdrBoolean *result) {
    *result = 0;
    int32_t ia = 0, ib = 0;
    if (!MOXCdrTypeCode_get_representation_id(a, i, r, &ia) ||
        !MOXCdrTypeCode_get_representation_id(b, i, r, &ib)) {
        return 0;
    }
    if (ia != ib) {
        return 1;
    }
    const MOXCdrTypeCode *ta = MOXCdrTypeCode_get_representation_type(a, i, r);
    const MOXCdrTypeCode *tb = MOXCdrTypeCode_get_representation_type(b, i, r);
    MOXCdrBoolean equal = 0;
    if (ta == nullptr || tb == nullptr || !MOXCdrTypeCode_equal(ta, tb, &equal)) {
        return 0;
    }
    if (!equal) {
        return 1;
    }
    MOXCdrBoolean pa = 0, pb = 0;
    int16_t ba = 0, bb = 0;
    if (!MOXCdrTypeCode_is_representation_pointer(a, i, r, &pa) ||
        !MOXCdrTypeCode_is_representation_pointer(b, i, r, &pb) ||
        !MOXCdrTypeCode_get_representation_bitfield_bits(a, i, r, &ba) ||
        !MOXCdrTypeCode_get_representation_bitfield_bits(b, i, r, &bb)) {
        return 0;
    }
    *result = pa == pb && ba == bb ? 1 : 0;
    return 1;
}

} // extern "C"
