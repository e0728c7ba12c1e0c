/* The type plugins of pavo_peer's two user types. Samples and keys are
 * PeerSample records from the default endpoint data's pools; received
 * lengths are checked against the stream and the type's limits before any
 * octet is copied. */
#include "pavo_peer_types.h"

#include <stdlib.h>
#include <string.h>

#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "pavo_peer_plugin.h"
#include "pres/pres_participantType.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_buffer.h"

#define CDR_LE 0x0001u

/* One type per process: the endpoint functions of the default endpoint
 * data take no parameter. */
static enum PeerTypeKind g_kind = PEER_TYPE_KEYEDSEQ;
static uint32_t g_maxBlob = 0;

const char *PeerType_typeName(enum PeerTypeKind kind) {
    return kind == PEER_TYPE_SAMPLE ? "peers::Sample" : "KeyedSeq";
}

const char *PeerType_topicName(enum PeerTypeKind kind) {
    return kind == PEER_TYPE_SAMPLE ? "Square" : "DDSPerfRDataKS";
}

int PeerSample_reserve(struct PeerSample *sample, uint32_t length) {
    if (length <= sample->blobCapacity) {
        return 1;
    }
    unsigned char *blob = realloc(sample->blob, length);
    if (blob == NULL) {
        return 0;
    }
    sample->blob = blob;
    sample->blobCapacity = length;
    return 1;
}

/* ---- samples and keys ---- */

static void *createSampleRecord(void) {
    return calloc(1, sizeof(struct PeerSample));
}

static void destroySampleRecord(void *record) {
    struct PeerSample *sample = record;
    if (sample != NULL) {
        free(sample->blob);
        free(sample);
    }
}

static int copySample(void *endpointData, void *destination, const void *source) {
    (void)endpointData;
    struct PeerSample *to = destination;
    const struct PeerSample *from = source;
    if (!PeerSample_reserve(to, from->blobLength)) {
        return 0;
    }
    to->id = from->id;
    to->seq = from->seq;
    memcpy(to->text, from->text, sizeof(to->text));
    to->blobLength = from->blobLength;
    if (from->blobLength != 0) {
        memcpy(to->blob, from->blob, from->blobLength);
    }
    return 1;
}

static int instanceToKey(void *endpointData, void *key, const void *sample) {
    (void)endpointData;
    ((struct PeerSample *)key)->id = ((const struct PeerSample *)sample)->id;
    return 1;
}

static int keyToInstance(void *endpointData, void *sample, const void *key) {
    (void)endpointData;
    ((struct PeerSample *)sample)->id = ((const struct PeerSample *)key)->id;
    return 1;
}

/* The key is one 32-bit member: its big-endian octets, zero-padded to 16. */
static void keyHashOf(int32_t id, struct MIGRtpsKeyHash *keyHash) {
    memset(keyHash->value, 0, sizeof(keyHash->value));
    const uint32_t v = (uint32_t)id;
    keyHash->value[0] = (unsigned char)(v >> 24);
    keyHash->value[1] = (unsigned char)(v >> 16);
    keyHash->value[2] = (unsigned char)(v >> 8);
    keyHash->value[3] = (unsigned char)v;
    keyHash->length = 16;
}

static int instanceToKeyHash(void *endpointData, struct MIGRtpsKeyHash *keyHash, const void *sample,
                             uint16_t encapsulationId) {
    (void)endpointData, (void)encapsulationId;
    keyHashOf(((const struct PeerSample *)sample)->id, keyHash);
    return 1;
}

/* ---- the wire form ---- */

static int writeOctets(struct MOXCdrStream *s, const unsigned char *octets, uint32_t length) {
    if (!MOXCdrStream_serializeUnsignedLong(s, &length) || PeerCdr_room(s) < length) {
        return 0;
    }
    if (length != 0) {
        memcpy(s->currentPosition, octets, length);
        s->currentPosition += length;
    }
    return 1;
}

static int writeBody(struct MOXCdrStream *s, const struct PeerSample *sample) {
    uint32_t seq = sample->seq;
    uint32_t id = (uint32_t)sample->id;
    if (g_kind == PEER_TYPE_KEYEDSEQ) {
        return MOXCdrStream_serializeUnsignedLong(s, &seq) &&
               MOXCdrStream_serializeUnsignedLong(s, &id) &&
               writeOctets(s, sample->blob, sample->blobLength);
    }
    unsigned char text[PEER_TEXT_MAX];
    const size_t textLength = strnlen(sample->text, PEER_TEXT_MAX - 1);
    memcpy(text, sample->text, textLength);
    text[textLength] = '\0';
    return MOXCdrStream_serializeUnsignedLong(s, &id) &&
           MOXCdrStream_serializeUnsignedLong(s, &seq) &&
           writeOctets(s, text, (uint32_t)textLength + 1u) &&
           writeOctets(s, sample->blob, sample->blobLength);
}

