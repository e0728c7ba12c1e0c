// The writer history driver object: creation, its unwinding on every
// failure, the encapsulations and handle kinds, the buffer allocators, the
// property copy, enable, pre-delete and statistics.
#include "../presFixture.h"
#include "osapi/osapi_compression.h"
#include "support/logCapture.h"
#include "writerHistoryDriverFixture.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

// One row of the table: the encapsulation ids offered, then what the driver must make of them.
// cdrIndex is a position in ids, not an id, and forceMd5 is the one other input.
struct EncapsulationCase {
    std::vector<uint16_t> ids;
    int32_t count;
    int32_t cdrIndex;
    int32_t forceMd5;
    int32_t handleKind;
};

TEST(WriterHistoryDriver, EncapsulationsChooseTheCdrIndexAndTheHandleKind) {
    // Ids 0 and 1 are plain CDR, 6 and 7 are CDR2. In {2, 7, 1} the driver passes over 2 and 7 and
    // picks id 1 at position 2, giving handle kind 1, or 2 with MD5 forced. With no plain CDR on
    // offer a CDR2 id is picked, giving kind 3, or 4 with MD5 forced, as {7} and {6, 3} show.
    const EncapsulationCase cases[] = {
        {{}, 1, 0, 0, 1},  {{2, 7, 1}, 3, 2, 0, 1}, {{2, 7, 1}, 3, 2, 1, 2},
        {{7}, 1, 0, 0, 3}, {{6, 3}, 2, 0, 1, 4},    {{0, 9}, 2, 0, 0, 1},
    };
    for (const EncapsulationCase &c : cases) {
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        // Leaves just the row's ids, so that the first row really reaches creation with an empty
        // list.
        in.encapsulations.clear();
        for (uint16_t id : c.ids) {
            in.encapsulations.push_back({static_cast<int16_t>(id), 0, 0, 0});
        }
        in.property.forceMd5KeyHash = c.forceMd5;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        EXPECT_EQ(d->encapsulationCount, c.count);
        EXPECT_EQ(d->hasCdrEncapsulation, 1);
        EXPECT_EQ(d->_cdrEncapsulationIndex, c.cdrIndex);
        // An empty list is not an error: the driver fills in a single entry with id 1, which is
        // why that row expects a count of 1.
        if (c.ids.empty()) {
            EXPECT_EQ(d->encapsulations[0].id, 1);
        }
        // Distinct leading bytes let the checks below tell a copied hash from a zeroed one. The
        // handle kind comes from the driver's choice at creation, not from the hash.
        const MIGRtpsKeyHash k{{1, 2, 3}, 16};
        PRESInstanceHandle h{};
        PRESWriterHistoryDriver_getInstanceHandle(d.get(), &h, &k);
        EXPECT_EQ(h.kind, c.handleKind) << c.ids.size();
        EXPECT_EQ(h.keyHash[2], 3);
        EXPECT_EQ(h.length, 16);
    }
}

TEST(WriterHistoryDriver, CreationReadsTheHistorysSequenceNumbers) {
    FakeType type;
    FakeHistoryPlugin plugin;
    // High word 1, low word 0 is 2^32, chosen so that taking one away has to borrow from the high
    // word.
    plugin.firstNonReclaimable = REDASequenceNumber{1, 0};
    plugin.nextSn = sn(42);
    DriverInputs in;
    in.sessions(2);
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    for (int s = 0; s < 2; ++s) {
        // Everything before the first non-reclaimable number counts as acknowledged: {1, 0} minus
        // one is {0, 0xFFFFFFFF}. Subtracting from the low word alone would leave the high word at
        // 1.
        EXPECT_EQ(d->lastAckedSn[s].high, 0);
        EXPECT_EQ(d->lastAckedSn[s].low, 0xFFFFFFFFu);
        EXPECT_EQ(v(d->lastAsynchPublishedSn[s]), v(d->lastAckedSn[s]));
        EXPECT_EQ(v(in.firstUnacked[static_cast<size_t>(s)]), v(REDASequenceNumber{1, 0}));
        EXPECT_EQ(v(in.firstAvailable[static_cast<size_t>(s)]), 1);
    }
    EXPECT_EQ(v(d->localVirtualWriterInfo->nextSn), 42);
    EXPECT_EQ(v(d->instanceCounter), 1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(d->firstNonReclaimableTimestamp));
    EXPECT_EQ(PRESWriterHistoryDriver_getPluginClassId(d.get()), 7);
    EXPECT_EQ(PRESWriterHistoryDriver_getSessionCount(d.get()), 2);
    EXPECT_EQ(PRESWriterHistoryDriver_getSessions(d.get())[1], 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getKeyKind(d.get()), 2);
}

