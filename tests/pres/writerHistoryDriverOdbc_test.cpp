// The writer history driver over the database writer history and the real
// SQLite driver: what its writes, disposes and unregisters leave in the
// sample and instance tables, read back with sqlite3.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "presFixture.h"
#include "writerHistoryDriverFixture.h"
#include "writer_history/writer_history_odbc.h"

namespace {

using namespace whd;

// Runs the command through the shell and gives back what it printed. Stderr is folded in and the
// exit status dropped, so an error from the command comes back as text and shows up in the failed
// comparison. An empty string means no output or a pipe that could not be opened.
std::string shell(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    pclose(p);
    // Only trailing newlines go; those between rows stay, so a result of several rows compares as
    // "a\nb".
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// The database plugin; the reclaim operation the driver reads at creation
// is not the database plugin's yet, and a fresh history answers it here.
struct OdbcPlugin {
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    OdbcPlugin() {
        EXPECT_EQ(PAVO_WriterHistory_OdbcPlugin_create(&plugin), 0);
        PAVO_WriterHistory_AttributeSeq none = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
        EXPECT_EQ(plugin->initialize(plugin, &none, nullptr), 0);
        if (plugin->getFirstNonReclaimableSn == nullptr) {
            plugin->getFirstNonReclaimableSn =
                [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *sn, MOXNtpTime *,
                   PAVO_WriterHistory_Handle, int count, const int32_t *) {
                    // One answer for each of the count entries asked about: number 1, the first a
                    // fresh history would give out.
                    for (int i = 0; i < count; ++i) {
                        sn[i] = REDASequenceNumber{0, 1};
                    }
                    return 0;
                };
        }
    }
    ~OdbcPlugin() {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
    }
    OdbcPlugin(const OdbcPlugin &) = delete;
    OdbcPlugin &operator=(const OdbcPlugin &) = delete;
};

// A temporary directory of its own for each instance, removed with everything in it at
// destruction. Declared before the plugin and the driver in a test, it is destroyed after them.
struct Folder {
    std::filesystem::path dir;
    Folder() {
        // mkdtemp writes the unique name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/pavo-whdodbc-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string file() const { return (dir / "wh.db").string(); }
    // The query stands in double quotes on the shell's command line: single quotes may appear in
    // it, but double quotes, dollar signs and backticks would be taken by the shell.
    std::string sql(const std::string &query) const {
        return shell("sqlite3 '" + file() + "' \"" + query + "\"");
    }
};

// SQLite's hex() yields upper-case digits, so expected text is raised to match before it is
// compared.
std::string upper(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(WriterHistoryDriverOdbc, WritesDisposesAndUnregistersLandInTheTables) {
    Folder folder;
    OdbcPlugin odbc;
    FakeType type;
    type.body = {0xB0, 0xB1, 0xB2};
    type.sampleMaxSize = 64;
    const std::string prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
    pavo::test::PropertyList props(
        {{prefix + ".dsn", "Vacuum=NONE;Timeout=200;Database=" + folder.file() + ";"},
         {prefix + ".in_memory_state", "0"}});
    DriverInputs in;
    // A reliable writer: its samples wait for acknowledgements in the table.
    in.property.reliabilityKind = 2;
    // Keep all, so no depth pushes out one of the three rows read back below.
    in.property.historyKind = 1;
    in.prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
    in.writerProperties = props.get();
    DriverPtr d(in.make(type, odbc.plugin));
    ASSERT_NE(d.get(), nullptr);
    Sample s{0x01020304};
    PAVO_WriterHistory_Sample *samples[4] = {};
    int32_t ids[4] = {};
    int count = 0, reason = 0;
    const MOXNtpTime ts{1, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr, samples,
                                               &count, ids, 0, nullptr, nullptr, nullptr, &s,
                                               nullptr, &ts, &ts, nullptr, nullptr, 0, 0, 0,
                                               nullptr, nullptr),
              1)
        << reason;
    ASSERT_EQ(count, 1);
    // This refers to the buffer of the sample handed out, so its bytes are turned into text now,
    // before the dispose and the unregister run.
    const REDABuffer &payload = samples[0]->generatorSample.serializedData[0].buffer;
    const std::string written = hex(payload.pointer, static_cast<size_t>(payload.length));
    const MOXNtpTime later{2, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_addDispose(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, &s, nullptr, &later, nullptr, 0, 0, 0, nullptr, nullptr),
              1)
        << reason;
    const MOXNtpTime last{3, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_unregisterInstance(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  &s, nullptr, nullptr, nullptr, &last, nullptr, 0, 0, 0, 0, nullptr, nullptr),
              1)
        << reason;
    const std::string tables = folder.sql(".tables");
    // The table names end in an id known only at run time. From "WI7  WS7" ws is 5 and the id "7";
    // with nothing after the name, find_first_of gives npos and substr stops at the end of the
    // string.
    const size_t ws = tables.find("WS");
    ASSERT_NE(ws, std::string::npos) << tables;
    const std::string id = tables.substr(ws + 2, tables.find_first_of(" \n", ws) - ws - 2);
    // Each operation takes the next number: the write is kind 0, the dispose 2, the unregister 1.
    // Rows have no promised order without the ORDER BY.
    EXPECT_EQ(folder.sql("SELECT sn, kind FROM WS" + id + " ORDER BY sn"), "1|0\n2|2\n3|1");
    // The stored payload is the driver's serialization of the write.
    EXPECT_EQ(folder.sql("SELECT hex(user_data_1) FROM WS" + id + " WHERE kind = 0"),
              upper(written));
    // A single row for the one key: the unregister clears registered, while the earlier dispose
    // stays recorded.
    EXPECT_EQ(folder.sql("SELECT registered, disposed FROM WI" + id), "0|1");
    // The key columns hold the serialized key, as the dispose's payload does.
    const std::string keyData = folder.sql("SELECT hex(key_data_1) FROM WI" + id);
    EXPECT_FALSE(keyData.empty());
    // The key 0x01020304 in little-endian order; a search, since other bytes may surround it in
    // the column.
    EXPECT_NE(keyData.find("04030201"), std::string::npos) << keyData;
    EXPECT_EQ(folder.sql("SELECT hex(user_data_1) FROM WS" + id + " WHERE kind = 2"), keyData);
}

} // namespace
