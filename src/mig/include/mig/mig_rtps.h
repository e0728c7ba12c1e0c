/* mig/mig_rtps.h: the identifiers of the RTPS layer and the encoders and
 * decoders of the RTPS primitive fields on a CDR stream: GUIDs, key hashes,
 * sequence numbers, durations and times, booleans, two-octet values, IPv4
 * addresses, locators and the status-info word, plus the parameter-list walk
 * and the base-32 text of a GUID. This is the one place that decides the byte
 * order of these fields. Everything here is stateless and thread-safe.
 *
 * Serializers take an ignored first argument, the value and the stream;
 * deserializers take the value and the stream. Both return 1, or 0 when the
 * stream has too few octets left (the position is then unspecified). The
 * max-size functions take the offset from the alignment base and return the
 * padding to the field's alignment plus the field's size. */
#ifndef mig_rtps_h
#define mig_rtps_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct MOXNetioLocator;
struct REDABuffer;

/* One 32-bit word of a GUID prefix, host order. */
typedef uint32_t MIGRtpsHostId;

/* A GUID in host order: the first three words are the GUID prefix, objectId
 * the entity id (its low byte is the entity kind). On the wire each word is
 * big-endian and nothing is aligned. */
struct MIGRtpsGuid {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t objectId;
};

#define MIG_RTPS_GUID_UNKNOWN                                                                      \
    { 0, 0, 0, 0 }
#define MIG_RTPS_GUID_BASE32_LENGTH 28

#define MIG_RTPS_KEY_HASH_MAX_LENGTH 16

/* An instance key hash: length is the count of meaningful octets of value,
 * 16 once read from the wire. */
struct MIGRtpsKeyHash {
    unsigned char value[MIG_RTPS_KEY_HASH_MAX_LENGTH];
    int32_t length;
};

/* The status-info flag word, host order; always big-endian on the wire. */
typedef uint32_t MIGRtpsStatusInfo;

#define MIG_RTPS_STATUS_INFO_DISPOSED 0x00000001u
#define MIG_RTPS_STATUS_INFO_UNREGISTERED 0x00000002u

struct MIGRtpsProductVersion {
    unsigned char major;
    unsigned char minor;
    unsigned char release;
    unsigned char revision;
};

/* Entity ids the message layer names. */
#define MIG_RTPS_OBJECT_ID_UNKNOWN 0x00000000u
#define MIG_RTPS_OBJECT_ID_PARTICIPANT 0x000001C1u
#define MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT 0x000100C2u
#define MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT 0x00010082u
#define MIG_RTPS_OBJECT_ID_WRITER_PARTICIPANT_STATELESS_AUTH 0x000201C3u
#define MIG_RTPS_OBJECT_ID_WRITER_PARTICIPANT_VOLATILE_SECURE 0xFF0202C3u

/* The parameter id that ends a parameter list. */
#define MIG_RTPS_PID_SENTINEL 0x0001

/* ---- encoders and decoders ---- */

/* A 16-bit host value, most significant octet first whatever the stream's
 * order (protocol version, vendor id); no alignment. */
PAVO_EXPORT int MIGRtps_serialize2Octets(void *ignored, const uint16_t *value,
                                         struct MOXCdrStream *stream, int ignoredA,
                                         uint16_t ignoredB, int ignoredC, void *ignoredD);
