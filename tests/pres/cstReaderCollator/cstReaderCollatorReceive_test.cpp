// The keyed reader queue's receive path: the per-writer and total limits,
// rejection against loss, decoding failures, the pre-store pass, reserved
// counts, anonymous DATA, samples that cannot be deserialized and locally
// added samples; each case checks the result, the outputs and the queue's
// invariants.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cstReaderCollatorReceiveFixture.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_log.h"
#include "support/logCapture.h"

namespace {

using namespace pavo::test;

class CollatorReceive : public ReceiveFixture {
  protected:
    // d through the anonymous path at 10 s; its result, with what it made
    // available.
    int anonymous(Data &d, int32_t *available) {
        const MOXNtpTime at{10, 0};
        int32_t lost = -1, lostReason = 0, rejected = -1, rejectedReason = 0;
        MIGRtpsKeyHash kh{};
        const int result = PRESCstReaderCollator_newAnonData(
            c_, available, &lost, &lostReason, &rejected, &rejectedReason, &kh, d.build(), &at, &at,
            &rcs_, changes_, nullptr, nullptr);
        EXPECT_EQ(lost, 0);
        return result;
    }
    // A DATA whose compression header claims an impossible uncompressed
    // length: it can never be decoded, however often it comes.
    static Data uncompressible(int64_t sn) {
        Data d = Data::sample(1, 0, sn);
        d.payload.resize(4);
        d.payload[3] = 0x04;                                   // compressed with the first plugin
        for (const uint8_t b : {0xBBu, 0x5Du, 0x0Au, 0x48u}) { // 3143472200, big endian
            d.payload.push_back(b);
        }
        d.payload.insert(d.payload.end(), {0x78, 0x9C, 0x03, 0x00});
        return d;
    }
    // d in coherent set (-1: none) as the record carries it, or only in its
    // inline QoS (PID_COHERENT_SET) as a DATA from the wire does: the queue
    // then reads the number itself.
    static void putInSet(Data &d, int64_t set, bool inQos) {
        if (!inQos) {
            d.coherentSet = set;
        } else if (set >= 0) {
            d.inlineQos(Wire(d.little).param(0x0056, [set](Wire &v) { v.sn(set); }).sentinel());
        }
    }
    // The coherent-set states of the application queue's entries, oldest
    // first.
    std::vector<int32_t> setStates() const {
        std::vector<int32_t> out;
        for (const Entry *e = c_->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
            out.push_back(e->coherentSetState);
        }
        return out;
    }
};

TEST_F(CollatorReceive, SingleSampleReliableOrderedIsHeldThenCommitted) {
    buildReceiving();
    Writer *w = writer();
    Data second = Data::sample(1, 20, 2);
    CollatorReceived r = receive(w, second, 1, 1, 1);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.available, 0);
    EXPECT_EQ(heldSns(w), (std::vector<int64_t>{2}));
    check("held");
    Data first = Data::sample(1, 10, 1);
    r = receive(w, first, 1, 3, 1);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(queue(), (std::vector<int>{10, 20}));
    EXPECT_TRUE(heldSns(w).empty());
    check("committed");
}

// Numbers held while the first is missing stay in number order whatever
// order they arrive in (each one above the held ones goes at the end, any
// other where it belongs), and all of them leave in order once it comes.
TEST_F(CollatorReceive, HeldNumbersKeepTheirOrderInAnyArrivalOrder) {
    const std::vector<std::vector<int64_t>> orders = {
        {2, 3, 4, 5}, {5, 4, 3, 2}, {3, 5, 2, 4}, {2, 5, 3, 4}, {4, 2, 5, 3}};
    for (const auto &order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        buildReceiving();
        Writer *w = writer();
        for (const int64_t n : order) {
            Data d = Data::sample(1, static_cast<int32_t>(10 * n), n);
            ASSERT_EQ(receive(w, d, 1, 1, 1).result, 1);
        }
        EXPECT_EQ(heldSns(w), (std::vector<int64_t>{2, 3, 4, 5}));
        check("held");
        Data first = Data::sample(1, 10, 1);
        const CollatorReceived r = receive(w, first, 1, 6, 1);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.available, 1);
        EXPECT_EQ(queue(), (std::vector<int>{10, 20, 30, 40, 50}));
        EXPECT_TRUE(heldSns(w).empty());
        check("committed");
    }
}

// A reliable writer's first batch starts the reader's window afresh, so the
// reader service hands over a number it handed over before (sn 2, held
// while sn 1 is missing) inside the batch: the queue keeps the entry it
// holds and the application gets sn 2 once, with or without the virtual
// writers' own duplicate filter.
TEST_F(CollatorReceive, NumberHandedOverAgainIsDeliveredOnce) {
    for (const int32_t virtualWriterMode : {0, 1}) {
        SCOPED_TRACE(virtualWriterMode);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.virtualWriterMode = virtualWriterMode;
            p.presentation.accessScope = 1;
        });
        Writer *w = writer();
        Data second = Data::sample(1, 20, 2);
        ASSERT_EQ(receive(w, second, 1, 1, 1).result, 1);
        Data batch = batchOf({bs(1, 21), bs(1, 30), bs(1, 40)}, 2);
        ASSERT_EQ(receive(w, batch, 1, 1, 3).result, 1);
        EXPECT_EQ(heldSns(w), (std::vector<int64_t>{2}));
        check("repeat dropped");
        Data first = Data::sample(1, 10, 1);
        ASSERT_EQ(receive(w, first, 1, 3, 1).result, 1);
        EXPECT_EQ(queue(), (std::vector<int>{10, 20}));
        check("committed");
    }
}

// With serialized keys, a new instance's key is made from the first sample
// of its entry: a batched sample (its entry's samples are apart from the
// embedded one) as well as a sample of its own, reliable and best effort.
TEST_F(CollatorReceive, NewInstanceTakesItsSerializedKeyFromItsFirstSample) {
    for (const int32_t reliability : {1, 2}) {
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(::testing::Message() << reliability << "/" << batched);
            serializedKeys_ = true;
            buildReceiving(
                [&](PRESCstReaderCollatorProperty &p) { p.reliability.kind = reliability; });
            Writer *w = writer();
            const std::vector<std::pair<int32_t, int32_t>> samples = {{1, 10}, {2, 20}, {1, 11}};
            if (batched) {
                std::vector<CollatorBatchSample> in;
                for (const auto &[key, value] : samples) {
                    in.push_back(bs(key, value));
                }
                Data d = batchOf(in, 1);
                ASSERT_EQ(receive(w, d, 1, 4, 3).result, 1);
            } else {
                int64_t n = 1;
                for (const auto &[key, value] : samples) {
                    Data d = Data::sample(key, value, n);
                    ASSERT_EQ(receive(w, d, n, n + 1, 1).result, 1);
                    ++n;
                }
            }
            EXPECT_EQ(queue(), (std::vector<int>{10, 20, 11}));
            for (const int32_t key : {1, 2}) {
                const Keyed *k = find(key);
                ASSERT_NE(k, nullptr) << key;
                ASSERT_NE(k->serializedKey, nullptr) << key;
                ASSERT_EQ(k->serializedKeyLength, 4u) << key;
                int32_t stored = 0;
                std::memcpy(&stored, k->serializedKey, sizeof(stored));
                EXPECT_EQ(stored, key);
            }
            check("keys");
        }
    }
}

TEST_F(CollatorReceive, PerWriterLimitOnABatch) {
    struct Case {
        int32_t reliability;
        int64_t coherentSet; // -1 none
        int result;
        int32_t lost;
    };
    const Case cases[] = {
        {1, -1, 1, 3}, // best effort: lost
        {2, -1, 1, 3}, // reliable ordered: commits what it can, lost
        {2, 9, 0, 0},  // the coherent set lies ahead: nothing counted
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.reliability << "/" << k.coherentSet);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = k.reliability;
            p.maxSamplesPerRemoteWriter = 2;
        });
        Writer *w = writer();
        LogCapture log(PRESLog_setBitmaps);
        Data d = batchOf({bs(1, 1), bs(1, 2), bs(1, 3)}, 1);
        d.coherentSet = k.coherentSet;
        const CollatorReceived r = receive(w, d, 1, 4, 3);
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.lost, k.lost);
        EXPECT_EQ(r.lostReason, k.lost > 0 ? 6 : 0);
        EXPECT_EQ(r.exceeded, k.lost > 0 ? 1 : 0);
        if (k.lost > 0) {
            EXPECT_TRUE(log.contains("max_samples_per_remote_writer"));
            EXPECT_TRUE(log.contains("lost"));
        }
        EXPECT_TRUE(queue().empty());
        check("per writer");
    }
}

