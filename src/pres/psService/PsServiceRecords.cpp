// Records of the pub/sub service's groups, remote endpoints and matches: the
// order of their security algorithm information, the names of match states
// and acknowledgement modes, the built-in channel forwarder check, and the
// small getters of the service record.
#include <cstring>

#include "PsServiceI.h"
#include "commend/commend_anonWriterService.h"
#include "log/log_common.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_identity.h"
#include "pres/pres_participantUtility.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_string.h"

namespace pavo::pres::psService {

void returnName(char **name, REDAFastBufferPool *pool) {
    if (*name != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, *name);
    }
    *name = nullptr;
}

namespace {

int sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}
template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}
int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    const uint32_t left[4] = {a.hostId, a.appId, a.instanceId, a.objectId};
    const uint32_t right[4] = {b.hostId, b.appId, b.instanceId, b.objectId};
    for (int i = 0; i < 4; ++i) {
        if (const int c = threeWay(left[i], right[i]); c != 0) {
            return c;
        }
    }
    return 0;
}
// protocolVersion and vendorId as one signed 32-bit number, then vendorId.
int compareVersionAndVendor(uint16_t leftVersion, uint16_t leftVendor, uint16_t rightVersion,
                            uint16_t rightVendor) {
    const auto joined = [](uint16_t version, uint16_t vendor) {
        return static_cast<int32_t>((static_cast<uint32_t>(version) << 16) | vendor);
    };
    const int c = threeWay(joined(leftVersion, leftVendor), joined(rightVersion, rightVendor));
    return c != 0 ? c : threeWay(leftVendor, rightVendor);
}
// Two non-negative words are equal: only an unannounced (-1) word counts.
int compareSecurityWords(const int32_t *a, const int32_t *b) {
    for (int i = 0; i < 2; ++i) {
        if (a[i] < 0 || b[i] < 0) {
            if (const int c = threeWay(a[i], b[i]); c != 0) {
                return c;
            }
        }
    }
    return 0;
}

// The members both remote RO areas share up to the group object id.
template <typename RO> int compareRemoteHead(const RO &a, const RO &b, int c) {
    if (c == 0) {
        c = sign(PRESLivelinessQosPolicy_compare(&a.liveliness, &b.liveliness));
    }
    if (c == 0) {
        c = sign(PRESDurabilityQosPolicy_compare(&a.durability, &b.durability));
    }
    return c;
}
template <typename RO> int compareRemoteMiddle(const RO &a, const RO &b, int c) {
    if (c == 0) {
        c = sign(PRESOwnershipQosPolicy_compare(&a.ownership, &b.ownership));
    }
    if (c == 0) {
        c = sign(PRESPresentationQosPolicy_compare(&a.presentation, &b.presentation));
    }
    if (c == 0) {
        c = sign(PRESDestinationOrderQosPolicy_compare(&a.destinationOrder, &b.destinationOrder));
    }
    if (c == 0) {
        c = threeWay(a.groupObjectId, b.groupObjectId);
    }
    if (c == 0) {
        c = sign(PRESServiceQosPolicy_compare(&a.service, &b.service));
    }
    if (c == 0) {
        c = compareGuid(a.virtualGuid, b.virtualGuid);
    }
    return c;
}

template <typename RO>
void returnRemoteBuffers(RO *ro, PRESEntityNameQosPolicy *name, PRESPsService *service,
                         PRESPsServicePool namePool, PRESPsServicePool dataTagPool) {
    returnName(&name->name, service->pools[namePool]);
    returnName(&name->roleName, service->pools[namePool]);
    if (ro->dataTags.properties.properties == nullptr) {
        return;
    }
    REDAFastBufferPool *pool = service->pools[dataTagPool];
    if (pool == nullptr || !PRESParticipant_returnPropertyQosBuffer(
                               pool, reinterpret_cast<PRESPropertyQosPolicy *>(&ro->dataTags))) {
        PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "data tags");
    }
}

