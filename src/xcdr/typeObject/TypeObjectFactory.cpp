// The TypeObject factory: contiguous TypeObjects behind an 8-byte header in
// pool buffers (up to the pool's buffer size) or heap buffers, size limits
// that count the header, and pooled scratch buffers for serialization.
#include "xcdr/xcdr_typeObjectFactory.h"

#include "cdr/cdr_log.h"
#include "cdr/streamBounds.hpp"
#include "cdr/streamCopy.hpp"
#include "log/log_common.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "xcdr/xcdr_typeObjectConversion.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

#include <cstddef>
#include <cstring>

// Logging shorthands: each fixes the masks, submodule and module, so a call gives only what
// varies. TOLOG_, TOERR_ and TOWARN_ take a message template. The ## before __VA_ARGS__ drops the
// preceding comma when a call has no extra arguments.
#define TOLOG_(level, message, ...)                                                                \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,           \
                      MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message, ##__VA_ARGS__)
#define TOERR_(message, ...) TOLOG_(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define TOWARN_(message, ...) TOLOG_(MOX_LOG_BIT_WARN, message, ##__VA_ARGS__)
// Takes a message template and also a printf-style format for the parameter text inside it.
#define TOLOGP_(level, message, format, ...)                                                       \
    MOXLog_logMessageParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,       \
                                 level, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message,    \
                                 format, ##__VA_ARGS__)
// Takes only a format, with no template, so the format has to carry its own function-name slot and
// newline.
#define TOWARNS_(format, ...)                                                                      \
    MOXLog_logParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,              \
                          MOX_LOG_BIT_WARN, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, format, \
                          ##__VA_ARGS__)
#define TOERRS_(format, ...)                                                                       \
    MOXLog_logParamString(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask,              \
                          MOX_LOG_BIT_EXCEPTION, MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR,    \
                          format, ##__VA_ARGS__)

// Every object is preceded by exactly 8 header bytes. Stepping from object to header and back is
// plain pointer arithmetic on kHeader, so a change in either layout must stop the build.
static_assert(sizeof(MOXCdrTypeObjectImplHeader) == 8);
static_assert(offsetof(MOXCdrTypeObjectImpl, typeObject) == 8);

namespace {

// Eight is also the alignment requested for the regions, so the object behind the header stays
// 8-byte aligned.
constexpr int kHeader = 8;
// Used directly as a format: each use must pass the function name and then an int, in that order.
constexpr const char *kMaxSerializedText =
    "%s: TypeObject cannot be serialized. Increase "
    "participant.resource_limits.type_object_max_serialized_length (%d)\n";

// Valid only for a pointer this factory handed out as a TypeObject. For any other address it would
// read whatever lies in the 8 bytes before it. The const is cast away so that deletion can use the
// same helper.
MOXCdrTypeObjectImplHeader *headerOf(const MOXCdrTypeObject *t) {
    return reinterpret_cast<MOXCdrTypeObjectImplHeader *>(
        const_cast<char *>(reinterpret_cast<const char *>(t)) - kHeader);
}

// Returns null on failure without logging, so each caller can name the buffer it wanted. The
// memory must be released with MOXOsapiHeap_freeBufferAligned.
void *heapBuffer(int32_t size) {
    void *b = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(&b, size, 8) || b == nullptr) {
        return nullptr;
    }
    return b;
}

// Size is the whole region, header included, and so is the limit it is compared with. A false heap
// flag means the caller has already found that size fits a pool buffer; that is not checked again
// here.
void *getBuffer(MOXCdrTypeObjectFactory *f, int32_t size, int heap) {
    if (size <= 0) {
        return nullptr;
    }
    // A maximum of -1 means no limit. This refusal is silent; callers that want a message test the
    // limit themselves first.
    if (f != nullptr && f->maxDeserializedLength != -1 && f->maxDeserializedLength < size) {
        return nullptr;
    }
    // A missing factory or pool falls back to the heap whatever the flag says. returnBuffer makes
    // the same test, so allocation and release agree.
    if (heap || f == nullptr || f->deserializationPool == nullptr) {
        void *b = heapBuffer(size);
        if (b == nullptr) {
            TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject deserialization dynamic buffer");
        }
        return b;
    }
    void *b = REDAFastBufferPool_getBufferWithSize(f->deserializationPool, -1);
    if (b == nullptr) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject deserialization fast buffer");
    }
    return b;
}

