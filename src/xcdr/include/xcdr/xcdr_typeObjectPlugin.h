/* xcdr/xcdr_typeObjectPlugin.h: the type plugins of the TypeObject records.
 *
 * Every record T has the operations below (some scalar records lack the
 * whole-record ones). They return 1 or 0 (sizes in bytes) and never roll
 * back: a failed read leaves the record partly filled, a failed write leaves
 * the stream partly written. Callers zero the stream's parameter-list words
 * (parameterListBegun, noSentinel, extendedParameterHeaders) before the first
 * record written on a stream. Records laid out by deserialize_to_buffer and
 * clone_to_buffer live in the buffer manager's region and are released with
 * it, never through destroy_data. Nested modules and libraries are walked at
 * most MOX_XCDR_TYPE_OBJECT_MAX_NESTING levels deep; deeper input is refused. */
#ifndef xcdr_typeObjectPlugin_h
#define xcdr_typeObjectPlugin_h
#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeObject.h"
#include "log/log_export.h"
#include <stdint.h>
/* Generates the C prototypes of the TypeObject record plugins from macros, so that records of the
   same category offer the same calls under predictable names. Three operation groups cover support
   and copying, stream work and sizing, and whole-record reads and clones. Three record lists
   decide which groups a record gets, and expanding a list with a declaring macro emits its
   prototypes. The lists and operation groups stay defined for including sources, while the small
   declaring helpers are undefined after use. Two forwarding functions and the constant records for
   primitive kinds complete the interface. */
PAVO_BEGIN_C_DECLS

struct REDABufferManager;

/* This limit is separate from MOX_XCDR_TYPE_OBJECT_MAX_RESOLVE_DEPTH, which allows the lookup
   queries 256 steps. Modules nested 100 deep are therefore within reach of a name or id lookup,
   yet the plugins refuse to read or write them. A TypeObject that has to pass through a stream
   must keep to the smaller of the two numbers. */
#define MOX_XCDR_TYPE_OBJECT_MAX_NESTING 64
#define MOX_XCDR_TYPE_OBJECT_SEQUENCE_BOUND 10000

/* T is pasted into each function name, so the argument has to be the bare type name:
   MOXCdrTypeObjectBit gives MOXCdrTypeObjectBitPluginSupport_create_data, while a pointer or
   qualified type would not form a valid name. Five functions carry the PluginSupport prefix;
   copy_sample carries Plugin and takes endpointData as an extra first argument. The last prototype
   ends in its own semicolon, which is why uses of the macro are written without one. Records that
   come from a buffer manager stay outside the create and destroy pair. */
#define MOX_XCDR_TO_SUPPORT_OPS_(T)                                                                \
    PAVO_EXPORT T *T##PluginSupport_create_data_ex(unsigned char allocatePointers);                \
    PAVO_EXPORT T *T##PluginSupport_create_data(void);                                             \
    PAVO_EXPORT void T##PluginSupport_destroy_data_ex(T *sample,                                   \
                                                      unsigned char deallocatePointers);           \
    PAVO_EXPORT void T##PluginSupport_destroy_data(T *sample);                                     \
    PAVO_EXPORT int T##PluginSupport_copy_data(T *destination, const T *source);                   \
    PAVO_EXPORT int T##Plugin_copy_sample(void *endpointData, T *destination, const T *source);

/* Encapsulation and sample have separate switches, so a record nested in another can be processed
   without a header of its own. The serialized size functions need the real starting offset because
   CDR pads values to their alignment: a 4-byte integer takes 4 bytes at offset 0, but 7 at offset
   1, 3 of them padding. Those functions return the size itself. get_deserialized_sample_size
   differs: it returns 1 or 0 and delivers the size through its pointer, so its return value must
   not be used as a byte count. */
