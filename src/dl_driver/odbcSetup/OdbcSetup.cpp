// The self-contained set-up of the SQLite ODBC driver: ini files, environment
// variables and the database folder, under private folders of /tmp/.
//
// odbc.ini names the library a driver manager loads (DRIVER=), so nothing here
// writes through a folder or a link someone else could have planted: folders
// are made private or refused, files are opened without following links, and
// removal never leaves the folder it removes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dl_driver/dl_driver_odbcSetup.h"
#include "dl_driver/odbcLibrary.hpp"
#include "log/DlDriverLog.h"
#include "log/log_common.h"
#include "osapi/osapi_environment.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_process.h"

// Every line SyncPragma=NORMAL with the write-ahead journal: durable across an
// OS crash, and as fast as the unsafe SyncPragma=OFF with the delete journal.
extern "C" const char *const DLDRIVER_ODBCSETUP_ODBCINI_TEMPLATE =
    "[Win64_SQLite_2012]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win64_SQLite_2013]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win64_SQLite_2015]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win64_SQLite_2017]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win32_SQLite_2012]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win32_SQLite_2013]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win32_SQLite_2015]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win32_SQLite_2017]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win64_Generic_SQLite]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Win64_Arm64_SQLite]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nDatabase=%s\\sqlite.db\nFKSupport=0\nJDConv=0\nLoadExt="
    "\nLongNames=0\nNoCreat=0\nNoTXN=0\nNoWCHAR=0\nOEMCP=0\nPWD=\nShortNames=0\nStepAPI="
    "0\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=20000\n\n"
    "[Linux2.6_32_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_32_RH5_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_32_Ubuntu_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[ARM_Linux2.6_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_64_RH5_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_64_Ubuntu_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Sol2.10_32_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Sol2.10_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[AIX5.3_32_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[AIX5.3_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[AIX7.1_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_64_RH6_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_32_RH6_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin12_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin14_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin15_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin16_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin17_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin20_64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin20_arm64_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Darwin_64_Generic_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux3_64_RH7_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux3_32_RH7_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux2.6_64_SUSE11_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux3_32_SUSE11_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux3_32_Ubuntu1604_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux3_64_Ubuntu1604_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux4_64_Ubuntu1804_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux5_64_Ubuntu2204_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux5_64_SUSE15_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux_64_Generic_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux_64_SUSE15_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux4_32_ArmUbuntu1804_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
    "[Linux4_64_ArmUbuntu1804_SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nDatabase=%s/"
    "sqlite.db\nTimeout=20000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n";

// Each section holds two %s, the library's folder and then the text after the library's base name.
// writeTemplate hands out its arguments in a cycle, so a section with another number of %s would
// shift the values of all sections after it.
extern "C" const char *const DLDRIVER_ODBCSETUP_ODBCINST_TEMPLATE =
    "[SQLite]\n"
    "DRIVER=%s/libmoxsqlite%s.so\nThreading=2\n\n"
    "[SQLite_Windows]\n"
    "DRIVER=%s\\moxsqlite%s.dll\nThreading=2\n\n"
    "[SQLite_Darwin]\n"
    "DRIVER=%s/libmoxsqlite%s.dylib\nThreading=2\n\n";

