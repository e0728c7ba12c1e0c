// Message templates of the writer history module.
#include "writer_history/writer_history_log.h"

extern "C" {
const struct MOXLogMessage WRITERHISTORY_LOG_ODBC_NOT_ALLOWED = {
    0x02160000, "Operations on the ODBC writer history are not allowed due to previous error\n"};
}
