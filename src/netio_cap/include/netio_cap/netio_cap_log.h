/* netio_cap/netio_cap_log.h: the capture module's log front end and its own
 * message templates. Its masks are MOXNetioCapLog_g_instrumentationMask and
 * MOXNetioCapLog_g_submoduleMask (log/log_mask.h). */
#ifndef netio_cap_log_h
#define netio_cap_log_h
#include "log/log_log.h"
PAVO_BEGIN_C_DECLS

#define MOX_NETIO_CAP_SUBMODULE_MASK_ALL 0xFFFFFFFFu

/* Levels of MOXNetioCapLog_logWithParams. */
#define MOX_NETIO_CAP_LOG_LEVEL_FATAL 0
#define MOX_NETIO_CAP_LOG_LEVEL_ERROR 1
#define MOX_NETIO_CAP_LOG_LEVEL_WARNING 2
#define MOX_NETIO_CAP_LOG_LEVEL_LOCAL 3

/* Message kinds. */
#define MOX_NETIO_CAP_LOG_KIND_TAKE_MUTEX 0
#define MOX_NETIO_CAP_LOG_KIND_GIVE_MUTEX 1
#define MOX_NETIO_CAP_LOG_KIND_ANY 2
#define MOX_NETIO_CAP_LOG_KIND_GET 3
#define MOX_NETIO_CAP_LOG_KIND_CREATE 4
#define MOX_NETIO_CAP_LOG_KIND_DELETE 5
#define MOX_NETIO_CAP_LOG_KIND_PRECONDITION 6
#define MOX_NETIO_CAP_LOG_KIND_MALFORMED 7
#define MOX_NETIO_CAP_LOG_KIND_COPY 8
#define MOX_NETIO_CAP_LOG_KIND_CAPTURE_FILE 9
#define MOX_NETIO_CAP_LOG_KIND_OPEN_FILE 10
#define MOX_NETIO_CAP_LOG_KIND_QUEUE_FULL 11
#define MOX_NETIO_CAP_LOG_KIND_HEAP_STRING 12
#define MOX_NETIO_CAP_LOG_KIND_HEAP_STRUCT 13
#define MOX_NETIO_CAP_LOG_KIND_LOST_BUFFERS 14
#define MOX_NETIO_CAP_LOG_KIND_HEAP_ALIGNED 15

/* One parameter: kind 0 a string, 1 an integer. */
struct MOXNetioCapLogParam {
    int kind;
    const char *string;
    int64_t integer;
};

/* Logs one message of the given kind; nothing when the level's bit is off
 * or the parameters do not fit the kind. */
PAVO_EXPORT void MOXNetioCapLog_logWithParams(const char *file, const char *function, int line,
                                              int level, int kind, int paramCount,
                                              const struct MOXNetioCapLogParam *params);

PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_CAP_LOG_MALFORMED_RTPS_MSG_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_CAP_LOG_COPY_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_CAP_LOG_CAPTURE_FILE_FAILURE_s;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_CAP_LOG_QUEUE_FULL_d;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_CAP_LOG_LOST_BUFFERS_d;
PAVO_EXPORT extern const struct MOXLogMessage MOX_NETIO_CAP_LOG_UNDEFINED_LOG_MESSAGE;

PAVO_END_C_DECLS
#endif
