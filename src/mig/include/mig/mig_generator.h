/* mig/mig_generator.h: the message generator. It builds outgoing RTPS
 * messages submessage by submessage into a gather list on a per-worker
 * context, adds INFO_DST and INFO_TS only when the receiver state needs them,
 * flushes and retries once when a submessage does not fit, and at the flush
 * completes the header extension or CRC32 submessage, protects through the
 * security interceptor when asked and hands the gather list to the sender.
 *
 * A context belongs to its worker and is used without locks; a message is
 * begun, filled and finished on one thread. The generator record is shared:
 * its property is read at context creation and at every beginMessage, and the
 * corruption-test settings are relaxed atomics. Payloads and inline QoS enter
 * the gather list by reference and must stay valid until the message is
 * flushed. */
#ifndef mig_generator_h
#define mig_generator_h
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsAppAck.h"
#include "mig/mig_rtpsBitmap.h"
#include "netio/netio_sender.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct MOXNetioCapManager;
struct REDAObjectPerWorker;
struct REDAWorker;
struct REDAWorkerFactory;

#define MIG_GENERATOR_PROTECTION_BUFFER_SIZE 66048
#define MIG_GENERATOR_SUBMESSAGE_BUFFER_MAX 4

/* ---- the sender seam ---- */

/* The two sender operations the generator calls, as the network sender has
 * them (MOXNetioSender_send, MOXNetioSender_queryLeastCommonCapability): send
 * a gather list to a destination group or an array of destination handles
 * (1 or 0), and the smallest message size and gather-buffer count over every
 * route of the destinations (outputs start at 0x7FFFFFFF). The capture
 * request is all zero when capture does not apply. */
typedef int (*MIGGeneratorSendFunction)(struct MOXNetioSender *sender,
                                        struct MOXNetioSenderDestinationGroup *group,
                                        const struct REDAWeakReference *destinations,
                                        int destinationCount, const struct REDABuffer *buffers,
                                        int bufferCount, int32_t transportPriority,
                                        const struct MOXNetioSenderCaptureRequest *capture,
                                        struct REDAWorker *worker);
typedef int (*MIGGeneratorQueryCapabilityFunction)(struct MOXNetioSender *sender,
                                                   int32_t *messageSizeMax, int32_t *gatherCountMax,
                                                   struct MOXNetioSenderDestinationGroup *group,
                                                   const struct REDAWeakReference *destinations,
                                                   int destinationCount, struct REDAWorker *worker);
struct MIGGeneratorSenderInterface {
    MIGGeneratorSendFunction send;
    MIGGeneratorQueryCapabilityFunction queryLeastCommonCapability;
};

/* ---- security ---- */

/* A node of a receiver list: inline-list links, then the interceptor handle;
 * a node without handle is never linked. */
struct MIGInterceptorHandleNode {
    struct REDAInlineListNode node;
    void *handle;
};

/* One remote endpoint: the directed submessage-level and message-level nodes,
 * then the nodes for the lists of all receivers. Any may be NULL. */
struct MIGGeneratorReceiverHandles {
    struct MIGInterceptorHandleNode *directedEndpointNode;
    struct MIGInterceptorHandleNode *directedParticipantNode;
    struct MIGInterceptorHandleNode *allEndpointNode;
    struct MIGInterceptorHandleNode *allParticipantNode;
};

struct MIGMessageEncodeInterceptor;
/* (interceptor, output whose pointer is preset to free space and whose length
 * is that space, the plain buffers and their count, the local endpoint's
 * object id (0 for a whole message), its handle, the receiver list, the
 * pre-shared-key flag, worker). Non-zero on success; an output of length 0
 * for a submessage means it goes unprotected. */
typedef int (*MIGMessageInterceptorEncodeFunction)(struct MIGMessageEncodeInterceptor *self,
                                                   struct REDABuffer *output,
                                                   const struct REDABuffer *buffers,
                                                   int bufferCount, uint32_t endpointObjectId,
                                                   void *localEndpointHandle,
                                                   struct REDAInlineList *receivers,
                                                   int preSharedKey, struct REDAWorker *worker);
/* The encoding counterpart of MIGMessageInterceptor, laid out the same way. */
struct MIGMessageEncodeInterceptor {
    MIGMessageInterceptorEncodeFunction function;
    void *data;
};

