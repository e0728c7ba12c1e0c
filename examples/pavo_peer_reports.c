/* pavo_peer's service request channel: the "DDS_ServiceRequest" type
 * plugin, the built-in channel forwarder of its locator reachability kind,
 * and the writer and reader. Received lengths and counts are checked
 * against the stream and the type's limits before any octet is copied. */
#include "pavo_peer_reports.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "pavo_peer_plugin.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_identity.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_topic.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_worker.h"

/* Carries service requests between participants as samples of one topic: a service id, a 16-octet
   instance that is the key, and a body whose layout depends on the id. Going out, the forwarder
   fills a request from a reachability report, while a topic query is encoded and written directly.
   Coming in, the reader's listener checks the body and passes the request to the participant's or
   the service's dispatch. One static channel holds all handles, so it serves one participant at a
   time; creation goes from type and filter to topic, groups and endpoints, and destruction removes
   the last three in reverse. */
#define TOPIC_NAME "PRESServiceRequest"
#define TYPE_NAME "DDS_ServiceRequest"
#define WRITER_ID 0x00020082u
#define READER_ID 0x00020087u
/* Vendor built-in endpoint mask: the service request writer and reader. */
#define VENDOR_MASK_BITS 0x3u
#define TOPIC_KIND 0xCAu
#define WRITER_GROUP_KIND 0xC8
#define READER_GROUP_KIND 0xC9
#define GROUP_STATUS_MASK 0x1EEFFF
#define ACCESS_SCOPE_TOPIC 1
#define DURABILITY_TRANSIENT_LOCAL 1

#define GUID_SIZE 16u
#define LOCATOR_SIZE 24u /* kind, port, address */
#define REACHABILITY_BODY_MAX (GUID_SIZE + 4u + PRES_LOCATOR_LIST_MAX_COUNT * LOCATOR_SIZE)
/* A topic query's body: its own encapsulation header and its texts. */
#define TOPIC_QUERY_BODY_MAX 1024u
/* Both body layouts share this one array. forwarderFromPres is bounded by the locator count alone,
   so REACHABILITY_BODY_MAX must not exceed this: 41 locators take 20 + 41 * 24 = 1004 octets, 42
   would take 1028. */
#define BODY_MAX TOPIC_QUERY_BODY_MAX
/* The topic queries' filter class (registered in every participant). */
#define SN_FILTER_CLASS "PAVO_PEER_SN"
#define SN_FILTER_EXPRESSION "@sample_identity.sequence_number > %0"

/* One request; the key is the instance. */
struct PeerRequest {
    /* Tells which of the two layouts the body has; receivers look at it before they decode. */
    int32_t serviceId;
    unsigned char instanceId[GUID_SIZE];
    /* Octets of body in use. Both serialize and deserialize refuse more than BODY_MAX. */
    uint32_t bodyLength;
    unsigned char body[BODY_MAX];
};

/* ---- octets ---- */

