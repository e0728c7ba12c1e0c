// The rows an earlier run (or a hand, or a damaged file) left in the tables
// of a database writer history, read back through the SQLite ODBC driver as
// a new history restores them at creation: the WH row (numbers, crypto
// tokens, key-revision state), the instance rows (key hashes, serialized
// keys, states) and the sample rows (numbers, kinds, virtual writers,
// payloads, inline QoS). The input is a configuration byte and a list of
// rows {table, then per column a tag (NULL, 8-octet integer, blob of up to
// 1023 octets, 1-octet integer) and its value}, each table's columns in
// the order of its schema (the WH row's id is the writer's). The checks:
// nothing read leaves its buffer; when the creation succeeds, the restored
// tokens are the stored octets, the sample count is the table's, the next
// number is above every stored one, and every sample and instance read
// back equals its row.
//
// PAVO_RESTORE_FUZZ_SEEDS=<folder> writes the seeds instead: the rows a
// real history leaves after a few writes, disposes, unregisters, a
// coherent set, original writers and crypto tokens.
#include <sql.h>
#include <sqlext.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "odbc/Odbc.h"
#include "sqliteScratch.h"
#include "support/mockClock.h"
#include "support/workerDatabase.h"
#include "writer_history/memoryFixture.h"
#include "writer_history/writer_history_log.h"
#include "writer_history/writer_history_odbc.h"

namespace {

using pavo::fuzz::exec;
using pavo::fuzz::Input;
using pavo::fuzz::sqliteDriverPath;
using pavo::fuzz::SqliteScratch;
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// Caps the rows taken from one input. The read-back loops stop at twice this, 48, so an iteration
// that never reports its end cannot hang the run.
constexpr int kMaxRows = 24;
// These values are passed to addSample as the kind and compared with the kind of a sample read
// back, so they must match the writer history's own numbering.
constexpr int kKindWrite = 0;
constexpr int kKindUnregister = 1;
constexpr int kKindDispose = 2;
constexpr int kKindCoherentSetEnd = 4;

// The configuration byte.
constexpr unsigned kKeyed = 1;
// Unlike the other bits, this one does not go into Property. Callers hand it to World::create,
// which turns it into the in_memory_state attribute.
constexpr unsigned kInMemoryState = 2;
constexpr unsigned kFiniteDeadline = 4;
constexpr unsigned kAutopurgeDisposed = 8;
constexpr unsigned kKeepLastTwo = 16;
constexpr unsigned kSampleLimits = 32;
constexpr unsigned kVirtualWriters = 64;
constexpr unsigned kInitialSn = 128;

// The two GUIDs differ, and each schema is made under its own one, so the keyed and the unkeyed
// writer live side by side in one file.
const MIGRtpsGuid kKeyedGuid{0x01010101u, 0x02020202u, 0x03u, 0x102u};
const MIGRtpsGuid kUnkeyedGuid{0x01010101u, 0x02020202u, 0x04u, 0x103u};

// Two upper-case digits per octet, for use inside an SQL X'..' literal. The loop variable is
// unsigned so that an octet such as 0xAB indexes digits 10 and 11; a signed char would shift to a
// negative index.
std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A query's rows on a connection, each column as octets (binary) or text.
std::vector<Row> query(SQLHDBC dbc, const std::string &sql, bool binary) {
    // A statement that fails to execute gives an empty list, just like one that finds nothing.
    // Callers that need a row therefore check the size themselves.
    std::vector<Row> rows;
    SQLHSTMT st = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocStmt(dbc, &st))) {
        abort();
    }
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(st, &columns);
        // Static to keep 128 KiB off the stack. Each value is copied into its own string before
        // the next SQLGetData overwrites the buffer.
        static char buffer[1 << 17];
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            Row row;
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                SQLLEN n = 0;
                // Both an SQL NULL and a column that cannot be fetched become an empty Value, so a
                // row has as many entries as the result has columns.
                if (!SQL_SUCCEEDED(SQLGetData(st, static_cast<SQLUSMALLINT>(c),
                                              binary ? SQL_C_BINARY : SQL_C_CHAR, buffer,
                                              sizeof buffer, &n)) ||
                    n == SQL_NULL_DATA) {
                    row.emplace_back();
                } else {
                    // Built from the reported length, not up to a terminator, so blobs with zero
                    // octets inside come back whole.
                    row.emplace_back(std::string(buffer, static_cast<size_t>(n)));
                }
            }
            rows.push_back(std::move(row));
        }
    }
    SQLFreeStmt(st, SQL_DROP);
    return rows;
}

// A writer property of one encapsulation, keyed or not, and the settings
// the configuration byte picks.
struct Property {
    MOXEncapsulationInfo encapsulation{0, 0, 0, 0};
    PAVO_WriterHistory_BufferProperty sampleSize{256, 4};
    PAVO_WriterHistory_BufferProperty keySize{16, 4};
    // Points into the sibling members above, so a Property must stay where it was built: a copy
    // would still refer to the first object's encapsulation and sizes.
    PAVO_WriterHistory_Property p{};

