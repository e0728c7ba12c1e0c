// Adding samples through the writer history driver: the plugin's fail
// reasons, the send window, original writers, registration, lookups and
// keys, and the unblock requests of waiting writers; against the recording
// plugin and the in-memory history.
#include "support/logCapture.h"
#include "writerHistoryDriverFixture.h"

using namespace whd;
using pavo::pres::whd::AddCounts;
using pavo::pres::whd::reportAddCounts;
using pavo::test::LogCapture;

namespace {

// Each row runs one plugin code through the mapping without a driver. Codes with a null text give
// reason 1 and must log nothing; the others give their own reason and log a single message. Code
// 5, for example, must give reason 4 and one warning about instances.
TEST(WriterHistoryDriverAdd, PluginCodesMapToFailReasonsWithTheirMessages) {
    // levelBit is a mask like the MOX_LOG_BIT constants, not a level number. A null text marks a
    // silent code, and its levelBit of 0 is never compared.
    struct Row {
        int code, reason, levelBit;
        const char *text;
    };
    const Row rows[] = {
        {0, 1, 0, nullptr},
        {1, 1, 0, nullptr},
        {2, 1, 0, nullptr},
        {3, 3, MOX_LOG_BIT_WARN,
         "Exceeded the max number of samples, instances, or samples per instance in the queue"},
        {4, 2, MOX_LOG_BIT_WARN,
         "Exceeded the max number of samples, or samples per instance, in the queue"},
        {5, 4, MOX_LOG_BIT_WARN, "Exceeded the max number of instances in the queue"},
        {6, 5, MOX_LOG_BIT_WARN, "Instance"},
        {7, 1, 0, nullptr},
        {8, 7, MOX_LOG_BIT_WARN, "The timestamp of the new sample is older than the last"},
        {9, 8, MOX_LOG_BIT_WARN, "Lifespan expired"},
        {10, 1, 0, nullptr},
        {11, 1, 0, nullptr},
        {12, 10, MOX_LOG_BIT_LOCAL, "Sample does not fit in the batch"},
        {13, 13, MOX_LOG_BIT_WARN, "Exceeded the max number of samples per instance in the batch"},
        {14, 1, 0, nullptr},
        {15, 15, MOX_LOG_BIT_LOCAL, "Exceeded the configured send window size"},
        {16, 1, 0, nullptr},
    };
    for (const Row &r : rows) {
        // A new capture for each row keeps the entry count below from including messages of
        // earlier rows.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESWriterHistoryDriver_getAndLogPluginFailReason(r.code, nullptr), r.reason)
            << r.code;
        const auto entries = log.entries();
        // Silent codes stop here, because the checks further down index entries[0] and an empty
        // capture has none.
        if (r.text == nullptr) {
            EXPECT_TRUE(entries.empty()) << r.code << log.all();
            continue;
        }
        // This has to be an assertion that ends the test: with no entry, the next two lines would
        // read past the end of the vector.
        ASSERT_EQ(entries.size(), 1u) << r.code;
        EXPECT_NE(entries[0].text.find(r.text), std::string::npos) << entries[0].text;
        // levelIndex is a bit position, so it is shifted into a mask before it is compared with
        // the row's bit.
        EXPECT_EQ(1 << entries[0].levelIndex, r.levelBit) << r.code;
    }
}

// The driver keeps one window per session and works out a single effective size from them, which
// it both stores through the size pointer and returns. A session set to -1 has no limit and takes
// no part in the minimum; the result is -1 once no session has a limit.
TEST(WriterHistoryDriverAdd, SendWindowIsTheSmallestSessionWindow) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.sessions(3);
    in.property.reliabilityKind = 2;
    in.property.sendWindowSize = -1;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    int32_t size = 0;
    // Sessions 0 and 2 get 5 and 8 while session 1 is left alone. The second call must keep 5,
    // since it reports the minimum over the sessions and not the value just set.
    PRESWriterHistoryDriver_setSendWindowSize(d.get(), &size, 5, 0);
    PRESWriterHistoryDriver_setSendWindowSize(d.get(), &size, 8, 2);
    EXPECT_EQ(size, 5);
    // Were -1 compared as a plain number it would win the minimum. The result of 5 shows that it
    // is skipped.
    EXPECT_EQ(PRESWriterHistoryDriver_setSendWindowSize(d.get(), &size, -1, 1), 5);
    // With session 0 unlimited, the 8 of session 2 is the last limit left. Clearing that one as
    // well leaves nothing to take a minimum of, so the size becomes -1.
    PRESWriterHistoryDriver_setSendWindowSize(d.get(), &size, -1, 0);
    EXPECT_EQ(PRESWriterHistoryDriver_setSendWindowSize(d.get(), &size, -1, 2), -1);
    EXPECT_EQ(size, -1);
}