/* One per local writer or reader; must not be in two messages at once. */
struct MIGGeneratorSecurityProperty {
    int32_t submessageProtected;
    int32_t rtpsProtected;
    int32_t rtpsPskProtected;
    int32_t taintData;
    void *localEndpointHandle;
    struct REDAInlineList allEndpointReceivers;
    struct REDAInlineList allParticipantReceivers;
    struct REDAInlineList directedEndpointReceivers;
    struct REDAInlineList directedParticipantReceivers;
};

/* ---- property and listener ---- */

#define MIG_GENERATOR_CHECKSUM_KIND_CRC32_SUBMESSAGE 1
#define MIG_GENERATOR_CHECKSUM_KIND_CRC32C 2
#define MIG_GENERATOR_CHECKSUM_KIND_64 3
#define MIG_GENERATOR_CHECKSUM_KIND_MD5 4

struct MIGGeneratorProperty {
    int32_t gatherSendBufferCountMax;
    int32_t scratchBufferSize;
    int32_t messageLengthHeaderExtension;
    int32_t timestampHeaderExtension;
    int32_t checksumEnabled;
    int32_t checksumKind;
    /* Seconds during which checksums are sent wrong; read and cleared by
     * every worker (relaxed atomic). */
    int32_t rtpsCorruptionDuration;
    int32_t submessageProtectionBuffers;
    int32_t messageProtectionBuffer;
    int32_t submessageProtectionOverhead;
    int32_t rtpsProtectionOverhead;
    int32_t rtpsPskProtectionOverhead;
    struct MIGMessageEncodeInterceptor *interceptor;
};

#define MIG_GENERATOR_PROPERTY_DEFAULT                                                             \
    { 128, 8192, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, NULL }

/* Every hook may be NULL; data is passed back first. guid is the own prefix
 * and the local endpoint's object id (0 for the message hooks). */
struct MIGGeneratorListener {
    void *data;
    void (*onBeforeSubmessageEncode)(void *data, struct REDABuffer *buffers, int bufferCount,
                                     uint32_t submessageId, const struct MIGRtpsGuid *guid);
    /* May change the buffers' lengths; the context takes them back. */
    void (*onSubmessage)(void *data, struct REDABuffer *buffers, int bufferCount,
                         uint32_t submessageId, const struct MIGRtpsGuid *guid);
    void (*onBeforeMessageEncode)(void *data, const struct REDABuffer *buffers, int bufferCount);
    void (*onBeforeSend)(void *data, const struct REDABuffer *buffers, int bufferCount,
                         const struct MIGRtpsGuid *guid);
    void (*onAfterSend)(void *data, const struct REDABuffer *buffers, int bufferCount,
                        const struct MIGRtpsGuid *guid);
};

/* ---- the generator ---- */

struct MIGGenerator {
    uint32_t guidPrefix[3];
    struct REDAWorkerFactory *workerFactory;
    struct REDAObjectPerWorker *contextPerWorker;
    struct MIGGeneratorProperty property;
    unsigned char header[20];
    unsigned char extHeader[20];
    struct MOXNetioSender *sender;
    struct MOXClock *clock;
    MOXNtpTime corruptionStart; /* relaxed atomic words */
    struct MIGGeneratorListener listener;
    struct MOXNetioCapManager *captureManager;
    struct MIGGeneratorSenderInterface senderInterface;
};

struct MIGGeneratorContextSecurityState {
    struct REDAInlineList *directedEndpointReceivers;
    struct REDAInlineList *directedParticipantReceivers;
};

#define MIG_GENERATOR_CAPABILITY_MEMO_DESTINATION_MAX 4

/* The network sender's last answer on the limits of an array of destinations,
 * good while the sender's route epoch stays the same; destinationCount 0 when
 * empty. */
struct MIGGeneratorCapabilityMemo {
    struct MOXNetioSender *sender;
    struct REDAWeakReference destinations[MIG_GENERATOR_CAPABILITY_MEMO_DESTINATION_MAX];
    int32_t destinationCount;
    uint32_t routeEpoch;
    int32_t messageSizeMax;
    int32_t gatherCountMax;
};

