// The walks over the matching tables when an endpoint changes or a remote
// endpoint goes: the records of a remote reader are contiguous in "pres
// writer matching remote reader" (its GUID leads the key), those of one
// session of a remote writer in "pres reader matching remote writer"; a
// local writer's records are found through the service's writer match index,
// a local reader's by a walk over the whole table.
#include "PsServiceLinkI.h"
#include "PsServiceWriterMatchIndex.h"
#include "osapi/activityScope.hpp"
#include "pres/pres_psReadCondition.h"

namespace pavo::pres::psService {
using participant::sameGuid;
namespace {

// Keeps the links between matched endpoints in step when one side changes, and drops the match
// records of a remote endpoint that goes. An entry point starts its table cursors, finds the
// records of its endpoint and hands them one by one to a link or removal routine, where the link
// state itself is worked out. The modify functions first check that the endpoint is still there
// and wake conditions only after a link update has asked for it; the remove functions work from a
// GUID alone. The extern "C" functions stop at the first failure with 0, while an endpoint already
// gone counts as done and gives 1.
void logRelinkFailure(const MIGRtpsGuid &local, const MIGRtpsGuid &remote, const char *what) {
    PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_LINK_FAILURE_xxxxxxxxs, local.hostId,
                      local.appId, local.instanceId, local.objectId, remote.hostId, remote.appId,
                      remote.instanceId, remote.objectId, what);
}

constexpr const char *kWriterRelinkFailure =
    "failed to update link from local writer to remote reader";
constexpr const char *kReaderRelinkFailure =
    "failed to update link from local reader to remote writer";

// Takes the participant's GUID and replaces just the object id, since host, app and instance id
// are the same for each endpoint of one participant.
MIGRtpsGuid localGuidOf(const PRESPsService *me, uint32_t objectId) {
    MIGRtpsGuid guid = *PRESParticipant_getGuidRef(me->parent.participant);
    guid.objectId = objectId;
    return guid;
}

// The record the match cursor stands on, unless it is being removed: its
// reference in *record, its read-only area in *ro. -1 failure (logged), 0
// skip, 1 go on.
int liveRecord(const ServiceCursor &matches, REDAWeakReference *record,
               PRESPsServiceMatchingRO *ro) {
    // Read and copied before the state check, so *ro is filled even when the result is 0. *record
    // may be used only when the result is 1.
    const auto *readOnly = matches.readOnly<PRESPsServiceMatchingRO>();
    if (readOnly == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                          matches.table());
        return -1;
    }
    *ro = *readOnly;
    // The state lives in the read-write area. It is opened just to read that field and closed
    // again at once, so that a caller can open the same record or pass it to a link routine
    // afterwards.
    const auto *m = matches.modify<PRESPsServiceMatchingRW>(true);
    if (m == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, matches.table());
        return -1;
    }
    // Kept in a local, because m must not be read once finishModify has given the area back.
    const bool destroyed = m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED;
    matches.finishModify();
    if (destroyed) {
        return 0;
    }
    if (!matches.weakReference(record)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, matches.table());
        return -1;
    }
    return 1;
}

