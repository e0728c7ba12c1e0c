// The filter indices of the remote readers a local writer filters for: taken
// from and given back to the writer's filter status, which grows for a
// writer without a limit; the writer's filtered-reader records, one per
// such reader, and its filter class records, one per class that evaluates
// the filters of all the writer's readers at once.
#include "PsServiceLinkI.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_service.h"
#include "log/log_common.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/reda_log.h"

namespace pavo::pres::psService {

namespace {

// Unsigned, while the allocator hands back an int32_t, so getFilterIndex casts an index before it
// compares the two.
constexpr uint32_t kNoIndex = COMMEND_FILTER_STATUS_INDEX_NONE;
// The record operations' cursor: the link and the write path hold the
// first while they call them.
constexpr int kRecordCursor = 1;
// Growth is tried only up to this capacity, one below the maximum, so even a clamped growth adds
// at least one index: 0x7FFFFFFC can still become 0x7FFFFFFD, and at 0x7FFFFFFD no growth is
// tried.
constexpr int32_t kGrowableCapacity = 0x7FFFFFFC;
constexpr int32_t kMaxCapacity = 0x7FFFFFFD;

// The two words of index i: the inline pair for 0..31, else extension
// element i / 32 (element 0 is the header).
struct IndexWords {
    // The bit index % 32 is cleared when the index is handed out, so a new holder starts without
    // the mark.
    uint32_t *dropped;
    // A set bit means that the index is free; freeFilterIndex sets it and uses it to recognise a
    // repeated free.
    uint32_t *free;
};

// Finds the words only; the caller works out the bit as index % 32. On false, words is left as it
// was, so it must not be followed. Index 5 gives the inline pair and bit 5, index 70 gives
// extension element 2 and bit 6.
bool wordsOf(COMMENDFilterStatus &status, uint32_t index, IndexWords *words) {
    if (index < 32) {
        *words = IndexWords{&status.droppedMask, &status.invalidMask};
        return true;
    }
    const uint32_t element = index / 32;
    // The header's droppedMask is no mask but the bound of the element numbers, the header counted
    // in: with a value of 3, elements 1 and 2 exist and index 96 (element 3) is refused. Since
    // index is at least 32 here, element is at least 1 and the header's own words are never handed
    // out as a pair.
    if (status.extension == nullptr || element >= status.extension[0].droppedMask) {
        return false;
    }
    *words =
        IndexWords{&status.extension[element].droppedMask, &status.extension[element].invalidMask};
    return true;
}

const char *filteredTableName() {
    return tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR);
}
const char *typeWriterTableName() {
    return tableName(PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER);
}

// The first two key words name the writer; the filter index and the two kind words follow, which
// is what keeps one writer's records next to each other in key order.
bool sameWriter(const PRESPsServiceFilteredKey &k, const PRESPsServiceLocalEndpointKey &w) {
    return k.words[0] == w.groupOid && k.words[1] == w.objectId;
}

// The writer's records in key order, from its first: visit returns false to
// stop (the walk's result is then the visit's verdict in *result).
template <typename Visit>
int walkWriterRecords(const ServiceCursor &cursor, const PRESPsServiceLocalEndpointKey &writer,
                      Visit visit) {
    // Zeros after the writer's two words place the start at or before all of its records, whatever
    // their filter index and kinds.
    const PRESPsServiceFilteredKey start{{writer.groupOid, writer.objectId, 0, 0, 0}};
    // No record at or after the start means that the writer has none, which counts as success.
    // Callers therefore get 1 both for "done" and for "nothing found".
    if (!cursor.gotoLargerOrEqual(&start)) {
        return 1;
    }
    // The search has already placed the cursor on a record, so that one is visited before the
    // first step forward.
    do {
        const auto *key = cursor.key<PRESPsServiceFilteredKey>(true);
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, filteredTableName());
            return 0;
        }
        // The records are sorted by writer first, so the first foreign key proves that no more of
        // this writer's follow.
        if (!sameWriter(*key, writer)) {
            return 1;
        }
        int result = 1;
        // The key passed in belongs to the cursor's current record. A visit that removes the
        // record must copy what it needs from the key before that, as removeFilteredwrrRecord does
        // with the index.
        if (!visit(*key, &result)) {
            return result;
        }
    } while (cursor.gotoNext());
    return 1;
}

