/* commend/commend_localEndpoint.h: the parts of a local reader's and a local
 * writer's records that every communication service keeps, the reader and
 * writer property records they are made from, and the entry-port and
 * sample-loss helpers they share. The records live in the services' tables
 * and are touched under the endpoint's exclusive area. */
#ifndef commend_localEndpoint_h
#define commend_localEndpoint_h
#include "netio/netio_aliasList.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAFastBufferPool;
struct COMMENDFacade;
struct COMMENDFragmentedSampleTableResourcePool;
struct MOXEventJobDispatcherTokenBucket;
struct MOXEventJobDispatcherThread;

#define COMMEND_LOCAL_READER_MULTICAST_ENTRYPORT_MAX 4
#define COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX 16

/* The limits of a reader's fragment reassembly pool. */
struct COMMENDFragmentedSampleTableResourcePoolProperty {
    int32_t initialSamples;
    int32_t maxSamples; /* negative: unlimited */
    int32_t maxFragmentedSamplesPerTable;
    int32_t maxFragmentsPerSample; /* -1: unlimited */
    uint32_t maxSampleSize;
    int32_t maxParamsSize; /* -1: inline QoS from the heap */
    int32_t dynamicSampleAlloc;
    const char *name; /* borrowed */
};

/* The leading part of every reader service's reader property: what the
 * local-reader records read. The reliable reader's own settings follow it. */
struct COMMENDSrReaderServiceReaderProperty {
    int32_t transportPriority;
    struct MOXNetioAliasList aliasList;
    struct MOXNetioLocator multicastLocators[COMMEND_LOCAL_READER_MULTICAST_ENTRYPORT_MAX];
    int32_t multicastLocatorCount; /* -1: an update leaves the multicast entry ports alone */
    struct MOXNetioLocator unicastLocators[COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX];
    int32_t unicastLocatorCount; /* -1 likewise */
    int32_t fragmentsAccepted;
    /* initialSamples .. dynamicSampleAlloc of the pool property. */
    int32_t fragmentedSampleSettings[7];
    int32_t use43LargeDataFormat;
    uint64_t dropTestSettings;
    int32_t dropTestMode;
    int32_t readerSwitch; /* timestamp of the first fragment only */
    int32_t ignoreRedundantLoopbackUdpv4;
    int32_t ignoreRedundantLoopbackUdpv6;
    int32_t noEntryports;
    const char *fragmentedSamplePoolName;
    int32_t builtinSampleSizeMax;
};

/* Every locator slot unset (kind -1), fragments refused with the pool limits
 * {4, 1024, 2, 256, 1 MiB, -1, 1}, the sample-loss mode 1 and a built-in
 * sample bound of 1 MiB; everything else zero. */
PAVO_EXPORT void COMMENDSrReaderServiceReaderProperty_setDefault(
    struct COMMENDSrReaderServiceReaderProperty *property);

struct COMMENDLocalReaderRO {
    const void *sampleListener; /* the COMMENDReaderSampleListener of createReader */
    int32_t fragmentsAccepted;
    struct COMMENDFragmentedSampleTableResourcePool *fragmentPool; /* NULL without fragments */
    int32_t dataPoolShared;
    unsigned char readerInfo[32]; /* the service's, zero until it fills it */
    int32_t use43LargeDataFormat;
    int32_t ignoreRedundantLoopbackUdpv4;
    int32_t ignoreRedundantLoopbackUdpv6;
};

struct COMMENDLocalReaderRW {
    void *statistics; /* the service's statistics record */
    uint64_t dropTestSettings;
    int32_t dropTestMode;
    int32_t readerSwitch;
    int32_t unicastEntryportCount;
    int32_t multicastEntryportCount;
    struct REDAWeakReference multicastEntryports[COMMEND_LOCAL_READER_MULTICAST_ENTRYPORT_MAX];
    struct REDAWeakReference unicastEntryports[COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX];
    int32_t builtinSampleSizeMax;
};

