// A database writer history's row storage, statements and tables over the
// fixture database, for the statement tests.
#ifndef tests_writer_history_odbcStatementFixture_h
#define tests_writer_history_odbcStatementFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "odbc/OdbcRow.h"
#include "whFixture.h"

namespace whtest {

// Builds a writer history's context by hand, so that statement builders can be called on it
// directly. A few switches become a shape; the constructor ties the row storage to buffers inside
// the object, fills in the context and creates the tables through it. A test then lets builders
// fill the statement slots, puts rows in with plain SQL and executes a slot, getting back the
// return code and a row count. The destructor releases the slots and the direct handle while the
// connection is still open.
inline const char *const kId = "ABCDEFGHIJKLMNOPQRSTUV012345";

struct Shape {
    const char *name;
    int keyed;
    int inSnOrder;
    int twoEncapsulations;
    int appAck;
};

// With a key and two encapsulations this gives a 12-byte key, a count of 2 and the ids 1 and 7.
// The second id is filled in even when the count is 1, so the count decides how many apply.
inline WriterHistoryOdbcShape makeShape(const Shape &s) {
    WriterHistoryOdbcShape out{};
    out.keyed = s.keyed;
    out.encapsulationCount = s.twoEncapsulations != 0 ? 2 : 1;
    out.encapsulationId[0] = 1;
    out.encapsulationId[1] = 7;
    out.instanceKeyDataSize[0] = s.keyed != 0 ? 12 : 0;
    out.sampleUserDataSize[0] = 1000;
    out.sampleInlineQosDataSize = 64;
    out.instancesInSnOrder = s.inSnOrder;
    return out;
}

// A history's context over the fixture database, with its tables.
struct History {
    // Declared first and so destroyed last: the handles released in the destructor body were
    // allocated on this connection.
    whtest::Database db;
    WriterHistoryOdbcShape shape;
    char keyBuffers[2][12] = {};
    char payloads[2][1000] = {};
    char inlineQos[64] = {};
    WriterHistoryOdbcRowStorage row{};
    WriterHistoryOdbcStatements statements{};
    WriterHistoryOdbcStatementContext h{};
    SQLHSTMT direct = nullptr;

    explicit History(const Shape &s, bool odbc2 = false) : db({}, odbc2), shape(makeShape(s)) {
        char *keys[] = {keyBuffers[0], keyBuffers[1]};
        char *pays[] = {payloads[0], payloads[1]};
        // The arrays of pointers are locals, but the buffers they point to are members, sized to
        // match makeShape: 12 key bytes, 1000 payload bytes and 64 inline QoS bytes.
        WriterHistoryOdbcRow_initialize(&row, &shape, keys, pays, inlineQos);
        SQLAllocStmt(db.dbc, &direct);
        h.connection = &db.connection;
        // One connection plays the three roles, so a statement sees the same tables whichever role
        // it was prepared for.
        h.manualCommitConnection = db.dbc;
        h.autocommitConnection = db.dbc;
        h.iterationConnection = db.dbc;
        std::snprintf(h.writerId, sizeof h.writerId, "%s", kId);
        h.shape = &shape;
        h.readBatch = 64;
        h.durableSubscriptionMaxIntervals = 2048;
        h.dbmsKind = WRITER_HISTORY_ODBC_DBMS_SQLITE;
        h.applicationAcknowledgement = s.appAck;
        h.hStmt = direct;
        h.row = &row;
        h.statements = &statements;
        EXPECT_EQ(WriterHistoryOdbcPlugin_createWriterHistoryTable(&h), 1);
        EXPECT_EQ(WriterHistoryOdbcPlugin_createWriterHistoryRow(&h), 1);
        if (s.keyed != 0) {
            EXPECT_EQ(WriterHistoryOdbcPlugin_createInstanceTable(&h), 1);
        }
        EXPECT_EQ(WriterHistoryOdbcPlugin_createSampleTable(&h), 1);
    }
    ~History() {
        // Walks the struct as an array, which holds only while its members are nothing but
        // statements. Slots that no builder filled are passed on too.
        auto *all = reinterpret_cast<WriterHistoryOdbcStatement *>(&statements);
        for (size_t i = 0; i < sizeof statements / sizeof *all; ++i) {
            WriterHistoryOdbcStatement_free(&h, &all[i]);
        }
        SQLFreeStmt(direct, SQL_DROP);
    }
    // The context points at sibling members, so a copy would still refer to the first object's
    // row, shape and statements.
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Executes, fetches every row and closes: the return code of the
    // execution and the rows fetched.
    std::pair<int, int> run(WriterHistoryOdbcStatement &st, bool fetch) {
        const int rc = WriterHistoryOdbcStatement_execute(&h, &st);
        int rows = 0;
        if (fetch && SQL_SUCCEEDED(rc)) {
            while (SQL_SUCCEEDED(SQLFetch(st.handle))) {
                ++rows;
            }
        } else if (SQL_SUCCEEDED(rc)) {
            // Without fetching, the count is the number of rows the statement changed. After a
            // failed execution it stays 0.
            SQLLEN n = 0;
            SQLRowCount(st.handle, &n);
            rows = static_cast<int>(n);
        }
        // Closes the cursor but keeps the prepared text and its bindings, so the same statement
        // can run again.
        SQLFreeStmt(st.handle, SQL_CLOSE);
        return {rc, rows};
    }
    void seedSample(int64_t sn, int state, int durack, int64_t wsec, int64_t wfrac,
                    const char *keyHashHex) {
        // The key column and its value must be added or left out together, at the same position in
        // both lists. For a shape without a key both are empty.
        const std::string keyed =
            shape.keyed != 0 ? std::string("instance_key_hash,") : std::string();
        const std::string keyValue =
            shape.keyed != 0 ? std::string("X'") + keyHashHex + "'," : std::string();
        const std::string sql =
            "INSERT INTO WS" + std::string(kId) +
            " (sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,virtual_sn," + keyed +
            "source_timestamp,writer_timestamp_sec,writer_timestamp_frac,deadline,flags,bitmap,"
            "kind,sample_state,priority,status_info_flags,is_appack,is_durack) VALUES (" +
            std::to_string(sn) + ",0,0,0," + std::to_string(sn) + "," + keyValue + "0," +
            std::to_string(wsec) + "," + std::to_string(wfrac) + ",0,0,0,0," +
            std::to_string(state) + ",0,0,1," + std::to_string(durack) + ")";
        ASSERT_TRUE(db.exec(sql)) << sql;
    }
};

} // namespace whtest

#endif
