// What a matched remote reader sends back to a reliable writer: ACKNACK (and
// its batch and session forms) move the reader's acknowledged position and
// the writer's first unacknowledged number and ask for repairs; NACK_FRAG
// asks for fragments of one sample; APP_ACK reports what the reader's
// application acknowledged.
#include <cstddef>
#include <cstring>

#include "cdr/cdr_log.h"
#include "commend/commend_filterStatus.h"
#include "event/event_jobDispatcher.h"
#include "mig/mig_rtpsAppAck.h"
#include "mig/mig_rtpsMessage.h"
#include "mig/submessageCount.hpp"
#include "pavo/bytes.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "rtps_wire/wire.hpp"
#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

using WriterRO = COMMENDSrWriterServiceWriterRO;
using WriterRW = COMMENDSrWriterServiceWriterRW;
using ReaderKey = COMMENDSrWriterServiceRemoteReaderKey;
using ReaderRO = COMMENDSrWriterServiceRemoteReaderRO;
using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;
using LocatorRW = COMMENDWriterServiceLocatorRW;
using GroupRW = COMMENDSrWriterServiceGroupRW;

// Sentinel for lateJoinerLastSn meaning that no late-joiner bound is recorded. With a high part of
// -1 it sorts below real sequence numbers, so walkReaders has to filter it out before taking a
// minimum, or it would win. In updateReader the same ordering makes a reader holding it count as
// caught up at once.
constexpr REDASequenceNumber kLateJoinerUnknown{-1, 0xFFFFFFFFu};
constexpr int kAcks = 4;  // acksReceivedCount, acksReceivedBytes
constexpr int kNacks = 5; // nacksReceivedCount, nacksReceivedBytes
constexpr int kBitmapBits = MIG_RTPS_BITMAP_BITS_MAX;
using pavo::rtps::kFlagFinal;
using pavo::rtps::kFlagPureNack;

using pavo::reda::kSnOne;
using pavo::reda::snFromInt64;
using pavo::reda::snLess;
using pavo::reda::snPlus;
using pavo::reda::snToInt64;
// The counters readersAtFirstUnackedSn and readersBelowFirstUnackedSn leave inactive readers out,
// so code that flips this flag on a listed reader has to keep those counters in step, as
// updateReader does.
bool isActive(const ReaderRW &r) {
    return (r.stateFlags & COMMEND_SRW_REMOTE_READER_ACTIVE) != 0;
}
// Membership is read from the list pointer in the reader's own node, so no list is walked. The
// answer can change across updateLowestUnackSn, which is why updateReader asks both before and
// after it.
bool inPendingList(const ReaderRW &r, const WriterRW &w) {
    return r.writerListNode.list == &w.unicastPendingAckList ||
           r.writerListNode.list == &w.multicastPendingAckList;
}
// True for readers that acknowledge no sample. They hold back neither newMin nor the at and below
// counters in walkReaders, and lowestOwedByReaders skips them. A reader without a read-only
// reference counts as an ordinary acknowledging reader.
bool ackMode(const ReaderRW &r) {
    return r.readOnlyRef != nullptr && r.readOnlyRef->ackModeReader != 0;
}
// Call this after onFirstUnackedSnChange: the listener is handed the address of
// firstUnackedVirtualSn, so copying earlier could leave the statistics with the value from before
// the call.
void mirrorFirstUnacked(WriterRW &w) {
    w.statistics->firstUnackedSn = w.firstUnackedSn;
    w.statistics->firstUnackedVirtualSn = w.firstUnackedVirtualSn;
}
// A pair takes four consecutive slots: two counts that go up by one, then two byte sums. Pair 4
// therefore touches slots 16 to 19 and pair 6 slots 24 to 27, so the array must hold at least 4 *
// (pair + 1) entries.
void countPair(int64_t *pairs, int pair, int64_t bytes) {
    pairs[4 * pair] += 1;
    pairs[4 * pair + 1] += 1;
    pairs[4 * pair + 2] += bytes;
    pairs[4 * pair + 3] += bytes;
}
void fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}
void failAdd(const char *what) {
    COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, what);
}

// The position of a reader's lowest unacknowledged number against the
// writer's first unacknowledged number.
enum class Class { kBelow, kAt, kAbove };
// With a first unacknowledged number of 10, a reader at 8 is kBelow, one at 10 is kAt and one at
// 12 is kAbove. The result is relative to the writer's current firstUnackedSn and goes stale when
// that moves.
Class classOf(const ReaderRW &r, const WriterRW &w) {
    const int c = snCompare(r.lowestUnackedSn, w.firstUnackedSn);
    return c < 0 ? Class::kBelow : (c == 0 ? Class::kAt : Class::kAbove);
}
// Exact inverse of count(). The class passed must be the one under which the reader was counted,
// otherwise a counter drifts or turns negative, and a negative counter makes ackNack recompute
// both. kAbove has no counter, so nothing happens for it.
void uncount(WriterRW &w, Class c) {
    if (c == Class::kBelow) {
        --w.readersBelowFirstUnackedSn;
    } else if (c == Class::kAt) {
        --w.readersAtFirstUnackedSn;
    }
}
void count(WriterRW &w, Class c) {
    if (c == Class::kBelow) {
        ++w.readersBelowFirstUnackedSn;
    } else if (c == Class::kAt) {
        ++w.readersAtFirstUnackedSn;
    }
}

// The set widened to 256 bits (bits beyond its own count clear).
MIGRtpsBitmap widened(const MIGRtpsBitmap &set) {
    MIGRtpsBitmap out;
    std::memset(&out, 0, sizeof out);
    MIGRtpsBitmap_copy(&out, &set, set.numBits);
    // Raising the count after the copy exposes the words zeroed above as clear bits. The result
    // then has the full range above its base, which gives later merges room.
    out.numBits = kBitmapBits;
    return out;
}
MIGRtpsBitmap emptySet(const REDASequenceNumber &base) {
    MIGRtpsBitmap out;
    std::memset(&out, 0, sizeof out);
    out.base = base;
    out.numBits = kBitmapBits;
    return out;
}
// A set that has bits but none of them set asks for nothing and yields false, the same as a set
// with a count of zero.
bool hasSetBit(const MIGRtpsBitmap &set) {
    REDASequenceNumber first{};
    return set.numBits > 0 && MIGRtpsBitmap_getFirstBit(&set, &first, 1) != 0;
}

// Adds the set to a kept set: a lower base takes over (with the kept bits
// merged into it); a base within the kept set merges; one beyond replaces.
void addToKept(MIGRtpsBitmap &kept, const MIGRtpsBitmap &set) {
    // With a kept base of 10 and a new base of 5, the result spans 5 to 260. Kept bits above 260
    // have no place in that range.
    if (snLess(set.base, kept.base)) {
        MIGRtpsBitmap merged = widened(set);
        MIGRtpsBitmap_merge(&merged, &kept);
        // The merge goes through a local copy because the kept set is one of its inputs and must
        // stay intact until the merge is done.
        kept = merged;
    } else if (snToInt64(set.base) - snToInt64(kept.base) < kept.numBits) {
        // For a kept set based at 10 with 256 bits, a new base of 265 still lies inside it (255 <
        // 256) and merges, while 266 falls through to replacement and the older requests are
        // dropped.
        MIGRtpsBitmap_merge(&kept, &set);
    } else {
        kept = widened(set);
    }
}

// One received submessage of a remote reader, with the records it reaches.
class Received {
  public:
    // Construction only stores its arguments. The record pointers stay null until enter()
    // succeeds, so the handlers may run only through run().
    Received(COMMENDSrWriterService *s, MIGInterpreterContext *cx, const MOXNtpTime &now,
             int32_t size, REDAWorker *worker)
        : s_(s), cx_(cx), now_(now), size_(size), worker_(worker),
          generator_(s->parent.facade->generator) {}

    void run(const REDAWeakReference &reader);

  private:
    bool enter(const REDAWeakReference &reader);
    // Decodes the set, drops old counts, moves the reader's position, then decides whether a
    // repair is due. The order matters: the announced range is needed before a GAP can go out, the
    // counters are repaired before updateReader adjusts them, and the position is settled before
    // the kept NACK set is rebased on it.
    void ackNack();
    // Checks sequence number and count before it touches reader state, then hands the missing
    // fragments to repairFragments. Unlike ackNack it never moves the reader's lowest
    // unacknowledged number.
    void nackFrag();
    void repairFragments(const REDASequenceNumber &sn, MIGRtpsBitmap &fragments);
    bool scheduleFragments(const REDASequenceNumber &sn, const MIGGeneratorSample &sample,
                           uint32_t first, uint32_t last, uint32_t fragmentSize);
    void gapForMissing(const REDASequenceNumber &sn, REDASequenceNumber next);
    // Passes the acknowledgement to the sample listener first and confirms it to the reader only
    // if the listener accepted it, so a confirmation is never sent for something that was refused.
    void appAck();

