/* cdr/cdr_string.h: narrow and wide CDR strings, their arrays and sequences,
 * sizes, and the helpers that allocate string members of samples on the heap
 * or inside an inline memory region. maxLength counts the terminator. A kind
 * argument of 1 means wide strings, any other value narrow strings. All
 * return 1 on success and 0 on failure unless stated. */
#ifndef cdr_string_h
#define cdr_string_h
#include "cdr/cdr_stream.h"
PAVO_BEGIN_C_DECLS

struct REDAInlineMemory;

/* Since only 1 selects wide strings, a general truth value will not do for kind: 2 or -1 is
   handled as narrow. */
#define MOX_CDR_STRING_KIND_WIDE 1

/* ---- narrow strings ---- */

/* NULL is written as the length 0. */
PAVO_EXPORT int MOXCdrStream_serializeString(struct MOXCdrStream *stream, const char *string,
                                             uint32_t maxLength);
/* destination holds maxLength bytes; the length 0 reads as an empty string. */
PAVO_EXPORT int MOXCdrStream_deserializeString(struct MOXCdrStream *stream, char *destination,
                                               uint32_t maxLength);
/* With allocate, *string is freed and reallocated to the announced size. */
PAVO_EXPORT int MOXCdrStream_deserializeStringEx(struct MOXCdrStream *stream, char **string,
                                                 uint32_t maxLength, int allocate);
/* There is no buffer here, so maxLength is a limit on the string itself: 10 stands for nine
   characters and the terminator. */
PAVO_EXPORT int MOXCdrStream_skipString(struct MOXCdrStream *stream, uint32_t maxLength);
/* The length is reported through a pointer because the return value is already taken by the
   success flag. */
PAVO_EXPORT int MOXCdrStream_skipStringAndGetLength(struct MOXCdrStream *stream, uint32_t maxLength,
                                                    uint32_t *length);
/* The destination stream comes first. Both parameters have the same type, so swapped arguments
   still compile and would copy in the wrong direction. */
PAVO_EXPORT int MOXCdrStream_serializeStringFromStream(struct MOXCdrStream *dst,
                                                       struct MOXCdrStream *src,
                                                       uint32_t maxLength);
/* The int is the only result, so a 0 does not tell the caller whether the strings differ or one of
   them could not be read. */
PAVO_EXPORT int MOXCdrStream_equalStringFromStream(struct MOXCdrStream *stream1,
                                                   struct MOXCdrStream *stream2,
                                                   uint32_t maxLength);

/* ---- wide strings ---- */

PAVO_EXPORT int MOXCdrStream_serializeWstring(struct MOXCdrStream *stream,
                                              const MOXCdrWchar *string, uint32_t maxLength);
/* Refuses a string whose last unit is not 0; the length 0 reads as empty. */
PAVO_EXPORT int MOXCdrStream_deserializeWstring(struct MOXCdrStream *stream,
                                                MOXCdrWchar *destination, uint32_t maxLength);
/* Takes the address of the pointer because allocate may replace the buffer. Read *string again
   after the call; a copy of the old pointer taken beforehand may be stale. */
PAVO_EXPORT int MOXCdrStream_deserializeWstringEx(struct MOXCdrStream *stream, MOXCdrWchar **string,
                                                  uint32_t maxLength, int allocate);
/* The limit counts wide characters, not bytes, and includes the terminator. */
PAVO_EXPORT int MOXCdrStream_skipWstring(struct MOXCdrStream *stream, uint32_t maxLength);
/* length receives the character count x 4. */
PAVO_EXPORT int MOXCdrStream_skipWstringAndGetLength(struct MOXCdrStream *stream, uint32_t *length);
/* As with the narrow form, dst comes before src and the compiler cannot detect a swap. */
PAVO_EXPORT int MOXCdrStream_serializeWstringFromStream(struct MOXCdrStream *dst,
                                                        struct MOXCdrStream *src,
                                                        uint32_t maxLength);
PAVO_EXPORT int MOXCdrStream_equalWstringFromStream(struct MOXCdrStream *stream1,
                                                    struct MOXCdrStream *stream2,
                                                    uint32_t maxLength);
/* 1 when the next wide string is empty; the stream does not move. */
PAVO_EXPORT int MOXCdrStream_equalZeroWstring(struct MOXCdrStream *stream);

/* ---- arrays and sequences of strings ---- */

PAVO_EXPORT int MOXCdrStream_serializeStringArray(struct MOXCdrStream *stream,
                                                  const void *const *strings, uint32_t count,
                                                  uint32_t maxLength, int kind);
