// Heap monitoring: per-block records, running totals and snapshots. The
// heap reaches this code through its monitor hooks while monitoring is on.
//
// Everything this file allocates is taken without heap header, so that no
// allocation made under the monitoring mutex comes back into the hooks.
#include "memory/HeapMonitor.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_compression.h"
#include "osapi/osapi_context.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"

#include <atomic> // std::memory_order
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps records of heap blocks, adds up usage totals and writes both out as snapshots. Enabling
// builds one Monitor and publishes it in g_monitor together with the hooks. From then on
// hookNewBlock gathers the calling thread's context and files a record, and hookReleaseBlock takes
// the record out again, both under the monitor mutex. Records share reference-counted name
// strings. Statistics and snapshots take the same mutex, while byteTotal is atomic because it also
// changes and is read without it. Monitoring must be enabled before traceable blocks exist, and it
// stays on while monitored blocks are alive.
#define MONITOR_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_HEAP

namespace {

constexpr size_t kActivityTextMax = 510;
constexpr uint32_t kSnapshotBufferSize = 16384;
constexpr int32_t kSnapshotLevel = 10;
const char *const kUnknown = "unknown";

// Lives in raw memory that is cleared with memset, so its members must stay plain types that need
// no constructor and for which zero is a valid start.
struct Monitor {
    int paused;
    struct MOXOsapiSemaphore *mutex;
    // Starts at 0 and goes negative only after a statistics reset, when blocks counted before the
    // reset are released.
    int64_t lowWaterMark;
    int64_t highWaterMark;
    // User bytes of the monitored blocks. byteTotal differs from it by also counting headers and
    // blocks without header.
    int64_t currentUsage;
    int64_t byteTotal; // also read without the mutex
    int64_t allocationCount;
    int64_t releaseCount;
    // Starts at 1, so that statGet can report 0 for "monitoring is off".
    int64_t nextBlockId;
    MOXOsapiInlineList blocks;  // allocation order
    MOXOsapiInlineList strings; // most recently used first
    int snapshotMode;
    int snapshotColumns;
    int holdsContextSupport;
    int64_t traceableBaseline; // traceable blocks without header at enable time
};

Monitor *g_monitor = nullptr;
MOXOsapiHeapContextEntry *g_testEntry = nullptr;
int g_testEntered = 0;

void logError(const char *text) {
    MOXOsapiLog_paramString(MOX_LOG_BIT_EXCEPTION, MONITOR_SUBMODULE, "%s", text);
}

struct MonitorReport {
    static void takeFailed() { logError("!take mutex\n"); }
    static void giveFailed() { logError("!give mutex\n"); }
};
// The monitoring mutex for the scope; ok() says whether it was taken.
using MonitorLock = pavo::osapi::SemaphoreGuard<MonitorReport>;

// Returns zeroed memory without running a constructor, so T must be a plain struct. The missing
// heap header keeps the allocation from re-entering the hooks and deadlocking on the mutex.
template <typename T> T *allocateRaw() {
    void *p = MOXOsapiHeap_mallocWithoutHeapHeader(sizeof(T));
    if (p != nullptr)
        memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// A block without header cannot tell its own size, so T must be the type that was allocated;
// otherwise the byte total drifts.
template <typename T> void freeRaw(T *p) {
    MOXOsapiHeap_freeWithoutHeapHeader(p, sizeof(T));
}

// Distance from the start of the system block to the user address, which covers the header and any
// padding in front of it. The user address is never dereferenced, because on a reallocation it is
// already stale.
int64_t headerBytes(const MOXOsapiHeapHeader *header, const void *user) {
    return static_cast<int64_t>(static_cast<const unsigned char *>(user) -
                                static_cast<const unsigned char *>(header->systemBlock));
}

// The activity text in quotes, or empty.
void renderActivity(char *out, size_t size) {
    // Set first so that the early return below leaves a valid empty string, which addBlockInfo
    // takes as "no activity".
    out[0] = '\0';
    char text[kActivityTextMax + 1];
    int length = MOXOsapiActivityContext_getString(text, static_cast<int>(sizeof text));
    if (length <= 0 || text[0] == '\0')
        return;
    snprintf(out, size, "\"%s\"", text);
}

} // namespace

extern "C" {

// ---- shared name strings (caller holds the monitoring mutex) ----------------

struct MOXOsapiHeapMonitoringString *MOXOsapiHeap_assertMonitoringStringRef(const char *text) {
    if (g_monitor == nullptr || text == nullptr)
        return nullptr;
    // Nodes are cast straight to their strings, which works only while node is the first member of
    // MOXOsapiHeapMonitoringString. The same holds for the block records and their list.
    for (MOXOsapiInlineListNode *n = g_monitor->strings.head; n != nullptr; n = n->next) {
        auto *s = reinterpret_cast<MOXOsapiHeapMonitoringString *>(n);
        if (strcmp(s->text, text) == 0) {
            // Moving a hit to the front keeps names in current use near the head, so the linear
            // search stays short for runs of allocations with the same context.
            MOXOsapiInlineList_removeNode(&g_monitor->strings, n);
            MOXOsapiInlineList_addNodeToFront(&g_monitor->strings, n);
            ++s->referenceCount;
            return s;
        }
    }
    auto *s = allocateRaw<MOXOsapiHeapMonitoringString>();
    if (s == nullptr)
        return nullptr;
    size_t length = strlen(text);
    s->text = static_cast<char *>(MOXOsapiHeap_mallocWithoutHeapHeader(length + 1));
    if (s->text == nullptr) {
        freeRaw(s);
        return nullptr;
    }
    // The text is copied, so the caller's buffer may go away afterwards; hookNewBlock relies on
    // this for its activity text on the stack. The extra byte takes the terminator along.
    memcpy(s->text, text, length + 1);
    s->referenceCount = 1;
    MOXOsapiInlineListNode_initialize(&s->node);
    MOXOsapiInlineList_addNodeToFront(&g_monitor->strings, &s->node);
    return s;
}

void MOXOsapiHeap_removeMonitoringStringRef(struct MOXOsapiHeapMonitoringString *s) {
    if (g_monitor == nullptr || s == nullptr)
        return;
    // Three records naming the same topic hold a count of 3; the third removal brings it to 0 and
    // frees the text and the entry. A null string is accepted above because a record may have no
    // name or may have failed to get one.
    if (--s->referenceCount > 0)
        return;
    MOXOsapiInlineList_removeNode(&g_monitor->strings, &s->node);
    MOXOsapiHeap_freeWithoutHeapHeader(s->text, strlen(s->text) + 1);
    freeRaw(s);
}

void MOXOsapiHeapBlockInfo_initialize(struct MOXOsapiHeapBlockInfo *info) {
    memset(info, 0, sizeof(*info));
    MOXOsapiInlineListNode_initialize(&info->node);
}

// ---- heap contexts -------------------------------------------------------

void MOXOsapiHeapContext_resetEntry(struct MOXOsapiHeapContextEntry *entry) {
    if (entry == nullptr)
        return;
    // The defaults are what a snapshot shows when no context entry supplies a value. kUnknown is a
    // static string, so the entry owns nothing that needs freeing.
    entry->poolAlloc = 0;
    entry->poolBufferCount = 0;
    entry->poolBufferSize = 0;
    entry->topicName = kUnknown;
    entry->functionName = kUnknown;
}

// Folds the calling thread's context stack into one entry. Without a context it returns 0 and
// leaves the defaults in entry, and hookNewBlock passes that 0 on as hasContext.
int MOXOsapiHeapContext_mergeEntries(struct MOXOsapiHeapContextEntry *entry) {
    MOXOsapiHeapContext_resetEntry(entry);
    MOXOsapiContext *context = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_HEAP);
    if (context == nullptr)
        return 0;
    // depth may exceed capacity, and only the first capacity entries are stored. With depth 10 and
    // capacity 8 the loop reads 8 entries instead of running past the array.
    uint32_t stored = context->depth < context->capacity ? context->depth : context->capacity;
    for (uint32_t i = 0; i < stored; ++i) {
        auto *e = static_cast<const MOXOsapiHeapContextEntry *>(context->entries[i].record);
        if (e == nullptr || entry == nullptr)
            continue;
        // The three pool values are taken together or not at all, so a count never ends up beside
        // the size of another pool.
        if (e->poolAlloc != 0) {
            entry->poolAlloc = e->poolAlloc;
            entry->poolBufferCount = e->poolBufferCount;
            entry->poolBufferSize = e->poolBufferSize;
        }
        // Later entries overwrite earlier ones, so the innermost scope wins, but a null name
        // leaves the outer value in place. An outer topic "A" followed by an entry with only a
        // function name yields both.
        if (e->topicName != nullptr)
            entry->topicName = e->topicName;
        if (e->functionName != nullptr)
            entry->functionName = e->functionName;
    }
    return 1;
}

// ---- block records ----------------------------------------------------------

// Adds the record of a new block; the block stays unmonitored when none can
// be made. The caller holds the monitoring mutex.
int MOXOsapiHeapHeader_addBlockInfo(struct MOXOsapiHeapHeader *header, size_t size,
                                    const char *functionName, const char *typeName,
                                    const struct MOXOsapiHeapContextEntry *context, int hasContext,
                                    const char *activity) {
    // The totals are signed 64-bit, so a size of 2^63 or more would turn negative and corrupt
    // them. Such a block is left without a record.
    if (static_cast<int64_t>(size) < 0) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_EXCEED_HEAP_FAILURE_uu,
                              static_cast<unsigned int>(size), 0xFFFFFFFFu);
        return 0;
    }
    auto *info = allocateRaw<MOXOsapiHeapBlockInfo>();
    if (info == nullptr)
        return 0;
    MOXOsapiHeapBlockInfo_initialize(info);
    info->size = size;
    // The id is only read here. hookNewBlock advances it after success, so a block that gets no
    // record uses up no id.
    info->blockId = static_cast<uint64_t>(g_monitor->nextBlockId);
    MOXOsapiUtility_getTimeAdv(&info->allocationTime, 0);
    // These two pointers are stored without a copy and are read again by snapshots, so they must
    // stay valid as long as the block is monitored. String literals meet this.
    info->functionName = functionName;
    info->typeName = typeName;
    if (hasContext) {
        info->poolAlloc = context->poolAlloc;
        info->poolBufferCount = context->poolBufferCount;
        info->poolBufferSize = context->poolBufferSize;
        // Context names are copied into the shared list, since the scope that supplied them can
        // end before the block is released. When memory runs out the result is null, and the
        // record is still kept.
        info->topicName = MOXOsapiHeap_assertMonitoringStringRef(context->topicName);
        info->contextFunctionName = MOXOsapiHeap_assertMonitoringStringRef(context->functionName);
    }
    if (activity != nullptr && activity[0] != '\0')
        info->activityContext = MOXOsapiHeap_assertMonitoringStringRef(activity);
    // Appending at the back keeps the list ordered by ascending block id, which is also the order
    // of the rows in a snapshot.
    MOXOsapiInlineList_addNodeToBack(&g_monitor->blocks, &info->node);
    header->blockInfo = info;
    return 1;
}