// The walk of the filtered records when a content filter type goes: each
// record whose match filters with a policy of that type loses the policy,
// gives its filter index back and leaves, and the writer service forgets
// the remote reader's filter.
class FilteredReaderTeardown {
  public:
    // Takes the worker's first cursor of each of the four tables, not kRecordCursor, so the record
    // operations' cursor on the filtered table stays free. A cursor that could not be had is
    // noticed in run(), not here.
    FilteredReaderTeardown(PRESPsService *me, const REDAWeakReference &filterType,
                           REDAWorker *worker)
        : me_(me), filterType_(filterType), worker_(worker),
          filtered_(me->cursors.filteredWriterRemoteReader[0], filteredTable(), worker),
          readers_(me->cursors.remoteReader[0], readerTable(), worker),
          writers_(me->cursors.writer[0], writerTable(), worker),
          matches_(me->cursors.writerMatch[0], matchTable(), worker) {}

    // Needs all four cursors and the lock on the filtered table before it touches a record; if one
    // is not to be had, nothing is changed and the caller is not told.
    void run() {
        if (!filtered_ || !filtered_.lock() || !readers_ || !writers_ || !matches_) {
            return;
        }
        REDACursor_gotoTopFnc(filtered_.get());
        // The whole table is walked, because the filter type is not part of the record's key: it
        // can be learned only from the policy of the match that each record points to.
        while (filtered_.gotoNext()) {
            if (step() == Step::stop) {
                return;
            }
        }
    }

  private:
    // "next" passes over or finishes one record, "stop" ends the walk for the records after it
    // too.
    enum class Step { next, stop };

