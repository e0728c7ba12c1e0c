// The instance-state data types: their TypeCodes, access infos, initialize,
// finalize and copy operations, their sequences and the GUID conversions.
#include <cstddef>
#include <cstring>

#include "cdr/cdr_typeCode.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_heap.h"
#include "writer_history/writer_history_instanceState.h"
#include "writer_history/writer_history_log.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_typeCode.h"

namespace {

using KeyHash = PAVO_WriterHistory_KeyHashValue;
using SequenceNumber = PAVO_WriterHistory_SequenceNumber_t;
using RtpsTime = PAVO_WriterHistory_RTPSTime_t;
using Guid = PAVO_WriterHistory_GUID_t;
using UpdateData = PAVO_WriterHistory_InstanceUpdateData;
using UpdateDataSeq = PAVO_WriterHistory_InstanceUpdateDataSeq;
using Response = PAVO_WriterHistory_InstanceStateDataResponse;
using AllocationParams = MOXXCdrTypeAllocationParams;
using DeallocationParams = MOXXCdrTypeDeallocationParams;

// Equals 2147483647, the largest value a signed 32-bit integer can hold. It serves both as the
// bound in the list TypeCodes and as the absolute maximum set on the sequences, so the described
// type and the real containers agree.
constexpr uint32_t kUnbounded = 0x7FFFFFFFu;

// ---- static TypeCodes ----

MOXCdrTypeCode *tc(const MOXCdrTypeCode *t) {
    return const_cast<MOXCdrTypeCode *>(t);
}

// Every pointer except name and members starts out null, including type, sampleAccessInfo and
// typePluginInfo. A code built here is therefore incomplete until the matching get_typecode
// function has filled those in.
constexpr MOXCdrTypeCode typeCode(uint32_t kind, const char *name, uint32_t length,
                                  uint32_t dimensionCount, uint32_t memberCount,
                                  MOXCdrTypeCodeMember *members) {
    // The initialization is positional, so the order of these values must follow the field order
    // of MOXCdrTypeCode exactly. The memberCount passed in is not checked against the members
    // array.
    return MOXCdrTypeCode{kind,
                          0,
                          -1,
                          const_cast<char *>(name),
                          nullptr,
                          length,
                          dimensionCount,
                          nullptr,
                          memberCount,
                          members,
                          0,
                          MOX_XCDR_TYPECODE_ANNOTATIONS_INITIALIZER,
                          0,
                          nullptr,
                          nullptr};
}

// Describes one struct member by name, id and flags. The member's type is left null and is set
// later through representation.type, because nested TypeCodes are reached through their getters.
constexpr MOXCdrTypeCodeMember member(const char *name, int32_t id, unsigned char flags) {
    return MOXCdrTypeCodeMember{const_cast<char *>(name),
                                {id, 0, -1, nullptr},
                                0,
                                0,
                                0,
                                nullptr,
                                flags,
                                0,
                                1,
                                nullptr,
                                MOX_XCDR_TYPECODE_ANNOTATIONS_INITIALIZER};
}

// A member flagged required is stored inline in the sample struct. One flagged optional is stored
// as a pointer, where null means the member is absent.
constexpr unsigned char kRequired = MOX_CDR_TYPECODE_MEMBER_REQUIRED;
constexpr unsigned char kOptional = MOX_CDR_TYPECODE_MEMBER_OPTIONAL;
// Adds the final bit to the struct kind for the three small fixed types. A final type cannot gain
// members later, whereas InstanceUpdateData and InstanceStateDataResponse use the plain struct
// kind without that bit.
constexpr uint32_t kFinalStruct = MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT;

// An unnamed one-dimensional array of 16 elements. The element type, octet, is attached on first
// use, and g_keyHashTc then becomes a named alias for this array.
MOXCdrTypeCode g_keyHashArrayTc = typeCode(MOX_CDR_TK_ARRAY, nullptr, 16, 1, 0, nullptr);
MOXCdrTypeCode g_keyHashTc =
    typeCode(MOX_CDR_TK_ALIAS, "PAVO::WriterHistory::KeyHashValue", 0, 0, 0, nullptr);

// Ids count up from 0 in declaration order. The getter reaches these entries by index and the
// access table lists its offsets in the same order, so reordering one means reordering the others.
MOXCdrTypeCodeMember g_sequenceNumberMembers[] = {member("high", 0, kRequired),
                                                  member("low", 1, kRequired)};
MOXCdrTypeCode g_sequenceNumberTc = typeCode(kFinalStruct, "PAVO::WriterHistory::SequenceNumber_t",
                                             0, 0, 2, g_sequenceNumberMembers);

MOXCdrTypeCodeMember g_rtpsTimeMembers[] = {member("sec", 0, kRequired),
                                            member("frac", 1, kRequired)};
MOXCdrTypeCode g_rtpsTimeTc =
    typeCode(kFinalStruct, "PAVO::WriterHistory::RTPSTime_t", 0, 0, 2, g_rtpsTimeMembers);

// Has the same shape as the key hash array but is a separate object, because GUID_t is a struct
// with one member holding the array and not an alias.
MOXCdrTypeCode g_guidValueTc = typeCode(MOX_CDR_TK_ARRAY, nullptr, 16, 1, 0, nullptr);
MOXCdrTypeCodeMember g_guidMembers[] = {member("value", 0, kRequired)};
MOXCdrTypeCode g_guidTc =
    typeCode(kFinalStruct, "PAVO::WriterHistory::GUID_t", 0, 0, 1, g_guidMembers);

// Only key_hash is optional, which is why it is the only field of InstanceUpdateData that needs
// allocating, freeing and a deep copy below.
MOXCdrTypeCodeMember g_updateDataMembers[] = {member("key_hash", 0, kOptional),
                                              member("last_update_timestamp", 1, kRequired),
                                              member("update_sequence_number", 2, kRequired)};
MOXCdrTypeCode g_updateDataTc = typeCode(
    MOX_CDR_TK_STRUCT, "PAVO::WriterHistory::InstanceUpdateData", 0, 0, 3, g_updateDataMembers);

// One unnamed sequence code for each of the three instance lists. Index i here belongs to
// g_responseMembers[i] and to the list that lists() returns for i.
MOXCdrTypeCode g_listTcs[3] = {typeCode(MOX_CDR_TK_SEQUENCE, nullptr, kUnbounded, 0, 0, nullptr),
                               typeCode(MOX_CDR_TK_SEQUENCE, nullptr, kUnbounded, 0, 0, nullptr),
                               typeCode(MOX_CDR_TK_SEQUENCE, nullptr, kUnbounded, 0, 0, nullptr)};
// The three lists have to stay at indexes 0 to 2, because the getter fills them in a loop and
// addresses the remaining members by the fixed indexes 3 to 6. The count of 7 passed to
// g_responseTc must change together with this array.
MOXCdrTypeCodeMember g_responseMembers[] = {member("alive_instances", 0, kOptional),
                                            member("disposed_instances", 1, kOptional),
                                            member("unregistered_instances", 2, kOptional),
                                            member("writer_guid", 3, kRequired),
                                            member("reader_guid", 4, kRequired),
                                            member("reader_group_oid", 5, kRequired),
                                            member("complete_snapshot", 6, kRequired)};
MOXCdrTypeCode g_responseTc =
    typeCode(MOX_CDR_TK_STRUCT, "PAVO::WriterHistory::InstanceStateDataResponse", 0, 0, 7,
             g_responseMembers);

// ---- sample access infos ----

constexpr MOXXCdrMemberAccessInfo at(size_t offset) {
    const uint32_t o = static_cast<uint32_t>(offset);
    return MOXXCdrMemberAccessInfo{{o, o, o, o}, 0};
}

// Takes the full sizeof of the C struct, padding included, and repeats it in all four size slots.
// The members array is kept by pointer, so it must outlive the result; the arrays passed in here
// have static storage.
constexpr MOXXCdrSampleAccessInfo accessInfo(size_t size, MOXXCdrMemberAccessInfo *members) {
    const uint32_t s = static_cast<uint32_t>(size);
    return MOXXCdrSampleAccessInfo{
        MOX_XCDR_SAI_FLAG_GENERATED, {s, s, s, s}, 0, nullptr, nullptr, nullptr, nullptr, members};
}

// The key hash is an alias and has no members of its own, so one entry at offset 0 covers the
// whole value.
MOXXCdrMemberAccessInfo g_keyHashAccess[] = {at(0)};
MOXXCdrMemberAccessInfo g_sequenceNumberAccess[] = {at(offsetof(SequenceNumber, high)),
                                                    at(offsetof(SequenceNumber, low))};
MOXXCdrMemberAccessInfo g_rtpsTimeAccess[] = {at(offsetof(RtpsTime, sec)),
                                              at(offsetof(RtpsTime, frac))};
MOXXCdrMemberAccessInfo g_guidAccess[] = {at(offsetof(Guid, value))};
// Entries follow the member order of g_updateDataMembers. For key_hash the offset is that of the
// pointer field in the struct, not of the 16 hash bytes, which live in a separate heap block.
MOXXCdrMemberAccessInfo g_updateDataAccess[] = {at(offsetof(UpdateData, key_hash)),
                                                at(offsetof(UpdateData, last_update_timestamp)),
                                                at(offsetof(UpdateData, update_sequence_number))};
// The first three offsets locate pointers to sequence records, since the lists are optional. The
// other four locate values stored inside the struct itself.
MOXXCdrMemberAccessInfo g_responseAccess[] = {at(offsetof(Response, alive_instances)),
                                              at(offsetof(Response, disposed_instances)),
                                              at(offsetof(Response, unregistered_instances)),
                                              at(offsetof(Response, writer_guid)),
                                              at(offsetof(Response, reader_guid)),
                                              at(offsetof(Response, reader_group_oid)),
                                              at(offsetof(Response, complete_snapshot))};

MOXXCdrSampleAccessInfo g_keyHashSai = accessInfo(sizeof(KeyHash), g_keyHashAccess);
MOXXCdrSampleAccessInfo g_sequenceNumberSai =
    accessInfo(sizeof(SequenceNumber), g_sequenceNumberAccess);
MOXXCdrSampleAccessInfo g_rtpsTimeSai = accessInfo(sizeof(RtpsTime), g_rtpsTimeAccess);
MOXXCdrSampleAccessInfo g_guidSai = accessInfo(sizeof(Guid), g_guidAccess);
MOXXCdrSampleAccessInfo g_updateDataSai = accessInfo(sizeof(UpdateData), g_updateDataAccess);
MOXXCdrSampleAccessInfo g_responseSai = accessInfo(sizeof(Response), g_responseAccess);

// ---- type plugin infos: only the sample initializer and finalizer ----

template <class T, int (*Initialize)(T *, int, int)>
int initializeSample(void *sample, int allocatePointers, int allocateMemory) {
    return Initialize(static_cast<T *>(sample), allocatePointers, allocateMemory);
}

// Counterpart of initializeSample. It needs a finalizer that returns int, which is the reason
// T##_finalize_w_return exists beside the void forms.
template <class T, int (*Finalize)(T *)> int finalizeSample(void *sample) {
    return Finalize(static_cast<T *>(sample));
}

// T must be the full C type name and not one of the short aliases above, because the macro pastes
// it into function names. KeyHash, for example, would yield KeyHash_initialize_ex, which does not
// exist. Entries other than the initializer and the finalizer stay null.
#define PAVO_WH_TYPE_PLUGIN_INFO_(var, T)                                                          \
    MOXXCdrTypePluginInfo var = {nullptr, nullptr,                                                 \
                                 nullptr, nullptr,                                                 \
                                 nullptr, nullptr,                                                 \
                                 nullptr, nullptr,                                                 \
                                 nullptr, initializeSample<T, T##_initialize_ex>,                  \
                                 nullptr, finalizeSample<T, T##_finalize_w_return>}

PAVO_WH_TYPE_PLUGIN_INFO_(g_keyHashTpi, PAVO_WriterHistory_KeyHashValue);
PAVO_WH_TYPE_PLUGIN_INFO_(g_sequenceNumberTpi, PAVO_WriterHistory_SequenceNumber_t);
PAVO_WH_TYPE_PLUGIN_INFO_(g_rtpsTimeTpi, PAVO_WriterHistory_RTPSTime_t);
PAVO_WH_TYPE_PLUGIN_INFO_(g_guidTpi, PAVO_WriterHistory_GUID_t);
PAVO_WH_TYPE_PLUGIN_INFO_(g_updateDataTpi, PAVO_WriterHistory_InstanceUpdateData);
PAVO_WH_TYPE_PLUGIN_INFO_(g_responseTpi, PAVO_WriterHistory_InstanceStateDataResponse);
#undef PAVO_WH_TYPE_PLUGIN_INFO_

// ---- first-use filling ----

bool g_keyHashFilled = false;
bool g_sequenceNumberFilled = false;
bool g_rtpsTimeFilled = false;
bool g_guidFilled = false;
bool g_updateDataFilled = false;
bool g_responseFilled = false;

// The kind has to match the value field that is written, because a reader uses the kind to pick
// the field. The value is zeroed first so that no other part of it is left undefined.
MOXXCdrAnnotationParameterValue longValue(int32_t v) {
    MOXXCdrAnnotationParameterValue value{};
    value.kind = MOX_CDR_TK_LONG;
    value.value.longValue = v;
    return value;
}

MOXXCdrAnnotationParameterValue ulongValue(uint32_t v) {
    MOXXCdrAnnotationParameterValue value{};
    value.kind = MOX_CDR_TK_ULONG;
    value.value.ulongValue = v;
    return value;
}

// Gives an unsigned 32-bit member the default 0 and the full range from 0 to 4294967295, so the
// annotations exclude no value the field can hold.
void ulongRange(MOXCdrTypeCodeMember &m) {
    m.annotations.defaultValue = ulongValue(0);
    m.annotations.minValue = ulongValue(0);
    m.annotations.maxValue = ulongValue(0xFFFFFFFFu);
}

// Links a TypeCode to its access info and plugin info. Only addresses are stored, which works
// because the objects passed in are statics. It serves the key hash alias as well as the structs.
void finishStruct(MOXCdrTypeCode &t, MOXXCdrSampleAccessInfo &sai, MOXXCdrTypePluginInfo &tpi) {
    t.sampleAccessInfo = &sai;
    t.typePluginInfo = &tpi;
}

// ---- element operations ----

void zero(void *sample, size_t size) {
    std::memset(sample, 0, size);
}

// Returns a key hash of 16 zero bytes owned by the caller, or null when the allocation fails.
// Clearing it matters because heap memory has no defined content and the initializer promises a
// zeroed member.
KeyHash *newKeyHash() {
    KeyHash *keyHash = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&keyHash, PAVO_WriterHistory_KeyHashValue) ||
        keyHash == nullptr) {
        return nullptr;
    }
    zero(keyHash, sizeof(KeyHash));
    return keyHash;
}

