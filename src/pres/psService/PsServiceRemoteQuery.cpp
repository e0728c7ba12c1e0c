// Read-only questions about remote writers and readers: match states,
// liveliness of a match, whether a GUID is known, and walks over the remote
// endpoint tables.
#include <cstddef>

#include "PsServiceRemoteEndpointI.h"
#include "pres/pres_psRemoteQuery.h"

namespace pavo::pres::psService {

namespace {

using pavo::pres::participant::makeInstanceHandle;
using pavo::pres::participant::sameGuid;

// Picks the table by the local side: a local writer is matched with remote readers in WRR, and any
// other id falls to RRW. getMatchedEntityState uses the name for its messages; the cursor it is
// given decides which table is really searched.
const char *matchingTableName(uint32_t localObjectId) {
    return tableName(pavo::pres::isWriter(localObjectId) ? PRES_PS_SERVICE_TABLE_WRR
                                                         : PRES_PS_SERVICE_TABLE_RRW);
}

// Reads one word of a record's read-write area without taking it.
template <class T> bool copyWord(REDACursor *cursor, size_t offset, T *out) {
    // The size of T sets how many bytes are copied, so the output must have the same type as the
    // field at the offset. With int32_t four bytes are read.
    return REDACursor_copyReadWriteArea(cursor, nullptr, out, static_cast<int>(sizeof(T)),
                                        static_cast<int>(offset), 0) != 0;
}

// Logs the local GUID first and the remote one second, eight words in all. The message must suit
// the call: one ending in eight x takes no text, while one ending in xs needs the extra string.
void logPair(int level, const MOXLogMessage *message, const MIGRtpsGuid &local,
             const MIGRtpsGuid &remote, const char *what = nullptr) {
    if (what == nullptr) {
        PRESLog_logAt(level, kSubmodule, message, local.hostId, local.appId, local.instanceId,
                      local.objectId, remote.hostId, remote.appId, remote.instanceId,
                      remote.objectId);
    } else {
        PRESLog_logAt(level, kSubmodule, message, local.hostId, local.appId, local.instanceId,
                      local.objectId, remote.hostId, remote.appId, remote.instanceId,
                      remote.objectId, what);
    }
}

struct RemoteTable {
    REDACursorPerWorker *perWorker;
    const char *name;
};
// Uses slot 0 of the per-worker cursors and dereferences the service unchecked, so callers test it
// first.
RemoteTable remoteTable(PRESPsService *me, bool writers) {
    return writers ? RemoteTable{me->cursors.remoteWriter[0],
                                 tableName(PRES_PS_SERVICE_TABLE_REMOTE_WRITER)}
                   : RemoteTable{me->cursors.remoteReader[0],
                                 tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER)};
}

// The `asserted` word of the current remote writer or reader record.
bool readAsserted(REDACursor *cursor, bool writers, int32_t *asserted) {
    // The field lies at a different offset in each record type, so the flag must agree with the
    // table the cursor is on. A wrong flag would read some other word without any error.
    return copyWord(cursor,
                    writers ? offsetof(PRESPsServiceRemoteWriterRW, asserted)
                            : offsetof(PRESPsServiceRemoteReaderRW, asserted),
                    asserted);
}

// Opens a locked cursor and hands it to the caller, who must give it back through the matching
// endGet function. On failure neither the cursor nor the count is written.
int beginWalk(PRESPsService *me, bool writers, REDACursor **out, int32_t *count,
              REDAWorker *worker) {
    if (me == nullptr || out == nullptr) {
        return 0;
    }
    const RemoteTable t = remoteTable(me, writers);
    ServiceCursor cursor(t.perWorker, t.name, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    // The position is set ahead of the first record, since nextInWalk advances before it reads.
    REDACursor_gotoTopFnc(cursor.get());
    // The count is optional and covers the whole table, including records that nextInWalk passes
    // over. It is an upper limit on the handles to expect: 10 records of which 4 are skipped give
    // a count of 10 and 6 handles.
    if (count != nullptr) {
        *count = REDACursor_getTableRecordCountFnc(cursor.get());
    }
    *out = cursor.release();
    return 1;
}

// A result of 0 has two meanings, told apart by the fail reason: PRES_RETURN_OK for the end of the
// table, PRES_RETURN_ERROR for bad arguments or an unreadable record. The reason starts as an
// error so that early returns need not set it.
int nextInWalk(PRESPsService *me, bool writers, int *failReason, int includeLocal,
               REDACursor *cursor, PRESInstanceHandle *handle) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (me == nullptr || cursor == nullptr || handle == nullptr) {
        return 0;
    }
    const RemoteTable t = remoteTable(me, writers);
    const MIGRtpsGuid &own = participantOf(me)->guid;
    // The cursor keeps its position between calls, so each call resumes after the record returned
    // last. Skipped records are consumed within the same call.
    while (REDACursor_gotoNextFnc(cursor)) {
        const auto *key =
            static_cast<const PRESPsServiceRemoteEndpointKey *>(REDACursor_getKeyFnc(cursor));
        int32_t asserted = 0;
        if (key == nullptr || !readAsserted(cursor, writers, &asserted)) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "\"%s\" table\n", t.name);
            return 0;
        }
        const MIGRtpsGuid &g = key->guid;
        // An endpoint is local when its three prefix words equal those of this service's own
        // participant; the object id plays no part.
        const bool local =
            g.hostId == own.hostId && g.appId == own.appId && g.instanceId == own.instanceId;
        // Three kinds of record are passed over: local ones unless the caller asked for them,
        // those whose asserted word isn't 1, and those with bit 0x80 in the object id. So
        // 0x00000107 can be returned, while 0x00020087 is skipped.
        if ((local && includeLocal == 0) || asserted != 1 || (g.objectId & 0x80u) != 0) {
            continue;
        }
        makeInstanceHandle(handle, g);
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    // The table is exhausted without a further match. The handle is left as it was.
    setFailReason(failReason, PRES_RETURN_OK);
    return 0;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Searches with the caller's cursor, which must already be open on the matching table that fits
// the key. The state is written on success alone; the reason separates a missing match, an
// incompatible one and an error.
int PRESPsService_getMatchedEntityState(int32_t *state, int *failReason,
                                        const struct PRESPsServiceMatchingKey *key,
                                        struct REDACursor *cursor, struct REDAWorker *) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (state == nullptr || key == nullptr || cursor == nullptr) {
        return 0;
    }
    const char *table = matchingTableName(key->localObjectId);
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, key)) {
        // A missing match is an ordinary answer here, so it gets a local message and its own
        // reason instead of an exception.
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, table);
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    const auto *rw =
        static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
        return 0;
    }
    // Both words are read while the record is open, so they belong to the same moment. They are
    // copied because the record is closed before either is judged.
    const int32_t current = rw->state;
    const bool compatible = rw->isCompatible != 0;
    (void)REDACursor_finishReadWriteArea(cursor);
    // An incompatible pair does have a record, and its state is withheld. Callers can thus tell it
    // from a pair that was never matched.
    if (!compatible) {
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                      "rwMatch was found in table but isn't compatible");
        setFailReason(failReason, PRES_RETURN_INCOMPATIBLE);
        return 0;
    }
    *state = current;
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Returns 0 for no match, for an incompatible one when compatibility is required, and for errors.
// A caller can't tell these apart by the result.
int PRESPsService_isRemoteEndpointMatched(struct PRESService *service, int32_t localObjectId,
                                          const struct MIGRtpsGuid *remoteGuid,
                                          int32_t requireCompatible, struct REDAWorker *worker) {
    if (service == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    PRESPsService *me = asPsService(service);
    REDACursorPerWorker *perWorker = nullptr;
    PRESPsServiceTable table = PRES_PS_SERVICE_TABLE_RRW;
    // The remote kind decides the table: a remote writer is matched by a local reader, so RRW is
    // searched, and a remote reader by a local writer, so WRR is. The cursor and the table name
    // have to change together, as the name starts out as RRW.
    if (pavo::pres::isWriter(remoteGuid->objectId)) {
        perWorker = me->cursors.readerMatch[0];
    } else if (pavo::pres::isReader(remoteGuid->objectId)) {
        perWorker = me->cursors.writerMatch[0];
        table = PRES_PS_SERVICE_TABLE_WRR;
    } else {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                  "Unknown remote endpoint kind");
        return 0;
    }
    ServiceCursor cursor(perWorker, tableName(table), worker);
    if (!cursor) {
        return 0;
    }
    // The key pairs the full remote GUID with the local object id alone, since the local
    // participant is implied.
    const PRESPsServiceMatchingKey key{*remoteGuid, static_cast<uint32_t>(localObjectId)};
    if (!cursor.gotoKey(&key)) {
        return 0;
    }
    // When compatibility doesn't matter, the existence of the record is the answer and its
    // contents aren't read.
    if (requireCompatible == 0) {
        return 1;
    }
    int32_t compatible = 0;
    if (!copyWord(cursor.get(), offsetof(PRESPsServiceMatchingRW, isCompatible), &compatible)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Remote record from \"%s\" table.", tableName(table));
        return 0;
    }
    return compatible != 0 ? 1 : 0;
}

