// Repairs, topic queries, key revisions and the plugin forwarders of the
// writer history driver over the recording plugin.
#include <sstream>
#include <string>
#include <utility>

#include "commend/commend_filterStatus.h"
#include "osapi/osapi_context.h"
#include "participant/ParticipantSecurityI.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "support/logCapture.h"
#include "writerHistoryDriverBatchFixture.h"
#include "writer_history/writer_history_instanceState.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

// The participant's key revisions, as its key revision operations leave
// them.
struct Revisions {
    // The latest revision goes into the record behind securityPlugins, while the active revision
    // and the reliable-writer mark go into the participant itself, so the two can be set apart.
    // The object has no destructor that undoes this: the values stay for as long as the
    // participant does, which is why the tests pair each Revisions with a Security of their own.
    Revisions(PRESParticipant *participant, uint32_t latest, uint32_t active,
              int reliableProtected) {
        pavo::pres::participant::setSecurityWordHalf(participant->securityPlugins, 13, true,
                                                     static_cast<int32_t>(latest));
        participant->activeKeyRevision = active;
        participant->reliablePayloadProtectedWriter = reliableProtected;
    }
};

// Samples the plugin walks and retransforms.
struct Walk {
    // The plugin's slots are plain function pointers, so the lambdas below cannot capture and keep
    // their state in statics instead. That state outlives a test: a test that walks samples calls
    // install first, then fills samples. The pointers are not owned, so what they refer to has to
    // live as long as the driver may walk it.
    static inline std::vector<PAVO_WriterHistory_Sample *> samples;
    static inline size_t next = 0;
    static inline std::vector<int64_t> retransformed;
    // Counts successful renewals, not calls or sequence numbers: with failAt 2 the first two
    // samples succeed and the third fails. A size is never negative, so -1 lets every renewal
    // through. Clearing retransformed starts the count again.
    static inline int failAt = -1;
    static void install(FakeHistoryPlugin &p) {
        samples.clear();
        retransformed.clear();
        failAt = -1;
        // Stands on the first sample whose number is not below from; a null from starts at the
        // first one. With samples 1 to 6 and from 3, next becomes 2, the index of sample 3. This
        // scan needs samples in ascending order of sequence number.
        p.plugin.beginSampleIteration = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                           int32_t, const REDASequenceNumber *from) {
            next = 0;
            while (from != nullptr && next < samples.size() &&
                   REDASequenceNumber_compare(&samples[next]->generatorSample.sn, from) < 0) {
                ++next;
            }
            return FakeHistoryPlugin::answer("beginSampleIteration");
        };
        // The end of the walk is a null sample with an ordinary return code, not a code of its
        // own. The call goes through answer rather than returning 0, because the query iterator
        // test compares plugin.calls for this slot to see whether a peeked sample was fetched
        // twice.
        p.plugin.nextSample = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Sample **s,
                                 PAVO_WriterHistory_Handle, int32_t) {
            *s = next < samples.size() ? samples[next++] : nullptr;
            return FakeHistoryPlugin::answer("nextSample");
        };
        p.plugin.endSampleIteration = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                         int32_t) { return 0; };
        p.plugin.retransformSample = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Sample *s,
                                        PAVO_WriterHistory_Handle, REDAWorker *) {
            // The check comes before the record is made, so a sample whose renewal fails does not
            // appear in retransformed and the size stays at failAt. A repeated attempt therefore
            // fails as well until the test changes failAt or clears the vector.
            if (static_cast<int>(retransformed.size()) == failAt) {
                return 2;
            }
            retransformed.push_back(v(s->generatorSample.sn));
            return 0;
        };
    }
};

// A protected sample whose payload leads with revision.
struct ProtectedSample {
    PAVO_WriterHistory_Sample sample{};
    MIGGeneratorSerializedData entry{};
    unsigned char payload[8] = {};
    // The sample points to entry and entry points to payload, both inside this object. A copied or
    // moved ProtectedSample would still refer to the storage of the one it came from, so a test
    // that needs several holds them through unique_ptr instead of by value in a vector.
    ProtectedSample(int64_t number, uint32_t revision) {
        sample.generatorSample.sn = sn(number);
        sample.generatorSample.flags = 0x04;
        sample.generatorSample.serializedData = &entry;
        entry.encapsulationId = 1;
        setRevision(revision);
        entry.buffer = REDABuffer{8, reinterpret_cast<char *>(payload)};
    }
    // Writes the low 24 bits, most significant byte first: 5 becomes 00 00 05 and 0xFFFFF0 becomes
    // FF FF F0. Higher bits are dropped, and the five bytes after the revision are left as they
    // were.
    void setRevision(uint32_t revision) {
        payload[0] = static_cast<unsigned char>(revision >> 16);
        payload[1] = static_cast<unsigned char>(revision >> 8);
        payload[2] = static_cast<unsigned char>(revision);
    }
};

// In an interval the revision is a whole 32-bit number in the byte order of the host, unlike the
// 24 big-endian bytes at the head of a payload. Copying with memcpy asks nothing of the alignment
// of userData. The interval must not be null.
uint32_t revisionOf(const REDASequenceNumberInterval *i) {
    uint32_t r = 0;
    std::memcpy(&r, i->userData, 4);
    return r;
}

} // namespace

// Takes one reader's request through the outcomes in turn on a single driver: no sample, a failing
// history, a sample without a reader index, a stored filter result, and an evaluation that cannot
// be done. Each step builds on the state the last one left in plugin.samples[0] and status, so the
// order matters.
TEST(WriterHistoryDriverRepair, RequestDataFindsFiltersAndHandsOut) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    PAVO_WriterHistory_Sample *out = nullptr;
    int found = -1;
    COMMENDFilterStatus status{};
    ASSERT_EQ(COMMENDFilterStatus_init(&status, 32), 1);
    const REDASequenceNumber one = sn(1);
    // No such sample for the reader: success without a sample.
    plugin.codes["findSample"] = PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
    EXPECT_EQ(PRESWriterHistoryDriver_requestData(d.get(), &out, &found, nullptr, nullptr, nullptr,
                                                  nullptr, &one, nullptr, nullptr, 3, &status,
                                                  nullptr, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(out, nullptr);
    // A code other than NO_SAMPLE makes the request itself fail. The two have to stay apart: a
    // reader asking for a sample that is gone is an ordinary event with result 1 and found 0,
    // while a failing history gives result 0.
    plugin.codes["findSample"] = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_requestData(d.get(), &out, &found, nullptr, nullptr, nullptr,
                                                  nullptr, &one, nullptr, nullptr, 3, &status,
                                                  nullptr, 0, nullptr, nullptr),
              0);
    // Index 0x7fffffff touches no status.
    plugin.codes.erase("findSample");
    plugin.samples[0].generatorSample.flags = 0x04;
    (void)COMMENDFilterStatus_init(&plugin.samples[0].filterStatus, 32);
    // The masks are compared with this copy after the call. The sample below has a filter status
    // of its own, so a request that merged it into the caller's status in spite of the index would
    // show up here.
    const COMMENDFilterStatus before = status;
    EXPECT_EQ(PRESWriterHistoryDriver_requestData(d.get(), &out, &found, nullptr, nullptr, nullptr,
                                                  nullptr, &one, nullptr, nullptr, 0x7fffffff,
                                                  &status, nullptr, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out, &plugin.samples[0]);
    EXPECT_EQ(status.droppedMask, before.droppedMask);
    EXPECT_EQ(status.invalidMask, before.invalidMask);
    // A stored valid result is copied without evaluating.
    plugin.samples[0].filterStatus.invalidMask &= ~(1u << 3);
    // Index 3 now has a stored verdict, its invalid bit clear and its dropped bit set. The request
    // that follows passes no policy at all, so there is nothing to evaluate with and the dropped
    // bit in the caller's status can come only from the sample.
    plugin.samples[0].filterStatus.droppedMask |= 1u << 3;
    EXPECT_EQ(PRESWriterHistoryDriver_requestData(d.get(), &out, &found, nullptr, nullptr, nullptr,
                                                  nullptr, &one, nullptr, nullptr, 3, &status,
                                                  nullptr, 0, nullptr, nullptr),
              1);
    EXPECT_NE(status.droppedMask & (1u << 3), 0u);
    // A failing evaluation marks the index invalid and still hands out.
    plugin.samples[0].filterStatus.invalidMask |= 1u << 5;
    // The policy says that it evaluates serialized data but names no function for it, and the
    // listener's data request is taken away as well. Together with the two driver fields set
    // below, this leaves no way to reach a verdict for index 5.
    PRESWriterHistoryDriverFilterPolicy policy{};
    policy.canEvaluateSerialized = 1;
    in.listener.record.onDataRequest = nullptr;
    LogCapture log(PRESLog_setBitmaps);
    d->filterOnSerializedOnly = 1;
    d->hasCdrEncapsulation = 0;
    EXPECT_EQ(PRESWriterHistoryDriver_requestData(d.get(), &out, &found, nullptr, nullptr, nullptr,
                                                  nullptr, &one, nullptr, nullptr, 5, &status,
                                                  &policy, 0, nullptr, nullptr),
              1);
    // A filter that cannot be evaluated must not cost the reader its sample: the request succeeds
    // and hands it out, the stored bit for index 5 stays invalid so that no verdict is read from
    // it later, and the log tells of the failure.
    EXPECT_EQ(found, 1);
    EXPECT_NE(plugin.samples[0].filterStatus.invalidMask & (1u << 5), 0u);
    EXPECT_TRUE(log.contains("evaluate filter")) << log.all();
}

// The request and the loan's return the writer sample listener makes in line
// answer as the driver's operations: the history's codes, what is logged,
// the waiters served when the return changed the counts.
TEST(WriterHistoryDriverRepair, TheInLineRequestAndLoanReturnAnswerAsTheDriversOperations) {
    struct Request {
        const char *name;
        int code;
        int result, found;
    };
    // Each row gives the history's code, then the result and found expected for it. The middle row
    // is the one that parts a plain error check from the right handling: its code is not 0, yet
    // the request succeeds and hands out nothing.
    const Request requests[] = {
        {"a sample", 0, 1, 1},
        {"none for the reader", PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE, 1, 0},
        {"a failure", 2, 0, 0},
    };
    struct Return {
        const char *name;
        int code, changed;
        size_t served;
    };
    // The last row sets the changed mark together with a failing code. The code decides: a refused
    // return serves no waiter even though the history reported changed counts.
    const Return returns[] = {
        {"counts changed", 0, 1, 1},
        {"nothing changed", 0, 0, 0},
        {"refused", 2, 1, 0},
    };
    // Both forms run over the same two tables, with a new plugin and driver for each row, so the
    // call counts start from nothing and an expectation of exactly 1 holds for the one call made.
    for (const bool inLine : {false, true}) {
        const char *form = inLine ? "in line" : "driver";
        for (const Request &r : requests) {
            FakeType type;
            FakeHistoryPlugin plugin;
            DriverInputs in;
            DriverPtr d(in.make(type, &plugin.plugin));
            ASSERT_NE(d.get(), nullptr);
            plugin.codes["findSample"] = r.code;
            // Starts at a sample that is neither null nor the one the history hands out. Both
            // expected outcomes, &plugin.samples[0] and null, therefore have to be written by the
            // request and cannot be left over from here.
            PAVO_WriterHistory_Sample *out = &plugin.samples[1];
            int found = -1;
            const REDASequenceNumber one = sn(1);
            LogCapture log(PRESLog_setBitmaps);
            // The in-line form has no parameters for a reader index, a filter status or a policy.
            // To ask the same of the driver's operation, the other branch passes index 0x7fffffff,
            // which touches no status, with a null status and a null policy.
            const int result =
                inLine ? pavo::pres::whd::requestLoan(d.get(), &out, &found, nullptr, nullptr,
                                                      nullptr, nullptr, &one, nullptr, nullptr, 0,
                                                      nullptr, nullptr)
                       : PRESWriterHistoryDriver_requestData(
                             d.get(), &out, &found, nullptr, nullptr, nullptr, nullptr, &one,
                             nullptr, nullptr, 0x7fffffff, nullptr, nullptr, 0, nullptr, nullptr);
            EXPECT_EQ(result, r.result) << form << ": " << r.name;
            EXPECT_EQ(found, r.found) << form << ": " << r.name;
            EXPECT_EQ(out, r.found != 0 ? &plugin.samples[0] : nullptr) << form << ": " << r.name;
            EXPECT_EQ(plugin.calls["findSample"], 1) << form << ": " << r.name;
            // The message belongs to a failure alone. A request that ends without a sample for the
            // reader has result 1 and must leave the log without it.
            EXPECT_EQ(log.contains("FAILED TO FIND"), r.result == 0)
                << form << ": " << r.name << log.all("\n");
        }
        for (const Return &r : returns) {
            FakeType type;
            FakeHistoryPlugin plugin;
            DriverInputs in;
            DriverPtr d(in.make(type, &plugin.plugin));
            ASSERT_NE(d.get(), nullptr);
            plugin.codes["returnSampleLoan"] = r.code;
            plugin.changed = r.changed;
            std::vector<char> woken;
            Waiter a(&woken, 'A');
            unsigned char params[32] = {};
            // One waiter is enough to see whether the return serves anyone: each time it is woken
            // it adds a character to woken, so the size is 1 when it was served once and 0 when it
            // was not.
            ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &a.listener, params), 1);
            LogCapture log(PRESLog_setBitmaps);
            if (inLine) {
                pavo::pres::whd::returnLoan(d.get(), &plugin.samples[0], nullptr, nullptr);
            } else {
                PRESWriterHistoryDriver_finish(d.get(), &plugin.samples[0], nullptr, nullptr);
            }
            EXPECT_EQ(plugin.calls["returnSampleLoan"], 1) << form << ": " << r.name;
            EXPECT_EQ(woken.size(), r.served) << form << ": " << r.name;
            EXPECT_EQ(log.contains("FAILED TO RETURN"), r.code != 0)
                << form << ": " << r.name << log.all("\n");
            // The waiter is a local that goes out of scope before the driver does, so its request
            // is taken back here whether or not it was served. Without this the driver could still
            // hold the address of a listener that is gone.
            PRESWriterHistoryDriver_removeUnblockRequest(d.get(), &a.listener, params);
        }
    }
}

