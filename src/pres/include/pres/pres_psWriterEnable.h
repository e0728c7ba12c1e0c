/* The local writer's enable inputs: the properties read into the writer
 * record, the history driver's property and the effective batch settings. */
#ifndef pres_psWriterEnable_h
#define pres_psWriterEnable_h
#include <stdint.h>

#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_property.h"
#include "pres/pres_psService.h"
#include "pres/pres_qos.h"
#include "pres/pres_writerHistoryDriver.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the enable properties set in the communication properties, which
 * are filled later in the enable. historyDurabilityKind -1 keeps the
 * writer's own; maxInflightBlocks -1 keeps the record default (256-sample
 * blocks otherwise). */
struct PRESPsWriterEnableProperties {
    int32_t delegateReliability;
    int32_t keepReaderAppAckState;
    int32_t allowOutOfOrderWrite;
    int32_t historyDurabilityKind;
    int32_t resizeSendWindow;
    int32_t maxInflightBlocks;
    int32_t suppressAppAck;
    uint32_t initialHeartbeatEpoch;
    /* The history's settings the driver property has no word for. */
    int32_t sourceTimestampBasedAutopurge;
    int32_t xtypesComplianceMask;
    /* The communication properties: fragmentationEnabled -1 when the key is
     * not read (1 then, or 0 for a batching writer); the heartbeat and
     * multicast words only for a reliable writer. */
    int32_t fragmentationEnabled;
    struct MOXNtpTime eventTimeout;
    int32_t use43LargeDataFormat;
    int32_t fragmentBelowTransportMtu;
    int32_t disableRepairOptimizationWithWriterDepth;
    int32_t taintData;
    int32_t disablePreemptiveHeartbeat;
    int32_t sendMulticastPeriodicHeartbeats;
    int32_t multicastRepairThreshold;
    int32_t dynamicSendWindowRatioThreshold;
    int32_t forceFilteredLiveliness;
    /* "dds.data_writer.protocol.coalesce_max_bytes": octets up to which a
     * synchronous writer joins back-to-back writes into one message (0: off).
     * A reliable writer also holds a message too large to join others alone,
     * and queues a few closed messages, for its flush event to send. */
    int32_t coalesceBytes;
    /* The delay of the writer's link event (zero: at once). */
    struct MOXNtpTime linkEventDelay;
};

/* A turbo-mode flush delay: negative microseconds give an infinite delay,
 * others the whole seconds and the 2^-32-second fraction. */
PAVO_EXPORT void PRESPsService_turboModeFlushDelay(int64_t microsec, struct MOXNtpTime *delay);

/* Turbo mode: for a writer whose entity kind (objectId's low octet) has
 * 0x80 clear, without batching in configured, with
 * "dds.data_writer.enable_turbo_mode" true in writerList. effective is
 * always set (a copy of configured without turbo mode). 1, or 0 (logged). */
PAVO_EXPORT int
PRESPsService_setTurboModeProperties(const struct PRESSequenceProperty *writerList,
                                     uint32_t objectId, const struct PRESBatchQosPolicy *configured,
                                     struct PRESBatchQosPolicy *effective,
                                     struct PRESWriterHistoryDriverTurboModeProperty *turbo);

/* Reads the writer's properties (rw->property) and the participant's
 * (participantList, may be NULL) into rw, driverProperty, effectiveBatch and
 * out. keyKind is the type plugin's key kind (1: a discovery data type);
 * driverProperty comes filled from the QoS (its inline key-hash and
 * serialize-key-in-dispose words are kept for a user writer). The writer's
 * security attributes (rw->localEndpoint), its service mask
 * (rw->writePath.commendServiceMask, bit 1 anonymous) and its reliability
 * choose what is read; driverProperty->computeSampleSignature set on entry
 * keeps the key unread. A present value that does not parse fails: 0
 * (logged), with the outputs partly set; driverProperty->keyMaterialKey is
 * then freed by PRESWriterHistoryDriverProperty_finalize as always. */
