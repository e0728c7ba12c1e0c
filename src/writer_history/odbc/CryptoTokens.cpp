// The crypto tokens a database writer history restored from its WH row,
// lent to the driver for one retransformation pass; the key-revision state
// it stores; the retransformation of stored payloads and keys; and the
// operations this history does not offer.
#include <cstdio>
#include <cstring>

#include "odbc/OdbcOps.h"
#include "osapi/osapi_heap.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

constexpr int kNotSupported = PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;

void clearRecord(PAVO_WriterHistory_CryptoTokens *tokens) {
    if (tokens != nullptr) {
        *tokens = PAVO_WriterHistory_CryptoTokens{0, {0, nullptr}, {-1, nullptr}};
    }
}

// Both token buffers, wiped, go; the history's view of them with them.
void freeTokens(WriterHistoryOdbc *h) {
    char **buffers[] = {&h->cryptoTokens, &h->keyRevisionCryptoTokens};
    int32_t *lengths[] = {&h->cryptoTokensLength, &h->keyRevisionCryptoTokensLength};
    for (int k = 0; k < 2; ++k) {
        if (*buffers[k] != nullptr) {
            explicit_bzero(*buffers[k], static_cast<size_t>(*lengths[k] > 0 ? *lengths[k] : 0));
            MOXOsapiHeap_freeBufferNotAligned(*buffers[k]);
            *buffers[k] = nullptr;
        }
        *lengths[k] = 0;
    }
    h->cryptoTokensLoaned = 0;
    WriterHistoryOdbcStatementContext &x = h->statementContext;
    x.cryptoTokens = nullptr;
    x.cryptoTokensLength = 0;
    x.keyRevisionCryptoTokens = nullptr;
    x.keyRevisionCryptoTokensLength = 0;
}

// A failed retransformation releases the tokens at once and latches.
int retransformFailed(WriterHistoryOdbc *h) {
    freeTokens(h);
    WriterHistoryOdbc_setFailed(h);
    return kError;
}

// The driver re-encodes one serialized buffer in place.
bool retransform(WriterHistoryOdbc *h, REDABuffer *buffer, int fromDurable,
                 const PRESWriterHistoryDriverRetransformParams &params) {
    if (buffer->pointer == nullptr || buffer->length <= 0) {
        return true;
    }
    const PRESWriterHistoryDriverPluginCallbacks &c = h->callbacks;
    if (fromDurable) {
        if (c.retransformSerializedDataFromDurableWriterHistory == nullptr ||
            c.retransformSerializedDataFromDurableWriterHistory(&c, buffer, &params) != 0) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "retransform serialized data from durable writer history");
            return false;
        }
    } else if (c.retransformSerializedData == nullptr ||
               c.retransformSerializedData(&c, buffer, nullptr) != 0) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "retransform serialized data");
        return false;
    }
    return true;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_getCryptoTokens(PAVO_WriterHistory_Plugin *,
                                            struct PAVO_WriterHistory_CryptoTokens *tokens,
                                            PAVO_WriterHistory_Handle history) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    clearRecord(tokens);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    if (tokens != nullptr) {
        tokens->tokenCount = h->cryptoTokensLength;
        tokens->tokens = REDABuffer{h->cryptoTokensLength, h->cryptoTokens};
        tokens->keyRevisionState =
            h->keyRevisionCryptoTokens != nullptr
                ? REDABuffer{h->keyRevisionCryptoTokensLength, h->keyRevisionCryptoTokens}
                : REDABuffer{
                      h->keyRevisionCryptoTokensLength > 0 ? -1 : h->keyRevisionCryptoTokensLength,
                      nullptr};
    }
    ++h->cryptoTokensLoaned;
    return kOk;
}

int WriterHistoryOdbcPlugin_returnCryptoTokens(PAVO_WriterHistory_Plugin *,
                                               struct PAVO_WriterHistory_CryptoTokens *tokens,
                                               PAVO_WriterHistory_Handle history) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    clearRecord(tokens);
    if (h->cryptoTokensLoaned > 1) {
        --h->cryptoTokensLoaned;
        return kOk;
    }
    // The tokens serve one retransformation pass.
    freeTokens(h);
    return kOk;
}

