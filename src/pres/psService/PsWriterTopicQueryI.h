// What the writer's topic-query acceptance and cancellation share with the
// events that tell the service-request-accepted status.
#ifndef PsWriterTopicQueryI_h
#define PsWriterTopicQueryI_h

#include "pres/pres_psService.h"

namespace pavo::pres::psService {

// Copies the writer's service request accepted status into a buffer of its
// pool and posts the event that tells it, at once, with the activity text
// (four %08X conversions: the topic query GUID's words). 1; 0 after
// "!get <bufferName>" (*failReason PRES_RETURN_OUT_OF_RESOURCES) or
// "!add event" (the buffer given back).
int postServiceRequestAccepted(PRESPsServiceWriterRW *rw, const MIGRtpsGuid &topicQueryGuid,
                               const char *activity, const char *bufferName, int *failReason);

} // namespace pavo::pres::psService

#endif
