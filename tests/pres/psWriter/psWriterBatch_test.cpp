// A batching writer over the in-memory history: the batched write, the
// flush it makes when the history calls a batch complete, the timed flush
// it arms on the publisher's batch-flush thread, and that flush's handler.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "event/event_activeGenerator.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_psGroupAccess.h"
#include "psService/PsReaderWriterI.h"
#include "psWriterFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

constexpr MOXNtpTime kTenMs{0, 0x028F5C29}; // 10 ms
constexpr MOXNtpTime kZeroTime{0, 0};
constexpr int32_t kSamplesPerBatch = 3;

// The history's return codes of a slot, queued by the test, then the real
// slot's.
template <typename F, int Tag> struct PluginHook;
template <typename R, typename... A, int Tag> struct PluginHook<R (*)(A...), Tag> {
    static inline R (*original)(A...) = nullptr;
    static inline std::deque<int> codes;
    static R call(A... a) {
        if (!codes.empty()) {
            const int code = codes.front();
            codes.pop_front();
            if (code != 0) {
                return code;
            }
        }
        return original(a...);
    }
};
using FlushHook = PluginHook<PAVO_WriterHistory_FlushBatchFnc, 0>;

// The kinds of the sample groups the history was handed.
template <typename F> struct GroupKinds;
template <typename R, typename P, typename G, typename... A> struct GroupKinds<R (*)(P, G, A...)> {
    static inline R (*original)(P, G, A...) = nullptr;
    static inline std::vector<int32_t> kinds;
    static R call(P p, G g, A... a) {
        kinds.push_back(g->kind);
        return original(p, g, a...);
    }
};
using GroupHook = GroupKinds<PAVO_WriterHistory_AddBatchSampleGroupFnc>;

// What a post on the batch-flush thread carried.
struct Posted {
    MOXNtpTime time;
    std::string activity;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE];
    int keyLength;
};

class PsWriterBatch : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        pwtest::WriterFixture::SetUp();
        current_ = this;
        FlushHook::codes.clear();
        GroupHook::kinds.clear();
    }
    void TearDown() override {
        if (service_ != nullptr && writer_ != nullptr) {
            rw()->enable.batchFlushEventThread = nullptr;
        }
        pwtest::WriterFixture::TearDown();
        current_ = nullptr;
    }
    // A batching writer whose batch takes three samples, with a timed
    // flush of maxFlushDelay on a thread that records its posts.
    void buildBatching(bool reliable, MOXNtpTime maxFlushDelay = kTenMs) {
        in_.property.batch.enable = 1;
        in_.property.batch.maxSamples = kSamplesPerBatch;
        build(reliable);
        ASSERT_FALSE(HasFatalFailure());
        PAVO_WriterHistory_Plugin *plugin = memory_->plugin;
        FlushHook::original = plugin->flushBatch;
        plugin->flushBatch = &FlushHook::call;
        GroupHook::original = plugin->addBatchSampleGroup;
        plugin->addBatchSampleGroup = &GroupHook::call;
        rw()->enable.effectiveBatch.enable = 1;
        rw()->enable.effectiveBatch.maxFlushDelay = maxFlushDelay;
        generator_.postEvent = &record;
        thread_.generator = &generator_;
        thread_.storageLength = 16;
        rw()->enable.batchFlushEventThread = &thread_;
    }
    static int record(MOXEventGenerator *, const MOXNtpTime *time, const MOXNtpTime *,
                      const MOXEventListener *, const void *storage, int keyLength,
                      const MOXEventActivityContextStorage *activity) {
        Posted p{*time, activity->entry.record.format, {}, keyLength};
        std::memcpy(p.storage, storage, sizeof(p.storage));
        current_->posted_.push_back(p);
        return current_->postResult_;
    }
    int batchWrite(uint32_t key, int *reason, int32_t kind = PRES_PS_WRITER_BATCH_KIND_WRITE,
                   PRESWriterHistoryDriver *direct = nullptr,
                   const PRESInstanceHandle *handle = nullptr) {
        whd::Sample s{key};
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        params.handle = handle;
        return PRESPsWriter_writeBatchInternal(writer_, reason, kind, -1, nullptr, nullptr, &s,
                                               direct, &params, worker_);
    }
    // The timed flush as the batch-flush thread runs it.
    struct Fired {
        int result;
        MOXNtpTime newTime, newSnooze;
    };
    Fired fire(const Posted &event, const MOXNtpTime &scheduled) {
        Fired f{-1, {-1, 0}, {-1, 0}};
        const MOXNtpTime now = clock_.now();
        unsigned char storage[MOX_EVENT_STORAGE_SIZE];
        std::memcpy(storage, event.storage, sizeof(storage));
        f.result = PRESPsWriter_onFlushBatch(nullptr, &f.newTime, &f.newSnooze, &now, &scheduled,
                                             &kZeroTime, storage, worker_);
        return f;
    }
    std::vector<std::string> activities() const {
        std::vector<std::string> out;
        for (const Posted &p : posted_) {
            out.push_back(p.activity);
        }
        return out;
    }
    void fullHistoryRetry(const MOXNtpTime &delay, const MOXNtpTime &retryAfterDue);
    static MOXNtpTime plus(const MOXNtpTime &a, const MOXNtpTime &b) {
        MOXNtpTime r{};
        MOXNtpTime_add(r, a, b);
        return r;
    }

    static inline PsWriterBatch *current_ = nullptr;
    MOXEventActiveGenerator generator_{};
    PRESEventThread thread_{};
    std::vector<Posted> posted_;
    int postResult_ = 1;
};

