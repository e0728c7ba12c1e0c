/* The reliable reader's protocol paths (private to the module): the records
 * of one reader and one of its remote writers as a receive path or an event
 * holds them open, the window moves, the statistics counters and the
 * answer to a HEARTBEAT that the receive path and the ack-once event share. */
#ifndef SrReaderImpl_h
#define SrReaderImpl_h
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "commend/commend_srReaderService.h"
#include "log/CommendLog.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsBitmap.h"
#include "reda/reda_cursor.h"
#include "reda/sequenceNumber.hpp"
#include "srw/SrCursor.h"

namespace pavo::commend::srr {

inline constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_SRR;
inline constexpr const char *kReaders = COMMEND_SRR_READER_TABLE_NAME;
inline constexpr const char *kWriters = COMMEND_SRR_REMOTE_WRITER_TABLE_NAME;
using pavo::reda::kSnMax;
using pavo::reda::kSnUnknown;
using pavo::reda::snCompare;
using pavo::reda::snFromInt64;
using pavo::reda::snIsUnknown;
using pavo::reda::snIsZero;
using pavo::reda::snToInt64;
// The highest number a window or a request may reach (a window's end never
// passes the largest sequence number), and the check of a received one.
using pavo::reda::kSnUsableMax;
using pavo::reda::snUsable;

using Key = COMMENDSrReaderServiceRemoteWriterKey;
using ReaderRO = COMMENDSrReaderServiceReaderRO;
using ReaderRW = COMMENDSrReaderServiceReaderRW;
using WriterRO = COMMENDSrReaderServiceRemoteWriterRO;
using WriterRW = COMMENDSrReaderServiceRemoteWriterRW;
using Local = COMMENDReaderServiceLocalReaderStatistics;
using Matched = COMMENDReaderServiceMatchedPublicationStatistics;

inline bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

// One counter of both statistics records: the reader's and the remote
// writer's, each with its change counter when it has one.
struct Counter {
    int64_t Local::*local;
    int64_t Local::*localChange;
    int64_t Matched::*matched;
    int64_t Matched::*matchedChange;
};
#define SRR_COUNTER(name)                                                                          \
    ::pavo::commend::srr::Counter {                                                                \
        &::pavo::commend::srr::Local::name, &::pavo::commend::srr::Local::name##Change,            \
            &::pavo::commend::srr::Matched::name, &::pavo::commend::srr::Matched::name##Change     \
    }
#define SRR_PLAIN_COUNTER(name)                                                                    \
    ::pavo::commend::srr::Counter {                                                                \
        &::pavo::commend::srr::Local::name, nullptr, &::pavo::commend::srr::Matched::name, nullptr \
    }

// Adds n to the counter in both records. In line: the receive path counts
// every sample with constant counters, which reduce to the adds.
[[gnu::always_inline]] inline void count(Local &local, Matched &matched, const Counter &c,
                                         int64_t n = 1) {
    local.*c.local += n;
    matched.*c.matched += n;
    if (c.localChange != nullptr) {
        local.*c.localChange += n;
    }
    if (c.matchedChange != nullptr) {
        matched.*c.matchedChange += n;
    }
}

// The storage of the periodic ACKNACK event: the reader and the event
// epoch it was posted with.
struct AckStorage {
    REDAWeakReference reader;
    int32_t epoch;
};
inline constexpr int kAckStorageKeyLength = 20;
static_assert(sizeof(REDAWeakReference) + sizeof(int32_t) == kAckStorageKeyLength);

inline COMMENDSrReaderService *serviceOf(const MOXEventListener *listener) {
    return reinterpret_cast<const COMMENDSrReaderServiceEventListener *>(listener)->service;
}

// Positions the cursor on the first remote writer of the reader.
bool gotoFirstWriterOf(REDACursor *cursor, uint32_t readerOid);
// Moves to the next remote writer of the same reader.
bool gotoNextWriterOf(REDACursor *cursor, uint32_t readerOid);

// A reader and one of its remote writers, open under the reader's area.
struct Records {
    COMMENDSrReaderService *service = nullptr;
    REDAWeakReference writerReference{};
    const Key *key = nullptr;
    const WriterRO *ro = nullptr;
    WriterRW *rw = nullptr;
    const ReaderRO *readerRO = nullptr;
    ReaderRW *readerRW = nullptr;
    MOXNtpTime now{0, 0};
    REDAWorker *worker = nullptr;