    bool goBack(const MIGRtpsBitmap &set, bool &progress);
    bool sendVolatileGap(const REDASequenceNumber &base);
    void repairFirstUnacked();
    void advanceFirstUnacked();
    bool updateReader(const MIGRtpsBitmap &set, bool progress);
    bool adaptKeepDuration();
    bool mergeIntoGroups(const MIGRtpsBitmap &set, bool pureNack, bool &groupRepair, bool &reset);
    bool respond(const MIGRtpsBitmap &set, bool pureNack, bool groupRepair);
    bool postSendData(const MOXNtpTime &time, const MOXNtpTime &snooze,
                      const MIGRtpsBitmap *pureSet);
    bool syncResponse(const MIGRtpsBitmap &received, bool pureNack, bool groupRepair);
    void adjustHeartbeatPeriod();
    void activate();
    // While this holds, mergeIntoGroups and syncResponse both leave the groups alone and the
    // repair goes to the reader itself. With lateJoinerCatchUpSn at 100 and firstUnackedVirtualSn
    // at 40 it is true; at 100 it becomes false. Both methods must use the same test, or requests
    // would be gathered in a group that is not answered.
    bool lateJoinerCatchingUp() const {
        return ro_->unicastRepairWhileLateJoinerCatchesUp &&
               !ro_->disableRepairOptimizationWithWriterDepth &&
               snLess(w_->firstUnackedVirtualSn, w_->lateJoinerCatchUpSn);
    }
    // The bitmap deserializers take a swap flag and ByteReader takes a byte order. Both are
    // derived from the E flag, so a bitmap and the count that follows it are read the same way.
    bool swap() const { return (cx_->flags & MIG_RTPS_FLAG_E) == 0; }
    pavo::ByteOrder order() const {
        return (cx_->flags & MIG_RTPS_FLAG_E) != 0 ? pavo::ByteOrder::Little : pavo::ByteOrder::Big;
    }
    // Clamped to zero for a missing body or a negative length, because callers cast the result to
    // size_t or subtract from it.
    int32_t remaining() const {
        return cx_->body != nullptr && cx_->remaining > 0 ? cx_->remaining : 0;
    }
    // Waits through awaitSend before the shared generator is used. Once this returns true the
    // message is open, and each path that follows must end it, either with finish() or with
    // MIGGenerator_finishMessage after a failed add. Callers check first that the reader has a
    // unicast locator.
    bool beginToReader() {
        awaitSend(*w_);
        if (!MIGGenerator_beginMessage(generator_, -1, nullptr, r_->unicastDestinationWRs,
                                       static_cast<int>(r_->unicastLocatorCount),
                                       w_->transportPriority, &w_->localWriter.securityProperty,
                                       worker_)) {
            fail("beginMessage");
            return false;
        }
        return true;
    }
    bool finish() {
        if (!MIGGenerator_finishMessage(generator_, worker_)) {
            fail("finishMessage");
            return false;
        }
        return true;
    }
    void countHeartbeatForReader() {
        countHeartbeatSent(*w_, r_);
        (void)COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            s_, r_, COMMEND_SRW_STATS_HEARTBEAT, 32, 0, worker_);
    }
    // The byte count is the size reported by MIGGenerator_addGap, so this can run only after the
    // GAP was added. The writer, the matched reader and the reader's locators are all updated.
    void countGapForReader(int32_t bytes) {
        constexpr int kGaps = 6; // gapsSentCount, gapsSentBytes
        countPair(w_->statisticsStorage.pairs, kGaps, bytes);
        countPair(r_->matchedStatsStorage.pairs, kGaps, bytes);
        (void)COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            s_, r_, COMMEND_SRW_STATS_GAP, bytes, 0, worker_);
    }

    COMMENDSrWriterService *s_;
    MIGInterpreterContext *cx_;
    MOXNtpTime now_;
    int32_t size_;
    REDAWorker *worker_;
    MIGGenerator *generator_;

    // The cursors live as long as this object. r_ and w_ point into record areas held by readers_
    // and writers_, so they stay usable until the object is destroyed and must not be kept beyond
    // it.
    SrCursor readers_;
    SrCursor writers_;
    // Started by enter() only for a reader that belongs to a group. Uses of it are guarded by the
    // same groupCount test.
    SrCursor groups_;
    // Started by ackNack and nackFrag themselves, since APP_ACK handling needs no locator records.
    // getHighestSnAnnounced, updateLowestUnackSn and scheduleFragments depend on it being started.
    SrCursor locators_;
    // Kept as a value because it outlives this call: it is stored in groups as a requester and in
    // posted events and jobs, where a pointer to the record would not do.
    REDAWeakReference readerWR_ = REDA_WEAK_REFERENCE_INVALID;
    const ReaderKey *key_ = nullptr;
    const ReaderRO *readerRO_ = nullptr;
    ReaderRW *r_ = nullptr;
    const WriterRO *ro_ = nullptr;
    WriterRW *w_ = nullptr;
    REDAWeakReference *destinations_ = nullptr;
    int heartbeatKind_ = 1;
    // Filled by getHighestSnAnnounced, not by enter(). A HEARTBEAT or repair sent before that call
    // would announce zero as the highest number.
    REDASequenceNumber highest_{};
    REDASequenceNumber highestVirtual_{};
};

// Resolves the reader, then its writer through the key's writerOid, and leaves both read-write
// areas open for the handlers. False means the submessage is dropped; an unmatched reader or a
// writer without listeners is dropped without a log message.
bool Received::enter(const REDAWeakReference &reader) {
    readerWR_ = reader;
    destinations_ = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker_, s_->destinationArrayPerWorker));
    if (destinations_ == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    readers_ = SrCursor(s_->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                        kSubmodule, worker_);
    if (!readers_ || !readers_.gotoReference(reader, true)) {
        return false;
    }
    key_ = readers_.key<ReaderKey>();
    readerRO_ = key_ != nullptr ? readers_.readOnly<ReaderRO>() : nullptr;
    r_ = readerRO_ != nullptr ? readers_.modify<ReaderRW>() : nullptr;
    if (r_ == nullptr || (r_->stateFlags & COMMEND_SRW_REMOTE_READER_MATCHED) == 0) {
        return false;
    }
    writers_ =
        SrCursor(s_->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker_);
    if (!writers_) {
        return false;
    }
    if (!REDACursor_gotoKeyEqual(writers_.get(), nullptr, &key_->writerOid)) {
        COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                        COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    ro_ = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers_.get()));
    if (ro_ == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "Read Only area in '%s' table", COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    int reason = REDA_RETURN_OK;
    // The reason tells a record that was removed meanwhile, which is logged at local level, from a
    // real failure to modify, which is logged as an exception.
    w_ = static_cast<WriterRW *>(REDACursor_modifyReadWriteAreaSafe(writers_.get(), &reason));
    if (w_ == nullptr) {
        COMMENDLog_template(reason == REDA_RETURN_RECORD_REMOVED ? MOX_LOG_BIT_LOCAL
                                                                 : MOX_LOG_BIT_EXCEPTION,
                            kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                            "in \"%s\" table", COMMEND_SRW_WRITER_TABLE_NAME);
        return false;
    }
    // Later methods dereference both listeners without testing them and check only the individual
    // callbacks, so this is the one place where a missing listener is caught.
    if (w_->sampleListener == nullptr || w_->activityListener == nullptr) {
        return false;
    }
    heartbeatKind_ = heartbeatKindFor(*w_, r_);
    const bool secure = w_->securityAttributes[0] != 0;
    const bool isProtected = cx_->insideDecodedSubmessage != 0;
    // Protection must match in both directions: a plain submessage for a secure writer is dropped,
    // and so is a protected one for an insecure writer. The test comes before any handler, so a
    // rejected submessage changes no acknowledgement state.
    if (secure != isProtected) {
        COMMENDLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                            secure ? "received unprotected submessage on a secure DataWriter"
                                   : "received protected submessage on an insecure DataWriter");
        return false;
    }
    if (r_->groupCount > 0) {
        groups_ =
            SrCursor(s_->groupCursor, COMMEND_SRW_GROUP_TABLE_NAME, false, kSubmodule, worker_);
        if (!groups_) {
            return false;
        }
    }
    return true;
}

void Received::run(const REDAWeakReference &reader) {
    if (!enter(reader)) {
        return;
    }
    switch (cx_->submessageId) {
    case MIG_RTPS_ACK:
        ackNack();
        break;
    case MIG_RTPS_ACK_BATCH:
        // The batch and session forms share ackNack but are ignored unless the writer uses that
        // feature.
        if (w_->batching) {
            ackNack();
        }
        break;
    case MIG_RTPS_ACK_SESSION:
        if (w_->sessions) {
            ackNack();
        }
        break;
    case MIG_RTPS_NACK_FRAG:
        nackFrag();
        break;
    case MIG_RTPS_APP_ACK:
        appAck();
        break;
    default:
        break;
    }
}

// ---- ACKNACK ----

