/* pres/pres_psCryptoTokens.h: the pub/sub service's side of the
 * participant's key revision, and the security attributes and algorithms
 * it keeps for an asserted remote endpoint. (Received endpoint crypto
 * tokens are applied by PRESPsService_processEndpointCryptoTokens,
 * pres_psBuiltinChannel.h.) */
#ifndef pres_psCryptoTokens_h
#define pres_psCryptoTokens_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESService;
struct PRESPsService;
struct REDAWorker;

/* Slot 34: every local writer's history stores the participant's new key
 * revision tokens. 1, or 0 (logged) at the first failure. */
PAVO_EXPORT int PRESPsService_storeKeyRevisionCryptoTokens(struct PRESService *service,
                                                           struct REDAWorker *worker);
/* Slot 33: every live writer's history protects its stored instances and
 * samples again, retiring keyRevision. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_retransformSamples(struct PRESService *service, uint32_t keyRevision,
                                                 struct REDAWorker *worker);
/* The two attribute masks, the vendor attribute mask and the two algorithm
 * words kept for a remote endpoint from what it announced (two masks, bit
 * 31 valid; the vendor mask, bit 31 set: not announced; two algorithm
 * words): announced valid masks are kept; otherwise the vendor mask, the
 * access-control plugin (with authentication, for a user or secure
 * endpoint) or nothing decides. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_getEndpointSecAttributes(
    struct PRESPsService *service, uint32_t *attributes, uint32_t *vendorAttributes,
    uint32_t *algorithms, const uint32_t *announced, uint32_t announcedVendor,
    const uint32_t *announcedAlgorithms, const struct MIGRtpsGuid *guid, const char *topicName,
    struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