#define MOX_XCDR_TO_STREAM_OPS_(T)                                                                 \
    PAVO_EXPORT void T##PluginSupport_print_data(const T *sample, const char *description,         \
                                                 unsigned int indent);                             \
    PAVO_EXPORT int T##Plugin_serialize(void *endpointData, const T *sample,                       \
                                        struct MOXCdrStream *stream, int serializeEncapsulation,   \
                                        uint16_t encapsulationId, int serializeSample,             \
                                        void *endpointPluginQos);                                  \
    PAVO_EXPORT int T##Plugin_deserialize_sample(                                                  \
        void *endpointData, T *sample, struct MOXCdrStream *stream, int deserializeEncapsulation,  \
        int deserializeSample, void *endpointPluginQos);                                           \
    PAVO_EXPORT int T##Plugin_skip(void *endpointData, struct MOXCdrStream *stream,                \
                                   int skipEncapsulation, int skipSample,                          \
                                   void *endpointPluginQos);                                       \
    PAVO_EXPORT uint32_t T##Plugin_get_serialized_sample_max_size(                                 \
        void *endpointData, int includeEncapsulation, uint16_t encapsulationId,                    \
        uint32_t currentAlignment);                                                                \
    PAVO_EXPORT uint32_t T##Plugin_get_serialized_sample_min_size(                                 \
        void *endpointData, int includeEncapsulation, uint16_t encapsulationId,                    \
        uint32_t currentAlignment);                                                                \
    PAVO_EXPORT uint32_t T##Plugin_get_serialized_sample_size(                                     \
        void *endpointData, int includeEncapsulation, uint16_t encapsulationId,                    \
        uint32_t currentAlignment, const T *sample);                                               \
    PAVO_EXPORT uint32_t T##Plugin_get_deserialized_sample_min_size(                               \
        void *endpointData, uint32_t currentOffset, int embedded);                                 \
    PAVO_EXPORT int T##Plugin_get_deserialized_sample_size(                                        \
        void *endpointData, uint32_t *size, int includeEncapsulation, int includeSample,           \
        uint32_t currentOffset, int embedded, struct MOXCdrStream *stream,                         \
        void *endpointPluginQos);                                                                  \
    PAVO_EXPORT int T##Plugin_initialize_deserialization_buffer_pointers(                          \
        void *endpointData, T *sample, struct REDABufferManager *bufferManager,                    \
        void *endpointPluginQos);                                                                  \
    PAVO_EXPORT int T##Plugin_initialize_deserialization_buffer_pointers_from_stream(              \
        void *endpointData, T *sample, int includeEncapsulation, int includeSample,                \
        struct REDABufferManager *bufferManager, struct MOXCdrStream *stream,                      \
        void *endpointPluginQos);                                                                  \
    PAVO_EXPORT int T##Plugin_initialize_deserialization_buffer_pointers_from_sample(              \
        void *endpointData, T *sample, struct REDABufferManager *bufferManager, const T *source);

/* These calls take T ** where deserialize_sample takes T *, so they work on the caller's record
   pointer and not just on a record already in place. The two _to_buffer forms also take the buffer
   manager whose region holds the result, which ties the record's lifetime to that region. Data
   needed for longer has to be copied out before the region is released, for instance with
   copy_data into a record made by create_data. */
#define MOX_XCDR_TO_WHOLE_OPS_(T)                                                                  \
    PAVO_EXPORT int T##Plugin_deserialize(                                                         \
        void *endpointData, T **sample, int *dropSample, struct MOXCdrStream *stream,              \
        int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);             \
    PAVO_EXPORT int T##Plugin_deserialize_to_buffer(                                               \
        void *endpointData, T **sample, int *dropSample, struct MOXCdrStream *stream,              \
        int deserializeEncapsulation, int deserializeSample,                                       \
        struct REDABufferManager *bufferManager, void *endpointPluginQos);                         \
    PAVO_EXPORT int T##Plugin_clone_to_buffer(void *endpointData, T **sample, const T *source,     \
                                              struct REDABufferManager *bufferManager);

/* Records with every operation. */
#define MOX_XCDR_TO_FULL_RECORDS(X)                                                                \
    X(MOXCdrTypeObjectBit)                                                                         \
    X(MOXCdrTypeObjectEnumeratedConstant)                                                          \
    X(MOXCdrTypeObjectTypeId)                                                                      \
    X(MOXCdrTypeObjectAnnotationMemberValue)                                                       \
    X(MOXCdrTypeObjectAnnotationUsageMember)                                                       \
    X(MOXCdrTypeObjectAnnotationUsage)                                                             \
    X(MOXCdrTypeObjectTypeProperty)                                                                \
    X(MOXCdrTypeObjectType)                                                                        \
    X(MOXCdrTypeObjectMemberProperty)                                                              \
    X(MOXCdrTypeObjectMember)                                                                      \
    X(MOXCdrTypeObjectUnionMember)                                                                 \
    X(MOXCdrTypeObjectAnnotationMember)                                                            \
    X(MOXCdrTypeObjectStructureType)                                                               \
    X(MOXCdrTypeObjectUnionType)                                                                   \
    X(MOXCdrTypeObjectAnnotationType)                                                              \
    X(MOXCdrTypeObjectAliasType)                                                                   \
    X(MOXCdrTypeObjectCollectionType)                                                              \
    X(MOXCdrTypeObjectArrayType)                                                                   \
    X(MOXCdrTypeObjectMapType)                                                                     \
    X(MOXCdrTypeObjectSequenceType)                                                                \
    X(MOXCdrTypeObjectStringType)                                                                  \
    X(MOXCdrTypeObjectBitSetType)                                                                  \
    X(MOXCdrTypeObjectEnumerationType)                                                             \
    X(MOXCdrTypeObjectModule)                                                                      \
    X(MOXCdrTypeObjectTypeLibraryElement)                                                          \
    X(MOXCdrTypeObjectTypeLibrary)                                                                 \
    X(MOXCdrTypeObject)
/* Records read and cloned only as parts of others. */
#define MOX_XCDR_TO_PART_RECORDS(X)                                                                \
    X(MOXCdrTypeObjectLong)                                                                        \
    X(MOXCdrTypeObjectBound)                                                                       \
    X(MOXCdrTypeObjectMemberId)                                                                    \
    X(MOXCdrTypeObjectTypeKind)                                                                    \
    X(MOXCdrTypeObjectPrimitiveTypeId)                                                             \
    X(MOXCdrTypeObjectObjectName)