// The window check runs ahead of the plugin's add and compares the non-reclaimable count of a
// session with the window. One full session is enough to refuse the write, even when the other is
// empty.
TEST(WriterHistoryDriverAdd, AFullSessionWindowFailsTheAddWith15) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.sessions(2);
    in.property.reliabilityKind = 2;
    in.property.sendWindowSize = 10;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // Session 0 holds 10 samples against a window of 10, so there is no room for one more. The
    // count equal to the window already blocks.
    plugin.counts = {10, 0};
    int reason = 0;
    EXPECT_EQ(write(d.get(), 1, &reason), 0);
    EXPECT_EQ(reason, 15);
    // The refusal must come before the history is touched; otherwise a rejected sample could
    // already be stored there.
    EXPECT_EQ(plugin.calls["addSample"], 0);
    // 9 is the highest count that still passes with a window of 10: the add brings the session to
    // exactly 10.
    plugin.counts = {9, 0};
    EXPECT_EQ(write(d.get(), 1, &reason), 1);
    // A plugin failure of the count is the check's failure.
    plugin.codes["getNonReclaimableSamplesCount"] = 5;
    LogCapture log(PRESLog_setBitmaps);
    // The count's code goes through the same mapping as the codes of the add, so 5 becomes reason
    // 4 rather than the window's own reason 15.
    EXPECT_EQ(write(d.get(), 1, &reason), 0);
    EXPECT_EQ(reason, 4);
    EXPECT_TRUE(log.contains("Number of non-reclaimable samples in session 0"));
    // Windows of 0 or -1 never block.
    for (int32_t window : {0, -1}) {
        // The field is set directly on the driver while the count slot is still set to fail with
        // 5. The write passing shows that a failing count does no harm when there is no window to
        // check.
        d->sendWindowSize = window;
        EXPECT_EQ(write(d.get(), 1, &reason), 1);
    }
}

// The blocks share one driver and one fake, so each code stays in force until it is replaced.
// nextSn is checked after the dropped and the refused add, because a number used up by either
// would leave a gap in the writer's sequence.
TEST(WriterHistoryDriverAdd, PluginFailuresAreLoggedAndReported) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    {
        plugin.codes["addSample"] = 14; // no session took it: dropped, not failed
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(write(d.get(), 1, &reason), 1);
        EXPECT_TRUE(log.contains("Sample discarded (no matching sessions)"));
        // Only an accepted sample takes a sequence number.
        EXPECT_EQ(v(d->localVirtualWriterInfo->nextSn), 1);
    }
    {
        // The fake also hands back one sample numbered 7 along with the failure, which gives the
        // driver a sequence number to name in its message.
        plugin.codes["addSample"] = 3;
        plugin.addedSamples = 1;
        plugin.samples[0].generatorSample.sn = sn(7);
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(write(d.get(), 1, &reason), 0);
        EXPECT_EQ(reason, 3);
        // Order matters here: the reason is logged by the mapping first, then the add reports
        // which sample it concerned.
        EXPECT_TRUE(log.inOrder({"Exceeded the max number of samples, instances",
                                 "Sample with sequence number (0, 7) to the queue."}))
            << log.all("\n");
        EXPECT_EQ(v(d->localVirtualWriterInfo->nextSn), 1);
    }
    {
        // The plugin is still set to fail its add with 3. Getting reason 6 instead shows that the
        // key hash is computed first and that its failure ends the write.
        type.failKeyHash = true;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(write(d.get(), 1, &reason), 0);
        EXPECT_EQ(reason, 6);
        EXPECT_TRUE(log.contains("Key hash"));
        type.failKeyHash = false;
    }
    plugin.codes["addSample"] = 0;
    // The key's bytes go into the hash most significant first, so 0x01020304 gives 1, 2, 3, 4 on
    // any host. Without a handle the write also lets the plugin create the instance, and without
    // original writer information it passes a null pointer.
    EXPECT_EQ(write(d.get(), 0x01020304u, &reason), 1);
    EXPECT_EQ(plugin.lastKeyHash.value[0], 1);
    EXPECT_EQ(plugin.lastKeyHash.value[3], 4);
    EXPECT_EQ(plugin.lastCreateInstance, 1);
    EXPECT_EQ(plugin.lastOriginal, nullptr);
}

