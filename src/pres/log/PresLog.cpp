// Message templates of the presentation module.
#include "pres/pres_log.h"

extern "C" {
// Common.
const struct MOXLogMessage PRES_LOG_EXCEED_MAXIMUM_COUNT_sd = {0x020D0001,
                                                               "%s exceed maximum count %d\n"};
// The format fixes which arguments a caller passes after the template's address, and the letters
// closing the name are shorthand for them, here s for one string. Nothing in this table ties a
// caller to the format, so a changed conversion needs its callers changed too.
const struct MOXLogMessage PRES_LOG_GET_BUFFER_FAILURE_s = {0x020D0002, "!get buffer for %s\n"};
// The exclamation mark in these texts reads as "not" or "failed to": with "sample" as the
// argument, the line says that the buffer for sample could not be returned.
const struct MOXLogMessage PRES_LOG_RETURN_BUFFER_FAILURE_s = {0x020D0003,
                                                               "!return buffer for %s\n"};
// In C++ a const object at this scope has internal linkage, even within the extern "C" braces,
// unless an earlier declaration made it extern. A new template therefore needs its extern
// declaration in the header as well, or other sources will not link to it.
const struct MOXLogMessage PRES_LOG_COPY_SEQUENCE_FAILURE_s = {0x020D0004,
                                                               "!copy sequence for %s\n"};
// Has no conversion, so it is logged without arguments and the offending ID does not appear in the
// line.
const struct MOXLogMessage PRES_LOG_UNKNOWN_COMPRESSION_ID = {0x020D0005,
                                                              "unknown compression ID.\n"};
// The participant's content filters, flow controllers and endpoint locators.
const struct MOXLogMessage PRES_LOG_ALREADY_EXISTS_ss = {0x020D0240, "%s %s already exists\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_TYPE_NOT_REGISTERED_s = {
    0x020D0241, "content filter type %s is not registered\n"};
// Prints the number of users but not which filter type they use; three users give "content filter
// type has 3 users".
const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_TYPE_USERS_d = {
    0x020D0242, "content filter type has %d users\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_COMPILE_ERROR_d = {
    0x020D0243, "content filter compile error %d\n"};
// Takes no argument, so the line alone does not tell which reader was affected.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTERED_TOPIC_ENDPOINTS_d = {
    0x020D0244, "has %d endpoints on contentfilteredtopic\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_FLOW_CONTROLLER_WRITERS_d = {
    0x020D0245, "has %d writers on flowcontroller\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_UPDATE_READER_FILTER_FAILURE = {
    0x020D0246, "failed to update reader's filter parameters\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_INVALID_FILTERED_TOPIC = {
    0x020D0247, "invalid content filtered topic\n"};
// Arguments are topic, type, the name of the oversized item, the bytes needed and the maximum. A
// filter expression needing 300 bytes against a limit of 256 prints "needs 300 bytes, more than
// the maximum 256". The text is one string made of adjacent literals, so the spaces at their ends
// matter and no comma may come between them.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_FILTER_PROPERTY_TOO_LONG_sssuu = {
    0x020D0248, "[Topic: %s, Type: %s] !copy content filtered property: the %s needs %u bytes, "
                "more than the maximum %u. Please consider increasing "
                "contentfilter_property_max_length parameter under participant's resource "
                "limits.\n"};
// The u in the name stands for an unsigned endpoint id although the format prints it in
// hexadecimal, padded to eight digits: 0x82 appears as 0x00000082.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_LOCATOR_NOT_ADDED_su = {
    0x020D0249, "Could not add new Participant locator to %s endpoint 0x%08X\n"};
// The remote participants' lease check.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_UNREGISTER_REMOTE_PARTICIPANT_ERROR_xxx = {
    0x020D024A, "!unregister remote participant %x %x %x\n"};
// Same three prefix words as the unregister message above, with a different verb, so the log shows
// which of the two steps failed. The words are printed without padding: 0x0A appears as a.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_REMOVE_REMOTE_PARTICIPANT_ERROR_xxx = {
    0x020D024B, "!remove remote participant %x %x %x\n"};