// Requires a non-null *list. The caller passes the address of its own pointer so that it can be
// reset here; a second finalize of the same sample then finds null and frees nothing twice.
void freeList(UpdateDataSeq **list, const DeallocationParams &params) {
    // The parameters have to be set before the sequence is finalized, since they tell it how to
    // release its elements. The record itself is freed last because both sequence calls still use
    // it.
    PAVO_WriterHistory_InstanceUpdateDataSeq_set_element_deallocation_params(*list, &params);
    PAVO_WriterHistory_InstanceUpdateDataSeq_finalize(*list);
    MOXOsapiHeap_freeStructure(*list);
    *list = nullptr;
}

// A fresh heap sequence record, initialized, or null.
UpdateDataSeq *newList() {
    UpdateDataSeq *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct PAVO_WriterHistory_InstanceUpdateDataSeq) ||
        list == nullptr) {
        return nullptr;
    }
    // The new record has undefined content until this call, so it must come before any other
    // sequence operation on the list.
    PAVO_WriterHistory_InstanceUpdateDataSeq_initialize(list);
    return list;
}

// Returns the address of the list field and not its value, so callers can create, replace or null
// the list in place. Index 0 is alive, 1 is disposed, and any other index gives unregistered, so
// callers keep i within 0 to 2.
UpdateDataSeq **lists(Response *r, int i) {
    return i == 0   ? &r->alive_instances
           : i == 1 ? &r->disposed_instances
                    : &r->unregistered_instances;
}

} // namespace

