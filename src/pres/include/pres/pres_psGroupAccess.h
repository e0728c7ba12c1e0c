/* pres/pres_psGroupAccess.h: what the outer layer does with a subscriber
 * and a publisher as a whole: their locks, the walks of their endpoints,
 * access blocks and the data-on-readers status of a subscriber, coherent
 * sets and suspension of a publisher, and the accessors of a local writer's
 * data and of a local endpoint's discovered remote endpoints.
 *
 * Every operation reaches its records through the calling worker's own
 * table cursors, so no exclusive area needs to be held on entry. Results
 * are 1 or 0 unless said otherwise; an int fail reason is set to
 * PRES_RETURN_ERROR on entry and changed only where said. */
#ifndef pres_psGroupAccess_h
#define pres_psGroupAccess_h
#include <stdint.h>

#include "osapi/osapi_export.h"
#include "pres/pres_psService.h"
#include "pres/pres_sampleInfo.h"

PAVO_BEGIN_C_DECLS

struct REDACursor;
struct REDAExclusiveArea;
struct REDAWorker;
struct PRESPsReader;
struct PRESPsWriter;
struct PRESWriterHistoryDriver;
struct PAVO_WriterHistory_OriginalWriterInfo;

/* ---- the subscriber ---- */

/* The subscriber record's exclusive area; NULL when the record cannot be
 * reached or the subscriber is being destroyed. */
