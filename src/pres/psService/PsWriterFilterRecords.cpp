// The filter indices of the remote readers a local writer filters for: taken
// from and given back to the writer's filter status, which grows for a
// writer without a limit.
#include "PsServiceI.h"
#include "commend/commend_filterStatus.h"
#include "log/log_common.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/reda_log.h"

namespace pres::psService {

namespace {

constexpr uint32_t kNoIndex = COMMEND_FILTER_STATUS_INDEX_NONE;
constexpr int32_t kGrowableCapacity = 0x7FFFFFFC;
constexpr int32_t kMaxCapacity = 0x7FFFFFFD;

// The two words of index i: the inline pair for 0..31, else extension
// element i / 32 (element 0 is the header).
struct IndexWords {
    uint32_t *dropped;
    uint32_t *free;
};

bool wordsOf(COMMENDFilterStatus &status, uint32_t index, IndexWords *words) {
    if (index < 32) {
        *words = IndexWords{&status.droppedMask, &status.invalidMask};
        return true;
    }
    const uint32_t element = index / 32;
    if (status.extension == nullptr || element >= status.extension[0].droppedMask) {
        return false;
    }
    *words =
        IndexWords{&status.extension[element].droppedMask, &status.extension[element].invalidMask};
    return true;
}

} // namespace

} // namespace pres::psService

using namespace pres::psService;

extern "C" {

int PRESPsService_getFilterIndex(struct PRESPsServiceWriterRW *rw, uint32_t *filterIndex,
                                 struct REDAWorker *worker) {
    *filterIndex = kNoIndex;
    int32_t index = COMMENDFilterStatus_allocateIndex(&rw->filterStatus, rw->filterIndexCapacity);
    if (static_cast<uint32_t>(index) == kNoIndex &&
        PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(rw, 0) == -1 &&
        rw->filterIndexCapacity <= kGrowableCapacity) {
        // A growth below one would leave an unlimited writer without indices.
        const int64_t growth = rw->filterIndexGrowth > 0 ? rw->filterIndexGrowth : 1;
        const int64_t grown = static_cast<int64_t>(rw->filterIndexCapacity) + growth;
        const auto capacity = static_cast<int32_t>(grown < kMaxCapacity ? grown : kMaxCapacity);
        if (!COMMENDFilterStatus_extend(&rw->filterStatus, capacity)) {
            return 1;
        }
        rw->filterIndexCapacity = capacity;
        index = COMMENDFilterStatus_allocateIndex(&rw->filterStatus, capacity);
    }
    if (static_cast<uint32_t>(index) == kNoIndex) {
        return 0;
    }
    IndexWords words{};
    if (wordsOf(rw->filterStatus, static_cast<uint32_t>(index), &words)) {
        *words.dropped &= ~(1u << (static_cast<uint32_t>(index) % 32));
    }
    ++rw->writePath.filterCount;
    if (rw->historyDriver != nullptr && rw->writePath.sessionIds != nullptr) {
        PRESWriterHistoryDriver_invalidateIndex(
            rw->historyDriver, index, rw->writePath.sessionCount, rw->writePath.sessionIds, worker);
    }
    *filterIndex = static_cast<uint32_t>(index);
    return 1;
}

// An index already free changes nothing: a second free would drive the
// count below the indices held.
void PRESPsService_freeFilterIndex(struct PRESPsServiceWriterRW *rw, uint32_t filterIndex) {
    IndexWords words{};
    if (filterIndex == kNoIndex || !wordsOf(rw->filterStatus, filterIndex, &words)) {
        return;
    }
    const uint32_t bit = 1u << (filterIndex % 32);
    if ((*words.free & bit) != 0) {
        return;
    }
    *words.free |= bit;
    --rw->writePath.filterCount;
}

// Every writer's record of the unregistered filter class: the class's
// writer-detach gets the writer's filter data, then the record goes.
int PRESPsService_finalizeFilteredTypeWriter(struct PRESService *service,
                                             const struct REDAWeakReference *filterClassName,
                                             struct REDAWorker *worker) {
    auto *me = reinterpret_cast<PRESPsService *>(service);
    const char *table = tableName(PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER);
    if (me == nullptr || filterClassName == nullptr) {
        return 0;
    }
    ServiceCursor cursor(me->cursors.filteredTypeWriter[0], table, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        const auto *key = static_cast<const PRESPsServiceFilteredTypeWriterKey *>(
            REDACursor_getKeyFnc(cursor.get()));
        if (key == nullptr || !pavo::reda::sameSlot(key->filterType, *filterClassName)) {
            continue;
        }
        const auto *ro = static_cast<const PRESPsServiceFilteredTypeWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(cursor.get()));
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
            return 0;
        }
        if (ro->filter.writerDetach != nullptr) {
            ro->filter.writerDetach(ro->filter.filterObject, ro->writerFilterData);
        }
        if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
            return 0;
        }
    }
    return 1;
}

} // extern "C"
