// dl_driver/odbcLibrary.hpp: what a caller may ask of the library behind a
// loaded ODBC table beyond its 21 words.
#ifndef dl_driver_odbcLibrary_hpp
#define dl_driver_odbcLibrary_hpp
#include "dl_driver/dl_driver_odbc.h"

namespace pavo::dl_driver {

// The address of an entry point the library exports, or nullptr (also for a
// table with no library), without a log line: a miss is an answer here.
void *findEntryPoint(const DLDRIVEROdbc *driver, const char *name);

// The library is a driver manager (it exports the manager's own
// SQLAllocHandleStd), not a driver loaded directly.
bool isDriverManager(const DLDRIVEROdbc *driver);

} // namespace pavo::dl_driver

#endif
