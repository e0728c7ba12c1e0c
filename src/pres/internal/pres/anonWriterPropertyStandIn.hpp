// pres/anonWriterPropertyStandIn.hpp: the anonymous writer's property, its
// push into the service and the writer's resends, until the pub/sub service
// creates anonymous writers, takes their property changes and resends. The announcement channel
// calls only these; a null hook fails (nothing is pushed). Tests set the hook to record or refuse
// the pushes.
#ifndef pres_anonWriterPropertyStandIn_hpp
#define pres_anonWriterPropertyStandIn_hpp
#include "netio/netio_destinationList.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_time.h"
#include "reda/reda_worker.h"

// The members of the anonymous writer's property the announcement channel
// fills. destinationList and changeList are set only during a push.
struct PRESPsAnonWriterProperty {
    uint32_t readerObjectId;
    struct MOXNtpTime participantAnnouncementPeriod;
    struct MOXNtpTime secondPeriod;
    struct MOXNetioDestinationList *destinationList;
    struct MOXNetioLocatorInlineList *changeList;
    struct MOXNetioLocator domainBroadcastLocator; /* kind -1 until asserted */
};

namespace pres {

struct AnonWriterPropertyHooks {
    // The service's set-local-endpoint-property for the anonymous writer.
    int (*setProperty)(void *writer, const PRESPsAnonWriterProperty *property, REDAWorker *worker);
    // The writer's resend of its newest sample count times, each after a
    // random delay between the two periods, to the listed locators (both
    // NULL: every destination); initial marks the start of discovery.
    int (*resend)(void *writer, int *failReason, const MOXNtpTime *minDelay,
                  const MOXNtpTime *maxDelay, int count, const MOXNetioLocator *multicast,
                  int multicastCount, const MOXNetioLocator *unicast, int unicastCount, int initial,
                  REDAWorker *worker);
    // How many resends the writer still has to send.
    int (*getResendCount)(void *writer, int *countOut);
};

// The live hooks; tests put back what they found.
AnonWriterPropertyHooks &anonWriterPropertyHooks();

// 1 taken, 0 refused or no hook.
int setAnonWriterProperty(void *writer, const PRESPsAnonWriterProperty *property,
                          REDAWorker *worker);

// 1 asked, 0 refused or no hook (*failReason PRES_RETURN_ERROR).
int anonWriterResend(void *writer, int *failReason, const MOXNtpTime *minDelay,
                     const MOXNtpTime *maxDelay, int count, const MOXNetioLocator *multicast,
                     int multicastCount, const MOXNetioLocator *unicast, int unicastCount,
                     int initial, REDAWorker *worker);
int anonWriterGetResendCount(void *writer, int *countOut);

} // namespace pres

#endif
