// The network sender: destinations, their routes and send resources, and the
// send path.
#include <cstring>

#include "clock/clock_clock.h"
#include "clock/clock_log.h"
#include "common/NetioCommon.h"
#include "configurator/ConfiguratorTables.h"
#include "configurator/RouteWalk.h"
#include "log/NetioLog.h"
#include "netio/captureHooks.hpp"
#include "netio/netio_configurator.h"
#include "netio/netio_sender.h"
#include "netio/netio_stat.h"
#include "osapi/activityScope.hpp"
#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_log.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "transport/transport_shmem.h"

namespace {

using pavo::netio::TableCursor;
using Key = MOXNetioCommonTableRecordKey;
using ResourceRO = MOXNetioSenderSendResourceTableRecordRO;
using RecordRW = MOXNetioSenderTableRecordRW;
using SmartReference = MOXNetioSenderDestinationSmartReference;

constexpr int kSubmodule = MOX_NETIO_SUBMODULE_MASK_SENDER;
constexpr MOXNetioSenderProperty kDefaultProperty = MOX_NETIO_SENDER_PROPERTY_DEFAULT;
constexpr REDAWeakReference kNullReference = REDA_WEAK_REFERENCE_INVALID;
constexpr int32_t kCountMax = 0x7FFFFFFF;
const char *const kResources = "NetioSender_SendResource";
const char *const kDestinations = "NetioSender_Destination";

// What the send path pushes on the log activity context.
const MOXOsapiActivityContextRecord NETIO_CONTEXT_WRITE_SEND = {MOX_OSAPI_ACTIVITY_KIND_ACTIVITY,
                                                                "SEND", nullptr};

const pavo::netio::CaptureHooks *g_captureHooks = nullptr;

// Moves the route epoch on when it begins and when it goes out of scope:
// declared before the cursors, the second move comes once they are
// finished. The epoch is odd while a change is under way.
class RouteChange {
  public:
    explicit RouteChange(MOXNetioSender *self) : self_(self) {
        (void)pavo::fetchAdd(self_->routeEpoch, 1u);
    }
    RouteChange(const RouteChange &) = delete;
    RouteChange &operator=(const RouteChange &) = delete;
    ~RouteChange() {
        if (self_ != nullptr) {
            (void)pavo::fetchAdd(self_->routeEpoch, 1u);
        }
    }

  private:
    MOXNetioSender *self_;
};

bool isNull(const REDAWeakReference &reference) {
    return reference.manager == nullptr || reference.index == REDA_WEAK_REFERENCE_INDEX_INVALID;
}

bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index;
}

int32_t saturatingIncrement(int32_t value) {
    return value >= kCountMax ? kCountMax : value + 1;
}

int32_t saturatingDecrement(int32_t value) {
    return value <= -kCountMax ? -kCountMax : value - 1;
}

bool enabled(int levelBit) {
    return MOXLog_isEnabled(MOXNetioLog_g_instrumentationMask, MOXNetioLog_g_submoduleMask,
                            levelBit, kSubmodule);
}

void printInfo(int levelBit, const MOXNetioLocatorInfo &info, const char *name) {
    if (enabled(levelBit)) {
        MOXNetioLocatorInfo_print(&info, name, 1);
    }
}

// The destination key of a locator information: the host name stays with
// the caller (the key is copied bytewise into the table).
Key destinationKey(const MOXNetioLocatorInfo &info) {
    Key key;
    std::memset(&key, 0, sizeof key);
    key.locatorInfo = info;
    key.locatorInfo.locator.hostName = nullptr;
    key.resourceWR = kNullReference;
    key.plugin = nullptr;
    return key;
}

bool lock(TableCursor &cursor, const char *name) {
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_lockTable(cursor.get(), &failReason)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, name);
        return false;
    }
    return true;
}

const Key *currentKey(REDACursor *cursor) {
    return static_cast<const Key *>(REDACursor_getKeyFnc(cursor));
}

// The record the destination cursor stands on is a route record.
bool onRoute(REDACursor *destinations) {
    const Key *key = currentKey(destinations);
    return key != nullptr && key->resourceWR.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

// Adds delta to the read-write count of the cursor's record (table locked).
bool addToCount(REDACursor *cursor, const char *name, int delta, int32_t *after = nullptr) {
    int failReason = REDA_RETURN_OK;
    auto *rw = static_cast<RecordRW *>(REDACursor_modifyReadWriteArea(cursor, &failReason));
    if (rw == nullptr) {
        MOXNetioLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "in \"%s\" table", name);
        return false;
    }
    rw->referenceCount = delta > 0 ? saturatingIncrement(rw->referenceCount)
                                   : saturatingDecrement(rw->referenceCount);
    if (after != nullptr) {
        *after = rw->referenceCount;
    }
    REDACursor_finishReadWriteArea(cursor);
    return true;
}

// Creates a record with its read-write count in the table's own area.
bool assertRecord(REDACursor *cursor, const char *name, REDAWeakReference *out, const void *key,
                  const void *readOnly, int32_t count) {
    RecordRW rw{count};
    int failReason = REDA_RETURN_OK;
    int existed = 0;
    if (!REDACursor_assertAndReplaceRecord(cursor, &failReason, &existed, out, key, readOnly, &rw,
                                           REDACursor_getTableEAFnc(cursor))) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, name);
        return false;
    }
    return true;
}

bool removeCurrent(REDACursor *cursor, const char *name) {
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_removeRecord(cursor, &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, name);
        return false;
    }
    return true;
}

