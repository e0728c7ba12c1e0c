/* The type plugins of pavo_peer's two user types. Samples and keys are
 * PeerSample records from the default endpoint data's pools; received
 * lengths are checked against the stream and the type's limits before any
 * octet is copied. */
#include "pavo_peer_types.h"

#include <stdio.h>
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
/* The largest blob readBlob accepts from the wire, and the blob length maxSize counts with.
   PeerType_newPlugin sets it. */
static uint32_t g_maxBlob = 0;

const char *PeerType_typeName(enum PeerTypeKind kind) {
    switch (kind) {
    case PEER_TYPE_SAMPLE:
        return "peers::Sample";
    case PEER_TYPE_KEYWIDE:
        return "peers::KeyWide";
    default:
        return "KeyedSeq";
    }
}

const char *PeerType_topicName(enum PeerTypeKind kind) {
    switch (kind) {
    case PEER_TYPE_SAMPLE:
        return "Square";
    case PEER_TYPE_KEYWIDE:
        return "KeyWide";
    default:
        return "DDSPerfRDataKS";
    }
}

/* Makes room for length octets and leaves blobLength to the caller. The buffer grows and is not
   shrunk, so a reused record soon stops allocating. When realloc fails the old blob and capacity
   still hold. A length of 0 succeeds at once, and blob may then still be NULL. */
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

static uint32_t pad4(uint32_t offset) {
    /* Offset 6 needs 2 octets and offset 8 none: the outer mask turns the 4 that an aligned offset
       gives into 0. */
    return (4u - (offset & 3u)) & 3u;
}

/* ---- keywide: a key of several members, longer than a key hash ----
 * Written and read through a cursor of its own: its 64-bit member is
 * aligned to 8 in CDR and to 4 in CDR2, as the stream's version says. */

struct WideCursor {
    unsigned char *base; /* alignments count from here */
    /* at and end are offsets from base, and at stays at or below end. The room checks rely on
       this: end - at is unsigned and would wrap to a huge number otherwise. */
    uint32_t at;
    uint32_t end;
    int swap;
    int xcdr2;
};

/* base: where the body starts (alignments count from there). */
static struct WideCursor wideCursorOf(const struct MOXCdrStream *s, char *base) {
    struct WideCursor c;
    c.base = (unsigned char *)base;
    c.at = (uint32_t)(s->currentPosition - base);
    c.end = (uint32_t)(s->buffer + s->bufferLength - base);
    c.swap = s->needByteSwap != 0;
    /* Encapsulation kinds from 0x0006 up are taken as CDR2, which aligns the 64-bit member to 4.
       The stream's kind must therefore be settled before a cursor is made. */
    c.xcdr2 = s->encapsulationKind >= 0x0006;
    return c;
}

/* Moves to the next multiple of alignment: at 4 with alignment 8 skips 4 octets, at 8 skips none.
   Writers fill the gap with zeros, so that no stale memory goes out and the key hash, taken over a
   stack buffer, does not depend on what was there before. Readers pass 0 and leave the received
   octets untouched. */
static int wideAlign(struct WideCursor *c, uint32_t alignment, int zeroFill) {
    const uint32_t pad = (alignment - c->at % alignment) % alignment;
    if (pad > c->end - c->at) {
        return 0;
    }
    if (zeroFill) {
        memset(c->base + c->at, 0, pad);
    }
    c->at += pad;
    return 1;
}

/* A value of size octets (1, 4 or 8) in the cursor's byte order. */
static int widePut(struct WideCursor *c, const void *value, uint32_t size, uint32_t alignment) {
    /* The alignment has to come first, since it moves at and the room is then measured from the
       new place. */
    if (!wideAlign(c, alignment, 1) || size > c->end - c->at) {
        return 0;
    }
    const unsigned char *v = value;
    for (uint32_t i = 0; i < size; ++i) {
        /* With swap set the octets go out last to first; wideGet mirrors this, so both ends handle
           4 and 8 octet values with one loop. */
        c->base[c->at + i] = c->swap ? v[size - 1 - i] : v[i];
    }
    c->at += size;
    return 1;
}

static int wideGet(struct WideCursor *c, void *value, uint32_t size, uint32_t alignment) {
    if (!wideAlign(c, alignment, 0) || size > c->end - c->at) {
        return 0;
    }
    unsigned char *v = value;
    for (uint32_t i = 0; i < size; ++i) {
        v[i] = c->swap ? c->base[c->at + size - 1 - i] : c->base[c->at + i];
    }
    c->at += size;
    return 1;
}

