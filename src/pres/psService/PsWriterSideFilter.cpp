// The writer-side filter step of a write: each remote reader the writer
// filters for has its content filter run on the written sample, and the
// writer's filter status that goes with the sample to the communication
// services tells which readers it passed. A reader this write does not
// evaluate (its record not asserted, its filter off or gone) keeps its bit
// set: the sample is not sent to it, never on an earlier sample's result.
// The step runs inside the write, with the writer's record area held; the
// writer's matches live in that area.
#include <cstddef>

#include "PsReaderWriterI.h"
#include "PsServiceRemoteEndpointI.h"
#include "commend/commend_filterStatus.h"
#include "pavo/bytes.hpp"
#include "pres/pres_contentFilter.h"

namespace pres::psService {

namespace {

// The step's cursors: none of them is used by the write that runs it.
constexpr int kFilteredCursor = 0;
constexpr int kRemoteReaderCursor = 1;
constexpr int kMatchCursor = 1;

// Every reader's bit set: not passed (yet) for this sample. The allocator's
// words are the owner's and stay.
void setEveryFilterBit(COMMENDFilterStatus &status) {
    status.droppedMask = 0xFFFFFFFFu;
    if (COMMENDFilterStatusEx *x = status.extension; x != nullptr) {
        for (uint32_t i = 1; i < x[0].droppedMask; ++i) {
            x[i].droppedMask = 0xFFFFFFFFu;
        }
    }
}

void clearFilterBit(COMMENDFilterStatus &status, uint32_t index) {
    const uint32_t bit = 1u << (index % 32);
    if (index / 32 == 0) {
        status.droppedMask &= ~bit;
    } else if (COMMENDFilterStatusEx *x = status.extension;
               x != nullptr && index / 32 < x[0].droppedMask) {
        x[index / 32].droppedMask &= ~bit;
    }
}

// One field of the read-write area of the record reference names, read
// without holding the record's area (a consistent copy: the cursor falls
// back to the area while the record is being changed). 0 when the record
// is gone, -1 when it cannot be read.
template <class T>
int readField(const ServiceCursor &cursor, const REDAWeakReference &reference, size_t offset,
              T *out) {
    if (!cursor.gotoReference(&reference)) {
        return 0;
    }
    return REDACursor_copyReadWriteArea(cursor.get(), nullptr, out, static_cast<int>(sizeof(T)),
                                        static_cast<int>(offset), 0) != 0
               ? 1
               : -1;
}

// The stored sample's serialized form, when the writer's filters read that:
// a stream past its encapsulation header, aligned from the first byte of
// the body and in the byte order the header names. Given back at the end of
// the scope.
class SerializedSample {
  public:
    SerializedSample(PRESWriterHistoryDriver *driver, PAVO_WriterHistory_Sample *sample,
                     REDAWorker *worker)
        : driver_(driver), sample_(sample), worker_(worker) {}
    ~SerializedSample() {
        if (held_) {
            (void)PRESWriterHistoryDriver_returnSerializedSampleStreamForFilter(driver_, &stream_,
                                                                                sample_, worker_);
        }
    }
    SerializedSample(const SerializedSample &) = delete;
    SerializedSample &operator=(const SerializedSample &) = delete;

    bool open() {
        opened_ = true;
        if (sample_ == nullptr || !PRESWriterHistoryDriver_getSerializedSampleStreamForFilter(
                                      driver_, &stream_, sample_, worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                              "serialized sample stream for filter");
            return false;
        }
        held_ = true;
        MOXCdrStream &s = stream_.stream;
        if (s.buffer == nullptr || s.bufferLength == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                              "serialized sample stream for filter");
            return false;
        }
        const auto *at = reinterpret_cast<const unsigned char *>(s.currentPosition);
        const auto *end = reinterpret_cast<const unsigned char *>(s.buffer) + s.bufferLength;
        if (at == nullptr || at < reinterpret_cast<const unsigned char *>(s.buffer) ||
            end - at < 4) {
            return refuse();
        }
        const uint16_t id = pavo::load<uint16_t>(at, pavo::ByteOrder::Big);
        const uint16_t options = pavo::load<uint16_t>(at + 2, pavo::ByteOrder::Big);
        if (id > 11 || id == 4 || id == 5) {
            return refuse();
        }
        s.endian = (id & 1u) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        s.needByteSwap = s.endian != s.nativeEndian ? 1 : 0;
        s.encapsulationKind = id;
        s.encapsulationOptions = options;
        s.currentPosition += 4;
        s.alignBase = s.currentPosition;
        return true;
    }
    MOXCdrStream *stream() { return &stream_.stream; }
    bool opened() const { return opened_; }

  private:
    // The stream goes back before the failure is told.
    bool refuse() {
        (void)PRESWriterHistoryDriver_returnSerializedSampleStreamForFilter(driver_, &stream_,
                                                                            sample_, worker_);
        held_ = false;
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "deserialize");
        return false;
    }

