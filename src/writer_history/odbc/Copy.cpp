// Moves values between the database writer history's records and the
// storage its prepared statements are bound to.
#include <cstring>

#include "log/WriterHistoryLog.h"
#include "mig/mig_rtpsMessage.h"
#include "odbc/OdbcRow.h"
#include "writer_history/sampleKind.hpp"
#include "writer_history/writer_history_sessionManager.h"

namespace {

constexpr int64_t kTimeSecondsLimit = 4294967294LL;

MIGGeneratorSample &gen(WriterHistoryOdbcSample *s) {
    return s->parent.generatorSample;
}
const MIGGeneratorSample &gen(const WriterHistoryOdbcSample *s) {
    return s->parent.generatorSample;
}

bool guidIsZero(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

// The network form of an optional GUID and its parameter length.
void copyOptionalGuid(MIGRtpsGuid *dst, int64_t *length, const MIGRtpsGuid &src) {
    MIGRtpsGuid_htoncopy(dst, &src);
    *length =
        guidIsZero(src) ? WRITER_HISTORY_ODBC_SQL_NULL_DATA : WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
}

void loadOptionalGuid(MIGRtpsGuid *dst, int64_t length, const MIGRtpsGuid &src) {
    if (length == WRITER_HISTORY_ODBC_SQL_NULL_DATA) {
        *dst = MIGRtpsGuid{};
    } else {
        MIGRtpsGuid_ntohcopy(dst, &src);
    }
}

void copyProtocolParameters(WriterHistoryOdbcRowStorage *row, const WriterHistoryOdbcSample *s) {
    const REDABuffer &pp = s->protocolParameters;
    if (pp.pointer != nullptr && pp.length > 0 &&
        pp.length <= row->shape->sampleInlineQosDataSize) {
        std::memcpy(row->sample.protocolParameters.pointer, pp.pointer,
                    static_cast<size_t>(pp.length));
        row->sample.protocolParameters.length = pp.length;
        row->protocolParametersLength = pp.length;
    } else {
        row->protocolParametersLength = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
    }
}

// A fetched key hash in network form with a checked length.
bool loadKeyHash(MIGRtpsKeyHash *dst, const MIGRtpsKeyHash &network) {
    MIGRtpsKeyHash tmp;
    MIGRtpsKeyHash_ntohcopy(&tmp, &network);
    if (tmp.length < 0 || tmp.length > MIG_RTPS_KEY_HASH_MAX_LENGTH) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                           "stored key hash length %d", tmp.length);
        return false;
    }
    *dst = tmp;
    return true;
}

// A shorter value would leave the bytes of the row fetched before it.
bool wholeKeyHash(int64_t indicator) {
    if (indicator == WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE) {
        return true;
    }
    WriterHistoryLog_exceptionTemplate(
        &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "stored key hash of %lld bytes, not %d",
        static_cast<long long>(indicator), WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE);
    return false;
}

bool fits(int64_t indicator, int64_t capacity, const char *column) {
    if (WriterHistoryOdbcRow_fetchedLengthFits(indicator, capacity) != 0) {
        return true;
    }
    WriterHistoryLog_exceptionTemplate(
        &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s of %lld bytes in a buffer of %lld", column,
        static_cast<long long>(indicator), static_cast<long long>(capacity));
    return false;
}

// A dispose or unregister holds at most its instance's key, and one stored
// with the key flag holds the key: the writer would send it with the flag
// and no key, which readers refuse.
bool keyOnlyRowFits(const WriterHistoryOdbcRowStorage *row) {
    const WriterHistoryOdbcShape &shape = *row->shape;
    if (!pavo::writer_history::keyOnlyKind(row->sample.parent.kind)) {
        return true;
    }
    bool hasKey = false;
    for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
        const int64_t length = shape.sampleUserDataSize[i] == 0 ? WRITER_HISTORY_ODBC_SQL_NULL_DATA
                                                                : row->userDataLengths[i];
        if (length == WRITER_HISTORY_ODBC_SQL_NULL_DATA) {
            continue;
        }
        if (!fits(length, shape.instanceKeyDataSize[i], "stored key")) {
            return false;
        }
        hasKey = true;
    }
    if ((gen(&row->sample).flags & MIG_RTPS_DATA_FLAG_K) != 0 && !hasKey) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
                                           "stored key-only sample with the key flag and no key");
        return false;
    }
    return true;
}

