// Database inspection: status reports, table and record listings, cursor
// prints and the interactive shell driven through a pipe on standard input.
#include "reda/reda_dbShell.h"

#include "redaDatabaseFixture.h"
#include "redaTestLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Compares the text that the listings, status reports and shell write to the log with expected
// fragments. Tests make their tables through table(), add records where needed, and open a
// LogCapture around the calls under test so that log.all() holds their output. runShell() does the
// same for the interactive loop, after putting a pipe already filled with commands in place of
// standard input. The list made_ carries the table references to TearDown, which removes the
// tables, runs the clean-up and then lets the base fixture finish.
class DBShell : public redatest::DatabaseFixture {
  protected:
    // Tables made by a test are removed before the database is deleted.
    REDAWeakReference table(const char *name, int readOnlySize, int readWriteSize) {
        // Tests should call this wrapper and not createTable directly: a table missing from made_
        // would not be removed in TearDown.
        REDAWeakReference t = createTable(name, readOnlySize, readWriteSize);
        made_.push_back(t);
        return t;
    }
    void TearDown() override {
        for (const REDAWeakReference &t : made_)
            removeTable(t);
        // The clean-up runs after the removals and before the base TearDown, so what the removed
        // tables left pending is dealt with while the database still exists.
        cleanup();
        redatest::DatabaseFixture::TearDown();
    }
    std::vector<REDAWeakReference> made_;

    // Feeds the whole input to the shell and returns what it logged. Standard input belongs to the
    // process, so nothing else may read it during the call.
    std::string runShell(const std::string &input) {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        // All of the input is written before anybody reads, so it has to fit in the pipe's buffer;
        // a larger text would block here for good.
        EXPECT_EQ(static_cast<ssize_t>(input.size()), write(fds[1], input.data(), input.size()));
        // With the last write end closed, the shell meets the end of the input after the final
        // command and does not wait for more.
        close(fds[1]);
        // The duplicate keeps the real standard input open while dup2 puts the pipe in its place;
        // it is put back and closed after the run.
        int saved = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        // The end-of-file mark on stdin is sticky, so one left by an earlier run would make the
        // new pipe look finished before its first byte.
        clearerr(stdin);
        redatest::LogCapture log;
        REDADBShell_run(database_, worker_);
        std::string out = log.all();
        dup2(saved, STDIN_FILENO);
        close(saved);
        clearerr(stdin);
        return out;
    }
    static size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        // The search restarts one character after the last hit, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(DBShell, ListsTables) {
    table("alpha", 0, 0);
    table("beta", 4, 8);
    redatest::LogCapture log;
    ASSERT_EQ(1, REDADatabase_listTables(database_, worker_));
    std::string out = log.all();
    EXPECT_NE(std::string::npos,
              out.find("List of Tables in Database\n--------------------------\n"));
    EXPECT_NE(std::string::npos, out.find(": alpha\n"));
    EXPECT_NE(std::string::npos, out.find(": beta\n"));
    // The entry number 2 is checked apart from the names, so the test does not depend on which
    // table is listed first.
    EXPECT_NE(std::string::npos, out.find("2: "));
}

