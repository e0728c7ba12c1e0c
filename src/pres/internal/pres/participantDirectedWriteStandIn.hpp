// pres/participantDirectedWriteStandIn.hpp: the participant's directed-write
// GUID setting and its own GUID prefix, behind the stand-in until the
// participant keeps them.
#ifndef pres_participantDirectedWriteStandIn_hpp
#define pres_participantDirectedWriteStandIn_hpp
#include "mig/mig_rtps.h"
#include "pres/pres_participantDirectedWrite.h"

namespace pres {

struct ParticipantDirectedWriteStandInHooks {
    // 1 big-endian words, 2 native order, anything else automatic.
    int32_t setting = 0;
    // The local participant's GUID prefix (its first three words), when set.
    bool localPrefixSet = false;
    MIGRtpsGuid localPrefix{};
};

ParticipantDirectedWriteStandInHooks &participantDirectedWriteStandInHooks();

} // namespace pres

#endif
