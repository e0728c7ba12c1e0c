// The SQLite ODBC set-up: paths, the ini files, the environment, the database
// folder, what it refuses to write through, and a real driver manager and
// SQLite driver reading what it wrote. Each case runs in a child process: the
// environment and the folders (named after the process id) are process-wide.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dl_driver/dl_driver_odbc.h"
#include "dl_driver/dl_driver_odbcSetup.h"
#include "dl_driver/odbcLibrary.hpp"

namespace {

// Failed checks of one case. IN_CHILD sets it to 0 in the child and turns it into the exit status,
// so the count reaches the parent only as status 0 or 1.
int failures = 0;

// Prints and counts a failure, then carries on, because a gtest expectation that failed in the
// child would be lost to the parent. A case therefore runs on after a failed step, and later
// checks may fail as a consequence.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

// Runs body in a child process; the child's failed checks fail the test.
#define IN_CHILD(body)                                                                             \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            failures = 0;                                                                          \
            body();                                                                                \
            std::fflush(stderr);                                                                   \
            _exit(failures > 0 ? 1 : 0);                                                           \
        },                                                                                         \
        testing::ExitedWithCode(0), "")

// Asked for at each call rather than kept from start-up: the folder names hold the id of the child
// that runs the case, not that of the gtest parent.
std::string pid() {
    return std::to_string(getpid());
}

// A file that can't be opened reads as an empty text, so a missing ini shows up as a failed
// content check.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat so that a symbolic link counts by itself, even when its target is gone; stat would
// report a dangling link as absent.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gives the folder of the running test binary, so "/b/tests/x" becomes "/b/tests". readlink writes
// no terminator, hence the spare byte and the explicit zero. On failure n is -1, the zero goes to
// index 0 and the result is empty.
std::string selfFolder() {
    char path[1024];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// Collects what the command prints to standard output and drops its exit status. A command that
// can't be started gives an empty text, so callers judge by the text alone: "command -v isql"
// prints nothing where isql isn't installed.
std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
            out.append(chunk, n);
        }
        pclose(p);
    }
    return out;
}

// For process 123, "t1" gives the tail "_123_t1" and an empty suffix gives "_123", which are the
// names the set-up itself builds. The process id in the tail keeps the removal away from the
// folders of cases running at the same time.
void removeAll(const std::string &suffix) {
    const std::string tail = "_" + pid() + (suffix.empty() ? "" : "_" + suffix);
    std::system(
        ("rm -rf /tmp/mox_sqlite" + tail + " /tmp/mox_odbc" + tail + " /tmp/mox_odbcsetup" + tail)
            .c_str());
}

