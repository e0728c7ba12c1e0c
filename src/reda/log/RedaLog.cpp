// Message templates of the reda module.
#include "reda/reda_log.h"

extern "C" {
// Fast buffer pool.
const struct MOXLogMessage REDA_LOG_FAST_BUFFER_ALLOCATE_BUFFERS_FAILURE_ddd = {
    0x02040200, "no space on heap for buffer of %llu bytes for %d buffers with size %d\n"};
// Weak reference manager.
const struct MOXLogMessage REDA_LOG_WEAK_REFERENCE_MANAGER_OUT_OF_REFERENCES = {
    0x02042C0C, "out of references\n"};
// Tables and cursors.
const struct MOXLogMessage REDA_LOG_CURSOR_COPY_FAILURE_s = {0x02042C00, "!copy in table %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_CREATE_WR_FAILURE_s = {0x02042C01, "!create WR %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s = {0x02042C02, "!goto key %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_GOTO_WR_FAILURE_s = {0x02042C03, "!goto WR %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s = {0x02042C04, "!lock %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_MODIFY_FAILURE_s = {
    0x02042C05, "cannot modify %s (this error can be safely ignored)\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s = {0x02042C06,
                                                                      "!remove record %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s = {0x02042C07,
                                                                     "!remove table %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_START_FAILURE_s = {0x02042C08, "!start %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_GET_KEY_FAILURE_s = {0x02042C09, "!getKey %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s = {0x02042C0A,
                                                                           "!getReadOnlyArea %s\n"};
const struct MOXLogMessage REDA_LOG_CURSOR_GET_WR_FAILURE_s = {0x02042C0B,
                                                               "!getWeakReference %s\n"};
const struct MOXLogMessage REDA_LOG_TABLE_ENTER_EXCLUSIVE_AREA_FAILURE = {
    0x02042C0D, "!enter table's exclusive area\n"};
const struct MOXLogMessage REDA_LOG_TABLE_LEAVE_EXCLUSIVE_AREA_FAILURE = {
    0x02042C0E, "!leave table's exclusive area\n"};
// Database.
const struct MOXLogMessage REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s = {0x02043000,
                                                                       "!create table %s\n"};
const struct MOXLogMessage REDA_LOG_DATABASE_SHORT_LOCK_FAILURE = {0x02043001, "!lock database\n"};
const struct MOXLogMessage REDA_LOG_DATABASE_SHORT_UNLOCK_FAILURE = {0x02043002,
                                                                     "!unlock database\n"};
const struct MOXLogMessage REDA_LOG_DATABASE_GET_CURSOR_FAILURE_s = {0x02043003,
                                                                     "!get %s cursor\n"};
const struct MOXLogMessage REDA_LOG_DATABASE_TABLE_CLEANUP_FAILURE_s = {0x02043004,
                                                                        "!clean up %s table\n"};
// Workers and exclusive areas.
const struct MOXLogMessage REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s = {0x02042000,
                                                                       "worker %s !EA\n"};
const struct MOXLogMessage REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s = {
    0x02042001, "!enter worker (%s)'s exclusive area\n"};
const struct MOXLogMessage REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s = {
    0x02042002, "!leave worker (%s)'s exclusive area\n"};
const struct MOXLogMessage REDA_LOG_WORKER_GET_OBJECT_FAILURE = {0x02042003,
                                                                 "!get worker-specific object\n"};
const struct MOXLogMessage REDA_LOG_WORKER_CREATE_OBJECT_FAILURE = {
    0x02042004, "!create worker-specific object\n"};
const struct MOXLogMessage REDA_LOG_WORKER_STORE_TSS_FAILURE_s = {
    0x02042005, "Error storing the worker '%s' in Thread-Specific Storage (TSS).\n"};
const struct MOXLogMessage REDA_LOG_WORKER_ASSOCIATE_THREAD_FAILURE_s = {
    0x02042006, "Error associating the Worker '%s' with the current thread.\n"};
const struct MOXLogMessage REDA_LOG_WORKER_ASSOCIATE_ACTIVITY_CONTEXT_FAILURE_s = {
    0x02042007, "Error associating the Activity Context with the Worker '%s'.\n"};
const struct MOXLogMessage REDA_LOG_WORKER_DEADLOCK_RISK_ssdsd = {
    0x02042008, "worker %s deadlock risk: cannot enter '%s' of level %d from '%s' of level %d.\n"};
const struct MOXLogMessage REDA_LOG_WORKER_OUT_OF_EA_SPACE_pd = {
    0x02042009, "worker %p out of space: can only be in %d different EA's\n"};
const struct MOXLogMessage REDA_LOG_WORKER_TIME_BASED_LOGGING_EA_THRESHOLD_EXCEEDED_fsds = {
    0x0204200A, "The thread spent '%lf' seconds %s the EA with level '%d', which exceeds the "
                "threshold configured in '%s'.\n"};
const struct MOXLogMessage REDA_LOG_WORKER_TIME_BASED_LOGGING_EA_PROPERTY_OVERWRITTEN_sds = {
    0x0204200B, "The EA time-based logging %s value  has been overwritten with '%d' using the "
                "property '%s'.\n"};
const struct MOXLogMessage REDA_LOG_WORKER_STORAGE_CHANGE_d = {
    0x0204200C, "Allowed number of thread specific objects is now %d\n"};
const struct MOXLogMessage REDA_LOG_WORKER_MAX_OBJECTS_LIMIT_d = {
    0x0204200D, "objectPerWorker: worker factory's max. storage count [%d] reached (you may need "
                "to increase resource_limits.max_objects_per_thread value).\n"};

// Inline memory.
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_INCORRECT_ALIGNMENT = {0x02043C00,
                                                                         "incorrect alignment\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_INVALID_PROPERTY_INITIAL_MAXIMAL = {
    0x02043C01, "invalid initial or maximal properties\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_INVALID_PROPERTY_MINIMAL_SIZE_d = {
    0x02043C02, "invalid initial size, should be larger than the minimal size: %d\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_MIN_BUFFER_SIZE_dd = {
    0x02043C03, "memory available to the manager: %d, minimal required:%d\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_UNKNOWN_MEMORY_BLOCK = {
    0x02043C04, "unknown memory block cannot be handled by this manager\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_SOURCE_TOO_LARGE_FOR_DESTINATION = {
    0x02043C05, "source too large for destination\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_REFERENCE_NOT_FOUND = {0x02043C06,
                                                                         "reference not found\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_RELOCATION_FAILED = {0x02043C07,
                                                                       "relocation failed\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_BLOCK_ALREADY_RETURNED = {
    0x02043C08, "block already returned\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_MANAGER_NOT_ALIVE = {
    0x02043C09, "no longer alive manager. The manager may have been relocated\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_MANAGER_INITIALIZE_ALIVE = {
    0x02043C0A, "do not call initialize in an alive manager. Use reset\n"};
const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_INCORRECT_CODE_PATH = {
    0x02043C0B, "code path only valid when using backpointers\n"};
}
