// The simple endpoint discovery plugin's listener hooks: the plugin
// information, the local participant's enable and deletion, the remote
// participants' built-in endpoints, the announcements of local writers and
// readers, and the detectors turning taken samples into remote writers and
// readers.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "EndpointDiscoveryPluginI.h"
#include "SimpleDiscoveryLoan.h"
#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/pluginEnable.hpp"
#include "osapi/osapi_context.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_worker.h"

namespace pavo::disc::sedp {

// Defined with the plugin's creation. The parameter list must match that definition, or the call
// from the enable hook fails to link.
bool enableEntities(DISCSimpleEndpointDiscoveryPlugin *me, REDAWorker *worker);

namespace {

using Plugin = DISCSimpleEndpointDiscoveryPlugin;

constexpr int32_t kAlive = 1;
constexpr int32_t kDisposed = 2;
constexpr int32_t kNoWriters = 4;
constexpr int32_t kReliable = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
constexpr int32_t kTransientLocal = 1;
constexpr int32_t kMaxSendQueueSize = 256;

// The three words a participant discovery plugin gives with a remote
// participant, or none.
struct Info {
    bool present;
    int32_t first;
    int32_t second;
    int32_t third;
};
// Reads three words through an untyped pointer, so whoever supplies the information must supply at
// least these. Null gives present false, which isAnnounced and isProxied both answer with false.
Info infoOf(const void *remoteParticipantInfo) {
    if (remoteParticipantInfo == nullptr) {
        return {};
    }
    const auto *w = static_cast<const int32_t *>(remoteParticipantInfo);
    return {true, w[0], w[1], w[2]};
}
// Exclusive with isProxied through the third word: {2, 1, 0} is announced, {2, 1, 1} is proxied,
// and {1, 1, 0} is neither. The selective mode acts on announced participants, the other mode on
// those not proxied.
bool isAnnounced(const Info &i) {
    return i.present && i.first == 2 && i.second != 0 && i.third == 0;
}
bool isProxied(const Info &i) {
    return i.present && i.first == 2 && i.third != 0;
}

// A null and an empty class id count the same, but a single property makes the token non-empty. An
// empty identity token keeps the secure built-in endpoints of a remote participant from being
// asserted.
bool isEmptyToken(const PRESDataHolder &token) {
    return (token.classId == nullptr || token.classId[0] == '\0') && token.properties.length == 0 &&
           token.binaryProperties.length == 0;
}

// Compares the three prefix words and leaves the object id out, so a sample about one of our own
// endpoints is recognized whatever its id.
bool isOwnPrefix(const Plugin &me, const MIGRtpsGuid &guid) {
    const uint32_t *p = me.property.participantGuidPrefix;
    return guid.hostId == p[0] && guid.appId == p[1] && guid.instanceId == p[2];
}

// One of the remote participant's built-in endpoints, in the participant.
bool assertRemoteBuiltin(Plugin &me, const DISCBuiltinTopicParticipantData &remote,
                         uint32_t objectId, REDAWorker *worker) {
    const PRESParticipantParameter &p = *remote.parameter;
    const MIGRtpsGuid guid{remote.guid.hostId, remote.guid.appId, remote.guid.instanceId, objectId};
    // The object id alone tells what is asserted. 0x000003C7 has a zero top byte, 0x03 in its
    // second lowest byte and 0xC7 in the lowest: a plain publication reader. 0xFF0004C2 comes out
    // as a secure subscription writer.
    const bool secure = (objectId & 0xFF000000u) != 0;
    const bool publication = ((objectId >> 8) & 0xFFu) == 0x03u;
    const char *topicName = publication ? (secure ? kSecurePublicationTopic : kPublicationTopic)
                                        : (secure ? kSecureSubscriptionTopic : kSubscriptionTopic);
    const char *typeName = publication ? kPublicationType : kSubscriptionType;
    char topicBuffer[256];
    char typeBuffer[256];
    // strncpy writes no terminator when the name fills the buffer, hence the explicit last byte.
    // The parameters below point into these buffers, so they hold until this function returns.
    std::strncpy(topicBuffer, topicName, sizeof(topicBuffer) - 1);
    topicBuffer[sizeof(topicBuffer) - 1] = '\0';
    std::strncpy(typeBuffer, typeName, sizeof(typeBuffer) - 1);
    typeBuffer[sizeof(typeBuffer) - 1] = '\0';
    int reason = PRES_RETURN_OK;
    const bool reader = (objectId & 0xFFu) == 0xC7u;
    if (reader) {
        // The remote participant's detector, the reader that our announcer of the same kind writes
        // to. Its reliability and durability repeat what applyEndpointSettings gives our own
        // endpoints.
        PRESPsRemoteReaderData rData{};
        PRESPsSubscriptionParameter &r = rData.parameter;
        r.topic = topicBuffer;
        r.typeName = typeBuffer;
        r.reliabilityQosPolicy.kind = kReliable;
        r.durabilityQosPolicy.kind = kTransientLocal;
        // Built-in readers ask for no deadline, budget or lease, or no
        // announcer of ours would offer what they request.
        r.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        r.latencyBudgetQosPolicy = MOX_NTP_TIME_INFINITE;
        r.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        // Announcements are sent to this reader, so it needs the locators the participant gave for
        // its discovery traffic. The writer below is marked as derived instead.
        r.unicastLocator.policy = p.metatrafficUnicastLocator;
        r.multicastLocator = p.metatrafficMulticastLocator;
        r.vendorId = p.vendorId;
        r.productVersion = p.productVersion;
        if (secure) {
            // The remote detector is described with the protection of our own detector of the same
            // kind, not with attributes read from the remote participant's data.
            const auto *local = &me.property.publicationReader;
            if (!publication) {
                local = &me.property.subscriptionReader;
            }
            r.securityProtectionInfo = local->endpointSecurity;
            r.securityAlgorithmInfo = local->endpointSecurity.algorithmInfo;
        }
        return PRESParticipant_assertRemoteEndpoint(me.participant, &reason, &guid, &rData,
                                                    worker) != 0;
    }
    PRESPsRemoteWriterData wData{};
    PRESPsPublicationParameter &w = wData.parameter;
    w.topic = topicBuffer;
    w.typeName = typeBuffer;
    w.reliabilityQosPolicy.kind = kReliable;
    w.durabilityQosPolicy.kind = kTransientLocal;
    // No deadline, lease or lifespan: a zero lifespan would expire every
    // announcement as it arrives.
    w.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
    w.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
    w.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
    const PRESPsSrReaderProperty &detector =
        publication ? me.property.publicationReader : me.property.subscriptionReader;
    // The queue size is our detector's first resource limit word when it lies between 1 and 255,
    // else 256: 32 stays 32, while 0, -1 and 1000 give 256.
    const int32_t queue = detector.readerResourceLimits.words1To14[0];
    w.sendQueueSize = queue > 0 && queue < kMaxSendQueueSize ? queue : kMaxSendQueueSize;
    w.unicastLocator.isDerived = 1;
    w.vendorId = p.vendorId;
    w.productVersion = p.productVersion;
    if (secure) {
        const PRESPsSrWriterProperty &local =
            publication ? me.property.publicationWriter : me.property.subscriptionWriter;
        w.securityProtectionInfo = local.endpointSecurity;
        w.securityAlgorithmInfo = local.endpointSecurity.algorithmInfo;
    }
    return PRESParticipant_assertRemoteEndpoint(me.participant, &reason, &guid, &wData, worker) !=
           0;
}

// Tries both the plain and the secure ids without knowing which were asserted, so NOT_FOUND is an
// expected answer and is not logged. Another failure is logged and the loop goes on, so one
// endpoint that cannot be removed does not hold up the others.
void removeRemoteBuiltins(Plugin &me, const MIGRtpsGuid &remote, REDAWorker *worker) {
    static constexpr uint32_t kOrder[] = {
        DISC_SEDP_SUBSCRIPTION_DETECTOR_ID,         DISC_SEDP_PUBLICATION_DETECTOR_ID,
        DISC_SEDP_SUBSCRIPTION_ANNOUNCER_ID,        DISC_SEDP_PUBLICATION_ANNOUNCER_ID,
        DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_ID,  DISC_SEDP_SECURE_PUBLICATION_DETECTOR_ID,
        DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_ID, DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_ID};
    for (uint32_t id : kOrder) {
        const MIGRtpsGuid guid{remote.hostId, remote.appId, remote.instanceId, id};
        int reason = PRES_RETURN_OK;
        if (!PRESParticipant_removeRemoteEndpoint(me.participant, &reason, &guid, worker) &&
            reason != PRES_RETURN_NOT_FOUND) {
            DISCSedpLog_error(&DISC_LOG_SDP_REMOVE_REMOTE_ENDPOINT_ERROR);
        }
    }
}

// Nil means kind 0, a length of 16 and sixteen zero octets together; a single non-zero octet is
// enough for registerAnnouncement to accept the handle.
bool isNilHandle(const PRESInstanceHandle &handle) {
    if (handle.kind != 0 || handle.length != 16) {
        return false;
    }
    for (unsigned char octet : handle.keyHash) {
        if (octet != 0) {
            return false;
        }
    }
    return true;
}

// The announcer of a local endpoint's announcements.
PRESLocalEndpoint *announcerOf(const Plugin &me, bool publications, int protectedFlag) {
    // The result can be null: the secure slots are empty without authentication.
    // registerAnnouncement checks for it, so callers must go through there before they write or
    // dispose.
    const int index = publications ? (protectedFlag ? DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER
                                                    : DISC_SEDP_PUBLICATION_ANNOUNCER)
                                   : (protectedFlag ? DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER
                                                    : DISC_SEDP_SUBSCRIPTION_ANNOUNCER);
    return me.endpoints[index];
}

// Registers the instance of the endpoint's announcement; false (logged)
// when nothing may be written. The announcements are keyed by the
// endpoint's GUID: the service takes a GUID key as the key sample's first
// four words, the history serializes the key from the sample's guid. A key
// sample whose participantGuid is the endpoint's GUID too gives both the
// endpoint (else every endpoint of the participant would share one
// instance, and its dispose would carry the participant's key hash).
template <typename Data>
bool registerAnnouncement(PRESLocalEndpoint *announcer, const MIGRtpsGuid &endpoint,
                          PRESInstanceHandle *handle, REDAWorker *worker) {
    // Stops the build if participantGuid moves from the front, since the key would then be read
    // from another field.
    static_assert(offsetof(Data, participantGuid) == 0);
    Data key{};
    key.participantGuid = endpoint;
    key.guid = endpoint;
    *handle = PRESInstanceHandle{};
    // Registering an instance that is already known gives its handle again, so the enable, change
    // and withdrawal of one endpoint meet in the same instance.
    if (announcer == nullptr ||
        !PRESPsWriter_registerInstance(announcer, handle, &key, nullptr, worker)) {
        DISCSedpLog_error(&DISC_LOG_SEDP_REGISTER_INSTANCE_ERROR);
        return false;
    }
    if (isNilHandle(*handle)) {
        DISCSedpLog_error(&DISC_LOG_SEDP_INVALID_INSTANCE_HANDLE);
        return false;
    }
    return true;
}

// At its enable the service hands the endpoint's announced property; at a
// change it hands the publication or subscription parameter it built from
// that property.
enum class Announced { Property, Parameter };

// Writes one announcement: it builds the sample, registers its instance and writes with that
// handle. For an endpoint announced before, the new sample replaces the old one, as the announcers
// keep a history of one per instance. Failures are logged and not reported to the caller.
template <typename Data, typename Parameter>
void announce(Plugin *me, bool publications, const DISCLocalEndpointRecord *record,
              Announced announced, int protectedFlag, REDAWorker *worker) {
    if (me == nullptr || record == nullptr || record->property == nullptr) {
        return;
    }
    Data sample{};
    sample.participantGuid = record->participantGuid;
    sample.guid = record->guid;
    Parameter parameter;
    if (announced == Announced::Parameter) {
        // A plain structure copy: what the parameter points to still belongs to the record, which
        // must stay valid until the write is done.
        parameter = *static_cast<const Parameter *>(record->property);
    } else if constexpr (std::is_same_v<Parameter, PRESPsPublicationParameter>) {
        // The Parameter type decides which conversion is compiled. The cast is unchecked, so
        // Announced::Property must come with a record that holds a property of the matching writer
        // or reader type.
        PRESPsWriterFinalProperty_getPublicationParameter(
            static_cast<const PRESPsWriterFinalProperty *>(record->property), &parameter);
    } else {
        PRESPsAnonReaderProperty_getSubscriptionParameter(
            static_cast<const PRESPsAnonReaderProperty *>(record->property), &parameter);
    }
    sample.parameter = &parameter;
    PRESLocalEndpoint *announcer = announcerOf(*me, publications, protectedFlag);
    PRESInstanceHandle handle;
    if (!registerAnnouncement<Data>(announcer, sample.guid, &handle, worker)) {
        return;
    }
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.handle = &handle;
    int reason = PRES_RETURN_OK;
    if (!PRESPsWriter_writeInternal(announcer, nullptr, &reason, -1, nullptr, nullptr, &sample,
                                    &params, worker)) {
        DISCSedpLog_error(&DISC_LOG_SDP_WRITE_ERROR);
    }
}

// Takes a guid and no record, because the endpoint is already deleted. That is enough for a
// dispose, which goes by the instance and its key; the sample's parameter stays empty.
template <typename Data>
void withdraw(Plugin *me, bool publications, const MIGRtpsGuid *guid, int protectedFlag,
              REDAWorker *worker) {
    if (me == nullptr || guid == nullptr) {
        return;
    }
    Data sample{};
    sample.participantGuid = {guid->hostId, guid->appId, guid->instanceId, kParticipantObjectId};
    sample.guid = *guid;
    PRESLocalEndpoint *announcer = announcerOf(*me, publications, protectedFlag);
    PRESInstanceHandle handle;
    if (!registerAnnouncement<Data>(announcer, sample.guid, &handle, worker)) {
        return;
    }
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.handle = &handle;
    int reason = PRES_RETURN_OK;
    if (!::pavo::pres::psService::serviceDispose(announcer, &reason, nullptr, &sample, &params,
                                                 worker)) {
        DISCSedpLog_error(&DISC_LOG_SEDP_DISPOSE_ERROR);
    }
}

// Used in log messages. The lowest byte is the RTPS entity kind: 0x000003C2 ends in 0xC2 and gives
// DW, 0x000004C7 gives DR, and a kind not listed falls to DP.
const char *classWord(uint32_t objectId) {
    switch (objectId & 0xFFu) {
    case 0x02:
    case 0x03:
    case 0x42:
    case 0x43:
    case 0xC2:
    case 0xC3:
        return "DW";
    case 0x04:
    case 0x07:
    case 0x44:
    case 0x47:
    case 0xC4:
    case 0xC7:
        return "DR";
    default:
        return "DP";
    }
}

// Octets 01 02 03 04 give 0x01020304 on a host of either byte order. The cast comes before the
// shift because an octet of 0x80 or more, promoted to int, would overflow when shifted by 24.
uint32_t bigEndianWord(const unsigned char *b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

// The sixteen octets of the publication handle are read as the guid of the writer that sent the
// sample, in four big-endian words. That is the remote announcer, not the endpoint being
// announced.
DISCDiscoverySampleInfo sampleInfoOf(const PRESSampleInfo &info) {
    DISCDiscoverySampleInfo out{};
    const unsigned char *h = info.publicationHandle.keyHash;
    out.writerGuid = {bigEndianWord(h), bigEndianWord(h + 4), bigEndianWord(h + 8),
                      bigEndianWord(h + 12)};
    out.sourceTimestamp = sdp::discoverySourceTime(info);
    return out;
}

void alive(Plugin *me, bool publications, const DetectedSample &s,
           const DISCDiscoverySampleInfo &info, REDAWorker *worker) {
    if (s.data == nullptr) {
        return;
    }
    const MIGRtpsGuid participantGuid{s.key.hostId, s.key.appId, s.key.instanceId,
                                      kParticipantObjectId};
    int violation = 0;
    int reason = PRES_RETURN_OK;
    int ok = 1;
    if (publications) {
        auto *data = static_cast<DISCBuiltinTopicPublicationData *>(s.data);
        // Both guids are set from the instance key in the taken sample itself, so what the manager
        // is given agrees with the key that a later dispose of the instance is looked up by.
        data->guid = s.key;
        data->participantGuid = participantGuid;
        // A sample without a parameter counts as free of violations and is still asserted.
        violation = data->parameter != nullptr ? data->parameter->mustUnderstandViolation : 0;
        if (!violation) {
            ok = DISCEndpointDiscoveryPlugin_assertRemoteWriter(me->handle, &reason, data, &info,
                                                                nullptr, worker);
        }
    } else {
        auto *data = static_cast<DISCBuiltinTopicSubscriptionData *>(s.data);
        data->guid = s.key;
        data->participantGuid = participantGuid;
        violation = data->parameter != nullptr ? data->parameter->mustUnderstandViolation : 0;
        if (!violation) {
            ok = DISCEndpointDiscoveryPlugin_assertRemoteReader(me->handle, &reason, data, &info,
                                                                nullptr, worker);
        }
    }
    if (violation) {
        // What cannot be understood is not matched.
        DISCSdpLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_SEDP_MUST_UNDERSTAND_sxxxx,
                      classWord(s.key.objectId), s.key.hostId, s.key.appId, s.key.instanceId,
                      s.key.objectId);
        return;
    }
    if (!ok) {
        DISCSedpLog_error(&DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR);
    }
}

} // namespace

// Turns detected samples into calls on the manager: assert for a living instance, remove for a
// disposed one, unregister for one without writers. The key is checked first because the later
// tests read it, and a sample that fails a test is skipped without stopping the others.
void processDetectedSamples(Plugin *me, bool publications, const DetectedSample *samples, int count,
                            REDAWorker *worker) {
    for (int i = 0; i < count; ++i) {
        const DetectedSample &s = samples[i];
        if (!s.keyValid) {
            DISCSedpLog_error(&DISC_LOG_SDP_GET_KEY_ERROR);
            continue;
        }
        // Samples about this participant itself are dropped before the sender is looked at. The
        // others must pass sentByNamedParticipant, which is given the prefix from the key together
        // with the sample's information.
        if (isOwnPrefix(*me, s.key) || !pavo::disc::sdp::sentByNamedParticipant(
                                           publications ? "publication" : "subscription",
                                           s.key.hostId, s.key.appId, s.key.instanceId, *s.info)) {
            continue;
        }
        const DISCDiscoverySampleInfo info = sampleInfoOf(*s.info);
        const MIGRtpsGuid &g = s.key;
        int reason = PRES_RETURN_OK;
        switch (s.info->instanceState) {
        case kAlive:
            alive(me, publications, s, info, worker);
            break;
        case kDisposed:
            // sampleRank counts the samples of the same instance that follow in this take. When a
            // take holds two of them, the first has rank 1 and is passed over, the second has rank
            // 0 and removes the endpoint, so the removal happens once.
            if (s.info->sampleRank != 0) {
                break;
            }
            DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_DELETE_TEMPLATE,
                                   "Discovered disposed remote %s (GUID: "
                                   "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                                   classWord(g.objectId), g.hostId, g.appId, g.instanceId,
                                   g.objectId);
            if (!(publications ? DISCEndpointDiscoveryPlugin_removeRemoteWriter(me->handle, &reason,
                                                                                &g, &info, worker)
                               : DISCEndpointDiscoveryPlugin_removeRemoteReader(
                                     me->handle, &reason, &g, &info, worker))) {
                DISCSedpLog_error(&DISC_LOG_SDP_REMOVE_REMOTE_ENDPOINT_ERROR);
            }
            break;
        // No writer is left for the instance, though it was not disposed: the endpoint is
        // unregistered, not removed as after a dispose.
        case kNoWriters:
            DISCSdpLog_paramString(
                publications ? MOX_LOG_BIT_REMOTE : MOX_LOG_BIT_LOCAL, &MOX_LOG_UNREGISTER_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n", classWord(g.objectId), g.hostId,
                g.appId, g.instanceId, g.objectId);
            if (!(publications ? DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(
                                     me->handle, &reason, &g, &info, worker)
                               : DISCEndpointDiscoveryPlugin_unregisterRemoteReader(
                                     me->handle, &reason, &g, &info, worker))) {
                DISCSedpLog_error(&DISC_LOG_SEDP_UNREGISTER_REMOTE_ENDPOINT_ERROR);
            }
            break;
        case 0:
            break;
        default:
            DISCSdpLog_at(MOX_LOG_BIT_FATAL_ERROR, &DISC_LOG_SEDP_PRECONDITION_s,
                          "unknown sampleInfo's instance state");
            break;
        }
    }
}

