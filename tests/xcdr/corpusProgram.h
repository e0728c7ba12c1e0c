// Generated programs over the sample corpus, as the corpus-driven tests use
// them: the generation properties of the tests (of one program and of a
// program set), a program that deletes itself, and a stream set to one byte
// order.
#ifndef tests_xcdr_corpusProgram_h
#define tests_xcdr_corpusProgram_h
#include "cdr/cdr_stream.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_programSet.h"

namespace sampleCorpus {

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline MOXXCdrProgramGenProperty programProperty(bool littleEndian, bool xcdr2, bool key = false) {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = littleEndian ? 1 : 0;
    p.xcdr2 = xcdr2 ? 1 : 0;
    p.key = key ? 1 : 0;
    p.resolveAliases = 1;
    p.inlineEnums = 1;
    p.interpretNestedTypes = 1;
    p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return p;
}

// The non-key programs of a type in both encodings and both byte orders.
inline MOXXCdrInterpreterProgramsGenProperty programSetProperty() {
    MOXXCdrInterpreterProgramsGenProperty p{};
    p.generateXcdr1 = p.generateXcdr2 = 1;
    p.generateLittleEndian = p.generateBigEndian = 1;
    p.generateNonKeyPrograms = 1;
    p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    p.unboundedSize = 0x7FFFFFFF;
    return p;
}

struct GeneratedProgram {
    MOXXCdrProgram *p;
    GeneratedProgram(MOXCdrTypeCode *tc, uint32_t kind, const MOXXCdrProgramGenProperty &prop)
        : p(MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, kind, &prop)) {}
    ~GeneratedProgram() { MOXXCdrInterpreter_deleteProgram(p); }
    GeneratedProgram(const GeneratedProgram &) = delete;
    GeneratedProgram &operator=(const GeneratedProgram &) = delete;
};

inline void setStreamOrder(MOXCdrStream &s, bool littleEndian, uint16_t encapsulationId) {
    s.endian = littleEndian ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s.needByteSwap = littleEndian != kHostLittle ? 1 : 0;
    s.encapsulationKind = encapsulationId;
}

} // namespace sampleCorpus
#endif