// Drops the record of a block. The caller holds the monitoring mutex.
void MOXOsapiHeapHeader_removeBlockInfo(struct MOXOsapiHeapHeader *header) {
    MOXOsapiHeapBlockInfo *info = header->blockInfo;
    if (info == nullptr)
        return;
    // The header lets go of the record before it is freed, so a later lookup through the header
    // finds null and no dangling pointer.
    header->blockInfo = nullptr;
    MOXOsapiInlineList_removeNode(&g_monitor->blocks, &info->node);
    MOXOsapiHeap_removeMonitoringStringRef(info->topicName);
    MOXOsapiHeap_removeMonitoringStringRef(info->contextFunctionName);
    MOXOsapiHeap_removeMonitoringStringRef(info->activityContext);
    freeRaw(info);
}

} // extern "C"

namespace {

// Counts a block only once its record exists, so every early return leaves header->blockInfo and
// the totals untouched. The release hook then ignores that block too, and both sides stay
// balanced.
void hookNewBlock(MOXOsapiHeapHeader *header, void *user, size_t size, const char *functionName,
                  const char *typeName) {
    Monitor *m = g_monitor;
    // A cheap test without the mutex that spares paused threads the context work. It may read an
    // old value, so paused is tested again under the mutex.
    if (m == nullptr || pavo::loadRelaxed(m->paused))
        return;
    // Per-thread parts first, outside the mutex.
    MOXOsapiHeapContextEntry context;
    int hasContext = MOXOsapiHeapContext_mergeEntries(&context);
    // Room for 510 characters of text, two quotes and the terminator, 513 bytes in all, so
    // renderActivity never cuts off the closing quote.
    char activity[kActivityTextMax + 3] = "";
    // The text is captured at allocation time only. If the column is switched on later, blocks
    // recorded before that show "unknown" in it.
    if ((m->snapshotColumns & MOX_OSAPI_HEAP_SNAPSHOT_COLUMN_ACTIVITY_CONTEXT) != 0)
        renderActivity(activity, sizeof activity);
    MonitorLock lock(m->mutex);
    if (!lock.ok() || m->paused)
        return;
    if (!MOXOsapiHeapHeader_addBlockInfo(header, size, functionName, typeName, &context, hasContext,
                                         activity))
        return;
    int64_t bytes = static_cast<int64_t>(size);
    m->currentUsage += bytes;
    ++m->allocationCount;
    if (m->currentUsage < m->lowWaterMark)
        m->lowWaterMark = m->currentUsage;
    if (m->currentUsage > m->highWaterMark)
        m->highWaterMark = m->currentUsage;
    ++m->nextBlockId;
    // For a 100-byte block whose user address lies 64 bytes into the system block, currentUsage
    // grows by 100 and byteTotal by 164. The addition is atomic because hookAddBytes changes
    // byteTotal without the mutex.
    pavo::fetchAdd(m->byteTotal, bytes + headerBytes(header, user), std::memory_order_seq_cst);
}

// Does not look at paused: a block recorded before the pause must still leave the list and the
// totals, or its record would outlive it.
void hookReleaseBlock(MOXOsapiHeapHeader *header, void *user) {
    Monitor *m = g_monitor;
    if (m == nullptr || header->blockInfo == nullptr)
        return;
    MonitorLock lock(m->mutex);
    if (!lock.ok())
        return;
    // Read before removeBlockInfo frees the record. It is the size counted at allocation, so both
    // hooks move the totals by the same amount.
    int64_t bytes = static_cast<int64_t>(header->blockInfo->size);
    ++m->releaseCount;
    m->currentUsage -= bytes;
    // Matters after statReset. Releasing a 100-byte block counted before the reset takes
    // currentUsage from 0 to -100, and the low water mark follows.
    if (m->currentUsage < m->lowWaterMark)
        m->lowWaterMark = m->currentUsage;
    pavo::fetchSub(m->byteTotal, bytes + headerBytes(header, user), std::memory_order_seq_cst);
    MOXOsapiHeapHeader_removeBlockInfo(header);
}

// Must not take the mutex: records and strings are allocated without header while the mutex is
// held, and those allocations report their bytes here.
void hookAddBytes(int64_t delta) {
    Monitor *m = g_monitor;
    if (m != nullptr)
        pavo::fetchAdd(m->byteTotal, delta, std::memory_order_seq_cst);
}

const MOXOsapiHeapMonitorHooksI kHooks = {hookNewBlock, hookReleaseBlock, hookAddBytes};

bool requireMonitoring() {
    if (g_monitor != nullptr && MOXOsapiHeap_g_isMonitoringEnabled)
        return true;
    logError("heap monitoring not enabled");
    return false;
}

// Writes through the compression stream when there is one, else to the file.
struct SnapshotWriter {
    FILE *file = nullptr;
    const MOXOsapiCompressionPlugin *plugin = nullptr;
    void *stream = nullptr;
    // Turns false on the first failed write and is never set back, so the caller can check it once
    // at the end.
    bool ok = true;