    // The tokens are borrowed, not copied. The string has to outlive the Property and the creation
    // that reads it.
    explicit Property(unsigned config, const std::string *tokens = nullptr) {
        p.singleInstance = (config & kKeyed) != 0 ? 0 : 1;
        p.initialSamples = 1;
        // An input can lay up to 24 rows, so with this bit the tables may hold more samples than
        // the 4 in all and 2 per instance that the property allows, and the restore has to cope
        // with that.
        p.maxSamples = (config & kSampleLimits) != 0 ? 4 : -1;
        p.initialInstances = 1;
        p.maxInstances = -1;
        p.maxSamplesPerInstance = (config & kSampleLimits) != 0 ? 2 : -1;
        p.historyKind = (config & kKeepLastTwo) != 0 ? 0 : 1;
        p.historyDepth = (config & kKeepLastTwo) != 0 ? 2 : 1;
        p.sessionCount = 1;
        // The pair is the high and the low half of a 64-bit number: {0, 10} is 10, and {-1,
        // 0xFFFFFFFF} has all bits set, which is -1.
        p.initialSn = (config & kInitialSn) != 0 ? REDASequenceNumber{0, 10}
                                                 : REDASequenceNumber{-1, 0xFFFFFFFFu};
        p.encapsulations = &encapsulation;
        p.encapsulationCount = 1;
        p.sampleSerializedDataSize = &sampleSize;
        p.instanceKeyDataSize = &keySize;
        p.sampleInlineQosSize = {64, 8};
        p.deadline = MOX_NTP_TIME_INFINITE;
        if ((config & kFiniteDeadline) != 0) {
            p.deadline = MOXNtpTime{5, 0};
        }
        p.lifespan = MOX_NTP_TIME_INFINITE;
        p.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
        if ((config & kAutopurgeDisposed) != 0) {
            p.autopurgeDisposedInstanceDelay = MOXNtpTime{0, 0};
        }
        p.autopurgeUnregisteredInstanceDelay = MOX_NTP_TIME_INFINITE;
        p.keepAcknowledgedSamples = 1;
        p.maxRemoteReaders = -1;
        p.appAckRemoteReaderCount = -1;
        p.initialVirtualWriters = 1;
        p.maxVirtualWriters = (config & kVirtualWriters) != 0 ? 2 : -1;
        p.virtualWriterInfoListEnabled = (config & kVirtualWriters) != 0 ? 1 : 0;
        if (tokens != nullptr) {
            // Left unset when no tokens are given, as in the fuzz run itself. Any tokens found in
            // a restored history there can then only come from the stored row.
            p.cryptoTokens = tokens->data();
            p.cryptoTokensLength = static_cast<int32_t>(tokens->size());
        }
    }
};

// The tables of one writer as its first creation made them.
struct Schema {
    MIGRtpsGuid guid{};
    std::string id;
    std::vector<std::string> ddl; // tables and indexes of WI and WS
    // Indexed like kTables. The order of the names is the order in which an input supplies the
    // values, and WH's id is left out because it is fixed.
    std::vector<std::string> columns[3];
};

// The index doubles as the table number in an input: the row's first octet modulo 3 picks from
// here, and dump writes the same index.
const char *const kTables[3] = {"WH", "WI", "WS"};

// One plugin without its event thread, a SQLite file on /dev/shm and a
// connection of the target's own to it.
struct World : SqliteScratch {
    pavo::test::WorkerDatabase workers;
    pavo::test::MockClock clock{MOXNtpTime{100, 0}};
    WriterHistoryOdbcPlugin *plugin = nullptr;
    REDAExclusiveArea *ea = nullptr;
    // Index 0 is the unkeyed writer and index 1 the keyed one.
    Schema schemas[2];

    World() : SqliteScratch("restore") {
        PAVO_WriterHistory_Plugin *base = nullptr;
        if (PAVO_WriterHistory_OdbcPlugin_create(&base) != 0) {
            abort();
        }
        // The cast relies on the base plugin lying at the start of WriterHistoryOdbcPlugin. Later
        // calls go back through plugin->base.
        plugin = reinterpret_cast<WriterHistoryOdbcPlugin *>(base);
        PAVO_WriterHistory_AttributeSeq none = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        if (base->initialize(base, &none, nullptr) != 0) {
            abort();
        }
        // The area has to exist before makeSchema runs, because create and destroy both enter it.
        ea = workers.area(10, "writer queue");
        for (int keyed = 0; keyed < 2; ++keyed) {
            makeSchema(schemas[keyed], keyed != 0 ? kKeyedGuid : kUnkeyedGuid, keyed != 0);
        }
    }