// The sample that starts a batch arms the timed flush one delay out; the
// others of the batch post nothing. The one that completes it flushes at
// once: one batch of three to the best-effort service, and the timed flush
// moved out to infinity.
TEST_F(PsWriterBatch, TheFirstSampleArmsTheTimedFlushAndTheLastFlushesTheBatch) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    const MOXNtpTime start = clock_.now();
    int reason = 0;
    ASSERT_EQ(batchWrite(1, &reason), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    ASSERT_EQ(activities(), std::vector<std::string>{"WRITE BATCH"});
    EXPECT_EQ(MOXNtpTime_compare(posted_[0].time, plus(start, kTenMs)), 0);
    // The event is the writer's: keyed on its record, with the service.
    PRESBatchFlushEventStorage storage{};
    std::memcpy(&storage, posted_[0].storage, sizeof(storage));
    EXPECT_EQ(std::memcmp(&storage.writer, &writer_->head.selfReference, sizeof(storage.writer)),
              0);
    EXPECT_EQ(storage.service, service_);
    EXPECT_EQ(posted_[0].keyLength, 16);

    clock_.advanceMilliseconds(2);
    ASSERT_EQ(batchWrite(2, &reason), 1);
    EXPECT_EQ(posted_.size(), 1u);
    EXPECT_TRUE(calls_.empty());

    ASSERT_EQ(batchWrite(3, &reason), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].service, 'b');
    EXPECT_EQ(calls_[0].sn.low, 1u);
    EXPECT_EQ(calls_[0].withFilter, true); // a status that passes every reader
    EXPECT_EQ(calls_[0].remaining.sec, 0); // the write's own flush does not wait
    EXPECT_EQ(calls_[0].remaining.frac, 0u);
    ASSERT_EQ(activities(), (std::vector<std::string>{"WRITE BATCH", "FLUSH BATCH"}));
    EXPECT_TRUE(MOXNtpTime_isInfinite(posted_[1].time));
    EXPECT_EQ(rw()->writePath.lastVirtualSn.low, 1u);

    // The next sample starts the next batch.
    ASSERT_EQ(batchWrite(4, &reason), 1);
    EXPECT_EQ(activities().back(), "WRITE BATCH");
}

