// mig/dataAdd.hpp: the data adds of the generator for a sender that keeps
// its samples queued and adds each again until it goes. Such a sender must
// tell a sample the generator will never take from a message that could
// not be made or sent: adding the first again fails again, and the sample
// would hold up every one queued behind it.
#ifndef mig_dataAdd_hpp
#define mig_dataAdd_hpp
#include <cstdint>

#include "mig/mig_generator.h"

namespace pavo::mig {

// Why a data add returned 0.
enum class AddFailure {
    kNone,
    // The generator will not take the sample in any message to these
    // destinations: an encoder or a hook refused it, or it does not fit
    // even an empty message.
    kRefused,
    // The message could not be made or sent (no context for the worker, a
    // failed flush): the same add may succeed later.
    kNotSent,
};

enum class DataSubmessage { kData, kDataSession, kDataBatch };

// MIGGenerator_addData, MIGGenerator_addDataSession or
// MIGGenerator_addDataBatch by kind, with the same result and logs; on
// failure *failure says why.
int addSample(MIGGenerator *generator, DataSubmessage kind, int32_t *outSize,
              const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
              const MIGGeneratorReceiverHandles *receiverHandles, MIGGeneratorSample *sample,
              int encapsulationIndex, AddFailure *failure, REDAWorker *worker);

// MIGGenerator_addDataFragEx, likewise.
int addSampleFragments(MIGGenerator *generator, int32_t *outSize, const MIGRtpsGuid *readerGuid,
                       uint32_t writerObjectId, const MIGGeneratorReceiverHandles *receiverHandles,
                       MIGGeneratorSample *sample, int fragmentCount, int firstFragment,
                       int32_t *fragmentsAdded, int legacyFragFlags, int encapsulationIndex,
                       int session, AddFailure *failure, REDAWorker *worker);

} // namespace pavo::mig
#endif
