// The reliable reader's data reception: the window test of DATA, reserved
// counts, batches, the drops of DATA_FRAG, reassembly and HEARTBEAT_FRAG.
#include <fstream>
#include <sstream>

#include "srReaderSupport.h"

namespace {

using namespace srrtest;

// The fixture adds one thing to SrReaderTest: a way to start over inside a test that loops over
// cases. Results are read from two sides: reader_ records what was handed up or given up, while
// readerStatistics(), writerState() and lead() show what the service keeps. Most checks compare
// the two, so a change that moves only one side shows up.
class Data : public SrReaderTest {
  public:
    // A new reader with one remote writer, after the property changes.
    void rematch() {
        // The old reader has to exist: a result other than 1 fails the test, which is why looping
        // tests call match() for their first case. The recorder outlives the service's reader, so
        // its lists are emptied by hand; rejected and keepReservation are not touched and carry
        // over.
        EXPECT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
        match();
        reader_.samples.clear();
        reader_.accepted.clear();
        reader_.calls.clear();
        reader_.commitReserved.clear();
    }
};

// Each row is one DATA and the totals expected after it. The counters run on from row to row, so
// rows cannot be reordered or removed without recomputing those below.
TEST_F(Data, WindowTest) {
    match();
    reader_.rejected = {4};
    struct Step {
        const char *what;
        uint32_t n;
        bool accepted;
        int64_t received, duplicates, outOfRange, rejected;
        uint32_t lead;
    };
    // With the lead at 2 the window takes 256 numbers, 2 to 257: 258 is counted as out of range
    // and 257 is accepted. An out-of-range or duplicate DATA leaves the received count alone, but
    // a rejected one raises it, from 3 to 4 and then to 5.
    const Step steps[] = {
        {"new", 1, true, 1, 0, 0, 0, 2},
        {"below the lead", 1, false, 1, 1, 0, 0, 2},
        {"new past a gap", 3, true, 2, 1, 0, 0, 2},
        {"already received", 3, false, 2, 2, 0, 0, 2},
        {"past the window", 258, false, 2, 2, 1, 0, 2},
        {"last of the window", 257, true, 3, 2, 1, 0, 2},
        {"rejected", 4, false, 4, 2, 1, 1, 2},
        {"rejected again", 4, false, 5, 2, 1, 2, 2},
    };
    for (const Step &s : steps) {
        const size_t before = reader_.accepted.size();
        data(s.n);
        const COMMENDReaderServiceLocalReaderStatistics st = readerStatistics();
        // Acceptance is checked as growth over this step, the statistics as running totals.
        EXPECT_EQ(reader_.accepted.size(), before + (s.accepted ? 1 : 0)) << s.what;
        EXPECT_EQ(st.samplesReceivedCount, s.received) << s.what;
        EXPECT_EQ(st.duplicateSamplesCount, s.duplicates) << s.what;
        EXPECT_EQ(st.outOfRangeSamplesCount, s.outOfRange) << s.what;
        EXPECT_EQ(st.rejectedSamplesCount, s.rejected) << s.what;
        EXPECT_EQ(lead(), s.lead) << s.what;
    }
    // Because the bit is cleared, the second 4 counts as another rejection and not as a duplicate:
    // duplicates stay at 2 while rejections go from 1 to 2.
    EXPECT_FALSE(received(4)) << "a rejected sample's bit is cleared";
    EXPECT_EQ(writerState().statisticsStorage.rejectedSamplesCount, 2);
    // Even the DATA refused as past the window counts as announced: 258 is higher than any number
    // accepted here.
    EXPECT_EQ(writerState().highestAnnouncedSn.low, 258u);
}

TEST_F(Data, ReservedCountsAndTheReservationMark) {
    match();
    struct Step {
        uint32_t n;
        int keep;
        int32_t reserved;
        uint32_t explicitLast, firstUnreceived, lead;
    };
    // A positive reserved count equals the numbers still missing up to the sample, itself
    // included: 6 arrives while 1, 4 and 5 are missing, which gives 4. A sample at or below the
    // reservation mark gets -1, as 2 does after 3. Since 6 keeps the mark at 3, the later 5 still
    // counts 1, 4 and 5 and gets 3.
    const Step steps[] = {
        {3, 0, 3, 3, 1, 1}, {2, 0, -1, 3, 1, 1}, {6, 1, 4, 3, 1, 1},
        {5, 0, 3, 5, 1, 1}, {1, 0, -1, 5, 4, 4},
    };
    for (const Step &s : steps) {
        // Must be set before the DATA is sent, because the reader's answer during that delivery
        // decides whether the mark moves.
        reader_.keepReservation = s.keep;
        data(s.n);
        // Stops the test here if nothing was handed up, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(reader_.samples.empty());
        const pavo::test::RecordingReader::Sample &got = reader_.samples.back();
        EXPECT_EQ(got.sn.low, s.n);
        EXPECT_EQ(got.reserved, s.reserved) << s.n;
        EXPECT_EQ(got.firstUnreceived.low, s.firstUnreceived) << s.n;
        EXPECT_EQ(writerState().explicitLastSn.low, s.explicitLast) << s.n;
        EXPECT_EQ(lead(), s.lead) << s.n;
    }
    // DATA_SESSION carries its virtual number.
    send(MIG_RTPS_DATA_SESSION, dataSessionBody(4, 40), kE | MIG_RTPS_DATA_FLAG_D);
    ASSERT_EQ(reader_.samples.back().sn.low, 4u);
    EXPECT_EQ(reader_.samples.back().virtualSn.low, 40u);
    // Number 4 closes the last gap. 5 and 6 were already held, so the lead jumps from 4 to 7.
    EXPECT_EQ(lead(), 7u);
}

// A writer's first batch resets the window, so a number it sent before the
// batch is handed on again; the reader queue drops the repeat.
TEST_F(Data, FirstBatchHandsOnAnEarlierNumberAgain) {
    match();
    send(MIG_RTPS_DATA, dataBody(2), kE | MIG_RTPS_DATA_FLAG_D);
    send(MIG_RTPS_DATA_BATCH, dataBatchBody(2, 2, 2, 3), kE | MIG_RTPS_DATA_FLAG_D);
    // Two entries with the same number show that the window no longer remembered 2 when the batch
    // came; without the reset the batch would be a duplicate and the size would stay 1.
    ASSERT_EQ(reader_.samples.size(), 2u);
    EXPECT_EQ(reader_.samples[0].sn.low, 2u);
    EXPECT_EQ(reader_.samples[1].sn.low, 2u);
    EXPECT_EQ(reader_.samples[1].batchSampleCount, 3);
    EXPECT_EQ(writerState().batchStateReset, 1);
}

// Batches have two numberings: the batch's own number, which the window tracks, and the virtual
// numbers of its samples, which the reserved counts use. The steps check that both advance
// together when a missing batch arrives.
TEST_F(Data, Batches) {
    match();
    // A batching writer starts its window afresh.
    int reason = 0;
    const REDASequenceNumber nine = sn(9);
    // Puts the lead at 10, so that batch 1 in the first step lies well below the window. It can
    // only be accepted if the first batch resets the window.
    ASSERT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReader, &kWriter, 0, &nine,
                                                 worker()),
              1);
    ASSERT_EQ(lead(), 10u);
    struct Step {
        const char *what;
        uint32_t n, firstVirtual, lastOffset, count;
        bool accepted;
        int32_t reserved;
        uint32_t lead, firstVirtualAfter;
    };
    // Batch 3 covers virtual 7 to 8 after 1 to 3, so 4 to 8 are reserved: 5. Batch 4 holds virtual
    // 9 while 4, 5 and 6 are missing: 4. Batch 5 claims virtual 3, below the 4 already reached,
    // and is refused. Batch 2 brings 4 to 6 with count 0, after which the held batches move the
    // lead to 5 and the next virtual number to 10.
    const Step steps[] = {
        {"first batch resets the window", 1, 1, 2, 3, true, 3, 2, 4},
        {"a batch missing before it", 3, 7, 1, 2, true, 5, 2, 4},
        {"adjacent to the last record", 4, 9, 0, 1, true, 4, 2, 4},
        {"first virtual number going backwards", 5, 3, 0, 1, false, 0, 2, 4},
        {"the missing batch", 2, 4, 2, 3, true, 0, 5, 10},
    };
    for (const Step &s : steps) {
        // A new capture for each step keeps the log count of the refused batch from including
        // messages of other steps.
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        const size_t before = reader_.samples.size();
        send(MIG_RTPS_DATA_BATCH, dataBatchBody(s.n, s.firstVirtual, s.lastOffset, s.count),
             kE | MIG_RTPS_DATA_FLAG_D);
        ASSERT_EQ(reader_.samples.size(), before + (s.accepted ? 1 : 0)) << s.what;
        const COMMENDSrReaderServiceRemoteWriterRW w = writerState();
        EXPECT_EQ(w.batchMode, 1);
        EXPECT_EQ(w.batchStateReset, 1);
        EXPECT_EQ(COMMENDBitmap_getLead(&w.window)->low, s.lead) << s.what;
        EXPECT_EQ(w.firstVirtualSn.low, s.firstVirtualAfter) << s.what;
        if (s.accepted) {
            EXPECT_EQ(reader_.samples.back().reserved, s.reserved) << s.what;
            EXPECT_EQ(reader_.samples.back().batchSampleCount, s.count) << s.what;
            // Compared with at least, not equal: batch 2 fills a gap below a mark that batches 3
            // and 4 have already pushed higher.
            EXPECT_EQ(w.explicitLastSn.low >= s.n, true) << s.what;
        } else {
            EXPECT_EQ(log.count("received first sample sequence number that goes backwards"), 1)
                << log.all();
        }
    }
}

