/* pres/pres_identity.h: GUIDs in network octet order, the coherent-set
 * information of samples, a bounded most-recently-used list of sample
 * hashes, and endpoint security settings with their attribute masks and
 * crypto algorithm sets. No operation locks: a hash list runs under the
 * exclusive area of its owner, whose pool its nodes come from. */
#ifndef pres_identity_h
#define pres_identity_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_hash.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;

/* The four GUID words, each most significant octet first; all zero is
 * unset. */
struct PRESOctetGuid {
    unsigned char value[16];
};

PAVO_EXPORT void PRESOctetGuid_copy(struct PRESOctetGuid *destination,
                                    const struct PRESOctetGuid *source);
PAVO_EXPORT void PRESOctetGuid_setZero(struct PRESOctetGuid *guid);
PAVO_EXPORT int PRESOctetGuid_isZero(const struct PRESOctetGuid *guid);
/* The 16 octets bytewise. */
PAVO_EXPORT int PRESOctetGuid_compare(const struct PRESOctetGuid *a, const struct PRESOctetGuid *b);
/* Each word of the GUID most significant octet first, and back. */
PAVO_EXPORT void PRESOctetGuid_from_mig_guid(struct PRESOctetGuid *octetGuid,
                                             const struct MIGRtpsGuid *migGuid);
PAVO_EXPORT void PRESOctetGuid_to_mig_guid(const struct PRESOctetGuid *octetGuid,
                                           struct MIGRtpsGuid *migGuid);

/* Unknown: a zero GUID and the sequence number {-1, 0xFFFFFFFF}. */
struct PRESOriginalWriterInfo {
    struct MIGRtpsGuid writerGuid;
    struct REDASequenceNumber sequenceNumber;
};

PAVO_EXPORT int PRESOriginalWriterInfo_isUnknown(const struct PRESOriginalWriterInfo *info);
PAVO_EXPORT int PRESOriginalWriterInfo_equals(const struct PRESOriginalWriterInfo *a,
                                              const struct PRESOriginalWriterInfo *b);

struct PRESCoherentSetInfo {
    struct PRESOctetGuid writerGuid; /* the writer or group of the set */
    struct REDASequenceNumber coherentSetSequenceNumber;
    struct REDASequenceNumber groupCoherentSetSequenceNumber;
    unsigned char coherentSetFlag;
};

/* GUIDs, both sequence numbers and the flag. */
PAVO_EXPORT int PRESCoherentSetInfo_equal(const struct PRESCoherentSetInfo *a,
                                          const struct PRESCoherentSetInfo *b);

/* What a writer-side content filter is told about a sample. */
struct PRESFilterSampleInfo {
    struct PRESOctetGuid relatedWriterGuid;
    struct REDASequenceNumber relatedSequenceNumber;
    struct PRESOctetGuid sourceGuid;
    struct PRESOctetGuid relatedSourceGuid;
    struct PRESOctetGuid writerGuid;
    struct REDASequenceNumber sequenceNumber;
    struct PRESOctetGuid relatedReaderGuid;
    int32_t priority;
};

PAVO_EXPORT void PRESFilterSampleInfo_initialize(
    struct PRESFilterSampleInfo *info, const struct MIGRtpsGuid *writerGuid,
    const struct REDASequenceNumber *sequenceNumber, const struct MIGRtpsGuid *relatedWriterGuid,
    const struct REDASequenceNumber *relatedSequenceNumber, const struct MIGRtpsGuid *sourceGuid,
    const struct MIGRtpsGuid *relatedSourceGuid, const struct MIGRtpsGuid *relatedReaderGuid,
    int32_t priority);

/* The most recently used list of at most PRES_SAMPLE_HASH_LIST_MAX_COUNT
 * hashes, head first. */
#define PRES_SAMPLE_HASH_LIST_MAX_COUNT 10

/* A pool buffer of the list. */
struct PRESSampleHashNode {
    struct REDAInlineListNode node;
    struct MOXOsapiHash hash;
    int32_t resend; /* the user's; cleared when the node is added */
};

struct PRESSampleHashList {
    struct REDAInlineList list;
};

