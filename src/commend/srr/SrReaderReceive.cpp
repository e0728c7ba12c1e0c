// The reliable reader on the receive path: every submessage a matched remote
// writer sends moves that writer's receive window, reassembles fragments,
// reports samples to the reader queues and answers HEARTBEATs.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cdr/cdr_log.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_stat.h"
#include "commend/fragmentedSampleOrder.hpp"
#include "mig/mig_rtpsAppAck.h"
#include "mig/mig_rtpsMessage.h"
#include "mig/submessageCount.hpp"
#include "service/ReaderPrologue.h"
#include "service/ReaderReceive.h"
#include "service/ServiceCursor.h"
#include "srr/SrReaderImpl.h"
#include "srw/SrCursor.h"

namespace {

using namespace pavo::commend;
using namespace pavo::commend::srr;

constexpr const char *kName = "COMMENDSrReaderService_onSubmessage";

constexpr Counter kHeartbeats = SRR_COUNTER(heartbeatsReceivedCount);
constexpr Counter kHeartbeatBytes = SRR_COUNTER(heartbeatsReceivedBytes);
constexpr Counter kGaps = SRR_COUNTER(gapsReceivedCount);
constexpr Counter kGapBytes = SRR_COUNTER(gapsReceivedBytes);
constexpr Counter kSamples = SRR_COUNTER(samplesReceivedCount);
constexpr Counter kSampleBytes = SRR_COUNTER(samplesReceivedBytes);
constexpr Counter kDuplicates = SRR_COUNTER(duplicateSamplesCount);
constexpr Counter kDuplicateBytes = SRR_COUNTER(duplicateSamplesBytes);
constexpr Counter kRejected = SRR_COUNTER(rejectedSamplesCount);
constexpr Counter kOutOfRange = SRR_PLAIN_COUNTER(outOfRangeSamplesCount);
constexpr Counter kFragments = SRR_PLAIN_COUNTER(fragmentsReceivedCount);
constexpr Counter kFragmentsDropped = SRR_PLAIN_COUNTER(fragmentsDroppedCount);
constexpr Counter kReassembled = SRR_PLAIN_COUNTER(samplesReassembledCount);
constexpr Counter kNackFrags = SRR_PLAIN_COUNTER(nackFragsSentCount);
constexpr Counter kNackFragBytes = SRR_PLAIN_COUNTER(nackFragsSentBytes);

// How a handler ended: normally (the fragments below the lead go), normally
// with that done already, or failed (nothing more happens).
enum class End { Normal, Cleaned, Failed };

struct Receive : Records {
    // The reader's record, as the remote writer's listener carries it.
    REDAWeakReference readerReference{};
    const MIGInterpreterContext *cx = nullptr;
    int32_t size = 0;
    COMMENDWorkerStat *stat = nullptr;

    const MOXNtpTime *sourceTimestamp() const {
        return cx->haveTimestamp ? &cx->timestamp : nullptr;
    }
    // The remote writer's GUID as 16 octets in network order.
    MIGRtpsKeyHash writerGuidOctets() const {
        return keyHashOfGuid(cx->sourceGuidPrefix, cx->writerId);
    }
    void active() const {
        if (activityListener()->onRemoteWriterActive != nullptr) {
            activityListener()->onRemoteWriterActive(activityListener(), ro->linkCookie, worker);
        }
    }
    void resetBatchState() const {
        rw->pendingStartKind = 0;
        rw->pendingStartSn = REDASequenceNumber{0, 0};
        rw->explicitLastSn = REDASequenceNumber{0, 0};
        const REDASequenceNumber first{0, 1};
        COMMENDBitmap_reset(&rw->window, &first, static_cast<int32_t>(readerRW->receiveWindowSize));
        rw->batchStateReset = 1;
    }
    // The window test of a data submessage: 1 inside and new, else 0.
    bool isNew(const REDASequenceNumber &n) const {
        const int64_t d = snToInt64(n) - snToInt64(lead());
        int bit = 1;
        return d >= 0 && d < COMMENDBitmap_getBitCount(&rw->window) &&
               COMMENDBitmap_getBit(&rw->window, &bit, &n) && bit == 0;
    }
    bool dropTest(const REDASequenceNumber &n, uint32_t fragment) const {
        if (readerRW->localReader.dropTestSettings == 0) {
            return false; // no drop test: the check drops nothing and keeps its start
        }
        MOXNtpTime start{};
        std::memcpy(&start, rw->dropTestState, sizeof start);
        const int drop = COMMENDLocalReaderRW_checkDropSample(&readerRW->localReader, &now, &start,
                                                              &n, fragment);
        std::memcpy(rw->dropTestState, &start, sizeof start);
        return drop != 0;
    }
};

static_assert(sizeof(MOXNtpTime) <= sizeof(COMMENDSrReaderServiceRemoteWriterRW::dropTestState));

uint32_t fit32(int64_t d) {
    return d < 0 ? 0 : (d > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(d));
}

// How far the highest number announced may lie above a HEARTBEAT's last one
// (samples sent after the HEARTBEAT left, or through another path) before
// the HEARTBEAT corrects it; likewise how far a GAP may reach above the
// numbers announced before it is taken as damaged.
constexpr int64_t kAnnouncedAboveLastMax = int64_t{1} << 16;

void malformed(const char *what) {
    COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, what);
}

// ---- HEARTBEAT, HEARTBEAT_BATCH, HEARTBEAT_SESSION ----

void applyPendingStart(const Receive &r, const REDASequenceNumber &last) {
    WriterRW &rw = *r.rw;
    if (rw.pendingStartKind == 0) {
        return;
    }
    const int64_t lastSn = snToInt64(last);
    const int64_t depth = snToInt64(rw.pendingStartSn);
    int64_t start = 1;
    if (rw.pendingStartKind > 0) {
        start = lastSn > kSnUsableMax - depth - 1 ? kSnUsableMax : lastSn + depth + 1;
    } else if (lastSn > depth) {
        start = lastSn - depth + 1;
    }
    if (snToInt64(r.lead()) < start) {
        const REDASequenceNumber first = snFromInt64(start);
        rw.explicitLastSn = snFromInt64(start - 1);
        COMMENDBitmap_reset(&rw.window, &first,
                            static_cast<int32_t>(r.readerRW->receiveWindowSize));
    }
    rw.pendingStartKind = 0;
}

