// The best-effort reader service on the receive path: ordering, loss,
// reassembly and the listener calls for each submessage of a remote writer.
#include <algorithm>
#include <cstring>

#include "ber/BerSubmodule.h"
#include "cdr/cdr_log.h"
#include "clock/clock_clock.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_facade.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_listener.h"
#include "commend/commend_stat.h"
#include "commend/fragmentedSampleOrder.hpp"
#include "log/CommendLog.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsBitmap.h"
#include "mig/mig_rtpsMessage.h"
#include "mig/submessageCount.hpp"
#include "reda/sequenceNumber.hpp"
#include "service/ReaderPrologue.h"
#include "service/ReaderReceive.h"
#include "service/ServiceCursor.h"

namespace {

using namespace pavo::commend;

constexpr const char *kReaderTable = "ber reader";
constexpr const char *kRemoteWriterTable = "ber remoteWriter";
constexpr const char *kName = "COMMENDBeReaderService_onSubmessage";
constexpr int32_t kNoSession = -1;
// How far below the last number taken a sample may lie and still be a late
// or repeated datagram of the writer, which is dropped.
constexpr int64_t kReorderWindow = int64_t{1} << 16;

using WriterKey = COMMENDBeReaderServiceRemoteWriterKey;
using WriterRO = COMMENDBeReaderServiceRemoteWriterRO;
using WriterRW = COMMENDBeReaderServiceRemoteWriterRW;
using ReaderRO = COMMENDBeReaderServiceReaderRO;
using ReaderRW = COMMENDBeReaderServiceReaderRW;

using pavo::reda::snFromInt64;
using pavo::reda::snIsZero;
using pavo::reda::snToInt64;
using pavo::reda::snUsable;

// A loss count as the listener takes it: 0xFFFFFFFF when it does not fit.
uint32_t lossCount(int64_t d) {
    // Callers pass a positive distance between two sequence numbers, which is 64 bits wide and can
    // exceed the listener's 32-bit count. Without the test a gap of 0x100000005 numbers would be
    // cut down to 5.
    return d > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

// The working set of one submessage: the entry point fills in the call's own facts, and the
// handlers read everything else through the record pointers. The methods are const because they
// change the records behind those pointers, not the set itself. Two positions in rw drive the
// ordering: lastSn is the last number taken or settled, and lastVirtualSn is the last virtual
// number, which runs ahead of it when batches arrive. They are set together, by moveTo going
// forward and by startBelow going back.
struct Receive {
    COMMENDFacade *facade;
    const MIGInterpreterContext *context;
    const WriterKey *key;
    const WriterRO *ro;
    WriterRW *rw;
    const ReaderRO *readerRO;
    ReaderRW *readerRW;
    // Read once in dispatch and handed to each listener call, so all calls for one submessage
    // carry the same time. It is zero when the clock is absent or fails.
    MOXNtpTime now;
    COMMENDWorkerStat *stat;
    MOXClock *clock;
    int32_t submessageSize;
    REDAWorker *worker;
    // The reader's record, as the remote writer's listener carries it.
    REDAWeakReference readerReference;

    const COMMENDReaderSampleListener *listener() const { return rw->sampleListener; }
    COMMENDFragmentedSampleTable *table() const { return ro->fragmentedSampleTable; }

    // One index serves both arrays, so a word passed here must mean the same thing in the matched
    // writer's statistics and in the reader's.
    void add(int word, int64_t n) const {
        rw->matchedStatistics.words[word] += n;
        readerRW->statistics.words[word] += n;
    }
    // For counters kept as two adjacent words. The index names the first of them, and both grow by
    // the same amount.
    void addPair(int word, int64_t n) const {
        add(word, n);
        add(word + 1, n);
    }
    void droppedFragment() const { add(COMMEND_READER_STAT_FRAGMENTS_DROPPED, 1); }

    void active() const {
        if (rw->activityListener != nullptr && rw->activityListener->onRemoteWriterActive) {
            rw->activityListener->onRemoteWriterActive(
                const_cast<COMMENDReaderActivityListener *>(rw->activityListener),
                ro->activityReference, worker);
        }
    }
    // When a sample arrives after a gap, sn is the number at which reception resumes, not a lost
    // one. With 4 as the last number taken and 8 arriving, the listener gets sn 8 and count 3, for
    // 5, 6 and 7.
    void lost(const REDASequenceNumber &sn, uint32_t count) const {
        if (listener()->onLostData) {
            listener()->onLostData(const_cast<COMMENDReaderSampleListener *>(listener()), &sn,
                                   kNoSession, &now, count, ro, worker);
        }
    }
    // Tells the listener that the numbers before sn are settled although no sample came with them.
    // Only a GAP leads here; a delivered sample goes through onNewData instead.
    void commit(const REDASequenceNumber &sn) const {
        if (listener()->onCommitData) {
            listener()->onCommitData(const_cast<COMMENDReaderSampleListener *>(listener()), &sn,
                                     kNoSession, &now, ro, worker);
        }
    }
    // Hands one sample up. The inline QoS stream lives in this frame, so it lasts only until the
    // callback returns. A DATA leaves the byte order argument at -1, while a reassembled sample
    // passes the order kept with its inline QoS, since that list may have come with another
    // submessage than the one in context.
    void deliver(MIGGeneratorSample *sample, int32_t inlineQosLittleEndian = -1) const {
        MOXCdrStream inlineQosStream;
        addressReceivedSample(sample, *context, &inlineQosStream, inlineQosLittleEndian);
        // The stamp is taken before the callback, so time spent in the listener is not counted as
        // time spent here.
        if (stat != nullptr) { // no timing record: nothing to stamp
            stampTime(clock, stat, &COMMENDWorkerStat::timeHandedOff);
        }
        if (listener()->onNewData) {
            listener()->onNewData(const_cast<COMMENDReaderSampleListener *>(listener()), nullptr,
                                  nullptr, nullptr, sample, kNoSession, &now, ro, worker);
        }
    }
    // Whether the writer's fragment table holds a sample: an empty one (a
    // reader receiving whole DATAs keeps none) has nothing to remove.
    bool tableHoldsSamples() const { return table() != nullptr && table()->sampleCount > 0; }
    // The writer's position moved to sn: fragments at or below it can never
    // be delivered, so they go now rather than fill the table.
    void moveTo(const REDASequenceNumber &sn, const REDASequenceNumber &virtualSn) const {
        rw->lastSn = sn;
        rw->lastVirtualSn = virtualSn;
        if (tableHoldsSamples()) {
            // The removal takes what lies strictly below its bound, hence the + 1: moving to 7
            // removes below 8, and so the entry for 7 itself as well.
            const REDASequenceNumber above = snFromInt64(snToInt64(sn) + 1);
            COMMENDFragmentedSampleTable_removeSamplesBelow(table(), &above);
        }
    }
    const MOXNtpTime *sourceTimestamp() const {
        return context->haveTimestamp ? &context->timestamp : nullptr;
    }
    // A participant's announcement is its state: when its writer starts
    // again under the same GUID, its numbers start again too. A lower number
    // stamped later than the last sample taken is that new run (an old or
    // reordered datagram of the same run carries an earlier stamp); the
    // writer's position starts again just below it.
    bool restartedBelow(const REDASequenceNumber &sn) const {
        const uint32_t writer = key->remoteWriterGuid.objectId;
        if (writer != MIG_RTPS_OBJECT_ID_WRITER_SDP_PARTICIPANT &&
            writer != MIG_RTPS_OBJECT_ID_WRITER_SDP2_PARTICIPANT) {
            return false;
        }
        const MOXNtpTime *stamp = sourceTimestamp();
        const MOXNtpTime &last = rw->lastSourceTimestamp;
        // A restart needs proof from both stamps: one on this datagram and one remembered from an
        // earlier sample, where 0/0 means none was remembered. An equal stamp is a repeat, not a
        // restart. Numbers under 1 are refused because the position is then set to sn - 1, which
        // must not be negative.
        if (snToInt64(sn) < 1 || stamp == nullptr || (last.sec == 0 && last.frac == 0) ||
            MOXNtpTime_compare(*stamp, last) <= 0) {
            return false;
        }
        startBelow(sn);
        return true;
    }
    // A number this far below the last one taken is no late or repeated
    // datagram: that last number was damaged on its way (one octet of a
    // sequence number's high word suffices) or the writer counts afresh.
    // Were it dropped, so would be every sample of the writer from then on;
    // the writer's position starts again just below it.
    bool farBelowLast(const REDASequenceNumber &sn) const {
        // With 100000 as the last number, 5 lies 99995 below, beyond the window of 65536, so the
        // position becomes 4 and 5 is taken as the next sample. With 70000 as the last number,
        // 5000 lies only 65000 below and is treated as late. A true result has already changed the
        // position, so call this only when the sample will go on to be processed.
        if (snToInt64(rw->lastSn) - snToInt64(sn) <= kReorderWindow) {
            return false;
        }
        startBelow(sn);
        return true;
    }
    // Sets both positions to sn - 1, so that sn is the next expected number and the jump back
    // reports no loss. The table is cleared first because its bound comes from the old lastSn,
    // which the assignments below overwrite.
    void startBelow(const REDASequenceNumber &sn) const {
        if (tableHoldsSamples()) {
            const REDASequenceNumber above = snFromInt64(snToInt64(rw->lastSn) + 1);
            COMMENDFragmentedSampleTable_removeSamplesBelow(table(), &above);
        }
        const REDASequenceNumber below = snFromInt64(snToInt64(sn) - 1);
        rw->lastSn = below;
        rw->lastVirtualSn = below;
    }
};

// A best-effort reader requests no repairs, so the range of numbers in a heartbeat is not used.
// What counts is whether the writer sends batches and whether it asserts its liveliness.
void onHeartbeat(const Receive &r) {
    const MIGInterpreterContext &cx = *r.context;
    // Noted before the liveliness test, so that a batch heartbeat without that flag still turns
    // batch mode on. onGap then stops deriving losses from this writer's gaps.
    if (cx.submessageId == MIG_RTPS_HEARTBEAT_BATCH) {
        r.rw->batchMode = 1;
    }
    if ((cx.flags & MIG_RTPS_FLAG_LIVELINESS) == 0) {
        return;
    }
    // Only sources above version 1.0 have their count compared. For older ones each heartbeat with
    // the liveliness flag counts as activity.
    if (cx.sourceVersion > 0x0100) {
        pavo::ByteReader reader = bodyReader(cx);
        // A plain HEARTBEAT has its first and last sequence numbers, 8 octets each, before the
        // count. The batch and session forms have 16 octets more there.
        reader.skip(cx.submessageId == MIG_RTPS_HEARTBEAT ? 16 : 32);
        const uint32_t count = reader.readU32();
        if (!reader.ok()) {
            return;
        }
        // Serial-number order: a repeat or an older count is not taken.
        if (!pavo::mig::countIsNew(r.rw->lastHeartbeatCount, count)) {
            return;
        }
        // Stored only once the count has been accepted, so a repeated datagram neither moves the
        // count nor reports activity again.
        r.rw->lastHeartbeatCount = static_cast<int32_t>(count);
    }
    r.active();
}

// A GAP lists numbers that will not come and are no loss: all from gapStart up to the base of the
// set, and those whose bit is set. Numbers skipped before gapStart, or left unset inside the set,
// were sent and missed. Example: the last number is 10, gapStart 12, base 13, with bits for 13 and
// 15. Then 11 and 14 are lost, the count is 2, the position moves to 15, and 16 is committed.
void onGap(const Receive &r) {
    const MIGInterpreterContext &cx = *r.context;
    pavo::ByteReader reader = bodyReader(cx);
    REDASequenceNumber gapStart{};
    MIGRtpsBitmap gapList{};
    // The set follows the 8 octets of gapStart. The bitmap is parsed from a raw pointer with its
    // own swap flag, not through the reader, so this offset must agree with what
    // readSequenceNumber consumes.
    const char *cursor = cx.body + 8;
    const int swap = reader.order() != pavo::kHostOrder ? 1 : 0;
    // The order of the tests matters: remaining() has to be evaluated after gapStart was read, so
    // that it gives the room left for the set. Both numbers must be usable before any arithmetic
    // is done on them.
    if (!readSequenceNumber(reader, &gapStart) ||
        !MIGRtpsBitmap_deserialize(&gapList, &cursor, static_cast<int32_t>(reader.remaining()),
                                   swap) ||
        !snUsable(gapStart) || !snUsable(gapList.base)) {
        COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "GAP bitmap");
        return;
    }
    REDASequenceNumber gapLast{};
    MIGRtpsBitmap_getLastBit(&gapList, &gapLast, 1); // base - 1 when no bit is set
    // The matched writer's array and the reader's array name their GAP counters by separate
    // constants, so add and addPair, which use one index for both, do not serve here.
    r.rw->matchedStatistics.words[COMMEND_MATCHED_PUBLICATION_STAT_GAPS] += 1;
    r.rw->matchedStatistics.words[COMMEND_MATCHED_PUBLICATION_STAT_GAPS + 1] += 1;
    r.rw->matchedStatistics.words[COMMEND_MATCHED_PUBLICATION_STAT_GAP_BYTES] += r.submessageSize;
    r.rw->matchedStatistics.words[COMMEND_MATCHED_PUBLICATION_STAT_GAP_BYTES + 1] +=
        r.submessageSize;
    r.readerRW->statistics.words[COMMEND_LOCAL_READER_STAT_GAPS] += 1;
    r.readerRW->statistics.words[COMMEND_LOCAL_READER_STAT_GAPS + 1] += 1;
    r.readerRW->statistics.words[COMMEND_LOCAL_READER_STAT_GAP_BYTES] += r.submessageSize;
    r.readerRW->statistics.words[COMMEND_LOCAL_READER_STAT_GAP_BYTES + 1] += r.submessageSize;
    // A gap that ends at or below the position brings nothing new. It is counted in the statistics
    // but calls no listener.
    if (REDASequenceNumber_compare(&gapLast, &r.rw->lastSn) <= 0) {
        return;
    }
    // Loss needs a starting point, so nothing is reported before a first number has been taken,
    // nor once the writer is known to send batches. The position still moves in both cases.
    if (r.rw->batchMode == 0 && !snIsZero(r.rw->lastSn)) {
        const int64_t expected = snToInt64(r.rw->lastSn) + 1;
        int64_t count = 0;
        // Numbers the set covers but does not list are lost.
        for (int64_t n = std::max(expected, snToInt64(gapList.base)); n <= snToInt64(gapLast);
             ++n) {
            const REDASequenceNumber number = snFromInt64(n);
            int bit = 0;
            if (MIGRtpsBitmap_getBit(&gapList, &bit, &number) && bit == 0) {
                ++count;
            }
        }
        // Numbers between the expected one and gapStart, which the loop does not cover. The value
        // is negative when the gap starts at or before a number already taken, and then adds
        // nothing.
        const int64_t beforeStart = snToInt64(gapStart) - expected;
        if (beforeStart >= 0 && beforeStart <= 0xFFFFFFFFll) {
            count += beforeStart;
        }
        if (count != 0) {
            r.lost(gapStart, lossCount(count));
        }
    }
    // The loss is reported first, then the position moves, then the commit goes out, so the
    // listener hears of missing numbers before being told that everything up to gapLast is
    // settled.
    r.moveTo(gapLast, gapLast);
    r.commit(snFromInt64(snToInt64(gapLast) + 1));
}

[[gnu::noinline]] bool dropChecked(const Receive &r, const REDASequenceNumber &sn,
                                   uint32_t fragment) {
    // The settings belong to the reader, but the start time of the test is kept for each remote
    // writer. DATA passes fragment 0 and DATA_FRAG passes its starting fragment number, which also
    // selects the log text.
    if (!COMMENDLocalReaderRW_checkDropSample(&r.readerRW->parent, &r.now, &r.rw->dropTestStartTime,
                                              &sn, fragment)) {
        return false;
    }
    const WriterKey &k = *r.key;
    if (fragment == 0) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_TEST_DROPPED_DATA_sxduxxxx, kName,
                         k.readerObjectId, sn.high, sn.low, k.remoteWriterGuid.hostId,
                         k.remoteWriterGuid.appId, k.remoteWriterGuid.instanceId,
                         k.remoteWriterGuid.objectId);
    } else {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_TEST_DROPPED_DATA_FRAG_slluxduxxxx, kName,
                         static_cast<long long>(r.now.sec), r.now.frac, k.readerObjectId, sn.high,
                         sn.low, k.remoteWriterGuid.hostId, k.remoteWriterGuid.appId,
                         k.remoteWriterGuid.instanceId, k.remoteWriterGuid.objectId);
    }
    return true;
}

