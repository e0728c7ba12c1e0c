// The writer activity and status listeners the writer services call, on a
// really enabled writer with a match record: a remote reader going inactive
// and active again, the NACK response delay, the writer-locator reports that
// reach the service status listener on the event thread, and the writer
// status dump.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "pres/pres_log.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"
#include "psService/PsReaderWriterI.h"
#include "psWriterEnableFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::pres::participant::TableCursor;

class PsWriterActivity : public pwtest::EnableFixture {
  protected:
    void SetUp() override {
        EnableFixture::SetUp();
        start();
        writer_ = create(publisher(), 0x102, property(true));
        ASSERT_NE(writer_, nullptr);
        ASSERT_EQ(enable(writer_), 1);
    }

    REDAExclusiveArea *recordArea() {
        TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
        return c && c.gotoReference(&writer_->head.selfReference)
                   ? REDACursor_getRecordEAFnc(c.get())
                   : nullptr;
    }
    struct Pair {
        REDAWeakReference remote{}, match{};
    };
    // A match of another remote reader (and another writer object id),
    // compatible or not; its remote reader record shares nothing.
    Pair addPair(const MIGRtpsGuid &reader, uint32_t writerOid, int32_t state, int32_t compatible) {
        Pair p;
        TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        EXPECT_TRUE(c);
        const PRESPsServiceMatchingKey key{reader, writerOid};
        PRESPsServiceMatchingRO ro{};
        ro.localEndpoint = writer_->head.selfReference;
        auto *area = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            c.get(), nullptr, nullptr, &p.match, &key, &ro, recordArea()));
        EXPECT_NE(area, nullptr);
        if (area != nullptr) {
            area->state = state;
            area->isCompatible = compatible;
            REDACursor_finishReadWriteArea(c.get());
        }
        pairs_.push_back(p);
        return p;
    }
    void TearDown() override {
        for (const Pair &p : pairs_) {
            TableCursor m(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            if (m && m.gotoReference(&p.match)) {
                REDACursor_removeRecord(m.get(), nullptr, nullptr);
            }
        }
        EnableFixture::TearDown();
    }
    // A remote reader record and its match with the writer, in state.
    void addMatch(int32_t state, int32_t readerAckKind = 0) {
        {
            TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
            ASSERT_TRUE(c);
            const PRESPsServiceRemoteEndpointKey key{reader_};
            PRESPsServiceRemoteReaderRO ro{};
            ro.reliability.acknowledgmentKind = readerAckKind;
            ro.virtualGuid = reader_;
            ro.recvQueueSize = 7;
            auto *area =
                static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &remote_, &key, &ro, recordArea()));
            ASSERT_NE(area, nullptr);
            area->asserted = 1;
            REDACursor_finishReadWriteArea(c.get());
        }
        TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        ASSERT_TRUE(c);
        const PRESPsServiceMatchingKey key{reader_, writer_->head.entity.guid.objectId};
        PRESPsServiceMatchingRO ro{};
        ro.localEndpoint = writer_->head.selfReference;
        ro.remoteEndpoint = remote_;
        auto *area = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            c.get(), nullptr, nullptr, &match_, &key, &ro, recordArea()));
        ASSERT_NE(area, nullptr);
        area->state = state;
        REDACursor_finishReadWriteArea(c.get());
        std::memcpy(session_, &match_, sizeof(match_));
    }
    int32_t matchState() {
        TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        if (!c || !c.gotoReference(&match_)) {
            return -1;
        }
        const auto *area = static_cast<const PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(c.get(), nullptr));
        const int32_t state = area != nullptr ? area->state : -1;
        REDACursor_finishReadWriteArea(c.get());
        return state;
    }
    void removeMatch() {
        TableCursor m(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        if (m && m.gotoReference(&match_)) {
            REDACursor_removeRecord(m.get(), nullptr, nullptr);
        }
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        if (c && c.gotoReference(&remote_)) {
            REDACursor_removeRecord(c.get(), nullptr, nullptr);
        }
    }
    COMMENDWriterActivityListener *activity() { return &service_->writerActivityListener; }
    int inactive() { return activity()->onRemoteReaderInactive(activity(), session_, worker_); }
    int active() { return activity()->onRemoteReaderActive(activity(), session_, worker_); }
    MOXNtpTime now() {
        MOXNtpTime t{};
        clock_.clock()->getTime(clock_.clock(), &t);
        return t;
    }

    PRESLocalEndpoint *writer_ = nullptr;
    MIGRtpsGuid reader_{0x0A0B0C0D, 0x11, 0x22, 0x107};
    REDAWeakReference remote_{}, match_{};
    unsigned char session_[COMMEND_LISTENER_COOKIE_SIZE] = {};
    std::vector<Pair> pairs_;
};

