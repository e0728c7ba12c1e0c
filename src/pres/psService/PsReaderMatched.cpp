// What the outer layer reaches of a local reader from outside its data
// path: the reader record's exclusive area taken and released across
// calls, the walk of the remote writers the reader is matched with (as
// instance handles), the type plugin's endpoint data, the statuses of the
// reader's queues and of one remote writer's queue in them, and the wait
// for the historical samples of the matched writers.
#include "PsHeldAreasI.h"
#include "PsMatchWalkI.h"
#include "PsReaderI.h"
#include "PsServiceGroupsI.h"
#include "pres/instanceHandle.hpp"
#include "pres/pres_psWriter.h"
#include "reda/reda_log.h"

namespace pavo::pres::psReader {

namespace {

// The per-worker cursors: the short visits of the reader record, the
// matched-writer iterator (the writer side's iterator uses the same slot of
// its own table) and the historical-data wait's two.
constexpr int kReaderCursor = 6;
constexpr int kIteratorCursor = 1;

const char *const kMatchTable = PRES_PS_SERVICE_TABLE_NAME_RRW;

void setReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// The areas this thread took with PRESPsReader_lock.
thread_local pavo::pres::psService::HeldAreas t_held{};

// The outer layer's walk of the writers matched with a reader.
constexpr pavo::pres::psService::MatchWalkCalls<PRESPsReader> kWalkCalls{
    PRESPsReader_lock,   PRESPsReader_unlock,   PRESPsReader_getMatchingPsWriterIterator,
    "PRESPsReader_lock", "PRESPsReader_unlock", "PRESPsReader_getMatchingPsWriterIterator",
};

// The designated queue of the reader (its own for a zero GUID, else the
// topic query's; NULL when there is none) and whether it is keyed, handed to
// fn(queue, keyed) for the result while the reader table's cursor is open;
// 0 when the cursor does not start.
template <class Fn>
int withDesignatedQueue(PRESPsReader *reader, const MIGRtpsGuid *topicQueryGuid, REDAWorker *worker,
                        Fn fn) {
    ServiceCursor readers(serviceOf(endpointOf(reader))->cursors.reader[kReaderCursor],
                          kReaderTable, worker);
    if (!readers) {
        return 0;
    }
    int keyed = 0;
    void *queue = PRESPsReader_getReaderQueueWithCursor(endpointOf(reader), topicQueryGuid,
                                                        readers.get(), &keyed, worker);
    return fn(queue, keyed);
}

// The status of a queue found for the reader, by the keyed queue's getter
// or the unkeyed queue's; "!find <what>" when there is none.
template <class KeyedQueue, class KeyedStatus, class UnkeyedQueue, class UnkeyedStatus>
int queueStatus(void *queue, int keyed, void *status, const char *what,
                void (*keyedStatus)(const KeyedQueue *, KeyedStatus *),
                void (*unkeyedStatus)(const UnkeyedQueue *, UnkeyedStatus *)) {
    if (queue == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s", what);
        return 0;
    }
    if (keyed != 0) {
        keyedStatus(static_cast<const KeyedQueue *>(queue), static_cast<KeyedStatus *>(status));
    } else {
        unkeyedStatus(static_cast<const UnkeyedQueue *>(queue),
                      static_cast<UnkeyedStatus *>(status));
    }
    return 1;
}

} // namespace

} // namespace pavo::pres::psReader

using namespace pavo::pres::psReader;

extern "C" {

struct REDAExclusiveArea *PRESPsReader_getEA(struct PRESPsReader *reader,
                                             struct REDAWorker *worker) {
    if (reader == nullptr) {
        pavo::pres::psService::preconditionFailed();
        return nullptr;
    }
    ReaderArea area(reader, worker, true, kReaderCursor);
    if (!area.enabled()) {
        return nullptr;
    }
    return area.recordArea();
}

int PRESPsReader_lock(struct PRESPsReader *reader, struct REDAWorker *worker) {
    return t_held.take(reader, worker, PRESPsReader_getEA(reader, worker));
}

int PRESPsReader_unlock(struct PRESPsReader *reader, struct REDAWorker *worker) {
    return t_held.release(reader, worker);
}

struct REDACursor *PRESPsReader_getMatchingPsWriterIterator(struct PRESPsReader *reader, int *count,
                                                            struct REDAWorker *worker) {
    if (reader == nullptr) {
        pavo::pres::psService::preconditionFailed();
        return nullptr;
    }
    return pavo::pres::psService::startMatchIterator(
        serviceOf(endpointOf(reader))->cursors.readerMatch[kIteratorCursor], kMatchTable, count,
        worker);
}

void PRESPsReader_returnMatchingPsWriterIterator(struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

int PRESPsReader_beginGetMatchingPsWriters(struct PRESPsReader *reader,
                                           struct REDACursor **iterator, int *count,
                                           struct REDAWorker *worker) {
    return pavo::pres::psService::beginMatchWalk(kWalkCalls, reader, iterator, count, worker);
}

int PRESPsReader_getNextMatchingPsWriter(struct PRESPsReader *reader, int *failReason,
                                         struct REDACursor *iterator,
                                         struct PRESInstanceHandle *handle, struct REDAWorker *) {
    setReason(failReason, PRES_RETURN_ERROR);
    if (reader == nullptr || iterator == nullptr || handle == nullptr) {
        pavo::pres::psService::preconditionFailed();
        return 0;
    }
    if ((iterator->flags & REDA_CURSOR_FLAG_ON_RECORD) == 0) {
        REDACursor_gotoTopFnc(iterator); // a new walk, or one continued after its end
    }
    const uint32_t oid = endpointOf(reader)->head.entity.guid.objectId;
    while (REDACursor_gotoNextFnc(iterator)) {
        const auto *key =
            static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(iterator));
        if (key == nullptr) {
            pavo::pres::psService::warnMatchKeyMissing(kMatchTable);
            continue;
        }
        if (key->localObjectId != oid) {
            continue;
        }
        const auto *ro =
            static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(iterator));
        if (ro == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "read-only area for the \"%s\" table.", kMatchTable);
            continue;
        }
        if (ro->matchKind != 0) {
            continue; // a topic-query session
        }
        const auto *rw = static_cast<const PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(iterator, nullptr));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "\"%s\" table.", kMatchTable);
            return 0;
        }
        const bool reported = rw->isCompatible != 0 && rw->isLinked != 0;
        const MIGRtpsGuid writer = rw->remoteWriterGuid;
        (void)REDACursor_finishReadWriteArea(iterator);
        if (reported) {
            pavo::pres::guidToHandle(*handle, writer);
            return 1;
        }
    }
    return 0;
}

