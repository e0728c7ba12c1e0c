/* xcdr/xcdr_programSet.h: the program set of one type: its type-plugin
 * programs for every byte order, encoding version and key form, the two
 * key-hash programs and the two sample programs. A top-level set owns its
 * programs; a derived set (of a nested type) points to programs its
 * top-level set compiled and must not outlive it. Nothing here locks: a set
 * is built and extended by its owner, and may be read by any number of
 * threads once no extension runs. The TypeCodes must outlive the set. */
#ifndef xcdr_programSet_h
#define xcdr_programSet_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_program.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* What a set generates; kept in the set. The seven options and the last
 * three fields go into every program's generation property. */
struct MOXXCdrInterpreterProgramsGenProperty {
    unsigned char generateXcdr1;
    unsigned char generateXcdr2;
    unsigned char generateLittleEndian;
    unsigned char generateBigEndian;
    /* Full-sample and serialized_sample_to_key programs. */
    unsigned char generateNonKeyPrograms;
    /* Key programs; with generateXcdr2 also the key-hash programs. */
    unsigned char generateKeyPrograms;
    unsigned char resolveAliases;
    unsigned char inlineEnums;
    unsigned char interpretNestedTypes;
    unsigned char foldSequenceElements;
    unsigned char keepFoldedTypePrograms;
    unsigned char sentinelWithoutMustUnderstand;
    unsigned char keepBaseSentinel;
    uint16_t externalPointerSize;
    MOXXCdrGetExternalPointerFunction getExternalPointer;
    uint32_t unboundedSize; /* 0x7FFFFFFF: the global unbounded size */
};

/* Table indexes: byte order (0 big-endian, 1 little-endian), version
 * (0 XCDR1, 1 XCDR2), form (0 full sample, 1 key). An empty slot is NULL. */
struct MOXXCdrInterpreterPrograms {
    struct MOXCdrTypeCode *topLevelTypeCode;
    struct MOXCdrTypeCode *typeCode;
    struct MOXXCdrInterpreterProgramsGenProperty property;
    uint32_t generatedKinds; /* MOXXCdrProgramKind bits provided so far */
    /* The set that owns the programs; the set itself when top-level. */
    struct MOXXCdrInterpreterPrograms *topLevelPrograms;
    struct MOXXCdrProgram *serializePrograms[2][2][2];
    struct MOXXCdrProgram *deserializePrograms[2][2][2];
    struct MOXXCdrProgram *skipPrograms[2][2][2];
    /* Sizes do not depend on the byte order: [version][form]. */
    struct MOXXCdrProgram *serializedSizePrograms[2][2];
    struct MOXXCdrProgram *maxSerializedSizePrograms[2][2];
    struct MOXXCdrProgram *minSerializedSizePrograms[2][2];
    /* [byte order][version] */
    struct MOXXCdrProgram *sampleToKeyPrograms[2][2];
    /* XCDR2, big-endian, key members in member-id order. */
    struct MOXXCdrProgram *keyHashSerializeProgram;
    struct MOXXCdrProgram *keyHashMaxSizeProgram;
    struct MOXXCdrProgram *initializeSampleProgram;
    struct MOXXCdrProgram *allocatedMembersProgram;
};

/* Orders by the eleven generation bytes (generateXcdr1 to
 * keepFoldedTypePrograms, their difference), then externalPointerSize and
 * getExternalPointer (1 or -1); the sentinel options and unboundedSize take
 * no part. */
PAVO_EXPORT int MOXXCdrInterpreterProgramsGenProperty_compare(
    const struct MOXXCdrInterpreterProgramsGenProperty *left,
    const struct MOXXCdrInterpreterProgramsGenProperty *right);

/* A new top-level set with serialize, deserialize, get_serialized_size and
 * get_max_serialized_size generated; NULL after a logged failure. */
PAVO_EXPORT struct MOXXCdrInterpreterPrograms *MOXXCdrTypeCodeWrapper_createSerializationPrograms(
    struct MOXCdrTypeCode *typeCode, const struct MOXXCdrInterpreterProgramsGenProperty *property);
/* A new top-level set with kinds generated; NULL after a logged failure.
 * Release it with MOXXCdrInterpreterPrograms_delete. */
PAVO_EXPORT struct MOXXCdrInterpreterPrograms *
MOXXCdrInterpreterPrograms_new(struct MOXCdrTypeCode *typeCode,
                               const struct MOXXCdrInterpreterProgramsGenProperty *property,
                               uint32_t kinds);
PAVO_EXPORT void MOXXCdrInterpreterPrograms_delete(struct MOXXCdrInterpreterPrograms *set);

