// The xcdr module's primitive sequences.
#include "xcdr/xcdr_sequence.h"

#include "log/log_mask.h"
#include "xcdr/xcdr_log.h"

namespace {

// The four instances below all point at this one descriptor, so a change to its masks, module or
// path string reaches all four sequence types at once.
const pavo::cdr::sequence::Family g_xcdrFamily = {&MOXXCdrLog_g_instrumentationMask,
                                                  &MOXXCdrLog_g_submoduleMask,
                                                  MOX_XCDR_SUBMODULE_MASK_INFRASTRUCTURE,
                                                  MODULE_XCDR,
                                                  "xcdr.1.0/srcC/typeObject/dds_c_sequence_TSeq",
                                                  true};

// Ties a sequence type to its element type. The operations line further down must name the same
// pair and the same instance.
MOX_SEQUENCE_PRIMITIVE_INSTANCE(ShortInstance, MOXXCdrShortSeq, int16_t, g_xcdrFamily);
MOX_SEQUENCE_PRIMITIVE_INSTANCE(LongInstance, MOXXCdrLongSeq, int32_t, g_xcdrFamily);
MOX_SEQUENCE_PRIMITIVE_INSTANCE(OctetInstance, MOXXCdrOctetSeq, unsigned char, g_xcdrFamily);
MOX_SEQUENCE_PRIMITIVE_INSTANCE(UnsignedLongInstance, MOXXCdrUnsignedLongSeq, uint32_t,
                                g_xcdrFamily);

} // namespace

// These lines stand outside the unnamed namespace, while the instances they name stay private to
// this file and must be declared above them.
MOX_SEQUENCE_DEFINE_OPERATIONS(MOXXCdrShortSeq, int16_t, ShortInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(MOXXCdrLongSeq, int32_t, LongInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(MOXXCdrOctetSeq, unsigned char, OctetInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(MOXXCdrUnsignedLongSeq, uint32_t, UnsignedLongInstance)
