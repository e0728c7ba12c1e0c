// Cursors: start, lock, positioning, accessors, finish and unbinding; record
// creation, modification under the record exclusive area, the optimistic copy
// of read-write areas, removal and weak references; per-worker cursors.
#include "reda/reda_cursor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/areaEntry.hpp"
#include "reda/cursor.hpp"
#include "reda/guards.hpp"
#include "reda/reda_database.h"
#include "reda/reda_table.h"
#include "reda/reda_worker.h"
#include "table/TableAccess.h"
#include "table/TableSubmodule.h"

namespace {

using namespace pavo::reda::table;
using pavo::reda::ExclusiveAreaGuard;

// Moves a worker's cursor over the records of a table and gives access to them. A use goes through
// start, an optional table lock, positioning, reading or modifying, and finish; the start epoch
// protects the records reached until finish clears it. Positioning sets currentNode and the
// on-record flag, and the accessors then rely on currentNode without testing it. A modification
// holds the record's exclusive area and marks its epoch until the next epoch is published, which
// lets REDACursor_copyReadWriteArea copy without the area and notice a writer. Per-worker cursors
// wrap the same steps for callers that keep one cursor per worker and table.
constexpr int kDatabaseSubmodule = REDA_SUBMODULE_MASK_DATABASE;

// The reason is optional: callers that only need success or failure pass null.
void setFailReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

void setFlag(int *out, int value) {
    if (out != nullptr) {
        *out = value;
    }
}

// Needs currentNode to be a real record; neither a null position nor a bucket head has been ruled
// out here.
REDARecordAdminArea *currentAdmin(const REDACursor *cursor) {
    return adminOf(cursor->table, cursor->currentNode);
}

// A record without a record exclusive area cannot be modified or locked for
// reading; it is refused instead of dereferencing no area.
ExclusiveAreaGuard enterRecordEA(REDACursor *cursor, int *failReason, REDAExclusiveArea *area) {
    if (area == nullptr) {
        setFailReason(failReason, REDA_RETURN_ERROR);
        // The empty guard lets callers handle a missing area and a failed entry with one test.
        return {};
    }
    return ExclusiveAreaGuard(cursor->worker, area, failReason);
}

bool leaveRecordEA(REDACursor *cursor, REDAExclusiveArea *area) {
    return area != nullptr &&
           pavo::reda::worker::leaveRecordArea(cursor->worker, nullptr, area) != 0;
}

void beginModification(REDACursor *cursor, REDARecordAdminArea *admin) {
    cursor->flags |= REDA_CURSOR_FLAG_MODIFYING;
    // The next epoch is worked out before the mark replaces the current one. It must not be 0,
    // because publishSavedEpoch takes 0 as nothing to publish and readers take 0 as no stable
    // contents.
    cursor->savedModificationEpoch =
        nextModificationEpoch(pavo::loadRelaxed(admin->modificationEpoch));
    markModifying(&admin->modificationEpoch);
}

void publishSavedEpoch(REDACursor *cursor, REDARecordAdminArea *admin) {
    if (cursor->savedModificationEpoch != 0) {
        publishModification(&admin->modificationEpoch, cursor->savedModificationEpoch);
        // Makes a second call do nothing. That happens when REDACursor_finishReadWriteArea
        // published but could not leave the area, and REDACursor_finish then tries again.
        cursor->savedModificationEpoch = 0;
    }
}

// The worker's cursor of the table, started; NULL in *cursor only when it
// could not be made.
[[gnu::always_inline]] inline bool startWorkerCursor(REDACursorPerWorker *cursorPerWorker,
                                                     REDACursor **cursor, int *failReason,
                                                     REDAWorker *worker) {
    REDACursor *c = static_cast<REDACursor *>(
        REDAWorker_assertObject(worker, cursorPerWorker->objectPerWorker));
    *cursor = c;
    if (c == nullptr || !startCursorEpoch(c, failReason)) {
        return false;
    }
    // Assigned and not or-ed in, so on-record, table-locked and modifying flags of an earlier use
    // do not carry over.
    c->flags = REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED;
    return true;
}

// Positions on the record a weak reference names, or on nothing if it is stale. The reference must
// be one its manager issued; REDACursor_gotoWeakReferenceChecked is the variant that tests
// manager, index range and table first.
[[gnu::always_inline]] inline bool gotoReference(REDACursor *cursor, int *failReason,
                                                 const REDAWeakReference *reference) {
    REDASkiplistNode *node = nullptr;
    // The empty reference names no referent at all.
    if (reference->manager != nullptr && reference->index != REDA_WEAK_REFERENCE_INDEX_INVALID) {
        const REDAWeakReferent *referent =
            REDAWeakReferenceManager_getReferent(reference->manager, reference->index);
        // Node before epoch: a referent given to another record changes its
        // epoch before its node, so a new node is never paired with an old epoch.
        node = pavo::loadAcquire(referent->node);
        // A reference made at epoch 7 no longer matches once its referent has moved on to epoch 8,
        // even if a new record now sits in the same place.
        if (pavo::loadAcquire(referent->epoch) != reference->epoch) {
            node = nullptr;
        }
    }
    // Stored on failure too, so the cursor does not stay on the record it was on before.
    cursor->currentNode = node;
    if (node == nullptr) {
        setFailReason(failReason, REDA_RETURN_STALE_WEAK_REFERENCE);
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        return false;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return true;
}

// Logged under the modify's name, whichever entry point failed.
[[gnu::cold]] void reportModifyEntryFailure(const REDAWorker *worker) {
    if (MOXLog_isEnabled(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                         MOX_LOG_BIT_EXCEPTION, kSubmodule)) {
        MOXLog_printMessage(MOX_LOG_BIT_EXCEPTION, MODULE_REDA, "REDACursor_modifyReadWriteArea",
                            &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s, workerNameOf(worker));
    }
}

[[gnu::always_inline]] inline void *modifyCurrent(REDACursor *cursor, int *failReason) {
    REDARecordAdminArea *admin = currentAdmin(cursor);
    // Entered here and left by REDACursor_finishReadWriteArea or
    // REDACursor_finish: no guard, nothing to leave on failure.
    REDAExclusiveArea *area = admin->recordEA;
    if (area == nullptr) {
        setFailReason(failReason, REDA_RETURN_ERROR);
    }
    // The null test comes first, so the entry is not tried without an area.
    if (area == nullptr || !pavo::reda::worker::enterRecordArea(cursor->worker, failReason, area)) {
        reportModifyEntryFailure(cursor->worker);
        return nullptr;
    }
    // Begins only once the area is held; otherwise two writers could derive the same next epoch
    // from one old value.
    beginModification(cursor, admin);
    return readWriteOf(cursor->table, cursor->currentNode);
}

} // namespace

extern "C" {

// ---- start, lock, finish ----

int REDACursor_startFnc(struct REDACursor *cursor, int *failReason) {
    if (!startCursorEpoch(cursor, failReason)) {
        return 0;
    }
    // Drops the flags of an earlier use, as the per-worker start does.
    cursor->flags = REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED;
    return 1;
}

// The reason parameter is not filled, so a caller learns only that the lock failed.
int REDACursor_lockTable(struct REDACursor *cursor, int *) {
    if (!pavo::reda::worker::enterRecordArea(cursor->worker, nullptr, cursor->table->tableEA)) {
        return 0;
    }
    // Set only after the entry succeeded, because REDACursor_finish leaves the table area on the
    // strength of this flag.
    cursor->flags |= REDA_CURSOR_FLAG_TABLE_LOCKED;
    return 1;
}

int REDACursor_unlockTable(struct REDACursor *cursor) {
    if (!pavo::reda::worker::leaveRecordArea(cursor->worker, nullptr, cursor->table->tableEA)) {
        return 0;
    }
    // A failed leave returns before this, so the flag stays and REDACursor_finish tries once more.
    cursor->flags &= ~REDA_CURSOR_FLAG_TABLE_LOCKED;
    return 1;
}

// Undoes whatever the flags say is still open, so callers may go straight here after a
// modification or a table lock. The results of leaving the areas are not reported.
void REDACursor_finish(struct REDACursor *cursor) {
    if ((cursor->flags & REDA_CURSOR_FLAG_MODIFYING) != 0) {
        REDARecordAdminArea *admin = currentAdmin(cursor);
        // Published while the area is still held, because the next writer derives its own epoch
        // from this value as soon as it gets in.
        publishSavedEpoch(cursor, admin);
        leaveRecordEA(cursor, admin->recordEA);
    }
    if ((cursor->flags & REDA_CURSOR_FLAG_TABLE_LOCKED) != 0) {
        (void)pavo::reda::worker::leaveRecordArea(cursor->worker, nullptr, cursor->table->tableEA);
    }
    // The cursor stays bound to its table and can be started again without a new bind.
    cursor->flags = REDA_CURSOR_FLAG_BOUND;
    // Last: until here the start epoch protects the records used above.
    pavo::fetchAnd(cursor->startWord, REDA_CURSOR_START_WORD_HIGH_MASK, std::memory_order_seq_cst);
}

void REDACursor_unbind(struct REDACursor *cursor, struct REDAWorker *worker) {
    // A null adminEA marks a cursor that is not bound, so unbinding twice does nothing the second
    // time.
    if (cursor->adminEA == nullptr) {
        return;
    }
    // Held across the look at the deleted bit and the removal from the table's cursor list, so
    // both are done under the same lock.
    ExclusiveAreaGuard admin(worker, cursor->adminEA);
    if (!admin) {
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                          workerNameOf(worker));
        return;
    }
    // A deleted table may be freed already: only its cursor list referred to
    // this cursor, and the clean-up dropped that.
    if ((loadStartWord(cursor) & REDA_CURSOR_START_WORD_TABLE_DELETED) == 0 &&
        cursor->table != nullptr) {
        REDATable_unbindCursorAdminEA(cursor->table, cursor);
    }
    if (!admin.release()) {
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s,
                          workerNameOf(worker));
        return;
    }
    pavo::storeRelaxed(cursor->startWord, 0u);
    cursor->table = nullptr;
    cursor->flags = 0;
    cursor->worker = nullptr;
    cursor->currentNode = nullptr;
    // From here on the test at the top treats the cursor as not bound.
    cursor->adminEA = nullptr;
}

