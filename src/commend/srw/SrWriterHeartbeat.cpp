// The reliable writer's heartbeats: the periodic, late-joiner and virtual
// heartbeat events, the writer's first unacknowledged number that the
// periodic event keeps, and the liveliness heartbeat.
#include <cstdint>
#include <cstring>
#include <optional>

#include "mig/heldMessage.hpp"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsBitmap.h"
#include "mig/submessageCount.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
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

// The late-joiner event comes back after this time when it fails before it can read the writer's
// own period.
constexpr MOXNtpTime kOneSecond{1, 0};
// The all-zero guid addresses a heartbeat to whichever readers receive it. It is used for
// multicast and for the liveliness heartbeat, and it is also what guidOf gives for a reader
// without a key.
constexpr MIGRtpsGuid kEveryReader{0, 0, 0, 0};
constexpr uint32_t kUnicastMax = COMMEND_SRW_UNICAST_LOCATOR_MAX;
constexpr uint32_t kMulticastMax = COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX;
constexpr uint32_t kGroupMax = COMMEND_SRW_REMOTE_READER_GROUP_MAX;
// The statistics add this fixed size for each heartbeat counted, whichever form of it was sent.
constexpr int32_t kHeartbeatBytes = 32;

using pavo::reda::kSnUnknown;
using pavo::reda::snIsUnknown;
using pavo::reda::snLess;
using pavo::reda::snPlusOne;
// Bounds a count stored in a reader by the size of the array it indexes, so that the loops over
// locators and groups cannot run past the array whatever the count says.
uint32_t clamp(uint32_t n, uint32_t max) {
    return n < max ? n : max;
}
// At least period has passed since then.
bool elapsed(const MOXNtpTime &then, const MOXNtpTime &period, const MOXNtpTime &now) {
    // The exact moment counts as elapsed: a time of 10 s and a period of 3 s give true from 13 s
    // on.
    return MOXNtpTime_compareI(MOXNtpTime_sumI(then, period), now) <= 0;
}
bool isActive(const ReaderRW &r) {
    return (r.stateFlags & COMMEND_SRW_REMOTE_READER_ACTIVE) != 0;
}
bool isMatched(const ReaderRW &r) {
    return (r.stateFlags & COMMEND_SRW_REMOTE_READER_MATCHED) != 0;
}
// A reader's list node knows the list it hangs in, so membership is a pointer comparison and no
// search. The walks ask this after refreshing the reader, because the answer from before the
// refresh may no longer hold.
bool inPendingList(const ReaderRW &r, const WriterRW &w) {
    return r.writerListNode.list == &w.unicastPendingAckList ||
           r.writerListNode.list == &w.multicastPendingAckList;
}
// A reader without its read-only area counts as not being in this mode. The walks use the
// negation, called positive, to choose the readers whose acknowledgements move the writer's first
// unacknowledged number.
bool ackMode(const ReaderRW &r) {
    return r.readOnlyRef != nullptr && r.readOnlyRef->ackModeReader != 0;
}
// The reference points into the reader's key, or to the constant when there is none, so it must
// not be kept longer than the reader's record.
const MIGRtpsGuid &guidOf(const ReaderRW &r) {
    return r.keyRef != nullptr ? r.keyRef->readerGuid : kEveryReader;
}

// The cast holds only for a listener that sits at the start of a
// COMMENDSrWriterServiceEventListener. An event posted with another kind of listener must not use
// this function.
COMMENDSrWriterService *serviceOf(const MOXEventListener *listener) {
    return reinterpret_cast<const COMMENDSrWriterServiceEventListener *>(listener)->service;
}

// The statistics hold copies, so each change of the two numbers has to be followed by this call or
// the copies fall behind.
void mirrorFirstUnacked(WriterRW &w) {
    w.statistics->firstUnackedSn = w.firstUnackedSn;
    w.statistics->firstUnackedVirtualSn = w.firstUnackedVirtualSn;
}

// Refreshes firstSn and firstVirtualSn through the sample listener; false
// when it has no onQueueUpdate.
bool refreshQueue(WriterRW &w, const WriterRO &ro, REDAWorker *worker) {
    // True means that the callback exists and was called, not that it succeeded: its result is
    // dropped. The copies in the statistics are renewed after the call, which gets the writer's
    // own fields by address.
    COMMENDWriterSampleListener *listener = w.sampleListener;
    if (listener->onQueueUpdate == nullptr) {
        return false;
    }
    (void)listener->onQueueUpdate(listener, &w.firstSn, &w.firstVirtualSn,
                                  ro.localWriter.presentationWriterInfo, worker);
    w.statistics->firstSn = w.firstSn;
    w.statistics->firstVirtualSn = w.firstVirtualSn;
    return true;
}

void notifyFirstUnacked(WriterRW &w, const WriterRO &ro, const REDASequenceNumber *virtualSn,
                        REDAWorker *worker) {
    COMMENDWriterSampleListener *listener = w.sampleListener;
    // The listener is optional, but the statistics are renewed in either case, and only after the
    // callback has had access to firstUnackedSn.
    if (listener->onFirstUnackedSnChange != nullptr) {
        (void)listener->onFirstUnackedSnChange(listener, virtualSn,
                                               ro.localWriter.presentationWriterInfo, nullptr, 0,
                                               &w.firstUnackedSn, worker);
    }
    mirrorFirstUnacked(w);
}

// The writer an event names under its record area (safe variant), with the
// failures the events log; NULL when it is gone or cannot be modified.
WriterRW *eventWriter(SrCursor &writers, const REDAWeakReference &reference) {
    int reason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(writers.get(), &reason, &reference)) {
        // A removed record or a stale reference is the ordinary end of an event that outlives its
        // writer, so it passes without a warning. Other reasons are logged; the result is null in
        // both cases.
        if (reason != REDA_RETURN_RECORD_REMOVED && reason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                            COMMEND_SRW_WRITER_TABLE_NAME);
        }
        return nullptr;
    }
    reason = REDA_RETURN_OK;
    auto *w = static_cast<WriterRW *>(REDACursor_modifyReadWriteAreaSafe(writers.get(), &reason));
    if (w == nullptr) {
        // The record can also vanish between the goto and the modify. That case is logged at the
        // local level only, the others as exceptions.
        COMMENDLog_template(reason == REDA_RETURN_RECORD_REMOVED ? MOX_LOG_BIT_LOCAL
                                                                 : MOX_LOG_BIT_EXCEPTION,
                            kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                            "in \"%s\" table", COMMEND_SRW_WRITER_TABLE_NAME);
    }
    return w;
}

// One firing of the periodic or late-joiner event over the pending readers.
class Firing {
  public:
    // One object serves one walk of one event. It owns nothing: the service, the writer's areas,
    // the destination array and the locator cursor must outlive it. The time is copied, so all
    // readers of the walk are judged and stamped with the same moment.
    Firing(COMMENDSrWriterService *s, const WriterRO *ro, WriterRW *w, uint32_t oid,
           REDAWeakReference *destinations, int32_t capacity, REDACursor *locators,
           const MOXNtpTime &now, REDAWorker *worker)
        : s_(s), ro_(ro), w_(w), oid_(oid), destinations_(destinations), capacity_(capacity),
          locators_(locators), now_(now), worker_(worker) {}