// In line: a reader with no drop test (settings 0: the check drops nothing
// and keeps its start) makes no call.
[[gnu::always_inline]] inline bool dropTest(const Receive &r, const REDASequenceNumber &sn,
                                            uint32_t fragment) {
    return r.readerRW->parent.dropTestSettings != 0 && dropChecked(r, sn, fragment);
}

// The inline QoS and the payload's offset, as readInlineQos gives them. A
// submessage without the Q flag whose octetsToInlineQos lies inside its body
// (every whole DATA of most writers) is read here, in line; any other goes
// through readInlineQos, its list skipped and its faults logged there.
[[gnu::always_inline]] inline bool inlineQosOf(const MIGInterpreterContext &cx,
                                               REDABuffer *inlineQos, uint32_t *payloadOffset) {
    // Without inline QoS the payload starts where the list would have been. An offset equal to
    // remaining is accepted and gives an empty payload. The comparison is done signed because
    // remaining is signed.
    if ((cx.flags & MIG_RTPS_DATA_FLAG_Q) == 0 && cx.body != nullptr &&
        int32_t{cx.octetsToInlineQos} <= cx.remaining) {
        *inlineQos = REDABuffer{0, nullptr};
        *payloadOffset = cx.octetsToInlineQos;
        return true;
    }
    return readInlineQos(cx, inlineQos, payloadOffset, kSubmodule);
}

