// Local readers of a subscriber of the pub/sub service, each with its main
// queue attached as reader creation leaves it: a keyed queue over the keyed
// test type (a key and a value) or an unkeyed queue over the counter type,
// and locally produced samples put into either.
#ifndef tests_pres_psService_psReaderFixture_h
#define tests_pres_psService_psReaderFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../cstReaderCollator/cstReaderCollatorFixture.h"
#include "../psReaderQueue/psReaderQueueFixture.h"
#include "osapi/osapi_heap.h"
#include "pres/entityKind.hpp"
#include "pres/pres_psReader.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/psServiceStandIns.hpp"
#include "psServiceFixture.h"

namespace pstest {

// Records the names of the stand-ins that run.
struct StandInCalls {
    // The installed lambda captures nothing, so it reaches the recorder through the static
    // current. That allows one live StandInCalls at a time: a second would take over current, and
    // the first would stop recording.
    StandInCalls() : saved(pavo::pres::psServiceStandInHooks()) {
        current = this;
        pavo::pres::psServiceStandInHooks().called = [](const char *name) {
            current->names.emplace_back(name);
        };
    }
    ~StandInCalls() {
        pavo::pres::psServiceStandInHooks() = saved;
        current = nullptr;
    }
    // A copy's destructor would also write the saved hooks back and clear current while the first
    // object is still recording.
    StandInCalls(const StandInCalls &) = delete;
    StandInCalls &operator=(const StandInCalls &) = delete;
    // Exact matches only, repeats included: after calls a, b, a, count("a") is 2 and count("c") is
    // 0.
    int count(const std::string &name) const {
        int n = 0;
        for (const std::string &s : names) {
            n += s == name ? 1 : 0;
        }
        return n;
    }
    pavo::pres::PsServiceStandInHooks saved;
    std::vector<std::string> names;
    static inline StandInCalls *current = nullptr;
};

// One lent result of a read or take.
struct Loan {
    // The counts and the result start at -1, so a call that wrote nothing differs from one that
    // lent zero samples. values() and finish() both treat a negative count as empty.
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t dataCount = -1;
    int32_t infoCount = -1;
    int32_t failReason = 0;
    int32_t instanceFailReason = 0;
    int result = -1;
};

// Builds reader records by hand in the service's tables and leaves their destruction to the
// service's own destroy calls. The queues and records hold the addresses of the plugin members, so
// the fixture has to outlive its readers; TearDown() sees to that.
class PsReaderFixture : public PsServiceFixture {
  protected:
    using TestSample = pavo::test::TestSample;
    using Counter = pavo::test::Counter;

    // What a test changes of the service's property before its creation.
    virtual void configure(PRESPsServiceProperty &) {}

