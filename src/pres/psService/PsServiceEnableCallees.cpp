// Stand-ins for what enabling a local endpoint calls before those sources
// come: the readers' liveliness lease minimum and the redundant loopback
// destinations. Each reports its name to the hooks; the minimum succeeds,
// and no loopback destination is redundant.
#include "PsServiceI.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESPsService_updateReaderMinLeaseDuration(struct PRESPsService *, const struct MOXNtpTime *,
                                               const struct MOXNtpTime *, int32_t, int32_t,
                                               struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_updateReaderMinLeaseDuration");
    return 1;
}

void PRESPsService_setIgnoreRedundantLoopbackDestinations(struct PRESPsService *,
                                                          int32_t *ignoreLoopbackUdpv4,
                                                          int32_t *ignoreLoopbackUdpv6,
                                                          struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_setIgnoreRedundantLoopbackDestinations");
    *ignoreLoopbackUdpv4 = 0;
    *ignoreLoopbackUdpv6 = 0;
}

} // extern "C"
