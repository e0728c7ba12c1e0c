/* The module's table cursors (private to the module): failures are logged
 * with the table's name at the submodule that used the table. */
#ifndef CommendCursor_h
#define CommendCursor_h
#include "log/CommendLog.h"
#include "reda/cursor.hpp"

namespace pavo::commend {

struct CursorReport {
    int submodule = 0;
    void failed(int level, const MOXLogMessage *message, const char *table) const {
        COMMENDLog_logAt(level, submodule, message, table);
    }
    void modifyFailed(int level, const char *table) const {
        COMMENDLog_template(level, submodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                            "in \"%s\" table", table);
    }
};

using CursorScope = pavo::reda::CursorScope<CursorReport>;

} // namespace pavo::commend

#endif
