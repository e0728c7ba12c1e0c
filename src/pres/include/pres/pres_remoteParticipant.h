/* pres/pres_remoteParticipant.h: the remote participants' operations that the
 * participant's creation, property storage and teardown call. */
#ifndef pres_remoteParticipant_h
#define pres_remoteParticipant_h
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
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
 * NULL) keeps the security state pending for removal. removeEndpoints also
 * removes the participant's endpoints from the services (with a change: sets
 * the change's number as the last sent to its configuration readers, which
 * go one check period later). The services' tables rank below this table,
 * so a caller whose areas are ordered that way removes the endpoints before
 * it locks the table and passes 0; with removeEndpoints, a caller that did not
 * enter the service's area before the table gets 0 with nothing changed.
 * 1 or 0. */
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

struct REDACursor;

#define PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE 1
#define PRES_LOCATOR_PARTICIPANT_STATUS_INACTIVE 2

/* One record per remote participant and local locator: whether the remote
 * participant's pings reach that locator (status), since when (timestamp),
 * and whether the check has reported the status (sent). */
struct PRESLocatorParticipantKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t zero;
    struct MOXNetioLocator locator;
};
struct PRESLocatorParticipantRO {
    struct MOXNtpTime leaseDuration;
    int32_t secure;
};
struct PRESLocatorParticipantRW {
    struct MOXNtpTime timestamp;
    int32_t status;
    int32_t sent;
    void *listNode[3];
    struct MOXNetioLocator locator;
};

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

/* ---- locator-driven lookups ---- */

struct MIGRtpsGuid;
struct MOXNetioConfigurator;
struct MOXNetioLocatorInlineList;
struct MOXNetioDestinationList;

/* Scans "remoteParticipant" from after the cursor's position for records
 * whose metatraffic locators match locator; configuredCount counts the
 * records whose configuration was received, bootstrapCount the others
 * (never reset). Without countAll the first match ends the scan with the
 * cursor on that record. 1, or 0 on failure. */
PAVO_EXPORT int PRESRemoteParticipantCursor_findRemoteParticipantsWithLocator(
    struct REDACursor *cursor, int32_t *configuredCount, int32_t *bootstrapCount,
    struct MIGRtpsGuid *guidPrefix, const struct MOXNetioLocator *locator, int countAll,
    struct MOXNetioConfigurator *configurator, struct REDAWorker *worker);
/* 0 and 0 while the participant is not enabled. */
PAVO_EXPORT int PRESParticipant_getDiscoveryLocatorRemoteParticipantRefCount(
    struct PRESParticipant *participant, int32_t *configuredCount, int32_t *bootstrapCount,
    const struct MOXNetioLocator *locator, struct REDAWorker *worker);
/* Removes every remote participant reached through the locator, then
 * ignores the locator (guidPrefix: scratch, may be NULL). */
