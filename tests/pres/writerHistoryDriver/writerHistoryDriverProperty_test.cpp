// The writer history plugin's creation property and attributes as the
// driver builds them: one golden record, the buffer sizes, the batch limits,
// the register-skipped sessions and the durable storage attributes.
#include "../presFixture.h"
#include "support/logCapture.h"
#include "writerHistoryDriverFixture.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

// Every word the plugin property takes, set to a value of its own.
void fill(PRESWriterHistoryDriverProperty &p) {
    p.sampleCount = {3, 30, 4};
    p.maxSamplesPerInstance = 6;
    p.instanceHashBuckets = 11;
    p.instanceCount = {5, 50, 7};
    p.reliabilityKind = 1;
    p.asynchronousPublication = 0;
    p.acknowledgmentKind = 2;
    p.deadlinePeriod = {9, 1};
    p.historyKind = 1;
    p.historyDepth = 12;
    p.keepAcknowledgedSamples = 1;
    p.durabilityWriterDepth = 13;
    p.destinationOrderKind = 1;
    p.destinationOrderScope = 1;
    p.sourceTimestampTolerance = {0, 77};
    p.lifespan = {14, 2};
    p.cookieSize = 24;
    p.pluginSessionCount = 2;
    p.topicQuerySnapshots = {1, 1, -1};
    p.cdrPoolThreshold = 96;
    p.minSampleKeepDuration = {1, 0};
    p.maxSampleKeepDuration = {2, 0};
    p.dynamicSampleKeepDuration = 1;
    p.batchSampleSpacingDivisor = 3;
    p.replaceUnackedSamplesWhenFull = 1;
    p.instanceReplacementKind = 4;
    p.emptyInstanceListsEnabled = 1;
    p.durableSubscriptionsEnabled = 1;
    p.virtualWriterInfoListEnabled = 1;
    p.virtualWriterCount = {2, 20, -1};
    p.accessScope = 2;
    p.serviceKind = 1;
    p.appAckRemoteReaderCount = 6;
    p.maxRemoteReaders = 60;
    p.maxRemoteReaderFilters = 40;
    p.keepFilterStatus = 1;
    p.autopurgeUnregisteredInstanceDelay = {15, 0};
    p.autopurgeDisposedInstanceDelay = {16, 0};
    p.computeSampleSignature = 1;
    p.useSecondClock = 1;
    p.instanceStateResponsesEnabled = 1;
    p.initialSn = {0, 100};
}

void clearPadding(MOXNtpTime &t) {
    const MOXNtpTime v = t;
    std::memset(&t, 0, sizeof t);
    t.sec = v.sec;
    t.frac = v.frac;
}

