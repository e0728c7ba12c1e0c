/* reda/reda_pattern.h: shell-style wildcard matching of names (UTF-8 aware,
 * with case folding and a selectable separator), matching of delimiter-
 * separated name lists, the conservative test whether two patterns share a
 * name, and the test whether two filter expressions can pass a common sample.
 * Patterns and expressions may come from remote peers: matching runs without
 * recursion and parsing has fixed depth and size limits. No state is kept. */
#ifndef reda_pattern_h
#define reda_pattern_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Match flags. */
#define REDA_STRING_FNM_NOESCAPE 0x01      /* backslash is an ordinary character */
#define REDA_STRING_FNM_PATHNAME 0x02      /* ?, * and [] never match the separator */
#define REDA_STRING_FNM_PERIOD 0x04        /* a leading . needs a literal . */
#define REDA_STRING_FNM_LEADING_DIR 0x08   /* the pattern may end before a separator */
#define REDA_STRING_FNM_CASEFOLD 0x10      /* compare in lower case */
#define REDA_STRING_FNM_DOT_SEPARATOR 0x20 /* with PATHNAME and without PERIOD: '.' separates */
#define REDA_STRING_FNM_UTF8 0x40          /* read UTF-8 characters, not bytes */
#define REDA_STRING_FNM_QUOTED_LIST 0x80   /* list operations: single quotes wrap the lists */

/* Results of REDAString_fnmatch. */
#define REDA_STRING_FNM_MATCH 0
#define REDA_STRING_FNM_NOMATCH 1

/* The comparison of two list elements: 0 when they match. */
typedef int (*REDAStringMatchFunction)(const char *elementA, const char *elementB,
                                       const int *flags);

/* 1 when s holds an unescaped [, *, ? or !; NULL is logged and gives 0. */
PAVO_EXPORT int REDAString_isPattern(const char *s);
/* 0 when name matches pattern, 1 when not. Neither may be NULL. */
PAVO_EXPORT int REDAString_fnmatch(const char *pattern, const char *name, int flags);
/* Bracket expression at pattern (just behind '['): 1 match, 0 no match,
 * -1 malformed; *newPattern receives the position behind ']'. */
PAVO_EXPORT int REDAString_rangematch(const char *pattern, int32_t test, int flags,
                                      const char **newPattern);
/* strcmp when neither is a pattern, fnmatch when one is, -1 when both are. */
PAVO_EXPORT int REDAString_matchPattern(const char *a, const char *b);
/* The candidate is a pattern for the name when it is one, or when it holds a
 * backslash and escapes are on; else strcmp. flags may be NULL. */
PAVO_EXPORT int REDAString_matchPattern_withFlags(const char *name, const char *candidate,
                                                  const int *flags);
/* 1 when some element of listA and some element of listB compare as 0. */
PAVO_EXPORT int REDAString_hasMatchingElementInternal(const char *listA, const char *listB,
                                                      char delimiter,
                                                      REDAStringMatchFunction compare, int splitA,
                                                      const int *flags);
PAVO_EXPORT int REDAString_hasCommonElement(const char *listA, const char *listB, char delimiter);
PAVO_EXPORT int REDAString_hasMatchingElement(const char *listA, const char *listB, char delimiter);
/* listB holds the patterns, listA the names. Returns 1 with the answer in
 * *result, or 0 when a normalisation failed (*result untouched). */
PAVO_EXPORT int REDAString_hasMatchingElementX(int *result, const char *listA, const char *listB,
                                               char delimiter, int flags, int normalizationKind,
                                               int splitA);
/* 1 when every element is a pattern (and for NULL), 0 otherwise. */
PAVO_EXPORT int REDAString_hasPatternsOnly(const char *list, char delimiter);

/* Pattern intersection. isCommonPattern and matchTokenSuffix answer like
 * fnmatch (0: a common name exists); the others answer 1 for common. */
PAVO_EXPORT int REDAString_hasIntersectingPattern(const char *listA, const char *listB,
                                                  char delimiter, const int *flags);
PAVO_EXPORT int REDAString_isCommonPattern(const char *pattern1, const char *pattern2,
                                           const int *flags);
PAVO_EXPORT int REDAString_matchTokenSuffix(const char *pattern1, const char *pattern2, int flags);
/* Both cursors at '['; on return each is behind its ']'. */
PAVO_EXPORT int REDAString_rangeIntersect(const char **cursor1, const char **cursor2, int flags);
PAVO_EXPORT int REDAString_intervalToIntervalIntersect(int32_t low1, int32_t high1,
                                                       int secondNegated, int32_t low2,
                                                       int32_t high2, int flags);
/* The list's members run from listStart up to listEnd (its ']'). */
PAVO_EXPORT int REDAString_intervalToListIntersect(int32_t low, int32_t high, int listNegated,
                                                   const char *listStart, const char *listEnd,
                                                   int flags);

/* Filter expressions. Operator codes of a term. */
#define REDA_SQL_OPERATOR_EQUAL 0
#define REDA_SQL_OPERATOR_NOT_EQUAL 1
#define REDA_SQL_OPERATOR_GREATER 2
#define REDA_SQL_OPERATOR_LESS 3
#define REDA_SQL_OPERATOR_GREATER_EQUAL 4
#define REDA_SQL_OPERATOR_LESS_EQUAL 5
#define REDA_SQL_OPERATOR_BETWEEN 6
#define REDA_SQL_OPERATOR_MATCH 7

/* One term of an expression in disjunctive normal form: rows are chained
 * through nextRow (on a row's first term), terms through next. */
struct REDASQLExpressionNode {
    struct REDASQLExpressionNode *next;
    struct REDASQLExpressionNode *nextRow;
    struct REDASQLExpressionNode *rowTail;
    struct REDASQLExpressionNode *prefixEnd;
    char *name; /* string block: name, value, second value */
    char *value;
    char *secondValue; /* BETWEEN with a non-empty second value only */
    int32_t operatorCode;
    int32_t shared; /* 1: a clone; the string block belongs to another node */
};

/* Parameter strings stored one after the other, each NUL-terminated. */
struct REDASQLExpressionParameters {
    const char *parameters;
    int32_t count;
};

/* 1 with *tree set, or 0 with *tree NULL and nothing left allocated. */
PAVO_EXPORT int REDAString_parseSQLExpression(struct REDASQLExpressionNode **tree,
                                              const char *expression, char delimiter,
                                              const struct REDASQLExpressionParameters *parameters);
PAVO_EXPORT void REDAString_freeSQLExpressionTree(struct REDASQLExpressionNode *tree);
/* 1 when the expressions can pass a common sample or that cannot be decided. */
PAVO_EXPORT int REDAString_hasIntersectingFilter(
    const char *writerExpression, const char *readerExpression, char delimiter,
    const struct REDASQLExpressionParameters *readerParameters, int characterEncodingKind,
    int normalizationKind, int escapedCharactersSupported);
PAVO_EXPORT int
REDAString_isSQLNumericRelationshipIntersect(const struct REDASQLExpressionNode *term1,
                                             const struct REDASQLExpressionNode *term2);
/* 1 for a number in the loose sense (digits, one '.', one '+', one '-', one
 * exponent mark); *isFloat |= 1 when it has a '.' or an exponent. */
PAVO_EXPORT int REDAString_isNumeric(const char *text, int *isFloat);

PAVO_END_C_DECLS
#endif
