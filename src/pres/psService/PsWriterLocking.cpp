// Small services around a local writer and a local reader: the writer
// record's exclusive area taken and released across calls, the walk of the
// remote readers matched with a writer (as instance handles), the log of the
// reader that holds a timed-out reliable writer back, and the queue that
// serves a reader or one of its topic queries. Also the walk of the local
// writers linked with one remote reader, and a reader's property change
// epoch.
#include "PsHeldAreasI.h"
#include "PsMatchWalkI.h"
#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "commend/commend_service.h"
#include "commend/commend_srWriterService.h"
#include "pres/entityKind.hpp"
#include "pres/instanceHandle.hpp"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_psWriter.h"

namespace pavo::pres::psService {

namespace {

constexpr int kLockCursor = 3;
// The per-worker cursors of the walks: the outer layer's walk of a
// writer's matched readers, and the walk of one remote reader's writers.
constexpr int kIteratorCursor = 1;
constexpr int kRemoteReaderWalkCursor = 0;
constexpr int kWriterWalkCursor = 4;
constexpr int kReaderEpochCursor = 5;

const char *matchTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRR);
}
PRESPsService *serviceOf(PRESLocalEndpoint *endpoint) {
    return reinterpret_cast<PRESPsService *>(endpoint->head.service);
}

// The areas this thread took with PRESPsWriter_lock.
thread_local pavo::pres::psService::HeldAreas t_held{};

// The outer layer's walk of the readers matched with a writer.
constexpr MatchWalkCalls<PRESLocalEndpoint> kWalkCalls{
    PRESPsWriter_lock,   PRESPsWriter_unlock,   PRESPsWriter_getMatchingPsReaderIterator,
    "PRESPsWriter_lock", "PRESPsWriter_unlock", "PRESPsWriter_getMatchingPsReaderIterator",
};

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

struct REDAExclusiveArea *PRESPsWriter_getEA(struct PRESLocalEndpoint *writer,
                                             struct REDAWorker *worker) {
    if (writer == nullptr) {
        preconditionFailed();
        return nullptr;
    }
    PRESPsService *me = serviceOf(writer);
    ServiceCursor writers(me->cursors.writer[kLockCursor], writerTable(), worker);
    if (!writers) {
        return nullptr;
    }
    if (!writers.gotoReference(&writer->head.selfReference)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
        return nullptr;
    }
    auto *rw = static_cast<PRESPsServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writerTable());
        return nullptr;
    }
    const bool enabled = rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
    (void)REDACursor_finishReadWriteArea(writers.get());
    if (!enabled) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return nullptr;
    }
    return REDACursor_getRecordEAFnc(writers.get());
}

int PRESPsWriter_lock(struct PRESLocalEndpoint *writer, struct REDAWorker *worker) {
    return t_held.take(writer, worker, PRESPsWriter_getEA(writer, worker));
}

int PRESPsWriter_unlock(struct PRESLocalEndpoint *writer, struct REDAWorker *worker) {
    return t_held.release(writer, worker);
}

struct REDACursor *PRESPsWriter_getMatchingPsReaderIterator(struct PRESLocalEndpoint *writer,
                                                            int *count, struct REDAWorker *worker) {
    if (writer == nullptr) {
        preconditionFailed();
        return nullptr;
    }
    return startMatchIterator(serviceOf(writer)->cursors.writerMatch[kIteratorCursor], matchTable(),
                              count, worker);
}

void PRESPsWriter_returnMatchingPsReaderIterator(struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

int PRESPsWriter_beginGetMatchingPsReaders(struct PRESLocalEndpoint *writer,
                                           struct REDACursor **iterator, int *count,
                                           struct REDAWorker *worker) {
    return beginMatchWalk(kWalkCalls, writer, iterator, count, worker);
}

int PRESPsWriter_getNextMatchingPsReader(struct PRESLocalEndpoint *writer, int *failReason,
                                         struct REDACursor *iterator,
                                         struct PRESInstanceHandle *handle, struct REDAWorker *) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (writer == nullptr || iterator == nullptr || handle == nullptr) {
        preconditionFailed();
        return 0;
    }
    const uint32_t oid = writer->head.entity.guid.objectId;
    while (REDACursor_gotoNextFnc(iterator)) {
        const auto *key =
            static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(iterator));
        if (key == nullptr) {
            warnMatchKeyMissing(matchTable());
            continue;
        }
        if (key->localObjectId != oid) {
            continue;
        }
        const MIGRtpsGuid reader = key->remoteGuid;
        const auto *rw = static_cast<const PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(iterator, nullptr));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Table %s", matchTable());
            return 0;
        }
        const bool compatible = rw->isCompatible != 0;
        (void)REDACursor_finishReadWriteArea(iterator);
        if (compatible) {
            pavo::pres::guidToHandle(*handle, reader);
            return 1;
        }
    }
    return 0;
}

