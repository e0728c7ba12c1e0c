// The reliable reader's acknowledgements: the answer to a HEARTBEAT (at
// once on the receive path or later from the ack-once event), the ACKNACKs
// built from the window with the numbers requested within a round-trip time
// left out, and the periodic ACKNACK that asks a new writer for its history.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "commend/commend_facadeSend.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "reda/skiplistSearch.hpp"
#include "rtps_wire/wire.hpp"
#include "srr/SrReaderImpl.h"
#include "srw/SrCursor.h"

namespace {

using namespace pavo::commend;
using namespace pavo::commend::srr;

constexpr const char *kAnswerName = "COMMENDSrReaderService_onSubmessage";
constexpr const char *kEventName = "COMMENDSrReaderService_onAckOnceEvent";
constexpr const char *kSendName = "COMMENDSrReaderService_sendAckNacks";

constexpr Counter kAcks = SRR_COUNTER(acksSentCount);
constexpr Counter kAckBytes = SRR_COUNTER(acksSentBytes);
constexpr Counter kNacks = SRR_COUNTER(nacksSentCount);
constexpr Counter kNackBytes = SRR_COUNTER(nacksSentBytes);
constexpr Counter kNackFrags = SRR_PLAIN_COUNTER(nackFragsSentCount);
constexpr Counter kNackFragBytes = SRR_PLAIN_COUNTER(nackFragsSentBytes);

using pavo::rtps::kFlagFinal;
using pavo::rtps::kFlagPureNack;

enum class Sent { Ack, Nack, NotSent };

void traceSet(const char *name, const MOXNtpTime &now, const Key &key, const MIGRtpsBitmap &set,
              int32_t count, Sent sent) {
    const MIGRtpsGuid &g = key.remoteWriterGuid;
    const auto sec = static_cast<long long>(now.sec);
    switch (sent) {
    case Sent::Ack:
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_SENT_ACK_slluxduddxxxx, name, sec, now.frac,
                         key.readerOid, set.base.high, set.base.low, set.numBits, count, g.hostId,
                         g.appId, g.instanceId, g.objectId);
        break;
    case Sent::Nack:
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_SENT_NACK_slluxduddxxxx, name, sec, now.frac,
                         key.readerOid, set.base.high, set.base.low, set.numBits, count, g.hostId,
                         g.appId, g.instanceId, g.objectId);
        break;
    case Sent::NotSent:
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_DID_NOT_SEND_slluxduddxxxx, name, sec,
                         now.frac, key.readerOid, set.base.high, set.base.low, set.numBits, count,
                         g.hostId, g.appId, g.instanceId, g.objectId);
        break;
    }
}

// Whether an outstanding-NACK record holds n: a search of the list, whose
// order finds the range containing a single number.
bool requestedRecently(const REDASkiplist &list, const REDASequenceNumber &n) {
    const COMMENDSrReaderNackInfo probe{{0, 0}, n, n};
    return pavo::reda::skiplistFind(&list, &probe, COMMENDSrReader_nackInfoCompareBySN) != nullptr;
}

// Drops the outstanding-NACK records older than the round-trip time.
bool expireNackInfo(WriterRW &rw, const MOXNtpTime &roundTrip, const MOXNtpTime &now) {
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&rw.outstandingNackQueue)) {
        auto *record = reinterpret_cast<COMMENDSrReaderNackInfoRecord *>(
            reinterpret_cast<char *>(node) - offsetof(COMMENDSrReaderNackInfoRecord, queueNode));
        if (MOXNtpTime_compareI(MOXNtpTime_sumI(record->info.time, roundTrip), now) > 0) {
            break;
        }
        REDASkiplistNode *removed = REDASkiplist_removeNodeEA(&rw.outstandingNackList, record);
        if (removed == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "nack node");
            return false;
        }
        REDASkiplist_deleteNode(&rw.outstandingNackList, removed);
        REDAInlineList_removeNodeEA(&rw.outstandingNackQueue, &record->queueNode);
        REDAFastBufferPool_returnBuffer(rw.nackInfoPool, record);
    }
    return true;
}