    static const char *filteredTable() { return tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR); }
    static const char *readerTable() { return tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER); }
    static const char *writerTable() { return tableName(PRES_PS_SERVICE_TABLE_WRITER); }
    static const char *matchTable() { return tableName(PRES_PS_SERVICE_TABLE_WRR); }

    // Handles one filtered record: follows its two references to the remote reader and the match,
    // compares the match's policy with the type, and leaves the writer's side to teardownWriter.
    // The match's area is open from the modify call on, so each later return has to close it
    // first.
    Step step() {
        const auto *key = filtered_.key<PRESPsServiceFilteredKey>();
        const auto *ro = filtered_.readOnly<PRESPsServiceFilteredRO>(true);
        if (key == nullptr || ro == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "Read-only area from \"%s\" table.", filteredTable());
            return Step::stop;
        }
        // A copy, so the words do not depend on the record that teardownWriter removes at its end.
        const PRESPsServiceFilteredKey k = *key;
        // A reader or match gone meanwhile leaves its filtered record for
        // its own removal.
        if (!readers_.gotoReference(&ro->remoteReader)) {
            readers_.logGotoReferenceFailure();
            return Step::next;
        }
        if (!matches_.gotoReference(&ro->writerMatch)) {
            matches_.logGotoReferenceFailure();
            return Step::next;
        }
        auto *match = matches_.modify<PRESPsServiceMatchingRW>(true);
        if (match == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, matchTable());
            return Step::stop;
        }
        const auto *readerKey = readers_.key<PRESPsServiceRemoteEndpointKey>(true);
        const auto *reader = readers_.readOnly<PRESPsServiceRemoteReaderRO>(true);
        // The match's area is already open at this point and is closed before the failure ends the
        // walk.
        if (readerKey == nullptr || reader == nullptr) {
            matches_.finishModify();
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              readerTable());
            return Step::stop;
        }
        const PRESContentFilteredTopicPolicy *policy = match->contentFilterPolicy;
        // A match without a policy, or with one of another type, is left alone together with its
        // filtered record.
        if (policy == nullptr || !pavo::reda::sameSlot(policy->filterType, filterType_)) {
            matches_.finishModify();
            return Step::next;
        }
        // The policy goes while the match's area is still open, since the match is changed by it.
        // The area is then closed before teardownWriter opens the writer's, so the two are not
        // held at the same time.
        releaseContentFilterPolicy(me_, *match);
        matches_.finishModify();
        return teardownWriter(k, readerKey->guid,
                              reader->reliability.kind ==
                                  PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE);
    }

    // Works in a fixed order: the index goes back under the writer's area, the area is closed, the
    // writer service drops its filter, and the filtered record goes last. The record's key carries
    // all that is needed: the writer in words 0 and 1, the filter index in word 2.
    Step teardownWriter(const PRESPsServiceFilteredKey &k, const MIGRtpsGuid &readerGuid,
                        bool reliableReader) {
        const PRESPsServiceLocalEndpointKey writerKey{k.words[0], k.words[1]};
        // A writer that cannot be found ends the walk, whereas a reader or match that cannot be
        // found only skips its record.
        if (!writers_.gotoKey(&writerKey)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, writerTable());
            return Step::stop;
        }
        auto *writer = writers_.modify<PRESPsServiceWriterRW>(true);
        if (writer == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable());
            return Step::stop;
        }
        const PRESLocalEndpoint *endpoint = writer->endpoint;
        // For a writer without an endpoint, or with one in state 2 or 3, neither the index nor the
        // filtered record is touched; the match's policy has been released by then.
        if (endpoint == nullptr || endpoint->head.entity.state == 2 ||
            endpoint->head.entity.state == 3) {
            writers_.finishModify();
            return Step::next;
        }
        // Needs the writer's read-write area, because it changes the filter status and the count
        // of filters in it.
        PRESPsService_freeFilterIndex(writer, k.words[2]);
        const bool reliableWriter =
            writer->reliability.kind == PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        // The area is closed before the writer service is called, so that call does not run with
        // the writer's record held. The reliability kind was read into a local for this reason.
        writers_.finishModify();
        // A best-effort writer never sent reliably to a reliable reader: no
        // service holds a filter of that pair.
        COMMENDWriterService *service = nullptr;
        // The pair decides: reliable writer and reliable reader use the reliable service, reliable
        // writer and best-effort reader the best-effort one, and two best-effort ends the
        // best-effort one as well.
        if (reliableWriter) {
            service = reliableReader ? me_->reliableWriterService : me_->bestEffortWriterService;
        } else if (!reliableReader) {
            service = me_->bestEffortWriterService;
        }
        // The hook is optional, and its result is dropped: the filtered record has to go whether
        // or not the service held a filter for this reader.
        if (service != nullptr && service->invalidateRemoteReaderFilter != nullptr) {
            (void)service->invalidateRemoteReaderFilter(service, k.words[1], &readerGuid, worker_);
        }
        // The filtered cursor still stands on the record that step() read, as only the other three
        // cursors were moved since.
        if (!filtered_.remove()) {
            return Step::stop;
        }
        // Announced only once the record is really gone; a failed removal returns before this.
        filterSetChanged(me_);
        return Step::next;
    }

    PRESPsService *me_;
    // Held by value, so the walk does not lean on the caller's reference.
    REDAWeakReference filterType_;
    REDAWorker *worker_;
    ServiceCursor filtered_;
    ServiceCursor readers_;
    ServiceCursor writers_;
    ServiceCursor matches_;
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Tries the present capacity first and grows the filter status only when that is used up and the
// writer has no limit. An index handed out is counted in filterCount, which freeFilterIndex lowers
// again, so each index taken here has to go back through that function.
int PRESPsService_getFilterIndex(struct PRESPsServiceWriterRW *rw, uint32_t *filterIndex,
                                 struct REDAWorker *worker) {
    *filterIndex = kNoIndex;
    int32_t index = COMMENDFilterStatus_allocateIndex(&rw->filterStatus, rw->filterIndexCapacity);
    // Three conditions must hold: no index was left, -1 stands for a writer without a limit, and
    // the capacity can still rise. A writer with a limit thus keeps its capacity.
    if (static_cast<uint32_t>(index) == kNoIndex &&
        PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(rw, 0) == -1 &&
        rw->filterIndexCapacity <= kGrowableCapacity) {
        // A growth below one would leave an unlimited writer without indices.
        const int64_t growth = rw->filterIndexGrowth > 0 ? rw->filterIndexGrowth : 1;
        // Added in 64 bits, as the sum can pass the int32_t range: a capacity of 0x7FFFFFF0 with a
        // growth of 32 gives 0x80000010, which the next line cuts to kMaxCapacity.
        const int64_t grown = static_cast<int64_t>(rw->filterIndexCapacity) + growth;
        const auto capacity = static_cast<int32_t>(grown < kMaxCapacity ? grown : kMaxCapacity);
        if (!COMMENDFilterStatus_extend(&rw->filterStatus, capacity)) {
            return 1;
        }
        // Stored only after the status has really been extended, so the capacity never promises
        // more indices than there are words for.
        rw->filterIndexCapacity = capacity;
        index = COMMENDFilterStatus_allocateIndex(&rw->filterStatus, capacity);
    }
    // Reached with no index by a writer that may not grow, or when the second attempt found none
    // either; the count and the history stay untouched.
    if (static_cast<uint32_t>(index) == kNoIndex) {
        return 0;
    }
    // An index may have had an earlier holder. Its dropped bit is cleared so that the mark does
    // not pass to the new reader: for index 70 that is bit 6 of extension element 2.
    IndexWords words{};
    if (wordsOf(rw->filterStatus, static_cast<uint32_t>(index), &words)) {
        *words.dropped &= ~(1u << (static_cast<uint32_t>(index) % 32));
    }
    ++rw->writePath.filterCount;
    // The history driver is asked to invalidate the index for the writer's sessions, which matters
    // when the index is being used again. Without a driver or session ids there is nothing to
    // tell.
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
    // Accepts kNoIndex and an index outside the status without effect, so a caller may pass on
    // what an unsuccessful allocation or lookup left it with.
    if (filterIndex == kNoIndex || !wordsOf(rw->filterStatus, filterIndex, &words)) {
        return;
    }
    // The shifted one is unsigned, so index 31 yields the top bit without overflow.
    const uint32_t bit = 1u << (filterIndex % 32);
    if ((*words.free & bit) != 0) {
        return;
    }
    *words.free |= bit;
    // The counterpart of the increment in getFilterIndex, reached only when the bit has really
    // changed from held to free.
    --rw->writePath.filterCount;
}

