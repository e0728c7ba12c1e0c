/* xcdr/xcdr_typeCodePrint.h: one TypeCode printed as an IDL declaration or as
 * the XML type description. */
#ifndef xcdr_typeCodePrint_h
#define xcdr_typeCodePrint_h
#include "cdr/cdr_typeCode.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_CDR_TYPECODE_PRINT_IDL 0
#define MOX_CDR_TYPECODE_PRINT_XML 1

struct MOXCdrTypeCodePrintFormat {
    int32_t indent;              /* base indentation in levels */
    unsigned char printOrdinals; /* every enumerator with its value */
    int32_t kind;                /* MOX_CDR_TYPECODE_PRINT_IDL or _XML */
};

/* Prints tc into str (NULL: only measures). *size holds the capacity of str,
 * NUL included. With str NULL, or when str is too small (the call then fails),
 * *size receives the needed size; otherwise it is left unchanged. */
PAVO_EXPORT int
MOXCdrTypeCodePrint_to_string_w_format(const struct MOXCdrTypeCode *tc, char *str, uint32_t *size,
                                       const struct MOXCdrTypeCodePrintFormat *format);
/* The IDL (0) or XML (1) name of a kind; "" when there is none. */
PAVO_EXPORT const char *MOXCdrTypeCodePrint_kindToString(MOXCdrTCKind kind, int32_t formatKind);

PAVO_END_C_DECLS
#endif