// Inactive twice, then active twice: each change of the match state is
// told once (its liveliness line and counts, the topic-query event); a
// repeat changes nothing.
TEST_F(PsWriterActivity, EachChangeOfTheMatchStateIsToldOnce) {
    addMatch(PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    PRESPsService_changeWriterLivelinessStatus(service_, rw(writer_), &reader_, 1,
                                               PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
    const PRESLivelinessChangedStatus &counts = rw(writer_)->status.livelinessChanged;
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(inactive(), 1);
    EXPECT_EQ(matchState(), PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    EXPECT_EQ(log.count("local writer liveliness change to BECAME_INACTIVE in remote reader "
                        "0x0A0B0C0D,0x00000011,0x00000022:0x00000107"),
              1)
        << log.all("\n");
    EXPECT_EQ(counts.notAliveCount, 1);
    // The dump at remote-status level.
    EXPECT_EQ(log.count("Deactivating remote reader"), 1) << log.all("\n");
    log.clear();
    EXPECT_EQ(inactive(), 1);
    EXPECT_EQ(log.count("BECAME_INACTIVE"), 0) << log.all("\n");
    EXPECT_EQ(counts.notAliveCount, 1);

    ASSERT_EQ(active(), 1);
    EXPECT_EQ(matchState(), PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(log.count("BECAME_ACTIVE"), 1);
    EXPECT_EQ(counts.aliveCount, 1);
    EXPECT_EQ(pendingNamed("DR ACTIVE"), 1);
    EXPECT_EQ(log.count("Deactivating"), 1) << "no dump on activation";
    EXPECT_EQ(active(), 1);
    EXPECT_EQ(pendingNamed("DR ACTIVE"), 1) << "an active reader posts no second event";
    EXPECT_EQ(counts.aliveCount, 1);
    removeMatch();
}

// A match being invalidated or destroyed, or one that is gone, is not
// reported.
TEST_F(PsWriterActivity, AnInvalidOrMissingMatchGivesZeroAndPostsNothing) {
    for (const int32_t state : {PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID,
                                PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED}) {
        SCOPED_TRACE(state);
        addMatch(state);
        const int before = pendingNamed("DR ACTIVE");
        EXPECT_EQ(active(), 0);
        EXPECT_EQ(inactive(), 0);
        EXPECT_EQ(matchState(), state);
        EXPECT_EQ(pendingNamed("DR ACTIVE"), before);
        removeMatch();
    }
    EXPECT_EQ(active(), 0);
    EXPECT_EQ(activity()->onRemoteReaderActive(activity(), nullptr, worker_), 0);
}

// The NACK response: none without delays; a 1 s window answers 1 s later.
TEST_F(PsWriterActivity, TheStateRequestTimeFollowsTheResponseDelays) {
    addMatch(PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    PRESPsServiceWriterRW *w = rw(writer_);
    const MOXNtpTime t = now();
    struct Case {
        MOXNtpTime low, high;
        int result;
        MOXNtpTime expected;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, 0, {0, 0}},
        {{1, 0}, {1, 0}, 1, {t.sec + 1, t.frac}},
    };
    for (const Case &c : cases) {
        w->protocol.protocolMinDelay = c.low;
        w->protocol.protocolMaxDelay = c.high;
        MOXNtpTime when{0, 0}, snooze{5, 5};
        EXPECT_EQ(activity()->onStateRequest(activity(), &when, &snooze, &t, session_, worker_),
                  c.result);
        if (c.result != 0) {
            EXPECT_EQ(MOXNtpTime_compare(when, c.expected), 0);
            EXPECT_TRUE(snooze.sec == 0 && snooze.frac == 0);
        }
    }
    removeMatch();
}

struct StatusCalls {
    struct Call {
        int added;
        MIGRtpsGuid writer;
        MOXNetioLocator locator;
    };
    std::vector<Call> calls;
    static void added(void *data, const MIGRtpsGuid *w, const MOXNetioLocator *l, REDAWorker *) {
        static_cast<StatusCalls *>(data)->calls.push_back({1, *w, *l});
    }
    static void deleted(void *data, const MIGRtpsGuid *w, const MOXNetioLocator *l, REDAWorker *) {
        static_cast<StatusCalls *>(data)->calls.push_back({0, *w, *l});
    }
};

// A writer-locator report becomes one event per report, which tells the
// service status listener with the writer's GUID and the locator; a
// built-in writer's report and a writer deleted before the event are quiet.
TEST_F(PsWriterActivity, WriterLocatorReportsReachTheStatusListenerOnTheEventThread) {
    StatusCalls calls;
    void *slots[5] = {&calls, reinterpret_cast<void *>(&StatusCalls::added),
                      reinterpret_cast<void *>(&StatusCalls::deleted), nullptr, nullptr};
    PRESPsService_setStatusListener(service_, slots, worker_);
    pavo::pres::psService::WriterServiceRef cookie{};
    cookie.writer = writer_->head.selfReference;
    MOXNetioLocator locator{};
    locator.kind = 1;
    locator.address.network_ordered_value[15] = 9;
    locator.port = 7411;
    COMMENDWriterStatusListener *status = &service_->writerStatusListener;
    const uint32_t oid = writer_->head.entity.guid.objectId;
    EXPECT_EQ(status->onNewWriterLocatorPair(status, &cookie, oid | 0x80u, &locator, worker_), 1);
    EXPECT_EQ(pendingNamed("DW LOCATOR"), 0);
    ASSERT_EQ(status->onNewWriterLocatorPair(status, &cookie, oid, &locator, worker_), 1);
    ASSERT_EQ(status->onDeletedWriterLocatorPair(status, &cookie, oid, &locator, worker_), 1);
    EXPECT_EQ(pendingNamed("NEW DW LOCATOR"), 1);
    EXPECT_EQ(pendingNamed("DELETE DW LOCATOR"), 1);
    EXPECT_TRUE(calls.calls.empty()) << "not on the reporting thread";
    fire();
    ASSERT_EQ(calls.calls.size(), 2u);
    EXPECT_EQ(calls.calls[0].added, 1);
    EXPECT_EQ(calls.calls[1].added, 0);
    EXPECT_EQ(std::memcmp(&calls.calls[0].writer, &writer_->head.entity.guid, 16), 0);
    EXPECT_EQ(calls.calls[0].locator.kind, 1);
    EXPECT_EQ(calls.calls[0].locator.port, 7411u);
    EXPECT_EQ(calls.calls[0].locator.address.network_ordered_value[15], 9);
    EXPECT_EQ(pendingNamed("DW LOCATOR"), 0) << "each event is dropped after it fired";

    calls.calls.clear();
    ASSERT_EQ(status->onNewWriterLocatorPair(status, &cookie, oid, &locator, worker_), 1);
    ASSERT_EQ(destroy(writer_), 1);
    writer_ = nullptr;
    pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    fire();
    EXPECT_TRUE(calls.calls.empty());
    EXPECT_EQ(log.count("onWriterLocatorPairEvent"), 0) << log.all("\n");
    PRESPsService_setStatusListener(service_, nullptr, worker_);
}

// The dump of a writer of three sessions lists three numbers; a time-out
// without a known reader says so.
TEST_F(PsWriterActivity, TheStatusDumpListsEverySession) {
    PRESPsServiceWriterRW *w = rw(writer_);
    REDASequenceNumber sns[3] = {{0, 4}, {0, 5}, {1, 6}};
    const int32_t savedCount = w->writePath.sessionCount;
    REDASequenceNumber *savedSns = w->writePath.firstSnArray;
    w->writePath.sessionCount = 3;
    w->writePath.firstSnArray = sns;
    w->writePath.nonReclaimableCount = 2;
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        PRESPsService_logWriterStatusInfo(service_, w, nullptr, 1, worker_);
        const std::string all = log.all();
        EXPECT_NE(all.find("PRESPsService_logWriterStatusInfo:Timeout, unable to determine due "
                           "to which remote reader when using multi-channel."),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("\tWriter's first available sequence number: 4, 5, 4294967302\n"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("\tWriter's unacknowledged sample count: 2\n"), std::string::npos);
        EXPECT_NE(all.find("\tLocal writer: "), std::string::npos);
    }
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
        PRESPsService_logWriterStatusInfo(service_, w, nullptr, 0, worker_);
        EXPECT_EQ(log.size(), 0u) << "nothing below remote-status level";
    }
    w->writePath.sessionCount = savedCount;
    w->writePath.firstSnArray = savedSns;
}

// The locked walk reports the compatible readers of this writer only, each
// as its GUID in big-endian words; a writer without any reports none.
TEST_F(PsWriterActivity, TheMatchedReaderWalkReportsCompatiblePairsOfThisWriter) {
    REDACursor *it = nullptr;
    int count = -1;
    PRESInstanceHandle handle{};
    ASSERT_EQ(PRESPsWriter_beginGetMatchingPsReaders(writer_, &it, &count, worker_), 1);
    EXPECT_EQ(PRESPsWriter_getNextMatchingPsReader(writer_, nullptr, it, &handle, worker_), 0);
    ASSERT_EQ(PRESPsWriter_endGetMatchingPsReaders(writer_, it, worker_), 1);

    const uint32_t oid = writer_->head.entity.guid.objectId;
    addPair({1, 2, 3, 0x104}, oid, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1);
    addPair({1, 2, 3, 0x204}, oid, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 0);
    addPair({1, 2, 3, 0x304}, oid + 0x100, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1);
    ASSERT_EQ(PRESPsWriter_beginGetMatchingPsReaders(writer_, &it, &count, worker_), 1);
    EXPECT_EQ(count, 3) << "the table's count bounds the walk";
    std::vector<std::vector<unsigned char>> seen;
    while (PRESPsWriter_getNextMatchingPsReader(writer_, nullptr, it, &handle, worker_)) {
        EXPECT_EQ(handle.length, 16);
        EXPECT_EQ(handle.kind, 1);
        seen.emplace_back(handle.keyHash, handle.keyHash + 16);
    }
    ASSERT_EQ(PRESPsWriter_endGetMatchingPsReaders(writer_, it, worker_), 1);
    const std::vector<unsigned char> expected = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 1, 4};
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], expected);
}

