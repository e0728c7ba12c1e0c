// The instance-state data types: TypeCodes and access infos, initialize,
// copy and finalize with and without the optional members, the sequences,
// the GUID conversions and an XCDR2 round trip through the interpreter.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "instanceStateXcdr.h"
#include "mig/mig_rtps.h"
#include "writer_history/writer_history_instanceState.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_typeCode.h"

namespace {

using InstanceStateResponse = PAVO_WriterHistory_InstanceStateDataResponse;
using UpdateData = PAVO_WriterHistory_InstanceUpdateData;
using UpdateDataSeq = PAVO_WriterHistory_InstanceUpdateDataSeq;

// Checks the instance-state types from their descriptions to their bytes: TypeCodes, the
// initialize, copy and finalize functions, sequences, GUID conversion and XCDR2 round trips. The
// copy and round trip tests share one filled sample from the XCDR helper and one deep comparison,
// which reaches the three optional lists by index through listOf. Ownership runs through the
// tests: a sample is initialized before it is copied into or read into, an optional member is a
// pointer the sample owns, and finalizing releases it unless the parameters say to keep it.
UpdateDataSeq *const *listOf(const InstanceStateResponse &r, int i) {
    return i == 0 ? &r.alive_instances : i == 1 ? &r.disposed_instances : &r.unregistered_instances;
}

// Deep equality; a key hash compares by value.
void expectSameResponse(const InstanceStateResponse &a, const InstanceStateResponse &b) {
    // The lists come first. A failed ASSERT leaves this helper at once, so the GUIDs and the last
    // two members are then not compared.
    for (int l = 0; l < 3; ++l) {
        UpdateDataSeq *x = *listOf(a, l);
        UpdateDataSeq *y = *listOf(b, l);
        // An absent list and an empty list count as different, so presence is compared before
        // anything is read through the pointers.
        ASSERT_EQ(x == nullptr, y == nullptr) << "list " << l;
        if (x == nullptr) {
            continue;
        }
        const int32_t n = PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(x);
        // The lengths must agree before the loop uses the same index on both sides.
        ASSERT_EQ(n, PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(y)) << "list " << l;
        for (int32_t i = 0; i < n; ++i) {
            const UpdateData *p = PAVO_WriterHistory_InstanceUpdateDataSeq_get_reference(x, i);
            const UpdateData *q = PAVO_WriterHistory_InstanceUpdateDataSeq_get_reference(y, i);
            // Presence again comes before content, since the key hash is optional and may be null
            // on both sides.
            ASSERT_EQ(p->key_hash == nullptr, q->key_hash == nullptr) << l << "/" << i;
            if (p->key_hash != nullptr) {
                // key_hash points to a whole 16-byte array, so it is dereferenced once to get at
                // the bytes.
                EXPECT_EQ(0, std::memcmp(*p->key_hash, *q->key_hash, 16)) << l << "/" << i;
            }
            EXPECT_EQ(p->last_update_timestamp.sec, q->last_update_timestamp.sec);
            EXPECT_EQ(p->last_update_timestamp.frac, q->last_update_timestamp.frac);
            EXPECT_EQ(p->update_sequence_number.high, q->update_sequence_number.high);
            EXPECT_EQ(p->update_sequence_number.low, q->update_sequence_number.low);
        }
    }
    EXPECT_EQ(0, std::memcmp(a.writer_guid.value, b.writer_guid.value, 16));
    EXPECT_EQ(0, std::memcmp(a.reader_guid.value, b.reader_guid.value, 16));
    EXPECT_EQ(a.reader_group_oid, b.reader_group_oid);
    EXPECT_EQ(a.complete_snapshot, b.complete_snapshot);
}

// ---- TypeCodes ----

struct TypeCodeRow {
    // Kept as a function so that the loop can call it twice and compare the results.
    MOXCdrTypeCode *(*get)(void);
    const char *name;
    uint32_t kind;
    uint32_t memberCount;
    // The size of the C type, against which the access info's typeSize is checked.
    size_t sampleSize;
    const char *typeName; // the TYPENAME constant, or null
};

TEST(InstanceStateTypeCode, NamesKindsAndAccessInfos) {
    const TypeCodeRow rows[] = {
        {PAVO_WriterHistory_KeyHashValue_get_typecode, "PAVO::WriterHistory::KeyHashValue", 16, 0,
         16, nullptr},
        {PAVO_WriterHistory_SequenceNumber_t_get_typecode, "PAVO::WriterHistory::SequenceNumber_t",
         0x400A, 2, 8, PAVO_WriterHistory_SequenceNumber_tTYPENAME},
        {PAVO_WriterHistory_RTPSTime_t_get_typecode, "PAVO::WriterHistory::RTPSTime_t", 0x400A, 2,
         8, PAVO_WriterHistory_RTPSTime_tTYPENAME},
        {PAVO_WriterHistory_GUID_t_get_typecode, "PAVO::WriterHistory::GUID_t", 0x400A, 1, 16,
         PAVO_WriterHistory_GUID_tTYPENAME},
        {PAVO_WriterHistory_InstanceUpdateData_get_typecode,
         "PAVO::WriterHistory::InstanceUpdateData", 10, 3, sizeof(UpdateData),
         PAVO_WriterHistory_InstanceUpdateDataTYPENAME},
        {PAVO_WriterHistory_InstanceStateDataResponse_get_typecode,
         "PAVO::WriterHistory::InstanceStateDataResponse", 10, 7, sizeof(InstanceStateResponse),
         PAVO_WriterHistory_InstanceStateDataResponseTYPENAME},
    };
    for (const TypeCodeRow &row : rows) {
        const MOXCdrTypeCode *t = row.get();
        // Repeated calls return the same object, which lets the later tests compare TypeCodes by
        // pointer.
        ASSERT_EQ(t, row.get()) << row.name;
        EXPECT_STREQ(row.name, t->name);
        EXPECT_EQ(row.kind, t->kind) << row.name;
        EXPECT_EQ(row.memberCount, t->memberCount) << row.name;
        if (row.typeName != nullptr) {
            EXPECT_STREQ(row.name, row.typeName);
        }
        const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(t->sampleAccessInfo);
        ASSERT_NE(sai, nullptr) << row.name;
        EXPECT_EQ(1, sai->flags);
        // The size recorded for the interpreter has to equal the C size, because it addresses
        // samples in memory through this access info.
        EXPECT_EQ(row.sampleSize, sai->typeSize[0]) << row.name;
        const auto *tpi = static_cast<const MOXXCdrTypePluginInfo *>(t->typePluginInfo);
        ASSERT_NE(tpi, nullptr) << row.name;
        // The plugin info offers functions to initialize and finalize a sample but none to
        // serialize. Encoding goes through the interpreter's generated programs.
        EXPECT_NE(tpi->initializeSample, nullptr);
        EXPECT_NE(tpi->finalizeSample, nullptr);
        EXPECT_EQ(tpi->serialize, nullptr);
        EXPECT_EQ(tpi->deserialize, nullptr);
        for (uint32_t i = 0; i < t->memberCount; ++i) {
            EXPECT_NE(t->members[i].representation.type, nullptr) << row.name << " " << i;
            // Member ids follow the order of declaration, starting at 0.
            EXPECT_EQ(static_cast<int32_t>(i), t->members[i].representation.id);
            // This holds for the optional members too, although the C struct stores them as
            // pointers. Being optional is recorded in the member's flags.
            EXPECT_EQ(0, t->members[i].representation.isPointer);
            EXPECT_EQ(-1, t->members[i].representation.bits);
        }
    }
    // The separate getters must return the very objects attached to the TypeCode, not equal
    // copies.
    EXPECT_EQ(PAVO_WriterHistory_InstanceStateDataResponse_get_sample_access_info(),
              PAVO_WriterHistory_InstanceStateDataResponse_get_typecode()->sampleAccessInfo);
    EXPECT_EQ(PAVO_WriterHistory_GUID_t_get_type_plugin_info(),
              PAVO_WriterHistory_GUID_t_get_typecode()->typePluginInfo);
}

TEST(InstanceStateTypeCode, ComposedMembers) {
    const MOXCdrTypeCode *key = PAVO_WriterHistory_KeyHashValue_get_typecode();
    // KeyHashValue has no members of its own. It leads to an array TypeCode of 16 elements, which
    // in turn leads to the octet TypeCode.
    ASSERT_NE(key->type, nullptr);
    EXPECT_EQ(15u, key->type->kind);
    EXPECT_EQ(16u, key->type->length);
    EXPECT_EQ(&MOXXCdr_g_tc_octet, key->type->type);
    const MOXCdrTypeCode *guid = PAVO_WriterHistory_GUID_t_get_typecode();
    EXPECT_EQ(15u, guid->members[0].representation.type->kind);
    EXPECT_NE(key->type, guid->members[0].representation.type); // an array TypeCode of its own

    const MOXCdrTypeCode *data = PAVO_WriterHistory_InstanceUpdateData_get_typecode();
    // Nested types are shared by pointer: the member refers to the same object that the type's own
    // getter returns.
    EXPECT_EQ(key, data->members[0].representation.type);
    // The key hash is the one optional member here. The timestamp, checked next, is required.
    EXPECT_EQ(MOX_CDR_TYPECODE_MEMBER_OPTIONAL, data->members[0].flags);
    EXPECT_EQ(MOX_CDR_TYPECODE_MEMBER_REQUIRED, data->members[1].flags);
    EXPECT_EQ(PAVO_WriterHistory_RTPSTime_t_get_typecode(), data->members[1].representation.type);
    EXPECT_EQ(PAVO_WriterHistory_SequenceNumber_t_get_typecode(),
              data->members[2].representation.type);

    const MOXCdrTypeCode *r = PAVO_WriterHistory_InstanceStateDataResponse_get_typecode();
    // The alive, disposed and unregistered lists share the element type and the general sequence
    // access info, but each has a sequence TypeCode of its own.
    for (int i = 0; i < 3; ++i) {
        const MOXCdrTypeCode *list = r->members[i].representation.type;
        EXPECT_EQ(14u, list->kind);
        // The same bound, 2147483647, appears as absolute_maximum on the sequences that initialize
        // allocates.
        EXPECT_EQ(0x7FFFFFFFu, list->length);
        EXPECT_EQ(data, list->type);
        EXPECT_EQ(&MOXXCdr_g_sai_seq, list->sampleAccessInfo);
        EXPECT_EQ(MOX_CDR_TYPECODE_MEMBER_OPTIONAL, r->members[i].flags);
        if (i > 0) {
            EXPECT_NE(list, r->members[i - 1].representation.type);
        }
    }
    // Both GUID members use one TypeCode.
    EXPECT_EQ(guid, r->members[3].representation.type);
    EXPECT_EQ(guid, r->members[4].representation.type);
    EXPECT_EQ(&MOXXCdr_g_tc_ulong, r->members[5].representation.type);
    EXPECT_EQ(&MOXXCdr_g_tc_boolean, r->members[6].representation.type);

    // Annotations: ranges of the words, the boolean's default.
    const MOXCdrTypeCode *sn = PAVO_WriterHistory_SequenceNumber_t_get_typecode();
    // The high word is signed and the low word unsigned, so their ranges are kept in different
    // value fields.
    EXPECT_EQ(static_cast<uint32_t>(MOX_CDR_TK_LONG), sn->members[0].annotations.minValue.kind);
    EXPECT_EQ(INT32_MIN, sn->members[0].annotations.minValue.value.longValue);
    EXPECT_EQ(INT32_MAX, sn->members[0].annotations.maxValue.value.longValue);
    EXPECT_EQ(0xFFFFFFFFu, sn->members[1].annotations.maxValue.value.ulongValue);
    EXPECT_EQ(0xFFFFFFFFu, r->members[5].annotations.maxValue.value.ulongValue);
    EXPECT_EQ(static_cast<uint32_t>(MOX_CDR_TK_BOOLEAN),
              r->members[6].annotations.defaultValue.kind);
    EXPECT_EQ(0u, r->members[3].annotations.defaultValue.kind); // none on the GUIDs
    EXPECT_EQ(0u, data->members[0].annotations.maxValue.kind);

    const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(r->sampleAccessInfo);
    // Members late in the struct are checked, since their offsets depend on the size and padding
    // of what comes before them.
    EXPECT_EQ(offsetof(InstanceStateResponse, reader_guid), sai->memberAccessInfos[4].offsets[0]);
    EXPECT_EQ(offsetof(InstanceStateResponse, complete_snapshot),
              sai->memberAccessInfos[6].offsets[0]);
}

// ---- the plain types ----

template <class T, int (*Init)(T *), int (*Copy)(T *, const T *), void (*Fini)(T *)>
void plainType(const char *name) {
    // T may be an array type, as KeyHashValue is, and arrays cannot be assigned. Everything here
    // therefore goes through pointers and memcmp.
    T a;
    // Starts from nonzero bytes, so initialize passes only if it really clears the object.
    std::memset(&a, 0xAB, sizeof a);
    EXPECT_EQ(1, Init(&a)) << name;
    T zero;
    std::memset(&zero, 0, sizeof zero);
    // Compares the whole object byte by byte, so this helper suits types without padding, such as
    // two 4-byte words or 16 octets.
    EXPECT_EQ(0, std::memcmp(&a, &zero, sizeof a)) << name;
    T b;
    std::memset(&b, 0x5C, sizeof b);
    EXPECT_EQ(1, Copy(&a, &b)) << name;
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << name;
    // A null pointer on either side is reported as 0.
    EXPECT_EQ(0, Copy(nullptr, &b)) << name;
    EXPECT_EQ(0, Copy(&a, nullptr)) << name;
    EXPECT_EQ(0, Init(nullptr)) << name;
    // Finalize returns nothing, so these two calls show that it can be run on a used object and on
    // null.
    Fini(&a);
    Fini(nullptr);
}

TEST(InstanceStateTypes, PlainTypesZeroCopyAndFinalize) {
    // The functions are template arguments, so each type gets its own instance of the same checks
    // and the name merely labels the failures.
    plainType<PAVO_WriterHistory_KeyHashValue, PAVO_WriterHistory_KeyHashValue_initialize,
              PAVO_WriterHistory_KeyHashValue_copy, PAVO_WriterHistory_KeyHashValue_finalize>(
        "KeyHashValue");
    plainType<PAVO_WriterHistory_SequenceNumber_t, PAVO_WriterHistory_SequenceNumber_t_initialize,
              PAVO_WriterHistory_SequenceNumber_t_copy,
              PAVO_WriterHistory_SequenceNumber_t_finalize>("SequenceNumber_t");
    plainType<PAVO_WriterHistory_RTPSTime_t, PAVO_WriterHistory_RTPSTime_t_initialize,
              PAVO_WriterHistory_RTPSTime_t_copy, PAVO_WriterHistory_RTPSTime_t_finalize>(
        "RTPSTime_t");
    plainType<PAVO_WriterHistory_GUID_t, PAVO_WriterHistory_GUID_t_initialize,
              PAVO_WriterHistory_GUID_t_copy, PAVO_WriterHistory_GUID_t_finalize>("GUID_t");
    EXPECT_EQ(0, PAVO_WriterHistory_GUID_t_initialize_w_params(nullptr, nullptr));
    PAVO_WriterHistory_GUID_t g;
    // Null parameters are refused even for a type that has nothing to allocate.
    EXPECT_EQ(0, PAVO_WriterHistory_GUID_t_initialize_w_params(&g, nullptr));
    EXPECT_EQ(1, PAVO_WriterHistory_GUID_t_finalize_w_return(&g));
}

// ---- InstanceUpdateData ----

TEST(InstanceStateTypes, UpdateDataOptionalKeyHash) {
    UpdateData d;
    // Fills the pointer with garbage, so the null check below shows that initialize sets it
    // without reading the old value.
    std::memset(&d, 0x11, sizeof d);
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateData_initialize(&d));
    EXPECT_EQ(nullptr, d.key_hash); // optional members are not allocated by default
    EXPECT_EQ(0u, d.last_update_timestamp.sec);
    EXPECT_EQ(0, d.update_sequence_number.high);

