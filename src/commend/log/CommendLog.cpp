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
// Reliable writer.
const struct MOXLogMessage COMMEND_LOG_ADD_LOCATOR_ssgsx = {
    0x020B8000, "locator %s added to remote %s (0x%08X,0x%08X,0x%08X:0x%08X) matching with local "
                "%s (0x%08X)\n"};
const struct MOXLogMessage COMMEND_LOG_REMOVE_LOCATOR_ssgsx = {
    0x020B8001, "locator %s deleted for remote %s (0x%08X,0x%08X,0x%08X:0x%08X) matching with "
                "local %s (0x%08X)\n"};
const struct MOXLogMessage COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_sg = {
    0x020B8002, "Discovered %s with GUID 0x%08X,0x%08X,0x%08X:0x%08X using a non-addressable "
                "multicast locator.\nThis occurs if multicast is not enabled in the local "
                "participant.\n"};
const struct MOXLogMessage COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_sg = {
    0x020B8003, "Discovered %s with GUID 0x%08X,0x%08X,0x%08X:0x%08X using a non-addressable "
                "locator.\nThis occurs if the transport for the non-addressable locator is not "
                "installed and/or enabled in the local participant.\n"};
const struct MOXLogMessage COMMEND_LOG_FACADE_CANT_REACH_ANY_LOCATOR_sg = {
    0x020B8004, "The %s with GUID 0x%08X,0x%08X,0x%08X:0x%08X has no addressable locators.\nA "
                "locator is unreachable if its transport is not installed and/or enabled in the "
                "local participant.\n"};
const struct MOXLogMessage COMMEND_LOG_ASSERT_LOCATOR_FAILURE = {
    0x020B8005, "!asserting locator associated to remote reader\n"};
const struct MOXLogMessage COMMEND_LOG_REMOVE_LOCATOR_FAILURE = {
    0x020B8006, "!removing locator associated to remote reader\n"};
const struct MOXLogMessage COMMEND_LOG_REMOVE_DESTINATION_FAILURE = {
    0x020B8007, "!removing destination associated to remote reader\n"};
const struct MOXLogMessage COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE = {
    0x020B8008, "!failed to calculate the designated encapsulation for remote reader\n"};
const struct MOXLogMessage COMMEND_LOG_ASSOCIATE_REMOTE_READER_TO_LOCATOR_FAILURE = {
    0x020B8009, "!failed to associate remote reader to locator\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_PREEMPTIVE_HB_sxdudu = {
    0x020B800A, "%s: writer oid 0x%x sends preemptive HB for sn (%010d,%08u)-(%010d,%08u)\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_LOCATOR_GAP_sxxxxxdudu = {
    0x020B800B, "%s: writer oid 0x%x sends GAP to reader (0x%x,0x%x,0x%x,0x%x) for sn "
                "[(%010d,%08u)-(%010d,%08u))\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_RESEND_slluxsxxxxdu = {
    0x020B800C, "%s:[%lld,%u] writer oid 0x%x resends %s to reader (0x%X,0x%X,0x%X,0x%X), sn "
                "[(%010d,%08u)]\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_PIGGYBACK_HB_slluxdududd = {
    0x020B800D, "%s:[%lld,%u] writer oid 0x%x sends piggyback HB for sn (%010d,%08u)-(%010d,%08u, "
                "epoch(%d))\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_PERIODIC_HB_slluxsdududd = {
    0x020B800E,
    "%s:[%lld,%u] writer oid 0x%x sends periodic %s HB for sn (%010d,%08u)-(%010d,%08u), "
    "epoch(%d)\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_LIVELINESS_HB_sxdudu = {
    0x020B800F, "%s: writer oid 0x%x sends liveliness HB for sn (%010d,%08u)-(%010d,%08u)\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_SEND_slluxsxxxxdu = {
    0x020B8010, "%s:[%lld,%u] writer oid 0x%x sends %s to reader (0x%x,0x%x,0x%x,0x%x), sn "
                "[(%010d,%08u)]\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_SCHEDULE_JOB_sxdu = {
    0x020B8011, "%s: writer oid 0x%x schedules job for sn (%010d,%08u)\n"};
const struct MOXLogMessage COMMEND_LOG_SRW_SAMPLE_PRIORITY_d = {0x020B8012, "sample priority %d\n"};

// Best-effort writer service.
const struct MOXLogMessage COMMEND_LOG_BEW_LOCATORS_CHANGED_sxxxx = {
    0x020B3005, "%s: locators have changed for reader (0x%x,0x%x,0x%x,0x%x)\n"};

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
