// The database plugin: its object and operation table, the attributes and
// refusals of history creation, and its database connections against the
// real driver manager and SQLite driver.
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "odbcPluginFixture.h"

namespace {

using namespace whodbc;

// The multiarch folder is tried first. The second path is returned without a look at whether it
// exists.
const char *whtestDriverPath() {
    return std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so")
               ? "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
               : "/usr/lib/odbc/libsqlite3odbc.so";
}

// Held loaded, the SQLite driver's leak reports stay readable after the
// driver manager unloads it.
[[maybe_unused]] void *const kPinnedDriver = dlopen(whtestDriverPath(), RTLD_NOW | RTLD_NODELETE);
// The SQLite driver reads a named data source through the installer
// library, which keeps what it read for the process.
[[maybe_unused]] void *const kPinnedInstaller =
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);

TEST(OdbcPlugin, TableInitializeAndDestroy) {
    // Taken before the plugin exists, so the comparison below shows whether an unthreaded plugin
    // started a thread.
    const std::vector<std::string> before = threadNames();
    {
        Plugin plugin(false);
        const auto &t = plugin.p->base;
        EXPECT_EQ(t.classId, 2);
        EXPECT_NE(t.createHistory, nullptr);
        EXPECT_NE(t.initialize, nullptr);
        EXPECT_NE(t.destroy, nullptr);
        EXPECT_NE(t.getStatistics, nullptr);
        EXPECT_NE(t.getWriterInfo, nullptr);
        EXPECT_EQ(t.getLastVirtualSnReplacingSample, nullptr);
        EXPECT_EQ(t.deleteInstanceStateResponseSample, nullptr);
        // Every other slot is filled: exactly those two are null.
        using Slot = void (*)();
        // Reads the function pointers as an array from createHistory on. This needs createHistory
        // to be the first slot, the others to follow without a gap, and the slot count to match
        // the structure.
        const auto *slots = reinterpret_cast<const Slot *>(&t.createHistory);
        int nulls = 0;
        for (int i = 0; i < PAVO_WRITER_HISTORY_PLUGIN_SLOT_COUNT; ++i) {
            nulls += slots[i] == nullptr ? 1 : 0;
        }
        EXPECT_EQ(nulls, 2);
        // Ten seconds is the default when no timeout attribute is given.
        EXPECT_EQ(plugin.p->mutexTimeout.sec, 10);
        EXPECT_EQ(plugin.p->eventGenerator, nullptr);
        EXPECT_EQ(threadNames().size(), before.size());
        // Without a thread a connection that needs its commit event is
        // refused.
        DatabaseFolder folder;
        // checkpoint_period makes the connection commit from a timed event, and this plugin has no
        // thread to run one.
        Attributes a{{"dsn", folder.dsn()}, {"checkpoint_period", "100"}};
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(plugin.connect(a), nullptr);
        // The messages come from the inside out: the missing thread, the event that couldn't be
        // added, then the connection as a whole.
        EXPECT_TRUE(log.inOrder({"!event thread", "FAILED TO ADD", "create database connection"}))
            << log.all();
    }
    {
        Attributes timeout{{"timeout", "3"}};
        Plugin plugin(true, &timeout);
        EXPECT_EQ(plugin.p->mutexTimeout.sec, 3);
        ASSERT_NE(plugin.p->eventGenerator, nullptr);
        int evt = 0;
        for (const std::string &name : threadNames()) {
            // The length test comes first because size() - 3 would wrap round for a shorter name.
            // The suffix marks the event thread.
            evt += name.size() >= 3 && name.compare(name.size() - 3, 3, "Evt") == 0 ? 1 : 0;
        }
        EXPECT_GE(evt, 1);
    }
    {
        // Settings without a clock start no thread.
        PAVO_WriterHistory_Plugin *base = nullptr;
        ASSERT_EQ(PAVO_WriterHistory_OdbcPlugin_create(&base), 0);
        pavo::test::WorkerDatabase workers;
        // The null in the middle is the clock. Initialization still succeeds and only the event
        // thread is left out.
        WriterHistoryOdbcPluginEventThreadSettings settings{workers.factory(), nullptr, {1, 2, 3}};
        Attributes none;
        EXPECT_EQ(base->initialize(base, &none.seq, reinterpret_cast<REDAWorker *>(&settings)), 0);
        EXPECT_EQ(reinterpret_cast<WriterHistoryOdbcPlugin *>(base)->eventGenerator, nullptr);
        EXPECT_EQ(base->destroy(base), 0);
    }
    // One value below the range, one that isn't a number, and 2 to the power of 32, which would
    // turn into an acceptable 0 if it were cut to 32 bits.
    for (const char *bad : {"-1", "x", "4294967296"}) {
        PAVO_WriterHistory_Plugin *base = nullptr;
        ASSERT_EQ(PAVO_WriterHistory_OdbcPlugin_create(&base), 0);
        Attributes a{{"timeout", bad}};
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(base->initialize(base, &a.seq, nullptr), 2) << bad;
        EXPECT_TRUE(log.contains("timeout must be >= 0 and <= INT_MAX")) << bad;
        // A plugin whose initialization was refused still has to be destroyed, and that succeeds.
        EXPECT_EQ(base->destroy(base), 0);
    }
}

