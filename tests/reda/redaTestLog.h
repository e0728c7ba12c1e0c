// Captures delivered log lines for the reda container tests.
#ifndef redaTestLog_h
#define redaTestLog_h
#include "log/log_mask.h"
#include "support/logCapture.h"

namespace redatest {

// While alive, lines are captured and the reda module logs every level.
class LogCapture : public pavo::test::LogCapture {
  public:
    LogCapture() : pavo::test::LogCapture(REDALog_setBitmaps, 0xFFu, 0xFFFFFFFFu) {}
};

} // namespace redatest

#endif
