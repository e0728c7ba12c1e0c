/* osapi/osapi_base64.h: Base64 (RFC 4648, standard alphabet, "=" padding)
 * of byte arrays. Both functions are reentrant. */
#ifndef osapi_base64_h
#define osapi_base64_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The 64 encoding characters, in order (no terminator). */
PAVO_EXPORT extern const char CA[64];
/* Value of an input byte: 0..63 for the alphabet, 0 for "=", -1 for any
 * other byte, which the decoder skips as a separator. */
PAVO_EXPORT extern const int8_t IA[256];

/* Encodes length bytes (1..0x5FFFFFFB). With lineBreaks a CR LF follows every
 * 76 characters unless the text ends there. Returns a new string of the
 * heap's string kind (free with MOXOsapiHeap_freeString), or NULL. */
PAVO_EXPORT char *MOXOsapiUtility_base64Encode(const unsigned char *bytes, unsigned int length,
                                               int lineBreaks);

/* Decodes a NUL-terminated text, skipping separators. Returns a new array of
 * the heap's array kind (free with MOXOsapiHeap_freeArray) and its length in
 * *length, or NULL with *length 0. */
PAVO_EXPORT unsigned char *MOXOsapiUtility_base64DecodeChars(int *length, const char *text);

PAVO_END_C_DECLS
#endif
