// The writer-side filter step of a write: each remote reader the writer
// filters for has its content filter run on the written sample, and the
// writer's filter status that goes with the sample to the communication
// services tells which readers it passed. A reader this write does not
// evaluate (its record not asserted, its filter off or gone) keeps its bit
// set: the sample is not sent to it, never on an earlier sample's result.
// The step runs inside the write, with the writer's record area held; the
// writer's matches live in that area.
//
// The readers a write evaluates are the writer's plan: one entry per
// filtered reader whose remote record is asserted, with its filter index and
// its match's filter. The plan is built by the first filtered write and again
// by the first write after the writer's filter set changed (the service's
// filter generation or the writer's filter epoch moved); the rest of the
// writes only run the filters. A match's filter is freed only inside the
// writer's area and after the generation moved, so the plan never runs a
// filter that is gone.
//
// A writer may also keep a record per filter class that evaluates, for the
// writer, all its readers of the class at once. Those readers' filtered
// records come first in the table and in the plan; each write calls each
// class once and clears the bits of the readers it passed, and never runs
// those readers' own filters.
#include <cstddef>

#include "PsReaderWriterI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsServiceWriterMatchIndex.h"
#include "PsWriterSideFilterI.h"
#include "commend/commend_filterStatus.h"
#include "mig/mig_rtpsAppAck.h"
#include "osapi/osapi_heap.h"
#include "pavo/bytes.hpp"
#include "pres/pres_contentFilter.h"
#include "pres/pres_sequence.h"
#include "reda/cursor.hpp"
#include "reda/reda_inlineList.h"
#include "writer_history/writer_history_memory.h"