void pathsFollowThePidAndSuffix() {
    char path[1024];
    CHECK(DLDRIVEROdbcSetup_getDatabasePath(path, sizeof path, "t1"));
    CHECK(path == "/tmp/mox_sqlite_" + pid() + "_t1");
    // Asking for the path must not create the folder.
    CHECK(!exists(path));
    // A null suffix leaves out the last "_suffix" part altogether, with no trailing underscore.
    CHECK(DLDRIVEROdbcSetup_getDatabasePath(path, sizeof path, nullptr));
    CHECK(path == "/tmp/mox_sqlite_" + pid());
    CHECK(DLDRIVEROdbcSetup_setupOdbcIni("t1", nullptr));
    const std::string ini = "/tmp/mox_odbc_" + pid() + "_t1/odbc.ini";
    const std::string inst = "/tmp/mox_odbcsetup_" + pid() + "_t1/odbcinst_" + pid() + ".ini";
    CHECK(exists(ini));
    CHECK(exists(inst));
    // The null test has to come first, since comparing a std::string with a null pointer is
    // undefined.
    CHECK(getenv("ODBCINI") != nullptr && ini == getenv("ODBCINI"));
    CHECK(getenv("ODBCSYSINI") != nullptr &&
          std::string("/tmp/mox_odbcsetup_") + pid() + "_t1" == getenv("ODBCSYSINI"));
    struct stat st;
    // The mask drops the file-type bits that lstat reports along with the permissions. The ini
    // must be open to its owner alone, and so must the folder that holds it.
    CHECK(lstat(ini.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
    CHECK(lstat(("/tmp/mox_odbc_" + pid() + "_t1").c_str(), &st) == 0 &&
          (st.st_mode & 0777) == 0700);
    removeAll("t1");
}

void everyLinuxSectionNamesTheDriverBesideTheExecutable() {
    CHECK(DLDRIVEROdbcSetup_setupOdbcIni(nullptr, nullptr));
    const std::string text = slurp("/tmp/mox_odbc_" + pid() + "/odbc.ini");
    // The expected lines end in a newline, so a longer value that merely begins with the right
    // path doesn't match.
    const std::string driver = "DRIVER=" + selfFolder() + "/libmoxsqlite.so\n";
    const std::string database = "Database=/tmp/mox_sqlite_" + pid() + "/sqlite.db\n";
    int sections = 0;
    int linux = 0;
    // Each '[' opens a section, and its body runs up to the blank line that ends it. The + 2 takes
    // in both newlines, without which the section's last setting would lack the newline that the
    // searched lines end with.
    for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
        ++sections;
        const std::string name = text.substr(at + 1, text.find(']', at) - at - 1);
        const std::string body = text.substr(at, text.find("\n\n", at) - at + 2);
        // Sections may join folder and file name with either slash; the backslash form is accepted
        // for any section.
        CHECK(body.find(database) != std::string::npos ||
              body.find("Database=/tmp/mox_sqlite_" + pid() + "\\sqlite.db") != std::string::npos);
        CHECK(body.find("SyncPragma=NORMAL\n") != std::string::npos);
        CHECK(body.find("JournalMode=WAL\n") != std::string::npos);
        // rfind with position 0 tries the start of the name and nothing else, so this is a prefix
        // test: names starting with Win or Darwin are left out of the driver check.
        if (name.rfind("Win", 0) != 0 && name.rfind("Darwin", 0) != 0) {
            ++linux;
            CHECK(body.find(driver) != std::string::npos);
        }
    }
    // The fixed totals catch a lost section, and also an empty or missing file, for which the loop
    // above would check nothing and pass.
    CHECK(sections == 45);
    CHECK(linux == 27);
    CHECK(text.find('\r') == std::string::npos);
    const std::string inst = slurp("/tmp/mox_odbcsetup_" + pid() + "/odbcinst.ini");
    // Two missing files would also compare equal; the next check, which wants the driver section
    // at position 0, rules that out.
    CHECK(inst == slurp("/tmp/mox_odbcsetup_" + pid() + "/odbcinst_" + pid() + ".ini"));
    CHECK(inst.find("[SQLite]\n" + driver + "Threading=2\n") == 0);
    removeAll("");
}

void onlyTheExactKindSetsUpTheDatabase() {
    char db[1024];
    // With 1 as the last argument the folder is created as well, which the marker file written
    // next depends on.
    CHECK(DLDRIVEROdbcSetup_getDatabasePathEx(db, sizeof db, "k", 1));
    std::ofstream(std::string(db) + "/keep") << "x";
    // "SQLite" differs from the accepted kind in case only: the call still succeeds, but the
    // database folder keeps its marker.
    CHECK(DLDRIVEROdbcSetup_testSetup("k", nullptr, "SQLite"));
    CHECK(exists(std::string(db) + "/keep"));
    // The exact kind starts from an empty database folder: the folder is there afterwards and the
    // marker is gone.
    CHECK(DLDRIVEROdbcSetup_testSetup("k", nullptr, "sqlite"));
    CHECK(exists(db));
    CHECK(!exists(std::string(db) + "/keep"));
    removeAll("k");
}

void cleanupKeepsOrRemovesTheIni() {
    CHECK(DLDRIVEROdbcSetup_testSetup("c", nullptr, "sqlite"));
    const std::string tail = "_" + pid() + "_c";
    // With 1 the ini outlives the clean-up, while the database folder and the odbcinst folder go.
    CHECK(DLDRIVEROdbcSetup_cleanupSQLite("c", 1));
    CHECK(!exists("/tmp/mox_sqlite" + tail));
    CHECK(exists("/tmp/mox_odbc" + tail + "/odbc.ini"));
    CHECK(!exists("/tmp/mox_odbcsetup" + tail));
    // Set up again because the first clean-up took most of it away. With 0 the ini file is removed
    // too, but its folder stays, which is why removeAll is still needed at the end.
    CHECK(DLDRIVEROdbcSetup_testSetup("c", nullptr, "sqlite"));
    CHECK(DLDRIVEROdbcSetup_cleanupSQLite("c", 0));
    CHECK(!exists("/tmp/mox_odbc" + tail + "/odbc.ini"));
    CHECK(exists("/tmp/mox_odbc" + tail));
    removeAll("c");
}

void aCallersIniPathIsUsedAsGiven() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char folder[] = "/tmp/pavoOdbcIniXXXXXX";
    CHECK(mkdtemp(folder) != nullptr);
    const std::string ini = std::string(folder) + "/mine.ini";
    // A given path takes the place of the default ini: the file is written there, ODBCINI names
    // it, and the folder the suffix would have led to isn't made.
    CHECK(DLDRIVEROdbcSetup_setupOdbcIni("g", ini.c_str()));
    CHECK(exists(ini));
    CHECK(!exists("/tmp/mox_odbc_" + pid() + "_g"));
    CHECK(ini == getenv("ODBCINI"));
    std::system((std::string("rm -rf ") + folder).c_str());
    removeAll("g");
}