namespace {

// Counts the terminating null, so the longest path that fits has 1023 characters. append assumes
// this size for the buffer it is given.
constexpr size_t kPathSize = 1024;

// The three prefixes give the database, odbc.ini and the driver definitions separate folders for
// one suffix, so the database folder can be removed and remade without touching the ini files.
constexpr const char *kDatabasePrefix = "mox_sqlite";
// The Linux section of the odbcinst template.
constexpr const char *kOdbcinstSqliteDriver = "SQLite";
constexpr const char *kOdbcPrefix = "mox_odbc";
constexpr const char *kSetupPrefix = "mox_odbcsetup";

// The first argument after templ is itself a printf format, so text held in a variable goes in
// through "%s". At least one such argument is required, because __VA_ARGS__ follows a comma.
#define setupLog(templ, ...)                                                                       \
    MOXLog_logMessageParamString(DLDRIVERLog_g_instrumentationMask, DLDRIVERLog_g_submoduleMask,   \
                                 MOX_LOG_BIT_EXCEPTION, DLDRIVER_SUBMODULE_MASK_ODBC,              \
                                 MODULE_DL_DRIVER, &(templ), __VA_ARGS__)

// A suffix is part of one folder name.
bool validSuffix(const char *suffix) {
    // Null means that the caller gave no suffix; it is valid and is passed on as null.
    if (suffix == nullptr) {
        return true;
    }
    // A slash would turn the name into several folders, and ".." could climb out of the parent.
    // The search covers the whole text, so "a..b" is refused too, while "v1.2" passes.
    if (std::strchr(suffix, '/') != nullptr || std::strstr(suffix, "..") != nullptr) {
        return false;
    }
    // The suffix can become part of the path written after Database= in odbc.ini, where a newline
    // would end the entry and begin another.
    for (const char *c = suffix; *c != '\0'; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under 0x20; the cast
        // keeps UTF-8 names acceptable.
        const auto u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

bool checkSuffix(const char *suffix) {
    if (validSuffix(suffix)) {
        return true;
    }
    setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
             "Temporary directory (the suffix holds '/', '..' or a control character)");
    return false;
}

// A folder this process may write through: a directory (not a link) of the
// effective user that no one else may enter.
bool isPrivateFolder(const char *path) {
    // lstat looks at the link itself where stat would look at its target, so a link to a directory
    // fails the S_ISDIR test. A missing path makes lstat fail and counts as not private.
    struct stat st;
    // The mask 077 covers all group and other bits: mode 0700 passes, but 0750 leaves 050 and is
    // refused. The owner is compared with the effective user, the identity under which files are
    // opened.
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// The folder's path, made (or an existing private one accepted) when create.
bool folderPath(char *path, int capacity, const char *prefix, const char *suffix, bool create,
                const char *what) {
    // The suffix is tested before a path is built from it, so no folder is looked up or made for a
    // bad one.
    if (!checkSuffix(suffix)) {
        return false;
    }
    if (!MOXOsapiFile_createOrGetTempDirectory(path, capacity, prefix, suffix, 1, create ? 1 : 0)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", what);
        return false;
    }
    // The folder may have existed before the call, with another owner or wider rights, so it is
    // tested after creation succeeds. A plain lookup skips the test, since the folder need not
    // exist yet.
    if (create && !isPrivateFolder(path)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s (not a private folder: %s)", what, path);
        return false;
    }
    return true;
}

// Adds text to a terminated path in a buffer of kPathSize bytes. When the result would not fit,
// the path stays as it was and tooLong is logged.
bool append(char *path, const char *text, const char *tooLong) {
    const size_t used = std::strlen(path);
    const size_t more = std::strlen(text);
    // Equality is refused because the null needs a byte: 1015 characters plus the 8 of "odbc.ini"
    // give 1023 and fit, while 1016 plus 8 give 1024 and do not.
    if (used + more >= kPathSize) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", tooLong);
        return false;
    }
    // The extra byte copies the terminator of text, which ends the joined path.
    std::memcpy(path + used, text, more + 1);
    return true;
}

// Writes the template with each %s replaced by the next of args, cyclically.
bool writeTemplate(const char *path, const char *text, const char *const *args, int argCount) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link; it does not cover
    // the folders before it. O_TRUNC drops older content, so a shorter new text leaves no old
    // tail. Mode 0600 applies only when the file is created here.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // Until fdopen succeeds the descriptor belongs to this function and must be closed by
        // hand; afterwards fclose closes it along with the stream.
        if (fd >= 0) {
            close(fd);
        }
        MOXOsapiUtility_reportFileErrnoI("DLDRIVEROdbcSetup_writeFile", MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_CREATE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_CREATE_TEMPLATE.format, path);
        return false;
    }
    bool ok = true;
    int next = 0;
    for (const char *c = text; *c != '\0' && ok; ++c) {
        // Reading c[1] stays inside the text, because c[0] is not the terminator and so at least
        // the terminator follows.
        if (c[0] == '%' && c[1] == 's') {
            // With three arguments, the placeholders numbered 0, 1 and 2 take the folder, the
            // library text and the database, and number 3 gives 3 % 3 = 0, so the next section
            // starts with the folder again. Argument text is written as it is, so a percent sign
            // in a folder name is not expanded.
            ok = std::fputs(args[next++ % argCount], file) >= 0;
            // Steps over the 's'; the loop's own increment steps over the '%'.
            ++c;
        } else {
            ok = std::fputc(*c, file) != EOF;
        }
    }
    if (!ok) {
        // A write error is only noted here, so that the stream is still closed below.
        setupLog(MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "Write into %s file", path);
    }
    // fclose flushes what the stream still buffers, so a full disk may show up only now; its
    // result counts as much as that of the writes.
    if (std::fclose(file) != 0) {
        MOXOsapiUtility_reportFileErrnoI("DLDRIVEROdbcSetup_writeFile", MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_UPDATE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_UPDATE_TEMPLATE.format, path);
        ok = false;
    }
    return ok;
}

