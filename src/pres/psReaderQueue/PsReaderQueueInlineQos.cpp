// The inline QoS of a received DATA read into the unkeyed queue's entry, and
// the identity of a locally added sample. Every value is read inside its own
// parameter: a parameter shorter than its value refuses the DATA as a list
// without its sentinel does; a longer one is skipped to its end.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "pres/pres_participantDirectedWrite.h"
#include "pres/pres_signature.h"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueLocalDataI.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_fastBuffer.h"
#include "rtps_wire/wire.hpp"

using pavo::pres::psq::isFinite;
using pavo::pres::psq::isZero;
using pavo::pres::psq::kSubmodule;
using pavo::pres::psq::sameGuid;
namespace wire = pavo::pres::wire;

namespace {

using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Writer = PRESPsReaderQueueRemoteWriterQueue;

void toMig(MIGRtpsGuid *guid, const PRESOctetGuid &octets) {
    PRESOctetGuid_to_mig_guid(&octets, guid);
}

// The local counterpart of the parameter walk, which cannot fail. A zero original writer GUID
// means none was given, and the writer queue's virtual GUID stands in; with no writer queue
// either, the entry's virtual GUID and its flag stay untouched.
int storeLocal(Entry *e, const PRESPsReaderLocalData *local, const Writer *w) {
    if (!PRESOctetGuid_isZero(&local->originalWriterGuid)) {
        toMig(&e->virtualGuid, local->originalWriterGuid);
        e->hasVirtualGuid = 1;
    } else if (w != nullptr) {
        e->virtualGuid = w->virtualGuid;
        e->hasVirtualGuid = 1;
    }
    e->directedToThisReader = 1;
    // The destinations are matched by position, so their order must follow the field order of the
    // structure that copyLocalIdentities takes.
    pavo::pres::rq::copyLocalIdentities(*local, {&e->originalWriterSn, &e->relatedWriterGuid,
                                                 &e->relatedSn, &e->sourceGuid,
                                                 &e->relatedSourceGuid, &e->relatedReaderGuid});
    // Local flags are already in the sample's own bit positions, unlike the status info from the
    // wire, which act shifts down first.
    if (local->statusFlags != 0) {
        e->firstSample.flags |= static_cast<uint32_t>(local->statusFlags);
    }
    return 1;
}

// The entry flag of the parameters that only announce a policy.
uint32_t policyFlag(uint16_t id) {
    // 0 means the parameter is not one of these, and act goes on to its own switch. Lifespan is
    // missing here because its value is needed as well as its flag.
    switch (id) {
    case pavo::rtps::kPidOwnershipStrength:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_OWNERSHIP_STRENGTH;
    case pavo::rtps::kPidReliability:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_RELIABILITY;
    case pavo::rtps::kPidLiveliness:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_LIVELINESS;
    case pavo::rtps::kPidDurability:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_DURABILITY;
    case pavo::rtps::kPidOwnership:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_OWNERSHIP;
    case pavo::rtps::kPidPresentation:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_PRESENTATION;
    case pavo::rtps::kPidDeadline:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_DEADLINE;
    case pavo::rtps::kPidDestinationOrder:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_DESTINATION_ORDER;
    case pavo::rtps::kPidLatencyBudget:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_LATENCY_BUDGET;
    case pavo::rtps::kPidPartition:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_PARTITION;
    case pavo::rtps::kPidTransportPriority:
        return PRES_PS_READER_QUEUE_ENTRY_FLAG_TRANSPORT_PRIORITY;
    default:
        return 0;
    }
}

// The queue's words for what its walk of a DATA's inline QoS meets.
struct WalkLog {
    void sentinelNotFound() const {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "sentinel not found in inline params");
    }
    void incompatible() const {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                          "dropping message due to incompatible inline QoS");
    }
    void unknownIgnored() const {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "ignoring unknown inline QoS");
    }
};

// Works for one DATA and borrows all its pointers; w may be NULL. The parameters write straight
// into the entry and the received sample, so a refusal halfway leaves the values of earlier
// parameters behind, and an entry whose store failed must not be used as if it were filled. The
// member order matters, because PRESPsReaderQueue_storeInlineQos initializes the structure by
// position.
struct Parameters : pavo::pres::wire::ParameterChecks {
    Queue *q;
    Entry *e;
    MIGReceivedSample *received;
    Writer *w;
    PRESParticipant *participant;
    REDAWorker *worker;
    bool lifespanSeen = false;
    // The length is tested before the stream is read, so a short value is refused without taking
    // bytes from the parameter after it. The helpers below follow the same pattern.
    bool guid(MOXCdrStream *s, uint16_t length, MIGRtpsGuid *out, const char *what) const {
        return (need(length, 16, what) && MIGRtpsGuid_deserialize(out, s)) || failed(what);
    }
    bool sn(MOXCdrStream *s, uint16_t length, REDASequenceNumber *out, const char *what) const {
        return (need(length, 8, what) && wire::readWireSn(s, out)) || failed(what);
    }