static void putBe32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static uint32_t getBe32(const unsigned char *p) {
    /* The casts come before the shifts because an octet is promoted to int, where 0x80 shifted by
       24 would not fit. */
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Writes the four words in network order, so the same GUID has the same 16 octets on every host.
   That matters because these octets serve as the key and are compared as they stand. */
static void putGuid(unsigned char *p, const struct MIGRtpsGuid *g) {
    putBe32(p, g->hostId);
    putBe32(p + 4, g->appId);
    putBe32(p + 8, g->instanceId);
    putBe32(p + 12, g->objectId);
}

static void getGuid(const unsigned char *p, struct MIGRtpsGuid *g) {
    g->hostId = getBe32(p);
    g->appId = getBe32(p + 4);
    g->instanceId = getBe32(p + 8);
    g->objectId = getBe32(p + 12);
}

/* The reachability body: the reporter and at most capacity locators; 0
 * for a body too short for what it claims, or with too many locators. */
static int decodeBody(const struct PeerRequest *r, struct MIGRtpsGuid *reporter,
                      struct MOXNetioLocator *locators, uint32_t capacity, uint32_t *count) {
    if (r->bodyLength < GUID_SIZE + 4u || r->bodyLength > REACHABILITY_BODY_MAX) {
        return 0;
    }
    getGuid(r->body, reporter);
    const uint32_t n = getBe32(r->body + GUID_SIZE);
    /* The count is limited before it is multiplied, so the product cannot wrap. The length must
       then match exactly: two locators need 16 + 4 + 2 * 24 = 68 octets, and 67 or 69 are refused. */
    if (n > capacity || n > PRES_LOCATOR_LIST_MAX_COUNT ||
        r->bodyLength != GUID_SIZE + 4u + n * LOCATOR_SIZE) {
        return 0;
    }
    const unsigned char *at = r->body + GUID_SIZE + 4u;
    for (uint32_t i = 0; i < n; ++i, at += LOCATOR_SIZE) {
        struct MOXNetioLocator *l = &locators[i];
        /* Locator members that the body does not carry are left zero. */
        memset(l, 0, sizeof(*l));
        l->kind = (int32_t)getBe32(at);
        l->port = getBe32(at + 4);
        memcpy(l->address.network_ordered_value, at + 8, PAVO_TRANSPORT_ADDRESS_LENGTH);
    }
    *count = n;
    return 1;
}

/* ---- the topic query body ----
 * Its own encapsulation header (CDR little-endian), then, aligned from
 * after it: {string filter_class_name; string filter_expression;
 * sequence<string> filter_parameters; int32 kind; {int32 high; uint32 low}
 * synchronization; string topic_name; octet original_related_reader_guid[16]}
 * (the GUID in network order). The topic query's GUID is the request's
 * instance. */

struct BodyCursor {
    unsigned char *out;      /* writing: NULL when reading */
    const unsigned char *in; /* reading */
    uint32_t at;             /* from the body's start */
    uint32_t end;            /* capacity or length */
};

static const unsigned char kLittleEndianHeader[4] = {0x00, 0x01, 0x00, 0x00};

/* Pads relative to the end of the four-octet header, so c->at must be at least 4. At 13 with n =
   4, (13 - 4) % 4 is 1, so 3 octets of padding lead to 16; at 12 none are needed. The cursor
   functions keep at <= end, which is what stops end - at from wrapping. Padding is zeroed when
   writing and skipped unchecked when reading. */
static int bodyAlign(struct BodyCursor *c, uint32_t n) {
    const uint32_t origin = 4u; /* after the header */
    const uint32_t pad = (n - ((c->at - origin) % n)) % n;
    if (pad > c->end - c->at) {
        return 0;
    }
    if (c->out != NULL) {
        memset(c->out + c->at, 0, pad);
    }
    c->at += pad;
    return 1;
}

/* The room is tested again after the padding, which may have used up the last octets. On failure
   the cursor may already have moved, so callers give up the whole body. */
static int putLe32(struct BodyCursor *c, uint32_t v) {
    if (!bodyAlign(c, 4) || c->end - c->at < 4u) {
        return 0;
    }
    unsigned char *p = c->out + c->at;
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
    c->at += 4u;
    return 1;
}

/* Mirrors putLe32, with the same alignment. Putting the value together octet by octet makes it
   independent of the host's byte order and of the buffer's address. */
static int getLe32(struct BodyCursor *c, uint32_t *v) {
    if (!bodyAlign(c, 4) || c->end - c->at < 4u) {
        return 0;
    }
    const unsigned char *p = c->in + c->at;
    *v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    c->at += 4u;
    return 1;
}

/* A NULL text goes as the empty string. */
static int putString(struct BodyCursor *c, const char *text) {
    const char *t = text != NULL ? text : "";
    const size_t n = strlen(t) + 1u;
    /* The length is limited first so that its cast loses nothing, and the room for the text is
       tested after the length word and its padding are in. "ab" at offset 4 puts the length 3 at 4
       to 7 and the text at 8 to 10; a following word starts at 12. */
    if (n > TOPIC_QUERY_BODY_MAX || !putLe32(c, (uint32_t)n) || c->end - c->at < n) {
        return 0;
    }
    memcpy(c->out + c->at, t, n);
    c->at += (uint32_t)n;
    return 1;
}

/* A string of the body, in place: its length counts its terminator, which
 * must be its only NUL. */
static int getString(struct BodyCursor *c, const char **text, uint32_t *length) {
    uint32_t n = 0;
    if (!getLe32(c, &n) || n == 0 || n > c->end - c->at) {
        return 0;
    }
    const char *t = (const char *)(c->in + c->at);
    /* memchr finds the first NUL, which has to be the last counted octet: "ab" with length 3
       passes, while "a", NUL, "b", NUL with length 4 is refused. The text handed out points into
       the body and lives only as long as it. */
    if (memchr(t, '\0', n) != t + n - 1) {
        return 0;
    }
    *text = t;
    *length = n;
    c->at += n;
    return 1;
}

/* length includes the terminator, so the copy is terminated too. The caller owns the result, which
   is NULL when memory runs out. */
static char *copyText(const char *text, uint32_t length) {
    char *copy = malloc(length);
    if (copy != NULL) {
        memcpy(copy, text, length);
    }
    return copy;
}

/* The parameters of a selection are one buffer of terminated strings. */
static int encodeTopicQuery(struct PeerRequest *r, const struct PRESTopicQuerySelection *s,
                            int64_t synchronization, const char *topicName,
                            const struct MIGRtpsGuid *reader) {
    struct BodyCursor c = {r->body, NULL, 0, TOPIC_QUERY_BODY_MAX};
    memcpy(r->body, kLittleEndianHeader, 4);
    c.at = 4;
    const struct PRESSequenceString *p = &s->filterParameters;
    uint32_t count = 0;
    /* Counts terminators, so "10", NUL, "20", NUL (length 6) holds two strings, at offsets 0 and
       3. Characters after the last NUL are not counted and not sent; for those counted, strlen
       below stops inside the buffer. */
    for (uint32_t i = 0; p->buffer != NULL && i < p->length; ++i) {
        count += p->buffer[i] == '\0' ? 1u : 0u;
    }
    if (!putString(&c, s->filterClassName) || !putString(&c, s->filterExpression) ||
        !putLe32(&c, count)) {
        return 0;
    }
    for (uint32_t i = 0, at = 0; i < count; ++i) {
        const char *text = p->buffer + at;
        if (!putString(&c, text)) {
            return 0;
        }
        at += (uint32_t)strlen(text) + 1u;
    }
    /* The 64-bit value goes as its high word, then its low word, the order in which
       decodeTopicQuery joins them again. */
    if (!putLe32(&c, (uint32_t)s->kind) || !putLe32(&c, (uint32_t)(synchronization >> 32)) ||
        !putLe32(&c, (uint32_t)synchronization) || !putString(&c, topicName) ||
        c.end - c.at < GUID_SIZE) {
        return 0;
    }
    /* The GUID is plain octets and needs no alignment, so it follows the topic name's terminator
       directly. */
    putGuid(r->body + c.at, reader);
    c.at += GUID_SIZE;
    r->bodyLength = c.at;
    return 1;
}

/* The pointers are cleared after freeing, so a second call finds nothing to free. Whatever they
   hold must be NULL or come from malloc, which is why literals must not end up in a selection
   released here. */
static void releaseTopicQuery(struct PRESPsServiceTopicQueryRequest *q) {
    free(q->selection.filterClassName);
    free(q->selection.filterExpression);
    free(q->selection.filterParameters.buffer);
    q->selection.filterClassName = NULL;
    q->selection.filterExpression = NULL;
    PRESSequenceString_initialize(&q->selection.filterParameters);
}

/* Into the service's form, the texts copied (freed by releaseTopicQuery);
 * 0 for a body that does not hold what it claims. */
static int decodeTopicQuery(const struct PeerRequest *r, struct PRESPsServiceTopicQueryRequest *q) {
    if (r->bodyLength < 4u || r->bodyLength > TOPIC_QUERY_BODY_MAX ||
        memcmp(r->body, kLittleEndianHeader, 4) != 0) {
        return 0;
    }
    struct BodyCursor c = {NULL, r->body, 4, r->bodyLength};
    const char *className = NULL;
    const char *expression = NULL;
    uint32_t classLength = 0;
    uint32_t expressionLength = 0;
    uint32_t count = 0;
    /* A string takes at least 5 octets, a length word and a terminator, so a 100-octet body cannot
       hold more than 20. This bounds the loops below before the count is used. */
    if (!getString(&c, &className, &classLength) ||
        !getString(&c, &expression, &expressionLength) || !getLe32(&c, &count) ||
        count > r->bodyLength / 5u) {
        return 0;
    }
    /* The parameters are walked twice: first to check them and add up their lengths, then, from
       this saved position, to copy them into one buffer of exactly that size. "10" and "200" add
       up to 3 + 4 = 7 octets. */
    const uint32_t parametersAt = c.at;
    uint32_t parametersLength = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *text = NULL;
        uint32_t n = 0;
        if (!getString(&c, &text, &n)) {
            return 0;
        }
        parametersLength += n;
    }
    uint32_t kind = 0;
    uint32_t high = 0;
    uint32_t low = 0;
    const char *topicName = NULL;
    uint32_t topicLength = 0;
    /* Exactly the GUID must remain, so both a truncated body and one with extra octets at the end
       are refused. */
    if (!getLe32(&c, &kind) || !getLe32(&c, &high) || !getLe32(&c, &low) ||
        !getString(&c, &topicName, &topicLength) || c.end - c.at != GUID_SIZE) {
        return 0;
    }
    /* Nothing in q has been written up to here, so the refusals above have nothing to release. */
    getGuid(r->body + c.at, &q->readerGuid);
    getGuid(r->instanceId, &q->topicQueryGuid);
    memcpy(q->requestHandle.keyHash, r->instanceId, GUID_SIZE);
    q->requestHandle.length = 16;
    q->requestHandle.kind = 1;
    q->synchronizationValue = (int64_t)(((uint64_t)high << 32) | low);
    q->selection.kind = (int32_t)kind;
    /* Undoes putString's treatment of NULL: an empty class name has length 1 and becomes NULL
       again. The expression is copied even when empty, so on success it is a string that can be
       printed. */
    q->selection.filterClassName = classLength > 1u ? copyText(className, classLength) : NULL;
    q->selection.filterExpression = copyText(expression, expressionLength);
    /* Without parameters the sequence stays as the caller passed it, and the error paths free its
       buffer. The caller must therefore have initialized the selection before decoding. */
    if (parametersLength != 0) {
        /* The strings without their length words. */
        char *buffer = malloc(parametersLength);
        struct BodyCursor again = {NULL, r->body, parametersAt, r->bodyLength};
        uint32_t at = 0;
        for (uint32_t i = 0; buffer != NULL && i < count; ++i) {
            const char *text = NULL;
            uint32_t n = 0;
            (void)getString(&again, &text, &n);
            /* The result of getString can be ignored because the first walk accepted these same
               octets from the same offset. */
            memcpy(buffer + at, text, n);
            at += n;
        }
        q->selection.filterParameters.buffer = buffer;
        q->selection.filterParameters.length = buffer != NULL ? parametersLength : 0;
        q->selection.filterParameters.maximum = buffer != NULL ? (int32_t)parametersLength : 0;
        if (buffer == NULL) {
            releaseTopicQuery(q);
            return 0;
        }
    }
    /* The copies are checked together at the end. A NULL class name counts as a failed allocation
       only if the body had a name to copy. */
    if ((classLength > 1u && q->selection.filterClassName == NULL) ||
        q->selection.filterExpression == NULL) {
        releaseTopicQuery(q);
        return 0;
    }
    return 1;
}

