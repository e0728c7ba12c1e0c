/* pres/pres_signature.h: the sample signature carried in the inline QoS of
 * signed samples, its serialized form, the related-epoch parameter, and the
 * octets a signature covers for a sample and for a trusted state (always
 * big-endian, so that signer and verifier hash the same octets). Signing and
 * verifying belong to the security plugins. */
#ifndef pres_signature_h
#define pres_signature_h
#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_context.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_hash.h"
#include "reda/reda_buffer.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define PRES_SAMPLE_SIGNATURE_MAX_LENGTH 512
/* Inline-QoS parameters written by the writer history driver. */
#define PRES_PID_SAMPLE_SIGNATURE 0x8019
#define PRES_PID_RELATED_EPOCH 0x8020

struct PRESSampleSignature {
    uint64_t epoch;
    uint32_t nonce;
    uint32_t length; /* octets of signature in use, at most 512 */
    unsigned char signature[PRES_SAMPLE_SIGNATURE_MAX_LENGTH];
    unsigned char verified; /* cleared whenever a signature is deserialized */
};

struct PRESRelatedEpoch {
    uint32_t high;
    uint32_t low;
};

struct PRESTrustedState {
    uint64_t epoch;
    uint32_t nonce;
    struct MOXOsapiHash hash; /* its value is covered when MOX_OSAPI_HASH_FLAG_VALID is set */
};

/* The size of the signature data of a sample with a set 16-octet hash. */
#define PRES_SAMPLE_SIGNATURE_DATA_MAX_SIZE 32

/* epoch (aligned to 8), nonce, length, then length signature octets, in the
 * stream's order. endpointData is not read. */
PAVO_EXPORT int PRESSampleSignature_serialize(void *endpointData,
                                              const struct PRESSampleSignature *signature,
                                              struct MOXCdrStream *stream);
/* A length above 512 is refused before any signature octet is read. */
PAVO_EXPORT int PRESSampleSignature_deserialize(struct PRESSampleSignature *signature,
                                                struct MOXCdrStream *stream);
PAVO_EXPORT void PRESSampleSignature_print(const struct PRESSampleSignature *signature,
                                           const char *name, int indent);
/* Writes epoch, nonce, status info and (when set) the hash value into
 * out->pointer, big-endian, at most out->length octets; out->length becomes
 * the octets written. On failure (logged; also when loggingContext's category
 * asks for it) out->length keeps its value. loggingContext may be NULL. */
PAVO_EXPORT int PRESSampleSignatureUtil_marshallSampleSignatureDataI(
    struct REDABuffer *out, uint64_t epoch, uint32_t nonce, MIGRtpsStatusInfo statusInfo,
    const struct MOXOsapiHash *hash, const struct MOXOsapiContext *loggingContext);
/* Epoch, nonce and (when set) the hash value, big-endian, as above. */
PAVO_EXPORT int PRESTrustedState_marshallSignatureDataI(const struct PRESTrustedState *state,
                                                        struct REDABuffer *out);
/* high then low, aligned to 4, in the stream's order. */
PAVO_EXPORT int PRESRelatedEpoch_serialize(void *endpointData, const struct PRESRelatedEpoch *epoch,
                                           struct MOXCdrStream *stream);

PAVO_END_C_DECLS
#endif
