// Received endpoint crypto tokens and the service side of the participant's
// key revision.
#include "PsServiceRemoteEndpointI.h"
#include "pres/pres_psBuiltinChannel.h"

extern "C" {

void PRESPsService_processEndpointCryptoTokens(struct PRESPsService *service,
                                               const struct PRESParticipantGenericMessage *message,
                                               void *tokensSample, struct REDAWorker *worker) {
    const auto process = pres::psServiceMatchingHooks().processEndpointCryptoTokens;
    if (process != nullptr) {
        (void)process(service, const_cast<PRESParticipantGenericMessage *>(message), tokensSample,
                      worker);
    }
}

} // extern "C"
