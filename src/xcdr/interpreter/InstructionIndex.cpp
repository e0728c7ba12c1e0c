// Member-id and union-label indexes of a program's data instructions.
#include "InstructionIndex.h"
#include <cstdlib>
#include <cstring>

#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_typeCodeQuery.h"

namespace {

constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/InstructionIndex";
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxEntries = 0x10000000u;

void logOutOfHeap(int line, int kind, int count, int size) {
    MOXXCdrLogParam p[2]{};
    p[0].kind = MOX_XCDR_LOG_PARAM_INT;
    p[0].intValue = count;
    p[1].kind = MOX_XCDR_LOG_PARAM_INT;
    p[1].intValue = size;
    MOXXCdrLog_logWithParams(kFile, "MOXXCdrInstructionIndex_new", line, MOX_XCDR_LOG_LEVEL_ERROR,
                             kind, kind == 2 ? 1 : 2, kind == 2 ? &p[1] : p);
}

MOXCdrTCKind kindOf(const MOXCdrTypeCode *tc) {
    return tc == nullptr ? MOXCdrTCKind{MOX_CDR_TK_NULL} : (tc->kind & 0xFFu);
}

int32_t labelAt(const MOXCdrTypeCodeMember &m, uint32_t j) {
    return m.labelCount == 1 ? m.label : m.labels[j];
}

// Fills the entries; false when the program has fewer data instructions
// than the type has slots.
bool fillLabels(const MOXXCdrProgram *program, MOXXCdrInstructionIndex *index, uint32_t capacity) {
    const MOXCdrTypeCode *u = program->typeCode;
    uint32_t cursor = MOXXCdrProgram_getFirstDataInstIndex(program);
    for (uint32_t i = 0; i < u->memberCount; ++i) {
        cursor = MOXXCdrProgram_getNextDataInstIndex(program, cursor);
        if (cursor == kNone) {
            return false;
        }
        const MOXCdrTypeCodeMember &m = u->members[i];
        if (static_cast<int32_t>(i) == u->defaultIndex) {
            index->defaultIndex = cursor;
            continue;
        }
        if (m.labelCount > 1 && m.labels == nullptr) {
            return false;
        }
        for (uint32_t j = 0; j < m.labelCount; ++j) {
            if (index->count >= capacity) {
                return false;
            }
            index->entries[index->count++] = {labelAt(m, j), cursor};
        }
    }
    return true;
}

bool fillMemberIds(const MOXXCdrProgram *program, MOXXCdrInstructionIndex *index,
                   uint32_t capacity) {
    const MOXCdrTypeCode *tc = program->typeCode;
    uint32_t cursor = MOXXCdrProgram_getFirstDataInstIndex(program);
    if (kindOf(tc) == MOX_CDR_TK_VALUE && program->hasBase) {
        cursor = MOXXCdrProgram_getNextDataInstIndex(program, cursor);
    }
    if (kindOf(tc) == MOX_CDR_TK_UNION) {
        if (cursor == kNone || index->count >= capacity) {
            return false;
        }
        index->entries[index->count++] = {0, cursor};
        cursor = MOXXCdrProgram_getNextDataInstIndex(program, cursor);
    }
    const bool keysOnly = program->isKeyProgram && MOXXCdrTypeCode_hasKey(tc);
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        const MOXCdrTypeCodeMember &m = tc->members[i];
        if (m.annotations.isSerialized == 0 ||
            (keysOnly && (m.flags & MOX_CDR_TYPECODE_MEMBER_KEY) == 0)) {
            continue;
        }
        if (cursor == kNone || index->count >= capacity) {
            return false;
        }
        index->entries[index->count++] = {m.representation.id, cursor};
        cursor = MOXXCdrProgram_getNextDataInstIndex(program, cursor);
    }
    return true;
}

} // namespace