PAVO_EXPORT int PRESParticipant_removeRemoteParticipantFromLocator(
    struct PRESParticipant *participant, const struct MOXNetioLocator *locator,
    struct MIGRtpsGuid *guidPrefix, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_unignoreLocator(struct PRESParticipant *participant,
                                                const struct MOXNetioLocator *locator,
                                                struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_updateRemoteParticipantLocatorsLossProbability(
    struct PRESParticipant *participant, const struct MIGRtpsGuid *guidPrefix,
    struct MOXNetioLocatorInlineList *destinations, struct REDAWorker *worker);

/* ---- ignoring ---- */

/* *ignored becomes 1 for an ignored participant (failReason
 * PRES_RETURN_IGNORED, or PRES_RETURN_REMOVED_LOCATOR when reached through
 * an ignored locator) and is left as it was otherwise; parameter may be
 * NULL (no locator check). 1 or 0. */
PAVO_EXPORT int PRESParticipant_isRemoteParticipantIgnored(
    struct PRESParticipant *participant, int *ignored, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *parameter, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_ignoreRemoteParticipant(struct PRESParticipant *participant,
                                                        const uint32_t *prefix,
                                                        struct REDAWorker *worker);

/* ---- transport information ---- */

struct PRESLocatorQosPolicy;

/* *match: 0 while nothing forbids shared memory towards the participant, 1
 * when it must not be used; 0 when the check cannot be made. */
PAVO_EXPORT int PRESParticipant_checkTransportInfoMatching(
    struct PRESParticipant *participant, const struct PRESParticipantParameter *parameter,
    const struct PRESLocatorQosPolicy *locators, const uint32_t *prefix, int *match,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_containsTransport(const struct PRESLocatorQosPolicy *locators,
                                                  int32_t classId);

/* ---- queries ---- */

struct PRESMulticastLocatorQosPolicy;

/* The record's immutable bootstrap fields, copied into parameter (its
 * transport information into the parameter's buffer, when it has one);
 * nothing of the result points into the record. */
PAVO_EXPORT int PRESParticipant_getRemoteParticipantParameterFromImmutableBootstrapRW(
    struct PRESParticipant *participant, struct PRESParticipantParameter *parameter,
    const uint32_t *prefix, struct REDAWorker *worker);
/* Either output may be NULL. */
PAVO_EXPORT int PRESParticipant_getRemoteParticipantMetatrafficLocators(
    struct PRESParticipant *participant, struct PRESMulticastLocatorQosPolicy *multicast,
    struct PRESLocatorQosPolicy *unicast, const uint32_t *prefix, struct REDAWorker *worker);
/* configReceived of the record; failReason PRES_RETURN_OK when read,
 * PRES_RETURN_NOT_FOUND without a record, else PRES_RETURN_ERROR. */
PAVO_EXPORT int
PRESParticipant_isRemoteParticipantConfigComplete(struct PRESParticipant *participant,
                                                  int *failReason, const uint32_t *prefix,
                                                  struct REDAWorker *worker);
/* 1 when a metatraffic locator of parameter is an initial peer of list. */
PAVO_EXPORT int
PRESParticipantParameter_containsDestinationInList(const struct PRESParticipantParameter *parameter,
                                                   struct MOXNetioDestinationList *list,
                                                   struct REDAWorker *worker);
/* A remote writer, then a remote reader (each when its GUID is given); an
 * ignored endpoint counts as asserted. */
PAVO_EXPORT int PRESParticipant_assertRemoteEndpointPair(
    struct PRESParticipant *participant, int *failReason, const struct MIGRtpsGuid *writerGuid,
    const struct MIGRtpsGuid *readerGuid, const void *writerData, const void *readerData,
    struct REDAWorker *worker);
/* The access-control check of a remote writer or reader. */
PAVO_EXPORT int PRESParticipant_checkRemoteEndpoint(struct PRESParticipant *participant,
                                                    const struct MIGRtpsGuid *remoteEndpointGuid,
                                                    const void *endpointData,
                                                    struct REDAWorker *worker);

/* ---- built-in endpoints ---- */

/* Declares the remote participant's built-in endpoints that endpoint
 * discovery does not carry (previousParameter NULL: all of them). */
PAVO_EXPORT int PRESParticipant_assertRemoteParticipantEndpoints(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *newParameter,
    const struct PRESParticipantParameter *previousParameter, int authenticationOnly,
    int configurationMissing, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_assertAuthenticationEndpoints(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *parameter, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_assertKeyExchangeEndpoints(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *parameter, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_assertServiceRequestEndpoints(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *parameter, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_assertMonitoringEndpoints(
    struct PRESParticipant *participant, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *parameter, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipant_updateRemoteEndpointUnicastLocatorsWithCursor(
    struct PRESParticipant *participant, struct REDACursor *cursor, struct REDAWorker *worker);

/* ---- assertion ---- */

struct MOXOsapiHash;
/* The signature record that comes with a discovery sample. */
struct PRESDiscoverySignatureInfo {
    int64_t epoch;
    uint32_t nonce;
};

/* The first step of a received announcement: see the participant's
 * documentation for the outputs. 1 when applied, else 0 with failReason. */
PAVO_EXPORT int PRESParticipant_assertBootstrappedRemoteParticipant(
    struct PRESParticipant *participant, int *failReason,
    struct PRESParticipantParameter *previousParameter, int *metatrafficChanged,
    int *pendingAuthentication, struct PRESParticipantParameter *parameter,
    const struct MOXOsapiHash *sampleHash, const struct PRESDiscoverySignatureInfo *signatureInfo,
    const struct MIGRtpsGuid *guid, struct REDAWorker *worker);
/* The configuration step (pendingTable: work on
 * "remoteParticipantPendingAuthentication"). */
PAVO_EXPORT int PRESParticipant_assertConfiguredRemoteParticipant(
    struct PRESParticipant *participant, int *failReason,
    struct PRESParticipantParameter *previousParameter, int *metatrafficChanged,
    struct PRESParticipantParameter *parameter, const struct MOXOsapiHash *sampleHash,
    const struct PRESDiscoverySignatureInfo *signatureInfo, const struct MIGRtpsGuid *guid,
    int pendingTable, struct REDAWorker *worker);
/* Both steps for a complete announcement. */
PAVO_EXPORT int PRESParticipant_assertRemoteParticipant(struct PRESParticipant *participant,
                                                        int *failReason,
                                                        const struct MIGRtpsGuid *guid,
                                                        struct PRESParticipantParameter *parameter,
                                                        struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