// A HEARTBEAT_BATCH whose first batch lies past a missing one reports as
// lost the samples that never came: not those of a batch received and held
// above the missing one (the queue has them, and gets them when the window
// moves past the gap).
TEST_F(Data, BatchHeartbeatPastAMissingBatchCountsOnlyTheSamplesThatNeverCame) {
    struct Case {
        const char *what;
        bool heldBatch; // batch 3 (virtual 9 to 12) came
        std::string lost;
    };
    const Case cases[] = {
        {"batches 2 and 3 missing", false, "onLostData 8"},
        {"batch 2 missing, batch 3 held", true, "onLostData 4"},
    };
    // The count keeps rising through both cases, so no heartbeat repeats the count of an earlier
    // one, even though the remote writer is removed and asserted again in between.
    uint32_t count = 0;
    match();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the remote writer is replaced, not the reader, which is enough to begin the case
        // with a new window and virtual position for that writer.
        ASSERT_EQ(service()->removeRemoteWriter(service(), kReader, &kWriter, worker()), 1);
        ASSERT_EQ(assertWriter(), 1);
        // Four samples a batch: batch n holds virtual 4n - 3 to 4n.
        send(MIG_RTPS_HEARTBEAT_BATCH, heartbeatBatchBody(1, 3, 1, 12, ++count));
        send(MIG_RTPS_DATA_BATCH, dataBatchBody(1, 1, 3, 4), kE | MIG_RTPS_DATA_FLAG_D);
        if (c.heldBatch) {
            send(MIG_RTPS_DATA_BATCH, dataBatchBody(3, 9, 3, 4), kE | MIG_RTPS_DATA_FLAG_D);
        }
        // Both cases start level here: batch 1 is in, batch 2 is missing and the next virtual
        // number is 5. Holding batch 3 must not move either value.
        ASSERT_EQ(lead(), 2u);
        ASSERT_EQ(writerState().firstVirtualSn.low, 5u);
        // Cleared just before the second heartbeat so that the first recorded call is the one that
        // heartbeat caused.
        reader_.calls.clear();
        // The heartbeat now starts at batch 4 with virtual 13, so virtual 5 to 12 will not come
        // any more. That is 8 lost samples, or 4 when batch 3 already brought 9 to 12.
        send(MIG_RTPS_HEARTBEAT_BATCH, heartbeatBatchBody(4, 4, 13, 16, ++count),
             kE | MIG_RTPS_FLAG_FINAL);
        ASSERT_FALSE(reader_.calls.empty());
        EXPECT_EQ(reader_.calls.front(), c.lost);
        EXPECT_EQ(lead(), 4u);
        EXPECT_EQ(writerState().firstVirtualSn.low, 13u);
    }
}