extern "C" {

int MOXXCdrInstructionIndexEntry_compareUlval(const void *left, const void *right) {
    const auto a =
        static_cast<uint32_t>(static_cast<const MOXXCdrInstructionIndexEntry *>(left)->key);
    const auto b =
        static_cast<uint32_t>(static_cast<const MOXXCdrInstructionIndexEntry *>(right)->key);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int MOXXCdrInstructionIndexEntry_compareLval(const void *left, const void *right) {
    const int32_t a = static_cast<const MOXXCdrInstructionIndexEntry *>(left)->key;
    const int32_t b = static_cast<const MOXXCdrInstructionIndexEntry *>(right)->key;
    return a < b ? -1 : (a > b ? 1 : 0);
}

struct MOXXCdrInstructionIndex *MOXXCdrInstructionIndex_new(struct MOXXCdrProgram *program,
                                                            int isLabelIndex) {
    MOXXCdrInstructionIndex *index = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&index, struct MOXXCdrInstructionIndex)) {
        logOutOfHeap(__LINE__, 2, 0, static_cast<int>(sizeof(MOXXCdrInstructionIndex)));
        return nullptr;
    }
    index->program = program;
    index->count = 0;
    index->entries = nullptr;
    index->defaultIndex = kNone;
    const MOXCdrTypeCode *tc = program->typeCode;
    const uint64_t capacity =
        isLabelIndex ? MOXXCdrTypeCode_getLabelCount(tc, 0)
                     : uint64_t{tc->memberCount} + (kindOf(tc) == MOX_CDR_TK_UNION ? 1 : 0);
    if (capacity >= kMaxEntries ||
        (capacity > 0 && !MOXOsapiHeap_allocateArray(&index->entries, capacity,
                                                     struct MOXXCdrInstructionIndexEntry))) {
        logOutOfHeap(__LINE__, 3, static_cast<int>(capacity),
                     static_cast<int>(sizeof(MOXXCdrInstructionIndexEntry)));
        MOXXCdrInstructionIndex_delete(index);
        return nullptr;
    }
    const auto cap = static_cast<uint32_t>(capacity);
    const bool filled =
        isLabelIndex ? fillLabels(program, index, cap) : fillMemberIds(program, index, cap);
    if (!filled) {
        MOXXCdrInstructionIndex_delete(index);
        return nullptr;
    }
    if (index->count > 1) {
        std::qsort(index->entries, index->count, sizeof(MOXXCdrInstructionIndexEntry),
                   isLabelIndex ? &MOXXCdrInstructionIndexEntry_compareLval
                                : &MOXXCdrInstructionIndexEntry_compareUlval);
    }
    if (index->count == 0 && index->entries != nullptr) {
        MOXOsapiHeap_freeArray(index->entries);
        index->entries = nullptr;
    } else if (index->count < cap) {
        MOXXCdrInstructionIndexEntry *exact = nullptr;
        if (!MOXOsapiHeap_allocateArray(&exact, index->count,
                                        struct MOXXCdrInstructionIndexEntry)) {
            logOutOfHeap(__LINE__, 3, static_cast<int>(index->count),
                         static_cast<int>(sizeof(MOXXCdrInstructionIndexEntry)));
            MOXXCdrInstructionIndex_delete(index);
            return nullptr;
        }
        std::memcpy(exact, index->entries, index->count * sizeof *exact);
        MOXOsapiHeap_freeArray(index->entries);
        index->entries = exact;
    }
    return index;
}

void MOXXCdrInstructionIndex_delete(struct MOXXCdrInstructionIndex *index) {
    if (index == nullptr) {
        return;
    }
    if (index->entries != nullptr) {
        MOXOsapiHeap_freeArray(index->entries);
    }
    MOXOsapiHeap_freeStructure(index);
}

} // extern "C"

uint32_t MOXXCdrInstructionIndex_findLabel(const struct MOXXCdrInstructionIndex *index,
                                           int32_t value) {
    if (index == nullptr) {
        return kNone;
    }
    const MOXXCdrInstructionIndexEntry *entries = index->entries;
    if (entries == nullptr) {
        return index->defaultIndex;
    }
    if (index->count > 10) {
        uint32_t lo = 0;
        uint32_t hi = index->count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (entries[mid].key == value) {
                return entries[mid].instructionIndex;
            }
            if (entries[mid].key < value) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return index->defaultIndex;
    }
    for (uint32_t i = 0; i < index->count && entries[i].key <= value; ++i) {
        if (entries[i].key == value) {
            return entries[i].instructionIndex;
        }
    }
    return index->defaultIndex;
}