    COMMENDFacade *facade() const { return service->parent.facade; }
    COMMENDReaderSampleListener *sampleListener() const {
        return const_cast<COMMENDReaderSampleListener *>(rw->sampleListener);
    }
    COMMENDReaderActivityListener *activityListener() const {
        return const_cast<COMMENDReaderActivityListener *>(rw->activityListener);
    }
    COMMENDFragmentedSampleTable *table() const { return ro->fragmentedSampleTable; }
    const MIGRtpsGuid &writerGuid() const { return key->remoteWriterGuid; }

    void count(const Counter &c, int64_t n = 1) const {
        srr::count(readerRW->statisticsStorage, rw->statisticsStorage, c, n);
    }

    // The window: its lead, the advance to its first missing number, the
    // move to n (nothing below the lead) and what the statistics keep of it.
    REDASequenceNumber lead() const { return *COMMENDBitmap_getLead(&rw->window); }
    void advance() const;
    void moveTo(const REDASequenceNumber &n) const { (void)COMMENDBitmap_shift(&rw->window, &n); }
    int32_t missingThroughExplicitLastSn() const;
    // Missing: the clear bits through the explicit mark when the caller
    // knows them, else -1 and they are counted. In line, as moveTo: every
    // accepted DATA stores them.
    void storeCommitted(int32_t missing = -1) const {
        Matched &theirs = rw->statisticsStorage;
        theirs.lastCommittedSn = snFromInt64(snToInt64(lead()) - 1);
        theirs.uncommittedSamplesCount =
            static_cast<uint32_t>(missing >= 0 ? missing : missingThroughExplicitLastSn());
    }
    // In batch mode, drops the batch records at or below the lead. The mode
    // is tested in line: every DATA and HEARTBEAT asks.
    void removeBatchInfo() const {
        if (rw->batchMode != 0) {
            removeBatchInfoBelowLead();
        }
    }
    void removeBatchInfoBelowLead() const;
    // The room the reader queues have reserved below the next sample.
    int32_t reservedCount() const;
    // The virtual numbers from the writer's first virtual number that no
    // batch record accounts for, with batch (may be NULL) as the next one.
    int32_t virtualReservedCount(const COMMENDSrReaderServiceBatchInfo *batch,
                                 uint32_t batchSampleCount) const;

    void lost(int32_t reserved, uint32_t count) const;
    void commit(int32_t reserved) const;
    int32_t freeCount() const;
};

// 0 (the ACKNACK kind of the immediate answer) or the kind by the remote
// writer's mode: 2 ACK_BATCH, 3 ACK_SESSION, 1 ACKNACK.
int ackKindOf(const WriterRW &rw);

// The answer to a HEARTBEAT, at once (with the HEARTBEAT's first and last
// numbers) or from the ack-once event (NULL). *fragmentsCleaned says whether
// the incomplete samples below the lead were discarded. false after a
// failure it logged.
bool answerHeartbeat(const Records &r, const REDASequenceNumber *heartbeatFirst,
                     const REDASequenceNumber *heartbeatLast, bool *fragmentsCleaned);

// The set as an RTPS set of missing numbers: inverted, bits past its end
// clear.
void invertToMissing(MIGRtpsBitmap &set);
// The bits past the set's end cleared, so that none goes on the wire.
void clearPastNumBits(MIGRtpsBitmap &set);
// Whether a number of the set's is clear (not received). Stops at the first
// such word and counts nothing.
bool lacksAny(const MIGRtpsBitmap &set);

// Opens the reader the reference names with the cursor: 1 open, 0 gone
// (logged unless its reference is stale) or failed (logged), -1 being
// removed. namedFailures logs a missing key or read-only area as "FAILED TO
// GET" with "srr reader key" or "srr reader ro", else as "!get srr reader".
int openReader(SrCursor &readers, const REDAWeakReference &reference, Records &r,
               const uint32_t **readerOid, bool namedFailures);

// Posts an event of the service.
bool postEvent(COMMENDSrReaderService *s, const COMMENDSrReaderServiceEventListener &listener,
               const MOXNtpTime &time, const MOXNtpTime &snooze, const void *storage,
               int storageSize, int keyLength, const MOXEventActivityContextStorage *activity);

// The facade clock's time ({0, 0} when it cannot be read).
MOXNtpTime clockNow(const COMMENDSrReaderService *s);

} // namespace pavo::commend::srr

#endif
