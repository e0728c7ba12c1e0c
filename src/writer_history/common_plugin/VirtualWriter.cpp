// The virtual writer list of a writer history.
#include <cstdio>
#include <cstring>
#include <sql.h>
#include <sqlext.h>

#include "common_plugin/Common.h"
#include "log/WriterHistoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/writer_history_virtualWriter.h"

using namespace pavo::writer_history;

namespace {

// Size of the stack buffers that the SELECT texts are formatted into, counting the terminating
// null. The longest text that fits therefore has 1023 characters.
constexpr int kSqlCapacity = 1024;
// The number is filled in from the maximal growth of the virtual writer pool, which is the limit
// that was hit when the pool had no buffer to give.
const char kMaxVirtualWriters[] = "Exceeded max virtual writers "
                                  "(writer_qos.writer_resource_limits.max_virtual_writers). Max "
                                  "value (%d)\n";

using List = WriterHistoryVirtualWriterList;
using VirtualWriter = WriterHistoryVirtualWriter;
using VirtualSample = WriterHistoryVirtualSample;

// A lookup key of the virtual writer skiplist.
struct VirtualWriterKey {
    // The key is a whole virtual writer because the comparator casts both of its arguments to that
    // type. Only virtualGuid is compared, so the other fields can stay zeroed.
    VirtualWriter record{};
    explicit VirtualWriterKey(const MIGRtpsGuid &guid) { record.virtualGuid = guid; }
};

// Reaching the instance limit is logged as an exception, every other reason as fatal. The format
// has to take exactly the four words of the GUID, in the order host, app, instance, object.
void logVirtualWriterFailure(int failReason, const MIGRtpsGuid &g, const char *format) {
    if (failReason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, format, g.hostId,
                                           g.appId, g.instanceId, g.objectId);
    } else {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, format, g.hostId,
                                       g.appId, g.instanceId, g.objectId);
    }
}

// Compares GUIDs instead of the ownVirtualWriter pointer, so the answer is right even while no
// virtual writer has been created under the own GUID.
bool isOwn(const List *self, const MIGRtpsGuid &guid) {
    return guidEqual(guid, self->ownVirtualGuid);
}

// The own virtual writer is never announced in mode 2.
bool announces(const List *self, const MIGRtpsGuid &guid) {
    return !(self->virtualWriterListKind == 2 && isOwn(self, guid));
}

// May be repeated for a virtual writer that is already linked: a node with a non-null list stays
// where it is. The owner is set even when nothing is linked, because invalidateWriterInfo gets
// from an entry back to its virtual writer through it.
void announce(List *self, VirtualWriter *vw) {
    vw->writerInfoEntry.owner = vw;
    if (announces(self, vw->virtualGuid) && vw->writerInfoEntry.node.list == nullptr) {
        REDAInlineList_addNodeToBackEA(self->writerInfoEntryList, &vw->writerInfoEntry.node);
    }
}

// A node that is in no list, or in another one, is left alone, so callers need not know whether
// the virtual writer was linked.
void unlinkFrom(REDAInlineList *list, REDAInlineListNode *node) {
    if (node->list == list) {
        REDAInlineList_removeNodeEA(list, node);
    }
}

// The eight interval lists of a virtual writer, in creation order, with the
// texts of their failures.
struct IntervalListSlot {
    // A pointer to member, so that one table serves every virtual writer and the initializing and
    // the finalizing loop walk the same lists.
    REDASequenceNumberIntervalList VirtualWriter::*list;
    const char *failure;
};
// A list added to the virtual writer has to be added here too, or it is neither initialized by
// assertVirtualWriter nor finalized on removal.
const IntervalListSlot kIntervalLists[] = {
    {&VirtualWriter::appAckedIntervals,
     "Sequence number interval list for application-acknowledged samples\n"},
    {&VirtualWriter::durAckedIntervals,
     "Sequence number interval list of acknowledged durable samples\n"},
    {&VirtualWriter::newlyAppAckedIntervals,
     "Sequence number differential interval list for  application-acknowledged samples\n"},
    {&VirtualWriter::newlyDurAckedIntervals,
     "Sequence number differential interval list of acknowledged durable samples\n"},
    {&VirtualWriter::currentAppAckIntervals,
     "Sequence number current interval list for application-acknowledged samples\n"},
    {&VirtualWriter::currentDurAckIntervals,
     "Sequence number current interval list of acknowledged durable samples\n"},
    {&VirtualWriter::temporalAppAckIntervals,
     "Sequence number temporal interval list for application-acknowledged samples\n"},
    {&VirtualWriter::temporalDurAckIntervals,
     "Sequence number temporal interval list of acknowledged durable samples\n"},
};

// Visits all entries even when initialization stopped halfway. The lists not reached are then
// still in the zeroed state that assertVirtualWriter gave them.
void finalizeIntervalLists(VirtualWriter *vw) {
    for (const IntervalListSlot &slot : kIntervalLists) {
        REDASequenceNumberIntervalList_finalize(&(vw->*slot.list));
    }
}

// The application flag wins when both are set: (1, 1) and (1, 0) give the application list, (0, 1)
// the durable list and (0, 0) the list of all samples.
REDASkiplist *selectList(VirtualWriter *vw, int appUnacked, int durUnacked) {
    if (appUnacked) {
        return &vw->appUnackedSampleList;
    }
    return durUnacked ? &vw->durUnackedSampleList : &vw->sampleList;
}

// Takes sample out of list, moving the walk on when it stands on it.
void removeFromSampleList(VirtualWriter *vw, REDASkiplist *list, VirtualSample *sample) {
    // The sample lists are initialized only for in-memory state, so with a database there is
    // nothing to take out.
    if (!skiplistInitialized(list)) {
        return;
    }
    if (vw->sampleIterationList == list && vw->sampleIterationCursor != nullptr &&
        vw->sampleIterationCursor->userData == sample) {
        // The successor has to be read while the node still exists. Once the node is deleted
        // below, a cursor left on it would point to freed memory.
        vw->sampleIterationCursor = vw->sampleIterationCursor->forward[0];
    }
    // The node is looked up by virtual sequence number. A sample that was acknowledged earlier is
    // no longer in the unacknowledged list, so a null result is normal. Only the node is deleted
    // here; the sample buffer stays with the caller.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(list, sample);
    if (node != nullptr) {
        REDASkiplist_deleteNode(list, node);
    }
}

// The target buffer is bound to the virtual_guid parameter, so writing it sets the value for the
// next execute. It has to be filled again before each query for another virtual writer.
void copyGuidNetworkOrder(List *self, const MIGRtpsGuid &guid) {
    MIGRtpsGuid n;
    MIGRtpsGuid_htoncopy(&n, &guid);
    // Stops the build if the GUID and the bound buffer ever differ in size, since the copy below
    // would then overrun the buffer or leave part of it stale.
    static_assert(sizeof n == sizeof self->virtualGuidParameter);
    std::memcpy(self->virtualGuidParameter, &n, sizeof n);
    self->virtualGuidParameterLength = 16;
}

// Returns nonzero on success. noDataIsSuccess is set for fetches, where finding no row is a valid
// answer, and left at 0 for the other calls.
int checkOdbc(const List *self, int rc, int handleKind, void *handle, int noDataIsSuccess,
              const char *function, const char *action) {
    return WriterHistoryOdbcPlugin_handleODBCError(rc, handleKind, handle, self->odbcPlugin,
                                                   noDataIsSuccess, 1, function, action);
}