// The kind given to the plugin tells the operations apart: 1 for an unregister, 2 for a dispose, 3
// for a dispose that also unregisters. The instance is named either by a sample, whose key is
// hashed, or by a handle, whose hash is used as it stands.
TEST(WriterHistoryDriverAdd, DisposeAndUnregisterUseTheirKindsAndHandles) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    Sample s{9};
    const MOXNtpTime ts{1, 0};
    int reason = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_addDispose(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, &s, nullptr, &ts, nullptr, 0, 0, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(plugin.lastKind, 2);
    // Properties are changed on the live driver, and the next call picks them up. The same applies
    // to autoregisterInstances below.
    d->property.disposeAlsoUnregisters = 1;
    // The handle has length 16 and kind 1, the kind that registration and lookup give to a handle
    // that names an instance. 0xAB in its first byte makes the hash easy to recognise in the
    // plugin.
    PRESInstanceHandle h{};
    h.keyHash[0] = 0xAB;
    h.length = 16;
    h.kind = 1;
    d->property.autoregisterInstances = 1;
    // The sample is null, so the handle is the one source for the key hash.
    EXPECT_EQ(PRESWriterHistoryDriver_addDispose(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, &h, &ts, nullptr, 0, 0, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(plugin.lastKind, 3);
    EXPECT_EQ(plugin.lastKeyHash.value[0], 0xAB);
    EXPECT_EQ(plugin.lastCreateInstance, 1); // the handle's rule: autoregister
    // Autoregistration is still on, yet the create flag must be 0: an unregister must not bring an
    // instance into being just to end it. The sample's key 9 ends up in byte 3 of the hash.
    EXPECT_EQ(PRESWriterHistoryDriver_unregisterInstance(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  &s, nullptr, nullptr, nullptr, &ts, nullptr, 0, 0, 0, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(plugin.lastKind, 1);
    EXPECT_EQ(plugin.lastKeyHash.value[3], 9);
    EXPECT_EQ(plugin.lastCreateInstance, 0);
    // An unregister without a timestamp is refused before the plugin.
    LogCapture log(PRESLog_setBitmaps);
    // Earlier calls in this test have already been counted, so the refusal is checked against this
    // value and not against 0.
    const int before = plugin.calls["addSample"];
    EXPECT_EQ(PRESWriterHistoryDriver_unregisterInstance(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  &s, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(plugin.calls["addSample"], before);
    EXPECT_TRUE(log.contains("sourceTimestamp"));
    // A failed unregister names the instance.
    plugin.codes["addSample"] = 6;
    // Code 6 maps to reason 5, and the message prints the hash of key 9 in hex, which starts with
    // 00000009.
    EXPECT_EQ(PRESWriterHistoryDriver_unregisterInstance(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  &s, nullptr, nullptr, nullptr, &ts, nullptr, 0, 0, 0, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(reason, 5);
    EXPECT_TRUE(log.contains("Unregister sample to instance with key hash 00000009"));
}

// Original writers, through both plugins.
class OriginalWriter : public ::testing::TestWithParam<bool> {};

// The driver keeps a next number for each original writer besides its own nextSn. The pair {-1,
// 0xFFFFFFFF} means that no number was given, and the driver assigns the next one; a given number
// is checked against it. The cases build on each other, so their order matters.
TEST_P(OriginalWriter, AreResolvedCheckedAndAdvanced) {
    const bool memory = GetParam();
    MemoryPlugin mem;
    FakeType type;
    FakeHistoryPlugin fake;
    DriverInputs in;
    DriverPtr d(in.make(type, memory ? mem.plugin : &fake.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    // The writer's own GUID counts as none.
    PRESOriginalWriterInfo own{in.virtualGuid, {-1, 0xFFFFFFFFu}}, out{};
    // The resolved identity and number come back through the out argument even though the caller
    // named the writer itself. The local counter moves from 1 to 2, as for a plain write.
    ASSERT_EQ(write(d.get(), 1, &reason, &own, &out), 1);
    EXPECT_TRUE(pavo::pres::whd::guidEquals(out.writerGuid, in.virtualGuid));
    EXPECT_EQ(v(out.sequenceNumber), 1);
    EXPECT_EQ(v(d->localVirtualWriterInfo->nextSn), 2);
    // What was passed down can be seen only in the recording plugin; the in-memory history has no
    // such record.
    if (!memory) {
        EXPECT_EQ(fake.lastOriginal, nullptr);
    }
    // A new original writer starts at 1.
    const MIGRtpsGuid other{9, 9, 9, 0x203};
    PRESOriginalWriterInfo foreign{other, {-1, 0xFFFFFFFFu}};
    ASSERT_EQ(write(d.get(), 2, &reason, &foreign, &out), 1);
    EXPECT_EQ(v(out.sequenceNumber), 1);
    // The two counters are separate: the foreign writer is at its second sample while the local
    // writer has used 1, 2 and 3, so its nextSn is 4.
    ASSERT_EQ(write(d.get(), 3, &reason, &foreign, &out), 1);
    EXPECT_EQ(v(out.sequenceNumber), 2);
    EXPECT_EQ(v(d->localVirtualWriterInfo->nextSn), 4);
    // A given number at or above the next one moves it.
    foreign.sequenceNumber = sn(10);
    // The foreign writer's next number was 3. The jump to 10 is allowed, gaps included, and makes
    // 11 the next one, which is the bound named in the failure below.
    ASSERT_EQ(write(d.get(), 4, &reason, &foreign, &out), 1);
    EXPECT_EQ(v(out.sequenceNumber), 10);
    // A lower one fails with 16, or passes when out-of-order is accepted.
    foreign.sequenceNumber = sn(5);
    {
        LogCapture log(PRESLog_setBitmaps);
        // 5 is below 11, so the write is refused with one warning that names both numbers.
        EXPECT_EQ(write(d.get(), 5, &reason, &foreign, &out), 0);
        EXPECT_EQ(reason, 16);
        ASSERT_EQ(log.entries().size(), 1u) << log.all("\n");
        EXPECT_EQ(1 << log.entries()[0].levelIndex, MOX_LOG_BIT_WARN);
        EXPECT_TRUE(log.contains("The sequence number (0, 5) should be greater than or equal to "
                                 "(0, 11)."));
    }
    // The same write now passes with its number unchanged. The first message logged drops from a
    // warning to the local level, since the situation has become an accepted one.
    d->property.acceptOutOfOrderOriginalSn = 1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(write(d.get(), 5, &reason, &foreign, &out), 1);
    EXPECT_EQ(v(out.sequenceNumber), 5);
    ASSERT_GE(log.entries().size(), 1u);
    EXPECT_EQ(1 << log.entries()[0].levelIndex, MOX_LOG_BIT_LOCAL);
}

// The parameter picks the plugin: false runs the recording one, true the in-memory one. The lambda
// gives the two runs readable names in the test output.
INSTANTIATE_TEST_SUITE_P(Plugins, OriginalWriter, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Memory" : "Recording"; });

TEST(WriterHistoryDriverAdd, AProxiedSampleSkipsTheCheckAndAdvancesNothing) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.property.topicQuerySnapshots.enable = 1;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    PRESWriterHistoryDriverWriteParams params{};
    // Passing a topic query GUID together with a source GUID, with the snapshots enabled above, is
    // what sets this write apart from the ordinary ones in the other tests.
    params.topicQueryGuid = MIGRtpsGuid{1, 1, 1, 1};
    params.sourceGuid = MIGRtpsGuid{7, 7, 7, 0x102};
    const MIGRtpsGuid other{9, 9, 9, 0x203};
    PRESOriginalWriterInfo foreign{other, sn(1)};
    Sample s{1};
    const MOXNtpTime ts{1, 0};
    int reason = 0;
    // Number 1 is given twice on purpose. In the ordinary path the second write would meet a next
    // number of 2 and fail with 16; here both must succeed.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, 1, nullptr, &foreign,
                                                   nullptr, &s, nullptr, &ts, nullptr, nullptr,
                                                   nullptr, 0, 0, 0, &params, nullptr),
                  1);
    }
    // Two accepted writes would normally bring nextSn to 3. It stays at 1 because these samples
    // take no number from the local writer.
    EXPECT_EQ(v(d->localVirtualWriterInfo->nextSn), 1);
}

TEST(WriterHistoryDriverAdd, RegistrationByGuidKeyAndItsTimestampOrder) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.property.batch.enable = 1;
    in.property.batch.maxSamples = 4;
    // Together with the tolerance of one second below, these settings make a registration compare
    // its timestamp with the writer's last one.
    in.property.destinationOrderKind = 1;
    in.property.destinationOrderScope = 1;
    in.property.sourceTimestampTolerance = {1, 0};
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    const uint32_t guid[4] = {1, 0x02030405u, 6, 7};
    PRESInstanceHandle h{};
    int reason = 0;
    const MOXNtpTime ts{10, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_registerInstanceX(d.get(), &reason, &h, guid, &ts, nullptr,
                                                        nullptr),
              1);
    // The four words of the GUID are laid out most significant byte first: 1 becomes 0, 0, 0, 1
    // and 0x02030405 becomes 2, 3, 4, 5. The first two words are enough to show the order.
    const unsigned char expected[8] = {0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(h.keyHash, expected, 8), 0);
    EXPECT_EQ(h.kind, 1);
    // This compares pointers: the caller's own array is passed through as the key data. With
    // disableSerializeKeyInDispose set, the plugin gets null instead, while the registration still
    // succeeds.
    EXPECT_EQ(plugin.registerData.back(), guid);
    d->property.disableSerializeKeyInDispose = 1;
    ASSERT_EQ(PRESWriterHistoryDriver_registerInstanceX(d.get(), &reason, &h, guid, &ts, nullptr,
                                                        nullptr),
              1);
    EXPECT_EQ(plugin.registerData.back(), nullptr);
    // A timestamp behind the writer's last one, within the tolerance, takes
    // the last one; beyond it, the registration fails with 7.
    d->lastSourceTimestamp = {20, 0};
    // Against a last timestamp of 20 s, the first is behind by just under one second and the
    // second by two, so they fall on either side of the tolerance.
    const MOXNtpTime within{19, 1}, beyond{18, 0};
    Sample s{3};
    ASSERT_EQ(PRESWriterHistoryDriver_registerInstance(d.get(), &reason, &h, &s, nullptr, &within,
                                                       nullptr, nullptr),
              1);
    // The plugin sees 20 and not 19, so the timestamps it receives never run backwards even when
    // the caller's do by a little.
    EXPECT_EQ(plugin.registerTimestamps.back().sec, 20);
    EXPECT_EQ(h.keyHash[3], 3);
    EXPECT_EQ(h.kind, 1);
    // The list's size is kept so that the refused registration can be shown not to have reached
    // the plugin.
    const size_t registered = plugin.registered.size();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_registerInstance(d.get(), &reason, &h, &s, nullptr, &beyond,
                                                       nullptr, nullptr),
              0);
    EXPECT_EQ(reason, 7);
    EXPECT_TRUE(log.contains("timestamp order"));
    EXPECT_EQ(plugin.registered.size(), registered);
    // A plugin failure is mapped.
    plugin.codes["registerInstance"] = 5;
    const MOXNtpTime later{30, 0};
    // 30 is ahead of the last timestamp, so the order check passes and the plugin's code 5 is what
    // decides: it maps to reason 4.
    EXPECT_EQ(PRESWriterHistoryDriver_registerInstance(d.get(), &reason, &h, &s, nullptr, &later,
                                                       nullptr, nullptr),
              0);
    EXPECT_EQ(reason, 4);
    EXPECT_TRUE(log.contains("Instance with key hash 00000003"));
}

TEST(WriterHistoryDriverAdd, LookupsAndKeysThroughTheInMemoryHistory) {
    MemoryPlugin memory;
    FakeType type;
    DriverInputs in;
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    Sample s{0x11223344u};
    PRESInstanceHandle h{};
    // The outcome of a lookup is read from the handle: kind 0 when the instance is unknown, kind 1
    // when it was found.
    PRESWriterHistoryDriver_lookupInstance(d.get(), &s, &h, nullptr);
    EXPECT_EQ(h.kind, 0); // unknown: nil
    // No registration came before, so this write is what creates the instance that the following
    // lookup finds.
    ASSERT_EQ(write(d.get(), s.key, &reason), 1);
    PRESWriterHistoryDriver_lookupInstance(d.get(), &s, &h, nullptr);
    EXPECT_EQ(h.kind, 1);
    EXPECT_EQ(h.keyHash[0], 0x11);
    uint32_t guid[4] = {};
    // The key words come back in host order: the hash starts with 11 22 33 44, which gives
    // 0x11223344 again, and the zero bytes after it give zero words.
    ASSERT_EQ(PRESWriterHistoryDriver_getKeyX(d.get(), &reason, guid, &h, nullptr), 1);
    EXPECT_EQ(guid[0], 0x11223344u);
    EXPECT_EQ(guid[1], 0u);
    PAVO_WriterHistory_Instance *instance = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_getInstance(d.get(), nullptr, &h, &instance, 0, nullptr), 1);
    ASSERT_NE(instance, nullptr);
    // The instance was lent by the history, so the loan has to be returned before the test goes on
    // to unregister it.
    PRESWriterHistoryDriver_returnInstanceLoan(d.get(), instance, nullptr);
    // Unregistered, the instance is not found by the lookups.
    const MOXNtpTime ts{2, 0};
    ASSERT_EQ(PRESWriterHistoryDriver_unregisterInstance(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, &h, nullptr, nullptr, &ts, &ts, 0, 0, 0, 0, nullptr, nullptr),
              1);
    // A separate handle is used here so that h still names the old instance for the two key calls
    // that must fail.
    PRESInstanceHandle again{};
    PRESWriterHistoryDriver_lookupInstance(d.get(), &s, &again, nullptr);
    EXPECT_EQ(again.kind, 0);
    LogCapture log(PRESLog_setBitmaps);
    // The two calls report the same missing instance differently: getKeyX with reason 5, getKey
    // with reason 12. Callers that test for one value must know which call they made.
    EXPECT_EQ(PRESWriterHistoryDriver_getKeyX(d.get(), &reason, guid, &h, nullptr), 0);
    EXPECT_EQ(reason, 5);
    EXPECT_EQ(PRESWriterHistoryDriver_getKey(d.get(), &reason, guid, &h, nullptr), 0);
    EXPECT_EQ(reason, 12);
    EXPECT_TRUE(log.contains("\"WriterHistory\" instance not found."));
    // GUID keys.
    const uint32_t key[4] = {1, 2, 3, 4};
    ASSERT_EQ(
        PRESWriterHistoryDriver_registerInstanceX(d.get(), &reason, &h, key, &ts, &ts, nullptr), 1);
    PRESWriterHistoryDriver_lookupInstanceX(d.get(), key, &again, nullptr);
    EXPECT_EQ(again.kind, 1);
    EXPECT_EQ(again.keyHash[3], 1);
}

// The value of parameter pid in a sample's inline QoS ("" when absent).
std::string inlineQosValue(const MIGGeneratorSample &g, uint16_t pid) {
    // The lowest flag bit gives the byte order of the sample's inline QoS, and the 16-bit ids and
    // lengths must be read in that order.
    const bool little = (g.flags & 0x01) != 0;
    const auto *b = reinterpret_cast<const unsigned char *>(g.inlineQos.pointer);
    auto word = [&](size_t at) {
        return static_cast<uint16_t>(little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1]);
    };
    // At least four bytes must remain for an id and a length. The null test in the condition
    // covers samples that have no inline QoS at all.
    for (size_t at = 0; b != nullptr && at + 4 <= static_cast<size_t>(g.inlineQosLength);) {
        const uint16_t id = word(at), length = word(at + 2);
        // Id 1 is the RTPS sentinel that ends a parameter list. A length that runs past the buffer
        // also stops the walk before the value is read.
        if (id == 0x0001 || at + 4 + length > static_cast<size_t>(g.inlineQosLength)) {
            break;
        }
        if (id == pid) {
            return hex(b + at + 4, length);
        }
        // The length does not include the four header bytes, so a 16-byte parameter at offset 0
        // puts the next one at offset 20.
        at += 4 + length;
    }
    return "";
}

// Writes, disposes and unregisters made through the in-memory history carry
// their instance's key hash (in the sample and in its inline QoS), and a
// dispose carries the instance's serialized key as its payload.
TEST(WriterHistoryDriverAdd, SamplesThroughTheInMemoryHistoryCarryTheirKey) {
    MemoryPlugin memory;
    FakeType type;
    DriverInputs in;
    in.property.historyKind = 1; // keep all
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    const Sample s{0x11223344u};
    // The key is shorter than the 16-byte hash: its four bytes come first, most significant first,
    // and the other twelve are zero.
    const std::string keyHash = "11223344000000000000000000000000";
    const MOXNtpTime ts{1, 0};
    enum Op { kWrite, kDispose, kUnregister };
    // One instance goes through all four operations. The second write puts a live sample after the
    // dispose, so the unregister follows a write.
    for (const Op op : {kWrite, kDispose, kWrite, kUnregister}) {
        SCOPED_TRACE(op);
        // The output arrays are cleared in each round so that a leftover sample or count from the
        // previous operation cannot satisfy the checks.
        PAVO_WriterHistory_Sample *samples[4] = {};
        int32_t ids[4] = {};
        int count = 0, reason = 0;
        int ok = 0;
        if (op == kWrite) {
            ok = PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr,
                                                  samples, &count, ids, 1, nullptr, nullptr,
                                                  nullptr, &s, nullptr, &ts, &ts, nullptr, nullptr,
                                                  0, 0, 0, nullptr, nullptr);
        } else if (op == kDispose) {
            ok = PRESWriterHistoryDriver_addDispose(
                d.get(), &reason, nullptr, nullptr, nullptr, samples, &count, ids, nullptr, nullptr,
                nullptr, &s, nullptr, &ts, &ts, 0, 0, 0, nullptr, nullptr);
        } else {
            ok = PRESWriterHistoryDriver_unregisterInstance(
                d.get(), &reason, nullptr, nullptr, nullptr, samples, &count, ids, nullptr, &s,
                nullptr, nullptr, nullptr, &ts, &ts, 0, 0, 0, 0, nullptr, nullptr);
        }
        ASSERT_EQ(ok, 1) << reason;
        ASSERT_EQ(count, 1);
        // This refers to memory owned by the history and is valid only while the loan lasts, so
        // the checks must come before the finish at the end of the round.
        const MIGGeneratorSample &g = samples[0]->generatorSample;
        EXPECT_EQ(hex(g.keyHash.value, 16), keyHash);
        // 0x0070 is the RTPS parameter id of the key hash. It must agree with the hash held in the
        // sample itself.
        EXPECT_EQ(inlineQosValue(g, 0x0070), keyHash);
        EXPECT_NE(samples[0]->instance, nullptr);
        if (op == kDispose) {
            // The key: the encapsulation header, then the key word.
            ASSERT_NE(g.serializedData, nullptr);
            const REDABuffer &payload = g.serializedData[0].buffer;
            ASSERT_EQ(payload.length, 8);
            // Unlike the hash, the payload keeps the host's byte order, so it is compared with the
            // bytes of s.key as they lie in memory: 44332211 on a little-endian host.
            EXPECT_EQ(hex(payload.pointer + 4, 4), hex(&s.key, 4)); // native order
            EXPECT_NE(g.flags & 0x08, 0);                           // key flag
        }
        // Each sample handed out by an add is a loan, and finish gives it back before the next
        // operation starts.
        PRESWriterHistoryDriver_finish(d.get(), samples[0], &ts, nullptr);
    }
}

TEST(WriterHistoryDriverAdd, GetKeyDeserializesTheStoredKey) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // The fake's instance points to the buffer, and the buffer to this array, so both must outlive
    // the calls. It also means that a later change to the buffer's length is seen by the driver
    // directly.
    char stored[4] = {5, 6, 7, 8};
    REDABuffer key{4, stored};
    plugin.instance.keyData = &key;
    plugin.instance.registered = 1;
    plugin.instanceKnown = true;
    PRESInstanceHandle h{};
    h.length = 16;
    h.kind = 1;
    char holder[4] = {};
    int reason = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_getKey(d.get(), &reason, holder, &h, nullptr), 1);
    EXPECT_EQ(std::memcmp(holder, stored, 4), 0);
    key.length = 2; // too short for the key
    LogCapture log(PRESLog_setBitmaps);
    // The key type needs four bytes and finds two. The instance itself was found, so the failure
    // is that of deserialization, reason 11.
    EXPECT_EQ(PRESWriterHistoryDriver_getKey(d.get(), &reason, holder, &h, nullptr), 0);
    EXPECT_EQ(reason, 11);
    EXPECT_TRUE(log.contains("deserializeKey"));
    // The key is still too short, so reason 3 shows that a failed search ends the call before
    // deserialization is tried.
    plugin.codes["findInstance"] = 3;
    EXPECT_EQ(PRESWriterHistoryDriver_getKey(d.get(), &reason, holder, &h, nullptr), 0);
    EXPECT_EQ(reason, 3);
}