static int widePutOctets(struct WideCursor *c, const void *octets, uint32_t length) {
    if (length > c->end - c->at) {
        return 0;
    }
    memcpy(c->base + c->at, octets, length);
    c->at += length;
    return 1;
}

/* A string with its length (terminator counted) of at most max octets. */
static int widePutString(struct WideCursor *c, const char *text, uint32_t max) {
    /* A text of max octets or more is cut to max - 1, so "abc" gives a length of 4. The terminator
       is put apart from the text, because a cut text has none at that place. */
    const uint32_t length = (uint32_t)strnlen(text, max - 1) + 1u;
    return widePut(c, &length, 4, 4) && widePutOctets(c, text, length - 1u) &&
           widePutOctets(c, "", 1);
}

static int wideGetString(struct WideCursor *c, char *text, uint32_t max) {
    uint32_t length = 0;
    /* The order of the tests matters: a length of 0 is refused before length - 1 serves as an
       index, and the length is held against the room before that octet is read. The destination
       must hold max octets. */
    if (!wideGet(c, &length, 4, 4) || length == 0 || length > max || length > c->end - c->at ||
        c->base[c->at + length - 1] != '\0') {
        return 0;
    }
    memcpy(text, c->base + c->at, length);
    c->at += length;
    return 1;
}

/* The key members that follow from the key index id. */
struct WideKey {
    int32_t id;
    uint64_t big;
    unsigned char tag[6];
    char name[PEER_TEXT_MAX];
};

static void wideKeyOf(int32_t id, struct WideKey *k) {
    /* wideGetKey compares whole records with memcmp, so the padding between members and the tail
       of name after its terminator must be zero here as in the received record. */
    memset(k, 0, sizeof(*k));
    k->id = id;
    /* For id 1 this is 0x00000001A5A5A5A4. Its two halves differ, so a swap or alignment mistake
       changes the value. */
    k->big = ((uint64_t)(uint32_t)id << 32) | (uint32_t)(0xA5A5A5A5u ^ (uint32_t)id);
    for (int i = 0; i < 6; ++i) {
        /* The low octet of id * 7 + i: id 3 gives 21 to 26. */
        k->tag[i] = (unsigned char)((uint32_t)id * 7u + (uint32_t)i);
    }
    snprintf(k->name, sizeof(k->name), "instance %d of the wide key", (int)id);
}

/* The key members in wire order. Counted from base, CDR puts id at 0, big at 8, tag at 16, the
   name's length at 24 and its text at 28; CDR2 puts big at 4, tag at 12, the length at 20 and the
   text at 24. wideGetKey must read in the same order with the same alignments. */
static int widePutKey(struct WideCursor *c, int32_t id) {
    struct WideKey k;
    wideKeyOf(id, &k);
    return widePut(c, &k.id, 4, 4) && widePut(c, &k.big, 8, c->xcdr2 ? 4 : 8) &&
           widePutOctets(c, k.tag, sizeof(k.tag)) && widePutString(c, k.name, PEER_TEXT_MAX);
}

/* The key members; 0 unless they are the ones their id gives. */
static int wideGetKey(struct WideCursor *c, int32_t *id) {
    struct WideKey got;
    struct WideKey expected;
    memset(&got, 0, sizeof(got));
    if (!wideGet(c, &got.id, 4, 4) || !wideGet(c, &got.big, 8, c->xcdr2 ? 4 : 8) ||
        sizeof(got.tag) > c->end - c->at) {
        return 0;
    }
    memcpy(got.tag, c->base + c->at, sizeof(got.tag));
    c->at += (uint32_t)sizeof(got.tag);
    if (!wideGetString(c, got.name, PEER_TEXT_MAX)) {
        return 0;
    }
    /* The id alone determines the other members, so a key damaged or misaligned on the way is
       found by building it again. *id is set even when the comparison fails; callers must go by
       the result. */
    wideKeyOf(got.id, &expected);
    *id = got.id;
    return memcmp(&got, &expected, sizeof(got)) == 0;
}

static int wideWriteBody(struct MOXCdrStream *s, const struct PeerSample *sample, char *base) {
    struct WideCursor c = wideCursorOf(s, base);
    if (!widePutKey(&c, sample->id) || !widePut(&c, &sample->seq, 4, 4) ||
        !widePutString(&c, sample->text, PEER_TEXT_MAX)) {
        return 0;
    }
    /* The cursor is a copy, so the stream's position moves once all members have fitted. After a
       failure it is where it was, though some octets past it may have been written. */
    s->currentPosition = base + c.at;
    return 1;
}

