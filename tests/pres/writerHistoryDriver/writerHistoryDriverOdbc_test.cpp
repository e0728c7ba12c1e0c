// The writer history driver over the database writer history and the real
// SQLite driver: what its writes, disposes and unregisters leave in the
// sample and instance tables, read back with sqlite3; and a protected writer
// restarted over its stored history in a new process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../presFixture.h"
#include "support/logCapture.h"
#include "writerHistoryDriverFixture.h"
#include "writer_history/writer_history_odbc.h"

namespace {

using namespace whd;
using pavo::test::LogCapture;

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

struct Folder {
    std::filesystem::path dir;
    Folder() {
        char pattern[] = "/tmp/pavo-whdodbc-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string file() const { return (dir / "wh.db").string(); }
    std::string sql(const std::string &query) const {
        return shell("sqlite3 '" + file() + "' \"" + query + "\"");
    }
};

std::string upper(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// An unregister of a type whose key hash may be a digest (key kind 2)
// carries the serialized key as the dispose does; one whose key hash is the
// key itself (key kind 1) goes with its key hash alone.
struct KeyKind : ::testing::TestWithParam<int> {};

TEST_P(KeyKind, WritesDisposesAndUnregistersLandInTheTables) {
    Folder folder;
    OdbcPlugin odbc;
    FakeType type;
    type.keyKind = GetParam();
    type.body = {0xB0, 0xB1, 0xB2};
    type.sampleMaxSize = 64;
    const std::string prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
    pavo::test::PropertyList props(
        {{prefix + ".dsn", "Vacuum=NONE;Timeout=200;Database=" + folder.file() + ";"},
         {prefix + ".in_memory_state", "0"}});
    DriverInputs in;
    // A reliable writer: its samples wait for acknowledgements in the table.
    in.property.reliabilityKind = 2;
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
    const REDABuffer &payload = samples[0]->generatorSample.serializedData[0].buffer;
    const std::string written = hex(payload.pointer, static_cast<size_t>(payload.length));
    ASSERT_EQ(dispose(d.get(), 0x01020304u, &reason, 2), 1) << reason;
    ASSERT_EQ(unregister(d.get(), 0x01020304u, &reason, 3), 1) << reason;
    const std::string tables = folder.sql(".tables");
    const size_t ws = tables.find("WS");
    ASSERT_NE(ws, std::string::npos) << tables;
    const std::string id = tables.substr(ws + 2, tables.find_first_of(" \n", ws) - ws - 2);
    EXPECT_EQ(folder.sql("SELECT sn, kind FROM WS" + id + " ORDER BY sn"), "1|0\n2|2\n3|1");
    // The stored payload is the driver's serialization of the write.
    EXPECT_EQ(folder.sql("SELECT hex(user_data_1) FROM WS" + id + " WHERE kind = 0"),
              upper(written));
    EXPECT_EQ(folder.sql("SELECT registered, disposed FROM WI" + id), "0|1");
    // The key columns hold the serialized key, as the dispose's payload does.
    const std::string keyData = folder.sql("SELECT hex(key_data_1) FROM WI" + id);
    EXPECT_FALSE(keyData.empty());
    EXPECT_NE(keyData.find("04030201"), std::string::npos) << keyData;
    EXPECT_EQ(folder.sql("SELECT hex(user_data_1) FROM WS" + id + " WHERE kind = 2"), keyData);
    const bool wide = GetParam() == 2;
    EXPECT_EQ(folder.sql("SELECT flags & 8 FROM WS" + id + " WHERE kind = 1"), wide ? "8" : "0");
    EXPECT_EQ(folder.sql("SELECT typeof(user_data_1) || ':' || hex(user_data_1) FROM WS" + id +
                         " WHERE kind = 1"),
              wide ? "blob:" + keyData : std::string("null:"));
}

INSTANTIATE_TEST_SUITE_P(WriterHistoryDriverOdbc, KeyKind, ::testing::Values(2, 1),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return i.param == 2 ? std::string("KeyMayBeLong")
                                                 : std::string("KeyFitsItsHash");
                         });

// The parameter ids of a sample's inline QoS, up to the sentinel.
std::vector<uint16_t> parameterIds(const MIGGeneratorSample &g) {
    std::vector<uint16_t> ids;
    const auto *b = reinterpret_cast<const unsigned char *>(g.inlineQos.pointer);
    const bool big = (g.flags & 0x01) == 0;
    for (int32_t at = 0; b != nullptr && at + 4 <= g.inlineQosLength;) {
        const auto word = [&](int32_t i) {
            return static_cast<uint16_t>(big ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i]);
        };
        const uint16_t id = word(at);
        if (id == 0x0001) {
            break;
        }
        ids.push_back(id);
        at += 4 + word(at + 2);
    }
    return ids;
}

struct SourceOrDirected : OverRealPlugins {};

// A write on behalf of another source is no directed write: over either
// history its sample names no directed reader, and only a write with a
// directed reader carries the directed-write parameter.
TEST_P(SourceOrDirected, OnlyADirectedWriteNamesItsReader) {
    struct Case {
        const char *name;
        bool source, directed;
    };
    const Case cases[] = {{"source", true, false}, {"directed", false, true}, {"both", true, true}};
    for (const Case &c : cases) {
        RealPlugin real(GetParam());
        FakeType type;
        DriverInputs in;
        in.property.reliabilityKind = 2;
        in.property.historyKind = 1;
        real.use(in);
        DriverPtr d(in.make(type, real.plugin));
        ASSERT_NE(d.get(), nullptr) << c.name;
        PRESWriterHistoryDriverWriteParams params{};
        const MIGRtpsGuid source{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu, 0x102};
        const MIGRtpsGuid reader{0x01010101u, 0x02020202u, 0x03030303u, 0x107};
        if (c.source) {
            params.sourceGuid = source;
        }
        if (c.directed) {
            params.directedReaderGuid = reader;
        }
        Sample s{0x11};
        PAVO_WriterHistory_Sample *samples[4] = {};
        int32_t ids[4] = {};
        int count = 0, reason = 0;
        const MOXNtpTime ts{1, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr,
                                                   samples, &count, ids, 1, nullptr, nullptr,
                                                   nullptr, &s, nullptr, &ts, &ts, nullptr, nullptr,
                                                   0, 0, 0, &params, nullptr),
                  1)
            << c.name << " " << reason;
        ASSERT_EQ(count, 1) << c.name;
        const MIGGeneratorSample &g = samples[0]->generatorSample;
        const MIGRtpsGuid expected = c.directed ? reader : MIGRtpsGuid{};
        EXPECT_EQ(std::memcmp(&g.directedReaderGuid, &expected, sizeof expected), 0) << c.name;
        const std::vector<uint16_t> qos = parameterIds(g);
        EXPECT_EQ(std::count(qos.begin(), qos.end(), uint16_t{0x0057}), c.directed ? 1 : 0)
            << c.name;
        PRESWriterHistoryDriver_finish(d.get(), samples[0], &ts, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, SourceOrDirected, ::testing::Bool(), OverRealPlugins::name);

// The stand-in's payload protection: a word with key revision 7, then the
// payload. Re-encoding from the durable history (the restart) makes it
// revision 9 and flips every byte after the word; the encoded interceptor
// state is 24 bytes of a fill each run sets.
struct StandIn {
    static inline int reencodes = 0;
    static inline uint32_t keyRevisionSeen = 0;
    static inline void *tokensSeen = nullptr;
    static inline unsigned char stateFill = 0xAB;

    static uint32_t size(PRESParticipant *, uint32_t s, void *) { return s + 16; }
    static int encode(PRESParticipant *, REDABuffer *out, const REDABuffer *in, int32_t, void *,
                      REDAWorker *) {
        if (out->length < in->length + 4) {
            return 0;
        }
        const unsigned char word[4] = {0, 0, 7, 0};
        std::memcpy(out->pointer, word, 4);
        std::memcpy(out->pointer + 4, in->pointer, static_cast<size_t>(in->length));
        out->length = in->length + 4;
        return 1;
    }
    static int reencodeDurable(PRESParticipant *, REDABuffer *data, void *, REDABuffer *,
                               void *tokens, uint32_t keyRevision, REDAWorker *) {
        ++reencodes;
        tokensSeen = tokens;
        keyRevisionSeen = keyRevision;
        if (data->length < 4) {
            return 0;
        }
        data->pointer[2] = 9;
        for (int32_t i = 4; i < data->length; ++i) {
            data->pointer[i] = static_cast<char>(data->pointer[i] ^ 0x5A);
        }
        return 1;
    }
    static int encodeState(PRESParticipant *, REDABuffer *out, void *, const REDABuffer *,
                           REDAWorker *) {
        if (out->length >= 24) {
            std::memset(out->pointer, stateFill, 24);
        }
        out->length = 24;
        return 1;
    }
    // The re-encoding of a stored value, as sqlite3's hex() shows it.
    static std::string reencoded(const std::string &stored) {
        std::string out = stored;
        if (out.size() >= 8) {
            out.replace(4, 2, "09");
        }
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 8; i + 1 < out.size(); i += 2) {
            const auto b = static_cast<unsigned>(std::stoul(out.substr(i, 2), nullptr, 16)) ^ 0x5Au;
            out[i] = digits[b >> 4];
            out[i + 1] = digits[b & 0xF];
        }
        return out;
    }
    static void install(Security &s) {
        using Op = PRESParticipantSecurityOperation;
        s.plugins.setOperation(PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE,
                               reinterpret_cast<Op>(&size));
        s.plugins.setOperation(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_SERIALIZED_DATA,
                               reinterpret_cast<Op>(&encode));
        s.plugins.setOperation(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_REENCODE_DURABLE_SERIALIZED_DATA,
            reinterpret_cast<Op>(&reencodeDurable));
        s.plugins.setOperation(
            PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE,
            reinterpret_cast<Op>(&encodeState));
        reencodes = 0;
        keyRevisionSeen = 0;
        tokensSeen = nullptr;
    }
};

// One run of a durable, reliable, keyed writer over the file, protected or
// not. The driver is deleted with the run.
struct WriterRun {
    OdbcPlugin odbc;
    FakeType type;
    std::unique_ptr<pavo::test::PropertyList> props;
    std::unique_ptr<Security> security;
    DriverInputs in;
    DriverPtr d{nullptr};

