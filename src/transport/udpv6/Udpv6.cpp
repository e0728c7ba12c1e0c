// The UDPv6 front end: its default property, socket factory and interface
// listener ahead of the common UDP constructor.
#include "udp/UdpData.h"

extern "C" {

// Holds just the callback defined below. PAVO_Transport_UDPv6_newI does not put it in place of a
// null listener, so a caller that wants it has to pass it in.
PAVO_Transport_UDP_InterfaceListener PAVO_Transport_UDPv6_g_interfaceListener = {
    PAVO_Transport_UDPv6_InterfaceListener_onInterface};

int PAVO_Transport_UDPv6_InterfaceListener_onInterface(PAVO_Transport_UDP_InterfaceListener *,
                                                       PAVO_Transport_UDP *transport,
                                                       int *multicast_out,
                                                       PAVO_Transport_IP_Interface_t *record,
                                                       const char *name) {
    // The address rules come from the transport's own property; only the family is fixed here. The
    // result and multicast_out are left entirely to the shared check.
    return PAVO_Transport_IP_isAddressAllowed(
        multicast_out, record, name, &transport->property.parent, PAVO_TRANSPORT_IP_FAMILY_IPV6);
}

PAVO_Transport_Plugin *PAVO_Transport_UDPv6_newI(const PAVO_Transport_UDP_Property *property,
                                                 PAVO_Transport_UDP_SocketFactory *socket_factory,
                                                 PAVO_Transport_UDP_InterfaceListener *listener,
                                                 struct MOXClock *clock) {
    // A null property takes the default and skips the class id test. A supplied one must carry
    // either of the two UDPv6 class ids, or creation stops here with a log entry and nullptr.
    if (property == nullptr) {
        property = &PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT;
    } else if (property->parent.classid != PAVO_TRANSPORT_CLASSID_UDPv6 &&
               property->parent.classid != PAVO_TRANSPORT_CLASSID_UDPv6_510) {
        PAVO_TransportLog_exception(PAVO_TRANSPORT_SUBMODULE_MASK_UDPV6, &MOX_LOG_ANY_FAILURE_s,
                                    "class id not supported");
        return nullptr;
    }
    if (socket_factory == nullptr) {
        socket_factory = &PAVO_Transport_UDPv6_g_socketFactory;
    }
    // listener and clock are forwarded as received, null included.
    return PAVO_Transport_UDP_newI(property, socket_factory, listener, clock);
}

} // extern "C"
