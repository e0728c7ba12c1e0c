// The durable reader state through unixODBC and the SQLite ODBC driver: the
// tables the virtual reader writes, read back with the sqlite3 command line
// and decoded with Python's struct module; checkpoints; restore with and
// without acknowledgement; rows planted by hand refused or accepted as
// decided; the instance table of a reader ordered by source timestamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "../readerQueue/virtualWriterListFixture.h"
#include "pres/pres_log.h"
#include "pres/pres_odbc.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "support/commandOutput.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::vwl::guid;
using pavo::test::vwl::ListSettings;
using pavo::test::vwl::makeProperty;
namespace fs = std::filesystem;

// The driver manager and the driver keep a few blocks in their globals for
// the process; held loaded here, they stay reachable.
[[maybe_unused]] void *const kPinnedManager = dlopen("libodbc.so.2", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void *const kPinnedIni = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void *const kPinnedDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE);

// The command's output without its last line ends.
std::string readerQueueDurableStateRun(const std::string &command) {
    std::string out = pavo::test::commandOutput(command);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

const MIGRtpsGuid kReaderQueueDurableStateReader{0x0A0B0C0Du, 0x01020304u, 0x05060708u,
                                                 0x000001C7u};

class DurableState : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pres-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        db_ = dir_ + "/state.db";
        group_ = PRESOdbcDatabaseConnectionGroup_new();
        const std::string dsn = "Vacuum=NONE;Database=" + db_;
        connection_ = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
            group_, dsn.c_str(), nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(connection_, nullptr);
        char base32[29] = {};
        MIGRtpsGuid_toBase32(&kReaderQueueDurableStateReader, base32);
        state_ = std::string("RS") + base32;
        instance_ = std::string("RI") + base32;
    }
    void TearDown() override {
        closeReader();
        PRESOdbcDatabaseConnectionGroup_delete(group_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A list and its virtual reader over the connection; false when the
    // reader could not be made.
    bool open(int32_t ackKind, int32_t restore, int32_t checkpoint = 1, int32_t orderKind = 0,
              int32_t maxIntervalsLength = 32767) {
        closeReader();
        ListSettings s;
        s.acknowledgmentKind = ackKind;
        const PRESReaderQueueVirtualWriterListProperty lp = makeProperty(s, {});
        list_ = PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
        EXPECT_NE(list_, nullptr);
        PRESReaderQueueVirtualReaderProperty rp{};
        rp.restore = restore;
        rp.checkpointFrequency = checkpoint;
        rp.destinationOrder.kind = orderKind;
        rp.maxIntervalsLength = maxIntervalsLength;
        reader_ = PRESReaderQueueVirtualWriterList_newVirtualReader(
            list_, &kReaderQueueDurableStateReader, &rp, connection_);
        return reader_ != nullptr;
    }
    void closeReader() {
        if (reader_ != nullptr) {
            PRESReaderQueueVirtualWriterList_deleteVirtualReader(list_, reader_);
            reader_ = nullptr;
        }
        PRESReaderQueueVirtualWriterList_delete(list_);
        list_ = nullptr;
    }
    PRESReaderQueueVirtualWriter *writer(uint32_t id, int32_t persist = 1) {
        const MIGRtpsGuid g = guid(id);
        int32_t fail = 0;
        return PRESReaderQueueVirtualWriterList_assertVirtualWriter(list_, reader_, &fail, &g,
                                                                    persist);
    }
    PRESReaderQueueVirtualWriter *find(uint32_t id) const {
        const MIGRtpsGuid g = guid(id);
        return PRESReaderQueueVirtualWriterList_findVirtualWriter(list_, &g);
    }
    std::string sqlite(const std::string &sql) const {
        return readerQueueDurableStateRun("sqlite3 '" + db_ + "' \"" + sql + "\" 2>&1");
    }
    std::string rows() const {
        return sqlite("SELECT last_sequence_number, hex(sequence_number_intervals) FROM " + state_ +
                      " ORDER BY virtual_guid");
    }
    // The intervals of every row as Python's struct reads 16-byte host-order
    // records.
    std::string decoded() const {
        const std::string script =
            "import sqlite3, struct, sys\n"
            "rows = sqlite3.connect(sys.argv[1]).execute('SELECT sequence_number_intervals FROM " +
            state_ +
            " ORDER BY virtual_guid').fetchall()\n"
            "for (b,) in rows:\n"
            "    b = b or b''\n"
            "    assert len(b) % 16 == 0\n"
            "    print(' '.join('%d.%d-%d.%d' % struct.unpack('=iIiI', b[i:i+16]) "
            "for i in range(0, len(b), 16)))\n";
        const std::string path = dir_ + "/decode.py";
        FILE *f = std::fopen(path.c_str(), "w");
        if (f == nullptr) {
            return "<no script>";
        }
        std::fputs(script.c_str(), f);
        std::fclose(f);
        return readerQueueDurableStateRun("python3 '" + path + "' '" + db_ + "' 2>&1");
    }

    std::string dir_, db_, state_, instance_;
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
    PRESOdbcDatabaseConnection *connection_ = nullptr;
    PRESReaderQueueVirtualWriterList *list_ = nullptr;
    PRESReaderQueueVirtualReader *reader_ = nullptr;
};

// The schema's exact names; without acknowledgement {0, 5} is stored as 5
// with the interval {0, 1, 0, 5} and {0, 0} as an empty value; BIGINT is
// high * 2^32 + low.
TEST_F(DurableState, SchemaAndRowsWithoutAcknowledgement) {
    ASSERT_TRUE(open(0, 0));
    EXPECT_EQ(PRESReaderQueueVirtualReader_supportStatePersistence(reader_), 1);
    const std::string schema = sqlite(".schema");
    EXPECT_NE(schema.find("CREATE TABLE " + state_ +
                          " (     virtual_guid BINARY(16),    instance_key_hash BINARY(16),    "
                          "last_sequence_number BIGINT,    sequence_number_intervals "
                          "VARBINARY(16),    PRIMARY KEY(virtual_guid, instance_key_hash))"),
              std::string::npos)
        << schema;
    EXPECT_EQ(schema.find(instance_), std::string::npos) << "no instance table: " << schema;

    PRESReaderQueueVirtualWriter *a = writer(1);
    PRESReaderQueueVirtualWriter *b = writer(2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(rows(), "0|\n0|") << "inserted at once, empty";
    a->lastTakenVirtualSn = {0, 5};
    b->lastTakenVirtualSn = {1, 7};
    EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(reader_, a, 1), 1);
    EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(reader_, b, 1), 1);
    EXPECT_EQ(rows(), "5|000000000100000000000000"
                      "05000000\n"
                      "4294967303|000000000100000001000000"
                      "07000000");
    EXPECT_EQ(decoded(), "0.1-0.5\n0.1-1.7");
    EXPECT_EQ(sqlite("SELECT hex(virtual_guid), length(instance_key_hash) FROM " + state_ +
                     " ORDER BY virtual_guid LIMIT 1"),
              "01010101020202020303030300000001|16")
        << "the GUID in network order";

    // Read back by the select statement; an unknown writer has no row.
    a->lastTakenVirtualSn = {0, 0};
    a->lastCommittedVirtualSn = {0, 0};
    int32_t found = -1;
    EXPECT_EQ(PRESReaderQueueVirtualReader_restoreVirtualWriter(reader_, a, &found), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(a->lastTakenVirtualSn.low, 5u);
    EXPECT_EQ(a->lastCommittedVirtualSn.low, 5u);
    PRESReaderQueueVirtualWriter *c = writer(3, 0);
    EXPECT_EQ(PRESReaderQueueVirtualReader_restoreVirtualWriter(reader_, c, &found), 1);
    EXPECT_EQ(found, 0);
}

// Only every third update writes; the first write of a new writer is
// immediate. A restart that restores brings every stored writer back with
// its number before any sample; one that does not restore finds empty
// tables.
TEST_F(DurableState, CheckpointsAndRestore) {
    ASSERT_TRUE(open(0, 0, 3));
    PRESReaderQueueVirtualWriter *a = writer(1);
    EXPECT_EQ(rows(), "0|");
    for (uint32_t n = 1; n <= 6; ++n) {
        a->lastTakenVirtualSn = {0, n};
        EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(reader_, a, 1), 1);
        EXPECT_EQ(sqlite("SELECT last_sequence_number FROM " + state_),
                  n < 3 ? "0" : (n < 6 ? "3" : "6"))
            << n;
    }
    writer(2);
    closeReader();

    ASSERT_TRUE(open(0, 1));
    PRESReaderQueueVirtualWriter *back = find(1);
    ASSERT_NE(back, nullptr) << "restored before any sample";
    EXPECT_EQ(back->lastTakenVirtualSn.low, 6u);
    EXPECT_EQ(back->lastCommittedVirtualSn.low, 6u);
    EXPECT_NE(find(2), nullptr);
    EXPECT_EQ(PRESReaderQueueVirtualReader_getFirstVirtualWriter(reader_), back)
        << "referenced by the reader";
    closeReader();

    ASSERT_TRUE(open(0, 0));
    EXPECT_EQ(find(1), nullptr);
    EXPECT_EQ(sqlite("SELECT count(*) FROM " + state_), "0");
}