    void print(const char *format, ...) PAVO_PRINTF_LIKE(2, 3) {
        va_list args;
        va_start(args, format);
        // plugin must be set whenever stream is. Only one of the two branches runs, because args
        // can be consumed just once.
        if (stream != nullptr) {
            uint32_t written = 0;
            if (plugin->writeFormattedString(plugin, &written, stream, format, args) !=
                MOX_OSAPI_COMPRESSION_RETCODE_OK)
                ok = false;
        } else if (vfprintf(file, format, args) < 0) {
            ok = false;
        }
        va_end(args);
    }
};

const char *textOf(const MOXOsapiHeapMonitoringString *s) {
    return s != nullptr ? s->text : kUnknown;
}

// Needs the monitoring mutex, as it walks the live list and reads the shared strings. The heading
// is written even when there are no blocks.
void writeBlocks(SnapshotWriter &w, const Monitor *m) {
    const int columns = m->snapshotColumns;
    const bool topic = (columns & MOX_OSAPI_HEAP_SNAPSHOT_COLUMN_TOPIC_NAME) != 0;
    const bool function = (columns & MOX_OSAPI_HEAP_SNAPSHOT_COLUMN_FUNCTION_NAME) != 0;
    const bool activity = (columns & MOX_OSAPI_HEAP_SNAPSHOT_COLUMN_ACTIVITY_CONTEXT) != 0;
    w.print("block_id, timestamp, block_size, alloc_method_name, type_name, pool_alloc, "
            "pool_buffer_size, pool_buffer_count%s%s%s\n",
            topic ? ", topic_name" : "", function ? ", function_name" : "",
            activity ? ", activity_context" : "");
    // Stops at the first failed write, so the mutex is not held for the rest of a long list that
    // can no longer be written.
    for (const MOXOsapiInlineListNode *n = m->blocks.head; n != nullptr && w.ok; n = n->next) {
        auto *b = reinterpret_cast<const MOXOsapiHeapBlockInfo *>(n);
        // Optional columns are passed as empty strings when off, so one format covers all eight
        // combinations. Separators are switched by the same flags as in the heading, which keeps
        // rows and heading aligned.
        w.print("%llu, %lld, %llu, %s, %s, %s, %d, %d%s%s%s%s%s%s\n",
                static_cast<unsigned long long>(b->blockId),
                static_cast<long long>(b->allocationTime.sec),
                static_cast<unsigned long long>(b->size),
                b->functionName != nullptr ? b->functionName : kUnknown,
                b->typeName != nullptr ? b->typeName : kUnknown, b->poolAlloc ? "POOL" : "MALLOC",
                b->poolBufferSize, b->poolBufferCount, topic ? ", " : "",
                topic ? textOf(b->topicName) : "", function ? ", " : "",
                function ? textOf(b->contextFunctionName) : "", activity ? ", " : "",
                activity ? textOf(b->activityContext) : "");
    }
}

} // namespace