/* The sample-loss test: byte 0 of the settings the percentage (0 off), byte 1
 * the duration in seconds (0 off, 255 unlimited), bytes 2 and 3 the lowest
 * and highest fragment number dropped (255 unlimited), bits 32..47 and
 * 48..63 the lowest and highest sequence-number low word (0xFFFF unlimited). */
#define COMMEND_DROP_TEST_MODE_RANDOM_SAMPLE 0
#define COMMEND_DROP_TEST_MODE_RANDOM_FRAGMENT 1
#define COMMEND_DROP_TEST_MODE_NTH_SAMPLE 2
#define COMMEND_DROP_TEST_MODE_NTH_FRAGMENT 3

/* One entry of a writer's encapsulation list. */
struct MOXEncapsulationInfo {
    int16_t id;
    int32_t getLazy;
    int32_t returnImmediate;
    int32_t zeroCopy;
};

#define COMMEND_TRANSPORT_ENCAPSULATION_MAX 4
/* The encapsulations of one installed transport plugin. */
struct COMMENDTransportEncapsulationInfo {
    void *transport;
    int32_t encapsulationCount;
    uint16_t encapsulations[COMMEND_TRANSPORT_ENCAPSULATION_MAX];
};

/* The leading part of the writer services' writer property: what the
 * local-writer record reads. The reliable writer's own settings follow it. */
struct COMMENDSrWriterServiceWriterProperty {
    int32_t keyed;
    struct MOXNtpTime livelinessLeaseDuration;
    int32_t transportPriority;
    struct MOXNetioAliasList transportAliases;
    struct MOXNetioLocator unicastLocators[COMMEND_LOCAL_READER_UNICAST_ENTRYPORT_MAX];
    int32_t unicastLocatorCount;
    int32_t jobGroupPriority;
    int32_t batching;
    int32_t sessionIndex;
    int32_t sessions;
    int32_t publicationPriority;
    /* The first three words are the protection flags: submessage, message,
     * message with a pre-shared key. */
    int32_t securityAttributes[6];
    int32_t lazyGap;
    int32_t fragmentationEnabled;
    int32_t fragmentOption;
    struct MOXEventJobDispatcherTokenBucket *tokenBucket; /* NULL: synchronous */
    struct MOXEventJobDispatcherThread *dispatcherThread;
    int32_t flowLimitBytes;
    int32_t flowLimitEnabled;
    int32_t encapsulationCount;
    const struct MOXEncapsulationInfo *encapsulations; /* copied */
    int32_t transportEncapsulationCount;
    const struct COMMENDTransportEncapsulationInfo *transportEncapsulations; /* copied */
    int32_t fixedOverhead;
    int32_t ignoreLoopbackV4;
    int32_t ignoreLoopbackV6;
    int32_t writerSwitch;
    /* What the message generator's security property of the writer takes
     * beyond the protection flags: whether the writer taints its data (a
     * test of the readers' checks), and the cryptography plugin's handle of
     * the local writer, with which its submessages are encoded (NULL when
     * it protects none). The reliable and best-effort services read them. */
    int32_t taintData;
    void *cryptoHandle;
    /* A synchronous writer with this above 0 joins the messages of
     * back-to-back writes into messages of up to this many octets, sent as
     * soon as its event thread gets to them; 0 sends each write's at once. */
    int32_t coalesceBytes;
};

struct COMMENDLocalWriterRO {
    int32_t keyed;
    unsigned char presentationWriterInfo[48]; /* set by the service after init */
    struct MOXNetioAliasList transportAliases;
    int32_t lazyGap;
    int32_t fragmentationEnabled;
    int32_t fragmentSize;
    int32_t maxDataSize;
    int32_t minTransportMessageSize;
    struct MOXEventJobDispatcherTokenBucket *tokenBucket;
    struct MOXEventJobDispatcherThread *dispatcherThread;
    int32_t flowLimitBytes;
    int32_t fragmentOption;
    int32_t encapsulationCount;
    struct MOXEncapsulationInfo *encapsulations; /* owned */
    int32_t designatedEncapsulationIndex;
    int32_t transportEncapsulationCount;
    struct COMMENDTransportEncapsulationInfo *transportEncapsulations; /* owned */
    struct REDAFastBufferPool *transportPluginPool;                    /* owned */
    int32_t unused;
    int32_t fixedOverhead;
    int32_t ignoreLoopbackV4;
    int32_t ignoreLoopbackV6;
    int32_t writerSwitch;
};

