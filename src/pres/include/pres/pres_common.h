/* pres/pres_common.h: the presentation layer's fail reasons, the names of its
 * compression and data-representation ids, and the per-worker time stamps of
 * the write and receive paths.
 *
 * Presentation operations take an optional int *failReason: they set it to
 * PRES_RETURN_ERROR (or another code) on entry and to PRES_RETURN_OK on
 * success. */
#ifndef pres_common_h
#define pres_common_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAWorkerFactory;
struct REDAObjectPerWorker;
struct PRESDataRepresentationQosPolicy;

typedef int PRESFailReason;

#define PRES_RETURN_OK 0x020D1000
#define PRES_RETURN_ERROR 0x020D1001
#define PRES_RETURN_UNSUPPORTED 0x020D1002
#define PRES_RETURN_OUT_OF_RESOURCES 0x020D1003
#define PRES_RETURN_NOT_ENABLED 0x020D1004
#define PRES_RETURN_IMMUTABLE_POLICY 0x020D1005
#define PRES_RETURN_INCONSISTENT_POLICY 0x020D1006
#define PRES_RETURN_ENTITY_NOT_EMPTY 0x020D1007
#define PRES_RETURN_NOT_FOUND 0x020D1008
#define PRES_RETURN_NO_INSTANCE 0x020D1009
#define PRES_RETURN_TIMEOUT 0x020D100A
#define PRES_RETURN_ALREADY_EXISTS 0x020D100B
#define PRES_RETURN_TIMESTAMP_OUT_OF_ORDER 0x020D100C
#define PRES_RETURN_BAD_PARAMETER 0x020D100D
#define PRES_RETURN_WAITSET_BLOCKED 0x020D100E
#define PRES_RETURN_CONDITION_NOT_ATTACHED 0x020D100F
#define PRES_RETURN_NO_COHERENT_SET 0x020D1010
#define PRES_RETURN_NO_SUSPEND_PUBLICATIONS_CALL 0x020D1011
#define PRES_RETURN_NO_BEGIN_ACCESS_CALL 0x020D1012
#define PRES_RETURN_IGNORED 0x020D1013
#define PRES_RETURN_PRECONDITION_NOT_MET 0x020D1014
#define PRES_RETURN_FULL 0x020D1015
#define PRES_RETURN_SEQUENCE_OUT_OF_ORDER 0x020D1016
#define PRES_RETURN_REMOVED_LOCATOR 0x020D1017
#define PRES_RETURN_PENDING_AUTHORIZATION 0x020D1018
#define PRES_RETURN_ENCODE_FAILURE 0x020D1019
#define PRES_RETURN_NOT_MATCHING_PARTITION 0x020D101A
#define PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS 0x020D101B
#define PRES_RETURN_INCOMPATIBLE 0x020D101C

/* The name of a code ("PRES_RETURN_OK"), "UNKNOWN" for any other value. */
PAVO_EXPORT const char *PRESFailReason_toStr(PRESFailReason code);

/* Compression ids: a bit mask of algorithms. */
#define PRES_COMPRESSION_ID_NONE 0u
#define PRES_COMPRESSION_ID_ZLIB 1u
#define PRES_COMPRESSION_ID_BZIP2 2u
#define PRES_COMPRESSION_ID_LZ4 4u

/* The platform's compression plugin id of one compression id (0 for none);
 * any other id is logged and gives 0. */
PAVO_EXPORT int PRESCompressionId_toOsapiCompressionPluginId(uint32_t compressionId);
/* Appends "ZLIB", "BZIP2", "LZ4" or "unknown" for each bit of mask, lowest
 * first, separated by "|", or "MASK_NONE" for 0, to the text already in
 * buffer (size bytes with its terminator). 0 when an append does not fit
 * (logged); what fitted stays. */
PAVO_EXPORT int PRESCompressionSettingsId_toString(char *buffer, int size, uint32_t mask);

/* Data representation ids. */
#define PRES_DATA_REPRESENTATION_XCDR 0
#define PRES_DATA_REPRESENTATION_XML 1
#define PRES_DATA_REPRESENTATION_XCDR2 2

/* "XCDR", "XML", "XCDR2", or "unknown". */
PAVO_EXPORT const char *PRESDataRepresentationId_toString(int16_t id);
/* Writes the names of the policy's ids separated by ", " ("empty (XCDR)" for
 * an empty list) into buffer (size bytes with its terminator); 0 when they do
 * not fit (logged). */
PAVO_EXPORT int
PRESDataRepresentationQosPolicy_toString(char *buffer, int size,
                                         const struct PRESDataRepresentationQosPolicy *policy);
/* Logs at warning level, under callerName, the two policies' representations
 * and compression ids. */
PAVO_EXPORT void
PRESLog_warnIncompatibleDataRepresentation(const char *callerName,
                                           const struct PRESDataRepresentationQosPolicy *writer,
                                           const struct PRESDataRepresentationQosPolicy *reader);

/* Time stamps of one worker's last write and receive; each worker touches
 * only its own record. */
struct PRESWorkerStat {
    struct MOXNtpTime writeStartTime;
    struct MOXNtpTime writeSendTime;
    struct MOXNtpTime writeEndTime;
    struct MOXNtpTime notifyStartTime;
    struct MOXNtpTime notifyEndTime;
    struct MOXNtpTime receiveEndTime;
};

/* The per-worker descriptor; NULL until PRESWorkerStat_init has run. */
PAVO_EXPORT extern struct REDAObjectPerWorker *PRES_STAT_PER_WORKER;

/* A zero-filled record, or NULL (logged). */
PAVO_EXPORT struct PRESWorkerStat *PRESWorkerStat_new(void);
PAVO_EXPORT void PRESWorkerStat_delete(struct PRESWorkerStat *stat);
/* Registers the per-worker record with the factory; 1, or 0 (logged). */
PAVO_EXPORT int PRESWorkerStat_init(struct REDAWorkerFactory *workerFactory);
/* Destroys every worker's record; both arguments are required. */
PAVO_EXPORT void PRESWorkerStat_finalize(struct REDAWorkerFactory *workerFactory,
                                         struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