// The column value only when the driver says there is one: MIN and MAX over
// no row give SQL NULL, whatever the driver left in the buffer.
bool columnHasValue(SQLLEN indicator) {
    return indicator != SQL_NULL_DATA;
}

// Reports the last virtual sequence number as it stands in the entry, so it has to run before the
// entry is reset to zero. The info lives on the stack and is gone when the callback returns.
void callOnEmpty(List *self, VirtualWriter *vw, REDAWorker *worker) {
    if (self->callbacks.onEmptyVirtualWriterInfo == nullptr) {
        return;
    }
    PAVO_WriterHistory_OriginalWriterInfo info{vw->virtualGuid, vw->writerInfoEntry.lastVirtualSn};
    self->callbacks.onEmptyVirtualWriterInfo(&self->callbacks, &info, worker);
}

} // namespace

extern "C" {

// The GUID alone decides the order, so the skiplist holds one virtual writer per GUID, and the
// GUID must not change while the virtual writer is in it.
int WriterHistoryVirtualWriter_compare(const void *a, const void *b) {
    return compareGuid(static_cast<const VirtualWriter *>(a)->virtualGuid,
                       static_cast<const VirtualWriter *>(b)->virtualGuid);
}

// Orders by virtual sequence number, not by sn. Two samples with the same virtualSn count as
// duplicates even if their sn differ. The first and last nodes are thus the ends of the virtual
// range, which removeVirtualSample and getLastVirtualSn rely on.
int WriterHistoryVirtualSample_compare(const void *a, const void *b) {
    return snCompare(static_cast<const VirtualSample *>(a)->virtualSn,
                     static_cast<const VirtualSample *>(b)->virtualSn);
}

// Prepares two statements that are kept for the life of the list: one selects by GUID, the other
// serves the own virtual writer and takes no parameter. Both deliver into the same two columns, so
// a result has to be copied out before the other statement is fetched. On failure nothing is freed
// here; WriterHistoryVirtualWriterList_delete drops the handles already stored.
int WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement(List *self) {
    const char *fn = "WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement";
    const DLDRIVEROdbc &odbc = self->odbcPlugin->odbcDriver;
    void *dbc = self->odbcPlugin->manualCommitHandle;
    char sql[kSqlCapacity];

    // The error is looked up on the connection, because there is no statement handle to ask yet.
    if (!checkOdbc(self, odbc.allocStmt(dbc, &self->selectVirtualWriterInfoStatement),
                   WRITER_HISTORY_ODBC_HANDLE_CONNECTION, dbc, 0, fn, "allocate statement")) {
        return 0;
    }
    void *stmt = self->selectVirtualWriterInfoStatement;
    // SQL takes no parameter in place of a table name, so the table id goes into the text, while
    // the GUID is passed as a bound parameter.
    int n = std::snprintf(sql, sizeof sql,
                          "SELECT MIN(virtual_sn), MAX(virtual_sn) FROM WS%s WHERE virtual_guid=?",
                          self->tableId);
    // snprintf returns the length the text would have needed. A result of 1024 or more means it
    // was cut, and a cut statement must not reach the driver.
    if (n < 0 || n >= kSqlCapacity) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "sql string too long");
        return 0;
    }
    // The driver keeps these addresses: each execute reads the GUID from the list structure and
    // each fetch writes the columns into it. The structure must therefore stay in place until the
    // statements are dropped. The chain stops at the first call that fails.
    if (!checkOdbc(
            self,
            odbc.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 0, 0,
                               self->virtualGuidParameter, 16, &self->virtualGuidParameterLength),
            WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn, "bind virtual_guid parameter") ||
        !checkOdbc(self,
                   odbc.bindCol(stmt, 1, SQL_C_SBIGINT, &self->minSnColumn, 0,
                                &self->minSnColumnIndicator),
                   WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn,
                   "bind MIN(virtual_sn) column") ||
        !checkOdbc(self,
                   odbc.bindCol(stmt, 2, SQL_C_SBIGINT, &self->maxSnColumn, 0,
                                &self->maxSnColumnIndicator),
                   WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn,
                   "bind MAX(virtual_sn) column") ||
        !checkOdbc(self, odbc.prepare(stmt, reinterpret_cast<unsigned char *>(sql), SQL_NTS),
                   WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn, "prepare statement")) {
        return 0;
    }

    if (!checkOdbc(self, odbc.allocStmt(dbc, &self->selectOwnWriterInfoStatement),
                   WRITER_HISTORY_ODBC_HANDLE_CONNECTION, dbc, 0, fn, "allocate statement")) {
        return 0;
    }
    stmt = self->selectOwnWriterInfoStatement;
    // There is no GUID filter, and the range is taken over sn instead of virtual_sn: samples are
    // filed under the own GUID with their sn as virtual sequence number, as
    // removeVirtualSampleWithOriginalIdentity shows.
    n = std::snprintf(sql, sizeof sql, "SELECT MIN(sn), MAX(sn) FROM WS%s ORDER BY sn ASC LIMIT 1",
                      self->tableId);
    if (n < 0 || n >= kSqlCapacity) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "sql string too long");
        return 0;
    }
    // The minimum has an indicator of its own here, while the maximum shares its indicator with
    // the other statement. Whoever fetches has to look at the minimum indicator that belongs to
    // the statement it ran.
    return checkOdbc(self,
                     odbc.bindCol(stmt, 1, SQL_C_SBIGINT, &self->minSnColumn, 0,
                                  &self->ownMinSnColumnIndicator),
                     WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn, "bind MIN(sn) column") &&
           checkOdbc(self,
                     odbc.bindCol(stmt, 2, SQL_C_SBIGINT, &self->maxSnColumn, 0,
                                  &self->maxSnColumnIndicator),
                     WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn, "bind MAX(sn) column") &&
           checkOdbc(self, odbc.prepare(stmt, reinterpret_cast<unsigned char *>(sql), SQL_NTS),
                     WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn, "prepare statement");
}

