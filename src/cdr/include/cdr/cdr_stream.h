/* cdr/cdr_stream.h: the CDR stream, a cursor over a caller-owned byte buffer.
 * The stream never allocates or frees its buffer. Every operation returns 1 on
 * success and 0 on failure unless stated; a failed operation leaves the
 * position where the failing step left it and the caller gives up the whole
 * sample or message. Reading and writing never pass buffer + bufferLength.
 * A stream belongs to one thread; nothing here locks. */
#ifndef cdr_stream_h
#define cdr_stream_h
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDABuffer;
struct REDABufferManager;

typedef uint16_t MOXCdrWchar;

/* Primitive kinds of the array and sequence operations. */
typedef int MOXCdrPrimitiveKind;
#define MOX_CDR_CHAR_TYPE 0
#define MOX_CDR_WCHAR_TYPE 1
#define MOX_CDR_OCTET_TYPE 2
#define MOX_CDR_SHORT_TYPE 3
#define MOX_CDR_UNSIGNED_SHORT_TYPE 4
#define MOX_CDR_LONG_TYPE 5
#define MOX_CDR_UNSIGNED_LONG_TYPE 6
#define MOX_CDR_LONG_LONG_TYPE 7
#define MOX_CDR_UNSIGNED_LONG_LONG_TYPE 8
#define MOX_CDR_FLOAT_TYPE 9
#define MOX_CDR_DOUBLE_TYPE 10
#define MOX_CDR_LONG_DOUBLE_TYPE 11
#define MOX_CDR_BOOLEAN_TYPE 12
#define MOX_CDR_ENUM_TYPE 13

/* Byte orders as the endian fields hold them. */
#define MOX_CDR_BIG_ENDIAN 0
#define MOX_CDR_LITTLE_ENDIAN 1

struct MOXCdrStream {
    /* Lowest address any operation may touch; moved forward while the stream
     * is narrowed to one parameter. */
    char *buffer;
    /* Every alignment is counted from here. */
    char *alignBase;
    /* Previous alignment base, kept by operations that move it without a
     * saved-state record. */
    char *savedAlignBase;
    /* Usable bytes counted from buffer. */
    uint32_t bufferLength;
    char *currentPosition;
    int32_t needByteSwap;
    unsigned char endian;
    unsigned char nativeEndian;
    uint16_t encapsulationKind;
    uint16_t encapsulationOptions;
    /* Nonzero: padding skipped by alignment is written as zeros. */
    int32_t zeroOnAlign;
    /* Encoding state of the encoders of upper layers; cleared by setBuffer. */
    uint32_t encodingState1;
    uint32_t encodingState2;
    uint32_t parameterListBegun;
    uint64_t writerHistoryState;
    uint32_t noSentinel;
    uint32_t extendedParameterHeaders;
    uint32_t encodingState7;
    void *userContext;
    /* 1 after MOXCdrStream_uncompress switched to an uncompressed copy. */
    int32_t payloadUncompressed;
};

/* The outer state a parameter or member header saves before it narrows the
 * stream to one value, restored by its closing call. */
struct MOXXCdrStreamState {
    char *buffer;
    char *alignBase;
    uint32_t bufferLength;
};

/* ---- life cycle, buffer and positions ---- */

/* Allocates and initializes a stream (no buffer attached); NULL when out of memory. */
PAVO_EXPORT struct MOXCdrStream *MOXCdrStream_new(void);
/* Clears and frees a stream, never its buffer; NULL is ignored. */
PAVO_EXPORT void MOXCdrStream_delete(struct MOXCdrStream *stream);
/* Sets the defaults; leaves the buffer fields alone. */
PAVO_EXPORT void MOXCdrStream_init(struct MOXCdrStream *stream);
/* Attaches a caller-owned buffer and clears the encoding state. */
PAVO_EXPORT void MOXCdrStream_setBuffer(struct MOXCdrStream *stream, char *bytes, uint32_t length);
PAVO_EXPORT void MOXCdrStream_resetPosition(struct MOXCdrStream *stream);
PAVO_EXPORT void MOXCdrStream_clearAndReset(struct MOXCdrStream *stream);
PAVO_EXPORT int MOXCdrStream_setCurrentPositionOffset(struct MOXCdrStream *stream, int32_t offset);
PAVO_EXPORT int MOXCdrStream_incrementCurrentPosition(struct MOXCdrStream *stream, int32_t count);

