// Writer-side filtering of the writer history driver: channel filters, a
// remote reader's filter on a stored sample (serialized and deserialized,
// with the listener's lent sample), the identities read back from inline
// QoS, filter-index invalidation, and channel filters in batching.
#include "../presFixture.h"
#include "commend/commend_filterStatus.h"
#include "osapi/osapi_compression.h"
#include "support/logCapture.h"
#include "writerHistoryDriverBatchFixture.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

// A filter class that compares the sample's key with the compiled value.
struct KeyFilter {
    // The counters are static because the filter callbacks are plain function pointers with no
    // object behind them. They outlive a test, so FilterBench resets them in its constructor, and
    // the case loops that reuse a driver reset them again before comparing exact counts.
    static inline int calls = 0, serializedCalls = 0;
    // The call is counted before anything is checked, so an evaluation with a null sample still
    // shows up in calls. A null sample answers 0, filtered out, which is how the case "no data,
    // evaluable" gets pass 0 with one call.
    static int evaluate(int32_t, void *, void *compiled, const void *sample,
                        const PRESFilterSampleInfo *) {
        ++calls;
        return sample != nullptr &&
               static_cast<const Sample *>(sample)->key == *static_cast<uint32_t *>(compiled);
    }
    // Reads the key at the stream's current position, so the caller must already have moved past
    // the four-byte encapsulation header and set the byte order. A failed read short-circuits to
    // 0: a truncated payload counts as filtered out and not as an error, and the cut-key cases
    // depend on that.
    static int evaluateOnSerialized(int32_t, void *, void *compiled, MOXCdrStream *s,
                                    const PRESFilterSampleInfo *) {
        ++serializedCalls;
        uint32_t key = 0;
        return MOXCdrStream_deserializeUnsignedLong(s, &key) &&
               key == *static_cast<uint32_t *>(compiled);
    }
    static void reset() { calls = serializedCalls = 0; }
};

// The listener's lent application samples.
struct Lender {
    static inline int requests = 0, returns = 0;
    // Key 7 equals wanted[0], the value the reader policy compares with, so the lent sample passes
    // on the deserialized and on the serialized path alike.
    static inline Sample lent{7};
    static inline bool answer = true;
    // The callbacks capture nothing, so that they convert to function pointers, and keep their
    // state in the statics above. Installing also sets answer back to true, so a test that wants
    // the loan refused has to change answer after it has built its FilterBench.
    static void install(DriverInputs &in) {
        requests = returns = 0;
        answer = true;
        in.listener.record.onDataRequest = [](PRESWriterHistoryDriverListener *, const REDABuffer *,
                                              PRESWriterHistoryDriverListenerParam *) -> void * {
            ++requests;
            // Null stands for a listener that has no sample to lend. Nothing was lent then, so the
            // reader filter test expects no matching call of onDataReturn.
            return answer ? &lent : nullptr;
        };
        in.listener.record.onDataReturn = [](PRESWriterHistoryDriverListener *, void *,
                                             const REDABuffer *,
                                             PRESWriterHistoryDriverListenerParam *) { ++returns; };
    }
};

// Holds everything a driver with three channel filters points at. The filter entries point into
// wanted, filters points at entries and the driver inputs point at filters, so a bench must stay
// where it was built and must not be copied. The driver pointer is declared last and is therefore
// destroyed first, while the type, the plugin and the filter tables still exist.
struct FilterBench {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    uint32_t wanted[3] = {7, 8, 9};
    // After the compiled value come the flags for pass all, cacheable and evaluable without data,
    // in that order. So channel 0 compares with 7 and is cacheable, channel 1 compares with 8 and
    // may be asked without data, and channel 2 takes everything, its value 9 mattering only once a
    // test clears passAll.
    PRESWriterHistoryDriverSessionFilter entries[3] = {
        {&wanted[0], 0, 1, 0}, {&wanted[1], 0, 0, 1}, {&wanted[2], 1, 0, 0}};
    PRESWriterHistoryDriverSessionFilters filters{};
    PRESWriterHistoryDriverFilterPolicy policy{};
    DriverPtr d{nullptr};

    FilterBench() {
        KeyFilter::reset();
        filters.count = 3;
        filters.entries = entries;
        filters.evaluate = KeyFilter::evaluate;
        filters.evaluateOnSerialized = KeyFilter::evaluateOnSerialized;
        filters.canEvaluateSerialized = 1;
        in.property.sessionFilters = &filters;
        // The number of sessions matches filters.count, which gives each session its own entry at
        // the same index.
        in.sessions(3);
        policy.compiledData = &wanted[0];
        policy.evaluate = KeyFilter::evaluate;
        policy.evaluateOnSerialized = KeyFilter::evaluateOnSerialized;
        policy.canEvaluateSerialized = 1;
        // Reports the type's maximum for whatever sample comes in, so the size that the pool
        // threshold is held against does not depend on the key.
        type.plugin.getSerializedSampleSize = [](void *e, int, uint16_t, uint32_t, const void *) {
            return FakeType::of(e)->sampleMaxSize;
        };
        Lender::install(in);
    }
    // Kept apart from the constructor so that a test can still change the properties, the type or
    // the entries before the driver reads them. It also has to be a void function, because
    // ASSERT_NE returns from the function it stands in and cannot be used in a constructor.
    void make() {
        d.d = in.make(type, &plugin.plugin);
        ASSERT_NE(d.get(), nullptr);
    }
    // Goes through the driver's callback table, the way a history plugin reaches the filters. The
    // cases below show the results: 0 when the question was answered and pass is set, 1 when the
    // channel gave no answer, 2 when the evaluation failed. With 1 and 2, pass keeps the value it
    // came in with.
    int evaluate(const void *data, const void *identity, int32_t session, int *pass,
                 int *cacheable) {
        return d->pluginCallbacks.evaluateSample(&d->pluginCallbacks, data, identity, session, pass,
                                                 cacheable);
    }
};

// A stored sample whose CDR payload is header {0, 1, 0, 0} and a key word.
struct StoredSample {
    PAVO_WriterHistory_Sample sample{};
    MIGGeneratorSerializedData entry{};
    // The second header byte, 1, names little-endian CDR, so the word 7, 0, 0, 0 is the key 7 and
    // passes the bench's policy.
    unsigned char payload[8] = {0, 1, 0, 0, 7, 0, 0, 0};
    // With stored set to false the entry's buffer stays null, and the driver has to ask the
    // listener for the application sample. With true the buffer points into this object's own
    // payload array, so the object must not be copied or moved while the driver uses it.
    explicit StoredSample(bool stored = true) {
        sample.generatorSample.flags = 0x04 | 0x01;
        sample.generatorSample.serializedData = &entry;
        entry.encapsulationId = 1;
        if (stored) {
            entry.buffer = REDABuffer{8, reinterpret_cast<char *>(payload)};
        }
        (void)COMMENDFilterStatus_init(&sample.filterStatus, 32);
    }
};

} // namespace