// Releases one use of a send resource by a route: the last destroys it,
// otherwise the plugin is told the route no longer shares it.
bool releaseSendResourceEA(REDACursor *resources, const REDAWeakReference &resourceWR,
                           const MOXNetioLocatorInfo &route) {
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(resources, &failReason, &resourceWR)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kResources);
        return false;
    }
    const auto *ro = static_cast<const ResourceRO *>(REDACursor_getReadOnlyAreaFnc(resources));
    if (ro == nullptr) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    int32_t left = 0;
    if (!addToCount(resources, kResources, -1, &left)) {
        return false;
    }
    PAVO_Transport_Plugin *plugin = ro->plugin;
    if (left <= 0) {
        const PAVO_Transport_SendResource_t handle = ro->sendResource;
        if (plugin->destroy_sendresource_srEA != nullptr) {
            plugin->destroy_sendresource_srEA(plugin, &handle);
        }
        return removeCurrent(resources, kResources);
    }
    return plugin->unshare_sendresource_srEA == nullptr ||
           plugin->unshare_sendresource_srEA(plugin, &ro->sendResource, &route.locator.address,
                                             static_cast<int32_t>(route.locator.port),
                                             route.transport_priority) != 0;
}

// Removes the destination record the handle names and its route records,
// releasing their send resources (both tables locked).
void releaseDestinationEA(REDACursor *destinations, REDACursor *resources,
                          const REDAWeakReference &handle) {
    int failReason = REDA_RETURN_OK;
    while (REDACursor_gotoNextFnc(destinations)) {
        const Key *key = currentKey(destinations);
        if (key == nullptr) {
            MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
            return;
        }
        if (key->resourceWR.index == REDA_WEAK_REFERENCE_INDEX_INVALID) {
            break;
        }
        if (!releaseSendResourceEA(resources, key->resourceWR, key->locatorInfo) ||
            !removeCurrent(destinations, kDestinations)) {
            return;
        }
    }
    if (!REDACursor_gotoWeakReference(destinations, &failReason, &handle)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kDestinations);
        return;
    }
    (void)removeCurrent(destinations, kDestinations);
}

// One add of the destination the handle names is taken back.
void dropReferenceEA(REDACursor *destinations, REDACursor *resources,
                     const REDAWeakReference &handle) {
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(destinations, &failReason, &handle)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kDestinations);
        return;
    }
    int32_t left = 0;
    if (addToCount(destinations, kDestinations, -1, &left) && left <= 0) {
        releaseDestinationEA(destinations, resources, handle);
    }
}

void appendPlugin(PAVO_Transport_Plugin *plugin, const MOXNetioAliasList &aliases,
                  int *excessPlugins, int *pluginCount, PAVO_Transport_Plugin **array,
                  int capacity) {
    if (pluginCount == nullptr || array == nullptr || capacity < 1) {
        return;
    }
    if (*pluginCount < capacity) {
        array[(*pluginCount)++] = plugin;
        return;
    }
    MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_SENDER_EXCESS_PLUGINS_sd, aliases.value, capacity);
    if (excessPlugins != nullptr) {
        *excessPlugins = 1;
    }
}

// The walk over this side's routing table.
class RouteWalk : public pavo::netio::RouteWalk {
  public:
    RouteWalk(MOXNetioConfigurator *configurator, REDAWorker *worker)
        : pavo::netio::RouteWalk(configurator,
                                 MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME, worker) {}
};

PAVO_Transport_Plugin *routePlugin(MOXNetioSender *self, RouteWalk &walk,
                                   const REDAWeakReference &handle, MOXNetioAliasList &aliases,
                                   REDAWorker *worker) {
    PAVO_Transport_Plugin *plugin = MOXNetioConfigurator_getTransportPlugin(
        self->configurator, &aliases, nullptr, &handle, walk.plugins(), worker);
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "transport plugin");
    }
    return plugin;
}

// A send resource of the plugin that agrees to serve the locator, its record's
// count raised; false with found clear when none does, false with an error
// set on a table failure.
bool shareSendResourceEA(REDACursor *resources, PAVO_Transport_Plugin *plugin,
                         const MOXNetioLocatorInfo &info, REDAWeakReference &resourceWR,
                         bool &failed) {
    failed = false;
    if (plugin->share_sendresource_srEA == nullptr) {
        return false;
    }
    REDACursor_gotoTopFnc(resources);
    while (REDACursor_gotoNextFnc(resources)) {
        const auto *ro = static_cast<const ResourceRO *>(REDACursor_getReadOnlyAreaFnc(resources));
        if (ro == nullptr) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kResources);
            failed = true;
            return false;
        }
        if (ro->plugin != plugin ||
            plugin->share_sendresource_srEA(plugin, &ro->sendResource, &info.locator.address,
                                            static_cast<int32_t>(info.locator.port),
                                            info.transport_priority) == 0) {
            continue;
        }
        int failReason = REDA_RETURN_OK;
        if (!REDACursor_getWeakReference(resources, &failReason, &resourceWR)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, kResources);
            failed = true;
            return false;
        }
        if (!addToCount(resources, kResources, +1)) {
            failed = true;
            return false;
        }
        return true;
    }
    return false;
}

enum class Made { Route, Skipped, Failed };

// Gives one route of a new destination its send resource and its route record,
// and makes the destination record with the first one.
Made addRouteEA(MOXNetioSender *self, REDACursor *destinations, REDACursor *resources, Key &key,
                PAVO_Transport_Plugin *plugin, bool &destinationMade, REDAWeakReference &handle) {
    const MOXNetioLocatorInfo &info = key.locatorInfo;
    key.plugin = plugin;
    bool failed = false;
    if (!shareSendResourceEA(resources, plugin, info, key.resourceWR, failed)) {
        if (failed) {
            return Made::Failed;
        }
        PAVO_Transport_SendResource_t created = nullptr;
        if (plugin->create_sendresource_srEA == nullptr ||
            !plugin->create_sendresource_srEA(plugin, &created, &info.locator.address,
                                              static_cast<int32_t>(info.locator.port),
                                              info.transport_priority)) {
            MOXNetioLog_local(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, kResources);
            printInfo(MOX_LOG_BIT_LOCAL, info, "Send Resource");
            return Made::Skipped;
        }
        const uint32_t resourceKey = self->nextSendResourceKey;
        const ResourceRO ro = {plugin, created};
        if (!assertRecord(resources, kResources, &key.resourceWR, &resourceKey, &ro, 1)) {
            if (plugin->destroy_sendresource_srEA != nullptr) {
                plugin->destroy_sendresource_srEA(plugin, &created);
            }
            return Made::Failed;
        }
        self->nextSendResourceKey = resourceKey + 1;
    }
    if (!destinationMade) {
        Key destination = key;
        destination.resourceWR = kNullReference;
        if (!assertRecord(destinations, kDestinations, &handle, &destination, nullptr, 1)) {
            (void)releaseSendResourceEA(resources, key.resourceWR, info);
            return Made::Failed;
        }
        destinationMade = true;
    }
    if (!assertRecord(destinations, kDestinations, nullptr, &key, nullptr, 0)) {
        (void)releaseSendResourceEA(resources, key.resourceWR, info);
        return Made::Failed;
    }
    return Made::Route;
}