bool loadPayloads(WriterHistoryOdbcRowStorage *row, WriterHistoryOdbcSample *sample) {
    const WriterHistoryOdbcShape &shape = *row->shape;
    for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
        MIGGeneratorSerializedData &entry = sample->userData[i];
        const int64_t length = shape.sampleUserDataSize[i] == 0 ? WRITER_HISTORY_ODBC_SQL_NULL_DATA
                                                                : row->userDataLengths[i];
        if (length == WRITER_HISTORY_ODBC_SQL_NULL_DATA) {
            entry.buffer = REDABuffer{};
            continue;
        }
        if (!fits(length, shape.sampleUserDataSize[i], "user data")) {
            return false;
        }
        entry.buffer.length = static_cast<int32_t>(length);
        if (row->getBuffer == nullptr ||
            row->getBuffer(row->bufferParam, &entry.buffer, shape.encapsulationId[i],
                           static_cast<int32_t>(length)) == 0) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                               "Buffer for the new sample. Encapsulation %u\n", i);
            return false;
        }
        if (entry.buffer.pointer == nullptr) {
            WriterHistoryLog_exceptionTemplate(
                &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Buffer for the new sample. The size of the buffer is not exactly the size "
                "indicated in null user data in encapsulation %d\n",
                static_cast<int>(i));
            return false;
        }
        std::memcpy(entry.buffer.pointer, row->sampleUserData[i].buffer.pointer,
                    static_cast<size_t>(length));
        entry.buffer.length = static_cast<int32_t>(length);
    }
    return true;
}

} // namespace

extern "C" {

int64_t WriterHistoryOdbcRow_snToBigint(const REDASequenceNumber *sn) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(sn->high)) << 32) |
                                sn->low);
}

void WriterHistoryOdbcRow_bigintToSn(REDASequenceNumber *sn, int64_t value) {
    const auto u = static_cast<uint64_t>(value);
    sn->high = static_cast<int32_t>(static_cast<uint32_t>(u >> 32));
    sn->low = static_cast<uint32_t>(u);
}

int64_t WriterHistoryOdbcRow_timeToBigint(const MOXNtpTime *time) {
    if (time->sec > kTimeSecondsLimit) {
        return -2;
    }
    if (time->sec == -1 && time->frac == 0) {
        return -1;
    }
    const auto sec = static_cast<uint32_t>(static_cast<uint64_t>(time->sec));
    return static_cast<int64_t>((static_cast<uint64_t>(sec) << 32) | time->frac);
}

void WriterHistoryOdbcRow_bigintToTime(MOXNtpTime *time, int64_t value) {
    const auto u = static_cast<uint64_t>(value);
    time->sec = static_cast<int64_t>(u >> 32);
    time->frac = static_cast<uint32_t>(u);
}

void WriterHistoryOdbcRow_timeToBigints(int64_t *sec, int64_t *frac, const MOXNtpTime *time) {
    *sec = time->sec;
    *frac = static_cast<int64_t>(time->frac);
}

void WriterHistoryOdbcRow_bigintsToTime(MOXNtpTime *time, int64_t sec, int64_t frac) {
    time->sec = sec;
    time->frac = static_cast<uint32_t>(static_cast<uint64_t>(frac));
}

int WriterHistoryOdbcRow_fetchedLengthFits(int64_t indicator, int64_t capacity) {
    if (indicator == WRITER_HISTORY_ODBC_SQL_NULL_DATA) {
        return 1;
    }
    return indicator >= 0 && indicator <= capacity ? 1 : 0;
}

int WriterHistoryOdbcRow_keyHashFits(int64_t indicator, const MIGRtpsKeyHash *network) {
    MIGRtpsKeyHash keyHash{};
    return wholeKeyHash(indicator) && loadKeyHash(&keyHash, *network) ? 1 : 0;
}