    // The last field is allocateMemory, as the contrast with inPlace further down shows.
    const MOXXCdrTypeAllocationParams withOptional = {1, 1, 1};
    // The key hash is null at this point, so allocating a new one here loses nothing.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateData_initialize_w_params(&d, &withOptional));
    ASSERT_NE(nullptr, d.key_hash);
    static const unsigned char kZero[16] = {};
    EXPECT_EQ(0, std::memcmp(*d.key_hash, kZero, 16));
    // Without allocateMemory an existing key hash is re-initialized in place.
    (*d.key_hash)[3] = 9;
    // Remembers the address. The same pointer with byte 3 back at 0 proves that the array was
    // cleared and not replaced.
    PAVO_WriterHistory_KeyHashValue *held = d.key_hash;
    const MOXXCdrTypeAllocationParams inPlace = {1, 1, 0};
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateData_initialize_w_params(&d, &inPlace));
    EXPECT_EQ(held, d.key_hash);
    EXPECT_EQ(0, (*d.key_hash)[3]);

    // A copy allocates its own key hash.
    UpdateData c;
    PAVO_WriterHistory_InstanceUpdateData_initialize(&c);
    (*d.key_hash)[0] = 0x42;
    d.update_sequence_number = {3, 4};
    d.last_update_timestamp = {5, 6};
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateData_copy(&c, &d));
    ASSERT_NE(nullptr, c.key_hash);
    // Two separate arrays are required, because each sample frees its own when it is finalized.
    EXPECT_NE(d.key_hash, c.key_hash);
    EXPECT_EQ(0x42, (*c.key_hash)[0]);
    EXPECT_EQ(4u, c.update_sequence_number.low);
    EXPECT_EQ(6u, c.last_update_timestamp.frac);

    // Copying from a sample without one frees the destination's.
    UpdateData none;
    PAVO_WriterHistory_InstanceUpdateData_initialize(&none);
    // The destination owns a key hash here, so the copy has to release it before the pointer
    // becomes null.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateData_copy(&c, &none));
    EXPECT_EQ(nullptr, c.key_hash);

    // finalize without deleting optional members keeps the key hash.
    const MOXXCdrTypeDeallocationParams keep = {1, 0};
    // The sample still owns the key hash afterwards, so something else has to free it later.
    PAVO_WriterHistory_InstanceUpdateData_finalize_w_params(&d, &keep);
    EXPECT_EQ(held, d.key_hash);
    // Frees what the previous call kept and clears the pointer, so the sample can still be used as
    // a source below.
    PAVO_WriterHistory_InstanceUpdateData_finalize_optional_members(&d, 1);
    EXPECT_EQ(nullptr, d.key_hash);
    // Neither side has a key hash now, which covers copying absent over absent.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateData_copy(&c, &d));
    PAVO_WriterHistory_InstanceUpdateData_finalize(&c);
    PAVO_WriterHistory_InstanceUpdateData_finalize(nullptr);
    EXPECT_EQ(0, PAVO_WriterHistory_InstanceUpdateData_copy(nullptr, &d));
}