bool countInGroupEA(MOXNetioSender *self, MOXNetioSenderDestinationGroup *group,
                    const REDAWeakReference &handle) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *reference = reinterpret_cast<SmartReference *>(n);
        if (sameReference(reference->destination, handle)) {
            reference->count = saturatingIncrement(reference->count);
            return true;
        }
    }
    auto *reference = static_cast<SmartReference *>(
        REDAFastBufferPool_getBufferWithSize(self->smartReferencePool, -1));
    if (reference == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned>(sizeof(SmartReference)));
        return false;
    }
    std::memset(reference, 0, sizeof *reference);
    reference->destination = handle;
    reference->count = 1;
    REDAInlineList_addNodeToFrontEA(&group->list, &reference->node);
    return true;
}

void uncountInGroupEA(MOXNetioSender *self, MOXNetioSenderDestinationGroup *group,
                      const REDAWeakReference &handle) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        auto *reference = reinterpret_cast<SmartReference *>(n);
        if (!sameReference(reference->destination, handle)) {
            continue;
        }
        if (--reference->count <= 0) {
            REDAInlineList_removeNodeEA(&group->list, n);
            REDAFastBufferPool_returnBuffer(self->smartReferencePool, reference);
        }
        return;
    }
}

// The destinations of a send or query: the array when given, else the group's
// in list order.
template <class Visit>
void forEachDestination(MOXNetioSenderDestinationGroup *group,
                        const REDAWeakReference *destinations, int count, Visit visit) {
    if (destinations != nullptr) {
        for (int i = 0; i < count; ++i) {
            if (!visit(destinations[i])) {
                return;
            }
        }
        return;
    }
    if (group == nullptr) {
        return;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&group->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (!visit(reinterpret_cast<const SmartReference *>(n)->destination)) {
            return;
        }
    }
}

MOXOsapiContext *activityContextOf(REDAWorker *worker) {
    if (worker != nullptr && worker->activityContext != nullptr) {
        return worker->activityContext;
    }
    return MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
}

bool readClock(MOXClock *clock, MOXNtpTime &out) {
    if (clock == nullptr || clock->getTime(clock, &out) == 0) {
        MOXNetioLog_warn(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
        return false;
    }
    return true;
}

void addBytes(REDASequenceNumber &counter, uint64_t bytes) {
    const uint64_t low = static_cast<uint64_t>(counter.low) + (bytes & 0xFFFFFFFFu);
    counter.low = static_cast<uint32_t>(low);
    counter.high += static_cast<int32_t>((bytes >> 32) + (low >> 32));
}

uint64_t totalLength(const REDABuffer *buffers, int count) {
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += static_cast<uint32_t>(buffers[i].length);
    }
    return total;
}

MOXNetioWorkerStat *statisticsOf(REDAWorker *worker, bool &failed) {
    failed = false;
    if ((MOXLog_loadMask(MOXNetioLog_g_instrumentationMask) & MOX_NETIO_LOG_BIT_STATISTICS) == 0 ||
        (MOXLog_loadMask(MOXNetioLog_g_submoduleMask) & kSubmodule) == 0 ||
        pavo::loadAcquire(MOX_NETIO_STAT_PER_WORKER) == nullptr || worker == nullptr) {
        return nullptr;
    }
    auto *stat = pavo::reda::objectOf<MOXNetioWorkerStat>(MOX_NETIO_STAT_PER_WORKER, worker);
    failed = stat == nullptr;
    return stat;
}

void captureFrame(MOXNetioSender *self, const MOXNetioSenderCaptureRequest *capture,
                  const ResourceRO &ro, const MOXNetioLocatorInfo &route) {
    const pavo::netio::CaptureHooks *hooks = pavo::loadAcquire(g_captureHooks);
    if (capture == nullptr || capture->captureManager == nullptr || hooks == nullptr ||
        !hooks->capturesRtps(capture->captureManager)) {
        return;
    }
    MOXNtpTime now{};
    (void)readClock(self->clock, now);
    MOXNetioCapTransportContext context;
    std::memset(&context, 0, sizeof context);
    context.transport_classid = pavo::netio::classIdOf(ro.plugin);
    if (ro.plugin->get_transport_send_context != nullptr) {
        ro.plugin->get_transport_send_context(ro.plugin, &context, &ro.sendResource,
                                              &route.locator.address,
                                              static_cast<int32_t>(route.locator.port));
    }
    if (!hooks->enqueueRtpsFrame(capture->captureManager, capture->sentBufferCount,
                                 capture->sentBuffers, capture->protectedBufferCount,
                                 capture->protectedBuffers, capture->plainBufferCount,
                                 capture->plainBuffers, &now, &context, 1)) {
        MOXNetioLog_messageParamString(MOX_LOG_BIT_WARN, kSubmodule,
                                       &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                       "Outbound RTPS frame in Network Capture\n");
    }
}

void warnSlowSend(uint64_t bytes, const MOXNetioLocatorInfo &route, const MOXNtpTime &elapsed) {
    char text[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE] = {};
    if (!MOXNetioLocator_toString(&route.locator, route.aliasList.value, text,
                                  static_cast<int>(sizeof text))) {
        return;
    }
    MOXNetioLog_messageParamString(
        MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_SENDING_TEMPLATE,
        "%zu bytes to '%s' took %lf seconds, which exceeds the threshold configured in '%s'\n",
        static_cast<size_t>(bytes), text, MOXNtpTime_toDouble(elapsed),
        "dds.participant.logging.time_based_logging.send.timeout");
}

