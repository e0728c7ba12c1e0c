// Helpers of the discovery data type plugins over their parameter lists:
// the tail every parameter callback shares once the form's own readers had
// the id, the GUID key hash, the encapsulation header, the pools and RTPS
// context a form creates at attach and its process-wide plugin record.
#ifndef disc_internal_builtinParameters_hpp
#define disc_internal_builtinParameters_hpp
#include <cstdint>

#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"

struct PRESRtpsContext;
struct PRESTypePlugin;
struct PRESTypePluginAttributeList;
struct PRESTypePluginDefaultParticipantData;
struct REDAFastBufferPool;
struct REDAFastBufferPoolGrowthProperty;

namespace pavo::disc {

// What a parameter callback returns after its readers: a handled id is
// logged when its value failed (*ok cleared); an unknown id is skipped.
// An unknown must-understand id fails the sample when violation is null,
// otherwise sets *violation to 1 and the sample goes on. received is the id
// as the walker gave it.
int finishParameterValue(bool handled, int *ok, int mustUnderstand, uint32_t received,
                         int32_t *violation);

// The 16-byte key hash of a GUID, each word most significant byte first.
void writeGuidKeyHash(const MIGRtpsGuid &guid, MIGRtpsKeyHash *keyHash);

// Sets the stream's byte order (MOX_CDR_BIG_ENDIAN or MOX_CDR_LITTLE_ENDIAN).
void setStreamOrder(MOXCdrStream *stream, unsigned char endian);

// The 2-octet encapsulation id (high byte first) past its two option
// octets; -1 when fewer than 4 bytes remain (nothing consumed).
int32_t readEncapsulationId(MOXCdrStream *stream);

// A buffer pool of size-byte buffers; NULL with "!create" and failure
// logged.
REDAFastBufferPool *newBufferPool(int size, int alignment,
                                  const REDAFastBufferPoolGrowthProperty &growth,
                                  const char *typeName, const char *failure);

// The RTPS context of an endpoint: the GUID prefix of the participant that
// participantData names (zero without one) and the endpoint's attributes;
// NULL as DISCBuiltin_createRtpsContext.
PRESRtpsContext *newRtpsContext(const PRESTypePluginDefaultParticipantData *participantData,
                                const PRESTypePluginAttributeList *attributes);

// A form's process-wide plugin record: made once by create (which logs its
// own failure) and fill when the slot is empty, under the platform's global
// lock when takeLock is set. The slot, or NULL when the lock could not be
// taken; the slot stays empty when create failed.
PRESTypePlugin **assertPluginSlot(PRESTypePlugin *&slot, PRESTypePlugin *(*create)(),
                                  void (*fill)(PRESTypePlugin *), int takeLock);

} // namespace pavo::disc

#endif