    WriterRun(const std::string &file, bool protect, int inMemoryState = 0) {
        type.body = {0xB0, 0xB1, 0xB2};
        type.sampleMaxSize = 64;
        const std::string prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
        props = std::make_unique<pavo::test::PropertyList>(
            std::initializer_list<std::pair<std::string, std::string>>{
                {prefix + ".dsn", "Vacuum=NONE;Timeout=200;Database=" + file + ";"},
                {prefix + ".in_memory_state", std::to_string(inMemoryState)}});
        in.property.reliabilityKind = 2;
        in.property.historyKind = 1;
        in.prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
        in.writerProperties = props->get();
        if (protect) {
            security = std::make_unique<Security>(4);
            StandIn::install(*security);
            // The participant's key-revision tokens, which the writer stores
            // encoded as its interceptor state.
            static int keyRevisionTokens = 0;
            security->participant->securityPlugins.pluginWords[13] = &keyRevisionTokens;
            in.withSecurity = true;
            in.security = security->record();
            in.property.keyMaterialKey = const_cast<char *>("secret-key");
        }
    }
    bool make() {
        d.d = in.make(type, odbc.plugin);
        return d.get() != nullptr;
    }
    // Three writes over two instances: 0 when all succeeded.
    int writeThree() {
        int reason = 0;
        const uint32_t keys[] = {0x11, 0x22, 0x11};
        for (int i = 0; i < 3; ++i) {
            if (write(d.get(), keys[i], &reason) != 1) {
                return 10 + i;
            }
        }
        return 0;
    }
};

// The first process: a writer that stores protected samples (or plain ones)
// and its key-revision state, then ends. 0 on success.
int firstProcess(const std::string &file, bool protect, int inMemoryState) {
    WriterRun run(file, protect, inMemoryState);
    StandIn::stateFill = 0xAB;
    if (!run.make()) {
        return 1;
    }
    return run.writeThree();
}

// Runs the first process in a child: its exit code, or -1.
int inChildProcess(const std::string &file, bool protect, int inMemoryState = 0) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(firstProcess(file, protect, inMemoryState));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string writerTableId(const Folder &folder) {
    const std::string tables = folder.sql(".tables");
    const size_t ws = tables.find("WS");
    if (ws == std::string::npos) {
        return "";
    }
    return tables.substr(ws + 2, tables.find_first_of(" \n", ws) - ws - 2);
}

std::string repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size() && !text.empty()) {
        const size_t end = text.find('\n', from);
        out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    return out;
}