// Takes one whole sample or batch. The steps are ordered: parse and check the numbers, decide
// whether the number is new, report loss, locate the payload, deliver, and only then move the
// position. Apart from a restart, which sets the position back at once, a return before the end
// leaves the position where it was.
void onData(const Receive &r) {
    const MIGInterpreterContext &cx = *r.context;
    pavo::ByteReader reader = bodyReader(cx);
    REDASequenceNumber sn{};
    if (!readSequenceNumber(reader, &sn)) {
        return;
    }
    if (dropTest(r, sn, 0)) {
        return;
    }
    REDASequenceNumber virtualSn = sn;
    uint32_t offsetToLast = 0;
    uint32_t batchSampleCount = 1;
    const char *kind = "DATA";
    // The batch and session forms carry more fields after the first sequence number, and the reads
    // must follow that order. Their results are not tested one by one; the reader.ok() below
    // covers them together.
    if (cx.submessageId == MIG_RTPS_DATA_BATCH) {
        kind = "DATA_BATCH";
        readSequenceNumber(reader, &virtualSn);
        offsetToLast = reader.readU32();
        batchSampleCount = reader.readU32();
        r.rw->batchMode = 1;
    } else if (cx.submessageId == MIG_RTPS_DATA_SESSION) {
        kind = "DATA_SESSION";
        readSequenceNumber(reader, &virtualSn);
    }
    if (!reader.ok()) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                        static_cast<int>(cx.remaining), static_cast<int>(reader.offset()));
        return;
    }
    // The bound is written as a subtraction so that the test itself cannot overflow. It ensures
    // that virtualSn + offsetToLast, computed at the end for a batch, is still a usable number.
    if (!snUsable(sn) || !snUsable(virtualSn) ||
        snToInt64(virtualSn) > pavo::reda::kSnUsableMax - int64_t{offsetToLast}) {
        COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "sequence number");
        return;
    }
    if (!batchCountsFit(offsetToLast, batchSampleCount)) {
        COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "DATA_BATCH sample count");
        return;
    }
    // The text's "%#010d" is not a checked format: the template goes through a
    // pointer.
    const MOXLogMessage *received = &COMMEND_LOG_RECEIVED_llduxxsduddxxxxx;
    COMMENDLog_debug(kSubmodule, received, static_cast<long long>(r.now.sec), r.now.frac,
                     r.key->readerObjectId, kind, sn.high, sn.low, virtualSn.high, virtualSn.low,
                     r.key->remoteWriterGuid.hostId, r.key->remoteWriterGuid.appId,
                     r.key->remoteWriterGuid.instanceId, r.key->remoteWriterGuid.objectId);
    // Only a plain DATA may set the position back; a batch or session number below the last one is
    // rejected. The two restart checks change state, so they run only when the number really is
    // lower.
    const int order = REDASequenceNumber_compare(&sn, &r.rw->lastSn);
    const bool restarted = order < 0 && cx.submessageId == MIG_RTPS_DATA &&
                           (r.restartedBelow(sn) || r.farBelowLast(sn));
    if (order <= 0 && !restarted) {
        r.addPair(COMMEND_READER_STAT_REJECTED_SAMPLES, 1);
        r.addPair(COMMEND_READER_STAT_REJECTED_BYTES, r.submessageSize);
        // A repeat of the very last sample still shows that the writer is alive. An older number
        // may be a datagram long on its way, so it reports no activity.
        if (order == 0) {
            r.active();
        }
        return;
    }
    r.addPair(COMMEND_READER_STAT_SAMPLES, 1);
    r.addPair(COMMEND_READER_STAT_BYTES, r.submessageSize);

    // Loss is measured in virtual numbers, since one batch covers several. If the last virtual
    // number is 6 and a batch starts at 10, then 7 is expected and 3 are lost. Before any number
    // was taken, the only evidence is an unfinished fragmented sample: with 3 as the lowest in the
    // table and a DATA numbered 6, the count is 3.
    bool checkLoss = true;
    REDASequenceNumber expected{};
    if (snIsZero(r.rw->lastVirtualSn)) {
        checkLoss = r.table() != nullptr &&
                    COMMENDFragmentedSampleTable_lookupLowestSn(r.table(), &expected) &&
                    REDASequenceNumber_compare(&expected, &sn) < 0;
    } else {
        expected = snFromInt64(snToInt64(r.rw->lastVirtualSn) + 1);
    }
    // A number below the expected one reports no loss.
    if (const int64_t d = snToInt64(virtualSn) - snToInt64(expected); checkLoss && d > 0) {
        r.lost(sn, lossCount(d));
        if (r.tableHoldsSamples()) {
            COMMENDFragmentedSampleTable_removeSamplesBelow(r.table(), &sn);
        }
    }

    REDABuffer inlineQos{};
    uint32_t offset = 0;
    if (!inlineQosOf(cx, &inlineQos, &offset)) {
        return;
    }
    const uint32_t remaining = static_cast<uint32_t>(cx.remaining);
    REDABuffer sampleInfo{0, nullptr};
    // A batch puts a 4-octet length and then the sample information before the payload. With 100
    // octets remaining and the length at offset 20, a length of 30 puts the information at 24 to
    // 53 and the payload at 54, 46 octets long.
    if (cx.submessageId == MIG_RTPS_DATA_BATCH) {
        if (remaining - offset < 4) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                            static_cast<int>(remaining - offset), 4);
            return;
        }
        pavo::ByteReader infoReader = bodyReader(cx);
        infoReader.skip(offset);
        const uint32_t toEncapsulation = readBatchInfoLength(infoReader, remaining - offset - 4);
        offset += 4;
        // Compared with the room left, not added to offset first, so a huge length cannot wrap
        // around and pass.
        if (toEncapsulation > remaining - offset) {
            COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s,
                            "octets to encapsulation ID is too big");
            return;
        }
        sampleInfo =
            REDABuffer{static_cast<int32_t>(toEncapsulation), const_cast<char *>(cx.body + offset)};
        offset += toEncapsulation;
    }
    // The buffer points into the received datagram; nothing is copied here. const_cast is needed
    // only because REDABuffer holds a plain char pointer.
    REDABuffer payload{static_cast<int32_t>(remaining - offset),
                       const_cast<char *>(cx.body + offset)};
    if (missingEncapsulation(cx.flags, payload, kSubmodule)) {
        return;
    }
    MIGGeneratorSample sample;
    clearForReceivedSet(sample);
    MIGGeneratorSample_set(&sample, &sn, nullptr, &virtualSn, offsetToLast, nullptr,
                           r.sourceTimestamp(), nullptr, cx.flags, cx.extraFlags, nullptr, &payload,
                           &inlineQos,
                           cx.submessageId == MIG_RTPS_DATA_BATCH ? &sampleInfo : nullptr, nullptr);
    sample.batchSampleCount = batchSampleCount;
    r.deliver(&sample);
    // Kept for restartedBelow to compare against. A sample without a timestamp leaves the earlier
    // stamp in place.
    if (const MOXNtpTime *stamp = r.sourceTimestamp(); stamp != nullptr) {
        r.rw->lastSourceTimestamp = *stamp;
    }

    // Copies the number as it lies in memory, high and low part, over the statistics words, so
    // whoever reads this entry must take it as a REDASequenceNumber and not as a count.
    std::memcpy(&r.rw->matchedStatistics.words[COMMEND_MATCHED_PUBLICATION_STAT_LAST_SN], &sn,
                sizeof sn);
    // A batch ends at its last sample's virtual number: virtualSn 10 with offsetToLast 4 gives 14,
    // and the next batch is expected to start at 15. The bound checked above keeps this sum
    // usable.
    const REDASequenceNumber lastVirtual =
        cx.submessageId == MIG_RTPS_DATA_BATCH
            ? snFromInt64(snToInt64(virtualSn) + static_cast<int64_t>(offsetToLast))
            : sn;
    r.moveTo(sn, lastVirtual);
}

