// The remote reader manager of a writer history.
#include <cstdio>
#include <cstring>
#include <sql.h>
#include <sqlext.h>

#include "common_plugin/AckStateWalk.h"
#include "common_plugin/Common.h"
#include "common_plugin/ManagerRecords.h"
#include "log/WriterHistoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/writer_history_remoteReader.h"

using namespace pavo::writer_history;

namespace {

using Manager = WriterHistoryRemoteReaderManager;
using Reader = WriterHistoryRemoteReader;
using State = WriterHistoryRemoteReaderVirtualWriter;
using VirtualWriter = WriterHistoryVirtualWriter;

// Steps back from the node embedded in a virtual writer to the virtual writer itself, so the node
// must really be an appAckChangedNode; a null node must not be passed.
VirtualWriter *appAckChangedOf(REDAInlineListNode *node) {
    return reinterpret_cast<VirtualWriter *>(reinterpret_cast<char *>(node) -
                                             offsetof(VirtualWriter, appAckChangedNode));
}

// Size of the buffer the select statement is built in, terminator included; a longer text is
// refused, not cut.
constexpr int kSqlCapacity = 1024;
// Each value is a separate bit, so descriptionsCreated can hold any mix of them. With 1 and 2 set
// it is 3, and the delete then frees just those two descriptions.
enum : int {
    kAppAckDescription = 1,
    kRemoteDescription = 2,
    kReaderVirtualWriterDescription = 4,
    kIntervalDescription = 8,
};

Reader *readerOf(REDASkiplistNode *node) {
    return recordOf<Reader>(node);
}

// The key carries only the GUID, which is all the comparison reads. Both reader lists use that
// comparison, so this lookup serves either of them.
REDASkiplistNode *findReaderNode(const REDASkiplist *list, const MIGRtpsGuid &guid) {
    Reader key{};
    key.guid = guid;
    return skiplistFind(list, &key);
}

// Running out of virtual writer instances is logged as an exception, since it can happen under
// load; any other cause is logged as fatal.
void logStateFailure(int failReason) {
    if (failReason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
        WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "remote reader virtual writer");
    } else {
        WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "remote reader virtual writer");
    }
}

bool isOwn(const Manager *self, const MIGRtpsGuid &guid) {
    return guidEqual(guid, self->ownVirtualGuid);
}

// Every virtual writer of the list is marked for recomputation: a reader
// joined or left, so every intersection may change.
void markEveryVirtualWriter(Manager *self) {
    // The name must be qualified, because the one-argument function here hides the shared one.
    pavo::writer_history::markEveryVirtualWriter(self->virtualWriterList,
                                                 WriterHistoryVirtualWriterList_markAppAckChanged);
}

// Keeps the changed reader with the lowest GUID, the order appAckReaderList is walked in. With
// GUIDs 10, 20 and 30, a change at 20 and then one at 10 moves the start to 10, while a later
// change at 30 leaves it there.
void becomeFirstChanged(Manager *self, Reader *reader) {
    pavo::writer_history::becomeFirstChanged(
        self->firstChangedAppAckReader, reader,
        [](const Reader *a, const Reader *b) { return compareGuid(a->guid, b->guid) < 0; });
}

// Each interval list of the manager and of its states draws on the same description and pool, so
// the lists have to be finalized before those two are deleted.
bool initIntervals(Manager *self, REDASequenceNumberIntervalList *list) {
    return pavo::writer_history::initIntervals(list, &self->snIntervalListDescription,
                                               self->snIntervalPool);
}

// The entry's intervals, clipped to [1, highest]; inverted ones are dropped.
int collectEntryIntervals(Manager *self, REDASequenceNumberIntervalList *out,
                          MIGRtpsAppAckPerVirtualWriter *entry, const Sn &highest,
                          REDAWorker *worker) {
    (void)self;
    // The output is a scratch list used for message after message, so what the last one left must
    // go first.
    REDASequenceNumberIntervalList_clear(out);
    for (REDASequenceNumberInterval *i =
             MIGRtpsAppAckPerVirtualWriter_getFirstInterval(entry, worker);
         i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(entry, worker)) {
        // The bounds are clipped in copies, so the entry itself stays as received. With highest 6,
        // [0,9] becomes [1,6], and [8,9] becomes [8,6], which is inverted and skipped. With
        // highest 0 nothing is left.
        Sn first = i->firstSn;
        Sn last = i->lastSn;
        if (snLess(first, kSnOne)) {
            first = kSnOne;
        }
        if (snLess(highest, last)) {
            last = highest;
        }
        if (snLess(last, first)) {
            continue;
        }
        if (!REDASequenceNumberIntervalList_assertInterval(out, nullptr, &first, &last, nullptr,
                                                           nullptr)) {
            // The output may be partly filled at this point, so the caller has to give up the
            // whole entry.
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "sequence number interval");
            return 0;
        }
    }
    return 1;
}

// Checks the result of a call on a statement handle. With noDataIsSuccess set, a fetch that finds
// no row is not treated as an error, so the caller must still look at rc before it reads a column.
int checkOdbc(const Manager *self, int rc, void *stmt, int noDataIsSuccess, const char *action) {
    return WriterHistoryOdbcPlugin_handleODBCError(
        rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, self->odbcPlugin, noDataIsSuccess, 1,
        "WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo", action);
}

} // namespace

