// The write path's helpers and the callees it reaches in the reliable
// writer's queue status, the acknowledgement bookkeeping, the writer-side
// filters and the trailing-reader log.
#ifndef pres_psService_PsReaderWriterI_h
#define pres_psService_PsReaderWriterI_h
#include <cstdint>
#include <cstring>

#include "PsServiceI.h"
#include "log/log_common.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/cursor.hpp"
#include "reda/sequenceNumber.hpp"

struct MOXOsapiSemaphore;
struct PRESPsAnonWriterProperty;

extern "C" {

// The reliable writer's queue status after the non-reclaimable counts
// moved (total and largest per session, before and after).
int PRESPsService_checkReliableQueueStatus(struct PRESPsService *service,
                                           struct PRESPsServiceWriterRW *writerRW,
                                           int32_t totalBefore, int32_t totalAfter,
                                           int32_t largestBefore, int32_t largestAfter);
// Wakes the writer's acknowledgement and asynchronous-publication waiters
// whose condition holds with total and largest (the non-reclaimable counts
// after the change).
int PRESPsService_unblockWriterWaitingForAcknowledgements(struct PRESPsServiceWriterRW *writerRW,
                                                          struct PRESPsService *service,
                                                          int32_t total, int32_t largest,
                                                          struct REDAWorker *worker);
// The best-effort writer service completed the asynchronous publication of
// sns (with includeEarlier, of every earlier sample too), one per session of
// sessions: 1 when every completion succeeded.
int PRESPsService_beAsynchPubCompleted(struct PRESPsService *service,
                                       struct PRESPsServiceWriterRW *writerRW,
                                       const struct REDASequenceNumber *sns, int includeEarlier,
                                       int32_t count, const int32_t *sessions,
                                       struct REDAWorker *worker);
// Ends the keep duration of the samples whose time is up (one session) and
// wakes the acknowledgement waiters when the first kept number moved.
int PRESPsService_checkSampleKeepDuration(struct PRESPsService *service,
                                          struct PRESPsServiceWriterRW *writerRW,
                                          struct REDASequenceNumber *firstNonElapsedSn,
                                          MOXNtpTime *nextExpiry, const MOXNtpTime *now,
                                          int32_t sessionCount, const int32_t *sessions,
                                          struct REDAWorker *worker);
// The reliable writer service's first unacknowledged number of a session
// moved to sn.
int PRESPsService_firstUnackedSnChanged(struct PRESPsService *service, const void *none,
                                        struct PRESPsServiceWriterRW *writerRW,
                                        const struct REDASequenceNumber *sn, int32_t sessionIndex,
                                        int appAck, int32_t flags, struct REDAWorker *worker);
// A best-effort asynchronous sample with no reader is published at once.
int PRESPsService_beAsynchPubCompletedBySample(struct PRESPsService *service,
                                               struct PRESPsServiceWriterRW *writerRW,
                                               struct PAVO_WriterHistory_Sample *sample,
                                               int32_t sessionIndex, struct REDAWorker *worker);
// Decides which remote readers' filters pass the first session sample.
int PRESPsService_filterRemoteReaders(struct PRESPsService *service,
                                      struct PRESPsServiceWriterRW *writerRW, const void *sample,
                                      struct REDAWorker *worker);
// Frees the writer's filter plan (the writer record goes).
void PRESPsService_deleteWriterFilterPlan(struct PRESPsServiceWriterRW *writerRW);
// The writer status dump at remote-status level: reason 0 a remote reader
// deactivated, 1 a blocked operation timed out; remoteReader NULL or all
// zero when no reader is known.
void PRESPsService_logWriterStatusInfo(struct PRESPsService *service,
                                       const struct PRESPsServiceWriterRW *writerRW,
                                       const struct MIGRtpsGuid *remoteReader, int reason,
                                       struct REDAWorker *worker);
// Logs the reader that holds the writer's history back.
void PRESPsReaderWriter_logTrailingReader(struct PRESPsService *service,
                                          struct PRESPsServiceWriterRW *writerRW,
                                          struct REDAWorker *worker);
// Sends the writer's newest sample again: to count nodes of list from first
// (back to last), or with count 0 to every destination.
int PRESPsService_writerResend(struct PRESPsService *service,
                               struct PRESPsServiceWriterRW *writerRW,
                               const struct PRESPsServiceWriterRO *writerRO,
                               struct MOXNetioLocatorInlineList *list,
                               struct MOXNetioLocatorInlineNode *first,
                               struct MOXNetioLocatorInlineNode *last, int32_t count,
                               const struct MOXNtpTime *now, struct REDAWorker *worker);
// The storage of a writer's timed batch flush on the publisher's
// batch-flush thread: the writer record's weak reference (the thread
// matches its events on it, so a post replaces the writer's pending one),
// then the service.
struct PRESBatchFlushEventStorage {
    struct REDAWeakReference writer;
    struct PRESPsService *service;
};
// The batch-flush thread's handler: flushes the writer's batch once its max
// flush delay has passed.
int PRESPsWriter_onFlushBatch(const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
                              struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now,
                              const struct MOXNtpTime *time, const struct MOXNtpTime *snooze,
                              void *storage, struct REDAWorker *worker);
// Posts the writer's delayed topic-query publication.
int PRESPsWriter_postDelayedTopicQueryPublicationEvent(struct PRESPsService *service,
                                                       struct PRESPsServiceWriterRW *writerRW,
                                                       struct REDAWorker *worker);

} // extern "C"