int WriterHistoryOdbcRow_initialize(WriterHistoryOdbcRowStorage *row,
                                    const WriterHistoryOdbcShape *shape, char *const *keyBuffers,
                                    char *const *payloadBuffers, char *protocolParametersBuffer) {
    *row = WriterHistoryOdbcRowStorage{};
    row->shape = shape;
    row->instance.keyData = row->instanceKeyData;
    row->instance.keyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    row->sample.userData = row->sampleUserData;
    for (uint32_t i = 0; i < shape->encapsulationCount; ++i) {
        row->instanceKeyData[i].pointer = keyBuffers != nullptr ? keyBuffers[i] : nullptr;
        row->sampleUserData[i].encapsulationId = shape->encapsulationId[i];
        row->sampleUserData[i].buffer.pointer =
            payloadBuffers != nullptr ? payloadBuffers[i] : nullptr;
        row->keyDataLengths[i] = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
        row->userDataLengths[i] = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
    }
    row->sample.protocolParameters.pointer = protocolParametersBuffer;
    row->protocolParametersLength = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
    row->paramKeyHashLength = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
    row->fetchedKeyHashLength = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
    row->paramVirtualGuidLength = WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
    row->fetchedVirtualGuidLength = WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
    row->paramSourceGuidLength = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
    row->paramRelatedSourceGuidLength = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
    row->paramRelatedReaderGuidLength = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
    return 1;
}

int WriterHistoryOdbcPlugin_copySampleToBigints(WriterHistoryOdbcRowStorage *row,
                                                const WriterHistoryOdbcSample *sample) {
    const MIGGeneratorSample &g = gen(sample);
    row->paramSn = WriterHistoryOdbcRow_snToBigint(&g.sn);
    row->paramSetFirstSn = WriterHistoryOdbcRow_snToBigint(&sample->setFirstSn);
    row->paramGroupSetFirstSn = WriterHistoryOdbcRow_snToBigint(&sample->groupSetFirstSn);
    row->paramVirtualSn = WriterHistoryOdbcRow_snToBigint(&g.virtualSn);
    row->paramSourceTimestamp = WriterHistoryOdbcRow_timeToBigint(&g.sourceTimestamp);
    row->paramDeadline = WriterHistoryOdbcRow_timeToBigint(&sample->deadline);
    WriterHistoryOdbcRow_timeToBigints(&row->paramWriterTimestampSec,
                                       &row->paramWriterTimestampFrac,
                                       &sample->parent.writerTimestamp);
    return 1;
}

int WriterHistoryOdbcPlugin_copyBigintsToSample(const WriterHistoryOdbcRowStorage *row,
                                                WriterHistoryOdbcSample *sample) {
    MIGGeneratorSample &g = gen(sample);
    WriterHistoryOdbcRow_bigintToSn(&g.sn, row->fetchedSn);
    WriterHistoryOdbcRow_bigintToSn(&sample->setFirstSn, row->fetchedSetFirstSn);
    WriterHistoryOdbcRow_bigintToSn(&sample->groupSetFirstSn, row->fetchedGroupSetFirstSn);
    WriterHistoryOdbcRow_bigintToSn(&g.virtualSn, row->fetchedVirtualSn);
    WriterHistoryOdbcRow_bigintToTime(&g.sourceTimestamp, row->fetchedSourceTimestamp);
    WriterHistoryOdbcRow_bigintsToTime(&sample->parent.writerTimestamp,
                                       row->fetchedWriterTimestampSec,
                                       row->fetchedWriterTimestampFrac);
    WriterHistoryOdbcRow_bigintToTime(&sample->deadline, row->fetchedDeadline);
    return 1;
}

int WriterHistoryOdbcPlugin_copyToODBCSampleForUpdatePayload(
    WriterHistoryOdbcRowStorage *row, const WriterHistoryOdbcSample *sample) {
    const WriterHistoryOdbcShape &shape = *row->shape;
    for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
        const REDABuffer &src = sample->userData[i].buffer;
        if (src.pointer == nullptr || src.length <= 0) {
            row->userDataLengths[i] = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
            continue;
        }
        if (src.length > shape.sampleUserDataSize[i]) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "sample cannot be stored in database. Increase "
                                       "database_sample_buffer_max_size value");
            return 0;
        }
        std::memcpy(row->sampleUserData[i].buffer.pointer, src.pointer,
                    static_cast<size_t>(src.length));
        row->sampleUserData[i].buffer.length = src.length;
        row->userDataLengths[i] = src.length;
    }
    return 1;
}

