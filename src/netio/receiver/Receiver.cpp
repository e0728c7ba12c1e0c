// The network receiver: entry ports, their receive resources, and the receive
// path of free and bound receive threads.
#include <cstddef>
#include <cstring>

#include "clock/clock_clock.h"
#include "clock/clock_log.h"
#include "common/NetioCommon.h"
#include "configurator/ConfiguratorTables.h"
#include "configurator/RouteWalk.h"
#include "log/NetioLog.h"
#include "netio/netio_configurator.h"
#include "netio/netio_receiver.h"
#include "netio/netio_stat.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_thread.h"
#include "pavo/atomic.hpp"
#include "reda/guards.hpp"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_log.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"

namespace {

using pavo::netio::TableCursor;
using Key = MOXNetioCommonTableRecordKey;
using ResourceRO = MOXNetioReceiverResourceTableRecordRO;
using ResourceRW = MOXNetioReceiverResourceTableRecordRW;
using Cache = MOXNetioReceiverTimeBasedLoggingCache;

// Keeps entry ports and receive resources in two database tables and runs the receive path over
// them. An entry port is a key with a null resource reference; its route records follow it, and
// each holds one use of a resource record. Adding shares or creates resources, and removing gives
// the uses back. A receive call claims a resource or checks its bound one, lets the plugin
// receive, and the resource is later given up through
// MOXNetioReceiver_returnLoanAndDisownResource. Where both tables are locked, the entry ports come
// first. The state runs from enabled through woken and shutting down to stopped.
constexpr int kSubmodule = MOX_NETIO_SUBMODULE_MASK_RECEIVER;
constexpr REDAWeakReference kNullReference = REDA_WEAK_REFERENCE_INVALID;
// The threshold of a resource whose processing time is not watched. The receive path tests the
// threshold with MOXNtpTime_isInfinite before it notes a message for the check.
constexpr MOXNtpTime kNever = {0xFFFFFFFFll, 0xFFFFFFFFu};
// How long a free thread with nothing to serve waits before it looks again.
constexpr MOXNtpTime kIdleSleep = {0, 0x18000000u};
// Serves as the table's name in the database and as the text that log messages about the table
// carry; the exported table name points to the same string.
const char *const kResources = "NetioReceiver_ReceiveResource";
const char *const kEntryports = "NetioReceiver_Entryport";
const char *const kTimeoutProperty =
    "dds.participant.logging.time_based_logging.process_received_message.timeout";

// The changeable part of an entry-port table record. An entry port counts how often it was added,
// starting at 1, while a route record keeps 0 because its life follows that of its entry port.
struct EntryportRW {
    int32_t referenceCount;
};

// Either sign is enough: a zero-filled reference has no manager, and kNullReference has the
// invalid index. Testing one of them alone would let the other form through.
bool isNull(const REDAWeakReference &reference) {
    return reference.manager == nullptr || reference.index == REDA_WEAK_REFERENCE_INDEX_INVALID;
}

// Asked before work that serves a log line alone, such as printing a locator or timing the
// processing, so that the work is skipped when the level is masked out.
bool enabled(int levelBit) {
    return MOXLog_isEnabled(MOXNetioLog_g_instrumentationMask, MOXNetioLog_g_submoduleMask,
                            levelBit, kSubmodule);
}

// The acquire load pairs with the release stores of the state, so a thread that reads ENABLED also
// sees the tables and cursors that MOXNetioReceiver_new set up before it stored that value.
int32_t state(const MOXNetioReceiver *self) {
    return pavo::loadAcquire(self->state);
}

// With binding, a thread serves the one resource it passes in on each call. Without it, threads
// are free and claim a resource anew for each receive.
bool resourceBinding(const MOXNetioReceiver *self) {
    return (self->property.flags & MOX_NETIO_RECEIVER_FLAG_RESOURCE_BINDING) != 0;
}

// Chooses how free threads claim: the least recently served resource when set, the first free one
// otherwise. Releasing a resource reads it too, to decide whether a blocked receive must be woken.
bool fairSelection(const MOXNetioReceiver *self) {
    return (self->property.flags & MOX_NETIO_RECEIVER_FLAG_FAIR_SELECTION) != 0;
}

// A loan number of -1 means that nothing is lent. Zero-filling alone would leave 0, which the
// release code would take for a loan still out, and the resource would not count as idle.
MOXNetioReceiverLoan noLoan() {
    MOXNetioReceiverLoan loan;
    std::memset(&loan, 0, sizeof loan);
    loan.loan = -1;
    return loan;
}

// A failed lock may leave the reason at OK, so the value handed out is changed to ERROR then.
// Callers return that reason directly and would otherwise report success. On success failReason is
// left untouched.
bool lock(TableCursor &cursor, const char *name, int *failReason = nullptr) {
    int reason = REDA_RETURN_OK;
    if (!REDACursor_lockTable(cursor.get(), &reason)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, name);
        if (failReason != nullptr) {
            *failReason = reason != REDA_RETURN_OK ? reason : REDA_RETURN_ERROR;
        }
        return false;
    }
    return true;
}

const Key *currentKey(REDACursor *cursor) {
    return static_cast<const Key *>(REDACursor_getKeyFnc(cursor));
}

// Tells a route record from an entry port by its resource reference. Walks over the routes of one
// entry port rely on this to stop at the next entry port.
bool onRoute(REDACursor *entryports) {
    const Key *key = currentKey(entryports);
    return key != nullptr && key->resourceWR.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

const ResourceRO *resourceOf(REDACursor *resources) {
    return static_cast<const ResourceRO *>(REDACursor_getReadOnlyAreaFnc(resources));
}

// A multicast entry port's address as the plugins get it; NULL for unicast
// and shared memory.
const PAVO_Transport_Address_t *multicastAddress(const MOXNetioReceiver *self,
                                                 const MOXNetioLocator &locator) {
    // The transport kind is tested before the bytes, so a shared memory address that happens to
    // look like a multicast one still gives NULL.
    if (MOXNetioConfigurator_isShmemTransport(self->configurator, locator.kind)) {
        return nullptr;
    }
    const unsigned char *a = locator.address.network_ordered_value;
    static constexpr unsigned char kZero[12] = {};
    const bool v4 = std::memcmp(a, kZero, sizeof kZero) == 0 && (a[12] & 0xF0) == 0xE0;
    // The result points into the caller's locator and is valid just as long as that locator is.
    return v4 || a[0] == 0xFF ? &locator.address : nullptr;
}

// A record that another thread removed between the positioning and the opening is an expected race
// and is logged at the local level. Other reasons are logged as exceptions.
void logModifyFailure(int failReason) {
    if (failReason == REDA_RETURN_RECORD_REMOVED) {
        MOXNetioLog_messageParamString(MOX_LOG_BIT_LOCAL, kSubmodule,
                                       &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                       "in \"%s\" table", kResources);
    } else {
        MOXNetioLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "in \"%s\" table", kResources);
    }
}

// The cursor's resource record opened for change (its area is left by
// REDACursor_finishReadWriteArea).
ResourceRW *openResource(REDACursor *resources, bool safe, int &failReason) {
    // Code that works without locking the table, such as claimCurrent and bindResource, passes
    // safe as true; code that holds the lock passes false. After a non-null result the area must
    // be finished before the cursor moves on or removes the record.
    failReason = REDA_RETURN_OK;
    void *area = safe ? REDACursor_modifyReadWriteAreaSafe(resources, &failReason)
                      : REDACursor_modifyReadWriteArea(resources, &failReason);
    return static_cast<ResourceRW *>(area);
}

// Only the route count of the cursor's resource record: what a bound thread
// checks before every receive.
bool readRefCount(REDACursor *resources, uint32_t &out) {
    // Copies the four bytes of the count from their offset instead of opening the record for
    // change, so a check before each receive does not compete for the write area.
    int failReason = REDA_RETURN_OK;
    return REDACursor_copyReadWriteArea(resources, &failReason, &out, static_cast<int>(sizeof out),
                                        static_cast<int>(offsetof(ResourceRW, refCount)), 0) != 0;
}