void Received::ackNack() {
    MIGRtpsBitmap set;
    std::memset(&set, 0, sizeof set);
    const char *cursor = cx_->body;
    if (cursor == nullptr ||
        !MIGRtpsBitmap_deserialize(&set, &cursor, remaining(), swap() ? 1 : 0)) {
        COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "ACK bitmap");
        return;
    }
    // Up to source version 0x0100 no count is read, and the set is then handled without a
    // duplicate check.
    if (cx_->sourceVersion > 0x0100) {
        const int32_t left = remaining() - static_cast<int32_t>(cursor - cx_->body);
        if (left < 4) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, left, 4);
            return;
        }
        pavo::ByteReader in(cursor, static_cast<size_t>(left), order());
        const int32_t count = in.readI32();
        // An empty set based at 0 leaves the recorded count alone and lets the next ordinary
        // ACKNACK in whatever its count. With a recorded count of 50, such a set followed by count
        // 3 is accepted and 3 becomes the new reference; without the flag, 3 would be dropped as
        // older.
        if (set.numBits == 0 && set.base.high == 0 && set.base.low == 0) {
            r_->acceptAnyAckNackCount = 1;
        } else {
            if (r_->acceptAnyAckNackCount) {
                r_->acceptAnyAckNackCount = 0;
            } else if (!pavo::mig::countIsNew(r_->ackNackEpoch, static_cast<uint32_t>(count))) {
                return; // a duplicate or an older one
            }
            r_->ackNackEpoch = count;
        }
    }
    const bool pureNack = (cx_->flags & kFlagPureNack) != 0;
    const bool final = (cx_->flags & kFlagFinal) != 0;
    locators_ =
        SrCursor(s_->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker_);
    if (!locators_) {
        return;
    }
    if (!COMMENDSrWriterService_getHighestSnAnnounced(&highest_, &highestVirtual_, ro_->pushMode,
                                                      w_, locators_.get(), r_)) {
        fail("getHighestSnAnnounced");
        return;
    }
    // The reader's position.
    bool progress = false;
    // With a recorded position of 10, base 12 is progress, base 8 goes to goBack, and base 10 is
    // decided below.
    const int c = snCompare(set.base, r_->lowestUnackedSn);
    if (c > 0) {
        r_->unansweredHeartbeatCount = 0;
        progress = true;
    } else if (c == 0) {
        // Standing still counts as progress unless the writer inactivates such readers. Even then
        // a reader that owes nothing is excused: with position 10 and last written number 9 there
        // is nothing left for it to acknowledge.
        if (!ro_->inactivateNonProgressingReaders || snLess(w_->lastSn, r_->lowestUnackedSn)) {
            r_->unansweredHeartbeatCount = 0;
            progress = true;
        }
    } else if (!goBack(set, progress)) {
        return;
    } else if (r_->durabilityClass != 1 && r_->unicastLocatorCount > 0) {
        // The GAP just sent answers what lies below a volatile reader's
        // position: it neither moves the reader back nor asks for repair.
        (void)MIGRtpsBitmap_shift(&set, &r_->lowestUnackedSn);
    }
    // updateReader adjusts these counters step by step and trusts their values. If they are marked
    // dirty or have gone negative they are rebuilt from the lists first, since otherwise the test
    // for zero that advances the writer would misfire.
    if (w_->firstUnackedSnDirty || w_->readersAtFirstUnackedSn < 0 ||
        w_->readersBelowFirstUnackedSn < 0) {
        repairFirstUnacked();
    }
    // A pure NACK asks for repair without acknowledging anything, so it leaves the reader's
    // position and the writer's counters untouched.
    if (!pureNack && !updateReader(set, progress)) {
        return;
    }
    // Final with no bit set is a plain acknowledgement: it is counted as an ACK and needs no
    // answer. A set without bits that is not final goes on, because the reader expects a HEARTBEAT
    // back.
    if (final && !hasSetBit(set)) {
        countPair(w_->statisticsStorage.pairs, kAcks, size_);
        countPair(r_->matchedStatsStorage.pairs, kAcks, size_);
        return;
    }
    if (!(final && pureNack) && set.numBits > 0 && !adaptKeepDuration()) {
        return;
    }
    countPair(w_->statisticsStorage.pairs, kNacks, size_);
    countPair(r_->matchedStatsStorage.pairs, kNacks, size_);
    REDASequenceNumber first{};
    (void)MIGRtpsBitmap_getFirstBit(&set, &first, 1);
    // Drops a request that reaches no further than the last one answered while that repair is
    // still recent. With lastNackedSn at 20, a first missing number of 15 is suppressed inside
    // nackSuppressionDuration, whereas 21 gets through at once.
    if (!snLess(r_->lastNackedSn, first) &&
        MOXNtpTime_compareI(MOXNtpTime_differenceI(now_, r_->lastRepairTime),
                            w_->nackSuppressionDuration) < 0) {
        COMMENDLog_debug(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "nack suppressed");
        return;
    }
    r_->lastNackedSn = first;
    // Bits past the last written number cannot be repaired and would otherwise be kept in the
    // reader's and the groups' sets.
    MIGRtpsBitmap_truncate(&set, &w_->lastSn);
    bool groupRepair = false;
    // An ordinary ACKNACK states the reader's full need, so it replaces the kept set. A pure NACK
    // keeps it, unless mergeIntoGroups finds that a group repair went out since this reader's
    // previous NACK.
    bool reset = !pureNack;
    if (r_->groupCount > 0 && !mergeIntoGroups(set, pureNack, groupRepair, reset)) {
        return;
    }
    if (reset) {
        // Based on lowestUnackedSn, which updateReader has already moved for an ordinary ACKNACK;
        // resetting before that would keep an outdated base.
        r_->nackBitmap = emptySet(r_->lowestUnackedSn);
    }
    r_->stateFlags |= COMMEND_SRW_REMOTE_READER_NACK_PENDING;
    // The bits of a pure NACK are not kept here. respond() receives the set directly, and
    // postSendData copies it when the answer is put off.
    if (!pureNack) {
        addToKept(r_->nackBitmap, set);
    }
    if (!respond(set, pureNack, groupRepair)) {
        return;
    }
    adjustHeartbeatPeriod();
}

// The reader went back behind its recorded position.
bool Received::goBack(const MIGRtpsBitmap &set, bool &progress) {
    r_->unansweredHeartbeatCount = 0;
    r_->pendingAck = 1;
    // A reader that went back owes acknowledgements again, so it has to return to the unicast
    // pending list. Readers with multicast locators are not added by this call.
    if (r_->multicastLocatorCount == 0 &&
        !COMMENDWriterService_addRRToUnicastPendingAckList(ro_, w_, nullptr, nullptr, nullptr, key_,
                                                           r_, 0, 0, worker_)) {
        fail("add RR to pending ack list");
        return false;
    }
    // Such a reader gets no history again. The GAP tells it not to wait for the older samples, and
    // late-joiner handling is switched off.
    if (r_->durabilityClass != 1) {
        r_->lateJoinerActive = 0;
        progress = true;
        return sendVolatileGap(set.base);
    }
    progress = true;
    const bool keeps = ackMode(*r_);
    const bool nothingWritten = w_->lastSn.high == 0 && w_->lastSn.low == 0;
    // An acknowledgement-free reader of a writer that has written nothing has no samples to catch
    // up with, so no heartbeat event is needed.
    if (keeps && nothingWritten) {
        return true;
    }
    // An ordinary reader is marked as behind, and updateReader marks it caught up once its
    // position passes lateJoinerLastSn. A reader that acknowledges no sample cannot show that by
    // position, so it is marked caught up now and given a deadline one keep duration ahead.
    if (!keeps) {
        r_->caughtUp = 0;
    } else {
        r_->caughtUp = 1;
        r_->lateJoinerDeadline = MOXNtpTime_sumI(now_, w_->sampleKeepDuration);
    }
    r_->lateJoinerActive = 1;
    // One late-joiner heartbeat event serves the whole writer. The flag is set only after the
    // event was posted, so a failed post is tried again when a reader next goes back.
    if (!w_->lateJoinerHeartbeatPosted) {
        HeartbeatStorage storage;
        std::memset(&storage, 0, sizeof storage);
        storage.writer = w_->selfWeakReference;
        storage.epoch = w_->heartbeatEpoch;
        if (!postAt(s_, s_->lateJoinerHeartbeatListener,
                    MOXNtpTime_sumI(now_, w_->lateJoinerHeartbeatPeriod), &storage,
                    kHeartbeatKeyLength)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event late joiner heartbeat");
            return false;
        }
        w_->lateJoinerHeartbeatPosted = 1;
    }
    return true;
}

// A volatile reader that went back: what lies between is gone for it.
bool Received::sendVolatileGap(const REDASequenceNumber &base) {
    const REDASequenceNumber one{0, 1};
    // Sequence numbers start at 1, so a base of 0 is raised to 1 before it becomes the start of
    // the GAP.
    const REDASequenceNumber start = snLess(base, one) ? one : base;
    if (r_->unicastLocatorCount == 0) {
        return true;
    }
    if (!beginToReader()) {
        return false;
    }
    MIGRtpsBitmap list;
    std::memset(&list, 0, sizeof list);
    // An empty list based at the reader's position makes the GAP cover everything from start up
    // to, but not including, that position. With a base of 5 and a position of 10, numbers 5 to 9
    // are declared gone.
    list.base = r_->lowestUnackedSn;
    int32_t gapSize = 0;
    COMMENDLog_debug(kSubmodule, &MOX_LOG_ANY_s, "sends preemptive GAP to volatile reader");
    if (!MIGGenerator_addGap(generator_, &gapSize, 0, &key_->readerGuid, key_->writerOid,
                             &r_->interceptorHandle, &start, &list, worker_)) {
        failAdd("GAP");
        (void)MIGGenerator_finishMessage(generator_, worker_);
        return false;
    }
    w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
    // Sent with the Final flag, so the reader need not answer; the HEARTBEAT in gapForMissing goes
    // without it to get a reply. The count is advanced beforehand because a reader ignores a
    // HEARTBEAT whose count is not new.
    if (!MIGGenerator_addHeartbeat(
            generator_, kFlagFinal, &key_->readerGuid, key_->writerOid, &r_->interceptorHandle,
            &w_->firstSn, &highest_, &w_->firstVirtualSn, &highestVirtual_,
            static_cast<uint32_t>(w_->heartbeatCount), heartbeatKind_, worker_)) {
        failAdd("HEARTBEAT");
        (void)MIGGenerator_finishMessage(generator_, worker_);
        return false;
    }
    r_->lastHeartbeatTime = now_;
    countHeartbeatForReader();
    countGapForReader(gapSize);
    return finish();
}

