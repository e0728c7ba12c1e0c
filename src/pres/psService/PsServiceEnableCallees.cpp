// Stand-in for what enabling a local reader calls before its source comes:
// the readers' liveliness lease minimum. It reports its name to the hooks
// and succeeds.
#include "PsServiceI.h"
#include "pres/psServiceStandIns.hpp"

extern "C" {

int PRESPsService_updateReaderMinLeaseDuration(struct PRESPsService *, const struct MOXNtpTime *,
                                               const struct MOXNtpTime *, int32_t, int32_t,
                                               struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_updateReaderMinLeaseDuration");
    return 1;
}

} // extern "C"