// Compares the port as decimal text with each comma-separated element, after trimming blanks and
// tabs. With the list "7400, 7401 " port 7401 is found. An element such as "07400" or "7400-7410"
// matches no port, since neither leading zeros nor ranges are interpreted.
bool portIsTracked(const char *list, uint32_t port) {
    char text[6] = {};
    // The buffer holds five digits and the end mark, enough for 65535. A number such as 100000
    // needs six digits, so snprintf returns 6, which is not below the buffer size, and the port
    // counts as untracked.
    const int n = std::snprintf(text, sizeof text, "%u", port);
    if (n <= 0 || n >= static_cast<int>(sizeof text)) {
        return false;
    }
    const size_t length = static_cast<size_t>(n);
    const char *p = list;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        const char *end = p;
        while (*end != '\0' && *end != ',') {
            ++end;
        }
        // The blanks after an element are cut off from the right, but not beyond its start, so an
        // element of nothing but blanks ends up with length 0.
        const char *last = end;
        while (last > p && (last[-1] == ' ' || last[-1] == '\t')) {
            --last;
        }
        // Lengths are compared first, so 740 does not match 7400. An empty element cannot match
        // either, because the port text has at least one digit.
        if (static_cast<size_t>(last - p) == length && std::memcmp(p, text, length) == 0) {
            return true;
        }
        // Steps over the comma, or stays on the end mark so that the outer loop stops.
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

// Releases one route's use of its receive resource (both tables locked): the
// last use unblocks it and destroys it unless a thread serves it or holds a
// loan, which then destroys it when it lets go.
int releaseResourceEA(MOXNetioReceiver *self, REDACursor *resources, const Key &route) {
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(resources, &failReason, &route.resourceWR)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kResources);
        return failReason;
    }
    const ResourceRO *ro = resourceOf(resources);
    if (ro == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              kResources);
        return REDA_RETURN_ERROR;
    }
    // The table is already locked by the caller, so the plain form of opening is used.
    ResourceRW *rw = openResource(resources, false, failReason);
    if (rw == nullptr) {
        logModifyFailure(failReason);
        return failReason;
    }
    // The count is unsigned: taking one from 0 would wrap to 4294967295 and keep the resource in
    // use for good.
    if (rw->refCount > 0) {
        --rw->refCount;
    }
    const uint32_t left = rw->refCount;
    // Both values are read while the area is still open, as rw must not be used once it is
    // finished. The resource is idle when no thread serves it and no lent buffer is out.
    const bool idle = rw->worker == nullptr && rw->outstandingLoan.loan == -1;
    REDACursor_finishReadWriteArea(resources);
    PAVO_Transport_Plugin *plugin = ro->transport;
    // Other routes still use the resource, so it stays open and the plugin is just told that this
    // route's port and multicast address are no longer wanted on it.
    if (left > 0) {
        if (plugin->unshare_recvresource_rrEA != nullptr &&
            !plugin->unshare_recvresource_rrEA(
                plugin, &ro->resourceStorage, static_cast<int32_t>(route.locatorInfo.locator.port),
                multicastAddress(self, route.locatorInfo.locator), 0)) {
            return REDA_RETURN_ERROR;
        }
        return REDA_RETURN_OK;
    }
    // Waking up for shutdown unblocks whatever the selection.
    if ((!fairSelection(self) || state(self) != MOX_NETIO_RECEIVER_STATE_ENABLED) &&
        plugin->unblock_receive_rrEA != nullptr &&
        !plugin->unblock_receive_rrEA(plugin, &ro->resourceStorage, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "unblock_receive_rrEA");
        return REDA_RETURN_ERROR;
    }
    // The record stays in the table with a count of 0. The thread that serves it finds that count
    // in MOXNetioReceiver_returnLoanAndDisownResource and removes it there; destroying it here
    // would pull the handle from under a running receive.
    if (!idle) {
        return REDA_RETURN_OK;
    }
    // The handle is copied because ro points into the record that is about to go. The record is
    // removed before the plugin destroys the handle, so no other thread can reach a destroyed
    // resource through the table.
    const PAVO_Transport_RecvResource_t handle = ro->resourceStorage;
    if (!REDACursor_removeRecord(resources, &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kResources);
        return failReason;
    }
    if (plugin->destroy_recvresource_rrEA != nullptr) {
        plugin->destroy_recvresource_rrEA(plugin, &handle);
    }
    return REDA_RETURN_OK;
}

// Removes the route records from the entry-port cursor's position on, while
// they are route records, releasing their resources.
int releaseRoutesEA(MOXNetioReceiver *self, REDACursor *entryports, REDACursor *resources,
                    bool positioned) {
    // With positioned true the cursor already stands on the first candidate. With false it stands
    // where the entry port was just removed, so the walk first moves on. A record that is not a
    // route ends the walk, which keeps other entry ports untouched.
    for (bool on = positioned ? true : REDACursor_gotoNextFnc(entryports) != 0;
         on && onRoute(entryports); on = REDACursor_gotoNextFnc(entryports) != 0) {
        // The key is copied, because the pointer to it belongs to the record removed next, and
        // releasing the resource still needs its reference and locator.
        const Key route = *currentKey(entryports);
        int failReason = REDA_RETURN_OK;
        if (!REDACursor_removeRecord(entryports, &failReason, nullptr)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                                  kEntryports);
            return failReason;
        }
        const int released = releaseResourceEA(self, resources, route);
        // The first failure ends the walk, and the routes behind it keep their records and their
        // uses.
        if (released != REDA_RETURN_OK) {
            return released;
        }
    }
    return REDA_RETURN_OK;
}

// Stores an entry port with count 1 or a route with count 0; the two differ in the key's resource
// reference. A caller that does not need the reference to the new record passes a null out.
bool assertEntryRecord(REDACursor *entryports, REDAWeakReference *out, const Key &key,
                       int32_t count) {
    const EntryportRW rw{count};
    int failReason = REDA_RETURN_OK;
    int existed = 0;
    if (!REDACursor_assertAndReplaceRecord(entryports, &failReason, &existed, out, &key, nullptr,
                                           &rw, REDACursor_getTableEAFnc(entryports))) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kEntryports);
        return false;
    }
    return true;
}

// The walk over this side's routing table.
class RouteWalk : public pavo::netio::RouteWalk {
  public:
    // Fixes the table to the entry-port routing table, so callers name just the configurator and
    // the worker.
    RouteWalk(MOXNetioConfigurator *configurator, REDAWorker *worker)
        : pavo::netio::RouteWalk(configurator, MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME,
                                 worker) {}
};

// Gives one route its receive resource, shared or new, and its route record.
// portHeld: no new resource was made while a released resource of this
// transport on the same port still waits for its thread to destroy it (its
// socket stays bound until then); with waitForReleased none is tried then.
bool addRouteEA(MOXNetioReceiver *self, REDACursor *entryports, REDACursor *resources, Key key,
                PAVO_Transport_Plugin *plugin, REDAWeakReference *resourceOut, int &made,
                int32_t priority, bool waitForReleased, bool &portHeld) {
    const MOXNetioLocator &locator = key.locatorInfo.locator;
    const PAVO_Transport_Address_t *multicast = multicastAddress(self, locator);
    ResourceRO ro;
    std::memset(&ro, 0, sizeof ro);
    ro.transport = plugin;
    ro.port = locator.port;
    const MOXNtpTime timeout = self->property.processMessageTimeout;
    ro.processMessageTimeBasedLoggingThreshold = kNever;
    // A finite timeout turns timing on for the resource, but the threshold is set just for tracked
    // ports, and a null list tracks every port. With the list "7400", a resource on port 7410
    // keeps kNever, so its messages are not noted for the check.
    if (!MOXNtpTime_isInfinite(timeout)) {
        ro.enableTimeBasedLogging = 1;
        if (self->property.trackedPorts == nullptr ||
            portIsTracked(self->property.trackedPorts, locator.port)) {
            ro.processMessageTimeBasedLoggingThreshold = timeout;
        }
    }
    REDAWeakReference resourceWR = kNullReference;
    bool shared = false;
    bool released = false;
    int failReason = REDA_RETURN_OK;
    // Existing resources are offered to the plugin first. The walk ends at the first one that the
    // plugin agrees to share for this port, multicast address and priority.
    REDACursor_gotoTopFnc(resources);
    while (!shared && REDACursor_gotoNextFnc(resources)) {
        const ResourceRO *existing = resourceOf(resources);
        if (existing == nullptr) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kResources);
            return false;
        }
        if (existing->transport != plugin || plugin->share_recvresource_rrEA == nullptr ||
            !plugin->share_recvresource_rrEA(plugin, &existing->resourceStorage,
                                             static_cast<int32_t>(locator.port), multicast,
                                             priority)) {
            // Not shareable, but it may be what holds the port: a record of the same plugin and
            // port with a count of 0 was released and waits for its thread. Starting from 1 makes
            // sure that an unread count does not look like a released one.
            uint32_t routes = 1;
            if (existing->transport == plugin && existing->port == locator.port &&
                readRefCount(resources, routes) && routes == 0) {
                released = true;
            }
            continue;
        }
        // The reference is taken before the count is raised, so a failure here leaves the existing
        // resource as it was.
        if (!REDACursor_getWeakReference(resources, &failReason, &resourceWR)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, kResources);
            return false;
        }
        ResourceRW *rw = openResource(resources, false, failReason);
        if (rw == nullptr) {
            logModifyFailure(failReason);
            return false;
        }
        // This is the route's one use of the resource; releaseResourceEA takes it back when the
        // route is removed.
        ++rw->refCount;
        REDACursor_finishReadWriteArea(resources);
        shared = true;
    }
    if (!shared && released && waitForReleased) {
        portHeld = true;
        return false;
    }
    if (!shared) {
        // The plugin gets the address of the port, so it works on a copy. The record keeps the
        // locator's port, which later comparisons and log messages use.
        int32_t port = static_cast<int32_t>(locator.port);
        if (plugin->create_recvresource_rrEA == nullptr ||
            !plugin->create_recvresource_rrEA(plugin, &ro.resourceStorage, &port, multicast,
                                              priority)) {
            // Whether the caller may try again depends on a released resource having been seen on
            // this port. Without one, waiting would not help and the failure is final.
            portHeld = released;
            MOXNetioLog_local(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, kResources);
            if (enabled(MOX_LOG_BIT_LOCAL)) {
                MOXNetioLocatorInfo_print(&key.locatorInfo, "Recv Resource", 1);
            }
            return false;
        }
        // A new resource starts with one use, for the route being made, and with no server and no
        // loan. Its stamp of 0 makes it older than records stamped from the service counter, which
        // starts at 1.
        ResourceRW rw;
        std::memset(&rw, 0, sizeof rw);
        rw.refCount = 1;
        rw.outstandingLoan = noLoan();
        const uint32_t resourceKey = self->nextResourceKey;
        int existed = 0;
        if (!REDACursor_assertAndReplaceRecord(resources, &failReason, &existed, &resourceWR,
                                               &resourceKey, &ro, &rw,
                                               REDACursor_getTableEAFnc(resources))) {
            // No record owns the new handle at this point, so it must be destroyed here or it
            // would stay open.
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kResources);
            if (plugin->destroy_recvresource_rrEA != nullptr) {
                plugin->destroy_recvresource_rrEA(plugin, &ro.resourceStorage);
            }
            return false;
        }
        // The counter moves on after the insert has succeeded, so a failed insert does not use up
        // a key.
        self->nextResourceKey = resourceKey + 1;
        if (resourceOut != nullptr) {
            *resourceOut = resourceWR;
        }
        // Counts the new resources of one entry port over all its routes. A bound thread serves a
        // single resource and the caller gets back a single reference, so with binding a second
        // new one raises made to 2, is released again and fails the call.
        if (++made > 1 && resourceBinding(self)) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_REFERENCE_COUNT_sd,
                                  "too many receive resources for the same entryport", made);
            // releaseResourceEA finds the resource through the key, so the reference is set before
            // the call.
            key.resourceWR = resourceWR;
            (void)releaseResourceEA(self, resources, key);
            return false;
        }
    }
    // The reference turns the copied key into a route key. If its record cannot be stored, the use
    // taken above is given back, since no later removal would find it.
    key.resourceWR = resourceWR;
    if (!assertEntryRecord(entryports, nullptr, key, 0)) {
        (void)releaseResourceEA(self, resources, key);
        return false;
    }
    return true;
}

