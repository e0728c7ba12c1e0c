// Message templates of the network I/O module.
#include "netio/netio_log.h"

extern "C" {
// Locators, alias lists and destination lists.
const struct MOXLogMessage MOX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss = {
    0x02090100, "alias list \"%s\" appended by \"%s\" is too long\n"};
// The closing s of the name stands for the one string argument, here the hostname that the text
// quotes. The message takes no addresses, so a reader learns which name resolved differently but
// not the two values.
const struct MOXLogMessage MOX_NETIO_LOG_ADD_LOCATOR_WITH_NAME_ERROR_s = {
    0x02090101, "Failed to add locator with hostname \"%s\" The resolved IP doesn't match the "
                "previously stored one\n"};
// The DNS tracker.
const struct MOXLogMessage MOX_NETIO_LOG_DNS_TRACKER_DESTINATION_LIST_s = {
    0x02090102, "Failed to %s for the destination list\n"};
// The configurator.
const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_DUPLICATE_NETWORK_ADDRESS_ss = {
    0x02091000,
    "!network address \"%s\" previously used for plugin installed with alias list \"%s\"\n"};
// Ids run on without gaps inside a group: 0x02091000 to 0x02091006 for the configurator,
// 0x02092000 on for the sender, 0x02094000 on for the receiver. A new message takes the next
// number of its group, so that an id names one message.
const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_ADD_ROUTE_s = {
    0x02091001, "!\"%s\" error adding route\n"};
const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_REMOVE_ROUTE_s = {
    0x02091002, "!\"%s\" error removing route\n"};
// The arguments are a string and then an int, in the order of the letters sd. They travel as
// variable arguments, so a call with the two swapped would make the formatting read an int as a
// pointer.
const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd = {
    0x02091003, "%s ignoring excess locators > capacity %d\n"};
const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd = {
    0x02091004, "%s ignoring excess interfaces > capacity %d\n"};
const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_RESOLVE_HOSTNAME_PLUGIN_ss = {
    0x02091005, "!resolve \"%s\" for \"%s\"\n"};
const struct MOXLogMessage MOX_NETIO_LOG_CONFIGURATOR_EXCESS_TRANSPORTS_dd = {
    0x02091006, "will only send information about the first %d transports. Check the Domain "
                "Participant's resource limit transport_info_list_max_length \n"};
// The network sender.
const struct MOXLogMessage MOX_NETIO_LOG_SENDER_EXCESS_PLUGINS_sd = {
    0x02092000, "%s ignoring excess plugins > capacity %d\n"};
const struct MOXLogMessage MOX_NETIO_LOG_SENDER_NO_TRANSPORT_s = {
    0x02092001, "no transport for destination request %s\n"};
// The form for a caller that has no destination text to print. It has its own id, so the two cases
// stay distinct in a log.
const struct MOXLogMessage MOX_NETIO_LOG_SENDER_NO_TRANSPORT = {0x02092002,
                                                                "no transport for request\n"};
// The network receiver.
const struct MOXLogMessage MOX_NETIO_LOG_RECEIVER_PROCESS_TIMEOUT_fdds = {
    0x02094000, "It took '%lf' seconds to process the received message of '%d' bytes by the port "
                "'%d', which exceeds the threshold configured in '%s'.\n"};
// Takes the worker's name, which the receiver replaces with an empty string when there is none,
// and the message length.
const struct MOXLogMessage MOX_NETIO_LOG_RECEIVER_RECEIVED_sd = {0x02094001,
                                                                 "%s received %d bytes\n"};
}
