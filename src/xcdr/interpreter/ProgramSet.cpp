// Program sets: every program of one type, generated for the requested byte
// orders, encoding versions and key forms, and derived sets that share the
// programs a top-level set compiled for its nested types.
#include "xcdr/xcdr_programSet.h"

#include <cstring>
#include <initializer_list>

#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_sampleProgram.h"

namespace {

// Fills a set's slots with the programs of one type, one slot for each mix of operation, byte
// order, encoding version and key form that the property asks for. A top-level set generates its
// programs and frees them. A derived set only borrows pointers, found in the dependent program
// lists of its top-level set's programs, so the top-level set must outlive it. Both start in
// initializeWithParams, and assertPrograms later adds the kinds that generatedKinds does not list
// yet. In a top-level set generation fills empty slots only and a failed step is rolled back, so
// pointers borrowed earlier stay valid.
constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/ProgramSet";

constexpr uint32_t kSerialize = MOX_XCDR_PROGRAM_KIND_SERIALIZE;
constexpr uint32_t kDeserialize = MOX_XCDR_PROGRAM_KIND_DESERIALIZE;
constexpr uint32_t kSkip = MOX_XCDR_PROGRAM_KIND_SKIP;
constexpr uint32_t kSize = MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE;
constexpr uint32_t kMaxSize = MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE;
constexpr uint32_t kMinSize = MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE;
constexpr uint32_t kSampleToKey = MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY;
constexpr uint32_t kInitialize = MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE;
constexpr uint32_t kAllocated = MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE;
// These two kinds go through the sample program generator in fill, and they are the only kinds
// generate accepts when the type itself is a sequence or an array.
constexpr uint32_t kSampleKinds = kInitialize | kAllocated;

constexpr int kCodeOutOfHeapStruct = 2;
constexpr int kCodeGenerateFailure_s = 29;
constexpr int kCodeGenerateFailure_ss = 30;
constexpr int kCodeUnsupported = 34;
constexpr int kCodeInitializeFailure = 38;

using Set = MOXXCdrInterpreterPrograms;
using Program = MOXXCdrProgram;

// Logs one or two strings. A NULL second string lowers the parameter count to 1, so the code
// passed must belong to a message that takes that many strings.
void logStrings(int code, const char *function, int line, const char *first,
                const char *second = nullptr) {
    MOXXCdrLogParam p[2] = {};
    p[0].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[0].stringValue = first;
    p[1].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[1].stringValue = second;
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, code,
                             second != nullptr ? 2 : 1, p);
}

const char *typeName(const MOXCdrTypeCode *tc) {
    return tc != nullptr && tc->name != nullptr ? tc->name : "anonymous";
}

// Reads tc without a NULL test, so callers check first, as innermostElement does in its loop
// condition.
uint32_t kindOf(const MOXCdrTypeCode *tc) {
    return tc->kind & MOX_CDR_TC_KIND_MASK;
}

// Looks at the outermost kind only: an alias of a sequence is not a collection here, and its
// programs are generated for the alias itself.
bool isCollection(const MOXCdrTypeCode *tc) {
    const uint32_t k = kindOf(tc);
    return k == MOX_CDR_TK_SEQUENCE || k == MOX_CDR_TK_ARRAY;
}

// Applies f to the address of every program slot of the set.
template <typename F> void forEachSlot(Set *set, F &&f) {
    // The visiting order is fixed, and Snapshot relies on it to pair slots with saved pointers by
    // position. A slot added to the set must be added here too, or finalize would not free its
    // program and a rollback would pass over it.
    for (auto *table : {&set->serializePrograms, &set->deserializePrograms, &set->skipPrograms}) {
        for (auto &order : *table) {
            for (auto &version : order) {
                for (Program *&slot : version) {
                    f(slot);
                }
            }
        }
    }
    for (auto *table : {&set->serializedSizePrograms, &set->maxSerializedSizePrograms,
                        &set->minSerializedSizePrograms, &set->sampleToKeyPrograms}) {
        for (auto &row : *table) {
            for (Program *&slot : row) {
                f(slot);
            }
        }
    }
    f(set->initializeSampleProgram);
    f(set->allocatedMembersProgram);
    f(set->keyHashSerializeProgram);
    f(set->keyHashMaxSizeProgram);
}

