// The walk of a subscriber's readers in group order inside an access block
// (begin, every run of one reader's samples, end) over 10,000 samples of
// four readers, next to the group sample list's own iterator over the same
// samples. Both report per sample.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psReader.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "presServiceBench.h"
#include "reda/reda_cursor.h"

namespace {

constexpr int kSamples = 10000;
constexpr int kReaders = 4;
constexpr int32_t kNotRead = PRES_SAMPLE_STATE_NOT_READ;
constexpr int32_t kNew = 1;
constexpr int32_t kAlive = 1;

class GroupOrder : public benchsupport::PsServiceEnvironment {
  public:
    GroupOrder() : PsServiceEnvironment(22, "service", "remote records") {
        if (service_ == nullptr) {
            return;
        }
        PRESPsReaderGroupProperty p{};
        p.presentation.presentation = {2, 0, 1};
        p.presentation.groupPresentationWord = 1;
        int reason = 0;
        group_ = static_cast<PRESPsReaderGroup *>(PRESPsService_createGroup(
            &service_->parent, &reason, nullptr, 0x09, &p, nullptr, 0, nullptr, worker_));
        if (group_ == nullptr) {
            return;
        }
        group_->head.entity.state = 1;
        list_ = std::make_unique<PRESReaderQueueVirtualWriterList>();
        std::memset(static_cast<void *>(list_.get()), 0, sizeof(*list_));
        PRESPsReaderQueueGroupSampleList_initialize(&list_->groupSampleList);
        group_->virtualWriterList = list_.get();
        for (uint32_t i = 0; i < kReaders; ++i) {
            readers_[i] = addReader(0x104 + 0x100 * i);
            if (readers_[i] == nullptr) {
                group_ = nullptr;
                return;
            }
        }
        // Runs of one to four samples of a random reader.
        std::mt19937 random(7);
        samples_.resize(kSamples);
        int reader = 0;
        for (int i = 0; i < kSamples;) {
            reader = (reader + 1 + static_cast<int>(random() % (kReaders - 1))) % kReaders;
            for (int run = 1 + static_cast<int>(random() % 4); run > 0 && i < kSamples;
                 --run, ++i) {
                PRESPsReaderQueueGroupSample &s = samples_[i];
                std::memset(static_cast<void *>(&s), 0, sizeof(s));
                s.reader = readers_[reader];
                s.sampleState = &kNotRead;
                s.viewState = &kNew;
                s.instanceState = &kAlive;
                PRESPsReaderQueueGroupSampleList_addSample(&list_->groupSampleList, &s);
            }
        }
    }
    bool ready() const { return group_ != nullptr; }
    PRESPsReaderGroup *group() const { return group_; }
    PRESPsReaderQueueGroupSampleList *list() const { return &list_->groupSampleList; }

  private:
    PRESPsServiceReaderRW *addReader(uint32_t objectId) {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.reader[0], &cursor,
                                                         nullptr, worker_) ||
            !REDACursor_lockTable(cursor, nullptr)) {
            return nullptr;
        }
        const PRESPsServiceLocalEndpointKey key{group_->head.entity.guid.objectId, objectId};
        const PRESPsServiceReaderRO ro{};
        int exists = 0;
        REDAWeakReference self{};
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &exists, &self, &key, &ro,
            group_->head.entity.statusCondition.parent.exclusiveArea));
        if (rw != nullptr) {
            rw->endpoint = &rw->localEndpoint;
            rw->localEndpoint.head.entity.state = 1;
            rw->localEndpoint.head.entity.guid = group_->head.entity.guid;
            rw->localEndpoint.head.entity.guid.objectId = objectId;
            rw->localEndpoint.head.selfReference = self;
        }
        REDACursor_finish(cursor);
        return rw;
    }

    PRESPsReaderGroup *group_ = nullptr;
    std::unique_ptr<PRESReaderQueueVirtualWriterList> list_;
    PRESPsServiceReaderRW *readers_[kReaders] = {};
    std::vector<PRESPsReaderQueueGroupSample> samples_;
};

GroupOrder &environment() {
    static GroupOrder *e = new GroupOrder(); // kept to exit
    return *e;
}

void BM_ReaderWalkInGroupOrder(benchmark::State &state) {
    GroupOrder &e = environment();
    if (!e.ready()) {
        state.SkipWithError("no subscriber");
        return;
    }
    int reason = 0;
    if (!PRESPsReaderGroup_beginAccess(e.group(), &reason, e.worker())) {
        state.SkipWithError("beginAccess");
        return;
    }
    int64_t runs = 0;
    for (auto _ : state) {
        void *iterator = nullptr;
        int32_t count = 0;
        (void)PRESPsReaderGroup_beginGetPsReaders(e.group(), &iterator, &count, e.worker());
        while (PRESPsReader *r = PRESPsReaderGroup_getNextPsReader(e.group(), &reason, iterator, 0,
                                                                   -1, -1, -1, e.worker())) {
            benchmark::DoNotOptimize(r);
            ++runs;
        }
        (void)PRESPsReaderGroup_endGetPsReaders(e.group(), iterator, e.worker());
    }
    (void)PRESPsReaderGroup_endAccess(e.group(), &reason, e.worker());
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.counters["runs"] = static_cast<double>(runs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReaderWalkInGroupOrder);

void BM_GroupSampleListIterator(benchmark::State &state) {
    GroupOrder &e = environment();
    if (!e.ready()) {
        state.SkipWithError("no subscriber");
        return;
    }
    PRESPsReaderQueueGroupSampleIterator *iterator = PRESPsReaderQueueGroupSampleIterator_new();
    for (auto _ : state) {
        PRESPsReaderQueueGroupSampleIterator_begin(iterator, e.list());
        const PRESPsReaderQueueGroupSample *s =
            PRESPsReaderQueueGroupSampleIterator_reposition(iterator, -1, -1, -1);
        while (s != nullptr) {
            benchmark::DoNotOptimize(s->reader);
            s = PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(iterator, -1, -1, -1);
        }
    }
    PRESPsReaderQueueGroupSampleIterator_delete(iterator);
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_GroupSampleListIterator);

} // namespace

BENCHMARK_MAIN();