    // The 24 bytes are a 16-byte GUID followed by an 8-byte sequence number.
    bool originalWriter(MOXCdrStream *s, uint16_t length, MIGRtpsGuid *guid,
                        REDASequenceNumber *number, const char *what) const {
        return (need(length, 24, what) && MIGRtpsGuid_deserialize(guid, s) &&
                wire::readWireSn(s, number)) ||
               failed(what);
    }

    // The flag records that the parameter was there even when this reader has no enabled filter;
    // filterSignatureResult is written only when one was checked. The stream is not used, because
    // the check is given the whole received sample.
    bool filterSignature(MOXCdrStream * /*s*/) const {
        e->flags |= PRES_PS_READER_QUEUE_ENTRY_FLAG_FILTER_SIGNATURE;
        const PRESReaderContentFilterPolicy *filter = q->contentFilter;
        if (filter == nullptr || !filter->enabled) {
            return true;
        }
        // Stands in for the writer when no writer queue is known, so that the check still has a
        // zeroed record to work with.
        static const PRESReaderRemoteWriterQueue kNoWriter{};
        int32_t result = 0;
        if (!PRESReaderRemoteWriterQueue_deserializeAndCheckFilterSignature(
                w != nullptr ? &w->base : &kNoWriter, &result, &filter->signature, received)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s",
                                      "PID_FILTER_SIGNATURE\n");
            return false;
        }
        e->filterSignatureResult = result;
        return true;
    }

    // Without a signature pool the parameter is accepted and its value skipped.
    bool sampleSignature(MOXCdrStream *s) const {
        if (q->sampleSignaturePool == nullptr) {
            return true;
        }
        // A repeated parameter reuses the buffer the entry already holds; taking a second one
        // would lose the first. The buffer belongs to the entry from here on, also when the
        // deserialization below fails, so whoever gives the entry back has to return it.
        if (e->sampleSignature == nullptr) {
            e->sampleSignature = static_cast<PRESSampleSignature *>(
                REDAFastBufferPool_getBufferWithSize(q->sampleSignaturePool, -1));
            if (e->sampleSignature == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample signature");
                return false;
            }
        }
        return PRESSampleSignature_deserialize(e->sampleSignature, s) != 0 ||
               failed("sample signature");
    }

    bool count(MOXCdrStream *s, uint16_t length, int32_t *out, const char *what) const {
        return (need(length, 4, what) && MOXCdrStream_deserializeLong(s, out)) || failed(what);
    }

    // One parameter, the stream at its value. false refuses the DATA.
    bool act(uint16_t id, MOXCdrStream *s, uint16_t length) {
        PRESPsReaderQueueSample *first = &e->firstSample;
        // Policy parameters only leave their flag; their values are neither read nor checked for
        // length here.
        if (const uint32_t flag = policyFlag(id); flag != 0) {
            e->flags |= flag;
            return true;
        }
        switch (id) {
        case pavo::rtps::kPidLifespan: {
            e->flags |= PRES_PS_READER_QUEUE_ENTRY_FLAG_LIFESPAN;
            if (!need(length, 8, "lifespan") || !wire::readDuration(s, &e->lifespan)) {
                return failed("lifespan");
            }
            // Tells PRESPsReaderQueue_storeInlineQos that the lifespan came with this DATA, since
            // only then may it replace the writer queue's.
            lifespanSeen = true;
            return true;
        }
        case pavo::rtps::kPidFilterSignature:
            return filterSignature(s);
        case pavo::rtps::kPidCoherentSet:
            e->flags |= PRES_PS_READER_QUEUE_ENTRY_FLAG_COHERENT_SET;
            // The number goes to the received sample first; PRESPsReaderQueue_storeInlineQos
            // copies it into the entry once the list has been read. The group number below takes
            // the same way.
            return sn(s, length, &received->coherentSetSn, "PID_COHERENT_SET");
        case pavo::rtps::kPidDirectedWrite: {
            // Only the vendor is filled in, from the writer queue, or 0 when there is none; the
            // other fields stay zero.
            PRESParticipantRemoteVersion version{};
            version.vendorId = w != nullptr ? w->base.vendorId : 0;
            if (length < 16 || !PRESParticipant_deserializeDirectedWriteGuid(
                                   &received->directedReaderGuid, s, &version, participant,
                                   &received->senderGuid, worker)) {
                return failed("reader GUID from directed write");
            }
            return true;
        }
        case pavo::rtps::kPidOriginalWriterInfo:
            if (!originalWriter(s, length, &e->virtualGuid, &e->originalWriterSn,
                                "original writer info")) {
                return false;
            }
            // Marks the GUID as given, so the writer queue's own does not replace it after the
            // walk unless the one read is zero.
            e->hasVirtualGuid = 1;
            return true;
        case pavo::rtps::kPidGroupCoherentSet:
            e->flags |= PRES_PS_READER_QUEUE_ENTRY_FLAG_GROUP_COHERENT_SET;
            return sn(s, length, &received->groupCoherentSetSn, "PID_GROUP_COHERENT_SET");
        // Accepted without looking at the value: the queue is unkeyed and has no use for a key
        // hash, and the end of a coherent set leaves no mark on the entry here.
        case pavo::rtps::kPidKeyHash:
        case pavo::rtps::kPidEndCoherentSet:
            return true;
        case pavo::rtps::kPidStatusInfo: {
            uint32_t status = 0;
            if (!need(length, 4, "status info") || !wire::readStatusInfo(s, &status)) {
                return failed("status info");
            }
            // Keeps the upper half of the word: 0x00030000 adds the flags 0x3, while the lower 16
            // bits are dropped. The value is OR-ed in, so flags already on the sample survive.
            first->flags |= status >> 16;
            return true;
        }
        case pavo::rtps::kPidRelatedOriginalWriterInfo:
            return originalWriter(s, length, &e->relatedWriterGuid, &e->relatedSn,
                                  "related original writer info");
        case pavo::rtps::kPidRelatedReaderGuid:
            return guid(s, length, &e->relatedReaderGuid, "related reader GUID");
        case pavo::rtps::kPidSourceGuid:
            return guid(s, length, &e->sourceGuid, "source GUID");
        case pavo::rtps::kPidRelatedSourceGuid:
            return guid(s, length, &e->relatedSourceGuid, "related source GUID");
        case pavo::rtps::kPidTopicQueryGuid: {
            MIGRtpsGuid query{};
            if (!guid(s, length, &query, "topic query GUID")) {
                return false;
            }
            // 0 when the DATA answers the topic query this reader was made for, 1 when it answers
            // another. Without the parameter the field keeps its earlier value.
            e->otherTopicQuery = sameGuid(query, q->base.property.topicQueryGuid) ? 0 : 1;
            return true;
        }
        case pavo::rtps::kPidSampleSignature:
            return sampleSignature(s);
        case pavo::rtps::kPidRelatedEpoch: {
            REDASequenceNumber v{};
            if (!need(length, 8, "related epoch") || !wire::readSn(s, &v)) {
                return failed("related epoch");
            }
            // The 64-bit number is split into two signed words, high first: high 1 and low 5 are
            // stored as 1 and 5, and a low word of 0xFFFFFFFF as -1. A reader of the second word
            // has to cast it back to unsigned.
            first->value8020[0] = v.high;
            first->value8020[1] = static_cast<int32_t>(v.low);
            return true;
        }
        case pavo::rtps::kPidEndGroupCoherentSet:
            return sn(s, length, &e->endCoherentSetInfo.sn, "PID_END_GROUP_COHERENT_SET");
        case pavo::rtps::kPidEndCoherentSetSampleCount: {
            int32_t n = 0;
            if (!count(s, length, &n, "MIG_RTPS_PID_END_COHERENT_SET_SAMPLE_COUNT")) {
                return false;
            }
            // Every negative count becomes -1, so -7 is stored as -1, while 0 and 12 stay as they
            // are.
            e->endCoherentSetInfo.count = n < 0 ? -1 : n;
            return true;
        }
        case pavo::rtps::kPidTopicQuerySampleCount: {
            int32_t n = 0;
            if (length < 4 || !MOXCdrStream_deserializeLong(s, &n)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s",
                                          "MIG_RTPS_PID_TOPIC_QUERY_SAMPLE_COUNT");
                return false;
            }
            first->expectedTopicQuerySampleCount = n;
            return true;
        }
        // A parameter without a case does not refuse the DATA. One added with a minimum length of
        // its own also needs that length in leastValueLength.
        default:
            return true;
        }
    }

    // The parameter list, up to its sentinel.
    bool readList() {
        return wire::walkInlineQos(
            received, WalkLog{},
            [this](uint16_t id, MOXCdrStream *s, uint16_t length) { return act(id, s, length); });
    }
};

