// What the targets over a database writer history's rows share: a scratch
// SQLite file reached through the SQLite ODBC driver, and the cursor they
// read their input with.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace pavo::fuzz {

// The SQLite ODBC driver's library where Debian puts it, else its
// registered name.
inline std::string sqliteDriverPath() {
    for (const char *c :
         {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"}) {
        if (std::filesystem::exists(c)) {
            return c;
        }
    }
    return "SQLite3";
}

// Runs one statement: true when it succeeded, also with no row touched.
inline bool exec(SQLHDBC dbc, const std::string &sql) {
    SQLHSTMT st = nullptr;
    SQLAllocStmt(dbc, &st);
    const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR *)sql.c_str(), SQL_NTS);
    SQLFreeStmt(st, SQL_DROP);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

// A folder of the run's own (on /dev/shm where it can be) holding
// "history.db", and a connection to that file, kept in memory as far as
// SQLite goes: a synced file costs some 50 ms an input.
struct SqliteScratch {
    std::filesystem::path dir;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;

    explicit SqliteScratch(const std::string &tag) {
        std::string shm = "/dev/shm/pavo-fuzz-" + tag + "-XXXXXX";
        std::string tmp = "/tmp/pavo-fuzz-" + tag + "-XXXXXX";
        const char *made = mkdtemp(shm.data());
        if (made == nullptr && (made = mkdtemp(tmp.data())) == nullptr) {
            abort();
        }
        dir = made;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<void *>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        const std::string text = "DRIVER=" + sqliteDriverPath() + ";DATABASE=" + file() + ";";
        if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr,
                                            0, nullptr, SQL_DRIVER_NOPROMPT))) {
            fprintf(stderr, "no SQLite ODBC driver: %s\n", text.c_str());
            abort();
        }
        (void)exec("PRAGMA synchronous=OFF");
        (void)exec("PRAGMA journal_mode=MEMORY");
    }
    ~SqliteScratch() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    SqliteScratch(const SqliteScratch &) = delete;
    SqliteScratch &operator=(const SqliteScratch &) = delete;

    std::string file() const { return (dir / "history.db").string(); }
    // For the one scratch a run keeps to its end, never destroyed (the
    // driver manager tears its connections down itself): only its folder
    // is removed, at exit.
    void removeFolderAtExit() const {
        static std::filesystem::path folder;
        folder = dir;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    bool exec(const std::string &sql) const { return pavo::fuzz::exec(dbc, sql); }
};

// The input, read from the front.
struct Input {
    const unsigned char *p;
    size_t n;
    bool take(size_t k, const unsigned char *&out) {
        if (n < k) {
            return false;
        }
        out = p;
        p += k;
        n -= k;
        return true;
    }
    bool byte(unsigned &v) {
        const unsigned char *b = nullptr;
        if (!take(1, b)) {
            return false;
        }
        v = *b;
        return true;
    }
};

} // namespace pavo::fuzz
