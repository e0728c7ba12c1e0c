// Destination lists: reference-counted destinations, initial peers that are
// disabled rather than removed, host names tracked apart, and change entries.
#include <cstring>

#include "common/CommonSubmodule.h"
#include "common/NetioCommon.h"
#include "log/NetioLog.h"
#include "netio/netio_configurator.h"
#include "netio/netio_destinationList.h"
#include "reda/guards.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_log.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "reda/skiplistSearch.hpp"
#include "transport/transport_wan.h"

namespace {

using Node = MOXNetioDestinationListNode;
using List = MOXNetioDestinationList;

constexpr uint32_t kUnresolved = MOX_NETIO_DESTINATION_LIST_NODE_FLAG_UNRESOLVED;
constexpr uint32_t kInitialPeer = MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER;
constexpr MOXNetioLocatorCompareOptions kByName = {0, 1, 0, 1};
// Expected destinations, for the level of the search list.
constexpr int kExpectedDestinations = 8192;

void logFailure(const MOXLogMessage *message, const char *what) {
    MOXNetioLog_exceptionTemplate(kSubmodule, message, "%s", what);
}

const char *nameOf(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

Node *nodeOf(REDAInlineListNode *n) {
    return reinterpret_cast<Node *>(n);
}
Node *first(MOXNetioLocatorInlineList &list) {
    return nodeOf(REDAInlineList_getFirst(&list.parent));
}
Node *next(Node *node) {
    return nodeOf(REDAInlineListNode_getNext(&node->parent.parent));
}
MOXNetioLocator &locatorOf(Node *node) {
    return node->parent.locator;
}

void setFlag(int *out) {
    if (out != nullptr) {
        *out = 1;
    }
}

void clear(int *out) {
    if (out != nullptr) {
        *out = 0;
    }
}

// The locator without its host name: a destination or a lookup key.
MOXNetioLocator plain(const MOXNetioLocator &l) {
    MOXNetioLocator out = l;
    out.hostName = nullptr;
    return out;
}

bool sameAddress(const PAVO_Transport_Address_t &a, const PAVO_Transport_Address_t &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

uint32_t minus(uint32_t value, uint32_t n) {
    return value > n ? value - n : 0;
}

// The first destination whose locator does not order before the key.
Node *lowerBound(List *list, const MOXNetioLocator &key) {
    Node probe{};
    probe.parent.locator = plain(key);
    REDASkiplistNode *found = pavo::reda::skiplistLowerBound(&list->searchList, &probe,
                                                             MOXNetioDestinationListNode_compare);
    return found != nullptr ? static_cast<Node *>(found->userData) : nullptr;
}

Node *findDestination(List *list, const MOXNetioLocator &key) {
    Node *n = lowerBound(list, key);
    return n != nullptr && MOXNetioLocator_compare(&locatorOf(n), &key) == 0 ? n : nullptr;
}

// Name entries are ordered by host name, kind and port.
Node *findName(List *list, const MOXNetioLocator &key) {
    for (Node *n = first(list->names); n != nullptr; n = next(n)) {
        if (MOXNetioLocator_compareWithCompareOptions(&locatorOf(n), &key, &kByName) == 0) {
            return n;
        }
    }
    return nullptr;
}

void initializeCounts(Node *node, uint32_t refCount, uint32_t flags) {
    node->refCount = refCount;
    node->flags = flags;
    node->disableCount = 0;
    node->initialPeerRefCount = 0;
    node->parent.locator.disabled = 0;
}

bool addChange(List *list, const MOXNetioLocator &locator, int32_t disabled, int *changed) {
    MOXNetioLocator entry = plain(locator);
    entry.disabled = disabled;
    auto *node = reinterpret_cast<Node *>(
        MOXNetioLocatorInlineList_addToFrontEA(&list->changes, list->nodePool, &entry));
    if (node == nullptr) {
        logFailure(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "change destination node");
        return false;
    }
    initializeCounts(node, 0, 0);
    node->parent.locator.disabled = disabled;
    setFlag(changed);
    return true;
}

// An initial peer that no other reason keeps becomes inactive while a
// discovered participant answers at an equivalent locator.
bool disableIfNeeded(List *list, Node *d, int *changed) {
    if ((d->flags & kInitialPeer) == 0 || d->disableCount <= 0 || locatorOf(d).disabled != 0 ||
        static_cast<uint32_t>(d->initialPeerRefCount) != d->refCount) {
        return true;
    }
    locatorOf(d).disabled = 1;
    setFlag(changed);
    return addChange(list, locatorOf(d), 1, changed);
}

bool enable(List *list, Node *d, int *changed) {
    locatorOf(d).disabled = 0;
    setFlag(changed);
    return addChange(list, locatorOf(d), 0, changed);
}

bool removeDestination(List *list, Node *d, int *changed) {
    REDASkiplistNode *s = REDASkiplist_removeNodeEA(&list->searchList, d);
    REDASkiplist_deleteNode(&list->searchList, s);
    if (locatorOf(d).disabled == 0) {
        locatorOf(d).disabled = 1;
        if (!addChange(list, locatorOf(d), 1, changed)) {
            return false;
        }
    }
    setFlag(changed);
    MOXNetioLocatorInlineList_removeNodeEA(
        &list->destinations, reinterpret_cast<MOXNetioLocatorInlineNode *>(d), list->nodePool);
    return true;
}

enum class Reference { Add, Drop };

// A destination holds one reference on the initial peer listed under its
// equivalent address.
bool updateEquivalentInitialPeer(List *list, Node *d, Reference how, int *changed,
                                 REDAWorker *worker) {
    Node *e = MOXNetioDestinationList_findEquivalentInitialPeerEA(list, &locatorOf(d), 1, worker);
    if (e == nullptr || e == d) {
        return true;
    }
    if (how == Reference::Add) {
        ++e->refCount;
        return true;
    }
    e->refCount = minus(e->refCount, 1);
    if (e->refCount > 0) {
        if (!disableIfNeeded(list, e, changed)) {
            logFailure(&MOX_LOG_FAILED_TO_DISABLE_TEMPLATE, "destination node");
            return false;
        }
        return true;
    }
    const MOXNetioLocator gone = plain(locatorOf(e));
    if (!removeDestination(list, e, changed)) {
        logFailure(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "destination node");
        return false;
    }
    if (!addChange(list, gone, 1, changed)) {
        return false;
    }
    return true;
}

// Places a name entry in name order.
Node *addName(List *list, const MOXNetioLocator &l, uint32_t flags) {
    Node *after = first(list->names);
    while (after != nullptr &&
           MOXNetioLocator_compareWithCompareOptions(&locatorOf(after), &l, &kByName) < 0) {
        after = next(after);
    }
    MOXNetioLocatorInlineNode *made =
        after != nullptr
            ? MOXNetioLocatorInlineList_addNodeBeforeEA(
                  &list->names, list->nodePool, &l,
                  reinterpret_cast<MOXNetioLocatorInlineNode *>(after))
            : MOXNetioLocatorInlineList_addNodeToBackEA(&list->names, list->nodePool, &l);
    if (made == nullptr) {
        return nullptr;
    }
    Node *node = reinterpret_cast<Node *>(made);
    initializeCounts(node, 1, flags);
    return node;
}

// Step of an assertion for one locator without host name.
bool assertDestination(List *list, const MOXNetioLocator &l, int32_t disableCount,
                       int32_t remoteParticipantRefCount, uint32_t flags, uint32_t given,
                       int32_t initialPeerIncrement, uint32_t carried, int *changed,
                       REDAWorker *worker) {
    const bool initialPeer = (flags & kInitialPeer) != 0;
    if (Node *d = findDestination(list, l)) {
        d->flags |= flags;
        if (initialPeer) {
            d->initialPeerRefCount += initialPeerIncrement;
            if (disableCount != 0) {
                d->disableCount = disableCount;
            }
        }
        d->refCount += given != 0 ? given : carried + 1;
        if (locatorOf(d).disabled != 0 && disableCount == 0 && !enable(list, d, changed)) {
            return false;
        }
        if (!updateEquivalentInitialPeer(list, d, Reference::Add, changed, worker)) {
            logFailure(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "initial peer node");
            return false;
        }
        return true;
    }
    Node *larger = lowerBound(list, l);
    MOXNetioLocatorInlineNode *made =
        larger != nullptr
            ? MOXNetioLocatorInlineList_addNodeBeforeEA(
                  &list->destinations, list->nodePool, &l,
                  reinterpret_cast<MOXNetioLocatorInlineNode *>(larger))
            : MOXNetioLocatorInlineList_addNodeToBackEA(&list->destinations, list->nodePool, &l);
    if (made == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "node");
        return false;
    }
    Node *d = reinterpret_cast<Node *>(made);
    initializeCounts(
        d, given != 0 ? given : static_cast<uint32_t>(remoteParticipantRefCount) + carried + 1,
        flags);
    if (initialPeer) {
        d->disableCount = disableCount;
        d->initialPeerRefCount = initialPeerIncrement;
        locatorOf(d).disabled =
            disableCount != 0 && static_cast<uint32_t>(initialPeerIncrement) == d->refCount;
    }
    setFlag(changed);
    if (locatorOf(d).disabled == 0) {
        (void)addChange(list, locatorOf(d), 0, changed); // logged; the assertion goes on
    }
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&list->searchList, &existed, d, 0, 0) == nullptr) {
        logFailure(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "skiplist node");
        logFailure(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "destination node to search list");
        // A destination the search list does not know could never be found
        // again to be removed.
        MOXNetioLocatorInlineList_removeNodeEA(&list->destinations, made, list->nodePool);
        return false;
    }
    if (!updateEquivalentInitialPeer(list, d, Reference::Add, changed, worker)) {
        logFailure(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "initial peer node");
        return false;
    }
    return true;
}

