// The pub/sub service's tables, their per-worker cursors and its buffer
// pools: what creation makes and delete takes apart again.
#include <cstring>
#include <iterator>

#include "PsServiceI.h"
#include "pres/pres_condition.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qos.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"

extern "C" {

// Test hook read by injectedFailure: a value at or below 0 leaves creation undisturbed, while a
// positive n makes the nth checked creation call fail. With 3, two checks pass, the third fails,
// and the counter then rests at 0, so nothing after it is failed.
int PRESPsService_g_failCountdown = -1;

// The kTables rows keep the addresses of these constants, and createOneTable uses the text both to
// create the table and to name it in the failure log. The topic query name is the exception,
// reached through tableName.
const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER = "pres psWriter";
const char *const PRES_PS_SERVICE_TABLE_NAME_READER = "pres psReader";
const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER = "pres psRemoteReader";
const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER = "pres psRemoteWriter";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRR = "pres writer matching remote reader";
const char *const PRES_PS_SERVICE_TABLE_NAME_RRW = "pres reader matching remote writer";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING =
    "pres writer matching remote reader pending";
const char *const PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING =
    "pres reader matching remote writer pending";
const char *const PRES_PS_SERVICE_TABLE_NAME_READER_GROUP = "pres psReaderGroup";
const char *const PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP = "pres psWriterGroup";
const char *const PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE = "pres semaphore";
const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR = "pres filtered writer remote reader";
const char *const PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER = "pres filtered type writer";
const char *const PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY = "pres remote topicQuery";
const char *const PRES_PS_SERVICE_TABLE_NAME_MATCH_LOCATOR_FILTER = "pres match locator filter";

// Record finalizers of the tables, brought by the endpoint and matching code.
void PRESPsService_writerTableRecordFinalize(void *, const void *, const void *, void *,
                                             struct REDAWorker *);
void PRESPsService_readerTableRecordFinalize(void *, const void *, const void *, void *,
                                             struct REDAWorker *);
void PRESPsService_remoteWriterTableRecordFinalize(void *, const void *, const void *, void *,
                                                   struct REDAWorker *);
void PRESPsService_remoteReaderTableRecordFinalize(void *, const void *, const void *, void *,
                                                   struct REDAWorker *);
void PRESPsService_writerGroupTableRecordFinalize(void *, const void *, const void *, void *,
                                                  struct REDAWorker *);
void PRESPsService_readerGroupTableRecordFinalize(void *, const void *, const void *, void *,
                                                  struct REDAWorker *);
void PRESPsService_finalizePendingMatchRecord(void *, const void *, const void *, void *,
                                              struct REDAWorker *);
int PRESPsService_createRemoteTopicQueryTable(struct PRESPsService *service,
                                              struct REDAWeakReference *table,
                                              struct REDAExclusiveArea *area,
                                              const struct PRESPsServiceAllocation *allocation,
                                              struct REDAWorker *worker);

} // extern "C"