/* ---- the topic queries' filter class ----
 * SN_FILTER_EXPRESSION only, with one integer parameter: the samples whose
 * sequence number is greater. */

static void *snCompile(int32_t context, void *filterObject, const char *expression,
                       const char *const *parameters, int32_t parameterCount,
                       struct MOXCdrTypeCode *typeCode, PRESTypePluginOuterOperation typeOperation,
                       void *previousHandle, int *error) {
    (void)context, (void)filterObject, (void)typeCode, (void)typeOperation;
    *error = 1;
    /* The previous handle is freed whatever the outcome, so after a recompile the caller must use
       the returned handle, even when that is NULL. */
    free(previousHandle);
    if (expression == NULL || strcmp(expression, SN_FILTER_EXPRESSION) != 0 ||
        parameterCount != 1 || parameters == NULL || parameters[0] == NULL) {
        return NULL;
    }
    char *end = NULL;
    const long long above = strtoll(parameters[0], &end, 10);
    /* The whole parameter must be a number: "10" yields a handle holding 10, while "10x" and an
       empty text yield none and leave *error at 1. */
    int64_t *handle = end != parameters[0] && *end == '\0' ? malloc(sizeof(*handle)) : NULL;
    if (handle != NULL) {
        *handle = above;
        *error = 0;
    }
    return handle;
}

/* Looks at the sample's sequence number in the filter information and not at the sample, which is
   why it can also be registered for serialized samples. With a handle of 10, number 10 fails and
   11 passes. Without a handle or information no sample passes. */
static int snEvaluate(int32_t context, void *filterObject, void *handle, const void *sample,
                      const void *filterInformation) {
    (void)context, (void)filterObject, (void)sample;
    const struct PRESFilterSampleInfo *info = filterInformation;
    if (handle == NULL || info == NULL) {
        return 0;
    }
    const int64_t sn = ((int64_t)info->sequenceNumber.high << 32) | info->sequenceNumber.low;
    return sn > *(const int64_t *)handle;
}

static int snQuery(int32_t context, void *filterObject, void *handle, const void *query) {
    (void)context, (void)filterObject, (void)handle, (void)query;
    return 0;
}

static void snFinalize(int32_t context, void *filterObject, void *handle) {
    (void)context, (void)filterObject;
    free(handle);
}

/* ---- the type plugin ---- */

static void *createRecord(void) {
    /* Makes samples and keys alike, as onEndpointAttached passes it for both. A key is thus a full
       record in which just instanceId matters. Zeroing gives a fresh record an empty body. */
    return calloc(1, sizeof(struct PeerRequest));
}

static void destroyRecord(void *record) {
    free(record);
}

/* The record holds no pointers, so copying its octets gives an independent sample. A pointer
   member added later would need its own copy here and in destroyRecord. */
static int copySample(void *endpointData, void *destination, const void *source) {
    (void)endpointData;
    memcpy(destination, source, sizeof(struct PeerRequest));
    return 1;
}