// The virtual numbers from the remote writer's first one up to (not
// including) firstVirtual that never came: the samples of the batches
// received below first and held above a missing one are the queue's, and go
// to it when the window moves past them.
int64_t lostVirtualBelow(const WriterRW &rw, const REDASequenceNumber &first,
                         const REDASequenceNumber &firstVirtual) {
    const int64_t from = snToInt64(rw.firstVirtualSn);
    const int64_t to = snToInt64(firstVirtual); // exclusive
    int64_t held = 0;
    for (REDASkiplistNode *node = rw.batchInfoList.head->forward[0]; node != nullptr;
         node = node->forward[0]) {
        const auto *info = static_cast<const COMMENDSrReaderServiceBatchInfo *>(node->userData);
        if (snCompare(info->batchSn, first) >= 0) {
            break;
        }
        const int64_t low = std::max(snToInt64(info->firstVirtualSn), from);
        const int64_t high =
            std::min(snToInt64(info->firstVirtualSn) + int64_t{info->lastSampleOffset} + 1, to);
        held += std::max<int64_t>(high - low, 0);
    }
    return std::max<int64_t>(to - from - held, 0);
}

// The numbers below the writer's first available one are no longer coming.
// false when a HEARTBEAT_BATCH is dropped as malformed.
bool dropUnavailable(const Receive &r, const REDASequenceNumber &first,
                     const REDASequenceNumber *firstVirtual) {
    WriterRW &rw = *r.rw;
    const bool batch = firstVirtual != nullptr;
    const auto raiseFirstVirtual = [&] {
        if (batch && snCompare(rw.firstVirtualSn, *firstVirtual) < 0) {
            rw.firstVirtualSn = *firstVirtual;
        }
    };
    if (snCompare(r.lead(), first) >= 0) {
        raiseFirstVirtual();
        return true;
    }
    uint32_t lostCount = 0;
    if (batch) {
        if (snCompare(*firstVirtual, rw.firstVirtualSn) < 0) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                            "dropping malformed HB_BATCH whose first virtual SN goes backwards "
                            "and first SN goes forward");
            return false;
        }
        lostCount = fit32(lostVirtualBelow(rw, first, *firstVirtual));
    } else {
        // Only the numbers that never came: those received (held above a
        // missing one) are the queue's to count as it drops them, and those
        // a GAP declared irrelevant carried no sample. Past the window
        // nothing is recorded, so all of it is counted.
        const int64_t lead = snToInt64(r.lead());
        const int64_t below = snToInt64(first) - 1;
        const int64_t windowLast = lead + COMMENDBitmap_getBitCount(&rw.window) - 1;
        const REDASequenceNumber upTo = snFromInt64(std::min(below, windowLast));
        lostCount = fit32(int64_t{COMMENDBitmap_getZeroCount(&rw.window, &upTo)} +
                          std::max<int64_t>(below - windowLast, 0));
    }
    r.moveTo(first);
    if (batch) {
        r.removeBatchInfo();
        rw.firstVirtualSn = *firstVirtual;
    }
    // Before the first HEARTBEAT those numbers were never expected.
    if (rw.firstHeartbeatReceived != 0) {
        r.lost(r.reservedCount(), lostCount);
    }
    r.advance();
    if (batch) {
        r.removeBatchInfo();
        raiseFirstVirtual();
    }
    if (rw.firstHeartbeatReceived == 0 || snCompare(r.lead(), first) > 0) {
        r.commit(-1);
    }
    return true;
}

End answerOrPost(const Receive &r, const REDASequenceNumber &first,
                 const REDASequenceNumber &last) {
    WriterRW &rw = *r.rw;
    if (r.ro->treatHeartbeatsAsFinal == 0 && (r.cx->flags & MIG_RTPS_FLAG_FINAL) == 0) {
        rw.flags |= COMMEND_SRR_REMOTE_WRITER_FLAG_MUST_ANSWER;
    } else if (snCompare(r.lead(), rw.highestAnnouncedSn) > 0) {
        return End::Normal; // final, and nothing is missing
    }
    if ((rw.flags & COMMEND_SRR_REMOTE_WRITER_FLAG_ACK_ONCE_POSTED) != 0) {
        return End::Normal; // the posted answer will tell
    }
    MOXNtpTime fire{0, 0};
    MOXNtpTime snooze{0, 0};
    COMMENDReaderActivityListener *activity = r.activityListener();
    if (activity->onStateRequest != nullptr &&
        activity->onStateRequest(activity, &fire, &snooze, &r.now, r.ro->linkCookie, r.worker)) {
        MOXEventActivityContextStorage context{};
        context.entityWord = static_cast<int32_t>(r.key->readerOid);
        context.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
        context.entry.record.format = "RECEIVE";
        // A storage length of 0: a second delayed answer never replaces one.
        if (!postEvent(r.service, r.service->ackOnceListener, fire, snooze, &r.writerReference,
                       sizeof r.writerReference, 0, &context)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return End::Failed;
        }
        rw.flags |= COMMEND_SRR_REMOTE_WRITER_FLAG_ACK_ONCE_POSTED;
        return End::Normal;
    }
    bool cleaned = false;
    if (!answerHeartbeat(r, &first, &last, &cleaned)) {
        return End::Failed;
    }
    return cleaned ? End::Cleaned : End::Normal;
}

