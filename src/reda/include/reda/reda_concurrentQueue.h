/* reda/reda_concurrentQueue.h: a bounded queue of variable-size messages laid
 * out entirely in caller memory (plain or a shared-memory segment), addressed
 * by offsets so that every process may map it anywhere. Writers reserve
 * (startWriteEA) under a lock of the owner's, copy the payload and commit
 * (finishWrite) without it; one reader at a time takes (startReadEA) and
 * releases (finishReadEA) messages, in any order. Each side recovers the
 * fields a crashed process left half-updated. Everything read from the
 * memory is checked: a damaged queue marks the handle corrupted and refuses
 * further writes and reads through it. */
#ifndef reda_concurrentQueue_h
#define reda_concurrentQueue_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Layout version: major byte first. Majors up to 3, or the top bit of minor
 * set, use 8-byte descriptors; major 4 adds the writer cookie. */
struct REDAConcurrentQueueVersion {
    int8_t majorVersion;
    int8_t minorVersion;
};

PAVO_EXPORT extern const struct REDAConcurrentQueueVersion REDA_CONCURRENT_QUEUE_VERSION_DEFAULT;
PAVO_EXPORT extern const struct REDAConcurrentQueueVersion
    REDA_CONCURRENT_QUEUE_VERSION_AFTER_WRITER_COOKIE_SUPPORT;
PAVO_EXPORT extern const struct REDAConcurrentQueueVersion
    REDA_CONCURRENT_QUEUE_VERSION_AFTER_BUG_14240_FIX;
PAVO_EXPORT extern const struct REDAConcurrentQueueVersion
    REDA_CONCURRENT_QUEUE_VERSION_BEFORE_BUG_14240_FIX;

#define REDA_CONCURRENT_QUEUE_STATE_OFFSET 56
#define REDA_CONCURRENT_QUEUE_BACKUP_OFFSET 112
#define REDA_CONCURRENT_QUEUE_DESCRIPTOR_OFFSET 168

/* Process-local handle of a queue. */
struct REDAConcurrentQueue {
    int32_t byteCapacity;
    int32_t messageSizeMax;
    int32_t messageCountMax;
    unsigned char *memAddress;
    int32_t needByteSwap;
    int32_t *state;
    int32_t *backup;
    unsigned char *descriptors;
    unsigned char *data;
    int32_t dataSize;
    int32_t corrupted;      /* damage found through this handle; nonzero refuses use */
    int32_t descriptorSize; /* 8 or 12 */
    int32_t majorVersion;
};

struct REDAConcurrentQueueStateInfo {
    int32_t bytesWritten;
    int32_t bytesReleased;
    /* the next message to read */
    int32_t nextReadable;
    int32_t nextWriteInProgress;
    int32_t nextSize;
    int32_t nextSlot; /* -1 when the ring is empty */
    int32_t nextCookie;
    /* the oldest message not yet released */
    int32_t readInProgress;
    int32_t oldestSize;
    int32_t oldestSlot; /* -1 when none */
    int32_t oldestCookie;
};

/* Bytes the queue needs besides payload; 0 when that does not fit an int32. */
PAVO_EXPORT int32_t REDAConcurrentQueue_getOverhead(int32_t messageSizeMax, int32_t messageCountMax,
                                                    struct REDAConcurrentQueueVersion version);
PAVO_EXPORT int32_t REDAConcurrentQueue_getSizeRequired(int32_t messageSizeMax,
                                                        int32_t messageCountMax,
                                                        int32_t payloadBytes,
                                                        struct REDAConcurrentQueueVersion version);
/* Formats memAddress (4-byte aligned) and attaches; 1 or 0. */
PAVO_EXPORT int REDAConcurrentQueue_createWithProperty(struct REDAConcurrentQueue *self,
                                                       int32_t messageCountMax,
                                                       int32_t messageSizeMax, void *memAddress,
                                                       int32_t memAddressNumBytes,
                                                       struct REDAConcurrentQueueVersion version);
PAVO_EXPORT int REDAConcurrentQueue_create(struct REDAConcurrentQueue *self,
                                           int32_t messageCountMax, int32_t messageSizeMax,
                                           void *memAddress, int32_t memAddressNumBytes);
/* Attaches to a formatted queue; 1 or 0. The memory must hold the whole
 * extent that the queue's header gives: the library's own users attach memory
 * of another process with its mapped length, which is checked as well. */
PAVO_EXPORT int REDAConcurrentQueue_attach(struct REDAConcurrentQueue *self, void *memAddress);
PAVO_EXPORT int REDAConcurrentQueue_detach(struct REDAConcurrentQueue *self);
/* Marks the memory unlinked: later attaches fail. */
PAVO_EXPORT int REDAConcurrentQueue_unlink(struct REDAConcurrentQueue *self);

/* Reserves size bytes; 1 with *slot and *payload set, 0 when full (no log). */
PAVO_EXPORT int REDAConcurrentQueue_startWriteEA(struct REDAConcurrentQueue *self, int32_t *slot,
                                                 void **payload, int32_t size,
                                                 int32_t writerCookie);
/* Commits a reserved slot once its payload is written; no lock needed. */
PAVO_EXPORT int REDAConcurrentQueue_finishWrite(struct REDAConcurrentQueue *self, int32_t slot);
/* The size of the message taken, or 0 when none is ready. */
PAVO_EXPORT int32_t REDAConcurrentQueue_startReadEA(struct REDAConcurrentQueue *self, int32_t *slot,
                                                    void **payload, int32_t readerCookie);
/* Releases a message taken by startReadEA; each exactly once. */
PAVO_EXPORT void REDAConcurrentQueue_finishReadEA(struct REDAConcurrentQueue *self, int32_t slot);
PAVO_EXPORT int
REDAConcurrentQueue_getQueueStateInfoReadEA(struct REDAConcurrentQueue *self,
                                            struct REDAConcurrentQueueStateInfo *info);
PAVO_EXPORT int
REDAConcurrentQueue_isWriterPotentiallyStuck(struct REDAConcurrentQueue *self,
                                             const struct REDAConcurrentQueueStateInfo *earlier,
                                             const struct REDAConcurrentQueueStateInfo *later);
PAVO_EXPORT int
REDAConcurrentQueue_isReaderPotentiallyStuck(struct REDAConcurrentQueue *self,
                                             const struct REDAConcurrentQueueStateInfo *earlier,
                                             const struct REDAConcurrentQueueStateInfo *later);
/* Takes and releases everything readable; stops at a message being written. */
PAVO_EXPORT void REDAConcurrentQueue_flushReadEA(struct REDAConcurrentQueue *self,
                                                 int32_t readerCookie);
/* The slot's writer cookie word (12-byte descriptors only), or NULL. */
PAVO_EXPORT int32_t *REDAConcurrentQueue_getCookieFromHandle(struct REDAConcurrentQueue *self,
                                                             int32_t slot);

PAVO_END_C_DECLS
#endif
