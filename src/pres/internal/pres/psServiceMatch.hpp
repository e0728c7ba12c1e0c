// pres/psServiceMatch.hpp: the QoS rules of the endpoint compatibility
// check over the values both sides of a pair hold, whichever is local.
#ifndef pres_psServiceMatch_hpp
#define pres_psServiceMatch_hpp
#include <cstdint>

#include "pres/pres_participant.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceMatch.h"
#include "pres/pres_qos.h"

namespace pres::psService {

// One side's values the rules compare.
struct MatchQosView {
    PRESReliabilityQosPolicy reliability;
    int32_t ownershipKind;
    PRESPresentationQosPolicy presentation;
    PRESLivelinessQosPolicy liveliness;
    int32_t durabilityKind;
    MOXNtpTime deadline;
    MOXNtpTime latencyBudget;
    int32_t destinationOrderKind;
    PRESProductVersion productVersion;
};

// Runs every rule, writer against reader, counting each failure in status
// (its policy's count and lastPolicyId) and logging it; localIsWriter
// picks the local side's message texts. The totals are the caller's. 1
// when all pass.
int checkQosRules(const MatchQosView &writer, const MatchQosView &reader, bool localIsWriter,
                  PRESPsServiceIncompatibleQosStatus &status);

} // namespace pres::psService

#endif
