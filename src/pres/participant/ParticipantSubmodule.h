// The log submodule that the pres participant sources log under.
#ifndef pres_ParticipantSubmodule_h
#define pres_ParticipantSubmodule_h
#include "pres/pres_log.h"

constexpr int kSubmodule = PRES_SUBMODULE_MASK_PARTICIPANT;

#endif
