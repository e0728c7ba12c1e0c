// The in-memory writer history's instance-state responses (which instances
// changed state after a session sequence number) and the retransformation of
// stored payloads and keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "memoryFixture.h"
#include "osapi/osapi_heap.h"
#include "support/logCapture.h"
#include "writer_history/writer_history_instanceState.h"

namespace {

using namespace whmem;
using pavo::test::LogCapture;
using Response = PAVO_WriterHistory_InstanceStateDataResponse;
using MemoryInstanceStateUpdateDataSeq = PAVO_WriterHistory_InstanceUpdateDataSeq;

// Drives the history through its plugin's function table: it writes samples of three kinds and
// compares the instance lists that a state request returns with expected (key, sequence number,
// seconds) triples. A Responding object owns the driver, the property and the history; write()
// returns its sample loans at once, while respond() keeps its responses until the destructor gives
// them back. Sequence numbers start at 1 and rise by one with each successful write, so the
// expected triples follow from the order of the calls. The last part replaces the retransform
// callback with one that records into a global, which has to be reset before each measured call.
constexpr int kMemoryInstanceStateWrite = PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE;
constexpr int kUnregister = PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER;
constexpr int kDispose = PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE;

struct Responding {
    // The driver and the property come before hist, so that they are destroyed after the history
    // that was built from them.
    Driver d;
    Property p;
    std::unique_ptr<History> hist;
    // Responses not yet given back. A test that deletes one itself must also clear this list, or
    // the destructor would delete it a second time.
    std::vector<Response *> held;
    // The function set runs after the two settings below and before the history is made, so it can
    // override them. A plain function pointer will do, as the lambdas passed in capture nothing.
    explicit Responding(void (*set)(Property &) = nullptr) {
        p.p.instanceStateResponsesEnabled = 1;
        p.p.keepAcknowledgedSamples = 1;
        if (set != nullptr) {
            set(p);
        }
        hist = std::make_unique<History>(d, p.p);
        // The ASSERT form returns from the function and cannot be used in a constructor, so a
        // failed creation is recorded here and the object lives on.
        EXPECT_EQ(hist->createResult, 0);
    }
    ~Responding() {
        for (Response *r : held) {
            EXPECT_EQ(pl()->deleteInstanceStateResponseSample(pl(), h(), r), 0);
        }
        // After a failed creation there may be no handle to read the pools from.
        if (h() != nullptr) {
            // The responses were given back just above, so a count other than 0 means that
            // deleting a response left the sample itself or one of its list sequences out of the
            // pool.
            EXPECT_EQ(inUse(h()->instanceStateResponseSamplePool), 0);
            EXPECT_EQ(inUse(h()->instanceUpdateDataSeqPool), 0);
        }
    }
    PAVO_WriterHistory_Plugin *pl() const { return hist->plugin; }
    WhHistory *h() const { return hist->h; }
    // Adds one sample of the given kind for the instance of key k, with the same time in both time
    // arguments. The loans go back before it returns, so that no loan keeps a sample or an
    // instance in use during later steps. The result is addSample's own code, and the invariants
    // are checked after a failed call too.
    int write(int kind, uint8_t k, MOXNtpTime when) {
        WhSample *samples[2] = {};
        int32_t ids[2] = {};
        int count = 0;
        const MIGRtpsKeyHash kh = key(k);
        const int rc =
            pl()->addSample(pl(), &count, samples, ids, nullptr, nullptr, h(), kind, &kh, &when,
                            "data", nullptr, nullptr, nullptr, &when, 1, nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, h(), samples[i], &when, nullptr), 0);
        }
        EXPECT_TRUE(invariantsHold(h()));
        return rc;
    }
    // The response to a request of sn, kept for the destructor; null on failure.
    Response *respond(int64_t sn, int *rc = nullptr) {
        Response *r = nullptr;
        const REDASequenceNumber requested = snFromInt64(sn);
        const int result =
            pl()->createInstanceStateResponseSample(pl(), h(), &r, &requested, 0, nullptr);
        if (rc != nullptr) {
            *rc = result;
        }
        // Only a real response is queued, so a refused request leaves the destructor nothing to
        // delete.
        if (r != nullptr) {
            held.push_back(r);
        }
        return r;
    }
};