    // The first creation over an empty file makes the tables; their texts
    // and columns are kept to lay them anew before each input.
    void makeSchema(Schema &s, const MIGRtpsGuid &guid, bool keyed) {
        s.guid = guid;
        whmem::Driver driver;
        Property w(keyed ? kKeyed : 0);
        WriterHistoryOdbc *h = create(w.p, guid, driver, 0, nullptr);
        if (h == nullptr) {
            abort();
        }
        // Copied out before destroy, after which h can no longer be read. The id is also the
        // suffix of the writer's WI and WS table names.
        s.id = h->writerId;
        destroy(h);
        // Selecting by tbl_name brings in the indexes along with their tables. SQLite's automatic
        // indexes have a NULL sql text and are filtered out, since creating the table makes them
        // again.
        for (const Row &r : query(dbc,
                                  "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                                  "(tbl_name = 'WI" +
                                      s.id + "' OR tbl_name = 'WS" + s.id + "')",
                                  false)) {
            s.ddl.push_back(*r[0]);
        }
        for (int t = 0; t < 3; ++t) {
            const std::string table = t == 0 ? std::string("WH") : kTables[t] + s.id;
            for (const Row &r :
                 query(dbc, "SELECT name FROM pragma_table_info('" + table + "')", false)) {
                // The id is not taken from the input: a WH row under another id would not belong
                // to the writer being restored.
                if (t != 0 || *r[0] != "id") {
                    s.columns[t].push_back(*r[0]);
                }
            }
        }
        // Without these texts and columns every later reset and insert would be meaningless, so a
        // failed setup stops at once.
        if (s.ddl.empty() || s.columns[2].empty()) {
            abort();
        }
    }

    // An empty WI and WS of the writer, and no WH row.
    void reset(const Schema &s) {
        (void)exec("DROP TABLE IF EXISTS WI" + s.id);
        (void)exec("DROP TABLE IF EXISTS WS" + s.id);
        (void)exec("DELETE FROM WH WHERE id = '" + s.id + "'");
        // The drops above come first because a plain CREATE fails on a table that still exists,
        // and dropping a table takes its indexes with it. WH is shared by both writers, so only
        // this writer's row is deleted there.
        for (const std::string &sql : s.ddl) {
            if (!exec(sql)) {
                abort();
            }
        }
    }

    // Creates a history over the file, restoring whatever rows it finds, and returns null on
    // failure. The callers keep the property and the driver alive until after destroy, since the
    // history is given pointers to both.
    WriterHistoryOdbc *create(const PAVO_WriterHistory_Property &p, const MIGRtpsGuid &guid,
                              whmem::Driver &driver, int inMemoryState, int *rcOut) {
        driver.record.initializeSample = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                            PAVO_WriterHistory_Sample *s, const void *, int isNew,
                                            int, void *, REDAWorker *) {
            // A new sample's payload is "p<sn>"; a loaded one keeps its row's.
            MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
            if (isNew != 0 && d != nullptr && d[0].buffer.pointer != nullptr) {
                // The bound of 16 is enough: 'p' plus at most ten digits of a 32-bit number plus
                // the terminator is 12. The length leaves the terminator out, so sample 7 is
                // stored as the two octets "p7".
                d[0].buffer.length =
                    std::snprintf(d[0].buffer.pointer, 16, "p%u", s->generatorSample.sn.low);
            }
            return 0;
        };
        // A new instance's serialized key is "key!"; a loaded one keeps its
        // row's.
        driver.record.initializeInstance = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                              PAVO_WriterHistory_Instance *instance, int isNew,
                                              const void *, REDAWorker *) {
            if (isNew != 0 && instance->keyData != nullptr &&
                instance->keyData[0].pointer != nullptr) {
                // Four octets without a terminator, within the 16 that Property allows for a key.
                instance->keyData[0].length = 4;
                std::memcpy(instance->keyData[0].pointer, "key!", 4);
            }
            return 0;
        };
        // The history opens a connection of its own to the same file that the target's connection
        // uses to lay and inspect rows.
        const std::string dsn =
            "DRIVER=" + sqliteDriverPath() + ";Vacuum=NONE;Database=" + file() + ";Timeout=200;";
        PAVO_WriterHistory_AttributeSeq a = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "dsn", dsn.c_str());
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&a, 1, "in_memory_state",
                                                         inMemoryState != 0 ? "1" : "0");
        PAVO_WriterHistory_Handle handle = nullptr;
        // Creation runs inside the exclusive area, as does destruction. A refused entry means the
        // harness itself is broken, so it aborts rather than reporting a result.
        if (!REDAWorker_enterExclusiveArea(workers.worker(), nullptr, ea)) {
            abort();
        }
        const int rc =
            plugin->base.createHistory(&plugin->base, &handle, &p, &driver.record, &guid, &guid, &a,
                                       clock.clock(), clock.clock(), ea, workers.worker());
        // Left before the failure path below, because destroy enters the same area itself.
        REDAWorker_leaveExclusiveArea(workers.worker(), nullptr, ea);
        PAVO_WriterHistory_AttributeSeq_finalize(&a);
        if (rcOut != nullptr) {
            *rcOut = rc;
        }
        // A failed creation may still hand back a partly built history. It is torn down here, so
        // callers see either a usable history or null and never have to clean up after a failure.
        if (rc != 0 && handle != nullptr) {
            destroy(static_cast<WriterHistoryOdbc *>(handle));
            return nullptr;
        }
        return static_cast<WriterHistoryOdbc *>(handle);
    }

    void destroy(WriterHistoryOdbc *h) {
        if (!REDAWorker_enterExclusiveArea(workers.worker(), nullptr, ea)) {
            abort();
        }
        // The two calls go in this order under one stay in the area; h is gone after the second.
        plugin->base.preDestroyHistory(&plugin->base, h, workers.worker());
        plugin->base.destroyHistory(&plugin->base, h, workers.worker());
        REDAWorker_leaveExclusiveArea(workers.worker(), nullptr, ea);
    }
};