TEST(OdbcPlugin, ConnectionsAreKeyedByDsnAndExclusiveArea) {
    WriterHistoryOdbcDatabaseConnection a{}, b{}, c{};
    std::snprintf(a.dsn, sizeof a.dsn, "SQLite;Database=x");
    std::snprintf(b.dsn, sizeof b.dsn, "SQLite;Database=x");
    std::snprintf(c.dsn, sizeof c.dsn, "SQLite;Database=y");
    // Made-up addresses that serve only as values to order by; no area stands behind them.
    a.writerQueueEA = reinterpret_cast<REDAExclusiveArea *>(0x1000);
    b.writerQueueEA = reinterpret_cast<REDAExclusiveArea *>(0x2000);
    c.writerQueueEA = a.writerQueueEA;
    // The DSNs are equal, so the areas decide: 0x1000 sorts before 0x2000, and swapping the
    // arguments swaps the sign.
    EXPECT_LT(WriterHistoryOdbcPlugin_compareDatabaseConnection(&a, &b), 0);
    EXPECT_GT(WriterHistoryOdbcPlugin_compareDatabaseConnection(&b, &a), 0);
    // Here the areas are equal and the DSN decides, x before y.
    EXPECT_LT(WriterHistoryOdbcPlugin_compareDatabaseConnection(&a, &c), 0);
    b.writerQueueEA = a.writerQueueEA;
    EXPECT_EQ(WriterHistoryOdbcPlugin_compareDatabaseConnection(&a, &b), 0);

    // The same DSN under two areas gives two listed connections.
    DatabaseFolder folder;
    Plugin plugin;
    Attributes attrs{{"dsn", folder.dsn()}};
    // Both calls ask for sharing, so only the different area keeps the second from getting the
    // first connection back.
    WriterHistoryOdbcDatabaseConnection *first = plugin.connect(attrs, 1, plugin.ea);
    WriterHistoryOdbcDatabaseConnection *second = plugin.connect(attrs, 1, plugin.otherEa);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(plugin.p->connectionList.count, 2);
    plugin.release(first);
    plugin.release(second);
    // The last release of a listed connection also takes it off the list.
    EXPECT_EQ(plugin.p->connectionList.count, 0);
}

TEST(OdbcPlugin, RefusedWriters) {
    DatabaseFolder folder;
    Plugin plugin;
    struct Case {
        const char *what;
        bool batching;
        int sessions;
        bool dsn;
        int result;
        const char *message;
    } cases[] = {
        {"batching", true, 1, true, 11, "batching is not supported for ODBC writer history"},
        {"channels", false, 2, true, 11, "multi-channel is not supported for ODBC writer history"},
        {"no dsn", false, 1, false, 2, "dsn attribute is required"},
    };
    for (const Case &c : cases) {
        // Each case departs from the accepted base property in one respect, so the expected
        // message can have only one cause.
        PAVO_WriterHistory_Property prop = property();
        prop.batchingEnabled = c.batching ? 1 : 0;
        prop.sessionCount = c.sessions;
        Attributes a;
        if (c.dsn) {
            a.set("dsn", folder.dsn());
        }
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        // A recognizable value that isn't null, so that a write to the output shows.
        PAVO_WriterHistory_Handle h = reinterpret_cast<void *>(0x1);
        const MIGRtpsGuid g{1, 2, 3, 4};
        EXPECT_EQ(plugin.p->base.createHistory(&plugin.p->base, &h, &prop, nullptr, &g, &g, &a.seq,
                                               plugin.clock, plugin.clock, plugin.ea, nullptr),
                  c.result)
            << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what << log.all();
        // A refused property leaves the output alone.
        EXPECT_EQ(h, c.result == 11 ? reinterpret_cast<void *>(0x1) : nullptr) << c.what;
    }
    // A DSN that is not SQLite's loads nothing.
    Attributes other{{"dsn", "DSN=postgres;Database=x"}, {"driver", "libpavo-no-such-odbc.so"}};
    LogCapture log;
    EXPECT_EQ(plugin.connect(other), nullptr);
    EXPECT_TRUE(log.contains("Durable writer history support is temporarily disabled. A future "
                             "feature release will resume support for it."))
        << log.all();
    // The driver named above doesn't exist, so an attempt to load it would log this text. Its
    // absence shows that the DSN is judged first.
    EXPECT_FALSE(log.contains("Error loading")) << log.all();
    EXPECT_TRUE(log.contains("create database connection")) << log.all();
}

