// The inline QoS of a received DATA read into the entry made from it, and
// the identity of a locally added sample. Every value is read inside its own
// parameter: a parameter shorter than its value refuses the DATA as a list
// without its sentinel does.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "pres/pres_participantDirectedWrite.h"
#include "pres/pres_signature.h"
#include "pres/pres_typePlugin.h"
#include "readerQueue/ReaderQueueLocalDataI.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_fastBuffer.h"
#include "rtps_wire/wire.hpp"

using pavo::pres::collator::encodingVersionOf;
using pavo::pres::collator::isUnknown;
using pavo::pres::collator::isZeroGuid;
using pavo::pres::collator::kSubmodule;
using pavo::pres::wire::readDuration;
using pavo::pres::wire::readSn;
using pavo::pres::wire::readStatusInfo;
using pavo::pres::wire::readWireSn;
using pavo::pres::wire::setOrder;
using pavo::pres::wire::ValueWindow;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;

int32_t lifecycleOf(uint32_t status) {
    return ((status & 0x1u) != 0 ? 2 : 0) | ((status & 0x2u) != 0 ? 1 : 0);
}

bool readerXcdr2(const PRESCstReaderCollator *c) {
    return (c->property.cdrSupportMask & 0x2u) != 0;
}
bool writerXcdr2(const Writer *w) {
    return w != nullptr && (w->dataRepresentationMask & 0x2u) != 0;
}
int32_t otherKind(const PRESCstReaderCollator *c) {
    return c->property.forceMd5KeyHash ? 2 : 1;
}

void toMig(MIGRtpsGuid *guid, const PRESOctetGuid &octets) {
    PRESOctetGuid_to_mig_guid(&octets, guid);
}

// Whether a received sample's key hash is in the XCDR1 form: a writer hashes
// in its payload's version, which a writer of both versions chooses; without
// a payload, as the writer announced.
bool inXcdr1(const MIGReceivedSample *received, const Writer *w) {
    const REDABuffer &data = received->serializedData;
    if ((received->submessageFlags & 0x0Cu) != 0 && received->batchInfo.length == 0 &&
        data.pointer != nullptr && data.length >= 2) {
        const auto *octets = reinterpret_cast<const unsigned char *>(data.pointer);
        const int version = encodingVersionOf(static_cast<uint16_t>((octets[0] << 8) | octets[1]));
        if (version != 0) {
            return version == 1;
        }
    }
    return !writerXcdr2(w);
}

// The identity and key hashes of a sample the outer library adds itself.
int storeLocal(PRESCstReaderCollator *c, Entry *e, const PRESPsReaderLocalData *local, Writer *w) {
    const bool reader2 = readerXcdr2(c);
    const bool other = reader2 && !writerXcdr2(w);
    if (local->keyHashKind != 0) {
        if (other) {
            e->otherKeyHash = local->keyHash;
            e->otherKeyHashKind = local->keyHashKind;
        } else {
            e->keyHash = local->keyHash;
            e->keyHashKind = local->keyHashKind;
        }
    }
    const PRESTypePlugin *tp = c->base.typePlugin;
    if (local->sample != nullptr && e->keyHashKind == 0) {
        const uint16_t encapsulation = reader2 ? 0x0006 : 0x0000;
        if (tp->instanceToKeyHash == nullptr ||
            !tp->instanceToKeyHash(c->typePluginEndpointData, &e->keyHash, local->sample,
                                   encapsulation)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "instance to keyhash for localData");
            return 0;
        }
        e->keyHashKind = c->handleKind;
    }
    if (local->sample != nullptr && other && e->otherKeyHashKind == 0) {
        if (tp->instanceToKeyHash == nullptr ||
            !tp->instanceToKeyHash(c->typePluginEndpointData, &e->otherKeyHash, local->sample,
                                   0x0000)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "instance to keyhash for localData");
            return 0;
        }
        e->otherKeyHashKind = otherKind(c);
    }
    e->lifecycleBits =
        ((local->lifecycleFlags & PRES_PS_READER_LOCAL_DATA_DISPOSE) != 0 ? 2 : 0) |
        ((local->lifecycleFlags & PRES_PS_READER_LOCAL_DATA_UNREGISTER) != 0 ? 1 : 0);
    if (w != nullptr) {
        e->writerGuid = w->writerGuid;
        e->writerVirtualGuid = w->virtualGuid;
        if (isZeroGuid(e->originalWriterGuid)) {
            e->originalWriterGuid = w->virtualGuid;
        }
        e->hasRemoteWriterQueue = 1;
    } else {
        e->hasRemoteWriterQueue = 0;
    }
    e->directedToThisReader = 1;
    Sample *s = &e->firstSample;
    if (!PRESOctetGuid_isZero(&local->originalWriterGuid)) {
        toMig(&e->originalWriterGuid, local->originalWriterGuid);
    }
    pavo::pres::rq::copyLocalIdentities(*local,
                                        {&e->originalSequenceNumber, &e->relatedOriginalWriterGuid,
                                         &e->relatedOriginalSequenceNumber, &e->sourceGuid,
                                         &e->relatedSourceGuid, &e->relatedReaderGuid});
    if (local->statusFlags != 0) {
        s->flags |= local->statusFlags;
    }
    return 1;
}