// Builds the World on first use and shares it between all inputs, since creating the plugin and
// the schemas each time would be slow. State therefore carries over from one input to the next,
// and reset has to clear the rows.
World &world() {
    static World *w = [] {
        // The log masks are cleared before the World is built, because its constructor already
        // runs plugin code, and rejected rows would otherwise flood the output.
        REDALog_setBitmaps(0, 0);
        PAVO_WriterHistory_Log_setBitmaps(0, 0);
        // Never deleted, so no destructor runs at exit. The scratch folder is removed by the exit
        // hook instead.
        auto *made = new World();
        made->removeFolderAtExit();
        return made;
    }();
    return *w;
}

// One column's value as an SQL literal, or nothing when the input ends.
bool literal(Input &in, std::string &out) {
    unsigned tag = 0;
    if (!in.byte(tag)) {
        return false;
    }
    const unsigned char *b = nullptr;
    // The two low bits of the tag choose the form. Bits 2 and 3 matter only for a blob, and the
    // rest are ignored, so every tag octet is valid.
    switch (tag & 3) {
    case 0:
        out = "NULL";
        return true;
    case 1: {
        if (!in.take(8, b)) {
            return false;
        }
        int64_t v = 0;
        // Copied, because the input pointer need not be aligned. The octets are in host order, the
        // same as encode writes them.
        memcpy(&v, b, 8);
        out = std::to_string(v);
        return true;
    }
    case 2: {
        unsigned low = 0;
        if (!in.byte(low)) {
            return false;
        }
        // The shift binds tighter than the or, so the tag's bits 2 and 3 become bits 8 and 9 of
        // the length. Tag 6 with low octet 5 gives 256 + 5 = 261, and tag 14 with 255 gives the
        // largest, 1023.
        const size_t length = low | ((tag >> 2) & 3u) << 8;
        if (!in.take(length, b)) {
            return false;
        }
        // A length of 0 gives X'', an empty blob, which SQLite keeps distinct from NULL.
        out = "X'" + hex(std::string(reinterpret_cast<const char *>(b), length)) + "'";
        return true;
    }
    default:
        if (!in.take(1, b)) {
            return false;
        }
        // Signed, so the single octet 0xFF becomes -1 and small negative numbers cost the fuzzer
        // little to reach.
        out = std::to_string(static_cast<int8_t>(*b));
        return true;
    }
}

int64_t integer(const Value &v) {
    // Expects a column fetched as text. NULL counts as 0, and so does text without leading digits,
    // while a number out of range is clamped to the 64-bit limits.
    return v ? strtoll(v->c_str(), nullptr, 10) : 0;
}

// Through the history's own connection, which sees what it has not
// committed yet.
std::vector<Row> own(WriterHistoryOdbc *h, const std::string &sql, bool binary) {
    WriterHistoryOdbcDatabaseConnection *c = h->connection;
    std::vector<Row> rows = query(c->manualCommitHandle, sql, binary);
    // In this mode the query's own transaction is ended right away. Otherwise the history may have
    // work pending on the handle, and a commit here would change what is being examined.
    if (c->autocommitMode == 1) {
        SQLTransact(nullptr, c->manualCommitHandle, SQL_COMMIT);
    }
    return rows;
}

// Aborting is what makes the fuzzer keep the input as a failing case.
void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "restore check failed: %s\n", what);
        abort();
    }
}

std::string bytesOf(const REDABuffer &b) {
    // A null pointer and a length of zero or less both give an empty string, so an absent buffer
    // compares equal to an empty stored value.
    return b.pointer != nullptr && b.length > 0
               ? std::string(b.pointer, static_cast<size_t>(b.length))
               : std::string();
}

// Every instance read back has its row's key hash and serialized key; the
// number read.
int checkInstances(World &w, WriterHistoryOdbc *h) {
    // The caller has already begun the instance iteration; this function walks it and ends it.
    PAVO_WriterHistory_Plugin *pl = &w.plugin->base;
    const std::string id = h->writerId;
    int n = 0;
    for (; n < 2 * kMaxRows; ++n) {
        PAVO_WriterHistory_Instance *i = nullptr;
        if (pl->nextInstance(pl, &i, h) != 0 || i == nullptr) {
            break;
        }
        MIGRtpsKeyHash network{};
        // The table is searched for the hash in network order. The literal covers the whole
        // structure, the length field as well as the value, so both have to match the stored blob.
        MIGRtpsKeyHash_htoncopy(&network, &i->keyHash);
        std::vector<Row> row = own(
            h,
            "SELECT key_data_0 FROM WI" + id + " WHERE instance_key_hash = X'" +
                hex(std::string(reinterpret_cast<const char *>(&network), sizeof network)) + "'",
            true);
        // No row means the instance was invented or its hash altered; more than one would mean
        // duplicates. The stored hashes are printed before the abort to tell the cases apart.
        if (row.size() != 1) {
            fprintf(
                stderr, "instance %s (length %d) read back, %zu rows; the table holds:\n",
                hex(std::string(reinterpret_cast<const char *>(&network), sizeof network)).c_str(),
                static_cast<int>(i->keyHash.length), row.size());
            for (const Row &r : own(h, "SELECT hex(instance_key_hash) FROM WI" + id, false)) {
                fprintf(stderr, "  %s\n", r[0].value_or("NULL").c_str());
            }
            check(false, "an instance read back is a row of the table");
        }
        // A stored NULL key is not compared, since there are no octets to hold the instance to.
        if (i->keyData != nullptr && row[0][0]) {
            if (bytesOf(i->keyData[0]) != *row[0][0]) {
                fprintf(stderr, "instance key read back %s, stored %s\n",
                        hex(bytesOf(i->keyData[0])).c_str(), hex(*row[0][0]).c_str());
                check(false, "an instance's key is its row's");
            }
        }
    }
    pl->endInstanceIteration(pl, h);
    return n;
}

