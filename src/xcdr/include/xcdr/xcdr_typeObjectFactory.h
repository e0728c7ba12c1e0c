/* xcdr/xcdr_typeObjectFactory.h: contiguous TypeObjects in pooled or heap
 * buffers, and the scratch buffers TypeObjects are serialized in.
 *
 * Every TypeObject handed out sits right after an 8-byte header and goes back
 * through MOXCdrTypeObjectFactory_deleteTypeObject of the factory that made
 * it. The factory takes no lock: a caller sharing one serializes its calls. */
#ifndef xcdr_typeObjectFactory_h
#define xcdr_typeObjectFactory_h
#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "cdr/cdr_typeObject.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
struct REDAFastBufferPoolProperty;

/* The two maximum lengths are read directly by the discovery plugins: a
 * configured value above 0 is stored plus 8 (the header). */
struct MOXCdrTypeObjectFactory {
    struct REDAFastBufferPool *deserializationPool;
    struct REDAFastBufferPool *serializationPool;
    int32_t maxSerializedLength;   /* -1 unlimited, 0 none */
    int32_t maxDeserializedLength; /* -1 unlimited, 0 none; header included */
    int32_t serializationThreshold;
    int32_t deserializationPoolBufferSize;
};

#define MOX_CDR_TYPE_OBJECT_IMPL_HEAP 0
#define MOX_CDR_TYPE_OBJECT_IMPL_POOL 1
#define MOX_CDR_TYPE_OBJECT_IMPL_PIECEWISE 2

struct MOXCdrTypeObjectImplHeader {
    int32_t kind;
    int32_t deserializedSize; /* -1 for a piecewise TypeObject */
};

struct MOXCdrTypeObjectImpl {
    struct MOXCdrTypeObjectImplHeader header;
    MOXCdrTypeObject typeObject;
};

PAVO_EXPORT struct MOXCdrTypeObjectFactory *
MOXCdrTypeObjectFactory_new(int32_t maxSerializedLength, int32_t maxDeserializedLength,
                            int32_t serializationThreshold, int32_t deserializationThreshold,
                            const struct REDAFastBufferPoolProperty *poolProperty);
PAVO_EXPORT int
MOXCdrTypeObjectFactory_initialize(struct MOXCdrTypeObjectFactory *f, int32_t maxSerializedLength,
                                   int32_t maxDeserializedLength, int32_t serializationThreshold,
                                   int32_t deserializationThreshold,
                                   const struct REDAFastBufferPoolProperty *poolProperty);
PAVO_EXPORT void MOXCdrTypeObjectFactory_delete(struct MOXCdrTypeObjectFactory *f);
/* key: 16 bytes out. */
PAVO_EXPORT MOXCdrTypeObject *MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(
    struct MOXCdrTypeObjectFactory *f, unsigned char *key, const struct MOXCdrTypeCode *tc);
/* The stream holds a TypeObject without encapsulation header, in the stream's
 * byte order; on success its position is past it. key may be NULL. */
PAVO_EXPORT MOXCdrTypeObject *
MOXCdrTypeObjectFactory_deserializeTypeObject(struct MOXCdrTypeObjectFactory *f, unsigned char *key,
                                              struct MOXCdrStream *stream, void *unused1,
                                              void *unused2);
PAVO_EXPORT MOXCdrTypeObject *
MOXCdrTypeObjectFactory_copyTypeObject(struct MOXCdrTypeObjectFactory *f,
                                       const MOXCdrTypeObject *typeObject, int forceHeap);
PAVO_EXPORT void MOXCdrTypeObjectFactory_deleteTypeObject(struct MOXCdrTypeObjectFactory *f,
                                                          MOXCdrTypeObject *typeObject);
PAVO_EXPORT MOXCdrTypeObject *
MOXCdrTypeObjectFactory_createTypeObjectFromTypeCode(struct MOXCdrTypeObjectFactory *f,
                                                     const struct MOXCdrTypeCode *tc);
PAVO_EXPORT void *MOXCdrTypeObjectFactory_createTypeObjectBuffer(struct MOXCdrTypeObjectFactory *f,
                                                                 int32_t deserializedSize,
                                                                 int forceHeap);
PAVO_EXPORT int32_t MOXCdrTypeObjectFactory_getTypeObjectDeserializedSize(
    struct MOXCdrTypeObjectFactory *f, const MOXCdrTypeObject *typeObject);
PAVO_EXPORT int MOXCdrTypeObjectFactory_checkTypeObjectImpl(const MOXCdrTypeObject *typeObject);
PAVO_EXPORT void *
MOXCdrTypeObjectFactory_getDeserializationBuffer(struct MOXCdrTypeObjectFactory *f, int32_t size);
PAVO_EXPORT void
MOXCdrTypeObjectFactory_returnDeserializationBuffer(struct MOXCdrTypeObjectFactory *f, void *buffer,
                                                    int32_t size);
PAVO_EXPORT void *MOXCdrTypeObjectFactory_getSerializationBuffer(struct MOXCdrTypeObjectFactory *f,
                                                                 int32_t size);
PAVO_EXPORT void
MOXCdrTypeObjectFactory_returnSerializationBuffer(struct MOXCdrTypeObjectFactory *f, void *buffer,
                                                  int32_t size);

PAVO_END_C_DECLS
#endif