// The walk over the pending readers that recomputes the writer's first
// unacknowledged number and its two counters.
struct Walk {
    // Lowest position found among the active readers that acknowledge. newAt is the number of
    // readers standing exactly there.
    REDASequenceNumber newMin{};
    int32_t newAt = 0;
    // Readers at and below the writer's present firstUnackedSn, counted by the same rules as the
    // writer's two counters, which repairFirstUnacked overwrites with them.
    int32_t at = 0;
    int32_t below = 0;
    // m1 is the lowest position among caught-up readers and m2 the lowest recorded
    // lateJoinerLastSn. The flags say whether a value was found, as zero alone could not.
    bool m1Set = false;
    REDASequenceNumber m1{};
    bool m2Set = false;
    REDASequenceNumber m2{};
    // GUID of the last reader visited, inactive ones included. It stays null when the lists are
    // empty, and repairFirstUnacked passes it on in that state too.
    const MIGRtpsGuid *lastGuid = nullptr;
};

void walkReaders(WriterRW &w, Walk &k, bool overAll) {
    // Starting one past the last written number means that nothing is owed, and this stands if no
    // reader lowers it.
    k.newMin = snPlus(w.lastSn, 1);
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &w);
    while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        if (r->keyRef != nullptr) {
            k.lastGuid = &r->readOnlyRef->virtualGuid;
        }
        // Placed after the GUID is taken, so skipped readers can still supply lastGuid but have no
        // influence on the minimum or the counters.
        if (!isActive(*r) || ackMode(*r)) {
            continue;
        }
        const int c = snCompare(r->lowestUnackedSn, w.firstUnackedSn);
        // Without overAll the minimum is of use only if no reader stands at or below the current
        // value, so collecting stops as soon as one is seen. advanceFirstUnacked passes true
        // because it installs the minimum and its count directly.
        if (overAll || (c > 0 && k.at == 0 && k.below == 0)) {
            const int d = snCompare(r->lowestUnackedSn, k.newMin);
            // A new minimum restarts the tally and a tie adds to it. With a last written number of
            // 20 and readers at 15, 12, 12 and 18, newMin goes from 21 to 15 to 12 and newAt ends
            // at 2.
            if (d < 0) {
                k.newMin = r->lowestUnackedSn;
                k.newAt = 1;
                if (r->keyRef != nullptr) {
                    w.statistics->slowestReaderGuid = r->keyRef->readerGuid;
                }
            } else if (d == 0) {
                ++k.newAt;
            }
        }
        if (c == 0) {
            ++k.at;
        } else if (c < 0) {
            ++k.below;
        }
        if (r->caughtUp && (!k.m1Set || snLess(r->lowestUnackedSn, k.m1))) {
            k.m1Set = true;
            k.m1 = r->lowestUnackedSn;
        }
        // The sentinel is excluded here because it would compare lower than any recorded bound and
        // drag m2 down with it.
        if (snCompare(r->lateJoinerLastSn, kLateJoinerUnknown) != 0 &&
            (!k.m2Set || snLess(r->lateJoinerLastSn, k.m2))) {
            k.m2Set = true;
            k.m2 = r->lateJoinerLastSn;
        }
    }
}

// The late-joiner bound of the walk: min(M1, M2) with a recount over every
// active reader of the lists.
void takeLateJoinerBound(WriterRW &w, const Walk &k) {
    // Callers check m1Set first, since m1 is the starting value. With m1 at 14 and m2 at 11 the
    // bound is 11, and readers at 9, 11 and 14 give one at and one below.
    REDASequenceNumber value = k.m1;
    if (k.m2Set && snLess(k.m2, value)) {
        value = k.m2;
    }
    // The counts from the walk refer to the old firstUnackedSn and cannot be reused for the new
    // value. This pass also counts acknowledgement-free readers, which walkReaders leaves out.
    int32_t at = 0;
    int32_t under = 0;
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &w);
    while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        if (!isActive(*r)) {
            continue;
        }
        const int c = snCompare(r->lowestUnackedSn, value);
        at += c == 0 ? 1 : 0;
        under += c < 0 ? 1 : 0;
    }
    w.firstUnackedSn = value;
    w.readersAtFirstUnackedSn = at;
    w.readersBelowFirstUnackedSn = under;
}

// Rebuilds both counters from the lists and moves firstUnackedSn only if the walk shows that it
// lags. Unlike advanceFirstUnacked it may find readers still at or below the current value, in
// which case the plain branch leaves the number where it is.
void Received::repairFirstUnacked() {
    WriterRW &w = *w_;
    Walk k;
    walkReaders(w, k, false);
    w.readersAtFirstUnackedSn = k.at;
    w.readersBelowFirstUnackedSn = k.below;
    bool changed = false;
    if (k.m1Set && snLess(w.firstUnackedSn, k.m1) && snLess(k.newMin, k.m1)) {
        takeLateJoinerBound(w, k);
        // No reader is at or below the current value, so the writer may move up to the lowest
        // position found. readersBelowFirstUnackedSn was set to zero just above and stays right
        // for the new value.
        changed = true;
    } else if (k.below == 0 && k.at == 0 && snLess(w.firstUnackedSn, k.newMin)) {
        w.firstUnackedSn = k.newMin;
        w.readersAtFirstUnackedSn = k.newAt;
        changed = true;
    }
    if (changed) {
        COMMENDWriterSampleListener *l = w.sampleListener;
        if (l->onFirstUnackedSnChange != nullptr) {
            (void)l->onFirstUnackedSnChange(l, &w.firstUnackedVirtualSn,
                                            ro_->localWriter.presentationWriterInfo, k.lastGuid, 0,
                                            &w.firstUnackedSn, worker_);
        }
        mirrorFirstUnacked(w);
    }
    // Cleared even when the number did not move, as the counters were rebuilt either way.
    w.firstUnackedSnDirty = 0;
}

// Entered when both counters have dropped to zero, so no counted reader holds the old value any
// more. From 10, with remaining readers at 12 and 15, the writer moves to 12 with one reader at it
// and none below. The listener is told which reader caused the move.
void Received::advanceFirstUnacked() {
    WriterRW &w = *w_;
    Walk k;
    walkReaders(w, k, true);
    if (k.m1Set && snLess(w.firstUnackedSn, k.newMin) && snLess(k.newMin, k.m1)) {
        takeLateJoinerBound(w, k);
    } else {
        w.firstUnackedSn = k.newMin;
        w.readersAtFirstUnackedSn = k.newAt;
        w.readersBelowFirstUnackedSn = 0;
    }
    COMMENDWriterSampleListener *l = w.sampleListener;
    if (l->onFirstUnackedSnChange != nullptr) {
        (void)l->onFirstUnackedSnChange(l, &w.firstUnackedVirtualSn,
                                        ro_->localWriter.presentationWriterInfo,
                                        &readerRO_->virtualGuid, 0, &w.firstUnackedSn, worker_);
    }
    mirrorFirstUnacked(w);
}

// Moves the reader from the inactive to the active total and informs the activity listener. The at
// and below counters are not touched here; updateReader counts the reader itself after the call.
void Received::activate() {
    r_->stateFlags |= COMMEND_SRW_REMOTE_READER_ACTIVE;
    ++w_->activeReaderCount;
    --w_->inactiveReaderCount;
    COMMENDWriterActivityListener *a = w_->activityListener;
    if (a->onRemoteReaderActive != nullptr) {
        (void)a->onRemoteReaderActive(a, readerRO_, worker_);
    }
}

bool Received::updateReader(const MIGRtpsBitmap &set, bool progress) {
    // A reader's progress or its return to activity matters to the writer's
    // acknowledgement waiters, when it has any.
    struct TellWaiters {
        Received &me;
        REDASequenceNumber before;
        bool wasActive;
        // Running in the destructor covers every return of updateReader and puts the notice after
        // the counters and firstUnackedSn are settled. Waiters are told only if the position or
        // the activity really changed.
        ~TellWaiters() {
            if (me.w_->acknowledgementWaiters > 0 &&
                (snCompare(before, me.r_->lowestUnackedSn) != 0 || wasActive != isActive(*me.r_))) {
                tellAcknowledgementWaiters(me.s_, *me.ro_, *me.w_, me.key_->writerOid, me.worker_);
            }
        }
    } tell{*this, r_->lowestUnackedSn, isActive(*r_)};
    // Acknowledgement-free readers take no part in the at and below counters, so their position is
    // stored and nothing else is adjusted.
    if (ackMode(*r_)) {
        if (!COMMENDSrWriterService_updateLowestUnackSn(nullptr, nullptr, ro_, w_, locators_.get(),
                                                        key_, r_, &set, worker_)) {
            fail("updateLowestUnackSn");
            return false;
        }
        return true;
    }
    // Taken before updateLowestUnackSn, which can move the position and unlink the reader.
    // Afterwards it could no longer be told under which class the reader had been counted.
    const bool wasListed = inPendingList(*r_, *w_);
    const bool wasCounted = wasListed && isActive(*r_);
    const Class before = classOf(*r_, *w_);
    if (!COMMENDSrWriterService_updateLowestUnackSn(nullptr, nullptr, ro_, w_, locators_.get(),
                                                    key_, r_, &set, worker_)) {
        fail("updateLowestUnackSn");
        return false;
    }
    // With lateJoinerLastSn at 30, the reader has caught up once its position reaches 31. The
    // bound is then cleared so that walkReaders no longer includes it in m2.
    if (r_->caughtUp == 0 && snLess(r_->lateJoinerLastSn, r_->lowestUnackedSn)) {
        r_->caughtUp = 1;
        r_->lateJoinerLastSn = kLateJoinerUnknown;
    }
    const Class after = classOf(*r_, *w_);
    const bool listed = inPendingList(*r_, *w_);
    bool counted = wasCounted;
    if (!isActive(*r_) && progress) {
        activate();
        // The returning reader is first counted under its old class, as if it had been active
        // before. The block below can then treat it like any other counted reader and move it to
        // its new class.
        if (wasListed) {
            count(*w_, before);
            counted = true;
        }
    }
    // With a first unacknowledged number of 10, a reader going from 10 to 13 leaves the kAt
    // counter and enters none. A reader that left the lists is only taken out, whether or not its
    // class changed.
    if (counted) {
        if (before != after) {
            uncount(*w_, before);
            if (listed) {
                count(*w_, after);
            }
        } else if (!listed) {
            uncount(*w_, before);
        }
    }
    if (after != Class::kBelow) {
        r_->pendingAck = 0;
    }
    // The last reader holding the writer back has moved on. This depends on the adjustments above
    // having been made, so the test must stay after them.
    if (w_->readersAtFirstUnackedSn == 0 && w_->readersBelowFirstUnackedSn == 0) {
        advanceFirstUnacked();
    } else if (readerRO_->isVirtualReader == 1) {
        // The writer's number did not move, but a virtual reader's own position is reported all
        // the same. The null first argument and the 1 set this call apart from the one in
        // advanceFirstUnacked.
        COMMENDWriterSampleListener *l = w_->sampleListener;
        if (l->onFirstUnackedSnChange != nullptr) {
            (void)l->onFirstUnackedSnChange(l, nullptr, ro_->localWriter.presentationWriterInfo,
                                            &readerRO_->virtualGuid, 1, &r_->lowestUnackedSn,
                                            worker_);
        }
    }
    return true;
}