// What a worker's last send found for its destinations: each route's
// plugin, send resource and locator. It is used again, with no table walk,
// for the same destinations while the route epoch it was found at holds:
// every change to the destinations, their routes or their resources moves
// the epoch on before and after it.
constexpr int kMemoDestinationsMax = 4;
constexpr int kMemoRoutesMax = 8;

struct MemoRoute {
    ResourceRO resource;
    MOXNetioLocatorInfo info;
};

struct SendMemo {
    const MOXNetioSender *sender;
    uint32_t epoch;
    int destinationCount; // 0: nothing kept
    REDAWeakReference destinations[kMemoDestinationsMax];
    int routeCount;
    MemoRoute routes[kMemoRoutesMax];
};

void *newSendMemo(void *, REDAWorker *) {
    SendMemo *memo = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&memo, SendMemo)) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(SendMemo)));
        return nullptr;
    }
    return memo;
}

void deleteSendMemo(void *memo, void *, REDAWorker *) {
    if (memo != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<SendMemo *>(memo));
    }
}

bool sameFullReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

// The memo holds for these destinations at this epoch.
bool memoHolds(const SendMemo &memo, const MOXNetioSender *self, uint32_t epoch,
               const REDAWeakReference *handles, int handleCount) {
    if (memo.destinationCount != handleCount || memo.sender != self || memo.epoch != epoch ||
        (epoch & 1u) != 0) {
        return false;
    }
    for (int i = 0; i < handleCount; ++i) {
        if (!sameFullReference(memo.destinations[i], handles[i])) {
            return false;
        }
    }
    return true;
}

struct TableShape {
    const char *name;
    REDAOrderedDataType key;
    const REDAOrderedDataType *readOnly;
    REDAFastBufferPoolGrowthProperty growth;
};

bool createTable(MOXNetioSender *self, const TableShape &shape, const REDAOrderedDataType &rw,
                 REDAWeakReference &table, REDACursorPerWorker *&cursors, REDAWorker *worker) {
    if (!REDADatabase_createTable(
            self->database, &table, shape.name, &shape.key, shape.readOnly, &rw, nullptr,
            MOXNetioConfigurator_getConcurrency(self->configurator)->senderEA,
            MOXNetioSender_onFinalized, self, nullptr, nullptr, &shape.growth, nullptr, worker)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, shape.name);
        return false;
    }
    pavo::fetchAdd(self->activeTableCount, 1);
    cursors = REDADatabase_createCursorPerWorker(self->database, &table);
    if (cursors == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// The stopped listener of a sender whose creation failed: the database calls
// it once it has finalized the last table the creation made, whose finalizer
// reads the structure, and only then can the structure go.
void freeAbandoned(MOXNetioSender *self, void *, REDAWorker *) {
    MOXOsapiHeap_freeStructure(self);
}
constexpr MOXNetioSenderStoppedListener kAbandoned = {freeAbandoned, nullptr};

// Undoes a failed creation in reverse order. Nothing touches the structure
// after the last table is removed: a clean-up on another thread may finalize
// it, and free the structure, at once.
void abandon(MOXNetioSender *self, const REDAWeakReference (&tables)[2], REDAWorker *worker) {
    REDADatabase *database = self->database;
    REDAFastBufferPool_delete(self->smartReferencePool);
    self->smartReferencePool = nullptr;
    REDADatabase_destroyCursorPerWorker(database, self->destinationCursorPerWorker, worker);
    REDADatabase_destroyCursorPerWorker(database, self->sendResourceCursorPerWorker, worker);
    self->destinationCursorPerWorker = nullptr;
    self->sendResourceCursorPerWorker = nullptr;
    if (pavo::loadAcquire(self->activeTableCount) == 0) {
        MOXOsapiHeap_freeStructure(self);
        return;
    }
    self->stoppedListener = &kAbandoned;
    const REDAWeakReference made[2] = {tables[1], tables[0]};
    for (const REDAWeakReference &table : made) {
        // A table that cannot be removed keeps the structure for good.
        if (!isNull(table) && !REDADatabase_removeTable(database, &table, worker)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                  &table == &made[0] ? kDestinations : kResources);
        }
    }
}

int compareResourceRO(const void *a, const void *b) {
    const int c = std::memcmp(a, b, sizeof(ResourceRO));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void printResourceRO(const void *area, const char *name, int indent) {
    const auto *ro = static_cast<const ResourceRO *>(area);
    REDAString_printIndent(indent);
    MOXNetioLog_print("%s: plugin %p sendResource %p\n", name != nullptr ? name : "",
                      static_cast<const void *>(ro->plugin), ro->sendResource);
}

} // namespace

namespace pavo::netio {

void setCaptureHooks(const CaptureHooks *hooks) {
    pavo::storeRelease(g_captureHooks, hooks);
}

const CaptureHooks *captureHooks() {
    return pavo::loadAcquire(g_captureHooks);
}

} // namespace pavo::netio