int assertEA(List *list, int *changed, int *newName, const MOXNetioLocator *locators, int count,
             int32_t disableCount, int32_t remoteParticipantRefCount, uint32_t flags,
             uint32_t given, REDAWorker *worker) {
    const bool initialPeer = (flags & kInitialPeer) != 0;
    int32_t increment = initialPeer ? static_cast<int32_t>(given != 0 ? given : 1) : 0;
    uint32_t carried = 0;
    int result = 1;
    for (int i = 0; i < count; ++i) {
        const MOXNetioLocator &l = locators[i];
        if (l.hostName != nullptr) {
            Node *entry = findName(list, l);
            if (entry != nullptr && !sameAddress(locatorOf(entry).address, l.address)) {
                MOXNetioLog_exception(kSubmodule, &MOX_NETIO_LOG_ADD_LOCATOR_WITH_NAME_ERROR_s,
                                      l.hostName);
                result = 0;
                continue;
            }
            if (entry != nullptr) {
                if ((entry->flags & kUnresolved) != 0) {
                    carried = entry->refCount;
                    increment += static_cast<int32_t>(carried);
                    entry->flags &= ~kUnresolved;
                }
                ++entry->refCount;
            } else {
                entry = addName(list, l, flags);
                if (entry == nullptr) {
                    MOXNetioLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "node with name");
                    return 0;
                }
                setFlag(newName);
            }
            if (sameAddress(l.address, PAVO_TRANSPORT_ADDRESS_INVALID)) {
                entry->flags |= kUnresolved;
                continue;
            }
        }
        if (!assertDestination(list, plain(l), disableCount, remoteParticipantRefCount, flags,
                               given, increment, carried, changed, worker)) {
            return 0;
        }
    }
    return result;
}