namespace {

using namespace pavo::pres::psService;

// Compares instead of subtracting, so the result is right for unsigned values and for differences
// that would not fit an int. The result is exactly -1, 0 or 1.
template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The remote GUID, then the local object id.
int compareMatchingKey(const void *left, const void *right) {
    return REDAOrderedDataType_compareFiveUInt(left, right);
}

int compareWeakReference(const void *left, const void *right) {
    // Comparing the library's result with 0 reduces it to -1, 0 or 1, so callers depend on no
    // particular magnitude.
    return threeWay(REDAWeakReference_compare(static_cast<const REDAWeakReference *>(left),
                                              static_cast<const REDAWeakReference *>(right)),
                    0);
}

// Takes size and alignment from the C++ type itself, so a table's record layout follows the struct
// when fields are added. The compare function must expect that same type, since it receives
// untyped pointers and the compiler cannot check the pairing.
template <typename T>
constexpr REDAOrderedDataType type(REDAOrderedDataTypeCompareFunction compare) {
    return {static_cast<int>(sizeof(T)), static_cast<int>(alignof(T)), compare, nullptr};
}

// Stands for a record part that a table doesn't have. The size of 0 is the marker: createOneTable
// then hands the database a null pointer in place of the description.
constexpr REDAOrderedDataType kNone{0, 1, nullptr, nullptr};

// One row per table, holding what does not vary between services. Whatever a service configures is
// reached through the two member pointers, which createOneTable applies to that service's own
// resources, so the rows can stay constant and shared.
struct TableDescription {
    const char *const *name;
    REDAOrderedDataType key;
    REDAOrderedDataType readOnly;
    REDAOrderedDataType readWrite;
    REDAHashFunction hash;
    REDARecordFinalizeFunction finalize;
    // Null when the table's read-write part has a fixed size. Otherwise it selects the extension
    // whose bytes are appended to that part.
    const PRESPsServiceExtension PRESPsServiceResourceProperty::*extension;
    // Null only in the semaphore row, for which createOneTable supplies a built-in allocation.
    PRESPsServiceAllocation PRESPsServiceResourceProperty::*allocation;
};

// Rows are indexed by PRESPsServiceTable, so their order must match that enumeration. A row in the
// wrong place would create its table under another table's slot, and cursors opened through that
// slot would see records of the wrong type. The pending match tables share the allocation of the
// match table they belong to.
const TableDescription kTables[] = {
    {&PRES_PS_SERVICE_TABLE_NAME_WRITER,
     type<PRESPsServiceLocalEndpointKey>(REDAOrderedDataType_compareDoubleUInt),
     type<PRESPsServiceWriterRO>(PRESPsServiceWriterRO_compare),
     type<PRESPsServiceWriterRW>(PRESPsServiceWriterRW_compare), REDAHash_hashSimpleInt,
     PRESPsService_writerTableRecordFinalize, &PRESPsServiceResourceProperty::writerExtension,
     &PRESPsServiceResourceProperty::writerAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_READER,
     type<PRESPsServiceLocalEndpointKey>(REDAOrderedDataType_compareDoubleUInt),
     type<PRESPsServiceReaderRO>(PRESPsServiceReaderRO_compare),
     type<PRESPsServiceReaderRW>(PRESPsServiceReaderRW_compare), REDAHash_hashSimpleInt,
     PRESPsService_readerTableRecordFinalize, &PRESPsServiceResourceProperty::readerExtension,
     &PRESPsServiceResourceProperty::readerAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_REMOTE_READER,
     type<PRESPsServiceRemoteEndpointKey>(REDAOrderedDataType_compareQuadUInt),
     type<PRESPsServiceRemoteReaderRO>(PRESPsServiceRemoteReaderRO_compare),
     type<PRESPsServiceRemoteReaderRW>(PRESPsServiceRemoteReaderRW_compare), REDAHash_hashSimpleInt,
     PRESPsService_remoteReaderTableRecordFinalize, nullptr,
     &PRESPsServiceResourceProperty::remoteReaderAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_REMOTE_WRITER,
     type<PRESPsServiceRemoteEndpointKey>(REDAOrderedDataType_compareQuadUInt),
     type<PRESPsServiceRemoteWriterRO>(PRESPsServiceRemoteWriterRO_compare),
     type<PRESPsServiceRemoteWriterRW>(PRESPsServiceRemoteWriterRW_compare), REDAHash_hashSimpleInt,
     PRESPsService_remoteWriterTableRecordFinalize, nullptr,
     &PRESPsServiceResourceProperty::remoteWriterAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_WRR, type<PRESPsServiceMatchingKey>(compareMatchingKey),
     type<PRESPsServiceMatchingRO>(PRESPsServiceMatchingRO_compare),
     type<PRESPsServiceMatchingRW>(PRESPsServiceMatchingRW_compare), REDAHash_hashSimpleQuadInt,
     PRESPsServiceMatching_finalizeRecord, nullptr,
     &PRESPsServiceResourceProperty::writerMatchAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_RRW, type<PRESPsServiceMatchingKey>(compareMatchingKey),
     type<PRESPsServiceMatchingRO>(PRESPsServiceMatchingRO_compare),
     type<PRESPsServiceMatchingRW>(PRESPsServiceMatchingRW_compare), REDAHash_hashSimpleQuadInt,
     PRESPsServiceMatching_finalizeRecord, nullptr,
     &PRESPsServiceResourceProperty::readerMatchAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_WRR_PENDING, type<PRESPsServiceMatchingKey>(compareMatchingKey),
     kNone, type<void *>(REDAOrderedDataType_comparePointer), REDAHash_hashSimpleQuadInt,
     PRESPsService_finalizePendingMatchRecord, nullptr,
     &PRESPsServiceResourceProperty::writerMatchAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_RRW_PENDING, type<PRESPsServiceMatchingKey>(compareMatchingKey),
     kNone, type<void *>(REDAOrderedDataType_comparePointer), REDAHash_hashSimpleQuadInt,
     PRESPsService_finalizePendingMatchRecord, nullptr,
     &PRESPsServiceResourceProperty::readerMatchAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_READER_GROUP,
     type<PRESPsServiceGroupKey>(REDAOrderedDataType_compareUInt), kNone,
     type<PRESPsServiceReaderGroupRW>(PRESPsServiceReaderGroupRW_compare), nullptr,
     PRESPsService_readerGroupTableRecordFinalize,
     &PRESPsServiceResourceProperty::readerGroupExtension,
     &PRESPsServiceResourceProperty::readerGroupAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP,
     type<PRESPsServiceGroupKey>(REDAOrderedDataType_compareUInt), kNone,
     type<PRESPsServiceWriterGroupRW>(PRESPsServiceWriterGroupRW_compare), nullptr,
     PRESPsService_writerGroupTableRecordFinalize,
     &PRESPsServiceResourceProperty::writerGroupExtension,
     &PRESPsServiceResourceProperty::writerGroupAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_SEMAPHORE, type<void *>(REDAOrderedDataType_comparePointer), kNone,
     type<void *>(REDAOrderedDataType_comparePointer), nullptr, nullptr, nullptr, nullptr},
    {&PRES_PS_SERVICE_TABLE_NAME_FILTERED_WRR,
     type<PRESPsServiceFilteredKey>(PRESPsServiceFilteredKey_compare),
     type<PRESPsServiceFilteredRO>(PRESPsServiceFilteredRO_compare),
     type<PRESPsServiceFilteredRW>(PRESPsServiceFilteredRW_compare), REDAHash_hashSimpleDoubleInt,
     nullptr, nullptr, &PRESPsServiceResourceProperty::remoteWriterAllocation},
    {&PRES_PS_SERVICE_TABLE_NAME_FILTERED_TYPE_WRITER,
     type<PRESPsServiceFilteredTypeWriterKey>(PRESPsServiceFilteredTypeWriterKey_compare),
     type<PRESPsServiceFilteredTypeWriterRO>(PRESPsServiceFilteredTypeWriterRO_compare), kNone,
     REDAHash_hashSimpleDoubleInt, nullptr, nullptr,
     &PRESPsServiceResourceProperty::remoteWriterAllocation},
};
// Ties the row count to the enumeration: the rows must fill every index below the topic query
// table, which has a creation function of its own. Only the count is checked, so two swapped rows
// would still compile.
static_assert(std::size(kTables) == PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY);

// These two tables exist only when authentication is on. createTables and createCursors both ask
// here, so that no cursor is requested for a table that was skipped.
bool pendingTable(int table) {
    return table == PRES_PS_SERVICE_TABLE_WRR_PENDING || table == PRES_PS_SERVICE_TABLE_RRW_PENDING;
}

// Builds one table from its kTables row and the service's resources, and leaves the reference in
// me->tables[table]. The index must be below PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY, because the
// rows end there.
bool createOneTable(PRESPsService *me, int table, REDAWorker *worker) {
    const TableDescription &d = kTables[table];
    const char *name = *d.name;
    // A copy, because the extension enlarges the size for this service only and the row is shared
    // by all of them.
    REDAOrderedDataType readWrite = d.readWrite;
    if (d.extension != nullptr) {
        int32_t total = 0;
        int32_t alignment = 0;
        // The minimum alignment of 8 holds even when the extension asks for less or has size 0. A
        // 100-byte record with a 10-byte extension aligned to 16 gives a total of 122 and an
        // alignment of 16.
        if (!extendedRecordSize(readWrite.size, me->resources.*d.extension, 8, &total,
                                &alignment)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "totalSize", -1);
            return false;
        }
        readWrite.size = total;
        readWrite.alignment = alignment;
    }
    // Used for the semaphore table, the one row without an allocation. It has to live as long as
    // the reference below, which binds to it without copying.
    const PRESPsServiceAllocation semaphoreAllocation{1, -1, -1, 1};
    const PRESPsServiceAllocation &allocation =
        d.allocation != nullptr ? me->resources.*d.allocation : semaphoreAllocation;
    // Without a hash function there is nothing to spread records by, so such a table gets one
    // bucket whatever its allocation says. This applies to the two group tables and the semaphore
    // table.
    const REDAHashDefinition hash{d.hash, d.hash != nullptr ? allocation.hashBucketCount : 1};
    const REDAFastBufferPoolGrowthProperty growth{allocation.initialCount, allocation.maximumCount,
                                                  allocation.incrementCount};
    // The semaphore table is guarded by its own exclusive area and every other row by the
    // service's, so holding the service's area does not give access to semaphore records.
    REDAExclusiveArea *area =
        table == PRES_PS_SERVICE_TABLE_SEMAPHORE ? me->semaphoreTableEA : me->exclusiveArea;
    // The injected failure is tested first, so a simulated failure never reaches the database and
    // leaves no table behind. The service is passed along with the finalizer, and parts of size 0
    // are passed as null.
    if (injectedFailure() ||
        !REDADatabase_createTable(me->database, &me->tables[table], name, &d.key,
                                  d.readOnly.size > 0 ? &d.readOnly : nullptr,
                                  readWrite.size > 0 ? &readWrite : nullptr, &hash, area, nullptr,
                                  nullptr, d.finalize, me, &growth, me, worker)) {
        // Resets the slot so that a failed creation leaves an empty reference there and not
        // something half written.
        me->tables[table] = REDAWeakReference{};
        // Only the wording of the log differs here; both branches end in the same failure result.
        if (pendingTable(table)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                      "\"%s\" table.", name);
        } else {
            PRESLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, name);
        }
        return false;
    }
    return true;
}