// The heap flag must match the one the buffer was obtained with, since nothing in the buffer is
// examined here. A mismatch would hand heap memory to the pool or the reverse.
void returnBuffer(MOXCdrTypeObjectFactory *f, void *buffer, int heap) {
    if (buffer == nullptr) {
        return;
    }
    if (heap || f == nullptr || f->deserializationPool == nullptr) {
        MOXOsapiHeap_freeBufferAligned(buffer);
    } else {
        REDAFastBufferPool_returnBuffer(f->deserializationPool, buffer);
    }
}

// Narrows the stream to what remains from its position.
struct Narrowed {
    MOXCdrStream *s;
    MOXXCdrStreamState outer;
    // The outer bounds are captured in the initializer list, before the body narrows the stream.
    // Swapping the two would save the narrowed bounds and lose the originals.
    explicit Narrowed(MOXCdrStream *stream) : s(stream), outer(pavo::cdr::bounds(stream)) {
        pavo::cdr::narrow(s, pavo::cdr::lengthLeft(s));
    }
    // There is no destructor to do this, so the owner must call it on each path once narrowing is
    // over.
    void restore() { pavo::cdr::setBounds(s, outer); }
};

// Key must have room for 16 bytes. They are cleared first because only 2 or 8 get filled: a
// discriminator of 5 copies the 2-byte primitive id and leaves 14 zero bytes, while 14 or more
// copies the 8-byte constructed id. Without the clearing, equal ids could give different keys.
void fillKey(unsigned char *key, const MOXCdrTypeObject *t) {
    std::memset(key, 0, 16);
    if (t->the_type._d < 14) {
        std::memcpy(key, &t->the_type._u.primitive_type_id, 2);
    } else {
        std::memcpy(key, &t->the_type._u.constructed_type_id, 8);
    }
}

} // namespace

extern "C" {

// Sets up a factory in place and returns 1 on success. On either failure return no pool exists, so
// the caller has only the structure to release.
int MOXCdrTypeObjectFactory_initialize(MOXCdrTypeObjectFactory *f, int32_t maxSerializedLength,
                                       int32_t maxDeserializedLength,
                                       int32_t serializationThreshold,
                                       int32_t deserializationThreshold,
                                       const REDAFastBufferPoolProperty *poolProperty) {
    f->deserializationPool = nullptr;
    // Stays null until getSerializationBuffer first needs it.
    f->serializationPool = nullptr;
    f->maxSerializedLength = maxSerializedLength;
    // Stored with the header added so it compares directly with region sizes: 1000 becomes 1008.
    // Zero (nothing allowed) and -1 (no limit) keep their special meaning and must not be shifted.
    f->maxDeserializedLength =
        maxDeserializedLength > 0 ? maxDeserializedLength + kHeader : maxDeserializedLength;
    f->serializationThreshold = serializationThreshold;
    // A threshold of 256 gives 264-byte pool buffers, so an object of exactly 256 bytes still fits
    // with its header.
    f->deserializationPoolBufferSize = deserializationThreshold > 0
                                           ? deserializationThreshold + kHeader
                                           : deserializationThreshold;
    // No pool is needed in either case: a zero maximum refuses each request, and a zero threshold
    // sends each object to the heap.
    if (maxDeserializedLength == 0 || deserializationThreshold == 0) {
        return 1;
    }
    // Growth settings used only when the caller passes no pool property.
    REDAFastBufferPoolProperty fallback;
    std::memset(&fallback, 0, sizeof(fallback));
    fallback.growth.initial = 2;
    fallback.growth.maximal = -1;
    fallback.growth.increment = -1;
    // Zero has returned above and positive thresholds have grown by 8, so only a negative
    // threshold gets here, and it makes initialization fail.
    if (f->deserializationPoolBufferSize < 1) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
        return 0;
    }
    f->deserializationPool = REDAFastBufferPool_newWithParams(
        f->deserializationPoolBufferSize, 8, nullptr, nullptr, nullptr, nullptr,
        poolProperty != nullptr ? poolProperty : &fallback, "MOXCdrTypeObjectImpl_ALIGNMENT", 0);
    if (f->deserializationPool == nullptr) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
        return 0;
    }
    return 1;
}

