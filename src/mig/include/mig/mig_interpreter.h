/* mig/mig_interpreter.h: the message interpreter. It checks the RTPS header of
 * each received message, walks its submessages, keeps the receive state the
 * INFO submessages and the header extension set, verifies checksums, has
 * protected submessages and messages decoded by the installed interceptor,
 * and hands every endpoint submessage to the listeners registered for the
 * remote endpoint it comes from.
 *
 * Several receive threads parse at once, each with its own worker and so its
 * own receive context; a context is never shared. Dispatch reads the listener
 * table without locking it; assertListener and removeListener lock it. The
 * listeners run on the receive thread, inside MIGInterpreter_parse. Nothing in
 * a received message makes parse fail: problems are logged, counted in the
 * statistics and the message (or submessage) is dropped. */
#ifndef mig_interpreter_h
#define mig_interpreter_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_weakReference.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct MOXNetioCapManager;
struct REDACursor;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAObjectPerWorker;
struct REDAWorker;
struct REDAWorkerFactory;
struct MIGInterpreter;
struct MIGInterpreterContext;

/* Three host-order words: hostId, appId, instanceId. */
struct MIGRtpsGuidPrefix {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
};

/* A reply locator taken from INFO_SRC, INFO_REPLY_IP4 or INFO_REPLY. */
struct MIGInterpreterReplyLocator {
    unsigned char address[16]; /* network order; IPv4 in octets 12..15 */
    uint32_t port;
};

/* One received message as the network receiver fills it. */
struct MIGInterpreterReceivedMessage {
    struct REDABuffer buffer;
    int64_t loan; /* -1: nothing lent */
    void *transportContext;
    MOXNtpTime receptionTime;
    PAVO_Transport_Context_t captureContext;
};

/* ---- listeners ---- */

struct MIGInterpreterListener;

#define MIG_INTERPRETER_LISTENER_PARAMETER_SIZE 64

/* Called for an endpoint submessage with the context positioned on it (its
 * ids, flags, body and remaining octets), the reception time, the 64-octet
 * parameter of the registration and the submessage length, header included.
 * The body is valid only during the call. The result is ignored. */
typedef int (*MIGInterpreterListenerOnSubmessageFunction)(struct MIGInterpreterListener *listener,
                                                          struct MIGInterpreterContext *context,
                                                          const MOXNtpTime *receptionTime,
                                                          const void *parameter,
                                                          int32_t submessageLength,
                                                          struct REDAWorker *worker);

/* The registering service keeps its own data after the operation. */
struct MIGInterpreterListener {
    MIGInterpreterListenerOnSubmessageFunction onSubmessage;
};

/* Key of the "listener" table: an all-zero prefix matches every remote
 * participant; a local id of 0 in a submessage reaches every local entity
 * registered for the remote one. */
struct MIGInterpreterListenerKey {
    uint32_t hostId;
    uint32_t appId;
    uint32_t instanceId;
    uint32_t remoteObjectId;
    uint32_t localObjectId;
};

struct MIGInterpreterListenerRO {
    struct MIGInterpreterListener *listener;
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
};

/* The decode hook of protected traffic: (the record, the protected octets,
 * the output whose pointer is preset to free space and whose length is that
 * space, 1 for a whole message or 0 for one submessage, the remote GUID
 * prefix, worker). Non-zero with the plaintext in the output; an empty or
 * oversize output counts as a failure. */
struct MIGMessageInterceptor;
typedef int (*MIGMessageInterceptorDecodeFunction)(struct MIGMessageInterceptor *self,
                                                   const struct REDABuffer *encoded,
                                                   struct REDABuffer *decoded, int isMessage,
                                                   const struct MIGRtpsGuidPrefix *remotePrefix,
                                                   struct REDAWorker *worker);

/* Installed by its owner, borrowed by the interpreter. */
struct MIGMessageInterceptor {
    MIGMessageInterceptorDecodeFunction function;
    void *data;
};

/* Called once the listener table is finalized. */
typedef void (*MIGInterpreterStopCallback)(struct MIGInterpreter *interpreter, void *data,
                                           struct REDAWorker *worker);
struct MIGInterpreterStopListener {
    MIGInterpreterStopCallback callback;
    void *data;
};

/* ---- property and statistics ---- */

struct MIGInterpreterProperty {
    int32_t reserved; /* carried, not read */
    /* Submessages must start 4-aligned and octetsToInlineQos be a multiple of 4. */
    int32_t checkAlignment;
    /* Every receive context gets the two decode buffers. */
    int32_t securityBuffers;
    /* Unprotected messages only for the built-in authentication and discovery writers. */
    int32_t is_rtps_axk_protected;
    /* Unprotected messages are refused. */
    int32_t is_rtps_psk_protected;
    /* Header-extension CRC-32C and MD5 and the CRC32 submessage are verified. */
    int32_t checkChecksum;
    int32_t logDiscoveryMismatch;
    int32_t isSpdp2;
    struct REDAFastBufferPoolGrowthProperty listenerTableAllocation;
    int32_t listenerTableBuckets;
    struct MIGMessageInterceptor *securityInterceptor;
    /* The listener table's area; NULL: the interpreter's area. Listeners are
     * added and removed from inside the areas of the layers above, so this
     * one should rank above all of theirs. */
    struct REDAExclusiveArea *listenerTableEA;
};

