/* netio/netio_aliasList.h: a comma-separated list of transport aliases of at
 * most 128 characters, in a zero-filled buffer of 129 bytes so that a full
 * list stays terminated. An empty list restricts nothing where lists are
 * matched; two lists match when they share an element. */
#ifndef netio_aliasList_h
#define netio_aliasList_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_NETIO_ALIAS_LIST_LENGTH_MAX 128
#define MOX_NETIO_ALIAS_LIST_DELIMITER ','

struct MOXNetioAliasList {
    char value[MOX_NETIO_ALIAS_LIST_LENGTH_MAX + 1];
};

/* Appends the alias after a comma. 1 when it fit or alias is NULL; 0 when the
 * list was full (unchanged) or the alias was cut to the room left (logged). */
PAVO_EXPORT int MOXNetioAliasList_append(struct MOXNetioAliasList *list, const char *alias);
/* The same; the warning names this operation. */
PAVO_EXPORT int MOXNetioAliasList_appendFromString(struct MOXNetioAliasList *list,
                                                   const char *text);
/* 0 for an empty list (outputs untouched); else 1 with the first element in
 * first and everything after the first comma in rest. */
PAVO_EXPORT int MOXNetioAliasList_split(const struct MOXNetioAliasList *list,
                                        struct MOXNetioAliasList *first,
                                        struct MOXNetioAliasList *rest);
/* Joins count strings with commas; 0 when they do not fit in 128 characters. */
PAVO_EXPORT int MOXNetioAliasList_fromStringArray(struct MOXNetioAliasList *list,
                                                  const char *const *strings, int count);
/* The text before the first "://" of a locator string (at most 128
 * characters, logged when longer), or an empty list when it has none. */
PAVO_EXPORT void MOXNetioAliasList_fromLocatorString(struct MOXNetioAliasList *list,
                                                     const char *locatorString);
/* Bytewise over all 129 bytes. */
PAVO_EXPORT int MOXNetioAliasList_compare(const struct MOXNetioAliasList *a,
                                          const struct MOXNetioAliasList *b);
PAVO_EXPORT void MOXNetioAliasList_print(const struct MOXNetioAliasList *list, const char *name,
                                         int indent);

PAVO_END_C_DECLS
#endif
