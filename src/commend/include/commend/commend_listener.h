/* commend/commend_listener.h: the records of callbacks through which the
 * communication services report to the pub/sub service: the writer sample,
 * writer activity and writer status listeners of a local writer, and the
 * reader sample and reader activity listeners of a local reader. Each record
 * ends with a data word for its owner. Every operation takes the record
 * first and the calling worker last; an empty slot is not called. The
 * services call them while they hold the endpoint record's exclusive area.
 *
 * A writer is named by its listener cookie: the 48 bytes the pub/sub service
 * gave at createWriter (its writer record's weak reference, then the session
 * index). A matched remote endpoint is named by the read-only area of the
 * service's record of it, which begins with the weak reference of the pub/sub
 * service's match record. */
#ifndef commend_listener_h
#define commend_listener_h
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct MIGGeneratorSample;
struct MIGRtpsAppAck;
struct MIGRtpsWriterInfoList;
struct COMMENDFilterStatus;

#define COMMEND_LISTENER_COOKIE_SIZE 48

/* ---- writer sample listener ---- */

struct COMMENDWriterSampleListener;

/* (out the lent sample, out found, the writer's first SN, in/out candidate
 * SN, the writer's first virtual SN, last SN of interest, a reserved 0,
 * cookie, in/out requested SN, the reader's filter state or NULL, its filter
 * index (0x7FFFFFFF none), out filter status, now, the reader's virtual GUID
 * or NULL). A lent sample goes back through onDataLoanFinish. */
typedef int (*COMMENDWriterSampleListenerOnDataRequestFunction)(
    struct COMMENDWriterSampleListener *listener, struct MIGGeneratorSample **sample, int *found,
    const struct REDASequenceNumber *firstSn, struct REDASequenceNumber *candidateSn,
    const struct REDASequenceNumber *firstVirtualSn, const struct REDASequenceNumber *lastSn,
    int reserved, const void *cookie, struct REDASequenceNumber *requestedSn,
    const void *filterState, int32_t filterIndex, struct COMMENDFilterStatus *filterStatus,
    const MOXNtpTime *now, const struct MIGRtpsGuid *readerVirtualGuid, struct REDAWorker *worker);
typedef void (*COMMENDWriterSampleListenerOnDataLoanFinishFunction)(
    struct COMMENDWriterSampleListener *listener, struct MIGGeneratorSample *sample,
    const void *cookie, struct REDAWorker *worker);
/* (the writer's first unacknowledged virtual SN or NULL, cookie, a reader's
 * virtual GUID or NULL, 0 writer-wide or 1 this reader, the new SN). */
typedef int (*COMMENDWriterSampleListenerOnFirstUnackedSnChangeFunction)(
    struct COMMENDWriterSampleListener *listener, const struct REDASequenceNumber *virtualSn,
    const void *cookie, const struct MIGRtpsGuid *readerVirtualGuid, int perReader,
    const struct REDASequenceNumber *firstUnackedSn, struct REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnFirstUnackedSnChangeByRemoteReaderFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const struct MIGRtpsGuid *readerGuid, const struct REDASequenceNumber *lowestUnackedSn,
    struct REDAWorker *worker);
/* (cookie, completed SN, 1: every earlier sample too). */
typedef int (*COMMENDWriterSampleListenerOnBeAsynchPubCompletedFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const struct REDASequenceNumber *sn, int includeEarlier, struct REDAWorker *worker);
/* (cookie, in/out first non-elapsed SN, out next expiry, new keep duration
 * or NULL, now). */
typedef int (*COMMENDWriterSampleListenerOnFirstNonElapsedSnUpdateFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    struct REDASequenceNumber *firstNonElapsedSn, MOXNtpTime *nextExpiry,
    const MOXNtpTime *keepDuration, const MOXNtpTime *now, struct REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnKeepDurationChangeFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const MOXNtpTime *keepDuration, const MOXNtpTime *now, struct REDAWorker *worker);
/* Serializes the sample for the encapsulation into the sample's entry for
 * it, or gives that buffer back. */
typedef int (*COMMENDWriterSampleListenerSerializationFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    struct MIGGeneratorSample *sample, int16_t encapsulationId, struct REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnDestinationUnreachableFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const struct MIGRtpsGuid *readerGuid, const struct MOXNetioLocator *locator,
    struct REDAWorker *worker);
/* (cookie, in/out samples per piggyback heartbeat, new window size). */
typedef void (*COMMENDWriterSampleListenerOnSendWindowChangeFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    int32_t *samplesPerPiggybackHeartbeat, int32_t windowSize, struct REDAWorker *worker);
/* (in/out first SN, in/out first virtual SN, cookie). */
typedef int (*COMMENDWriterSampleListenerOnQueueUpdateFunction)(
    struct COMMENDWriterSampleListener *listener, struct REDASequenceNumber *firstSn,
    struct REDASequenceNumber *firstVirtualSn, const void *cookie, struct REDAWorker *worker);
