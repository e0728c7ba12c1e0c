// The remote participants' purge listener record (private to the module).
#ifndef RemoteParticipantI_h
#define RemoteParticipantI_h
#include "event/event_generator.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"
#include "pres/pres_participant.h"

extern "C" {

// The periodic "DP PURGE" check. The first word makes the record an event
// listener. detectionPeriod and isStarted are written by receive threads
// (a shorter lease) and the event thread (the check): under mutex.
struct PRESRemoteParticipantPurgeListener {
    MOXEventListenerOnEventFunction onEvent;
    struct PRESParticipant *participant;
    struct MOXNtpTime detectionPeriod;
    int32_t isStarted;
    struct MOXOsapiSemaphore *mutex;
};

} // extern "C"

#endif
