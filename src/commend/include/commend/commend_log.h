/* commend/commend_log.h: the endpoint communication module's submodule bits
 * and message templates. The module's masks are COMMENDLog_g_instrumentationMask
 * and COMMENDLog_g_submoduleMask (log/log_mask.h). */
#ifndef commend_log_h
#define commend_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define COMMEND_SUBMODULE_MASK_FACADE 0x0001
#define COMMEND_SUBMODULE_MASK_UTILITY 0x0002
#define COMMEND_SUBMODULE_MASK_BEW 0x0010
#define COMMEND_SUBMODULE_MASK_BER 0x0020
#define COMMEND_SUBMODULE_MASK_SRW 0x0040
#define COMMEND_SUBMODULE_MASK_SRR 0x0080
#define COMMEND_SUBMODULE_MASK_ANONW 0x0100
#define COMMEND_SUBMODULE_MASK_ANONR 0x0200

/* Level bit under which the services record the per-worker statistics
 * (commend/commend_stat.h). */
#define COMMEND_LOG_BIT_STATISTICS 0x200

/* Facades. */
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_RECEIVE_THREAD_STARTING_sdd;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_GET_INTERPRETER_CONTEXT_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_PARSING_MESSAGE_s;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_RETURNING_LOAN_s;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_DISOWNING_RESOURCE_s;

/* Local endpoints and the shared facade operations. */
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_CREATE_ENTRYPORT_FAILURE_sd;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_WRITER_FRAGMENT_SIZE_xxxxuu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_NO_DESTINATIONS_xxxxxxxxs;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_ADD_TO_MIG_FAILURE_s;

/* Fragmented samples. */
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SAMPLE_SIZE_EXCEEDS_MAX_SIZE_dd;
PAVO_EXPORT extern const struct MOXLogMessage
    COMMEND_LOG_FRAGMENTED_SAMPLE_SIZE_EXCEEDS_ENDPOINT_MAX_uu;

/* Reader services. */
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SKIP_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_RECEIVED_llduxxsduddxxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_TEST_DROPPED_DATA_sxduxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_TEST_DROPPED_DATA_slluxduxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_TEST_DROPPED_DATA_FRAG_slluxduxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_RECEIVED_FRAGMENTS_sxddXX;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_RECEIVED_OLD_SAMPLE_sxXX;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_REMOVED_FROM_FST_sxXX;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_FULLY_RECEIVED_sxXX;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SAMPLE_SIZE_EXCEEDS_CHANNEL_MAX_uu;

/* Reliable writer. */
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_ADD_LOCATOR_ssgsx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_REMOVE_LOCATOR_ssgsx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_sg;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_sg;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_FACADE_CANT_REACH_ANY_LOCATOR_sg;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_ASSERT_LOCATOR_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_REMOVE_LOCATOR_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_REMOVE_DESTINATION_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage
    COMMEND_LOG_ASSOCIATE_REMOTE_READER_TO_LOCATOR_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_PREEMPTIVE_HB_sxdudu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_LOCATOR_GAP_sxxxxxdudu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_RESEND_slluxsxxxxdu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_PIGGYBACK_HB_slluxdududd;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_PERIODIC_HB_slluxsdududd;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_LIVELINESS_HB_sxdudu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_SEND_slluxsxxxxdu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_SCHEDULE_JOB_sxdu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRW_SAMPLE_PRIORITY_d;

/* Best-effort writer service (which logs the three FACADE messages too). */
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_BEW_LOCATORS_CHANGED_sxxxx;

/* Reliable reader. */
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_HEARTBEAT_slluxsdududdxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_GAP_slluxdududdxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_NEW_OUT_OF_RANGE_slluxduxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_OLD_OUT_OF_RANGE_slluxduxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_OLD_DATA_slluxduxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_REJECTED_sdudududd;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_ACCEPTED_sdudududd;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_FRAG_SIZES_INCONSISTENT_xxxxxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_RECEIVED_FRAGMENTS_slluxdddu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_FULLY_RECEIVED_sxdu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_SENDS_NACK_FRAG_slluxdu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_NACKS_FRAGMENTS_slluxdu;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_SUPPRESSED_HEARTBEAT_sx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_SENT_ACK_slluxduddxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_SENT_NACK_slluxduddxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_DID_NOT_SEND_slluxduddxxxx;
PAVO_EXPORT extern const struct MOXLogMessage COMMEND_LOG_SRR_SENT_APP_ACK_sxxxxx;

PAVO_END_C_DECLS
#endif