// Runs the channel filters on deserialized samples. Both outputs start at -1, a value the filters
// don't produce, so an untouched output can be told from an answer of 0.
TEST(WriterHistoryDriverFilter, ChannelFiltersAnswerWithoutReadingBeyondTheirTable) {
    FilterBench b;
    b.make();
    ASSERT_NE(b.d->pluginCallbacks.evaluateSample, nullptr);
    const Sample seven{7}, nine{9};
    const PRESWriterHistoryDriverSampleIdentity identity{};
    struct Case {
        const char *name;
        const void *data;
        const void *identity;
        int32_t session;
        int result, pass, calls;
    };
    // The table has three entries, so index 3 is the first one past the end, and both it and -1
    // must be turned away before an entry is read. Without data the entry's last flag decides:
    // channel 0 gives no answer, while channel 1 calls the filter with a null sample and gets 0.
    // Even the pass-all channel answers 1 without data, because its flag is clear, and it needs no
    // filter call when data is there.
    const Case cases[] = {
        {"index at the count", &seven, nullptr, 3, 1, -1, 0},
        {"negative index", &seven, nullptr, -1, 1, -1, 0},
        {"no data, not evaluable without it", nullptr, &identity, 0, 1, -1, 0},
        {"no data, no identity", nullptr, nullptr, 1, 1, -1, 0},
        {"no data, evaluable", nullptr, &identity, 1, 0, 0, 1},
        {"pass all with data", &nine, nullptr, 2, 0, 1, 0},
        {"pass all without data", nullptr, &identity, 2, 1, -1, 0},
        {"evaluated, passes", &seven, nullptr, 0, 0, 1, 1},
        {"evaluated, filtered out", &nine, nullptr, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        KeyFilter::reset();
        int pass = -1, cacheable = -1;
        EXPECT_EQ(b.evaluate(c.data, c.identity, c.session, &pass, &cacheable), c.result) << c.name;
        EXPECT_EQ(pass, c.pass) << c.name;
        EXPECT_EQ(KeyFilter::calls, c.calls) << c.name;
        // The comparison is limited to cases that reached the filter. The others include the
        // sessions 3 and -1, which would index entries outside the array here.
        if (c.calls > 0) {
            EXPECT_EQ(cacheable, b.entries[c.session].cacheable) << c.name;
        }
    }
    // A pass-all channel that can do without data takes a sample without
    // data unasked, and leaves cacheable as it was.
    b.entries[2].evaluableWithoutData = 1;
    // The entry was changed after make() and the new flag still takes effect, so the driver works
    // on the bench's own table. That table therefore has to live as long as the driver does.
    KeyFilter::reset();
    int pass = -1, cacheable = -1;
    EXPECT_EQ(b.evaluate(nullptr, &identity, 2, &pass, &cacheable), 0);
    EXPECT_EQ(pass, 1);
    EXPECT_EQ(cacheable, -1);
    EXPECT_EQ(KeyFilter::calls + KeyFilter::serializedCalls, 0);
}

// Covers where the serialized form comes from: a pool buffer, a heap block above the threshold, or
// the flat-data sample itself, which needs no buffer at all. Two of the cases let serialization
// fail, since a failing path has to give its buffer back as well.
TEST(WriterHistoryDriverFilter, ChannelFiltersOnSerializedDataGiveEveryBufferBack) {
    struct Case {
        const char *name;
        bool byProperty; // "dds.data_writer.test.filter_on_serialized_only"
        bool flatData;
        int32_t threshold;
        bool failSerialize;
    };
    const Case cases[] = {
        {"pool buffer", true, false, -1, false},
        {"above the pool threshold: heap", true, false, 4, false},
        {"flat data reads the sample itself", false, true, -1, false},
        {"pool buffer, serialization fails", true, false, -1, true},
        {"heap, serialization fails", true, false, 4, true},
    };
    // Declared outside the loop because the writer properties hand the driver a pointer to this
    // list, which has to stay valid while the drivers of the loop exist.
    pavo::test::PropertyList onSerialized(
        {{"dds.data_writer.test.filter_on_serialized_only", "1"}});
    for (const Case &c : cases) {
        FilterBench b;
        if (c.byProperty) {
            b.in.writerProperties = onSerialized.get();
        }
        b.in.property.cdrPoolThreshold = c.threshold;
        if (c.flatData) {
            // These bytes in typePluginVersion mark the type as flat data. They must be in place
            // before make(), and they are enough to turn on filtering of serialized data without
            // the writer property, as the check after make() shows.
            const unsigned char magic[4] = {0, 0, 0x46, 0x44};
            std::memcpy(b.type.plugin.typePluginVersion, magic, 4);
        }
        b.make();
        // The pool exists in the heap cases too. The threshold chooses per evaluation where the
        // buffer comes from and does not decide whether there is a pool.
        ASSERT_NE(b.d->serializedSamplePool, nullptr) << c.name;
        EXPECT_EQ(PRESWriterHistoryDriver_filterOnSerializeData(b.d.get()), 1) << c.name;
        b.type.failSerialize = c.failSerialize;
        LogCapture log(PRESLog_setBitmaps);
        // Counted after the driver has been built, so that its own allocations are part of the
        // starting figure and a difference at the end can only come from the evaluations.
        const int64_t before = liveBlocks();
        const Sample seven{7}, nine{9};
        // A flat-data sample is already in its serialized form, so it is passed as header plus
        // key, here 7 and 9, where the other cases pass a Sample structure with the same keys.
        unsigned char flat[2][8] = {{0, 1, 0, 0, 7, 0, 0, 0}, {0, 1, 0, 0, 9, 0, 0, 0}};
        for (int i = 0; i < 2; ++i) {
            const void *data = c.flatData ? static_cast<const void *>(flat[i])
                                          : static_cast<const void *>(i == 0 ? &seven : &nine);
            int pass = -1, cacheable = -1;
            EXPECT_EQ(b.evaluate(data, nullptr, 0, &pass, &cacheable), c.failSerialize ? 2 : 0)
                << c.name;
            EXPECT_EQ(pass, c.failSerialize ? -1 : i == 0 ? 1 : 0) << c.name;
            REDAFastBufferPoolInfo pool{};
            REDAFastBufferPool_getInfo(b.d->serializedSamplePool, &pool);
            // Looked at after both evaluations, failed ones included, so that a kept buffer shows
            // up at once. This sees pool buffers only; a heap block left behind would show in the
            // liveBlocks() comparison after the loop.
            EXPECT_EQ(pool.buffersInUse, 0) << c.name;
        }
        // Two samples make two calls of the serialized filter. When serialization fails there is
        // no stream to filter, so the count stays 0, and the deserialized filter is not used as a
        // substitute.
        EXPECT_EQ(KeyFilter::serializedCalls, c.failSerialize ? 0 : 2) << c.name;
        EXPECT_EQ(KeyFilter::calls, 0) << c.name;
        EXPECT_EQ(liveBlocks(), before) << c.name;
        EXPECT_EQ(log.contains("sample of topic \"Square\" and type \"ShapeType\""),
                  c.failSerialize)
            << c.name << log.all();
    }
    // Without a CDR encapsulation nothing is serialized.
    FilterBench b;
    b.in.property.filterOnSerializedOnlyDefault = 1;
    b.in.encapsulations = {{2, 0, 0, 0}};
    b.make();
    LogCapture log(PRESLog_setBitmaps);
    const Sample seven{7};
    int pass = -1, cacheable = -1;
    // Cleared directly on the finished driver, so that the check made during the evaluation is
    // what answers here, whatever make() derived from the list of encapsulations.
    b.d->hasCdrEncapsulation = 0;
    EXPECT_EQ(b.evaluate(&seven, nullptr, 0, &pass, &cacheable), 2);
    EXPECT_TRUE(log.contains("CDR encapsulation support is required to filter on serialized data"))
        << log.all();
}

// evaluateFilter returns 1 when the evaluation itself worked and reports the filter's verdict
// through passes, so the two are checked separately. The samples here store no payload, which is
// what sends the driver to the listener for a loan.
TEST(WriterHistoryDriverFilter, AReaderFilterLendsTheApplicationSampleOnceAndReturnsIt) {
    struct Case {
        const char *name;
        int filterOnSerializedOnly;
        bool lenderAnswers;
        int passes, requests, calls, serializedCalls;
    };
    // In the second case the lent sample is serialized first and just the serialized filter sees
    // it, so its counters are the reverse of the first case's. In the third the listener lends
    // nothing, and the driver lets the sample pass without asking the filter: passes is 1 with
    // both call counts at 0.
    const Case cases[] = {
        {"deserialized path on the lent sample", 0, true, 1, 1, 1, 0},
        {"serialized path serializes the lent sample", 1, true, 1, 1, 0, 1},
        {"no lent sample passes", 0, false, 1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        FilterBench b;
        b.in.property.filterOnSerializedOnlyDefault = c.filterOnSerializedOnly;
        b.make();
        // Has to come after the bench is built, because its constructor runs Lender::install,
        // which sets answer to true.
        Lender::answer = c.lenderAnswers;
        StoredSample s(false);
        int passes = -1;
        EXPECT_EQ(PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &s.sample, &b.policy,
                                                         nullptr),
                  1)
            << c.name;
        EXPECT_EQ(passes, c.passes) << c.name;
        EXPECT_EQ(Lender::requests, c.requests) << c.name;
        EXPECT_EQ(Lender::returns, c.lenderAnswers ? 1 : 0) << c.name;
        EXPECT_EQ(KeyFilter::calls, c.calls) << c.name;
        EXPECT_EQ(KeyFilter::serializedCalls, c.serializedCalls) << c.name;
        // Nothing of the evaluation stays with the sample.
        EXPECT_EQ(s.entry.buffer.pointer, nullptr) << c.name;
        EXPECT_EQ(b.plugin.buffersOut, 0) << c.name;
    }
    // A sample without data passes without a call or a loan.
    FilterBench b;
    b.make();
    StoredSample dispose(false);
    dispose.sample.generatorSample.flags = 0x02;
    // Starts at 0 so that the 1 checked below must have been written by the driver.
    int passes = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &dispose.sample, &b.policy,
                                                     nullptr),
              1);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(Lender::requests + KeyFilter::calls, 0);
}

