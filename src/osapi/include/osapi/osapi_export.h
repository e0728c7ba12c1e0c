/* osapi/osapi_export.h: the export macro and C linkage guards (see log_export.h). */
#ifndef osapi_export_h
#define osapi_export_h
#include "log/log_export.h"
#endif