// Four combinations of the type plugin's buffer operations.
enum Ops { kGet = 1, kReturn = 2, kGetP = 4, kReturnP = 8 };

// ops is a sum of the Ops bits, naming the type plugin slots that are filled; created says whether
// the driver accepts that set.
struct AllocatorCase {
    int ops;
    bool created;
};

// Counters shared by the four functions below. They are globals because the type plugin's slots
// are plain function pointers and can carry no state.
int typeGets = 0, typeReturns = 0;

// The length doubles as a marker: 1 from this function, 2 from getWithParams, so the test can tell
// which one served a request. The return functions leave the buffer untouched to keep the marker
// readable.
int getPlain(void *, REDABuffer *b, uint16_t, const void *) {
    ++typeGets;
    b->length = 1;
    return 1;
}
void returnPlain(void *, REDABuffer *, uint16_t) {
    ++typeReturns;
}
int getWithParams(void *, REDABuffer *b, uint16_t, const void *, void *) {
    ++typeGets;
    b->length = 2;
    return 1;
}
void returnWithParams(void *, REDABuffer *, uint16_t, void *) {
    ++typeReturns;
}

// Slots whose bit is absent are set to null explicitly, so nothing the fixture put there can take
// part in the driver's choice.
void setOps(FakeType &type, int ops) {
    type.plugin.getBuffer = (ops & kGet) ? getPlain : nullptr;
    type.plugin.returnBuffer = (ops & kReturn) ? returnPlain : nullptr;
    type.plugin.getBufferWithParams = (ops & kGetP) ? getWithParams : nullptr;
    type.plugin.returnBufferWithParams = (ops & kReturnP) ? returnWithParams : nullptr;
}

TEST(WriterHistoryDriver, BufferOperationsAreTheDefaultPoolOrTheTypePlugins) {
    // Each get must come with its own return. kReturn alone breaks the plain pair, and kGet |
    // kGetP | kReturnP (1 + 4 + 8 = 13) is refused as well: a complete pair with parameters does
    // not make up for a half-filled plain one.
    const AllocatorCase cases[] = {{0, true},
                                   {kGet | kReturn, true},
                                   {kGetP | kReturnP, true},
                                   {kReturn, false},
                                   {kGet | kGetP | kReturnP, false}};
    for (const AllocatorCase &c : cases) {
        FakeType type;
        setOps(type, c.ops);
        FakeHistoryPlugin plugin;
        DriverInputs in;
        LogCapture log(PRESLog_setBitmaps);
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_EQ(d.get() != nullptr, c.created) << c.ops;
        if (!c.created) {
            EXPECT_TRUE(log.contains(
                "typePlugin: getBuffer/returnBuffer can be either both NULL or both not NULL"));
            continue;
        }
        // The callbacks are taken from the history plugin's side, since a history is what calls
        // them once the driver exists.
        const PRESWriterHistoryDriverPluginCallbacks &cb = *plugin.callbacks;
        void *allocator =
            cb.newAllocator(const_cast<PRESWriterHistoryDriverPluginCallbacks *>(&cb), 64, 4, 1);
        ASSERT_NE(allocator, nullptr);
        REDABuffer b{0, nullptr};
        // Reset after the allocator is made, so that the counts checked at the end cover one get
        // and one return of this row alone.
        typeGets = typeReturns = 0;
        // With no operations from the type, the driver's own pool serves the buffers. Their length
        // is the 64 asked of newAllocator, and only the plain form of the callbacks is offered.
        if (c.ops == 0) {
            EXPECT_EQ(cb.getBuffer(allocator, &b, 1), 1);
            EXPECT_EQ(b.length, 64);
            cb.returnBuffer(allocator, &b);
            cb.deleteAllocator(allocator);
            EXPECT_EQ(cb.getBufferWithParams, nullptr);
        } else if (c.ops == (kGet | kReturn)) {
            EXPECT_EQ(cb.getBuffer(allocator, &b, 1), 1);
            cb.returnBuffer(allocator, &b);
            EXPECT_EQ(b.length, 1);
            // The type plugin's buffers come with no delete callback, so a history has to test
            // this slot before calling it.
            EXPECT_EQ(cb.deleteAllocator, nullptr);
        } else {
            // The two forms exclude each other: when the pair with parameters is in use, the plain
            // get is null.
            EXPECT_EQ(cb.getBuffer, nullptr);
            const PAVO_WriterHistory_BufferParameters params{1, 0, 0};
            EXPECT_EQ(cb.getBufferWithParams(allocator, &b, &params), 1);
            cb.returnBufferWithParams(allocator, &b, &params);
            EXPECT_EQ(b.length, 2);
        }
        if (c.ops != 0) {
            EXPECT_EQ(typeGets, 1);
            EXPECT_EQ(typeReturns, 1);
        }
    }
}

