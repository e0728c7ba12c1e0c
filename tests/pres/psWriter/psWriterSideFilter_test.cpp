// The write's writer-side filter step over the writer's filtered-reader
// records: which readers' bits a sample clears, and that a reader this
// write does not evaluate never keeps an earlier sample's pass. And the
// teardown of those records when a content filter type is unregistered.
// The records themselves: their making, removal and the filter class
// records a writer keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../presFixture.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_service.h"
#include "pavo/bytes.hpp"
#include "pres/pres_contentFilter.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_sequence.h"
#include "pres/pres_writerHistoryDriver.h"
#include "psService/PsReaderWriterI.h"
#include "psService/PsWriterSideFilterI.h"
#include "psWriterEnableFixture.h"
#include "psWriterFilteredReaders.h"
#include "support/logCapture.h"

namespace {

// A filter that passes the samples whose first word is in its list.
struct PassList {
    std::vector<uint32_t> keys;
    int calls = 0;
    static int evaluate(int32_t, void *filterObject, void *, const void *sample, const void *) {
        auto *self = static_cast<PassList *>(filterObject);
        ++self->calls;
        const uint32_t key = *static_cast<const uint32_t *>(sample);
        for (uint32_t k : self->keys) {
            if (k == key) {
                return 1;
            }
        }
        return 0;
    }
};

class PsWriterSideFilter : public pwtest::WithFilteredReaders<pwtest::EnableFixture> {
  protected:
    struct Reader : pwtest::FilteredRecords {
        MIGRtpsGuid guid;
        uint32_t index = COMMEND_FILTER_STATUS_INDEX_NONE;
        PassList filter;
        PRESContentFilteredTopicPolicy policy{};
        int32_t reliability = 0; // the remote reader's kind
        int32_t ackKind = 0;     // its acknowledgement kind (the match's)
        bool keyOnly = false;    // its filter reads key fields only
        bool typeLevel = false;  // its filter class evaluates it
        // Without: the match only, with no filter index (a reader the
        // writer serves unfiltered).
        bool indexed = true;
        // The match's policy is a copy of policy in a buffer of the
        // service's policy pool, as the service's own matches hold it.
        bool pooled = false;
        PRESContentFilteredTopicPolicy *held = nullptr;
    };

    void addReader(PRESLocalEndpoint *w, Reader &r) {
        PRESPsServiceWriterRW *wrw = rw(w);
        if (r.indexed) {
            ASSERT_EQ(PRESPsService_getFilterIndex(wrw, &r.index, worker_), 1);
        }
        r.policy.evaluate = &PassList::evaluate;
        r.policy.filterObject = &r.filter;
        r.policy.doFilter = 1;
        if (r.pooled) {
            r.held = static_cast<PRESContentFilteredTopicPolicy *>(
                REDAFastBufferPool_getBufferWithSize(policyPool(), -1));
            ASSERT_NE(r.held, nullptr);
            *r.held = r.policy;
        }
        ASSERT_NO_FATAL_FAILURE(
            addFilteredRecords(w,
                               {r.guid, r.reliability, r.pooled ? r.held : &r.policy, r.index,
                                r.keyOnly, r.ackKind, r.indexed, r.typeLevel},
                               r));
    }
    void setAsserted(Reader &r, int32_t asserted) {
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        ASSERT_TRUE(c && c.gotoReference(&r.remote));
        auto *area = static_cast<PRESPsServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(c.get(), nullptr));
        ASSERT_NE(area, nullptr);
        if (area->asserted != asserted) {
            pavo::pres::psService::filterSetChanged(service_);
        }
        area->asserted = asserted;
        REDACursor_finishReadWriteArea(c.get());
    }
    void removeReader(Reader &r) {
        removeFilteredRecords(r, [&](PRESContentFilteredTopicPolicy *policy) {
            if (policy != nullptr && policy == r.held) {
                REDAFastBufferPool_returnBuffer(policyPool(), r.held);
            }
        });
    }
    REDAFastBufferPool *policyPool() const {
        return service_->pools[PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY];
    }
    // Whether the reader's filtered record is still there, and its match's
    // policy.
    bool filteredRecordKept(const Reader &r) {
        TableCursor c(service_->cursors.filteredWriterRemoteReader[0],
                      "pres filtered writer remote reader", worker_);
        return c && c.gotoKey(&r.filteredKey);
    }
    const PRESContentFilteredTopicPolicy *matchPolicy(const Reader &r) {
        TableCursor m(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        if (!m || !m.gotoReference(&r.match)) {
            return nullptr;
        }
        auto *area = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(m.get(), nullptr));
        const PRESContentFilteredTopicPolicy *policy =
            area != nullptr ? area->contentFilterPolicy : nullptr;
        REDACursor_finishReadWriteArea(m.get());
        return policy;
    }
    // Whether reader r's bit is set (the sample does not go to it).
    static bool blocked(const PRESPsServiceWriterRW *w, const Reader &r) {
        return (w->filterStatus.droppedMask & (1u << r.index)) != 0;
    }
};

TEST_F(PsWriterSideFilter, EachSampleClearsTheBitsOfTheReadersItPassesAndNoOthers) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    Reader a, b;
    a.guid = {1, 2, 3, 0x107};
    a.filter.keys = {1, 2};
    b.guid = {1, 2, 4, 0x107};
    b.filter.keys = {2, 3};
    ASSERT_NO_FATAL_FAILURE(addReader(w, a));
    ASSERT_NO_FATAL_FAILURE(addReader(w, b));
    ASSERT_EQ(wrw->writePath.filterCount, 2);

    // (sample key, B's record asserted, B's filter on) and whether A and B
    // are blocked after the step.
    const struct {
        const char *name;
        uint32_t key;
        int32_t bAsserted;
        int32_t bFilterOn;
        bool aBlocked, bBlocked;
    } rows[] = {
        {"both pass", 2, 1, 1, false, false},
        {"A passes, B rejects", 1, 1, 1, false, true},
        {"B passes, A rejects", 3, 1, 1, true, false},
        // B passed the sample before: not evaluated now, it stays blocked.
        {"B not asserted", 2, 0, 1, false, true},
        {"B's filter off", 2, 1, 0, false, true},
        {"nobody passes", 7, 1, 1, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(setAsserted(b, row.bAsserted));
        b.policy.doFilter = row.bFilterOn;
        const uint32_t sample = row.key;
        ASSERT_EQ(pavo::pres::psService::filterRemoteReaders(service_, wrw, &sample, worker_), 1);
        EXPECT_EQ(blocked(wrw, a), row.aBlocked);
        EXPECT_EQ(blocked(wrw, b), row.bBlocked);
        // The allocator's words are the owner's.
        EXPECT_EQ(wrw->filterStatus.invalidMask & 0x3u, 0u);
    }
    removeReader(a);
    removeReader(b);
}