// ---- positioning ----

void REDACursor_gotoTopFnc(struct REDACursor *cursor) {
    // The head of the first bucket is a place before the first record and not a record itself. The
    // flag is therefore cleared, and REDACursor_gotoNextFnc has to run before an accessor is used.
    cursor->currentNode = cursor->table->records->buckets[0]->head;
    cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
}

int REDACursor_gotoNextFnc(struct REDACursor *cursor) {
    REDASkiplistNode *position = cursor->currentNode;
    // The position is null once the walk has passed the last record, so further calls keep
    // returning 0.
    if (position == nullptr) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        return 0;
    }
    cursor->previousNode = position;
    REDASkiplistNode *next = pavo::reda::skiplist::loadForward(position, 0);
    // The end of one bucket's chain is not the end of the table. The search for the next bucket
    // takes the current position in next and replaces it with that bucket's first node, or null
    // when no bucket with records is left.
    if (next == nullptr) {
        next = position;
        REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(cursor->table->records, &next);
    }
    cursor->currentNode = next;
    if (next == nullptr) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        return 0;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return 1;
}

int REDACursor_gotoKeyEqual(struct REDACursor *cursor, int *failReason, const void *key) {
    const KeySearch found = searchKey(cursor->table, key);
    // The node the search ended on is stored even on a miss. After a failure the cleared flag, not
    // a null pointer, tells that the cursor is on no record.
    cursor->currentNode = found.node;
    if (!found.exact) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        setFailReason(failReason, REDA_RETURN_KEY_NOT_FOUND);
        return 0;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return 1;
}