TEST(WriterHistoryDriverAdd, UnblockRequestsAreServicedNewestFirstAndOnce) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    // The pool of requests starts with one, grows by one and stops at three, so three waiters fit
    // and the fourth is refused.
    in.property.blockingThreadCount = {1, 3, 1};
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    std::vector<char> woken;
    Waiter a(&woken, 'A'), b(&woken, 'B'), c(&woken, 'C'), e(&woken, 'E');
    unsigned char params[32] = {1};
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &b.listener, params), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &c.listener, params), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &e.listener, params), 0);
        EXPECT_TRUE(log.contains("request"));
    }
    // Servicing takes each request off the list as it wakes the listener, latest request first.
    // The second call therefore finds nothing, and the woken list stays at three letters.
    PRESWriterHistoryDriver_serviceUnblockRequests(d.get(), nullptr);
    EXPECT_EQ(woken, (std::vector<char>{'C', 'B', 'A'}));
    PRESWriterHistoryDriver_serviceUnblockRequests(d.get(), nullptr);
    EXPECT_EQ(woken.size(), 3u);
    // Removal takes every request with that listener and those parameters.
    unsigned char others[32] = {2};
    PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
    PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, others);
    PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
    PRESWriterHistoryDriver_removeUnblockRequest(d.get(), &a.listener, params);
    PRESWriterHistoryDriver_removeUnblockRequest(d.get(), &b.listener, others);
    // Three requests were added for A, two with params and one with others. The first removal
    // takes both with params; the second matches nothing, since B has no request. One is left.
    EXPECT_EQ(REDAInlineList_getSize(&d->unblockRequestList), 1);
    // Pending requests at deletion go back to their pool.
}

