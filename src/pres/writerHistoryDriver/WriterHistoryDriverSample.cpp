// History samples and instances as the plugin creates them: a sample's
// flags, status info and payload, and the inline QoS parameter list of its
// DATA; an instance's serialized key and key-revision number.
#include <cstring>

#include "cdr/streamBounds.hpp"
#include "mig/mig_rtps.h"
#include "osapi/osapi_hash.h"
#include "pavo/bytes.hpp"
#include "pres/pres_parameterList.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psOriginalWriterInfo.h"
#include "reda/fastBuffer.hpp"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "xcdr/xcdr_stream.h"

using namespace pavo::pres::whd;

namespace {

// Only one of D and K is set for a sample: D for written data, K for a serialized key. Q says an
// inline QoS list is present and E that the sample is little-endian. All four are OR-ed into one
// flags byte, and a restored sample is read back through E and Q.
constexpr uint8_t kFlagE = 0x01, kFlagQ = 0x02, kFlagD = 0x04, kFlagK = 0x08;

using SignFnc = int (*)(PRESParticipant *, REDABuffer *signature, const REDABuffer *data,
                        REDAWorker *);

// The swap flag depends on the stream's native order, so the two fields are changed together.
// Setting endian alone would leave multi-byte values written in the old order.
void setOrder(MOXCdrStream *s, bool little) {
    s->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

// Alignment is counted from the start of the buffer, so the padding inside a parameter list or key
// does not depend on where the memory happens to lie.
void attach(MOXCdrStream *s, const REDABuffer &b, int32_t size) {
    MOXCdrStream_setBuffer(s, b.pointer, static_cast<uint32_t>(size));
    s->alignBase = b.pointer;
}

// A missing pool gives 0, which initializeSample takes as a sign to fall back on the buffer's own
// length.
int32_t poolBufferSize(void *pool) {
    return pool != nullptr
               ? REDAFastBufferPool_getBufferSize(static_cast<REDAFastBufferPool *>(pool))
               : 0;
}

// A batch can end a coherent set as well as a single sample can, so both kinds must be tested
// wherever set-end parameters are chosen.
bool endsCoherentSet(int32_t kind) {
    return kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET ||
           kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET;
}
// The kind that ends a coherent set is still a batch, and it takes the batch path for payload,
// flags and parameters.
bool isBatch(int32_t kind) {
    return kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH ||
           kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET;
}

// The serializers a parameter writer calls, in the type plugin's shape.
int keyHashValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtpsKeyHash_serialize(nullptr, static_cast<const MIGRtpsKeyHash *>(v), s);
}
int statusInfoValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtpsStatusInfo_serialize(nullptr, static_cast<const MIGRtpsStatusInfo *>(v), s);
}
int sequenceNumberValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtps_serializeSequenceNumber(nullptr, static_cast<const REDASequenceNumber *>(v), s);
}
int longValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtps_serializeLong(nullptr, static_cast<const int32_t *>(v), s);
}
// Writes the GUID in native order instead of big-endian. Only the directed reader GUID uses it,
// when directedGuidBigEndian says no.
int nativeGuidValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    return MIGRtpsGuid_serializeNativeEndianness(nullptr, static_cast<const MIGRtpsGuid *>(v), s);
}

// bytes does not own its memory. It points into a buffer of the caller's, which must stay alive
// until signatureValue has copied it to the stream.
struct Signature {
    uint64_t epoch;
    uint32_t nonce;
    REDABuffer bytes;
};
// The value is the 8-byte epoch, the 4-byte nonce, a 4-byte length and then that many signature
// bytes. The length is taken as it stands, so signSample must have checked it before this runs.
// The first write that fails ends the chain and gives 0.
int signatureValue(void *, const void *v, MOXCdrStream *s, int, uint16_t, int, void *) {
    const auto *sig = static_cast<const Signature *>(v);
    const uint32_t length = static_cast<uint32_t>(sig->bytes.length);
    if (!MOXCdrStream_serializeUnsignedLongLong(s, &sig->epoch) ||
        !MOXCdrStream_serializeUnsignedLong(s, &sig->nonce) ||
        !MOXCdrStream_serializeUnsignedLong(s, &length) ||
        !MOXCdrStream_serializePrimitiveArray(s, sig->bytes.pointer, length, MOX_CDR_OCTET_TYPE)) {
        return 0;
    }
    return 1;
}

// The directed reader GUID goes big-endian unless the participant or an
// older reader asks for the list's order.
bool directedGuidBigEndian(const PRESWriterHistoryDriver *d, const unsigned char *version) {
    // Kinds 1 and 2 settle the order without looking at the reader. Any other value decides by the
    // reader's version.
    const int32_t kind = d->property.directedWriteSerializationKind;
    if (kind == 1) {
        return true;
    }
    if (kind == 2) {
        return false;
    }
    // A reader whose version is not known, either null or all zeros, is treated like a recent one
    // and gets big-endian.
    if (version == nullptr ||
        (version[0] == 0 && version[1] == 0 && version[2] == 0 && version[3] == 0)) {
        return true;
    }
    static const signed char threshold[4] = {6, 1, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const auto b = static_cast<signed char>(version[i]);
        if (b != threshold[i]) {
            return b > threshold[i];
        }
    }
    return true;
}

