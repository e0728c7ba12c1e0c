/* xcdr/xcdr_sequence.h: the xcdr module's sequences of primitives, instances
 * of the generated sequence (cdr/cdr_sequence.h). New elements are zero, and
 * elements are copied by assignment. The record layout does not depend on the
 * element type, so MOXXCdrShortSeq_initialize also prepares a freshly
 * allocated sequence record of any element type. */
#ifndef xcdr_sequence_h
#define xcdr_sequence_h
#include "cdr/cdr_sequence.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

MOX_SEQUENCE_DECLARE(MOXXCdrShortSeq, int16_t);
MOX_SEQUENCE_DECLARE(MOXXCdrLongSeq, int32_t);
MOX_SEQUENCE_DECLARE(MOXXCdrOctetSeq, unsigned char);
MOX_SEQUENCE_DECLARE(MOXXCdrUnsignedLongSeq, uint32_t);

PAVO_END_C_DECLS
#endif