namespace pavo::pres::psService {

namespace {

// The step's cursors: none of them is used by the write that runs it.
constexpr int kFilteredCursor = 0;
constexpr int kRemoteReaderCursor = 1;
constexpr int kMatchCursor = 1;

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
        stream_ = PRESWriterHistoryDriverFilterStream{};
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
    // Filled by open(): a write whose filters read the user sample never
    // pays for clearing it.
    PRESWriterHistoryDriverFilterStream stream_;
    bool held_ = false;
    bool opened_ = false;
};

// Calls visit() with the cursor on each of the writer's filter class
// records, in key order, while visit returns true. false when a key cannot
// be read or visit returns false.
template <typename Visit>
bool eachTypeClass(ServiceCursor &types, uint32_t groupOid, uint32_t writerOid, Visit visit) {
    const PRESPsServiceFilteredTypeWriterKey start{{groupOid, writerOid}, {}};
    if (!types.gotoLargerOrEqual(&start)) {
        return true;
    }
    do {
        const auto *key = types.key<PRESPsServiceFilteredTypeWriterKey>();
        if (key == nullptr) {
            return false;
        }
        if (key->words[0] != groupOid || key->words[1] != writerOid) {
            break;
        }
        if (!visit()) {
            return false;
        }
    } while (types.gotoNext());
    return true;
}

// The number of the writer's filter class records. false after logging.
bool countTypeClasses(PRESPsService *service, uint32_t groupOid, uint32_t writerOid,
                      uint32_t *count, REDAWorker *worker) {
    *count = 0;
    ServiceCursor types(service->cursors.filteredTypeWriter[0],
                        tableName(PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER), worker);
    return types && eachTypeClass(types, groupOid, writerOid, [&] {
               ++*count;
               return true;
           });
}

// Whether the writer's compatible matches that a writer service serves
// (best-effort or reliable) number exactly planned: then each is a planned
// filtered reader and a list of the readers that passed leaves no one out.
bool everyServedReaderPlanned(const PRESPsService *service, uint32_t writerOid,
                              const ServiceCursor &matches, uint32_t planned) {
    constexpr int kBatch = 32;
    WriterMatchEntry entries[kBatch];
    uint32_t served = 0;
    const WriterMatchEntry *after = nullptr;
    WriterMatchEntry last{};
    for (;;) {
        const int n = writerMatchEntries(service, writerOid, after, entries, kBatch);
        for (int i = 0; i < n; ++i) {
            int32_t words[3] = {};
            // state, isCompatible, linkedServices
            if (readField(matches, entries[i].record, offsetof(PRESPsServiceMatchingRW, state),
                          &words) < 0) {
                return false;
            }
            if (words[1] != 0 && (words[2] & (PRES_PS_SERVICE_LINKED_BEST_EFFORT |
                                              PRES_PS_SERVICE_LINKED_RELIABLE)) != 0) {
                ++served;
            }
        }
        if (n < kBatch) {
            break;
        }
        last = entries[n - 1];
        after = &last;
    }
    return served == planned;
}

// The writer's filtered records, read into plan: the readers asserted, with
// an index and a match that holds a filter. Records, readers or matches gone
// meanwhile are left out. false after logging.
__attribute__((noinline)) bool buildPlan(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                         PRESPsServiceWriterFilterPlan &plan, REDAWorker *worker) {
    plan.count = 0;
    plan.keyOnlyCount = 0;
    plan.typeLevelCount = 0;
    plan.typeClassCount = 0;
    plan.filteredOutCount = 0;
    plan.unindexedOutCount = 0;
    plan.plain = 1;
    plan.built = 0;
    plan.listable = rw->writePath.lastRegularSessionIndex == 0 ? 1 : 0;
    REDAInlineList_initialize(&plan.passedReaders);
    const char *filteredTable = tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR);
    const char *readerTable = tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER);
    const char *matchTable = tableName(PRES_PS_SERVICE_TABLE_WRR);
    ServiceCursor filtered(service->cursors.filteredWriterRemoteReader[kFilteredCursor],
                           filteredTable, worker);
    ServiceCursor readers(service->cursors.remoteReader[kRemoteReaderCursor], readerTable, worker);
    ServiceCursor matches(service->cursors.writerMatch[kMatchCursor], matchTable, worker);
    if (!filtered || !readers || !matches) {
        return false;
    }
    const auto *publisher = static_cast<const PRESGroupHead *>(rw->endpoint->head.group);
    if (publisher == nullptr) {
        return false;
    }
    const uint32_t groupOid = publisher->entity.guid.objectId;
    const uint32_t writerOid = rw->endpoint->head.entity.guid.objectId;
    if (!countTypeClasses(service, groupOid, writerOid, &plan.typeClassCount, worker)) {
        return false;
    }
    plan.plain = plan.typeClassCount == 0 ? 1 : 0;
    const PRESPsServiceFilteredKey start{{groupOid, writerOid, 0, 0, 0}};
    if (!REDACursor_gotoKeyLargerOrEqual(filtered.get(), nullptr, &start)) {
        plan.listable = 0;
        plan.built = 1;
        return true;
    }
    do {
        const auto *key =
            static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(filtered.get()));
        if (key == nullptr || key->words[0] != groupOid || key->words[1] != writerOid) {
            break;
        }
        const uint32_t index = key->words[2];
        if (index == COMMEND_FILTER_STATUS_INDEX_NONE) {
            continue;
        }
        const auto *ro = static_cast<const PRESPsServiceFilteredRO *>(
            REDACursor_getReadOnlyAreaFnc(filtered.get()));
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              filteredTable);
            return false;
        }
        // The reader's presence and the match's filter are read, not
        // modified. The match lives in the writer's area, which the write
        // holds.
        int32_t asserted = 0;
        const int reader = readField(readers, ro->remoteReader,
                                     offsetof(PRESPsServiceRemoteReaderRW, asserted), &asserted);
        if (reader < 0) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, readerTable);
            return false;
        }
        if (reader == 0 || asserted == 0) {
            plan.listable = 0;
            continue;
        }
        const auto *readerRO = static_cast<const PRESPsServiceRemoteReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(readers.get()));
        if (readerRO == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              readerTable);
            return false;
        }
        PRESContentFilteredTopicPolicy *cf = nullptr;
        int32_t ackKind = 0;
        int match = readField(matches, ro->writerMatch,
                              offsetof(PRESPsServiceMatchingRW, contentFilterPolicy), &cf);
        if (match > 0) {
            match = readField(matches, ro->writerMatch,
                              offsetof(PRESPsServiceMatchingRW, remoteAckKind), &ackKind);
        }
        if (match < 0) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, matchTable);
            return false;
        }
        if (match == 0 || cf == nullptr) {
            plan.listable = 0;
            continue;
        }
        // The records of the readers evaluated by their filter class come
        // first, so they are the plan's first entries. Their class gives
        // every verdict: none is cached in the instances.
        const bool typeLevel = key->words[3] == 0;
        PlanEntry entry{index,
                        !typeLevel && key->words[4] == 0,
                        ackKind != 0,
                        cf,
                        REDAWeakReference{},
                        readerRO->virtualGuid,
                        nullptr};
        // The record's area is the writer's: its node stays where it is.
        if (auto *own = REDACursor_getRecordEAFnc(filtered.get()) != nullptr
                            ? static_cast<PRESPsServiceFilteredRW *>(
                                  REDACursor_modifyReadWriteArea(filtered.get(), nullptr))
                            : nullptr;
            own != nullptr) {
            entry.node = &own->filteredListNode;
            REDACursor_finishReadWriteArea(filtered.get());
        }
        if (entry.node == nullptr ||
            entry.node->reference.index == REDA_WEAK_REFERENCE_INDEX_INVALID) {
            plan.listable = 0;
        }
        if (entry.keyOnly && !REDACursor_getWeakReference(filtered.get(), nullptr, &entry.record)) {
            entry.keyOnly = false;
        }
        if (plan.count == plan.capacity) {
            const uint32_t capacity = plan.capacity < 8 ? 8 : plan.capacity * 2;
            if (capacity <= plan.capacity ||
                !MOXOsapiHeap_reallocateArray(&plan.entries, capacity, PlanEntry) ||
                !MOXOsapiHeap_reallocateArray(&plan.filteredOut, capacity, uint32_t)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                          "writer filter plan");
                return false;
            }
            plan.capacity = capacity;
        }
        if (typeLevel && plan.typeLevelCount != plan.count) {
            PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                              "filtered writer remote reader order");
            return false;
        }
        plan.entries[plan.count++] = entry;
        plan.keyOnlyCount += entry.keyOnly ? 1 : 0;
        plan.typeLevelCount += typeLevel ? 1 : 0;
        if (index >= 32 || cf->evaluate == nullptr || cf->evaluateOnSerialized != nullptr ||
            entry.appAck || typeLevel) {
            plan.plain = 0;
        }
    } while (REDACursor_gotoNextFnc(filtered.get()));
    if (plan.listable != 0 && !everyServedReaderPlanned(service, writerOid, matches, plan.count)) {
        plan.listable = 0;
    }
    plan.built = 1;
    return true;
}