// A view of one cursor array in PRESPsServiceCursors, with its length carried along because the
// arrays can differ in size. It owns nothing: writing through cursors changes the service's own
// slots.
struct CursorSet {
    REDACursorPerWorker **cursors;
    int count;
    // The table that the cursors walk, used by createCursors to find the reference in me->tables
    // and to recognise the pending sets.
    PRESPsServiceTable table;
};

template <size_t N>
CursorSet cursorSet(REDACursorPerWorker *(&cursors)[N], PRESPsServiceTable table) {
    // The length is deduced from the array type, so resizing an array in PRESPsServiceCursors
    // needs no change here.
    return {cursors, static_cast<int>(N), table};
}

// Every cursor set of the service, pending ones last.
template <typename F> void forEachCursorSet(PRESPsServiceCursors &c, F &&f) {
    // createCursors and destroyCursors both go through this list, so a cursor array added here is
    // opened and closed alike, and one left out gets neither. The order need not follow the table
    // enumeration, since each entry names its table.
    const CursorSet sets[] = {
        cursorSet(c.writer, PRES_PS_SERVICE_TABLE_WRITER),
        cursorSet(c.reader, PRES_PS_SERVICE_TABLE_READER),
        cursorSet(c.remoteReader, PRES_PS_SERVICE_TABLE_REMOTE_READER),
        cursorSet(c.remoteWriter, PRES_PS_SERVICE_TABLE_REMOTE_WRITER),
        cursorSet(c.writerMatch, PRES_PS_SERVICE_TABLE_WRR),
        cursorSet(c.readerMatch, PRES_PS_SERVICE_TABLE_RRW),
        cursorSet(c.writerGroup, PRES_PS_SERVICE_TABLE_WRITER_GROUP),
        cursorSet(c.readerGroup, PRES_PS_SERVICE_TABLE_READER_GROUP),
        cursorSet(c.filteredWriterRemoteReader, PRES_PS_SERVICE_TABLE_FILTERED_WRR),
        cursorSet(c.semaphore, PRES_PS_SERVICE_TABLE_SEMAPHORE),
        cursorSet(c.filteredTypeWriter, PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER),
        cursorSet(c.remoteTopicQuery, PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY),
        cursorSet(c.writerMatchPending, PRES_PS_SERVICE_TABLE_WRR_PENDING),
        cursorSet(c.readerMatchPending, PRES_PS_SERVICE_TABLE_RRW_PENDING),
    };
    // There is no early exit, so a callback that wants to stop must ignore the remaining sets
    // itself, as createCursors does with its ok flag.
    for (const CursorSet &set : sets) {
        f(set);
    }
}

// ---- pools ----

