/* pres/pres_securityChannel.h: the participant's security channel as the
 * writer history driver reaches it: message samples of a class are lent
 * and given back. The channel record is opaque here. */
#ifndef pres_securityChannel_h
#define pres_securityChannel_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESSecurityChannel;
struct REDAWorker;

/* Message classes the driver uses. */
#define PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS 4
#define PRES_SECURITY_CHANNEL_CLASS_LATE_JOINER_KEY_REVISION_TOKENS 8

/* A sample of the class, or NULL (a NULL channel has none). */
PAVO_EXPORT void *PRESSecurityChannel_getSample(struct PRESSecurityChannel *channel,
                                                int32_t classId, void *userArgument,
                                                struct REDAWorker *worker);
/* Gives a sample of getSample back: 1, or 0 for a NULL sample. */
PAVO_EXPORT int PRESSecurityChannel_returnSample(struct PRESSecurityChannel *channel, void *sample,
                                                 int32_t classId, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
