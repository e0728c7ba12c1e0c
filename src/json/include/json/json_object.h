/* json/json_object.h: JSON texts parsed into a value tree, handles on its
 * values, and writers of small JSON lists into caller buffers.
 *
 * A handle (struct MOXJSONObject) designates one value of a tree. A handle made
 * by a parse or by MOXJSONObject_new/_newI is allocated and must be deleted;
 * deleting the handle of a root value frees the whole tree. A child handle is
 * a caller's own MOXJSONObject filled by _getChildAt or _getChildByName: it
 * owns nothing and must not outlive the tree. A tree and its handles are used
 * by one thread at a time. */
#ifndef json_object_h
#define json_object_h
#include "osapi/osapi_export.h"
#include <stddef.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Value kinds. */
#define MOX_JSON_KIND_NONE 0
#define MOX_JSON_KIND_OBJECT 1
#define MOX_JSON_KIND_ARRAY 2
#define MOX_JSON_KIND_INTEGER 3
#define MOX_JSON_KIND_DOUBLE 4
#define MOX_JSON_KIND_STRING 5
#define MOX_JSON_KIND_BOOLEAN 6
#define MOX_JSON_KIND_NULL 7

/* One word: the parser's value it designates (NULL designates nothing). */
struct MOXJSONObject {
    void *value;
};

/* The parse settings, in the parser library's own order: maximum memory (0 no
 * limit), option flags (0: strict JSON), the allocation and release functions,
 * their user data, extra bytes per value. */
struct MOXJSONParser {
    unsigned long maxMemory;
    int settings;
    void *(*memAlloc)(size_t size, int zero, void *userData);
    void (*memFree)(void *block, void *userData);
    void *userData;
    size_t valueExtra;
};

/* The library heap as the parser's allocator: a zero-filled block when zero is
 * 1, else a plain one; NULL when none could be had. */
PAVO_EXPORT void *JSONCommon_memAlloc(size_t size, int zero, void *userData);
PAVO_EXPORT void JSONCommon_memFree(void *block, void *userData);

/* A parser with the default settings, or NULL. */
PAVO_EXPORT struct MOXJSONParser *MOXJSONParser_new(void);
PAVO_EXPORT void MOXJSONParser_delete(struct MOXJSONParser *parser);
/* Fills the default settings: 1. */
PAVO_EXPORT int MOXJSONParser_initialize(struct MOXJSONParser *parser);
PAVO_EXPORT void MOXJSONParser_finalize(struct MOXJSONParser *parser);
/* Parses length bytes of text: a new handle on the root value (delete it), or
 * NULL when the text is refused (logged with its line and column). */
PAVO_EXPORT struct MOXJSONObject *MOXJSONParser_parse(struct MOXJSONParser *parser,
                                                      const char *text, size_t length);
/* The same with default settings and no parser object. */
PAVO_EXPORT struct MOXJSONObject *MOXJSONParser_parse_ex(const char *text, size_t length);
/* Parses into *value (the root value, no handle; free it through a handle made
 * with MOXJSONObject_newI): 1, or 0 when refused. */
PAVO_EXPORT int MOXJSONParser_parse_w_params(struct MOXJSONParser *parser, void **value,
                                             const char *text, size_t length);

/* A handle on the parser's shared "none" value, or NULL. */
PAVO_EXPORT struct MOXJSONObject *MOXJSONObject_new(void);
/* A new handle on value, or NULL. A root value then belongs to the handle. */
PAVO_EXPORT struct MOXJSONObject *MOXJSONObject_newI(void *value);
/* Designates value: 1. */
PAVO_EXPORT int MOXJSONObject_initialize(struct MOXJSONObject *self, void *value);
/* Frees the value tree when the handle designates a root value; a child
 * handle and the shared "none" value own nothing. */
PAVO_EXPORT void MOXJSONObject_finalize(struct MOXJSONObject *self);
/* Finalizes and frees an allocated handle. */
PAVO_EXPORT void MOXJSONObject_delete(struct MOXJSONObject *self);

/* One of the MOX_JSON_KIND_ values (NONE for a handle on nothing). */
PAVO_EXPORT int MOXJSONObject_getKind(const struct MOXJSONObject *self);
/* The text of a string value (NUL-terminated), NULL for other kinds. */
PAVO_EXPORT const char *MOXJSONObject_getStringValueEx(const struct MOXJSONObject *self);
/* Copies at most maxLength characters of a string value and a terminator
 * into buffer (maxLength + 1 bytes): 1; 0 when the value has no text. */
PAVO_EXPORT int MOXJSONObject_getStringValue(const struct MOXJSONObject *self, char *buffer,
                                             int maxLength);
/* The number getters read the value without looking at its kind: check the
 * kind first. The I forms return 1. */
PAVO_EXPORT int64_t MOXJSONObject_getIntValue(const struct MOXJSONObject *self);
PAVO_EXPORT int MOXJSONObject_getIntValueI(const struct MOXJSONObject *self, int64_t *value);
PAVO_EXPORT double MOXJSONObject_getDoubleValue(const struct MOXJSONObject *self);
PAVO_EXPORT int MOXJSONObject_getDoubleValueI(const struct MOXJSONObject *self, double *value);
PAVO_EXPORT int MOXJSONObject_getBoolValue(const struct MOXJSONObject *self, int32_t *value);
/* Members of an object or elements of an array; 0 for other kinds. */
PAVO_EXPORT int MOXJSONObject_getChildCount(const struct MOXJSONObject *self);
/* Fills child with the member value or element at position: 1. Other kinds and
 * positions outside [0, count): 0 and child designating nothing. */
PAVO_EXPORT int MOXJSONObject_getChildAt(const struct MOXJSONObject *self,
                                         struct MOXJSONObject *child, int position);
/* Fills child with the value of the object's first member named name: 1, else
 * 0 and child designating nothing. */
PAVO_EXPORT int MOXJSONObject_getChildByName(const struct MOXJSONObject *self,
                                             struct MOXJSONObject *child, const char *name);
/* The name of the object's member at position, NULL for other kinds and
 * positions outside [0, count). */
PAVO_EXPORT const char *MOXJSONObject_getChildName(const struct MOXJSONObject *self, int position);
/* 1 when both values have the same kind and content: objects with the same
 * member names in the same order, arrays of the same length, equal numbers of
 * the same kind (NaN equals nothing), equal texts. Else 0. */
PAVO_EXPORT int MOXJSONObject_equals(const struct MOXJSONObject *a, const struct MOXJSONObject *b);

/* JSON list writers: each writes at the start of buffer (size bytes, the
 * terminator included) and returns the characters written, or -1 when the text
 * did not fit (the buffer then holds it cut to size - 1 characters). The
 * caller advances by the result: open, elements (notFirst 0 for the first),
 * close. An element is {"name":"value"}, or {"name":null} when value is NULL;
 * name and value are escaped as JSON strings. */
PAVO_EXPORT int MOXJSONObject_openJsonList(char *buffer, int size);
PAVO_EXPORT int MOXJSONObject_closeJsonList(char *buffer, int size);
PAVO_EXPORT int MOXJSONObject_addJsonElementToStr(char *buffer, int size, const char *name,
                                                  const char *value, int notFirst);

PAVO_END_C_DECLS
#endif
