// Identifiers of constructed types: MD5 over the big-endian serialized type
// record (own id null, fully qualified name in place), bytes 8 to 15 of the
// digest read as a big-endian 64-bit value.
#include "xcdr/xcdr_typeObjectId.h"

#include "cdr/cdr_log.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "xcdr/xcdr_typeObjectLookup.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

#include <cstring>

#define TOERR_(message, ...)                                                                       \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,                  \
                      MOX_LOG_BIT_EXCEPTION, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR,        \
                      message, ##__VA_ARGS__)

namespace {

struct RecordOps {
    uint32_t (*size)(const void *record);
    int (*serialize)(const void *record, MOXCdrStream *stream);
};

template <typename T, uint32_t (*Size)(void *, int, uint16_t, uint32_t, const T *),
          int (*Ser)(void *, const T *, MOXCdrStream *, int, uint16_t, int, void *)>
constexpr RecordOps makeOps() {
    return RecordOps{
        [](const void *r) { return Size(nullptr, 0, 0, 0, static_cast<const T *>(r)); },
        [](const void *r, MOXCdrStream *s) {
            return Ser(nullptr, static_cast<const T *>(r), s, 0, 0, 1, nullptr);
        }};
}

#define TO_OPS_(T) makeOps<T, T##Plugin_get_serialized_sample_size, T##Plugin_serialize>()
// Indexed by element kind - 14.
constexpr RecordOps kOps[] = {
    TO_OPS_(MOXCdrTypeObjectEnumerationType), TO_OPS_(MOXCdrTypeObjectBitSetType),
    TO_OPS_(MOXCdrTypeObjectAliasType),       TO_OPS_(MOXCdrTypeObjectArrayType),
    TO_OPS_(MOXCdrTypeObjectSequenceType),    TO_OPS_(MOXCdrTypeObjectStringType),
    TO_OPS_(MOXCdrTypeObjectMapType),         TO_OPS_(MOXCdrTypeObjectUnionType),
    TO_OPS_(MOXCdrTypeObjectStructureType),   TO_OPS_(MOXCdrTypeObjectAnnotationType),
};
#undef TO_OPS_
static_assert(sizeof(kOps) / sizeof(kOps[0]) == 10);

bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

} // namespace

extern "C" {

int MOXCdrTypeObjectTypeLibraryElement_getTypeId(MOXCdrTypeObjectTypeLibraryElement *element,
                                                 void *buffer, uint32_t bufferLength) {
    if (element == nullptr || element->_d < 14 || element->_d > 23) {
        TOERR_(&MOX_LOG_PRECONDITION_FAILURE_s, "unexpected TypeObject element kind");
        return 0;
    }
    const RecordOps &ops = kOps[element->_d - 14];
    const void *record = &element->_u;
    const uint32_t n = ops.size(record);

    char *scratch = nullptr;
    uint32_t length = 0;
    bool allocated = false;
    if (buffer != nullptr && bufferLength >= n) {
        scratch = static_cast<char *>(buffer);
        length = bufferLength;
    } else {
        if (n == 0 || !MOXOsapiHeap_allocateBufferAligned(&scratch, n, 8)) {
            TOERR_(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, static_cast<int>(n), 8);
            return 0;
        }
        length = n;
        allocated = true;
    }
    std::memset(scratch, 0, length);

    MOXCdrStream stream;
    std::memset(&stream, 0, sizeof(stream));
    MOXCdrStream_init(&stream);
    stream.buffer = scratch;
    stream.alignBase = scratch;
    stream.currentPosition = scratch;
    stream.bufferLength = length;
    stream.endian = MOX_CDR_BIG_ENDIAN;
    stream.nativeEndian = hostIsLittleEndian() ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    stream.needByteSwap = hostIsLittleEndian() ? 1 : 0;
    stream.encapsulationKind = 0;
    stream.encapsulationOptions = 0;
    stream.parameterListBegun = 0;
    stream.noSentinel = 0;
    stream.extendedParameterHeaders = 0;

    int ok = ops.serialize(record, &stream);
    if (!ok) {
        TOERR_(&MOX_CDR_LOG_SERIALIZE_FAILURE_s, "Type");
    } else {
        unsigned char digest[16];
        const auto written = static_cast<size_t>(stream.currentPosition - scratch);
        MOXOsapiMD5_computeMD5(digest, scratch, static_cast<uint32_t>(written));
        uint64_t value = 0;
        for (int i = 8; i < 16; ++i) {
            value = (value << 8) | digest[i];
        }
        auto *type = MOXCdrTypeObjectTypeLibraryElement_get_type(element);
        type->property.type_id._d = static_cast<MOXCdrTypeObjectTypeKind>(element->_d);
        type->property.type_id._u.constructed_type_id = value;
    }
    if (allocated) {
        MOXOsapiHeap_freeBufferAligned(scratch);
    }
    return ok;
}

} // extern "C"
