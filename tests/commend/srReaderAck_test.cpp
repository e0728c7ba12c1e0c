// The reliable reader's acknowledgements: the answer to a HEARTBEAT, the
// sets of sendAckNacks, the round-trip and suppression rules, NACK_FRAG in
// the answer, the periodic ACKNACK and the ACK kinds.
#include "srReaderSupport.h"

#include <algorithm>
#include <random>
#include <set>
#include <utility>

namespace {

using namespace srrtest;

using Ack = SrReaderTest;

constexpr uint8_t kSrReaderAckFinal = MIG_RTPS_FLAG_FINAL;
constexpr uint8_t kPureNack = 0x04;

TEST_F(Ack, AnswersToAHeartbeat) {
    struct Case {
        const char *what;
        std::vector<uint32_t> received;
        std::vector<uint32_t> keep; // received with the reservation kept
        int32_t freeCount;
        uint32_t explicitLast; // set by hand when not 0
        uint32_t last;
        bool final;
        size_t sent;
        uint32_t base;
        std::vector<uint32_t> listed;
        uint8_t flags;
    };
    const Case cases[] = {
        {"lead 5, announced 4, mustAnswer",
         {1, 2, 3, 4},
         {},
         0x7FFFFFFF,
         0,
         4,
         false,
         1,
         5,
         {},
         kSrReaderAckFinal},
        {"lead 5, announced 4, final", {1, 2, 3, 4}, {}, 0x7FFFFFFF, 0, 4, true, 0, 0, {}, 0},
        {"6 and 8 of 9", {1, 2, 3, 4, 6, 8}, {}, 0x7FFFFFFF, 0, 9, false, 1, 5, {5, 7, 9}, 0},
        {"free count 0, explicitLastSn 4",
         {1, 2, 3, 4},
         {6, 8},
         0,
         0,
         9,
         false,
         1,
         5,
         {},
         kSrReaderAckFinal},
        {"free count 0, explicitLastSn 7", {1, 2, 3, 4}, {6, 8}, 0, 7, 9, false, 1, 5, {5, 7}, 0},
        {"free count 1, explicitLastSn 4", {1, 2, 3, 4}, {6, 8}, 1, 0, 9, false, 1, 5, {5}, 0},
    };
    uint32_t oid = kReader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (oid != kReader) {
            ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        }
        ++oid;
        match();
        heartbeatCount_ = 0;
        reader_.freeCount = c.freeCount;
        reader_.keepReservation = 0;
        for (uint32_t n : c.received) {
            data(n);
        }
        reader_.keepReservation = 1;
        for (uint32_t n : c.keep) {
            data(n);
        }
        if (c.explicitLast != 0) {
            withWriter([&](auto &w) { w.explicitLastSn = sn(c.explicitLast); });
        }
        heartbeat(1, c.last, c.final);
        const std::vector<AckNack> sent = acks();
        ASSERT_EQ(sent.size(), c.sent);
        if (c.sent == 0) {
            continue;
        }
        EXPECT_EQ(sent[0].id, MIG_RTPS_ACK) << "the immediate answer is an ACKNACK";
        EXPECT_EQ(sent[0].base.low, c.base);
        EXPECT_EQ(sent[0].listed(), c.listed);
        EXPECT_EQ(sent[0].flags & (kSrReaderAckFinal | kPureNack), c.flags);
        EXPECT_EQ(writerState().flags & COMMEND_SRR_REMOTE_WRITER_FLAG_MUST_ANSWER, 0u);
    }
}

