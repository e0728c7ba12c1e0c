// Message templates of the discovery plugin manager and its frameworks.
#include "disc/disc_log.h"

extern "C" {
const struct MOXLogMessage DISC_LOG_PLUGGABLE_DISABLED = {
    0x020C1100, "Plugin manager already disabled, call has no effect\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_EXCEEDED_MAX_COUNT_sd = {
    0x020C1101, "%s exceeded maximum count %d\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ANNOUNCING_NEW_LOCAL_s = {
    0x020C1102, "announcing new local participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ANNOUNCING_MODIFIED_LOCAL_s = {
    0x020C1103, "announcing modified local participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ANNOUNCING_BEFORE_DISPOSED_LOCAL_s = {
    0x020C1104, "announcing before disposed local participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ANNOUNCING_AFTER_DISPOSED_LOCAL_s = {
    0x020C1105, "announcing after disposed local participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_NEW_LOCAL_ENDPOINT_sxxxx = {
    0x020C1106, "New local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_LOCAL_ENDPOINT_sxxxx = {
    0x020C1107, "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_DISPOSED_LOCAL_ENDPOINT_sxxxx = {
    0x020C1108, "Announcing disposed local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_NOT_ENABLED_ss = {
    0x020C1109, "endpoint discovery is not enabled for participant: %s (%s)\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_PLUGIN_ACCEPTED_s = {
    0x020C110A, "plugin accepted new remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_PLUGIN_REJECTED_s = {
    0x020C110B, "plugin rejected new remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_NO_EDP_ACCEPTED_s = {
    0x020C110C, "no EDPs accepted new remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ONLY_EDP_ACCEPTED_dds = {
    0x020C110D, "only %d EDP(s) accepted new remote participant (desired redundancy %d): %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s = {
    0x020C110E, "!activate %s plugin listeners\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOTE_ENTITY_REMOVED_s = {
    0x020C110F, "remote entity removed from database: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_NO_PDP_ASSERTER = {
    0x020C1110, "!could not find PDP asserter for remote participant\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_ENABLED_FOR_ALL = {
    0x020C1111, "endpoint discovery is enabled for all the remote participants\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_NOT_PREVIOUSLY_ASSERTED_s = {
    0x020C1112, "remote participant not previously asserted by plugin: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_IGNORED_BY_USER_s = {
    0x020C1113, "remote entity ignored by user: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ENDPOINT_DISCOVERY_ALREADY_ENABLED_s = {
    0x020C1114, "endpoint discovery already enabled for participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_SET_PARTICIPANT_LISTENER_FAILURE = {
    0x020C1115, "!set local participant config listener\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_SET_ENDPOINT_LISTENER_FAILURE = {
    0x020C1116, "!set local endpoint config listener\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVE_REMOTE_ENDPOINTS_FAILURE_s = {
    0x020C1117, "!remove remote endpoints of remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVED_ALL_REMOTE_ENDPOINTS_s = {
    0x020C1118, "removed all remote endpoints of remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_BUILTIN_TOPIC_ALREADY_REGISTERED = {
    0x020C1119, "builtin topic already registered\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_CREATE_TABLE_FAILURE_s = {0x020C111A,
                                                                        "!create table %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_CREATE_WORKER_OBJECT_FAILURE = {
    0x020C111B, "!create worker-specific object\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_CANNOT_MODIFY_s = {
    0x020C111C, "cannot modify %s (this error can be safely ignored)\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_WORKER_EA_FAILURE_s = {0x020C111D, "worker %s !EA\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_BAD_PARAMETER_s = {0x020C111E, "bad parameter %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_NO_HEAP_FOR_STRUCTURE_d = {
    0x020C111F, "no space on heap for structure of size %d bytes\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_NO_HEAP_FOR_STRING_d = {
    0x020C1120, "no space on heap for string of %d characters\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_START_FAILURE_s = {0x020C1121, "!start %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVE_TABLE_FAILURE_s = {0x020C1122,
                                                                        "!remove table %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVE_RECORD_FAILURE_s = {0x020C1123,
                                                                         "!remove record %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_GOTO_WR_FAILURE_s = {0x020C1124, "!goto WR %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_GET_WR_FAILURE_s = {0x020C1125,
                                                                  "!getWeakReference %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_LOCK_FAILURE_s = {0x020C1126, "!lock %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOTE_PARTICIPANT_ALREADY_REMOVED_xxx = {
    0x020C1127, "remote participant already removed (GUID: 0x%08X,0x%08X,0x%08X)"};
}

extern "C" {
const struct MOXLogMessage DISC_LOG_PLUGGABLE_OWN_ENTITY_s = {
    0x020C1141, "plugin asserting participant's own entity (ignored): %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ENDPOINT_PARTICIPANT_UNKNOWN_s = {
    0x020C1142, "remote participant of remote endpoint not previously asserted: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_UNEXPECTED_NON_SECURE_DISCOVERY_xxxxxxxs = {
    0x020C1143, "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] unexpected "
                "non-secure discovery received for remote endpoint %x (topic: %s)\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_DISCOVERED_UPDATED_ENDPOINT_s = {
    0x020C1144, "plugin discovered/updated remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ASSERT_REMOTE_ENDPOINT_FAILURE_s = {
    0x020C1145, "!assert remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_DISCOVERED_REMOTE_sxxxx = {
    0x020C1146, "Discovered remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_NEW_REMOTE_sxxxx = {
    0x020C1147, "New remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_COOKIE_ASSERT_FAILURE_s = {
    0x020C1148, "could not assert remote entity with cookie: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ENDPOINT_NOT_KNOWN_s = {
    0x020C1149, "remote endpoint not known by plugin: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_ENDPOINT_FAILURE_s = {
    0x020C114A, "!unregister remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ENDPOINT_NOT_PREVIOUSLY_ASSERTED_s = {
    0x020C114B, "remote endpoint not previously asserted by plugin: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_PLUGIN_UNREGISTERED_ENDPOINT_s = {
    0x020C114C, "plugin unregistered remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_FULLY_UNREGISTERED_ENDPOINT_s = {
    0x020C114D, "fully unregistered remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOTE_ENTITY_UNREGISTERED_s = {
    0x020C114E, "remote entity unregistered: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVE_REMOTE_ENDPOINT_FAILURE_s = {
    0x020C114F, "!remove remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_DISPOSED_REMOTE_ENDPOINT_s = {
    0x020C1150, "plugin discovered disposed remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_UNREGISTERING_BY_COOKIE_d = {
    0x020C1151, "plugin unregistering %d remote entities by cookie\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVING_BY_COOKIE_d = {
    0x020C1152, "plugin removing %d remote entities by cookie\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_COOKIE_UNREGISTER_FAILURE = {
    0x020C1153, "could not unregister remote entities with cookie\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_COOKIE_REMOVE_FAILURE = {
    0x020C1154, "could not remove remote entities with cookie\n"};
}

extern "C" {
const struct MOXLogMessage DISC_LOG_PLUGGABLE_DISPOSED_REMOTE_PARTICIPANT_s = {
    0x020C1160, "plugin discovered disposed remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVE_REMOTE_PARTICIPANT_FAILURE_s = {
    0x020C1161, "!remove remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_PARTICIPANT_NOT_KNOWN_s = {
    0x020C1162, "remote participant not known by plugin: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_PARTICIPANT_FAILURE_s = {
    0x020C1163, "!unregister remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_PLUGIN_UNREGISTERED_PARTICIPANT_s = {
    0x020C1164, "plugin unregistered remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_FULLY_UNREGISTERED_PARTICIPANT_s = {
    0x020C1165, "fully unregistered remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_DISCOVERED_UPDATED_s = {
    0x020C1166, "plugin discovered/updated remote participant: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_REMOVED_BY_USER_s = {
    0x020C1167, "remote entity removed by user: %s\n"};
const struct MOXLogMessage DISC_LOG_PLUGGABLE_ASSERT_PARTICIPANT_FAILURE_s = {
    0x020C1168, "!assert remote participant: %s\n"};
}
