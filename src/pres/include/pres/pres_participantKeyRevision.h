/* pres/pres_participantKeyRevision.h: what a participant tells its
 * payload-protecting writers about its key revisions. */
#ifndef pres_participantKeyRevision_h
#define pres_participantKeyRevision_h
#include "osapi/osapi_export.h"
#include "reda/reda_buffer.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct MIGRtpsGuid;
struct REDAWorker;

/* latest: the newest revision; active: the one new protection uses;
 * reliableProtectedWriter: some local writer is reliable and protects its
 * payload (PRESParticipant_noteReliablePayloadProtectedWriter); localTokens: the participant's
 * local key-revision tokens (NULL: none); encodedTokens: the buffer they are encoded into for a
 * durable history (owned by the participant; may be NULL). Read atomically: any thread. */
struct PRESParticipantKeyRevisionState {
    uint32_t latest;
    uint32_t active;
    int32_t reliableProtectedWriter;
    void *localTokens;
    struct REDABuffer *encodedTokens;
};

/* 1 with state filled, 0 without a participant. */
PAVO_EXPORT int PRESParticipant_getKeyRevisionState(struct PRESParticipant *participant,
                                                    struct PRESParticipantKeyRevisionState *state);

/* The product version of the participant of remoteGuid (major first): 1, or
 * 0 when it is unknown. */
PAVO_EXPORT int PRESParticipant_getRemoteParticipantProductVersion(
    struct PRESParticipant *participant, unsigned char *version,
    const struct MIGRtpsGuid *remoteGuid, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
