/* The exported entry points of a reader service built on
 * ReaderServiceSkeleton, each handing its call on to the skeleton unchanged
 * (private to the module). The C ABI wants one named function for each, so
 * a macro writes them:
 *   COMMEND_READER_SERVICE_EXPORTS(COMMENDAnonReaderService, Skeleton)
 * inside the source's extern "C" block defines
 * COMMENDAnonReaderService_createReader, _destroyReader,
 * _removeRemoteWriter, _setReaderProperty, _setReaderLastReceivedSn,
 * _shutdown, _delete and COMMENDAnonReaderServiceReader_finalizeRecord with
 * the signatures their public header declares. What they do is the
 * skeleton's; a service whose entry point does more writes that one itself
 * and leaves the macro. */
#ifndef ReaderServiceExports_h
#define ReaderServiceExports_h
#include "service/ReaderServiceSkeleton.h"

#define COMMEND_READER_SERVICE_EXPORTS(Prefix, Skeleton)                                           \
    int Prefix##_createReader(COMMENDReaderService *service, REDAWeakReference *reader,            \
                              uint32_t objectId, REDAFastBufferPool *sharedDataPool,               \
                              const void *sampleListener, const void *activityListener,            \
                              const void *readerSettings, const void *property,                    \
                              REDAExclusiveArea *recordExclusiveArea, REDAWorker *worker) {        \
        return Skeleton::createReader(service, reader, objectId, sharedDataPool, sampleListener,   \
                                      activityListener, readerSettings, property,                  \
                                      recordExclusiveArea, worker);                                \
    }                                                                                              \
    int Prefix##_destroyReader(COMMENDReaderService *service, uint32_t readerObjectId,             \
                               REDAWorker *worker) {                                               \
        return Skeleton::destroyReader(service, readerObjectId, worker);                           \
    }                                                                                              \
    int Prefix##_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerObjectId,        \
                                    const MIGRtpsGuid *remoteWriterGuid, REDAWorker *worker) {     \
        return Skeleton::removeRemoteWriter(service, readerObjectId, remoteWriterGuid, worker);    \
    }                                                                                              \
    int Prefix##_setReaderProperty(COMMENDReaderService *service, uint32_t readerObjectId,         \
                                   const void *property, REDAWorker *worker) {                     \
        return Skeleton::setReaderProperty(service, readerObjectId, property, worker);             \
    }                                                                                              \
    int Prefix##_setReaderLastReceivedSn(COMMENDReaderService *service, int *failReason,           \
                                         uint32_t readerObjectId, const MIGRtpsGuid *writerGuid,   \
                                         int32_t option, const REDASequenceNumber *sn,             \
                                         REDAWorker *worker) {                                     \
        return Skeleton::setReaderLastReceivedSn(service, failReason, readerObjectId, writerGuid,  \
                                                 option, sn, worker);                              \
    }                                                                                              \
    void Prefix##_shutdown(COMMENDReaderService *service, REDAWorker *worker) {                    \
        Skeleton::shutdown(service, worker);                                                       \
    }                                                                                              \
    void Prefix##_delete(COMMENDReaderService *service, REDAWorker *worker) {                      \
        Skeleton::deleteService(service, worker);                                                  \
    }                                                                                              \
    void Prefix##Reader_finalizeRecord(void *, const void *, const void *readOnlyArea, void *,     \
                                       REDAWorker *) {                                             \
        Skeleton::finalizeReaderRecord(readOnlyArea);                                              \
    }

#endif