int removeOrDisableEA(List *list, int *changed, const MOXNetioLocator *locators, int count,
                      bool disablePeers, uint32_t drop, bool removeAll, REDAWorker *worker) {
    for (int i = 0; i < count; ++i) {
        const MOXNetioLocator l = plain(locators[i]);
        if (disablePeers) {
            MOXNetioLocator key = l;
            if (list->configurator != nullptr) {
                MOXNetioConfigurator_getEquivalentInitialPeerAddress(
                    list->configurator, nullptr, nullptr, &key.address, &l.address, l.kind, worker);
            }
            Node *e = findDestination(list, key);
            if (e != nullptr && (e->flags & kInitialPeer) != 0) {
                ++e->disableCount;
                if (!disableIfNeeded(list, e, changed)) {
                    logFailure(&MOX_LOG_FAILED_TO_DISABLE_TEMPLATE, "destination node");
                    return 0;
                }
            }
            continue;
        }
        Node *d = findDestination(list, l);
        if (d == nullptr) {
            continue;
        }
        if (drop != 0) {
            d->refCount = minus(d->refCount, drop);
            d->initialPeerRefCount -= static_cast<int32_t>(drop);
        } else {
            d->refCount = minus(d->refCount, 1);
            if (!updateEquivalentInitialPeer(list, d, Reference::Drop, changed, worker)) {
                logFailure(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "initial peer node");
                return 0;
            }
        }
        if (removeAll || d->refCount == 0) {
            if (removeAll) {
                for (Node *n = first(list->names); n != nullptr; n = next(n)) {
                    if (MOXNetioLocator_compare(&locatorOf(n), &l) == 0) {
                        n->flags |= kUnresolved;
                    }
                }
            }
            if (!removeDestination(list, d, changed)) {
                logFailure(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "destination node");
                return 0;
            }
        } else if (!disableIfNeeded(list, d, changed)) {
            logFailure(&MOX_LOG_FAILED_TO_DISABLE_TEMPLATE, "destination node");
            return 0;
        }
    }
    return 1;
}