// The writer's plan, rebuilt when its filter set changed. The generation is
// read before the records: a change made while the plan is built moves it
// again, and the next write builds once more.
PRESPsServiceWriterFilterPlan *currentPlan(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                           REDAWorker *worker) {
    PRESPsServiceWriterFilterPlan *plan = rw->filterPlan;
    if (plan == nullptr) {
        if (!MOXOsapiHeap_allocateStructure(&plan, struct PRESPsServiceWriterFilterPlan)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                      "writer filter plan");
            return nullptr;
        }
        rw->filterPlan = plan;
    }
    const uint32_t generation = filterGeneration(service);
    if (plan->built != 0 && plan->generation == generation && plan->epoch == rw->filterEpoch) {
        return plan;
    }
    // The instances' cached key-only results go with the old set.
    if (plan->built != 0 && plan->generation != generation) {
        advanceFilterEpoch(rw);
    }
    plan->inlineEpoch = ~rw->filterEpoch;
    if (!buildPlan(service, rw, *plan, worker)) {
        plan->built = 0;
        return nullptr;
    }
    plan->generation = generation;
    plan->epoch = rw->filterEpoch;
    plan->inlineEpoch = plan->plain != 0 && plan->keyOnlyCount == 0 ? plan->epoch : ~plan->epoch;
    return plan;
}

bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

// The key-only readers' results kept in the written sample's instance: a
// key-only filter gives one verdict for every sample of an instance, so
// while the instance's epoch is the writer's filter epoch the list of the
// readers that passed stands for their filters. Otherwise this write
// evaluates them and makes the list again.
class InstanceCache {
  public:
    // Whether this write has no instance results to read or make.
    static bool unused(const PRESPsServiceWriterRW *rw, const PRESPsServiceWriterFilterPlan &plan,
                       const PAVO_WriterHistory_Sample *first) {
        return plan.keyOnlyCount == 0 || rw->writePath.keyOnlyFilterOptimization == 0 ||
               first == nullptr || first->instance == nullptr;
    }
    InstanceCache(PRESPsServiceWriterRW *rw, const PRESPsServiceWriterFilterPlan &plan,
                  PAVO_WriterHistory_Sample *first, REDAWorker *worker)
        : rw_(rw), worker_(worker) {
        if (unused(rw, plan, first)) {
            return;
        }
        instance_ = static_cast<PAVO_WriterHistory_Instance *>(first->instance);
        valid_ = instance_->filterEpoch != 0 && instance_->filterEpoch == rw->filterEpoch;
        if (!valid_) {
            PRESWriterHistoryDriver_resetFilteredReaderLists(rw->historyDriver, instance_);
        }
    }
    // Whether the entry's verdict comes from the instance.
    bool cached(const PlanEntry &entry) const { return valid_ && entry.keyOnly; }
    // A key-only reader whose filter passed this write's sample. A failure
    // leaves the instance without results: the next write evaluates again.
    void passed(const PlanEntry &entry) {
        if (instance_ == nullptr || valid_ || failed_ || !entry.keyOnly) {
            return;
        }
        if (!PRESWriterHistoryDriver_addFilteredReaderToInstance(rw_->historyDriver, instance_,
                                                                 &entry.record, worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                              "reader to the filtered reader list");
            failed_ = true;
        }
    }
    // The cached passes, for the readers of the plan whose filter is on;
    // the cached application-acknowledging readers that did not pass join
    // the write's filtered-out list.
    void apply(PRESPsServiceWriterFilterPlan &plan, COMMENDFilterStatus &status) const {
        if (!valid_) {
            return;
        }
        for (uint32_t i = 0; i < plan.count; ++i) {
            const PlanEntry &entry = plan.entries[i];
            if (!entry.keyOnly || entry.policy->doFilter == 0) {
                continue;
            }
            if (cachedPass(entry)) {
                clearFilterBit(status, entry.index);
            } else if (entry.appAck) {
                plan.filteredOut[plan.filteredOutCount++] = i;
            }
        }
    }
    void finish() {
        if (instance_ != nullptr && !valid_ && !failed_) {
            instance_->filterEpoch = rw_->filterEpoch;
        }
    }

  private:
    bool cachedPass(const PlanEntry &entry) const {
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&instance_->filteredReaderList);
             n != nullptr; n = REDAInlineListNode_getNext(n)) {
            if (sameReference(entry.record,
                              reinterpret_cast<const REDAInlineListWRNode *>(n)->weakReference)) {
                return true;
            }
        }
        return false;
    }

    PRESPsServiceWriterRW *rw_;
    REDAWorker *worker_;
    PAVO_WriterHistory_Instance *instance_ = nullptr;
    bool valid_ = false;
    bool failed_ = false;
};

static_assert(sizeof(PRESPsServiceFilteredReaderCookie) == 56);
static_assert(offsetof(PRESPsServiceFilteredReaderCookie, match) == 0);