// Makes the record for an index that the caller already holds; on failure the index is not given
// back here. The service reader is not known yet: setFilteredwrrServiceReader fills it in later.
// An existing record under the same key is a failure, not a reuse.
int PRESPsService_assertFilteredwrrRecord(
    struct PRESPsService *service, const struct PRESPsServiceLocalEndpointKey *writerKey,
    const struct REDAWeakReference *remoteReaderWR, const struct REDAWeakReference *matchWR,
    uint32_t filterIndex, struct REDAExclusiveArea *recordEA,
    const struct PRESPsServiceFilterKinds *filterKinds, int32_t noAppAck,
    const struct PRESPsServiceRemoteReaderRO *remoteReaderRO, struct REDAWorker *worker) {
    if (service == nullptr || writerKey == nullptr || remoteReaderWR == nullptr ||
        matchWR == nullptr || filterKinds == nullptr || remoteReaderRO == nullptr) {
        return 0;
    }
    const char *table = filteredTableName();
    ServiceCursor cursor(service->cursors.filteredWriterRemoteReader[kRecordCursor], table, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    const bool keyOnly = filterKinds->keyOnly != 0;
    // Both kind words are stored inverted. A type-level filter that is not key-only ends in 0, 1;
    // one that is not type-level but key-only ends in 1, 0. Two records of one writer and index
    // can therefore coexist if their kinds differ.
    const PRESPsServiceFilteredKey key{{writerKey->groupOid, writerKey->objectId, filterIndex,
                                        filterKinds->typeLevel == 0 ? 1u : 0u, keyOnly ? 0u : 1u}};
    const PRESPsServiceFilteredRO ro{*remoteReaderWR, *matchWR};
    int alreadyExists = 0;
    auto *rw = static_cast<PRESPsServiceFilteredRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, &alreadyExists, nullptr, &key, &ro, recordEA));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, table);
        return 0;
    }
    // The call opened the area of the record that was already there, so it is closed unchanged and
    // the earlier contents survive.
    if (alreadyExists) {
        cursor.finishModify();
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_CREATED_s, table);
        return 0;
    }
    *rw = PRESPsServiceFilteredRW{};
    // The zeroed reference could be taken for a real slot, so it is marked invalid until the
    // service reader is set.
    rw->filteredListNode.reference.index = REDA_WEAK_REFERENCE_INDEX_INVALID;
    // Set to 1 only if application acknowledgment is not ruled out and the reader is reliable. The
    // value is provisional, as setFilteredwrrServiceReader writes the same word again from its own
    // argument.
    rw->filteredListNode.appAck = noAppAck == 0 && remoteReaderRO->reliability.kind ==
                                                       PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE
                                      ? 1
                                      : 0;
    rw->appAckListNode.readerVirtualGuid = remoteReaderRO->virtualGuid;
    // Only a key-only record keeps a reference to itself; for the others the test ends at keyOnly
    // and recordWR stays zeroed.
    if (keyOnly && !cursor.weakReference(&rw->recordWR, true)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, table);
        rw->recordWR = REDAWeakReference{};
        // The area has to be closed before the record that it belongs to is removed.
        cursor.finishModify();
        // No half-made record stays behind.
        (void)cursor.remove();
        return 0;
    }
    cursor.finishModify();
    filterSetChanged(service);
    return 1;
}

