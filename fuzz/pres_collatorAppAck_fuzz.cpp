// The keyed reader queue's receive harness (pres_collatorReceive_fuzz.cpp)
// with application acknowledgement, automatic or explicit: between the
// DATA, samples are acknowledged one by one or all read ones at once, and
// the writer is sent the acknowledgement state and confirms it, with the
// epoch sent or a stale one.
#define PAVO_FUZZ_COLLATOR_APPACK 1
#include "pres_collatorReceive_fuzz.cpp"