// The remote participants' assertion and transport information matching.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_GET_TRANSPORT_PLUGIN_FAILURE_d = {
    0x020D024C, "!get transport plug-in for classId %d\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_GET_TRANSPORT_NETWORK_ADDRESS_FAILURE_d = {
    0x020D024D, "!get transport network address for classId %d\n"};
// The string is the remote participant's name. The text joins a condition on the remote side,
// shared memory disabled, with one on this side, loopback ignored, and the setting it names
// belongs to this side.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_SHMEM_AND_LOOPBACK_DISABLED_WARNING_s = {
    0x020D024E, "Warning: remote participant on same host (with name '%s') has disabled shared "
                "memory and this participant ignores UDP loopback. To allow communication, set "
                "ignore_loopback_interface to 0\n"};
// Completes the run of participant ids from 0x020D0240 to 0x020D024F. The participant has a second
// run, 0x020D0200 to 0x020D020F, further down, so ids do not rise steadily through the file.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_UPDATE_REMOTE_PARTICIPANT_FAILURE_xxx = {
    0x020D024F, "!update remote participant %x %x %x rw area\n"};
// The pub/sub service.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_INCOMPATIBLE_DATA_REPRESENTATION_QOS_ssss = {
    0x020D0100, "incompatible data representation qos: [writer representation %s, "
                "compression_ids %s]; [reader representation %s, compression_ids %s]\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_WRITER_HISTORY_PLUGIN_NAME_EXISTS = {
    0x020D0101, "A writer history plugin with the same name has already been registered\n"};
// Told apart from the message above: there another plugin already holds the name, here the same
// object is already registered, whatever its name.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_WRITER_HISTORY_PLUGIN_OBJECT_EXISTS = {
    0x020D0102, "The writer history plugin object has already been registered\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_PLUGIN_DELETED_s = {0x020D0103, "deleted %s\n"};
// The text itself tells the reader of the log that the error can be ignored, so it suits only
// refusals that leave the system working.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s = {
    0x020D0104, "cannot modify %s (this error can be safely ignored)\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_ZERO_LENGTH_COOKIE = {0x020D01E0,
                                                                     "zero length cookie\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_DATA_REQUEST_REPLY_NULL = {
    0x020D01E1, "reply to data request is NULL\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_DATA_REQUEST_NOT_IMPLEMENTED = {
    0x020D01E2, "on_data_request is not implemented\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_WRITER_INFO_LIST_INIT_FAILURE = {
    0x020D0105, "failed to initialize writer info list\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_NO_REGISTER_INSTANCE = {0x020D0106,
                                                                       "no registerInstance\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_COPY_RO_TO_PROPERTY_FAILURE_s = {
    0x020D0107, "!copy %s RO to property\n"};
// Pairs with the RO message above: the same %s can be passed to both, and the text tells which of
// the two areas could not be copied.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_COPY_RW_TO_PROPERTY_FAILURE_s = {
    0x020D0108, "!copy %s RW to property\n"};
// The local writer's auto-throttle.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_READER_WRITER_SPIN_INCREASED_d = {
    0x020D0140, "increased spin time to %d\n"};
// The number is the spin time after the change, not the step: going from 200 down to 100 prints
// 100. The increase message above follows the same rule.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_READER_WRITER_SPIN_DECREASED_d = {
    0x020D0141, "decreased spin time to %d\n"};
// The pub/sub service's remote endpoints and events.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_NOT_ENOUGH_RESOURCES_sss = {
    0x020D0180, "!enough resources to store all the %s for %s in topic %s\n"};
// Group name first, then its use count, as in "Remote group A used by 2 endpoints".
const struct MOXLogMessage PRES_LOG_PS_SERVICE_REMOTE_GROUP_USE_COUNT_sd = {
    0x020D0181, "Remote group %s used by %d endpoints\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_OBJECT_STORED_sss = {
    0x020D0182, "%s:TypeObject succesfully stored (topic: '%s', type: '%s')\n"};
