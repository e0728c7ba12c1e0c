// What the simple endpoint discovery plugin's sources share: its log calls,
// the built-in object ids in their orders, and the per-sample step of the
// detectors that the data-available operations run after their take.
#ifndef disc_simpleDiscoveryPlugin_EndpointDiscoveryPluginI_h
#define disc_simpleDiscoveryPlugin_EndpointDiscoveryPluginI_h
#include "SimpleDiscoveryPluginI.h"
#include "disc/disc_simpleEndpointDiscovery.h"
#include "log/log_common.h"
#include "pres/pres_sampleInfo.h"

// A failed step of the plugin.
#define DISCSedpLog_error(message, ...) DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)

namespace pavo::disc::sedp {

using pavo::disc::sdp::kParticipantObjectId;
constexpr const char *kPublicationTopic = "DISCPublication";
constexpr const char *kSubscriptionTopic = "DISCSubscription";
constexpr const char *kSecurePublicationTopic = "DISCPublicationsSecure";
constexpr const char *kSecureSubscriptionTopic = "DISCSubscriptionSecure";
constexpr const char *kPublicationType = "DISCPublicationParameter";
constexpr const char *kSubscriptionType = "DISCSubscriptionParameter";

// The object ids of the eight endpoints, in the plugin's endpoint order.
constexpr uint32_t kEndpointIds[DISC_SEDP_ENDPOINT_COUNT] = {
    DISC_SEDP_PUBLICATION_DETECTOR_ID,         DISC_SEDP_SUBSCRIPTION_DETECTOR_ID,
    DISC_SEDP_SECURE_PUBLICATION_DETECTOR_ID,  DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_ID,
    DISC_SEDP_PUBLICATION_ANNOUNCER_ID,        DISC_SEDP_SUBSCRIPTION_ANNOUNCER_ID,
    DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_ID, DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_ID};

// The remote participant's built-in endpoints this plugin asserts: the
// object id of each and the bit of the remote's built-in endpoint set that
// announces it, in the order of assertion.
struct RemoteBuiltin {
    uint32_t objectId;
    uint32_t bit;
};
constexpr RemoteBuiltin kRemotePlain[] = {{DISC_SEDP_SUBSCRIPTION_DETECTOR_ID, 0x20u},
                                          {DISC_SEDP_PUBLICATION_DETECTOR_ID, 0x08u},
                                          {DISC_SEDP_SUBSCRIPTION_ANNOUNCER_ID, 0x10u},
                                          {DISC_SEDP_PUBLICATION_ANNOUNCER_ID, 0x04u}};
constexpr RemoteBuiltin kRemoteSecure[] = {{DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_ID, 0x80000u},
                                           {DISC_SEDP_SECURE_PUBLICATION_DETECTOR_ID, 0x20000u},
                                           {DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_ID, 0x40000u},
                                           {DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_ID, 0x10000u}};

inline DISCSimpleEndpointDiscoveryPlugin *pluginOf(DISCEdpListener *listener) {
    return listener != nullptr ? static_cast<DISCSimpleEndpointDiscoveryPlugin *>(listener->data)
                               : nullptr;
}

// One taken sample as the detectors act on it: its data, its information
// and its instance's key (the endpoint GUID).
struct DetectedSample {
    void *data;
    const PRESSampleInfo *info;
    MIGRtpsGuid key;
    bool keyValid;
};

// Acts on the samples of one take of a detector, publications when
// publications, subscriptions otherwise.
void processDetectedSamples(DISCSimpleEndpointDiscoveryPlugin *me, bool publications,
                            const DetectedSample *samples, int count, REDAWorker *worker);

} // namespace pavo::disc::sedp

#endif