// A missing clock is treated like a clock that fails: it is warned about and gives false.
// Statistics and reception times ignore the result, so a message is still delivered without a
// working clock.
bool readClock(MOXClock *clock, MOXNtpTime &out) {
    if (clock == nullptr || clock->getTime(clock, &out) == 0) {
        MOXNetioLog_warn(kSubmodule, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
        return false;
    }
    return true;
}

// A null result has two meanings, told apart by failed: false when statistics are off or not set
// up, true when they are on but the worker's record could not be had. The second one makes the
// receive call fail.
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

// Signed 32-bit stamps ordered across wrap-around.
bool stampBefore(int32_t a, int32_t b) {
    // The difference is taken in unsigned arithmetic, where wrapping is defined. For a =
    // 0x7FFFFFFF and b = -0x80000000, the next stamp after it, the difference is 0xFFFFFFFF, which
    // reads as -1, so a is older. This holds while two stamps are less than 2^31 apart.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) < 0;
}

// None covers a record that is taken, has no routes or was removed, after which a walk goes on to
// the next. Failed is an error that ends the walk.
enum class Claim { Taken, None, Failed };

// Claims the cursor's record for the worker when it still has entry ports and
// nobody serves it (and, given oldest, its stamp is still that); a fair claim
// stamps it.
Claim claimCurrent(MOXNetioReceiver *self, REDACursor *resources, REDAWorker *worker, bool stamp,
                   const int32_t *oldest = nullptr) {
    int failReason = REDA_RETURN_OK;
    // The table is not locked during a claim, so another thread may remove the record at this
    // moment; that counts as None and not as an error.
    ResourceRW *rw = openResource(resources, true, failReason);
    if (rw == nullptr) {
        logModifyFailure(failReason);
        return failReason == REDA_RETURN_RECORD_REMOVED ? Claim::None : Claim::Failed;
    }
    Claim result = Claim::None;
    // The conditions are tested again with the area open, because a walk judged a copy that may be
    // out of date by now. Without this two threads could claim the same resource.
    if (rw->refCount != 0 && rw->worker == nullptr &&
        (oldest == nullptr || rw->serviced == *oldest)) {
        rw->worker = worker;
        if (stamp) {
            // Adding 1 gives the counter's new value. With the start value of 1 the first stamp is
            // 2, which makes the resource the most recently served one.
            rw->serviced = pavo::fetchAdd(self->serviceCounter, 1) + 1;
        }
        result = Claim::Taken;
    }
    REDACursor_finishReadWriteArea(resources);
    return result;
}

// What a claim walk looks at of a record: its stamp, server and route count,
// the leading fields of the read-write area (the loan after them is not read).
struct ClaimView {
    int32_t serviced;
    REDAWorker *worker;
    uint32_t refCount;
};
// The view is filled by a raw copy from the start of the record, so a field moved in the record's
// structure must break the build rather than be misread.
static_assert(offsetof(ClaimView, serviced) == offsetof(ResourceRW, serviced) &&
              offsetof(ClaimView, worker) == offsetof(ResourceRW, worker) &&
              offsetof(ClaimView, refCount) == offsetof(ResourceRW, refCount));
// Ends right after refCount instead of using sizeof, which may include padding at the end. With
// 8-byte pointers the fields lie at 0, 8 and 16, so 20 bytes are copied, while the structure takes
// 24.
constexpr int kClaimViewSize = static_cast<int>(offsetof(ResourceRW, refCount) + sizeof(uint32_t));

// The cursor's record when it has entry ports and nobody serves it.
bool serviceable(REDACursor *resources, ClaimView &out) {
    // Works on a copy, so true is just a hint and claimCurrent has to decide. A failed copy counts
    // as not serviceable, which makes a walk skip a record that has just gone.
    int failReason = REDA_RETURN_OK;
    return REDACursor_copyReadWriteArea(resources, &failReason, &out, kClaimViewSize, 0, 0) != 0 &&
           out.refCount != 0 && out.worker == nullptr;
}

// With a single record, first free and least recently served are that record
// when it is serviceable: the claim tries it at once.
bool soleRecord(REDACursor *resources) {
    // On true the cursor stands on that record, ready for the claim. On false its position is of
    // no use and the caller starts from the top.
    if (REDACursor_getTableRecordCountFnc(resources) != 1) {
        return false;
    }
    REDACursor_gotoTopFnc(resources);
    return REDACursor_gotoNextFnc(resources) != 0;
}

Claim claimFirstFree(MOXNetioReceiver *self, REDACursor *resources, REDAWorker *worker) {
    if (soleRecord(resources)) {
        return claimCurrent(self, resources, worker, false);
    }
    REDACursor_gotoTopFnc(resources);
    while (REDACursor_gotoNextFnc(resources)) {
        ClaimView rw;
        if (!serviceable(resources, rw)) {
            continue;
        }
        // None here means that another thread was quicker, and the walk goes on. The claim is made
        // without a stamp, because this selection does not look at stamps.
        const Claim claim = claimCurrent(self, resources, worker, false);
        if (claim != Claim::None) {
            return claim;
        }
    }
    return Claim::None;
}

// The first walk keeps the first record of the oldest stamp, which the claim
// then takes directly; only when that record changed in between does a second
// walk look for the first record of that stamp.
Claim claimLeastRecentlyServed(MOXNetioReceiver *self, REDACursor *resources, REDAWorker *worker,
                               bool &noCandidate, REDAWeakReference &claimed) {
    if (soleRecord(resources)) {
        // The cursor is on the claimed record, so claimed is left alone and the caller looks the
        // reference up itself. A None counts as no candidate, which keeps the caller from logging
        // a lost race.
        const Claim claim = claimCurrent(self, resources, worker, true);
        noCandidate = claim == Claim::None;
        return claim;
    }
    noCandidate = true;
    int32_t oldest = 0;
    int failReason = REDA_RETURN_OK;
    REDAWeakReference first = kNullReference;
    REDACursor_gotoTopFnc(resources);
    while (REDACursor_gotoNextFnc(resources)) {
        ClaimView rw;
        // Just a strictly older stamp replaces the choice so far, so equal stamps go to the record
        // met first. With stamps 5, 3, 3 the second record is kept.
        if (!serviceable(resources, rw) || (!noCandidate && !stampBefore(rw.serviced, oldest))) {
            continue;
        }
        oldest = rw.serviced;
        noCandidate = false;
        // If no reference can be had, the choice is kept by its stamp alone and the second walk
        // has to find the record again.
        if (!REDACursor_lookupWeakReference(resources, &failReason, &first)) {
            first = kNullReference;
        }
    }
    if (noCandidate) {
        return Claim::None;
    }
    if (!isNull(first) && REDACursor_gotoWeakReference(resources, &failReason, &first)) {
        // Passing the oldest stamp makes the claim fail when another thread has served the record
        // and given it back since the first walk: it is free again then, but no longer the oldest.
        const Claim claim = claimCurrent(self, resources, worker, true, &oldest);
        if (claim != Claim::None) {
            if (claim == Claim::Taken) {
                claimed = first; // a failed claim leaves the caller's reference null
            }
            return claim;
        }
    }
    REDACursor_gotoTopFnc(resources);
    while (REDACursor_gotoNextFnc(resources)) {
        ClaimView rw;
        if (!serviceable(resources, rw) || rw.serviced != oldest) {
            continue;
        }
        // The cursor stays on the record taken here, from which the caller gets its reference.
        const Claim claim = claimCurrent(self, resources, worker, true, &oldest);
        if (claim != Claim::None) {
            return claim;
        }
    }
    // A candidate was seen, but others took it in the meantime. With noCandidate false the caller
    // can tell this from a table with nothing to serve.
    return Claim::None;
}

// Measures how long the worker was busy with its previous message, from the reception of that
// message to this call at the start of the next receive. With a threshold of 1 s, a message
// received at 10 s and a check at 12.5 s give 2.5 s and a warning.
void checkProcessingTime(const ResourceRO &ro, Cache *cache, MOXClock *clock) {
    if (!cache->pending) {
        return;
    }
    // Cleared before the clock is read, so a message is checked at most once, even when the clock
    // fails.
    cache->pending = 0;
    MOXNtpTime now{};
    if (!readClock(clock, now)) {
        return;
    }
    const MOXNtpTime elapsed = MOXNtpTime_differenceI(now, cache->receptionTime);
    if (MOXNtpTime_compare(elapsed, ro.processMessageTimeBasedLoggingThreshold) > 0) {
        MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_RECEIVER_PROCESS_TIMEOUT_fdds,
                         MOXNtpTime_toDouble(elapsed), cache->length, cache->port,
                         kTimeoutProperty);
    }
}