/* (cookie, the received acknowledgement, the reader's GUID, its virtual
 * GUID, reception time). */
typedef int (*COMMENDWriterSampleListenerOnAppAckFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const struct MIGRtpsAppAck *appAck, const struct MIGRtpsGuid *readerGuid,
    const struct MIGRtpsGuid *readerVirtualGuid, const MOXNtpTime *now, struct REDAWorker *worker);
typedef int (*COMMENDWriterSampleListenerOnWriterInfoListRequestFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    struct MIGRtpsWriterInfoList **list, struct REDAWorker *worker);
/* (cookie, the lowest number a matched, active reader with positive
 * acknowledgements has not acknowledged: the writer's last plus one when
 * every such reader has all). Called only while the writer has waiters. */
typedef void (*COMMENDWriterSampleListenerOnReadersAcknowledgedFunction)(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const struct REDASequenceNumber *lowestUnackedSn, struct REDAWorker *worker);

struct COMMENDWriterSampleListener {
    COMMENDWriterSampleListenerOnDataRequestFunction onDataRequest;
    COMMENDWriterSampleListenerOnDataLoanFinishFunction onDataLoanFinish;
    COMMENDWriterSampleListenerOnFirstUnackedSnChangeFunction onFirstUnackedSnChange;
    COMMENDWriterSampleListenerOnFirstUnackedSnChangeByRemoteReaderFunction
        onFirstUnackedSnChangeByRemoteReader;
    COMMENDWriterSampleListenerOnBeAsynchPubCompletedFunction onBeAsynchPubCompleted;
    COMMENDWriterSampleListenerOnFirstNonElapsedSnUpdateFunction onFirstNonElapsedSnUpdate;
    COMMENDWriterSampleListenerOnKeepDurationChangeFunction onKeepDurationChange;
    COMMENDWriterSampleListenerSerializationFunction onSerializeSample;
    COMMENDWriterSampleListenerSerializationFunction onReturnSerializationBuffer;
    COMMENDWriterSampleListenerOnDestinationUnreachableFunction onDestinationUnreachable;
    COMMENDWriterSampleListenerOnSendWindowChangeFunction onSendWindowChange;
    COMMENDWriterSampleListenerOnQueueUpdateFunction onQueueUpdate; /* may be NULL */
    COMMENDWriterSampleListenerOnAppAckFunction onAppAck;
    COMMENDWriterSampleListenerOnWriterInfoListRequestFunction onWriterInfoListRequest;
    void *data;
    /* may be NULL; after data, so that the records filled in order before it
     * stay as they are */
    COMMENDWriterSampleListenerOnReadersAcknowledgedFunction onReadersAcknowledged;
};

/* ---- writer activity and status listeners ---- */

struct COMMENDWriterActivityListener;
/* (the remote reader record's read-only area). */
typedef int (*COMMENDWriterActivityListenerRemoteReaderFunction)(
    struct COMMENDWriterActivityListener *listener, const void *remoteReader,
    struct REDAWorker *worker);
/* (out response time, out snooze, now, the remote reader's read-only area):
 * 1 to answer at the response time, 0 to answer at once. */
typedef int (*COMMENDWriterActivityListenerOnStateRequestFunction)(
    struct COMMENDWriterActivityListener *listener, MOXNtpTime *responseTime, MOXNtpTime *snooze,
    const MOXNtpTime *now, const void *remoteReader, struct REDAWorker *worker);
/* (cookie, 1 while only some readers are in keep-duration mode, 1 while any
 * is). */
typedef int (*COMMENDWriterActivityListenerOnAckModeChangedFunction)(
    struct COMMENDWriterActivityListener *listener, const void *cookie, int someReaders,
    int keepDurationMode, struct REDAWorker *worker);

struct COMMENDWriterActivityListener {
    COMMENDWriterActivityListenerRemoteReaderFunction onRemoteReaderInactive;
    COMMENDWriterActivityListenerRemoteReaderFunction onRemoteReaderActive;
    COMMENDWriterActivityListenerOnStateRequestFunction onStateRequest;
    COMMENDWriterActivityListenerOnAckModeChangedFunction onRemoteReaderAckModeChanged;
    void *data;
};

struct COMMENDWriterStatusListener;
/* (cookie, writer object id, locator); the result is not used. */
typedef int (*COMMENDWriterStatusListenerLocatorPairFunction)(
    struct COMMENDWriterStatusListener *listener, const void *cookie, uint32_t writerObjectId,
    const struct MOXNetioLocator *locator, struct REDAWorker *worker);