int REDACursor_gotoKeyLargerOrEqual(struct REDACursor *cursor, int *failReason, const void *key) {
    const KeySearch found = searchKey(cursor->table, key);
    cursor->currentNode = found.node;
    // Only a missing node is a miss here. Whether the key was met exactly is not passed on;
    // REDACursor_gotoKey reports that.
    if (found.node == nullptr) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        setFailReason(failReason, REDA_RETURN_KEY_NOT_FOUND);
        return 0;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return 1;
}

int REDACursor_gotoKey(struct REDACursor *cursor, int *exactMatch, int *failReason,
                       const void *key) {
    // Accepts the same nodes as REDACursor_gotoKeyLargerOrEqual and also tells whether the key was
    // met exactly. exactMatch is written on success and failure alike and must not be null.
    const KeySearch found = searchKey(cursor->table, key);
    cursor->currentNode = found.node;
    *exactMatch = found.exact ? 1 : 0;
    if (found.node == nullptr) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        setFailReason(failReason, REDA_RETURN_KEY_NOT_FOUND);
        return 0;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return 1;
}

int REDACursor_gotoWeakReference(struct REDACursor *cursor, int *failReason,
                                 const struct REDAWeakReference *reference) {
    return gotoReference(cursor, failReason, reference) ? 1 : 0;
}

