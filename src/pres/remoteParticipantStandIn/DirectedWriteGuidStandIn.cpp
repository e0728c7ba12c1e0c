// Stand-in for reading a directed write's reader GUID: the byte order follows
// the participant's setting, else the sending participant's vendor, protocol
// and product version.
#include "cdr/cdr_log.h"
#include "cdr/cdr_stream.h"
#include "log/PresLog.h"
#include "mig/mig_rtps.h"
#include "pres/participantDirectedWriteStandIn.hpp"
#include "pres/pres_log.h"
#include "pres/pres_participantKeyRevision.h"

namespace pres {

ParticipantDirectedWriteStandInHooks &participantDirectedWriteStandInHooks() {
    static ParticipantDirectedWriteStandInHooks hooks{};
    return hooks;
}

} // namespace pres

namespace {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_PARTICIPANT;
constexpr uint16_t kOwnVendor = 0x0101;

enum class Form { standard, native, none, failed };

// The form an automatic setting picks from the remote product version
// (bytes taken as signed, major first).
Form byProductVersion(const unsigned char *v) {
    const auto major = static_cast<signed char>(v[0]);
    const auto minor = static_cast<signed char>(v[1]);
    const auto release = static_cast<signed char>(v[2]);
    const auto revision = static_cast<signed char>(v[3]);
    if (major == 0) {
        return (minor == 0 && release == 0 && revision == 0) ? Form::standard : Form::native;
    }
    if (major < 0 || major <= 5) {
        return Form::native;
    }
    if (major == 6) {
        if (minor == 1) {
            if (release == 0) {
                return revision >= 0 ? Form::standard : Form::native;
            }
            return release > 0 ? Form::standard : Form::native;
        }
        return minor > 1 ? Form::standard : Form::native;
    }
    return Form::standard;
}

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

Form formFor(const PRESParticipantRemoteVersion *remote, PRESParticipant *participant,
             const MIGRtpsGuid *remoteGuid, REDAWorker *worker) {
    const pres::ParticipantDirectedWriteStandInHooks &hooks =
        pres::participantDirectedWriteStandInHooks();
    if (hooks.setting == 1) {
        return Form::standard;
    }
    if (hooks.setting == 2) {
        return Form::native;
    }
    if (remoteGuid != nullptr && hooks.localPrefixSet &&
        samePrefix(*remoteGuid, hooks.localPrefix)) {
        return Form::standard;
    }
    if (remote != nullptr && remote->vendorId != kOwnVendor &&
        (remote->protocolVersion[0] != 0 || remote->protocolVersion[1] != 0) &&
        ((remote->protocolVersion[0] << 8) | remote->protocolVersion[1]) < 0x0204) {
        return Form::none;
    }
    unsigned char version[4] = {0, 0, 0, 0};
    if (remoteGuid != nullptr && !PRESParticipant_getRemoteParticipantProductVersion(
                                     participant, version, remoteGuid, worker)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_GET_FAILURE_s,
                      "remote product version");
        return Form::failed;
    }
    return byProductVersion(version);
}

} // namespace

extern "C" int PRESParticipant_deserializeDirectedWriteGuid(
    MIGRtpsGuid *guid, MOXCdrStream *stream, const PRESParticipantRemoteVersion *remoteVersion,
    PRESParticipant *participant, const MIGRtpsGuid *remoteGuid, REDAWorker *worker) {
    const Form form = formFor(remoteVersion, participant, remoteGuid, worker);
    if (form == Form::failed) {
        return 0;
    }
    if (form == Form::none) {
        *guid = MIGRtpsGuid{0, 0, 0, 0};
        return 1;
    }
    const int ok = form == Form::standard ? MIGRtpsGuid_deserialize(guid, stream)
                                          : MIGRtpsGuid_deserializeNativeEndianness(guid, stream);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "reader GUID");
        return 0;
    }
    return 1;
}