static int readU32(struct MOXCdrStream *s, uint32_t *value) {
    return MOXCdrStream_deserializeUnsignedLong(s, value);
}

static int readBlob(struct MOXCdrStream *s, struct PeerSample *sample) {
    uint32_t length = 0;
    if (!readU32(s, &length) || length > PeerCdr_room(s) || length > g_maxBlob ||
        !PeerSample_reserve(sample, length)) {
        return 0;
    }
    if (length != 0) {
        memcpy(sample->blob, s->currentPosition, length);
        s->currentPosition += length;
    }
    sample->blobLength = length;
    return 1;
}

/* The text: its length counts the terminating zero, which must be there. */
static int readText(struct MOXCdrStream *s, struct PeerSample *sample) {
    uint32_t length = 0;
    if (!readU32(s, &length) || length == 0 || length > PEER_TEXT_MAX || length > PeerCdr_room(s) ||
        s->currentPosition[length - 1] != '\0') {
        return 0;
    }
    memcpy(sample->text, s->currentPosition, length);
    s->currentPosition += length;
    return 1;
}

static int readBody(struct MOXCdrStream *s, struct PeerSample *sample) {
    uint32_t id = 0;
    if (g_kind == PEER_TYPE_KEYEDSEQ) {
        sample->text[0] = '\0';
        if (!readU32(s, &sample->seq) || !readU32(s, &id)) {
            return 0;
        }
        sample->id = (int32_t)id;
        return readBlob(s, sample);
    }
    if (!readU32(s, &id) || !readU32(s, &sample->seq)) {
        return 0;
    }
    sample->id = (int32_t)id;
    return readText(s, sample) && readBlob(s, sample);
}

static int readKey(struct MOXCdrStream *s, struct PeerSample *sample) {
    uint32_t id = 0;
    if (!readU32(s, &id)) {
        return 0;
    }
    sample->id = (int32_t)id;
    return 1;
}

static int serialize(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                     int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                     void *endpointPluginQos) {
    (void)endpointData, (void)encapsulationId, (void)endpointPluginQos;
    if (serializeEncapsulation && !PeerCdr_writeHeader(stream)) {
        return 0;
    }
    return !serializeSample || writeBody(stream, sample);
}

static int deserialize(void *endpointData, void **sample, int *dropSample,
                       struct MOXCdrStream *stream, int deserializeEncapsulation,
                       int deserializeSample, void *endpointPluginQos) {
    (void)endpointData, (void)dropSample, (void)endpointPluginQos;
    if (deserializeEncapsulation && !PeerCdr_readHeader(stream)) {
        return 0;
    }
    if (!deserializeSample) {
        return 1;
    }
    return sample != NULL && *sample != NULL && readBody(stream, *sample);
}

static int serializeKey(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                        int serializeEncapsulation, uint16_t encapsulationId, int serializeKey,
                        void *endpointPluginQos) {
    (void)endpointData, (void)encapsulationId, (void)endpointPluginQos;
    if (serializeEncapsulation && !PeerCdr_writeHeader(stream)) {
        return 0;
    }
    uint32_t id = (uint32_t)((const struct PeerSample *)sample)->id;
    return !serializeKey || MOXCdrStream_serializeUnsignedLong(stream, &id);
}

static int deserializeKey(void *endpointData, void **sample, int *dropSample,
                          struct MOXCdrStream *stream, int deserializeEncapsulation,
                          int deserializeKeyFlag, void *endpointPluginQos) {
    (void)endpointData, (void)dropSample, (void)endpointPluginQos;
    if (deserializeEncapsulation && !PeerCdr_readHeader(stream)) {
        return 0;
    }
    if (!deserializeKeyFlag) {
        return 1;
    }
    return sample != NULL && *sample != NULL && readKey(stream, *sample);
}

/* The key of a serialized sample: a whole sample when the keyed member
 * follows others (keyedseq), else the first member. */