bool recordRange(WriterRW &rw, bool &pending, COMMENDSrReaderNackInfo &range,
                 const MOXNtpTime &now) {
    if (!pending) {
        return true;
    }
    pending = false;
    return COMMENDSrReaderService_assertNackInfo(&range, &rw, &now) != 0;
}

// The incomplete samples of the fragment table (may be NULL) that an ACKNACK
// set covers, lowest first. Each visit is one walk of the table, and which
// numbers are incomplete is marked once, so that an answer costs a few walks
// however many samples lack fragments.
struct IncompleteRange {
    COMMENDFragmentedSampleTable *table = nullptr;
    REDASequenceNumber first{};
    REDASequenceNumber last{};
    // Bit i: first + i is incomplete (a set spans at most this many numbers).
    uint32_t marks[MIG_RTPS_BITMAP_BITS_MAX / 32] = {};
    bool any = false;

    IncompleteRange(COMMENDFragmentedSampleTable *t, const MIGRtpsBitmap &set) {
        if (t == nullptr || set.numBits <= 0) {
            return;
        }
        table = t;
        first = set.base;
        const int64_t span = std::min<int64_t>(set.numBits, MIG_RTPS_BITMAP_BITS_MAX);
        last = snFromInt64(snToInt64(set.base) + span - 1);
        any = forEach([this](const REDASequenceNumber &n, const MIGRtpsBitmap &) {
            const int64_t i = snToInt64(n) - snToInt64(first);
            marks[i / 32] |= 1u << (i % 32);
        });
    }
    // Calls fn(number) for each marked number, lowest first, without a walk
    // of the table; false when there is none.
    template <typename Fn> bool forEachNumber(Fn &&fn) const {
        if (!any) {
            return false;
        }
        const int64_t base = snToInt64(first);
        const int64_t count = snToInt64(last) - base + 1;
        for (int64_t i = 0; i < count; ++i) {
            if ((marks[i / 32] & (1u << (i % 32))) != 0) {
                fn(snFromInt64(base + i));
            }
        }
        return true;
    }
    // Calls fn(number, missing fragments) for each; false when there is none.
    template <typename Fn> bool forEach(Fn &&fn) const {
        if (table == nullptr) {
            return false;
        }
        struct Visit {
            Fn *fn;
            bool any;
        } v{&fn, false};
        (void)COMMENDFragmentedSampleTable_visitIncompleteSamples(
            table, &first, &last,
            [](void *context, const REDASequenceNumber *n, const MIGRtpsBitmap *missing) {
                auto *visit = static_cast<Visit *>(context);
                visit->any = true;
                (*visit->fn)(*n, *missing);
            },
            &v);
        return v.any;
    }
    // Whether n is one of them.
    bool holds(const REDASequenceNumber &n) const {
        if (table == nullptr || snCompare(n, first) < 0 || snCompare(n, last) > 0) {
            return false;
        }
        const int64_t i = snToInt64(n) - snToInt64(first);
        return (marks[i / 32] & (1u << (i % 32))) != 0;
    }
};

int sendAckNackSets(COMMENDSrReaderService *service, ReaderRW *reader, WriterRW *rw,
                    int32_t freeCount, const MOXNtpTime *now, const REDASequenceNumber *limit,
                    int ackKind, const Key *key, REDAWorker *worker,
                    const IncompleteRange *incompletes);