// Tells whether the key hash goes into the inline QoS. Writers with key kind 0 never send one. An
// unregister has it whatever the properties say, because it may go out with no serialized key;
// writes and disposes each have their own switch. Batches and other kinds have none at the sample
// level.
bool keyHashRule(const PRESWriterHistoryDriver *d, int32_t kind) {
    if (d->keyKind == 0) {
        return false;
    }
    switch (kind) {
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER:
        return true;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE:
        return d->property.disableInlineKeyHash == 0;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE:
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE:
        return d->property.disableInlineKeyHashInDispose == 0;
    default:
        return false;
    }
}

// Returns false so that a caller can log and fail in one expression, as the param lambda does
// after its || operator.
bool failParameter(const char *what) {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s", what);
    return false;
}

// The optional parts of a sample's inline QoS.
struct InlineQosInputs {
    // This is the kind after a batch may have been promoted to a coherent set end, not the one the
    // history passed in.
    int32_t kind;
    bool keyHash;
    bool original;
    PRESOriginalWriterInfo originalInfo;
    bool related;
    PRESOriginalWriterInfo relatedInfo;
    // An unknown sequence number means the sample belongs to no coherent set. The group number
    // below is written only along with this one, or at the end of a set.
    REDASequenceNumber coherentSetSn;
    REDASequenceNumber groupCoherentSetSn;
    // A value of -1 leaves the count parameter out, while a count of 0 is still written.
    int32_t endOfSetCount;
    // May be null, as for a batch that is given no write parameters, so each use is guarded.
    const PRESWriterHistoryDriverWriteParams *params;
};

// Has to agree with writeInlineQos: a parameter added there needs its condition here too, or a
// sample with only that parameter would get no list and no Q flag. The group set number and the
// topic query count are not tested, since they are written only beside a parameter that is. The
// status info and directed reader are read from the generator sample, so they must be set before
// the call.
bool inlineQosExists(const PRESWriterHistoryDriver *d, const InlineQosInputs &in,
                     const MIGGeneratorSample &g) {
    const PRESWriterHistoryDriverWriteParams *p = in.params;
    return in.keyHash || in.original || in.related || endsCoherentSet(in.kind) ||
           !snIsUnknown(in.coherentSetSn) || g.statusInfo != 0 ||
           !guidIsZero(g.directedReaderGuid) ||
           (p != nullptr && (!guidIsZero(p->relatedReaderGuid) || !guidIsZero(p->sourceGuid) ||
                             !guidIsZero(p->relatedSourceGuid) || !guidIsZero(p->topicQueryGuid) ||
                             p->relatedEpoch.high != 0 || p->relatedEpoch.low != 0)) ||
           d->property.computeSampleSignature != 0;
}

// Builds the bytes to sign, calls the security plugin's sign operation and leaves the result in
// sig, whose bytes point into out. The epoch is advanced before signing, so an attempt that fails
// uses one up as well.
bool signSample(PRESWriterHistoryDriver *d, Signature &sig, unsigned char (&out)[512],
                const MIGGeneratorSample &g, const MOXOsapiHash *digest, REDAWorker *worker) {
    PRESParticipant *participant = d->security.securityParticipant;
    const PRESParticipantSecurityOperation *ops =
        participant != nullptr ? participant->securityPlugins.operations : nullptr;
    // The next epoch of the participant's signing session.
    sig.epoch = participant != nullptr ? PRESParticipant_increaseSessionEpoch(participant) : 0;
    sig.nonce = static_cast<uint32_t>(d->property.sessionNonce);
    // The buffer is exactly large enough: 8 bytes of epoch, 4 of nonce, 4 of status and 16 of
    // digest make 32. Without a digest 16 bytes are signed. Another signed field would need a
    // larger array, or the writer's check below fails.
    unsigned char data[32];
    pavo::ByteWriter w(data, sizeof data, pavo::ByteOrder::Big);
    w.writeU32(static_cast<uint32_t>(sig.epoch >> 32));
    w.writeU32(static_cast<uint32_t>(sig.epoch));
    w.writeU32(sig.nonce);
    // Only bits 0, 1 and 22 of the status info are signed. The other extra status bits can differ
    // without changing the signed bytes.
    w.writeU32(g.statusInfo & 0x400003u);
    if (digest != nullptr) {
        w.writeBytes(digest->value, 16);
    }
    if (!w.ok()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Failed to marshal data to sign.\n");
        return failParameter("Sample signature.\n");
    }
    // Without security plugins there is nothing to sign with: no sample
    // goes out with a signature anyone could forge.
    auto sign = ops != nullptr
                    ? reinterpret_cast<SignFnc>(ops[PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SIGN])
                    : nullptr;
    // The length goes in as the capacity, 512, and is read after the call as the signature's size.
    // The range check after signing matters because signatureValue copies that many bytes out of a
    // 512-byte array.
    sig.bytes = REDABuffer{static_cast<int32_t>(sizeof out), reinterpret_cast<char *>(out)};
    const REDABuffer toSign{static_cast<int32_t>(w.size()), reinterpret_cast<char *>(data)};
    if (sign == nullptr || !sign(participant, &sig.bytes, &toSign, worker) ||
        sig.bytes.length < 0 || sig.bytes.length > 512) {
        // A missing sign operation logs only the general message below; a failed signing, or a
        // length out of range, adds two lines of its own first.
        if (sign != nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "Failed to sign data with private key.\n");
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Failed to sign buffer.\n");
        }
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "Sample signature.\n");
        return false;
    }
    return true;
}

