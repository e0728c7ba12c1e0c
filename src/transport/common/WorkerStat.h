/* Recording of per-worker transport statistics (private to the module). */
#ifndef WorkerStat_h
#define WorkerStat_h
#include "clock/clock_clock.h"
#include "transport/transport_plugin.h"

namespace pavo::transport {

/* The worker's statistics when they are on (instrumentation bit 0x200, the
 * submodule's bit, the descriptor registered), else NULL. */
PAVO_Transport_WorkerStat *workerStat(REDAWorker *worker, int submodule);
/* Stores the clock's time into field; nothing when either is NULL. */
void stampTime(MOXNtpTime *field, MOXClock *clock, int submodule);

} // namespace pavo::transport

#endif
