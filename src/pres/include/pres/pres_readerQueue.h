/* pres/pres_readerQueue.h: the part both reader queues (keyed and unkeyed)
 * begin with. It turns a received payload into plain serialized data
 * (security decode, then decompression), checks the content-filter
 * signature a writer attached to a sample, enforces the limit on matched
 * remote writers, counts the samples of topic-query snapshots and hashes
 * samples. Every operation runs under the reader queue's exclusive area. */
#ifndef pres_readerQueue_h
#define pres_readerQueue_h
#include "mig/mig_receivedSample.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_participant.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_thresholdBuffer.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct REDAFastBufferPool;
struct REDAWorker;
struct PRESTypePlugin;

/* The bound of the decompressed size when nothing else bounds it. */
#define PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE 0x7FFFFBFF
#define PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE_DEFAULT 1048576
/* The largest decompressed payload a reader takes a buffer for when the
 * type gives no serialized-size bound of its own (an unbounded type), and
 * the most a batch's payload may claim beyond one sample's maximum: a small
 * compressed DATA cannot make the reader allocate more than this. A sample
 * claiming more is refused (logged, and counted in the queue's
 * oversizedUncompressedSampleCount). */
#define PRES_READER_QUEUE_UNBOUNDED_UNCOMPRESSED_SIZE_MAX 67108864 /* 64 MiB */

/* Out-reasons of decodeAndUncompress. */
#define PRES_READER_QUEUE_DECODE_REASON_FAILURE 1
#define PRES_READER_QUEUE_DECODE_REASON_SECURITY 4

/* Results of the filter-signature check. */
#define PRES_READER_QUEUE_FILTER_SIGNATURE_UNKNOWN 0
#define PRES_READER_QUEUE_FILTER_SIGNATURE_PASSED 1
#define PRES_READER_QUEUE_FILTER_SIGNATURE_FILTERED 2

/* Topic-query flags of a sample. */
#define PRES_READER_QUEUE_TOPIC_QUERY_FLAG_MORE_SAMPLES 0x10
#define PRES_READER_QUEUE_TOPIC_QUERY_FLAG_INCOMPLETE_SNAPSHOT 0x80

/* The security plugins' decode of serialized data: output->length is the
 * room of output->pointer on entry and the decoded length on return. */
typedef int (*PRESReaderQueueSecurityDecodeFnc)(
    struct PRESParticipant *participant, struct REDABuffer *output, const struct REDABuffer *input,
    void *endpointCryptoHandle, void *remoteCryptoHandle, struct REDAWorker *worker);

struct PRESReaderQueueSecurityDecode {
    /* NULL when the reader's payloads are not protected. */
    struct PRESParticipant *participant;
    void *endpointCryptoHandle;
    struct REDABuffer outputBuffer;
    /* The participant's security plugins' decode-serialized-data operation. */
    PRESReaderQueueSecurityDecodeFnc decodeSerializedData;
};

struct PRESReaderQueueAllocation {
    int32_t initial;
    int32_t maximum; /* -1 unlimited */
    int32_t increment;
};

struct PRESReaderQueueProperty {
    /* -1 keeps the batch buffer at any size, 0 frees it after every sample,
     * N > 0 shrinks it back to N bytes after every sample. */
    int32_t maxPooledSerializedSize;
    int32_t maxSerializedSampleSize;
    int32_t maxUncompressedSize; /* built-in discovery readers only */
    struct REDAThresholdBufferPoolProperty serializedBufferPoolProperty;
    struct PRESReaderQueueSecurityDecode securityDecode;
    uint32_t readerEntityId;
    struct MIGRtpsGuid topicQueryGuid; /* zero for an ordinary reader */
    int32_t createSnapshotTopicQueryInfoList;
    struct PRESReaderQueueAllocation remoteWriterAllocation;
    struct PRESReaderQueueAllocation virtualWriterAllocation;
};

/* The reader's statistics, signed counters read and written whole. */
struct PRESPsDataReaderCacheStatus {
    int64_t sampleCount;
    int64_t sampleCountPeak;
    int64_t remoteWriterCountPeak;
    int64_t counter4;
    int64_t timeBasedFilterDroppedSampleCount;
    int64_t destinationOrderDroppedSampleCount;
    int64_t sourceTimestampToleranceDroppedSampleCount;
    int64_t counter8;
    int64_t counter9;
    int64_t virtualDuplicateDroppedSampleCount;
    int64_t counter11;
    int64_t writerRemovedBatchSampleCount;
    int64_t counters13To21[9];
    int64_t compressedSampleCount; /* received samples whose payload was compressed */
};

struct PRESReaderQueue;

/* A topic-query queue's entry in its reader's topicQueryQueueList. */
struct PRESReaderQueueTopicQueryQueueInfo {
    struct REDAInlineListNode node;
    struct PRESReaderQueue *queue;
    struct MIGRtpsGuid topicQueryGuid;
    /* Its topic query was deleted while samples were on loan: the finish
     * that returns the last of them deletes the queue. */
    int32_t pendingDelete;
};

struct PRESReaderQueueSnapshotTopicQueryInfo {
    struct MIGRtpsGuid virtualWriterGuid;
    int32_t sampleCount;
};

struct PRESReaderQueueSnapshotTopicQueryInfoList {
    struct REDASkiplist list;
    struct REDASkiplistDescription description;
    struct REDAFastBufferPool *infoPool;
};