// What the restored history holds against what its tables hold.
void checkRestored(World &w, WriterHistoryOdbc *h, bool keyed) {
    // Works from the tables toward the history: first the tokens, then the counts and numbers,
    // then the samples and instances one by one. The queries go through own, because the restore
    // may have changes that are not committed yet.
    const std::string id = h->writerId;
    const std::string ws = "WS" + id;
    std::vector<Row> wh =
        own(h,
            "SELECT crypto_tokens_length, crypto_tokens, key_revision_crypto_tokens_length, "
            "key_revision_crypto_tokens, last_available_sn FROM WH WHERE id='" +
                id + "'",
            true);
    std::vector<Row> whText = own(h,
                                  "SELECT crypto_tokens_length, key_revision_crypto_tokens_length, "
                                  "last_available_sn FROM WH WHERE id='" +
                                      id + "'",
                                  false);
    // Holds for an input without a WH row too: by the time creation succeeds, the writer must have
    // exactly one. The row is fetched twice, as octets for the blobs and as text for the numbers.
    check(wh.size() == 1 && whText.size() == 1, "one WH row");
    const int64_t tokensLength = integer(whText[0][0]);
    const int64_t keyRevisionLength = integer(whText[0][1]);
    // The length columns are read as 32-bit integers.
    const bool lengthsFit = tokensLength == static_cast<int32_t>(tokensLength) &&
                            keyRevisionLength == static_cast<int32_t>(keyRevisionLength);
    if (h->cryptoTokens != nullptr) {
        // The stored blob must equal the restored octets exactly, neither cut short nor followed
        // by octets from beyond it.
        check(wh[0][1] && *wh[0][1] == std::string(h->cryptoTokens,
                                                   static_cast<size_t>(h->cryptoTokensLength)),
              "restored tokens are the stored ones");
        // A length column of 4294967297 does not survive conversion to 32 bits, so the comparison
        // is made only when both columns fit.
        check(!lengthsFit || h->cryptoTokensLength == tokensLength,
              "restored tokens have the stored length");
    } else {
        check(h->cryptoTokensLength == 0 && (!lengthsFit || tokensLength == 0),
              "no tokens: none stored");
    }
    if (h->keyRevisionCryptoTokens != nullptr) {
        // Key-revision state may be present only along with the tokens. A history that restored
        // the state alone fails here.
        check(h->cryptoTokens != nullptr && wh[0][3] &&
                  *wh[0][3] == std::string(h->keyRevisionCryptoTokens,
                                           static_cast<size_t>(h->keyRevisionCryptoTokensLength)),
              "restored key-revision state is the stored one");
        check(!lengthsFit || h->keyRevisionCryptoTokensLength == keyRevisionLength,
              "restored key-revision state has the stored length");
    } else if (lengthsFit) {
        // Without tokens the state is not read; with them, only a stored
        // length of 0 or -1 leaves it unread.
        check(h->keyRevisionCryptoTokensLength == (tokensLength == 0 ? -1 : keyRevisionLength) &&
                  (tokensLength == 0 || keyRevisionLength < 1),
              "no key-revision state: none stored");
    }

    // Kept for the verbose line at the end, because returning the loan below releases the tokens.
    const int32_t restoredTokens = h->cryptoTokensLength;
    // The driver borrows them as restored for one retransformation pass.
    PAVO_WriterHistory_Plugin *tokensPlugin = &w.plugin->base;
    PAVO_WriterHistory_CryptoTokens lent{};
    // A refused loan is accepted. A granted one must show the restored octets and count, or an
    // empty buffer when there are none.
    if (tokensPlugin->getCryptoTokens(tokensPlugin, &lent, h) == 0) {
        check(
            lent.tokenCount == h->cryptoTokensLength &&
                bytesOf(lent.tokens) ==
                    (h->cryptoTokens != nullptr
                         ? std::string(h->cryptoTokens, static_cast<size_t>(h->cryptoTokensLength))
                         : std::string()),
            "lent tokens are the restored ones");
        // The loan is single use: after the return the history must no longer hold the tokens, so
        // every check that reads them has to come before this.
        tokensPlugin->returnCryptoTokens(tokensPlugin, &lent, h);
        check(h->cryptoTokens == nullptr, "returned tokens are released");
    }

    std::vector<Row> count = own(h, "SELECT COUNT(*), MAX(sn) FROM " + ws, false);
    check(count.size() == 1, "count of samples");
    // Samples the history holds without a row are subtracted first. With 5 samples, 2 of them not
    // in the table, COUNT must be 3.
    if (h->sampleCount - h->samplesNotInTable != integer(count[0][0])) {
        fprintf(stderr,
                "sample count %d (%d not in the table), the table holds %s (tables restored "
                "%d)\n",
                h->sampleCount, h->samplesNotInTable, count[0][0].value_or("NULL").c_str(),
                h->tablesRestored);
        check(false, "sample count is the table's");
    }
    const int64_t next = WriterHistoryOdbcRow_snToBigint(&h->nextSn);
    // MAX over an empty table is NULL and sets no lower bound. INT64_MAX is left out because no
    // 64-bit number could be above it.
    if (count[0][1] && integer(count[0][1]) < INT64_MAX) {
        check(next > integer(count[0][1]), "next number above the newest stored");
    }
    // A NULL column counts as 0 here, which still demands a next number of at least 1.
    if (integer(whText[0][2]) < INT64_MAX) {
        check(next > integer(whText[0][2]), "next number above the WH row's last");
    }
    // A stored number past the highest usable one fails the restore: one
    // that succeeds hands out numbers from at most one past it.
    check(next >= 1 && next <= 0x7FFFFFFF00000001ll, "next number within the usable range");

    // Every sample read back has its row's number and payload.
    PAVO_WriterHistory_Plugin *pl = &w.plugin->base;
    int samples = 0;
    int instances = 0;
    if (pl->beginSampleIteration(pl, h, 0, nullptr) == 0) {
        // Both counters advance only after a sample has passed its checks, so samples ends as the
        // number read back.
        for (int n = 0; n < 2 * kMaxRows; ++n, ++samples) {
            PAVO_WriterHistory_Sample *s = nullptr;
            if (pl->nextSample(pl, &s, h, 0) != 0 || s == nullptr) {
                break;
            }
            const int64_t sn = WriterHistoryOdbcRow_snToBigint(&s->generatorSample.sn);
            std::vector<Row> row =
                own(h, "SELECT user_data_0, kind FROM " + ws + " WHERE sn = " + std::to_string(sn),
                    true);
            // Looked up by number, so a sample the history made up, or one whose number changed on
            // the way, finds no row.
            check(row.size() == 1, "a sample read back is a row of the table");
            const MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
            // Payloads are compared for writes only; for the other kinds it is enough that the row
            // exists. A NULL payload has to read back as empty.
            if (s->kind == kKindWrite && d != nullptr) {
                const std::string stored = row[0][0].value_or(std::string());
                if (bytesOf(d[0].buffer) != stored) {
                    fprintf(stderr, "sample %lld: read back %s, stored %s\n",
                            static_cast<long long>(sn), hex(bytesOf(d[0].buffer)).c_str(),
                            hex(stored).c_str());
                    check(false, "a sample's payload is its row's");
                }
            }
        }
        pl->endSampleIteration(pl, h, 0);
    }

    // Instances are walked only for a keyed writer. checkInstances ends the iteration begun here.
    if (keyed && pl->beginInstanceIteration(pl, h, nullptr) == 0) {
        instances = checkInstances(w, h);
    }
    if (getenv("PAVO_RESTORE_FUZZ_VERBOSE") != nullptr) {
        fprintf(stderr,
                "restored: %d samples (%d read back), %d instances (%d read back), "
                "tokens %d, next sn %lld\n",
                h->sampleCount, samples, h->instanceCount, instances, restoredTokens,
                static_cast<long long>(next));
    }
}

