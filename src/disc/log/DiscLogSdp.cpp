// Message templates of the simple participant discovery plugins.
#include "disc/disc_log.h"

extern "C" {
const struct MOXLogMessage DISC_LOG_SDP_ASSERT_COOKIE_ERROR = {0x020C1200,
                                                               "!assert cookie (PDF)\n"};
const struct MOXLogMessage DISC_LOG_SDP_ENABLED_WARNING = {0x020C1201, "plugin not enabled\n"};
const struct MOXLogMessage DISC_LOG_SDP_RESEND_ERROR = {0x020C1202, "!resend\n"};
const struct MOXLogMessage DISC_LOG_SDP_SET_WRITER_PROPERTY_ERROR = {0x020C1203,
                                                                     "!set writer property\n"};
const struct MOXLogMessage DISC_LOG_DESTINATION_LIST_REMOVE_ERROR_s = {
    0x020C1204, "!remove %s from the destination list\n"};
const struct MOXLogMessage DISC_LOG_DESTINATION_LIST_ERROR_s = {0x020C1205,
                                                                "!destination list %s\n"};
const struct MOXLogMessage DISC_LOG_SDP_REMOVE_REMOTE_PARTICIPANT_ERROR = {
    0x020C1206, "!remove remote participant\n"};
const struct MOXLogMessage DISC_LOG_SDP_REMOVE_COOKIE_ERROR = {0x020C1207,
                                                               "!remove cookie (PDF)\n"};
const struct MOXLogMessage DISC_LOG_SDP_CREATE_TYPE_ERROR_s = {0x020C1208, "!create type %s\n"};
const struct MOXLogMessage DISC_LOG_SDP_REGISTER_TYPE_ERROR_s = {0x020C1209, "!register type %s\n"};
const struct MOXLogMessage DISC_LOG_SDP_CREATE_TOPIC_ERROR_s = {0x020C120A, "!create topic %s\n"};
const struct MOXLogMessage DISC_LOG_SDP_CREATE_LOCAL_ENDPOINT_ERROR = {0x020C120B,
                                                                       "!create local endpoint\n"};
const struct MOXLogMessage DISC_LOG_SDP_TOPIC_ENABLE_ERROR_s = {0x020C120C, "!enable topic %s\n"};
const struct MOXLogMessage DISC_LOG_SDP_ENABLE_ENDPOINT_ERROR = {0x020C120D, "!enable endpoint\n"};
const struct MOXLogMessage DISC_LOG_SDP_GET_KEY_ERROR = {0x020C120E, "!get key\n"};
const struct MOXLogMessage DISC_LOG_SDP_PA_SERVER_REJECTED_xxx = {
    0x020C120F, "SPDP-only mode, ignored PA server participant: 0x%08X,0x%08X,0x%08X\n"};
const struct MOXLogMessage DISC_LOG_SDP_PEER_PARTICIPANT_IGNORED_xxx = {
    0x020C1210, "PA-only mode, ignored discovered participant: 0x%08X,0x%08X,0x%08X\n"};
const struct MOXLogMessage DISC_LOG_SDP_ASSERT_REMOTE_PARTICIPANT_ERROR = {
    0x020C1211, "!assert remote participant\n"};
const struct MOXLogMessage DISC_LOG_SDP_PARTICIPANT_VAR_NEW_xxx = {
    0x020C1212, "new remote participant: 0x%08X,0x%08X,0x%08X\n"};
const struct MOXLogMessage DISC_LOG_SDP_PARTICIPANT_VAR_MODIFIED_xxx = {
    0x020C1213, "modified remote participant: 0x%08X,0x%08X,0x%08X\n"};
const struct MOXLogMessage DISC_LOG_SDP_PARTICIPANT_VAR_DISPOSED_xxx = {
    0x020C1214, "disposed remote participant: 0x%08X,0x%08X,0x%08X\n"};
const struct MOXLogMessage DISC_LOG_SDP_PARTICIPANT_VAR_UNREGISTERED_xxx = {
    0x020C1215, "unregistered remote participant: 0x%08X,0x%08X,0x%08X\n"};
const struct MOXLogMessage DISC_LOG_SDP_PARTICIPANT_IGNORED_xxx = {
    0x020C1216, "ignored remote participant: 0x%08x,0x%08x,0x%08x\n"};
const struct MOXLogMessage DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR = {
    0x020C1217, "!assert remote endpoint\n"};
const struct MOXLogMessage DISC_LOG_SDP_REMOVE_REMOTE_ENDPOINT_ERROR = {
    0x020C1218, "!remove remote endpoint\n"};
const struct MOXLogMessage DISC_LOG_SDP_TAKE_ERROR = {0x020C1219, "!take\n"};
const struct MOXLogMessage DISC_LOG_SDP_UNREGISTER_REMOTE_PARTICIPANT_ERROR = {
    0x020C121A, "!unregister remote participant\n"};
const struct MOXLogMessage DISC_LOG_SDP_WRITE_ERROR = {0x020C121B, "!write\n"};
const struct MOXLogMessage DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR_xxxxxxs = {
    0x020C121C,
    "[Local Participant: %x %x %x] [Remote Participant: %x %x %x] !assert remote endpoint: %s\n"};
const struct MOXLogMessage DISC_LOG_SDP_DESTROY_LOCAL_ENDPOINT_ERROR = {
    0x020C121D, "!destroy local endpoint\n"};
const struct MOXLogMessage DISC_LOG_SDP_DESTROY_TOPIC_ERROR = {0x020C121E, "!destroy topic\n"};
}
