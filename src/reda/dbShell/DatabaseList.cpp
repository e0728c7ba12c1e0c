// Listings of the tables of a database and of the records of a table, and
// the print operations of a cursor's current record.
#include "reda/reda_dbShell.h"

#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "string/BarePrint.h"

#include <cstring>

namespace {

// Prints the tables of a database, the records of one table and the parts of a cursor's current
// record. The two listing functions drive a cursor through start, gotoTop, repeated gotoNext and
// finish, and the record listing hands its cursor to the print functions, which read whatever
// record it stands on. Key, read-only and read-write areas all end in printArea, while the admin
// area is formatted on its own. Compact output is requested by passing one particular pointer as
// the label, so it is recognised by address and not by its text.
bool isCompact(const char *label) {
    return label == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL;
}

// The type's own print, else the indentation, the label and the raw bytes.
void printArea(const REDAOrderedDataType *type, const void *area, const char *label, int indent) {
    if (type == nullptr || area == nullptr)
        return;
    // The type's print receives label and indent unchanged, the compact sentinel included, so the
    // layout is then entirely up to it.
    if (type->print != nullptr) {
        type->print(area, label, indent);
        return;
    }
    // The sentinel suppresses both indentation and label; a null label keeps the indentation and
    // drops only the label.
    if (!isCompact(label)) {
        REDAString_printIndent(indent);
        if (label != nullptr)
            REDAPrint_bare("%s: ", label);
    }
    REDAString_printBytes(area, type->size);
}

// The admin area starts adminOffset bytes into the record's user data, hence the cast to char
// before adding. Null when the cursor stands on no record, and the caller then prints nothing.
const REDARecordAdminArea *currentAdminArea(const REDACursor *cursor) {
    if (cursor->currentNode == nullptr || cursor->currentNode->userData == nullptr)
        return nullptr;
    return reinterpret_cast<const REDARecordAdminArea *>(
        static_cast<char *>(cursor->currentNode->userData) + cursor->table->adminOffset);
}

const char *const kDashes = "---------------------------------------------------------\n";

} // namespace

extern "C" {

void REDACursor_printKey(struct REDACursor *cursor, const char *label, int indent) {
    if (cursor == nullptr || cursor->table == nullptr)
        return;
    printArea(cursor->table->keyType, REDACursor_getKeyFnc(cursor), label, indent);
}

void REDACursor_printReadOnlyArea(struct REDACursor *cursor, const char *label, int indent) {
    if (cursor == nullptr || cursor->table == nullptr || cursor->table->readOnlyType == nullptr)
        return;
    printArea(cursor->table->readOnlyType, REDACursor_getReadOnlyAreaFnc(cursor), label, indent);
}

// Prints from a private copy because the area in the record may change while it is being
// formatted. If the buffer or the copy cannot be had, nothing is printed and the caller is not
// told.
void REDACursor_printReadWriteArea(struct REDACursor *cursor, const char *label, int indent) {
    if (cursor == nullptr || cursor->table == nullptr || cursor->table->readWriteType == nullptr)
        return;
    const REDAOrderedDataType *type = cursor->table->readWriteType;
    unsigned char *copy = nullptr;
    // A type of size 0 still asks for one byte, so the request is never for an empty buffer. The
    // copy keeps the type's alignment because its print function may read it as the type.
    if (!MOXOsapiHeap_allocateBufferAligned(&copy, type->size > 0 ? type->size : 1,
                                            type->alignment))
        return;
    // Optimistic only: a record being modified is skipped, never waited for.
    if (REDACursor_copyReadWriteArea(cursor, nullptr, copy, type->size, 0, 1))
        printArea(type, copy, label, indent);
    MOXOsapiHeap_freeBufferAligned(copy);
}

void REDACursor_printAdminArea(struct REDACursor *cursor, const char *label, int indent) {
    if (cursor == nullptr || cursor->table == nullptr)
        return;
    const REDARecordAdminArea *admin = currentAdminArea(cursor);
    if (admin == nullptr)
        return;
    if (!isCompact(label)) {
        REDAString_printIndent(indent);
        if (label != nullptr)
            REDAPrint_bare("%s: ", label);
    }
    // Each epoch is loaded atomically but on its own, so a writer can get in between and the
    // printed pair need not belong to one moment.
    REDAPrint_bare("tableEpoch = %d modificationEpoch = %d",
                   static_cast<int>(pavo::loadAcquire(admin->tableEpoch)),
                   static_cast<int>(pavo::loadAcquire(admin->modificationEpoch)));
}

void REDACursor_printTableStatus(struct REDACursor *cursor, int spaces) {
    if (cursor == nullptr)
        return;
    struct REDATableInfo *info = REDATableInfo_new(cursor->table);
    if (info == nullptr)
        return;
    REDATableInfo_print(info, spaces);
    REDATableInfo_delete(info);
}

// Returns 1 for a database without tables too, after printing just the heading; 0 means the cursor
// could not be obtained or started.
int REDADatabase_listTables(struct REDADatabase *database, struct REDAWorker *worker) {
    if (database == nullptr || worker == nullptr)
        return 0;
    // The cursor is the worker's own object, so it is finished at the end but not unbound, unlike
    // the local cursor of REDADatabase_listRecords.
    auto *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(worker, database->tableOfTablesCursors));
    if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr))
        return 0;
    REDAPrint_bare("List of Tables in Database\n");
    REDAPrint_bare("--------------------------\n");
    REDACursor_gotoTopFnc(cursor);
    for (int count = 1; REDACursor_gotoNextFnc(cursor); ++count) {
        REDATable *table = nullptr;
        // The key of such a record is a pointer to the table, not its name. Copying the bytes
        // assumes nothing about how the key is aligned.
        memcpy(&table, REDACursor_getKeyFnc(cursor), sizeof table);
        REDAPrint_bare("%d: %s\n", count, table != nullptr ? table->name : "");
    }
    REDACursor_finish(cursor);
    return 1;
}

