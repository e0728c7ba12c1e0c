// The database writer history's tables against a real SQLite file through
// the ODBC driver manager.
#include <gtest/gtest.h>

#include <string>

#include "odbc/OdbcRow.h"
#include "whFixture.h"

namespace {

// Ends the name of every table and index except WH, so the expected names below are built from it.
const char *const kId = "ABCDEFGHIJKLMNOPQRSTUV012345";

// The base shape the other two extend. Its sizes come back as column widths: 1000 in user_data_1
// VARBINARY(1000) and 64 in protocol_parameters VARBINARY(64).
WriterHistoryOdbcShape noKey() {
    WriterHistoryOdbcShape s{};
    s.encapsulationCount = 1;
    s.encapsulationId[0] = 1;
    s.sampleUserDataSize[0] = 1000;
    s.sampleInlineQosDataSize = 64;
    return s;
}
WriterHistoryOdbcShape keyedOne() {
    WriterHistoryOdbcShape s = noKey();
    s.keyed = 1;
    // Becomes the width of key_data_1 in the instance table, VARBINARY(12).
    s.instanceKeyDataSize[0] = 12;
    return s;
}
// Sets just the id of the second encapsulation and leaves its sizes at 0. The tables are expected
// to equal those of keyedOne, with one payload column and one key column.
WriterHistoryOdbcShape keyedTwo() {
    WriterHistoryOdbcShape s = keyedOne();
    s.encapsulationCount = 2;
    s.encapsulationId[1] = 7;
    return s;
}

// Ties a statement context to a database for one round of table creation. It keeps a reference to
// the database, which must outlive it, and h points to the shape copied into this object, which is
// why copying is deleted: a copied context would point into the old object.
struct Schema {
    whtest::Database &db;
    WriterHistoryOdbcShape shape;
    WriterHistoryOdbcStatementContext h{};
    SQLHSTMT stmt = nullptr;

    Schema(whtest::Database &d, const WriterHistoryOdbcShape &s, int restore = 0)
        : db(d), shape(s) {
        // The handle belongs to the connection of db, so it has to be dropped before the database
        // closes. Declaring the Schema after the Database gives that order.
        SQLAllocStmt(db.dbc, &stmt);
        h.connection = &db.connection;
        h.autocommitConnection = db.dbc;
        std::snprintf(h.writerId, sizeof h.writerId, "%s", kId);
        h.shape = &shape;
        h.restore = restore;
        // Comes back as the width of ack_sn_interval_list, VARBINARY(2048).
        h.durableSubscriptionMaxIntervals = 2048;
        h.dbmsKind = WRITER_HISTORY_ODBC_DBMS_SQLITE;
        h.dstOrderKind = 1;
        h.dstOrderScope = 0;
        h.hStmt = stmt;
    }
    ~Schema() { SQLFreeStmt(stmt, SQL_DROP); }
    Schema(const Schema &) = delete;
    Schema &operator=(const Schema &) = delete;

