// The checker every ODBC call of the writer history goes through.
#include <gtest/gtest.h>

#include <cstring>
#include <sql.h>

#include "support/logCapture.h"
#include "writer_history/writer_history_odbc.h"

namespace {

using pavo::test::LogCapture;

// Text the fake driver reports. It is shared file state, so a test sets it before the calls whose
// log line depends on it.
const char *g_driverMessage = "";

// Plays the driver's error function. It succeeds on each call with state HY000 and native code 7,
// so whether a diagnostic reaches the log depends on the checker alone.
short fakeSqlError(void *, void *, void *, unsigned char *state, int *native, unsigned char *text,
                   short capacity, short *length) {
    std::strcpy(reinterpret_cast<char *>(state), "HY000");
    *native = 7;
    // The copy is cut to the caller's capacity, while the length reported below is that of the
    // whole message.
    std::snprintf(reinterpret_cast<char *>(text), static_cast<size_t>(capacity), "%s",
                  g_driverMessage);
    *length = static_cast<short>(std::strlen(g_driverMessage));
    return SQL_SUCCESS;
}

TEST(OdbcCheck, ReturnCodesAndTheirLines) {
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    log.noAbortOnFatal();
    WriterHistoryOdbcDatabaseConnection c{};
    c.odbcDriver.error = fakeSqlError;
    int handle = 0;
    g_driverMessage = "driver text";
    // Kind 0 is the row where the fake's text must not appear: state and message come out empty
    // and the native code is 0. With logIt 0, even SQL_ERROR gives result 1 and leaves no line.
    const struct {
        int rc, noDataIsSuccess, logIt, kind, result;
        const char *line; // nullptr: nothing logged
    } cases[] = {
        {SQL_SUCCESS, 0, 1, 3, 1, nullptr},
        {SQL_SUCCESS_WITH_INFO, 0, 1, 3, 1, "act - ODBC: warning: HY000 7 driver text"},
        {SQL_NO_DATA, 1, 1, 3, 1, nullptr},
        {SQL_NO_DATA, 0, 1, 3, 0, "act - ODBC: no data found"},
        {SQL_ERROR, 0, 1, 3, 0, "act - ODBC: error: HY000 7 driver text"},
        {SQL_ERROR, 0, 1, 0, 0, "act - ODBC: error:  0 no error information available"},
        {SQL_ERROR, 0, 0, 3, 1, nullptr},
        {SQL_INVALID_HANDLE, 0, 1, 3, 0, "act - ODBC: invalid handle"},
        {SQL_NEED_DATA, 0, 1, 3, 0, "act - ODBC: need data"},
        {SQL_STILL_EXECUTING, 0, 1, 3, 0, "act - ODBC: still executing"},
        {42, 0, 1, 3, 0, "act - ODBC: unknown return code"},
    };
    for (const auto &k : cases) {
        // Without this, a line from an earlier row could satisfy the match or spoil the check for
        // an empty log.
        log.clear();
        EXPECT_EQ(WriterHistoryOdbcPlugin_handleODBCError(k.rc, k.kind, &handle, &c,
                                                          k.noDataIsSuccess, k.logIt, "fn", "act"),
                  k.result)
            << k.rc;
        if (k.line == nullptr) {
            EXPECT_EQ(log.size(), 0u) << k.rc << log.all("\n");
        } else {
            EXPECT_TRUE(log.contains(k.line)) << k.rc << log.all("\n");
        }
    }
    // This wording in the driver's text makes the checker log a further hint about the table
    // schema; the call still fails with 0.
    g_driverMessage = "3 values were supplied";
    log.clear();
    EXPECT_EQ(WriterHistoryOdbcPlugin_handleODBCError(SQL_ERROR, 3, &handle, &c, 0, 1, "fn", "act"),
              0);
    EXPECT_TRUE(log.contains("values were supplied. The schema of the tables"));
}

} // namespace