End onHeartbeat(const Receive &r) {
    const MIGInterpreterContext &cx = *r.cx;
    WriterRW &rw = *r.rw;
    if ((cx.flags & MIG_RTPS_FLAG_LIVELINESS) != 0) {
        r.active();
        return End::Normal;
    }
    r.count(kHeartbeats);
    r.count(kHeartbeatBytes, r.size);
    const bool batch = cx.submessageId == MIG_RTPS_HEARTBEAT_BATCH;
    const bool session = cx.submessageId == MIG_RTPS_HEARTBEAT_SESSION;
    pavo::ByteReader in = bodyReader(cx);
    REDASequenceNumber first{};
    REDASequenceNumber last{};
    REDASequenceNumber firstVirtual{};
    readSequenceNumber(in, &first);
    readSequenceNumber(in, &last);
    if (batch || session) {
        readSequenceNumber(in, &firstVirtual);
        in.skip(8);
    }
    const bool withCount = cx.sourceVersion > 0x0100; // 1.0 HEARTBEATs carry none
    const uint32_t count = withCount ? in.readU32() : 0;
    // A range that starts more than one past its end is a damaged HEARTBEAT:
    // taken as it stands, its first number would move the reader past every
    // sample the writer holds and everything it writes after.
    if (!in.ok() || !snUsable(first) || !snUsable(last) || !snUsable(firstVirtual) ||
        snToInt64(last) < snToInt64(first) - 1) {
        malformed("HEARTBEAT");
        return End::Failed;
    }
    if (batch) {
        rw.batchMode = 1;
        if (rw.batchStateReset == 0) {
            r.resetBatchState();
        }
    } else if (session) {
        rw.batchMode = 0;
    }
    if (withCount) {
        if (snIsZero(last)) {
            rw.heartbeatCountUnset = 1; // a writer with nothing may restart its count
        } else if (rw.heartbeatCountUnset != 0) {
            rw.heartbeatCountUnset = 0;
            rw.lastHeartbeatCount = static_cast<int32_t>(count);
        } else if (!pavo::mig::countIsNew(rw.lastHeartbeatCount, count)) {
            return End::Normal; // a repeat or an older one
        } else {
            rw.lastHeartbeatCount = static_cast<int32_t>(count);
        }
    }
    if (snIsZero(last)) {
        rw.preemptiveNackPending = 0;
    }
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_HEARTBEAT_slluxsdududdxxxx, kName,
                     static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid,
                     batch ? "HB_BATCH" : (session ? "HB_SESSION" : "HB"), first.high, first.low,
                     last.high, last.low, rw.lastHeartbeatCount, r.writerGuid().hostId,
                     r.writerGuid().appId, r.writerGuid().instanceId, r.writerGuid().objectId);
    rw.statisticsStorage.firstAvailableSn = first;
    rw.statisticsStorage.lastAvailableSn = last;
    if (rw.preemptiveNackPending != 0 && snIsUnknown(rw.firstHeartbeatLastSn)) {
        rw.firstHeartbeatLastSn = last;
    }
    applyPendingStart(r, last);
    // A number taken before may lie above this HEARTBEAT's last one: a DATA
    // on its way when the HEARTBEAT left. One far above it came from a
    // damaged HEARTBEAT or DATA (one octet of a sequence number's high word
    // suffices) and the writer never had it; kept, it would have the reader
    // ask for numbers past the writer's last, for good. The newest
    // HEARTBEAT's last number replaces it.
    if (snCompare(last, rw.highestAnnouncedSn) > 0 ||
        (!snIsZero(last) &&
         snToInt64(rw.highestAnnouncedSn) - snToInt64(last) > kAnnouncedAboveLastMax)) {
        rw.highestAnnouncedSn = last;
    }
    if (!dropUnavailable(r, first, batch ? &firstVirtual : nullptr)) {
        return End::Normal;
    }
    if (rw.firstHeartbeatReceived == 0) {
        COMMENDReaderActivityListener *activity = r.activityListener();
        if (activity->onFirstHeartbeat != nullptr) {
            activity->onFirstHeartbeat(activity, r.ro->linkCookie, &rw.highestAnnouncedSn,
                                       r.worker);
        }
        rw.firstHeartbeatReceived = 1;
    }
    r.advance();
    r.storeCommitted();
    r.removeBatchInfo();
    return answerOrPost(r, first, last);
}

// ---- GAP ----

// The window now holds numbers of [first, last] as received or irrelevant:
// a sample among them still being reassembled is settled, and its entry
// goes with its buffers rather than be asked for by NACK_FRAGs until the
// lead passes it.
void dropSettledFragments(const Receive &r, const REDASequenceNumber &first,
                          const REDASequenceNumber &last) {
    COMMENDFragmentedSampleTable *table = r.table();
    if (table == nullptr || table->sampleCount == 0) {
        return;
    }
    struct Settled {
        const Receive *r;
        REDASequenceNumber numbers[16];
        int count;
    };
    for (;;) {
        Settled settled{&r, {}, 0};
        (void)COMMENDFragmentedSampleTable_visitIncompleteSamples(
            table, &first, &last,
            [](void *context, const REDASequenceNumber *n, const MIGRtpsBitmap *) {
                auto *s = static_cast<Settled *>(context);
                if (s->count < 16 && !s->r->isNew(*n)) {
                    s->numbers[s->count++] = *n;
                }
            },
            &settled);
        const auto before = table->sampleCount;
        for (int i = 0; i < settled.count; ++i) {
            (void)COMMENDFragmentedSampleTable_removeSampleBySn(table, &settled.numbers[i], 1);
        }
        // A full batch may have more behind it; one that left entries in
        // place would find the same ones again.
        if (settled.count < 16 || before - table->sampleCount < settled.count) {
            return;
        }
    }
}