/* One per worker; see the generator's description for what each field holds. */
struct MIGGeneratorContext {
    uint32_t guidPrefix[3];
    struct MOXNetioSender *sender;
    struct REDABuffer *gatherBuffers;
    int32_t gatherCapacity;
    char *scratchBuffer;
    int32_t scratchSize;
    struct MOXNetioSenderDestinationGroup *destinationGroup;
    const struct REDAWeakReference *destinations;
    int32_t destinationCount;
    int32_t gatherCountMax;
    int32_t messageSizeMax;
    int32_t corruptChecksum;
    struct MOXClock *clock;
    int32_t headerExtension;
    int32_t checksum;
    uint8_t headerExtensionFlags;
    uint8_t checksumLength;
    uint16_t sourceVersion;
    uint16_t sourceVendorId;
    uint32_t sourcePrefix[3];
    uint32_t destinationPrefix[3];
    unsigned char unicastReplyAddress[16];
    uint32_t unicastReplyPort;
    unsigned char multicastReplyAddress[16];
    uint32_t multicastReplyPort;
    MOXNtpTime timestamp;
    int32_t timestampInEffect;
    int32_t littleEndian;
    int32_t swap;
    char *writePointer;
    int32_t messageSize;
    int32_t sizeEstimate;
    int32_t gatherIndex;
    int32_t transportPriority;
    struct MIGGeneratorSecurityProperty *securityProperty;
    struct MIGMessageEncodeInterceptor *interceptor;
    struct MIGGeneratorContextSecurityState securityState;
    int32_t undirected;
    struct REDABuffer protectedMessage;
    int32_t protectedBytesUsed;
    char *submessageProtectionBuffer;
    struct REDABuffer currentSubmessage[MIG_GENERATOR_SUBMESSAGE_BUFFER_MAX];
    int32_t submessageStartIndex;
    uint32_t currentEndpointId;
    struct REDABuffer *protectedList;
    int32_t protectedCount;
    int32_t submessageReserve;
    int32_t messageReserve;
    char *timestampField;
    uint8_t lengthFieldOffset;
    uint8_t checksumFieldOffset;
    struct MOXOsapiHashStream hashStream;
    unsigned char *tamperPointer;
    const struct MIGGeneratorListener *listener;
    uint32_t currentSubmessageId;
    struct MOXNetioCapManager *captureManager;
    /* Where the current submessage starts, when it is being watched. */
    char *submessageStart;
    struct MIGGeneratorSenderInterface senderInterface;
    struct MIGGenerator *generator;
    struct MIGGeneratorCapabilityMemo capabilityMemo;
    /* The last message joined a writer's held message or was finished, and
     * nothing began since: the context stands as its begin left it (see
     * MIGGenerator_beginMessage and HeldMessage_beginMessage). */
    int32_t joinedLast;
};

/* ---- samples ---- */

/* A payload for one encapsulation. */
struct MIGGeneratorSerializedData {
    int32_t encapsulationId;
    struct REDABuffer buffer;
    int32_t word;
};

/* The bytes a writer's caller attaches to each session sample of one write,
 * for the writer services; zero outside that write. */
#define MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE 48

struct MIGGeneratorSample {
    struct REDASequenceNumber sn;
    struct REDASequenceNumber virtualSn;
    unsigned char virtualWriterGuid[16];
    struct MIGRtpsKeyHash keyHash;
    MOXNtpTime sourceTimestamp;
    struct MIGRtpsGuid directedReaderGuid;
    int64_t jobDeadline;
    int32_t jobPriority;
    uint8_t flags;
    MIGRtpsStatusInfo statusInfo;
    /* Indexed by encapsulation; borrowed. */
    struct MIGGeneratorSerializedData *serializedData;
    int32_t clearedWord;
    struct REDABuffer receivedData;
    struct REDABuffer inlineQos;
    void *inlineQosStream;
    void *inlineQosPool;
    int32_t hasSourceTimestamp;
    uint16_t extraFlags;
    int32_t inlineQosLength;
    MOXNtpTime sourceTimestampCopy;
    uint32_t batchSampleCount;
    uint32_t offsetToLastSampleSn;
    struct REDABuffer sampleInfo;
    struct REDABuffer *sampleInfoList; /* indexed by encapsulation */
    struct REDAInlineList destinationList;
    int32_t reassembled;
    uint32_t fragmentSize;
    struct MIGRtpsGuid sourceGuid;
    struct MIGRtpsGuid destinationGuid;
    void *interpreterContext;
    /* The inline QoS length of the writer history's own parameters, without
     * their sentinel: a writer service's parameters go after it. */
    int32_t inlineQosBaseLength;
    unsigned char extraData[MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE];
};

/* Fills a sample; every pointer but sample and sn may be NULL. 0 (logged)
 * when receivedData is given without a buffer. */
