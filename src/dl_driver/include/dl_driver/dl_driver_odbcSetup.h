/* dl_driver/dl_driver_odbcSetup.h: a self-contained set-up of the SQLite ODBC
 * driver installed next to the running executable, for the process: an
 * odbc.ini with one data source per platform, the driver definitions, the
 * ODBCINI and ODBCSYSINI variables, and a private database folder, all under
 * /tmp/ and named after the process id and an optional suffix:
 *   /tmp/mox_sqlite_<pid>[_<suffix>]              the database folder (sqlite.db)
 *   /tmp/mox_odbc_<pid>[_<suffix>]/odbc.ini       the data sources
 *   /tmp/mox_odbcsetup_<pid>[_<suffix>]/odbcinst_<pid>.ini and odbcinst.ini
 * Folders are private (mode 0700, owned by the effective user; an existing one
 * that is not is refused), files are created with mode 0600 and no link is
 * followed. A suffix holding '/', ".." or a control character is refused.
 * The operations change process-wide state and take no lock: call them from
 * one thread before a driver manager is loaded (it reads the variables when it
 * starts). Each returns 1 on success and 0 on failure, logged. */
#ifndef dl_driver_odbcSetup_h
#define dl_driver_odbcSetup_h
#include "osapi/osapi_export.h"
PAVO_BEGIN_C_DECLS

/* The odbc.ini text: 45 sections, each taking three %s in order, the
 * executable's folder, a library-name suffix (always empty) and the database
 * folder. */
PAVO_EXPORT extern const char *const DLDRIVER_ODBCSETUP_ODBCINI_TEMPLATE;
/* The driver definitions: three sections, each taking the executable's folder
 * and the (empty) library-name suffix. */
PAVO_EXPORT extern const char *const DLDRIVER_ODBCSETUP_ODBCINST_TEMPLATE;

/* Writes the database folder's path into pathOut (capacity bytes); makes the
 * folder when create is 1. */
PAVO_EXPORT int DLDRIVEROdbcSetup_getDatabasePathEx(char *pathOut, int capacity, const char *suffix,
                                                    int create);
PAVO_EXPORT int DLDRIVEROdbcSetup_getDatabasePath(char *pathOut, int capacity, const char *suffix);
/* Writes odbc.ini (at odbcIniPath when not NULL, else in the ODBC folder) and
 * the driver definitions, and sets ODBCINI and ODBCSYSINI (overwriting). */
PAVO_EXPORT int DLDRIVEROdbcSetup_setupOdbcIni(const char *suffix, const char *odbcIniPath);
/* Empties the database folder: removes it with its contents, makes it again. */
PAVO_EXPORT int DLDRIVEROdbcSetup_setupSQLite(const char *suffix);
/* setupOdbcIni, then setupSQLite when databaseKind is exactly "sqlite" (its
 * failure is only logged). */
PAVO_EXPORT int DLDRIVEROdbcSetup_testSetup(const char *suffix, const char *odbcIniPath,
                                            const char *databaseKind);
/* Removes the database folder, the generated odbc.ini unless keepOdbcIni is 1
 * (the ODBC folder stays), and the set-up folder. */
PAVO_EXPORT int DLDRIVEROdbcSetup_cleanupSQLite(const char *suffix, int keepOdbcIni);

PAVO_END_C_DECLS
#endif
