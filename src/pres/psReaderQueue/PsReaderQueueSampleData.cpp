// The data of one sample of the unkeyed queue: content filter on the
// serialized or deserialized form, the sample hash, and deserialization
// through the type plugin.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "pres/pres_identity.h"
#include "pres/pres_typePlugin.h"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueI.h"
#include "readerQueue/ReaderQueueWireI.h"
#include "reda/reda_thresholdBuffer.h"

using pavo::pres::psq::kSubmodule;
using pavo::pres::psq::nameOr;
namespace wire = pavo::pres::wire;

namespace {

using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;

// Caps the size handed to the buffer pool in PRESPsReaderQueue_evaluateSample. The pool call takes
// an int, so the cap also keeps the cast of the unsigned size from turning negative.
constexpr uint32_t kMaxSerializedSize = 0x7FFFFBFF;

// Picks which form of the sample the filter sees, and both the store path and
// PRESPsReaderQueue_evaluateSample rely on the same answer. Without compiled data, the presence of
// evaluateOnSerialized alone decides. With compiled data, the plugin kind or the
// filterOnSerializedOnly property decides, and a missing callback is then caught later, where it
// makes the evaluation return 0.
bool filteredOnSerialized(const Queue *q, const PRESReaderContentFilterPolicy *filter) {
    if (filter == nullptr) {
        return false;
    }
    if (filter->compiledData == nullptr) {
        return filter->evaluateOnSerialized != nullptr;
    }
    const int32_t kind = q->base.typePlugin->typePluginKind;
    return kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER ||
           kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_JAVA ||
           kind == PRES_TYPEPLUGIN_KIND_FLAT_DATA ||
           kind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC ||
           q->property.filterOnSerializedOnly != 0;
}

// Accepts 0 to 3 and 6 to 11. Thus 0x0004, 0x0005 and 0x000C are refused, and 0x0007 passes.
bool supportedEncapsulation(uint16_t id) {
    return id <= 0x0003 || (id >= 0x0006 && id <= 0x000B);
}

// The stream's bounds, position and order, put back when the view ends.
class StreamView {
  public:
    // Takes its snapshot at construction, so it must be created before the stream is narrowed or
    // its byte order changed.
    explicit StreamView(MOXCdrStream *s)
        : s_(s), bounds_(pavo::cdr::bounds(s)), start_(s->currentPosition),
          kind_(s->encapsulationKind), endian_(s->endian), swap_(s->needByteSwap) {}
    // Covers the early error returns of the store path, which leave the stream narrowed or with
    // another byte order.
    ~StreamView() { restore(); }
    // Copying is disabled because a second copy would write the saved state back at the end of its
    // own lifetime, possibly in the middle of later work on the stream.
    StreamView(const StreamView &) = delete;
    StreamView &operator=(const StreamView &) = delete;
    void restore() {
        pavo::cdr::setBounds(s_, bounds_);
        s_->encapsulationKind = kind_;
        s_->endian = endian_;
        s_->needByteSwap = swap_;
    }
    char *start() const { return start_; }
    // Goes back to the first byte of the sample, so that the same payload can be read a second
    // time after the filter has consumed it.
    void rewind() const { s_->currentPosition = start_; }

  private:
    MOXCdrStream *s_;
    MOXXCdrStreamState bounds_;
    char *start_;
    uint16_t kind_;
    unsigned char endian_;
    int32_t swap_;
};

// The hash covers the bytes from the current position to the end of the current bounds. Call it
// only after narrowing and while the stream still stands at the start of the sample. Outside a
// batch the payload begins with its encapsulation header, which skipHeader tells the hash function
// to leave out.
void hashSample(Sample *s, MOXCdrStream *stream, bool skipHeader) {
    PRESReaderQueue_computeSampleHash(s->sampleHash, skipHeader ? 1 : 0, stream->currentPosition,
                                      static_cast<int32_t>(pavo::cdr::bytesLeft(stream)));
}

} // namespace

