/* pres/pres_log.h: the presentation module's submodule bits and message
 * templates. The module's masks are PRESLog_g_instrumentationMask and
 * PRESLog_g_submoduleMask (log/log_mask.h). */
#ifndef pres_log_h
#define pres_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define PRES_SUBMODULE_MASK_COMMON 0x0001
#define PRES_SUBMODULE_MASK_PARTICIPANT 0x0002
#define PRES_SUBMODULE_MASK_TYPE_PLUGIN 0x0004
#define PRES_SUBMODULE_MASK_PS_SERVICE 0x0008
#define PRES_SUBMODULE_MASK_READER_QUEUE 0x0010
#define PRES_SUBMODULE_MASK_WRITER_HISTORY 0x0040
#define PRES_SUBMODULE_MASK_INSTANCE_STATE_REQUEST 0x2000

/* Level bit under which the write and receive paths of the pub/sub service
 * (submodule PRES_SUBMODULE_MASK_PS_SERVICE) record the per-worker time
 * stamps of pres/pres_common.h. */
#define PRES_LOG_BIT_STATISTICS 0x200

/* Common. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_EXCEED_MAXIMUM_COUNT_sd;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_GET_BUFFER_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_RETURN_BUFFER_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_COPY_SEQUENCE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_UNKNOWN_COMPRESSION_ID;

/* The participant's content filters, flow controllers and endpoint locators. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_ALREADY_EXISTS_ss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_TYPE_NOT_REGISTERED_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_TYPE_USERS_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_COMPILE_ERROR_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTERED_TOPIC_ENDPOINTS_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_FLOW_CONTROLLER_WRITERS_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_UPDATE_READER_FILTER_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_INVALID_FILTERED_TOPIC;
/* The related topic's name and type, the field, the octets needed, the
 * maximum. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_PROPERTY_TOO_LONG_sssuu;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_LOCATOR_NOT_ADDED_su;
/* The three GUID prefix words of a remote participant the lease check could
 * not unregister or remove. */
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PARTICIPANT_UNREGISTER_REMOTE_PARTICIPANT_ERROR_xxx;
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PARTICIPANT_REMOVE_REMOTE_PARTICIPANT_ERROR_xxx;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_GET_TRANSPORT_PLUGIN_FAILURE_d;
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PARTICIPANT_GET_TRANSPORT_NETWORK_ADDRESS_FAILURE_d;
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PARTICIPANT_SHMEM_AND_LOOPBACK_DISABLED_WARNING_s;
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PARTICIPANT_UPDATE_REMOTE_PARTICIPANT_FAILURE_xxx;