#define MIG_INTERPRETER_PROPERTY_DEFAULT                                                           \
    { 0, 1, 0, 0, 0, 0, 1, 0, {32, -1, -1}, 9, NULL, NULL }

#define MIG_INTERPRETER_STAT_BASIC_COUNT 31
#define MIG_INTERPRETER_STAT_SECURE_COUNT 5
#define MIG_INTERPRETER_STAT_VENDOR_COUNT 3

/* Counters wrap. Receive threads update them as relaxed atomics; the CRC
 * counters and lastCrcErrorTime change under the statistics area. */
struct MIGInterpreterStat {
    uint32_t basicSubmessages[MIG_INTERPRETER_STAT_BASIC_COUNT];   /* ids 0..30 */
    uint32_t secureSubmessages[MIG_INTERPRETER_STAT_SECURE_COUNT]; /* ids 0x30..0x34 */
    uint32_t vendorSubmessages[MIG_INTERPRETER_STAT_VENDOR_COUNT]; /* ids 0x80..0x82 */
    uint32_t messages;
    uint32_t badMessageLength;
    uint32_t badHeader;
    uint32_t badVersion;
    uint32_t badSubmessage;
    uint32_t ignoredSubmessages;
    uint64_t crcErrorsSinceReset;
    uint64_t crcErrors;
    MOXNtpTime lastCrcErrorTime; /* INVALID until the first */
};

/* Clock times of the last message of a worker, taken at debug bit 0x200. */
struct MIGInterpreterWorkerStat {
    MOXNtpTime messageStart;
    MOXNtpTime listenerStart;
    MOXNtpTime messageEnd;
};

#define MIG_INTERPRETER_DECODE_BUFFER_SIZE 65535

/* ---- the receive context, one per worker ---- */

struct MIGInterpreterDecodeBuffer {
    int32_t length;
    char *buffer; /* MIG_INTERPRETER_DECODE_BUFFER_SIZE octets, 4-aligned */
};

/* What a listener keeps open after a call (an area it entered, say) for the
 * submessages of the same message the interpreter hands the same
 * registration next. While parse walks a message, it calls release and
 * clears the hold before it hands a submessage to another registration,
 * before any submessage but INFO_TS and those for a listener, and when the
 * message ends, so nothing else runs while the hold keeps something open. A
 * listener that finds a hold on entry takes it out (release NULL) for the
 * call and puts it back when it keeps it. */
struct MIGInterpreterListenerHold {
    void (*release)(struct MIGInterpreterListenerHold *hold, struct REDAWorker *worker);
    const void *parameter; /* of the registration it was kept for */
    void *data[4];         /* the listener's */
};

/* What listeners read about the submessage they are called for. */
struct MIGInterpreterContext {
    uint16_t sourceVersion; /* high octet = major */
    uint16_t sourceVendorId;
    struct MIGRtpsGuidPrefix sourceGuidPrefix;
    struct MIGRtpsGuidPrefix destinationGuidPrefix;
    struct MIGInterpreterReplyLocator unicastReplyLocator;
    struct MIGInterpreterReplyLocator multicastReplyLocator;
    MOXNtpTime timestamp;
    int32_t haveTimestamp;
    MOXNtpTime headerExtensionTimestamp;
    uint32_t messageLength;
    struct MOXOsapiHashStream hashStream;
    uint16_t extraFlags;
    uint16_t octetsToInlineQos; /* counted from the first octet after the entity ids */
    uint32_t readerId;
    uint32_t writerId;
    uint32_t submessageId;
    int32_t remaining; /* octets of the submessage after body's start */
    const char *body;  /* the first octet after the entity ids */
    unsigned char flags;
    struct MIGRtpsGuidPrefix localGuidPrefix;
    uint32_t localEntityId; /* of the registration being called */
    struct REDACursor *cursor;
    struct MIGInterpreterDecodeBuffer decodedMessage;
    struct MIGInterpreterDecodeBuffer decodedSubmessages;
    int32_t insideDecodedSubmessage;
    /* Non-zero while parse walks a message: only then may a listener keep a
     * hold (a context made outside the interpreter has 0). */
    int32_t holdAllowed;
    struct MIGInterpreterListenerHold hold;
    /* The listener record a message's first dispatch found by its own
     * prefix, and the key it searched for: the next message of that writer
     * to that reader (or to any reader) goes there without a search while
     * the reference resolves. No record while manager is NULL. */
    struct REDAWeakReference lastListener;
    struct MIGInterpreterListenerKey lastListenerKey;
};

/* ---- the interpreter ---- */

#define MIG_INTERPRETER_STATE_CREATED 1
#define MIG_INTERPRETER_STATE_SHUTDOWN 4
#define MIG_INTERPRETER_STATE_FINALIZED 8

