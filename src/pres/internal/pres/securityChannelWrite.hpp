// pres/securityChannelWrite.hpp: the security channel's write of a directed
// message sample on its presentation writer. Without a hook it is
// PRESPsWriter_writeInternal; tests of the channel's callers, whose
// participants have no service writers, set the hook to record or refuse
// the writes.
#ifndef pres_securityChannelWrite_hpp
#define pres_securityChannelWrite_hpp
#include "mig/mig_rtps.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_securityChannel.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_worker.h"

namespace pavo::pres::securityChannel {

// The arguments of PRESPsWriter_writeInternal (directedReaderGuid in
// network order, params->handle the destination's instance), and what the
// channel's caller asked for.
using WriteFnc = int (*)(PRESLocalEndpoint *writer, REDASequenceNumber *sentSn, int *failReason,
                         const MIGRtpsGuid *directedReaderGuid, const void *sample,
                         PRESWriteParams *params, const PRESSecurityChannelWriteParams *request,
                         REDAWorker *worker);

// The live hook (NULL: the writer's own write); tests put back what they
// found.
WriteFnc &writeHook();

} // namespace pavo::pres::securityChannel

#endif