template <typename T> int compareWholeArea(const void *left, const void *right) {
    return sign(std::memcmp(left, right, sizeof(T)));
}

} // namespace

const char *printHead(const void *area, const char *name, int indent) {
    const bool oneLine = compactName(name);
    if (!oneLine) {
        pavo::pres::participant::printLabel(name, indent);
    }
    const char *end = oneLine ? "" : "\n";
    if (area == nullptr) {
        PRESParticipantPrint_bare("NULL%s", end);
        return nullptr;
    }
    return end;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESEndpointSecurityAlgorithmInfo_compare(const struct PRESEndpointSecurityAlgorithmInfo *a,
                                              const struct PRESEndpointSecurityAlgorithmInfo *b) {
    return a->requiredMask == b->requiredMask ? 0 : (a->requiredMask > b->requiredMask ? 1 : -1);
}

const char *PRESPsServiceMatchingEntityState_toString(int32_t state) {
    switch (state) {
    case PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE:
        return "ALIVE";
    case PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE:
        return "NOT_ALIVE";
    case PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED:
        return "DESTROYED";
    default:
        return "INVALID";
    }
}

int PRESPsServiceWaitForAckModeKind_fromString(const char *text) {
    if (text == nullptr || std::strcmp(text, "FULLY_ACK") == 0) {
        return PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK;
    }
    return std::strcmp(text, "APP_ACK") == 0 ? PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK
                                             : PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_UNKNOWN;
}

int PRESPsServiceBuiltinChannelForwarder_isValid(
    const struct PRESPsServiceBuiltinChannelForwarder *forwarder, struct REDAWorker *worker) {
    (void)worker;
    const struct {
        bool present;
        const char *message;
    } functions[] = {
        {forwarder->CreateSample != nullptr, "\"CreateSample\" function is NULL.\n"},
        {forwarder->DeleteSample != nullptr, "\"DeleteSample\" function is NULL.\n"},
        {forwarder->TransformSampleToPres != nullptr,
         "\"TransformSampleToPres\" function is NULL.\n"},
        {forwarder->ReturnPresSampleLoan != nullptr,
         "\"ReturnPresSampleLoan\" function is NULL.\n"},
        {forwarder->TransformSampleFromPres != nullptr,
         "\"TransformSampleFromPres\" function is NULL.\n"},
        {forwarder->ReturnSampleLoan != nullptr, "\"ReturnSampleLoan\" function is NULL.\n"},
    };
    int valid = 1;
    for (const auto &function : functions) {
        if (!function.present) {
            PRESLog_exceptionTemplate(pavo::pres::psService::kSubmodule,
                                      &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s", function.message);
            valid = 0;
        }
    }
    return valid;
}

uint32_t PRESPsService_getSessionOid(uint32_t objectId, int32_t sessionIndex) {
    return objectId + 256u * static_cast<uint32_t>(sessionIndex);
}

struct COMMENDFacade *PRESPsService_getFacade(const struct PRESPsService *service) {
    return service->facade;
}

int PRESPsService_getResendEventLocatorListCount(const struct PRESPsService *service,
                                                 int multicast) {
    return multicast ? service->multicastResendLocatorList.parent.size
                     : service->unicastResendLocatorList.parent.size;
}

int PRESPsService_getAnonWriterDestinationCount(struct PRESPsService *service,
                                                uint32_t writerObjectId,
                                                struct REDAWorker *worker) {
    return COMMENDAnonWriterService_getDestinationCount(service->anonymousWriterService,
                                                        writerObjectId, worker);
}

int PRESPsServiceRemoteWriterRO_compare(const void *left, const void *right) {
    const auto &a = *static_cast<const PRESPsServiceRemoteWriterRO *>(left);
    const auto &b = *static_cast<const PRESPsServiceRemoteWriterRO *>(right);
    int c = sign(REDAWeakReference_compare(&a.remoteTopicType, &b.remoteTopicType));
    if (c == 0) {
        c = sign(PRESReliabilityQosPolicy_compare(&a.reliability, &b.reliability));
    }
    if (c == 0) {
        c = threeWay(a.sendQueueSize, b.sendQueueSize);
    }
    if (c == 0) {
        c = threeWay(a.maxSampleSerializedSize, b.maxSampleSerializedSize);
    }
    c = compareRemoteHead(a, b, c);
    if (c == 0) {
        c = sign(
            PRESDurabilityServiceQosPolicy_compare(&a.durabilityService, &b.durabilityService));
    }
    c = compareRemoteMiddle(a, b, c);
    if (c == 0) {
        c = compareGuid(a.groupVirtualGuid, b.groupVirtualGuid);
    }
    if (c == 0) {
        c = compareVersionAndVendor(a.protocolVersion, a.vendorId, b.protocolVersion, b.vendorId);
    }
    if (c == 0) {
        c = sign(PRESProductVersion_compare(&a.productVersion, &b.productVersion));
    }
    if (c == 0) {
        c = sign(PRESTopicQueryPublicationProperty_compare(&a.topicQueryPublication,
                                                           &b.topicQueryPublication));
    }
    if (c == 0) {
        c = compareSecurityWords(a.securityAttributes, b.securityAttributes);
    }
    if (c == 0) {
        c = sign(PRESEntityNameQosPolicy_compare(&a.publicationName, &b.publicationName));
    }
    if (c == 0) {
        c = sign(PRESDataTagQosPolicy_compare(&a.dataTags, &b.dataTags));
    }
    if (c == 0) {
        c = sign(PRESEndpointSecurityAlgorithmInfo_compare(&a.securityAlgorithms,
                                                           &b.securityAlgorithms));
    }
    return c;
}

int PRESPsServiceRemoteReaderRO_compare(const void *left, const void *right) {
    const auto &a = *static_cast<const PRESPsServiceRemoteReaderRO *>(left);
    const auto &b = *static_cast<const PRESPsServiceRemoteReaderRO *>(right);
    int c = sign(REDAWeakReference_compare(&a.remoteTopicType, &b.remoteTopicType));
    if (c == 0) {
        c = sign(PRESReliabilityQosPolicy_compare(&a.reliability, &b.reliability));
    }
    if (c == 0) {
        c = threeWay(a.recvQueueSize, b.recvQueueSize);
    }
    c = compareRemoteHead(a, b, c);
    c = compareRemoteMiddle(a, b, c);
    if (c == 0) {
        c = compareVersionAndVendor(a.protocolVersion, a.vendorId, b.protocolVersion, b.vendorId);
    }
    if (c == 0) {
        c = sign(PRESProductVersion_compare(&a.productVersion, &b.productVersion));
    }
    if (c == 0) {
        c = compareSecurityWords(a.securityAttributes, b.securityAttributes);
    }
    if (c == 0) {
        c = sign(PRESTypeConsistencyEnforcementQosPolicy_compare(&a.typeConsistency,
                                                                 &b.typeConsistency));
    }
    if (c == 0) {
        c = sign(PRESEntityNameQosPolicy_compare(&a.subscriptionName, &b.subscriptionName));
    }
    if (c == 0) {
        c = sign(PRESDataTagQosPolicy_compare(&a.dataTags, &b.dataTags));
    }
    return c;
}

void PRESPsServiceRemoteWriterRO_print(const struct PRESPsServiceRemoteWriterRO *ro,
                                       const char *name, int indent) {
    printHead(ro, name, indent);
}

void PRESPsServiceRemoteReaderRO_print(const struct PRESPsServiceRemoteReaderRO *ro,
                                       const char *name, int indent) {
    printHead(ro, name, indent);
}

void PRESPsServiceRemoteWriterRO_returnBuffers(struct PRESPsServiceRemoteWriterRO *ro,
                                               struct PRESPsService *service) {
    returnRemoteBuffers(ro, &ro->publicationName, service,
                        PRES_PS_SERVICE_POOL_REMOTE_WRITER_PUBLICATION_NAME,
                        PRES_PS_SERVICE_POOL_REMOTE_WRITER_DATA_TAG);
}

void PRESPsServiceRemoteReaderRO_returnBuffers(struct PRESPsServiceRemoteReaderRO *ro,
                                               struct PRESPsService *service) {
    returnRemoteBuffers(ro, &ro->subscriptionName, service,
                        PRES_PS_SERVICE_POOL_REMOTE_READER_SUBSCRIPTION_NAME,
                        PRES_PS_SERVICE_POOL_REMOTE_READER_DATA_TAG);
}

int PRESPsServiceWriterGroupRW_compare(const void *left, const void *right) {
    return compareWholeArea<PRESPsServiceWriterGroupRW>(left, right);
}
int PRESPsServiceReaderGroupRW_compare(const void *left, const void *right) {
    return compareWholeArea<PRESPsServiceReaderGroupRW>(left, right);
}
int PRESPsServiceRemoteWriterRW_compare(const void *left, const void *right) {
    return compareWholeArea<PRESPsServiceRemoteWriterRW>(left, right);
}
int PRESPsServiceRemoteReaderRW_compare(const void *left, const void *right) {
    return compareWholeArea<PRESPsServiceRemoteReaderRW>(left, right);
}
int PRESPsServiceMatchingRW_compare(const void *left, const void *right) {
    return compareWholeArea<PRESPsServiceMatchingRW>(left, right);
}
int PRESPsServiceFilteredRW_compare(const void *left, const void *right) {
    return compareWholeArea<PRESPsServiceFilteredRW>(left, right);
}
int PRESPsServiceFilteredTypeWriterRO_compare(const void *left, const void *right) {
    return compareWholeArea<PRESPsServiceFilteredTypeWriterRO>(left, right);
}

int PRESPsServiceFilteredRO_compare(const void *left, const void *right) {
    const auto &a = *static_cast<const PRESPsServiceFilteredRO *>(left);
    const auto &b = *static_cast<const PRESPsServiceFilteredRO *>(right);
    const int c = sign(REDAWeakReference_compare(&a.remoteReader, &b.remoteReader));
    return c != 0 ? c : sign(REDAWeakReference_compare(&a.writerMatch, &b.writerMatch));
}

void PRESPsServiceFilteredRO_print(const struct PRESPsServiceFilteredRO *, const char *, int) {}

int PRESPsServiceMatchingRO_compare(const void *left, const void *right) {
    const auto &a = *static_cast<const PRESPsServiceMatchingRO *>(left);
    const auto &b = *static_cast<const PRESPsServiceMatchingRO *>(right);
    int c = sign(REDAWeakReference_compare(&a.localEndpoint, &b.localEndpoint));
    if (c == 0) {
        c = sign(REDAWeakReference_compare(&a.remoteEndpoint, &b.remoteEndpoint));
    }
    return c != 0 ? c : threeWay(a.matchKind, b.matchKind);
}

void PRESPsServiceMatchingRO_print(const struct PRESPsServiceMatchingRO *ro, const char *name,
                                   int indent) {
    if (!compactName(name)) {
        pavo::pres::participant::printLabel(name, indent);
    }
    REDAString_printBytes(ro, static_cast<int>(sizeof(*ro)));
}

int PRESPsServiceSentKeyMaterialInfo_compare(const void *left, const void *right) {
    const auto &a = *static_cast<const PRESPsServiceSentKeyMaterialInfo *>(left);
    const auto &b = *static_cast<const PRESPsServiceSentKeyMaterialInfo *>(right);
    int c = threeWay(a.kind, b.kind);
    if (c == 0) {
        c = sign(std::memcmp(a.reserved, b.reserved, sizeof(a.reserved)));
    }
    if (c == 0) {
        // The later send sorts first.
        c = threeWay(b.sn.high, a.sn.high);
        c = c != 0 ? c : threeWay(b.sn.low, a.sn.low);
    }
    return c != 0 ? c : sign(REDAWeakReference_compare(&a.record, &b.record));
}

void PRESPsServiceSentKeyMaterialInfo_print(const struct PRESPsServiceSentKeyMaterialInfo *info,
                                            const char *name, int indent) {
    if (compactName(name)) {
        if (info == nullptr) {
            PRESParticipantPrint_bare("<null>");
        } else {
            REDASequenceNumber_print(&info->sn, name, 0);
        }
        return;
    }
    pavo::pres::participant::printLabel(name, indent);
    if (info == nullptr) {
        PRESParticipantPrint_bare("<null> - not pending\n");
        return;
    }
    REDASequenceNumber_print(&info->sn, nullptr, 0);
}

void PRESPsServiceMatchingRW_print(const struct PRESPsServiceMatchingRW *rw, const char *name,
                                   int indent) {
    const char *state = PRESPsServiceMatchingEntityState_toString(rw->state);
    if (compactName(name)) {
        PRESParticipantPrint_bare("%s | %d | ", state, rw->isCompatible);
        PRESPsServiceSentKeyMaterialInfo_print(rw->pendingSentKeyMaterialInfo, name, 0);
        PRESParticipantPrint_bare(" | %d | %d", rw->requiresRemoteKeyMaterial,
                                  rw->receivedKeyMaterial);
        return;
    }
    pavo::pres::participant::printLabel(name, indent);
    PRESParticipantPrint_bare("\n");
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("_state = %s\n", state);
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("_isCompatible = %d\n", rw->isCompatible);
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("_pendingSentKeyMaterialInfo:\n");
    PRESPsServiceSentKeyMaterialInfo_print(rw->pendingSentKeyMaterialInfo, nullptr, indent + 2);
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("_requiresRemoteKeyMaterial = %d\n", rw->requiresRemoteKeyMaterial);
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("_receivedKeyMaterial = %d\n", rw->receivedKeyMaterial);
}

void PRESPsServiceWriterGroupRW_print(const struct PRESPsServiceWriterGroupRW *rw,
                                      const char *name) {
    if (const char *end = printHead(rw, name, 0)) {
        const auto *group = static_cast<const PRESGroupHead *>(rw->group);
        PRESParticipantPrint_bare("group id %x number of endpoints %d%s",
                                  group != nullptr ? group->entity.guid.objectId : 0u,
                                  rw->endpointCount, end);
    }
}

void PRESPsServiceReaderGroupRW_print(const struct PRESPsServiceReaderGroupRW *rw,
                                      const char *name) {
    if (const char *end = printHead(rw, name, 0)) {
        const auto *group = static_cast<const PRESGroupHead *>(rw->group);
        PRESParticipantPrint_bare("group id %x number of endpoints %d%s",
                                  group != nullptr ? group->entity.guid.objectId : 0u,
                                  rw->endpointCount, end);
    }
}

void PRESPsServiceRemoteWriterRW_print(const struct PRESPsServiceRemoteWriterRW *rw,
                                       const char *name) {
    if (const char *end = printHead(rw, name, 0)) {
        PRESParticipantPrint_bare("strength = %d%s", rw->ownershipStrength, end);
    }
}

void PRESPsServiceRemoteReaderRW_print(const struct PRESPsServiceRemoteReaderRW *rw,
                                       const char *name) {
    if (printHead(rw, name, 0) != nullptr) {
        PRESParticipantPrint_bare("minimumSeparation " MOX_NTP_TIME_PRINT_FORMAT,
                                  static_cast<unsigned long long>(rw->minimumSeparation.sec),
                                  rw->minimumSeparation.frac);
    }
}

} // extern "C"
