/* pres/pres_psRemoteQuery.h: read-only questions about the remote writers
 * and readers the pub/sub service knows: match states, whether a GUID is
 * known, and walks over the remote endpoints. */
#ifndef pres_psRemoteQuery_h
#define pres_psRemoteQuery_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_psService.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_table.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESService;

/* The state of the match the key names, through a cursor started on its
 * matching table. 1 with *state (and PRES_RETURN_OK) for a compatible
 * match; 0 with PRES_RETURN_NOT_FOUND or PRES_RETURN_INCOMPATIBLE. */
PAVO_EXPORT int PRESPsService_getMatchedEntityState(int32_t *state, int *failReason,
                                                    const struct PRESPsServiceMatchingKey *key,
                                                    struct REDACursor *cursor,
                                                    struct REDAWorker *worker);
/* 1 when the pair has a match (and, when requireCompatible, a compatible
 * one). */
PAVO_EXPORT int PRESPsService_isRemoteEndpointMatched(struct PRESService *service,
                                                      int32_t localObjectId,
                                                      const struct MIGRtpsGuid *remoteGuid,
                                                      int32_t requireCompatible,
                                                      struct REDAWorker *worker);
/* 1 with *active = the match is ALIVE. */
PAVO_EXPORT int PRESPsService_remoteReaderIsActive(struct PRESPsService *service, int32_t *active,
                                                   int *failReason,
                                                   const struct MIGRtpsGuid *localWriterGuid,
                                                   const struct MIGRtpsGuid *remoteReaderGuid,
                                                   int warnWhenMissing, struct REDAWorker *worker);
/* 1 with *alive = the first session's match with the reader is ALIVE. */
PAVO_EXPORT int PRESPsService_remoteWriterIsAlive(struct PRESPsService *service, int32_t *alive,
                                                  int *failReason,
                                                  const struct MIGRtpsGuid *localReaderGuid,
                                                  const struct MIGRtpsGuid *remoteWriterGuid,
                                                  struct REDAWorker *worker);
/* 1 when the GUID's record exists and is asserted. */
PAVO_EXPORT int PRESPsService_lookupRemoteEntity(struct PRESPsService *service, int *failReason,
                                                 const struct MIGRtpsGuid *remoteGuid,
                                                 struct REDAWorker *worker);

/* The remote writer's or reader's data as the service holds them, into the
 * caller's record: its octet sequences, properties, partition, names (at
 * most 255 characters each), entity name, data tags and locator filter go
 * into the buffers the caller gave (a member without a buffer is left
 * empty or fails the call when the record has a value for it). The data own
 * a TypeObject copy (when the record has one), a writer's per-session
 * sequence numbers and a reader's content filter copy, given back by the
 * return operation; a failed get has already given them back. Unicast
 * locators derived from the participant's are reported with count 0. With
 * a local endpoint given, its match with the remote one must exist and be
 * compatible (PRES_RETURN_NOT_FOUND otherwise). */
struct PRESPsRemoteWriterData;
struct PRESPsRemoteReaderData;
struct PRESLocalEndpoint;
struct PRESLocatorDerivableQosPolicy;
PAVO_EXPORT int PRESPsService_getRemoteWriterProperty(struct PRESPsService *service,
                                                      int *failReason,
                                                      struct PRESPsRemoteWriterData *data,
                                                      const struct MIGRtpsGuid *localReaderGuid,
                                                      const struct MIGRtpsGuid *remoteGuid,
                                                      struct REDAWorker *worker);
PAVO_EXPORT void PRESPsService_returnRemoteWriterProperty(struct PRESPsService *service,
                                                          struct PRESPsRemoteWriterData *data,
                                                          struct REDAWorker *worker);
/* With a local writer given, on a thread other than the event and receive
 * threads, waits while a re-assertion of the reader is not yet applied. */
PAVO_EXPORT int PRESPsService_getRemoteReaderProperty(struct PRESPsService *service,
                                                      int *failReason,
                                                      struct PRESPsRemoteReaderData *data,
                                                      struct PRESLocalEndpoint *localWriter,
                                                      const struct MIGRtpsGuid *remoteGuid,
                                                      struct REDAWorker *worker);
PAVO_EXPORT void PRESPsService_returnRemoteReaderProperty(struct PRESPsService *service,
                                                          struct PRESPsRemoteReaderData *data,
                                                          struct REDAWorker *worker);
/* The locators stored in the record: 1, or 0 with the lookup's reason
 * (PRES_RETURN_NOT_FOUND for an unknown GUID). */
PAVO_EXPORT int PRESPsService_getRemoteWriterLocators(struct PRESPsService *service,
                                                      int *failReason,
                                                      struct PRESLocatorDerivableQosPolicy *unicast,
                                                      const struct MIGRtpsGuid *remoteGuid,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_getRemoteReaderLocators(
    struct PRESPsService *service, int *failReason, struct PRESLocatorDerivableQosPolicy *multicast,
    struct PRESLocatorDerivableQosPolicy *unicast, const struct MIGRtpsGuid *remoteGuid,
    struct REDAWorker *worker);
/* The unicast locators of a known, not ignored remote endpoint derived
 * anew as a new assertion would derive them; 1 or 0 (logged). */
PAVO_EXPORT int PRESPsService_getRemoteEndpointUnicastLocators(
    struct PRESPsService *service, struct PRESLocatorDerivableQosPolicy *unicast,
    const struct MIGRtpsGuid *remoteGuid, struct REDAWorker *worker);

/* Walks: begin locks the table until end; getNext gives the next asserted,
 * non-built-in endpoint's GUID as an instance handle (1), 0 at the end. */
PAVO_EXPORT int PRESPsService_beginGetRemoteReaders(struct PRESPsService *service,
                                                    struct REDACursor **cursor, int32_t *count,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_beginGetRemoteWriters(struct PRESPsService *service,
                                                    struct REDACursor **cursor, int32_t *count,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_getNextRemoteReader(struct PRESPsService *service, int *failReason,
                                                  int includeLocal, struct REDACursor *cursor,
                                                  struct PRESInstanceHandle *handle,
                                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_getNextRemoteWriter(struct PRESPsService *service, int *failReason,
                                                  int includeLocal, struct REDACursor *cursor,
                                                  struct PRESInstanceHandle *handle,
                                                  struct REDAWorker *worker);
PAVO_EXPORT int PRESPsService_endGetRemoteReaders(struct PRESPsService *service,
                                                  struct REDACursor *cursor);
PAVO_EXPORT int PRESPsService_endGetRemoteWriters(struct PRESPsService *service,
                                                  struct REDACursor *cursor);

PAVO_END_C_DECLS
#endif
