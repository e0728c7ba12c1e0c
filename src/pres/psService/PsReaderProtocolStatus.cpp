// The protocol statuses of a local reader: the statistics its reliable or
// best-effort reader service keeps for it and for each matched remote
// writer, combined when a delegated reliable reader is served by both.
#include <cstring>

#include "PsReaderI.h"
#include "commend/commend_readerStatistics.h"
#include "commend/commend_service.h"
#include "log/log_common.h"
#include "reda/cursor.hpp"

namespace pavo::pres::psReader {

namespace {

// The service's counters fill this many leading words of the public status. The reader's cache
// status starts right behind them, which is where the setter looks for it.
constexpr int kServiceWords = COMMEND_READER_STATISTICS_WORD_COUNT;

// The status is filled and read as raw words, so it must be exactly the service's counters
// followed by the cache status. A member added on one side only stops the build here instead of
// shifting later words.
static_assert(sizeof(PRESDataReaderProtocolStatus) ==
              sizeof(COMMENDLocalReaderStatistics) + sizeof(PRESPsDataReaderCacheStatus));
// A matched writer's status has no cache part, so the service's words cover it completely.
static_assert(sizeof(PRESMatchedPublicationDataReaderProtocolStatus) ==
              sizeof(COMMENDMatchedPublicationStatistics));

// Which of the reader services keep statistics for the reader: the reliable
// one for a reliable reader, the best-effort one otherwise, and both for a
// reliable reader that delegates reliability (transient or persistent, not
// of service kind 1).
struct Served {
    // Null when the participant has no such service; callers test this before they call through
    // it.
    COMMENDReaderService *service = nullptr;
    // Points into the reader record, so a Served may be used only while the ReaderArea that
    // supplied the record is in scope.
    const REDAWeakReference *entry = nullptr;
    // Selects the log text and, in the two local-status functions, whether a failure of the first
    // service fails the call.
    bool reliable = false;
    // Stays null unless both services keep counters for the reader, so testing it also tells
    // whether bestEffortEntry was filled in.
    COMMENDReaderService *alsoBestEffort = nullptr;
    const REDAWeakReference *bestEffortEntry = nullptr;
};

// Only picks pointers out of the record. It does not check that a service exists or that the
// reader is registered there.
Served servedBy(const PRESPsService *me, const PRESPsServiceReaderRW *rw) {
    Served s;
    if (rw->reliability.kind != 2) {
        s.service = me->bestEffortReaderService;
        s.entry = &rw->bestEffortServiceReader;
        return s;
    }
    s.reliable = true;
    s.service = me->reliableReaderService;
    s.entry = &rw->reliableServiceReader;
    const int32_t durability = rw->durability.kind;
    // With delegation on, immutableWord3 at 0 and durability 2 or 3, both services are used; with
    // durability 1 the same reader is left to the reliable service alone.
    if (rw->delegateReliability != 0 && (durability == 2 || durability == 3) &&
        rw->immutableWord3 != 1) {
        s.alsoBestEffort = me->bestEffortReaderService;
        s.bestEffortEntry = &rw->bestEffortServiceReader;
    }
    return s;
}

// The null test has to come first: when a service was not chosen its entry is null as well, and
// isSet would dereference it.
bool registered(const COMMENDReaderService *service, const REDAWeakReference *entry) {
    return service != nullptr && pavo::reda::isSet(*entry);
}

void logFailure(const char *what) {
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}

// Adds from's words into to's, skipping those kept[] marks.
template <size_t N> void addWords(int64_t *to, const int64_t *from, const bool (&kept)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (!kept[i]) {
            to[i] += from[i];
        }
    }
}

// The reader's area for an accessor that refuses a reader being destroyed.
PRESPsServiceReaderRW *usableArea(ReaderArea &area) {
    PRESPsServiceReaderRW *rw = area.area();
    if (rw == nullptr) {
        return nullptr;
    }
    // Only this case is logged here; a record that could not be opened at all returns null above
    // without a further message.
    if (beingDestroyed(rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTable);
        return nullptr;
    }
    return rw;
}

} // namespace

} // namespace pavo::pres::psReader