// Enters the list's area for the scope; a failure is logged with the worker.
pavo::reda::ExclusiveAreaGuard enter(List *list, REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard guard(worker, list->ea);
    if (!guard) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              nameOf(worker));
    }
    return guard;
}

} // namespace

extern "C" {

int MOXNetioDestinationListNode_compare(const void *a, const void *b) {
    return MOXNetioLocator_compare(&static_cast<const Node *>(a)->parent.locator,
                                   &static_cast<const Node *>(b)->parent.locator);
}

int MOXNetioDestinationList_init(
    struct MOXNetioDestinationList *list, struct MOXNetioConfigurator *configurator,
    const struct MOXNetioDestinationListRefCountListener *refCountListener) {
    *list = MOXNetioDestinationList{};
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = {2, -1, -1};
    list->nodePool =
        REDAFastBufferPool_newWithParams(sizeof(Node), 8, nullptr, nullptr, nullptr, nullptr,
                                         &property, "struct MOXNetioDestinationListNode", 0);
    if (list->nodePool == nullptr) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "pool");
        return 0;
    }
    const int8_t level =
        static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(kExpectedDestinations));
    if (!REDASkiplist_newDefaultAllocator(&list->searchListDescription, level, 2)) {
        logFailure(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "skiplist description");
        REDAFastBufferPool_delete(list->nodePool);
        *list = MOXNetioDestinationList{};
        return 0;
    }
    if (!REDASkiplist_init(&list->searchList, &list->searchListDescription,
                           MOXNetioDestinationListNode_compare, nullptr, 0, 0)) {
        logFailure(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "skiplist");
        REDASkiplist_deleteDefaultAllocator(&list->searchListDescription);
        REDAFastBufferPool_delete(list->nodePool);
        *list = MOXNetioDestinationList{};
        return 0;
    }
    list->configurator = configurator;
    list->ea = configurator != nullptr
                   ? MOXNetioConfigurator_getConcurrency(configurator)->configuratorEA
                   : nullptr;
    if (refCountListener != nullptr) {
        list->refCountListener = *refCountListener;
    }
    return 1;
}

void MOXNetioDestinationList_finalize(struct MOXNetioDestinationList *list) {
    if (list->nodePool == nullptr) {
        return;
    }
    REDASkiplist_finalize(&list->searchList);
    MOXNetioLocatorInlineList_finalizeEA(&list->destinations, list->nodePool);
    MOXNetioLocatorInlineList_finalizeEA(&list->names, list->nodePool);
    MOXNetioLocatorInlineList_finalizeEA(&list->changes, list->nodePool);
    REDAFastBufferPool_delete(list->nodePool);
    REDASkiplist_deleteDefaultAllocator(&list->searchListDescription);
    *list = MOXNetioDestinationList{};
}

