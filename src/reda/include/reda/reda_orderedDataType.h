/* reda/reda_orderedDataType.h: descriptions of keys and areas (size,
 * alignment, total order, print) and the ready-made compare, text and print
 * functions for keys made of 32-bit and 64-bit words. All are pure and safe
 * from any thread; compares return exactly -1, 0 or 1. */
#ifndef reda_orderedDataType_h
#define reda_orderedDataType_h
#include "osapi/osapi_export.h"
#include "reda/reda_string.h" /* MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL */
PAVO_BEGIN_C_DECLS

struct REDABuffer;

typedef int (*REDAOrderedDataTypeCompareFunction)(const void *left, const void *right);
/* Print convention: indentation, "%s: " with a non-NULL label, the value and a
 * line end; MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL as label prints the
 * value alone. */
typedef void (*REDAOrderedDataTypePrintFunction)(const void *value, const char *label, int indent);

struct REDAOrderedDataType {
    int size;
    int alignment; /* a power of two */
    REDAOrderedDataTypeCompareFunction compare;
    REDAOrderedDataTypePrintFunction print; /* may be NULL */
};

/* A negative size is logged and leaves the type unchanged. */
PAVO_EXPORT void REDAOrderedDataType_define(struct REDAOrderedDataType *type, int size,
                                            int alignment,
                                            REDAOrderedDataTypeCompareFunction compare,
                                            REDAOrderedDataTypePrintFunction print);
/* Sizes 4 to 24 in steps of 4 map to the unsigned-word compares; any other
 * size logs and gives REDAOrderedDataType_compareUnsupported. */
PAVO_EXPORT REDAOrderedDataTypeCompareFunction REDAOrderedDataType_defineCompareFromSize(int size);

/* Word by word from the first (most significant) word. */
PAVO_EXPORT int REDAOrderedDataType_compareUInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareDoubleUInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareTripleUInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareQuadUInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareFiveUInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareSixUInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareNineUInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareDoubleInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareTripleInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareQuadInt(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareFiveInt(const void *left, const void *right);
/* The pointer stored in the value, as an unsigned 64-bit address. */
PAVO_EXPORT int REDAOrderedDataType_comparePointer(const void *left, const void *right);
PAVO_EXPORT int REDAOrderedDataType_compareQuadPointer(const void *left, const void *right);
/* Compares the argument pointers themselves, by nullness only. */
PAVO_EXPORT int REDAOrderedDataType_comparePointerNullness(const void *left, const void *right);
/* Logs and reports equality. */
PAVO_EXPORT int REDAOrderedDataType_compareUnsupported(const void *left, const void *right);

/* "0x%08X" per word joined by ","; needs 11 bytes a word. On entry
 * buffer->length is the room, on return the length used (NUL included).
 * NULL, with nothing written, when the room is too small. */
PAVO_EXPORT char *REDAOrderedDataType_toStringInt(const void *value, struct REDABuffer *buffer);
PAVO_EXPORT char *REDAOrderedDataType_toStringDoubleInt(const void *value,
                                                        struct REDABuffer *buffer);
PAVO_EXPORT char *REDAOrderedDataType_toStringTripleInt(const void *value,
                                                        struct REDABuffer *buffer);
PAVO_EXPORT char *REDAOrderedDataType_toStringQuadInt(const void *value, struct REDABuffer *buffer);
PAVO_EXPORT char *REDAOrderedDataType_toStringFiveInt(const void *value, struct REDABuffer *buffer);
PAVO_EXPORT char *REDAOrderedDataType_toStringNineInt(const void *value, struct REDABuffer *buffer);

PAVO_EXPORT void REDAOrderedDataType_printInt(const void *value, const char *label, int indent);
PAVO_EXPORT void REDAOrderedDataType_printLongLong(const void *value, const char *label,
                                                   int indent);
PAVO_EXPORT void REDAOrderedDataType_printDoubleInt(const void *value, const char *label,
                                                    int indent);
PAVO_EXPORT void REDAOrderedDataType_printTripleInt(const void *value, const char *label,
                                                    int indent);
PAVO_EXPORT void REDAOrderedDataType_printQuadInt(const void *value, const char *label, int indent);
PAVO_EXPORT void REDAOrderedDataType_printFiveInt(const void *value, const char *label, int indent);
PAVO_EXPORT void REDAOrderedDataType_printNineInt(const void *value, const char *label, int indent);
/* The pointer's 8 bytes as two words, the lower address first. */
PAVO_EXPORT void REDAOrderedDataType_printPointer(const void *value, const char *label, int indent);

/* The array must be sorted ascending by compare; NULL when the key is absent. */
PAVO_EXPORT void *REDAOrderedDataType_binarySearch(const void *key, const void *array, int count,
                                                   int elementSize,
                                                   REDAOrderedDataTypeCompareFunction compare);

PAVO_END_C_DECLS
#endif