// Readers past the first 32 live in the status's extension words: each
// sample clears only its readers' bits, in whichever word they are.
TEST_F(PsWriterSideFilter, ReadersPastThirtyTwoAreFilteredInTheExtensionWords) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(false);
    p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] = -1;
    p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS - 1] = 16;
    PRESLocalEndpoint *w = create(publisher(), 0x103, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    constexpr uint32_t kReaders = 40;
    std::vector<Reader> readers(kReaders);
    for (uint32_t i = 0; i < kReaders; ++i) {
        readers[i].guid = {1, 2, 100 + i, 0x107};
        // Reader i passes the samples of key i and of key 99.
        readers[i].filter.keys = {i, 99};
        ASSERT_NO_FATAL_FAILURE(addReader(w, readers[i]));
        ASSERT_EQ(readers[i].index, i);
    }
    ASSERT_GE(wrw->filterIndexCapacity, 40);
    ASSERT_NE(wrw->filterStatus.extension, nullptr);
    auto bitOf = [&](uint32_t index) {
        const uint32_t word = index < 32 ? wrw->filterStatus.droppedMask
                                         : wrw->filterStatus.extension[index / 32].droppedMask;
        return (word >> (index % 32)) & 1u;
    };
    for (const uint32_t key : {3u, 35u, 39u, 99u, 77u}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(pavo::pres::psService::filterRemoteReaders(service_, wrw, &key, worker_), 1);
        for (uint32_t i = 0; i < kReaders; ++i) {
            const bool passes = key == i || key == 99;
            EXPECT_EQ(bitOf(i), passes ? 0u : 1u) << "reader " << i;
        }
        // The extension's unused bits stay set.
        EXPECT_EQ(wrw->filterStatus.extension[1].droppedMask >> 8, 0x00FFFFFFu);
    }
    for (Reader &r : readers) {
        removeReader(r);
    }
}

// The encapsulation header the test's serializer writes, whatever the
// writer's encapsulation: its identifier names the byte order of the key
// word after it.
uint16_t gHeaderId = 0;
int serializeWithHeader(void *, const void *sample, MOXCdrStream *stream, int header, uint16_t, int,
                        void *) {
    const uint32_t key = static_cast<const whd::Sample *>(sample)->key;
    const uint32_t need = header ? 8 : 4;
    if (stream->currentPosition + need > stream->buffer + stream->bufferLength) {
        return 0;
    }
    auto *at = reinterpret_cast<unsigned char *>(stream->currentPosition);
    if (header) {
        pavo::store<uint16_t>(at, gHeaderId, pavo::ByteOrder::Big);
        pavo::store<uint16_t>(at + 2, 0, pavo::ByteOrder::Big);
        at += 4;
    }
    pavo::store<uint32_t>(at, key,
                          (gHeaderId & 1u) != 0 ? pavo::ByteOrder::Little : pavo::ByteOrder::Big);
    stream->currentPosition += need;
    return 1;
}

// A filter on the serialized body: the key word read in the stream's byte
// order, checked against the pass list.
std::vector<uint32_t> gSerializedKeys;
int evaluateSerialized(int32_t, void *filterObject, void *, const void *sample, const void *) {
    const auto *s = static_cast<const MOXCdrStream *>(sample);
    const auto *at = reinterpret_cast<const unsigned char *>(s->currentPosition);
    const uint32_t key = pavo::load<uint32_t>(
        at, s->endian == MOX_CDR_LITTLE_ENDIAN ? pavo::ByteOrder::Little : pavo::ByteOrder::Big);
    gSerializedKeys.push_back(key);
    const auto *self = static_cast<const PassList *>(filterObject);
    return std::find(self->keys.begin(), self->keys.end(), key) != self->keys.end() ? 1 : 0;
}

// A writer whose filters read the serialized sample: each reader's filter
// gets the body past the header, in the header's byte order; an
// identifier outside 0-3 and 6-11 fails the write.
TEST_F(PsWriterSideFilter, FiltersOnTheSerializedSampleReadItsBodyAndRefuseUnknownIdentifiers) {
    type_.plugin.serialize = &serializeWithHeader;
    ASSERT_NO_FATAL_FAILURE(start());
    pavo::test::PropertyPolicy properties(2, 128);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        properties.get(), PRES_WRITER_HISTORY_DRIVER_FILTER_ON_SERIALIZED_ONLY_PROPERTY, "1"));
    PRESPsSrWriterProperty p = property(false);
    p.property = *properties;
    PRESLocalEndpoint *w = create(publisher(), 0x103, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_filterOnSerializeData(rw(w)->historyDriver), 1);
    Reader a, b;
    a.guid = {1, 2, 3, 0x107};
    a.filter.keys = {0x01020304};
    b.guid = {1, 2, 4, 0x107};
    b.filter.keys = {7};
    ASSERT_NO_FATAL_FAILURE(addReader(w, a));
    ASSERT_NO_FATAL_FAILURE(addReader(w, b));
    a.policy.evaluateOnSerialized = &evaluateSerialized;
    // B's filter has no serialized form: it gets the user sample.
    PRESPsServiceWriterRW *wrw = rw(w);
    const struct {
        uint16_t id;
        bool written;
    } rows[] = {{0, true},  {1, true},  {3, true},  {6, true},   {7, true},
                {11, true}, {4, false}, {5, false}, {12, false}, {0x8001, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        gHeaderId = row.id;
        gSerializedKeys.clear();
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
        int reason = 0;
        EXPECT_EQ(write(w, 0x01020304, &reason), row.written ? 1 : 0) << reason;
        if (row.written) {
            EXPECT_EQ(gSerializedKeys, std::vector<uint32_t>{0x01020304});
            EXPECT_FALSE(blocked(wrw, a));
            EXPECT_TRUE(blocked(wrw, b));
            EXPECT_TRUE(log.lines().empty()) << log.all("\n");
        } else {
            EXPECT_TRUE(gSerializedKeys.empty());
            EXPECT_EQ(log.count("deserialize"), 1) << log.all("\n");
            EXPECT_EQ(log.count("filter remote readers (unkeyed)"), 1) << log.all("\n");
        }
    }
    removeReader(a);
    removeReader(b);
}

