// What the reader services read alike from a received DATA or DATA_FRAG.
#include "service/ReaderReceive.h"

#include "service/ReaderPrologue.h"

#include <cstring>

#include "advlog/advlog_log.h"
#include "clock/clock_clock.h"
#include "commend/commend_fragmentedSampleTable.h"
#include "commend/commend_stat.h"
#include "commend/fragmentedSampleOrder.hpp"
#include "log/CommendLog.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsMessage.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"

namespace pavo::commend {

// Undoes the extra entry made by keepWriterArea. The function's address also serves as a tag:
// takeKeptWriter compares hold.release with it before reading hold.data as a KeptWriter, so every
// hold carrying this function must contain one.
void releaseKeptWriter(MIGInterpreterListenerHold *hold, REDAWorker *worker) {
    KeptWriter kept;
    std::memcpy(&kept, hold->data, sizeof kept);
    (void)pavo::reda::worker::leaveRecordArea(worker, nullptr, kept.area);
}

// A null result has two meanings, told apart by *failed: statistics are off (false, and the
// submessage is handled untimed) or the record could not be had (true, and receiveSubmessage
// refuses the submessage).
COMMENDWorkerStat *receiveStatOf(REDAWorker *worker, int submodule, bool *failed) {
    *failed = false;
    if (!COMMENDLog_isEnabled(COMMEND_LOG_BIT_STATISTICS, submodule)) {
        return nullptr;
    }
    // Without the per-worker kind the outer layer has not turned them on.
    REDAObjectPerWorker *kind = pavo::loadAcquire(COMMEND_STAT_PER_WORKER);
    if (kind == nullptr) {
        return nullptr;
    }
    // With statistics on, a null worker ends in the failure branch below, not in the untimed one.
    auto *stat = worker != nullptr
                     ? static_cast<COMMENDWorkerStat *>(REDAWorker_assertObject(worker, kind))
                     : nullptr;
    if (stat == nullptr) {
        COMMENDLog_exception(submodule, &MOX_LOG_GET_FAILURE_s, "workerStat");
        *failed = true;
    }
    return stat;
}

void stampTime(MOXClock *clock, COMMENDWorkerStat *stat, MOXNtpTime COMMENDWorkerStat::*field) {
    if (stat != nullptr && clock != nullptr) {
        (void)clock->getTime(clock, &(stat->*field));
    }
}

uint32_t readBatchInfoLength(ByteReader &reader, uint32_t room) {
    // Kept before the read moves the reader on, so the same four bytes can be decoded again in the
    // other order.
    const unsigned char *at = reader.current();
    const uint32_t little = reader.read<uint32_t>(ByteOrder::Little);
    // For a big-endian submessage with room 1000, bytes 00 00 00 20 read little-endian give
    // 536870912, which does not fit, so the big-endian 32 is returned. Bytes 20 00 00 00 give 32
    // at once. After a failed read the value means nothing, so the caller must check reader.ok().
    if (!reader.ok() || reader.order() == ByteOrder::Little || little <= room) {
        return little;
    }
    return load<uint32_t>(at, reader.order());
}

// On failure *inlineQos is empty and *payloadOffset is left unwritten, so use the offset only
// after true.
bool readInlineQos(const MIGInterpreterContext &context, REDABuffer *inlineQos,
                   uint32_t *payloadOffset, int submodule) {
    *inlineQos = REDABuffer{0, nullptr};
    const int64_t remaining = context.body != nullptr ? context.remaining : 0;
    const uint32_t start = context.octetsToInlineQos;
    // The comparison is made in 64 bits, so a negative remaining refuses every offset. An offset
    // equal to remaining passes and leaves an empty payload.
    if (start > remaining) {
        COMMENDLog_warn(submodule, &COMMEND_LOG_SKIP_FAILURE_s, "protocol parameters");
        return false;
    }
    if ((context.flags & MIG_RTPS_DATA_FLAG_Q) == 0) {
        *payloadOffset = start;
        return true;
    }
    const char *cursor = context.body + start;
    int32_t length = 0;
    const int bigEndian = (context.flags & MIG_RTPS_FLAG_E) == 0 ? 1 : 0;
    // The skip is bounded by the bytes after start, and the length it reports is checked again
    // before use. With remaining 100, start 16 and a list of 24 bytes, the bound is 84 and the
    // payload begins at 40.
    if (!MIGRtpsParameterSequence_skip(&cursor, &length, context.body + start, bigEndian,
                                       static_cast<int32_t>(remaining - start)) ||
        length < 0 || length > remaining - start) {
        COMMENDLog_warn(submodule, &COMMEND_LOG_SKIP_FAILURE_s, "protocol parameters");
        return false;
    }
    *inlineQos = REDABuffer{length, const_cast<char *>(context.body + start)};
    *payloadOffset = start + static_cast<uint32_t>(length);
    return true;
}

uint32_t endpointMaxSampleSize(uint32_t writerObjectId, int32_t builtinSampleSizeMax) {
    // Clearing bit 0x40 lets two ids that differ only there match one constant: 0x000100C2 becomes
    // 0x00010082. The 0x000201C3 and 0x000201C4 ids have that bit set themselves, so they are
    // compared unmasked.
    const uint32_t standard = writerObjectId & ~0x40u;
    if (writerObjectId == 0x000201C3u || writerObjectId == 0x000201C4u || standard == 0x00010082u ||
        standard == 0x00010087u) {
        return static_cast<uint32_t>(builtinSampleSizeMax);
    }
    // 1024 below the largest int32_t, so the limit still fits a signed length.
    return 0x7FFFFBFFu;
}

// With sampleSize 2500, fragmentSize 1000 and two fragments, 2000 bytes are expected. If only 1500
// are left, the last of three fragments has 500 bytes and 1000 + 500 fits, giving 1500; with 1400
// left the result is -1. A zero fragment size or count gives 0 through the first test, not -1.
int64_t dataFragLength(uint32_t left, uint16_t fragmentsInSubmessage, uint16_t fragmentSize,
                       uint32_t sampleSize) {
    // Widened before multiplying, because two uint16_t values promote to int and 65535 * 65535
    // would overflow it.
    const int64_t whole = int64_t{fragmentsInSubmessage} * fragmentSize;
    if (whole <= left) {
        return whole;
    }
    if (fragmentSize == 0 || fragmentsInSubmessage == 0) {
        return -1;
    }
    const int64_t count = (int64_t{sampleSize} + fragmentSize - 1) / fragmentSize;
    const int64_t lastFragment = int64_t{sampleSize} - (count - 1) * fragmentSize;
    const int64_t withShortLast = int64_t{fragmentsInSubmessage - 1} * fragmentSize + lastFragment;
    return withShortLast >= 0 && withShortLast <= left ? withShortLast : -1;
}

// Bit 0x04 means key in a DATA_FRAG but data in a DATA, so it cannot be passed through. 0x05
// becomes 0x09 and 0x01 becomes 0x05; the other bits are kept.
uint8_t dataFlagsOfDataFrag(uint8_t flags) {
    if ((flags & MIG_RTPS_DATA_FRAG_FLAG_K) != 0) {
        return static_cast<uint8_t>((flags & ~MIG_RTPS_DATA_FLAG_D) | MIG_RTPS_DATA_FLAG_K);
    }
    return static_cast<uint8_t>((flags & ~MIG_RTPS_DATA_FLAG_K) | MIG_RTPS_DATA_FLAG_D);
}

// clearForReceivedSet must stay in step with these values: a non-zero default added here for a
// field the set leaves alone is needed there too.
MIGGeneratorSample defaultReceivedSample() {
    MIGGeneratorSample sample;
    std::memset(&sample, 0, sizeof sample);
    sample.sn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    sample.virtualSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    sample.batchSampleCount = 1;
    return sample;
}

bool ReassembledData::take(COMMENDFragmentedSampleTable *table, const REDASequenceNumber &sn) {
    if (COMMENDFragmentedSampleTable_getData(table, &sn, &data, &hasInlineQos, &inlineQos,
                                             &timestampSet, &firstTimestamp) == 0) {
        return false;
    }
    // Asked for only once the sample is complete; after a false return the order keeps its earlier
    // value.
    inlineQosLittleEndian = fragmentedSampleParamsOrder(table, sn);
    return true;
}

void ReassembledData::fill(MIGGeneratorSample *sample, const REDASequenceNumber &sn,
                           const REDASequenceNumber &virtualSn, const MIGRtpsKeyHash &keyHash,
                           uint8_t flags, uint8_t extraFlags,
                           const MOXNtpTime *sourceTimestamp) const {
    if (hasInlineQos != 0) {
        flags |= MIG_RTPS_DATA_FLAG_Q;
    }
    *sample = defaultReceivedSample();
    (void)MIGGeneratorSample_set(sample, &sn, nullptr, &virtualSn, 0, &keyHash,
                                 timestampSet != 0 ? &firstTimestamp : sourceTimestamp, nullptr,
                                 flags, extraFlags, nullptr, &data,
                                 hasInlineQos != 0 ? &inlineQos : nullptr, nullptr, nullptr);
    // MIGGeneratorSample_set leaves this field alone and the default above zeroes it, so it has to
    // be written after both.
    sample->reassembled = 1;
}

void attachInlineQosStream(MIGGeneratorSample *sample, MOXCdrStream *stream, bool littleEndian) {
    // Without inline QoS neither the stream nor the sample's stream pointer is touched.
    if (sample->inlineQos.length <= 0 || sample->inlineQos.pointer == nullptr) {
        return;
    }
    MOXCdrStream_init(stream);
    MOXCdrStream_setBuffer(stream, sample->inlineQos.pointer,
                           static_cast<uint32_t>(sample->inlineQos.length));
    stream->endian = littleEndian ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    // Depends on MOXCdrStream_init having run, since nothing else here sets nativeEndian.
    stream->needByteSwap = stream->endian != stream->nativeEndian ? 1 : 0;
    sample->inlineQosStream = stream;
}

const char *submessageName(uint32_t id) {
    if (id < MIG_RTPS_SUBMESSAGE_BASIC_NAME_COUNT) {
        return MIG_RTPS_SUBMESSAGE_BASIC_NAMES[id];
    }
    // The second and third tables start at 0x30 and 0x80, so the base is subtracted: id 0x32 reads
    // entry 2. The upper bound of each test keeps the index inside its table.
    if (id >= 0x30 && id < 0x30 + MIG_RTPS_SUBMESSAGE_SECURE_NAME_COUNT) {
        return MIG_RTPS_SUBMESSAGE_SECURE_NAMES[id - 0x30];
    }
    if (id >= 0x80 && id < 0x80 + MIG_RTPS_SUBMESSAGE_VENDOR_NAME_COUNT) {
        return MIG_RTPS_SUBMESSAGE_VENDOR_NAMES[id - 0x80];
    }
    return "INVALID";
}

// Runs for every received submessage: the GUIDs are built only for a thread
// that records activities.
ReceiveActivity::ReceiveActivity(const MIGInterpreterContext &context, uint32_t readerObjectId)
    : scope_(MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY)) {
    if (scope_.context() == nullptr) {
        return;
    }
    // The reader's GUID joins the local prefix to the object id given by the caller, while the
    // writer's comes wholly from the context.
    const MIGRtpsGuidPrefix &local = context.localGuidPrefix;
    const MIGRtpsGuidPrefix &source = context.sourceGuidPrefix;
    reader_[0] = local.hostId;
    reader_[1] = local.appId;
    reader_[2] = local.instanceId;
    reader_[3] = readerObjectId;
    writer_[0] = source.hostId;
    writer_[1] = source.appId;
    writer_[2] = source.instanceId;
    writer_[3] = context.writerId;
    // The parameters are pointers into this object, which is why both GUIDs are members and not
    // locals. They are declared before scope_, so they are still alive when it is destroyed.
    scope_.pushActivity(
        MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_KI_ID_RECEIVE_gsg.format,
        {reader_, const_cast<char *>(submessageName(context.submessageId)), writer_});
}

} // namespace pavo::commend
