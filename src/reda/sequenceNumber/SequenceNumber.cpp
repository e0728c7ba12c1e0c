// Printing of sequence numbers.
#include <stddef.h>

#include "reda/reda_sequenceNumber.h"

#include "log/log_log.h"
#include "reda/reda_string.h"

extern "C" {

// The compact form is chosen by the pointer value of desc, not its text, and leaves out the
// indent, the description and the newline. A NULL desc only drops the description. High 1 and low
// 2 print as (0X00000001,00000002).
void REDASequenceNumber_print(const struct REDASequenceNumber *sn, const char *desc, int indent) {
    if (desc == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL) {
        MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, "(%#010X,%08X)",
                                          (unsigned int)sn->high, sn->low);
        return;
    }
    REDAString_printIndent(indent);
    if (desc != NULL) {
        MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, "%s: ", desc);
    }
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, "(%#010X,%08X)\n",
                                      (unsigned int)sn->high, sn->low);
}

} // extern "C"