extern "C" {

int MOXOsapiHeap_enableMonitoring(void) {
    if (g_monitor != nullptr && MOXOsapiHeap_g_isMonitoringEnabled)
        return 1;
    // One live traceable block is enough to refuse. The check comes after the test for an already
    // running monitor, so a repeated call succeeds even with blocks alive.
    if (MOXOsapiHeap_getTraceableCountI() != 0) {
        logError("enableMonitoring must be called before the middleware allocates any memory");
        return 0;
    }
    Monitor *m = static_cast<Monitor *>(MOXOsapiHeap_mallocWithoutHeapHeader(sizeof(Monitor)));
    if (m == nullptr) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(Monitor)));
        return 0;
    }
    memset(static_cast<void *>(m), 0, sizeof(Monitor));
    m->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (m->mutex == nullptr) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_CREATION_FAILURE_s,
                              "heap monitoring mutex");
        MOXOsapiHeap_freeWithoutHeapHeader(m, sizeof(Monitor));
        return 0;
    }
    m->nextBlockId = 1;
    MOXOsapiInlineList_initialize(&m->blocks);
    MOXOsapiInlineList_initialize(&m->strings);
    m->snapshotMode = MOX_OSAPI_HEAP_SNAPSHOT_MODE_PLAIN;
    m->snapshotColumns = MOX_OSAPI_HEAP_SNAPSHOT_COLUMNS_DEFAULT;
    // The mutex was allocated without header; it must not count as a live
    // headered block when monitoring is switched off again.
    m->traceableBaseline = MOXOsapiHeap_getTraceableCountI();
    // The monitor is published only when it is complete, and before the hooks, since these read
    // g_monitor as soon as the heap calls them.
    g_monitor = m;
    MOXOsapiHeap_g_monitorHooks = &kHooks;
    MOXOsapiHeap_g_isMonitoringEnabled = 1;
    if (!MOXOsapiContextSupport_enable(nullptr)) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_ENABLE_FAILURE_s, "Thread Context");
        // The hooks are already installed here, so the failure is undone through the normal way
        // out. holdsContextSupport is still 0, which keeps it from disabling a context support
        // that never started.
        MOXOsapiHeap_disableMonitoring();
        return 0;
    }
    m->holdsContextSupport = 1;
    return 1;
}