// A writer whose numbers carry from the low word into the high one: the
// window and the ACKNACK sets follow across 2^32.
TEST_F(Ack, TheWindowCrossesIntoTheHighWord) {
    const auto heartbeatAt = [&](REDASequenceNumber first, REDASequenceNumber last,
                                 uint32_t count) {
        Body b;
        b.u32be(kReader).u32be(kWriterId).sn(first.high, first.low).sn(last.high, last.low);
        send(MIG_RTPS_HEARTBEAT, b.u32(count).bytes());
    };
    const auto dataAt = [&](REDASequenceNumber n) {
        Body b;
        b.u16(0).u16(16).u32be(kReader).u32be(kWriterId).sn(n.high, n.low);
        send(MIG_RTPS_DATA, b.raw(Bytes{0, 1, 0, 0, 1, 2, 3, 4}).bytes(),
             kE | MIG_RTPS_DATA_FLAG_D);
    };
    struct Step {
        std::vector<REDASequenceNumber> received;
        REDASequenceNumber base;
        std::vector<uint32_t> listed;
    };
    const REDASequenceNumber first{0, 0xFFFFFFFDu};
    const REDASequenceNumber last{1, 2};
    const Step steps[] = {
        {{}, first, {0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1, 2}},
        {{first, {1, 0}, {1, 2}}, {0, 0xFFFFFFFEu}, {0xFFFFFFFEu, 0xFFFFFFFFu, 1}},
        {{{0, 0xFFFFFFFEu}, {0, 0xFFFFFFFFu}}, {1, 1}, {1}},
        {{{1, 1}}, {1, 3}, {}},
    };
    match();
    heartbeatCount_ = 0;
    for (const Step &s : steps) {
        for (const REDASequenceNumber &n : s.received) {
            dataAt(n);
        }
        heartbeatAt(first, last, ++heartbeatCount_);
        const std::vector<AckNack> sent = acks();
        ASSERT_EQ(sent.size(), 1u) << "HEARTBEAT " << heartbeatCount_;
        EXPECT_EQ(sent[0].base.high, s.base.high) << "HEARTBEAT " << heartbeatCount_;
        EXPECT_EQ(sent[0].base.low, s.base.low) << "HEARTBEAT " << heartbeatCount_;
        EXPECT_EQ(sent[0].listed(), s.listed) << "HEARTBEAT " << heartbeatCount_;
    }
}

TEST_F(Ack, AWideWindowGoesInSetsOf256) {
    property_.receiveWindowSize = 1024;
    property_.roundTripTime = MOXNtpTime{1, 0};
    // A writer that knows no pure NACK would read the third set's base as an
    // acknowledgement of 1 to 512: it gets the first set alone.
    for (const int32_t pureNackUnknown : {0, 1}) {
        SCOPED_TRACE(pureNackUnknown);
        if (pureNackUnknown != 0) {
            ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        }
        writer_.pureNackUnknown = pureNackUnknown;
        match();
        // 1 is missing; HEARTBEAT 1-256 requests it and records the request.
        dataRange(2, 256);
        heartbeat(1, 256);
        std::vector<AckNack> sent = acks();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].listed(), (std::vector<uint32_t>{1}));
        // Up to 1000 arrive but 600; a HEARTBEAT up to 1000 a little later.
        for (uint32_t n = 257; n <= 1000; ++n) {
            if (n != 600) {
                data(n);
            }
        }
        participant_.clock().advanceMilliseconds(100);
        heartbeat(1, 1000);
        sent = acks();
        ASSERT_EQ(sent.size(), pureNackUnknown != 0 ? 1u : 2u)
            << "the first set, then the third; not the second or the fourth";
        EXPECT_EQ(sent[0].base.low, 1u);
        EXPECT_TRUE(sent[0].listed().empty()) << "1 was requested less than a round trip ago";
        EXPECT_EQ(sent[0].flags & (kSrReaderAckFinal | kPureNack), kSrReaderAckFinal);
        if (pureNackUnknown == 0) {
            EXPECT_EQ(sent[1].base.low, 513u);
            EXPECT_EQ(sent[1].listed(), (std::vector<uint32_t>{600}));
            EXPECT_EQ(sent[1].flags & (kSrReaderAckFinal | kPureNack), kPureNack);
            EXPECT_EQ(sent[1].count, sent[0].count + 1);
        }
    }
}