// The same stored payload is filtered twice over: first deserialized into one sample that the
// driver creates through the type plugin and reuses, then read in place as a stream once the
// driver is switched to serialized filtering.
TEST(WriterHistoryDriverFilter, AStoredPayloadIsReadInPlaceOrThroughTheSharedSample) {
    FilterBench b;
    // Created with key 0, which the policy does not accept, so a pass can only follow from the key
    // that deserialize copies in.
    b.type.plugin.createSample = [](void *) -> void * { return new Sample{0}; };
    b.type.plugin.destroySample = [](void *, void *s) { delete static_cast<Sample *>(s); };
    // Static so that the deserialize lambda can use it without a capture. A static keeps its value
    // from one run of the test to the next, which is why it is set to false again before the first
    // evaluation.
    static bool failDeserialize = false;
    b.type.plugin.deserialize = [](void *, void **sample, int *, MOXCdrStream *s, int, int,
                                   void *) {
        if (failDeserialize || s->bufferLength < 8) {
            return 0;
        }
        // Skips the four header bytes and copies the key word as raw bytes over the start of the
        // sample. The length check above guarantees the eight bytes this touches.
        std::memcpy(*sample, s->buffer + 4, 4);
        return 1;
    };
    b.make();
    LogCapture log(PRESLog_setBitmaps);
    // Deserialized through the shared sample.
    StoredSample s;
    int passes = -1;
    failDeserialize = false;
    EXPECT_EQ(
        PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &s.sample, &b.policy, nullptr),
        1);
    EXPECT_EQ(passes, 1);
    // A stored payload is enough to evaluate the filter, so the listener is not asked for a loan.
    EXPECT_EQ(Lender::requests, 0);
    failDeserialize = true;
    EXPECT_EQ(
        PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &s.sample, &b.policy, nullptr),
        0);
    EXPECT_EQ(s.entry.buffer.length, 8); // the stored payload stays
    // Serialized: the header's identifier picks the byte order; 4, 5 and
    // above 11 are refused.
    b.d->filterOnSerializedOnly = 1;
    for (const uint8_t id : {0, 1, 4, 5, 12}) {
        s.payload[1] = id;
        // The key has to be written in the order that the identifier announces. With identifier 0
        // the bytes 0, 0, 0, 7 read as 7, whereas 7, 0, 0, 0 would read as 117440512 and be
        // filtered out, so a driver that ignored the identifier would fail one of the two cases.
        if (id == 0) {
            const unsigned char big[4] = {0, 0, 0, 7};
            std::memcpy(&s.payload[4], big, 4);
        } else {
            const unsigned char little[4] = {7, 0, 0, 0};
            std::memcpy(&s.payload[4], little, 4);
        }
        // A refused header returns 0 and must leave passes alone, so -1 has to survive. Without
        // this line the 1 left by an accepted identifier would hide a change.
        passes = -1;
        const bool refused = id == 4 || id == 5 || id == 12;
        EXPECT_EQ(PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &s.sample, &b.policy,
                                                         nullptr),
                  refused ? 0 : 1)
            << int{id};
        EXPECT_EQ(passes, refused ? -1 : 1) << int{id};
    }
    EXPECT_TRUE(log.contains("deserialize encapsulation")) << log.all();
    // An unknown ownership kind is reported and answered 1.
    PRESWriterHistoryDriverFilterStream fs{};
    fs.ownership = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_returnSerializedSampleStreamForFilter(b.d.get(), &fs,
                                                                            &s.sample, nullptr),
              1);
    EXPECT_TRUE(log.contains("unexpected ownership kind")) << log.all();
}