// Opens the message of an answer for the remote writer.
bool beginAnswer(const Records &r) {
    if (!MIGGenerator_beginMessage(r.facade()->generator, -1, nullptr, r.rw->destinations,
                                   r.rw->destinationCount, r.ro->transportPriority,
                                   &r.readerRW->securityInfo, r.worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    return true;
}

// One remote writer's part of a periodic ACKNACK run; true when it sent.
bool sendPeriodicAck(const Records &r) {
    WriterRW &rw = *r.rw;
    ReaderRW &reader = *r.readerRW;
    if (rw.sampleListener == nullptr || rw.activityListener == nullptr ||
        rw.preemptiveNackPending == 0 ||
        MOXNtpTime_compareI(MOXNtpTime_differenceI(r.now, rw.lastAckTime), reader.ackPeriod) <= 0) {
        return false;
    }
    MIGRtpsBitmap set{};
    if (!snIsZero(rw.highestAnnouncedSn)) {
        if (!snIsUnknown(rw.firstHeartbeatLastSn) &&
            snCompare(r.lead(), rw.firstHeartbeatLastSn) > 0) {
            rw.preemptiveNackPending = 0; // the history as of the first HEARTBEAT is in
            return false;
        }
        const int32_t freeCount = r.freeCount();
        COMMENDBitmap_copyToRtps(&rw.window, &set, static_cast<int32_t>(rw.maxAckBitmapBits));
        MIGRtpsBitmap_truncate(&set, &rw.highestAnnouncedSn);
        if (freeCount == 0 && r.missingThroughExplicitLastSn() == 0) {
            rw.preemptiveNackPending = 0; // nothing missing and no room for more
            return false;
        }
        MIGRtpsBitmap_truncateToZeroCount(&set, &rw.explicitLastSn, freeCount);
    }
    invertToMissing(set);
    const uint32_t count = static_cast<uint32_t>(reader.ackCount) + 1;
    reader.ackCount = static_cast<int32_t>(count);
    int32_t size = 0;
    if (!COMMENDFacade_sendAck(r.facade(), &size, rw.destinations, rw.destinationCount,
                               r.ro->transportPriority, 0, r.key->readerOid,
                               &r.key->remoteWriterGuid, &rw.interceptorHandleState, &set, count,
                               ackKindOf(rw), &reader.securityInfo, r.worker)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send periodic ACK");
        return false;
    }
    r.count(kNacks);
    r.count(kNackBytes, size);
    return true;
}

} // namespace

namespace pavo::commend::srr {

bool answerHeartbeat(const Records &r, const REDASequenceNumber *heartbeatFirst,
                     const REDASequenceNumber *heartbeatLast, bool *fragmentsCleaned) {
    const bool immediate = heartbeatFirst != nullptr;
    WriterRW &rw = *r.rw;
    ReaderRW &reader = *r.readerRW;
    *fragmentsCleaned = false;
    REDASequenceNumber limit = kSnMax;
    const REDASequenceNumber lead = r.lead();
    const bool mustAnswer = (rw.flags & COMMEND_SRR_REMOTE_WRITER_FLAG_MUST_ANSWER) != 0;
    MIGRtpsBitmap set{};
    // The numbers the ACKNACKs of sendAckNacks cover: their sets are not held
    // to the remote writer's bit limit (1 for a writer that announces no send
    // queue size), and neither is the search for incomplete samples.
    MIGRtpsBitmap span{};
    int32_t freeCount = 0;
    int flags = 0;
    if (snCompare(lead, rw.highestAnnouncedSn) > 0) {
        if (!mustAnswer) {
            return true; // nothing to say
        }
        set.base = lead;
        span.base = lead;
        flags = kFlagFinal;
    } else {
        freeCount = r.freeCount();
        const auto cover = [&](MIGRtpsBitmap &bits, uint32_t most) {
            COMMENDBitmap_copyToRtps(&rw.window, &bits, static_cast<int32_t>(most));
            MIGRtpsBitmap_truncate(&bits, &rw.highestAnnouncedSn);
            // No more than the reader queues can take.
            MIGRtpsBitmap_truncateToZeroCount(&bits, &rw.explicitLastSn, freeCount);
        };
        cover(set, rw.maxAckBitmapBits);
        cover(span, MIG_RTPS_BITMAP_BITS_MAX);
        flags = freeCount == 0 && r.missingThroughExplicitLastSn() == 0 ? kFlagFinal : 0;
        if (immediate && !mustAnswer && set.numBits == 0) {
            return true;
        }
    }
    if (snCompare(set.base, rw.lastAckBase) <= 0 &&
        MOXNtpTime_compareI(MOXNtpTime_differenceI(r.now, rw.lastAckTime),
                            r.readerRO->heartbeatSuppressionDuration) < 0) {
        if (immediate) {
            COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_SUPPRESSED_HEARTBEAT_sx, kAnswerName,
                             r.key->readerOid);
        }
        return true;
    }
    // Every incomplete sample the set covers is asked for by a NACK_FRAG of
    // the fragments it lacks, and the ACKNACK leaves it out (its bit reads
    // as received), as it would ask for the whole sample again; the numbers
    // after it are asked for all the same.
    COMMENDFragmentedSampleTable *table = r.table();
    if (table != nullptr && immediate) {
        (void)COMMENDFragmentedSampleTable_removeSamplesBelow(table, &lead);
        *fragmentsCleaned = true;
    }
    // The final ACKNACK is the set itself.
    MIGRtpsBitmap &asked = flags != 0 ? set : span;
    const IncompleteRange incompletes{table, asked};
    bool ackWanted = true;
    REDASequenceNumber firstIncomplete{};
    const bool anyIncomplete = incompletes.forEachNumber([&](const REDASequenceNumber &n) {
        if (snIsZero(firstIncomplete)) {
            firstIncomplete = n;
        }
        (void)MIGRtpsBitmap_setBit(&set, &n, 1);
        (void)MIGRtpsBitmap_setBit(&span, &n, 1);
    });
    if (anyIncomplete) {
        limit = incompletes.last;
        if (immediate && snCompare(firstIncomplete, *heartbeatFirst) == 0 && !lacksAny(asked)) {
            ackWanted = false; // it would neither acknowledge nor ask for anything
        }
    }
    if (!beginAnswer(r)) {
        return false;
    }
    invertToMissing(set);
    MIGGenerator *generator = r.facade()->generator;
    const int kind = immediate ? 1 : ackKindOf(rw);
    bool failed = false;
    bool ackSent = false;
    if (ackWanted && flags != 0) {
        const uint32_t count = static_cast<uint32_t>(reader.ackCount) + 1;
        reader.ackCount = static_cast<int32_t>(count);
        int32_t size = 0;
        if (!MIGGenerator_addAck(generator, &size, static_cast<unsigned char>(flags),
                                 r.key->readerOid, &r.key->remoteWriterGuid,
                                 &rw.interceptorHandleState, &set, count, kind, r.worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "ACK");
            failed = true;
        } else {
            r.count(kAcks);
            r.count(kAckBytes, size);
            traceSet(immediate ? kAnswerName : kEventName, r.now, *r.key, set, reader.ackCount,
                     Sent::Ack);
            ackSent = true;
        }
    } else if (ackWanted) {
        if (!sendAckNackSets(r.service, &reader, &rw, freeCount, &r.now, &limit, kind, r.key,
                             r.worker, anyIncomplete ? &incompletes : nullptr)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "sendAckNacks");
            failed = true;
        } else {
            ackSent = true;
        }
    }
    bool nackFragSent = false;
    const REDASequenceNumber &lastSn =
        immediate ? *heartbeatLast : rw.statisticsStorage.lastAvailableSn;
    (void)incompletes.forEach([&](const REDASequenceNumber &n, const MIGRtpsBitmap &missing) {
        if (failed) {
            return;
        }
        MIGRtpsBitmap fragments = missing;
        if (snCompare(n, lastSn) > 0) {
            // Not announced yet: the fragments after the last one received
            // may still be on their way.
            REDASequenceNumber lastReceived{};
            if (!MIGRtpsBitmap_getLastBit(&fragments, &lastReceived, 0)) {
                return;
            }
            MIGRtpsBitmap_truncate(&fragments, &lastReceived);
        }
        if (immediate) {
            COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_SENDS_NACK_FRAG_slluxdu, kAnswerName,
                             static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid,
                             n.high, n.low);
        } else {
            COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_NACKS_FRAGMENTS_slluxdu, kEventName,
                             static_cast<long long>(r.now.sec), r.now.frac, r.key->readerOid,
                             n.high, n.low);
        }
        if (r.ro->legacyFragmentNumbering == 0) {
            ++fragments.base.low; // one-based on the wire
        }
        clearPastNumBits(fragments);
        const uint32_t count = static_cast<uint32_t>(reader.nackFragCount) + 1;
        reader.nackFragCount = static_cast<int32_t>(count);
        int32_t size = 0;
        if (!MIGGenerator_addNackFrag(generator, &size, 0, r.key->readerOid,
                                      &r.key->remoteWriterGuid, &rw.interceptorHandleState, &n,
                                      &fragments, count, r.worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "NACK_FRAG");
            failed = true;
            return;
        }
        r.count(kNackFrags);
        r.count(kNackFragBytes, size);
        nackFragSent = true;
    });
    // Finished even after a failure, so that the worker's message is closed.
    if (!MIGGenerator_finishMessage(generator, r.worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    if (failed) {
        return false;
    }
    if ((ackSent && set.numBits > 0) || nackFragSent) {
        rw.lastAckTime = r.now;
        rw.lastAckBase = set.base;
    }
    rw.flags &= ~COMMEND_SRR_REMOTE_WRITER_FLAG_MUST_ANSWER;
    return true;
}

} // namespace pavo::commend::srr