End onGap(const Receive &r) {
    const MIGInterpreterContext &cx = *r.cx;
    WriterRW &rw = *r.rw;
    const REDASequenceNumber oldLead = r.lead();
    pavo::ByteReader in = bodyReader(cx);
    REDASequenceNumber gapStart{};
    MIGRtpsBitmap list{};
    const int swap = in.order() != pavo::kHostOrder ? 1 : 0;
    const char *cursor = cx.body + 8;
    if (!readSequenceNumber(in, &gapStart) ||
        !MIGRtpsBitmap_deserialize(&list, &cursor, static_cast<int32_t>(in.remaining()), swap) ||
        !snUsable(gapStart) || !snUsable(list.base)) {
        malformed("GAP bitmap");
        return End::Failed;
    }
    // A list base far above every number the writer announced or sent came
    // damaged (one octet of a sequence number suffices): taken, it would
    // move the lead past every sample the writer holds and writes for good,
    // or mark numbers it has not written yet as irrelevant. The writer
    // announces its numbers again, and the GAP it repeats then is taken.
    const int64_t known = std::max(snToInt64(rw.highestAnnouncedSn), snToInt64(oldLead) - 1);
    if (snToInt64(list.base) - 1 - known > kAnnouncedAboveLastMax) {
        // Before anything from the writer was taken, a volatile reader's
        // first GAP does start this high (the writer's first HEARTBEATs came
        // before we knew it); the HEARTBEAT sent beside it moves the lead.
        if (known > 0) {
            malformed("GAP bitmap");
        }
        return End::Failed;
    }
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_GAP_slluxdududdxxxx, kName,
                     static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid, gapStart.high,
                     gapStart.low, list.base.high, list.base.low, list.numBits,
                     r.writerGuid().hostId, r.writerGuid().appId, r.writerGuid().instanceId,
                     r.writerGuid().objectId);
    r.count(kGaps);
    r.count(kGapBytes, r.size);
    r.advance();
    r.removeBatchInfo();
    if (snCompare(gapStart, r.lead()) <= 0) {
        r.moveTo(list.base); // everything below the list's base is irrelevant
        r.removeBatchInfo();
    }
    // Only what lies within 256 numbers of the lead is recorded; the writer
    // announces the rest again.
    MIGRtpsBitmap irrelevant{};
    irrelevant.base = r.lead();
    irrelevant.numBits = MIG_RTPS_BITMAP_BITS_MAX;
    const REDASequenceNumber beforeBase = snFromInt64(snToInt64(list.base) - 1);
    if (snCompare(beforeBase, gapStart) >= 0) {
        (void)MIGRtpsBitmap_fill(&irrelevant, &gapStart, &beforeBase, 1);
    }
    MIGRtpsBitmap_merge(&irrelevant, &list);
    COMMENDBitmap_merge(&rw.window, &irrelevant);
    dropSettledFragments(r, gapStart, snFromInt64(snToInt64(list.base) + list.numBits - 1));
    r.advance();
    if (rw.preemptiveNackPending != 0 &&
        snToInt64(rw.firstHeartbeatLastSn) < snToInt64(r.lead()) - 1) {
        rw.preemptiveNackPending = 0;
    }
    r.removeBatchInfo();
    if (snCompare(r.lead(), oldLead) > 0) {
        r.commit(r.reservedCount());
        r.storeCommitted();
    }
    return End::Normal;
}

// ---- HEARTBEAT_VIRTUAL ----

End onHeartbeatVirtual(const Receive &r) {
    const MIGInterpreterContext &cx = *r.cx;
    WriterRW &rw = *r.rw;
    const MIGRtpsGuid writer{cx.sourceGuidPrefix.hostId, cx.sourceGuidPrefix.appId,
                             cx.sourceGuidPrefix.instanceId, cx.writerId};
    MIGRtpsWriterInfoList list;
    std::memset(&list, 0, sizeof list);
    if (cx.body == nullptr || cx.remaining < 4 ||
        !MIGRtpsWriterInfoList_initFromBuffer(&list, cx.body, cx.remaining - 4, cx.flags,
                                              &writer)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                             "error initializing MIGRtpsWriterInfoList");
        return End::Failed;
    }
    const char *epochAt = cx.body + cx.remaining - 4;
    if (reinterpret_cast<uintptr_t>(epochAt) % 4 != 0) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "hbVirtualEpoch aligned to 4");
        return End::Failed;
    }
    pavo::ByteReader in(epochAt, 4, bodyReader(cx).order());
    const uint32_t epoch = in.readU32();
    if (rw.virtualHeartbeatEpochUnset != 0) {
        rw.virtualHeartbeatEpochUnset = 0;
    } else if (!pavo::mig::countIsNew(rw.lastVirtualHeartbeatEpoch, epoch)) {
        // As for HEARTBEAT counts: an epoch far behind the last one starts
        // the order again, so one damaged epoch far ahead does not hold
        // back every later virtual HEARTBEAT of the writer.
        return End::Normal;
    }
    rw.lastVirtualHeartbeatEpoch = static_cast<int32_t>(epoch);
    COMMENDReaderSampleListener *listener = r.sampleListener();
    if (listener->onHbVirtual != nullptr) {
        listener->onHbVirtual(listener, &list, &r.now, r.ro, r.worker);
    }
    return End::Normal;
}

// ---- DATA, DATA_SESSION, DATA_BATCH ----

// Keeps the batch's record; false (logged) when there is no room for it.
bool assertBatchInfo(const Receive &r, const COMMENDSrReaderServiceBatchInfo &info) {
    WriterRW &rw = *r.rw;
    auto *record = static_cast<COMMENDSrReaderServiceBatchInfo *>(
        REDAFastBufferPool_getBufferWithSize(rw.batchInfoPool, -1));
    if (record == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "batch info buffer");
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "batch info");
        return false;
    }
    *record = info;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&rw.batchInfoList, &existed, record, 0, 0) == nullptr) {
        REDAFastBufferPool_returnBuffer(rw.batchInfoPool, record);
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "batch info");
        return false;
    }
    if (existed) {
        REDAFastBufferPool_returnBuffer(rw.batchInfoPool, record);
    }
    return true;
}

void traceDrop(const Receive &r, const MOXLogMessage *message, const REDASequenceNumber &n) {
    const MIGRtpsGuid &g = r.writerGuid();
    if (message == &COMMEND_LOG_SRR_NEW_OUT_OF_RANGE_slluxduxxxx) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_NEW_OUT_OF_RANGE_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid, n.high,
                         n.low, g.hostId, g.appId, g.instanceId, g.objectId);
    } else if (message == &COMMEND_LOG_SRR_OLD_OUT_OF_RANGE_slluxduxxxx) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_OLD_OUT_OF_RANGE_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid, n.high,
                         n.low, g.hostId, g.appId, g.instanceId, g.objectId);
    } else if (message == &COMMEND_LOG_SRR_OLD_DATA_slluxduxxxx) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_OLD_DATA_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid, n.high,
                         n.low, g.hostId, g.appId, g.instanceId, g.objectId);
    } else if (message == &COMMEND_LOG_TEST_DROPPED_DATA_slluxduxxxx) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_TEST_DROPPED_DATA_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid, n.high,
                         n.low, g.hostId, g.appId, g.instanceId, g.objectId);
    } else {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_TEST_DROPPED_DATA_FRAG_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid, n.high,
                         n.low, g.hostId, g.appId, g.instanceId, g.objectId);
    }
}

[[gnu::noinline]] void printVerdict(const Receive &r, bool accepted, const REDASequenceNumber &n,
                                    int32_t reserved) {
    const REDASequenceNumber lead = r.lead();
    const REDASequenceNumber &mark = r.rw->explicitLastSn;
    if (accepted) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_ACCEPTED_sdudududd, kName, n.high, n.low,
                         lead.high, lead.low, mark.high, mark.low, reserved);
    } else {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_REJECTED_sdudududd, kName, n.high, n.low,
                         lead.high, lead.low, mark.high, mark.low, reserved);
    }
}

