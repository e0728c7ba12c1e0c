// Read, take and finish of the unkeyed reader queue: the per-read limit and
// the masks, loans outliving a take, the not-alive sample, the ranks across
// generations, expired entries, the sample information, and the copying
// forms; the checker (with the loans still out) after every step.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "pres/pres_common.h"
#include "pres/pres_odbc.h"
#include "pres/pres_participantUtility.h"
#include "psReaderQueueReceiveFixture.h"
#include "support/commandOutput.h"
#include "support/logCapture.h"

namespace pavo::test {
namespace {

int setValue(void *sample, void *data, void *, REDAWorker *) {
    static_cast<Counter *>(sample)->value = *static_cast<uint32_t *>(data);
    return 1;
}

// One call's lent samples.
struct ReadLoan {
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0;
    int32_t failReason = 0;
    int result = -1;
    std::vector<uint32_t> values() const {
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < count; ++i) {
            out.push_back(infos[i]->info.validData ? static_cast<Counter *>(data[i])->value : 0);
        }
        return out;
    }
};

class PsRead : public PsReceiveFixture {
  protected:
    void SetUp() override {
        PsReceiveFixture::SetUp();
        property_.historyKind = 1; // keep all
        property_.maxSamplesPerRead = 16;
    }
    void TearDown() override {
        while (!loans_.empty()) {
            finish(loans_.front());
        }
        PsReceiveFixture::TearDown();
    }
    void build() {
        PsReceiveFixture::build();
        checker_->setLoans(&out_);
    }
    void check(const char *step) {
        out_.clear();
        for (const ReadLoan &l : loans_) {
            out_.insert(out_.end(), l.infos, l.infos + l.count);
        }
        checker_->check(step);
    }
    // A local sample committed at filterTime seconds.
    void add(uint32_t value, int64_t at = 10, int32_t notAlive = 0,
             const MOXNtpTime *timestamp = nullptr) {
        int32_t committed = 0;
        const MIGRtpsGuid guid = writerGuid(4);
        const MOXNtpTime t{at, 0};
        PRESPsReaderQueue_addSample(queue_, &committed, nullptr, nullptr, nullptr, nullptr,
                                    setValue, &value, nullptr, &guid, timestamp, notAlive, &t, &t,
                                    nullptr, nullptr, nullptr);
        check("after addSample");
    }
    ReadLoan &read(bool take, int32_t max = -1, int32_t sampleMask = -1,
                   const PRESInstanceHandle *handle = nullptr) {
        ReadLoan l;
        l.result = PRESPsReaderQueue_readOrTake(queue_, &l.failReason, &l.data, &l.count, &l.infos,
                                                &l.count, max, handle, sampleMask, -1, -1, -1,
                                                nullptr, &bits_, nullptr, take ? 1 : 0, nullptr);
        loans_.push_back(l);
        check(take ? "after take" : "after read");
        return loans_.back();
    }
    void finish(ReadLoan &l) {
        const ReadLoan copy = l;
        for (auto it = loans_.begin(); it != loans_.end(); ++it) {
            if (it->infos == l.infos && it->data == l.data) {
                loans_.erase(it);
                break;
            }
        }
        ReadLoan done = copy;
        if (done.infos != nullptr) {
            PRESPsReaderQueue_finish(queue_, done.infos, done.count, &bits_, nullptr, nullptr);
        }
        PRESPsReaderQueue_returnSampleArrays(queue_, &done.infos, &done.data);
        check("after finish");
    }
    void finishAll() {
        while (!loans_.empty()) {
            finish(loans_.front());
        }
    }
    std::deque<ReadLoan> loans_;
    std::vector<PRESLoanedSampleInfo *> out_;
    uint32_t bits_ = 0;
};

TEST_F(PsRead, PerReadLimitAndMasks) {
    property_.maxSamplesPerRead = 2;
    build();
    for (uint32_t v : {1u, 2u, 3u}) {
        add(v);
    }
    EXPECT_EQ(read(false).values(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(read(false, 5).values(), (std::vector<uint32_t>{1, 2}))
        << "any state: from the first";
    ReadLoan &unread = read(false, -1, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(unread.values(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(unread.infos[0]->info.sampleState, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(loans_[1].infos[0]->info.sampleState, PRES_SAMPLE_STATE_READ);
    EXPECT_EQ(queue_->notReadEntryCount, 0);
    EXPECT_EQ(read(false, -1, PRES_SAMPLE_STATE_NOT_READ).count, 0);
    EXPECT_EQ(loans_.back().infos, nullptr) << "arrays given back when nothing is returned";
    EXPECT_EQ(read(false, 0).count, 0) << "maxSamples 0";
    const PRESInstanceHandle other{{1}, 16, 1};
    ReadLoan &none = read(false, -1, -1, &other);
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.count, 0) << "a handle other than NIL";
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    EXPECT_EQ(read(false, -1, -1, &nil).count, 2);
    EXPECT_EQ(PRESPsReaderQueue_hasOutstandingLoans(queue_), 1);
    finishAll();
    EXPECT_EQ(PRESPsReaderQueue_hasOutstandingLoans(queue_), 0);
    EXPECT_EQ(PRESPsReaderQueue_getPolledCount(queue_), 3);
}

// A take of samples another loan still holds: they leave the queue at once
// and go back at the last finish, whichever comes last.
TEST_F(PsRead, TakeOfLentSamplesReleasedAtTheLastFinish) {
    for (bool readFinishedFirst : {false, true}) {
        SCOPED_TRACE(readFinishedFirst);
        build();
        add(1);
        add(2);
        ReadLoan &r = read(false);
        EXPECT_EQ(r.count, 2);
        ReadLoan &t = read(true, 1);
        EXPECT_EQ(t.values(), std::vector<uint32_t>{1});
        EXPECT_EQ(queue_->polledCount, 1);
        EXPECT_EQ(queue_->totalSampleCount, 2) << "the taken sample is still lent";
        EXPECT_EQ(CounterType::samplesOut, 2);
        ReadLoan &second = read(true);
        EXPECT_EQ(second.values(), std::vector<uint32_t>{2});
        EXPECT_EQ(queue_->polledFirst, nullptr);
        finish(readFinishedFirst ? loans_[0] : loans_[1]);
        EXPECT_EQ(CounterType::samplesOut, 2) << "each sample still lent by the other call";
        finishAll();
        EXPECT_EQ(CounterType::samplesOut, 0);
        EXPECT_EQ(queue_->totalSampleCount, 0);
        EXPECT_EQ(queue_->entryCount, 0);
        EXPECT_EQ(queue_->readEntryCount + queue_->notReadEntryCount, 0);
        PsReaderQueueChecker(queue_).check("before delete");
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// An instance that a writer has taken through 2^31 generations (disposed or
// left and written again): the counts wrap and the ranks stay the distance.
TEST_F(PsRead, GenerationRanksAcrossTheCountsWrap) {
    const struct {
        const char *name;
        int32_t disposed, noWriters;
    } cases[] = {
        {"bothAtTheTop", INT32_MAX, INT32_MAX},
        {"noWritersAtTheUnsignedTop", 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build();
        queue_->disposedGenerationCount = c.disposed;
        queue_->noWritersGenerationCount = c.noWriters;
        add(1);
        add(0, 11, 1); // no writers
        add(3, 12);    // alive again: the no-writers count passes its top
        EXPECT_EQ(queue_->noWritersGenerationCount,
                  static_cast<int32_t>(static_cast<uint32_t>(c.noWriters) + 1u));
        ReadLoan &all = read(true);
        ASSERT_EQ(all.count, 2);
        EXPECT_EQ(all.values(), (std::vector<uint32_t>{1, 3}));
        EXPECT_EQ(all.infos[0]->info.generationRank, 1);
        EXPECT_EQ(all.infos[0]->info.absoluteGenerationRank, 1);
        EXPECT_EQ(all.infos[1]->info.generationRank, 0);
        EXPECT_EQ(all.infos[1]->info.absoluteGenerationRank, 0);
        finishAll();
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// The not-alive sample: NOT_READ with no data, then READ, removed by take;
// the ranks of one call, and the generations across it.
TEST_F(PsRead, NotAliveSampleAndRanks) {
    build();
    add(1);
    add(2);
    add(0, 11, 1); // no writers
    ASSERT_EQ(queue_->notAliveSamplePresent, 1);
    ReadLoan &first = read(false);
    ASSERT_EQ(first.count, 3);
    const PRESSampleInfo &na = first.infos[2]->info;
    EXPECT_EQ(na.validData, 0);
    EXPECT_EQ(na.sampleState, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(na.instanceState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
    EXPECT_EQ(na.sourceTimestamp.sec, -1);
    EXPECT_EQ(first.data[2], queue_->sharedSample);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(first.infos[k]->info.sampleRank, 2 - k);
        EXPECT_EQ(first.infos[k]->info.generationRank, 0);
        EXPECT_EQ(first.infos[k]->info.absoluteGenerationRank, 0);
        EXPECT_EQ(first.infos[k]->info.viewState, PRES_VIEW_STATE_NEW);
    }
    EXPECT_EQ(queue_->viewState, PRES_VIEW_STATE_NOT_NEW);
    EXPECT_EQ(read(false, -1, PRES_SAMPLE_STATE_READ).count, 3);
    EXPECT_EQ(loans_.back().infos[2]->info.sampleState, PRES_SAMPLE_STATE_READ);
    finishAll();

    // Alive again: a new generation. Taking across it ranks the old one.
    add(3, 12);
    EXPECT_EQ(queue_->notAliveSamplePresent, 0);
    EXPECT_EQ(queue_->viewState, PRES_VIEW_STATE_NEW);
    ReadLoan &all = read(true);
    ASSERT_EQ(all.count, 3);
    EXPECT_EQ(all.values(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(all.infos[0]->info.generationRank, 1);
    EXPECT_EQ(all.infos[0]->info.absoluteGenerationRank, 1);
    EXPECT_EQ(all.infos[2]->info.generationRank, 0);
    EXPECT_EQ(all.infos[2]->info.absoluteGenerationRank, 0);
    EXPECT_EQ(queue_->viewState, PRES_VIEW_STATE_NOT_NEW) << "the current generation was read";
    finishAll();

    // A take removes the not-alive sample.
    add(0, 13, 1);
    EXPECT_EQ(read(true).count, 1);
    EXPECT_EQ(queue_->notAliveSamplePresent, 0);
    finishAll();
    EXPECT_EQ(read(false).count, 0);
}

// An entry whose lifespan passed is never returned and counts as expired
// by its unread samples; one that expires while lent goes at finish.
TEST_F(PsRead, ExpiredEntries) {
    build();
    add(1, 10);
    add(2, 10);
    add(3, 10);
    const MOXNtpTime soon{mockClock_.now().sec + 5, 0};
    queue_->polledFirst->lifespanExpiry = soon;
    queue_->polledFirst->polledNext->lifespanExpiry = soon;
    ReadLoan &lent = read(false, 1);
    EXPECT_EQ(lent.values(), std::vector<uint32_t>{1});
    mockClock_.advanceSeconds(10);
    ReadLoan &r = read(false);
    EXPECT_EQ(r.values(), std::vector<uint32_t>{3});
    EXPECT_EQ(queue_->base.cacheStatus->counter4, 1) << "2 expired unread; 1 was read";
    EXPECT_EQ(queue_->polledCount, 1);
    EXPECT_EQ(CounterType::samplesOut, 2) << "the expired lent sample waits for finish";
    finishAll();
    EXPECT_EQ(CounterType::samplesOut, 1);
    EXPECT_EQ(queue_->totalSampleCount, 1);
}

// readInstance with a handle that is not the nil handle returns nothing and
// succeeds; with the nil handle it reads like read.
TEST_F(PsRead, ReadInstanceWithANonNilHandle) {
    build();
    add(1);
    add(2);
    PRESInstanceHandle other = PRES_INSTANCE_HANDLE_NIL;
    other.keyHash[0] = 1;
    ReadLoan &none = read(false, -1, -1, &other);
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.count, 0);
    ReadLoan l;
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    l.result =
        PRESPsReaderQueue_readInstance(queue_, &l.failReason, &l.data, &l.count, &l.infos, &l.count,
                                       -1, -1, -1, -1, -1, &other, &bits_, nullptr, nullptr);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.count, 0);
    loans_.push_back(l);
    check("after readInstance of another handle");
    ReadLoan m;
    m.result =
        PRESPsReaderQueue_takeInstance(queue_, &m.failReason, &m.data, &m.count, &m.infos, &m.count,
                                       -1, -1, -1, -1, -1, &nil, &bits_, nullptr, nullptr);
    EXPECT_EQ(m.result, 1);
    EXPECT_EQ(m.count, 2);
    loans_.push_back(m);
    check("after takeInstance of the nil handle");
    finishAll();
    EXPECT_EQ(queue_->totalSampleCount, 0);
}

// The information of a read sample, and the time conversion shared with
// the keyed queue.
TEST_F(PsRead, InfoFields) {
    build();
    const MOXNtpTime ts{5, 0x80000000u};
    add(7, 10, 0, &ts);
    ReadLoan &l = read(false);
    ASSERT_EQ(l.count, 1);
    const PRESSampleInfo &i = l.infos[0]->info;
    EXPECT_EQ(i.sourceTimestamp.sec, 5);
    EXPECT_EQ(i.sourceTimestamp.nanosec, 500000001u);
    EXPECT_EQ(i.receptionTimestamp.sec, 10);
    EXPECT_EQ(i.receptionTimestamp.nanosec, 0u);
    EXPECT_EQ(i.validData, 1);
    EXPECT_EQ(i.instanceHandle.kind, 0);
    EXPECT_EQ(i.coherentSetInfo, nullptr);
    EXPECT_EQ(l.infos[0]->queue, queue_);
    struct Row {
        int64_t sec;
        uint32_t frac;
        int64_t outSec;
        uint32_t outNs;
    };
    const Row rows[] = {{5, 0, 5, 0},
                        {5, 1, 5, 1},
                        {5, 0x80000000u, 5, 500000001},
                        {5, 0x89705F41u, 5, 536870912},
                        {5, 0xFFFFFFFFu, 6, 0},
                        {0xFFFFFFFEll, 0xFFFFFFFFu, 0xFFFFFFFFll, 0}};
    for (const Row &row : rows) {
        PRESSampleInfoTime out{};
        const MOXNtpTime t{row.sec, row.frac};
        PRESCstReaderCollator_timeToSampleInfoTime(&out, &t);
        EXPECT_EQ(out.sec, row.outSec) << row.frac;
        EXPECT_EQ(out.nanosec, row.outNs) << row.frac;
    }
}

TEST_F(PsRead, NextSampleCopies) {
    build();
    add(4);
    add(5);
    Counter into{0};
    PRESSampleInfo info{};
    int32_t copied = -1;
    EXPECT_EQ(
        PRESPsReaderQueue_readNextSample(queue_, &copied, &into, &info, &bits_, nullptr, nullptr),
        1);
    check("after readNextSample");
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(into.value, 4u);
    EXPECT_EQ(info.sampleState, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(queue_->loanCount, 0);
    // A failing copy: nothing copied; the take itself went through.
    plugin_.copySample = [](void *, void *, const void *) { return 0; };
    into.value = 0;
    EXPECT_EQ(
        PRESPsReaderQueue_takeNextSample(queue_, &copied, &into, &info, &bits_, nullptr, nullptr),
        0);
    check("after a failing copy");
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(into.value, 0u);
    plugin_.copySample = CounterType::copySample;
    EXPECT_EQ(
        PRESPsReaderQueue_takeNextSample(queue_, &copied, &into, &info, &bits_, nullptr, nullptr),
        1);
    EXPECT_EQ(copied, 0) << "nothing NOT_READ left";
    EXPECT_EQ(queue_->polledCount, 1);
    PRESSampleInfo_finalize(&info);
}

// Dropping to make room passes over a lent sample: it leaves the queue and
// goes back at finish, without counting.
TEST_F(PsRead, DropQueueEntriesOverALentSample) {
    build();
    for (uint32_t v : {1u, 2u, 3u, 4u}) {
        add(v);
    }
    EXPECT_EQ(read(false, 1).values(), std::vector<uint32_t>{1});
    int32_t dropped = -1;
    EXPECT_EQ(PRESPsReaderQueue_dropQueueEntries(queue_, &dropped, 2, &bits_, nullptr, nullptr), 1);
    check("after drop");
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(queue_->base.cacheStatus->counter11, 2) << "2 and 3 replaced unread";
    EXPECT_EQ(CounterType::samplesOut, 2) << "1 lent, 4 in the queue";
    ReadLoan &rest = read(false);
    EXPECT_EQ(rest.values(), std::vector<uint32_t>{4});
    finishAll();
    EXPECT_EQ(CounterType::samplesOut, 1);
    EXPECT_EQ(PRESPsReaderQueue_dropQueueEntries(queue_, &dropped, 3, &bits_, nullptr, nullptr), 0);
    check("after dropping more than there is");
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(queue_->polledFirst, nullptr);
}

// The expiry recomputed by kind, for one writer's entries, with a minimum.
TEST_F(PsRead, PruneAndUpdateKinds) {
    const MIGRtpsGuid mine = writerGuid(4);
    const MIGRtpsGuid other = writerGuid(5);
    struct Row {
        const char *name;
        int32_t kind;
        const MIGRtpsGuid *writer;
        int32_t minimum;
        bool notAlive;
        int removedResult;
        size_t left;
    };
    const Row rows[] = {
        {"kind 0, another writer", 0, &other, 0, false, 0, 3},
        {"kind 0, this writer", 0, &mine, 0, false, 1, 0},
        {"kind 0, minimum 2", 0, nullptr, 2, false, 1, 1},
        {"kind 1 from the stored lifespan", 1, nullptr, 0, false, 1, 0},
        {"kind 4 while no writers", 4, nullptr, 0, true, 1, 0},
        {"kind 2 while no writers: not applied", 2, nullptr, 0, true, 0, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        build();
        const int64_t t = mockClock_.now().sec;
        for (uint32_t v : {1u, 2u, 3u}) {
            add(v, t);
        }
        for (PRESPsReaderQueueEntry *e = queue_->polledFirst; e != nullptr; e = e->polledNext) {
            // Kind 1 recomputes from this; the others must not depend on it.
            e->lifespan = row.kind == 1 ? MOXNtpTime{1, 0} : MOXNtpTime MOX_NTP_TIME_INFINITE;
        }
        if (row.notAlive) {
            add(0, t, 1);
        }
        const MOXNtpTime lifespan{2, 0};
        PRESReaderDataLifecycleQosPolicy policy{};
        policy.autopurgeNoWriterSamplesDelay = MOXNtpTime{3, 0};
        const void *value = row.kind == 0 ? static_cast<const void *>(&lifespan) : &policy;
        const MOXNtpTime later{t + 5, 0};
        EXPECT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue_, &later, row.minimum, 1, row.writer,
                                                   row.kind, value, 1, &bits_, nullptr, nullptr),
                  row.removedResult);
        check(row.name);
        size_t left = 0;
        for (PRESPsReaderQueueEntry *e = queue_->polledFirst; e != nullptr; e = e->polledNext) {
            ++left;
        }
        EXPECT_EQ(left, row.left);
        // Without update and force nothing is looked at.
        const MOXNtpTime much{t + 100, 0};
        EXPECT_EQ(PRESPsReaderQueue_pruneAndUpdate(queue_, &much, 0, 0, nullptr, 0, nullptr, 0,
                                                   &bits_, nullptr, nullptr),
                  0);
        PsReaderQueueChecker(queue_).check("before delete");
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// Out of infos: the samples placed so far stay lent, the call succeeds with
// PRES_RETURN_OUT_OF_RESOURCES, and the sample that found no info is left
// as it was (a take never loses it).
TEST_F(PsRead, OutOfInfosKeepsWhatWasPlaced) {
    for (bool take : {false, true}) {
        SCOPED_TRACE(take);
        property_.initialInfos = 2;
        property_.maxInfos = 2;
        property_.infoAllocationIncrement = 1;
        build();
        for (uint32_t v : {1u, 2u, 3u}) {
            add(v);
        }
        ReadLoan &l = read(take);
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.failReason, PRES_RETURN_OUT_OF_RESOURCES);
        EXPECT_EQ(l.values(), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(queue_->polledLast->firstSample.sampleState, PRES_SAMPLE_STATE_NOT_READ);
        EXPECT_EQ(queue_->polledCount, take ? 1 : 3);
        finishAll();
        // The sample left behind comes next: alone after the take, after
        // the two read ones (infos for two again) otherwise.
        EXPECT_EQ(read(take).values(),
                  take ? std::vector<uint32_t>{3} : (std::vector<uint32_t>{1, 2}));
        finishAll();
        PsReaderQueueChecker(queue_).check("before delete");
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// The not-alive sample's own expiry: kind 4 sets it from the autopurge
// delay, kind 1 makes it infinite, kind 2 is refused; once passed, a prune
// removes it.
TEST_F(PsRead, NotAliveSampleExpiry) {
    build();
    const int64_t t = mockClock_.now().sec;
    add(0, t, 1);
    ASSERT_EQ(queue_->notAliveSamplePresent, 1);
    PRESReaderDataLifecycleQosPolicy policy{};
    policy.autopurgeNoWriterSamplesDelay = MOXNtpTime{3, 0};
    const auto prune = [&](int64_t at, int32_t update, int32_t kind) {
        const MOXNtpTime now{t + at, 0};
        PRESPsReaderQueue_pruneAndUpdate(queue_, &now, 0, update, nullptr, kind, &policy, 1, &bits_,
                                         nullptr, nullptr);
        check("after prune");
    };
    prune(0, 1, 4);
    prune(2, 0, 0);
    EXPECT_EQ(queue_->notAliveSamplePresent, 1) << "before its expiry";
    prune(2, 1, 1);
    prune(10, 0, 0);
    EXPECT_EQ(queue_->notAliveSamplePresent, 1) << "kind 1 made it infinite";
    {
        LogCapture log(PRESLog_setBitmaps);
        prune(10, 1, 2);
        EXPECT_EQ(log.count("!precondition"), 1);
    }
    prune(10, 1, 4);
    prune(14, 0, 0);
    EXPECT_EQ(queue_->notAliveSamplePresent, 0);
    EXPECT_EQ(queue_->notReadEntryCount, 0);
}

// Query-condition slots: the filter queue and counts built over committed
// samples, following read, take and new commits; the not-alive sample
// counted in every active slot; the state words. The checker compares
// every slot's counts with its filter queue after each step.
class PsQuery : public PsRead {
  protected:
    void SetUp() override {
        PsRead::SetUp();
        property_.maxQueryConditionFilters = 8;
    }
    static int even(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
        return static_cast<const Counter *>(sample)->value % 2 == 0 ? 1 : 0;
    }
    void addSlot(int32_t n, bool inventory = true) {
        words_.fill(0);
        ASSERT_EQ(PRESPsReaderQueue_addQueryConditionFilter(queue_, n, 0, nullptr, even, nullptr,
                                                            nullptr, 0, 0,
                                                            inventory ? words_.data() : nullptr),
                  1);
        check("after addQueryConditionFilter");
    }
    const PRESPsReaderQueueQueryConditionContentFilterEntry &slot(int32_t n) const {
        return static_cast<const PRESPsReaderQueueQueryConditionContentFilterEntry *>(
            queue_->_queryConditionFilterInfo)[n];
    }
    uint32_t bits(int32_t read, int32_t notRead) const {
        return PRESReadCondition_convertStatusToBits(
            read, notRead, queue_->viewState, queue_->instanceState, queue_->base.topicQueryMode);
    }
    std::array<uint32_t, PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS> words_{};
};

TEST_F(PsQuery, InventoryAndCountsFollowReadAndTake) {
    build();
    add(1);
    add(2);
    add(4);
    addSlot(0);
    EXPECT_EQ(slot(0).notReadCount, 2);
    EXPECT_EQ(slot(0).readCount, 0);
    EXPECT_EQ(words_[0], 1u);
    EXPECT_EQ(words_[1], bits(0, 1));
    // Read: both members move to READ.
    words_.fill(0);
    ReadLoan l;
    ASSERT_EQ(PRESPsReaderQueue_readOrTake(queue_, &l.failReason, &l.data, &l.count, &l.infos,
                                           &l.count, -1, nullptr, -1, -1, -1, -1, nullptr, &bits_,
                                           words_.data(), 0, nullptr),
              1);
    loans_.push_back(l);
    check("after read");
    EXPECT_EQ(slot(0).readCount, 2);
    EXPECT_EQ(slot(0).notReadCount, 0);
    EXPECT_EQ(words_[0], 1u);
    EXPECT_EQ(words_[1], bits(1, 0));
    finishAll();
    // A new even sample: NOT_READ joins, the word shows both.
    add(6);
    std::array<uint32_t, PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS> state{};
    PRESPsReaderQueue_getQueryConditionState(queue_, state.data());
    EXPECT_EQ(state[0], 1u);
    EXPECT_EQ(state[1], bits(1, 1));
    // Take all: the filter queue empties.
    EXPECT_EQ(read(true).count, 4);
    EXPECT_EQ(slot(0).filterQueueCount, 0);
    EXPECT_EQ(slot(0).readCount + slot(0).notReadCount, 0);
    finishAll();
    PRESPsReaderQueue_removeQueryConditionFilter(queue_, 0);
    EXPECT_EQ(queue_->activeQueryConditionMask, 0u);
}

// The first read makes the queue NOT_NEW: every active slot's word changes
// with it, though no count of the slot moved.
TEST_F(PsQuery, TheViewStateChangesEverySlotsWord) {
    build();
    add(1);
    add(2);
    addSlot(0);
    ASSERT_EQ(queue_->viewState, PRES_VIEW_STATE_NEW);
    words_.fill(0);
    ReadLoan l;
    ASSERT_EQ(PRESPsReaderQueue_readOrTake(queue_, &l.failReason, &l.data, &l.count, &l.infos,
                                           &l.count, 1, nullptr, -1, -1, -1, -1, nullptr, &bits_,
                                           words_.data(), 0, nullptr),
              1);
    loans_.push_back(l);
    ASSERT_EQ(l.count, 1) << "the odd sample alone";
    EXPECT_EQ(queue_->viewState, PRES_VIEW_STATE_NOT_NEW);
    EXPECT_EQ(slot(0).notReadCount, 1);
    EXPECT_EQ(words_[0], 1u);
    EXPECT_EQ(words_[1], bits(0, 1));
    finishAll();
}

TEST_F(PsQuery, NotAliveSampleCountedInEveryActiveSlot) {
    build();
    add(2);
    addSlot(0);
    add(0, 11, 1); // no writers: counted in slot 0
    EXPECT_EQ(slot(0).notReadCount, 2);
    addSlot(5); // counts it in the new slot only
    EXPECT_EQ(slot(5).notReadCount, 2);
    EXPECT_EQ(slot(0).notReadCount, 2);
    std::array<uint32_t, PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS> state{};
    PRESPsReaderQueue_getQueryConditionState(queue_, state.data());
    EXPECT_EQ(state[0], 0x21u);
    // Alive again: the not-alive sample leaves every slot once.
    add(4, 12);
    EXPECT_EQ(slot(0).notReadCount, 2);
    EXPECT_EQ(slot(5).notReadCount, 2);
    PRESPsReaderQueue_removeQueryConditionFilter(queue_, 0);
    PRESPsReaderQueue_getQueryConditionState(queue_, state.data());
    EXPECT_EQ(state[0], 0x20u) << "only slot 5";
    EXPECT_EQ(state[1], 0u);
    EXPECT_NE(state[6], 0u);
    // Pruned and dropped samples leave the slot too.
    int32_t dropped = 0;
    PRESPsReaderQueue_dropQueueEntries(queue_, &dropped, 1, &bits_, nullptr, nullptr);
    check("after drop");
    EXPECT_EQ(slot(5).notReadCount, 1);
}

// Reading through a query condition: its filter queue's samples only, in
// commit order; an inactive slot or an empty filter queue gives nothing.
TEST_F(PsQuery, ReadThroughTheFilterQueue) {
    build();
    for (uint32_t v : {1u, 2u, 3u, 4u, 6u}) {
        add(v);
    }
    const auto throughSlot = [&](int32_t n, bool take, int32_t max, int32_t mask) {
        ReadLoan l;
        words_.fill(0);
        EXPECT_EQ(PRESPsReaderQueue_readOrTake(queue_, &l.failReason, &l.data, &l.count, &l.infos,
                                               &l.count, max, nullptr, mask, -1, -1, n, nullptr,
                                               &bits_, words_.data(), take ? 1 : 0, nullptr),
                  1);
        loans_.push_back(l);
        check("after a read through a query condition");
        return loans_.back().values();
    };
    EXPECT_TRUE(throughSlot(0, false, -1, -1).empty()) << "inactive slot";
    addSlot(0);
    EXPECT_EQ(throughSlot(0, false, 2, -1), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(throughSlot(0, true, -1, PRES_SAMPLE_STATE_NOT_READ), std::vector<uint32_t>{6});
    EXPECT_EQ(slot(0).notReadCount, 0);
    EXPECT_EQ(slot(0).readCount, 2);
    EXPECT_EQ(throughSlot(0, true, -1, -1), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(slot(0).filterQueueCount, 0);
    EXPECT_TRUE(throughSlot(0, false, -1, -1).empty()) << "empty filter queue";
    finishAll();
    EXPECT_EQ(read(false).values(), (std::vector<uint32_t>{1, 3}));
}

// A filter that cannot be evaluated: the inventory stops at the first
// entry (logged) and a commit keeps the entry out of the slot, committed.
TEST_F(PsQuery, EvaluationFailureStopsTheInventory) {
    build();
    add(2);
    add(4);
    LogCapture log(PRESLog_setBitmaps);
    words_.fill(0);
    ASSERT_EQ(PRESPsReaderQueue_addQueryConditionFilter(queue_, 1, 0, nullptr, nullptr, nullptr,
                                                        nullptr, 0, 0, words_.data()),
              1);
    check("after a failing inventory");
    EXPECT_EQ(log.count("evaluate sample for query condition"), 1);
    EXPECT_EQ(slot(1).filterQueueCount, 0);
    EXPECT_EQ(words_[0], 0u);
    add(6);
    EXPECT_EQ(queue_->polledCount, 3) << "committed all the same";
    EXPECT_EQ(slot(1).notReadCount, 0);
}

// ---- indexes ----

// The key of the parity index: the reception number's parity (the samples
// below are received as 1, 2, 3...).
int parity(const PRESSampleInfo *a, const PRESSampleInfo *b) {
    return static_cast<int>(a->receptionSequenceNumber.low % 2) -
           static_cast<int>(b->receptionSequenceNumber.low % 2);
}

class PsIndex : public PsRead {
  protected:
    PRESReaderQueueIndexCondition *condition(uint32_t key, int32_t sampleMask,
                                             int32_t instanceMask = -1) {
        PRESSampleInfo k{};
        k.receptionSequenceNumber = {0, key};
        return PRESPsReaderQueue_createIndexCondition(queue_, nullptr, "parity", &k, sampleMask, -1,
                                                      instanceMask);
    }
    std::vector<uint32_t> through(const PRESReaderQueueIndexCondition *c, bool take,
                                  int32_t max = -1) {
        ReadLoan l;
        EXPECT_EQ(PRESPsReaderQueue_readOrTake(queue_, &l.failReason, &l.data, &l.count, &l.infos,
                                               &l.count, max, nullptr, -1, -1, -1, -1, c, &bits_,
                                               nullptr, take ? 1 : 0, nullptr),
                  1);
        loans_.push_back(l);
        check("after a read through an index condition");
        return loans_.back().values();
    }
    int32_t indexed() const {
        const REDASkiplistNode *n = queue_->indexManager->indexes.head->forward[0];
        return n != nullptr ? static_cast<const PRESReaderQueueIndex *>(n->userData)->samples.count
                            : 0;
    }
};

// Committed samples join the index; a read through a condition returns its
// key's samples in index order and moves its count, a take takes them out
// of the index, an expired entry is never returned.
TEST_F(PsIndex, ReadAndTakeThroughAnIndexCondition) {
    build();
    ASSERT_EQ(PRESPsReaderQueue_createIndex(queue_, "parity", parity, nullptr, 0, 0), 1);
    EXPECT_EQ(PRESPsReaderQueue_createIndex(queue_, "parity", parity, nullptr, 0, 0), 0);
    EXPECT_EQ(queue_->indexCount, 1);
    for (uint32_t v : {1u, 2u, 3u, 4u, 5u}) {
        add(v);
    }
    EXPECT_EQ(indexed(), 5);
    PRESReaderQueueIndexCondition *oddUnread = condition(1, PRES_SAMPLE_STATE_NOT_READ);
    ASSERT_NE(oddUnread, nullptr);
    ASSERT_EQ(oddUnread->matchCount, 3);
    EXPECT_EQ(through(oddUnread, false, 2), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(oddUnread->matchCount, 1) << "the two read samples left the condition";
    EXPECT_EQ(through(oddUnread, false), std::vector<uint32_t>{5});
    EXPECT_EQ(oddUnread->matchCount, 0);
    EXPECT_EQ(oddUnread->node.list, &queue_->indexManager->inactivatedConditions);

    PRESReaderQueueIndexCondition *odd = condition(1, -1);
    EXPECT_EQ(odd->matchCount, 3);
    EXPECT_EQ(through(odd, true), (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(odd->matchCount, 0);
    EXPECT_EQ(indexed(), 2) << "taken samples leave the index";
    EXPECT_TRUE(through(odd, false).empty());
    finishAll();
    EXPECT_EQ(read(false).values(), (std::vector<uint32_t>{2, 4}));
    finishAll();

    // A condition on the instance state is counted, and re-filed when the
    // view state changes.
    PRESReaderQueueIndexCondition *alive = condition(0, -1, PRES_INSTANCE_STATE_ALIVE);
    ASSERT_NE(alive, nullptr);
    EXPECT_EQ(queue_->stateFilteredIndexConditionCount, 1);
    EXPECT_EQ(alive->matchCount, 2);
    EXPECT_EQ(PRESPsReaderQueue_containsIndexCondition(queue_, nullptr, alive), 1);
    EXPECT_EQ(PRESPsReaderQueue_deleteIndexCondition(queue_, nullptr, alive), 1);
    EXPECT_EQ(queue_->stateFilteredIndexConditionCount, 0);
    EXPECT_EQ(PRESPsReaderQueue_containsIndexCondition(queue_, nullptr, alive), 0);

    // Entries dropped from the queue leave the index.
    int32_t dropped = 0;
    PRESPsReaderQueue_dropQueueEntries(queue_, &dropped, 1, &bits_, nullptr, nullptr);
    EXPECT_EQ(indexed(), 1);
    EXPECT_EQ(PRESPsReaderQueue_deleteIndex(queue_, "parity"), 1);
    EXPECT_EQ(queue_->indexCount, 0);
    add(7);
    check("a sample without an index");
}

// A condition whose view and instance masks are all ones does not make the
// queue re-file its samples when the view state changes; one that filters
// on them does.
TEST_F(PsIndex, AllOnesMasksDoNotEnableReFiling) {
    build();
    ASSERT_EQ(PRESPsReaderQueue_createIndex(queue_, "parity", parity, nullptr, 0, 0), 1);
    add(1);
    ASSERT_NE(condition(1, -1), nullptr);
    EXPECT_EQ(queue_->stateFilteredIndexConditionCount, 0);
    const auto storedView = [&] {
        const REDASkiplistNode *n = queue_->indexManager->indexes.head->forward[0];
        const auto *index = static_cast<const PRESReaderQueueIndex *>(n->userData);
        return static_cast<const PRESReaderQueueIndexSample *>(
                   index->samples.head->forward[0]->userData)
            ->info.viewState;
    };
    EXPECT_EQ(read(false).count, 1);
    EXPECT_EQ(queue_->viewState, PRES_VIEW_STATE_NOT_NEW);
    EXPECT_EQ(storedView(), PRES_VIEW_STATE_NEW) << "not re-filed";
    finishAll();

    // The first condition on view or instance state re-files the samples
    // before it counts them.
    PRESSampleInfo odd{};
    odd.receptionSequenceNumber = {0, 1};
    PRESReaderQueueIndexCondition *notNew = PRESPsReaderQueue_createIndexCondition(
        queue_, nullptr, "parity", &odd, -1, PRES_VIEW_STATE_NOT_NEW, -1);
    ASSERT_NE(notNew, nullptr);
    EXPECT_EQ(queue_->stateFilteredIndexConditionCount, 1);
    EXPECT_EQ(storedView(), PRES_VIEW_STATE_NOT_NEW);
    EXPECT_EQ(notNew->matchCount, 1);
    add(2); // received second: even
    add(3);
    EXPECT_EQ(notNew->matchCount, 2);
}

// Deleting an index takes its conditions out of the queue's count: the
// samples of a later index are not re-filed for a condition that is gone.
TEST_F(PsIndex, DeletingAnIndexUncountsItsConditions) {
    build();
    ASSERT_EQ(PRESPsReaderQueue_createIndex(queue_, "parity", parity, nullptr, 0, 0), 1);
    add(1);
    ASSERT_NE(condition(1, -1, PRES_INSTANCE_STATE_ALIVE), nullptr);
    ASSERT_NE(condition(0, -1, PRES_INSTANCE_STATE_ALIVE), nullptr);
    ASSERT_NE(condition(1, PRES_SAMPLE_STATE_NOT_READ), nullptr);
    EXPECT_EQ(queue_->stateFilteredIndexConditionCount, 2);
    check("three conditions");
    EXPECT_EQ(PRESPsReaderQueue_deleteIndex(queue_, "missing"), 0);
    EXPECT_EQ(queue_->stateFilteredIndexConditionCount, 2);
    EXPECT_EQ(PRESPsReaderQueue_deleteIndex(queue_, "parity"), 1);
    EXPECT_EQ(queue_->stateFilteredIndexConditionCount, 0);
    check("the index and its conditions gone");

    ASSERT_EQ(PRESPsReaderQueue_createIndex(queue_, "parity", parity, nullptr, 0, 0), 1);
    add(2);
    EXPECT_EQ(read(false).count, 2);
    const REDASkiplistNode *n = queue_->indexManager->indexes.head->forward[0];
    const auto *index = static_cast<const PRESReaderQueueIndex *>(n->userData);
    ASSERT_EQ(index->samples.count, 1);
    EXPECT_EQ(
        static_cast<const PRESReaderQueueIndexSample *>(index->samples.head->forward[0]->userData)
            ->info.viewState,
        PRES_VIEW_STATE_NEW)
        << "re-filed for a condition of the deleted index";
    finishAll();
    check("a new index");
}

// An expired entry found through the index goes without being returned.
TEST_F(PsIndex, ExpiredEntryThroughTheIndex) {
    build();
    ASSERT_EQ(PRESPsReaderQueue_createIndex(queue_, "parity", parity, nullptr, 0, 0), 1);
    for (uint32_t v : {1u, 2u, 3u}) {
        add(v);
    }
    PRESReaderQueueIndexCondition *any = condition(1, -1);
    ASSERT_EQ(any->matchCount, 2);
    queue_->polledFirst->lifespanExpiry = MOXNtpTime{1, 0};
    EXPECT_EQ(through(any, false), std::vector<uint32_t>{3});
    EXPECT_EQ(any->matchCount, 1);
    EXPECT_EQ(indexed(), 2);
}

// ---- durable reader state ----

// A restart of the queue over the same database restores the last taken
// (without acknowledgement) or acknowledged (automatic acknowledgement)
// number: nothing the application already took is delivered again.
// With acknowledgement by the application the read number is recorded before
// a sample changes. When that fails on the third sample (its virtual writer
// keeps no intervals here), the call succeeds with PRES_RETURN_ERROR and the
// two samples already placed; the third stays NOT_READ in the queue and a
// later take returns it.
TEST_F(PsRead, ReadNumberRecordingFailingOnTheThirdSample) {
    property_.reliability.acknowledgmentKind = 2;
    build();
    Writer *a = addWriter(writerGuid(7));
    Writer *b = addWriter(writerGuid(8));
    ASSERT_EQ(data(a, 1, 1).result, 1);
    ASSERT_EQ(data(a, 2, 2).result, 1);
    ASSERT_EQ(data(b, 1, 3).result, 1);
    PRESReaderQueueVirtualWriter *third = queue_->polledLast->virtualWriter;
    ASSERT_NE(third, nullptr);
    ASSERT_NE(third, queue_->polledFirst->virtualWriter);
    third->hasAppAckIntervals = 0;
    ReadLoan &l = read(true);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.failReason, PRES_RETURN_ERROR);
    EXPECT_EQ(l.values(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(committed(), std::vector<uint32_t>{3});
    const auto *left = reinterpret_cast<const PRESPsReaderQueueSample *>(
        REDAInlineList_getFirst(&queue_->polledLast->sampleList));
    EXPECT_EQ(left->sampleState, PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(left->loanCount, 0);
    finishAll();
    third->hasAppAckIntervals = 1;
    EXPECT_EQ(read(true).values(), std::vector<uint32_t>{3});
    finishAll();
}

class PsRestart : public PsRead, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PsRestart, DeliversNothingAlreadyTaken) {
    property_.reliability.acknowledgmentKind = GetParam();
    char pattern[] = "/tmp/pres-restart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    PRESOdbcDatabaseConnectionGroup *group = PRESOdbcDatabaseConnectionGroup_new();
    const std::string dsn = "Vacuum=NONE;Database=" + dir + "/state.db";
    PRESOdbcDatabaseConnection *connection =
        PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(group, dsn.c_str(), nullptr,
                                                                 nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    property_.restoreState = 1;
    const auto start = [&] {
        plugin_ = CounterType::plugin();
        queue_ =
            PRESPsReaderQueue_new(&property_, nullptr, listener_, listenerData_, &plugin_, nullptr,
                                  clock_, nullptr, nullptr, connection, nullptr, &reader_, nullptr);
        ASSERT_NE(queue_, nullptr);
        checker_ = std::make_unique<PsReaderQueueChecker>(queue_);
        checker_->setLoans(&out_);
        EXPECT_EQ(PRESReaderQueueVirtualReader_supportStatePersistence(queue_->virtualReader), 1);
    };
    const MIGRtpsGuid remote = writerGuid(7);
    start();
    Writer *w = addWriter(remote);
    for (uint32_t v : {1u, 2u, 3u}) {
        ASSERT_EQ(data(w, v, v).result, 1);
    }
    EXPECT_EQ(read(true, 2).values(), (std::vector<uint32_t>{1, 2}));
    finishAll();
    PRESPsReaderQueue_delete(queue_, nullptr);
    queue_ = nullptr;
    char base32[29] = {};
    MIGRtpsGuid_toBase32(&property_.virtualReaderGuid, base32);
    EXPECT_EQ(commandOutput("sqlite3 '" + dir + "/state.db' 'SELECT last_sequence_number, " +
                            "hex(sequence_number_intervals) FROM RS" + base32 + "'"),
              "2|000000000100000000000000"
              "02000000\n");

    start();
    w = addWriter(remote);
    for (uint32_t v : {1u, 2u, 3u}) {
        data(w, v, v);
    }
    EXPECT_EQ(committed(), std::vector<uint32_t>{3}) << "1 and 2 were taken before the restart";
    PRESPsReaderQueue_delete(queue_, nullptr);
    queue_ = nullptr;
    PRESOdbcDatabaseConnectionGroup_delete(group);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(AcknowledgmentKinds, PsRestart, ::testing::Values(0, 1));

} // namespace
} // namespace pavo::test