extern "C" {

int COMMENDSrReaderService_assertNackInfo(const struct COMMENDSrReaderNackInfo *range,
                                          struct COMMENDSrReaderServiceRemoteWriterRW *rw,
                                          const struct MOXNtpTime *now) {
    auto *record = rw->nackInfoPool != nullptr
                       ? static_cast<COMMENDSrReaderNackInfoRecord *>(
                             REDAFastBufferPool_getBufferWithSize(rw->nackInfoPool, -1))
                       : nullptr;
    if (record == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "nack info buffer");
        return 0;
    }
    std::memset(record, 0, sizeof *record);
    record->info.time = *now;
    record->info.firstSn = range->firstSn;
    record->info.lastSn = range->lastSn;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&rw->outstandingNackList, &existed, record, 0, 0) == nullptr) {
        REDAFastBufferPool_returnBuffer(rw->nackInfoPool, record);
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "nack node");
        return 0;
    }
    if (existed) {
        REDAFastBufferPool_returnBuffer(rw->nackInfoPool, record);
        return 1;
    }
    REDAInlineList_addNodeToBackEA(&rw->outstandingNackQueue, &record->queueNode);
    return 1;
}

int COMMENDSrReaderService_sendAckNacks(struct COMMENDSrReaderService *service,
                                        struct COMMENDSrReaderServiceReaderRW *reader,
                                        struct COMMENDSrReaderServiceRemoteWriterRW *rw,
                                        int32_t freeCount, const struct MOXNtpTime *now,
                                        const struct REDASequenceNumber *limit, int ackKind,
                                        const struct COMMENDSrReaderServiceRemoteWriterKey *key,
                                        struct REDAWorker *worker) {
    return sendAckNackSets(service, reader, rw, freeCount, now, limit, ackKind, key, worker,
                           nullptr);
}

} // extern "C"