TEST(WriterHistoryDriverAdd, FinishReturnsTheLoanAndServicesWaitersWhenRoomWasMade) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    std::vector<char> woken;
    Waiter a(&woken, 'A');
    unsigned char params[32] = {};
    PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params);
    // The plugin reports no change from this return, so no room was made and A stays queued for
    // the next call.
    PRESWriterHistoryDriver_finish(d.get(), &plugin.samples[0], nullptr, nullptr);
    EXPECT_TRUE(woken.empty());
    plugin.changed = 1;
    PRESWriterHistoryDriver_finish(d.get(), &plugin.samples[0], nullptr, nullptr);
    EXPECT_EQ(woken.size(), 1u);
    // When the plugin cannot take the loan back, the failure shows up in the log.
    plugin.codes["returnSampleLoan"] = 2;
    LogCapture log(PRESLog_setBitmaps);
    PRESWriterHistoryDriver_finish(d.get(), &plugin.samples[0], nullptr, nullptr);
    EXPECT_TRUE(log.contains("Sample loan"));
}

// What a reliable write compares around its add: the whole history's count
// and the largest session's, as the count call gives them just before and
// just after the plugin's add; read in place for the in-memory history,
// through the count slot for any other.
TEST(WriterHistoryDriverAdd, AnAddAskedForItsCountsReportsThemAroundThePluginsAdd) {
    // A value that no count in this test takes, so a field that was never written can be told from
    // one that was set to 0.
    const int32_t unset = -9;
    // Asks for both numbers in one call: id -1 is the whole history and the other id the largest
    // session. The results come back in that order, the same as in the before and after arrays.
    auto countNow = [](PRESWriterHistoryDriver *d, int32_t *out) {
        int32_t ids[2] = {-1, PRES_WRITER_HISTORY_DRIVER_SESSION_MAX};
        PRESWriterHistoryDriver_getNonReclaimableCount(d, out, 2, ids, nullptr);
    };
    {
        SCOPED_TRACE("in-memory history");
        MemoryPlugin memory;
        FakeType type;
        DriverInputs in;
        in.property.historyKind = 1; // keep all
        in.property.reliabilityKind = 2;
        DriverPtr d(in.make(type, memory.plugin));
        ASSERT_NE(d.get(), nullptr);
        // Key 1 is written twice, so both a new instance and a known one are covered. The history
        // keeps all samples, and the total grows in each round.
        for (const uint32_t key : {1u, 2u, 1u}) {
            int32_t expectedBefore[2] = {};
            countNow(d.get(), expectedBefore);
            AddCounts counts{{unset, unset}, {unset, unset}, false};
            // The driver fills this structure during the next add through the pointer it gets
            // here, so the structure must still exist by then.
            reportAddCounts(d.get(), &counts);
            int reason = 0;
            ASSERT_EQ(write(d.get(), key, &reason), 1) << reason;
            int32_t expectedAfter[2] = {};
            countNow(d.get(), expectedAfter);
            EXPECT_TRUE(counts.taken);
            EXPECT_EQ(counts.before[0], expectedBefore[0]);
            EXPECT_EQ(counts.before[1], expectedBefore[1]);
            EXPECT_EQ(counts.after[0], expectedAfter[0]);
            EXPECT_EQ(counts.after[1], expectedAfter[1]);
            // Nothing is acknowledged: each write keeps one more.
            EXPECT_EQ(counts.after[0], counts.before[0] + 1);
        }
        // Only the add that follows the request reports.
        AddCounts counts{{unset, unset}, {unset, unset}, false};
        reportAddCounts(d.get(), &counts);
        int reason = 0;
        ASSERT_EQ(write(d.get(), 3, &reason), 1);
        // This copy is compared after a second write made without a request. If the driver still
        // held the pointer, that write would change counts but not the copy.
        const AddCounts first = counts;
        ASSERT_EQ(write(d.get(), 4, &reason), 1);
        EXPECT_EQ(counts.after[0], first.after[0]);
        // Three writes in the loop and this one make four.
        EXPECT_EQ(first.after[0], 4);
        // A count slot put in place after the counts were read in place is
        // asked from then on; the history's own, back, is read in place again.
        const PAVO_WriterHistory_GetNonReclaimableSamplesCountFnc own =
            memory.plugin->getNonReclaimableSamplesCount;
        memory.plugin->getNonReclaimableSamplesCount = [](PAVO_WriterHistory_Plugin *, int32_t *out,
                                                          PAVO_WriterHistory_Handle, int n,
                                                          const int32_t *) {
            for (int i = 0; i < n; ++i) {
                out[i] = 40;
            }
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        };
        counts = AddCounts{{unset, unset}, {unset, unset}, false};
        reportAddCounts(d.get(), &counts);
        ASSERT_EQ(write(d.get(), 5, &reason), 1);
        EXPECT_EQ(counts.before[0], 40);
        EXPECT_EQ(counts.after[1], 40);
        memory.plugin->getNonReclaimableSamplesCount = own;
        counts = AddCounts{{unset, unset}, {unset, unset}, false};
        reportAddCounts(d.get(), &counts);
        ASSERT_EQ(write(d.get(), 6, &reason), 1);
        // The history went on storing samples while its count slot was replaced: three from the
        // loop plus keys 3, 4 and 5 make six, and this write makes seven.
        EXPECT_EQ(counts.before[0], 6);
        EXPECT_EQ(counts.after[0], 7);
        EXPECT_EQ(counts.after[1], 7);
    }
    {
        SCOPED_TRACE("another history");
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.property.reliabilityKind = 2;
        in.property.sendWindowSize = 10;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        // A history whose add keeps one more sample in session 0.
        static PAVO_WriterHistory_AddSampleFnc fakeAdd = nullptr;
        // The original add is kept in a static because the replacement must be a plain function
        // pointer, and a lambda that captures cannot become one.
        fakeAdd = plugin.plugin.addSample;
        plugin.plugin.addSample =
            [](PAVO_WriterHistory_Plugin *p, int *count, PAVO_WriterHistory_Sample **out,
               int32_t *ids, REDASequenceNumber *a, REDASequenceNumber *b,
               PAVO_WriterHistory_Handle h, int kind, const MIGRtpsKeyHash *k, const MOXNtpTime *t,
               const void *data, const MIGRtpsGuid *source,
               const PAVO_WriterHistory_OriginalWriterInfo *o,
               const PAVO_WriterHistory_OriginalWriterInfo *r, const MOXNtpTime *added, int create,
               const PAVO_WriterHistory_TopicQueryInfo *q, const void *params, REDAWorker *w) {
                // The count rises before the call is passed on, so it is already higher when the
                // driver counts again after the add.
                ++FakeHistoryPlugin::f().counts[0];
                return fakeAdd(p, count, out, ids, a, b, h, kind, k, t, data, source, o, r, added,
                               create, q, params, w);
            };
        plugin.counts = {4};
        AddCounts counts{{unset, unset}, {unset, unset}, false};
        reportAddCounts(d.get(), &counts);
        int reason = 0;
        ASSERT_EQ(write(d.get(), 1, &reason), 1) << reason;
        EXPECT_TRUE(counts.taken);
        // The fake gives 0 for the whole history (-1).
        EXPECT_EQ(counts.before[0], 0);
        // Session 0 starts with 4 samples and the add brings it to 5, both below the window of 10.
        EXPECT_EQ(counts.before[1], 4);
        EXPECT_EQ(counts.after[1], 5);
        // Refused by the send window before the history is asked: nothing
        // is reported and the counts stay as they were.
        plugin.counts = {10};
        counts = AddCounts{{unset, unset}, {unset, unset}, false};
        reportAddCounts(d.get(), &counts);
        // A count of 10 fills the window of 10, so the write fails with 15 before any counts are
        // taken for the request.
        EXPECT_EQ(write(d.get(), 1, &reason), 0);
        EXPECT_EQ(reason, 15);
        EXPECT_FALSE(counts.taken);
        EXPECT_EQ(counts.before[1], unset);
        EXPECT_EQ(counts.after[1], unset);
        // ... and the request does not outlive that add.
        plugin.counts = {2};
        // This write succeeds, but the request was used up by the refused one. If it had been
        // kept, taken would become true here, through a pointer the caller may no longer expect to
        // be written.
        ASSERT_EQ(write(d.get(), 1, &reason), 1);
        EXPECT_FALSE(counts.taken);
    }
}

} // namespace