// A DATA_BATCH whose counts do not fit the reader queues' counts is
// refused; a sound batch with the same number is taken after it.
TEST_F(Data, BatchWithCountsOutsideTheRangeIsRefused) {
    match();
    // A batch covers lastOffset + 1 virtual numbers. For 0x7FFFFFFF that is one more than a signed
    // 32-bit count can hold, and for 0xFFFFFFFF the unsigned sum wraps to 0. The other two pairs
    // put the same large values in the sample count.
    const std::pair<uint32_t, uint32_t> counts[] = {
        {0x7FFFFFFFu, 1}, {0xFFFFFFFFu, 1}, {0, 0x7FFFFFFFu}, {0, 0xFFFFFFFFu}};
    for (const auto &[lastOffset, count] : counts) {
        SCOPED_TRACE(::testing::Message() << lastOffset << "/" << count);
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        const size_t before = reader_.samples.size();
        send(MIG_RTPS_DATA_BATCH, dataBatchBody(1, 1, lastOffset, count),
             kE | MIG_RTPS_DATA_FLAG_D);
        EXPECT_EQ(reader_.samples.size(), before);
        EXPECT_TRUE(log.contains("DATA_BATCH sample count")) << log.all();
    }
    // Number 1 was used by the four refused batches. Its acceptance here shows that a refusal does
    // not mark the number as received.
    send(MIG_RTPS_DATA_BATCH, dataBatchBody(1, 1, 2, 3), kE | MIG_RTPS_DATA_FLAG_D);
    ASSERT_EQ(reader_.samples.size(), 1u);
    EXPECT_EQ(reader_.samples.back().batchSampleCount, 3);
}

