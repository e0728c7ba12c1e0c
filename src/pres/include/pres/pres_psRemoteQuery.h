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