// Also works on a monitor that is already running: enabling returns 1 and the new settings replace
// the old ones. With null params the current settings stay as they are.
int MOXOsapiHeap_enableMonitoringWithParams(const struct MOXOsapiHeapMonitoringParams *params) {
    if (!MOXOsapiHeap_enableMonitoring())
        return 0;
    if (params != nullptr) {
        MonitorLock lock(g_monitor->mutex);
        g_monitor->snapshotMode = params->snapshotMode;
        g_monitor->snapshotColumns = params->snapshotColumns;
    }
    return 1;
}

void MOXOsapiHeap_disableMonitoring(void) {
    Monitor *m = g_monitor;
    if (m == nullptr)
        return;
    if (m->holdsContextSupport) {
        // Cleared before the check below, which may refuse. A second call after a refusal then
        // does not disable the context support twice.
        m->holdsContextSupport = 0;
        MOXOsapiContextSupport_disable();
    }
    // A block with a header (also one allocated while paused) released after
    // monitoring is off would go to the system allocator by its user address.
    if (m->blocks.head != nullptr || MOXOsapiHeap_getTraceableCountI() > m->traceableBaseline) {
        logError("disableMonitoring must be called after all the memory has been freed");
        return;
    }
    // Undoes the steps of enabling in reverse order, so the hooks are uninstalled before the
    // monitor they use is taken away and freed.
    MOXOsapiHeap_g_isMonitoringEnabled = 0;
    MOXOsapiHeap_g_monitorHooks = nullptr;
    g_monitor = nullptr;
    MOXOsapiSemaphore_delete(m->mutex);
    // Leftover strings are freed by hand because removeMonitoringStringRef does nothing once
    // g_monitor is null.
    while (m->strings.head != nullptr) {
        auto *s = reinterpret_cast<MOXOsapiHeapMonitoringString *>(m->strings.head);
        MOXOsapiInlineList_removeNode(&m->strings, &s->node);
        MOXOsapiHeap_freeWithoutHeapHeader(s->text, strlen(s->text) + 1);
        freeRaw(s);
    }
    MOXOsapiHeap_freeWithoutHeapHeader(m, sizeof(Monitor));
}