PRESPsServiceGrowth doubled(const PRESPsServiceAllocation &a) {
    // The products are formed in 64 bits, so doubling a large count cannot overflow before the
    // helper narrows it. An initial count of 16 with a maximum of 100 asks for 32 and 200. A
    // maximum of -1 means unlimited and stays -1, where doubling would turn it into -2.
    return {wideInitial(int64_t{a.initialCount} * 2),
            a.maximumCount > 0 ? wideMaximum(int64_t{a.maximumCount} * 2) : a.maximumCount,
            a.incrementCount};
}

// The growth of two pools served by one: the other value when one is 0,
// the positive one of a positive and a negative, the smaller of two
// positives, the larger of two negatives.
int32_t combinedIncrement(int32_t a, int32_t b) {
    // Traced through the branches: 0 and 5 give 5, 10 and -1 give 10, 10 and 4 give 4, and -1 and
    // -3 give -1.
    if (a == 0) {
        return b;
    }
    if (b == 0) {
        return a;
    }
    // Past the two zero checks both values are non-zero, so differing signs mean exactly one is
    // positive, and that explicit step wins over the negative setting.
    if ((a < 0) != (b < 0)) {
        return a > 0 ? a : b;
    }
    return a > 0 ? (a < b ? a : b) : (a > b ? a : b);
}

// One unlimited side makes the shared pool unlimited. Without that test, maxima of 100 and -1
// would add up to 99, a finite limit lower than the first user needs alone.
PRESPsServiceGrowth summed(const PRESPsServiceAllocation &a, const PRESPsServiceAllocation &b) {
    return {wideInitial(int64_t{a.initialCount} + b.initialCount),
            a.maximumCount < 0 || b.maximumCount < 0
                ? -1
                : wideMaximum(int64_t{a.maximumCount} + b.maximumCount),
            combinedIncrement(a.incrementCount, b.incrementCount)};
}

// The content filter pools: reader + remote reader initial; reader maximum
// plus remote reader maximum times writer maximum.
PRESPsServiceGrowth contentFilterGrowth(const PRESPsServiceResourceProperty &r) {
    const PRESPsServiceAllocation &reader = r.readerAllocation;
    const PRESPsServiceAllocation &remote = r.remoteReaderAllocation;
    const PRESPsServiceAllocation &writer = r.writerAllocation;
    // Any one negative maximum makes the pool unlimited. This has to be decided separately, since
    // a -1 in the formula below would yield a meaningless finite number.
    const bool unlimited =
        reader.maximumCount < 0 || remote.maximumCount < 0 || writer.maximumCount < 0;
    // With maxima of 10 readers, 20 remote readers and 5 writers this is 10 + 20 * 5 = 110. The
    // 64-bit operands keep the product of two large counts from overflowing, and the value is
    // dropped when unlimited is set.
    const int64_t maximum =
        int64_t{reader.maximumCount} + int64_t{remote.maximumCount} * writer.maximumCount;
    // The writer allocation counts only towards the maximum; the initial count and the increment
    // come from the two reader allocations.
    return {wideInitial(int64_t{reader.initialCount} + remote.initialCount),
            unlimited ? -1 : wideMaximum(maximum),
            combinedIncrement(reader.incrementCount, remote.incrementCount)};
}

// The bare condition records until the condition code sizes them.
// Read and query conditions share one record.
constexpr int64_t kReadConditionSize = sizeof(PRESPsReadCondition);
constexpr int64_t kQueryConditionSize = sizeof(PRESPsReadCondition);
constexpr int64_t kWaitForNodeSize = sizeof(REDAInlineListNode) + 32;

// One buffer pool as data, so that createPools can list its pools and runPoolStep can treat
// creation, failure and logging the same way for each. The values are copied in when the step is
// built; later changes to the source variables don't reach it.
struct PoolStep {
    PRESPsServicePool pool;
    const char *name;
    // Kept in 64 bits because some sizes are products of configured counts. newPool checks the
    // range before narrowing it.
    int64_t size;
    // Used for plain pools only; a property sequence pool is created without it.
    int alignment;
    PRESPsServiceGrowth growth;
    // False when the configuration gives the pool nothing to hold. The step then counts as done
    // and its slot in me->pools is not written.
    bool when;
    // A request for locking on the pool's own account. False doesn't settle the matter, because
    // heldByRecords can still turn locking on.
    bool threadSafe;
    int32_t propertyCount; // > 0: a property sequence pool of size string bytes
};

// Adds the configured extension to a condition record. On failure it logs and leaves *size as it
// was, and createPools returns before the size is used.
bool conditionSize(int64_t record, const PRESPsServiceExtension &extension, int64_t *size) {
    int32_t total = 0;
    int32_t alignment = 0;
    if (!extendedRecordSize(record, extension, 1, &total, &alignment)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "totalSize", -1);
        return false;
    }
    *size = total;
    return true;
}