// Builds the list in steps and returns null if one fails. Until the virtual writer skiplist exists
// a failure is undone by hand. After that WriterHistoryVirtualWriterList_delete does it, which
// goes by the flags and handles set so far and counts on the rest being zero.
struct WriterHistoryVirtualWriterList *WriterHistoryVirtualWriterList_new(
    int inMemoryState, int virtualWriterListKind, const struct MIGRtpsGuid *announcedWriterGuid,
    const struct MIGRtpsGuid *ownVirtualGuid, const char *tableId, int maxSamples,
    int initialSamples, int initialVirtualWriters, int maxVirtualWriters,
    struct WriterHistoryOdbcDatabaseConnection *odbcPlugin, int appAckEnabled,
    int durableSubscriptionsEnabled,
    const struct PRESWriterHistoryDriverPluginCallbacks *callbacks) {
    List *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct WriterHistoryVirtualWriterList)) {
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "virtual writer list");
        return nullptr;
    }
    // Without callbacks the list works the same but tells nobody when a virtual writer becomes
    // empty.
    if (callbacks != nullptr) {
        self->callbacks = *callbacks;
    }
    // The level is chosen for 65536 virtual writers whatever maxVirtualWriters is; the sample
    // lists below get theirs from the sample limit.
    if (!REDASkiplist_newDefaultAllocator(&self->virtualWriterListDescription, optimumLevel(65536),
                                          2)) {
        MOXOsapiHeap_freeStructure(self);
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "virtual writer list description");
        return nullptr;
    }
    if (!REDASkiplist_init(&self->virtualWriterSkiplist, &self->virtualWriterListDescription,
                           WriterHistoryVirtualWriter_compare, nullptr, 0, 0)) {
        REDASkiplist_deleteDefaultAllocator(&self->virtualWriterListDescription);
        MOXOsapiHeap_freeStructure(self);
        WriterHistoryLog_fatal(&MOX_LOG_INIT_FAILURE_s, "virtual writer list");
        return nullptr;
    }
    // From here on WriterHistoryVirtualWriterList_delete may walk and finalize the skiplist, so
    // the flag must not be set any earlier.
    self->virtualWriterListInitialized = 1;

    self->inMemoryState = inMemoryState;
    self->virtualWriterListKind = virtualWriterListKind;
    // The connection is borrowed: the list drops its own statements but never closes it. This and
    // the table id have to be stored before the statements are created, as that function reads
    // both from the list.
    self->odbcPlugin = odbcPlugin;
    if (ownVirtualGuid != nullptr) {
        self->ownVirtualGuid = *ownVirtualGuid;
    }
    // Only the pointer is kept, not a copy of the text.
    self->tableId = tableId;
    self->appAckEnabled = appAckEnabled;
    self->durableSubscriptionsEnabled = durableSubscriptionsEnabled;
    self->virtualGuidParameterLength = 16;
    REDAInlineList_initialize(&self->writerInfo.virtualWriters);
    // Points into writerInfo, so linking an entry puts the virtual writer straight into the writer
    // information.
    self->writerInfoEntryList = &self->writerInfo.virtualWriters;
    REDAInlineList_initialize(&self->staleVirtualWriterList);
    REDAInlineList_initialize(&self->appAckChangedList);
    REDAInlineList_initialize(&self->durAckChangedList);
    if (announcedWriterGuid != nullptr) {
        self->writerInfo.writerGuid = *announcedWriterGuid;
    }

    // The maximum of this pool is what enforces the limit on virtual writers: when it is reached,
    // assertVirtualWriter gets no buffer and reports out of resources.
    self->virtualWriterPool = newPool(sizeof(VirtualWriter), initialVirtualWriters,
                                      maxVirtualWriters, true, "struct WriterHistoryVirtualWriter");
    if (self->virtualWriterPool == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "virtual writer pool");
        WriterHistoryVirtualWriterList_delete(self);
        return nullptr;
    }
    int m = maxSamples;
    if (inMemoryState) {
        // One sample can be filed twice, under the own GUID and under that of its original writer,
        // so a limit of 100 samples becomes 200 virtual samples. Zero and negative limits pass
        // through unchanged, since doubling would turn -1 into -2.
        m = maxSamples > 0 ? 2 * maxSamples : maxSamples;
        self->virtualSamplePool = newPool(sizeof(VirtualSample), 2 * initialSamples, m, true,
                                          "struct WriterHistoryVirtualSample");
        if (self->virtualSamplePool == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "virtual sample");
            WriterHistoryVirtualWriterList_delete(self);
            return nullptr;
        }
        // This description is shared by the sample lists of all virtual writers, so it has to
        // outlive every one of them.
        if (!REDASkiplist_newDefaultAllocator(&self->virtualSampleListDescription, optimumLevel(m),
                                              static_cast<unsigned>(2 * initialSamples))) {
            WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "virtual sample list description");
            WriterHistoryVirtualWriterList_delete(self);
            return nullptr;
        }
        // The description is embedded in the list and has no null pointer to test, so a flag tells
        // WriterHistoryVirtualWriterList_delete whether it exists.
        self->virtualSampleListDescriptionCreated = 1;
    } else {
        // The table id is pasted into SQL texts.
        if (odbcPlugin == nullptr || !WriterHistoryOdbcPlugin_isValidTableId(tableId) ||
            !WriterHistoryVirtualWriterList_createSelectVirtualWriterInfoStatement(self)) {
            WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s,
                                   "select virtual writer info statement");
            WriterHistoryVirtualWriterList_delete(self);
            return nullptr;
        }
    }
    // In memory the pool starts with two intervals per initial sample, so 32 initial samples give
    // 64. With a database it starts with one per initial virtual writer.
    self->snIntervalPool =
        newIntervalPool(inMemoryState ? 2 * initialSamples : initialVirtualWriters);
    if (self->snIntervalPool == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "sequence number interval pool");
        WriterHistoryVirtualWriterList_delete(self);
        return nullptr;
    }
    // For in-memory state m is the doubled limit from above, with a database it is maxSamples
    // itself.
    if (!REDASkiplist_newDefaultAllocator(&self->snIntervalListDescription, optimumLevel(m), 2)) {
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "sn interval list description");
        WriterHistoryVirtualWriterList_delete(self);
        return nullptr;
    }
    self->snIntervalListDescriptionCreated = 1;
    return self;
}

// Accepts null and a list that was only partly built. The virtual writers go first, because
// removing one returns its samples to the pool and finalizes skiplists that still use the shared
// descriptions. Pools and descriptions can only follow after that.
void WriterHistoryVirtualWriterList_delete(struct WriterHistoryVirtualWriterList *self) {
    if (self == nullptr) {
        return;
    }
    if (self->virtualWriterListInitialized) {
        REDASkiplistNode *node;
        // Takes the first node anew each time, because removing the virtual writer deletes its
        // node and a link read from it afterwards would be invalid.
        while ((node = skiplistFirst(&self->virtualWriterSkiplist)) != nullptr) {
            WriterHistoryVirtualWriterList_removeVirtualWriter(
                self, static_cast<VirtualWriter *>(node->userData));
        }
        REDASkiplist_finalize(&self->virtualWriterSkiplist);
        REDASkiplist_deleteDefaultAllocator(&self->virtualWriterListDescription);
    }
    if (self->virtualSampleListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&self->virtualSampleListDescription);
    }
    REDAFastBufferPool_delete(self->virtualSamplePool);
    REDAFastBufferPool_delete(self->virtualWriterPool);
    REDAFastBufferPool_delete(self->snIntervalPool);
    if (self->snIntervalListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&self->snIntervalListDescription);
    }
    // The statements are bound to buffers inside the list, so they are dropped before its memory
    // is freed. SQL_DROP releases the handle itself, unlike the SQL_CLOSE used after a query,
    // which only ends the cursor.
    if (self->odbcPlugin != nullptr) {
        const DLDRIVEROdbc &odbc = self->odbcPlugin->odbcDriver;
        if (self->selectOwnWriterInfoStatement != nullptr) {
            odbc.freeStmt(self->selectOwnWriterInfoStatement, SQL_DROP);
        }
        if (self->selectVirtualWriterInfoStatement != nullptr) {
            odbc.freeStmt(self->selectVirtualWriterInfoStatement, SQL_DROP);
        }
    }
    MOXOsapiHeap_freeStructure(self);
}