extern "C" {

// Fills one sample from a local writer's data or from the stream. A return of 0 means the step
// failed. A return of 1 also covers samples that were filtered out or could not be deserialized:
// these carry skip, and *lost tells the second case, or a drop asked for by the plugin, from plain
// filtering.
int PRESPsReaderQueue_storeSampleData(Queue *q, int32_t *failReason, int32_t *lost, Entry *e,
                                      Sample *s, MIGReceivedSample *received,
                                      const PRESPsReaderLocalData *local,
                                      int32_t serializedLength) {
    if (failReason != nullptr) {
        *failReason = PRES_PS_READER_QUEUE_FAIL_OUT_OF_RESOURCES;
    }
    *lost = 0;
    const PRESTypePlugin &tp = *q->base.typePlugin;
    // Local data is already in deserialized form, so it is copied and neither the stream nor the
    // serialized filter is involved. A local record without a sample is a success that leaves the
    // user sample null.
    if (local != nullptr) {
        if (local->sample == nullptr) {
            s->userSample = nullptr;
            return 1;
        }
        if (tp.copySample == nullptr ||
            !tp.copySample(q->typePluginEndpointData, s->userSample, local->sample)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy local data to sample");
            return 0;
        }
        return 1;
    }
    // A sample already marked to be skipped returns before the stream is touched, so the stream
    // position is unchanged here.
    if (s->skip) {
        return 1;
    }
    MOXCdrStream *stream = q->stream;
    const bool inBatch = received->batchInfo.length > 0;
    StreamView view(stream);
    uint16_t encapsulation = stream->encapsulationKind;
    if (inBatch) {
        // The sign is tested first, because a negative length cast to uint64_t would become a huge
        // value.
        if (serializedLength < 0 ||
            static_cast<uint64_t>(serializedLength) > pavo::cdr::bytesLeft(stream)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "update stream offset");
            return 0;
        }
        // The sample's readable bytes end at the smaller of the two sizes, while the step to the
        // next sample at the end uses serializedLength. With a size of 10 and a length of 12, the
        // plugin sees 10 bytes and the stream later moves by 12.
        pavo::cdr::narrow(stream, s->serializedSize <= static_cast<uint32_t>(serializedLength)
                                      ? s->serializedSize
                                      : static_cast<uint32_t>(serializedLength));
    } else {
        pavo::cdr::narrow(stream, pavo::cdr::lengthLeft(stream));
        // Outside a batch the id is read from the payload's own header without consuming it.
        // Samples in a batch have no such header here and use the kind already set on the stream.
        if (!MOXCdrStream_peekEncapsulationId(stream, &encapsulation)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "peek encapsualtion ID");
            return 0;
        }
    }
    const PRESReaderContentFilterPolicy *filter = q->contentFilter;
    // With either of these two ids the serialized filter is left out altogether, and a filtered
    // signature result on the entry does not drop the sample either.
    const bool filterable = encapsulation != 0xC000 && encapsulation != 0xC001;
    const bool serializedFilter = filterable && filteredOnSerialized(q, filter);
    bool hashed = false;
    // A filterResult of 0 means not evaluated yet, 1 means passed and 2 means rejected, so a
    // sample with a result from earlier is not evaluated again.
    if (serializedFilter && filter->enabled && s->filterResult == 0) {
        // Hashing comes before the header is skipped, since it needs the stream at the start of
        // the sample. It also means that a sample rejected below still gets its hash.
        if (q->computeSampleHash) {
            hashSample(s, stream, !inBatch);
            hashed = true;
        }
        if (!inBatch) {
            // The filter expects the stream just behind the 4-byte header, with the byte order
            // already set. The lowest bit of the id gives the order: 0x0007 passes true to
            // setOrder and 0x0006 passes false.
            if (!supportedEncapsulation(encapsulation) ||
                !MOXCdrStream_incrementCurrentPosition(stream, 4)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "deserialize encapsulation");
                return 0;
            }
            stream->encapsulationKind = encapsulation;
            wire::setOrder(stream, (encapsulation & 0x1u) != 0);
        }
        const int result = PRESPsReaderQueue_evaluateSample(q, filter, s, nullptr, stream);
        if (result == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                              "The sample couldn't be evaluated for CFT");
            return 0;
        }
        s->filterResult = result;
        // Deserialization reads the payload from its start, header included when there is one, so
        // the filter's reading has to be undone.
        view.rewind();
    }
    bool filteredOut = false;
    if (serializedFilter &&
        (e->filterSignatureResult == PRES_READER_QUEUE_FILTER_SIGNATURE_FILTERED ||
         s->filterResult == 2)) {
        filteredOut = true;
    }
    if (!filteredOut) {
        if (q->computeSampleHash && !hashed) {
            hashSample(s, stream, !inBatch);
        }
        // A payload the transport lent stays with the sample its data point into.
        if (!inBatch && received->payloadLoanedFromDecodePool &&
            q->base.decodeBufferPool != nullptr &&
            received->serializedData.pointer == q->base.savedSerializedData.pointer &&
            (tp.typePluginKind == PRES_TYPEPLUGIN_KIND_FLAT_DATA ||
             tp.typePluginKind == PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC)) {
            s->lentPayload = received->serializedData.pointer;
            s->userSampleHandleKind = PRES_PS_READER_QUEUE_SAMPLE_HANDLE_LENT_PAYLOAD;
            received->payloadLoanedFromDecodePool = 0;
        }
        int drop = 0;
        // The message source is visible to the plugin only during this call. The old context goes
        // back before the result is looked at, so both outcomes leave the stream as it was.
        void *const savedContext = stream->userContext;
        if (received->messageSource != nullptr) {
            stream->userContext = const_cast<void *>(received->messageSource);
        }
        const int ok = tp.deserialize != nullptr &&
                       tp.deserialize(q->typePluginEndpointData, &s->userSample, &drop, stream,
                                      inBatch ? 0 : 1, 1, q->property.typeSupport.pluginData);
        stream->userContext = savedContext;
        if (!ok) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                                      "deserialize %s error in topic '%s' with type '%s'\n",
                                      "sample", nameOr(q->property.topicName),
                                      nameOr(q->property.typeName));
            // A sample that cannot be deserialized does not fail the call. It is marked and
            // counted as lost, and control goes on so that the stream still moves past it.
            s->skip = 1;
            *lost = 1;
        } else {
            // The value 0xFFFF marks an entry whose encapsulation is not set yet, so in a batch
            // the first sample deserialized sets it for the entry.
            if (!inBatch || e->encapsulationId == 0xFFFF) {
                e->encapsulationId = stream->encapsulationKind;
            }
            if (drop) {
                s->skip = 1;
                *lost = 1;
            }
        }
    } else {
        s->skip = 1;
    }
    // The full bounds must be back before the step is worked out, or the narrowed end would limit
    // it.
    view.restore();
    // Samples in a batch are padded to 4 bytes, so a length of 13 moves the stream by 16. The step
    // is cut to the bytes left, which lets a last sample without padding end the batch.
    const uint64_t advance = inBatch
                                 ? ((static_cast<uint64_t>(serializedLength) + 3u) & ~uint64_t{3})
                                 : pavo::cdr::bytesLeft(stream);
    view.rewind();
    const uint64_t left = pavo::cdr::bytesLeft(stream);
    if (!pavo::cdr::skip(stream, advance < left ? advance : left)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "update stream offset");
        return 0;
    }
    return 1;
}