// A stored payload is read in place only past a whole, plain header and
// never past its length; anything else takes the general path, which
// refuses it.
TEST(WriterHistoryDriverFilter, AStoredPayloadIsReadInPlaceOnlyWithinItsLength) {
    FilterBench b;
    b.make();
    b.d->filterOnSerializedOnly = 1;
    struct Case {
        const char *name;
        std::vector<unsigned char> stored;
        int result, passes, filterCalls;
    };
    // The header takes four bytes. With just these, the filter is still called, finds nothing to
    // read and answers 0, so the evaluation succeeds with passes 0; a key cut to two of its four
    // bytes ends the same way. With three bytes there is no whole header, so the evaluation fails
    // before the filter is reached. The unknown identifier and the empty compressed payload fail
    // there too.
    const Case cases[] = {
        {"key 7", {0, 1, 0, 0, 7, 0, 0, 0}, 1, 1, 1},
        {"key 8", {0, 1, 0, 0, 8, 0, 0, 0}, 1, 0, 1},
        {"the header alone: the filter's read fails", {0, 1, 0, 0}, 1, 0, 1},
        {"a cut key", {0, 1, 0, 0, 7, 0}, 1, 0, 1},
        {"a cut header", {0, 1, 0}, 0, -1, 0},
        {"an unknown identifier", {0, 12, 0, 0, 7, 0, 0, 0}, 0, -1, 0},
        {"compressed, with no compressed data", {0, 1, 0, 0x04, 0, 0, 0, 4}, 0, -1, 0},
    };
    LogCapture log(PRESLog_setBitmaps);
    for (const Case &c : cases) {
        KeyFilter::reset();
        StoredSample s;
        std::vector<unsigned char> stored = c.stored; // exactly its length, for ASan
        s.entry.buffer = REDABuffer{static_cast<int32_t>(stored.size()),
                                    reinterpret_cast<char *>(stored.data())};
        int passes = -1;
        EXPECT_EQ(PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &s.sample, &b.policy,
                                                         nullptr),
                  c.result)
            << c.name;
        EXPECT_EQ(passes, c.passes) << c.name;
        EXPECT_EQ(KeyFilter::serializedCalls, c.filterCalls) << c.name;
        EXPECT_EQ(b.plugin.buffersOut, 0) << c.name;
    }
}

TEST(WriterHistoryDriverFilter, AProtectedAndCompressedStoredPayloadIsDecodedFirst) {
    // The stored key word 7, zlib-compressed behind its compression header.
    const unsigned char body[4] = {7, 0, 0, 0};
    // deflatedLength carries the room into compress and the number of bytes written out of it,
    // which is the length appended to the payload below.
    unsigned char deflated[64];
    uint32_t deflatedLength = sizeof deflated;
    const MOXOsapiCompressionPlugin &zlib = MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    ASSERT_EQ(zlib.compress(&zlib, deflated, &deflatedLength, body, 4, 6), 0);
    std::vector<unsigned char> compressed = {0, 1, 0, 0x04, 0, 0, 0, 4};
    compressed.insert(compressed.end(), deflated, deflated + deflatedLength);
    struct Case {
        const char *name;
        bool protectedPayload, compressedPayload;
    };
    // A protected payload has to be decoded before its compression can be undone, and the filter
    // must see the plain key 7 at the end of each path. The last case runs both steps on one
    // sample and still expects a single filter call.
    const Case cases[] = {
        {"protected", true, false},
        {"compressed", false, true},
        {"protected and compressed", true, true},
    };
    for (const Case &c : cases) {
        // Declared before the bench so that it is destroyed after it: the driver's inputs refer to
        // the security record for as long as the driver exists.
        Security security;
        FilterBench b;
        b.in.withSecurity = c.protectedPayload;
        b.in.security = security.record();
        b.in.property.filterOnSerializedOnlyDefault = 1;
        b.make();
        StoredSample s;
        // The case without compression keeps the payload that StoredSample brings along, which
        // holds the same key 7, so the expected answer is the same for all three cases.
        if (c.compressedPayload) {
            s.entry.buffer = REDABuffer{static_cast<int32_t>(compressed.size()),
                                        reinterpret_cast<char *>(compressed.data())};
        }
        int passes = -1;
        EXPECT_EQ(PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &s.sample, &b.policy,
                                                         nullptr),
                  1)
            << c.name;
        EXPECT_EQ(passes, 1) << c.name;
        EXPECT_EQ(KeyFilter::serializedCalls, 1) << c.name;
        EXPECT_EQ(
            security.plugins.count(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_SERIALIZED_DATA),
            c.protectedPayload ? 1 : 0)
            << c.name;
        // The decoded and the inflated copies are back; the stored payload stays.
        EXPECT_EQ(b.plugin.buffersOut, 0) << c.name;
        // The decoding buffer belongs to the driver and is borrowed for one evaluation. Leaving
        // its pointer set would make the next evaluation start with a buffer that has already been
        // returned.
        EXPECT_EQ(b.d->decodingBuffer.pointer, nullptr) << c.name;
        EXPECT_NE(s.entry.buffer.pointer, nullptr) << c.name;
    }
    // A decoded answer longer than its room fails and gives the buffer back.
    Security security;
    FilterBench b;
    b.in.withSecurity = true;
    b.in.security = security.record();
    b.in.property.filterOnSerializedOnlyDefault = 1;
    b.make();
    StoredSample s;
    int passes = -1;
    LogCapture log(PRESLog_setBitmaps);
    security.decodeGrowth = 4;
    EXPECT_EQ(
        PRESWriterHistoryDriver_evaluateFilter(b.d.get(), &passes, &s.sample, &b.policy, nullptr),
        0);
    EXPECT_TRUE(log.contains("exceeds max. buffer size")) << log.all();
    EXPECT_EQ(b.plugin.buffersOut, 0);
    EXPECT_EQ(b.d->decodingBuffer.pointer, nullptr);
}