// A writer without a timed flush posts nothing; a post the thread refuses
// fails the sample that would start a batch.
TEST_F(PsWriterBatch, ATimedFlushIsArmedOnlyWhenTheDelayIsFinite) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false, MOXNtpTime MOX_NTP_TIME_INFINITE));
    int reason = 0;
    for (uint32_t key = 1; key <= 3; ++key) {
        ASSERT_EQ(batchWrite(key, &reason), 1);
    }
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(calls_.size(), 1u);

    rw()->enable.effectiveBatch.maxFlushDelay = kTenMs;
    postResult_ = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(batchWrite(4, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_TRUE(log.contains("!add event")) << log.all("\n");
}

// The completing sample's flush finds the history full: the write still
// succeeds and the batch waits for the timed flush, which tries again one
// delay after it was due, and sends it once there is room.
void PsWriterBatch::fullHistoryRetry(const MOXNtpTime &delay, const MOXNtpTime &retryAfterDue) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(true, delay));
    int reason = 0;
    ASSERT_EQ(batchWrite(1, &reason), 1);
    ASSERT_EQ(batchWrite(2, &reason), 1);
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    ASSERT_EQ(batchWrite(3, &reason), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(rw()->enable.batchHistoryFull, 1);
    EXPECT_EQ(rw()->enable.batchHistoryFullPrevious, 1);
    ASSERT_EQ(activities(), std::vector<std::string>{"WRITE BATCH"});

    const MOXNtpTime due = posted_[0].time;
    ASSERT_TRUE(clock_.set(due));
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    const Fired full = fire(posted_[0], due);
    EXPECT_EQ(full.result, 1);
    EXPECT_EQ(MOXNtpTime_compare(full.newTime, plus(due, retryAfterDue)), 0);
    EXPECT_EQ(MOXNtpTime_compare(full.newSnooze, kZeroTime), 0);
    EXPECT_TRUE(calls_.empty());

    ASSERT_TRUE(clock_.set(full.newTime));
    const Fired sent = fire(posted_[0], full.newTime);
    EXPECT_EQ(sent.result, 1);
    EXPECT_TRUE(MOXNtpTime_isInfinite(sent.newTime));
    EXPECT_EQ(services(), (std::vector<char>{'b', 'r'}));
    EXPECT_EQ(rw()->enable.batchHistoryFull, 0);
    // The handler's own flush does not post again.
    EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(PsWriterBatch, AFullHistoryLeavesTheBatchToTheTimedFlush) {
    fullHistoryRetry(kTenMs, kTenMs);
}

// The reliable queue status counts a full history once, when a flush first
// finds it full: not again while the flushes that follow find it full, and
// again only after a flush has found room.
TEST_F(PsWriterBatch, AFullHistoryIsCountedOnceUntilAFlushFindsRoom) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(true));
    const auto fulls = [&] { return rw()->status.reliableCache.entries[1].totalCount; };
    int reason = 0;
    ASSERT_EQ(batchWrite(1, &reason), 1);
    ASSERT_EQ(batchWrite(2, &reason), 1);
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    ASSERT_EQ(batchWrite(3, &reason), 1);
    EXPECT_EQ(fulls(), 1);
    EXPECT_EQ(rw()->status.reliableCache.lastReportedKind, 1);
    // The timed flush finds it full again, then finds room.
    MOXNtpTime due = posted_[0].time;
    ASSERT_TRUE(clock_.set(due));
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    Fired fired = fire(posted_[0], due);
    ASSERT_EQ(fired.result, 1);
    EXPECT_EQ(fulls(), 1);
    ASSERT_TRUE(clock_.set(fired.newTime));
    fired = fire(posted_[0], fired.newTime);
    ASSERT_EQ(fired.result, 1);
    EXPECT_EQ(rw()->enable.batchHistoryFull, 0);
    EXPECT_EQ(fulls(), 1);
    // The next batch finds it full: counted again.
    ASSERT_EQ(batchWrite(4, &reason), 1);
    ASSERT_EQ(batchWrite(5, &reason), 1);
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    ASSERT_EQ(batchWrite(6, &reason), 1);
    EXPECT_EQ(fulls(), 2);
}

// With a zero max flush delay the retry waits the shortest retry instead,
// so that a full history does not keep the thread busy.
TEST_F(PsWriterBatch, AZeroFlushDelayRetriesNoSoonerThanTheShortestRetry) {
    MOXNtpTime shortest{};
    MOXNtpTime_packFromMillisec(shortest, PRES_PS_SERVICE_DEFERRED_WRITE_MIN_RETRY_MILLISEC);
    fullHistoryRetry(kZeroTime, shortest);
}

// A batch the history already called complete is flushed before the next
// sample, waiting for room: with a zero max blocking time the sample fails
// with a time-out; once there is room it goes into a new batch.
TEST_F(PsWriterBatch, ACompleteBatchIsFlushedBeforeTheNextSample) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    rw()->reliability.maxBlockingTime = kZeroTime;
    int reason = 0;
    for (uint32_t key = 1; key <= 2; ++key) {
        ASSERT_EQ(batchWrite(key, &reason), 1);
    }
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    ASSERT_EQ(batchWrite(3, &reason), 1); // the batch stays, complete

    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(batchWrite(4, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
        EXPECT_TRUE(log.contains("Max blocking time (0 sec and 0 nsec) expired")) << log.all("\n");
        EXPECT_FALSE(log.contains("error flushing batch"));
    }
    EXPECT_TRUE(calls_.empty());

    posted_.clear();
    ASSERT_EQ(batchWrite(4, &reason), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    ASSERT_EQ(calls_.size(), 1u);
    // The flush moved the timed flush out, the new batch armed it again.
    EXPECT_EQ(activities(), (std::vector<std::string>{"FLUSH BATCH", "WRITE BATCH"}));
}

// An unregister of a writer that disposes unregistered instances reaches
// the history as a dispose and unregister.
TEST_F(PsWriterBatch, AnAutoDisposingWritersUnregisterIsADisposeAndUnregister) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    for (const int32_t autodispose : {0, 1}) {
        SCOPED_TRACE(autodispose);
        GroupHook::kinds.clear();
        rw()->autodisposeUnregisteredInstances = autodispose;
        int reason = 0;
        ASSERT_EQ(batchWrite(7, &reason), 1);
        ASSERT_EQ(batchWrite(7, &reason, PRES_PS_WRITER_BATCH_KIND_UNREGISTER), 1);
        ASSERT_EQ(PRESPsWriter_flushBatchInternal(writer_, &reason, 0, worker_), 1);
        EXPECT_EQ(reason, PRES_RETURN_OK);
        EXPECT_EQ(GroupHook::kinds, (std::vector<int32_t>{0, autodispose != 0 ? 3 : 1}));
    }
}