using namespace pavo::pres::psReader;

extern "C" {

int PRESPsReader_getDataReaderProtocolStatus(struct PRESPsReader *reader,
                                             struct PRESDataReaderProtocolStatus *status,
                                             int clearChange, struct REDAWorker *worker) {
    // Cleared before the first check, so a refused call leaves zeros rather than the caller's old
    // contents.
    std::memset(status, 0, sizeof(*status));
    ReaderArea area(reader, worker, false);
    const PRESPsServiceReaderRW *rw = usableArea(area);
    if (rw == nullptr) {
        return 0;
    }
    const Served s = servedBy(serviceOf(area.endpoint()), rw);
    // A reader not registered with the service is no error: the call goes on with the zeros set
    // above and can still return 1.
    if (registered(s.service, s.entry) &&
        !s.service->getLocalReaderStatistics(s.service, status->words, s.entry, clearChange,
                                             worker)) {
        // A best-effort failure is logged and the call still reports success, while a reliable
        // failure returns 0.
        if (!s.reliable) {
            logFailure("ber getLocalReaderStatistics");
            return 1;
        }
        logFailure("srr getLocalReaderStatistics");
        return 0;
    }
    if (registered(s.alsoBestEffort, s.bestEffortEntry)) {
        // Read into a buffer of its own, because passing status->words again would put the
        // reliable counts at risk before they are summed.
        COMMENDLocalReaderStatistics more{};
        if (!s.alsoBestEffort->getLocalReaderStatistics(s.alsoBestEffort, more.words,
                                                        s.bestEffortEntry, clearChange, worker)) {
            logFailure("ber getLocalReaderStatistics");
            return 0;
        }
        // Word 23 is the reliable service's alone.
        bool kept[kServiceWords] = {};
        // If the services report 3 and 4 in word 0 and 9 and 2 in word 23, the caller gets 7 and
        // 9.
        kept[23] = true;
        addWords(status->words, more.words, kept);
    }
    return 1;
}

int PRESPsReader_setDataReaderProtocolStatus(struct PRESPsReader *reader,
                                             const struct PRESDataReaderProtocolStatus *status,
                                             struct REDAWorker *worker) {
    ReaderArea area(reader, worker, false);
    PRESPsServiceReaderRW *rw = usableArea(area);
    if (rw == nullptr) {
        return 0;
    }
    // The cache counters belong to the queue and not to a service, so they are set separately and
    // skipped for a reader without a queue.
    if (rw->queue != nullptr) {
        PRESPsDataReaderCacheStatus cache;
        std::memcpy(&cache, status->words + kServiceWords, sizeof(cache));
        // The queue pointer carries no type; the entity kind decides which of the two queue
        // classes it may be cast to.
        if (hasKeyedMainQueue(area.objectId())) {
            PRESCstReaderCollator_setStatistics(keyedQueue(rw), &cache);
        } else {
            PRESPsReaderQueue_setStatistics(unkeyedQueue(rw), &cache);
        }
    }
    const Served s = servedBy(serviceOf(area.endpoint()), rw);
    COMMENDLocalReaderStatistics given;
    std::memcpy(given.words, status->words, sizeof(given.words));
    if (registered(s.service, s.entry) &&
        !s.service->setLocalReaderStatistics(s.service, given.words, s.entry, 0, worker)) {
        if (!s.reliable) {
            logFailure("ber setLocalReaderStatistics");
            return 1;
        }
        logFailure("srr setLocalReaderStatistics");
        return 0;
    }
    // The getter adds both services, so the given values go to the reliable one and zeros to the
    // other. A value of 10 then reads back as 10 + 0, where storing it in both would give 20.
    if (registered(s.alsoBestEffort, s.bestEffortEntry)) {
        COMMENDLocalReaderStatistics zero{};
        if (!s.alsoBestEffort->setLocalReaderStatistics(s.alsoBestEffort, zero.words,
                                                        s.bestEffortEntry, 0, worker)) {
            // Logged only; the reliable service already holds the new values and the call returns
            // 1.
            logFailure("ber setLocalReaderStatistics");
        }
    }
    return 1;
}

int PRESPsReader_getMatchedPublicationDataReaderProtocolStatus(
    struct PRESPsReader *reader, struct PRESMatchedPublicationDataReaderProtocolStatus *status,
    const struct PRESInstanceHandle *publicationHandle, int clearChange,
    struct REDAWorker *worker) {
    std::memset(status, 0, sizeof(*status));
    ReaderArea area(reader, worker, false);
    const PRESPsServiceReaderRW *rw = usableArea(area);
    if (rw == nullptr) {
        return 0;
    }
    // The services identify a remote writer by GUID, so the application's handle is converted once
    // and used for both calls.
    const MIGRtpsGuid writer = guidOfHandle(*publicationHandle);
    const Served s = servedBy(serviceOf(area.endpoint()), rw);
    if (s.service != nullptr &&
        !s.service->getMatchedPublicationStatistics(s.service, status->words, &writer, s.entry,
                                                    clearChange, worker)) {
        logFailure(s.reliable ? "srr getMatchedPublicationStatistics"
                              : "ber getMatchedPublicationStatistics");
        // Unlike the local status, a failure of either service returns 0 here.
        return 0;
    }
    if (s.alsoBestEffort != nullptr) {
        COMMENDMatchedPublicationStatistics more{};
        if (!s.alsoBestEffort->getMatchedPublicationStatistics(
                s.alsoBestEffort, more.words, &writer, s.bestEffortEntry, clearChange, worker)) {
            logFailure("ber getMatchedPublicationStatistics");
            return 0;
        }
        // The three sequence numbers (words 26 to 28) are the reliable
        // service's; word 29 holds a 32-bit counter in its first half.
        bool kept[kServiceWords] = {};
        // Word 29 is left out of the 64-bit sum because a carry could cross from one half into the
        // other; its counter is added separately below.
        kept[26] = kept[27] = kept[28] = kept[29] = true;
        addWords(status->words, more.words, kept);
        int32_t counter = 0;
        int32_t added = 0;
        std::memcpy(&counter, &status->words[29], sizeof(counter));
        std::memcpy(&added, &more.words[29], sizeof(added));
        // Unsigned arithmetic makes an overflow wrap instead of being undefined: 2147483647 plus 1
        // becomes -2147483648.
        counter =
            static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(added));
        // Writes four bytes only, so the other half of word 29 keeps what the reliable service put
        // there.
        std::memcpy(&status->words[29], &counter, sizeof(counter));
    }
    return 1;
}