// Every sample passes here: its figures are gathered only for a line that
// is printed.
inline void traceVerdict(const Receive &r, bool accepted, const REDASequenceNumber &n,
                         int32_t reserved) {
    if (COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule)) {
        printVerdict(r, accepted, n, reserved);
    }
}

// Hands the sample to the reader queues with N's bit set; a rejected one
// has it cleared again and is counted.
bool offer(const Receive &r, MIGGeneratorSample &sample, const REDASequenceNumber &n,
           const REDASequenceNumber &firstUnreceived, int32_t reserved, int *keepReservation,
           int32_t inlineQosLittleEndian = -1) {
    MOXCdrStream inlineQosStream;
    addressReceivedSample(&sample, *r.cx, &inlineQosStream, inlineQosLittleEndian);
    stampTime(r.facade()->clock, r.stat, &COMMENDWorkerStat::timeHandedOff);
    COMMENDReaderSampleListener *listener = r.sampleListener();
    const int accepted =
        listener->onNewData == nullptr
            ? 1
            : listener->onNewData(listener, &r.rw->window, &firstUnreceived, keepReservation,
                                  &sample, reserved, &r.now, r.ro, r.worker);
    if (accepted == 0) {
        traceVerdict(r, false, n, reserved);
        (void)COMMENDBitmap_setBit(&r.rw->window, &n, 0);
        r.count(kRejected);
    }
    return accepted != 0;
}

End onData(const Receive &r) {
    const MIGInterpreterContext &cx = *r.cx;
    WriterRW &rw = *r.rw;
    const bool batch = cx.submessageId == MIG_RTPS_DATA_BATCH;
    const bool session = cx.submessageId == MIG_RTPS_DATA_SESSION;
    pavo::ByteReader in = bodyReader(cx);
    REDASequenceNumber n{};
    if (!readSequenceNumber(in, &n) || !snUsable(n)) {
        malformed("DATA");
        return End::Failed;
    }
    if (r.dropTest(n, 0)) {
        traceDrop(r, &COMMEND_LOG_TEST_DROPPED_DATA_slluxduxxxx, n);
        return End::Normal;
    }
    REDASequenceNumber virtualSn = n;
    uint32_t offsetToLast = 0;
    uint32_t sampleCount = 1;
    if (batch || session) {
        readSequenceNumber(in, &virtualSn);
    }
    if (batch) {
        offsetToLast = in.readU32();
        sampleCount = in.readU32();
    }
    if (!in.ok() || !snUsable(virtualSn) ||
        snToInt64(virtualSn) > kSnUsableMax - int64_t{offsetToLast}) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                        static_cast<int>(cx.remaining), static_cast<int>(in.offset()));
        return End::Failed;
    }
    if (batch && !batchCountsFit(offsetToLast, sampleCount)) {
        malformed("DATA_BATCH sample count");
        return End::Failed;
    }
    if (batch) {
        rw.batchMode = 1;
        if (rw.batchStateReset == 0) {
            r.resetBatchState();
        }
        if (snCompare(n, r.lead()) == 0) {
            rw.firstVirtualSn = virtualSn;
        }
    }
    if (snCompare(n, rw.highestAnnouncedSn) > 0) {
        rw.highestAnnouncedSn = n;
    }
    rw.statisticsStorage.lastAvailableSn = rw.highestAnnouncedSn;
    if (rw.preemptiveNackPending != 0 && snCompare(rw.firstHeartbeatLastSn, n) < 0) {
        rw.preemptiveNackPending = 0;
    }
    const int64_t distance = snToInt64(n) - snToInt64(r.lead());
    int bit = 0;
    if (distance >= COMMENDBitmap_getBitCount(&rw.window)) {
        traceDrop(r, &COMMEND_LOG_SRR_NEW_OUT_OF_RANGE_slluxduxxxx, n);
        r.count(kOutOfRange);
        return End::Normal; // repaired later
    }
    if (distance < 0 || (COMMENDBitmap_getBit(&rw.window, &bit, &n) && bit != 0)) {
        traceDrop(r,
                  distance < 0 ? &COMMEND_LOG_SRR_OLD_OUT_OF_RANGE_slluxduxxxx
                               : &COMMEND_LOG_SRR_OLD_DATA_slluxduxxxx,
                  n);
        r.count(kDuplicates);
        r.count(kDuplicateBytes, r.size);
        return End::Normal;
    }
    if (batch && snCompare(virtualSn, rw.firstVirtualSn) < 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "received first sample sequence number that goes backwards");
        return End::Failed;
    }
    // The text's "%#010d" is not a checked format: the template goes through a
    // pointer.
    const MOXLogMessage *received = &COMMEND_LOG_RECEIVED_llduxxsduddxxxxx;
    COMMENDLog_debug(kSubmodule, received, static_cast<long long>(r.now.sec), r.now.frac,
                     r.key->readerOid, batch ? "DATA_BATCH" : (session ? "DATA_SESSION" : "DATA"),
                     n.high, n.low, virtualSn.high, virtualSn.low, r.writerGuid().hostId,
                     r.writerGuid().appId, r.writerGuid().instanceId, r.writerGuid().objectId);
    r.count(kSamples);
    r.count(kSampleBytes, r.size);
    if (rw.pendingStartKind != 0) {
        return End::Normal; // the first HEARTBEAT places the window first
    }
    REDABuffer inlineQos{};
    uint32_t offset = 0;
    if (!readInlineQos(cx, &inlineQos, &offset, kSubmodule)) {
        return End::Failed;
    }
    const uint32_t remaining = static_cast<uint32_t>(cx.remaining);
    REDABuffer sampleInfo{0, nullptr};
    if (batch) {
        if (remaining - offset < 4) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                            static_cast<int>(remaining - offset), 4);
            return End::Failed;
        }
        pavo::ByteReader info = bodyReader(cx);
        info.skip(offset);
        const uint32_t infoLength = readBatchInfoLength(info, remaining - offset - 4);
        offset += 4;
        if (infoLength > remaining - offset) {
            malformed("octets to encapsulation ID is too big");
            return End::Failed;
        }
        sampleInfo =
            REDABuffer{static_cast<int32_t>(infoLength), const_cast<char *>(cx.body + offset)};
        offset += infoLength;
    }
    REDABuffer payload{static_cast<int32_t>(remaining - offset),
                       const_cast<char *>(cx.body + offset)};
    if (missingEncapsulation(cx.flags, payload, kSubmodule)) {
        return End::Failed;
    }
    const MIGRtpsKeyHash writerGuid = r.writerGuidOctets();
    MIGGeneratorSample sample;
    clearForReceivedSet(sample);
    (void)MIGGeneratorSample_set(&sample, &n, nullptr, &virtualSn, offsetToLast, &writerGuid,
                                 r.sourceTimestamp(), nullptr, cx.flags, cx.extraFlags, nullptr,
                                 &payload, &inlineQos, batch ? &sampleInfo : nullptr, nullptr);
    sample.batchSampleCount = batch ? sampleCount : 1;
    const COMMENDSrReaderServiceBatchInfo info{n, virtualSn, offsetToLast, offsetToLast + 1};
    int32_t reserved = -1;
    if (batch) {
        reserved = r.virtualReservedCount(&info, sampleCount);
    } else if (snCompare(n, rw.explicitLastSn) > 0) {
        // At the lead, N's own clear bit is the only one counted.
        reserved = distance == 0 ? 1 : COMMENDBitmap_getZeroCount(&rw.window, &n);
    }
    (void)COMMENDBitmap_setBit(&rw.window, &n, 1);
    // The writer sent whole a sample whose fragments were being gathered.
    if (!batch) {
        dropSettledFragments(r, n, n);
    }
    // The new lead: the first number still missing, or the window's end.
    REDASequenceNumber nextLead{};
    const bool missing = COMMENDBitmap_getFirstBit(&rw.window, &nextLead, 0) != 0;
    const REDASequenceNumber firstUnreceived = missing ? nextLead : REDASequenceNumber{0, 0};
    int keep = 0;
    if (!offer(r, sample, n, firstUnreceived, reserved, &keep)) {
        return End::Normal;
    }
    // The mark moving up to n: the clear bits through it are those counted
    // before, less n's own. The lead moves only over set bits.
    int32_t uncommitted = -1;
    if (reserved != -1 && (keep == 0 || rw.batchMode != 0) && snCompare(n, rw.explicitLastSn) > 0) {
        rw.explicitLastSn = n;
        uncommitted = batch ? -1 : reserved - 1;
    }
    if (batch && !assertBatchInfo(r, info)) {
        return End::Failed;
    }
    traceVerdict(r, true, n, reserved);
    // The queues read the window and leave it as it was: the lead found
    // before the offer still holds.
    r.moveTo(nextLead);
    r.removeBatchInfo();
    r.storeCommitted(uncommitted);
    return End::Normal;
}

