/* Helpers of the facades and the operations the services share on them
 * (private to the module). */
#ifndef FacadeImpl_h
#define FacadeImpl_h
#include "commend/commend_facade.h"
#include "mig/mig_interpreter.h"
#include "netio_cap/netio_cap_manager.h"

namespace pavo::commend {

// The participant's capture manager when network capture is enabled
// process-wide; NULL otherwise, or when it cannot be made (failed is set).
MOXNetioCapManager *newCaptureManager(const char *participantName, const uint32_t guidPrefix[3],
                                      MOXNetioConfigurator *configurator, bool &failed);

// The interpreter's property with the listener table in an area of the
// facade's own, made here; NULL when that area cannot be made.
bool interpreterPropertyWithOwnListenerArea(COMMENDFacade &facade,
                                            const MIGInterpreterProperty &from,
                                            MIGInterpreterProperty &out);
// Destroys that area; only once the interpreter is deleted (its table
// finalized) or was never made.
void destroyInterpreterListenerArea(COMMENDFacade &facade);
// The participant's GUID prefix, as the facade gave it to its interpreter.
inline MIGRtpsGuidPrefix guidPrefixOf(const COMMENDFacade *facade) {
    if (facade == nullptr || facade->interpreter == nullptr) {
        return MIGRtpsGuidPrefix{0, 0, 0};
    }
    return facade->interpreter->localGuidPrefix;
}

} // namespace pavo::commend

#endif