struct Parameters : pavo::pres::wire::ParameterChecks {
    PRESCstReaderCollator *c;
    Entry *e;
    MIGReceivedSample *received;
    Writer *w;
    PRESParticipant *participant;
    REDAWorker *worker;
    bool other; // a key hash received is the reader's other form
    bool primaryHash = false;
    bool otherHash = false;
    bool statusSeen = false;
    uint32_t status = 0;

    // One parameter, the stream at its value. false refuses the DATA.
    bool act(uint16_t id, MOXCdrStream *s, uint16_t length) {
        switch (id) {
        case pavo::rtps::kPidOwnershipStrength:
            return ownershipStrength(s, length);
        case pavo::rtps::kPidReliability:
            e->inlineQosPresent |= 0x100;
            return true;
        case pavo::rtps::kPidLiveliness:
            e->inlineQosPresent |= 0x40;
            return true;
        case pavo::rtps::kPidDurability:
            e->inlineQosPresent |= 0x1;
            return true;
        case pavo::rtps::kPidOwnership:
            e->inlineQosPresent |= 0x10;
            return true;
        case pavo::rtps::kPidPresentation:
            e->inlineQosPresent |= 0x2;
            return true;
        case pavo::rtps::kPidDeadline:
            e->inlineQosPresent |= 0x4;
            return (need(length, 8, "deadline") && readDuration(s, &e->receivedDeadline)) ||
                   failed("deadline");
        case pavo::rtps::kPidDestinationOrder:
            e->inlineQosPresent |= 0x800;
            return true;
        case pavo::rtps::kPidLatencyBudget:
            e->inlineQosPresent |= 0x8;
            return (need(length, 8, "latency budget") &&
                    readDuration(s, &e->receivedLatencyBudget)) ||
                   failed("latency budget");
        case pavo::rtps::kPidPartition:
            e->inlineQosPresent |= 0x80;
            return true;
        case pavo::rtps::kPidLifespan:
            return lifespan(s, length);
        case pavo::rtps::kPidTransportPriority:
            e->inlineQosPresent |= 0x200;
            return true;
        case pavo::rtps::kPidFilterSignature:
            return filterSignature();
        case pavo::rtps::kPidCoherentSet:
            e->inlineQosPresent |= 0x1000;
            return (need(length, 8, "PID_COHERENT_SET") &&
                    readWireSn(s, &received->coherentSetSn)) ||
                   failed("PID_COHERENT_SET");
        case pavo::rtps::kPidDirectedWrite:
            return directedWrite(s, length);
        case pavo::rtps::kPidGroupCoherentSet:
            e->inlineQosPresent |= 0x4000;
            return (need(length, 8, "PID_GROUP_COHERENT_SET") &&
                    readWireSn(s, &received->groupCoherentSetSn)) ||
                   failed("PID_GROUP_COHERENT_SET");
        case pavo::rtps::kPidKeyHash:
            return keyHash(s, length);
        case pavo::rtps::kPidStatusInfo:
            return statusInfo(s, length);
        case pavo::rtps::kPidSampleSignature:
            return sampleSignature(s);
        case pavo::rtps::kPidEndCoherentSet:
            return true;
        case pavo::rtps::kPidEndGroupCoherentSet:
            return (need(length, 8, "PID_END_GROUP_COHERENT_SET") &&
                    readWireSn(s, &e->endOfGroupCoherentSetSequenceNumber)) ||
                   failed("PID_END_GROUP_COHERENT_SET");
        default:
            return identity(id, s, length);
        }
    }