// The least value length with which Parameters::act takes a parameter (0:
// any).
uint16_t leastValueLength(uint16_t id) {
    // Has to agree with the lengths tested in Parameters::act. If the two differ, the check before
    // the store and the store itself can decide differently about the same DATA. The signature
    // parameters give 0 because act sets no minimum for them, and the policy parameters because
    // only their presence counts.
    switch (id) {
    case pavo::rtps::kPidStatusInfo:
    case pavo::rtps::kPidEndCoherentSetSampleCount:
    case pavo::rtps::kPidTopicQuerySampleCount:
        return 4;
    case pavo::rtps::kPidLifespan:
    case pavo::rtps::kPidCoherentSet:
    case pavo::rtps::kPidGroupCoherentSet:
    case pavo::rtps::kPidEndGroupCoherentSet:
    case pavo::rtps::kPidRelatedEpoch:
        return 8;
    case pavo::rtps::kPidDirectedWrite:
    case pavo::rtps::kPidRelatedReaderGuid:
    case pavo::rtps::kPidSourceGuid:
    case pavo::rtps::kPidRelatedSourceGuid:
    case pavo::rtps::kPidTopicQueryGuid:
        return 16;
    case pavo::rtps::kPidOriginalWriterInfo:
    case pavo::rtps::kPidRelatedOriginalWriterInfo:
        return 24;
    default:
        return 0;
    }
}

} // namespace