int PRESPsWriter_endGetMatchingPsReaders(struct PRESLocalEndpoint *writer,
                                         struct REDACursor *iterator, struct REDAWorker *worker) {
    return endMatchWalk(kWalkCalls, writer, iterator, worker);
}

void PRESPsReaderWriter_logTrailingReader(struct PRESPsService *service,
                                          struct PRESPsServiceWriterRW *writerRW,
                                          struct REDAWorker *worker) {
    if (service == nullptr || writerRW == nullptr || writerRW->endpoint == nullptr) {
        return;
    }
    const PRESPsServiceWriterWritePath &path = writerRW->writePath;
    const bool oneRegularSession =
        path.sessionCount == 1 ||
        (path.sessionCount == 2 && writerRW->topicQueryDispatch.enable != 0);
    if (!oneRegularSession) {
        const MIGRtpsGuid none{};
        PRESPsService_logWriterStatusInfo(service, writerRW, &none, 1, worker);
        return;
    }
    const REDASequenceNumber target =
        path.firstSnArray != nullptr ? path.firstSnArray[0] : REDASequenceNumber{0, 0};
    REDACursor *iterator =
        PRESPsWriter_getMatchingPsReaderIterator(writerRW->endpoint, nullptr, worker);
    if (iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "matching PsReaderIterator");
        return;
    }
    COMMENDWriterService *srw = service->reliableWriterService;
    bool seen = false;
    bool found = false;
    PRESInstanceHandle handle{};
    while (PRESPsWriter_getNextMatchingPsReader(writerRW->endpoint, nullptr, iterator, &handle,
                                                worker)) {
        seen = true;
        const MIGRtpsGuid reader = pavo::pres::guidOfHandle(handle);
        COMMENDWriterServiceMatchedSubscriptionStatistics stats{};
        if (srw == nullptr || srw->getMatchedSubscriptionStatistics == nullptr ||
            path.commendWriters == nullptr ||
            !srw->getMatchedSubscriptionStatistics(srw, &stats, &reader,
                                                   &path.commendWriters[0].reliable, 0, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "srw getMatchedSubscriptionStatistics");
            PRESPsWriter_returnMatchingPsReaderIterator(iterator);
            return;
        }
        const REDASequenceNumber &lowest = stats.sequenceNumbers[1];
        if ((lowest.high != 0 || lowest.low != 0) && lowest.high == target.high &&
            lowest.low == target.low) {
            PRESPsService_logWriterStatusInfo(service, writerRW, &reader, 1, worker);
            found = true;
        }
    }
    if (!seen) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "no matched readers found");
    } else if (!found) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "unable to find trailing reader causing writer timeout");
    }
    PRESPsWriter_returnMatchingPsReaderIterator(iterator);
}

void *PRESPsReader_getReaderQueueWithCursor(struct PRESLocalEndpoint *reader,
                                            const struct MIGRtpsGuid *topicQueryGuid,
                                            struct REDACursor *readerCursor, int *keyed,
                                            struct REDAWorker *) {
    if (reader == nullptr || readerCursor == nullptr) {
        preconditionFailed();
        return nullptr;
    }
    if (!REDACursor_gotoWeakReference(readerCursor, nullptr, &reader->head.selfReference)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "weak reference");
        return nullptr;
    }
    auto *rw =
        static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor, nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "\"%s\" table.", readerTable());
        return nullptr;
    }
    const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 2;
    if (state == 2 || state == 3) {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_PRECONDITION_TEMPLATE, "%s",
                         "The reader has already been deleted.");
        return nullptr;
    }
    const bool isKeyed = !pavo::pres::isUnkeyed(rw->endpoint->head.entity.guid.objectId);
    if (keyed != nullptr) {
        *keyed = isKeyed ? 1 : 0;
    }
    const MIGRtpsGuid zero{};
    if (topicQueryGuid == nullptr || samePrefix(*topicQueryGuid, zero)) {
        return rw->queue;
    }
    PRESOctetGuid octets{};
    PRESOctetGuid_from_mig_guid(&octets, topicQueryGuid);
    if (const PRESTopicQuery *tq = PRESPsReader_findTopicQuery(rw, &octets);
        tq != nullptr && PRESTopicQuery_getQueue(tq) != nullptr) {
        return PRESTopicQuery_getQueue(tq);
    }
    PRESLog_exceptionTemplate(
        kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
        "Failed to find queue for TopicQuery guid: 0x%08X,0x%08X,0x%08X:0x%08X",
        topicQueryGuid->hostId, topicQueryGuid->appId, topicQueryGuid->instanceId,
        topicQueryGuid->objectId);
    return nullptr;
}