// Finds the virtual writer or creates it. For one that exists, the count and the sequence numbers
// passed in are ignored. Null is returned only when creation fails, and failReason then tells the
// exhausted pool from other errors. Callers that only want a lookup pass zeros, so a virtual
// writer created that way starts empty and unannounced.
struct WriterHistoryVirtualWriter *WriterHistoryVirtualWriterList_assertVirtualWriter(
    struct WriterHistoryVirtualWriterList *self, int *failReason, int *alreadyExisted,
    const struct MIGRtpsGuid *virtualGuid, int64_t sampleCount,
    struct REDASequenceNumber firstVirtualSn, struct REDASequenceNumber lastVirtualSn,
    struct REDASequenceNumber firstSn, struct REDASequenceNumber lastSn,
    struct REDAWorker *worker) {
    (void)worker;
    int reasonStore = 0, existedStore = 0;
    // Both result pointers may be null. The references then go to local stores, so the code below
    // can assign without testing.
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    int &existed = alreadyExisted != nullptr ? *alreadyExisted : existedStore;
    reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    VirtualWriter *found = WriterHistoryVirtualWriterList_findVirtualWriter(self, virtualGuid);
    if (found != nullptr) {
        existed = 1;
        reason = PAVO_WRITER_HISTORY_RETCODE_OK;
        return found;
    }
    auto *vw = static_cast<VirtualWriter *>(REDAFastBufferPool_getBufferWithSize(
        self->virtualWriterPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
    if (vw == nullptr) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, kMaxVirtualWriters,
                                           self->virtualWriterPool->property.growth.maximal);
        reason = PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
        return nullptr;
    }
    *vw = VirtualWriter{};
    // These back pointers have to be set after the reset above, which clears the whole record.
    vw->appAckChangedOwner = vw;
    vw->durAckChangedOwner = vw;
    vw->virtualGuid = *virtualGuid;

    bool ok = true;
    // With a database the sample lists stay uninitialized, and the functions that use them test
    // for that with skiplistInitialized.
    if (self->inMemoryState) {
        const struct {
            REDASkiplist *list;
            const char *failure;
        } lists[] = {{&vw->sampleList, "Sample list\n"},
                     {&vw->appUnackedSampleList, "Application-acknowledged sample list\n"},
                     {&vw->durUnackedSampleList, "List of acknowledged durable samples\n"}};
        for (const auto &l : lists) {
            // After one failure the remaining lists are skipped, so only the first failure is
            // logged.
            if (ok && !REDASkiplist_init(l.list, &self->virtualSampleListDescription,
                                         WriterHistoryVirtualSample_compare, nullptr, 0, 0)) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                               l.failure);
                ok = false;
            }
        }
        vw->sampleIterationList = &vw->sampleList;
    }
    vw->writerInfoEntry.virtualGuid = *virtualGuid;
    vw->sampleCount = sampleCount;
    vw->writerInfoEntry.firstVirtualSn = firstVirtualSn;
    vw->writerInfoEntry.lastVirtualSn = lastVirtualSn;
    // With a database firstSn starts at 1 whatever the caller passes, and addVirtualSample does
    // not update it in that mode either.
    vw->writerInfoEntry.firstSn = self->inMemoryState ? firstSn : kSnOne;
    vw->writerInfoEntry.lastSn = lastSn;
    // Starts level with lastVirtualSn, but addVirtualSample only ever raises it, while
    // lastVirtualSn can drop back when samples are removed.
    vw->highestVirtualSn = lastVirtualSn;
    for (const IntervalListSlot &slot : kIntervalLists) {
        if (!ok) {
            break;
        }
        if (!REDASequenceNumberIntervalList_initialize(&(vw->*slot.list),
                                                       &self->snIntervalListDescription,
                                                       self->snIntervalPool, nullptr, 0)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", slot.failure);
            ok = false;
        }
    }
    if (ok) {
        // Here existed serves as the duplicate flag of the skiplist. The lookup above found
        // nothing, so a duplicate is treated as a failure. The flag is set back to 0 on both ways
        // out, since the caller reads it as whether the virtual writer was there before.
        REDASkiplistNode *node =
            REDASkiplist_assertNodeEA(&self->virtualWriterSkiplist, &existed, vw, 0, 0);
        if (node == nullptr || existed) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "Virtual writer\n");
            ok = false;
        }
    }
    // Undoes everything in one place, whichever step failed. Lists that were never initialized are
    // finalized as well, in their zeroed state. The buffer goes back to the pool last, because the
    // lists are embedded in it.
    if (!ok) {
        finalizeIntervalLists(vw);
        REDASkiplist_finalize(&vw->sampleList);
        REDASkiplist_finalize(&vw->appUnackedSampleList);
        REDASkiplist_finalize(&vw->durUnackedSampleList);
        REDAFastBufferPool_returnBuffer(self->virtualWriterPool, vw);
        existed = 0;
        reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        return nullptr;
    }
    // An empty virtual writer is not announced yet; addVirtualSample does that with its first
    // sample.
    if (sampleCount > 0) {
        announce(self, vw);
    }
    // Kept so that isSampleDurAck can read durAckedSn of the own virtual writer without a lookup.
    // removeVirtualWriter clears it again.
    if (isOwn(self, *virtualGuid)) {
        self->ownVirtualWriter = vw;
    }
    existed = 0;
    reason = PAVO_WRITER_HISTORY_RETCODE_OK;
    return vw;
}

// Returns null for an unknown GUID and, unlike assertVirtualWriter, never creates a virtual
// writer.
struct WriterHistoryVirtualWriter *
WriterHistoryVirtualWriterList_findVirtualWriter(struct WriterHistoryVirtualWriterList *self,
                                                 const struct MIGRtpsGuid *virtualGuid) {
    VirtualWriterKey key(*virtualGuid);
    REDASkiplistNode *node = skiplistFind(&self->virtualWriterSkiplist, &key.record);
    return node == nullptr ? nullptr : static_cast<VirtualWriter *>(node->userData);
}

// The cursor belongs to the list, so there can be one walk over the virtual writers at a time; a
// second call starts it over.
struct WriterHistoryVirtualWriter *
WriterHistoryVirtualWriterList_getFirstVirtualWriter(struct WriterHistoryVirtualWriterList *self) {
    self->virtualWriterCursor = skiplistFirst(&self->virtualWriterSkiplist);
    return self->virtualWriterCursor == nullptr
               ? nullptr
               : static_cast<VirtualWriter *>(self->virtualWriterCursor->userData);
}

// Reads the link of the node the cursor stands on, so that virtual writer must still be in the
// list when this is called. Once the end is reached, further calls keep returning null.
struct WriterHistoryVirtualWriter *
WriterHistoryVirtualWriterList_getNextVirtualWriter(struct WriterHistoryVirtualWriterList *self) {
    if (self->virtualWriterCursor != nullptr) {
        self->virtualWriterCursor = self->virtualWriterCursor->forward[0];
    }
    return self->virtualWriterCursor == nullptr
               ? nullptr
               : static_cast<VirtualWriter *>(self->virtualWriterCursor->userData);
}

void WriterHistoryVirtualWriterList_removeVirtualWriter(struct WriterHistoryVirtualWriterList *self,
                                                        struct WriterHistoryVirtualWriter *vw) {
    // The samples are returned to the pool through sampleList alone, because it holds every
    // sample. The other two lists hold some of the same samples and would return them a second
    // time.
    if (skiplistInitialized(&vw->sampleList)) {
        for (REDASkiplistNode *n = skiplistFirst(&vw->sampleList); n != nullptr;
             n = n->forward[0]) {
            REDAFastBufferPool_returnBuffer(self->virtualSamplePool, n->userData);
        }
    }
    REDASkiplist_finalize(&vw->appUnackedSampleList);
    REDASkiplist_finalize(&vw->durUnackedSampleList);
    REDASkiplist_finalize(&vw->sampleList);
    finalizeIntervalLists(vw);
    // The entry is embedded in the virtual writer, so it has to leave the writer information
    // before the buffer goes back to the pool.
    unlinkFrom(self->writerInfoEntryList, &vw->writerInfoEntry.node);
    // The node is found by the GUID stored in the virtual writer, so this too has to happen while
    // the buffer is still held.
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&self->virtualWriterSkiplist, vw);
    if (node != nullptr) {
        REDASkiplist_deleteNode(&self->virtualWriterSkiplist, node);
    }
    if (self->ownVirtualWriter == vw) {
        self->ownVirtualWriter = nullptr;
    }
    REDAFastBufferPool_returnBuffer(self->virtualWriterPool, vw);
}