MOXCdrTypeObjectFactory *
MOXCdrTypeObjectFactory_new(int32_t maxSerializedLength, int32_t maxDeserializedLength,
                            int32_t serializationThreshold, int32_t deserializationThreshold,
                            const REDAFastBufferPoolProperty *poolProperty) {
    MOXCdrTypeObjectFactory *f = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&f, MOXCdrTypeObjectFactory) || f == nullptr) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObjectFactory structure");
        return nullptr;
    }
    if (!MOXCdrTypeObjectFactory_initialize(f, maxSerializedLength, maxDeserializedLength,
                                            serializationThreshold, deserializationThreshold,
                                            poolProperty)) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObjectFactory structure");
        // Freeing the structure alone is enough, because a failed initialize leaves no pool
        // behind.
        MOXOsapiHeap_freeStructure(f);
        return nullptr;
    }
    return f;
}

// Accepts null. Objects and buffers obtained from the factory must be given back first, since
// returning them later would go through the freed factory and its pools.
void MOXCdrTypeObjectFactory_delete(MOXCdrTypeObjectFactory *f) {
    if (f == nullptr) {
        return;
    }
    if (f->deserializationPool != nullptr) {
        REDAFastBufferPool_delete(f->deserializationPool);
    }
    if (f->serializationPool != nullptr) {
        REDAFastBufferPool_delete(f->serializationPool);
    }
    MOXOsapiHeap_freeStructure(f);
}

// Size is taken as given, with no header added and none written. Use createTypeObjectBuffer for a
// region that deleteTypeObject can release.
void *MOXCdrTypeObjectFactory_getDeserializationBuffer(MOXCdrTypeObjectFactory *f, int32_t size) {
    const int heap = f == nullptr || f->deserializationPoolBufferSize < size;
    return getBuffer(f, size, heap);
}

// The size must be the one used to get the buffer, because heap or pool is worked out again from
// it.
void MOXCdrTypeObjectFactory_returnDeserializationBuffer(MOXCdrTypeObjectFactory *f, void *buffer,
                                                         int32_t size) {
    const int heap = f == nullptr || f->deserializationPoolBufferSize < size;
    returnBuffer(f, buffer, heap);
}

// Returns the address just past the header, with room for deserializedSize bytes. Release it with
// deleteTypeObject, not with returnDeserializationBuffer, which expects the start of a region.
void *MOXCdrTypeObjectFactory_createTypeObjectBuffer(MOXCdrTypeObjectFactory *f,
                                                     int32_t deserializedSize, int forceHeap) {
    // The sum is made in 64 bits so that it cannot wrap before the range test. The largest size
    // accepted is 2147483639, which with the header makes INT32_MAX.
    const int64_t t64 = static_cast<int64_t>(deserializedSize) + kHeader;
    if (deserializedSize < 0 || t64 > INT32_MAX) {
        TOERRS_("%s:TypeObject deserialized size (%d) < 0\n", __func__,
                static_cast<int>(deserializedSize < 0 ? t64 : -1));
        return nullptr;
    }
    const auto t = static_cast<int32_t>(t64);
    // Both numbers include the header: with a configured maximum of 1000, an object of 1000 bytes
    // compares 1008 with 1008 and passes, while 1001 is refused. getBuffer would refuse it too,
    // but without this warning.
    if (f != nullptr && f->maxDeserializedLength != -1 && f->maxDeserializedLength < t) {
        TOWARNS_("%s:TypeObject deserialized size (%d) exceeds maximum (%d). Increase "
                 "participant.resource_limits.type_object_max_deserialized_length\n",
                 __func__, t, f->maxDeserializedLength);
        return nullptr;
    }
    // The missing pool is tested here as well as in getBuffer, so the kind recorded below tells
    // where the memory really came from.
    const int heap = forceHeap || f == nullptr || f->deserializationPool == nullptr ||
                     f->deserializationPoolBufferSize < t;
    void *region = getBuffer(f, t, heap);
    if (region == nullptr) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject");
        return nullptr;
    }
    auto *h = static_cast<MOXCdrTypeObjectImplHeader *>(region);
    // Recording the origin lets deleteTypeObject release the region without being told its size or
    // the forceHeap choice.
    h->kind = heap ? MOX_CDR_TYPE_OBJECT_IMPL_HEAP : MOX_CDR_TYPE_OBJECT_IMPL_POOL;
    // Kept without the header, because copyTypeObject passes it back here as the size of a new
    // object.
    h->deserializedSize = deserializedSize;
    return static_cast<char *>(region) + kHeader;
}