// The readers the history was told acknowledged a sample by application.
struct AppAckReaders {
    static inline std::vector<MIGRtpsGuid> readers;
    static inline PAVO_WriterHistory_AssertAppAckFnc saved = nullptr;
    static int assertAppAck(PAVO_WriterHistory_Plugin *self, int *changed,
                            PAVO_WriterHistory_Handle history, MIGRtpsAppAck *appAck,
                            const MIGRtpsGuid *readerGuid, int32_t session, REDAWorker *worker) {
        readers.push_back(readerGuid != nullptr ? *readerGuid : MIGRtpsGuid{});
        return saved(self, changed, history, appAck, readerGuid, session, worker);
    }
    static int count(const MIGRtpsGuid &g) {
        return static_cast<int>(std::count_if(readers.begin(), readers.end(), [&](auto &r) {
            return std::memcmp(&r, &g, sizeof g) == 0;
        }));
    }
};

// With the key-only filter optimization a key-only reader's filter runs
// once per instance: later writes to the instance take its verdict from the
// instance, with the same bits, until the writer's filter set changes. A
// key-only reader that acknowledges by application is acknowledged for each
// sample it filters out, from the instance's verdict as from its filter's.
TEST_F(PsWriterSideFilter, KeyOnlyFiltersRunOncePerInstanceUntilTheFilterSetChanges) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    ASSERT_EQ(wrw->writePath.keyOnlyFilterOptimization, 1);
    auto *driver = reinterpret_cast<PRESWriterHistoryDriver *>(wrw->historyDriver);
    AppAckReaders::saved = driver->plugin->assertAppAck;
    ASSERT_NE(AppAckReaders::saved, nullptr);
    driver->plugin->assertAppAck = &AppAckReaders::assertAppAck;
    Reader k, n, l;
    k.guid = {1, 2, 3, 0x107};
    k.filter.keys = {1};
    k.keyOnly = true;
    k.ackKind = 1;
    n.guid = {1, 2, 4, 0x107};
    n.filter.keys = {1, 2};
    ASSERT_NO_FATAL_FAILURE(addReader(w, k));
    ASSERT_NO_FATAL_FAILURE(addReader(w, n));
    // (key written, whether K's and N's filters run, K blocked, N blocked)
    const struct {
        uint32_t key;
        int kCalls, nCalls;
        bool kBlocked, nBlocked;
    } rows[] = {
        {1, 1, 1, false, false}, {1, 0, 1, false, false}, {2, 1, 1, true, false},
        {2, 0, 1, true, false},  {1, 0, 1, false, false}, {3, 1, 1, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        k.filter.calls = n.filter.calls = 0;
        AppAckReaders::readers.clear();
        ASSERT_EQ(write(w, row.key), 1);
        EXPECT_EQ(k.filter.calls, row.kCalls);
        EXPECT_EQ(n.filter.calls, row.nCalls);
        EXPECT_EQ(blocked(wrw, k), row.kBlocked);
        EXPECT_EQ(blocked(wrw, n), row.nBlocked);
        EXPECT_EQ(AppAckReaders::count(k.guid), row.kBlocked ? 1 : 0);
        EXPECT_EQ(AppAckReaders::readers.size(), row.kBlocked ? 1u : 0u) << "N does not app-ack";
    }
    // A new key-only reader: every instance is evaluated again, once.
    l.guid = {1, 2, 5, 0x107};
    l.filter.keys = {2};
    l.keyOnly = true;
    ASSERT_NO_FATAL_FAILURE(addReader(w, l));
    for (const int calls : {1, 0}) {
        k.filter.calls = l.filter.calls = 0;
        ASSERT_EQ(write(w, 2), 1);
        EXPECT_EQ(k.filter.calls, calls);
        EXPECT_EQ(l.filter.calls, calls);
        EXPECT_TRUE(blocked(wrw, k));
        EXPECT_FALSE(blocked(wrw, l));
    }
    // A reader whose filter went off is not passed from the cache, nor
    // acknowledged for a sample it did not evaluate.
    k.policy.doFilter = 0;
    AppAckReaders::readers.clear();
    ASSERT_EQ(write(w, 1), 1);
    EXPECT_TRUE(blocked(wrw, k));
    EXPECT_TRUE(blocked(wrw, l));
    EXPECT_EQ(AppAckReaders::count(k.guid), 0);
    driver->plugin->assertAppAck = AppAckReaders::saved;
    removeReader(k);
    removeReader(n);
    removeReader(l);
}

// A filter class that evaluates a writer's readers at once: each reader it
// knows (by its match) passes the samples whose first word is in its list.
struct FieldClass {
    struct Known {
        REDAWeakReference match;
        std::vector<uint32_t> keys;
    };
    std::vector<Known> readers;
    bool fail = false; // the next evaluations return no result
    int evaluates = 0;
    std::vector<int> serializedFlags;
    std::vector<void *> returned;
    std::vector<REDAWeakReference> gone;
    int data = 0; // the writer filter data
    std::vector<PRESPsServiceFilteredReaderCookie> cookies;
    PRESDDSSequence result{};

    static FieldClass *self(void *object) { return static_cast<FieldClass *>(object); }
    static void *attach(void *object, const void *, int *error) {
        *error = 0;
        return &self(object)->data;
    }
    static void detach(void *, void *) {}
    static void *evaluate(void *object, void *writerData, const void *sample, const void *,
                          int serialized) {
        FieldClass *me = self(object);
        EXPECT_EQ(writerData, &me->data);
        ++me->evaluates;
        me->serializedFlags.push_back(serialized);
        if (me->fail) {
            return nullptr;
        }
        uint32_t key = 0;
        if (serialized != 0) {
            const auto *stream = static_cast<const MOXCdrStream *>(sample);
            key = pavo::load<uint32_t>(
                reinterpret_cast<const unsigned char *>(stream->currentPosition),
                stream->endian == MOX_CDR_LITTLE_ENDIAN ? pavo::ByteOrder::Little
                                                        : pavo::ByteOrder::Big);
        } else {
            key = *static_cast<const uint32_t *>(sample);
        }
        me->cookies.clear();
        for (const Known &r : me->readers) {
            if (std::find(r.keys.begin(), r.keys.end(), key) != r.keys.end()) {
                me->cookies.push_back({&r.match, {}});
            }
        }
        PRESDDSSequence_loanContiguous(&me->result, me->cookies.data(),
                                       static_cast<int32_t>(me->cookies.size()));
        return &me->result;
    }
    static void readerGone(void *object, void *, const REDAWeakReference *match) {
        self(object)->gone.push_back(*match);
    }
    static void returnResult(void *object, void *, void *result) {
        self(object)->returned.push_back(result);
    }
    PRESContentFilter filter() {
        PRESContentFilter f{};
        f.compile = &PRESContentFilterSQLCompile;
        f.evaluate = &PRESContentFilterSQLEvaluate;
        f.writerEvaluate = &evaluate;
        f.writerRemoveReader = &readerGone;
        f.writerAttach = &attach;
        f.writerDetach = &detach;
        f.writerReturnResult = &returnResult;
        f.filterObject = this;
        return f;
    }
};

