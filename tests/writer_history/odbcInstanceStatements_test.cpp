// The instance statements of the database writer history, prepared and run
// against a real SQLite file through the ODBC driver manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/OdbcRow.h"
#include "odbcStatementFixture.h"

namespace {

using whtest::History;
using whtest::kId;
using whtest::Shape;

using OdbcInstanceStatementsCreate = int (*)(WriterHistoryOdbcStatementContext *);

// The statements every writer has, and their counts.
TEST(OdbcInstanceStatements, KeylessWriterHasOnlyItsThree) {
    // Keyless shape: the only three builders this test calls are the ones asserted below. The two
    // remaining statements are checked for preparing alone; the find is also executed.
    History t({"no key", 0, 0, 0, 0});
    ASSERT_EQ(WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceKeyStatement(&t.h), 1)
        << "prepared though never executed";
    // The whole text is compared, spaces included. The three blanks after WHERE remain because the
    // is_appack condition is left out for this shape, so a change in how the text is put together
    // shows up here.
    EXPECT_STREQ(t.statements.findOldestKeepIfPossibleSampleStmt.text,
                 "SELECT sn FROM WSABCDEFGHIJKLMNOPQRSTUV012345 WHERE   is_durack=1 AND "
                 "sample_state=4 ORDER BY sn ASC");
    EXPECT_EQ(t.statements.findOldestKeepIfPossibleSampleStmt.columnCount, 1);
    // The rows differ in sample_state, 4 against 1, so the filter must leave number 1 alone. run
    // gives a pair: the return code, then the number of rows fetched or changed.
    t.seedSample(1, 4, 1, 0, 0, "");
    t.seedSample(2, 1, 1, 0, 0, "");
    EXPECT_EQ(t.run(t.statements.findOldestKeepIfPossibleSampleStmt, true), std::make_pair(0, 1));
    EXPECT_EQ(t.row.fetchedSn, 1);
}

// One pass per shape takes a single instance through its life: insert, find, update, key change,
// samples, prune, delete. The steps share t.row as parameter and result buffer, so their order
// matters: a later statement reads what an earlier step left there.
TEST(OdbcInstanceStatements, KeyedShapesPrepareAndRun) {
    const Shape shapes[] = {{"one encapsulation", 1, 0, 0, 1},
                            {"encapsulations 1 and 7", 1, 0, 1, 0},
                            {"instances in sn order", 1, 1, 1, 0}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        History t(s);
        WriterHistoryOdbcStatements &st = t.statements;
        // The table holds the builders that take only the context. Those with a second argument,
        // the instance iteration and the instance update, are called by hand after the loop, once
        // for each variant the shape needs.
        const OdbcInstanceStatementsCreate builders[] = {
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
        for (OdbcInstanceStatementsCreate c : builders) {
            ASSERT_EQ(c(&t.h), 1);
        }
        ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(&t.h, 0), 1);
        ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceStatement(&t.h, 0), 1);
        ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceStatement(&t.h, 1), 1);
        // The iteration by number is prepared only for the shape that stores instance numbers,
        // because its text selects the sn column. That column comes last, after
        // lastSourceTimestamp.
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
        // An instance table in number order has one parameter more, the instance's sn: 10 instead
        // of 9.
        EXPECT_EQ(st.insertInstanceStmt.parameterCount, s.inSnOrder != 0 ? 10 : 9);
        EXPECT_EQ(st.updateInstanceAutoStmt.parameterCount, 8);
        EXPECT_EQ(st.updateInstanceKeyStmt.parameterCount, 2);
        EXPECT_EQ(st.pruneLifespanExpiredPerInstanceStmt.parameterCount, 4);
        // The bound is inclusive and the rows come sorted, so the same statement serves a start
        // from an exact hash and, with a parameter of zeros, a start from the smallest one.
        EXPECT_NE(std::strstr(st.selectInstanceIterationStmt.text,
                              "WHERE instance_key_hash >= ? ORDER BY instance_key_hash LIMIT 64"),
                  nullptr);
        // The two finds differ in their blanks: this one keeps two before is_appack, the one per
        // instance keeps one. The expected fragments follow that exactly.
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
        in.instanceSn = {0, 7};
        in.nextDeadline = {5, 6};
        in.aliveTime = {3, 0};
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyToODBCInstance(&t.row, &in), 1);
        EXPECT_EQ(t.run(st.insertInstanceStmt, false), std::make_pair(0, 1));
        // The lookup parameter must be filled before the instance is cleared, since the clearing
        // wipes the hash it is copied from. The 20 bytes are 16 of value and 4 of length.
        std::memcpy(t.row.paramKeyHash, &t.row.instance.keyHash, 20);
        // Clearing up to keyData proves that the values checked next come from the fetched row and
        // not from the insert. The clearing stops before keyData, so that pointer survives.
        std::memset(&t.row.instance, 0, offsetof(WriterHistoryOdbcInstance, keyData));
        EXPECT_EQ(t.run(st.findInstanceStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.instance.registered, 1);
        EXPECT_EQ(t.row.keyDataLengths[0], 12);
        EXPECT_EQ(t.row.fetchedNextDeadlineSec, 5);
        // Times are stored as one 64-bit number with the seconds in the upper half: {3, 0} becomes
        // 3 * 2^32 = 12884901888.
        EXPECT_EQ(t.row.alive, 3LL << 32);
        // The stored hash is the 16 value bytes followed by the length 16 with its high byte
        // first, 00000010. For shapes without numbers the sn column reads as empty.
        EXPECT_EQ(t.db.sqlite("SELECT hex(instance_key_hash), length(key_data_1), sn FROM WI" +
                              std::string(kId)),
                  std::string("42000000000000000000000000000000") + "00000010|12|" +
                      (s.inSnOrder != 0 ? "7" : "") + "\n");

        // The instance stays registered and becomes disposed. From here the finds for disposed
        // instances match it, while those for alive and for unregistered ones give no row, which
        // still counts as success.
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
        // Zeros sort before the stored hash that begins with 42, so the inclusive iteration
        // reaches the one instance.
        std::memset(t.row.paramKeyHash, 0, 20);
        EXPECT_EQ(t.run(st.selectInstanceIterationStmt, true), std::make_pair(0, 1));
        // The iteration has just fetched the instance, so its hash goes back into the parameter
        // that was zeroed for the start value.
        std::memcpy(t.row.paramKeyHash, &t.row.instance.keyHash, 20);
        if (s.inSnOrder != 0) {
            // The start number is inclusive too: 8 lies past the only instance, numbered 7, and
            // gives nothing, while 7 gives that instance.
            t.row.targetSn = 8;
            EXPECT_EQ(t.run(st.selectInstanceIterationBySnStmt, true), std::make_pair(0, 0));
            t.row.targetSn = 7;
            EXPECT_EQ(t.run(st.selectInstanceIterationBySnStmt, true), std::make_pair(0, 1));
            EXPECT_EQ(t.row.fetchedSn, 7);
        }

        // Only the first four bytes count now, "Zbcd", which is 5A626364. The old tail must not
        // survive in the column.
        key[0] = 'Z';
        keys[0].length = 4;
        WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdateKey(&t.row, &in);
        EXPECT_EQ(t.run(st.updateInstanceKeyStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.db.sqlite("SELECT hex(key_data_1) FROM WI" + std::string(kId)), "5A626364\n");

        // The instance's stored hash in hex, 16 value bytes and the length, so that the seeded
        // samples belong to the instance inserted above.
        const char *kh = "4200000000000000000000000000000000000010";
        t.seedSample(1, 4, 1, 10, 5, kh);
        t.seedSample(2, 4, 1, 10, 6, kh);
        t.seedSample(3, 1, 1, 11, 0, kh);
        // Three samples belong to the instance and two of them have sample_state 4, hence 3 rows
        // for the plain find and 2 for the keep-if-possible ones.
        EXPECT_EQ(t.run(st.countInstanceSamplesStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.instance.sampleCount, 3);
        EXPECT_EQ(t.run(st.findOldestInstanceSampleStmt, true), std::make_pair(0, 3));
        EXPECT_EQ(t.run(st.findOldestKeepIfPossibleSampleStmt, true), std::make_pair(0, 2));
        EXPECT_EQ(t.run(st.findOldestKeepIfPossibleInstanceSampleStmt, true), std::make_pair(0, 2));
        // The limit hit exactly: {10, 5} goes, {10, 6} stays.
        t.row.timestampLimitSec = 10;
        t.row.timestampLimitFrac = 5;
        EXPECT_EQ(t.run(st.pruneLifespanExpiredPerInstanceStmt, false), std::make_pair(0, 1));
        // No row changed: success and no row counted, although the
        // fixture's ODBC 3 environment answers "no data".
        EXPECT_EQ(t.run(st.pruneLifespanExpiredStmt, false), std::make_pair(0, 0));
        // Raising the fraction to 6 takes {10, 6}. The sample at {11, 0} is later than the limit
        // and stays, so the delete by instance below has exactly one row left.
        t.row.timestampLimitFrac = 6;
        EXPECT_EQ(t.run(st.pruneLifespanExpiredStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.deleteInstanceSamplesStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.deleteInstanceStmt, false), std::make_pair(0, 1));
        // The instance is gone by now, so the update matches no row and still reports success.
        EXPECT_EQ(t.run(st.updateInstanceAutoStmt, false), std::make_pair(0, 0));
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
    // Long and short lengths alternate, 12 before 0 and 8 before 1, so a length kept from the
    // previous execution would show in the stored keys.
    const int lengths[] = {4, 12, 0, 8, 1};
    for (size_t i = 0; i < std::size(lengths); ++i) {
        // The index becomes the first hash byte. It keeps the rows distinct and makes the order by
        // hash the order of insertion.
        in.keyHash.value[0] = static_cast<unsigned char>(i);
        keys[0].length = lengths[i];
        WriterHistoryOdbcPlugin_copyToODBCInstance(&t.row, &in);
        EXPECT_EQ(t.run(t.statements.insertInstanceStmt, false), std::make_pair(0, 1));
    }
    // A key of length 0 is stored as NULL. group_concat skips NULL values, so without ifnull the
    // result would be 4,12,8,1 and the empty key would go unnoticed.
    EXPECT_EQ(t.db.sqlite("SELECT group_concat(ifnull(length(key_data_1), 'NULL'), ',') FROM "
                          "(SELECT key_data_1 FROM WI" +
                          std::string(kId) + " ORDER BY instance_key_hash)"),
              "4,12,NULL,8,1\n");
}

} // namespace
