/* mig/mig_receivedSample.h: a sample as the reader services hand it to a
 * reader queue, one per received DATA or DATA_BATCH. */
#ifndef mig_receivedSample_h
#define mig_receivedSample_h
#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Submessage flags. */
#define MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN 0x01
#define MIG_RECEIVED_SAMPLE_FLAG_INLINE_QOS 0x02
#define MIG_RECEIVED_SAMPLE_FLAG_DATA 0x04

struct MIGReceivedSample {
    struct REDASequenceNumber sn;
    struct REDASequenceNumber secondSn;
    struct REDASequenceNumber coherentSetSn;
    struct REDASequenceNumber groupCoherentSetSn;
    int32_t sourceTimestampPresent;
    const struct MOXNtpTime *sourceTimestamp;
    uint32_t submessageFlags;
    int32_t inlineQosLength;
    struct MOXCdrStream inlineQosStream;
    struct REDABuffer serializedData;
    /* Length 0 for a DATA without batch information. */
    struct REDABuffer batchInfo;
    int32_t batchSampleCount;
    int32_t batchLastSnOffset;
    struct MIGRtpsGuid directedReaderGuid;
    struct MIGRtpsGuid senderGuid;
    /* 1 when serializedData was loaned from the reader queue's decode pool. */
    int32_t payloadLoanedFromDecodePool;
    /* The received message's source, for the type plugin's stream
     * (userContext) while the sample is deserialized: the interpreter's
     * context, which begins with the source's protocol version, vendor id
     * and GUID prefix. NULL for a sample not received. */
    const void *messageSource;
};

PAVO_END_C_DECLS
#endif