// The readers of a filter class the writer keeps a record of are evaluated
// by the class, once a write for all of them, and never by their own
// filters; the writer's other readers are evaluated one by one. A reader
// the class does not pass is acknowledged for the sample when it
// acknowledges by application, and so is one it passes that has no filter
// index. A match gone since the class last saw it is told to the class; a
// class that gives no result fails the write. Every result goes back.
TEST_F(PsWriterSideFilter, AFilterClassEvaluatesItsReadersOnceAWrite) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    auto *driver = reinterpret_cast<PRESWriterHistoryDriver *>(wrw->historyDriver);
    AppAckReaders::saved = driver->plugin->assertAppAck;
    driver->plugin->assertAppAck = &AppAckReaders::assertAppAck;
    FieldClass fields;
    const PRESContentFilter f = fields.filter();
    ASSERT_EQ(
        PRESParticipant_registerContentFilterType(participant(), nullptr, "FIELDS", &f, 1, worker_),
        1);
    const auto *publisherHead = static_cast<const PRESGroupHead *>(w->head.group);
    const PRESPsServiceLocalEndpointKey wk{publisherHead->entity.guid.objectId,
                                           w->head.entity.guid.objectId};
    PRESPsServiceFilteredTypeWriterRO typeWriter{};
    ASSERT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &typeWriter, nullptr, wrw, &wk,
                                                           "FIELDS", worker_),
              1);
    // A and B are the class's, B acknowledging by application; U too, with
    // no filter index; C is evaluated by its own filter.
    Reader a, b, u, c;
    a.guid = {1, 2, 3, 0x107};
    b.guid = {1, 2, 4, 0x107};
    u.guid = {1, 2, 5, 0x107};
    c.guid = {1, 2, 6, 0x107};
    a.typeLevel = b.typeLevel = u.typeLevel = true;
    b.ackKind = u.ackKind = 1;
    u.indexed = false;
    c.filter.keys = {3};
    for (Reader *r : {&a, &b, &u, &c}) {
        ASSERT_NO_FATAL_FAILURE(addReader(w, *r));
    }
    fields.readers = {{a.match, {1, 2}}, {b.match, {2, 3}}, {u.match, {2}}};

    // (key, A, B and C blocked, B and U acknowledged)
    const struct {
        uint32_t key;
        bool aBlocked, bBlocked, cBlocked;
        int bAcks, uAcks;
    } rows[] = {
        {1, false, true, true, 1, 0},
        {2, false, false, true, 0, 1},
        {3, true, false, false, 0, 0},
        {4, true, true, true, 1, 0},
    };
    int evaluates = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        a.filter.calls = b.filter.calls = c.filter.calls = 0;
        AppAckReaders::readers.clear();
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
        ASSERT_EQ(write(w, row.key), 1) << log.all("\n");
        EXPECT_EQ(fields.evaluates, ++evaluates);
        EXPECT_EQ(fields.returned.size(), static_cast<size_t>(evaluates));
        EXPECT_EQ(fields.returned.back(), &fields.result);
        EXPECT_EQ(a.filter.calls + b.filter.calls, 0) << "evaluated by their class only";
        EXPECT_EQ(c.filter.calls, 1);
        EXPECT_EQ(blocked(wrw, a), row.aBlocked);
        EXPECT_EQ(blocked(wrw, b), row.bBlocked);
        EXPECT_EQ(blocked(wrw, c), row.cBlocked);
        EXPECT_EQ(AppAckReaders::count(b.guid), row.bAcks);
        EXPECT_EQ(AppAckReaders::count(u.guid), row.uAcks);
        EXPECT_EQ(AppAckReaders::readers.size(), static_cast<size_t>(row.bAcks + row.uAcks));
        EXPECT_TRUE(log.lines().empty()) << log.all("\n");
    }
    EXPECT_EQ(fields.serializedFlags, std::vector<int>(4, 0)) << "the user sample";
    EXPECT_TRUE(fields.gone.empty());

    // A goes while the class still knows it: the class hears of it once,
    // and the write goes on.
    removeReader(a);
    ASSERT_EQ(write(w, 2), 1);
    ASSERT_EQ(fields.gone.size(), 1u);
    EXPECT_TRUE(pavo::reda::sameSlot(fields.gone[0], a.match));
    EXPECT_FALSE(blocked(wrw, b));
    EXPECT_EQ(fields.returned.size(), fields.evaluates + 0u);

    // No result: the write fails, with nothing to give back.
    fields.fail = true;
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
        int reason = 0;
        EXPECT_EQ(write(w, 2, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("writer evaluate failed"), 1) << log.all("\n");
        EXPECT_EQ(log.count("filter remote readers (unkeyed)"), 1) << log.all("\n");
    }
    EXPECT_EQ(fields.returned.size(), fields.evaluates - 1u);
    fields.fail = false;
    driver->plugin->assertAppAck = AppAckReaders::saved;
    for (Reader *r : {&b, &u, &c}) {
        removeReader(*r);
    }
    PRESPsService_removeFilteredTypeWriterRecord(service_, &wk, worker_);
}

