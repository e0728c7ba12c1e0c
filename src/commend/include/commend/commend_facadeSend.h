/* commend/commend_facadeSend.h: what the services share on the send side of
 * the facade: an ACKNACK or an APP_ACK sent as a message of its own, and the
 * decision whether a sample goes out as DATA or DATA_FRAG, with how many
 * bytes each fragment carries. */
#ifndef commend_facadeSend_h
#define commend_facadeSend_h
#include "commend/commend_facade.h"
#include "commend/commend_localEndpoint.h"
#include "mig/mig_generator.h"
PAVO_BEGIN_C_DECLS

struct MIGRtpsBitmap;
struct MIGRtpsAppAck;

/* The leading part of every writer service's writer read-write area. */
struct COMMENDLocalWriterRW {
    int32_t batching;
    int32_t sessions;
    struct MIGGeneratorSecurityProperty securityProperty;
};

/* The leading part of a writer-history sample as the writer services see
 * it, with the two sizes canSampleBeSent computes once per sample (0 until
 * then). */
struct COMMENDWriterSample {
    struct MIGGeneratorSample sample;
    uint32_t protocolOverhead;
    uint32_t fragmentDataSize;
};

/* One ACKNACK (or NACK_FRAG, by kind) in a message of its own to the
 * destinations; *size (may be NULL) gets the submessage's size. 0 when there
 * is no destination (a warning) or the generator fails. */
PAVO_EXPORT int COMMENDFacade_sendAck(
    struct COMMENDFacade *facade, int32_t *size, const struct REDAWeakReference *destinations,
    int destinationCount, int transportPriority, int flags, uint32_t readerObjectId,
    const struct MIGRtpsGuid *writerGuid, const struct MIGGeneratorReceiverHandles *receiverHandles,
    const struct MIGRtpsBitmap *readerSnState, uint32_t count, int kind,
    struct MIGGeneratorSecurityProperty *securityProperty, struct REDAWorker *worker);
/* One APP_ACK in a message of its own; no destination is nothing to do (1). */
PAVO_EXPORT int COMMENDFacade_sendAppAck(
    struct COMMENDFacade *facade, const struct REDAWeakReference *destinations,
    int destinationCount, int transportPriority, int flags, uint32_t readerObjectId,
    const struct MIGRtpsGuid *writerGuid, const struct MIGGeneratorReceiverHandles *receiverHandles,
    struct MIGRtpsAppAck *appAck, struct MIGGeneratorSecurityProperty *securityProperty,
    struct REDAWorker *worker);
/* 1 with *fragment 0 (DATA) or 1 (DATA_FRAG, sample->fragmentDataSize set)
 * when the sample's encapsulation can go to a destination of that maximum
 * message size; 0 (logged) when it cannot. The sample's two sizes are kept
 * across calls, whatever the destination. */
PAVO_EXPORT int COMMENDFacade_canSampleBeSent(struct COMMENDFacade *facade, int *fragment,
                                              struct COMMENDWriterSample *sample,
                                              int encapsulationIndex,
                                              const struct COMMENDLocalWriterRO *writerRO,
                                              const struct COMMENDLocalWriterRW *writerRW,
                                              uint32_t destinationSize, int reliable,
                                              struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