// ---- seeds from a real run ----

// One column of a stored row in the input's form.
void encode(std::string &out, const std::string &quoted) {
    // The inverse of literal, fed with the output of SQLite's quote(): NULL, X'..' for a blob, or
    // a plain number. Other text is not expected, and std::stoll would throw on it.
    if (quoted == "NULL") {
        out += '\0';
        return;
    }
    if (quoted.size() >= 3 && (quoted[0] == 'X' || quoted[0] == 'x') && quoted[1] == '\'') {
        std::string bytes;
        // Stops before the closing quote: X'AB' has 5 characters, so k = 2 yields one octet and k
        // = 4 ends the loop. X'' yields none.
        for (size_t k = 2; k + 1 < quoted.size() - 1; k += 2) {
            bytes += static_cast<char>(std::stoi(quoted.substr(k, 2), nullptr, 16));
        }
        // A length of 300 is 0x12C, so the tag becomes 2 | 1 << 2 = 6 and the next octet 0x2C. The
        // form has ten bits for the length, so a blob must not exceed 1023 octets.
        out += static_cast<char>(2 | ((bytes.size() >> 8) & 3) << 2);
        out += static_cast<char>(bytes.size() & 0xff);
        out += bytes;
        return;
    }
    const int64_t v = std::stoll(quoted);
    // The shortest form is preferred, to keep seeds small: 5 becomes the octets 3 and 5, while 128
    // no longer fits and takes the tag 1 and eight octets.
    if (v >= -128 && v <= 127) {
        out += '\3';
        out += static_cast<char>(static_cast<int8_t>(v));
        return;
    }
    out += '\1';
    out.append(reinterpret_cast<const char *>(&v), 8);
}

