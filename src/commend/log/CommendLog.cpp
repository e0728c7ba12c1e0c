// Message templates of the endpoint communication module.
#include "commend/commend_log.h"

extern "C" {
// Facades.
const struct MOXLogMessage COMMEND_LOG_RECEIVE_THREAD_STARTING_sdd = {
    0x020B1000, "receive thread starting up: name=%s, priority=%d, stack=%dB\n"};
const struct MOXLogMessage COMMEND_LOG_GET_INTERPRETER_CONTEXT_FAILURE_s = {
    0x020B1001, "!%s get interpreter context\n"};
const struct MOXLogMessage COMMEND_LOG_PARSING_MESSAGE_s = {0x020B1002, "%s parsing message\n"};
const struct MOXLogMessage COMMEND_LOG_RETURNING_LOAN_s = {0x020B1003,
                                                           "%s returning message loan\n"};
const struct MOXLogMessage COMMEND_LOG_DISOWNING_RESOURCE_s = {0x020B1004,
                                                               "%s disowning receive resource\n"};

// Local endpoints and the shared facade operations.
const struct MOXLogMessage COMMEND_LOG_CREATE_ENTRYPORT_FAILURE_sd = {
    0x020B2000, "!create %s entryPort for port %d.\n"};
const struct MOXLogMessage COMMEND_LOG_WRITER_FRAGMENT_SIZE_xxxxuu = {
    0x020B2001,
    "[Local Participant: %x %x %x | Local Endpoint %x] Local writer will fragment a sample if "
    "its serialized size is greater than (%u - estimated protocol overhead for the sample). "
    "When fragmenting samples, local writer will send a maximum of (%u - estimated protocol "
    "overhead for the sample) bytes per fragment.\n"};
const struct MOXLogMessage COMMEND_LOG_NO_DESTINATIONS_xxxxxxxxs = {
    0x020B2002,
    "[Local Participant: %x %x %x | Local Endpoint %x] [Remote Participant: %x %x %x | Remote "
    "Endpoint %x] No destinations available to %s. This could prevent communication with the "
    "remote endpoint.\n"};
const struct MOXLogMessage COMMEND_LOG_ADD_TO_MIG_FAILURE_s = {0x020B2003, "!add %s to MIG\n"};

// Fragmented samples.
const struct MOXLogMessage COMMEND_LOG_SAMPLE_SIZE_EXCEEDS_MAX_SIZE_dd = {
    0x020B6000, "sampleSize (%d) is more than maxSampleSize (%d)\n"};
const struct MOXLogMessage COMMEND_LOG_FRAGMENTED_SAMPLE_SIZE_EXCEEDS_ENDPOINT_MAX_uu = {
    0x020B6001,
    "Possible data corruption. The sample size (%u) of the fragmented sample is greater "
    "than the maximum sample size expected for the current endpoint (%u)\n"};

// Reader services.
const struct MOXLogMessage COMMEND_LOG_SKIP_FAILURE_s = {0x020B7000, "skip error: %s\n"};
const struct MOXLogMessage COMMEND_LOG_RECEIVED_llduxxsduddxxxxx = {
    0x020B7001, "[%lld,%u] reader oid 0x%x received %s of sn(%#010d,%08u), vSn(%#010d,%08d) from "
                "writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_TEST_DROPPED_DATA_sxduxxxx = {
    0x020B7002,
    "[TEST]%s: reader oid 0x%x dropped DATA of sn (%010d,%08u) from writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_TEST_DROPPED_DATA_slluxduxxxx = {
    0x020B7003, "[TEST]%s:[%lld,%u] reader oid 0x%x dropped DATA of sn (%010d,%08u) from writer "
                "0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_TEST_DROPPED_DATA_FRAG_slluxduxxxx = {
    0x020B7004, "[TEST]%s:[%lld,%u] reader oid 0x%x dropped DATA_FRAG of sn (%010d,%08u) from "
                "writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_RECEIVED_FRAGMENTS_sxddXX = {
    0x020B7005, "%s: reader oid 0x%x received fragments %d-%d for sn (%#010X,%08X)\n"};
const struct MOXLogMessage COMMEND_LOG_RECEIVED_OLD_SAMPLE_sxXX = {
    0x020B7006, "%s: reader oid 0x%x received old sample sn (%#010X,%08X)\n"};
const struct MOXLogMessage COMMEND_LOG_REMOVED_FROM_FST_sxXX = {
    0x020B7007, "%s: reader oid 0x%x removed sn (%#010X,%08X) from FST\n"};
const struct MOXLogMessage COMMEND_LOG_FULLY_RECEIVED_sxXX = {
    0x020B7008, "%s: reader oid 0x%x fully received sn (%#010X,%08X)\n"};
const struct MOXLogMessage COMMEND_LOG_SAMPLE_SIZE_EXCEEDS_CHANNEL_MAX_uu = {
    0x020B7009, "the received sample size (%u) exceeds the maximum sample length for the current "
                "channel (%u)\n"};

// Reliable reader.
const struct MOXLogMessage COMMEND_LOG_SRR_HEARTBEAT_slluxsdududdxxxx = {
    0x020BD000, "%s:[%lld,%u] reader oid 0x%x received %s for sn (%010d,%08u)-(%010d,%08u), "
                "epoch(%d) from writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_GAP_slluxdududdxxxx = {
    0x020BD001, "%s:[%lld,%u] reader oid 0x%x received GAP for sn (%010d,%08u) to lead "
                "(%010d,%08u) bit count %d from writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_NEW_OUT_OF_RANGE_slluxduxxxx = {
    0x020BD002, "%s:[%lld,%u] reader oid 0x%x received new out-of-range DATA of sn (%010d,%08u) "
                "from writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_OLD_OUT_OF_RANGE_slluxduxxxx = {
    0x020BD003, "%s:[%lld,%u] reader oid 0x%x received old out-of-range DATA of sn (%010d,%08u) "
                "from writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_OLD_DATA_slluxduxxxx = {
    0x020BD004, "%s:[%lld,%u] reader oid 0x%x received old DATA of sn (%010d,%08u) from writer "
                "0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_REJECTED_sdudududd = {
    0x020BD005,
    "%s:\t rejected sn(%010d,%08u), dataRcvd.lead(%d,%u), nextRelSn(%d,%u), reservedCount(%d)\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_ACCEPTED_sdudududd = {
    0x020BD006,
    "%s:\t accepted sn(%010d,%08u), dataRcvd.lead(%d,%u), nextRelSn(%d,%u), reservedCount(%d)\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_FRAG_SIZES_INCONSISTENT_xxxxxxxx = {
    0x020BD007,
    "[Local Participant: %x %x %x | Local Endpoint %x] [Remote Participant: %x %x %x | Remote "
    "Endpoint %x]: DATA_FRAG deserialized sizes are inconsistent. Dropping fragment...\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_RECEIVED_FRAGMENTS_slluxdddu = {
    0x020BD008, "%s:[%lld,%u] reader oid 0x%x received fragments %d-%d for sn (%010d,%08u)\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_FULLY_RECEIVED_sxdu = {
    0x020BD009, "%s:\t reader oid 0x%x fully received sn (%010d,%08u)\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_SENDS_NACK_FRAG_slluxdu = {
    0x020BD00A, "%s:[%lld,%u] reader oid 0x%x sends NACK_FRAG for sn (%010d,%08u)\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_NACKS_FRAGMENTS_slluxdu = {
    0x020BD00B, "%s:[%lld,%u] reader oid 0x%x NACKs fragments for sn (%010d,%08u)\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_SUPPRESSED_HEARTBEAT_sx = {
    0x020BD00C, "%s:\t reader oid 0x%x suppressed HEARTBEAT\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_SENT_ACK_slluxduddxxxx = {
    0x020BD00D, "%s:[%lld,%u] reader oid 0x%x sent ACK of bitmap lead(%010d,%08u), bitcount(%d), "
                "epoch(%d) to writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_SENT_NACK_slluxduddxxxx = {
    0x020BD00E, "%s:[%lld,%u] reader oid 0x%x sent NACK of bitmap lead(%010d,%08u), bitcount(%d), "
                "epoch(%d) to writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_DID_NOT_SEND_slluxduddxxxx = {
    0x020BD00F, "%s:[%lld,%u] reader oid 0x%x *DID NOT* send this ACKNACK of bitmap "
                "lead(%010d,%08u), bitcount(%d), epoch(%d) to writer 0x%x.%x.%x.%x\n"};
const struct MOXLogMessage COMMEND_LOG_SRR_SENT_APP_ACK_sxxxxx = {
    0x020BD010, "%s: reader oid 0x%x sent APP_ACK to writer 0x%x.%x.%x.%x\n"};
}