/* Leaves the rest of the key record as it was; users of a key must not read its service id or
   body. */
static int instanceToKey(void *endpointData, void *key, const void *sample) {
    (void)endpointData;
    memcpy(((struct PeerRequest *)key)->instanceId,
           ((const struct PeerRequest *)sample)->instanceId, GUID_SIZE);
    return 1;
}

static int keyToInstance(void *endpointData, void *sample, const void *key) {
    (void)endpointData;
    memcpy(((struct PeerRequest *)sample)->instanceId,
           ((const struct PeerRequest *)key)->instanceId, GUID_SIZE);
    return 1;
}

/* The key is exactly 16 octets, as long as the hash, so it is used directly without a digest. The
   three ways to a hash or handle here (from a sample, from serialized octets, in decodeTopicQuery)
   must stay the same, or one instance would appear as two. */
static void keyHashOf(const unsigned char *instance, struct MIGRtpsKeyHash *keyHash) {
    memcpy(keyHash->value, instance, GUID_SIZE);
    keyHash->length = 16;
}

static int instanceToKeyHash(void *endpointData, struct MIGRtpsKeyHash *keyHash, const void *sample,
                             uint16_t encapsulationId) {
    (void)endpointData, (void)encapsulationId;
    keyHashOf(((const struct PeerRequest *)sample)->instanceId, keyHash);
    return 1;
}

/* Copies all or nothing: without room the position stays put. No alignment is added, which fits
   octet arrays; the word that follows is aligned by the stream. */
static int writeRaw(struct MOXCdrStream *s, const unsigned char *octets, uint32_t length) {
    if (PeerCdr_room(s) < length) {
        return 0;
    }
    if (length != 0) {
        memcpy(s->currentPosition, octets, length);
        s->currentPosition += length;
    }
    return 1;
}

/* Checks the stream but not the destination, so the caller must first make sure that length octets
   fit there. */
static int readRaw(struct MOXCdrStream *s, unsigned char *octets, uint32_t length) {
    if (PeerCdr_room(s) < length) {
        return 0;
    }
    if (length != 0) {
        memcpy(octets, s->currentPosition, length);
        s->currentPosition += length;
    }
    return 1;
}

static int serialize(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                     int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                     void *endpointPluginQos) {
    (void)endpointData, (void)encapsulationId, (void)endpointPluginQos;
    if (serializeEncapsulation && !PeerCdr_writeHeader(stream)) {
        return 0;
    }
    if (!serializeSample) {
        return 1;
    }
    const struct PeerRequest *r = sample;
    uint32_t serviceId = (uint32_t)r->serviceId;
    uint32_t length = r->bodyLength;
    /* The length is tested first, so a bad one writes no part of the payload and does not read
       past the array. The order is service id, instance, length, body: a 68-octet body takes 4 +
       16 + 4 + 68 = 92 octets after the header. deserialize, sizeOf and serializedSampleToKeyHash
       depend on this order. */
    return length <= BODY_MAX && MOXCdrStream_serializeUnsignedLong(stream, &serviceId) &&
           writeRaw(stream, r->instanceId, GUID_SIZE) &&
           MOXCdrStream_serializeUnsignedLong(stream, &length) && writeRaw(stream, r->body, length);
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
    if (sample == NULL || *sample == NULL) {
        return 0;
    }
    struct PeerRequest *r = *sample;
    uint32_t serviceId = 0;
    uint32_t length = 0;
    /* The length is compared with the array before the body is read, because a long stream could
       hold more than the record. Service id and body length are stored after everything has been
       read, though a failure may already have changed the instance. */
    if (!MOXCdrStream_deserializeUnsignedLong(stream, &serviceId) ||
        !readRaw(stream, r->instanceId, GUID_SIZE) ||
        !MOXCdrStream_deserializeUnsignedLong(stream, &length) || length > BODY_MAX ||
        !readRaw(stream, r->body, length)) {
        return 0;
    }
    r->serviceId = (int32_t)serviceId;
    r->bodyLength = length;
    return 1;
}

static int serializeKey(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                        int serializeEncapsulation, uint16_t encapsulationId, int serializeKeyFlag,
                        void *endpointPluginQos) {
    (void)endpointData, (void)encapsulationId, (void)endpointPluginQos;
    if (serializeEncapsulation && !PeerCdr_writeHeader(stream)) {
        return 0;
    }
    /* A serialized key is the 16 instance octets alone, without the service id that precedes them
       in a full sample. deserializeKey expects the same. */
    return !serializeKeyFlag ||
           writeRaw(stream, ((const struct PeerRequest *)sample)->instanceId, GUID_SIZE);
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
    return sample != NULL && *sample != NULL &&
           readRaw(stream, ((struct PeerRequest *)*sample)->instanceId, GUID_SIZE);
}

/* The key follows the 32-bit service id. */
static int serializedSampleToKeyHash(void *endpointData, struct MOXCdrStream *stream,
                                     struct MIGRtpsKeyHash *keyHash, int deserializeEncapsulation,
                                     void *endpointPluginQos) {
    (void)endpointData, (void)endpointPluginQos;
    if (deserializeEncapsulation && !PeerCdr_readHeader(stream)) {
        return 0;
    }
    /* Reads the first 20 octets and stops, so the hash does not depend on whether the length and
       body that follow are well formed. */
    uint32_t serviceId = 0;
    unsigned char instance[GUID_SIZE];
    if (!MOXCdrStream_deserializeUnsignedLong(stream, &serviceId) ||
        !readRaw(stream, instance, GUID_SIZE)) {
        return 0;
    }
    keyHashOf(instance, keyHash);
    return 1;
}

/* Returns the octets added from the given alignment, padding included. From 0 with a header and a
   68-octet body that is 4 + 24 + 68 = 96; from 2 with neither, 2 of padding and 24 make 26.
   Padding is needed once, since the fields before the body are multiples of four. It must agree
   with serialize, because writer buffers are sized through it. */
static uint32_t sizeOf(uint32_t alignment, int includeEncapsulation, uint32_t bodyLength) {
    uint32_t at = alignment;
    if (includeEncapsulation) {
        at += PEER_ENCAPSULATION_HEADER_SIZE;
    }
    at += (4u - (at & 3u)) & 3u;
    at += 4u + GUID_SIZE + 4u + bodyLength;
    return at - alignment;
}