TEST(WriterHistoryDriverFilter, InlineQosGivesTheFilterItsIdentities) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // Appends one inline QoS parameter: the identifier and the byte length as big-endian 16-bit
    // numbers, then the value, whose bytes count up from fill. Identifier 0x4061 with 6 words
    // becomes 40 61 00 18 and 24 value bytes. The high length byte is fixed at 0, so a value may
    // have at most 63 words.
    auto param = [](std::vector<unsigned char> &q, uint16_t id, unsigned char fill, int words) {
        q.push_back(static_cast<unsigned char>(id >> 8));
        q.push_back(static_cast<unsigned char>(id));
        q.push_back(0);
        q.push_back(static_cast<unsigned char>(4 * words));
        for (int i = 0; i < 4 * words; ++i) {
            q.push_back(static_cast<unsigned char>(fill + i));
        }
    };
    struct Case {
        const char *name;
        std::vector<std::pair<uint16_t, int>> params; // id, words
        bool sentinel;
        bool warns, hasWriter, hasSource;
    };
    // Identifier 0x4061 is recognised as 0x0061, so the 0x4000 bit plays no part in the match. In
    // the last case repeated identifiers count again: the first five parameters use up the limit,
    // the walk ends before the sixth, 0x0061, and so no writer is found. Because it ended early
    // and did not run off the end, no missing sentinel is reported either.
    const Case cases[] = {
        {"sentinel alone", {}, true, false, false, false},
        {"original writer with the 0x4000 bit", {{0x4061, 6}}, true, false, true, false},
        {"no sentinel: the last parameter is not read",
         {{0x0061, 6}, {0x8011, 4}},
         false,
         true,
         true,
         false},
        {"five recognised stop the walk",
         {{0x8010, 4}, {0x8012, 4}, {0x800F, 6}, {0x8010, 4}, {0x8012, 4}, {0x0061, 6}},
         false,
         false,
         false,
         false},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> q;
        for (const auto &[id, words] : c.params) {
            // The start value comes from the identifier's low four bits, so a value can be traced
            // to its parameter. For 0x4061 and 0x0061 it is 0x10, the first byte expected in
            // writerGuid further down. For 0x800F it is 0xF0, and the bytes wrap to 0 after 0xFF.
            param(q, id, static_cast<unsigned char>(0x10 * (id & 0xF)), words);
        }
        if (c.sentinel) {
            // Identifier 1 with length 0 is the RTPS sentinel that closes a parameter list.
            q.insert(q.end(), {0, 1, 0, 0});
        }
        PAVO_WriterHistory_Sample s{};
        // The fallback number: when no original writer was read from the inline QoS, the info has
        // to carry the writer's virtual GUID together with this 42.
        s.generatorSample.sn = sn(42);
        s.generatorSample.flags = 0x02;
        s.generatorSample.inlineQos =
            REDABuffer{static_cast<int32_t>(q.size()), reinterpret_cast<char *>(q.data())};
        s.generatorSample.inlineQosLength = static_cast<int32_t>(q.size());
        LogCapture log(PRESLog_setBitmaps);
        PRESFilterSampleInfo info{};
        PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(d.get(), &s, &info);
        EXPECT_EQ(log.contains("sentinel not found in inline params"), c.warns) << c.name;
        PRESOctetGuid virtualGuid{};
        PRESOctetGuid_from_mig_guid(&virtualGuid, &in.virtualGuid);
        const bool isVirtual = PRESOctetGuid_compare(&info.writerGuid, &virtualGuid) == 0;
        EXPECT_EQ(!isVirtual, c.hasWriter) << c.name;
        if (!c.hasWriter) {
            EXPECT_EQ(v(info.sequenceNumber), 42) << c.name;
        } else {
            EXPECT_EQ(info.writerGuid.value[0], 0x10) << c.name;
        }
        EXPECT_EQ(!PRESOctetGuid_isZero(&info.sourceGuid), c.hasSource) << c.name;
    }
}

// A set bit in an invalidMask means that the index has no valid filter result. Indexes 0 to 31
// live in the status itself and later ones in the extension, where pair k covers 32 * k to 32 * k
// + 31. Pair 0 is a header: its droppedMask bounds the pairs, and its invalidMask names the
// highest pair that still holds a valid index.
TEST(WriterHistoryDriverFilter, InvalidatingAnIndexTouchesOnlyThePairThatHoldsIt) {
    FakeType type;
    FakeHistoryPlugin plugin;
    // The walk and its position are static so that the plugin callbacks, which capture nothing,
    // can reach them. Beginning an iteration goes back to the start, so each invalidateIndex call
    // below visits both samples again; a null sample ends the walk.
    static std::vector<PAVO_WriterHistory_Sample *> walk;
    static size_t next = 0;
    plugin.plugin.beginSampleIteration = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                            int32_t, const REDASequenceNumber *) {
        next = 0;
        return 0;
    };
    plugin.plugin.nextSample = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Sample **s,
                                  PAVO_WriterHistory_Handle, int32_t) {
        *s = next < walk.size() ? walk[next++] : nullptr;
        return 0;
    };
    plugin.plugin.endSampleIteration = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                          int32_t) { return 0; };
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    PAVO_WriterHistory_Sample write{}, dispose{};
    dispose.kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE;
    for (PAVO_WriterHistory_Sample *s : {&write, &dispose}) {
        ASSERT_EQ(COMMENDFilterStatus_init(&s->filterStatus, 96), 1);
        // Marks indexes 0 to 31 as valid. In the extension only index 64 is left valid: 0xFFFFFFFE
        // in pair 2 has bit 0 clear, and 2 * 32 + 0 is 64.
        s->filterStatus.invalidMask = 0;
        COMMENDFilterStatusEx *x = s->filterStatus.extension;
        for (uint32_t k = 1; k < x[0].droppedMask; ++k) {
            x[k].invalidMask = k == 2 ? 0xFFFFFFFEu : 0xFFFFFFFFu;
        }
        x[0].invalidMask = 2; // pair 2 holds index 64
    }
    walk = {&write, &dispose};
    const int32_t session = 0;
    // Index 31 is bit 31 of the status's own mask, hence 0x80000000 for the write sample. The walk
    // also yields the dispose sample, whose mask must stay 0.
    PRESWriterHistoryDriver_invalidateIndex(d.get(), 31, 1, &session, nullptr);
    EXPECT_EQ(write.filterStatus.invalidMask, 0x80000000u);
    EXPECT_EQ(dispose.filterStatus.invalidMask, 0u);
    PRESWriterHistoryDriver_invalidateIndex(d.get(), 32, 1, &session, nullptr);
    // Index 32 is bit 0 of pair 1, which was already invalid, so nothing changes, and the header
    // still names pair 2.
    EXPECT_EQ(write.filterStatus.extension[1].invalidMask, 0xFFFFFFFFu);
    EXPECT_EQ(write.filterStatus.extension[0].invalidMask, 2u);
    // Index 64 was the last valid one of pair 2, the highest: the header
    // steps down to the header itself.
    PRESWriterHistoryDriver_invalidateIndex(d.get(), 64, 1, &session, nullptr);
    // Setting bit 0 fills pair 2. The header then has to look for the next lower pair with a valid
    // index; pair 1 is full as well, so it passes over that one and ends at 0 rather than 1.
    EXPECT_EQ(write.filterStatus.extension[2].invalidMask, 0xFFFFFFFFu);
    EXPECT_EQ(write.filterStatus.extension[0].invalidMask, 0u);
    // An index beyond the extension is left alone.
    const COMMENDFilterStatusEx saved = write.filterStatus.extension[3];
    // Index 200 would belong to pair 6, because 200 / 32 is 6. The driver has to compare that with
    // the bound in the header before writing, or it would touch memory past the extension.
    PRESWriterHistoryDriver_invalidateIndex(d.get(), 200, 1, &session, nullptr);
    EXPECT_EQ(write.filterStatus.extension[3].invalidMask, saved.invalidMask);
    // The samples are the test's own and do not belong to a history, so the test itself has to
    // release the extensions that init gave them.
    for (PAVO_WriterHistory_Sample *s : {&write, &dispose}) {
        COMMENDFilterStatus_finalize(&s->filterStatus);
    }
}

