// Fixtures of the writer history tests: GUIDs and sequence numbers, a
// recording stand-in of the driver's callback record, application
// acknowledgement entries, and a SQLite database reached through the ODBC
// driver manager with the writer history's sample and durable subscription
// tables.
#ifndef tests_writer_history_whFixture_h
#define tests_writer_history_whFixture_h
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <utility>
#include <vector>

#include "mig/mig_rtpsAppAck.h"
#include "odbcDriverTable.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "support/hex.h"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_durableSubscription.h"

namespace whtest {

using pavo::writer_history::Sn;
using Intervals = std::vector<std::pair<int64_t, int64_t>>;

inline MIGRtpsGuid guid(uint32_t n) {
    return MIGRtpsGuid{0x01010101u, 0x02020202u, 0x03u, n};
}
inline Sn sn(int64_t v) {
    return pavo::writer_history::snFromInt64(v);
}
inline int64_t v(const Sn &s) {
    return pavo::writer_history::snToInt64(s);
}

inline Intervals intervalsOf(REDASequenceNumberIntervalList *list) {
    Intervals out;
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        out.emplace_back(v(i->firstSn), v(i->lastSn));
    }
    return out;
}

// Records every onEmptyVirtualWriterInfo call.
struct DriverCallbacks {
    PRESWriterHistoryDriverPluginCallbacks record{};
    std::vector<PAVO_WriterHistory_OriginalWriterInfo> empties;

    DriverCallbacks() {
        record.listenerData = this;
        record.onEmptyVirtualWriterInfo = [](const PRESWriterHistoryDriverPluginCallbacks *self,
                                             const PAVO_WriterHistory_OriginalWriterInfo *info,
                                             REDAWorker *) {
            static_cast<DriverCallbacks *>(self->listenerData)->empties.push_back(*info);
            return 0;
        };
    }
};

// An application acknowledgement entry in list form over its own interval
// list.
struct AppAckEntry {
    REDASkiplistDescription description{};
    REDAFastBufferPool *pool = nullptr;
    REDASequenceNumberIntervalList list{};
    MIGRtpsAppAckPerVirtualWriter entry{};

    AppAckEntry() {
        REDASkiplist_newDefaultAllocator(&description, 8, 2);
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        pool = REDAFastBufferPool_newWithParams(REDA_SEQUENCE_NUMBER_INTERVAL_SIZE, 8, nullptr,
                                                nullptr, nullptr, nullptr, &p,
                                                "struct REDASequenceNumberInterval", 0);
        REDASequenceNumberIntervalList_initialize(&list, &description, pool, nullptr, 0);
    }
    ~AppAckEntry() {
        REDASequenceNumberIntervalList_finalize(&list);
        REDAFastBufferPool_delete(pool);
        REDASkiplist_deleteDefaultAllocator(&description);
    }
    AppAckEntry(const AppAckEntry &) = delete;
    AppAckEntry &operator=(const AppAckEntry &) = delete;

    // Intervals may be inverted or out of range: the list keeps them as
    // given when they are well-formed, and a single entry carries one that
    // is not.
    MIGRtpsAppAckPerVirtualWriter *set(const MIGRtpsGuid &g, const Intervals &intervals) {
        REDASequenceNumberIntervalList_clear(&list);
        for (const auto &[first, last] : intervals) {
            const Sn f = sn(first), l = sn(last);
            if (first <= last) {
                REDASequenceNumberIntervalList_assertInterval(&list, nullptr, &f, &l, nullptr,
                                                              nullptr);
            }
        }
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &g, &list, nullptr, 0);
        return &entry;
    }
    REDASequenceNumberInterval single{};
    MIGRtpsAppAckPerVirtualWriter *setSingle(const MIGRtpsGuid &g, int64_t first, int64_t last) {
        single = REDASequenceNumberInterval{};
        single.firstSn = sn(first);
        single.lastSn = sn(last);
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &g, nullptr, &single, 0);
        return &entry;
    }
};

inline std::string driverPath() {
    const char *candidates[] = {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                                "/usr/lib/odbc/libsqlite3odbc.so"};
    for (const char *c : candidates) {
        if (std::filesystem::exists(c)) {
            return c;
        }
    }
    return "SQLite3";
}

// A SQLite file in a fresh directory, opened through the driver manager with
// a DSN-less connection, and the entry-point table filled from it.
struct Database {
    std::filesystem::path dir;
    std::filesystem::path file;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    WriterHistoryOdbcDatabaseConnection connection{};