namespace {

// The sets of sendAckNacks, the numbers of incompletes (may be NULL) left out:
// NACK_FRAGs ask for their fragments.
int sendAckNackSets(COMMENDSrReaderService *service, ReaderRW *reader, WriterRW *rw,
                    int32_t freeCount, const MOXNtpTime *now, const REDASequenceNumber *limit,
                    int ackKind, const Key *key, REDAWorker *worker,
                    const IncompleteRange *incompletes) {
    const REDASequenceNumber lead = *COMMENDBitmap_getLead(&rw->window);
    int64_t maxSn = snIsZero(lead) ? 0 : snToInt64(lead) - 1;
    maxSn = std::max(maxSn, snToInt64(rw->explicitLastSn));
    if (freeCount > 0) {
        maxSn = std::min(maxSn + freeCount, kSnUsableMax);
    }
    maxSn = std::min({maxSn, snToInt64(rw->highestAnnouncedSn), snToInt64(*limit)});
    const REDASequenceNumber last = snFromInt64(maxSn);
    // Outstanding NACKs are kept only with a round-trip time.
    const bool remember = !isZero(reader->roundTripTime) && rw->nackInfoPool != nullptr;
    if (remember && !expireNackInfo(*rw, reader->roundTripTime, *now)) {
        return 0;
    }
    MIGGenerator *generator = service->parent.facade->generator;
    MIGRtpsBitmap set{};
    bool pending = false;
    COMMENDSrReaderNackInfo range{};
    int flags = 0;
    const bool passFull = COMMENDLog_isEnabled(MOX_LOG_BIT_PERIODIC, kSubmodule) == 0;
    for (bool more = COMMENDBitmap_getFirstRtpsBitmap(&rw->window, &set) != 0; more;) {
        MIGRtpsBitmap_truncate(&set, &last);
        if (set.numBits == 0) {
            break;
        }
        if (remember || incompletes != nullptr) {
            const int64_t base = snToInt64(set.base);
            const int64_t end = std::min<int64_t>(base + set.numBits - 1, maxSn);
            for (int64_t i = base; i <= end; ++i) {
                const REDASequenceNumber n = snFromInt64(i);
                int bit = 1;
                (void)MIGRtpsBitmap_getBit(&set, &bit, &n);
                if (bit == 0 && incompletes != nullptr && incompletes->holds(n)) {
                    (void)MIGRtpsBitmap_setBit(&set, &n, 1); // its NACK_FRAG asks for it
                    bit = 1;
                }
                if (!remember) {
                    continue;
                }
                if (bit == 0 && requestedRecently(rw->outstandingNackList, n)) {
                    (void)MIGRtpsBitmap_setBit(&set, &n, 1); // asked for less than a round trip ago
                    bit = 1;
                }
                if (bit == 0) {
                    if (!pending) {
                        range.firstSn = n;
                        pending = true;
                    }
                    range.lastSn = n;
                } else if (!recordRange(*rw, pending, range, *now)) {
                    return 0;
                }
            }
        }
        const bool missing = lacksAny(set);
        const bool first = flags == 0;
        if (missing || first) {
            MIGRtpsBitmap_compressTrailingOnes(&set);
            invertToMissing(set);
            const int setFlags = first && set.numBits == 0 ? kFlagFinal : flags;
            const uint32_t ackCount = static_cast<uint32_t>(reader->ackCount) + 1;
            reader->ackCount = static_cast<int32_t>(ackCount);
            int32_t size = 0;
            if (!MIGGenerator_addAck(generator, &size, static_cast<unsigned char>(setFlags),
                                     key->readerOid, &key->remoteWriterGuid,
                                     &rw->interceptorHandleState, &set, ackCount, ackKind,
                                     worker)) {
                COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "ACK");
                return 0;
            }
            count(reader->statisticsStorage, rw->statisticsStorage, missing ? kNacks : kAcks);
            count(reader->statisticsStorage, rw->statisticsStorage,
                  missing ? kNackBytes : kAckBytes, size);
            traceSet(kSendName, *now, *key, set, reader->ackCount,
                     missing ? Sent::Nack : Sent::Ack);
        } else {
            traceSet(kSendName, *now, *key, set, reader->ackCount, Sent::NotSent);
        }
        // A writer that does not know the pure NACK would take a later set's
        // base as an acknowledgement of the missing numbers below it, and
        // give them up: it is asked again once the lead has moved.
        if ((rw->flags & COMMEND_SRR_REMOTE_WRITER_FLAG_LEAD_SET_ONLY) != 0) {
            break;
        }
        // Every later set requests only: it acknowledges nothing.
        flags = kFlagPureNack;
        // A later set that misses nothing is not sent, so unless each is
        // traced the walk goes straight to the next one that misses a number.
        // Only after a set that missed nothing: with scattered loss nearly
        // every set misses one, and the search would only add to the copy.
        if (passFull && !missing) {
            int32_t skipped = 0;
            if (COMMENDBitmap_skipRtpsBitmaps(&rw->window, 0, &skipped) == 0) {
                break;
            }
            // A passed set's first number ends a range being recorded.
            if (skipped > 0 && !recordRange(*rw, pending, range, *now)) {
                return 0;
            }
        }
        more =
            COMMENDBitmap_getNextRtpsBitmap(&rw->window, &set) != 0 && snToInt64(set.base) <= maxSn;
    }
    return recordRange(*rw, pending, range, *now) ? 1 : 0;
}

} // namespace

