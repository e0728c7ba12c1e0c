/* advlog/advlog_logger.h: the logger back end. Once installed it receives every
 * line of the logging core, prefixes it (time stamp, level, worker, activity
 * context) and hands it to up to ten output devices: global ones and, per
 * worker, a table of its own. Each worker keeps its last ten errors and
 * warnings. Device tables are guarded by a read-write lock; devices of one
 * table are called concurrently from several logging threads and must be
 * thread-safe themselves. A log call made from inside the back end (a device,
 * a pool, an allocation) goes to standard output instead of recursing. */
#ifndef advlog_logger_h
#define advlog_logger_h
#include "clock/clock_clock.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "reda/reda_inlineList.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAWorkerFactory;
struct MOXOsapiThreadTssFactory;

#define ADVLOG_LOGGER_DEVICE_SLOT_COUNT 10
#define ADVLOG_LOGGER_DEVICE_SLOT_MAX 9
#define ADVLOG_LOGGER_BUILTIN_MEMORY_SLOT 1
#define ADVLOG_LOGGER_BUILTIN_FILE_SLOT 3
#define ADVLOG_LOGGER_BUILTIN_STDIO_SLOT 7
#define ADVLOG_LOGGER_MESSAGE_QUEUE_CAPACITY 10
#define ADVLOG_LOGGER_TEXT_SIZE 1024
#define ADVLOG_LOGGER_PREFIX_MAX 767

/* Device kinds: below 3 the built-in ones, 3 and above the caller's. */
#define ADVLOG_LOG_DEVICE_KIND_BUILTIN_MEMORY 0
#define ADVLOG_LOG_DEVICE_KIND_BUILTIN_FILE 1
#define ADVLOG_LOG_DEVICE_KIND_BUILTIN_STDIO 2
#define ADVLOG_LOG_DEVICE_KIND_USER 3

/* Print-format bits of the back end, in the order the prefix is built. */
#define ADVLOG_PRINT_BIT_TIMESTAMP 0x100
#define ADVLOG_PRINT_BIT_LEVEL 0x2000
#define ADVLOG_PRINT_BIT_THREAD 0x200
#define ADVLOG_PRINT_BIT_ACTIVITY 0x400
#define ADVLOG_PRINT_BIT_CATEGORIES 0x1000
#define ADVLOG_PRINT_BIT_NEWLINE 0x800
#define ADVLOG_PRINT_BIT_COLOR 0x10000000
#define ADVLOG_PRINT_MASK_DEFAULT 0x2400u
/* A worker's mask that is not set: the global mask applies. */
#define ADVLOG_PRINT_MASK_UNSET 0x80000000u

/* One delivered line and what it came with. */
struct ADVLOGMessageInfo {
    char text[ADVLOG_LOGGER_TEXT_SIZE];
    int32_t levelIndex;
    int32_t module;
    int32_t messageId;
    struct MOXNtpTime timestamp;
    int32_t facility;
};

struct ADVLOGLogDevice;
/* Called under the logger's read lock, possibly from several threads at once. */
typedef void (*ADVLOGLogDeviceWriteFunction)(struct ADVLOGLogDevice *device,
                                             struct REDAWorker *worker,
                                             const struct ADVLOGMessageInfo *info);
typedef void (*ADVLOGLogDeviceCloseFunction)(struct ADVLOGLogDevice *device, int unused);

/* The head of every device; the caller's devices embed it first. */
struct ADVLOGLogDevice {
    int32_t kind;
    ADVLOGLogDeviceWriteFunction write;
    ADVLOGLogDeviceCloseFunction close;
};

struct ADVLOGLoggerDeviceBuiltin {
    struct ADVLOGLogDevice parent;
    void *target;     /* the caller's FILE or memory buffer; NULL for standard output */
    int32_t capacity; /* bytes; -1 for standard output */
    int32_t written;
};

struct ADVLOGLoggerDeviceSlot {
    struct REDAInlineListNode node; /* in the manager's occupied list, by slot */
    int32_t slot;                   /* -1 when empty */
    struct ADVLOGLogDevice *device;
};