// Three tables of 2 x 2 x 2 slots (order, version, key form), four tables of 2 x 2 and four single
// slots: 24 + 16 + 4 = 44. It must match the number of calls forEachSlot makes, as the Snapshot
// constructor writes that many entries.
constexpr size_t kSlotCount = 3 * 8 + 4 * 4 + 4;

// The slots as they were before a generation step, so that a failed step
// removes only what it added.
struct Snapshot {
    explicit Snapshot(Set *set) {
        size_t i = 0;
        forEachSlot(set, [&](Program *&slot) { before[i++] = slot; });
    }
    // Since fill never replaces a program, a slot that differs from its saved pointer was NULL
    // before and now holds a program of the failed step. Deleting it therefore cannot touch a
    // program that a derived set has borrowed.
    void rollBack(Set *set) const {
        size_t i = 0;
        forEachSlot(set, [&](Program *&slot) {
            if (slot != before[i]) {
                MOXXCdrInterpreter_deleteProgram(slot);
                slot = before[i];
            }
            ++i;
        });
    }
    Program *before[kSlotCount];
};

// Fills slot with a new top-level program unless it holds one already.
bool fill(Program *&slot, MOXCdrTypeCode *tc, uint32_t kind,
          const MOXXCdrProgramGenProperty &property) {
    // A filled slot counts as success. This makes repeated generation cheap, and it lets the size
    // slots, which have no byte order index, be offered once for each order but generated only
    // once.
    if (slot != nullptr) {
        return true;
    }
    if (kind & kSampleKinds) {
        // The list pointer starts out NULL for each sample program, so no list is shared between
        // the programs of two slots.
        MOXXCdrDependentProgramList *list = nullptr;
        slot = MOXXCdrInterpreter_generateSampleProgram(tc, &list, kind, &property);
    } else {
        slot = MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, kind, &property);
    }
    // The slot already holds NULL here, so rollBack finds it unchanged and has nothing to delete
    // for the step that failed.
    if (slot == nullptr) {
        logStrings(kCodeGenerateFailure_ss, "MOXXCdrInterpreterPrograms_generate", __LINE__,
                   MOXXCdrProgramKind_toStr(kind), typeName(tc));
        return false;
    }
    return true;
}

