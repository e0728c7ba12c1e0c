// What the one-sample plugin's sources share: the words of a built-in
// reader's listener record, the client endpoints of the external discovery
// service, and the checks both reader listeners make.
#ifndef disc_simpleDiscoveryPlugin_SimpleParticipantDiscoveryPluginI_h
#define disc_simpleDiscoveryPlugin_SimpleParticipantDiscoveryPluginI_h
#include "disc/disc_simpleParticipantDiscovery.h"

namespace pavo::disc::sdp {

// A reader listener record: the reader listener's operations, then the
// listener's data.
constexpr int kReaderListenerSampleRejected = 2;
constexpr int kReaderListenerSampleLost = 4;
constexpr int kReaderListenerDataAvailable = 6;
constexpr int kReaderListenerData = 9;

constexpr uint32_t kBuiltinProxyAnnouncer = 0x00000040u;
constexpr uint32_t kBuiltinStateDetector = 0x00000200u;
constexpr uint32_t kProxyWriterId = 0x000300C2u;
constexpr uint32_t kProxyReaderId = 0x000300C7u;
constexpr uint32_t kStateWriterId = 0x000400C2u;
constexpr uint32_t kStateReaderId = 0x000400C7u;
constexpr const char *kStateTopic = "DISCParticipantState";
constexpr const char *kStateType = "DISCParticipantStateParameter";
constexpr const char *kProxyTopic = "DISCParticipantProxy";
constexpr const char *kProxyType = "DISCParticipantParameter";

inline bool isOvrinService(const PRESParticipantParameter &p) {
    return (p.builtinEndpointMask & kBuiltinProxyAnnouncer) != 0 &&
           (p.builtinEndpointMask & kBuiltinStateDetector) != 0;
}

inline DISCSimpleParticipantDiscoveryPlugin *pluginOfReaderListener(void *listener) {
    return listener != nullptr ? static_cast<DISCSimpleParticipantDiscoveryPlugin *>(
                                     static_cast<PRESParticipantChannelReaderListener *>(listener)
                                         ->words[kReaderListenerData])
                               : nullptr;
}

PRESParticipantChannelReaderListener
announcementReaderListener(DISCSimpleParticipantDiscoveryPlugin *me);
bool assertOwnCookie(DISCSimpleParticipantDiscoveryPlugin *me, int kind, DISCCookieHandle *cookie,
                     REDAWorker *worker);
// The external service's client: its topics and endpoints are made, enabled
// and destroyed here.
bool createOvrinClientEndpoints(DISCSimpleParticipantDiscoveryPlugin *me, REDAWorker *worker);
bool enableOvrinClient(DISCSimpleParticipantDiscoveryPlugin *me, REDAWorker *worker);
bool finalizeOvrinClient(DISCSimpleParticipantDiscoveryPlugin *me, REDAWorker *worker);
// Unless the plugin accepts unknown peers, the participant must announce a
// locator that is one of the announcement destinations.
bool acceptedPeer(DISCSimpleParticipantDiscoveryPlugin *me,
                  const DISCBuiltinTopicParticipantData &p, REDAWorker *worker);

} // namespace pavo::disc::sdp

#endif