// A security decode that always fails.
int receiveFailingDecode(PRESParticipant *, REDABuffer *, const REDABuffer *, void *, void *,
                         REDAWorker *) {
    return 0;
}

TEST_F(CollatorReceive, DecodeAndDecompressionFailures) {
    struct Case {
        int32_t reliability;
        bool decode; // else a decompression failure
        int32_t rejected;
        int32_t rejectedReason;
        int32_t lost;
        int32_t lostReason;
        int result;
    };
    // A refused decode comes again; a payload that can never be uncompressed
    // is lost and consumed.
    const Case cases[] = {
        {2, true, 1, 6, 0, 0, 0},
        {1, true, 0, 0, 1, 14, 0},
        {2, false, 0, 0, 1, 14, 1},
        {1, false, 0, 0, 1, 14, 1},
    };
    static int participant = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.reliability << "/" << k.decode);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = k.reliability;
            if (k.decode) {
                p.decodeContext.participant = reinterpret_cast<PRESParticipant *>(&participant);
                p.decodeContext.decodeSerializedData = receiveFailingDecode;
            }
        });
        Writer *w = writer();
        Data d = Data::sample(3, 1, 1);
        if (!k.decode) {
            d.payload[3] = 0x1C; // an unknown compression
        }
        LogCapture log(PRESLog_setBitmaps);
        const CollatorReceived r = receive(w, d, 1, 2, 1, 10, &participant);
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.rejected, k.rejected);
        EXPECT_EQ(r.rejectedReason, k.rejectedReason);
        EXPECT_EQ(r.lost, k.lost);
        EXPECT_EQ(r.lostReason, k.lostReason);
        EXPECT_TRUE(log.contains("Failed to decode and/or uncompress sample."));
        if (k.rejected > 0) {
            EXPECT_EQ(r.rejectedKeyHash.value[0], 3);
        }
        EXPECT_EQ(c_->totalSampleCount, w->countedSampleCount);
        check("decode");
    }
}

// A reliable writer's DATA whose compression header claims an impossible
// uncompressed length is the same bytes however often it comes: it is lost
// and consumed, the number held behind it is committed, and the writer's
// later numbers go on. Refused, it would hold the stream back for good.
TEST_F(CollatorReceive, UncompressibleDataDoesNotStallAReliableWriter) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.kind = 2; });
    Writer *w = writer();
    Data second = Data::sample(1, 20, 2);
    ASSERT_EQ(receive(w, second, 1, 1, 1).result, 1);
    Data bad = uncompressible(1);
    LogCapture log(PRESLog_setBitmaps);
    const CollatorReceived r = receive(w, bad, 1, 3, 1);
    EXPECT_TRUE(log.contains("Failed to decode and/or uncompress sample."));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.lost, 1);
    EXPECT_EQ(r.lostReason, 14);
    EXPECT_EQ(r.rejected, 0);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(queue(), (std::vector<int>{20}));
    EXPECT_TRUE(heldSns(w).empty());
    check("lost");
    Data third = Data::sample(1, 30, 3);
    ASSERT_EQ(receive(w, third, 3, 4, 1).result, 1);
    EXPECT_EQ(queue(), (std::vector<int>{20, 30}));
    check("after");
}

// A member of a coherent set that can never be decoded is lost, so the set
// can no longer complete: it ends incomplete (dropped when incomplete sets
// are, else handed over marked incomplete), wherever the member was, in topic
// and group scope. A lost last member leaves no hole among the held samples,
// so the queue has to remember it; the next set is not touched.
TEST_F(CollatorReceive, AnUndecodableMemberEndsItsCoherentSetIncomplete) {
    struct Case {
        int32_t scope;
        int32_t dropIncomplete;
        int64_t badSn; // in set 1 = {1, 2, 3}
        std::vector<int> queue;
        std::vector<int32_t> states;
        int32_t lostIncomplete; // samples lost with reason 4
    };
    const Case cases[] = {
        {1, 1, 3, {40, 50}, {2, 0}, 2},
        {1, 1, 2, {40, 50}, {2, 0}, 2},
        {1, 0, 3, {10, 20, 40, 50}, {1, 1, 2, 0}, 0},
        {1, 0, 2, {10, 30, 40, 50}, {1, 1, 2, 0}, 0},
        {2, 1, 3, {40, 50}, {2, 0}, 2}, // group scope: dropped on the way to the application
    };
    // Lost as a payload that cannot be uncompressed, or as a sample the type
    // cannot deserialize.
    for (const Case &k : cases) {
        for (const bool deserialize : {false, true}) {
            SCOPED_TRACE(::testing::Message() << k.scope << "/" << k.dropIncomplete << "/"
                                              << k.badSn << "/" << deserialize);
            buildReceiving([&](PRESCstReaderCollatorProperty &p) {
                p.presentation.accessScope = k.scope;
                p.presentation.coherentAccess = 1;
                p.presentation.dropIncompleteCoherentSet = k.dropIncomplete;
            });
            Writer *w = writer();
            LogCapture log(PRESLog_setBitmaps);
            int32_t lostIncomplete = 0;
            for (int64_t sn = 1; sn <= 5; ++sn) {
                Data d = sn != k.badSn ? Data::sample(1, static_cast<int32_t>(10 * sn), sn)
                         : deserialize ? Data::sample(1, kPoison, sn)
                                       : uncompressible(sn);
                d.coherentSet = sn <= 3 ? 1 : (sn == 4 ? 4 : -1);
                const CollatorReceived r = receive(w, d, sn, sn + 1, 1);
                ASSERT_EQ(r.result, 1) << sn;
                if (r.lostReason == 4) {
                    lostIncomplete += r.lost;
                }
            }
            EXPECT_EQ(queue(), k.queue);
            EXPECT_EQ(setStates(), k.states);
            EXPECT_EQ(lostIncomplete, k.lostIncomplete);
            EXPECT_TRUE(heldSns(w).empty());
            check("sets");
        }
    }
}

// An undecodable member of a set that lies beyond numbers still missing
// cannot end its set yet without ending the earlier sets too: a later
// member waits (refused, so it comes again) until the earlier numbers are
// settled, then is lost and its set ends incomplete; a first member is lost
// at once, as its set's held samples then do not start at the set's number.
// Either way set 4 never reaches the application as a whole.
TEST_F(CollatorReceive, AnUndecodableMemberBeyondAMissingNumberEndsItsSetIncomplete) {
    for (const int64_t badSn : {5, 4}) {
        for (const bool deserialize : {false, true}) {
            for (const bool inQos : {false, true}) {
                SCOPED_TRACE(::testing::Message() << badSn << "/" << deserialize << "/" << inQos);
                buildReceiving([&](PRESCstReaderCollatorProperty &p) {
                    p.presentation.accessScope = 1;
                    p.presentation.coherentAccess = 1;
                    p.presentation.dropIncompleteCoherentSet = 1;
                });
                Writer *w = writer();
                LogCapture log(PRESLog_setBitmaps);
                // Set 1 = {1, 2}, 3 a plain sample, set 4 = {4, 5}, set 6 = {6},
                // 7 a plain sample; 3 is missing at first. The reader service's
                // first missing number after each DATA follows what the queue
                // accepted.
                auto data = [&](int64_t sn) {
                    Data d = sn != badSn   ? Data::sample(1, static_cast<int32_t>(10 * sn), sn)
                             : deserialize ? Data::sample(1, kPoison, sn)
                                           : uncompressible(sn);
                    putInSet(d, sn <= 2 ? 1 : (sn == 3 || sn == 7 ? -1 : (sn <= 5 ? 4 : 6)), inQos);
                    return d;
                };
                for (const int64_t sn : {1, 2}) {
                    Data d = data(sn);
                    ASSERT_EQ(receive(w, d, sn, sn + 1, 1).result, 1);
                }
                CollatorReceived first;
                for (const int64_t sn : {4, 5, 6}) {
                    Data d = data(sn);
                    const CollatorReceived r = receive(w, d, 3, 3, 1);
                    if (sn == badSn) {
                        first = r;
                    } else {
                        ASSERT_EQ(r.result, 1) << sn;
                    }
                }
                const int64_t missing = first.result == 1 ? 7 : 5;
                Data three = data(3);
                ASSERT_EQ(receive(w, three, 3, missing, 1).result, 1);
                if (missing == 5) {
                    EXPECT_EQ(badSn, 5);
                    EXPECT_EQ(first.rejected, 1);
                    EXPECT_EQ(first.rejectedReason, 6);
                    EXPECT_EQ(queue(), (std::vector<int>{10, 20, 30}));
                    Data again = data(5);
                    const CollatorReceived r = receive(w, again, 5, 7, 1);
                    EXPECT_EQ(r.result, 1);
                    EXPECT_EQ(r.lostReason, deserialize ? 13 : 14);
                } else {
                    EXPECT_EQ(first.lost, 1);
                    EXPECT_EQ(first.lostReason, deserialize ? 13 : 14);
                }
                Data seven = data(7);
                ASSERT_EQ(receive(w, seven, 7, 8, 1).result, 1);
                EXPECT_EQ(queue(), (std::vector<int>{10, 20, 30, 60, 70}));
                EXPECT_TRUE(heldSns(w).empty());
                check("sets");
            }
        }
    }
}

