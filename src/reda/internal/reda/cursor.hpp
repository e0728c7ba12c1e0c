// reda/cursor.hpp: a table cursor for a scope. The scope starts the worker's
// own cursor of a table (and locks the table when asked), positions it by key
// or weak reference, gives typed access to the current record's areas, and
// finishes the cursor when it ends, on every return path. A cursor a caller
// lent is used as it is and left started.
//
// Like the guards of reda/guards.hpp, a scope reports failures through its
// Report policy, the owning module's log calls, so that each line carries the
// module and submodule of the code that used the table. A policy has
//   void failed(int level, const MOXLogMessage *message, const char *table) const;
//       a cursor step failed ("!start %s", "!lock %s", "!goto WR %s", ...)
//   void modifyFailed(int level, const char *table) const;
//       the read-write area could not be had ("failed to modify read write
//       area" in the table; level is local when the record was being removed)
#ifndef reda_cursor_hpp
#define reda_cursor_hpp
#include <cstdint>
#include <optional>
#include <utility>

#include "log/log_log.h"
#include "reda/areaEntry.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_log.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_weakReference.h"

struct REDARecordAdminArea;

namespace pavo::reda {

// A weak reference that names a slot.
inline bool isSet(const REDAWeakReference &reference) {
    return reference.manager != nullptr && reference.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

// The referent a reference names (NULL for a reference that names none). It
// stays put while the reference's manager lives; whether it still names the
// reference's record is told by its epoch.
inline const REDAWeakReferent *referentOf(const REDAWeakReference &reference) {
    return isSet(reference)
               ? REDAWeakReferenceManager_getReferent(reference.manager, reference.index)
               : nullptr;
}

// Two references name the same slot when manager and index agree.
inline bool sameSlot(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index;
}

// The bucket of the record the cursor stands on (0 in an unhashed table): a
// walk from the top visits the buckets in order and the keys in order within
// each.
inline int currentBucket(const REDACursor *cursor) {
    return cursor->currentNode != nullptr ? cursor->currentNode->bucket : 0;
}

// Puts a started cursor back on a record it found since its start, unless
// that record has been removed since: a repeated lookup of the same key
// without the search. The cursor's start epoch keeps the node's memory.
inline bool returnTo(REDACursor *cursor, REDASkiplistNode *node) {
    if (node == nullptr || (cursor->flags & REDA_CURSOR_FLAG_STARTED) == 0) {
        return false;
    }
    const REDARecordAdminArea *admin = pavo::reda::table::adminOf(cursor->table, node);
    if (pavo::reda::table::loadRecordTableEpoch(admin) != 0) {
        return false; // removed: the search decides again
    }
    cursor->currentNode = node;
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return true;
}

// Copies size octets at offset of the read-write area of the record a
// cursor stands on, as REDACursor_copyReadWriteArea does, with the untorn
// optimistic copy inline (a field read for every received submessage); a
// copy that met a writer goes to that call, which takes the record's area.
inline bool copyReadWrite(REDACursor *cursor, void *destination, int size, int offset) {
    const REDATable *table = cursor->table;
    const int areaSize = table->readWriteType != nullptr ? table->readWriteType->size : 0;
    if (size < 0 || offset < 0 || size > areaSize - offset) {
        return false;
    }
    REDARecordAdminArea *admin = pavo::reda::table::adminOf(table, cursor->currentNode);
    const uint32_t epoch = pavo::loadAcquire(admin->modificationEpoch);
    if (epoch != 0) {
        pavo::reda::table::copyRacy(
            destination,
            static_cast<const char *>(pavo::reda::table::readWriteOf(table, cursor->currentNode)) +
                offset,
            static_cast<size_t>(size));
        if (pavo::reda::table::reloadEpochAfterCopy(&admin->modificationEpoch) == epoch) {
            return true;
        }
    }
    return REDACursor_copyReadWriteArea(cursor, nullptr, destination, size, offset, 0) != 0;
}

// Puts a started cursor back on node, as returnTo does, when node is still
// the first record of its group, where a search for the group's lowest key
// would stop: the records of a group lie together in key order in one
// bucket, and inGroup(key) tells whether a record's key is one of them. The
// record before node is read as a search reads its links, so a record put
// in front of node once node was found is seen as soon as its insertion
// completed, and the caller searches again.
template <class InGroup>
bool returnToFirst(REDACursor *cursor, REDASkiplistNode *node, InGroup inGroup) {
    if (node == nullptr || (cursor->flags & REDA_CURSOR_FLAG_STARTED) == 0) {
        return false;
    }
    const REDATable *table = cursor->table;
    const REDASkiplistNode *before = pavo::loadAcquire(node->backward);
    if (before == nullptr) {
        return false;
    }
    if (before != table->records->buckets[node->bucket]->head &&
        inGroup(pavo::reda::table::keyOf(table, before))) {
        return false;
    }
    return returnTo(cursor, node);
}

// Moves the cursor on to the next record as REDACursor_gotoNextFnc does,
// but not on into the next bucket: false, off any record, at the end of the
// current record's bucket. For a walk over records that one bucket holds.
inline bool gotoNextInBucket(REDACursor *cursor) {
    REDASkiplistNode *position = cursor->currentNode;
    REDASkiplistNode *next = nullptr;
    if (position != nullptr) {
        cursor->previousNode = position;
        next = pavo::loadAcquire(position->forward[0]);
    }
    cursor->currentNode = next;
    if (next == nullptr) {
        cursor->flags &= ~REDA_CURSOR_FLAG_ON_RECORD;
        return false;
    }
    cursor->flags |= REDA_CURSOR_FLAG_ON_RECORD;
    return true;
}

// Where startAndModify stopped.
enum class ModifyStep { none, start, gotoReference, modify };

struct ModifiedRecord {
    REDACursor *cursor; // started, for the caller to finish; NULL when the start failed
    void *area;         // the read-write area under the record's area, or NULL
    ModifyStep failed;  // none when area is set
};

// The worker's cursor of a table started, moved to the record reference
// names and that record's read-write area modified, in one call: what
// REDACursorPerWorker_assertAndStartCursorFnc, REDACursor_gotoWeakReference
// and REDACursor_modifyReadWriteArea do one after the other, for the
// operations that open one record on every call. Only a failed entry to the
// record's area is logged (as the modify logs it).
ModifiedRecord startAndModify(REDACursorPerWorker *perWorker, const REDAWeakReference &reference,
                              REDAWorker *worker);

// A record reached by weak reference by a worker that already holds the
// record's area through another record it modified (a match made under its
// reader's area, say): no cursor is started and the area is not entered
// again. The read-write area is modified while the scope lives, as a
// cursor's modify does (the modification epoch is held at 0 and the next one
// published at the end). Only for tables whose records are removed under
// their own area: holding it, the worker sees either the record or its
// removal, and a record not removed is not freed. area() is NULL when the
// reference no longer resolves, the record was removed, or its area is not
// held (the area named, owned by the worker); the caller then takes a
// cursor.
class [[nodiscard]] HeldRecord {
  public:
    // How the scope takes the record: modified from the start, or read until
    // modify() (a scope that may leave the read-write area as it is, and so
    // its modification epoch).
    enum class Access { modify, read };
    HeldRecord(const REDAWeakReference &reference, const REDAExclusiveArea *held,
               const REDAWorker *worker);
    // The same for a caller that kept the referent reference names
    // (referentOf; not NULL), which stays put while its manager lives: the
    // reference's epoch is checked against it as above.
    HeldRecord(const REDAWeakReferent *referent, uint32_t epoch, const REDAExclusiveArea *held,
               const REDAWorker *worker, Access access = Access::modify);
    ~HeldRecord() {
        if (admin_ != nullptr) {
            publish();
        }
    }
    HeldRecord(const HeldRecord &) = delete;
    HeldRecord &operator=(const HeldRecord &) = delete;

    void *area() const { return area_; }
    // The record's read-only area (NULL with area()).
    const void *readOnly() const { return readOnly_; }
    // The record's key (NULL with area()).
    const void *key() const {
        return area_ != nullptr ? pavo::reda::table::keyOf(table_, node_) : nullptr;
    }
    // The modification of a record reached for reading begins (before the
    // scope changes its read-write area); nothing when it has begun already
    // or there is no record.
    void modify() {
        if (admin_ == nullptr && area_ != nullptr) {
            beginModification(pavo::reda::table::adminOf(table_, node_));
        }
    }

  private:
    friend class EnteredRecord;
    HeldRecord() = default;
    // The record reference names, when it is in held (the caller holds
    // that area) and not removed; its modification begins.
    void reach(const REDAWeakReference &reference, const REDAExclusiveArea *held);
    void reach(const REDAWeakReferent *referent, uint32_t epoch, const REDAExclusiveArea *held,
               Access access = Access::modify);
    void beginModification(REDARecordAdminArea *admin);
    // The next modification epoch published; area() is NULL after.
    void publish();

    REDARecordAdminArea *admin_ = nullptr;
    void *area_ = nullptr;
    const void *readOnly_ = nullptr;
    const REDATable *table_ = nullptr;
    REDASkiplistNode *node_ = nullptr;
    uint32_t savedEpoch_ = 0;
};

// The same for a worker that does not hold the record's area yet: the area
// is entered first (as a cursor's modify enters it) and left when the scope
// ends. Only for records removed under their own area (a single area shared
// by a table's records, say), so that the reference is checked where no
// removal can run. entryFailed() tells an area that could not be entered
// (logged by the worker); area() is NULL then too.
class [[nodiscard]] EnteredRecord {
  public:
    // Holds nothing until open().
    EnteredRecord() = default;
    EnteredRecord(const REDAWeakReference &reference, REDAExclusiveArea *area, REDAWorker *worker) {
        open(reference, area, worker);
    }
    ~EnteredRecord() { leave(); }
    EnteredRecord(const EnteredRecord &) = delete;
    EnteredRecord &operator=(const EnteredRecord &) = delete;

    // Enters area and reaches the record there, on a scope that holds
    // nothing; area() tells whether it did.
    void open(const REDAWeakReference &reference, REDAExclusiveArea *area, REDAWorker *worker);
    void *area() const { return record_.area_; }
    const void *readOnly() const { return record_.readOnly(); }
    // The record's key (NULL with area()).
    const void *key() const;
    bool entryFailed() const { return entryFailed_; }
    // Publishes the modification and leaves the area before the scope ends
    // (area() is NULL after).
    void leave() {
        if (entered_ != nullptr) {
            leaveArea();
        }
    }
    // Hands the record over to the worker's cursor of its table, as
    // startAndModify leaves it: started, on the record, its read-write area
    // modified, the area entered once; REDACursor_finishReadWriteArea or
    // REDACursor_finish of the caller then leaves. The scope holds nothing
    // after. NULL when there is no record, the cursor could not be started
    // or is of another table (the scope keeps the record then). For a caller
    // that must give the area up and take it again through a cursor (a
    // wait), after it reached the record without one.
    REDACursor *handOver(REDACursorPerWorker *perWorker);

  private:
    void leaveArea();

    REDAExclusiveArea *entered_ = nullptr;
    REDAWorker *worker_ = nullptr;
    bool entryFailed_ = false;
    HeldRecord record_;
};

// The record scopes' entry, reach and leave are inline: they run on every
// write, data request and reception.
inline HeldRecord::HeldRecord(const REDAWeakReference &reference, const REDAExclusiveArea *held,
                              const REDAWorker *worker) {
    if (held != nullptr && pavo::reda::worker::ownerOf(held) == worker) {
        reach(reference, held);
    }
}

inline HeldRecord::HeldRecord(const REDAWeakReferent *referent, uint32_t epoch,
                              const REDAExclusiveArea *held, const REDAWorker *worker,
                              Access access) {
    if (held != nullptr && pavo::reda::worker::ownerOf(held) == worker) {
        reach(referent, epoch, held, access);
    }
}

// Written out, not through the referent form below: the reception path,
// which reaches its match this way, compiles to a few instructions fewer.
inline void HeldRecord::reach(const REDAWeakReference &reference, const REDAExclusiveArea *held) {
    if (!isSet(reference)) {
        return;
    }
    const REDAWeakReferent *referent =
        REDAWeakReferenceManager_getReferent(reference.manager, reference.index);
    // As the goto: node before epoch. With the area held, a referent that
    // still carries the reference's epoch stays the record's until the area
    // is left.
    REDASkiplistNode *node = pavo::loadAcquire(referent->node);
    if (node == nullptr || pavo::loadAcquire(referent->epoch) != reference.epoch) {
        return;
    }
    const REDATable *table = pavo::loadAcquire(referent->table);
    REDARecordAdminArea *admin = pavo::reda::table::adminOf(table, node);
    if (admin->recordEA != held || pavo::reda::table::loadRecordTableEpoch(admin) != 0) {
        return;
    }
    beginModification(admin);
    area_ = pavo::reda::table::readWriteOf(table, node);
    readOnly_ = pavo::reda::table::readOnlyOf(table, node);
    table_ = table;
    node_ = node;
}

inline void HeldRecord::reach(const REDAWeakReferent *referent, uint32_t epoch,
                              const REDAExclusiveArea *held, Access access) {
    // As the goto: node before epoch. With the area held, a referent that
    // still carries the reference's epoch stays the record's until the area
    // is left.
    REDASkiplistNode *node = pavo::loadAcquire(referent->node);
    if (node == nullptr || pavo::loadAcquire(referent->epoch) != epoch) {
        return;
    }
    const REDATable *table = pavo::loadAcquire(referent->table);
    REDARecordAdminArea *admin = pavo::reda::table::adminOf(table, node);
    if (admin->recordEA != held || pavo::reda::table::loadRecordTableEpoch(admin) != 0) {
        return;
    }
    if (access == Access::modify) {
        beginModification(admin);
    }
    area_ = pavo::reda::table::readWriteOf(table, node);
    readOnly_ = pavo::reda::table::readOnlyOf(table, node);
    table_ = table;
    node_ = node;
}

inline void HeldRecord::beginModification(REDARecordAdminArea *admin) {
    savedEpoch_ =
        pavo::reda::table::nextModificationEpoch(pavo::loadRelaxed(admin->modificationEpoch));
    pavo::reda::table::markModifying(&admin->modificationEpoch);
    admin_ = admin;
}

inline void HeldRecord::publish() {
    if (admin_ != nullptr) {
        pavo::reda::table::publishModification(&admin_->modificationEpoch, savedEpoch_);
        admin_ = nullptr;
    }
    area_ = nullptr;
    readOnly_ = nullptr;
}

// Out of line, as leaveArea(): one copy of the entry for every caller on
// the reception path keeps that path's code small.
[[gnu::noinline]] inline void EnteredRecord::open(const REDAWeakReference &reference,
                                                  REDAExclusiveArea *area, REDAWorker *worker) {
    if (area == nullptr) {
        return;
    }
    if (!pavo::reda::worker::enterRecordArea(worker, nullptr, area)) {
        entryFailed_ = true;
        return;
    }
    record_.reach(reference, area);
    if (record_.area_ == nullptr) {
        (void)pavo::reda::worker::leaveRecordArea(worker, nullptr, area);
        return;
    }
    entered_ = area;
    worker_ = worker;
}

[[gnu::noinline]] inline void EnteredRecord::leaveArea() {
    record_.publish(); // inside the area
    (void)pavo::reda::worker::leaveRecordArea(worker_, nullptr, entered_);
    entered_ = nullptr;
}

struct CursorOptions {
    bool lock = false;  // also take the table lock
    bool quiet = false; // a failed start logs nothing
    int startLevel = MOX_LOG_BIT_EXCEPTION;
};

template <class Report> class [[nodiscard]] CursorScope {
  public:
    CursorScope() = default;
    // The worker's cursor of the table; a NULL perWorker starts nothing.
    CursorScope(REDACursorPerWorker *perWorker, REDAWorker *worker, const char *table,
                Report report = {}, CursorOptions options = {})
        : table_(table), report_(report) {
        REDACursor *cursor = nullptr;
        if (perWorker == nullptr ||
            !REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker) ||
            cursor == nullptr) {
            if (!options.quiet) {
                report_.failed(options.startLevel, &REDA_LOG_CURSOR_START_FAILURE_s, table_);
            }
            return;
        }
        cursor_ = cursor;
        owned_ = true;
        if (options.lock && !lock()) {
            finish();
        }
    }
    // The worker's cursor of the table on the record reference names, with
    // its read-write area modified (startAndModify): a failed start is
    // reported as above; record.area is NULL when the goto or the modify
    // failed (record.failed says which, nothing else is logged).
    CursorScope(REDACursorPerWorker *perWorker, REDAWorker *worker, const char *table,
                const REDAWeakReference &reference, ModifiedRecord &record, Report report = {},
                CursorOptions options = {})
        : table_(table), report_(report) {
        record = perWorker != nullptr ? startAndModify(perWorker, reference, worker)
                                      : ModifiedRecord{nullptr, nullptr, ModifyStep::start};
        if (record.cursor == nullptr) {
            if (!options.quiet) {
                report_.failed(options.startLevel, &REDA_LOG_CURSOR_START_FAILURE_s, table_);
            }
            return;
        }
        cursor_ = record.cursor;
        owned_ = true;
    }
    // A cursor the caller started: positioned through the scope, never finished by it.
    static CursorScope lent(REDACursor *cursor, const char *table = "", Report report = {}) {
        CursorScope scope;
        scope.cursor_ = cursor;
        scope.table_ = table;
        scope.report_ = report;
        return scope;
    }
    ~CursorScope() { finish(); }
    CursorScope(CursorScope &&other) noexcept
        : cursor_(std::exchange(other.cursor_, nullptr)), table_(other.table_),
          report_(other.report_), owned_(std::exchange(other.owned_, false)) {}
    CursorScope &operator=(CursorScope &&other) noexcept {
        if (this != &other) {
            finish();
            cursor_ = std::exchange(other.cursor_, nullptr);
            table_ = other.table_;
            report_ = other.report_;
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    CursorScope(const CursorScope &) = delete;
    CursorScope &operator=(const CursorScope &) = delete;

    explicit operator bool() const { return cursor_ != nullptr; }
    REDACursor *get() const { return cursor_; }
    const char *table() const { return table_; }
    const Report &report() const { return report_; }

    // Finishes a cursor the scope started; a lent one is only let go.
    void finish() {
        if (owned_ && cursor_ != nullptr) {
            REDACursor_finish(cursor_);
        }
        cursor_ = nullptr;
        owned_ = false;
    }
    // Hands a cursor the scope started over to the caller, who finishes it.
    REDACursor *release() {
        owned_ = false;
        return std::exchange(cursor_, nullptr);
    }

    bool lock() const {
        if (!REDACursor_lockTable(cursor_, nullptr)) {
            report_.failed(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, table_);
            return false;
        }
        return true;
    }

    // Positioning; a key that is not there is not a failure, so nothing is logged.
    bool gotoKey(const void *key) const {
        return REDACursor_gotoKeyEqual(cursor_, nullptr, key) != 0;
    }
    bool gotoLargerOrEqual(const void *key) const {
        return REDACursor_gotoKeyLargerOrEqual(cursor_, nullptr, key) != 0;
    }
    bool gotoNext() const { return REDACursor_gotoNextFnc(cursor_) != 0; }
    // Logs "!goto WR %s" unless quiet; *reason (may be NULL) tells a removed record.
    bool gotoReference(const REDAWeakReference &reference, bool quiet = false,
                       int *reason = nullptr) const {
        if (!REDACursor_gotoWeakReference(cursor_, reason, &reference)) {
            if (!quiet) {
                reportGotoReferenceFailure();
            }
            return false;
        }
        return true;
    }
    // For references built from outside data; logs nothing.
    bool gotoCheckedReference(const REDAWeakReference &reference) const {
        return REDACursor_gotoWeakReferenceChecked(cursor_, nullptr, &reference) != 0;
    }
    void reportGotoReferenceFailure(int level = MOX_LOG_BIT_EXCEPTION) const {
        report_.failed(level, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table_);
    }

    // The current record's key and areas, or NULL (logged unless quiet).
    template <typename T> T *key(bool quiet = false) const {
        void *key = REDACursor_getKeyFnc(cursor_);
        if (key == nullptr && !quiet) {
            report_.failed(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, table_);
        }
        return static_cast<T *>(key);
    }
    template <typename T> T *readOnly(bool quiet = false) const {
        void *area = REDACursor_getReadOnlyAreaFnc(cursor_);
        if (area == nullptr && !quiet) {
            report_.failed(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                           table_);
        }
        return static_cast<T *>(area);
    }
    // The read-write area under the record's area ("!modify %s" unless quiet);
    // finishModify() or the cursor's finish leaves it.
    template <typename T> T *modify(bool quiet = false) const {
        void *area = REDACursor_modifyReadWriteArea(cursor_, nullptr);
        if (area == nullptr && !quiet) {
            report_.failed(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table_);
        }
        return static_cast<T *>(area);
    }
    // The same through the removal-aware modify: a record being removed is
    // reported at local level, any other failure as an exception; *removed
    // (may be NULL) tells which.
    template <typename T> T *modifySafe(bool *removed = nullptr) const {
        int reason = REDA_RETURN_OK;
        void *area = REDACursor_modifyReadWriteAreaSafe(cursor_, &reason);
        if (removed != nullptr) {
            *removed = area == nullptr && reason == REDA_RETURN_RECORD_REMOVED;
        }
        if (area == nullptr) {
            report_.modifyFailed(reason == REDA_RETURN_RECORD_REMOVED ? MOX_LOG_BIT_LOCAL
                                                                      : MOX_LOG_BIT_EXCEPTION,
                                 table_);
        }
        return static_cast<T *>(area);
    }
    void finishModify() const { (void)REDACursor_finishReadWriteArea(cursor_); }

    // alreadyRemoved (may be NULL) says whether an earlier removal took it.
    bool remove(int *alreadyRemoved = nullptr) const {
        if (!REDACursor_removeRecord(cursor_, nullptr, alreadyRemoved)) {
            report_.failed(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table_);
            return false;
        }
        return true;
    }
    // The current record's weak reference, made when it has none (the table
    // must be locked then); "!get WR %s" unless quiet.
    bool weakReference(REDAWeakReference *out, bool quiet = false) const {
        if (!REDACursor_lookupWeakReference(cursor_, nullptr, out) &&
            !REDACursor_getWeakReference(cursor_, nullptr, out)) {
            if (!quiet) {
                report_.failed(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, table_);
            }
            return false;
        }
        return true;
    }

  private:
    REDACursor *cursor_ = nullptr;
    const char *table_ = "";
    [[no_unique_address]] Report report_{};
    bool owned_ = false;
};

} // namespace pavo::reda

#endif
