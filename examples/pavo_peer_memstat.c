/* pavo_peer_memstat.c: the --memstat options (pavo_peer_memstat.h). */
#include "pavo_peer_memstat.h"

#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "osapi/osapi_heapMonitor.h"
#include "pres/pres_property.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_dbShell.h"
#include "reda/reda_table.h"
#include "reda/reda_worker.h"

/* Reports memory use over time: a periodic line from a watch thread, optional heap snapshots, and
   record counts of the database's tables. PeerMemstat_start sets the time origin, turns on heap
   monitoring if snapshots are wanted and starts the thread; PeerMemstat_stop joins it and prints a
   last line. The table reports have no thread here: they run inside PeerMemstat_pollTables and
   PeerMemstat_lifeTables, on the caller's thread and with the caller's worker. The two purge
   functions adjust reader and writer properties when --memstat-purge was given. */
static int g_periodS;
static const char *g_snapPrefix;
static int g_purge;
/* Atomic because the stopping thread writes it while the watch thread polls it without a lock. */
static _Atomic int g_memstatStop;
static pthread_t g_thread;
static int g_threadStarted;
static int g_snapshots;
static struct timespec g_start;
static int g_tablesPeriodS;
/* Time since the start from which the next table report is due. It begins at 0, so the first poll
   prints at once. */
static double g_tablesNext;

int PeerMemstat_isOption(const char *a) {
    return strcmp(a, "--memstat") == 0 || strcmp(a, "--memstat-snap") == 0 ||
           strcmp(a, "--memstat-purge") == 0 || strcmp(a, "--memstat-tables") == 0;
}

int PeerMemstat_parse(int argc, char **argv, int *i) {
    const char *a = argv[*i];
    /* Handled before the check for a following argument, as this option takes no value and may
       come last. */
    if (strcmp(a, "--memstat-purge") == 0) {
        g_purge = 1;
        return 1;
    }
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *value = argv[++*i];
    if (strcmp(a, "--memstat-snap") == 0) {
        g_snapPrefix = value;
        return value[0] != '\0';
    }
    char *end = NULL;
    errno = 0;
    const long period = strtol(value, &end, 10);
    /* Whole seconds from 1 to a day. Zero is refused, so 0 in the two period variables can stand
       for "not given". */
    if (errno != 0 || end == value || *end != '\0' || period < 1 || period > 86400) {
        return 0;
    }
    if (strcmp(a, "--memstat-tables") == 0) {
        g_tablesPeriodS = (int)period;
    } else {
        g_periodS = (int)period;
    }
    return 1;
}

static long residentKb(void) {
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0;
    long resident = 0;
    if (f == NULL) {
        return -1;
    }
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) {
        resident = -1;
    }
    fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static double sinceStart(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The nanosecond difference may be negative and still sums correctly: from 10.9 s to 12.1 s it
       is 2 - 0.8 = 1.2. */
    return (double)(now.tv_sec - g_start.tv_sec) + (double)(now.tv_nsec - g_start.tv_nsec) / 1e9;
}

static void printLine(const char *when) {
    const double t = sinceStart();
    const struct mallinfo2 mi = mallinfo2();
    struct MOXOsapiHeapStats stats;
    memset(&stats, 0, sizeof(stats));
    /* Monitoring is enabled in this file for snapshots alone; without a prefix the library figures
       are printed as 0. */
    if (g_snapPrefix != NULL) {
        MOXOsapiHeap_statGet(&stats);
    }
    printf("memstat%s t=%.1f rss_kb=%ld heap_inuse=%zu heap_mmap=%zu lib_bytes=%lld "
           "lib_blocks=%lld\n",
           when, t, residentKb(), mi.uordblks, mi.hblkhd, (long long)stats.currentUsage,
           (long long)(stats.allocationCount - stats.releaseCount));
    if (g_snapPrefix != NULL) {
        char path[4096];
        /* The number goes up with each attempt, even a failed one, so a missing file leaves a gap
           and no name is used twice in a run. */
        snprintf(path, sizeof(path), "%s.%d.csv", g_snapPrefix, g_snapshots++);
        if (!MOXOsapiHeap_snapshot(path, 1, when)) {
            fprintf(stderr, "memstat: no snapshot %s\n", path);
        }
    }
}

static void *watch(void *unused) {
    (void)unused;
    while (!g_memstatStop) {
        /* The period is slept in tenths of a second, so a stop is noticed after about 100 ms and
           not after the full period. A period of 5 s makes 50 sleeps, and the time spent printing
           comes on top. */
        for (int i = 0; i < g_periodS * 10 && !g_memstatStop; ++i) {
            const struct timespec tenth = {0, 100000000L};
            nanosleep(&tenth, NULL);
        }
        if (!g_memstatStop) {
            printLine("");
        }
    }
    return NULL;
}