int WriterHistoryOdbcPlugin_copyToODBCSample(WriterHistoryOdbcRowStorage *row,
                                             const WriterHistoryOdbcSample *sample) {
    WriterHistoryOdbcSample &r = row->sample;
    const MIGGeneratorSample &g = gen(sample);
    gen(&r).sn = g.sn;
    gen(&r).virtualSn = g.virtualSn;
    r.setFirstSn = sample->setFirstSn;
    r.groupSetFirstSn = sample->groupSetFirstSn;
    r.parent.coherentSetSampleCount = sample->parent.coherentSetSampleCount;
    MIGRtpsKeyHash_htoncopy(&gen(&r).keyHash, &g.keyHash);
    r.parent.writerTimestamp = sample->parent.writerTimestamp;
    gen(&r).sourceTimestamp = g.sourceTimestamp;
    r.deadline = sample->deadline;
    gen(&r).flags = g.flags;
    r.parent.priority = sample->parent.priority;
    r.statusInfoFlags = sample->statusInfoFlags;
    row->paramVirtualGuidLength = WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
    MIGRtpsGuid_htoncopy(&r.virtualGuid, &sample->virtualGuid);
    copyOptionalGuid(&r.sourceGuid, &row->paramSourceGuidLength, sample->sourceGuid);
    copyOptionalGuid(&r.relatedSourceGuid, &row->paramRelatedSourceGuidLength,
                     sample->relatedSourceGuid);
    copyOptionalGuid(&r.relatedReaderGuid, &row->paramRelatedReaderGuidLength,
                     sample->relatedReaderGuid);
    if (WriterHistoryOdbcPlugin_copyToODBCSampleForUpdatePayload(row, sample) == 0) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "copy payload");
        return 0;
    }
    copyProtocolParameters(row, sample);
    r.bitmap = sample->bitmap;
    r.parent.kind = sample->parent.kind;
    r.sampleState = sample->sampleState;
    r.isAppAck = sample->isAppAck;
    r.isDurAck = sample->isDurAck;
    return WriterHistoryOdbcPlugin_copySampleToBigints(row, &r);
}

int WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate(WriterHistoryOdbcRowStorage *row,
                                                      const WriterHistoryOdbcSample *sample) {
    WriterHistoryOdbcSample &r = row->sample;
    gen(&r).sn = gen(sample).sn;
    r.deadline = sample->deadline;
    gen(&r).flags = gen(sample).flags;
    copyProtocolParameters(row, sample);
    r.bitmap = sample->bitmap;
    r.sampleState = sample->sampleState;
    r.isAppAck = sample->isAppAck;
    r.isDurAck = sample->isDurAck;
    return WriterHistoryOdbcPlugin_copySampleToBigints(row, &r);
}

int WriterHistoryOdbcRow_sampleRowFits(const WriterHistoryOdbcRowStorage *row) {
    const WriterHistoryOdbcShape &shape = *row->shape;
    if (!fits(row->protocolParametersLength, shape.sampleInlineQosDataSize,
              "protocol parameters") ||
        !fits(row->fetchedVirtualGuidLength, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE,
              "virtual guid") ||
        !fits(row->fetchedSourceGuidLength, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE, "guid") ||
        !fits(row->fetchedRelatedSourceGuidLength, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE, "guid") ||
        !fits(row->fetchedRelatedReaderGuidLength, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE, "guid")) {
        return 0;
    }
    const int32_t kind = row->sample.parent.kind;
    if (kind < PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE ||
        kind > PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                           "stored sample kind %d", static_cast<int>(kind));
        return 0;
    }
    for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
        if (shape.sampleUserDataSize[i] == 0) {
            continue;
        }
        // The history stores an absent payload as NULL: an empty value would
        // go out as a DATA whose payload readers refuse, again at each repair.
        if (row->userDataLengths[i] == 0) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
                                               "empty stored user data");
            return 0;
        }
        if (!fits(row->userDataLengths[i], shape.sampleUserDataSize[i], "user data")) {
            return 0;
        }
    }
    if (shape.keyed == 0) {
        return 1;
    }
    if (!keyOnlyRowFits(row)) {
        return 0;
    }
    return WriterHistoryOdbcRow_keyHashFits(row->fetchedKeyHashLength, &gen(&row->sample).keyHash);
}