TEST(WriterHistoryDriverFilter, BatchingGivesANewInstanceToTheFirstPassingChannel) {
    // Used for its filter tables alone; its make() is not called. It stands before the batch bench
    // so that the tables outlive the driver that refers to them.
    FilterBench f;            // the filters
    f.entries[2].passAll = 0; // no session takes every sample
    BatchBench b;
    b.in.property.sessionFilters = &f.filters;
    b.in.sessions(3);
    b.make();
    // Like a history: a registered instance is found again, with the
    // cacheable channels that take it (channel 0 takes key 7 only).
    static int32_t cached[1] = {0};
    // Stands in for a history that remembers instances: it marks the instance as known and
    // attaches the cached channels, so the driver finds them when it builds the sample's session
    // list. The cached array is static because the instance keeps a pointer to it after this call
    // has returned.
    b.plugin.plugin.registerInstance = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                          const MIGRtpsKeyHash *k, const void *data,
                                          const MOXNtpTime *, const MOXNtpTime *, REDAWorker *) {
        FakeHistoryPlugin &p = *FakeHistoryPlugin::current;
        p.registered.push_back(*k);
        p.instanceKnown = true;
        p.instance.keyHash = *k;
        p.instance.cachedSessionIds = cached;
        p.instance.cachedSessionIdCount = static_cast<const Sample *>(data)->key == 7 ? 1 : 0;
        return 0;
    };
    LogCapture log(PRESLog_setBitmaps);
    struct Case {
        uint32_t key;
        int evaluations;
        bool dropped;
        std::vector<int32_t> sessions;
    };
    // Key 7 passes the first channel, 8 the second only, 9 the third, 5
    // none. The new instance's evaluation stops at the first passing
    // channel; the sample's session list then takes the instance's cached
    // channels and evaluates the two channels that cache nothing.
    const Case cases[] = {
        {7, 1 + 2, false, {0}}, {8, 2 + 2, false, {1}}, {9, 3 + 2, false, {2}}, {5, 3, true, {}}};
    for (const Case &c : cases) {
        KeyFilter::reset();
        // Makes the key of each case a new instance again. If the previous registration still
        // counted, the search for a first passing channel would be skipped and the number of
        // evaluations would be lower.
        b.plugin.instanceKnown = false;
        const int registered = static_cast<int>(b.plugin.registered.size());
        Sample s{c.key};
        const MOXNtpTime ts{1, 0};
        int reason = -1, flushNeeded = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_serializeSampleInBatch(
                      b.d.get(), &reason, nullptr, &flushNeeded, 0, 1, nullptr, nullptr, nullptr,
                      &s, nullptr, &ts, 0, 0, nullptr, nullptr),
                  1)
            << c.key;
        // For key 9 the new instance is tried on channels 0, 1 and 2, three calls, and the session
        // list then asks channels 1 and 2 again, five in total. For key 5 the three calls find no
        // taker and no session list follows.
        EXPECT_EQ(KeyFilter::calls, c.evaluations) << c.key;
        EXPECT_EQ(static_cast<int>(b.plugin.registered.size()) - registered, c.dropped ? 0 : 1)
            << c.key;
        // A sample that no channel takes is not a failure: the call above still returned 1, and
        // reason stays without an error. No instance may be registered for it, as the count above
        // checks.
        if (c.dropped) {
            EXPECT_EQ(reason, 0);
        } else {
            const PRESWriterHistoryDriverBatchSampleGroup *g = b.d->openGroup;
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(std::vector<int32_t>(g->sessionIds, g->sessionIds + g->sessionCount),
                      c.sessions)
                << c.key;
        }
    }
    EXPECT_EQ(log.count("Sample discarded (no matching sessions)"), 1) << log.all();
}