// The writer's rows as they stand, in the input's form.
std::string dump(World &w, const Schema &s, unsigned config) {
    std::string out(1, static_cast<char>(config));
    for (int t = 0; t < 3; ++t) {
        std::string select;
        // quote() keeps NULL, blobs and numbers apart in a text result, which a plain text fetch
        // would not do.
        for (const std::string &c : s.columns[t]) {
            select += (select.empty() ? "quote(" : ", quote(") + c + ")";
        }
        const std::string table = t == 0 ? std::string("WH") : kTables[t] + s.id;
        for (const Row &r : query(w.dbc,
                                  "SELECT " + select + " FROM " + table +
                                      (t == 0 ? " WHERE id = '" + s.id + "'"
                                              : std::string(t == 2 ? " ORDER BY sn" : "")),
                                  false)) {
            // Followed by one encoded value per name in columns, with no count or separator. The
            // reader finds the end of a row only by walking the same columns.
            out += static_cast<char>(t);
            for (const Value &v : r) {
                encode(out, v.value_or("NULL"));
            }
        }
    }
    return out;
}

struct Writer {
    World &w;
    WriterHistoryOdbc *h;
    // Equals the start of the World's mock clock, so the samples are neither in its past nor in
    // its future.
    MOXNtpTime now{100, 0};
    PAVO_WriterHistory_Plugin *pl() { return &w.plugin->base; }
    void add(int kind, int k, const PAVO_WriterHistory_OriginalWriterInfo *original = nullptr) {
        MIGRtpsKeyHash kh{};
        // k selects the instance; equal values of k address the same one. Octet 15 is a fixed
        // mark, so even k = 0 does not give an all-zero hash.
        kh.value[0] = static_cast<unsigned char>(k);
        kh.value[15] = 0x5a;
        kh.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
        int added = 0;
        PAVO_WriterHistory_Sample *s = nullptr;
        REDASequenceNumber first{};
        if (pl()->addSample(pl(), &added, &s, nullptr, &first, nullptr, h, kind,
                            kind == kKindCoherentSetEnd ? nullptr : &kh, nullptr, nullptr, nullptr,
                            original, nullptr, &now, 1, nullptr, nullptr,
                            w.workers.worker()) != 0 ||
            s == nullptr) {
            fprintf(stderr, "seed: add failed\n");
            abort();
        }
        // The loan counts as the driver's return leaves them.
        auto *o = reinterpret_cast<WriterHistoryOdbcSample *>(s);
        // addSample hands the sample out on loan. Dropping the loan, and with the last one the
        // instance's lent count, keeps the history from treating the samples as still in use.
        if (--o->odbcLoanCount == 0 && o->odbcInstance != nullptr) {
            --o->odbcInstance->lentSampleCount;
        }
    }
};