// Each case sends one DATA_FRAG of sample 1 that must raise the dropped count by one and leave the
// received count alone. The cases differ in what follows: a skipped sample moves the lead to 2 and
// commits its reservation, while the others leave 1 open so that it can still be delivered.
TEST_F(Data, DataFragDrops) {
    const Bytes sample = samplePayload(300);
    struct Case {
        const char *what;
        std::function<void(Data &)> prepare;
        uint32_t start;
        uint16_t count, fragmentSize;
        uint32_t sampleSize;
        size_t bytes;
        const char *logged;
        bool skipped; // the reader gave the sample up
    };
    const auto none = [](Data &) {};
    // Three rows rest on arithmetic. A size of 0x200000 in fragments of 100 would need 20972
    // fragments. Fragments 1 and 2 of a 300-byte sample need 200 bytes, but 150 are sent.
    // Fragments 2 and 3 of a 250-byte sample need 150, but 120 are sent.
    const Case cases[] = {
        {"no table",
         [](Data &t) {
             t.property_.parent.fragmentsAccepted = 0;
             t.rematch();
         },
         1, 1, 100, 300, 100, "support fragments. Message dropped.", true},
        {"batch mode before the first HEARTBEAT",
         [](Data &t) { t.withWriter([](auto &w) { w.batchMode = 1; }); }, 1, 1, 100, 300, 100,
         nullptr, false},
        {"pending start",
         [](Data &t) {
             int reason = 0;
             const REDASequenceNumber depth = sn(2);
             t.service()->setReaderLastReceivedSn(t.service(), &reason, kReader, &kWriter, -1,
                                                  &depth, t.worker());
         },
         1, 1, 100, 300, 100, nullptr, false},
        {"fragment larger than the sample", none, 1, 1, 400, 300, 300,
         "DATA_FRAG deserialized sizes are inconsistent", false},
        {"sample above the endpoint's limit", none, 1, 1, 100, 0x7FFFFC00, 100,
         "DATA_FRAG deserialized sizes are inconsistent", false},
        // Sent the same way again, it would be dropped again: given up.
        {"more fragments than a sample may have", none, 1, 1, 100, 0x200000, 100,
         "failed to assert data sample", true},
        {"starting fragment 0", none, 0, 1, 100, 300, 100,
         "DATA_FRAG deserialized sizes are inconsistent", false},
        {"no fragment", none, 1, 0, 100, 300, 0, "DATA_FRAG deserialized sizes are inconsistent",
         false},
        {"fragment size 0", none, 1, 1, 0, 300, 100,
         "DATA_FRAG deserialized sizes are inconsistent", false},
        {"sample size 0", none, 1, 1, 100, 0, 100, "DATA_FRAG deserialized sizes are inconsistent",
         false},
        {"short, not at the last fragment", none, 1, 2, 100, 300, 150,
         "inconsistent with the size of the submessage", false},
        {"short last fragment too short", none, 2, 2, 100, 250, 120,
         "inconsistent with the size of the submessage", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Restored for each case, because the first one turns fragment support off and later cases
        // would otherwise inherit that. It has to happen before the reader is created from the
        // property.
        property_ = {};
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property_);
        property_.disablePreemptiveNack = 1;
        property_.parent.fragmentsAccepted = 1;
        // On the first pass there is no reader yet, and rematch() would fail on destroying it.
        if (participant_.records(COMMEND_SRR_READER_TABLE_NAME) == 0) {
            match();
        } else {
            rematch();
        }
        c.prepare(*this);
        // Taken after prepare, which may have replaced the reader, so the difference belongs to
        // the single fragment sent below.
        const COMMENDReaderServiceLocalReaderStatistics before = readerStatistics();
        const uint32_t n = 1;
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        send(MIG_RTPS_DATA_FRAG, dataFragBody(n, c.start, c.count, c.fragmentSize, c.sampleSize,
                                              slice(sample, 0, c.bytes)));
        EXPECT_EQ(readerStatistics().fragmentsDroppedCount, before.fragmentsDroppedCount + 1)
            << log.all();
        EXPECT_EQ(readerStatistics().fragmentsReceivedCount, before.fragmentsReceivedCount);
        if (c.logged != nullptr) {
            EXPECT_EQ(log.count(c.logged), 1) << log.all();
        }
        EXPECT_EQ(lead(), c.skipped ? 2u : 1u);
        EXPECT_EQ(reader_.commitReserved.size(), c.skipped ? 1u : 0u);
        EXPECT_TRUE(reader_.samples.empty());
    }
}

// The table of samples being reassembled holds two (the default). A
// sample above both is dropped; one below them takes the highest one's
// place, which is then asked for again as a whole.
TEST_F(Data, AFullFragmentTableGivesWayToALowerSample) {
    match();
    const Bytes sample = samplePayload(300);
    // Fills both places with incomplete samples and leaves number 1 open, so the later 1 is below
    // both and 4 is above both.
    for (uint32_t n : {2u, 3u}) {
        send(MIG_RTPS_DATA_FRAG, dataFragBody(n, 1, 1, 100, 300, slice(sample, 0, 100)));
    }
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        send(MIG_RTPS_DATA_FRAG, dataFragBody(4, 1, 1, 100, 300, slice(sample, 0, 100)));
        EXPECT_EQ(readerStatistics().fragmentsDroppedCount, 1);
        EXPECT_EQ(log.count("buffers for data sample"), 1) << log.all();
    }
    // All three fragments of 1 come in one submessage, so it completes at once. The dropped count
    // stays at 1: making room for 1 is not counted as a dropped fragment.
    send(MIG_RTPS_DATA_FRAG, dataFragBody(1, 1, 3, 100, 300, sample));
    EXPECT_EQ(readerStatistics().fragmentsDroppedCount, 1);
    ASSERT_EQ(reader_.samples.size(), 1u);
    EXPECT_EQ(lead(), 2u);
    // 2 kept its first fragment; 3's went with it.
    for (uint32_t n : {2u, 3u}) {
        // Fragments 2 and 3 complete sample 2, whose fragment 1 is still held. For sample 3 they
        // are a new start, so it stays incomplete until its fragment 1 is sent again.
        send(MIG_RTPS_DATA_FRAG, dataFragBody(n, 2, 2, 100, 300, slice(sample, 100, 300)));
    }
    EXPECT_EQ(reader_.samples.size(), 2u);
    EXPECT_EQ(lead(), 3u);
    send(MIG_RTPS_DATA_FRAG, dataFragBody(3, 1, 1, 100, 300, slice(sample, 0, 100)));
    EXPECT_EQ(reader_.samples.size(), 3u);
    EXPECT_EQ(lead(), 4u);
}