// Set 1 = {1, 2} is held and open: only a sample after it can end it. When
// that sample (3) is refused for the writer's limit, it still ends set 1,
// which is committed (or dropped, when incomplete) rather than held for good
// while the writer sends 3 again and again; 3 fits when it comes again. A
// set that fills the writer's quota is incomplete; a batch over the limit
// is lost once the set before it has gone. The set numbers come in the
// record or, as from the wire, only in the inline QoS, which the refusal
// reads before the DATA is stored.
TEST_F(CollatorReceive, ASampleRefusedForTheWriterLimitStillEndsTheSetBeforeIt) {
    struct Case {
        const char *name;
        int32_t limit;
        int32_t reserved;
        int32_t batch;    // samples of the DATA at 3; 0: a plain DATA
        int64_t batchSet; // its coherent set, -1 none
        bool fillsQuota;  // set 1 is then incomplete
    };
    const Case cases[] = {
        {"plain, over the reserved room", 3, 2, 0, 3, false},
        {"plain, set 1 fills the quota", 2, 1, 0, 3, true},
        {"batch of a set, over the limit", 3, 1, 4, 3, false},
        {"batch of a set, set 1 fills the quota", 2, 1, 3, 3, true},
    };
    for (const Case &k : cases) {
        for (const int32_t scope : {1, 2}) {
            for (const int32_t drop : {0, 1}) {
                for (const bool inQos : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << k.name << "/" << scope << "/" << drop << "/" << inQos);
                    buildReceiving([&](PRESCstReaderCollatorProperty &p) {
                        p.presentation.accessScope = scope;
                        p.presentation.coherentAccess = 1;
                        p.presentation.dropIncompleteCoherentSet = drop;
                        p.maxSamplesPerRemoteWriter = k.limit;
                    });
                    Writer *w = writer();
                    LogCapture log(PRESLog_setBitmaps);
                    for (const int64_t sn : {1, 2}) {
                        Data d = Data::sample(1, static_cast<int32_t>(10 * sn), sn);
                        putInSet(d, 1, inQos);
                        ASSERT_EQ(receive(w, d, sn, sn + 1, k.reserved).result, 1) << sn;
                    }
                    ASSERT_EQ(heldSns(w), (std::vector<int64_t>{1, 2}));
                    const int64_t after = k.batch > 0 ? 3 + k.batch : 4;
                    auto third = [&] {
                        if (k.batch == 0) {
                            Data d = Data::sample(1, 30, 3);
                            putInSet(d, 3, inQos);
                            return d;
                        }
                        std::vector<CollatorBatchSample> samples;
                        for (int32_t i = 0; i < k.batch; ++i) {
                            samples.push_back(bs(1, 30 + 10 * i));
                        }
                        Data d = batchOf(samples, 3);
                        putInSet(d, k.batchSet, inQos);
                        return d;
                    };
                    Data refused = third();
                    const CollatorReceived r = receive(w, refused, 3, after, k.reserved);
                    const bool ahead = k.batch == 0 || k.batchSet >= 0;
                    EXPECT_EQ(r.result, ahead ? 0 : 1);
                    EXPECT_TRUE(heldSns(w).empty());
                    const bool dropped = k.fillsQuota && drop == 1;
                    const std::vector<int> setOne =
                        dropped ? std::vector<int>{} : std::vector<int>{10, 20};
                    EXPECT_EQ(queue(), setOne);
                    if (!dropped) {
                        const int32_t state = k.fillsQuota ? 1 : 2;
                        EXPECT_EQ(setStates(), (std::vector<int32_t>{state, state}));
                    }
                    std::vector<int> expected = setOne;
                    if (ahead) {
                        // Again: a plain DATA now fits, a batch over the limit
                        // is lost.
                        Data again = third();
                        const CollatorReceived a = receive(w, again, 3, after, k.reserved);
                        EXPECT_EQ(a.result, 1);
                        if (k.batch == 0) {
                            EXPECT_EQ(a.rejected, 0);
                            expected.push_back(30);
                        } else {
                            EXPECT_EQ(a.lost, k.batch);
                            EXPECT_EQ(a.lostReason, 6);
                        }
                    }
                    Data next = Data::sample(1, static_cast<int32_t>(10 * after), after);
                    EXPECT_EQ(receive(w, next, after, after + 1, k.reserved).result, 1);
                    expected.push_back(static_cast<int>(10 * after));
                    EXPECT_EQ(queue(), expected);
                    EXPECT_TRUE(heldSns(w).empty());
                    check(k.name);
                }
            }
        }
    }
}

// The same with max_samples: set 1 = {1, 2} fills the queue, so 3 is refused;
// set 1 still reaches the application, whose take makes room for 3. 3 may be
// in no set (a plain sample, or the writer's mark that ends set 1).
TEST_F(CollatorReceive, ASampleRefusedForMaxSamplesStillEndsTheSetBeforeIt) {
    for (const int32_t keep : {1, 0}) {
        for (const bool inQos : {false, true}) {
            for (const int64_t thirdSet : {3, -1}) {
                SCOPED_TRACE(::testing::Message() << keep << "/" << inQos << "/" << thirdSet);
                buildReceiving([&](PRESCstReaderCollatorProperty &p) {
                    p.presentation.accessScope = 1;
                    p.presentation.coherentAccess = 1;
                    p.presentation.dropIncompleteCoherentSet = 1;
                    p.history = {keep, 4};
                    p.samples = {2, 2, 2};
                });
                Writer *w = writer();
                LogCapture log(PRESLog_setBitmaps);
                auto data = [inQos](int64_t sn, int64_t set) {
                    Data d =
                        Data::sample(static_cast<int32_t>(sn), static_cast<int32_t>(10 * sn), sn);
                    putInSet(d, set, inQos);
                    return d;
                };
                for (const int64_t sn : {1, 2}) {
                    Data d = data(sn, 1);
                    ASSERT_EQ(receive(w, d, sn, sn + 1, 1).result, 1) << sn;
                }
                Data third = data(3, thirdSet);
                const CollatorReceived r = receive(w, third, 3, 4, 1);
                EXPECT_EQ(r.result, 0);
                EXPECT_EQ(r.rejectedReason, 2);
                EXPECT_EQ(r.available, 1);
                EXPECT_EQ(queue(), (std::vector<int>{10, 20}));
                EXPECT_EQ(setStates(), (std::vector<int32_t>{2, 2}));
                EXPECT_EQ(readNow(true).size(), 2u);
                Data again = data(3, thirdSet);
                EXPECT_EQ(receive(w, again, 3, 4, 1).result, 1);
                Data fourth = data(4, -1);
                EXPECT_EQ(receive(w, fourth, 4, 5, 1).result, 1);
                EXPECT_EQ(queue(), (std::vector<int>{30, 40}));
                EXPECT_TRUE(heldSns(w).empty());
                check("max samples");
            }
        }
    }
}