// NACKs of readers that acknowledge no sample make their keep duration grow.
bool Received::adaptKeepDuration() {
    WriterRW &w = *w_;
    // True means the caller may go on, also when nothing was changed. Late joiners are left out,
    // and nextKeepDurationChangeTime limits growth to one step per interval, however many NACKs
    // arrive.
    if (w.ackModeReaderCount <= 0 || !w.adaptiveSampleKeepDuration || r_->lateJoinerActive ||
        MOXNtpTime_compareI(now_, w.nextKeepDurationChangeTime) <= 0) {
        return true;
    }
    // Set even when the duration is already at its maximum, so a fresh NACK still puts off the
    // next decrease.
    w.nextKeepDurationDecreaseTime = MOXNtpTime_sumI(now_, w.minSampleKeepDuration);
    w.nextKeepDurationChangeTime = MOXNtpTime_sumI(now_, w.keepDurationChangeInterval);
    if (MOXNtpTime_compareI(w.sampleKeepDuration, w.maxSampleKeepDuration) >= 0) {
        return true;
    }
    // The scaled value is capped: if scaling gives 12 ms and the maximum is 10 ms, the duration
    // becomes 10 ms.
    w.sampleKeepDuration = minimum(
        COMMENDSrWriterService_scaleDuration(w.sampleKeepDuration, w.keepDurationIncreaseFactor),
        w.maxSampleKeepDuration);
    COMMENDWriterSampleListener *l = w.sampleListener;
    if (l->onKeepDurationChange != nullptr &&
        !l->onKeepDurationChange(l, ro_->localWriter.presentationWriterInfo, &w.sampleKeepDuration,
                                 &now_, worker_)) {
        fail("onKeepDurationChange");
        return false;
    }
    return true;
}

// Records the request in each of the reader's groups and sets groupRepair once enough different
// readers asked for a multicast repair. syncResponse empties this state again, so requesters add
// up only while answers are put off. False means a group record could not be reached.
bool Received::mergeIntoGroups(const MIGRtpsBitmap &set, bool, bool &groupRepair, bool &reset) {
    const int32_t threshold = w_->multicastRepairThreshold;
    const uint32_t n = r_->groupCount < COMMEND_SRW_REMOTE_READER_GROUP_MAX
                           ? r_->groupCount
                           : COMMEND_SRW_REMOTE_READER_GROUP_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (!groups_.gotoReference(r_->groupWRs[i])) {
            return false;
        }
        auto *g = groups_.modify<GroupRW>();
        if (g == nullptr) {
            return false;
        }
        if (!lateJoinerCatchingUp()) {
            g->flags |= COMMEND_SRW_GROUP_FLAG_NACK_PENDING;
            const bool noRequester = g->firstRequesterWR.index == REDA_WEAK_REFERENCE_INDEX_INVALID;
            if (noRequester) {
                g->nackBitmap = widened(set);
                g->firstRequesterWR = readerWR_;
                if (threshold == 1) {
                    g->flags |= COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP;
                } else if (threshold > 2 && g->requesterWRs != nullptr) {
                    g->requesterWRs[0] = readerWR_;
                    g->requesterCount = 1;
                }
            } else {
                // With a threshold of at most 2, a repeat from the first requester must not count
                // as a second reader. It neither triggers a group resend nor, when its base is
                // lower, merges with the older set; the new set takes over.
                const bool first = REDAWeakReference_compare(&g->firstRequesterWR, &readerWR_) == 0;
                if (snLess(set.base, g->nackBitmap.base)) {
                    MIGRtpsBitmap merged = widened(set);
                    if (!(first && threshold <= 2)) {
                        MIGRtpsBitmap_merge(&merged, &g->nackBitmap);
                    }
                    g->nackBitmap = merged;
                } else {
                    MIGRtpsBitmap_merge(&g->nackBitmap, &set);
                }
                if (!(first && threshold <= 2)) {
                    if (g->flags & COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP) {
                        groupRepair = true;
                    } else if (threshold < 3) {
                        g->flags |= COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP;
                    } else {
                        bool known = false;
                        for (int32_t k = 0; k < g->requesterCount && g->requesterWRs != nullptr;
                             ++k) {
                            known = known ||
                                    REDAWeakReference_compare(&g->requesterWRs[k], &readerWR_) == 0;
                        }
                        if (!known) {
                            // The list holds threshold - 1 readers and the next new one tips the
                            // balance. With a threshold of 3, readers A and B are stored; C finds
                            // 2 < 2 false and switches the group to a resend. The k loop keeps a
                            // reader that asks twice from being counted twice.
                            if (g->requesterCount < threshold - 1 && g->requesterWRs != nullptr) {
                                g->requesterWRs[g->requesterCount++] = readerWR_;
                            } else {
                                g->flags |= COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP;
                            }
                        }
                    }
                    if (g->flags & COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP) {
                        groupRepair = true;
                    }
                }
            }
        }
        // A changed epoch means the group was repaired since this reader's previous NACK, so
        // requests kept from before then are obsolete and the caller clears them.
        if (r_->groupRepairEpoch[i] != static_cast<uint32_t>(g->repairEpoch)) {
            reset = true;
        }
        r_->groupRepairEpoch[i] = static_cast<uint32_t>(g->repairEpoch);
        // The area has to be finished before the same cursor moves to the next group.
        REDACursor_finishReadWriteArea(groups_.get());
    }
    return true;
}

// Posts an event that sends the repair later. For an ordinary NACK pureSet is null and the request
// stays in the reader's nackBitmap; a pure NACK travels in a pool buffer attached to the event.
bool Received::postSendData(const MOXNtpTime &time, const MOXNtpTime &snooze,
                            const MIGRtpsBitmap *pureSet) {
    COMMENDSrWriterServiceSendDataStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.reader = readerWR_;
    if (pureSet != nullptr) {
        if (r_->pendingNackBitmap != nullptr) {
            // The pending event serves this NACK too.
            addToKept(*r_->pendingNackBitmap, *pureSet);
            return true;
        }
        // The buffer belongs to the event once the post succeeds, with pendingNackBitmap pointing
        // at it so later pure NACKs can be added. If the post fails, nobody else holds it and it
        // is returned to the pool here.
        auto *bitmap = static_cast<MIGRtpsBitmap *>(
            REDAFastBufferPool_getBufferWithSize(ro_->nackBitmapPool, -1));
        if (bitmap == nullptr) {
            ++w_->droppedNackCount;
            COMMENDLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "nack bitmap");
            return false;
        }
        *bitmap = widened(*pureSet);
        storage.nackBitmap = bitmap;
    }
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, &storage, sizeof storage);
    MOXEventGenerator *generator = s_->parent.facade->eventGenerator;
    if (!generator->postEvent(generator, &time, &snooze, &s_->sendDataListener.parent, bytes, 0,
                              nullptr)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        if (storage.nackBitmap != nullptr) {
            REDAFastBufferPool_returnBuffer(ro_->nackBitmapPool, storage.nackBitmap);
        }
        return false;
    }
    // Set only after a successful post. An event without a bitmap leaves the pointer alone,
    // because an earlier event's buffer may still be pending.
    r_->pendingNackBitmap =
        storage.nackBitmap != nullptr ? storage.nackBitmap : r_->pendingNackBitmap;
    return true;
}

// The answer is put off if the activity listener asks for it or the writer has a token bucket;
// otherwise it is sent in this call. False comes only from syncResponse and makes ackNack skip the
// heartbeat period; a failed post still yields true.
bool Received::respond(const MIGRtpsBitmap &set, bool pureNack, bool groupRepair) {
    MOXNtpTime time = now_;
    MOXNtpTime snooze{0, 0};
    COMMENDWriterActivityListener *a = w_->activityListener;
    const bool delayed = a->onStateRequest != nullptr &&
                         a->onStateRequest(a, &time, &snooze, &now_, readerRO_, worker_) != 0;
    const bool async = ro_->localWriter.tokenBucket != nullptr;
    if (delayed || async) {
        // onStateRequest was given the addresses of time and snooze, so both are set afresh when
        // it did not ask for a delay.
        if (!delayed) {
            time = now(s_);
            snooze = MOXNtpTime{0, 0};
        }
        (void)postSendData(time, snooze, pureNack ? &set : nullptr);
        return true;
    }
    return syncResponse(set, pureNack, groupRepair);
}