extern "C" {

// ---- TypeCodes, access and plugin infos ----

struct MOXCdrTypeCode *PAVO_WriterHistory_KeyHashValue_get_typecode(void) {
    if (!g_keyHashFilled) {
        // Builds the chain from the inside out: octet becomes the array element, the array becomes
        // the aliased type, and then the infos are attached to the alias, which is the code
        // callers receive.
        g_keyHashArrayTc.type = tc(&MOXXCdr_g_tc_octet);
        g_keyHashTc.type = &g_keyHashArrayTc;
        finishStruct(g_keyHashTc, g_keyHashSai, g_keyHashTpi);
        g_keyHashFilled = true;
    }
    return &g_keyHashTc;
}

struct MOXCdrTypeCode *PAVO_WriterHistory_SequenceNumber_t_get_typecode(void) {
    if (!g_sequenceNumberFilled) {
        // The high half is signed and the low half unsigned, so they get different types and
        // ranges: high runs from -2147483648 to 2147483647, while low uses the full unsigned range
        // set by ulongRange.
        MOXCdrTypeCodeMember &high = g_sequenceNumberMembers[0];
        high.representation.type = tc(&MOXXCdr_g_tc_long);
        high.annotations.defaultValue = longValue(0);
        high.annotations.minValue = longValue(INT32_MIN);
        high.annotations.maxValue = longValue(INT32_MAX);
        g_sequenceNumberMembers[1].representation.type = tc(&MOXXCdr_g_tc_ulong);
        ulongRange(g_sequenceNumberMembers[1]);
        finishStruct(g_sequenceNumberTc, g_sequenceNumberSai, g_sequenceNumberTpi);
        g_sequenceNumberFilled = true;
    }
    return &g_sequenceNumberTc;
}

struct MOXCdrTypeCode *PAVO_WriterHistory_RTPSTime_t_get_typecode(void) {
    if (!g_rtpsTimeFilled) {
        // Both halves of the time are unsigned 32-bit values with the same annotations, so one
        // loop covers them.
        for (MOXCdrTypeCodeMember &m : g_rtpsTimeMembers) {
            m.representation.type = tc(&MOXXCdr_g_tc_ulong);
            ulongRange(m);
        }
        finishStruct(g_rtpsTimeTc, g_rtpsTimeSai, g_rtpsTimeTpi);
        g_rtpsTimeFilled = true;
    }
    return &g_rtpsTimeTc;
}

struct MOXCdrTypeCode *PAVO_WriterHistory_GUID_t_get_typecode(void) {
    if (!g_guidFilled) {
        g_guidValueTc.type = tc(&MOXXCdr_g_tc_octet);
        // The array code hangs on the member and not on the struct, so a reader goes from GUID_t
        // to value and from there to 16 octets.
        g_guidMembers[0].representation.type = &g_guidValueTc;
        finishStruct(g_guidTc, g_guidSai, g_guidTpi);
        g_guidFilled = true;
    }
    return &g_guidTc;
}

struct MOXCdrTypeCode *PAVO_WriterHistory_InstanceUpdateData_get_typecode(void) {
    if (!g_updateDataFilled) {
        // Nested types are fetched through their getters and not by taking the address of their
        // statics. That guarantees they are complete before this code refers to them, whichever
        // type a caller asks for first.
        g_updateDataMembers[0].representation.type = PAVO_WriterHistory_KeyHashValue_get_typecode();
        g_updateDataMembers[1].representation.type = PAVO_WriterHistory_RTPSTime_t_get_typecode();
        g_updateDataMembers[2].representation.type =
            PAVO_WriterHistory_SequenceNumber_t_get_typecode();
        finishStruct(g_updateDataTc, g_updateDataSai, g_updateDataTpi);
        g_updateDataFilled = true;
    }
    return &g_updateDataTc;
}

struct MOXCdrTypeCode *PAVO_WriterHistory_InstanceStateDataResponse_get_typecode(void) {
    if (!g_responseFilled) {
        // All three lists share the same element TypeCode but keep their own sequence code.
        // Calling the element getter on each pass is cheap, since it only fills on the first call.
        for (int i = 0; i < 3; ++i) {
            g_listTcs[i].type = PAVO_WriterHistory_InstanceUpdateData_get_typecode();
            // Sequences use the library's general sequence access info instead of one defined
            // here. The cast is needed because the field is not const.
            g_listTcs[i].sampleAccessInfo =
                const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
            g_responseMembers[i].representation.type = &g_listTcs[i];
        }
        g_responseMembers[3].representation.type = PAVO_WriterHistory_GUID_t_get_typecode();
        g_responseMembers[4].representation.type = PAVO_WriterHistory_GUID_t_get_typecode();
        g_responseMembers[5].representation.type = tc(&MOXXCdr_g_tc_ulong);
        ulongRange(g_responseMembers[5]);
        g_responseMembers[6].representation.type = tc(&MOXXCdr_g_tc_boolean);
        // The boolean default is written by hand: the kind is set to boolean and byteValue 0
        // stands for false. Minimum and maximum are left as initialized, since a range means
        // nothing for a boolean.
        g_responseMembers[6].annotations.defaultValue.kind = MOX_CDR_TK_BOOLEAN;
        g_responseMembers[6].annotations.defaultValue.value.byteValue = 0;
        finishStruct(g_responseTc, g_responseSai, g_responseTpi);
        g_responseFilled = true;
    }
    return &g_responseTc;
}

// The access info getter runs get_typecode first, so that asking for the access info also
// completes the type and those nested in it. The plugin info is complete from its static
// definition and is returned directly.
#define PAVO_WH_INFOS_(T, sai, tpi)                                                                \
    struct MOXXCdrSampleAccessInfo *T##_get_sample_access_info(void) {                             \
        T##_get_typecode();                                                                        \
        return &sai;                                                                               \
    }                                                                                              \
    struct MOXXCdrTypePluginInfo *T##_get_type_plugin_info(void) {                                 \
        return &tpi;                                                                               \
    }