// Random windows, their lead moved by repairs to any bit of the ring and
// round its end, with runs of received and missing numbers in 256-number
// blocks: the answer to a HEARTBEAT holds the lead's set and each later set
// that misses a number, listing exactly the missing numbers up to the
// highest number announced, and nothing more; with a round-trip time, the numbers
// requested already are left out. After every DATA, whatever its order,
// the uncommitted count read in the statistics is the count of numbers still
// missing through the explicit mark.
TEST_F(Ack, TheAnswerOfAnyWindowMatchesAPlainModel) {
    constexpr uint32_t kWindow = 1024;
    property_.receiveWindowSize = kWindow;
    bool first = true;
    for (const bool roundTrip : {false, true}) {
        property_.roundTripTime = roundTrip ? MOXNtpTime{100, 0} : MOXNtpTime{0, 0};
        property_.heartbeatSuppressionDuration = MOXNtpTime{0, 0x08000000u};
        for (const uint32_t seed : {3u, 11u, 29u}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " round trip " << roundTrip);
            if (!first) {
                ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
            }
            first = false;
            match();
            heartbeatCount_ = 0;
            std::mt19937 random(seed);
            std::set<uint32_t> received;
            std::set<uint32_t> requested;
            uint32_t lead = 1;
            uint32_t highest = 0;
            uint32_t announced = 0;
            auto uncommittedMatches = [&](uint32_t n) {
                uint32_t counted = 0;
                uint32_t read = 0;
                ASSERT_TRUE(withWriter([&](auto &w) {
                    const int64_t mark = REDASequenceNumber_toInt64(&w.explicitLastSn);
                    for (int64_t i = REDASequenceNumber_toInt64(COMMENDBitmap_getLead(&w.window));
                         i <= mark; ++i) {
                        int bit = 0;
                        const REDASequenceNumber at = sn(static_cast<uint32_t>(i));
                        if (COMMENDBitmap_getBit(&w.window, &bit, &at) != 0 && bit == 0) {
                            ++counted;
                        }
                    }
                    read = w.statisticsStorage.uncommittedSamplesCount;
                }));
                ASSERT_EQ(read, counted) << "after DATA " << n;
            };
            for (int round = 0; round < 10; ++round) {
                SCOPED_TRACE(round);
                reader_.keepReservation = static_cast<int>(random() % 3 == 0);
                // Each block of 256 from the lead is whole, empty, or has
                // holes; then the lead now and then arrives, which moves the
                // lead to wherever the next hole is.
                std::vector<uint32_t> batch;
                const uint32_t top = lead + static_cast<uint32_t>(random() % kWindow);
                for (uint32_t block = lead + 1; block <= top; block += 256) {
                    const uint32_t kind = random() % 3;
                    for (uint32_t n = block; n < block + 256 && n <= top; ++n) {
                        if (kind == 0 || (kind == 2 && random() % 8 != 0)) {
                            batch.push_back(n);
                        }
                    }
                }
                if (random() % 3 != 0) {
                    batch.push_back(lead);
                }
                std::shuffle(batch.begin(), batch.end(), random);
                for (uint32_t n : batch) {
                    data(n);
                    received.insert(n);
                    highest = std::max(highest, n);
                    uncommittedMatches(n);
                }
                while (received.count(lead) != 0) {
                    ++lead;
                }
                ASSERT_EQ(this->lead(), lead);
                const uint32_t last =
                    std::max(highest, lead + static_cast<uint32_t>(random() % (kWindow + 100)));
                // The sets reach up to the highest number announced so far.
                announced = std::max(announced, last);
                std::vector<std::pair<uint32_t, std::vector<uint32_t>>> expected;
                const uint32_t windowEnd = lead + kWindow - 1;
                for (uint32_t base = lead; base <= announced && base <= windowEnd; base += 256) {
                    std::vector<uint32_t> listed;
                    for (uint32_t n = base; n <= std::min({base + 255, announced, windowEnd});
                         ++n) {
                        if (received.count(n) == 0 && requested.count(n) == 0) {
                            listed.push_back(n);
                        }
                    }
                    if (base == lead || !listed.empty()) {
                        expected.emplace_back(base, listed);
                    }
                }
                participant_.clock().advanceMilliseconds(100); // past the suppression
                heartbeat(1, last);
                std::vector<std::pair<uint32_t, std::vector<uint32_t>>> sent;
                for (const AckNack &a : acks()) {
                    sent.emplace_back(a.base.low, a.listed());
                    if (roundTrip) {
                        requested.insert(sent.back().second.begin(), sent.back().second.end());
                    }
                }
                ASSERT_EQ(sent, expected) << "lead " << lead << ", announced " << announced;
            }
        }
    }
}

