// Records of the pub/sub service's groups, remote endpoints and matches: the
// order of their security algorithm information, the names of match states
// and acknowledgement modes, the built-in channel forwarder check, and the
// small getters of the service record.
#include <cstring>

#include "PsServiceI.h"
#include "commend/commend_anonWriterService.h"
#include "log/log_common.h"
#include "pres/pres_identity.h"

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
            PRESLog_exceptionTemplate(pres::psService::kSubmodule,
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

} // extern "C"