  private:
    // The writer and sample identities, and the counts, a sample carries.
    bool identity(uint16_t id, MOXCdrStream *s, uint16_t length) {
        switch (id) {
        case pavo::rtps::kPidOriginalWriterInfo:
            return (need(length, 24, "original writer info") &&
                    MIGRtpsGuid_deserialize(&e->originalWriterGuid, s) &&
                    readWireSn(s, &e->originalSequenceNumber)) ||
                   failed("original writer info");
        case pavo::rtps::kPidRelatedOriginalWriterInfo:
            return (need(length, 24, "related original writer info") &&
                    MIGRtpsGuid_deserialize(&e->relatedOriginalWriterGuid, s) &&
                    readSn(s, &e->relatedOriginalSequenceNumber)) ||
                   failed("related original writer info");
        case pavo::rtps::kPidRelatedReaderGuid:
            return (need(length, 16, "related reader GUID") &&
                    MIGRtpsGuid_deserialize(&e->relatedReaderGuid, s)) ||
                   failed("related reader GUID");
        case pavo::rtps::kPidSourceGuid:
            return (need(length, 16, "source GUID") &&
                    MIGRtpsGuid_deserialize(&e->sourceGuid, s)) ||
                   failed("source GUID");
        case pavo::rtps::kPidRelatedSourceGuid:
            return (need(length, 16, "related source GUID") &&
                    MIGRtpsGuid_deserialize(&e->relatedSourceGuid, s)) ||
                   failed("related source GUID");
        case pavo::rtps::kPidTopicQueryGuid:
            return topicQueryGuid(s, length);
        case pavo::rtps::kPidRelatedEpoch:
            return relatedEpoch(s, length);
        case pavo::rtps::kPidEndCoherentSetSampleCount: {
            int32_t count = 0;
            if (!need(length, 4, "MIG_RTPS_PID_END_COHERENT_SET_SAMPLE_COUNT") ||
                !MOXCdrStream_deserializeLong(s, &count)) {
                return failed("MIG_RTPS_PID_END_COHERENT_SET_SAMPLE_COUNT");
            }
            e->endOfCoherentSetSampleCount = count < 0 ? -1 : count;
            return true;
        }
        case pavo::rtps::kPidTopicQuerySampleCount: {
            int32_t count = 0;
            if (!need(length, 4, "topic query sample count") ||
                !MOXCdrStream_deserializeLong(s, &count)) {
                return failed("topic query sample count");
            }
            e->firstSample.topicQuerySampleCount = count;
            return true;
        }
        default:
            return true;
        }
    }

    bool ownershipStrength(MOXCdrStream *s, uint16_t length) {
        e->inlineQosPresent |= 0x20;
        int32_t strength = 0;
        if (!need(length, 4, "ownership strength") || !MOXCdrStream_deserializeLong(s, &strength)) {
            return failed("ownership strength");
        }
        e->receivedOwnershipStrength = strength;
        return true;
    }

    // A changed lifespan becomes the writer's, and a finite one purges by
    // time.
    bool lifespan(MOXCdrStream *s, uint16_t length) {
        e->inlineQosPresent |= 0x400;
        MOXNtpTime lifespan{};
        if (!need(length, 8, "lifespan") || !readDuration(s, &lifespan)) {
            return failed("lifespan");
        }
        e->lifespan = lifespan;
        if (w != nullptr && MOXNtpTime_compare(lifespan, w->lifespan) != 0) {
            w->lifespan = lifespan;
            if (lifespan.sec < 0xFFFFFFFFll) {
                c->timedPurge = 1;
            }
        }
        return true;
    }

    bool filterSignature() {
        e->inlineQosPresent |= 0x2000;
        PRESReaderContentFilterPolicy *policy = c->contentFilterPolicy;
        if (policy == nullptr || !policy->enabled || w == nullptr) {
            return true;
        }
        int32_t result = 0;
        if (!PRESReaderRemoteWriterQueue_deserializeAndCheckFilterSignature(
                &w->base, &result, &policy->signature, received)) {
            return failed("PID_FILTER_SIGNATURE");
        }
        e->filterSignatureResult = result;
        return true;
    }

    bool directedWrite(MOXCdrStream *s, uint16_t length) {
        PRESParticipantRemoteVersion version{};
        version.vendorId = w != nullptr ? w->base.vendorId : 0;
        if (length < 16 || !PRESParticipant_deserializeDirectedWriteGuid(
                               &received->directedReaderGuid, s, &version, participant,
                               &received->senderGuid, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                              "reader GUID from directed write");
            return false;
        }
        return true;
    }