    // odbc2: an environment of the library's own kind (SQLAllocEnv, ODBC
    // 2), where SQLite's failures are S1000 and a searched UPDATE or DELETE
    // of no row succeeds; else ODBC 3 (HY000, and "no data").
    bool odbc2 = false;
    explicit Database(const std::filesystem::path &existing = {}, bool odbc2Environment = false)
        : odbc2(odbc2Environment) {
        if (existing.empty()) {
            char pattern[] = "/tmp/pavo-wh-XXXXXX";
            dir = mkdtemp(pattern);
            file = dir / "history.db";
        } else {
            file = existing;
        }
        open();
    }
    void open() {
        if (odbc2) {
            SQLAllocEnv(&env);
            SQLAllocConnect(env, &dbc);
        } else {
            SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<void *>(SQL_OV_ODBC3), 0);
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        }
        const std::string text = "DRIVER=" + driverPath() + ";DATABASE=" + file.string() + ";";
        SQLCHAR out[1024];
        SQLSMALLINT n = 0;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, out,
                                              sizeof out, &n, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << text;
        pavo::test::fillOdbcDriverTable(connection.odbcDriver);
        connection.environmentHandle = env;
        connection.manualCommitHandle = dbc;
        connection.autocommitHandle = dbc;
        connection.iterationHandle = dbc;
        connection.autocommitMode = 1;
    }
    void close() {
        if (dbc != nullptr) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
            dbc = nullptr;
            env = nullptr;
        }
    }
    ~Database() {
        close();
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool exec(const std::string &sql) {
        SQLHSTMT st = nullptr;
        SQLAllocStmt(dbc, &st);
        const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR *)sql.c_str(), SQL_NTS);
        SQLFreeStmt(st, SQL_DROP);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }
    // The tables of the database writer history, as it creates them.
    void createTables(const std::string &id, int maxIntervals = 2048) {
        char sql[2048];
        std::snprintf(
            sql, sizeof sql,
            "CREATE TABLE WS%s (sn BIGINT NOT NULL,set_first_sn BIGINT NOT "
            "NULL,group_set_first_sn BIGINT NOT NULL,coherent_set_sample_count INT NOT "
            "NULL,virtual_sn BIGINT NOT NULL,virtual_guid BINARY(%u),%ssource_timestamp BIGINT "
            "NOT NULL,writer_timestamp_sec BIGINT NOT NULL,writer_timestamp_frac BIGINT NOT "
            "NULL,deadline BIGINT NOT NULL,flags TINYINT NOT NULL,%sprotocol_parameters "
            "VARBINARY(%u),bitmap INT NOT NULL,kind TINYINT NOT NULL,sample_state TINYINT NOT "
            "NULL, priority INT NOT NULL, status_info_flags INT NOT NULL,source_guid "
            "BINARY(%d),related_source_guid BINARY(%d),related_reader_guid BINARY(%d),is_appack "
            "TINYINT NOT NULL,is_durack TINYINT NOT NULL,primary key (sn)) %s",
            id.c_str(), 16u, "", "user_data_1 VARBINARY(64),", 64u, 16, 16, 16, "");
        ASSERT_TRUE(exec(sql)) << sql;
        std::snprintf(sql, sizeof sql,
                      "CREATE TABLE DS%s (ds_name VARCHAR(%d),dw_virtual_guid "
                      "BINARY(%u),last_proto_ack_sn BIGINT,ack_sn_interval_list "
                      "VARBINARY(%u),primary key (ds_name, dw_virtual_guid))",
                      id.c_str(), 256, 16u, static_cast<unsigned>(maxIntervals));
        ASSERT_TRUE(exec(sql)) << sql;
    }
    // A sample row of WS<id>: only the columns the managers read matter.
    void insertSample(const std::string &id, int64_t s, const MIGRtpsGuid &g, int64_t vsn) {
        MIGRtpsGuid n;
        MIGRtpsGuid_htoncopy(&n, &g);
        const std::string hex = pavo::test::hex(&n, 16, {.upper = true});
        char sql[1024];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO WS%s (sn,set_first_sn,group_set_first_sn,"
                      "coherent_set_sample_count,virtual_sn,virtual_guid,source_timestamp,"
                      "writer_timestamp_sec,writer_timestamp_frac,deadline,flags,bitmap,kind,"
                      "sample_state,priority,status_info_flags,is_appack,is_durack) VALUES "
                      "(%lld,0,0,0,%lld,X'%s',0,0,0,0,0,0,0,0,0,0,0,0)",
                      id.c_str(), static_cast<long long>(s), static_cast<long long>(vsn),
                      hex.c_str());
        ASSERT_TRUE(exec(sql)) << sql;
    }
    // Runs the sqlite3 tool on the file and returns its output.
    std::string sqlite(const std::string &query) const {
        const std::string cmd = "sqlite3 '" + file.string() + "' \"" + query + "\" 2>&1";
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) {
            return out;
        }
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        pclose(p);
        return out;
    }
};

} // namespace whtest

#endif