    // Refreshes the reader's lowestUnackedSn and the numbers announced to it.
    bool refresh(ReaderRW &r, REDASequenceNumber &highest, REDASequenceNumber &highestVirtual) {
        MIGRtpsBitmap set;
        std::memset(&set, 0, sizeof set);
        // An empty set based at the reader's present number takes part in the update, and its base
        // then serves as the value from before the call. Comparing the two shows whether the
        // refresh moved the reader.
        set.base = r.lowestUnackedSn;
        if (!COMMENDSrWriterService_updateLowestUnackSn(&highest, &highestVirtual, ro_, w_,
                                                        locators_, r.keyRef, &r, &set, worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "updateLowestUnackSn");
            return false;
        }
        // The flag is kept over the readers: one that moved is enough, however many stay where
        // they are after it.
        moved_ = moved_ || snCompare(set.base, r.lowestUnackedSn) != 0;
        return true;
    }

    // A refresh moved a reader past numbers it was never sent (nothing will
    // be acknowledged for them): the acknowledgement waiters are told once
    // the walk is over.
    void tellWaitersWhenMoved() {
        // Resetting the flag makes a second call do nothing until another refresh moves a reader.
        if (moved_) {
            tellAcknowledgementWaiters(s_, *ro_, *w_, oid_, worker_);
            moved_ = false;
        }
    }

    // Sends the periodic heartbeat to the reader: its unicast destinations,
    // or the multicast ones not yet given this firing's count. The reader's
    // lastHeartbeatTime becomes now. sent tells whether a message went.
    bool send(ReaderRW &r, const REDASequenceNumber &highest,
              const REDASequenceNumber &highestVirtual, const char *where, bool &sent) {
        // Set before anything can return, so that sent is defined on each way out. A result of
        // true with sent false means that there was nothing to send, which is not a failure.
        sent = false;
        // A reader of the plain forms gets its own, unicast.
        const bool plain = plainFormsFor(*w_, &r);
        const bool multicast =
            !plain && w_->sendMulticastPeriodicHeartbeats && r.multicastLocatorCount > 0;
        int n = 0;
        // Runs parallel to destinations_: stats[i] belongs to the locator behind destinations_[i].
        // Both are written at the same n, and clamping the locator count to kMulticastMax keeps n
        // inside this array.
        COMMENDSrWriterServiceStatsLocatorRW *stats[kMulticastMax] = {};
        if (multicast) {
            // The count must be taken before the locators are looked at, because each of them is
            // compared with this firing's count. With the old count, locators served by the last
            // firing would look as if they had been served already.
            countOnce();
            const uint32_t count = clamp(r.multicastLocatorCount, kMulticastMax);
            for (uint32_t i = 0; i < count && n < capacity_; ++i) {
                // A locator that cannot be reached is left out and the others still get the
                // heartbeat. Failing to open its record, in contrast, ends the whole send.
                if (!REDACursor_gotoWeakReference(locators_, nullptr, &r.multicastLocatorWRs[i])) {
                    COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                         COMMEND_SRW_LOCATOR_TABLE_NAME);
                    continue;
                }
                auto *locator =
                    static_cast<LocatorRW *>(REDACursor_modifyReadWriteArea(locators_, nullptr));
                if (locator == nullptr) {
                    COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                         COMMEND_SRW_LOCATOR_TABLE_NAME);
                    return false;
                }
                // Sent this firing when it holds the count already. The
                // count only grows, so any other value is an older one: a
                // plain "below" would skip the locator for good once the
                // count wraps past 0xFFFFFFFF.
                const auto current = static_cast<uint32_t>(w_->heartbeatCount);
                // Readers that share a multicast locator are served by one message. With the count
                // at 7, the first reader finds another value, stores 7 and takes the destination;
                // the second finds 7 and leaves it out.
                if (locator->heartbeatCountSent != current) {
                    locator->heartbeatCountSent = current;
                    stats[n] =
                        static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(locator->statsLocator);
                    destinations_[n++] = r.multicastDestinationWRs[i];
                }
                REDACursor_finishReadWriteArea(locators_);
            }
        } else {
            const uint32_t count = clamp(r.unicastLocatorCount, kUnicastMax);
            for (uint32_t i = 0; i < count && n < capacity_; ++i) {
                destinations_[n++] = r.unicastDestinationWRs[i];
            }
        }
        // The time is stamped even when no destination is left, since the reader then shares a
        // multicast heartbeat that this firing has dealt with. It is also stamped before the
        // message is begun, so a failed send waits for the next period like a successful one.
        r.lastHeartbeatTime = now_;
        if (n == 0) {
            return true;
        }
        MIGGenerator *generator = s_->parent.facade->generator;
        awaitSend(*w_);
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations_, n,
                                       w_->transportPriority, &w_->localWriter.securityProperty,
                                       worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        // Does nothing if the count was taken for an earlier message of this firing. A unicast
        // heartbeat takes it only here, so a message that could not be begun uses up no count.
        countOnce();
        // Samples written but never sent (the send window was full) may have
        // left the queue already: its first number then lies past the
        // highest one sent plus one, a range a reader refuses. The range
        // ends just below the first number instead, which tells the reader
        // that what lies below is gone.
        REDASequenceNumber last = highest;
        // With firstSn 50 and highest 40 the range would run from 50 to 40, so last becomes 49.
        // With firstSn 41 and highest 40 nothing changes, as a range that ends just below its
        // start is the accepted way to say that it is empty.
        if (snLess(snPlusOne(last), w_->firstSn)) {
            last = pavo::reda::snMinusOne(w_->firstSn);
        }
        // The result is kept instead of returning at once, because the message has been begun and
        // must be finished even if the heartbeat could not be added. A multicast heartbeat names
        // no reader and passes no interceptor handle; a reader of the plain forms gets kind 1.
        const bool added =
            MIGGenerator_addHeartbeat(generator, 0, multicast ? &kEveryReader : &guidOf(r), oid_,
                                      multicast ? nullptr : &r.interceptorHandle, &w_->firstSn,
                                      &last, &w_->firstVirtualSn, &highestVirtual,
                                      static_cast<uint32_t>(w_->heartbeatCount),
                                      plain ? 1 : heartbeatKindOf(*w_), worker_) != 0;
        if (!added) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        }
        if (!MIGGenerator_finishMessage(generator, worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
            return false;
        }
        if (!added) {
            return false;
        }
        sent = true;
        // Counted once per message for the writer and for the reader in hand. Other readers that
        // share the multicast locator get no count of their own.
        countHeartbeatSent(*w_, &r);
        if (multicast) {
            // One message went to n locators, so each of them is counted. Locators without
            // statistics left a null entry.
            for (int i = 0; i < n; ++i) {
                if (stats[i] != nullptr) {
                    countForDestination(stats[i]->statistics, COMMEND_SRW_STATS_HEARTBEAT,
                                        kHeartbeatBytes);
                }
            }
        } else {
            (void)COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                s_, &r, COMMEND_SRW_STATS_HEARTBEAT, kHeartbeatBytes, 0, worker_);
        }
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_PERIODIC_HB_slluxsdududd, where,
                         static_cast<long long>(now_.sec), now_.frac, oid_,
                         multicast ? "multicast" : "unicast", w_->firstSn.high, w_->firstSn.low,
                         last.high, last.low, w_->heartbeatEpoch);
        return true;
    }

    // One more heartbeat without progress; past maxHeartbeatRetries an
    // active reader becomes inactive. True when it was made inactive.
    // The count stops at its maximum: a reader silent for good, with no
    // retry limit, is heartbeated for as long as the writer lives.
    bool unanswered(ReaderRW &r) {
        if (r.unansweredHeartbeatCount < INT32_MAX) {
            ++r.unansweredHeartbeatCount;
        }
        // A negative maxHeartbeatRetries means no limit. With a limit of 10 the eleventh heartbeat
        // without progress makes the reader inactive. An inactive reader returns here as well, so
        // the change is reported once and not at each further heartbeat.
        if (w_->maxHeartbeatRetries < 0 || r.unansweredHeartbeatCount <= w_->maxHeartbeatRetries ||
            !isActive(r)) {
            return false;
        }
        // Used without a null check: the events leave early when the writer has no activity
        // listener, and a new caller has to do the same.
        COMMENDWriterActivityListener *activity = w_->activityListener;
        if (activity->onRemoteReaderInactive != nullptr) {
            (void)activity->onRemoteReaderInactive(activity, r.readOnlyRef, worker_);
        }
        r.stateFlags &= ~COMMEND_SRW_REMOTE_READER_ACTIVE;
        // The two counts move together, so their sum stays the number of readers, which
        // assertLiveliness uses to see whether there is anyone to send to.
        --w_->activeReaderCount;
        ++w_->inactiveReaderCount;
        // The reader that has just been given up may have been the one the waiters were held by,
        // so they are told at once and not at the end of the walk.
        tellAcknowledgementWaiters(s_, *ro_, *w_, oid_, worker_);
        return true;
    }

  private:
    // The heartbeats of one firing carry the same count, however many messages it sends. The
    // multicast check depends on this, since a count that changed between two readers would send
    // to their shared locator twice.
    void countOnce() {
        if (!counted_) {
            w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
            counted_ = true;
        }
    }

    COMMENDSrWriterService *s_;
    const WriterRO *ro_;
    WriterRW *w_;
    uint32_t oid_;
    // This worker's shared array, overwritten by each send; its contents mean nothing between two
    // calls.
    REDAWeakReference *destinations_;
    int32_t capacity_;
    REDACursor *locators_;
    MOXNtpTime now_;
    REDAWorker *worker_;
    bool counted_ = false;
    bool moved_ = false;
};