// A first fragment whose sample size was damaged on its way (301 for 300)
// is kept; the sound fragments that follow disagree with it and replace
// it, and the first one sent again completes the sample intact.
TEST_F(Data, FragmentsDisagreeingWithTheKeptOnesStartTheSampleAfresh) {
    match();
    const Bytes sample = samplePayload(300);
    // In fragments of 100, 301 bytes make four fragments and 300 make three. If the damaged size
    // were kept, the sample would wait for a fourth fragment that the writer does not have.
    send(MIG_RTPS_DATA_FRAG, dataFragBody(1, 1, 1, 100, 301, slice(sample, 0, 100)));
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        send(MIG_RTPS_DATA_FRAG, dataFragBody(1, 2, 2, 100, 300, slice(sample, 100, 300)));
        EXPECT_EQ(log.count("fragments inconsistent with existing data"), 1) << log.all();
    }
    EXPECT_TRUE(reader_.samples.empty());
    send(MIG_RTPS_DATA_FRAG, dataFragBody(1, 1, 1, 100, 300, slice(sample, 0, 100)));
    ASSERT_EQ(reader_.samples.size(), 1u);
    // Comparing the bytes, not just the count, shows that the new start left no wrong size or
    // stale data in the result.
    EXPECT_EQ(Bytes(reader_.samples[0].payload.begin(), reader_.samples[0].payload.end()), sample);
    EXPECT_EQ(lead(), 2u);
}

// A sample part-way through its reassembly that the writer then settles
// otherwise (a GAP: its history let go of it; the whole sample as a DATA)
// is no longer asked for: the next heartbeat gets no NACK_FRAG for it,
// only the ACKNACK for the number below.
TEST_F(Data, ASettledSampleIsNotAskedForByFragments) {
    const Bytes sample = samplePayload(300);
    struct Case {
        const char *what;
        bool byGap;
    };
    bool first = true;
    for (const Case &c : {Case{"GAP", true}, Case{"DATA", false}}) {
        SCOPED_TRACE(c.what);
        if (first) {
            match();
            first = false;
        } else {
            rematch();
        }
        // Opens the reassembly of sample 2 with one of its three fragments, while sample 1 is
        // wholly missing and holds the lead at 1.
        fragments(2, sample, 100, 1, 1);
        if (c.byGap) {
            gap(2, 3, 0);
        } else {
            data(2);
        }
        // Both ways must mark the number as received; the heartbeat that follows is checked
        // against that state.
        EXPECT_TRUE(received(2));
        (void)datagrams();
        heartbeat(1, 2);
        std::vector<NackFrag> nackFrags;
        std::vector<AckNack> ackNacks;
        for (const std::string &d : datagrams()) {
            for (const NackFrag &n : pavo::test::decodeNackFrags(d)) {
                nackFrags.push_back(n);
            }
            for (const AckNack &a : pavo::test::decodeAllAckKinds(d)) {
                ackNacks.push_back(a);
            }
        }
        // The message text reads nackFrags[0] without a check because gtest evaluates the streamed
        // part only when the expectation fails, that is, when the vector is not empty.
        EXPECT_TRUE(nackFrags.empty()) << "asked for fragments of sample " << nackFrags[0].sn.low;
        ASSERT_FALSE(ackNacks.empty());
        EXPECT_EQ(ackNacks.back().base.low, 1u);
        fragments(1, sample, 100, 1, 3);
        // Once sample 1 completes, the lead passes over the settled 2 as well and reaches 3.
        EXPECT_EQ(lead(), 3u);
    }
}

TEST_F(Data, ReassemblyKeepsTheFirstFragmentsTimestampAndInlineQos) {
    match();
    const Bytes sample = samplePayload(250);
    const Bytes qos = inlineQosList(0x70, 0x01020304);
    Message first = message();
    first.infoTs(10, 0).sub(MIG_RTPS_DATA_FRAG, kE | MIG_RTPS_DATA_FLAG_Q,
                            dataFragBody(1, 1, 1, 100, 250, slice(sample, 0, 100), qos));
    Message rest = message();
    rest.infoTs(20, 0).sub(MIG_RTPS_DATA_FRAG, kE,
                           dataFragBody(1, 2, 2, 100, 250, slice(sample, 100, 250)));
    // The fragments are delivered out of order, with the later ones first. This separates the
    // fragment numbered 1 from the fragment that arrived first: the timestamp must be 10, not 20,
    // and the inline QoS must be the one that fragment 1 carried.
    deliver(rest);
    EXPECT_TRUE(reader_.samples.empty());
    deliver(first);
    ASSERT_EQ(reader_.samples.size(), 1u);
    const pavo::test::RecordingReader::Sample &got = reader_.samples[0];
    EXPECT_EQ(Bytes(got.payload.begin(), got.payload.end()), sample);
    EXPECT_TRUE(got.hasTimestamp);
    EXPECT_EQ(got.timestamp.sec, 10);
    EXPECT_EQ(Bytes(got.inlineQos.begin(), got.inlineQos.end()), qos);
    EXPECT_NE(got.flags & MIG_RTPS_DATA_FLAG_Q, 0);
    EXPECT_EQ(got.reassembled, 1);
    EXPECT_EQ(got.reserved, 1);
    EXPECT_EQ(lead(), 2u);
    const COMMENDReaderServiceLocalReaderStatistics st = readerStatistics();
    // Two DATA_FRAG submessages carrying three fragments count as 2 received, but the reassembled
    // sample counts once as a received sample.
    EXPECT_EQ(st.fragmentsReceivedCount, 2);
    EXPECT_EQ(st.samplesReassembledCount, 1);
    EXPECT_EQ(st.samplesReceivedCount, 1);
    // A fragment of a sample already handed on is dropped.
    send(MIG_RTPS_DATA_FRAG, dataFragBody(1, 1, 1, 100, 250, slice(sample, 0, 100)));
    EXPECT_EQ(readerStatistics().fragmentsDroppedCount, 1);
}