/* Assumes a full body: 4 + 24 + 1024 = 1052 octets from alignment 0 with the header. Raising
   BODY_MAX raises this with it. */
static uint32_t maxSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                        uint32_t currentAlignment) {
    (void)endpointData, (void)encapsulationId;
    return sizeOf(currentAlignment, includeEncapsulation, BODY_MAX);
}

static uint32_t minSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                        uint32_t currentAlignment) {
    (void)endpointData, (void)encapsulationId;
    return sizeOf(currentAlignment, includeEncapsulation, 0);
}

static uint32_t sampleSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment, const void *sample) {
    (void)endpointData, (void)encapsulationId;
    return sizeOf(currentAlignment, includeEncapsulation,
                  ((const struct PeerRequest *)sample)->bodyLength);
}

/* The header is always counted (see pavo_peer_types.c). */
static uint32_t keyMaxSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment) {
    (void)endpointData, (void)encapsulationId, (void)includeEncapsulation;
    /* From alignment 0 this is 4 + 16 = 20 octets; from 1, three octets of padding make it 23. */
    return PEER_ENCAPSULATION_HEADER_SIZE + GUID_SIZE + ((4u - (currentAlignment & 3u)) & 3u);
}

/* Builds the endpoint data that the shared slots expect. Both roles get the key hash stream, but a
   writer also gets a pool of serialization buffers, sized by maxSize and sampleSize. If either
   step fails, the data is deleted and NULL returned, so a half-built endpoint is not handed on. */
static void *onEndpointAttached(void *participantData,
                                const struct PRESTypePluginEndpointInfo *endpointInfo,
                                int topLevelRegistration, void *containerContext) {
    (void)topLevelRegistration, (void)containerContext;
    if (endpointInfo == NULL) {
        return NULL;
    }
    struct PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        participantData, endpointInfo, createRecord, destroyRecord, createRecord, destroyRecord);
    if (data == NULL) {
        return NULL;
    }
    const uint32_t keySize = keyMaxSize(NULL, 0, 0x0001, 0);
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

static void fillPlugin(struct PRESTypePlugin *plugin) {
    memset(plugin, 0, sizeof(*plugin));
    /* Comes after the memset, which would wipe these slots, and before the assignments below,
       which add what depends on the record's layout. */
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
    plugin->endpointTypeName = TYPE_NAME;
}

/* ---- the forwarder ---- */

static int carried(const char *typeName, int32_t classId) {
    /* Accepts both kinds, but forwarderCreate and forwarderFromPres narrow this to reachability:
       outgoing topic queries are encoded by PeerReports_queryTopic and do not pass through the
       forwarder. Incoming ones do use forwarderToPres. */
    return typeName != NULL && strcmp(typeName, PRES_SERVICE_REQUEST_TOPIC_NAME) == 0 &&
           (classId == PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY ||
            classId == PRES_SERVICE_REQUEST_KIND_TOPIC_QUERY);
}

/* creation: the writing participant's GUID prefix. */
static void *forwarderCreate(const char *typeName, int32_t classId, void *creation,
                             struct REDAWorker *worker) {
    (void)worker;
    if (!carried(typeName, classId) || classId != PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY ||
        creation == NULL) {
        return NULL;
    }
    struct PeerRequest *r = calloc(1, sizeof(*r));
    if (r == NULL) {
        return NULL;
    }
    const uint32_t *prefix = creation;
    /* The prefix is completed with a fixed object id, so the reports of one participant share one
       instance. A newer report then updates that instance instead of adding another. */
    const struct MIGRtpsGuid instance = {prefix[0], prefix[1], prefix[2], 0x000001C1u};
    r->serviceId = classId;
    putGuid(r->instanceId, &instance);
    return r;
}

static void forwarderDelete(const char *typeName, int32_t classId, void *channel, void *sample,
                            struct REDAWorker *worker) {
    (void)typeName, (void)classId, (void)channel, (void)worker;
    free(sample);
}

/* metadata: the service's form of the report. */
static int forwarderFromPres(const char *typeName, int32_t classId, int32_t reserved, void *sample,
                             void *metadata, void *channel) {
    (void)reserved, (void)channel;
    if (!carried(typeName, classId) || classId != PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY ||
        sample == NULL || metadata == NULL) {
        return 0;
    }
    struct PeerRequest *r = sample;
    const struct PRESLocatorReachabilitySample *report = metadata;
    putGuid(r->body, &report->participantGuid);
    uint32_t n = 0;
    unsigned char *at = r->body + GUID_SIZE + 4u;
    /* Stops at the list limit, and locators beyond it are left out. The count is written after the
       loop, once it is known, into the gap kept between the GUID and the first locator. Three
       locators give a length of 20 + 3 * 24 = 92. */
    for (const struct REDAInlineListNode *node = REDAInlineList_getFirst(&report->locators.parent);
         node != NULL && n < PRES_LOCATOR_LIST_MAX_COUNT; node = node->next, ++n) {
        const struct MOXNetioLocator *l =
            &((const struct MOXNetioLocatorInlineNode *)node)->locator;
        putBe32(at, (uint32_t)l->kind);
        putBe32(at + 4, l->port);
        memcpy(at + 8, l->address.network_ordered_value, PAVO_TRANSPORT_ADDRESS_LENGTH);
        at += LOCATOR_SIZE;
    }
    putBe32(r->body + GUID_SIZE, n);
    r->bodyLength = GUID_SIZE + 4u + n * LOCATOR_SIZE;
    return 1;
}

/* Nothing to give back: forwarderFromPres fills the sample it is handed and allocates nothing. The
   sample itself is freed in forwarderDelete. */
static void forwarderReturnSample(const char *typeName, int32_t classId, void *channel,
                                  void *sample, struct REDAWorker *worker) {
    (void)typeName, (void)classId, (void)channel, (void)sample, (void)worker;
}

/* Reachability: channel is the service's locator pool, which lends the
 * list's nodes. A topic query: presSample is the service's request. */