// The history's first and next available numbers of the session come out
// of a repair request unchanged, also when it has no such sample, so that
// the caller can send a GAP for what is missing.
struct WriterHistoryDriverRepairOver : OverRealPlugins {};

TEST_P(WriterHistoryDriverRepairOver, RequestDataHandsOutWhatTheHistoryHolds) {
    // The parameter picks the history: true is the database one, false the in-memory one. The use
    // call below then fits the inputs to that history, so it has to come before the driver is
    // made.
    RealPlugin memory(GetParam());
    FakeType type;
    DriverInputs in;
    memory.use(in);
    in.property.reliabilityKind = 2; // unacknowledged samples stay
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    struct Case {
        const char *name;
        int written; // samples in the history before the request
        int64_t requested;
        int32_t session;
        int result, found;
        int64_t first, next, firstVirtual, nextVirtual; // -1: left as they were
        // The database history gives the number to ask for next (the
        // following sample, or the writer's next number) where the
        // in-memory one gives the last available number.
        int64_t databaseNext;
    };
    // One driver serves all rows, so the second column is a running total that must not fall from
    // row to row; the empty history has to come first. After three writes, asking for 2 gives next
    // 3 in both histories, since 3 is the last number and also the one after 2. Asking for 3 parts
    // them: 3 in memory, 4 in the database.
    const Case cases[] = {
        {"empty history", 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
        {"a sample in the middle", 3, 2, 0, 1, 1, 1, 3, 1, 3, 3},
        {"the last sample", 3, 3, 0, 1, 1, 1, 3, 1, 3, 4},
        {"above the last sample", 3, 7, 0, 1, 0, 1, 3, 1, 3, 4},
        {"no such session", 3, 1, 5, 0, 0, -1, -1, -1, -1, -1},
    };
    // A number far from anything this test writes. An out parameter that still equals it after the
    // call was not written, which is what the row with the unknown session expects of all four.
    const REDASequenceNumber untouched{0x7777, 0x7777};
    const MOXNtpTime now{1, 0};
    int written = 0;
    for (const Case &c : cases) {
        if (memory.database && c.session != 0) {
            continue; // one session, whose number the database history does not read
        }
        const int64_t next = memory.database ? c.databaseNext : c.next;
        // The counter lives outside the loop over the cases, so only the samples still lacking are
        // written: three before the second row and none after that. Key k is the k-th write and so
        // gets sequence number k.
        for (int reason = 0; written < c.written; ++written) {
            ASSERT_EQ(write(d.get(), static_cast<uint32_t>(written + 1), &reason), 1) << c.name;
        }
        // The request has to overwrite this pointer with null when it finds nothing, also when it
        // fails. Starting from a null pointer would hide a request that left it alone.
        PAVO_WriterHistory_Sample stale{};
        PAVO_WriterHistory_Sample *out = &stale;
        int found = -1;
        REDASequenceNumber first = untouched, nextOut = untouched, firstVirtual = untouched,
                           nextVirtual = untouched;
        const REDASequenceNumber requested = sn(c.requested);
        EXPECT_EQ(PRESWriterHistoryDriver_requestData(d.get(), &out, &found, &first, &nextOut,
                                                      &firstVirtual, &nextVirtual, &requested,
                                                      nullptr, &now, 0x7fffffff, nullptr, nullptr,
                                                      c.session, nullptr, nullptr),
                  c.result)
            << c.name;
        EXPECT_EQ(found, c.found) << c.name;
        ASSERT_EQ(out != nullptr, c.found == 1) << c.name;
        if (out != nullptr) {
            EXPECT_EQ(v(out->generatorSample.sn), c.requested) << c.name;
            // A sample that was handed out is on loan, and finish gives it back. The later rows
            // ask the same driver again, so no loan is carried from one row to the next.
            PRESWriterHistoryDriver_finish(d.get(), out, &now, nullptr);
        }
        // A negative expectation means that the value must still be the untouched one; any other
        // is compared as a number. Comparing both halves against untouched avoids turning the
        // marker into a number that could be mistaken for a real one.
        const auto expect = [&](const REDASequenceNumber &got, int64_t want) {
            return want < 0 ? REDASequenceNumber_compare(&got, &untouched) == 0 : v(got) == want;
        };
        EXPECT_TRUE(expect(first, c.first)) << c.name << ": " << v(first);
        EXPECT_TRUE(expect(nextOut, next)) << c.name << ": " << v(nextOut);
        EXPECT_TRUE(expect(firstVirtual, c.firstVirtual)) << c.name << ": " << v(firstVirtual);
        // The database gives the number to ask for next for the virtual numbers too, so both
        // columns share databaseNext there. In memory the virtual number has a column of its own.
        EXPECT_TRUE(expect(nextVirtual, memory.database ? next : c.nextVirtual))
            << c.name << ": " << v(nextVirtual);
    }
}

// A late joiner of a durable writer walks what the history keeps: every
// sample, acknowledged or not, once and in order.
TEST_P(WriterHistoryDriverRepairOver, ALateJoinerWalksEverythingTheHistoryKeeps) {
    RealPlugin plugin(GetParam());
    FakeType type;
    DriverInputs in;
    plugin.use(in);
    // These three settings make the history keep what it was given: unacknowledged samples stay,
    // the history is keep-all, and acknowledged samples stay too. Without the last one samples 1
    // and 2 could be gone after the acknowledgment below, and the walk would start later.
    in.property.reliabilityKind = 2;
    in.property.historyKind = 1;
    in.property.keepAcknowledgedSamples = 1;
    DriverPtr d(in.make(type, plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    for (uint32_t k = 1; k <= 4; ++k) {
        ASSERT_EQ(write(d.get(), k, &reason), 1) << k;
    }
    const REDASequenceNumber three = sn(3);
    // With 3 as the first unacknowledged number, samples 1 and 2 count as acknowledged while 3 and
    // 4 do not. The walk then has to hand out both sorts.
    ASSERT_EQ(PRESWriterHistoryDriver_changeFirstUnackedSn(d.get(), nullptr, &three, 0, nullptr, 0,
                                                           nullptr, nullptr),
              1);
    // A query that takes everything, evaluated on the stored bytes.
    d->filterOnSerializedOnly = 1;
    PRESWriterHistoryDriverFilterPolicy all{};
    all.canEvaluateSerialized = 1;
    all.evaluateOnSerialized = [](int32_t, void *, void *, MOXCdrStream *,
                                  const PRESFilterSampleInfo *) { return 1; };
    PRESWriterHistoryQueryIterator it{};
    ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &it, &all, 1, 0, 0, nullptr), 1);
    ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
    std::vector<int64_t> handed;
    PAVO_WriterHistory_Sample *s = nullptr;
    while (PRESWriterHistoryQueryIterator_next(&it, &s, nullptr) == 1 && s != nullptr) {
        handed.push_back(v(s->generatorSample.sn));
        // True once, since every turn of the loop adds one number. The write lands in the middle
        // of the open walk, which has no upper bound, so the in-memory history reaches sample 5
        // after 4.
        if (handed.size() == 2) {
            ASSERT_EQ(write(d.get(), 5, &reason), 1);
        }
    }
    // The database history reads a page of stored rows at once: a sample
    // written within the page's span is not seen by the open walk (the
    // writer sends it to the late joiner as a new sample anyway).
    EXPECT_EQ(handed, plugin.database ? (std::vector<int64_t>{1, 2, 3, 4})
                                      : (std::vector<int64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
    // A new walk sees it.
    PRESWriterHistoryQueryIterator again{};
    ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &again, &all, 1, 0, 0, nullptr),
              1);
    ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&again, nullptr), 1);
    handed.clear();
    while (PRESWriterHistoryQueryIterator_next(&again, &s, nullptr) == 1 && s != nullptr) {
        handed.push_back(v(s->generatorSample.sn));
    }
    EXPECT_EQ(handed, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&again, nullptr), 1);
}