// Works from the received sample and the table of lengths alone, so it needs neither an entry nor
// the queue.
bool pavo::pres::psq::inlineQosBeforeStore(MIGReceivedSample *received,
                                           pavo::pres::wire::ListBeforeStore *out) {
    return wire::inlineQosBeforeStore(received, out, leastValueLength);
}

extern "C" {

// Returns 0 when the DATA is refused or there is neither local data nor a received sample. Local
// data takes precedence, and the received sample is then not looked at.
int PRESPsReaderQueue_storeInlineQos(Queue *q, Entry *e, MIGReceivedSample *received,
                                     const PRESPsReaderLocalData *localData, Writer *w,
                                     PRESParticipant *participant, REDAWorker *worker) {
    if (localData != nullptr) {
        return storeLocal(e, localData, w);
    }
    if (received == nullptr) {
        return 0;
    }
    Parameters p{{}, q, e, received, w, participant, worker};
    // A DATA without the inline QoS flag skips the walk but not the steps below, so its entry
    // still gets the writer queue's GUIDs and the directed-write decision.
    if ((received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_INLINE_QOS) != 0 && !p.readList()) {
        return 0;
    }
    // The writer queue remembers the last lifespan received: if it holds 10 s and a DATA carries 5
    // s, it holds 5 s afterwards and expiration checks are switched on. A change to an infinite
    // lifespan is stored too but leaves checkExpirations alone, as entries with a finite one may
    // still be queued.
    if (p.lifespanSeen && w != nullptr &&
        (e->lifespan.sec != w->lifespan.sec || e->lifespan.frac != w->lifespan.frac)) {
        w->lifespan = e->lifespan;
        if (isFinite(w->lifespan)) {
            q->checkExpirations = 1;
        }
    }
    e->coherentSetInfo.coherentSetSn = received->coherentSetSn;
    e->coherentSetInfo.groupCoherentSetSn = received->groupCoherentSetSn;
    if (w != nullptr) {
        // A zero GUID counts as none, even if an original-writer parameter delivered it.
        if (!e->hasVirtualGuid || isZero(e->virtualGuid)) {
            e->virtualGuid = w->virtualGuid;
            e->hasVirtualGuid = 1;
        }
        if (isZero(e->sourceGuid)) {
            e->sourceGuid = w->virtualGuid;
        }
    }
    // A zero GUID means the DATA is meant for every reader. One directed to another reader is
    // still stored with success, only marked 0, so callers must look at the mark and not at the
    // result.
    e->directedToThisReader = (isZero(received->directedReaderGuid) ||
                               sameGuid(received->directedReaderGuid, q->property.readerGuid))
                                  ? 1
                                  : 0;
    return 1;
}

} // extern "C"
