// The DNS tracker: host names of destinations resolved again at a period, on
// a polling thread, and a listener told of every name that moved.
#include "netio/netio_dnsTracker.h"

#include <cstring>

#include "common/CommonSubmodule.h"
#include "log/NetioLog.h"
#include "netio/netio_configurator.h"
#include "netio/netio_configuratorUtil.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "pavo/atomic.hpp"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace {

// Keeps a reference-counted list of host names and resolves them again on a polling thread,
// telling a listener when an address differs from the stored one. Other threads add names and drop
// references under the list's lock; here the polling thread alone changes stored addresses and
// unlinks nodes, which lets it walk the links and call plugins without that lock. The period is
// guarded by the tracker's exclusiveArea. The binary semaphore is both the timed wait between
// passes and the wake-up for a stop or a new period. With an infinite period no thread is started.
constexpr MOXNtpTime kNever = MOX_NTP_TIME_INFINITE;
// The seconds of a 365-day year, less one.
constexpr uint64_t kPeriodSecondsMax = 0x1E1337F;

using Node = MOXNetioDestinationListNode;

Node *nextOf(Node *node) {
    // The links carry a base type, so the cast relies on the list holding nothing but Nodes;
    // assertDestination relies on the same for what it adds.
    return reinterpret_cast<Node *>(node->parent.parent.next);
}

const char *nameOf(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

// Infinity comes in two forms: a null pointer, or more than 0xFFFFFFFE seconds.
bool isNever(const MOXNtpTime *period) {
    return period == nullptr || period->sec > 0xFFFFFFFEll;
}

// Identity is class id plus exact, case-sensitive name. The address is left out because resolve
// rewrites it, and a locator without a name matches nothing.
bool sameName(const MOXNetioLocator &a, const MOXNetioLocator &b) {
    return a.kind == b.kind && a.hostName != nullptr && b.hostName != nullptr &&
           std::strcmp(a.hostName, b.hostName) == 0;
}

// Seconds rounded to whole milliseconds, less one unless the fraction
// rounds to a whole second: at most kPeriodSecondsMax for 1 s to a year.
bool periodInRange(const MOXNtpTime &period) {
    if (period.sec < 0) {
        return false;
    }
    // frac counts units of 2^-32 s, and adding 0x80000000 before the shift rounds to the nearest
    // millisecond: 0x80000000 gives 500, 0xFFFFFFFF gives 1000.
    const uint64_t millis = (static_cast<uint64_t>(period.frac) * 1000u + 0x80000000u) >> 32;
    const uint64_t seconds = static_cast<uint64_t>(period.sec);
    if (millis >= 1000) {
        // The fraction counts as one more second here, so 0 s with frac 0xFFFFFFFF passes as 1 s,
        // while 31536000 s with it is refused.
        return seconds <= kPeriodSecondsMax;
    }
    // Testing seconds >= 1 first keeps the unsigned subtraction from wrapping at 0. Exactly
    // 31536000 s gives 31535999 and is accepted.
    return seconds >= 1 && seconds - 1 <= kPeriodSecondsMax;
}

// False means the area is not held, so the caller must not call leave. A null area or worker fails
// before the REDA call.
bool enter(MOXNetioDnsTracker *self, REDAWorker *worker) {
    if (self->exclusiveArea == nullptr || worker == nullptr ||
        !REDAWorker_enterExclusiveArea(worker, nullptr, self->exclusiveArea)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              nameOf(worker));
        return false;
    }
    return true;
}

bool leave(MOXNetioDnsTracker *self, REDAWorker *worker) {
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, self->exclusiveArea)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              nameOf(worker));
        return false;
    }
    return true;
}

// After true the list stays locked for this worker, so the caller owes an endIteration on every
// path; after false there is nothing to end.
bool startIteration(MOXNetioDnsTracker *self, Node **first, REDAWorker *worker) {
    if (!MOXNetioDestinationList_startIteration(&self->destinationList, first, 0, worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_NETIO_LOG_DNS_TRACKER_DESTINATION_LIST_s,
                              "start iteration");
        return false;
    }
    return true;
}

bool endIteration(MOXNetioDnsTracker *self, REDAWorker *worker) {
    if (!MOXNetioDestinationList_endIteration(&self->destinationList, worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_NETIO_LOG_DNS_TRACKER_DESTINATION_LIST_s,
                              "end iteration");
        return false;
    }
    return true;
}

bool stopRequested(const MOXNetioDnsTracker *self) {
    return pavo::loadAcquire(self->stopped) != 0;
}

