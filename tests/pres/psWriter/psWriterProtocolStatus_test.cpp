// The protocol statuses of writers enabled by the service: a reliable
// writer with two sessions over a real UDPv4 transport, one plain-socket
// remote reader per session, writes samples; its status is the sum of what
// the best-effort and reliable services keep for each session writer, with
// session 0's reliable block, for the writer, for one matched reader and
// for the readers' locator. Needs the test namespace's loopback.
#include <cstring>

#include "commend/commend_srWriterService.h"
#include "commend/commend_stat.h"
#include "psWriterUdpFixture.h"

namespace {

using LocalStats = COMMENDWriterServiceLocalWriterStatistics;
using MatchedStats = COMMENDWriterServiceMatchedSubscriptionStatistics;

// Both statuses are compared as arrays of 64-bit words. Words 0 to 29 are pairs, a running count
// at the even index and its change since the last reset at the odd one. The reliable block starts
// at word 30 and runs to 39 for the writer and to 38 for a matched reader.
constexpr int kLocalWords = PRES_DATA_WRITER_PROTOCOL_STATUS_WORD_COUNT;
constexpr int kMatchedWords = PRES_MATCHED_SUBSCRIPTION_DATA_WRITER_PROTOCOL_STATUS_WORD_COUNT;

// The record as the writer services lay it out (the reliable block's
// sequence numbers follow its 32-bit value unpadded).
LocalStats asServices(const PRESDataWriterProtocolStatus &s) {
    // The copy takes the size of the services' record, so the status must be at least that large.
    // Copying bytes avoids reading the word array through an unrelated type.
    LocalStats out{};
    std::memcpy(&out, &s, sizeof out);
    return out;
}

class PsWriterProtocolStatus : public pwtest::UdpEnableFixture {
  protected:
    void SetUp() override {
        UdpEnableFixture::SetUp();
        // A failed assertion inside start() only leaves start() itself; this wrapper stops the
        // set-up as well, so publisher() is not asked of a service that did not start.
        ASSERT_NO_FATAL_FAILURE(start());
        pub_ = publisher();
    }
    // A reliable writer with topic-query dispatch: two sessions, a reader
    // in each.
    PRESLocalEndpoint *twoSessionWriter() {
        PRESPsSrWriterProperty p = property(true);
        // Topic-query dispatch gives the writer its second session, so it has to be in the
        // property before create and enable.
        p.topicQueryDispatch.enable = 1;
        type_.sampleMaxSize = 64;
        type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
        PRESLocalEndpoint *w = create(pub_, 0x102, p);
        EXPECT_NE(w, nullptr);
        // ASSERT macros need a function returning void, so failure is reported through nullptr and
        // each caller checks it before using the writer.
        if (w == nullptr || enable(w) != 1) {
            ADD_FAILURE() << "enable";
            return nullptr;
        }
        PRESPsServiceWriterRW *r = rw(w);
        EXPECT_EQ(r->writePath.sessionCount, 2);
        // Object ids 0x107 and 0x207 stand for the readers of sessions 0 and 1; the tests rebuild
        // the readers' GUIDs from these same ids.
        assertReader(r->writePath.commendWriters[0].reliable, 0x107);
        assertReader(r->writePath.commendWriters[1].reliable, 0x207);
        return w;
    }
    COMMENDWriterService *bew() const { return service_->bestEffortWriterService; }
    COMMENDWriterService *srw() const { return service_->reliableWriterService; }
    MOXNetioLocator socketLocator() const { return loopbackAt(port_); }
    void *pub_ = nullptr;
};

TEST_F(PsWriterProtocolStatus, SessionsAreSummedWithTheReliableBlockOfSessionZero) {
    PRESLocalEndpoint *w = twoSessionWriter();
    ASSERT_NE(w, nullptr);
    constexpr uint32_t kSamples = 3;
    for (uint32_t i = 0; i < kSamples; ++i) {
        int reason = 0;
        ASSERT_EQ(write(w, 1 + i, &reason), 1) << reason;
    }
    const PRESPsServiceCommendWriters *sessions = rw(w)->writePath.commendWriters;

    // What the services keep, session by session.
    LocalStats be[2]{};
    LocalStats sr[2]{};
    // The 0 leaves the change counters as they are. A reset here would make the writer's own
    // status, read afterwards, differ from these snapshots.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(
            bew()->getLocalWriterStatistics(bew(), &be[i], &sessions[i].bestEffort, 0, worker_), 1);
        ASSERT_EQ(srw()->getLocalWriterStatistics(srw(), &sr[i], &sessions[i].reliable, 0, worker_),
                  1);
    }
    // Viewed as 64-bit words, index i of a service record lines up with words[i] of the writer's
    // status.
    const auto *b0 = reinterpret_cast<const int64_t *>(&be[0]);
    const auto *b1 = reinterpret_cast<const int64_t *>(&be[1]);
    const auto *s0 = reinterpret_cast<const int64_t *>(&sr[0]);
    const auto *s1 = reinterpret_cast<const int64_t *>(&sr[1]);

    PRESDataWriterProtocolStatus got;
    // The fill pattern exposes any word the call fails to write, which a zeroed record could hide
    // behind an expected 0.
    std::memset(&got, 0x5A, sizeof got);
    ASSERT_EQ(PRESPsWriter_getDataWriterProtocolStatus(w, &got, 0, worker_), 1);
    for (int i = 0; i < kLocalWords; ++i) {
        // Counts of the two sessions can be added, but the block holds state such as sequence
        // numbers, whose sum would mean nothing. So words 30 to 39 must equal session 0's reliable
        // record alone.
        const bool block = i >= 30 && i < 40;
        EXPECT_EQ(got.words[i], block ? s0[i] : b0[i] + b1[i] + s0[i] + s1[i]) << i;
    }
    // The samples written: three pushed to the reader of session 0,
    // numbered 1 to 3.
    EXPECT_EQ(got.words[0], kSamples);
    // Nothing has reset the counters yet, so the change equals the total, 3.
    EXPECT_EQ(got.words[1], kSamples) << "the change since the last reset";
    const REDASequenceNumber last = asServices(got).lastSn;
    EXPECT_EQ(last.high, 0);
    EXPECT_EQ(last.low, kSamples);

    // resetChange: the same record, then zero changes over the same counts.
    PRESDataWriterProtocolStatus again{};
    // The reset takes effect after the record is filled: this call still returns the old changes,
    // and only the next one shows them as 0.
    ASSERT_EQ(PRESPsWriter_getDataWriterProtocolStatus(w, &again, 1, worker_), 1);
    EXPECT_EQ(std::memcmp(&again, &got, sizeof got), 0);
    ASSERT_EQ(PRESPsWriter_getDataWriterProtocolStatus(w, &again, 0, worker_), 1);
    // Stepping by 2 visits each count with its change: word 0 stays at 3 while word 1 drops from 3
    // to 0.
    for (int i = 0; i < 30; i += 2) {
        EXPECT_EQ(again.words[i], got.words[i]) << i;
        EXPECT_EQ(again.words[i + 1], 0) << i + 1;
    }

    // One matched reader: only its session's writer knows it; the block is
    // session 0's reliable writer's, unknown for the reader of session 1.
    for (const auto &[oid, session] : {std::pair{0x107u, 0}, std::pair{0x207u, 1}}) {
        const MIGRtpsGuid reader = readerGuid(oid);
        MatchedStats direct{};
        ASSERT_EQ(srw()->getMatchedSubscriptionStatistics(srw(), &direct, &reader,
                                                          &sessions[session].reliable, 0, worker_),
                  1);
        const auto *d = reinterpret_cast<const int64_t *>(&direct);
        // Starting from zero means that a -1 found below was written by the call.
        PRESMatchedSubscriptionDataWriterProtocolStatus m{};
        ASSERT_EQ(
            PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(w, &m, &reader, 0, worker_),
            1);
        for (int i = 0; i < kMatchedWords; ++i) {
            const bool block = i >= 30 && i < 39;
            if (block && session != 0) {
                // An unknown sequence number has high -1 and low 0xFFFFFFFF, all 64 bits set,
                // which reads as -1 in one word. Words 36 and 37 of the block are not compared for
                // session 1.
                if (i < 36 || i == 38) {
                    EXPECT_EQ(m.words[i], -1) << "a sequence number left unknown: " << i;
                }
            } else {
                // No sum is needed here: the reader is matched in one session, so that session's
                // reliable record is the whole expected value.
                EXPECT_EQ(m.words[i], d[i]) << std::hex << oid << " " << i;
            }
        }
    }
    PRESMatchedSubscriptionDataWriterProtocolStatus first{};
    const MIGRtpsGuid reader0 = readerGuid(0x107);
    ASSERT_EQ(PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(w, &first, &reader0, 0,
                                                                          worker_),
              1);
    EXPECT_EQ(first.words[0], kSamples);

    // The readers' locator: both sessions' destinations add up.
    const MOXNetioLocator at = socketLocator();
    COMMENDWriterServiceMatchedDestinationStatistics bySession[2]{};
    for (int i = 0; i < 2; ++i) {
        // Each session's reliable writer is asked about the same locator, because the by-locator
        // status groups by destination address and not by reader.
        ASSERT_EQ(srw()->getMatchedSubscriptionStatisticsByLocator(
                      srw(), &bySession[i], &at, &sessions[i].reliable, 0, worker_),
                  1);
    }
    PRESDataWriterProtocolStatusByLocator byLocator{};
    ASSERT_EQ(PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(w, &byLocator,
                                                                                   &at, 0, worker_),
              1);
    EXPECT_EQ(byLocator.words[0],
              bySession[0].samplesPushedCount + bySession[1].samplesPushedCount);
    EXPECT_EQ(byLocator.words[0], kSamples);
}