// A refused DATA whose inline QoS the store would refuse names no set: its
// PID_COHERENT_SET does not end the set held before it, and nothing of the
// list is logged until the DATA is stored. A well-formed 3 ends set 1; the
// malformed one, sent again once there is room, is refused by the store.
TEST_F(CollatorReceive, ARefusedSampleWithAMalformedListEndsNoSet) {
    struct Case {
        const char *name;
        Wire list;
    };
    const auto inSet3 = [] { return Wire(true).param(0x0056, [](Wire &v) { v.sn(3); }); };
    const Case cases[] = {
        {"no sentinel", inSet3()},
        {"set number too short", Wire(true)
                                     .param(
                                         0x0056, [](Wire &v) { v.sn(3); }, -4)
                                     .sentinel()},
        {"negative set number", Wire(true).param(0x0056, [](Wire &v) { v.sn(-3); }).sentinel()},
        {"key hash too short", inSet3().param(0x0070, [](Wire &v) { v.u32(7).u32(7); }).sentinel()},
        {"deadline too short", inSet3().param(0x0023, [](Wire &v) { v.u32(1); }).sentinel()},
        {"original writer info with a negative number",
         inSet3()
             .param(0x0061,
                    [](Wire &v) {
                        v.guid(MIGRtpsGuid{1, 2, 3, 4}).sn(-5);
                    })
             .sentinel()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.presentation.accessScope = 1;
            p.presentation.coherentAccess = 1;
            p.presentation.dropIncompleteCoherentSet = 1;
            p.history = {1, 4};
            p.samples = {2, 2, 2};
        });
        Writer *w = writer();
        LogCapture log(PRESLog_setBitmaps);
        for (const int64_t sn : {1, 2}) {
            Data d = Data::sample(static_cast<int32_t>(sn), static_cast<int32_t>(10 * sn), sn);
            putInSet(d, 1, true);
            ASSERT_EQ(receive(w, d, sn, sn + 1, 1).result, 1) << sn;
        }
        Data bad = Data::sample(3, 30, 3);
        bad.inlineQos(k.list);
        const CollatorReceived r = receive(w, bad, 3, 4, 1);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.rejectedReason, 2);
        EXPECT_TRUE(queue().empty());
        EXPECT_EQ(heldSns(w), (std::vector<int64_t>{1, 2}));
        EXPECT_FALSE(log.contains("sentinel not found"));
        EXPECT_FALSE(log.contains("deserialization error"));
        Data good = Data::sample(3, 30, 3);
        putInSet(good, 3, true);
        EXPECT_EQ(receive(w, good, 3, 4, 1).rejectedReason, 2);
        EXPECT_EQ(queue(), (std::vector<int>{10, 20}));
        EXPECT_TRUE(heldSns(w).empty());
        EXPECT_EQ(readNow(true).size(), 2u);
        Data again = Data::sample(3, 30, 3);
        again.inlineQos(k.list);
        EXPECT_EQ(receive(w, again, 3, 4, 1).rejected, 0);
        EXPECT_TRUE(queue().empty());
        EXPECT_TRUE(log.contains("sentinel not found") || log.contains("deserialization error"));
        check(k.name);
    }
}

// Set 1 = {1, 2} fills the queue (max_samples 2), so the DATA after it is
// refused. It ends set 1 only when it follows the set: numbered right after
// it, or past numbers the writer gave up (a GAP: the reader's first missing
// number is the DATA's), and in another set or in none. The set is then
// decided as the commit walk decides it with that DATA held after it
// (complete up to two numbers above its last sample, one for a plain DATA
// that carries nothing) and, as incomplete sets are kept, reaches the
// application either way. A DATA of the same set ends it incomplete, as
// set 1 alone fills the queue and can never be held whole. One while a
// number before it is still missing, and one of another writer (whose
// numbers happen to follow set 1) end nothing.
TEST_F(CollatorReceive, ARefusedSampleEndsTheHeldSetOnlyWhenItFollowsIt) {
    struct Case {
        const char *name;
        int64_t sn;
        int64_t missing; // the reader's first missing number
        int64_t set;     // -1: none
        bool carries;    // a DATA with data, else one with nothing
        bool otherWriter;
        int32_t state; // set 1's state; 0: set 1 stays held
    };
    const Case cases[] = {
        {"of the same set", 3, 3, 1, true, false, 1},
        {"right after, in a set", 3, 3, 3, true, false, 2},
        {"right after, carrying nothing", 3, 3, -1, false, false, 2},
        {"a number before it still missing", 4, 3, 4, true, false, 0},
        {"past a GAP, in a set", 4, 4, 4, true, false, 2},
        {"past a GAP, plain", 4, 4, -1, true, false, 2},
        {"past a GAP, carrying nothing", 4, 4, -1, false, false, 1},
        {"past a GAP of two", 5, 5, 5, true, false, 1},
        {"of another writer", 3, 3, 3, true, true, 0},
    };
    for (const Case &k : cases) {
        for (const int32_t scope : {1, 2}) {
            for (const bool inQos : {false, true}) {
                SCOPED_TRACE(::testing::Message() << k.name << "/" << scope << "/" << inQos);
                buildReceiving([&](PRESCstReaderCollatorProperty &p) {
                    p.presentation.accessScope = scope;
                    p.presentation.coherentAccess = 1;
                    p.presentation.dropIncompleteCoherentSet = 0;
                    p.history = {1, 4};
                    p.samples = {2, 2, 2};
                });
                Writer *w = writer();
                LogCapture log(PRESLog_setBitmaps);
                for (const int64_t sn : {1, 2}) {
                    Data d =
                        Data::sample(static_cast<int32_t>(sn), static_cast<int32_t>(10 * sn), sn);
                    putInSet(d, 1, inQos);
                    ASSERT_EQ(receive(w, d, sn, sn + 1, 1).result, 1) << sn;
                }
                // The reader may ask for one sample: only one after set 1
                // can end it, and no take makes room.
                EXPECT_EQ(PRESCstReaderCollator_getFreeCount(c_, w, nullptr), 1);
                Writer *sender = w;
                if (k.otherWriter) {
                    TestRemoteWriterShape other;
                    other.guid = MIGRtpsGuid{2, 2, 2, 0x102};
                    sender = writer(other);
                    ASSERT_NE(sender, nullptr);
                    Data first = Data::sample(5, 50, 1);
                    ASSERT_EQ(receive(sender, first, 1, 2, 1).rejectedReason, 2);
                    Data second = Data::sample(5, 60, 2);
                    ASSERT_EQ(receive(sender, second, 2, 3, 1).rejectedReason, 2);
                }
                Data refused = Data::sample(3, 30, k.sn);
                if (!k.carries) {
                    refused.flags = 0;
                    refused.payload.clear();
                }
                putInSet(refused, k.set, inQos);
                const CollatorReceived r = receive(sender, refused, k.missing, k.missing, 1);
                EXPECT_EQ(r.result, 0);
                EXPECT_EQ(r.rejectedReason, 2);
                if (k.state == 0) {
                    EXPECT_TRUE(queue().empty());
                    EXPECT_EQ(heldSns(w), (std::vector<int64_t>{1, 2}));
                } else {
                    EXPECT_EQ(queue(), (std::vector<int>{10, 20}));
                    EXPECT_EQ(setStates(), (std::vector<int32_t>{k.state, k.state}));
                    EXPECT_TRUE(heldSns(w).empty());
                }
                check(k.name);
            }
        }
    }
}

