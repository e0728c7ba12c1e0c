/* mig/mig_rtpsTrust.h: the framing of the secure submessages (SEC_PREFIX,
 * SEC_BODY, SEC_POSTFIX, SRTPS_PREFIX, SRTPS_POSTFIX) for the security
 * plugins: writing it into a buffer, taking it apart, finding a submessage,
 * and the INFO_SRC that a protected message carries. Nothing here keeps
 * state or allocates; every buffer is the caller's.
 *
 * Written framing always has E set and octetsToNextHeader little-endian. A
 * serialize call writes at buffer->pointer + buffer->length and adds what it
 * wrote to buffer->length; the caller guarantees the room. The out part
 * (when given) receives the position and length the plugin fills. */
#ifndef mig_rtpsTrust_h
#define mig_rtpsTrust_h
#include "osapi/osapi_export.h"
#include "reda/reda_buffer.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MIG_RTPS_TRUST_INFO_SRC_LENGTH 24

/* SRTPS_PREFIX when rtps is non-zero, else SEC_PREFIX: the transformation
 * kind (the three low octets of kindValue, most significant first, then
 * kindOctet), the 4-octet key id and room for pluginPartLength octets,
 * rounded up to a multiple of 4. Returns 1. */
PAVO_EXPORT int MIGRtpsTrustSubmessage_serializePrefix(
    struct REDABuffer *buffer, struct REDABuffer *outPart, unsigned char flags, uint32_t kindValue,
    unsigned char kindOctet, const unsigned char *keyId, int32_t pluginPartLength, int rtps);
PAVO_EXPORT int MIGRtpsTrustSubmessage_serializeBody(struct REDABuffer *buffer,
                                                     struct REDABuffer *outPart, int32_t length);
PAVO_EXPORT int MIGRtpsTrustSubmessage_serializePostfix(struct REDABuffer *buffer,
                                                        struct REDABuffer *outPart, int32_t length,
                                                        int rtps);

/* The submessage header at buffer->pointer; 4, or 0 when fewer than 4 octets
 * are there. */
PAVO_EXPORT int MIGRtpsTrustSubmessage_deserializeSubMsgHeader(uint32_t *id, unsigned char *flags,
                                                               uint16_t *octetsToNextHeader,
                                                               const struct REDABuffer *buffer);
/* The prefix at buffer->pointer: its 8 octets of kind and key id, its flags
 * (SRTPS_PREFIX only) and the plugin part. Returns the submessage's length,
 * or 0 for another id, an octetsToNextHeader below 8 or one that does not fit. */
PAVO_EXPORT int MIGRtpsTrustSubmessage_deserializePrefix(unsigned char *kindAndKeyId,
                                                         unsigned char *flags,
                                                         struct REDABuffer *pluginPart,
                                                         const struct REDABuffer *buffer, int rtps);
/* A SEC_BODY's body, or a submessage left in the clear as a whole. */
PAVO_EXPORT int MIGRtpsTrustSubmessage_deserializeBody(struct REDABuffer *content,
                                                       const struct REDABuffer *buffer);
PAVO_EXPORT int MIGRtpsTrustSubmessage_deserializePostfix(struct REDABuffer *content,
                                                          const struct REDABuffer *buffer,
                                                          int rtps);
/* The offset of the first submessage with the id (found = it to the end),
 * or where the walk stopped (found empty); 0 on a misaligned submessage or
 * one whose octetsToNextHeader does not fit. */
PAVO_EXPORT int MIGRtpsTrustSubmessage_skipToSubmessage(struct REDABuffer *found,
                                                        const struct REDABuffer *buffer, int id);
/* An INFO_SRC of 24 octets carrying the message header's version, vendor id
 * and GUID prefix; octets 4..7 of out keep what they held. 24, or 0 when
 * the message is shorter than its header. */
PAVO_EXPORT int
MIGRtpsTrustSubmessage_serializeInfoSrcFromRtpsBuffer(unsigned char *out,
                                                      const struct REDABuffer *message);
/* 1 when the INFO_SRC carries the same version, vendor id and GUID prefix
 * as the message header; 0 otherwise or when either is too short. */
PAVO_EXPORT int MIGRtpsTrustSubmessage_validateInfoSrc(const struct REDABuffer *infoSrc,
                                                       const struct REDABuffer *message);

PAVO_END_C_DECLS
#endif