TEST_F(Data, TheKeyFlagOfAReassembledSample) {
    struct Case {
        int32_t largeDataFormat;
        uint8_t wire, flags;
    };
    // With the format setting at 0, the sample goes up with DATA flags: the fragment's key flag
    // becomes the DATA key flag, and without it the data flag is set. With the setting at 1, the
    // DATA_FRAG key flag goes up unchanged.
    const Case cases[] = {
        {0, kE | MIG_RTPS_DATA_FRAG_FLAG_K, kE | MIG_RTPS_DATA_FLAG_K},
        {0, kE, kE | MIG_RTPS_DATA_FLAG_D},
        {1, kE | MIG_RTPS_DATA_FRAG_FLAG_K, kE | MIG_RTPS_DATA_FRAG_FLAG_K},
    };
    bool first = true;
    for (const Case &c : cases) {
        property_.parent.use43LargeDataFormat = c.largeDataFormat;
        if (first) {
            match();
            first = false;
        } else {
            rematch();
        }
        fragments(1, samplePayload(150), 100, 1, 2, c.wire);
        ASSERT_EQ(reader_.samples.size(), 1u);
        EXPECT_EQ(reader_.samples[0].flags, c.flags) << int{c.wire} << " " << c.largeDataFormat;
    }
}

// The 500-byte sample has five fragments, of which the first and third are delivered. A
// HEARTBEAT_FRAG must then be answered by one NACK_FRAG that lists the gaps up to the announced
// last fragment, in the numbering the writer uses.
TEST_F(Data, HeartbeatFrag) {
    const Bytes sample = samplePayload(500);
    struct Case {
        const char *what;
        int32_t legacy;
        uint32_t lastFragment;
        uint32_t base;
        std::vector<uint32_t> listed;
        const char *logged;
    };
    // One-based, 1 and 3 are held, so 2, 4 and 5 are missing, and a last fragment of 3 cuts the
    // list to 2. In the legacy numbering the same fragments are 0 and 2, leaving 1, 3 and 4. Last
    // fragment 0 is an error when counting from one, but names a fragment already held when
    // counting from zero, so neither is answered.
    const Case cases[] = {
        {"one-based, all", 0, 5, 2, {2, 4, 5}, nullptr},
        {"one-based, truncated", 0, 3, 2, {2}, nullptr},
        {"one-based 0", 0, 0, 0, {}, "unexpected last fragment sequence number"},
        {"legacy, all", 1, 4, 1, {1, 3, 4}, nullptr},
        {"legacy 0", 1, 0, 0, {}, nullptr},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the writer is matched, since the numbering belongs to the remote writer's
        // description.
        writer_.legacyFragmentNumbering = c.legacy;
        if (first) {
            match();
            first = false;
        } else {
            rematch();
        }
        fragments(1, sample, 100, 1, 1);
        fragments(1, sample, 100, 3, 1);
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        send(MIG_RTPS_HEARTBEAT_FRAG, heartbeatFragBody(1, c.lastFragment, 1));
        std::vector<NackFrag> sent;
        for (const std::string &d : datagrams()) {
            for (const NackFrag &n : pavo::test::decodeNackFrags(d)) {
                sent.push_back(n);
            }
        }
        if (c.logged != nullptr) {
            EXPECT_EQ(log.count(c.logged), 1) << log.all();
        }
        if (c.listed.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].sn.low, 1u);
        EXPECT_EQ(sent[0].base, c.base);
        EXPECT_EQ(sent[0].listed(), c.listed);
        ASSERT_FALSE(sent[0].bits.empty());
        // Bits are filled from the high end of each word. With 4 bits in use, for example, the
        // mask is 0x0FFFFFFF and those 28 low bits must be zero. When numBits is a multiple of 32
        // there is no tail to check.
        if (const uint32_t used = sent[0].numBits % 32; used != 0) {
            EXPECT_EQ(sent[0].bits.back() & (0xFFFFFFFFu >> used), 0u) << "a bit past the end";
        }
        EXPECT_EQ(sent[0].readerId, kReader);
        EXPECT_EQ(sent[0].writerId, kWriterId);
        // Each case has a new reader, so its NACK_FRAG count starts at 1 again.
        EXPECT_EQ(sent[0].count, 1u);
        EXPECT_EQ(readerStatistics().nackFragsSentCount, 1);
    }
    // Without a fragmented-sample table the sample is given up.
    property_.parent.fragmentsAccepted = 0;
    rematch();
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    send(MIG_RTPS_HEARTBEAT_FRAG, heartbeatFragBody(1, 5, 1));
    EXPECT_EQ(log.count("support fragments. HB_FRAG dropped."), 1) << log.all();
    // As with a DATA_FRAG that meets no table, giving up moves the lead past sample 1 and commits
    // its reservation.
    EXPECT_EQ(lead(), 2u);
    EXPECT_EQ(reader_.commitReserved.size(), 1u);
}

} // namespace