// Builds the set to repair, either merged from the groups or taken from the reader, clears the
// pending state it came from, and sends the data in this call. piggyback is true if a NACK was
// pending there.
bool Received::syncResponse(const MIGRtpsBitmap &received, bool pureNack, bool groupRepair) {
    bool piggyback = false;
    MIGRtpsBitmap repair;
    std::memset(&repair, 0, sizeof repair);
    bool haveGroupSet = false;
    REDAWeakReference groupDestinations[COMMEND_SRW_REMOTE_READER_GROUP_MAX];
    for (REDAWeakReference &d : groupDestinations) {
        d = REDA_WEAK_REFERENCE_INVALID;
    }
    uint32_t groupDestinationCount = 0;
    if (r_->groupCount > 0 && !lateJoinerCatchingUp()) {
        const uint32_t n = r_->groupCount < COMMEND_SRW_REMOTE_READER_GROUP_MAX
                               ? r_->groupCount
                               : COMMEND_SRW_REMOTE_READER_GROUP_MAX;
        for (uint32_t i = 0; i < n; ++i) {
            if (!groups_.gotoReference(r_->groupWRs[i])) {
                return false;
            }
            const auto *gk = groups_.key<COMMENDWriterGroupKey>();
            auto *g = gk != nullptr ? groups_.modify<GroupRW>() : nullptr;
            if (g == nullptr) {
                return false;
            }
            // A reader in several groups gets one repair that covers all of them: if one group
            // lacks 5 and 7 and another lacks 6, the merged set asks for 5, 6 and 7.
            if (groupRepair) {
                if (!haveGroupSet) {
                    MIGRtpsBitmap_copy(&repair, &g->nackBitmap, g->nackBitmap.numBits);
                    haveGroupSet = true;
                } else {
                    MIGRtpsBitmap_merge(&repair, &g->nackBitmap);
                }
                groupDestinations[groupDestinationCount++] = gk->destinationWR;
                g->requestTime = now_;
                // Other readers of the group see the new epoch in mergeIntoGroups on their next
                // NACK and drop what they had kept.
                ++g->repairEpoch;
                piggyback = piggyback || (g->flags & COMMEND_SRW_GROUP_FLAG_NACK_PENDING) != 0;
            }
            // Done for each group even when the repair goes to the reader alone, so the next
            // request starts a new round of counting requesters.
            g->nackBitmap = emptySet(w_->firstUnackedSn);
            g->firstRequesterWR = REDA_WEAK_REFERENCE_INVALID;
            g->requesterCount = 0;
            g->flags &=
                ~(COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP | COMMEND_SRW_GROUP_FLAG_NACK_PENDING);
            REDACursor_finishReadWriteArea(groups_.get());
        }
    }
    // An ordinary NACK is answered from the kept set, which is emptied once copied. A pure NACK is
    // answered from the set just received, and the kept one remains.
    if (!groupRepair) {
        if (!pureNack) {
            repair = r_->nackBitmap;
            piggyback = (r_->stateFlags & COMMEND_SRW_REMOTE_READER_NACK_PENDING) != 0;
            r_->nackBitmap = emptySet(r_->lowestUnackedSn);
        } else {
            repair = received;
        }
    }
    r_->stateFlags &= ~COMMEND_SRW_REMOTE_READER_NACK_PENDING;
    REDASequenceNumber first{};
    (void)MIGRtpsBitmap_getFirstBit(&repair, &first, 1);
    // The first requested number lies beyond what was written, so no data can be sent. With a
    // pending NACK the call still goes on.
    if (snLess(w_->lastSn, first) && !piggyback) {
        return false; // nothing to send, nor the heartbeat period to look at
    }
    (void)MIGRtpsBitmap_shift(&repair, &first);
    MIGRtpsBitmap_truncate(&repair, &w_->lastSn);
    // Turns a list of wanted numbers into a list of those to skip. With 6 and 8 requested and 10
    // written last, the set is shifted to start at 6 and cut at 10; inverting marks 7, 9 and 10,
    // and the trailing run is then compressed. Truncation must come first, or unwritten numbers
    // would be marked too.
    MIGRtpsBitmap_invert(&repair);
    MIGRtpsBitmap_compressTrailingOnes(&repair);
    if (!COMMENDSrWriterService_sendSyncRepairData(
            s_, groupRepair ? 1 : 0, piggyback ? 1 : 0, &highest_, &highestVirtual_, &first,
            &repair, ro_, w_, key_, readerRO_, r_, groupRepair ? groupDestinations : nullptr, &now_,
            worker_)) {
        fail("send repair");
        return false;
    }
    return true;
}

// Acts only when the mode switched since the last event was posted. The new period is recorded
// after the post succeeded, so a failure is tried again with the next NACK.
void Received::adjustHeartbeatPeriod() {
    const MOXNtpTime period = w_->fastHeartbeatMode ? w_->fastHeartbeatPeriod : w_->heartbeatPeriod;
    if (MOXNtpTime_compareI(period, w_->currentHeartbeatPeriod) == 0) {
        return;
    }
    if (!postHeartbeat(s_, readerRO_->writerWR, w_->heartbeatEpoch, now_)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return;
    }
    w_->currentHeartbeatPeriod = period;
    // This period only ever shrinks here, so a return to the slower heartbeat does not slow down
    // late joiners.
    w_->lateJoinerHeartbeatPeriod = minimum(w_->lateJoinerHeartbeatPeriod, period);
}

// ---- NACK_FRAG ----

void Received::nackFrag() {
    if (!fragmentRepairSupported(*ro_)) {
        fail("send repair fragments. Not supported by this writer.");
        return;
    }
    pavo::ByteReader in(cx_->body, static_cast<size_t>(remaining()), order());
    REDASequenceNumber sn{};
    sn.high = in.readI32();
    sn.low = in.readU32();
    MIGRtpsBitmap fragments;
    std::memset(&fragments, 0, sizeof fragments);
    // The sequence number takes the first 8 bytes. The deserializer moves the cursor past the
    // bitmap, and the count is read from where it stops.
    const char *cursor = cx_->body + 8;
    // Fragment numbers start at 1: a set based at 0 is refused here, with
    // the warning, rather than taken as 0xFFFFFFFF once made zero-based.
    if (!in.ok() ||
        !MIGRtpsFragmentBitmap_deserialize(&fragments, &cursor, remaining() - 8, swap() ? 1 : 0)) {
        COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "missing bitmap");
        return;
    }
    const int32_t left = remaining() - static_cast<int32_t>(cursor - cx_->body);
    if (left < 4) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, left, 4);
        return;
    }
    // Only a sample the writer wrote can have fragments missing. Answered,
    // a number past the last one would get a GAP before the writer writes
    // it, and that reader would never take the sample; one at the top of
    // the range would get a GAP whose end is negative.
    if (snLess(sn, kSnOne) || snLess(w_->lastSn, sn)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                        "NACK_FRAG for a sample that was never written. Dropping NACK_FRAG...");
        return;
    }
    pavo::ByteReader countReader(cursor, static_cast<size_t>(left), order());
    const int32_t count = countReader.readI32();
    // The flag lets one NACK_FRAG in whatever its count. After that only newer counts pass, so a
    // repeated one neither touches the statistics nor starts a second repair.
    if (!r_->acceptAnyNackFragCount &&
        !pavo::mig::countIsNew(r_->nackFragCount, static_cast<uint32_t>(count))) {
        return;
    }
    r_->acceptAnyNackFragCount = 0;
    r_->nackFragCount = count;
    w_->statisticsStorage.nackFragsReceivedCount += 1;
    w_->statisticsStorage.nackFragsReceivedBytes += size_;
    r_->matchedStatsStorage.nackFragsReceivedCount += 1;
    r_->matchedStatsStorage.nackFragsReceivedBytes += size_;
    (void)COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
        s_, r_, COMMEND_SRW_STATS_NACK_FRAG, size_, 0, worker_);
    const uint32_t base = fragments.base.low;
    // No progress means the same fragment base for a sample no newer than last time. With
    // inactivation enabled, such a request is still repaired but neither resets the unanswered
    // heartbeats nor makes the reader active again.
    const bool noProgress = ro_->inactivateNonProgressingReaders && base == r_->lastNackFragBase &&
                            !snLess(r_->lastNackFragSn, sn);
    if (!noProgress) {
        r_->unansweredHeartbeatCount = 0;
    }
    r_->lastNackFragSn = sn;
    r_->lastNackFragBase = base;
    // Fragment 1 becomes bit 0, the form that repairFragments and scheduleFragments expect.
    // lastNackFragBase keeps the base as received, so that the comparison above stays consistent.
    if (!readerRO_->keepNackFragBase) {
        fragments.base.low = base - 1; // zero-based from here on; base is at least 1
    }
    if (!adaptKeepDuration()) {
        return;
    }
    if (!isActive(*r_) && !noProgress) {
        activate();
    }
    locators_ =
        SrCursor(s_->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker_);
    if (!locators_) {
        return;
    }
    repairFragments(sn, fragments);
}