// The repair of one of the reader's groups is more recent than a period.
bool groupRepairedLately(const ReaderRW &r, REDACursor *groups, const MOXNtpTime &period,
                         const MOXNtpTime &now) {
    // Groups that cannot be reached or opened are passed over, so a failure lets the heartbeat go
    // out instead of holding it back. A reader without groups gives false.
    const uint32_t count = clamp(r.groupCount, kGroupMax);
    for (uint32_t i = 0; i < count; ++i) {
        if (!REDACursor_gotoWeakReference(groups, nullptr, &r.groupWRs[i])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                 COMMEND_SRW_GROUP_TABLE_NAME);
            continue;
        }
        const auto *group =
            static_cast<const GroupRW *>(REDACursor_modifyReadWriteArea(groups, nullptr));
        if (group == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_GROUP_TABLE_NAME);
            continue;
        }
        // A request at 10 s with a period of 3 s is recent at 12 s and no longer at 13 s. The area
        // is ended before the result is looked at, so both ways out leave the cursor free.
        const bool recent = !elapsed(group->requestTime, period, now);
        REDACursor_finishReadWriteArea(groups);
        if (recent) {
            return true;
        }
    }
    return false;
}

// The tallies of a periodic firing.
struct Tally {
    // The lowest unacknowledged number seen among the readers above the writer's firstUnackedSn,
    // with the number of readers standing at it. It is where firstUnackedSn may move if no reader
    // holds it back.
    REDASequenceNumber candidate;
    int32_t candidateCount = 0;
    // Both compare with the writer's firstUnackedSn as it was during the walk, and
    // advanceFirstUnacked replaces them if that number moves.
    int32_t at = 0;
    int32_t below = 0;
    // The two pairs below each keep a minimum and a flag that says whether any reader supplied
    // one, since the zero value of a sequence number cannot say that itself.
    bool caughtUpFound = false;
    REDASequenceNumber caughtUp{};
    bool lateJoinerLastKnown = false;
    REDASequenceNumber lateJoinerLast{};
};

// Sorts one active reader into the tallies. With firstUnackedSn 10, a candidate starting at 21 and
// readers at 12, 14 and 12, the candidate becomes 12, 14 is ignored and the count ends at 2.
void countActive(const ReaderRW &r, const WriterRW &w, Tally &t) {
    const int c = snCompare(r.lowestUnackedSn, w.firstUnackedSn);
    if (c < 0) {
        ++t.below;
    } else if (c == 0) {
        // Once a reader stands at or below firstUnackedSn, that number cannot advance to the
        // candidate, so collecting it further would be wasted.
        ++t.at;
    } else if (t.below == 0 && t.at == 0) {
        const int d = snCompare(r.lowestUnackedSn, t.candidate);
        if (d < 0) {
            t.candidate = r.lowestUnackedSn;
            t.candidateCount = 1;
        } else if (d == 0) {
            ++t.candidateCount;
        }
    }
    if (r.caughtUp && (!t.caughtUpFound || snLess(r.lowestUnackedSn, t.caughtUp))) {
        t.caughtUpFound = true;
        t.caughtUp = r.lowestUnackedSn;
    }
    if (!snIsUnknown(r.lateJoinerLastSn) &&
        (!t.lateJoinerLastKnown || snLess(r.lateJoinerLastSn, t.lateJoinerLast))) {
        t.lateJoinerLastKnown = true;
        t.lateJoinerLast = r.lateJoinerLastSn;
    }
}

