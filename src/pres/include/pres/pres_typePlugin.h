/* pres/pres_typePlugin.h: what a type plugin is told about an endpoint of
 * its type when the endpoint is attached. */
#ifndef pres_typePlugin_h
#define pres_typePlugin_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXOsapiCompressionPlugin;

#define PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER 1
#define PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER 2

/* An endpoint's name/value properties: entries of a name, a value and a
 * third word. */
struct PRESTypePluginAttributeList {
    int32_t length;
    void *entries;
};

/* Filled by the pub/sub service for each local writer or reader; a type
 * plugin copies it by value. */
struct PRESTypePluginEndpointInfo {
    int32_t kind;              /* PRES_TYPE_PLUGIN_ENDPOINT_KIND_ */
    unsigned char guid[16];    /* the endpoint's GUID, network order */
    int32_t guidLength;        /* 16 */
    int32_t endpointInfoWord;  /* 1 */
    int32_t initialSamples;    /* reader samples, or writer serialization buffers */
    int32_t maxSamples;        /* -1 unlimited */
    int32_t keyHoldersEnabled; /* the type is keyed */
    int32_t initialKeys;
    int32_t maxKeys; /* 0: no key pool */
    int32_t batchingEnabled;
    int32_t batchMaxSamples;   /* -1 unlimited */
    int32_t batchMaxDataBytes; /* -1 unlimited */
    int32_t initialBatches;
    int32_t maxBatches; /* 0 or -1 unlimited */
    int32_t forceMd5KeyHash;
    struct PRESTypePluginAttributeList attributes;
    void *interpreterData;
    int32_t encapsulationCount; /* at most 4; 0: CDR little-endian only */
    void *encapsulations;       /* 16-byte entries beginning with the 16-bit id */
    void *typePlugin;
    void *userObject;
    int32_t endpointInfoWord2; /* 0 */
    int32_t encodedPayload;    /* payloads are encoded after serialization */
    const struct MOXOsapiCompressionPlugin *compressionPlugin; /* or NULL */
};

PAVO_END_C_DECLS
#endif