int PRESPsReader_setMatchedPublicationDataReaderProtocolStatus(
    struct PRESPsReader *reader,
    const struct PRESMatchedPublicationDataReaderProtocolStatus *status,
    const struct PRESInstanceHandle *publicationHandle, struct REDAWorker *worker) {
    ReaderArea area(reader, worker, false);
    const PRESPsServiceReaderRW *rw = usableArea(area);
    if (rw == nullptr) {
        return 0;
    }
    const MIGRtpsGuid writer = guidOfHandle(*publicationHandle);
    const Served s = servedBy(serviceOf(area.endpoint()), rw);
    COMMENDMatchedPublicationStatistics given;
    std::memcpy(given.words, status->words, sizeof(given.words));
    if (s.service != nullptr && !s.service->setMatchedPublicationStatistics(
                                    s.service, given.words, &writer, s.entry, 0, worker)) {
        logFailure(s.reliable ? "srr setMatchedPublicationStatistics"
                              : "ber setMatchedPublicationStatistics");
        return 0;
    }
    if (s.alsoBestEffort != nullptr) {
        // Same split as for the local status: the getter's sum must equal what was set, so the
        // second service gets zeros.
        COMMENDMatchedPublicationStatistics zero{};
        if (!s.alsoBestEffort->setMatchedPublicationStatistics(
                s.alsoBestEffort, zero.words, &writer, s.bestEffortEntry, 0, worker)) {
            logFailure("ber setMatchedPublicationStatistics");
            return 0;
        }
    }
    return 1;
}

} // extern "C"