// A type plugin that keeps one pool per encapsulation (as the default
// endpoint data does) is given each serialization buffer back with the
// encapsulation it was taken for, when the writer has several.
std::map<const char *, uint16_t> lentFor;
std::vector<std::pair<uint16_t, uint16_t>> givenBack; // taken for, returned for

// Runs the test body over real history plugins instead of the fake one, since the point is which
// encapsulation a history names when it gives a buffer back.
struct BuffersOver : OverRealPlugins {};

TEST_P(BuffersOver, EachEncapsulationsBufferGoesBackAsItsOwn) {
    RealPlugin history(GetParam());
    FakeType type;
    // Neither lambda captures anything, as each must convert to a plain function pointer; what
    // they record therefore goes to the globals above.
    type.plugin.getBuffer = [](void *, REDABuffer *b, uint16_t id, const void *) {
        // The pointer is the key into lentFor, so buffers in use together need distinct addresses.
        // The blocks are reused after 64 gets, well beyond the 6 that one run makes.
        static char blocks[64][64];
        static size_t next = 0;
        b->pointer = blocks[next++ % 64];
        b->length = 64;
        lentFor[b->pointer] = id;
        return 1;
    };
    type.plugin.returnBuffer = [](void *, REDABuffer *b, uint16_t id) {
        givenBack.emplace_back(lentFor[b->pointer], id);
    };
    // The globals outlive a test, and the second plugin's run would otherwise start with the first
    // one's records.
    lentFor.clear();
    givenBack.clear();
    DriverInputs in;
    history.use(in);
    in.encapsulations = {{1, 0, 0, 0}, {7, 0, 0, 0}}; // CDR and CDR2, little-endian
    in.property.historyKind = 0;                      // keep last
    in.property.historyDepth = 1;
    {
        // The driver lives in an inner block so that it is deleted before the counts are checked.
        // The last write is replaced by nothing, and its two buffers come back only through that
        // deletion.
        DriverPtr d(in.make(type, history.plugin));
        ASSERT_NE(d.get(), nullptr);
        int reason = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(write(d.get(), 5, &reason), 1) << reason; // each replaces the last
        }
    }
    ASSERT_EQ(lentFor.size(), 6u); // two buffers per write
    ASSERT_EQ(givenBack.size(), 6u);
    // Three writes in two encapsulations: index 1 counts id 7 and index 0 the other, three each. A
    // history that returned every buffer under one id would already fail the comparison in the
    // loop.
    int perId[2] = {0, 0};
    for (const auto &[takenFor, returnedFor] : givenBack) {
        EXPECT_EQ(returnedFor, takenFor);
        ++perId[takenFor == 7 ? 1 : 0];
    }
    EXPECT_EQ(perId[0], 3);
    EXPECT_EQ(perId[1], 3);
}

// The Boolean parameter selects the plugin, so the test runs once for each of its two values.
INSTANTIATE_TEST_SUITE_P(Plugins, BuffersOver, ::testing::Bool(), OverRealPlugins::name);