// The readers' filter classes, each called once for all its readers of the
// writer: the readers it passed have their bits cleared. A passed reader
// without a filter index that acknowledges by application joins the
// filtered-out list; a match gone since the class last saw it is told to
// the class. Every result goes back to its class, on a failure too.
class TypeLevelPass {
  public:
    TypeLevelPass(PRESPsService *service, PRESPsServiceWriterRW *rw,
                  PRESPsServiceWriterFilterPlan &plan, REDAWorker *worker)
        : service_(service), rw_(rw), plan_(plan), worker_(worker),
          matches_(service->cursors.writerMatch[kMatchCursor], matchTable(), worker) {}

    // input(evaluatesSerialized, &sample, &serialized) gives what a class is
    // given: the stream when the class reads it and the filters see the
    // serialized sample, else the user sample (false after logging).
    template <typename Input> bool run(const PRESFilterSampleInfo &info, Input input) {
        const char *table = typeTable();
        ServiceCursor types(service_->cursors.filteredTypeWriter[0], table, worker_);
        if (!types || !matches_) {
            return false;
        }
        const auto *publisher = static_cast<const PRESGroupHead *>(rw_->endpoint->head.group);
        const uint32_t groupOid = publisher->entity.guid.objectId;
        const uint32_t writerOid = rw_->endpoint->head.entity.guid.objectId;
        return eachTypeClass(types, groupOid, writerOid, [&] {
            const auto *ro = types.readOnly<PRESPsServiceFilteredTypeWriterRO>(true);
            if (ro == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
                return false;
            }
            const PRESContentFilter &c = ro->filter;
            // A class that cannot evaluate for the writer passes none of
            // its readers.
            if (c.writerEvaluate == nullptr) {
                return true;
            }
            const void *sample = nullptr;
            bool onSerialized = false;
            if (!input(evaluatesSerialized(c), &sample, &onSerialized)) {
                return false;
            }
            void *result = c.writerEvaluate(c.filterObject, ro->writerFilterData, sample, &info,
                                            onSerialized ? 1 : 0);
            if (result == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "writer evaluate failed");
                return false;
            }
            const bool applied = apply(*ro, *static_cast<const PRESDDSSequence *>(result));
            if (c.writerReturnResult != nullptr) {
                c.writerReturnResult(c.filterObject, ro->writerFilterData, result);
            }
            return applied;
        });
    }

  private:
    static const char *typeTable() { return tableName(PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER); }
    static const char *matchTable() { return tableName(PRES_PS_SERVICE_TABLE_WRR); }

    // The class reads the serialized sample when it has an evaluation on
    // it and does not prefer the user sample.
    static bool evaluatesSerialized(const PRESContentFilter &c) {
        return c.evaluateOnSerialized != nullptr && c.preferDeserializedEvaluation == 0;
    }

    // The match's acknowledgement kind and filter index, in one copy.
    struct MatchWords {
        int32_t remoteAckKind;
        unsigned char between[offsetof(PRESPsServiceMatchingRW, filterIndex) -
                              offsetof(PRESPsServiceMatchingRW, remoteAckKind) - sizeof(int32_t)];
        int32_t filterIndex;
    };
    static_assert(sizeof(MatchWords) == offsetof(PRESPsServiceMatchingRW, filterIndex) +
                                            sizeof(int32_t) -
                                            offsetof(PRESPsServiceMatchingRW, remoteAckKind));

    bool apply(const PRESPsServiceFilteredTypeWriterRO &ro, const PRESDDSSequence &cookies) {
        for (int32_t i = 0; i < cookies.length; ++i) {
            const auto *cookie = static_cast<const PRESPsServiceFilteredReaderCookie *>(
                PRESDDSSequence_get(&cookies, i, sizeof(PRESPsServiceFilteredReaderCookie)));
            if (cookie == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "error retrieving cookie");
                return false;
            }
            // The class's references are checked: a record gone, or never
            // one of this table, is a reader gone.
            if (!matches_.gotoCheckedReference(cookie->match)) {
                if (ro.filter.writerRemoveReader != nullptr) {
                    ro.filter.writerRemoveReader(ro.filter.filterObject, ro.writerFilterData,
                                                 cookie->match);
                }
                continue;
            }
            MatchWords words{};
            if (REDACursor_copyReadWriteArea(
                    matches_.get(), nullptr, &words, static_cast<int>(sizeof words),
                    static_cast<int>(offsetof(PRESPsServiceMatchingRW, remoteAckKind)), 0) == 0) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, matchTable());
                return false;
            }
            const auto index = static_cast<uint32_t>(words.filterIndex);
            if (index != COMMEND_FILTER_STATUS_INDEX_NONE) {
                clearFilterBit(rw_->filterStatus, index);
            } else if (words.remoteAckKind != 0 && !unindexedOut()) {
                return false;
            }
        }
        return true;
    }

    // The current match's reader joins the write's unindexed filtered-out
    // list, as its virtual GUID. A reader gone is left out.
    bool unindexedOut() {
        const auto *match = matches_.readOnly<PRESPsServiceMatchingRO>(true);
        if (match == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              matchTable());
            return false;
        }
        const char *readerTable = tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER);
        ServiceCursor readers(service_->cursors.remoteReader[kRemoteReaderCursor], readerTable,
                              worker_);
        if (!readers) {
            return false;
        }
        if (!readers.gotoReference(&match->remoteEndpoint)) {
            return true;
        }
        const auto *reader = readers.readOnly<PRESPsServiceRemoteReaderRO>(true);
        if (reader == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              readerTable);
            return false;
        }
        if (plan_.unindexedOutCount == plan_.unindexedOutCapacity) {
            const uint32_t capacity =
                plan_.unindexedOutCapacity < 4 ? 4 : plan_.unindexedOutCapacity * 2;
            if (capacity <= plan_.unindexedOutCapacity ||
                !MOXOsapiHeap_reallocateArray(&plan_.unindexedOut, capacity, MIGRtpsGuid)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                          "writer filter plan");
                return false;
            }
            plan_.unindexedOutCapacity = capacity;
        }
        plan_.unindexedOut[plan_.unindexedOutCount++] = reader->virtualGuid;
        return true;
    }

    PRESPsService *service_;
    PRESPsServiceWriterRW *rw_;
    PRESPsServiceWriterFilterPlan &plan_;
    REDAWorker *worker_;
    ServiceCursor matches_;
};