int PRESPsReader_endGetMatchingPsWriters(struct PRESPsReader *reader, struct REDACursor *iterator,
                                         struct REDAWorker *worker) {
    return pavo::pres::psService::endMatchWalk(kWalkCalls, reader, iterator, worker);
}

void *PRESPsReader_getEndpointData(struct PRESPsReader *reader, struct REDAWorker *worker) {
    if (reader == nullptr) {
        pavo::pres::psService::preconditionFailed();
        return nullptr;
    }
    ReaderArea area(reader, worker, true, kReaderCursor);
    return area.enabled() ? area.area()->typePluginEndpointData : nullptr;
}

int PRESPsReader_getReaderQueueStatus(struct PRESPsReader *reader,
                                      const struct MIGRtpsGuid *topicQueryGuid, void *status,
                                      struct REDAWorker *worker) {
    if (reader == nullptr || status == nullptr) {
        pavo::pres::psService::preconditionFailed();
        return 0;
    }
    return withDesignatedQueue(reader, topicQueryGuid, worker, [&](void *queue, int keyed) {
        return queueStatus(queue, keyed, status, "reader queue",
                           PRESCstReaderCollator_getQueueStatus, PRESPsReaderQueue_getQueueStatus);
    });
}

int PRESPsReader_findRemoteWriterQueue(struct PRESPsReader *reader,
                                       const struct MIGRtpsGuid *topicQueryGuid,
                                       const struct MIGRtpsGuid *remoteWriterGuid,
                                       void **remoteWriterQueue, int *keyed,
                                       struct REDAWorker *worker) {
    if (reader == nullptr || remoteWriterGuid == nullptr || remoteWriterQueue == nullptr) {
        pavo::pres::psService::preconditionFailed();
        return 0;
    }
    return withDesignatedQueue(reader, topicQueryGuid, worker, [&](void *queue, int isKeyed) {
        if (queue != nullptr) {
            *remoteWriterQueue =
                isKeyed != 0 ? static_cast<void *>(PRESCstReaderCollator_findRemoteWriterQueue(
                                   static_cast<PRESCstReaderCollator *>(queue), remoteWriterGuid,
                                   PRES_CST_READER_COLLATOR_ACTIVE_WRITERS |
                                       PRES_CST_READER_COLLATOR_INACTIVE_WRITERS))
                             : static_cast<void *>(PRESPsReaderQueue_findRemoteWriterQueue(
                                   static_cast<PRESPsReaderQueue *>(queue), remoteWriterGuid));
            if (keyed != nullptr) {
                *keyed = isKeyed;
            }
        }
        return 1;
    });
}

int PRESPsReader_getRemoteWriterQueueStatus(struct PRESPsReader *reader,
                                            const struct MIGRtpsGuid *topicQueryGuid,
                                            const struct MIGRtpsGuid *remoteWriterGuid,
                                            void *status, struct REDAWorker *worker) {
    if (status == nullptr) {
        pavo::pres::psService::preconditionFailed();
        return 0;
    }
    void *queue = nullptr;
    int keyed = 0;
    const bool found = PRESPsReader_findRemoteWriterQueue(reader, topicQueryGuid, remoteWriterGuid,
                                                          &queue, &keyed, worker) != 0;
    return queueStatus(found ? queue : nullptr, keyed, status, "remote writer queue",
                       PRESCstReaderCollatorRemoteWriterQueue_getQueueStatus,
                       PRESPsReaderQueueRemoteWriterQueue_getQueueStatus);
}

} // extern "C"
