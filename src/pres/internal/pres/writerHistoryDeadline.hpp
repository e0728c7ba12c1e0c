// pres/writerHistoryDeadline.hpp: the earliest deadline of a writer
// history's watched instances as its last deadline check left them, which
// the writer's deadline event is set to: an instance written just after a
// check is then checked one period after that write, not a period after the
// next check.
#ifndef pres_writerHistoryDeadline_hpp
#define pres_writerHistoryDeadline_hpp

#include "osapi/osapi_time.h"
#include "pres/pres_writerHistoryDriver.h"

namespace pavo::pres::whd {

// INFINITE when the history does not tell or watches no instance with a
// finite deadline. Read after a PRESWriterHistoryDriver_checkDeadline that
// succeeded.
MOXNtpTime lastDeadlineNextCheck(const PRESWriterHistoryDriver *driver);

} // namespace pavo::pres::whd

#endif
