// In-memory TypeCodes built for a test; the corpus owns every record.
#ifndef tests_cdr_typeCodeCorpus_h
#define tests_cdr_typeCodeCorpus_h
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/cdr_typeCode.h"

namespace tctest {

// The records point at each other and into these containers. A deque keeps its elements in place
// on push_back, where a vector would move them and break the pointers. The type codes are valid
// only as long as the corpus lives, and a copied corpus would still point into the original.
struct Corpus {
    std::deque<MOXCdrTypeCode> codes;
    std::deque<std::vector<MOXCdrTypeCodeMember>> members;
    std::deque<std::vector<uint32_t>> dims;
    std::deque<std::vector<int32_t>> labels;
    std::deque<std::string> names;

    // The text is copied, so callers may pass a temporary. The pointer stays valid because the
    // stored string is neither moved nor changed afterwards.
    char *name(const std::string &n) {
        names.push_back(n);
        return names.back().data();
    }

    MOXCdrTypeCode *make(uint32_t kind, const char *n = nullptr) {
        MOXCdrTypeCode t;
        // Fields not set below stay null or 0, which the builders rely on for kinds without
        // members, content type or bounds.
        std::memset(&t, 0, sizeof(t));
        t.kind = kind;
        // -1 means that there is no default member, as 0 would select the first one.
        t.defaultIndex = -1;
        t.annotations.setting1 = 5;
        t.annotations.setting2 = 2;
        t.annotations.isSerialized = 1;
        t.constructedFlag = 1;
        if (n != nullptr) {
            t.name = name(n);
        }
        codes.push_back(t);
        // The address is that of the stored copy, so callers can go on changing the record.
        return &codes.back();
    }

    MOXCdrTypeCodeMember member(const char *n, const MOXCdrTypeCode *type, int32_t id = 0,
                                unsigned char flags = MOX_CDR_TYPECODE_MEMBER_REQUIRED) {
        MOXCdrTypeCodeMember m;
        std::memset(&m, 0, sizeof(m));
        m.name = name(n);
        m.representation.id = id;
        m.representation.bits = -1;
        // The field is not const, while shared type codes such as MOXCdr_g_tc_long are.
        m.representation.type = const_cast<MOXCdrTypeCode *>(type);
        m.flags = flags;
        m.visibility = 1;
        m.representationCount = 1;
        m.annotations.setting1 = 5;
        m.annotations.setting2 = 2;
        m.annotations.isSerialized = 1;
        return m;
    }

    // A union member with the given labels (none for a default member).
    MOXCdrTypeCodeMember branch(const char *n, const MOXCdrTypeCode *type, int32_t id,
                                std::vector<int32_t> l) {
        MOXCdrTypeCodeMember m = member(n, type, id);
        // The count is taken before the vector is moved away. A single label is stored in the
        // member itself, several go into an array owned by the corpus.
        m.labelCount = static_cast<uint32_t>(l.size());
        if (l.size() == 1) {
            m.label = l[0];
        } else if (l.size() > 1) {
            labels.push_back(std::move(l));
            m.labels = labels.back().data();
        }
        return m;
    }

    MOXCdrTypeCode *aggregate(uint32_t kind, const char *n,
                              std::vector<MOXCdrTypeCodeMember> list) {
        MOXCdrTypeCode *t = make(kind, n);
        // The list is moved into the corpus first and its address taken afterwards. Tests may then
        // patch members through the returned record, for example to close a cycle.
        members.push_back(std::move(list));
        t->members = members.back().data();
        t->memberCount = static_cast<uint32_t>(members.back().size());
        return t;
    }

    MOXCdrTypeCode *enumeration(const char *n, std::vector<int32_t> ordinals) {
        std::vector<MOXCdrTypeCodeMember> list;
        for (size_t i = 0; i < ordinals.size(); ++i) {
            // Members are named E0, E1 and so on by position, whatever their ordinals: {7, 8}
            // gives E0 = 7 and E1 = 8.
            MOXCdrTypeCodeMember m = member(("E" + std::to_string(i)).c_str(), nullptr);
            m.ordinal = ordinals[i];
            list.push_back(m);
        }
        return aggregate(MOX_CDR_TK_ENUM, n, std::move(list));
    }

    // defaultIndex is the zero-based position in list, not a member id, and -1 stands for no
    // default.
    MOXCdrTypeCode *unionOf(const char *n, const MOXCdrTypeCode *disc, int32_t defaultIndex,
                            std::vector<MOXCdrTypeCodeMember> list) {
        MOXCdrTypeCode *t = aggregate(MOX_CDR_TK_UNION, n, std::move(list));
        t->type = const_cast<MOXCdrTypeCode *>(disc);
        t->defaultIndex = defaultIndex;
        return t;
    }

    MOXCdrTypeCode *wrap(uint32_t kind, const MOXCdrTypeCode *content, uint32_t length = 0) {
        MOXCdrTypeCode *t = make(kind, kind == MOX_CDR_TK_ALIAS ? "Alias" : nullptr);
        t->type = const_cast<MOXCdrTypeCode *>(content);
        t->length = length;
        return t;
    }

    MOXCdrTypeCode *string(uint32_t bound, bool wide = false) {
        MOXCdrTypeCode *t = make(wide ? MOX_CDR_TK_WSTRING : MOX_CDR_TK_STRING);
        t->length = bound;
        return t;
    }

    MOXCdrTypeCode *array(const MOXCdrTypeCode *content, std::vector<uint32_t> d) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_ARRAY);
        t->type = const_cast<MOXCdrTypeCode *>(content);
        t->dimensionCount = static_cast<uint32_t>(d.size());
        // One dimension is stored in length and leaves dimensions null. With several, such as {2,
        // 0}, they go into an array and length stays 0.
        if (d.size() == 1) {
            t->length = d[0];
        } else {
            dims.push_back(std::move(d));
            t->dimensions = dims.back().data();
        }
        return t;
    }
};

} // namespace tctest
#endif
