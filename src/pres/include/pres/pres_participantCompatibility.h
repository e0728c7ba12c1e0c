/* pres/pres_participantCompatibility.h: what the pub/sub service asks the
 * participant about the participant of a remote endpoint before it keeps
 * the endpoint. */
#ifndef pres_participantCompatibility_h
#define pres_participantCompatibility_h
#include "osapi/osapi_export.h"
#include "pres/pres_participant.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct REDAWorker;

/* shmemIncompatible nonzero: the participant's shared-memory locators cannot
 * be used from this participant. */
struct PRESParticipantCompatibilityInfo {
    int32_t shmemIncompatible;
    struct PRESProductVersion productVersion;
};

/* For the participant's own prefix only the flag is set (0); for a remote
 * one both words come from its record. 0 (logged, "remoteParticipant") for
 * an unknown prefix or a table failure. */
PAVO_EXPORT int PRESParticipant_getLocalOrRemoteParticipantCompatibilityInfo(
    struct PRESParticipant *participant, struct PRESParticipantCompatibilityInfo *info,
    const uint32_t *guidPrefix, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
