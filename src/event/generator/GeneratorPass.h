/* The posting rules and the firing pass shared by the active and the passive
 * generator (private to the module). */
#ifndef GeneratorPass_h
#define GeneratorPass_h
#include "clock/clock_clock.h"
#include "event/event_generator.h"
#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"

struct REDAFastBufferPool;

namespace pavo::event::generator {

constexpr MOXNtpTime kInfinite = {0xFFFFFFFFll, 0xFFFFFFFFu};

/* A generator's mutex for the scope; a failed take or give is logged under
 * the generator's submodule. */
template <int Submodule> struct MutexReport {
    static void takeFailed() { MOXEventLog_exception(Submodule, &MOX_LOG_MUTEX_TAKE_FAILURE); }
    static void giveFailed() { MOXEventLog_exception(Submodule, &MOX_LOG_MUTEX_GIVE_FAILURE); }
};
template <int Submodule> using MutexGuard = pavo::osapi::SemaphoreGuard<MutexReport<Submodule>>;

inline MOXNtpTime minTime(MOXNtpTime a, MOXNtpTime b) {
    return MOXNtpTime_compare(a, b) <= 0 ? a : b;
}

/* Builds the identity entry when one of the three words is not 0. */
void initIdentity(struct MOXEventGeneratorIdentity *identity, const int32_t *words);

/* Under the mutex: replaces the pending event with the key, or creates one.
 * keepEarliestTime: a replacement only moves the time earlier. Returns the
 * event posted or updated, NULL when none could be created. */
struct MOXEvent *postEA(struct REDAFastBufferPool *pool, struct REDAInlineList *pending,
                        struct REDAInlineList *firing, const MOXNtpTime *time,
                        const MOXNtpTime *snooze, const struct MOXEventListener *listener,
                        const void *storage, int storageLength,
                        const struct MOXEventActivityContextStorage *activity, int keepEarliestTime,
                        int submodule);

/* Under the mutex: moves due events to the firing list; returns the smallest
 * fire time of the events left pending. */
MOXNtpTime gatherEA(struct REDAInlineList *pending, struct REDAInlineList *firing,
                    const MOXNtpTime &now);

struct FireContext {
    struct REDAInlineList *firing;
    struct MOXEventGeneratorIdentity *identity;
    struct MOXClock *clock;
    int timeBasedLogging;
    MOXNtpTime threshold;
    int submodule;
};

/* Without the mutex: calls every listener of the firing list; returns the
 * smallest fire time of the rescheduled events. */
MOXNtpTime fire(const FireContext &context, const MOXNtpTime &now, struct REDAWorker *worker);

/* Under the mutex: kept events back to the pending list, the others to the pool. */
void putBackEA(struct REDAFastBufferPool *pool, struct REDAInlineList *pending,
               struct REDAInlineList *firing);

/* Returns every event of the list to the pool. */
void releaseAllEA(struct REDAFastBufferPool *pool, struct REDAInlineList *list);

/* Refuses (logging "!precondition") what a posting cannot use: no listener,
 * no time or snooze, or a key longer than the storage. */
int checkPost(const MOXNtpTime *time, const MOXNtpTime *snooze,
              const struct MOXEventListener *listener, int storageLength, int submodule);

/* Whether time-based logging is on for a submodule and a threshold. */
int timeBasedLoggingEnabled(int submodule, const MOXNtpTime &threshold);

} // namespace pavo::event::generator

#endif