// Makes room for sn by dropping the lowest entries, each reported lost; false
// when the fragment must be dropped.
bool assertWithEviction(const Receive &r, const REDASequenceNumber &sn, int32_t sampleSize,
                        int32_t fragmentSize, const REDABuffer *inlineQos) {
    COMMENDFragmentedSampleTable *table = r.table();
    // Each pass either returns or removes one entry, so the loop ends at the latest when the table
    // is empty.
    for (;;) {
        int32_t reason = -1;
        if (assertFragmentedSample(table, sn, sampleSize, fragmentSize, inlineQos,
                                   (r.context->flags & MIG_RTPS_FLAG_E) != 0, &reason)) {
            return true;
        }
        // Removing entries helps only against a lack of room. Any other reason would come back
        // after each removal and empty the table for nothing.
        if (reason != COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES) {
            r.droppedFragment();
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "data sample");
            return false;
        }
        REDASequenceNumber lowest{};
        // Nothing is left to remove and there is still no room, so this sample cannot be held at
        // all.
        if (!COMMENDFragmentedSampleTable_lookupLowestSn(table, &lowest)) {
            r.droppedFragment();
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                 "data sample. Fragment table too small.");
            return false;
        }
        // The new fragment belongs to a sample older than all those held, so it is the one given
        // up, and newer samples keep their fragments.
        if (REDASequenceNumber_compare(&lowest, &sn) > 0) {
            r.droppedFragment();
            COMMENDLog_debug(kSubmodule, &COMMEND_LOG_RECEIVED_OLD_SAMPLE_sxXX, kName,
                             r.key->readerObjectId, static_cast<unsigned>(sn.high), sn.low);
            return false;
        }
        COMMENDFragmentedSampleTable_removeSampleBySn(table, &lowest, 1);
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_REMOVED_FROM_FST_sxXX, kName,
                         r.key->readerObjectId, static_cast<unsigned>(lowest.high), lowest.low);
        // The position only moves forward: an entry not above it was settled.
        if (REDASequenceNumber_compare(&lowest, &r.rw->lastSn) > 0) {
            // With 10 as the last number and 13 evicted, 11, 12 and 13 are reported as 3 lost,
            // with 14 as the number to resume at. With no number taken so far, only the evicted
            // sample itself can be counted.
            const uint32_t count =
                snIsZero(r.rw->lastSn) ? 1 : lossCount(snToInt64(lowest) - snToInt64(r.rw->lastSn));
            r.lost(snFromInt64(snToInt64(lowest) + 1), count);
            // Settles the evicted number, so that later fragments of it are dropped as old and its
            // loss is not reported a second time.
            r.moveTo(lowest, lowest);
        }
    }
}