/* Has one more level of indirection than the plain array form: element i is the address of a
   string pointer, not the string. This suits string pointers that lie scattered, for example
   inside separate samples, and need not be gathered into one array first. */
PAVO_EXPORT int MOXCdrStream_serializeStringPointerArray(struct MOXCdrStream *stream,
                                                         const void *const *const *stringPointers,
                                                         uint32_t count, uint32_t maxLength,
                                                         int kind);
/* The elements are void pointers for both kinds, so kind alone tells how the memory behind them is
   read and written. A wrong kind is not caught by the compiler. */
PAVO_EXPORT int MOXCdrStream_deserializeStringArrayEx(struct MOXCdrStream *stream, void **strings,
                                                      uint32_t count, uint32_t maxLength, int kind,
                                                      int allocate);
/* Has no allocate argument. Slots prepared by MOXCdrType_initStringArray with the same count,
   maxLength and kind provide buffers of the expected size. */
PAVO_EXPORT int MOXCdrStream_deserializeStringArray(struct MOXCdrStream *stream, void **strings,
                                                    uint32_t count, uint32_t maxLength, int kind);
/* The pointer table itself is const, but the string pointers it leads to are not, so an allocated
   buffer can be stored in the sample's own pointer through *stringPointers[i]. */
PAVO_EXPORT int MOXCdrStream_deserializeStringPointerArrayEx(struct MOXCdrStream *stream,
                                                             void **const *stringPointers,
                                                             uint32_t count, uint32_t maxLength,
                                                             int kind, int allocate);
PAVO_EXPORT int MOXCdrStream_deserializeStringPointerArray(struct MOXCdrStream *stream,
                                                           void **const *stringPointers,
                                                           uint32_t count, uint32_t maxLength,
                                                           int kind);
PAVO_EXPORT int MOXCdrStream_skipStringArray(struct MOXCdrStream *stream, uint32_t count,
                                             uint32_t maxLength, int kind);
/* Gives one total for the whole array; the lengths of the single strings are not handed back. */
PAVO_EXPORT int MOXCdrStream_skipStringArrayAndGetLength(struct MOXCdrStream *stream,
                                                         uint32_t count, uint32_t maxLength,
                                                         int kind, uint32_t *total);
/* Two limits apply: maximum concerns the number of strings, maxLength the characters in each. They
   are neighbouring uint32_t arguments, so an exchange compiles silently. CDR puts a 4-byte element
   count before the strings, which an array does not have, so an empty sequence still takes up
   space. */
PAVO_EXPORT int MOXCdrStream_serializeStringSequence(struct MOXCdrStream *stream,
                                                     const void *const *strings, uint32_t length,
                                                     uint32_t maximum, uint32_t maxLength,
                                                     int kind);
PAVO_EXPORT int MOXCdrStream_serializeStringPointerSequence(
    struct MOXCdrStream *stream, const void *const *const *stringPointers, uint32_t length,
    uint32_t maximum, uint32_t maxLength, int kind);
/* The number of strings is known only once the stream has been read, so the table needs room for
   maximum pointers. With a maximum of 8 and 3 strings received, *lengthOut is 3 and slots 0 to 2
   hold the received data. */
PAVO_EXPORT int MOXCdrStream_deserializeStringSequenceEx(struct MOXCdrStream *stream,
                                                         void **strings, uint32_t *lengthOut,
                                                         uint32_t maximum, uint32_t maxLength,
                                                         int kind, int allocate);
PAVO_EXPORT int MOXCdrStream_deserializeStringSequence(struct MOXCdrStream *stream, void **strings,
                                                       uint32_t *lengthOut, uint32_t maximum,
                                                       uint32_t maxLength, int kind);
PAVO_EXPORT int MOXCdrStream_deserializeStringPointerSequenceEx(
    struct MOXCdrStream *stream, void **const *stringPointers, uint32_t *lengthOut,
    uint32_t maximum, uint32_t maxLength, int kind, int allocate);
PAVO_EXPORT int MOXCdrStream_deserializeStringPointerSequence(struct MOXCdrStream *stream,
                                                              void **const *stringPointers,
                                                              uint32_t *lengthOut, uint32_t maximum,
                                                              uint32_t maxLength, int kind);
/* The element count comes from the stream and is returned in *lengthOut, so the caller need not
   know it beforehand. */
PAVO_EXPORT int MOXCdrStream_skipStringSequence(struct MOXCdrStream *stream, uint32_t *lengthOut,
                                                uint32_t maxLength, int kind);
