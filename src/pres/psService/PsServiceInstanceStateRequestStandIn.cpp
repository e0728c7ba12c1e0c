// Stand-in for the service's instance-state request service: a request to a
// remote writer whose queue came back is only reported to the hooks.
#include "PsServiceI.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
    struct PRESPsService *service, struct PRESPsServiceReaderRW *reader, int request,
    const struct MIGRtpsGuid *sessionGuid, const struct MIGRtpsGuid *remoteWriterGuid,
    int32_t requestValue, const struct REDASequenceNumber *sn, struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESInstanceStateRequestService_scheduleIstRequestOrDispose");
    const auto hook = pres::psServiceStandInHooks().scheduleIstRequestOrDispose;
    return hook != nullptr ? hook(service, reader, request, sessionGuid, remoteWriterGuid,
                                  requestValue, sn, worker)
                           : 1;
}

} // extern "C"
