// The reliable writer's statistics: the writer's own, per matched reader and
// per destination.
#include <cstring>

#include "netio/netio_configurator.h"
#include "netio/netio_sender.h"
#include "reda/cursor.hpp"
#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

constexpr int kLocalPairs = 15;
constexpr int kDestinationPairs = 10;

void clearChanges(int64_t *pairs, int count) {
    for (int i = 0; i < count; ++i) {
        pairs[2 * i + 1] = 0;
    }
}

COMMENDSrWriterService *self(COMMENDWriterService *service) {
    return reinterpret_cast<COMMENDSrWriterService *>(service);
}

// The writer's read-write area under its record area, or NULL (logged).
COMMENDSrWriterServiceWriterRW *writerOf(SrCursor &writers, const REDAWeakReference *writer) {
    if (!writers || !writers.gotoReference(*writer)) {
        return nullptr;
    }
    auto *rw = writers.modify<COMMENDSrWriterServiceWriterRW>(true);
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "copyReadWriteArea of local SRW stats");
    }
    return rw;
}

int localStatistics(COMMENDWriterService *service, void *statistics,
                    const REDAWeakReference *writer, int clear, bool get, REDAWorker *worker) {
    SrCursor writers(self(service)->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule,
                     worker);
    COMMENDSrWriterServiceWriterRW *rw = writerOf(writers, writer);
    if (rw == nullptr) {
        return 0;
    }
    COMMENDWriterServiceLocalWriterStatistics &mine = rw->statisticsStorage;
    if (get) {
        std::memcpy(statistics, &mine, sizeof mine);
        if (clear) {
            clearChanges(mine.pairs, kLocalPairs);
        }
    } else {
        std::memcpy(&mine, statistics, sizeof mine);
    }
    return 1;
}

int matchedStatistics(COMMENDWriterService *service, void *statistics, const MIGRtpsGuid *reader,
                      const REDAWeakReference *writer, int clear, bool get, REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer, true)) {
        return 0;
    }
    const auto *oid = static_cast<const uint32_t *>(REDACursor_getKeyFnc(writers.get()));
    if (oid == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_WRITER_TABLE_NAME);
        return 0;
    }
    SrCursor readers(s->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false, kSubmodule,
                     worker);
    if (!readers) {
        return 0;
    }
    const COMMENDSrWriterServiceRemoteReaderKey key{*oid, *reader};
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &key)) {
        return 1; // not matched: the caller's record stays as it is
    }
    auto *rw = readers.modify<COMMENDSrWriterServiceRemoteReaderRW>(true);
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy matched stats");
        return 0;
    }
    COMMENDWriterServiceMatchedSubscriptionStatistics &theirs = rw->matchedStatsStorage;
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