// A query walk reads each stored payload in place and builds the filter's
// sample information only for a filter that reads it; over either history
// it hands out the same samples, and a walk resumed after its last sample
// goes on from there.
struct EvenKeys {
    // Filled by each evaluation in the order the walk makes them, with -1 for a sample information
    // whose sequence number is unknown. The vector thus shows both which payloads were evaluated
    // and whether the information was built for them. It is static because evaluate is reached
    // through a plain function pointer, and the test clears it for each turn.
    static inline std::vector<int64_t> seenSn;
    static int evaluate(int32_t, void *, void *, MOXCdrStream *s,
                        const PRESFilterSampleInfo *info) {
        seenSn.push_back(pavo::reda::snIsUnknown(info->sequenceNumber) ? -1
                                                                       : v(info->sequenceNumber));
        // The key is read straight from the stream, which must stand at the start of the payload's
        // first member. A payload that cannot be read counts as not passing.
        uint32_t key = 0;
        return MOXCdrStream_deserializeUnsignedLong(s, &key) && key % 2 == 0 ? 1 : 0;
    }
};
TEST_P(WriterHistoryDriverRepairOver, AQueryWalkFiltersInPlaceAndBuildsTheInfoOnlyWhenRead) {
    RealPlugin plugin(GetParam());
    FakeType type;
    DriverInputs in;
    plugin.use(in);
    in.property.reliabilityKind = 2;
    in.property.historyKind = 1;
    in.property.keepAcknowledgedSamples = 1;
    DriverPtr d(in.make(type, plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // The two histories take different paths: the in-memory one can be walked in one call, the
    // database one cannot. The check pins this down, so the equal results expected below really
    // come from two ways of walking.
    EXPECT_EQ(PAVO_WriterHistory_MemoryPlugin_walksInOneCall(plugin.plugin), GetParam() ? 0 : 1);
    int reason = 0;
    for (uint32_t k = 1; k <= 6; ++k) {
        ASSERT_EQ(write(d.get(), k, &reason), 1) << k;
    }
    d->filterOnSerializedOnly = 1;
    for (const int32_t unused : {0, 1}) {
        SCOPED_TRACE(unused);
        EvenKeys::seenSn.clear();
        PRESWriterHistoryDriverFilterPolicy even{};
        even.canEvaluateSerialized = 1;
        even.evaluateOnSerialized = EvenKeys::evaluate;
        // The only difference between the two turns. With 0 the filter must see the numbers 1 to
        // 6; with 1 it has declared that it does not read them, and the walk leaves them unknown,
        // six times -1.
        even.sampleInfoUnused = unused;
        PRESWriterHistoryQueryIterator it{};
        ASSERT_EQ(
            PRESWriterHistoryDriver_createQueryIterator(d.get(), &it, &even, 1, 1, 0, nullptr), 1);
        ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
        std::vector<int64_t> handed;
        PAVO_WriterHistory_Sample *s = nullptr;
        // The first call evaluates 1, which fails, and 2, which passes, and stops there. The
        // position is then 2, so the walk begun again after finish evaluates 3 to 6. That is why
        // the list below holds each number exactly once: a walk resumed too early would evaluate
        // some twice, one resumed too late would leave a gap.
        ASSERT_EQ(PRESWriterHistoryQueryIterator_next(&it, &s, nullptr), 1);
        ASSERT_NE(s, nullptr);
        handed.push_back(v(s->generatorSample.sn));
        ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
        // Resumed after the last sample handed out.
        ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
        while (PRESWriterHistoryQueryIterator_next(&it, &s, nullptr) == 1 && s != nullptr) {
            handed.push_back(v(s->generatorSample.sn));
        }
        ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
        EXPECT_EQ(handed, (std::vector<int64_t>{2, 4, 6}));
        EXPECT_EQ(EvenKeys::seenSn,
                  unused ? std::vector<int64_t>(6, -1) : (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    }
    // A policy naming its class's own evaluation: the walk calls it with the
    // class's words, never the hand-on.
    static int classObject = 0, handle = 0, classCalls = 0;
    classCalls = 0;
    PRESWriterHistoryDriverFilterPolicy direct{};
    direct.classWord = 77;
    direct.compiledData = &handle;
    direct.canEvaluateSerialized = 1;
    // Both evaluation functions are set, and the class's own has to win. This one reports a
    // failure when called and returns 0, so a walk that used it would also lose its samples.
    direct.evaluateOnSerialized = [](int32_t, void *, void *, MOXCdrStream *,
                                     const PRESFilterSampleInfo *) {
        ADD_FAILURE() << "the hand-on was called";
        return 0;
    };
    direct.classObject = &classObject;
    // Passes an odd key only if the context, the object and the handle arrive as the policy gave
    // them. A swapped or missing argument makes every evaluation return 0, and the list 1, 3, 5
    // below comes out empty.
    direct.classEvaluateOnSerialized = [](int32_t context, void *object, void *h,
                                          const void *sample, const void *) {
        ++classCalls;
        uint32_t key = 0;
        return context == 77 && object == &classObject && h == &handle &&
                       MOXCdrStream_deserializeUnsignedLong(
                           static_cast<MOXCdrStream *>(const_cast<void *>(sample)), &key) &&
                       key % 2 == 1
                   ? 1
                   : 0;
    };
    PRESWriterHistoryQueryIterator it{};
    ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &it, &direct, 1, 1, 0, nullptr),
              1);
    ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
    std::vector<int64_t> handed;
    PAVO_WriterHistory_Sample *s = nullptr;
    while (PRESWriterHistoryQueryIterator_next(&it, &s, nullptr) == 1 && s != nullptr) {
        handed.push_back(v(s->generatorSample.sn));
    }
    ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
    EXPECT_EQ(handed, (std::vector<int64_t>{1, 3, 5}));
    // One evaluation for each of the six stored payloads, those that fail included. More would
    // mean that a payload was evaluated again at the end of the walk.
    EXPECT_EQ(classCalls, 6);
}

namespace {
// Declared early because the walk over runs needs it before its definition further down. Unnamed
// namespaces in one source file are the same namespace, so the two declarations name one function.
int unregister(PRESWriterHistoryDriver *d, uint32_t key);
} // namespace

// A class that evaluates runs of stored payloads: the keys it passes, what
// its query does with a run, and every key its evaluations read, in order.
struct RunClass {
    // How query answers a run: it declines it, evaluates it whole, evaluates no more than its
    // first two payloads, or claims to have evaluated more payloads than the run holds. The walk
    // must come to the same samples with each of them.
    enum Runs { kDeclines, kWhole, kTwoAtMost, kOutOfRange };
    static inline uint32_t passEvery = 1;
    static inline Runs runs = kWhole;
    static inline std::vector<uint32_t> read;
    static inline int runCalls = 0;
    // The one place where a key is recorded, used for a single payload and for a run alike. The
    // two walks can therefore be compared by read: it shows a payload evaluated twice, left out or
    // taken out of order, even where the samples handed out are the same.
    static int evaluate(int32_t, void *, void *, const void *sample, const void *) {
        uint32_t key = 0;
        // An unreadable payload is turned down before it is recorded, so read holds only keys that
        // were really taken from a stream.
        if (!MOXCdrStream_deserializeUnsignedLong(
                static_cast<MOXCdrStream *>(const_cast<void *>(sample)), &key)) {
            return 0;
        }
        read.push_back(key);
        return key % passEvery == 0 ? 1 : 0;
    }
    static int query(int32_t context, void *object, void *handle, const void *q) {
        // The query comes as a pointer to const because the slot serves several kinds of query,
        // but a run also carries the answer back in evaluated and passed, so the const is cast
        // away. Any other kind, or a null query, is answered with 0 and is not counted.
        auto *run = static_cast<PRESContentFilterPayloadRun *>(const_cast<void *>(q));
        if (run == nullptr || run->kind != PRES_CONTENT_FILTER_QUERY_KIND_PAYLOAD_RUN) {
            return 0;
        }
        ++runCalls;
        switch (runs) {
        case kDeclines:
            return 0;
        // Works on a copy with a smaller count, so that the run's own count stays as the walk set
        // it and only the outcome is copied back. For a run of 5 the walk learns that at most 2
        // were evaluated and has to go on from the first one that was not.
        case kTwoAtMost: {
            PRESContentFilterPayloadRun part = *run;
            part.count = part.count < 2 ? part.count : 2;
            (void)PRESContentFilterPayloadRun_evaluate(&part, evaluate, context, object, handle);
            run->evaluated = part.evaluated;
            run->passed = part.passed;
            return 1;
        }
        // An answer that cannot be true: a run of 4 is reported as 5 evaluated. No payload was
        // read and passed was not set, so the walk must not take the answer as it stands, or its
        // reads and samples would differ from those of the walk without runs.
        case kOutOfRange:
            run->evaluated = run->count + 1;
            return 1;
        case kWhole:
            break;
        }
        return PRESContentFilterPayloadRun_evaluate(run, evaluate, context, object, handle);
    }
};

// A query walk whose class evaluates runs of stored payloads hands out the
// samples the walk evaluating one payload per call does, its class reading
// the same payloads in the same order, and leaves the iterator and the
// samples' loans as that walk does: over the filter's pass rates, the
// class's ways with a run, samples taken without their filter or passed
// over before it (instances not alive among them), a bound, and a walk
// resumed after its second sample.
TEST(WriterHistoryDriverRepair, AQueryWalkOverRunsOfPayloadsMatchesTheWalkOverEachPayload) {
    struct Case {
        const char *name;
        uint32_t passEvery;
        RunClass::Runs runs;
        bool bounded;
        std::vector<uint32_t> noData;            // keys whose samples carry no data
        std::vector<uint32_t> endOfSet;          // keys whose samples mark a coherent set's end
        std::vector<uint32_t> notInPlace;        // keys whose payload is not stored (taken)
        std::vector<uint32_t> refused;           // keys whose payload's header is refused
        // Written with the keys after the first 60, so 3 means 61, 62 and 63. None of them is a
        // multiple of 5, the rate of the rows that use this: such a sample evaluated by one walk
        // and not by the other shows in read, not in the samples handed out.
        uint32_t writtenAfterBegin;              // keys written once the walk began
        bool aliveOnly = true;                   // the walk passes over instances not alive
        std::vector<uint32_t> unregistered = {}; // keys unregistered before the walk
    };
    // The rates shape the runs: 1 ends a search at every sample, 7 passes 7, 14 and so on up to
    // 56, and 1000 lies above the 60 keys, so a search goes through everything and finds nothing.
    // The other rows put samples without a usable payload between those that have one, which
    // breaks the runs at uneven places.
    const Case cases[] = {
        {"every sample passes", 1, RunClass::kWhole, true, {}, {}, {}, {}, 0},
        {"one in seven", 7, RunClass::kWhole, true, {}, {}, {}, {}, 0},
        {"none passes", 1000, RunClass::kWhole, true, {}, {}, {}, {}, 0},
        {"one in five, unbounded", 5, RunClass::kWhole, false, {}, {}, {}, {}, 3},
        {"one in five, bounded, written after", 5, RunClass::kWhole, true, {}, {}, {}, {}, 3},
        {"class declines runs", 3, RunClass::kDeclines, true, {}, {}, {}, {}, 0},
        {"class stops after two", 9, RunClass::kTwoAtMost, true, {}, {}, {}, {}, 0},
        {"class answers out of range", 4, RunClass::kOutOfRange, true, {}, {}, {}, {}, 0},
        {"without data, set ends", 6, RunClass::kWhole, true, {3, 20}, {5, 6, 21}, {}, {}, 0},
        {"payloads not stored", 13, RunClass::kWhole, true, {}, {}, {2, 9, 10, 30}, {}, 0},
        {"a payload refused", 13, RunClass::kWhole, true, {}, {}, {}, {40}, 0},
        // Passes after 3, 3 payloads, then after 4 (the run of 3 the
        // steady period suggests passes none, the next one more), then 4.
        {"a steady period that lengthens", 4, RunClass::kWhole, true, {}, {2, 6}, {}, {}, 0},
        {"instances unregistered, alive only",
         3,
         RunClass::kWhole,
         true,
         {},
         {},
         {},
         {},
         0,
         true,
         {4, 9, 10}},
        {"instances unregistered, any state",
         3,
         RunClass::kWhole,
         true,
         {},
         {},
         {},
         {},
         0,
         false,
         {4, 9, 10}},
    };
    constexpr uint32_t kKeys = 60;
    // Everything a caller could notice of a walk: the samples, the iterator's position after each
    // step, the payloads the class read, the loans left on the samples, and the last return value.
    // Two walks count as equal when all five are.
    struct Outcome {
        std::vector<int64_t> handed;
        std::vector<int64_t> positions;
        std::vector<uint32_t> read;
        std::vector<int32_t> loans;
        int lastResult = 0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new history for each call, because the cases change flags, lengths and
        // registrations in the stored samples. Checks in here use EXPECT and an early return of
        // the outcome so far: an ASSERT returns without a value and does not fit a lambda that
        // returns an Outcome.
        auto walk = [&](bool runs) {
            Outcome o;
            RealPlugin plugin(false);
            FakeType type;
            DriverInputs in;
            plugin.use(in);
            in.property.reliabilityKind = 2;
            in.property.historyKind = 1;
            in.property.keepAcknowledgedSamples = 1;
            DriverPtr d(in.make(type, plugin.plugin));
            EXPECT_NE(d.get(), nullptr);
            if (d.get() == nullptr) {
                return o;
            }
            d->filterOnSerializedOnly = 1;
            int reason = 0;
            for (uint32_t k = 1; k <= kKeys; ++k) {
                EXPECT_EQ(write(d.get(), k, &reason), 1) << k;
            }
            // The stored samples, as a walk taking each finds them.
            std::vector<PAVO_WriterHistory_Sample *> stored;
            {
                // This helper walk asks for samples in any state and without a bound, so it meets
                // all 60. The pointers are kept beyond finish and used to alter the samples in
                // place, which relies on the history keeping every sample, as the properties above
                // ask of it.
                PRESWriterHistoryDriverFilterPolicy all{};
                all.canEvaluateSerialized = 1;
                all.evaluateOnSerialized = [](int32_t, void *, void *, MOXCdrStream *,
                                              const PRESFilterSampleInfo *) { return 1; };
                PRESWriterHistoryQueryIterator it{};
                EXPECT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &it, &all, 0, 0, 0,
                                                                      nullptr),
                          1);
                EXPECT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
                PAVO_WriterHistory_Sample *s = nullptr;
                while (PRESWriterHistoryQueryIterator_next(&it, &s, nullptr) == 1 && s != nullptr) {
                    stored.push_back(s);
                }
                EXPECT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
            }
            // The code below takes stored[k - 1] for key k. That holds only when nothing is
            // missing, hence the early return on any other size.
            EXPECT_EQ(stored.size(), kKeys);
            if (stored.size() != kKeys) {
                return o;
            }
            for (uint32_t k : c.noData) {
                stored[k - 1]->generatorSample.flags &= ~0x04;
            }
            for (uint32_t k : c.endOfSet) {
                stored[k - 1]->kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
            }
            // Without a stored payload the walk gives the sample to
            // evaluateFilter, which takes it (the listener lends no data);
            // an identifier of no plain CDR encapsulation it refuses.
            std::vector<int32_t> lengths;
            // Saves the lengths in the order of notInPlace, so that the loop near the end can put
            // each one back by the same index. They are restored before the driver and the plugin
            // go out of scope, and the history is torn down with the lengths it set itself.
            for (uint32_t k : c.notInPlace) {
                lengths.push_back(stored[k - 1]->generatorSample.serializedData[0].buffer.length);
                stored[k - 1]->generatorSample.serializedData[0].buffer.length = 0;
            }
            for (uint32_t k : c.refused) {
                stored[k - 1]->generatorSample.serializedData[0].buffer.pointer[1] = 0x04;
            }
            // Done after the samples were collected and changed but before the iterator exists, so
            // the walk under test meets instances that are already not alive. The same three keys
            // are walked once with the alive-only rule and once without it.
            for (uint32_t k : c.unregistered) {
                EXPECT_EQ(unregister(d.get(), k), 1) << k;
            }
            RunClass::passEvery = c.passEvery;
            RunClass::runs = c.runs;
            RunClass::read.clear();
            static int object = 0, handle = 0;
            PRESWriterHistoryDriverFilterPolicy policy{};
            policy.classWord = 5;
            policy.compiledData = &handle;
            policy.canEvaluateSerialized = 1;
            policy.sampleInfoUnused = 1;
            policy.evaluateOnSerialized = [](int32_t, void *, void *, MOXCdrStream *,
                                             const PRESFilterSampleInfo *) {
                ADD_FAILURE() << "the hand-on was called";
                return 0;
            };
            policy.classEvaluateOnSerialized = RunClass::evaluate;
            policy.classObject = &object;
            // The single difference between the two walks. With a null classQuery the walk has
            // just the function for one payload; with RunClass::query it may offer runs. All else
            // in the policy is the same, so any difference in the outcome comes from the runs.
            policy.classQuery = runs ? RunClass::query : nullptr;
            PRESWriterHistoryQueryIterator it{};
            EXPECT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &it, &policy,
                                                                  c.aliveOnly ? 1 : 0,
                                                                  c.bounded ? 1 : 0, 0, nullptr),
                      1);
            EXPECT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
            for (uint32_t k = 1; k <= c.writtenAfterBegin; ++k) {
                EXPECT_EQ(write(d.get(), kKeys + k, &reason), 1) << k;
            }
            // The first round stops after the second sample handed out, or at the end if there are
            // fewer; the second begins again from the iterator's position and goes to the end. A
            // walk that had read ahead in a run must not let that show in the position, or the
            // second round would start too late.
            for (int round = 0; round < 2; ++round) {
                PAVO_WriterHistory_Sample *s = nullptr;
                int hasNext = 0;
                // The result is stored inside the condition, so that after the loop lastResult
                // tells an ordinary end, 1 with a null sample, from a failed step.
                while ((o.lastResult = PRESWriterHistoryQueryIterator_nextAndHasNext(
                            &it, &s, &hasNext, nullptr)) == 1 &&
                       s != nullptr) {
                    o.handed.push_back(v(s->generatorSample.sn));
                    o.positions.push_back(v(it.position));
                    if (round == 0 && o.handed.size() == 2) {
                        break;
                    }
                }
                // Records where the iterator stands when the round is over. After the early stop
                // this repeats the position of the second sample; after a full walk it shows where
                // the end left it.
                o.positions.push_back(v(it.position));
                EXPECT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
                if (round == 0 && PRESWriterHistoryQueryIterator_begin(&it, nullptr) != 1) {
                    break;
                }
            }
            // Read after the walk was finished, when what it held has been given back. A loan
            // taken for a payload in a run and not returned would leave a higher count here than
            // in the other walk.
            for (PAVO_WriterHistory_Sample *s : stored) {
                o.loans.push_back(s->loanCount);
            }
            for (size_t i = 0; i < c.notInPlace.size(); ++i) {
                stored[c.notInPlace[i] - 1]->generatorSample.serializedData[0].buffer.length =
                    lengths[i];
            }
            o.read = RunClass::read;
            return o;
        };
        // Reset here and not inside walk, so that the count can be checked after each call. It
        // must be 0 without the query function and above 0 with it: the second check makes sure
        // that runs were really offered and that two equal walks of the same kind are not being
        // compared.
        RunClass::runCalls = 0;
        const Outcome each = walk(false);
        EXPECT_EQ(RunClass::runCalls, 0);
        const Outcome runs = walk(true);
        EXPECT_GT(RunClass::runCalls, 0);
        EXPECT_EQ(runs.handed, each.handed);
        EXPECT_EQ(runs.positions, each.positions);
        EXPECT_EQ(runs.read, each.read);
        EXPECT_EQ(runs.loans, each.loans);
        EXPECT_EQ(runs.lastResult, each.lastResult);
        // Equal outcomes say little if both are empty. Only a rate not below the 60 keys, here
        // 1000, may hand out nothing.
        EXPECT_FALSE(each.handed.empty() && c.passEvery < kKeys);
    }
}