// Stored, not stored and not received share one argument order: a leading string, then topic, then
// type. A caller can pick the template by outcome and pass the same arguments.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_STORED_sss = {
    0x020D0183, "%s:TypeObject could not be stored (topic: '%s', type: '%s')\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_OBJECT_NOT_RECEIVED_sss = {
    0x020D0184, "%s:TypeObject not received (topic: '%s', type: '%s')\n"};
// Close to the participant's message on the same limit, but the lengths are signed here and the
// first one is the current length rather than the bytes needed. The two are not interchangeable at
// a call.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_CONTENT_FILTER_TOO_LONG_sssdd = {
    0x020D0185, " [Topic: %s, Type: %s] !copy content filtered property \"%s\" field: reached "
                "maximum length for content filter property (current length: %d, max. length: "
                "%d). Please consider increasing contentfilter_property_max_length parameter "
                "under participant's resource limits.\n"};
// Seven words: the local participant's prefix, the remote participant's prefix, then the remote
// endpoint's object id. The local endpoint is not named.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_ASSERT_DESTINATIONS_FAILURE_xxxxxxx = {
    0x020D0186, "[Local Participant: %x %x %x] [Remote Participant: %x %x %x | Remote Endpoint: "
                "%x] Failed to assert remote endpoint destinations\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_REMOVE_DESTINATION_FAILURE = {
    0x020D0187, "Failed to remove destination locator\n"};
// The four words are one GUID, three for the participant and one for the endpoint; the event's own
// text comes last.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_ENDPOINT_EVENT_xxxxs = {
    0x020D0188, "[Local Participant: %x %x %x | Endpoint: %x] %s\n"};
// The newly announced count comes first and the one kept comes second. A writer that first
// announced 2 sessions and now announces 4 prints "announced 4 sessions: keeping its first count
// 2".
const struct MOXLogMessage PRES_LOG_PS_SERVICE_SESSION_COUNT_KEPT_dd = {
    0x020D0189, "remote writer announced %d sessions: keeping its first count %d\n"};
// The string names what is being ignored. By the text, a value such as 0.5,2 has the expected
// form, while a single number or a negative one does not.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_LINK_DELAY_IGNORED_s = {
    0x020D018A, "ignoring %s: two non-negative decimal numbers separated by a comma expected\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_GROUP_ENDPOINT_CHECK_FAILURE = {
    0x020D018B, "Failed to check if group builtin endpoint needs removing\n"};
/* Remote endpoint queries. */
const struct MOXLogMessage PRES_LOG_PS_SERVICE_ENTITIES_INCOMPATIBLE_OR_REMOVED_xxxxxxxx = {
    0x020D01D0, "[Local Endpoint: %x %x %x %x] [Remote Endpoint: %x %x %x %x] These two entities "
                "are incompatible or were removed from the system\n"};
// The exclamation mark is already in the format, so callers pass the action that failed without a
// negation: "get status" prints as "!get status". Local GUID first, remote GUID second.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_ENDPOINT_PAIR_FAILURE_xxxxxxxxs = {
    0x020D01D1, "[Local Endpoint: %x %x %x %x] [Remote Endpoint: %x %x %x %x] !%s\n"};
/* The instance-state request service. */
const struct MOXLogMessage PRES_LOG_ISR_RESCHEDULING_lldulldud = {
    0x020D01D2, "Rescheduling process instance state event for time {%lld, %u} (current time "
                "{%lld %u}). Will reschedule a maximum of %d times"};
/* Built-in channel dispatch and locator reachability. */
const struct MOXLogMessage PRES_LOG_PS_SERVICE_BUILTIN_CHANNEL_SAMPLE_sd = {
    0x020D01D3, "received sample for builtin channel %s(%d)\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_DISPATCH_REQUEST_FAILURE_s = {
    0x020D01D4, "Failed to dispatch %s request\n"};
