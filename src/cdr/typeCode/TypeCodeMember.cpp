// Accessors of one in-memory TypeCode member record.
#include <cstring>

#include "cdr/cdr_typeCode.h"
#include "osapi/osapi_heap.h"

extern "C" {

int MOXCdrTypeCodeMemberFlags_is_key(unsigned char flags) {
    return (flags & 1) != 0 ? 1 : 0;
}

// Bit 0 alone is enough, so a key member counts as required even when bit 1 is clear: flags 1 and
// 2 both give 1, flags 4 gives 0.
int MOXCdrTypeCodeMemberFlags_is_required(unsigned char flags) {
    return (flags & 3) != 0 ? 1 : 0;
}

const char *MOXCdrTypeCodeMember_get_name(const struct MOXCdrTypeCodeMember *m) {
    return m->name;
}

struct MOXCdrTypeCode *MOXCdrTypeCodeMember_get_type(const struct MOXCdrTypeCodeMember *m) {
    return m->representation.type;
}

int MOXCdrTypeCodeMember_get_label_count(const struct MOXCdrTypeCodeMember *m, uint32_t *count) {
    *count = m->labelCount;
    return 1;
}

int MOXCdrTypeCodeMember_get_label(const struct MOXCdrTypeCodeMember *m, int32_t *label,
                                   uint32_t j) {
    // A single label is stored inline in the record rather than in labels, so j is not consulted
    // here.
    if (m->labelCount == 1) {
        *label = m->label;
        return 1;
    }
    if (m->labels == nullptr || j >= m->labelCount) {
        return 0;
    }
    *label = m->labels[j];
    return 1;
}

int MOXCdrTypeCodeMember_get_ordinal(const struct MOXCdrTypeCodeMember *m, int32_t *ordinal) {
    *ordinal = m->ordinal;
    return 1;
}

int MOXCdrTypeCodeMember_is_pointer(const struct MOXCdrTypeCodeMember *m, MOXCdrBoolean *flag) {
    *flag = m->representation.isPointer ? 1 : 0;
    return 1;
}

// A width of 0 still counts as a bit-field; a negative width marks an ordinary member.
int MOXCdrTypeCodeMember_is_bitfield(const struct MOXCdrTypeCodeMember *m, MOXCdrBoolean *flag) {
    *flag = m->representation.bits >= 0 ? 1 : 0;
    return 1;
}

int MOXCdrTypeCodeMember_get_bitfield_bits(const struct MOXCdrTypeCodeMember *m, int16_t *bits) {
    *bits = m->representation.bits;
    return 1;
}

int MOXCdrTypeCodeMember_get_visibility(const struct MOXCdrTypeCodeMember *m, int16_t *visibility) {
    *visibility = m->visibility;
    return 1;
}

int MOXCdrTypeCodeMember_get_flags(const struct MOXCdrTypeCodeMember *m, unsigned char *flags) {
    *flags = m->flags;
    return 1;
}

int MOXCdrTypeCodeMember_is_key(const struct MOXCdrTypeCodeMember *m, MOXCdrBoolean *flag) {
    *flag = static_cast<MOXCdrBoolean>(MOXCdrTypeCodeMemberFlags_is_key(m->flags));
    return 1;
}

int MOXCdrTypeCodeMember_is_required(const struct MOXCdrTypeCodeMember *m, MOXCdrBoolean *flag) {
    *flag = static_cast<MOXCdrBoolean>(MOXCdrTypeCodeMemberFlags_is_required(m->flags));
    return 1;
}

// With a representations array, r indexes it; without one, the inline record answers as
// representation 0 and any other r fails.
int MOXCdrTypeCodeMember_get_id(const struct MOXCdrTypeCodeMember *m, uint16_t r, int32_t *id) {
    if (m->representations != nullptr) {
        if (r >= m->representationCount) {
            return 0;
        }
        *id = m->representations[r].id;
        return 1;
    }
    if (r != 0) {
        return 0;
    }
    *id = m->representation.id;
    return 1;
}

// labels must point to at least one readable value, whatever count is. With copy, several values
// go into a heap array the member owns. Without it the member keeps the pointer itself, and a
// later call may release it with MOXOsapiHeap_freeArray, so it has to come from that heap.
int MOXCdrTypeCodeMember_set_labels(struct MOXCdrTypeCodeMember *m, int32_t *labels, uint32_t count,
                                    int copy) {
    // Depends on the old labelCount, so it must be worked out before any field changes.
    const bool owned = m->labelCount > 1 && m->labels != nullptr;
    if (count <= 1) {
        // Read before the free below, because labels may be the member's own array.
        m->label = labels[0];
        if (owned) {
            MOXOsapiHeap_freeArray(m->labels);
        }
        m->labels = nullptr;
    } else if (copy) {
        // Growing through a local pointer leaves the member's fields as they were when the
        // allocation fails.
        int32_t *array = owned ? m->labels : nullptr;
        if (!MOXOsapiHeap_reallocateMemoryInternal(
                reinterpret_cast<void **>(&array), static_cast<size_t>(count) * 4, -1,
                owned ? 1 : 0, 0,
                owned ? "MOXOsapiHeap_reallocateArray" : "MOXOsapiHeap_allocateArray",
                MOX_OSAPI_HEAP_KIND_ARRAY, "MOXCdrLong")) {
            return 0;
        }
        std::memmove(array, labels, static_cast<size_t>(count) * 4);
        m->labels = array;
    } else {
        // Passing in the array already held must not free it, since it is stored again below.
        if (owned && m->labels != labels) {
            MOXOsapiHeap_freeArray(m->labels);
        }
        m->labels = labels;
    }
    m->labelCount = count;
    return 1;
}

} // extern "C"
