// Message templates of the xcdr module.
#include "xcdr/xcdr_log.h"

extern "C" {
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_FAILURE_s = {0x022C0000,
                                                               "%s serialization error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_FAILURE_ss = {0x022C0001,
                                                                "%s:%s serialization error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_OUT_OF_BOUNDS_STRING_FAILURE_ssuu = {
    0x022C0002,
    "%s:%s serialization error. String length (at least %u) is larger than maximum %u\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_OUT_OF_BOUNDS_SEQUENCE_FAILURE_ssuu = {
    0x022C0003, "%s:%s serialization error. Sequence length %u is larger than maximum %u\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_INVALID_ENUMERATOR_ssd = {
    0x022C0004, "%s:%s serialization error. Invalid enumerator value %d\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssddd = {
    0x022C0005,
    "%s:%s serialization error. Primitive value %lld outside valid range [%lld, %lld]\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssuuu = {
    0x022C0006,
    "%s:%s serialization error. Primitive value %llu outside valid range [%llu, %llu]\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssfff = {
    0x022C0007, "%s:%s serialization error. Primitive value %f outside valid range [%f, %f]\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_FAILURE_s = {0x022C0008,
                                                                 "%s deserialization error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_FAILURE_ss = {0x022C0009,
                                                                  "%s:%s deserialization error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_STRING_FAILURE_ssuu = {
    0x022C000A,
    "%s:%s deserialization error. Received string length %u is larger than maximum %u\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_STRING_STREAM_FAILURE_ssuu = {
    0x022C000B, "%s:%s deserialization error due to potential data corruption. Received string "
                "length %u which does not fit into space left in stream %u bytes\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_SEQUENCE_FAILURE_ssuu = {
    0x022C000C,
    "%s:%s deserialization error. Received sequence length %u is larger than maximum %u\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_SEQUENCE_STREAM_FAILURE_ssuu = {
    0x022C000D, "%s:%s deserialization error due to potential data corruption. Received sequence "
                "length %u which does not fit into space left in stream %u bytes\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_INVALID_ENUMERATOR_ssd = {
    0x022C000E, "%s:%s deserialization error. Received invalid enumerator value %d\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_INVALID_UNION_DISC_ssd = {
    0x022C000F, "%s:%s deserialization error. Unknown union discriminator value %d\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_UNKNOWN_PARAMETER_ID_su = {
    0x022C0010,
    "%s deserialization error. Received unknown parameter ID %u marked as MUST_UNDERSTAND\n"};
const struct MOXLogMessage MOX_XCDR_LOG_CDR_DESERIALIZE_NOT_NULL_TERMINATED_STRING_FAILURE_ss = {
    0x022C0011, "%s:%s deserialization error. Not Null-terminated string\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssddd = {
    0x022C0012, "%s:%s deserialization error. Primitive value %d outside valid range [%d, %d]\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssuuu = {
    0x022C0013, "%s:%s deserialization error. Primitive value %u outside valid range [%u, %u]\n"};
const struct MOXLogMessage MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssfff = {
    0x022C0014, "%s:%s deserialization error. Primitive value %f outside valid range [%f, %f]\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SKIP_FAILURE_s = {0x022C0015, "%s skip error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SKIP_FAILURE_ss = {0x022C0016, "%s:%s skip error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SKIP_OUT_OF_BOUNDS_STRING_FAILURE_ssuu = {
    0x022C0017,
    "%s:%s skip error. Skipped string length (at least %u) is larger than maximum %u\n"};
const struct MOXLogMessage MOX_XCDR_LOG_SKIP_OUT_OF_BOUNDS_SEQUENCE_FAILURE_ssuu = {
    0x022C0018, "%s:%s skip error. Skipped sequence length %u is larger than maximum %u\n"};
const struct MOXLogMessage MOX_XCDR_LOG_GENERATE_PROGRAM_FAILURE_s = {
    0x022C0019, "failure generating programs for type %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_GENERATE_PROGRAM_FAILURE_ss = {
    0x022C001A, "failure generating %s program for type %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_GENERATE_PROGRAM_OUT_OF_BOUNDS_STRING_FAILURE_ssus = {
    0x022C001B, "failure generating %s program for type %s: String maximum length %u for member %s "
                "too large\n"};
const struct MOXLogMessage MOX_XCDR_LOG_GENERATE_PROGRAM_OUT_OF_BOUNDS_PRIMITIVE_FAILURE_ss = {
    0x022C001C, "failure generating %s program for type %s: too many primitive values\n"};
const struct MOXLogMessage MOX_XCDR_LOG_GENERATE_PROGRAM_OUT_OF_BOUNDS_FAILURE_ss = {
    0x022C001D, "failure generating %s program for type %s: too many elements\n"};
const struct MOXLogMessage MOX_XCDR_LOG_UNSUPPORTED_FAILURE_s = {0x022C001E, "unsupported: %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_CREATE_FAILURE_ss = {0x022C001F,
                                                             "failure creating %s for type %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_GET_FAILURE_ss = {0x022C0020,
                                                          "failure getting %s for type %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_GET_FAILURE_s = {0x022C0021, "failure getting %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_INITIALIZE_FAILURE_s = {0x022C0022,
                                                                "failure initializing %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_INITIALIZE_FAILURE_ss = {0x022C0023,
                                                                 "%s:%s initialize error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_FINALIZE_FAILURE_ss = {0x022C0024,
                                                               "%s:%s finalize error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_COPY_FAILURE_ss = {0x022C0025, "%s:%s copy error\n"};
const struct MOXLogMessage MOX_XCDR_LOG_CREATE_FAILURE_s = {0x022C0026, "failure creating %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_BUILDER_OUT_OF_RESOURCES = {
    0x022C0027, "Builder reached end of buffer\n"};
const struct MOXLogMessage MOX_XCDR_LOG_NULL_MEMBER_FAILURE_ss = {0x022C0028,
                                                                  "%s:%s Unexpected NULL value\n"};
const struct MOXLogMessage MOX_XCDR_LOG_UNKNOWN_FAILURE = {0x022C0029, "unknown failure\n"};
const struct MOXLogMessage MOX_XCDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd = {
    0x022C002A, "sequence length (%d) exceeds maximum (%d)\n"};
const struct MOXLogMessage MOX_XCDR_LOG_ASSERT_FAILURE_s = {0x022C002B, "failure asserting %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_ADD_FAILURE_s = {0x022C002C, "failure adding %s\n"};
const struct MOXLogMessage MOX_XCDR_LOG_BAD_PARAM_FAILURE_s = {0x022C002D, "bad param: %s\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_s = {0x0207000B,
                                                                  "types are not equal: %s\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_NOT_EQUAL_ss = {0x0207000B,
                                                                   "types are not equal: %s, %s\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_EQUAL_ssd = {
    0x0207000A, "members are not equal: %s: %s (ID=%d)\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_ss = {
    0x02070002, "types are not assignable: %s: %s\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_NOT_ASSIGNABLE_sss = {
    0x02070003, "types are not assignable: %s: %s, %s\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_MEMBER_NOT_ASSIGNABLE_ssd = {
    0x02070003, "members are not assignable: %s: %s (ID=%d)\n"};
const struct MOXLogMessage MOX_CDR_LOG_TYPE_OBJECT_COLLECTION_BOUNDS_NOT_ASSIGNABLE_dd = {
    0x02070007, "collection bounds are not assignable: %d, %d\n"};
}