// With the results kept in the samples, a second repair for the same reader
// reuses what the first found only when that one read the serialized data.
TEST(WriterHistoryDriverRepair, ASecondRepairReusesAResultFoundOnSerializedData) {
    struct Case {
        const char *name;
        bool serialized;
        int evaluations;
    };
    // The sample is requested twice in each row. On serialized data the first verdict is kept and
    // the second request reuses it, one evaluation in all; on the deserialized sample it is not
    // kept, so both requests evaluate.
    const Case cases[] = {{"serialized", true, 1}, {"deserialized", false, 2}};
    for (const Case &c : cases) {
        FakeType type;
        FakeHistoryPlugin plugin;
        DriverInputs in;
        in.property.keepFilterStatus = 1;
        in.property.maxRemoteReaderFilters = 64;
        in.property.filterOnSerializedOnlyDefault = c.serialized ? 1 : 0;
        static Sample lent{7};
        static int evaluations = 0;
        evaluations = 0;
        // Hands the driver a deserialized sample with key 7, the same key as in the payload.
        // Either path therefore reaches the same verdict, and the rows differ only in how often
        // they reach it.
        in.listener.record.onDataRequest = [](PRESWriterHistoryDriverListener *, const REDABuffer *,
                                              PRESWriterHistoryDriverListenerParam *) -> void * {
            return &lent;
        };
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr) << c.name;
        ASSERT_EQ(d->keepSampleFilterStatus, 1) << c.name;
        // Key 7 stored; the reader wants 9.
        MIGGeneratorSerializedData entry{};
        unsigned char payload[8] = {0, 1, 0, 0, 7, 0, 0, 0};
        entry.encapsulationId = 1;
        // In the other row the buffer stays empty, which leaves the driver no stored bytes to
        // filter; it has to ask the listener for the data.
        if (c.serialized) {
            entry.buffer = REDABuffer{8, reinterpret_cast<char *>(payload)};
        }
        PAVO_WriterHistory_Sample &stored = plugin.samples[0];
        stored.generatorSample.flags = 0x04 | 0x01;
        stored.generatorSample.serializedData = &entry;
        ASSERT_EQ(COMMENDFilterStatus_init(&stored.filterStatus, 64), 1) << c.name;
        static uint32_t wanted = 9;
        PRESWriterHistoryDriverFilterPolicy policy{};
        policy.compiledData = &wanted;
        policy.canEvaluateSerialized = 1;
        // Both functions raise the same counter and compare the key with the wanted 9, so 7 is
        // turned down on either path. The count can then be checked without knowing which of them
        // ran.
        policy.evaluate = [](int32_t, void *, void *w, const void *sample,
                             const PRESFilterSampleInfo *) {
            ++evaluations;
            return static_cast<int>(static_cast<const Sample *>(sample)->key ==
                                    *static_cast<uint32_t *>(w));
        };
        policy.evaluateOnSerialized = [](int32_t, void *, void *w, MOXCdrStream *s,
                                         const PRESFilterSampleInfo *) {
            ++evaluations;
            uint32_t key = 0;
            return static_cast<int>(MOXCdrStream_deserializeUnsignedLong(s, &key) &&
                                    key == *static_cast<uint32_t *>(w));
        };
        for (int repair = 0; repair < 2; ++repair) {
            // A new status for each request: the dropped bit checked below must have been set by
            // this very call, also by the second one, which does not evaluate in the serialized
            // row. A status made for 64 readers has an extension that finalize gives back.
            COMMENDFilterStatus status{};
            ASSERT_EQ(COMMENDFilterStatus_init(&status, 64), 1);
            PAVO_WriterHistory_Sample *out = nullptr;
            int found = 0;
            const REDASequenceNumber one = sn(1);
            EXPECT_EQ(PRESWriterHistoryDriver_requestData(
                          d.get(), &out, &found, nullptr, nullptr, nullptr, nullptr, &one, nullptr,
                          nullptr, 40, &status, &policy, 0, nullptr, nullptr),
                      1)
                << c.name;
            EXPECT_EQ(found, 1) << c.name;
            // Filtered out for index 40 (pair 1, bit 8), in the caller's status too.
            EXPECT_NE(status.extension[1].droppedMask & (1u << 8), 0u) << c.name << repair;
            EXPECT_NE(stored.filterStatus.extension[1].droppedMask & (1u << 8), 0u) << c.name;
            COMMENDFilterStatus_finalize(&status);
        }
        EXPECT_EQ(evaluations, c.evaluations) << c.name;
        // Only a result found on serialized data is stored as valid.
        EXPECT_EQ((stored.filterStatus.extension[1].invalidMask & (1u << 8)) == 0, c.serialized)
            << c.name;
        EXPECT_EQ(stored.filterStatus.extension[0].invalidMask, c.serialized ? 1u : 0u) << c.name;
        COMMENDFilterStatus_finalize(&stored.filterStatus);
    }
}

TEST(WriterHistoryDriverRepair, KeyRevisionDistancesDecideWhatIsRenewed) {
    struct Case {
        const char *name;
        int32_t depth;
        uint32_t latest, revision;
        int reliableProtected;
        bool renewed;
        bool renewalFails = false;
    };
    // The distance is latest minus revision: 5 - 3 is 2. Revisions start again after 0xFFFFF8
    // steps, so from 0xFFFFF0 to 2 it is 8 + 2 = 10, and from 0xFFFFF4 it is 4 + 2 = 6. The depth
    // is not itself the limit, since 10 is renewed at depth 16. Without a reliable protected
    // writer a distance of 2 is renewed that would otherwise stand.
    const Case cases[] = {
        {"distance 2 below depth 3 with a reliable protected writer", 3, 5, 3, 1, false},
        {"distance 2 without one", 3, 5, 3, 0, true},
        {"distance 0 without one", 3, 5, 5, 0, false},
        {"wrapped: distance 10", 16, 2, 0xFFFFF8 - 8, 1, true},
        {"wrapped: distance 6", 16, 2, 0xFFFFF8 - 4, 1, false},
        {"a failed renewal gives the loan back", 3, 5, 3, 0, false, true},
    };
    // Through the driver's request, and through the in-line one the writer
    // sample listener makes, which leaves a protected payload to the driver.
    for (const bool inLine : {false, true}) {
        for (const Case &c : cases) {
            Security security(c.depth);
            // The active revision equals the latest one here, so the two cannot be told apart in
            // this test: a renewed sample ends up with that number either way.
            Revisions revisions(security.participant.get(), c.latest, c.latest,
                                c.reliableProtected);
            FakeType type;
            FakeHistoryPlugin plugin;
            Walk::install(plugin);
            DriverInputs in;
            in.withSecurity = true;
            in.security = security.record();
            DriverPtr d(in.make(type, &plugin.plugin));
            ASSERT_NE(d.get(), nullptr) << c.name;
            ProtectedSample p(3, c.revision);
            // A shallow copy: the plugin's sample still refers to the entry and the payload inside
            // p. The driver reads the revision from those bytes, so p must live through the
            // request.
            plugin.samples[0] = p.sample;
            // With 0 the very first renewal fails. The history has already lent the sample at that
            // point, so the driver must give the loan back, return 0 and leave the caller with a
            // null pointer.
            Walk::failAt = c.renewalFails ? 0 : -1;
            PAVO_WriterHistory_Sample *out = nullptr;
            int found = 0;
            const REDASequenceNumber three = sn(3);
            EXPECT_EQ(inLine ? pavo::pres::whd::requestLoan(d.get(), &out, &found, nullptr, nullptr,
                                                            nullptr, nullptr, &three, nullptr,
                                                            nullptr, 0, nullptr, nullptr)
                             : PRESWriterHistoryDriver_requestData(
                                   d.get(), &out, &found, nullptr, nullptr, nullptr, nullptr,
                                   &three, nullptr, nullptr, 0x7fffffff, nullptr, nullptr, 0,
                                   nullptr, nullptr),
                      c.renewalFails ? 0 : 1)
                << c.name << (inLine ? " (in line)" : "");
            EXPECT_EQ(out != nullptr, !c.renewalFails) << c.name;
            EXPECT_EQ(plugin.calls["returnSampleLoan"], c.renewalFails ? 1 : 0) << c.name;
            EXPECT_EQ(Walk::retransformed.size(), c.renewed ? 1u : 0u) << c.name;
            if (c.renewed) {
                // A renewal has to be noted in the driver's list as well, not just done on the
                // sample. If the list kept the old revision or lacked the number, a later drop of
                // a revision would go by stale entries.
                REDASequenceNumberInterval *i =
                    REDASequenceNumberIntervalList_getFirstInterval(d->keyRevisionSampleSnList);
                ASSERT_NE(i, nullptr) << c.name;
                EXPECT_EQ(revisionOf(i), c.latest) << c.name;
            }
        }
    }
}