extern "C" {

// This order is also the walking order of the app-ack recomputation, so it has to agree with the
// comparison in becomeFirstChanged; otherwise a walk could start after a changed reader.
int WriterHistoryRemoteReader_compare(const void *a, const void *b) {
    return compareGuid(static_cast<const Reader *>(a)->guid, static_cast<const Reader *>(b)->guid);
}

// Only virtualGuid is compared, which lets findState search with a key that has nothing else
// filled in.
int WriterHistoryRemoteReaderVirtualWriter_compare(const void *a, const void *b) {
    return compareGuid(static_cast<const State *>(a)->virtualGuid,
                       static_cast<const State *>(b)->virtualGuid);
}

// Prepares once the query refreshRemoteReaderInfo runs many times. Parameters and result column
// are bound to fields of the manager, so a later run only writes the fields, executes and fetches.
// On failure an allocated statement stays in the manager, and its delete drops it.
int WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement(Manager *self) {
    const char *fn = "WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement";
    const DLDRIVEROdbc &odbc = self->odbcPlugin->odbcDriver;
    void *dbc = self->odbcPlugin->manualCommitHandle;
    // The error is looked up on the connection handle, because there is no statement handle until
    // this call succeeds.
    if (!WriterHistoryOdbcPlugin_handleODBCError(
            odbc.allocStmt(dbc, &self->getSnFromVirtualInfoStatement),
            WRITER_HISTORY_ODBC_HANDLE_CONNECTION, dbc, self->odbcPlugin, 0, 1, fn,
            "allocate statement")) {
        return 0;
    }
    char sql[kSqlCapacity];
    // A table name cannot be a bound parameter, so tableId becomes part of the text; the manager's
    // new checks it with isValidTableId before calling here. The GUID and the sequence number are
    // bound instead.
    const int n = std::snprintf(
        sql, sizeof sql, "SELECT sn FROM WS%s WHERE virtual_guid=? AND virtual_sn > ? LIMIT 1",
        self->tableId);
    // snprintf returns the length the whole text would have had, so a result of 1024 or more means
    // it was cut.
    if (n < 0 || n >= kSqlCapacity) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "string too long");
        return 0;
    }
    void *stmt = self->getSnFromVirtualInfoStatement;
    auto check = [&](int rc, const char *action) {
        return WriterHistoryOdbcPlugin_handleODBCError(rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT,
                                                       stmt, self->odbcPlugin, 0, 1, fn, action);
    };
    // The driver keeps these addresses and reads or writes them at execute and fetch, so the
    // manager must not move while the statement exists. The chain stops at the first call that
    // fails.
    return check(odbc.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 0, 0,
                                    self->virtualGuidParameter, 16,
                                    &self->virtualGuidParameterLength),
                 "bind virtual_guid parameter") &&
           check(odbc.bindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                    &self->virtualSnParameter, 0, nullptr),
                 "bind virtual_sn parameter") &&
           check(odbc.bindCol(stmt, 1, SQL_C_SBIGINT, &self->snColumn, 0, &self->snColumnIndicator),
                 "bind sn column") &&
           check(odbc.prepare(stmt, reinterpret_cast<unsigned char *>(sql), SQL_NTS),
                 "prepare statement");
}

// Builds the manager step by step; each failure after the allocation hands the partly built
// manager to its delete. The list, tableId, odbcPlugin and nextSn are kept as pointers and must
// outlive the manager, while the own GUID is copied. nextSn is read afresh at each refresh, so it
// follows the writer.
struct WriterHistoryRemoteReaderManager *
WriterHistoryRemoteReaderManager_new(const struct WriterHistoryRemoteReaderManagerLimits *limits,
                                     struct WriterHistoryVirtualWriterList *list,
                                     const char *tableId, const struct MIGRtpsGuid *ownVirtualGuid,
                                     struct WriterHistoryOdbcDatabaseConnection *odbcPlugin,
                                     const struct REDASequenceNumber *nextSn) {
    Manager *self = nullptr;
    // Bits are later ORed into descriptionsCreated without setting it first, so the construction
    // counts on the allocation handing out zeroed memory.
    if (!MOXOsapiHeap_allocateStructure(&self, struct WriterHistoryRemoteReaderManager)) {
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "remote reader manager");
        return nullptr;
    }
    self->virtualWriterList = list;
    self->tableId = tableId;
    self->odbcPlugin = odbcPlugin;
    if (ownVirtualGuid != nullptr) {
        self->ownVirtualGuid = *ownVirtualGuid;
    }
    self->nextSn = nextSn;
    self->virtualGuidParameterLength = 16;
    // By default refreshRemoteReaderInfo leaves the writer's own virtual writer out of the minimum
    // it computes.
    self->skipOwnVirtualWriter = 1;

    // Logs, tears down what exists so far and yields nullptr, so that each failing step can return
    // its result directly.
    auto fail = [self](const MOXLogMessage *message, const char *what) {
        WriterHistoryLog_fatal(message, what);
        WriterHistoryRemoteReaderManager_delete(self);
        return nullptr;
    };
    if (!newDescription(&self->remoteReaderListDescription,
                        optimumLevel(limits->maxRemoteReaders, 1048576), self->descriptionsCreated,
                        kRemoteDescription)) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "remote reader list description");
    }
    if (!REDASkiplist_init(&self->remoteReaderList, &self->remoteReaderListDescription,
                           WriterHistoryRemoteReader_compare, nullptr, 0, 0)) {
        return fail(&MOX_LOG_INIT_FAILURE_s, "remote reader list");
    }
    // The pool is bounded by maxRemoteReaders; once it is used up, assertRemoteReader reports that
    // it is out of instances.
    self->remoteReaderPool = newPool(sizeof(Reader), 2, limits->maxRemoteReaders, true,
                                     "struct WriterHistoryRemoteReader");
    if (self->remoteReaderPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "remote reader pool");
    }
    if (!newDescription(&self->appAckReaderListDescription,
                        optimumLevel(limits->maxAppAckRemoteReaders, 1048576),
                        self->descriptionsCreated, kAppAckDescription)) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "AppAck remote reader list description");
    }
    if (!REDASkiplist_init(&self->appAckReaderList, &self->appAckReaderListDescription,
                           WriterHistoryRemoteReader_compare, nullptr, 0, 0)) {
        return fail(&MOX_LOG_INIT_FAILURE_s, "AppAck remote reader list");
    }
    if (!newDescription(&self->readerVirtualWriterListDescription,
                        optimumLevel(limits->maxVirtualWriters, 65536), self->descriptionsCreated,
                        kReaderVirtualWriterDescription)) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "remote reader virtual writer list description");
    }
    self->readerVirtualWriterPool =
        newPool(sizeof(State), 2, -1, true, "struct WriterHistoryRemoteReaderVirtualWriter");
    if (self->readerVirtualWriterPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "remote reader virtual writer pool");
    }
    self->snIntervalPool = newIntervalPool(2);
    if (self->snIntervalPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "sequence number interval pool");
    }
    if (!newDescription(&self->snIntervalListDescription, optimumLevel(limits->maxSamples),
                        self->descriptionsCreated, kIntervalDescription)) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "sn interval list description");
    }
    // These three lists are working space for updateRemoteReaderAppAckState and keep nothing
    // between calls that later calls rely on.
    REDASequenceNumberIntervalList *scratch[] = {&self->newAckIntervals, &self->messageIntervals,
                                                 &self->unionIntervals};
    for (REDASequenceNumberIntervalList *l : scratch) {
        if (!initIntervals(self, l)) {
            return fail(&MOX_LOG_INIT_FAILURE_s, "sequence number interval list");
        }
    }
    // Without a database no statement is needed, and refreshRemoteReaderInfo looks in the virtual
    // samples in memory. The table id is tested first, so an invalid one never reaches the SQL
    // text.
    if (odbcPlugin != nullptr &&
        (!WriterHistoryOdbcPlugin_isValidTableId(tableId) ||
         !WriterHistoryRemoteReaderManager_createGetSnFromVirtualInfoStatement(self))) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "create database stmt");
    }
    return self;
}