// The key hash parameter written in place (id 0x0070, length 16, the 16
// bytes), the bytes the parameter writer makes for it; false, with nothing
// written, off a 4-byte boundary or without room for all 20, which the
// parameter writer then handles.
bool putKeyHash(MOXCdrStream *s, const MIGRtpsKeyHash &k) {
    constexpr uint16_t kLength = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    // Both checks come before the first store, so a refusal leaves the stream untouched and the
    // caller can write the whole parameter the other way.
    if (pavo::cdr::paddingAt(s, 4) != 0 || !pavo::cdr::hasRoom(s, 4 + kLength)) {
        return false;
    }
    auto *at = reinterpret_cast<unsigned char *>(s->currentPosition);
    const pavo::ByteOrder order = pavo::cdr::order(s);
    // The id and length follow the stream's order, while the hash is copied byte for byte.
    // Little-endian, the header is 70 00 10 00; big-endian, it is 00 70 00 10.
    pavo::store<uint16_t>(at, 0x0070, order);
    pavo::store<uint16_t>(at + 2, kLength, order);
    std::memcpy(at + 4, k.value, kLength);
    s->currentPosition += 4 + kLength;
    return true;
}

// The sentinel written in place (id 0x0001, length 0), as the two
// serializer calls make it; false, with nothing written, off a 2-byte
// boundary or without room for its 4 bytes, which the calls then handle.
bool putSentinel(MOXCdrStream *s) {
    if (pavo::cdr::paddingAt(s, 2) != 0 || !pavo::cdr::hasRoom(s, 4)) {
        return false;
    }
    auto *at = reinterpret_cast<unsigned char *>(s->currentPosition);
    const pavo::ByteOrder order = pavo::cdr::order(s);
    // In a little-endian list this gives 01 00 00 00, in a big-endian one 00 01 00 00.
    pavo::store<uint16_t>(at, 0x0001, order);
    pavo::store<uint16_t>(at + 2, 0, order);
    s->currentPosition += 4;
    return true;
}

// Steps 8 to 11: the parameter list, then the sentinel.
bool writeInlineQos(PRESWriterHistoryDriver *d, MOXCdrStream *s, const InlineQosInputs &in,
                    MIGGeneratorSample &g, const MOXOsapiHash *digest, REDAWorker *worker) {
    void *ep = d->typePluginEndpointData;
    const PRESWriterHistoryDriverWriteParams *p = in.params;
    // Writes one parameter and logs its name if that fails, so the callers below only need to pass
    // false on. The endpoint data goes to each value serializer.
    auto param = [&](uint16_t id, const void *value, MOXCdrStreamSerializeFunction f,
                     const char *what) {
        return PRESTypePlugin_serializeNonPrimitiveParameter(s, value, f, id, 0, 0, 0, ep,
                                                             nullptr) != 0 ||
               failParameter(what);
    };
    // A zero GUID counts as success with nothing written, which lets the optional GUIDs be chained
    // in one condition.
    auto guidParam = [&](uint16_t id, const MIGRtpsGuid &guid, const char *what) {
        return guidIsZero(guid) || param(id, &guid, bigEndianGuidValue, what);
    };
    // 1, 2.
    if (in.original && !param(0x0061, &in.originalInfo, PRESPsService_serializeOriginalWriterInfo,
                              "Original writer info\n")) {
        return false;
    }
    if (in.related && !param(0x800F, &in.relatedInfo, PRESPsService_serializeOriginalWriterInfo,
                             "Related original writer info\n")) {
        return false;
    }
    const bool group = !snIsUnknown(in.groupCoherentSetSn);
    // A sample that ends a set uses the three ids 0x8022 to 0x8024. One that merely belongs to a
    // set uses 0x0056 and 0x0063 instead, and never carries a count.
    if (endsCoherentSet(in.kind)) {
        if (!param(0x8022, &in.coherentSetSn, sequenceNumberValue, "End coherent set PID\n") ||
            (group && !param(0x8023, &in.groupCoherentSetSn, sequenceNumberValue,
                             "End group coherent set PID\n")) ||
            (in.endOfSetCount >= 0 &&
             !param(0x8024, &in.endOfSetCount, longValue, "End coherent set sample count PID\n"))) {
            return false;
        }
    } else if (!snIsUnknown(in.coherentSetSn)) {
        if (!param(0x0056, &in.coherentSetSn, sequenceNumberValue, "Coherent set PID\n") ||
            (group && !param(0x0063, &in.groupCoherentSetSn, sequenceNumberValue,
                             "Group coherent set PID\n"))) {
            return false;
        }
    }
    // 6, 7.
    if (in.keyHash && !putKeyHash(s, g.keyHash) &&
        !param(0x0070, &g.keyHash, keyHashValue, "Sample key hash\n")) {
        return false;
    }
    // Zero status is left out, so a plain write with no extra status bits has no status parameter.
    if (g.statusInfo != 0 && !param(0x0071, &g.statusInfo, statusInfoValue, "Status info\n")) {
        return false;
    }
    if (!guidIsZero(g.directedReaderGuid)) {
        const bool big =
            directedGuidBigEndian(d, p != nullptr ? p->directedReaderVersion : nullptr);
        // The rest of the list keeps the stream's order; just this GUID's order is chosen by the
        // property or by the version of the reader it is meant for.
        if (!param(0x0057, &g.directedReaderGuid, big ? bigEndianGuidValue : nativeGuidValue,
                   "Reader GUID\n")) {
            return false;
        }
    }
    if (p != nullptr) {
        if (!guidParam(0x8010, p->relatedReaderGuid, "Related reader GUID\n") ||
            !guidParam(0x8011, p->sourceGuid, "Source GUID\n") ||
            !guidParam(0x8012, p->relatedSourceGuid, "Related source GUID\n") ||
            !guidParam(0x8013, p->topicQueryGuid, "Topic query GUID\n")) {
            return false;
        }
        // The count has a meaning only beside a topic query GUID, and -1 stands for no count.
        if (!guidIsZero(p->topicQueryGuid) && p->topicQuerySampleCount != -1 &&
            !param(0x8027, &p->topicQuerySampleCount, longValue, "Topic query sample count")) {
            return false;
        }
    }
    if (d->property.computeSampleSignature != 0) {
        // The signature and its 512 bytes share this block, so the pointer inside sig is still
        // valid when the parameter writer serializes it.
        Signature sig{};
        unsigned char bytes[512];
        if (!signSample(d, sig, bytes, g, digest, worker) ||
            !param(0x8019, &sig, signatureValue, "Sample signature.\n")) {
            return false;
        }
    }
    // The epoch counts as present when either half is non-zero, the same test as in
    // inlineQosExists.
    if (p != nullptr && (p->relatedEpoch.high != 0 || p->relatedEpoch.low != 0) &&
        !param(0x8020, &p->relatedEpoch, sequenceNumberValue,
               "Sequence number of sample related epoch\n")) {
        return false;
    }
    // Measured before the sentinel, so the base length leaves it out and the full length includes
    // it. A list holding only a key hash has a base length of 20 and a length of 24.
    const int32_t sentinel = static_cast<int32_t>(s->currentPosition - s->buffer);
    const uint16_t id = 0x0001, length = 0;
    if (!putSentinel(s) && (!MOXCdrStream_serializeUnsignedShort(s, &id) ||
                            !MOXCdrStream_serializeUnsignedShort(s, &length))) {
        return failParameter("Sentinel\n");
    }
    // Both lengths are stored only once the whole list is written. After a failure they keep the
    // zeros that initializeSample gave them.
    g.inlineQosBaseLength = sentinel;
    g.inlineQosLength = static_cast<int32_t>(s->currentPosition - s->buffer);
    return true;
}

