// The keyed reader queue's durable reader state through unixODBC and the
// SQLite ODBC driver: a restarted queue delivers nothing the application
// already finished, whether the numbers are kept per virtual writer, per
// instance or as acknowledgements; the rows it wrote, read back with the
// sqlite3 command line.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "cstReaderCollatorReceiveFixture.h"
#include "pres/pres_odbc.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "support/commandOutput.h"

namespace pavo::test {
namespace {

namespace fs = std::filesystem;

// The driver manager and the driver keep a few blocks in their globals for
// the process; held loaded here, they stay reachable.
[[maybe_unused]] void *const kPinnedManager = dlopen("libodbc.so.2", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void *const kPinnedIni = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void *const kPinnedDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE);

const MIGRtpsGuid kWriter{1, 1, 1, 0x102};

// The interval {1, n} as the state table stores it (host order).
std::string interval(uint32_t n) {
    char text[33];
    std::snprintf(text, sizeof text, "000000000100000000000000%02X000000", n);
    return text;
}

class CollatorDurableState : public ReceiveFixture {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pres-keyed-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        group_ = PRESOdbcDatabaseConnectionGroup_new();
        const std::string dsn = "Vacuum=NONE;Database=" + dir_ + "/state.db";
        PRESOdbcDatabaseConnection *connection =
            PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(group_, dsn.c_str(), nullptr,
                                                                     nullptr, nullptr, nullptr);
        ASSERT_NE(connection, nullptr);
        durableStateConnection_ = connection;
    }
    // Each reader identity has its own tables.
    void identify(uint32_t id) {
        reader_ = MIGRtpsGuid{0x0A0B0C0Du, 0x01020304u, 0x05060708u, id << 8 | 0xC7u};
        char base32[29] = {};
        MIGRtpsGuid_toBase32(&reader_, base32);
        state_ = std::string("RS") + base32;
    }
    void TearDown() override {
        ReceiveFixture::TearDown();
        PRESOdbcDatabaseConnectionGroup_delete(group_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void start(int32_t scope, int32_t ackKind, int32_t restore = 1, int32_t orderKind = 0) {
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.virtualWriterMode = 1;
            p.presentation.accessScope = scope;
            p.reliability.acknowledgmentKind = ackKind;
            p.restore = restore;
            p.destinationOrder.kind = orderKind;
            std::memcpy(p.virtualReaderIdentity, &reader_, sizeof reader_);
        });
        ASSERT_NE(c_, nullptr);
        ASSERT_EQ(PRESReaderQueueVirtualReader_supportStatePersistence(c_->virtualReader), 1);
    }
    // Keys 1, 1, 2 with the values of their numbers 1, 2, 3, then more.
    void receiveFrom(Writer *w, int64_t last) {
        for (int64_t n = 1; n <= last; ++n) {
            Data d = Data::sample(n == 3 ? 2 : 1, static_cast<int32_t>(n), n);
            EXPECT_EQ(receive(w, d).result, 1) << n;
        }
    }
    // Key, value, number and source timestamp (seconds).
    void receiveStamped(Writer *w, int32_t key, int32_t value, int64_t n, int64_t seconds) {
        Data d = Data::sample(key, value, n);
        d.timestamp = MOXNtpTime{seconds, 0};
        EXPECT_EQ(receive(w, d).result, 1) << n;
    }
    std::string sqlite(const std::string &sql) const {
        return commandOutput("sqlite3 '" + dir_ + "/state.db' \"" + sql + "\" 2>&1");
    }
    std::string instanceRows() const {
        return sqlite("SELECT substr(hex(instance_key_hash), 1, 2), last_source_timestamp_sec, "
                      "last_source_timestamp_frac FROM RI" +
                      state_.substr(2) + " ORDER BY instance_key_hash");
    }
    std::string rows() const {
        return commandOutput("sqlite3 '" + dir_ + "/state.db' \"SELECT hex(instance_key_hash), " +
                             "last_sequence_number, hex(sequence_number_intervals) FROM " + state_ +
                             " ORDER BY instance_key_hash\" 2>&1");
    }

