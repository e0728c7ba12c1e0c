/* netio/netio_destinationList.h: the set of locators one sender of
 * announcements must reach, with reference counts, initial peers that are
 * disabled instead of removed while a participant answers at an equivalent
 * locator, host names tracked apart, and a change list from which a writer
 * updates its destinations without rereading the whole list.
 *
 * The list is embedded in its owner. All its state is guarded by ea, the
 * configuratorEA of the configurator it was initialized with: the operations
 * without the EA suffix enter it through the worker (the owner's own areas
 * must be of lower level), the EA ones are called with it held. Nodes are
 * walked between startIteration and endIteration and not kept after. Every
 * failure is logged and answered with 0; changes made before it stay. A
 * "changed" output is cleared on entry and set when an entry went into the
 * change list or a destination was removed, disabled or enabled. */
#ifndef netio_destinationList_h
#define netio_destinationList_h
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNetioConfigurator;
struct REDAExclusiveArea;
struct REDAFastBufferPool;
struct REDAWorker;

/* Flags of a node. */
#define MOX_NETIO_DESTINATION_LIST_NODE_FLAG_UNRESOLVED 0x1   /* name entry not in destinations */
#define MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER 0x2 /* destination is an initial peer */

/* A node of all three lists. On a destination, locator.disabled is set while
 * the destination is kept but not active; on a name entry the locator holds
 * the host name and the last address it resolved to; on a change entry,
 * disabled 1 means the destination went away and 0 that it (re)appeared. */
struct MOXNetioDestinationListNode {
    struct MOXNetioLocatorInlineNode parent;
    uint32_t refCount;
    uint32_t flags;
    int32_t disableCount;        /* initial peers: participants at an equivalent locator */
    int32_t initialPeerRefCount; /* initial peers: the part of refCount owed to them */
};

/* Reports how many discovered participants answer at a locator and how many
 * references they hold; 1 on success. */
struct MOXNetioDestinationListRefCountListener {
    void *param;
    int (*getLocatorRefCount)(void *param, int32_t *disableCount, int32_t *refCount,
                              const struct MOXNetioLocator *locator, struct REDAWorker *worker);
};

struct MOXNetioDestinationList {
    struct MOXNetioLocatorInlineList destinations; /* default locator order */
    struct MOXNetioLocatorInlineList names;        /* host name, kind, port */
    struct REDASkiplist searchList;                /* the destinations, default order */
    struct REDASkiplistDescription searchListDescription;
    struct MOXNetioLocatorInlineList changes; /* newest first */
    struct REDAFastBufferPool *nodePool;
    struct REDAExclusiveArea *ea;
    struct MOXNetioConfigurator *configurator;
    struct MOXNetioDestinationListRefCountListener refCountListener;
};

/* Prepares the list in place; the listener (may be NULL) is copied. */
PAVO_EXPORT int MOXNetioDestinationList_init(
    struct MOXNetioDestinationList *list, struct MOXNetioConfigurator *configurator,
    const struct MOXNetioDestinationListRefCountListener *refCountListener);
/* Frees every node, the pool and the search list. */
PAVO_EXPORT void MOXNetioDestinationList_finalize(struct MOXNetioDestinationList *list);

/* Adds one reference per locator (initial peers with flags
 * MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER, disabled from the start
 * when disableCount is not 0 and nothing else refers to them). Locators with
 * a host name are tracked by name; *newName says a name entry was made. A
 * host name asserted with an address other than the one it had is logged and
 * the call answers 0, the other locators still being asserted. */
PAVO_EXPORT int MOXNetioDestinationList_assert(struct MOXNetioDestinationList *list, int *changed,
                                               int *newName, const struct MOXNetioLocator *locators,
                                               int count, int32_t disableCount,
                                               int32_t remoteParticipantRefCount, uint32_t flags,
                                               struct REDAWorker *worker);
/* Drops references (refCountToDrop 0 means one; removeAll drops them all and
 * marks the names of the locator unresolved), or, with disablePeers, counts
 * one more participant at the equivalent initial peer of each locator. */
PAVO_EXPORT int MOXNetioDestinationList_removeOrDisable(
    struct MOXNetioDestinationList *list, int *changed, const struct MOXNetioLocator *locators,
    int count, int disablePeers, uint32_t refCountToDrop, int removeAll, struct REDAWorker *worker);
/* One participant fewer at the equivalent initial peer of each locator; the
 * peer is enabled again when none is left. */
PAVO_EXPORT int MOXNetioDestinationList_enableDiscoveryPeer(struct MOXNetioDestinationList *list,
                                                            int *changed,
                                                            const struct MOXNetioLocator *locators,
                                                            int count, struct REDAWorker *worker);
/* Drops a reference of each host-name locator (all with dropAllReferences)
 * and of the destination it resolved to; *nameRemoved says an entry went. */
PAVO_EXPORT int MOXNetioDestinationList_removeName(struct MOXNetioDestinationList *list,
                                                   int *changed, int *nameRemoved,
                                                   const struct MOXNetioLocator *locators,
                                                   int count, int dropAllReferences,
                                                   struct REDAWorker *worker);
/* The host name of the locator (of its kind) now resolves to newAddress: its
 * references move from the old destination to the new one. */
PAVO_EXPORT int MOXNetioDestinationList_update(struct MOXNetioDestinationList *list,
                                               const struct MOXNetioLocator *locator,
                                               const PAVO_Transport_Address_t *newAddress,
                                               int *changed, struct REDAWorker *worker);

/* Enters ea and gives the first node of the names (names set) or of the
 * destinations; follow parent.parent.next. 0 when ea cannot be entered. */
PAVO_EXPORT int MOXNetioDestinationList_startIteration(struct MOXNetioDestinationList *list,
                                                       struct MOXNetioDestinationListNode **first,
                                                       int names, struct REDAWorker *worker);
PAVO_EXPORT int MOXNetioDestinationList_endIteration(struct MOXNetioDestinationList *list,
                                                     struct REDAWorker *worker);
/* Empties the change list; the caller serializes this with the other users. */
PAVO_EXPORT void MOXNetioDestinationList_resetChangeList(struct MOXNetioDestinationList *list);
/* The initial peer listed under the configurator's equivalent initial-peer
 * address of the locator (for UDPv4 WAN whatever its port), or NULL; with
 * onlyIfDifferent also NULL when that address is the locator's own. */
PAVO_EXPORT struct MOXNetioDestinationListNode *
MOXNetioDestinationList_findEquivalentInitialPeerEA(struct MOXNetioDestinationList *list,
                                                    const struct MOXNetioLocator *locator,
                                                    int onlyIfDifferent, struct REDAWorker *worker);
/* The default locator order of the two nodes' locators. */
PAVO_EXPORT int MOXNetioDestinationListNode_compare(const void *a, const void *b);

PAVO_END_C_DECLS
#endif
