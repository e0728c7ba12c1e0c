// Records of the pub/sub service's remote endpoints: the order of their
// security algorithm information.
#include "pres/pres_identity.h"

extern "C" {

int PRESEndpointSecurityAlgorithmInfo_compare(const struct PRESEndpointSecurityAlgorithmInfo *a,
                                              const struct PRESEndpointSecurityAlgorithmInfo *b) {
    return a->requiredMask == b->requiredMask ? 0 : (a->requiredMask > b->requiredMask ? 1 : -1);
}

} // extern "C"
