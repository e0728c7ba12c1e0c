/* netio/netio_locator.h: the network locator (a transport class id, a 16-byte
 * address, an optional host name and a port) with its orders, text form and
 * copying, and pooled inline lists of locators.
 *
 * A locator is a plain value copied by MOXNetioLocator_copy; its only owned
 * member is the host name, so every owned copy that may hold one is finalized
 * once. Nothing here locks: the list operations (suffix EA) run under the
 * exclusive area of whoever owns the list, and the list's node pool is the
 * owner's too. */
#ifndef netio_locator_h
#define netio_locator_h
#include "osapi/osapi_export.h"
#include "reda/reda_inlineList.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;

#define MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX 4
/* Characters of a host name a locator keeps. */
#define MOX_NETIO_LOCATOR_HOST_NAME_LENGTH_MAX 256
/* A buffer that holds the text form of any locator without alias text. */
#define MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE 210

struct MOXNetioLocator {
    int32_t kind; /* transport class id; -1 invalid */
    PAVO_Transport_Address_t address;
    char *hostName; /* owned, or NULL */
    uint32_t port;
    uint32_t encapsulationCount; /* 0 to 4 */
    uint16_t encapsulations[MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
    float lossProbability; /* 1.0 known unreachable, 0.0 reachable */
    int32_t disabled;      /* destination lists: inactive, or a removal in a change list */
};

/* What a comparison looks at. */
struct MOXNetioLocatorCompareOptions {
    int32_t compareEncapsulations;
    int32_t compareHostName;
    int32_t compareAddress;
    int32_t comparePort;
};

/* Kind -1, the invalid (all-zero) address, every other field zero or NULL. */
PAVO_EXPORT void MOXNetioLocator_initialize(struct MOXNetioLocator *locator);
/* Frees the host name and sets it NULL. */
PAVO_EXPORT void MOXNetioLocator_finalize(struct MOXNetioLocator *locator);
/* Frees the destination's host name, copies every field and gives the
 * destination its own copy of the source's host name (first 256 characters).
 * 0 when that copy cannot be made; the destination's host name is then NULL. */
PAVO_EXPORT int MOXNetioLocator_copy(struct MOXNetioLocator *destination,
                                     const struct MOXNetioLocator *source);

/* Negative, zero or positive. With compareHostName a locator without host
 * name sorts first; then kind (signed), the address as four host-order
 * unsigned 32-bit words, the port, and the encapsulations. */
PAVO_EXPORT int
MOXNetioLocator_compareWithCompareOptions(const struct MOXNetioLocator *a,
                                          const struct MOXNetioLocator *b,
                                          const struct MOXNetioLocatorCompareOptions *options);
/* The default order of every locator table and list: kind, address, port. */
PAVO_EXPORT int MOXNetioLocator_compare(const void *a, const void *b);
/* The default order, then the encapsulations. */
PAVO_EXPORT int MOXNetioLocator_compareWithEncapsulationODT(const void *a, const void *b);
/* 1 when an element equals the locator in the default order; 0 for count <= 0. */
PAVO_EXPORT int MOXNetioLocator_isContainedInArray(const struct MOXNetioLocator *locator, int count,
                                                   const struct MOXNetioLocator *array);

/* Writes "<class>://<address>:<port>" into a buffer of size bytes: the class
 * name of the built-in ids, else aliasText, else the kind in decimal. Returns
 * 0 when the prefix or the address does not fit (the buffer then holds an
 * empty text), and when 6 or fewer characters of room remain after the
 * address or the port does not fit (the buffer then holds the text without
 * port). Nothing is written past size bytes; a buffer of size > 0 is always
 * terminated. */
PAVO_EXPORT int MOXNetioLocator_toString(const struct MOXNetioLocator *locator,
                                         const char *aliasText, char *buffer, int size);
/* Logs the text form (and the encapsulations) under name. */
PAVO_EXPORT void MOXNetioLocator_print(const struct MOXNetioLocator *locator, const char *name,
                                       int indent);
PAVO_EXPORT void MOXNetioLocator_printODT(const void *locator, const char *name, int indent);
/* Appends the ids not yet present while fewer than 4 are held; an id that
 * finds no room sets *overflow (when given; it is cleared first). */
PAVO_EXPORT void MOXNetioLocator_addEncapsulations(struct MOXNetioLocator *locator, int count,
                                                   const uint16_t *encapsulations, int *overflow);

/* A pool buffer of a locator list: the links, then the locator. A pool may
 * hold larger buffers that begin with this node. */
struct MOXNetioLocatorInlineNode {
    struct REDAInlineListNode parent;
    struct MOXNetioLocator locator;
};

struct MOXNetioLocatorInlineList {
    struct REDAInlineList parent;
};

/* A node from the pool with cleared links and its own copy of the locator,
 * or NULL (logged; the buffer goes back to the pool). */
PAVO_EXPORT struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineNode_initializeNodeFromPoolEA(struct REDAFastBufferPool *pool,
                                                   const struct MOXNetioLocator *locator);
/* New node at the head, the tail, or just before an existing node (in that
 * node's list); NULL on failure with the list unchanged. */
PAVO_EXPORT struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineList_addToFrontEA(struct MOXNetioLocatorInlineList *list,
                                       struct REDAFastBufferPool *pool,
                                       const struct MOXNetioLocator *locator);
PAVO_EXPORT struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineList_addNodeToBackEA(struct MOXNetioLocatorInlineList *list,
                                          struct REDAFastBufferPool *pool,
                                          const struct MOXNetioLocator *locator);
PAVO_EXPORT struct MOXNetioLocatorInlineNode *MOXNetioLocatorInlineList_addNodeBeforeEA(
    struct MOXNetioLocatorInlineList *list, struct REDAFastBufferPool *pool,
    const struct MOXNetioLocator *locator, struct MOXNetioLocatorInlineNode *existing);
/* The first node from the head equal to the locator in the default order. */
PAVO_EXPORT struct MOXNetioLocatorInlineNode *
MOXNetioLocatorInlineList_findEA(struct MOXNetioLocatorInlineList *list,
                                 const struct MOXNetioLocator *locator);
/* Unlinks the node from the list that owns it, frees its host name and
 * returns it to the pool. */
PAVO_EXPORT void MOXNetioLocatorInlineList_removeNodeEA(struct MOXNetioLocatorInlineList *list,
                                                        struct MOXNetioLocatorInlineNode *node,
                                                        struct REDAFastBufferPool *pool);
/* Removes the node findEA finds; 0 when there is none. */
PAVO_EXPORT int MOXNetioLocatorInlineList_removeEA(struct MOXNetioLocatorInlineList *list,
                                                   struct REDAFastBufferPool *pool,
                                                   const struct MOXNetioLocator *locator);
/* Removes every node, head first. */
PAVO_EXPORT void MOXNetioLocatorInlineList_finalizeEA(struct MOXNetioLocatorInlineList *list,
                                                      struct REDAFastBufferPool *pool);

PAVO_END_C_DECLS
#endif