// The pools whose buffers the endpoint and group records hold: a record
// removed while a cursor still stood on it is finalized later by the
// database's cleanup thread, which returns them outside the service's area
// while other threads take from them inside it, so these pools lock.
bool heldByRecords(PRESPsServicePool pool) {
    // A pool whose buffers are returned by a record finalizer belongs in this list. If it were
    // missing, the cleanup thread and a thread inside the area could change its free list at the
    // same time.
    switch (pool) {
    case PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA:
    case PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA:
    case PRES_PS_SERVICE_POOL_WRITER_USER_DATA:
    case PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME:
    case PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME:
    case PRES_PS_SERVICE_POOL_WRITER_PROPERTY:
    case PRES_PS_SERVICE_POOL_REMOTE_WRITER_PROPERTY:
    case PRES_PS_SERVICE_POOL_WRITER_DATA_TAG:
    case PRES_PS_SERVICE_POOL_REMOTE_WRITER_DATA_TAG:
    case PRES_PS_SERVICE_POOL_READER_USER_DATA:
    case PRES_PS_SERVICE_POOL_READER_GROUP_SUBSCRIBER_NAME:
    case PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME:
    case PRES_PS_SERVICE_POOL_READER_PROPERTY:
    case PRES_PS_SERVICE_POOL_REMOTE_READER_PROPERTY:
    case PRES_PS_SERVICE_POOL_READER_DATA_TAG:
    case PRES_PS_SERVICE_POOL_REMOTE_READER_DATA_TAG:
    case PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY:
    case PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY:
    case PRES_PS_SERVICE_POOL_REMOTE_WRITER_GROUP_DATA:
    case PRES_PS_SERVICE_POOL_REMOTE_WRITER_TOPIC_DATA:
    case PRES_PS_SERVICE_POOL_REMOTE_WRITER_USER_DATA:
    case PRES_PS_SERVICE_POOL_REMOTE_WRITER_PUBLICATION_NAME:
    case PRES_PS_SERVICE_POOL_REMOTE_READER_GROUP_DATA:
    case PRES_PS_SERVICE_POOL_REMOTE_READER_TOPIC_DATA:
    case PRES_PS_SERVICE_POOL_REMOTE_READER_USER_DATA:
    case PRES_PS_SERVICE_POOL_REMOTE_READER_SUBSCRIPTION_NAME:
    case PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY:
    case PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY:
    case PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP:
    case PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP:
        return true;
    // Pools not listed lock only if their step asks for it. The locator and the two condition
    // pools do; the wait-for and match status pools are left unlocked.
    default:
        return false;
    }
}

// Creates the pool a step describes and stores it in the service. On failure the pools of earlier
// steps stay in me->pools, where deletePools finds them.
bool runPoolStep(PRESPsService *me, const PoolStep &step) {
    if (!step.when) {
        return true;
    }
    const bool threadSafe = step.threadSafe || heldByRecords(step.pool);
    REDAFastBufferPool *pool = nullptr;
    // A positive count selects the property sequence pool, where size is the number of string
    // bytes and not the size of a buffer.
    if (step.propertyCount > 0) {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth = {step.growth.initialCount, step.growth.maximumCount,
                           step.growth.incrementCount};
        property.multiThreadedAccess = threadSafe ? 1 : 0;
        // The check is made here because this branch bypasses newPool, which makes its own. Either
        // way a step uses up at most one count of the failure countdown.
        pool = injectedFailure()
                   ? nullptr
                   : PRESParticipant_createSequencePropertyBufferPool(
                         step.propertyCount, static_cast<int32_t>(step.size), &property);
    } else {
        pool = newPool(step.size, step.alignment, step.growth, threadSafe, step.name);
    }
    if (pool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, step.name);
        return false;
    }
    // Stored only after the null check, so a failed step leaves its slot untouched.
    me->pools[step.pool] = pool;
    return true;
}

} // namespace

extern "C" {

int PRESPsServiceFilteredKey_compare(const void *left, const void *right) {
    const auto *a = static_cast<const PRESPsServiceFilteredKey *>(left)->words;
    const auto *b = static_cast<const PRESPsServiceFilteredKey *>(right)->words;
    // The first two words decide first; the remaining ones matter only between keys that agree in
    // both.
    if (const int r = REDAOrderedDataType_compareDoubleUInt(a, b); r != 0) {
        return r;
    }
    // The comparison does not follow storage order: words 3 and 4 come before word 2, which
    // decides only between keys equal in all the others. Changing this order changes how the table
    // sorts its records.
    for (int i : {3, 4}) {
        if (a[i] != b[i]) {
            return static_cast<int32_t>(a[i] - b[i]);
        }
    }
    return threeWay(a[2], b[2]);
}

int PRESPsServiceFilteredTypeWriterKey_compare(const void *left, const void *right) {
    const auto *a = static_cast<const PRESPsServiceFilteredTypeWriterKey *>(left);
    const auto *b = static_cast<const PRESPsServiceFilteredTypeWriterKey *>(right);
    if (const int r = REDAOrderedDataType_compareDoubleUInt(a->words, b->words); r != 0) {
        return r;
    }
    // Writers with equal words are told apart by the filter type they refer to, so one writer can
    // have a record for each of several filter types.
    return compareWeakReference(&a->filterType, &b->filterType);
}

} // extern "C"