// Accepts nullptr and a manager whose construction stopped half way. Records go first, then lists,
// descriptions and pools, since each depends on the ones after it. Removing readers still marks
// virtual writers, so the virtual writer list must exist until this returns.
void WriterHistoryRemoteReaderManager_delete(struct WriterHistoryRemoteReaderManager *self) {
    if (self == nullptr) {
        return;
    }
    // Removal is forced, whatever the reference counts: the drain goes on until the list is empty,
    // so a reader left in it would keep the loop running forever.
    drainList(&self->remoteReaderList, [self](REDASkiplistNode *node) {
        WriterHistoryRemoteReaderManager_removeRemoteReader(self, nullptr, readerOf(node), 1);
    });
    REDASequenceNumberIntervalList_finalize(&self->newAckIntervals);
    REDASequenceNumberIntervalList_finalize(&self->messageIntervals);
    REDASequenceNumberIntervalList_finalize(&self->unionIntervals);
    // Its nodes are gone already, as removing a reader takes it off both lists.
    REDASkiplist_finalize(&self->appAckReaderList);
    deleteDescriptions(
        self->descriptionsCreated,
        {{kAppAckDescription, &self->appAckReaderListDescription},
         {kRemoteDescription, &self->remoteReaderListDescription},
         {kReaderVirtualWriterDescription, &self->readerVirtualWriterListDescription},
         {kIntervalDescription, &self->snIntervalListDescription}});
    REDAFastBufferPool_delete(self->remoteReaderPool);
    REDAFastBufferPool_delete(self->readerVirtualWriterPool);
    REDAFastBufferPool_delete(self->snIntervalPool);
    // The handle is null when there is no database or the allocation failed, and in the first case
    // odbcPlugin must not be followed.
    if (self->getSnFromVirtualInfoStatement != nullptr) {
        self->odbcPlugin->odbcDriver.freeStmt(self->getSnFromVirtualInfoStatement, SQL_DROP);
    }
    MOXOsapiHeap_freeStructure(self);
}