// An unlock leaves what the lock entered, also after the writer was
// destroyed in between; an unlock without a lock leaves nothing.
TEST_F(PsWriterActivity, UnlockAfterTheWriterWasDestroyedLeavesTheArea) {
    EXPECT_EQ(PRESPsWriter_unlock(writer_, worker_), 1);
    ASSERT_NE(PRESPsWriter_getEA(writer_, worker_), nullptr);
    ASSERT_EQ(PRESPsWriter_lock(writer_, worker_), 1);
    PRESLocalEndpoint *gone = writer_;
    ASSERT_EQ(destroy(writer_), 1);
    writer_ = nullptr;
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
        EXPECT_EQ(PRESPsWriter_unlock(gone, worker_), 1);
        EXPECT_FALSE(log.contains("give semaphore")) << log.all("\n");
    }
    EXPECT_EQ(PRESPsWriter_unlock(gone, worker_), 1);
    // Nothing is held any more: a new writer locks and unlocks at once.
    writer_ = create(publisher(), 0x202, property(true));
    ASSERT_NE(writer_, nullptr);
    ASSERT_EQ(enable(writer_), 1);
    ASSERT_EQ(PRESPsWriter_lock(writer_, worker_), 1);
    EXPECT_EQ(PRESPsWriter_unlock(writer_, worker_), 1);
}