// A database column narrower than the largest sample (the
// database_sample_buffer_max_size attribute) still holds a small write, a
// dispose and an unregister: the key-only samples are measured by the key
// the driver puts in them, not by the buffer they were given.
TEST(WriterHistoryDriverOdbc, KeyOnlySamplesFitAColumnNarrowerThanTheLargestSample) {
    Folder folder;
    OdbcPlugin odbc;
    FakeType type;
    type.body = {0xB0, 0xB1, 0xB2};
    type.sampleMaxSize = 64;
    const std::string prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
    pavo::test::PropertyList props(
        {{prefix + ".dsn", "Vacuum=NONE;Timeout=200;Database=" + folder.file() + ";"},
         {prefix + ".in_memory_state", "0"},
         {prefix + ".database_sample_buffer_max_size", "32"}});
    DriverInputs in;
    in.property.reliabilityKind = 2;
    in.property.historyKind = 1;
    in.prefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
    in.writerProperties = props.get();
    DriverPtr d(in.make(type, odbc.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    ASSERT_EQ(write(d.get(), 0x01020304u, &reason), 1) << reason;
    EXPECT_EQ(dispose(d.get(), 0x01020304u, &reason, 2), 1) << reason;
    EXPECT_EQ(unregister(d.get(), 0x01020304u, &reason, 3), 1) << reason;
    const std::string id = writerTableId(folder);
    EXPECT_EQ(folder.sql("SELECT sn, kind, flags & 8 FROM WS" + id + " ORDER BY sn"),
              "1|0|0\n2|2|8\n3|1|8");
}

// A protected writer restarted in a new process: the driver installs the
// stored tokens, the history hands every stored sample and instance to the
// re-encoding with the stored key revision's tokens, the new interceptor
// state replaces the stored one, and every token goes back; in both states
// of the history.
struct ProtectedRestart : ::testing::TestWithParam<int> {};

TEST_P(ProtectedRestart, TheStoredHistoryIsReencodedAndItsStateReplaced) {
    Folder folder;
    ASSERT_EQ(inChildProcess(folder.file(), true, GetParam()), 0);
    const std::string id = writerTableId(folder);
    ASSERT_FALSE(id.empty());
    const std::string payloads = "SELECT hex(user_data_1) FROM WS" + id + " ORDER BY sn";
    const std::string keys = "SELECT hex(key_data_1) FROM WI" + id + " ORDER BY instance_key_hash";
    const std::string state = "SELECT key_revision_crypto_tokens_length, "
                              "hex(key_revision_crypto_tokens) FROM WH WHERE id='" +
                              id + "'";
    const std::vector<std::string> stored = lines(folder.sql(payloads));
    const std::vector<std::string> storedKeys = lines(folder.sql(keys));
    ASSERT_EQ(stored.size(), 3u);
    ASSERT_EQ(storedKeys.size(), 2u);
    for (const std::string &p : stored) {
        EXPECT_EQ(p.substr(0, 8), "00000700") << "protected with revision 7";
    }
    EXPECT_EQ(folder.sql(state), "24|" + repeat("AB", 24));
    EXPECT_NE(folder.sql("SELECT crypto_tokens_length FROM WH"), "0");

    WriterRun run(folder.file(), true, GetParam());
    StandIn::stateFill = 0xCD;
    // The history's loans of its stored tokens, counted on the way.
    static PAVO_WriterHistory_GetCryptoTokensFnc get = nullptr;
    static PAVO_WriterHistory_GetCryptoTokensFnc giveBack = nullptr;
    static int lent = 0, returned = 0;
    PAVO_WriterHistory_Plugin *pl = run.odbc.plugin;
    get = pl->getCryptoTokens;
    giveBack = pl->returnCryptoTokens;
    lent = returned = 0;
    pl->getCryptoTokens = [](PAVO_WriterHistory_Plugin *p, PAVO_WriterHistory_CryptoTokens *t,
                             PAVO_WriterHistory_Handle h) {
        ++lent;
        return get(p, t, h);
    };
    pl->returnCryptoTokens = [](PAVO_WriterHistory_Plugin *p, PAVO_WriterHistory_CryptoTokens *t,
                                PAVO_WriterHistory_Handle h) {
        ++returned;
        return giveBack(p, t, h);
    };
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_TRUE(run.make()) << log.all("\n");
    EXPECT_EQ(lent, 1);
    EXPECT_EQ(returned, 1);
    // The history let its copy go with the last return: nothing is lent now.
    PAVO_WriterHistory_CryptoTokens left{7, {7, nullptr}, {7, nullptr}};
    EXPECT_EQ(get(pl, &left, run.d->_whHnd), 0);
    EXPECT_EQ(left.tokenCount, 0);
    EXPECT_EQ(left.tokens.pointer, nullptr);
    EXPECT_EQ(left.keyRevisionState.pointer, nullptr);
    EXPECT_EQ(giveBack(pl, &left, run.d->_whHnd), 0);
    EXPECT_EQ(StandIn::reencodes, 5) << "three samples and two instance keys";
    EXPECT_EQ(StandIn::keyRevisionSeen, 1u) << "the stored key revision's tokens";
    EXPECT_NE(StandIn::tokensSeen, nullptr);
    EXPECT_GE(
        run.security->plugins.count(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SET_CRYPTO_TOKENS), 1);
    EXPECT_EQ(Security::tokensOut(), 0);
    EXPECT_EQ(
        run.security->forwarder.out(PRES_SECURITY_CHANNEL_CLASS_LATE_JOINER_KEY_REVISION_TOKENS),
        0);
    run.d.~DriverPtr();
    new (&run.d) DriverPtr(nullptr);

    const std::vector<std::string> now = lines(folder.sql(payloads));
    ASSERT_EQ(now.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(now[i], StandIn::reencoded(stored[i])) << "sample " << i + 1;
    }
    const std::vector<std::string> nowKeys = lines(folder.sql(keys));
    ASSERT_EQ(nowKeys.size(), storedKeys.size());
    for (size_t i = 0; i < storedKeys.size(); ++i) {
        EXPECT_EQ(nowKeys[i], StandIn::reencoded(storedKeys[i])) << "instance " << i + 1;
    }
    EXPECT_EQ(folder.sql(state), "24|" + repeat("CD", 24));
    for (const std::string &line : log.lines()) {
        EXPECT_EQ(line.find("CDCDCD"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-key"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(States, ProtectedRestart, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return p.param != 0 ? std::string("inMemory") : "database";
                         });

// A writer whose protection differs from the stored history's is refused
// with the driver's message, both ways, and the stored rows stay.
TEST(WriterHistoryDriverOdbc, AWriterOfOtherProtectionThanTheStoredHistoryIsRefused) {
    struct Case {
        bool storedProtected;
        const char *message;
    };
    const Case cases[] = {
        {true, "Security is disabled, yet non-empty crypto tokens were received from secure "
               "Durable Writer History."},
        {false, "Security is enabled, yet empty crypto tokens were received from non-secure "
                "Durable Writer History."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storedProtected ? "protected history" : "plain history");
        Folder folder;
        ASSERT_EQ(inChildProcess(folder.file(), c.storedProtected), 0);
        const std::string id = writerTableId(folder);
        ASSERT_FALSE(id.empty());
        const std::string rows = "SELECT sn, hex(user_data_1) FROM WS" + id + " ORDER BY sn";
        const std::string before = folder.sql(rows);
        ASSERT_EQ(lines(before).size(), 3u);
        WriterRun run(folder.file(), !c.storedProtected);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_FALSE(run.make());
        EXPECT_TRUE(log.contains(c.message)) << log.all("\n");
        if (run.security != nullptr) {
            EXPECT_EQ(StandIn::reencodes, 0);
            EXPECT_EQ(Security::tokensOut(), 0);
        }
        EXPECT_EQ(folder.sql(rows), before);
    }
}

} // namespace

// A writer restarted under a new GUID of its own but the virtual GUID it
// takes back from its file: the tables are named after the virtual GUID, so
// the new history restores them, and every stored row holds the inline QoS
// the driver wrote (the key hash), which a sample loaded from the file
// carries again. More samples than the history has inline-QoS buffers for
// (twice its sample cache and 34) go through the first run.
TEST(WriterHistoryDriverOdbc, ARestartedWriterRestoresItsSamplesWithTheirInlineQos) {
    Folder folder;
    constexpr int kSamples = 150;
    const MIGRtpsGuid virtualGuid{0x0B0B0B0Bu, 2u, 2u, 0x102u};
    {
        WriterRun first(folder.file(), false);
        first.in.writerGuid = MIGRtpsGuid{0x0A0A0A0Au, 1u, 1u, 0x102u};
        first.in.virtualGuid = virtualGuid;
        ASSERT_TRUE(first.make());
        for (int i = 0; i < kSamples; ++i) {
            int reason = 0;
            ASSERT_EQ(write(first.d.get(), 0x11u + static_cast<uint32_t>(i % 3), &reason), 1)
                << "write " << i << " failed: " << reason;
        }
    }
    char id[29] = {};
    MIGRtpsGuid_toBase32(&virtualGuid, id);
    ASSERT_EQ(writerTableId(folder), id);
    // A key hash parameter (4 + 16 bytes) and the sentinel in every row.
    EXPECT_EQ(folder.sql("SELECT count(*) FROM WS" + std::string(id) +
                         " WHERE length(protocol_parameters) = 24"),
              std::to_string(kSamples));

    WriterRun second(folder.file(), false);
    second.in.writerGuid = MIGRtpsGuid{0x0C0C0C0Cu, 3u, 3u, 0x102u};
    second.in.virtualGuid = virtualGuid;
    ASSERT_TRUE(second.make());
    ASSERT_EQ(second.in.lastAvailable.size(), 1u);
    EXPECT_EQ(second.in.lastAvailable[0].low, static_cast<uint32_t>(kSamples));
    PAVO_WriterHistory_Plugin *pl = second.odbc.plugin;
    PAVO_WriterHistory_Sample *s = nullptr;
    const REDASequenceNumber sn{0, 1};
    const MIGRtpsGuid reader{};
    const MOXNtpTime now{10, 0};
    ASSERT_EQ(pl->findSample(pl, &s, nullptr, nullptr, nullptr, nullptr, second.d->_whHnd, 0, &sn,
                             nullptr, &reader, &now, nullptr),
              0);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->generatorSample.flags & 0x02, 0) << "the inline QoS flag";
    EXPECT_EQ(s->generatorSample.inlineQosLength, 24);
    const std::vector<uint16_t> ids = parameterIds(s->generatorSample);
    EXPECT_EQ(ids, std::vector<uint16_t>{0x0070}) << "the key hash";
    int removed = 0;
    EXPECT_EQ(pl->returnSampleLoan(pl, &removed, second.d->_whHnd, s, &now, nullptr), 0);
}

// The unregister of a key that may be longer than its hash, loaded from the
// file by the restarted writer (for a late joiner or a repair), goes out as
// it was stored: with the key flag and the instance's serialized key. A file
// of an earlier run holds the unregister without the key; it still loads
// and goes out with its key hash alone, as it did.
struct StoredUnregister : ::testing::TestWithParam<bool> {};

// The stored unregister's writer: a first run writes key 0x11 and
// unregisters it (sn 2); restart makes the writer again over its file.
const MIGRtpsGuid kStoredVirtualGuid{0x0D0D0D0Du, 4u, 4u, 0x102u};

void storeUnregister(Folder &folder) {
    WriterRun first(folder.file(), false);
    first.in.writerGuid = MIGRtpsGuid{0x0E0E0E0Eu, 5u, 5u, 0x102u};
    first.in.virtualGuid = kStoredVirtualGuid;
    ASSERT_TRUE(first.make());
    int reason = 0;
    ASSERT_EQ(write(first.d.get(), 0x11u, &reason), 1) << reason;
    ASSERT_EQ(unregister(first.d.get(), 0x11u, &reason, 2), 1) << reason;
}

void restart(WriterRun &second) {
    second.in.writerGuid = MIGRtpsGuid{0x0F0F0F0Fu, 6u, 6u, 0x102u};
    second.in.virtualGuid = kStoredVirtualGuid;
    ASSERT_TRUE(second.make());
}

TEST_P(StoredUnregister, ARestartedWriterSendsItAsItWasStored) {
    const bool earlierFile = GetParam();
    Folder folder;
    ASSERT_NO_FATAL_FAILURE(storeUnregister(folder));
    const std::string id = writerTableId(folder);
    const std::string keyData = folder.sql("SELECT hex(key_data_1) FROM WI" + id);
    ASSERT_FALSE(keyData.empty());
    if (earlierFile) {
        EXPECT_EQ(folder.sql("UPDATE WS" + id +
                             " SET flags = flags & ~8, user_data_1 = NULL WHERE kind = 1"),
                  "");
    }

    WriterRun second(folder.file(), false);
    ASSERT_NO_FATAL_FAILURE(restart(second));
    PAVO_WriterHistory_Plugin *pl = second.odbc.plugin;
    PAVO_WriterHistory_Sample *s = nullptr;
    const REDASequenceNumber sn{0, 2};
    const MIGRtpsGuid reader{};
    const MOXNtpTime now{10, 0};
    ASSERT_EQ(pl->findSample(pl, &s, nullptr, nullptr, nullptr, nullptr, second.d->_whHnd, 0, &sn,
                             nullptr, &reader, &now, nullptr),
              0);
    ASSERT_NE(s, nullptr);
    const MIGGeneratorSample &g = s->generatorSample;
    EXPECT_EQ(s->kind, PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER);
    EXPECT_EQ((g.flags & 0x08) != 0, !earlierFile) << "the key flag";
    EXPECT_EQ(g.flags & 0x04, 0) << "the data flag";
    ASSERT_NE(g.serializedData, nullptr);
    const REDABuffer &key = g.serializedData[0].buffer;
    EXPECT_EQ(upper(hex(key.pointer, key.pointer == nullptr ? 0 : static_cast<size_t>(key.length))),
              earlierFile ? std::string() : keyData);
    EXPECT_EQ(g.statusInfo & 0x3u, 0x2u) << "unregistered";
    int removed = 0;
    EXPECT_EQ(pl->returnSampleLoan(pl, &removed, second.d->_whHnd, s, &now, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(WriterHistoryDriverOdbc, StoredUnregister, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "OfAnEarlierRun" : "WithItsKey");
                         });

// A stored unregister whose row claims the key flag but holds no key, or a
// key longer than the instance's, is refused and skipped at load: it is not
// handed to the writer as a DATA with the flag and no key.
TEST(WriterHistoryDriverOdbc, AStoredUnregisterWithTheKeyFlagAndNoFittingKeyIsSkipped) {
    const char *const edits[] = {"user_data_1 = NULL", "user_data_1 = zeroblob(4096)"};
    for (const char *edit : edits) {
        SCOPED_TRACE(edit);
        Folder folder;
        ASSERT_NO_FATAL_FAILURE(storeUnregister(folder));
        const std::string id = writerTableId(folder);
        EXPECT_EQ(
            folder.sql("UPDATE WS" + id + " SET flags = flags | 8, " + edit + " WHERE kind = 1"),
            "");

        WriterRun second(folder.file(), false);
        ASSERT_NO_FATAL_FAILURE(restart(second));
        PAVO_WriterHistory_Plugin *pl = second.odbc.plugin;
        PAVO_WriterHistory_Sample *s = nullptr;
        const REDASequenceNumber sn{0, 2};
        const MIGRtpsGuid reader{};
        const MOXNtpTime now{10, 0};
        pl->findSample(pl, &s, nullptr, nullptr, nullptr, nullptr, second.d->_whHnd, 0, &sn,
                       nullptr, &reader, &now, nullptr);
        EXPECT_EQ(s, nullptr) << "the refused row is skipped";
        if (s != nullptr) {
            int removed = 0;
            pl->returnSampleLoan(pl, &removed, second.d->_whHnd, s, &now, nullptr);
        }
    }
}