bool filterBitSet(const COMMENDFilterStatus &status, uint32_t index) {
    const uint32_t bit = 1u << (index % 32);
    if (index / 32 == 0) {
        return (status.droppedMask & bit) != 0;
    }
    const COMMENDFilterStatusEx *x = status.extension;
    return x == nullptr || index / 32 >= x[0].droppedMask || (x[index / 32].droppedMask & bit) != 0;
}

// Each reader of the plan in turn: the filter classes that evaluate their
// readers at once, the filters on the serialized sample, readers past the
// first 32 and the key-only readers' instance results.
__attribute__((noinline)) int filterEachReader(PRESPsService *service, PRESPsServiceWriterRW *rw,
                                               PRESPsServiceWriterFilterPlan &plan,
                                               const void *sample, PAVO_WriterHistory_Sample *first,
                                               const PRESFilterSampleInfo &info,
                                               REDAWorker *worker) {
    COMMENDFilterStatus &status = rw->filterStatus;
    // The serialized form is fetched once, for the first reader whose
    // filter reads it, and shared by the others.
    int onSerialized = -1;
    SerializedSample serialized(rw->historyDriver, first, worker);
    if (plan.typeClassCount != 0) {
        TypeLevelPass pass(service, rw, plan, worker);
        // Every class reads the body from its start.
        MOXCdrStream view{};
        const bool done =
            pass.run(info, [&](bool wantsSerialized, const void **input, bool *serializedInput) {
                if (wantsSerialized && onSerialized < 0) {
                    onSerialized =
                        PRESWriterHistoryDriver_filterOnSerializeData(rw->historyDriver) != 0;
                }
                *serializedInput = wantsSerialized && onSerialized > 0;
                if (!*serializedInput) {
                    *input = sample;
                    return true;
                }
                if (!serialized.opened() && !serialized.open()) {
                    return false;
                }
                view = *serialized.stream();
                *input = &view;
                return true;
            });
        if (!done) {
            return 0;
        }
        // A reader its class did not pass does not get the sample: one
        // that acknowledges by application is acknowledged for it.
        for (uint32_t i = 0; i < plan.typeLevelCount; ++i) {
            if (plan.entries[i].appAck && filterBitSet(status, plan.entries[i].index)) {
                plan.filteredOut[plan.filteredOutCount++] = i;
            }
        }
    }
    InstanceCache cache(rw, plan, first, worker);
    for (uint32_t i = plan.typeLevelCount; i < plan.count; ++i) {
        const PlanEntry &entry = plan.entries[i];
        const PRESContentFilteredTopicPolicy *cf = entry.policy;
        if (cf->doFilter == 0 || cache.cached(entry)) {
            continue;
        }
        int passed = 0;
        if (cf->evaluateOnSerialized != nullptr && onSerialized < 0) {
            onSerialized = PRESWriterHistoryDriver_filterOnSerializeData(rw->historyDriver) != 0;
        }
        if (cf->evaluateOnSerialized == nullptr || onSerialized == 0) {
            if (cf->evaluate == nullptr) {
                continue;
            }
            passed = cf->evaluate(cf->context, cf->filterObject, cf->handle, sample, &info);
        } else {
            if (!serialized.opened() && !serialized.open()) {
                return 0;
            }
            // Every reader reads the body from its start.
            MOXCdrStream view = *serialized.stream();
            passed =
                cf->evaluateOnSerialized(cf->context, cf->filterObject, cf->handle, &view, &info);
        }
        if (passed != 0) {
            clearFilterBit(status, entry.index);
            cache.passed(entry);
        } else if (entry.appAck) {
            plan.filteredOut[plan.filteredOutCount++] = i;
        }
    }
    cache.apply(plan, status);
    cache.finish();
    if (first != nullptr) {
        PRESWriterHistoryDriver_updateFilterStatus(rw->historyDriver, first, &status);
    }
    return 1;
}

} // namespace

