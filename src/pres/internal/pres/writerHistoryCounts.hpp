// pres/writerHistoryCounts.hpp: the non-reclaimable counts a reliable write
// compares around its add, read by the writer history driver in the add
// itself (in place for the in-memory history) instead of by two separate
// count calls.
#ifndef pres_writerHistoryCounts_hpp
#define pres_writerHistoryCounts_hpp
#include <cstdint>

#include "pres/pres_writerHistoryDriver.h"

namespace pavo::pres::whd {

// The whole history's count and the largest session's ({-1, -2} of
// PRESWriterHistoryDriver_getNonReclaimableCount), before and after the
// plugin's add. taken stays false when the add ended before the plugin was
// asked (the counts did not move then).
struct AddCounts {
    int32_t before[2];
    int32_t after[2];
    bool taken;
};

// The next add of d (and only that one) fills counts; NULL for none. The
// add takes the request back as it begins, whatever its outcome.
void reportAddCounts(PRESWriterHistoryDriver *d, AddCounts *counts);

// The whole history's count and the largest session's into counts[0] and
// counts[1] (left as they are when the history cannot tell; logged).
void readTotalAndLargest(PRESWriterHistoryDriver *d, int32_t *counts, REDAWorker *worker);

} // namespace pavo::pres::whd

#endif