// ---- InstanceStateDataResponse ----

TEST(InstanceStateTypes, ResponseInitializeForms) {
    InstanceStateResponse r;
    // The garbage would show up as wild list pointers if initialize left a member untouched.
    std::memset(&r, 0x77, sizeof r);
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_initialize(&r));
    EXPECT_EQ(nullptr, r.alive_instances);
    EXPECT_EQ(nullptr, r.disposed_instances);
    EXPECT_EQ(nullptr, r.unregistered_instances);
    static const unsigned char kZero[16] = {};
    EXPECT_EQ(0, std::memcmp(r.writer_guid.value, kZero, 16));
    EXPECT_EQ(0, std::memcmp(r.reader_guid.value, kZero, 16));
    EXPECT_EQ(0u, r.reader_group_oid);
    EXPECT_EQ(0, r.complete_snapshot);

    const MOXXCdrTypeAllocationParams all = {1, 1, 1};
    // The three lists are null before this call, so initializing a second time without a finalize
    // leaks nothing.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_initialize_w_params(&r, &all));
    for (int i = 0; i < 3; ++i) {
        UpdateDataSeq *s = *listOf(r, i);
        ASSERT_NE(nullptr, s);
        // Allocating the optional members creates the sequence objects, still with no room for
        // elements.
        EXPECT_EQ(0, PAVO_WriterHistory_InstanceUpdateDataSeq_get_maximum(s));
        EXPECT_EQ(0, PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(s));
        EXPECT_EQ(0x7FFFFFFFu, s->absolute_maximum);
        // The response's parameters are handed down to the sequence, which uses them later for its
        // own elements.
        EXPECT_EQ(1, s->elementAllocationParams.allocateOptionalMembers);
    }
    // The sequence's element parameters reach its elements: with optional
    // members, every new element gets a key hash, freed with the sequence.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateDataSeq_set_maximum(r.alive_instances, 2));
    // Element 1 lies beyond the current length of 0, so elements are prepared when the maximum
    // grows and not when the length does.
    EXPECT_NE(nullptr, r.alive_instances->contiguousBuffer[1].key_hash);
    // Gives the list a length of 1, so that the return to 0 below can be seen.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceUpdateDataSeq_set_length(r.alive_instances, 1));
    // Without allocateMemory the present lists are emptied in place.
    UpdateDataSeq *held = r.alive_instances;
    const MOXXCdrTypeAllocationParams inPlace = {1, 1, 0};
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_initialize_w_params(&r, &inPlace));
    // Same sequence object with length 0: the list was emptied, not allocated anew.
    EXPECT_EQ(held, r.alive_instances);
    EXPECT_EQ(0, PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(r.alive_instances));
    // finalize without deleting optional members keeps them.
    const MOXXCdrTypeDeallocationParams keep = {1, 0};
    PAVO_WriterHistory_InstanceStateDataResponse_finalize_w_params(&r, &keep);
    EXPECT_EQ(held, r.alive_instances);
    // Releases the lists that the previous call left in place, and with them the key hashes of
    // their elements.
    PAVO_WriterHistory_InstanceStateDataResponse_finalize_optional_members(&r, 1);
    EXPECT_EQ(nullptr, r.alive_instances);
    EXPECT_EQ(nullptr, r.unregistered_instances);
    // Refused for missing parameters, where the plain initialize call works without any.
    EXPECT_EQ(0, PAVO_WriterHistory_InstanceStateDataResponse_initialize_w_params(&r, nullptr));
    EXPECT_EQ(0, PAVO_WriterHistory_InstanceStateDataResponse_initialize(nullptr));
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(nullptr);
}

