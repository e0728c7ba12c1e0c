// The sample statements of the database writer history against a real
// SQLite file: what they store, what they load, and their counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbcStatementFixture.h"

namespace {

using whtest::History;
using whtest::kId;
using whtest::Shape;

// Names the sample table: WS followed by the writer id, the same name the statements carry in
// their text, so the raw SQL below reads the rows that ODBC wrote.
const std::string ws = std::string("WS") + kId;

// Holds one sample together with all the memory it points to. The pointers set in the constructor
// lead into the object itself, so a copy would still refer to the buffers of the object it was
// copied from; declare it in place and pass it by reference.
struct OdbcSampleStatementsSample {
    WriterHistoryOdbcSample s{};
    MIGGeneratorSerializedData data[2]{};
    std::vector<char> payload = std::vector<char>(1000, 'p');
    char pp[64] = {};
    char snap[64] = {};

    OdbcSampleStatementsSample() {
        s.userData = data;
        data[0].encapsulationId = 1;
        data[1].encapsulationId = 7;
        // Gives the pointer but leaves the length as initialised, so a sample that is stored
        // without more set-up has NULL in protocol_parameters.
        s.protocolParameters.pointer = pp;
        s.protocolParametersSnapshot.pointer = snap;
    }
    // Sets the first payload only. A negative length gives an empty buffer with no pointer, while
    // 0 keeps the pointer; both end as NULL in the table. The length must not exceed the 1000
    // bytes of payload, because the buffer refers to that vector and copies nothing.
    void payloadOf(int length) {
        data[0].buffer = length < 0 ? REDABuffer{} : REDABuffer{length, payload.data()};
    }
};

// Builds the statements for the shape and settings t has at this moment, so these must be set
// first. A failed ASSERT here leaves this helper but not the calling test, which then goes on with
// statements that were not built.
void buildAll(History &t) {
    WriterHistoryOdbcStatements &st = t.statements;
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectSampleStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectNextRelevantStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectSamplePerInstanceStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(&t.h, 0), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(&t.h, 1), 1);
    // The last argument selects the form: 1 gives WHERE sn = ? without a LIMIT, 0 gives the
    // ordered batch from sn upwards that the last test builds.
    ASSERT_EQ(WriterHistoryOdbcPlugin_createFindSampleStatement(&t.h, &st.findSampleStmt, 1), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createInsertSampleStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateSampleStatement(&t.h), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement(&t.h), 1);
    if (t.shape.keyed != 0) {
        ASSERT_EQ(WriterHistoryOdbcPlugin_createGetSampleInstanceStatement(&t.h), 1);
    }
}

// Inserts the sample with sequence number n.
void insert(History &t, OdbcSampleStatementsSample &in, int64_t n) {
    WriterHistoryOdbcPlugin_copyToODBCSample(&t.row, &in.s);
    // Must follow the copy: the stored sn is taken from paramSn and not from the sample. The
    // payload test leaves the sample's own sn at zero and still gets rows 1 to 6.
    t.row.paramSn = n;
    EXPECT_EQ(t.run(t.statements.insertSampleStmt, false), std::make_pair(0, 1)) << n;
}