// The string only names the kind of sample; the cause of the failure has no place in the line.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_TRANSFORM_SAMPLE_FAILURE_s = {
    0x020D01D5, "failed to transform %s sample\n"};
// Prints the request's kind as a number, since an unknown kind has no name to show. An unknown
// topic, below, does have one and is printed as a string.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_UNKNOWN_SERVICE_REQUEST_d = {
    0x020D01D7, "Received unknown service request %d\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_UNKNOWN_BUILTIN_TOPIC_s = {
    0x020D01D8, "Received unknown builtin channel topic name %s\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_REACHABILITY_DISPATCH_xxx = {
    0x020D01D9, "Dispatching locator reachability change for participant  (0x%x,0x%x,0x%x)"};
// Four words, a whole endpoint GUID, where the dispatch message above has only the participant's
// three. Reader and writer have separate templates with the same arguments.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_READER_REACHABILITY_CHANGE_xxxx = {
    0x020D01DA, "Detected locator reachability change for remote reader  (0x%x,0x%x,0x%x,0x%x)"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_WRITER_REACHABILITY_CHANGE_xxxx = {
    0x020D01DB, "Detected locator reachability change for remote writer  (0x%x,0x%x,0x%x,0x%x)"};
/* The reader callbacks. */
const struct MOXLogMessage PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_sssxxxx = {
    0x020D01E0, "%s liveliness change to %s in %s 0x%08X,0x%08X,0x%08X:0x%08X\n"};
// Laid out like the pair failure message above but without the exclamation mark, so the last
// string must carry its whole meaning, including any negation.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_ENDPOINT_PAIR_xxxxxxxxs = {
    0x020D01E1, "[Local Endpoint: %x %x %x %x] [Remote Endpoint: %x %x %x %x] %s\n"};
/* The liveliness events. */
const struct MOXLogMessage PRES_LOG_PS_SERVICE_CHECK_LIVELINESS_EVENT_s = {
    0x020D01F0, "check %s liveliness event\n"};
// The string says which kind of endpoint is checked and the four words are its GUID. The
// liveliness check above prints the kind alone.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_CHECK_DEADLINE_EVENT_sxxxx = {
    0x020D01F1, "check %s deadline event: (%x,%x,%x,%x)\n"};
// The participant.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_BATCH_MAX_DATA_BYTES_du = {
    0x020D0200,
    "batch.max_data_bytes QoS value (%d) is smaller than the maximum serialized size of an "
    "individual sample (%u). A batch must contain at least one sample. If the sample has a "
    "serialized size greater than batch.max_data_bytes, the batch buffer will be allocated "
    "dynamically, and this may affect performance.'\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_TOPICS_LEFT_d = {0x020D0201,
                                                                 "has %d topics on participant\n"};
// Same shape as the topics message above: the number is how many are still there, so a caller logs
// it only after counting them.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_FLOW_CONTROLLERS_LEFT_d = {
    0x020D0202, "has %d flow controllers on participant\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_EQUAL_PROPERTY_s = {0x020D0203,
                                                                    "!equal property: %s\n"};
// This one reports an attempt to change a property that is fixed, while the message above reports
// two values that should have been equal; both take one name.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s = {
    0x020D0204, "!modify immutable property of %s\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_WORKER_EA_FAILURE_s = {0x020D0205,
                                                                       "worker %s !EA\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_GET_TYPE_PLUGIN_FAILURE = {0x020D0206,
                                                                           "!get type plugin\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_INVALID_TOPIC = {0x020D0207, "invalid topic\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_NOT_REGISTERED = {0x020D0208,
                                                                       "type is not registered\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_ATTACH_TYPE_PLUGIN_FAILURE = {
    0x020D0209, "failed to attach participant to typePlugin\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_NAME_NOT_UNIQUE_s = {0x020D020A,
                                                                     "name '%s' is not unique\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_OBJECT_NOT_SERIALIZABLE_sd = {
    0x020D020B, "%s: TypeObject cannot be serialized. Increase "
                "participant.resource_limits.type_object_max_serialized_length (%d)\n"};