// The offset of the first byte that differs, or -1; the padding of times
// does not count.
long firstDifference(PAVO_WriterHistory_Property a, PAVO_WriterHistory_Property b) {
    for (PAVO_WriterHistory_Property *p : {&a, &b}) {
        for (MOXNtpTime *t :
             {&p->deadline, &p->lifespan, &p->minSampleKeepDuration, &p->maxSampleKeepDuration,
              &p->sourceTimestampTolerance, &p->autopurgeUnregisteredInstanceDelay,
              &p->autopurgeDisposedInstanceDelay}) {
            clearPadding(*t);
        }
    }
    const auto *x = reinterpret_cast<const unsigned char *>(&a);
    const auto *y = reinterpret_cast<const unsigned char *>(&b);
    for (size_t i = 0; i < sizeof a; ++i) {
        if (x[i] != y[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

TEST(WriterHistoryDriverProperty, AFullySetPropertyGivesTheGoldenPluginRecord) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    fill(in.property);
    in.sessions(2);
    in.encapsulations = {{1, 0, 0, 0}, {7, 1, 1, 0}};
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    PAVO_WriterHistory_Property e;
    std::memset(&e, 0, sizeof e);
    e.singleInstance = 0;
    e.initialSamples = 3;
    e.maxSamples = 30;
    e.samplesIncrement = 4;
    e.initialInstances = 5;
    e.maxInstances = 50;
    e.instancesIncrement = 7;
    e.maxSamplesPerInstance = 6;
    e.instanceHashBuckets = 11;
    e.acknowledgeOnLoanReturn = 1;
    e.replaceUnackedSamplesWhenFull = 1;
    e.deadline = {9, 1};
    e.historyKind = 1;
    e.historyDepth = 12;
    e.keepAcknowledgedSamples = 1;
    e.durabilityWriterDepth = 13;
    e.lifespan = {14, 2};
    e.minSampleKeepDuration = {1, 0};
    e.maxSampleKeepDuration = {2, 0};
    e.sessionCount = 2;
    e.topicQueriesEnabled = 1;
    e.batchSampleSpacingDivisor = 3;
    e.sampleInlineQosSize = {824, 4};
    e.dynamicSampleKeepDuration = 1;
    e.cookieSize = 24;
    e.filterStatusCapacity = 40;
    e.keepFilterStatus = 1;
    e.encapsulations = d->encapsulations;
    e.destinationOrderKind = 1;
    e.destinationOrderScope = 1;
    e.sourceTimestampTolerance = {0, 77};
    e.encapsulationCount = 2;
    e.sampleSerializedDataSize = d->sampleUserDataSize;
    e.instanceKeyDataSize = d->instanceKeyDataSize;
    e.instanceKeyDataMaxSize = 96;
    e.instanceReplacementKind = 4;
    e.emptyInstanceListsEnabled = 1;
    e.appAckEnabled = 1;
    e.durableSubscriptionsEnabled = 1;
    e.virtualWriterInfoListEnabled = 1;
    e.initialSn = {0, 100};
    e.appAckRemoteReaderCount = 6;
    e.maxRemoteReaders = 60;
    e.initialVirtualWriters = 2;
    e.maxVirtualWriters = 20;
    e.virtualWritersIncrement = -1;
    e.virtualWriterListKind = 1;
    e.autopurgeUnregisteredInstanceDelay = {15, 0};
    e.autopurgeDisposedInstanceDelay = {16, 0};
    e.useSecondClock = 1;
    e.instanceStateResponsesEnabled = 1;
    EXPECT_EQ(firstDifference(plugin.property, e), -1);
    EXPECT_EQ(firstDifference(d->whProperty, e), -1);
    EXPECT_EQ(plugin.property.encapsulations[1].id, 7);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d->sampleUserDataSize[i].size, 16); // 13 rounded up
        EXPECT_EQ(d->sampleUserDataSize[i].alignment, 4);
        EXPECT_EQ(d->instanceKeyDataSize[i].size, 8);
    }
}

struct PropertyCase {
    const char *name;
    int keyKind;
    void (*set)(PRESWriterHistoryDriverProperty &);
    void (*check)(const PRESWriterHistoryDriver *d);
};

TEST(WriterHistoryDriverProperty, PropertyCases) {
    const PropertyCase cases[] = {
        {"unkeyed types have one instance", 0,
         [](PRESWriterHistoryDriverProperty &p) {
             p.instanceCount = {9, 9, 9};
             p.maxSamplesPerInstance = 3;
             p.sampleCount = {4, 40, 4};
         },
         [](const PRESWriterHistoryDriver *d) {
             const PAVO_WriterHistory_Property &w = d->whProperty;
             EXPECT_EQ(w.singleInstance, 1);
             EXPECT_EQ(w.initialInstances, 1);
             EXPECT_EQ(w.maxInstances, 1);
             EXPECT_EQ(w.instancesIncrement, 1);
             EXPECT_EQ(w.maxSamplesPerInstance, 40);
             EXPECT_EQ(d->instanceKeyDataSize[0].size, 0);
         }},
        {"a given sample size is not rounded and fills only the first", 2,
         [](PRESWriterHistoryDriverProperty &p) { p.serializedSampleMaxSize = 100; },
         [](const PRESWriterHistoryDriver *d) {
             EXPECT_EQ(d->sampleUserDataSize[0].size, 100);
             EXPECT_EQ(d->sampleUserDataSize[1].size, 0);
             EXPECT_EQ(d->sampleUserDataSize[1].alignment, 4);
         }},
        {"key kind 1 without serialized keys in disposes has no key buffers", 1,
         [](PRESWriterHistoryDriverProperty &p) { p.disableSerializeKeyInDispose = 1; },
         [](const PRESWriterHistoryDriver *d) {
             EXPECT_EQ(d->instanceKeyDataSize[0].size, 0);
             EXPECT_EQ(d->instanceKeyDataSize[1].size, 0);
         }},
        {"key kind 2 always asks the type plugin", 2,
         [](PRESWriterHistoryDriverProperty &p) { p.disableSerializeKeyInDispose = 1; },
         [](const PRESWriterHistoryDriver *d) { EXPECT_EQ(d->instanceKeyDataSize[1].size, 8); }},
        {"1000 bytes over a minimum of 7 is 125 samples", 2,
         [](PRESWriterHistoryDriverProperty &p) {
             p.batch.enable = 1;
             p.batch.maxDataBytes = 1000;
             p.batch.initialBatches = 3;
             p.batch.maxBatches = 9;
         },
         [](const PRESWriterHistoryDriver *d) {
             EXPECT_EQ(d->whProperty.batchingEnabled, 1);
             EXPECT_EQ(d->whProperty.maxSamplesPerBatch, 125);
             EXPECT_EQ(d->whProperty.initialBatches, 3);
             EXPECT_EQ(d->whProperty.maxBatches, 9);
             EXPECT_EQ(d->batchMaxDataSize, 1004);
             // keyed, inline key hash, infinite resolution: 172 per sample
             EXPECT_EQ(d->maxBatchMetaDataSize, 172 * 125 + 4);
             EXPECT_EQ(d->whProperty.sampleMetaDataSize.size, 172 * 125 + 4);
         }},
        {"1001 bytes is 126 samples", 2,
         [](PRESWriterHistoryDriverProperty &p) {
             p.batch.enable = 1;
             p.batch.maxDataBytes = 1001;
         },
         [](const PRESWriterHistoryDriver *d) {
             EXPECT_EQ(d->whProperty.maxSamplesPerBatch, 126);
         }},
        {"meta-data 180 with a finite resolution, bounded by 184", 2,
         [](PRESWriterHistoryDriverProperty &p) {
             p.batch.enable = 1;
             p.batch.maxSamples = 10;
             p.batch.maxMetaDataBytes = 100;
             p.batch.sourceTimestampResolution = {0, 5};
         },
         [](const PRESWriterHistoryDriver *d) {
             EXPECT_EQ(d->batchSampleMetaDataSize, 180);
             EXPECT_EQ(d->maxBatchMetaDataSize, 184);
             EXPECT_EQ(d->whProperty.maxSamplesPerBatch, 10);
             EXPECT_EQ(d->batchMaxDataSize, (16 - 4) * 10 + 4);
         }},
        {"meta-data 152 unkeyed with an infinite resolution", 0,
         [](PRESWriterHistoryDriverProperty &p) {
             p.batch.enable = 1;
             p.batch.maxSamples = 2;
         },
         [](const PRESWriterHistoryDriver *d) {
             EXPECT_EQ(d->batchSampleMetaDataSize, 152);
             EXPECT_EQ(d->maxBatchMetaDataSize, 152 * 2 + 4);
         }},
        {"a reliable or asynchronous writer is not acknowledged on loan return", 2,
         [](PRESWriterHistoryDriverProperty &p) { p.reliabilityKind = 2; },
         [](const PRESWriterHistoryDriver *d) {
             EXPECT_EQ(d->whProperty.acknowledgeOnLoanReturn, 0);
             EXPECT_EQ(d->whProperty.sampleInlineQosSize.size, 284);
         }},
    };
    for (const PropertyCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeType type;
        type.keyKind = c.keyKind;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.encapsulations = {{0, 0, 0, 0}, {6, 0, 0, 0}};
        c.set(in.property);
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        c.check(d.get());
    }
}

// Samples and keys are kept with their encapsulation header: a type whose
// samples all have its largest size must fit a history that keeps payloads
// in columns of these sizes.
TEST(WriterHistoryDriverProperty, SampleAndKeyRoomsHoldTheEncapsulationHeader) {
    FakeType type;
    type.plugin.getSerializedSampleMaxSize =
        [](void *, int header, uint16_t, uint32_t) -> uint32_t { return header ? 104 : 100; };
    type.plugin.getSerializedKeyMaxSize = [](void *, int header, uint16_t, uint32_t) -> uint32_t {
        return header ? 12 : 8;
    };
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.sessions(1);
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    EXPECT_EQ(d->sampleUserDataSize[0].size, 104);
    EXPECT_EQ(d->instanceKeyDataSize[0].size, 12);
    EXPECT_EQ(plugin.property.sampleSerializedDataSize[0].size, 104);
}

TEST(WriterHistoryDriverProperty, AccessScopeMapsToTheVirtualWriterListKind) {
    const int32_t table[][3] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 1}, {2, 0, 2}, {3, 0, 2}};
    for (const auto &row : table) {
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.property.accessScope = row[0];
        in.property.serviceKind = row[1];
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        EXPECT_EQ(d->whProperty.virtualWriterListKind, row[2]) << row[0] << "/" << row[1];
        EXPECT_EQ(PRESWriterHistoryDriver_getAccessScope(d.get()), row[0]);
        EXPECT_EQ(PRESWriterHistoryDriver_getServiceKind(d.get()), row[1]);
    }
}