// Resolves one node again; false ends the walk.
bool resolve(MOXNetioDnsTracker *self, Node *node) {
    MOXNetioLocator &locator = node->parent.locator;
    PAVO_Transport_Plugin *plugin = MOXNetioConfigurator_getTransportPluginByClass(
        self->configurator, locator.kind, self->worker);
    if (plugin == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "transport plugin");
        // Ends the walk, so the names behind this one wait for the next pass.
        return false;
    }
    PAVO_Transport_Address_t resolved{};
    if (plugin->string_to_address_cEA == nullptr ||
        plugin->string_to_address_cEA(plugin, &resolved, locator.hostName) == 0) {
        const char *className =
            plugin->get_class_name_cEA != nullptr ? plugin->get_class_name_cEA(plugin) : nullptr;
        MOXNetioLog_local(kSubmodule, &MOX_LOG_BAD_STRING_FORMAT_ss,
                          className != nullptr ? className : "", locator.hostName);
        // A name that does not resolve keeps its last address, and the walk goes on to the next
        // one.
        return true;
    }
    PAVO_Transport_Address_t address{};
    const int32_t bits = plugin->property != nullptr ? plugin->property->address_bit_count : 128;
    // The lookup supplies the transport part only; the network part is taken from the stored
    // address and so survives the update.
    MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(&address, &locator.address, &resolved,
                                                           bits);
    if (std::memcmp(&address, &locator.address, sizeof address) == 0) {
        return true;
    }
    // The listener gets the locator with its old address beside the new one. If it fails or is
    // absent, the old address stays stored, so the next pass finds the same difference and tries
    // again.
    if (self->listener.onHostnameUpdated == nullptr ||
        !self->listener.onHostnameUpdated(
            reinterpret_cast<void *>(&self->listener.onHostnameUpdated), self->listener.param,
            &locator, &address, self->worker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "onHostnameUpdated");
        return false;
    }
    // Only this thread writes a node's address; asserts read kind and name.
    locator.address = address;
    return true;
}

// Removes the nodes no assert holds, under the list's own area.
void removeUnused(MOXNetioDnsTracker *self) {
    Node *node = nullptr;
    if (!startIteration(self, &node, self->worker)) {
        return;
    }
    while (node != nullptr && !stopRequested(self)) {
        // Read before the removal, after which the node's links can no longer be relied on.
        Node *next = nextOf(node);
        // Tested again under the lock: an assert since the walk may have raised the count from 0
        // to 1, and that node must stay.
        if (node->refCount == 0) {
            MOXNetioLocatorInlineList_removeNodeEA(&self->destinationList.destinations,
                                                   &node->parent, self->destinationList.nodePool);
        }
        node = next;
    }
    (void)endIteration(self, self->worker);
}

// One pass over the nodes; the head is read inside the list's iteration and
// the walk then follows the links without a lock: only this thread unlinks.
void pass(MOXNetioDnsTracker *self) {
    Node *node = nullptr;
    if (!startIteration(self, &node, self->worker)) {
        return;
    }
    // The lock is given up before any name is resolved, so a slow lookup does not hold up asserts
    // and removes.
    if (!endIteration(self, self->worker)) {
        return;
    }
    bool unused = false;
    // Names asserted during the walk go in ahead of the head read above, so they are first
    // resolved on the next pass.
    for (; node != nullptr && !stopRequested(self); node = nextOf(node)) {
        if (pavo::loadAcquire(node->refCount) == 0) {
            // Only noted here: the node is still resolved, and unlinking waits until the walk is
            // over because it needs the lock.
            unused = true;
        }
        if (!resolve(self, node)) {
            // Nodes not reached are not lost to the clean-up, since removeUnused walks from the
            // head again.
            break;
        }
    }
    if (unused && !stopRequested(self)) {
        removeUnused(self);
    }
}

} // namespace