// Both reader lists of an instance draw their nodes from one pool of the driver, limited to three
// nodes here. The test uses it up, checks what a failed add leaves behind, and then shows through
// renewed adds that the nodes really come back.
TEST(WriterHistoryDriverFilter, AnInstancesReaderListsTakeAndGiveBackPoolNodes) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.property.keyOnlyFilteredReaders = {1, {2, 3, 1}};
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    ASSERT_NE(d->keyOnlyFilteredReaderPool, nullptr);
    PAVO_WriterHistory_Instance instance{};
    REDAInlineList &filtered = instance.filteredReaderList;
    REDAInlineList &appAck = instance.filteredOutAppAckReaderList;
    auto reader = [](uint32_t index) { return REDAWeakReference{nullptr, index, 7}; };
    // Goes from the embedded list node to the structure around it. The cast relies on node being
    // the first member of REDAInlineListWRNode.
    auto node = [](REDAInlineListNode *n) { return reinterpret_cast<REDAInlineListWRNode *>(n); };
    const REDAWeakReference r1 = reader(1), r2 = reader(2), r3 = reader(3), r4 = reader(4);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d.get(), &instance, &r1, nullptr),
              1);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d.get(), &instance, &r2, nullptr),
              1);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredOutAppAckReaderToInstance(d.get(), &instance, &r3,
                                                                           nullptr),
              1);
    // New readers go in front; the pool's three nodes are out.
    EXPECT_EQ(REDAInlineList_getSize(&filtered), 2);
    EXPECT_EQ(node(REDAInlineList_getFirst(&filtered))->weakReference.index, 2u);
    EXPECT_EQ(node(REDAInlineList_getLast(&filtered))->weakReference.index, 1u);
    // A linked node points back to its list. The remove functions can tell by this whether a node
    // is theirs.
    EXPECT_EQ(node(REDAInlineList_getFirst(&appAck))->node.list, &appAck);
    {
        // Two filtered readers and one acknowledging reader hold the three nodes, so the fourth
        // add finds the pool empty. It must return 0 and leave the list at two entries, not link a
        // node halfway.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(
            PRESWriterHistoryDriver_addFilteredReaderToInstance(d.get(), &instance, &r4, nullptr),
            0);
        EXPECT_TRUE(log.contains("filtered reader node")) << log.all();
        EXPECT_EQ(REDAInlineList_getSize(&filtered), 2);
    }
    // A node is removed only from its own list.
    REDAInlineListWRNode *ackNode = node(REDAInlineList_getFirst(&appAck));
    // A node of the other list is passed on purpose. Unlinking it here would damage both lists'
    // sizes and return a node to the pool that is still linked.
    PRESWriterHistoryDriver_removeFilteredReaderFromInstance(d.get(), &instance, ackNode);
    EXPECT_EQ(REDAInlineList_getSize(&appAck), 1);
    EXPECT_EQ(REDAInlineList_getSize(&filtered), 2);
    // Removing the front node leaves the other as first and last.
    PRESWriterHistoryDriver_removeFilteredReaderFromInstance(
        d.get(), &instance, node(REDAInlineList_getFirst(&filtered)));
    EXPECT_EQ(REDAInlineList_getSize(&filtered), 1);
    EXPECT_EQ(REDAInlineList_getFirst(&filtered), REDAInlineList_getLast(&filtered));
    EXPECT_EQ(node(REDAInlineList_getLast(&filtered))->weakReference.index, 1u);
    // The node is still linked and usable at this point because the earlier call on the filtered
    // list left it alone. As it was the sole entry, both ends of the list must become null.
    PRESWriterHistoryDriver_removeFilteredOutAppAckReaderFromInstance(d.get(), &instance, ackNode);
    EXPECT_EQ(REDAInlineList_getFirst(&appAck), nullptr);
    EXPECT_EQ(REDAInlineList_getLast(&appAck), nullptr);
    // Resetting, and the history's finalizing of an instance, give every
    // node back: the pool lends all three again.
    for (const bool byFinalize : {false, true}) {
        // Starts with an empty pair of lists and a full pool; the two nodes taken here, one per
        // list, are what the reset or the finalizing has to return.
        ASSERT_EQ(
            PRESWriterHistoryDriver_addFilteredReaderToInstance(d.get(), &instance, &r2, nullptr),
            1);
        ASSERT_EQ(PRESWriterHistoryDriver_addFilteredOutAppAckReaderToInstance(d.get(), &instance,
                                                                               &r3, nullptr),
                  1);
        if (byFinalize) {
            EXPECT_EQ(d->pluginCallbacks.finalizeInstance(&d->pluginCallbacks, &instance, nullptr),
                      0);
        } else {
            PRESWriterHistoryDriver_resetFilteredReaderLists(d.get(), &instance);
        }
        EXPECT_EQ(REDAInlineList_getSize(&filtered) + REDAInlineList_getSize(&appAck), 0);
        // Taking three nodes needs the whole pool, so a single node lost above would make the last
        // of these adds fail.
        for (const REDAWeakReference *r : {&r1, &r2, &r3}) {
            ASSERT_EQ(
                PRESWriterHistoryDriver_addFilteredReaderToInstance(d.get(), &instance, r, nullptr),
                1);
        }
        // Gives the three nodes back, so that the second round starts from the same state and no
        // node is still out when the driver is deleted.
        PRESWriterHistoryDriver_resetFilteredReaderLists(d.get(), &instance);
    }
}

// The in-memory history finalizes its instances when it is destroyed,
// before the driver deletes the node pool: the nodes go back first.
TEST(WriterHistoryDriverFilter, TheInMemoryHistoryGivesAnInstancesNodesBackFirst) {
    // Declared before the driver so that the history plugin is still there when the driver is
    // destroyed.
    MemoryPlugin memory;
    FakeType type;
    DriverInputs in;
    in.property.keyOnlyFilteredReaders = {1, {2, 4, 1}};
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    ASSERT_EQ(write(d.get(), 1, &reason), 1);
    MIGRtpsKeyHash keyHash{};
    // The hash of this type holds the key as a big-endian word in its first four bytes, so key 1,
    // written above, has its 1 in byte 3.
    keyHash.value[3] = 1;
    keyHash.length = 16;
    PAVO_WriterHistory_Instance *instance = nullptr;
    ASSERT_EQ(memory.plugin->findInstance(memory.plugin, &instance, d->_whHnd, &keyHash, 1), 0);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&instance->filteredReaderList), 0);
    const REDAWeakReference r1{nullptr, 1, 1}, r2{nullptr, 2, 1};
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(d.get(), instance, &r1, nullptr),
              1);
    ASSERT_EQ(PRESWriterHistoryDriver_addFilteredOutAppAckReaderToInstance(d.get(), instance, &r2,
                                                                           nullptr),
              1);
    auto inUse = [](REDAFastBufferPool *p) {
        REDAFastBufferPoolInfo info{};
        REDAFastBufferPool_getInfo(p, &info);
        return info.buffersInUse;
    };
    // One node sits in each of the two lists, so both have to be given back for the count to reach
    // 0.
    EXPECT_EQ(inUse(d->keyOnlyFilteredReaderPool), 2);
    // What is out once the history is gone, while the pool still exists.
    static PAVO_WriterHistory_DestroyHistoryFnc destroy = nullptr;
    // Static so that the replacement for destroyHistory can reach them without a capture.
    // outAfterDestroy starts at -1, so the 0 expected at the end also proves that the replacement
    // ran.
    static REDAFastBufferPool *nodes = nullptr;
    static int outAfterDestroy = -1;
    // Saved before the table entry is overwritten, since the replacement would otherwise call
    // itself.
    destroy = memory.plugin->destroyHistory;
    nodes = d->keyOnlyFilteredReaderPool;
    memory.plugin->destroyHistory = [](PAVO_WriterHistory_Plugin *pl, PAVO_WriterHistory_Handle h,
                                       REDAWorker *w) {
        // The real function runs first and the pool is read straight afterwards. That works
        // because the driver deletes the node pool after the history; with the steps reversed, the
        // history would finalize its instances against a pool that is gone.
        const int rc = destroy(pl, h, w);
        REDAFastBufferPoolInfo info{};
        REDAFastBufferPool_getInfo(nodes, &info);
        outAfterDestroy = info.buffersInUse;
        return rc;
    };
    PRESWriterHistoryDriver_delete(d.d, nullptr);
    // The driver has just been deleted by hand, so the pointer is cleared to keep DriverPtr from
    // holding on to it.
    d.d = nullptr;
    EXPECT_EQ(outAfterDestroy, 0);
}