namespace {

// One take of a detector, turned into detected samples and returned when
// the scope ends.
void onDataAvailable(void *listener, PRESLocalEndpoint *reader, bool publications,
                     REDAWorker *worker) {
    auto *record = static_cast<DISCSimpleEndpointDiscoveryReaderListener *>(listener);
    if (record == nullptr || record->data == nullptr || reader == nullptr) {
        return;
    }
    pavo::disc::sdp::CategoryScope category(worker);
    auto *r = static_cast<PRESPsReader *>(static_cast<void *>(reader));
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t dataCount = 0;
    int32_t count = 0;
    int32_t reason = PRES_RETURN_OK;
    const bool taken = PRESPsReader_take(r, &reason, &data, &dataCount, &infos, &count, -1, -1, -1,
                                         -1, worker) != 0;
    // With the count at 0 the loop below is skipped, while arrays handed out in spite of the
    // failure are still returned.
    if (!taken) {
        DISCSedpLog_error(&DISC_LOG_SDP_TAKE_ERROR);
        count = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        DetectedSample s{};
        // A dispose comes without valid data, so data stays null for it and the sample is handled
        // by its key. The index is also tested against dataCount, because the loop runs over the
        // infos.
        s.data = i < dataCount && infos[i]->info.validData ? data[i] : nullptr;
        s.info = &infos[i]->info;
        uint32_t key[4] = {};
        int32_t keyReason = PRES_RETURN_OK;
        // The key is looked up by the instance handle and not read from the data, so it can be had
        // for a dispose as well.
        s.keyValid = PRESPsReader_getKey(r, &keyReason, key, &s.info->instanceHandle, worker) != 0;
        s.key = {key[0], key[1], key[2], key[3]};
        processDetectedSamples(record->data, publications, &s, 1, worker);
    }
    // Comes last because the samples processed above point into the loaned arrays. One of the two
    // arrays is enough to call for a return.
    if (data != nullptr || infos != nullptr) {
        (void)PRESPsReader_finish(r, data, infos, count, 0, worker);
    }
}

} // namespace
} // namespace pavo::disc::sedp