// Gives -1 for an object built from a TypeCode, which has no single contiguous size. The pointer
// must not be null.
int32_t MOXCdrTypeObjectFactory_getTypeObjectDeserializedSize(MOXCdrTypeObjectFactory *,
                                                              const MOXCdrTypeObject *t) {
    return headerOf(t)->deserializedSize;
}

// The unsigned cast turns a negative kind into a large value, so one comparison accepts just 0, 1
// and 2. It reads the header, so those 8 bytes must be readable.
int MOXCdrTypeObjectFactory_checkTypeObjectImpl(const MOXCdrTypeObject *t) {
    return static_cast<uint32_t>(headerOf(t)->kind) < 3 ? 1 : 0;
}

// Accepts null and picks the release from the header kind. Pass the factory that created the
// object, since a pool region has to go back to its own pool.
void MOXCdrTypeObjectFactory_deleteTypeObject(MOXCdrTypeObjectFactory *f, MOXCdrTypeObject *t) {
    if (t == nullptr) {
        return;
    }
    MOXCdrTypeObjectImplHeader *h = headerOf(t);
    // The object's parts were allocated separately, so they are destroyed before the structure
    // that holds them. The header address is also the start of that structure.
    if (h->kind == MOX_CDR_TYPE_OBJECT_IMPL_PIECEWISE) {
        MOXCdrTypeObject_destroyTypeObject(t);
        MOXOsapiHeap_freeStructure(h);
        return;
    }
    // The whole region is returned from its header; what the object contains is not read, so this
    // also works on a region that was never filled.
    returnBuffer(f, h, h->kind == MOX_CDR_TYPE_OBJECT_IMPL_HEAP);
}

// Builds an object in separate pieces rather than one region, and takes nothing from the factory's
// pools or limits. The caller owns the result and releases it with deleteTypeObject.
MOXCdrTypeObject *MOXCdrTypeObjectFactory_createTypeObjectFromTypeCode(MOXCdrTypeObjectFactory *,
                                                                       const MOXCdrTypeCode *tc) {
    MOXCdrTypeObjectImpl *impl = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&impl), sizeof(MOXCdrTypeObjectImpl), -1, 0, 0,
            "MOXOsapiHeap_allocateStructure", MOX_OSAPI_HEAP_KIND_STRUCTURE,
            "struct MOXCdrTypeObjectImpl") ||
        impl == nullptr) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject structure");
        return nullptr;
    }
    impl->header.kind = MOX_CDR_TYPE_OBJECT_IMPL_PIECEWISE;
    // Marks that there is no contiguous size; copyTypeObject refuses such an object for this
    // reason.
    impl->header.deserializedSize = -1;
    if (MOXCdrTypeObject_createFromTypeCode(&impl->typeObject, tc) == nullptr) {
        TOWARN_(&MOX_LOG_ANY_FAILURE_s, "Convert from TypeCode");
        MOXOsapiHeap_freeStructure(impl);
        return nullptr;
    }
    return &impl->typeObject;
}

// Reads the input twice, once to learn the size and once to fill a region of that size. Returns an
// object the caller must delete, or null. Key is optional and is written only on success.
MOXCdrTypeObject *MOXCdrTypeObjectFactory_deserializeTypeObject(MOXCdrTypeObjectFactory *f,
                                                                unsigned char *key, MOXCdrStream *s,
                                                                void *, void *) {
    // Both passes run with this flag cleared. The saved value is written back after each finish,
    // so the caller's own parameter list state has the last word.
    const uint32_t savedListStarted = s->parameterListBegun;
    // Sized, carved and read from one copy of the bytes: the received ones
    // may still change, and a name the fill pass finds longer than the size
    // pass made room for would run past the region.
    Narrowed n(s);
    const pavo::cdr::StreamCopy copy(s);
    // Done before the copy is checked, so the caller's bounds are back on the failure return too.
    n.restore();
    if (!copy.ok()) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject deserialization copy");
        return nullptr;
    }
    uint32_t d = 0;
    // Each pass takes its own stream from the copy and clears the same flag, so both start from
    // the same place and state.
    MOXCdrStream sizing = copy.stream();
    sizing.parameterListBegun = 0;
    if (!MOXCdrTypeObjectPlugin_get_deserialized_sample_size(nullptr, &d, 0, 1, 0, 0, &sizing,
                                                             nullptr)) {
        copy.finish(s, sizing);
        s->parameterListBegun = savedListStarted;
        return nullptr;
    }
    // The size pass reports an unsigned value, but the factory's sizes are signed. 2147483648
    // would turn negative in the cast below.
    if (d > static_cast<uint32_t>(INT32_MAX)) {
        TOLOGP_(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                "%s value (%u) exceeds max. representable %s.\n", "deserializedSize", d, "INT32");
        return nullptr;
    }
    void *region = MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, static_cast<int32_t>(d), 0);
    if (region == nullptr) {
        return nullptr;
    }
    // The manager hands out the d bytes starting at the object. The header lies before them, so
    // filling cannot overwrite it.
    REDABufferManager manager{static_cast<int32_t>(d), static_cast<char *>(region),
                              static_cast<char *>(region), 0};
    MOXCdrTypeObject *sample = nullptr;
    int drop = 0;
    MOXCdrStream filling = copy.stream();
    filling.parameterListBegun = 0;
    const int ok = MOXCdrTypeObjectPlugin_deserialize_to_buffer(nullptr, &sample, &drop, &filling,
                                                                0, 1, &manager, nullptr);
    // The record must open the region: its header is found from its address.
    if (!ok || sample != region) {
        if (!ok) {
            copy.finish(s, filling);
        }
        // Works on a half-filled region because the header was written when it was created.
        MOXCdrTypeObjectFactory_deleteTypeObject(f, static_cast<MOXCdrTypeObject *>(region));
        s->parameterListBegun = savedListStarted;
        return nullptr;
    }
    copy.finish(s, filling);
    s->parameterListBegun = savedListStarted;
    if (key != nullptr) {
        fillKey(key, sample);
    }
    return sample;
}