extern "C" {

const char *const MOX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME = kResources;
const char *const MOX_NETIO_SENDER_DESTINATION_TABLE_NAME = kDestinations;

struct MOXNetioSender *MOXNetioSender_new(struct MOXClock *clock, struct REDADatabase *database,
                                          const struct MOXNetioSenderStoppedListener *stopped,
                                          struct MOXNetioConfigurator *configurator,
                                          const struct MOXNetioSenderProperty *property,
                                          struct REDAWorker *worker) {
    if (database == nullptr || configurator == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    MOXNetioSender *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXNetioSender)) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXNetioSender)));
        return nullptr;
    }
    self->configurator = configurator;
    self->clock = clock;
    self->database = database;
    self->stoppedListener = stopped;
    self->property = property != nullptr ? *property : kDefaultProperty;

    REDAOrderedDataType resourceKey{};
    REDAOrderedDataType_define(&resourceKey, sizeof(uint32_t), alignof(uint32_t),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt);
    REDAOrderedDataType resourceArea{};
    REDAOrderedDataType_define(&resourceArea, sizeof(ResourceRO), alignof(ResourceRO),
                               compareResourceRO, printResourceRO);
    REDAOrderedDataType destinationKey{};
    REDAOrderedDataType_define(&destinationKey, sizeof(Key), alignof(Key),
                               MOXNetioCommonTableRecordKey_compare,
                               MOXNetioCommonTableRecordKey_print);
    REDAOrderedDataType countArea{};
    REDAOrderedDataType_define(&countArea, sizeof(RecordRW), alignof(RecordRW),
                               REDAOrderedDataType_compareInt, REDAOrderedDataType_printInt);
    const TableShape resources = {kResources, resourceKey, &resourceArea,
                                  self->property.sendResourceTableGrowth};
    const TableShape destinations = {kDestinations, destinationKey, nullptr,
                                     self->property.destinationTableGrowth};
    REDAWeakReference tables[2] = {kNullReference, kNullReference};
    if (!createTable(self, resources, countArea, tables[0], self->sendResourceCursorPerWorker,
                     worker) ||
        !createTable(self, destinations, countArea, tables[1], self->destinationCursorPerWorker,
                     worker)) {
        abandon(self, tables, worker);
        return nullptr;
    }
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth = self->property.smartReferencePoolGrowth;
    pool.multiThreadedAccess = 1; // a group may be destroyed outside senderEA
    self->smartReferencePool = REDAFastBufferPool_newWithParams(
        sizeof(SmartReference), alignof(SmartReference), nullptr, nullptr, nullptr, nullptr, &pool,
        "struct MOXNetioSenderDestinationSmartReference", 0);
    if (self->smartReferencePool == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "pool");
        abandon(self, tables, worker);
        return nullptr;
    }
    // Without room for it in the workers, every send walks the tables.
    self->sendMemoPerWorker = REDAWorkerFactory_createObjectPerWorker(
        REDADatabase_getWorkerFactory(database), "netioSenderSendMemo", newSendMemo, nullptr,
        deleteSendMemo, nullptr);
    if (self->sendMemoPerWorker == nullptr) {
        MOXNetioLog_local(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "send memo");
    }
    return self;
}

int MOXNetioSender_shutdown(struct MOXNetioSender *self, struct REDAWorker *worker) {
    if (self == nullptr) {
        return 0;
    }
    const RouteChange change(self);
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return 0;
    }
    TableCursor resources(self->sendResourceCursorPerWorker, kResources, false, worker);
    if (!resources || !lock(destinations, kDestinations) || !lock(resources, kResources)) {
        return 0;
    }
    REDACursor_gotoTopFnc(resources.get());
    while (REDACursor_gotoNextFnc(resources.get())) {
        const auto *ro =
            static_cast<const ResourceRO *>(REDACursor_getReadOnlyAreaFnc(resources.get()));
        if (ro == nullptr) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kResources);
            return 0;
        }
        if (ro->plugin->destroy_sendresource_srEA != nullptr) {
            ro->plugin->destroy_sendresource_srEA(ro->plugin, &ro->sendResource);
        }
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_removeTable(destinations.get(), &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, kDestinations);
        return 0;
    }
    if (!REDACursor_removeTable(resources.get(), &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, kResources);
        return 0;
    }
    return 1;
}

void MOXNetioSender_delete(struct MOXNetioSender *self, struct REDAWorker *worker) {
    if (self == nullptr) {
        return;
    }
    REDAFastBufferPool_delete(self->smartReferencePool);
    if (self->database != nullptr) {
        REDADatabase_destroyCursorPerWorker(self->database, self->destinationCursorPerWorker,
                                            worker);
        REDADatabase_destroyCursorPerWorker(self->database, self->sendResourceCursorPerWorker,
                                            worker);
        if (self->sendMemoPerWorker != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(REDADatabase_getWorkerFactory(self->database),
                                                     self->sendMemoPerWorker, worker);
        }
    }
    std::memset(self, 0, sizeof *self);
    MOXOsapiHeap_freeStructure(self);
}

void MOXNetioSender_onFinalized(void *sender, void *, void *, struct REDAWorker *worker) {
    auto *self = static_cast<MOXNetioSender *>(sender);
    if (pavo::fetchSub(self->activeTableCount, 1) != 1) {
        return;
    }
    const MOXNetioSenderStoppedListener *listener = self->stoppedListener;
    if (listener != nullptr && listener->onStopped != nullptr) {
        listener->onStopped(self, listener->param, worker);
    }
}

struct MOXNetioSenderDestinationGroup *
MOXNetioSender_createDestinationGroup(struct MOXNetioSender *self) {
    MOXNetioSenderDestinationGroup *group = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&group, struct MOXNetioSenderDestinationGroup)) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXNetioSenderDestinationGroup)));
        return nullptr;
    }
    group->sender = self;
    REDAInlineList_initialize(&group->list);
    return group;
}

void MOXNetioSender_destroyDestinationGroup(struct MOXNetioSender *self,
                                            struct MOXNetioSenderDestinationGroup *group) {
    if (group == nullptr) {
        return;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&group->list);
    while (n != nullptr) {
        REDAInlineListNode *next = REDAInlineListNode_getNext(n);
        REDAInlineList_removeNodeEA(&group->list, n);
        REDAFastBufferPool_returnBuffer(self->smartReferencePool, n);
        n = next;
    }
    std::memset(group, 0, sizeof *group);
    MOXOsapiHeap_freeStructure(group);
}