// With acknowledgement the row holds the acknowledged intervals and the
// highest number acknowledged without a gap. Rewritten with 16, 48 and then
// 32 bytes, the row shows 32: every parameter is bound again before each
// execution. A list too long to store fails the write and keeps the row.
TEST_F(DurableState, AcknowledgedIntervals) {
    ASSERT_TRUE(open(1, 0));
    PRESReaderQueueVirtualWriter *a = writer(1);
    ASSERT_NE(a, nullptr);
    const auto ack = [&](uint32_t n) {
        int32_t changed = 0;
        const REDASequenceNumber sn{0, n};
        EXPECT_EQ(PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(a, reader_, &changed, &sn,
                                                                        nullptr, nullptr, 1),
                  1);
    };
    ack(1);
    EXPECT_EQ(
        sqlite("SELECT last_sequence_number, length(sequence_number_intervals) FROM " + state_),
        "1|16");
    ack(3);
    ack(5);
    EXPECT_EQ(sqlite("SELECT length(sequence_number_intervals) FROM " + state_), "48");
    ack(2);
    EXPECT_EQ(
        sqlite("SELECT last_sequence_number, length(sequence_number_intervals) FROM " + state_),
        "3|32");
    EXPECT_EQ(decoded(), "0.1-0.3 0.5-0.5");

    // 2048 records do not fit in 32767 bytes.
    for (uint32_t n = 7; n < 7 + 2 * 2047; n += 2) {
        const REDASequenceNumber sn{0, n};
        ASSERT_EQ(REDASequenceNumberIntervalList_assertInterval(&a->persistAppAckIntervals, nullptr,
                                                                &sn, &sn, nullptr, nullptr),
                  1);
    }
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESReaderQueueVirtualReader_persistVirtualWriter(reader_, a, 1), 0);
        EXPECT_TRUE(log.contains("copy acknowledge intervals to buffer")) << log.all("\n");
    }
    EXPECT_EQ(sqlite("SELECT length(sequence_number_intervals) FROM " + state_), "32");
    closeReader();

    // Restored: the intervals are acknowledged again.
    ASSERT_TRUE(open(1, 1));
    PRESReaderQueueVirtualWriter *back = find(1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->lastAckedVirtualSn.low, 5u);
    EXPECT_EQ(back->lastTakenVirtualSn.low, 3u);
    EXPECT_EQ(REDASequenceNumberIntervalList_getIntervalCount(&back->appAckIntervals), 2);
}