PAVO_Transport_Message_t transportMessage(const MOXNetioReceivedMessage &message) {
    PAVO_Transport_Message_t out;
    out.buffer = message.buffer;
    out.loaned_buffer_param = message.loan;
    out.transport_source_param = message.transportContext;
    return out;
}

// The loan must be -1 and not 0, so that a message that was not filled has nothing to return.
void emptyMessage(MOXNetioReceivedMessage *message) {
    message->buffer.length = 0;
    message->buffer.pointer = nullptr;
    message->loan = -1;
    message->transportContext = nullptr;
}

// Reduces the memcmp result to -1, 0 or 1. The order is by bytes and need not be numeric.
int compareValues(const void *a, const void *b, size_t size) {
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void printEntryportRW(const void *area, const char *name, int indent) {
    REDAString_printIndent(indent);
    MOXNetioLog_print("%s: referenceCount %d\n", name != nullptr ? name : "",
                      static_cast<const EntryportRW *>(area)->referenceCount);
}

// Counts are compared as unsigned numbers, so a count of -1, read as 4294967295, sorts after 1.
int compareEntryportRW(const void *a, const void *b) {
    const uint32_t x = static_cast<uint32_t>(static_cast<const EntryportRW *>(a)->referenceCount);
    const uint32_t y = static_cast<uint32_t>(static_cast<const EntryportRW *>(b)->referenceCount);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Stays at the largest value, since adding 1 there would overflow a signed integer.
int32_t saturatingIncrement(int32_t value) {
    return value >= 0x7FFFFFFF ? value : value + 1;
}

// The stopped listener of a receiver whose creation failed: the database
// calls it once it has finalized the last table the creation made, whose
// finalizer reads the structure, and only then can the structure go.
void freeAbandoned(MOXNetioReceiver *self, void *, REDAWorker *) {
    MOXOsapiHeap_freeStructure(self);
}
constexpr MOXNetioReceiverStoppedListener kAbandoned = {freeAbandoned, nullptr};

// Undoes a failed creation in reverse order. Nothing touches the structure
// after the last table is removed: a clean-up on another thread may finalize
// it, and free the structure, at once.
void abandon(MOXNetioReceiver *self, const REDAWeakReference (&tables)[2], REDAWorker *worker) {
    // Kept in a local because the structure may be freed while the loop below still needs the
    // database.
    REDADatabase *database = self->database;
    REDADatabase_destroyCursorPerWorker(database, self->entryportCursorPerWorker, worker);
    REDADatabase_destroyCursorPerWorker(database, self->receiveResourceCursorPerWorker, worker);
    self->entryportCursorPerWorker = nullptr;
    self->receiveResourceCursorPerWorker = nullptr;
    if (self->property.trackedPorts != nullptr) {
        MOXOsapiHeap_freeString(self->property.trackedPorts);
        self->property.trackedPorts = nullptr;
    }
    // No table was made, so no finalizer will run and nothing else would free the structure.
    if (pavo::loadAcquire(self->activeTableCount) == 0) {
        MOXOsapiHeap_freeStructure(self);
        return;
    }
    // Replaces the caller's listener, which must not hear of a receiver that the caller was not
    // given.
    self->stoppedListener = &kAbandoned;
    // The finalizer accepts no other state: with the initial one it would log a precondition
    // failure and return, and the structure would stay allocated.
    pavo::storeRelease(self->state, MOX_NETIO_RECEIVER_STATE_SHUTTING_DOWN);
    // The entry-port table goes first, the reverse of the order of creation. A null reference
    // marks a table that was not made and is skipped: when the second creation fails, just the
    // resource table is removed.
    const REDAWeakReference made[2] = {tables[1], tables[0]};
    for (const REDAWeakReference &table : made) {
        // A table that cannot be removed keeps the structure for good.
        if (!isNull(table) && !REDADatabase_removeTable(database, &table, worker)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s,
                                  &table == &made[0] ? kEntryports : kResources);
        }
    }
}

} // namespace

extern "C" {

const char *const MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME = kResources;
const char *const MOX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME = kEntryports;

// Replaces the destination's settings and gives it its own copy of the port list. The list already
// in the destination must be null or a heap string, since it is freed; an unset structure
// therefore has to be zeroed first.
int MOXNetioReceiverProperty_copy(struct MOXNetioReceiverProperty *destination,
                                  const struct MOXNetioReceiverProperty *source) {
    char *ports = nullptr;
    if (source->trackedPorts != nullptr) {
        const size_t length = std::strlen(source->trackedPorts);
        // The new string is made before anything is changed, so running out of memory leaves the
        // destination as it was.
        if (!MOXOsapiHeap_allocateString(&ports, length)) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "Replace receive TimeBasedLogging ExplicitPorts");
            return 0;
        }
        std::memcpy(ports, source->trackedPorts, length + 1);
    }
    if (destination->trackedPorts != nullptr) {
        MOXOsapiHeap_freeString(destination->trackedPorts);
    }
    *destination = *source;
    // The structure assignment also copied the source's pointer. It is replaced here, or both
    // structures would free the same string.
    destination->trackedPorts = ports;
    return 1;
}

// Orders by transport, handle, timing flag, threshold and port, in that order. The first two are
// compared as they are stored, so the order may differ from run to run and serves just to tell
// records apart.
int MOXNetioReceiverResourceTableRecordRO_compare(const void *left, const void *right) {
    const auto *a = static_cast<const ResourceRO *>(left);
    const auto *b = static_cast<const ResourceRO *>(right);
    if (a->transport != b->transport) {
        return a->transport < b->transport ? -1 : 1;
    }
    if (a->resourceStorage != b->resourceStorage) {
        return a->resourceStorage < b->resourceStorage ? -1 : 1;
    }
    if (a->enableTimeBasedLogging != b->enableTimeBasedLogging) {
        return a->enableTimeBasedLogging < b->enableTimeBasedLogging ? -1 : 1;
    }
    if (const int c = MOXNtpTime_compare(a->processMessageTimeBasedLoggingThreshold,
                                         b->processMessageTimeBasedLoggingThreshold);
        c != 0) {
        return c;
    }
    return a->port < b->port ? -1 : (a->port > b->port ? 1 : 0);
}

void MOXNetioReceiverResourceTableRecordRO_print(const void *area, const char *name, int indent) {
    const auto *ro = static_cast<const ResourceRO *>(area);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s:\n", name);
    } else {
        MOXNetioLog_print("\n");
    }
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("transport: %p\n", static_cast<const void *>(ro->transport));
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("resourceStorage: %p\n", ro->resourceStorage);
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("enableTimeBasedLogging: %d\n", ro->enableTimeBasedLogging);
    REDAString_printIndent(indent + 1);
    // Prints the whole seconds alone: a threshold of half a second appears as 0.
    MOXNetioLog_print("processMessageTimeBasedLoggingThreshold: %lld\n",
                      static_cast<long long>(ro->processMessageTimeBasedLoggingThreshold.sec));
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("port: %u\n", ro->port);
}