// A list as (first key byte, update sn, update seconds) triples.
struct Item {
    int key;
    int64_t sn;
    uint32_t sec;
    // EXPECT_EQ on two vectors of Item needs this comparison.
    bool operator==(const Item &o) const { return key == o.key && sn == o.sn && sec == o.sec; }
};

// Turns a response list into triples, in list order, so that content and order are compared in one
// step. A null list gives an empty vector, so a test that cares whether the member is null has to
// look at the pointer itself.
std::vector<Item> items(MemoryInstanceStateUpdateDataSeq *list) {
    std::vector<Item> out;
    if (list == nullptr) {
        return out;
    }
    for (int32_t i = 0; i < PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(list); ++i) {
        const PAVO_WriterHistory_InstanceUpdateData *e =
            PAVO_WriterHistory_InstanceUpdateDataSeq_get_reference(list, i);
        // Both halves are copied because snToInt64 takes a REDASequenceNumber; high 0 and low 7
        // give 7.
        const REDASequenceNumber sn{e->update_sequence_number.high, e->update_sequence_number.low};
        // The first hash byte alone identifies the instance, so two keys that differ only in later
        // bytes would look the same here.
        out.push_back({(*e->key_hash)[0], snToInt64(sn), e->last_update_timestamp.sec});
    }
    return out;
}

// Stands in Item's own namespace so that the test framework finds it by argument-dependent lookup;
// without it a mismatch would be printed as raw bytes.
std::ostream &operator<<(std::ostream &o, const Item &i) {
    return o << "{" << i.key << ", " << i.sn << ", " << i.sec << "}";
}

// Seven writes over four instances leave 1 and 2 alive, 3 disposed and 4 unregistered. An instance
// is listed with the number and time of its last update, so 3 appears with 4 and 14 from its
// dispose, not with 3 and 13 from its write.
TEST(MemoryInstanceState, ListsByStateInUpdateOrder) {
    Responding w;
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(11)), 0); // sn 1
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 2, t(12)), 0); // sn 2
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 3, t(13)), 0); // sn 3
    EXPECT_EQ(w.write(kDispose, 3, t(14)), 0);                  // sn 4
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 4, t(15)), 0); // sn 5
    EXPECT_EQ(w.write(kUnregister, 4, t(16)), 0);               // sn 6
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(17)), 0); // sn 7: instance 1 moves behind 2
    Response *r = w.respond(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(items(r->alive_instances), (std::vector<Item>{{2, 2, 12}, {1, 7, 17}}));
    EXPECT_EQ(items(r->disposed_instances), (std::vector<Item>{{3, 4, 14}}));
    EXPECT_EQ(items(r->unregistered_instances), (std::vector<Item>{{4, 6, 16}}));
    // No instance has been removed, so even a request of 0 is not below a removal and can be
    // answered with the changes alone.
    EXPECT_EQ(r->complete_snapshot, 0);
    // The key hashes are the instances' own.
    EXPECT_EQ(static_cast<void *>(r->alive_instances->contiguousBuffer[0].key_hash),
              static_cast<void *>(w.hist->find(key(2))->base.keyHash.value));
    // Only what changed after the requested number; an empty state list
    // leaves its member null.
    Response *later = w.respond(4);
    ASSERT_NE(later, nullptr);
    // The bound is exclusive. Instance 3 was last updated by number 4, which is not after 4, and
    // instance 2 by number 2, so instance 1 with 7 and instance 4 with 6 are what remains.
    EXPECT_EQ(items(later->alive_instances), (std::vector<Item>{{1, 7, 17}}));
    EXPECT_EQ(later->disposed_instances, nullptr);
    EXPECT_EQ(items(later->unregistered_instances), (std::vector<Item>{{4, 6, 16}}));
}