TEST(InstanceStateTypes, ResponseDeepCopy) {
    InstanceStateResponse source;
    // The sample is not initialized beforehand because fill does that itself.
    instanceStateXcdr::fill(&source);
    ASSERT_NE(nullptr, source.alive_instances);
    EXPECT_EQ(nullptr, source.disposed_instances);
    // The copied key hashes are the response's own.
    EXPECT_NE(nullptr, source.alive_instances->contiguousBuffer[0].key_hash);
    // One alive entry has a key hash and the other has none, so the copy below meets both cases
    // within one list.
    EXPECT_EQ(nullptr, source.alive_instances->contiguousBuffer[1].key_hash);

    InstanceStateResponse copy;
    const MOXXCdrTypeAllocationParams all = {1, 1, 1};
    // Starts with all three lists allocated, so the copy has to fill two of them and free the
    // third.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_initialize_w_params(&copy, &all));
    ASSERT_NE(nullptr, copy.disposed_instances);
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_copy(&copy, &source));
    // An absent source list frees the destination's.
    EXPECT_EQ(nullptr, copy.disposed_instances);
    expectSameResponse(source, copy);
    // Equal contents were checked above. Different addresses show that the key hash was copied and
    // is not shared.
    EXPECT_NE(source.alive_instances->contiguousBuffer[0].key_hash,
              copy.alive_instances->contiguousBuffer[0].key_hash);
    // Copying again over the filled copy reuses it.
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_copy(&copy, &source));
    expectSameResponse(source, copy);
    EXPECT_EQ(0, PAVO_WriterHistory_InstanceStateDataResponse_copy(&copy, nullptr));
    // The two samples share no memory, so each is finalized on its own.
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(&copy);
    EXPECT_EQ(nullptr, copy.alive_instances);
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(&source);
}