// One row per attribute: its default, the last accepted value, the first
// refused value and the refusal.
TEST(OdbcPlugin, AttributeTable) {
    DatabaseFolder folder;
    Plugin plugin;
    const std::string prefix = "dds.data_writer.history.odbc_plugin.builtin.";
    struct Row {
        const char *name;
        // A pointer to the member lets one loop read a different field for each row.
        int32_t WriterHistoryOdbcAttributes::*field;
        int32_t defaultValue;
        const char *accepted;
        // The stored value may differ from the text: a instance_cache_max_size of "5" ends as 32,
        // and a sample_cache_init_size of "-2" takes initialSamples, which property() sets to 1.
        int32_t acceptedValue;
        const char *refused;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"instance_cache_max_size", &WriterHistoryOdbcAttributes::instanceCacheMaxSize, -1, "5", 32,
         "0",
         prefix + "instance_cache_max_size must be -1 (=UNLIMITED), -2 "
                  "(=resource_limits.max_instances) or be in interval [1, INT_MAX]"},
        {"instance_cache_init_size", &WriterHistoryOdbcAttributes::instanceCacheInitSize, 1, "7", 7,
         "-1",
         prefix + "instance_cache_init_size must be -2 (=resource_limits.initial_instances) or "
                  "be in interval [1, INT_MAX]"},
        {"sample_cache_max_size", &WriterHistoryOdbcAttributes::sampleCacheMaxSize, 32, "-1", -1,
         "-3",
         prefix + "sample_cache_max_size must be -2 (=resource_limits.max_samples), -1 "
                  "(=UNLIMITED), or be in interval [1, INT_MAX]"},
        {"sample_cache_init_size", &WriterHistoryOdbcAttributes::sampleCacheInitSize, 32, "-2", 1,
         "0",
         prefix + "sample_cache_init_size must be -2 (=resource_limits.initial_samples), or be "
                  "in interval [1, INT_MAX]"},
        {"database_sample_buffer_max_size",
         &WriterHistoryOdbcAttributes::databaseSampleBufferMaxSize, -1, "100", 100, "0",
         "databaseSampleBufferMaxSize must be -1 or in interval [1, INT_MAX]"},
        {"cleanup_on_destroy", &WriterHistoryOdbcAttributes::cleanupOnDestroy, 0, "1", 1, "2",
         "cleanupOnDestroy is not 0 or 1"},
        {"restore", &WriterHistoryOdbcAttributes::restore, 1, "0", 0, "-1",
         "restore is not 0 or 1"},
        {"durable_subscription_max_intervals",
         &WriterHistoryOdbcAttributes::durableSubscriptionMaxIntervals, 2048, "0", 0, "-1",
         "durable_subscription_max_intervals must be in interval [0, INT_MAX]"},
        {"read_batch", &WriterHistoryOdbcAttributes::readBatch, 20000, "1", 1, "0",
         "read_batch must be in interval [1, INT_MAX]"},
        {"disposed_cache_max_size", &WriterHistoryOdbcAttributes::disposedCacheMaxSize, 32, "0", 0,
         "x", "disposed_instance_cache_max_size must be in interval [0, INT_MAX]"},
        {"in_memory_state", &WriterHistoryOdbcAttributes::inMemoryState, 1, "0", 0, "3",
         "inMemoryState is not 0 or 1"},
        {"shared", &WriterHistoryOdbcAttributes::shared, 0, "1", 1, "-1", "shared is not 0 or 1"},
    };
    // in_memory_state 1 (the default) makes the instance cache unlimited:
    // the instance rows run with it off.
    auto make = [&](const char *name, const char *value, int *result) {
        // The row's own setting goes over this base, so the in_memory_state row replaces the "0"
        // given here.
        Attributes a{{"dsn", folder.dsn()}, {"in_memory_state", "0"}};
        if (name != nullptr) {
            a.set(name, value);
        }
        return plugin.history(a, result);
    };
    for (const Row &row : rows) {
        int result = -1;
        WriterHistoryOdbc *h = make(nullptr, nullptr, &result);
        ASSERT_NE(h, nullptr) << row.name;
        // The base list already turns in_memory_state off, so the default of 1 in its row can't
        // show in this loop.
        const int32_t expectedDefault =
            std::string(row.name) == "in_memory_state" ? 0 : row.defaultValue;
        EXPECT_EQ(h->attributes.*row.field, expectedDefault) << row.name;
        // Each history is undone before the next is made on the same database file.
        WriterHistoryOdbc_undoCreation(h);
        h = make(row.name, row.accepted, &result);
        ASSERT_NE(h, nullptr) << row.name;
        EXPECT_EQ(h->attributes.*row.field, row.acceptedValue) << row.name;
        WriterHistoryOdbc_undoCreation(h);
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        // A refusal needs all three signs: a null history, result 2 and the message for that
        // attribute.
        EXPECT_EQ(make(row.name, row.refused, &result), nullptr) << row.name;
        EXPECT_EQ(result, 2) << row.name;
        EXPECT_TRUE(log.contains(row.message)) << row.name << "\n" << log.all();
    }
    // Instances: -2 takes max_instances, unlimited here; in-memory state
    // makes the cache unlimited whatever it says.
    {
        int result = 0;
        // property() leaves maxInstances at -1, so -2 resolves to -1, that is, unlimited.
        Attributes a{
            {"dsn", folder.dsn()}, {"in_memory_state", "0"}, {"instance_cache_max_size", "-2"}};
        WriterHistoryOdbc *h = plugin.history(a, &result);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->attributes.instanceCacheMaxSize, -1);
        WriterHistoryOdbc_undoCreation(h);
        // in_memory_state isn't given and so is 1. The limit of 100 then gives way to -1, and the
        // list of sample information counts as ready at once.
        Attributes b{{"dsn", folder.dsn()}, {"instance_cache_max_size", "100"}};
        h = plugin.history(b, &result);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->attributes.instanceCacheMaxSize, -1);
        EXPECT_EQ(h->sampleInfoListReady, 1);
        WriterHistoryOdbc_undoCreation(h);
    }
    // allSamplesInCache with the default sample cache of 32.
    for (const auto &[maxSamples, all] : {std::pair{20, 1}, std::pair{100, 0}, std::pair{-1, 0}}) {
        PAVO_WriterHistory_Property prop = property();
        // A limit of 20 fits in the cache of 32, so every sample can stay cached. A limit of 100
        // doesn't fit, and -1 has no bound that could.
        prop.maxSamples = maxSamples;
        int result = 0;
        Attributes a{{"dsn", folder.dsn()}};
        WriterHistoryOdbc *h = plugin.history(a, &result, prop);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->attributes.sampleCacheMaxSize, 32);
        EXPECT_EQ(h->allSamplesInCache, all) << maxSamples;
        WriterHistoryOdbc_undoCreation(h);
    }
    // Application acknowledgement keeps the state in the database.
    {
        PAVO_WriterHistory_Property prop = property();
        prop.appAckEnabled = 1;
        int result = 0;
        Attributes a{{"dsn", folder.dsn()}, {"in_memory_state", "1"}};
        WriterHistoryOdbc *h = plugin.history(a, &result, prop);
        ASSERT_NE(h, nullptr);
        // The attribute asks for 1 explicitly, yet the acknowledgement setting of the property
        // wins and turns it to 0.
        EXPECT_EQ(h->attributes.inMemoryState, 0);
        EXPECT_EQ(h->sampleInfoListReady, 0);
        EXPECT_EQ(h->appAckOn, 1);
        EXPECT_EQ(h->appAckOff, 0);
        WriterHistoryOdbc_undoCreation(h);
    }
    // keepDurationPerSample: a ten-thousandth of a second when max_samples
    // is unlimited, else the keep duration divided by it.
    const struct {
        int32_t maxSamples;
        MOXNtpTime keep;
        // The fraction counts units of 1/2^32 second. A ten-thousandth is 4294967296 / 10000 =
        // 429496 rounded down. With four samples, 10.5 s / 4 = 2.625 s, and 0.625 of 2^32 is
        // 0xA0000000. A limit of 0 takes the fixed value as well, since nothing can be divided by
        // it.
        MOXNtpTime perSample;
    } keeps[] = {
        {0, {5, 0}, {0, 429496}},
        {-1, {5, 0}, {0, 429496}},
        {4, {10, 0x80000000u}, {2, 0xA0000000u}},
    };
    for (const auto &k : keeps) {
        PAVO_WriterHistory_Property prop = property();
        prop.maxSamples = k.maxSamples;
        prop.minSampleKeepDuration = k.keep;
        int result = 0;
        Attributes a{{"dsn", folder.dsn()}};
        WriterHistoryOdbc *h = plugin.history(a, &result, prop);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->keepDurationPerSample.sec, k.perSample.sec) << k.maxSamples;
        EXPECT_EQ(h->keepDurationPerSample.frac, k.perSample.frac) << k.maxSamples;
        WriterHistoryOdbc_undoCreation(h);
    }
    // The first half fills the identity and sequence numbers.
    int result = 0;
    Attributes a{{"dsn", folder.dsn()}};
    WriterHistoryOdbc *h = plugin.history(a, &result);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::strlen(h->writerId), 28u);
    // Numbering starts at 1 while the last available number is 0, so the new history holds no
    // sample yet.
    EXPECT_EQ(h->nextSn.high, 0);
    EXPECT_EQ(h->nextSn.low, 1u);
    EXPECT_EQ(h->lastAvailableSn.low, 0u);
    // The accessors read and write the history's own records.
    PAVO_WriterHistory_Statistics stats{};
    // A value other than zero, so that reading it back differs from a structure that was merely
    // cleared.
    stats.sampleCount = 7;
    EXPECT_EQ(plugin.p->base.setStatistics(&plugin.p->base, &stats, h), 0);
    PAVO_WriterHistory_Statistics back{};
    EXPECT_EQ(plugin.p->base.getStatistics(&plugin.p->base, &back, h), 0);
    EXPECT_EQ(back.sampleCount, 7u);
    // The call has to replace this made-up pointer with null, which shows that it wrote the output
    // and had no writer information to give.
    MIGRtpsWriterInfo *info = reinterpret_cast<MIGRtpsWriterInfo *>(0x1);
    EXPECT_EQ(plugin.p->base.getWriterInfo(&plugin.p->base, &info, h, 0), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(WriterHistoryOdbcPlugin_getRemoteReaderManager(&plugin.p->base, h), nullptr);
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        // The failed mark stays on the history: the getWriterInfo call that returned 0 above now
        // returns 2. Undoing the creation still works afterwards.
        WriterHistoryOdbc_setFailed(h);
        EXPECT_EQ(plugin.p->base.getWriterInfo(&plugin.p->base, &info, h, 0), 2);
        EXPECT_TRUE(log.contains(
            "Operations on the ODBC writer history are not allowed due to previous error"));
    }
    WriterHistoryOdbc_undoCreation(h);
    // The whole creation hands out a history the two destruction calls
    // take down.
    PAVO_WriterHistory_Property prop = property();
    // Starts as null, so the check after the creation proves that the handle was filled in.
    PAVO_WriterHistory_Handle handle = nullptr;
    const MIGRtpsGuid g{1, 2, 3, 4};
    EXPECT_EQ(plugin.p->base.createHistory(&plugin.p->base, &handle, &prop, nullptr, &g, &g, &a.seq,
                                           plugin.clock, plugin.clock, plugin.ea, nullptr),
              0);
    ASSERT_NE(handle, nullptr);
    // The two calls belong together in this order: the first prepares the destruction and the
    // second takes the history down.
    EXPECT_EQ(plugin.p->base.preDestroyHistory(&plugin.p->base, handle, nullptr), 0);
    EXPECT_EQ(plugin.p->base.destroyHistory(&plugin.p->base, handle, nullptr), 0);
}