namespace pavo::pres::psService {

// The remaining blocking time after an add: infinite stays infinite, else
// the max blocking time less what passed since start, never below zero.
MOXNtpTime remainingTime(const MOXNtpTime &maxBlocking, const MOXNtpTime &start,
                         const MOXNtpTime &now);

// The listener that answers for a writer status bit: the writer's, the
// publisher's copy or the service listener's writer part, the first level
// whose mask has the bit (NULL when that level has no listener, or none
// has the bit).
void *chooseWriterListener(const PRESPsService *service, const PRESPsServiceWriterRW *rw,
                           uint32_t bit);

// The writer history driver's listener for the writer's current listener
// chain: a report slot is filled only while some level takes its status;
// the data request and return always are.
void fillWriterHistoryDriverListener(PRESPsService *service, const PRESPsServiceWriterRW *rw,
                                     PRESWriterHistoryDriverListener *listener);

// The writer's area through one of the service's writer cursors, or NULL
// after logging; enabledOnly refuses every state but 1, else only the
// destroyed states 2 and 3.
class WriterArea {
  public:
    WriterArea(PRESLocalEndpoint *writer, int cursorIndex, bool enabledOnly, REDAWorker *worker)
        : worker_(worker) {
        auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
        const char *writerTable = tableName(PRES_PS_SERVICE_TABLE_WRITER);
        if (!REDACursorPerWorker_assertAndStartCursorFnc(me->cursors.writer[cursorIndex], &cursor_,
                                                         nullptr, worker)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, writerTable);
            cursor_ = nullptr;
            return;
        }
        if (!REDACursor_gotoWeakReference(cursor_, nullptr, &writer->head.selfReference)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable);
            return;
        }
        auto *rw =
            static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor_, nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writerTable);
            return;
        }
        const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 2;
        if (enabledOnly ? state != 1 : (state == 2 || state == 3)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable);
            return;
        }
        rw_ = rw;
    }
    ~WriterArea() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
        }
    }
    WriterArea(const WriterArea &) = delete;
    WriterArea &operator=(const WriterArea &) = delete;
    PRESPsServiceWriterRW *get() const { return rw_; }
    REDAWorker *worker() const { return worker_; }

  private:
    REDACursor *cursor_ = nullptr;
    PRESPsServiceWriterRW *rw_ = nullptr;
    REDAWorker *worker_;
};

// An anonymous writer's peer reader asserted again in the anonymous writer
// service after a property push (PsServiceAnonWriterProperty.cpp): only the
// changed locators when exactly one push came since the last assertion and
// the property carries them, else the whole destination list. Nothing for
// the secure stateless message reader or without destinations. false:
// failed (logged).
bool reassertAnonymousPeerReader(PRESPsService *me, PRESPsServiceWriterRW *rw,
                                 const PRESPsAnonWriterProperty &property, REDAWorker *worker);
// Posts the reliable writer's queue event (its watermark state and last
// crossing kind as they are) with the activity; false after "!add event".
bool postWriterQueueEvent(PRESPsService *me, PRESPsServiceWriterRW *rw, const char *activity);