TEST(WriterHistoryDriverRepair, RetransformationRenewsEveryIntervalOfTheDroppedRevision) {
    Security security(4);
    Revisions revisions(security.participant.get(), 9, 9, 1);
    FakeType type;
    type.keyKind = 0; // samples only
    FakeHistoryPlugin plugin;
    Walk::install(plugin);
    DriverInputs in;
    in.withSecurity = true;
    in.security = security.record();
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    // Intervals 1-2 and 5 of revision 3, 3-4 of revision 4, 6 of revision 2.
    const uint32_t revisionOfSn[] = {0, 3, 3, 4, 4, 3, 2};
    std::vector<std::unique_ptr<ProtectedSample>> stored;
    for (int64_t n = 1; n <= 6; ++n) {
        stored.push_back(std::make_unique<ProtectedSample>(n, revisionOfSn[n]));
        Walk::samples.push_back(&stored.back()->sample);
        ASSERT_TRUE(
            pavo::pres::whd::assertKeyRevision(d->keyRevisionSampleSnList, sn(n), revisionOfSn[n]));
    }
    ASSERT_EQ(REDASequenceNumberIntervalList_getIntervalCount(d->keyRevisionSampleSnList), 4);
    // The oldest revision, 2, is not 3: the walk finds revision 3's two
    // intervals; a failure in the second leaves it as it was.
    Walk::failAt = 2;
    // Samples 1 and 2 are renewed and their interval moves to revision 9; then sample 5 is the
    // third renewal and fails. What was finished stays finished: the list reads 9, 4, 3, 2 and not
    // 3, 4, 3, 2, so a second attempt need not repeat the first interval.
    EXPECT_EQ(PRESWriterHistoryDriver_retransformInstancesAndSamples(d.get(), 3, nullptr), 0);
    EXPECT_EQ(Walk::retransformed, (std::vector<int64_t>{1, 2}));
    std::vector<uint32_t> seen;
    // The list itself remembers where the iteration stands, as getNextInterval takes only the
    // list. One iteration can run at a time, and starting another from inside the loop would move
    // this one.
    for (auto *i = REDASequenceNumberIntervalList_getFirstInterval(d->keyRevisionSampleSnList);
         i != nullptr;
         i = REDASequenceNumberIntervalList_getNextInterval(d->keyRevisionSampleSnList)) {
        seen.push_back(revisionOf(i));
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{9, 4, 3, 2}));
    Walk::failAt = -1;
    Walk::retransformed.clear();
    // The same request again, now without a failure. Only sample 5 still has revision 3, so it
    // alone is renewed; seeing 1 and 2 here would mean that the first attempt's work had been
    // lost.
    EXPECT_EQ(PRESWriterHistoryDriver_retransformInstancesAndSamples(d.get(), 3, nullptr), 1);
    EXPECT_EQ(Walk::retransformed, (std::vector<int64_t>{5}));
    // Revision 2 is the oldest: found by the first-expired search.
    Walk::retransformed.clear();
    EXPECT_EQ(PRESWriterHistoryDriver_retransformInstancesAndSamples(d.get(), 2, nullptr), 1);
    EXPECT_EQ(Walk::retransformed, (std::vector<int64_t>{6}));
    for (auto *i = REDASequenceNumberIntervalList_getFirstInterval(d->keyRevisionSampleSnList);
         i != nullptr;
         i = REDASequenceNumberIntervalList_getNextInterval(d->keyRevisionSampleSnList)) {
        EXPECT_NE(revisionOf(i), 3u);
        EXPECT_NE(revisionOf(i), 2u);
    }
}

// Instance keys of the dropped revision are protected again the same way,
// by key-revision number; unregistered instances are passed over.
TEST(WriterHistoryDriverRepair, RetransformationRenewsTheKeysOfTheDroppedRevision) {
    Security security(4);
    Revisions revisions(security.participant.get(), 9, 9, 1);
    FakeType type; // keyed
    FakeHistoryPlugin plugin;
    Walk::install(plugin); // no samples
    // Static for the slots below, like the other state of this test. The elements are set anew
    // further down, since a static vector is built just once per process.
    static std::vector<PAVO_WriterHistory_Instance> instances(5);
    static size_t next = 0;
    static std::vector<int64_t> renewed;
    static int failAt = -1;
    renewed.clear();
    // Works like the sample walk's start but over instance numbers, and reads from without a
    // check, so the driver has to pass a number. The instances must be in ascending order of
    // instanceSn, which the loop below sees to.
    plugin.plugin.beginInstanceIterationBySn = [](PAVO_WriterHistory_Plugin *,
                                                  PAVO_WriterHistory_Handle, const void *from) {
        next = 0;
        while (next < instances.size() &&
               v(instances[next].instanceSn) < v(*static_cast<const REDASequenceNumber *>(from))) {
            ++next;
        }
        return 0;
    };
    plugin.plugin.nextInstanceBySn = [](PAVO_WriterHistory_Plugin *,
                                        PAVO_WriterHistory_Instance **i,
                                        PAVO_WriterHistory_Handle) {
        *i = next < instances.size() ? &instances[next++] : nullptr;
        return 0;
    };
    plugin.plugin.endInstanceIterationBySn = [](PAVO_WriterHistory_Plugin *,
                                                PAVO_WriterHistory_Handle) { return 0; };
    plugin.plugin.retransformInstance = [](PAVO_WriterHistory_Plugin *,
                                           PAVO_WriterHistory_Instance *i,
                                           PAVO_WriterHistory_Handle, REDAWorker *) {
        // The same counting as in Walk: a failing renewal is not recorded, so failAt 1 lets one
        // instance through and fails on the next registered one.
        if (static_cast<int>(renewed.size()) == failAt) {
            return 2;
        }
        renewed.push_back(v(i->instanceSn));
        return 0;
    };
    DriverInputs in;
    in.withSecurity = true;
    in.security = security.record();
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    ASSERT_NE(d->keyRevisionInstanceSnList, nullptr);
    // Instances 1-2 and 5 of revision 3 (2 unregistered), 3-4 of revision 4.
    const uint32_t revisionOfSn[] = {0, 3, 3, 4, 4, 3};
    for (int64_t n = 1; n <= 5; ++n) {
        instances[n - 1] = PAVO_WriterHistory_Instance{};
        instances[n - 1].instanceSn = sn(n);
        // Instance 2 shares the first interval with instance 1 but is not registered. The interval
        // has to move to the new revision although only one of its two keys is renewed, or it
        // would be found again and again for a key that nobody renews.
        instances[n - 1].registered = n == 2 ? 0 : 1;
        ASSERT_TRUE(pavo::pres::whd::assertKeyRevision(d->keyRevisionInstanceSnList, sn(n),
                                                       revisionOfSn[n]));
    }
    auto revisionsLeft = [&]() {
        std::vector<uint32_t> seen;
        for (auto *i =
                 REDASequenceNumberIntervalList_getFirstInterval(d->keyRevisionInstanceSnList);
             i != nullptr;
             i = REDASequenceNumberIntervalList_getNextInterval(d->keyRevisionInstanceSnList)) {
            seen.push_back(revisionOf(i));
        }
        return seen;
    };
    // Revision 3 is the oldest: its intervals come from the first-expired
    // search, in either order. A failure in the second leaves it as it was.
    failAt = 1;
    // Beginning with 1-2, the walk renews 1, passes over 2 and fails on 5, leaving 9, 4, 3.
    // Beginning with 5, it renews 5 and fails on 1, leaving 3, 4, 9. Both are right, as the search
    // for the oldest revision promises no order among equals.
    EXPECT_EQ(PRESWriterHistoryDriver_retransformInstancesAndSamples(d.get(), 3, nullptr), 0);
    ASSERT_EQ(renewed.size(), 1u);
    const int64_t firstHandled = renewed[0];
    EXPECT_TRUE(firstHandled == 1 || firstHandled == 5) << firstHandled;
    EXPECT_EQ(revisionsLeft(), firstHandled == 1 ? (std::vector<uint32_t>{9, 4, 3})
                                                 : (std::vector<uint32_t>{3, 4, 9}));
    failAt = -1;
    renewed.clear();
    // The second attempt renews just the interval that the first one left, whichever it was, and
    // both orders meet in the same list: 9, 4, 9.
    EXPECT_EQ(PRESWriterHistoryDriver_retransformInstancesAndSamples(d.get(), 3, nullptr), 1);
    EXPECT_EQ(renewed, (std::vector<int64_t>{firstHandled == 1 ? 5 : 1}));
    EXPECT_EQ(revisionsLeft(), (std::vector<uint32_t>{9, 4, 9}));
    EXPECT_EQ(Walk::retransformed.size(), 0u);
    // Dropping the active revision itself renews nothing (and ends).
    renewed.clear();
    // The intervals at revision 9 match what is dropped, and a renewal to the active revision
    // would leave them at 9, matching still. The operation has to see this beforehand and return
    // success without touching them.
    EXPECT_EQ(PRESWriterHistoryDriver_retransformInstancesAndSamples(d.get(), 9, nullptr), 1);
    EXPECT_TRUE(renewed.empty());
}

TEST(WriterHistoryDriverRepair, ADurableHistorysTokensAreRestoredAndGivenBack) {
    struct Case {
        const char *name;
        int32_t tokenCount;
        int32_t stateLength;
        int32_t depth;
        int decodeResult, setResult;
        bool created;
    };
    // A state length of -1 stands for no stored state and 0 for one that is there but empty; both
    // can be restored. Tokens that cannot be decoded or set, or that are lacking although the data
    // is protected, must stop the driver from being made.
    const Case cases[] = {
        {"tokens, no state, no key revision", 1, -1, 0, 1, 1, true},
        {"tokens and an empty state", 1, 0, 4, 1, 1, true},
        {"tokens not decoded", 1, -1, 0, 0, 1, false},
        {"tokens not set", 1, -1, 0, 1, 0, false},
        {"no tokens with protection", 0, -1, 0, 1, 1, false},
    };
    for (const Case &c : cases) {
        Security security(c.depth);
        security.plugins.setResult(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_LOCAL_STATE,
                                   c.decodeResult);
        security.plugins.setResult(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SET_CRYPTO_TOKENS,
                                   c.setResult);
        FakeType type;
        // Made before the driver, since stored tokens are read while the driver is created. The
        // count and the state length of the row are therefore set on the plugin first.
        FakeHistoryPlugin plugin(true);
        plugin.storedTokens.tokenCount = c.tokenCount;
        plugin.storedTokens.keyRevisionState.length = c.stateLength;
        DriverInputs in;
        in.withSecurity = true;
        in.security = security.record();
        in.property.keyMaterialKey = const_cast<char *>("secret-key");
        LogCapture log(PRESLog_setBitmaps);
        DriverPtr d(in.make(type, &plugin.plugin));
        EXPECT_EQ(d.get() != nullptr, c.created) << c.name << log.all();
        // The history lent the tokens, so they go back exactly once, in the rows where the driver
        // is not created as well. A failure path that returned early would leave the count at 0.
        EXPECT_EQ(plugin.calls["returnCryptoTokens"], 1) << c.name;
        EXPECT_FALSE(log.contains("secret-key")) << c.name;
        // The driver has to be gone before the counts of tokens still out are read, while security
        // must still exist. The destructor is called by hand for that, and a null DriverPtr is put
        // in its place because the destructor runs once more at the end of the scope.
        d.~DriverPtr();
        new (&d) DriverPtr(nullptr);
        EXPECT_EQ(Security::tokensOut(), 0) << c.name;
        EXPECT_EQ(
            security.forwarder.out(PRES_SECURITY_CHANNEL_CLASS_LATE_JOINER_KEY_REVISION_TOKENS), 0)
            << c.name;
    }
}

TEST(WriterHistoryDriverRepair, TopicQuerySnapshotsStampTheirCount) {
    FakeType type;
    FakeHistoryPlugin plugin;
    static int historical = 0;
    // Starts at -2, which is neither a count nor the -1 of a sample without one, so a slot that
    // was not reached cannot pass for an unstamped sample.
    static int32_t lastCount = -2;
    static PRESWriterHistoryDriver *driver = nullptr;
    // The history gets the count through the driver's addParams and not as an argument, so the
    // slot reads it at the moment of the call. For this the static driver pointer must be set
    // before the first sample is added. The slot also sets the sample before it answers, even with
    // a failing code.
    plugin.plugin.addHistoricalSample =
        [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Sample **s, PAVO_WriterHistory_Handle,
           const PAVO_WriterHistory_Sample *, const PAVO_WriterHistory_TopicQueryInfo *,
           REDAWorker *) {
            ++historical;
            lastCount = driver->addParams->topicQuerySampleCount;
            *s = &FakeHistoryPlugin::f().samples[1];
            return FakeHistoryPlugin::answer("addHistoricalSample");
        };
    DriverInputs in;
    in.property.topicQuerySnapshots.enable = 1;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    driver = d.get();
    const MIGRtpsGuid query{5, 5, 5, 5};
    PAVO_WriterHistory_Sample *out = nullptr;
    int reason = 0;
    // Two snapshots for the same query, of three samples and then of one. The first two of three
    // are stamped -1 and the last one 3; the second snapshot must be stamped 1, not 4, so the
    // count may not survive the end of the first.
    for (int n : {3, 1}) {
        ASSERT_NE(
            PRESWriterHistoryDriver_assertSnapshotTopicQueryInfo(d.get(), &query, nullptr, nullptr),
            nullptr);
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(PRESWriterHistoryDriver_addHistorical(d.get(), &reason, &out,
                                                            &plugin.samples[0], 1, &query, nullptr,
                                                            i == n, 1, nullptr, nullptr),
                      1);
            EXPECT_EQ(lastCount, i == n ? n : -1);
        }
        // The entry is removed with the sample marked as the last. An empty skip list has a head
        // with no successor at the lowest level.
        EXPECT_EQ(d->snapshotTopicQueryInfoList->list.head->forward[0], nullptr);
    }
    // A count at the limit warns and stamps nothing.
    PRESWriterHistoryDriverSnapshotTopicQueryInfo *info =
        PRESWriterHistoryDriver_assertSnapshotTopicQueryInfo(d.get(), &query, nullptr, nullptr);
    ASSERT_NE(info, nullptr);
    // One below the largest 32-bit signed number. Counting one more sample would reach 0x7fffffff,
    // so the driver stops here with a warning; the sample is still added, with -1 as if its count
    // were unknown.
    info->sampleCount = 0x7ffffffe;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_addHistorical(d.get(), &reason, &out, &plugin.samples[0], 1,
                                                    &query, nullptr, 1, 1, nullptr, nullptr),
              1);
    EXPECT_EQ(lastCount, -1);
    EXPECT_TRUE(log.contains("topic query sample count")) << log.all();
    // A proxied sample needs its source.
    PRESWriterHistoryDriverWriteParams params{};
    EXPECT_EQ(PRESWriterHistoryDriver_updateSnapshotTopicQueryInfo(
                  d.get(), &reason, &params, &query, &params.sourceGuid, 0, nullptr),
              0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_PRECONDITION_NOT_MET);
    // No session takes it: success without a sample.
    plugin.codes["addHistoricalSample"] = PAVO_WRITER_HISTORY_RETCODE_NO_MATCHING_SESSION;
    // The slot has set its sample although it answers that no session matches. The null expected
    // below shows that the driver does not hand that pointer on and treats the call as a success.
    EXPECT_EQ(PRESWriterHistoryDriver_addHistorical(d.get(), &reason, &out, &plugin.samples[0], 1,
                                                    &query, nullptr, 1, 1, nullptr, nullptr),
              1);
    EXPECT_EQ(out, nullptr);
}