TEST(OdbcSampleStatements, ShapesStoreAndLoadTheConversions) {
    const Shape shapes[] = {{"no key", 0, 0, 0, 0},
                            {"one encapsulation", 1, 0, 0, 1},
                            {"encapsulations 1 and 7", 1, 0, 1, 0},
                            {"instances in sn order", 1, 1, 1, 0}};
    for (const Shape &sh : shapes) {
        SCOPED_TRACE(sh.name);
        History t(sh);
        buildAll(t);
        WriterHistoryOdbcStatements &st = t.statements;
        const int keyed = sh.keyed;
        // A table without a key has 23 columns and a keyed one adds instance_key_hash, making 24.
        // A second encapsulation adds none. The update below has 8 parameters in either case.
        EXPECT_EQ(st.insertSampleStmt.parameterCount, 23 + keyed);
        EXPECT_EQ(st.findSampleStmt.columnCount, 23 + keyed);
        EXPECT_EQ(st.updateSampleStmt.parameterCount, 8);
        EXPECT_NE(
            std::strstr(st.selectSampleIterationStmt.text, "WHERE sn>= ? ORDER BY sn ASC LIMIT 64"),
            nullptr);
        EXPECT_NE(
            std::strstr(st.selectVirtualSampleIterationStmt.text,
                        "virtual_guid= ? AND virtual_sn >= ? ORDER BY virtual_sn ASC LIMIT 64"),
            nullptr);
        EXPECT_NE(std::strstr(st.findSampleStmt.text, "WHERE sn = ? "), nullptr);
        EXPECT_EQ(std::strstr(st.findSampleStmt.text, "LIMIT"), nullptr);

        OdbcSampleStatementsSample in;
        MIGGeneratorSample &g = in.s.parent.generatorSample;
        g.sn = {1, 5};
        g.virtualSn = {1, 5};
        // A sequence number is stored as high * 2^32 + low with a signed high part. Here -1 *
        // 4294967296 + 4294967295 gives -1, and sn {1, 5} gives 4294967301.
        in.s.setFirstSn = {-1, 0xFFFFFFFFu};
        in.s.groupSetFirstSn = {0, 2};
        g.keyHash.length = 16;
        g.keyHash.value[0] = 0xAA;
        // This time does not survive the round trip unchanged: it is stored as -1 and loads as
        // seconds 4294967295 with fraction 0xFFFFFFFF. The deadline below is stored as -2 and
        // loads with fraction 0xFFFFFFFE. The writer timestamp has a column for each part, so {-3,
        // 7} comes back as it was.
        g.sourceTimestamp = {-1, 0};
        in.s.parent.writerTimestamp = {-3, 7};
        in.s.deadline = {4294967295LL, 0};
        g.flags = 0x81;
        in.s.virtualGuid = MIGRtpsGuid{1, 2, 3, 4};
        // An all-zero guid is stored as NULL and loads as zeros again. The other guids are stored
        // as four big-endian words, so {0, 0, 0, 9} ends in 00000009.
        in.s.sourceGuid = MIGRtpsGuid{};
        in.s.relatedReaderGuid = MIGRtpsGuid{0, 0, 0, 9};
        in.s.bitmap = -1;
        in.s.parent.kind = 2;
        in.s.sampleState = 4;
        in.s.isDurAck = 1;
        in.payloadOf(0);
        insert(t, in, (1LL << 32) + 5);
        // The driver stores the TINYINT flag byte unsigned; it loads back
        // as the same byte.
        EXPECT_EQ(t.db.sqlite("SELECT sn, set_first_sn, group_set_first_sn, source_timestamp, "
                              "writer_timestamp_sec, writer_timestamp_frac, deadline, flags, "
                              "typeof(user_data_1), typeof(protocol_parameters), "
                              "typeof(source_guid), hex(related_reader_guid), hex(virtual_guid), "
                              "bitmap, kind, sample_state, is_durack FROM " +
                              ws),
                  "4294967301|-1|2|-1|-3|7|-2|129|null|null|null|"
                  "00000000000000000000000000000009|00000001000000020000000300000004|-1|2|4|1\n");
        if (keyed != 0) {
            // The 20 bytes are the 16 of the hash followed by its length as a big-endian word: AA,
            // fifteen zero bytes, then 00000010 for 16.
            EXPECT_EQ(t.db.sqlite("SELECT hex(instance_key_hash) FROM " + ws),
                      "AA00000000000000000000000000000000000010\n");
        }

        // Loaded back through the find statement.
        t.row.targetSn = (1LL << 32) + 5;
        ASSERT_EQ(WriterHistoryOdbcStatement_execute(&t.h, &st.findSampleStmt), 0);
        ASSERT_EQ(SQLFetch(st.findSampleStmt.handle), 0);
        // Closes the cursor but keeps the statement prepared. The fetched values stay in the bound
        // fields of t.row, which is where the two copies below take them from.
        SQLFreeStmt(st.findSampleStmt.handle, SQL_CLOSE);
        WriterHistoryOdbcPlugin_copyBigintsToSample(&t.row, &t.row.sample);
        // A second, empty sample receives the load, so the checks see what the copy wrote and not
        // what was left in the input.
        OdbcSampleStatementsSample out;
        ASSERT_EQ(WriterHistoryOdbcPlugin_copyFromODBCSample(&t.row, &out.s), 1);
        const MIGGeneratorSample &o = out.s.parent.generatorSample;
        EXPECT_EQ(o.sn.high, 1);
        EXPECT_EQ(o.sn.low, 5u);
        EXPECT_EQ(out.s.setFirstSn.high, -1);
        EXPECT_EQ(o.sourceTimestamp.sec, 4294967295LL);
        EXPECT_EQ(o.sourceTimestamp.frac, 0xFFFFFFFFu);
        EXPECT_EQ(out.s.parent.writerTimestamp.sec, -3);
        EXPECT_EQ(out.s.parent.writerTimestamp.frac, 7u);
        EXPECT_EQ(out.s.deadline.frac, 0xFFFFFFFEu);
        EXPECT_EQ(o.flags, 0x81);
        EXPECT_EQ(out.s.virtualGuid.objectId, 4u);
        EXPECT_EQ(out.s.relatedReaderGuid.objectId, 9u);
        EXPECT_EQ(out.s.sourceGuid.objectId, 0u);
        EXPECT_EQ(out.data[0].buffer.pointer, nullptr) << "a NULL payload loads empty";
        EXPECT_EQ(out.s.bitmap, -1);
        EXPECT_EQ(out.s.sampleState, 4);
        if (keyed != 0) {
            EXPECT_EQ(o.keyHash.length, 16);
            EXPECT_EQ(o.keyHash.value[0], 0xAA);
        }

        // The changeable fields written back, and the WH row.
        t.row.sample.parent.generatorSample.flags = 3;
        t.row.sample.bitmap = 7;
        t.row.sample.sampleState = 2;
        // In ODBC a length of -1 is SQL_NULL_DATA, so the update sends NULL for the protocol
        // parameters whatever the buffer holds.
        t.row.protocolParametersLength = -1;
        t.row.paramSn = (1LL << 32) + 5;
        // The new deadline is taken from this parameter field and not from row.sample, unlike the
        // flags, bitmap and state set above.
        t.row.paramDeadline = 99;
        EXPECT_EQ(t.run(st.updateSampleStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.db.sqlite("SELECT flags, bitmap, sample_state, deadline FROM " + ws),
                  "3|7|2|99\n");
        t.row.paramLastAvailableSn = 12;
        t.row.paramLastSourceTimestamp = -1;
        EXPECT_EQ(t.run(st.updateWriterHistoryRowStmt, false), std::make_pair(0, 1));
        EXPECT_EQ(t.db.sqlite("SELECT last_available_sn, last_source_timestamp FROM WH"),
                  "12|-1\n");

        // Other statements run once.
        t.row.targetSn = 0;
        EXPECT_EQ(t.run(st.selectSampleStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.selectNextRelevantStmt, true), std::make_pair(0, 1));
        EXPECT_EQ(t.run(st.selectSampleIterationStmt, true), std::make_pair(0, 1));
        // The virtual_guid column holds the guid in network order, so the value to compare with
        // needs the same conversion, and its length must be set to 16 for the parameter to count
        // as present.
        MIGRtpsGuid_htoncopy(&t.row.sample.virtualGuid, &in.s.virtualGuid);
        t.row.paramVirtualGuidLength = 16;
        EXPECT_EQ(t.run(st.selectVirtualSampleIterationStmt, true), std::make_pair(0, 1));
        // This select binds targetSn to virtual_sn. The row has 4294967301, so asking from
        // 4294967302 finds nothing, which run reports as success with 0 rows.
        t.row.targetSn = (1LL << 32) + 6;
        EXPECT_EQ(t.run(st.selectVirtualSampleIterationStmt, true), std::make_pair(0, 0));
        if (keyed != 0) {
            t.row.targetSn = (1LL << 32) + 5;
            // Clears the bound hash first, so the 0xAA checked below can only come from the fetch.
            // The hash then stays in the row for the select per instance that follows.
            std::memset(t.row.paramKeyHash, 0, 20);
            EXPECT_EQ(t.run(st.getSampleInstanceStmt, true), std::make_pair(0, 1));
            EXPECT_EQ(t.row.paramKeyHash[0], 0xAA);
            EXPECT_EQ(t.run(st.selectSamplePerInstanceStmt, true), std::make_pair(0, 1));
        } else {
            // Without a key the select still finds the sample, although targetSn is one past it
            // after the check above.
            EXPECT_EQ(t.run(st.selectSamplePerInstanceStmt, true), std::make_pair(0, 1));
        }
    }
}

TEST(OdbcSampleStatements, PayloadsKeepTheirOwnLengths) {
    History t({"one encapsulation", 1, 0, 0, 0});
    buildAll(t);
    OdbcSampleStatementsSample in;
    in.s.parent.generatorSample.keyHash.length = 16;
    // The lengths grow, shrink and pass through NULL so that a length left over from the insert
    // before would show: 8 after -1 must be 8 bytes and not NULL.
    const int lengths[] = {4, 40, 64, 16, -1, 8};
    for (size_t i = 0; i < std::size(lengths); ++i) {
        in.payloadOf(lengths[i]);
        insert(t, in, static_cast<int64_t>(i + 1));
    }
    // group_concat leaves out NULL values, so ifnull turns the fifth row into a visible word;
    // without it the list would have five entries.
    EXPECT_EQ(t.db.sqlite("SELECT group_concat(ifnull(length(user_data_1), 'NULL'), ',') FROM "
                          "(SELECT user_data_1 FROM " +
                          ws + " ORDER BY sn)"),
              "4,40,64,16,NULL,8\n");
}

// Values edited in the file beyond what the buffers hold are refused at
// load, never copied past a buffer.
TEST(OdbcSampleStatements, EditedRowsBeyondTheirBuffersAreRefused) {
    // Each edit is one past a limit: 65 for 64, 1001 for 1000, 17 for 16. The key hash case keeps
    // the column at its 20 bytes and changes the length inside it to 0x11, so the fetch sees
    // nothing unusual and the copy itself has to notice.
    const struct {
        const char *what;
        std::string edit;
    } cases[] = {
        {"protocol parameters of 65 bytes",
         "UPDATE " + ws + " SET protocol_parameters = zeroblob(65)"},
        {"payload of 1001 bytes", "UPDATE " + ws + " SET user_data_1 = zeroblob(1001)"},
        {"key hash length 17",
         "UPDATE " + ws + " SET instance_key_hash = X'0000000000000000000000000000000000000011'"},
        {"virtual guid of 17 bytes", "UPDATE " + ws + " SET virtual_guid = zeroblob(17)"},
    };
    for (const auto &c : cases) {
        History t({"one encapsulation", 1, 0, 0, 0});
        buildAll(t);
        OdbcSampleStatementsSample in;
        in.s.parent.generatorSample.keyHash.length = 16;
        in.payloadOf(10);
        insert(t, in, 1);
        // SQLite does not enforce the declared size of a column, so VARBINARY(64) accepts the 65
        // bytes.
        t.db.sqlite(c.edit);
        t.row.targetSn = 1;
        ASSERT_EQ(WriterHistoryOdbcStatement_execute(&t.h, &t.statements.findSampleStmt), 0);
        const int rc = SQLFetch(t.statements.findSampleStmt.handle);
        // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, which a driver returns for truncated
        // data. The refusal is expected from the copy below.
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << c.what << " fetches with a warning at most";
        SQLFreeStmt(t.statements.findSampleStmt.handle, SQL_CLOSE);
        OdbcSampleStatementsSample out;
        EXPECT_EQ(WriterHistoryOdbcPlugin_copyFromODBCSample(&t.row, &out.s), 0) << c.what;
    }
}

TEST(OdbcSampleStatements, RemoteReaderBatchIsOrderedAndLimited) {
    History t({"no key", 0, 0, 0, 0});
    // Must be set before the find statement is created, since the number becomes part of its text
    // as LIMIT 2.
    t.h.readBatch = 2;
    buildAll(t);
    WriterHistoryOdbcStatement batch{};
    ASSERT_EQ(WriterHistoryOdbcPlugin_createFindSampleStatement(&t.h, &batch, 0), 1);
    EXPECT_NE(std::strstr(batch.text, "WHERE sn >= ? ORDER BY sn ASC LIMIT 2"), nullptr);
    OdbcSampleStatementsSample in;
    // Inserted out of order on purpose: from sn 4 upwards the table has 4, 5 and 9, and the limit
    // of 2 cuts off the 9.
    for (int64_t n : {5, 3, 9, 4}) {
        in.payloadOf(1);
        insert(t, in, n);
    }
    t.row.targetSn = 4;
    ASSERT_EQ(WriterHistoryOdbcStatement_execute(&t.h, &batch), 0);
    std::vector<int64_t> got;
    while (SQL_SUCCEEDED(SQLFetch(batch.handle))) {
        // Each fetch overwrites fetchedSn, so the value is taken before the next one.
        got.push_back(t.row.fetchedSn);
    }
    EXPECT_EQ(got, (std::vector<int64_t>{4, 5}));
    // This statement is not one of t.statements, so the test frees it itself while the connection
    // of t is still open.
    WriterHistoryOdbcStatement_free(&t.h, &batch);
}

} // namespace