// Out of line: the reassembly's locals stay out of the frame of the DATA
// path it would be inlined into.
[[gnu::noinline]] void onDataFrag(const Receive &r) {
    // Collects fragments in the writer's table and, once a sample is whole, takes it through the
    // same steps as onData: loss, delivery, then the position. Until then the position stays put,
    // except when an eviction or a far lower number moves it.
    const MIGInterpreterContext &cx = *r.context;
    pavo::ByteReader reader = bodyReader(cx);
    REDASequenceNumber sn{};
    readSequenceNumber(reader, &sn);
    REDASequenceNumber virtualSn = sn;
    if (cx.submessageId == MIG_RTPS_DATA_FRAG_SESSION) {
        readSequenceNumber(reader, &virtualSn);
    }
    const uint32_t start = reader.readU32();
    // One test for all the reads above, whose own results are ignored.
    if (!reader.ok()) {
        r.droppedFragment();
        return;
    }
    if (!snUsable(sn) || !snUsable(virtualSn)) {
        COMMENDLog_warn(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "sequence number");
        r.droppedFragment();
        return;
    }
    if (dropTest(r, sn, start)) {
        r.droppedFragment();
        return;
    }
    const int order = REDASequenceNumber_compare(&sn, &r.rw->lastSn);
    // When farBelowLast is true it has already set the position to sn - 1, so the fragment goes on
    // as one of a new sample although order still holds the old, negative comparison.
    if (order < 0 && !r.farBelowLast(sn)) {
        r.droppedFragment();
        return;
    }
    // The sample with this number was already delivered or settled, so this is a trailing or
    // repeated fragment. It shows that the writer is alive and is not counted as dropped.
    if (order == 0) {
        r.active();
        return;
    }
    COMMENDFragmentedSampleTable *table = r.table();
    // A reader without a table cannot reassemble. Samples missed before this one are reported:
    // with 4 as the last number and 6 arriving, 5 is lost. Moving to sn then sends the further
    // fragments of the same sample down the order == 0 path, so the warning and the loss come once
    // for each sample.
    if (table == nullptr) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "support fragments. Message dropped.");
        if (!snIsZero(r.rw->lastSn)) {
            const int64_t d = snToInt64(sn) - (snToInt64(r.rw->lastSn) + 1);
            if (d > 0) {
                r.lost(sn, lossCount(d));
            }
        }
        r.moveTo(sn, sn);
        r.droppedFragment();
        return;
    }
    const uint16_t inSubmessage = reader.readU16();
    const uint16_t fragmentSize = reader.readU16();
    const uint32_t sampleSize = reader.readU32();
    if (!reader.ok()) {
        r.droppedFragment();
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                        "DATA_FRAG deserialized sizes are inconsistent. Dropping fragment...");
        return;
    }
    // Fragment numbers count from 1 and the end is inclusive: start 5 with 3 fragments in the
    // submessage covers 5 to 7.
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_RECEIVED_FRAGMENTS_sxddXX, kName,
                     r.key->readerObjectId, static_cast<int>(start),
                     static_cast<int>(start + inSubmessage - 1), static_cast<unsigned>(sn.high),
                     sn.low);
    // The size limit depends on the remote writer's object id and on the reader's limit for
    // built-in samples.
    const uint32_t endpointMax = endpointMaxSampleSize(r.key->remoteWriterGuid.objectId,
                                                       r.readerRW->parent.builtinSampleSizeMax);
    // Checked before the table is asked for room, so that inconsistent sizes neither reserve an
    // entry nor evict another sample.
    if (!COMMENDFragmentedSampleTable_checkSizes(table, sampleSize, endpointMax, fragmentSize,
                                                 inSubmessage, start)) {
        r.droppedFragment();
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                        "DATA_FRAG deserialized sizes are inconsistent. Dropping fragment...");
        return;
    }
    // With readerSwitch set, only a submessage that starts at the first fragment supplies the
    // timestamp; later ones pass null.
    const MOXNtpTime *timestamp =
        r.readerRW->parent.readerSwitch != 0 && start > 1 ? nullptr : r.sourceTimestamp();
    REDABuffer inlineQos{};
    uint32_t offset = 0;
    if (!readInlineQos(cx, &inlineQos, &offset, kSubmodule)) {
        return;
    }
    const int64_t dataLength = dataFragLength(static_cast<uint32_t>(cx.remaining) - offset,
                                              inSubmessage, fragmentSize, sampleSize);
    // The length is signed and 64 bits wide so that a negative value can say that the octets
    // present do not match the announced fragments.
    if (dataLength < 0) {
        r.droppedFragment();
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                             "DATA_FRAG deserialized sizes are inconsistent with the size of the "
                             "submessage. Dropping fragment...");
        return;
    }
    // The helper counts and logs a refused fragment itself, so nothing is added here. It may also
    // have reported losses and moved the position, which is why lastSn is read afresh further
    // down.
    if (!assertWithEviction(r, sn, static_cast<int32_t>(sampleSize), fragmentSize,
                            inlineQos.length > 0 ? &inlineQos : nullptr)) {
        return;
    }
    const REDABuffer data{static_cast<int32_t>(dataLength), const_cast<char *>(cx.body + offset)};
    if (!COMMENDFragmentedSampleTable_addFragments(table, &sn, start, inSubmessage, &data,
                                                   timestamp)) {
        r.droppedFragment();
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                            "Fragments");
        return;
    }
    // Fragments and octets are counted for each submessage stored, but the sample counters only
    // once the sample is whole.
    r.add(COMMEND_READER_STAT_FRAGMENTS_STORED, 1);
    r.addPair(COMMEND_READER_STAT_BYTES, r.submessageSize);

    ReassembledData whole;
    // False while the sample cannot be handed up yet; its entry stays in the table for the next
    // fragments.
    if (!whole.take(table, sn)) {
        return;
    }
    r.addPair(COMMEND_READER_STAT_SAMPLES, 1);
    r.add(COMMEND_READER_STAT_FRAGMENTED_SAMPLES, 1);
    if (missingEncapsulation(cx.flags, whole.data, kSubmodule)) {
        return;
    }
    // The sample goes up as if it had come in one DATA, and RTPS gives some flag bits a different
    // meaning in DATA_FRAG than in DATA. They are therefore translated, unless the reader uses the
    // other large data format, where they pass unchanged.
    const uint8_t flags =
        r.readerRO->parent.use43LargeDataFormat == 0 ? dataFlagsOfDataFrag(cx.flags) : cx.flags;
    MIGGeneratorSample sample;
    whole.fill(&sample, sn, virtualSn, keyHashOfPrefix(cx.sourceGuidPrefix), flags, cx.extraFlags,
               r.sourceTimestamp());

    REDASequenceNumber expected{};
    // The finished sample is still in the table, so the lookup finds it or a lower one. With 3
    // also unfinished and 5 now whole, d is 2. If 5 is the lowest, d is 0 and no loss is reported.
    if (snIsZero(r.rw->lastSn)) {
        COMMENDFragmentedSampleTable_lookupLowestSn(table, &expected);
    } else {
        expected = snFromInt64(snToInt64(r.rw->lastSn) + 1);
    }
    if (const int64_t d = snToInt64(sn) - snToInt64(expected); d > 0) {
        r.lost(sn, lossCount(d));
        // Once reported lost, the older partial samples must not be completed later, so they go
        // before the new sample is delivered.
        COMMENDFragmentedSampleTable_removeSamplesBelow(table, &sn);
    }
    r.deliver(&sample, whole.inlineQosLittleEndian);
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_FULLY_RECEIVED_sxXX, kName, r.key->readerObjectId,
                     static_cast<unsigned>(sn.high), sn.low);
    // With a shared pool the buffer went up with the sample.
    COMMENDFragmentedSampleTable_removeSampleBySn(table, &sn,
                                                  r.readerRO->parent.dataPoolShared == 0 ? 1 : 0);
    // Comes after the explicit removal above, because moveTo would also drop the entry for sn, but
    // without the choice of whether its buffer is released.
    r.moveTo(sn, sn);
}

