// What the instance-state request sources and the built-in channel dispatch
// share (private to the module): the log macros and the queued response
// nodes.
#ifndef pres_psService_InstanceStateRequestI_h
#define pres_psService_InstanceStateRequestI_h
#include "log/PresLog.h"
#include "pres/pres_instanceStateRequest.h"

// The messages of this service go under its own submodule bit; macros keep
// the caller's name in the line.
#define ISR_LOG(level, message, ...)                                                               \
    PRESLog_template((level), PRES_SUBMODULE_MASK_INSTANCE_STATE_REQUEST, (message), __VA_ARGS__)
#define ISR_ERROR(message, ...) ISR_LOG(MOX_LOG_BIT_EXCEPTION, (message), __VA_ARGS__)
#define ISR_FAILURE(what) ISR_ERROR(&MOX_LOG_FAILURE_TEMPLATE, "%s", (what))

namespace pavo::pres::psService {

constexpr int kIsrSubmodule = PRES_SUBMODULE_MASK_INSTANCE_STATE_REQUEST;

// A node holding its own copy of response, or NULL (logged).
PRESIstResponseNode *
newIstResponseNode(const PAVO_WriterHistory_InstanceStateDataResponse &response);
// Frees the node and its response; the node must be unlinked.
void freeIstResponseNode(PRESIstResponseNode *node);

} // namespace pavo::pres::psService

#endif
