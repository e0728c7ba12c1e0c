/* xml/xml_saveContext.h: the writing context of XML and text output. Text goes
 * to a stream, into a caller buffer, or is only measured. */
#ifndef xml_saveContext_h
#define xml_saveContext_h
#include "osapi/osapi_export.h"
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
PAVO_BEGIN_C_DECLS

/* length counts every character produced, also those that did not fit the
 * buffer; it is 0xFFFFFFFF after an overflow. error, once set by a failed
 * write, stays set. */
struct MOXXMLSaveContext {
    FILE *file;
    char *buffer;
    uint32_t bufferSize;
    uint32_t length;
    int32_t depth;
    uint32_t error;
};

/* Sets every field to 0 or NULL. Returns 1. */
PAVO_EXPORT int MOXXMLSaveContext_initialize(struct MOXXMLSaveContext *context);
/* The context owns nothing: returns 1. */
PAVO_EXPORT int MOXXMLSaveContext_finalize(struct MOXXMLSaveContext *context);

/* Appends formatted text. Returns the characters the format produced, a
 * negative value when formatting or writing failed (error is then set), or 0
 * when nothing was done (the length had overflowed). */
PAVO_EXPORT int MOXXMLSaveContext_freeform(struct MOXXMLSaveContext *context, const char *format,
                                           ...) __attribute__((format(printf, 2, 3)));

/* MOXXMLSaveContext_freeform with an argument list. */
PAVO_EXPORT int MOXXMLSaveContext_freeform_v(struct MOXXMLSaveContext *context, const char *format,
                                             va_list args) __attribute__((format(printf, 2, 0)));

/* Writes depth x 4 blanks when depth is above 0. Returns the blanks produced
 * (0 for a depth of 0 or less), or a negative value when writing failed. */
PAVO_EXPORT int MOXXMLSaveContext_indent(struct MOXXMLSaveContext *context);

PAVO_END_C_DECLS
#endif
