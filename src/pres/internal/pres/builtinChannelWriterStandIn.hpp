// pres/builtinChannelWriterStandIn.hpp: the built-in channels' writes,
// disposes and registrations on their presentation writers, until the local
// writers bring their write path. The channels call only these; a null hook
// fails with PRES_RETURN_ERROR (nothing is written). Tests set hooks to
// record or refuse the calls.
#ifndef pres_builtinChannelWriterStandIn_hpp
#define pres_builtinChannelWriterStandIn_hpp
#include "mig/mig_rtps.h"
#include "pres/pres_participant.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_worker.h"

namespace pres {

// The write parameters a built-in channel fills: a directed destination
// (NULL: every matched reader) with its product version, the instance, and
// the sequence number the write gave the sample.
struct BuiltinChannelWriteParams {
    const MIGRtpsGuid *destination;
    PRESProductVersion destinationProductVersion;
    const PRESInstanceHandle *handle;
    REDASequenceNumber sequenceNumber;
};

struct BuiltinChannelWriterHooks {
    int (*write)(void *writer, int *failReason, void *sample, BuiltinChannelWriteParams *params,
                 REDAWorker *worker);
    int (*dispose)(void *writer, int *failReason, BuiltinChannelWriteParams *params,
                   REDAWorker *worker);
};

// The live hooks; tests put back what they found.
BuiltinChannelWriterHooks &builtinChannelWriterHooks();

// 1 written, 0 failed with *failReason (may be NULL).
int builtinChannelWrite(void *writer, int *failReason, void *sample,
                        BuiltinChannelWriteParams *params, REDAWorker *worker);
int builtinChannelDispose(void *writer, int *failReason, BuiltinChannelWriteParams *params,
                          REDAWorker *worker);

} // namespace pres

#endif