// Compares the leading bytes up to and including refCount, which are the stamp, the server and the
// count. The outstanding loan behind them takes no part.
int MOXNetioReceiverResourceTableRecordRW_compare(const void *left, const void *right) {
    return compareValues(left, right, offsetof(ResourceRW, refCount) + sizeof(uint32_t));
}

void MOXNetioReceiverResourceTableRecordRW_print(const void *area, const char *name, int indent) {
    const auto *rw = static_cast<const ResourceRW *>(area);
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s:\n", name);
    } else {
        MOXNetioLog_print("\n");
    }
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("serviced %d\n", rw->serviced);
    REDAString_printIndent(indent + 1);
    // A record without a server and a server without a name both print as "none".
    MOXNetioLog_print("worker: %s\n", rw->worker != nullptr && rw->worker->name != nullptr
                                          ? rw->worker->name
                                          : "none");
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("refCount: %u\n", rw->refCount);
}

// The worker factory calls this to make one worker's cache. The memory must come zero-filled,
// because the first check reads pending before anything has set it.
void *MOXNetioReceiverTimeBasedLoggingCache_new(void *, struct REDAWorker *) {
    Cache *cache = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&cache, struct MOXNetioReceiverTimeBasedLoggingCache)) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(Cache)));
        return nullptr;
    }
    return cache;
}

void MOXNetioReceiverTimeBasedLoggingCache_delete(void *cache, void *, struct REDAWorker *) {
    if (cache != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<Cache *>(cache));
    }
}

// Builds the structure, then the two tables with their cursors, then the kind of the per-worker
// timing cache, and enables the receiver last. A failure returns NULL after undoing the steps made
// so far. A null property means the defaults.
struct MOXNetioReceiver *
MOXNetioReceiver_new(struct MOXClock *clock, struct REDADatabase *database,
                     const struct MOXNetioReceiverStoppedListener *stoppedListener,
                     struct MOXNetioConfigurator *configurator,
                     const struct MOXNetioReceiverProperty *property,
                     struct MOXNetioCapManager *captureManager, struct REDAWorker *worker) {
    if (database == nullptr || configurator == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    MOXNetioReceiver *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXNetioReceiver)) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXNetioReceiver)));
        return nullptr;
    }
    self->configurator = configurator;
    self->clock = clock;
    self->database = database;
    self->stoppedListener = stoppedListener;
    self->captureManager = captureManager;
    // Starts above the zero stamp of new resources, so those are served before resources that
    // already had a turn.
    self->serviceCounter = 1;
    // Both tables use this one exclusive area, which MOXNetioReceiver_preShutdownWakeup enters as
    // well.
    self->exclusiveArea = MOXNetioConfigurator_getConcurrency(configurator)->receiverEA;
    const MOXNetioReceiverProperty defaults = MOX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    if (!MOXNetioReceiverProperty_copy(&self->property,
                                       property != nullptr ? property : &defaults)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy receiver properties");
        // No table exists yet, so the structure can be freed directly instead of going through
        // abandon.
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    REDAOrderedDataType resourceKey{};
    REDAOrderedDataType_define(&resourceKey, sizeof(uint32_t), alignof(uint32_t),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt);
    REDAOrderedDataType resourceRO{};
    REDAOrderedDataType_define(&resourceRO, sizeof(ResourceRO), alignof(ResourceRO),
                               MOXNetioReceiverResourceTableRecordRO_compare,
                               MOXNetioReceiverResourceTableRecordRO_print);
    REDAOrderedDataType resourceRW{};
    REDAOrderedDataType_define(&resourceRW, sizeof(ResourceRW), alignof(ResourceRW),
                               MOXNetioReceiverResourceTableRecordRW_compare,
                               MOXNetioReceiverResourceTableRecordRW_print);
    REDAOrderedDataType entryportKey{};
    REDAOrderedDataType_define(&entryportKey, sizeof(Key), alignof(Key),
                               MOXNetioCommonTableRecordKey_compare,
                               MOXNetioCommonTableRecordKey_print);
    REDAOrderedDataType entryportRW{};
    REDAOrderedDataType_define(&entryportRW, sizeof(EntryportRW), alignof(EntryportRW),
                               compareEntryportRW, printEntryportRW);
    // Describes what differs between the two tables so that one loop can create both. The order
    // matters: abandon takes index 0 for the resources and index 1 for the entry ports. The
    // entry-port table has no read-only area.
    struct TableShape {
        const char *name;
        const REDAOrderedDataType *key, *ro, *rw;
        REDAFastBufferPoolGrowthProperty growth;
        REDACursorPerWorker **cursors;
    } shapes[] = {{kResources, &resourceKey, &resourceRO, &resourceRW,
                   self->property.receiveResourceTableGrowth,
                   &self->receiveResourceCursorPerWorker},
                  {kEntryports, &entryportKey, nullptr, &entryportRW,
                   self->property.entryportTableGrowth, &self->entryportCursorPerWorker}};
    REDAWeakReference tables[2] = {kNullReference, kNullReference};
    for (size_t i = 0; i < 2; ++i) {
        const TableShape &shape = shapes[i];
        REDAWeakReference &table = tables[i];
        // Each table gets the same finalizer with the receiver as its argument, which is how the
        // receiver learns that its last table has gone.
        if (!REDADatabase_createTable(database, &table, shape.name, shape.key, shape.ro, shape.rw,
                                      nullptr, self->exclusiveArea, MOXNetioReceiver_onFinalized,
                                      self, nullptr, nullptr, &shape.growth, nullptr, worker)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                                  shape.name);
            abandon(self, tables, worker);
            return nullptr;
        }
        // Counted once the table exists, so the number equals the finalizer calls still to come.
        // It must be raised before the cursor is made, because abandon relies on it if that step
        // fails.
        pavo::fetchAdd(self->activeTableCount, 1);
        *shape.cursors = REDADatabase_createCursorPerWorker(database, &table);
        if (*shape.cursors == nullptr) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            abandon(self, tables, worker);
            return nullptr;
        }
    }
    self->timeBasedLoggingCacheKind = REDAWorkerFactory_createObjectPerWorker(
        REDADatabase_getWorkerFactory(database), "timeBasedLoggingCacheObject",
        MOXNetioReceiverTimeBasedLoggingCache_new, nullptr,
        MOXNetioReceiverTimeBasedLoggingCache_delete, nullptr);
    if (self->timeBasedLoggingCacheKind == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        abandon(self, tables, worker);
        return nullptr;
    }
    // The release store comes last and publishes all that was set up above. Until then
    // MOXNetioReceiver_receiveFast answers that the receiver is not enabled.
    pavo::storeRelease(self->state, MOX_NETIO_RECEIVER_STATE_ENABLED);
    return self;
}

} // extern "C"

namespace {

// One attempt of MOXNetioReceiver_addEntryport; waitForReleased and
// portHeld as addRouteEA's.
int addEntryportOnce(MOXNetioReceiver *self, REDAWeakReference *entryportOut,
                     REDAWeakReference *resourceOut, const MOXNetioLocatorInfo *locatorInfo,
                     REDAWorker *worker, bool waitForReleased, bool &portHeld) {
    *entryportOut = kNullReference;
    Key key;
    // Priority and host name are cleared so that they do not tell entry ports apart: two adds that
    // differ just in those find the same record. The caller's priority is still passed to the
    // plugin from locatorInfo.
    std::memset(&key, 0, sizeof key);
    key.locatorInfo = *locatorInfo;
    key.locatorInfo.transport_priority = 0;
    key.locatorInfo.locator.hostName = nullptr;
    key.resourceWR = kNullReference;
    key.plugin = nullptr;
    TableCursor entryports(self->entryportCursorPerWorker, kEntryports, false, worker);
    if (!entryports) {
        return 0;
    }
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    if (!resources || !lock(entryports, kEntryports)) {
        return 0;
    }
    int failReason = REDA_RETURN_OK;
    // The entry port exists already, so its count is raised and the resource table needs no lock.
    // In this case resourceOut is not written.
    if (REDACursor_gotoKeyEqual(entryports.get(), &failReason, &key)) {
        auto *rw = static_cast<EntryportRW *>(
            REDACursor_modifyReadWriteArea(entryports.get(), &failReason));
        if (rw == nullptr) {
            MOXNetioLog_exceptionTemplate(kSubmodule,
                                          &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                          "in \"%s\" table", kEntryports);
            return 0;
        }
        rw->referenceCount = saturatingIncrement(rw->referenceCount);
        REDACursor_finishReadWriteArea(entryports.get());
        if (!REDACursor_getWeakReference(entryports.get(), &failReason, entryportOut)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, kEntryports);
            *entryportOut = kNullReference;
            return 0;
        }
        return 1;
    }
    // New routes change the resource table, so it is locked now, after the entry ports. Removing
    // locks in the same order, and keeping to it prevents a deadlock between the two.
    if (!lock(resources, kResources)) {
        return 0;
    }
    bool ok = true;
    int made = 0;
    {
        // The inner block ends the walk and lets go of the configurator's tables before the entry
        // port's own record is written.
        RouteWalk walk(self->configurator, worker);
        ok = static_cast<bool>(walk);
        REDAWeakReference pluginHandle = kNullReference;
        while (ok && walk.next(pluginHandle, key.locatorInfo)) {
            PAVO_Transport_Plugin *plugin = MOXNetioConfigurator_getTransportPlugin(
                self->configurator, nullptr, nullptr, &pluginHandle, walk.plugins(), worker);
            if (plugin == nullptr) {
                MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "transport plugin");
                ok = false;
                break;
            }
            // The key is passed by value: each route sets its resource reference in its own copy,
            // and the key here stays that of the entry port. The first route that fails ends the
            // loop.
            ok = addRouteEA(self, entryports.get(), resources.get(), key, plugin, resourceOut, made,
                            locatorInfo->transport_priority, waitForReleased, portHeld);
        }
    }
    // The entry port's own record is stored after its routes, with a count of 1. A walk that finds
    // no route still succeeds and leaves an entry port without resources.
    if (ok && assertEntryRecord(entryports.get(), entryportOut, key, 1)) {
        return 1;
    }
    // Undo: the route records this call made follow the key directly.
    *entryportOut = kNullReference;
    if (resourceOut != nullptr) {
        *resourceOut = kNullReference;
    }
    // The entry port's key is not stored at this point, so the cursor lands on the next larger
    // one, which is the first route made here. If none was made it lands on another entry port,
    // and the release stops at once.
    if (REDACursor_gotoKeyLargerOrEqual(entryports.get(), &failReason, &key)) {
        (void)releaseRoutesEA(self, entryports.get(), resources.get(), true);
    }
    return 0;
}