int MOXNetioSender_addDestination(struct MOXNetioSender *self, int *excessPlugins, int *pluginCount,
                                  PAVO_Transport_Plugin **pluginArray, int pluginArrayCapacity,
                                  struct REDAWeakReference *destinationOut,
                                  struct MOXNetioSenderDestinationGroup *group,
                                  const struct MOXNetioLocatorInfo *locatorInfo, int addReference,
                                  struct REDAWorker *worker) {
    *destinationOut = kNullReference;
    Key key = destinationKey(*locatorInfo);
    const RouteChange change(self);
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return 0;
    }
    TableCursor resources(self->sendResourceCursorPerWorker, kResources, false, worker);
    if (!resources || !lock(resources, kResources) || !lock(destinations, kDestinations)) {
        return 0;
    }
    REDAWeakReference handle = kNullReference;
    bool counted = false; // this call holds one add of the destination
    bool ok = true;
    int failReason = REDA_RETURN_OK;
    if (REDACursor_gotoKeyEqual(destinations.get(), &failReason, &key)) {
        if (addReference && !addToCount(destinations.get(), kDestinations, +1)) {
            return 0;
        }
        counted = addReference != 0;
        if (!REDACursor_getWeakReference(destinations.get(), &failReason, &handle)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, kDestinations);
            ok = false;
        } else if (pluginCount != nullptr && pluginArray != nullptr && pluginArrayCapacity >= 1) {
            RouteWalk walk(self->configurator, worker);
            REDAWeakReference pluginHandle = kNullReference;
            ok = static_cast<bool>(walk);
            while (ok && walk.next(pluginHandle, key.locatorInfo)) {
                MOXNetioAliasList aliases{};
                PAVO_Transport_Plugin *plugin =
                    routePlugin(self, walk, pluginHandle, aliases, worker);
                if (plugin == nullptr) {
                    ok = false;
                    break;
                }
                appendPlugin(plugin, aliases, excessPlugins, pluginCount, pluginArray,
                             pluginArrayCapacity);
            }
        }
    } else {
        RouteWalk walk(self->configurator, worker);
        ok = static_cast<bool>(walk);
        bool destinationMade = false;
        bool routeMade = false;
        REDAWeakReference pluginHandle = kNullReference;
        const bool shmemLocator = key.locatorInfo.locator.kind == PAVO_TRANSPORT_CLASSID_SHMEM &&
                                  self->configurator->property.use510CompatibleLocatorKinds == 0;
        while (ok && walk.next(pluginHandle, key.locatorInfo)) {
            MOXNetioAliasList aliases{};
            PAVO_Transport_Plugin *plugin = routePlugin(self, walk, pluginHandle, aliases, worker);
            if (plugin == nullptr) {
                ok = false;
                break;
            }
            if (shmemLocator) {
                int32_t found = 0;
                int32_t reachable = 0;
                PAVO_Transport_Shmem_check_locator_reachability(
                    plugin, &found, &reachable, &key.locatorInfo.locator.address,
                    static_cast<int32_t>(key.locatorInfo.locator.port));
                if (found && !reachable) {
                    continue;
                }
            }
            const Made made = addRouteEA(self, destinations.get(), resources.get(), key, plugin,
                                         destinationMade, handle);
            if (made == Made::Failed) {
                ok = false;
                break;
            }
            if (made == Made::Route) {
                routeMade = true;
            }
            appendPlugin(plugin, aliases, excessPlugins, pluginCount, pluginArray,
                         pluginArrayCapacity);
        }
        counted = destinationMade;
        if (ok && !routeMade) {
            ok = false;
            if (!MOXNetioConfigurator_isShmemTransport(self->configurator,
                                                       key.locatorInfo.locator.kind)) {
                char text[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE] = {};
                if (MOXNetioLocator_toString(&key.locatorInfo.locator,
                                             key.locatorInfo.aliasList.value, text,
                                             static_cast<int>(sizeof text))) {
                    MOXNetioLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule,
                                      &MOX_NETIO_LOG_SENDER_NO_TRANSPORT_s, text);
                } else {
                    MOXNetioLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule,
                                      &MOX_NETIO_LOG_SENDER_NO_TRANSPORT);
                }
            }
        }
    }
    if (ok && group != nullptr) {
        ok = countInGroupEA(self, group, handle);
    }
    if (!ok) {
        // Routes and resources made by this call go with the add it took.
        if (counted && !isNull(handle)) {
            dropReferenceEA(destinations.get(), resources.get(), handle);
        }
        return 0;
    }
    *destinationOut = handle;
    return 1;
}

void MOXNetioSender_removeDestination(struct MOXNetioSender *self,
                                      struct MOXNetioSenderDestinationGroup *group,
                                      const struct REDAWeakReference *destination,
                                      struct REDAWorker *worker) {
    if (self == nullptr || destination == nullptr || worker == nullptr) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    if (isNull(*destination)) {
        return;
    }
    const RouteChange change(self);
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return;
    }
    TableCursor resources(self->sendResourceCursorPerWorker, kResources, false, worker);
    if (!resources || !lock(destinations, kDestinations) || !lock(resources, kResources)) {
        return;
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(destinations.get(), &failReason, destination)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kDestinations);
        return;
    }
    if (group != nullptr) {
        uncountInGroupEA(self, group, *destination);
    }
    int32_t left = 0;
    if (addToCount(destinations.get(), kDestinations, -1, &left) && left <= 0) {
        releaseDestinationEA(destinations.get(), resources.get(), *destination);
    }
}

namespace {

// The least common capability of the destinations; complete turns false when
// one of them cannot be found.
int leastCommonCapability(MOXNetioSender *self, int32_t *messageSizeMax,
                          int32_t *gatherSendBufferCountMax, MOXNetioSenderDestinationGroup *group,
                          const REDAWeakReference *handles, int handleCount, bool &complete,
                          REDAWorker *worker) {
    if (messageSizeMax != nullptr) {
        *messageSizeMax = kCountMax;
    }
    if (gatherSendBufferCountMax != nullptr) {
        *gatherSendBufferCountMax = kCountMax;
    }
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return 0;
    }
    TableCursor resources(self->sendResourceCursorPerWorker, kResources, false, worker);
    if (!resources) {
        return 0;
    }
    bool ok = true;
    forEachDestination(group, handles, handleCount, [&](const REDAWeakReference &handle) {
        int failReason = REDA_RETURN_OK;
        if (!REDACursor_gotoWeakReference(destinations.get(), &failReason, &handle)) {
            MOXNetioLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kDestinations);
            complete = false;
            return true;
        }
        while (REDACursor_gotoNextFnc(destinations.get()) && onRoute(destinations.get())) {
            const Key *route = currentKey(destinations.get());
            if (!REDACursor_gotoWeakReference(resources.get(), &failReason, &route->resourceWR)) {
                MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kResources);
                ok = false;
                return false;
            }
            const auto *ro =
                static_cast<const ResourceRO *>(REDACursor_getReadOnlyAreaFnc(resources.get()));
            if (ro == nullptr || ro->plugin->property == nullptr) {
                MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kResources);
                ok = false;
                return false;
            }
            const PAVO_Transport_Property_t &property = *ro->plugin->property;
            if (messageSizeMax != nullptr && property.message_size_max < *messageSizeMax) {
                *messageSizeMax = property.message_size_max;
            }
            if (gatherSendBufferCountMax != nullptr &&
                property.gather_send_buffer_count_max < *gatherSendBufferCountMax) {
                *gatherSendBufferCountMax = property.gather_send_buffer_count_max;
            }
        }
        return true;
    });
    return ok ? 1 : 0;
}

} // namespace

