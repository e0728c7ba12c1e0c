// Arbitrary bound-buffer contents and length indicators, as a driver may
// leave them after a fetch, through the load conversions of the database
// writer history's row storage (with the kind column and the key hash's
// indicator of a row edited by hand); then the stored crypto token lengths
// of the WH row through restore's checks.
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

// A stored blob size: the length column's own value, or anything.
int64_t takeStored(pavo::ByteReader &r, int32_t length) {
    return r.readU8() & 1 ? int64_t{length} : take64(r);
}

// The WH row's token step of restore: the stored lengths and blob sizes,
// then the fetched indicators, give the tokens restore lends (or none).
void restoreTokens(pavo::ByteReader &r) {
    WriterHistoryOdbcStoredTokens stored{};
    stored.tokensLength = static_cast<int32_t>(r.read<uint32_t>());
    stored.tokensIndicator = r.readU8() & 1 ? -1 : 8;
    stored.tokensStored = takeStored(r, stored.tokensLength);
    stored.keyRevisionLength = static_cast<int32_t>(r.read<uint32_t>());
    stored.keyRevisionIndicator = r.readU8() & 1 ? -1 : 8;
    stored.keyRevisionStored = takeStored(r, stored.keyRevisionLength);
    WriterHistoryOdbcTokenPlan plan{};
    const int accepted = WriterHistoryOdbcRow_planTokenRestore(&plan, &stored);
    // Nothing is read from a length the blob does not have.
    const bool tokensSound = plan.tokens == 0 || (plan.tokens > 0 && stored.tokensIndicator != -1 &&
                                                  stored.tokensStored == plan.tokens);
    const bool keyRevisionSound =
        plan.keyRevision == 0 ||
        (plan.keyRevision > 0 && plan.tokens > 0 && stored.keyRevisionIndicator != -1 &&
         stored.keyRevisionStored == plan.keyRevision);
    if (!tokensSound || !keyRevisionSound || (!accepted && (plan.tokens | plan.keyRevision)) ||
        (accepted && stored.tokensLength == 0 && plan.keyRevisionLength != -1) ||
        plan.keyRevisionLength < -1) {
        __builtin_trap();
    }
    if (!accepted) {
        return;
    }
    // The fetch fills a buffer of the planned size and must report it
    // whole; the fuzzer's blob sizes are claimed, so only small ones are
    // read for real.
    constexpr int32_t kRead = 4096;
    for (int32_t length : {plan.tokens, plan.keyRevision}) {
        if (length <= 0 || length > kRead) {
            continue;
        }
        auto *buffer = new char[static_cast<size_t>(length)];
        const int64_t fetched = takeIndicator(r, length);
        r.copyTo(buffer, static_cast<size_t>(length));
        const bool whole = fetched == length;
        if (whole) {
            volatile char sink = buffer[length - 1];
            (void)sink;
        }
        delete[] buffer;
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
    // An edited row: its kind column and its key hash's indicator.
    const uint8_t edit = r.readU8();
    if ((edit & 0x1) != 0) {
        row->sample.parent.kind =
            (edit & 0x2) != 0 ? static_cast<int32_t>(r.read<uint32_t>()) : (edit >> 2) % 8;
    }
    if ((edit & 0x80) != 0) {
        row->fetchedKeyHashLength = takeIndicator(r, WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE);
    }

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
    restoreTokens(r);
    return 0;
}
