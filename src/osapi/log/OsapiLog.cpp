// Message templates of the osapi module.
#include "osapi/osapi_log.h"

extern "C" {
}