// A submessage whose protection does not match what the reader requires,
// logged.
[[gnu::noinline]] void refuseProtection(bool isProtected) {
    if (!isProtected) {
        COMMENDLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                            "received unprotected submessage on a secure DataReader");
    } else {
        COMMENDLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                            "received protected submessage on an insecure DataReader");
    }
}

// In line: a submessage protected as the reader requires (the usual case)
// makes no call.
[[gnu::always_inline]] inline bool protectionRefused(const Receive &r) {
    // Both mismatches are refused: a plain submessage where protection is required, and a
    // protected one where it is not. Comparing with 0 first turns the stored flag into a bool, so
    // any nonzero setting counts as required.
    const bool isProtected = r.context->insideDecodedSubmessage != 0;
    if ((r.readerRW->protectedSubmessagesRequired != 0) == isProtected) {
        return false;
    }
    refuseProtection(isProtected);
    return true;
}

int dispatch(Receive &r) {
    // A failed clock does not stop reception; the submessage is then handled with time 0.
    if (r.facade->clock == nullptr || !r.facade->clock->getTime(r.facade->clock, &r.now)) {
        r.now = MOXNtpTime{0, 0};
    }
    const MIGInterpreterContext *context = r.context;
    switch (context->submessageId) {
    case MIG_RTPS_HEARTBEAT:
    case MIG_RTPS_HEARTBEAT_BATCH:
    case MIG_RTPS_HEARTBEAT_SESSION:
        onHeartbeat(r);
        break;
    case MIG_RTPS_GAP:
        onGap(r);
        break;
    case MIG_RTPS_DATA_SESSION:
    case MIG_RTPS_DATA:
    case MIG_RTPS_DATA_BATCH:
        onData(r);
        break;
    case MIG_RTPS_DATA_FRAG:
    case MIG_RTPS_DATA_FRAG_SESSION:
        onDataFrag(r);
        break;
    default:
        break;
    }
    // Also returned for submessage kinds that have no handler here and for those a handler
    // dropped, so the result says nothing about delivery.
    return 1;
}

} // namespace