int MOXNetioSender_queryLeastCommonCapability(struct MOXNetioSender *self, int32_t *messageSizeMax,
                                              int32_t *gatherSendBufferCountMax,
                                              struct MOXNetioSenderDestinationGroup *group,
                                              const struct REDAWeakReference *handles,
                                              int handleCount, struct REDAWorker *worker) {
    bool complete = true;
    return leastCommonCapability(self, messageSizeMax, gatherSendBufferCountMax, group, handles,
                                 handleCount, complete, worker);
}

int MOXNetioSender_queryLeastCommonCapabilityAtEpoch(struct MOXNetioSender *self,
                                                     int32_t *messageSizeMax,
                                                     int32_t *gatherSendBufferCountMax,
                                                     const struct REDAWeakReference *handles,
                                                     int handleCount, uint32_t *routeEpoch,
                                                     int *complete, struct REDAWorker *worker) {
    // Read before the walk: a change during it moves the epoch past this one.
    const uint32_t epoch = pavo::loadAcquire(self->routeEpoch);
    bool found = true;
    const int ok = leastCommonCapability(self, messageSizeMax, gatherSendBufferCountMax, nullptr,
                                         handles, handleCount, found, worker);
    if (routeEpoch != nullptr) {
        *routeEpoch = epoch;
    }
    if (complete != nullptr) {
        *complete = found ? 1 : 0;
    }
    return ok;
}

uint32_t MOXNetioSender_getRouteEpoch(const struct MOXNetioSender *self) {
    return pavo::loadAcquire(self->routeEpoch);
}

int MOXNetioSender_send(struct MOXNetioSender *self, struct MOXNetioSenderDestinationGroup *group,
                        const struct REDAWeakReference *handles, int handleCount,
                        const struct REDABuffer *buffers, int bufferCount,
                        int32_t transportPriority,
                        const struct MOXNetioSenderCaptureRequest *capture,
                        struct REDAWorker *worker) {
    const pavo::osapi::ContextScope activity(activityContextOf(worker), &NETIO_CONTEXT_WRITE_SEND);
    bool statFailed = false;
    MOXNetioWorkerStat *stat = statisticsOf(worker, statFailed);
    if (statFailed) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "workerStat");
        return 0;
    }
    if (stat != nullptr) {
        (void)readClock(self->clock, stat->timeSendEntered);
    }
    const bool timed =
        enabled(MOX_LOG_BIT_WARN) && !MOXNtpTime_isInfinite(self->property.sendTimeout);
    int sent = 0;
    // One route's send; a refusal is logged and the next route is tried.
    auto sendOn = [&](const ResourceRO &ro, const MOXNetioLocatorInfo &route) {
        MOXNtpTime before{};
        const bool clocked = timed && readClock(self->clock, before);
        PAVO_Transport_Plugin *plugin = ro.plugin;
        if (!plugin->send(plugin, &ro.sendResource, &route.locator.address,
                          static_cast<int32_t>(route.locator.port), transportPriority, buffers,
                          bufferCount, worker)) {
            printInfo(MOX_LOG_BIT_PERIODIC, route, "send failed");
            return;
        }
        MOXNtpTime after{};
        if (clocked && readClock(self->clock, after)) {
            const MOXNtpTime elapsed = MOXNtpTime_differenceI(after, before);
            if (MOXNtpTime_compare(elapsed, self->property.sendTimeout) > 0) {
                warnSlowSend(totalLength(buffers, bufferCount), route, elapsed);
            }
        }
        ++sent;
        if (capture != nullptr) {
            captureFrame(self, capture, ro, route);
        }
    };
    auto finished = [&](bool unreachable) {
        if (stat != nullptr) {
            addBytes(stat->sent, totalLength(buffers, bufferCount));
            (void)readClock(self->clock, stat->timeSendExited);
        }
        return unreachable && sent == 0 ? 0 : 1;
    };

    // An array of a few destinations may have its routes kept from the last send.
    SendMemo *memo = nullptr;
    if (handles != nullptr && handleCount > 0 && handleCount <= kMemoDestinationsMax &&
        self->sendMemoPerWorker != nullptr && worker != nullptr) {
        memo = static_cast<SendMemo *>(REDAWorker_assertObject(worker, self->sendMemoPerWorker));
    }
    // Read before the walk: a change during it moves the epoch past this one.
    const uint32_t epoch = pavo::loadAcquire(self->routeEpoch);
    if (memo != nullptr && memoHolds(*memo, self, epoch, handles, handleCount)) {
        for (int i = 0; i < memo->routeCount; ++i) {
            sendOn(memo->routes[i].resource, memo->routes[i].info);
        }
        return finished(false);
    }

    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return 0;
    }
    TableCursor resources(self->sendResourceCursorPerWorker, kResources, false, worker);
    if (!resources) {
        return 0;
    }
    bool unreachable = false;
    // What this walk finds is kept when it found every destination and
    // every route's resource.
    bool keep = memo != nullptr && (epoch & 1u) == 0;
    int routeCount = 0;
    forEachDestination(group, handles, handleCount, [&](const REDAWeakReference &handle) {
        int failReason = REDA_RETURN_OK;
        if (!REDACursor_gotoWeakReference(destinations.get(), &failReason, &handle)) {
            MOXNetioLog_messageParamString(
                MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Unreachable weak reference in table %s. Record may have been deleted\n",
                kDestinations);
            keep = false;
            return true;
        }
        while (REDACursor_gotoNextFnc(destinations.get()) && onRoute(destinations.get())) {
            const Key *route = currentKey(destinations.get());
            if (!REDACursor_gotoWeakReference(resources.get(), &failReason, &route->resourceWR)) {
                MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                              "Unreachable weak reference in table %s\n",
                                              kResources);
                unreachable = true;
                keep = false;
                continue;
            }
            const auto *ro =
                static_cast<const ResourceRO *>(REDACursor_getReadOnlyAreaFnc(resources.get()));
            if (ro == nullptr) {
                MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kResources);
                unreachable = true;
                keep = false;
                return false;
            }
            if (keep && routeCount < kMemoRoutesMax) {
                memo->routes[routeCount].resource = *ro;
                memo->routes[routeCount].info = route->locatorInfo;
                ++routeCount;
            } else {
                keep = false;
            }
            sendOn(*ro, route->locatorInfo);
        }
        return true;
    });
    resources.finish();
    destinations.finish();
    if (memo != nullptr) {
        // Kept only when no change began since the walk began.
        memo->destinationCount = 0;
        if (keep && pavo::loadAcquire(self->routeEpoch) == epoch) {
            memo->sender = self;
            memo->epoch = epoch;
            memo->routeCount = routeCount;
            std::memcpy(memo->destinations, handles,
                        static_cast<size_t>(handleCount) * sizeof *handles);
            memo->destinationCount = handleCount;
        }
    }
    return finished(unreachable);
}

