// The one-sample plugin's readers: every sample the announcement reader or
// the external service's proxy reader takes becomes an assertion, a change or
// the removal of a remote participant.
#include <cstring>

#include "SimpleDiscoveryLoan.h"
#include "SimpleDiscoveryPluginI.h"
#include "SimpleParticipantDiscoveryPluginI.h"
#include "disc/disc_builtinParticipant.h"
#include "log/log_common.h"
#include "osapi/osapi_hash.h"
#include "pavo/atomic.hpp"
#include "pres/pres_psReader.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_signature.h"

namespace pavo::disc::sdp {
namespace {

using Plugin = DISCSimpleParticipantDiscoveryPlugin;

// Feeds the samples of two readers to the same framework calls. The announcement callback filters
// by sender and signature, then passes alive samples to announced, which also sets up the remote
// writer and service endpoints. The proxy callback asserts participants reported by the external
// service under a separate cookie and signals their acceptance, without touching endpoints. Both
// end an instance through removeInstance, where a flag says whether endpoints go too. The plugin
// is found through the listener record.
constexpr int32_t kAlive = 1;
constexpr int32_t kDisposed = 2;
constexpr int32_t kNoWriters = 4;
constexpr int32_t kViewNew = 1;
constexpr uint32_t kAnnouncementWriterId = 0x000100C2u;
constexpr uint32_t kSecureAnnouncementReaderId = 0xFF0101C7u;

// What an assertion learns of the participant.
struct RemoteParticipantInfo {
    // Passed to the assertion by address, so its layout must stay as the framework reads it.
    int32_t words[10];
};
// The two values differ only in the third word, which tells an assertion from an announcement
// apart from one made on the service's word. The other seven words are zero.
constexpr RemoteParticipantInfo kFromAnnouncement{{2, 1, 0}};
constexpr RemoteParticipantInfo kFromService{{2, 1, 1}};

bool isLocal(const Plugin &me, const MIGRtpsGuid &prefix) {
    return isLocalPrefix(*me.base, prefix);
}

void logGuid(int level, const MOXLogMessage &message, const MIGRtpsGuid &g) {
    DISCSdpLog_at(level, &message, g.hostId, g.appId, g.instanceId);
}

bool sameDomain(const Plugin &me, const PRESParticipantParameter &p) {
    return sameDomainAndTag(*me.base, p);
}

// The end of a remote participant's instance: its endpoints here, then the
// participant.
void removeInstance(Plugin *me, const MIGRtpsGuid &prefix, const DISCDiscoverySampleInfo &info,
                    bool disposed, bool removeEndpoints, REDAWorker *worker) {
    logGuid(MOX_LOG_BIT_REMOTE,
            disposed ? DISC_LOG_SDP_PARTICIPANT_VAR_DISPOSED_xxx
                     : DISC_LOG_SDP_PARTICIPANT_VAR_UNREGISTERED_xxx,
            prefix);
    // The writer and the service endpoints are removed before the participant; if either fails,
    // the participant is left in place. The proxy reader passes false because it made no endpoints
    // when it asserted the participant.
    if (removeEndpoints &&
        (!PRESParticipantChannel_removeNonSecureRemoteWriter(&me->base->announcementChannel->parent,
                                                             &prefix, worker) ||
         !DISCSimpleParticipantDiscoveryPlugin_removeRemoteOvrinEndpoints(me, &prefix, worker))) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_REMOTE_ENDPOINT_ERROR);
        return;
    }
    DISCParticipantDiscoveryPlugin *handle = me->base->discoveryPluginHandle;
    int reason = PRES_RETURN_OK;
    const int ok = disposed ? DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                                  handle, &reason, &prefix, &info, worker)
                            : DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                                  handle, &reason, &prefix, &info, worker);
    // A participant that is already gone, or was never asserted, is no error.
    if (ok || reason == PRES_RETURN_NOT_FOUND) {
        return;
    }
    if (disposed || removeEndpoints) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_REMOVE_REMOTE_PARTICIPANT_ERROR);
    } else {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_UNREGISTER_REMOTE_PARTICIPANT_ERROR);
    }
}