TEST(WriterHistoryDriver, DefaultAllocatorOnAnExhaustedPoolGivesNoBufferButSucceeds) {
    LogCapture quiet;
    void *pool = PRESWriterHistoryDriverDefaultAllocator_newAllocator(nullptr, 32, 4, 1);
    ASSERT_NE(pool, nullptr);
    REDABuffer first{0, nullptr};
    ASSERT_EQ(PRESWriterHistoryDriverDefaultAllocator_getBuffer(pool, &first, 1), 1);
    ASSERT_NE(first.pointer, nullptr);
    // The 7 is a marker: finding it unchanged afterwards shows that a get without a buffer does
    // not write to the length.
    REDABuffer second{7, nullptr};
    MOXOsapiHeap_setFailureCountdownI(1); // the pool cannot grow
    // The result is 1 even though no buffer was handed out, so a caller has to look at the pointer
    // to know whether it got one. The result is 0 for a null pool.
    EXPECT_EQ(PRESWriterHistoryDriverDefaultAllocator_getBuffer(pool, &second, 1), 1);
    // Zero disarms the countdown; left armed, it could hit an unrelated later allocation.
    MOXOsapiHeap_setFailureCountdownI(0);
    EXPECT_EQ(second.pointer, nullptr);
    EXPECT_EQ(second.length, 7);
    EXPECT_EQ(PRESWriterHistoryDriverDefaultAllocator_getBuffer(nullptr, &second, 1), 0);
    // Only the first buffer goes back, since the second get lent nothing. The pool is deleted
    // after its buffer has returned.
    PRESWriterHistoryDriverDefaultAllocator_returnBuffer(pool, &first);
    PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(pool);
    PRESWriterHistoryDriverDefaultAllocator_deleteAllocator(nullptr);
}

TEST(WriterHistoryDriver, NullAndHalfBuiltDriversAreDeleted) {
    // Deleting and finalizing null do nothing, and pre-deleting null counts as success. The
    // allocation tests below rely on this when they delete whatever creation returned.
    PRESWriterHistoryDriver_delete(nullptr, nullptr);
    EXPECT_EQ(PRESWriterHistoryDriver_preDelete(nullptr, nullptr), 1);
    PRESWriterHistoryDriverProperty_finalize(nullptr);
}

// Every allocation of creation, the in-memory history's own included, fails
// in turn: each failure leaves nothing behind.
TEST(WriterHistoryDriver, AFailedAllocationAtAnyStepOfCreationLeavesNothing) {
    // The history plugin and the security fixture are built once, outside the loop, so their own
    // allocations never enter the per-round block counts.
    MemoryPlugin memory;
    Security security;
    LogCapture quiet; // every module's failure lines go to the capture
    quiet.noAbortOnFatal();
    int failures = 0;
    // Round n makes the nth allocation fail. If creation needs N allocations, rounds 1 to N each
    // hit one, and round N + 1 completes with the countdown unspent, which ends the loop.
    for (int n = 1;; ++n) {
        // Stops the test if the countdown is used up in every round, which would otherwise loop
        // for ever.
        ASSERT_LT(n, 2000);
        FakeType type;
        DriverInputs in;
        // The options from here on switch on the optional parts of creation. An option left off
        // would take its allocations, and the unwinding behind them, out of the sweep.
        in.sessions(2);
        in.property.sessionFilters = nullptr;
        in.property.keyOnlyFilteredReaders.enable = 1;
        in.encapsulations = {{1, 0, 0, 0}, {7, 0, 0, 0}};
        // Batching with per-sample timestamps, truncated key buffers and
        // compression; snapshot topic queries; protection with key revision.
        in.property.batch.enable = 1;
        in.property.batch.maxSamples = 4;
        in.property.batch.sourceTimestampResolution = MOXNtpTime{0, 1000};
        in.property.cdrPoolThreshold = 5;
        in.property.compressionPlugin = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
        in.property.topicQuerySnapshots = {1, 2, 8};
        in.withSecurity = true;
        in.security = security.record();
        // Counted after the inputs are built and before the countdown is armed, so that any
        // difference afterwards belongs to the driver.
        const int64_t before = liveBlocks();
        MOXOsapiHeap_setFailureCountdownI(n);
        PRESWriterHistoryDriver *d = in.make(type, memory.plugin);
        // Read before the countdown is disarmed, because disarming also sets it to 0 and would
        // make every round look as if its allocation had been reached.
        const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        if (!reached) {
            ASSERT_NE(d, nullptr);
            // Everything of the remnant steps exists once creation succeeds.
            EXPECT_NE(d->batchSampleGroupPool, nullptr);
            EXPECT_NE(d->batchTimestamps, nullptr);
            EXPECT_NE(d->batchSerializedKeyPool, nullptr);
            EXPECT_NE(d->batchSerializedKeyArrayPool, nullptr);
            EXPECT_NE(d->_batchSessionIdPool, nullptr);
            EXPECT_NE(d->_batchGroupSampleInfoPool, nullptr);
            EXPECT_EQ(d->serializedKeyTruncated, 1);
            EXPECT_NE(d->keyRevisionSampleSnList, nullptr);
            EXPECT_NE(d->keyRevisionInstanceSnList, nullptr);
            EXPECT_NE(d->snapshotTopicQueryInfoList, nullptr);
            EXPECT_EQ(d->pluginCallbacks.finalizeSample, PRESWriterHistoryDriver_finalizeSample);
        }
        // A driver can come back even when an allocation failed, if that allocation was not
        // essential. It is then deleted like any other, and only null results count as failures.
        if (d != nullptr) {
            PRESWriterHistoryDriver_delete(d, nullptr);
        }
        EXPECT_EQ(liveBlocks(), before) << "allocation " << n;
        failures += d == nullptr ? 1 : 0;
        if (!reached) {
            break;
        }
    }
    // Guards the sweep itself: were creation to stop early or the countdown not to work, the loop
    // would end after few failures and prove little.
    EXPECT_GT(failures, 20);
}