extern "C" {

int COMMENDSrReaderService_onAckOnceEvent(const struct MOXEventListener *listener,
                                          struct MOXNtpTime *, struct MOXNtpTime *,
                                          const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                          const struct MOXNtpTime *, void *storage,
                                          struct REDAWorker *worker) {
    Records r;
    r.service = serviceOf(listener);
    r.now = *now;
    r.worker = worker;
    std::memcpy(&r.writerReference, storage, sizeof r.writerReference);
    SrCursor writers(r.service->remoteWriterCursor2, kWriters, false, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    int reason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(writers.get(), &reason, &r.writerReference)) {
        if (reason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kWriters);
        }
        return 0;
    }
    r.key = static_cast<const Key *>(REDACursor_getKeyFnc(writers.get()));
    if (r.key == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "key in \"%s\" table", kWriters);
        return 0;
    }
    r.ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers.get()));
    if (r.ro == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "read-only area in \"%s\" table", kWriters);
        return 0;
    }
    r.rw = writers.modifySafe<WriterRW>();
    if (r.rw == nullptr || r.rw->sampleListener == nullptr || r.rw->activityListener == nullptr) {
        return 0;
    }
    r.rw->flags &= ~COMMEND_SRR_REMOTE_WRITER_FLAG_ACK_ONCE_POSTED;
    SrCursor readers(r.service->readerCursor2, kReaders, false, kSubmodule, worker);
    if (!readers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &r.key->readerOid)) {
        COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kReaders);
        return 0;
    }
    r.readerRO = static_cast<const ReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers.get()));
    if (r.readerRO == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kReaders);
        return 0;
    }
    r.readerRW = readers.modifySafe<ReaderRW>();
    if (r.readerRW == nullptr) {
        return 0;
    }
    bool cleaned = false;
    (void)answerHeartbeat(r, nullptr, nullptr, &cleaned);
    return 0;
}