// On a writer whose filters read the serialized sample, a class that
// evaluates serialized samples gets the body past the header, told so; one
// that prefers the user sample gets that.
TEST_F(PsWriterSideFilter, AFilterClassReadsTheSerializedSampleWhenItEvaluatesThat) {
    type_.plugin.serialize = &serializeWithHeader;
    gHeaderId = 1;
    ASSERT_NO_FATAL_FAILURE(start());
    pavo::test::PropertyPolicy properties(2, 128);
    ASSERT_TRUE(PRESPropertyQosPolicy_addStringProperty(
        properties.get(), PRES_WRITER_HISTORY_DRIVER_FILTER_ON_SERIALIZED_ONLY_PROPERTY, "1"));
    PRESPsSrWriterProperty p = property(false);
    p.property = *properties;
    PRESLocalEndpoint *w = create(publisher(), 0x103, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    const auto *publisherHead = static_cast<const PRESGroupHead *>(w->head.group);
    const PRESPsServiceLocalEndpointKey wk{publisherHead->entity.guid.objectId,
                                           w->head.entity.guid.objectId};
    // (class, prefers the user sample, the flag its evaluation gets)
    FieldClass onStream, onSample;
    const struct {
        const char *name;
        FieldClass *c;
        int32_t preferDeserialized;
    } classes[] = {{"ON_STREAM", &onStream, 0}, {"ON_SAMPLE", &onSample, 1}};
    Reader a, b;
    a.guid = {1, 2, 3, 0x107};
    b.guid = {1, 2, 4, 0x107};
    a.typeLevel = b.typeLevel = true;
    ASSERT_NO_FATAL_FAILURE(addReader(w, a));
    ASSERT_NO_FATAL_FAILURE(addReader(w, b));
    onStream.readers = {{a.match, {0x01020304}}};
    onSample.readers = {{b.match, {0x01020304}}};
    for (const auto &c : classes) {
        PRESContentFilter f = c.c->filter();
        f.evaluateOnSerialized = &PRESContentFilterSQLEvaluateOnSerialized;
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant(), nullptr, c.name, &f,
                                                            c.preferDeserialized, worker_),
                  1);
        PRESPsServiceFilteredTypeWriterRO ro{};
        ASSERT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &ro, nullptr, wrw, &wk,
                                                               c.name, worker_),
                  1);
    }
    ASSERT_EQ(write(w, 0x01020304), 1);
    EXPECT_EQ(onStream.serializedFlags, std::vector<int>{1});
    EXPECT_EQ(onSample.serializedFlags, std::vector<int>{0});
    EXPECT_FALSE(blocked(wrw, a)) << "the body's key, in the header's byte order";
    EXPECT_FALSE(blocked(wrw, b));
    removeReader(a);
    removeReader(b);
    PRESPsService_removeFilteredTypeWriterRecord(service_, &wk, worker_);
}

// A writer without filtered readers leaves its status alone.
TEST_F(PsWriterSideFilter, AWriterWithoutFilteredReadersSkipsTheStep) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    wrw->filterStatus.droppedMask = 0x5u;
    const uint32_t sample = 1;
    ASSERT_EQ(pavo::pres::psService::filterRemoteReaders(service_, wrw, &sample, worker_), 1);
    EXPECT_EQ(wrw->filterStatus.droppedMask, 0x5u);
}

// The writer services' invalidateRemoteReaderFilter calls while it lives
// ("r" reliable, "b" best effort, "a" anonymous, with the writer's object id
// and the reader's instance word); the real services are not called.
struct InvalidateCalls {
    PRESPsService *me;
    COMMENDWriterServiceInvalidateRemoteReaderFilterFunction saved[3] = {};
    std::vector<std::string> calls;
    static inline InvalidateCalls *current = nullptr;

    explicit InvalidateCalls(PRESPsService *service) : me(service) {
        current = this;
        COMMENDWriterService *s[3] = {me->reliableWriterService, me->bestEffortWriterService,
                                      me->anonymousWriterService};
        COMMENDWriterServiceInvalidateRemoteReaderFilterFunction hooks[3] = {
            &record<'r'>, &record<'b'>, &record<'a'>};
        for (int i = 0; i < 3; ++i) {
            saved[i] = s[i]->invalidateRemoteReaderFilter;
            s[i]->invalidateRemoteReaderFilter = hooks[i];
        }
    }
    ~InvalidateCalls() {
        me->reliableWriterService->invalidateRemoteReaderFilter = saved[0];
        me->bestEffortWriterService->invalidateRemoteReaderFilter = saved[1];
        me->anonymousWriterService->invalidateRemoteReaderFilter = saved[2];
        current = nullptr;
    }
    template <char Name>
    static int record(COMMENDWriterService *, uint32_t writerOid, const MIGRtpsGuid *reader,
                      REDAWorker *) {
        current->calls.push_back(std::string(1, Name) + ":" + std::to_string(writerOid) + ":" +
                                 std::to_string(reader->instanceId));
        return 1;
    }
};

// The content filter types the tests' policies belong to, and the
// finalizations their policies got.
int gTypeA = 0;
int gTypeB = 0;
std::vector<void *> gFinalized;
void finalizePolicy(int32_t, void *, void *handle) {
    gFinalized.push_back(handle);
}

class FilterTypeTeardown : public PsWriterSideFilter {
  protected:
    static REDAWeakReference typeRef(int *type) {
        return REDAWeakReference{reinterpret_cast<REDAWeakReferenceManager *>(type), 1, 0};
    }
    // A reader of the given kind whose match filters with a pooled policy
    // of the given type.
    static void prepare(Reader &r, uint32_t instance, int32_t reliability, int *type) {
        r.guid = {1, 2, instance, 0x107};
        r.reliability = reliability;
        r.pooled = true;
        r.policy.evaluate = &PassList::evaluate;
        r.policy.finalize = &finalizePolicy;
        r.policy.handle = &r;
        r.policy.filterType = typeRef(type);
    }
    int unregister(int *type) {
        const REDAWeakReference ref = typeRef(type);
        return PRESPsService_finalizeFilteredRemoteReader(&service_->parent, &ref, worker_);
    }
    static bool indexFree(const PRESPsServiceWriterRW *w, const Reader &r) {
        return (w->filterStatus.invalidMask & (1u << r.index)) != 0;
    }
};

