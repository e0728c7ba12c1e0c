// The best-effort writer's liveliness HEARTBEATs and its statistics.
#include <cstring>

#include "bew/BeWriterServiceImpl.h"
#include "mig/submessageCount.hpp"
#include "netio/netio_sender.h"
#include "reda/reda_worker.h"

using namespace pavo::commend::bew;

namespace {

constexpr int kLocalPairs = 15;
constexpr int kDestinationPairs = 10;
constexpr unsigned char kLivelinessFlags = 6; // final and liveliness
constexpr MIGRtpsGuid kUnknownReader{0, 0, 0, 0};

void clearChanges(int64_t *pairs, int count) {
    for (int i = 0; i < count; ++i) {
        pairs[2 * i + 1] = 0;
    }
}

int heartbeatKind(const WriterRW &rw) {
    if (rw.localWriter.batching != 0) {
        return 2;
    }
    return rw.localWriter.sessions != 0 ? 3 : 1;
}

bool sendHeartbeat(Service *s, uint32_t oid, WriterRW &rw, const REDAWeakReference *destinations,
                   int count, REDAWorker *worker) {
    MIGGenerator *g = s->parent.facade->generator;
    if (!MIGGenerator_beginMessage(g, -1, nullptr, destinations, count, rw.transportPriority,
                                   &rw.localWriter.securityProperty, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "begin message");
        return false;
    }
    rw.heartbeatCount = pavo::mig::nextCount(rw.heartbeatCount);
    if (!MIGGenerator_addHeartbeat(g, kLivelinessFlags, &kUnknownReader, oid, nullptr, &rw.lastSn,
                                   &rw.lastSn, &rw.lastVirtualSn, &rw.lastVirtualSn,
                                   static_cast<uint32_t>(rw.heartbeatCount), heartbeatKind(rw),
                                   worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        (void)MIGGenerator_finishMessage(g, worker);
        return false;
    }
    return finishMessage(s, "finishMessage", worker);
}

// One liveliness HEARTBEAT to every group of the writer after its
// placeholder (only the marked ones, clearing the mark, when markedOnly).
// *walked is set once every group was seen.
bool heartbeatGroups(Service *s, uint32_t oid, WriterRW &rw, bool markedOnly, bool &walked,
                     bool &anyGroup, REDAWorker *worker) {
    walked = false;
    anyGroup = false;
    Cursor groups(s->groupCursor[0], kGroups, false, worker);
    if (!groups || !groups.gotoReference(rw.ownGroup)) {
        return false;
    }
    if (!groups.next() || groupOf(groups, oid) == nullptr) {
        walked = true;
        return true;
    }
    anyGroup = true;
    auto *destinations =
        static_cast<REDAWeakReference *>(REDAWorker_assertObject(worker, s->destinationArray));
    if (destinations == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    int count = 0;
    for (bool at = true; at; at = groups.next()) {
        const GroupKey *key = groupOf(groups, oid);
        if (key == nullptr) {
            break;
        }
        if (markedOnly) {
            auto *group = groups.modify<GroupRW>();
            if (group == nullptr) {
                return false;
            }
            if (group->timeFilteredMark == 0) {
                continue;
            }
            group->timeFilteredMark = 0;
        }
        destinations[count++] = key->destinationWR;
        if (count == s->maxDestinationsPerMessage) {
            groups.release();
            if (!sendHeartbeat(s, oid, rw, destinations, count, worker)) {
                return false;
            }
            count = 0;
        }
    }
    groups.release();
    if (count > 0 && !sendHeartbeat(s, oid, rw, destinations, count, worker)) {
        return false;
    }
    walked = true;
    return true;
}

// The writer by weak reference with the first writer cursor.
bool writerAt(WriterAt &w, Service *s, const REDAWeakReference *writer, REDAWorker *worker) {
    if (writer == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    w.cursor = Cursor(s->writerCursor[0], kWriters, false, worker);
    if (!w.cursor || !w.cursor.gotoReference(*writer)) {
        return false;
    }
    w.oid = w.cursor.key<uint32_t>();
    w.ro = w.cursor.readOnly<WriterRO>();
    w.rw = w.oid != nullptr ? w.cursor.modify<WriterRW>(true) : nullptr;
    if (w.rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kWriters);
        return false;
    }
    return true;
}

int matchedStatistics(Service *s, void *statistics, const MIGRtpsGuid *guid,
                      const REDAWeakReference *writer, int clear, bool get, REDAWorker *worker) {
    WriterAt w;
    if (statistics == nullptr || guid == nullptr || !writerAt(w, s, writer, worker)) {
        return 0;
    }
    Cursor readers(s->remoteReaderCursor[0], kReaders, false, worker);
    if (!readers) {
        return 0;
    }
    const uint32_t oid = *w.oid;
    const ReaderKey first{oid, {0, 0, 0, 0}};
    for (bool at = readers.gotoLargerOrEqual(&first); at; at = readers.next()) {
        const auto *key = readers.key<ReaderKey>();
        if (key == nullptr || key->writerOid != oid) {
            break;
        }
        if (std::memcmp(&key->readerGuid, guid, sizeof *guid) != 0) {
            continue;
        }
        auto *reader = readers.modify<ReaderRW>(true);
        if (reader == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy matched stats");
            return 0;
        }
        COMMENDWriterServiceMatchedSubscriptionStatistics &theirs = reader->statisticsStorage;
        if (get) {
            std::memcpy(statistics, &theirs, sizeof theirs);
            if (clear) {
                clearChanges(theirs.pairs, kLocalPairs);
            }
        } else {
            std::memcpy(&theirs, statistics, sizeof theirs);
        }
        return 1;
    }
    return 1; // not matched: the caller's record stays as it is
}

void addInto(COMMENDWriterServiceMatchedDestinationStatistics &to,
             const COMMENDWriterServiceMatchedDestinationStatistics &from) {
    constexpr int kCounters = 2 * kDestinationPairs + 6;
    static_assert(sizeof(COMMENDWriterServiceMatchedDestinationStatistics) ==
                  kCounters * sizeof(int64_t));
    auto *t = reinterpret_cast<int64_t *>(&to);
    const auto *f = reinterpret_cast<const int64_t *>(&from);
    for (int i = 0; i < kCounters; ++i) {
        t[i] += f[i];
    }
}

int statisticsByLocator(Service *s, void *statistics, const MOXNetioLocator *locator,
                        const REDAWeakReference *writer, int clear, bool get, REDAWorker *worker) {
    WriterAt w;
    if (statistics == nullptr || locator == nullptr || !writerAt(w, s, writer, worker)) {
        return 0;
    }
    COMMENDFacade *f = s->parent.facade;
    const uint32_t oid = *w.oid;
    Cursor groups(s->groupCursor[0], kGroups, false, worker);
    if (!groups) {
        return 0;
    }
    MOXNetioLocatorInfo wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.locator = *locator;
    wanted.locator.hostName = nullptr;
    wanted.transport_priority = w.rw->transportPriority;
    wanted.aliasList = w.ro->transportAliases;
    auto *caller = static_cast<COMMENDWriterServiceMatchedDestinationStatistics *>(statistics);
    for (bool at = gotoFirstGroup(groups, oid, 0) || gotoFirstGroup(groups, oid, 1); at;
         at = groups.next()) {
        const GroupKey *key = groupOf(groups, oid);
        if (key == nullptr) {
            break;
        }
        if (!isValid(key->destinationWR)) {
            continue;
        }
        MOXNetioLocatorInfo found = wanted;
        if (!MOXNetioSender_getLocatorFromWR(f->sender, &found.locator, &key->destinationWR,
                                             worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return 0;
        }
        found.locator.hostName = nullptr;
        if (MOXNetioSender_checkAndCombineEquivalentDestinations(f->sender, &found, &wanted, 0,
                                                                 worker) != 0) {
            continue;
        }
        auto *group = groups.modify<GroupRW>();
        if (group == nullptr) {
            return 0;
        }
        if (get) {
            addInto(*caller, group->statisticsStorage);
            if (clear) {
                clearChanges(reinterpret_cast<int64_t *>(&group->statisticsStorage),
                             kDestinationPairs);
            }
        } else {
            group->statisticsStorage = *caller;
        }
    }
    return 1;
}

int localStatistics(Service *s, void *statistics, const REDAWeakReference *writer, int clear,
                    bool get, REDAWorker *worker) {
    WriterAt w;
    if (statistics == nullptr || !writerAt(w, s, writer, worker)) {
        if (statistics != nullptr && writer != nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                 "copyReadWriteArea of local SRW stats");
        }
        return 0;
    }
    COMMENDWriterServiceLocalWriterStatistics &mine = w.rw->statisticsStorage;
    if (get) {
        mine.lastSn = w.rw->lastSn;
        mine.lastVirtualSn = w.rw->lastVirtualSn;
        std::memcpy(statistics, &mine, sizeof mine);
        if (clear) {
            clearChanges(mine.pairs, kLocalPairs);
        }
    } else {
        std::memcpy(&mine, statistics, sizeof mine);
    }
    return 1;
}

} // namespace

namespace pavo::commend::bew {

bool postKeepLiveliness(Service *s, const REDAWeakReference &writer, const WriterRW &rw) {
    if (MOXNtpTime_isInfinite(rw.keepLivelinessPeriod)) {
        return true;
    }
    COMMENDBeWriterServiceKeepLivelinessStorage data{writer, rw.destroyEpoch};
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &data, sizeof data);
    const MOXNtpTime time = MOXNtpTime_sumI(now(s), rw.keepLivelinessPeriod);
    MOXEventGenerator *g = s->parent.facade->eventGenerator;
    if (g == nullptr || g->postEvent(g, &time, &kZeroTime, &s->keepLivelinessListener.parent,
                                     storage, static_cast<int>(sizeof data), nullptr) == 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event keep liveliness");
        return false;
    }
    return true;
}

} // namespace pavo::commend::bew

extern "C" {

int COMMENDBeWriterService_assertLiveliness(struct COMMENDWriterService *service,
                                            const struct REDAWeakReference *writer,
                                            struct REDAWorker *worker) {
    Service *s = self(service);
    WriterAt w;
    if (!writerAt(w, s, writer, worker)) {
        return 0;
    }
    bool walked = false;
    bool anyGroup = false;
    return heartbeatGroups(s, *w.oid, *w.rw, false, walked, anyGroup, worker) ? 1 : 0;
}

int COMMENDBeWriterService_onKeepLivelinessEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    Service *s = reinterpret_cast<const COMMENDBeWriterServiceEventListener *>(listener)->service;
    COMMENDBeWriterServiceKeepLivelinessStorage data;
    std::memcpy(&data, storage, sizeof data);
    WriterAt w;
    if (!openWriter(w, s->writerCursor[0], data.writer, true, worker)) {
        return 0;
    }
    bool walked = false;
    bool anyGroup = false;
    if (!heartbeatGroups(s, *w.oid, *w.rw, true, walked, anyGroup, worker)) {
        return 0;
    }
    // A period made INFINITE since ends the event; the next finite one posts
    // a new one.
    if (MOXNtpTime_isInfinite(w.rw->keepLivelinessPeriod) || (anyGroup && !walked) ||
        w.rw->destroyEpoch != data.destroyEpoch) {
        return 0;
    }
    // Without groups too the event waits a period: kept without a new time
    // it would fire again at once.
    *newTime = MOXNtpTime_sumI(*now, w.rw->keepLivelinessPeriod);
    *newSnooze = kZeroTime;
    return 1;
}

int COMMENDBeWriterService_getLocalWriterStatistics(struct COMMENDWriterService *service,
                                                    void *statistics,
                                                    const struct REDAWeakReference *writer,
                                                    int clearChanges, struct REDAWorker *worker) {
    return localStatistics(self(service), statistics, writer, clearChanges, true, worker);
}

int COMMENDBeWriterService_setLocalWriterStatistics(struct COMMENDWriterService *service,
                                                    void *statistics,
                                                    const struct REDAWeakReference *writer, int,
                                                    struct REDAWorker *worker) {
    return localStatistics(self(service), statistics, writer, 0, false, worker);
}

int COMMENDBeWriterService_getMatchedSubscriptionStatistics(
    struct COMMENDWriterService *service, void *statistics, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *writer, int clearChanges, struct REDAWorker *worker) {
    return matchedStatistics(self(service), statistics, readerGuid, writer, clearChanges, true,
                             worker);
}

int COMMENDBeWriterService_setMatchedSubscriptionStatistics(struct COMMENDWriterService *service,
                                                            void *statistics,
                                                            const struct MIGRtpsGuid *readerGuid,
                                                            const struct REDAWeakReference *writer,
                                                            int, struct REDAWorker *worker) {
    return matchedStatistics(self(service), statistics, readerGuid, writer, 0, false, worker);
}

int COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator(
    struct COMMENDWriterService *service, void *statistics, const struct MOXNetioLocator *locator,
    const struct REDAWeakReference *writer, int clearChanges, struct REDAWorker *worker) {
    return statisticsByLocator(self(service), statistics, locator, writer, clearChanges, true,
                               worker);
}

int COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator(
    struct COMMENDWriterService *service, void *statistics, const struct MOXNetioLocator *locator,
    const struct REDAWeakReference *writer, int, struct REDAWorker *worker) {
    return statisticsByLocator(self(service), statistics, locator, writer, 0, false, worker);
}

int COMMENDBeWriterServiceMatchedStats_updateRemoteReaderFromGroup(
    struct COMMENDBeWriterService *s, const struct COMMENDBeWriterServiceGroupRW *group,
    uint32_t kinds, int32_t bytes, uint32_t count, struct REDACursor *readerCursor,
    struct REDAWorker *worker) {
    const int32_t recorded = group->recordedReaderCount < COMMEND_BEW_GROUP_RECORDED_READER_MAX
                                 ? group->recordedReaderCount
                                 : COMMEND_BEW_GROUP_RECORDED_READER_MAX;
    if (recorded <= 0) {
        return 1;
    }
    Cursor own;
    REDACursor *cursor = readerCursor;
    if (cursor == nullptr) {
        own = Cursor(s->remoteReaderCursor[1], kReaders, false, worker);
        if (!own) {
            return 0;
        }
        cursor = own.get();
    }
    for (int32_t i = 0; i < recorded; ++i) {
        if (!REDACursor_gotoWeakReference(cursor, nullptr, &group->readers[i])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kReaders);
            return 0;
        }
        auto *reader = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (reader == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kReaders);
            return 0;
        }
        COMMENDWriterServiceMatchedSubscriptionStatistics &st = reader->statisticsStorage;
        auto pair = [&st](Pair p, int64_t amount) { countPair(st.pairs, p, amount); };
        if ((kinds & COMMEND_BEW_STATS_GAP) != 0) {
            pair(kGapsCount, 1);
            pair(kGapsBytes, bytes);
        }
        if ((kinds & COMMEND_BEW_STATS_PUSHED) != 0) {
            pair(kPushedCount, 1);
            pair(kPushedBytes, bytes);
        }
        if ((kinds & COMMEND_BEW_STATS_FILTERED) != 0) {
            pair(kFilteredCount, 1);
        }
        if ((kinds & COMMEND_BEW_STATS_PUSHED_BYTES) != 0) {
            pair(kPushedBytes, bytes);
        }
        if ((kinds & COMMEND_BEW_STATS_PUSHED_COUNT) != 0) {
            pair(kPushedCount, 1);
        }
        if ((kinds & COMMEND_BEW_STATS_FRAGMENT_PUSHED) != 0) {
            st.fragmentsPushedCount += count;
            st.fragmentsPushedBytes += bytes;
        }
        REDACursor_finishReadWriteArea(cursor);
    }
    return 1;
}

} // extern "C"
