// A database writer history over the real SQLite driver for the tests of
// adding and removing samples: the calls through the operation table, the
// invariant between the history's counts and its tables, and the view of
// an outside sqlite3 connection.
#ifndef tests_writer_history_odbcAddFixture_h
#define tests_writer_history_odbcAddFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "memoryFixture.h"
#include "odbcPluginFixture.h"
#include "reda/reda_worker.h"
#include "support/hex.h"
#include "support/mockClock.h"
#include "whFixture.h"

namespace whodbc {

inline const MIGRtpsGuid kWriterGuid{0x01010101u, 0x02020202u, 0x03u, 0x102u};

// A writer property that keeps all samples, without per-instance limit.
struct AddProperty : WriterProperty {
    explicit AddProperty(bool keyed = true) : WriterProperty(keyed) {
        p.historyKind = 1;
        p.historyDepth = 1;
        p.maxSamplesPerInstance = -1;
    }
};

inline MIGRtpsKeyHash key(int n) {
    MIGRtpsKeyHash k{};
    k.value[0] = static_cast<unsigned char>(n);
    k.value[15] = 0x5a;
    k.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    return k;
}

inline MOXNtpTime at(int64_t sec, uint32_t frac = 0) {
    return MOXNtpTime{sec, frac};
}

// One history of one plugin in a fresh folder; the driver writes "p<sn>"
// as each sample's payload.
struct OdbcHistory {
    Plugin plugin;
    // Made only when no shared folder is given: a forked writer that is
    // killed never removes a folder of its own.
    std::optional<DatabaseFolder> own;
    whmem::Driver driver;
    WriterHistoryOdbc *h = nullptr;
    MOXNtpTime now{100, 0};
    // The history's clock, kept at now.
    pavo::test::MockClock clock{MOXNtpTime{100, 0}};

    // The file: the history's own folder's, or a shared one's (a later run
    // over the same file).
    const DatabaseFolder *db = nullptr;

