// What every facade answers alike.
#include "commend/commend_facade.h"

extern "C" {

int COMMENDFacade_isNetworkCaptureEnabled(const struct COMMENDFacade *facade) {
    return facade != nullptr && facade->captureManager != nullptr ? 1 : 0;
}

} // extern "C"