// An alive announcement: the checks, the assertion and, for a new
// participant, its announcement writer (and service endpoints).
void announced(Plugin *me, DISCBuiltinTopicParticipantData *sample, const MIGRtpsGuid &prefix,
               const DISCDiscoverySampleInfo &info, const PRESSampleInfo &presInfo, bool secure,
               REDAWorker *worker) {
    DISCSimpleParticipantDiscoveryBasePlugin *base = me->base;
    if (sample == nullptr || sample->parameter == nullptr) {
        return;
    }
    if (DISCParticipantDiscoveryPlugin_filterDomainBroadcastAnnouncements(
            base->discoveryPluginHandle->base.manager, sample)) {
        return;
    }
    sample->guid = prefix;
    // Signature data is passed on only for samples of the non-secure reader. Otherwise both fields
    // are cleared, so that nothing left in the loaned sample reaches the assertion. The pointer is
    // borrowed and must stay valid through that call.
    if (!secure && presInfo.sampleSignature != nullptr) {
        sample->signatureData = presInfo.sampleSignature->signature;
        sample->signatureLength = presInfo.sampleSignature->length;
    } else {
        sample->signatureData = nullptr;
        sample->signatureLength = 0;
    }
    if (!acceptedPeer(me, *sample, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                               "Remote participant (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) because "
                               "accept unknown peers is false.",
                               prefix.hostId, prefix.appId, prefix.instanceId, prefix.objectId);
        return;
    }
    // Both mask bits are needed: 0x00000240 is a service, 0x00000040 alone is an ordinary peer.
    const bool service = isOvrinService(*sample->parameter);
    // A service is of use only once the client endpoints exist. The acquire load pairs with a
    // release store of the flag, so that endpoints created before it are visible here.
    if (service && !pavo::loadAcquire(me->ovrinEndpointsCreated)) {
        logGuid(MOX_LOG_BIT_WARN, DISC_LOG_SDP_PA_SERVER_REJECTED_xxx, prefix);
        return;
    }
    // With this property set, only services are asserted from announcements; peers can still
    // arrive through the proxy reader.
    if (!service && me->property.ignorePeerParticipants) {
        logGuid(MOX_LOG_BIT_WARN, DISC_LOG_SDP_PEER_PARTICIPANT_IGNORED_xxx, prefix);
        return;
    }
    int known = 0;
    int ignored = 0;
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
            base->discoveryPluginHandle, &known, &ignored, sample, &info, &base->cookie,
            &kFromAnnouncement, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_PARTICIPANT_ERROR);
        return;
    }
    // An update needs no new endpoints, so the steps below run only the first time a participant
    // is asserted.
    if (known) {
        logGuid(MOX_LOG_BIT_REMOTE, DISC_LOG_SDP_PARTICIPANT_VAR_MODIFIED_xxx, prefix);
        return;
    }
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                           "remote participant announcement from 0x%08X,0x%08X,0x%08X:0x%08X",
                           prefix.hostId, prefix.appId, prefix.instanceId, prefix.objectId);
    if (ignored) {
        // Participants of another domain or tag are dropped without this message, which would
        // otherwise repeat for unrelated traffic.
        if (sameDomain(*me, *sample->parameter)) {
            logGuid(MOX_LOG_BIT_REMOTE, DISC_LOG_SDP_PARTICIPANT_IGNORED_xxx, prefix);
        }
        return;
    }
    // Reached only by a new participant that is not ignored. The service endpoints are asserted
    // only if the announcement writer was.
    if (!PRESParticipantAnnouncementChannel_assertRemoteNonSecureWriter(
            base->announcementChannel, &prefix, sample->parameter, worker) ||
        (service && !DISCSimpleParticipantDiscoveryPlugin_assertRemoteOvrinEndpoints(
                        me, &prefix, sample->parameter, worker))) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR);
    }
}

bool verified(Plugin *me, const MIGRtpsGuid &prefix, const PRESSampleInfo &info,
              REDAWorker *worker) {
    return verifiedSample(*me->base, prefix, info, worker);
}

} // namespace

// The list is searched only when unknown peers are not accepted. The parameter is passed on
// unchecked, so callers must have ruled out null.
bool acceptedPeer(Plugin *me, const DISCBuiltinTopicParticipantData &p, REDAWorker *worker) {
    return me->base->acceptUnknownPeers || PRESParticipantParameter_containsDestinationInList(
                                               p.parameter, &me->base->destinationList, worker);
}

} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