TEST(WriterHistoryDriver, AFailedPluginCallOfCreationLeavesNothing) {
    // The two arrays run in parallel: the message at index i is the one logged when the plugin
    // call at index i fails.
    const char *slots[] = {"createHistory", "getFirstNonReclaimableSn", "getFirstAvailableSn",
                           "getLastAvailableSn", "getNextSn"};
    const char *messages[] = {"_whHnd", "get_first_non_reclaimable_sn", "get_first_available_sn",
                              "get_last_available_sn", "get_next_sn"};
    for (size_t i = 0; i < std::size(slots); ++i) {
        FakeType type;
        FakeHistoryPlugin plugin;
        // Makes the fake plugin answer 2 from this one slot, which the driver takes as failure;
        // the other slots go on succeeding.
        plugin.codes[slots[i]] = 2;
        DriverInputs in;
        LogCapture log(PRESLog_setBitmaps);
        const int64_t before = liveBlocks();
        EXPECT_EQ(in.make(type, &plugin.plugin), nullptr);
        EXPECT_EQ(liveBlocks(), before) << slots[i];
        EXPECT_TRUE(log.contains(messages[i])) << log.all("\n");
        // A history that was created is destroyed again.
        EXPECT_EQ(plugin.calls["destroyHistory"], i == 0 ? 0 : 1) << slots[i];
    }
}