extern "C" {

// Builds worker, list, semaphore and thread in that order; the first failure is named in failed
// and skips the rest. The thread comes last because run uses the other three straight away. On
// failure finalize releases what was made and the result is null. The configurator, exclusiveArea
// and workerFactory are kept as pointers and must outlive the tracker.
struct MOXNetioDnsTracker *
MOXNetioDnsTracker_new(struct MOXNetioConfigurator *configurator, const char *threadName,
                       const struct MOXNtpTime *period,
                       MOXNetioDnsTrackerOnHostnameUpdatedFunction onHostnameUpdated,
                       const void *listenerParam, struct REDAExclusiveArea *exclusiveArea,
                       struct REDAWorkerFactory *workerFactory) {
    MOXNetioDnsTracker *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, MOXNetioDnsTracker)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "MOXNetioDnsTracker");
        return nullptr;
    }
    self->configurator = configurator;
    self->exclusiveArea = exclusiveArea;
    self->workerFactory = workerFactory;
    self->listener.onHostnameUpdated = onHostnameUpdated;
    if (listenerParam != nullptr) {
        // Copies a fixed size, so a non-null listenerParam must point to at least that many
        // readable bytes.
        std::memcpy(self->listener.param, listenerParam, sizeof self->listener.param);
    }
    // A plain store is enough while no other thread knows the tracker.
    self->stopped = 1;
    self->period = isNever(period) ? kNever : *period;
    if (threadName != nullptr) {
        std::strncpy(self->threadName, threadName, sizeof self->threadName - 1);
    }
    const char *failed = nullptr;
    bool listReady = false;
    if (workerFactory == nullptr || (self->worker = REDAWorkerFactory_createWorker(
                                         workerFactory, self->threadName)) == nullptr) {
        failed = "worker";
    } else if (configurator == nullptr ||
               !(listReady = MOXNetioDestinationList_init(&self->destinationList, configurator,
                                                          nullptr) != 0)) {
        failed = "DestinationList";
    } else if ((self->waitSemaphore =
                    MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr)) == nullptr) {
        failed = "wait semaphore";
    } else if (!isNever(&self->period) && !MOXNetioDnsTracker_start(self)) {
        failed = "polling thread";
    }
    if (failed != nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, failed);
        if (!listReady) {
            // finalize releases only a list that was made.
            self->destinationList.nodePool = nullptr;
        }
        MOXNetioDnsTracker_finalize(self);
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "MOXNetioDnsTracker");
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

void MOXNetioDnsTracker_delete(struct MOXNetioDnsTracker *self) {
    if (self == nullptr) {
        return;
    }
    MOXNetioDnsTracker_finalize(self);
    MOXOsapiHeap_freeStructure(self);
}

// The thread must be gone first, since it uses the semaphore, the list and the worker. Members are
// cleared as they are released, and the null nodePool marks a list that needs no finalizing.
void MOXNetioDnsTracker_finalize(struct MOXNetioDnsTracker *self) {
    MOXNetioDnsTracker_stop(self);
    MOXOsapiSemaphore_delete(self->waitSemaphore);
    self->waitSemaphore = nullptr;
    if (self->destinationList.nodePool != nullptr) {
        MOXNetioDestinationList_finalize(&self->destinationList);
        self->destinationList.nodePool = nullptr;
    }
    if (self->worker != nullptr) {
        REDAWorkerFactory_destroyWorkerEx(self->workerFactory, self->worker, self->worker);
        self->worker = nullptr;
    }
}

// Needs thread to be null, as the handle is overwritten, and the worker, list and semaphore to be
// ready.
int MOXNetioDnsTracker_start(struct MOXNetioDnsTracker *self) {
    // Cleared before the thread exists; otherwise run could read the old 1 and return at once.
    pavo::storeRelease(self->stopped, 0);
    self->thread = MOXOsapiJoinableThread_new(self->threadName, MOX_OSAPI_THREAD_PRIORITY_DEFAULT,
                                              0x12, -1, nullptr, MOXNetioDnsTracker_run, self);
    if (self->thread == nullptr) {
        pavo::storeRelease(self->stopped, 1);
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "polling thread");
        return 0;
    }
    return 1;
}

// Waits for the polling thread to end, so the caller must not hold the exclusive area: run enters
// it each round, and the two would wait for each other. Without a thread it only sets the flag, so
// finalize may follow an earlier stop.
void MOXNetioDnsTracker_stop(struct MOXNetioDnsTracker *self) {
    pavo::storeRelease(self->stopped, 1);
    if (self->thread == nullptr) {
        return;
    }
    // Given after the flag is set, so the woken thread sees it. If the thread is in the middle of
    // a pass, the semaphore keeps the give and the next take returns at once.
    if (MOXOsapiSemaphore_give(self->waitSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    if (!MOXOsapiJoinableThread_stopAndDelete(self->thread, 0xFFFFFFFFu)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "DNS Tracker thread");
    }
    self->thread = nullptr;
}

void *MOXNetioDnsTracker_run(void *param) {
    auto *self = static_cast<MOXNetioDnsTracker *>(param);
    while (!stopRequested(self)) {
        pass(self);
        // The period is read under the area that guards its changes.
        MOXNtpTime period = kNever;
        // If the area cannot be entered, period stays kNever and the thread sleeps until the next
        // give instead of spinning.
        if (enter(self, self->worker)) {
            period = self->period;
            if (!leave(self, self->worker)) {
                break;
            }
        }
        const int status = MOXOsapiSemaphore_take(self->waitSemaphore, &period);
        // A timeout is the ordinary poll; OK means that stop or setProperty gave the semaphore,
        // and the loop condition tells the two apart.
        if (status != MOX_OSAPI_SEMAPHORE_STATUS_OK &&
            status != MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
            MOXNetioLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_EXCEPTION);
            break;
        }
    }
    return nullptr;
}

