// The sample-state, acknowledgement, count and deadline statements: each
// case runs through ODBC and, with its values as literals, through the
// sqlite3 tool on a copy of the same file; both must change the same rows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "odbcStatementFixture.h"
#include "support/logCapture.h"

namespace {

using whtest::History;
using whtest::kId;
using whtest::Shape;

// The sample table of the fixture's writer, used to seed rows and to dump them.
const std::string odbcStateStatementsWs = std::string("WS") + kId;

using Create = int (*)(WriterHistoryOdbcStatementContext *);

// The creators that every test over seeded rows runs. They share one signature and return 1 on
// success. Which text they produce depends on the settings in the context, so those are set before
// the loop over this table.
const Create kAll[] = {
    WriterHistoryOdbcPlugin_createUpdateSamplePayloadStatement,
    WriterHistoryOdbcPlugin_createDeleteSampleStatement,
    WriterHistoryOdbcPlugin_createSetReclaimableStatement,
    WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement,
    WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement,
    WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement,
    WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement,
    WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement,
    WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement,
    WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement,
    WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement,
    WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement,
    WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement,
    WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement,
    WriterHistoryOdbcPlugin_createChangeAppAckStateStatement,
    WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement,
    WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement,
    WriterHistoryOdbcPlugin_createChangeDurAckStateStatement,
    WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement,
    WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement,
    WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement,
    WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement,
    WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement,
    WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement,
    WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement,
    WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement,
    WriterHistoryOdbcPlugin_createEarliestDeadlineStatement,
};

// The stored form of a key hash: 16 bytes beginning with 42, then the length 16 as a big-endian
// word.
const char *kKeyHash = "4200000000000000000000000000000000000010";
const char *kGuidHex = "00000001000000020000000300000004";

// Samples 1..6: states 1,1,2,3,1,4, writer timestamps {10, sn}, virtual
// writer guid 1.2.3.4, is_appack/is_durack 0 for 3 and 4.
void seed(History &t) {
    const int states[] = {1, 1, 2, 3, 1, 4};
    for (int n = 1; n <= 6; ++n) {
        // Both acknowledgement columns get this one value, so the "if ack" statements match
        // samples 1, 2, 5 and 6 and skip 3 and 4.
        const int ack = (n == 3 || n == 4) ? 0 : 1;
        const std::string sql =
            "INSERT INTO " + odbcStateStatementsWs +
            " (sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,virtual_sn,"
            "virtual_guid,instance_key_hash,source_timestamp,writer_timestamp_sec,"
            "writer_timestamp_frac,deadline,flags,bitmap,kind,sample_state,priority,"
            "status_info_flags,is_appack,is_durack) VALUES (" +
            std::to_string(n) + ",0,0,0," + std::to_string(n) + ",X'" + kGuidHex + "',X'" +
            kKeyHash + "',0,10," + std::to_string(n) + ",0,0,0,0," + std::to_string(states[n - 1]) +
            ",0,0," + std::to_string(ack) + "," + std::to_string(ack) + ")";
        ASSERT_TRUE(t.db.exec(sql)) << sql;
    }
    // One registered instance whose next deadline is {20, 5}, the value that now205 meets exactly
    // and now204 misses by one.
    ASSERT_TRUE(t.db.exec("INSERT INTO WI" + std::string(kId) + " VALUES (X'" + kKeyHash +
                          "',1,0,NULL,20,5,0,0,0,NULL)"));
}

// The text with each marker replaced by its literal.
std::string literal(const char *text, const std::vector<std::string> &values) {
    // Takes the values in the order of the markers and inserts them as written, so a blob must
    // arrive as X'...'. Markers beyond the last value stay in the text.
    std::string out;
    size_t v = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '?' && v < values.size()) {
            out += values[v++];
        } else {
            out += *c;
        }
    }
    return out;
}

