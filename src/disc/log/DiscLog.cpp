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

extern "C" {
const struct MOXLogMessage DISC_LOG_BUILTIN_NOT_A_WRITER_x = {
    0x020C100A, "RTPS objectId %x does not correspond to a writer."};
const struct MOXLogMessage DISC_LOG_BUILTIN_NOT_A_READER_x = {
    0x020C100B, "RTPS objectId %x does not correspond to a reader."};
const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_CODE_NOT_RECEIVED = {
    0x020C100C, "Problems receiving type code information. Check type_code_max_serialized_length "
                "parameter in <domainQos>.resource_limits\n"};
const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_RECEIVED = {
    0x020C100D, "Problems receiving type object information. Check "
                "type_object_max_deserialized_length parameter in <domainQos>.resource_limits\n"};
const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_CODE_NOT_SENT_s = {
    0x020C100E, "Not sending the type code information associated with the topic %s, since "
                "type_code_max_serialized_length parameter in <domainQos>.resource_limits is set "
                "to 0\n"};
const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_CODE_SEND_FAILURE_s = {
    0x020C100F, "Problems sending the type code information associated with the topic %s. Check "
                "type_code_max_serialized_length parameter in <domainQos>.resource_limits\n"};
const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_OBJECT_NOT_SENT_s = {
    0x020C1010, "Not sending the type object information associated with the topic %s, since "
                "type_object_max_serialized_length parameter in <domainQos>.resource_limits is "
                "set to 0\n"};
const struct MOXLogMessage DISC_LOG_BUILTIN_TYPE_OBJECT_SEND_FAILURE_s = {
    0x020C1011, "Problems sending the type object information associated with the topic %s. "
                "Check type_object_max_serialized_length parameter in "
                "<domainQos>.resource_limits\n"};
const struct MOXLogMessage DISC_LOG_BUILTIN_NO_TYPE_OBJECT_COMPRESSION = {
    0x020C1012,
    "Received type information for a remote Participant that does not support TypeObject "
    "compression.\nTypeObject compression is currently enabled for the local participant, which "
    "may prevent communication between local and remote Participant if registered typenames are "
    "different.\nIn order to avoid this issue, please set DiscoveryConfigQosPolicy's "
    "endpoint_type_object_lb_serialization_threshold to -1 to disable TypeObject "
    "compression.\n"};
const struct MOXLogMessage DISC_LOG_BUILTIN_CONTENT_FILTER_NOT_RECEIVED_sss = {
    0x020C1013, "[Topic: %s, Type: %s] Content filter could not be deserialized. %s \n"};
}
