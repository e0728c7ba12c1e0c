// Message templates of the simple endpoint discovery plugin (the messages it
// shares with the participant plugins are theirs).
#include "disc/disc_log.h"

extern "C" {
const struct MOXLogMessage DISC_LOG_SEDP_CREATE_GROUP_ERROR_s = {0x020C1240, "!create group %s\n"};
const struct MOXLogMessage DISC_LOG_SEDP_ENABLE_GROUP_ERROR_s = {0x020C1241, "!enable group %s\n"};
const struct MOXLogMessage DISC_LOG_SEDP_DESTROY_GROUP_ERROR_s = {0x020C1242,
                                                                  "!destroy group %s\n"};
const struct MOXLogMessage DISC_LOG_SEDP_CREATE_ERROR_s = {0x020C1243, "!create %s\n"};
const struct MOXLogMessage DISC_LOG_SEDP_GET_ERROR_s = {0x020C1244, "!get %s\n"};
const struct MOXLogMessage DISC_LOG_SEDP_CREATE_DETECTORS_ERROR = {0x020C1245,
                                                                   "!create detectors\n"};
const struct MOXLogMessage DISC_LOG_SEDP_CREATE_ANNOUNCERS_ERROR = {0x020C1246,
                                                                    "!create announcers\n"};
const struct MOXLogMessage DISC_LOG_SEDP_REGISTER_PLUGIN_ERROR = {0x020C1247, "!register plugin\n"};
const struct MOXLogMessage DISC_LOG_SEDP_REGISTER_INSTANCE_ERROR = {0x020C1248,
                                                                    "!register instance\n"};
const struct MOXLogMessage DISC_LOG_SEDP_INVALID_INSTANCE_HANDLE = {0x020C1249,
                                                                    "invalid instance handle\n"};
const struct MOXLogMessage DISC_LOG_SEDP_DISPOSE_ERROR = {0x020C124A, "!dispose\n"};
const struct MOXLogMessage DISC_LOG_SEDP_UNREGISTER_REMOTE_ENDPOINT_ERROR = {
    0x020C124B, "!unregister remote endpoint\n"};
const struct MOXLogMessage DISC_LOG_SEDP_PRECONDITION_s = {0x020C124C, "!precondition: %s\n"};
const struct MOXLogMessage DISC_LOG_SEDP_KEY_PROTECTION_ss = {
    0x020C124D,
    "%s is incompatible with key protection. %s's is_key_protected has been set to false.\n"};
const struct MOXLogMessage DISC_LOG_SEDP_MUST_UNDERSTAND_sxxxx = {
    0x020C124E, "remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) not matched: it sets a "
                "must-understand parameter this participant does not know\n"};
}