REDAInlineList *listPassedReaders(PRESPsServiceWriterRW *rw) {
    PRESPsServiceWriterFilterPlan *plan = rw->filterPlan;
    if (plan == nullptr || plan->built == 0 || plan->listable == 0) {
        return nullptr;
    }
    const COMMENDFilterStatus &status = rw->filterStatus;
    REDAInlineList *list = &plan->passedReaders;
    REDAInlineList_initialize(list);
    for (uint32_t i = 0; i < plan->count; ++i) {
        const PlanEntry &entry = plan->entries[i];
        const uint32_t bit = 1u << (entry.index % 32);
        uint32_t dropped = status.droppedMask;
        if (entry.index >= 32) {
            const COMMENDFilterStatusEx *x = status.extension;
            const uint32_t element = entry.index / 32;
            dropped =
                x != nullptr && element < x[0].droppedMask ? x[element].droppedMask : 0xFFFFFFFFu;
        }
        if ((dropped & bit) != 0) {
            continue;
        }
        // A node of the last write's list is taken afresh.
        entry.node->node = REDAInlineListNode{};
        REDAInlineList_addNodeToBackEA(list, &entry.node->node);
    }
    return list;
}

bool acknowledgeFilteredSample(PRESWriterHistoryDriver *driver, const MIGRtpsGuid &writerGuid,
                               const REDASequenceNumber &sn, const MIGRtpsGuid *reader,
                               int32_t sessionId, REDAWorker *worker) {
    REDASequenceNumberInterval interval{};
    interval.firstSn = sn;
    interval.lastSn = sn;
    MIGRtpsAppAckPerVirtualWriter entry{};
    MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &writerGuid, nullptr, &interval, 0);
    REDAInlineList list = REDA_INLINE_LIST_EMPTY;
    REDAInlineList_addNodeToBackEA(&list, &entry.node);
    MIGRtpsAppAck appAck{};
    MIGRtpsAppAck_setFromList(&appAck, &list);
    appAck.isAppAck = 1;
    return PRESWriterHistoryDriver_assertAppAck(driver, nullptr, &appAck, reader, sessionId,
                                                worker) != 0;
}

