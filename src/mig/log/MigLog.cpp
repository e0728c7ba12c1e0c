// Message templates of the RTPS message module.
#include "mig/mig_log.h"

extern "C" {
// RTPS types.
const struct MOXLogMessage MIG_LOG_RTPS_INVALID_APP_ACK = {0x020A1000,
                                                           "!invalid APP_ACK message\n"};
// Interpreter.
const struct MOXLogMessage MIG_LOG_INTERPRETER_SUBMESSAGE_FROM_sXX = {0x020A2000,
                                                                      "%s from %#X,%#X\n"};
const struct MOXLogMessage MIG_LOG_INTERPRETER_SUBMESSAGE_NOT_ALIGNED_d = {
    0x020A2001, "submessage not aligned to %d\n"};
// Generator.
const struct MOXLogMessage MIG_LOG_GENERATOR_SERIALIZE_ASSERT_SPACE_MESSAGE_SIZE_FAILURE_ddd = {
    0x020A3001, "!space assert.\n\t New message size (%d), current message size (%d), effective "
                "maximum message size (%d). Consider increasing 'message_size_max'\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_SERIALIZE_BUFFER_SIZE_FAILURE_dd = {
    0x020A3003, "serialize buffer too small. Message size (%d) > message size max (%d)\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_RTPS_MESSAGE_FAILURE = {
    0x020A3005, "!encode_rtps_message\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_SUBMESSAGE_FAILURE = {0x020A3006,
                                                                          "!encode_submessage\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_LENGTH_TOO_LARGE_dd = {
    0x020A3007,
    "resulting encoded RTPS message is too large: it has a size of %d > message_size_max %d.\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_ENCODE_LENGTH_ZERO = {
    0x020A3008, "resulting encoded RTPS message must have a length larger than zero\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_CHANGING_MESSAGE_SIZE_MAX_dds = {
    0x020A3009, "changing message_size_max from %d to %d %s\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_ADD_PARTICIPANT_DISCOVERY_DATA_FAILURE_dd = {
    0x020A300A,
    "add data failed. The most likely cause is that the message size max ('%d') (for at least "
    "one of the installed transports) is too small for propagating the participant discovery "
    "information, with message size (%d).\n"};
const struct MOXLogMessage MIG_LOG_GENERATOR_ADD_DATA_FAILURE_ddX = {
    0x020A300B,
    "add data failed. The most likely cause is that the message size max ('%d') (for at least "
    "one of the installed transports) is too small for serializing the sample, with message size "
    "(%d), published by the DataWriter with ObjectId 0x%08x. You may need to enable "
    "fragmentation for this writer. For a reliable writer, use the Asynchronous Publisher QoS.\n"};
const struct MOXLogMessage MIG_LOG_ADD_FAILURE_s = {0x020A4000, "!add %s to MIG\n"};
}