// Wakes the tagged conditions of a reader, either kind only if its flag was raised by a link
// update. The caller must hold the reader's read-write area open, as both callers here do.
void wakeConditions(PRESPsServiceReaderRW *reader, int readWakeup, int indexWakeup,
                    REDAWorker *worker) {
    if (readWakeup != 0) {
        (void)PRESReadCondition_wakeupTagged(reader, worker);
    }
    if (indexWakeup != 0) {
        (void)PRESIndexCondition_wakeupTagged(reader, worker);
    }
}

} // namespace
} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Updates the links from one changed local writer to its matched remote readers. It goes by copied
// index entries and not by the order of the table, so the cursor is placed anew for each record.
int PRESPsService_modifyLocalWriterInWrrTable(PRESPsService *service,
                                              const REDAWeakReference *writer, REDAWorker *worker) {
    if (service == nullptr || writer == nullptr) {
        return 0;
    }
    ServiceCursor writers(service->cursors.writer[6], tableName(PRES_PS_SERVICE_TABLE_WRITER),
                          worker);
    ServiceCursor matches(service->cursors.writerMatch[2], tableName(PRES_PS_SERVICE_TABLE_WRR),
                          worker);
    if (!writers || !matches.startedAndLocked()) {
        return 0;
    }
    // A reference that no longer leads to a record means the writer is gone. Nothing is left to
    // update, so the result is 1 and not a failure.
    if (!writers.gotoReference(writer)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writers.table());
        return 1;
    }
    const auto *key = writers.key<PRESPsServiceLocalEndpointKey>();
    auto *rw = writers.modify<PRESPsServiceWriterRW>(true);
    if (key == nullptr || rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writers.table());
        return 0;
    }
    // Taken while the writer's record is open. After finishModify the walk needs nothing but this
    // copy, and rw is not used again.
    const uint32_t objectId = key->objectId;
    // Only an endpoint in state 1 is worked on. Any other state is handled like a writer that has
    // gone, and the area is closed before returning.
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        writers.finishModify();
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writers.table());
        return 1;
    }
    if (rw->deadlineUpdate != 0) {
        if (!PRESPsService_updateDeadline(service, rw, 2, worker)) {
            writers.finishModify();
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        // Cleared only once the update has succeeded: after a failure the flag stays set, so the
        // next call tries again.
        rw->deadlineUpdate = 0;
    }
    writers.finishModify();
    // The entries are copied a batch at a time before any is re-linked: a
    // re-link's listeners may change the index.
    constexpr int kBatch = 32;
    WriterMatchEntry batch[kBatch];
    // A null start entry asks for the first batch; later rounds pass the last entry they have
    // seen.
    int count = writerMatchEntries(service, objectId, nullptr, batch, kBatch);
    while (count > 0) {
        for (int i = 0; i < count; ++i) {
            // A record removed since its entry was copied is gone.
            if (!matches.gotoReference(&batch[i].record)) {
                continue;
            }
            const auto *k = matches.key<PRESPsServiceMatchingKey>();
            if (k == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
                return 0;
            }
            // The key is compared again because the entry is a copy, and only the record itself
            // tells which writer it belongs to now.
            if (k->localObjectId != objectId) {
                continue;
            }
            // The re-link leaves a record being removed alone.
            const MIGRtpsGuid remote = k->remoteGuid;
            if (!PRESPsService_modifyLinkFromLocalWriterToRemoteReader(service, &batch[i].record, 1,
                                                                       worker)) {
                logRelinkFailure(localGuidOf(service, objectId), remote, kWriterRelinkFailure);
                return 0;
            }
        }
        // A batch that is not full was the last. With 70 entries the rounds bring 32, 32 and 6 and
        // the loop ends here; with 64 they bring 32, 32 and 0, and the outer condition ends it.
        if (count < kBatch) {
            break;
        }
        // Copied out of the array, because the next call writes over batch while it still needs
        // the entry to go on from.
        const WriterMatchEntry last = batch[count - 1];
        count = writerMatchEntries(service, objectId, &last, batch, kBatch);
    }
    return 1;
}

// Updates the links of all local writers matched with one remote reader, then clears the reader's
// pending flag and lets waiting writers go on. Those last two steps are reached only if no link
// update failed.
int PRESPsService_modifyRemoteReaderInWrrTable(PRESPsService *service,
                                               const REDAWeakReference *remoteReader,
                                               REDAWorker *worker) {
    if (service == nullptr || remoteReader == nullptr) {
        return 0;
    }
    ServiceCursor writers(service->cursors.writer[6], tableName(PRES_PS_SERVICE_TABLE_WRITER),
                          worker);
    ServiceCursor readers(service->cursors.remoteReader[1],
                          tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER), worker);
    ServiceCursor matches(service->cursors.writerMatch[2], tableName(PRES_PS_SERVICE_TABLE_WRR),
                          worker);
    if (!writers || !readers.startedAndLocked() || !matches.startedAndLocked()) {
        return 0;
    }
    if (!readers.gotoReference(remoteReader)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      readers.table());
        return 1;
    }
    int32_t asserted = 0;
    // Copies one field at its offset, so the remote reader's record need not be opened for change
    // just to look at it.
    if (!REDACursor_copyReadWriteArea(
            readers.get(), nullptr, &asserted, static_cast<int>(sizeof(asserted)),
            static_cast<int>(offsetof(PRESPsServiceRemoteReaderRW, asserted)), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, readers.table());
        return 0;
    }
    // A remote reader that is not asserted has nothing to re-link. The call ends well, but leaves
    // the pending flag as it is and unblocks no writer.
    if (asserted == 0) {
        return 1;
    }
    const auto *readerKey = readers.key<PRESPsServiceRemoteEndpointKey>();
    if (readerKey == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, readers.table());
        return 0;
    }
    const MIGRtpsGuid remote = readerKey->guid;
    // Object id 0 is the lowest there is, so this key sorts ahead of the GUID's other possible
    // keys and the search lands on its first record.
    const PRESPsServiceMatchingKey start{remote, 0};
    // Finding no record is no failure: the flag is still cleared and the waiting writers are still
    // unblocked below.
    if (matches.gotoLargerOrEqual(&start)) {
        do {
            const auto *k = matches.key<PRESPsServiceMatchingKey>();
            if (k == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
                return 0;
            }
            // The search may land on, or the walk may run into, the next GUID in key order. That
            // ends this reader's run of records.
            if (!sameGuid(k->remoteGuid, remote)) {
                break;
            }
            const uint32_t objectId = k->localObjectId;
            REDAWeakReference record{};
            PRESPsServiceMatchingRO ro{};
            const int live = liveRecord(matches, &record, &ro);
            if (live < 0) {
                return 0;
            }
            // A record being removed gives 0 from liveRecord and is passed over without a link
            // update.
            if (live > 0 && !PRESPsService_modifyLinkFromLocalWriterToRemoteReader(service, &record,
                                                                                   0, worker)) {
                logRelinkFailure(localGuidOf(service, objectId), remote, kWriterRelinkFailure);
                return 0;
            }
        } while (matches.gotoNext());
    }
    // Done after the walk, so that a failed link update returns with the flag still set.
    if (auto *rw = readers.modify<PRESPsServiceRemoteReaderRW>(true); rw != nullptr) {
        rw->matchUpdatePending = 0;
        readers.finishModify();
    }
    uint32_t words[4];
    guidWords(remote, words);
    if (!PRESPsService_unblockWritersWaitingForMatchedSubscriptionData(
            service, matches.get(), writers.get(), words, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "unblock writers waiting for matched subscription data");
        return 0;
    }
    return 1;
}