// A member of the held set refused for max_samples ends it only when the
// set can never be held whole. Here set 2 = {2, 3} fills the queue with the
// committed sample 1 that the application has not taken: 4 of set 2 fits
// once it is taken, so the set stays held (and the reader asks for nothing
// until then); then 4 is held, and the plain 5 after it ends the set.
TEST_F(CollatorReceive, ARefusedMemberOfTheHeldSetThatFitsLaterEndsNothing) {
    buildReceiving([&](PRESCstReaderCollatorProperty &p) {
        p.presentation.accessScope = 1;
        p.presentation.coherentAccess = 1;
        p.presentation.dropIncompleteCoherentSet = 1;
        p.history = {1, 4};
        p.samples = {3, 3, 3};
    });
    Writer *w = writer();
    LogCapture log(PRESLog_setBitmaps);
    auto data = [](int64_t sn, int64_t set) {
        Data d = Data::sample(static_cast<int32_t>(sn), static_cast<int32_t>(10 * sn), sn);
        putInSet(d, set, true);
        return d;
    };
    for (const int64_t sn : {1, 2, 3}) {
        Data d = data(sn, sn == 1 ? -1 : 2);
        ASSERT_EQ(receive(w, d, sn, sn + 1, 1).result, 1) << sn;
    }
    ASSERT_EQ(queue(), (std::vector<int>{10}));
    Data four = data(4, 2);
    const CollatorReceived r = receive(w, four, 4, 5, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.rejectedReason, 2);
    EXPECT_EQ(heldSns(w), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(PRESCstReaderCollator_getFreeCount(c_, w, nullptr), 0);
    EXPECT_EQ(readNow(true).size(), 1u);
    Data again = data(4, 2);
    EXPECT_EQ(receive(w, again, 4, 5, 1).result, 1);
    // Set 2 = {2, 3, 4} fills the queue now: 5 is refused and ends it.
    Data five = data(5, -1);
    EXPECT_EQ(receive(w, five, 5, 6, 1).rejectedReason, 2);
    EXPECT_EQ(queue(), (std::vector<int>{20, 30, 40}));
    EXPECT_EQ(setStates(), (std::vector<int32_t>{2, 2, 2}));
    check("fits later");
}

// A member of the held set refused for max_samples while an earlier plain
// sample is held too (behind a missing number) does not end the set: the
// plain sample leaves once the writer gives the missing number up, and the
// set fits then. Here 2 waits for 1; set 3 = {3, 4} and 2 fill the queue,
// 5 of set 3 is refused; 1 is given up, 2 is taken, 5 is held, and the plain
// 6 after it ends set 3 complete.
TEST_F(CollatorReceive, ARefusedMemberThatFitsOnceAnEarlierSampleLeavesEndsNothing) {
    buildReceiving([&](PRESCstReaderCollatorProperty &p) {
        p.presentation.accessScope = 1;
        p.presentation.coherentAccess = 1;
        p.presentation.dropIncompleteCoherentSet = 1;
        p.history = {1, 4};
        p.samples = {3, 3, 3};
    });
    Writer *w = writer();
    LogCapture log(PRESLog_setBitmaps);
    auto data = [](int64_t sn, int64_t set) {
        Data d = Data::sample(static_cast<int32_t>(sn), static_cast<int32_t>(10 * sn), sn);
        putInSet(d, set, true);
        return d;
    };
    for (const int64_t sn : {2, 3, 4}) {
        Data d = data(sn, sn == 2 ? -1 : 3);
        ASSERT_EQ(receive(w, d, 1, 1, 1).result, 1) << sn;
    }
    ASSERT_EQ(heldSns(w), (std::vector<int64_t>{2, 3, 4}));
    Data five = data(5, 3);
    EXPECT_EQ(receive(w, five, 1, 1, 1).rejectedReason, 2);
    lostData(w, 2);
    EXPECT_EQ(queue(), (std::vector<int>{20}));
    EXPECT_EQ(readNow(true).size(), 1u);
    Data again = data(5, 3);
    EXPECT_EQ(receive(w, again, 5, 6, 1).result, 1);
    Data six = data(6, -1);
    (void)receive(w, six, 6, 7, 1);
    EXPECT_EQ(queue(), (std::vector<int>{30, 40, 50}));
    EXPECT_EQ(setStates(), (std::vector<int32_t>{2, 2, 2}));
    check("fits once an earlier sample leaves");
}

TEST_F(CollatorReceive, KeepAllAtMaxSamples) {
    for (int32_t reliability : {2, 1}) {
        SCOPED_TRACE(reliability);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = reliability;
            p.history = {1, 1};
            p.samples = {2, 2, 1};
        });
        Writer *w = writer();
        for (int64_t n = 1; n <= 2; ++n) {
            Data d = Data::sample(static_cast<int32_t>(n), 0, n);
            ASSERT_EQ(receive(w, d, n, n + 1, 1).result, 1);
        }
        EXPECT_EQ(queue().size(), 2u);
        const int32_t counted = w->countedSampleCount;
        const int32_t total = c_->totalSampleCount;
        Data third = Data::sample(5, 0, 3);
        const CollatorReceived r = receive(w, third, 3, 4, 1);
        if (reliability == 2) {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.rejected, 1);
            EXPECT_EQ(r.rejectedReason, 2);
            EXPECT_EQ(r.rejectedKeyHash.value[0], 5);
            EXPECT_EQ(w->countedSampleCount, counted);
            EXPECT_EQ(c_->totalSampleCount, total);
        } else {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.lost, 1);
            EXPECT_EQ(r.lostReason, 16);
        }
        EXPECT_EQ(queue().size(), 2u);
        check("keep all");
    }
}

// A KEEP_ALL reader with a per-instance limit holds a batch whose instance is
// full; once a take makes room, the next DATA's walk commits the batch, and
// that DATA, refused for the room the batch took, leaves the writer out of the
// retry list: nothing is left held for a retry to commit.
TEST_F(CollatorReceive, InstanceRoomRefusalAfterAWalkKeepsTheRetryListExact) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.history = {1, 0};
        p.maxSamplesPerInstance = 2;
    });
    Writer *w = writer();
    w->resendsRefused = 1; // as the reliable service matches it
    Data first = Data::sample(0, 1, 1);
    ASSERT_EQ(receive(w, first, 1, 2).result, 1);
    Data second = batchOf({bs(0, 2)}, 2);
    ASSERT_EQ(receive(w, second, 2, 3).result, 1);
    Data third = batchOf({bs(0, 3)}, 3);
    ASSERT_EQ(receive(w, third, 3, 4).result, 1);
    EXPECT_EQ(heldSns(w), (std::vector<int64_t>{3}));
    EXPECT_EQ(PRESCstReaderCollator_hasRetryWork(c_), 1);
    check("batch held");
    EXPECT_EQ(values(readNow(true, 1)), (std::vector<int>{1}));
    Data fourth = Data::sample(0, 4, 4);
    const CollatorReceived r = receive(w, fourth, 4, 5);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.rejected, 1);
    EXPECT_EQ(r.rejectedReason, 3);
    EXPECT_TRUE(heldSns(w).empty());
    EXPECT_EQ(queue(), (std::vector<int>{2, 3}));
    EXPECT_EQ(w->inRetryList, 0);
    EXPECT_EQ(PRESCstReaderCollator_hasRetryWork(c_), 0);
    check("refused after the walk");
}

TEST_F(CollatorReceive, KeepLastMakesRoomByDepthFirst) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 1;
        p.history = {0, 2};
        p.samples = {3, 3, 1};
    });
    Writer *w = writer();
    int64_t n = 1;
    for (int32_t key : {1, 1, 2}) {
        Data d = Data::sample(key, static_cast<int32_t>(n), n);
        ASSERT_EQ(receive(w, d).result, 1);
        ++n;
    }
    check("full");
    // The queue is full: room comes from the DATA's own instance.
    Data d = Data::sample(1, 4, 4);
    const CollatorReceived r = receive(w, d);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(queue(), (std::vector<int>{2, 3, 4}));
    check("room made");
}

TEST_F(CollatorReceive, ReservedCountMinusOneReservesOne) {
    buildReceiving();
    Writer *w = writer();
    Data d = Data::sample(1, 1, 3);
    ASSERT_EQ(receive(w, d, 1, 1, -1).result, 1);
    EXPECT_EQ(w->heldSampleCount, 1);
    EXPECT_EQ(w->countedSampleCount, 1);
    EXPECT_EQ(c_->reservedCountGiven, 0);
    check("one reserved");
    Data e = Data::sample(1, 2, 4);
    ASSERT_EQ(receive(w, e, 1, 1, 5).result, 1);
    EXPECT_EQ(c_->reservedCountGiven, 1);
    EXPECT_EQ(w->countedSampleCount, 5 + 1);
    check("reserved given");
}