TEST_F(Ack, RoundTripTimeAndSuppression) {
    struct Step {
        uint32_t afterMs;
        std::vector<std::vector<uint32_t>> sets; // what each ACKNACK lists
    };
    struct Case {
        const char *what;
        MOXNtpTime roundTrip, suppression;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"round-trip time 1 s",
         {1, 0},
         {0, 0},
         {{0, {{1, 4, 5}}}, {100, {{}}}, {1000, {{1, 4, 5}}}}},
        {"suppression 0.5 s",
         {0, 0},
         {0, 0x80000000u},
         {{0, {{1, 4, 5}}}, {100, {}}, {300, {}}, {200, {{1, 4, 5}}}}},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        property_.roundTripTime = c.roundTrip;
        property_.heartbeatSuppressionDuration = c.suppression;
        if (!first) {
            ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        }
        first = false;
        match();
        heartbeatCount_ = 0;
        dataRange(2, 3);
        for (const Step &s : c.steps) {
            participant_.clock().advanceMilliseconds(s.afterMs);
            pavo::test::LogCapture log(COMMENDLog_setBitmaps);
            heartbeat(1, 5);
            const std::vector<AckNack> sent = acks();
            ASSERT_EQ(sent.size(), s.sets.size()) << s.afterMs;
            for (size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(sent[i].listed(), s.sets[i]) << s.afterMs;
            }
            if (s.sets.empty()) {
                EXPECT_EQ(log.count("suppressed HEARTBEAT"), 1) << log.all();
            }
        }
    }
}

TEST_F(Ack, AnIncompleteSampleAddsANackFrag) {
    const Bytes sample = samplePayload(500);
    struct Case {
        const char *what;
        int32_t legacy;
        uint32_t first, last;
        std::vector<uint32_t> fragmentsReceived;
        std::vector<uint8_t> ids;
        std::vector<uint32_t> listed; // of the ACKNACK
        uint32_t fragmentBase;
        std::vector<uint32_t> fragments; // of the NACK_FRAG
    };
    const Case cases[] = {
        {"announced", 0, 1, 8, {1}, {MIG_RTPS_ACK, MIG_RTPS_NACK_FRAG}, {5, 6, 8}, 2, {2, 3, 4, 5}},
        {"legacy numbering",
         1,
         1,
         8,
         {1},
         {MIG_RTPS_ACK, MIG_RTPS_NACK_FRAG},
         {5, 6, 8},
         1,
         {1, 2, 3, 4}},
        {"not announced yet", 0, 1, 6, {1, 3}, {MIG_RTPS_ACK, MIG_RTPS_NACK_FRAG}, {5, 6}, 2, {2}},
        {"at the HEARTBEAT's first", 0, 7, 7, {1}, {MIG_RTPS_NACK_FRAG}, {}, 2, {2, 3, 4, 5}},
        {"at the HEARTBEAT's first, a later one missing",
         0,
         7,
         8,
         {1},
         {MIG_RTPS_ACK, MIG_RTPS_NACK_FRAG},
         {8},
         2,
         {2, 3, 4, 5}},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writer_.legacyFragmentNumbering = c.legacy;
        if (!first) {
            ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        }
        first = false;
        match();
        heartbeatCount_ = 0;
        dataRange(1, 4);
        for (uint32_t f : c.fragmentsReceived) {
            fragments(7, sample, 100, f, 1);
        }
        heartbeat(c.first, c.last);
        const std::vector<std::string> sent = datagrams();
        ASSERT_EQ(sent.size(), 1u) << "one message";
        EXPECT_EQ(pavo::test::submessageIds(sent[0]).back(), MIG_RTPS_NACK_FRAG);
        std::vector<uint8_t> ids;
        for (uint8_t id : pavo::test::submessageIds(sent[0])) {
            if (id == MIG_RTPS_ACK || id == MIG_RTPS_NACK_FRAG) {
                ids.push_back(id);
            }
        }
        EXPECT_EQ(ids, c.ids);
        const std::vector<AckNack> acknacks = pavo::test::decodeAckNacks(sent[0]);
        if (!c.listed.empty()) {
            ASSERT_EQ(acknacks.size(), 1u);
            EXPECT_EQ(acknacks[0].listed(), c.listed);
        }
        const std::vector<NackFrag> frags = pavo::test::decodeNackFrags(sent[0]);
        ASSERT_EQ(frags.size(), 1u);
        EXPECT_EQ(frags[0].sn.low, 7u);
        EXPECT_EQ(frags[0].base, c.fragmentBase);
        EXPECT_EQ(frags[0].listed(), c.fragments);
        EXPECT_EQ(readerStatistics().nackFragsSentCount, 1);
    }
}