int PeerMemstat_start(void) {
    /* Taken before the thread exists, and also when no period is set, because the table reports
       measure from it too. */
    clock_gettime(CLOCK_MONOTONIC, &g_start);
    if (g_snapPrefix != NULL) {
        struct MOXOsapiHeapMonitoringParams params = {MOX_OSAPI_HEAP_SNAPSHOT_MODE_PLAIN,
                                                      MOX_OSAPI_HEAP_SNAPSHOT_COLUMNS_DEFAULT};
        /* Done before the watch thread starts, so that its first line already finds monitoring on. */
        if (!MOXOsapiHeap_enableMonitoringWithParams(&params)) {
            fprintf(stderr, "memstat: heap monitoring could not be enabled\n");
            return 0;
        }
    }
    if (g_periodS > 0) {
        if (pthread_create(&g_thread, NULL, watch, NULL) != 0) {
            fprintf(stderr, "memstat: no thread\n");
            return 0;
        }
        g_threadStarted = 1;
    }
    return 1;
}

void PeerMemstat_stop(void) {
    if (!g_threadStarted) {
        return;
    }
    g_memstatStop = 1;
    /* Joined before the last line is printed, so two threads do not use the snapshot counter at
       once. Without a watch thread the function has returned above, and there is no end line. */
    pthread_join(g_thread, NULL);
    g_threadStarted = 0;
    printLine("-end");
}

void PeerMemstat_applyReaderPurge(struct PRESPsSrReaderProperty *r) {
    if (!g_purge) {
        return;
    }
    const struct MOXNtpTime zero = {0, 0};
    r->readerDataLifecycle[0] = zero;
    r->readerDataLifecycle[1] = zero;
    r->readerDataLifecycle[2] = zero;
    r->readerDataLifecycle[3] = zero;
    r->readerResourceLimits.duration1 = zero;
}

void PeerMemstat_applyWriterPurge(struct PRESPsSrWriterProperty *w) {
    static union {
        char bytes[512];
        void *align;
    } memory;
    if (!g_purge) {
        return;
    }
    /* Appended to a list the writer has (coalescing sets one), else to one
     * of 4 entries and their string space of our own. */
    if (w->property.properties.maximum == 0) {
        /* The one static block is divided in two: room for 4 property entries, and the rest of its
           512 bytes for their strings. The pointer member of the union gives the byte array an
           alignment fit for the entries. */
        PRESSequenceProperty_initializeFromBuffer(
            &w->property, 4, sizeof(memory) - 4 * sizeof(struct PRESProperty), memory.bytes);
    }
    if (!PRESPropertyQosPolicy_addPropertyWithType(&w->property,
                                                   "dds.data_writer.autopurge_virtual_guid", "true",
                                                   1, PRES_PROPERTY_VALUE_KIND_STRING)) {
        fprintf(stderr, "memstat: no autopurge property\n");
    }
}

static void printTables(const char *label, struct REDADatabase *database,
                        struct REDAWorker *worker) {
    struct REDACursor *cursor =
        (struct REDACursor *)REDAWorker_assertObject(worker, database->tableOfTablesCursors);
    /* Returns before the line is begun, so a failure leaves no half line on stdout. */
    if (cursor == NULL || !REDACursor_startFnc(cursor, NULL)) {
        fprintf(stderr, "memstat: no table cursor\n");
        return;
    }
    printf("memtables %s", label);
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        struct REDATable *table = NULL;
        /* The record's key holds a table pointer. It is copied out by bytes, which asks nothing of
           the key's alignment. */
        memcpy(&table, REDACursor_getKeyFnc(cursor), sizeof(table));
        struct REDATableInfo *info = REDATableInfo_new(table);
        /* Tables in another state are left out of the line. */
        if (info != NULL && info->state == REDA_TABLE_INFO_STATE_ALIVE) {
            char name[sizeof(table->name)];
            snprintf(name, sizeof(name), "%s", table->name);
            /* Spaces and equals signs become underscores, so the line can be split at spaces and
               then at "=". A table "a b" with 12 records and 3 pending prints as "a_b=12+3". */
            for (char *c = name; *c != '\0'; ++c) {
                *c = *c == ' ' || *c == '=' ? '_' : *c;
            }
            printf(" %s=%d", name, info->recordCount);
            if (info->pendingRecordCount > 0) {
                printf("+%d", info->pendingRecordCount);
            }
        }
        REDATableInfo_delete(info);
    }
    /* Matches the start above, and is reached however many tables the loop visited. */
    REDACursor_finish(cursor);
    printf("\n");
    fflush(stdout);
}

void PeerMemstat_pollTables(struct REDADatabase *database, struct REDAWorker *worker) {
    if (g_tablesPeriodS == 0 || database == NULL || worker == NULL) {
        return;
    }
    const double t = sinceStart();
    if (t < g_tablesNext) {
        return;
    }
    /* Counted from this report and not from the previous due time, so late polls do not pile up.
       With a period of 5, a report at 7.3 makes the next one due at 12.3. */
    g_tablesNext = t + g_tablesPeriodS;
    char label[32];
    snprintf(label, sizeof(label), "t=%.1f", t);
    printTables(label, database, worker);
}

void PeerMemstat_lifeTables(int life, struct REDADatabase *database, struct REDAWorker *worker) {
    /* Here the period acts as a mere switch. Reports come at lives 1, 50, 100 and so on, and leave
       the due time of the polled reports alone. */
    if (g_tablesPeriodS == 0 || database == NULL || worker == NULL ||
        (life != 1 && life % 50 != 0)) {
        return;
    }
    char label[32];
    snprintf(label, sizeof(label), "life=%d", life);
    printTables(label, database, worker);
}