    OdbcHistory(const PAVO_WriterHistory_Property &p, const Attributes &extra,
                int inMemoryState = 0, bool threaded = false,
                const DatabaseFolder *shared = nullptr)
        : plugin(threaded), db(shared != nullptr ? shared : &own.emplace()) {
        driver.record.initializeSample = [](const PRESWriterHistoryDriverPluginCallbacks *r,
                                            PAVO_WriterHistory_Sample *s, const void *, int, int,
                                            void *, REDAWorker *) {
            whmem::Driver *driver = whmem::Driver::of(r);
            ++driver->initializeSamples;
            MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
            if (d != nullptr && d[0].buffer.pointer != nullptr && driver->payloadLength >= 0) {
                std::memset(d[0].buffer.pointer, 'x', static_cast<size_t>(driver->payloadLength));
                d[0].buffer.length = driver->payloadLength;
            } else if (d != nullptr && d[0].buffer.pointer != nullptr) {
                d[0].buffer.length =
                    std::snprintf(d[0].buffer.pointer, 16, "p%u", s->generatorSample.sn.low);
            }
            return whmem::Driver::of(r)->failInitializeSample ? 1 : 0;
        };
        Attributes a{{"dsn", db->dsn("wh.db", "Timeout=200;")},
                     {"in_memory_state", std::to_string(inMemoryState)}};
        for (uint32_t i = 0; i < extra.seq.length; ++i) {
            a.set(extra.seq.elements[i].name, extra.seq.elements[i].value);
        }
        PAVO_WriterHistory_Handle handle = nullptr;
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker(), nullptr, plugin.ea));
        const int rc = plugin.p->base.createHistory(
            &plugin.p->base, &handle, &p, &driver.record, &kWriterGuid, &kWriterGuid, &a.seq,
            clock.clock(), clock.clock(), plugin.ea, worker());
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker(), nullptr, plugin.ea));
        EXPECT_EQ(rc, 0);
        h = static_cast<WriterHistoryOdbc *>(handle);
    }
    ~OdbcHistory() {
        if (h != nullptr) {
            EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker(), nullptr, plugin.ea));
            plugin.p->base.preDestroyHistory(&plugin.p->base, h, worker());
            plugin.p->base.destroyHistory(&plugin.p->base, h, worker());
            EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker(), nullptr, plugin.ea));
        }
    }
    OdbcHistory(const OdbcHistory &) = delete;
    OdbcHistory &operator=(const OdbcHistory &) = delete;

    REDAWorker *worker() { return plugin.workers.worker(); }
    // Moves now and the history's clock on together.
    void advance(int64_t seconds, uint32_t fraction = 0) {
        const MOXNtpTime delta{seconds, fraction};
        MOXNtpTime_add(now, now, delta);
        clock.advance(delta);
    }
    PAVO_WriterHistory_Plugin *pl() { return &plugin.p->base; }
    std::string id() const { return h->writerId; }

    struct Added {
        int rc = -1;
        int added = 0;
        WriterHistoryOdbcSample *sample = nullptr;
        REDASequenceNumber first{};
    };
    Added add(int kind, int k = 1, const MOXNtpTime *ts = nullptr,
              const MIGRtpsGuid *source = nullptr,
              const PAVO_WriterHistory_OriginalWriterInfo *original = nullptr, int mayCreate = 1) {
        Added out;
        PAVO_WriterHistory_Sample *s = nullptr;
        const MIGRtpsKeyHash kh = key(k);
        out.rc = pl()->addSample(pl(), &out.added, &s, nullptr, &out.first, nullptr, h, kind,
                                 kind == 4 ? nullptr : &kh, ts, nullptr, source, original, nullptr,
                                 &now, mayCreate, nullptr, nullptr, worker());
        out.sample = reinterpret_cast<WriterHistoryOdbcSample *>(s);
        return out;
    }
    // The loan counts as the driver's return leaves them, without the
    // return's removal and write-back (the tests remove by hand).
    void returnLoan(WriterHistoryOdbcSample *s) {
        if (--s->odbcLoanCount == 0 && s->odbcInstance != nullptr) {
            --s->odbcInstance->lentSampleCount;
        }
    }
    // The driver's return of a loan: 0, and *removed when it removed the
    // sample.
    int giveBack(WriterHistoryOdbcSample *s, int *removed = nullptr) {
        int scratch = 0;
        return pl()->returnSampleLoan(pl(), removed != nullptr ? removed : &scratch, h, &s->parent,
                                      &now, worker());
    }
    // Removes a sample's row, and the sample once nobody holds it: 1 or 0.
    int removeSample(WriterHistoryOdbcSample *s, int *removed = nullptr,
                     int *instanceRemoved = nullptr, int mayRemoveInstance = 0) {
        int scratch = 0;
        return WriterHistoryOdbcPlugin_checkRemoveSample(removed != nullptr ? removed : &scratch,
                                                         instanceRemoved, h, s, 1,
                                                         mayRemoveInstance, worker());
    }
    int reg(int k, const MOXNtpTime *ts = nullptr) {
        const MIGRtpsKeyHash kh = key(k);
        return pl()->registerInstance(pl(), h, &kh, nullptr, ts, &now, worker());
    }
    int purge(int k) {
        const MIGRtpsKeyHash kh = key(k);
        return pl()->purgeInstance(pl(), h, &kh, worker());
    }
    WriterHistoryOdbcInstance *instance(int k) {
        void *record = nullptr;
        const MIGRtpsKeyHash kh = key(k);
        if (!keyedHistory()) {
            return h->instanceCount != 0 ? &h->row.instance : nullptr;
        }
        return WriterHistoryOdbcCache_findNode(&record, &h->instanceCache, &kh)
                   ? static_cast<WriterHistoryOdbcInstance *>(record)
                   : nullptr;
    }
    bool keyedHistory() const { return h->property.singleInstance == 0; }

    // An outside connection's answer.
    std::string sql(const std::string &query) const {
        std::string out = db->sqlite(db->file(), query);
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }
    int64_t outsideCount(const char *table) const {
        return std::stoll("0" + sql(std::string("SELECT COUNT(*) FROM ") + table + id()));
    }
    // A separate connection takes SQLite's write lock at once.
    bool lockFree() const {
        const std::string out =
            run("sqlite3 -cmd '.timeout 0' '" + db->file() + "' 'BEGIN IMMEDIATE; ROLLBACK;'");
        return out.find("locked") == std::string::npos && out.find("rror") == std::string::npos;
    }

    // A separate ODBC connection, waiting for no lock, takes the write lock.
    bool odbcLockFree() const {
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<void *>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text =
            "DRIVER=" + whtest::driverPath() + ";DATABASE=" + db->file() + ";Timeout=1;";
        bool free = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
        if (free) {
            SQLHSTMT st = nullptr;
            SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
            free = SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)"BEGIN IMMEDIATE", SQL_NTS));
            SQLExecDirect(st, (SQLCHAR *)"ROLLBACK", SQL_NTS);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return free;
    }

    // A count through the history's own manual-commit connection, which
    // sees what it has not committed yet.
    int64_t ownCount(const std::string &query) {
        WriterHistoryOdbcDatabaseConnection *c = h->connection;
        SQLHSTMT st = nullptr;
        int64_t n = -1;
        if (SQLAllocStmt(c->manualCommitHandle, &st) == SQL_SUCCESS &&
            SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)query.c_str(), SQL_NTS)) &&
            SQLFetch(st) == SQL_SUCCESS) {
            SQLBIGINT v = 0;
            SQLGetData(st, 1, SQL_C_SBIGINT, &v, 0, nullptr);
            n = v;
        }
        if (st != nullptr) {
            SQLFreeStmt(st, SQL_DROP);
        }
        if (c->autocommitMode == 1) {
            // Its read would otherwise keep a lock the other connections wait for.
            SQLTransact(nullptr, c->manualCommitHandle, SQL_COMMIT);
        }
        return n;
    }

    // Rows = sample count - samples held in memory only, for the history
    // and for each cached instance; the WH row carries the last available
    // number once no row is left.
    void checkInvariant(const char *where = "") {
        SCOPED_TRACE(where);
        if (h->failed) {
            return;
        }
        const std::string ws = "WS" + id();
        EXPECT_EQ(ownCount("SELECT COUNT(*) FROM " + ws), h->sampleCount - h->samplesNotInTable);
        EXPECT_EQ(static_cast<int32_t>(h->statistics.sampleCount), h->sampleCount);
        if (h->sampleCount == h->samplesNotInTable) {
            EXPECT_EQ(ownCount("SELECT last_available_sn FROM WH WHERE id='" + id() + "'"),
                      WriterHistoryOdbcRow_snToBigint(&h->lastAvailableSn));
        }
        if (!keyedHistory()) {
            return;
        }
        int64_t rows = 0;
        void *record = nullptr;
        WriterHistoryOdbcCache_resetIteration(&h->instanceCache);
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
            auto *i = static_cast<WriterHistoryOdbcInstance *>(record);
            rows += i->inDatabase ? 1 : 0;
            EXPECT_EQ(ownCount("SELECT COUNT(*) FROM " + ws +
                               " WHERE instance_key_hash = " + keyLiteral(i->keyHash)),
                      i->sampleCount - i->deletedCachedSampleCount);
        }
        if (inMemory()) {
            EXPECT_EQ(ownCount("SELECT COUNT(*) FROM WI" + id()), rows);
        } else {
            EXPECT_GE(h->instanceCount, ownCount("SELECT COUNT(*) FROM WI" + id()));
        }
    }
    bool inMemory() const { return h->attributes.inMemoryState == 1; }

    // The stored key hash column's value as an SQL literal.
    static std::string keyLiteral(const MIGRtpsKeyHash &keyHash) {
        MIGRtpsKeyHash network{};
        MIGRtpsKeyHash_htoncopy(&network, &keyHash);
        return "X'" + pavo::test::hex(&network, sizeof network, {.upper = true}) + "'";
    }
};

} // namespace whodbc

#endif