static int wideReadBody(struct MOXCdrStream *s, struct PeerSample *sample, char *base) {
    struct WideCursor c = wideCursorOf(s, base);
    if (!wideGetKey(&c, &sample->id) || !wideGet(&c, &sample->seq, 4, 4) ||
        !wideGetString(&c, sample->text, PEER_TEXT_MAX)) {
        return 0;
    }
    /* This type has no blob; the record may be a reused one, and a length left from earlier must
       not be taken for this sample's. */
    sample->blobLength = 0;
    s->currentPosition = base + c.at;
    return 1;
}

static int wideWriteKey(struct MOXCdrStream *s, int32_t id, char *base) {
    struct WideCursor c = wideCursorOf(s, base);
    if (!widePutKey(&c, id)) {
        return 0;
    }
    s->currentPosition = base + c.at;
    return 1;
}

/* Reads the leading key members and sets just the id in sample. It works on a serialized key and
   on a whole sample alike, because the key members come first in both. */
static int wideReadKey(struct MOXCdrStream *s, struct PeerSample *sample, char *base) {
    struct WideCursor c = wideCursorOf(s, base);
    if (!wideGetKey(&c, &sample->id)) {
        return 0;
    }
    s->currentPosition = base + c.at;
    return 1;
}

/* The key hash: the MD5 digest of the key big-endian, in the encoding
 * version of the sample (the key may be longer than 16 octets). */
static void wideKeyHash(int32_t id, int xcdr2, struct MIGRtpsKeyHash *keyHash) {
    /* The room a CDR key needs at most: id, 4 of padding, big, tag, 2 of padding, the name's
       length and the name. CDR2 needs 4 less. widePutKey therefore cannot run out of room, and its
       result is dropped. */
    unsigned char key[4 + 4 + 8 + 6 + 2 + 4 + PEER_TEXT_MAX];
    struct WideCursor c = {key, 0, (uint32_t)sizeof(key), 0, xcdr2};
    /* Big-endian: swap exactly when this host is little-endian. */
    const uint16_t probe = 1;
    c.swap = *(const unsigned char *)&probe == 1;
    (void)widePutKey(&c, id);
    struct MOXCdrMD5 md5;
    MOXCdrMD5_init(&md5);
    /* Hashes the octets written, not the whole array. The padding before big differs between the
       versions, so one id has a different hash in CDR and in CDR2. */
    MOXCdrMD5_append(&md5, key, (int32_t)c.at);
    MOXCdrMD5_finish(&md5, keyHash->value);
    keyHash->length = 16;
}

/* Takes the offset where the sample starts and returns the offset past its end, not a size;
   callers subtract their own start. nameLength and textLength count the terminators. */
static uint32_t wideSize(uint32_t at, uint32_t nameLength, uint32_t textLength) {
    /* CDR's alignment of the 64-bit member, the larger of the two. */
    at += pad4(at) + 4u;
    at += (8u - at % 8u) % 8u + 8u + 6u;
    at += pad4(at) + 4u + nameLength;
    at += pad4(at) + 4u;
    at += 4u + textLength;
    return at;
}

/* ---- samples and keys ---- */

static void *createSampleRecord(void) {
    /* Zeroed, so that blob is NULL and blobCapacity 0, the empty state PeerSample_reserve starts
       from. */
    return calloc(1, sizeof(struct PeerSample));
}

static void destroySampleRecord(void *record) {
    struct PeerSample *sample = record;
    if (sample != NULL) {
        /* Each record owns its blob, which copySample keeps true by copying the octets and not the
           pointer. */
        free(sample->blob);
        free(sample);
    }
}

static int copySample(void *endpointData, void *destination, const void *source) {
    (void)endpointData;
    struct PeerSample *to = destination;
    const struct PeerSample *from = source;
    /* Room is made before any member is written, so a failed allocation leaves the destination as
       it was. */
    if (!PeerSample_reserve(to, from->blobLength)) {
        return 0;
    }
    to->id = from->id;
    to->seq = from->seq;
    memcpy(to->text, from->text, sizeof(to->text));
    to->blobLength = from->blobLength;
    /* With no blob either pointer may be NULL, which memcpy must not be given even for 0 octets. */
    if (from->blobLength != 0) {
        memcpy(to->blob, from->blob, from->blobLength);
    }
    return 1;
}

