// The log capture of the transport tests: every submodule of the transport
// module, at every level unless the test names fewer.
#ifndef transport_LogCapture_h
#define transport_LogCapture_h
#include <cstdint>

#include "log/log_mask.h"
#include "support/logCapture.h"

struct LogCapture : pavo::test::LogCapture {
    explicit LogCapture(uint32_t levels = 0xFF)
        : pavo::test::LogCapture(PAVO_Transport_Log_setBitmaps, levels, 0xFFFFFFFFu) {}
};

#endif
