/* xcdr/xcdr_infrastructure.h: the xcdr module's thin layer over the platform
 * and the core containers: narrow and wide strings, heap blocks, the log
 * adaptor, an environment reader, an intrusive list and an ordered skiplist.
 * Nothing here locks; a list or skiplist belongs to one owner at a time. */
#ifndef xcdr_infrastructure_h
#define xcdr_infrastructure_h
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDASkiplist;
struct REDASkiplistNode;

/* A wide string is an array of 16-bit units ending with a 0 unit. */
typedef uint16_t MOXXCdrWchar;

/* ---- narrow strings (heap string blocks) ---- */

/* A string block of length + 1 bytes; NULL when length >= 0x7FFFFFFF or out of memory. */
PAVO_EXPORT char *MOXXCdrString_alloc(uint32_t length);
PAVO_EXPORT char *MOXXCdrString_dup(const char *string);
PAVO_EXPORT void MOXXCdrString_free(char *string);
/* Resizes *string to hold source and copies it; a NULL source frees *string.
 * Returns the new string, or NULL. */
PAVO_EXPORT char *MOXXCdrString_replace(char **string, const char *source);
/* 1 when source was copied into *string (see the two modes in the source). */
PAVO_EXPORT int MOXXCdrType_copyStringEx(char **string, const char *source, uint32_t maxLength,
                                         int allocate);

/* ---- wide strings (heap array blocks) ---- */

PAVO_EXPORT uint32_t MOXXCdrWString_getLength(const MOXXCdrWchar *string);
PAVO_EXPORT uint32_t MOXXCdrType_getWstringLength(const MOXXCdrWchar *string);
/* The length, but at most max; string must not be NULL. */
PAVO_EXPORT uint32_t MOXXCdrWString_getLengthWithMax(const MOXXCdrWchar *string, uint32_t max);
/* 0 when both hold the same units, 1 otherwise (no ordering). */
PAVO_EXPORT int MOXXCdrWString_cmp(const MOXXCdrWchar *a, const MOXXCdrWchar *b);
PAVO_EXPORT MOXXCdrWchar *MOXXCdr_allocateWString(uint32_t length);
PAVO_EXPORT MOXXCdrWchar *MOXXCdrWstring_alloc(uint32_t length);
PAVO_EXPORT int MOXXCdrWString_copy(MOXXCdrWchar *destination, const MOXXCdrWchar *source);
PAVO_EXPORT MOXXCdrWchar *MOXXCdrWString_dup(const MOXXCdrWchar *source);
PAVO_EXPORT void MOXXCdrWString_free(MOXXCdrWchar *string);
PAVO_EXPORT int MOXXCdrType_copyWstringEx(MOXXCdrWchar **string, const MOXXCdrWchar *source,
                                          uint32_t maxLength, int allocate);

/* ---- utilities ---- */

/* The pointer as a u32, or 0xFFFFFFFF (with a precondition message) when it does not fit. */
PAVO_EXPORT uint32_t MOXXCdrUtility_pointerToUnsignedLong(const void *pointer);
/* The variable's value in buffer (length >= 4096), or NULL when it is not set. */
PAVO_EXPORT char *MOXXCdrUtility_getEnvironmentVariable(const char *name, char *buffer,
                                                        uint32_t length);

/* ---- heap ---- */

/* An unaligned buffer block; NULL when size is negative as an i32 or memory is short. */
PAVO_EXPORT void *MOXXCdrHeap_allocate(uint32_t size);
/* The same, tagged with the caller's allocation kind; free it with that kind's release. */
PAVO_EXPORT void *MOXXCdrHeap_allocateWithAllocKind(uint32_t size, uint32_t allocKind);
PAVO_EXPORT void MOXXCdrHeap_free(void *block);

/* ---- log adaptor ---- */

#define MOX_XCDR_LOG_LEVEL_FATAL 1
#define MOX_XCDR_LOG_LEVEL_ERROR 2
#define MOX_XCDR_LOG_LEVEL_WARNING 4

#define MOX_XCDR_LOG_PARAM_STRING 0
#define MOX_XCDR_LOG_PARAM_INT 1
#define MOX_XCDR_LOG_PARAM_UNSIGNED 2
#define MOX_XCDR_LOG_PARAM_LONG_LONG 3
#define MOX_XCDR_LOG_PARAM_UNSIGNED_LONG_LONG 4
#define MOX_XCDR_LOG_PARAM_DOUBLE 5

