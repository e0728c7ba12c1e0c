/* osapi/osapi_utility.h: byte order, bounded strings, UTF-8/UTF-16, bounded
 * formatting and number parsing. Every function is stateless and reentrant and
 * none allocates.
 *
 * A bounded destination is given by max, the longest string it can hold: the
 * buffer has max + 1 bytes. A bounded copy returns the destination, or NULL
 * when the text did not fit; the destination then holds the truncated text,
 * terminated at index max. Boolean results are 1 (true) and 0 (false). */
#ifndef osapi_utility_h
#define osapi_utility_h
#include "osapi/osapi_export.h"
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Byte order and pointers. */
PAVO_EXPORT uint16_t MOXOsapiUtility_ntohs(uint16_t value);
PAVO_EXPORT uint16_t MOXOsapiUtility_htons(uint16_t value);
PAVO_EXPORT uint32_t MOXOsapiUtility_ntohl(uint32_t value);
PAVO_EXPORT uint32_t MOXOsapiUtility_htonl(uint32_t value);
/* destination[i] = source[length - 1 - i]; destination may equal source. */
PAVO_EXPORT void MOXOsapiUtility_hostToNetworkByteOrder(void *destination, const void *source,
                                                        uint32_t length);
PAVO_EXPORT int MOXOsapiUtility_isNativeLittleEndian(void);
/* The int in the low 32 bits, zeros above. */
PAVO_EXPORT void *MOXOsapiUtility_intToPointer(int32_t value);
PAVO_EXPORT uintptr_t MOXOsapiUtility_pointerToInt(const void *pointer);

/* Bounded copy and concatenation. strcat logs its failures; strncat never
 * logs. Both fail when the destination has no terminator in its first max + 1
 * bytes. */
PAVO_EXPORT char *MOXOsapiUtility_strcpy(char *destination, unsigned int max, const char *source);
/* Copies at most n characters; fails only when more than max would be copied. */
PAVO_EXPORT char *MOXOsapiUtility_strncpy(char *destination, unsigned int max, const char *source,
                                          unsigned int n);
PAVO_EXPORT char *MOXOsapiUtility_strcat(char *destination, unsigned int max, const char *source);
PAVO_EXPORT char *MOXOsapiUtility_strncat(char *destination, unsigned int max, const char *source,
                                          unsigned int n);

/* Whitespace is the characters 9 to 13 and the blank. */
PAVO_EXPORT char *MOXOsapiUtility_strTrimStart(const char *string);
/* First character not in the set; the string itself when either is NULL. */
PAVO_EXPORT char *MOXOsapiUtility_strTrimStartEx(const char *string, const char *set);
/* Cuts trailing whitespace in place; returns the first non-whitespace. */
PAVO_EXPORT char *MOXOsapiUtility_strTrim(char *string);
/* Re-entrant tokenizer: a NULL string continues from *continuation. Quote
 * characters toggle a quoted state in which delimiters do not split; a
 * delimiter right after an escape character does not split either. Quote and
 * escape characters stay in the token. The string is modified in place. */
PAVO_EXPORT char *MOXOsapiUtility_strTokenEx(char *string, const char *delimiters,
                                             const char *quotes, const char *escapes,
                                             char **continuation);
PAVO_EXPORT char *MOXOsapiUtility_strToken(char *string, const char *delimiters,
                                           char **continuation);
/* *length = length of the first token; returns the text behind the first
 * delimiter, or NULL when there is none. */
PAVO_EXPORT const char *MOXOsapiUtility_strGetToken(int *length, const char *string,
                                                    char delimiter);
/* Empty tokens between delimiters count; a trailing delimiter adds none. */
PAVO_EXPORT int MOXOsapiUtility_strGetTokenCount(const char *string, char delimiter);
/* Replaces every occurrence in place. The replacement must not be longer than
 * the pattern: a longer one returns NULL and leaves the text as it was. With
 * a NULL or empty replacement the result starts behind leading occurrences. */
PAVO_EXPORT char *MOXOsapiUtility_strReplaceString(char *string, const char *pattern,
                                                   const char *replacement);
PAVO_EXPORT char *MOXOsapiUtility_strrstr(const char *string, const char *pattern);
/* Every string followed by the delimiter, then a terminator ("a,b," for a and
 * b); the buffer needs max + 1 bytes. 0 (logged) when the strings do not fit. */
PAVO_EXPORT int MOXOsapiUtility_stringArrayToDelimitedString(char *buffer, unsigned int max,
                                                             char delimiter,
                                                             const char *const *strings, int count);
PAVO_EXPORT size_t MOXOsapiUtility_strlenFnc(const char *string);
/* The platform's text for an error number; buffer may serve as scratch. */
PAVO_EXPORT const char *MOXOsapiUtility_getErrorString(char *buffer, int size, int errorNumber);