PAVO_WH_INFOS_(PAVO_WriterHistory_KeyHashValue, g_keyHashSai, g_keyHashTpi)
PAVO_WH_INFOS_(PAVO_WriterHistory_SequenceNumber_t, g_sequenceNumberSai, g_sequenceNumberTpi)
PAVO_WH_INFOS_(PAVO_WriterHistory_RTPSTime_t, g_rtpsTimeSai, g_rtpsTimeTpi)
PAVO_WH_INFOS_(PAVO_WriterHistory_GUID_t, g_guidSai, g_guidTpi)
PAVO_WH_INFOS_(PAVO_WriterHistory_InstanceUpdateData, g_updateDataSai, g_updateDataTpi)
PAVO_WH_INFOS_(PAVO_WriterHistory_InstanceStateDataResponse, g_responseSai, g_responseTpi)
#undef PAVO_WH_INFOS_

// ---- the derived initialize and finalize forms, alike for every type ----

#define PAVO_WH_DERIVED_(T)                                                                        \
    int T##_initialize_ex(T *sample, int allocatePointers, int allocateMemory) {                   \
        const AllocationParams params = {                                                          \
            static_cast<unsigned char>(allocatePointers),                                          \
            MOX_XCDR_TYPE_ALLOCATION_PARAMS_DEFAULT.allocateOptionalMembers,                       \
            static_cast<unsigned char>(allocateMemory)};                                           \
        return T##_initialize_w_params(sample, &params);                                           \
    }                                                                                              \
    int T##_initialize(T *sample) {                                                                \
        return T##_initialize_ex(sample, 1, 1);                                                    \
    }                                                                                              \
    void T##_finalize_ex(T *sample, int deletePointers) {                                          \
        if (sample == nullptr) {                                                                   \
            return;                                                                                \
        }                                                                                          \
        const DeallocationParams params = {                                                        \
            static_cast<unsigned char>(deletePointers),                                            \
            MOX_XCDR_TYPE_DEALLOCATION_PARAMS_DEFAULT.deleteOptionalMembers};                      \
        T##_finalize_w_params(sample, &params);                                                    \
    }                                                                                              \
    void T##_finalize(T *sample) {                                                                 \
        T##_finalize_ex(sample, 1);                                                                \
    }                                                                                              \
    int T##_finalize_w_return(T *sample) {                                                         \
        T##_finalize_ex(sample, 1);                                                                \
        return 1;                                                                                  \
    }