int statisticsByLocator(COMMENDWriterService *service, void *statistics,
                        const MOXNetioLocator *locator, const REDAWeakReference *writer, int clear,
                        bool get, REDAWorker *worker) {
    COMMENDSrWriterService *s = self(service);
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const uint32_t *oid = writers.key<uint32_t>();
    if (oid == nullptr || writers.readOnly<COMMENDSrWriterServiceWriterRO>() == nullptr ||
        writers.modify<COMMENDSrWriterServiceWriterRW>() == nullptr) {
        return 0;
    }
    const uint32_t objectId = *oid;
    SrCursor stats(s->statsLocatorCursor, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, false, kSubmodule,
                   worker);
    if (!stats) {
        return 0;
    }
    COMMENDFacade *facade = s->parent.facade;
    auto *caller = static_cast<COMMENDWriterServiceMatchedDestinationStatistics *>(statistics);
    COMMENDSrWriterServiceStatsLocatorKey first;
    std::memset(&first, 0, sizeof first);
    first.writerOid = objectId;
    for (bool on = REDACursor_gotoKeyLargerOrEqual(stats.get(), nullptr, &first) != 0; on;
         on = REDACursor_gotoNextFnc(stats.get()) != 0) {
        const auto *key = stats.key<COMMENDSrWriterServiceStatsLocatorKey>();
        if (key == nullptr || key->writerOid != objectId) {
            break;
        }
        MOXNetioLocator found;
        if (!MOXNetioSender_getLocatorFromWR(facade->sender, &found, &key->destinationWR, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getLocatorFromWR");
            return 0;
        }
        if (!MOXNetioConfigurator_areLocatorsEquivalent(facade->configurator, &found, locator,
                                                        worker)) {
            continue;
        }
        auto *rw = stats.modify<COMMENDSrWriterServiceStatsLocatorRW>(true);
        if (rw == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy matched stats");
            return 0;
        }
        if (get) {
            addInto(*caller, rw->statistics);
            if (clear) {
                clearChanges(reinterpret_cast<int64_t *>(&rw->statistics), kDestinationPairs);
            }
        } else {
            rw->statistics = *caller;
        }
        REDACursor_finishReadWriteArea(stats.get());
    }
    return 1;
}

// A counter pair: the value and its change counter.
void count(int64_t *pair, int64_t amount) {
    pair[0] += amount;
    pair[1] += amount;
}

// Matched-subscription pairs by index (pairs[2 * i] and its change).
enum SubscriptionPair {
    kPushedCount = 0,
    kPushedBytes = 1,
    kHeartbeatsCount = 4,
    kHeartbeatsBytes = 5,
    kPulledCount = 6,
    kPulledBytes = 7,
    kGapsCount = 12,
    kGapsBytes = 13,
};

void countForReader(COMMENDWriterServiceMatchedSubscriptionStatistics &s, uint32_t kinds,
                    int64_t bytes) {
    auto pair = [&](SubscriptionPair p, int64_t amount) { count(&s.pairs[2 * p], amount); };
    if (kinds & COMMEND_SRW_STATS_GAP) {
        pair(kGapsCount, 1), pair(kGapsBytes, bytes);
    }
    if (kinds & COMMEND_SRW_STATS_PUSHED) {
        pair(kPushedCount, 1), pair(kPushedBytes, bytes);
    }
    if (kinds & COMMEND_SRW_STATS_PULLED) {
        pair(kPulledCount, 1), pair(kPulledBytes, bytes);
    }
    if (kinds & COMMEND_SRW_STATS_HEARTBEAT) {
        pair(kHeartbeatsCount, 1), pair(kHeartbeatsBytes, 32);
    }
    if (kinds & COMMEND_SRW_STATS_PUSHED_BYTES) {
        pair(kPushedBytes, bytes);
    }
    if (kinds & COMMEND_SRW_STATS_PULLED_BYTES) {
        pair(kPulledBytes, bytes);
    }
    if (kinds & COMMEND_SRW_STATS_PUSHED_COUNT) {
        pair(kPushedCount, 1);
    }
    if (kinds & COMMEND_SRW_STATS_PULLED_COUNT) {
        pair(kPulledCount, 1);
    }
    if (kinds & COMMEND_SRW_STATS_FRAGMENT_PUSHED) {
        ++s.fragmentsPushedCount, s.fragmentsPushedBytes += bytes;
    }
    if (kinds & COMMEND_SRW_STATS_FRAGMENT_PULLED) {
        ++s.fragmentsPulledCount, s.fragmentsPulledBytes += bytes;
    }
}

// Only the first kind found, in this order, counts for a destination.
} // namespace

void pavo::commend::srw::countForDestination(COMMENDWriterServiceMatchedDestinationStatistics &s,
                                             uint32_t kind, int64_t bytes) {
    if (kind & COMMEND_SRW_STATS_PUSHED) {
        count(&s.samplesPushedCount, 1), count(&s.samplesPushedBytes, bytes);
    } else if (kind & COMMEND_SRW_STATS_PULLED) {
        count(&s.samplesPulledCount, 1), count(&s.samplesPulledBytes, bytes);
    } else if (kind & COMMEND_SRW_STATS_HEARTBEAT) {
        count(&s.heartbeatsSentCount, 1), count(&s.heartbeatsSentBytes, 32);
    } else if (kind & COMMEND_SRW_STATS_GAP) {
        count(&s.gapsSentCount, 1), count(&s.gapsSentBytes, bytes);
    } else if (kind & COMMEND_SRW_STATS_FILTERED) {
        count(&s.samplesFilteredCount, 1), count(&s.samplesFilteredBytes, bytes);
    } else if (kind & COMMEND_SRW_STATS_NACK_FRAG) {
        ++s.nackFragsReceivedCount, s.nackFragsReceivedBytes += bytes;
    }
}

