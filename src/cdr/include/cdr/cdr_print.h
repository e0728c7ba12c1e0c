/* cdr/cdr_print.h: diagnostic printing of sample values, one value, array or
 * heading per call, as indented text. Every fragment goes to the log core's
 * delivery function without a header and without a module-mask guard: a print
 * always produces its text. A caller composes a sample by calling the printers
 * in member order with a growing indentation (three blanks per level). Value
 * and name pointers may be NULL: a NULL value prints "NULL". The printers keep
 * no state; fragments from different threads may interleave. */
#ifndef cdr_print_h
#define cdr_print_h
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* A value printer of the plain shape, for the array printers. */
typedef void (*MOXCdrTypePrintFunction)(const void *value, const char *name, int indent);
/* MOXCdrType_printVariableSizedInteger's shape: the element size last. */
typedef void (*MOXCdrTypePrintVariableSizedFunction)(const void *value, const char *name,
                                                     int indent, uint32_t length);

/* ---- headings ---- */

PAVO_EXPORT void MOXCdrType_printIndent(int level);
/* Indentation, "name: ", and "NULL\n" for a NULL value; returns value. */
PAVO_EXPORT const void *MOXCdrType_printPrimitivePreamble(const void *value, const char *name,
                                                          int indent);
/* The heading line "name:" of an aggregate, and "NULL" one level deeper for
 * a NULL value; returns value. */
PAVO_EXPORT const void *MOXCdrType_printPreamble(const void *value, const char *name, int indent);

/* ---- values: the plain form ends the line; Ext only when lineEnd is set ---- */

#define MOX_CDR_DECLARE_PRINT(Name)                                                                \
    PAVO_EXPORT void MOXCdrType_print##Name(const void *value, const char *name, int indent);      \
    PAVO_EXPORT void MOXCdrType_print##Name##Ext(const void *value, const char *name, int indent,  \
                                                 int lineEnd)

MOX_CDR_DECLARE_PRINT(Wchar);
MOX_CDR_DECLARE_PRINT(Octet);
MOX_CDR_DECLARE_PRINT(Short);
MOX_CDR_DECLARE_PRINT(UnsignedShort);
MOX_CDR_DECLARE_PRINT(Long);
MOX_CDR_DECLARE_PRINT(UnsignedLong);
MOX_CDR_DECLARE_PRINT(Enum);
MOX_CDR_DECLARE_PRINT(LongLong);
MOX_CDR_DECLARE_PRINT(UnsignedLongLong);
MOX_CDR_DECLARE_PRINT(Float);
MOX_CDR_DECLARE_PRINT(Double);
MOX_CDR_DECLARE_PRINT(Boolean);
/* value is the string itself (char *). */
MOX_CDR_DECLARE_PRINT(String);

/* Char and wide string have a buffer form as well: with outLength given the
 * value text goes into buffer (at most bufferSize bytes, NUL included; a NULL
 * buffer only measures) and *outLength receives its full length, while the
 * preamble and the line end still go to the log. With outLength NULL they
 * print like their siblings. */
PAVO_EXPORT void MOXCdrType_printChar(const void *value, const char *name, int indent);
PAVO_EXPORT void MOXCdrType_printCharExt(const void *value, const char *name, int indent,
                                         int lineEnd, char *buffer, uint32_t bufferSize,
                                         uint32_t *outLength);
/* value is the string of 16-bit units itself. */
PAVO_EXPORT void MOXCdrType_printWstring(const void *value, const char *name, int indent);
PAVO_EXPORT void MOXCdrType_printWstringExt(const void *value, const char *name, int indent,
                                            int lineEnd, char *buffer, uint32_t bufferSize,
                                            uint32_t *outLength);

/* No Ext form: these always end the line. */
PAVO_EXPORT void MOXCdrType_printUInt8(const void *value, const char *name, int indent);
PAVO_EXPORT void MOXCdrType_printInt8(const void *value, const char *name, int indent);
/* 16 bytes in memory order. */
PAVO_EXPORT void MOXCdrType_printLongDouble(const void *value, const char *name, int indent);
/* A MOXNtpTime. */
PAVO_EXPORT void MOXCdrType_printNtpTime(const void *value, const char *name, int indent);
/* sizeCode 4: 16-bit units, anything else 32-bit units. */
PAVO_EXPORT void MOXCdrType_printCORBAWChar(const void *value, const char *name, int indent,
                                            int sizeCode);
PAVO_EXPORT void MOXCdrType_printCORBAWstring(const void *value, uint32_t count, const char *name,
                                              int indent, int sizeCode);
PAVO_EXPORT void MOXCdrType_printVariableSizedInteger(const void *value, const char *name,
                                                      int indent, uint32_t length);
/* The low bitCount bits (1 to 32) of a 32-bit word, most significant first. */
PAVO_EXPORT void MOXCdrType_printBits(const void *value, const char *name, int indent,
                                      int bitCount);
PAVO_EXPORT void MOXCdrType_printUnsignedBits(const void *value, const char *name, int indent,
                                              int bitCount);
/* The word in hexadecimal and its 32 bits in groups of eight. */
PAVO_EXPORT void MOXCdrType_printUnsignedLongAsMask(const void *value, const char *name,
                                                    int indent);
PAVO_EXPORT void MOXCdrType_printUnsignedLongAsBits(uint32_t value);

/* ---- arrays: a heading, then elements "name[i]" one level deeper ---- */

/* count elements of elementSize bytes each. */
PAVO_EXPORT void MOXCdrType_printArray(const void *array, uint32_t count, uint32_t elementSize,
                                       MOXCdrTypePrintFunction printElement, const char *name,
                                       int indent);
PAVO_EXPORT void
MOXCdrType_printVariableSizedIntegerArray(const void *array, uint32_t count, uint32_t elementSize,
                                          MOXCdrTypePrintVariableSizedFunction printElement,
                                          const char *name, int indent);
/* count element pointers; a NULL one prints "NULL". */
PAVO_EXPORT void MOXCdrType_printPointerArray(const void *array, uint32_t count,
                                              MOXCdrTypePrintFunction printElement,
                                              const char *name, int indent);
/* count string pointers; stringKind 1 for wide strings. */
PAVO_EXPORT void MOXCdrType_printStringArray(const void *array, uint32_t count, const char *name,
                                             int indent, int stringKind);
/* count pointers to string pointers. */
PAVO_EXPORT void MOXCdrType_printStringPointerArray(const void *array, uint32_t count,
                                                    const char *name, int indent, int stringKind);

PAVO_END_C_DECLS
#endif