// One statement under one set of settings. The same parameters are given twice, by fill for the
// bound fields and by literals for the sqlite3 tool, and the two must agree, with the literals in
// marker order.
struct Case {
    const char *name;
    int durability, appAck, durSubs;
    // A pointer to member, because the statement is picked from a History that does not exist
    // until the loop creates it.
    WriterHistoryOdbcStatement WriterHistoryOdbcStatements::*statement;
    void (*fill)(WriterHistoryOdbcRowStorage *);
    std::vector<std::string> literals;
    int rows;
    const char *form; // "UPDATE" or "DELETE"
};

// For the reclaim statements paramSecondSn is the lower bound and paramSn the upper one. Samples 2
// and 5, at the two ends, are both in state 1, and the one row expected shows that one end is left
// out.
void reclaim25(WriterHistoryOdbcRowStorage *r) {
    r->paramSecondSn = 2;
    r->paramSn = 5;
}
void reclaim33(WriterHistoryOdbcRowStorage *r) {
    r->paramSecondSn = 3;
    r->paramSn = 3;
}
// The roles are swapped against reclaim25: paramSn is the lower bound here. From 2 to 4 the
// statement changes samples 3 and 4.
void protocol24(WriterHistoryOdbcRowStorage *r) {
    r->paramSn = 2;
    r->paramSecondSn = 4;
}
// Selects virtual samples 3 to 4 of the seeded writer with both ends included, hence two rows. The
// guid needs its length of 16 beside it.
void virtual34(WriterHistoryOdbcRowStorage *r) {
    const MIGRtpsGuid g{1, 2, 3, 4};
    MIGRtpsGuid_htoncopy(&r->sample.virtualGuid, &g);
    r->paramVirtualGuidLength = 16;
    r->paramVirtualSn = 3;
    r->paramLastVirtualSn = 4;
}
// The limit {10, 2} equals the timestamp of sample 2. Samples 1 and 2 are in state 1 and at or
// before it, so two rows change; sample 5 is in state 1 as well but has {10, 5}.
void keepLimit2(WriterHistoryOdbcRowStorage *r) {
    r->keepDurationLimitSec = 10;
    r->keepDurationLimitFrac = 2;
}
// The new deadline is {30, 0} and the present time {20, 5}, equal to the instance's deadline,
// which already counts as expired.
void now205(WriterHistoryOdbcRowStorage *r) {
    r->paramNextDeadlineSec = 30;
    r->paramNextDeadlineFrac = 0;
    r->paramNowSec = 20;
    r->paramNowFrac = 5;
}
// One fraction earlier than the deadline, so the instance has not expired and no row changes.
void now204(WriterHistoryOdbcRowStorage *r) {
    now205(r);
    r->paramNowFrac = 4;
}

using S = WriterHistoryOdbcStatements;
// The guid as a SQL blob literal for the sqlite3 side.
const std::string G = std::string("X'") + kGuidHex + "'";