// The trailing-reader log: no reader at all, a reader the reliable service
// cannot tell about, and a multi-channel writer whose reader is unknown.
TEST_F(PsWriterActivity, TheTrailingReaderLogSaysWhatItCouldFind) {
    PRESPsServiceWriterRW *w = rw(writer_);
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        PRESPsReaderWriter_logTrailingReader(service_, w, worker_);
        EXPECT_TRUE(log.contains("no matched readers found")) << log.all("\n");
    }
    addPair({1, 2, 3, 0x104}, writer_->head.entity.guid.objectId,
            PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1);
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        PRESPsReaderWriter_logTrailingReader(service_, w, worker_);
        EXPECT_FALSE(log.contains("no matched readers found"));
        EXPECT_TRUE(log.contains("srw getMatchedSubscriptionStatistics") ||
                    log.contains("unable to find trailing reader causing writer timeout"))
            << log.all("\n");
    }
    REDASequenceNumber sns[2] = {{0, 1}, {0, 2}};
    const int32_t savedCount = w->writePath.sessionCount;
    REDASequenceNumber *savedSns = w->writePath.firstSnArray;
    w->writePath.sessionCount = 2;
    w->writePath.firstSnArray = sns;
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        PRESPsReaderWriter_logTrailingReader(service_, w, worker_);
        const std::string all = log.all();
        EXPECT_NE(all.find("unable to determine due to which remote reader"), std::string::npos)
            << all;
        EXPECT_NE(all.find("sequence number: 1, 2\n"), std::string::npos) << all;
    }
    w->writePath.sessionCount = savedCount;
    w->writePath.firstSnArray = savedSns;
}

