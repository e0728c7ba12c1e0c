/* reda/reda_log.h: the reda module's message templates and submodule bits.
 * The module's masks are REDALog_g_instrumentationMask and REDALog_g_submoduleMask
 * (log/log_mask.h). */
#ifndef reda_log_h
#define reda_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

/* Submodule bits and the module's own message templates: one declaration
 * each here, defined in log/RedaLog.cpp. */

/* Submodule bits of the core containers. */
#define REDA_SUBMODULE_MASK_FAST_BUFFER 0x0002
#define REDA_SUBMODULE_MASK_INLINE_LIST 0x0010
#define REDA_SUBMODULE_MASK_CONCURRENT_QUEUE 0x0020
#define REDA_SUBMODULE_MASK_ORDERED_DATA_TYPE 0x0080
#define REDA_SUBMODULE_MASK_WORKER 0x0100
#define REDA_SUBMODULE_MASK_SKIPLIST 0x0200
#define REDA_SUBMODULE_MASK_HASHED_SKIPLIST 0x0400
#define REDA_SUBMODULE_MASK_TABLE 0x0800
#define REDA_SUBMODULE_MASK_STRING 0x2000

/* Fast buffer pool. */
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_FAST_BUFFER_ALLOCATE_BUFFERS_FAILURE_ddd;
/* Weak reference manager. */
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WEAK_REFERENCE_MANAGER_OUT_OF_REFERENCES;
/* Tables and cursors (logged with the table's name). */
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_COPY_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_CREATE_WR_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_GOTO_WR_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_MODIFY_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_START_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_GET_KEY_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_CURSOR_GET_WR_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_TABLE_ENTER_EXCLUSIVE_AREA_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_TABLE_LEAVE_EXCLUSIVE_AREA_FAILURE;
/* Database. */
#define REDA_SUBMODULE_MASK_DATABASE 0x1000
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_DATABASE_SHORT_LOCK_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_DATABASE_SHORT_UNLOCK_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_DATABASE_GET_CURSOR_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_DATABASE_TABLE_CLEANUP_FAILURE_s;
/* Workers and exclusive areas. */
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_ENTER_EXCLUSIVE_AREA_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_LEAVE_EXCLUSIVE_AREA_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_GET_OBJECT_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_CREATE_OBJECT_FAILURE;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_STORE_TSS_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_ASSOCIATE_THREAD_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_ASSOCIATE_ACTIVITY_CONTEXT_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_DEADLOCK_RISK_ssdsd;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_OUT_OF_EA_SPACE_pd;
PAVO_EXPORT extern const struct MOXLogMessage
    REDA_LOG_WORKER_TIME_BASED_LOGGING_EA_THRESHOLD_EXCEEDED_fsds;
PAVO_EXPORT extern const struct MOXLogMessage
    REDA_LOG_WORKER_TIME_BASED_LOGGING_EA_PROPERTY_OVERWRITTEN_sds;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_STORAGE_CHANGE_d;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_WORKER_MAX_OBJECTS_LIMIT_d;

/* Submodule bits: buffers and buffer managers, threshold pool, sequence-number
 * interval lists, managed skiplist, pattern matching and filter intersection,
 * and the group tested by inline memory. */
#define REDA_SUBMODULE_MASK_BUFFER 0x1
#define REDA_SUBMODULE_MASK_THRESHOLD_POOL 0x2
#define REDA_SUBMODULE_MASK_SEQUENCE_NUMBER 0x8
#define REDA_SUBMODULE_MASK_MANAGED_SKIPLIST 0x200
#define REDA_SUBMODULE_MASK_PATTERN 0x2000
#define REDA_SUBMODULE_MASK_INLINE_MEMORY 0xF000

/* Inline memory. */
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_INCORRECT_ALIGNMENT;
PAVO_EXPORT extern const struct MOXLogMessage
    REDA_LOG_INLINE_MEMORY_INVALID_PROPERTY_INITIAL_MAXIMAL;
PAVO_EXPORT extern const struct MOXLogMessage
    REDA_LOG_INLINE_MEMORY_INVALID_PROPERTY_MINIMAL_SIZE_d;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_MIN_BUFFER_SIZE_dd;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_UNKNOWN_MEMORY_BLOCK;
PAVO_EXPORT extern const struct MOXLogMessage
    REDA_LOG_INLINE_MEMORY_SOURCE_TOO_LARGE_FOR_DESTINATION;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_REFERENCE_NOT_FOUND;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_RELOCATION_FAILED;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_BLOCK_ALREADY_RETURNED;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_MANAGER_NOT_ALIVE;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_MANAGER_INITIALIZE_ALIVE;
PAVO_EXPORT extern const struct MOXLogMessage REDA_LOG_INLINE_MEMORY_INCORRECT_CODE_PATH;

PAVO_END_C_DECLS
#endif