// Walks the writer's records because the remote reader is not in the key. The index found is
// handed to the caller and not freed here, so the caller must give it back with freeFilterIndex.
// If the reader has no record, the result is 1 and filterIndex stays at kNoIndex.
int PRESPsService_removeFilteredwrrRecord(struct PRESPsService *service,
                                          const struct PRESPsServiceLocalEndpointKey *writerKey,
                                          const struct REDAWeakReference *remoteReaderWR,
                                          uint32_t *filterIndex, struct REDAWorker *worker) {
    // Set before the arguments are tested, so the caller never reads a stale index, whichever way
    // the call ends.
    if (filterIndex != nullptr) {
        *filterIndex = kNoIndex;
    }
    if (service == nullptr || writerKey == nullptr || remoteReaderWR == nullptr) {
        return 0;
    }
    const char *table = filteredTableName();
    ServiceCursor cursor(service->cursors.filteredWriterRemoteReader[kRecordCursor], table, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    return walkWriterRecords(
        cursor, *writerKey, [&](const PRESPsServiceFilteredKey &key, int *result) {
            const auto *ro = cursor.readOnly<PRESPsServiceFilteredRO>(true);
            if (ro == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
                *result = 0;
                return false;
            }
            if (!pavo::reda::sameSlot(ro->remoteReader, *remoteReaderWR)) {
                return true;
            }
            // Copied out first, since the key refers to the record that the next step removes.
            const uint32_t index = key.words[2];
            if (!cursor.remove()) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
                *result = 0;
                return false;
            }
            filterSetChanged(service);
            if (filterIndex != nullptr) {
                *filterIndex = index;
            }
            // One record is removed per call: the walk stops at the first match with the result 1
            // that the walker preset.
            return false;
        });
}