// The walk of one remote reader's writers yields the compatible ALIVE
// matches only; a reader without matches ends at once.
TEST_F(PsWriterActivity, TheRemoteReadersWriterWalkSkipsPairsThatDoNotCount) {
    PRESPsServiceWriterMatchingRemoteReaderIterator it{};
    const MIGRtpsGuid lonely{9, 9, 9, 0x104};
    ASSERT_EQ(PRESPsService_getWriterMatchingRemoteReaderIterator(service_, &it, &lonely, worker_),
              1);
    EXPECT_EQ(PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it), 0);
    EXPECT_EQ(PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it), 0);

    const MIGRtpsGuid reader{5, 6, 7, 0x104};
    const uint32_t oid = writer_->head.entity.guid.objectId;
    addPair(reader, oid, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE, 1);
    addPair(reader, oid + 0x100, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 0);
    addPair(reader, oid + 0x200, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1);
    addPair({5, 6, 8, 0x104}, oid, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, 1);
    ASSERT_EQ(PRESPsService_getWriterMatchingRemoteReaderIterator(service_, &it, &reader, worker_),
              1);
    int found = 0;
    while (PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it)) {
        ++found;
        REDACursor *writers = PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(&it);
        ASSERT_NE(writers, nullptr);
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(writers));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->objectId, oid) << "every match names this test's writer record";
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it), 0);
}

// A writer has no property change epoch: 0 with UNSUPPORTED, the output
// untouched, with or without a fail reason.
TEST_F(PsWriterActivity, AWritersPropertyChangeEpochIsUnsupported) {
    int64_t epoch = 77;
    int reason = 0;
    EXPECT_EQ(PRESPsService_getLocalEndpointPropertyChangeEpoch(service_, &reason, &epoch, writer_,
                                                                worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_UNSUPPORTED);
    EXPECT_EQ(epoch, 77);
    EXPECT_EQ(PRESPsService_getLocalEndpointPropertyChangeEpoch(service_, nullptr, &epoch, writer_,
                                                                worker_),
              0);
}

// Activity reports on a receive thread while the application walks the
// matched readers: each walk sees the one compatible reader or none.
TEST_F(PsWriterActivity, ActivityReportsWhileTheApplicationWalks) {
    addMatch(PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    {
        TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                      worker_);
        ASSERT_TRUE(c && c.gotoReference(&match_));
        auto *area = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(c.get(), nullptr));
        ASSERT_NE(area, nullptr);
        area->isCompatible = 1;
        REDACursor_finishReadWriteArea(c.get());
    }
    PRESPsService_changeWriterLivelinessStatus(service_, rw(writer_), &reader_, 1,
                                               PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
    std::atomic<bool> done{false};
    REDAWorker *receive = env_.worker("receive");
    std::thread receiver([&] {
        for (int i = 0; i < 200; ++i) {
            (void)activity()->onRemoteReaderInactive(activity(), session_, receive);
            (void)activity()->onRemoteReaderActive(activity(), session_, receive);
        }
        done.store(true);
    });
    int walks = 0;
    while (!done.load() || walks == 0) {
        REDACursor *it = nullptr;
        int count = 0;
        PRESInstanceHandle handle{};
        ASSERT_EQ(PRESPsWriter_beginGetMatchingPsReaders(writer_, &it, &count, worker_), 1);
        int seen = 0;
        while (PRESPsWriter_getNextMatchingPsReader(writer_, nullptr, it, &handle, worker_)) {
            ++seen;
        }
        ASSERT_EQ(PRESPsWriter_endGetMatchingPsReaders(writer_, it, worker_), 1);
        EXPECT_EQ(seen, 1);
        ++walks;
    }
    receiver.join();
    EXPECT_EQ(matchState(), PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    removeMatch();
}

} // namespace
