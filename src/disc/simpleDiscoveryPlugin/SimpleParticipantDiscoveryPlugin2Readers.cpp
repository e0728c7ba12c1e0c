// The two-sample plugin's readers: a bootstrap sample bootstraps a remote
// participant, a configuration sample configures one that was bootstrapped
// (and stops the bootstrap announcements to it), and a dispose, an
// unregister or the loss of its configuration writer removes it unless it
// is being reauthenticated.
#include <cstring>

#include "SimpleDiscoveryLoan.h"
#include "SimpleDiscoveryPluginI.h"
#include "SimpleParticipantDiscoveryPlugin2I.h"
#include "SimpleParticipantDiscoveryPluginI.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/participantReasons.hpp"
#include "log/log_common.h"
#include "pavo/atomic.hpp"
#include "pluggable/PluginManagerI.h"
#include "pres/pres_psService.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_signature.h"

namespace pavo::disc::sdp {
namespace {

using Plugin = DISCSimpleParticipantDiscoveryPlugin2;

// Turns samples from the bootstrap and configuration readers, and a lost configuration writer,
// into calls on the discovery framework and the two channels. Both data callbacks check that their
// channel is enabled, take a loan and handle its samples one by one: key first, then the sender
// checks, then a switch on the instance state. Alive samples go to bootstrapSampleReceived or
// configSampleReceived, while the ended states and the liveliness callback meet in
// DISCSimpleParticipantDiscoveryPlugin2_removeRemoteParticipant. Order matters between the
// readers: a configuration sample is dropped while the framework has no bootstrap data for its
// prefix.
constexpr int32_t kAlive = 1;
constexpr int32_t kDisposed = 2;
constexpr int32_t kNoWriters = 4;
// The writer ids are joined with the remote prefix to tell the framework which built-in writer a
// sample came from. The reader id is only compared with the id of the reader that fired, to
// recognise secure configuration samples.
constexpr uint32_t kBootstrapWriterId = 0x00010082u;
constexpr uint32_t kConfigWriterId = 0x00010182u;
constexpr uint32_t kSecureConfigReaderId = 0xFF010187u;

// Handed to the framework by address, so the size and the order of the words are part of the
// contract with the assertion that reads them.
struct RemoteParticipantInfo {
    int32_t words[10];
};
// Sets words 0 to 2; the language zero-fills the remaining seven.
constexpr RemoteParticipantInfo kFromBootstrap{{2, 1, 0}};

// Gets the plugin back from the data word of the listener record. The cast is unchecked, so that
// word must hold a plugin of this two-sample type; a null listener gives null, which the callbacks
// test for.
Plugin *pluginOfListener(void *listener) {
    return listener != nullptr
               ? static_cast<Plugin *>(static_cast<PRESParticipantChannelReaderListener *>(listener)
                                           ->words[kReaderListenerData])
               : nullptr;
}

// The format must consume exactly three unsigned 32-bit values, in the order host, app, instance.
// The object id is not passed, so a format with a fourth placeholder would read an argument that
// is not there.
void logRemote(int level, const MOXLogMessage &message, const char *format, const MIGRtpsGuid &g) {
    DISCSdpLog_paramString(level, &message, format, g.hostId, g.appId, g.instanceId);
}

// Shared by both readers for disposed and writerless instances. The instance state is passed on
// unchanged, because the removal chooses between dispose and unregister by it.
void removeOnSample(Plugin *me, const MIGRtpsGuid &prefix, const PRESSampleInfo &info,
                    uint32_t writerId, REDAWorker *worker) {
    // The rank counts the later samples of the same instance in this take. With three samples of
    // one participant the ranks are 2, 1, 0, and only the last may remove it. Without this test, a
    // dispose followed by a fresh alive sample in the same take would tear down a participant that
    // has already come back.
    if (info.sampleRank != 0) {
        return;
    }
    const MOXNtpTime timestamp = discoverySourceTime(info);
    if (!DISCSimpleParticipantDiscoveryPlugin2_removeRemoteParticipant(
            me, &prefix, info.instanceState, &timestamp, writerId, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "remote participant");
    }
}

} // namespace

// An alive bootstrap sample: the bootstrap part of the participant and,
// for a new one, its announcement writer.
void bootstrapSampleReceived(Plugin *me, DISCBuiltinTopicParticipantData *sample,
                             const MIGRtpsGuid &prefix, const PRESSampleInfo &presInfo,
                             REDAWorker *worker) {
    DISCSimpleParticipantDiscoveryBasePlugin *base = me->base;
    if (sample == nullptr || sample->parameter == nullptr) {
        return;
    }
    if (DISCParticipantDiscoveryPlugin_filterDomainBroadcastAnnouncements(me->manager, sample)) {
        return;
    }
    // The guid is taken from the sample's key, so the assertion identifies the participant by the
    // same prefix that the callback has checked.
    sample->guid = prefix;
    // Both fields are written in either branch, so the assertion never sees values left in the
    // loaned sample. Only a pointer is stored: the signature bytes must stay valid until the
    // assertion below has returned.
    if (presInfo.sampleSignature != nullptr) {
        sample->signatureData = presInfo.sampleSignature->signature;
        sample->signatureLength = presInfo.sampleSignature->length;
    } else {
        sample->signatureData = nullptr;
        sample->signatureLength = 0;
    }
    // The destination list is consulted only when unknown peers are not accepted. The test comes
    // before the assertion, so a refused peer leaves no entry in the framework and gets no writer
    // on the channel.
    if (!base->acceptUnknownPeers && !PRESParticipantParameter_containsDestinationInList(
                                         sample->parameter, &base->destinationList, worker)) {
        return;
    }
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                           "remote participant announcement from 0x%08X,0x%08X,0x%08X\n",
                           prefix.hostId, prefix.appId, prefix.instanceId);
    const DISCDiscoverySampleInfo info = sampleInfoOf(prefix, kBootstrapWriterId, presInfo);
    int reason = PRES_RETURN_OK;
    int known = 0;
    bool ignored = false;
    // A failed assertion has two meanings, told apart by the reason: an ignored participant is a
    // normal outcome and goes on to the checks below, anything else is logged as an error and ends
    // the sample.
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipantBootstrap(
            base->discoveryPluginHandle, &reason, &known, nullptr, sample, &base->cookie, &info,
            &kFromBootstrap, worker)) {
        if (!pavo::disc::isIgnoredParticipantReason(reason)) {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_PARTICIPANT_ERROR);
            return;
        }
        ignored = true;
    }
    // Tested before the ignored case, so a repeated announcement ends here quietly. The writer
    // below is therefore asserted only for a participant that the framework did not know yet.
    if (known) {
        return;
    }
    if (ignored) {
        // An ignored participant is logged only if it shares our domain and tag; those of other
        // domains on the same network would otherwise fill the log.
        if (sameDomainAndTag(*base, *sample->parameter)) {
            DISCSdpLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_SDP_PARTICIPANT_IGNORED_xxx, prefix.hostId,
                          prefix.appId, prefix.instanceId);
        }
        return;
    }
    if (!PRESParticipantAnnouncementChannel_assertRemoteNonSecureWriter(
            base->announcementChannel, &prefix, sample->parameter, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                               "SPDP2 remote writer");
    }
}