// Finds the reader by GUID or creates it. Each successful call adds one reference, which
// removeRemoteReader gives back. For a reader already known, the subscription name passed is
// ignored and its app-ack kind stays as it was.
struct WriterHistoryRemoteReader *WriterHistoryRemoteReaderManager_assertRemoteReader(
    struct WriterHistoryRemoteReaderManager *self, int *failReason, int *alreadyExisted,
    const struct MIGRtpsGuid *readerGuid, const char *durableSubscriptionName, int isAppAck) {
    // Either output may be null; local variables then take the values, and the rest of the code
    // can write through the references without testing.
    int reasonStore = 0, existedStore = 0;
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    int &existed = alreadyExisted != nullptr ? *alreadyExisted : existedStore;
    // Failure is the starting value, so the early returns below report an error unless they set a
    // more exact reason.
    reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    existed = 0;
    Reader *reader = readerOf(findReaderNode(&self->remoteReaderList, *readerGuid));
    if (reader != nullptr) {
        existed = 1;
        reader->refCount += 1;
        // A refresh that fails is only logged: the reader is valid and keeps the sequence number
        // it had.
        if (isAppAck &&
            !WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(self, reader, nullptr)) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "refresh remote reader info from database");
        }
        reason = PAVO_WRITER_HISTORY_RETCODE_OK;
        return reader;
    }
    reader = static_cast<Reader *>(REDAFastBufferPool_getBufferWithSize(
        self->remoteReaderPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
    if (reader == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_s, "exceeded max remote readers");
        reason = PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
        return nullptr;
    }
    *reader = Reader{};
    // Pool buffers are reused, so the record was reset as a whole. This also leaves its state list
    // not initialized, which later tells lookups and the drain that there is nothing in it.
    reader->guid = *readerGuid;
    reader->isAppAck = isAppAck ? 1 : 0;
    reader->refCount = 1;
    // Sequence numbers start at 1, so a new reader counts as having acknowledged nothing at either
    // level.
    reader->firstNonAppAckedSn = kSnOne;
    reader->firstUnackedSn = kSnOne;
    if (durableSubscriptionName != nullptr) {
        // The reader is not in a list yet, so giving back its buffer is the whole cleanup.
        if (!copyDurSubName(reader->durableSubscriptionName, durableSubscriptionName)) {
            REDAFastBufferPool_returnBuffer(self->remoteReaderPool, reader);
            return nullptr;
        }
        reader->hasDurableSubscription = 1;
    }
    // On failure insertRecord has already returned the buffer to the pool, so the reader must not
    // be touched or returned again.
    if (!insertRecord(&self->remoteReaderList, self->remoteReaderPool, reader, "remote reader")) {
        return nullptr;
    }
    // A reader with application acknowledgement is kept in a second list as well, and only it gets
    // a state list. The same record sits in both lists, so it may go back to its pool only after
    // it has left both.
    if (reader->isAppAck) {
        becomeFirstChanged(self, reader);
        markEveryVirtualWriter(self);
        int dup = 0;
        if (REDASkiplist_assertNodeEA(&self->appAckReaderList, &dup, reader, 0, 0) == nullptr ||
            dup) {
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "AppAck remote reader");
            // The reader is already in the main list, so a forced removal undoes it from there; it
            // also copes with a reader that never got into the app-ack list.
            WriterHistoryRemoteReaderManager_removeRemoteReader(self, nullptr, reader, 1);
            return nullptr;
        }
        if (!REDASkiplist_init(&reader->virtualWriterStateList,
                               &self->readerVirtualWriterListDescription,
                               WriterHistoryRemoteReaderVirtualWriter_compare, nullptr, 0, 0)) {
            WriterHistoryLog_fatal(&MOX_LOG_INIT_FAILURE_s,
                                   "AppAck remote reader virtual writer list");
            WriterHistoryRemoteReaderManager_removeRemoteReader(self, nullptr, reader, 1);
            return nullptr;
        }
        // The reader has no states yet. If another virtual writer exists, the refresh stops there
        // and the value stays 1; if there is none besides the own one, it becomes *nextSn.
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(self, reader, nullptr)) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "refresh remote reader info from database");
        }
    }
    reason = PAVO_WRITER_HISTORY_RETCODE_OK;
    return reader;
}

// Gives back one reference and removes the reader when none is left, or at once with force. The
// reader is given directly, or by GUID when reader is nullptr; an unknown GUID does nothing. After
// a real removal, pointers to the reader and its states are invalid.
void WriterHistoryRemoteReaderManager_removeRemoteReader(
    struct WriterHistoryRemoteReaderManager *self, const struct MIGRtpsGuid *readerGuid,
    struct WriterHistoryRemoteReader *reader, int force) {
    if (reader == nullptr) {
        reader = readerOf(findReaderNode(&self->remoteReaderList, *readerGuid));
        if (reader == nullptr) {
            return;
        }
    }
    // With two references the first call only lowers the count to 1 and the second removes the
    // reader; with force the first call removes it.
    reader->refCount -= 1;
    if (reader->refCount > 0 && !force) {
        return;
    }
    if (reader->isAppAck) {
        // The states go first, because their interval lists and buffers belong to the manager's
        // pools and would be lost with the reader. Nothing happens when the state list was never
        // initialized.
        drainList(&reader->virtualWriterStateList, [self, reader](REDASkiplistNode *node) {
            WriterHistoryRemoteReaderManager_removeRemoteReaderVirtualWriter(self, reader,
                                                                             recordOf<State>(node));
        });
        // The node is needed, not just the reader, because its neighbours decide where the next
        // walk starts.
        REDASkiplistNode *own = findReaderNode(&self->appAckReaderList, reader->guid);
        // Reached when assertRemoteReader could not put the reader in this list. The pointer is
        // cleared so that it does not refer to a buffer about to go back to the pool.
        if (own == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "update remote reader state");
            if (self->firstChangedAppAckReader == reader) {
                self->firstChangedAppAckReader = nullptr;
            }
        } else {
            // Prefixes stored after the removed reader still include it. With readers A, B, C and
            // no change pending, removing B makes C the start and removing C makes B the start. If
            // A is already the start, it stays, as its walk passes the rest anyway. Removing the
            // only reader gives nullptr.
            if (self->firstChangedAppAckReader == nullptr ||
                compareGuid(self->firstChangedAppAckReader->guid, reader->guid) >= 0) {
                // The recomputation restarts where the reader was; without a
                // successor it starts at the new last reader.
                self->firstChangedAppAckReader =
                    successorOrPrevious<Reader>(&self->appAckReaderList, own);
            }
            // Comes after the neighbours were read, since deleting the node ends the use of its
            // links.
            removeRecord(&self->appAckReaderList, reader);
        }
        // Draining the states marked only the virtual writers this reader had a state for; the
        // others were limited by the reader too.
        markEveryVirtualWriter(self);
    }
    // The list finds the record by its GUID, so it has to leave the list before its buffer goes
    // back to the pool.
    removeRecord(&self->remoteReaderList, reader);
    REDAFastBufferPool_returnBuffer(self->remoteReaderPool, reader);
}