// Folders someone else could have made, and a suffix that leaves /tmp/.
void plantedFoldersAndBadSuffixesAreRefused() {
    const std::string odbc = "/tmp/mox_odbc_" + pid() + "_p";
    CHECK(mkdir(odbc.c_str(), 0777) == 0);
    // mkdir's mode is cut down by the umask, so the folder becomes writable by everyone only
    // through this chmod.
    chmod(odbc.c_str(), 0777);
    CHECK(!DLDRIVEROdbcSetup_setupOdbcIni("p", nullptr));
    CHECK(!exists(odbc + "/odbc.ini"));
    // Back to private permissions, so that in the next step the foreign owner is the one reason
    // left to refuse.
    chmod(odbc.c_str(), 0700);
    // Giving a folder away normally takes root. For other users a failed chown is accepted and the
    // owner case below is skipped.
    CHECK(chown(odbc.c_str(), 65534, 65534) == 0 || geteuid() != 0);
    if (geteuid() == 0) {
        CHECK(!DLDRIVEROdbcSetup_setupOdbcIni("p", nullptr));
        CHECK(!exists(odbc + "/odbc.ini"));
    }
    // rmdir succeeds on an empty folder only, and the name has to be free for the link made next.
    rmdir(odbc.c_str());
    char elsewhere[] = "/tmp/pavoOdbcTargetXXXXXX";
    CHECK(mkdtemp(elsewhere) != nullptr);
    // The target was made by mkdtemp, so it is private and owned by this user. A check that
    // followed the link would find nothing wrong; the refusal has to come from the link itself.
    CHECK(symlink(elsewhere, odbc.c_str()) == 0);
    CHECK(!DLDRIVEROdbcSetup_setupOdbcIni("p", nullptr));
    CHECK(!exists(std::string(elsewhere) + "/odbc.ini"));
    unlink(odbc.c_str());
    CHECK(!DLDRIVEROdbcSetup_setupOdbcIni("../x", nullptr));
    CHECK(!DLDRIVEROdbcSetup_setupOdbcIni("..", nullptr));
    // The suffix ends up in the Database= path, where a newline would split the ini line in two.
    CHECK(!DLDRIVEROdbcSetup_setupOdbcIni("a\nb", nullptr));
    char path[1024];
    CHECK(!DLDRIVEROdbcSetup_getDatabasePathEx(path, sizeof path, "../x", 1));
    // A link planted in the database folder: cleanup removes the link, never
    // what it points at.
    CHECK(DLDRIVEROdbcSetup_getDatabasePathEx(path, sizeof path, "p", 1));
    std::ofstream(std::string(elsewhere) + "/precious") << "x";
    CHECK(symlink(elsewhere, (std::string(path) + "/link").c_str()) == 0);
    CHECK(DLDRIVEROdbcSetup_cleanupSQLite("p", 1));
    CHECK(!exists(path));
    CHECK(exists(std::string(elsewhere) + "/precious"));
    std::system((std::string("rm -rf ") + elsewhere).c_str());
    removeAll("p");
}