// An alive configuration sample of a participant bootstrapped before.
void configSampleReceived(Plugin *me, const DISCBuiltinTopicParticipantData &sample,
                          const MIGRtpsGuid &prefix, const PRESSampleInfo &presInfo,
                          bool secureReader, REDAWorker *worker) {
    DISCSimpleParticipantDiscoveryBasePlugin *base = me->base;
    if (sample.parameter == nullptr) {
        return;
    }
    // The framework fills the immutable bootstrap part into a copy; the
    // loaned sample stays as received.
    PRESParticipantParameter parameter = *sample.parameter;
    // A shallow copy: only the parameter struct is duplicated, and the pointer must be redirected
    // to it before the framework fills anything in. Left as it was, copy.parameter would still
    // point into the loan. Both copies live on this stack frame, so they are valid only until this
    // method returns.
    DISCBuiltinTopicParticipantData copy = sample;
    copy.parameter = &parameter;
    copy.guid = prefix;
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                           "remote participant announcement from 0x%08X,0x%08X,0x%08X",
                           prefix.hostId, prefix.appId, prefix.instanceId);
    const DISCDiscoverySampleInfo info = sampleInfoOf(prefix, kConfigWriterId, presInfo);
    DISCParticipantDiscoveryPlugin *handle = base->discoveryPluginHandle;
    // Fails when the prefix has no bootstrap data, for instance when the configuration arrives
    // first. It is logged at the remote level rather than as an exception, and the sample is
    // dropped without a retry here.
    if (!DISCParticipantDiscoveryPlugin_getRemoteParticipantImmutableBootstrapInfo(handle, &copy,
                                                                                   worker)) {
        logRemote(MOX_LOG_BIT_REMOTE, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                  "remote participant RO for (GUID: 0x%08X,0x%08X,0x%08X).", prefix);
        return;
    }
    const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
    PRESMulticastLocatorQosPolicy multicast{};
    PRESLocatorQosPolicy unicast{};
    // Read before the configuration is asserted, so these are the locators held for the
    // participant before this sample is applied. They are the ones the announcement channel is
    // corrected with further down.
    if (!PRESParticipant_getRemoteParticipantMetatrafficLocators(base->participant, &multicast,
                                                                 &unicast, key, worker)) {
        logRemote(MOX_LOG_BIT_REMOTE, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                  "remote participant locators for (GUID: 0x%08X,0x%08X,0x%08X).", prefix);
        return;
    }
    int reason = PRES_RETURN_OK;
    int first = 0;
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipantConfig(
            handle, &reason, &first, &copy, &info, &base->cookie, 0, worker)) {
        if (pavo::disc::isIgnoredParticipantReason(reason)) {
            logRemote(MOX_LOG_BIT_REMOTE, MOX_LOG_IGNORE_TEMPLATE,
                      "ignored remote participant 0x%08X,0x%08X,0x%08X", prefix);
        } else {
            DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_ASSERT_REMOTE_PARTICIPANT_ERROR);
        }
        return;
    }
    PRESParticipantAnnouncementChannel *channel = base->announcementChannel;
    constexpr const char *kLocatorsText =
        "remote participant (GUID: 0x%08X,0x%08X,0x%08X) locators "
        "on participant announcement channel";
    // The first configuration removes the locators held so far, multicast and unicast, from the
    // announcement channel. Later ones enable the held unicast locators again, so that a
    // destination disabled by an earlier sample can return when the new sample no longer lists it.
    if (first) {
        if (!PRESParticipantAnnouncementChannel_removeRemoteParticipantLocators(
                channel, &prefix, multicast.locators, multicast.count, unicast.locators,
                unicast.count, worker)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                      "remote participant (GUID: 0x%08X,0x%08X,0x%08X) locators from participant "
                      "announcement channel",
                      prefix);
            return;
        }
    } else if (unicast.count > 0 &&
               !PRESParticipantAnnouncementChannel_enableRemoteParticipantDestinations(
                   channel, &prefix, unicast.locators, unicast.count, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, kLocatorsText, prefix);
        return;
    }
    // Runs after the step above, and must: if the held locators are A and B and a later sample
    // lists only B, A and B are enabled first and then B is disabled, leaving A enabled. In the
    // opposite order B would end up enabled again. An empty list skips the call.
    const PRESLocatorQosPolicy &received = parameter.metatrafficUnicastLocator;
    if (received.count > 0 &&
        !PRESParticipantAnnouncementChannel_disableRemoteParticipantDestinations(
            channel, &prefix, received.locators, received.count, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_DISABLE_TEMPLATE, kLocatorsText, prefix);
        return;
    }
    // Only a sample from the secure reader refreshes the participant's liveliness here, and only
    // once every earlier step has succeeded. A failure is logged but undoes nothing.
    if (secureReader) {
        int livelinessReason = PRES_RETURN_OK;
        if (!PRESParticipant_updateRemoteParticipantLiveliness(base->participant, &livelinessReason,
                                                               key, 0, 1, worker)) {
            logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                      "remote participant (GUID: 0x%08X,0x%08X,0x%08X) liveliness", prefix);
        }
    }
}

} // namespace pavo::disc::sdp