PAVO_EXPORT int
MIGGeneratorSample_set(struct MIGGeneratorSample *sample, const struct REDASequenceNumber *sn,
                       const unsigned char *virtualWriterGuid,
                       const struct REDASequenceNumber *virtualSn, uint32_t offsetToLastSampleSn,
                       const struct MIGRtpsKeyHash *keyHash, const MOXNtpTime *sourceTimestamp,
                       const struct MIGRtpsGuid *directedReaderGuid, uint8_t flags,
                       uint16_t extraFlags, void *ignored, const struct REDABuffer *receivedData,
                       const struct REDABuffer *inlineQos, const struct REDABuffer *sampleInfo,
                       struct MIGGeneratorSerializedData *serializedData);

PAVO_EXPORT void MIGGeneratorSecurityProperty_assertRemoteEndpoint(
    struct MIGGeneratorSecurityProperty *property,
    const struct MIGGeneratorReceiverHandles *handles);
PAVO_EXPORT void MIGGeneratorSecurityProperty_removeRemoteEndpoint(
    struct MIGGeneratorSecurityProperty *property,
    const struct MIGGeneratorReceiverHandles *handles);

/* ---- generator object ---- */

/* NULL on failure (logged). property NULL: MIG_GENERATOR_PROPERTY_DEFAULT.
 * Sends through sender with MOXNetioSender_send. */
PAVO_EXPORT struct MIGGenerator *MIGGenerator_new(const uint32_t *guidPrefix,
                                                  struct MOXNetioSender *sender,
                                                  const struct MIGGeneratorProperty *property,
                                                  struct MOXClock *clock,
                                                  struct MOXNetioCapManager *captureManager,
                                                  struct REDAWorkerFactory *workerFactory);
/* The same with other sender operations (a test transport, a relay); sender
 * is handed back to them. */
PAVO_EXPORT struct MIGGenerator *
MIGGenerator_newEx(const uint32_t *guidPrefix, struct MOXNetioSender *sender,
                   const struct MIGGeneratorSenderInterface *senderInterface,
                   const struct MIGGeneratorProperty *property, struct MOXClock *clock,
                   struct MOXNetioCapManager *captureManager,
                   struct REDAWorkerFactory *workerFactory);
PAVO_EXPORT void MIGGenerator_delete(struct MIGGenerator *generator, struct REDAWorker *worker);
PAVO_EXPORT void MIGGenerator_getGuidPrefix(const struct MIGGenerator *generator, uint32_t *prefix);
PAVO_EXPORT void MIGGenerator_getProperty(const struct MIGGenerator *generator,
                                          struct MIGGeneratorProperty *property);
PAVO_EXPORT void MIGGenerator_setProperty(struct MIGGenerator *generator,
                                          const struct MIGGeneratorProperty *property);
PAVO_EXPORT void MIGGenerator_setListener(struct MIGGenerator *generator,
                                          const struct MIGGeneratorListener *listener);
/* The per-worker constructor and destructor; not called directly. */
PAVO_EXPORT void *MIGGenerator_createContext(void *generator, struct REDAWorker *worker);
PAVO_EXPORT void MIGGenerator_destroyContext(void *context, void *ignored,
                                             struct REDAWorker *worker);

/* ---- messages ---- */

/* byteOrder -1 default (little-endian), 1 little-endian, 0 big-endian. With a
 * group, destinations is NULL and the group's sender is used. */
PAVO_EXPORT int MIGGenerator_beginMessage(struct MIGGenerator *generator, int byteOrder,
                                          struct MOXNetioSenderDestinationGroup *destinationGroup,
                                          const struct REDAWeakReference *destinations,
                                          int destinationCount, int transportPriority,
                                          struct MIGGeneratorSecurityProperty *securityProperty,
                                          struct REDAWorker *worker);
PAVO_EXPORT int MIGGenerator_finishMessage(struct MIGGenerator *generator,
                                           struct REDAWorker *worker);
/* The same with the "RTPX" header. */
PAVO_EXPORT int MIGGenerator_finishExtMessage(struct MIGGenerator *generator,
                                              struct REDAWorker *worker);

/* Add front ends: INFO_DST (and INFO_TS for data) when needed, then the
 * submessage; a full message is flushed and the add retried once. */
PAVO_EXPORT int MIGGenerator_addData(struct MIGGenerator *generator, int32_t *outSize,
                                     const struct MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                                     const struct MIGGeneratorReceiverHandles *receiverHandles,
                                     struct MIGGeneratorSample *sample, int encapsulationIndex,
                                     struct REDAWorker *worker);