// A big-endian DATA_BATCH: the length of its sample infos is little-endian
// when this library's writer sent it, in the submessage's order when
// another did; either way the payload starts after the infos.
TEST_F(Data, ABigEndianBatchReadsItsSampleInfoLengthInEitherOrder) {
    match();
    const Bytes infos = {0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08};
    const Bytes payload = {0, 0, 0, 0, 0, 0, 0, 1, 0xB0, 0xB1, 0, 0};
    uint32_t n = 1;
    for (bool littleWord : {true, false}) {
        SCOPED_TRACE(littleWord ? "little-endian length" : "big-endian length");
        migtest::Body b(false);
        // The 32 is the distance from just after that field to the sample infos' length: two
        // entity ids of 4 bytes, two sequence numbers of 8, and the last offset and sample count
        // of 4 each. Entity ids are byte strings in RTPS, so their order does not follow the
        // submessage's.
        b.u16(0).u16(32).u32be(kReader).u32be(kWriterId).sn(0, n).sn(0, n).u32(0).u32(1);
        if (littleWord) {
            // A length of 8 read in the wrong order would be 0x08000000, far beyond the
            // submessage, so the two orders cannot be confused here.
            b.u8(static_cast<uint8_t>(infos.size())).u8(0).u8(0).u8(0);
        } else {
            b.u32(static_cast<uint32_t>(infos.size()));
        }
        b.raw(infos).raw(payload);
        const size_t before = reader_.samples.size();
        // Sent without the endianness flag kE, which is what makes the submessage big-endian.
        send(MIG_RTPS_DATA_BATCH, b.bytes(), MIG_RTPS_DATA_FLAG_D);
        ASSERT_EQ(reader_.samples.size(), before + 1);
        EXPECT_EQ(reader_.samples.back().payload, std::string(payload.begin(), payload.end()));
        // The next pass needs a new number, or its batch would be a duplicate. One sample per
        // batch keeps batch and virtual numbers equal.
        ++n;
    }
}

// The writer history driver's own big-endian batches (its byte goldens) as
// DATA_BATCH: each is taken whole, its payload after the sample infos.
TEST_F(Data, TheWriterHistoryDriversBigEndianBatchesAreReadWhole) {
    match();
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/writerHistoryDriver/batches.txt");
    ASSERT_TRUE(in.good());
    auto bytesOf = [](const std::string &hex) {
        Bytes out;
        // Stops before an unpaired last digit; an empty string gives no bytes.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        return out;
    };
    uint32_t n = 1, virtualSn = 1, cases = 0;
    for (std::string line; std::getline(in, line);) {
        // The space after the 0 keeps longer values that begin with 0 from matching.
        if (line.find("order=0 ") == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(line.substr(0, 60));
        std::map<std::string, std::string> w;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            // A word without an equals sign is stored under itself: find gives npos, and npos + 1
            // is 0, so both substr calls return the whole word.
            const size_t eq = word.find('=');
            w[word.substr(0, eq)] = word.substr(eq + 1);
        }
        const Bytes area = bytesOf(w["area0"]), payload = bytesOf(w["payload0"]);
        // A name absent from the line yields an empty string through operator[], and stoul then
        // throws, so a malformed line ends the test instead of passing as 0.
        const auto count = static_cast<uint32_t>(std::stoul(w["count"]));
        const auto offset = static_cast<uint32_t>(std::stoul(w["offset"]));
        migtest::Body b(false);
        b.u16(0).u16(32).u32be(kReader).u32be(kWriterId).sn(0, n).sn(0, virtualSn);
        b.u32(offset).u32(count);
        // No length is written here, unlike in the hand-built batch above, so area0 has to begin
        // with the length of its sample infos.
        b.raw(area).raw(payload);
        const size_t before = reader_.samples.size();
        send(MIG_RTPS_DATA_BATCH, b.bytes(), MIG_RTPS_DATA_FLAG_D);
        ASSERT_EQ(reader_.samples.size(), before + 1);
        EXPECT_EQ(reader_.samples.back().payload, std::string(payload.begin(), payload.end()));
        EXPECT_EQ(reader_.samples.back().batchSampleCount, count);
        n += 1;
        // Advances by the numbers the batch covers, not by its sample count. The following batch
        // must begin right after them, or its first virtual number would leave a gap or go
        // backwards.
        virtualSn += offset + 1;
        ++cases;
    }
    // Guards against a filter or a data file that matches too few lines, in which case the loop
    // would pass without checking them.
    EXPECT_EQ(cases, 9u);
}