TEST(OdbcStateStatements, AgreeWithSqliteOnTheRowsTheyChange) {
    // Seconds appear twice among the time literals because a pair is compared as earlier seconds,
    // or equal seconds and a fraction within the limit. The "if ack" cases that reach just samples
    // 3 and 4 expect 0 rows, as neither is acknowledged; the keep-duration one reaches the
    // acknowledged 1 and 2 and expects 2.
    const Case cases[] = {
        {"reclaim range is half open",
         0,
         0,
         0,
         &S::changeKeepToPossibleForReclaimSnStmt,
         reclaim25,
         {"2", "5"},
         1,
         "DELETE"},
        {"reclaim range, durable: update",
         1,
         0,
         0,
         &S::changeKeepToPossibleForReclaimSnStmt,
         reclaim25,
         {"2", "5"},
         1,
         "UPDATE"},
        {"equal bounds change nothing",
         1,
         0,
         0,
         &S::changeKeepToPossibleForReclaimSnStmt,
         reclaim33,
         {"3", "3"},
         0,
         "UPDATE"},
        {"keep to not elapsed",
         0,
         0,
         0,
         &S::changeKeepToNotElapsedForReclaimSnStmt,
         reclaim25,
         {"2", "5"},
         1,
         "UPDATE"},
        {"elapsed if ack, volatile: delete",
         0,
         1,
         0,
         &S::changeElapsedToKeepIfPossibleIfAckStmt,
         reclaim25,
         {"2", "5"},
         0,
         "DELETE"},
        {"protocol range excludes its lower bound",
         0,
         0,
         1,
         &S::changeDurAckStateForProtocolStmt,
         protocol24,
         {"2", "4"},
         2,
         "UPDATE"},
        {"protocol range if ack",
         1,
         0,
         1,
         &S::changeDurAckStateIfAckForProtocolStmt,
         protocol24,
         {"2", "4"},
         0,
         "UPDATE"},
        {"virtual interval includes both ends",
         0,
         1,
         0,
         &S::changeAppAckStateStmt,
         virtual34,
         {G, "3", "4"},
         2,
         "UPDATE"},
        {"virtual interval dur ack",
         0,
         0,
         1,
         &S::changeDurAckStateStmt,
         virtual34,
         {G, "3", "4"},
         2,
         "UPDATE"},
        {"app ack if ack, durable: update",
         1,
         1,
         0,
         &S::changeAppAckStateIfAckStmt,
         virtual34,
         {G, "3", "4"},
         0,
         "UPDATE"},
        {"keep-duration limit hit exactly",
         0,
         0,
         0,
         &S::changeKeepToElapsedForKeepDurationStmt,
         keepLimit2,
         {"10", "10", "2"},
         2,
         "UPDATE"},
        {"keep duration, volatile: delete",
         0,
         0,
         0,
         &S::changeKeepToPossibleForKeepDurationStmt,
         keepLimit2,
         {"10", "10", "2"},
         2,
         "DELETE"},
        {"keep duration, app ack: update",
         0,
         1,
         0,
         &S::changeKeepToPossibleForKeepDurationStmt,
         keepLimit2,
         {"10", "10", "2"},
         2,
         "UPDATE"},
        {"keep duration if ack, volatile: delete",
         0,
         1,
         1,
         &S::changeKeepToKeepIfPossibleForKeepDurationIfAckStmt,
         keepLimit2,
         {"10", "10", "2"},
         2,
         "DELETE"},
        {"deadline equal to now has expired",
         0,
         0,
         0,
         &S::updateNextDeadlineStmt,
         now205,
         {"30", "0", "20", "20", "5"},
         1,
         "UPDATE"},
        {"deadline after now has not",
         0,
         0,
         0,
         &S::updateNextDeadlineStmt,
         now204,
         {"30", "0", "20", "20", "4"},
         0,
         "UPDATE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        History t({"key", 1, 0, 0, c.appAck});
        // Both settings must be in place before the creators run, since they decide whether a
        // statement becomes an UPDATE or a DELETE.
        t.h.durability = c.durability;
        t.h.durableSubscriptions = c.durSubs;
        for (Create b : kAll) {
            ASSERT_EQ(b(&t.h), 1);
        }
        seed(t);
        const std::filesystem::path copy = t.db.dir / "copy.db";
        // Copied after seeding and before the ODBC run, so both files start from the same rows.
        std::filesystem::copy_file(t.db.file, copy);

        WriterHistoryOdbcStatement &st = t.statements.*c.statement;
        // rfind with position 0 finds the word only at the very start, so this checks how the
        // statement begins.
        EXPECT_EQ(std::string(st.text).rfind(c.form, 0), 0u) << st.text;
        c.fill(&t.row);
        const auto [rc, rows] = t.run(st, false);
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_EQ(rows, c.rows);

        whtest::Database other(copy);
        // changes() counts the rows of the last change on its own connection, so it must run in
        // the same call as the statement.
        const std::string changed =
            other.sqlite(literal(st.text, c.literals) + "; SELECT changes();");
        EXPECT_EQ(changed, std::to_string(c.rows) + "\n") << literal(st.text, c.literals);
        // Writes each sample as its number, a colon, the state and the two acknowledgement flags:
        // sample 3 is seeded as 3:200. Equal counts alone would not show that the same rows
        // changed.
        const std::string dump = "SELECT group_concat(sn || ':' || sample_state || is_appack || "
                                 "is_durack, ' ') FROM (SELECT * FROM " +
                                 odbcStateStatementsWs + " ORDER BY sn)";
        other.sqlite(literal(st.text, c.literals));
        EXPECT_EQ(t.db.sqlite(dump), other.sqlite(dump));
    }
}

TEST(OdbcStateStatements, CountsAndOldestSamples) {
    // With durability and durable subscriptions left as the fixture sets them, this one switch
    // turns setReclaimable from DELETE into UPDATE, which the end of the loop relies on.
    for (const int appAck : {0, 1}) {
        SCOPED_TRACE(appAck);
        History t({"key", 1, 0, 0, appAck});
        for (Create b : kAll) {
            ASSERT_EQ(b(&t.h), 1);
        }
        seed(t);
        S &st = t.statements;
        EXPECT_EQ(t.run(st.countNonReclaimableSamplesStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.nonReclaimableSampleCount, 5);
        EXPECT_EQ(t.run(st.countProtocolUnackedSamplesStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.protocolUnackedSampleCount, 5);
        // Writes one of the 20 bytes. The seeded hash also ends in the length 00000010, so the
        // parameter does not match it and the count is 0.
        std::memcpy(t.row.paramKeyHash, "\x42", 1);
        EXPECT_EQ(t.run(st.countInstanceNonReclaimableSamplesStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.instance.nonReclaimableSampleCount, 0) << "another key hash";
        EXPECT_EQ(t.run(st.findOldestNonReclaimableSampleStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.fetchedSn, 1);
        keepLimit2(&t.row);
        EXPECT_EQ(t.run(st.findOldestNonExpiredSampleStmt, true), std::make_pair(0, 1));
        // The limit {10, 2} rules out samples 1 and 2. Sample 3 has a later timestamp than the
        // limit, yet 4 is returned: apart from their numbers and timestamps, the two rows differ
        // in sample_state.
        EXPECT_EQ(t.row.fetchedSn, 4);
        EXPECT_EQ(t.row.fetchedWriterTimestampFrac, 4);
        now205(&t.row);
        EXPECT_EQ(t.run(st.lastInstanceDeadlineExpiredStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.earliestDeadlineStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.row.fetchedNextDeadlineSec, 20);
        t.row.paramSn = 6;
        // Changes the row of sample 6 in both forms: as an UPDATE the row stays and the delete
        // below finds it, as a DELETE it is gone and the delete finds 0.
        EXPECT_EQ(t.run(st.setReclaimableStmt, false).second, 1);
        t.row.targetSn = 6;
        EXPECT_EQ(t.run(st.deleteSampleStmt, false).second, appAck != 0 ? 1 : 0)
            << "deleted already by the DELETE form";
        // Without application acknowledgement the is_appack term is left out and two spaces remain
        // after WHERE; the check depends on that exact spacing.
        EXPECT_NE(
            std::strstr(st.countNonReclaimableSamplesStmt.text,
                        appAck != 0 ? "WHERE is_appack = 0 OR is_durack=0" : "WHERE  is_durack=0"),
            nullptr);
    }
}

// A unary plus makes the column an expression for SQLite's planner, which then cannot use an index
// on it. I1 is the index on sample_state, so its name must be missing from the plan. The plan
// needs no rows, so nothing is seeded.
TEST(OdbcStateStatements, PlusKeepsTheRangeOffTheStateIndex) {
    History t({"key", 1, 0, 0, 0});
    ASSERT_EQ(
        WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement(
            &t.h),
        1);
    const std::string text = t.statements.changeKeepToNotElapsedForReclaimSnStmt.text;
    EXPECT_NE(text.find("WHERE +sample_state=1"), std::string::npos);
    // The sqlite3 tool has nothing bound to the markers, so the bounds go in as literals. The
    // numbers affect the plan text very little; what matters is the index name in it.
    const std::string plan = t.db.sqlite("EXPLAIN QUERY PLAN " + literal(text.c_str(), {"2", "5"}));
    EXPECT_EQ(plan.find("I1"), std::string::npos) << plan;
    std::string bare = text;
    // Removes the first plus in the text, the one before sample_state, and leaves the rest alone.
    // The plan must then name I1, which proves that the plus is what kept the index out.
    bare.erase(bare.find('+'), 1);
    const std::string barePlan =
        t.db.sqlite("EXPLAIN QUERY PLAN " + literal(bare.c_str(), {"2", "5"}));
    EXPECT_NE(barePlan.find("I1"), std::string::npos) << barePlan;
}

TEST(OdbcStateStatements, PayloadRewriteKeepsItsLength) {
    History t({"key", 1, 0, 0, 0});
    ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateSamplePayloadStatement(&t.h), 1);
    // Compares the whole text, so it spells out the id instead of using kId and must change with
    // it.
    EXPECT_STREQ(t.statements.updateSamplePayloadStmt.text,
                 "UPDATE WSABCDEFGHIJKLMNOPQRSTUV012345 SET user_data_1 = ? WHERE sn = ?");
    seed(t);
    // Rewrites one row three times: 40 bytes, then fewer, then -1 for NULL. A length kept from the
    // run before would leave 40 or 4 behind.
    for (const int length : {40, 4, -1}) {
        t.row.userDataLengths[0] = length;
        t.row.paramSn = 2;
        EXPECT_EQ(t.run(t.statements.updateSamplePayloadStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.db.sqlite("SELECT ifnull(length(user_data_1), 'NULL') FROM " +
                              odbcStateStatementsWs + " WHERE sn=2"),
                  (length < 0 ? std::string("NULL") : std::to_string(length)) + "\n");
    }
}

} // namespace

namespace {

// Which form a statement takes, from keeps-samples (durability), application
// acknowledgement and durable subscriptions.
struct Form {
    WriterHistoryOdbcStatement WriterHistoryOdbcStatements::*statement;
    // A plain function pointer, which a lambda without captures converts to. It returns true where
    // the UPDATE form is expected and false for DELETE.
    bool (*update)(bool keeps, bool appAck, bool durSubs);
};

// There are three rules. setReclaimable ignores durable subscriptions, the other "to possible"
// statements become UPDATE when any of the three settings is on, and the "if ack" ones look at
// durability alone. With just application acknowledgement on, changeKeepToPossible is an UPDATE
// while changeKeepToKeepIfPossible is still a DELETE.
const Form kForms[] = {
    {&S::setReclaimableStmt, [](bool k, bool a, bool) { return k || a; }},
    {&S::changeElapsedToPossibleForReclaimSnStmt,
     [](bool k, bool a, bool d) { return k || a || d; }},
    {&S::changeKeepToPossibleForReclaimSnStmt, [](bool k, bool a, bool d) { return k || a || d; }},
    {&S::changeKeepToPossibleForKeepDurationStmt,
     [](bool k, bool a, bool d) { return k || a || d; }},
    {&S::changeNotElapsedToPossibleForKeepDurationStmt,
     [](bool k, bool a, bool d) { return k || a || d; }},
    {&S::changeElapsedToKeepIfPossibleIfAckStmt, [](bool k, bool, bool) { return k; }},
    {&S::changeKeepToKeepIfPossibleIfAckStmt, [](bool k, bool, bool) { return k; }},
    {&S::changeKeepToKeepIfPossibleForKeepDurationIfAckStmt, [](bool k, bool, bool) { return k; }},
    {&S::changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt,
     [](bool k, bool, bool) { return k; }},
    {&S::changeAppAckStateIfAckStmt, [](bool k, bool, bool) { return k; }},
    {&S::changeDurAckStateIfAckStmt, [](bool k, bool, bool) { return k; }},
    {&S::changeDurAckStateIfAckForProtocolStmt, [](bool k, bool, bool) { return k; }},
};

} // namespace

// The whole grid, in both kinds of environment: each statement has the form
// its settings give, and changing no row is a success with a count of 0.
TEST(OdbcStateStatements, UpdateOrDeleteFormsOverTheWholeGrid) {
    for (const bool odbc2 : {false, true}) {
        // Each bit is one setting: 5 is binary 101, so durability and durable subscriptions are on
        // and application acknowledgement is off.
        for (int bits = 0; bits < 8; ++bits) {
            const bool keeps = (bits & 1) != 0, appAck = (bits & 2) != 0, durSubs = (bits & 4) != 0;
            SCOPED_TRACE(std::string(odbc2 ? "ODBC 2" : "ODBC 3") + " durability " +
                         std::to_string(keeps) + " app ack " + std::to_string(appAck) +
                         " durable subscriptions " + std::to_string(durSubs));
            // Application acknowledgement is part of the shape, so it goes in when the tables are
            // made; the other two settings belong to the context and are set before the creators
            // run.
            History t({"key", 1, 0, 0, appAck ? 1 : 0}, odbc2);
            t.h.durability = keeps ? 1 : 0;
            t.h.durableSubscriptions = durSubs ? 1 : 0;
            for (Create b : kAll) {
                ASSERT_EQ(b(&t.h), 1);
            }
            // Gives the statements over a virtual interval a complete guid parameter, including
            // its length. The tables are empty, so no values could match a row.
            virtual34(&t.row);
            for (const Form &f : kForms) {
                WriterHistoryOdbcStatement &st = t.statements.*f.statement;
                ASSERT_NE(st.handle, nullptr) << st.text;
                const char *form = f.update(keeps, appAck, durSubs) ? "UPDATE" : "DELETE";
                EXPECT_EQ(std::string(st.text).rfind(form, 0), 0u) << st.text;
                // A driver may answer SQL_NO_DATA when an update or delete touches no row. What
                // run returns must still be 0 here, with a count of 0.
                EXPECT_EQ(t.run(st, false), std::make_pair(0, 0)) << st.text;
            }
        }
    }
}

namespace {

// The counters are global because the driver entry is a plain function pointer and cannot carry a
// test's own state. Tests using them must set them to 0 first.
std::atomic<int> g_commits{0};
std::atomic<int> g_rollbacks{0};

// Counts the call and then passes it on, so the transaction really ends. Every kind other than
// SQL_COMMIT is counted as a rollback.
SQLRETURN countingTransact(SQLHENV e, SQLHDBC c, SQLUSMALLINT kind) {
    ++(kind == SQL_COMMIT ? g_commits : g_rollbacks);
    return SQLTransact(e, c, kind);
}

// Fails without calling the driver, so the statement handle itself stays in the state it had.
SQLRETURN failingPrepare(SQLHSTMT, SQLCHAR *, SQLINTEGER) {
    return SQL_ERROR;
}

} // namespace

// A statement of the manual-commit connection commits after its prepare and
// rolls the connection back when the prepare fails.
TEST(OdbcStateStatements, AFailedPrepareRollsBack) {
    History t({"key", 1, 0, 0, 0});
    // Installed after the History is built, so transactions from its set-up are not counted. The
    // next two lines clear what another test may have left.
    t.db.connection.odbcDriver.transact = countingTransact;
    g_commits = 0;
    g_rollbacks = 0;
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSetReclaimableStatement(&t.h), 1);
    EXPECT_EQ(g_commits.load(), 1);
    EXPECT_EQ(g_rollbacks.load(), 0);
    // From here every prepare on this connection fails, until the real function is put back at the
    // end.
    t.db.connection.odbcDriver.prepare = failingPrepare;
    g_commits = 0;
    // Must exist before the failing call, since it has to catch the message that call writes.
    pavo::test::LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // Builds a different statement from the first one, so the prepare is not attempted on one that
    // already succeeded.
    EXPECT_EQ(
        WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement(&t.h),
        0);
    EXPECT_EQ(g_commits.load(), 0);
    // The counter was not cleared again after the first part, where it was checked to be 0, so
    // this one rollback comes from the failed prepare.
    EXPECT_EQ(g_rollbacks.load(), 1);
    EXPECT_TRUE(log.contains("prepare statement")) << log.all();
    // Put back before t goes out of scope, so later use of the connection finds the real function.
    t.db.connection.odbcDriver.prepare = SQLPrepare;
}