TEST(WriterHistoryDriverRepair, TheQueryIteratorPeeksBoundsAndResumes) {
    FakeType type;
    FakeHistoryPlugin plugin;
    Walk::install(plugin);
    // The bound of a bounded walk comes from this slot, and the other slot reports 4 as the last
    // number that replaced a sample. The samples added below run up to 6, so a walk that ends at 4
    // shows that the bound moved, and moved no further.
    static REDASequenceNumber last{0, 3};
    plugin.plugin.getLastAvailableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                          PAVO_WriterHistory_Handle, int, const int32_t *) {
        *s = last;
        return 0;
    };
    plugin.plugin.getLastVirtualSnReplacingSample =
        [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s, PAVO_WriterHistory_Handle) {
            *s = REDASequenceNumber{0, 4};
            return 0;
        };
    DriverInputs in;
    in.property.historyKind = 0;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    PAVO_WriterHistory_Instance alive{}, gone{};
    alive.registered = 1;
    std::vector<PAVO_WriterHistory_Sample> samples(6);
    for (int i = 0; i < 6; ++i) {
        samples[i].generatorSample.sn = sn(i + 1);
        samples[i].instance = i == 1 ? &gone : &alive;
        Walk::samples.push_back(&samples[i]);
    }
    PRESWriterHistoryDriverFilterPolicy none{};
    PRESWriterHistoryQueryIterator it{};
    // The two ones ask for instances alive only and for an upper bound. With a history that keeps
    // just the last samples, historyKind 0, the bound may move, because a sample up to it can be
    // replaced by one with a higher number.
    ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &it, &none, 1, 1, 0, nullptr),
              1);
    EXPECT_EQ(PRESWriterHistoryQueryIterator_isUpperBoundSnMovable(&it), 1);
    ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
    std::vector<int64_t> handed;
    for (;;) {
        int hasNext = 0;
        // Looking ahead has to fetch a sample from the history and hold it. The next call must
        // then hand out that same sample without fetching again, which the comparison of the
        // nextSample counts below checks, and the two must agree on whether there is one.
        ASSERT_EQ(PRESWriterHistoryQueryIterator_hasNext(&it, &hasNext, nullptr), 1);
        const int nextCalls = plugin.calls["nextSample"];
        PAVO_WriterHistory_Sample *s = nullptr;
        ASSERT_EQ(PRESWriterHistoryQueryIterator_next(&it, &s, nullptr), 1);
        EXPECT_EQ(s != nullptr, hasNext != 0);
        if (s == nullptr) {
            break;
        }
        EXPECT_EQ(plugin.calls["nextSample"], nextCalls); // the peeked one
        handed.push_back(v(s->generatorSample.sn));
    }
    // 2 is not alive; the bound moved from 3 to 4 once 4 was found.
    EXPECT_EQ(handed, (std::vector<int64_t>{1, 3, 4}));
    ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
    // The one call hands out the same samples, each with whether another
    // follows, and stands on the one it handed out.
    it.position = sn(0);
    ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
    std::vector<std::pair<int64_t, int>> paired;
    for (;;) {
        PAVO_WriterHistory_Sample *s = nullptr;
        int more = -1;
        ASSERT_EQ(PRESWriterHistoryQueryIterator_nextAndHasNext(&it, &s, &more, nullptr), 1);
        if (s == nullptr) {
            EXPECT_EQ(more, 0);
            break;
        }
        // To answer whether another sample follows, the iterator has looked ahead, but its
        // position must stay at the sample handed out. Were it at the next one, a walk resumed
        // from here would pass over a sample that the caller never got.
        EXPECT_EQ(v(it.position), v(s->generatorSample.sn));
        paired.emplace_back(v(s->generatorSample.sn), more);
    }
    EXPECT_EQ(paired, (std::vector<std::pair<int64_t, int>>{{1, 1}, {3, 1}, {4, 0}}));
    ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
    // Resumes after position; previous borrows from the high word.
    it.position = sn(2);
    ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
    PAVO_WriterHistory_Sample *s = nullptr;
    ASSERT_EQ(PRESWriterHistoryQueryIterator_next(&it, &s, nullptr), 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(v(s->generatorSample.sn), 3);
    // The number is split into two 32-bit halves. One less than high 1, low 0 is high 0, low
    // 0xFFFFFFFF; lowering the low half alone would give a much greater number.
    it.position = REDASequenceNumber{1, 0};
    PRESWriterHistoryQueryIterator_previous(&it);
    EXPECT_EQ(it.position.high, 0);
    EXPECT_EQ(it.position.low, 0xFFFFFFFFu);
    // Unbounded: samples beyond the bound are evaluated even when not alive.
    samples[5].instance = &gone;
    PRESWriterHistoryQueryIterator all{};
    // Alive only but without a bound. Sample 2 lies within the last number the history reported
    // when the walk was set up and is left out because its instance is not alive; sample 6 lies
    // beyond it and is handed out although its instance is not alive either.
    ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &all, &none, 1, 0, 0, nullptr),
              1);
    ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&all, nullptr), 1);
    handed.clear();
    while (PRESWriterHistoryQueryIterator_next(&all, &s, nullptr) == 1 && s != nullptr) {
        handed.push_back(v(s->generatorSample.sn));
    }
    EXPECT_EQ(handed, (std::vector<int64_t>{1, 3, 4, 5, 6}));
}

// Samples outside the durability depth are left out of a topic query's
// walk up to its bound; those written after it was created are all seen.
TEST(WriterHistoryDriverRepair, TheDurabilityDepthLimitsWhatAQueryWalksUpToItsBound) {
    FakeType type;
    FakeHistoryPlugin plugin;
    Walk::install(plugin);
    static int depthCalls = 0, depthAnswer = 0;
    depthCalls = depthAnswer = 0;
    plugin.plugin.getLastAvailableSn = [](PAVO_WriterHistory_Plugin *, REDASequenceNumber *s,
                                          PAVO_WriterHistory_Handle, int, const int32_t *) {
        *s = REDASequenceNumber{0, 4};
        return 0;
    };
    // Within the depth: from sequence number 3 on.
    plugin.plugin.isSampleWithinDurabilityWriterDepth = [](PAVO_WriterHistory_Plugin *, int *within,
                                                           const PAVO_WriterHistory_Sample *s) {
        ++depthCalls;
        *within = v(s->generatorSample.sn) >= 3 ? 1 : 0;
        return depthAnswer;
    };
    DriverInputs in;
    in.property.historyKind = 1; // keep all: the bound stays
    // Any depth other than 0 turns the check on; the fake slot, not this number, decides which
    // samples are within.
    in.property.durabilityWriterDepth = 2;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    PAVO_WriterHistory_Instance alive{}, gone{};
    alive.registered = 1;
    std::vector<PAVO_WriterHistory_Sample> samples(6);
    for (int i = 0; i < 6; ++i) {
        samples[i].generatorSample.sn = sn(i + 1);
        samples[i].instance = i == 3 || i == 5 ? &gone : &alive; // 4 and 6 not alive
        Walk::samples.push_back(&samples[i]);
    }
    struct Case {
        const char *name;
        int aliveOnly, bounded;
        std::vector<int64_t> handed;
    };
    // With the bound at 4, samples 1 and 2 fall outside the depth in every row. The first row ends
    // at 4. The second also loses 4, whose instance is not alive. The third goes on past the
    // bound, where neither the depth nor the instance counts, so 6 is handed out although its
    // instance is not alive.
    const Case cases[] = {
        {"bounded", 0, 1, {3, 4}},
        {"bounded, alive only", 1, 1, {3}},
        {"unbounded, alive only: beyond the bound all", 1, 0, {3, 5, 6}},
    };
    PRESWriterHistoryDriverFilterPolicy none{};
    for (const Case &c : cases) {
        PRESWriterHistoryQueryIterator it{};
        ASSERT_EQ(PRESWriterHistoryDriver_createQueryIterator(d.get(), &it, &none, c.aliveOnly,
                                                              c.bounded, 0, nullptr),
                  1);
        EXPECT_EQ(PRESWriterHistoryQueryIterator_isUpperBoundSnMovable(&it), 0) << c.name;
        ASSERT_EQ(PRESWriterHistoryQueryIterator_begin(&it, nullptr), 1);
        std::vector<int64_t> handed;
        PAVO_WriterHistory_Sample *s = nullptr;
        while (PRESWriterHistoryQueryIterator_next(&it, &s, nullptr) == 1 && s != nullptr) {
            handed.push_back(v(s->generatorSample.sn));
        }
        EXPECT_EQ(handed, c.handed) << c.name;
        ASSERT_EQ(PRESWriterHistoryQueryIterator_finish(&it, nullptr), 1);
    }
    // The depth check alone: a failing plugin counts as within; without a
    // depth every sample is within, unasked.
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_isSampleWithinDurabilityWriterDepth(d.get(), &samples[0]), 0);
    depthAnswer = 2;
    // For this sample the slot writes 0 into within and fails. The answer has to be 1: when the
    // history cannot tell, a sample too many is handed out rather than one held back.
    EXPECT_EQ(PRESWriterHistoryDriver_isSampleWithinDurabilityWriterDepth(d.get(), &samples[0]), 1);
    EXPECT_TRUE(log.contains("is_sample_within_durability_writer_depth")) << log.all();
    d->whProperty.durabilityWriterDepth = 0;
    const int asked = depthCalls;
    EXPECT_EQ(PRESWriterHistoryDriver_isSampleWithinDurabilityWriterDepth(d.get(), &samples[0]), 1);
    EXPECT_EQ(depthCalls, asked);
}

TEST(WriterHistoryDriverRepair, SmallEditionReadersAndPaddingBits) {
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    in.property.flags = 0x8;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    struct Case {
        unsigned major, minor, release, revision;
        int compatible;
    };
    // The accepted versions are not one range. In 2.4.13 they start at revision 6, in 2.4.14 at 2,
    // and 2.4.15 takes revision 0 and 2 but not 1. From 2.4.16 through 2.5 the rows are accepted,
    // those of major 3 are not, and from 4 on they are again. A single comparison with a lowest
    // version would get several rows wrong.
    const Case cases[] = {
        {2, 4, 13, 6, 1}, {2, 4, 13, 5, 0},  {2, 4, 13, 0, 0}, {2, 4, 15, 1, 0},  {2, 4, 15, 0, 1},
        {2, 4, 15, 2, 1}, {2, 4, 14, 0, 0},  {2, 4, 14, 1, 0}, {2, 4, 14, 2, 1},  {2, 4, 16, 0, 1},
        {2, 4, 12, 9, 0}, {2, 3, 99, 99, 0}, {2, 5, 0, 0, 1},  {1, 4, 12, 0, 0},  {0, 0, 0, 0, 0},
        {3, 0, 0, 0, 0},  {3, 9, 9, 9, 0},   {4, 0, 0, 0, 1},  {255, 0, 0, 0, 1},
    };
    // A type whose samples never need padding (a double) takes every
    // reader; one that may (an octet) changes nothing.
    MOXCdrTypeCode *const noPadding = const_cast<MOXCdrTypeCode *>(&MOXCdr_g_tc_double);
    MOXCdrTypeCode *const mayPad = const_cast<MOXCdrTypeCode *>(&MOXCdr_g_tc_octet);
    LogCapture log(PRESLog_setBitmaps);
    for (const Case &c : cases) {
        const unsigned char version[4] = {
            static_cast<unsigned char>(c.major), static_cast<unsigned char>(c.minor),
            static_cast<unsigned char>(c.major < 3 ? c.revision : c.release),
            static_cast<unsigned char>(c.major < 3 ? c.release : c.revision)};
        std::ostringstream name;
        name << c.major << "." << c.minor << "." << c.release << "." << c.revision;
        for (MOXCdrTypeCode *tc : {static_cast<MOXCdrTypeCode *>(nullptr), mayPad}) {
            // Changed on the type plugin after the driver was made. The results follow the change,
            // so the driver looks at the type code at each check and keeps no copy of the verdict.
            type.plugin.typeCode = tc;
            EXPECT_EQ(
                PRESWriterHistoryDriver_checkLumoVersionCompatibility(d.get(), version, nullptr),
                c.compatible)
                << name.str() << (tc != nullptr ? " octet type" : "");
        }
        type.plugin.typeCode = noPadding;
        EXPECT_EQ(PRESWriterHistoryDriver_checkLumoVersionCompatibility(d.get(), version, nullptr),
                  1)
            << name.str();
        type.plugin.typeCode = nullptr;
        // Without padding bits, and for a built-in writer, all are.
        d->property.flags = 0;
        EXPECT_EQ(PRESWriterHistoryDriver_checkLumoVersionCompatibility(d.get(), version, nullptr),
                  1);
        d->property.flags = 0x8;
        // Makes the writer a built-in one for a single check. The flags were put back just before,
        // so the acceptance comes from the object id alone, and the bit is cleared again for the
        // next version.
        d->writerGuid.objectId |= 0x80;
        EXPECT_EQ(PRESWriterHistoryDriver_checkLumoVersionCompatibility(d.get(), version, nullptr),
                  1);
        d->writerGuid.objectId &= ~0x80u;
    }
    EXPECT_TRUE(log.contains("Discovered an incompatible Lumo 2.4.13.5 DataReader")) << log.all();
    EXPECT_TRUE(log.contains("Discovered an incompatible Lumo 3.9.9.9 DataReader")) << log.all();
    EXPECT_TRUE(log.contains("setting the property 'dds.xtypes.compliance_mask'")) << log.all();
}