TEST_F(FilterTypeTeardown, OnlyTheTypesRecordsGoAndEachWriterServiceIsToldByReliability) {
    ASSERT_NO_FATAL_FAILURE(start());
    gFinalized.clear();
    PRESLocalEndpoint *reliable = create(publisher(), 0x102, property(true));
    PRESLocalEndpoint *bestEffort = create(publisher(), 0x103, property(false));
    ASSERT_NE(reliable, nullptr);
    ASSERT_NE(bestEffort, nullptr);
    ASSERT_EQ(enable(reliable), 1);
    ASSERT_EQ(enable(bestEffort), 1);
    // (writer, remote reader's kind, filter type) and what unregistering
    // type A does: the record goes, and which writer service is told.
    struct Row {
        const char *name;
        PRESLocalEndpoint *writer;
        int32_t reliability;
        int *type;
        bool removed;
        const char *service; // nullptr: none
    };
    const Row rows[] = {
        {"reliable writer, reliable reader", reliable, 2, &gTypeA, true, "r"},
        {"reliable writer, best-effort reader", reliable, 1, &gTypeA, true, "b"},
        {"reliable writer, other type", reliable, 2, &gTypeB, false, nullptr},
        {"best-effort writer, best-effort reader", bestEffort, 1, &gTypeA, true, "b"},
        // Never a valid match: no service holds its filter.
        {"best-effort writer, reliable reader", bestEffort, 2, &gTypeA, true, nullptr},
    };
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    Reader readers[kRows];
    for (size_t i = 0; i < kRows; ++i) {
        prepare(readers[i], static_cast<uint32_t>(10 + i), rows[i].reliability, rows[i].type);
        ASSERT_NO_FATAL_FAILURE(addReader(rows[i].writer, readers[i]));
    }
    std::vector<std::string> expected;
    {
        InvalidateCalls calls(service_);
        EXPECT_EQ(unregister(&gTypeA), 1);
        for (size_t i = 0; i < kRows; ++i) {
            if (rows[i].service != nullptr) {
                expected.push_back(std::string(rows[i].service) + ":" +
                                   std::to_string(rows[i].writer->head.entity.guid.objectId) + ":" +
                                   std::to_string(readers[i].guid.instanceId));
            }
        }
        std::sort(calls.calls.begin(), calls.calls.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(calls.calls, expected);
    }
    for (size_t i = 0; i < kRows; ++i) {
        SCOPED_TRACE(rows[i].name);
        Reader &r = readers[i];
        EXPECT_EQ(filteredRecordKept(r), !rows[i].removed);
        EXPECT_EQ(matchPolicy(r) == nullptr, rows[i].removed);
        EXPECT_EQ(indexFree(rw(rows[i].writer), r), rows[i].removed);
        EXPECT_EQ(std::count(gFinalized.begin(), gFinalized.end(), &r), rows[i].removed ? 1 : 0);
    }
    EXPECT_EQ(rw(reliable)->writePath.filterCount, 1);
    EXPECT_EQ(rw(bestEffort)->writePath.filterCount, 0);
    for (Reader &r : readers) {
        removeReader(r);
    }
}

TEST_F(FilterTypeTeardown, AWriterBeingDestroyedKeepsItsRecordAndAMissingCursorIsNoFailure) {
    ASSERT_NO_FATAL_FAILURE(start());
    gFinalized.clear();
    PRESLocalEndpoint *w = create(publisher(), 0x102, property(true));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    Reader r;
    prepare(r, 10, 2, &gTypeA);
    ASSERT_NO_FATAL_FAILURE(addReader(w, r));

    // Without its first cursor the walk does nothing and still succeeds.
    REDACursorPerWorker *saved = service_->cursors.filteredWriterRemoteReader[0];
    service_->cursors.filteredWriterRemoteReader[0] = nullptr;
    EXPECT_EQ(unregister(&gTypeA), 1);
    service_->cursors.filteredWriterRemoteReader[0] = saved;
    EXPECT_TRUE(filteredRecordKept(r));
    EXPECT_NE(matchPolicy(r), nullptr);
    EXPECT_TRUE(gFinalized.empty());

    // The policy goes; the writer's destruction removes the record and
    // gives its index back.
    const int32_t state = w->head.entity.state;
    w->head.entity.state = 2;
    {
        InvalidateCalls calls(service_);
        EXPECT_EQ(unregister(&gTypeA), 1);
        EXPECT_TRUE(calls.calls.empty());
    }
    w->head.entity.state = state;
    EXPECT_TRUE(filteredRecordKept(r));
    EXPECT_EQ(matchPolicy(r), nullptr);
    EXPECT_EQ(gFinalized, std::vector<void *>{&r});
    EXPECT_FALSE(indexFree(rw(w), r));
    removeReader(r);
}

// The writer's filtered-reader records as the link makes and removes them.
class FilteredRecords : public PsWriterSideFilter {
  protected:
    struct Remote {
        REDAWeakReference remote{}, match{};
        MIGRtpsGuid virtualGuid{};
    };
    // A remote reader record of the given reliability (and a stand-in
    // match reference, which the records only keep).
    Remote remoteReader(PRESLocalEndpoint *w, uint32_t instance, int32_t reliability) {
        Remote r;
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        EXPECT_TRUE(c);
        const PRESPsServiceRemoteEndpointKey key{{1, 2, instance, 0x107}};
        PRESPsServiceRemoteReaderRO ro{};
        ro.reliability.kind = reliability;
        ro.virtualGuid = {9, 9, instance, 0x107};
        r.virtualGuid = ro.virtualGuid;
        EXPECT_EQ(REDACursor_assertRecord(c.get(), nullptr, nullptr, &r.remote, &key, &ro), 1);
        r.match = REDAWeakReference{reinterpret_cast<REDAWeakReferenceManager *>(&r), instance, 0};
        (void)w;
        return r;
    }
    PRESPsServiceLocalEndpointKey keyOf(PRESLocalEndpoint *w) {
        const auto *publisher = static_cast<const PRESGroupHead *>(w->head.group);
        return {publisher->entity.guid.objectId, w->head.entity.guid.objectId};
    }
    int assertRecord(PRESLocalEndpoint *w, const Remote &r, uint32_t index,
                     PRESPsServiceFilterKinds kinds, int32_t noAppAck = 0) {
        const PRESPsServiceLocalEndpointKey key = keyOf(w);
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        const PRESPsServiceRemoteReaderRO *ro = nullptr;
        if (c && c.gotoReference(&r.remote)) {
            ro = c.readOnly<PRESPsServiceRemoteReaderRO>(true);
        }
        const PRESPsServiceRemoteReaderRO copy =
            ro != nullptr ? *ro : PRESPsServiceRemoteReaderRO{};
        c.finish();
        return PRESPsService_assertFilteredwrrRecord(service_, &key, &r.remote, &r.match, index,
                                                     recordArea(w), &kinds, noAppAck, &copy,
                                                     worker_);
    }
    struct Found {
        PRESPsServiceFilteredKey key;
        PRESPsServiceFilteredRW rw;
        bool selfResolves;
    };
    // The writer's records in table order.
    std::vector<Found> records(PRESLocalEndpoint *w) {
        std::vector<Found> out;
        const PRESPsServiceLocalEndpointKey wk = keyOf(w);
        TableCursor c(service_->cursors.filteredWriterRemoteReader[0],
                      "pres filtered writer remote reader", worker_);
        REDACursor_gotoTopFnc(c.get());
        while (c.gotoNext()) {
            const auto *k = c.key<PRESPsServiceFilteredKey>(true);
            if (k->words[0] != wk.groupOid || k->words[1] != wk.objectId) {
                continue;
            }
            const auto *rw = c.modify<PRESPsServiceFilteredRW>(true);
            EXPECT_NE(rw, nullptr);
            if (rw != nullptr) {
                out.push_back({*k, *rw, false});
                c.finishModify();
            }
        }
        c.finish();
        for (Found &f : out) {
            TableCursor r(service_->cursors.filteredWriterRemoteReader[0],
                          "pres filtered writer remote reader", worker_);
            f.selfResolves =
                f.rw.recordWR.manager != nullptr && r.gotoReference(&f.rw.recordWR) &&
                std::memcmp(r.key<PRESPsServiceFilteredKey>(true), &f.key, sizeof f.key) == 0;
        }
        return out;
    }
};

TEST_F(FilteredRecords, AssertedRecordsCarryTheirFlagsAckWordAndOwnReference) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x102, property(true));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    const Remote reliable = remoteReader(w, 10, 2);
    const Remote bestEffort = remoteReader(w, 11, 1);
    const Remote other = remoteReader(w, 12, 2);
    // (remote, index, key-only, type-level, noAppAck) and the record's key
    // flags (type-level flag, not-key-only flag), app-ack word and whether
    // it holds its own reference.
    struct Row {
        const char *name;
        const Remote *r;
        uint32_t index;
        PRESPsServiceFilterKinds kinds;
        int32_t noAppAck;
        uint32_t typeFlag, notKeyOnlyFlag;
        int32_t appAck;
        bool ownReference;
    };
    const Row rows[] = {
        {"key-only, per reader, reliable", &reliable, 3, {1, 0}, 0, 1, 0, 1, true},
        {"full filter, type level, best effort", &bestEffort, 1, {0, 1}, 0, 0, 1, 0, false},
        {"reliable without app-acks", &other, 2, {0, 0}, 1, 1, 1, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(assertRecord(w, *row.r, row.index, row.kinds, row.noAppAck), 1);
    }
    const std::vector<Found> found = records(w);
    ASSERT_EQ(found.size(), 3u);
    // Ordered by the type-level flag, then the not-key-only flag, then the
    // index.
    EXPECT_EQ(found[0].key.words[2], 1u);
    EXPECT_EQ(found[1].key.words[2], 3u);
    EXPECT_EQ(found[2].key.words[2], 2u);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const Found &f) { return f.key.words[2] == row.index; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->key.words[3], row.typeFlag);
        EXPECT_EQ(it->key.words[4], row.notKeyOnlyFlag);
        EXPECT_EQ(it->rw.filteredListNode.appAck, row.appAck);
        EXPECT_EQ(it->rw.filteredListNode.reference.index, REDA_WEAK_REFERENCE_INDEX_INVALID);
        EXPECT_EQ(it->rw.filteredListNode.node.list, nullptr);
        EXPECT_EQ(it->rw.appAckListNode.readerVirtualGuid.instanceId,
                  row.r->virtualGuid.instanceId);
        EXPECT_EQ(it->selfResolves, row.ownReference);
        if (!row.ownReference) {
            EXPECT_EQ(it->rw.recordWR.manager, nullptr);
        }
    }

    // The same (writer, index, flags) again.
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
        EXPECT_EQ(assertRecord(w, reliable, 3, {1, 0}), 0);
        EXPECT_EQ(log.count("pres filtered writer remote reader already created"), 1)
            << log.all("\n");
    }
    EXPECT_EQ(records(w).size(), 3u);
    const PRESPsServiceLocalEndpointKey wk = keyOf(w);
    EXPECT_EQ(PRESPsService_removeAllFilteredwrrRecords(service_, &wk, worker_), 1);
}