// Step 6 for a key-only sample: the instance's serialized key as it is.
bool copyKeys(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
              const PAVO_WriterHistory_Instance *instance) {
    MIGGeneratorSample &g = sample->generatorSample;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        // A lazy encapsulation gets no key copied here, and its entry is left as it was.
        if (d->encapsulations[e].getLazy != 0) {
            continue;
        }
        MIGGeneratorSerializedData &entry = g.serializedData[e];
        const REDABuffer *key =
            instance != nullptr && instance->keyData != nullptr ? &instance->keyData[e] : nullptr;
        // On entry the destination's length is its capacity. A key that is missing, has a negative
        // length or is larger than that capacity fails the sample before anything is copied for
        // this encapsulation.
        if (key == nullptr || key->length < 0 || entry.buffer.pointer == nullptr ||
            key->length > entry.buffer.length) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                      "Sample key\n");
            return false;
        }
        // An empty key skips the copy, so its pointer is not used.
        if (key->length > 0) {
            std::memcpy(entry.buffer.pointer, key->pointer, static_cast<size_t>(key->length));
        }
        if (d->keyRevisionSampleSnList != nullptr) {
            uint32_t revision = 0;
            // The revision is the first three bytes of the serialized key, read big-endian: 01 02
            // 03 04 reads as 0x01020304 and gives 0x010203. A key shorter than 4 bytes counts as
            // revision 0.
            if (key->length >= 4) {
                pavo::ByteReader r(key->pointer, 4, pavo::ByteOrder::Big);
                revision = r.readU32() >> 8;
            }
            // Files the revision under the sample's sequence number. finalizeSample takes the
            // entry out again, so the two must use the same number.
            if (!assertKeyRevision(d->keyRevisionSampleSnList, g.sn, revision)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                          "Sequence number to interval list.\n");
                return false;
            }
        }
        // From here the length is the number of key bytes to send and no longer the capacity.
        entry.buffer.length = key->length;
    }
    return true;
}