// Updates the links from the local readers matched with one remote writer. Unlike the walk for a
// single local reader, it meets a different reader at each record and so opens a reader's area
// only briefly, to wake its conditions.
int PRESPsService_modifyRemoteWriterInRrwTable(PRESPsService *service,
                                               const REDAWeakReference *remoteWriter,
                                               const MOXNtpTime *now, REDAWorker *worker) {
    if (service == nullptr || remoteWriter == nullptr) {
        return 0;
    }
    // Without a time from the caller the event counts as time zero, and the internal clock time is
    // derived from that same value.
    const MOXNtpTime eventTime = now != nullptr ? *now : MOXNtpTime{};
    const MOXNtpTime internal = internalClockTime(service, eventTime);
    ServiceCursor readers(service->cursors.reader[6], tableName(PRES_PS_SERVICE_TABLE_READER),
                          worker);
    ServiceCursor writers(service->cursors.remoteWriter[1],
                          tableName(PRES_PS_SERVICE_TABLE_REMOTE_WRITER), worker);
    ServiceCursor matches(service->cursors.readerMatch[2], tableName(PRES_PS_SERVICE_TABLE_RRW),
                          worker);
    if (!readers || !writers || !matches.startedAndLocked()) {
        return 0;
    }
    if (!writers.gotoReference(remoteWriter)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      writers.table());
        return 1;
    }
    const auto *writerKey = writers.key<PRESPsServiceRemoteEndpointKey>();
    if (writerKey == nullptr || writers.readOnly<PRESPsServiceRemoteWriterRO>() == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, writers.table());
        return 0;
    }
    int32_t asserted = 0;
    if (!REDACursor_copyReadWriteArea(
            writers.get(), nullptr, &asserted, static_cast<int>(sizeof(asserted)),
            static_cast<int>(offsetof(PRESPsServiceRemoteWriterRW, asserted)), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, writers.table());
        return 0;
    }
    if (asserted == 0) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                      writers.table());
        return 1;
    }
    const MIGRtpsGuid remote = writerKey->guid;
    const PRESPsServiceMatchingKey start{remote, 0};
    // No key at or after the start means no record of this writer, and there is no closing step to
    // run, so the call is done.
    if (!matches.gotoLargerOrEqual(&start)) {
        return 1;
    }
    do {
        const auto *k = matches.key<PRESPsServiceMatchingKey>();
        if (k == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
            return 0;
        }
        // Session 0's records stand for the pairs.
        if (!sameGuid(k->remoteGuid, remote)) {
            break;
        }
        const uint32_t objectId = k->localObjectId;
        REDAWeakReference record{};
        PRESPsServiceMatchingRO ro{};
        const int live = liveRecord(matches, &record, &ro);
        if (live < 0) {
            return 0;
        }
        // In a do-while loop continue goes to the condition, so the cursor still moves to the next
        // record.
        if (live == 0) {
            continue;
        }
        // The readers cursor must stand on this reader, because the wakeup below opens the record
        // under it. A reader that is gone is skipped and the walk goes on.
        if (!readers.gotoReference(&ro.localEndpoint)) {
            PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, readers.table());
            continue;
        }
        // Fresh for each record: the records of one remote GUID differ in their local object id,
        // so a flag carried over would wake the wrong reader.
        int readWakeup = 0;
        int indexWakeup = 0;
        if (!PRESPsService_modifyLinkFromLocalReaderToRemoteWriter(
                service, &readWakeup, &indexWakeup, &ro.localEndpoint, &ro.remoteEndpoint,
                &eventTime, &internal, worker)) {
            logRelinkFailure(localGuidOf(service, objectId), remote, kReaderRelinkFailure);
            return 0;
        }
        // The reader's area is opened after the link update has returned, and only if there is
        // something to wake.
        if ((readWakeup | indexWakeup) != 0) {
            if (auto *reader = readers.modify<PRESPsServiceReaderRW>(true); reader != nullptr) {
                wakeConditions(reader, readWakeup, indexWakeup, worker);
                readers.finishModify();
            }
        }
    } while (matches.gotoNext());
    return 1;
}

