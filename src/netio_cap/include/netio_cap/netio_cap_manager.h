/* netio_cap/netio_cap_manager.h: network capture. A process-wide switch with
 * default parameters, and one capture manager per participant that records
 * the RTPS messages its participant sends and receives into a pcap file.
 *
 * The threads that send and receive format each frame into the manager's
 * queue themselves; the manager's checkpoint thread alone writes the file.
 * Every operation except enable, disable, isNetworkCaptureEnabled, getStatus
 * and getParams requires capture to be enabled. */
#ifndef netio_cap_manager_h
#define netio_cap_manager_h
#include "netio/netio_sender.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_concurrentQueue.h"
#include <stdint.h>
#include <stdio.h>
PAVO_BEGIN_C_DECLS

struct MOXNetioConfigurator;
struct MOXOsapiSemaphore;
struct MOXOsapiJoinableThread;
struct MOXNetioCapFormatter;

/* stripMask bits: user data of DATA, DATA_FRAG and DATA_BATCH submessages;
 * bodies of SEC_BODY submessages. */
#define MOX_NETIO_CAP_STRIP_USER_DATA 0x1
#define MOX_NETIO_CAP_STRIP_SECURE_BODY 0x2
/* trafficMask bits. */
#define MOX_NETIO_CAP_TRAFFIC_OUT 0x1
#define MOX_NETIO_CAP_TRAFFIC_IN 0x2
/* The direction argument of enqueueRtpsFrame. */
#define MOX_NETIO_CAP_DIRECTION_OUT 1
#define MOX_NETIO_CAP_DIRECTION_IN 2

#define MOX_NETIO_CAP_TRANSPORTS_LENGTH 128
#define MOX_NETIO_CAP_CLASS_ID_MAX 8
#define MOX_NETIO_CAP_QUEUE_MESSAGE_MAX 12000

/* The parameters of one capture, copied by value. */
struct MOXNetioCapParams {
    char transports[MOX_NETIO_CAP_TRANSPORTS_LENGTH]; /* aliases captured; empty: all */
    uint32_t stripMask;
    uint32_t trafficMask;
    int32_t captureDecodedContent; /* nonzero: the decoded lists are captured as well */
    int32_t threadOptions;
    int32_t threadPriority;
    int32_t threadStackSize;
    int32_t queueBufferSize; /* bytes of the frame queue */
};
#define MOX_NETIO_CAP_PARAMS_DEFAULT                                                               \
    { "", 0, 3, 0, 2, -9999999, -1, 2097152 }

/* {count, buffers}: one gather list handed to the manager. */
struct MOXNetioCapBufferList {
    int32_t count;
    const struct REDABuffer *buffers;
};

/* The transports selected by a capture's aliases; an entry 0 selects every
 * class id. */
struct MOXNetioCapClassIdList {
    int32_t count;
    int32_t classIds[MOX_NETIO_CAP_CLASS_ID_MAX];
};

/* Turns an alias text into a class id list; 1 or 0. */
typedef int (*MOXNetioCapClassIdResolverFunction)(void *list, struct MOXNetioConfigurator *data,
                                                  const char *aliases);
struct MOXNetioCapClassIdResolver {
    struct MOXNetioConfigurator *data;
    MOXNetioCapClassIdResolverFunction function;
};

/* The frame queue of a running capture. */
struct MOXNetioCapManagerQueue {
    void *buffer; /* queueBufferSize bytes, aligned to 8 */
    struct REDAConcurrentQueue *concurrentQueue;
    int32_t enqueuerCount;
};

/* One queue message, 12 bytes followed by the record exactly as it goes to
 * the file. Queue messages are only 4-byte aligned: the sequence is kept as
 * bytes (host order). */
struct MOXNetioCapQueuedFrame {
    unsigned char frameSequence[8];
    int32_t length; /* bytes of the record; -1 until formatted */
};

#define MOX_NETIO_CAP_STATE_STOPPED 1
#define MOX_NETIO_CAP_STATE_PAUSED 2
#define MOX_NETIO_CAP_STATE_STARTED 3
#define MOX_NETIO_CAP_STATE_ENQUEUING 4

struct MOXNetioCapManager {
    struct MOXNetioCapParams params; /* first: the manager's address is its parameters' */
    char threadName[16];
    struct MOXOsapiJoinableThread *thread;
    int32_t stopRequested;
    struct MOXOsapiSemaphore *wakeSemaphore;
    struct MOXNetioCapManagerQueue *queue;
    struct MOXOsapiSemaphore *statusMutex;
    uint32_t guidPrefix[3];
    struct MOXNetioCapClassIdList classIds;
    struct MOXNetioCapClassIdResolver classIdResolver;
    struct MOXNetioCapFormatter *formatter;
    uint64_t frameCounter;
    FILE *file;
    int32_t state;
    int32_t pausePending;
};