// How long an entry port waits for a released resource's socket to close,
// and how often it looks.
constexpr int kPortHeldTries = 500;
// The fraction counts units of 1/2^32 s: 0x00418937 is 4294967, and divided by 4294967296 that is
// 0.001.
constexpr MOXNtpTime kPortHeldPause = {0, 0x00418937u}; // 1 ms

} // namespace

extern "C" {

// The last entry port of a port releases its resource, whose thread closes
// the socket when it next wakes: a transport that keeps the port bound until
// then refuses an entry port added again before that. The first try binds at
// once (a transport may have let go of the port at the release); when that
// fails while a released resource of the port is still there, it waits (with
// no table locked) for that resource to go, and at the end of the wait tries
// to bind anyway.
int MOXNetioReceiver_addEntryport(struct MOXNetioReceiver *self,
                                  struct REDAWeakReference *entryportOut,
                                  struct REDAWeakReference *resourceOut,
                                  const struct MOXNetioLocatorInfo *locatorInfo,
                                  struct REDAWorker *worker) {
    // Try 1 binds at once, tries 2 to 499 hold back while a released resource is still there, and
    // try 500 binds regardless. With a pause of 1 ms after each of the first 499, the wait is
    // about half a second at the least.
    for (int tries = 1;; ++tries) {
        bool portHeld = false;
        if (addEntryportOnce(self, entryportOut, resourceOut, locatorInfo, worker,
                             tries > 1 && tries < kPortHeldTries, portHeld)) {
            return 1;
        }
        // A failure that has nothing to do with a held port is returned right away, since
        // repeating it would just delay the caller.
        if (!portHeld || tries == kPortHeldTries) {
            return 0;
        }
        // The cursors and locks of the try ended when addEntryportOnce returned. The thread that
        // must destroy the old resource needs that table, so sleeping with it locked would block
        // the very thing waited for.
        MOXOsapiThread_sleep(&kPortHeldPause);
    }
}

// Takes back one add and returns a REDA_RETURN code, so success is REDA_RETURN_OK and not 1. The
// last removal deletes the record and releases its routes.
int MOXNetioReceiver_removeEntryport(struct MOXNetioReceiver *self,
                                     const struct REDAWeakReference *entryport,
                                     struct REDAWorker *worker) {
    if (self == nullptr || entryport == nullptr || worker == nullptr) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return REDA_RETURN_BAD_PARAMETER;
    }
    // A null reference stands for an entry port that was not made, and removing it is a success
    // without effect.
    if (isNull(*entryport)) {
        return REDA_RETURN_OK;
    }
    TableCursor entryports(self->entryportCursorPerWorker, kEntryports, false, worker);
    if (!entryports) {
        return REDA_RETURN_ERROR;
    }
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    // Preset to an error, so that the early return for a missing cursor does not report success.
    int failReason = REDA_RETURN_ERROR;
    if (!resources) {
        return failReason;
    }
    if (!lock(entryports, kEntryports, &failReason) || !lock(resources, kResources, &failReason)) {
        return failReason;
    }
    failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(entryports.get(), &failReason, entryport)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kEntryports);
        return failReason;
    }
    auto *rw =
        static_cast<EntryportRW *>(REDACursor_modifyReadWriteArea(entryports.get(), &failReason));
    if (rw == nullptr) {
        MOXNetioLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "in \"%s\" table", kEntryports);
        return failReason;
    }
    // Stops the count before it could overflow at the negative end.
    if (rw->referenceCount > -0x7FFFFFFF) {
        --rw->referenceCount;
    }
    const int32_t left = rw->referenceCount;
    REDACursor_finishReadWriteArea(entryports.get());
    // Other adds remain. After three adds and one removal 2 is left, and the entry port keeps its
    // routes.
    if (left >= 1) {
        return REDA_RETURN_OK;
    }
    // The record goes before its routes. The routes follow it directly in key order, so the cursor
    // just moves on from here, which is why positioned is passed as false.
    if (!REDACursor_removeRecord(entryports.get(), &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kEntryports);
        return failReason;
    }
    return releaseRoutesEA(self, entryports.get(), resources.get(), false);
}

// Tells through found whether a receive resource exists, for one plugin or, with a null handle,
// for any. It looks at the resource table, so a released resource that still waits for its thread
// counts too. The return value speaks of errors alone.
int MOXNetioReceiver_checkEntryports(struct MOXNetioReceiver *self, int *found,
                                     const struct REDAWeakReference *pluginHandle,
                                     struct REDAWorker *worker) {
    *found = 0;
    TableCursor entryports(self->entryportCursorPerWorker, kEntryports, false, worker);
    if (!entryports) {
        return 0;
    }
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    if (!resources || !lock(entryports, kEntryports) || !lock(resources, kResources)) {
        return 0;
    }
    PAVO_Transport_Plugin *plugin = nullptr;
    if (pluginHandle != nullptr) {
        RouteWalk walk(self->configurator, worker);
        if (!walk) {
            return 0;
        }
        pavo::netio::InstalledPlugin installed;
        if (!pavo::netio::gotoPlugin(walk.plugins(), *pluginHandle, installed)) {
            // A plugin that is not installed has no resources: the call succeeds and found stays
            // 0.
            return 1;
        }
        plugin = installed.plugin;
    }
    REDACursor_gotoTopFnc(resources.get());
    while (REDACursor_gotoNextFnc(resources.get())) {
        const ResourceRO *ro = resourceOf(resources.get());
        if (ro == nullptr) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kResources);
            return 0;
        }
        if (plugin == nullptr || ro->transport == plugin) {
            *found = 1;
            break;
        }
    }
    return 1;
}

// One thread per receive resource, so the answer is the number of resource records. 0 is a valid
// answer, and -1 reports that the table could not be opened.
int MOXNetioReceiver_getRequiredThreadCount(struct MOXNetioReceiver *self,
                                            struct REDAWorker *worker) {
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    if (!resources) {
        return -1;
    }
    return REDACursor_getTableRecordCountFnc(resources.get());
}

// Makes boundWorker the lasting server of the resource, while worker is the thread making the
// call. With a server set, the last release leaves the destruction to the bound thread. A server
// that is already there is overwritten.
int MOXNetioReceiver_bindResource(struct MOXNetioReceiver *self,
                                  const struct REDAWeakReference *resource,
                                  struct REDAWorker *boundWorker, struct REDAWorker *worker) {
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    if (!resources) {
        return 0;
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(resources.get(), &failReason, resource)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kResources);
        return 0;
    }
    ResourceRW *rw = openResource(resources.get(), true, failReason);
    if (rw == nullptr) {
        logModifyFailure(failReason);
        return 0;
    }
    rw->worker = boundWorker;
    REDACursor_finishReadWriteArea(resources.get());
    return 1;
}