    std::string dir_, state_;
    MIGRtpsGuid reader_{};
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
};

// The application takes and finishes 1 and 2 (of key 1) but not 3 (key 2);
// after a restart the writer sends all again and only 3, then the new 4,
// reach the queue. Without restore the tables start empty and everything
// comes again.
TEST_F(CollatorDurableState, ARestartDeliversNothingAlreadyFinished) {
    const std::string none(32, '0');
    const std::string key1 = "01" + std::string(30, '0');
    const std::string key2 = "02" + std::string(30, '0');
    struct Row {
        const char *name;
        int32_t scope;
        int32_t ackKind;
        int32_t restore;
        std::string stored;
        std::vector<int> delivered;
    };
    const Row table[] = {
        {"per virtual writer", 1, 0, 1, none + "|2|" + interval(2) + "\n", {3, 4}},
        {"per instance", 0, 0, 1, key1 + "|2|" + interval(2) + "\n" + key2 + "|0|\n", {3, 4}},
        {"acknowledged on finish", 1, 1, 1, none + "|2|" + interval(2) + "\n", {3, 4}},
        {"acknowledged per instance scope", 0, 1, 1, none + "|2|" + interval(2) + "\n", {3, 4}},
        {"no restore", 1, 0, 0, none + "|2|" + interval(2) + "\n", {1, 2, 3, 4}},
    };
    uint32_t id = 0;
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        identify(++id);
        start(row.scope, row.ackKind);
        Writer *w = writer({kWriter});
        receiveFrom(w, 3);
        EXPECT_EQ(values(readNow(true, 2)), (std::vector<int>{1, 2}));
        check("taken");
        EXPECT_EQ(rows(), row.stored);

        start(row.scope, row.ackKind, row.restore);
        w = writer({kWriter});
        receiveFrom(w, 4);
        EXPECT_EQ(queue(), row.delivered);
        check("restarted");
        destroy();
    }
}

// By source timestamp, every instance's last source timestamp goes to the
// instance table and comes back with the instance after a restart: an older
// sample of it is then dropped, a newer one kept, and a new instance gets a
// row of its own. The latest timestamp of all is the queue's restored state.
TEST_F(CollatorDurableState, InstanceSourceTimestampsSurviveARestart) {
    identify(9);
    start(1, 0, 1, 1);
    Writer *w = writer({kWriter});
    receiveStamped(w, 1, 1, 1, 7);
    receiveStamped(w, 2, 2, 2, 9);
    EXPECT_EQ(instanceRows(), "01|7|0\n02|9|0\n");

    start(1, 0, 1, 1);
    MOXNtpTime restored{};
    std::memcpy(&restored, c_->restoredQueueState, sizeof restored);
    EXPECT_EQ(restored.sec, 9);
    w = writer({kWriter});
    receiveStamped(w, 1, 3, 3, 6); // older than key 1's 7
    receiveStamped(w, 1, 4, 4, 8);
    receiveStamped(w, 3, 5, 5, 1);
    EXPECT_EQ(queue(), (std::vector<int>{4, 5}));
    check("restarted");
    EXPECT_EQ(instanceRows(), "01|8|0\n02|9|0\n03|1|0\n");
}

// A relayed sample uses up a number of the relay's own virtual writer too:
// finished, both rows rise, and after a restart the relay's own sample of
// that number is a duplicate as well as the writer's.
TEST_F(CollatorDurableState, ARelaysOwnNumbersSurviveARestart) {
    const MIGRtpsGuid relayGuid{1, 1, 1, 0x202};
    const auto relayed = [](int32_t value, int64_t n, int64_t originalSn) {
        Data d = Data::sample(1, value, n);
        d.inlineQos(
            Wire(true).param(0x0061, [&](Wire &v) { v.guid(kWriter).sn(originalSn); }).sentinel());
        return d;
    };
    identify(11);
    start(1, 0);
    Writer *relay = writer({relayGuid});
    for (int64_t n = 1; n <= 2; ++n) {
        Data d = relayed(static_cast<int32_t>(10 * n), n, n);
        EXPECT_EQ(receive(relay, d).result, 1);
    }
    EXPECT_EQ(values(readNow(true)), (std::vector<int>{10, 20}));
    EXPECT_EQ(sqlite("SELECT last_sequence_number FROM " + state_ + " ORDER BY virtual_guid"),
              "2\n2\n");

    start(1, 0);
    relay = writer({relayGuid});
    Writer *w = writer({kWriter});
    for (const auto &[from, value, n] : {std::tuple{relay, 21, 2}, std::tuple{relay, 30, 3},
                                         std::tuple{w, 22, 2}, std::tuple{w, 33, 3}}) {
        Data d = Data::sample(1, value, n);
        EXPECT_EQ(receive(from, d).result, 1) << value;
    }
    EXPECT_EQ(queue(), (std::vector<int>{30, 33}));
    check("restarted");
}

} // namespace
} // namespace pavo::test
