// Message templates of the osapi module.
#include "osapi/osapi_log.h"

extern "C" {
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_STRCAT_FAILURE_sds = {
    0x02021000, "strcat(dest %s, max size %d, src %s) returned NULL\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d = {
    0x02022000, "no space on heap for structure of size %d bytes\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd = {
    0x02022001, "no space on heap for array with %d elements of size %d bytes\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d = {
    0x02022002, "no space on heap for string of %d characters\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd = {
    0x02022003, "no space on heap for structure of size %d bytes aligned at %d bytes\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_FREE_Xss = {
    0x02022004, "inconsistent free/alloc: block id %#X being freed with \"%s\" and was allocated "
                "with \"%s\"\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_INCONSIST_ALLOC_REALLOC_Xss = {
    0x02022005, "inconsistent realloc/alloc: block id %#X being realloced with \"%s\" and was "
                "allocated with \"%s\"\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_DOUBLE_FREE_Xs = {
    0x02022006,
    "possible double free: block id %#X being freed with \"%s\" has already been freed\n"};
const struct MOXLogMessage MOX_OSAPI_MEMORY_LOG_MALLOC_WRONG_ALIGNMENT_dd = {
    0x02022007,
    "system alignment does not match expected value of %d, changing expected alignment to %d\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_FAILURE_GETHRTIME = {
    0x02021040, "unable to get hardware time"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_NEGATIVE_NOW_xX = {0x02021041,
                                                                   "now {%08x,%08X} < 0\n"};
}