// Looks up the state of one local writer and remote reader pair. A result of 1 means that the
// state was found, not that the reader is active; that answer is in the output, which is untouched
// on failure.
int PRESPsService_remoteReaderIsActive(struct PRESPsService *service, int32_t *active,
                                       int *failReason, const struct MIGRtpsGuid *localWriterGuid,
                                       const struct MIGRtpsGuid *remoteReaderGuid,
                                       int warnWhenMissing, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || active == nullptr || localWriterGuid == nullptr ||
        remoteReaderGuid == nullptr) {
        return 0;
    }
    ServiceCursor cursor(service->cursors.writerMatch[0], tableName(PRES_PS_SERVICE_TABLE_WRR),
                         worker);
    if (!cursor) {
        return 0;
    }
    // Of the local writer's GUID, the key takes the object id. The other words serve the log
    // messages below.
    const PRESPsServiceMatchingKey key{*remoteReaderGuid, localWriterGuid->objectId};
    int32_t state = 0;
    int reason = PRES_RETURN_ERROR;
    if (PRESPsService_getMatchedEntityState(&state, &reason, &key, cursor.get(), worker)) {
        *active = state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE ? 1 : 0;
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    // A missing or incompatible match can occur in normal running, so it is logged as a warning,
    // and then just when the caller asked for one. Other reasons are logged as exceptions.
    const bool expected = reason == PRES_RETURN_NOT_FOUND || reason == PRES_RETURN_INCOMPATIBLE;
    if (!expected) {
        logPair(MOX_LOG_BIT_EXCEPTION,
                &PRES_LOG_PS_SERVICE_ENTITIES_INCOMPATIBLE_OR_REMOVED_xxxxxxxx, *localWriterGuid,
                *remoteReaderGuid);
    } else if (warnWhenMissing != 0) {
        logPair(MOX_LOG_BIT_WARN, &PRES_LOG_PS_SERVICE_ENTITIES_INCOMPATIBLE_OR_REMOVED_xxxxxxxx,
                *localWriterGuid, *remoteReaderGuid);
    }
    // The reason of the inner lookup is passed on unchanged, so the caller can tell missing from
    // incompatible.
    setFailReason(failReason, reason);
    return 0;
}