// A table may be given by reference or by name, with the other argument null; both ways are used
// here, the first for a compact listing and the second for a full one.
TEST_F(DBShell, CompactAndFullRecordListings) {
    REDAWeakReference bare = table("bare", 0, 0);
    insert(bare, {1, 2});
    {
        redatest::LogCapture log;
        ASSERT_EQ(1, REDADatabase_listRecords(database_, &bare, nullptr, 1, 0, worker_));
        std::string out = log.all();
        // Both areas of this table have size 0, so each of its two records ends in two n/a
        // columns.
        EXPECT_EQ(2u, count(out, " || n/a || n/a ||\n"));
        // Only the start of the key is matched, because either record may come first: keys 1 and 2
        // both print with a leading zero digit.
        EXPECT_NE(std::string::npos, out.find("|| 1 || 0x0"));
        EXPECT_EQ(std::string::npos, out.find("List of Records")); // no header when compact
    }
    REDAWeakReference full = table("full", 4, 8);
    insert(full, {7});
    redatest::LogCapture log;
    ASSERT_EQ(1, REDADatabase_listRecords(database_, nullptr, "full", 0, 1, worker_));
    std::string out = log.all();
    EXPECT_NE(std::string::npos, out.find("List of Records in Table \"full\"\n"));
    EXPECT_EQ(2u, count(out, "---------------------------------------------------------\n"));
    // Keys are printed byte by byte in memory order, so the 32-bit key 7 reads 07000000 on a
    // little-endian host.
    EXPECT_NE(std::string::npos, out.find("record 1:\n   key:\n      0x07000000\n"));
    EXPECT_NE(std::string::npos, out.find("   readOnlyArea:\n      0x00000000\n"));
    // The inserted record holds the byte 07 in all 8 bytes of its read-write area, while its 4
    // read-only bytes are zero.
    EXPECT_NE(std::string::npos, out.find("   readWriteArea:\n      0x0707070707070707\n"));
    EXPECT_NE(std::string::npos,
              out.find("   adminArea:\n      tableEpoch = 0 modificationEpoch = "));

    // Clearing first lets the last check prove that the two refused calls, one with no table named
    // and one with an unknown name, log nothing at all.
    log.clear();
    EXPECT_EQ(0, REDADatabase_listRecords(database_, nullptr, nullptr, 0, 0, worker_));
    EXPECT_EQ(0, REDADatabase_listRecords(database_, nullptr, "missing", 0, 0, worker_));
    EXPECT_EQ("", log.all());
}

// A second worker holds the record in modification while the fixture's worker lists the table.
// Both run on this one thread, so a listing that waited for the writer would hang the test.
TEST_F(DBShell, RecordUnderModificationIsListedWithoutItsReadWriteArea) {
    REDAWeakReference busy = table("busy", 0, 8);
    insert(busy, {1});
    REDAWorker *writer = REDAWorkerFactory_createWorker(factory_, "writer");
    REDACursor cursor{};
    start(&cursor, busy, writer);
    // Going to the top places the cursor before the first record; the following gotoNext is what
    // lands on it.
    REDACursor_gotoTopFnc(&cursor);
    ASSERT_TRUE(REDACursor_gotoNextFnc(&cursor));
    ASSERT_NE(nullptr, REDACursor_modifyReadWriteArea(&cursor, nullptr));
    {
        redatest::LogCapture log;
        ASSERT_EQ(1, REDADatabase_listRecords(database_, &busy, nullptr, 1, 0, worker_));
        // The two columns differ on purpose: n/a stands for the read-only area of size 0, while
        // the blank one is an area that exists but is being modified.
        EXPECT_NE(std::string::npos, log.all().find("|| 1 || 0x01000000 || n/a ||  ||\n"));
    }
    // The modification is finished before the cursor stops, and the cursor stops before its worker
    // is destroyed.
    ASSERT_TRUE(REDACursor_finishReadWriteArea(&cursor));
    stop(&cursor, writer);
    REDAWorkerFactory_destroyWorkerEx(factory_, writer, writer);
}

