// Message templates of the cdr module.
#include "cdr/cdr_log.h"

extern "C" {
// Defines the cdr module's log messages, each a numeric code paired with a printf-style template;
// the letters ending a name give its arguments in order, so dd takes two ints.
const struct MOXLogMessage MOX_CDR_LOG_SERIALIZE_FAILURE_s = {0x02070000,
                                                              "serialization error: %s\n"};
const struct MOXLogMessage MOX_CDR_LOG_DESERIALIZE_FAILURE_s = {0x02070001,
                                                                "deserialization error: %s\n"};
const struct MOXLogMessage MOX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd = {
    0x02070004, "sequence length (%d) exceeds maximum (%d)\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_s = {
    0x02070006, "types are not assignable: %s\n"};
// The two adjacent literals join into one template that takes two unsigned values, the received
// length and then the limit.
const struct MOXLogMessage MOX_CDR_LOG_DESERIALIZE_UNCOMPRESSED_LENGTH_FAILURE_uu = {
    0x02070008, "The uncompressed length (%u) for the received sample is larger than the maximum "
                "expected (%u)\n"};
}