    PRESWriterHistoryDriver *driver_;
    PAVO_WriterHistory_Sample *sample_;
    REDAWorker *worker_;
    PRESWriterHistoryDriverFilterStream stream_{};
    bool held_ = false;
    bool opened_ = false;
};

} // namespace

} // namespace pres::psService

using namespace pres::psService;

extern "C" {

int PRESPsService_filterRemoteReaders(struct PRESPsService *service,
                                      struct PRESPsServiceWriterRW *rw, const void *sample,
                                      struct REDAWorker *worker) {
    if (rw->writePath.filterCount == 0) {
        return 1;
    }
    COMMENDFilterStatus &status = rw->filterStatus;
    setEveryFilterBit(status);
    PRESFilterSampleInfo info{};
    PAVO_WriterHistory_Sample *first =
        rw->writePath.sampleArray != nullptr ? rw->writePath.sampleArray[0] : nullptr;
    if (first != nullptr) {
        PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(rw->historyDriver, first,
                                                                     &info);
    }
    // The serialized form is fetched once, for the first reader whose
    // filter reads it, and shared by the others.
    const bool onSerialized = PRESWriterHistoryDriver_filterOnSerializeData(rw->historyDriver) != 0;
    SerializedSample serialized(rw->historyDriver, first, worker);
    const char *filteredTable = tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR);
    const char *readerTable = tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER);
    const char *matchTable = tableName(PRES_PS_SERVICE_TABLE_WRR);
    ServiceCursor filtered(service->cursors.filteredWriterRemoteReader[kFilteredCursor],
                           filteredTable, worker);
    ServiceCursor readers(service->cursors.remoteReader[kRemoteReaderCursor], readerTable, worker);
    ServiceCursor matches(service->cursors.writerMatch[kMatchCursor], matchTable, worker);
    if (!filtered || !readers || !matches) {
        return 0;
    }
    const auto *publisher = static_cast<const PRESGroupHead *>(rw->endpoint->head.group);
    if (publisher == nullptr) {
        return 0;
    }
    const uint32_t groupOid = publisher->entity.guid.objectId;
    const uint32_t writerOid = rw->endpoint->head.entity.guid.objectId;
    const PRESPsServiceFilteredKey start{{groupOid, writerOid, 0, 0, 0}};
    if (!REDACursor_gotoKeyLargerOrEqual(filtered.get(), nullptr, &start)) {
        return 1;
    }
    do {
        const auto *key =
            static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(filtered.get()));
        if (key == nullptr || key->words[0] != groupOid || key->words[1] != writerOid) {
            break;
        }
        const uint32_t index = key->words[2];
        const auto *ro = static_cast<const PRESPsServiceFilteredRO *>(
            REDACursor_getReadOnlyAreaFnc(filtered.get()));
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              filteredTable);
            return 0;
        }
        // A reader or match that went meanwhile is skipped. Nothing here
        // changes either record: the reader's presence and the match's
        // filter are read, not modified. The match lives in the writer's
        // area, which the write holds, so its filter stays while it runs.
        int32_t asserted = 0;
        const int reader = readField(readers, ro->remoteReader,
                                     offsetof(PRESPsServiceRemoteReaderRW, asserted), &asserted);
        if (reader < 0) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, readerTable);
            return 0;
        }
        PRESContentFilteredTopicPolicy *cf = nullptr;
        const int match =
            reader == 0 ? 0
                        : readField(matches, ro->writerMatch,
                                    offsetof(PRESPsServiceMatchingRW, contentFilterPolicy), &cf);
        if (match < 0) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, matchTable);
            return 0;
        }
        if (match == 0 || asserted == 0 || index == COMMEND_FILTER_STATUS_INDEX_NONE) {
            continue;
        }
        if (cf == nullptr || cf->doFilter == 0) {
            continue;
        }
        int passed = 0;
        if (onSerialized && cf->evaluateOnSerialized != nullptr) {
            if (!serialized.opened() && !serialized.open()) {
                return 0;
            }
            // Every reader reads the body from its start.
            MOXCdrStream view = *serialized.stream();
            passed =
                cf->evaluateOnSerialized(cf->context, cf->filterObject, cf->handle, &view, &info);
        } else if (cf->evaluate != nullptr) {
            passed = cf->evaluate(cf->context, cf->filterObject, cf->handle, sample, &info);
        } else {
            continue;
        }
        if (passed != 0) {
            clearFilterBit(status, index);
        }
    } while (REDACursor_gotoNextFnc(filtered.get()));
    if (first != nullptr) {
        PRESWriterHistoryDriver_updateFilterStatus(rw->historyDriver, first, &status);
    }
    return 1;
}

} // extern "C"