// ---- sequences ----

TEST(InstanceStateSequences, KeyHashValueSeqByReference) {
    PAVO_WriterHistory_KeyHashValueSeq s{};
    ASSERT_EQ(1, PAVO_WriterHistory_KeyHashValueSeq_initialize(&s));
    // Three elements with room for four, so index 2 is the last valid one.
    ASSERT_EQ(1, PAVO_WriterHistory_KeyHashValueSeq_ensure_length(&s, 3, 4));
    (*PAVO_WriterHistory_KeyHashValueSeq_get_reference(&s, 2))[15] = 0xEE;
    PAVO_WriterHistory_KeyHashValueSeq copy{};
    // The sequence copy reports success by returning a non-null pointer, unlike the type copies,
    // which return 1. The destination is a zeroed struct that was not passed to initialize.
    ASSERT_NE(nullptr, PAVO_WriterHistory_KeyHashValueSeq_copy(&copy, &s));
    // The key hash is an array, which a C function cannot return by value, so its elements are
    // reached by reference.
    EXPECT_EQ(0xEE, (*PAVO_WriterHistory_KeyHashValueSeq_get_reference(&copy, 2))[15]);
    // Elements that nobody wrote to are zero, both after ensure_length and in the copy.
    EXPECT_EQ(0, (*PAVO_WriterHistory_KeyHashValueSeq_get_reference(&copy, 0))[0]);
    PAVO_WriterHistory_KeyHashValueSeq_finalize(&copy);
    PAVO_WriterHistory_KeyHashValueSeq_finalize(&s);

    PAVO_WriterHistory_GUID_tSeq guids{};
    // A zeroed sequence can be grown directly, without an initialize call.
    ASSERT_EQ(1, PAVO_WriterHistory_GUID_tSeq_ensure_length(&guids, 1, 1));
    PAVO_WriterHistory_GUID_tSeq_get_reference(&guids, 0)->value[1] = 7;
    // GUID_t is a struct around its array, so its sequence can also return an element by value.
    EXPECT_EQ(7, PAVO_WriterHistory_GUID_tSeq_get(&guids, 0).value[1]);
    PAVO_WriterHistory_GUID_tSeq_finalize(&guids);
}