static int setPaused(int paused) {
    if (!requireMonitoring())
        return 0;
    MonitorLock lock(g_monitor->mutex);
    if (!lock.ok())
        return 0;
    // Stored under the mutex, so a hook already holding it finishes its block first, and
    // atomically because hookNewBlock also reads the flag without the mutex.
    pavo::storeRelaxed(g_monitor->paused, paused);
    return 1;
}

int MOXOsapiHeap_pauseMonitoring(void) {
    return setPaused(1);
}

int MOXOsapiHeap_resumeMonitoring(void) {
    return setPaused(0);
}

void MOXOsapiHeap_statGet(struct MOXOsapiHeapStats *stats) {
    if (stats == nullptr)
        return;
    Monitor *m = g_monitor;
    if (m == nullptr) {
        // Only this field is written when monitoring is off; the others keep the caller's values.
        // Check nextBlockId for 0 before using the rest.
        stats->nextBlockId = 0;
        return;
    }
    MonitorLock lock(m->mutex);
    if (!lock.ok())
        return;
    stats->currentUsage = m->currentUsage;
    stats->byteTotal = pavo::loadSeqCst(m->byteTotal);
    stats->highWaterMark = m->highWaterMark;
    stats->lowWaterMark = m->lowWaterMark;
    stats->allocationCount = m->allocationCount;
    stats->releaseCount = m->releaseCount;
    stats->nextBlockId = m->nextBlockId;
}