/* ---- the process-wide switch and defaults ---- */
struct MOXNetioCapGlobals {
    struct MOXOsapiSemaphore *defaultParamsMutex;
    struct MOXNetioCapParams defaultParams;
    int32_t enabled;
};
PAVO_EXPORT extern struct MOXNetioCapGlobals MOXNetioCap_g_globals;

/* 1 (also when already enabled), or 0 when the mutex cannot be made. */
PAVO_EXPORT int MOXNetioCap_enableNetworkCapture(void);
/* Always 1; managers that exist stay, but their operations then fail. */
PAVO_EXPORT int MOXNetioCap_disableNetworkCapture(void);
PAVO_EXPORT int MOXNetioCap_isNetworkCaptureEnabled(void);
PAVO_EXPORT int MOXNetioCapManager_setDefaultParams(const struct MOXNetioCapParams *params);
PAVO_EXPORT int MOXNetioCapManager_getDefaultParams(struct MOXNetioCapParams *params);

/* ---- a participant's manager ---- */
/* A stopped manager, or NULL. The thread name is made from the first five
 * characters of participantName. */
PAVO_EXPORT struct MOXNetioCapManager *
MOXNetioCapManager_new(const char *participantName, const uint32_t guidPrefix[3],
                       const struct MOXNetioCapClassIdResolver *resolver);
/* Stops the manager and frees it. NULL is ignored. */
PAVO_EXPORT void MOXNetioCapManager_delete(struct MOXNetioCapManager *self);
/* Opens fileNamePrefix + ".pcap" and starts capturing; 1 when the manager
 * runs afterwards. A paused or started manager keeps its parameters and
 * file. */
PAVO_EXPORT int MOXNetioCapManager_start(struct MOXNetioCapManager *self,
                                         const char *fileNamePrefix,
                                         const struct MOXNetioCapParams *params);
/* Waits (up to about 5 s) for threads inside enqueue, then closes the file;
 * frames still queued are not written. */
PAVO_EXPORT void MOXNetioCapManager_stop(struct MOXNetioCapManager *self);
PAVO_EXPORT void MOXNetioCapManager_stopNotSafe(struct MOXNetioCapManager *self);
PAVO_EXPORT int MOXNetioCapManager_pause(struct MOXNetioCapManager *self);
PAVO_EXPORT int MOXNetioCapManager_resume(struct MOXNetioCapManager *self);
/* The state (MOX_NETIO_CAP_STATE_*), or 0 for NULL or when capture is
 * disabled; a hint read without the lock. */
PAVO_EXPORT int MOXNetioCapManager_getStatus(const struct MOXNetioCapManager *self);
/* The manager's parameters, or NULL when capture is disabled; a hint. */
PAVO_EXPORT const struct MOXNetioCapParams *
MOXNetioCapManager_getParams(const struct MOXNetioCapManager *self);
/* Queues one frame (direction MOX_NETIO_CAP_DIRECTION_*). 1 when queued or
 * not to be captured, 0 when refused or failed. The buffers are copied
 * before the call returns. */
PAVO_EXPORT int MOXNetioCapManager_enqueueRtpsFrame(
    struct MOXNetioCapManager *self, const struct MOXNetioCapBufferList *message,
    const struct MOXNetioCapBufferList *decodedMessage,
    const struct MOXNetioCapBufferList *decodedSubmessages, const struct MOXNtpTime *frameTime,
    const MOXNetioCapTransportContext *context, int direction);
/* The checkpoint thread's body; param is the manager. */
PAVO_EXPORT void *MOXNetioCapManager_checkpointThreadRun(void *param);

/* ---- mechanical wrappers of the capture module ---- */
PAVO_EXPORT void *MOXNetioCapHeap_allocate(const char *functionName, size_t size,
                                           const char *typeName, int kind);
PAVO_EXPORT void MOXNetioCapHeap_free(const char *functionName, void *block, int kind);
PAVO_EXPORT uint32_t MOXNetioCapHeap_allocatorKindToOsapi(int kind);
/* kind 1 a mutex, any other a binary semaphore. */
PAVO_EXPORT struct MOXOsapiSemaphore *MOXNetioCapSemaphore_new(int kind, const void *property);
/* 0 OK, else 2. */
PAVO_EXPORT int MOXNetioCapSemaphore_give(struct MOXOsapiSemaphore *self);
/* 0 OK, 1 time-out, 2 error; timeout NULL waits for ever. */
PAVO_EXPORT int MOXNetioCapSemaphore_take(struct MOXOsapiSemaphore *self,
                                          const struct MOXNtpTime *timeout);
PAVO_EXPORT struct REDAConcurrentQueue *MOXNetioCapConcurrentQueue_new(int32_t messageCountMax,
                                                                       int32_t messageSizeMax,
                                                                       void *buffer,
                                                                       int32_t bufferSize);
PAVO_EXPORT void MOXNetioCapConcurrentQueue_delete(struct REDAConcurrentQueue *self);
PAVO_EXPORT void MOXNetioCapManagerQueue_delete(struct MOXNetioCapManagerQueue *self);

PAVO_END_C_DECLS
#endif