/* Zero-filled by the caller before the one field of its kind is set. */
struct MOXXCdrLogParam {
    int32_t kind;
    const char *stringValue;
    int32_t intValue;
    uint32_t unsignedValue;
    int64_t longLongValue;
    uint64_t unsignedLongLongValue;
    double doubleValue;
};

/* Message kinds 0 to 49. */
#define MOX_XCDR_LOG_KIND_PRECONDITION 0
#define MOX_XCDR_LOG_KIND_OUT_OF_HEAP_BUFFER 1
#define MOX_XCDR_LOG_KIND_OUT_OF_HEAP_STRUCT 2
#define MOX_XCDR_LOG_KIND_OUT_OF_HEAP_ARRAY 3
#define MOX_XCDR_LOG_KIND_CREATE_FAILURE_s 42
#define MOX_XCDR_LOG_KIND_ASSERT_FAILURE_s 47
#define MOX_XCDR_LOG_KIND_BAD_PARAM_FAILURE_s 49
#define MOX_XCDR_LOG_KIND_COUNT 50

/* Turns a message kind and its typed parameters into one log line of the
 * xcdr module. A call whose parameters do not match the kind is dropped. */
PAVO_EXPORT void MOXXCdrLog_logWithParams(const char *file, const char *function, int line,
                                          int level, int messageKind, int count,
                                          const struct MOXXCdrLogParam *parameters);

/* ---- intrusive doubly linked list ---- */

struct MOXXCdrInlineListNode {
    struct MOXXCdrInlineListNode *next;
    struct MOXXCdrInlineListNode *prev;
};

struct MOXXCdrInlineList {
    struct MOXXCdrInlineListNode *first;
    struct MOXXCdrInlineListNode *last;
};

PAVO_EXPORT void MOXXCdrInlineList_initialize(struct MOXXCdrInlineList *list);
PAVO_EXPORT void MOXXCdrInlineListNode_initialize(struct MOXXCdrInlineListNode *node);
PAVO_EXPORT struct MOXXCdrInlineList *MOXXCdrInlineList_new(void);
PAVO_EXPORT void MOXXCdrInlineList_addNodeToBack(struct MOXXCdrInlineList *list,
                                                 struct MOXXCdrInlineListNode *node);
PAVO_EXPORT void MOXXCdrInlineList_removeNode(struct MOXXCdrInlineList *list,
                                              struct MOXXCdrInlineListNode *node);
/* Detaches every node; the nodes are not freed. */
PAVO_EXPORT void MOXXCdrInlineList_finalize(struct MOXXCdrInlineList *list);
PAVO_EXPORT void MOXXCdrInlineList_delete(struct MOXXCdrInlineList *list);

/* ---- ordered skiplist over the core skiplist ---- */

struct MOXXCdrSkipList;
typedef struct REDASkiplistNode MOXXCdrSkipListNode;
typedef int (*MOXXCdrSkipListCompareFunction)(const void *left, const void *right);

PAVO_EXPORT struct MOXXCdrSkipList *MOXXCdrSkipList_new(MOXXCdrSkipListCompareFunction compare,
                                                        int32_t expectedCount);
/* Deletes the list and its nodes, not the elements; NULL is ignored. */
PAVO_EXPORT void MOXXCdrSkipList_delete(struct MOXXCdrSkipList *list);
/* 1 when an element comparing equal is now in the list. */
PAVO_EXPORT int MOXXCdrSkipList_assertElement(struct MOXXCdrSkipList *list, int *alreadyExisted,
                                              void *element);
/* The equal element (found 1), else the smallest greater one or NULL (found 0). */
PAVO_EXPORT void *MOXXCdrSkipList_findElement(struct MOXXCdrSkipList *list, int *found,
                                              const void *key);
PAVO_EXPORT MOXXCdrSkipListNode *MOXXCdrSkipList_getFirstNode(struct MOXXCdrSkipList *list);
PAVO_EXPORT MOXXCdrSkipListNode *MOXXCdrSkipList_getNextNode(struct MOXXCdrSkipList *list,
                                                             MOXXCdrSkipListNode *node);
PAVO_EXPORT void *MOXXCdrSkipListNode_getElement(MOXXCdrSkipListNode *node);

PAVO_END_C_DECLS
#endif