int REDACursor_gotoWeakReferenceChecked(struct REDACursor *cursor, int *failReason,
                                        const struct REDAWeakReference *reference) {
    REDASkiplistNode *node = nullptr;
    // Comparing with the manager of the cursor's own table turns away references of another
    // manager before their index is used.
    const REDAWeakReferenceManager *manager = cursor->table->weakReferenceManager;
    if (reference != nullptr && manager != nullptr && reference->manager == manager &&
        reference->index != REDA_WEAK_REFERENCE_INDEX_INVALID) {
        // The upper bits of the index choose the block and the lower bits the slot inside it.
        const uint32_t block = reference->index >> REDA_WEAK_REFERENCE_BLOCK_SHIFT;
        const uint32_t slot = reference->index & REDA_WEAK_REFERENCE_SLOT_MASK;
        // A block is published with its size after it is filled; blocks
        // never move or shrink.
        const int blockCount = pavo::loadAcquire(manager->blockCount);
        // The order matters: blockSizes is read only for a block known to exist, and the slot is
        // tested before the referent's address is formed.
        if (block < static_cast<uint32_t>(blockCount) &&
            slot < static_cast<uint32_t>(manager->blockSizes[block])) {
            const REDAWeakReferent *referent = &manager->blocks[block][slot];
            // Node, table, then epoch: both the hand-out and the release
            // change the epoch first, so an old node or table read here
            // never meets the reference's epoch.
            node = pavo::loadAcquire(referent->node);
            if (node != nullptr && (pavo::loadAcquire(referent->table) != cursor->table ||
                                    pavo::loadAcquire(referent->epoch) != reference->epoch)) {
                node = nullptr;
            }
        }
    }
    // A null or foreign reference, an index out of range and a stale epoch all end here as null
    // and give the same reason.
    cursor->currentNode = node;
    if (node == nullptr) {
        setFailReason(failReason, REDA_RETURN_STALE_WEAK_REFERENCE);
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        return 0;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return 1;
}

// ---- accessors ----

void *REDACursor_getKeyFnc(const struct REDACursor *cursor) {
    // Meaningful only while the cursor is on a record, which the caller has to know from the
    // positioning call; the same goes for the read-only area and the record area.
    return keyOf(cursor->table, cursor->currentNode);
}

void *REDACursor_getReadOnlyAreaFnc(const struct REDACursor *cursor) {
    return readOnlyOf(cursor->table, cursor->currentNode);
}

struct REDAExclusiveArea *REDACursor_getRecordEAFnc(const struct REDACursor *cursor) {
    return currentAdmin(cursor)->recordEA;
}

void *REDACursor_getTableUserDataFnc(const struct REDACursor *cursor) {
    return cursor->table->userData;
}

int REDACursor_getTableRecordCountFnc(const struct REDACursor *cursor) {
    // A relaxed load gives a number that may already be old when other workers add or remove
    // records, so it suits statistics and not decisions that need an exact count.
    return pavo::loadRelaxed(cursor->table->records->nodeCount);
}

struct REDAExclusiveArea *REDACursor_getTableEAFnc(const struct REDACursor *cursor) {
    return cursor->table->tableEA;
}

// ---- modification ----

void *REDACursor_modifyReadWriteArea(struct REDACursor *cursor, int *failReason) {
    // Does not look whether the record has been removed; REDACursor_modifyReadWriteAreaSafe does.
    return modifyCurrent(cursor, failReason);
}

void *REDACursor_modifyReadWriteAreaSafe(struct REDACursor *cursor, int *failReason) {
    REDARecordAdminArea *admin = currentAdmin(cursor);
    // Set in advance so that a failure that gives no reason of its own still reports an error.
    setFailReason(failReason, REDA_RETURN_ERROR);
    ExclusiveAreaGuard record = enterRecordEA(cursor, failReason, admin->recordEA);
    if (!record) {
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s,
                          workerNameOf(cursor->worker));
        return nullptr;
    }
    // Tested with the area held, because a test made before the entry could be outdated by a
    // removal in between. On this path the guard leaves the area again.
    if (loadRecordTableEpoch(admin) != 0) {
        setFailReason(failReason, REDA_RETURN_RECORD_REMOVED);
        return nullptr;
    }
    // From here until the finish, optimistic readers find the epoch marked or changed and do not
    // accept their copy.
    beginModification(cursor, admin);
    record.keep(); // left by REDACursor_finishReadWriteArea or REDACursor_finish
    setFailReason(failReason, REDA_RETURN_OK);
    return readWriteOf(cursor->table, cursor->currentNode);
}