// Whether an unregister carries the instance's serialized key as a dispose
// does: for a key of the writer's type when its disposes carry keys (the key
// hash may be a digest, which a reader that finds instances by their key
// cannot turn back into the key) and the history gave the sample room for
// the key in every encapsulation. Otherwise it goes with its key hash alone.
bool unregisterCarriesKey(const PRESWriterHistoryDriver *d,
                          const PAVO_WriterHistory_Sample *sample) {
    const auto *instance = static_cast<const PAVO_WriterHistory_Instance *>(sample->instance);
    const MIGGeneratorSerializedData *serialized = sample->generatorSample.serializedData;
    if (d->keyKind != 2 || d->property.disableSerializeKeyInDispose != 0 || instance == nullptr ||
        instance->keyData == nullptr || serialized == nullptr) {
        return false;
    }
    // Stays false when every encapsulation is lazy, as then no key would be copied and the K flag
    // would announce nothing.
    bool any = false;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        if (d->encapsulations[e].getLazy != 0) {
            continue;
        }
        const REDABuffer &key = instance->keyData[e];
        const REDABuffer &room = serialized[e].buffer;
        // One encapsulation without a usable key or enough room rules out the key for all, since
        // the K flag is for the sample as a whole. These are conditions copyKeys would fail on,
        // except that it accepts an empty key; here they only send the unregister back to its key
        // hash.
        if (key.length <= 0 || room.pointer == nullptr || key.length > room.length) {
            return false;
        }
        any = true;
    }
    return any;
}

} // namespace