static int forwarderToPres(const char *typeName, int32_t classId, int32_t reserved,
                           void *presSample, const void *sample, void *channel) {
    (void)reserved;
    if (classId == PRES_SERVICE_REQUEST_KIND_TOPIC_QUERY) {
        return carried(typeName, classId) && presSample != NULL && sample != NULL &&
               decodeTopicQuery(sample, presSample);
    }
    struct PRESLocatorReachabilitySample *report = presSample;
    struct REDAFastBufferPool *pool = channel;
    if (!carried(typeName, classId) || report == NULL || sample == NULL || pool == NULL) {
        return 0;
    }
    struct MOXNetioLocator locators[PRES_LOCATOR_LIST_MAX_COUNT];
    uint32_t count = 0;
    /* Set up before decoding, so that after a later failure forwarderReturnPres still finds a
       proper list, empty or partly filled. */
    REDAInlineList_initialize(&report->locators.parent);
    if (!decodeBody(sample, &report->participantGuid, locators, PRES_LOCATOR_LIST_MAX_COUNT,
                    &count)) {
        return 0;
    }
    /* The locators are decoded into a local array first, so a malformed body takes no nodes from
       the pool. */
    for (uint32_t i = 0; i < count; ++i) {
        struct MOXNetioLocatorInlineNode *node = REDAFastBufferPool_getBufferWithSize(pool, -1);
        if (node == NULL) {
            return 0; /* the nodes taken so far go back with the loan */
        }
        memset(node, 0, sizeof(*node));
        node->locator = locators[i];
        REDAInlineList_addNodeToBackEA(&report->locators.parent, &node->parent);
    }
    return 1;
}

static void forwarderReturnPres(const char *typeName, int32_t classId, void *channel,
                                void *presSample, struct REDAWorker *worker) {
    (void)typeName, (void)worker;
    if (classId == PRES_SERVICE_REQUEST_KIND_TOPIC_QUERY) {
        if (presSample != NULL) {
            releaseTopicQuery(presSample);
        }
        return;
    }
    struct PRESLocatorReachabilitySample *report = presSample;
    struct REDAFastBufferPool *pool = channel;
    if (report == NULL || pool == NULL) {
        return;
    }
    struct REDAInlineListNode *node = REDAInlineList_getFirst(&report->locators.parent);
    while (node != NULL) {
        /* Read before the node is returned, since the pool may reuse its memory from then on. */
        struct REDAInlineListNode *next = node->next;
        REDAFastBufferPool_returnBuffer(pool, node);
        node = next;
    }
    /* Emptied so that a second return does not hand the same nodes back twice. */
    REDAInlineList_initialize(&report->locators.parent);
}

/* The initializer is positional, so the functions must stay in the order of the structure's
   members: create, delete, from the service's form, return sample, to the service's form, return
   that form. */
static struct PRESPsServiceBuiltinChannelForwarder g_forwarder = {
    forwarderCreate,       forwarderDelete, forwarderFromPres,
    forwarderReturnSample, forwarderToPres, forwarderReturnPres};

/* The table is static: it stays valid for the life of the process and must not be freed. */
struct PRESPsServiceBuiltinChannelForwarder *PeerReports_forwarder(void) {
    return &g_forwarder;
}

/* ---- the endpoints ---- */

struct Channel {
    struct PRESPsReaderListener listener; /* first: the listener's argument */
    struct PRESParticipant *participant;
    struct PRESPsService *service;
    struct PRESTopic *topic;
    void *writerGroup;
    void *readerGroup;
    /* Also tells whether the channel exists: PeerReports_queryTopic refuses to run while it is
       NULL. */
    struct PRESLocalEndpoint *writer;
    struct PRESLocalEndpoint *reader;
};

/* All zero while there is no channel. The participant in it marks the owner, which
   PeerReports_destroy checks. */
static struct Channel g_channel;
/* The participant unregisters its types at its shutdown, after the
 * channel is gone. */
static struct PRESTypePlugin g_plugin;

static void printGuid(const struct MIGRtpsGuid *g) {
    printf("%08x%08x%08x%08x", g->hostId, g->appId, g->instanceId, g->objectId);
}

/* A topic query goes straight to the pub/sub service's dispatch, outside
 * any area: the participant's dispatch would hold the participant's area,
 * and the writers' records the query reaches lie in their publishers'
 * areas, which rank below it. */
static void onTopicQuery(struct Channel *c, const struct PeerRequest *r,
                         const struct PRESSampleInfo *info, struct REDAWorker *worker) {
    /* The decoded form serves to check the body and to print it; the dispatch below is given the
       raw request. It is released here because decoding allocated its texts. */
    struct PRESPsServiceTopicQueryRequest q;
    memset(&q, 0, sizeof(q));
    PRESTopicQuerySelection_initialize(&q.selection);
    if (!decodeTopicQuery(r, &q)) {
        printf("topic query refused: malformed\n");
        fflush(stdout);
        return;
    }
    int failReason = 0;
    const int dispatched = PRESPsService_dispatchBuiltinChannelSample(
        &c->service->parent, &failReason, PRES_SERVICE_REQUEST_TOPIC_NAME, r->serviceId, NULL,
        (void *)r, (void *)info, worker);
    printf("topic query ");
    printGuid(&q.topicQueryGuid);
    printf(" from ");
    printGuid(&q.readerGuid);
    printf(" expression=\"%s\"%s\n", q.selection.filterExpression,
           dispatched ? "" : " (not applied)");
    fflush(stdout);
    releaseTopicQuery(&q);
}

/* On a receive thread: each report goes to the participant's dispatch,
 * inside the participant's area, and is printed. */