// isql and the library's own loader reach the database through the files the
// set-up wrote, with Debian's driver manager and SQLite driver.
void aRealDriverManagerUsesTheSetUp() {
    // A missing driver or isql ends the case early with no failed checks, so the parent reports it
    // as passed; the message on stderr is the only sign of the skip.
    if (!exists(selfFolder() + "/libmoxsqlite.so") || run("command -v isql").empty()) {
        std::fprintf(stderr, "skipped: no SQLite ODBC driver or isql\n");
        return;
    }
    CHECK(DLDRIVEROdbcSetup_testSetup("r", nullptr, "sqlite"));
    // The doubled backslashes reach the shell's printf as \n, so isql reads three statements on
    // three lines. It finds the data source through ODBCINI and ODBCSYSINI, which it inherits from
    // this process.
    const std::string out =
        run("printf 'CREATE TABLE t (v INTEGER);\\nINSERT INTO t VALUES (42);\\n"
            "SELECT v FROM t;\\n' | isql -b -v Linux_64_Generic_SQLite 2>&1");
    CHECK(out.find("42") != std::string::npos);
    char db[1024];
    CHECK(DLDRIVEROdbcSetup_getDatabasePath(db, sizeof db, "r"));
    if (!run("command -v sqlite3").empty()) {
        // WAL mode is stored in the database file, so a separate sqlite3 process can confirm what
        // the ODBC connection set.
        CHECK(run(std::string("sqlite3 ") + db + "/sqlite.db 'PRAGMA journal_mode'") == "wal\n");
    }
    DLDRIVEROdbc odbc{};
    CHECK(DLDRIVEROdbc_load(&odbc, "libodbc.so.2"));
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    CHECK(SQL_SUCCEEDED(odbc.allocEnv(&env)));
    CHECK(SQL_SUCCEEDED(odbc.allocConnect(env, &dbc)));
    CHECK(SQL_SUCCEEDED(
        odbc.connect(dbc, (SQLCHAR *)"Linux_64_Generic_SQLite", SQL_NTS, nullptr, 0, nullptr, 0)));
    CHECK(SQL_SUCCEEDED(odbc.allocStmt(dbc, &stmt)));
    // Unlike the journal mode, this setting belongs to a connection and isn't stored in the file,
    // so it has to be read over ODBC. SQLite answers 1 for NORMAL, the SyncPragma value of the
    // ini.
    CHECK(SQL_SUCCEEDED(odbc.execDirect(stmt, (SQLCHAR *)"PRAGMA synchronous", SQL_NTS)));
    SQLINTEGER value = -1;
    SQLLEN indicator = 0;
    // The column is bound before the fetch, which is what fills value; it starts at -1 so that an
    // unwritten result can't pass for 1.
    CHECK(SQL_SUCCEEDED(odbc.bindCol(stmt, 1, SQL_C_SLONG, &value, sizeof value, &indicator)));
    CHECK(SQL_SUCCEEDED(odbc.fetch(stmt)));
    CHECK(value == 1);
    // The statement goes before its connection is closed. The connection handle is kept, because
    // the second connect below uses it again.
    odbc.freeStmt(stmt, SQL_DROP);
    odbc.disconnect(dbc);
    // An attribute-list text is sent with the driver the set-up defined
    // (ODBCSYSINI now names only that one).
    const std::string attributes = std::string("Database=") + db + "/attributes.db;";
    CHECK(SQL_SUCCEEDED(
        pavo::dl_driver::connectTo(&odbc, dbc, attributes.c_str(), nullptr, nullptr)));
    odbc.disconnect(dbc);
    // Handles are freed from the inside out, connection before environment, and the library is
    // unloaded last because these calls go through its entry points.
    odbc.freeConnect(dbc);
    odbc.freeEnv(env);
    DLDRIVEROdbc_unload(&odbc);
    CHECK(DLDRIVEROdbcSetup_cleanupSQLite("r", 0));
    removeAll("r");
}

// The case passes only if the child exits with status 0, so a crash fails it just as a failed
// check does.
TEST(OdbcSetup, PathsFollowThePidAndSuffix) {
    IN_CHILD(pathsFollowThePidAndSuffix);
}
TEST(OdbcSetup, EveryLinuxSectionNamesTheDriverBesideTheExecutable) {
    IN_CHILD(everyLinuxSectionNamesTheDriverBesideTheExecutable);
}
TEST(OdbcSetup, OnlyTheExactKindSetsUpTheDatabase) {
    IN_CHILD(onlyTheExactKindSetsUpTheDatabase);
}
TEST(OdbcSetup, CleanupKeepsOrRemovesTheIni) {
    IN_CHILD(cleanupKeepsOrRemovesTheIni);
}
TEST(OdbcSetup, ACallersIniPathIsUsedAsGiven) {
    IN_CHILD(aCallersIniPathIsUsedAsGiven);
}
TEST(OdbcSetup, PlantedFoldersAndBadSuffixesAreRefused) {
    IN_CHILD(plantedFoldersAndBadSuffixesAreRefused);
}
TEST(OdbcSetup, ARealDriverManagerUsesTheSetUp) {
    IN_CHILD(aRealDriverManagerUsesTheSetUp);
}

} // namespace
