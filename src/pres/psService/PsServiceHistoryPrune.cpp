// The writers' part of the clean-up, apart from the communication services'
// headers (both name the encapsulation record).
#include "PsServiceI.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::psService {

void pruneWriterHistory(PRESWriterHistoryDriver *driver, const MOXNtpTime &now,
                        REDAWorker *worker) {
    if (const auto hook = pavo::pres::psServiceStandInHooks().pruneWriterHistory; hook != nullptr) {
        (void)hook(driver, &now, worker);
        return;
    }
    (void)PRESWriterHistoryDriver_pruneExpiredEntries(driver, nullptr, nullptr, 0, &now, 0, worker);
}

} // namespace pavo::pres::psService