// The limit goes first and the actual length second, as the less-than sign requires: a TypeObject
// of 9000 bytes against a limit of 8000 prints (8000 < 9000).
const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_OBJECT_TOO_LARGE_sdd = {
    0x020D020C, "%s:TypeObject exceeds max deserialized length (%d < %d)\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPES_NOT_EQUIVALENT_ss = {
    0x020D020D, "types are not equivalent: %s, %s\n"};
const struct MOXLogMessage PRES_LOG_PARTICIPANT_NOTIFY_TOPIC_CHANGE_FAILURE = {
    0x020D020E, "!notify topic property change\n"};
// The key is passed already converted to a string. By the text, the entry in the table stays as it
// is and the differing TypeObject does not add to its count.
const struct MOXLogMessage PRES_LOG_PARTICIPANT_TYPE_OBJECT_KEY_CONFLICT_s = {
    0x020D020F, "TypeObject of key %s differs from the one in the table: not counted\n"};
// The type plugins.
const struct MOXLogMessage PRES_LOG_INCONSISTENT_VALUE_s = {0x020D0300, "inconsistent value: %s\n"};
// For two settings that contradict each other; the one-string form above is for a value that is
// wrong by itself. Both names are needed to find the conflict.
const struct MOXLogMessage PRES_LOG_INCONSISTENT_VALUE_ss = {0x020D0301,
                                                             "inconsistent values: %s and %s\n"};
const struct MOXLogMessage PRES_LOG_INVALID_PROPERTY_s = {0x020D0302, "invalid property %s\n"};
const struct MOXLogMessage PRES_LOG_PARSE_PROPERTY_FAILURE_s = {0x020D0303,
                                                                "error parsing property '%s'\n"};
// Parameter lists.
const struct MOXLogMessage PRES_LOG_PRES_TYPE_PLUGIN_BAD_ALIGNMENT_d = {
    0x020D0A00, "parameter not aligned to %d\n"};
// Shared database connections.
const struct MOXLogMessage PRES_LOG_ODBC_ERROR_s = {0x020D0B00, "ODBC error: %s\n"};
// The keyed reader queue.
const struct MOXLogMessage PRES_LOG_DROPPED_SAMPLE_BY_SOURCE_TIMESTAMP_ssss = {
    0x020D0C00, "[Topic: '%s', Type: '%s'] Dropped sample from DataWriter (%s). The source "
                "timestamp (%s) is greater than the received timestamp (%s) by more than the "
                "source_timestamp_tolerance. The system clocks for the DataWriter and DataReader "
                "may not be synchronized.\n"};
// States the tie-break for equal source timestamps: the sample of the writer with the higher
// virtual GUID is dropped, so the lower one wins. The arguments are topic, type and the writer,
// and no timestamp is printed.
const struct MOXLogMessage PRES_LOG_DROPPED_SAMPLE_BY_EQUAL_SOURCE_TIMESTAMP_sss = {
    0x020D0C01, "[Topic: '%s', Type: '%s'] Dropped sample from DataWriter (%s). The source "
                "timestamp is equal to the last one and the writer has a higher virtual guid.\n"};
// The writer history driver.
const struct MOXLogMessage PRES_LOG_PRES_WRITER_HISTORY_COMPRESSED_SAMPLE_SIZE_INCREASED_ss = {
    0x020D0D00, "!compressed sample size increased after compression for topic '%s' with type "
                "'%s'\n"};
// The pub/sub service's local endpoint properties.
const struct MOXLogMessage PRES_LOG_INCOMPATIBLE_PROPERTY = {0x020D0E00, "incompatible property\n"};
const struct MOXLogMessage PRES_LOG_INVALID_FLOW_CONTROLLER = {0x020D0E01,
                                                               "invalid flow controller\n"};
