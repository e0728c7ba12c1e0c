// Received TypeCodes over arbitrary bytes: validation on deserialization,
// then every accessor, the derived queries and equality on what was accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "log/log_mask.h"
#include "reda/reda_fastBuffer.h"

namespace {

// Bytes and pointer tests taken from returned strings are added here; because it is volatile, the
// compiler has to keep those reads.
volatile uint32_t g_sink;

REDAFastBufferPool *pool() {
    // The initializer runs on the first call only, so a single pool serves the whole process. A
    // null result is kept as well, and every input then returns at once.
    static REDAFastBufferPool *p = [] {
        const REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        return REDAFastBufferPool_newWithParams(65536, 8, nullptr, nullptr, nullptr, nullptr,
                                                &property, "MOXCdrTypeCode", 0);
    }();
    return p;
}

void walk(const MOXCdrTypeCode *tc, int depth) {
    // Accessor results are passed in unchecked, so null ends a branch here. The root has depth 0,
    // so at most nine levels (0 to 8) are visited, however deep the received type nests.
    if (tc == nullptr || depth > 8) {
        return;
    }
    MOXCdrTCKind kind = 0;
    MOXCdrExtensibilityKind extensibility = 0;
    MOXCdrBoolean flag = 0;
    uint32_t u = 0;
    int32_t i32 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    unsigned char byte = 0;
    char text[MOX_CDR_TYPECODE_NAME_TEXT_SIZE];
    // No accessor is chosen by kind: each one is also asked about types it may not apply to.
    // Return values are ignored and the outputs are scratch, overwritten from call to call.
    MOXCdrTypeCode_get_kindFunc(tc, &kind);
    MOXCdrTypeCode_get_kind_ex(tc, &kind, 0);
    MOXCdrTypeCode_get_extensibility_kind(tc, &extensibility);
    MOXCdrTypeCode_get_name(tc);
    MOXCdrTypeCode_get_length(tc, &u);
    MOXCdrTypeCode_get_array_dimension_count(tc, &u);
    MOXCdrTypeCode_get_array_dimension(tc, 1, &u);
    MOXCdrTypeCode_get_default_index(tc, &i32);
    MOXCdrTypeCode_get_type_modifier(tc, &i16);
    MOXCdrTypeCode_is_alias_pointer(tc, &flag);
    MOXCdrTypeCode_is_keyed(tc, &flag);
    MOXCdrTypeCode_is_valuetype(tc, &flag);
    MOXCdrTypeCode_is_serializable(tc, &flag);
    MOXCdrTypeCode_find_member_by_label(tc, &u, 1);
    walk(MOXCdrTypeCode_get_content_type(tc), depth + 1);
    walk(MOXCdrTypeCode_get_discriminator_type(tc), depth + 1);
    walk(MOXCdrTypeCode_get_concrete_base_type(tc), depth + 1);
    uint32_t count = 0;
    // Nested content, discriminator and base types are walked before this test, so a type that
    // reports no member count has still had them visited.
    if (!MOXCdrTypeCode_get_member_countFunc(tc, &count)) {
        return;
    }
    // The count derives from the input, so the cap of 16 bounds the work. One type can still start
    // 35 further walks: three above and two for each member.
    for (uint32_t i = 0; i < count && i < 16; ++i) {
        MOXCdrTypeCode_get_member_nameFunc(tc, i);
        MOXCdrTypeCode_get_member_ordinal(tc, i, &i32);
        MOXCdrTypeCode_get_member_label_count(tc, i, &u);
        MOXCdrTypeCode_get_member_label(tc, i, 0, &i32);
        MOXCdrTypeCode_get_member_flags(tc, i, &byte);
        MOXCdrTypeCode_is_member_optional(tc, i, &flag);
        MOXCdrTypeCode_is_member_pointer(tc, i, &flag);
        MOXCdrTypeCode_is_member_bitfield(tc, i, &flag);
        MOXCdrTypeCode_get_member_visibility(tc, i, &i16);
        MOXCdrTypeCode_get_representation_count(tc, i, &u16);
        // Representations 0 and 1 are requested whatever count was just stored in u16, so an index
        // past the end is tried too.
        MOXCdrTypeCode_get_representation_id(tc, i, 0, &i32);
        MOXCdrTypeCode_get_representation_id(tc, i, 1, &i32);
        MOXCdrTypeCode_is_representation_pointer(tc, i, 1, &flag);
        MOXCdrTypeCode_get_representation_bitfield_bits(tc, i, 1, &i16);
        MOXCdrTypeCode_get_enum_member_name(text, tc, i);
        walk(MOXCdrTypeCode_get_member_typeFunc(tc, i), depth + 1);
        walk(MOXCdrTypeCode_get_representation_type(tc, i, 1), depth + 1);
    }
}

// The navigation of a received (serialized) TypeCode: the stream over its
// blob, member by member to the name, the string reader there, the skip of
// a nested TypeCode from anywhere a reader may stand, the representations.
void navigate(const MOXCdrTypeCode *tc) {
    MOXCdrStream blob;
    if (MOXCdrTypeCode_CDR_initialize_streamI(tc, &blob) == 0) {
        return;
    }
    // blob stays at the start and is never advanced; every probe works on a fresh copy, so one
    // that fails or stops midway does not affect the next.
    MOXCdrStream at = blob;
    MOXCdrTypeCode_CDR_skip_typecodeI(&at);
    for (uint32_t i = 0; i < 16; ++i) {
        at = blob;
        // The first index that cannot be reached ends the loop, so a type with three members would
        // stop at i = 3.
        if (!MOXCdrTypeCode_CDR_goto_memberI(&at, i)) {
            break;
        }
        const char *name = MOXCdrTypeCode_CDR_deserialize_stringI(&at);
        g_sink = g_sink + (name != nullptr ? static_cast<unsigned char>(name[0]) : 0u);
        // Starts wherever the string reader left the cursor, even when it returned null.
        MOXCdrTypeCode_CDR_skip_typecodeI(&at);
        for (uint16_t r = 0; r < 3; ++r) {
            at = blob;
            if (MOXCdrTypeCode_CDR_goto_representationI(&at, i, r)) {
                MOXCdrTypeCode_CDR_skip_typecodeI(&at);
            }
        }
    }
    // From every 4-aligned position: the readers stand anywhere in the blob.
    for (uint32_t offset = 0; offset < blob.bufferLength && offset < 1024; offset += 4) {
        at = blob;
        at.currentPosition = blob.buffer + offset;
        const char *text = MOXCdrTypeCode_CDR_deserialize_stringI(&at);
        g_sink = g_sink + (text != nullptr ? 1u : 0u);
        at = blob;
        at.currentPosition = blob.buffer + offset;
        MOXCdrTypeCode_CDR_skip_typecodeI(&at);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXCdrLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The limit lies above the 65536 the pool is created with, so inputs somewhat larger than that
    // still reach deserialization.
    if (size > 70000 || pool() == nullptr) {
        return 0;
    }
    // Aligned storage that ends exactly where the input does.
    std::vector<uint64_t> storage((size + 7) / 8 + 1);
    std::memcpy(storage.data(), data, size);
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, reinterpret_cast<char *>(storage.data()),
                           static_cast<uint32_t>(size));
    MOXCdrTypeCode *tc = nullptr;
    if (!MOXCdrTypeCode_deserialize(&tc, &s, pool())) {
        return 0;
    }
    walk(tc, 0);
    navigate(tc);
    MOXCdrBoolean equal = 0;
    // Compared first with itself, then with the built-in long; neither answer is checked.
    MOXCdrTypeCode_equal(tc, tc, &equal);
    MOXCdrTypeCode_equal(tc, &MOXCdr_g_tc_long, &equal);
    std::vector<char> out(70016);
    MOXCdrStream w;
    MOXCdrStream_init(&w);
    MOXCdrStream_setBuffer(&w, out.data(), static_cast<uint32_t>(out.size()));
    uint32_t limit = 0xFFFFFFFFu;
    MOXCdrTypeCode_serialize(nullptr, tc, &w, 0, 0, 0, &limit);
    // The pool outlives the input, so tc has to go back on every path after a successful
    // deserialization, and only once nothing reads it any more.
    REDAFastBufferPool_returnBuffer(pool(), tc);
    return 0;
}