using namespace pavo::disc::sdp;

extern "C" {

void DISCParticipantAnnouncementChannelReaderListenerSpdp2_onDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOfListener(listener);
    if (me == nullptr || me->base == nullptr || reader == nullptr) {
        return;
    }
    PRESParticipantAnnouncementChannel *channel = me->base->announcementChannel;
    // An acquire load, so that set-up published by a matching release store of the flag is visible
    // here. The return comes before the loan, so this call takes no samples from the reader.
    if (channel == nullptr || !pavo::loadAcquire(channel->enabled)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, "%s",
                               "participant announcement channel sample. Ignoring because the "
                               "channel is not enabled.");
        return;
    }
    Loan loan(reader, worker);
    if (!loan.ok()) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, "%s",
                               "Failed to take sample on participant announcement channel.");
        return;
    }
    for (int i = 0; i < loan.count(); ++i) {
        const PRESSampleInfo &info = loan.info(i);
        MIGRtpsGuid prefix{};
        // The key is read first because the other checks need the prefix, and an ended instance
        // may carry no data to read it from. Our own announcements are skipped so that the plugin
        // does not assert itself as remote. A sample that fails a check is skipped alone; the rest
        // of the loan is still handled.
        if (!keyOf(loan, i, &prefix, worker) || isLocalPrefix(*me->base, prefix) ||
            !sentByNamedParticipant("participant announcement", prefix.hostId, prefix.appId,
                                    prefix.instanceId, info) ||
            !verifiedSample(*me->base, prefix, info, worker)) {
            continue;
        }
        switch (info.instanceState) {
        case kAlive:
            bootstrapSampleReceived(me, loan.sample(i), prefix, info, worker);
            break;
        case kDisposed:
        case kNoWriters:
            removeOnSample(me, prefix, info, kBootstrapWriterId, worker);
            break;
        default:
            unknownInstanceState();
            break;
        }
    }
}

