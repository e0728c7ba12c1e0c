// The instance statements of the database writer history, prepared and run
// against a real SQLite file through the ODBC driver manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/OdbcRow.h"
#include "whFixture.h"

namespace {

const char *const kId = "ABCDEFGHIJKLMNOPQRSTUV012345";

struct Shape {
    const char *name;
    int keyed;
    int inSnOrder;
    int twoEncapsulations;
    int appAck;
};

WriterHistoryOdbcShape makeShape(const Shape &s) {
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
    whtest::Database db;
    WriterHistoryOdbcShape shape;
    char keyBuffers[2][12] = {};
    char payloads[2][1000] = {};
    char inlineQos[64] = {};
    WriterHistoryOdbcRowStorage row{};
    WriterHistoryOdbcStatements statements{};
    WriterHistoryOdbcStatementContext h{};
    SQLHSTMT direct = nullptr;

    explicit History(const Shape &s) : shape(makeShape(s)) {
        char *keys[] = {keyBuffers[0], keyBuffers[1]};
        char *pays[] = {payloads[0], payloads[1]};
        WriterHistoryOdbcRow_initialize(&row, &shape, keys, pays, inlineQos);
        SQLAllocStmt(db.dbc, &direct);
        h.connection = &db.connection;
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
        auto *all = reinterpret_cast<WriterHistoryOdbcStatement *>(&statements);
        for (size_t i = 0; i < sizeof statements / sizeof *all; ++i) {
            WriterHistoryOdbcStatement_free(&h, &all[i]);
        }
        SQLFreeStmt(direct, SQL_DROP);
    }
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
            SQLLEN n = 0;
            SQLRowCount(st.handle, &n);
            rows = static_cast<int>(n);
        }
        SQLFreeStmt(st.handle, SQL_CLOSE);
        return {rc, rows};
    }
    void seedSample(int64_t sn, int state, int durack, int64_t wsec, int64_t wfrac,
                    const char *keyHashHex) {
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

using Create = int (*)(WriterHistoryOdbcStatementContext *);

// The statements every writer has, and their counts.
TEST(OdbcInstanceStatements, KeylessWriterHasOnlyItsThree) {
    History t({"no key", 0, 0, 0, 0});
    ASSERT_EQ(WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceKeyStatement(&t.h), 1)
        << "prepared though never executed";
    EXPECT_STREQ(t.statements.findOldestKeepIfPossibleSampleStmt.text,
                 "SELECT sn FROM WSABCDEFGHIJKLMNOPQRSTUV012345 WHERE   is_durack=1 AND "
                 "sample_state=4 ORDER BY sn ASC");
    EXPECT_EQ(t.statements.findOldestKeepIfPossibleSampleStmt.columnCount, 1);
    t.seedSample(1, 4, 1, 0, 0, "");
    t.seedSample(2, 1, 1, 0, 0, "");
    EXPECT_EQ(t.run(t.statements.findOldestKeepIfPossibleSampleStmt, true), std::make_pair(0, 1));
    EXPECT_EQ(t.row.fetchedSn, 1);
}

TEST(OdbcInstanceStatements, KeyedShapesPrepareAndRun) {
    const Shape shapes[] = {{"one encapsulation", 1, 0, 0, 1},
                            {"encapsulations 1 and 7", 1, 0, 1, 0},
                            {"instances in sn order", 1, 1, 1, 0}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        History t(s);
        WriterHistoryOdbcStatements &st = t.statements;
        const Create builders[] = {
            WriterHistoryOdbcPlugin_createSelectInstanceStatement,
            WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement,
            WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement,
            WriterHistoryOdbcPlugin_createFindInstanceStatement,
            WriterHistoryOdbcPlugin_createGetInstancesStatement,
            WriterHistoryOdbcPlugin_createInsertInstanceStatement,
            WriterHistoryOdbcPlugin_createUpdateInstanceKeyStatement,
            WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement,
            WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement,
            WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement,
            WriterHistoryOdbcPlugin_createDeleteInstanceStatement,
            WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement,
            WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement,
            WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement,
            WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement,
            WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement,
            WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement,
            WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement,
        };
        for (Create c : builders) {
            ASSERT_EQ(c(&t.h), 1);
        }
        ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(&t.h, 0), 1);
        ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceStatement(&t.h, 0), 1);
        ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceStatement(&t.h, 1), 1);
        if (s.inSnOrder != 0) {
            ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(&t.h, 1), 1);
            EXPECT_EQ(st.selectInstanceIterationBySnStmt.parameterCount, 1);
            EXPECT_EQ(st.selectInstanceIterationBySnStmt.columnCount, 10);
            EXPECT_NE(std::strstr(st.selectInstanceIterationBySnStmt.text,
                                  ",lastSourceTimestamp,sn FROM WI"),
                      nullptr);
        }

        // Counts: key_data_1 only, so next_deadline_sec is column 5.
        EXPECT_EQ(st.findInstanceStmt.columnCount, 9);
        EXPECT_EQ(st.insertInstanceStmt.parameterCount, s.inSnOrder != 0 ? 10 : 9);
        EXPECT_EQ(st.updateInstanceAutoStmt.parameterCount, 8);
        EXPECT_EQ(st.updateInstanceKeyStmt.parameterCount, 2);
        EXPECT_EQ(st.pruneLifespanExpiredPerInstanceStmt.parameterCount, 4);
        EXPECT_NE(std::strstr(st.selectInstanceIterationStmt.text,
                              "WHERE instance_key_hash >= ? ORDER BY instance_key_hash LIMIT 64"),
                  nullptr);
        EXPECT_NE(std::strstr(st.findOldestKeepIfPossibleSampleStmt.text,
                              s.appAck != 0 ? "WHERE  is_appack=1 AND is_durack=1"
                                            : "WHERE   is_durack=1"),
                  nullptr);
        EXPECT_NE(
            std::strstr(st.findOldestKeepIfPossibleInstanceSampleStmt.text,
                        s.appAck != 0 ? "WHERE is_appack=1 AND is_durack=1" : "WHERE  is_durack=1"),
            nullptr);

        // An instance written, found, updated, counted and deleted.
        char key[12] = "abcdefghijk";
        REDABuffer keys[2] = {{12, key}, {}};
        WriterHistoryOdbcInstance in{};
        in.keyData = keys;
        in.keyHash.length = 16;
        in.keyHash.value[0] = 0x42;
        in.registered = 1;
        in.sn = {0, 7};
        in.nextDeadline = {5, 6};
        in.aliveTime = {3, 0};
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(&t.row, &in), 1);
        EXPECT_EQ(t.run(st.insertInstanceStmt, false), std::make_pair(0, 1));
        std::memcpy(t.row.paramKeyHash, &t.row.instance.keyHash, 20);
        std::memset(&t.row.instance, 0, offsetof(WriterHistoryOdbcInstance, keyData));
        EXPECT_EQ(t.run(st.findInstanceStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.instance.registered, 1);
        EXPECT_EQ(t.row.keyDataLengths[0], 12);
        EXPECT_EQ(t.row.fetchedNextDeadlineSec, 5);
        EXPECT_EQ(t.row.alive, 3LL << 32);
        EXPECT_EQ(t.db.sqlite("SELECT hex(instance_key_hash), length(key_data_1), sn FROM WI" +
                              std::string(kId)),
                  std::string("42000000000000000000000000000000") + "00000010|12|" +
                      (s.inSnOrder != 0 ? "7" : "") + "\n");

        in.disposed = 1;
        in.disposeTime = {9, 0};
        WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(&t.row, &in);
        EXPECT_EQ(t.run(st.updateInstanceManualStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.findOldestDisposedInstanceStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.dispose, 9LL << 32);
        EXPECT_EQ(t.run(st.findOldestAliveInstanceStmt, true), std::make_pair(0, 0));
        EXPECT_EQ(t.run(st.selectAliveOrDisposedInstanceStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.findDisposedInstancesStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.selectUnregisteredInstanceStmt, true), std::make_pair(0, 0));
        EXPECT_EQ(t.run(st.selectInstanceStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.getInstancesStmt, true), std::make_pair(0, 1));
        std::memset(t.row.paramKeyHash, 0, 20);
        EXPECT_EQ(t.run(st.selectInstanceIterationStmt, true), std::make_pair(0, 1));
        std::memcpy(t.row.paramKeyHash, &t.row.instance.keyHash, 20);
        if (s.inSnOrder != 0) {
            t.row.targetSn = 8;
            EXPECT_EQ(t.run(st.selectInstanceIterationBySnStmt, true), std::make_pair(0, 0));
            t.row.targetSn = 7;
            EXPECT_EQ(t.run(st.selectInstanceIterationBySnStmt, true), std::make_pair(0, 1));
            EXPECT_EQ(t.row.fetchedSn, 7);
        }

        key[0] = 'Z';
        keys[0].length = 4;
        WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdateKey(&t.row, &in);
        EXPECT_EQ(t.run(st.updateInstanceKeyStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.db.sqlite("SELECT hex(key_data_1) FROM WI" + std::string(kId)), "5A626364\n");

        const char *kh = "4200000000000000000000000000000000000010";
        t.seedSample(1, 4, 1, 10, 5, kh);
        t.seedSample(2, 4, 1, 10, 6, kh);
        t.seedSample(3, 1, 1, 11, 0, kh);
        EXPECT_EQ(t.run(st.countInstanceSamplesStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.instance.sampleCount, 3);
        EXPECT_EQ(t.run(st.findOldestInstanceSampleStmt, true), std::make_pair(0, 3));
        EXPECT_EQ(t.run(st.findOldestKeepIfPossibleSampleStmt, true), std::make_pair(0, 2));
        EXPECT_EQ(t.run(st.findOldestKeepIfPossibleInstanceSampleStmt, true), std::make_pair(0, 2));
        // The limit hit exactly: {10, 5} goes, {10, 6} stays.
        t.row.timestampLimitSec = 10;
        t.row.timestampLimitFrac = 5;
        EXPECT_EQ(t.run(st.pruneLifespanExpiredPerInstanceStmt, false), std::make_pair(0, 1));
        // No row changed: SQL_NO_DATA in the fixture's ODBC 3 environment
        // (success in an ODBC 2 one), and no row counted.
        const auto none = t.run(st.pruneLifespanExpiredStmt, false);
        EXPECT_TRUE(none.first == SQL_SUCCESS || none.first == SQL_NO_DATA) << none.first;
        EXPECT_EQ(none.second, 0);
        t.row.timestampLimitFrac = 6;
        EXPECT_EQ(t.run(st.pruneLifespanExpiredStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.deleteInstanceSamplesStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.deleteInstanceStmt, false), std::make_pair(0, 1));
        const auto noUpdate = t.run(st.updateInstanceAutoStmt, false);
        EXPECT_TRUE(noUpdate.first == SQL_SUCCESS || noUpdate.first == SQL_NO_DATA);
        EXPECT_EQ(noUpdate.second, 0);
    }
}

// Binary parameters are bound again before each execution: every stored
// key keeps its own length.
TEST(OdbcInstanceStatements, EachExecutionStoresItsOwnLength) {
    History t({"encapsulations 1 and 7", 1, 0, 1, 0});
    ASSERT_EQ(WriterHistoryOdbcPlugin_createInsertInstanceStatement(&t.h), 1);
    char key[12] = "abcdefghijk";
    REDABuffer keys[2] = {{0, key}, {}};
    WriterHistoryOdbcInstance in{};
    in.keyData = keys;
    in.keyHash.length = 16;
    const int lengths[] = {4, 12, 0, 8, 1};
    for (size_t i = 0; i < std::size(lengths); ++i) {
        in.keyHash.value[0] = static_cast<unsigned char>(i);
        keys[0].length = lengths[i];
        WriterHistoryOdbcPlugin_copyToODBCInstance(&t.row, &in);
        EXPECT_EQ(t.run(t.statements.insertInstanceStmt, false), std::make_pair(0, 1));
    }
    EXPECT_EQ(t.db.sqlite("SELECT group_concat(ifnull(length(key_data_1), 'NULL'), ',') FROM "
                          "(SELECT key_data_1 FROM WI" +
                          std::string(kId) + " ORDER BY instance_key_hash)"),
              "4,12,NULL,8,1\n");
}

} // namespace
