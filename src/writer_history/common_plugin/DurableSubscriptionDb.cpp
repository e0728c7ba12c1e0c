// The rows of durable subscription state in the table DS<id>.
#include <cstdio>
#include <cstring>
#include <sql.h>
#include <sqlext.h>

#include "common_plugin/Common.h"
#include "log/WriterHistoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/writer_history_durableSubscription.h"

using namespace pavo::writer_history;

namespace {

using Manager = WriterHistoryDurableSubscriptionManager;
using DurSub = WriterHistoryDurableSubscription;
using State = WriterHistoryDurableSubscriptionVirtualWriter;

constexpr int kSqlCapacity = 1024;
constexpr int kNameCapacity = WRITER_HISTORY_DURABLE_SUBSCRIPTION_NAME_MAX;

int check(const Manager *self, int rc, int kind, void *handle, int noDataIsSuccess,
          const char *function, const char *action) {
    return WriterHistoryOdbcPlugin_handleODBCError(rc, kind, handle, self->odbcPlugin,
                                                   noDataIsSuccess, 1, function, action);
}

int checkStmt(const Manager *self, int rc, void *stmt, const char *function, const char *action) {
    return check(self, rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, function, action);
}

void rollback(Manager *self) {
    void *dbc = self->odbcPlugin->manualCommitHandle;
    WriterHistoryOdbcPlugin_handleODBCError(
        self->odbcPlugin->odbcDriver.transact(nullptr, dbc, SQL_ROLLBACK),
        WRITER_HISTORY_ODBC_HANDLE_CONNECTION, dbc, self->odbcPlugin, 0, 0,
        "WriterHistoryDurableSubscriptionManager_createStatement", "rollback transaction");
}

bool copyName(Manager *self, const char *name) {
    const size_t length = strnlen(name, kNameCapacity);
    if (length >= static_cast<size_t>(kNameCapacity)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_ss,
                               "can not copy durable subscription name: ", name);
        return false;
    }
    std::memcpy(self->nameBuffer, name, length + 1);
    self->nameParameterLength = SQL_NTS;
    return true;
}

// The GUID column holds four big-endian words, as the sample table's.
void copyGuid(Manager *self, const MIGRtpsGuid &guid) {
    static_assert(sizeof guid == sizeof self->guidBuffer);
    MIGRtpsGuid network{};
    MIGRtpsGuid_htoncopy(&network, &guid);
    std::memcpy(self->guidBuffer, &network, sizeof network);
    self->guidParameterLength = 16;
}

// Parameter and column bindings, each statement its own set. They are made
// again before every execution: the SQLite driver keeps the lengths it saw
// at the previous one.
struct Binder {
    Manager *self;
    void *stmt;
    const char *fn;