// Follows the same path as the bootstrap callback, but on the configuration channel, whose enabled
// flag is separate from that of the announcement channel.
void DISCParticipantConfigChannelReader_onDataAvailable(void *listener,
                                                        struct PRESLocalEndpoint *reader,
                                                        struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOfListener(listener);
    if (me == nullptr || me->base == nullptr || reader == nullptr) {
        return;
    }
    if (me->configChannel == nullptr || !pavo::loadAcquire(me->configChannel->enabled)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, "%s",
                               "Participant config reader received sample but channel is not "
                               "enabled.");
        return;
    }
    // Found once per call, since all samples of the loan come from this one reader.
    const bool secure = reader->head.entity.guid.objectId == kSecureConfigReaderId;
    Loan loan(reader, worker);
    if (!loan.ok()) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, "%s",
                               "Failed to take sample.");
        return;
    }
    for (int i = 0; i < loan.count(); ++i) {
        const PRESSampleInfo &info = loan.info(i);
        MIGRtpsGuid prefix{};
        if (!keyOf(loan, i, &prefix, worker)) {
            DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE, "%s",
                                   "Failed to get key.");
            continue;
        }
        if (isLocalPrefix(*me->base, prefix) ||
            !sentByNamedParticipant("participant configuration", prefix.hostId, prefix.appId,
                                    prefix.instanceId, info)) {
            continue;
        }
        switch (info.instanceState) {
        case kAlive:
            // A sample without data is skipped here, which lets configSampleReceived take a
            // reference; the parameter inside may still be null and is tested there.
            if (const DISCBuiltinTopicParticipantData *sample = loan.sample(i)) {
                configSampleReceived(me, *sample, prefix, info, secure, worker);
            }
            break;
        case kDisposed:
        case kNoWriters:
            removeOnSample(me, prefix, info, kConfigWriterId, worker);
            break;
        default:
            unknownInstanceState();
            break;
        }
    }
}

// Covers a remote participant that disappears without a dispose or unregister sample. The
// participant is found from the handle of the writer whose liveliness changed.
void DISCParticipantConfigChannelReader_onLivelinessChanged(void *listener,
                                                            struct PRESLocalEndpoint *,
                                                            const void *status,
                                                            struct REDAWorker *worker) {
    CategoryScope category(worker);
    Plugin *me = pluginOfListener(listener);
    const auto *s = static_cast<const PRESLivelinessChangedStatus *>(status);
    // The field is a change, not a total: 1 means that one more writer has become not alive. A
    // change of 0 or -1, as when a writer comes back, must not remove anybody.
    if (me == nullptr || s == nullptr || s->notAliveTransitionChange != 1) {
        return;
    }
    const unsigned char *k = s->lastPublicationHandle.keyHash;
    // Builds a big-endian word from four bytes of the key hash, whatever the host's byte order.
    // Bytes 0x0A, 0x0B, 0x0C, 0x0D at k[0] to k[3] give word(0) = 0x0A0B0C0D; word(2) reads k[8]
    // to k[11]. The cast comes before the shift because a byte of 0x80 or more, promoted to int,
    // would be shifted into the sign bit.
    const auto word = [k](int i) {
        return (static_cast<uint32_t>(k[4 * i]) << 24) |
               (static_cast<uint32_t>(k[4 * i + 1]) << 16) |
               (static_cast<uint32_t>(k[4 * i + 2]) << 8) | static_cast<uint32_t>(k[4 * i + 3]);
    };
    // The first 12 bytes name the participant; the writer's own object id in the last four is
    // replaced by that of the participant. There is no sample and so no source time, hence the
    // null timestamp, and kNoWriters selects the unregister path.
    const MIGRtpsGuid guid{word(0), word(1), word(2), kParticipantObjectId};
    if (!DISCSimpleParticipantDiscoveryPlugin2_removeRemoteParticipant(
            me, &guid, kNoWriters, nullptr, kConfigWriterId, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "remote participant");
    }
}