/* The first node from the head whose hash has the same valid bit, length
 * and value octets, or NULL. */
PAVO_EXPORT struct PRESSampleHashNode *
PRESSampleHashList_getSampleHashNode(struct PRESSampleHashList *list,
                                     const struct MOXOsapiHash *hash);
/* Links a new node for the hash at the head, first returning the tail's to
 * the pool when the list is full. NULL (logged) when the pool has no buffer. */
PAVO_EXPORT struct PRESSampleHashNode *
PRESSampleHashList_addSampleHash(struct PRESSampleHashList *list, struct REDAFastBufferPool *pool,
                                 const struct MOXOsapiHash *hash);
/* Moves a hash already there to the head (*alreadyPresent 1), or adds it
 * (*alreadyPresent 0). 0 (logged) when it could not be added. */
PAVO_EXPORT int PRESSampleHashList_assertSampleHash(struct PRESSampleHashList *list,
                                                    int *alreadyPresent,
                                                    struct REDAFastBufferPool *pool,
                                                    const struct MOXOsapiHash *hash);

/* The security algorithms an endpoint requires; ordered by requiredMask. */
struct PRESEndpointSecurityAlgorithmInfo {
    uint32_t requiredMask;
    uint32_t reservedMask;
};

/* Endpoint security attribute bits (bit 31: the mask is valid). */
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_READ_PROTECTED 0x00000001u
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_WRITE_PROTECTED 0x00000002u
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_DISCOVERY_PROTECTED 0x00000004u
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED 0x00000008u
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED 0x00000010u
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED 0x00000020u
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED 0x00000040u
#define PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID 0x80000000u

/* The compact mask of the vendor's discovery parameter. */
#define PRES_MOX_SECURITY_ATTRIBUTES_READ_OR_WRITE_PROTECTED 0x00000001u
#define PRES_MOX_SECURITY_ATTRIBUTES_DISCOVERY_PROTECTED 0x00000002u
#define PRES_MOX_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED 0x00000004u
#define PRES_MOX_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED 0x00000008u
#define PRES_MOX_SECURITY_ATTRIBUTES_KEY_PROTECTED 0x00000010u
#define PRES_MOX_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED 0x00000020u
#define PRES_MOX_SECURITY_ATTRIBUTES_CONVERTED 0x40000000u

#define PRES_ENDPOINT_KIND_READER 1
#define PRES_ENDPOINT_KIND_WRITER 2

/* An endpoint's security settings as discovery exchanges them. */
struct PRESEndpointSecurity {
    uint32_t bitmask;
    uint32_t pluginBitmask;
    uint64_t endpointSecurityReserved;
    struct PRESEndpointSecurityAlgorithmInfo algorithmInfo;
    uint64_t endpointSecurityReserved2;
};

/* The required masks, unsigned: 1, -1 or 0. */
PAVO_EXPORT int
PRESEndpointSecurityAlgorithmInfo_compare(const struct PRESEndpointSecurityAlgorithmInfo *a,
                                          const struct PRESEndpointSecurityAlgorithmInfo *b);
/* 1 when no mask is valid and every other member is zero. */
PAVO_EXPORT int PRESEndpointSecurity_isDefault(const struct PRESEndpointSecurity *security);
/* The compact mask of a mask (endpointKind PRES_ENDPOINT_KIND_); 0xC0000000
 * for a mask without the valid bit. */
PAVO_EXPORT uint32_t PRESEndpointSecurityAttributesBitmask_toMoxSecurityAttributesBitmask(
    uint32_t mask, int endpointKind);
/* The valid mask of a compact mask. */
PAVO_EXPORT uint32_t
PRESEndpointSecurityAttributesBitmask_fromMoxSecurityAttributesBitmask(uint32_t compact);

/* Bit 31 of a required set asks for any one of its algorithms. */
#define PRES_SECURITY_CRYPTO_ALGORITHM_SET_ANY 0x80000000u
/* Whether supported serves required; legacyMode follows the older peers. */
PAVO_EXPORT int PRESSecurityCryptoAlgorithmSet_isCompatible(uint32_t supported, uint32_t required,
                                                            int legacyMode);

PAVO_END_C_DECLS
#endif
