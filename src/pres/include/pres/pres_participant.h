/* pres/pres_participant.h: the participant's operations that presentation
 * common stands on: the product version, the locator list policy, and the
 * encoded-size and batch-buffer-size rules over the participant's security
 * plugins and a writer's batch settings.
 *
 * The participant record here holds only the members these operations read;
 * the participant itself adds the rest of its record. */
#ifndef pres_participant_h
#define pres_participant_h
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESTypePluginEndpointInfo;

/* Four single-digit version numbers, major first. */
struct PRESProductVersion {
    uint8_t major;
    uint8_t minor;
    uint8_t release;
    uint8_t revision;
};

/* Parses "M", "M.m", "M.m.r" or "M.m.r.v" (each one character); 1, or 0 with
 * *version unchanged for a NULL or empty text or a misplaced separator. */
PAVO_EXPORT int PRESProductVersion_fromString(struct PRESProductVersion *version, const char *text);

/* The security plugins' operation table: slot k is word k. */
typedef void (*PRESParticipantSecurityOperation)(void);
#define PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE 45
#define PRES_PARTICIPANT_SECURITY_OPERATION_COUNT 46

struct PRESParticipant;

/* Slot 45: the size of a serialized payload of size bytes once encoded. */
typedef uint32_t (*PRESParticipantSecurityEncodedPayloadSizeFnc)(
    struct PRESParticipant *participant, uint32_t size, void *param);

/* The security plugins' record (17 words); word 0 is their operation table,
 * NULL without security plugins. */
struct PRESParticipantSecurityPlugins {
    const PRESParticipantSecurityOperation *operations;
    void *pluginWords[16];
};

/* The participant, as far as these operations read it. */
struct PRESParticipant {
    struct PRESParticipantSecurityPlugins securityPlugins;
};

/* The size of an encoded serialized sample: the larger of size and what the
 * security plugins make of it, each at most 0x7FFFFBFF, rounded up to 4 and
 * at most 0x7FFFFBFC. Without an encoding slot the size itself is encoded. */
PAVO_EXPORT uint32_t
PRESParticipant_getEncodedSerializedSampleSize(struct PRESParticipant *participant, uint32_t size);
/* The size of one batch buffer of a writer whose samples serialize to at
 * most alignedSampleSize octets (a multiple of 4): from the batch's maximum
 * data bytes, or from its maximum samples and the compression overhead when
 * the data bytes are unlimited; then aligned, and encoded when the writer
 * encodes its payloads. 0 when the compression overhead cannot be had
 * (logged) or the dimensions are inconsistent. */
PAVO_EXPORT int
PRESParticipant_calculateBatchBufferSize(struct PRESParticipant *participant,
                                         const struct PRESTypePluginEndpointInfo *endpointInfo,
                                         uint32_t alignedSampleSize);

PAVO_END_C_DECLS
#endif
