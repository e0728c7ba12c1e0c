// Message templates of the osapi module.
#include "osapi/osapi_log.h"

extern "C" {
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_STRCAT_FAILURE_sds = {
    0x02021000, "strcat(dest %s, max size %d, src %s) returned NULL\n"};
}