TEST(OdbcConnection, CommitModes) {
    DatabaseFolder folder;
    Plugin plugin;
    {
        Attributes a{{"dsn", folder.dsn()}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        // Without a checkpoint setting the connection opens three handles, for manual commits,
        // autocommit and iteration.
        EXPECT_EQ(c->autocommitMode, 1);
        EXPECT_NE(c->manualCommitHandle, c->autocommitHandle);
        EXPECT_NE(c->autocommitHandle, c->iterationHandle);
        EXPECT_NE(c->manualCommitHandle, c->iterationHandle);
        // Only checkpoint_period asks for a timed commit, so there is no event here.
        EXPECT_EQ(c->commitEvent, nullptr);
        EXPECT_EQ(c->dbmsKind, WRITER_HISTORY_ODBC_DBMS_KIND_SQLITE);
        EXPECT_EQ(c->dbmsVersion.majorVersion, 3);
        EXPECT_GE(c->dbmsVersion.minorVersion, 1);
        EXPECT_EQ(c->referenceCount, 1);
        plugin.release(c);
    }
    {
        // A volume above 1 groups the writes into one transaction. The three roles then share a
        // single handle with autocommit off, so that they all work inside that transaction.
        Attributes a{{"dsn", folder.dsn()}, {"checkpoint_volume", "10"}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->autocommitMode, 0);
        EXPECT_EQ(c->manualCommitHandle, c->autocommitHandle);
        EXPECT_EQ(c->manualCommitHandle, c->iterationHandle);
        EXPECT_EQ(c->commitEvent, nullptr);
        EXPECT_EQ(c->checkpointVolume, 10);
        plugin.release(c);
    }
    {
        // The period is in milliseconds: 1500 becomes 1 second and about half of 2^32.
        Attributes a{{"dsn", folder.dsn()}, {"checkpoint_period", "1500"}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->autocommitMode, 0);
        EXPECT_EQ(c->manualCommitHandle, c->autocommitHandle);
        EXPECT_EQ(c->checkpointPeriod.sec, 1);
        // The conversion is approximate. An exact half would be 2147483648; the expected fraction
        // is 27648 units lower, some 6 microseconds short.
        EXPECT_EQ(c->checkpointPeriod.frac, 2147456000u);
        EXPECT_NE(c->commitEvent, nullptr);
        // The event is already active when the connection is handed out, and the release has to
        // stop it as well.
        EXPECT_EQ(c->eventState, WRITER_HISTORY_ODBC_EVENT_ACTIVE);
        plugin.release(c);
    }
    // Refused settings.
    const struct {
        const char *name;
        std::string value;
        const char *message;
    } refused[] = {
        {"checkpoint_volume", "0", "checkpoint_volume must be > 0 and <= INT_MAX"},
        {"checkpoint_period", "-1", "checkpoint_period must be >= 0 and <= INT_MAX"},
        {"username", std::string(30, 'u'), "UID too long"},
        {"password", std::string(30, 'p'), "authorization string too long"},
        {"driver", std::string(255, 'd'), "odbc library name too long"},
    };
    for (const auto &r : refused) {
        // The DSN is good, so the one added setting is what gets the connection refused.
        Attributes a{{"dsn", folder.dsn()}, {r.name, r.value}};
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(plugin.connect(a), nullptr) << r.name;
        EXPECT_TRUE(log.contains(r.message)) << r.name << log.all();
    }
}

TEST(OdbcConnection, SharingAndLimits) {
    DatabaseFolder folder;
    Plugin plugin;
    Attributes a{{"dsn", folder.dsn()}};
    WriterHistoryOdbcDatabaseConnection *one = plugin.connect(a, 1);
    // The same DSN and area with sharing on give back the same object, with the reference count at
    // 2 and no second connection.
    WriterHistoryOdbcDatabaseConnection *two = plugin.connect(a, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one->referenceCount, 2);
    // Shared 0 opens a connection of its own even though a matching one is listed.
    WriterHistoryOdbcDatabaseConnection *own = plugin.connect(a, 0);
    WriterHistoryOdbcDatabaseConnection *other = plugin.connect(a, 1, plugin.otherEa);
    EXPECT_NE(own, one);
    EXPECT_NE(other, one);
    EXPECT_EQ(own->referenceCount, 1);
    // The two pointers are equal, so this drops one of two references and the object behind them
    // stays usable.
    plugin.release(two);
    EXPECT_EQ(one->referenceCount, 1);
    // Only the shared connections are listed, one per area. The private one is open but not in the
    // count.
    EXPECT_EQ(plugin.p->connectionList.count, 2);
    plugin.release(one);
    plugin.release(own);
    plugin.release(other);
    EXPECT_EQ(plugin.p->connectionList.count, 0);

    // Run with sharing off and on, because the length must be refused on both ways of obtaining a
    // connection.
    for (int shared : {0, 1}) {
        std::string dsn = folder.dsn();
        // Pads the DSN to exactly 512 characters, whatever the length of the folder's name.
        dsn += std::string(512 - dsn.size(), 'x');
        Attributes longer{{"dsn", dsn}};
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(plugin.connect(longer, shared), nullptr);
        EXPECT_TRUE(log.contains("DSN too long")) << log.all();
    }
    // StepAPI on needs grouped commits: with three connections an open
    // cursor on one blocks commits on another.
    Attributes step{{"dsn", folder.dsn("wh.db", "StepAPI=1;")}};
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        // No checkpoint setting is given, so this would be a connection with three handles, the
        // arrangement that StepAPI=1 doesn't go with.
        EXPECT_EQ(plugin.connect(step), nullptr);
        EXPECT_TRUE(log.contains("StepAPI must be 0")) << log.all();
    }
    // Grouping puts all work on one handle, so the same DSN is now accepted.
    step.set("checkpoint_volume", "10");
    WriterHistoryOdbcDatabaseConnection *grouped = plugin.connect(step);
    ASSERT_NE(grouped, nullptr);
    plugin.release(grouped);
    // The setting written out as 0 is accepted with three connections.
    Attributes off{{"dsn", folder.dsn("wh.db", "StepAPI=0;")}};
    WriterHistoryOdbcDatabaseConnection *stepOff = plugin.connect(off);
    ASSERT_NE(stepOff, nullptr);
    plugin.release(stepOff);
}

