/* reda/reda_string.h: the string toolkit over NUL-terminated byte strings:
 * heap copies, NULL-aware and case-insensitive comparison, searches, tokens
 * with backslash escapes, quoted names, numbers and booleans, indentation
 * printing, a closest-name search and UTF-8 normalisation. No state is kept
 * between calls. Strings returned by duplicate, nDuplicate and replace are the
 * caller's, released with the heap's string free. */
#ifndef reda_string_h
#define reda_string_h
#include "osapi/osapi_export.h"
#include <stddef.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The label that asks print functions for the compact one-line form: no
 * indentation, no label, no line end. */
PAVO_EXPORT extern const char *const MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL;

#define REDA_THRESHOLD_STRING_INLINE_SIZE 256

/* A string buffer on the caller's stack that moves to the heap only for long
 * texts. Set up with REDAThresholdString_initialize; the user frees
 * heapBuffer, when not NULL, with the heap's string free. */
struct REDAThresholdString {
    uint64_t capacity; /* bytes for the text including its terminator */
    char inlineBuffer[REDA_THRESHOLD_STRING_INLINE_SIZE];
    char *heapBuffer; /* owned; only grows */
    char *current;    /* inlineBuffer or heapBuffer */
};

#define REDA_THRESHOLD_STRING_INITIALIZER                                                          \
    { REDA_THRESHOLD_STRING_INLINE_SIZE, {0}, NULL, NULL }

static inline void REDAThresholdString_initialize(struct REDAThresholdString *self) {
    static const struct REDAThresholdString initial = REDA_THRESHOLD_STRING_INITIALIZER;
    *self = initial;
    self->current = self->inlineBuffer;
}

#define REDA_CHARACTER_ENCODING_UTF8 0
#define REDA_CHARACTER_ENCODING_ISO_8859_1 1
#define REDA_CHARACTER_ENCODING_INVALID 2

#define REDA_UNICODE_NORMALIZATION_OFF 0
#define REDA_UNICODE_NORMALIZATION_NFD 1
#define REDA_UNICODE_NORMALIZATION_NFC 2
#define REDA_UNICODE_NORMALIZATION_NFKD 3
#define REDA_UNICODE_NORMALIZATION_NFKC 4
#define REDA_UNICODE_NORMALIZATION_NFKC_CASEFOLD 5
#define REDA_UNICODE_NORMALIZATION_INVALID 6

/* Results of the normalisation operations. */
#define REDA_STRING_UTF8_OK 0
#define REDA_STRING_UTF8_INVALID (-1)
#define REDA_STRING_UTF8_NO_SPACE (-2)
#define REDA_STRING_UTF8_FAILURE (-3)

/* Comparison. NULL sorts before any string. */
PAVO_EXPORT int REDAString_compare(const char *a, const char *b);
PAVO_EXPORT int REDAString_strcmp(const char *a, const char *b);
PAVO_EXPORT int REDAString_matchCmp(const char *a, const char *b);
/* Case-insensitive; neither may be NULL. n 0 compares whole strings. */
PAVO_EXPORT int REDAString_iCompare(const char *a, const char *b);
PAVO_EXPORT int REDAString_inCompare(const char *a, const char *b, int n);
/* Compares names either of which may be wrapped in double quotes. */
PAVO_EXPORT int REDAString_strcmpEscaped(const char *a, const char *b);
/* Returns 0 with *result set, or -3 when a normalisation failed. */
PAVO_EXPORT int REDAString_utf8Compare(int *result, const char *a, const char *b,
                                       int normalizationKind);

/* Blanks and words. */
PAVO_EXPORT int REDAString_isspace(int c);
PAVO_EXPORT const char *REDAString_skipSpaces(const char *s);
/* Position behind word at the start of s (blanks skipped, case ignored), or NULL. */
PAVO_EXPORT const char *REDAString_skipWord(const char *s, const char *word);
PAVO_EXPORT void REDAString_trimEnd(char *s);