// With acknowledgement an interval area below one record refuses the
// reader; without, the area is the one record the row needs.
TEST_F(DurableState, IntervalAreaBelowOneRecord) {
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_FALSE(open(1, 0, 1, 0, 8));
        EXPECT_TRUE(log.contains("maxIntervalsLength")) << log.all("\n");
    }
    EXPECT_TRUE(open(0, 0, 1, 0, 8));
    EXPECT_EQ(reader_->property.maxIntervalsLength, 16);
}

// Rows planted with sqlite3, each with the decided restore result.
TEST_F(DurableState, PlantedRows) {
    const std::string g = "X'01010101020202020303030300000001'";
    const std::string k = "X'00000000000000000000000000000000'";
    struct Case {
        const char *what;
        std::string values;
        bool restores;
    } cases[] = {
        {"NULL intervals", g + "," + k + ",4,NULL", true},
        {"40-byte blob", g + "," + k + ",4,zeroblob(40)", false},
        {"20-byte blob", g + "," + k + ",4,zeroblob(20)", false},
        {"a record whose first is above its last",
         g + "," + k + ",4,X'00000000050000000000000001000000'", false},
        {"records out of order",
         g + "," + k + ",4,X'0000000005000000000000000600000000000000010000000000000002000000'",
         false},
        {"a negative number", g + "," + k + ",-1,NULL", false},
        {"a 10-byte GUID", "X'01010101020202020303'," + k + ",4,NULL", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open(1, 0));
        closeReader();
        ASSERT_EQ(sqlite("INSERT INTO " + state_ + " VALUES (" + c.values + ")"), "");
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(open(1, 1), c.restores);
        if (!c.restores) {
            EXPECT_TRUE(log.contains("create acknowledge intervals from buffer")) << log.all("\n");
        }
    }
}

