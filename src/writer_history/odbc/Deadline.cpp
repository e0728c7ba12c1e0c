// The deadlines of a database writer history: each registered, alive
// instance has a next deadline, in memory and in its WI row; a new period
// shifts them all, and a check reports a missed one and moves the missed
// ones a period on from now.
#include <cstring>

#include "odbc/OdbcOps.h"
#include "writer_history/deadlineCount.hpp"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

constexpr MOXNtpTime kInfinite{0xFFFFFFFFll, 0xFFFFFFFFu};

bool sameTime(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

bool watched(const WriterHistoryOdbcInstance *i) {
    return i->registered != 0 && i->disposed == 0;
}

// Every WI row, then every cached instance, moves by the change of period.
bool shiftKeyed(WriterHistoryOdbc *h, const MOXNtpTime &oldPeriod, const MOXNtpTime &newPeriod) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_setDeadline";
    WriterHistoryOdbcRowStorage &r = h->row;
    WriterHistoryOdbcStatement &select = h->statements.selectInstanceStmt;
    if (!execQuery(h, select, fn, "select instances")) {
        return false;
    }
    for (;;) {
        const int rc = odbc(h).fetch(select.handle);
        if (!WriterHistoryOdbc_checkStatement(h, rc, select.handle, 1, fn, "fetch instance")) {
            odbc(h).freeStmt(select.handle, SQL_CLOSE);
            return false;
        }
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!WriterHistoryOdbcPlugin_copyBigintsToInstance(&r, &r.instance)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance bigints");
            odbc(h).freeStmt(select.handle, SQL_CLOSE);
            return false;
        }
        MOXNtpTime next{};
        WriterHistoryOdbcPlugin_recomputeNextDeadline(&next, r.instance.nextDeadline, oldPeriod,
                                                      newPeriod);
        WriterHistoryOdbcRow_timeToBigints(&r.paramNextDeadlineSec, &r.paramNextDeadlineFrac,
                                           &next);
        // The row's other columns are still those just fetched.
        if (!execManual(h, h->statements.updateInstanceManualStmt, fn, "update instance")) {
            odbc(h).freeStmt(select.handle, SQL_CLOSE);
            return false;
        }
    }
    if (!closeCursor(h, select, fn)) {
        return false;
    }
    if (!WriterHistoryOdbcCache_resetIteration(&h->instanceCache)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset instance cache iteration");
        return false;
    }
    if (!commitOperation(h, fn)) {
        return false;
    }
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
        auto *i = static_cast<WriterHistoryOdbcInstance *>(record);
        WriterHistoryOdbcPlugin_recomputeNextDeadline(&i->nextDeadline, i->nextDeadline, oldPeriod,
                                                      newPeriod);
    }
    return true;
}

// The keyed check: the greatest expired key hash is reported, every
// expired instance moves a period on from now, and the earliest deadline
// left is the next check.
bool checkKeyed(WriterHistoryOdbc *h, WriterHistoryOdbcDeadlineReport &report) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_checkDeadline";
    WriterHistoryOdbcRowStorage &r = h->row;
    WriterHistoryOdbcStatements &s = h->statements;
    WriterHistoryOdbcStatement &last = s.lastInstanceDeadlineExpiredStmt;
    if (!execQuery(h, last, fn, "execute select last instance deadline expired statement")) {
        return false;
    }
    const int rc = odbc(h).fetch(last.handle);
    if (!WriterHistoryOdbc_checkStatement(h, rc, last.handle, 1, fn,
                                          "fetch last instance with deadline expired")) {
        odbc(h).freeStmt(last.handle, SQL_CLOSE);
        return false;
    }
    if (!closeCursor(h, last, fn)) {
        return false;
    }
    if (rc != SQL_NO_DATA) {
        MIGRtpsKeyHash_ntohcopy(&report.keyHash, &r.instance.keyHash);
        MOXNtpTime next{};
        MOXNtpTime_add(next, h->now, h->property.deadline);
        WriterHistoryOdbcRow_timeToBigints(&r.paramNextDeadlineSec, &r.paramNextDeadlineFrac,
                                           &next);
        WriterHistoryOdbcStatement &update = s.updateNextDeadlineStmt;
        SQLLEN rows = 0;
        if (!execAutocommit(h, update, fn, "update next deadlines") ||
            !WriterHistoryOdbc_checkStatement(h, odbc(h).rowCount(update.handle, &rows),
                                              update.handle, 0, fn, "rowcount")) {
            return false;
        }
        report.expiredCount = static_cast<int32_t>(rows);
        void *record = nullptr;
        if (!WriterHistoryOdbcCache_resetIteration(&h->instanceCache)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset instance cache iteration");
            return false;
        }
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
            auto *i = static_cast<WriterHistoryOdbcInstance *>(record);
            if (watched(i) && atOrBefore(i->nextDeadline, h->now)) {
                i->nextDeadline = next;
            }
        }
    }
    WriterHistoryOdbcStatement &earliest = s.earliestDeadlineStmt;
    if (!execQuery(h, earliest, fn, "select the earliest deadline")) {
        return false;
    }
    const int found = odbc(h).fetch(earliest.handle);
    if (!WriterHistoryOdbc_checkStatement(h, found, earliest.handle, 1, fn,
                                          "fetch earliest deadline")) {
        odbc(h).freeStmt(earliest.handle, SQL_CLOSE);
        return false;
    }
    if (!closeCursor(h, earliest, fn)) {
        return false;
    }
    if (found != SQL_NO_DATA) {
        if (!WriterHistoryOdbcPlugin_copyBigintsToInstance(&r, &r.instance)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance bigints");
            return false;
        }
        report.nextCheck = r.instance.nextDeadline;
    }
    return true;
}

} // namespace