PAVO_WH_DERIVED_(PAVO_WriterHistory_KeyHashValue)
PAVO_WH_DERIVED_(PAVO_WriterHistory_SequenceNumber_t)
PAVO_WH_DERIVED_(PAVO_WriterHistory_RTPSTime_t)
PAVO_WH_DERIVED_(PAVO_WriterHistory_GUID_t)
PAVO_WH_DERIVED_(PAVO_WriterHistory_InstanceUpdateData)
PAVO_WH_DERIVED_(PAVO_WriterHistory_InstanceStateDataResponse)
#undef PAVO_WH_DERIVED_

// ---- the four plain types: zero, nothing to release, bitwise copy ----

#define PAVO_WH_PLAIN_(T)                                                                          \
    int T##_initialize_w_params(T *sample, const AllocationParams *params) {                       \
        if (sample == nullptr || params == nullptr) {                                              \
            return 0;                                                                              \
        }                                                                                          \
        zero(sample, sizeof(T));                                                                   \
        return 1;                                                                                  \
    }                                                                                              \
    void T##_finalize_w_params(T *, const DeallocationParams *) {}                                 \
    void T##_finalize_optional_members(T *, int) {}                                                \
    int T##_copy(T *destination, const T *source) {                                                \
        if (destination == nullptr || source == nullptr) {                                         \
            return 0;                                                                              \
        }                                                                                          \
        std::memcpy(destination, source, sizeof(T));                                               \
        return 1;                                                                                  \
    }