/* A top-level set in caller memory; finalize it when done. */
PAVO_EXPORT int MOXXCdrInterpreterPrograms_initialize(
    struct MOXXCdrInterpreterPrograms *set, struct MOXCdrTypeCode *typeCode,
    const struct MOXXCdrInterpreterProgramsGenProperty *property, uint32_t kinds);
/* A derived set for typeCode with the programs the top-level set of other
 * compiled for it (generated there first when missing) and other's property. */
PAVO_EXPORT int MOXXCdrInterpreterPrograms_initializeFromPrograms(
    struct MOXXCdrInterpreterPrograms *set, struct MOXCdrTypeCode *typeCode,
    struct MOXXCdrInterpreterPrograms *other, uint32_t kinds);
/* The common initializer: a top-level set when topLevelSet is set itself or
 * NULL, else a derived one. */
PAVO_EXPORT int MOXXCdrInterpreterPrograms_initializeWithParams(
    struct MOXXCdrInterpreterPrograms *set, struct MOXCdrTypeCode *typeCode,
    struct MOXXCdrInterpreterPrograms *topLevelSet, struct MOXCdrTypeCode *topLevelTypeCode,
    const struct MOXXCdrInterpreterProgramsGenProperty *property, uint32_t kinds);
/* Provides the kinds not generated yet; the third argument has no effect.
 * Must not run while other threads read the set. */
PAVO_EXPORT int MOXXCdrInterpreterPrograms_assertPrograms(struct MOXXCdrInterpreterPrograms *set,
                                                          uint32_t kinds, void *unused);
/* Deletes the programs of a top-level set and clears its slots; a derived
 * set is left alone. */
PAVO_EXPORT void MOXXCdrInterpreterPrograms_finalize(struct MOXXCdrInterpreterPrograms *set);

/* Steps of the above. generate fails on a collection type for anything but
 * the sample kinds; generateTopLevelPrograms compiles a collection's element
 * struct, union or value type instead. On failure the whole set is
 * finalized. */
PAVO_EXPORT int MOXXCdrInterpreterPrograms_generate(struct MOXXCdrInterpreterPrograms *set,
                                                    uint32_t kinds,
                                                    struct MOXCdrTypeCode *typeCode);
PAVO_EXPORT int MOXXCdrInterpreterPrograms_generateTopLevelPrograms(
    struct MOXXCdrInterpreterPrograms *set, uint32_t kinds, struct MOXCdrTypeCode *typeCode);
PAVO_EXPORT int
MOXXCdrInterpreterPrograms_generateFromTopLevelPrograms(struct MOXXCdrInterpreterPrograms *set,
                                                        uint32_t kinds, void *unused);

/* ---- serialization with the encapsulation header ----
 * The requested id selects the program (bit 0: little-endian; 6 to 11:
 * XCDR2); the header carries the program's own id, which follows from the
 * type's extensibility. Each call builds its own execution context, so
 * calls on one set may run at once. */

struct MOXCdrStream;

/* Writes the header (id big-endian, options 0) at the stream's position and
 * the body after it, aligned from the body's own start as peers read it (the
 * caller's alignment base is restored afterwards). 0 when the set lacks the
 * program, the header does not fit, or the body fails. */
PAVO_EXPORT int
MOXXCdrInterpreter_serializeSampleWithEncapsulation(const struct MOXXCdrInterpreterPrograms *set,
                                                    const void *sample, struct MOXCdrStream *stream,
                                                    uint16_t encapsulationId);
/* buffer NULL: *length receives the size with encapsulation. Otherwise the
 * payload goes to the first bytes of buffer (the body aligned from its start
 * after the header, padding zeroed); *length, its size, is not changed. */
PAVO_EXPORT int
MOXXCdrInterpreter_serializeSampleToCdrBuffer(char *buffer, uint32_t *length,
                                              const struct MOXXCdrInterpreterPrograms *set,
                                              const void *sample, uint16_t encapsulationId);
/* The bytes serializeSampleToCdrBuffer writes for sample, header included;
 * a saturated size gets no header added. */
PAVO_EXPORT int
MOXXCdrInterpreter_getSerSampleSizeWithEncapsulation(uint32_t *size, const void *sample,
                                                     const struct MOXXCdrInterpreterPrograms *set,
                                                     uint16_t encapsulationId);
/* The maximum body size plus the header; MOX_XCDR_SIZE_SATURATED for a type
 * without bound. */
PAVO_EXPORT int MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(
    uint32_t *size, const struct MOXXCdrInterpreterPrograms *set, uint16_t encapsulationId);

PAVO_END_C_DECLS
#endif