struct ADVLOGLoggerDeviceMgr {
    struct REDAInlineList occupied;
    int32_t deviceCount;
    struct ADVLOGLoggerDeviceSlot slots[ADVLOG_LOGGER_DEVICE_SLOT_COUNT];
    struct ADVLOGLoggerDeviceMgr *link; /* NULL or the global manager */
    uint32_t printMask[6];
};

typedef struct ADVLOGMessageInfo *(*ADVLOGLoggerCircularQueueCreateFunction)(void);
typedef void (*ADVLOGLoggerCircularQueueDestroyFunction)(struct ADVLOGMessageInfo *element);

struct ADVLOGLoggerCircularQueue {
    struct ADVLOGMessageInfo **elements;
    ADVLOGLoggerCircularQueueCreateFunction createElement;
    ADVLOGLoggerCircularQueueDestroyFunction destroyElement;
    int32_t capacity;
    int32_t count;
    int32_t writeIndex;
};

/* How the logger finds and makes workers. Each operation receives the
 * logger's own copy of this record. */
struct ADVLOGLoggerWorkerProvider;
typedef struct REDAWorker *(*ADVLOGLoggerGetWorkerFunction)(
    struct ADVLOGLoggerWorkerProvider *provider);
typedef struct REDAWorker *(*ADVLOGLoggerCreateWorkerFunction)(
    struct ADVLOGLoggerWorkerProvider *provider, const char *name);
typedef void (*ADVLOGLoggerDestroyWorkerFunction)(struct ADVLOGLoggerWorkerProvider *provider,
                                                  struct REDAWorker *worker);
typedef int (*ADVLOGLoggerAssociateWorkerFunction)(struct ADVLOGLoggerWorkerProvider *provider,
                                                   struct REDAWorker *worker);
struct ADVLOGLoggerWorkerProvider {
    ADVLOGLoggerGetWorkerFunction getWorker;
    ADVLOGLoggerCreateWorkerFunction createWorker;
    ADVLOGLoggerDestroyWorkerFunction destroyWorker;
    ADVLOGLoggerAssociateWorkerFunction associateWorker;
    void *data;
};

/* Time-stamps delivered lines; NULL means time 0. */
PAVO_EXPORT extern struct MOXClock *ADVLOGLogger_g_TimestampClock;

/* Life cycle. */
PAVO_EXPORT int ADVLOGLogger_preinit(void);
PAVO_EXPORT int ADVLOGLogger_init(struct REDAWorkerFactory *workerFactory,
                                  const struct ADVLOGLoggerWorkerProvider *workerProvider,
                                  struct MOXClock *timestampClock,
                                  struct MOXOsapiThreadTssFactory *storageFactory);
PAVO_EXPORT int ADVLOGLogger_install(void);
PAVO_EXPORT int ADVLOGLogger_uninstall(void);
PAVO_EXPORT void ADVLOGLogger_finalize_preinit(struct REDAWorker *worker);
PAVO_EXPORT void ADVLOGLogger_finalize(struct REDAWorker *worker);

/* The delivery function that install registers with the logging core. */
PAVO_EXPORT int ADVLOGLogger_installedMoxLogMsgLNP(unsigned int printFormatFilter, int levelIndex,
                                                   int module, int messageId, int facility,
                                                   const char *line);

/* Devices. scope 0: the global table; 1: the worker's, created on demand;
 * other: the worker's existing table. A device replaced or removed is closed.
 * The caller keeps its own devices alive while they are set. */
PAVO_EXPORT int ADVLOGLogger_setDevice(int slot, struct ADVLOGLogDevice *device,
                                       struct REDAWorker *worker, int scope);
PAVO_EXPORT struct ADVLOGLogDevice *ADVLOGLogger_getDevice(int slot);
PAVO_EXPORT int ADVLOGLogger_setDeviceBuiltinStdio(struct REDAWorker *worker, int scope);
/* file stays the caller's: it is written, never closed. */
PAVO_EXPORT int ADVLOGLogger_setDeviceBuiltinFile(void *file, int maxBytes,
                                                  struct REDAWorker *worker, int scope);
