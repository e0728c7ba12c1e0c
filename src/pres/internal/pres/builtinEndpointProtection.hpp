// pres/builtinEndpointProtection.hpp: the protection of a built-in secure
// endpoint (a discovery announcer or detector, a participant channel's or the
// liveliness channel's secure endpoint). The access-control plugin decides
// it as for any endpoint; key protection is then turned off, because a
// built-in topic's key names a participant or an endpoint, which every
// matched participant must read. Each caller words its own warning, so the
// helper only says that it turned key protection off.
#ifndef pres_builtinEndpointProtection_hpp
#define pres_builtinEndpointProtection_hpp
#include <cstdint>

#include "pres/pres_identity.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace pavo::pres {

struct BuiltinEndpointProtection {
    PRESEndpointSecAttributes attributes{};
    // The plugin asked for key protection and it was turned off.
    bool keyProtectionDropped = false;

    // The two masks, into the channel record's copy (and the endpoint QoS).
    void keep(uint64_t (&kept)[2]) const {
        kept[0] = attributes.bitmask;
        kept[1] = attributes.pluginBitmask;
    }
    void keep(uint64_t (&kept)[2], PRESEndpointSecurity &qos) const {
        keep(kept);
        qos.bitmask = attributes.bitmask;
        qos.pluginBitmask = attributes.pluginBitmask;
    }

    // A whole service endpoint property (PRESPsSrWriterProperty or
    // PRESPsSrReaderProperty): its endpoint security with the algorithms,
    // and the attribute pairs the service keeps.
    template <typename Property> void fill(Property &p) const {
        p.endpointSecurity.bitmask = attributes.bitmask;
        p.endpointSecurity.pluginBitmask = attributes.pluginBitmask;
        p.endpointSecurity.algorithmInfo.requiredMask = attributes.algorithm[0];
        p.endpointSecurity.algorithmInfo.reservedMask = attributes.algorithm[1];
        p.securityAttributes = {attributes.bitmask, attributes.pluginBitmask};
        p.pluginSecurityAttributes = {attributes.algorithm[0], attributes.algorithm[1]};
    }
};

// The attributes of the endpoint objectId on topic, with the bits in forced
// set first, and key protection turned off when they are valid (bit 31) and
// ask for it (bit 5). False when the participant could not get them (the
// participant logged; the caller logs its own line).
inline bool builtinEndpointProtection(PRESParticipant *participant, const char *topic,
                                      uint32_t objectId, REDAWorker *worker,
                                      BuiltinEndpointProtection &out, uint32_t forced = 0) {
    out = BuiltinEndpointProtection{};
    if (PRESParticipant_getEndpointSecAttributes(participant, &out.attributes, topic, objectId,
                                                 worker) == 0) {
        return false;
    }
    uint32_t &mask = out.attributes.bitmask;
    mask |= forced;
    if ((mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0 &&
        (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED) != 0) {
        mask &= ~PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED;
        out.keyProtectionDropped = true;
    }
    return true;
}

} // namespace pavo::pres

#endif