TEST(WriterHistoryDriverRepair, RemoteReadersSubscriptionsWriterInfoAndInstances) {
    FakeType type;
    FakeHistoryPlugin plugin;
    static int subscriptions = 0;
    // Leaves its int parameter unwritten, so no change is reported to the driver. The
    // subscriptions are set and noted in hasDurableSubscriptions, but the waiter added below must
    // not be served.
    plugin.plugin.setDurableSubscriptions =
        [](PAVO_WriterHistory_Plugin *, int *, PAVO_WriterHistory_Handle,
           const PAVO_WriterHistory_DurableSubscriptionSeq *, REDAWorker *) {
            ++subscriptions;
            return 0;
        };
    static MIGRtpsWriterInfo pluginInfo{};
    plugin.plugin.getWriterInfo = [](PAVO_WriterHistory_Plugin *, MIGRtpsWriterInfo **info,
                                     PAVO_WriterHistory_Handle, int32_t) {
        *info = &pluginInfo;
        return 0;
    };
    static std::vector<PAVO_WriterHistory_Instance> instances(3);
    static size_t next = 0;
    plugin.plugin.beginInstanceIteration = [](PAVO_WriterHistory_Plugin *,
                                              PAVO_WriterHistory_Handle, const void *) {
        next = 0;
        return 0;
    };
    plugin.plugin.nextInstance = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Instance **i,
                                    PAVO_WriterHistory_Handle) {
        *i = next < instances.size() ? &instances[next++] : nullptr;
        return 0;
    };
    plugin.plugin.endInstanceIteration = [](PAVO_WriterHistory_Plugin *,
                                            PAVO_WriterHistory_Handle) { return 0; };
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    std::vector<char> woken;
    Waiter w(&woken, 'a');
    const char parameters[PRES_WRITER_HISTORY_DRIVER_UNBLOCK_PARAMETERS_SIZE] = {};
    ASSERT_EQ(PRESWriterHistoryDriver_addUnblockRequest(d.get(), &w.listener, parameters), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_setDurableSubscriptions(d.get(), nullptr, nullptr), 1);
    EXPECT_EQ(d->hasDurableSubscriptions, 1);
    EXPECT_TRUE(woken.empty());
    // The plugin's writer info stands unless a group-scope batch is open.
    MIGRtpsWriterInfo *info = nullptr;
    EXPECT_EQ(PRESWriterHistoryDriver_getWriterInfo(d.get(), &info, 0), 1);
    EXPECT_EQ(info, &pluginInfo);
    d->property.accessScope = 2;
    EXPECT_EQ(PRESWriterHistoryDriver_getWriterInfo(d.get(), &info, 0), 1);
    EXPECT_EQ(info, &pluginInfo); // no batching at all
    // Every instance unregistered: the iteration ends at once.
    ASSERT_EQ(PRESWriterHistoryDriver_beginInstanceIteration(d.get(), nullptr), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getInstanceIteration(d.get(), nullptr), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_endInstanceIteration(d.get(), nullptr), 1);
    instances[2].registered = 1;
    ASSERT_EQ(PRESWriterHistoryDriver_beginInstanceIteration(d.get(), nullptr), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getInstanceIteration(d.get(), nullptr), &instances[2]);
    ASSERT_EQ(PRESWriterHistoryDriver_endInstanceIteration(d.get(), nullptr), 1);
}

namespace {

// The in-memory history's response and instance slots, wrapped to count
// and to fail on demand.
struct CountedSlots {
    // The in-memory plugin's own functions, kept so that the wrappers can call on to them. They
    // are static because the wrappers are plain function pointers, so one plugin at a time can be
    // wrapped. The constructor is to run before the driver is used, and the wrappers stay in the
    // plugin afterwards.
    static inline PAVO_WriterHistory_CreateInstanceStateResponseSampleFnc create = nullptr;
    static inline PAVO_WriterHistory_DeleteInstanceStateResponseSampleFnc remove = nullptr;
    static inline PAVO_WriterHistory_NextInstanceFnc next = nullptr;
    static inline int creates = 0, deletes = 0, nexts = 0, answer = 0;
    static inline std::vector<std::string> activity; // what the context held in the plugin
    explicit CountedSlots(PAVO_WriterHistory_Plugin *p) {
        creates = deletes = nexts = answer = 0;
        activity.clear();
        create = p->createInstanceStateResponseSample;
        remove = p->deleteInstanceStateResponseSample;
        next = p->nextInstance;
        p->createInstanceStateResponseSample = [](PAVO_WriterHistory_Plugin *pl,
                                                  PAVO_WriterHistory_Handle h,
                                                  PAVO_WriterHistory_InstanceStateDataResponse **r,
                                                  const REDASequenceNumber *sn, int32_t session,
                                                  REDAWorker *w) {
            // Notes the format string of each entry on the worker's context at the moment the
            // history is called. The loop stops at the capacity as well as at the depth, as the
            // depth may count entries for which there was no room.
            if (w != nullptr && w->activityContext != nullptr) {
                const MOXOsapiContext *c = w->activityContext;
                for (uint32_t i = 0; i < c->depth && i < c->capacity; ++i) {
                    const auto *record =
                        static_cast<const MOXOsapiActivityContextRecord *>(c->entries[i].record);
                    activity.push_back(record->format);
                }
            }
            // The real function runs first and its response stays in r, even when answer then
            // replaces the return code. This gives the driver a failing code together with a
            // response that someone has to delete, which the real history would not easily
            // produce.
            const int rc = create(pl, h, r, sn, session, w);
            creates += *r != nullptr ? 1 : 0;
            return answer != 0 ? answer : rc; // a response made, then a failure
        };
        p->deleteInstanceStateResponseSample = [](PAVO_WriterHistory_Plugin *pl,
                                                  PAVO_WriterHistory_Handle h,
                                                  PAVO_WriterHistory_InstanceStateDataResponse *r) {
            // A null response does not count, so the call with a null pointer near the end of the
            // test leaves the two counters comparable.
            deletes += r != nullptr ? 1 : 0;
            return remove(pl, h, r);
        };
        p->nextInstance = [](PAVO_WriterHistory_Plugin *pl, PAVO_WriterHistory_Instance **i,
                             PAVO_WriterHistory_Handle h) {
            ++nexts;
            return next(pl, i, h);
        };
    }
};

int unregister(PRESWriterHistoryDriver *d, uint32_t key) {
    Sample s{key};
    PAVO_WriterHistory_Sample *samples[4] = {};
    int32_t ids[4] = {};
    int count = 0, reason = 0;
    const MOXNtpTime ts{2, 0};
    const int ok = PRESWriterHistoryDriver_unregisterInstance(
        d, &reason, nullptr, nullptr, nullptr, samples, &count, ids, nullptr, &s, nullptr, nullptr,
        nullptr, &ts, &ts, 0, 0, 0, 0, nullptr, nullptr);
    // Unregistering can hand out samples on loan, as a write does. Each is given back here, so the
    // callers have just the result to look at and no loans keep the instance's samples in use.
    for (int i = 0; i < count; ++i) {
        PRESWriterHistoryDriver_finish(d, samples[i], &ts, nullptr);
    }
    return ok;
}

} // namespace

// The database history makes no instance state responses (not supported).
TEST(WriterHistoryDriverRepair, InstanceStateResponsesAndInstancesOfTheInMemoryHistory) {
    MemoryPlugin memory;
    CountedSlots slots(memory.plugin);
    FakeType type;
    DriverInputs in;
    in.property.instanceStateResponsesEnabled = 1;
    in.property.reliabilityKind = 2; // unacknowledged samples keep their instances
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    int reason = 0;
    ASSERT_EQ(write(d.get(), 1, &reason), 1);
    ASSERT_EQ(write(d.get(), 2, &reason), 1);
    PRESOctetGuid reader{};
    // Sixteen different octets, A0 to AF, so a copy that is shifted, cut short or swapped by words
    // does not compare equal.
    for (int i = 0; i < 16; ++i) {
        reader.value[i] = static_cast<unsigned char>(0xA0 + i);
    }
    PAVO_WriterHistory_GUID_t writerOctets{};
    PAVO_WriterHistory_GUID_fromPresGuid(&writerOctets, &in.writerGuid);
    struct Case {
        const char *name;
        int64_t requested;
        int pluginAnswer;
        int result, failReason;
        int32_t alive;
    };
    // The writes of keys 1 and 2 have the numbers 1 and 2. After 0 both instances have changed,
    // after 1 just the second, and 3 is above the highest number and is refused. The last row
    // makes a response and then fails, which must look to the caller like no response at all.
    const Case cases[] = {
        {"both instances changed after 0", 0, 0, 1, PRES_RETURN_OK, 2},
        {"one changed after 1", 1, 0, 1, PRES_RETURN_OK, 1},
        {"above the highest number", 3, 0, 0, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR, -1},
        {"not supported, after a response was made", 0, PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED,
         0, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR, -1},
    };
    // The writer and the request are on the worker's activity context while
    // the history builds the response.
    MOXOsapiContext *context = MOXOsapiContext_new(8, 0);
    ASSERT_NE(context, nullptr);
    REDAWorker worker{};
    worker.activityContext = context;
    for (const Case &c : cases) {
        CountedSlots::answer = c.pluginAnswer;
        CountedSlots::activity.clear();
        const REDASequenceNumber requested = sn(c.requested);
        PAVO_WriterHistory_InstanceStateDataResponse *r = nullptr;
        int failReason = -1;
        EXPECT_EQ(
            PRESWriterHistoryDriver_createInstanceStateResponseSample(
                d.get(), &failReason, &r, &requested, &reader, 0x4C7, &in.writerGuid, 0, &worker),
            c.result)
            << c.name;
        // Expected for all rows, so the history is asked even when it goes on to refuse the
        // request, and at that moment both entries are on the context. The depth of 0 checked next
        // shows that they are taken off again on success and on failure.
        EXPECT_EQ(CountedSlots::activity,
                  (std::vector<std::string>{"%g", "PROCESS %s{Session=%d}"}))
            << c.name;
        EXPECT_EQ(context->depth, 0u) << c.name;
        EXPECT_EQ(failReason, c.failReason) << c.name;
        EXPECT_EQ(r != nullptr, c.result == 1) << c.name;
        if (r != nullptr) {
            EXPECT_EQ(std::memcmp(r->reader_guid.value, reader.value, 16), 0) << c.name;
            EXPECT_EQ(std::memcmp(r->writer_guid.value, writerOctets.value, 16), 0) << c.name;
            EXPECT_EQ(r->reader_group_oid, 0x4C7u) << c.name;
            ASSERT_NE(r->alive_instances, nullptr) << c.name;
            EXPECT_EQ(PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(r->alive_instances),
                      c.alive)
                << c.name;
            EXPECT_EQ(
                PRESWriterHistoryDriver_deleteInstanceStateResponseSample(d.get(), r, nullptr), 1);
        }
        // Every response the history made is given back.
        EXPECT_EQ(CountedSlots::deletes, CountedSlots::creates) << c.name;
    }
    MOXOsapiContext_delete(context);
    // Rows one, two and four made a response; the request above the highest number made none.
    // Together with the equal counts checked in the loop, this means that three were made and
    // three given back.
    EXPECT_EQ(CountedSlots::creates, 3);
    EXPECT_EQ(PRESWriterHistoryDriver_deleteInstanceStateResponseSample(d.get(), nullptr, nullptr),
              1);
    // Once both are unregistered the iteration ends at once, though the
    // history still walks them.
    ASSERT_EQ(unregister(d.get(), 1), 1);
    ASSERT_EQ(unregister(d.get(), 2), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_beginInstanceIteration(d.get(), nullptr), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getInstanceIteration(d.get(), nullptr), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_endInstanceIteration(d.get(), nullptr), 1);
    // The history still returned both unregistered instances, and the driver left them out.
    // Without this count an empty history would look the same to the caller.
    EXPECT_GE(CountedSlots::nexts, 2);
    // A third key makes one registered instance among the two that are not. The iteration must
    // find it, recognized by the last byte of its four-byte key in the hash, and then end.
    ASSERT_EQ(write(d.get(), 3, &reason), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_beginInstanceIteration(d.get(), nullptr), 1);
    PAVO_WriterHistory_Instance *i = PRESWriterHistoryDriver_getInstanceIteration(d.get(), nullptr);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->keyHash.value[3], 3);
    EXPECT_EQ(PRESWriterHistoryDriver_getInstanceIteration(d.get(), nullptr), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_endInstanceIteration(d.get(), nullptr), 1);
}