// Walks the requested orders, versions and key forms and stops at the first failure, leaving what
// it has added for the caller's Snapshot to remove. One property record p is reused throughout, so
// each block has to set the fields that an earlier block may have changed.
bool generateInto(Set *set, uint32_t kinds, MOXCdrTypeCode *tc) {
    const MOXXCdrInterpreterProgramsGenProperty &sp = set->property;
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = 1;
    p.xcdr2 = 1;
    p.resolveAliases = sp.resolveAliases;
    p.inlineEnums = sp.inlineEnums;
    p.interpretNestedTypes = sp.interpretNestedTypes;
    p.foldSequenceElements = sp.foldSequenceElements;
    p.keepFoldedTypePrograms = sp.keepFoldedTypePrograms;
    p.sentinelWithoutMustUnderstand = sp.sentinelWithoutMustUnderstand;
    p.keepBaseSentinel = sp.keepBaseSentinel;
    p.externalPointerSize = sp.externalPointerSize;
    p.getExternalPointer = sp.getExternalPointer;
    p.unboundedSize = sp.unboundedSize;

    // The position in each array is also the slot index and the value of the flag: orders[1] is
    // little-endian, versions[1] is XCDR2 and forms[1] is the key form. Swapping two entries would
    // store programs under the wrong index.
    const unsigned char orders[2] = {sp.generateBigEndian, sp.generateLittleEndian};
    const unsigned char versions[2] = {sp.generateXcdr1, sp.generateXcdr2};
    const unsigned char forms[2] = {sp.generateNonKeyPrograms, sp.generateKeyPrograms};
    for (int b = 0; b < 2; ++b) {
        if (!orders[b]) {
            continue;
        }
        for (int v = 0; v < 2; ++v) {
            if (!versions[v]) {
                continue;
            }
            for (int f = 0; f < 2; ++f) {
                if (!forms[f]) {
                    continue;
                }
                p.littleEndian = static_cast<unsigned char>(b);
                p.xcdr2 = static_cast<unsigned char>(v);
                p.key = static_cast<unsigned char>(f);
                // Each step holds a reference to the slot, so fill stores straight into the set.
                // With both byte orders requested, the size programs are generated in the
                // big-endian pass (b = 0), and the little-endian pass finds their slots full.
                const struct {
                    uint32_t kind;
                    Program *&slot;
                } plan[] = {
                    {kSerialize, set->serializePrograms[b][v][f]},
                    {kDeserialize, set->deserializePrograms[b][v][f]},
                    {kSkip, set->skipPrograms[b][v][f]},
                    {kSize, set->serializedSizePrograms[v][f]},
                    {kMaxSize, set->maxSerializedSizePrograms[v][f]},
                    {kMinSize, set->minSerializedSizePrograms[v][f]},
                };
                for (const auto &step : plan) {
                    if ((kinds & step.kind) && !fill(step.slot, tc, step.kind, p)) {
                        return false;
                    }
                }
            }
            // This program starts from a whole sample, so it depends on the non-key flag and has
            // no key form index. The loop above may have left p.key at 1, hence the reset.
            if (sp.generateNonKeyPrograms && (kinds & kSampleToKey)) {
                p.key = 0;
                if (!fill(set->sampleToKeyPrograms[b][v], tc, kSampleToKey, p)) {
                    return false;
                }
            }
        }
    }
    // The key hash programs are generated as big-endian XCDR2 key programs even in a set that asks
    // only for little-endian ones. They also resolve aliases, inline enums and interpret nested
    // types whatever the set's property says, so two sets that differ only in those options use
    // the same settings here.
    if ((kinds & (kSerialize | kMaxSize)) && sp.generateKeyPrograms && sp.generateXcdr2) {
        p.littleEndian = 0;
        p.xcdr2 = 1;
        p.key = 1;
        p.keyHash = 1;
        p.resolveAliases = 1;
        p.inlineEnums = 1;
        p.interpretNestedTypes = 1;
        if ((kinds & kSerialize) && !fill(set->keyHashSerializeProgram, tc, kSerialize, p)) {
            return false;
        }
        if ((kinds & kMaxSize) && !fill(set->keyHashMaxSizeProgram, tc, kMaxSize, p)) {
            return false;
        }
    }
    // Sample programs serve whole samples, whatever key form was generated last.
    p.key = 0;
    p.keyHash = 0;
    if ((kinds & kInitialize) && !fill(set->initializeSampleProgram, tc, kInitialize, p)) {
        return false;
    }
    if ((kinds & kAllocated) && !fill(set->allocatedMembersProgram, tc, kAllocated, p)) {
        return false;
    }
    return true;
}