// Two writes make 2 the highest number. A request of 2 is valid and has nothing after it, while 3
// is refused with code 2, no response and one log line.
TEST(MemoryInstanceState, TheHighestNumberGivesEmptyListsAndAboveItFails) {
    Responding w;
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(1)), 0);
    EXPECT_EQ(w.write(kDispose, 2, t(2)), 0);
    // Starts at a value that the call is not expected to return, so that the 0 checked below must
    // have come from the call.
    int rc = -1;
    Response *r = w.respond(2, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->alive_instances, nullptr);
    EXPECT_EQ(r->disposed_instances, nullptr);
    EXPECT_EQ(r->unregistered_instances, nullptr);
    // The capture starts after the accepted request, so the count covers the refused one alone.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(w.respond(3, &rc), nullptr);
    EXPECT_EQ(rc, 2);
    // The message prints a sequence number as its high and low halves, so 3 reads as (0, 3).
    EXPECT_EQ(log.count("Request Transition SN (0, 3) on session 0 is larger than the DataWriter's "
                        "highest SN (0, 2)"),
              1)
        << log.all();
}

// Being alive is not enough to be listed. Instance 5 is registered without a sample and so has no
// update number, and a request of 0 returns instance 1 alone.
TEST(MemoryInstanceState, NeverUpdatedInstancesAreLeftOut) {
    Responding w;
    EXPECT_EQ(w.hist->registerInstance(key(5)), 0); // alive, no sample in the session
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(3)), 0);
    Response *r = w.respond(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(items(r->alive_instances), (std::vector<Item>{{1, 1, 3}}));
    // With nothing updated at all, no list.
    Responding empty;
    EXPECT_EQ(empty.hist->registerInstance(key(5)), 0);
    Response *none = empty.respond(0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->alive_instances, nullptr);
}

// A removed instance has no record left to list, so a request from before its removal cannot be
// answered by the later changes alone. The response then lists the remaining updated instances
// from the start and sets complete_snapshot, which tells the receiver that what is missing is
// gone.
TEST(MemoryInstanceState, BelowTheLastRemovalACompleteSnapshot) {
    // With a delay of zero the unregistered instances go at the acknowledgement below, and the
    // test has no waiting time to simulate.
    Responding w([](Property &p) { p.p.autopurgeUnregisteredInstanceDelay = t(0); });
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(1)), 0); // sn 1
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 2, t(2)), 0); // sn 2
    EXPECT_EQ(w.write(kDispose, 2, t(3)), 0);                  // sn 3
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 3, t(4)), 0); // sn 4
    EXPECT_EQ(w.write(kUnregister, 3, t(5)), 0);               // sn 5
    EXPECT_EQ(w.write(kUnregister, 4, t(6)), 0); // sn 6: instance 4, unregistered at once
    // Acknowledging everything purges both unregistered instances: the last
    // removal is now sn 6.
    int changed = 0;
    // One above the highest number written, so that numbers 1 to 6 all lie below the first one
    // that is not reclaimable.
    const REDASequenceNumber all = snFromInt64(7);
    const MOXNtpTime now = t(50);
    EXPECT_EQ(w.pl()->changeFirstNonReclaimableSn(w.pl(), &changed, w.h(), 0, nullptr, &all, &now,
                                                  nullptr),
              0);
    // Checked before the removal number, which would say nothing about instance 3 if the purge had
    // not taken place.
    ASSERT_EQ(w.hist->find(key(3)), nullptr);
    REDASequenceNumber removal{};
    WriterHistorySessionManager_getLastInstanceRemovalSn(w.h()->sessionManager, &removal, 0);
    // The purged instances were last updated by 5 and 6, and the higher number is the one kept.
    EXPECT_EQ(snToInt64(removal), 6);
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(7)), 0); // sn 7
    // Requested 5: complete, with every updated instance from the start.
    Response *r = w.respond(5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->complete_snapshot, 1);
    EXPECT_EQ(items(r->alive_instances), (std::vector<Item>{{1, 7, 7}}));
    // The dispose has number 3, older than the requested 5. It is listed because the snapshot is
    // complete, not because it changed.
    EXPECT_EQ(items(r->disposed_instances), (std::vector<Item>{{2, 3, 3}}));
    EXPECT_EQ(r->unregistered_instances, nullptr);
    // Requested 6, the removal number itself: not complete.
    Response *after = w.respond(6);
    ASSERT_NE(after, nullptr);
    // The comparison is strict: 5 is below 6 and gives a complete snapshot, 6 is not. Instance 2
    // with number 3 therefore drops out of this response.
    EXPECT_EQ(after->complete_snapshot, 0);
    EXPECT_EQ(items(after->alive_instances), (std::vector<Item>{{1, 7, 7}}));
    EXPECT_EQ(after->disposed_instances, nullptr);
}