PAVO_WH_PLAIN_(PAVO_WriterHistory_KeyHashValue)
PAVO_WH_PLAIN_(PAVO_WriterHistory_SequenceNumber_t)
PAVO_WH_PLAIN_(PAVO_WriterHistory_RTPSTime_t)
PAVO_WH_PLAIN_(PAVO_WriterHistory_GUID_t)
#undef PAVO_WH_PLAIN_

// ---- InstanceUpdateData ----

int PAVO_WriterHistory_InstanceUpdateData_initialize_w_params(UpdateData *sample,
                                                              const AllocationParams *params) {
    // Missing arguments are reported as 0 before anything in the sample is touched.
    if (sample == nullptr || params == nullptr) {
        return 0;
    }
    // Three cases for the optional hash. Without allocateOptionalMembers it becomes null, meaning
    // absent. With both flags set a new zeroed hash is created. With allocateOptionalMembers alone
    // an existing hash is cleared in place and a null one stays null.
    if (!params->allocateOptionalMembers) {
        sample->key_hash = nullptr;
    } else if (params->allocateMemory) {
        // The old pointer is overwritten without being read, so the sample may be raw memory here.
        // A sample that still owns a hash has to be finalized first, or that block is lost.
        sample->key_hash = newKeyHash();
        if (sample->key_hash == nullptr) {
            return 0;
        }
    } else if (sample->key_hash != nullptr) {
        zero(sample->key_hash, sizeof(KeyHash));
    }
    zero(&sample->last_update_timestamp, sizeof(RtpsTime));
    zero(&sample->update_sequence_number, sizeof(SequenceNumber));
    return 1;
}