static int serializedSampleToKeyHash(void *endpointData, struct MOXCdrStream *stream,
                                     struct MIGRtpsKeyHash *keyHash, int deserializeEncapsulation,
                                     void *endpointPluginQos) {
    (void)endpointData, (void)endpointPluginQos;
    if (deserializeEncapsulation && !PeerCdr_readHeader(stream)) {
        return 0;
    }
    uint32_t first = 0;
    uint32_t second = 0;
    if (!readU32(stream, &first)) {
        return 0;
    }
    if (g_kind == PEER_TYPE_KEYEDSEQ) {
        if (!readU32(stream, &second)) {
            return 0;
        }
        first = second;
    }
    keyHashOf((int32_t)first, keyHash);
    return 1;
}

/* ---- sizes ---- */

static uint32_t pad4(uint32_t offset) {
    return (4u - (offset & 3u)) & 3u;
}

static uint32_t sizeFrom(uint32_t alignment, int includeEncapsulation, uint32_t textLength,
                         uint32_t blobLength) {
    uint32_t at = alignment;
    if (includeEncapsulation) {
        at += PEER_ENCAPSULATION_HEADER_SIZE;
    }
    at += pad4(at) + 8u; /* two 32-bit members */
    if (g_kind == PEER_TYPE_SAMPLE) {
        at += 4u + textLength;
        at += pad4(at);
    }
    at += 4u + blobLength;
    return at - alignment;
}

static uint32_t maxSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                        uint32_t currentAlignment) {
    (void)endpointData, (void)encapsulationId;
    return sizeFrom(currentAlignment, includeEncapsulation, PEER_TEXT_MAX, g_maxBlob);
}

static uint32_t minSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                        uint32_t currentAlignment) {
    (void)endpointData, (void)encapsulationId;
    return sizeFrom(currentAlignment, includeEncapsulation, 1, 0);
}

static uint32_t sampleSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment, const void *sample) {
    (void)endpointData, (void)encapsulationId;
    const struct PeerSample *s = sample;
    return sizeFrom(currentAlignment, includeEncapsulation,
                    (uint32_t)strnlen(s->text, PEER_TEXT_MAX - 1) + 1u, s->blobLength);
}

/* The writer history sizes its key buffers without the encapsulation
 * header but writes the header into them: the header is always counted. */
static uint32_t keyMaxSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment) {
    (void)endpointData, (void)encapsulationId, (void)includeEncapsulation;
    uint32_t at = currentAlignment + PEER_ENCAPSULATION_HEADER_SIZE;
    at += pad4(at) + 4u;
    return at - currentAlignment;
}

/* ---- attachment and buffers ---- */

static void *onEndpointAttached(void *participantData,
                                const struct PRESTypePluginEndpointInfo *endpointInfo,
                                int topLevelRegistration, void *containerContext) {
    (void)topLevelRegistration, (void)containerContext;
    if (endpointInfo == NULL) {
        return NULL;
    }
    struct PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        participantData, endpointInfo, createSampleRecord, destroySampleRecord, createSampleRecord,
        destroySampleRecord);
    if (data == NULL) {
        return NULL;
    }
    const uint32_t keySize = keyMaxSize(NULL, 0, CDR_LE, 0);
    if (!PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, endpointInfo, keySize,
                                                                   keySize) ||
        (endpointInfo->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER &&
         !PRESTypePluginDefaultEndpointData_createWriterPool(data, endpointInfo, maxSize, data,
                                                             sampleSize, data))) {
        PRESTypePluginDefaultEndpointData_delete(data);
        return NULL;
    }
    return data;
}

struct PRESTypePlugin *PeerType_newPlugin(enum PeerTypeKind kind, uint32_t maxBlob) {
    struct PRESTypePlugin *plugin = calloc(1, sizeof(*plugin));
    if (plugin == NULL) {
        return NULL;
    }
    g_kind = kind;
    g_maxBlob = maxBlob;
    PeerPlugin_setDefaultSlots(plugin);
    plugin->onEndpointAttached = onEndpointAttached;
    plugin->copySample = copySample;
    plugin->instanceToKeyHash = instanceToKeyHash;
    plugin->serializedSampleToKeyHash = serializedSampleToKeyHash;
    plugin->serialize = serialize;
    plugin->deserialize = deserialize;
    plugin->getSerializedSampleMaxSize = maxSize;
    plugin->getSerializedSampleMinSize = minSize;
    plugin->getSerializedSampleSize = sampleSize;
    plugin->getSerializedKeyMaxSize = keyMaxSize;
    plugin->instanceToKey = instanceToKey;
    plugin->keyToInstance = keyToInstance;
    plugin->serializeKey = serializeKey;
    plugin->deserializeKey = deserializeKey;
    plugin->endpointTypeName = PeerType_typeName(kind);
    return plugin;
}

void PeerType_deletePlugin(struct PRESTypePlugin *plugin) {
    free(plugin);
}
