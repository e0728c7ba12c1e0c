// The keyed reader queue's receive harness (pres_collatorReceive_fuzz.cpp)
// with the queue committing coherent sets: DATA open, continue and leave
// sets named in their inline QoS, and the per-writer and sample limits
// refuse the samples that follow held sets.
#define PAVO_FUZZ_COLLATOR_COHERENT 1
#include "pres_collatorReceive_fuzz.cpp"