TEST(MemoryInstanceState, UpdateOrderListsWithTheSecondClock) {
    // With the second clock the disposed list is in source-time order, the
    // response in update order.
    Responding w([](Property &p) { p.p.useSecondClock = 1; });
    EXPECT_EQ(w.write(kDispose, 1, t(10)), 0); // sn 1, disposed at 10
    EXPECT_EQ(w.write(kDispose, 2, t(5)), 0);  // sn 2, disposed at 5
    // The source times 10 and 5 put instance 2 at the head although it was disposed second. This
    // proves that the two orders differ here, without which the comparison below would show
    // nothing.
    EXPECT_EQ(whOwnerOf<WhInstance>(REDAInlineList_getFirst(&w.h()->disposedInstanceList)),
              w.hist->find(key(2)));
    Response *r = w.respond(0);
    ASSERT_NE(r, nullptr);
    // Numbers decide the order, so instance 1 leads with number 1 despite its later time.
    EXPECT_EQ(items(r->disposed_instances), (std::vector<Item>{{1, 1, 10}, {2, 2, 5}}));
}

// Seconds in MOXNtpTime have a wider range than the 32 bits of the RTPS form, so values at the top
// of that range and negative ones need rules of their own.
TEST(MemoryInstanceState, RtpsTimeOfInfiniteAndInvalidTimes) {
    struct Row {
        MOXNtpTime time;
        uint32_t sec, frac;
    };
    // Seconds of 0xFFFFFFFF or more become infinite: 0x100000000 with fraction 5 gives 0xFFFFFFFF
    // and 0xFFFFFFFE, and the 5 is dropped. Seconds of -1 have the same 32-bit pattern but keep
    // their fraction, as 7 does, except that 0 turns into 0xFFFFFFFF. One second below the limit,
    // 0xFFFFFFFE passes through unchanged with its fraction 9.
    const Row rows[] = {
        {MOX_NTP_TIME_INFINITE, 0xFFFFFFFFu, 0xFFFFFFFEu},
        {t(0x100000000LL, 5), 0xFFFFFFFFu, 0xFFFFFFFEu},
        {t(0xFFFFFFFFLL, 0), 0xFFFFFFFFu, 0xFFFFFFFEu},
        {t(-1, 0xFFFFFFFFu), 0xFFFFFFFFu, 0xFFFFFFFFu},
        {t(-1, 0), 0xFFFFFFFFu, 0xFFFFFFFFu},
        {t(-1, 7), 0xFFFFFFFFu, 7},
        {t(0xFFFFFFFELL, 9), 0xFFFFFFFEu, 9},
        {t(12, 34), 12, 34},
    };
    for (const Row &row : rows) {
        const PAVO_WriterHistory_RTPSTime_t r = WriterHistoryMemory_toRtpsTime(row.time);
        // The input time goes into the message because the loop does not otherwise say which row
        // failed.
        EXPECT_EQ(r.sec, row.sec) << row.time.sec << "/" << row.time.frac;
        EXPECT_EQ(r.frac, row.frac) << row.time.sec << "/" << row.time.frac;
    }
    // Through a response: a write stamped INFINITE.
    Responding w;
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, MOX_NTP_TIME_INFINITE), 0);
    Response *r = w.respond(0);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->alive_instances, nullptr);
    // The fraction is what tells the two special times apart: infinite and invalid both have
    // 0xFFFFFFFF seconds, but invalid ends in 0xFFFFFFFF.
    EXPECT_EQ(r->alive_instances->contiguousBuffer[0].last_update_timestamp.frac, 0xFFFFFFFEu);
}

