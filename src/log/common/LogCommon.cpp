// The shared message templates of the log module.
#include "log/log_common.h"

extern "C" {
const char *MOXLog_g_supportContact = "support@pavocore.invalid";

// Template prefixes.
const struct MOXLogMessage MOX_LOG_ADDED_TEMPLATE = {0x02000000, "ADDED"};
const struct MOXLogMessage MOX_LOG_ATTACH_TEMPLATE = {0x02000001, "ATTACH"};
const struct MOXLogMessage MOX_LOG_AUTHENTICATION_TEMPLATE = {0x02000002, "AUTHENTICATION"};
const struct MOXLogMessage MOX_LOG_BIND_TEMPLATE = {0x02000003, "BIND"};
const struct MOXLogMessage MOX_LOG_CREATE_TEMPLATE = {0x02000004, "CREATE"};
const struct MOXLogMessage MOX_LOG_DELETE_TEMPLATE = {0x02000005, "DELETE"};
const struct MOXLogMessage MOX_LOG_DEPRECATED_TEMPLATE = {0x02000006, "DEPRECATED"};
const struct MOXLogMessage MOX_LOG_DISCOVERY_TEMPLATE = {0x02000007, "DISCOVERY"};
const struct MOXLogMessage MOX_LOG_EMPTY_TEMPLATE = {0x02000008, ""};
const struct MOXLogMessage MOX_LOG_ENABLE_TEMPLATE = {0x02000009, "ENABLE"};
const struct MOXLogMessage MOX_LOG_FILTER_INCOMPATIBLE_TEMPLATE = {0x0200000A,
                                                                   "FILTER INCOMPATIBLE"};
const struct MOXLogMessage MOX_LOG_GET_TEMPLATE = {0x0200000B, "GET"};
const struct MOXLogMessage MOX_LOG_IGNORE_TEMPLATE = {0x0200000C, "IGNORE"};
const struct MOXLogMessage MOX_LOG_INITIALIZE_TEMPLATE = {0x0200000D, "INITIALIZE"};
const struct MOXLogMessage MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE = {0x0200000E, "INCOMPATIBLE QOS"};
const struct MOXLogMessage MOX_LOG_INCONSISTENT_QOS_TEMPLATE = {0x0200000F, "INCONSISTENT QOS"};
const struct MOXLogMessage MOX_LOG_LIBRARY_MISMATCH_TEMPLATE = {0x02000010, "LIBRARY MISMATCH"};
const struct MOXLogMessage MOX_LOG_LIVELINESS_TEMPLATE = {0x02000011, "LIVELINESS"};
const struct MOXLogMessage MOX_LOG_MATCH_TEMPLATE = {0x02000012, "MATCH"};
const struct MOXLogMessage MOX_LOG_MESSAGE_RECEIVED_TEMPLATE = {0x02000013, "MESSAGE RECEIVED"};
const struct MOXLogMessage MOX_LOG_MODIFY_TEMPLATE = {0x02000014, "MODIFY"};
const struct MOXLogMessage MOX_LOG_NOT_SUPPORTED_TEMPLATE = {0x02000015, "NOT SUPPORTED"};
const struct MOXLogMessage MOX_LOG_OUT_OF_ORDER_TEMPLATE = {0x02000016, "OUT OF ORDER"};
const struct MOXLogMessage MOX_LOG_OUT_OF_RESOURCES_TEMPLATE = {0x02000017, "OUT OF RESOURCES"};
const struct MOXLogMessage MOX_LOG_POST_TEMPLATE = {0x02000018, "POST"};
const struct MOXLogMessage MOX_LOG_PRECONDITION_TEMPLATE = {0x02000019, "PRECONDITION"};
const struct MOXLogMessage MOX_LOG_PROCESSING_TEMPLATE = {0x0200001A, "PROCESSING"};
const struct MOXLogMessage MOX_LOG_REGISTER_TEMPLATE = {0x0200001B, "REGISTER"};
const struct MOXLogMessage MOX_LOG_REMOVE_TEMPLATE = {0x0200001C, "REMOVE"};
const struct MOXLogMessage MOX_LOG_SAMPLE_LOST_TEMPLATE = {0x0200001D, "SAMPLE LOST"};
const struct MOXLogMessage MOX_LOG_SAMPLE_REJECTED_TEMPLATE = {0x0200001E, "SAMPLE REJECTED"};
const struct MOXLogMessage MOX_LOG_SENDING_TEMPLATE = {0x0200001F, "SENDING"};
const struct MOXLogMessage MOX_LOG_SETTING_TEMPLATE = {0x02000020, "SETTING"};
const struct MOXLogMessage MOX_LOG_SUCCESS_TEMPLATE = {0x02000021, "SUCCESS"};
const struct MOXLogMessage MOX_LOG_TEST_TEMPLATE = {0x02000022, "TESTING"};
const struct MOXLogMessage MOX_LOG_UNDEFINED_TEMPLATE = {0x02000023, "UNDEFINED"};
const struct MOXLogMessage MOX_LOG_UNMATCH_TEMPLATE = {0x02000024, "UNMATCH"};
const struct MOXLogMessage MOX_LOG_UNREGISTER_TEMPLATE = {0x02000025, "UNREGISTER"};
const struct MOXLogMessage MOX_LOG_UPDATE_TEMPLATE = {0x02000026, "UPDATE"};
const struct MOXLogMessage MOX_LOG_USE_OF_TEMPLATE = {0x02000027, "USE OF"};
const struct MOXLogMessage MOX_LOG_USER_TEMPLATE = {0x02000028, ""};
const struct MOXLogMessage MOX_LOG_VALIDATE_TEMPLATE = {0x02000029, "VALIDATE"};
const struct MOXLogMessage MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE = {0x0200002A,
                                                                     "BAD PARAMETER FAILURE"};
const struct MOXLogMessage MOX_LOG_CONFIG_FAILURE_TEMPLATE = {0x0200002B, "INVALID CONFIGURATION"};
const struct MOXLogMessage MOX_LOG_EQUALS_FAILURE_TEMPLATE = {0x0200002C, "EQUALS FAILURE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_ADD_TEMPLATE = {0x0200002D, "FAILED TO ADD"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE = {0x0200002E, "FAILED TO ALLOCATE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_ASSERT_TEMPLATE = {0x0200002F, "FAILED TO ASSERT"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_ATTACH_TEMPLATE = {0x02000030, "FAILED TO ATTACH"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_AUTHENTICATE_TEMPLATE = {0x02000031,
                                                                      "FAILED TO AUTHENTICATE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_BIND_TEMPLATE = {0x02000032, "FAILED TO BIND"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE = {0x02000033,
                                                                    "FAILED TO CLOSE FILE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_CONVERT_TEMPLATE = {0x02000034, "FAILED TO CONVERT"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE = {0x02000035,
                                                                      "FAILED TO CONVERT TYPE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_COPY_TEMPLATE = {0x02000036, "FAILED TO COPY"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_CREATE_TEMPLATE = {0x02000037, "FAILED TO CREATE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_DECODE_TEMPLATE = {0x02000038, "FAILED TO DECODE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_DELETE_TEMPLATE = {0x02000039, "FAILED TO DELETE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE = {0x0200003A,
                                                                     "FAILED TO DESERIALIZE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_DESTROY_TEMPLATE = {0x0200003B, "FAILED TO DESTROY"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_DETACH_TEMPLATE = {0x0200003C, "FAILED TO DETACH"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_DISABLE_TEMPLATE = {0x0200003D, "FAILED TO DISABLE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_ENABLE_TEMPLATE = {0x0200003E, "FAILED TO ENABLE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_ENCODE_TEMPLATE = {0x0200003F, "FAILED TO ENCODE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_EXECUTE_TEMPLATE = {0x02000040, "FAILED TO EXECUTE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE = {0x02000041, "FAILED TO FINALIZE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_FIND_TEMPLATE = {0x02000042, "FAILED TO FIND"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_GET_TEMPLATE = {0x02000043, "FAILED TO GET"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE = {0x02000044,
                                                                    "FAILED TO INITIALIZE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_LINK_TEMPLATE = {0x02000045, "FAILED TO LINK"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_LOAD_TEMPLATE = {0x02000046, "FAILED TO LOAD"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_LOAN_TEMPLATE = {0x02000047, "FAILED TO LOAN"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_LOCK_TEMPLATE = {0x02000048, "FAILED TO LOCK"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE = {
    0x02000049, "FAILED TO MODIFY READ WRITE AREA"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE = {0x0200004A,
                                                                   "FAILED TO OPEN FILE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_PARSE_TEMPLATE = {0x0200004B, "FAILED TO PARSE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_POPULATE_TEMPLATE = {0x0200004C, "FAILED TO POPULATE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_POST_TEMPLATE = {0x0200004D, "FAILED TO POST"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_PREPROCESS_TEMPLATE = {0x0200004E,
                                                                    "FAILED TO PREPROCESS"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_PRINT_TEMPLATE = {0x0200004F, "FAILED TO PRINT"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_PROCESS_TEMPLATE = {0x02000050, "FAILED TO PROCESS"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_PUSH_TEMPLATE = {0x02000051, "FAILED TO PUSH"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_REGISTER_TEMPLATE = {0x02000052, "FAILED TO REGISTER"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_REMOVE_TEMPLATE = {0x02000053, "FAILED TO REMOVE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_RETURN_TEMPLATE = {0x02000054, "FAILED TO RETURN"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_SEND_TEMPLATE = {0x02000055, "FAILED TO SEND"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_SERIALIZE_TEMPLATE = {0x02000056,
                                                                   "FAILED TO SERIALIZE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_SET_TEMPLATE = {0x02000057, "FAILED TO SET"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_SHUTDOWN_TEMPLATE = {0x02000058,
                                                                  "FAILED TO SHUT DOWN"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE = {0x02000059,
                                                                   "FAILED TO TRANSFORM"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_UNFREEZE_READ_WRITE_AREA_TEMPLATE = {
    0x0200005A, "FAILED TO UNFREEZE READ WRITE AREA"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_UNLOAN_TEMPLATE = {0x0200005B, "FAILED TO UNLOAN"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE = {0x0200005C, "FAILED TO UNLOCK"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_UNREGISTER_TEMPLATE = {0x0200005D,
                                                                    "FAILED TO UNREGISTER"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_UPDATE_TEMPLATE = {0x0200005E, "FAILED TO UPDATE"};
const struct MOXLogMessage MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE = {0x0200005F, "FAILED TO VALIDATE"};
const struct MOXLogMessage MOX_LOG_FAILURE_TEMPLATE = {0x02000060, "FAILURE"};
const struct MOXLogMessage MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE = {0x02000061,
                                                                    "INCONSISTENT FAILURE"};
const struct MOXLogMessage MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE = {
    0x02000062, "INSUFFICIENT SPACE FAILURE"};
const struct MOXLogMessage MOX_LOG_OS_FAILURE_TEMPLATE = {0x02000063, "OS FAILURE"};
const struct MOXLogMessage MOX_LOG_OUT_OF_RESOURCES_FAILURE_TEMPLATE = {0x02000064,
                                                                        "OUT OF RESOURCES FAILURE"};
const struct MOXLogMessage MOX_LOG_OVERFLOW_FAILURE_TEMPLATE = {0x02000065, "OVERFLOW FAILURE"};

// Common messages.
const struct MOXLogMessage MOX_LOG_ADD_FAILURE_s = {0x03000000, "!add %s\n"};
const struct MOXLogMessage MOX_LOG_ALREADY_CREATED_s = {0x03000001, "%s already created\n"};
const struct MOXLogMessage MOX_LOG_ALREADY_DESTROYED_s = {0x03000002, "%s already destroyed\n"};
const struct MOXLogMessage MOX_LOG_ALREADY_INITIALIZED_s = {0x03000003, "%s already initialized\n"};
const struct MOXLogMessage MOX_LOG_ANY_s = {0x03000004, "%s\n"};
const struct MOXLogMessage MOX_LOG_ANY_ss = {0x03000005, "%s%s\n"};
const struct MOXLogMessage MOX_LOG_ANY_sssd = {0x03000006, "%s%s%s %d\n"};
const struct MOXLogMessage MOX_LOG_ANY_CONTACT_SUPPORT_s = {
    0x03000007, "%s. For assistance, please contact %s.\n"};
const struct MOXLogMessage MOX_LOG_ANY_FAILURE_s = {0x03000008, "!%s\n"};
const struct MOXLogMessage MOX_LOG_ANY_FAILURE_ss = {0x03000009, "!%s%s\n"};
const struct MOXLogMessage MOX_LOG_ASSERT_FAILURE_s = {0x0300000A, "failed to assert %s\n"};
const struct MOXLogMessage MOX_LOG_ASSERT_FAILURE_ss = {0x0300000B, "failed to assert %s %s\n"};
const struct MOXLogMessage MOX_LOG_ASSOCIATE_WORKER_FAILURE = {
    0x0300000C, "!associate worker to the current thread. Log messages will not support logging "
                "the thread name.\n"};
const struct MOXLogMessage MOX_LOG_ASSOCIATE_WORKER_FAILURE_s = {
    0x0300000D, "!associate worker to the current thread (%s). Log messages will not support "
                "logging the thread name.\n"};
const struct MOXLogMessage MOX_LOG_BAD_PARAMETER_s = {0x0300000E, "ERROR: Bad parameter: %s\n"};
const struct MOXLogMessage MOX_LOG_BAD_STRING_FORMAT_ss = {
    0x0300000F, "%s format is unrecognized, string value = \"%s\"\n"};
const struct MOXLogMessage MOX_LOG_CONTEXT_ENTER_s = {0x03000010, "Entering context: %s\n"};
const struct MOXLogMessage MOX_LOG_CONTEXT_LEAVE_s = {0x03000011, "Leaving context: %s\n"};
const struct MOXLogMessage MOX_LOG_CREATE_s = {0x03000012, "created %s\n"};
const struct MOXLogMessage MOX_LOG_CREATION_FAILURE_s = {0x03000013, "!create %s\n"};
const struct MOXLogMessage MOX_LOG_CREATION_FAILURE_ss = {0x03000014, "!create %s '%s'\n"};
const struct MOXLogMessage MOX_LOG_DELETE_s = {0x03000015, "deleted %s\n"};
const struct MOXLogMessage MOX_LOG_DELETE_REQUESTED_s = {0x03000016, "%s deletion requested\n"};
const struct MOXLogMessage MOX_LOG_DESTRUCTION_FAILURE_s = {0x03000017, "!delete %s\n"};
const struct MOXLogMessage MOX_LOG_DISABLE_FAILURE_s = {0x03000018, "!disable %s\n"};
const struct MOXLogMessage MOX_LOG_ENABLE_FAILURE_s = {0x03000019, "!enable %s\n"};
const struct MOXLogMessage MOX_LOG_EXCEED_HEAP_FAILURE_uu = {
    0x0300001A, "!malloc size exceeds heap (%u > %u)\n"};
const struct MOXLogMessage MOX_LOG_FATAL_EXCEPTION = {0x0300001B, "fatal exception\n"};
const struct MOXLogMessage MOX_LOG_FINALIZE_s = {0x0300001C, "finalized %s\n"};
const struct MOXLogMessage MOX_LOG_GET_FAILURE_s = {0x0300001D, "!get %s\n"};
const struct MOXLogMessage MOX_LOG_GET_FAILURE_ss = {0x0300001E, "!get %s%s\n"};
const struct MOXLogMessage MOX_LOG_GETRLIMIT_FAILURE = {0x0300001F, "!getrlimit\n"};
const struct MOXLogMessage MOX_LOG_INCONSISTENT_PROPERTY_s = {0x03000020,
                                                              "Inconsistent QoS property: %s\n"};
const struct MOXLogMessage MOX_LOG_INDEX_ARRAY_OUT_OF_BOUNDS_sddd = {
    0x03000021, "%s=%d is out of bounds: [%d, %d].\n"};
const struct MOXLogMessage MOX_LOG_INIT_FAILURE_s = {0x03000022, "!init %s\n"};
const struct MOXLogMessage MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd = {0x03000023,
                                                                    "available space %d < %d\n"};
const struct MOXLogMessage MOX_LOG_INSUFFICIENT_SPACE_FAILURE_uu = {0x03000024,
                                                                    "available space %u < %u\n"};
const struct MOXLogMessage MOX_LOG_INVALID_s = {0x03000025, "invalid %s\n"};
const struct MOXLogMessage MOX_LOG_INVALID_sss = {
    0x03000026, "invalid %s with value %s. Valid values are: %s\n"};
const struct MOXLogMessage MOX_LOG_INVARIANCE_VIOLATION = {0x03000027, "invariance violation\n"};
const struct MOXLogMessage MOX_LOG_LISTENER_MASK_NONE_WARN = {
    0x03000028, "Warning: setting a listener with STATUS_MASK_NONE will disable all callbacks\n"};
const struct MOXLogMessage MOX_LOG_MALLOC_FAILURE_d = {0x03000029, "!malloc %u bytes\n"};
const struct MOXLogMessage MOX_LOG_MUTEX_GIVE_FAILURE = {0x0300002A, "!give mutex\n"};
const struct MOXLogMessage MOX_LOG_MUTEX_TAKE_FAILURE = {0x0300002B, "!take mutex\n"};
const struct MOXLogMessage MOX_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s = {
    0x0300002C, "%s is not supported. For assistance, please contact %s.\n"};
const struct MOXLogMessage MOX_LOG_NULL_OBJECT = {0x0300002D, "NULL object\n"};
const struct MOXLogMessage MOX_LOG_OPEN_FILE_FAILURE_ss = {
    0x0300002E, "Failed to open file '%s' with error code %s\n"};
const struct MOXLogMessage MOX_LOG_OS_FAILURE_sXs = {0x0300002F,
                                                     "OS %s() failure, error %#X: %s\n"};
const struct MOXLogMessage MOX_LOG_OUT_OF_RANGE_slludd = {
    0x03000030, "%s = %llu is out of range. Range: [%d, %d].\n"};
const struct MOXLogMessage MOX_LOG_OVER_SIZE_WARNING = {
    0x03000031, "warning: string too long, truncated to 1024.\n"};
const struct MOXLogMessage MOX_LOG_PARSER_FAILURE_s = {0x03000032, "Failure parsing '%s'\n"};
const struct MOXLogMessage MOX_LOG_PARSER_FAILURE_ss = {0x03000033, "Failure parsing '%s': %s\n"};
const struct MOXLogMessage MOX_LOG_PARSER_ARGUMENT_MISSING_s = {0x03000034,
                                                                "!parse '%s': argument missing\n"};
const struct MOXLogMessage MOX_LOG_PARSER_VALUE_OUT_OF_RANGE_s = {0x03000035,
                                                                  "value for '%s' out of range\n"};
const struct MOXLogMessage MOX_LOG_PARSER_VALUE_OUT_OF_RANGE_ss = {
    0x03000036, "value for '%s' out of range: %s\n"};
const struct MOXLogMessage MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_s = {
    0x03000037, "!parse '%s': failed numeric conversion\n"};
const struct MOXLogMessage MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss = {
    0x03000038, "!parse '%s': failed numeric conversion from '%s'\n"};
const struct MOXLogMessage MOX_LOG_PRECONDITION_FAILURE = {0x03000039, "!precondition\n"};
const struct MOXLogMessage MOX_LOG_PRECONDITION_FAILURE_s = {0x0300003A, "!precondition: %s\n"};
const struct MOXLogMessage MOX_LOG_PROPERTY_NOT_FOUND_s = {0x0300003B, "Property '%s' not found\n"};
const struct MOXLogMessage MOX_LOG_REACHED_MAX_sd = {0x0300003C, "Reached max %s (%d).\n"};
const struct MOXLogMessage MOX_LOG_RETCODE_NOT_OK_ss = {0x0300003D, "%s: got %s\n"};
const struct MOXLogMessage MOX_LOG_REFERENCE_COUNT_sd = {0x0300003E, "%s ref count %d\n"};
const struct MOXLogMessage MOX_LOG_REMOVE_FAILURE_s = {0x0300003F, "!remove %s\n"};
const struct MOXLogMessage MOX_LOG_SECURITY_EVENT_s = {0x03000040, "%s\n"};
const struct MOXLogMessage MOX_LOG_SEMAPHORE_GIVE_FAILURE = {0x03000041, "!give semaphore\n"};
const struct MOXLogMessage MOX_LOG_SEMAPHORE_TAKE_FAILURE = {0x03000042, "!take semaphore\n"};
const struct MOXLogMessage MOX_LOG_SEMAPHORE_GIVE_FAILURE_x = {
    0x03000043, "give semaphore failed with code %x\n"};
const struct MOXLogMessage MOX_LOG_SEMAPHORE_TAKE_FAILURE_x = {
    0x03000044, "take semaphore failed with code %x\n"};
const struct MOXLogMessage MOX_LOG_SEQUENCE_NOT_OWNER = {
    0x03000045, "ERROR: Sequence does not own element buffer\n"};
const struct MOXLogMessage MOX_LOG_SET_FAILURE_s = {0x03000046, "!set %s\n"};
const struct MOXLogMessage MOX_LOG_SET_FAILURE_ss = {0x03000047, "!set %s%s\n"};
const struct MOXLogMessage MOX_LOG_SINGLETON_VIOLATION_s = {0x03000048, "multiple singleton %s\n"};
const struct MOXLogMessage MOX_LOG_SKIP_s = {0x03000049, "skipped %s\n"};
const struct MOXLogMessage MOX_LOG_SLEEP_FAILURE_s = {0x0300004A, "!sleep %s sec\n"};
const struct MOXLogMessage MOX_LOG_STOP_s = {0x0300004B, "stopped %s\n"};
const struct MOXLogMessage MOX_LOG_SYSTEM_FAILURE_d = {0x0300004C, "errno = %d\n"};
const struct MOXLogMessage MOX_LOG_TIMEOUT_EXPIRED_s = {0x0300004D, "%s timeout expired.\n"};
const struct MOXLogMessage MOX_LOG_TIMESTAMP_xX = {0x0300004E, "at {%08llx,%08X}\n"};
const struct MOXLogMessage MOX_LOG_TRUNCATED_STRING_sds = {
    0x0300004F, "length of %s exceeds the maximum supported length (%d). Truncating it to: %s\n"};
const struct MOXLogMessage MOX_LOG_UNEXPECTED_EXCEPTION = {0x03000050, "unexpected exception\n"};
const struct MOXLogMessage MOX_LOG_UNEXPECTED_VALUE_sd = {0x03000051, "unexpected %s %d\n"};
const struct MOXLogMessage MOX_LOG_UNEXPECTED_VALUE_su = {0x03000052, "unexpected %s %u\n"};
const struct MOXLogMessage MOX_LOG_UNSUPPORTED_s = {0x03000053, "%s is not supported\n"};
const struct MOXLogMessage MOX_LOG_UNEQUAL_INT_sdd = {0x03000054, "%s: expected %d, got %d\n"};
const struct MOXLogMessage MOX_LOG_UNEQUAL_PTR_spp = {0x03000055, "%s: expected %p, got %p\n"};
const struct MOXLogMessage MOX_LOG_UNEQUAL_STRING_sss = {0x03000056,
                                                         "%s: expected \"%s\", got \"%s\"\n"};
const struct MOXLogMessage MOX_LOG_UNEXPECTED_PROPERTY_sssss = {
    0x03000057, "Unexpected property: %s%s. Closest valid property: %s%s. If you wish to proceed "
                "with this property name anyway, change '%sproperty_validation_action' to "
                "'VALIDATION_ACTION_SKIP' or 'VALIDATION_ACTION_WARNING'.\n"};
const struct MOXLogMessage MOX_LOG_UNEXPECTED_PROPERTY_ssss = {
    0x03000058, "Unexpected property: %s%s. Closest valid property: %s%s. \n"};
}