// ---- DATA_FRAG, DATA_FRAG_SESSION ----

// The sample is skipped for good by a reader that does not reassemble.
void skipSample(const Receive &r, const REDASequenceNumber &n) {
    const REDASequenceNumber before = r.lead();
    (void)COMMENDBitmap_setBit(&r.rw->window, &n, 1);
    r.advance();
    if (snCompare(r.lead(), before) > 0) {
        r.commit(r.missingThroughExplicitLastSn());
        r.storeCommitted();
    }
}

void sizesInconsistent(const Receive &r) {
    const MIGRtpsGuidPrefix &local = r.cx->localGuidPrefix;
    const MIGRtpsGuid &remote = r.writerGuid();
    r.count(kFragmentsDropped);
    COMMENDLog_warn(kSubmodule, &COMMEND_LOG_SRR_FRAG_SIZES_INCONSISTENT_xxxxxxxx, local.hostId,
                    local.appId, local.instanceId, r.key->readerOid, remote.hostId, remote.appId,
                    remote.instanceId, remote.objectId);
}

// The fragment bytes a DATA_FRAG must carry: its whole fragments, or, when
// its range ends at the sample's last fragment, the same with that short
// fragment. -1 when the submessage holds fewer.
int64_t fragmentBytes(int64_t left, uint32_t start, uint16_t count, uint16_t fragmentSize,
                      uint32_t sampleSize) {
    const int64_t whole = int64_t{count} * fragmentSize;
    if (left >= whole) {
        return whole;
    }
    const int64_t fragments = (int64_t{sampleSize} + fragmentSize - 1) / fragmentSize;
    if (int64_t{start} + count - 1 != fragments) {
        return -1;
    }
    const int64_t withShortLast =
        int64_t{count - 1} * fragmentSize + (int64_t{sampleSize} - (fragments - 1) * fragmentSize);
    return left >= withShortLast ? withShortLast : -1;
}