/* Filled once from the start, never wrapped, never terminated. */
PAVO_EXPORT int ADVLOGLogger_setDeviceBuiltinMemory(char *buffer, int maxBytes,
                                                    struct REDAWorker *worker, int scope);
PAVO_EXPORT int ADVLOGLogger_resetStdioAndFileDevice(void);
PAVO_EXPORT int ADVLOGLogDevice_isBuiltin(const struct ADVLOGLogDevice *device);
PAVO_EXPORT void ADVLOGLogDeviceBuiltin_init(struct ADVLOGLoggerDeviceBuiltin *self, int kind,
                                             void *target, int capacity,
                                             ADVLOGLogDeviceWriteFunction write,
                                             ADVLOGLogDeviceCloseFunction close);
/* Under the write lock. */
PAVO_EXPORT void ADVLOGLoggerDeviceMgr_closeDevice(struct ADVLOGLoggerDeviceMgr *self, int slot);
/* Builds info->text from the mask and the core's line. */
PAVO_EXPORT void ADVLOGLoggerDeviceMgr_formatMessageLNOOP(struct ADVLOGMessageInfo *info,
                                                          uint32_t mask, struct REDAWorker *worker,
                                                          const char *line);

/* Print masks, per level index (0 fatal .. 5). */
PAVO_EXPORT int ADVLOGLogger_setPrintMaskByLogLevel(uint32_t mask, int levelIndex,
                                                    struct REDAWorker *worker, int perWorker);
PAVO_EXPORT int ADVLOGLogger_setPrintMask(uint32_t mask, struct REDAWorker *worker, int perWorker);
PAVO_EXPORT uint32_t ADVLOGLogger_getPrintMaskByLogLevel(int levelIndex, struct REDAWorker *worker,
                                                         int perWorker);
PAVO_EXPORT uint32_t ADVLOGLogger_getPrintMask(struct REDAWorker *worker, int perWorker);

/* Workers and threads. */
PAVO_EXPORT int ADVLOGLogger_setThreadLogAlsoToGlobal(struct REDAWorker *worker, int flag);
PAVO_EXPORT void ADVLOGLogger_exitThread(struct REDAWorker *worker);
PAVO_EXPORT struct REDAWorker *ADVLOGLogger_getWorker(void);
PAVO_EXPORT void ADVLOGLogger_printWorkerExclusiveAreas(void);
PAVO_EXPORT struct REDAWorker *ADVLOGLogger_createWorker(const char *name);
PAVO_EXPORT void ADVLOGLogger_destroyWorker(struct REDAWorker *worker);
PAVO_EXPORT int ADVLOGLogger_associateWorkerWithCurrentThread(struct REDAWorker *worker);
PAVO_EXPORT int ADVLOGLogger_blockThreadLogging(void);
PAVO_EXPORT void ADVLOGLogger_unblockThreadLogging(void);
PAVO_EXPORT int ADVLOGLogger_takeLockForReading(void);
PAVO_EXPORT int ADVLOGLogger_giveLockForReading(void);
PAVO_EXPORT int ADVLOGLogger_takeLockForWriting(void);
PAVO_EXPORT int ADVLOGLogger_giveLockForWriting(void);

/* The last errors and warnings of a worker (the calling thread's when NULL),
 * oldest first, message k preceded by k blanks, after a leading newline.
 * *size: in, the buffer's size; out, the length used with the terminator,
 * or without a buffer the length needed. */
PAVO_EXPORT void ADVLOGLogger_getLastErrorMessages(struct REDAWorker *worker, char *text,
                                                   int *size);
PAVO_EXPORT void ADVLOGLogger_emptyMessageInfoQueue(struct REDAWorker *worker);

/* Other. */
PAVO_EXPORT void ADVLOGLogger_setClock(struct MOXClock *clock);
/* "[" UTC time "]"; a size below 32 gives an empty text. */
PAVO_EXPORT void ADVLOGLogger_timestampToUtcString(char *buffer, const struct MOXNtpTime *time,
                                                   int size);
PAVO_EXPORT int ADVLOGLogger_enableFunctionHistory(void);
PAVO_EXPORT void ADVLOGLogger_disableFunctionHistorySupport(void);

PAVO_END_C_DECLS
#endif