int WriterHistoryOdbcPlugin_copyFromODBCSample(WriterHistoryOdbcRowStorage *row,
                                               WriterHistoryOdbcSample *sample) {
    const WriterHistoryOdbcSample &r = row->sample;
    const WriterHistoryOdbcShape &shape = *row->shape;
    if (!WriterHistoryOdbcRow_sampleRowFits(row)) {
        return 0;
    }
    if (shape.keyed != 0 && !loadKeyHash(&gen(sample).keyHash, gen(&r).keyHash)) {
        return 0;
    }
    gen(sample).sn = gen(&r).sn;
    gen(sample).virtualSn = gen(&r).virtualSn;
    sample->setFirstSn = r.setFirstSn;
    sample->groupSetFirstSn = r.groupSetFirstSn;
    sample->parent.coherentSetSampleCount = r.parent.coherentSetSampleCount;
    sample->parent.writerTimestamp = r.parent.writerTimestamp;
    gen(sample).sourceTimestamp = gen(&r).sourceTimestamp;
    sample->deadline = r.deadline;
    gen(sample).flags = gen(&r).flags;
    sample->parent.priority = r.parent.priority;
    sample->statusInfoFlags = r.statusInfoFlags;
    if (row->fetchedVirtualGuidLength == WRITER_HISTORY_ODBC_SQL_NULL_DATA) {
        sample->virtualGuid = shape.writerGuid;
    } else {
        MIGRtpsGuid_ntohcopy(&sample->virtualGuid, &r.virtualGuid);
    }
    loadOptionalGuid(&sample->sourceGuid, row->fetchedSourceGuidLength, r.sourceGuid);
    loadOptionalGuid(&sample->relatedSourceGuid, row->fetchedRelatedSourceGuidLength,
                     r.relatedSourceGuid);
    loadOptionalGuid(&sample->relatedReaderGuid, row->fetchedRelatedReaderGuidLength,
                     r.relatedReaderGuid);
    gen(sample).directedReaderGuid = MIGRtpsGuid{};
    if (!loadPayloads(row, sample)) {
        return 0;
    }
    if (row->protocolParametersLength == WRITER_HISTORY_ODBC_SQL_NULL_DATA) {
        sample->protocolParameters.length = 0;
    } else if (sample->protocolParameters.pointer == nullptr) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                           "protocol parameters buffer of the loaded sample");
        return 0;
    } else {
        std::memcpy(sample->protocolParameters.pointer, r.protocolParameters.pointer,
                    static_cast<size_t>(row->protocolParametersLength));
        sample->protocolParameters.length = static_cast<int32_t>(row->protocolParametersLength);
    }
    // The stored inline QoS is the one the driver finds on the loaded
    // sample. A row that claims inline QoS without holding its list (the
    // sentinel at least) is sent without.
    MIGGeneratorSample &g = gen(sample);
    if (sample->protocolParameters.pointer != nullptr) {
        g.inlineQos = sample->protocolParameters;
        g.inlineQosLength = sample->protocolParameters.length;
    }
    if (sample->protocolParameters.length < 4) {
        g.flags = static_cast<uint8_t>(g.flags & ~MIG_RTPS_DATA_FLAG_Q);
    }
    sample->bitmap = r.bitmap;
    sample->parent.kind = r.parent.kind;
    sample->sampleState = r.sampleState;
    sample->isAppAck = r.isAppAck;
    sample->isDurAck = r.isDurAck;
    return 1;
}

int WriterHistoryOdbcPlugin_copyInstanceToBigints(WriterHistoryOdbcRowStorage *row,
                                                  const WriterHistoryOdbcInstance *instance) {
    WriterHistoryOdbcRow_timeToBigints(&row->paramNextDeadlineSec, &row->paramNextDeadlineFrac,
                                       &instance->nextDeadline);
    row->dispose = WriterHistoryOdbcRow_timeToBigint(&instance->disposeTime);
    row->alive = WriterHistoryOdbcRow_timeToBigint(&instance->aliveTime);
    row->lastSourceTimestamp = WriterHistoryOdbcRow_timeToBigint(&instance->lastSourceTimestamp);
    if (row->shape->instancesInSnOrder != 0) {
        row->targetSn = WriterHistoryOdbcRow_snToBigint(&instance->instanceSn);
    }
    return 1;
}