void PAVO_WriterHistory_InstanceUpdateData_finalize_w_params(UpdateData *sample,
                                                             const DeallocationParams *params) {
    if (sample == nullptr || params == nullptr) {
        return;
    }
    // The hash is the only heap memory the sample owns. When deleteOptionalMembers is 0 it stays
    // attached and the caller remains responsible for it. The deletePointers flag has no effect on
    // this type.
    if (params->deleteOptionalMembers && sample->key_hash != nullptr) {
        MOXOsapiHeap_freeStructure(sample->key_hash);
        sample->key_hash = nullptr;
    }
}

// Frees the hash unconditionally; the second argument is ignored. The pointer is reset to null, so
// the sample reads as having no hash and can be finalized again without a double free.
void PAVO_WriterHistory_InstanceUpdateData_finalize_optional_members(UpdateData *sample, int) {
    if (sample != nullptr && sample->key_hash != nullptr) {
        MOXOsapiHeap_freeStructure(sample->key_hash);
        sample->key_hash = nullptr;
    }
}

int PAVO_WriterHistory_InstanceUpdateData_copy(UpdateData *destination, const UpdateData *source) {
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    // The hash is copied by content and never by pointer, because each sample frees its own. An
    // existing destination block is reused, a missing one is allocated, and if the source has none
    // the destination's is released so that absence is copied too.
    if (source->key_hash != nullptr) {
        // The destination pointer is read here, so the destination must already be initialized;
        // copying into raw memory would treat garbage as a valid hash.
        if (destination->key_hash == nullptr) {
            destination->key_hash = newKeyHash();
            if (destination->key_hash == nullptr) {
                return 0;
            }
        }
        std::memcpy(destination->key_hash, source->key_hash, sizeof(KeyHash));
    } else if (destination->key_hash != nullptr) {
        MOXOsapiHeap_freeStructure(destination->key_hash);
        destination->key_hash = nullptr;
    }
    // Time and sequence number contain no pointers, so plain struct assignment copies them
    // completely.
    destination->last_update_timestamp = source->last_update_timestamp;
    destination->update_sequence_number = source->update_sequence_number;
    return 1;
}

// ---- InstanceStateDataResponse ----

int PAVO_WriterHistory_InstanceStateDataResponse_initialize_w_params(
    Response *sample, const AllocationParams *params) {
    if (sample == nullptr || params == nullptr) {
        return 0;
    }
    // Each list follows the same three cases as the key hash in InstanceUpdateData: set to null,
    // newly created, or kept and emptied.
    for (int i = 0; i < 3; ++i) {
        UpdateDataSeq **list = lists(sample, i);
        if (!params->allocateOptionalMembers) {
            *list = nullptr;
        } else if (params->allocateMemory) {
            *list = newList();
            // The short-circuit order matters: creation is checked before the record is used, and
            // the element allocation parameters are in place before any maximum is set, so later
            // elements are built with the caller's choices. A maximum of 0 reserves no elements up
            // front. Any failing step makes the whole initialization return 0.
            if (*list == nullptr ||
                !PAVO_WriterHistory_InstanceUpdateDataSeq_set_element_allocation_params(*list,
                                                                                        params) ||
                !PAVO_WriterHistory_InstanceUpdateDataSeq_set_absolute_maximum(*list, kUnbounded) ||
                !PAVO_WriterHistory_InstanceUpdateDataSeq_set_maximum(*list, 0)) {
                return 0;
            }
        } else if (*list != nullptr) {
            // Reuse case: the sequence record is kept and only its length drops to 0, so a sample
            // can be refilled without creating its lists again. The pointers must be valid or null
            // on entry.
            PAVO_WriterHistory_InstanceUpdateDataSeq_set_length(*list, 0);
        }
    }
    zero(&sample->writer_guid, sizeof(Guid));
    zero(&sample->reader_guid, sizeof(Guid));
    sample->reader_group_oid = 0;
    sample->complete_snapshot = 0;
    return 1;
}

void PAVO_WriterHistory_InstanceStateDataResponse_finalize_w_params(
    Response *sample, const DeallocationParams *params) {
    // The lists are optional members and the only heap memory this type owns, so without
    // deleteOptionalMembers there is nothing to do.
    if (sample == nullptr || params == nullptr || !params->deleteOptionalMembers) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        UpdateDataSeq **list = lists(sample, i);
        if (*list != nullptr) {
            // Passes the same parameters on to the sequence so the elements follow them as well.
            // Null lists are skipped because freeList dereferences its argument.
            freeList(list, *params);
        }
    }
}

void PAVO_WriterHistory_InstanceStateDataResponse_finalize_optional_members(Response *sample,
                                                                            int deletePointers) {
    // Sets deleteOptionalMembers to 1 so that the shared finalizer does not return early, and
    // forwards deletePointers unchanged. The null check on the sample is left to that finalizer.
    const DeallocationParams params = {static_cast<unsigned char>(deletePointers), 1};
    PAVO_WriterHistory_InstanceStateDataResponse_finalize_w_params(sample, &params);
}

