/* The type-independent parts of pavo_peer's type plugins. */
#include "pavo_peer_plugin.h"

#include "cdr/cdr_stream.h"
#include "pres/pres_participantType.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_buffer.h"

/* Forwards a type plugin's type-independent callbacks to the library's default participant and
   endpoint data, and reads and writes the four-octet header in front of a serialized sample. The
   endpoint data that a plugin's attach callback returns comes back as the untyped first argument
   of the endpoint callbacks, so it has to be the default kind for the conversion here to hold. A
   plugin takes these callbacks over through one call and adds its own serialization, which uses
   the header and room helpers on the stream it is given. */
static struct PRESTypePluginDefaultEndpointData *defaultsOf(void *endpointData) {
    return endpointData;
}

static void *createSample(void *endpointData) {
    return PRESTypePluginDefaultEndpointData_createSample(defaultsOf(endpointData));
}

static void destroySample(void *endpointData, void *sample) {
    PRESTypePluginDefaultEndpointData_deleteSample(defaultsOf(endpointData), sample);
}

static void *getSample(void *endpointData, void **handle) {
    return PRESTypePluginDefaultEndpointData_getSample(defaultsOf(endpointData), handle);
}

static void returnSample(void *endpointData, void *sample, void *handle) {
    PRESTypePluginDefaultEndpointData_returnSample(defaultsOf(endpointData), sample, handle);
}

static int getKeyKind(void *endpointData) {
    (void)endpointData;
    return 2; /* keyed by its members */
}

static void *getKey(void *endpointData, void **handle) {
    return PRESTypePluginDefaultEndpointData_getKey(defaultsOf(endpointData), handle);
}

static void returnKey(void *endpointData, void *key, void *handle) {
    PRESTypePluginDefaultEndpointData_returnKey(defaultsOf(endpointData), key, handle);
}

/* Makes the participant data that later reaches the endpoint attach callback. Without participant
   info the default data is created from NULL properties. */
static void *onParticipantAttached(void *registrationData, const void *participantInfo,
                                   int topLevelRegistration, void *containerContext,
                                   struct MOXCdrTypeCode *typeCode) {
    (void)registrationData, (void)topLevelRegistration, (void)containerContext, (void)typeCode;
    const struct PRESParticipantTypePluginInfo *info = participantInfo;
    return PRESTypePluginDefaultParticipantData_new(info != NULL ? &info->properties : NULL);
}

static void onParticipantDetached(void *participantData) {
    PRESTypePluginDefaultParticipantData_delete(participantData);
}

static void onEndpointDetached(void *endpointData) {
    PRESTypePluginDefaultEndpointData_delete(defaultsOf(endpointData));
}

static int getBuffer(void *endpointData, struct REDABuffer *buffer, uint16_t encapsulationId,
                     const void *sample) {
    /* The plugin announces no type code, so a writer whose attachment failed
     * (no buffer pool: a batch size its compression cannot bound) is still
     * made, without endpoint data: its writes fail here. */
    if (endpointData == NULL) {
        return 0;
    }
    return PRESTypePluginDefaultEndpointData_getBuffer(defaultsOf(endpointData), buffer,
                                                       encapsulationId, sample);
}

static void returnBuffer(void *endpointData, struct REDABuffer *buffer, uint16_t encapsulationId) {
    PRESTypePluginDefaultEndpointData_returnBuffer(defaultsOf(endpointData), buffer,
                                                   encapsulationId);
}

/* Assigns its own slots and clears nothing. The caller must therefore zero the structure before
   this call; zeroing it afterwards would wipe these slots. */
void PeerPlugin_setDefaultSlots(struct PRESTypePlugin *plugin) {
    plugin->onParticipantAttached = onParticipantAttached;
    plugin->onParticipantDetached = onParticipantDetached;
    plugin->onEndpointDetached = onEndpointDetached;
    plugin->createSample = createSample;
    plugin->destroySample = destroySample;
    plugin->getSample = getSample;
    plugin->returnSample = returnSample;
    plugin->getKeyKind = getKeyKind;
    plugin->getKey = getKey;
    plugin->returnKey = returnKey;
    plugin->getBuffer = getBuffer;
    plugin->returnBuffer = returnBuffer;
    plugin->typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    plugin->typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
}

/* Compares before subtracting: a position past the end would otherwise turn into a huge unsigned
   count and defeat the callers' length checks. */
uint32_t PeerCdr_room(const struct MOXCdrStream *s) {
    const char *end = s->buffer + s->bufferLength;
    return s->currentPosition <= end ? (uint32_t)(end - s->currentPosition) : 0u;
}

/* Writes both fields high octet first, whatever byte order the payload uses: kind 0x0007 goes out
   as 00 07. Without room the position does not move. */
int PeerCdr_writeHeader(struct MOXCdrStream *s) {
    if (PeerCdr_room(s) < PEER_ENCAPSULATION_HEADER_SIZE) {
        return 0;
    }
    const uint16_t id = s->encapsulationKind;
    const uint16_t options = s->encapsulationOptions;
    s->currentPosition[0] = (char)(id >> 8);
    s->currentPosition[1] = (char)id;
    s->currentPosition[2] = (char)(options >> 8);
    s->currentPosition[3] = (char)options;
    s->currentPosition += PEER_ENCAPSULATION_HEADER_SIZE;
    return 1;
}

int PeerCdr_readHeader(struct MOXCdrStream *s) {
    if (PeerCdr_room(s) < PEER_ENCAPSULATION_HEADER_SIZE) {
        return 0;
    }
    /* Read as unsigned, since an octet of 0x80 or more in a signed char would be sign-extended and
       spoil the combined value. */
    const unsigned char *p = (const unsigned char *)s->currentPosition;
    const uint16_t id = (uint16_t)((p[0] << 8) | p[1]);
    if (id != 0x0000 && id != 0x0001 && id != 0x0006 && id != 0x0007) {
        return 0;
    }
    s->encapsulationKind = id;
    s->encapsulationOptions = (uint16_t)((p[2] << 8) | p[3]);
    /* The lowest bit of the accepted ids gives the byte order: 1 and 7 are little-endian, 0 and 6
       big-endian. On a little-endian host, id 7 therefore needs no swap and id 6 does. These
       fields must be set before the payload is read, as the stream's own decoding depends on them. */
    s->endian = (unsigned char)((id & 1u) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN);
    s->needByteSwap = s->endian != s->nativeEndian;
    s->currentPosition += PEER_ENCAPSULATION_HEADER_SIZE;
    return 1;
}