bool setVariable(const char *name, const char *value, const char *tooLong, const char *what) {
    // The 32 extra bytes hold the name and the equals sign: "ODBCSYSINI=" takes 11, so a value of
    // the longest path, 1023 characters, still fits.
    char text[kPathSize + 32];
    const int n = std::snprintf(text, sizeof text, "%s=%s", name, value);
    // snprintf returns the length the full text needs, so a value equal to the buffer size already
    // means that the text was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", tooLong);
        return false;
    }
    if (!MOXOsapi_envVarSet(text)) {
        setupLog(MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s", what);
        return false;
    }
    return true;
}

// The running executable's folder: its path cut at the last '/'.
bool executableFolder(char *folder) {
    if (!MOXOsapiUtility_getSelfFullpath(folder, kPathSize)) {
        setupLog(MOX_LOG_FAILED_TO_GET_TEMPLATE, "Full path");
        return false;
    }
    char *slash = std::strrchr(folder, '/');
    // Without a slash the current folder is used. A slash at the start is kept, so "/app" gives
    // "/", while "/opt/x/app" gives "/opt/x".
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else if (slash == folder) {
        folder[1] = '\0';
    } else {
        *slash = '\0';
    }
    return true;
}

// Builds the folder's path and then adds "/" and "odbc.ini", stopping at the first step that
// fails; each step logs its own failure. Cleanup calls it with create false to get the same path
// without making the folder.
bool odbcIniFilePath(char *path, const char *suffix, bool create) {
    return folderPath(path, kPathSize, kOdbcPrefix, suffix, create,
                      "Temporary directory (ODBC ini path)") &&
           append(path, "/", "ODBC ini path too long (cannot append path separator)") &&
           append(path, "odbc.ini", "ODBC ini path too long (cannot append 'odbc.ini' name)");
}

// The driver definitions, written twice: as odbcinst_<pid>.ini, and as the
// odbcinst.ini a driver manager reads from ODBCSYSINI.
bool setupOdbcinst(const char *folder, const char *suffix) {
    char setupFolder[kPathSize];
    char path[kPathSize];
    char plain[kPathSize];
    // The order follows the placeholders of the odbcinst template, and the count of 2 passed below
    // must match this array.
    const char *const args[] = {folder, ""};
    // The folder comes first because both file names start with its path. The process id in the
    // first name gives processes sharing the folder a copy each, while odbcinst.ini is common to
    // them.
    const bool ok = folderPath(setupFolder, kPathSize, kSetupPrefix, suffix, true,
                               "Temporary directory (odbcinst path)") &&
                    std::snprintf(path, sizeof path, "%s%sodbcinst_%llu.ini", setupFolder, "/",
                                  static_cast<unsigned long long>(MOXOsapiProcess_getId())) <
                        static_cast<int>(sizeof path) &&
                    std::snprintf(plain, sizeof plain, "%s/odbcinst.ini", setupFolder) <
                        static_cast<int>(sizeof plain);
    if (!ok) {
        return false;
    }
    // Both files are finished before ODBCSYSINI points at their folder, so a failed write leaves
    // the variable as it was.
    return writeTemplate(path, DLDRIVER_ODBCSETUP_ODBCINST_TEMPLATE, args, 2) &&
           writeTemplate(plain, DLDRIVER_ODBCSETUP_ODBCINST_TEMPLATE, args, 2) &&
           setVariable("ODBCSYSINI", setupFolder,
                       "ODBCSYSINI environment variable. String too long",
                       "ODBCSYSINI environment variable");
}

} // namespace