// The periodic event's tallies stored and firstUnackedSn advanced.
void advanceFirstUnacked(WriterRW &w, const WriterRO &ro, Tally &t, REDAWorker *worker) {
    w.readersBelowFirstUnackedSn = t.below;
    w.readersAtFirstUnackedSn = t.at;
    w.firstUnackedSnDirty = 0;
    bool advanced = false;
    // A reader that has caught up can carry the number past slower ones. With firstUnackedSn 10,
    // candidate 12, caughtUp 15 and a lowest lateJoinerLast of 14, the new value is 14, and the
    // reader at 12 is counted as below it.
    if (t.caughtUpFound && snLess(w.firstUnackedSn, t.caughtUp) &&
        snLess(t.candidate, t.caughtUp)) {
        REDASequenceNumber value = t.caughtUp;
        if (t.lateJoinerLastKnown && snLess(t.lateJoinerLast, value)) {
            value = t.lateJoinerLast;
        }
        // The tallies of the walk were taken against the old number and say nothing about the new
        // one, so the readers are counted again, with the same choice as in the walk: matched,
        // active and in positive mode.
        int32_t at = 0;
        int32_t under = 0;
        COMMENDSrWriterServiceRRPendingAckIterator it;
        COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &w);
        while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
            if (!isMatched(*r) || !isActive(*r) || ackMode(*r)) {
                continue;
            }
            const int c = snCompare(r->lowestUnackedSn, value);
            at += c == 0 ? 1 : 0;
            under += c < 0 ? 1 : 0;
        }
        w.firstUnackedSn = value;
        w.readersAtFirstUnackedSn = at;
        w.readersBelowFirstUnackedSn = under;
        // The ordinary case: no active reader stands at or below the old number, so it moves to
        // the lowest one found. The readers counted at the candidate are then the ones at the new
        // number.
        advanced = true;
    } else if (t.below == 0 && t.at == 0 && snLess(w.firstUnackedSn, t.candidate)) {
        w.firstUnackedSn = t.candidate;
        w.readersAtFirstUnackedSn = t.candidateCount;
        w.readersBelowFirstUnackedSn = 0;
        advanced = true;
    }
    // The listener hears only of a real change, and only after the counts fit the new number.
    if (advanced) {
        notifyFirstUnacked(w, ro, &w.firstUnackedVirtualSn, worker);
    }
}

// Posts the late-joiner event of the writer (time now, snooze the
// late-joiner period).
bool postLateJoiner(COMMENDSrWriterService *s, WriterRW &w, const MOXNtpTime &now) {
    // The event carries a weak reference and the epoch instead of a pointer, because the writer
    // may be gone when it fires. Zeroing the storage also clears its padding, so equal contents
    // give equal bytes for the key.
    HeartbeatStorage storage;
    std::memset(&storage, 0, sizeof storage);
    storage.writer = w.selfWeakReference;
    storage.epoch = w.heartbeatEpoch;
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, &storage, sizeof storage);
    MOXEventGenerator *generator = s->parent.facade->eventGenerator;
    return generator->postEvent(generator, &now, &w.lateJoinerHeartbeatPeriod,
                                &s->lateJoinerHeartbeatListener.parent, bytes, kHeartbeatKeyLength,
                                nullptr) != 0;
}

// The periodic event's walk of the groups and readers; false ends the
// event.
bool periodicWalk(COMMENDSrWriterService *s, const WriterRO &ro, WriterRW &w, uint32_t oid,
                  REDAWeakReference *destinations, const MOXNtpTime &now, REDAWorker *worker) {
    // Both cursors are opened before the first reader is touched, so a failure here leaves the
    // readers and the tallies as they were.
    SrCursor groups(s->groupCursor, COMMEND_SRW_GROUP_TABLE_NAME, false, kSubmodule, worker);
    if (!groups) {
        return false;
    }
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker);
    if (!locators) {
        return false;
    }
    Firing firing(s, &ro, &w, oid, destinations, s->destinationArrayCapacity, locators.get(), now,
                  worker);
    Tally t;
    // Starts where a reader stands that has acknowledged everything: with lastSn 20 that is 21. If
    // no reader lags, firstUnackedSn can advance this far and no further.
    t.candidate = snPlusOne(w.lastSn);
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &w);
    while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        if (!isMatched(*r)) {
            continue;
        }
        REDASequenceNumber highest{0, 0};
        REDASequenceNumber highestVirtual{0, 0};
        if (!firing.refresh(*r, highest, highestVirtual)) {
            return false;
        }
        // Asked after the refresh, which may have settled what the reader still owed. A reader in
        // neither list has nothing pending and needs no heartbeat.
        if (!inPendingList(*r, w)) {
            continue;
        }
        const bool positive = !ackMode(*r);
        // The reader has acknowledged all that was written, so its retries start afresh and it
        // gets no heartbeat. It still enters the tallies: left out, firstUnackedSn would advance
        // with a reader count that is too low.
        if (positive && r->pendingAck == 0 && snLess(w.lastSn, r->lowestUnackedSn)) {
            r->unansweredHeartbeatCount = 0;
            if (snCompare(r->lowestUnackedSn, w.firstUnackedSn) == 0) {
                w.statistics->slowestReaderGuid = guidOf(*r);
                ++t.at;
            }
            if (snCompare(r->lowestUnackedSn, t.candidate) == 0) {
                ++t.candidateCount;
            }
            continue;
        }
        // Only numbers already sent to the reader can be asked about. Sent up to 20 and lowest
        // unacknowledged 18 makes a heartbeat due; sent up to 17 does not.
        const bool due = !snLess(highest, r->lowestUnackedSn);
        // The group lookup moves a cursor and stands last, so it is made only for readers whose
        // period has passed. A group served within the period puts the heartbeat off.
        const bool periodPassed =
            due && elapsed(r->lastHeartbeatTime, w.currentHeartbeatPeriod, now) &&
            !groupRepairedLately(*r, groups.get(), w.currentHeartbeatPeriod, now);
        // Counts at each firing at which something is due, even when no heartbeat goes out this
        // time. It runs before the tallies, so a reader made inactive here no longer holds back
        // firstUnackedSn.
        if (positive && !r->lateJoinerActive && due) {
            (void)firing.unanswered(*r);
        }
        if (isActive(*r) && positive) {
            countActive(*r, w, t);
        }
        if (r->lateJoinerActive) {
            // One event serves all late joiners of the writer, and the flag keeps a second one
            // from being posted. The event clears the flag when it ends, after which this walk can
            // post it again. Late joiners get no heartbeat from this walk.
            if (!w.lateJoinerHeartbeatPosted) {
                if (!postLateJoiner(s, w, now)) {
                    COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                         "event late joiner heartbeat");
                    return false;
                }
                w.lateJoinerHeartbeatPosted = 1;
            }
            continue;
        }
        bool sent = false;
        // Activity is not asked here: an inactive reader that still owes an acknowledgement goes
        // on being heartbeated.
        if (periodPassed &&
            !firing.send(*r, highest, highestVirtual, "onSendHeartbeatEvent", sent)) {
            return false;
        }
    }
    advanceFirstUnacked(w, ro, t, worker);
    firing.tellWaitersWhenMoved();
    // Set after the walk, so that all readers were measured against one period; reschedule then
    // uses the new one. The late-joiner period is lowered along with it when it would be longer,
    // and is not raised again here.
    w.currentHeartbeatPeriod = w.fastHeartbeatMode ? w.fastHeartbeatPeriod : w.heartbeatPeriod;
    w.lateJoinerHeartbeatPeriod = minimum(w.lateJoinerHeartbeatPeriod, w.currentHeartbeatPeriod);
    return true;
}

// The first delay of the full-window HEARTBEAT (10 ms): long beside an
// answer on a working path, short beside any periodic period.
constexpr MOXNtpTime kFullWindowDelay{0, 0x028F5C29u};

MOXNtpTime firstFullWindowDelay(const WriterRW &w) {
    // A writer with a period shorter than 10 ms starts at that period: 4 ms gives 4 ms.
    return minimum(kFullWindowDelay, w.currentHeartbeatPeriod);
}