TEST_F(PsWriterProtocolStatus, TheSetGoesToSessionZeroAndResetsItsReliableWriter) {
    PRESLocalEndpoint *w = twoSessionWriter();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(write(w, 1), 1);
    const PRESPsServiceCommendWriters *sessions = rw(w)->writePath.commendWriters;

    PRESDataWriterProtocolStatus given{};
    for (int i = 0; i < 30; ++i) {
        // Distinct values, 500 to 529, make a swapped or shifted word visible; the words from 30
        // on stay 0.
        given.words[i] = 500 + i;
    }
    ASSERT_EQ(PRESPsWriter_setDataWriterProtocolStatus(w, &given, worker_), 1);
    LocalStats be{};
    LocalStats sr{};
    ASSERT_EQ(bew()->getLocalWriterStatistics(bew(), &be, &sessions[0].bestEffort, 0, worker_), 1);
    ASSERT_EQ(srw()->getLocalWriterStatistics(srw(), &sr, &sessions[0].reliable, 0, worker_), 1);
    for (int i = 0; i < 30; ++i) {
        // A read adds the best-effort and reliable counts, so the given values are stored on one
        // side and the other is cleared. A reliable count left standing would be added on top of
        // the 500 set for word 0.
        EXPECT_EQ(be.pairs[i], 500 + i) << i;
        EXPECT_EQ(sr.pairs[i], 0) << "reset: " << i;
    }

    const MIGRtpsGuid reader = readerGuid(0x107);
    PRESMatchedSubscriptionDataWriterProtocolStatus matched{};
    ASSERT_EQ(PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(w, &matched, &reader, 0,
                                                                          worker_),
              1);
    // The count must be 1 before the set, or the 0 expected at the end would not prove a reset.
    ASSERT_EQ(matched.words[0], 1);
    ASSERT_EQ(
        PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatus(w, &matched, &reader, worker_),
        1);
    MatchedStats direct{};
    ASSERT_EQ(srw()->getMatchedSubscriptionStatistics(srw(), &direct, &reader,
                                                      &sessions[0].reliable, 0, worker_),
              1);
    EXPECT_EQ(direct.pairs[0], 0) << "the reliable side is reset";
}