// Several samples lack fragments, with whole samples missing between and
// after them: one answer asks for all of it, a NACK_FRAG for each incomplete
// sample and the ACKNACK for the rest (not for the incomplete ones again).
TEST_F(Ack, EveryIncompleteSampleIsAskedForInOneAnswer) {
    const Bytes sample = samplePayload(500); // 5 fragments of 100
    struct Case {
        const char *what;
        bool delay;
        MOXNtpTime roundTrip;
        uint32_t bitLimit; // the remote writer's set bit limit
        uint32_t first;
        std::vector<uint32_t> listed; // of the ACKNACK, none when empty
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> nackFrags;
    };
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> both = {{3, {2, 3, 4, 5}},
                                                                          {5, {3, 5}}};
    const Case cases[] = {
        {"at once", false, {0, 0}, 32, 1, {4, 7}, both},
        {"from the ack-once event", true, {0, 0}, 32, 1, {4, 7}, both},
        {"with a round-trip time", false, {1, 0}, 32, 1, {4, 7}, both},
        // The limit of a writer that announces no send queue size.
        {"a bit limit of 1", false, {0, 0}, 1, 1, {4, 7}, both},
        {"the rest all received", false, {0, 0}, 32, 3, {}, {{3, {2, 3, 4, 5}}, {4, {1, 3, 4, 5}}}},
        {"the rest all received, a bit limit of 1",
         false,
         {0, 0},
         1,
         3,
         {},
         {{3, {2, 3, 4, 5}}, {4, {1, 3, 4, 5}}}},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        }
        first = false;
        property_.roundTripTime = c.roundTrip;
        writer_.setBitLimitA = c.bitLimit;
        writer_.setBitLimitB = c.bitLimit;
        match();
        reader_.delayAnswers = c.delay;
        heartbeatCount_ = 0;
        dataRange(1, 2);
        fragments(3, sample, 100, 1, 1);
        if (c.listed.empty()) {
            fragments(4, sample, 100, 2, 1);
            data(5);
            heartbeat(c.first, 5);
        } else {
            fragments(5, sample, 100, 1, 2);
            fragments(5, sample, 100, 4, 1);
            data(6);
            heartbeat(c.first, 7);
        }
        if (c.delay) {
            EXPECT_TRUE(datagrams(30).empty());
            participant_.clock().advanceSeconds(1);
            participant_.fireEvents();
        }
        const std::vector<std::string> sent = datagrams();
        ASSERT_EQ(sent.size(), 1u) << "one message";
        const std::vector<AckNack> acknacks = pavo::test::decodeAckNacks(sent[0]);
        if (c.listed.empty()) {
            EXPECT_TRUE(acknacks.empty());
        } else {
            ASSERT_EQ(acknacks.size(), 1u);
            EXPECT_EQ(acknacks[0].base.low, 3u);
            EXPECT_EQ(acknacks[0].listed(), c.listed);
        }
        const std::vector<NackFrag> frags = pavo::test::decodeNackFrags(sent[0]);
        ASSERT_EQ(frags.size(), c.nackFrags.size());
        for (size_t i = 0; i < frags.size(); ++i) {
            EXPECT_EQ(frags[i].sn.low, c.nackFrags[i].first) << i;
            EXPECT_EQ(frags[i].listed(), c.nackFrags[i].second) << i;
            if (i > 0) {
                EXPECT_GT(frags[i].count, frags[i - 1].count) << "each count is new";
            }
        }
        EXPECT_EQ(readerStatistics().nackFragsSentCount, static_cast<int64_t>(frags.size()));
    }
}

TEST_F(Ack, ThePeriodicAckNackAndItsEnd) {
    property_.disablePreemptiveNack = 0;
    property_.ackPeriod = MOXNtpTime{1, 0};
    match();
    std::vector<AckNack> sent = acks();
    ASSERT_EQ(sent.size(), 1u) << "the preemptive ACKNACK";
    // Nothing announced yet: an empty set at base 0.
    for (int round = 0; round < 2; ++round) {
        participant_.clock().advanceMilliseconds(1500);
        participant_.fireEvents();
        sent = acks();
        ASSERT_EQ(sent.size(), 1u) << round;
        EXPECT_EQ(sent[0].base.low, 0u);
        EXPECT_EQ(sent[0].base.high, 0);
        EXPECT_EQ(sent[0].numBits, 0u);
        EXPECT_FALSE(sent[0].final);
    }
    // The first HEARTBEAT announces 1-3; while they are missing the periodic
    // ACKNACK asks for them.
    heartbeat(1, 3, true);
    EXPECT_EQ(acks().size(), 1u) << "the answer";
    EXPECT_EQ(writerState().firstHeartbeatLastSn.low, 3u);
    participant_.clock().advanceMilliseconds(1500);
    participant_.fireEvents();
    sent = acks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].listed(), (std::vector<uint32_t>{1, 2, 3}));
    // Once the history is in, the event sends nothing and stops.
    dataRange(1, 3);
    participant_.clock().advanceMilliseconds(1500);
    participant_.fireEvents();
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(writerState().preemptiveNackPending, 0);
    EXPECT_TRUE(withReader([](auto &r) { EXPECT_EQ(r.ackPeriodicEventPosted, 0); }));
}