// The writer cannot write on until a reader acknowledges something: as
// many samples as its send window are unacknowledged.
bool windowFull(const WriterRW &w) {
    // Without a window there is no limit to reach, and without an active reader there is nobody
    // whose answer could open the window again.
    if (w.sendWindowSize <= 0 || w.activeReaderCount == 0) {
        return false;
    }
    // Both ends count: lastSn 20 and firstUnackedSn 11 leave 10 unacknowledged, which fills a
    // window of 10. When all is acknowledged, firstUnackedSn is lastSn + 1 and the result is 0.
    const int64_t unacked =
        pavo::reda::snToInt64(w.lastSn) - pavo::reda::snToInt64(w.firstUnackedSn) + 1;
    return unacked >= w.sendWindowSize;
}

// A HEARTBEAT to every reader of the full window that lacks something it
// was sent and got no HEARTBEAT within the delay; as the periodic one, but
// it does not count against the reader's retries. False ends the event.
bool fullWindowWalk(COMMENDSrWriterService *s, const WriterRO &ro, WriterRW &w, uint32_t oid,
                    REDAWeakReference *destinations, const MOXNtpTime &now, REDAWorker *worker) {
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker);
    if (!locators) {
        return false;
    }
    Firing firing(s, &ro, &w, oid, destinations, s->destinationArrayCapacity, locators.get(), now,
                  worker);
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, &w);
    while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        // Only readers whose acknowledgement can open the window are of use here. Late joiners are
        // left to their own event.
        if (!isMatched(*r) || !isActive(*r) || ackMode(*r) || r->lateJoinerActive) {
            continue;
        }
        REDASequenceNumber highest{0, 0};
        REDASequenceNumber highestVirtual{0, 0};
        if (!firing.refresh(*r, highest, highestVirtual)) {
            return false;
        }
        // Four reasons to leave a reader alone: it is no longer pending, nothing sent to it is
        // open, it has acknowledged everything, or it got a heartbeat within the delay. The first
        // must be asked after the refresh.
        if (!inPendingList(*r, w) || snLess(highest, r->lowestUnackedSn) ||
            (r->pendingAck == 0 && snLess(w.lastSn, r->lowestUnackedSn)) ||
            !elapsed(r->lastHeartbeatTime, w.fullWindowHeartbeatDelay, now)) {
            continue;
        }
        bool sent = false;
        if (!firing.send(*r, highest, highestVirtual, "onFullWindowHeartbeatEvent", sent)) {
            return false;
        }
    }
    firing.tellWaitersWhenMoved();
    return true;
}

// The event comes again after the period while the epoch holds.
int reschedule(const WriterRW &w, int32_t epoch, const MOXNtpTime &now, MOXNtpTime *newTime,
               MOXNtpTime *newSnooze) {
    // A different epoch means that the writer's heartbeat schedule was renewed after this event
    // was posted. Returning 0 ends the event, so an old schedule does not run on beside a new one.
    if (epoch != w.heartbeatEpoch) {
        return 0;
    }
    *newTime = MOXNtpTime_sumI(now, w.currentHeartbeatPeriod);
    *newSnooze = MOXNtpTime{0, 0};
    return 1;
}

REDAWeakReference *destinationArray(COMMENDSrWriterService *s, REDAWorker *worker) {
    // One array per worker, so events on different workers do not share it. A caller must not
    // expect its contents to survive another use on the same worker.
    auto *array = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker, s->destinationArrayPerWorker));
    if (array == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
    }
    return array;
}

// What a writer event starts from: this worker's destination array and the
// event's writer, opened for change through the event cursor; w is NULL when
// either is missing (the failures logged as eventWriter logs them).
class EventWriter {
  public:
    // The order matters: without an array the writer is not opened at all, and then the cursor is
    // never created either.
    EventWriter(COMMENDSrWriterService *s, const REDAWeakReference &reference, REDAWorker *worker)
        : destinations(destinationArray(s, worker)) {
        if (destinations == nullptr) {
            return;
        }
        writers_.emplace(s->writerEventCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule,
                         worker);
        if (*writers_) {
            w = eventWriter(*writers_, reference);
        }
    }
    // The writer's object id and read-only area, NULL when either is missing.
    const uint32_t *oid() const { return writers_->key<uint32_t>(); }
    // A missing object id also makes the read-only area null, so one check of ro is enough before
    // *oid is used. Both functions go through the optional cursor and may be called only once w is
    // known not to be null.
    const WriterRO *ro() const {
        return oid() != nullptr ? writers_->readOnly<WriterRO>() : nullptr;
    }

    REDAWeakReference *destinations;
    WriterRW *w = nullptr;

  private:
    // The writer's area was opened through this cursor, so w may be used only while the
    // EventWriter exists.
    std::optional<SrCursor> writers_;
};

} // namespace

namespace pavo::commend::srw {

void armFullWindowHeartbeat(COMMENDSrWriterService *s, WriterRW &w, const MOXNtpTime &now) {
    // At most one such event is under way for a writer. While the flag is set, further calls do
    // nothing, even if the window stays full.
    if (w.fullWindowHeartbeatPosted != 0 || !windowFull(w)) {
        return;
    }
    w.fullWindowHeartbeatDelay = firstFullWindowDelay(w);
    // Remembered so that the event can tell a window that is slowly being acknowledged from one in
    // which nothing moves.
    w.fullWindowFirstUnackedSn = w.firstUnackedSn;
    // If posting fails the flag stays 0, so the next call with a full window tries again.
    if (!postAt(s, s->fullWindowHeartbeatListener, MOXNtpTime_sumI(now, w.fullWindowHeartbeatDelay),
                &w.selfWeakReference, sizeof w.selfWeakReference)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "full window heartbeat event");
        return;
    }
    w.fullWindowHeartbeatPosted = 1;
}

int onFullWindowHeartbeatEvent(const MOXEventListener *listener, MOXNtpTime *newTime,
                               MOXNtpTime *newSnooze, const MOXNtpTime *now, const MOXNtpTime *,
                               const MOXNtpTime *, void *storage, REDAWorker *worker) {
    COMMENDSrWriterService *s = serviceOf(listener);
    REDAWeakReference writer;
    std::memcpy(&writer, storage, sizeof writer);
    EventWriter event(s, writer, worker);
    WriterRW *w = event.w;
    REDAWeakReference *destinations = event.destinations;
    if (w == nullptr) {
        return 0;
    }
    // Cleared before any decision, so that each return of 0 below leaves the event free to be
    // armed again. Only the path that reschedules sets it once more.
    w->fullWindowHeartbeatPosted = 0;
    if (w->sampleListener == nullptr || w->activityListener == nullptr || !windowFull(*w)) {
        return 0;
    }
    const uint32_t *oid = event.oid();
    const WriterRO *ro = event.ro();
    if (ro == nullptr) {
        return 0;
    }
    if (snCompare(w->firstUnackedSn, w->fullWindowFirstUnackedSn) != 0) {
        // Acknowledgements come: look again a first delay later.
        w->fullWindowFirstUnackedSn = w->firstUnackedSn;
        // Going back to the first delay also undoes earlier doubling, so a window that stalls
        // again later is met by a quick heartbeat.
        w->fullWindowHeartbeatDelay = firstFullWindowDelay(*w);
    } else {
        // The heartbeat must not announce what the writer still holds.
        sendHeld(s, *w, worker);
        if (!fullWindowWalk(s, *ro, *w, *oid, destinations, *now, worker)) {
            return 0;
        }
        // Twice as long each time nothing moves (past a reader's answer
        // suppression); from the period in force on, the periodic
        // heartbeat alone goes on.
        const MOXNtpTime next =
            MOXNtpTime_sumI(w->fullWindowHeartbeatDelay, w->fullWindowHeartbeatDelay);
        if (MOXNtpTime_compareI(next, w->currentHeartbeatPeriod) >= 0) {
            return 0;
        }
        w->fullWindowHeartbeatDelay = next;
    }
    *newTime = MOXNtpTime_sumI(*now, w->fullWindowHeartbeatDelay);
    *newSnooze = MOXNtpTime{0, 0};
    w->fullWindowHeartbeatPosted = 1;
    return 1;
}