// The struct, union or value type inside a collection, or NULL.
MOXCdrTypeCode *innermostElement(MOXCdrTypeCode *tc) {
    // Peels off one layer per round: a sequence of arrays of an alias of struct S gives S, while a
    // sequence of longs gives NULL. The depth limit ends the walk on a type that refers to itself
    // through collections or aliases.
    for (int depth = 0; tc != nullptr && depth < MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
        switch (kindOf(tc)) {
        case MOX_CDR_TK_SEQUENCE:
        case MOX_CDR_TK_ARRAY:
        case MOX_CDR_TK_ALIAS:
            tc = tc->type;
            break;
        case MOX_CDR_TK_STRUCT:
        case MOX_CDR_TK_UNION:
        case MOX_CDR_TK_VALUE:
            return tc;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// Gives a borrowed pointer: the program belongs to the owner's list and goes away with it. NULL
// comes back when the top-level slot is empty or when its list has no program for the type.
Program *findIn(const Program *owner, const MOXCdrTypeCode *tc, uint32_t kind) {
    if (owner == nullptr || owner->dependentPrograms == nullptr) {
        return nullptr;
    }
    return MOXXCdrDependentProgramList_findProgram(owner->dependentPrograms, tc, kind);
}

} // namespace

// Orders properties by the flags first, then the external pointer size, then the callback. The
// first difference decides, so generateXcdr1 of 0 against 1 gives -1 whatever follows.
int MOXXCdrInterpreterProgramsGenProperty_compare(
    const struct MOXXCdrInterpreterProgramsGenProperty *left,
    const struct MOXXCdrInterpreterProgramsGenProperty *right) {
    const unsigned char l[11] = {left->generateXcdr1,          left->generateXcdr2,
                                 left->generateLittleEndian,   left->generateBigEndian,
                                 left->generateNonKeyPrograms, left->generateKeyPrograms,
                                 left->resolveAliases,         left->inlineEnums,
                                 left->interpretNestedTypes,   left->foldSequenceElements,
                                 left->keepFoldedTypePrograms};
    const unsigned char r[11] = {right->generateXcdr1,          right->generateXcdr2,
                                 right->generateLittleEndian,   right->generateBigEndian,
                                 right->generateNonKeyPrograms, right->generateKeyPrograms,
                                 right->resolveAliases,         right->inlineEnums,
                                 right->interpretNestedTypes,   right->foldSequenceElements,
                                 right->keepFoldedTypePrograms};
    for (int i = 0; i < 11; ++i) {
        if (l[i] != r[i]) {
            return static_cast<int>(l[i]) - static_cast<int>(r[i]);
        }
    }
    if (left->externalPointerSize != right->externalPointerSize) {
        return left->externalPointerSize > right->externalPointerSize ? 1 : -1;
    }
    // Functions have no natural order, so their addresses are compared as integers. The resulting
    // order holds only within one run of the process.
    const auto lf = reinterpret_cast<uintptr_t>(left->getExternalPointer);
    const auto rf = reinterpret_cast<uintptr_t>(right->getExternalPointer);
    if (lf != rf) {
        return lf > rf ? 1 : -1;
    }
    return 0;
}

// Generates kinds into the set's own slots as one step: either every program is added and the
// kinds are recorded, or the slots return to their earlier state and generatedKinds is unchanged.
int MOXXCdrInterpreterPrograms_generate(struct MOXXCdrInterpreterPrograms *set, uint32_t kinds,
                                        struct MOXCdrTypeCode *typeCode) {
    if (typeCode == nullptr) {
        logStrings(MOX_XCDR_LOG_KIND_PRECONDITION, __func__, __LINE__, "typeCode");
        return 0;
    }
    if (MOXCdrTypeCode_hasCdrRepresentation(typeCode)) {
        logStrings(kCodeUnsupported, __func__, __LINE__, "typecode is in CDR representation");
        return 0;
    }
    if (isCollection(typeCode) && (kinds & ~kSampleKinds) != 0) {
        logStrings(kCodeUnsupported, __func__, __LINE__, "non-sample programs on collection");
        return 0;
    }
    // A failed step takes back what it added; programs generated earlier stay,
    // as derived sets may point to them.
    const Snapshot snapshot(set);
    if (!generateInto(set, kinds, typeCode)) {
        snapshot.rollBack(set);
        return 0;
    }
    set->generatedKinds |= kinds;
    return 1;
}

// For a collection the request is split: the plugin kinds are generated for the innermost struct,
// union or value type, the sample kinds for the collection itself. These are two separate steps,
// so if the second fails the first one's programs stay. A sequence of longs has no such element:
// its plugin slots stay NULL, yet the call succeeds and records the kinds. The type code must not
// be NULL.
int MOXXCdrInterpreterPrograms_generateTopLevelPrograms(struct MOXXCdrInterpreterPrograms *set,
                                                        uint32_t kinds,
                                                        struct MOXCdrTypeCode *typeCode) {
    bool ok = true;
    if (isCollection(typeCode)) {
        const uint32_t pluginKinds = kinds & ~kSampleKinds;
        MOXCdrTypeCode *element = innermostElement(typeCode);
        if (pluginKinds != 0 && element != nullptr) {
            ok = MOXXCdrInterpreterPrograms_generate(set, pluginKinds, element) != 0;
        }
        if (ok && (kinds & kSampleKinds) != 0) {
            ok = MOXXCdrInterpreterPrograms_generate(set, kinds & kSampleKinds, typeCode) != 0;
        }
    } else {
        ok = MOXXCdrInterpreterPrograms_generate(set, kinds, typeCode) != 0;
    }
    if (!ok) {
        logStrings(kCodeGenerateFailure_s, __func__, __LINE__, typeName(typeCode));
        return 0;
    }
    set->generatedKinds |= kinds;
    return 1;
}

// Makes sure the top-level set has the requested kinds, then looks up this set's type in the list
// of each matching program. A type that is not found leaves its slot NULL and the call still
// succeeds, so users of a derived set must test the slot.
int MOXXCdrInterpreterPrograms_generateFromTopLevelPrograms(struct MOXXCdrInterpreterPrograms *set,
                                                            uint32_t kinds, void *) {
    Set *top = set->topLevelPrograms;
    // If the top-level set has serialize only and both serialize and deserialize are asked for,
    // just deserialize is generated there.
    const uint32_t missing = kinds & ~top->generatedKinds;
    if (missing != 0 &&
        !MOXXCdrInterpreterPrograms_generateTopLevelPrograms(top, missing, top->typeCode)) {
        logStrings(kCodeGenerateFailure_s, __func__, __LINE__, typeName(top->typeCode));
        return 0;
    }
    const MOXCdrTypeCode *tc = set->typeCode;
    for (int b = 0; b < 2; ++b) {
        for (int v = 0; v < 2; ++v) {
            for (int f = 0; f < 2; ++f) {
                if (kinds & kSerialize) {
                    // Overwriting without a delete is right here, as a derived set never owns what
                    // its slots point to.
                    set->serializePrograms[b][v][f] =
                        findIn(top->serializePrograms[b][v][f], tc, kSerialize);
                }
                if (kinds & kDeserialize) {
                    set->deserializePrograms[b][v][f] =
                        findIn(top->deserializePrograms[b][v][f], tc, kDeserialize);
                }
            }
        }
    }
    for (int v = 0; v < 2; ++v) {
        for (int f = 0; f < 2; ++f) {
            if (kinds & kSize) {
                set->serializedSizePrograms[v][f] =
                    findIn(top->serializedSizePrograms[v][f], tc, kSize);
            }
            if (kinds & kMaxSize) {
                set->maxSerializedSizePrograms[v][f] =
                    findIn(top->maxSerializedSizePrograms[v][f], tc, kMaxSize);
            }
        }
    }
    if (kinds & kSerialize) {
        set->keyHashSerializeProgram = findIn(top->keyHashSerializeProgram, tc, kSerialize);
    }
    if (kinds & kMaxSize) {
        set->keyHashMaxSizeProgram = findIn(top->keyHashMaxSizeProgram, tc, kMaxSize);
    }
    if (kinds & kInitialize) {
        set->initializeSampleProgram = findIn(top->initializeSampleProgram, tc, kInitialize);
    }
    if (kinds & kAllocated) {
        set->allocatedMembersProgram = findIn(top->allocatedMembersProgram, tc, kAllocated);
    }
    set->generatedKinds |= kinds;
    return 1;
}

// Clears the set before filling it, so a set that still owns programs must be finalized first or
// they are lost. On failure the record is left initialized, and the caller finalizes or deletes
// it.
int MOXXCdrInterpreterPrograms_initializeWithParams(
    struct MOXXCdrInterpreterPrograms *set, struct MOXCdrTypeCode *typeCode,
    struct MOXXCdrInterpreterPrograms *topLevelSet, struct MOXCdrTypeCode *topLevelTypeCode,
    const struct MOXXCdrInterpreterProgramsGenProperty *property, uint32_t kinds) {
    // Copied first: the property may live in the record about to be cleared.
    const MOXXCdrInterpreterProgramsGenProperty copy = *property;
    std::memset(set, 0, sizeof(*set));
    set->topLevelTypeCode = topLevelTypeCode;
    set->typeCode = typeCode;
    set->property = copy;
    // Generation reads the property and the link to the top-level set from the record, so both are
    // stored before it starts. A set that points to itself is a top-level set; this one test
    // decides who frees the programs.
    set->topLevelPrograms = topLevelSet != nullptr ? topLevelSet : set;
    const int ok =
        set->topLevelPrograms == set
            ? MOXXCdrInterpreterPrograms_generateTopLevelPrograms(set, kinds, typeCode)
            : MOXXCdrInterpreterPrograms_generateFromTopLevelPrograms(set, kinds, nullptr);
    if (!ok) {
        logStrings(kCodeGenerateFailure_s, __func__, __LINE__, typeName(typeCode));
        return 0;
    }
    return 1;
}

int MOXXCdrInterpreterPrograms_initialize(
    struct MOXXCdrInterpreterPrograms *set, struct MOXCdrTypeCode *typeCode,
    const struct MOXXCdrInterpreterProgramsGenProperty *property, uint32_t kinds) {
    if (typeCode == nullptr || property == nullptr) {
        logStrings(MOX_XCDR_LOG_KIND_PRECONDITION, __func__, __LINE__, "typeCode");
        return 0;
    }
    if (MOXCdrTypeCode_hasCdrRepresentation(typeCode)) {
        logStrings(kCodeUnsupported, __func__, __LINE__, "typecode is in CDR representation");
        return 0;
    }
    return MOXXCdrInterpreterPrograms_initializeWithParams(set, typeCode, set, typeCode, property,
                                                           kinds);
}

// Takes the top-level set of other, not other itself, so a set derived from a derived set still
// borrows straight from the owner.
int MOXXCdrInterpreterPrograms_initializeFromPrograms(struct MOXXCdrInterpreterPrograms *set,
                                                      struct MOXCdrTypeCode *typeCode,
                                                      struct MOXXCdrInterpreterPrograms *other,
                                                      uint32_t kinds) {
    Set *top = other->topLevelPrograms;
    return MOXXCdrInterpreterPrograms_initializeWithParams(set, typeCode, top, top->typeCode,
                                                           &other->property, kinds);
}

struct MOXXCdrInterpreterPrograms *
MOXXCdrInterpreterPrograms_new(struct MOXCdrTypeCode *typeCode,
                               const struct MOXXCdrInterpreterProgramsGenProperty *property,
                               uint32_t kinds) {
    Set *set = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&set, struct MOXXCdrInterpreterPrograms) ||
        set == nullptr) {
        MOXXCdrLogParam p{};
        p.kind = MOX_XCDR_LOG_PARAM_INT;
        p.intValue = static_cast<int32_t>(sizeof(Set));
        MOXXCdrLog_logWithParams(kFile, __func__, __LINE__, MOX_XCDR_LOG_LEVEL_ERROR,
                                 kCodeOutOfHeapStruct, 1, &p);
        return nullptr;
    }
    // initialize can fail before it touches the record. With the link to the top-level set zeroed,
    // delete then sees a set that owns nothing and just frees it.
    std::memset(set, 0, sizeof(*set));
    if (!MOXXCdrInterpreterPrograms_initialize(set, typeCode, property, kinds)) {
        logStrings(kCodeInitializeFailure, __func__, __LINE__, "programs");
        MOXXCdrInterpreterPrograms_delete(set);
        return nullptr;
    }
    set->generatedKinds = kinds;
    return set;
}

