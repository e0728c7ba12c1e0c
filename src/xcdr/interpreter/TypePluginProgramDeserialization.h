// State of one deserialization run shared by the run loop and the value
// instructions (primitives, strings, sequences).
#ifndef TypePluginProgramDeserialization_h
#define TypePluginProgramDeserialization_h

#include <cstdint>

#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_serialize.h"

namespace pavo::xcdr::deser {

// A value as setMemberValue and the discriminator functions take it: the
// first word of the member reference, then the decoded value itself or the
// address where the sample stores it.
using ValueRecord = MOXXCdrDiscriminatorReference;
static_assert(sizeof(ValueRecord) == 24, "three words");

struct Run {
    void *sample;
    MOXCdrStream *stream;
    MOXCdrTypeCode *type;
    MOXXCdrProgram *program;
    const MOXXCdrDeserializationOptions *options;
    MOXXCdrExecutionContext *context;
    uint32_t variant;
    // The failure code of the step that failed (0: none given) and the
    // offending number it carries.
    uint32_t failureCode;
    uint32_t offending;
    // The instruction being run reads the pending union's discriminator.
    bool readingDiscriminator;
    // The union type has an initialize-with-type function that must learn
    // the previous and the new discriminator.
    bool captureDiscriminator;
    // The discriminator the sample held before this run read its own.
    bool previousKnown;
    int32_t previousDiscriminator;
    // Where the discriminator was stored, or its decoded copy.
    ValueRecord discriminator;
    bool discriminatorDecoded;
    // The member reference of the instruction being run.
    MOXXCdrMemberValuePointer memberReference;
};

// Clears endOfData: the sample is not accepted as truncated. Returns false.
bool dataError(Run &run, uint32_t code = 0, uint32_t offending = 0);

bool deserializePrimitive(Run &run, const MOXXCdrInstruction &instruction);
bool deserializePrimitiveSeq(Run &run, const MOXXCdrInstruction &instruction);
// DESER_STRING, DESER_WSTRING, DESER_STRING_SEQ and DESER_WSTRING_SEQ.
bool deserializeStrings(Run &run, const MOXXCdrInstruction &instruction);
bool deserializeComplexSeq(Run &run, const MOXXCdrInstruction &instruction);

// The parts of DESER_STRING and DESER_PRIMITIVE_SEQ that read a plain
// member into buffers that already have room: whether the instruction is one
// (fixed once it is generated), and the read, which puts the stream back and
// returns false when the data does not fit that way.
bool isPlainStringMember(const MOXXCdrInstruction &instruction);
bool readStringInPlace(Run &run, const MOXXCdrInstruction &instruction);
bool isPlainPrimitiveSeq(const MOXXCdrInstruction &instruction);
bool readPlainSeqInPlace(Run &run, const MOXXCdrInstruction &instruction);

// Runs the member type's own deserialize function or the nested program
// over one element at element.
bool deserializeNested(Run &run, const MOXXCdrInstruction &instruction, void *element);

// A type plugin slot cast to the signature its caller knows.
template <typename F> F pluginFunction(MOXXCdrTypePluginFunction f) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(f));
}

using InitializeWithType = int (*)(void *sample, const MOXCdrTypeCode *type, const void *options,
                                   uintptr_t accessorParam, void *userData);

// Runs the type's initializer (initializeSample, else initialize-with-type)
// over a new block; true when it has none.
bool initializeBlock(const Run &run, const MOXCdrTypeCode *type, void *block, int allocatePointers,
                     int allocateMemory);

// The pointer an external slot holds; NULL is a data error with code 44.
void *externalPointer(Run &run, void *slot);

const MOXXCdrSampleAccessInfo *accessInfo(const MOXCdrTypeCode *type);

// The sample program of kind for type that program generation put in the
// run's program list, or NULL.
MOXXCdrProgram *sampleProgramOf(const Run &run, const MOXCdrTypeCode *type,
                                MOXXCdrProgramKind kind);

} // namespace pavo::xcdr::deser

#endif
