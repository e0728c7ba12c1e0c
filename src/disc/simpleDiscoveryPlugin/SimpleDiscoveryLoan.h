// What the simple plugins' reader listeners share: one take of a built-in
// reader returned when the scope ends, the remote prefix of a sample's
// instance, and the sample information a discovery assertion carries.
#ifndef disc_simpleDiscoveryPlugin_SimpleDiscoveryLoan_h
#define disc_simpleDiscoveryPlugin_SimpleDiscoveryLoan_h
#include <cstring>

#include "SimpleDiscoveryPluginI.h"
#include "disc/disc_builtinParticipant.h"
#include "log/log_common.h"
#include "osapi/osapi_hash.h"
#include "pavo/bytes.hpp"
#include "pres/pres_psReader.h"
#include "pres/pres_sampleInfo.h"
#include "pres/readerLoan.hpp"
#include "pres/sampleInfoTime.hpp"

namespace pavo::disc::sdp {

using Loan = pavo::pres::ReaderLoan<DISCBuiltinTopicParticipantData>;

// The remote GUID prefix of a sample's instance (object id of a participant).
inline bool keyOf(const Loan &loan, int i, MIGRtpsGuid *guid, REDAWorker *worker) {
    uint32_t key[4] = {};
    int32_t reason = PRES_RETURN_OK;
    if (!PRESPsReader_getKey(loan.reader(), &reason, key, &loan.info(i).instanceHandle, worker)) {
        DISCSdpLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_SDP_GET_KEY_ERROR);
        return false;
    }
    *guid = {key[0], key[1], key[2], kParticipantObjectId};
    return true;
}

inline bool isLocalPrefix(const DISCSimpleParticipantDiscoveryBasePlugin &base,
                          const MIGRtpsGuid &prefix) {
    const MIGRtpsGuid &l = base.guid;
    return prefix.hostId == l.hostId && prefix.appId == l.appId &&
           prefix.instanceId == l.instanceId;
}

// A discovery sample's source timestamp; all zero (none) when it has none.
inline MOXNtpTime discoverySourceTime(const PRESSampleInfo &info) {
    MOXNtpTime t{0, 0};
    (void)pavo::pres::sampleInfoNtpTime(info.sourceTimestamp, &t);
    return t;
}

inline DISCDiscoverySampleInfo sampleInfoOf(const MIGRtpsGuid &prefix, uint32_t writerId,
                                            const PRESSampleInfo &info) {
    DISCDiscoverySampleInfo out{};
    out.writerGuid = {prefix.hostId, prefix.appId, prefix.instanceId, writerId};
    out.sourceTimestamp = discoverySourceTime(info);
    return out;
}

// Only a participant's own built-in writer speaks for it: a sample whose
// instance names another participant than the one whose writer sent it
// would let any peer create, change or remove that participant's records,
// so it is dropped and logged. A sample with no writer (a state change the
// reader made itself) is not judged here.
inline bool sentByNamedParticipant(const char *what, uint32_t hostId, uint32_t appId,
                                   uint32_t instanceId, const PRESSampleInfo &info) {
    static_assert(sizeof(info.publicationHandle.keyHash) >= 16);
    const unsigned char *h = info.publicationHandle.keyHash;
    uint32_t w[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = pavo::load<uint32_t>(h + 4 * i, pavo::ByteOrder::Big);
    }
    if ((w[0] | w[1] | w[2] | w[3]) == 0 ||
        (w[0] == hostId && w[1] == appId && w[2] == instanceId)) {
        return true;
    }
    DISCSdpLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                           "%s of 0x%08X,0x%08X,0x%08X from writer 0x%08X,0x%08X,0x%08X:0x%08X "
                           "dropped: not its own prefix\n",
                           what, hostId, appId, instanceId, w[0], w[1], w[2], w[3]);
    return false;
}

// The participant's domain and tag are ours (an unset domain counts as ours).
inline bool sameDomainAndTag(const DISCSimpleParticipantDiscoveryBasePlugin &base,
                             const PRESParticipantParameter &p) {
    DISCParticipantDiscoveryPlugin *handle = base.discoveryPluginHandle;
    const int domain = DISCParticipantDiscoveryPlugin_getDomainId(handle);
    if (p.domainId != -1 && p.domainId != domain) {
        return false;
    }
    const char *local = DISCParticipantDiscoveryPlugin_getDomainTag(handle);
    return std::strcmp(p.domainTag != nullptr ? p.domainTag : "", local != nullptr ? local : "") ==
           0;
}

// The framework's signature check of a received discovery sample.
inline bool verifiedSample(const DISCSimpleParticipantDiscoveryBasePlugin &base,
                           const MIGRtpsGuid &prefix, const PRESSampleInfo &info,
                           REDAWorker *worker) {
    constexpr int32_t kSignedSampleFlag = 0x40;
    MOXOsapiHash hash{};
    const MOXOsapiHash *hashOf = nullptr;
    if (info.sampleHashValid) {
        static_assert(sizeof(hash.value) >= sizeof(info.sampleHash));
        std::memcpy(hash.value, info.sampleHash, sizeof(info.sampleHash));
        hash.length = sizeof(info.sampleHash);
        hashOf = &hash;
    }
    return DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
               base.discoveryPluginHandle, &prefix, info.sampleSignature, hashOf,
               info.instanceState, (info.flags & kSignedSampleFlag) != 0 ? 1 : 0, worker) != 0;
}

inline void unknownInstanceState() {
    DISCSdpLog_at(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_FAILURE_s,
                  "unknown sampleInfo's instance state");
}

} // namespace pavo::disc::sdp

#endif