/* A key record is a whole PeerSample of which just the id is used; its other members are not
   filled in. */
static int instanceToKey(void *endpointData, void *key, const void *sample) {
    (void)endpointData;
    ((struct PeerSample *)key)->id = ((const struct PeerSample *)sample)->id;
    return 1;
}

/* Sets the id alone; seq, text and blob of the sample keep what they held. */
static int keyToInstance(void *endpointData, void *sample, const void *key) {
    (void)endpointData;
    ((struct PeerSample *)sample)->id = ((const struct PeerSample *)key)->id;
    return 1;
}

/* The key is one 32-bit member: its big-endian octets, zero-padded to 16. */
static void keyHashOf(int32_t id, struct MIGRtpsKeyHash *keyHash) {
    memset(keyHash->value, 0, sizeof(keyHash->value));
    const uint32_t v = (uint32_t)id;
    /* Shifts give the same octets on any host: id 258 becomes 00 00 01 02, then zeros. */
    keyHash->value[0] = (unsigned char)(v >> 24);
    keyHash->value[1] = (unsigned char)(v >> 16);
    keyHash->value[2] = (unsigned char)(v >> 8);
    keyHash->value[3] = (unsigned char)v;
    keyHash->length = 16;
}

static int instanceToKeyHash(void *endpointData, struct MIGRtpsKeyHash *keyHash, const void *sample,
                             uint16_t encapsulationId) {
    (void)endpointData;
    const int32_t id = ((const struct PeerSample *)sample)->id;
    if (g_kind == PEER_TYPE_KEYWIDE) {
        /* The wide key's hash depends on the encoding version. The other types' key is a single
           32-bit member, laid out alike in both, so keyHashOf needs no version. */
        wideKeyHash(id, encapsulationId >= 0x0006, keyHash);
    } else {
        keyHashOf(id, keyHash);
    }
    return 1;
}

/* ---- the wire form ---- */

static int writeOctets(struct MOXCdrStream *s, const unsigned char *octets, uint32_t length) {
    /* Strings and octet sequences share this form, a 32-bit length and then the octets. The room
       is checked after the length is written, since that moves the position. */
    if (!MOXCdrStream_serializeUnsignedLong(s, &length) || PeerCdr_room(s) < length) {
        return 0;
    }
    if (length != 0) {
        memcpy(s->currentPosition, octets, length);
        s->currentPosition += length;
    }
    return 1;
}

static int writeBody(struct MOXCdrStream *s, const struct PeerSample *sample, char *base) {
    uint32_t seq = sample->seq;
    uint32_t id = (uint32_t)sample->id;
    if (g_kind == PEER_TYPE_KEYWIDE) {
        return wideWriteBody(s, sample, base);
    }
    /* The order of members differs by type: keyedseq sends seq, id, blob; the sample type sends
       id, seq, text, blob. readBody and serializedSampleToKeyHash depend on the same order, so a
       change here must be made there too. */
    if (g_kind == PEER_TYPE_KEYEDSEQ) {
        return MOXCdrStream_serializeUnsignedLong(s, &seq) &&
               MOXCdrStream_serializeUnsignedLong(s, &id) &&
               writeOctets(s, sample->blob, sample->blobLength);
    }
    unsigned char text[PEER_TEXT_MAX];
    /* Working on a bounded copy guarantees a terminator: a text with no zero in its first
       PEER_TEXT_MAX - 1 octets is cut there, so the length sent is at most PEER_TEXT_MAX. */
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
    /* The length comes from the wire, so it is held against the octets left and the type's limit
       before anything is allocated for it. blobLength is set last; on failure the record still has
       its earlier blob and a length that fits it. */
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
    /* A length of 0 must be refused before length - 1 is used as an index, and the room checked
       before that octet is read. */
    if (!readU32(s, &length) || length == 0 || length > PEER_TEXT_MAX || length > PeerCdr_room(s) ||
        s->currentPosition[length - 1] != '\0') {
        return 0;
    }
    memcpy(sample->text, s->currentPosition, length);
    s->currentPosition += length;
    return 1;
}

