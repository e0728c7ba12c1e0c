// What the simple participant discovery plugins' sources share: their log
// calls, the logging category of every hook, and the way from a listener to
// its plugin.
#ifndef disc_simpleDiscoveryPlugin_SimpleDiscoveryPluginI_h
#define disc_simpleDiscoveryPlugin_SimpleDiscoveryPluginI_h
#include "disc/disc_log.h"
#include "disc/disc_simpleParticipantDiscovery.h"
#include "log/DiscLog.h"
#include "osapi/osapi_context.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "reda/reda_worker.h"

#define DISCSdpLog_at(level, message, ...)                                                         \
    MOXLog_logMessage(DISCLog_g_instrumentationMask, DISCLog_g_submoduleMask, level,               \
                      DISC_SUBMODULE_MASK_SIMPLE_DISCOVERY, MODULE_DISC, message, ##__VA_ARGS__)
#define DISCSdpLog_paramString(level, message, format, ...)                                        \
    MOXLog_logMessageParamString(DISCLog_g_instrumentationMask, DISCLog_g_submoduleMask, level,    \
                                 DISC_SUBMODULE_MASK_SIMPLE_DISCOVERY, MODULE_DISC, message,       \
                                 format, ##__VA_ARGS__)

namespace pavo::disc::sdp {

constexpr uint32_t kParticipantObjectId = 0x000001C1u;

// The discovery category on the worker's logging context for the scope; a
// hook without a worker takes the thread's own.
class CategoryScope {
  public:
    explicit CategoryScope(REDAWorker *worker)
        : context_(worker != nullptr ? worker->activityContext : nullptr) {
        if (context_ != nullptr) {
            saved_ = context_->category;
            context_->category |= MOX_OSAPI_CONTEXT_CATEGORY_DISCOVERY;
        }
    }
    ~CategoryScope() {
        if (context_ != nullptr) {
            context_->category = saved_;
        }
    }
    CategoryScope(const CategoryScope &) = delete;
    CategoryScope &operator=(const CategoryScope &) = delete;

  private:
    MOXOsapiContext *context_;
    uint32_t saved_ = 0;
};

// The base of a hook's listener: its data word is the plugin kind's object,
// whose first member points at the base.
inline DISCSimpleParticipantDiscoveryBasePlugin *baseOf(DISCParticipantDiscoveryPDFListener *l) {
    return l != nullptr && l->data != nullptr
               ? *static_cast<DISCSimpleParticipantDiscoveryBasePlugin **>(l->data)
               : nullptr;
}

inline bool isInfinite(const MOXNtpTime &t) {
    return t.sec > static_cast<int64_t>(0xFFFFFFFE);
}

// The local participant's data as announced: a copy of the parameter with
// the announced lease.
struct Announcement {
    PRESParticipantParameter parameter;
    DISCBuiltinTopicParticipantData sample;
    Announcement(const DISCSimpleParticipantDiscoveryBasePlugin &base,
                 const DISCBuiltinTopicParticipantData &local)
        : parameter(*local.parameter), sample(local) {
        parameter.leaseDuration = base.property.announcedLeaseDuration;
        sample.parameter = &parameter;
    }
};

// A remote participant's data as the participant holds it, for the hooks
// that get only its GUID: the remote-participant information word the
// manager hands them is the plugin's own record, not participant data.
struct RemoteParticipantData {
    PRESParticipantParameter parameter{};
    char partition[256] = {};
    bool known = false;
    RemoteParticipantData(PRESParticipant *participant, const MIGRtpsGuid &prefix,
                          REDAWorker *worker) {
        PRESParticipantParameter_setPartitionBuffer(&parameter, partition);
        const MIGRtpsGuid guid{prefix.hostId, prefix.appId, prefix.instanceId,
                               kParticipantObjectId};
        known = PRESParticipant_getRemoteParticipantProperty(participant, &parameter, &guid,
                                                             worker) != 0;
    }
    RemoteParticipantData(const RemoteParticipantData &) = delete;
    RemoteParticipantData &operator=(const RemoteParticipantData &) = delete;
};

} // namespace pavo::disc::sdp

#endif