/* alignment is 1, 2, 4 or 8, counted from alignBase. */
PAVO_EXPORT int MOXCdrStream_align(struct MOXCdrStream *stream, int32_t alignment);
PAVO_EXPORT int MOXCdrStream_align_ex(struct MOXCdrStream *stream, int32_t alignment, int zeroFill);

/* ---- single values: align, room check, byte-swap rule, advance ---- */
#define MOX_CDR_DECLARE_VALUE_OPS(Name, Type)                                                      \
    PAVO_EXPORT int MOXCdrStream_serialize##Name(struct MOXCdrStream *stream, const Type *value);  \
    PAVO_EXPORT int MOXCdrStream_deserialize##Name(struct MOXCdrStream *stream, Type *value);      \
    PAVO_EXPORT void MOXCdrStream_serialize##Name##Fast(struct MOXCdrStream *stream,               \
                                                        const Type *value);                        \
    PAVO_EXPORT void MOXCdrStream_deserialize##Name##Fast(struct MOXCdrStream *stream, Type *value)

MOX_CDR_DECLARE_VALUE_OPS(Char, char);
MOX_CDR_DECLARE_VALUE_OPS(Octet, unsigned char);
MOX_CDR_DECLARE_VALUE_OPS(Boolean, unsigned char);
MOX_CDR_DECLARE_VALUE_OPS(Short, int16_t);
MOX_CDR_DECLARE_VALUE_OPS(UnsignedShort, uint16_t);
MOX_CDR_DECLARE_VALUE_OPS(Long, int32_t);
MOX_CDR_DECLARE_VALUE_OPS(UnsignedLong, uint32_t);
MOX_CDR_DECLARE_VALUE_OPS(Enum, int32_t);
MOX_CDR_DECLARE_VALUE_OPS(Float, float);
MOX_CDR_DECLARE_VALUE_OPS(LongLong, int64_t);
MOX_CDR_DECLARE_VALUE_OPS(UnsignedLongLong, uint64_t);
MOX_CDR_DECLARE_VALUE_OPS(Double, double);
/* A long double is 16 bytes in memory and on the wire, aligned to 8. */
MOX_CDR_DECLARE_VALUE_OPS(LongDouble, long double);
/* A 16-bit wide character travels as a 4-byte value. */
MOX_CDR_DECLARE_VALUE_OPS(Wchar, MOXCdrWchar);

/* Wide character of the given in-memory width: memoryKind 4 (unsigned short)
 * is a 16-bit unit, any other a 32-bit unit. */
PAVO_EXPORT int MOXCdrStream_serializeCORBAWChar(struct MOXCdrStream *stream, const void *value,
                                                 MOXCdrPrimitiveKind memoryKind);
PAVO_EXPORT int MOXCdrStream_deserializeCORBAWChar(struct MOXCdrStream *stream, void *value,
                                                   MOXCdrPrimitiveKind memoryKind);
/* Units before the first zero unit: 32-bit units for memoryKind 6, else 16-bit. */
PAVO_EXPORT uint32_t MOXCdrType_getCORBAWstringLength(const void *string,
                                                      MOXCdrPrimitiveKind memoryKind);
/* Exchanges the two 32-bit halves of an 8-byte value in place. */
PAVO_EXPORT void MOXCdrStream_doubleToCrossEndian(void *eightBytes);

/* Reads the next aligned u32 and puts the position back. */
PAVO_EXPORT int MOXCdrStream_lookUnsignedLong(struct MOXCdrStream *stream, uint32_t *value);
/* The 2 bytes at the position as a big-endian u16, without moving. */
PAVO_EXPORT int MOXCdrStream_peekEncapsulationId(struct MOXCdrStream *stream, uint16_t *id);

/* Copies count bytes from src's buffer start to dst's position. */
PAVO_EXPORT int MOXCdrStream_append(struct MOXCdrStream *dst, const struct MOXCdrStream *src,
                                    int32_t count);
/* Appends everything src holds so far. */
PAVO_EXPORT int MOXCdrStream_appendFull(struct MOXCdrStream *dst, const struct MOXCdrStream *src);
/* Logs the bytes from buffer to the position as hex. */
PAVO_EXPORT void MOXCdrStream_print(const struct MOXCdrStream *stream);
PAVO_EXPORT uint16_t MOXCdrEncapsulation_getNativeCdrEncapsulationId(void);