int PRESPsService_remoteWriterIsAlive(struct PRESPsService *service, int32_t *alive,
                                      int *failReason, const struct MIGRtpsGuid *localReaderGuid,
                                      const struct MIGRtpsGuid *remoteWriterGuid,
                                      struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || alive == nullptr || localReaderGuid == nullptr ||
        remoteWriterGuid == nullptr) {
        return 0;
    }
    // The number of sessions sets how many object ids are tried below. It is read within its own
    // block, so the remote writer cursor goes out of scope before the match cursor is opened.
    int32_t sessionCount = 0;
    {
        const char *name = tableName(PRES_PS_SERVICE_TABLE_REMOTE_WRITER);
        ServiceCursor writers(service->cursors.remoteWriter[0], name, worker);
        if (!writers) {
            return 0;
        }
        const PRESPsServiceRemoteEndpointKey key{*remoteWriterGuid};
        // An unknown remote writer ends the check here with a not-found reason, before the match
        // table is touched.
        if (!writers.gotoKey(&key)) {
            PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, name);
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        if (!copyWord(writers.get(), offsetof(PRESPsServiceRemoteWriterRW, sessionCount),
                      &sessionCount)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, name);
            return 0;
        }
    }
    ServiceCursor matches(service->cursors.readerMatch[0], tableName(PRES_PS_SERVICE_TABLE_RRW),
                          worker);
    if (!matches) {
        return 0;
    }
    // A match may be stored under any of the writer's session ids, so they are tried in turn and
    // the first one found decides the answer. With a session count of 0 the loop is skipped and
    // the result is not found.
    for (int32_t i = 0; i < sessionCount; ++i) {
        PRESPsServiceMatchingKey key{*remoteWriterGuid, localReaderGuid->objectId};
        // Each session raises the object id by 0x100, leaving its low byte alone: from 0x00000102
        // with three sessions, the ids tried are 0x102, 0x202 and 0x302. The key is rebuilt on
        // each pass, so the steps don't add up.
        key.remoteGuid.objectId += static_cast<uint32_t>(i) * 0x100u;
        int32_t state = 0;
        int reason = PRES_RETURN_ERROR;
        if (PRESPsService_getMatchedEntityState(&state, &reason, &key, matches.get(), worker)) {
            *alive = state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE ? 1 : 0;
            setFailReason(failReason, PRES_RETURN_OK);
            return 1;
        }
        // Not found lets the loop go on to the next session. An incompatible match or an error
        // stops it at once, and that reason is reported.
        if (reason != PRES_RETURN_NOT_FOUND) {
            logPair(MOX_LOG_BIT_EXCEPTION, &PRES_LOG_PS_SERVICE_ENDPOINT_PAIR_FAILURE_xxxxxxxxs,
                    *localReaderGuid, *remoteWriterGuid, "Check liveliness state");
            setFailReason(failReason, reason);
            return 0;
        }
    }
    logPair(MOX_LOG_BIT_WARN, &PRES_LOG_PS_SERVICE_ENTITIES_INCOMPATIBLE_OR_REMOVED_xxxxxxxx,
            *localReaderGuid, *remoteWriterGuid);
    setFailReason(failReason, PRES_RETURN_NOT_FOUND);
    return 0;
}