namespace pavo::pres::psService {

// Creates a plain pool with the default properties except for growth and locking. It logs nothing
// itself; callers must test for null, as runPoolStep does.
REDAFastBufferPool *newPool(int64_t size, int alignment, const PRESPsServiceGrowth &growth,
                            bool threadSafe, const char *typeName) {
    // The library takes the size as an int, so a larger value must be refused before the cast
    // would cut it down. A size of 0 is refused as well, so a step that can have nothing to store
    // must switch itself off through when.
    if (size <= 0 || size > kInt32Max || injectedFailure()) {
        return nullptr;
    }
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = {growth.initialCount, growth.maximumCount, growth.incrementCount};
    property.multiThreadedAccess = threadSafe ? 1 : 0;
    return REDAFastBufferPool_newWithParams(static_cast<int>(size), alignment, nullptr, nullptr,
                                            nullptr, nullptr, &property, typeName, 0);
}

PRESPsServiceGrowth growthOf(const PRESPsServiceAllocation &a) {
    // Drops the hash bucket count, which has a meaning for tables but none for pools.
    return {a.initialCount, a.maximumCount, a.incrementCount};
}

// The first test stops the decrement at 0, so the countdown fires once and cannot run on into
// negative values. Each call counts, which makes the number and order of creation calls decide
// which one fails.
bool injectedFailure() {
    return PRESPsService_g_failCountdown > 0 && --PRESPsService_g_failCountdown == 0;
}

// Computes the size of a record followed by its extension, padding in between so that the
// extension starts at its own alignment. Both outputs are written only on success.
bool extendedRecordSize(int64_t recordSize, const PRESPsServiceExtension &extension,
                        int32_t minimumAlignment, int32_t *total, int32_t *alignment) {
    const int32_t size = extension.size;
    const int32_t align = extension.alignment;
    if (size < 0 || align < 0) {
        return false;
    }
    int64_t blockAlignment = minimumAlignment;
    int64_t bytes = recordSize;
    // With no extension bytes the record keeps its size and the minimum alignment, and the
    // requested alignment is not examined at all.
    if (size > 0) {
        // A power of two has a single bit set, so clearing the lowest one leaves 0: 16 & 15 is 0
        // and passes, 12 & 11 is 8 and is refused. Zero is let through as meaning no requirement.
        if (align != 0 && (align & (align - 1)) != 0) {
            return false;
        }
        // The whole block must be aligned at least as strictly as the extension, since an aligned
        // offset helps only from an aligned start.
        if (align > blockAlignment) {
            blockAlignment = align;
        }
        // An alignment of 0 becomes 1, which keeps the division below from dividing by zero and
        // adds no padding.
        const int64_t step = align > 0 ? align : 1;
        // Rounds the record up to the next multiple of the step and then adds the extension: 100
        // bytes with a step of 16 become 112, and 10 extension bytes make 122. A record of 96
        // bytes needs no padding and gives 106.
        bytes = (recordSize + step - 1) / step * step + size;
    }
    // The sum is held in 64 bits, so an oversized total is caught here before it is narrowed to 32
    // bits.
    if (bytes > kInt32Max) {
        return false;
    }
    *total = static_cast<int32_t>(bytes);
    *alignment = static_cast<int32_t>(blockAlignment);
    return true;
}

const char *tableName(PRESPsServiceTable table) {
    // The topic query table has no row in kTables, so indexing with it would read past the end of
    // the array.
    return table == PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY
               ? PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY
               : *kTables[table].name;
}

// Fills me->tables and has to run before createCursors, which opens cursors on those references.
// It stops at the first failure and doesn't undo the tables already made; their references stay in
// place.
bool createTables(PRESPsService *me, bool authentication, REDAWorker *worker) {
    for (int table = 0; table < PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY; ++table) {
        // The slots of skipped pending tables are not written, so nothing may open a cursor on
        // them in this configuration.
        if (pendingTable(table) && !authentication) {
            continue;
        }
        if (!createOneTable(me, table, worker)) {
            return false;
        }
    }
    // The last table is made by its own function instead of from a row, but follows the same rule:
    // an injected failure skips the call, and any failure resets the slot.
    if (injectedFailure() ||
        !PRESPsService_createRemoteTopicQueryTable(
            me, &me->tables[PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY], me->exclusiveArea,
            &me->resources.remoteTopicQueryAllocation, worker)) {
        me->tables[PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY] = REDAWeakReference{};
        return false;
    }
    return true;
}

// Opens the cursors and then the per-worker semaphores. The authentication flag must be the one
// given to createTables, or cursors would be requested on pending tables that were never made.
// After a failure the cursors already opened stay in their slots for destroyCursors.
bool createCursors(PRESPsService *me, bool authentication) {
    bool ok = true;
    forEachCursorSet(me->cursors, [&](const CursorSet &set) {
        // The walk over the sets cannot be cut short, so after a failure the remaining sets are
        // passed over here, and their slots are not written.
        if (!ok || (pendingTable(set.table) && !authentication)) {
            return;
        }
        for (int i = 0; i < set.count && ok; ++i) {
            // A failed creation stores null, which destroyCursors skips.
            set.cursors[i] =
                injectedFailure()
                    ? nullptr
                    : REDADatabase_createCursorPerWorker(me->database, &me->tables[set.table]);
            if (set.cursors[i] == nullptr) {
                ok = false;
            }
        }
    });
    // A service without a worker factory gets no semaphore object, and that counts as success.
    if (ok && me->workerFactory != nullptr) {
        me->semaphorePerWorker =
            injectedFailure()
                ? nullptr
                : REDAWorkerFactory_createObjectPerWorker(
                      me->workerFactory, "PRESPsService_semaphore", PRESPsService_createSemaphore,
                      nullptr, PRESPsService_destroySemaphore, nullptr);
        ok = me->semaphorePerWorker != nullptr;
    }
    if (!ok) {
        // One message covers both a failed cursor and a failed semaphore object.
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
    }
    return ok;
}

// Also fits a creation that stopped halfway, because it acts only on slots that are not null. That
// requires the slots to have been null before createCursors ran.
void destroyCursors(PRESPsService *me, REDAWorker *worker) {
    forEachCursorSet(me->cursors, [&](const CursorSet &set) {
        for (int i = 0; i < set.count; ++i) {
            if (set.cursors[i] != nullptr) {
                REDADatabase_destroyCursorPerWorker(me->database, set.cursors[i], worker);
                // Cleared at once, so a second call does not destroy the same cursor again.
                set.cursors[i] = nullptr;
            }
        }
    });
    if (me->semaphorePerWorker != nullptr && me->workerFactory != nullptr) {
        // The object goes back to the factory that made it; the pointer is cleared afterwards in
        // either case.
        REDAWorkerFactory_destroyObjectPerWorker(me->workerFactory, me->semaphorePerWorker, worker);
    }
    me->semaphorePerWorker = nullptr;
}

// Builds the pools in two batches with the locator lists and condition sizes settled in between.
// It returns at the first failure without releasing anything, leaving the finished pools to
// deletePools.
bool createPools(PRESPsService *me, const PRESPsServiceResourceProperty &r) {
    const int32_t filters = r.locatorFilterMaxCount;
    const int32_t filterText = r.locatorFilterExpressionMaxLength + 1;
    const int32_t groups = r.endpointGroupMaxCount;
    const int32_t roleText = r.endpointGroupRoleNameMaxLength + 1;
    int64_t readConditionSize = 0;
    int64_t queryConditionSize = 0;
    const PRESPsServiceGrowth locatorGrowth{2, -1, -1};
    const PRESPsServiceGrowth waitForGrowth{1, -1, -1};
    // The locator step has to stay last in this batch. deletePools takes a filled locator slot as
    // a sign that the resend lists were initialized, which holds because only list setup follows
    // that step.
    const PoolStep first[] = {
        {PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA, "writerGroupGroupDataBufferPool",
         r.publisherGroupDataMaxLength, 1, growthOf(r.writerGroupAllocation),
         r.publisherGroupDataMaxLength > 0, false, 0},
        {PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA, "readerGroupGroupDataBufferPool",
         r.subscriberGroupDataMaxLength, 1, growthOf(r.readerGroupAllocation),
         r.subscriberGroupDataMaxLength > 0, false, 0},
        {PRES_PS_SERVICE_POOL_WRITER_USER_DATA, "writerUserDataBufferPool",
         r.writerUserDataMaxLength, 1, growthOf(r.writerAllocation), r.writerUserDataMaxLength > 0,
         false, 0},
        {PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME, "writerGroupPublisherNameBufferPool",
         256, 1, doubled(r.writerAllocation), true, false, 0},
        {PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME, "writerPublicationNameBufferPool", 256, 1,
         doubled(r.writerAllocation), true, false, 0},
        {PRES_PS_SERVICE_POOL_WRITER_PROPERTY, "writerPropertyBufferPool",
         r.writerPropertyMaxLength, 8, growthOf(r.writerAllocation), r.writerPropertyMaxCount > 0,
         false, r.writerPropertyMaxCount},
        {PRES_PS_SERVICE_POOL_REMOTE_WRITER_PROPERTY, "remoteWriterPropertyBufferPool",
         r.writerPropertyMaxLength, 8, growthOf(r.remoteWriterAllocation),
         r.writerPropertyMaxCount > 0, false, r.writerPropertyMaxCount},
        {PRES_PS_SERVICE_POOL_WRITER_DATA_TAG, "writerDataTagBufferPool", r.writerDataTagMaxLength,
         8, growthOf(r.writerAllocation), r.writerDataTagMaxCount > 0, false,
         r.writerDataTagMaxCount},
        {PRES_PS_SERVICE_POOL_REMOTE_WRITER_DATA_TAG, "remoteWriterDataTagBufferPool",
         r.writerDataTagMaxLength, 8, growthOf(r.remoteWriterAllocation),
         r.writerDataTagMaxCount > 0, false, r.writerDataTagMaxCount},
        {PRES_PS_SERVICE_POOL_READER_USER_DATA, "readerUserDataBufferPool",
         r.readerUserDataMaxLength, 1, growthOf(r.readerAllocation), r.readerUserDataMaxLength > 0,
         false, 0},
        {PRES_PS_SERVICE_POOL_READER_GROUP_SUBSCRIBER_NAME, "readerGroupSubscriberNameBufferPool",
         256, 1, doubled(r.readerAllocation), true, false, 0},
        {PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME, "readerSubscriptionNameBufferPool", 256, 1,
         doubled(r.readerAllocation), true, false, 0},
        {PRES_PS_SERVICE_POOL_READER_PROPERTY, "readerPropertyBufferPool",
         r.readerPropertyMaxLength, 8, growthOf(r.readerAllocation), r.readerPropertyMaxCount > 0,
         false, r.readerPropertyMaxCount},
        {PRES_PS_SERVICE_POOL_REMOTE_READER_PROPERTY, "remoteReaderPropertyBufferPool",
         r.readerPropertyMaxLength, 8, growthOf(r.remoteReaderAllocation),
         r.readerPropertyMaxCount > 0, false, r.readerPropertyMaxCount},
        {PRES_PS_SERVICE_POOL_READER_DATA_TAG, "readerDataTagBufferPool", r.readerDataTagMaxLength,
         8, growthOf(r.readerAllocation), r.readerDataTagMaxCount > 0, false,
         r.readerDataTagMaxCount},
        {PRES_PS_SERVICE_POOL_REMOTE_READER_DATA_TAG, "remoteReaderDataTagBufferPool",
         r.readerDataTagMaxLength, 8, growthOf(r.remoteReaderAllocation),
         r.readerDataTagMaxCount > 0, false, r.readerDataTagMaxCount},
        {PRES_PS_SERVICE_POOL_LOCATOR, "locatorBufferPool", sizeof(MOXNetioLocatorInlineNode), 8,
         locatorGrowth, true, true, 0},
    };
    for (const PoolStep &step : first) {
        if (!runPoolStep(me, step)) {
            return false;
        }
    }
    // The lists must be made empty before anything reads their size, and no step that can fail
    // stands between the locator pool and these two calls.
    REDAInlineList_initialize(&me->multicastResendLocatorList.parent);
    REDAInlineList_initialize(&me->unicastResendLocatorList.parent);
    if (!conditionSize(kReadConditionSize, r.readConditionExtension, &readConditionSize) ||
        !conditionSize(kQueryConditionSize, r.queryConditionExtension, &queryConditionSize)) {
        return false;
    }
    // Shared by the policy and the filter property pool, so both can hand out the same number of
    // buffers.
    const PRESPsServiceGrowth filterGrowth = contentFilterGrowth(r);
    // A second array is needed because steps copy their sizes when built, and the condition sizes
    // are known only now. Locator filter and endpoint group sizes are count times entry size,
    // widened to 64 bits before multiplying. With a count of 0 the product is 0, which newPool
    // would refuse, so their steps are switched off below 1.
    const PoolStep second[] = {
        {PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY, "readerContentFilterPolicyBufferPool",
         sizeof(PRESContentFilteredTopicPolicy), 4, filterGrowth, true, false, 0},
        {PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY, "readerFilterPropertyBufferPool",
         r.contentFilterPropertyMaxLength, 1, filterGrowth, true, false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_WRITER_GROUP_DATA, "remoteWriterGroupDataBufferPool",
         r.publisherGroupDataMaxLength, 1, growthOf(r.remoteWriterAllocation),
         r.publisherGroupDataMaxLength > 0, false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_WRITER_TOPIC_DATA, "remoteWriterTopicDataBufferPool",
         r.topicDataMaxLength, 1, growthOf(r.remoteWriterAllocation), r.topicDataMaxLength > 0,
         false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_WRITER_USER_DATA, "remoteWriterUserDataBufferPool",
         r.writerUserDataMaxLength, 1, growthOf(r.remoteWriterAllocation),
         r.writerUserDataMaxLength > 0, false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_WRITER_PUBLICATION_NAME,
         "remoteWriterPublicationNameBufferPool", 256, 1, growthOf(r.remoteWriterAllocation), true,
         false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_READER_GROUP_DATA, "remoteReaderGroupDataBufferPool",
         r.subscriberGroupDataMaxLength, 1, growthOf(r.remoteReaderAllocation),
         r.subscriberGroupDataMaxLength > 0, false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_READER_TOPIC_DATA, "remoteReaderTopicDataBufferPool",
         r.topicDataMaxLength, 1, growthOf(r.remoteReaderAllocation), r.topicDataMaxLength > 0,
         false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_READER_USER_DATA, "remoteReaderUserDataBufferPool",
         r.readerUserDataMaxLength, 1, growthOf(r.remoteReaderAllocation),
         r.readerUserDataMaxLength > 0, false, 0},
        {PRES_PS_SERVICE_POOL_REMOTE_READER_SUBSCRIPTION_NAME,
         "remoteReaderSubscriptionNameBufferPool", 256, 1, growthOf(r.remoteReaderAllocation), true,
         false, 0},
        {PRES_PS_SERVICE_POOL_READ_CONDITION, "ReadConditionBufferPool", readConditionSize, 8,
         r.readConditionAllocation, true, true, 0},
        {PRES_PS_SERVICE_POOL_QUERY_CONDITION, "QueryConditionBufferPool", queryConditionSize, 8,
         r.queryConditionAllocation, true, true, 0},
        {PRES_PS_SERVICE_POOL_WRITER_GROUP_WAIT_FOR, "WriterGroup WaitFor BufferPool",
         kWaitForNodeSize, 8, waitForGrowth, true, false, 0},
        {PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY, "writerLocatorFilterPolicyBufferPool",
         int64_t{filters} * static_cast<int64_t>(sizeof(PRESLocatorFilterPolicyEntry)), 8,
         growthOf(r.writerAllocation), filters >= 1, false, 0},
        {PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY,
         "writerLocatorFilterPropertyBufferPool",
         static_cast<int64_t>(sizeof(PRESLocatorFilterQosProperty)) +
             int64_t{filters} * (static_cast<int64_t>(sizeof(PRESLocatorFilter)) + filterText),
         8, summed(r.writerAllocation, r.remoteWriterAllocation), filters >= 1, false, 0},
        {PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS, "locatorFilterMatchStatusBufferPool",
         int64_t{filters} * 4, 4, summed(r.readerMatchAllocation, r.writerMatchAllocation),
         filters >= 1, false, 0},
        {PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP, "writerEndpointGroupBufferPool",
         int64_t{groups} * (static_cast<int64_t>(sizeof(PRESEndpointGroup)) + roleText), 8,
         growthOf(r.writerAllocation), groups >= 1, false, 0},
        {PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP, "readerEndpointGroupBufferPool",
         int64_t{groups} * (static_cast<int64_t>(sizeof(PRESEndpointGroup)) + roleText), 8,
         growthOf(r.readerAllocation), groups >= 1, false, 0},
    };
    for (const PoolStep &step : second) {
        if (!runPoolStep(me, step)) {
            return false;
        }
    }
    return true;
}

// Gives the resend locators back and then deletes the pools. It also serves a creation that failed
// partway, provided the slots of pools never made are null.
void deletePools(PRESPsService *me) {
    REDAFastBufferPool *locators = me->pools[PRES_PS_SERVICE_POOL_LOCATOR];
    // The list nodes are buffers of the locator pool, so both lists must be emptied before the
    // loop below deletes that pool.
    for (MOXNetioLocatorInlineList *list :
         {&me->unicastResendLocatorList, &me->multicastResendLocatorList}) {
        // The null test comes first for a reason: without a locator pool the lists may not have
        // been initialized yet, and their size must not be read.
        if (locators != nullptr && list->parent.size > 0) {
            // Starting at the tail with the full size as the count covers the whole list. The cast
            // from the list node to the locator node relies on the list node lying at the start of
            // it.
            PRESPsService_removeLocatorsFromList(
                me, list, reinterpret_cast<MOXNetioLocatorInlineNode *>(list->parent.tail),
                list->parent.size);
        }
    }
    // Taken by reference, so that setting null clears the service's own slot and no deleted pool
    // stays reachable through it.
    for (REDAFastBufferPool *&pool : me->pools) {
        REDAFastBufferPool_delete(pool);
        pool = nullptr;
    }
}

} // namespace pavo::pres::psService