/* Records with the stream operations and print alone. */
#define MOX_XCDR_TO_STREAM_ONLY_RECORDS(X)                                                         \
    X(MOXCdrTypeObjectTypeFlag)                                                                    \
    X(MOXCdrTypeObjectMemberFlag)                                                                  \
    X(MOXCdrTypeObjectTypeLibraryElementKind)

/* The three groups can stand side by side because each ends its last prototype with a semicolon. A
   record in the full list gets 21 functions this way: 6 from the support group, 12 from the stream
   group and 3 from the whole-record group. Adding an operation to a group declares it for each
   record of the lists using that group, so a definition is then needed for each one that is
   called. */
#define MOX_XCDR_TO_DECLARE_FULL_(T)                                                               \
    MOX_XCDR_TO_SUPPORT_OPS_(T) MOX_XCDR_TO_STREAM_OPS_(T) MOX_XCDR_TO_WHOLE_OPS_(T)
/* Leaves out the whole-record group, which makes 18 functions per record. MOXCdrTypeObjectLong,
   for example, has deserialize_sample but no deserialize_to_buffer; it is reached through the
   record that contains it. Moving a record from this list to the full one declares three more
   functions for it. */
#define MOX_XCDR_TO_DECLARE_PART_(T) MOX_XCDR_TO_SUPPORT_OPS_(T) MOX_XCDR_TO_STREAM_OPS_(T)
/* A list receives the name of a macro and applies it to its records. The name is passed without
   parentheses, so it expands only inside the list, once per record. Macro bodies are expanded at
   the point of use, which means the operation groups must still be defined here, and the helpers
   may be undefined only after these lines. The stream-only list needs no helper, since it takes
   the stream group directly. */
MOX_XCDR_TO_FULL_RECORDS(MOX_XCDR_TO_DECLARE_FULL_)
MOX_XCDR_TO_PART_RECORDS(MOX_XCDR_TO_DECLARE_PART_)
MOX_XCDR_TO_STREAM_ONLY_RECORDS(MOX_XCDR_TO_STREAM_OPS_)
#undef MOX_XCDR_TO_DECLARE_FULL_
#undef MOX_XCDR_TO_DECLARE_PART_

/* Forward to MOXCdrTypeObjectPlugin_serialize and _get_serialized_sample_size. */
PAVO_EXPORT int MOXCdrTypeObject_serialize(void *endpointData, const MOXCdrTypeObject *sample,
                                           struct MOXCdrStream *stream, int serializeEncapsulation,
                                           uint16_t encapsulationId, int serializeSample,
                                           void *endpointPluginQos);
/* To size a buffer for MOXCdrTypeObject_serialize, pass the same encapsulationId and the same
   choice about the encapsulation header, or the result will not match what is written.
   MOXCdrTypeObjectFactory_deserializeTypeObject expects a stream without that header, so data
   meant for it is measured with includeEncapsulation 0. The sample comes last here but second in
   the serialize call. */
PAVO_EXPORT uint32_t MOXCdrTypeObject_getSerializedSampleSize(void *endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment,
                                                              const MOXCdrTypeObject *sample);

/* The built-in Type records of the fourteen primitive kinds (read-only). */
#define MOX_XCDR_TO_BUILTIN_TYPES(X)                                                               \
    X(null, 0, "Null")                                                                             \
    X(boolean, 1, "Boolean")                                                                       \
    X(byte, 2, "Byte")                                                                             \
    X(int16, 3, "Int16")                                                                           \
    X(uint16, 4, "UInt16")                                                                         \
    X(int32, 5, "Int32")                                                                           \
    X(uint32, 6, "UInt32")                                                                         \
    X(int64, 7, "Int64")                                                                           \
    X(uint64, 8, "UInt64")                                                                         \
    X(float32, 9, "Float32")                                                                       \
    X(float64, 10, "Float64")                                                                      \
    X(float128, 11, "Float128")                                                                    \
    X(char8, 12, "Char")                                                                           \
    X(char32, 13, "Char32")
/* Only n is used: X(int32, 5, "Int32") declares MOXCdr_g_to_int32. The kind number and the name
   string are there for other expansions of the same list. The kinds run from 0 to 13, directly
   below the range 14 to 23 of library elements that carry a type record. */
#define MOX_XCDR_TO_DECLARE_BUILTIN_(n, k, s)                                                      \
    PAVO_EXPORT extern const MOXCdrTypeObjectType MOXCdr_g_to_##n;
/* The records are const objects, yet MOXCdrTypeObject_assertTypeFromTypeCode returns a non-const
   pointer and yields a built-in record for a primitive. Code receiving that pointer must not write
   through it or pass it to destroy_data without knowing that the type is constructed;
   MOXCdrTypeObject_isTypePrimitive can tell the cases apart from the TypeCode. */
MOX_XCDR_TO_BUILTIN_TYPES(MOX_XCDR_TO_DECLARE_BUILTIN_)
#undef MOX_XCDR_TO_DECLARE_BUILTIN_

PAVO_END_C_DECLS
#endif