struct COMMENDWriterStatusListener {
    COMMENDWriterStatusListenerLocatorPairFunction onNewWriterLocatorPair;     /* may be NULL */
    COMMENDWriterStatusListenerLocatorPairFunction onDeletedWriterLocatorPair; /* may be NULL */
    void *data;
};

/* ---- reader sample and activity listeners ---- */

struct COMMENDReaderSampleListener;
/* (window or NULL, first unreceived SN or NULL, out keep-reservation flag,
 * sample, reserved count (-1 unknown), reception time, the remote writer's
 * read-only area): nonzero when accepted. */
typedef int (*COMMENDReaderSampleListenerOnNewDataFunction)(
    struct COMMENDReaderSampleListener *listener, void *window,
    const struct REDASequenceNumber *firstUnreceivedSn, int *keepReservation,
    struct MIGGeneratorSample *sample, int32_t reservedCount, const MOXNtpTime *now,
    const void *remoteWriter, struct REDAWorker *worker);
/* (lost bound: a record beginning with a sequence number, reserved count,
 * reception time, lost count (0xFFFFFFFF when larger), the remote writer). */
typedef void (*COMMENDReaderSampleListenerOnLostDataFunction)(
    struct COMMENDReaderSampleListener *listener, const void *window, int32_t reservedCount,
    const MOXNtpTime *now, uint32_t lostCount, const void *remoteWriter, struct REDAWorker *worker);
/* Everything below the window's lead is settled. */
typedef void (*COMMENDReaderSampleListenerOnCommitDataFunction)(
    struct COMMENDReaderSampleListener *listener, const void *window, int32_t reservedCount,
    const MOXNtpTime *now, const void *remoteWriter, struct REDAWorker *worker);
/* The room left in the queues fed by the writer (0x7FFFFFFF none, 0 on
 * failure). */
typedef int32_t (*COMMENDReaderSampleListenerOnGetFreeCountFunction)(
    struct COMMENDReaderSampleListener *listener, const void *remoteWriter,
    struct REDAWorker *worker);
typedef int (*COMMENDReaderSampleListenerOnGetAppAckFunction)(
    struct COMMENDReaderSampleListener *listener, const void *remoteWriter,
    struct MIGRtpsAppAck *appAck, struct REDAWorker *worker);
typedef int (*COMMENDReaderSampleListenerOnAppAckConfFunction)(
    struct COMMENDReaderSampleListener *listener, const void *remoteWriter,
    const struct MIGRtpsAppAck *confirmation, const MOXNtpTime *now, struct REDAWorker *worker);
typedef void (*COMMENDReaderSampleListenerOnHbVirtualFunction)(
    struct COMMENDReaderSampleListener *listener, const struct MIGRtpsWriterInfoList *list,
    const MOXNtpTime *now, const void *remoteWriter, struct REDAWorker *worker);

struct COMMENDReaderSampleListener {
    COMMENDReaderSampleListenerOnNewDataFunction onNewData;
    COMMENDReaderSampleListenerOnLostDataFunction onLostData;
    COMMENDReaderSampleListenerOnCommitDataFunction onCommitData;
    COMMENDReaderSampleListenerOnGetFreeCountFunction onGetFreeCount;
    COMMENDReaderSampleListenerOnGetAppAckFunction onGetAppAck;
    COMMENDReaderSampleListenerOnAppAckConfFunction onAppAckConf;
    COMMENDReaderSampleListenerOnHbVirtualFunction onHbVirtual;
    void *data;
};

struct COMMENDReaderActivityListener;
/* (the match cookie: the remote writer's activity reference). */
typedef void (*COMMENDReaderActivityListenerRemoteWriterFunction)(
    struct COMMENDReaderActivityListener *listener, const void *matchCookie,
    struct REDAWorker *worker);
/* (out fire time, out snooze, now, match cookie): nonzero to answer at the
 * fire time, 0 to answer at once. */
typedef int (*COMMENDReaderActivityListenerOnStateRequestFunction)(
    struct COMMENDReaderActivityListener *listener, MOXNtpTime *fireTime, MOXNtpTime *snooze,
    const MOXNtpTime *now, const void *matchCookie, struct REDAWorker *worker);
typedef int (*COMMENDReaderActivityListenerOnFirstHeartbeatFunction)(
    struct COMMENDReaderActivityListener *listener, const void *matchCookie,
    const struct REDASequenceNumber *lastSn, struct REDAWorker *worker);

struct COMMENDReaderActivityListener {
    COMMENDReaderActivityListenerRemoteWriterFunction onRemoteWriterInactive;
    COMMENDReaderActivityListenerRemoteWriterFunction onRemoteWriterActive;
    COMMENDReaderActivityListenerOnStateRequestFunction onStateRequest;
    COMMENDReaderActivityListenerOnFirstHeartbeatFunction onFirstHeartbeat;
    void *data;
};

PAVO_END_C_DECLS
#endif