// Takes one reference on the name: two asserts give one node with count 2, which needs two
// removes. The thread is not woken, so a new name waits for the next pass.
int MOXNetioDnsTracker_assertDestination(struct MOXNetioDnsTracker *self,
                                         const struct MOXNetioLocator *locator,
                                         struct REDAWorker *worker) {
    if (self == nullptr || locator == nullptr || locator->hostName == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Node *node = nullptr;
    if (!startIteration(self, &node, worker)) {
        return 0;
    }
    int result = 1;
    for (; node != nullptr && !sameName(node->parent.locator, *locator); node = nextOf(node)) {
    }
    if (node != nullptr) {
        // The count may be 0 with removal pending. Raising it under the list's lock keeps the
        // node, because removeUnused tests it under the same lock.
        pavo::fetchAdd(node->refCount, 1u);
    } else {
        MOXNetioLocatorInlineNode *added = MOXNetioLocatorInlineList_addToFrontEA(
            &self->destinationList.destinations, self->destinationList.nodePool, locator);
        if (added == nullptr) {
            MOXNetioLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                           &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "dns destination node");
            result = 0;
        } else {
            Node *fresh = reinterpret_cast<Node *>(added);
            fresh->flags = 0;
            fresh->disableCount = 0;
            fresh->initialPeerRefCount = 0;
            // Set before the iteration ends, so a pass cannot reach the node from the head and
            // take it for unused.
            pavo::storeRelease(fresh->refCount, 1u);
        }
    }
    if (!endIteration(self, worker)) {
        result = 0;
    }
    return result;
}

// Drops a reference and never unlinks, because the polling thread may be standing on the node
// without the lock. A node at 0 stays in the list until a pass removes it.
void MOXNetioDnsTracker_removeDestination(struct MOXNetioDnsTracker *self,
                                          const struct MOXNetioLocator *locator,
                                          struct REDAWorker *worker) {
    if (self == nullptr || locator == nullptr || locator->hostName == nullptr) {
        return;
    }
    Node *node = nullptr;
    if (!startIteration(self, &node, worker)) {
        return;
    }
    for (; node != nullptr; node = nextOf(node)) {
        if (sameName(node->parent.locator, *locator)) {
            // A surplus remove leaves the count at 0, so a later assert still brings it to 1.
            if (pavo::loadAcquire(node->refCount) != 0) {
                pavo::fetchSub(node->refCount, 1u);
            }
            break;
        }
    }
    (void)endIteration(self, worker);
}

int MOXNetioDnsTracker_setProperty(struct MOXNetioDnsTracker *self, const struct MOXNtpTime *period,
                                   struct REDAWorker *worker) {
    if (self == nullptr) {
        return 0;
    }
    if (isNever(period)) {
        // Done before entering the area, because stop waits for run, which may need that area to
        // finish its round.
        MOXNetioDnsTracker_stop(self);
        if (!enter(self, worker)) {
            return 0;
        }
        self->period = kNever;
        (void)leave(self, worker);
        return 1;
    }
    if (!periodInRange(*period)) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_INVALID_s,
                              "newPeriod, valid range [1 sec, 1 year] and MOX_NTP_TIME_MAX");
        return 0;
    }
    if (!enter(self, worker)) {
        return 0;
    }
    int result = 1;
    // A running thread is woken below, makes another pass and then reads this value, so changing
    // the period also resolves the names again early.
    self->period = *period;
    // There is no thread after an infinite period or a failed start. After a failed start the new
    // period stays stored, and a later call tries again.
    if (self->thread == nullptr) {
        if (!MOXNetioDnsTracker_start(self)) {
            result = 0;
        }
    } else if (MOXOsapiSemaphore_give(self->waitSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        // Not reported as a failure: the period is stored, and run picks it up once its current
        // wait ends.
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    (void)leave(self, worker);
    return result;
}

// When the area cannot be entered, period is untouched; when leaving fails, it has been written
// although the result is 0.
int MOXNetioDnsTracker_getProperty(struct MOXNetioDnsTracker *self, struct MOXNtpTime *period,
                                   struct REDAWorker *worker) {
    if (self == nullptr || period == nullptr || !enter(self, worker)) {
        return 0;
    }
    *period = self->period;
    return leave(self, worker) ? 1 : 0;
}

// Points into the tracker, so it is valid only as long as the tracker, and no lock is taken here.
// Callers must not unlink nodes, since pass relies on the polling thread being the only one that
// does.
struct MOXNetioLocatorInlineList *MOXNetioDnsTracker_getList(struct MOXNetioDnsTracker *self) {
    return self != nullptr ? &self->destinationList.destinations : nullptr;
}

} // extern "C"