static int readBody(struct MOXCdrStream *s, struct PeerSample *sample, char *base) {
    uint32_t id = 0;
    if (g_kind == PEER_TYPE_KEYWIDE) {
        return wideReadBody(s, sample, base);
    }
    if (g_kind == PEER_TYPE_KEYEDSEQ) {
        /* This type carries no text, and a reused record may still hold one. */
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

/* A serialized key holds the id alone for both narrow types, also for keyedseq, whose whole
   samples put seq before it. For whole samples use readBody or serializedSampleToKeyHash. */
static int readKey(struct MOXCdrStream *s, struct PeerSample *sample, char *base) {
    uint32_t id = 0;
    if (g_kind == PEER_TYPE_KEYWIDE) {
        return wideReadKey(s, sample, base);
    }
    if (!readU32(s, &id)) {
        return 0;
    }
    sample->id = (int32_t)id;
    return 1;
}

/* Where the body's alignments count from: just past the encapsulation
 * header when this call handled it, else where the caller's stream counts
 * from. */
static char *bodyStart(struct MOXCdrStream *s, int withHeader) {
    return withHeader ? s->currentPosition : s->alignBase;
}

/* A header of the encapsulation asked for (plain CDR or CDR2, in the
 * stream's byte order), so that the body's alignment and a reader's follow
 * the same version. */
static void askEncapsulation(struct MOXCdrStream *s, uint16_t encapsulationId) {
    /* Clearing the low bit drops the byte order asked for, and the stream's own is put back:
       0x0006 on a little-endian stream becomes 0x0007. Other encapsulations leave the stream's
       kind unchanged. */
    const uint16_t version = (uint16_t)(encapsulationId & ~1u);
    if (version == 0x0000 || version == 0x0006) {
        s->encapsulationKind = (uint16_t)(version | (s->endian == MOX_CDR_LITTLE_ENDIAN ? 1u : 0u));
    }
}

static int serialize(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                     int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                     void *endpointPluginQos) {
    (void)endpointData, (void)endpointPluginQos;
    if (serializeEncapsulation) {
        /* Must come before the body: wideCursorOf takes the 64-bit member's alignment from the
           kind set here. */
        askEncapsulation(stream, encapsulationId);
    }
    if (serializeEncapsulation && !PeerCdr_writeHeader(stream)) {
        return 0;
    }
    /* Taken between header and body, when the position is just past the header; taken earlier or
       later, the body's padding would be counted from the wrong place. */
    char *const base = bodyStart(stream, serializeEncapsulation);
    return !serializeSample || writeBody(stream, sample, base);
}

static int deserialize(void *endpointData, void **sample, int *dropSample,
                       struct MOXCdrStream *stream, int deserializeEncapsulation,
                       int deserializeSample, void *endpointPluginQos) {
    (void)endpointData, (void)dropSample, (void)endpointPluginQos;
    if (deserializeEncapsulation && !PeerCdr_readHeader(stream)) {
        return 0;
    }
    char *const base = bodyStart(stream, deserializeEncapsulation);
    if (!deserializeSample) {
        return 1;
    }
    /* The caller supplies the record to fill; without one the call fails rather than allocating.
       After a failed read the record may be partly overwritten. */
    return sample != NULL && *sample != NULL && readBody(stream, *sample, base);
}

static int serializeKey(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                        int serializeEncapsulation, uint16_t encapsulationId, int serializeKey,
                        void *endpointPluginQos) {
    (void)endpointData, (void)endpointPluginQos;
    if (serializeEncapsulation) {
        askEncapsulation(stream, encapsulationId);
    }
    if (serializeEncapsulation && !PeerCdr_writeHeader(stream)) {
        return 0;
    }
    char *const base = bodyStart(stream, serializeEncapsulation);
    uint32_t id = (uint32_t)((const struct PeerSample *)sample)->id;
    if (g_kind == PEER_TYPE_KEYWIDE) {
        return !serializeKey || wideWriteKey(stream, (int32_t)id, base);
    }
    /* The id is written without seq even for keyedseq, the form readKey expects. */
    return !serializeKey || MOXCdrStream_serializeUnsignedLong(stream, &id);
}

static int deserializeKey(void *endpointData, void **sample, int *dropSample,
                          struct MOXCdrStream *stream, int deserializeEncapsulation,
                          int deserializeKeyFlag, void *endpointPluginQos) {
    (void)endpointData, (void)dropSample, (void)endpointPluginQos;
    if (deserializeEncapsulation && !PeerCdr_readHeader(stream)) {
        return 0;
    }
    char *const base = bodyStart(stream, deserializeEncapsulation);
    if (!deserializeKeyFlag) {
        return 1;
    }
    return sample != NULL && *sample != NULL && readKey(stream, *sample, base);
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
    char *const base = bodyStart(stream, deserializeEncapsulation);
    if (g_kind == PEER_TYPE_KEYWIDE) {
        /* A scratch record on the stack: wideReadKey sets just its id and allocates no blob, so
           there is nothing to free. */
        struct PeerSample key;
        memset(&key, 0, sizeof(key));
        if (!wideReadKey(stream, &key, base)) {
            return 0;
        }
        /* The version is the one the sample was encoded in, so the hash equals the one
           instanceToKeyHash gives for that id and version. */
        wideKeyHash(key.id, stream->encapsulationKind >= 0x0006, keyHash);
        return 1;
    }
    uint32_t first = 0;
    uint32_t second = 0;
    if (!readU32(stream, &first)) {
        return 0;
    }
    /* The id is the second member here: a sample with seq 7 and id 3 is hashed by its 3, not its
       7. */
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

static uint32_t sizeFrom(uint32_t alignment, int includeEncapsulation, uint32_t textLength,
                         uint32_t blobLength) {
    /* Counts in offsets from the caller's alignment and takes that off at the end. With alignment
       0, the 4-octet header and a blob of 100, keyedseq gives 4 + 8 + 4 + 100 = 116. The sample
       type with a text of 6 gives 4 + 8 + 4 + 6, 2 of padding, then 4 + 100, so 128. */
    uint32_t at = alignment;
    if (includeEncapsulation) {
        at += PEER_ENCAPSULATION_HEADER_SIZE;
    }
    if (g_kind == PEER_TYPE_KEYWIDE) {
        return wideSize(at, PEER_TEXT_MAX, textLength) - alignment;
    }
    at += pad4(at) + 8u; /* two 32-bit members */
    if (g_kind == PEER_TYPE_SAMPLE) {
        at += 4u + textLength;
        /* The text may end at any offset, and the blob's 32-bit length after it is aligned to 4. */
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
    /* An empty text still takes 1 octet, its terminator; the blob may be empty. */
    return sizeFrom(currentAlignment, includeEncapsulation, 1, 0);
}

static uint32_t sampleSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment, const void *sample) {
    (void)endpointData, (void)encapsulationId;
    const struct PeerSample *s = sample;
    /* Cuts the text at the same place as writeBody and widePutString, so that the count agrees
       with the octets they send. */
    return sizeFrom(currentAlignment, includeEncapsulation,
                    (uint32_t)strnlen(s->text, PEER_TEXT_MAX - 1) + 1u, s->blobLength);
}

/* The writer history sizes its key buffers without the encapsulation
 * header but writes the header into them: the header is always counted. */
static uint32_t keyMaxSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment) {
    (void)endpointData, (void)encapsulationId, (void)includeEncapsulation;
    uint32_t at = currentAlignment + PEER_ENCAPSULATION_HEADER_SIZE;
    if (g_kind == PEER_TYPE_KEYWIDE) {
        /* The key members: the sample less its seq and text. */
        return wideSize(at, PEER_TEXT_MAX, 0) - 8u - currentAlignment;
    }
    /* From alignment 0 this comes to 4 of header and 4 of id, 8 octets. */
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
    /* Samples and keys use the same pair of functions, since the key callbacks above treat a key
       as a PeerSample. */
    struct PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        participantData, endpointInfo, createSampleRecord, destroySampleRecord, createSampleRecord,
        destroySampleRecord);
    if (data == NULL) {
        return NULL;
    }
    /* keyMaxSize depends on g_kind, so PeerType_newPlugin must have run before an endpoint
       attaches. */
    const uint32_t keySize = keyMaxSize(NULL, 0, CDR_LE, 0);
    /* The MD5 stream is made for readers and writers, the sample pool for writers alone. If either
       fails, the endpoint data is deleted and the attachment refused with NULL. */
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
    /* The kind and limit are process-wide and the callbacks read them at each call, so making a
       second plugin of another kind would change how the first one reads and writes. */
    g_kind = kind;
    g_maxBlob = maxBlob;
    /* The defaults go in first, so that the type's own functions assigned below replace them; the
       other way round they could be overwritten. */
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
    /* The record is all there is to free: its type name is a string literal, and g_kind and
       g_maxBlob keep their values. */
    free(plugin);
}