struct PRESReaderQueue {
    struct PRESReaderQueueProperty property;
    struct REDAThresholdBufferPool serializedSampleBufferPool;
    struct PRESPsDataReaderCacheStatus *cacheStatus;
    struct REDABuffer savedSerializedData;
    struct REDABuffer uncompressedBuffer;
    int32_t batchBufferSize;
    char *batchBuffer;
    int32_t maxRemoteWriters;
    int32_t remoteWriterCount;
    int32_t topicQueryMode; /* 1 ordinary, 2 topic query */
    struct PRESReaderQueueTopicQueryQueueInfo topicQueryQueueInfo;
    struct PRESReaderQueueSnapshotTopicQueryInfoList *snapshotTopicQueryInfoList;
    struct REDAFastBufferPool *decodeBufferPool;
    const struct PRESTypePlugin *typePlugin;
    /* Compressed samples refused because they claimed a decompressed size
     * beyond the reader's bound. */
    int64_t oversizedUncompressedSampleCount;
};

/* What the filter-signature check needs of the content filter in use. */
struct PRESReaderQueueContentFilterSignature {
    unsigned char signature[16];
    unsigned char legacySignature[16];
};

/* What the common part reads of a remote writer queue; the queues' own
 * records begin with it. */
struct PRESReaderRemoteWriterQueue {
    uint16_t vendorId; /* big-endian order of the two vendor octets */
    struct PRESProductVersion productVersion;
};

/* The topic-query flags of a sample. */
struct PRESReaderQueueSampleTopicQueryInfo {
    int32_t flags;
    int32_t expectedCount; /* -1 unknown */
};

PAVO_EXPORT int PRESReaderQueue_initialize(struct PRESReaderQueue *queue,
                                           const struct PRESReaderQueueProperty *property,
                                           const struct PRESTypePlugin *typePlugin,
                                           struct REDAFastBufferPool *decodeBufferPool);
/* NULL is accepted. */
PAVO_EXPORT void PRESReaderQueue_finalize(struct PRESReaderQueue *queue);

/* 1 when the sample's serialized buffer now holds plain data; 0 with the
 * sample unchanged otherwise (*reason 4 when the security decode failed). */
PAVO_EXPORT int PRESReaderQueue_decodeAndUncompress(struct PRESReaderQueue *queue, int32_t *reason,
                                                    struct MOXCdrStream *stream,
                                                    struct MIGReceivedSample *sample,
                                                    void *remoteCryptoHandle,
                                                    struct REDAWorker *worker);
/* Gives back the buffers the last decodeAndUncompress took. */
PAVO_EXPORT int PRESReaderQueue_returnUncompressedSampleBuffer(struct PRESReaderQueue *queue);
PAVO_EXPORT void PRESReaderQueue_returnDecodeBuffer(struct PRESReaderQueue *queue);
PAVO_EXPORT int PRESReaderQueue_getBufferWithSize(void *queue, struct REDABuffer *buffer,
                                                  uint32_t size, void *worker);
PAVO_EXPORT int PRESReaderQueue_getBatchBufferWithSize(void *queue, struct REDABuffer *buffer,
                                                       uint32_t size, void *worker);

PAVO_EXPORT int PRESReaderQueueSecurity_decode(struct PRESReaderQueueSecurityDecode *decode,
                                               void *remoteCryptoHandle, const char *data,
                                               int32_t length, struct REDAWorker *worker);

/* Reads the PID_FILTER_SIGNATURE value at the position of the sample's
 * inline-QoS stream. 1 unless the value is malformed; *result 0 unknown,
 * 1 passed, 2 filtered out. */
PAVO_EXPORT int PRESReaderRemoteWriterQueue_deserializeAndCheckFilterSignature(
    const struct PRESReaderRemoteWriterQueue *writerQueue, int32_t *result,
    const struct PRESReaderQueueContentFilterSignature *filter, struct MIGReceivedSample *sample);

PAVO_EXPORT int PRESReaderQueue_checkRemoteWriterLimits(const struct PRESReaderQueue *queue,
                                                        int32_t excluded);
PAVO_EXPORT int32_t PRESReaderQueue_getRemoteWriterCount(const struct PRESReaderQueue *queue);
PAVO_EXPORT struct PRESReaderQueueTopicQueryQueueInfo *
PRESReaderQueue_getTopicQueryQueueInfo(struct PRESReaderQueue *queue);

PAVO_EXPORT int PRESReaderQueueSnapshotTopicQueryInfo_compare(const void *left, const void *right);
PAVO_EXPORT void
PRESReaderQueue_processTopicQuerySample(struct PRESReaderQueue *queue,
                                        struct PRESReaderQueueSampleTopicQueryInfo *info,
                                        const struct MIGRtpsGuid *virtualWriterGuid);
/* Removes the info of the GUID and returns it to the pool; 1 when there
 * was one. */
PAVO_EXPORT int PRESReaderQueue_removeSnapshotTopicQueryInfoByGuid(struct PRESReaderQueue *queue,
                                                                   const struct MIGRtpsGuid *guid);
PAVO_EXPORT void PRESReaderQueue_deleteSnapshotTopicQueryInfoList(struct PRESReaderQueue *queue);

/* MD5 of the payload (after the encapsulation header when skipHeader). */
PAVO_EXPORT void PRESReaderQueue_computeSampleHash(unsigned char hash[16], int32_t skipHeader,
                                                   const char *data, int32_t length);

PAVO_END_C_DECLS
#endif