// Borrows the sample from the listener, finds its fragment size and schedules one job per run of
// missing fragments. A sample that cannot be found or serialized is answered with a GAP.
void Received::repairFragments(const REDASequenceNumber &sn, MIGRtpsBitmap &fragments) {
    COMMENDWriterSampleListener *l = w_->sampleListener;
    const void *cookie = ro_->localWriter.presentationWriterInfo;
    REDASequenceNumber candidate = sn;
    REDASequenceNumber requested = sn;
    REDASequenceNumber last = sn;
    MIGGeneratorSample *sample = nullptr;
    // The same number is passed as candidate, last and requested, so a single sample is asked for.
    // If it is not found, candidate is taken as the next number the history holds and ends the
    // GAP.
    int found = 0;
    COMMENDFilterStatus status{};
    if (l->onDataRequest == nullptr ||
        !l->onDataRequest(l, &sample, &found, &w_->firstSn, &candidate, &w_->firstVirtualSn, &last,
                          0, cookie, &requested, r_->filterSignature, INT32_MAX, &status, &now_,
                          &readerRO_->virtualGuid, worker_)) {
        fail("request data");
        return;
    }
    if (!found || sample == nullptr) {
        gapForMissing(sn, candidate);
        return;
    }
    const int32_t index = ro_->localWriter.designatedEncapsulationIndex;
    const int16_t id =
        ro_->localWriter.encapsulations != nullptr ? ro_->localWriter.encapsulations[index].id : 0;
    bool serializedHere = false;
    // From here on the sample is on loan, and each exit has to run this. The serialization buffer
    // is given back only if this method created it; a buffer that came with the sample is left
    // alone.
    auto cleanUp = [&] {
        if (serializedHere && sample->serializedData != nullptr) {
            if (l->onReturnSerializationBuffer != nullptr &&
                !l->onReturnSerializationBuffer(l, cookie, sample, id, worker_)) {
                fail("return serialization buffer");
            }
            sample->serializedData[index].buffer = REDABuffer{0, nullptr};
        }
        if (l->onDataLoanFinish != nullptr) {
            l->onDataLoanFinish(l, sample, cookie, worker_);
        }
    };
    const bool payload = (sample->flags & (MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K)) != 0;
    if (payload && sample->serializedData != nullptr &&
        sample->serializedData[index].buffer.pointer == nullptr) {
        if (l->onSerializeSample == nullptr ||
            !l->onSerializeSample(l, cookie, sample, id, worker_)) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
            cleanUp();
            // The sample exists but cannot be put on the wire, so exactly this one number is
            // declared gone.
            gapForMissing(sn, snPlus(sn, 1));
            return;
        }
        serializedHere = true;
    }
    auto *ws = reinterpret_cast<COMMENDWriterSample *>(sample);
    uint32_t fragmentSize = sample->fragmentSize;
    // The sample was not fragmented when it was handed over, so the facade decides for this
    // reader's message size. If it fits whole, the request makes no sense and is dropped.
    if (fragmentSize == 0) {
        int mustFragment = 0;
        if (!COMMENDFacade_canSampleBeSent(s_->parent.facade, &mustFragment, ws, index,
                                           &ro_->localWriter, &w_->localWriter,
                                           r_->unicastMessageSizeMax, 1, worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s, "sample cannot be sent");
            cleanUp();
            return;
        }
        if (!mustFragment) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                            "received NACK_FRAG for sample that does not require "
                            "fragmentation. Dropping NACK_FRAG...");
            cleanUp();
            return;
        }
        fragmentSize = ws->fragmentDataSize;
    }
    const int64_t bytes =
        sample->serializedData != nullptr ? sample->serializedData[index].buffer.length : 0;
    if (fragmentSize == 0 || bytes <= 0) {
        cleanUp();
        return;
    }
    // Rounds up: 2500 bytes in fragments of 1000 give (2500 + 999) / 1000 = 3. The 64-bit sum
    // cannot wrap for large samples.
    const uint64_t fragmentCount =
        (static_cast<uint64_t>(bytes) + fragmentSize - 1) / static_cast<uint64_t>(fragmentSize);
    REDASequenceNumber highestBit{};
    if (MIGRtpsBitmap_getLastBit(&fragments, &highestBit, 1)) {
        // Bits are zero-based, so with 3 fragments bit 2 is the last valid one and bit 3 rejects
        // the whole request. Widening before the + 1 keeps the largest 32-bit value from wrapping
        // to 0 and passing.
        if (highestBit.high != 0 || static_cast<uint64_t>(highestBit.low) + 1 > fragmentCount) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                            "NACK_FRAG deserialized fragmentNumberState is inconsistent with the "
                            "number of fragments in the sample. Dropping NACK_FRAG...");
            cleanUp();
            return;
        }
    }
    REDASequenceNumber first{};
    // Handles one run per pass. For bits 0, 1 and 4, the first pass finds the clear bit 2,
    // schedules 0 to 1 and clears them; the second schedules 4 alone. The loop ends because each
    // pass clears the bits it scheduled.
    while (MIGRtpsBitmap_getFirstBit(&fragments, &first, 1)) {
        MIGRtpsBitmap rest = fragments;
        (void)MIGRtpsBitmap_shift(&rest, &first);
        REDASequenceNumber clear{};
        (void)MIGRtpsBitmap_getFirstBit(&rest, &clear, 0);
        const REDASequenceNumber end = snPlus(clear, -1);
        if (!scheduleFragments(sn, *sample, first.low, end.low, fragmentSize)) {
            break;
        }
        (void)MIGRtpsBitmap_fill(&fragments, &first, &end, 0);
    }
    cleanUp();
}

bool Received::scheduleFragments(const REDASequenceNumber &sn, const MIGGeneratorSample &sample,
                                 uint32_t first, uint32_t last, uint32_t fragmentSize) {
    MOXEventJobDispatcher *dispatcher = s_->parent.facade->jobDispatcher;
    // Counts whole fragments: 0 to 1 at 1000 bytes cost 2000 tokens, even if the last one is
    // shorter. The 64-bit product is capped at INT32_MAX because the dispatcher takes an int.
    const uint64_t size = (static_cast<uint64_t>(last) - first + 1) * fragmentSize;
    const int tokens = size > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
    COMMENDSrWriterServiceFragmentJobStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.sn = sn;
    storage.firstFragment = first;
    storage.lastFragment = last;
    int result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
    const JobArea info = jobArea(storage);
    MOXEventJobDispatcherDefinedJob *job = MOXEventJobDispatcher_defineJob(
        dispatcher, &result, w_->repairFragmentJobGroup, tokens, nullptr, info.bytes, worker_);
    if (result == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE || job == nullptr) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                        "define repair job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    if (result == MOX_EVENT_JOB_DISPATCHER_RESULT_EXISTS) {
        // A pending job already covers an overlapping range.
        if (!MOXEventJobDispatcher_finalizeJob(dispatcher, job, worker_)) {
            fail("finalize job");
        }
        return false;
    }
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_SCHEDULE_JOB_sxdu, "NACK_FRAG", key_->writerOid,
                     sn.high, sn.low);
    bool ok = true;
    const uint32_t n = r_->unicastLocatorCount < COMMEND_SRW_UNICAST_LOCATOR_MAX
                           ? r_->unicastLocatorCount
                           : COMMEND_SRW_UNICAST_LOCATOR_MAX;
    for (uint32_t i = 0; i < n && ok; ++i) {
        if (!locators_.gotoReference(r_->unicastLocatorWRs[i])) {
            ok = false;
            break;
        }
        auto *locator = locators_.modify<LocatorRW>();
        if (locator == nullptr) {
            ok = false;
            break;
        }
        const uint16_t e = locator->designatedEncapsulation;
        if (locator->jobAgent != nullptr && (e <= 3 || (e >= 6 && e <= 11))) {
            COMMENDWriterServiceJobDispatcherPriorityKey key{};
            const void *priority = jobPriority(s_, *w_, *locator, sample, key);
            COMMENDSrWriterServiceScheduledJobStorage scheduled;
            std::memset(&scheduled, 0, sizeof scheduled);
            scheduled.reader = readerWR_;
            // Stored one-based, unlike firstFragment in the job itself, which keeps the zero-based
            // number: a run starting at bit 4 begins with fragment 5.
            scheduled.nextFragment = first + 1;
            scheduled.accumulatedTokens = 0;
            scheduled.encapsulationIndex =
                static_cast<uint32_t>(locator->designatedEncapsulationIndex);
            scheduled.fragmentSize = fragmentSize;
            int scheduleResult = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
            MOXEventJobDispatcher_scheduleJob(
                dispatcher, &scheduleResult,
                static_cast<MOXEventJobDispatcherAgent *>(locator->jobAgent), job, priority, 0,
                &tokens, jobArea(scheduled).bytes);
            // A failure on one locator is logged and the others are still tried, so it does not
            // turn the result false. A locator record that cannot be reached does.
            if (scheduleResult == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE) {
                COMMENDLog_warn(
                    kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                    "schedule job. Increase outstanding_asynchronous_sample_allocation.");
            }
        }
        REDACursor_finishReadWriteArea(locators_.get());
    }
    // Runs also when the loop stopped early, because a defined job has to be finalized in any
    // case.
    if (!MOXEventJobDispatcher_finalizeJob(dispatcher, job, worker_)) {
        fail("finalize job");
        return false;
    }
    return ok;
}