    bool keyHash(MOXCdrStream *s, uint16_t length) {
        MIGRtpsKeyHash *target = other ? &e->otherKeyHash : &e->keyHash;
        if (!need(length, 16, "key hash") || !MIGRtpsKeyHash_deserialize(target, s)) {
            return failed("key hash");
        }
        target->length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
        if (other) {
            e->otherKeyHashKind = otherKind(c);
            otherHash = true;
        } else {
            e->keyHashKind = c->handleKind;
            primaryHash = true;
        }
        return true;
    }

    bool statusInfo(MOXCdrStream *s, uint16_t length) {
        if (!need(length, 4, "status info") || !readStatusInfo(s, &status)) {
            return failed("status info");
        }
        statusSeen = true;
        if ((status & 0xFFFF0000u) != 0) {
            e->firstSample.flags |= static_cast<int32_t>(status & 0xFFFF0000u);
        }
        return true;
    }

    bool topicQueryGuid(MOXCdrStream *s, uint16_t length) {
        MIGRtpsGuid guid{};
        if (!need(length, 16, "topic query GUID") || !MIGRtpsGuid_deserialize(&guid, s)) {
            return failed("topic query GUID");
        }
        if (pavo::pres::collator::compareGuid(guid, c->property.topicQueryGuid) != 0) {
            e->otherTopicQuery = 1;
        }
        return true;
    }

    bool sampleSignature(MOXCdrStream *s) {
        if (c->sampleSignaturePool == nullptr) {
            return true;
        }
        if (e->sampleSignature == nullptr) {
            e->sampleSignature = static_cast<PRESSampleSignature *>(
                REDAFastBufferPool_getBufferWithSize(c->sampleSignaturePool, -1));
            if (e->sampleSignature == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample signature");
                return false;
            }
            std::memset(e->sampleSignature, 0, sizeof(*e->sampleSignature));
        }
        // The window bounds the signature by what the parameter holds.
        return PRESSampleSignature_deserialize(e->sampleSignature, s) != 0 ||
               failed("sample signature");
    }

    bool relatedEpoch(MOXCdrStream *s, uint16_t length) {
        REDASequenceNumber epoch{};
        if (!need(length, 8, "related epoch") || !readSn(s, &epoch)) {
            return failed("related epoch");
        }
        e->firstSample.relatedEpoch[0] = epoch.high;
        e->firstSample.relatedEpoch[1] = static_cast<int32_t>(epoch.low);
        return true;
    }
};

// The collator's words for what its walk of a DATA's inline QoS meets.
struct WalkLog {
    void sentinelNotFound() const {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                     "sentinel not found when deserializing inline params");
    }
    void incompatible() const {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                                  "dropping message due to incompatible inline QoS");
    }
    void unknownIgnored() const {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "ignoring unknown inline QoS");
    }
};

// The parameter list of the DATA, up to its sentinel.
bool readList(Parameters &p) {
    return pavo::pres::wire::walkInlineQos(
        p.received, WalkLog{},
        [&p](uint16_t id, MOXCdrStream *s, uint16_t length) { return p.act(id, s, length); });
}