int WriterHistoryOdbcPlugin_copyBigintsToInstance(const WriterHistoryOdbcRowStorage *row,
                                                  WriterHistoryOdbcInstance *instance) {
    WriterHistoryOdbcRow_bigintsToTime(&instance->nextDeadline, row->fetchedNextDeadlineSec,
                                       row->fetchedNextDeadlineFrac);
    WriterHistoryOdbcRow_bigintToTime(&instance->disposeTime, row->dispose);
    WriterHistoryOdbcRow_bigintToTime(&instance->aliveTime, row->alive);
    WriterHistoryOdbcRow_bigintToTime(&instance->lastSourceTimestamp, row->lastSourceTimestamp);
    if (row->shape->instancesInSnOrder != 0) {
        WriterHistoryOdbcRow_bigintToSn(&instance->instanceSn, row->fetchedSn);
    }
    return 1;
}

int WriterHistoryOdbcRow_planTokenRestore(WriterHistoryOdbcTokenPlan *plan,
                                          const WriterHistoryOdbcStoredTokens *stored) {
    *plan = WriterHistoryOdbcTokenPlan{0, 0, -1};
    const int32_t tokens = stored->tokensLength;
    const int32_t keyRevision = stored->keyRevisionLength;
    if (tokens < 0 || keyRevision < -1) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                           "stored crypto token lengths %d and %d", tokens,
                                           keyRevision);
        return 0;
    }
    // Without tokens the key-revision state is not read.
    if (tokens == 0) {
        return 1;
    }
    const auto matches = [](int32_t length, int64_t indicator, int64_t blob) {
        return indicator != -1 && blob == length;
    };
    if (!matches(tokens, stored->tokensIndicator, stored->tokensStored)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                           "stored crypto tokens of length %d", tokens);
        return 0;
    }
    plan->tokens = tokens;
    if (keyRevision < 1) {
        plan->keyRevisionLength = keyRevision;
        return 1;
    }
    if (!matches(keyRevision, stored->keyRevisionIndicator, stored->keyRevisionStored)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                           "stored key revision crypto tokens of length %d",
                                           keyRevision);
        plan->tokens = 0;
        return 0;
    }
    plan->keyRevision = keyRevision;
    plan->keyRevisionLength = keyRevision;
    return 1;
}

int WriterHistoryOdbcPlugin_copyBigintsToWh(WriterHistoryOdbcRowStorage *row) {
    WriterHistoryOdbcRow_bigintToSn(&row->lastAvailableSn, row->fetchedLastAvailableSn);
    WriterHistoryOdbcRow_bigintToTime(&row->lastAvailableSourceTimestamp,
                                      row->fetchedLastSourceTimestamp);
    return 1;
}

int WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdateKey(
    WriterHistoryOdbcRowStorage *row, const WriterHistoryOdbcInstance *instance) {
    const WriterHistoryOdbcShape &shape = *row->shape;
    for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
        const REDABuffer *src = instance->keyData != nullptr ? &instance->keyData[i] : nullptr;
        if (src == nullptr || src->pointer == nullptr || src->length <= 0 ||
            src->length > shape.instanceKeyDataSize[i]) {
            row->keyDataLengths[i] = WRITER_HISTORY_ODBC_SQL_NULL_DATA;
            continue;
        }
        std::memcpy(row->instanceKeyData[i].pointer, src->pointer,
                    static_cast<size_t>(src->length));
        row->instanceKeyData[i].length = src->length;
        row->keyDataLengths[i] = src->length;
    }
    MIGRtpsKeyHash_htoncopy(&row->instance.keyHash, &instance->keyHash);
    return 1;
}

int WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(WriterHistoryOdbcRowStorage *row,
                                                        const WriterHistoryOdbcInstance *instance) {
    WriterHistoryOdbcInstance &r = row->instance;
    r.registered = instance->registered;
    r.lastSourceTimestamp = instance->lastSourceTimestamp;
    r.disposed = instance->disposed;
    r.nextDeadline = instance->nextDeadline;
    r.disposeTime = instance->disposeTime;
    r.aliveTime = instance->aliveTime;
    MIGRtpsKeyHash_htoncopy(&r.keyHash, &instance->keyHash);
    return WriterHistoryOdbcPlugin_copyInstanceToBigints(row, &r);
}

int WriterHistoryOdbcPlugin_copyToODBCInstance(WriterHistoryOdbcRowStorage *row,
                                               const WriterHistoryOdbcInstance *instance) {
    WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(row, instance);
    row->instance.instanceSn = instance->instanceSn;
    WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdateKey(row, instance);
    return WriterHistoryOdbcPlugin_copyInstanceToBigints(row, &row->instance);
}