TEST_F(CollatorReceive, AnonymousData) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.kind = 1; });
    Writer *w = writer();
    Data d = Data::sample(1, 7, 4);
    ASSERT_EQ(receive(w, d).result, 1);
    int32_t available = -1;
    // Already received through the writer queue: ignored.
    Data again = Data::sample(1, 7, 4);
    EXPECT_EQ(anonymous(again, &available), 0);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(queue(), (std::vector<int>{7}));
    // A writer without a queue.
    Data other = Data::sample(2, 8, 1);
    other.sender = MIGRtpsGuid{9, 9, 9, 0x202};
    EXPECT_EQ(anonymous(other, &available), 1);
    EXPECT_EQ(available, 1);
    EXPECT_EQ(queue(), (std::vector<int>{7, 8}));
    EXPECT_EQ(c_->anonymousSampleSeen, 1);
    check("anonymous");
    // The sample information names the writer that sent each sample, the
    // one without a queue too (a built-in channel checks what a sample
    // claims against it).
    const std::vector<Got> got = readNow(false);
    ASSERT_EQ(got.size(), 2u);
    const unsigned char sender[16] = {0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 2, 2};
    EXPECT_EQ(got[1].info.publicationHandle.kind, 1);
    EXPECT_EQ(std::memcmp(got[1].info.publicationHandle.keyHash, sender, 16), 0);
}

// A writer's sample that came through the anonymous path before the writer
// was matched: the writer's queue, once made, holds the instance, so that
// the writer's loss leaves it with no writers. Reliable and best effort.
TEST_F(CollatorReceive, AWriterMatchedAfterItsAnonymousSampleHoldsTheInstance) {
    for (int32_t reliability : {1, 2}) {
        SCOPED_TRACE(reliability);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) { p.reliability.kind = reliability; });
        int32_t available = -1;
        Data first = Data::sample(1, 7, 1);
        ASSERT_EQ(anonymous(first, &available), 1);
        Data stranger = Data::sample(2, 8, 1);
        stranger.sender = MIGRtpsGuid{9, 9, 9, 0x202};
        ASSERT_EQ(anonymous(stranger, &available), 1);
        Writer *w = writer(); // the first sample's sender
        EXPECT_EQ(registered(1)->aliveWriterCount, 1);
        EXPECT_EQ(registered(2)->aliveWriterCount, 0);
        check("matched");
        const MOXNtpTime later{20, 0};
        PRESCstReaderCollator_inactivateRemoteWriterQueue(c_, w, nullptr, changes_, &later, &later,
                                                          nullptr);
        EXPECT_EQ(registered(1)->instanceState, kNoWriters);
        EXPECT_EQ(registered(2)->instanceState, kAlive);
        check("writer lost");
    }
}

TEST_F(CollatorReceive, SampleThatCannotBeDeserialized) {
    for (int32_t reliability : {1, 2}) {
        SCOPED_TRACE(reliability);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) { p.reliability.kind = reliability; });
        Writer *w = writer();
        LogCapture log(PRESLog_setBitmaps);
        Data single = Data::sample(1, kPoison, 1);
        CollatorReceived r = receive(w, single, 1, 2, 1);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.lost, 1);
        EXPECT_EQ(r.lostReason, 13);
        EXPECT_TRUE(queue().empty());
        EXPECT_TRUE(log.contains("deserialize sample error"));
        check("single");
        Data batch = batchOf({bs(1, 1), bs(1, kPoison), bs(1, 3)}, 2);
        r = receive(w, batch, 2, 5, 3);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.lost, 1);
        EXPECT_EQ(r.lostReason, 13);
        EXPECT_EQ(queue(), (std::vector<int>{1, 3}));
        check("batch");
    }
}

TEST_F(CollatorReceive, MalformedInlineQosStoresNothing) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.kind = 1; });
    Writer *w = writer();
    Data d = Data::sample(1, 1, 1);
    Wire qos(true);
    qos.param(0x0056, [](Wire &v) { v.sn(1); }); // no sentinel, ends at the length
    d.inlineQos(qos);
    LogCapture log(PRESLog_setBitmaps);
    const CollatorReceived r = receive(w, d);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(log.contains("sentinel not found when deserializing inline params"));
    check("refused");
}

TEST_F(CollatorReceive, LocalDataIsMadeVisibleOnArrival) {
    buildReceiving();
    Writer *w = writer();
    TestSample sample{4, 40};
    PRESPsReaderLocalData local{};
    local.sample = &sample;
    local.sequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    local.sourceTimestampSec = 3;
    local.sourceTimestampNanosec = 500000000;
    local.originalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    local.relatedOriginalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    CollatorReceived r = receiveLocal(w, local);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.available, 1);
    r = receiveLocal(w, local);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(queue(), (std::vector<int>{40, 40}));
    const std::vector<Got> g = readNow(true);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].key, 4);
    EXPECT_EQ(g[0].info.publicationSequenceNumber.low, 1u);
    EXPECT_EQ(g[1].info.publicationSequenceNumber.low, 2u);
    EXPECT_EQ(g[0].info.sourceTimestamp.sec, 3);
    EXPECT_EQ(g[0].info.sourceTimestamp.nanosec / 1000, 500000u);
    check("local");
    // A dispose by key hash alone.
    PRESPsReaderLocalData dispose = local;
    dispose.sample = nullptr;
    dispose.keyHash = keyHash(4);
    dispose.keyHashKind = 1;
    dispose.lifecycleFlags = PRES_PS_READER_LOCAL_DATA_DISPOSE;
    r = receiveLocal(w, dispose);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(registered(4)->instanceState, kDisposed);
    check("dispose");
}

TEST_F(CollatorReceive, FreeCountAndTotals) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.maxSamplesPerRemoteWriter = 10;
        p.history = {1, 1};
        p.samples = {4, 4, 1};
    });
    Writer *w = writer();
    EXPECT_EQ(PRESCstReaderCollator_getFreeCount(c_, w, nullptr), 4);
    EXPECT_EQ(PRESCstReaderCollator_totalSampleCountsExceeded(c_, w, -1), 0);
    EXPECT_EQ(PRESCstReaderCollator_totalSampleCountsExceeded(c_, w, 4), 0);
    EXPECT_EQ(PRESCstReaderCollator_totalSampleCountsExceeded(c_, w, 5), 1);
    EXPECT_EQ(PRESCstReaderCollator_totalSampleCountsExceeded(c_, w, 11), 1);
    Data d = Data::sample(1, 1, 1);
    ASSERT_EQ(receive(w, d, 1, 2, 1).result, 1);
    EXPECT_EQ(PRESCstReaderCollator_getFreeCount(c_, w, nullptr), 3);
}

} // namespace

// A writer's sample that came through the anonymous path after its queue
// was made (its reader-side match not complete yet, so the regular path has
// delivered nothing): the writer's queue holds the new instance as well, so
// that the writer's loss leaves it with no writers. A second anonymous
// sample of the same instance keeps one hold. Reliable and best effort.
TEST_F(CollatorReceive, AWriterMatchedBeforeItsAnonymousSampleHoldsTheInstance) {
    for (int32_t reliability : {1, 2}) {
        SCOPED_TRACE(reliability);
        buildReceiving([&](PRESCstReaderCollatorProperty &p) { p.reliability.kind = reliability; });
        Writer *w = writer(); // the sender of the samples below
        const MOXNtpTime at{10, 0};
        int32_t available = -1, lost = -1, lostReason = 0, rejected = -1, rejectedReason = 0;
        MIGRtpsKeyHash kh{};
        for (int64_t sn : {1, 2}) {
            Data d = Data::sample(1, 7, sn);
            ASSERT_EQ(PRESCstReaderCollator_newAnonData(
                          c_, &available, &lost, &lostReason, &rejected, &rejectedReason, &kh,
                          d.build(), &at, &at, &rcs_, changes_, nullptr, nullptr),
                      1);
        }
        Data stranger = Data::sample(2, 8, 1);
        stranger.sender = MIGRtpsGuid{9, 9, 9, 0x202};
        ASSERT_EQ(PRESCstReaderCollator_newAnonData(c_, &available, &lost, &lostReason, &rejected,
                                                    &rejectedReason, &kh, stranger.build(), &at,
                                                    &at, &rcs_, changes_, nullptr, nullptr),
                  1);
        EXPECT_EQ(registered(1)->aliveWriterCount, 1);
        EXPECT_EQ(registered(2)->aliveWriterCount, 0);
        check("anonymous after the match");
        const MOXNtpTime later{20, 0};
        PRESCstReaderCollator_inactivateRemoteWriterQueue(c_, w, nullptr, changes_, &later, &later,
                                                          nullptr);
        EXPECT_EQ(registered(1)->instanceState, kNoWriters);
        EXPECT_EQ(registered(2)->instanceState, kAlive);
        check("writer lost");
    }
}