// Fills in the part that assertFilteredwrrRecord left open. The first record of this writer that
// names the remote reader is updated; if there is none, the call still returns 1 and nothing
// changes.
int PRESPsService_setFilteredwrrServiceReader(struct PRESPsService *service,
                                              const struct PRESPsServiceLocalEndpointKey *writerKey,
                                              const struct REDAWeakReference *remoteReaderWR,
                                              const struct REDAWeakReference *serviceReader,
                                              int32_t reliable, struct REDAWorker *worker) {
    if (service == nullptr || writerKey == nullptr || remoteReaderWR == nullptr ||
        serviceReader == nullptr) {
        return 0;
    }
    const char *table = filteredTableName();
    ServiceCursor cursor(service->cursors.filteredWriterRemoteReader[kRecordCursor], table, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    return walkWriterRecords(
        cursor, *writerKey, [&](const PRESPsServiceFilteredKey &, int *result) {
            const auto *ro = cursor.readOnly<PRESPsServiceFilteredRO>(true);
            if (ro == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
                *result = 0;
                return false;
            }
            if (!pavo::reda::sameSlot(ro->remoteReader, *remoteReaderWR)) {
                return true;
            }
            auto *rw = static_cast<PRESPsServiceFilteredRW *>(
                REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
            if (rw == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table);
                *result = 0;
                return false;
            }
            // The best-effort service passes over a node with this word set:
            // a reader the reliable service serves.
            const int32_t skip = reliable != 0 ? 1 : 0;
            PRESPsServiceFilteredListNode &node = rw->filteredListNode;
            // The epoch is compared besides the slot, so a reference to the same slot with another
            // epoch counts as a change too. Repeating a call with the same values leaves the
            // filter set's state alone.
            const bool changed = !pavo::reda::sameSlot(node.reference, *serviceReader) ||
                                 node.reference.epoch != serviceReader->epoch ||
                                 node.appAck != skip;
            node.reference = *serviceReader;
            node.appAck = skip;
            // The area is closed before the change is announced, so the new node is complete by
            // then.
            REDACursor_finishReadWriteArea(cursor.get());
            // The writers' plans hold the nodes and read them again.
            if (changed) {
                filterSetChanged(service);
            }
            return false;
        });
}

// Removes the records only: the writer's filter status and its count of filters are not touched,
// so the indices in the removed keys stay marked as held.
int PRESPsService_removeAllFilteredwrrRecords(struct PRESPsService *service,
                                              const struct PRESPsServiceLocalEndpointKey *writerKey,
                                              struct REDAWorker *worker) {
    if (service == nullptr || writerKey == nullptr) {
        return 0;
    }
    const char *table = filteredTableName();
    ServiceCursor cursor(service->cursors.filteredWriterRemoteReader[kRecordCursor], table, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    return walkWriterRecords(
        cursor, *writerKey, [&](const PRESPsServiceFilteredKey &, int *result) {
            // A failed removal ends the walk with 0; the records before it are gone and the later
            // ones stay.
            if (!cursor.remove()) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
                *result = 0;
                return false;
            }
            // Announced for each record and not once at the end, so the removals made before a
            // failure are not lost on the writers' plans.
            filterSetChanged(service);
            return true;
        });
}

// Finds the writer's record for the filter class or makes it. Only a new record calls the class's
// writerAttach, so all of the writer's readers with that class share one writerFilterData.
// typeWriterRO is written on success only.
int PRESPsService_assertFilteredTypeWriterRecord(
    struct PRESPsService *service, struct PRESPsServiceFilteredTypeWriterRO *typeWriterRO,
    struct REDAWeakReference *typeWriterWR, const struct PRESPsServiceWriterRW *writerRW,
    const struct PRESPsServiceLocalEndpointKey *writerKey, const char *filterClassName,
    struct REDAWorker *worker) {
    if (service == nullptr || typeWriterRO == nullptr || writerRW == nullptr ||
        writerKey == nullptr || filterClassName == nullptr) {
        return 0;
    }
    PRESParticipant *participant = service->parent.participant;
    PRESPsServiceFilteredTypeWriterKey key{{writerKey->groupOid, writerKey->objectId}, {}};
    // The key holds a reference to the class name's string rather than the text, so the name has
    // to be known to the participant before any record can be looked up.
    if (!PRESParticipant_lookupStringWeakReference(participant, &key.filterType, filterClassName,
                                                   worker)) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_FILTER_TYPE_NOT_REGISTERED_s,
                     filterClassName);
        return 0;
    }
    const char *table = typeWriterTableName();
    ServiceCursor cursor(service->cursors.filteredTypeWriter[0], table, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    // The usual case after the first reader: the stored filter and data are copied out with no
    // second attach and no change announced.
    if (cursor.gotoKey(&key)) {
        const auto *ro = cursor.readOnly<PRESPsServiceFilteredTypeWriterRO>(true);
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
            return 0;
        }
        if (typeWriterWR != nullptr && !cursor.weakReference(typeWriterWR, true)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, table);
            return 0;
        }
        *typeWriterRO = *ro;
        return 1;
    }
    PRESPsServiceFilteredTypeWriterRO ro{};
    // Fills ro.filter with the class's functions and object, which then live in the record, so
    // that a later detach needs no new lookup of the class.
    if (!PRESParticipant_lookupContentFilterType(participant, filterClassName, &ro.filter, nullptr,
                                                 0, worker)) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_FILTER_TYPE_NOT_REGISTERED_s,
                     filterClassName);
        return 0;
    }
    // A class without writerAttach cannot evaluate for a whole writer. It gets no record, and
    // since this is no error, nothing is logged.
    if (ro.filter.writerAttach == nullptr) {
        return 0;
    }
    PRESPsServiceFilteredTypeWriterAttach attach{};
    // Tells the class the writer's limit on remote reader filters; -1 stands for no limit, as in
    // getFilterIndex.
    attach.maxRemoteReaderFilters =
        PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(writerRW, 0);
    int error = 0;
    ro.writerFilterData = ro.filter.writerAttach(ro.filter.filterObject, &attach, &error);
    // Only the error word decides; the returned data pointer is not tested, so a class may return
    // null as its data.
    if (error != 0) {
        return 0;
    }
    int alreadyExists = 0;
    if (!REDACursor_assertRecord(cursor.get(), nullptr, &alreadyExists, typeWriterWR, &key, &ro) ||
        alreadyExists) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, table);
        // The writer filter data has no record to live in.
        if (!alreadyExists && ro.filter.writerDetach != nullptr) {
            ro.filter.writerDetach(ro.filter.filterObject, ro.writerFilterData);
        }
        return 0;
    }
    *typeWriterRO = ro;
    filterSetChanged(service);
    return 1;
}