void MOXOsapiHeap_statReset(void) {
    Monitor *m = g_monitor;
    if (m == nullptr)
        return;
    MonitorLock lock(m->mutex);
    if (!lock.ok())
        return;
    // byteTotal and nextBlockId are deliberately not in this list: the first keeps describing live
    // memory and the second keeps ids unique. Records stay as well, so currentUsage can go
    // negative when older blocks are released.
    m->currentUsage = 0;
    m->releaseCount = 0;
    m->lowWaterMark = 0;
    m->highWaterMark = 0;
    m->allocationCount = 0;
}

int MOXOsapiHeap_blockInfoGet(void *address, uint64_t *blockId, uint64_t *size) {
    if (!requireMonitoring())
        return 0;
    if (address == nullptr) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_INVALID_s, "address");
        return 0;
    }
    // The header sits directly in front of the user address, so address must be exactly what the
    // heap returned, not a pointer into the middle of a block.
    auto *header = reinterpret_cast<MOXOsapiHeapHeader *>(static_cast<unsigned char *>(address) -
                                                          sizeof(MOXOsapiHeapHeader));
    uint32_t kind = header->kind;
    if ((kind & MOX_OSAPI_HEAP_KIND_PREFIX_MASK) != MOX_OSAPI_HEAP_KIND_PREFIX ||
        kind == MOX_OSAPI_HEAP_FREED_MARKER) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_INVALID_s, "address");
        return 0;
    }
    MonitorLock lock(g_monitor->mutex);
    if (!lock.ok() || header->blockInfo == nullptr)
        return 0;
    // Trust the record pointer only when it is one of the live records.
    for (const MOXOsapiInlineListNode *n = g_monitor->blocks.head; n != nullptr; n = n->next) {
        // Compares addresses only, and reads the record after a match. The walk is linear in the
        // number of monitored blocks and holds the mutex throughout.
        if (n == &header->blockInfo->node) {
            if (blockId != nullptr)
                *blockId = header->blockInfo->blockId;
            if (size != nullptr)
                *size = header->blockInfo->size;
            return 1;
        }
    }
    return 0;
}

int64_t MOXIsapiHeapGlobals_getMemCurrentIncludingHeaders(void) {
    Monitor *m = g_monitor;
    return m != nullptr ? pavo::loadSeqCst(m->byteTotal) : 0;
}