TEST(InstanceStateSequences, ResponseSeqCopiesDeeply) {
    PAVO_WriterHistory_InstanceStateDataResponseSeq a{}, b{};
    ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponseSeq_ensure_length(&a, 1, 1));
    // Growing the sequence has already initialized this element. It is finalized first because
    // fill initializes it again without releasing what it holds.
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(
        PAVO_WriterHistory_InstanceStateDataResponseSeq_get_reference(&a, 0));
    instanceStateXcdr::fill(PAVO_WriterHistory_InstanceStateDataResponseSeq_get_reference(&a, 0));
    ASSERT_NE(nullptr, PAVO_WriterHistory_InstanceStateDataResponseSeq_copy(&b, &a));
    // The comparison goes through the nested lists, so it shows that copying the outer sequence
    // also copied each response in depth.
    expectSameResponse(*PAVO_WriterHistory_InstanceStateDataResponseSeq_get_reference(&a, 0),
                       *PAVO_WriterHistory_InstanceStateDataResponseSeq_get_reference(&b, 0));
    // Each sequence finalizes its own element together with the lists inside it.
    PAVO_WriterHistory_InstanceStateDataResponseSeq_finalize(&b);
    PAVO_WriterHistory_InstanceStateDataResponseSeq_finalize(&a);
}

