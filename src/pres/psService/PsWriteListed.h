// A write of an anonymous writer to a few of its destinations only.
#ifndef PsWriteListed_h
#define PsWriteListed_h

#include "pres/pres_psService.h"
#include "reda/reda_inlineList.h"

namespace pres::psService {

// Writes sample (default write parameters) through the anonymous writer to
// the listed locators only: listed holds COMMENDAnonWriterServiceSampleLocatorNode
// records, each naming one of the writer's destinations. The nodes are the
// caller's and are back in listed on return. 1, or 0 with *failReason (may
// be NULL); a writer of another kind fails.
int writeToListedLocators(PRESLocalEndpoint *writer, int *failReason, const void *sample,
                          REDAInlineList *listed, REDAWorker *worker);

} // namespace pres::psService

#endif