// The caller owns the result and frees it with delete. Kinds outside these four can be added later
// through assertPrograms.
struct MOXXCdrInterpreterPrograms *MOXXCdrTypeCodeWrapper_createSerializationPrograms(
    struct MOXCdrTypeCode *typeCode, const struct MOXXCdrInterpreterProgramsGenProperty *property) {
    return MOXXCdrInterpreterPrograms_new(typeCode, property,
                                          kSerialize | kDeserialize | kSize | kMaxSize);
}

// Adds only the kinds not yet recorded, so calling it again with the same kinds costs one test. On
// failure the programs from earlier calls remain usable.
int MOXXCdrInterpreterPrograms_assertPrograms(struct MOXXCdrInterpreterPrograms *set,
                                              uint32_t kinds, void *) {
    const uint32_t missing = kinds & ~set->generatedKinds;
    if (missing == 0) {
        return 1;
    }
    const int ok =
        set->topLevelPrograms == set
            ? MOXXCdrInterpreterPrograms_generateTopLevelPrograms(set, missing, set->typeCode)
            : MOXXCdrInterpreterPrograms_generateFromTopLevelPrograms(set, missing, nullptr);
    if (!ok) {
        logStrings(kCodeGenerateFailure_s, __func__, __LINE__, typeName(set->typeCode));
        return 0;
    }
    return 1;
}

// Does nothing for a derived set, whose programs belong to another set. For a top-level set every
// derived set must be out of use by now, as its pointers dangle afterwards.
void MOXXCdrInterpreterPrograms_finalize(struct MOXXCdrInterpreterPrograms *set) {
    if (set == nullptr || set->topLevelPrograms != set) {
        return;
    }
    forEachSlot(set, [](Program *&slot) {
        if (slot != nullptr) {
            MOXXCdrInterpreter_deleteProgram(slot);
            slot = nullptr;
        }
    });
}

void MOXXCdrInterpreterPrograms_delete(struct MOXXCdrInterpreterPrograms *set) {
    if (set == nullptr) {
        return;
    }
    MOXXCdrInterpreterPrograms_finalize(set);
    MOXOsapiHeap_freeStructure(set);
}
