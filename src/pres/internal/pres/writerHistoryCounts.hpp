// pres/writerHistoryCounts.hpp: the non-reclaimable counts a reliable write
// compares around its add, read by the writer history driver in the add
// itself (in place for the in-memory history) instead of by two separate
// count calls; and the add's request as the driver takes it, which the
// local writer's write hands over as it is. And the data request without a
// reader's filter and the loan's return of the writer sample listener, made
// on the history in line while the driver adds nothing to them.
#ifndef pres_writerHistoryCounts_hpp
#define pres_writerHistoryCounts_hpp
#include <cstdint>

#include "pres/pres_writerHistoryDriver.h"
#include "writer_history/writer_history_plugin.h"

namespace pavo::pres::whd {

// The whole history's count and the largest session's ({-1, -2} of
// PRESWriterHistoryDriver_getNonReclaimableCount), before and after the
// plugin's add. taken stays false when the add ended before the plugin was
// asked (the counts did not move then).
struct AddCounts {
    int32_t before[2];
    int32_t after[2];
    bool taken;
};

// What an add of the driver takes (the add operations of
// pres_writerHistoryDriver.h build it from their arguments).
struct AddRequest {
    int kind;
    int32_t byteOrder;
    const REDABuffer *serializedData;
    const PRESOriginalWriterInfo *originalWriterInfo;
    const PRESOriginalWriterInfo *relatedOriginalWriterInfo;
    const void *userData;
    const PRESInstanceHandle *handle;
    const MOXNtpTime *sourceTimestamp;
    const MOXNtpTime *addTime;
    const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo;
    int skipSendWindowCheck;
    int32_t createInstanceWord; // -1: as the handle rule says
    int32_t pluginWord;
    int32_t writeFlags;
    const PRESWriterHistoryDriverWriteParams *writeParams;
};

struct AddOutputs {
    int *failReason;
    PRESOriginalWriterInfo *originalWriterInfo;
    REDASequenceNumber *firstAvailableSn;
    REDASequenceNumber *firstAvailableVirtualSn;
    PAVO_WriterHistory_Sample **samples;
    int *count;
    int32_t *sessionIds;
};

// PRESWriterHistoryDriver_addWrite on a request built by the caller, with
// counts filled as reportAddCounts asks (NULL for none). The add sets the
// request's kind (a write) and byte order (the history's, when it has one)
// in place.
int addWrite(PRESWriterHistoryDriver *d, const AddOutputs &o, AddRequest &r, AddCounts *counts,
             REDAWorker *worker);

// The next add of d (and only that one) fills counts; NULL for none. The
// add takes the request back as it begins, whatever its outcome.
void reportAddCounts(PRESWriterHistoryDriver *d, AddCounts *counts);

// The whole history's count and the largest session's into counts[0] and
// counts[1] (left as they are when the history cannot tell; logged).
void readTotalAndLargest(PRESWriterHistoryDriver *d, int32_t *counts, REDAWorker *worker);

// Where d's history keeps the two counts, for a caller that reads them more
// than once under the writer's area: both NULL when they must be asked for
// (readTotalAndLargest). They stay put while d lives. moves, when not NULL,
// is a word of the history that moves whenever either count does, never back
// to a value it had: the same at two reads under the writer's area, neither
// count moved between them.
struct CountPlaces {
    const int32_t *total;
    const int32_t *largest;
    const uint64_t *moves;
};

// The first member of every driver: where its history keeps the two counts
// (the in-memory history of a driver with one session; else total is NULL),
// read there while the history's count operation is still the one that was
// asked for them (slot). The history is the driver's own, copied here so that
// countPlaces runs in line in its callers. moves: the history's word that
// moves with either count, NULL for a history that keeps none (its callers
// compare the counts themselves).
//
// lender and history: the history and its handle while a data request
// without a reader's filter and a loan's return are the history's own calls
// and nothing more (no payload to protect again on each request); lender is
// NULL otherwise, and the driver's operations then do them (requestLoan,
// returnLoan below).
struct CountSource {
    const PAVO_WriterHistory_Plugin *plugin;
    PAVO_WriterHistory_GetNonReclaimableSamplesCountFnc slot;
    const int32_t *total;
    const int32_t *largest;
    const uint64_t *moves;
    PAVO_WriterHistory_Plugin *lender;
    PAVO_WriterHistory_Handle history;
};

inline CountPlaces countPlaces(const PRESWriterHistoryDriver *d) {
    // The driver record and its first member share their address.
    const auto *source = reinterpret_cast<const CountSource *>(d);
    if (source->total != nullptr && source->plugin->getNonReclaimableSamplesCount == source->slot) {
        return CountPlaces{source->total, source->largest, source->moves};
    }
    return CountPlaces{nullptr, nullptr, nullptr};
}

// countPlaces(d).moves alone (a history that keeps the word keeps both
// counts in place too).
inline const uint64_t *movesInPlace(const PRESWriterHistoryDriver *d) {
    const auto *source = reinterpret_cast<const CountSource *>(d);
    if (source->moves != nullptr && source->plugin->getNonReclaimableSamplesCount == source->slot) {
        return source->moves;
    }
    return nullptr;
}

// The filter index of a request without a reader's filter.
constexpr int32_t kNoReaderFilter = 0x7FFFFFFF;

// The end of an in-line loan's request the history did not answer with a
// sample (rc its code): 1 when it had none to give, else 0, logged as
// PRESWriterHistoryDriver_requestData logs it.
int requestLoanUnanswered(int rc, REDAWorker *worker);
// The end of an in-line loan's return the history refused (rc), logged as
// PRESWriterHistoryDriver_finish logs it.
void returnLoanRefused(int rc, REDAWorker *worker);

// PRESWriterHistoryDriver_requestData without a reader's filter
// (kNoReaderFilter, no status, no policy), in line where the history serves
// it alone: what the repairs and late joiners of the communication services
// ask on every request.
[[gnu::always_inline]] inline int
requestLoan(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample **sampleOut, int *found,
            REDASequenceNumber *firstAvailableSn, REDASequenceNumber *nextAvailableSn,
            REDASequenceNumber *firstAvailableVirtualSn, REDASequenceNumber *nextAvailableVirtualSn,
            const REDASequenceNumber *sn, const REDASequenceNumber *lateJoinerVirtualSn,
            const MOXNtpTime *now, int32_t sessionId, const MIGRtpsGuid *readerGuid,
            REDAWorker *worker) {
    const auto *source = reinterpret_cast<const CountSource *>(d);
    PAVO_WriterHistory_Plugin *pl = source->lender;
    if (pl == nullptr) [[unlikely]] {
        return PRESWriterHistoryDriver_requestData(
            d, sampleOut, found, firstAvailableSn, nextAvailableSn, firstAvailableVirtualSn,
            nextAvailableVirtualSn, sn, lateJoinerVirtualSn, now, kNoReaderFilter, nullptr, nullptr,
            sessionId, readerGuid, worker);
    }
    *found = 0;
    PAVO_WriterHistory_Sample *sample = nullptr;
    const int rc = pl->findSample(pl, &sample, firstAvailableSn, nextAvailableSn,
                                  firstAvailableVirtualSn, nextAvailableVirtualSn, source->history,
                                  sessionId, sn, lateJoinerVirtualSn, readerGuid, now, worker);
    if (rc != 0 || sample == nullptr) [[unlikely]] {
        *sampleOut = nullptr;
        return requestLoanUnanswered(rc, worker);
    }
    *sampleOut = sample;
    *found = 1;
    return 1;
}

// PRESWriterHistoryDriver_finish, in line where the history takes the loan
// back alone.
[[gnu::always_inline]] inline void returnLoan(PRESWriterHistoryDriver *d,
                                              PAVO_WriterHistory_Sample *sample,
                                              const MOXNtpTime *now, REDAWorker *worker) {
    const auto *source = reinterpret_cast<const CountSource *>(d);
    PAVO_WriterHistory_Plugin *pl = source->lender;
    if (pl == nullptr) [[unlikely]] {
        PRESWriterHistoryDriver_finish(d, sample, now, worker);
        return;
    }
    int changed = 0;
    const int rc = pl->returnSampleLoan(pl, &changed, source->history, sample, now, worker);
    if (rc != 0) [[unlikely]] {
        returnLoanRefused(rc, worker);
        return;
    }
    if (changed) {
        PRESWriterHistoryDriver_serviceUnblockRequests(d, worker);
    }
}

} // namespace pavo::pres::whd

#endif