extern "C" {

// Gives the database folder's path in pathOut and returns 1, or 0 on failure. Only a create of
// exactly 1 makes the folder; any other value just looks the path up.
int DLDRIVEROdbcSetup_getDatabasePathEx(char *pathOut, int capacity, const char *suffix,
                                        int create) {
    if (pathOut == nullptr || capacity <= 0) {
        return 0;
    }
    return folderPath(pathOut, capacity, kDatabasePrefix, suffix, create == 1,
                      "Temporary directory (database path)")
               ? 1
               : 0;
}

int DLDRIVEROdbcSetup_getDatabasePath(char *pathOut, int capacity, const char *suffix) {
    return DLDRIVEROdbcSetup_getDatabasePathEx(pathOut, capacity, suffix, 0);
}

// Writes odbc.ini and the two odbcinst files and points ODBCINI and ODBCSYSINI at them, returning
// 1 only when all of this succeeded. The libraries are expected beside the running executable,
// since its folder fills the DRIVER= lines.
int DLDRIVEROdbcSetup_setupOdbcIni(const char *suffix, const char *odbcIniPath) {
    char folder[kPathSize];
    char database[kPathSize];
    char iniPath[kPathSize];
    if (!checkSuffix(suffix) || !executableFolder(folder)) {
        return 0;
    }
    // The path is only needed as text for the Database= lines, so the folder is not made here;
    // DLDRIVEROdbcSetup_setupSQLite does that.
    if (!DLDRIVEROdbcSetup_getDatabasePathEx(database, kPathSize, suffix, 0)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Database folder path too long");
        return 0;
    }
    // A path from the caller is used as given and no folder is made for it, so its folder must
    // already exist. Its length is checked before the strcpy. Without one, odbc.ini goes into the
    // folder for this suffix.
    if (odbcIniPath != nullptr) {
        if (std::strlen(odbcIniPath) >= kPathSize) {
            setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "ODBC ini path too long");
            return 0;
        }
        std::strcpy(iniPath, odbcIniPath);
    } else if (!odbcIniFilePath(iniPath, suffix, true)) {
        return 0;
    }
    // Three entries for the three %s in each section of the odbc.ini template, in the same order:
    // driver folder, library text, database folder.
    const char *const args[] = {folder, "", database};
    // The variable is set after the file is complete, so ODBCINI is not pointed at a file that
    // could not be written.
    if (!writeTemplate(iniPath, DLDRIVER_ODBCSETUP_ODBCINI_TEMPLATE, args, 3) ||
        !setVariable("ODBCINI", iniPath, "ODBCINI environment variable. String too long",
                     "ODBCINI environment variable")) {
        return 0;
    }
    if (!setupOdbcinst(folder, suffix)) {
        setupLog(MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "driver specific settings (ODBC)");
        return 0;
    }
    // Attribute-list connection texts name the driver the odbcinst file
    // defines.
    (void)pavo::dl_driver::setSqliteDriver(kOdbcinstSqliteDriver);
    return 1;
}

// Leaves an empty, private database folder: the path is looked up, whatever is there is removed,
// and the folder is made anew. An earlier database under the same suffix is lost.
int DLDRIVEROdbcSetup_setupSQLite(const char *suffix) {
    char database[kPathSize];
    if (!DLDRIVEROdbcSetup_getDatabasePathEx(database, kPathSize, suffix, 0)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "SQLite database folder path too long");
        return 0;
    }
    if (!MOXOsapiFile_removeFileOrDirectory(database)) {
        setupLog(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "SQLite database");
        return 0;
    }
    // Creating with 1 also runs the private-folder test, which the lookup above did not.
    if (!DLDRIVEROdbcSetup_getDatabasePathEx(database, kPathSize, suffix, 1)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", database);
        return 0;
    }
    return 1;
}

// The return value reports the ini set-up alone; a failed database set-up appears in the log.
int DLDRIVEROdbcSetup_testSetup(const char *suffix, const char *odbcIniPath,
                                const char *databaseKind) {
    if (!DLDRIVEROdbcSetup_setupOdbcIni(suffix, odbcIniPath)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "ODBC ini file");
        return 0;
    }
    // The kind must be exactly "sqlite", in lower case; null or another text sets up the ini files
    // without touching a database folder.
    if (databaseKind != nullptr && std::strcmp(databaseKind, "sqlite") == 0 &&
        !DLDRIVEROdbcSetup_setupSQLite(suffix)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "SQLite database");
    }
    return 1;
}

// Removes the database folder, then odbc.ini, then the driver definitions, and returns 0 at the
// first failure with the later ones untouched. The suffix must be the one used at set-up, because
// the paths are built from it again.
int DLDRIVEROdbcSetup_cleanupSQLite(const char *suffix, int keepOdbcIni) {
    char path[kPathSize];
    if (!DLDRIVEROdbcSetup_getDatabasePathEx(path, kPathSize, suffix, 0)) {
        setupLog(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Database folder path too long");
        return 0;
    }
    if (!MOXOsapiFile_removeFileOrDirectory(path)) {
        setupLog(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "SQLite database (path = %s)", path);
        return 0;
    }
    // Only the value 1 keeps the file. The path removed is the default one for this suffix, so an
    // odbc.ini written to a path of the caller's choice stays. The file goes but its folder
    // remains.
    if (keepOdbcIni != 1) {
        if (!odbcIniFilePath(path, suffix, false)) {
            return 0;
        }
        if (!MOXOsapiFile_removeFileOrDirectory(path)) {
            setupLog(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "ODBC ini file (path = %s)", path);
            return 0;
        }
    }
    // This folder goes whatever keepOdbcIni says, and with it odbcinst.ini and the copies named
    // after process ids.
    if (!folderPath(path, kPathSize, kSetupPrefix, suffix, false,
                    "Temporary directory (odbcinst path)")) {
        return 0;
    }
    if (!MOXOsapiFile_removeFileOrDirectory(path)) {
        setupLog(MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                 "ODBC driver specific settings ini file folder (path = %s)", path);
        return 0;
    }
    return 1;
}
}