// The table is chosen by reference when one is given, else looked up by name; with neither, the
// result is 0. A name given along with a reference serves only as the title.
int REDADatabase_listRecords(struct REDADatabase *database, const struct REDAWeakReference *table,
                             const char *name, int compact, int withAdminArea,
                             struct REDAWorker *worker) {
    if (database == nullptr || worker == nullptr)
        return 0;
    struct REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    if (table == nullptr) {
        if (name == nullptr || !REDADatabase_findTable(database, &found, name, worker))
            return 0;
        table = &found;
    }
    REDACursor cursor{};
    if (!REDADatabase_bindCursor(database, &cursor, table, worker))
        return 0;
    if (!REDACursor_startFnc(&cursor, nullptr)) {
        // Bound but not started: only the binding is undone here, while the normal exit finishes
        // the cursor first and then unbinds it.
        REDACursor_unbind(&cursor, worker);
        return 0;
    }
    const REDATable *t = cursor.table;
    const char *shown = name != nullptr ? name : t->name;
    if (!compact) {
        REDAPrint_bare("List of Records in Table \"%s\"\n", shown);
        REDAPrint_bare("%s", kDashes);
    }
    REDACursor_gotoTopFnc(&cursor);
    for (int count = 1; REDACursor_gotoNextFnc(&cursor); ++count) {
        // A compact row with both optional areas absent reads "|| 1 || key || n/a || n/a ||". The
        // n/a keeps the columns in place; a blank read-write column instead means that no copy of
        // the record could be taken.
        if (compact) {
            const char *c = MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL;
            REDAPrint_bare("|| %d || ", count);
            REDACursor_printKey(&cursor, c, 0);
            REDAPrint_bare(" || ");
            if (t->readOnlyType != nullptr)
                REDACursor_printReadOnlyArea(&cursor, c, 0);
            else
                REDAPrint_bare("n/a");
            REDAPrint_bare(" || ");
            if (t->readWriteType != nullptr)
                REDACursor_printReadWriteArea(&cursor, c, 0);
            else
                REDAPrint_bare("n/a");
            if (withAdminArea) {
                REDAPrint_bare(" || ");
                REDACursor_printAdminArea(&cursor, c, 0);
            }
            REDAPrint_bare(" ||\n");
            continue;
        }
        REDAPrint_bare("record %d:\n", count);
        REDAString_printIndent(1);
        REDAPrint_bare("key:\n");
        REDACursor_printKey(&cursor, nullptr, 2);
        REDAPrint_bare("\n");
        // The long form leaves out the whole section for an area the table does not have.
        if (t->readOnlyType != nullptr) {
            REDAString_printIndent(1);
            REDAPrint_bare("readOnlyArea:\n");
            REDACursor_printReadOnlyArea(&cursor, nullptr, 2);
            REDAPrint_bare("\n");
        }
        if (t->readWriteType != nullptr) {
            REDAString_printIndent(1);
            REDAPrint_bare("readWriteArea:\n");
            REDACursor_printReadWriteArea(&cursor, nullptr, 2);
            REDAPrint_bare("\n");
        }
        if (withAdminArea) {
            REDAString_printIndent(1);
            REDAPrint_bare("adminArea:\n");
            REDACursor_printAdminArea(&cursor, nullptr, 2);
            REDAPrint_bare("\n");
        }
    }
    if (!compact)
        REDAPrint_bare("%s", kDashes);
    REDACursor_finish(&cursor);
    REDACursor_unbind(&cursor, worker);
    return 1;
}

} // extern "C"