int WriterHistoryOdbcPlugin_storeKeyRevisionInterceptorState(PAVO_WriterHistory_Plugin *,
                                                             PAVO_WriterHistory_Handle history,
                                                             const void *stateIn,
                                                             struct REDAWorker *) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_storeKeyRevisionInterceptorState";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    const auto *state = static_cast<const REDABuffer *>(stateIn);
    char sql[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    const int n = std::snprintf(sql, sizeof sql,
                                "UPDATE WH SET key_revision_crypto_tokens_length=?, "
                                "key_revision_crypto_tokens=? WHERE id='%s'",
                                h->writerId);
    if (n < 0 || static_cast<size_t>(n) >= sizeof sql) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "sql string too long");
        return kError;
    }
    // A state without bytes stores NULL and its length (-1 for none).
    int32_t length = state != nullptr ? state->length : -1;
    const bool bytes = state != nullptr && state->pointer != nullptr && state->length > 0;
    SQLLEN indicator = bytes ? length : SQL_NULL_DATA;
    void *st = h->statementContext.hStmt;
    const DLDRIVEROdbc &o = odbc(h);
    const auto checked = [&](int rc, const char *action) {
        return WriterHistoryOdbc_checkStatement(h, rc, st, 0, fn, action) != 0;
    };
    const bool ok =
        checked(o.bindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &length, 0,
                                nullptr),
                "bind key_revision_crypto_token_length parameter") &&
        checked(o.bindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY,
                                static_cast<SQLULEN>(bytes ? length : 1), 0,
                                bytes ? state->pointer : nullptr, bytes ? length : 0, &indicator),
                "bind key_revision_crypto_tokens parameter") &&
        checked(o.execDirect(st, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS),
                "update writer history record");
    o.freeStmt(st, SQL_CLOSE);
    o.freeStmt(st, SQL_RESET_PARAMS);
    return ok ? kOk : kError;
}

