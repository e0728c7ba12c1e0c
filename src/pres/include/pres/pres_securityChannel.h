/* pres/pres_securityChannel.h: the participant's security channel as the
 * participant and the writer history driver reach it: message samples of a
 * class are lent, written and given back. The channel record is opaque here;
 * until the built-in channels bring it, a stand-in answers these calls. */
#ifndef pres_securityChannel_h
#define pres_securityChannel_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_participant.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESSecurityChannel;
struct REDAWorker;
struct REDAFastBufferPool;
struct REDASequenceNumber;

/* Message classes the driver uses. */
#define PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS 4
#define PRES_SECURITY_CHANNEL_CLASS_LATE_JOINER_KEY_REVISION_TOKENS 8

struct PRESSecurityChannelWriteParams {
    struct MIGRtpsGuid destination; /* the caller fills the prefix */
    struct PRESProductVersion destinationProductVersion;
};

/* A sample of the class, or NULL (a NULL channel has none). */
PAVO_EXPORT void *PRESSecurityChannel_getSample(void *channel, int32_t classId, void *userArgument,
                                                struct REDAWorker *worker);
/* Gives a sample of getSample back: 1, or 0 for a NULL sample. */
PAVO_EXPORT int PRESSecurityChannel_returnSample(void *channel, void *sample, int32_t classId,
                                                 struct REDAWorker *worker);
PAVO_EXPORT struct REDAFastBufferPool *PRESSecurityChannel_getDataHolderPool(void *channel);
PAVO_EXPORT int PRESSecurityChannel_write(void *channel, struct REDASequenceNumber *sn,
                                          int32_t classId,
                                          struct PRESSecurityChannelWriteParams *params,
                                          void *sample, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
