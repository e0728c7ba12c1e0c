/* event/event_log.h: the event module's message templates and submodule bits.
 * The module's masks are MOXEventLog_g_instrumentationMask and
 * MOXEventLog_g_submoduleMask (log/log_mask.h). */
#ifndef event_log_h
#define event_log_h
#include "log/log_log.h"
/* Declares, for the C and C++ sources of the event module, the log message templates of its
   threads, active generator, database and job dispatcher. Each template is a const object defined
   once elsewhere; code logs a message by passing the template's address, as JobDispatcher.cpp does
   with the templates of other modules. The submodule masks are single, separate bits, so several
   fit in one word: 0x01 | 0x40 gives 0x41, which stands for the polled timer and the job
   dispatcher together. */
PAVO_BEGIN_C_DECLS

/* Submodule bits. */
#define MOX_EVENT_SUBMODULE_MASK_POLLED_TIMER 0x01
#define MOX_EVENT_SUBMODULE_MASK_SMART_TIMER 0x02
#define MOX_EVENT_SUBMODULE_MASK_GENERATOR 0x04
#define MOX_EVENT_SUBMODULE_MASK_PASSIVE_GENERATOR 0x08
#define MOX_EVENT_SUBMODULE_MASK_ACTIVE_GENERATOR 0x10
#define MOX_EVENT_SUBMODULE_MASK_ACTIVE_DATABASE 0x20
#define MOX_EVENT_SUBMODULE_MASK_JOB_DISPATCHER 0x40

/* Event threads. */
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_THREAD_SLEEP_ss;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_THREAD_SHUTDOWN_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_THREAD_START_sdd;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_GATHER_EVENTS_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_FIRE_EVENTS_s;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_RESCHEDULE_EVENTS_s;
PAVO_EXPORT extern const struct MOXLogMessage
    MOXEVENT_LOG_ACTIVE_GENERATOR_TIME_BASED_LOGGING_EVENT_fss;
/* Active database. */
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_DB_GC_THREAD_START_sdd;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_DB_GC_COLLECTING_s;
/* Job dispatcher. */
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_THREAD_START_sdd;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_AGENT_SET_PRIORITY_pd;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_AGENTS_AT_PRIORITY_dd;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_SCHEDULE_JOB_ppd;
PAVO_EXPORT extern const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_REPRIORITIZE_JOB_ppd;

/* The declarations end here, inside the include guard, so a second inclusion neither repeats them
   nor leaves the block open. */
PAVO_END_C_DECLS
#endif