int REDACursor_finishReadWriteArea(struct REDACursor *cursor) {
    REDARecordAdminArea *admin = currentAdmin(cursor);
    publishSavedEpoch(cursor, admin);
    // On failure the modifying flag stays set, which makes REDACursor_finish try again to leave
    // the area.
    if (!leaveRecordEA(cursor, admin->recordEA)) {
        return 0;
    }
    cursor->flags &= ~REDA_CURSOR_FLAG_MODIFYING;
    return 1;
}

// ---- creation ----

int REDACursor_assertRecord(struct REDACursor *cursor, int *failReason, int *alreadyExists,
                            struct REDAWeakReference *weakReferenceOut, const void *key,
                            const void *readOnlyArea) {
    // No record area is passed here, and a record that has none is refused by the modify calls.
    // Records meant to be changed are created through the two functions below, which take one.
    REDASkiplistNode *node = REDATable_assertRecordTableEA(cursor->table, failReason, alreadyExists,
                                                           key, readOnlyArea, nullptr);
    cursor->currentNode = node;
    if (node == nullptr) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        return 0;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    // A reference that cannot be made returns 0 but takes nothing back: the record stays in the
    // table and the cursor stays on it.
    if (weakReferenceOut != nullptr &&
        !REDACursor_getWeakReference(cursor, failReason, weakReferenceOut)) {
        return 0;
    }
    return 1;
}

void *REDACursor_assertAndModifyReadWriteArea(struct REDACursor *cursor, int *failReason,
                                              int *alreadyExists,
                                              struct REDAWeakReference *weakReferenceOut,
                                              const void *key, const void *readOnlyArea,
                                              struct REDAExclusiveArea *recordEA) {
    // Assumes that the caller has locked the table. The flags are overwritten with this value, and
    // with the table-locked bit in it REDACursor_finish will leave the table area.
    constexpr int kLockedNotOnRecord =
        REDA_CURSOR_FLAG_BOUND | REDA_CURSOR_FLAG_STARTED | REDA_CURSOR_FLAG_TABLE_LOCKED;
    // Kept locally because the answer is needed below even when the caller passes null for
    // alreadyExists.
    int exists = 0;
    setFailReason(failReason, REDA_RETURN_OK);
    // Entered before the record is put in the table, so a new record is already locked when others
    // can reach it and its read-write area is not yet cleared.
    ExclusiveAreaGuard record = enterRecordEA(cursor, failReason, recordEA);
    if (!record) {
        REDALog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                          workerNameOf(cursor->worker));
        return nullptr;
    }
    cursor->flags = kLockedNotOnRecord | REDA_CURSOR_FLAG_ON_RECORD | REDA_CURSOR_FLAG_MODIFYING;
    REDASkiplistNode *node = REDATable_assertRecordTableEA(cursor->table, failReason, &exists, key,
                                                           readOnlyArea, recordEA);
    cursor->currentNode = node;
    if (node == nullptr || (weakReferenceOut != nullptr &&
                            !REDACursor_getWeakReference(cursor, failReason, weakReferenceOut))) {
        // The flags are reset right after the area is left, so that REDACursor_finish does not
        // leave it a second time.
        record.release();
        cursor->flags = kLockedNotOnRecord;
        return nullptr;
    }
    beginModification(cursor, adminOf(cursor->table, node));
    record.keep(); // left by REDACursor_finishReadWriteArea or REDACursor_finish
    void *area = readWriteOf(cursor->table, node);
    // Only a new record is cleared; an existing one keeps its contents for the caller to change.
    // Clearing after beginModification keeps optimistic readers from accepting half-cleared bytes.
    if (!exists) {
        std::memset(area, 0, static_cast<size_t>(readWriteSizeOf(cursor->table)));
    }
    setFlag(alreadyExists, exists);
    return area;
}

