/* Helpers of the facades and the operations the services share on them
 * (private to the module). */
#ifndef FacadeImpl_h
#define FacadeImpl_h
#include "commend/commend_facade.h"
#include "mig/mig_interpreter.h"

namespace pavo::commend {

// The participant's GUID prefix, as the facade gave it to its interpreter.
inline MIGRtpsGuidPrefix guidPrefixOf(const COMMENDFacade *facade) {
    if (facade == nullptr || facade->interpreter == nullptr) {
        return MIGRtpsGuidPrefix{0, 0, 0};
    }
    return facade->interpreter->localGuidPrefix;
}

} // namespace pavo::commend

#endif