TEST_F(FilteredRecords, RemovalTakesOneReadersRecordAndGivesItsIndexOrAllOfAWriters) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x102, property(true));
    PRESLocalEndpoint *neighbour = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(neighbour, nullptr);
    ASSERT_EQ(enable(w), 1);
    ASSERT_EQ(enable(neighbour), 1);
    const Remote a = remoteReader(w, 10, 2);
    const Remote b = remoteReader(w, 11, 2);
    const Remote absent = remoteReader(w, 12, 2);
    ASSERT_EQ(assertRecord(w, a, 4, {0, 0}), 1);
    ASSERT_EQ(assertRecord(w, b, 0, {1, 0}), 1);
    ASSERT_EQ(assertRecord(neighbour, a, 4, {0, 0}), 1);
    const PRESPsServiceLocalEndpointKey wk = keyOf(w);

    // A reader without a record: nothing removed, no index.
    uint32_t index = 17;
    EXPECT_EQ(PRESPsService_removeFilteredwrrRecord(service_, &wk, &absent.remote, &index, worker_),
              1);
    EXPECT_EQ(index, COMMEND_FILTER_STATUS_INDEX_NONE);
    EXPECT_EQ(records(w).size(), 2u);

    EXPECT_EQ(PRESPsService_removeFilteredwrrRecord(service_, &wk, &a.remote, &index, worker_), 1);
    EXPECT_EQ(index, 4u);
    ASSERT_EQ(records(w).size(), 1u);
    EXPECT_EQ(records(w)[0].key.words[2], 0u);
    // The other writer's record of the same reader stays.
    EXPECT_EQ(records(neighbour).size(), 1u);

    // The writer's records all go; its filter indices are the caller's.
    const int32_t held = rw(w)->writePath.filterCount;
    EXPECT_EQ(PRESPsService_removeAllFilteredwrrRecords(service_, &wk, worker_), 1);
    EXPECT_TRUE(records(w).empty());
    EXPECT_EQ(records(neighbour).size(), 1u);
    EXPECT_EQ(rw(w)->writePath.filterCount, held);
    // A writer without records.
    EXPECT_EQ(PRESPsService_removeAllFilteredwrrRecords(service_, &wk, worker_), 1);
    const PRESPsServiceLocalEndpointKey nk = keyOf(neighbour);
    EXPECT_EQ(PRESPsService_removeAllFilteredwrrRecords(service_, &nk, worker_), 1);
}