PAVO_EXPORT int MOXCdrStream_skipStringSequenceAndGetLength(struct MOXCdrStream *stream,
                                                            uint32_t *lengthOut, uint32_t maxLength,
                                                            int kind, uint32_t *total);

/* ---- sizes (currentAlignment: the offset from the alignment base) ---- */

PAVO_EXPORT uint32_t MOXCdrType_getStringArraySerializedSize(uint32_t currentAlignment,
                                                             uint32_t count,
                                                             const void *const *strings, int kind);
/* The size functions return a byte count, not a success flag. The offset matters because CDR
   aligns the 4-byte length of a string to 4: a narrow "ab" takes 4 + 3 = 7 bytes at offset 0, but
   2 bytes of padding more at offset 2. */
PAVO_EXPORT uint32_t MOXCdrType_getStringPointerArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, const void *const *const *stringPointers, int kind);
/* Depends on the actual contents. In CDR the narrow strings "ab" and "c" at offset 0 take 4 bytes
   for the count, 7 for "ab", 1 of padding and 6 for "c", 18 in all. */
PAVO_EXPORT uint32_t MOXCdrStream_getStringSequenceSerializedSize(uint32_t currentAlignment,
                                                                  const void *const *strings,
                                                                  uint32_t length, int kind);
PAVO_EXPORT uint32_t MOXCdrStream_getStringPointerSequenceSerializedSize(
    uint32_t currentAlignment, const void *const *const *stringPointers, uint32_t length, int kind);
/* Maximum sizes; a size beyond 32 bits is reported as 0xFFFFFFFF. */
PAVO_EXPORT uint32_t MOXCdrType_getStringArrayMaxSizeSerialized(uint32_t currentAlignment,
                                                                uint32_t count, uint32_t maxLength,
                                                                int kind);
/* Works from the limits, not from strings. For narrow strings at offset 0 with maximum 2 and
   maxLength 3, CDR needs 4 + 7 + 1 + 7 = 19 bytes. One million strings of 5000 bytes exceed 32
   bits and give 0xFFFFFFFF; test for that value before adding to the result, or the sum wraps
   round. */
PAVO_EXPORT uint32_t MOXCdrType_getStringSequenceMaxSizeSerialized(uint32_t currentAlignment,
                                                                   uint32_t maximum,
                                                                   uint32_t maxLength, int kind);

/* ---- string members of samples ---- */

/* Allocates count zero-filled strings of maxLength bytes (units for wide). */
PAVO_EXPORT int MOXCdrType_initStringArray(void **strings, uint32_t count, uint32_t maxLength,
                                           int kind);
/* Needs the count and kind used at initialisation, as the void pointers carry neither. The table
   is passed by value, so the caller's own variable for it stays unchanged. */
PAVO_EXPORT int MOXCdrType_finalizeStringArray(void **strings, uint32_t count, int kind);
/* Strings placed in an inline region are not heap blocks of their own. Do not hand them to a
   deserialize call with allocate set, because that frees the old pointer. */
PAVO_EXPORT int MOXCdrType_initStringArrayWMemoryManager(void **strings,
                                                         struct REDAInlineMemory **region,
                                                         uint32_t count, uint32_t maxLength,
                                                         int kind);
PAVO_EXPORT int MOXCdrType_finalizeStringArrayWMemoryManager(void **strings, uint32_t count,
                                                             int kind);
/* maxLength includes the terminator, so copying "hello" takes a maxLength of at least 6. The
   destination is a pointer to a pointer so that a new buffer can be stored in the sample. */
PAVO_EXPORT int MOXCdrType_copyStringExWMemoryManager(char **destination,
                                                      struct REDAInlineMemory **region,
                                                      const char *source, uint32_t maxLength,
                                                      int reallocate);
/* Here maxLength counts MOXCdrWchar units; a buffer supplied by the caller must be sized as
   maxLength times sizeof(MOXCdrWchar). */
PAVO_EXPORT int MOXCdrType_copyWstringExWMemoryManager(MOXCdrWchar **destination,
                                                       struct REDAInlineMemory **region,
                                                       const MOXCdrWchar *source,
                                                       uint32_t maxLength, int reallocate);
/* Both tables are parallel and hold count entries. One kind describes sources and destinations
   alike, so this is no conversion between narrow and wide. */
PAVO_EXPORT int MOXCdrType_copyStringArrayExWMemoryManager(void **destinations,
                                                           struct REDAInlineMemory **region,
                                                           const void *const *sources,
                                                           uint32_t count, uint32_t maxLength,
                                                           int kind, int reallocate);

PAVO_END_C_DECLS
#endif