static void onRequests(void *listener, struct PRESLocalEndpoint *reader,
                       struct REDAWorker *worker) {
    struct Channel *c = listener;
    void **data = NULL;
    struct PRESLoanedSampleInfo **infos = NULL;
    int32_t dataCount = 0;
    int32_t count = 0;
    int32_t reason = 0;
    if (!PRESPsReader_take((struct PRESPsReader *)(void *)reader, &reason, &data, &dataCount,
                           &infos, &count, -1, -1, -1, -1, worker)) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        /* There may be more infos than data; a missing sample becomes NULL and is passed over
           below. */
        const struct PeerRequest *r = i < dataCount ? data[i] : NULL;
        /* Samples without valid data, such as a disposal, have no body to decode, so both branches
           test for it first. Topic queries are dealt with here, before the participant's area is
           entered further down. */
        if (r != NULL && infos[i]->info.validData &&
            r->serviceId == PRES_SERVICE_REQUEST_KIND_TOPIC_QUERY) {
            onTopicQuery(c, r, &infos[i]->info, worker);
            continue;
        }
        if (r == NULL || !infos[i]->info.validData ||
            r->serviceId != PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY) {
            continue;
        }
        struct MIGRtpsGuid reporter;
        struct MOXNetioLocator locators[PRES_LOCATOR_LIST_MAX_COUNT];
        uint32_t n = 0;
        /* Decoded for the check and for the printed line; the dispatch gets the original sample. A
           malformed report is skipped with continue, since a return would leave the loan
           unreturned. */
        if (!decodeBody(r, &reporter, locators, PRES_LOCATOR_LIST_MAX_COUNT, &n)) {
            printf("locator report refused: malformed\n");
            continue;
        }
        int dispatched = 0;
        int failReason = 0;
        /* If the area cannot be entered, dispatched stays 0 and the line says "(not applied)".
           Leaving belongs inside this branch, to pair with an enter that succeeded. */
        if (REDAWorker_enterExclusiveArea(worker, NULL, c->participant->exclusiveArea)) {
            dispatched = PRESParticipant_dispatchBuiltinChannelSample(
                c->participant, &failReason, PRES_SERVICE_REQUEST_TOPIC_NAME, r->serviceId, NULL,
                data[i], &infos[i]->info, worker);
            (void)REDAWorker_leaveExclusiveArea(worker, NULL, c->participant->exclusiveArea);
        }
        printf("locator report from %08x%08x%08x reachable=%u%s\n", reporter.hostId, reporter.appId,
               reporter.instanceId, n, dispatched ? "" : " (not applied)");
        fflush(stdout);
    }
    /* Returns the loan once for all samples, after the loop, because data[i] and infos[i] may not
       be used afterwards. */
    if (data != NULL || infos != NULL) {
        (void)PRESPsReader_finish((struct PRESPsReader *)(void *)reader, data, infos, count, 0,
                                  worker);
    }
}

/* Returns 0 so that a caller can report and leave in one statement. */
static int failed(const char *what) {
    fprintf(stderr, "pavo_peer: cannot create the service request %s\n", what);
    return 0;
}

/* Stores each handle in the static channel as soon as it exists and does not clean up on failure.
   After a 0 result PeerReports_destroy can still remove what was made, as the participant is
   recorded first. */
int PeerReports_create(struct PRESParticipant *participant, struct PRESPsService *service,
                       struct REDAExclusiveArea *area, struct REDAWorker *worker) {
    struct Channel *c = &g_channel;
    /* Forgets earlier handles, so a previous channel must be destroyed before this call. */
    memset(c, 0, sizeof(*c));
    c->participant = participant;
    c->service = service;
    c->listener.onDataAvailable = onRequests;
    /* The table has to be complete before it is registered and to stay in place afterwards, hence
       the static. */
    fillPlugin(&g_plugin);
    int reason = 0;
    if (!PRESParticipant_registerType(participant, &reason, &g_plugin, TYPE_NAME, NULL, worker)) {
        return failed("type");
    }
    struct PRESContentFilter snFilter;
    memset(&snFilter, 0, sizeof(snFilter));
    snFilter.compile = snCompile;
    snFilter.evaluate = snEvaluate;
    snFilter.evaluateOnSerialized = snEvaluate;
    snFilter.query = snQuery;
    snFilter.finalize = snFinalize;
    /* Registered under the name that PeerReports_queryTopic puts into its selections; the two must
       stay the same. */
    if (!PRESParticipant_registerContentFilterType(participant, &reason, SN_FILTER_CLASS, &snFilter,
                                                   0, worker)) {
        return failed("filter class");
    }
    struct PRESTopicProperty topicProperty;
    PRESTopicProperty_getDefault(&topicProperty);
    c->topic = PRESParticipant_createTopic(participant, &reason, NULL, TOPIC_NAME, TYPE_NAME,
                                           TOPIC_KIND, &topicProperty, NULL, 0, worker);
    if (c->topic == NULL || !PRESTopic_enable(c->topic, NULL, worker)) {
        return failed("topic");
    }
    /* The remote pair a participant asserts for us asks for topic scope. */
    struct PRESPsWriterGroupProperty publisher;
    struct PRESPsReaderGroupProperty subscriber;
    PRESPsWriterGroupProperty_getDefault(&publisher);
    PRESPsReaderGroupProperty_getDefault(&subscriber);
    publisher.presentation.presentation.accessScope = ACCESS_SCOPE_TOPIC;
    subscriber.presentation.presentation.accessScope = ACCESS_SCOPE_TOPIC;
    c->writerGroup =
        PRESParticipant_createGroup(participant, &reason, NULL, NULL, WRITER_GROUP_KIND, &publisher,
                                    NULL, GROUP_STATUS_MASK, area, worker);
    c->readerGroup =
        PRESParticipant_createGroup(participant, &reason, NULL, NULL, READER_GROUP_KIND,
                                    &subscriber, NULL, GROUP_STATUS_MASK, area, worker);
    /* The groups are enabled before endpoints are created in them. */
    if (c->writerGroup == NULL || c->readerGroup == NULL ||
        !PRESPsService_enableGroup(&service->parent, &reason, c->writerGroup, worker) ||
        !PRESPsService_enableGroup(&service->parent, &reason, c->readerGroup, worker)) {
        return failed("groups");
    }
    struct PRESPsSrWriterProperty w;
    struct PRESPsSrReaderProperty r;
    PRESPsSrWriterProperty_initialize(&w);
    PRESPsSrReaderProperty_initialize(&r);
    /* Both sides get the same reliability and durability, because a reader that asks for more than
       the writer offers does not match it. With transient-local durability, a participant
       discovered later is still sent the samples the writer has kept. */
    w.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    r.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    w.durability.kind = DURABILITY_TRANSIENT_LOCAL;
    r.durability.kind = DURABILITY_TRANSIENT_LOCAL;
    /* Sets the matching bit and clears the announcement bit, leaving the others alone. The cast is
       needed because the operators work on int. */
    w.kindMask = (uint16_t)((w.kindMask | PRES_PS_SERVICE_KIND_MASK_MATCHING) &
                            ~PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT);
    r.kindMask = (uint16_t)((r.kindMask | PRES_PS_SERVICE_KIND_MASK_MATCHING) &
                            ~PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT);
    w.vendorId = 0x0101;
    r.vendorId = 0x0101;
    /* A participant sends itself no report. */
    w.ownMatch = 0;
    r.ownMatch = 0;
    /* The reports go to this reader's own listener (the built-in
     * subscriber has none). */
    r.immutableWord5 = 1;
    c->writer =
        PRESParticipant_createLocalEndpoint(participant, &reason, NULL, c->writerGroup, c->topic,
                                            (int32_t)WRITER_ID, &w, NULL, 0, 0, worker);
    /* The listener is passed at creation, before the reader is enabled, so no sample can arrive
       without it. */
    c->reader = PRESParticipant_createLocalEndpoint(participant, &reason, NULL, c->readerGroup,
                                                    c->topic, (int32_t)READER_ID, &r, &c->listener,
                                                    0, (int32_t)PRES_STATUS_DATA_AVAILABLE, worker);
    /* The bits in the participant's endpoint mask are set after this check, so they are not raised
       for a pair that could not be enabled. */
    if (c->writer == NULL || c->reader == NULL ||
        !PRESPsService_enableLocalEndpoint(&service->parent, &reason, c->writer, worker) ||
        !PRESPsService_enableLocalEndpoint(&service->parent, &reason, c->reader, worker)) {
        return failed("writer and reader");
    }
    (void)PRESParticipant_setBitInVendorBuiltinEndpointMask(participant, NULL, VENDOR_MASK_BITS, 1);
    return 1;
}