int PRESPsService_getWriterMatchingRemoteReaderIterator(
    struct PRESPsService *service, struct PRESPsServiceWriterMatchingRemoteReaderIterator *it,
    const struct MIGRtpsGuid *remoteReader, struct REDAWorker *worker) {
    if (service == nullptr || it == nullptr || remoteReader == nullptr) {
        preconditionFailed();
        return 0;
    }
    it->cursorCount = 0;
    it->hasRecord = 0;
    REDACursor *matches = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(
            service->cursors.writerMatch[kRemoteReaderWalkCursor], &matches, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, matchTable());
        return 0;
    }
    it->matchCursor = matches;
    it->cursors[it->cursorCount++] = matches;
    const PRESPsServiceMatchingKey first{*remoteReader, 0};
    it->hasRecord = REDACursor_gotoKeyLargerOrEqual(matches, nullptr, &first) ? 1 : 0;
    REDACursor *writers = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(service->cursors.writer[kWriterWalkCursor],
                                                     &writers, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, writerTable());
        (void)PRESPsServiceWriterMatchingRemoteReaderIterator_finish(it);
        return 0;
    }
    it->writerCursor = writers;
    it->cursors[it->cursorCount++] = writers;
    it->remoteReader = *remoteReader;
    return 1;
}

int PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(
    struct PRESPsServiceWriterMatchingRemoteReaderIterator *it) {
    if (it == nullptr || it->matchCursor == nullptr) {
        return 0;
    }
    while (it->hasRecord != 0) {
        const auto *key =
            static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(it->matchCursor));
        if (key == nullptr || !samePrefix(key->remoteGuid, it->remoteReader)) {
            return 0;
        }
        const auto *ro = static_cast<const PRESPsServiceMatchingRO *>(
            REDACursor_getReadOnlyAreaFnc(it->matchCursor));
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              matchTable());
            return 0;
        }
        if (!REDACursor_gotoWeakReference(it->writerCursor, nullptr, &ro->localEndpoint)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
            return 0;
        }
        const auto *rw = static_cast<const PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(it->matchCursor, nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "current RW");
            return 0;
        }
        const bool counts =
            rw->isCompatible != 0 && rw->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
        (void)REDACursor_finishReadWriteArea(it->matchCursor);
        it->hasRecord = REDACursor_gotoNextFnc(it->matchCursor) ? 1 : 0;
        if (counts) {
            return 1;
        }
    }
    return 0;
}

struct REDACursor *PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(
    struct PRESPsServiceWriterMatchingRemoteReaderIterator *it) {
    return it != nullptr ? it->writerCursor : nullptr;
}

int PRESPsServiceWriterMatchingRemoteReaderIterator_finish(
    struct PRESPsServiceWriterMatchingRemoteReaderIterator *it) {
    if (it == nullptr) {
        return 0;
    }
    while (it->cursorCount > 0) {
        --it->cursorCount;
        REDACursor_finish(it->cursors[it->cursorCount]);
        it->cursors[it->cursorCount] = nullptr;
    }
    it->matchCursor = nullptr;
    it->writerCursor = nullptr;
    return it->cursorCount;
}

int PRESPsService_getLocalEndpointPropertyChangeEpoch(struct PRESPsService *service,
                                                      int *failReason, int64_t *epoch,
                                                      struct PRESLocalEndpoint *endpoint,
                                                      struct REDAWorker *worker) {
    if (service == nullptr || epoch == nullptr || endpoint == nullptr) {
        setFailReason(failReason, PRES_RETURN_BAD_PARAMETER);
        preconditionFailed();
        return 0;
    }
    const uint32_t oid = endpoint->head.entity.guid.objectId;
    if (pavo::pres::isWriter(oid)) {
        PRESLog_logAt(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_ANY_s,
                      "property change epoch not available for writer endpoints");
        setFailReason(failReason, PRES_RETURN_UNSUPPORTED);
        return 0;
    }
    if (!pavo::pres::isReader(oid)) {
        PRESLog_logAt(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_ANY_s, "unexpected endpoint kind");
        setFailReason(failReason, PRES_RETURN_UNSUPPORTED);
        return 0;
    }
    ServiceCursor readers(service->cursors.reader[kReaderEpochCursor], readerTable(), worker);
    if (!readers) {
        setFailReason(failReason, PRES_RETURN_ERROR);
        return 0;
    }
    if (!readers.gotoReference(&endpoint->head.selfReference)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, readerTable());
        setFailReason(failReason, PRES_RETURN_BAD_PARAMETER);
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(readers.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, readerTable());
        setFailReason(failReason, PRES_RETURN_BAD_PARAMETER);
        return 0;
    }
    const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 2;
    if (state == 2 || state == 3) {
        (void)REDACursor_finishReadWriteArea(readers.get());
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, readerTable());
        setFailReason(failReason, PRES_RETURN_BAD_PARAMETER);
        return 0;
    }
    *epoch = rw->propertyChangeEpoch;
    (void)REDACursor_finishReadWriteArea(readers.get());
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
