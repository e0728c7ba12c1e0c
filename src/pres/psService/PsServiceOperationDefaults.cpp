// Refusing defaults of the service operations, event handlers and match
// record finalizers whose own sources come with the group, endpoint, remote
// endpoint, matching and event code: each fails (0 or NULL, fail reason
// PRES_RETURN_ERROR), handlers return 0 (not rescheduled).
#include "PsServiceI.h"
#include "pres/pres_contentFilter.h"
#include "pres/psServiceStandIns.hpp"

struct PRESSequenceOctet;
struct PRESTypePlugin;

extern "C" {

int PRESPsService_isRemoteEndpointMatched(struct PRESService *, int32_t, const struct MIGRtpsGuid *,
                                          int32_t, struct REDAWorker *) {
    return 0;
}

int PRESPsService_notifyOfTopicDataChange(struct PRESService *, const struct REDAWeakReference *,
                                          const struct PRESSequenceOctet *, struct REDAWorker *) {
    return 0;
}

int PRESPsService_notifyOfContentFilterPolicyChange(struct PRESService *, void *, int32_t,
                                                    const struct PRESContentFilteredTopicPolicy *,
                                                    const struct PRESContentFilterProperty *,
                                                    struct REDAWorker *) {
    return 0;
}

int PRESPsService_dispatchBuiltinChannelSample(struct PRESService *, int *failReason, const char *,
                                               int32_t, void *, void *, void *,
                                               struct REDAWorker *) {
    pres::psService::setFailReason(failReason, PRES_RETURN_ERROR);
    return 0;
}

int PRESPsService_finalizeFilteredRemoteReader(struct PRESService *,
                                               const struct REDAWeakReference *,
                                               struct REDAWorker *) {
    return 0;
}

int PRESPsService_finalizeFilteredTypeWriter(struct PRESService *, const struct REDAWeakReference *,
                                             struct REDAWorker *) {
    return 0;
}

void *PRESPsService_updateRemoteEndpointsUnicastLocators(struct PRESService *) {
    return nullptr;
}

void *PRESPsService_updateRemoteEndpointsUnicastLocatorsWithCursor(struct PRESService *) {
    return nullptr;
}

void *PRESPsService_retransformSamples(struct PRESService *) {
    return nullptr;
}

void *PRESPsService_storeKeyRevisionCryptoTokens(struct PRESService *) {
    return nullptr;
}

void *PRESPsService_setLocalEndpointProperty(struct PRESService *) {
    return nullptr;
}

#define PRES_DEFAULT_HANDLER(name)                                                                 \
    int name(const struct MOXEventListener *, struct MOXNtpTime *, struct MOXNtpTime *,            \
             const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *,      \
             void *, struct REDAWorker *) {                                                        \
        return 0;                                                                                  \
    }

PRES_DEFAULT_HANDLER(PRESPsService_onNotifyPsReaderGroupListener)

PRES_DEFAULT_HANDLER(PRESPsService_onNotifyPsWriterGroupListener)

PRES_DEFAULT_HANDLER(PRESPsService_onNotifyPsReaderEndPointListener)

PRES_DEFAULT_HANDLER(PRESPsService_onNotifyPsWriterEndPointListener)

// Reads the listener and mask the service holds now; the notification of
// the statuses comes with the event code.
int PRESPsService_onNotifyPsServiceListener(const struct MOXEventListener *listener,
                                            struct MOXNtpTime *, struct MOXNtpTime *,
                                            const struct MOXNtpTime *, const struct MOXNtpTime *,
                                            const struct MOXNtpTime *, void *storage,
                                            struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_onNotifyPsServiceListener");
    auto *me = static_cast<PRESPsService *>(
        reinterpret_cast<const PRESPsServiceEventListener *>(listener)->data);
    void *current = nullptr;
    uint32_t mask = 0;
    PRESPsService_getServiceListenerAndMask(me, &current, &mask);
    (void)storage;
    return 0;
}

} // extern "C"