TEST(WriterHistoryDriverFilter, WithoutTheNodePoolNoReaderIsLinked) {
    FakeType unkeyed;
    unkeyed.keyKind = 1; // no user key: no pool
    FakeHistoryPlugin plugin;
    DriverInputs in;
    // Asks for the pool just as the test with three nodes does, so it is the unkeyed type that
    // keeps the pool from being made.
    in.property.keyOnlyFilteredReaders = {1, {2, 3, 1}};
    DriverPtr plain(in.make(unkeyed, &plugin.plugin));
    ASSERT_NE(plain.get(), nullptr);
    EXPECT_EQ(plain->keyOnlyFilteredReaderPool, nullptr);
    PAVO_WriterHistory_Instance bare{};
    const REDAWeakReference r1{nullptr, 1, 7};
    // Without a pool there is no node to link, so the add reports 0. The reset that follows has to
    // cope with the missing pool as well and leaves the list empty.
    EXPECT_EQ(PRESWriterHistoryDriver_addFilteredReaderToInstance(plain.get(), &bare, &r1, nullptr),
              0);
    PRESWriterHistoryDriver_resetFilteredReaderLists(plain.get(), &bare);
    EXPECT_EQ(REDAInlineList_getSize(&bare.filteredReaderList), 0);
}

// Channel filters over the in-memory history see the identity the sample
// is stored with: its original writer and number (or the writer's own and
// the number it gets), its source, and the write's priority.
namespace {
struct Seen {
    static inline std::vector<PRESFilterSampleInfo> infos;
    // Channel 0 takes priority 5 only; channel 1 takes everything.
    static int evaluate(int32_t, void *, void *compiled, const void *,
                        const PRESFilterSampleInfo *info) {
        // Copies the whole structure, because the pointer belongs to the caller and the checks run
        // after the write has returned.
        infos.push_back(*info);
        return compiled == nullptr || info->priority == 5;
    }
};
} // namespace

TEST(WriterHistoryDriverFilter, TheHistoryHandsTheChannelFiltersTheSamplesIdentity) {
    Seen::infos.clear();
    MemoryPlugin memory;
    FakeType type;
    DriverInputs in;
    int wantPriority = 5;
    // Neither entry sets the pass-all flag, because a pass-all channel would be answered without a
    // filter call and leave nothing recorded. Channel 1 takes everything through its null compiled
    // value instead, which the evaluate function turns into 1.
    PRESWriterHistoryDriverSessionFilter entries[2] = {{&wantPriority, 0, 0, 0},
                                                       {nullptr, 0, 0, 0}};
    PRESWriterHistoryDriverSessionFilters filters{};
    filters.count = 2;
    filters.entries = entries;
    filters.evaluate = Seen::evaluate;
    in.property.sessionFilters = &filters;
    in.sessions(2);
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    auto octet = [](const MIGRtpsGuid &g) {
        PRESOctetGuid o{};
        PRESOctetGuid_from_mig_guid(&o, &g);
        return o;
    };
    const MIGRtpsGuid source{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0Cu, 0x1C2u};
    const PRESOriginalWriterInfo original{{0x0D0D0D0Du, 0x0E0E0E0Eu, 0x0Fu, 0x102u}, {0, 42}};
    struct Case {
        const char *name;
        const PRESOriginalWriterInfo *original;
        int32_t priority;
        MIGRtpsGuid writer;
        REDASequenceNumber sn;
        int sessions; // session samples made
    };
    // Priority 5 satisfies both channels, so two session samples are made. With priority 1 channel
    // 0 refuses and just channel 1 gets one. The first case expects number 1 because the history
    // is new, the second the 42 that came with the original writer.
    const Case cases[] = {
        {"own writer, first number, priority 5", nullptr, 5, in.writerGuid, {0, 1}, 2},
        {"original writer, priority 1", &original, 1, original.writerGuid, {0, 42}, 1},
    };
    uint32_t key = 1;
    for (const Case &c : cases) {
        Seen::infos.clear();
        PRESWriterHistoryDriverWriteParams params{};
        params.topicQuerySampleCount = -1;
        params.sourceGuid = source;
        params.priority = c.priority;
        // The key moves on with each case, so the second write goes to a new instance and not to
        // the one the first write created.
        Sample s{key++};
        PAVO_WriterHistory_Sample *samples[4] = {};
        int32_t ids[4] = {};
        int count = 0, reason = 0;
        const MOXNtpTime ts{1, 0};
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr,
                                                   samples, &count, ids, 1, nullptr, c.original,
                                                   nullptr, &s, nullptr, &ts, &ts, nullptr, nullptr,
                                                   0, 0, 0, &params, nullptr),
                  1)
            << c.name;
        // Each session sample that addWrite handed out has to be finished individually, and count
        // says how many there are.
        for (int i = 0; i < count; ++i) {
            PRESWriterHistoryDriver_finish(d.get(), samples[i], &ts, nullptr);
        }
        EXPECT_EQ(count, c.sessions) << c.name;
        // Both channels are asked once per write, whether or not they take the sample, so there
        // are two records even where one session sample results.
        ASSERT_EQ(Seen::infos.size(), 2u) << c.name;
        for (const PRESFilterSampleInfo &info : Seen::infos) {
            const PRESOctetGuid writer = octet(c.writer), from = octet(source);
            EXPECT_EQ(PRESOctetGuid_compare(&info.writerGuid, &writer), 0) << c.name;
            EXPECT_EQ(info.sequenceNumber.high, c.sn.high) << c.name;
            EXPECT_EQ(info.sequenceNumber.low, c.sn.low) << c.name;
            EXPECT_EQ(PRESOctetGuid_compare(&info.sourceGuid, &from), 0) << c.name;
            EXPECT_EQ(info.priority, c.priority) << c.name;
        }
    }
}