namespace {

bool isValid(const REDAWeakReference *reference) {
    return reference != nullptr && reference->manager != nullptr &&
           reference->index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

} // namespace

void pavo::commend::srw::countWriteForLocator(COMMENDSrWriterServiceWriterRW *writerRW,
                                              void *statsLocator, int64_t bytes,
                                              bool withHeartbeat) {
    COMMENDWriterServiceLocalWriterStatistics &writer = writerRW->statisticsStorage;
    auto writerPair = [&](SubscriptionPair p, int64_t amount) {
        count(&writer.pairs[2 * p], amount);
    };
    auto *destination = static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(statsLocator);
    if (withHeartbeat) {
        writerPair(kHeartbeatsCount, 1), writerPair(kHeartbeatsBytes, 32);
        if (destination != nullptr) {
            countForDestination(destination->statistics, COMMEND_SRW_STATS_HEARTBEAT, 32);
        }
    }
    writerPair(kPushedCount, 1), writerPair(kPushedBytes, bytes);
    if (destination != nullptr) {
        countForDestination(destination->statistics, COMMEND_SRW_STATS_PUSHED, bytes);
    }
}

void pavo::commend::srw::countWriteForReaders(COMMENDSrWriterServiceWriterRW *writerRW,
                                              int64_t bytes, REDACursor *remoteReaderCursor,
                                              int32_t remoteReaderCount,
                                              const REDAWeakReference *remoteReaderWRs,
                                              bool withHeartbeat, const REDAExclusiveArea *heldArea,
                                              const REDAWorker *worker) {
    COMMENDWriterServiceLocalWriterStatistics &writer = writerRW->statisticsStorage;
    static const MIGRtpsGuid kNone{};
    const uint32_t kinds =
        COMMEND_SRW_STATS_PUSHED | (withHeartbeat ? COMMEND_SRW_STATS_HEARTBEAT : 0u);
    for (int32_t i = 0; i < remoteReaderCount; ++i) {
        // The service's records share one area, under which they are also
        // removed: a write holding it reaches them without the cursor. The
        // slowest reader's key, when it must be recorded, takes the cursor.
        if (heldArea != nullptr && worker != nullptr &&
            std::memcmp(&writer.slowestReaderGuid, &kNone, sizeof kNone) != 0) {
            const pavo::reda::HeldRecord held(remoteReaderWRs[i], heldArea, worker);
            if (auto *reader = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(held.area())) {
                countForReader(reader->matchedStatsStorage, kinds, bytes);
                continue;
            }
        }
        if (!REDACursor_gotoWeakReference(remoteReaderCursor, nullptr, &remoteReaderWRs[i])) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                            COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            continue;
        }
        if (std::memcmp(&writer.slowestReaderGuid, &kNone, sizeof kNone) == 0) {
            const auto *key = static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(
                REDACursor_getKeyFnc(remoteReaderCursor));
            if (key == nullptr) {
                COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                                COMMEND_SRW_REMOTE_READER_TABLE_NAME);
                continue;
            }
            writer.slowestReaderGuid = key->readerGuid;
        }
        auto *reader = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
        if (reader == nullptr) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                            COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            continue;
        }
        countForReader(reader->matchedStatsStorage, kinds, bytes);
        REDACursor_finishReadWriteArea(remoteReaderCursor);
    }
}

extern "C" {

int COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
    const struct COMMENDWriterServiceLocatorRW *locator,
    const struct REDAWeakReference *remoteReader, uint32_t kinds, int64_t bytes,
    struct REDACursor *remoteReaderCursor) {
    const REDAWeakReference *readers = remoteReader;
    int count = 1;
    if (!isValid(remoteReader)) {
        if (locator == nullptr) {
            return 1;
        }
        readers = locator->remoteReaderWR;
        count = locator->remoteReaderCount < COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX
                    ? locator->remoteReaderCount
                    : COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX;
    }
    for (int i = 0; i < count; ++i) {
        if (!REDACursor_gotoWeakReference(remoteReaderCursor, nullptr, &readers[i])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return 0;
        }
        auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
        if (rw == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return 0;
        }
        countForReader(rw->matchedStatsStorage, kinds, bytes);
        REDACursor_finishReadWriteArea(remoteReaderCursor);
    }
    return 1;
}