int MOXNetioDestinationList_assert(struct MOXNetioDestinationList *list, int *changed, int *newName,
                                   const struct MOXNetioLocator *locators, int count,
                                   int32_t disableCount, int32_t remoteParticipantRefCount,
                                   uint32_t flags, struct REDAWorker *worker) {
    clear(changed);
    clear(newName);
    auto area = enter(list, worker);
    if (!area) {
        return 0;
    }
    return assertEA(list, changed, newName, locators, count, disableCount,
                    remoteParticipantRefCount, flags, 0, worker);
}

int MOXNetioDestinationList_removeOrDisable(struct MOXNetioDestinationList *list, int *changed,
                                            const struct MOXNetioLocator *locators, int count,
                                            int disablePeers, uint32_t refCountToDrop,
                                            int removeAll, struct REDAWorker *worker) {
    clear(changed);
    auto area = enter(list, worker);
    if (!area) {
        return 0;
    }
    return removeOrDisableEA(list, changed, locators, count, disablePeers != 0, refCountToDrop,
                             removeAll != 0, worker);
}

int MOXNetioDestinationList_enableDiscoveryPeer(struct MOXNetioDestinationList *list, int *changed,
                                                const struct MOXNetioLocator *locators, int count,
                                                struct REDAWorker *worker) {
    clear(changed);
    pavo::reda::ExclusiveAreaGuard area(worker, list->ea);
    if (!area) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                      "%s: destination ea", nameOf(worker));
        return 0;
    }
    int result = 1;
    for (int i = 0; i < count && result; ++i) {
        Node *e =
            MOXNetioDestinationList_findEquivalentInitialPeerEA(list, &locators[i], 0, worker);
        if (e == nullptr || (e->flags & kInitialPeer) == 0) {
            continue;
        }
        const int32_t before = e->disableCount--;
        if (before == 1 && locatorOf(e).disabled != 0 && !enable(list, e, changed)) {
            result = 0;
        }
    }
    if (!area.release()) {
        MOXNetioLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                      "%s: destination ea", nameOf(worker));
        return 0;
    }
    return result;
}

int MOXNetioDestinationList_removeName(struct MOXNetioDestinationList *list, int *changed,
                                       int *nameRemoved, const struct MOXNetioLocator *locators,
                                       int count, int dropAllReferences,
                                       struct REDAWorker *worker) {
    clear(changed);
    clear(nameRemoved);
    auto area = enter(list, worker);
    if (!area) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const MOXNetioLocator &l = locators[i];
        MOXNetioLocator target = plain(l);
        uint32_t drop = 1;
        if (l.hostName != nullptr) {
            Node *entry = findName(list, l);
            if (entry == nullptr) {
                continue;
            }
            target.address = locatorOf(entry).address;
            const uint32_t before = entry->refCount;
            entry->refCount = minus(before, 1);
            if (before <= 1 || dropAllReferences) {
                MOXNetioLocatorInlineList_removeNodeEA(
                    &list->names, reinterpret_cast<MOXNetioLocatorInlineNode *>(entry),
                    list->nodePool);
                setFlag(nameRemoved);
                drop = before;
            }
        }
        Node *d = findDestination(list, target);
        if (d == nullptr) {
            continue;
        }
        d->refCount = minus(d->refCount, drop);
        d->initialPeerRefCount -= static_cast<int32_t>(drop);
        if (d->refCount == 0 && !removeDestination(list, d, changed)) {
            logFailure(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "destination node");
            return 0;
        }
    }
    return 1;
}