// Without acknowledgement the restore takes the smallest number over a
// writer's instances.
TEST_F(DurableState, RestoreTakesTheMinimumOverInstances) {
    ASSERT_TRUE(open(0, 0));
    closeReader();
    const std::string g = "X'01010101020202020303030300000001'";
    ASSERT_EQ(sqlite("INSERT INTO " + state_ + " VALUES (" + g +
                     ",X'00000000000000000000000000000001',7,NULL); INSERT INTO " + state_ +
                     " VALUES (" + g + ",X'00000000000000000000000000000002',4,NULL)"),
              "");
    ASSERT_TRUE(open(0, 1));
    PRESReaderQueueVirtualWriter *back = find(1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->lastTakenVirtualSn.low, 4u);
}

// Ordered by source timestamp: the instance table and its index, an
// instance row written and read back by key and as the latest; another
// order drops the instance table even when restoring.
TEST_F(DurableState, InstanceTable) {
    ASSERT_TRUE(open(0, 0, 1, 1));
    const std::string schema = sqlite(".schema");
    EXPECT_NE(schema.find("CREATE TABLE " + instance_ +
                          " (     instance_key_hash BINARY(16),    last_source_timestamp_sec "
                          "BIGINT,    last_source_timestamp_frac BIGINT,    "
                          "PRIMARY KEY(instance_key_hash))"),
              std::string::npos)
        << schema;
    EXPECT_NE(schema.find("CREATE INDEX I1" + instance_ + " ON " + instance_ +
                          " (last_source_timestamp_sec, last_source_timestamp_frac) "),
              std::string::npos)
        << schema;
    PRESReaderQueueVirtualReaderInstanceEntry e{};
    e.keyHashLength = 16;
    int32_t found = -1;
    EXPECT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(reader_, &e, &found), 1);
    EXPECT_EQ(found, 0);
    e.lastSourceTimestamp = {12, 0x80000000u};
    EXPECT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(reader_, &e, 0), 1);
    e.lastSourceTimestamp = {13, 7};
    EXPECT_EQ(PRESReaderQueueVirtualReader_persistInstanceEntry(reader_, &e, 1), 1);
    EXPECT_EQ(
        sqlite("SELECT last_source_timestamp_sec, last_source_timestamp_frac FROM " + instance_),
        "13|7");
    PRESReaderQueueVirtualReaderInstanceEntry latest{};
    EXPECT_EQ(PRESReaderQueueVirtualReader_restoreInstanceEntry(reader_, &latest, &found), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(latest.lastSourceTimestamp.sec, 13);
    EXPECT_EQ(latest.lastSourceTimestamp.frac, 7u);
    closeReader();

    ASSERT_TRUE(open(0, 1, 1, 0));
    EXPECT_EQ(sqlite(".schema").find(instance_), std::string::npos) << "dropped while restoring";
}

} // namespace
