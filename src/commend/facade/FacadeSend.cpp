// The send-side operations the services share on the facade.
#include "commend/commend_facadeSend.h"

#include <algorithm>

#include "facade/FacadeComponents.h"
#include "facade/FacadeImpl.h"
#include "facade/FacadeSubmodule.h"
#include "log/CommendLog.h"

namespace {

// Sizes of the parts of a DATA or DATA_FRAG message.
constexpr uint64_t kMessageBase = 40;
// The part sizes are 64-bit, so the sums in overheadOf and COMMENDFacade_canSampleBeSent cannot
// wrap at 32 bits before they are compared with a transport size.
constexpr uint64_t kChecksum = 12;
constexpr uint64_t kSourceTimestamp = 12;
constexpr uint64_t kBatch = 40;
constexpr uint64_t kData = 24;
constexpr uint64_t kDataSession = 32;
constexpr uint64_t kDataFrag = 40;
constexpr uint64_t kDataFragSession = 48;
constexpr uint64_t kDirected = 80;

enum class Kind { Data, DataFrag };

// Bytes that protection adds to a message. The two RTPS-level kinds exclude each other: when
// rtpsProtected is set, the PSK flag is not looked at. Submessage protection is independent and
// comes on top, so a message can carry one RTPS-level overhead plus the submessage one.
uint64_t protectionOverhead(const MIGGeneratorProperty &generator,
                            const MIGGeneratorSecurityProperty &security) {
    uint64_t overhead = 0;
    if (security.rtpsProtected != 0) {
        overhead += static_cast<uint32_t>(generator.rtpsProtectionOverhead);
    } else if (security.rtpsPskProtected != 0) {
        overhead += static_cast<uint32_t>(generator.rtpsPskProtectionOverhead);
    }
    if (security.submessageProtected != 0) {
        overhead += static_cast<uint32_t>(generator.submessageProtectionOverhead);
    }
    return overhead;
}

// Estimates the bytes around the payload, leaning to the high side because the result decides
// whether a sample fits. A plain DATA with a source timestamp and no checksum, sessions, inline
// QoS or protection gives 40 + 12 + 24 + 80 = 156. The reliable flag matters for unbatched
// DATA_FRAG only.
uint64_t overheadOf(Kind kind, const MIGGeneratorProperty &generator,
                    const COMMENDWriterSample &sample, const COMMENDLocalWriterRO &ro,
                    const COMMENDLocalWriterRW &rw, bool reliable) {
    // A fixed overhead replaces the whole estimate, protection included, and is the same for both
    // kinds.
    if (ro.fixedOverhead != 0) {
        return static_cast<uint32_t>(ro.fixedOverhead);
    }
    uint64_t base = kMessageBase;
    if (generator.checksumEnabled != 0) {
        base += kChecksum;
    }
    if (sample.sample.hasSourceTimestamp != 0) {
        base += kSourceTimestamp;
    }
    // A negative inline QoS length counts as 0; cast directly, it would become a huge unsigned
    // number and no sample would fit.
    const uint64_t inlineQos = static_cast<uint32_t>(std::max(sample.sample.inlineQosLength, 0));
    uint64_t overhead = 0;
    if (rw.batching != 0) {
        // The longest sample info among the writer's encapsulations is used, so the result holds
        // whichever encapsulation is sent. The list must have encapsulationCount entries when it
        // is not NULL.
        uint64_t largest = 0;
        if (sample.sample.sampleInfoList != nullptr) {
            for (int32_t i = 0; i < ro.encapsulationCount; ++i) {
                largest = std::max<uint64_t>(largest, sample.sample.sampleInfoList[i].length);
            }
        }
        overhead = base + kBatch + inlineQos + largest;
    } else if (kind == Kind::Data) {
        overhead = base + (rw.sessions != 0 ? kDataSession : kData) + inlineQos + kDirected;
    } else {
        // Only a best-effort DATA_FRAG reserves room for kDirected, whereas DATA reserves it in
        // both cases.
        overhead = base + (rw.sessions != 0 ? kDataFragSession : kDataFrag) + inlineQos +
                   (reliable ? 0 : kDirected);
    }
    return overhead + protectionOverhead(generator, rw.securityProperty);
}

void insufficientSpace(uint64_t overhead, uint32_t size, const char *where) {
    COMMENDLog_template(
        MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
        "RTPS DATA_FRAG submessage cannot hold both user payload and RTPS "
        "protocol overhead. The RTPS protocol overhead of %u bytes does not fit "
        "in the %s of %u bytes.\n",
        static_cast<unsigned>(std::min<uint64_t>(overhead, UINT32_MAX)), where, size);
}

// Saturates instead of wrapping: 2^32 + 5 becomes UINT32_MAX, not 5, so an oversized overhead
// still looks too large when it is read back from the sample.
uint32_t narrow(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

// Opens a message on the facade's generator for the given destinations. Callers return at once
// when this fails, without calling finishMessage; after a success they must call finishMessage
// whatever happens in between.
bool beginMessage(COMMENDFacade *facade, const REDAWeakReference *destinations, int count,
                  int priority, MIGGeneratorSecurityProperty *security, REDAWorker *worker) {
    if (!pavo::commend::facadeComponents().beginMessage(
            facade->generator, -1, nullptr, destinations, count, priority, security, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    return true;
}

bool finishMessage(COMMENDFacade *facade, REDAWorker *worker) {
    if (!pavo::commend::facadeComponents().finishMessage(facade->generator, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Sends one ACK in a message of its own: begin, add, finish. It returns 1 only when all three
// steps succeed, and size, which may be NULL, is written only then. With no destinations it warns
// and returns 0 before the generator is touched; writerGuid is read for that warning, so it must
// be valid even then.
int COMMENDFacade_sendAck(struct COMMENDFacade *facade, int32_t *size,
                          const struct REDAWeakReference *destinations, int destinationCount,
                          int transportPriority, int flags, uint32_t readerObjectId,
                          const struct MIGRtpsGuid *writerGuid,
                          const struct MIGGeneratorReceiverHandles *receiverHandles,
                          const struct MIGRtpsBitmap *readerSnState, uint32_t count, int kind,
                          struct MIGGeneratorSecurityProperty *securityProperty,
                          struct REDAWorker *worker) {
    if (destinationCount <= 0) {
        const MIGRtpsGuidPrefix local = pavo::commend::guidPrefixOf(facade);
        COMMENDLog_warn(kSubmodule, &COMMEND_LOG_NO_DESTINATIONS_xxxxxxxxs, local.hostId,
                        local.appId, local.instanceId, readerObjectId, writerGuid->hostId,
                        writerGuid->appId, writerGuid->instanceId, writerGuid->objectId,
                        "send ACKs/NACKs");
        return 0;
    }
    if (!beginMessage(facade, destinations, destinationCount, transportPriority, securityProperty,
                      worker)) {
        return 0;
    }
    int32_t submessageSize = 0;
    const bool added =
        pavo::commend::facadeComponents().addAck(
            facade->generator, &submessageSize, static_cast<unsigned char>(flags & 0xFF),
            readerObjectId, writerGuid, receiverHandles, readerSnState, count, kind, worker) != 0;
    if (!added) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "ACK");
    }
    // The message is finished either way, so that the worker's context is
    // ready for the next one.
    if (!finishMessage(facade, worker) || !added) {
        return 0;
    }
    if (size != nullptr) {
        *size = submessageSize;
    }
    return 1;
}

// Same begin, add and finish sequence as COMMENDFacade_sendAck, but an empty destination list
// answers 1 here and 0 there, so the caller does not see it as a failed send.
int COMMENDFacade_sendAppAck(struct COMMENDFacade *facade,
                             const struct REDAWeakReference *destinations, int destinationCount,
                             int transportPriority, int flags, uint32_t readerObjectId,
                             const struct MIGRtpsGuid *writerGuid,
                             const struct MIGGeneratorReceiverHandles *receiverHandles,
                             struct MIGRtpsAppAck *appAck,
                             struct MIGGeneratorSecurityProperty *securityProperty,
                             struct REDAWorker *worker) {
    if (destinationCount <= 0) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 1;
    }
    if (!beginMessage(facade, destinations, destinationCount, transportPriority, securityProperty,
                      worker)) {
        return 0;
    }
    const bool added = pavo::commend::facadeComponents().addAppAck(
                           facade->generator, static_cast<unsigned char>(flags & 0xFF),
                           readerObjectId, writerGuid, receiverHandles, appAck, worker) != 0;
    if (!added) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "APP_ACK");
    }
    // finishMessage has to stay left of the &&; the other way round, a failed add would skip it
    // and leave the message open.
    return finishMessage(facade, worker) && added ? 1 : 0;
}

// Decides whether a sample goes to a destination whole or in fragments, and stores what it worked
// out in the sample. A return of 1 means it can be sent, with fragment telling how; on 0 fragment
// may be untouched or already 1, so it must not be read. The overhead is computed once and then
// reused from sample->protocolOverhead, where 0 means not computed yet.
int COMMENDFacade_canSampleBeSent(struct COMMENDFacade *facade, int *fragment,
                                  struct COMMENDWriterSample *sample, int encapsulationIndex,
                                  const struct COMMENDLocalWriterRO *writerRO,
                                  const struct COMMENDLocalWriterRW *writerRW,
                                  uint32_t destinationSize, int reliable, struct REDAWorker *) {
    if (encapsulationIndex < 0 || encapsulationIndex >= writerRO->encapsulationCount ||
        sample->sample.serializedData == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const MIGGeneratorProperty &generator =
        *pavo::commend::facadeComponents().generatorProperty(facade->generator);
    const uint64_t size = destinationSize;
    const uint64_t overhead =
        sample->protocolOverhead != 0
            ? sample->protocolOverhead
            : overheadOf(Kind::Data, generator, *sample, *writerRO, *writerRW, reliable != 0);
    // Equality fails too, as at least one payload byte must fit. Past this check size - overhead
    // is at least 1 and cannot underflow.
    if (overhead >= size) {
        insufficientSpace(overhead, destinationSize, "destination transport MTU");
        return 0;
    }
    const uint64_t maxData = static_cast<uint32_t>(std::max(writerRO->maxDataSize, 0));
    // The smaller of the writer's data limit and what the destination leaves. With size 1500 and
    // overhead 156, a maxData of 1400 gives 1344, while a maxData of 1000 stays 1000.
    const uint64_t room = overhead + maxData > size ? size - overhead : maxData;
    const uint64_t payload = sample->sample.serializedData[encapsulationIndex].buffer.length;
    // A maxData of 0 is what COMMENDLocalWriterRO_init sets when fragmentation is off, so such a
    // sample can only go whole.
    if (maxData == 0 || payload <= room) {
        // This can be true only when maxData is 0: otherwise payload is within room, and room
        // never exceeds size - overhead.
        if (overhead + payload > size) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                "Fragment data not supported by this writer.\n");
            return 0;
        }
        sample->protocolOverhead = narrow(overhead);
        *fragment = 0;
        return 1;
    }
    *fragment = 1;
    // Reliable fragments are accepted only from a writer that has a token bucket; best-effort
    // fragments need none.
    if (reliable != 0 && writerRO->tokenBucket == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                            "Reliable fragmented data requires asynchronous writer.\n");
        return 0;
    }
    sample->protocolOverhead = narrow(overhead);
    // A fragment size chosen earlier is kept, so later calls for the same sample, perhaps with
    // another destination size, do not cut it differently.
    if (sample->fragmentDataSize != 0) {
        return 1;
    }
    // Computed afresh for DATA_FRAG and not stored, because sample->protocolOverhead holds the
    // DATA figure.
    const uint64_t fragOverhead =
        overheadOf(Kind::DataFrag, generator, *sample, *writerRO, *writerRW, reliable != 0);
    // The fragment size rests on the writer's minimum transport message size, not on
    // destinationSize, so one size can serve destinations with different limits.
    const uint64_t minSize = static_cast<uint32_t>(std::max(writerRO->minTransportMessageSize, 0));
    if (fragOverhead < minSize) {
        const uint64_t fragmentSize = static_cast<uint32_t>(std::max(writerRO->fragmentSize, 0));
        // With minSize 1500, fragmentSize 1400 and a best-effort overhead of 40 + 40 + 80 = 160,
        // the result is min(1400, 1340) = 1340. The strict comparison above leaves room for at
        // least one byte.
        sample->fragmentDataSize = narrow(std::min(fragmentSize, minSize - fragOverhead));
        return 1;
    }
    insufficientSpace(fragOverhead, narrow(minSize), "minimum transport MTU");
    COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                        "sample fragment size.\n");
    return 0;
}

} // extern "C"