namespace {

// At once: the event thread sends it as soon as it runs, and the writes
// that come before the hold is found empty join it without posting. The
// event names the hold by its handle, so that it finds it without this
// writer's area, which the writer holds for most of a flat-out run.
void postHeld(COMMENDSrWriterService *s, WriterRW &w, REDAWorker *worker) {
    const MIGHeldMessageHandle handle = pavo::mig::HeldMessage_handle(w.heldMessage);
    // The time zero has always passed, so the event is due at once. If it cannot be posted, nobody
    // would come for the held bytes; the hold is told so and they are sent from here.
    if (!postAt(s, s->heldMessageListener, MOXNtpTime{0, 0}, &handle, sizeof handle)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "held message event");
        pavo::mig::HeldMessage_flushNotPosted(w.heldMessage);
        sendHeld(s, w, worker);
    }
}

} // namespace

bool finishHeld(COMMENDSrWriterService *s, WriterRW &w, REDAWorker *worker) {
    MIGGenerator *generator = s->parent.facade->generator;
    // A writer without a hold finishes its message directly, so callers need not know which kind
    // of writer they have.
    if (w.heldMessage == nullptr) {
        return MIGGenerator_finishMessage(generator, worker) != 0;
    }
    bool post = false;
    const int ok = pavo::mig::HeldMessage_finish(w.heldMessage, generator, &post, worker);
    // The request to post is honoured even if finishing failed, because the hold now counts on an
    // event that only this call can post.
    if (post) {
        postHeld(s, w, worker);
    }
    return ok != 0;
}

bool joinHeldData(COMMENDSrWriterService *s, WriterRW &w, uint32_t writerObjectId,
                  MIGGeneratorSample *sample, int32_t encapsulationIndex, int32_t &size,
                  REDAWorker *worker) {
    bool post = false;
    // False means that the sample did not join a held message, and the caller has to send it in
    // another way. A writer without a hold gives the same answer.
    if (w.heldMessage == nullptr ||
        pavo::mig::HeldMessage_joinData(w.heldMessage, s->parent.facade->generator, &size, nullptr,
                                        writerObjectId, sample, encapsulationIndex, &post,
                                        worker) != 1) {
        return false;
    }
    if (post) {
        postHeld(s, w, worker);
    }
    return true;
}

pavo::mig::HeldJoin beginAndJoinHeldData(COMMENDSrWriterService *s, WriterRW &w,
                                         const REDAWeakReference *destinations, int count,
                                         uint32_t writerObjectId, MIGGeneratorSample *sample,
                                         int32_t encapsulationIndex, int32_t &size,
                                         REDAWorker *worker) {
    // Without a hold nothing has been started, which the caller can tell from the other outcomes
    // by this value and then begin a message itself.
    if (w.heldMessage == nullptr) {
        return pavo::mig::HeldJoin::notBegun;
    }
    bool post = false;
    const pavo::mig::HeldJoin done = pavo::mig::HeldMessage_beginAndJoinData(
        w.heldMessage, s->parent.facade->generator, destinations, count, w.transportPriority,
        &w.localWriter.securityProperty, &size, nullptr, writerObjectId, sample, encapsulationIndex,
        &post, worker);
    if (post) {
        postHeld(s, w, worker);
    }
    return done;
}

void sendHeld(COMMENDSrWriterService *s, WriterRW &w, REDAWorker *worker) {
    // A failure is logged and not returned: callers go on with their heartbeat whether or not the
    // held message went out.
    if (!pavo::mig::HeldMessage_isEmpty(w.heldMessage) &&
        !pavo::mig::HeldMessage_send(w.heldMessage, s->parent.facade->generator, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send held message");
    }
}

int onHeldMessageEvent(const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
                       const MOXNtpTime *now, const MOXNtpTime *, const MOXNtpTime *, void *storage,
                       REDAWorker *worker) {
    COMMENDSrWriterService *s = serviceOf(listener);
    MIGHeldMessageHandle handle;
    // The storage is copied out instead of being cast, since the event's bytes need not be aligned
    // for the handle.
    std::memcpy(&handle, storage, sizeof handle);
    // Not the writer's area: the hold is found by its handle (nothing when
    // the writer has gone since), the bytes are taken under the hold's own
    // lock, and the writer goes on writing while they go out.
    MIGHeldMessage *held = pavo::mig::HeldMessageDirectory_pinFlush(s->heldDirectory, handle);
    if (held == nullptr) {
        return 0;
    }
    bool ok = true;
    bool full = false;
    const bool again = pavo::mig::HeldMessage_flush(held, s->parent.facade->generator,
                                                    pavo::mig::kFlushRounds, &ok, &full, worker);
    // A failed send does not end the event by itself; whether it comes again depends on what the
    // flush returned.
    if (!ok) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send held message");
    }
    if (!again) {
        return 0;
    }
    // A message held alone fills its datagram: no reason to wait for more.
    *newTime = full ? *now : MOXNtpTime_sumI(*now, pavo::mig::kFlushAgainDelay);
    *newSnooze = MOXNtpTime{0, 0};
    return 1;
}

// The index 4 puts the number of heartbeats in pairs[8] and pairs[9] and the bytes in pairs[10]
// and pairs[11]. A null reader counts for the writer alone.
void countHeartbeatSent(COMMENDSrWriterServiceWriterRW &writer,
                        COMMENDSrWriterServiceRemoteReaderRW *reader) {
    constexpr int kHeartbeats = 4; // the pair of heartbeatsSentCount; the bytes follow
    int64_t *writerPairs = writer.statisticsStorage.pairs;
    int64_t *readerPairs = reader != nullptr ? reader->matchedStatsStorage.pairs : nullptr;
    for (int64_t *pairs : {writerPairs, readerPairs}) {
        if (pairs == nullptr) {
            continue;
        }
        pairs[2 * kHeartbeats] += 1;
        pairs[2 * kHeartbeats + 1] += 1;
        pairs[2 * (kHeartbeats + 1)] += kHeartbeatBytes;
        pairs[2 * (kHeartbeats + 1) + 1] += kHeartbeatBytes;
    }
}