// In memory the sample is stored in one to three lists. With a database only the count and the
// range change, and sampleOut stays null. Returns 0 on failure, with the lists and the range as
// they were; a virtual writer created by this call is removed again.
int WriterHistoryVirtualWriterList_addVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                    struct WriterHistoryVirtualSample **sampleOut,
                                                    const struct REDASequenceNumber *sn,
                                                    const struct REDASequenceNumber *virtualSn,
                                                    const struct MIGRtpsGuid *virtualGuid,
                                                    int isAppAcked, int isDurAcked, void *userData,
                                                    struct REDAWorker *worker) {
    if (sampleOut != nullptr) {
        *sampleOut = nullptr;
    }
    int reason = 0, existed = 0;
    // Passes a count of zero, so a new virtual writer is not announced before its sample has
    // really been stored.
    VirtualWriter *vw = WriterHistoryVirtualWriterList_assertVirtualWriter(
        self, &reason, &existed, virtualGuid, 0, kSnZero, kSnZero, kSnZero, kSnZero, worker);
    if (vw == nullptr) {
        logVirtualWriterFailure(reason, *virtualGuid,
                                "Virtual writer (GUID: 0x%08X,0x%08X,0x%08X:0x%08X)\n");
        return 0;
    }
    if (self->inMemoryState) {
        auto *sample = static_cast<VirtualSample *>(REDAFastBufferPool_getBufferWithSize(
            self->virtualSamplePool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
        if (sample == nullptr) {
            WriterHistoryLog_exceptionTemplate(
                &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                "Could not add sample to virtual writer's sample list\n");
            // Only a virtual writer created by this call is taken back. One that existed before
            // keeps its samples.
            if (!existed) {
                WriterHistoryVirtualWriterList_removeVirtualWriter(self, vw);
            }
            return 0;
        }
        sample->sn = *sn;
        sample->virtualSn = *virtualSn;
        sample->virtualWriter = vw;
        sample->userData = userData;
        // Every sample goes into sampleList, and into an unacknowledged list for each
        // acknowledgment it still lacks. One that is acknowledged by the application but not by
        // durable subscriptions ends up in sampleList and durUnackedSampleList, with targetCount
        // 2.
        REDASkiplist *targets[3] = {&vw->sampleList, nullptr, nullptr};
        int targetCount = 1;
        if (!isAppAcked) {
            targets[targetCount++] = &vw->appUnackedSampleList;
        }
        if (!isDurAcked) {
            targets[targetCount++] = &vw->durUnackedSampleList;
        }
        // Counts the lists that hold the sample so far, so the rollback touches just those. If the
        // second insertion fails, entered is 1 and only sampleList is undone.
        int entered = 0;
        bool ok = true;
        for (; entered < targetCount; ++entered) {
            int dup = 0;
            REDASkiplistNode *node =
                REDASkiplist_assertNodeEA(targets[entered], &dup, sample, 0, 0);
            if (node == nullptr || dup) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                               "Virtual sample\n");
            // The sample already stored under that virtual sn stays.
            for (int i = 0; i < entered; ++i) {
                REDASkiplistNode *node = REDASkiplist_removeNodeEA(targets[i], sample);
                // Nodes are found by virtual sequence number, so the pointer is compared as well
                // to make sure that the node deleted is the one of this sample.
                if (node != nullptr && node->userData == sample) {
                    REDASkiplist_deleteNode(targets[i], node);
                }
            }
            REDAFastBufferPool_returnBuffer(self->virtualSamplePool, sample);
            if (!existed) {
                WriterHistoryVirtualWriterList_removeVirtualWriter(self, vw);
            }
            return 0;
        }
        if (sampleOut != nullptr) {
            *sampleOut = sample;
        }
    }
    // Holds for a new virtual writer and for one that was emptied but kept. In both cases this
    // sample opens a new range and the virtual writer has to be announced.
    if (vw->sampleCount == 0) {
        vw->writerInfoEntry.firstVirtualSn = *virtualSn;
        if (self->inMemoryState) {
            vw->writerInfoEntry.firstSn = *sn;
        }
        announce(self, vw);
    }
    vw->writerInfoEntry.lastVirtualSn = *virtualSn;
    vw->writerInfoEntry.lastSn = *sn;
    // With a highest number of 9, a sample numbered 10 raises it to 10, while one numbered 8
    // leaves it at 9.
    if (snLess(vw->highestVirtualSn, *virtualSn)) {
        vw->highestVirtualSn = *virtualSn;
    }
    vw->sampleCount += 1;
    return 1;
}

// Takes a virtual writer out of the writer information. removedOut is 1 only if its entry was
// really unlinked: it stays 0 when the entry was not linked and in mode 2, where the entry stays
// linked with an empty range.
void WriterHistoryVirtualWriterList_removeMigVirtualWriterInfo(
    struct WriterHistoryVirtualWriterList *self, int *removedOut,
    struct WriterHistoryVirtualWriter *vw) {
    if (removedOut != nullptr) {
        *removedOut = 0;
    }
    if (vw->writerInfoEntry.node.list != self->writerInfoEntryList) {
        return;
    }
    if (self->virtualWriterListKind == 2) {
        // An empty range is expressed as first being one past last: a last number of 7 gives a
        // first number of 8. The last number is kept, so readers can still see how far the virtual
        // writer got.
        vw->writerInfoEntry.firstSn = snPlusOne(vw->writerInfoEntry.lastSn);
        vw->writerInfoEntry.firstVirtualSn = snPlusOne(vw->writerInfoEntry.lastVirtualSn);
        return;
    }
    REDAInlineList_removeNodeEA(self->writerInfoEntryList, &vw->writerInfoEntry.node);
    if (removedOut != nullptr) {
        *removedOut = 1;
    }
}

// The sample can be given directly, and the GUID and number are then not used, or it is looked up
// by these two. With a database no row is deleted here; only the count and the range follow the
// removal. The virtual writer itself may be freed on the way, so callers must not use an old
// pointer to it afterwards.
int WriterHistoryVirtualWriterList_removeVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                       const struct MIGRtpsGuid *virtualGuid,
                                                       const struct REDASequenceNumber *virtualSn,
                                                       struct WriterHistoryVirtualSample *sample,
                                                       struct REDAWorker *worker) {
    VirtualWriter *vw;
    Sn removedVirtualSn;
    if (sample != nullptr) {
        vw = sample->virtualWriter;
        removedVirtualSn = sample->virtualSn;
    } else {
        int reason = 0;
        vw = WriterHistoryVirtualWriterList_assertVirtualWriter(
            self, &reason, nullptr, virtualGuid, 0, kSnZero, kSnZero, kSnZero, kSnZero, worker);
        if (vw == nullptr) {
            logVirtualWriterFailure(reason, *virtualGuid,
                                    "Virtual writer (GUID: 0x%08X,0x%08X,0x%08X:0x%08X)\n");
            return 0;
        }
        removedVirtualSn = *virtualSn;
        if (self->inMemoryState) {
            VirtualSample key{};
            key.virtualSn = *virtualSn;
            REDASkiplistNode *node = skiplistFind(&vw->sampleList, &key);
            if (node == nullptr) {
                WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                                   "Virtual sample\n");
                return 0;
            }
            sample = static_cast<VirtualSample *>(node->userData);
        }
    }
    // With a database there is no sample object, and only the bookkeeping below applies.
    if (self->inMemoryState && sample != nullptr) {
        // All three lists have to let go of the sample before its buffer is returned, because they
        // compare by the number stored in it. A list that does not hold it is left unchanged.
        removeFromSampleList(vw, &vw->appUnackedSampleList, sample);
        removeFromSampleList(vw, &vw->durUnackedSampleList, sample);
        removeFromSampleList(vw, &vw->sampleList, sample);
        REDAFastBufferPool_returnBuffer(self->virtualSamplePool, sample);
    }
    // The refresh may set the count to zero by itself. The old value tells that case from a count
    // that was zero before, so the sample is not subtracted twice and the driver is not told
    // twice. In memory the refresh does nothing.
    const int64_t countBefore = vw->sampleCount;
    WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(self, vw, worker);
    if (countBefore > 0 && vw->sampleCount == 0) {
        // The refresh found no row left: it took the virtual writer out of
        // the writer information and told the driver.
        return 1;
    }
    vw->sampleCount -= 1;
    if (vw->sampleCount > 0) {
        if (self->inMemoryState) {
            // The list is sorted, so its ends give the new range directly: with samples 3, 4 and
            // 6, removing 3 leaves the range 4 to 6.
            REDASkiplistNode *last = vw->sampleList.last;
            REDASkiplistNode *first = skiplistFirst(&vw->sampleList);
            if (last == nullptr) {
                WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                                   "Last sample\n");
                return 0;
            }
            if (first == nullptr) {
                WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                                   "First sample\n");
                return 0;
            }
            const auto *l = static_cast<const VirtualSample *>(last->userData);
            const auto *f = static_cast<const VirtualSample *>(first->userData);
            vw->writerInfoEntry.lastVirtualSn = l->virtualSn;
            vw->writerInfoEntry.lastSn = l->sn;
            vw->writerInfoEntry.firstVirtualSn = f->virtualSn;
            vw->writerInfoEntry.firstSn = f->sn;
            return 1;
        }
        // Without samples in memory the next first number can only come from a query. It is marked
        // unknown and the virtual writer queued for a later refresh: if 3 was first and the next
        // row is 5, the refresh puts 5 here. Removing any other number leaves the start of the
        // range as it was.
        if (snEqual(vw->writerInfoEntry.firstVirtualSn, removedVirtualSn)) {
            vw->writerInfoEntry.firstVirtualSn = kSnUnknown;
            if (vw->staleNode.list == nullptr) {
                REDAInlineList_addNodeToBackEA(&self->staleVirtualWriterList, &vw->staleNode);
            }
        }
        return 1;
    }
    if (vw->sampleCount < 0) {
        // A database refresh found the virtual writer empty already.
        vw->sampleCount = 0;
    }
    // Has to come before the entry is zeroed below, because the callback reports its last virtual
    // sequence number.
    callOnEmpty(self, vw, worker);
    // The own virtual writer in mode 2 has no entry in the writer information, so removed would
    // stay 0 and the function would end early. It goes the other way to reach the reset below.
    if (!(self->virtualWriterListKind == 2 && isOwn(self, vw->virtualGuid))) {
        int removed = 0;
        WriterHistoryVirtualWriterList_removeMigVirtualWriterInfo(self, &removed, vw);
        unlinkFrom(&self->staleVirtualWriterList, &vw->staleNode);
        // The entry was not unlinked, as in mode 2 where it now shows an empty range. Resetting
        // the numbers would destroy that range, so the virtual writer is kept as it is.
        if (!removed) {
            return 1;
        }
    } else {
        unlinkFrom(&self->staleVirtualWriterList, &vw->staleNode);
    }
    vw->writerInfoEntry.firstVirtualSn = kSnZero;
    vw->writerInfoEntry.lastVirtualSn = kSnZero;
    vw->writerInfoEntry.firstSn = kSnZero;
    vw->writerInfoEntry.lastSn = kSnZero;
    // With either kind of acknowledgment in use the empty virtual writer stays, because its
    // interval lists still have to answer isSampleAppAck and isSampleDurAck. Otherwise nothing
    // needs it any more, and vw is invalid after this call.
    if (!self->appAckEnabled && !self->durableSubscriptionsEnabled) {
        WriterHistoryVirtualWriterList_removeVirtualWriter(self, vw);
    }
    return 1;
}

