/* pres/pres_securityChannel.h: the participant's security channel, the
 * sender of participant generic messages (handshakes, crypto, key-revision
 * and credential tokens). It binds to the stateless and the secure volatile
 * message writers the layer above created, picks one of them and the
 * addressed remote reader by the message class, numbers the messages with
 * its own counters and lends message samples through the pub/sub service's
 * built-in channel forwarder. Samples a caller gives back later can be
 * tracked so that deleting the channel loses none. */
#ifndef pres_securityChannel_h
#define pres_securityChannel_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_participant.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAFastBufferPool;
struct MOXOsapiSemaphore;
struct PRESPsServiceBuiltinChannelForwarder;

/* Message classes the writer history driver uses (the participant's full
 * list is in pres_participantSecurity.h). */
#define PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS 4
#define PRES_SECURITY_CHANNEL_CLASS_LATE_JOINER_KEY_REVISION_TOKENS 8

/* The writers and remote readers the classes travel on. */
#define PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID 0x000201C3u
#define PRES_SECURITY_CHANNEL_STATELESS_READER_ID 0x000201C4u
#define PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID 0xFF0202C3u
#define PRES_SECURITY_CHANNEL_VOLATILE_READER_ID 0xFF0202C4u

/* The type name every forwarder call carries. */
PAVO_EXPORT extern const char *const PRES_SECURITY_CHANNEL_TYPE_NAME;

/* Where a message goes: the caller fills the remote participant's prefix;
 * the channel writes the addressed reader's entity id. */
struct PRESSecurityChannelWriteParams {
    struct MIGRtpsGuid destination;
    struct PRESProductVersion destinationProductVersion;
};

/* The creation property: the first 16 bytes belong to the layer above;
 * dataHolderPool is the pool of data holders the message samples use. */
struct PRESSecurityChannelProperty {
    void *reserved[2];
    struct REDAFastBufferPool *dataHolderPool;
    /* The area of the writers' group, or NULL. The participant writes and
     * asserts endpoints from inside its own area, which ranks above the
     * service's and the groups': it enters this one first. */
    struct REDAExclusiveArea *writerGroupEA;
};

/* A message identity: the writer's GUID and the message's number. */
struct PRESSecurityChannelMessageIdentity {
    struct MIGRtpsGuid guid;
    struct REDASequenceNumber sequenceNumber;
};

/* What metadata generation hands the forwarder with a sample. */
struct PRESSecurityChannelSampleMetaData {
    struct PRESSecurityChannelMessageIdentity identity;
    struct PRESSecurityChannelMessageIdentity relatedIdentity;
};

/* The creation record CreateSample receives. */
struct PRESSecurityChannelSampleCreation {
    struct PRESSecurityChannel *channel;
    void *userArgument;
};

/* A tracked sample. */
struct PRESSecurityChannelSampleNode {
    struct REDAInlineListNode node;
    void *sample;
    int32_t classId;
};

/* The counters are 64-bit values (high word in the upper half), advanced
 * atomically; the tracked list and its pool are under trackedSampleMutex. */
struct PRESSecurityChannel {
    struct PRESSecurityChannelProperty property;
    struct PRESParticipant *participant;
    struct PRESPsServiceBuiltinChannelForwarder *forwarder;
    uint64_t statelessSequenceNumber;
    uint64_t volatileSequenceNumber;
    void *statelessWriter;
    void *volatileWriter;
    struct MOXOsapiSemaphore *trackedSampleMutex;
    struct REDAFastBufferPool *trackedSampleNodePool;
    struct REDAInlineList trackedSamples;
};

/* NULL on failure (logged). */
PAVO_EXPORT struct PRESSecurityChannel *
PRESSecurityChannel_new(struct PRESParticipant *participant,
                        const struct PRESSecurityChannelProperty *property,
                        struct REDAWorker *worker);
/* Binds the two writers and registers the channel in the participant. */
PAVO_EXPORT int PRESSecurityChannel_enable(struct PRESSecurityChannel *channel,
                                           struct REDAWorker *worker);
/* Gives back every tracked sample and the participant's key-revision and
 * credential samples; NULL is ignored. */
PAVO_EXPORT void PRESSecurityChannel_delete(struct PRESSecurityChannel *channel,
                                            struct REDAWorker *worker);
/* A sample of the class, or NULL (a NULL channel has none). */
PAVO_EXPORT void *PRESSecurityChannel_getSample(void *channel, int32_t classId, void *userArgument,
                                                struct REDAWorker *worker);
/* Gives a sample of getSample back: 1, or 0 for a NULL channel or sample. */
PAVO_EXPORT int PRESSecurityChannel_returnSample(void *channel, void *sample, int32_t classId,
                                                 struct REDAWorker *worker);
PAVO_EXPORT void *PRESSecurityChannel_getTrackedSample(struct PRESSecurityChannel *channel,
                                                       int32_t classId, void *userArgument,
                                                       struct REDAWorker *worker);
PAVO_EXPORT int PRESSecurityChannel_returnTrackedSample(struct PRESSecurityChannel *channel,
                                                        void *sample, int32_t classId,
                                                        struct REDAWorker *worker);
/* Numbers the sample for classes 1 to 6; related may be NULL. */
PAVO_EXPORT int PRESSecurityChannel_generateSampleMetaData(
    struct PRESSecurityChannel *channel, int32_t classId, void *sample,
    const struct PRESSecurityChannelMessageIdentity *related, struct REDAWorker *worker);
PAVO_EXPORT struct REDAFastBufferPool *PRESSecurityChannel_getDataHolderPool(void *channel);
/* Writes the sample to the remote reader of its class; sn (may be NULL)
 * receives the sequence number the write gave it. */
PAVO_EXPORT int PRESSecurityChannel_write(void *channel, struct REDASequenceNumber *sn,
                                          int32_t classId,
                                          struct PRESSecurityChannelWriteParams *params,
                                          void *sample, struct REDAWorker *worker);
/* Gives back the participant's latest and late-joiner key-revision
 * samples; 1, or 0 when one could not be returned. */
PAVO_EXPORT int PRESSecurityChannel_returnKeyRevisionTokens(struct PRESSecurityChannel *channel,
                                                            struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
