/* What the reader services read alike from a received DATA or DATA_FRAG
 * (private to the module). Every field is read through a bounded reader over
 * the submessage's body: a short body fails the read, never reads past it. */
#ifndef ReaderReceive_h
#define ReaderReceive_h
#include <cstdint>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "commend/commend_stat.h"
#include "log/CommendLog.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"
#include "osapi/activityScope.hpp"
#include "osapi/osapi_context.h"
#include "pavo/bytes.hpp"
#include "reda/reda_buffer.h"
#include "reda/reda_sequenceNumber.h"

struct COMMENDFragmentedSampleTable;
struct COMMENDWorkerStat;
struct MOXClock;

namespace pavo::commend {

// The worker's receive timing record while the module's per-worker
// statistics are on for the submodule and the per-worker kind exists (NULL
// otherwise). *failed is set, with "!get workerStat" logged, when the
// worker's record cannot be made.
COMMENDWorkerStat *receiveStatOf(REDAWorker *worker, int submodule, bool *failed);
// Reads the clock into *time when there is a record to fill.
void stampTime(MOXClock *clock, COMMENDWorkerStat *stat, MOXNtpTime COMMENDWorkerStat::*field);

// The worker's receive timing while a reader service handles one
// submessage: stamped entered when made (unless the worker's record could not
// be made, failed()) and exited on every way out.
class ReceiveStamp {
  public:
    // The flag is read through a local, so that the scope's own fields stay
    // out of memory on the receive path.
    ReceiveStamp(MOXClock *clock, REDAWorker *worker, int submodule) : clock_(clock) {
        bool failed = false;
        stat_ = receiveStatOf(worker, submodule, &failed);
        failed_ = failed;
        if (!failed_) {
            stampTime(clock_, stat_, &COMMENDWorkerStat::timeReceiveEntered);
        }
    }
    ReceiveStamp(const ReceiveStamp &) = delete;
    ReceiveStamp &operator=(const ReceiveStamp &) = delete;
    ~ReceiveStamp() {
        if (!failed_) {
            stampTime(clock_, stat_, &COMMENDWorkerStat::timeReceivedExited);
        }
    }
    bool failed() const { return failed_; }
    COMMENDWorkerStat *stat() const { return stat_; }

  private:
    MOXClock *clock_;
    COMMENDWorkerStat *stat_ = nullptr;
    bool failed_ = false;
};

// The body of the context's submessage, in the byte order of its E flag.
// In line, as the next read: every received submessage starts with both.
[[gnu::always_inline]] inline ByteReader bodyReader(const MIGInterpreterContext &context) {
    const size_t size = context.body != nullptr && context.remaining > 0
                            ? static_cast<size_t>(context.remaining)
                            : 0;
    const ByteOrder order =
        (context.flags & MIG_RTPS_FLAG_E) != 0 ? ByteOrder::Little : ByteOrder::Big;
    return ByteReader(context.body, size, order);
}

[[gnu::always_inline]] inline bool readSequenceNumber(ByteReader &reader, REDASequenceNumber *sn) {
    sn->high = reader.readI32();
    sn->low = reader.readU32();
    return reader.ok();
}

// The length of a DATA_BATCH's sample infos (octetsToSLEncapsulationId),
// read at the reader's position: writers write it in the submessage's
// order, earlier versions of this library little-endian whatever the
// submessage's order. A length below 64 KiB that fits in room in one order
// is at least 64 KiB in the other, so the reading that fits is taken (the
// submessage's order when neither does).
uint32_t readBatchInfoLength(ByteReader &reader, uint32_t room);

// Whether a DATA_BATCH's offset to its last sample's number and its sample
// count fit the reader queues' signed counts, one past them included.
inline bool batchCountsFit(uint32_t offsetToLast, uint32_t sampleCount) {
    constexpr uint32_t kMax = 0x7FFFFFFEu;
    return offsetToLast <= kMax && sampleCount <= kMax;
}

// The inline QoS of a submessage with the Q flag, from octetsToInlineQos on;
// *payloadOffset is where the serialized data begins (after the list, or at
// octetsToInlineQos without Q). Logs "skip error" and fails on a bad list.
bool readInlineQos(const MIGInterpreterContext &context, REDABuffer *inlineQos,
                   uint32_t *payloadOffset, int submodule);

// The largest sample the reader takes from a writer entity: the built-in
// limit for the participant announcement and secure channels.
uint32_t endpointMaxSampleSize(uint32_t writerObjectId, int32_t builtinSampleSizeMax);

// The fragment bytes a DATA_FRAG carries: the whole fragments when they fit
// in what is left, else the same with the sample's short last fragment; -1
// when neither fits.
int64_t dataFragLength(uint32_t left, uint16_t fragmentsInSubmessage, uint16_t fragmentSize,
                       uint32_t sampleSize);

// The DATA_FRAG key flag as DATA flags: K (0x04) set becomes K of DATA
// (0x08), clear becomes D (0x04).
uint8_t dataFlagsOfDataFrag(uint8_t flags);

// A GUID as 16 octets in network order, as a key hash: the prefix's three
// words and the entity id, each stored whole (a sample per reception).
[[gnu::always_inline]] inline MIGRtpsKeyHash keyHashOfGuid(const MIGRtpsGuidPrefix &prefix,
                                                           uint32_t objectId) {
    static_assert(MIG_RTPS_KEY_HASH_MAX_LENGTH == 16);
    MIGRtpsKeyHash hash;
    store<uint32_t>(hash.value, prefix.hostId, ByteOrder::Big);
    store<uint32_t>(hash.value + 4, prefix.appId, ByteOrder::Big);
    store<uint32_t>(hash.value + 8, prefix.instanceId, ByteOrder::Big);
    store<uint32_t>(hash.value + 12, objectId, ByteOrder::Big);
    hash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    return hash;
}

// The key hash of a reassembled sample: the source prefix in network order
// and four zero bytes.
inline MIGRtpsKeyHash keyHashOfPrefix(const MIGRtpsGuidPrefix &prefix) {
    return keyHashOfGuid(prefix, 0);
}

// The starting sample record of a reader service.
MIGGeneratorSample defaultReceivedSample();

// A record MIGGeneratorSample_set is about to fill, as defaultReceivedSample
// would have left it: only the fields the set leaves alone (and the received
// data, which a refused set leaves) are cleared here, as the set writes all
// the others. The size check stops a new field from being missed.
[[gnu::always_inline]] inline void clearForReceivedSet(MIGGeneratorSample &sample) {
    static_assert(sizeof(MIGGeneratorSample) == 392,
                  "a field of MIGGeneratorSample changed: clear it here if the set leaves it");
    sample.receivedData = REDABuffer{0, nullptr};
    sample.inlineQosPool = nullptr;
    sample.batchSampleCount = 1;
    sample.destinationList = REDAInlineList{};
    sample.reassembled = 0;
    sample.fragmentSize = 0;
    sample.sourceGuid = MIGRtpsGuid{0, 0, 0, 0};
    sample.destinationGuid = MIGRtpsGuid{0, 0, 0, 0};
    sample.interpreterContext = nullptr;
    sample.inlineQosBaseLength = 0;
    std::memset(sample.extraData, 0, sizeof sample.extraData);
}

// A DATA or key sample (flags as received) starts with its 4-byte
// encapsulation: a shorter one is logged ("insufficient space") for the
// caller to drop.
[[gnu::always_inline]] inline bool missingEncapsulation(uint8_t receivedFlags,
                                                        const REDABuffer &data, int submodule) {
    constexpr uint8_t dataOrKey = MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K;
    if ((receivedFlags & dataOrKey) != 0 && data.length < 4) {
        COMMENDLog_warn(submodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, data.length, 4);
        return true;
    }
    return false;
}

// A sample whose fragments are all in a fragment table: its bytes, the
// inline QoS its first fragment carried and that fragment's source
// timestamp.
struct ReassembledData {
    REDABuffer data{};
    REDABuffer inlineQos{};
    int32_t hasInlineQos = 0;
    int32_t timestampSet = 0;
    MOXNtpTime firstTimestamp{};
    // The byte order of the DATA_FRAG that brought the inline QoS (1
    // little-endian, 0 big-endian), -1 when not known: the inline QoS is
    // read in it, whatever the order of the fragment that completed the
    // sample.
    int32_t inlineQosLittleEndian = -1;