PAVO_EXPORT int
COMMENDLocalReaderRO_init(struct COMMENDLocalReaderRO *ro,
                          const struct COMMENDSrReaderServiceReaderProperty *property,
                          const void *sampleListener, struct REDAFastBufferPool *sharedDataPool);
PAVO_EXPORT void COMMENDLocalReaderRO_finalize(struct COMMENDLocalReaderRO *ro);
PAVO_EXPORT int COMMENDLocalReaderRO_compare(const void *left, const void *right);

/* Opens the reader's entry ports through the facade (none with
 * noEntryports); stops at the first that fails, keeping those made. */
PAVO_EXPORT int
COMMENDLocalReaderRW_init(struct COMMENDLocalReaderRW *rw, struct COMMENDFacade *facade,
                          const struct COMMENDSrReaderServiceReaderProperty *property,
                          struct REDAWorker *worker);
/* Closes every entry port. */
PAVO_EXPORT void COMMENDLocalReaderRW_finalize(struct COMMENDLocalReaderRW *rw,
                                               struct COMMENDFacade *facade,
                                               struct REDAWorker *worker);
/* Replaces the entry ports of each list whose count is not -1; a port in
 * both the old and the new list stays open throughout. */
PAVO_EXPORT int
COMMENDLocalReaderRW_updateEntryports(struct COMMENDLocalReaderRW *rw, struct COMMENDFacade *facade,
                                      const struct COMMENDSrReaderServiceReaderProperty *property,
                                      struct REDAWorker *worker);
PAVO_EXPORT int COMMENDLocalReaderRW_compare(const void *left, const void *right);
PAVO_EXPORT void COMMENDLocalReaderRW_print(const void *area, const char *name, int indent);
/* 1 when the loss test drops the sample (or fragment; 0 for a whole sample);
 * *startTime is set on the first check of a limited duration. */
PAVO_EXPORT int COMMENDLocalReaderRW_checkDropSample(struct COMMENDLocalReaderRW *rw,
                                                     const struct MOXNtpTime *now,
                                                     struct MOXNtpTime *startTime,
                                                     const struct REDASequenceNumber *sn,
                                                     uint32_t fragmentNumber);

/* skipEncapsulations: the anonymous writer keeps no encapsulation lists. */
PAVO_EXPORT int
COMMENDLocalWriterRO_init(struct COMMENDLocalWriterRO *ro, struct COMMENDFacade *facade,
                          uint32_t objectId,
                          const struct COMMENDSrWriterServiceWriterProperty *property,
                          int skipEncapsulations, struct REDAWorker *worker);
/* Frees the arrays and the pool init made. */
PAVO_EXPORT void COMMENDLocalWriterRO_finalize(struct COMMENDLocalWriterRO *ro);
PAVO_EXPORT int COMMENDLocalWriterRO_compare(const void *left, const void *right);
PAVO_EXPORT void COMMENDLocalWriterRO_print(const void *area, const char *name, int indent);

/* Adds an entry port for each new locator (class, address and port, with the
 * alias list) and then removes the old ones, so that a port in both lists
 * stays open; *count becomes the number added, at the front of entryports
 * (16 slots). Always 1. */
PAVO_EXPORT int COMMENDFacade_updateEntryPorts(struct COMMENDFacade *facade,
                                               struct REDAWeakReference *entryports, int32_t *count,
                                               const struct MOXNetioLocator *locators,
                                               int32_t newCount,
                                               const struct MOXNetioAliasList *aliasList,
                                               struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