int MOXNetioDestinationList_update(struct MOXNetioDestinationList *list,
                                   const struct MOXNetioLocator *locator,
                                   const PAVO_Transport_Address_t *newAddress, int *changed,
                                   struct REDAWorker *worker) {
    clear(changed);
    if (locator->hostName == nullptr) {
        return 1;
    }
    auto area = enter(list, worker);
    if (!area) {
        return 0;
    }
    Node *entry = first(list->names);
    while (entry != nullptr &&
           (locatorOf(entry).kind != locator->kind ||
            REDAString_compare(locatorOf(entry).hostName, locator->hostName) != 0)) {
        entry = next(entry);
    }
    // The entries of one name and kind are neighbours, one per port.
    for (; entry != nullptr && locatorOf(entry).kind == locator->kind &&
           REDAString_compare(locatorOf(entry).hostName, locator->hostName) == 0;
         entry = next(entry)) {
        const MOXNetioLocator old = plain(locatorOf(entry));
        locatorOf(entry).address = *newAddress;
        if (!removeOrDisableEA(list, changed, &old, 1, false, entry->refCount, false, worker)) {
            logFailure(&MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "old destination");
            return 0;
        }
        const bool unresolved =
            sameAddress(*newAddress, PAVO_TRANSPORT_ADDRESS_INVALID) ||
            (locator->kind == PAVO_TRANSPORT_CLASSID_UDPv4_WAN &&
             PAVO_Transport_UDPv4_WAN_Address_get_public_address(newAddress) == 0);
        if (unresolved) {
            entry->flags |= kUnresolved;
            continue;
        }
        MOXNetioLocator resolved = plain(locatorOf(entry));
        int32_t disableCount = 0;
        int32_t refCount = 0;
        const MOXNetioDestinationListRefCountListener &listener = list->refCountListener;
        if (listener.getLocatorRefCount != nullptr &&
            !listener.getLocatorRefCount(listener.param, &disableCount, &refCount, &resolved,
                                         worker)) {
            logFailure(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "remote participant ref count");
            return 0;
        }
        if (!assertEA(list, changed, nullptr, &resolved, 1, disableCount, refCount, kInitialPeer,
                      entry->refCount, worker)) {
            return 0;
        }
        entry->flags &= ~kUnresolved;
    }
    return 1;
}

int MOXNetioDestinationList_startIteration(struct MOXNetioDestinationList *list,
                                           struct MOXNetioDestinationListNode **firstNode,
                                           int names, struct REDAWorker *worker) {
    if (list->ea == nullptr || worker == nullptr ||
        !REDAWorker_enterExclusiveArea(worker, nullptr, list->ea)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              nameOf(worker));
        return 0;
    }
    *firstNode = first(names ? list->names : list->destinations);
    return 1;
}

int MOXNetioDestinationList_endIteration(struct MOXNetioDestinationList *list,
                                         struct REDAWorker *worker) {
    if (list->ea == nullptr || worker == nullptr ||
        !REDAWorker_leaveExclusiveArea(worker, nullptr, list->ea)) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                              nameOf(worker));
        return 0;
    }
    return 1;
}

void MOXNetioDestinationList_resetChangeList(struct MOXNetioDestinationList *list) {
    MOXNetioLocatorInlineList_finalizeEA(&list->changes, list->nodePool);
}

struct MOXNetioDestinationListNode *MOXNetioDestinationList_findEquivalentInitialPeerEA(
    struct MOXNetioDestinationList *list, const struct MOXNetioLocator *locator,
    int onlyIfDifferent, struct REDAWorker *worker) {
    MOXNetioLocator key = plain(*locator);
    if (list->configurator != nullptr) {
        MOXNetioConfigurator_getEquivalentInitialPeerAddress(list->configurator, nullptr, nullptr,
                                                             &key.address, &locator->address,
                                                             locator->kind, worker);
    }
    if (onlyIfDifferent && sameAddress(key.address, locator->address)) {
        return nullptr;
    }
    Node *found = nullptr;
    if (key.kind == PAVO_TRANSPORT_CLASSID_UDPv4_WAN) {
        // Any port: the first destination of that kind and address.
        key.port = 0;
        found = lowerBound(list, key);
        if (found != nullptr && (locatorOf(found).kind != key.kind ||
                                 !sameAddress(locatorOf(found).address, key.address))) {
            found = nullptr;
        }
    } else {
        found = findDestination(list, key);
    }
    return found != nullptr && (found->flags & kInitialPeer) != 0 ? found : nullptr;
}

} // extern "C"
