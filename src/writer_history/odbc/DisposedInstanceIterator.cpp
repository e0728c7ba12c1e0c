// The database writer history's cache of disposed instances, the iterator
// that walks them from the cache or from the instance table, and the
// autopurge delay operations.
#include <cstring>

#include "log/WriterHistoryLog.h"
#include "odbc/Odbc.h"
#include "odbc/OdbcRow.h"
#include "osapi/osapi_heap.h"

namespace pavo::writer_history {
namespace {

constexpr const char *kIteratorFunction = "WriterHistoryOdbcDisposeInstanceIterator";
constexpr const char *kOnlyZeroOrInfinite =
    "The ODBC writer-history plugin only supports an autopurge_disposed_instances_delay value of "
    "zero or infinite";

bool isInfinite(const MOXNtpTime &t) {
    return t.sec > 0xFFFFFFFELL;
}

bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

const DLDRIVEROdbc &odbc(const WriterHistoryOdbc *h) {
    return h->connection->odbcDriver;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;

extern "C" {

int WriterHistoryOdbcDisposedInstanceCache_initialize(
    struct WriterHistoryOdbcDisposedInstanceCache *c, int32_t capacity) {
    *c = WriterHistoryOdbcDisposedInstanceCache{};
    c->capacity = capacity;
    if (capacity > 0) {
        MOXOsapiHeap_allocateArray(&c->entries, capacity, struct MIGRtpsKeyHash);
        if (c->entries == nullptr) {
            c->capacity = 0;
            return 0;
        }
    }
    return 1;
}

void WriterHistoryOdbcDisposedInstanceCache_finalize(
    struct WriterHistoryOdbcDisposedInstanceCache *c) {
    if (c->entries != nullptr) {
        MOXOsapiHeap_freeArray(c->entries);
    }
    c->entries = nullptr;
    c->capacity = 0;
    c->cached = 0;
    c->total = -1;
}

int WriterHistoryOdbcDisposedInstanceCache_isInitialized(
    const struct WriterHistoryOdbcDisposedInstanceCache *c) {
    return c->entries != nullptr ? 1 : 0;
}

int WriterHistoryOdbcDisposedInstanceCache_isValid(
    const struct WriterHistoryOdbcDisposedInstanceCache *c) {
    return c->total == c->cached ? 1 : 0;
}

void WriterHistoryOdbcDisposedInstanceCache_invalidate(
    struct WriterHistoryOdbcDisposedInstanceCache *c) {
    c->total = -1;
}

void WriterHistoryOdbcDisposedInstanceCache_clear(struct WriterHistoryOdbcDisposedInstanceCache *c,
                                                  int32_t total) {
    c->cached = 0;
    c->total = total;
}

int WriterHistoryOdbcDisposedInstanceCache_addKeyHash(
    struct WriterHistoryOdbcDisposedInstanceCache *c, const struct MIGRtpsKeyHash *keyHash) {
    if (c->cached < c->capacity) {
        c->entries[c->cached++] = *keyHash;
    }
    if (c->total >= 0) {
        ++c->total;
    }
    return 1;
}

int WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(
    struct WriterHistoryOdbcDisposedInstanceCache *c, const struct MIGRtpsKeyHash *keyHash) {
    for (int32_t i = 0; i < c->cached; ++i) {
        if (std::memcmp(&c->entries[i], keyHash, sizeof *keyHash) == 0) {
            c->entries[i] = c->entries[c->cached - 1];
            --c->cached;
            break;
        }
    }
    if (c->total >= 0) {
        --c->total;
    }
    return 1;
}

struct WriterHistoryOdbcDisposedInstanceCache *
WriterHistoryOdbcPlugin_getDisposedInstanceCache(struct WriterHistoryOdbc *history) {
    return &history->disposedInstanceCache;
}

int WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(
    struct WriterHistoryOdbc *h, struct WriterHistoryOdbcDisposeInstanceIterator *it) {
    it->history = h;
    if (WriterHistoryOdbcDisposedInstanceCache_isValid(&h->disposedInstanceCache)) {
        it->position = 0;
        return 1;
    }
    WriterHistoryOdbcStatement &st = h->statements.findDisposedInstancesStmt;
    if (!WriterHistoryOdbc_checkStatement(
            h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0,
            kIteratorFunction, "find disposed instances")) {
        return 0;
    }
    it->position = -1;
    return 1;
}

void WriterHistoryOdbcDisposeInstanceIterator_getKeyHash(
    const struct WriterHistoryOdbcDisposeInstanceIterator *it, struct MIGRtpsKeyHash *keyHash) {
    const WriterHistoryOdbc *h = it->history;
    if (it->position == -1) {
        *keyHash = h->row.instance.keyHash;
    } else {
        *keyHash = h->disposedInstanceCache.entries[it->position - 1];
    }
}

int WriterHistoryOdbcDisposeInstanceIterator_advance(
    struct WriterHistoryOdbcDisposeInstanceIterator *it, struct MIGRtpsKeyHash *keyHash,
    int *hasNext) {
    WriterHistoryOdbc *h = it->history;
    if (it->position == -1) {
        WriterHistoryOdbcStatement &st = h->statements.findDisposedInstancesStmt;
        const int rc = odbc(h).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, kIteratorFunction,
                                              "fetch next disposed instance")) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return 0;
        }
        if (rc == SQL_NO_DATA) {
            *hasNext = 0;
            return 1;
        }
    } else {
        if (it->position >= h->disposedInstanceCache.cached) {
            *hasNext = 0;
            return 1;
        }
        ++it->position;
    }
    *hasNext = 1;
    WriterHistoryOdbcDisposeInstanceIterator_getKeyHash(it, keyHash);
    return 1;
}

int WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(
    struct WriterHistoryOdbcDisposeInstanceIterator *it, struct REDAWorker *worker) {
    MIGRtpsKeyHash network{};
    MIGRtpsKeyHash host{};
    WriterHistoryOdbcDisposeInstanceIterator_getKeyHash(it, &network);
    MIGRtpsKeyHash_ntohcopy(&host, &network);
    WriterHistoryOdbc *h = it->history;
    const auto purge =
        h->purgeInstance != nullptr ? h->purgeInstance : WriterHistoryOdbcPlugin_purgeInstance;
    if (purge(h, &host, worker) != 0) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "purge instance");
        return 0;
    }
    if (it->position > 0) {
        // The purge moved the last entry into the purged one's slot.
        --it->position;
    }
    return 1;
}