// The liveliness channel.
const struct MOXLogMessage PRES_LOG_LIVELINESS_TEXT_s = {0x020D1800, "%s\n"};
const struct MOXLogMessage PRES_LOG_LIVELINESS_ENDPOINT_s = {
    0x020D1801, "Could not create %s local endpoint\n"};
// Creating and enabling an endpoint are reported separately, so the log shows how far the setup
// came. The string fills the gap before "local endpoint" and should read as an adjective.
const struct MOXLogMessage PRES_LOG_LIVELINESS_ENABLE_ENDPOINT_s = {
    0x020D1802, "Could not enable %s local endpoint\n"};
const struct MOXLogMessage PRES_LOG_LIVELINESS_WRITE_s = {0x020D1803,
                                                          "Write using %s endpoint failed\n"};
/* The prefix the message names, then the writer's GUID. */
const struct MOXLogMessage PRES_LOG_LIVELINESS_FORGED_PREFIX_xxxxxxx = {
    0x020D1804, "liveliness of 0x%08X,0x%08X,0x%08X from writer 0x%08X,0x%08X,0x%08X:0x%08X "
                "dropped: not its own prefix\n"};
// Takes the same seven words in the same order as the liveliness message above. The first three
// come from the message and the next three from its writer, so comparing the two groups in the log
// shows the mismatch that caused the drop.
const struct MOXLogMessage PRES_LOG_LOCATOR_PING_FORGED_PREFIX_xxxxxxx = {
    0x020D1805, "locator ping of 0x%08X,0x%08X,0x%08X from writer 0x%08X,0x%08X,0x%08X:0x%08X "
                "dropped: not its own prefix\n"};
// Links and matching, writer side.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_FORCE_TYPE_VALIDATION_sss = {
    0x020D0950, "reader for topic '%s', local type name '%s', and remote type name '%s' has "
                "force_type_validation set to true, and type information is not available\n"};
// Topic, then local type name, then remote type name, the order of the messages around it. The
// text gives both reasons together: the names differ and there is no type information to compare
// instead.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_TYPE_NAMES_DIFFER_sss = {
    0x020D0951,
    "type names for topic '%s' do not match ('%s', '%s') and type information is not available\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_INCOMPATIBLE_QOS_sss = {
    0x020D0952,
    "endpoints of topic '%s', local type '%s', and remote type '%s' have incompatible QoS\n"};
// After the reader's kind come two groups of four numbers, the writer's version and then the
// minimum version. Swapping the groups would still print, but would show the requirement as the
// writer's own version.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_CONSISTENCY_UNSUPPORTED_sdddddddd = {
    0x020D0953, "Instance state consistency kind: reader (%s), writer does not support instance "
                "state consistency, writer version %d.%d.%d.%d, minimum supported version "
                "%d.%d.%d.%d."};
// The unsigned session number comes before the string, and the string completes the sentence, so
// it should say what happened to the session.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_FILTER_SESSION_us = {0x020D0954, "session %u %s\n"};
// The third argument is the local writer's object id, an integer between strings. The order must
// be kept, since an integer taken for %s would be read as an address.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_ASSERT_REMOTE_ssxs = {
    0x020D0955, "assert remote %s: %s, in local writer: 0x%08X with %s service\n"};
// Matches the assert message above argument for argument, so adding and removing the same remote
// endpoint can be paired in a log.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_REMOVE_REMOTE_ssxs = {
    0x020D0956, "remove remote %s: %s, from local writer 0x%08X with %s service\n"};
// Local GUID, remote GUID, then the full text of the failure; as no exclamation mark precedes the
// string, the caller words the failure itself.
const struct MOXLogMessage PRES_LOG_PS_SERVICE_LINK_FAILURE_xxxxxxxxs = {
    0x020D0957, "[Local Endpoint: %x %x %x %x] [Remote Endpoint: %x %x %x %x] %s\n"};
const struct MOXLogMessage PRES_LOG_PS_SERVICE_CONTENTFILTER_DISASSOCIATION_FAILURE = {
    0x020D0968, "failed to disassociate contentfilter from local endpoint\n"};
}