int WriterHistoryOdbcPlugin_retransformSampleWithParams(
    PAVO_WriterHistory_Plugin *, struct PAVO_WriterHistory_Sample *sample, int fromDurable,
    int keyRevision, void *cryptoTokens, PAVO_WriterHistory_Handle history, struct REDAWorker *) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_retransformSampleWithParams";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    auto *s = reinterpret_cast<WriterHistoryOdbcSample *>(sample);
    const PRESWriterHistoryDriverRetransformParams params{static_cast<uint32_t>(keyRevision),
                                                          cryptoTokens};
    for (uint32_t e = 0; s->userData != nullptr && e < h->shape.encapsulationCount; ++e) {
        if (!retransform(h, &s->userData[e].buffer, fromDurable, params)) {
            return retransformFailed(h);
        }
    }
    if (!WriterHistoryOdbcPlugin_copyToODBCSampleForUpdatePayload(&h->row, s)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy to ODBC sample for payload update");
        return retransformFailed(h);
    }
    h->row.paramSn = WriterHistoryOdbcRow_snToBigint(&s->parent.generatorSample.sn);
    if (!execQuery(h, h->statements.updateSamplePayloadStmt, fn, "update sample payload")) {
        return retransformFailed(h);
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_retransformInstanceWithParams(
    PAVO_WriterHistory_Plugin *, struct PAVO_WriterHistory_Instance *instance, int fromDurable,
    int keyRevision, void *cryptoTokens, PAVO_WriterHistory_Handle history, struct REDAWorker *) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_retransformInstanceWithParams";
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return kError;
    }
    auto *i = reinterpret_cast<WriterHistoryOdbcInstance *>(instance);
    const PRESWriterHistoryDriverRetransformParams params{static_cast<uint32_t>(keyRevision),
                                                          cryptoTokens};
    for (uint32_t e = 0; i->keyData != nullptr && e < h->shape.encapsulationCount; ++e) {
        if (!retransform(h, &i->keyData[e], fromDurable, params)) {
            return retransformFailed(h);
        }
        // Stored, a key longer than its column would be refused by every
        // later load.
        if (i->keyData[e].length > h->shape.instanceKeyDataSize[e]) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy to ODBC instance for key update");
            return retransformFailed(h);
        }
    }
    if (!WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdateKey(&h->row, i)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy to ODBC instance for key update");
        return retransformFailed(h);
    }
    h->row.paramKeyHashLength = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
    if (keyed(h) && !execQuery(h, h->statements.updateInstanceKeyStmt, fn, "update instance key")) {
        return retransformFailed(h);
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_retransformSample(PAVO_WriterHistory_Plugin *plugin,
                                              struct PAVO_WriterHistory_Sample *sample,
                                              PAVO_WriterHistory_Handle history,
                                              struct REDAWorker *worker) {
    return WriterHistoryOdbcPlugin_retransformSampleWithParams(plugin, sample, 0, 0, nullptr,
                                                               history, worker);
}

int WriterHistoryOdbcPlugin_retransformSampleFromDurableWriterHistory(
    PAVO_WriterHistory_Plugin *plugin, void *sample, int keyRevision, void *cryptoTokens,
    PAVO_WriterHistory_Handle history, struct REDAWorker *worker) {
    return WriterHistoryOdbcPlugin_retransformSampleWithParams(
        plugin, static_cast<PAVO_WriterHistory_Sample *>(sample), 1, keyRevision, cryptoTokens,
        history, worker);
}

int WriterHistoryOdbcPlugin_retransformInstance(PAVO_WriterHistory_Plugin *plugin,
                                                struct PAVO_WriterHistory_Instance *instance,
                                                PAVO_WriterHistory_Handle history,
                                                struct REDAWorker *worker) {
    return WriterHistoryOdbcPlugin_retransformInstanceWithParams(plugin, instance, 0, 0, nullptr,
                                                                 history, worker);
}

int WriterHistoryOdbcPlugin_retransformInstanceFromDurableWriterHistory(
    PAVO_WriterHistory_Plugin *plugin, void *instance, int keyRevision, void *cryptoTokens,
    PAVO_WriterHistory_Handle history, struct REDAWorker *worker) {
    return WriterHistoryOdbcPlugin_retransformInstanceWithParams(
        plugin, static_cast<PAVO_WriterHistory_Instance *>(instance), 1, keyRevision, cryptoTokens,
        history, worker);
}

// ---- what this history does not offer ----

int WriterHistoryOdbcPlugin_addHistoricalSample(PAVO_WriterHistory_Plugin *,
                                                struct PAVO_WriterHistory_Sample **,
                                                PAVO_WriterHistory_Handle,
                                                const struct PAVO_WriterHistory_Sample *,
                                                const struct PAVO_WriterHistory_TopicQueryInfo *,
                                                struct REDAWorker *) {
    return kNotSupported;
}

int WriterHistoryOdbcPlugin_getAppAckNonReclaimableSamplesCount(PAVO_WriterHistory_Plugin *,
                                                                int32_t *,
                                                                PAVO_WriterHistory_Handle, int,
                                                                const int32_t *) {
    return kNotSupported;
}

int WriterHistoryOdbcPlugin_getSessionSampleCount(PAVO_WriterHistory_Plugin *, int32_t *,
                                                  PAVO_WriterHistory_Handle, int32_t) {
    return kNotSupported;
}

int WriterHistoryOdbcPlugin_createInstanceStateResponseSample(
    PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
    struct PAVO_WriterHistory_InstanceStateDataResponse **, const struct REDASequenceNumber *,
    int32_t, struct REDAWorker *) {
    return kNotSupported;
}

int WriterHistoryOdbcPlugin_isSampleWithinDurabilityWriterDepth(
    PAVO_WriterHistory_Plugin *, int *, const struct PAVO_WriterHistory_Sample *) {
    return kOk;
}

} // extern "C"