int WriterHistoryOdbcPlugin_copyFromODBCInstance(WriterHistoryOdbcRowStorage *row,
                                                 WriterHistoryOdbcInstance *instance) {
    const WriterHistoryOdbcInstance &r = row->instance;
    const WriterHistoryOdbcShape &shape = *row->shape;
    for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
        if (!fits(row->keyDataLengths[i], shape.instanceKeyDataSize[i], "key data")) {
            return 0;
        }
    }
    if (!wholeKeyHash(row->fetchedKeyHashLength) || !loadKeyHash(&instance->keyHash, r.keyHash)) {
        return 0;
    }
    instance->instanceSn = r.instanceSn;
    instance->registered = r.registered;
    instance->lastSourceTimestamp = r.lastSourceTimestamp;
    instance->disposed = r.disposed;
    instance->nextDeadline = r.nextDeadline;
    instance->disposeTime = r.disposeTime;
    instance->aliveTime = r.aliveTime;
    instance->sampleCount = r.sampleCount;
    instance->inDatabase = 1;
    for (uint32_t i = 0; i < shape.encapsulationCount; ++i) {
        REDABuffer &dst = instance->keyData[i];
        const int64_t length = shape.instanceKeyDataSize[i] == 0 ? WRITER_HISTORY_ODBC_SQL_NULL_DATA
                                                                 : row->keyDataLengths[i];
        if (length == WRITER_HISTORY_ODBC_SQL_NULL_DATA) {
            if (dst.pointer != nullptr && row->returnKeyBuffer != nullptr) {
                row->returnKeyBuffer(row->bufferParam, &dst, i);
            }
            dst = REDABuffer{};
            continue;
        }
        if (dst.pointer == nullptr) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                               "key buffer of the loaded instance in "
                                               "encapsulation %u",
                                               i);
            return 0;
        }
        dst.length = static_cast<int32_t>(length);
        std::memcpy(dst.pointer, row->instanceKeyData[i].pointer, static_cast<size_t>(length));
    }
    return 1;
}

void WriterHistoryOdbcSample_adoptInlineQos(WriterHistoryOdbcSample *sample, int32_t capacity) {
    const MIGGeneratorSample &g = gen(sample);
    REDABuffer &pp = sample->protocolParameters;
    if (g.inlineQos.pointer == nullptr) {
        return;
    }
    const int32_t length =
        (g.flags & MIG_RTPS_DATA_FLAG_Q) != 0 && g.inlineQosLength > 0 ? g.inlineQosLength : 0;
    if (pp.pointer == nullptr) {
        pp.pointer = g.inlineQos.pointer;
    } else if (pp.pointer != g.inlineQos.pointer) {
        if (length > capacity) {
            pp.length = 0;
            return;
        }
        std::memcpy(pp.pointer, g.inlineQos.pointer, static_cast<size_t>(length));
    }
    pp.length = length;
}

void WriterHistoryOdbcSample_storeChangeableFields(WriterHistoryOdbcSample *sample,
                                                   int32_t snapshotCapacity) {
    sample->flagsSnapshot = gen(sample).flags;
    const REDABuffer &pp = sample->protocolParameters;
    REDABuffer &snap = sample->protocolParametersSnapshot;
    if (pp.pointer != nullptr && pp.length > 0 && snap.pointer != nullptr &&
        pp.length <= snapshotCapacity) {
        std::memcpy(snap.pointer, pp.pointer, static_cast<size_t>(pp.length));
        snap.length = pp.length;
    } else {
        snap.length = 0;
    }
    sample->bitmapSnapshot = sample->bitmap;
}

int WriterHistoryOdbcSample_changeableFieldsUnchanged(const WriterHistoryOdbcSample *sample) {
    if (gen(sample).flags != sample->flagsSnapshot || sample->bitmap != sample->bitmapSnapshot) {
        return 0;
    }
    const REDABuffer &pp = sample->protocolParameters;
    const REDABuffer &snap = sample->protocolParametersSnapshot;
    const int32_t current = pp.pointer != nullptr ? pp.length : 0;
    if (current == 0 && snap.length == 0) {
        return 1;
    }
    return current == snap.length &&
                   std::memcmp(pp.pointer, snap.pointer, static_cast<size_t>(current)) == 0
               ? 1
               : 0;
}

} // extern "C"