/* The pub/sub service. */
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PS_SERVICE_INCOMPATIBLE_DATA_REPRESENTATION_QOS_ssss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_WRITER_HISTORY_PLUGIN_NAME_EXISTS;
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PS_SERVICE_WRITER_HISTORY_PLUGIN_OBJECT_EXISTS;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_PLUGIN_DELETED_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_ZERO_LENGTH_COOKIE;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_DATA_REQUEST_REPLY_NULL;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_DATA_REQUEST_NOT_IMPLEMENTED;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_WRITER_INFO_LIST_INIT_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_NO_REGISTER_INSTANCE;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s;
/* The local writer's auto-throttle. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_READER_WRITER_SPIN_INCREASED_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_READER_WRITER_SPIN_DECREASED_d;

/* The pub/sub service's remote endpoints and events. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_NOT_ENOUGH_RESOURCES_sss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_REMOTE_GROUP_USE_COUNT_sd;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_OBJECT_STORED_sss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_STORED_sss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_RECEIVED_sss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_CONTENT_FILTER_TOO_LONG_sssdd;
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PS_SERVICE_ASSERT_DESTINATIONS_FAILURE_xxxxxxx;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_REMOVE_DESTINATION_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PS_SERVICE_CONTENTFILTER_DISASSOCIATION_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_ENDPOINT_EVENT_xxxxs;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_SESSION_COUNT_KEPT_dd;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_LINK_DELAY_IGNORED_s;
/* Remote endpoint queries. */
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PS_SERVICE_ENTITIES_INCOMPATIBLE_OR_REMOVED_xxxxxxxx;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_ENDPOINT_PAIR_FAILURE_xxxxxxxxs;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_GROUP_ENDPOINT_CHECK_FAILURE;
/* The instance-state request service. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_ISR_RESCHEDULING_lldulldud;
/* Built-in channel dispatch and locator reachability. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_BUILTIN_CHANNEL_SAMPLE_sd;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_DISPATCH_REQUEST_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_TRANSFORM_SAMPLE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_UNKNOWN_SERVICE_REQUEST_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_UNKNOWN_BUILTIN_TOPIC_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_REACHABILITY_DISPATCH_xxx;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_READER_REACHABILITY_CHANGE_xxxx;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_WRITER_REACHABILITY_CHANGE_xxxx;
/* The reader callbacks. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_sssxxxx;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_ENDPOINT_PAIR_xxxxxxxxs;
/* The liveliness events. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_CHECK_LIVELINESS_EVENT_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_CHECK_DEADLINE_EVENT_sxxxx;

/* The participant. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_BATCH_MAX_DATA_BYTES_du;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_TOPICS_LEFT_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_FLOW_CONTROLLERS_LEFT_d;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_EQUAL_PROPERTY_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_INVALID_TOPIC;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_NOT_REGISTERED;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_ATTACH_TYPE_PLUGIN_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_NAME_NOT_UNIQUE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_OBJECT_NOT_SERIALIZABLE_sd;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_OBJECT_TOO_LARGE_sdd;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPES_NOT_EQUIVALENT_ss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_NOTIFY_TOPIC_CHANGE_FAILURE;
/* A TypeObject asserted under the key of a different one. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_OBJECT_KEY_CONFLICT_s;

/* The type plugins. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_INCONSISTENT_VALUE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_INCONSISTENT_VALUE_ss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_INVALID_PROPERTY_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PARSE_PROPERTY_FAILURE_s;

/* Parameter lists. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PRES_TYPE_PLUGIN_BAD_ALIGNMENT_d;

/* Shared database connections. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_ODBC_ERROR_s;

/* The keyed reader queue. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_DROPPED_SAMPLE_BY_SOURCE_TIMESTAMP_ssss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_DROPPED_SAMPLE_BY_EQUAL_SOURCE_TIMESTAMP_sss;
/* The writer history driver. */
PAVO_EXPORT extern const struct MOXLogMessage
    PRES_LOG_PRES_WRITER_HISTORY_COMPRESSED_SAMPLE_SIZE_INCREASED_ss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_INCOMPATIBLE_PROPERTY;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_INVALID_FLOW_CONTROLLER;

/* The liveliness channel: its fixed texts, endpoint and write failures, and
 * the messages dropped for naming another participant's prefix. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_LIVELINESS_TEXT_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_LIVELINESS_ENDPOINT_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_LIVELINESS_ENABLE_ENDPOINT_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_LIVELINESS_WRITE_s;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_LIVELINESS_FORGED_PREFIX_xxxxxxx;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_LOCATOR_PING_FORGED_PREFIX_xxxxxxx;

/* Links and matching, writer side. */
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_FORCE_TYPE_VALIDATION_sss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_NAMES_DIFFER_sss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_INCOMPATIBLE_QOS_sss;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_CONSISTENCY_UNSUPPORTED_sdddddddd;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_FILTER_SESSION_us;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_ASSERT_REMOTE_ssxs;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_REMOVE_REMOTE_ssxs;
PAVO_EXPORT extern const struct MOXLogMessage PRES_LOG_PS_SERVICE_LINK_FAILURE_xxxxxxxxs;

PAVO_END_C_DECLS
#endif
