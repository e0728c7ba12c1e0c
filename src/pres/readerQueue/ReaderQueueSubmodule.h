// The log submodule that the pres readerQueue sources log under.
#ifndef pres_ReaderQueueSubmodule_h
#define pres_ReaderQueueSubmodule_h
#include "pres/pres_log.h"

constexpr int kSubmodule = PRES_SUBMODULE_MASK_READER_QUEUE;

#endif