struct MIGInterpreter {
    int32_t state;
    struct MIGInterpreterStopListener stopListener;
    struct REDADatabase *database;
    struct MIGRtpsGuidPrefix localGuidPrefix;
    struct MIGInterpreterStat stat;
    struct MOXClock *clock;
    struct MIGInterpreterProperty property;
    struct REDAExclusiveArea *statEA; /* the listener table's too, unless the property names one */
    struct MOXNetioCapManager *captureManager;
    struct REDAWeakReference listenerTable;
    struct REDACursorPerWorker *listenerCursors; /* assert, remove, shutdown */
    struct REDACursorPerWorker *dispatchCursors; /* one per receive context */
    struct REDAObjectPerWorker *contextKind;
};

/* NULL on failure (logged). The area guards the CRC statistics and, unless
 * property->listenerTableEA is set, the listener table; property NULL means
 * MIG_INTERPRETER_PROPERTY_DEFAULT. */
PAVO_EXPORT struct MIGInterpreter *
MIGInterpreter_new(struct REDADatabase *database, struct REDAExclusiveArea *exclusiveArea,
                   const struct MIGRtpsGuidPrefix *localGuidPrefix,
                   const struct MIGInterpreterStopListener *stopListener,
                   const struct MIGInterpreterProperty *property, struct MOXClock *clock,
                   struct MOXNetioCapManager *captureManager, struct REDAWorker *worker);
/* Removes the listener table; its finalization later calls the stop listener. */
PAVO_EXPORT int MIGInterpreter_shutdown(struct MIGInterpreter *interpreter,
                                        struct REDAWorker *worker);
/* The listener table's finalizer. */
PAVO_EXPORT void MIGInterpreter_onFinalized(void *interpreter, void *recordFinalizeData,
                                            void *tableUserData, struct REDAWorker *worker);
/* Refused (with a fatal log) until the listener table has been finalized. */
PAVO_EXPORT void MIGInterpreter_delete(struct MIGInterpreter *interpreter,
                                       struct REDAWorker *worker);
PAVO_EXPORT void MIGInterpreter_getProperty(const struct MIGInterpreter *interpreter,
                                            struct MIGInterpreterProperty *property);
/* Replace the property only while no receive thread parses. */
PAVO_EXPORT void MIGInterpreter_setProperty(struct MIGInterpreter *interpreter,
                                            const struct MIGInterpreterProperty *property);
/* Copies the statistics under the statistics area; reset clears
 * crcErrorsSinceReset. */
PAVO_EXPORT int MIGInterpreter_getStat(struct MIGInterpreter *interpreter,
                                       struct MIGInterpreterStat *stat, int reset,
                                       struct REDAWorker *worker);
/* The worker's context, made on first use; reset prepares it for a datagram. */
PAVO_EXPORT struct MIGInterpreterContext *
MIGInterpreter_getContext(struct MIGInterpreter *interpreter, int reset, struct REDAWorker *worker);
/* The context kind's constructor and destructor. */
PAVO_EXPORT void *MIGInterpreter_createContext(void *interpreter, struct REDAWorker *worker);
PAVO_EXPORT void MIGInterpreter_destroyContext(void *context, void *interpreter,
                                               struct REDAWorker *worker);
/* Interprets the datagram of the record. */
PAVO_EXPORT void MIGInterpreter_parse(struct MIGInterpreter *interpreter,
                                      struct MIGInterpreterContext *context,
                                      const struct MIGInterpreterReceivedMessage *message,
                                      struct REDAWorker *worker);
/* Registers a listener; an existing key keeps its registration (warning) and
 * still gives 1. */
PAVO_EXPORT int MIGInterpreter_assertListener(struct MIGInterpreter *interpreter,
                                              const struct MIGInterpreterListenerKey *key,
                                              struct MIGInterpreterListener *listener,
                                              const void *parameter, struct REDAWorker *worker);
/* 0 for an unknown key. */
PAVO_EXPORT int MIGInterpreter_removeListener(struct MIGInterpreter *interpreter,
                                              const struct MIGInterpreterListenerKey *key,
                                              struct REDAWorker *worker);
PAVO_EXPORT int MIGInterpreterListenerRO_compare(const void *left, const void *right);

/* The per-worker timing records (one kind per process). */
PAVO_EXPORT int MIGInterpreterWorkerStat_init(struct REDAWorkerFactory *factory);
PAVO_EXPORT void MIGInterpreterWorkerStat_finalize(struct REDAWorkerFactory *factory,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void *MIGInterpreterWorkerStat_new(void *param, struct REDAWorker *worker);
PAVO_EXPORT void MIGInterpreterWorkerStat_delete(void *stat, void *param,
                                                 struct REDAWorker *worker);
/* The three times, "{%08llx,%08X}" joined by "->", a line end and a NUL;
 * needs 87 characters. buffer->length is the room on entry and the length
 * written (NUL included) on return. */
PAVO_EXPORT char *MIGInterpreterWorkerStat_toString(const struct MIGInterpreterWorkerStat *stat,
                                                    struct REDABuffer *buffer);

PAVO_END_C_DECLS
#endif