// Null means the size is zero or negative, exceeds the maximum, or memory ran out. The maximum has
// no header added, since these buffers hold serialized bytes only.
void *MOXCdrTypeObjectFactory_getSerializationBuffer(MOXCdrTypeObjectFactory *f, int32_t size) {
    if (size <= 0) {
        return nullptr;
    }
    if (f->maxSerializedLength != -1 && f->maxSerializedLength < size) {
        return nullptr;
    }
    // Pool buffers are exactly threshold bytes long. With a threshold of 512, a request for 512
    // uses the pool and 513 the heap; with zero or less, each request uses the heap and the pool
    // is never built.
    if (size > f->serializationThreshold) {
        void *b = heapBuffer(size);
        if (b == nullptr) {
            TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject serialization dynamic buffer");
        }
        return b;
    }
    if (f->serializationPool == nullptr) {
        // Starts with one buffer and grows one at a time up to four, so buffers should be returned
        // soon after use.
        REDAFastBufferPoolProperty p;
        std::memset(&p, 0, sizeof(p));
        p.growth.initial = 1;
        p.growth.maximal = 4;
        p.growth.increment = 1;
        p.zeroBufferContent = 1;
        f->serializationPool = REDAFastBufferPool_newWithParams(
            f->serializationThreshold, 8, nullptr, nullptr, nullptr, nullptr, &p,
            "MOXOsapiAlignment_getAlignmentOf(struct MOXCdrTypeObject)", 1);
        if (f->serializationPool == nullptr) {
            TOERR_(&MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
            return nullptr;
        }
    }
    void *b = REDAFastBufferPool_getBufferWithSize(f->serializationPool, -1);
    if (b == nullptr) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject serialization fast buffer");
    }
    return b;
}

// Size must be the one requested, not the number of bytes later written: a smaller figure could
// send a heap buffer to the pool.
void MOXCdrTypeObjectFactory_returnSerializationBuffer(MOXCdrTypeObjectFactory *f, void *buffer,
                                                       int32_t size) {
    if (buffer == nullptr) {
        return;
    }
    if (size > f->serializationThreshold || f->serializationPool == nullptr) {
        MOXOsapiHeap_freeBufferAligned(buffer);
    } else {
        REDAFastBufferPool_returnBuffer(f->serializationPool, buffer);
    }
}

