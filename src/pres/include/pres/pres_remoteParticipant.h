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
struct MOXEventListener;
struct MOXNtpTime;
struct REDACursor;
struct REDASequenceNumber;
struct PRESRemoteParticipantSecurityRW;
/* A shorter lease (above zero) shortens the period and re-posts the started
 * check at once. */
PAVO_EXPORT void PRESRemoteParticipantPurgeListener_updateDetectionPeriod(
    struct PRESRemoteParticipantPurgeListener *listener, const struct MOXNtpTime *leaseDuration);
/* The check: unregisters (stateless discovery) or removes (purging on) the
 * participants whose lease ran out; always keeps the event. */
PAVO_EXPORT int PRESRemoteParticipantPurgeListener_onEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* 1 when now is at or after last + lease; no lease, INFINITE and leases of
 * zero or below never expire. */
PAVO_EXPORT int PRESParticipant_isLivelinessExpired(struct PRESParticipant *participant,
                                                    const struct MOXNtpTime *lastLivelinessTime,
                                                    const struct MOXNtpTime *leaseDuration);
/* The record's liveliness times from the clock (area: its read-write area,
 * held by the caller). */
PAVO_EXPORT void
PRESParticipant_updateRemoteParticipantLivelinessWithLock(struct PRESParticipant *participant,
                                                          void *area, int isManual, int isSecure);
/* 0 with PRES_RETURN_NOT_FOUND for an unknown participant. */
PAVO_EXPORT int PRESParticipant_updateRemoteParticipantLiveliness(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix, int isManual,
    int isSecure, struct REDAWorker *worker);

/* Removes the record the cursor stands on (the table locked by the caller)
 * with its channel state and security states; configurationChangeSn (or
 * NULL) keeps the security state pending for removal. 1 or 0. */
PAVO_EXPORT int PRESParticipant_removeRemoteParticipantWithCursor(
    struct PRESParticipant *participant, struct REDACursor *cursor, const uint32_t *prefix,
    int removeEndpoints, const struct REDASequenceNumber *configurationChangeSn,
    struct REDAWorker *worker);
/* Moves a re-authenticated record from "remoteParticipantPendingAuthentication"
 * (the pending cursor positioned on it, its area open) into its regular
 * record; not authorized, the regular record stays as it is. The pending
 * record is removed. On success with a regular record, the outputs receive
 * the started and positioned "remoteParticipant" cursor, which the caller
 * finishes, and its open area; without one, both are NULL. swapOption goes
 * to PRESParticipant_swapSecurityStates. 1 or 0. */
PAVO_EXPORT int
PRESParticipant_moveRemoteParticipantFromPendingAuthenticationToRegularTableWithRemoteParticipantPendingAuthenticationCursor(
    struct PRESParticipant *participant, void **regularArea, struct REDACursor **regularCursor,
    struct PRESRemoteParticipantSecurityRW *swapOption, void *pendingArea,
    struct REDACursor *pendingCursor, int authorized, struct REDAWorker *worker);
/* Marks the record unregistered; removes it at once when purging is on and
 * its lease ran out. PRES_RETURN_NOT_FOUND for an unknown participant. */
PAVO_EXPORT int PRESParticipant_unregisterRemoteParticipant(struct PRESParticipant *participant,
                                                            int *failReason, const uint32_t *prefix,
                                                            struct REDAWorker *worker);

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
/* Releases the handles and samples held in a remote participant security
 * record's read-write area (key: the record's, NULL for the participant's
 * own at deletion) and resets it to the released state. */
PAVO_EXPORT void
PRESParticipant_finalizeRemoteParticipantSecurityRW(struct PRESParticipant *participant,
                                                    void *readWriteArea, const void *key,
                                                    struct REDAWorker *worker);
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

/* ---- the locator-participant table ("locatorRemoteParticipant") ---- */

struct MOXNetioLocator;
struct REDACursor;
struct PRESLocatorParticipantKey;
struct PRESLocatorParticipantRO;
struct PRESLocatorParticipantRW;

#define PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE 1
#define PRES_LOCATOR_PARTICIPANT_STATUS_INACTIVE 2

/* A walk of the table: the cursor (the table stays locked until the
 * iterator is returned) and the current record's areas; the read-write area
 * is held for modification until the next step. */
struct PRESLocatorParticipantIterator {
    struct REDACursor *cursor;
    const struct PRESLocatorParticipantKey *key;
    const struct PRESLocatorParticipantRO *readOnly;
    struct PRESLocatorParticipantRW *readWrite;
};

PAVO_EXPORT int PRESLocatorParticipantKey_compare(const void *left, const void *right);
PAVO_EXPORT int PRESLocatorParticipantRO_compare(const void *left, const void *right);
PAVO_EXPORT int PRESLocatorParticipantRW_compare(const void *left, const void *right);
PAVO_EXPORT void PRESLocatorParticipantKey_print(const void *value, const char *label, int indent);
PAVO_EXPORT void PRESLocatorParticipantRO_print(const void *value, const char *label, int indent);
PAVO_EXPORT void PRESLocatorParticipantRW_print(const void *value, const char *label, int indent);

