/* disc/disc_builtinTypeObject.h: the compressed TypeObject of endpoint data
 * (0x8021): the compression plugin id, the uncompressed size, the
 * compressed length and the compressed bytes, all u32 in the stream's
 * order. The TypeObject inside follows the surrounding stream's byte order
 * and encapsulation settings, without a header of its own. */
#ifndef disc_builtinTypeObject_h
#define disc_builtinTypeObject_h
#include "disc/disc_builtin.h"
#include "xcdr/xcdr_typeObjectFactory.h"
PAVO_BEGIN_C_DECLS

/* Received uncompressed sizes above this are refused when the factory sets
 * no limit. */
#define DISC_TYPE_OBJECT_UNCOMPRESSED_SIZE_CEILING (16 * 1024 * 1024)

/* The serialize context: the compression plugin (1 zlib, 2 bzip2, 3 LZ4)
 * and the participant's TypeObject factory with its limits. */
struct DISCTypeObjectCompression {
    uint32_t compressionPluginId;
    struct MOXCdrTypeObjectFactory *factory;
};

/* endpointPluginQos is a struct DISCTypeObjectCompression. On failure a
 * partly written value stays in the stream. */
DISC_DECLARE_SERIALIZE(TypeObjectLb, MOXCdrTypeObject);
/* The TypeObject built from the value by the factory (typeId, 16 bytes, may
 * be NULL), or NULL (logged); factory buffers never outlive the call. */
PAVO_EXPORT MOXCdrTypeObject *
DISCBuiltin_deserializeTypeObjectLb(void *endpointData, struct MOXCdrTypeObjectFactory *factory,
                                    unsigned char *typeId, struct MOXCdrStream *stream);

PAVO_END_C_DECLS
#endif