/* Searching. */
PAVO_EXPORT const char *REDAString_iFindSubString(const char *s, const char *sub);
PAVO_EXPORT const char *REDAString_strstrnLast(const char *s, int n, const char *sub);
PAVO_EXPORT const char *REDAString_strstrLast(const char *s, const char *sub);
PAVO_EXPORT const char *REDAString_strstrEscaped(const char *s, const char *sub);
/* A name not starting with a double quote is returned itself; a quoted one is
 * copied unquoted into destination (at most destinationMax characters).
 * NULL when it does not fit or lacks its closing quote. */
PAVO_EXPORT const char *REDAString_getEscapedName(char *destination, int destinationMax,
                                                  const char *name);

/* Tokens. *length receives the first token's length; the result is the start
 * of the next token, or NULL when no delimiter follows. */
PAVO_EXPORT const char *REDAString_getToken(int *length, const char *s, char delimiter);
/* With honourEscapes, a delimiter behind an odd number of backslashes belongs
 * to the token. */
PAVO_EXPORT const char *REDAString_getTokenExt(int *length, const char *s, char delimiter,
                                               int honourEscapes);
PAVO_EXPORT const char *REDAString_getLastToken(const char *s, char delimiter);
PAVO_EXPORT int REDAString_getTokenCount(const char *s, char delimiter);
PAVO_EXPORT char *REDAString_strToken(char *s, const char *delimiters, char **continuation);

/* Copies. */
PAVO_EXPORT char *REDAString_duplicate(const char *s);
/* NULL when s is longer than maximum characters (logged) or maximum is 0. */
PAVO_EXPORT char *REDAString_nDuplicate(const char *s, unsigned long maximum);
/* Replaces the string in *slot by a copy of s (NULL s frees it). */
PAVO_EXPORT char *REDAString_replace(char **slot, const char *s);
PAVO_EXPORT int REDAThresholdString_copyInto(struct REDAThresholdString *self, const char *source,
                                             unsigned long length);

/* Numbers and booleans: 1 success, 0 failure. */
PAVO_EXPORT int REDAString_strToLong(const char *s, int32_t *value);
PAVO_EXPORT int REDAString_strToLongLong(const char *s, int64_t *value);
PAVO_EXPORT int REDAString_strToUnsignedLong(const char *s, uint32_t *value);
PAVO_EXPORT int REDAString_strToUnsignedShort(const char *s, uint16_t *value);
PAVO_EXPORT int REDAString_strToBoolean(const char *s, int *value);
PAVO_EXPORT int REDACharacterEncodingKind_fromString(const char *s);
PAVO_EXPORT int REDAUnicodeNormalizationKind_fromString(const char *s);

/* Printing through the bare free-format log line. */
PAVO_EXPORT void REDAString_printBytes(const void *data, int length);
PAVO_EXPORT void REDAString_printSpace(int count);
/* Three blanks per level. */
PAVO_EXPORT void REDAString_printIndent(int level);

/* Index and edit distance of the candidate closest to name; the candidates end
 * with an empty string. caseMode 1 exact, 0 ignoring case. Returns 1 as soon
 * as a candidate at distance 0 is found, else 0. */
PAVO_EXPORT int REDAString_validateName(int *bestIndex, int *bestDistance, const char *name,
                                        const char *const *candidates, int caseMode);

/* Normalises s into destination (capacity *length characters plus the
 * terminator); *length receives the normalised length. NULL destination only
 * measures. 0 ok, -1 invalid UTF-8, -2 no room, -3 other failure. */
PAVO_EXPORT int REDAString_utf8Normalize(const char *s, char *destination, int *length,
                                         int normalizationKind);
/* Into buffer when it fits, else into a new heap string the caller frees when
 * it differs from buffer. NULL on failure. */
PAVO_EXPORT char *REDAString_utf8NormalizeI(const char *s, char *buffer, int capacity,
                                            int normalizationKind);

PAVO_END_C_DECLS
#endif