int assertLiveliness(COMMENDWriterService *service, const REDAWeakReference *writer,
                     REDAWorker *worker) {
    auto *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker);
    // A writer that is gone or cannot be opened gives 0. A writer without readers, further down,
    // gives 1, as there is nobody to tell and nothing has failed.
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const uint32_t *oid = writers.key<uint32_t>();
    auto *w = oid != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (w == nullptr || w->sampleListener == nullptr || w->activityListener == nullptr) {
        return 0;
    }
    if (w->activeReaderCount + w->inactiveReaderCount == 0) {
        return 1;
    }
    MIGGenerator *generator = s->parent.facade->generator;
    awaitSend(*w);
    // Sent to the writer's destination group instead of a list of destinations, so one message
    // does for all its readers and none of them is walked.
    if (!MIGGenerator_beginMessage(generator, -1, w->destinationGroup, nullptr, 0,
                                   w->transportPriority, &w->localWriter.securityProperty,
                                   worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
        return 0;
    }
    w->heartbeatCount = pavo::mig::nextCount(w->heartbeatCount);
    const int kind = heartbeatKindOf(*w);
    // Announces the range up to lastSn, the last number written, where the periodic heartbeat
    // announces what was sent to the reader in hand.
    bool added =
        MIGGenerator_addHeartbeat(generator, 6, &kEveryReader, *oid, nullptr, &w->firstSn,
                                  &w->lastSn, &w->firstVirtualSn, &w->lastVirtualSn,
                                  static_cast<uint32_t>(w->heartbeatCount), kind, worker) != 0;
    // Readers of other products skip the session form: the plain one
    // follows for them.
    if (added && kind == 3 && w->plainReaderCount > 0) {
        // The second heartbeat carries the same count as the first, since both belong to one
        // announcement, and leaves out the virtual numbers. Without plain readers it would only be
        // extra traffic.
        added = MIGGenerator_addHeartbeat(generator, 6, &kEveryReader, *oid, nullptr, &w->firstSn,
                                          &w->lastSn, nullptr, nullptr,
                                          static_cast<uint32_t>(w->heartbeatCount), 1, worker) != 0;
    }
    if (!added) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
    }
    // The message is finished even if a heartbeat could not be added, so the generator is not left
    // with an open message; the failure is returned afterwards.
    if (!MIGGenerator_finishMessage(generator, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
        return 0;
    }
    if (!added) {
        return 0;
    }
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_LIVELINESS_HB_sxdudu, "assertLiveliness", *oid,
                     w->firstSn.high, w->firstSn.low, w->lastSn.high, w->lastSn.low);
    return 1;
}

} // namespace pavo::commend::srw

extern "C" {

int COMMENDSrWriterService_onSendHeartbeatEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    COMMENDSrWriterService *s = serviceOf(listener);
    HeartbeatStorage hb;
    std::memcpy(&hb, storage, sizeof hb);
    EventWriter event(s, hb.writer, worker);
    WriterRW *w = event.w;
    REDAWeakReference *destinations = event.destinations;
    if (w == nullptr) {
        return 0;
    }
    if (w->sampleListener == nullptr || w->activityListener == nullptr) {
        return 0;
    }
    // The heartbeat must not announce what the writer still holds.
    sendHeld(s, *w, worker);
    const uint32_t *oid = event.oid();
    const WriterRO *ro = event.ro();
    if (ro == nullptr) {
        return 0;
    }
    // Nothing was ever written, so there is nothing to announce and the event only comes again.
    // The queue must be refreshed first in any case, because the heartbeats built below announce
    // its first number.
    if (refreshQueue(*w, *ro, worker) && w->writeCount == 0) {
        return reschedule(*w, hb.epoch, *now, newTime, newSnooze);
    }
    // Everything is acknowledged: with lastSn 20, firstUnackedSn is 21 and nobody lags. The other
    // three conditions make sure that no reader is left that still needs the walk for its own
    // sake.
    if (w->ackModeReaderCount == 0 && snLess(w->lastSn, w->firstUnackedSn) &&
        w->readersBelowFirstUnackedSn == 0 && w->inactiveReaderCount == 0) {
        return reschedule(*w, hb.epoch, *now, newTime, newSnooze);
    }
    // With no active reader there is nobody to wait for, so all that was written counts as
    // acknowledged: lastSn 20 gives firstUnackedSn 21. Inactive readers and those in ack mode
    // still need the walk, so the event goes on if there are any.
    if (w->activeReaderCount == 0 && !snLess(w->lastSn, w->firstUnackedSn)) {
        w->firstUnackedSn = snPlusOne(w->lastSn);
        w->firstUnackedVirtualSn = snPlusOne(w->lastVirtualSn);
        notifyFirstUnacked(*w, *ro, nullptr, worker);
        if (w->ackModeReaderCount == 0 && w->inactiveReaderCount == 0) {
            return reschedule(*w, hb.epoch, *now, newTime, newSnooze);
        }
    }
    // A failed walk ends the event for good, whereas reschedule ends it only when the epoch has
    // changed.
    if (!periodicWalk(s, *ro, *w, *oid, destinations, *now, worker)) {
        return 0;
    }
    return reschedule(*w, hb.epoch, *now, newTime, newSnooze);
}

