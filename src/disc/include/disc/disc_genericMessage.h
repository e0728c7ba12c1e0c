/* disc/disc_genericMessage.h: the participant generic message as the layer
 * above the security channel holds it (handshake, crypto-token, key-revision
 * and credential messages), its encoding, and the built-in channel forwarder
 * that lends such messages to the security channel and turns them into the
 * pub/sub service's form and back.
 *
 * A message's data holders own every byte they point to: each is carved from
 * one buffer of DISCBuiltin_createDataHolderBuffer (a received message's are
 * carved by the decoder). A message given back is wiped, its holders' bytes
 * first, before anything returns to a pool: the holders carry key material. */
#ifndef disc_genericMessage_h
#define disc_genericMessage_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_psService.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct PRESParticipantGenericMessage;
struct REDAFastBufferPool;

/* The longest message class id, with its NUL, and the most data holders a
 * message carries. */
#define DISC_GENERIC_MESSAGE_CLASS_ID_MAX 64
#define DISC_GENERIC_MESSAGE_DATA_MAX 4

/* The type name the security channel's topic carries. */
#define DISC_GENERIC_MESSAGE_TYPE_NAME "ParticipantGenericMessage"

/* The message in the order of its encoding: the message identity (the
 * writer's GUID and the message's number), the related identity, the
 * addressed participant and endpoint, the sending endpoint, the class id and
 * the data holders. */
struct DISCParticipantGenericMessage {
    struct MIGRtpsGuid sourceGuid;
    struct REDASequenceNumber sequenceNumber;
    struct MIGRtpsGuid relatedSourceGuid;
    struct REDASequenceNumber relatedSequenceNumber;
    struct MIGRtpsGuid destinationParticipantGuid;
    struct MIGRtpsGuid destinationEndpointGuid;
    struct MIGRtpsGuid sourceEndpointGuid;
    char messageClassId[DISC_GENERIC_MESSAGE_CLASS_ID_MAX];
    uint32_t dataCount;
    struct PRESDataHolder data[DISC_GENERIC_MESSAGE_DATA_MAX];
};

/* The body (no encapsulation header) in the stream's byte order; 0 when it
 * does not fit or a holder cannot be written. */
PAVO_EXPORT int
DISCParticipantGenericMessage_serialize(struct MOXCdrStream *stream,
                                        const struct DISCParticipantGenericMessage *message);
/* Exact size of the body from offset 0. */
PAVO_EXPORT uint32_t DISCParticipantGenericMessage_getSerializedSize(
    const struct DISCParticipantGenericMessage *message);
/* Reads a received body into an empty message, its holders' buffers from
 * pool (the heap for larger ones). A class id longer than the record's,
 * more holders than it has room for, or a truncated or inconsistent body is
 * refused: 0, and the message is left empty (nothing held). */
PAVO_EXPORT int
DISCParticipantGenericMessage_deserialize(struct DISCParticipantGenericMessage *message,
                                          struct REDAFastBufferPool *pool,
                                          struct MOXCdrStream *stream);
/* Wipes the holders' bytes, gives their buffers back and leaves the whole
 * record zeroed. */
PAVO_EXPORT void
DISCParticipantGenericMessage_finalize(struct DISCParticipantGenericMessage *message,
                                       struct REDAFastBufferPool *pool);
/* The service's form of a message: identities, destinations, the class
 * given, and messageData pointing at the message itself. */
PAVO_EXPORT void
DISCParticipantGenericMessage_toPres(struct PRESParticipantGenericMessage *out, int32_t classId,
                                     const struct DISCParticipantGenericMessage *message);

/* The largest body the type writes; a larger message is refused. */
#define DISC_GENERIC_MESSAGE_SERIALIZED_MAX 16384

struct PRESTypePlugin;
/* The unkeyed type plugin of DISC_GENERIC_MESSAGE_TYPE_NAME (process-wide,
 * made once, under the global lock when takeGlobalLock is nonzero); NULL
 * on failure. A received sample's holders are on the heap, wiped and freed
 * when the sample is read into again or destroyed. */
PAVO_EXPORT struct PRESTypePlugin **
DISCParticipantGenericMessageTypePlugin_assert(int takeGlobalLock);

struct PRESLocalEndpoint;
struct PRESParticipantChannelReaderListener;
struct REDAWorker;
/* The data-available listener of the security message readers: takes every
 * message and hands those of a known class to the participant of the
 * listener record (PRESParticipant_dispatchBuiltinChannelSample, inside the
 * participant's exclusive area). */
PAVO_EXPORT void DISCParticipantGenericMessageReader_onDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker);
/* The listener record for PRESSecurityMessageChannel_new. */
PAVO_EXPORT struct PRESParticipantChannelReaderListener
DISCParticipantGenericMessageReader_listener(struct PRESParticipant *participant);

/* The built-in channel forwarder of "[ParticipantGenericMessage]": its
 * record first (install &forwarder in the pub/sub service property's
 * builtinChannelForwarder), then the pool of message samples. Holders come
 * from the security channel's data-holder pool. A sample of a message class
 * created with a user argument (a received message of this type) is a copy
 * of that message, its holders from the heap. Other type names are refused
 * (NULL or 0) and logged. */
struct DISCGenericMessageForwarder {
    struct PRESPsServiceBuiltinChannelForwarder forwarder;
    struct REDAFastBufferPool *samplePool;
};
/* NULL on failure (logged). */
PAVO_EXPORT struct DISCGenericMessageForwarder *DISCGenericMessageForwarder_new(void);
/* Every lent sample must be back. */
PAVO_EXPORT void DISCGenericMessageForwarder_delete(struct DISCGenericMessageForwarder *me);

PAVO_END_C_DECLS
#endif