using namespace pavo::disc::sedp;

extern "C" {

void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable(
    void *listener, PRESLocalEndpoint *reader, REDAWorker *worker) {
    onDataAvailable(listener, reader, true, worker);
}

void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable(
    void *listener, PRESLocalEndpoint *reader, REDAWorker *worker) {
    onDataAvailable(listener, reader, false, worker);
}

// Reports which built-in endpoints this participant has, as a bit set; the set of a remote
// participant is tested in onAfterRemoteParticipantEnabled. Nothing is written when the plugin or
// the target is null.
void DISCSimpleEndpointDiscoveryPluginPDFListener_getPluginInformation(DISCEdpListener *listener,
                                                                       DISCEdpHandle *,
                                                                       int *information, void *,
                                                                       REDAWorker *) {
    Plugin *me = pluginOf(listener);
    if (me == nullptr || information == nullptr) {
        return;
    }
    uint32_t mask = DISC_SEDP_BUILTIN_ENDPOINT_MASK;
    if (me->authentication) {
        mask |= DISC_SEDP_SECURE_BUILTIN_ENDPOINT_MASK;
    }
    *information = static_cast<int>(mask);
}

// Up to here the entities exist but are disabled. The hook returns nothing, so a failed enable is
// reported by marking the handle.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCEdpListener *listener, DISCEdpHandle *handle, const DISCBuiltinTopicParticipantData *,
    void *, REDAWorker *worker) {
    if (Plugin *me = pluginOf(listener); me == nullptr || !enableEntities(me, worker)) {
        pavo::disc::markPluginNotEnabled(handle);
    }
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCEdpListener *listener, DISCEdpHandle *, const MIGRtpsGuid *, void *, REDAWorker *worker) {
    Plugin *me = pluginOf(listener);
    if (me == nullptr) {
        return;
    }
    // Remote endpoints are removed while our own entities still exist, before finalizeEntities
    // destroys them. The step is skipped when enableEntities did not complete, as the flag is then
    // not set.
    if (me->enabled) {
        for (uint32_t id : kEndpointIds) {
            if (!PRESParticipant_removeRemoteEndpointsWithOid(me->participant, id, worker)) {
                DISCSedpLog_error(&DISC_LOG_SDP_REMOVE_REMOTE_ENDPOINT_ERROR);
            }
        }
    }
    DISCSimpleEndpointDiscoveryPlugin_finalizeEntities(me, worker);
    me->enabled = 0;
}

int DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled(
    DISCEdpListener *listener, DISCEdpHandle *, const DISCBuiltinTopicParticipantData *participant,
    void *remoteParticipantInfo, void *, REDAWorker *worker) {
    Plugin *me = pluginOf(listener);
    if (me == nullptr || participant == nullptr || participant->parameter == nullptr) {
        return 0;
    }
    const Info info = infoOf(remoteParticipantInfo);
    // In selective mode missing information or {2, 0, 0} returns 0, {2, 1, 1} returns 1 with
    // nothing asserted, and {2, 1, 0} goes on to the assertions. In the other mode missing
    // information goes on too, and just a proxied participant is passed over with 1.
    if (me->property.selectiveAssertion) {
        if (!info.present || info.first != 2 || info.second == 0) {
            return 0;
        }
        if (info.third != 0) {
            return 1;
        }
    } else if (isProxied(info)) {
        return 1;
    }
    const PRESParticipantParameter &p = *participant->parameter;
    // An endpoint whose bit the remote participant did not set is skipped, which is not an error;
    // a failed assertion ends the hook with 0.
    const uint32_t set = p.builtinEndpointMask;
    for (const RemoteBuiltin &b : kRemotePlain) {
        if ((set & b.bit) != 0 && !assertRemoteBuiltin(*me, *participant, b.objectId, worker)) {
            DISCSedpLog_error(&DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR);
            return 0;
        }
    }
    if (isEmptyToken(p.participantSecurityTokens.identityToken)) {
        return 1;
    }
    for (const RemoteBuiltin &b : kRemoteSecure) {
        if ((set & b.bit) != 0 && !assertRemoteBuiltin(*me, *participant, b.objectId, worker)) {
            DISCSedpLog_error(&DISC_LOG_SDP_ASSERT_REMOTE_ENDPOINT_ERROR);
            return 0;
        }
    }
    return 1;
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered(
    DISCEdpListener *listener, DISCEdpHandle *, const MIGRtpsGuid *guid, int, int fullyUnregistered,
    void *remoteParticipantInfo, void *, REDAWorker *worker) {
    Plugin *me = pluginOf(listener);
    if (me == nullptr || guid == nullptr) {
        return;
    }
    const Info info = infoOf(remoteParticipantInfo);
    // Follows the conditions under which the endpoints were asserted. Outside selective mode the
    // unregistration must also be full: with {2, 1, 0} and fullyUnregistered at 0, the selective
    // mode removes the endpoints and the other mode keeps them.
    const bool act =
        me->property.selectiveAssertion ? isAnnounced(info) : fullyUnregistered && !isProxied(info);
    if (act) {
        removeRemoteBuiltins(*me, *guid, worker);
    }
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted(
    DISCEdpListener *listener, DISCEdpHandle *, const MIGRtpsGuid *guid, int,
    void *remoteParticipantInfo, void *, REDAWorker *worker) {
    Plugin *me = pluginOf(listener);
    if (me == nullptr || guid == nullptr) {
        return;
    }
    const Info info = infoOf(remoteParticipantInfo);
    // The same choice as for an unregistration, without the test for a full one. Endpoints that
    // were already removed at the unregistration answer NOT_FOUND, which removeRemoteBuiltins
    // accepts.
    const bool act = me->property.selectiveAssertion ? isAnnounced(info) : !isProxied(info);
    if (act) {
        removeRemoteBuiltins(*me, *guid, worker);
    }
}

// At the enable the record carries the endpoint's property, hence Announced::Property; the other
// value would make announce cast it to the wrong type.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled(
    DISCEdpListener *listener, DISCEdpHandle *, const DISCLocalEndpointRecord *record,
    int protectedFlag, void *, REDAWorker *worker) {
    announce<DISCBuiltinTopicPublicationData, PRESPsPublicationParameter>(
        pluginOf(listener), true, record, Announced::Property, protectedFlag, worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged(
    DISCEdpListener *listener, DISCEdpHandle *, const DISCLocalEndpointRecord *record,
    int protectedFlag, void *, REDAWorker *worker) {
    announce<DISCBuiltinTopicPublicationData, PRESPsPublicationParameter>(
        pluginOf(listener), true, record, Announced::Parameter, protectedFlag, worker);
}

// The protected flag must be the one the endpoint was announced with. Otherwise the dispose goes
// out through the other announcer, and the instance that carries the announcement stays alive.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted(
    DISCEdpListener *listener, DISCEdpHandle *, const MIGRtpsGuid *guid, int protectedFlag, void *,
    REDAWorker *worker) {
    withdraw<DISCBuiltinTopicPublicationData>(pluginOf(listener), true, guid, protectedFlag,
                                              worker);
}

// The template arguments and the false flag must agree: the types build the sample, and the flag
// picks the announcer that writes it.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled(
    DISCEdpListener *listener, DISCEdpHandle *, const DISCLocalEndpointRecord *record,
    int protectedFlag, void *, REDAWorker *worker) {
    announce<DISCBuiltinTopicSubscriptionData, PRESPsSubscriptionParameter>(
        pluginOf(listener), false, record, Announced::Property, protectedFlag, worker);
}

void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged(
    DISCEdpListener *listener, DISCEdpHandle *, const DISCLocalEndpointRecord *record,
    int protectedFlag, void *, REDAWorker *worker) {
    announce<DISCBuiltinTopicSubscriptionData, PRESPsSubscriptionParameter>(
        pluginOf(listener), false, record, Announced::Parameter, protectedFlag, worker);
}

// Disposes the instance in a subscription announcer. A remote plugin of this kind then sees the
// instance as disposed, and its processDetectedSamples removes the remote reader.
void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted(
    DISCEdpListener *listener, DISCEdpHandle *, const MIGRtpsGuid *guid, int protectedFlag, void *,
    REDAWorker *worker) {
    withdraw<DISCBuiltinTopicSubscriptionData>(pluginOf(listener), false, guid, protectedFlag,
                                               worker);
}

} // extern "C"