int WriterHistoryVirtualWriterList_removeVirtualSampleWithOriginalIdentity(
    struct WriterHistoryVirtualWriterList *self, const struct REDASequenceNumber *sn,
    const struct MIGRtpsGuid *virtualGuid, const struct REDASequenceNumber *virtualSn,
    struct REDAWorker *worker) {
    int ok = 1;
    // Under the own GUID the sample is filed with its sn as virtual sequence number, so sn is
    // passed in that place.
    if (!WriterHistoryVirtualWriterList_removeVirtualSample(self, &self->ownVirtualGuid, sn,
                                                            nullptr, worker)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Virtual sample\n");
        ok = 0;
    }
    // A sample whose original writer is the own one is filed only once and must not be removed
    // again. The second removal is tried even if the first failed, and the result is 0 if either
    // did.
    if (!isOwn(self, *virtualGuid) && !WriterHistoryVirtualWriterList_removeVirtualSample(
                                          self, virtualGuid, virtualSn, nullptr, worker)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Virtual sample\n");
        ok = 0;
    }
    return ok;
}

// Returns the first sample at or after the number asked for and reports through found whether it
// is an exact match. With samples 3, 5 and 8, asking for 5 gives 5 with found 1, asking for 4
// gives 5 with found 0, and asking for 9 gives null. The walk is left on the result, so
// getNextVirtualSample goes on from there.
struct WriterHistoryVirtualSample *WriterHistoryVirtualWriterList_findVirtualSample(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *vw,
    int appUnacked, int durUnacked, const struct REDASequenceNumber *virtualSn, int *found) {
    (void)self;
    if (found != nullptr) {
        *found = 0;
    }
    REDASkiplist *list = selectList(vw, appUnacked, durUnacked);
    // Set before the list is tested, so a failed search also ends any earlier walk of this virtual
    // writer.
    vw->sampleIterationList = list;
    vw->sampleIterationCursor = nullptr;
    if (!skiplistInitialized(list)) {
        return nullptr;
    }
    VirtualSample key{};
    key.virtualSn = *virtualSn;
    REDASkiplistNode *node = skiplistLowerBound(list, &key);
    vw->sampleIterationCursor = node;
    if (node == nullptr) {
        return nullptr;
    }
    auto *sample = static_cast<VirtualSample *>(node->userData);
    if (found != nullptr) {
        *found = snEqual(sample->virtualSn, *virtualSn) ? 1 : 0;
    }
    return sample;
}

// Starts the walk over the list picked by the flags. Each virtual writer has one cursor, so a new
// walk or a findVirtualSample call replaces the one in progress.
struct WriterHistoryVirtualSample *
WriterHistoryVirtualWriterList_getFirstVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                     struct WriterHistoryVirtualWriter *vw,
                                                     int appUnacked, int durUnacked) {
    (void)self;
    REDASkiplist *list = selectList(vw, appUnacked, durUnacked);
    vw->sampleIterationList = list;
    vw->sampleIterationCursor = skiplistInitialized(list) ? skiplistFirst(list) : nullptr;
    return vw->sampleIterationCursor == nullptr
               ? nullptr
               : static_cast<VirtualSample *>(vw->sampleIterationCursor->userData);
}

