// The log capture of the tests of the peripheral services (environment,
// libraries, file tracking, heap monitoring): every level and submodule of
// osapi. Tracker threads log too; the capture takes lines from any thread.
#ifndef tests_osapi_periph_log_capture_h
#define tests_osapi_periph_log_capture_h
#include "log/log_mask.h"
#include "support/logCapture.h"

struct PeriphLogCapture : pavo::test::LogCapture {
    PeriphLogCapture() : pavo::test::LogCapture(MOXOsapiLog_setBitmaps, 0xFF, 0xFFFFFFFFu) {}
};

#endif