void writeSeeds(const char *folder) {
    World &w = world();
    struct Seed {
        const char *name;
        unsigned config;
        bool tokens;
        int scenario;
    } seeds[] = {
        {"keyed-write-dispose-unregister", kKeyed, false, 0},
        {"keyed-tokens-key-revision-in-memory", kKeyed | kInMemoryState, true, 0},
        {"keyed-coherent-set-unfinished", kKeyed | kKeepLastTwo, false, 1},
        {"keyed-original-writers", kKeyed | kVirtualWriters | kInMemoryState, false, 2},
        {"keyed-disposed-autopurge-deadline", kKeyed | kAutopurgeDisposed | kFiniteDeadline, false,
         0},
        {"unkeyed-writes-tokens", 0, true, 3},
        {"unkeyed-in-memory-limits-initial-sn", kInMemoryState | kSampleLimits | kInitialSn, false,
         4},
    };
    for (const Seed &seed : seeds) {
        const bool keyed = (seed.config & kKeyed) != 0;
        const Schema &s = w.schemas[keyed ? 1 : 0];
        // Several seeds share a schema, so the rows of the previous one must go or they would be
        // restored into this history and dumped again.
        w.reset(s);
        const std::string tokens = "tokens of the writer: 0123456789";
        Property prop(seed.config, seed.tokens ? &tokens : nullptr);
        whmem::Driver driver;
        int rc = 0;
        Writer writer{w,
                      w.create(prop.p, s.guid, driver, (seed.config & kInMemoryState) != 0, &rc)};
        if (writer.h == nullptr) {
            fprintf(stderr, "seed %s: create failed (%d)\n", seed.name, rc);
            abort();
        }
        // A keyed seed numbers its instances from 1; an unkeyed one has a single instance and uses
        // 0 throughout.
        const int k = keyed ? 1 : 0;
        switch (seed.scenario) {
        case 0:
            // Leaves instances 1, 2 and 3 in different states: 1 is written twice and stays alive,
            // 2 is disposed, 3 is unregistered. That makes six samples in all.
            writer.add(kKindWrite, k);
            writer.add(kKindWrite, k + 1);
            writer.add(kKindWrite, k + 2);
            writer.add(kKindDispose, k + 1);
            writer.add(kKindWrite, k);
            writer.add(kKindUnregister, k + 2);
            break;
        case 1:
            writer.add(kKindWrite, k);
            writer.pl()->beginCoherentChanges(writer.pl(), writer.h, nullptr);
            writer.add(kKindWrite, k);
            writer.add(kKindWrite, k + 1);
            writer.add(kKindCoherentSetEnd, 0);
            writer.add(kKindWrite, k);
            // This second set is begun and never ended, so the stored rows include a sample of an
            // unfinished coherent set.
            writer.pl()->beginCoherentChanges(writer.pl(), writer.h, nullptr);
            writer.add(kKindWrite, k + 1);
            break;
        case 2: {
            const MIGRtpsGuid others[2] = {{9, 9, 9, 0x102}, {9, 9, 8, 0x102}};
            // Alternates between the two original writers, each with its own numbers: n = 0 to 3
            // gives writer 0 number 1, writer 1 number 1, writer 0 number 2, writer 1 number 2.
            for (int n = 0; n < 4; ++n) {
                const PAVO_WriterHistory_OriginalWriterInfo original{
                    others[n % 2], REDASequenceNumber{0, static_cast<uint32_t>(n / 2 + 1)}};
                writer.add(kKindWrite, k + n % 2, &original);
            }
            // One sample without original writer information, so the history's own identity
            // appears among the virtual writers too.
            writer.add(kKindWrite, k);
            break;
        }
        default:
            // Scenario 3 writes five samples. Scenario 4 runs with at most 2 samples per instance
            // and has one instance, so it stops at two.
            for (int n = 0; n < (seed.scenario == 3 ? 5 : 2); ++n) {
                writer.add(kKindWrite, k);
            }
            break;
        }
        if (seed.tokens) {
            const std::string state = "key revision state";
            // The length comes from the string and leaves the terminator out. The cast is needed
            // because REDABuffer holds a non-const pointer.
            REDABuffer b{static_cast<int32_t>(state.size()), const_cast<char *>(state.data())};
            writer.pl()->storeKeyRevisionInterceptorState(writer.pl(), writer.h, &b,
                                                          w.workers.worker());
        }
        // Must precede dump, which reads through the target's own connection and would not see
        // rows the history has not committed.
        w.destroy(writer.h);
        const std::string bytes = dump(w, s, seed.config);
        const std::string path = std::string(folder) + "/" + seed.name;
        // The folder must exist already, since fopen does not create it; a failed open or a short
        // write aborts.
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            abort();
        }
        fclose(f);
        fprintf(stderr, "seed %s: %zu octets\n", path.c_str(), bytes.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const char *folder = getenv("PAVO_RESTORE_FUZZ_SEEDS")) {
        writeSeeds(folder);
        // Ends the process before any fuzzing starts. exit runs the exit hooks, so the scratch
        // folder is removed as well.
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = world();
    Input in{data, size};
    unsigned config = 0;
    // An empty input has no configuration and tests nothing.
    if (!in.byte(config)) {
        return 0;
    }
    const bool keyed = (config & kKeyed) != 0;
    const Schema &s = w.schemas[keyed ? 1 : 0];
    w.reset(s);
    for (int rows = 0; rows < kMaxRows; ++rows) {
        unsigned table = 0;
        if (!in.byte(table)) {
            break;
        }
        // Every octet names a table, so no input is wasted on a bad one: 5 gives 2, the WS table.
        table %= 3;
        std::string values = table == 0 ? "'" + s.id + "'" : std::string();
        std::string names = table == 0 ? "id" : std::string();
        bool whole = true;
        for (const std::string &c : s.columns[table]) {
            std::string v;
            // A row cut off by the end of the input is dropped whole, while the rows before it
            // stay and are still restored.
            if (!literal(in, v)) {
                whole = false;
                break;
            }
            values += (values.empty() ? "" : ", ") + v;
            names += (names.empty() ? "" : ", ") + c;
        }
        if (!whole) {
            break;
        }
        const std::string name = table == 0 ? std::string("WH") : kTables[table] + s.id;
        // With OR REPLACE, a later row with the same unique key takes the place of the earlier one
        // instead of being refused.
        const std::string sql =
            "INSERT OR REPLACE INTO " + name + " (" + names + ") VALUES (" + values + ")";
        // A row the schema's constraints refuse is simply skipped. The checks compare with what
        // the tables hold, not with what the input asked for.
        const bool inserted = exec(w.dbc, sql);
        if (getenv("PAVO_RESTORE_FUZZ_VERBOSE") != nullptr) {
            fprintf(stderr, "%s: %s\n", inserted ? "inserted" : "refused", sql.c_str());
        }
    }
    Property prop(config);
    whmem::Driver driver;
    WriterHistoryOdbc *h =
        w.create(prop.p, s.guid, driver, (config & kInMemoryState) != 0, nullptr);
    // A null history is a valid outcome, since creation may reject damaged rows. Only a creation
    // that succeeds is held to the checks.
    if (h != nullptr) {
        checkRestored(w, h, keyed);
        w.destroy(h);
    }
    return 0;
}