void PRESParticipantAnnouncementChannelReaderListenerSpdp_onDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOfReaderListener(listener);
    if (me == nullptr || me->base == nullptr || reader == nullptr) {
        return;
    }
    PRESParticipantAnnouncementChannel *channel = me->base->announcementChannel;
    // Returning before the loan means that nothing is taken from the reader while the channel is
    // disabled.
    if (channel == nullptr || !pavo::loadAcquire(channel->enabled)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, "%s",
                               "Received message on participant announcement channel before "
                               "channel is enabled.\n");
        return;
    }
    // The same callback can serve a secure and a non-secure reader, and only the reader's object
    // id tells them apart.
    const bool secure = reader->head.entity.guid.objectId == kSecureAnnouncementReaderId;
    Loan loan(reader, worker);
    if (!loan.ok()) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, "%s",
                               "Failed to take sample on participant announcement channel.\n");
        return;
    }
    for (int i = 0; i < loan.count(); ++i) {
        const PRESSampleInfo &info = loan.info(i);
        MIGRtpsGuid prefix{};
        if (!keyOf(loan, i, &prefix, worker) || isLocal(*me, prefix) ||
            !sentByNamedParticipant("participant announcement", prefix.hostId, prefix.appId,
                                    prefix.instanceId, info)) {
            continue;
        }
        // Placed before the switch, so it guards removals as well as assertions: a dispose that
        // fails verification ends no instance. Samples of the secure reader skip this step.
        if (!secure && !verified(me, prefix, info, worker)) {
            continue;
        }
        const DISCDiscoverySampleInfo sampleInfo =
            sampleInfoOf(prefix, kAnnouncementWriterId, info);
        switch (info.instanceState) {
        case kAlive:
            announced(me, loan.sample(i), prefix, sampleInfo, info, secure, worker);
            break;
        case kDisposed:
        case kNoWriters:
            // Only the newest sample of the instance in this take may remove it. A dispose of rank
            // 1 has a later sample behind it, and that one decides.
            if (info.sampleRank == 0) {
                removeInstance(me, prefix, sampleInfo, info.instanceState == kDisposed, true,
                               worker);
            }
            break;
        default:
            unknownInstanceState();
            break;
        }
    }
}

// Handles participants described by the external service. The writer here is not the participant
// named by the key, so the sender is not compared with the key as it is for announcements.
void DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOfReaderListener(listener);
    if (me == nullptr || reader == nullptr) {
        return;
    }
    if (!me->enabled) {
        DISCSdpLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_SDP_ENABLED_WARNING);
        return;
    }
    Loan loan(reader, worker);
    if (!loan.ok()) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_TAKE_ERROR);
        return;
    }
    DISCParticipantDiscoveryPlugin *handle = me->base->discoveryPluginHandle;
    for (int i = 0; i < loan.count(); ++i) {
        const PRESSampleInfo &info = loan.info(i);
        MIGRtpsGuid prefix{};
        // The service may report this participant back to itself; such a sample is skipped.
        if (!keyOf(loan, i, &prefix, worker) || isLocal(*me, prefix)) {
            continue;
        }
        const DISCDiscoverySampleInfo sampleInfo = sampleInfoOf(prefix, kProxyWriterId, info);
        switch (info.instanceState) {
        case kAlive: {
            DISCBuiltinTopicParticipantData *sample = loan.sample(i);
            if (sample == nullptr || sample->parameter == nullptr) {
                break;
            }
            const bool isNew = info.viewState == kViewNew;
            logGuid(MOX_LOG_BIT_REMOTE,
                    isNew ? DISC_LOG_SDP_PARTICIPANT_VAR_NEW_xxx
                          : DISC_LOG_SDP_PARTICIPANT_VAR_MODIFIED_xxx,
                    prefix);
            // Set before the checks and the assertion, so that the participant is identified by
            // its key.
            sample->guid = prefix;
            // The break leaves the switch, not the loop, so the next sample is still handled. A
            // new participant that is itself a service is not asserted from this reader.
            if (!acceptedPeer(me, *sample, worker) ||
                (isNew && isOvrinService(*sample->parameter))) {
                break;
            }
            int known = 0;
            int ignored = 0;
            // Uses the service's cookie instead of the base one, which keeps the two sources of a
            // participant distinct in the framework.
            if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
                    handle, &known, &ignored, sample, &sampleInfo, &me->ovrinCookie, &kFromService,
                    worker)) {
                DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_PARTICIPANT_ERROR);
                break;
            }
            // Not limited to new participants: an accepted update is signalled too, since known is
            // not tested. Ignored ones are never signalled.
            if (!ignored &&
                !DISCSimpleParticipantDiscoveryPlugin_signalPAServerAccepted(me, &prefix, worker)) {
                DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_WRITE_ERROR);
            }
            break;
        }
        case kDisposed:
        case kNoWriters:
            // The same rank rule as for announcements, but the endpoints are left alone.
            if (info.sampleRank == 0) {
                removeInstance(me, prefix, sampleInfo, info.instanceState == kDisposed, false,
                               worker);
            }
            break;
        default:
            unknownInstanceState();
            break;
        }
    }
}

} // extern "C"