// With appAckOnly a reader that exists but does not use application acknowledgement is not found.
// The reference count does not change.
struct WriterHistoryRemoteReader *
WriterHistoryRemoteReaderManager_findRemoteReader(struct WriterHistoryRemoteReaderManager *self,
                                                  const struct MIGRtpsGuid *readerGuid,
                                                  int appAckOnly) {
    return readerOf(findReaderNode(appAckOnly ? &self->appAckReaderList : &self->remoteReaderList,
                                   *readerGuid));
}

// Counts readers of both kinds, because app-ack readers are in this list too.
int WriterHistoryRemoteReaderManager_getRemoteReaderCount(
    struct WriterHistoryRemoteReaderManager *self) {
    return self->remoteReaderList.count;
}

int WriterHistoryRemoteReaderManager_getAppAckRemoteReaderCount(
    struct WriterHistoryRemoteReaderManager *self) {
    return self->appAckReaderList.count;
}

// Starts a walk in GUID order and stores its place in the manager. There is one cursor per
// manager, so starting a second walk inside the first disturbs it.
struct WriterHistoryRemoteReader *WriterHistoryVirtualWriterList_getFirstAppAckRemoteReader(
    struct WriterHistoryRemoteReaderManager *self) {
    return walkFirst<Reader>(self->appAckReaderCursor, &self->appAckReaderList);
}

// Once the end is reached the cursor is null, and further calls keep returning nullptr until a new
// walk starts.
struct WriterHistoryRemoteReader *WriterHistoryVirtualWriterList_getNextAppAckRemoteReader(
    struct WriterHistoryRemoteReaderManager *self) {
    return walkNext<Reader>(self->appAckReaderCursor);
}

struct WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReader_findVirtualWriter(struct WriterHistoryRemoteReader *reader,
                                            const struct MIGRtpsGuid *virtualGuid) {
    // Readers without application acknowledgement have no initialized state list, so for them the
    // answer is nullptr without a search.
    if (!skiplistInitialized(&reader->virtualWriterStateList)) {
        return nullptr;
    }
    return findState<State>(&reader->virtualWriterStateList, *virtualGuid);
}