int COMMENDSrWriterService_onSendLateJoinerHeartbeatEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    COMMENDSrWriterService *s = serviceOf(listener);
    HeartbeatStorage hb;
    std::memcpy(&hb, storage, sizeof hb);
    *newSnooze = MOXNtpTime{0, 0};
    *newTime = MOXNtpTime_sumI(*now, kOneSecond);
    REDAWeakReference *destinations = destinationArray(s, worker);
    // Early failures return 1 and so try again a second later. Ending the event here would leave
    // lateJoinerHeartbeatPosted set, and the periodic walk would then never post another.
    if (destinations == nullptr) {
        return 1;
    }
    SrCursor writers(s->writerEventCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule,
                     worker);
    if (!writers) {
        return 1;
    }
    int reason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(writers.get(), &reason, &hb.writer)) {
        if (reason != REDA_RETURN_RECORD_REMOVED && reason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                            COMMEND_SRW_WRITER_TABLE_NAME);
        }
        // The flag went with the writer, so the event may simply end.
        return 0;
    }
    auto *w = writers.modify<WriterRW>();
    if (w == nullptr) {
        return 1;
    }
    if (w->sampleListener == nullptr || w->activityListener == nullptr) {
        COMMENDLog_local(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "writer already destroyed");
        *newTime = MOXNtpTime_sumI(*now, w->lateJoinerHeartbeatPeriod);
        return 1;
    }
    const uint32_t *oid = writers.key<uint32_t>();
    const auto *ro = oid != nullptr ? writers.readOnly<WriterRO>() : nullptr;
    if (ro == nullptr) {
        return 1;
    }
    (void)refreshQueue(*w, *ro, worker);
    *newTime = MOXNtpTime_sumI(*now, w->lateJoinerHeartbeatPeriod);
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker);
    if (!locators) {
        return 1;
    }
    Firing firing(s, ro, w, *oid, destinations, s->destinationArrayCapacity, locators.get(), *now,
                  worker);
    bool anySent = false;
    COMMENDSrWriterServiceRRPendingAckIterator it;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&it, w);
    while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&it)) {
        if (!isMatched(*r) || !r->lateJoinerActive) {
            continue;
        }
        REDASequenceNumber highest{0, 0};
        REDASequenceNumber highestVirtual{0, 0};
        if (!firing.refresh(*r, highest, highestVirtual)) {
            // The flag is cleared whenever the event ends with the writer still there, so that the
            // periodic walk can post a new one for readers that are still late.
            w->lateJoinerHeartbeatPosted = 0;
            return 0;
        }
        if (!inPendingList(*r, *w)) {
            // A reader that owes nothing after the refresh needs no special heartbeats and falls
            // back to the periodic event.
            r->lateJoinerActive = 0;
            continue;
        }
        const bool positive = !ackMode(*r);
        // The reader has reached the writer's firstUnackedSn, so the periodic event can take over.
        // If it has also passed the last number it joined late for, it counts as caught up, and
        // advanceFirstUnacked may use its position from then on.
        if (positive && !snLess(r->lowestUnackedSn, w->firstUnackedSn)) {
            r->lateJoinerActive = 0;
            if (snLess(r->lateJoinerLastSn, r->lowestUnackedSn)) {
                r->caughtUp = 1;
                r->lateJoinerLastSn = kSnUnknown;
            }
            continue;
        }
        // Readers in ack mode are not judged by the writer's number. Once caught up, they keep the
        // faster heartbeats until their deadline, which itself counts as passed.
        if (!positive && r->caughtUp && MOXNtpTime_compareI(*now, r->lateJoinerDeadline) >= 0) {
            r->lateJoinerActive = 0;
            continue;
        }
        bool sent = false;
        if (!firing.send(*r, highest, highestVirtual, "onSendLateJoinerHeartbeatEvent", sent)) {
            // A failed send keeps the event alive, with the flag still set, and tries again after
            // the late-joiner period.
            return 1;
        }
        anySent = anySent || sent;
        // The reader became inactive outside the periodic walk, which would have counted afresh.
        // The writer's stored counts therefore have to lose it here, or firstUnackedSn would seem
        // held back by a reader that no longer counts.
        if (positive && firing.unanswered(*r)) {
            const int c = snCompare(r->lowestUnackedSn, w->firstUnackedSn);
            if (c == 0) {
                --w->readersAtFirstUnackedSn;
            } else if (c < 0) {
                --w->readersBelowFirstUnackedSn;
            }
        }
    }
    firing.tellWaitersWhenMoved();
    // The event goes on only while it has somebody to serve: a firing that sent nothing ends it,
    // and so does a changed epoch.
    if (hb.epoch == w->heartbeatEpoch && anySent) {
        return 1;
    }
    w->lateJoinerHeartbeatPosted = 0;
    return 0;
}

int COMMENDSrWriterService_onSendHeartbeatVirtualEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    COMMENDSrWriterService *s = serviceOf(listener);
    REDAWeakReference reference;
    std::memcpy(&reference, storage, sizeof reference);
    EventWriter event(s, reference, worker);
    WriterRW *w = event.w;
    REDAWeakReference *destinations = event.destinations;
    if (w == nullptr || w->sampleListener == nullptr || w->activityListener == nullptr) {
        return 0;
    }
    const uint32_t *oid = event.oid();
    const WriterRO *ro = event.ro();
    if (ro == nullptr) {
        return 0;
    }
    SrCursor readers(s->remoteReaderCursor2, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                     kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    // Raised once per firing, so all readers served by it see the same count.
    w->virtualHeartbeatCount = pavo::mig::nextCount(w->virtualHeartbeatCount);
    COMMENDWriterSampleListener *sample = w->sampleListener;
    MIGRtpsWriterInfoList *list = nullptr;
    // One list is fetched for the whole firing and goes to each reader. Without it there is
    // nothing to announce, and the event ends.
    if (sample->onWriterInfoListRequest == nullptr ||
        !sample->onWriterInfoListRequest(sample, ro->localWriter.presentationWriterInfo, &list,
                                         worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "onWriterInfoListRequest");
        return 0;
    }
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker);
    if (!locators) {
        return 0;
    }
    MIGGenerator *generator = s->parent.facade->generator;
    // A key with the writer's id and zeros elsewhere serves as the lower bound of that writer's
    // readers. The loop runs from there and stops at the first key that carries another writer's
    // id.
    ReaderKey first;
    std::memset(&first, 0, sizeof first);
    first.writerOid = *oid;
    bool on = REDACursor_gotoKeyLargerOrEqual(readers.get(), nullptr, &first) != 0;
    for (; on; on = REDACursor_gotoNextFnc(readers.get()) != 0) {
        const auto *key = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readers.get()));
        if (key == nullptr || key->writerOid != *oid) {
            break;
        }
        if (readers.readOnly<ReaderRO>() == nullptr) {
            return 0;
        }
        auto *r = readers.modify<ReaderRW>();
        if (r == nullptr) {
            return 0;
        }
        // The body leaves by several continues and returns. The destructor ends the read-write
        // area on each of them, and it runs before the loop's step moves the cursor to the next
        // record.
        struct Finish {
            REDACursor *cursor;
            ~Finish() { REDACursor_finishReadWriteArea(cursor); }
        } finish{readers.get()};
        // A reader without unicast locators is left out early, because the destination list built
        // below would be empty.
        if (!isMatched(*r) || !r->expectsVirtualHB || r->unicastLocatorCount == 0) {
            continue;
        }
        MIGRtpsBitmap set;
        std::memset(&set, 0, sizeof set);
        set.base = r->lowestUnackedSn;
        // The highest numbers are not wanted, so null is passed for both. The call is made for its
        // effect on the reader, and before the period is checked, so it happens at each firing.
        if (!COMMENDSrWriterService_updateLowestUnackSn(nullptr, nullptr, ro, w, locators.get(),
                                                        key, r, &set, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "updateLowestUnackSn");
            return 0;
        }
        if (!elapsed(r->lastVirtualHeartbeatTime, w->virtualHeartbeatPeriod, *now)) {
            continue;
        }
        const uint32_t count = clamp(r->unicastLocatorCount, kUnicastMax);
        int n = 0;
        // Bounded twice: the clamp protects the reader's array and the capacity protects the
        // worker's.
        for (uint32_t i = 0; i < count && n < s->destinationArrayCapacity; ++i) {
            destinations[n++] = r->unicastDestinationWRs[i];
        }
        awaitSend(*w);
        if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations, n,
                                       w->transportPriority, &w->localWriter.securityProperty,
                                       worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
            return 0;
        }
        const bool added = MIGGenerator_addHeartbeatVirtual(
                               generator, 0, &key->readerGuid, *oid, &r->interceptorHandle, list,
                               static_cast<uint32_t>(w->virtualHeartbeatCount), worker) != 0;
        if (!added) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s,
                                 "HEARTBEAT_VIRTUAL");
        }
        if (!MIGGenerator_finishMessage(generator, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
            return 0;
        }
        // Checked only after the message is finished, so that a failed add does not leave the
        // generator with an open message.
        if (!added) {
            return 0;
        }
    }
    *newTime = MOXNtpTime_sumI(*now, w->virtualHeartbeatPeriod);
    *newSnooze = MOXNtpTime{0, 0};
    return 1;
}

} // extern "C"
