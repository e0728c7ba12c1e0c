// Lookups in a program's sorted instruction indexes, shared by the executors.
#ifndef xcdr_interpreter_InstructionIndex_h
#define xcdr_interpreter_InstructionIndex_h
#include "xcdr/xcdr_program.h"

// The instruction a union label selects: its entry, else the index's default
// (0xFFFFFFFF when there is none, or when index is NULL). Short indexes are
// walked, longer ones searched by halves.
uint32_t MOXXCdrInstructionIndex_findLabel(const struct MOXXCdrInstructionIndex *index,
                                           int32_t value);

#endif