// A writer whose queue was refused at max_remote_writers reaches its
// instances only through the anonymous path, so no queue holds them: when
// its liveliness is lost they still leave ALIVE (a participant whose
// announcement writer was refused must expire). An instance another
// writer's queue holds, or whose last sender was someone else, stays.
TEST_F(CollatorReceive, ARefusedWriterLosingItsLivelinessLeavesItsInstances) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) { p.remoteWriters = {1, 1, -1}; });
    Writer *w = writer(); // the only queue the limit allows
    int32_t available = -1;
    Data held = Data::sample(1, 7, 1);
    ASSERT_EQ(anonymous(held, &available), 1);
    const MIGRtpsGuid refused{9, 9, 9, 0x202};
    Data own = Data::sample(2, 8, 1);
    own.sender = refused;
    ASSERT_EQ(anonymous(own, &available), 1);
    Data other = Data::sample(3, 9, 1);
    other.sender = MIGRtpsGuid{8, 8, 8, 0x302};
    ASSERT_EQ(anonymous(other, &available), 1);
    int32_t failReason = -1;
    EXPECT_EQ(PRESCstReaderCollator_getRemoteWriterQueue(
                  c_, &failReason, nullptr, &refused, 0, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr),
              nullptr);
    EXPECT_EQ(failReason, 3);
    EXPECT_EQ(registered(1)->aliveWriterCount, 1);
    EXPECT_EQ(registered(2)->aliveWriterCount, 0);
    const MOXNtpTime later{20, 0};
    uint32_t states = 0;
    EXPECT_EQ(PRESCstReaderCollator_inactivateQueuelessWriter(c_, &refused, &states, changes_,
                                                              &later, &later, nullptr),
              1);
    EXPECT_EQ(registered(1)->instanceState, kAlive);
    EXPECT_EQ(registered(2)->instanceState, kNoWriters);
    EXPECT_EQ(registered(3)->instanceState, kAlive);
    ASSERT_NE(registered(2)->invalidDataSample, nullptr);
    EXPECT_EQ(
        pavo::pres::collator::compareGuid(registered(2)->invalidDataSample->writerGuid, refused),
        0);
    // Told once: a second loss finds nothing left to move.
    EXPECT_EQ(PRESCstReaderCollator_inactivateQueuelessWriter(c_, &refused, &states, changes_,
                                                              &later, &later, nullptr),
              0);
    check("refused writer lost");
    EXPECT_NE(w, nullptr);
}

namespace {

// A sample of the batch-against-single comparison: its content kind, the
// inline QoS its own sample info carries inside a batch, and the inline QoS
// the same sample carries when it is sent as a DATA of its own.
struct BqosItem {
    int32_t key;
    int32_t value;
    uint8_t content; // 0x08 data, 0x20 key only, 0 neither
    Bytes batchQos;  // with its sentinel, or empty
    Bytes plainQos;
};

struct BqosCase {
    const char *name;
    Bytes batchLevelQos; // the DATA_BATCH's own inline QoS, or empty
    std::vector<BqosItem> items;
};

Bytes bqosList(const std::function<void(Wire &)> &fill) {
    Wire w(true);
    fill(w);
    w.sentinel();
    return w.get();
}
void bqosStatus(Wire &w, uint32_t status) {
    // The status info is a big-endian word in either byte order.
    w.param(0x0071, [status](Wire &v) {
        v.u8(static_cast<uint8_t>(status >> 24))
            .u8(static_cast<uint8_t>(status >> 16))
            .u8(static_cast<uint8_t>(status >> 8))
            .u8(static_cast<uint8_t>(status));
    });
}
void bqosKeyHash(Wire &w, int32_t key) {
    w.param(0x0070, [key](Wire &v) {
        v.u8(static_cast<uint8_t>(key));
        for (int i = 1; i < 16; ++i) {
            v.u8(0);
        }
    });
}
void bqosEpoch(Wire &w, int64_t epoch) {
    w.param(0x8020, [epoch](Wire &v) { v.sn(epoch); });
}
void bqosRelatedSource(Wire &w, uint32_t objectId) {
    w.param(0x8012, [objectId](Wire &v) { v.guid(MIGRtpsGuid{7, 8, 9, objectId}); });
}

// What the application reads of each sample, one line per sample.
std::vector<std::string> bqosView(const std::vector<Got> &got) {
    std::vector<std::string> out;
    for (const Got &g : got) {
        const PRESSampleInfo &i = g.info;
        out.push_back(::testing::PrintToString(std::vector<int64_t>{
            g.key, g.value, i.validData, i.sampleState, i.instanceState, i.flags,
            i.relatedEpochHigh, i.relatedEpochLow, i.relatedSourceGuid.value[15]}));
    }
    return out;
}

} // namespace

// A batched sample gets what its own sample info's inline QoS carries as a
// sample sent alone with the same inline QoS gets: status (dispose,
// unregister, flag bits), key hash and related identity; reliable and best
// effort.
TEST_F(CollatorReceive, BatchedSampleKeepsWhatItsInlineQosCarries) {
    const auto none = Bytes{};
    const BqosCase cases[] = {
        {"own dispose",
         none,
         {{1, 10, 0x08, none, none},
          {1, 0, 0x20, bqosList([](Wire &w) { bqosStatus(w, 0x1); }),
           bqosList([](Wire &w) { bqosStatus(w, 0x1); })}}},
        {"own unregister by key hash alone",
         none,
         {{1, 10, 0x08, none, none},
          {1, 0, 0x00, bqosList([](Wire &w) {
               bqosKeyHash(w, 1);
               bqosStatus(w, 0x2);
           }),
           bqosList([](Wire &w) {
               bqosKeyHash(w, 1);
               bqosStatus(w, 0x2);
           })},
          {2, 20, 0x08, none, none}}},
        {"own dispose and unregister",
         none,
         {{2, 20, 0x08, none, none},
          {2, 0, 0x20, bqosList([](Wire &w) { bqosStatus(w, 0x3); }),
           bqosList([](Wire &w) { bqosStatus(w, 0x3); })}}},
        {"own key hash, related identity and flag bits",
         none,
         {{1, 10, 0x08, none, none},
          {1, 11, 0x08, bqosList([](Wire &w) {
               bqosKeyHash(w, 3);
               bqosStatus(w, 0x00010000);
               bqosEpoch(w, 0x500000006ll);
               bqosRelatedSource(w, 0x42);
           }),
           bqosList([](Wire &w) {
               bqosKeyHash(w, 3);
               bqosStatus(w, 0x00010000);
               bqosEpoch(w, 0x500000006ll);
               bqosRelatedSource(w, 0x42);
           })}}},
    };
    for (const BqosCase &k : cases) {
        for (const int32_t reliability : {1, 2}) {
            std::vector<std::string> views[2];
            for (const bool batched : {false, true}) {
                SCOPED_TRACE(::testing::Message() << k.name << " / reliability " << reliability
                                                  << " / " << (batched ? "batched" : "single"));
                buildReceiving(
                    [&](PRESCstReaderCollatorProperty &p) { p.reliability.kind = reliability; });
                Writer *w = writer();
                const auto n = static_cast<int64_t>(k.items.size());
                if (batched) {
                    std::vector<CollatorBatchSample> in;
                    for (const BqosItem &item : k.items) {
                        CollatorBatchSample s = bs(item.key, item.value, item.content);
                        s.qos = item.batchQos;
                        in.push_back(s);
                    }
                    Data d = batchOf(in, 1);
                    if (!k.batchLevelQos.empty()) {
                        Wire list(true);
                        list.bytes(k.batchLevelQos);
                        d.inlineQos(list);
                    }
                    ASSERT_EQ(receive(w, d, 1, n + 1, static_cast<int32_t>(n)).result, 1);
                } else {
                    int64_t sn = 1;
                    for (const BqosItem &item : k.items) {
                        Data d;
                        d.sn = sn;
                        d.flags = item.content == 0x08 ? 0x04u : item.content == 0x20 ? 0x08u : 0u;
                        if (item.content != 0) {
                            d.payload = payloadOf(true, item.key, item.value, item.content == 0x20);
                        }
                        if (!item.plainQos.empty()) {
                            Wire list(true);
                            list.bytes(item.plainQos);
                            d.inlineQos(list);
                        }
                        ASSERT_EQ(receive(w, d, sn, sn + 1, 1).result, 1);
                        ++sn;
                    }
                }
                views[batched ? 1 : 0] = bqosView(readNow(false));
                check("read");
            }
            SCOPED_TRACE(::testing::Message() << k.name << " / reliability " << reliability);
            EXPECT_FALSE(views[0].empty());
            EXPECT_EQ(views[1], views[0]);
        }
    }
}

