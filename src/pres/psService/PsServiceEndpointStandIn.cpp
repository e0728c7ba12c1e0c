// The seam of the services' own disposes.
#include "PsServiceI.h"
#include "pres/pres_psWriter.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::psService {

// Sends the services' own disposes to the disposeInternal hook when one is set, and otherwise to
// PRESPsWriter_disposeInternal with a null fourth argument that the hook does not get; the
// callee's result and failReason pass through unchanged.
int serviceDispose(PRESLocalEndpoint *writer, int *failReason,
                   const MIGRtpsGuid *directedReaderGuid, const void *sample,
                   PRESWriteParams *params, REDAWorker *worker) {
    if (const auto hook = psServiceStandInHooks().disposeInternal; hook != nullptr) {
        return hook(writer, failReason, directedReaderGuid, sample, params, worker);
    }
    return PRESPsWriter_disposeInternal(writer, failReason, directedReaderGuid, nullptr, sample,
                                        params, worker);
}

} // namespace pavo::pres::psService