// Needs no flags, because the cursor already stands in the list chosen when the walk began. At the
// end it keeps returning null.
struct WriterHistoryVirtualSample *
WriterHistoryVirtualWriterList_getNextVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                    struct WriterHistoryVirtualWriter *vw) {
    (void)self;
    if (vw->sampleIterationCursor != nullptr) {
        vw->sampleIterationCursor = vw->sampleIterationCursor->forward[0];
    }
    return vw->sampleIterationCursor == nullptr
               ? nullptr
               : static_cast<VirtualSample *>(vw->sampleIterationCursor->userData);
}

// The sample leaves only the unacknowledged list. It stays in sampleList, and its buffer in use,
// until removeVirtualSample takes it out. The interval lists are not changed here.
void WriterHistoryVirtualWriterList_appAckVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                        struct WriterHistoryVirtualWriter *vw,
                                                        struct WriterHistoryVirtualSample *sample) {
    (void)self;
    removeFromSampleList(vw, &vw->appUnackedSampleList, sample);
}

// Works like appAckVirtualSample on the durable list. The two acknowledgments are tracked apart,
// so the sample can still be waiting for the other one.
void WriterHistoryVirtualWriterList_durAckVirtualSample(struct WriterHistoryVirtualWriterList *self,
                                                        struct WriterHistoryVirtualWriter *vw,
                                                        struct WriterHistoryVirtualSample *sample) {
    (void)self;
    removeFromSampleList(vw, &vw->durUnackedSampleList, sample);
}

// Answers from the interval list and not from the sample lists, so it works with a database too
// and for samples that are already gone. If vw is null the virtual writer is looked up by GUID,
// and created empty if it is unknown.
int WriterHistoryVirtualWriterList_isSampleAppAck(struct WriterHistoryVirtualWriterList *self,
                                                  struct WriterHistoryVirtualWriter *vw,
                                                  const struct MIGRtpsGuid *virtualGuid,
                                                  const struct REDASequenceNumber *virtualSn,
                                                  struct REDAWorker *worker) {
    if (vw == nullptr) {
        int reason = 0;
        vw = WriterHistoryVirtualWriterList_assertVirtualWriter(
            self, &reason, nullptr, virtualGuid, 0, kSnZero, kSnZero, kSnZero, kSnZero, worker);
        if (vw == nullptr) {
            // A sample that cannot be tracked never holds the history back.
            logVirtualWriterFailure(reason, *virtualGuid,
                                    "Virtual writer (GUID: 0x%08X,0x%08X,0x%08X:0x%08X)\n");
            return 1;
        }
    }
    return REDASequenceNumberIntervalList_containsSequenceNumber(&vw->appAckedIntervals, virtualSn)
               ? 1
               : 0;
}

// There are two ways for a sample to count as acknowledged: its virtual number lies in the
// intervals of its virtual writer, or its sn is covered by the own virtual writer. Passing null
// for sn leaves out the second test.
int WriterHistoryVirtualWriterList_isSampleDurAck(struct WriterHistoryVirtualWriterList *self,
                                                  struct WriterHistoryVirtualWriter *vw,
                                                  const struct MIGRtpsGuid *virtualGuid,
                                                  const struct REDASequenceNumber *virtualSn,
                                                  const struct REDASequenceNumber *sn,
                                                  struct REDAWorker *worker) {
    if (vw == nullptr) {
        int reason = 0;
        vw = WriterHistoryVirtualWriterList_assertVirtualWriter(
            self, &reason, nullptr, virtualGuid, 0, kSnZero, kSnZero, kSnZero, kSnZero, worker);
        if (vw == nullptr) {
            logVirtualWriterFailure(reason, *virtualGuid,
                                    "Virtual writer (0x%08X,0x%08X,0x%08X:0x%08X)\n");
            // Reports acknowledged when there is no virtual writer to track the sample, the same
            // choice as in isSampleAppAck.
            return 1;
        }
    }
    if (REDASequenceNumberIntervalList_containsSequenceNumber(&vw->durAckedIntervals, virtualSn)) {
        return 1;
    }
    // durAckedSn covers everything up to and including itself: with a value of 10, sn 10 is
    // acknowledged and sn 11 is not.
    if (sn != nullptr && self->ownVirtualWriter != nullptr &&
        snCompare(*sn, self->ownVirtualWriter->durAckedSn) <= 0) {
        return 1;
    }
    return 0;
}

// Asks the sample list or the database, not the entry, whose last number may be out of date. An
// empty virtual writer gives zero and still counts as success; 0 is returned only when the query
// fails.
int WriterHistoryVirtualWriterList_getLastVirtualSn(struct WriterHistoryVirtualWriterList *self,
                                                    struct WriterHistoryVirtualWriter *vw,
                                                    struct REDASequenceNumber *lastVirtualSnOut) {
    *lastVirtualSnOut = kSnZero;
    if (self->inMemoryState) {
        if (vw->sampleList.last != nullptr) {
            *lastVirtualSnOut =
                static_cast<VirtualSample *>(vw->sampleList.last->userData)->virtualSn;
        }
        return 1;
    }
    const char *fn = "WriterHistoryVirtualWriterList_getLastVirtualSn";
    const DLDRIVEROdbc &odbc = self->odbcPlugin->odbcDriver;
    void *stmt = self->selectVirtualWriterInfoStatement;
    copyGuidNetworkOrder(self, vw->virtualGuid);
    if (!checkOdbc(self, odbc.execute(stmt), WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn,
                   "select virtual writer info")) {
        return 0;
    }
    // Both are preset because the columns still hold the result of the previous query, and a fetch
    // that finds no row does not overwrite them.
    self->maxSnColumn = 0;
    self->maxSnColumnIndicator = SQL_NULL_DATA;
    const short rc = odbc.fetch(stmt);
    const int fetched = checkOdbc(self, rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 1, fn,
                                  "fetch virtual writer info");
    // The cursor is closed before the result is judged, so the return for a failed fetch also
    // leaves the statement ready to be executed again.
    odbc.freeStmt(stmt, SQL_CLOSE);
    if (!fetched) {
        return 0;
    }
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        // An aggregate over no row still delivers one row, with NULL in it. The output then keeps
        // the zero it was given at the start.
        if (columnHasValue(self->maxSnColumnIndicator)) {
            *lastVirtualSnOut = snFromInt64(self->maxSnColumn);
        }
        return 1;
    }
    return rc == SQL_NO_DATA ? 1 : 0;
}

// Lists the virtual writers that have samples, each with its last virtual sequence number. On
// success the array passes to the caller, who has to free it even if countOut is 0.
int WriterHistoryVirtualWriterList_getOriginalWriterInfoArray(
    struct WriterHistoryVirtualWriterList *self, uint32_t *countOut,
    struct PAVO_WriterHistory_OriginalWriterInfo **arrayOut) {
    *countOut = 0;
    *arrayOut = nullptr;
    const int total = self->virtualWriterSkiplist.count;
    PAVO_WriterHistory_OriginalWriterInfo *array = nullptr;
    // Sized for all virtual writers, since how many have samples is known only after the walk:
    // with five of which two are empty, five slots are allocated and countOut is 3. At least one
    // slot is requested, so the size is never zero.
    if (!MOXOsapiHeap_allocateArray(&array, total > 0 ? total : 1,
                                    struct PAVO_WriterHistory_OriginalWriterInfo)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                           "original writer info array");
        return 0;
    }
    uint32_t count = 0;
    for (REDASkiplistNode *n = skiplistFirst(&self->virtualWriterSkiplist); n != nullptr;
         n = n->forward[0]) {
        const auto *vw = static_cast<const VirtualWriter *>(n->userData);
        if (vw->sampleCount > 0) {
            array[count].virtualWriterGuid = vw->virtualGuid;
            array[count].virtualSn = vw->writerInfoEntry.lastVirtualSn;
            ++count;
        }
    }
    *countOut = count;
    *arrayOut = array;
    return 1;
}