    // configure() runs before newService(), as a later change to serviceProperty_ would miss the
    // creation. A failed ASSERT leaves the function early with subscriber_ still null, which
    // TearDown() allows for.
    void SetUp() override {
        PsServiceFixture::SetUp();
        pavo::test::CounterType::reset();
        configure(serviceProperty_);
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        PRESPsReaderGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.subscriberAutoEnable = 0;
        int reason = 0;
        subscriber_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &p,
                                                nullptr, 0, nullptr, worker_);
        ASSERT_NE(subscriber_, nullptr);
        // The readers share their subscriber's record area, as creation
        // gives it them.
        readerArea_ =
            static_cast<PRESGroupHead *>(subscriber_)->entity.statusCondition.parent.exclusiveArea;
        // Kept as members because reader() hands their addresses to the queues and to the reader
        // records.
        keyedPlugin_ = keyedPlugin();
        counterPlugin_ = pavo::test::CounterType::plugin();
    }
    // Works from the inside out: topic queries, readers, subscriber, then the base fixture's
    // service. googletest calls this after a failed SetUp() too, hence the null check on
    // subscriber_.
    void TearDown() override {
        // The destroy dissolves the matches and deletes the queue.
        int reason = 0;
        for (PRESLocalEndpoint *e : readers_) {
            // Topic queries refuse the destroy: they go first, as a user's would.
            (void)PRESPsReader_destroyAllTopicQueries(reinterpret_cast<PRESPsReader *>(e), nullptr,
                                                      worker_);
            EXPECT_EQ(
                PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_),
                1);
        }
        if (subscriber_ != nullptr) {
            EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, subscriber_, worker_),
                      1);
        }
        PsServiceFixture::TearDown();
    }

    // A hand-written type plugin for TestSample. Its callbacks capture nothing and so convert to
    // plain function pointers. Samples from getSample belong to the caller until returnSample
    // deletes them.
    static PRESTypePlugin keyedPlugin() {
        PRESTypePlugin p{};
        p.getKeyKind = [](void *) { return 1; };
        // Hands out the same static sample on each call, so nothing has to free it, and a write
        // through one caller's pointer is seen by the others.
        p.createSample = [](void *) -> void * {
            static TestSample shared{};
            return &shared;
        };
        p.getSample = [](void *, void **) -> void * { return new TestSample{}; };
        p.returnSample = [](void *, void *sample, void *) {
            delete static_cast<TestSample *>(sample);
        };
        p.copySample = [](void *, void *to, const void *from) {
            *static_cast<TestSample *>(to) = *static_cast<const TestSample *>(from);
            return 1;
        };
        // Received DATA: the encapsulation, then key and value as two 32-bit
        // integers; the key hash is keyHash(key).
        p.deserialize = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                           void *) {
            // The && chain fixes the order: header, key, value, each read moving the stream on.
            // When the value cannot be read, the result is 0 but the key has already been stored
            // in the sample.
            auto *t = static_cast<TestSample *>(*sample);
            return (!withHeader || header(s)) && MOXCdrStream_deserializeLong(s, &t->key) &&
                           MOXCdrStream_deserializeLong(s, &t->value)
                       ? 1
                       : 0;
        };
        p.deserializeKey = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                              void *) {
            // Reads no further than the key and leaves the sample's value as it was.
            auto *t = static_cast<TestSample *>(*sample);
            return (!withHeader || header(s)) && MOXCdrStream_deserializeLong(s, &t->key) ? 1 : 0;
        };
        p.serializedSampleToKeyHash = [](void *, MOXCdrStream *s, MIGRtpsKeyHash *kh,
                                         int withHeader, void *) {
            // The key is the first field of the serialized sample, so reading one integer is
            // enough. On failure *kh stays untouched.
            int32_t key = 0;
            if ((withHeader && !header(s)) || !MOXCdrStream_deserializeLong(s, &key)) {
                return 0;
            }
            *kh = keyHash(key);
            return 1;
        };
        // Uses the same keyHash() as the serialized path, so a local sample and a received one
        // with equal keys get equal hashes and fall into one instance.
        p.instanceToKeyHash = [](void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
            *kh = keyHash(static_cast<const TestSample *>(sample)->key);
            return 1;
        };
        return p;
    }
    // Consumes the 4-byte encapsulation header and sets the stream up for the body. The id is only
    // peeked at, so the skip of 4 covers the id and the two option bytes after it.
    static bool header(MOXCdrStream *s) {
        uint16_t id = 0;
        if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
            !MOXCdrStream_incrementCurrentPosition(s, 4)) {
            return false;
        }
        s->encapsulationKind = id;
        // The lowest bit of the id gives the byte order: 0x0001 is little endian, 0x0000 big
        // endian. Bytes are swapped only when that differs from the machine's own order.
        s->endian = (id & 1) ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        s->needByteSwap = s->endian != s->nativeEndian;
        // CDR alignment counts from the first byte after the header, so the origin moves here once
        // the header is skipped.
        s->alignBase = s->currentPosition;
        return true;
    }

    // A reader record of the subscriber (state 1: enabled) with its queue:
    // keyed for object id kinds of the keyed row, unkeyed otherwise.
    // acknowledgmentKind is the reader's and its queue's.
    PRESLocalEndpoint *reader(uint32_t objectId, int32_t maxSamplesPerRead = 16,
                              int32_t maxQueryConditions = 0, int32_t acknowledgmentKind = 0) {
        // Object ids follow the RTPS entity kinds in their low byte: 0x104 ends in 0x04 and gets
        // an unkeyed queue, 0x407 ends in 0x07 and gets a keyed one.
        auto *head = static_cast<PRESGroupHead *>(subscriber_);
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.reader[0],
                                                                &cursor, nullptr, worker_));
        // The table stays locked from here until REDACursor_finish(), while the new record is
        // filled in.
        EXPECT_TRUE(REDACursor_lockTable(cursor, nullptr));
        // A record's key is the pair of subscriber and reader object id. The exists result is not
        // looked at, so each reader of a subscriber needs an object id of its own.
        const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, objectId};
        int exists = 0;
        REDAWeakReference self{};
        const PRESPsServiceReaderRO ro{};
        void *raw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &exists, &self, &key,
                                                            &ro, readerArea_);
        EXPECT_NE(raw, nullptr);
        auto *rw = static_cast<PRESPsServiceReaderRW *>(raw);
        PRESLocalEndpoint *e = &rw->localEndpoint;
        rw->endpoint = e;
        e->head.entity.state = 1;
        // The reader takes over the subscriber's whole GUID, then replaces the object id, so the
        // two differ in that part alone.
        e->head.entity.guid = head->entity.guid;
        e->head.entity.guid.objectId = objectId;
        e->head.group = subscriber_;
        e->head.service = &service_->parent;
        e->head.selfReference = self;
        EXPECT_TRUE(
            PRESStatusCondition_initialize(&e->head.entity.statusCondition, readerArea_, worker_));
        rw->reliability.acknowledgmentKind = acknowledgmentKind;
        if (pavo::pres::isUnkeyed(objectId)) {
            PRESPsReaderQueueProperty p = pavo::test::defaultProperty();
            p.reliability.acknowledgmentKind = acknowledgmentKind;
            if (acknowledgmentKind != 0 || reliableQueues_) {
                p.reliability.kind = 2; // only a reliable queue keeps APP_ACK messages
            }
            p.historyKind = 1;
            p.maxSamplesPerRead = maxSamplesPerRead;
            p.maxQueryConditionFilters = maxQueryConditions;
            rw->queue =
                PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &counterPlugin_, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, rw, nullptr);
            rw->typePlugin = &counterPlugin_;
        } else {
            PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
            p.cdrSupportMask = 0x1;
            p.history = {1, 32};
            p.presentation = {0, 0, 0, 0};
            p.maxSamplesPerRead = maxSamplesPerRead;
            p.maxQueryConditionFilters = maxQueryConditions;
            p.maxSamplesPerInstance = maxSamplesPerInstance_;
            p.reliability.acknowledgmentKind = acknowledgmentKind;
            if (acknowledgmentKind != 0 || reliableQueues_) {
                p.reliability.kind = 2;
            }
            if (acknowledgmentKind != 0) {
                p.virtualWriterSettings.appAckThreshold = 1;
            }
            // Infinite delays keep the queue from purging disposed or writerless instances by
            // time, so they are still there to read after add() with kind 1 or 2.
            const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
            p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = infinite;
            p.readerDataLifecycle.autopurgeDisposedInstancesDelay = infinite;
            // The queues' committal records name the reader's area.
            rw->queue =
                PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &keyedPlugin_, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, rw, nullptr);
            rw->typePlugin = &keyedPlugin_;
        }
        EXPECT_NE(rw->queue, nullptr);
        // Ends this cursor and its table lock before addEndpointCount() starts a cursor of its own
        // on the group table.
        REDACursor_finish(cursor);
        addEndpointCount(1);
        // Registers the reader for TearDown(), which destroys whatever is in this list.
        readers_.push_back(e);
        return e;
    }
    // Adjusts the endpoint count in the subscriber's group record, since reader() bypasses the
    // creation call. The count is the first int32_t of the read-write area, which is why the area
    // is cast directly.
    void addEndpointCount(int delta) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.readerGroup[0],
                                                                &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(
            cursor, nullptr, &static_cast<PRESGroupHead *>(subscriber_)->selfReference));
        *static_cast<int32_t *>(REDACursor_modifyReadWriteArea(cursor, nullptr)) += delta;
        REDACursor_finish(cursor);
    }
    // Steps back from the embedded localEndpoint to the record around it. It is valid only for
    // endpoints that live inside a PRESPsServiceReaderRW, as those from reader() do.
    static PRESPsServiceReaderRW *area(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsServiceReaderRW *>(
            reinterpret_cast<char *>(e) - offsetof(PRESPsServiceReaderRW, localEndpoint));
    }
    static PRESPsReader *handle(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsReader *>(e);
    }
    // The queue is an untyped pointer and the cast is unchecked: use this only where isKeyed() is
    // true, and unkeyed() only where it is false.
    static PRESCstReaderCollator *keyed(PRESLocalEndpoint *e) {
        return static_cast<PRESCstReaderCollator *>(area(e)->queue);
    }
    static PRESPsReaderQueue *unkeyed(PRESLocalEndpoint *e) {
        return static_cast<PRESPsReaderQueue *>(area(e)->queue);
    }
    static bool isKeyed(PRESLocalEndpoint *e) {
        return !pavo::pres::isUnkeyed(e->head.entity.guid.objectId);
    }

    // Only the low byte of the key enters the hash. Keys 3 and 259 both give 3 and would share an
    // instance, so keys should stay within 0 to 255.
    static MIGRtpsKeyHash keyHash(int key) {
        MIGRtpsKeyHash k{};
        k.value[0] = static_cast<unsigned char>(key);
        k.length = 16;
        return k;
    }
    // Carries the same 16 bytes as keyHash(key), so the handle names the instance that add() fills
    // for that key.
    static PRESInstanceHandle instance(int key) {
        PRESInstanceHandle h{};
        h.keyHash[0] = static_cast<unsigned char>(key);
        h.length = 16;
        h.kind = 1;
        return h;
    }
    // The queue calls this to fill its own sample from the source pointer given to it; add()
    // passes a TestSample for keyed readers.
    static int keyedTransform(void *data, void *source, void *, REDAWorker *) {
        *static_cast<TestSample *>(data) = *static_cast<const TestSample *>(source);
        return 1;
    }
    // Here the source is a bare uint32_t, not a Counter, matching the v that add() passes.
    static int counterTransform(void *data, void *source, void *, REDAWorker *) {
        static_cast<Counter *>(data)->value = *static_cast<uint32_t *>(source);
        return 1;
    }

    // A locally produced sample of kind (0 data, 1 dispose, 2 unregister) at
    // now seconds; the value is the key's sample value or the counter.
    // On another thread, pass that thread's worker.
    int add(PRESLocalEndpoint *e, int key, int value, int64_t now = 10, int32_t kind = 0,
            REDAWorker *worker = nullptr) {
        if (worker == nullptr) {
            worker = worker_;
        }
        // One fixed writer GUID makes all samples from add() come from a single writer. The time
        // at is passed twice below, so both time arguments are equal.
        const MIGRtpsGuid writer{0x01000000, 2, 3, 0x100c2};
        const MOXNtpTime at{now, 0};
        if (isKeyed(e)) {
            int32_t available = 0;
            int32_t lost = 0;
            int32_t lostReason = 0;
            int32_t rejected = 0;
            int32_t rejectedReason = 0;
            MIGRtpsKeyHash rejectedInstance{};
            TestSample source{key, value};
            const MIGRtpsKeyHash kh = keyHash(key);
            uint32_t states = 0;
            return PRESCstReaderCollator_addSample(
                keyed(e), &available, &lost, &lostReason, &rejected, &rejectedReason,
                &rejectedInstance, keyedTransform, &source, nullptr, &writer, &kh, nullptr, kind,
                &at, &at, &states, nullptr, worker);
        }
        // The unkeyed queue gets a yes or no instead of the kind: 1 (dispose) and 2 (unregister)
        // both become 1. The key is ignored on this path.
        int32_t committed = 0;
        auto v = static_cast<uint32_t>(value);
        return PRESPsReaderQueue_addSample(unkeyed(e), &committed, nullptr, nullptr, nullptr,
                                           nullptr, counterTransform, &v, nullptr, &writer, nullptr,
                                           kind != 0 ? 1 : 0, &at, &at, nullptr, nullptr, worker);
    }
    // Samples without valid data give -1 and their data pointer is not followed. Tests should
    // therefore add values of 0 or more: an added -1 would come back as -1 too.
    static int valueOf(PRESLocalEndpoint *e, const Loan &l, int i) {
        if (l.infos[i]->info.validData == 0) {
            return -1;
        }
        return isKeyed(e) ? static_cast<TestSample *>(l.data[i])->value
                          : static_cast<int>(static_cast<Counter *>(l.data[i])->value);
    }
    static std::vector<int> values(PRESLocalEndpoint *e, const Loan &l) {
        std::vector<int> out;
        for (int32_t i = 0; i < l.infoCount; ++i) {
            out.push_back(valueOf(e, l, i));
        }
        return out;
    }

    Loan readOrTake(PRESLocalEndpoint *e, bool take, int32_t max = -1, int32_t sampleMask = -1,
                    int32_t stream = -1) {
        // The default -1 for the state masks has all bits set and so excludes no state. The lent
        // arrays stay with the caller until finish() returns them.
        Loan l;
        l.result = PRESPsReader_readOrTakeI(handle(e), &l.failReason, &l.data, &l.dataCount,
                                            &l.infos, &l.infoCount, take ? 1 : 0, max, sampleMask,
                                            -1, -1, stream, -1, nullptr, worker_);
        return l;
    }
    // Returns the loan and resets l, so a stale pointer cannot be used afterwards. A read that
    // lent nothing still has a count of -1, which is passed on as 0.
    int finish(PRESLocalEndpoint *e, Loan &l) {
        const int ok = PRESPsReader_finish(handle(e), l.data, l.infos,
                                           l.infoCount < 0 ? 0 : l.infoCount, 0, worker_);
        l = Loan{};
        return ok;
    }

    void *subscriber_ = nullptr;
    std::vector<PRESLocalEndpoint *> readers_;
    PRESTypePlugin keyedPlugin_{};
    PRESTypePlugin counterPlugin_{};
    REDAExclusiveArea *readerArea_ = nullptr;
    bool reliableQueues_ = false;        // the queues reader() makes are reliable
    int32_t maxSamplesPerInstance_ = -1; // of the keyed queues reader() makes
};

// An aligned heap buffer of query parameter pointers and their strings, as
// the query condition calls take it over.
inline char **queryParameters(const std::vector<std::string> &values) {
    // One block holds the pointer table followed by the strings with their terminators. With
    // 8-byte pointers, {"1", "22"} needs 16 + 2 + 3 = 21 bytes, and the strings start at offsets
    // 16 and 18.
    size_t size = values.size() * sizeof(char *);
    for (const std::string &v : values) {
        size += v.size() + 1;
    }
    char *buffer = nullptr;
    // An empty list still asks for 1 byte, so the size requested is never zero. The alignment of 8
    // suits the pointers at the front.
    MOXOsapiHeap_allocateBufferAligned(&buffer, static_cast<int>(size == 0 ? 1 : size), 8);
    auto **table = reinterpret_cast<char **>(buffer);
    char *text = buffer + values.size() * sizeof(char *);
    for (size_t i = 0; i < values.size(); ++i) {
        // The entries point into the same block, so the strings are not freed one by one: they go
        // with the table.
        table[i] = text;
        std::memcpy(text, values[i].c_str(), values[i].size() + 1);
        text += values[i].size() + 1;
    }
    return table;
}

} // namespace pstest

#endif