// Makes an independent contiguous copy that the caller deletes. The source needs a valid header,
// as its size is read from there.
MOXCdrTypeObject *MOXCdrTypeObjectFactory_copyTypeObject(MOXCdrTypeObjectFactory *f,
                                                         const MOXCdrTypeObject *o, int forceHeap) {
    const int32_t d = headerOf(o)->deserializedSize;
    // Catches objects built in pieces, whose size is -1; the log shows that as 4294967295 because
    // it is printed unsigned.
    if (d < 0) {
        TOLOGP_(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                "%s value (%u) exceeds max. representable %s.\n", "typeObject->deserializedSize",
                static_cast<unsigned>(d), "INT32");
        return nullptr;
    }
    void *region = MOXCdrTypeObjectFactory_createTypeObjectBuffer(f, d, forceHeap);
    if (region == nullptr) {
        TOERR_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject buffer");
        return nullptr;
    }
    REDABufferManager manager{d, static_cast<char *>(region), static_cast<char *>(region), 0};
    MOXCdrTypeObject *copy = nullptr;
    // As in deserialization, the copy must start at the region itself, or headerOf would not find
    // its header.
    if (!MOXCdrTypeObjectPlugin_clone_to_buffer(nullptr, &copy, o, &manager) || copy != region) {
        MOXCdrTypeObjectFactory_deleteTypeObject(f, static_cast<MOXCdrTypeObject *>(region));
        TOERR_(&MOX_LOG_ANY_FAILURE_s, "copy TypeObject");
        return nullptr;
    }
    return copy;
}

// Turns a TypeCode into a contiguous object by a round trip: build it in pieces, serialize it to a
// scratch buffer, then deserialize that into one region. The pieces and the scratch buffer are
// temporary; the caller owns just the result.
MOXCdrTypeObject *MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(
    MOXCdrTypeObjectFactory *f, unsigned char *key, const MOXCdrTypeCode *tc) {
    // A zero limit on either side makes the round trip impossible, so both are tested before any
    // conversion work.
    if (f->maxSerializedLength == 0) {
        TOWARNS_(kMaxSerializedText, __func__, 0);
        return nullptr;
    }
    if (f->maxDeserializedLength == 0) {
        TOWARNS_("%s: TypeObject cannot be deserialized. Increase "
                 "participant.resource_limits.type_object_max_deserialized_length (%d)\n",
                 __func__, 0);
        return nullptr;
    }
    MOXCdrTypeObject *t = MOXCdrTypeObjectFactory_createTypeObjectFromTypeCode(f, tc);
    if (t == nullptr) {
        TOWARN_(&MOX_LOG_CREATION_FAILURE_s, "TypeObject from TypeCode");
        return nullptr;
    }
    const uint32_t n = MOXCdrTypeObject_getSerializedSampleSize(nullptr, 0, 3, 0, t);
    if (n > static_cast<uint32_t>(INT32_MAX)) {
        TOLOGP_(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                "%s value (%u) exceeds max. representable %s.\n", "serializationBufferSize", n,
                "INT32");
        MOXCdrTypeObjectFactory_deleteTypeObject(f, t);
        return nullptr;
    }
    auto *b = static_cast<char *>(
        MOXCdrTypeObjectFactory_getSerializationBuffer(f, static_cast<int32_t>(n)));
    // A size of zero also ends here, since getSerializationBuffer refuses it.
    if (b == nullptr) {
        TOWARNS_(kMaxSerializedText, __func__, f->maxSerializedLength);
        MOXCdrTypeObjectFactory_deleteTypeObject(f, t);
        return nullptr;
    }
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, b, n);
    s.parameterListBegun = 0;
    s.noSentinel = 0;
    s.extendedParameterHeaders = 0;
    MOXCdrTypeObject *result = nullptr;
    if (!MOXCdrTypeObjectPlugin_serialize(nullptr, t, &s, 0, 3, 1, nullptr)) {
        TOWARNS_(kMaxSerializedText, __func__, f->maxSerializedLength);
    } else {
        // Rewinds the stream for reading. The length becomes the bytes actually written, so if 116
        // of 120 were used the reader stops at 116. The alignment base returns to the start of the
        // buffer, where writing began.
        s.bufferLength = static_cast<uint32_t>(s.currentPosition - b);
        s.currentPosition = b;
        s.alignBase = b;
        s.parameterListBegun = 0;
        result = MOXCdrTypeObjectFactory_deserializeTypeObject(f, key, &s, nullptr, nullptr);
        if (result == nullptr) {
            TOWARN_(&MOX_LOG_ANY_FAILURE_s, "deserialize TypeObject");
        }
    }
    // Reached on success and failure alike. The result does not depend on either temporary,
    // because it was read from a copy of the bytes into its own region.
    MOXCdrTypeObjectFactory_deleteTypeObject(f, t);
    // Passes n rather than the shortened stream length, so the choice between heap and pool
    // matches the request.
    MOXCdrTypeObjectFactory_returnSerializationBuffer(f, b, static_cast<int32_t>(n));
    return result;
}

} // extern "C"
