// What every simple discovery plugin uses: the sample information of the
// samples it posts, and the warnings of its built-in readers' lost and
// rejected samples.
#include "SimpleDiscoveryPluginI.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "log/log_common.h"
#include "pres/pres_psService.h"

namespace pavo::disc::sdp {
namespace {

void now(void *facade, MOXNtpTime *out) {
    *out = MOXNtpTime{};
    auto *f = static_cast<COMMENDFacade *>(facade);
    if (f != nullptr && f->clock != nullptr && f->clock->getTime != nullptr) {
        (void)f->clock->getTime(f->clock, out);
    }
}

const char *rejectedReason(int32_t reason) {
    switch (reason) {
    case 0:
        return "not rejected";
    case 1:
        return "instance limit exceeded";
    case 2:
        return "sample limit exceeded";
    case 3:
        return "samples per instance limit exceeded";
    case 4:
        return "samples per remote writer limit exceeded";
    case 5:
        return "samples per remote writer in virtual queue limit exceeded";
    case 6:
        return "sample cannot be decoded";
    default:
        return "unknown";
    }
}

uint32_t bigEndianWord(const unsigned char *b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

MIGRtpsGuid guidOf(const PRESLocalEndpoint *reader) {
    return reader != nullptr ? reader->head.entity.guid : MIGRtpsGuid{};
}

} // namespace
} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

void DISCSimpleDiscoveryPlugin_initializeSourceInfo(void *facade, uint32_t hostId, uint32_t appId,
                                                    uint32_t instanceId,
                                                    struct DISCDiscoverySampleInfo *info) {
    info->writerGuid = {hostId, appId, instanceId, kParticipantObjectId};
    now(facade, &info->sourceTimestamp);
}

void DISCSimpleDiscoveryPlugin_updateSourceTimestamp(void *facade,
                                                     struct DISCDiscoverySampleInfo *info) {
    now(facade, &info->sourceTimestamp);
}

void DISCSimpleDiscoveryPluginReaderListener_onSampleLost(void *, struct PRESLocalEndpoint *reader,
                                                          const void *status,
                                                          struct REDAWorker *worker) {
    CategoryScope category(worker);
    const auto *s = static_cast<const PRESPsServiceSampleLostStatus *>(status);
    if (s == nullptr) {
        return;
    }
    const MIGRtpsGuid g = guidOf(reader);
    DISCSdpLog_paramString(
        MOX_LOG_BIT_WARN, &MOX_LOG_SAMPLE_LOST_TEMPLATE,
        "Total %d lost, delta %d lost since last count. (GUID: 0x%08X,0x%08X,0x%08X:0x%08X)\n",
        s->totalCount, s->totalCountChange, g.hostId, g.appId, g.instanceId, g.objectId);
}

void DISCSimpleDiscoveryPluginReaderListener_onSampleRejected(void *,
                                                              struct PRESLocalEndpoint *reader,
                                                              const void *status,
                                                              struct REDAWorker *worker) {
    CategoryScope category(worker);
    const auto *s = static_cast<const PRESPsServiceSampleRejectedStatus *>(status);
    if (s == nullptr) {
        return;
    }
    uint32_t from[4] = {};
    if (s->lastInstanceHandle.length == 16 && s->lastInstanceHandle.kind != 0) {
        for (int i = 0; i < 4; ++i) {
            from[i] = bigEndianWord(&s->lastInstanceHandle.keyHash[4 * i]);
        }
    }
    const MIGRtpsGuid g = guidOf(reader);
    DISCSdpLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_SAMPLE_REJECTED_TEMPLATE,
                           " from reader (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) by reader (GUID: "
                           "0x%08X,0x%08X,0x%08X:0x%08X); reason %s, total rejected %d, delta "
                           "rejected since last count %d.",
                           from[0], from[1], from[2], from[3], g.hostId, g.appId, g.instanceId,
                           g.objectId, rejectedReason(s->lastReason), s->totalCount,
                           s->totalCountChange);
}

} // extern "C"
