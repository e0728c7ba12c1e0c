/* event/event_activeDatabase.h: a database with a clean-up thread ("Dtb")
 * that finalizes removed records and tables once per period, or at once when
 * woken. After a shutdown the thread goes on cleaning until the database is
 * empty, then stops by itself. The creator's order: remove every table,
 * shutdown, wait for onStopped, delete. The database is the first field. */
#ifndef event_activeDatabase_h
#define event_activeDatabase_h
#include "event/event_activeGenerator.h"
#include "event/event_generator.h"
#include "event/event_timer.h"
#include "osapi/osapi_threadFactory.h"
#include "reda/reda_database.h"
PAVO_BEGIN_C_DECLS

struct REDAWorkerFactory;
struct REDAExclusiveArea;

struct MOXEventActiveDatabaseProperty {
    struct REDADatabaseProperty database;
    struct MOXEventThreadSettings thread;
    struct MOXNtpTime period; /* between clean-ups; {30, 0} by default */
    char participantName[MOX_EVENT_PARTICIPANT_NAME_SIZE];
};

struct MOXEventActiveDatabase;
struct MOXEventActiveDatabaseThread {
    struct MOXEventActiveDatabase *activeDatabase;
    struct REDAWorker *worker;
    void *thread;      /* the thread factory's handle */
    int32_t hasExited; /* set last by the thread; read and written atomically */
};

struct MOXEventActiveDatabase {
    struct REDADatabase *database;
    int32_t state; /* read and written atomically */
    struct MOXOsapiThreadFactory *threadFactory;
    int32_t ownsThreadFactory;
    struct MOXEventActiveDatabaseThread *thread;
    struct MOXEventTimer *timer;
    struct REDAWorkerFactory *workerFactory;
    struct REDAExclusiveArea *exclusiveArea;
    struct MOXEventActiveObjectListener *threadListener;
    struct MOXEventThreadSettings threadSettings;
    struct MOXNtpTime period;
};

PAVO_EXPORT struct MOXEventActiveDatabase *
MOXEventActiveDatabase_new(struct REDAWorkerFactory *workerFactory,
                           struct REDAExclusiveArea *exclusiveArea, struct MOXEventTimer *timer,
                           struct MOXEventActiveObjectListener *listener,
                           const struct MOXEventActiveDatabaseProperty *property,
                           struct MOXOsapiThreadFactory *threadFactory, struct REDAWorker *worker);
/* Asks the thread to stop once the database is empty, wakes it, returns. */
PAVO_EXPORT int MOXEventActiveDatabase_shutdown(struct MOXEventActiveDatabase *self,
                                                struct REDAWorker *worker);
/* Waits for the thread, deletes the database and frees; 0 (nothing freed)
 * before shutdown or while the database is not empty. */
PAVO_EXPORT int MOXEventActiveDatabase_delete(struct MOXEventActiveDatabase *self,
                                              struct REDAWorker *worker);
PAVO_EXPORT void
MOXEventActiveDatabase_getProperty(struct MOXEventActiveDatabase *self,
                                   struct MOXEventActiveDatabaseProperty *property);
PAVO_EXPORT void *MOXEventActiveDatabaseThread_loop(void *thread);

PAVO_END_C_DECLS
#endif
