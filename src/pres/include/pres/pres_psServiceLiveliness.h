/* pres_psServiceLiveliness.h: the pub/sub service's liveliness bookkeeping.
 * The local writers' smallest automatic assert period sets the participant's
 * automatic liveliness rate; the manual writers' leases arm the writer
 * liveliness event (one chain per manual kind), which reports liveliness
 * lost; the readers' smallest requested lease sets the period of the reader
 * liveliness event, which moves the matched remote writers between ALIVE and
 * NOT_ALIVE. No event of these is due sooner than
 * PRES_PS_SERVICE_LIVELINESS_MIN_INTERVAL_MILLISEC after it fires or is
 * posted, so zero periods and leases never keep the event thread busy. */
#ifndef pres_psServiceLiveliness_h
#define pres_psServiceLiveliness_h
#include <stdint.h>

#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_psService.h"

struct MOXEventListener;

#ifdef __cplusplus
extern "C" {
#endif

/* The shortest time between an event's firing (or posting) and its next
 * firing: the deferred write's retry minimum. */
#define PRES_PS_SERVICE_LIVELINESS_MIN_INTERVAL_MILLISEC                                           \
    PRES_PS_SERVICE_DEFERRED_WRITE_MIN_RETRY_MILLISEC

/* The endpoint types of a scan. */
#define PRES_PS_SERVICE_LIVELINESS_SCAN_READERS 1
#define PRES_PS_SERVICE_LIVELINESS_SCAN_WRITERS 2

/* A writer's liveliness policy changed (it was enabled: previous NULL or
 * INFINITE; it was destroyed: new INFINITE). Posts the find-min scan when a
 * minimum may have moved. 1, or 0 (an unknown kind, a failed posting). */
PAVO_EXPORT int PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
    struct PRESPsService *service, const struct MOXNtpTime *previousAssertPeriod,
    const struct MOXNtpTime *newAssertPeriod, const struct MOXNtpTime *previousLeaseDuration,
    const struct MOXNtpTime *newLeaseDuration, int32_t kind, int protectedFlag,
    struct REDAWorker *worker);
/* The same for a reader's requested lease: a smaller minimum arms the
 * reader liveliness event at once, the holder's change posts the scan. */
PAVO_EXPORT int PRESPsService_updateReaderMinLeaseDuration(struct PRESPsService *service,
                                                           const struct MOXNtpTime *previousLease,
                                                           const struct MOXNtpTime *lease,
                                                           int32_t kind, int32_t protectedFlag,
                                                           struct REDAWorker *worker);
/* Recomputes the minimum of one endpoint type and liveliness kind from the
 * tables (under the service's exclusive area) and arms its event. 1 or 0. */
PAVO_EXPORT int PRESPsService_findMinAssertPeriodOrLeaseDuration(struct PRESPsService *service,
                                                                 int32_t endpointType, int32_t kind,
                                                                 int protectedFlag,
                                                                 struct REDAWorker *worker);

/* The events' listeners (the service's event listener records). */
#define PRES_PS_SERVICE_LIVELINESS_EVENT_HANDLER(name)                                             \
    PAVO_EXPORT int name(const struct MOXEventListener *listener, struct MOXNtpTime *newTime,      \
                         struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now,               \
                         const struct MOXNtpTime *time, const struct MOXNtpTime *snooze,           \
                         void *storage, struct REDAWorker *worker)
PRES_PS_SERVICE_LIVELINESS_EVENT_HANDLER(PRESPsService_onWriterLivelinessEvent);
PRES_PS_SERVICE_LIVELINESS_EVENT_HANDLER(PRESPsService_onReaderLivelinessEvent);
PRES_PS_SERVICE_LIVELINESS_EVENT_HANDLER(PRESPsService_onPurgeNotAliveWritersEvent);
PRES_PS_SERVICE_LIVELINESS_EVENT_HANDLER(PRESPsService_onWriterDeadlineEvent);
PRES_PS_SERVICE_LIVELINESS_EVENT_HANDLER(PRESPsService_onReaderDeadlineEvent);
#undef PRES_PS_SERVICE_LIVELINESS_EVENT_HANDLER

#ifdef __cplusplus
}
#endif

#endif