// An invalid-data sample made from a received entry takes the numbers of
// that entry's sample, whether the sample came alone or in a batch (whose
// entry keeps its samples apart from the embedded one).
TEST_F(CollatorReceive, InvalidDataSampleFromAReceivedEntryTakesItsSampleNumbers) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "single");
        buildReceiving([](PRESCstReaderCollatorProperty &p) { p.reliability.kind = 1; });
        Writer *w = writer();
        if (batched) {
            Data d = batchOf({bs(1, 10), bs(1, 11)}, 5);
            ASSERT_EQ(receive(w, d).result, 1);
        } else {
            Data d = Data::sample(1, 11, 6);
            ASSERT_EQ(receive(w, d).result, 1);
        }
        const Entry *source = c_->topicOrderFirst;
        ASSERT_NE(source, nullptr);
        Registered *r = registered(1);
        ASSERT_NE(r, nullptr);
        const MOXNtpTime at{20, 0};
        int added = 0;
        PRESCstReaderCollator_addInvalidDataSample(c_, &added, r, nullptr, &at, &at, nullptr,
                                                   nullptr, source, nullptr, nullptr, nullptr);
        ASSERT_EQ(added, 1);
        const Entry *e = r->invalidDataSample;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(REDASequenceNumber_toInt64(&e->firstSample.sequenceNumber), 6);
        EXPECT_EQ(REDASequenceNumber_toInt64(&e->firstSample.virtualSequenceNumber), 6);
        check("invalid data sample");
        PRESCstReaderCollator_removeInvalidDataSample(c_, r, nullptr, nullptr);
        check("removed");
    }
}

// A DATA in order with nothing held is committed by its own arrival: the
// writer queue's marks and counts end as the commit walk leaves them, and a
// DATA the queue refuses then stays held (in the retry list) to be
// committed in order once there is room.
TEST_F(CollatorReceive, InOrderDataCommittedOnArrivalOrHeldWhenRefused) {
    buildReceiving([](PRESCstReaderCollatorProperty &p) {
        p.history = {1, 0};
        p.maxSamplesPerInstance = 1;
    });
    Writer *w = writer();
    struct Case {
        int32_t key;
        int64_t sn;
        int64_t before; // the protocol's first relevant number
        int available;
        std::vector<int64_t> held;
        uint32_t inOrderMark;
        uint32_t nextCommittal;
    };
    const Case cases[] = {
        {1, 1, 1, 1, {}, 2, 2},
        {2, 2, 2, 1, {}, 3, 3},
        {3, 3, 4, 1, {}, 4, 4},  // below the first relevant number
        {1, 4, 4, 0, {4}, 5, 4}, // instance 1 is full: held
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sn);
        Data d = Data::sample(k.key, static_cast<int32_t>(k.sn * 10), k.sn);
        const CollatorReceived r = receive(w, d, k.before, k.sn + 1);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.available, k.available);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(heldSns(w), k.held);
        EXPECT_EQ(w->heldSampleCount, static_cast<int32_t>(k.held.size()));
        EXPECT_EQ(w->inOrderMark.low, k.inOrderMark);
        EXPECT_EQ(w->nextCommittalSequenceNumber.low, k.nextCommittal);
        EXPECT_EQ(w->inRetryList, k.held.empty() ? 0 : 1);
        check("received");
    }
    EXPECT_EQ(queue(), (std::vector<int>{10, 20, 30}));
    // Behind the held one, a later DATA waits in number order.
    Data fifth = Data::sample(4, 50, 5);
    EXPECT_EQ(receive(w, fifth, 5, 6).available, 0);
    EXPECT_EQ(heldSns(w), (std::vector<int64_t>{4, 5}));
    check("behind the held one");
    EXPECT_EQ(values(readNow(true, 1)), (std::vector<int>{10}));
    int32_t lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
    MIGRtpsKeyHash kh{};
    const MOXNtpTime at{11, 0};
    EXPECT_EQ(PRESCstReaderCollator_retryCommittal(c_, &lost, &lostReason, &rejected,
                                                   &rejectedReason, &kh, &at, &at, &rcs_, changes_,
                                                   nullptr),
              1);
    EXPECT_TRUE(heldSns(w).empty());
    EXPECT_EQ(w->heldSampleCount, 0);
    EXPECT_EQ(w->inRetryList, 0);
    EXPECT_EQ(queue(), (std::vector<int>{20, 30, 40, 50}));
    check("committed by the retry");
}

// The writer finds its instance records through its instance list alone.
// When the list node cannot be had the record is not made either: the
// sample is lost to the writer's record, and once the writer goes no
// instance keeps a record of it or stays alive through it.
TEST_F(CollatorReceive, WriterInstanceNodeExhaustionMakesNoRecord) {
    LogCapture log(PRESLog_setBitmaps);
    bool reached = false;
    for (int step = 1; step < 200 && !reached; ++step) {
        buildReceiving();
        Writer *w = writer();
        int failedKey = 0;
        CollatorReceived failed;
        MOXOsapiHeap_setFailureCountdownI(step);
        for (int key = 1; key <= 40 && failedKey == 0; ++key) {
            Data d = Data::sample(key, key * 10, key);
            log.clear();
            CollatorReceived r = receive(w, d);
            if (log.contains("remote writer instance buffer")) {
                failedKey = key;
                failed = r;
            }
        }
        MOXOsapiHeap_setFailureCountdownI(0);
        if (failedKey == 0) {
            continue;
        }
        reached = true;
        SCOPED_TRACE("step " + std::to_string(step) + ", key " + std::to_string(failedKey));
        EXPECT_EQ(failed.result, 1);
        EXPECT_EQ(failed.lost, 1);
        EXPECT_EQ(failed.lostReason, 3);
        EXPECT_TRUE(log.contains("failed to assert")) << log.all("\n");
        check("after the refused record");
        const MOXNtpTime at{20, 0};
        PRESCstReaderCollator_returnRemoteWriterQueue(c_, w, &rcs_, changes_, &at, &at, 1, nullptr);
        std::erase(writers_, w);
        check("writer returned");
        for (int key = 1; key < failedKey; ++key) {
            Registered *r = registered(key);
            ASSERT_NE(r, nullptr) << key;
            EXPECT_EQ(r->instanceState, kNoWriters) << key;
        }
        if (Keyed *k = find(failedKey)) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&k->remoteWriters); n != nullptr;
                 n = n->next) {
                EXPECT_NE(reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n)
                              ->remoteWriterQueue,
                          w);
            }
            if (k->registeredEntry != nullptr) {
                EXPECT_EQ(k->registeredEntry->aliveWriterCount, 0);
            }
        }
    }
    EXPECT_TRUE(reached) << "no step reached the writer's instance node";
}