int REDACursor_assertAndReplaceRecord(struct REDACursor *cursor, int *failReason,
                                      int *alreadyExists,
                                      struct REDAWeakReference *weakReferenceOut, const void *key,
                                      const void *readOnlyArea, const void *readWriteArea,
                                      struct REDAExclusiveArea *recordEA) {
    const int size = readWriteSizeOf(cursor->table);
    // Null contents are accepted only when the table has no read-write bytes. Testing this first
    // means that a refused call has neither entered an area nor created a record.
    if (readWriteArea == nullptr && size != 0) {
        setFailReason(failReason, REDA_RETURN_BAD_PARAMETER);
        return 0;
    }
    ExclusiveAreaGuard record = enterRecordEA(cursor, failReason, recordEA);
    if (!record) {
        return 0;
    }
    REDASkiplistNode *node = REDATable_assertRecordTableEA(cursor->table, failReason, alreadyExists,
                                                           key, readOnlyArea, recordEA);
    if (node == nullptr) {
        // The position is left as it was and only the flag is cleared, unlike
        // REDACursor_assertRecord, which stores null.
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        return 0;
    }
    cursor->currentNode = node;
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    REDARecordAdminArea *admin = adminOf(cursor->table, node);
    beginModification(cursor, admin);
    // beginModification set this flag for a later finish. This call publishes the epoch and leaves
    // the area itself, so REDACursor_finish must not do either again.
    cursor->flags &= ~REDA_CURSOR_FLAG_MODIFYING;
    void *area = readWriteOf(cursor->table, node);
    // The caller may pass the record's own area, and memcpy is not defined for overlapping blocks.
    if (readWriteArea != area && size != 0) {
        std::memcpy(area, readWriteArea, static_cast<size_t>(size));
    }
    // Published before the reference is made, so the new contents stay in place even if the call
    // returns 0 afterwards.
    publishSavedEpoch(cursor, admin);
    int result = 1;
    if (weakReferenceOut != nullptr &&
        !REDACursor_getWeakReference(cursor, failReason, weakReferenceOut)) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        result = 0;
    }
    if (!record.release()) {
        result = 0;
    }
    return result;
}

// ---- reading ----

int REDACursor_copyReadWriteArea(struct REDACursor *cursor, int *, void *destination, int size,
                                 int offset, int optimisticOnly) {
    // Subtracting avoids the overflow that size + offset could have. In an area of 16 bytes, size
    // 8 at offset 12 is refused because 8 is more than 4.
    if (size < 0 || offset < 0 || size > readWriteSizeOf(cursor->table) - offset) {
        return 0;
    }
    REDARecordAdminArea *admin = currentAdmin(cursor);
    const char *source =
        static_cast<const char *>(readWriteOf(cursor->table, cursor->currentNode)) + offset;
    // First try without the area: read the epoch, copy, read it again. An equal value means that
    // no writer began in between, while a different one means the bytes may be mixed and are not
    // reported as valid.
    const uint32_t epoch = pavo::loadAcquire(admin->modificationEpoch);
    // Epoch 0 offers no stable contents to compare against, so the copy is not even tried.
    if (epoch != 0) {
        copyRacy(destination, source, static_cast<size_t>(size));
        if (reloadEpochAfterCopy(&admin->modificationEpoch) == epoch) {
            return 1;
        }
    }
    // Callers that must not wait for a writer stop here. The destination may hold bytes of the
    // rejected copy.
    if (optimisticOnly) {
        return 0;
    }
    // With no area to wait on, only a request for no bytes can still succeed.
    if (admin->recordEA == nullptr) {
        return size == 0 ? 1 : 0;
    }
    ExclusiveAreaGuard record(cursor->worker, admin->recordEA);
    if (!record) {
        return 0;
    }
    if (size != 0) {
        // A plain copy is enough now, since the modify calls change the contents only while they
        // hold this area.
        std::memcpy(destination, source, static_cast<size_t>(size));
    }
    return record.release() ? 1 : 0;
}