extern "C" {

// The order of the steps matters. Status and flags come first, then the payload, then the inline
// QoS, because the list is built from the status info and its signature also covers the payload's
// digest. The batch overhead comes last, as it needs the finished list's length. A restored sample
// leaves early, with its payload and list untouched.
int PRESWriterHistoryDriver_initializeSample(const PRESWriterHistoryDriverPluginCallbacks *self,
                                             PAVO_WriterHistory_Sample *sample, const void *,
                                             int isNew, int, void *driverSample,
                                             REDAWorker *worker) {
    PRESWriterHistoryDriver *d = driverOf(self);
    // The write's parameters: as the history hands them on, else those of
    // the add in progress (a history that passes none).
    const auto *params = driverSample != nullptr
                             ? static_cast<const PRESWriterHistoryDriverWriteParams *>(driverSample)
                         : isBatch(sample->kind) ? nullptr
                                                 : d->addParams;
    // A batch the driver is opening ends a coherent set when its first
    // sample is the set's end.
    const bool opening = isBatch(sample->kind) && d->openingBatchSession >= 0;
    // The kind is changed in the sample itself before it is read below, so the parameter list and
    // the history both see the end of the set.
    if (opening && d->openingBatchEndsCoherentSet != 0) {
        sample->kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET;
    }
    const int32_t kind = sample->kind;
    // Must come before kind is used as an index into statusOf.
    if (kind < 0 || kind > PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "sample kind");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    MIGGeneratorSample &g = sample->generatorSample;
    // The low two bits come from the kind, and 3 is both of them together. Kinds whose entry is 0
    // have only the extra bits added below.
    static const uint32_t statusOf[7] = {0, 2, 1, 3, 0, 0, 0};
    uint32_t status = statusOf[kind];
    uint8_t dataFlag = 0;
    if (kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
        dataFlag = kFlagD;
    } else if ((kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE ||
                kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE) &&
               d->property.disableSerializeKeyInDispose == 0) {
        dataFlag = kFlagK;
    } else if (kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER && isNew != 0 &&
               unregisterCarriesKey(d, sample)) {
        dataFlag = kFlagK;
    }
    // An empty batch starts with its own virtual sequence number as its last one. This runs for
    // restored batches too, since it stands before their early return.
    if (isBatch(kind) && sample->batchStatus != nullptr) {
        sample->batchStatus->lastVirtualSn = g.virtualSn;
    }
    const uint16_t extra = params != nullptr ? params->extraStatusBits : 0;
    // The extra bits fill the upper half and cannot disturb the kind's bits. For example, 0x0040
    // becomes 0x00400000, which is bit 22, one of the bits signSample covers.
    status |= uint32_t{extra} << 16;
    g.statusInfo = status;
    g.hasSourceTimestamp = 1;
    g.clearedWord = 0;
    // An index outside the driver's sessions falls back to session 0, so the array below is not
    // read past its end.
    const int32_t session = sample->sessionIndex >= 0 && sample->sessionIndex < d->sessionCount
                                ? sample->sessionIndex
                                : 0;
    MOXCdrStream *qos = d->parameterStream[session];
    // A restored sample keeps what it has.
    if (isNew == 0) {
        g.inlineQosStream = qos;
        // The order comes from the stored E flag and not from the current write, because the
        // list's bytes were written in that order.
        setOrder(qos, (g.flags & kFlagE) != 0);
        if (g.inlineQos.pointer != nullptr) {
            attach(qos, g.inlineQos, poolBufferSize(g.inlineQosPool));
        }
        // The stored length includes the 4-byte sentinel, so 24 gives back a base of 20, the same
        // split writeInlineQos makes. Without the Q flag there is no list and the base is 0.
        g.inlineQosBaseLength = (g.flags & kFlagQ) != 0 ? g.inlineQosLength - 4 : 0;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // A directed write goes to its one reader only: the writers send a
    // sample with a directed reader to that reader alone.
    if (!isBatch(kind) && params != nullptr && !guidIsZero(params->directedReaderGuid)) {
        // Has to happen before the inline QoS is decided on, since both inlineQosExists and
        // writeInlineQos read this GUID from the generator sample.
        g.directedReaderGuid = params->directedReaderGuid;
    }
    // A batch being opened uses the order kept for it, a write uses its own, and the history's
    // order serves when there are no parameters. Both -1 and 1 give little-endian, and 0 gives
    // big-endian.
    const int32_t byteOrder = opening             ? d->openingBatchByteOrder
                              : params != nullptr ? params->byteOrder
                                                  : d->property.historyEndianness;
    const bool little = byteOrder == -1 || byteOrder == 1;
    // The flags are rebuilt, which clears Q. It is set again only when a buffer for the list has
    // been obtained.
    g.flags = static_cast<uint8_t>(dataFlag | (little ? kFlagE : 0));
    g.inlineQosStream = nullptr;
    const void *userData = params != nullptr ? params->userData : nullptr;
    const auto *instance = static_cast<const PAVO_WriterHistory_Instance *>(sample->instance);
    MIGGeneratorSerializedData *serialized = g.serializedData;
    const bool oneEncapsulation = d->encapsulationCount == 1;
    MOXOsapiHash digest{};
    bool digestSet = false;
    // A write without user data whose first encapsulation already has bytes keeps them as they
    // are. This test must stay ahead of the next branch, which would set those lengths to zero.
    if (userData == nullptr && kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE &&
        serialized != nullptr && serialized[0].buffer.length > 0) {
        // pre-serialized
    } else if ((g.flags & kFlagK) == 0 && !isBatch(kind) &&
               (userData == nullptr || kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE)) {
        // Reached by samples with nothing to serialize, such as a dispose or unregister without
        // its key, a coherent set end or a write without data. Zeroing the length keeps a buffer's
        // capacity from being taken for payload.
        for (int32_t e = 0; serialized != nullptr && e < d->encapsulationCount; ++e) {
            serialized[e].buffer.length = 0;
        }
    } else if (serialized != nullptr) {
        // The driver's shared stream is given this sample's order before a batch or a user sample
        // is serialized.
        setOrder(d->stream, little);
        if (isBatch(kind)) {
            // Non-zero means failure here, while copyKeys and serializeSampleWithData report
            // failure with false.
            if (initializeBatchSample(d, sample, little, worker) != 0) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        } else if ((g.flags & kFlagK) != 0) {
            if (!copyKeys(d, sample, instance)) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            // The key's digest stands for the payload's.
            if (d->property.computeSampleSignature != 0 && oneEncapsulation &&
                instance != nullptr && instance->keyData != nullptr) {
                // Taken from the instance's key, which is the payload copyKeys has just put in the
                // sample. The digest leaves out the key's 4-byte header.
                PRESWriterHistoryDriver_getSampleHash(d, &digest, &instance->keyData[0]);
                digestSet = true;
            }
        } else {
            // The signature has room for one digest only, so it is asked for only when there is a
            // single encapsulation.
            const bool wantDigest = oneEncapsulation && d->property.computeSampleSignature != 0;
            for (int32_t e = 0; e < d->encapsulationCount; ++e) {
                if (d->encapsulations[e].getLazy != 0) {
                    continue;
                }
                if (!serializeSampleWithData(
                        d, &serialized[e], wantDigest ? &digest : nullptr, sample, userData,
                        d->encapsulations[e].id, 0,
                        params != nullptr ? params->payloadProtectionHandle : nullptr, worker)) {
                    PRESLog_exceptionTemplate(
                        kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                        "Sample with sequence number (%d, %u) in encapsulation %d.", g.sn.high,
                        g.sn.low, static_cast<int>(d->encapsulations[e].id));
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
            }
            digestSet = wantDigest;
        }
    }
    MIGRtpsGuid virtualWriter;
    std::memcpy(&virtualWriter, g.virtualWriterGuid, sizeof virtualWriter);
    const bool related = params != nullptr && params->hasRelatedOriginalWriterInfo != 0;
    // Sequence numbers start at 1: {0, 0} is no set either.
    auto known = [](const REDASequenceNumber &sn) {
        return !snIsUnknown(sn) && (sn.high != 0 || sn.low != 0);
    };
    // Every input set once, as it is built.
    const InlineQosInputs in{
        kind,
        keyHashRule(d, kind),
        !isBatch(kind) && !guidIsZero(virtualWriter) && !guidEquals(virtualWriter, d->virtualGuid),
        PRESOriginalWriterInfo{virtualWriter, g.virtualSn},
        related,
        related ? params->relatedOriginalWriterInfo : PRESOriginalWriterInfo{},
        params != nullptr && (known(params->coherentSetSn) || endsCoherentSet(kind))
            ? params->coherentSetSn
            : kSnUnknown,
        params != nullptr && known(params->groupCoherentSetSn) ? params->groupCoherentSetSn
                                                               : kSnUnknown,
        endsCoherentSet(kind) ? sample->coherentSetSampleCount : -1,
        params,
    };
    const bool hasQos = inlineQosExists(d, in, g);
    // The pool's buffer size, asked once.
    const int32_t qosPoolSize = hasQos ? poolBufferSize(g.inlineQosPool) : 0;
    if (hasQos) {
        // A buffer the sample already holds is used again; the pool is asked only when there is
        // none.
        if (g.inlineQos.pointer == nullptr && g.inlineQosPool != nullptr) {
            g.inlineQos.pointer = static_cast<char *>(
                pavo::reda::poolGet(static_cast<REDAFastBufferPool *>(g.inlineQosPool)));
            g.inlineQos.length = qosPoolSize;
        }
        // Covers both a sample without a pool and a pool that could not supply a buffer. Writing
        // the list needs the memory, so the sample fails here.
        if (g.inlineQos.pointer == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Inline QoS buffer\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        g.flags |= kFlagQ;
    }
    g.inlineQosStream = qos;
    setOrder(qos, little);
    // Reset even when there is no list, so that lengths from an earlier use of the sample do not
    // stay behind.
    g.inlineQosLength = 0;
    g.inlineQosBaseLength = 0;
    if (hasQos) {
        // The pool's size is preferred because the buffer's length may hold the used size of an
        // earlier list. A reused buffer whose length was 24 would otherwise leave the new list
        // only 24 bytes.
        attach(qos, g.inlineQos, qosPoolSize > 0 ? qosPoolSize : g.inlineQos.length);
        if (!writeInlineQos(d, qos, in, g, digestSet ? &digest : nullptr, worker)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        // The length changes its meaning from room available to bytes used, which is why the
        // pool's size is what counts when the buffer is attached again.
        g.inlineQos.length = g.inlineQosLength;
    }
    const PRESWriterHistoryDriverMessageOverhead *o = d->property.messageOverhead;
    if (d->property.batch.enable && o != nullptr) {
        int32_t largest = 4;
        // The batch test is part of the loop condition, so for a single sample the loop does not
        // run and largest stays at 4.
        for (int32_t e = 0;
             isBatch(kind) && g.sampleInfoList != nullptr && e < d->encapsulationCount; ++e) {
            largest = g.sampleInfoList[e].length > largest ? g.sampleInfoList[e].length : largest;
        }
        // A single sample with no inline QoS, no first overhead and no protection gives 4 + 40 +
        // 52 = 96. A batch whose longest sample info is 16 bytes and whose list is one key hash
        // gives 16 + 40 + 52 + 20 = 128.
        int32_t overhead = largest + 40 + (o->firstOverhead == 0 ? 52 : 64) + g.inlineQosBaseLength;
        // Submessage protection takes the place of message protection in this sum, even when both
        // are on. Payload protection is added on top of either.
        if (o->submessagesProtected) {
            overhead += o->submessageProtectionOverhead;
        } else if (o->messagesProtected) {
            overhead += o->messageProtectionOverhead;
        }
        if (o->payloadsProtected) {
            overhead += o->payloadProtectionOverhead;
        }
        d->batchFixedOverhead = overhead;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Undoes the entry copyKeys made in the key-revision list. The lookup comes first, so a sample
// that was never entered, such as a plain write, succeeds without a deletion.
int PRESWriterHistoryDriver_finalizeSample(const PRESWriterHistoryDriverPluginCallbacks *self,
                                           PAVO_WriterHistory_Sample *sample, REDAWorker *) {
    PRESWriterHistoryDriver *d = driverOf(self);
    if (d->keyRevisionSampleSnList != nullptr &&
        REDASequenceNumberIntervalList_containsSequenceNumber(d->keyRevisionSampleSnList,
                                                              &sample->generatorSample.sn) &&
        !REDASequenceNumberIntervalList_deleteSequenceNumber(d->keyRevisionSampleSnList,
                                                             &sample->generatorSample.sn)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "Sequence number\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Writes one key with its header and finishing bytes into a stream whose buffer and byte order the
// caller has already set. Returns 1 on success and 0 on failure, unlike the history's return
// codes.
int PRESWriterHistoryDriver_serializeKey(PRESWriterHistoryDriver *d, MOXCdrStream *stream,
                                         const void *keyData, int32_t encapsulationIndex,
                                         REDAWorker *) {
    // The standard encapsulations carry their byte order in the id's low
    // bit: the key's header says the order the stream was given.
    uint16_t id = static_cast<uint16_t>(d->encapsulations[encapsulationIndex].id);
    // The low bit is replaced and not just added, so it works in both directions: id 6 on a
    // little-endian stream becomes 7, and id 7 on a big-endian one becomes 6. Ids above 0x000B are
    // passed on unchanged.
    if (id <= 0x000B) {
        id =
            static_cast<uint16_t>((id & ~1u) | (stream->endian == MOX_CDR_LITTLE_ENDIAN ? 1u : 0u));
    }
    if (d->typePlugin->serializeKey == nullptr ||
        !d->typePlugin->serializeKey(d->typePluginEndpointData, keyData, stream, 1, id, 1,
                                     d->property.serializationParameter)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                                  "Key in encapsulation %d", static_cast<int>(id));
        return 0;
    }
    unsigned char pad = 0;
    // Finishing belongs before the caller measures the stream, so that anything it adds counts
    // towards the key's length.
    if (!MOXXCdrStream_finish(stream, &pad, (d->property.flags & 0x8) != 0 ? 1 : 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE, "%s",
                                  "Finish serialization");
        return 0;
    }
    return 1;
}

void PRESWriterHistoryDriver_getSampleHash(PRESWriterHistoryDriver *, MOXOsapiHash *digest,
                                           const REDABuffer *buffer) {
    // A missing buffer, or one with no more than the 4-byte header, still gets a digest, over zero
    // bytes, so the caller's digest is set on every path.
    if (buffer == nullptr || buffer->pointer == nullptr || buffer->length <= 4) {
        MOXOsapiHash_computeMd5(digest, "", 0);
        return;
    }
    // The encapsulation header is left out: a 20-byte buffer is hashed over its last 16 bytes.
    MOXOsapiHash_computeMd5(digest, buffer->pointer + 4, static_cast<uint32_t>(buffer->length - 4));
}

int PRESWriterHistoryDriver_initializeInstance(const PRESWriterHistoryDriverPluginCallbacks *self,
                                               PAVO_WriterHistory_Instance *instance, int isNew,
                                               const void *keyData, REDAWorker *worker) {
    PRESWriterHistoryDriver *d = driverOf(self);
    // A restored instance keeps its number, lists and key, and does not advance the counter.
    if (isNew == 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The instance takes the counter's present value and the next one gets the value after it. The
    // number identifies the instance in the key-revision list until finalizeInstance removes it.
    instance->instanceSn = d->instanceCounter;
    d->instanceCounter = snPlus(d->instanceCounter, 1);
    // Both lists are set up before the early return below, because finalizeInstance resets them
    // for instances without a serialized key as well.
    REDAInlineList_initialize(&instance->filteredReaderList);
    REDAInlineList_initialize(&instance->filteredOutAppAckReaderList);
    // Key kind 2 needs the serialized key in any case. Kind 1 needs it only when disposes carry
    // keys, and for other kinds none is made.
    const bool serialize =
        keyData != nullptr && instance->keyData != nullptr &&
        (d->keyKind == 2 || (d->keyKind == 1 && d->property.disableSerializeKeyInDispose == 0));
    if (!serialize) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // With batching on, the key is stored unencoded even if payloads are protected, because a
    // batch copies the key's body into its own content.
    const bool protectKeys = payloadProtected(d) && !d->property.batch.enable;
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        REDABuffer &key = instance->keyData[e];
        if (key.pointer == nullptr) {
            continue;
        }
        // The same parameters go to the get and the return call, so the buffer is handed back
        // under the description it was obtained with.
        const PAVO_WriterHistory_BufferParameters bp{static_cast<uint16_t>(d->encapsulations[e].id),
                                                     0, 1};
        // Without protection the target is the key's own memory and the key is written in place.
        // With protection it is replaced by a scratch buffer, and the encoded result goes into the
        // key's memory.
        REDABuffer target = key;
        if (protectKeys && !PRESWriterHistoryDriver_getSerializationBufferWithParams(
                               d, &target, key.length, &bp, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Serialized key buffer.\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        MOXCdrStream s{};
        MOXCdrStream_init(&s);
        s.zeroOnAlign = d->property.paddingNotCleared == 0 ? 1 : 0;
        attach(&s, target, target.length);
        // In the history's byte order when it has one: a batch copies the
        // key body after its own header.
        const int32_t order = d->property.historyEndianness;
        // An order of -1 leaves the stream in the order its initialization gave it.
        if (order != -1) {
            setOrder(&s, order == 1);
        }
        // A failure is kept in ok and not returned at once, because a scratch buffer may still
        // have to be handed back below.
        bool ok = PRESWriterHistoryDriver_serializeKey(d, &s, keyData, e, worker) != 0;
        if (!ok) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE,
                                      "Key in encapsulation %d",
                                      static_cast<int>(d->encapsulations[e].id));
        }
        // The target's length turns from capacity into the number of bytes written, which is the
        // amount to encode or to record as the key's length.
        target.length = static_cast<int32_t>(s.currentPosition - s.buffer);
        if (ok && protectKeys) {
            // The key's length is still its capacity at this point, so it gives the encoder its
            // room. It is replaced by the encoded size only on success, which the encoder reports
            // as 0.
            REDABuffer output{key.length, key.pointer};
            if (PRESWriterHistoryDriverSecurity_encode(
                    &d->security, &output, &target, d->keyRevisionInstanceSnList,
                    &instance->instanceSn, nullptr, worker) != 0) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENCODE_TEMPLATE, "%s",
                                          "Serialized key.\n");
                ok = false;
            } else {
                key.length = output.length;
            }
        } else if (ok) {
            key.length = target.length;
        }
        // Runs whether or not serializing and encoding worked, so an error does not keep the
        // scratch buffer. Failing to return it fails the instance too.
        if (protectKeys &&
            !PRESWriterHistoryDriver_returnSerializationBufferWithParams(d, &target, &bp, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                      "Serialization buffer.\n");
            ok = false;
        }
        if (!ok) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int PRESWriterHistoryDriver_finalizeInstance(const PRESWriterHistoryDriverPluginCallbacks *self,
                                             PAVO_WriterHistory_Instance *instance, REDAWorker *) {
    PRESWriterHistoryDriver *d = driverOf(self);
    int rc = PAVO_WRITER_HISTORY_RETCODE_OK;
    if (d->keyRevisionInstanceSnList != nullptr &&
        REDASequenceNumberIntervalList_containsSequenceNumber(d->keyRevisionInstanceSnList,
                                                              &instance->instanceSn) &&
        !REDASequenceNumberIntervalList_deleteSequenceNumber(d->keyRevisionInstanceSnList,
                                                             &instance->instanceSn)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "Sequence number\n");
        // The error is only noted here. Returning at once would skip the reset of the reader lists
        // below.
        rc = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The reader nodes go back to the driver's pool whatever happened above.
    PRESWriterHistoryDriver_resetFilteredReaderLists(d, instance);
    return rc;
}

} // extern "C"