TEST(WriterHistoryDriverProperty, NonCacheableFiltersAreSkippedAtRegistration) {
    PRESWriterHistoryDriverSessionFilter entries[3] = {
        {nullptr, 0, 1, 0}, {nullptr, 0, 0, 0}, {nullptr, 0, 0, 1}};
    PRESWriterHistoryDriverSessionFilters filters{};
    filters.count = 3;
    filters.entries = entries;
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.sessions(3);
    in.property.sessionFilters = &filters;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    ASSERT_EQ(plugin.property.nonCacheableSessionCount, 2u);
    EXPECT_EQ(plugin.property.nonCacheableSessionIds[0], 1);
    EXPECT_EQ(plugin.property.nonCacheableSessionIds[1], 2);
    EXPECT_EQ(plugin.sessionIdsSeen, (std::vector<int32_t>{0, 1, 2}));
    // Channel filters on a CDR encapsulation serialize into a pool, whatever
    // the type plugin's kind.
    EXPECT_NE(d->serializedSamplePool, nullptr);
}

TEST(WriterHistoryDriverProperty, PreconditionsOfThePluginPropertyFailCreation) {
    struct Precondition {
        const char *name;
        void (*set)(PRESWriterHistoryDriverProperty &, FakeType &);
    };
    const Precondition cases[] = {
        {"no key size operation", [](PRESWriterHistoryDriverProperty &,
                                     FakeType &t) { t.plugin.getSerializedKeyMaxSize = nullptr; }},
        {"no sample size operation",
         [](PRESWriterHistoryDriverProperty &, FakeType &t) {
             t.plugin.getSerializedSampleMaxSize = nullptr;
         }},
        {"a batch without limits",
         [](PRESWriterHistoryDriverProperty &p, FakeType &) { p.batch.enable = 1; }},
        {"a zero minimum size",
         [](PRESWriterHistoryDriverProperty &p, FakeType &t) {
             p.batch.enable = 1;
             p.batch.maxDataBytes = 100;
             t.sampleMinSize = 0;
         }},
        {"samples per batch times sessions beyond 32 bits",
         [](PRESWriterHistoryDriverProperty &p, FakeType &) {
             p.batch.enable = 1;
             p.batch.maxSamples = 0x40000000;
         }},
        {"the batch data size beyond 32 bits",
         [](PRESWriterHistoryDriverProperty &p, FakeType &t) {
             p.batch.enable = 1;
             p.batch.maxSamples = 1000;
             t.sampleMaxSize = 0x01000000;
         }},
        {"the meta-data size beyond 32 bits",
         [](PRESWriterHistoryDriverProperty &p, FakeType &) {
             p.batch.enable = 1;
             p.batch.maxSamples = 0x00F00000;
             p.pluginSessionCount = 1;
         }},
    };
    for (const Precondition &c : cases) {
        SCOPED_TRACE(c.name);
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.sessions(2);
        c.set(in.property, type);
        LogCapture log(PRESLog_setBitmaps);
        log.noAbortOnFatal();
        const int64_t before = liveBlocks();
        EXPECT_EQ(in.make(type, &plugin.plugin), nullptr);
        EXPECT_EQ(liveBlocks(), before);
        EXPECT_TRUE(log.inOrder({"PRESWriterHistoryDriver_propertyToWriterHistoryProperty",
                                 "propertyToWriterHistoryProperty"}))
            << log.all("\n");
        EXPECT_EQ(plugin.calls["createHistory"], 0);
    }
}