PAVO_EXPORT struct REDAExclusiveArea *PRESPsReaderGroup_getEA(struct PRESPsReaderGroup *group,
                                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderGroup_lock(struct PRESPsReaderGroup *group, struct REDAWorker *worker);
/* 1 without doing anything when the area cannot be found. */
PAVO_EXPORT int PRESPsReaderGroup_unlock(struct PRESPsReaderGroup *group,
                                         struct REDAWorker *worker);
/* A started cursor on the reader table, before its first record (count,
 * when asked, gets the subscriber's reader count); the caller returns it. */
PAVO_EXPORT struct REDACursor *
PRESPsReaderGroup_getPsReaderIterator(struct PRESPsReaderGroup *group, int32_t *count,
                                      struct REDAWorker *worker);
PAVO_EXPORT void PRESPsReaderGroup_returnPsReaderIterator(struct REDACursor *iterator);
/* Locks the subscriber and hands out an iterator for getNextPsReader, which
 * endGetPsReaders gives back and unlocks. Under ordered group access inside
 * an access block the iterator is the worker's group sample iterator and
 * count the number of reader runs; otherwise count is the reader count. */
PAVO_EXPORT int PRESPsReaderGroup_beginGetPsReaders(struct PRESPsReaderGroup *group,
                                                    void **iterator, int32_t *count,
                                                    struct REDAWorker *worker);
/* The next reader, or NULL at the end (PRES_RETURN_OK). In group order a
 * reader comes back once per run of its samples; in table order, with
 * filterByState, only enabled readers with data in the three states. */
PAVO_EXPORT struct PRESPsReader *
PRESPsReaderGroup_getNextPsReader(struct PRESPsReaderGroup *group, int *failReason, void *iterator,
                                  int filterByState, int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, struct REDAWorker *worker);
/* Puts the group sample iterator back where begin found it. */
PAVO_EXPORT int PRESPsReaderGroup_endGetPsReaders(struct PRESPsReaderGroup *group, void *iterator,
                                                  struct REDAWorker *worker);
/* Access blocks nest per worker; without ordered group access they only
 * succeed. An end without a begin: PRES_RETURN_NO_BEGIN_ACCESS_CALL. */
PAVO_EXPORT int PRESPsReaderGroup_beginAccess(struct PRESPsReaderGroup *group, int *failReason,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESPsReaderGroup_endAccess(struct PRESPsReaderGroup *group, int *failReason,
                                            struct REDAWorker *worker);
/* PRES_STATUS_DATA_ON_READERS while that status waits for a listener. */
PAVO_EXPORT uint32_t PRESPsReaderGroup_getStatusChange(struct PRESPsReaderGroup *group,
                                                       struct REDAWorker *worker);
/* Offers DATA_ON_READERS (when statusMask has it) to the subscriber's
 * listener, else to the service's; pending when neither took it. */
PAVO_EXPORT int PRESPsReaderGroup_callListener(struct PRESPsReaderGroup *group, int *failReason,
                                               uint32_t statusMask, struct REDAWorker *worker);
/* Posts the notification of the subscriber's readers with data to the
 * participant's event thread. */
PAVO_EXPORT int PRESPsReaderGroup_notifyPsReaders(struct PRESPsReaderGroup *group,
                                                  struct REDAWorker *worker);
PAVO_EXPORT struct PRESInstanceHandle *
PRESPsReaderGroup_getInstanceHandle(const struct PRESPsReaderGroup *group,
                                    struct PRESInstanceHandle *handle);

/* ---- the publisher ---- */

PAVO_EXPORT struct REDAExclusiveArea *PRESPsWriterGroup_getEA(struct PRESPsWriterGroup *group,
                                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriterGroup_lock(struct PRESPsWriterGroup *group, struct REDAWorker *worker);
/* 1 without doing anything when the area cannot be found. */
PAVO_EXPORT int PRESPsWriterGroup_unlock(struct PRESPsWriterGroup *group,
                                         struct REDAWorker *worker);
PAVO_EXPORT struct REDACursor *
PRESPsWriterGroup_getPsWriterIterator(struct PRESPsWriterGroup *group, int32_t *count,
                                      struct REDAWorker *worker);
PAVO_EXPORT void PRESPsWriterGroup_returnPsWriterIterator(struct REDACursor *iterator);
/* Locks the publisher and hands out a cursor for getNextPsWriter, which
 * endGetPsWriters returns before unlocking. */
PAVO_EXPORT int PRESPsWriterGroup_beginGetPsWriters(struct PRESPsWriterGroup *group,
                                                    struct REDACursor **iterator, int32_t *count,
                                                    struct REDAWorker *worker);
/* The publisher's next writer, or NULL at the end (PRES_RETURN_OK). */
PAVO_EXPORT struct PRESLocalEndpoint *
PRESPsWriterGroup_getNextPsWriter(struct PRESPsWriterGroup *group, int *failReason,
                                  struct REDACursor *iterator, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriterGroup_endGetPsWriters(struct PRESPsWriterGroup *group,
                                                  struct REDACursor *iterator,
                                                  struct REDAWorker *worker);
PAVO_EXPORT struct PRESInstanceHandle *
PRESPsWriterGroup_getInstanceHandle(const struct PRESPsWriterGroup *group,
                                    struct PRESInstanceHandle *handle);
/* Coherent changes nest; only the outermost begin and end act on the
 * writers, and only with coherent access. The outermost end writes an
 * end-of-set sample in every enabled writer's history and sends it; a
 * history without room is waited for up to the writer's max blocking time
 * (then PRES_RETURN_TIMEOUT). An end without a begin:
 * PRES_RETURN_NO_COHERENT_SET. A failure partway leaves the depth lowered
 * and the samples of the writers before it sent. */
PAVO_EXPORT int PRESPsWriterGroup_beginCoherentChanges(struct PRESPsWriterGroup *group,
                                                       int *failReason, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriterGroup_endCoherentChanges(struct PRESPsWriterGroup *group,
                                                     int *failReason, struct REDAWorker *worker);
/* Only counted; a resume without a suspend:
 * PRES_RETURN_NO_SUSPEND_PUBLICATIONS_CALL. */
PAVO_EXPORT int PRESPsWriterGroup_suspendPublications(struct PRESPsWriterGroup *group,
                                                      int *failReason, struct REDAWorker *worker);
PAVO_EXPORT int PRESPsWriterGroup_resumePublications(struct PRESPsWriterGroup *group,
                                                     int *failReason, struct REDAWorker *worker);

/* ---- a local writer's data ---- */

/* The writer's history driver, whatever the writer's state while its
 * record exists (PRES_RETURN_OK), or NULL. */
PAVO_EXPORT struct PRESWriterHistoryDriver *
PRESPsWriter_getWriterHistory(struct PRESLocalEndpoint *writer, int *failReason,
                              struct REDAWorker *worker);
/* The writer's type plugin endpoint data, or NULL. */
PAVO_EXPORT void *PRESPsWriter_getEndpointData(struct PRESLocalEndpoint *writer,
                                               struct REDAWorker *worker);
/* The current matched count of a local writer or reader; -1 for any other
 * kind (no message) or when the status cannot be read. */
PAVO_EXPORT int32_t PRESPsReaderWriter_getMatchedEndpointCount(struct PRESLocalEndpoint *endpoint,
                                                               struct REDAWorker *worker);
/* One original-writer info per virtual writer still holding samples in an
 * enabled writer's history; the array is the history plugin's heap array,
 * freed by the caller. 0 for a writer that is not enabled. */
PAVO_EXPORT int
PRESPsWriter_getOriginalWriterInfoArray(struct PRESLocalEndpoint *writer, uint32_t *count,
                                        struct PAVO_WriterHistory_OriginalWriterInfo **array,
                                        struct REDAWorker *worker);

/* ---- the remote endpoints a local endpoint discovered ---- */

/* The remote endpoints matched with a local reader or writer whose match's
 * compatibility equals compatible (1: with the match state, 0: with the
 * kind of incompatibility), one entry each, or "(Empty)". Without text,
 * adds the characters the listing needs to *length; with text, appends to
 * the NUL-terminated text already there, which may reach *length
 * characters (the buffer holds one more): PRES_RETURN_OUT_OF_RESOURCES when
 * it does not fit (the text cut there). PRES_RETURN_ERROR for an endpoint
 * that is neither a reader nor a writer. The matches may change between a
 * length call and a text call. */
PAVO_EXPORT int PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(
    char *text, uint32_t *length, const struct PRESLocalEndpoint *endpoint, int compatible,
    struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
