/* osapi/osapi_context.h: per-thread activity contexts. A context is a stack of
 * caller-owned activity records that says what the thread works for; it is
 * rendered into a text for log lines, and its category word lets category
 * messages through the module masks. Contexts live in thread-specific storage
 * and belong to their thread: they are used without a lock. */
#ifndef osapi_context_h
#define osapi_context_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXOsapiThreadTssFactory;

#define MOX_OSAPI_CONTEXT_SLOT_ACTIVITY 0
#define MOX_OSAPI_CONTEXT_SLOT_HEAP 1
#define MOX_OSAPI_CONTEXT_SLOT_COUNT 3
#define MOX_OSAPI_CONTEXT_DEFAULT_CAPACITY 32
#define MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE 512

/* Category bits of a context. */
#define MOX_OSAPI_CONTEXT_CATEGORY_DISCOVERY 0x1
#define MOX_OSAPI_CONTEXT_CATEGORY_SECURITY 0x2
#define MOX_OSAPI_CONTEXT_CATEGORY_USER 0x4

/* Kinds of activity records. */
#define MOX_OSAPI_ACTIVITY_KIND_NAME 1     /* hierarchical name: params[0] is the text */
#define MOX_OSAPI_ACTIVITY_KIND_RESOURCE 2 /* named resource */
#define MOX_OSAPI_ACTIVITY_KIND_ENTITY 3   /* entity with a GUID of four 32-bit words */
#define MOX_OSAPI_ACTIVITY_KIND_ACTIVITY 4 /* activity without parameters */
#define MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS 5

/* Owned by the pushing code and valid until popped. params holds one
 * pointer-sized value per conversion of format (ints widened, pointers as
 * they are), as MOXOsapiActivityContext_getParamList fills it. */
struct MOXOsapiActivityContextRecord {
    int kind;
    const char *format;
    void **params;
};

struct MOXOsapiContextEntry {
    const void *record;
    char *textEnd; /* end of the entry's rendered text; NULL until rendered */
    int skip;      /* set when the entry repeats an earlier one */
};

struct MOXOsapiContext {
    struct MOXOsapiContextEntry *entries;
    uint32_t capacity;
    uint32_t depth; /* may exceed capacity: entries above it are counted, not stored */
    char *text;     /* MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE bytes; activity contexts only */
    uint32_t category;
};

struct MOXOsapiContextNode;

/* Pushes a record: stored while there is room, counted in any case. */
static inline void MOXOsapiContext_push(struct MOXOsapiContext *context, const void *record) {
    if (context == 0) {
        return;
    }
    if (context->depth < context->capacity) {
        context->entries[context->depth].record = record;
        context->entries[context->depth].textEnd = 0;
        context->entries[context->depth].skip = 0;
    }
    context->depth++;
}

/* Pops the number of entries pushed, not below 0. */
static inline void MOXOsapiContext_pop(struct MOXOsapiContext *context, uint32_t count) {
    if (context == 0) {
        return;
    }
    context->depth = context->depth > count ? context->depth - count : 0;
}

/* Counts one more user; the first one creates the key, list and mutex. 1 or 0. */
PAVO_EXPORT int MOXOsapiContextSupport_enable(struct MOXOsapiThreadTssFactory *factory);
PAVO_EXPORT void MOXOsapiContextSupport_disable(void);
/* The key, or 0xFFFFFFFF (-1) when none is set. */
PAVO_EXPORT unsigned int MOXOsapiContextSupport_getTssKey(void);
PAVO_EXPORT void MOXOsapiContextSupport_setTssKey(unsigned int key);
PAVO_EXPORT struct MOXOsapiContextNode *MOXOsapiContextSupport_getTssNode(void);
PAVO_EXPORT struct MOXOsapiContext *MOXOsapiContextSupport_getContext(int slot);
/* Makes sure the calling thread has a context in slot. 0 only when it could
 * not be created; 1 also when context support is off. */
PAVO_EXPORT int MOXOsapiContextSupport_assertContextTss(struct MOXOsapiContextNode **node, int slot,
                                                        int registerNode, uint32_t capacity,
                                                        int withTextBuffer);
PAVO_EXPORT void MOXOsapiContextSupport_finalizeContextTss(void);
PAVO_EXPORT void MOXOsapiContextSupport_finalizeNode(struct MOXOsapiContextNode *node);

PAVO_EXPORT struct MOXOsapiContext *MOXOsapiContext_new(uint32_t capacity, int withTextBuffer);
PAVO_EXPORT void MOXOsapiContext_finalize(struct MOXOsapiContext *context);
PAVO_EXPORT void MOXOsapiContext_delete(struct MOXOsapiContext *context);
PAVO_EXPORT uint32_t MOXOsapiContext_getDepth(int slot);

/* Attribute bits: 0x1 prints GUIDs in full, the others keep one attribute each. */
PAVO_EXPORT extern int MOXOsapiActivityContext_g_attributeMask;
PAVO_EXPORT extern const char *const MOX_OSAPI_ACTIVITY_CONTEXT_ATTRIBUTE_FORMAT_ARRAY[];
PAVO_EXPORT extern const int MOX_OSAPI_ACTIVITY_CONTEXT_ATTRIBUTE_BIT_ARRAY[];
PAVO_EXPORT void MOXOsapiActivityContext_setAttributeMask(int mask);

/* Stores one value per conversion of format after *count; 0 (nothing kept)
 * when they would not fit in maxCount. */
PAVO_EXPORT int MOXOsapiActivityContext_getParamList(void **params, int *count, int maxCount,
                                                     const char *format, ...);
/* Renders the calling thread's activity context; returns the length of the
 * full text (0 without a context). A longer text keeps its end after "..". */
PAVO_EXPORT int MOXOsapiActivityContext_getString(char *out, int size);

PAVO_END_C_DECLS
#endif