// A flush the history finds expired sends nothing and succeeds; a sample
// that does not go even into an empty batch fails with the long message.
TEST_F(PsWriterBatch, WhatTheHistoryDropsOrRefusesFromABatch) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    int reason = 0;
    ASSERT_EQ(batchWrite(1, &reason), 1);
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_LIFESPAN_EXPIRED};
    EXPECT_EQ(PRESPsWriter_flushBatchInternal(writer_, &reason, 1, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_TRUE(calls_.empty());

    // A body far beyond the type's max size the batch was sized for.
    type_.body.assign(512, 0xAB);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(batchWrite(2, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_TRUE(log.contains("There is not enough buffer space to allocate one sample into the "
                             "batch. Please consider increasing the max_data_bytes of the "
                             "BatchQoSPolicy."))
        << log.all("\n");
}

// The timed flush of a writer that is no longer there, or no longer
// enabled, is dropped.
TEST_F(PsWriterBatch, TheTimedFlushOfAWriterThatWentIsDropped) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    int reason = 0;
    ASSERT_EQ(batchWrite(1, &reason), 1);
    ASSERT_EQ(posted_.size(), 1u);
    const Posted event = posted_[0];

    writer_->head.entity.state = 2;
    EXPECT_EQ(fire(event, event.time).result, 0);
    writer_->head.entity.state = 1;

    Posted stale = event;
    PRESBatchFlushEventStorage storage{};
    std::memcpy(&storage, stale.storage, sizeof(storage));
    storage.writer.epoch += 1; // the record's slot was reused
    std::memcpy(stale.storage, &storage, sizeof(storage));
    EXPECT_EQ(fire(stale, event.time).result, 0);
    EXPECT_TRUE(calls_.empty());

    // The writer's own event still flushes it.
    const Fired f = fire(event, event.time);
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(calls_.size(), 1u);
}

// A sample joins the batch in progress without the writer's area only for
// a writer that gave its own driver (no thread-safe writes), a batch in
// progress that takes it, no unregister, and for a keyed type a handle.
// The disabled writer tells the two paths apart: only the area checks it.
TEST_F(PsWriterBatch, OnlyAnOpenBatchOfAnUnprotectedWriterTakesSamplesWithoutTheArea) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    handle.kind = 1;
    handle.keyHash[0] = 9;
    struct Case {
        const char *name;
        bool direct;
        bool batchOpen;
        bool withHandle;
        int32_t kind;
        bool withoutArea;
    };
    const Case cases[] = {
        {"own driver, open batch, handle", true, true, true, 0, true},
        {"own driver, open batch, dispose", true, true, true, 2, true},
        {"no driver given", false, true, true, 0, false},
        {"no batch in progress", true, false, true, 0, false},
        {"no handle for a keyed type", true, true, false, 0, false},
        {"unregister", true, true, true, 1, false},
    };
    LogCapture log(PRESLog_setBitmaps); // the locked path's "already destroyed"
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int reason = 0;
        ASSERT_EQ(PRESPsWriter_flushBatchInternal(writer_, &reason, 0, worker_), 1);
        if (c.batchOpen) {
            ASSERT_EQ(batchWrite(9, &reason), 1);
        }
        writer_->head.entity.state = 0;
        const int written = batchWrite(9, &reason, c.kind, c.direct ? driver_ : nullptr,
                                       c.withHandle ? &handle : nullptr);
        writer_->head.entity.state = 1;
        EXPECT_EQ(written, c.withoutArea ? 1 : 0);
        EXPECT_EQ(reason, c.withoutArea ? PRES_RETURN_OK : PRES_RETURN_ERROR);
    }
}