// The least value length with which Parameters::act takes a parameter (0:
// any). A value read there as a sample's number must be one here too.
uint16_t leastValueLength(uint16_t id) {
    switch (id) {
    case pavo::rtps::kPidOwnershipStrength:
    case pavo::rtps::kPidStatusInfo:
    case pavo::rtps::kPidEndCoherentSetSampleCount:
    case pavo::rtps::kPidTopicQuerySampleCount:
        return 4;
    case pavo::rtps::kPidDeadline:
    case pavo::rtps::kPidLatencyBudget:
    case pavo::rtps::kPidLifespan:
    case pavo::rtps::kPidCoherentSet:
    case pavo::rtps::kPidGroupCoherentSet:
    case pavo::rtps::kPidEndGroupCoherentSet:
    case pavo::rtps::kPidRelatedEpoch:
        return 8;
    case pavo::rtps::kPidKeyHash:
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

bool pavo::pres::collator::inlineQosBeforeStore(MIGReceivedSample *received, ListBeforeStore *out) {
    return pavo::pres::wire::inlineQosBeforeStore(received, out, leastValueLength);
}

extern "C" {

int PRESCstReaderCollator_storeInlineQos(PRESCstReaderCollator *c, int32_t *failKind, Entry *e,
                                         MIGReceivedSample *received,
                                         const PRESPsReaderLocalData *local, Writer *w,
                                         PRESParticipant *participant, REDAWorker *worker) {
    if (failKind != nullptr) {
        *failKind = 5;
    }
    if (local != nullptr) {
        return storeLocal(c, e, local, w);
    }
    if (received == nullptr) {
        return 0;
    }
    const bool reader2 = readerXcdr2(c);
    Parameters p{{}, c, e, received, w, participant, worker, reader2 && inXcdr1(received, w)};
    const bool batch = received->batchInfo.length > 0;
    if ((received->submessageFlags & MIG_RECEIVED_SAMPLE_FLAG_INLINE_QOS) != 0) {
        if (!readList(p)) {
            return 0;
        }
        if (!batch && p.statusSeen) {
            e->lifecycleBits = lifecycleOf(p.status);
        }
    }
    // Key hashes.
    const bool data = (received->submessageFlags & 0x04u) != 0;
    const bool key = (received->submessageFlags & 0x08u) != 0;
    if (!batch) {
        bool primaryUnknown = !p.primaryHash;
        if (p.otherHash && !p.primaryHash) {
            PRESInstanceHandle handle{};
            std::memcpy(handle.keyHash, e->otherKeyHash.value, sizeof(handle.keyHash));
            handle.length = e->otherKeyHash.length;
            handle.kind = e->otherKeyHashKind;
            const PRESCstReaderCollatorKeyedEntry *k =
                PRESCstReaderCollator_findInstance(c, &handle);
            if (k != nullptr && k->keyHash.length != 0) {
                e->keyHash = k->keyHash;
                e->keyHashKind = c->handleKind;
                primaryUnknown = false;
            }
        }
        // A writer of both versions hashes in the version of its payloads;
        // a message without one (a hash-only dispose or unregister) is
        // taken in the reader's form and, where that names no instance, in
        // the other one.
        if (p.primaryHash && !data && !key && c->secondaryKeyedList != nullptr && writerXcdr2(w) &&
            (w->dataRepresentationMask & 0x1u) != 0 &&
            pavo::pres::collator::findPrimary(c, e->keyHash) == nullptr) {
            PRESInstanceHandle handle{};
            std::memcpy(handle.keyHash, e->keyHash.value, sizeof(handle.keyHash));
            handle.length = e->keyHash.length;
            handle.kind = otherKind(c);
            const PRESCstReaderCollatorKeyedEntry *k =
                PRESCstReaderCollator_findInstance(c, &handle);
            if (k != nullptr && k->keyHash.length != 0) {
                e->otherKeyHash = e->keyHash;
                e->otherKeyHashKind = otherKind(c);
                e->keyHash = k->keyHash;
            }
        }
        // The writer's hash names no instance yet (its first sample of it):
        // the reader's own hash comes from the payload, the writer's stays.
        if (primaryUnknown && (data || key)) {
            int primaryFound = 0;
            int secondaryFound = p.otherHash ? 1 : 0;
            MIGRtpsKeyHash primary{};
            MIGRtpsKeyHash secondary{};
            int32_t reason = 0;
            if (!PRESCstReaderCollator_getSampleKeyHashes(
                    c, &reason, &primaryFound, &secondaryFound, &primary, &secondary, nullptr,
                    nullptr, w, p.other ? 1 : 0, reader2 ? 1 : 0, 0, key && !data ? 1 : 0, 0,
                    worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "sample keyHashes");
                return 0;
            }
            if (primaryFound) {
                e->keyHash = primary;
                e->keyHashKind = primary.length != 0 ? c->handleKind : 0;
            }
            if (secondaryFound && !p.otherHash) {
                e->otherKeyHash = secondary;
                e->otherKeyHashKind = otherKind(c);
            }
        }
    }
    e->coherentSetSequenceNumber = received->coherentSetSn;
    e->groupCoherentSetSequenceNumber = received->groupCoherentSetSn;
    if (w != nullptr) {
        e->writerGuid = w->writerGuid;
        e->writerVirtualGuid = w->virtualGuid;
        if (isZeroGuid(e->originalWriterGuid)) {
            e->originalWriterGuid = w->virtualGuid;
        }
        if (isZeroGuid(e->sourceGuid)) {
            e->sourceGuid = w->virtualGuid;
        }
        e->hasRemoteWriterQueue = 1;
    }
    e->directedToThisReader = (isZeroGuid(received->directedReaderGuid) ||
                               pavo::pres::collator::compareGuid(received->directedReaderGuid,
                                                                 c->property.readerGuid) == 0)
                                  ? 1
                                  : 0;
    return 1;
}

} // extern "C"