// The reliable writer's queue status after the non-reclaimable counts moved
// (PRESPsService_checkReliableQueueStatus, in line for the write): the
// full, empty and watermark crossings counted, the unacknowledged count and
// its peak, and the queue event posted for a crossing unless one is
// pending. false: the post failed (logged).
[[gnu::always_inline]] inline bool
checkReliableQueueStatus(PRESPsService *me, PRESPsServiceWriterRW *rw, int32_t totalBefore,
                         int32_t total, int32_t largestBefore, int32_t largest) {
    enum : int32_t { kEmpty = 0, kFull = 1, kLowWatermark = 2, kHighWatermark = 3 };
    enum : int32_t { kLowCrossed = 1, kHighCrossed = 2 };
    PRESPublicationReliableQueueStatus &s = rw->status.reliableCache;
    PRESPsServiceWriterEnableState &st = rw->enable;
    const auto grow = [&s](int32_t kind) {
        ++s.entries[kind].totalCount;
        ++s.entries[kind].countChange;
    };
    rw->writePath.nonReclaimableCount = total;
    int32_t kind = -1;
    const bool batching = st.effectiveBatch.enable != 0;
    if (!batching && total > totalBefore && total == rw->writePath.effectiveMaxSamples) {
        kind = kFull;
    } else if (batching && st.batchHistoryFull == 1 && st.batchHistoryFullPrevious == 0) {
        kind = kFull;
    } else if (total < totalBefore && total == 0) {
        kind = kEmpty;
    }
    if (kind >= 0) {
        grow(kind);
    }
    if (largest > largestBefore && largestBefore < st.effectiveHighWatermark &&
        st.effectiveHighWatermark <= largest) {
        st.watermarkState = kHighCrossed;
        grow(kHighWatermark);
        kind = kind < 0 ? kHighWatermark : kind;
    } else if (largest < largestBefore && largestBefore > st.effectiveLowWatermark &&
               st.effectiveLowWatermark >= largest) {
        st.watermarkState = kLowCrossed;
        grow(kLowWatermark);
        kind = kind < 0 ? kLowWatermark : kind;
    }
    s.unacknowledgedSampleCount = total;
    if (s.unacknowledgedSampleCountPeak < total) {
        s.unacknowledgedSampleCountPeak = total;
    }
    if (kind < 0) {
        return true;
    }
    s.lastReportedKind = kind;
    // One pending event stands for every change until its handler runs.
    return st.queueEventPending != 0 || postWriterQueueEvent(me, rw, "CHECK WRITER QUEUE");
}

// Writer service mask bit of a writer in the anonymous writer service; the
// reliable kind.
constexpr uint16_t kAnonymousWriterService = 0x0002;
constexpr int kReliableWriter = 2;

// The history driver's codes of a failed add.
enum : int {
    kCodeOutstandingLoans = 2,
    kCodeFull = 3,
    kCodeInstanceLimit = 4,
    kCodeNoInstance = 5,
    kCodeTimestampOrder = 7,
    kCodeLifespanExpired = 8,
    kCodeBatchInstanceFull = 13,
    kCodeSendWindowFull = 15,
    kCodeSequenceOrder = 16,
    kCodeNotAllowed = 18,
};

// The driver's parameters of one add from the caller's.
PRESWriterHistoryDriverWriteParams driverWriteParams(const PRESWriteParams &params,
                                                     int32_t priority, int32_t flags);

// Reaches the writer's record for a write, dispose or unregister: starts
// *cursor, goes to the record and modifies its area (entering the record's
// exclusive area); the writer must be enabled. false after logging; the
// caller finishes *cursor when it was started.
// The publisher's group sequence number (the last one its writers used
// under GROUP access). The writers of one publisher write from their own
// threads under their own areas, so it is read and moved atomically.
REDASequenceNumber groupSn(const PRESPsWriterGroup *group);
// Raises it by one (the low word carrying into the high word) and returns
// the new value.
REDASequenceNumber nextGroupSn(PRESPsWriterGroup *group);
void setGroupSn(PRESPsWriterGroup *group, const REDASequenceNumber &sn);
// The original writer a sample of writer goes out as under its publisher's
// group numbering: the publisher's next number (and GUID), unless given
// names another writer; given with an all-zero GUID and a known number
// moves the publisher's number there. storage receives the publisher's
// info; given may be NULL.
const PRESOriginalWriterInfo *takeGroupNumber(const PRESLocalEndpoint *writer,
                                              const PRESOriginalWriterInfo *given,
                                              PRESOriginalWriterInfo &storage);
// Whether the writer's samples are numbered in its publisher's group
// sequence: GROUP access and a virtual GUID mode other than 1.
inline bool numbersInGroup(const PRESPsServiceWriterRW *rw) {
    return rw->groupPresentation.presentation.accessScope == 2 && rw->groupGuidMode != 1;
}

bool enterWriterRecord(PRESLocalEndpoint *writer, REDACursor **cursor,
                       const PRESPsServiceWriterRO **ro, PRESPsServiceWriterRW **rw,
                       REDAWorker *worker);

// A writer's record opened for one operation and closed when the scope
// ends. An enabled writer's record is reached inside its area by reference,
// without a cursor (the record is removed only under that area); any other
// through the worker's writer cursor, as enterWriterRecord does. cursor()
// gives a cursor on the record to the steps that give the area up and take
// it again (a wait, the pacing), handing the record over to it first.
class WriterRecordScope {
  public:
    WriterRecordScope() = default;
    WriterRecordScope(const WriterRecordScope &) = delete;
    WriterRecordScope &operator=(const WriterRecordScope &) = delete;
    ~WriterRecordScope() { close(); }

