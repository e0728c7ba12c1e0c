/* pres/pres_psRemoteLocators.h: the unicast locators of remote writers and
 * readers that announced none of their own (derived from their
 * participant's), derived again when the participant's locators change, and
 * the loss probability of every remote endpoint locator from the locator
 * reachability reports of its participant: 0.0 reachable, 1.0 not.
 *
 * Every change of a record is handed to matching by the service's modify
 * event ("UPDATE REMOTE DW ..." / "UPDATE REMOTE DR ..."). The walks lock
 * the remote endpoint table for their whole length. */
#ifndef pres_psRemoteLocators_h
#define pres_psRemoteLocators_h
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESService;
struct PRESPsService;
struct PRESLocatorDerivableQosPolicy;
struct PRESDataRepresentationQosPolicy;
struct PRESParticipantParameter;
struct PRESParticipantProperty;
struct PRESLocatorReachabilitySample;
struct REDACursor;
struct REDAWorker;

/* Slot 7: the remote endpoints of the prefix's participant, with its
 * property read from its record. */
PAVO_EXPORT int PRESPsService_updateRemoteEndpointsUnicastLocators(struct PRESService *service,
                                                                   const uint32_t *prefix,
                                                                   struct REDAWorker *worker);
/* Slot 8: the same with the caller's cursor on the remote participant's
 * record; a record being removed is left alone (1). */
PAVO_EXPORT int PRESPsService_updateRemoteEndpointsUnicastLocatorsWithCursor(
    struct PRESService *service, struct REDACursor *cursor, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_updateRemoteEndpointsUnicastLocatorsWithProperty(
    struct PRESPsService *service, const uint32_t *prefix,
    const struct PRESParticipantParameter *remoteProperty, struct REDAWorker *worker);
/* Derives one endpoint's unicast locators into policy (its current locators
 * are the previous ones); with shmemIncompatible every derived shared-memory
 * locator gets loss probability 1.0. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_getRemoteEndpointsUnicastLocatorsEx(
    struct PRESPsService *service, struct PRESLocatorDerivableQosPolicy *policy,
    int shmemIncompatible, const struct MIGRtpsGuid *remoteGuid,
    const struct PRESDataRepresentationQosPolicy *dataRepresentation,
    const struct PRESParticipantParameter *remoteProperty,
    const struct PRESParticipantProperty *localProperty, struct REDAWorker *worker);

/* The loss probability of the locators of the report's participant's remote
 * readers (multicast, then unicast) or remote writers (unicast): 0.0 for a
 * locator in locators, 1.0 for one that is not. The service-request
 * endpoints keep theirs. 1, or 0 (logged). */
PAVO_EXPORT int PRESPsService_updateRemoteReadersLocatorsLossProbability(
    struct PRESPsService *service, const struct PRESLocatorReachabilitySample *sample,
    struct MOXNetioLocatorInlineList *locators, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_updateRemoteWritersLocatorsLossProbability(
    struct PRESPsService *service, const struct PRESLocatorReachabilitySample *sample,
    struct MOXNetioLocatorInlineList *locators, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