bool acknowledgeFilteredOutReaders(PRESPsServiceWriterRW *rw,
                                   const PAVO_WriterHistory_Sample &sample, int32_t sessionId,
                                   REDAWorker *worker) {
    PRESPsServiceWriterFilterPlan *plan = rw->filterPlan;
    if (plan == nullptr) {
        return true;
    }
    const uint32_t count = plan->filteredOutCount;
    const uint32_t unindexed = plan->unindexedOutCount;
    plan->filteredOutCount = 0;
    plan->unindexedOutCount = 0;
    for (uint32_t i = 0; i < count + unindexed; ++i) {
        const MIGRtpsGuid &reader = i < count
                                        ? plan->entries[plan->filteredOut[i]].readerVirtualGuid
                                        : plan->unindexedOut[i - count];
        if (!acknowledgeFilteredSample(rw->historyDriver, rw->endpoint->head.entity.guid,
                                       sample.generatorSample.virtualSn, &reader, sessionId,
                                       worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "AppAck for sample that was writer-side filtered");
            return false;
        }
    }
    return true;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsService_deleteWriterFilterPlan(struct PRESPsServiceWriterRW *rw) {
    if (rw != nullptr && rw->filterPlan != nullptr) {
        MOXOsapiHeap_freeArray(rw->filterPlan->entries);
        MOXOsapiHeap_freeArray(rw->filterPlan->filteredOut);
        MOXOsapiHeap_freeArray(rw->filterPlan->unindexedOut);
        MOXOsapiHeap_freeStructure(rw->filterPlan);
        rw->filterPlan = nullptr;
    }
}

int PRESPsService_filterRemoteReaders(struct PRESPsService *service,
                                      struct PRESPsServiceWriterRW *rw, const void *sample,
                                      struct REDAWorker *worker) {
    if (rw->writePath.filterCount == 0) {
        return 1;
    }
    COMMENDFilterStatus &status = rw->filterStatus;
    setEveryFilterBit(status);
    PRESPsServiceWriterFilterPlan *plan = currentPlan(service, rw, worker);
    if (plan == nullptr) {
        return 0;
    }
    plan->filteredOutCount = 0;
    plan->unindexedOutCount = 0;
    PRESFilterSampleInfo info{};
    PAVO_WriterHistory_Sample *first =
        rw->writePath.sampleArray != nullptr ? rw->writePath.sampleArray[0] : nullptr;
    if (first != nullptr) {
        PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(rw->historyDriver, first,
                                                                     &info);
    }
    if (plan->plain == 0 || !InstanceCache::unused(rw, *plan, first)) {
        return filterEachReader(service, rw, *plan, sample, first, info, worker);
    }
    uint32_t passed = 0;
    for (uint32_t i = 0; i < plan->count; ++i) {
        const PRESContentFilteredTopicPolicy *cf = plan->entries[i].policy;
        if (cf->doFilter != 0 &&
            cf->evaluate(cf->context, cf->filterObject, cf->handle, sample, &info) != 0) {
            passed |= 1u << plan->entries[i].index;
        }
    }
    status.droppedMask &= ~passed;
    if (first != nullptr) {
        PRESWriterHistoryDriver_updateFilterStatus(rw->historyDriver, first, &status);
    }
    return 1;
}

} // extern "C"
