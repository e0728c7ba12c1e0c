// Message templates of the event module.
#include "event/event_log.h"

extern "C" {
// Event threads.
const struct MOXLogMessage MOXEVENT_LOG_THREAD_SLEEP_ss = {0x02060000, "%s sleeping %s\n"};
const struct MOXLogMessage MOXEVENT_LOG_THREAD_SHUTDOWN_s = {0x02060001, "%s shutting down\n"};
const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_THREAD_START_sdd = {
    0x02065000, "event thread starting up: name=%s, priority=%d, stack=%dB\n"};
const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_GATHER_EVENTS_s = {
    0x02065001, "%s gathering events\n"};
const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_FIRE_EVENTS_s = {0x02065002,
                                                                          "%s firing events\n"};
const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_RESCHEDULE_EVENTS_s = {
    0x02065003, "%s rescheduling events\n"};
const struct MOXLogMessage MOXEVENT_LOG_ACTIVE_GENERATOR_TIME_BASED_LOGGING_EVENT_fss = {
    0x02065004, "The event thread took '%lf' seconds %s the event, which exceeds the threshold "
                "configured in '%s'.\n"};
// Active database.
const struct MOXLogMessage MOXEVENT_LOG_DB_GC_THREAD_START_sdd = {
    0x02066002, "database gc thread starting up: name=%s, priority=%d, stack=%dB\n"};
const struct MOXLogMessage MOXEVENT_LOG_DB_GC_COLLECTING_s = {0x02066003,
                                                              "%s collecting garbage\n"};
// Job dispatcher.
const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_THREAD_START_sdd = {
    0x02067000, "job dispatcher thread starting up: name=%s, priority=%d, stack=%dB\n"};
const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_AGENT_SET_PRIORITY_pd = {
    0x02067001, "agent:%p priority set to %d\n"};
const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_AGENTS_AT_PRIORITY_dd = {
    0x02067002, " %d agents at priority %d\n"};
const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_SCHEDULE_JOB_ppd = {
    0x02067003, "agent:%p job:%p scheduled at priority %d\n"};
const struct MOXLogMessage MOXEVENT_LOG_JOB_DISPATCHER_REPRIORITIZE_JOB_ppd = {
    0x02067004, "agent:%p job:%p reprioritize priority %d\n"};
}
