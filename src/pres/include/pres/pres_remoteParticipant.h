/* pres/pres_remoteParticipant.h: the remote participants' operations that the
 * participant's creation, property storage and teardown call. */
#ifndef pres_remoteParticipant_h
#define pres_remoteParticipant_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct PRESRemoteParticipantPurgeListener;
struct PRESInstanceStateRequestService;
struct REDAWorker;

/* The remote participants' liveliness check: NULL on failure. Started at
 * enable, where it posts the periodic "DP PURGE" event. */
PAVO_EXPORT struct PRESRemoteParticipantPurgeListener *
PRESRemoteParticipantPurgeListener_new(struct PRESParticipant *participant);
PAVO_EXPORT int
PRESRemoteParticipantPurgeListener_start(struct PRESRemoteParticipantPurgeListener *listener);
PAVO_EXPORT void
PRESRemoteParticipantPurgeListener_delete(struct PRESRemoteParticipantPurgeListener *listener);

/* Record finalizers of the remote participant tables (data: the participant). */
PAVO_EXPORT void PRESParticipant_finalizeRemoteParticipantRecord(void *participant, const void *key,
                                                                 const void *readOnlyArea,
                                                                 void *readWriteArea,
                                                                 struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_finalizeRemoteParticipantSecurity(void *participant,
                                                                   const void *key,
                                                                   const void *readOnlyArea,
                                                                   void *readWriteArea,
                                                                   struct REDAWorker *worker);
/* The order of removed remote participant identities. */
PAVO_EXPORT int PRESRemoteParticipantRemovedIdentityInfo_compare(const void *left,
                                                                 const void *right);
/* Releases the security handles of the removed identities at deletion. */
PAVO_EXPORT void PRESParticipant_finalizeRemovedRemoteParticipantIdentityHandleList(
    struct PRESParticipant *participant, struct REDAWorker *worker);
/* Releases the security handles held in a remote participant security
 * record's read-write area; at deletion, the participant's own. */
PAVO_EXPORT void
PRESParticipant_finalizeRemoteParticipantSecurityRW(struct PRESParticipant *participant,
                                                    void *readWriteArea, struct REDAWorker *worker);
/* Un-ignores the remote participants ignored by subject name; 1 or 0. */
PAVO_EXPORT int PRESParticipant_removeIgnoredSubjectNames(struct PRESParticipant *participant,
                                                          struct REDAWorker *worker);
/* Removes the remote participants that no longer match after a property
 * change (change: the listener's two-word record); 1 or 0. */
PAVO_EXPORT int
PRESParticipant_removeUnmatchedRemoteParticipants(struct PRESParticipant *participant,
                                                  const void *change, struct REDAWorker *worker);
/* The service the pub/sub service made for instance-state requests. */
PAVO_EXPORT void
PRESInstanceStateRequestService_delete(struct PRESInstanceStateRequestService *service,
                                       struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