// Removes the records of all filter classes that this writer has used, detaching the writer's data
// from each class first.
void PRESPsService_removeFilteredTypeWriterRecord(
    struct PRESPsService *service, const struct PRESPsServiceLocalEndpointKey *writerKey,
    struct REDAWorker *worker) {
    if (service == nullptr || writerKey == nullptr) {
        return;
    }
    const char *table = typeWriterTableName();
    ServiceCursor cursor(service->cursors.filteredTypeWriter[0], table, worker);
    if (!cursor || !cursor.lock()) {
        return;
    }
    const PRESPsServiceFilteredTypeWriterKey start{{writerKey->groupOid, writerKey->objectId}, {}};
    if (!cursor.gotoLargerOrEqual(&start)) {
        return;
    }
    do {
        const auto *key = cursor.key<PRESPsServiceFilteredTypeWriterKey>(true);
        // The same test ends the walk for a key that cannot be read and for the first record of
        // another writer.
        if (key == nullptr || key->words[0] != writerKey->groupOid ||
            key->words[1] != writerKey->objectId) {
            return;
        }
        const auto *ro = cursor.readOnly<PRESPsServiceFilteredTypeWriterRO>(true);
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
            return;
        }
        // Has to come before the removal, since the filter's functions and the data pointer are
        // read from the record itself.
        if (ro->filter.writerDetach != nullptr) {
            ro->filter.writerDetach(ro->filter.filterObject, ro->writerFilterData);
        }
        if (!cursor.remove()) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        }
        filterSetChanged(service);
    } while (cursor.gotoNext());
}

// Always 1: a failure ends the walk (logged) and the records not reached
// stay.
int PRESPsService_finalizeFilteredRemoteReader(struct PRESService *service,
                                               const struct REDAWeakReference *filterType,
                                               struct REDAWorker *worker) {
    // The cast relies on the PRESService part standing at the start of PRESPsService.
    auto *me = reinterpret_cast<PRESPsService *>(service);
    if (me != nullptr && filterType != nullptr) {
        FilteredReaderTeardown(me, *filterType, worker).run();
    }
    return 1;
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
    // The filter class comes after the writer in the key, so its records are scattered over the
    // table and every one has to be looked at.
    while (REDACursor_gotoNextFnc(cursor.get())) {
        const auto *key = static_cast<const PRESPsServiceFilteredTypeWriterKey *>(
            REDACursor_getKeyFnc(cursor.get()));
        // A record whose key cannot be read is passed over like one of another class, while a
        // failure further down ends the walk with 0.
        if (key == nullptr || !pavo::reda::sameSlot(key->filterType, *filterClassName)) {
            continue;
        }
        const auto *ro = static_cast<const PRESPsServiceFilteredTypeWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(cursor.get()));
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, table);
            return 0;
        }
        // The class is about to go, so this is the last chance to hand it the data it made in
        // writerAttach. Its functions come from the record's copy.
        if (ro->filter.writerDetach != nullptr) {
            ro->filter.writerDetach(ro->filter.filterObject, ro->writerFilterData);
        }
        if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
            return 0;
        }
        filterSetChanged(me);
    }
    return 1;
}

} // extern "C"