    int name(unsigned short n) const {
        return checkStmt(self,
                         self->odbcPlugin->odbcDriver.bindParameter(
                             stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kNameCapacity - 1,
                             0, self->nameBuffer, kNameCapacity, &self->nameParameterLength),
                         stmt, fn, "bind ds_name");
    }
    int guid(unsigned short n) const {
        return checkStmt(self,
                         self->odbcPlugin->odbcDriver.bindParameter(
                             stmt, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 0,
                             self->guidBuffer, 16, &self->guidParameterLength),
                         stmt, fn, "bind dw_virtual_guid parameter");
    }
    int sn(unsigned short n) const {
        return checkStmt(self,
                         self->odbcPlugin->odbcDriver.bindParameter(stmt, n, SQL_PARAM_INPUT,
                                                                    SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                                                    &self->snBuffer, 0, nullptr),
                         stmt, fn, "bind last_proto_ack_sn parameter");
    }
    int intervals(unsigned short n) const {
        const SQLULEN width = static_cast<SQLULEN>(
            self->intervalBufferCapacity > 0 ? self->intervalBufferCapacity : 1);
        return checkStmt(self,
                         self->odbcPlugin->odbcDriver.bindParameter(
                             stmt, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, width, 0,
                             self->intervalBuffer, self->intervalBufferCapacity,
                             &self->intervalParameterLength),
                         stmt, fn, "bind ack_sn_interval_list parameter");
    }
    int snColumn(unsigned short n) const {
        return checkStmt(self,
                         self->odbcPlugin->odbcDriver.bindCol(
                             stmt, n, SQL_C_SBIGINT, &self->snBuffer, 0, &self->snColumnLength),
                         stmt, fn, "bind last_proto_ack_sn column");
    }
    int intervalsColumn(unsigned short n) const {
        // The whole buffer, so that an over-long stored value shows as such.
        return checkStmt(
            self,
            self->odbcPlugin->odbcDriver.bindCol(stmt, n, SQL_C_BINARY, self->intervalBuffer,
                                                 static_cast<SQLLEN>(self->intervalBufferUnits) * 8,
                                                 &self->intervalColumnLength),
            stmt, fn, "bind ack_sn_interval_list column");
    }
    int guidColumn(unsigned short n) const {
        return checkStmt(self,
                         self->odbcPlugin->odbcDriver.bindCol(
                             stmt, n, SQL_C_BINARY, self->guidBuffer, 16, &self->guidColumnLength),
                         stmt, fn, "dw_virtual_guid column");
    }
    int nameColumn(unsigned short n) const {
        return checkStmt(self,
                         self->odbcPlugin->odbcDriver.bindCol(stmt, n, SQL_C_CHAR, self->nameBuffer,
                                                              kNameCapacity,
                                                              &self->nameColumnLength),
                         stmt, fn, "bind ds_name column");
    }
};

enum class Kind { Insert, Update, SelectOne, SelectStates, Delete, SelectNames };

void **statementOf(Manager *self, Kind kind) {
    switch (kind) {
    case Kind::Insert:
        return &self->insertDurSubStatement;
    case Kind::Update:
        return &self->updateDurSubStatement;
    case Kind::SelectOne:
        return &self->selectDurSubVirtualWriterStatement;
    case Kind::SelectStates:
        return &self->selectDurSubVirtualWritersStatement;
    case Kind::Delete:
        return &self->deleteDurSubStatement;
    case Kind::SelectNames:
        break;
    }
    return &self->selectAllDurSubStatement;
}

int bindAll(Manager *self, Kind kind, const char *fn) {
    const Binder b{self, *statementOf(self, kind), fn};
    switch (kind) {
    case Kind::Insert:
        return b.name(1) && b.guid(2) && b.sn(3) && b.intervals(4);
    case Kind::Update:
        return b.sn(1) && b.intervals(2) && b.name(3) && b.guid(4);
    case Kind::SelectOne:
        return b.name(1) && b.guid(2) && b.snColumn(1) && b.intervalsColumn(2);
    case Kind::SelectStates:
        return b.name(1) && b.snColumn(1) && b.intervalsColumn(2) && b.guidColumn(3);
    case Kind::Delete:
        return b.name(1);
    case Kind::SelectNames:
        return b.nameColumn(1);
    }
    return 0;
}

int prepare(Manager *self, Kind kind, const char *sqlFormat, const char *fragment1,
            const char *fragment2, const char *fn) {
    const DLDRIVEROdbc &odbc = self->odbcPlugin->odbcDriver;
    void *dbc = self->odbcPlugin->manualCommitHandle;
    char sql[kSqlCapacity];
    int n;
    if (fragment1 != nullptr) {
        n = std::snprintf(sql, sizeof sql, sqlFormat, fragment1, self->tableId, fragment2);
    } else {
        n = std::snprintf(sql, sizeof sql, sqlFormat, self->tableId);
    }
    if (n < 0 || n >= kSqlCapacity) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "sql string too long");
        return 0;
    }
    void **stmt = statementOf(self, kind);
    if (!check(self, odbc.allocStmt(dbc, stmt), WRITER_HISTORY_ODBC_HANDLE_CONNECTION, dbc, 0, fn,
               "allocate statement") ||
        !bindAll(self, kind, fn) ||
        !checkStmt(self, odbc.prepare(*stmt, reinterpret_cast<unsigned char *>(sql), SQL_NTS),
                   *stmt, fn, "prepare statement") ||
        !check(self, odbc.transact(nullptr, dbc, SQL_COMMIT), WRITER_HISTORY_ODBC_HANDLE_CONNECTION,
               dbc, 0, fn, "commit transaction")) {
        rollback(self);
        return 0;
    }
    return 1;
}

