// The sequence-number arithmetic of reda/sequenceNumber.hpp under the names
// the writer history managers call it by, unqualified in their namespace.
#ifndef writer_history_sequenceNumber_hpp
#define writer_history_sequenceNumber_hpp
#include "reda/sequenceNumber.hpp"

namespace pavo::writer_history {

using pavo::reda::kSnMax;
using pavo::reda::kSnOne;
using pavo::reda::kSnUnknown;
using pavo::reda::kSnUsableMax;
using pavo::reda::kSnZero;
using pavo::reda::Sn;
using pavo::reda::snCompare;
using pavo::reda::snEqual;
using pavo::reda::snFromInt64;
using pavo::reda::snIsUnknown;
using pavo::reda::snIsZero;
using pavo::reda::snLess;
using pavo::reda::snMax;
using pavo::reda::snMinusOne;
using pavo::reda::snPlus;
using pavo::reda::snPlusOne;
using pavo::reda::snToInt64;
using pavo::reda::snUsable;

} // namespace pavo::writer_history

#endif
