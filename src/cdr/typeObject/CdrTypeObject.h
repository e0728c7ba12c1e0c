// The cdr family of generated sequences (private to the module).
#ifndef CdrTypeObject_h
#define CdrTypeObject_h
#include "cdr/cdr_sequence.h"

namespace pavo::sequence {
extern const Family g_cdrFamily;
}

#endif