// Stops at the first failure, so a return of 0 may mean that the announcement writer is already
// gone while the configuration endpoints remain.
int DISCSimpleParticipantDiscoveryPlugin2_removeNonSecureRemoteEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me, const struct MIGRtpsGuid *remoteGuid,
    struct REDAWorker *worker) {
    if (!PRESParticipantChannel_removeNonSecureRemoteWriter(&me->base->announcementChannel->parent,
                                                            remoteGuid, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "SPDP2 remote participant writer");
        return 0;
    }
    if (!PRESParticipantChannel_removeNonSecureRemoteEndpoints(&me->configChannel->parent,
                                                               remoteGuid, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "SPDP2 remote participant config endpoints");
        return 0;
    }
    return 1;
}

// Returns 1 when the participant was removed, was not found, or was kept for a reauthentication,
// so 1 does not prove that it is gone. It returns 0 for null arguments or a failed step.
int DISCSimpleParticipantDiscoveryPlugin2_removeRemoteParticipant(
    struct DISCSimpleParticipantDiscoveryPlugin2 *me, const struct MIGRtpsGuid *remoteGuid,
    int instanceState, const struct MOXNtpTime *sourceTimestamp, uint32_t writerObjectId,
    struct REDAWorker *worker) {
    if (me == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    const MIGRtpsGuid &g = *remoteGuid;
    const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
    int reason = DISC_FAIL_REASON_OK;
    int wasReauthenticating = 0;
    // Passes 0 as the new flag and gets the earlier value back, so one reauthentication excuses
    // one removal and a later loss of the writer is acted on.
    if (!DISCPluginManager_setRemoteParticipantIsReauthenticating(
            me->manager, &reason, &wasReauthenticating, 0, prefix, worker)) {
        logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                  "remote participant (GUID: 0x%08X,0x%08X,0x%08X) reauthenticating flag", g);
        return 0;
    }
    if (reason == DISC_FAIL_REASON_OK && wasReauthenticating) {
        return 1; // the writer goes away for a reauthentication: keep the participant
    }
    const bool disposed = instanceState == kDisposed;
    logRemote(MOX_LOG_BIT_REMOTE, disposed ? MOX_LOG_DELETE_TEMPLATE : MOX_LOG_UNREGISTER_TEMPLATE,
              "0x%08X,0x%08X,0x%08X", g);
    // The endpoints go before the participant. If this fails, the participant stays in the
    // framework and the caller gets 0.
    if (!DISCSimpleParticipantDiscoveryPlugin2_removeNonSecureRemoteEndpoints(me, &g, worker)) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                               "SPDP2 remote endpoints");
        return 0;
    }
    DISCDiscoverySampleInfo info{};
    // Without a source timestamp there is no sample to describe, so the framework is given a null
    // info instead of a zeroed one, and writerObjectId is unused.
    if (sourceTimestamp != nullptr) {
        info.writerGuid = {g.hostId, g.appId, g.instanceId, writerObjectId};
        info.sourceTimestamp = *sourceTimestamp;
    }
    const DISCDiscoverySampleInfo *infoOf = sourceTimestamp != nullptr ? &info : nullptr;
    DISCParticipantDiscoveryPlugin *handle = me->base->discoveryPluginHandle;
    int removeReason = PRES_RETURN_OK;
    // Any state other than kDisposed counts as an unregister, including the kNoWriters sent by the
    // liveliness callback.
    const int ok = disposed ? DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
                                  handle, &removeReason, &g, infoOf, worker)
                            : DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
                                  handle, &removeReason, &g, infoOf, worker);
    // Not found counts as success because one departure can be reported twice, by a dispose sample
    // and then by the loss of the writer.
    if (ok || removeReason == PRES_RETURN_NOT_FOUND) {
        return 1;
    }
    logRemote(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
              disposed ? "disposed remote participant (GUID: 0x%08X,0x%08X,0x%08X)"
                       : "unregistered remote participant (GUID: 0x%08X,0x%08X,0x%08X)",
              g);
    return 0;
}

} // extern "C"