int REDACursor_copyReadWriteAreaUnsafe(struct REDACursor *cursor, int *, void **destinations,
                                       int count, const uint32_t *sizes, const uint32_t *offsets) {
    // Neither epoch, area nor bounds are checked. The caller has to keep writers out, for example
    // by holding the record area, and to keep offsets[i] + sizes[i] within the read-write area.
    const char *area = static_cast<const char *>(readWriteOf(cursor->table, cursor->currentNode));
    for (int i = 0; i < count; ++i) {
        // An empty piece is skipped, so its destination is not used at all.
        if (sizes[i] != 0) {
            std::memcpy(destinations[i], area + offsets[i], sizes[i]);
        }
    }
    return 1;
}

// ---- removal ----

int REDACursor_removeRecord(struct REDACursor *cursor, int *failReason, int *alreadyRemoved) {
    // A record that is already removed counts as success, and alreadyRemoved tells the two cases
    // apart.
    if (loadRecordTableEpoch(currentAdmin(cursor)) != 0) {
        setFlag(alreadyRemoved, 1);
        return 1;
    }
    setFlag(alreadyRemoved, 0);
    // The removal looks the record up by key, and the key is taken from the record itself, so the
    // cursor must still be on it.
    return REDATable_removeRecordTableEA(cursor->table, failReason,
                                         keyOf(cursor->table, cursor->currentNode), cursor->worker);
}

int REDACursor_removeTable(struct REDACursor *cursor, int *, int *alreadyRemoved) {
    if (loadTableEpoch(cursor->table) == REDA_TABLE_EPOCH_REMOVED) {
        setFlag(alreadyRemoved, 1);
        return 1;
    }
    // Cleared before the removal and not restored if that fails, so the cursor has to be
    // positioned again.
    cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
    setFlag(alreadyRemoved, 0);
    return REDATable_removeTableTableEA(cursor->table, cursor->worker);
}

// ---- weak references ----

int REDACursor_getWeakReference(struct REDACursor *cursor, int *failReason,
                                struct REDAWeakReference *out) {
    return REDAWeakReferenceManager_createWeakReferenceTableEA(cursor->table->weakReferenceManager,
                                                               failReason, out, cursor->currentNode,
                                                               cursor->table, cursor->worker);
}

int REDACursor_lookupWeakReference(struct REDACursor *cursor, int *failReason,
                                   struct REDAWeakReference *out) {
    return REDAWeakReferenceManager_lookupWeakReference(cursor->table->weakReferenceManager,
                                                        failReason, out, cursor->currentNode,
                                                        cursor->table, cursor->worker);
}

// ---- per-worker cursors ----

void *REDADatabase_newCursorFromCursorPerWorker(void *cursorPerWorker, struct REDAWorker *worker) {
    auto *descriptor = static_cast<REDACursorPerWorker *>(cursorPerWorker);
    // Owns the memory until release, so a failed bind frees the cursor on the way out.
    pavo::osapi::OwnedStructure<REDACursor> cursor;
    if (!MOXOsapiHeap_allocateStructure(cursor.out(), struct REDACursor)) {
        REDALog_exception(kDatabaseSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDACursor)));
        return nullptr;
    }
    // Binds through the table reference kept in the descriptor, so each worker's cursor belongs to
    // the same table.
    if (!REDADatabase_bindCursor(descriptor->database, cursor.get(), &descriptor->table, worker)) {
        return nullptr;
    }
    return cursor.release();
}

void REDADatabase_deleteCursorFromCursorPerWorker(void *cursor, void *, struct REDAWorker *worker) {
    auto *c = static_cast<REDACursor *>(cursor);
    // Unbinding comes before the memory is freed, because the table's cursor list still refers to
    // this cursor.
    REDACursor_unbind(c, worker);
    MOXOsapiHeap_freeStructure(c);
}