int MOXNetioSender_checkAndCombineEquivalentDestinations(struct MOXNetioSender *self,
                                                         const struct MOXNetioLocatorInfo *a,
                                                         const struct MOXNetioLocatorInfo *b,
                                                         int combine, struct REDAWorker *worker) {
    if (a->locator.kind != b->locator.kind || a->locator.port != b->locator.port) {
        return 1;
    }
    if (std::memcmp(&a->locator.address, &b->locator.address, sizeof a->locator.address) == 0) {
        return 0;
    }
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return 2;
    }
    TableCursor resources(self->sendResourceCursorPerWorker, kResources, false, worker);
    if (!resources) {
        return 2;
    }
    if (!MOXNetioConfigurator_areEquivalentAddressesSupported(self->configurator)) {
        return 1;
    }
    const Key key = destinationKey(*a);
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoKeyEqual(destinations.get(), &failReason, &key)) {
        return 1;
    }
    RouteWalk walk(self->configurator, worker);
    if (!walk) {
        return 2;
    }
    bool someoneAsked = false;
    bool notEquivalent = false;
    REDAWeakReference pluginHandle = kNullReference;
    while (walk.next(pluginHandle, *a)) {
        MOXNetioAliasList aliases{};
        PAVO_Transport_Plugin *plugin = routePlugin(self, walk, pluginHandle, aliases, worker);
        if (plugin == nullptr) {
            return 2;
        }
        if (plugin->are_addresses_equivalent == nullptr) {
            continue;
        }
        someoneAsked = true;
        if (!plugin->are_addresses_equivalent(plugin, &a->locator.address, &b->locator.address)) {
            notEquivalent = true;
        } else if (combine && plugin->update_destination != nullptr &&
                   !plugin->update_destination(plugin, &b->locator.address,
                                               static_cast<int32_t>(b->locator.port))) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "combine destinations");
            return 2;
        }
    }
    return notEquivalent || !someoneAsked ? 1 : 0;
}

int MOXNetioSender_getWRFromLocatorInfo(struct MOXNetioSender *self,
                                        struct REDAWeakReference *destinationOut,
                                        const struct MOXNetioLocatorInfo *locatorInfo,
                                        struct REDAWorker *worker) {
    *destinationOut = kNullReference;
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, true, worker);
    if (!destinations) {
        return 0;
    }
    const Key key = destinationKey(*locatorInfo);
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoKeyEqual(destinations.get(), &failReason, &key)) {
        return 0;
    }
    if (!REDACursor_getWeakReference(destinations.get(), &failReason, destinationOut)) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "destination WR");
        *destinationOut = kNullReference;
        return 0;
    }
    return 1;
}

int MOXNetioSender_getLocatorFromWR(struct MOXNetioSender *self, struct MOXNetioLocator *locatorOut,
                                    const struct REDAWeakReference *destination,
                                    struct REDAWorker *worker) {
    if (self == nullptr || locatorOut == nullptr || destination == nullptr || worker == nullptr) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return 0;
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(destinations.get(), &failReason, destination)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kDestinations);
        return 0;
    }
    const Key *key = currentKey(destinations.get());
    if (key == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kDestinations);
        return 0;
    }
    *locatorOut = key->locatorInfo.locator;
    return 1;
}

int MOXNetioSender_getLocatorRefCountFromWR(struct MOXNetioSender *self,
                                            const struct REDAWeakReference *destination,
                                            struct REDAWorker *worker) {
    if (self == nullptr || destination == nullptr || worker == nullptr || isNull(*destination)) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    TableCursor destinations(self->destinationCursorPerWorker, kDestinations, false, worker);
    if (!destinations) {
        return 0;
    }
    TableCursor resources(self->sendResourceCursorPerWorker, kResources, false, worker);
    if (!resources || !lock(destinations, kDestinations) || !lock(resources, kResources)) {
        return 0;
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(destinations.get(), &failReason, destination)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kDestinations);
        return 0;
    }
    RecordRW rw{};
    if (!REDACursor_copyReadWriteArea(destinations.get(), &failReason, &rw, sizeof rw, 0, 0)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kDestinations);
        return 0;
    }
    return rw.referenceCount;
}

} // extern "C"
