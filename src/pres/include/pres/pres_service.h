/* pres/pres_service.h: the pub/sub service as the participant reaches it: a
 * table of operation slots followed by the owning participant. Every slot
 * takes the service first. */
#ifndef pres_service_h
#define pres_service_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct REDAWorker;

typedef void (*PRESServiceOperation)(void);

#define PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES 30
#define PRES_SERVICE_SLOT_CLEANUP 46
#define PRES_SERVICE_SLOT_COUNT 52

struct PRESService;
/* Slot 30: destroys every entity not marked to stay; 1 or 0 with a reason. */
typedef int (*PRESServiceDestroyAllEntitiesFnc)(struct PRESService *service, int *failReason,
                                                struct REDAWorker *worker);
/* Slot 46. */
typedef void (*PRESServiceCleanupFnc)(struct PRESService *service, struct REDAWorker *worker);

struct PRESService {
    PRESServiceOperation operations[PRES_SERVICE_SLOT_COUNT];
    struct PRESParticipant *participant;
};

PAVO_END_C_DECLS
#endif