int MOXOsapiHeap_snapshot(const char *path, int printBlocks, const char *caption) {
    if (!requireMonitoring())
        return 0;
    Monitor *m = g_monitor;
    SnapshotWriter w;
    w.file = path != nullptr ? fopen(path, "wb") : nullptr;
    if (w.file == nullptr) {
        MOXOsapiUtility_reportFileErrnoI(
            __func__, MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.id,
            MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.format, path != nullptr ? path : "(null)");
        return 0;
    }
    MOXOsapiCompressionStreamProperty property{};
    // The stream is set up before the mutex is taken, so threads that allocate do not wait for it.
    if (m->snapshotMode == MOX_OSAPI_HEAP_SNAPSHOT_MODE_COMPRESSED) {
        property.bufferSize = kSnapshotBufferSize;
        property.level = kSnapshotLevel;
        property.output.file = w.file;
        w.plugin = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
        if (w.plugin->initializeStream(w.plugin, &w.stream, FILE_STREAM_KIND, &property, 1) !=
                MOX_OSAPI_COMPRESSION_RETCODE_OK ||
            w.stream == nullptr) {
            MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_INIT_FAILURE_s, "compress file");
            fclose(w.file);
            return 0;
        }
    }
    MOXOsapiProcessMemoryInfo memory{};
    if (!MOXOsapiProcess_getMemoryInfo(&memory)) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_GET_FAILURE_s, "process memory info");
        // Missing process figures do not stop the snapshot; both are printed as 0.
        memory = MOXOsapiProcessMemoryInfo{};
    }
    bool ok;
    {
        MonitorLock lock(m->mutex);
        ok = lock.ok();
        if (ok) {
            w.print("%s\nProcess virtual memory:  %llu\nProcess physical memory: %llu\nCurrent "
                    "application heap usage: %lld\nApproximate total heap usage: %lld\nHigh "
                    "watermark: %lld\nAlloc count: %lld\nFree count: %lld\n",
                    caption != nullptr ? caption : "",
                    static_cast<unsigned long long>(memory.virtualBytes),
                    static_cast<unsigned long long>(memory.residentBytes),
                    static_cast<long long>(m->currentUsage),
                    static_cast<long long>(pavo::loadSeqCst(m->byteTotal)),
                    static_cast<long long>(m->highWaterMark),
                    static_cast<long long>(m->allocationCount),
                    static_cast<long long>(m->releaseCount));
            if (printBlocks && w.ok)
                writeBlocks(w, m);
            // Done even after a failed write, since the stream has to be finalized in either case.
            // Flushing comes first so that buffered output reaches the file.
            if (w.stream != nullptr) {
                uint32_t total = 0;
                if (w.plugin->flushStream(w.plugin, &total, w.stream) !=
                    MOX_OSAPI_COMPRESSION_RETCODE_OK)
                    w.ok = false;
                if (w.plugin->finalizeStream(w.plugin, w.stream) !=
                    MOX_OSAPI_COMPRESSION_RETCODE_OK)
                    w.ok = false;
                // Marks the stream as finished, so the fallback below does not finalize it a
                // second time. That fallback serves the case where the mutex was not taken.
                w.stream = nullptr;
            }
            ok = w.ok;
        }
    }
    if (w.stream != nullptr)
        w.plugin->finalizeStream(w.plugin, w.stream);
    // Closed after the stream is finalized, because the stream writes into this file. Closing also
    // flushes stdio's buffer, so an error here means lost data and turns the result to 0. A partly
    // written file is left in place.
    if (fclose(w.file) != 0) {
        MOXOsapiUtility_reportFileErrnoI(__func__, MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.format, path);
        ok = false;
    }
    return ok ? 1 : 0;
}

// ---- test scope -------------------------------------------------------------

int MOXOsapiHeapContextScope_enterTestFunction(const char *functionName) {
    if (!requireMonitoring())
        return 0;
    if (!MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_HEAP, 0,
                                                 MOX_OSAPI_CONTEXT_DEFAULT_CAPACITY, 0) ||
        MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_HEAP) == nullptr) {
        MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_LOG_INIT_FAILURE_s, "Heap Context TSS");
        return 0;
    }
    // Allocated on first use and reused by later test functions until finalizeTestSupport frees
    // it.
    if (g_testEntry == nullptr) {
        g_testEntry = allocateRaw<MOXOsapiHeapContextEntry>();
        if (g_testEntry == nullptr) {
            MOXOsapiLog_exception(MONITOR_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                  static_cast<int>(sizeof(MOXOsapiHeapContextEntry)));
            return 0;
        }
    }
    // Only the pointer is kept, so functionName must stay valid until leaveTestFunction.
    // Allocations by this thread then carry it as their context function unless a later entry
    // names another.
    g_testEntry->functionName = functionName;
    MOXOsapiContext_push(MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_HEAP),
                         g_testEntry);
    g_testEntered = 1;
    return 1;
}

void MOXOsapiHeapContextScope_leaveTestFunction(void) {
    if (!g_testEntered || g_testEntry == nullptr) {
        logError("enterTestFunction must be called before leaveTestFunction");
        return;
    }
    // Pops from the calling thread's context, so enter and leave must run on the same thread.
    MOXOsapiContext_pop(MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_HEAP), 1);
    g_testEntry->functionName = nullptr;
    g_testEntered = 0;
}

// May be called without a preceding enter. Afterwards leaveTestFunction only logs an error until
// the next enter allocates a new entry.
void MOXOsapiHeapContextScope_finalizeTestSupport(void) {
    if (g_testEntry != nullptr)
        freeRaw(g_testEntry);
    g_testEntry = nullptr;
    g_testEntered = 0;
}

} // extern "C"