// Receives one message and returns 1 when message is filled. 0 means no message or an error; the
// remaining codes say that the receiver is not enabled or that a bound resource is gone or idle.
// After a 1 a free thread still owns the resource and must give it up through
// MOXNetioReceiver_returnLoanAndDisownResource before another thread can serve it.
int MOXNetioReceiver_receiveFast(struct MOXNetioReceiver *self,
                                 struct MOXNetioReceivedMessage *message,
                                 struct REDAWeakReference *resource,
                                 const struct REDABuffer *buffer, struct REDAWorker *worker) {
    if (state(self) != MOX_NETIO_RECEIVER_STATE_ENABLED) {
        return MOX_NETIO_RECEIVER_RECEIVE_NOT_ENABLED;
    }
    bool statFailed = false;
    MOXNetioWorkerStat *stat = statisticsOf(worker, statFailed);
    if (statFailed) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "workerStat");
        return 0;
    }
    if (stat != nullptr) {
        (void)readClock(self->clock, stat->timeReceiveEntered);
    }
    // Done before the next steps that can fail, so from here on an early return leaves a message
    // without a loan to give back.
    emptyMessage(message);
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    if (!resources) {
        return 0;
    }
    const bool bound = resourceBinding(self);
    int failReason = REDA_RETURN_OK;
    if (bound) {
        if (isNull(*resource)) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "invalid WR");
            return 0;
        }
        // Not logged, because a bound thread meets this in normal running once its resource has
        // been removed.
        if (!REDACursor_gotoWeakReference(resources.get(), &failReason, resource)) {
            return MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_GONE;
        }
        uint32_t refCount = 0;
        if (!readRefCount(resources.get(), refCount)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kResources);
            return MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_GONE;
        }
        // The last route is gone but the record is still there, since this thread is its server.
        // Receiving would wait for a port that nobody wants; disowning the resource is what
        // destroys it.
        if (refCount == 0) {
            return MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_IDLE;
        }
    } else {
        *resource = kNullReference;
        Claim claim = Claim::None;
        if (fairSelection(self)) {
            bool noCandidate = true;
            claim = claimLeastRecentlyServed(self, resources.get(), worker, noCandidate, *resource);
            // There were resources to serve, but other threads claimed them between the walk and
            // the claim. A table with nothing to serve is not logged.
            if (claim == Claim::None && !noCandidate) {
                MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_s, "no entryport to service");
            }
        } else {
            claim = claimFirstFree(self, resources.get(), worker);
            if (claim == Claim::None) {
                // The cursor is let go before the sleep, so the table is not held for its length:
                // 0x18000000 / 2^32 s, about 94 ms.
                resources.finish();
                MOXOsapiThread_sleep(&kIdleSleep);
                return 0;
            }
        }
        if (claim != Claim::Taken) {
            return 0;
        }
        // A fair claim may have delivered the reference already. Otherwise it is looked up from
        // the cursor, which still stands on the claimed record.
        if (isNull(*resource) &&
            !REDACursor_lookupWeakReference(resources.get(), &failReason, resource)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s, kResources);
            return 0;
        }
    }
    const ResourceRO *ro = resourceOf(resources.get());
    if (ro == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kResources);
        return 0;
    }
    Cache *cache = nullptr;
    // Without the warning level the result could not be logged, so the worker's cache is not even
    // fetched.
    if (ro->enableTimeBasedLogging && enabled(MOX_LOG_BIT_WARN)) {
        cache =
            static_cast<Cache *>(REDAWorker_assertObject(worker, self->timeBasedLoggingCacheKind));
        if (cache != nullptr) {
            // Must come before the receive: that call may block, and the time spent waiting for
            // the next message would count as processing of the last one.
            checkProcessingTime(*ro, cache, self->clock);
        }
    }
    PAVO_Transport_Plugin *plugin = ro->transport;
    PAVO_Transport_Message_t received = transportMessage(*message);
    // The plugin either fills the buffer passed in or points received at memory of its own and
    // sets a loan number. The loan starts at -1, so an untouched message means that nothing was
    // lent.
    const int got = plugin->receive_rEA(plugin, &received, buffer, &ro->resourceStorage, worker);
    // No data arrived, as happens for example when a blocked receive is woken because the resource
    // was released.
    if (got < 1 || received.buffer.length < 1) {
        // A transport can lend a buffer even for an empty result. It goes back here, since the
        // caller gets no message to return it with.
        if (received.loaned_buffer_param != -1 && plugin->return_loaned_buffer_rEA != nullptr) {
            plugin->return_loaned_buffer_rEA(plugin, &ro->resourceStorage, &received, worker);
        }
        // The disowning call opens its own cursor on this table, so this one is finished first.
        resources.finish();
        // A bound thread keeps its resource and is told that it was idle.
        if (bound) {
            return MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_IDLE;
        }
        // No message is passed, because the loan was settled above. Afterwards the caller's
        // reference is cleared, so the resource, which may be destroyed by now, is not disowned a
        // second time.
        MOXNetioReceiver_returnLoanAndDisownResource(self, resource, nullptr, worker);
        *resource = kNullReference;
        return 0;
    }
    message->buffer = received.buffer;
    message->loan = received.loaned_buffer_param;
    message->transportContext = received.transport_source_param;
    (void)readClock(self->clock, message->receptionTime);
    // The transport addressing is wanted for captured frames alone, so it is filled in just when
    // there is a capture manager.
    if (self->captureManager != nullptr) {
        message->captureContext.transport_classid = pavo::netio::classIdOf(plugin);
        if (plugin->get_transport_receive_context != nullptr) {
            plugin->get_transport_receive_context(plugin, &message->captureContext,
                                                  &ro->resourceStorage, message->transportContext);
        }
    }
    // Notes this message for the check at the worker's next receive. Port and length are copied,
    // because the message will be gone by then.
    if (cache != nullptr && !MOXNtpTime_isInfinite(ro->processMessageTimeBasedLoggingThreshold)) {
        cache->pending = 1;
        cache->length = message->buffer.length;
        cache->port = static_cast<int32_t>(ro->port);
        cache->receptionTime = message->receptionTime;
    }
    MOXNetioLog_logAt(MOX_LOG_BIT_PERIODIC, kSubmodule, &MOX_NETIO_LOG_RECEIVER_RECEIVED_sd,
                      worker != nullptr && worker->name != nullptr ? worker->name : "",
                      message->buffer.length);
    int result = 1;
    // A pointer other than the caller's shows that the transport lent its memory. A bound resource
    // needs no entry, as its server stays set and already keeps it from being destroyed.
    if (!bound && message->buffer.pointer != buffer->pointer) {
        // The transport lent its memory: the resource stays until the loan is back.
        ResourceRW *rw = openResource(resources.get(), true, failReason);
        if (rw == nullptr) {
            logModifyFailure(failReason);
            // A record removed in the meantime does not undo the reception, so the message still
            // counts as delivered.
            result = failReason == REDA_RETURN_RECORD_REMOVED ? 1 : 0;
        } else {
            rw->outstandingLoan.buffer = message->buffer;
            rw->outstandingLoan.loan = message->loan;
            rw->outstandingLoan.transportContext = message->transportContext;
            REDACursor_finishReadWriteArea(resources.get());
        }
    }
    resources.finish();
    if (stat != nullptr) {
        // The byte count is kept in two 32-bit words and added in 64 bits to catch the carry. With
        // low at 0xFFFFFF00 and 512 bytes the sum is 0x100000100: low becomes 0x100 and high goes
        // up by 1.
        const uint64_t low = static_cast<uint64_t>(stat->received.low) +
                             static_cast<uint32_t>(message->buffer.length);
        stat->received.low = static_cast<uint32_t>(low);
        stat->received.high += static_cast<int32_t>(low >> 32);
        // The exit time is stamped just for a delivered message, while the bytes above are counted
        // in either case.
        if (result == 1) {
            (void)readClock(self->clock, stat->timeReceiveExited);
        }
    }
    return result;
}

// Gives a lent buffer back but keeps the resource claimed, so its thread can go on receiving from
// it. Disowning is the separate step of the next method.
void MOXNetioReceiver_returnLoan(struct MOXNetioReceiver *self,
                                 const struct REDAWeakReference *resource,
                                 struct MOXNetioReceivedMessage *message,
                                 struct REDAWorker *worker) {
    if (message == nullptr || message->loan == -1) {
        return;
    }
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    if (!resources) {
        return;
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(resources.get(), &failReason, resource)) {
        // A stale reference means that the resource has been destroyed, so there is no plugin
        // handle left to return the buffer to, and this is not worth a log message.
        if (failReason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kResources);
        }
        return;
    }
    const ResourceRO *ro = resourceOf(resources.get());
    if (ro == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              kResources);
        return;
    }
    PAVO_Transport_Message_t lent = transportMessage(*message);
    if (ro->transport->return_loaned_buffer_rEA != nullptr) {
        ro->transport->return_loaned_buffer_rEA(ro->transport, &ro->resourceStorage, &lent, worker);
    }
    // Marks the loan as settled. A later MOXNetioReceiver_returnLoanAndDisownResource with the
    // same message then does not return it twice.
    message->loan = -1;
}