// Returns 1 when the sample passes, 2 when it is rejected and 0 when no verdict could be reached.
// These are the values kept in filterResult, so 0 must not be read as a rejection.
int PRESPsReaderQueue_evaluateSample(Queue *q, const PRESReaderContentFilterPolicy *filter,
                                     Sample *s, REDABuffer *serializationBuffer,
                                     MOXCdrStream *stream) {
    PRESFilterSampleInfo info{};
    PRESFilterSampleInfo_initialize(&info, &s->originalWriterGuid, &s->originalWriterSn,
                                    &s->relatedOriginalWriterGuid, &s->relatedOriginalWriterSn,
                                    &s->sourceGuid, &s->relatedSourceGuid, &s->relatedReaderGuid,
                                    0);
    // This branch reads the user sample, which must therefore be deserialized already. The stream
    // argument is ignored here.
    if (!filteredOnSerialized(q, filter)) {
        if (filter->evaluate == nullptr) {
            return 0;
        }
        return filter->evaluate(filter->classWord, filter->filterData, filter->compiledData,
                                s->userSample, &info)
                   ? 1
                   : 2;
    }
    if (filter->evaluateOnSerialized == nullptr) {
        return 0;
    }
    // A stream given by the caller must already stand behind the encapsulation header with its
    // byte order set, as PRESPsReaderQueue_storeSampleData arranges.
    if (stream != nullptr) {
        return filter->evaluateOnSerialized(filter->classWord, filter->filterData,
                                            filter->compiledData, stream, &info)
                   ? 1
                   : 2;
    }
    // The user sample serialized first, into a buffer of the reader's pool.
    const PRESTypePlugin &tp = *q->base.typePlugin;
    // Both ids are odd, which matches the setOrder call with true further down.
    const uint16_t encapsulation = (q->property.cdrSupportMask & 0x1u) != 0 ? 0x0001 : 0x0007;
    uint32_t size =
        tp.getSerializedSampleMaxSize != nullptr
            ? tp.getSerializedSampleMaxSize(q->typePluginEndpointData, 1, encapsulation, 0)
            : 0;
    const int32_t pooled = q->property.base.maxPooledSerializedSize;
    // The maximum size is used while it fits the pooled limit. Above it, the exact size of this
    // sample is asked for: with a limit of 1024 and a maximum of 65536, a sample of 200 bytes
    // requests 200. A negative limit turns this step off.
    if (pooled >= 0 && static_cast<uint32_t>(pooled) < size &&
        tp.getSerializedSampleSize != nullptr) {
        size = tp.getSerializedSampleSize(q->typePluginEndpointData, 1, encapsulation, 0,
                                          s->userSample);
    }
    if (size > kMaxSerializedSize) {
        size = kMaxSerializedSize;
    }
    // A size of 0, for instance without a size callback, takes the same error path as a failed
    // allocation.
    char *buffer = size == 0 ? nullptr
                             : static_cast<char *>(REDAThresholdBufferPool_getBuffer(
                                   &q->base.serializedSampleBufferPool, static_cast<int>(size)));
    if (buffer == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "serialized sample buffer");
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                          "There was an error allocating memory while evaluating query "
                          "conditions. This may lead to incomplete QueryCondition results. All "
                          "samples are still available to read or take from the reader queue "
                          "without a condition.");
        return 0;
    }
    MOXCdrStream *out = MOXCdrStream_new();
    int result = 0;
    if (out != nullptr) {
        MOXCdrStream_setBuffer(out, buffer, size);
        if (tp.serialize == nullptr ||
            !tp.serialize(q->typePluginEndpointData, s->userSample, out, 1, encapsulation, 1,
                          q->property.typeSupport.pluginData)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "serialize failed");
        } else {
            const auto written = static_cast<uint32_t>(pavo::cdr::used(out));
            // The stream is set up again over the written bytes only, so the filter cannot read
            // stale data from the pooled buffer. With 40 bytes written, it sees the 36 behind the
            // header.
            MOXCdrStream_setBuffer(out, buffer, written);
            MOXCdrStream_incrementCurrentPosition(out, 4);
            wire::setOrder(out, true);
            result = filter->evaluateOnSerialized(filter->classWord, filter->filterData,
                                                  filter->compiledData, out, &info)
                         ? 1
                         : 2;
        }
        MOXCdrStream_delete(out);
    }
    if (serializationBuffer != nullptr) {
        // The buffer goes back to the pool below, so the caller gets an empty descriptor and has
        // nothing to return.
        serializationBuffer->pointer = nullptr;
        serializationBuffer->length = 0;
    }
    REDAThresholdBufferPool_returnBuffer(&q->base.serializedSampleBufferPool, buffer);
    return result;
}

void PRESPsReaderQueue_returnSerializationBufferForFilterEvaluation(Queue *q, char *buffer) {
    pavo::pres::rq::returnSerializedSampleBuffer(q->base, buffer);
}

} // extern "C"