End onDataFrag(const Receive &r) {
    const MIGInterpreterContext &cx = *r.cx;
    WriterRW &rw = *r.rw;
    pavo::ByteReader in = bodyReader(cx);
    REDASequenceNumber n{};
    REDASequenceNumber virtualSn{};
    readSequenceNumber(in, &n);
    virtualSn = n;
    if (cx.submessageId == MIG_RTPS_DATA_FRAG_SESSION) {
        readSequenceNumber(in, &virtualSn);
    }
    const uint32_t start = in.readU32();
    if (!in.ok() || !snUsable(n)) {
        r.count(kFragmentsDropped);
        malformed("DATA_FRAG");
        return End::Failed;
    }
    if (snCompare(n, rw.highestAnnouncedSn) > 0) {
        rw.highestAnnouncedSn = n;
    }
    if (r.dropTest(n, start)) {
        traceDrop(r, &COMMEND_LOG_TEST_DROPPED_DATA_FRAG_slluxduxxxx, n);
        r.count(kFragmentsDropped);
        return End::Normal;
    }
    // Batching writers announce their first numbers before fragments count.
    if (!r.isNew(n) || (rw.batchMode != 0 && rw.firstHeartbeatReceived == 0) ||
        rw.pendingStartKind != 0) {
        r.count(kFragmentsDropped);
        return End::Normal;
    }
    COMMENDFragmentedSampleTable *table = r.table();
    if (table == nullptr) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "support fragments. Message dropped.");
        skipSample(r, n);
        r.count(kFragmentsDropped);
        return End::Normal;
    }
    const uint16_t count = in.readU16();
    const uint16_t fragmentSize = in.readU16();
    const uint32_t sampleSize = in.readU32();
    const uint32_t maximum = endpointMaxSampleSize(r.key->remoteWriterGuid.objectId,
                                                   r.readerRW->localReader.builtinSampleSizeMax);
    // Nothing below divides by a size that is 0.
    if (!in.ok() || start == 0 || count == 0 || fragmentSize == 0 || sampleSize == 0 ||
        !COMMENDFragmentedSampleTable_checkSizes(table, sampleSize, maximum, fragmentSize, count,
                                                 start)) {
        sizesInconsistent(r);
        return End::Normal;
    }
    const MOXNtpTime *timestamp =
        r.readerRW->localReader.readerSwitch != 0 && start > 1 ? nullptr : r.sourceTimestamp();
    REDABuffer inlineQos{};
    uint32_t offset = 0;
    if (!readInlineQos(cx, &inlineQos, &offset, kSubmodule)) {
        return End::Failed;
    }
    const int64_t length =
        fragmentBytes(int64_t{cx.remaining} - offset, start, count, fragmentSize, sampleSize);
    if (length < 0) {
        r.count(kFragmentsDropped);
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                             "DATA_FRAG deserialized sizes are inconsistent with the size of the "
                             "submessage. Dropping fragment...");
        return End::Failed;
    }
    int32_t reason = -1;
    const auto assertSample = [&] {
        return assertFragmentedSample(table, n, static_cast<int32_t>(sampleSize), fragmentSize,
                                      inlineQos.length > 0 ? &inlineQos : nullptr,
                                      (cx.flags & MIG_RTPS_FLAG_E) != 0, &reason) != 0;
    };
    bool asserted = assertSample();
    // The fragments kept disagree with this one on the sizes: one of them
    // was damaged on its way. Kept, they would refuse every fragment of the
    // sample that the writer sends again; they go, and the sample starts
    // afresh from this fragment.
    if (!asserted && reason == COMMEND_FST_FAIL_REASON_INCONSISTENT) {
        (void)COMMENDFragmentedSampleTable_removeSampleBySn(table, &n, 1);
        asserted = assertSample();
    }
    // A table full of later samples must not keep out the one that delivery
    // waits for: the highest goes (it is asked for again) and this one
    // takes its place.
    REDASequenceNumber highest{};
    if (!asserted && reason == COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES &&
        COMMENDFragmentedSampleTable_lookupHighestSn(table, &highest) != 0 &&
        snCompare(highest, n) > 0) {
        (void)COMMENDFragmentedSampleTable_removeSampleBySn(table, &highest, 1);
        asserted = assertSample();
    }
    // A sample of more fragments than this reader takes comes the same way
    // each time it is sent: asked for again, it would be repaired and
    // dropped for good (a HEARTBEAT and ACKNACK pair for every round, the
    // writer's wait for acknowledgements never ending). It is given up, as
    // without a fragment table.
    if (!asserted && reason == COMMEND_FST_FAIL_REASON_TOO_MANY_FRAGMENTS) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "data sample");
        skipSample(r, n);
        r.count(kFragmentsDropped);
        return End::Normal;
    }
    if (!asserted) {
        if (reason == COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES) {
            COMMENDLog_debug(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                             "buffers for data sample. Dropping fragment and relying on on "
                             "reliability protocol to recover.");
        } else {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "data sample");
        }
        r.count(kFragmentsDropped);
        return End::Failed;
    }
    const REDABuffer data{static_cast<int32_t>(length), const_cast<char *>(cx.body + offset)};
    if (!COMMENDFragmentedSampleTable_addFragments(table, &n, start, count, &data, timestamp)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                            "Fragments");
        return End::Normal;
    }
    r.count(kSampleBytes, r.size);
    r.count(kFragments);
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_RECEIVED_FRAGMENTS_slluxdddu, kName,
                     static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid,
                     static_cast<int>(start), static_cast<int>(start + count - 1), n.high, n.low);
    ReassembledData whole;
    if (!whole.take(table, n)) {
        return End::Normal; // fragments are still missing
    }
    r.count(kSamples);
    r.count(kReassembled);
    if (missingEncapsulation(cx.flags, whole.data, kSubmodule)) {
        return End::Failed;
    }
    const uint8_t flags = r.readerRO->localReader.use43LargeDataFormat == 0
                              ? dataFlagsOfDataFrag(cx.flags)
                              : cx.flags;
    MIGGeneratorSample sample;
    whole.fill(&sample, n, virtualSn, r.writerGuidOctets(), flags, cx.extraFlags, timestamp);
    const int32_t reserved =
        snCompare(n, rw.explicitLastSn) > 0 ? COMMENDBitmap_getZeroCount(&rw.window, &n) : -1;
    (void)COMMENDBitmap_setBit(&rw.window, &n, 1);
    REDASequenceNumber firstUnreceived{};
    (void)COMMENDBitmap_getFirstBit(&rw.window, &firstUnreceived, 0);
    firstUnreceived = snFromInt64(snToInt64(firstUnreceived) - 1);
    int keep = 0;
    const bool accepted =
        offer(r, sample, n, firstUnreceived, reserved, &keep, whole.inlineQosLittleEndian);
    if (accepted) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_FULLY_RECEIVED_sxdu, kName, r.key->readerOid,
                         n.high, n.low);
        if (reserved != -1 && keep == 0) {
            rw.explicitLastSn = n;
        }
        r.advance();
        r.storeCommitted();
    }
    // An accepted sample's buffer went up with it when the reader queues
    // share the pool; a rejected one nobody took.
    const int giveBack = !accepted || r.readerRO->localReader.dataPoolShared == 0 ? 1 : 0;
    (void)COMMENDFragmentedSampleTable_removeSampleBySn(table, &n, giveBack);
    return End::Normal;
}

// ---- HEARTBEAT_FRAG ----