TEST_F(PsWriterProtocolStatus, ABestEffortWritersBlockStaysAtItsInitialValue) {
    // Without reliability no reliable writer supplies the block, so the sample written below must
    // not move it.
    PRESLocalEndpoint *w = create(pub_, 0x102, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    ASSERT_EQ(write(w, 1), 1);
    PRESDataWriterProtocolStatus got;
    std::memset(&got, 0x5A, sizeof got);
    ASSERT_EQ(PRESPsWriter_getDataWriterProtocolStatus(w, &got, 0, worker_), 1);
    const LocalStats block = asServices(got);
    EXPECT_EQ(block.sendWindowSize, 0);
    for (const REDASequenceNumber &sn :
         {block.firstSn, block.lastSn, block.firstUnackedSn, block.firstVirtualSn,
          block.lastVirtualSn, block.firstUnackedVirtualSn, block.firstNonElapsedSn}) {
        // The unknown value is -1 and 0xFFFFFFFF, not zero, so "nothing known" stays distinct from
        // a sequence number of 0.
        EXPECT_EQ(sn.high, -1);
        EXPECT_EQ(sn.low, 0xFFFFFFFFu);
    }
    const MIGRtpsGuid none{};
    // Unlike the sequence numbers, the slowest reader's GUID has all zeros as its initial value.
    EXPECT_EQ(std::memcmp(&block.slowestReaderGuid, &none, sizeof none), 0);
}

} // namespace