const char kSelectStates[] = "SELECT last_proto_ack_sn, ack_sn_interval_list %s FROM DS%s WHERE "
                             "ds_name = ? %s";

int execute(Manager *self, Kind kind, const char *fn, const char *action) {
    void *stmt = *statementOf(self, kind);
    return bindAll(self, kind, fn) &&
           checkStmt(self, self->odbcPlugin->odbcDriver.execute(stmt), stmt, fn, action);
}

void closeStatement(Manager *self, Kind kind, const char *fn, const char *action) {
    void *stmt = *statementOf(self, kind);
    checkStmt(self, self->odbcPlugin->odbcDriver.freeStmt(stmt, SQL_CLOSE), stmt, fn, action);
}

// 1 with a row, 0 at the end, -1 on failure.
int fetch(Manager *self, Kind kind, const char *fn, const char *action) {
    void *stmt = *statementOf(self, kind);
    const short rc = self->odbcPlugin->odbcDriver.fetch(stmt);
    if (!check(self, rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 1, fn, action)) {
        return -1;
    }
    return rc == SQL_NO_DATA ? 0 : 1;
}

// The interval records of the fetched column, refused when the driver cut
// the value or the length is not whole records.
int readStoredIntervals(Manager *self, REDASequenceNumberIntervalList *list) {
    REDASequenceNumberIntervalList_clear(list);
    const SQLLEN length = self->intervalColumnLength;
    if (length == SQL_NULL_DATA || length == 0) {
        return 1;
    }
    if (length < 0 || length > static_cast<SQLLEN>(self->intervalBufferUnits) * 8) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "truncated ack_sn_interval_list");
        return 0;
    }
    REDABuffer buffer{static_cast<int32_t>(length), self->intervalBuffer};
    return REDASequenceNumberIntervalList_fromBuffer(list, &buffer);
}

// Intervals as written: touching ones count as one record.
int storedRecordCount(REDASequenceNumberIntervalList *list) {
    int count = 0;
    Sn last{};
    for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
         i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
        if (count == 0 || !REDASequenceNumber_isNext(&last, &i->firstSn)) {
            ++count;
        }
        last = i->lastSn;
    }
    return count;
}

} // namespace