void COMMENDSrWriterService_updateWriteStatistics(
    struct COMMENDSrWriterServiceWriterRW *writerRW, int64_t bytes,
    struct REDACursor *locatorCursor, int32_t locatorCount,
    const struct REDAWeakReference *locatorWRs, struct REDACursor *remoteReaderCursor,
    int32_t remoteReaderCount, const struct REDAWeakReference *remoteReaderWRs, int withHeartbeat) {
    for (int32_t i = 0; i < locatorCount; ++i) {
        if (!REDACursor_gotoWeakReference(locatorCursor, nullptr, &locatorWRs[i])) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                            COMMEND_SRW_LOCATOR_TABLE_NAME);
            continue;
        }
        auto *locator = static_cast<COMMENDWriterServiceLocatorRW *>(
            REDACursor_modifyReadWriteArea(locatorCursor, nullptr));
        if (locator == nullptr) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                            COMMEND_SRW_LOCATOR_TABLE_NAME);
            continue;
        }
        pavo::commend::srw::countWriteForLocator(writerRW, locator->statsLocator, bytes,
                                                 withHeartbeat != 0);
        REDACursor_finishReadWriteArea(locatorCursor);
    }
    pavo::commend::srw::countWriteForReaders(writerRW, bytes, remoteReaderCursor, remoteReaderCount,
                                             remoteReaderWRs, withHeartbeat != 0);
}

int COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
    struct COMMENDSrWriterService *service,
    const struct COMMENDSrWriterServiceRemoteReaderRW *remoteReader, uint32_t kind, int64_t bytes,
    int multicast, struct REDAWorker *worker) {
    const REDAWeakReference *records =
        multicast ? remoteReader->multicastStatsLocatorWRs : remoteReader->unicastStatsLocatorWRs;
    const uint32_t max = multicast ? COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX
                                   : COMMEND_SRW_UNICAST_LOCATOR_MAX;
    uint32_t n =
        multicast ? remoteReader->multicastLocatorCount : remoteReader->unicastLocatorCount;
    n = n > max ? max : n;
    if (n == 0) {
        return 1;
    }
    SrCursor stats(service->statsLocatorCursor2, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, false,
                   kSubmodule, worker);
    if (!stats) {
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!stats.gotoReference(records[i])) {
            return 0;
        }
        auto *rw = stats.modify<COMMENDSrWriterServiceStatsLocatorRW>();
        if (rw == nullptr) {
            return 0;
        }
        countForDestination(rw->statistics, kind, bytes);
        REDACursor_finishReadWriteArea(stats.get());
    }
    return 1;
}

} // extern "C"

namespace pavo::commend::srw {

int getLocalWriterStatistics(COMMENDWriterService *service, void *statistics,
                             const REDAWeakReference *writer, int clear, REDAWorker *worker) {
    return localStatistics(service, statistics, writer, clear, true, worker);
}
int setLocalWriterStatistics(COMMENDWriterService *service, void *statistics,
                             const REDAWeakReference *writer, int, REDAWorker *worker) {
    return localStatistics(service, statistics, writer, 0, false, worker);
}
int getMatchedSubscriptionStatistics(COMMENDWriterService *service, void *statistics,
                                     const MIGRtpsGuid *reader, const REDAWeakReference *writer,
                                     int clear, REDAWorker *worker) {
    return matchedStatistics(service, statistics, reader, writer, clear, true, worker);
}
int setMatchedSubscriptionStatistics(COMMENDWriterService *service, void *statistics,
                                     const MIGRtpsGuid *reader, const REDAWeakReference *writer,
                                     int, REDAWorker *worker) {
    return matchedStatistics(service, statistics, reader, writer, 0, false, worker);
}
int getMatchedSubscriptionStatisticsByLocator(COMMENDWriterService *service, void *statistics,
                                              const MOXNetioLocator *locator,
                                              const REDAWeakReference *writer, int clear,
                                              REDAWorker *worker) {
    return statisticsByLocator(service, statistics, locator, writer, clear, true, worker);
}
int setMatchedSubscriptionStatisticsByLocator(COMMENDWriterService *service, void *statistics,
                                              const MOXNetioLocator *locator,
                                              const REDAWeakReference *writer, int,
                                              REDAWorker *worker) {
    return statisticsByLocator(service, statistics, locator, writer, 0, false, worker);
}

} // namespace pavo::commend::srw