int PAVO_WriterHistory_InstanceStateDataResponse_copy(Response *destination,
                                                      const Response *source) {
    // The destination must already be initialized, since its list pointers are read to decide
    // between reuse, creation and release.
    if (destination == nullptr || source == nullptr) {
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        UpdateDataSeq **to = lists(destination, i);
        // The cast only lets lists() accept the source; the sequence is read from and not changed.
        UpdateDataSeq *from = *lists(const_cast<Response *>(source), i);
        if (from == nullptr) {
            // A null source list means the member is absent, so the destination's list is released
            // to match. Both flags are 1 because InstanceUpdateData frees its key hash only when
            // deleteOptionalMembers is set. An empty but present list takes the other path and
            // stays present.
            if (*to != nullptr) {
                freeList(to, DeallocationParams{1, 1});
            }
            continue;
        }
        if (*to == nullptr) {
            *to = newList();
            // A list created here has no caller parameters to follow, so pointer allocation for
            // its elements is switched on explicitly. It starts with a maximum of 0, and sizing is
            // left to the sequence copy below.
            if (*to == nullptr ||
                !PAVO_WriterHistory_InstanceUpdateDataSeq_set_element_pointers_allocation(*to, 1) ||
                !PAVO_WriterHistory_InstanceUpdateDataSeq_set_maximum(*to, 0)) {
                return 0;
            }
        }
        // The sequence copy signals failure with null. Lists are copied one after another, so a
        // failure at i = 1 returns 0 with the alive list already replaced and the GUIDs still
        // holding their old values.
        if (PAVO_WriterHistory_InstanceUpdateDataSeq_copy(*to, from) == nullptr) {
            return 0;
        }
    }
    destination->writer_guid = source->writer_guid;
    destination->reader_guid = source->reader_guid;
    destination->reader_group_oid = source->reader_group_oid;
    destination->complete_snapshot = source->complete_snapshot;
    return 1;
}

// ---- GUID conversions ----

const char *PAVO_WriterHistory_SequenceNumber_tTYPENAME = "PAVO::WriterHistory::SequenceNumber_t";
// Spelled the same as the name in g_rtpsTimeTc. The two are separate literals, so a change of type
// name has to be made in both places; the same holds for the other names here.
const char *PAVO_WriterHistory_RTPSTime_tTYPENAME = "PAVO::WriterHistory::RTPSTime_t";
const char *PAVO_WriterHistory_GUID_tTYPENAME = "PAVO::WriterHistory::GUID_t";
const char *PAVO_WriterHistory_InstanceUpdateDataTYPENAME =
    "PAVO::WriterHistory::InstanceUpdateData";
const char *PAVO_WriterHistory_InstanceStateDataResponseTYPENAME =
    "PAVO::WriterHistory::InstanceStateDataResponse";

void PAVO_WriterHistory_GUID_fromPresGuid(PAVO_WriterHistory_GUID_t *destination,
                                          const struct MIGRtpsGuid *source) {
    // The order of the words fixes the layout of the 16 bytes: host in 0 to 3, app in 4 to 7,
    // instance in 8 to 11, object in 12 to 15. Neither pointer is checked, so both must be
    // non-null.
    const uint32_t words[4] = {source->hostId, source->appId, source->instanceId, source->objectId};
    for (int i = 0; i < 4; ++i) {
        // Writes the most significant byte first by shifting, so the result does not depend on the
        // machine's byte order. Each cast keeps the low 8 bits: a hostId of 0x01020304 gives the
        // bytes 1, 2, 3, 4.
        destination->value[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        destination->value[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        destination->value[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        destination->value[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
}

// Exact inverse of PAVO_WriterHistory_GUID_fromPresGuid, so converting there and back yields the
// same GUID. The two must change together if the layout ever does. Both pointers must be non-null.
void PAVO_WriterHistory_GUID_toPresGuid(const PAVO_WriterHistory_GUID_t *source,
                                        struct MIGRtpsGuid *destination) {
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        // Word i starts at byte 4 * i, so i = 2 reads bytes 8 to 11, which become the instanceId.
        const unsigned char *b = &source->value[4 * i];
        // Each byte is widened to uint32_t before the shift. Otherwise it would be promoted to
        // signed int, and a first byte of 0x80 or more shifted by 24 would not fit. The bytes 1,
        // 2, 3, 4 combine to 0x01020304.
        words[i] = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                   (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    }
    destination->hostId = words[0];
    destination->appId = words[1];
    destination->instanceId = words[2];
    destination->objectId = words[3];
}

} // extern "C"