// Finds or creates the reader's state for a virtual writer, and has the virtual writer list assert
// that writer too. The outcome is all or nothing: on failure the reader is left without a new
// state and failReason tells why.
struct WriterHistoryRemoteReaderVirtualWriter *
WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(
    struct WriterHistoryRemoteReaderManager *self, int *failReason,
    struct WriterHistoryRemoteReader *reader, const struct MIGRtpsGuid *virtualGuid,
    struct REDAWorker *worker) {
    int reasonStore = 0;
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    State *state = WriterHistoryRemoteReader_findVirtualWriter(reader, virtualGuid);
    if (state != nullptr) {
        reason = PAVO_WRITER_HISTORY_RETCODE_OK;
        return state;
    }
    // Only an app-ack reader can hold states; for others the call fails with the general error
    // already set.
    if (!skiplistInitialized(&reader->virtualWriterStateList)) {
        return nullptr;
    }
    state = static_cast<State *>(REDAFastBufferPool_getBufferWithSize(
        self->readerVirtualWriterPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
    if (state == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_GET_FAILURE_s, "remote reader virtual writer");
        return nullptr;
    }
    *state = State{};
    state->virtualGuid = *virtualGuid;
    // A failed insertion returns the buffer itself, so undo is needed only from here on.
    if (!insertRecord(&reader->virtualWriterStateList, self->readerVirtualWriterPool, state,
                      "remote reader")) {
        return nullptr;
    }
    // Takes the steps back in order: the intervals return to their pool, the state leaves the list
    // while its key is still intact, and then its buffer is given back.
    auto undo = [&]() {
        REDASequenceNumberIntervalList_finalize(&state->appAckedIntervals);
        REDASequenceNumberIntervalList_finalize(&state->prefixAppAckedIntervals);
        removeRecord(&reader->virtualWriterStateList, state);
        REDAFastBufferPool_returnBuffer(self->readerVirtualWriterPool, state);
        return nullptr;
    };
    if (!initIntervals(self, &state->appAckedIntervals) ||
        !initIntervals(self, &state->prefixAppAckedIntervals)) {
        WriterHistoryLog_fatal(&MOX_LOG_INIT_FAILURE_s, "sequence number interval list");
        return undo();
    }
    // The list writes its own reason, so running out of instances reaches the caller and can be
    // told apart from other failures.
    state->virtualWriter =
        assertStateVirtualWriter(self->virtualWriterList, reason, virtualGuid, worker);
    if (state->virtualWriter == nullptr) {
        return undo();
    }
    reason = PAVO_WRITER_HISTORY_RETCODE_OK;
    return state;
}

// The state must belong to this reader; the pointer is invalid afterwards. It does not change
// firstChangedAppAckReader, which is left to the caller.
void WriterHistoryRemoteReaderManager_removeRemoteReaderVirtualWriter(
    struct WriterHistoryRemoteReaderManager *self, struct WriterHistoryRemoteReader *reader,
    struct WriterHistoryRemoteReaderVirtualWriter *state) {
    REDASequenceNumberIntervalList_finalize(&state->appAckedIntervals);
    REDASequenceNumberIntervalList_finalize(&state->prefixAppAckedIntervals);
    // One reader's intervals drop out of what all readers acknowledged, so the result for this
    // virtual writer has to be computed again.
    if (state->virtualWriter != nullptr) {
        WriterHistoryVirtualWriterList_markAppAckChanged(self->virtualWriterList,
                                                         state->virtualWriter);
    }
    removeRecord(&reader->virtualWriterStateList, state);
    REDAFastBufferPool_returnBuffer(self->readerVirtualWriterPool, state);
}

// Moves the protocol-level acknowledgement forward and never back; an older or repeated value
// changes nothing. The optional outputs tell whether it moved and which sequence numbers are newly
// acknowledged.
void WriterHistoryRemoteReader_updateProtocolAckState(
    struct WriterHistoryRemoteReader *reader, int *advanced,
    struct REDASequenceNumberInterval *ackedInterval,
    const struct REDASequenceNumber *firstUnackedSn) {
    // The old value is copied, because it is still needed as the start of the interval once the
    // field is overwritten. From 5 to 9 the newly acknowledged interval is [5,8].
    const Sn p = reader->firstUnackedSn;
    if (snLess(p, *firstUnackedSn)) {
        reader->firstUnackedSn = *firstUnackedSn;
        if (advanced != nullptr) {
            *advanced = 1;
        }
        if (ackedInterval != nullptr) {
            ackedInterval->firstSn = p;
            ackedInterval->lastSn = snMinusOne(*firstUnackedSn);
        }
        return;
    }
    if (advanced != nullptr) {
        *advanced = 0;
    }
    // Nothing new is reported as an inverted interval: with 5 as the current value it is [5,4],
    // which callers must read as empty.
    if (ackedInterval != nullptr) {
        ackedInterval->firstSn = p;
        ackedInterval->lastSn = snMinusOne(p);
    }
}

// Merges one virtual writer's entry of an application acknowledgement into the reader's state. It
// returns 0 on failure and 1 also for an entry it ignores. The list handed out through
// newAckIntervalsOut is the manager's scratch list, good only until the next such call. What all
// readers acknowledged changes only in updateAppAckState.
int WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(
    struct WriterHistoryRemoteReaderManager *self,
    struct REDASequenceNumberIntervalList **newAckIntervalsOut,
    struct WriterHistoryRemoteReader *reader, const struct MIGRtpsGuid *readerGuid,
    struct MIGRtpsAppAckPerVirtualWriter *entry, struct REDAWorker *worker) {
    // Set before anything can return, so an ignored or failed entry leaves the caller with
    // nullptr.
    if (newAckIntervalsOut != nullptr) {
        *newAckIntervalsOut = nullptr;
    }
    if (reader == nullptr) {
        // Searches only the app-ack readers, so a reader of the other kind counts as not found.
        reader = readerOf(findReaderNode(&self->appAckReaderList, *readerGuid));
        if (reader == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_GET_FAILURE_s, "remote reader");
            return 0;
        }
    }
    const MIGRtpsGuid &g = entry->virtualWriterGuid;
    // A reader names only virtual writers the history announced: an unknown
    // one would use up the virtual writers for nothing.
    VirtualWriter *vw =
        WriterHistoryVirtualWriterList_findVirtualWriter(self->virtualWriterList, &g);
    if (vw == nullptr) {
        WriterHistoryLog_warn(&MOX_LOG_ANY_FAILURE_s,
                              "application acknowledgement for an unknown virtual writer");
        return 1;
    }
    int reason = 0;
    State *state = WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(
        self, &reason, reader, &g, worker);
    if (state == nullptr) {
        logStateFailure(reason);
        // Without room for another virtual writer the entry is dropped but the call succeeds;
        // other causes are errors.
        return reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES ? 1 : 0;
    }
    // Clipping to the highest virtual sequence number keeps a reader from acknowledging samples
    // that do not exist yet: with highest 10, [1,50] counts as [1,10].
    if (!collectEntryIntervals(self, &self->messageIntervals, entry, vw->highestVirtualSn,
                               worker)) {
        return 0;
    }
    // The cap: the state after the merge holds at most so many intervals.
    if (!intervalListCopy(&self->unionIntervals, &state->appAckedIntervals) ||
        !REDASequenceNumberIntervalList_merge(&self->unionIntervals, nullptr,
                                              &self->messageIntervals)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
        return 0;
    }
    // The count is taken on a trial union, so an entry over the cap leaves the state as it was.
    // The union counts, not the message: [1,3] and [7,9] merged with [2,8] give the single
    // interval [1,9].
    if (REDASequenceNumberIntervalList_getIntervalCount(&self->unionIntervals) >
        WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS) {
        WriterHistoryLog_warn(&MOX_LOG_ANY_FAILURE_s,
                              "application acknowledgement with too many intervals");
        return 1;
    }
    WriterHistoryVirtualWriterList_markAppAckChanged(self->virtualWriterList, state->virtualWriter);
    if (newAckIntervalsOut != nullptr) {
        // Must run before the merge into the state, or the difference would always be empty. A
        // state of [1,5] and a message of [3,8] give [6,8].
        if (!REDASequenceNumberIntervalList_substract(
                &self->newAckIntervals, &self->messageIntervals, &state->appAckedIntervals)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "substract sequence number interval list");
            return 0;
        }
        *newAckIntervalsOut = &self->newAckIntervals;
        // A pure repetition ends here with an empty list, not nullptr. This shortcut is taken only
        // when the caller asked for the new intervals.
        if (intervalListEmpty(&self->newAckIntervals)) {
            return 1;
        }
    }
    int grew = 0;
    if (!REDASequenceNumberIntervalList_merge(&state->appAckedIntervals, &grew,
                                              &self->messageIntervals)) {
        WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "sequence number interval");
        return 0;
    }
    // Makes the next refreshRemoteReaderInfo work out this state's first unacknowledged sequence
    // number again instead of using the stored one.
    state->changed = 1;
    // The prefixes of this reader and those after it are out of date, so the next recomputation
    // must start here or earlier.
    becomeFirstChanged(self, reader);
    return 1;
}