PRESPersistentStorageSettings storage(const char *file) {
    PRESPersistentStorageSettings s{};
    s.enable = 1;
    s.fileName = const_cast<char *>(file);
    s.journalKind = 2;
    s.synchronizationKind = 1;
    s.restore = 1;
    s.writerInstanceCacheAllocation = {-1, 5, 1};
    s.writerSampleCacheAllocation = {32, 64, 1};
    return s;
}

TEST(WriterHistoryDriverProperty, StorageSettingsBecomeAttributes) {
    pavo::test::PropertyList participant(
        {{"dds.data_writer.history.odbc_plugin.builtin.driver", "other"},
         {"dds.data_writer.history.odbc_plugin.builtin.dsn", "replaced"},
         {"dds.data_writer.history.odbc_plugin.builtin.instance_cache_max_size", "1"}});
    pavo::test::PropertyList writer(
        {{"dds.data_writer.history.odbc_plugin.builtin.restore", "0"},
         {"dds.data_writer.history.odbc_plugin.builtin.custom", "kept"}});
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.prefix = "dds.data_writer.history.odbc_plugin.builtin";
    in.participantProperties = participant.get();
    in.writerProperties = writer.get();
    in.property.storageSettings = storage("/tmp/history.db");
    LogCapture log(PRESLog_setBitmaps);
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    auto &a = plugin.attributes;
    EXPECT_EQ(a["driver"], "moxsqlite");
    EXPECT_EQ(a["restore"], "1");
    EXPECT_EQ(a["in_memory_state"], "0");
    EXPECT_EQ(a["custom"], "kept");
    EXPECT_EQ(a["instance_cache_init_size"], "-1");
    EXPECT_EQ(a["instance_cache_max_size"], "5");
    EXPECT_EQ(a["sample_cache_init_size"], "32");
    EXPECT_EQ(a["sample_cache_max_size"], "64");
    EXPECT_NE(a["dsn"].find("JournalMode=PERSIST;"), std::string::npos) << a["dsn"];
    EXPECT_NE(a["dsn"].find("SyncPragma=FULL;"), std::string::npos);
    EXPECT_NE(a["dsn"].find("Database=/tmp/history.db"), std::string::npos);
    EXPECT_EQ(log.count("property will be ignored because storage_settings.enable is TRUE."), 3)
        << log.all("\n");
    EXPECT_TRUE(log.contains("driver property will be ignored"));
    EXPECT_TRUE(log.contains("restore property will be ignored"));
    EXPECT_TRUE(log.contains("instance_cache_max_size property will be ignored"));
    EXPECT_FALSE(log.contains("dsn property"));
}