PAVO_EXPORT int MIGGenerator_addDataSession(
    struct MIGGenerator *generator, int32_t *outSize, const struct MIGRtpsGuid *readerGuid,
    uint32_t writerObjectId, const struct MIGGeneratorReceiverHandles *receiverHandles,
    struct MIGGeneratorSample *sample, int encapsulationIndex, struct REDAWorker *worker);
PAVO_EXPORT int MIGGenerator_addDataBatch(struct MIGGenerator *generator, int32_t *outSize,
                                          const struct MIGRtpsGuid *readerGuid,
                                          uint32_t writerObjectId,
                                          const struct MIGGeneratorReceiverHandles *receiverHandles,
                                          struct MIGGeneratorSample *sample, int encapsulationIndex,
                                          struct REDAWorker *worker);
PAVO_EXPORT int
MIGGenerator_addDataFragEx(struct MIGGenerator *generator, int32_t *outSize,
                           const struct MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                           const struct MIGGeneratorReceiverHandles *receiverHandles,
                           struct MIGGeneratorSample *sample, int fragmentCount, int firstFragment,
                           int32_t *fragmentsAdded, int legacyFragFlags, int encapsulationIndex,
                           int session, struct REDAWorker *worker);
PAVO_EXPORT int MIGGenerator_addGap(struct MIGGenerator *generator, int32_t *outSize,
                                    unsigned char flags, const struct MIGRtpsGuid *readerGuid,
                                    uint32_t writerObjectId,
                                    const struct MIGGeneratorReceiverHandles *receiverHandles,
                                    const struct REDASequenceNumber *gapStart,
                                    const struct MIGRtpsBitmap *gapList, struct REDAWorker *worker);
/* kind 1 HEARTBEAT, 2 HEARTBEAT_BATCH, 3 HEARTBEAT_SESSION. */
PAVO_EXPORT int MIGGenerator_addHeartbeat(
    struct MIGGenerator *generator, unsigned char flags, const struct MIGRtpsGuid *readerGuid,
    uint32_t writerObjectId, const struct MIGGeneratorReceiverHandles *receiverHandles,
    const struct REDASequenceNumber *firstSn, const struct REDASequenceNumber *lastSn,
    const struct REDASequenceNumber *thirdSn, const struct REDASequenceNumber *fourthSn,
    uint32_t count, int kind, struct REDAWorker *worker);
PAVO_EXPORT int MIGGenerator_addHeartbeatVirtual(
    struct MIGGenerator *generator, unsigned char flags, const struct MIGRtpsGuid *readerGuid,
    uint32_t writerObjectId, const struct MIGGeneratorReceiverHandles *receiverHandles,
    struct MIGRtpsWriterInfoList *writerInfoList, uint32_t count, struct REDAWorker *worker);
/* kind 1 ACKNACK, 2 ACK_BATCH, 3 ACK_SESSION. */
PAVO_EXPORT int MIGGenerator_addAck(struct MIGGenerator *generator, int32_t *outSize,
                                    unsigned char flags, uint32_t readerObjectId,
                                    const struct MIGRtpsGuid *writerGuid,
                                    const struct MIGGeneratorReceiverHandles *receiverHandles,
                                    const struct MIGRtpsBitmap *readerSnState, uint32_t count,
                                    int kind, struct REDAWorker *worker);
/* outSize is required. */
PAVO_EXPORT int MIGGenerator_addNackFrag(struct MIGGenerator *generator, int32_t *outSize,
                                         unsigned char flags, uint32_t readerObjectId,
                                         const struct MIGRtpsGuid *writerGuid,
                                         const struct MIGGeneratorReceiverHandles *receiverHandles,
                                         const struct REDASequenceNumber *writerSn,
                                         const struct MIGRtpsBitmap *fragmentNumberState,
                                         uint32_t count, struct REDAWorker *worker);
PAVO_EXPORT int MIGGenerator_addAppAck(struct MIGGenerator *generator, unsigned char flags,
                                       uint32_t readerObjectId,
                                       const struct MIGRtpsGuid *writerGuid,
                                       const struct MIGGeneratorReceiverHandles *receiverHandles,
                                       struct MIGRtpsAppAck *appAck, struct REDAWorker *worker);