// A durable history of a protected writer gets the writer's tokens from the
// security channel; whatever fails, no tokens sample stays out and nothing
// is left on the heap.
TEST(WriterHistoryDriver, TheWritersTokensGoBackToTheSecurityChannelWhateverCreationDoes) {
    constexpr int kCreate =
        PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_CREATE_LOCAL_WRITER_CRYPTO_TOKENS;
    constexpr int kEncode = PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE;
    // One way for creation to go wrong. A null message marks the row that must succeed, and at
    // most one kind of failure is set in each row.
    struct Case {
        const char *name;
        int countdown; // tracked-heap allocation that fails, 0 none
        int failingSlot;
        int failOnCall;            // of the failing slot
        const char *pluginFailure; // a plugin slot answering 2
        bool channelRefuses;
        int32_t stateLength;
        const char *message;
    };
    // The encode slot is called twice, first for the length and then for the bytes. Hence two rows
    // with the same slot and message: failing call 1 stops the sizing, failing call 2 the encoding
    // into memory already allocated.
    const Case cases[] = {
        {"created", 0, -1, 0, nullptr, false, 24, nullptr},
        {"no tokens sample", 0, -1, 0, nullptr, true, 24, "Crypto tokens.\n"},
        {"tokens not created", 0, kCreate, 1, nullptr, false, 24, "Local DW.\n"},
        {"state length unknown", 0, kEncode, 1, nullptr, false, 24,
         "Outgoing local LOCAL DW interceptor state.\n"},
        {"state not encoded", 0, kEncode, 2, nullptr, false, 24,
         "Outgoing local LOCAL DW interceptor state.\n"},
        {"state length not positive", 0, -1, 0, nullptr, false, 0,
         "length is a non-positive 32-bit integer (0)."},
        {"history not created", 0, -1, 0, "createHistory", false, 24, "_whHnd"},
        {"sequence numbers not read", 0, -1, 0, "getFirstAvailableSn", false, 24,
         "get_first_available_sn"},
    };
    for (const Case &c : cases) {
        Security security;
        security.stateLength = c.stateLength;
        security.forwarder.refuseSamples(c.channelRefuses);
        if (c.failingSlot >= 0) {
            const int slot = c.failingSlot, failOn = c.failOnCall;
            // The counter is shared and captured by value: it stays alive after this block ends,
            // and every copy of the handler counts on the same integer.
            auto calls = std::make_shared<int>(0);
            security.plugins.setHandler(slot, [calls, failOn](const pavo::test::SecurityCall &) {
                return ++*calls == failOn ? 0 : 1;
            });
        }
        FakeType type;
        FakeHistoryPlugin plugin(true);
        if (c.pluginFailure != nullptr) {
            plugin.codes[c.pluginFailure] = 2;
        }
        DriverInputs in;
        in.property.keyMaterialKey = const_cast<char *>("material");
        in.withSecurity = true;
        in.security = security.record();
        LogCapture log(PRESLog_setBitmaps);
        const int64_t before = liveBlocks();
        PRESWriterHistoryDriver *d = in.make(type, &plugin.plugin);
        security.forwarder.refuseSamples(false);
        // Checked before the driver is deleted, because the sample has to go back during creation,
        // on success too. Waiting for deletion to return it would fail here.
        EXPECT_EQ(Security::tokensOut(), 0) << c.name;
        if (c.message == nullptr) {
            ASSERT_NE(d, nullptr) << log.all("\n");
            // The state was sized, then encoded, with the key's terminator.
            const auto calls = security.plugins.calls();
            int encodes = 0;
            for (const auto &call : calls) {
                if (call.slot == kEncode) {
                    // "material" has 8 characters, and the terminator makes 9. The buffer length
                    // is 0 on the sizing call and 24, the state length just reported, on the
                    // encoding call.
                    EXPECT_EQ(call.args[2], 9u) << c.name;
                    EXPECT_EQ(call.args[0], encodes == 0 ? 0u : 24u) << c.name;
                    ++encodes;
                } else if (call.slot == kCreate) {
                    EXPECT_EQ(call.args[1], pavo::test::securityWord(&security.handle));
                    EXPECT_EQ(call.args[3], 2u); // the writer's identity: object id 2
                }
            }
            EXPECT_EQ(encodes, 2) << c.name;
            // A successful driver keeps no pointer to the tokens, as the sample that held them is
            // back with the channel.
            EXPECT_EQ(d->localCryptoTokens.pointer, nullptr);
            PRESWriterHistoryDriver_delete(d, nullptr);
        } else {
            EXPECT_EQ(d, nullptr) << c.name;
            EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.all("\n");
        }
        EXPECT_EQ(liveBlocks(), before) << c.name;
        // The key material must not show up in the log in any row, whether creation succeeds or
        // fails.
        EXPECT_FALSE(log.contains("material")) << c.name;
    }
    // Every allocation of a protected creation fails in turn.
    LogCapture quiet;
    quiet.noAbortOnFatal();
    // The same sweep as for the in-memory history, now over the token and state steps. Outstanding
    // samples are checked in each round besides heap blocks, as a sample left out need not show as
    // a leaked block.
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 500);
        Security security;
        FakeType type;
        FakeHistoryPlugin plugin(true);
        DriverInputs in;
        in.property.keyMaterialKey = const_cast<char *>("material");
        in.withSecurity = true;
        in.security = security.record();
        const int64_t before = liveBlocks();
        MOXOsapiHeap_setFailureCountdownI(n);
        PRESWriterHistoryDriver *d = in.make(type, &plugin.plugin);
        const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        EXPECT_EQ(Security::tokensOut(), 0) << "allocation " << n;
        // Called without a test, since d is null in most rounds and deleting null is allowed.
        PRESWriterHistoryDriver_delete(d, nullptr);
        EXPECT_EQ(liveBlocks(), before) << "allocation " << n;
        if (!reached) {
            EXPECT_NE(d, nullptr);
            break;
        }
    }
}

TEST(WriterHistoryDriver, AMalformedFilterOnSerializedOnlyValueFailsCreation) {
    // Text that is not a boolean makes creation fail; it is not quietly replaced by a default.
    pavo::test::PropertyList props(
        {{PRES_WRITER_HISTORY_DRIVER_FILTER_ON_SERIALIZED_ONLY_PROPERTY, "perhaps"}});
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.writerProperties = props.get();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(in.make(type, &plugin.plugin), nullptr);
    EXPECT_TRUE(log.contains("does not have a boolean value")) << log.all("\n");
}