TEST_F(Ack, TheEventsSendAckBatchToABatchingWriter) {
    struct Case {
        const char *what;
        bool delay;
        uint8_t id;
    };
    const Case cases[] = {
        {"immediate", false, MIG_RTPS_ACK},
        {"ack-once event", true, MIG_RTPS_ACK_BATCH},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        }
        first = false;
        match();
        reader_.delayAnswers = c.delay;
        send(MIG_RTPS_HEARTBEAT_BATCH, heartbeatBatchBody(1, 3, 1, 9, 1));
        if (c.delay) {
            EXPECT_TRUE(acks(30).empty());
            participant_.clock().advanceSeconds(1);
            participant_.fireEvents();
        }
        const std::vector<AckNack> sent = acks();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, c.id);
        EXPECT_EQ(sent[0].listed(), (std::vector<uint32_t>{1, 2, 3}));
    }
    // The periodic ACKNACK of a batching writer is an ACK_BATCH too.
    ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
    property_.disablePreemptiveNack = 0;
    property_.ackPeriod = MOXNtpTime{1, 0};
    reader_.delayAnswers = true;
    match();
    ASSERT_EQ(acks().size(), 1u);
    send(MIG_RTPS_HEARTBEAT_BATCH, heartbeatBatchBody(1, 3, 1, 9, 1), kE | kSrReaderAckFinal);
    participant_.clock().advanceMilliseconds(1500);
    participant_.fireEvents();
    const std::vector<AckNack> sent = acks();
    ASSERT_FALSE(sent.empty());
    for (const AckNack &a : sent) {
        EXPECT_EQ(a.id, MIG_RTPS_ACK_BATCH);
    }
}

} // namespace

// A writer that sends HEARTBEATs in bursts while one sample at the lead lacks
// fragments: within the suppression time of the answer that asked for them,
// a HEARTBEAT with the same lead draws nothing, NACK_FRAG included; past it,
// or once the lead has moved, it is answered again.
TEST_F(Ack, ABurstOfHeartbeatsWithinTheSuppressionTime) {
    const Bytes sample = samplePayload(500); // 5 fragments of 100
    struct Step {
        uint32_t afterMs;
        bool moreFragments;       // fragments 2 and 3 arrive first
        bool complete;            // the rest arrives first
        std::vector<uint8_t> ids; // ACKNACK and NACK_FRAG of the answer
    };
    struct Case {
        const char *what;
        MOXNtpTime suppression;
        std::vector<Step> steps;
    };
    const std::vector<uint8_t> nackFrag = {MIG_RTPS_NACK_FRAG};
    const Case cases[] = {
        {"default suppression",
         MOXNtpTime{0, 0x08000000u},
         {{0, false, false, nackFrag},
          {0, false, false, {}},
          {1, false, false, {}},
          {1, true, false, {}},
          {40, false, false, nackFrag},
          {1, false, true, {MIG_RTPS_ACK}},
          {0, false, false, {MIG_RTPS_ACK}}}},
        {"no suppression",
         MOXNtpTime{0, 0},
         {{0, false, false, nackFrag}, {0, false, false, nackFrag}, {1, true, false, nackFrag}}},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        property_.heartbeatSuppressionDuration = c.suppression;
        if (!first) {
            ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        }
        first = false;
        match();
        heartbeatCount_ = 0;
        fragments(1, sample, 100, 1, 1);
        int step = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(step++);
            participant_.clock().advanceMilliseconds(s.afterMs);
            if (s.moreFragments) {
                fragments(1, sample, 100, 2, 2);
            }
            if (s.complete) {
                fragments(1, sample, 100, 2, 4);
            }
            heartbeat(1, 1);
            std::vector<uint8_t> ids;
            for (const std::string &d : datagrams()) {
                for (uint8_t id : pavo::test::submessageIds(d)) {
                    if (id == MIG_RTPS_ACK || id == MIG_RTPS_NACK_FRAG) {
                        ids.push_back(id);
                    }
                }
            }
            EXPECT_EQ(ids, s.ids);
        }
    }
}