// Recomputes what all app-ack readers acknowledged by walking them in GUID order and narrowing a
// running intersection, which each reader stores as its prefix. If A has [1,8], B [1,5] and C
// [3,9], the prefixes are [1,8], [1,5] and [3,5]. When only C changes, the walk starts from B's
// stored prefix. A virtualGuid limits the work to that virtual writer.
int WriterHistoryRemoteReaderManager_updateAppAckState(
    struct WriterHistoryRemoteReaderManager *self, const struct MIGRtpsGuid *virtualGuid,
    struct REDAWorker *worker) {
    if (self->firstChangedAppAckReader == nullptr) {
        return 1;
    }
    WriterHistoryVirtualWriterList *list = self->virtualWriterList;
    REDASkiplistNode *firstNode =
        findReaderNode(&self->appAckReaderList, self->firstChangedAppAckReader->guid);
    // The pointer must refer to a reader still in the app-ack list; removeRemoteReader keeps it so
    // by moving it on or clearing it.
    if (firstNode == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "find remote reader");
        return 0;
    }
    // Readers before the first change still have valid prefixes, so the one just before it can
    // serve as the starting value.
    REDASkiplistNode *predecessor = skiplistPrevious(&self->appAckReaderList, firstNode);
    const bool fromPredecessor = predecessor != nullptr;
    REDASkiplistNode *start = fromPredecessor ? predecessor : firstNode;

    VirtualWriter *only = nullptr;
    if (virtualGuid != nullptr) {
        only = WriterHistoryVirtualWriterList_findVirtualWriter(list, virtualGuid);
        if (only == nullptr) {
            // Nothing names it: no reader acknowledged anything of it.
            return 1;
        }
    }
    auto step = [&](State *s, bool isStart) {
        VirtualWriter *v = s->virtualWriter;
        // currentAppAckIntervals still holds the previous result, put there by finish, so it is
        // emptied before the new intersection begins.
        if (isStart) {
            REDASequenceNumberIntervalList_clear(&v->currentAppAckIntervals);
            // An unchanged predecessor only supplies its prefix; its own state is not written.
            if (fromPredecessor) {
                if (!REDASequenceNumberIntervalList_merge(&v->currentAppAckIntervals, nullptr,
                                                          &s->prefixAppAckedIntervals)) {
                    WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                           "merge sequence number interval");
                    return 0;
                }
                return 1;
            }
            // The first reader of the list has nobody before it, so its own intervals are both the
            // running intersection and its prefix.
            if (!REDASequenceNumberIntervalList_merge(&v->currentAppAckIntervals, nullptr,
                                                      &s->appAckedIntervals) ||
                !intervalListCopy(&s->prefixAppAckedIntervals, &s->appAckedIntervals)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
                return 0;
            }
            return 1;
        }
        // For readers after the start, the running intersection is narrowed by the reader's own
        // intervals and the result kept as its prefix, so that a later walk can resume from it.
        return narrowToRecord(&v->temporalAppAckIntervals, &v->currentAppAckIntervals,
                              &s->appAckedIntervals, &s->prefixAppAckedIntervals);
    };

    // The walk gets its access to readers, states and marked virtual writers through these
    // callbacks. A state it has to create for a reader starts with no intervals, so that reader
    // has acknowledged nothing of the virtual writer and the intersection becomes empty.
    const int walked = walkRecords<&VirtualWriter::appAckChanged>(
        start, only, virtualGuid, &list->appAckChangedList, readerOf, appAckChangedOf,
        [&](Reader *r, int *reason, const MIGRtpsGuid *guid) {
            return WriterHistoryRemoteReaderManager_assertRemoteReaderVirtualWriter(self, reason, r,
                                                                                    guid, worker);
        },
        [](Reader *r, auto fn) {
            for (REDASkiplistNode *sn = skiplistFirst(&r->virtualWriterStateList); sn != nullptr;
                 sn = sn->forward[0]) {
                // A step that fails ends the visit at once, and the false result tells the walk to
                // stop.
                if (!fn(static_cast<State *>(sn->userData))) {
                    return false;
                }
            }
            return true;
        },
        step,
        [](int reason, bool) {
            // Being out of instances ends the recomputation with 1, so the caller does not take it
            // for an error.
            logStateFailure(reason);
            return reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES ? 1 : 0;
        });
    // A walk that ended early returns before finish, so the published intervals are not replaced
    // by a partial intersection and firstChangedAppAckReader is kept.
    if (walked != kRecordsWalked) {
        return walked;
    }

    auto finish = [&](VirtualWriter *v) {
        // The difference is taken against the old published result, so it has to come before the
        // exchange below. Old [1,4] and new [1,7] give [5,7] as newly acknowledged.
        if (!REDASequenceNumberIntervalList_substract(
                &v->newlyAppAckedIntervals, &v->currentAppAckIntervals, &v->appAckedIntervals)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "substract sequence number interval list");
            return 0;
        }
        // Exchanges the two lists through the temporary one: afterwards appAckedIntervals is the
        // new result and currentAppAckIntervals the previous one.
        if (!intervalListCopy(&v->temporalAppAckIntervals, &v->appAckedIntervals) ||
            !intervalListCopy(&v->appAckedIntervals, &v->currentAppAckIntervals) ||
            !intervalListCopy(&v->currentAppAckIntervals, &v->temporalAppAckIntervals)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
            return 0;
        }
        v->appAckChanged = 0;
        return 1;
    };
    // A virtual writer still waiting for its recomputation needs the walk to
    // start where the first change was.
    return finishChangedVirtualWriters<&VirtualWriter::appAckChanged>(
        &list->appAckChangedList, appAckChangedOf, only, self->firstChangedAppAckReader, finish);
}