PAVO_EXPORT int MIGRtps_deserialize2Octets(uint16_t *value, struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtps_get2OctetsMaxSizeSerialized(uint32_t currentAlignment);

/* Duration_t: NULL or seconds above 0x7FFFFFFF go out as DURATION_INFINITE;
 * coming in, DURATION_INFINITE is MOX_NTP_TIME_INFINITE and
 * {0xFFFFFFFF, 0xFFFFFFFF} is MOX_NTP_TIME_INVALID. */
PAVO_EXPORT int MIGRtps_serializeDuration(void *ignored, const MOXNtpTime *value,
                                          struct MOXCdrStream *stream, int ignoredA,
                                          uint16_t ignoredB, int ignoredC, void *ignoredD);
PAVO_EXPORT int MIGRtps_deserializeDuration(MOXNtpTime *value, struct MOXCdrStream *stream);
/* Time_t in: {0xFFFFFFFF, 0xFFFFFFFE} is INFINITE, {0xFFFFFFFF, 0xFFFFFFFF}
 * INVALID, other seconds unsigned. */
PAVO_EXPORT int MIGRtps_deserializeTime(MOXNtpTime *value, struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtps_getMoxNtpTimeMaxSizeSerialized(uint32_t currentAlignment);

/* One octet: 1 for a value equal to 1, else 0; any octet but 1 reads false. */
PAVO_EXPORT int MIGRtps_serializeMoxBool(void *ignored, const int32_t *value,
                                         struct MOXCdrStream *stream, int ignoredA,
                                         uint16_t ignoredB, int ignoredC, void *ignoredD);
PAVO_EXPORT int MIGRtps_deserializeMoxBool(int32_t *value, struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtps_getMoxBoolMaxSizeSerialized(uint32_t currentAlignment);

/* One 4-aligned 32-bit value in the stream's order. */
PAVO_EXPORT int MIGRtps_serializeLong(void *ignored, const int32_t *value,
                                      struct MOXCdrStream *stream);

/* SequenceNumber_t: 4-aligned, high then low in the stream's order. */
PAVO_EXPORT int MIGRtps_serializeSequenceNumber(void *ignored,
                                                const struct REDASequenceNumber *value,
                                                struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtps_deserializeSequenceNumber(struct REDASequenceNumber *value,
                                                  struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtps_getSequenceNumberMaxSizeSerialized(uint32_t currentAlignment);

/* An IPv4 address (octets 12..15 of a 16-octet network-order address) as a
 * 4-aligned 32-bit number in the stream's order; reading zeroes octets 0..11. */
PAVO_EXPORT int MIGRtps_serializeIpv4Address(void *ignored, const unsigned char *address16,
                                             struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtps_deserializeIpv4Address(unsigned char *address16,
                                               struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtps_getIpv4AddressMaxSizeSerialized(uint32_t currentAlignment);

/* Locator_t (24 octets: kind, port, 16 address octets) from and into a
 * locator's kind, port and address. */
PAVO_EXPORT int MIGRtps_serializeIpv6Locator(void *ignored, const struct MOXNetioLocator *value,
                                             struct MOXCdrStream *stream, int ignoredA,
                                             uint16_t ignoredB, int ignoredC, void *ignoredD);
PAVO_EXPORT int MIGRtps_deserializeIpv6Locator(struct MOXNetioLocator *value,
                                               struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtps_skipIpv6Locator(struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtps_getIpv6LocatorMaxSizeSerialized(uint32_t currentAlignment);
/* The locator, then (when it has any) a count and its at most 4
 * encapsulation ids; reading always expects the sequence. */
PAVO_EXPORT int MIGRtps_serializeIpv6LocatorWithEncapsulations(void *ignored,
                                                               const struct MOXNetioLocator *value,
                                                               struct MOXCdrStream *stream,
                                                               int ignoredA, uint16_t ignoredB,
                                                               int ignoredC, void *ignoredD);
PAVO_EXPORT int MIGRtps_deserializeIpv6LocatorWithEncapsulations(struct MOXNetioLocator *value,
                                                                 struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t
MIGRtps_getIpv6LocatorMaxSizeSerializedWithEncapsulations(uint32_t currentAlignment);

/* One GUID word, big-endian, unaligned. */
PAVO_EXPORT int MIGRtpsHostId_serialize(void *ignored, const MIGRtpsHostId *value,
                                        struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtpsHostId_deserialize(MIGRtpsHostId *value, struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtpsHostId_getMaxSizeSerialized(uint32_t currentAlignment);
PAVO_EXPORT void MIGRtpsHostId_print(const MIGRtpsHostId *value, const char *label, int indent);

/* 16 octets big-endian, unaligned; the native form aligns each word and uses
 * the stream's order. */
PAVO_EXPORT int MIGRtpsGuid_serialize(void *ignored, const struct MIGRtpsGuid *value,
                                      struct MOXCdrStream *stream, int ignoredA, uint16_t ignoredB,
                                      int ignoredC, void *ignoredD);
PAVO_EXPORT int MIGRtpsGuid_deserialize(struct MIGRtpsGuid *value, struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtpsGuid_serializeNativeEndianness(void *ignored,
                                                      const struct MIGRtpsGuid *value,
                                                      struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtpsGuid_deserializeNativeEndianness(struct MIGRtpsGuid *value,
                                                        struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtpsGuid_skip(struct MOXCdrStream *stream);
PAVO_EXPORT uint32_t MIGRtpsGuid_getMaxSizeSerialized(uint32_t currentAlignment);

PAVO_EXPORT int MIGRtpsKeyHash_serialize(void *ignored, const struct MIGRtpsKeyHash *value,
                                         struct MOXCdrStream *stream);
/* Sets length to 16, then reads the 16 octets. */
PAVO_EXPORT int MIGRtpsKeyHash_deserialize(struct MIGRtpsKeyHash *value,
                                           struct MOXCdrStream *stream);

PAVO_EXPORT int MIGRtpsStatusInfo_serialize(void *ignored, const MIGRtpsStatusInfo *value,
                                            struct MOXCdrStream *stream);
PAVO_EXPORT int MIGRtpsStatusInfo_deserialize(MIGRtpsStatusInfo *value,
                                              struct MOXCdrStream *stream);

/* ---- identifiers ---- */

/* -1, 0 or 1, word by word as unsigned numbers. */
PAVO_EXPORT int MIGRtpsGuid_compareFunction(const void *left, const void *right);
/* 0 when there is no GUID to print. */
PAVO_EXPORT int MIGRtpsGuid_print(const struct MIGRtpsGuid *guid, const char *label, int indent);
/* Copies with every word byte-swapped: host order to network order and back. */
PAVO_EXPORT void MIGRtpsGuid_htoncopy(struct MIGRtpsGuid *dst, const struct MIGRtpsGuid *src);
PAVO_EXPORT void MIGRtpsGuid_ntohcopy(struct MIGRtpsGuid *dst, const struct MIGRtpsGuid *src);
/* 28 base-32 digits ("0".."9", "A".."V"), seven per word, hostId first; no
 * terminator is written. */
PAVO_EXPORT void MIGRtpsGuid_toBase32(const struct MIGRtpsGuid *guid, char *text);
/* The inverse; characters are not validated. */
PAVO_EXPORT void MIGRtpsGuid_fromBase32(struct MIGRtpsGuid *guid, const char *text);
PAVO_EXPORT void MIGRtps_uintToBase32(uint32_t value, char *text7);
PAVO_EXPORT uint32_t MIGRtps_base32ToUint(const char *text7);

/* Prints to standard output. */
PAVO_EXPORT void MIGRtpsKeyHash_print(const struct MIGRtpsKeyHash *keyHash, const char *label);
/* "(%02d)" and two hex digits per meaningful octet. buffer->length is the room
 * on entry and the length used on return; NULL when 2 * length + 5 does not
 * fit or the length is outside 0..16. */
PAVO_EXPORT char *MIGRtpsKeyHash_toString(const struct MIGRtpsKeyHash *keyHash,
                                          struct REDABuffer *buffer);
/* Copy the octets and byte-swap length (the stored form keeps it big-endian). */
PAVO_EXPORT void MIGRtpsKeyHash_htoncopy(struct MIGRtpsKeyHash *dst,
                                         const struct MIGRtpsKeyHash *src);
PAVO_EXPORT void MIGRtpsKeyHash_ntohcopy(struct MIGRtpsKeyHash *dst,
                                         const struct MIGRtpsKeyHash *src);

/* ---- other helpers ---- */

/* Walks a parameter list from start up to the sentinel, within the available
 * octets counted from *cursor; 1 with *cursor past the sentinel and
 * *outLength (may be NULL) the octets from start, 0 on a truncated list, a
 * length not a multiple of 4 or a start outside the octets. */
PAVO_EXPORT int MIGRtpsParameterSequence_skip(const char **cursor, int32_t *outLength,
                                              const char *start, int bigEndian, int32_t available);

PAVO_EXPORT int MIGRtpsProductVersion_isInvalid(const struct MIGRtpsProductVersion *version);
PAVO_EXPORT int MIGRtpsProductVersion_isZero(const struct MIGRtpsProductVersion *version);

/* |a - b|, saturated at 0x7FFFFFFF. */
PAVO_EXPORT int32_t MIGRtpsSequenceNumber_getDistance(const struct REDASequenceNumber *a,
                                                      const struct REDASequenceNumber *b);

PAVO_END_C_DECLS
#endif