// Updates the links from one changed local reader to its matched remote writers. The reader's area
// stays open from the first check to the final wakeup, so each way out after that point has to
// call finishModify on the readers cursor first.
int PRESPsService_modifyLocalReaderInRrwTable(PRESPsService *service,
                                              const REDAWeakReference *reader,
                                              const MOXNtpTime *now, REDAWorker *worker) {
    if (service == nullptr || reader == nullptr) {
        return 0;
    }
    const MOXNtpTime eventTime = now != nullptr ? *now : MOXNtpTime{};
    const MOXNtpTime internal = internalClockTime(service, eventTime);
    ServiceCursor readers(service->cursors.reader[6], tableName(PRES_PS_SERVICE_TABLE_READER),
                          worker);
    ServiceCursor matches(service->cursors.readerMatch[2], tableName(PRES_PS_SERVICE_TABLE_RRW),
                          worker);
    if (!readers || !matches.startedAndLocked()) {
        return 0;
    }
    if (!readers.gotoReference(reader)) {
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, readers.table());
        return 1;
    }
    const auto *key = readers.key<PRESPsServiceLocalEndpointKey>();
    auto *rw = readers.modify<PRESPsServiceReaderRW>(true);
    if (key == nullptr || rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, readers.table());
        return 0;
    }
    const uint32_t objectId = key->objectId;
    const MIGRtpsGuid local = localGuidOf(service, objectId);
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        readers.finishModify();
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, readers.table());
        return 1;
    }
    if (rw->deadlineUpdate != 0) {
        if (!PRESPsService_updateDeadline(service, rw, 1, worker)) {
            readers.finishModify();
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        rw->deadlineUpdate = 0;
    }
    // Declared outside the loop, since all records handled here belong to one reader, which is
    // woken once after the walk.
    int readWakeup = 0;
    int indexWakeup = 0;
    // Puts the cursor ahead of the first record, which is why the loop begins with gotoNext.
    REDACursor_gotoTopFnc(matches.get());
    while (matches.gotoNext()) {
        const auto *k = matches.key<PRESPsServiceMatchingKey>();
        if (k == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
            readers.finishModify();
            return 0;
        }
        // The table is ordered by remote GUID first, so this reader's records lie scattered: a
        // foreign one is skipped and does not end the walk.
        if (k->localObjectId != objectId) {
            continue;
        }
        const MIGRtpsGuid remote = k->remoteGuid;
        const auto *m = matches.modify<PRESPsServiceMatchingRW>(true);
        if (m == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, matches.table());
            readers.finishModify();
            return 0;
        }
        // The key holds the GUID of a session and remoteWriterGuid that of the writer; they agree
        // for session 0 alone. A pair with three sessions has three records here but gets one link
        // update.
        const bool sessionZero = sameGuid(m->remoteWriterGuid, remote);
        // Closed before liveRecord, which opens the same area of the same record again.
        matches.finishModify();
        if (!sessionZero) {
            continue;
        }
        REDAWeakReference record{};
        PRESPsServiceMatchingRO ro{};
        const int live = liveRecord(matches, &record, &ro);
        if (live < 0) {
            readers.finishModify();
            return 0;
        }
        if (live > 0 && !PRESPsService_modifyLinkFromLocalReaderToRemoteWriter(
                            service, &readWakeup, &indexWakeup, &ro.localEndpoint,
                            &ro.remoteEndpoint, &eventTime, &internal, worker)) {
            logRelinkFailure(local, remote, kReaderRelinkFailure);
            readers.finishModify();
            return 0;
        }
    }
    // Must come before finishModify, since the conditions are reached through rw.
    wakeConditions(rw, readWakeup, indexWakeup, worker);
    readers.finishModify();
    return 1;
}