int32_t odbcDeadlineMissedCount(PAVO_WriterHistory_Handle history) {
    return static_cast<WriterHistoryOdbc *>(history)->deadlineReport.expiredCount;
}

MOXNtpTime odbcDeadlineNextCheck(PAVO_WriterHistory_Handle history) {
    return static_cast<WriterHistoryOdbc *>(history)->deadlineReport.nextCheck;
}

} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

void WriterHistoryOdbcPlugin_recomputeNextDeadline(MOXNtpTime *out, MOXNtpTime next,
                                                   MOXNtpTime oldPeriod, MOXNtpTime newPeriod) {
    if (out == nullptr) {
        return;
    }
    if (infinite(oldPeriod)) {
        MOXNtpTime_add(*out, next, newPeriod);
    } else if (infinite(newPeriod)) {
        MOXNtpTime_subtract(*out, next, oldPeriod);
    } else {
        MOXNtpTime sum{};
        MOXNtpTime_add(sum, next, newPeriod);
        MOXNtpTime_subtract(*out, sum, oldPeriod);
    }
}

int WriterHistoryOdbcPlugin_setDeadlineI(struct WriterHistoryOdbc *h, const MOXNtpTime *period,
                                         const MOXNtpTime *now) {
    if (!entryChecks(h, nullptr)) {
        return kError;
    }
    setNow(h, now);
    const MOXNtpTime old = h->property.deadline;
    if (sameTime(*period, old)) {
        return kOk;
    }
    if (!keyed(h)) {
        WriterHistoryOdbcPlugin_recomputeNextDeadline(&h->row.instance.nextDeadline,
                                                      h->row.instance.nextDeadline, old, *period);
    } else if (!shiftKeyed(h, old, *period)) {
        rollback(h);
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    h->property.deadline = *period;
    return kOk;
}

int WriterHistoryOdbcPlugin_setDeadline(PAVO_WriterHistory_Plugin *,
                                        PAVO_WriterHistory_Handle history,
                                        const MOXNtpTime *period) {
    return WriterHistoryOdbcPlugin_setDeadlineI(static_cast<WriterHistoryOdbc *>(history), period,
                                                nullptr);
}

int WriterHistoryOdbcPlugin_checkDeadline(PAVO_WriterHistory_Plugin *,
                                          struct PAVO_WriterHistory_Instance **instance,
                                          PAVO_WriterHistory_Handle history, const MOXNtpTime *now,
                                          struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (instance != nullptr) {
        *instance = nullptr;
    }
    if (!entryChecks(h, worker)) {
        return kError;
    }
    setNow(h, now);
    WriterHistoryOdbcDeadlineReport &report = h->deadlineReport;
    report = WriterHistoryOdbcDeadlineReport{};
    report.keyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    report.nextCheck = kInfinite;
    if (h->instanceCount == 0 || infinite(h->property.deadline)) {
        return kOk;
    }
    if (!keyed(h)) {
        WriterHistoryOdbcInstance &i = h->row.instance;
        if (!watched(&i)) {
            return kOk;
        }
        if (atOrBefore(i.nextDeadline, h->now)) {
            report.keyHash = i.keyHash;
            report.expiredCount = 1;
            MOXNtpTime_add(i.nextDeadline, h->now, h->property.deadline);
        }
        report.nextCheck = i.nextDeadline;
    } else if (!checkKeyed(h, report)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    if (report.expiredCount > 0 && instance != nullptr) {
        *instance = reinterpret_cast<PAVO_WriterHistory_Instance *>(&report);
    }
    return kOk;
}

} // extern "C"