/* ---- primitive arrays and sequences ---- */

PAVO_EXPORT int MOXCdrStream_serializePrimitiveArray(struct MOXCdrStream *stream,
                                                     const void *elements, uint32_t count,
                                                     MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_serializePrimitiveArrayFast(struct MOXCdrStream *stream,
                                                         const void *elements, uint32_t count,
                                                         MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_serializePrimitivePointerArray(struct MOXCdrStream *stream,
                                                            const void *const *elementPointers,
                                                            uint32_t count,
                                                            MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_deserializePrimitiveArray(struct MOXCdrStream *stream, void *elements,
                                                       uint32_t count, MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_deserializePrimitiveArrayFast(struct MOXCdrStream *stream,
                                                           void *elements, uint32_t count,
                                                           MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_deserializePrimitivePointerArray(struct MOXCdrStream *stream,
                                                              void *const *elementPointers,
                                                              uint32_t count,
                                                              MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_serializePrimitiveArrayFromStream(struct MOXCdrStream *dst,
                                                               struct MOXCdrStream *src,
                                                               uint32_t count,
                                                               MOXCdrPrimitiveKind kind);
/* 1 when equal; neither stream moves past the elements. */
PAVO_EXPORT int MOXCdrStream_equalPrimitiveArrayFromStream(struct MOXCdrStream *stream1,
                                                           struct MOXCdrStream *stream2,
                                                           uint32_t count,
                                                           MOXCdrPrimitiveKind kind);
/* 1 when the next count elements are all zero bytes; does not advance. */
PAVO_EXPORT int MOXCdrStream_equalZeroPrimitiveArray(struct MOXCdrStream *stream, uint32_t count,
                                                     MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_skipPrimitiveArray(struct MOXCdrStream *stream, uint32_t count,
                                                MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_skipPrimitiveArrayAndGetLength(struct MOXCdrStream *stream,
                                                            uint32_t count,
                                                            MOXCdrPrimitiveKind kind,
                                                            uint32_t *bytes);

PAVO_EXPORT int MOXCdrStream_serializePrimitiveSequence(struct MOXCdrStream *stream,
                                                        const void *elements, uint32_t length,
                                                        uint32_t maximum, MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_serializePrimitiveSequenceFast(struct MOXCdrStream *stream,
                                                            const void *elements, uint32_t length,
                                                            uint32_t maximum,
                                                            MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_serializePrimitivePointerSequence(struct MOXCdrStream *stream,
                                                               const void *const *elementPointers,
                                                               uint32_t length, uint32_t maximum,
                                                               MOXCdrPrimitiveKind kind);
/* lengthOut (may be NULL) gets the length on success, 0 on any failure. */
PAVO_EXPORT int MOXCdrStream_deserializePrimitiveSequence(struct MOXCdrStream *stream,
                                                          void *elements, uint32_t *lengthOut,
                                                          uint32_t maximum,
                                                          MOXCdrPrimitiveKind kind);
/* lengthOut gets the length read, before it is compared with maximum. */
PAVO_EXPORT int MOXCdrStream_deserializePrimitiveSequenceFast(struct MOXCdrStream *stream,
                                                              void *elements, uint32_t *lengthOut,
                                                              uint32_t maximum,
                                                              MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_deserializePrimitivePointerSequence(struct MOXCdrStream *stream,
                                                                 void *const *elementPointers,
                                                                 uint32_t *lengthOut,
                                                                 uint32_t maximum,
                                                                 MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_serializePrimitiveSequenceFromStream(struct MOXCdrStream *dst,
                                                                  struct MOXCdrStream *src,
                                                                  uint32_t *lengthOut,
                                                                  uint32_t maximum,
                                                                  MOXCdrPrimitiveKind kind);
/* Both streams are put back where they were, whatever the result. */
PAVO_EXPORT int MOXCdrStream_equalPrimitiveSequenceFromStream(struct MOXCdrStream *stream1,
                                                              struct MOXCdrStream *stream2,
                                                              uint32_t *lengthOut, uint32_t maximum,
                                                              MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_skipPrimitiveSequence(struct MOXCdrStream *stream, uint32_t *lengthOut,
                                                   MOXCdrPrimitiveKind kind);
PAVO_EXPORT int MOXCdrStream_skipPrimitiveSequenceAndGetLength(struct MOXCdrStream *stream,
                                                               uint32_t *lengthOut,
                                                               MOXCdrPrimitiveKind kind,
                                                               uint32_t *bytes);

/* Wide characters of the platform's width: a 4-byte memoryKind (wchar, long,
 * unsigned long, float, enum) means 32-bit units, any other 16-bit units. */
PAVO_EXPORT int MOXCdrStream_serializeCORBAWCharArray(struct MOXCdrStream *stream,
                                                      const void *units, uint32_t count,
                                                      MOXCdrPrimitiveKind memoryKind);
PAVO_EXPORT int MOXCdrStream_deserializeCORBAWCharArray(struct MOXCdrStream *stream, void *units,
                                                        uint32_t count,
                                                        MOXCdrPrimitiveKind memoryKind);
PAVO_EXPORT int MOXCdrStream_serializeCORBAWCharSequence(struct MOXCdrStream *stream,
                                                         const void *units, uint32_t length,
                                                         uint32_t maximum,
                                                         MOXCdrPrimitiveKind memoryKind);
PAVO_EXPORT int MOXCdrStream_deserializeCORBAWCharSequence(struct MOXCdrStream *stream, void *units,
                                                           uint32_t *lengthOut, uint32_t maximum,
                                                           MOXCdrPrimitiveKind memoryKind);

/* Booleans held in 1, 2 or 4 bytes of memory; one byte each on the wire. */
PAVO_EXPORT int MOXCdrStream_serializeVariableSizedBooleanArray(struct MOXCdrStream *stream,
                                                                const void *elements,
                                                                uint32_t count,
                                                                uint32_t memorySize);
PAVO_EXPORT int MOXCdrStream_deserializeVariableSizedBooleanArray(struct MOXCdrStream *stream,
                                                                  void *elements, uint32_t count,
                                                                  uint32_t memorySize);
PAVO_EXPORT int MOXCdrStream_serializeVariableSizedBooleanSequence(struct MOXCdrStream *stream,
                                                                   const void *elements,
                                                                   uint32_t length,
                                                                   uint32_t maximum,
                                                                   uint32_t memorySize);
PAVO_EXPORT int MOXCdrStream_deserializeVariableSizedBooleanSequence(struct MOXCdrStream *stream,
                                                                     void *elements,
                                                                     uint32_t *lengthOut,
                                                                     uint32_t maximum,
                                                                     uint32_t memorySize);

/* ---- non-primitive elements through the element type's plugin ---- */

typedef int (*MOXCdrStreamSerializeFunction)(void *endpointData, const void *sample,
                                             struct MOXCdrStream *stream,
                                             int serializeEncapsulation, uint16_t encapsulationId,
                                             int serializeSample, void *endpointPluginQos);
typedef int (*MOXCdrStreamDeserializeFunction)(void *endpointData, void *sample,
                                               struct MOXCdrStream *stream,
                                               int deserializeEncapsulation, int deserializeSample,
                                               void *endpointPluginQos);
typedef int (*MOXCdrStreamSkipFunction)(void *endpointData, struct MOXCdrStream *stream,
                                        int skipEncapsulation, int skipSample,
                                        void *endpointPluginQos);
typedef uint32_t (*MOXCdrStreamGetSerializedSizeFunction)(void *endpointData,
                                                          int includeEncapsulation,
                                                          uint16_t encapsulationId,
                                                          uint32_t currentAlignment,
                                                          const void *sample);
typedef uint32_t (*MOXCdrStreamGetMaxSizeSerializedFunction)(void *endpointData,
                                                             int includeEncapsulation,
                                                             uint16_t encapsulationId,
                                                             uint32_t currentAlignment);
typedef uint32_t (*MOXCdrStreamGetMaxSizeSerializedExFunction)(void *endpointData, void *extra,
                                                               int includeEncapsulation,
                                                               uint16_t encapsulationId,
                                                               uint32_t currentAlignment);
typedef int (*MOXCdrStreamInitializeFromStreamFunction)(
    void *endpointData, void *element, int deserializeEncapsulation, int deserializeSample,
    struct REDABufferManager *bufferManager, struct MOXCdrStream *stream, void *endpointPluginQos);
typedef int (*MOXCdrStreamGetDeserializedSizeFunction)(
    void *endpointData, uint32_t *size, int deserializeEncapsulation, int deserializeSample,
    uint32_t currentAlignment, int elementCounted, struct MOXCdrStream *stream,
    void *endpointPluginQos);
typedef int (*MOXCdrStreamInitializeFromSampleFunction)(void *endpointData, void *element,
                                                        struct REDABufferManager *bufferManager,
                                                        const void *sourceElement);

PAVO_EXPORT int MOXCdrStream_serializeNonPrimitiveArray(
    struct MOXCdrStream *stream, const void *elements, uint32_t count, uint32_t elementSize,
    MOXCdrStreamSerializeFunction serialize, int serializeEncapsulation, uint16_t encapsulationId,
    int serializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_serializeNonPrimitivePointerArray(
    struct MOXCdrStream *stream, const void *const *elementPointers, uint32_t count,
    uint32_t elementSize, MOXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_deserializeNonPrimitiveArray(
    struct MOXCdrStream *stream, void *elements, uint32_t count, uint32_t elementSize,
    MOXCdrStreamDeserializeFunction deserialize, int deserializeEncapsulation,
    int deserializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_deserializeNonPrimitivePointerArray(
    struct MOXCdrStream *stream, void *const *elementPointers, uint32_t count, uint32_t elementSize,
    MOXCdrStreamDeserializeFunction deserialize, int deserializeEncapsulation,
    int deserializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_skipNonPrimitiveArray(struct MOXCdrStream *stream, uint32_t count,
                                                   MOXCdrStreamSkipFunction skip,
                                                   int skipEncapsulation, int skipSample,
                                                   void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_serializeNonPrimitiveSequence(
    struct MOXCdrStream *stream, const void *elements, uint32_t length, uint32_t maximum,
    uint32_t elementSize, MOXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_serializeNonPrimitivePointerSequence(
    struct MOXCdrStream *stream, const void *const *elementPointers, uint32_t length,
    uint32_t maximum, MOXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_deserializeNonPrimitiveSequence(
    struct MOXCdrStream *stream, void *elements, uint32_t *lengthOut, uint32_t maximum,
    uint32_t elementSize, MOXCdrStreamDeserializeFunction deserialize, int deserializeEncapsulation,
    int deserializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_deserializeNonPrimitivePointerSequence(
    struct MOXCdrStream *stream, void *const *elementPointers, uint32_t *lengthOut,
    uint32_t maximum, MOXCdrStreamDeserializeFunction deserialize, int deserializeEncapsulation,
    int deserializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_skipNonPrimitiveSequence(struct MOXCdrStream *stream,
                                                      uint32_t *lengthOut,
                                                      MOXCdrStreamSkipFunction skip,
                                                      int skipEncapsulation, int skipSample,
                                                      void *endpointData, void *endpointPluginQos);

PAVO_EXPORT int MOXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
    void *endpointData, void **bufferOut, uint32_t *lengthOut,
    MOXCdrStreamInitializeFromStreamFunction initializeFromStream, uint32_t elementSize,
    struct REDABufferManager *bufferManager, struct MOXCdrStream *stream, void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_getNonPrimitiveSequenceDeserializedSize(
    void *endpointData, uint32_t *sizeOut, MOXCdrStreamGetDeserializedSizeFunction deserializedSize,
    uint32_t elementSize, uint32_t currentAlignment, struct MOXCdrStream *stream,
    void *endpointPluginQos);
PAVO_EXPORT int MOXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
    void *endpointData, void **bufferOut, const void *sourceElements, uint32_t count,
    MOXCdrStreamInitializeFromSampleFunction initializeFromSample, uint32_t elementSize,
    struct REDABufferManager *bufferManager);

/* Serialized sizes in bytes when the data starts at currentAlignment, padding included. */
PAVO_EXPORT uint32_t MOXCdrType_getNonPrimitiveArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t elementSize,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *elements, void *endpointData);
PAVO_EXPORT uint32_t MOXCdrStream_getNonPrimitivePointerArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t elementSize,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *const *elementPointers, void *endpointData);
PAVO_EXPORT uint32_t MOXCdrStream_getNonPrimitiveSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length, uint32_t elementSize,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *elements, void *endpointData);
PAVO_EXPORT uint32_t MOXCdrStream_getNonPrimitivePointerSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *const *elementPointers, void *endpointData);
/* Maximum sizes; a size that does not fit 32 bits is reported as 0xFFFFFFFF. */
PAVO_EXPORT uint32_t MOXCdrType_getNonPrimitiveArrayMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t count,
    MOXCdrStreamGetMaxSizeSerializedFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData);
PAVO_EXPORT uint32_t MOXCdrType_getNonPrimitiveArrayMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t count,
    MOXCdrStreamGetMaxSizeSerializedExFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData);
PAVO_EXPORT uint32_t MOXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximum,
    MOXCdrStreamGetMaxSizeSerializedFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData);
PAVO_EXPORT uint32_t MOXCdrType_getNonPrimitiveSequenceMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t maximum,
    MOXCdrStreamGetMaxSizeSerializedExFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData);

/* ---- parameter lists (PL_CDR) and compressed payloads ---- */

#define MOX_CDR_PID_EXTENDED 0x3f01
#define MOX_CDR_PID_SENTINEL 0x3f02

/* Reads one header and narrows the stream to its value; state is required. */
PAVO_EXPORT int MOXCdrStream_deserializeParameterHeader(struct MOXCdrStream *stream,
                                                        struct MOXXCdrStreamState *state,
                                                        uint32_t *id, int32_t *length,
                                                        int32_t *extended, int32_t *mustUnderstand);
/* Leaves a value: position = value start + length, the outer buffer restored. */
PAVO_EXPORT int MOXCdrStream_moveToNextParameterHeader(struct MOXCdrStream *stream,
                                                       const struct MOXXCdrStreamState *state,
                                                       uint32_t length);
/* Writes a header with a zero length and narrows the stream to the value
 * (state NULL for the sentinel). Returns the length field, or NULL. */
PAVO_EXPORT char *MOXCdrStream_serializeParameterHeader(struct MOXCdrStream *stream,
                                                        struct MOXXCdrStreamState *state,
                                                        int extended, uint32_t id,
                                                        int mustUnderstand);
/* Pads the value to 4 with zeros, back-patches its length and restores the stream. */
PAVO_EXPORT int MOXCdrStream_serializeParameterLength(struct MOXCdrStream *stream,
                                                      const struct MOXXCdrStreamState *state,
                                                      int extended, char *lengthField);
/* Moves over short headers until id; fails on sentinelId. */
PAVO_EXPORT int MOXCdrStream_goToPid(struct MOXCdrStream *stream, uint16_t id, uint16_t sentinelId,
                                     int skipLength);

/* Supplies at least size bytes in buffer->pointer and their usable length in
 * buffer->length; returns nonzero on success. */
typedef int (*MOXCdrStreamGetBufferFunction)(void *param, struct REDABuffer *buffer, uint32_t size,
                                             void *param2);
/* Replaces a compressed payload by its uncompressed form in a buffer from
 * getBuffer (owned by the caller). A filled uncompressedBuffer is reused as is. */
PAVO_EXPORT int MOXCdrStream_uncompress(struct MOXCdrStream *stream,
                                        MOXCdrStreamGetBufferFunction getBuffer,
                                        void *getBufferParam, struct REDABuffer *uncompressedBuffer,
                                        uint32_t maxUncompressedLength, void *getBufferParam2);

/* ---- MD5 (RFC 1321) ---- */

struct MOXCdrMD5 {
    uint32_t bitCount[2]; /* low word first */
    uint32_t state[4];
    unsigned char block[64];
};

PAVO_EXPORT void MOXCdrMD5_init(struct MOXCdrMD5 *md5);
PAVO_EXPORT void MOXCdrMD5_append(struct MOXCdrMD5 *md5, const void *bytes, int32_t length);
PAVO_EXPORT void MOXCdrMD5_finish(struct MOXCdrMD5 *md5, unsigned char digest[16]);
/* Digest of the bytes from buffer to the position; the stream does not move. */
PAVO_EXPORT void MOXCdrStream_computeMD5(const struct MOXCdrStream *stream,
                                         unsigned char digest[16]);

PAVO_END_C_DECLS
#endif