End onHeartbeatFrag(const Receive &r) {
    const MIGInterpreterContext &cx = *r.cx;
    WriterRW &rw = *r.rw;
    pavo::ByteReader in = bodyReader(cx);
    REDASequenceNumber n{};
    readSequenceNumber(in, &n);
    uint32_t lastFragment = in.readU32();
    if (!in.ok() || !snUsable(n)) {
        malformed("HEARTBEAT_FRAG");
        return End::Failed;
    }
    COMMENDFragmentedSampleTable *table = r.table();
    if (table == nullptr) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "support fragments. HB_FRAG dropped.");
        skipSample(r, n);
        return End::Normal;
    }
    MIGRtpsBitmap missing{};
    if (!COMMENDFragmentedSampleTable_getBitmap(table, &n, &missing)) {
        return End::Normal;
    }
    if (r.ro->legacyFragmentNumbering == 0) {
        if (lastFragment == 0) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                                 "unexpected last fragment sequence number");
            return End::Failed;
        }
        --lastFragment; // one-based on the wire
    }
    // Fragments after the announced one may still be on their way.
    const REDASequenceNumber last{0, lastFragment};
    MIGRtpsBitmap_truncate(&missing, &last);
    REDASequenceNumber anyMissing{};
    if (!MIGRtpsBitmap_getFirstBit(&missing, &anyMissing, 1)) {
        return End::Normal;
    }
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_SENDS_NACK_FRAG_slluxdu, kName,
                     static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid, n.high,
                     n.low);
    MIGGenerator *generator = r.facade()->generator;
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, rw.destinations, rw.destinationCount,
                                   r.ro->transportPriority, &r.readerRW->securityInfo, r.worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
        return End::Failed;
    }
    if (r.ro->legacyFragmentNumbering == 0) {
        ++missing.base.low;
    }
    clearPastNumBits(missing);
    const uint32_t nackCount = static_cast<uint32_t>(r.readerRW->nackFragCount) + 1;
    r.readerRW->nackFragCount = static_cast<int32_t>(nackCount);
    int32_t size = 0;
    const bool added = MIGGenerator_addNackFrag(
                           generator, &size, 0, r.key->readerOid, &r.key->remoteWriterGuid,
                           &rw.interceptorHandleState, &n, &missing, nackCount, r.worker) != 0;
    if (!added) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "NACK_FRAG");
    } else {
        r.count(kNackFrags);
        r.count(kNackFragBytes, size);
    }
    // Finished either way, so that the worker's message is closed.
    if (!MIGGenerator_finishMessage(generator, r.worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
        return End::Failed;
    }
    return added ? End::Normal : End::Failed;
}

// ---- APP_ACK_CONF ----

End onAppAckConf(const Receive &r) {
    const MIGInterpreterContext &cx = *r.cx;
    MIGRtpsAppAck confirmation;
    std::memset(&confirmation, 0, sizeof confirmation);
    const char *cursor = cx.body;
    if (cx.body == nullptr || MIGRtpsAppAck_setConfFromBuffer(&confirmation, &cursor, cx.remaining,
                                                              cx.flags) == nullptr) {
        malformed("APP_ACK_CONF");
        return End::Failed;
    }
    COMMENDReaderSampleListener *listener = r.sampleListener();
    if (listener->onAppAckConf != nullptr &&
        !listener->onAppAckConf(listener, r.ro, &confirmation, &r.now, r.worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "on application acknowledgment conf received");
        return End::Failed;
    }
    return End::Normal;
}

// ---- entry ----

bool protectionRefused(const Receive &r) {
    const bool isProtected = r.cx->insideDecodedSubmessage != 0;
    const bool required = r.readerRW->securityInfo.submessageProtected != 0;
    if (required && !isProtected) {
        COMMENDLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                            "received unprotected submessage on a secure DataReader");
        return true;
    }
    if (!required && isProtected) {
        COMMENDLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                            "received protected submessage on an insecure DataReader");
        return true;
    }
    return false;
}

End dispatch(const Receive &r) {
    switch (r.cx->submessageId) {
    case MIG_RTPS_HEARTBEAT:
    case MIG_RTPS_HEARTBEAT_BATCH:
    case MIG_RTPS_HEARTBEAT_SESSION:
        return onHeartbeat(r);
    case MIG_RTPS_GAP:
        return onGap(r);
    case MIG_RTPS_HEARTBEAT_FRAG:
        return onHeartbeatFrag(r);
    case MIG_RTPS_DATA_SESSION:
    case MIG_RTPS_DATA:
    case MIG_RTPS_DATA_BATCH:
        return onData(r);
    case MIG_RTPS_DATA_FRAG:
    case MIG_RTPS_DATA_FRAG_SESSION:
        return onDataFrag(r);
    case MIG_RTPS_APP_ACK_CONF:
        return onAppAckConf(r);
    case MIG_RTPS_HEARTBEAT_VIRTUAL:
        return onHeartbeatVirtual(r);
    default:
        return End::Normal;
    }
}

} // namespace

extern "C" int COMMENDSrReaderService_onSubmessage(struct MIGInterpreterListener *listener,
                                                   struct MIGInterpreterContext *submessage,
                                                   const MOXNtpTime *, const void *listenerData,
                                                   int32_t submessageLength,
                                                   struct REDAWorker *worker) {
    if (listener == nullptr || submessage == nullptr || listenerData == nullptr) {
        return 1;
    }
    COMMENDSrReaderService *s =
        reinterpret_cast<COMMENDSrReaderServiceSubmessageListener *>(listener)->service;
    const ReaderPrologue prologue{.writerCursor = s->remoteWriterCursor2,
                                  .writerTable = kWriters,
                                  .readerCursor = s->readerCursor2,
                                  .readerTable = kReaders,
                                  .submodule = kSubmodule,
                                  .refused = 1,
                                  .missingReaderLevel = MOX_LOG_BIT_WARN,
                                  .quietWithoutCursor = true,
                                  .keepWriter = true};
    Receive r;
    r.service = s;
    r.cx = submessage;
    r.size = submessageLength;
    r.worker = worker;
    r.writerReference = referenceOf(listenerData);
    r.readerReference = readerReferenceOf(listenerData);
    return receiveSubmessage(
        prologue, s->parent.facade->clock, *submessage, listenerData, worker, r, &Key::readerOid,
        [](const WriterRW &rw) {
            return rw.sampleListener != nullptr && rw.activityListener != nullptr;
        },
        [](Receive &received) { return !protectionRefused(received); },
        [](Receive &received) {
            received.now = clockNow(received.service);
            const End end = dispatch(received);
            // An empty table (a reader receiving whole DATAs keeps none) has
            // nothing below the lead to remove.
            if (end == End::Normal && received.table() != nullptr &&
                received.table()->sampleCount > 0) {
                const REDASequenceNumber lead = received.lead();
                (void)COMMENDFragmentedSampleTable_removeSamplesBelow(received.table(), &lead);
            }
            return 1;
        });
}