// Removes the match records of a remote reader. It needs just the GUID and puts no cursor on the
// remote reader table, so it also works when the reader's own record is gone.
int PRESPsService_removeRemoteReaderInWrrTable(PRESPsService *service,
                                               const MIGRtpsGuid *remoteReader,
                                               REDAWorker *worker) {
    if (service == nullptr || remoteReader == nullptr) {
        return 0;
    }
    ServiceCursor writers(service->cursors.writer[6], tableName(PRES_PS_SERVICE_TABLE_WRITER),
                          worker);
    ServiceCursor matches(service->cursors.writerMatch[2], tableName(PRES_PS_SERVICE_TABLE_WRR),
                          worker);
    if (!writers || !matches.startedAndLocked()) {
        return 0;
    }
    uint32_t words[4];
    guidWords(*remoteReader, words);
    // Lives until the function returns, so the whole walk runs under this activity name. A null
    // worker gives a null context.
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        words, "REMOVE REMOTE %s", "DR");
    const PRESPsServiceMatchingKey start{*remoteReader, 0};
    if (!matches.gotoLargerOrEqual(&start)) {
        return 1;
    }
    const MatchRemovalOptions options{};
    do {
        const auto *key = matches.key<PRESPsServiceMatchingKey>();
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
            return 0;
        }
        if (!sameGuid(key->remoteGuid, *remoteReader)) {
            break;
        }
        // Only a negative result is a failure and ends the walk; with any other the cursor goes on
        // to the next record.
        if (removeWriterMatch(service, matches, writers, options, worker) < 0) {
            return 0;
        }
    } while (matches.gotoNext());
    return 1;
}

// Removes the match records of a remote writer, one session after another, as each session has its
// own GUID and thus its own run of records. A sessionCount of 0 or less removes nothing and gives
// 1.
int PRESPsService_removeRemoteWriterInRrwTable(PRESPsService *service,
                                               const MIGRtpsGuid *remoteWriter,
                                               const MOXNtpTime *now, int32_t sessionCount,
                                               REDAWorker *worker) {
    if (service == nullptr || remoteWriter == nullptr) {
        return 0;
    }
    const MOXNtpTime eventTime = now != nullptr ? *now : MOXNtpTime{};
    const MOXNtpTime internal = internalClockTime(service, eventTime);
    ServiceCursor readers(service->cursors.reader[6], tableName(PRES_PS_SERVICE_TABLE_READER),
                          worker);
    ServiceCursor matches(service->cursors.readerMatch[2], tableName(PRES_PS_SERVICE_TABLE_RRW),
                          worker);
    if (!readers || !matches.startedAndLocked()) {
        return 0;
    }
    uint32_t words[4];
    guidWords(*remoteWriter, words);
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        words, "REMOVE REMOTE %s", "DW");
    // One flag for the whole call: the removals of all sessions share it through the options.
    bool aliveSeen = false;
    const MatchRemovalOptions options{.aliveSeen = &aliveSeen};
    for (int32_t s = 0; s < sessionCount; ++s) {
        MIGRtpsGuid session = *remoteWriter;
        // Adding 0x100 leaves the low byte, the entity kind, unchanged. For object id 0x502 and
        // three sessions the walks look for 0x502, 0x602 and 0x702.
        session.objectId += static_cast<uint32_t>(s) * 0x100u;
        const PRESPsServiceMatchingKey start{session, 0};
        // A session without records does not end the removal, as a later one may still have some.
        if (!matches.gotoLargerOrEqual(&start)) {
            continue;
        }
        do {
            const auto *key = matches.key<PRESPsServiceMatchingKey>();
            if (key == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
                return 0;
            }
            // Ends the walk of this session only; the outer loop then searches for the next one.
            if (!sameGuid(key->remoteGuid, session)) {
                break;
            }
            if (removeReaderMatch(service, matches, readers, options, internal, eventTime, worker) <
                0) {
                return 0;
            }
        } while (matches.gotoNext());
    }
    return 1;
}

} // extern "C"