    // False while fragments of sn are still missing.
    bool take(COMMENDFragmentedSampleTable *table, const REDASequenceNumber &sn);
    // Makes *sample the one handed up (filled in place: the record points
    // into itself): flags are the DATA flags the service made of the
    // DATA_FRAG's (Q added when inline QoS came), the timestamp the first
    // fragment's, else sourceTimestamp.
    void fill(MIGGeneratorSample *sample, const REDASequenceNumber &sn,
              const REDASequenceNumber &virtualSn, const MIGRtpsKeyHash &keyHash, uint8_t flags,
              uint8_t extraFlags, const MOXNtpTime *sourceTimestamp) const;
};

// Points the sample's inline-QoS stream at its inline QoS, in the
// submessage's byte order (nothing without inline QoS). The stream must live
// as long as the sample is handed on.
void attachInlineQosStream(MIGGeneratorSample *sample, MOXCdrStream *stream, bool littleEndian);

// Addresses a received sample as the sample listeners take it: source and
// destination GUIDs and the interpreter context from cx, and the inline-QoS
// stream (*inlineQosStream must live as long as the sample is handed on), in
// the submessage's byte order unless inlineQosLittleEndian gives another (a
// reassembled sample's, 1 or 0).
[[gnu::always_inline]] inline void addressReceivedSample(MIGGeneratorSample *sample,
                                                         const MIGInterpreterContext &cx,
                                                         MOXCdrStream *inlineQosStream,
                                                         int32_t inlineQosLittleEndian = -1) {
    const MIGRtpsGuidPrefix &source = cx.sourceGuidPrefix;
    const MIGRtpsGuidPrefix &destination = cx.destinationGuidPrefix;
    sample->sourceGuid = MIGRtpsGuid{source.hostId, source.appId, source.instanceId, cx.writerId};
    sample->destinationGuid =
        MIGRtpsGuid{destination.hostId, destination.appId, destination.instanceId, cx.readerId};
    sample->interpreterContext = const_cast<MIGInterpreterContext *>(&cx);
    attachInlineQosStream(sample, inlineQosStream,
                          inlineQosLittleEndian >= 0 ? inlineQosLittleEndian != 0
                                                     : (cx.flags & MIG_RTPS_FLAG_E) != 0);
}

// The name of a submessage id for the activity context, "INVALID" outside
// the name tables.
const char *submessageName(uint32_t id);

// "%g{Entity=DR,MessageKind=%s}|RECEIVE FROM %g" on the calling thread's
// activity context (local reader, submessage name, remote writer) for the
// lifetime of the scope; nothing while the thread has no context.
class ReceiveActivity {
  public:
    ReceiveActivity(const MIGInterpreterContext &context, uint32_t readerObjectId);

  private:
    uint32_t reader_[4];
    uint32_t writer_[4];
    pavo::osapi::ActivityScope scope_;
};

} // namespace pavo::commend

#endif