PAVO_EXPORT int
MIGGenerator_addAppAckConf(struct MIGGenerator *generator, unsigned char flags,
                           const struct MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                           const struct MIGGeneratorReceiverHandles *receiverHandles,
                           struct MIGRtpsAppAck *appAck, struct REDAWorker *worker);
PAVO_EXPORT int MIGGenerator_addInfoDestination(struct MIGGenerator *generator, unsigned char flags,
                                                const uint32_t *guidPrefix,
                                                struct REDAWorker *worker);

/* ---- context encoders ---- */

/* failureKind: 2 no room (the front end flushes and retries), 3 a flush after
 * an oversize submessage failed; other failures leave it alone. afterFlush
 * only decides whether a no-room failure is logged. */
PAVO_EXPORT int MIGGeneratorContext_addInfoDestination(
    struct MIGGeneratorContext *context, int32_t *outSize, int *failureKind, unsigned char flags,
    const uint32_t *guidPrefix, const struct MIGGeneratorReceiverHandles *receiverHandles,
    int afterFlush, struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_needInfoTimestamp(const struct MIGGeneratorContext *context,
                                                      unsigned char flags, const MOXNtpTime *time);
PAVO_EXPORT int MIGGeneratorContext_addInfoTimestamp(struct MIGGeneratorContext *context,
                                                     int32_t *outSize, int *failureKind,
                                                     unsigned char flags, const MOXNtpTime *time,
                                                     int afterFlush, struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addInfoSource(struct MIGGeneratorContext *context,
                                                  int *failureKind, unsigned char flags,
                                                  const unsigned char *address, uint16_t version,
                                                  uint16_t vendorId, const uint32_t *guidPrefix,
                                                  int afterFlush, struct REDAWorker *worker);
PAVO_EXPORT int
MIGGeneratorContext_addInfoReply(struct MIGGeneratorContext *context, int *failureKind,
                                 unsigned char flags, const unsigned char *unicastAddress,
                                 uint32_t unicastPort, const unsigned char *multicastAddress,
                                 uint32_t multicastPort, int afterFlush, struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addAck(struct MIGGeneratorContext *context, int32_t *outSize,
                                           int *failureKind, unsigned char flags,
                                           uint32_t readerObjectId, uint32_t writerObjectId,
                                           const struct MIGRtpsBitmap *readerSnState,
                                           uint32_t count, int kind, int afterFlush,
                                           struct REDAWorker *worker);
PAVO_EXPORT int
MIGGeneratorContext_addNackFrag(struct MIGGeneratorContext *context, int *failureKind,
                                int32_t *outSize, unsigned char flags, uint32_t readerObjectId,
                                uint32_t writerObjectId, const struct REDASequenceNumber *writerSn,
                                const struct MIGRtpsBitmap *fragmentNumberState, uint32_t count,
                                int afterFlush, struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addGap(struct MIGGeneratorContext *context, int32_t *outSize,
                                           int *failureKind, unsigned char flags,
                                           uint32_t readerObjectId, uint32_t writerObjectId,
                                           const struct REDASequenceNumber *gapStart,
                                           const struct MIGRtpsBitmap *gapList, int afterFlush,
                                           struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addGapWithDestination(
    struct MIGGeneratorContext *context, int *failureKind, unsigned char flags,
    const uint32_t *guidPrefix, uint32_t readerObjectId, uint32_t writerObjectId,
    const struct REDASequenceNumber *gapStart, const struct MIGRtpsBitmap *gapList, int afterFlush,
    struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addHeartbeat(
    struct MIGGeneratorContext *context, int *failureKind, unsigned char flags,
    uint32_t readerObjectId, uint32_t writerObjectId, const struct REDASequenceNumber *firstSn,
    const struct REDASequenceNumber *lastSn, const struct REDASequenceNumber *thirdSn,
    const struct REDASequenceNumber *fourthSn, uint32_t count, int kind, int afterFlush,
    struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addHeartbeatVirtual(
    struct MIGGeneratorContext *context, int *failureKind, unsigned char flags,
    uint32_t readerObjectId, uint32_t writerObjectId, struct MIGRtpsWriterInfoList *writerInfoList,
    uint32_t count, int afterFlush, struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addAppAck(struct MIGGeneratorContext *context, int32_t *outSize,
                                              int *failureKind, unsigned char flags,
                                              uint32_t readerObjectId, uint32_t writerObjectId,
                                              struct MIGRtpsAppAck *appAck, int afterFlush,
                                              struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addAppAckConf(struct MIGGeneratorContext *context,
                                                  int32_t *outSize, int *failureKind,
                                                  unsigned char flags, uint32_t readerObjectId,
                                                  uint32_t writerObjectId,
                                                  struct MIGRtpsAppAck *appAck, int afterFlush,
                                                  struct REDAWorker *worker);
/* Writes the set at writePointer and counts it in messageSize. */
PAVO_EXPORT void MIGGeneratorContext_serializeBitmap(struct MIGGeneratorContext *context,
                                                     const struct MIGRtpsBitmap *bitmap);
PAVO_EXPORT int
MIGGeneratorContext_processCurrSubmessageBuffers(struct MIGGeneratorContext *context,
                                                 int *failureKind, const char *callerName,
                                                 int isFinal, struct REDAWorker *worker);
PAVO_EXPORT void MIGGeneratorContextSecurityState_removeDirectedInterceptorHandles(
    struct MIGGeneratorContextSecurityState *securityState,
    const struct MIGGeneratorSecurityProperty *securityProperty);

PAVO_EXPORT int MIGGeneratorContext_addData(struct MIGGeneratorContext *context, int32_t *outSize,
                                            int *failureKind, uint32_t readerObjectId,
                                            uint32_t writerObjectId,
                                            struct MIGGeneratorSample *sample,
                                            int encapsulationIndex, int afterFlush,
                                            struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addDataSession(struct MIGGeneratorContext *context,
                                                   int32_t *outSize, int *failureKind,
                                                   uint32_t readerObjectId, uint32_t writerObjectId,
                                                   struct MIGGeneratorSample *sample,
                                                   int encapsulationIndex, int afterFlush,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addDataBatch(struct MIGGeneratorContext *context,
                                                 int32_t *outSize, int *failureKind,
                                                 uint32_t readerObjectId, uint32_t writerObjectId,
                                                 struct MIGGeneratorSample *sample,
                                                 int encapsulationIndex, int afterFlush,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_addDataFragEx(
    struct MIGGeneratorContext *context, int32_t *outSize, uint32_t readerObjectId,
    uint32_t writerObjectId, struct MIGGeneratorSample *sample, int fragmentCount,
    int firstFragment, int *failureKind, int32_t *fragmentsAdded, int legacyFragFlags,
    int encapsulationIndex, int session, int afterFlush, struct REDAWorker *worker);

/* ---- flush ---- */

/* 1 when the message was sent or empty; the context is reset in every case. */
PAVO_EXPORT int MIGGeneratorContext_flush(struct MIGGeneratorContext *context,
                                          struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_beginHeaderExtension(struct MIGGeneratorContext *context,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int MIGGeneratorContext_finishHeaderExtension(struct MIGGeneratorContext *context,
                                                          const struct REDABuffer *buffers,
                                                          int bufferCount, int32_t messageLength);
PAVO_EXPORT void MIGGeneratorContext_addCrc(struct MIGGeneratorContext *context);
PAVO_EXPORT void
MIGGeneratorContext_moveTaintPointFromSecurePrefixToData(struct MIGGeneratorContext *context);

/* ---- per-worker statistics ---- */

struct MIGGeneratorWorkerStat {
    MOXNtpTime beginTime;
    MOXNtpTime finishTime;
};

/* The registered kind, NULL until MIGGeneratorWorkerStat_init. */
PAVO_EXPORT extern struct REDAObjectPerWorker *MIG_GENERATOR_STAT_PER_WORKER;
PAVO_EXPORT int MIGGeneratorWorkerStat_init(struct REDAWorkerFactory *workerFactory);
PAVO_EXPORT void MIGGeneratorWorkerStat_finalize(struct REDAWorkerFactory *workerFactory,
                                                 struct REDAWorker *worker);
PAVO_EXPORT void *MIGGeneratorWorkerStat_new(void *param, struct REDAWorker *worker);
PAVO_EXPORT void MIGGeneratorWorkerStat_delete(void *stat, void *param, struct REDAWorker *worker);
/* "{%08llx,%08X}->{%08llx,%08X}\n"; buffer->length is the room on entry
 * (at least 66) and the bytes written on return. */
PAVO_EXPORT char *MIGGeneratorWorkerStat_toString(const struct MIGGeneratorWorkerStat *stat,
                                                  struct REDABuffer *buffer);

PAVO_END_C_DECLS
#endif