/* UTF-8 (RFC 3629 well-formed sequences only) and UTF-16. */
/* Length 1 to 4 of the sequence at bytes, or -1. A NUL is a one-byte sequence. */
PAVO_EXPORT int MOXOsapiUtility_stringUtf8ValidateChar(const char *bytes);
PAVO_EXPORT int MOXOsapiUtility_stringUtf8ValidateString(const char *string);
PAVO_EXPORT int MOXOsapiUtility_stringUtf8ToCodepoint(uint32_t *codepoint, const char *bytes);
/* Bytes written, or needed with a NULL buffer; -k when the buffer is shorter
 * than the k bytes needed (nothing written); -5 for a surrogate or a code point
 * above 0x10FFFF. */
PAVO_EXPORT int MOXOsapiUtility_stringUtf8FromCodepoint(char *buffer, int length,
                                                        uint32_t codepoint);
PAVO_EXPORT int MOXOsapiUtility_stringUtf16ToSurrogatePair(uint16_t *high, uint16_t *low,
                                                           uint32_t codepoint);
PAVO_EXPORT int MOXOsapiUtility_stringUtf16FromSurrogatePair(uint32_t *codepoint, uint16_t high,
                                                             uint16_t low);
/* Basic Multilingual Plane only. Units written without the terminator (or
 * needed, with a NULL output); -1 no room, -2 invalid UTF-8, -3 a code point
 * above 0xFFFF. A negative capacity means 0x7FFFFFFF. */
PAVO_EXPORT int MOXOsapiUtility_stringUtf8ToUtf16(uint16_t *output, int capacity, const char *text);
/* Bytes written without the terminator; -1 no room, -2 a surrogate unit
 * (pairs are not combined). A negative capacity means 0x7FFFFFFF. */
PAVO_EXPORT int MOXOsapiUtility_stringUtf16ToUtf8(char *output, int capacity, const uint16_t *units,
                                                  unsigned int count);

/* Bounded formatting: the length written, or -1 when the text was truncated
 * (it is then terminated) or formatting failed. With a NULL buffer: the length
 * the text would have. */
PAVO_EXPORT int MOXOsapiUtility_snprintf(char *buffer, size_t size, const char *format, ...)
    PAVO_PRINTF_LIKE(3, 4);
PAVO_EXPORT int MOXOsapiUtility_vsnprintf(char *buffer, size_t size, const char *format,
                                          va_list args) PAVO_PRINTF_LIKE(3, 0);
PAVO_EXPORT int MOXOsapiUtility_snprintfAdv(char *buffer, size_t size, int unused,
                                            const char *format, ...) PAVO_PRINTF_LIKE(4, 5);
PAVO_EXPORT int MOXOsapiUtility_vsnprintfAdv(char *buffer, size_t size, int unused,
                                             const char *format, va_list args)
    PAVO_PRINTF_LIKE(4, 0);
/* 17: the decimal precision that prints a double exactly. */
PAVO_EXPORT int MOXOsapiUtility_get_double_precision(void);

/* Parsing. Out-parameters are written only on success, except by strtoull. */
/* Fails on no digits, errno or a value outside int32; trailing text is fine. */
PAVO_EXPORT int MOXOsapiUtility_strtolWithBase(const char *string, char **end, int32_t *value,
                                               int base);
PAVO_EXPORT int MOXOsapiUtility_strtol(const char *string, int32_t *value);
PAVO_EXPORT int MOXOsapiUtility_strtoulWithBase(const char *string, char **end, uint32_t *value,
                                                int base);
PAVO_EXPORT int MOXOsapiUtility_strtoul(const char *string, uint32_t *value);
PAVO_EXPORT int MOXOsapiUtility_strtoll(const char *string, int64_t *value);
/* The number must be followed by the separator, or end when it is 0. */
PAVO_EXPORT int MOXOsapiUtility_strtollWithEndSeparator(const char *string, int64_t *value,
                                                        char separator);
/* Stores the value even when nothing was parsed; true when something was. */
PAVO_EXPORT int MOXOsapiUtility_strtoull(const char *string, uint64_t *value, int base);
PAVO_EXPORT int MOXOsapiUtility_strtod(const char *string, double *value);
/* Hexadecimal; a value of 0 fails. */
PAVO_EXPORT int MOXOsapiUtility_strtoptr(const char *string, void **value);
/* Two hex digits a byte, stopping at the first pair that is not, at the end,
 * before a single trailing character or after max bytes; 1 unless the text is
 * NULL, with *count the bytes stored. */
PAVO_EXPORT int MOXOsapiUtility_parseHexString(const char *text, unsigned char *bytes,
                                               unsigned int max, unsigned int *count);

PAVO_END_C_DECLS
#endif