TEST(WriterHistoryDriverProperty, AStorageFileNameThatWouldChangeTheConnectionIsRefused) {
    for (const char *file : {"a.db;Tracefile=/etc/x", "a{b}.db", "a\n.db"}) {
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.property.storageSettings = storage(file);
        LogCapture log(PRESLog_setBitmaps);
        const int64_t before = liveBlocks();
        EXPECT_EQ(in.make(type, &plugin.plugin), nullptr);
        EXPECT_EQ(liveBlocks(), before);
        EXPECT_TRUE(log.contains("durability.storageSettings into WH properties.")) << log.all();
        EXPECT_EQ(plugin.calls["createHistory"], 0);
    }
}

TEST(WriterHistoryDriverProperty, AssertIntWritesSignedDecimalText) {
    PAVO_WriterHistory_AttributeSeq a = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_assertIntToWriterHistoryAttributesSeq(&a, "n", -1, nullptr),
              1);
    EXPECT_STREQ(PAVO_WriterHistory_AttributeSeq_get_attribute_value(&a, "N"), "-1");
    EXPECT_EQ(log.count("will be ignored"), 0);
    EXPECT_EQ(
        PRESWriterHistoryDriver_assertIntToWriterHistoryAttributesSeq(&a, "n", INT32_MIN, nullptr),
        1);
    EXPECT_STREQ(PAVO_WriterHistory_AttributeSeq_get_attribute_value(&a, "n"), "-2147483648");
    EXPECT_EQ(log.count("n property will be ignored"), 1);
    PAVO_WriterHistory_AttributeSeq_finalize(&a);
}

} // namespace