/* Refreshes the record (prefix, locator), or inserts it when the participant
 * has records or create is set (values: NULL reads as zero); 1 or 0. An
 * unknown participant without create is 1 with nothing inserted. */
PAVO_EXPORT int PRESLocatorParticipantTable_assertLocator(
    struct PRESParticipant *participant, const uint32_t *prefix,
    const struct MOXNetioLocator *locator, const struct PRESLocatorParticipantRO *values,
    int32_t secure, int32_t create, struct REDAWorker *worker);
/* 1 when every locator was asserted; a count of 0 or less is 1. */
PAVO_EXPORT int PRESLocatorParticipantTable_assertLocatorList(
    struct PRESParticipant *participant, const uint32_t *prefix,
    const struct MOXNetioLocator *locators, int32_t count,
    const struct PRESLocatorParticipantRO *values, int32_t secure, int32_t create,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(
    struct PRESParticipant *participant, const uint32_t *prefix, struct REDAWorker *worker);
PAVO_EXPORT int
PRESLocatorParticipantTable_getIterator(struct PRESParticipant *participant,
                                        struct PRESLocatorParticipantIterator *iterator,
                                        struct REDAWorker *worker);
PAVO_EXPORT int
PRESLocatorParticipantTable_getNextLocatorPing(struct PRESLocatorParticipantIterator *iterator);
PAVO_EXPORT void
PRESLocatorParticipantTable_returnIterator(struct PRESLocatorParticipantIterator *iterator);
PAVO_EXPORT void PRESLocatorParticipantTable_printI(struct PRESParticipant *participant,
                                                    struct REDAWorker *worker);

/* ---- the remote participant record ---- */

struct PRESParticipantParameter;
struct PRESPartitionQosPolicy;

/* 0 when the record's immutable bootstrap (or configuration) part equals the
 * announcement, else 1 or -1 from the first field that differs. area is the
 * record's read-write area. */
PAVO_EXPORT int PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(
    const void *area, const struct PRESParticipantParameter *parameter);
PAVO_EXPORT int PRESParticipant_compareRemoteParticipantImmutableNonBootstrapRwWithProperty(
    const void *area, const struct PRESParticipantParameter *parameter);
/* The mutable part from an announcement (prefix: the remote participant's,
 * for the warnings of clamped counts and oversized user data); 1 or 0. The
 * caller keeps lastSn. */
PAVO_EXPORT int PRESParticipant_copyMutableRemoteParticipantBootstrapPropertyToRW(
    struct PRESParticipant *participant, void *area,
    const struct PRESParticipantParameter *parameter, const uint32_t *prefix,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_copyMutableRemoteParticipantConfigPropertyToRW(
    struct PRESParticipant *participant, void *area,
    const struct PRESParticipantParameter *parameter, const uint32_t *prefix);
PAVO_EXPORT int PRESParticipant_copyMutableRemoteParticipantPropertyToRW(
    struct PRESParticipant *participant, void *area,
    const struct PRESParticipantParameter *parameter, const uint32_t *prefix,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
    struct PRESParticipant *participant, struct PRESParticipantParameter *parameter,
    const void *area, int byReference, struct REDAWorker *worker);
/* 1 when the remote list matches the local participant's. */
PAVO_EXPORT int PRESParticipant_hasMatchingPartition(
    struct PRESParticipant *participant, const uint32_t *remotePrefix,
    const struct PRESPartitionQosPolicy *remotePartitions, struct REDAWorker *worker);
/* A PRES_RETURN_* code; PRES_RETURN_NOT_FOUND before configuration data. */
PAVO_EXPORT int PRESParticipant_getRemoteParticipantName(struct PRESParticipant *participant,
                                                         char *buffer, uint32_t *length,
                                                         const uint32_t *prefix, int forLogMessage,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_getRemoteParticipantSubjectName(struct PRESParticipant *participant,
                                                                char *buffer, uint32_t *length,
                                                                const uint32_t *prefix,
                                                                struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_printRemoteParticipantKey(const void *value, const char *label,
                                                           int indent);
PAVO_EXPORT void PRESParticipant_printRemoteParticipantRW(const void *value, const char *label,
                                                          int indent);
/* Give back what the area owns, leaving the fields empty. */
PAVO_EXPORT void PRESParticipant_finalizeRemoteParticipantImmutableBootstrapRW(
    struct PRESParticipant *participant, void *area, struct REDAWorker *worker);
PAVO_EXPORT void
PRESParticipant_finalizeRemoteParticipantImmutableRW(struct PRESParticipant *participant,
                                                     void *area, struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipant_finalizeRemoteParticipantRW(struct PRESParticipant *participant,
                                                             void *area, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