// Sets the reader's firstNonAppAckedSn to the smallest first unacknowledged sequence number over
// the virtual writers considered. The states hold virtual sequence numbers, so each is translated
// to the writer's own numbering, in memory or by the prepared query. The reader may be given by
// GUID when the pointer is nullptr; an unknown GUID returns 0.
int WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(
    struct WriterHistoryRemoteReaderManager *self, struct WriterHistoryRemoteReader *reader,
    const struct MIGRtpsGuid *readerGuid) {
    if (reader == nullptr) {
        reader = readerOf(findReaderNode(&self->remoteReaderList, *readerGuid));
        if (reader == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_GET_FAILURE_s, "remote reader");
            return 0;
        }
    }
    WriterHistoryVirtualWriterList *list = self->virtualWriterList;
    // Starts at the maximum so that the first state lowers it; if it is still the maximum after
    // the loop, no virtual writer was considered.
    Sn m = kSnMax;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list->writerInfoEntryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast requires the list node to be at the very start of the entry.
        VirtualWriter *v = reinterpret_cast<WriterHistoryVirtualWriterInfoEntry *>(n)->owner;
        if (v == nullptr || (self->skipOwnVirtualWriter && isOwn(self, v->virtualGuid))) {
            continue;
        }
        // No state means this reader acknowledged nothing of that virtual writer, so the minimum
        // cannot advance and the reader keeps its former value.
        State *s = WriterHistoryRemoteReader_findVirtualWriter(reader, &v->virtualGuid);
        if (s == nullptr) {
            return 1;
        }
        REDASequenceNumberInterval *first =
            REDASequenceNumberIntervalList_getFirstInterval(&s->appAckedIntervals);
        // The stored number is reused while neither the reader's state nor the virtual writer's
        // epoch has changed, which saves a lookup or a query.
        const bool fresh = s->changed == 0 && s->appAckEpoch == v->appAckEpoch;
        // Only an unbroken run from 1 moves the position. [1,5] makes 6 the next virtual number,
        // while [3,9] alone leaves 1 open, so the stored number stays.
        if (!fresh && first != nullptr && !snLess(kSnOne, first->firstSn)) {
            const Sn next = snPlusOne(first->lastSn);
            // For the writer's own virtual writer the virtual number is used as it is, with no
            // translation. This branch is reached only when skipOwnVirtualWriter is off.
            if (isOwn(self, v->virtualGuid)) {
                s->firstNonAppAckedSn = next;
            } else if (self->odbcPlugin == nullptr) {
                // The sample found for the next virtual number gives the writer's sequence number;
                // if there is none yet, everything written is acknowledged and the position is
                // *nextSn.
                WriterHistoryVirtualSample *sample =
                    WriterHistoryVirtualWriterList_findVirtualSample(list, v, 0, 0, &next, nullptr);
                s->firstNonAppAckedSn = sample != nullptr ? sample->sn : *self->nextSn;
                s->changed = 0;
            } else {
                void *stmt = self->getSnFromVirtualInfoStatement;
                const DLDRIVEROdbc &odbc = self->odbcPlugin->odbcDriver;
                MIGRtpsGuid g;
                // The GUID is put into network byte order for the query and then copied into the
                // bound buffer the driver reads at execute.
                MIGRtpsGuid_htoncopy(&g, &v->virtualGuid);
                std::memcpy(self->virtualGuidParameter, &g, sizeof g);
                self->virtualGuidParameterLength = 16;
                // The last acknowledged number is bound, not the next one, because the query asks
                // for virtual_sn greater than it: after [1,5] the value is 5.
                self->virtualSnParameter = snToInt64(first->lastSn);
                if (!checkOdbc(self, odbc.execute(stmt), stmt, 0, "select sn")) {
                    WriterHistoryLog_exception(&MOX_LOG_GET_FAILURE_s,
                                               "first non appack sequence number");
                } else {
                    // Preset to null, so a fetch that delivers no row cannot make an old snColumn
                    // pass for a result.
                    self->snColumnIndicator = SQL_NULL_DATA;
                    const short rc = odbc.fetch(stmt);
                    // Finding no row is normal here and not logged as an error, but it is not
                    // SQL_SUCCESS either, so it falls through to *nextSn like a null column.
                    if (checkOdbc(self, rc, stmt, 1, "first non appack sequence number") &&
                        (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) &&
                        self->snColumnIndicator != SQL_NULL_DATA) {
                        s->firstNonAppAckedSn = snFromInt64(self->snColumn);
                    } else {
                        s->firstNonAppAckedSn = *self->nextSn;
                    }
                    // Closes the cursor so the statement can be executed again; SQL_CLOSE keeps
                    // the prepared text and the bindings.
                    checkOdbc(self, odbc.freeStmt(stmt, SQL_CLOSE), stmt, 0,
                              "select first non appack sequence number");
                }
                s->changed = 0;
            }
        }
        // The slowest virtual writer decides: with positions 6 and 12 the reader is at 6.
        if (snLess(s->firstNonAppAckedSn, m)) {
            m = s->firstNonAppAckedSn;
        }
        // Remembers the epoch this number belongs to, so the next refresh can tell whether it
        // still holds.
        s->appAckEpoch = v->appAckEpoch;
    }
    // With no virtual writer to wait for, the reader is level with the writer.
    if (snEqual(m, kSnMax)) {
        m = *self->nextSn;
    }
    // A new state starts at zero until a position has been worked out for it. Such a zero wins the
    // minimum, and the reader then keeps its former value instead of dropping to 0.
    if (!snEqual(m, kSnZero)) {
        reader->firstNonAppAckedSn = m;
    }
    return 1;
}

} // extern "C"