    // Stops at the first step that does not return 1, leaving the later tables uncreated. The WH
    // table must come before its row, and the instance table is made for a keyed shape only.
    bool createAll() {
        return WriterHistoryOdbcPlugin_createWriterHistoryTable(&h) == 1 &&
               WriterHistoryOdbcPlugin_createWriterHistoryRow(&h) == 1 &&
               (shape.keyed == 0 || WriterHistoryOdbcPlugin_createInstanceTable(&h) == 1) &&
               WriterHistoryOdbcPlugin_createSampleTable(&h) == 1 &&
               WriterHistoryOdbcPlugin_createDurSubTable(&h) == 1;
    }
};

// Gives each column as name, type, notnull and pk, where pk is the place in the primary key
// counted from 1, or 0 outside it. So "sn BIGINT 1 1" is a NOT NULL column that is first in the
// key. A table that does not exist has no rows to join and gives an empty line.
std::string columns(whtest::Database &db, const std::string &table) {
    return db.sqlite("SELECT group_concat(name || ' ' || type || ' ' || \\\"notnull\\\" || ' ' "
                     "|| pk, ',') FROM pragma_table_info('" +
                     table + "')");
}
// Gives each index as name, unique flag and columns. Origin 'c' keeps those made by CREATE INDEX
// and leaves out the ones SQLite adds for a primary key. The inner ORDER BY makes the result
// independent of creation order.
std::string indexes(whtest::Database &db, const std::string &table) {
    return db.sqlite("SELECT group_concat(il.name || ':' || il.\\\"unique\\\" || ':' || "
                     "(SELECT group_concat(name) FROM pragma_index_info(il.name)), ' ') FROM "
                     "(SELECT * FROM pragma_index_list('" +
                     table + "') WHERE origin = 'c' ORDER BY name) il");
}

TEST(OdbcSchema, TablesAndIndexesPerShape) {
    const std::string id = kId;
    const std::string wsHead =
        "sn BIGINT 1 1,set_first_sn BIGINT 1 0,group_set_first_sn BIGINT 1 "
        "0,coherent_set_sample_count INT 1 0,virtual_sn BIGINT 1 0,virtual_guid BINARY(16) 0 0,";
    const std::string wsTail =
        "source_timestamp BIGINT 1 0,writer_timestamp_sec BIGINT 1 0,writer_timestamp_frac BIGINT "
        "1 0,deadline BIGINT 1 0,flags TINYINT 1 0,user_data_1 VARBINARY(1000) 0 "
        "0,protocol_parameters VARBINARY(64) 0 0,bitmap INT 1 0,kind TINYINT 1 0,sample_state "
        "TINYINT 1 0,priority INT 1 0,status_info_flags INT 1 0,source_guid BINARY(16) 0 "
        "0,related_source_guid BINARY(16) 0 0,related_reader_guid BINARY(16) 0 0,is_appack "
        "TINYINT 1 0,is_durack TINYINT 1 0\n";
    // Sits between head and tail in the keyed tables, so its place in the column order is checked
    // too.
    const std::string keyHash = "instance_key_hash BINARY(20) 1 0,";
    const std::string wi =
        "instance_key_hash BINARY(20) 1 1,registered INT 1 0,disposed INT 1 0,key_data_1 "
        "VARBINARY(12) 0 0,next_deadline_sec BIGINT 1 0,next_deadline_frac BIGINT 1 0,dispose "
        "BIGINT 1 0,alive BIGINT 1 0,lastSourceTimestamp BIGINT 1 0,sn BIGINT 0 0\n";
    // The keyed sample table has one index more, I2 on instance_key_hash. I3 belongs to the
    // instance table and is checked separately.
    const std::string wsIndexKeyed =
        "I1" + id + ":0:sample_state I2" + id + ":0:instance_key_hash I4" + id +
        ":0:virtual_guid,virtual_sn I6" + id + ":0:is_appack,is_durack,sample_state\n";
    const std::string wsIndexUnkeyed = "I1" + id + ":0:sample_state I4" + id +
                                       ":0:virtual_guid,virtual_sn I6" + id +
                                       ":0:is_appack,is_durack,sample_state\n";
    const struct {
        const char *name;
        WriterHistoryOdbcShape shape;
        std::string ws, wi, wsIndexes;
    } cases[] = {
        {"no key", noKey(), wsHead + wsTail, "\n", wsIndexUnkeyed},
        {"key, one encapsulation", keyedOne(), wsHead + keyHash + wsTail, wi, wsIndexKeyed},
        {"key, encapsulations 1 and 7", keyedTwo(), wsHead + keyHash + wsTail, wi, wsIndexKeyed},
    };
    for (const auto &c : cases) {
        whtest::Database db;
        Schema s(db, c.shape);
        ASSERT_TRUE(s.createAll()) << c.name;
        EXPECT_EQ(columns(db, "WS" + id), c.ws) << c.name;
        EXPECT_EQ(columns(db, "WI" + id), c.wi) << c.name;
        EXPECT_EQ(indexes(db, "WS" + id), c.wsIndexes) << c.name;
        if (c.shape.keyed != 0) {
            EXPECT_EQ(indexes(db, "WI" + id), "I3" + id + ":0:registered\n");
        }
        EXPECT_EQ(columns(db, "DS" + id),
                  "ds_name VARCHAR(256) 0 1,dw_virtual_guid BINARY(16) 0 2,last_proto_ack_sn "
                  "BIGINT 0 0,ack_sn_interval_list VARBINARY(2048) 0 0\n");
        // The row as first written: no token was given, so the length is 0 and both token columns
        // are NULL, while the order kind 1 comes from the context.
        EXPECT_EQ(db.sqlite("SELECT id, last_available_sn, last_source_timestamp, "
                            "crypto_tokens_length, typeof(crypto_tokens), "
                            "typeof(key_revision_crypto_tokens), source_dst_order_kind FROM WH"),
                  id + "|0|0|0|null|null|1\n");
    }
}

// In both kinds of environment: SQLite names an existing table S1000 in the
// library's own (ODBC 2) one and HY000 in an ODBC 3 one.
TEST(OdbcSchema, CreatingTwiceDropsOrKeeps) {
    const std::string id = kId;
    // Bit 0 chooses restoring and bit 1 the environment: run 2 drops the tables under ODBC 2, run
    // 3 keeps them there.
    for (const int run : {0, 1, 2, 3}) {
        const int restore = run & 1;
        const bool odbc2 = (run & 2) != 0;
        SCOPED_TRACE(odbc2 ? "ODBC 2" : "ODBC 3");
        whtest::Database db({}, odbc2);
        {
            // The inner block drops the first statement handle before the tables are edited and
            // created again.
            Schema first(db, keyedOne());
            ASSERT_TRUE(first.createAll());
        }
        // All three values differ from those of a new row, 0, 0 and 1, so a kept row can be told
        // from a rewritten one.
        ASSERT_TRUE(db.exec("UPDATE WH SET last_available_sn=9, last_source_timestamp=3, "
                            "source_dst_order_kind=5"));
        // The values go by position, so they must follow the column order of the instance table,
        // with sn last.
        ASSERT_TRUE(db.exec("INSERT INTO WI" + id + " VALUES (X'00',1,0,NULL,0,0,0,0,0,NULL)"));
        ASSERT_TRUE(db.exec("INSERT INTO DS" + id + " VALUES ('d',X'00',1,NULL)"));
        ASSERT_TRUE(
            db.exec("INSERT INTO WS" + id +
                    " (sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,"
                    "virtual_sn,instance_key_hash,source_timestamp,writer_timestamp_sec,"
                    "writer_timestamp_frac,deadline,flags,bitmap,kind,sample_state,priority,"
                    "status_info_flags,is_appack,is_durack) VALUES "
                    "(4,0,0,0,4,X'00',0,0,0,0,0,0,0,0,0,0,0,0)"));

        Schema again(db, keyedOne(), restore);
        char token[] = "tok";
        again.h.cryptoTokens = token;
        // Counts the three letters without the terminating zero; hex 746F6B is "tok".
        again.h.cryptoTokensLength = 3;
        ASSERT_TRUE(again.createAll()) << restore;
        EXPECT_EQ(again.h.tablesRestored, restore);
        const std::string counts =
            db.sqlite("SELECT (SELECT count(*) FROM WI" + id + "), (SELECT count(*) FROM WS" + id +
                      "), (SELECT count(*) FROM DS" + id + ")");
        EXPECT_EQ(counts, restore != 0 ? "1|1|1\n" : "0|0|0\n") << restore;
        // A kept WH row is left as it was, so the token passed in is not stored and the length
        // stays 0. A new row takes both the token and the order kind from the context.
        EXPECT_EQ(db.sqlite("SELECT last_available_sn, last_source_timestamp, "
                            "crypto_tokens_length, hex(crypto_tokens), source_dst_order_kind "
                            "FROM WH"),
                  restore != 0 ? "9|3|0||5\n" : "0|0|3|746F6B|1\n")
            << restore;
    }
}

TEST(OdbcSchema, RestoreRefusesTheOtherKeyedness) {
    // Tried both ways, since the stored table may have the key hash column too many or lack it.
    const struct {
        WriterHistoryOdbcShape stored, restored;
    } cases[] = {{noKey(), keyedOne()}, {keyedOne(), noKey()}};
    for (const auto &c : cases) {
        whtest::Database db;
        {
            Schema first(db, c.stored);
            ASSERT_TRUE(first.createAll());
        }
        Schema again(db, c.restored, 1);
        EXPECT_EQ(WriterHistoryOdbcPlugin_createSampleTable(&again.h), 0) << c.restored.keyed;
        // A dropped table would make the query fail and print nothing. The empty table that is
        // still there prints 0.
        EXPECT_NE(db.sqlite("SELECT count(*) FROM WS" + std::string(kId)), "") << "nothing dropped";
    }
}

TEST(OdbcSchema, DurableSubscriptionTableDroppedSilently) {
    whtest::Database db;
    Schema s(db, noKey());
    // With 1 as the last argument a missing table counts as success; with 0 it is a failure.
    EXPECT_EQ(WriterHistoryOdbcPlugin_dropDurSubTable(&s.h, 1), 1) << "absent, no report";
    EXPECT_EQ(WriterHistoryOdbcPlugin_dropDurSubTable(&s.h, 0), 0) << "absent, reported";
    ASSERT_EQ(WriterHistoryOdbcPlugin_createDurSubTable(&s.h), 1);
    EXPECT_EQ(WriterHistoryOdbcPlugin_dropDurSubTable(&s.h, 1), 1);
    EXPECT_EQ(
        db.sqlite("SELECT count(*) FROM sqlite_master WHERE name='DS" + std::string(kId) + "'"),
        "0\n");
}

// SQLite reports every failure as the same general SQLSTATE: a CREATE that
// fails for another reason than an existing table must fail.
TEST(OdbcSchema, OtherCreateFailuresFail) {
    const std::string id = kId;
    for (const bool odbc2 : {false, true}) {
        SCOPED_TRACE(odbc2 ? "ODBC 2" : "ODBC 3");
        whtest::Database db({}, odbc2);
        ASSERT_TRUE(db.exec("CREATE TABLE other (a INT)"));
        // Tables and indexes share one set of names in SQLite, so an index called WS plus the id
        // blocks the CREATE TABLE although no such table exists.
        ASSERT_TRUE(db.exec("CREATE INDEX WS" + id + " ON other (a)"));
        ASSERT_TRUE(db.exec("CREATE INDEX WI" + id + " ON other (a)"));
        Schema s(db, keyedOne());
        EXPECT_EQ(WriterHistoryOdbcPlugin_createSampleTable(&s.h), 0);
        EXPECT_EQ(WriterHistoryOdbcPlugin_createInstanceTable(&s.h), 0);

        // Replaces the id after the constructor has set it. The quote would end a string inside
        // the SQL text, so the create must return 0.
        std::snprintf(s.h.writerId, sizeof s.h.writerId, "%s", "bad'id");
        EXPECT_EQ(WriterHistoryOdbcPlugin_createSampleTable(&s.h), 0)
            << "an unchecked id is refused";
    }
}

} // namespace

namespace {

// A file the connection may only read: the CREATE fails for a reason other
// than an existing table, and so must the operation.
TEST(OdbcSchema, ReadOnlyFileFails) {
    whtest::Database db;
    ASSERT_TRUE(db.exec("CREATE TABLE other (a INT)"));
    // Opens the same file through a URI that asks for read-only mode; db has to create the file
    // first, because this mode does not.
    whtest::Database readOnly(std::filesystem::path("file:" + db.file.string() + "?mode=ro"));
    // Not every driver honours the mode. If the probe table can be created, the file is writable
    // and the checks below would mean nothing.
    if (readOnly.exec("CREATE TABLE probe (a INT)")) {
        GTEST_SKIP() << "the driver opened the file for writing";
    }
    Schema s(readOnly, keyedOne());
    EXPECT_EQ(WriterHistoryOdbcPlugin_createWriterHistoryTable(&s.h), 0);
    EXPECT_EQ(WriterHistoryOdbcPlugin_createSampleTable(&s.h), 0);
}

} // namespace
