// Message templates of the osapi module.
#include "osapi/osapi_log.h"

extern "C" {
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_STRCAT_FAILURE_sds = {
    0x02021000, "strcat(dest %s, max size %d, src %s) returned NULL\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_FAILURE_GETHRTIME = {
    0x02021040, "unable to get hardware time"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_NEGATIVE_NOW_xX = {0x02021041,
                                                                    "now {%08x,%08X} < 0\n"};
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
const struct MOXLogMessage MOX_OSAPI_SOCKET_LOG_RESOLVER_FAILURE_sXss = {
    0x02024000, "%s error %#X (%s) for host %s\n"};
const struct MOXLogMessage MOX_OSAPI_SOCKET_LOG_SETSOCKOPT_FAILURE_sX = {
    0x02024001, "setsockopt(%s) error %#X\n"};
const struct MOXLogMessage MOX_OSAPI_SOCKET_LOG_INTERFACE_FLAG_XX = {0x02024002,
                                                                     "interface %#X, flag %#X\n"};
const struct MOXLogMessage MOX_OSAPI_SOCKET_LOG_INTERFACE_INFO_ssX = {
    0x02024003, "interface %s: addr=%s, flag %#X\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_SET_NAME_FAILURE_sXss = {
    0x02025000, "OS %s() failure, error %#X: %s (thread name '%s')\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_SET_POLICY_FAILURE_sXsd = {
    0x02025001, "OS %s() failure, error %#X: %s (policy %d)\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_SET_PRIORITY_FAILURE_sXsd = {
    0x02025002, "OS %s() failure, error %#X: %s (priority %d)\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_SET_INHERIT_SCHED_FAILURE_sXss = {
    0x02025003, "OS %s() failure, error %#X: %s (%s)\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_SET_STACK_SIZE_FAILURE_sXsd = {
    0x02025004, "OS %s() failure, error %#X: %s (stack size %d)\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_SET_STACK_FAILURE_sXspd = {
    0x02025005, "OS %s() failure, error %#X: %s (stack %p, size %d)\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_FAILURE_ATTRS_sXsdddddd = {
    0x02025006, "OS %s() failure, error %#X: %s (policy %d, priority %d, inheritsched %d, "
                "detachstate %d, scope %d, stacksize %d)\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_SET_CPUSET_FAILURE_sXss = {
    0x02025007, "OS %s() failure, error %#X: %s (CPUs %s)\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_JOIN_TIMEOUT_EXPIRED_u = {
    0x02025008, "Join timeout (%u millisec) for thread expired\n"};
const struct MOXLogMessage MOX_OSAPI_THREAD_LOG_AFFINITY_sus = {
    0x02025009, "thread '%s' (%u) affinity: using CPUs %s\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_FAILURE_BAD_DEVICE_NAME_s = {
    0x02027000, "bad device name %s\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_FOUND_INTERFACE_ADDRESS_sd = {
    0x02027001, "found address for interface %s (address family = %d)\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_FOUND_VALID_INTERFACE_s = {
    0x02027002, "found valid interface %s\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_SKIP_INTERFACE_ss = {
    0x02027003, "skipped interface %s, (%s)\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_NO_INTERFACE_FOUND_s = {
    0x02027004, "no interface was found (%s)\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_INTERFACE_FLAGS_CHANGED_xxs = {
    0x02027005, "flags changed from %#X to %#X for interface %s.\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_INTERFACE_LIST_CHANGED_ss = {
    0x02027006, "list of network interfaces changed from (%s) to (%s)\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_UNSUPORTED_HWADDRESS_NONUP_s = {
    0x02027007, "Getting the hardware address for non up interfaces unsupported in %s. Getting the "
                "hardware address from the first up interface\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID_X = {
    0x02027008, "no valid interface was found, using default host-id (%#X)\n"};
const struct MOXLogMessage MOX_OSAPI_PROCESS_LOG_USING_DEFAULT_HOST_ID = {
    0x02027009, "no hardware address was found, using default host-id\n"};
const struct MOXLogMessage MOX_OSAPI_SHM_LOG_INUSE_X = {
    0x02028000, "key %#X in use; you need to manually remove the shmem segment\n"};
const struct MOXLogMessage MOX_OSAPI_SHM_LOG_NOEXIST_X = {0x02028001, "key %#X does not exist\n"};
const struct MOXLogMessage MOX_OSAPI_SHM_LOG_BOUND_X = {0x02028002, "created key %#X\n"};
const struct MOXLogMessage MOX_OSAPI_SHM_LOG_ATTACHED_X = {0x02028003, "attached key %#X\n"};
const struct MOXLogMessage MOX_OSAPI_SHM_LOG_DETACHED_X = {0x02028004, "detached key %#X\n"};
const struct MOXLogMessage MOX_OSAPI_SHM_LOG_DELETED_X = {0x02028005, "deleted key %#X\n"};
const struct MOXLogMessage MOX_OSAPI_SHM_LOG_NOTOWNER_X = {
    0x02028006, "attempt to detachAndDelete() on key %#X: not owner\n"};
const struct MOXLogMessage MOX_OSAPI_COMPRESSION_LOG_CORRUPT_INPUT_DATA_ERROR = {
    0x0202C000, "The input data was corrupted\n"};
const struct MOXLogMessage MOX_OSAPI_COMPRESSION_LOG_OUT_BUFFER_SIZE_ERROR = {
    0x0202C001, "The output buffer length is not enough\n"};
const struct MOXLogMessage MOX_OSAPI_COMPRESSION_LOG_ALLOC_MEM_ERROR = {
    0x0202C002, "There is not enough memory to compress the data\n"};
const struct MOXLogMessage MOX_OSAPI_COMPRESSION_LOG_ERROR = {0x0202C003,
                                                              "Error in the compression library\n"};
const struct MOXLogMessage MOX_OSAPI_COMPRESSION_LOG_WRONG_LEVEL = {
    0x0202C004, "Passed non valid compression level\n"};
const struct MOXLogMessage MOX_OSAPI_COMPRESSION_FAILURE_s = {0x0202C005,
                                                              "compression error: %s\n"};
const struct MOXLogMessage MOX_OSAPI_UNCOMPRESSION_FAILURE_s = {0x0202C006,
                                                                "uncompression error: %s\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_USING_FILE_s = {0x02021060, "using file %s\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_FILE_TOO_LONG_sd = {
    0x02021061, "file %s longer than %d item characters\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds = {
    0x02021062, "error %d reading file %s\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_ENV_VAR_TOO_LONG_sd = {
    0x02021063, "environment variable %s longer than %d characters\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_FAILURE_SETTING_ENV_VAR_s = {
    0x02021064, "error setting environment variable %s\n"};
const struct MOXLogMessage MOX_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s = {0x02021065,
                                                                     "file %s not found\n"};
const struct MOXLogMessage MOX_OSAPI_LIBRARY_LOG_FAILURE_OPEN_LIBRARY_ss = {0x02029000,
                                                                            "!open library=%s: %s"};
const struct MOXLogMessage MOX_OSAPI_LIBRARY_LOG_FAILURE_GET_SYMBOL_s = {0x02029001,
                                                                         "!get symbol=%s"};
const struct MOXLogMessage MOX_OSAPI_LIBRARY_LOG_FAILURE_CLOSE_LIBRARY = {0x02029002,
                                                                          "!close ibrary"};
const struct MOXLogMessage MOX_OSAPI_LIBRARY_LOG_EXTENSION_SPECIFIED_s = {
    0x02029003, "library %s, extension specified by user. Consider removing extension to prevent "
                "library mismatches (release vs. debug)"};
}