// An unregister named by its handle alone, of an instance the history does
// not hold: its group carries no key, and the history takes it without
// copying the group's unwritten key buffer (whose room was taken for the
// key's length, so the flush failed on a key larger than the history's).
TEST_F(PsWriterBatch, AnUnregisterByItsHandleAloneFlushesWithAnEmptyKey) {
    buildBatching(true, MOX_NTP_TIME_INFINITE);
    ASSERT_FALSE(HasFatalFailure());
    PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
    handle.kind = 1;
    handle.keyHash[0] = 9;
    PRESWriteParams params{};
    PRESWriteParams_initialize(&params);
    params.handle = &handle;
    int reason = 0;
    ASSERT_EQ(PRESPsWriter_writeBatchInternal(writer_, &reason,
                                              PRES_PS_WRITER_BATCH_KIND_UNREGISTER, -1, nullptr,
                                              nullptr, nullptr, nullptr, &params, worker_),
              1);
    ASSERT_EQ(PRESPsWriter_flushBatchInternal(writer_, &reason, 1, worker_), 1) << reason;
    PAVO_WriterHistory_Instance *instance = nullptr;
    MIGRtpsKeyHash keyHash{};
    keyHash.value[0] = 9;
    keyHash.length = 16;
    ASSERT_EQ(
        memory_->plugin->findInstance(memory_->plugin, &instance, driver_->_whHnd, &keyHash, 1), 0);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->keyData, nullptr);
    EXPECT_EQ(instance->keyData[0].length, 0);
}

// The end of a publisher's coherent set sends a batch in progress before
// the end-of-set samples.
TEST_F(PsWriterBatch, TheEndOfACoherentSetFlushesTheBatchFirst) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    auto *group = static_cast<PRESPsWriterGroup *>(publisher_);
    group->head.entity.state = 1;
    group->presentation.presentation.coherentAccess = 1;
    rw()->groupPresentation.presentation = group->presentation.presentation;
    int reason = 0;
    ASSERT_EQ(PRESPsWriterGroup_beginCoherentChanges(group, &reason, worker_), 1);
    ASSERT_EQ(batchWrite(1, &reason), 1);
    EXPECT_TRUE(calls_.empty());
    ASSERT_EQ(PRESPsWriterGroup_endCoherentChanges(group, &reason, worker_), 1);
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_[0].sn.low, 1u); // the batch, then the end of the set
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(driver_, nullptr), nullptr);
}

// A batch flush that times out ends the set with the flush's time-out: no
// end-of-set sample is written and the set is over (depth and the writer's
// in-set flag); its batch stays open but takes no sample of the next set.
TEST_F(PsWriterBatch, AFlushTimeOutAtTheEndOfACoherentSetIsTheCallersFailReason) {
    ASSERT_NO_FATAL_FAILURE(buildBatching(false));
    rw()->reliability.maxBlockingTime = kZeroTime;
    auto *group = static_cast<PRESPsWriterGroup *>(publisher_);
    group->head.entity.state = 1;
    group->presentation.presentation.coherentAccess = 1;
    rw()->groupPresentation.presentation = group->presentation.presentation;
    int reason = 0;
    ASSERT_EQ(PRESPsWriterGroup_beginCoherentChanges(group, &reason, worker_), 1);
    EXPECT_EQ(rw()->inGroupCoherentSection, 1);
    ASSERT_EQ(batchWrite(1, &reason), 1);
    FlushHook::codes = {PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES};
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsWriterGroup_endCoherentChanges(group, &reason, worker_), 0);
        EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
        EXPECT_FALSE(log.contains("flush batch")) << log.all("\n");
    }
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(rw()->inGroupCoherentSection, 0);
    EXPECT_EQ(PRESPsWriterGroup_endCoherentChanges(group, &reason, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NO_COHERENT_SET);

    // The next set's sample does not join the failed set's batch, which
    // goes out first; the set ends with its own end-of-set sample.
    ASSERT_EQ(PRESPsWriterGroup_beginCoherentChanges(group, &reason, worker_), 1);
    ASSERT_EQ(batchWrite(2, &reason), 1);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].sn.low, 1u);
    {
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(PRESPsWriterGroup_endCoherentChanges(group, &reason, worker_), 1);
        EXPECT_FALSE(log.contains("Coherent set is empty")) << log.all("\n");
    }
    ASSERT_EQ(calls_.size(), 3u); // its batch, then the end of the set
    EXPECT_EQ(calls_[1].sn.low, 2u);
    EXPECT_EQ(calls_[2].sn.low, 3u);
    EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(driver_, nullptr), nullptr);
}

} // namespace