// ---- GUID conversions ----

TEST(InstanceStateGuid, MostSignificantByteFirst) {
    const MIGRtpsGuid g = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0xA1B2C3D4u};
    PAVO_WriterHistory_GUID_t out;
    PAVO_WriterHistory_GUID_fromPresGuid(&out, &g);
    // The four words are written in order, each with its highest byte first: 0x01020304 becomes 1,
    // 2, 3, 4 and 0xA1B2C3D4 becomes A1, B2, C3, D4. The result does not depend on the host's byte
    // order.
    const unsigned char expected[16] = {1, 2,  3,  4,  5,    6,    7,    8,
                                        9, 10, 11, 12, 0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(0, std::memcmp(expected, out.value, 16));
    MIGRtpsGuid back = {};
    // Converting back must restore each word, so the two directions are checked against each other
    // as well as against the fixed bytes.
    PAVO_WriterHistory_GUID_toPresGuid(&out, &back);
    EXPECT_EQ(g.hostId, back.hostId);
    EXPECT_EQ(g.appId, back.appId);
    EXPECT_EQ(g.instanceId, back.instanceId);
    EXPECT_EQ(g.objectId, back.objectId);
}

// ---- XCDR2 round trip ----

TEST(InstanceStateXcdr, RoundTripBothByteOrders) {
    InstanceStateResponse source;
    instanceStateXcdr::fill(&source);
    // One of the two orders differs from the host's own, so one pass has to swap bytes whatever
    // machine runs the test.
    for (bool little : {true, false}) {
        instanceStateXcdr::Bytes body;
        ASSERT_TRUE(instanceStateXcdr::write(source, little, &body)) << little;
        // DHEADER, then the alive list's presence flag.
        ASSERT_GE(body.size(), 5u);
        EXPECT_EQ(1, body[4]);
        InstanceStateResponse read;
        // Reading allocates lists into this sample, so its pointers must be null first.
        ASSERT_EQ(1, PAVO_WriterHistory_InstanceStateDataResponse_initialize(&read));
        ASSERT_TRUE(instanceStateXcdr::read(body, little, &read)) << little;
        expectSameResponse(source, read);
        // Each pass reads into a new sample and releases it, while the source is reused for the
        // other byte order.
        PAVO_WriterHistory_InstanceStateDataResponse_finalize(&read);
    }
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(&source);
}

TEST(InstanceStateXcdr, EmptyResponseRoundTrip) {
    InstanceStateResponse source;
    // Leaves the three lists absent, so the body carries no elements at all.
    PAVO_WriterHistory_InstanceStateDataResponse_initialize(&source);
    instanceStateXcdr::Bytes body;
    ASSERT_TRUE(instanceStateXcdr::write(source, true, &body));
    InstanceStateResponse read;
    PAVO_WriterHistory_InstanceStateDataResponse_initialize(&read);
    ASSERT_TRUE(instanceStateXcdr::read(body, true, &read));
    // The lists must come back as null and not as empty sequences, since the comparison treats the
    // two as different.
    expectSameResponse(source, read);
    PAVO_WriterHistory_InstanceStateDataResponse_finalize(&read);
}

} // namespace
