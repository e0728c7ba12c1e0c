// The interactive database shell: one-letter commands on standard input.
#include "reda/reda_dbShell.h"

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "string/BarePrint.h"

#include <cstdio>

#define SHELL_SUBMODULE REDA_SUBMODULE_MASK_DATABASE_SHELL

namespace {

constexpr int kNameMax = 80;

bool isLineEnd(int c) {
    return c == '\n' || c == '\r';
}

// Up to 80 printable characters, to the line end; longer lines keep their
// rest in the input. False at the end of the input with nothing read.
bool readName(char *name) {
    int length = 0;
    int c = 0;
    while (length < kNameMax && (c = fgetc(stdin)) != EOF && !isLineEnd(c)) {
        if (c >= 0x20 && c <= 0x7E)
            name[length++] = static_cast<char>(c);
    }
    name[length] = '\0';
    return !(c == EOF && length == 0);
}

bool hasTable(const REDAWeakReference &table) {
    return table.manager != nullptr && table.index != 0xFFFFFFFFu;
}

} // namespace

extern "C" {

void REDADatabaseInteractive_help(void) {
    REDAPrint_bare("REDADatabase_interactive\n");
    REDAPrint_bare(" S -> print status of the database\n");
    REDAPrint_bare(" s -> print status of the current table\n");
    REDAPrint_bare(" L -> list all tables in the database\n");
    REDAPrint_bare(" l -> list all records in the current table\n");
    REDAPrint_bare(" g -> go to a table\n");
    REDAPrint_bare(" e -> exit\n");
}

void REDADatabaseInteractive_listTables(struct REDADatabase *database, struct REDAWorker *worker) {
    REDADatabase_listTables(database, worker);
}

int REDADatabaseInteractive_gotoTable(struct REDADatabase *database,
                                      struct REDAWeakReference *tableOut, const char *name,
                                      struct REDAWorker *worker) {
    if (name == nullptr || tableOut == nullptr)
        return 0;
    return REDADatabase_findTable(database, tableOut, name, worker);
}

int REDADatabaseInteractive_printTableStatus(struct REDADatabase *database,
                                             const struct REDAWeakReference *table,
                                             struct REDAWorker *worker) {
    REDACursor cursor{};
    if (!REDADatabase_bindCursor(database, &cursor, table, worker))
        return 0;
    if (!REDACursor_startFnc(&cursor, nullptr)) {
        REDACursor_unbind(&cursor, worker);
        return 0;
    }
    REDACursor_printTableStatus(&cursor, 0);
    REDACursor_finish(&cursor);
    REDACursor_unbind(&cursor, worker);
    return 1;
}

int REDADatabaseInteractive_listRecords(struct REDADatabase *database,
                                        const struct REDAWeakReference *table, const char *name,
                                        struct REDAWorker *worker) {
    return REDADatabase_listRecords(database, table, name, 0, 1, worker);
}

int REDADatabaseInteractive_printDatabaseStatus(struct REDADatabase *database) {
    struct REDADatabaseInfo *info = REDADatabaseInfo_new(database);
    REDADatabaseInfo_print(info, 0);
    REDADatabaseInfo_delete(info);
    return 1;
}

void REDADBShell_run(struct REDADatabase *database, struct REDAWorker *worker) {
    char current[kNameMax + 1] = "";
    struct REDAWeakReference currentTable = REDA_WEAK_REFERENCE_INVALID;
    REDAPrint_bare("Enter interactive\n");
    for (;;) {
        if (current[0] != '\0')
            REDAPrint_bare("\nCurrent Table Name = %s\n", current);
        else
            REDAPrint_bare("\nNo current table\n");
        REDAPrint_bare("command =? [%c] ", 'h');
        int command = fgetc(stdin);
        if (command == EOF)
            return; // the end of the input ends the shell
        if (isLineEnd(command)) {
            REDADatabaseInteractive_help();
            continue;
        }
        for (int c = fgetc(stdin); c != EOF && !isLineEnd(c); c = fgetc(stdin)) {
        }
        switch (command) {
        case 'L':
            REDADatabaseInteractive_listTables(database, worker);
            break;
        case 'S':
            REDADatabaseInteractive_printDatabaseStatus(database);
            break;
        case 'g': {
            REDAPrint_bare("table name to goto = ");
            char name[kNameMax + 1];
            if (!readName(name))
                return;
            struct REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
            if (REDADatabaseInteractive_gotoTable(database, &found, name, worker)) {
                currentTable = found;
                snprintf(current, sizeof current, "%s", name);
            } else {
                REDAPrint_bare("Failed to goto table %s\n", name);
            }
            break;
        }
        case 's':
        case 'l':
            if (!hasTable(currentTable)) {
                REDAPrint_bare("No current table. Use \"g\" to select a table\n");
            } else if (command == 's') {
                if (!REDADatabaseInteractive_printTableStatus(database, &currentTable, worker))
                    REDAPrint_bare("failed to print status for table %s\n", current);
            } else if (!REDADatabaseInteractive_listRecords(database, &currentTable, current,
                                                            worker)) {
                REDAPrint_bare("Failed to list records in table %s\n", current);
            }
            break;
        case 'h':
            REDADatabaseInteractive_help();
            break;
        case 'e':
            return;
        default:
            REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, SHELL_SUBMODULE,
                                       &MOX_LOG_FAILED_TO_PARSE_TEMPLATE, "Command not known");
            break;
        }
    }
}

} // extern "C"