// The sample is gone: a GAP up to the next one the history holds, and a
// HEARTBEAT that asks for an answer.
void Received::gapForMissing(const REDASequenceNumber &sn, REDASequenceNumber next) {
    // The GAP must cover at least the missing number itself. A candidate that was not moved past 7
    // becomes 8, while a next number of 9 makes the GAP cover 7 and 8.
    if (!snLess(sn, next)) {
        next = snPlus(sn, 1);
    }
    // The NACK_FRAG path has not computed the announced range yet, and the HEARTBEAT below carries
    // it.
    if (!COMMENDSrWriterService_getHighestSnAnnounced(&highest_, &highestVirtual_, ro_->pushMode,
                                                      w_, locators_.get(), r_)) {
        fail("getHighestSnAnnounced");
        return;
    }
    if (r_->unicastLocatorCount == 0 || !beginToReader()) {
        return;
    }
    MIGRtpsBitmap list;
    std::memset(&list, 0, sizeof list);
    list.base = next;
    int32_t gapSize = 0;
    if (!MIGGenerator_addGap(generator_, &gapSize, 0, &key_->readerGuid, key_->writerOid,
                             &r_->interceptorHandle, &sn, &list, worker_)) {
        failAdd("GAP");
        (void)MIGGenerator_finishMessage(generator_, worker_);
        return;
    }
    countGapForReader(gapSize);
    w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
    if (!MIGGenerator_addHeartbeat(
            generator_, 0, &key_->readerGuid, key_->writerOid, &r_->interceptorHandle, &w_->firstSn,
            &highest_, &w_->firstVirtualSn, &highestVirtual_,
            static_cast<uint32_t>(w_->heartbeatCount), heartbeatKind_, worker_)) {
        failAdd("HEARTBEAT");
        (void)MIGGenerator_finishMessage(generator_, worker_);
        return;
    }
    if (!finish()) {
        return;
    }
    // Recorded only after the message was finished, so a failed send does not count as a
    // HEARTBEAT.
    r_->lastHeartbeatTime = now_;
    countHeartbeatForReader();
}

// ---- APP_ACK ----

void Received::appAck() {
    if (w_->suppressAppAck) {
        return;
    }
    MIGRtpsAppAck view;
    std::memset(&view, 0, sizeof view);
    const char *cursor = cx_->body;
    if (cursor == nullptr ||
        MIGRtpsAppAck_setFromBuffer(&view, &cursor, remaining(), cx_->flags) == nullptr) {
        // Nothing to hand on, nothing to confirm.
        COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "APP_ACK");
        return;
    }
    COMMENDWriterSampleListener *l = w_->sampleListener;
    // The view is passed on to the confirmation unchanged, so the reader gets back what it
    // reported. Without the listener's consent no confirmation goes out.
    if (l->onAppAck == nullptr ||
        !l->onAppAck(l, ro_->localWriter.presentationWriterInfo, &view, &key_->readerGuid,
                     &readerRO_->virtualGuid, &now_, worker_)) {
        fail("on application acknowledgment received");
        return;
    }
    if (r_->unicastLocatorCount == 0 || !beginToReader()) {
        return;
    }
    if (!MIGGenerator_addAppAckConf(generator_, 0, &key_->readerGuid, key_->writerOid,
                                    &r_->interceptorHandle, &view, worker_)) {
        failAdd("APP_ACK_CONF");
        (void)MIGGenerator_finishMessage(generator_, worker_);
        return;
    }
    (void)finish();
}

// The lowest number the writer's readers that acknowledge still owe (see
// COMMENDSrWriterService_getReadersLowestUnackedSn), under the writer's
// record area. The readers' areas are copied, not modified: one of them may
// be open for modification through another cursor of the caller.
bool lowestOwedByReaders(COMMENDSrWriterService *s, const WriterRO &ro, const WriterRW &w,
                         uint32_t writerOid, REDASequenceNumber &lowest, REDAWorker *worker) {
    // One past the last written number means that everything is acknowledged, which is the result
    // when no reader counts. With 20 written last and readers at 15 and 18, the result is 15.
    lowest = snPlus(w.lastSn, 1);
    // Without positive acknowledgements the readers' positions say nothing about delivery, so
    // nothing is reported as owed.
    if (ro.disablePositiveAcks) {
        return true;
    }
    SrCursor readers(s->acknowledgedReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                     kSubmodule, worker);
    if (!readers) {
        return false;
    }
    // A zeroed key with only the writer set serves as the lower end of that writer's range. The
    // scan stops at the first key of another writer, which relies on the table keeping one
    // writer's readers together.
    ReaderKey first;
    std::memset(&first, 0, sizeof first);
    first.writerOid = writerOid;
    for (bool on = REDACursor_gotoKeyLargerOrEqual(readers.get(), nullptr, &first) != 0; on;
         on = REDACursor_gotoNextFnc(readers.get()) != 0) {
        const auto *key = readers.key<ReaderKey>();
        if (key == nullptr || key->writerOid != writerOid) {
            break;
        }
        const auto *readerRO = readers.readOnly<ReaderRO>();
        REDASequenceNumber owed{};
        uint32_t flags = 0;
        // The three arrays run in parallel, so destinations, sizes and offsets have to be listed
        // in the same order.
        void *into[2] = {&owed, &flags};
        const uint32_t sizes[2] = {sizeof owed, sizeof flags};
        const uint32_t offsets[2] = {offsetof(ReaderRW, lowestUnackedSn),
                                     offsetof(ReaderRW, stateFlags)};
        if (readerRO == nullptr ||
            !REDACursor_copyReadWriteAreaUnsafe(readers.get(), nullptr, into, 2, sizes, offsets)) {
            return false;
        }
        const uint32_t counted =
            COMMEND_SRW_REMOTE_READER_MATCHED | COMMEND_SRW_REMOTE_READER_ACTIVE;
        // Readers that are unmatched, inactive or acknowledge no sample must not keep waiters
        // waiting.
        if ((flags & counted) == counted && readerRO->ackModeReader == 0 && snLess(owed, lowest)) {
            lowest = owed;
        }
    }
    return true;
}

} // namespace

namespace pavo::commend::srw {

// Costs a scan of the writer's readers, so it returns early when nobody waits. If the scan fails,
// the waiters are not told a number that may be wrong.
void tellAcknowledgementWaiters(COMMENDSrWriterService *service, const WriterRO &ro,
                                const WriterRW &writer, uint32_t writerOid, REDAWorker *worker) {
    COMMENDWriterSampleListener *l = writer.sampleListener;
    if (writer.acknowledgementWaiters <= 0 || l == nullptr || l->onReadersAcknowledged == nullptr) {
        return;
    }
    REDASequenceNumber lowest{};
    if (!lowestOwedByReaders(service, ro, writer, writerOid, lowest, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "lowest unacknowledged of readers");
        return;
    }
    l->onReadersAcknowledged(l, ro.localWriter.presentationWriterInfo, &lowest, worker);
}

int getReadersLowestUnackedSn(COMMENDWriterService *service, REDASequenceNumber *lowestUnackedSn,
                              REDASequenceNumber *lastSn, int32_t waiterChange,
                              const REDAWeakReference *writer, REDAWorker *worker) {
    return COMMENDSrWriterService_getReadersLowestUnackedSn(
        reinterpret_cast<COMMENDSrWriterService *>(service), lowestUnackedSn, lastSn, waiterChange,
        writer, worker);
}

} // namespace pavo::commend::srw

// Adds waiterChange to the writer's waiter count and reports what its readers still owe. A
// positive value registers waiters, a negative one withdraws them and 0 only asks. Registering and
// reading happen under the same open writer area.
extern "C" int COMMENDSrWriterService_getReadersLowestUnackedSn(
    struct COMMENDSrWriterService *service, struct REDASequenceNumber *lowestUnackedSn,
    struct REDASequenceNumber *lastSn, int32_t waiterChange, const struct REDAWeakReference *writer,
    struct REDAWorker *worker) {
    if (service == nullptr || lowestUnackedSn == nullptr || writer == nullptr ||
        worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    SrCursor writers(service->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule,
                     worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const auto *oid = writers.key<uint32_t>();
    const auto *ro = oid != nullptr ? writers.readOnly<WriterRO>() : nullptr;
    auto *w = ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (w == nullptr) {
        return 0;
    }
    w->acknowledgementWaiters += waiterChange;
    // More withdrawals than registrations stop at zero. A negative count would swallow later
    // registrations and silence their notices.
    if (w->acknowledgementWaiters < 0) {
        w->acknowledgementWaiters = 0;
    }
    if (lastSn != nullptr) {
        *lastSn = w->lastSn;
    }
    if (!lowestOwedByReaders(service, *ro, *w, *oid, *lowestUnackedSn, worker)) {
        // The caller does not count a waiter it could not be told about: it
        // will not withdraw it either.
        if (waiterChange > 0) {
            w->acknowledgementWaiters -= waiterChange;
        }
        return 0;
    }
    return 1;
}

// Returns 1 in every case, also when the submessage was dropped. The service is found from the
// address of the listener embedded in it, so the listener passed must be that very member.
extern "C" int COMMENDSrWriterService_onSubmessage(struct MIGInterpreterListener *listener,
                                                   struct MIGInterpreterContext *submessage,
                                                   const MOXNtpTime *receptionTime,
                                                   const void *parameter, int32_t submessageLength,
                                                   struct REDAWorker *worker) {
    if (listener == nullptr || submessage == nullptr || parameter == nullptr) {
        return 1;
    }
    auto *s = reinterpret_cast<COMMENDSrWriterService *>(
        reinterpret_cast<char *>(listener) - offsetof(COMMENDSrWriterService, submessageListener));
    REDAWeakReference reader;
    // Copied bytewise, so the parameter need not be aligned for the type and the reference does
    // not depend on the caller's memory.
    std::memcpy(&reader, parameter, sizeof reader);
    const MOXNtpTime now = receptionTime != nullptr ? *receptionTime : pavo::commend::srw::now(s);
    Received received(s, submessage, now, submessageLength, worker);
    received.run(reader);
    return 1;
}
