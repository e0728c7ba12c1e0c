// The instances a history's last checkDeadline found past their deadline,
// and the earliest deadline of its watched instances after that check. The
// slot hands back only the last instance found; the driver counts them all
// into the writer's offered-deadline-missed status, and the writer's
// deadline event comes back at that earliest deadline.
#ifndef writer_history_deadlineCount_hpp
#define writer_history_deadlineCount_hpp
#include <cstdint>

#include "writer_history/writer_history_plugin.h"

namespace pavo::writer_history {

int32_t memoryDeadlineMissedCount(PAVO_WriterHistory_Handle history);
int32_t odbcDeadlineMissedCount(PAVO_WriterHistory_Handle history);
MOXNtpTime memoryDeadlineNextCheck(PAVO_WriterHistory_Handle history);
MOXNtpTime odbcDeadlineNextCheck(PAVO_WriterHistory_Handle history);

// 1 for a plugin of another class that found one (its count is not known).
inline int32_t lastDeadlineMissedCount(const PAVO_WriterHistory_Plugin *plugin,
                                       PAVO_WriterHistory_Handle history, bool found) {
    if (!found) {
        return 0;
    }
    int32_t count = 1;
    if (plugin->classId == PAVO_WRITER_HISTORY_CLASS_ID_MEMORY) {
        count = memoryDeadlineMissedCount(history);
    } else if (plugin->classId == PAVO_WRITER_HISTORY_CLASS_ID_ODBC) {
        count = odbcDeadlineMissedCount(history);
    }
    return count > 0 ? count : 1;
}

// INFINITE for a plugin of another class (its next deadline is not known)
// and when no watched instance has a finite deadline.
inline MOXNtpTime lastDeadlineNextCheck(const PAVO_WriterHistory_Plugin *plugin,
                                        PAVO_WriterHistory_Handle history) {
    if (plugin->classId == PAVO_WRITER_HISTORY_CLASS_ID_MEMORY) {
        return memoryDeadlineNextCheck(history);
    }
    if (plugin->classId == PAVO_WRITER_HISTORY_CLASS_ID_ODBC) {
        return odbcDeadlineNextCheck(history);
    }
    return MOX_NTP_TIME_INFINITE;
}

} // namespace pavo::writer_history

#endif