// Every ODBC call of the creation failing in turn: each case is undone
// without a leak (ASan) or an open file left.
TEST(OdbcConnection, EveryFailedCallIsUndone) {
    DatabaseFolder folder;
    Plugin plugin;
    // Declared after the plugin and so destroyed before it. No connection may still use its table
    // by then.
    CountingDriver driver;
    // Three connections; one grouped by volume; one with its commit event.
    const std::pair<const char *, const char *> modes[] = {
        {"checkpoint_volume", "1"}, {"checkpoint_volume", "10"}, {"checkpoint_period", "60000"}};
    for (const auto &[setting, value] : modes) {
        const std::string volume = std::string(setting) + " " + value;
        Attributes a{{"dsn", folder.dsn()}, {"driver_ptr", driver.pointer()}, {setting, value}};
        // The call count of a creation that succeeds.
        CountingDriver::failAt = 0;
        // Counting starts just before the creation, so the total covers that alone.
        CountingDriver::calls = 0;
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        // Read before the release, whose own calls must not be added.
        const int total = CountingDriver::calls;
        plugin.release(c);
        // Guards the loop below: with a total near zero it would pass while testing next to
        // nothing.
        ASSERT_GE(total, 5);
        // Taken after one full creation and release, so files that the libraries keep open after
        // their first use already belong to the baseline.
        const int files = openFileCount();
        // With a total of 5, the runs fail call 1, then call 2, and so on to call 5. The counter
        // is reset each time, and because only that one call fails, the undoing that follows
        // reaches the real driver.
        for (int n = 1; n <= total; ++n) {
            CountingDriver::calls = 0;
            CountingDriver::failAt = n;
            LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
            EXPECT_EQ(plugin.connect(a), nullptr) << volume << " call " << n;
            EXPECT_TRUE(log.contains("create database connection")) << n << log.all();
            // A connection or file that the undoing missed would raise this count.
            EXPECT_EQ(openFileCount(), files) << volume << " call " << n;
        }
        // Switched off so that the next mode's successful creation isn't hit by the last failure
        // number.
        CountingDriver::failAt = 0;
    }
}