int COMMENDSrReaderService_onAckPeriodicEvent(const struct MOXEventListener *listener,
                                              struct MOXNtpTime *newTime, struct MOXNtpTime *,
                                              const struct MOXNtpTime *now,
                                              const struct MOXNtpTime *, const struct MOXNtpTime *,
                                              void *storage, struct REDAWorker *worker) {
    Records r;
    r.service = serviceOf(listener);
    r.now = *now;
    r.worker = worker;
    AckStorage ack{};
    std::memcpy(&ack, storage, sizeof ack);
    SrCursor readers(r.service->readerCursor2, kReaders, false, kSubmodule, worker);
    const uint32_t *readerOid = nullptr;
    if (openReader(readers, ack.reader, r, &readerOid, false) <= 0) {
        return 0;
    }
    ReaderRW &reader = *r.readerRW;
    SrCursor writers(r.service->remoteWriterCursor2, kWriters, false, kSubmodule, worker);
    if (!writers) {
        reader.ackPeriodicEventPosted = 0;
        return 0;
    }
    bool sent = false;
    for (bool at = gotoFirstWriterOf(writers.get(), *readerOid); at;
         at = gotoNextWriterOf(writers.get(), *readerOid)) {
        r.key = static_cast<const Key *>(REDACursor_getKeyFnc(writers.get()));
        r.ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers.get()));
        if (r.ro == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kWriters);
            reader.ackPeriodicEventPosted = 0;
            return 0;
        }
        bool removed = false;
        r.rw = writers.modifySafe<WriterRW>(&removed);
        if (r.rw == nullptr) {
            if (removed) {
                continue;
            }
            break;
        }
        sent = sendPeriodicAck(r) || sent;
        REDACursor_finishReadWriteArea(writers.get());
    }
    // Measured from the last answer that requested something, which this
    // event does not change.
    if (sent && ack.epoch == reader.ackEventEpoch && !isZero(reader.ackPeriod)) {
        *newTime = MOXNtpTime_sumI(*now, reader.ackPeriod);
        return 1;
    }
    reader.ackPeriodicEventPosted = 0;
    return 0;
}

} // extern "C"