// A group-scope writer answers with its open batch's record: the plugin's
// first entry's identity, the batch's sequence numbers.
TEST(WriterHistoryDriverRepair, AGroupScopeWriterWithAnOpenBatchAnswersWithItsRecord) {
    BatchBench b;
    static MIGRtpsWriterInfo pluginInfo{};
    static MIGRtpsVirtualWriterInfo pluginVirtual{};
    // The two records are static, so a repeated run in the same process would find the list and
    // its node still linked. They are set back to empty before the node is added.
    pluginInfo = MIGRtpsWriterInfo{};
    pluginVirtual = MIGRtpsVirtualWriterInfo{};
    pluginInfo.writerGuid = MIGRtpsGuid{7, 7, 7, 0x102};
    pluginVirtual.virtualWriterGuid = MIGRtpsGuid{8, 8, 8, 0x102};
    REDAInlineList_addNodeToBackEA(&pluginInfo.virtualWriters, &pluginVirtual.node);
    b.plugin.plugin.getWriterInfo = [](PAVO_WriterHistory_Plugin *, MIGRtpsWriterInfo **info,
                                       PAVO_WriterHistory_Handle, int32_t) {
        *info = &pluginInfo;
        return 0;
    };
    b.in.property.accessScope = 2;
    b.make();
    MIGRtpsWriterInfo *info = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_getWriterInfo(b.d.get(), &info, 0), 1);
    EXPECT_EQ(info, &pluginInfo); // nothing open yet
    int reason = 0, flushNeeded = 0;
    // The first append opens a batch, and with it the driver starts to answer from its own record
    // for session 0. The check on batchSamples makes sure that the batch is really open and was
    // not written out at once.
    ASSERT_EQ(b.append(3, &reason, &flushNeeded), 1);
    ASSERT_NE(b.d->batchSamples[0], nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_getWriterInfo(b.d.get(), &info, 0), 1);
    const PRESWriterHistoryDriverBatchStatus &st = b.d->batchStatus[0];
    // The address is that of the record inside batchStatus, so what the caller holds changes with
    // the batch and belongs to the driver. The writer's identity was copied over from the plugin's
    // record, as the host id 7 shows.
    ASSERT_EQ(info, &st.writerInfo);
    EXPECT_EQ(info->writerGuid.hostId, 7u);
    // The cast from the node to the whole entry needs the node to be the first member of
    // MIGRtpsVirtualWriterInfo.
    const auto *first = reinterpret_cast<const MIGRtpsVirtualWriterInfo *>(
        REDAInlineList_getFirst(&info->virtualWriters));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->virtualWriterGuid.hostId, 8u);
    EXPECT_EQ(v(first->lastAvailableVirtualSn), v(st.lastVirtualSn));
    EXPECT_EQ(v(first->lastAvailableRtpsSn), v(b.d->batchSamples[0]->generatorSample.sn));
    // Another service kind, or another session, keeps the plugin's list.
    b.d->property.serviceKind = 1;
    ASSERT_EQ(PRESWriterHistoryDriver_getWriterInfo(b.d.get(), &info, 0), 1);
    EXPECT_EQ(info, &pluginInfo);
    b.d->property.serviceKind = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_getWriterInfo(b.d.get(), &info, 5), 1);
    EXPECT_EQ(info, &pluginInfo);
    // Flushed, the plugin's list stands again.
    ASSERT_EQ(b.flush(), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_getWriterInfo(b.d.get(), &info, 0), 1);
    EXPECT_EQ(info, &pluginInfo);
}

// Without payload protection there is nothing to renew or store; the
// in-memory history has no place for key-revision tokens.
TEST(WriterHistoryDriverRepair, KeyRevisionWorkIsNothingWithoutProtectionOrAStore) {
    {
        FakeType type;
        FakeHistoryPlugin plugin;
        Walk::install(plugin);
        ProtectedSample p(1, 3);
        Walk::samples.push_back(&p.sample);
        DriverInputs in;
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr);
        EXPECT_EQ(PRESWriterHistoryDriver_retransformInstancesAndSamples(d.get(), 3, nullptr), 1);
        EXPECT_EQ(PRESWriterHistoryDriver_storeKeyRevisionCryptoTokens(d.get(), nullptr), 1);
        EXPECT_TRUE(Walk::retransformed.empty());
        // Success alone would not show that the work was left out, as a walk that found nothing to
        // renew returns 1 too. The count shows that no walk was begun, although a sample with
        // revision 3 is waiting in it.
        EXPECT_EQ(plugin.calls["beginSampleIteration"], 0);
    }
    Security security;
    Revisions revisions(security.participant.get(), 5, 5, 1);
    MemoryPlugin memory;
    FakeType type;
    DriverInputs in;
    in.withSecurity = true;
    in.security = security.record();
    DriverPtr d(in.make(type, memory.plugin));
    ASSERT_NE(d.get(), nullptr);
    // The slot is null for this history. The driver has to see that before it encodes the state:
    // the counts below show that neither an encoding nor any tokens were made for a place that
    // does not exist.
    ASSERT_EQ(memory.plugin->storeKeyRevisionInterceptorState, nullptr);
    EXPECT_EQ(PRESWriterHistoryDriver_storeKeyRevisionCryptoTokens(d.get(), nullptr), 1);
    EXPECT_EQ(security.plugins.count(
                  PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE),
              0);
    EXPECT_EQ(Security::tokensOut(), 0);
}

// Samples answering a topic query for another writer count into that
// writer's snapshot; the last one carries the count.
TEST(WriterHistoryDriverRepair, ProxiedTopicQueryAnswersStampTheirSnapshotCount) {
    FakeType type;
    FakeHistoryPlugin plugin;
    static std::vector<int32_t> counts;
    counts.clear();
    // Reads the count from the write parameters it is given, which are this driver's own type
    // behind a void pointer. It reports no samples through count, so the write has nothing to hand
    // out and the test nothing to give back.
    plugin.plugin.addSample = [](PAVO_WriterHistory_Plugin *, int *count,
                                 PAVO_WriterHistory_Sample **, int32_t *, REDASequenceNumber *,
                                 REDASequenceNumber *, PAVO_WriterHistory_Handle, int,
                                 const MIGRtpsKeyHash *, const MOXNtpTime *, const void *,
                                 const MIGRtpsGuid *, const PAVO_WriterHistory_OriginalWriterInfo *,
                                 const PAVO_WriterHistory_OriginalWriterInfo *, const MOXNtpTime *,
                                 int, const PAVO_WriterHistory_TopicQueryInfo *, const void *params,
                                 REDAWorker *) {
        counts.push_back(
            static_cast<const PRESWriterHistoryDriverWriteParams *>(params)->topicQuerySampleCount);
        *count = 0;
        return FakeHistoryPlugin::answer("addSample");
    };
    DriverInputs in;
    in.property.topicQuerySnapshots.enable = 1;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    PRESWriterHistoryDriverWriteParams params{};
    params.topicQueryGuid = MIGRtpsGuid{1, 1, 1, 1};
    params.sourceGuid = MIGRtpsGuid{7, 7, 7, 0x102};
    // A guid other than the driver's own marks the sample as written by someone else. Such answers
    // are counted for the query and the source named in params, not for this writer.
    const PRESOriginalWriterInfo foreign{MIGRtpsGuid{9, 9, 9, 0x203}, sn(1)};
    Sample s{1};
    const MOXNtpTime ts{1, 0};
    int reason = 0;
    // The flag 0x10 says that more answers follow, so the first two carry -1. The third, without
    // it, ends the snapshot: it is stamped with 3, itself included, and the entry is taken off the
    // list.
    for (const int32_t flags : {0x10, 0x10, 0}) {
        ASSERT_EQ(PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, 1, nullptr, &foreign,
                                                   nullptr, &s, nullptr, &ts, nullptr, nullptr,
                                                   nullptr, 0, 0, flags, &params, nullptr),
                  1);
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{-1, -1, 3}));
    EXPECT_EQ(d->snapshotTopicQueryInfoList->list.head->forward[0], nullptr);
    // Without a source the write fails before the history sees it.
    params.sourceGuid = MIGRtpsGuid{};
    // The driver has to look for the source before it calls the history. The number of counts
    // stays at 3, so nothing was stored for a snapshot that cannot be told apart from others.
    EXPECT_EQ(PRESWriterHistoryDriver_addWrite(d.get(), &reason, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, 1, nullptr, &foreign, nullptr, &s,
                                               nullptr, &ts, nullptr, nullptr, nullptr, 0, 0, 0,
                                               &params, nullptr),
              0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_PRECONDITION_NOT_MET);
    EXPECT_EQ(counts.size(), 3u);
}

// The key of a protected instance is renewed when its revision is too old,
// then decoded before it is read.
TEST(WriterHistoryDriverRepair, AProtectedKeyIsRenewedAndDecodedForGetKey) {
    struct Case {
        const char *name;
        uint32_t revision;
        int retransformAnswer, decodeResult;
        int result, retransforms, decodes;
    };
    // The latest revision is 5 and there is no reliable protected writer, so a key of revision 3
    // is too old and is renewed, while one of revision 5 is not. A failed renewal ends the call
    // before decoding, with 0 decodes; a failed decoding comes without a renewal, as revision 5
    // needs none.
    const Case cases[] = {
        {"current revision: decoded only", 5, 0, 1, 1, 0, 1},
        {"too old: renewed, then decoded", 3, 0, 1, 1, 1, 1},
        {"renewal fails", 3, 2, 1, 0, 1, 0},
        {"decoding fails", 5, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        Security security;
        security.plugins.setResult(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_SERIALIZED_DATA,
                                   c.decodeResult);
        Revisions revisions(security.participant.get(), 5, 5, 0);
        FakeType type;
        FakeHistoryPlugin plugin;
        static int retransforms = 0, retransformAnswer = 0;
        retransforms = 0;
        retransformAnswer = c.retransformAnswer;
        // Counts the call and leaves the stored bytes alone. What is decoded afterwards is
        // therefore the same key in the first two rows, and just the counts tell them apart.
        plugin.plugin.retransformInstance = [](PAVO_WriterHistory_Plugin *,
                                               PAVO_WriterHistory_Instance *,
                                               PAVO_WriterHistory_Handle, REDAWorker *) {
            ++retransforms;
            return retransformAnswer;
        };
        DriverInputs in;
        in.withSecurity = true;
        in.security = security.record();
        DriverPtr d(in.make(type, &plugin.plugin));
        ASSERT_NE(d.get(), nullptr) << c.name;
        // The protected key: the revision in its top 24 bits, then a word.
        unsigned char stored[8] = {static_cast<unsigned char>(c.revision >> 16),
                                   static_cast<unsigned char>(c.revision >> 8),
                                   static_cast<unsigned char>(c.revision),
                                   0x11,
                                   0x22,
                                   0x33,
                                   0x44,
                                   0x55};
        REDABuffer key{8, reinterpret_cast<char *>(stored)};
        // The lookup by handle is to find a registered instance whose key lies in stored. The
        // instance holds a pointer to key, which points to stored, so both must live until the
        // call is over.
        plugin.instanceKnown = true;
        plugin.instance.registered = 1;
        plugin.instance.keyData = &key;
        PRESInstanceHandle handle{};
        handle.length = 16;
        handle.kind = 1;
        unsigned char holder[4] = {};
        int reason = -1;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESWriterHistoryDriver_getKey(d.get(), &reason, holder, &handle, nullptr),
                  c.result)
            << c.name << log.all();
        EXPECT_EQ(retransforms, c.retransforms) << c.name;
        EXPECT_EQ(
            security.plugins.count(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_SERIALIZED_DATA),
            c.decodes)
            << c.name;
        if (c.result == 1) {
            EXPECT_EQ(reason, 0) << c.name;
            // The fake decoding leaves the bytes as they are, so the holder is expected to equal
            // the first four stored ones. It is compared only on success, as its content after a
            // failure is not settled.
            EXPECT_EQ(std::memcmp(holder, stored, 4), 0) << c.name; // the decoded key
        }
        // The decoded key needs a buffer borrowed from the history. It must be back on all four
        // paths, those where the renewal or the decoding fails included.
        EXPECT_EQ(plugin.buffersOut, 0) << c.name;
    }
}

// Bool runs each parameterized test twice, with false for the in-memory history and true for the
// database one, and the name function keeps the two apart in the report.
INSTANTIATE_TEST_SUITE_P(Plugins, WriterHistoryDriverRepairOver, ::testing::Bool(),
                         OverRealPlugins::name);