namespace {

// Each data submessage with octetsToInlineQos past its end, with and
// without inline QoS: the interpreter hands it over and the reader refuses
// it without reading beyond the submessage.
TEST_F(Data, InlineQosPastTheSubmessageIsRefusedByTheReader) {
    match();
    const Bytes fragment = samplePayload(100);
    Body frag;
    // Built by hand because the session form has a virtual sequence number after the sample's own,
    // which makes the fixed part 36 bytes: 8 for the ids, 16 for the two numbers, then 4, 2, 2 and
    // 4 for the fragment fields.
    frag.u16(0).u16(36).u32be(kReader).u32be(kWriterId).sn(0, 1).sn(0, 1).u32(1).u16(1);
    frag.u16(100).u32(100).raw(fragment);
    const struct Kind {
        const char *name;
        uint8_t id;
        uint8_t flags;
        Bytes body;
    } kinds[] = {
        {"DATA", MIG_RTPS_DATA, MIG_RTPS_DATA_FLAG_D, dataBody(1)},
        {"DATA_SESSION", MIG_RTPS_DATA_SESSION, MIG_RTPS_DATA_FLAG_D, dataSessionBody(1, 1)},
        {"DATA_FRAG", MIG_RTPS_DATA_FRAG, 0, dataFragBody(1, 1, 1, 100, 100, fragment)},
        {"DATA_FRAG_SESSION", MIG_RTPS_DATA_FRAG_SESSION, 0, frag.bytes()},
        {"DATA_BATCH", MIG_RTPS_DATA_BATCH, 0, dataBatchBody(1, 1, 0, 1)},
    };
    for (const Kind &k : kinds) {
        for (const uint8_t q : {uint8_t{0}, uint8_t{MIG_RTPS_DATA_FLAG_Q}}) {
            SCOPED_TRACE(std::string(k.name) + (q != 0 ? " with inline QoS" : ""));
            Bytes body = k.body;
            // The offset counts from byte 4 of the body, just after the field itself, so size + 4
            // points 8 bytes past the end.
            const uint16_t past = static_cast<uint16_t>(body.size() + 4);
            // Written low byte first, to match the kE flag used when sending.
            body[2] = static_cast<uint8_t>(past);
            body[3] = static_cast<uint8_t>(past >> 8);
            pavo::test::LogCapture log(COMMENDLog_setBitmaps);
            send(k.id, body, static_cast<uint8_t>(kE | k.flags | q));
            EXPECT_TRUE(reader_.accepted.empty());
            EXPECT_EQ(log.count("protocol parameters"), 1) << log.all();
        }
    }
    // Every refused submessage used number 1. That an ordinary DATA with 1 is now accepted shows
    // that none of them marked it as received.
    data(1);
    EXPECT_EQ(reader_.accepted, std::vector<uint32_t>{1});
}

} // namespace

// A DATA_BATCH with inline QoS of its own and a sample info carrying its
// sample's inline QoS: the batch's list goes up as the DATA's inline QoS,
// and the sample infos stay out of the payload for the queue to read.
TEST_F(Data, ABatchsInlineQosAndItsSampleInfosGoUpApart) {
    match();
    // Status info: disposed, then the sentinel.
    const Bytes qos = {0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 0x01, 0x00, 0x00, 0x00};
    const Bytes infos = {0,    0x08, 4,    0,    8, 0, 0, 0,              // the first sample
                         0,    0x0A, 4,    0,    8, 0, 0, 0,              // the second, with
                         0x71, 0x00, 0x04, 0x00, 0, 0, 0, 2, 1, 0, 0, 0}; // unregistered
    const Bytes payload = {0, 1, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 11, 0, 0, 0};
    Body b;
    b.u16(0).u16(32).u32be(kReader).u32be(kWriterId).sn(0, 1).sn(0, 1).u32(1).u32(2);
    // The batch's own list stands where the offset of 32 points, and the sample infos' length
    // follows it. The Q flag announces the list; without it, the length is expected at that place.
    b.raw(qos).u32(static_cast<uint32_t>(infos.size())).raw(infos).raw(payload);
    send(MIG_RTPS_DATA_BATCH, b.bytes(), kE | MIG_RTPS_DATA_FLAG_Q | MIG_RTPS_DATA_FLAG_D);
    ASSERT_EQ(reader_.samples.size(), 1u);
    const pavo::test::RecordingReader::Sample &got = reader_.samples[0];
    // The comparison covers the whole list with its sentinel, and nothing of the second sample's
    // own list may be mixed in.
    EXPECT_EQ(Bytes(got.inlineQos.begin(), got.inlineQos.end()), qos);
    EXPECT_EQ(Bytes(got.payload.begin(), got.payload.end()), payload);
    EXPECT_NE(got.flags & MIG_RTPS_DATA_FLAG_Q, 0);
    EXPECT_EQ(got.batchSampleCount, 2u);
}
