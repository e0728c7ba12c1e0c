// The writes the built-in channels make through the service: an anonymous
// writer's to a few of its destinations only, and a request writer's
// instance registration and write to one reader.
#ifndef PsBuiltinWrite_h
#define PsBuiltinWrite_h

#include "pres/pres_psService.h"
#include "pres/pres_psWriter.h"
#include "reda/reda_inlineList.h"

namespace pavo::pres::psService {

// Writes sample (default write parameters) through the anonymous writer to
// the listed locators only: listed holds COMMENDAnonWriterServiceSampleLocatorNode
// records, each naming one of the writer's destinations. The nodes are the
// caller's and are back in listed on return. 1, or 0 with *failReason (may
// be NULL); a writer of another kind fails.
int writeToListedLocators(PRESLocalEndpoint *writer, int *failReason, const void *sample,
                          REDAInlineList *listed, REDAWorker *worker);

// The sample's instance registered with writer; 1 or 0. A test's stand-in
// hook answers in place of the writer.
int builtinRegisterInstance(PRESLocalEndpoint *writer, const void *sample, REDAWorker *worker);
// The sample written to the one reader destination (host order); 1, or 0
// with *failReason. A test's stand-in hook answers in place of the writer.
int builtinDirectedWrite(PRESLocalEndpoint *writer, int *failReason, const MIGRtpsGuid &destination,
                         const void *sample, PRESWriteParams *params, REDAWorker *worker);

} // namespace pavo::pres::psService

#endif
