// Message templates of the transport module.
#include "transport/transport_log.h"

extern "C" {
// UDP property verification, sockets and interfaces.
const struct MOXLogMessage PAVO_TRANSPORT_LOG_INVALID_ADDRESS_BIT_COUNT_d = {
    0x02081000, "address_bit_count is incorrect. The accepted value is %d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_SEND_BUF_SIZE_INCONSISTENT = {
    0x02081001, "send_socket_buffer_size too small\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_RECV_BUF_SIZE_INCONSISTENT = {
    0x02081002, "recv_socket_buffer_size too small\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_UNICAST_ENABLED_INCONSISTENT = {
    0x02081003, "unicast_enabled should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_MULTICAST_ENABLED_INCONSISTENT = {
    0x02081004, "multicast_enabled should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_MULTICAST_TTL_INCONSISTENT = {
    0x02081005, "multicast_ttl should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_MULTICAST_LOOPBACK_DISSABLED_INCONSISTENT = {
    0x02081006, "multicast_loopback_disabled should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_IGNORE_LOOPBACK_INTERFACE_INCONSISTENT = {
    0x02081007, "ignore_loopback_interface allowed values are -1, 0 or 1 \n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_IGNORE_NONUP_INTERFACE_INCONSISTENT = {
    0x02081008, "ignore_nonup_interfaces should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_IGNORE_NONRUNNING_INTERFACES_INCONSISTENT = {
    0x02081009, "ignore_nonrunning_interfaces should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_NO_ZERO_COPY_INCONSISTENT = {
    0x0208100A, "no_zero_copy should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_SEND_BLOCKING_INTERFACES_INCONSISTENT = {
    0x0208100B, "send_blocking invalid\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_ENABLE_V4MAPPED_INCONSISTENT = {
    0x0208100C, "enable_v4mapped property applies only to UDPv6\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_TRANSPORT_PRIORITY_MAPPING_INCONSISTENT = {
    0x0208100D, "invalid transport_priority_mapping_low > transport_priority_mapping_high\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_SEND_PING_INCONSISTENT = {
    0x0208100E, "send_ping should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_FORCE_INTERFACE_POLL_DETECTION_INCONSISTENT = {
    0x0208100F, "force_interface_poll_detection should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_INTERFACE_POLL_PERIOD_INCONSISTENT = {
    0x02081010, "interface_poll_period (milliseconds) should be a positive value\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_REUSE_MULTICAST_RECEIVE_RESOURCE_INCONSISTENT = {
    0x02081011, "reuse_multicast_receive_resource should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_PROTOCOL_OVERHEAD_MAX_INCONSISTENT = {
    0x02081012, "protocol_overhead_max too large or negative\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_DISABLE_INTERFACE_TRACKING_INCONSISTENT = {
    0x02081013, "disable_interface_tracking should be a boolean\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_sX = {
    0x02081014, "setsockopt(%s) error %#X\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_GETSOCKOPT_FAILURE_sX = {
    0x02081015, "getsockopt(%s) error %#X\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_INTERFACE_FLAG_ssX = {
    0x02081016, "interface: %s, address: %s, flag: %#X\n"};
// UDP data path: resources, receiving and interface changes.
const struct MOXLogMessage PAVO_TRANSPORT_LOG_SENDRESOURCE_CREATED_Xd = {
    0x02081100, "Created send resource for %#X:%d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_SENDRESOURCE_DELETED = {0x02081101,
                                                                      "Deleted send resource\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_RECVRESOURCE_CREATED_d = {
    0x02081102, "Created receive resource for port %d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_RECVRESOURCE_DELETED_d = {
    0x02081103, "Deleted receive resource for port %d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_MCAST_RECVRESOURCE_CREATED_sd = {
    0x02081104, "Created receive resource for multicast %s:%d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_MCAST_RECVRESOURCE_DELETED_sd = {
    0x02081105, "Deleted receive resource for multicast %s:%d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_BLOCK_sX = {0x02081106, "%s blocking on %#X\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_WOKE_s = {0x02081107, "%s woke up\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_SIGNAL_sX = {0x02081108, "%s signalling %#X\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_BYTES_RECEIVED_FROM_sdXd = {
    0x02081109, "%s received %d bytes from %#X|%d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_BYTES_RECEIVED_FROM_sdXXXXd = {
    0x0208110A, "%s received %d bytes to %#X:%#X:%#X:%#X|%d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_SETSOCKOPT_FAILURE_XX = {
    0x0208110B, "setsockopt(%#X) error %#X\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_INTERFACE_CHANGED_ss = {
    0x0208110C, "detected event on interface %s: %s\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_INTERFACE_CHANGED_sss = {
    0x0208110D, "detected event on interface %s (%s): %s\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_ATTEMPTING_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd = {
    0x0208110E, "attempting to %s (%s:%d, socket=%d)\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_FAILED_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd = {
    0x0208110F, "failed to %s (%s:%d, socket=%d)\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_SUCCEEDED_TO_ACTION_ADDRESS_PORT_SOCKET_ssdd = {
    0x02081110, "succeeded to %s (%s:%d, socket=%d)\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_PROPERTY_DEPRECATED_s = {
    0x02081111, "property '%s' has been deprecated\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_ERROR_RESOLVING_PUBLIC_ADDRESS_s = {
    0x02081112, "error resolving public IP address '%s'\n"};
// WAN UDPv4: binding pings, send resources and address texts.
const struct MOXLogMessage PAVO_TRANSPORT_LOG_SEND_FAILURE_s = {0x02081200, "!sent to %s\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDP_PING_THREAD_WAKEUP_FAILURE = {
    0x02081201, "error waking up binding ping thread\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_WANV4_SENDRESOURCE_CREATED_sd = {
    0x02081202, "Created send resource for %s:%d\n"};
const struct MOXLogMessage PAVO_TRANSPORT_LOG_UDPv4_INVALID_PORT_IN_ADDRESS_sss = {
    0x02081203, "%s port %s is invalid in address '%s'\n"};
}