TEST(OdbcConnection, DriverChoice) {
    DatabaseFolder folder;
    Plugin plugin;
    // "moxsqlite" is not installed here: the driver manager serves.
    {
        Attributes a{{"dsn", folder.dsn()}, {"driver", "moxsqlite"}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        // The driver manager exports this symbol and the SQLite driver doesn't, so looking it up
        // tells which of the two libraries was loaded.
        EXPECT_NE(dlsym(c->odbcDriver.library, "SQLAllocHandleStd"), nullptr);
        plugin.release(c);
    }
    // The SQLite driver itself, loaded by its path.
    const char *paths[] = {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                           "/usr/lib/odbc/libsqlite3odbc.so"};
    for (const char *path : paths) {
        // The driver's place depends on the system. A missing path is passed over, and the first
        // one found is the only one tried.
        if (!std::filesystem::exists(path)) {
            continue;
        }
        Attributes a{{"dsn", folder.dsn()}, {"driver", path}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr) << path;
        EXPECT_EQ(dlsym(c->odbcDriver.library, "SQLAllocHandleStd"), nullptr);
        EXPECT_EQ(c->dbmsKind, WRITER_HISTORY_ODBC_DBMS_KIND_SQLITE);
        plugin.release(c);
        break;
    }
    // A registered table is used as it is and never unloaded.
    {
        CountingDriver driver;
        Attributes a{{"dsn", folder.dsn()}, {"driver_ptr", driver.pointer()}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        // The connection takes its entry points from the registered table, so its transact is the
        // same function and the counters move during the creation.
        EXPECT_EQ(c->driverCopied, 1);
        EXPECT_EQ(c->odbcDriver.transact, driver.table.transact);
        EXPECT_GT(CountingDriver::calls.load(), 0);
        plugin.release(c);
        // Still open: the table's library is the test's.
        EXPECT_NE(dlsym(driver.table.library, "SQLAllocEnv"), nullptr);
    }
    // Any other address is refused before it is read.
    const long page = sysconf(_SC_PAGESIZE);
    // A page that nobody may read: had the plugin looked into the address, the process would have
    // died instead of logging a refusal.
    void *guard =
        mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    // Three kinds of bad address: well formed but not registered, not a number at all, and null.
    for (const std::string &text : {[&] {
                                        char t[32];
                                        std::snprintf(t, sizeof t, "%p", guard);
                                        return std::string(t);
                                    }(),
                                    std::string("zz"), std::string("0")}) {
        Attributes a{{"dsn", folder.dsn()}, {"driver_ptr", text}};
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(plugin.connect(a), nullptr) << text;
        EXPECT_TRUE(log.contains("!get ODBC driver pointer from property")) << log.all();
    }
    munmap(guard, static_cast<size_t>(page));
}

TEST(OdbcConnection, SecretsAndTheDatabaseFile) {
    DatabaseFolder folder;
    Plugin plugin;
    const std::string secret = "s3cr3t-pw";
    Attributes a{{"dsn", folder.dsn()}, {"username", "writer"}, {"password", secret}};
    // Capturing starts before the first connection, so the search for the password at the end
    // covers both attempts.
    LogCapture log;
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    // Every character of the field is checked, not just the first, because clearing only the first
    // would leave the rest of the password in memory.
    for (char ch : c->password) {
        EXPECT_EQ(ch, '\0');
    }
    struct stat st {};
    ASSERT_EQ(stat(folder.file().c_str(), &st), 0);
    // The connection created this file itself, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    plugin.release(c);
    // A failing connection names no secret either.
    Attributes bad{{"dsn", "Vacuum=NONE;Database=/nonexistent-dir/x.db;"}, {"password", secret}};
    EXPECT_EQ(plugin.connect(bad), nullptr);
    EXPECT_FALSE(log.all().find(secret) != std::string::npos) << log.all();
    // An existing file keeps its mode.
    const std::string kept = folder.file("kept.db");
    // An empty file is a valid empty SQLite database, so it can be made ahead of the connection.
    const int fd = open(kept.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // The umask may take bits away from the mode given to open, so it is set once more to be
    // exactly 0644.
    chmod(kept.c_str(), 0644);
    Attributes k{{"dsn", folder.dsn("kept.db")}};
    c = plugin.connect(k);
    ASSERT_NE(c, nullptr);
    plugin.release(c);
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The manual-commit handle's writes are the transaction the history
// commits: sqlite3 sees them only after the commit.
TEST(OdbcConnection, ManualHandleRowsAppearAtCommit) {
    DatabaseFolder folder;
    Plugin plugin;
    Attributes a{{"dsn", folder.dsn()}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    // Runs one statement on the given handle. The statement is dropped whether it worked or not,
    // so no open cursor is left to hold a lock on the file.
    auto exec = [&](void *dbc, const char *sql) {
        SQLHSTMT st = nullptr;
        EXPECT_TRUE(SQL_SUCCEEDED(c->odbcDriver.allocStmt(dbc, &st)));
        const SQLRETURN rc = c->odbcDriver.execDirect(st, (SQLCHAR *)sql, SQL_NTS);
        c->odbcDriver.freeStmt(st, SQL_DROP);
        return SQL_SUCCEEDED(rc);
    };
    // On the autocommit handle the table is in the file at once and opens no transaction.
    ASSERT_TRUE(exec(c->autocommitHandle, "CREATE TABLE t (v INTEGER)"));
    ASSERT_TRUE(exec(c->manualCommitHandle, "INSERT INTO t VALUES (42)"));
    EXPECT_EQ(folder.sqlite(folder.file(), "PRAGMA busy_timeout=100; SELECT count(*) FROM t;")
                  .find("1\n"),
              std::string::npos);
    // Names the connection and no environment, so that only this handle's transaction is
    // committed.
    ASSERT_TRUE(SQL_SUCCEEDED(c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT)));
    EXPECT_NE(folder.sqlite(folder.file(), "SELECT v FROM t;").find("42"), std::string::npos);
    EXPECT_EQ(folder.sqlite(folder.file(), "PRAGMA integrity_check;"), "ok\n");
    plugin.release(c);
}

// A commit that fails at the release leaves the transaction open, which the
// driver will not disconnect: the release rolls it back, so that every
// connection handle is still freed, and reports the failure. On a full disk
// SQLite has already ended the transaction itself, behind its driver (here a
// ROLLBACK statement does that): the driver's rollback fails too, and the
// handles are still freed.
TEST(OdbcConnection, AFailedFinalCommitStillFreesTheHandles) {
    // The first pass makes the driver table refuse the commit. In the second the database has no
    // transaction left to commit or to roll back.
    for (const bool endedByTheDatabase : {false, true}) {
        DatabaseFolder folder;
        Plugin plugin;
        CountingDriver driver;
        // Made by sqlite3 ahead of the connection, so the table is already committed and outlives
        // the rollback.
        ASSERT_EQ(folder.sqlite(folder.file(), "CREATE TABLE t (v INTEGER);"), "");
        // A volume of 10 puts the insert into an open transaction, which the release then has to
        // commit.
        Attributes a{
            {"dsn", folder.dsn()}, {"driver_ptr", driver.pointer()}, {"checkpoint_volume", "10"}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->autocommitMode, 0);
        auto exec = [&](const char *sql) {
            SQLHSTMT st = nullptr;
            EXPECT_TRUE(SQL_SUCCEEDED(c->odbcDriver.allocStmt(c->manualCommitHandle, &st)));
            const SQLRETURN rc = c->odbcDriver.execDirect(st, (SQLCHAR *)sql, SQL_NTS);
            c->odbcDriver.freeStmt(st, SQL_DROP);
            return SQL_SUCCEEDED(rc);
        };
        ASSERT_TRUE(exec("INSERT INTO t VALUES (42)"));
        if (endedByTheDatabase) {
            // Sent as a statement, this ends the transaction inside SQLite while the driver still
            // believes it is open.
            ASSERT_TRUE(exec("ROLLBACK"));
        } else {
            CountingDriver::failCommits = true;
        }
        // Grouped mode uses one handle, so exactly one is live before the release.
        ASSERT_EQ(CountingDriver::liveConnections.load(), 1);
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        // Called directly because the fixture's release expects 1, and a failed commit has to come
        // back as 0.
        EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin.p, c, 0, 0), 0);
        EXPECT_TRUE(log.contains("commit transaction")) << log.all();
        // The commit failure is logged but no disconnect failure, which would mean that the
        // transaction was still open at that point.
        EXPECT_FALSE(log.contains("disconnect")) << log.all();
        EXPECT_EQ(CountingDriver::liveConnections.load(), 0) << endedByTheDatabase;
        // The failed write is not in the file, and nothing holds its lock.
        EXPECT_EQ(folder.sqlite(folder.file(), "SELECT count(*) FROM t;"), "0\n");
    }
}

// A data source name from the odbc.ini that ODBCINI names goes to
// SQLConnect, as isql reaches it; longer than 32 characters it is refused
// by the driver manager.
TEST(OdbcConnection, NamedDataSource) {
    DatabaseFolder folder;
    const std::string ini = (folder.dir / "odbc.ini").string();
    {
        std::FILE *f = std::fopen(ini.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Driver is a name that the system's ODBC installation has to know, not a path.
        std::fprintf(f, "[PavoWhSQLite]\nDriver=SQLite3\nDatabase=%s\n", folder.file().c_str());
        std::fclose(f);
    }
    const char *previous = std::getenv("ODBCINI");
    // Copied to a string because the setenv call below can make the pointer from getenv invalid.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("ODBCINI", ini.c_str(), 1);
    // Checks the data source with isql first, so that a later refusal can't be put down to a bad
    // configuration file.
    EXPECT_NE(run("printf 'SELECT 7;\\n' | ODBCINI='" + ini + "' isql -b PavoWhSQLite").find("7"),
              std::string::npos);
    Plugin plugin;
    CountingDriver driver;
    // The DSN is a bare name with no attribute list.
    Attributes a{{"dsn", "PavoWhSQLite"}, {"driver_ptr", driver.pointer()}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->autocommitMode, 1);
    plugin.release(c);
    // Twelve characters and thirty more make 42, above the limit of 32.
    Attributes tooLong{{"dsn", "PavoWhSQLite" + std::string(30, 'n')}};
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(plugin.connect(tooLong), nullptr);
    // S1090 is the ODBC state for an invalid string or buffer length. It reaches the log along
    // with the step that failed.
    EXPECT_TRUE(log.contains("connect on regular connection handle - ODBC: error: S1090"))
        << log.all();
    // Later tests in this process must find the variable as it was, so it is removed and not set
    // to an empty string if it didn't exist.
    if (previous != nullptr) {
        setenv("ODBCINI", saved.c_str(), 1);
    } else {
        unsetenv("ODBCINI");
    }
}

TEST(OdbcConnection, RollbackInAutocommitModeCallsNothing) {
    DatabaseFolder folder;
    Plugin plugin;
    CountingDriver driver;
    Attributes a{{"dsn", folder.dsn()}, {"driver_ptr", driver.pointer()}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    // Reset after the connection is made, so only calls from the rollback are counted.
    CountingDriver::calls = 0;
    WriterHistoryOdbcPlugin_rollbackTx(c);
    // With autocommit on there is no open transaction to take back.
    EXPECT_EQ(CountingDriver::calls.load(), 0);
    plugin.release(c);
    // Added to the same attributes, this makes the next connection a grouped one with autocommit
    // off.
    a.set("checkpoint_volume", "5");
    c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    CountingDriver::calls = 0;
    WriterHistoryOdbcPlugin_rollbackTx(c);
    // The single call is the rollback itself.
    EXPECT_EQ(CountingDriver::calls.load(), 1);
    plugin.release(c);
}

} // namespace