    // false (logged) when the record could not be opened or the writer is
    // not there any more.
    bool open(PRESLocalEndpoint *writer, const PRESPsServiceWriterRO **ro,
              PRESPsServiceWriterRW **rw, REDAWorker *worker);
    // NULL (logged) when no cursor could be started.
    REDACursor *cursor();
    // Leaves the record and its area. In line: every write ends with it,
    // and the scope's end after it then tests nothing again.
    void close() {
        entered_.leave();
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
            cursor_ = nullptr;
        }
    }

  private:
    // Logs why an entered record is not used: the writer is not enabled any
    // more (reached), or the area or the record could not be had.
    void refuse(bool reached);

    PRESPsService *me_; // set by open(), read with a record
    pavo::reda::EnteredRecord entered_;
    REDACursor *cursor_ = nullptr;
};

// The waits of one add on a full history or send window: the worker's
// semaphore is obtained on the first wait and kept to release().
class WriterBlock {
  public:
    explicit WriterBlock(PRESPsService *service) : me_(service) {}
    WriterBlock(const WriterBlock &) = delete;
    WriterBlock &operator=(const WriterBlock &) = delete;
    ~WriterBlock() { (void)release(); }
    void bind(PRESPsService *service) { me_ = service; }
    // Waits for room after the history answered code: true to retry, false
    // with *failReason set (zero max blocking time, a failed or expired
    // wait) or left (no semaphore). *tolerated tells whether a send-window
    // time-out was accepted.
    bool onFull(PRESPsServiceWriterRW *rw, REDACursor *writerCursor, int code,
                const MOXNtpTime &start, const MOXNtpTime &now, int *failReason, bool *tolerated,
                REDAWorker *worker);
    // One wait for room, measured from start: the semaphore obtained on the
    // first one, the writer's area given up while waiting. false with
    // *failReason set by the wait (PRES_RETURN_TIMEOUT once it expired), or
    // left when no semaphore could be had (logged).
    bool wait(PRESPsServiceWriterRW *rw, REDACursor *writerCursor, const MOXNtpTime &start,
              const MOXNtpTime &now, int *failReason, REDAWorker *worker);
    // Returns the semaphore and finishes its cursor; false when the
    // semaphore could not be returned (logged).
    bool release() {
        if (semaphore_ == nullptr && semaphoreCursor_ == nullptr) {
            return true;
        }
        const bool released = releaseHeld();
        // As releaseHeld() leaves them, told here: a release after this one
        // (the scope's end) is then known to find nothing.
        semaphore_ = nullptr;
        semaphoreCursor_ = nullptr;
        return released;
    }

  private:
    bool releaseHeld();

    PRESPsService *me_;
    REDAWorker *worker_ = nullptr;
    REDACursor *semaphoreCursor_ = nullptr;
    MOXOsapiSemaphore *semaphore_ = nullptr;
    // Cleared by wait() before the semaphore is obtained.
    unsigned char unblockRequest_[PRES_PS_WRITER_UNBLOCK_REQUEST_SIZE];
};

// The pacing after a successful add of a writer with a busy-wait keep
// duration whose non-reclaimable count reached the threshold: gives up the
// writer's area and spins for the pacing delay. true when it gave the area
// up.
bool paceAfterAdd(PRESPsService *me, PRESPsServiceWriterRW *rw, REDACursor *writerCursor);
// Whether paceAfterAdd would wait.
inline bool pacingDue(const PRESPsServiceWriterRW *rw) {
    const PRESPsServiceWriterWritePath &w = rw->writePath;
    return w.keepDurationMode != 0 && w.keepDurationBusyWait != 0 && w.pacingThreshold != -1 &&
           w.nonReclaimableCount >= w.pacingThreshold;
}

// Read as two words: one test in place of four.
inline bool guidIsZero(const MIGRtpsGuid &g) {
    static_assert(sizeof(MIGRtpsGuid) == 2 * sizeof(uint64_t));
    uint64_t words[2];
    std::memcpy(words, &g, sizeof words);
    return (words[0] | words[1]) == 0;
}

// A GUID the caller gave in network order, in the host words the history
// takes.
inline MIGRtpsGuid hostOrderGuid(const MIGRtpsGuid &network) {
    return MIGRtpsGuid{__builtin_bswap32(network.hostId), __builtin_bswap32(network.appId),
                       __builtin_bswap32(network.instanceId), __builtin_bswap32(network.objectId)};
}

// A session sample's job deadline: seconds in the high word, the fraction
// in the low one.
inline int64_t packedDeadline(const MOXNtpTime &t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.sec) << 32) | t.frac);
}

using pavo::reda::snIsZero;
using pavo::reda::snLess;

} // namespace pavo::pres::psService

#endif