// The limit of two samples also bounds the responses that can be out at once, so the third request
// fails until the first two are given back. The second half then reuses their list sequences for
// lists of other lengths.
TEST(MemoryInstanceState, PoolsAndBufferReuse) {
    Responding w([](Property &p) { p.p.maxSamples = 2; });
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(1)), 0);
    Response *first = w.respond(0);
    Response *second = w.respond(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        int rc = -1;
        EXPECT_EQ(w.respond(0, &rc), nullptr);
        // An exhausted response pool has its own code, different from the 2 of a request above the
        // highest number.
        EXPECT_EQ(rc, 5);
        EXPECT_EQ(log.count("Instance state data response sample (need"), 1) << log.all();
    }
    for (Response *r : w.held) {
        EXPECT_EQ(w.pl()->deleteInstanceStateResponseSample(w.pl(), w.h(), r), 0);
    }
    w.held.clear();
    // Null is a valid argument and gives 0.
    EXPECT_EQ(w.pl()->deleteInstanceStateResponseSample(w.pl(), w.h(), nullptr), 0);
    // A sequence taken again keeps its buffer, grown when too small.
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 2, t(2)), 0);
    Response *grown = w.respond(0);
    ASSERT_NE(grown, nullptr);
    // The earlier responses listed one alive instance each, so a sequence taken over from them has
    // to grow to hold two.
    EXPECT_EQ(items(grown->alive_instances), (std::vector<Item>{{1, 1, 1}, {2, 2, 2}}));
    EXPECT_EQ(w.pl()->deleteInstanceStateResponseSample(w.pl(), w.h(), grown), 0);
    w.held.clear();
    Response *shrunk = w.respond(1);
    ASSERT_NE(shrunk, nullptr);
    // One element now goes into a sequence that may have room for two. Its length has to drop to
    // 1, or a leftover of the last list would follow instance 2.
    EXPECT_EQ(items(shrunk->alive_instances), (std::vector<Item>{{2, 2, 2}}));
}

// The request needs an alive and a disposed list, and the first of them fails. By then the
// response sample is already taken, so the failure path has to put it back along with the
// unfinished list.
TEST(MemoryInstanceState, AFailedListFreesTheResponse) {
    Responding w;
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(1)), 0);
    EXPECT_EQ(w.write(kDispose, 2, t(2)), 0);
    // Set up before the countdown starts, so that nothing it allocates can use up the one failure.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // The alive list's element array is the first heap allocation.
    MOXOsapiHeap_setFailureCountdownI(1);
    int rc = -1;
    EXPECT_EQ(w.respond(0, &rc), nullptr);
    // Switched off before the checks, so that neither they nor later tests run with a countdown
    // still active.
    MOXOsapiHeap_setFailureCountdownI(0);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(log.count("alive instances changed since SN (0, 0) on session 0"), 1) << log.all();
    // respond() returned null, so held has nothing that could release these later; a count above 0
    // here would stay.
    EXPECT_EQ(inUse(w.h()->instanceStateResponseSamplePool), 0);
    EXPECT_EQ(inUse(w.h()->instanceUpdateDataSeqPool), 0);
}

TEST(MemoryInstanceState, CreationMakesTheThreePools) {
    Responding w;
    EXPECT_NE(w.h()->instanceUpdateDataPool, nullptr);
    EXPECT_NE(w.h()->instanceStateResponseSamplePool, nullptr);
    EXPECT_NE(w.h()->instanceUpdateDataSeqPool, nullptr);
    Driver d;
    Property off;
    // The default property leaves the responses off, and the pool is then not made at all instead
    // of being made empty.
    History plain(d, off.p);
    EXPECT_EQ(plain.h->instanceUpdateDataPool, nullptr);
}