TEST_F(DBShell, StatusReports) {
    REDAWeakReference stats = table("stats", 0, 8);
    insert(stats, {1, 2});
    REDACursor cursor{};
    // This started cursor is the one counted in "1 cursors bound to the table", so it has to stay
    // open until the report is printed.
    start(&cursor, stats);
    redatest::LogCapture log;
    REDACursor_printTableStatus(&cursor, 0);
    stop(&cursor);
    std::string out = log.all();
    EXPECT_NE(std::string::npos, out.find(" stats\n  state: alive\n"));
    EXPECT_NE(std::string::npos, out.find("  there are 2 records in the table\n"));
    EXPECT_NE(std::string::npos, out.find("  there are 0 removed records pending deletion\n"));
    EXPECT_NE(std::string::npos, out.find("    each record requires 44 bytes\n"));
    EXPECT_NE(std::string::npos, out.find("  there are 1 cursors bound to the table\n"));
    EXPECT_NE(std::string::npos, out.find("  WEAKREFERENCEMANAGERINFO FOR WEAKREFERENCEMANAGER"));

    log.clear();
    EXPECT_EQ(1, REDADatabaseInteractive_printDatabaseStatus(database_));
    out = log.all();
    EXPECT_NE(std::string::npos, out.find("DATABASEINFO FOR DATABASE 0x"));
    EXPECT_NE(std::string::npos, out.find("  there are 1 tables in the database\n"));
    EXPECT_NE(std::string::npos, out.find("  TABLEINFO FOR TABLE"));

    // A removed record waits for the clean-up while a cursor protects it.
    REDACursor keeper{};
    start(&keeper, stats);
    REDACursor remover{};
    start(&remover, stats);
    // The remover locks the table before it looks up and removes the record with key 1.
    ASSERT_TRUE(REDACursor_lockTable(&remover, nullptr));
    uint32_t key = 1;
    ASSERT_TRUE(REDACursor_gotoKeyEqual(&remover, nullptr, &key));
    ASSERT_TRUE(REDACursor_removeRecord(&remover, nullptr, nullptr));
    stop(&remover);
    // The info is read through the keeper's table after the remover has stopped. Of two records
    // one is left, and the removed one shows up as pending, not as gone.
    REDATableInfo *info = REDATableInfo_new(keeper.table);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(1, info->recordCount);
    EXPECT_EQ(1, info->pendingRecordCount);
    REDATableInfo_delete(info);
    // The keeper stops before the clean-up, since its protection is what holds the removed record
    // back.
    stop(&keeper);
    cleanup();
}

TEST_F(DBShell, ShellThroughAPipe) {
    table("alpha", 0, 8);
    std::string out = runShell("s\n"        // no table yet
                               "g\nalpha\n" // select it
                               "g\nnope\n"  // unknown: alpha stays current
                               "s\n"
                               "l\n"
                               "L\n"
                               "S\n"
                               "\n"    // empty line: help
                               "x\n"   // unknown command
                               "h\n"); // then the end of the input
    // Position 0 means that the output begins with exactly this text, with no table selected and
    // the prompt shown.
    EXPECT_EQ(0u, out.find("Enter interactive\n\nNo current table\ncommand =? [h] "));
    EXPECT_NE(std::string::npos, out.find("No current table. Use \"g\" to select a table\n"));
    EXPECT_NE(std::string::npos, out.find("table name to goto = "));
    EXPECT_NE(std::string::npos, out.find("Failed to goto table nope\n"));
    // A failed goto must not store the name it was given.
    EXPECT_EQ(std::string::npos, out.find("Current Table Name = nope"));
    // Eight commands follow the selection of alpha, so its name has to come back again and again;
    // six is a lower bound, not the exact number.
    EXPECT_GE(count(out, "\nCurrent Table Name = alpha\n"), 6u);
    EXPECT_NE(std::string::npos, out.find("TABLEINFO FOR TABLE"));
    EXPECT_NE(std::string::npos, out.find("List of Records in Table \"alpha\"\n"));
    EXPECT_NE(std::string::npos, out.find("List of Tables in Database\n"));
    EXPECT_NE(std::string::npos, out.find("DATABASEINFO FOR DATABASE"));
    // The empty line and "h" each print the help once; a total of two shows that the unknown "x"
    // does not print it as well.
    EXPECT_EQ(2u, count(out, "REDADatabase_interactive\n S -> print status of the database\n"));
    EXPECT_NE(std::string::npos, out.find("Command not known"));

    // "e" leaves before the rest of the input.
    out = runShell("e\nL\n");
    EXPECT_EQ(std::string::npos, out.find("List of Tables"));
    // A long name is cut at 80 characters; the rest stays in the input.
    out = runShell("g\n" + std::string(85, 'n') + "\n");
    EXPECT_NE(std::string::npos, out.find("Failed to goto table " + std::string(80, 'n') + "\n"));
    // Of the 85 characters 80 form the name, and the five left over are then read as command
    // input, which is not known.
    EXPECT_NE(std::string::npos, out.find("Command not known"));
}

} // namespace