TEST(WriterHistoryDriver, KeyMaterialOfAProtectedDurableHistoryIsRequiredAndBounded) {
    PRESWriterHistoryDriverProperty p{};
    PRESWriterHistoryDriverProperty_initialize(&p);
    p.typeName = const_cast<char *>("T");
    p.topicName = const_cast<char *>("Topic");
    {
        LogCapture log(PRESLog_setBitmaps);
        // Without a key the length does not matter: the check fails and names the type and topic,
        // so the user can find the writer concerned.
        EXPECT_FALSE(pavo::pres::whd::checkKeyMaterial(p, 0));
        EXPECT_TRUE(log.contains("Missing \"dds.data_writer.history.key_material_key\" property "
                                 "for durable history DW of type \"T\" writing to \"Topic\""))
            << log.all("\n");
    }
    p.keyMaterialKey = const_cast<char *>("secret-value");
    // The length is passed apart from the string, so the limit can be tested without a huge key.
    // With its terminator a key of 2147483646 characters takes 2147483647 bytes, the largest
    // 32-bit signed value; one more character would overflow it.
    EXPECT_TRUE(pavo::pres::whd::checkKeyMaterial(p, 2147483646u));
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_FALSE(pavo::pres::whd::checkKeyMaterial(p, 2147483647u));
    EXPECT_TRUE(log.contains("property is too long for durable history DW of type \"T\" writing "
                             "to \"Topic\" topic that stores protected payload. Must be at most "
                             "2147483646."))
        << log.all("\n");
    EXPECT_FALSE(log.contains("secret-value"));

    // Through creation: a plugin with stored tokens and a protected payload.
    FakeType type;
    FakeHistoryPlugin plugin(true);
    DriverInputs in;
    // Only the address of this variable matters: a non-null handle marks the payload as protected.
    int handle = 0;
    in.security.payloadProtectionHandle = &handle;
    in.withSecurity = true;
    const int64_t before = liveBlocks();
    EXPECT_EQ(in.make(type, &plugin.plugin), nullptr);
    EXPECT_EQ(liveBlocks(), before);
    // The key is checked before the history is opened, so a refusal leaves nothing in the plugin
    // to undo.
    EXPECT_EQ(plugin.calls["createHistory"], 0);
}

TEST(WriterHistoryDriver, PropertyCopyDuplicatesItsStrings) {
    PRESWriterHistoryDriverProperty src{};
    PRESWriterHistoryDriverProperty_initialize(&src);
    src.keyMaterialKey = const_cast<char *>("k");
    src.historyDepth = 9;
    PRESWriterHistoryDriverProperty dst{};
    ASSERT_EQ(PRESWriterHistoryDriverProperty_copy(&dst, &src), 1);
    EXPECT_STREQ(dst.topicName, "unknown");
    EXPECT_STREQ(dst.typeName, "unknown");
    EXPECT_STREQ(dst.keyMaterialKey, "k");
    // Different addresses show that the copy owns its string; sharing it would have finalize free
    // memory that belongs to the source.
    EXPECT_NE(dst.keyMaterialKey, src.keyMaterialKey);
    EXPECT_EQ(dst.historyDepth, 9);
    PRESWriterHistoryDriverProperty_finalize(&dst);
    EXPECT_EQ(dst.topicName, nullptr);
    EXPECT_EQ(dst.keyMaterialKey, nullptr);
    // Each string's allocation fails in turn. The heap's own bookkeeping
    // blocks in between may fail without effect, and how many there are
    // depends on what the process allocated before: so the failures are
    // checked for their kinds and order, not their count, over enough
    // countdowns to reach past the last string whatever came in between.
    std::vector<std::string> failures;
    bool lastSucceeded = false;
    for (int n = 1; n <= 64; ++n) {
        const int64_t before = liveBlocks();
        LogCapture log(PRESLog_setBitmaps);
        MOXOsapiHeap_setFailureCountdownI(n);
        const int ok = PRESWriterHistoryDriverProperty_copy(&dst, &src);
        MOXOsapiHeap_setFailureCountdownI(0);
        lastSucceeded = ok != 0;
        if (ok) {
            PRESWriterHistoryDriverProperty_finalize(&dst);
        } else {
            // A failed copy has already released and cleared its names, so no finalize follows and
            // dst can be used again in the next round.
            EXPECT_EQ(dst.topicName, nullptr);
            EXPECT_EQ(dst.typeName, nullptr);
            // The sizes include the terminator: "unknown" needs 8 and "k" needs 2. Any other
            // failure stores the whole log, so that the final check prints it.
            failures.push_back(log.contains("string of 8 characters")   ? "8"
                               : log.contains("string of 2 characters") ? "2"
                                                                        : log.all());
        }
        EXPECT_EQ(liveBlocks(), before) << n;
    }
    // The topic and type names ("unknown"), then the key material ("k").
    EXPECT_TRUE(lastSucceeded);
    // At least one failure for each of the three strings: two of size 8 and one of size 2.
    ASSERT_GE(failures.size(), 3u);
    EXPECT_EQ(failures.front(), "8");
    EXPECT_EQ(failures.back(), "2");
    EXPECT_GE(std::count(failures.begin(), failures.end(), "8"), 2);
    // The comparison puts "8" before "2", so the list is sorted only if both names are copied
    // before the key material. Other texts compare as equal here, which is why the loop below
    // rejects them separately.
    EXPECT_TRUE(std::is_sorted(
        failures.begin(), failures.end(),
        [](const std::string &a, const std::string &b) { return a == "8" && b == "2"; }))
        << ::testing::PrintToString(failures);
    for (const std::string &f : failures) {
        EXPECT_TRUE(f == "8" || f == "2") << f;
    }
}

