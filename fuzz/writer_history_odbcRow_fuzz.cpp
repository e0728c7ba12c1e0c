// Arbitrary bound-buffer contents and length indicators, as a driver may
// leave them after a fetch, through the load conversions of the database
// writer history's row storage.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "odbc/OdbcRow.h"
#include "pavo/bytes.hpp"

namespace {

constexpr int32_t kKeySize = 12;
constexpr int32_t kPayloadSize = 100;
constexpr int32_t kInlineQosSize = 64;

struct Loaded {
    char payload[2][kPayloadSize];
    int used = 0;
};

int giveBuffer(void *param, REDABuffer *buffer, uint16_t, int32_t size) {
    auto *l = static_cast<Loaded *>(param);
    if (size <= 0 || size > kPayloadSize || l->used >= 2) {
        return 0;
    }
    buffer->pointer = l->payload[l->used++];
    return 1;
}

int64_t take64(pavo::ByteReader &r) {
    return static_cast<int64_t>(r.read<uint64_t>());
}

// An indicator: NULL, an exact length, or a hostile one.
int64_t takeIndicator(pavo::ByteReader &r, int64_t capacity) {
    const uint8_t kind = r.readU8();
    switch (kind % 4) {
    case 0:
        return -1;
    case 1:
        return capacity == 0 ? 0 : static_cast<int64_t>(kind) % (capacity + 1);
    case 2:
        return capacity + 1 + (kind >> 2);
    default:
        return take64(r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pavo::ByteReader r(data, size);
    WriterHistoryOdbcShape shape{};
    shape.keyed = 1;
    shape.encapsulationCount = 2;
    shape.encapsulationId[0] = 1;
    shape.encapsulationId[1] = 7;
    shape.instanceKeyDataSize[0] = kKeySize;
    shape.sampleUserDataSize[0] = kPayloadSize;
    shape.sampleUserDataSize[1] = kPayloadSize;
    shape.sampleInlineQosDataSize = kInlineQosSize;
    shape.instancesInSnOrder = r.readU8() & 1;

    char keyBuffer[kKeySize] = {};
    char payloads[2][kPayloadSize] = {};
    char inlineQos[kInlineQosSize] = {};
    char *keys[] = {keyBuffer, nullptr};
    char *pays[] = {payloads[0], payloads[1]};
    auto *row = new WriterHistoryOdbcRowStorage;
    WriterHistoryOdbcRow_initialize(row, &shape, keys, pays, inlineQos);
    Loaded loaded;
    row->getBuffer = giveBuffer;
    row->bufferParam = &loaded;

    // What the fetch wrote: the fixed-size records, then the buffers.
    r.copyTo(&row->sample.parent.generatorSample.keyHash, sizeof(MIGRtpsKeyHash));
    r.copyTo(&row->instance.keyHash, sizeof(MIGRtpsKeyHash));
    r.copyTo(&row->sample.virtualGuid, sizeof(MIGRtpsGuid));
    r.copyTo(keyBuffer, sizeof keyBuffer);
    r.copyTo(payloads[0], sizeof payloads[0]);
    r.copyTo(inlineQos, sizeof inlineQos);
    int64_t *bigints[] = {&row->fetchedSn,
                          &row->fetchedVirtualSn,
                          &row->fetchedSetFirstSn,
                          &row->fetchedGroupSetFirstSn,
                          &row->fetchedSourceTimestamp,
                          &row->fetchedWriterTimestampSec,
                          &row->fetchedWriterTimestampFrac,
                          &row->fetchedDeadline,
                          &row->fetchedNextDeadlineSec,
                          &row->fetchedNextDeadlineFrac,
                          &row->fetchedLastAvailableSn,
                          &row->fetchedLastSourceTimestamp,
                          &row->dispose,
                          &row->alive,
                          &row->lastSourceTimestamp};
    for (int64_t *b : bigints) {
        *b = take64(r);
    }
    row->userDataLengths[0] = takeIndicator(r, kPayloadSize);
    row->userDataLengths[1] = takeIndicator(r, kPayloadSize);
    row->keyDataLengths[0] = takeIndicator(r, kKeySize);
    row->protocolParametersLength = takeIndicator(r, kInlineQosSize);
    row->fetchedVirtualGuidLength = takeIndicator(r, 16);
    row->fetchedSourceGuidLength = takeIndicator(r, 16);
    row->fetchedRelatedSourceGuidLength = takeIndicator(r, 16);
    row->fetchedRelatedReaderGuidLength = takeIndicator(r, 16);

    WriterHistoryOdbcPlugin_copyBigintsToSample(row, &row->sample);
    WriterHistoryOdbcPlugin_copyBigintsToInstance(row, &row->instance);
    WriterHistoryOdbcPlugin_copyBigintsToWh(row);

    auto *sample = new WriterHistoryOdbcSample{};
    MIGGeneratorSerializedData entries[2]{};
    char pp[kInlineQosSize];
    char snap[kInlineQosSize];
    sample->userData = entries;
    sample->protocolParameters.pointer = pp;
    sample->protocolParametersSnapshot.pointer = snap;
    if (WriterHistoryOdbcPlugin_copyFromODBCSample(row, sample) == 1) {
        WriterHistoryOdbcSample_storeChangeableFields(sample, kInlineQosSize);
        (void)WriterHistoryOdbcSample_changeableFieldsUnchanged(sample);
    }

    char outKey[kKeySize];
    REDABuffer outKeys[2] = {{kKeySize, outKey}, {}};
    WriterHistoryOdbcInstance instance{};
    instance.keyData = outKeys;
    (void)WriterHistoryOdbcPlugin_copyFromODBCInstance(row, &instance);
    delete sample;
    delete row;
    return 0;
}