// ---- retransformation ----

struct Retransforming {
    // calls counts from 0 and failAt is the index of the call that fails: 0 fails the first, 1 the
    // second, and -1 matches none.
    int calls = 0;
    int failAt = -1;
    // The data pointer of each call in order, which shows which payload or key was handed over.
    std::vector<void *> buffers;
};
// The callback is a plain function and cannot carry state, so its record lives here. Assign a
// fresh Retransforming before each call under test, or the old count shifts the index that failAt
// refers to.
Retransforming g_retransform;

// Records the buffer before deciding the result, so a failing call is counted too. The
// post-increment compares the call's own index: with failAt 1 the first call compares 0 and
// returns 0, the second compares 1 and returns 2.
int retransform(const PRESWriterHistoryDriverPluginCallbacks *, REDABuffer *data, const void *) {
    g_retransform.buffers.push_back(data->pointer);
    return g_retransform.calls++ == g_retransform.failAt ? 2 : 0;
}

// Samples and instances go through the same rows, since both hold one buffer per encapsulation and
// hand them over in index order.
TEST(MemoryInstanceState, RetransformOncePerEncapsulationStoppingAtTheFirstFailure) {
    Responding w([](Property &p) { p.p.encapsulationCount = 2; });
    // The history already exists at this point, so the replacement goes into its own callback
    // record as well as into the driver's.
    w.d.record.retransformSerializedData = retransform;
    w.h()->callbacks.retransformSerializedData = retransform;
    EXPECT_EQ(w.write(kMemoryInstanceStateWrite, 1, t(1)), 0);
    WhSample *sample = nullptr;
    const REDASequenceNumber one = snFromInt64(1);
    WriterHistorySessionManager_findSampleBySn(w.h()->sessionManager, &sample, &one, 0, nullptr);
    ASSERT_NE(sample, nullptr);
    struct Row {
        int failAt;
        int result;
        int calls;
    };
    // A row is failAt, the expected result and the expected number of calls. With two
    // encapsulations a run without failure makes 2 calls, a failure at index 0 stops after 1, and
    // one at index 1 stops after 2.
    for (const Row &row : {Row{-1, 0, 2}, Row{0, 2, 1}, Row{1, 2, 2}}) {
        g_retransform = Retransforming{};
        g_retransform.failAt = row.failAt;
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(w.pl()->retransformSample(w.pl(), sample, w.h(), nullptr), row.result);
        EXPECT_EQ(g_retransform.calls, row.calls);
        EXPECT_EQ(log.count("retransform serialized data"), row.result == 0 ? 0 : 1);
        // A run that stopped at index 0 recorded one buffer, so reading buffers[1] is valid only
        // in the row without a failure.
        if (row.failAt == -1) {
            EXPECT_EQ(g_retransform.buffers[0],
                      sample->generatorSample.serializedData[0].buffer.pointer);
            EXPECT_EQ(g_retransform.buffers[1],
                      sample->generatorSample.serializedData[1].buffer.pointer);
        }
        // Reset between the two plugin calls, because failAt counts from the start of one call.
        g_retransform = Retransforming{};
        g_retransform.failAt = row.failAt;
        WhInstance *instance = w.hist->find(key(1));
        EXPECT_EQ(w.pl()->retransformInstance(w.pl(), &instance->base, w.h(), nullptr), row.result);
        EXPECT_EQ(g_retransform.calls, row.calls);
        if (row.failAt == -1) {
            EXPECT_EQ(g_retransform.buffers[1], instance->base.keyData[1].pointer);
        }
    }
    // Without encapsulations there is nothing to call.
    w.h()->_property.encapsulationCount = 0;
    g_retransform = Retransforming{};
    EXPECT_EQ(w.pl()->retransformSample(w.pl(), sample, w.h(), nullptr), 0);
    EXPECT_EQ(g_retransform.calls, 0);
    // Restored so that the teardown of w runs with the count the history was built with.
    w.h()->_property.encapsulationCount = 2;
}

} // namespace