void PeerReports_destroy(struct PRESParticipant *participant, struct REDAWorker *worker) {
    struct Channel *c = &g_channel;
    /* Does nothing for a participant that does not own the channel, which includes a repeated
       call, since the owner is cleared at the end. */
    if (c->participant != participant) {
        return;
    }
    int reason = 0;
    /* The handles are tested one by one because creation may have stopped halfway. The order
       matters: an endpoint is destroyed through its group, so the groups outlive the endpoints and
       the topic goes last. */
    if (c->reader != NULL) {
        (void)PRESParticipant_destroyLocalEndpoint(participant, &reason, c->readerGroup, c->reader,
                                                   worker);
    }
    if (c->writer != NULL) {
        (void)PRESParticipant_destroyLocalEndpoint(participant, &reason, c->writerGroup, c->writer,
                                                   worker);
    }
    if (c->readerGroup != NULL) {
        (void)PRESParticipant_destroyGroup(participant, &reason, c->readerGroup, worker);
    }
    if (c->writerGroup != NULL) {
        (void)PRESParticipant_destroyGroup(participant, &reason, c->writerGroup, worker);
    }
    if (c->topic != NULL) {
        (void)PRESParticipant_destroyTopic(participant, &reason, c->topic, worker);
    }
    memset(c, 0, sizeof(*c));
}

int PeerReports_queryTopic(struct PRESLocalEndpoint *reader, const char *topicName,
                           const char *above, struct REDAWorker *worker) {
    struct Channel *c = &g_channel;
    if (c->writer == NULL || reader == NULL) {
        fprintf(stderr, "pavo_peer: a topic query needs --reports\n");
        return 0;
    }
    /* Counts the queries of the whole process, giving object ids 0x7F000001, 0x7F000002 and so on,
       so two queries of one participant differ. It is a plain static, so calls must not overlap. */
    static uint32_t queries;
    const struct MIGRtpsGuid readerGuid = reader->head.entity.guid;
    const struct MIGRtpsGuid guid = {readerGuid.hostId, readerGuid.appId, readerGuid.instanceId,
                                     0x7F000000u + ++queries};
    struct PRESTopicQuerySelection selection;
    PRESTopicQuerySelection_initialize(&selection);
    /* The casts drop const because the members are not const. These are literals, so this
       selection must not go to releaseTopicQuery, which would free them. */
    selection.filterClassName = (char *)(uintptr_t)SN_FILTER_CLASS;
    selection.filterExpression = (char *)(uintptr_t)SN_FILTER_EXPRESSION;
    selection.kind = PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT;
    (void)PRESSequenceString_initializeFromString(&selection.filterParameters,
                                                  (int32_t)strlen(above) + 1, above);
    /* Includes the terminator, so "10" gives 3. encodeTopicQuery counts parameters by their NULs
       and would find none without it. */
    selection.filterParameters.length = (uint32_t)strlen(above) + 1u;
    struct PRESOctetGuid octets;
    PRESOctetGuid_from_mig_guid(&octets, &guid);
    /* The query is created and enabled at the reader before the request is sent, so no answer can
       come ahead of it. It gets the GUID that also becomes the request's instance, which is how
       the two belong together. */
    struct PRESTopicQuery *query = PRESPsReader_createTopicQuery(
        (struct PRESPsReader *)(void *)reader, &octets, &selection, worker);
    if (query == NULL || !PRESTopicQuery_enable(query, worker)) {
        fprintf(stderr, "pavo_peer: cannot create the topic query\n");
        return 0;
    }
    struct PeerRequest *request = calloc(1, sizeof(*request));
    int reason = 0;
    int ok = request != NULL;
    if (ok) {
        request->serviceId = PRES_SERVICE_REQUEST_KIND_TOPIC_QUERY;
        putGuid(request->instanceId, &guid);
        /* Encodes the selection that the query itself holds, with a synchronization value of 0. */
        ok = encodeTopicQuery(request, PRESTopicQuery_getSelection(query), 0, topicName,
                              &readerGuid) &&
             PRESPsWriter_writeInternal(c->writer, NULL, &reason, -1, NULL, NULL, request, NULL,
                                        worker);
    }
    /* Freed on success and failure alike; after a failed allocation it is NULL, which free
       accepts. The reason printed below stays 0 unless the write was reached, because allocation
       and encoding do not set it. */
    free(request);
    if (!ok) {
        fprintf(stderr, "pavo_peer: cannot send the topic query (%d)\n", reason);
        return 0;
    }
    printf("topic query ");
    printGuid(&guid);
    printf(" of reader ");
    printGuid(&readerGuid);
    printf(" sent\n");
    fflush(stdout);
    return 1;
}
