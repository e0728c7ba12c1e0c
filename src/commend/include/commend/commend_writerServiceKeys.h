/* commend/commend_writerServiceKeys.h: the table keys the writer services
 * share, the orderings the job dispatcher is given for its threads, agents and
 * jobs, the reliable reader's NACK-record orderings, and the two functions
 * that ties the facades to network capture. Every compare answers a negative
 * number, 0 or a positive number; all are pure. */
#ifndef commend_writerServiceKeys_h
#define commend_writerServiceKeys_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNetioConfigurator;

/* One record per destination of a writer; multicast destinations order last. */
struct COMMENDWriterGroupKey {
    uint32_t writerOid;
    int32_t destinationMessageSizeMax;
    struct REDAWeakReference destinationWR; /* in the network sender */
    int32_t isMulticast;
};

struct COMMENDWriterServiceLocatorKey {
    uint32_t writerOid;
    struct REDAWeakReference locatorWR;
    int32_t isMulticast;
};

#define COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX 4

struct COMMENDWriterServiceLocatorRW {
    struct REDAWeakReference remoteReaderWR[COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX];
    int32_t refcount;
    uint16_t remoteReaderCount; /* references held in remoteReaderWR */
    int32_t usagecount;
    uint32_t destinationMessageSizeMax;
    uint16_t designatedEncapsulation; /* 0xFFFF: none yet */
    int32_t designatedEncapsulationIndex;
    /* The reliable writer's share of the destination. */
    void *statsLocator;            /* the stats-locator record's read-write area */
    int32_t expectsVirtualHBCount; /* with refcount's sign */
    uint16_t filteredReaderCount;
    struct REDAInlineList remoteReaders; /* of REDAInlineListWRNode: every reader */
    void *jobAgent;
    struct REDASequenceNumber highestSnAnnounced;
    struct REDASequenceNumber highestVirtualSnAnnounced;
    struct REDASequenceNumber highestSnSent;
    struct MOXNtpTime lastHeartbeatTime;
    struct MOXNtpTime lastVirtualHeartbeatTime;
    uint32_t heartbeatCountSent;
    uint64_t lastWriteCount;
    /* The last listing of all the locator's readers at once, while each was
     * pending already: when (the writer's listingStamp), the highestSnSent
     * then, and whether it left them a HEARTBEAT owed. */
    uint64_t readersListedStamp;
    struct REDASequenceNumber readersListedSn;
    int32_t readersHeartbeatOwed;
    /* Of a unicast locator: its readers that read no session submessages;
     * when they are all of its readers, a session writer sends it the plain
     * DATA and HEARTBEAT. */
    int32_t plainReaderCount;
};

struct COMMENDWriterServiceWriterReaderLocatorKey {
    uint32_t writerOid;
    struct REDAWeakReference readerWR;
    struct REDAWeakReference locatorWR;
};

struct COMMENDWriterServiceWriterReaderGroupKey {
    uint32_t writerOid;
    struct REDAWeakReference readerWR;
    struct REDAWeakReference groupWR;
};

/* What the job-dispatcher copy functions read of a scheduled job. */
struct COMMENDWriterServiceJobInfo {
    struct MOXNtpTime deadline;
    int32_t priority;
};

struct COMMENDWriterServiceJobDispatcherDeadlineKey {
    uint32_t sec;
    uint32_t frac;
};

/* The dispatcher's 12-byte priority value. */
struct COMMENDWriterServiceJobDispatcherPriorityKey {
    int32_t priority; /* -1: not set yet */
    struct COMMENDWriterServiceJobDispatcherDeadlineKey deadline;
};

/* The leading part of the reliable reader's pending negative
 * acknowledgement, as the orderings read it. */
struct COMMENDSrReaderNackInfo {
    struct MOXNtpTime time;
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber lastSn;
};

/* The class ids of a capture's transports: a count and up to 8 ids. */
#define COMMEND_CAPTURE_TRANSPORT_CLASS_ID_MAX 8
struct COMMENDNetioCapTransportClassIdList {
    int32_t count;
    int32_t classId[COMMEND_CAPTURE_TRANSPORT_CLASS_ID_MAX];
};

PAVO_EXPORT int COMMENDWriterGroupKey_compare(const void *left, const void *right);
PAVO_EXPORT int COMMENDWriterServiceLocatorKey_compare(const void *left, const void *right);
PAVO_EXPORT void COMMENDWriterServiceLocatorKey_print(const void *key, const char *name,
                                                      int indent);
PAVO_EXPORT int COMMENDWriterServiceLocatorRW_compare(const void *left, const void *right);
PAVO_EXPORT void COMMENDWriterServiceLocatorRW_print(const void *area, const char *name,
                                                     int indent);
PAVO_EXPORT int COMMENDWriterServiceWriterReaderLocatorKey_compare(const void *left,
                                                                   const void *right);
PAVO_EXPORT int COMMENDWriterServiceWriterReaderGroupKey_compare(const void *left,
                                                                 const void *right);

/* Thread keys of 8 bytes, bytewise; NULL keys by pointer value. */
PAVO_EXPORT int COMMENDWriterServiceJobDispatcherThreadCompareFnc(const void *left,
                                                                  const void *right);
/* +1 when left's deadline is earlier, -1 when later. */
PAVO_EXPORT int COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(const void *left,
                                                                    const void *right);
/* +1 when left's priority is higher, -1 when lower. */
PAVO_EXPORT int COMMENDWriterServiceJobDispatcherPriorityCompareFnc(const void *left,
                                                                    const void *right);
/* Priority, then the deadline's seconds (earlier first). */
PAVO_EXPORT int COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(const void *left,
                                                                               const void *right);
/* key is a deadline key, job a COMMENDWriterServiceJobInfo; answers key. */
PAVO_EXPORT void *COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(void *key, const void *job);
/* key is a priority key; its priority is taken from the job while unset. */
PAVO_EXPORT void *COMMENDWriterServiceJobDispatcherPriorityCopyFnc(void *key, const void *job);

PAVO_EXPORT int COMMENDSrReader_nackInfoCompareBySN(const void *left, const void *right);
PAVO_EXPORT int COMMENDSrReader_nackInfoCompareByTime(const void *left, const void *right);

/* Resolves an alias list text to the class ids of its transports, on the
 * calling thread's logger worker; list is a
 * COMMENDNetioCapTransportClassIdList. 1, or 0 (logged). */
PAVO_EXPORT int COMMENDNetioCapTransportPlugin_getTransportClassIdListFromString(
    void *list, struct MOXNetioConfigurator *configurator, const char *aliases);

PAVO_END_C_DECLS
#endif