// The write's filter step sees the records the link asserts.
TEST_F(FilteredRecords, TheWritesFilterStepWalksAssertedRecords) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    Reader r;
    r.guid = {1, 2, 3, 0x107};
    r.filter.keys = {5};
    ASSERT_NO_FATAL_FAILURE(addReader(w, r));
    // Swap the hand-made record for one made by the operation.
    TableCursor f(service_->cursors.filteredWriterRemoteReader[0],
                  "pres filtered writer remote reader", worker_);
    ASSERT_TRUE(f.gotoKey(&r.filteredKey));
    ASSERT_TRUE(f.remove());
    f.finish();
    const PRESPsServiceLocalEndpointKey wk = keyOf(w);
    const PRESPsServiceFilterKinds kinds{0, 0};
    PRESPsServiceRemoteReaderRO ro{};
    ASSERT_EQ(PRESPsService_assertFilteredwrrRecord(service_, &wk, &r.remote, &r.match, r.index,
                                                    recordArea(w), &kinds, 0, &ro, worker_),
              1);
    PRESPsServiceWriterRW *wrw = rw(w);
    for (const auto &[key, isBlocked] : {std::pair{5u, false}, std::pair{6u, true}}) {
        ASSERT_EQ(pavo::pres::psService::filterRemoteReaders(service_, wrw, &key, worker_), 1);
        EXPECT_EQ(blocked(wrw, r), isBlocked) << key;
    }
    uint32_t index = 0;
    EXPECT_EQ(PRESPsService_removeFilteredwrrRecord(service_, &wk, &r.remote, &index, worker_), 1);
    EXPECT_EQ(index, r.index);
    removeReader(r);
}

// A filter class that records its writer-side calls.
struct WriterClass {
    int attaches = 0;
    std::vector<void *> detached;
    int32_t maxFilters = -2;
    int attachError = 0;
    int data = 0; // the writer filter data handed out
    static void *attach(void *object, const void *description, int *error) {
        auto *self = static_cast<WriterClass *>(object);
        ++self->attaches;
        self->maxFilters = static_cast<const PRESPsServiceFilteredTypeWriterAttach *>(description)
                               ->maxRemoteReaderFilters;
        *error = self->attachError;
        return &self->data;
    }
    static void detach(void *object, void *writerData) {
        static_cast<WriterClass *>(object)->detached.push_back(writerData);
    }
    PRESContentFilter filter(bool withAttach) {
        PRESContentFilter f{};
        f.compile = &PRESContentFilterSQLCompile;
        f.evaluate = &PRESContentFilterSQLEvaluate;
        f.writerAttach = withAttach ? &attach : nullptr;
        f.writerDetach = &detach;
        f.filterObject = this;
        return f;
    }
};

TEST_F(FilteredRecords, AFilterClassRecordIsMadeOnceAndDetachedOnRemoval) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = create(publisher(), 0x102, property(true));
    PRESLocalEndpoint *neighbour = create(publisher(), 0x103, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(neighbour, nullptr);
    ASSERT_EQ(enable(w), 1);
    ASSERT_EQ(enable(neighbour), 1);
    WriterClass withAttach, withoutAttach, refusing;
    refusing.attachError = 1;
    const struct {
        const char *name;
        WriterClass *c;
        bool attach;
    } classes[] = {{"CLASS_A", &withAttach, true},
                   {"CLASS_NO_ATTACH", &withoutAttach, false},
                   {"CLASS_REFUSING", &refusing, true}};
    for (const auto &c : classes) {
        const PRESContentFilter f = c.c->filter(c.attach);
        int reason = 0;
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant(), &reason, c.name, &f, 0,
                                                            worker_),
                  1)
            << c.name;
    }
    const PRESPsServiceLocalEndpointKey wk = keyOf(w);
    const PRESPsServiceLocalEndpointKey nk = keyOf(neighbour);
    PRESPsServiceFilteredTypeWriterRO first{}, second{};
    REDAWeakReference ref1{}, ref2{};
    EXPECT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &first, &ref1, rw(w), &wk,
                                                           "CLASS_A", worker_),
              1);
    EXPECT_EQ(withAttach.maxFilters,
              PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(rw(w), 0));
    EXPECT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &second, &ref2, rw(w), &wk,
                                                           "CLASS_A", worker_),
              1);
    EXPECT_EQ(withAttach.attaches, 1);
    EXPECT_EQ(first.writerFilterData, &withAttach.data);
    EXPECT_EQ(second.writerFilterData, &withAttach.data);
    EXPECT_EQ(second.filter.filterObject, &withAttach);
    EXPECT_TRUE(pavo::reda::sameSlot(ref1, ref2));
    // The other writer gets its own record and attach.
    EXPECT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &second, nullptr,
                                                           rw(neighbour), &nk, "CLASS_A", worker_),
              1);
    EXPECT_EQ(withAttach.attaches, 2);

    // No record: an unknown class (a warning), a class without a
    // writer-attach and one that refuses the writer (no message).
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_WARN | MOX_LOG_BIT_EXCEPTION);
        EXPECT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &second, nullptr, rw(w),
                                                               &wk, "CLASS_UNKNOWN", worker_),
                  0);
        EXPECT_EQ(log.count("content filter type CLASS_UNKNOWN is not registered"), 1)
            << log.all("\n");
        log.clear();
        EXPECT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &second, nullptr, rw(w),
                                                               &wk, "CLASS_NO_ATTACH", worker_),
                  0);
        EXPECT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &second, nullptr, rw(w),
                                                               &wk, "CLASS_REFUSING", worker_),
                  0);
        EXPECT_EQ(refusing.attaches, 1);
        EXPECT_TRUE(log.lines().empty()) << log.all("\n");
    }
    auto count = [&](const PRESPsServiceLocalEndpointKey &k) {
        int n = 0;
        TableCursor c(service_->cursors.filteredTypeWriter[0], "pres filtered type writer",
                      worker_);
        REDACursor_gotoTopFnc(c.get());
        while (c.gotoNext()) {
            const auto *key = c.key<PRESPsServiceFilteredTypeWriterKey>(true);
            n += key->words[0] == k.groupOid && key->words[1] == k.objectId ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(count(wk), 1);

    PRESPsService_removeFilteredTypeWriterRecord(service_, &wk, worker_);
    EXPECT_EQ(withAttach.detached, std::vector<void *>{&withAttach.data});
    EXPECT_EQ(count(wk), 0);
    EXPECT_EQ(count(nk), 1);
    // Made afresh after the removal.
    EXPECT_EQ(PRESPsService_assertFilteredTypeWriterRecord(service_, &first, nullptr, rw(w), &wk,
                                                           "CLASS_A", worker_),
              1);
    EXPECT_EQ(withAttach.attaches, 3);
    PRESPsService_removeFilteredTypeWriterRecord(service_, &wk, worker_);
    PRESPsService_removeFilteredTypeWriterRecord(service_, &nk, worker_);
    EXPECT_EQ(withAttach.detached.size(), 3u);
}

} // namespace