// Tells whether a remote GUID is known and currently asserted. A GUID that is neither a writer's
// nor a reader's returns 0 with the error reason still set.
int PRESPsService_lookupRemoteEntity(struct PRESPsService *service, int *failReason,
                                     const struct MIGRtpsGuid *remoteGuid,
                                     struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    const bool writers = pavo::pres::isWriter(remoteGuid->objectId);
    if (!writers && !pavo::pres::isReader(remoteGuid->objectId)) {
        return 0;
    }
    const RemoteTable t = remoteTable(service, writers);
    ServiceCursor cursor(t.perWorker, t.name, worker);
    if (!cursor) {
        return 0;
    }
    // Keyed by GUID: one record at most.
    const PRESPsServiceRemoteEndpointKey key{*remoteGuid};
    if (!cursor.gotoKey(&key)) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    const auto *found = cursor.key<PRESPsServiceRemoteEndpointKey>();
    if (found == nullptr) {
        return 0;
    }
    int32_t asserted = 0;
    if (!readAsserted(cursor.get(), writers, &asserted)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, t.name);
        return 0;
    }
    // The lookup itself has succeeded by now, so the reason is OK even if the result is 0. A
    // record that exists but whose asserted word isn't 1 gives 0 with OK, whereas an absent one
    // gives 0 with not found.
    setFailReason(failReason, PRES_RETURN_OK);
    return sameGuid(found->guid, *remoteGuid) && asserted == 1 ? 1 : 0;
}

// Starts a walk over the remote readers: call this, then getNextRemoteReader until it returns 0,
// then endGetRemoteReaders. The table stays locked by the cursor meanwhile, so the walk should be
// short.
int PRESPsService_beginGetRemoteReaders(struct PRESPsService *service, struct REDACursor **cursor,
                                        int32_t *count, struct REDAWorker *worker) {
    return beginWalk(service, false, cursor, count, worker);
}

int PRESPsService_beginGetRemoteWriters(struct PRESPsService *service, struct REDACursor **cursor,
                                        int32_t *count, struct REDAWorker *worker) {
    return beginWalk(service, true, cursor, count, worker);
}

// Needs the cursor from beginGetRemoteReaders. One from the writer walk would have its asserted
// word read at the reader record's offset.
int PRESPsService_getNextRemoteReader(struct PRESPsService *service, int *failReason,
                                      int includeLocal, struct REDACursor *cursor,
                                      struct PRESInstanceHandle *handle, struct REDAWorker *) {
    return nextInWalk(service, false, failReason, includeLocal, cursor, handle);
}

int PRESPsService_getNextRemoteWriter(struct PRESPsService *service, int *failReason,
                                      int includeLocal, struct REDACursor *cursor,
                                      struct PRESInstanceHandle *handle, struct REDAWorker *) {
    return nextInWalk(service, true, failReason, includeLocal, cursor, handle);
}

// Finishes the cursor that the begin function released to the caller, which nothing else here
// does. It has to be called after a walk that was broken off early or failed as well. A null
// cursor is accepted, so it can follow a failed begin if the pointer started as null.
int PRESPsService_endGetRemoteReaders(struct PRESPsService *, struct REDACursor *cursor) {
    if (cursor != nullptr) {
        REDACursor_finish(cursor);
    }
    return 1;
}

int PRESPsService_endGetRemoteWriters(struct PRESPsService *, struct REDACursor *cursor) {
    if (cursor != nullptr) {
        REDACursor_finish(cursor);
    }
    return 1;
}

} // extern "C"