PAVO_EXPORT int PRESPsService_readWriterEnableProperties(
    struct PRESPsServiceWriterRW *rw, uint32_t objectId, int32_t keyKind,
    const struct PRESSequenceProperty *participantList, struct PRESBatchQosPolicy *effectiveBatch,
    struct PRESWriterHistoryDriverProperty *driverProperty,
    struct PRESPsWriterEnableProperties *out);

struct MOXEncapsulationInfo;

/* What an enabled writer announces: its property as the record holds it
 * (buffers borrowed from the record) with what the property has no room
 * for. */
struct PRESPsWriterFinalProperty {
    struct PRESPsSrWriterProperty property;
    char topicName[256];
    char typeName[256];
    uint32_t writerKey; /* the publisher's object id */
    struct PRESSequenceOctet topicData;
    struct PRESSequenceOctet groupData;
    struct PRESSequenceString partition; /* over partitionBuffer */
    char partitionBuffer[256];
};

struct PRESPsPublicationParameter;
/* The publication the final property announces, as discovery sends it: its
 * strings and sequences point into the property, whose life bounds it. */
PAVO_EXPORT void
PRESPsWriterFinalProperty_getPublicationParameter(const struct PRESPsWriterFinalProperty *property,
                                                  struct PRESPsPublicationParameter *parameter);

/* The first slot of the listener the discovery plugin manager installs. */
typedef int (*PRESLocalEndpointConfigListener_OnAfterEnabledFnc)(
    void *listener, const struct MIGRtpsGuid *guid,
    const struct PRESLocalEndpointConfigEvent *event, struct REDAWorker *worker);

/* The storage of a writer's link event: its record, then its object id. */
struct PRESWriterEnableEventStorage {
    struct REDAWeakReference writer;
    uint32_t objectId;
};

/* The buffer get, return and zero-copy modes of the writer's encapsulation
 * list from its own properties
 * "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode",
 * "...buffer_return_mode" and "...zero_copy": a whole value for every entry
 * or (encapsulation, mode) pairs. Only the mode words change. 1, or 0 when a
 * present value names an invalid or unlisted encapsulation, ends without its
 * mode or number, or has a number that does not convert (logged where a
 * message is defined). */
PAVO_EXPORT int PRESPsServiceHelper_getEncapsulationInfoFromProperties(
    struct MOXEncapsulationInfo *list, int32_t length, const struct PRESPsServiceWriterRW *rw);

/* The RTPS overhead per sample configured by the participant's
 * "dds.participant.protocol.rtps_overhead" (or "..._anonymous" for the
 * anonymous announcement writers when set) with the security overheads
 * added; 0 lets the communication service compute it (also for a value
 * that is not an unsigned int, logged). */
PAVO_EXPORT int PRESPsService_getMaxRtpsOverhead(struct PRESParticipant *participant,
                                                 const struct PRESPsServiceWriterRO *ro,
                                                 const struct MIGRtpsGuid *guid,
                                                 int32_t participantProtected,
                                                 int32_t participantSecondFlag,
                                                 struct REDAWorker *worker);

/* Whether a communication writer or reader leaves out destinations on the
 * loopback interface of the UDP transports: only with a shared-memory
 * transport installed, for a UDPv4 (or WAN) and a UDPv6 plugin whose
 * loopback status is automatic (-1). Both 0 otherwise. */
PAVO_EXPORT void PRESPsService_setIgnoreRedundantLoopbackDestinations(struct PRESPsService *service,
                                                                      int32_t *ignoreLoopbackUdpv4,
                                                                      int32_t *ignoreLoopbackUdpv6,
                                                                      struct REDAWorker *worker);

/* A filter index for a remote reader the writer filters for, below
 * rw->filterIndexCapacity; a writer without a limit of remote reader filters
 * grows the capacity by rw->filterIndexGrowth (at most 0x7FFFFFFD). 1 with
 * the index (its filtered-out bit cleared, filterCount counted), 1 with
 * 0x7FFFFFFF when growing failed, 0 with 0x7FFFFFFF when none is free. */
PAVO_EXPORT int PRESPsService_getFilterIndex(struct PRESPsServiceWriterRW *rw,
                                             uint32_t *filterIndex, struct REDAWorker *worker);