struct REDACursorPerWorker *
REDADatabase_createCursorPerWorker(struct REDADatabase *database,
                                   const struct REDAWeakReference *table) {
    pavo::osapi::OwnedStructure<REDACursorPerWorker> descriptor;
    if (!MOXOsapiHeap_allocateStructure(descriptor.out(), struct REDACursorPerWorker)) {
        REDALog_warn(kDatabaseSubmodule, &MOX_LOG_CREATION_FAILURE_s, "cursor per worker");
        return nullptr;
    }
    descriptor->database = database;
    // Copied by value, so the caller's reference need not outlive this call.
    descriptor->table = *table;
    // The descriptor is handed over as the parameter of both callbacks, so it must live at least
    // as long as this per-worker object.
    descriptor->objectPerWorker = REDAWorkerFactory_createObjectPerWorker(
        database->workerFactory, nullptr, REDADatabase_newCursorFromCursorPerWorker,
        descriptor.get(), REDADatabase_deleteCursorFromCursorPerWorker, descriptor.get());
    // No object exists yet, so the descriptor is simply freed by its owner on return.
    if (descriptor->objectPerWorker == nullptr) {
        REDALog_warn(kDatabaseSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return nullptr;
    }
    return descriptor.release();
}

void REDADatabase_destroyCursorPerWorker(struct REDADatabase *database,
                                         struct REDACursorPerWorker *cursorPerWorker,
                                         struct REDAWorker *worker) {
    if (cursorPerWorker == nullptr) {
        return;
    }
    // The object goes first, since its callbacks were registered with the descriptor as their
    // parameter; only then may the descriptor be freed.
    REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory,
                                             cursorPerWorker->objectPerWorker, worker);
    MOXOsapiHeap_freeStructure(cursorPerWorker);
}

int REDACursorPerWorker_assertAndStartCursorFnc(struct REDACursorPerWorker *cursorPerWorker,
                                                struct REDACursor **cursor, int *failReason,
                                                struct REDAWorker *worker) {
    return startWorkerCursor(cursorPerWorker, cursor, failReason, worker) ? 1 : 0;
}

} // extern "C"

namespace pavo::reda {

ModifiedRecord startAndModify(REDACursorPerWorker *cursorPerWorker,
                              const REDAWeakReference &reference, REDAWorker *worker) {
    // Set up as a failed start, so the first return needs no further work. Each later step
    // overwrites failed with its own outcome.
    ModifiedRecord out{nullptr, nullptr, ModifyStep::start};
    REDACursor *cursor = nullptr;
    if (!startWorkerCursor(cursorPerWorker, &cursor, nullptr, worker) || cursor == nullptr) {
        return out;
    }
    // From here on the caller receives a started cursor, even if a later step fails, and has to
    // finish it.
    out.cursor = cursor;
    if (!gotoReference(cursor, nullptr, &reference)) {
        out.failed = ModifyStep::gotoReference;
        return out;
    }
    out.area = modifyCurrent(cursor, nullptr);
    out.failed = out.area != nullptr ? ModifyStep::none : ModifyStep::modify;
    return out;
}

const void *EnteredRecord::key() const {
    // After handOver the area pointer is null and so is the key; from then on it is read through
    // the cursor.
    return record_.area_ != nullptr ? keyOf(record_.table_, record_.node_) : nullptr;
}

REDACursor *EnteredRecord::handOver(REDACursorPerWorker *perWorker) {
    // Only a record whose area is still held can be handed over, so a second call gives null.
    if (entered_ == nullptr || perWorker == nullptr) {
        return nullptr;
    }
    REDACursor *cursor = nullptr;
    if (!startWorkerCursor(perWorker, &cursor, nullptr, worker_) || cursor == nullptr) {
        return nullptr;
    }
    // The worker's cursor may belong to another table, where node and table would not match.
    // Finishing undoes its start, and this object keeps the record and the area.
    if (cursor->table != record_.table_) {
        REDACursor_finish(cursor);
        return nullptr;
    }
    // The record cannot be removed while its area is held, so the start
    // epoch published now protects it from here on as well as one taken
    // before the entry would have.
    cursor->currentNode = record_.node_;
    // These flags make REDACursor_finish publish the epoch and leave the record area, just as
    // after a modify call.
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD | REDA_CURSOR_FLAG_MODIFYING;
    // The saved epoch is carried over and beginModification is not called again: the record's
    // epoch is already marked, so a next value derived from it now would be wrong.
    cursor->savedModificationEpoch = record_.savedEpoch_;
    record_.admin_ = nullptr; // the cursor publishes the modification now
    record_.area_ = nullptr;
    record_.readOnly_ = nullptr;
    // The duty to leave the area has passed to the cursor, and holding on to it here would mean
    // leaving it twice.
    entered_ = nullptr;
    return cursor;
}

} // namespace pavo::reda
