// The keyed reader queue's receive harness (pres_collatorReceive_fuzz.cpp)
// with the queue in group access scope and ordered access: its takes go
// through the worker's group sample iterator, also after a take emptied the
// group's sample list and more samples came.
#define PAVO_FUZZ_COLLATOR_GROUP 1
#include "pres_collatorReceive_fuzz.cpp"