extern "C" int COMMENDBeReaderService_onSubmessage(struct MIGInterpreterListener *listener,
                                                   struct MIGInterpreterContext *context,
                                                   const MOXNtpTime *, const void *parameter,
                                                   int32_t submessageSize,
                                                   struct REDAWorker *worker) {
    if (listener == nullptr || context == nullptr || parameter == nullptr) {
        return 0;
    }
    // The cast works only while the interpreter's listener sits at the very start of
    // COMMENDBeReaderServiceListener.
    COMMENDBeReaderService *s =
        reinterpret_cast<COMMENDBeReaderServiceListener *>(listener)->service;
    const ReaderPrologue prologue{.writerCursor = s->receiveRemoteWriterCursor,
                                  .writerTable = kRemoteWriterTable,
                                  .readerCursor = s->receiveReaderCursor,
                                  .readerTable = kReaderTable,
                                  .submodule = kSubmodule,
                                  .keepWriter = true};
    // Starts with all pointers null. The record pointers and stat are not set here;
    // receiveSubmessage gets r and has to fill in the records before the last two functions run,
    // as both read through them.
    Receive r{};
    r.clock = s->parent.facade->clock;
    r.facade = s->parent.facade;
    r.context = context;
    r.submessageSize = submessageSize;
    r.worker = worker;
    r.readerReference = readerReferenceOf(parameter);
    // The three functions are the test for a usable writer, the protection check and the handler.
    // The first is what lets Receive use listener() without a null check, and the second has to
    // pass before dispatch touches any sequence state.
    return receiveSubmessage(
        prologue, r.clock, *context, parameter, worker, r, &WriterKey::readerObjectId,
        [](const WriterRW &rw) { return rw.sampleListener != nullptr; },
        [](Receive &received) { return !protectionRefused(received); },
        [](Receive &received) { return dispatch(received); });
}