// Ends a thread's turn with a resource: returns the loan, if there is one, and lets go of the
// claim. If the last route was removed in the meantime, this is where the resource is destroyed. A
// null message means that there is no loan to return.
void MOXNetioReceiver_returnLoanAndDisownResource(struct MOXNetioReceiver *self,
                                                  const struct REDAWeakReference *resource,
                                                  struct MOXNetioReceivedMessage *message,
                                                  struct REDAWorker *worker) {
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, true, worker);
    if (!resources) {
        return;
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_gotoWeakReference(resources.get(), &failReason, resource)) {
        if (failReason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kResources);
        }
        return;
    }
    const ResourceRO *ro = resourceOf(resources.get());
    if (ro == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              kResources);
        return;
    }
    // The area stays open over the return of the loan and the test of the count, so the loan, the
    // server and the count are handled as one step.
    ResourceRW *rw = openResource(resources.get(), false, failReason);
    if (rw == nullptr) {
        logModifyFailure(failReason);
        return;
    }
    const bool bound = resourceBinding(self);
    PAVO_Transport_Plugin *plugin = ro->transport;
    if (message != nullptr && message->loan != -1) {
        // Loans are recorded in the record for free threads alone, so there is nothing to clear
        // for a bound one.
        if (!bound) {
            rw->outstandingLoan = noLoan();
        }
        PAVO_Transport_Message_t lent = transportMessage(*message);
        if (plugin->return_loaned_buffer_rEA != nullptr) {
            plugin->return_loaned_buffer_rEA(plugin, &ro->resourceStorage, &lent, worker);
        }
        message->loan = -1;
    }
    // releaseResourceEA found this thread serving the resource and left the destruction to it. A
    // bound thread's resource goes the same way.
    if (rw->refCount == 0) {
        rw->worker = nullptr;
        REDACursor_finishReadWriteArea(resources.get());
        // The handle is copied out of the record and the record removed first, for the same reason
        // as in releaseResourceEA.
        const PAVO_Transport_RecvResource_t handle = ro->resourceStorage;
        if (!REDACursor_removeRecord(resources.get(), &failReason, nullptr)) {
            MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kResources);
            return;
        }
        if (plugin->destroy_recvresource_rrEA != nullptr) {
            plugin->destroy_recvresource_rrEA(plugin, &handle);
        }
        return;
    }
    // A free thread clears the server, which makes the resource claimable again. A bound thread
    // stays its server for the next receive.
    if (!bound) {
        rw->worker = nullptr;
    }
    REDACursor_finishReadWriteArea(resources.get());
}

// First step of the shutdown: stops new receives, then removes the entry ports that are still
// there, which wakes the threads blocked on their resources. Returns 1 once the table is empty.
int MOXNetioReceiver_preShutdownWakeup(struct MOXNetioReceiver *self, struct REDAWorker *worker) {
    // Set before any removal. Releasing a resource wakes its blocked receive under fair selection
    // just when the state is no longer ENABLED, and a woken thread must not start another receive.
    pavo::storeRelease(self->state, MOX_NETIO_RECEIVER_STATE_WOKEN);
    pavo::reda::ExclusiveAreaGuard area(worker, self->exclusiveArea);
    if (!area) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              worker != nullptr && worker->name != nullptr ? worker->name : "");
        return 0;
    }
    // Each pass takes the first record, removes that entry port with its routes and starts again
    // from the top, because the removal changes the table under any position kept.
    for (;;) {
        REDAWeakReference entryport = kNullReference;
        int32_t adds = 0;
        {
            // The inner block closes this cursor before MOXNetioReceiver_removeEntryport opens and
            // locks the same table.
            TableCursor entryports(self->entryportCursorPerWorker, kEntryports, true, worker);
            if (!entryports) {
                return 0;
            }
            REDACursor_gotoTopFnc(entryports.get());
            if (!REDACursor_gotoNextFnc(entryports.get())) {
                return 1;
            }
            const Key *key = currentKey(entryports.get());
            // An entry port sorts before its routes, so a route in first place has no entry port.
            // There would be nothing to remove it through, and the loop could not end.
            if (key == nullptr || onRoute(entryports.get())) {
                MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
                return 0;
            }
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_s, "unremoved EP");
            if (enabled(MOX_LOG_BIT_EXCEPTION)) {
                MOXNetioLocatorInfo_print(&key->locatorInfo, "Entryport", 1);
            }
            int failReason = REDA_RETURN_OK;
            if (!REDACursor_getWeakReference(entryports.get(), &failReason, &entryport)) {
                MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                                      kEntryports);
                return 0;
            }
            EntryportRW rw{};
            if (!REDACursor_copyReadWriteArea(entryports.get(), &failReason, &rw,
                                              static_cast<int>(sizeof rw), 0, 0)) {
                MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kEntryports);
                return 0;
            }
            // As many removals as there were adds are needed to reach 0: with a count of 3 the
            // third one deletes the record. A count below 1 still needs one removal.
            adds = rw.referenceCount < 1 ? 1 : rw.referenceCount;
        }
        for (int32_t i = 0; i < adds; ++i) {
            const int removed = MOXNetioReceiver_removeEntryport(self, &entryport, worker);
            // A plain error would come back on each pass, so it ends the wake-up. Other reasons,
            // such as a reference gone stale, just end the work on this entry port, and the outer
            // loop looks again.
            if (removed == REDA_RETURN_ERROR) {
                return 0;
            }
            if (removed != REDA_RETURN_OK) {
                break;
            }
        }
    }
}

// Second step, accepted in the WOKEN state alone. A result of 1 means that both tables were
// removed, not that the receiver has stopped: that is reported by the listener once both are
// finalized.
int MOXNetioReceiver_shutdown(struct MOXNetioReceiver *self, struct REDAWorker *worker) {
    if (self == nullptr) {
        return 0;
    }
    int32_t woken = MOX_NETIO_RECEIVER_STATE_WOKEN;
    // The exchange lets one caller through; a second call, or one without the wake-up, gets 0. The
    // new state must be in place before a table is removed, because the finalizer checks for it.
    if (!pavo::compareExchange(self->state, woken, MOX_NETIO_RECEIVER_STATE_SHUTTING_DOWN)) {
        return 0;
    }
    TableCursor entryports(self->entryportCursorPerWorker, kEntryports, false, worker);
    if (!entryports) {
        return 0;
    }
    TableCursor resources(self->receiveResourceCursorPerWorker, kResources, false, worker);
    if (!resources || !lock(entryports, kEntryports) || !lock(resources, kResources)) {
        return 0;
    }
    int failReason = REDA_RETURN_OK;
    if (!REDACursor_removeTable(resources.get(), &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, kResources);
        return 0;
    }
    if (!REDACursor_removeTable(entryports.get(), &failReason, nullptr)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, kEntryports);
        return 0;
    }
    return 1;
}

// The database calls this once for each finalized table. The last call marks the receiver stopped
// and tells the listener.
void MOXNetioReceiver_onFinalized(void *receiver, void *, void *, struct REDAWorker *worker) {
    auto *self = static_cast<MOXNetioReceiver *>(receiver);
    if (state(self) != MOX_NETIO_RECEIVER_STATE_SHUTTING_DOWN) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    // The old value is returned, so with two tables the calls see 2 and then 1, and the second one
    // goes on. The atomic step keeps two finalizers on different threads from both taking
    // themselves for the last.
    if (pavo::fetchSub(self->activeTableCount, 1) != 1) {
        return;
    }
    // Stored before the listener runs, since MOXNetioReceiver_delete refuses a receiver that is
    // still shutting down.
    pavo::storeRelease(self->state, MOX_NETIO_RECEIVER_STATE_STOPPED);
    const MOXNetioReceiverStoppedListener *listener = self->stoppedListener;
    if (listener != nullptr && listener->onStopped != nullptr) {
        // The listener may free the receiver, as freeAbandoned does, so self must not be touched
        // after this call.
        listener->onStopped(self, listener->param, worker);
    }
}

// Frees a receiver whose tables are gone. The three states before STOPPED are refused with a log
// message, because the tables would still point to the structure through their finalizer.
void MOXNetioReceiver_delete(struct MOXNetioReceiver *self, struct REDAWorker *worker) {
    if (self == nullptr) {
        return;
    }
    const int32_t current = state(self);
    if (current == MOX_NETIO_RECEIVER_STATE_ENABLED || current == MOX_NETIO_RECEIVER_STATE_WOKEN ||
        current == MOX_NETIO_RECEIVER_STATE_SHUTTING_DOWN) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    if (self->database != nullptr) {
        REDADatabase_destroyCursorPerWorker(self->database, self->entryportCursorPerWorker, worker);
        REDADatabase_destroyCursorPerWorker(self->database, self->receiveResourceCursorPerWorker,
                                            worker);
        if (self->timeBasedLoggingCacheKind != nullptr) {
            // Destroys the timing caches of the workers together with their kind, so no worker may
            // still be inside a receive call.
            REDAWorkerFactory_destroyObjectPerWorker(REDADatabase_getWorkerFactory(self->database),
                                                     self->timeBasedLoggingCacheKind, worker);
        }
    }
    if (self->property.trackedPorts != nullptr) {
        // The port list is the receiver's own copy, made by MOXNetioReceiverProperty_copy, and
        // must go before the structure is cleared and the pointer lost.
        MOXOsapiHeap_freeString(self->property.trackedPorts);
    }
    std::memset(self, 0, sizeof *self);
    MOXOsapiHeap_freeStructure(self);
}

} // extern "C"