int WriterHistoryOdbcDisposeInstanceIterator_endIteration(
    struct WriterHistoryOdbcDisposeInstanceIterator *it) {
    if (it->position != -1) {
        return 1;
    }
    WriterHistoryOdbc *h = it->history;
    WriterHistoryOdbcStatement &st = h->statements.findDisposedInstancesStmt;
    return WriterHistoryOdbc_checkStatement(h, odbc(h).freeStmt(st.handle, SQL_CLOSE), st.handle, 0,
                                            kIteratorFunction, "close disposed-instance cursor");
}

int WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(struct WriterHistoryOdbc *h) {
    WriterHistoryOdbcDisposedInstanceCache *c = &h->disposedInstanceCache;
    WriterHistoryOdbcDisposedInstanceCache_invalidate(c);
    WriterHistoryOdbcDisposeInstanceIterator it{};
    if (!WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(h, &it)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "beginDisposedInstanceIteration");
        return 0;
    }
    WriterHistoryOdbcDisposedInstanceCache_clear(c, 0);
    int result = 1;
    for (;;) {
        int hasNext = 0;
        MIGRtpsKeyHash keyHash{};
        if (!WriterHistoryOdbcDisposeInstanceIterator_advance(&it, &keyHash, &hasNext)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "advance iterator");
            result = 0;
            break;
        }
        if (!hasNext) {
            break;
        }
        std::memcpy(h->row.paramKeyHash, &keyHash, sizeof h->row.paramKeyHash);
        WriterHistoryOdbcDisposedInstanceCache_addKeyHash(c, &keyHash);
    }
    if (!WriterHistoryOdbcDisposeInstanceIterator_endIteration(&it)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "end iteration");
        return 0;
    }
    return result;
}

int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay(PAVO_WriterHistory_Plugin *,
                                                               PAVO_WriterHistory_Handle handle,
                                                               const MOXNtpTime *delay) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    const MOXNtpTime d = delay != nullptr ? *delay : infinite;
    if (!isZero(d) && !isInfinite(d)) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, kOnlyZeroOrInfinite);
        return PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
    }
    h->property.autopurgeDisposedInstanceDelay = d;
    if (h->property.singleInstance || isInfinite(d)) {
        WriterHistoryOdbcDisposedInstanceCache_finalize(&h->disposedInstanceCache);
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    if (h->attributes.inMemoryState == 1 ||
        WriterHistoryOdbcDisposedInstanceCache_isInitialized(&h->disposedInstanceCache)) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    if (!WriterHistoryOdbcDisposedInstanceCache_initialize(&h->disposedInstanceCache,
                                                           h->attributes.disposedCacheMaxSize)) {
        WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "disposed instance cache");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(h)) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "restore disposed instance cache");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay(PAVO_WriterHistory_Plugin *,
                                                                  PAVO_WriterHistory_Handle,
                                                                  const MOXNtpTime *delay) {
    if (delay == nullptr || isInfinite(*delay)) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                               "autopurge_instance_on_unregister_delay not supported with ODBC "
                               "writer history");
    return PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
}

} // extern "C"