// Only queues the announced virtual writers. Their ranges are not read again until
// refreshVirtualWriterInfo runs, so many changes can be settled with one query for each virtual
// writer.
void WriterHistoryVirtualWriterList_invalidateWriterInfo(
    struct WriterHistoryVirtualWriterList *self) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(self->writerInfoEntryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast works because the list node lies at the very start of the entry.
        VirtualWriter *vw = reinterpret_cast<WriterHistoryVirtualWriterInfoEntry *>(n)->owner;
        if (vw != nullptr && vw->staleNode.list == nullptr) {
            REDAInlineList_addNodeToBackEA(&self->staleVirtualWriterList, &vw->staleNode);
        }
    }
}

// Reads the ranges of stale virtual writers from the database. With only set it handles that one,
// and just if it is queued; with null it works through the whole queue. Without a worker the
// driver is not told about virtual writers found empty.
void WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(
    struct WriterHistoryVirtualWriterList *self, struct WriterHistoryVirtualWriter *only,
    struct REDAWorker *worker) {
    // In memory the range is recomputed with each removal, so it never goes stale.
    if (self->inMemoryState) {
        return;
    }
    if (only != nullptr && only->staleNode.list != &self->staleVirtualWriterList) {
        return;
    }
    const char *fn = "WriterHistoryVirtualWriterList_refreshVirtualWriterInfo";
    const DLDRIVEROdbc &odbc = self->odbcPlugin->odbcDriver;
    for (;;) {
        VirtualWriter *vw = only;
        if (vw == nullptr) {
            REDAInlineListNode *head = REDAInlineList_getFirst(&self->staleVirtualWriterList);
            if (head == nullptr) {
                return;
            }
            // staleNode does not lie at the start of the virtual writer, so its offset has to be
            // subtracted to get from the node to the record.
            vw = reinterpret_cast<VirtualWriter *>(reinterpret_cast<char *>(head) -
                                                   offsetof(VirtualWriter, staleNode));
        }
        const bool own = isOwn(self, vw->virtualGuid);
        void *stmt =
            own ? self->selectOwnWriterInfoStatement : self->selectVirtualWriterInfoStatement;
        // Each statement writes its own indicator for the minimum, so the one tested has to match
        // the statement chosen above.
        SQLLEN &minIndicator = own ? self->ownMinSnColumnIndicator : self->minSnColumnIndicator;
        copyGuidNetworkOrder(self, vw->virtualGuid);
        bool hasRow = false;
        if (checkOdbc(self, odbc.execute(stmt), WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 0, fn,
                      "select virtual writer info")) {
            // The columns and indicators are shared by all queries. Without this reset a fetch
            // that delivers nothing would leave the range of the previous virtual writer in place
            // to be read.
            self->minSnColumn = 0;
            minIndicator = SQL_NULL_DATA;
            self->maxSnColumnIndicator = SQL_NULL_DATA;
            const short rc = odbc.fetch(stmt);
            // A row counts only if both aggregates have a value and the minimum is not 0. The
            // aggregates deliver a row even when nothing matches, so the return code alone cannot
            // tell.
            if (checkOdbc(self, rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt, 1, fn,
                          "fetch virtual writer info") &&
                (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) &&
                columnHasValue(minIndicator) && columnHasValue(self->maxSnColumnIndicator) &&
                self->minSnColumn != 0) {
                // Only the virtual range comes from the query; firstSn and lastSn of the entry
                // stay as they are.
                vw->writerInfoEntry.firstVirtualSn = snFromInt64(self->minSnColumn);
                vw->writerInfoEntry.lastVirtualSn = snFromInt64(self->maxSnColumn);
                hasRow = true;
            }
        }
        if (!hasRow) {
            WriterHistoryVirtualWriterList_removeMigVirtualWriterInfo(self, nullptr, vw);
            // Besides being the new count, zero is the signal by which removeVirtualSample sees
            // that the refresh has already dealt with the empty virtual writer.
            vw->sampleCount = 0;
            if (worker != nullptr) {
                callOnEmpty(self, vw, worker);
            }
        }
        // The cursor has to be closed before the next pass of the loop can execute the same
        // statement again.
        checkOdbc(self, odbc.freeStmt(stmt, SQL_CLOSE), WRITER_HISTORY_ODBC_HANDLE_STATEMENT, stmt,
                  0, fn, "select virtual writer info");
        // Done whatever the query gave. The loop takes the head of the queue each time, so a
        // virtual writer left in it would be picked again without end.
        unlinkFrom(&self->staleVirtualWriterList, &vw->staleNode);
        if (only != nullptr) {
            return;
        }
    }
}

// Marking twice is harmless to the list: the flag is set again, but the virtual writer is linked
// once and keeps its place.
void WriterHistoryVirtualWriterList_markAppAckChanged(struct WriterHistoryVirtualWriterList *self,
                                                      struct WriterHistoryVirtualWriter *vw) {
    vw->appAckChanged = 1;
    if (vw->appAckChangedNode.list == nullptr) {
        REDAInlineList_addNodeToBackEA(&self->appAckChangedList, &vw->appAckChangedNode);
    }
}

// Uses a list and a node of its own, so a virtual writer can wait in both changed lists at the
// same time.
void WriterHistoryVirtualWriterList_markDurAckChanged(struct WriterHistoryVirtualWriterList *self,
                                                      struct WriterHistoryVirtualWriter *vw) {
    vw->durAckChanged = 1;
    if (vw->durAckChangedNode.list == nullptr) {
        REDAInlineList_addNodeToBackEA(&self->durAckChangedList, &vw->durAckChangedNode);
    }
}

} // extern "C"

// These checks hold the front part of the entry to the layout of MIGRtpsVirtualWriterInfo. Moving
// or resizing a field in either type stops the build instead of shifting the data unnoticed.
static_assert(offsetof(WriterHistoryVirtualWriterInfoEntry, virtualGuid) ==
              offsetof(MIGRtpsVirtualWriterInfo, virtualWriterGuid));
// The two fields have different names but must share one offset: the first virtual number of the
// entry lies where the other type has lastReceivedVirtualSn.
static_assert(offsetof(WriterHistoryVirtualWriterInfoEntry, firstVirtualSn) ==
              offsetof(MIGRtpsVirtualWriterInfo, lastReceivedVirtualSn));
static_assert(offsetof(WriterHistoryVirtualWriterInfoEntry, lastSn) ==
              offsetof(MIGRtpsVirtualWriterInfo, lastAvailableRtpsSn));
// The owner pointer begins right where the other type ends, so this local field lies outside the
// shared part. New local fields belong after it.
static_assert(offsetof(WriterHistoryVirtualWriterInfoEntry, owner) ==
              sizeof(MIGRtpsVirtualWriterInfo));