TEST(WriterHistoryDriver, EnablePreDeleteAndStatisticsReportPluginFailures) {
    FakeType type;
    // Key kind 0 is a type without a key. For it, enabling registers one instance itself, with a
    // 16-byte zero hash and no key data.
    type.keyKind = 0;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    const MOXNtpTime now{3, 0};
    EXPECT_EQ(PRESWriterHistoryDriver_enable(d.get(), &now, nullptr), 1);
    ASSERT_EQ(plugin.registered.size(), 1u);
    EXPECT_EQ(plugin.registered[0].length, 16);
    EXPECT_EQ(std::memcmp(plugin.registered[0].value, MIGRtpsKeyHash{}.value, 16), 0);
    EXPECT_EQ(plugin.registerData[0], nullptr);
    LogCapture log(PRESLog_setBitmaps);
    // The driver reports code 5 as the instance limit being exceeded, then names the instance by
    // its hash: 16 bytes printed as 32 hex digits.
    plugin.codes["registerInstance"] = 5;
    EXPECT_EQ(PRESWriterHistoryDriver_enable(d.get(), &now, nullptr), 0);
    EXPECT_TRUE(log.inOrder({"Exceeded the max number of instances in the queue",
                             "Instance with keyhash 00000000000000000000000000000000"}))
        << log.all("\n");
    plugin.codes["preDestroyHistory"] = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_preDelete(d.get(), nullptr), 0);
    EXPECT_TRUE(log.contains("writer history."));
    PAVO_WriterHistory_Statistics stats{};
    // Succeeds while no code is set for the slot, so the failure after it comes from the plugin's
    // answer and not from the arguments.
    EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(d.get(), &stats), 1);
    plugin.codes["getStatistics"] = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_getStatistics(d.get(), &stats), 0);
    EXPECT_TRUE(log.contains("get_statistics"));
    plugin.codes["setStatistics"] = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_setStatistics(d.get(), &stats), 0);
    Listener other;
    // Replaces the listener given at creation; the comparison reads the driver's own record to
    // show that the change arrived.
    PRESWriterHistoryDriver_setListener(d.get(), &other.record);
    EXPECT_EQ(d->listener.onSampleRemoved, other.record.onSampleRemoved);
}

TEST(WriterHistoryDriver, TheInMemoryHistoryIsCreatedAndDestroyedThroughTheDriver) {
    MemoryPlugin memory;
    FakeType type;
    DriverInputs in;
    in.sessions(3);
    // Taken once the plugin and inputs exist. The inner block then deletes the driver before the
    // second count, so the two must match.
    const int64_t before = liveBlocks();
    {
        DriverPtr d(in.make(type, memory.plugin));
        ASSERT_NE(d.get(), nullptr);
        // The in-memory plugin answers 1 where the fake one answers 7, so the id is read from the
        // plugin in use. Its new, empty history numbers the first sample 1.
        EXPECT_EQ(PRESWriterHistoryDriver_getPluginClassId(d.get()), 1);
        EXPECT_EQ(v(d->localVirtualWriterInfo->nextSn), 1);
        EXPECT_EQ(PRESWriterHistoryDriver_preDelete(d.get(), nullptr), 1);
    }
    EXPECT_EQ(liveBlocks(), before);
}

} // namespace
