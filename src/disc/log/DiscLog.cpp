// Message templates of the discovery module.
#include "disc/disc_log.h"

extern "C" {
const struct MOXLogMessage DISC_LOG_UNMATCHED_MAX_LENGTH_d = {
    0x020C1000, "unmatched max length in sequence: %d\n"};
const struct MOXLogMessage DISC_LOG_OUT_OF_BUFFERS = {0x020C1001, "out of buffers\n"};
const struct MOXLogMessage DISC_LOG_UNKNOWN_SERVICE_KIND_d = {
    0x020C1002, "An unknown service kind has been received with value %d. Kind will be set to "
                "NO_SERVICE_QOS\n"};
const struct MOXLogMessage DISC_LOG_LIST_NOT_RECEIVED_ss = {
    0x020C1003,
    "Did not receive the %s list because domain participant's resource limit: %s = 0\n"};
const struct MOXLogMessage DISC_LOG_NOT_ENOUGH_RESOURCES_ss = {
    0x020C1004, "!enough resources to store all the %s for entity in topic %s\n"};
const struct MOXLogMessage DISC_LOG_CONTENT_FILTER_FIELD_TOO_LONG_sd = {
    0x020C1005,
    "!deserialize content filter \"%s\" field. Reached maximum length (%d) for content filter. "
    "Please consider increasing contentfilter_property_max_length parameter under participant's "
    "resource limits.\n"};
const struct MOXLogMessage DISC_LOG_TOO_MANY_LOCATORS_dsd = {
    0x020C1006,
    "Found %d %s locators. This number exceeds the maximum number of locators per list allowed "
    "in this version of the library (%d). This is usually caused because the remote participant "
    "has sent too many locators. In some cases, this may prevent communication with the remote "
    "participant. Please consider reviewing the network interfaces configured in the remote "
    "participant. Also, you can prevent this warning by changing the value of "
    "'dds.domain_participant.max_announced_locator_list_size' property in the remote "
    "participant.\n"};
const struct MOXLogMessage DISC_LOG_COMPRESSION_FAILURE_s = {0x020C1007, "compression error: %s\n"};
const struct MOXLogMessage DISC_LOG_UNCOMPRESSION_FAILURE_s = {0x020C1008,
                                                               "uncompression error: %s\n"};
}

extern "C" {
const struct MOXLogMessage DISC_LOG_BUILTIN_LOCATOR_LIST_MAX_SIZE_xxxsd = {
    0x020C1009,
    "Remote participant (host=0x%08X, app=0x%08X, instance=0x%08X) sent a number of %s locators "
    "that exceeds the maximum number of locators per list allowed in this version of the library "
    "(%d). This is usually caused because the remote participant has sent too many locators. In "
    "some cases, this may prevent communication with the remote participant. Please consider "
    "reviewing the network interfaces configured in the remote participant. Also, you can prevent "
    "this warning by changing the value of "
    "'dds.domain_participant.max_announced_locator_list_size' "
    "property in the remote participant.\n"};
}