extern "C" {

int WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement(Manager *self) {
    return prepare(self, Kind::Insert,
                   "INSERT INTO DS%s "
                   "(ds_name,dw_virtual_guid,last_proto_ack_sn,ack_sn_interval_list) VALUES "
                   "(?,?,?,?)",
                   nullptr, nullptr,
                   "WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement");
}

int WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement(Manager *self) {
    return prepare(self, Kind::Update,
                   "UPDATE DS%s SET last_proto_ack_sn = ?,ack_sn_interval_list = ? WHERE ds_name "
                   "= ? AND dw_virtual_guid = ?",
                   nullptr, nullptr,
                   "WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement");
}

int WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(Manager *self,
                                                                                     int selector) {
    const char *fn =
        "WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement";
    return selector == 0
               ? prepare(self, Kind::SelectOne, kSelectStates, "", "AND dw_virtual_guid = ?", fn)
               : prepare(self, Kind::SelectStates, kSelectStates, ",dw_virtual_guid", "", fn);
}

int WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement(Manager *self) {
    return prepare(self, Kind::Delete, "DELETE FROM DS%s WHERE ds_name = ?", nullptr, nullptr,
                   "WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement");
}

int WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement(Manager *self) {
    return prepare(self, Kind::SelectNames, "SELECT DISTINCT ds_name FROM DS%s ", nullptr, nullptr,
                   "WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement");
}

void WriterHistoryDurableSubscriptionManager_dropStatements(Manager *self) {
    if (self->odbcPlugin == nullptr) {
        return;
    }
    const Kind order[] = {Kind::Insert,    Kind::Update,       Kind::Delete,
                          Kind::SelectOne, Kind::SelectStates, Kind::SelectNames};
    for (Kind k : order) {
        void **stmt = statementOf(self, k);
        if (*stmt != nullptr) {
            self->odbcPlugin->odbcDriver.freeStmt(*stmt, SQL_DROP);
            *stmt = nullptr;
        }
    }
}

int WriterHistoryDurableSubscriptionManager_persistDurSubState(Manager *self, DurSub *durSub,
                                                               State *state) {
    const char *fn = "WriterHistoryDurableSubscriptionManager_persistDurSubState";
    if (!copyName(self, durSub->name)) {
        return 0;
    }
    copyGuid(self, state->virtualGuid);
    REDABuffer buffer{0, self->intervalBuffer};
    if (self->intervalBufferCapacity > 0 &&
        !REDASequenceNumberIntervalList_toBuffer(&state->ackedIntervals, &buffer,
                                                 self->intervalBufferCapacity, 1, 1)) {
        return 0;
    }
    if (storedRecordCount(&state->ackedIntervals) * 16 > buffer.length) {
        // What is left out counts as not acknowledged when restored.
        WriterHistoryLog_warn(&MOX_LOG_ANY_FAILURE_s,
                              "store every acknowledged interval of a durable subscription");
    }
    self->intervalParameterLength = buffer.length == 0 ? SQL_NULL_DATA : buffer.length;
    self->snBuffer = snToInt64(state->protocolAckedSn);
    if (state->isPersisted) {
        return execute(self, Kind::Update, fn, "execute UPDATE stmt");
    }
    if (!execute(self, Kind::Insert, fn, "execute INSERT stmt")) {
        return 0;
    }
    state->isPersisted = 1;
    return 1;
}

int WriterHistoryDurableSubscriptionManager_restoreDurSubVirtualWriterState(Manager *self,
                                                                            DurSub *durSub,
                                                                            State *state) {
    const char *fn = "WriterHistoryDurableSubscriptionManager_restoreDurSubVirtualWriterState";
    if (!copyName(self, durSub->name)) {
        return 0;
    }
    copyGuid(self, state->virtualGuid);
    if (!execute(self, Kind::SelectOne, fn, "execute SELECT stmt")) {
        return 0;
    }
    self->snColumnLength = SQL_NULL_DATA;
    self->intervalColumnLength = SQL_NULL_DATA;
    const int row = fetch(self, Kind::SelectOne, fn, "fetch dur sub state");
    int ok = row >= 0;
    if (row == 1) {
        state->protocolAckedSn =
            self->snColumnLength == SQL_NULL_DATA ? kSnZero : snFromInt64(self->snBuffer);
        if (!readStoredIntervals(self, &state->ackedIntervals)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "restore dur sub state");
            REDASequenceNumberIntervalList_clear(&state->ackedIntervals);
            state->protocolAckedSn = kSnZero;
            ok = 0;
        } else {
            const REDASequenceNumberInterval protocol{{}, nullptr, kSnOne, state->protocolAckedSn,
                                                      0,  nullptr, 0,      {}};
            if (!WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
                    self, nullptr, state, 1, nullptr, &state->ackedIntervals) ||
                (!snLess(state->protocolAckedSn, kSnOne) &&
                 !WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
                     self, nullptr, state, 1, &protocol, nullptr))) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "update dur sub quorum");
                ok = 0;
            } else {
                state->isPersisted = 1;
            }
        }
    }
    closeStatement(self, Kind::SelectOne, fn, "close SELECT stmt");
    return ok;
}