/* Gives an index back; 0x7FFFFFFF, an index past the capacity and an index
 * already free change nothing. */
PAVO_EXPORT void PRESPsService_freeFilterIndex(struct PRESPsServiceWriterRW *rw,
                                               uint32_t filterIndex);

/* The writer's filtered-reader records ("pres filtered writer remote
 * reader") and filter class records ("pres filtered type writer"). Each
 * call starts the worker's cursor on the table, locks it and finishes it
 * before returning; failures are logged.
 *
 * A new record for the reader with the filter index: the key's flags say
 * whether the filter is evaluated per reader (not by its class for all
 * readers at once) and whether it reads more than key fields; the
 * read-write area is entered with recordEA. The reader acknowledges at
 * application level when noAppAck is 0 and it is reliable. 0 when the
 * record already existed ("%s already created") or could not be made. */
PAVO_EXPORT int PRESPsService_assertFilteredwrrRecord(
    struct PRESPsService *service, const struct PRESPsServiceLocalEndpointKey *writerKey,
    const struct REDAWeakReference *remoteReaderWR, const struct REDAWeakReference *matchWR,
    uint32_t filterIndex, struct REDAExclusiveArea *recordEA,
    const struct PRESPsServiceFilterKinds *filterKinds, int32_t noAppAck,
    const struct PRESPsServiceRemoteReaderRO *remoteReaderRO, struct REDAWorker *worker);
/* Removes the reader's record of the writer: 1 when removed or not there,
 * with *filterIndex (may be NULL) the removed record's index, else
 * 0x7FFFFFFF; the caller frees it. 0 on a failure. */
PAVO_EXPORT int
PRESPsService_removeFilteredwrrRecord(struct PRESPsService *service,
                                      const struct PRESPsServiceLocalEndpointKey *writerKey,
                                      const struct REDAWeakReference *remoteReaderWR,
                                      uint32_t *filterIndex, struct REDAWorker *worker);
/* The reader's record of the writer names the reader as the writer service
 * that serves it knows it (serviceReader, a record of that service's reader
 * table; reliable when it is the reliable service's), so that the readers a
 * write lists reach the services. 1 when set or there is no record, 0 on a
 * failure. */
PAVO_EXPORT int PRESPsService_setFilteredwrrServiceReader(
    struct PRESPsService *service, const struct PRESPsServiceLocalEndpointKey *writerKey,
    const struct REDAWeakReference *remoteReaderWR, const struct REDAWeakReference *serviceReader,
    int32_t reliable, struct REDAWorker *worker);
/* Removes every record of the writer; the filter indices stay held. */
PAVO_EXPORT int
PRESPsService_removeAllFilteredwrrRecords(struct PRESPsService *service,
                                          const struct PRESPsServiceLocalEndpointKey *writerKey,
                                          struct REDAWorker *worker);
/* The writer's record of the filter class named filterClassName, made on
 * first use: the class's record with the writer filter data its
 * writer-attach returned. 1 with the read-only area copied to typeWriterRO
 * (and the record's weak reference into typeWriterWR, may be NULL); 0 for
 * a class that is not registered (a warning), has no writer-attach or
 * refused the writer (no message), or a table failure. */
PAVO_EXPORT int PRESPsService_assertFilteredTypeWriterRecord(
    struct PRESPsService *service, struct PRESPsServiceFilteredTypeWriterRO *typeWriterRO,
    struct REDAWeakReference *typeWriterWR, const struct PRESPsServiceWriterRW *writerRW,
    const struct PRESPsServiceLocalEndpointKey *writerKey, const char *filterClassName,
    struct REDAWorker *worker);
/* Detaches the writer from each of its filter classes and removes their
 * records. */
PAVO_EXPORT void
PRESPsService_removeFilteredTypeWriterRecord(struct PRESPsService *service,
                                             const struct PRESPsServiceLocalEndpointKey *writerKey,
                                             struct REDAWorker *worker);

#ifdef __cplusplus
}
#endif

#endif
