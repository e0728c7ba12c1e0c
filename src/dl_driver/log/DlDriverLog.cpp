// Message templates of the ODBC loader.
#include "dl_driver/dl_driver_log.h"

extern "C" {
// Defines the records that the ODBC loader hands to its log macros by address; each pairs its own
// numeric id with a printf-style text taking one string.
const struct MOXLogMessage DLDRIVER_LOG_FAILURE_LOAD_DRIVER_s = {0x02150000,
                                                                 "Error loading %s driver\n"};
const struct MOXLogMessage DLDRIVER_LOG_FAILURE_LOAD_DRIVER_SYMBOL_s = {
    0x02150001, "Error loading symbol %s\n"};
const struct MOXLogMessage DLDRIVER_LOG_FAILURE_UNLOAD_DRIVER_s = {0x02150002,
                                                                   "Error unloading %s driver\n"};
}