int WriterHistoryDurableSubscriptionManager_restoreDurSubState(Manager *self, DurSub *durSub,
                                                               struct REDAWorker *worker) {
    const char *fn = "WriterHistoryDurableSubscriptionManager_restoreDurSubState";
    if (!copyName(self, durSub->name)) {
        return 0;
    }
    if (!execute(self, Kind::SelectStates, fn, "execute SELECT stmt")) {
        return 0;
    }
    for (;;) {
        self->guidColumnLength = SQL_NULL_DATA;
        const int row = fetch(self, Kind::SelectStates, fn, "fetch virtual writer state");
        if (row <= 0) {
            closeStatement(self, Kind::SelectStates, fn, "close SELECT stmt");
            return row == 0 ? 1 : 0;
        }
        if (self->guidColumnLength != 16) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "dw_virtual_guid column");
            continue;
        }
        MIGRtpsGuid guid;
        MIGRtpsGuid network{};
        std::memcpy(&network, self->guidBuffer, sizeof network);
        MIGRtpsGuid_ntohcopy(&guid, &network);
        int reason = 0;
        if (WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
                self, &reason, durSub, &guid, worker) == nullptr) {
            if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
                WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s,
                                           "durable subscription virtual writer");
                continue;
            }
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s,
                                   "durable subscription virtual writer");
            closeStatement(self, Kind::SelectStates, fn, "close SELECT stmt");
            return 0;
        }
        // The state's own restore used the shared buffers; the walk goes on
        // with this subscription's name.
        if (!copyName(self, durSub->name)) {
            closeStatement(self, Kind::SelectStates, fn, "close SELECT stmt");
            return 0;
        }
    }
}

int WriterHistoryDurableSubscriptionManager_syncDurSubWithDb(Manager *self) {
    const char *fn = "WriterHistoryDurableSubscriptionManager_syncDurSubWithDb";
    if (self->intervalBufferUnits <= 0 || self->odbcPlugin == nullptr) {
        return 1;
    }
    if (!execute(self, Kind::SelectNames, fn, "execute SELECT stmt")) {
        return 0;
    }
    // Names to forget, in the order fetched, in records of the pool linked
    // through their state list.
    REDAInlineList queue;
    REDAInlineList_initialize(&queue);
    int ok = 1;
    for (;;) {
        self->nameColumnLength = SQL_NULL_DATA;
        const int row = fetch(self, Kind::SelectNames, fn, "fetch dur sub");
        if (row < 0) {
            ok = 0;
            break;
        }
        if (row == 0) {
            break;
        }
        if (self->nameColumnLength == SQL_NULL_DATA || self->nameColumnLength < 0 ||
            self->nameColumnLength >= kNameCapacity) {
            // A name cut by the buffer could match another one's rows.
            WriterHistoryLog_warn(&MOX_LOG_ANY_FAILURE_s, "fetch dur sub");
            continue;
        }
        if (WriterHistoryDurableSubscriptionManager_findDurSub(self, self->nameBuffer) != nullptr) {
            continue;
        }
        auto *temp = static_cast<DurSub *>(REDAFastBufferPool_getBufferWithSize(
            self->durSubPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
        if (temp == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_GET_FAILURE_s, "durable subscription");
            ok = 0;
            break;
        }
        *temp = DurSub{};
        std::memcpy(temp->name, self->nameBuffer, sizeof temp->name);
        temp->name[kNameCapacity - 1] = '\0';
        REDAInlineList_initialize(&temp->virtualWriterStateList);
        REDAInlineList_addNodeToBackEA(&queue, &temp->virtualWriterStateList.sentinel);
    }
    closeStatement(self, Kind::SelectNames, fn, "close SELECT stmt");
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&queue)) != nullptr) {
        REDAInlineList_removeNodeEA(&queue, n);
        DurSub *temp = reinterpret_cast<DurSub *>(reinterpret_cast<char *>(n) -
                                                  offsetof(DurSub, virtualWriterStateList));
        if (ok && !(copyName(self, temp->name) &&
                    execute(self, Kind::Delete, fn, "execute DELETE stmt"))) {
            ok = 0;
        }
        REDAFastBufferPool_returnBuffer(self->durSubPool, temp);
    }
    return ok;
}

} // extern "C"
