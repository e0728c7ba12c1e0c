// The log submodule that the mig interpreter sources log under.
#ifndef mig_InterpreterSubmodule_h
#define mig_InterpreterSubmodule_h
#include "mig/mig_log.h"

constexpr int kSubmodule = MIG_SUBMODULE_MASK_INTERPRETER;

#endif
