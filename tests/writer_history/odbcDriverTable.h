// The writer history's ODBC function table filled with the driver manager's
// own functions, for the tests and fuzz targets that link the manager
// directly instead of loading it.
#ifndef tests_writer_history_odbcDriverTable_h
#define tests_writer_history_odbcDriverTable_h
#include <sql.h>
#include <sqlext.h>

#include "dl_driver/dl_driver_odbc.h"

namespace pavo::test {

inline void fillOdbcDriverTable(DLDRIVEROdbc &d) {
    d.allocConnect = SQLAllocConnect;
    d.allocEnv = SQLAllocEnv;
    d.allocStmt = SQLAllocStmt;
    d.bindCol = SQLBindCol;
    d.bindParameter = SQLBindParameter;
    d.connect = SQLConnect;
    d.disconnect = SQLDisconnect;
    d.error = SQLError;
    d.execDirect = SQLExecDirect;
    d.execute = SQLExecute;
    d.fetch = SQLFetch;
    d.freeConnect = SQLFreeConnect;
    d.freeEnv = SQLFreeEnv;
    d.freeStmt = SQLFreeStmt;
    d.getInfo = SQLGetInfo;
    d.prepare = SQLPrepare;
    d.rowCount = SQLRowCount;
    d.setConnectOption = SQLSetConnectOption;
    d.transact = SQLTransact;
}

} // namespace pavo::test
#endif
