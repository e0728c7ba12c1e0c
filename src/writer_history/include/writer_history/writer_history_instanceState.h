/* writer_history/writer_history_instanceState.h: the instance-state data
 * types, the writer's answer to a reader that asks for the state of the
 * writer's instances: which instances are alive, disposed or unregistered
 * and changed since a sequence number, each with its key hash and the time
 * and sequence number of its last update.
 *
 * Six generated data types of the IDL module PAVO::WriterHistory, each with
 * a TypeCode (so that any XCDR stream serializes it), a sample access info
 * and a type plugin info, initialize, finalize and copy operations, and a
 * sequence type made from the generated sequence template. None is keyed.
 *
 * An optional member is held by pointer, allocated on demand; a null pointer
 * means the member is absent. initialize operations return 1, or 0 for a null
 * argument or a failed allocation; finalize operations accept a null sample
 * and never fail; copy is a deep copy (1, or 0 for a null argument or a failed
 * allocation; what was copied before a failure stays in place).
 *
 * The TypeCodes and access infos are static; the first get_typecode (or
 * get_sample_access_info) fills their references, unguarded: every filling
 * writes the same values. A sample is used by one thread at a time. */
#ifndef writer_history_instanceState_h
#define writer_history_instanceState_h
#include "cdr/cdr_sequence.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrTypeCode;
struct MOXXCdrSampleAccessInfo;
struct MOXXCdrTypePluginInfo;
struct MIGRtpsGuid;

/* ---- the in-memory samples ---- */

/* An instance's key hash: an alias of an array of 16 octets. */
typedef unsigned char PAVO_WriterHistory_KeyHashValue[16];

/* Final structures. */
struct PAVO_WriterHistory_SequenceNumber_t {
    int32_t high;
    uint32_t low;
};
typedef struct PAVO_WriterHistory_SequenceNumber_t PAVO_WriterHistory_SequenceNumber_t;

struct PAVO_WriterHistory_RTPSTime_t {
    uint32_t sec;
    uint32_t frac;
};
typedef struct PAVO_WriterHistory_RTPSTime_t PAVO_WriterHistory_RTPSTime_t;

struct PAVO_WriterHistory_GUID_t {
    unsigned char value[16];
};
typedef struct PAVO_WriterHistory_GUID_t PAVO_WriterHistory_GUID_t;

/* Appendable: the last update of one instance. key_hash is optional. */
struct PAVO_WriterHistory_InstanceUpdateData {
    PAVO_WriterHistory_KeyHashValue *key_hash;
    struct PAVO_WriterHistory_RTPSTime_t last_update_timestamp;
    struct PAVO_WriterHistory_SequenceNumber_t update_sequence_number;
};
typedef struct PAVO_WriterHistory_InstanceUpdateData PAVO_WriterHistory_InstanceUpdateData;

MOX_SEQUENCE_DECLARE_WITHOUT_GET(PAVO_WriterHistory_KeyHashValueSeq,
                                 PAVO_WriterHistory_KeyHashValue);
MOX_SEQUENCE_DECLARE(PAVO_WriterHistory_SequenceNumber_tSeq, PAVO_WriterHistory_SequenceNumber_t);
MOX_SEQUENCE_DECLARE(PAVO_WriterHistory_RTPSTime_tSeq, PAVO_WriterHistory_RTPSTime_t);
MOX_SEQUENCE_DECLARE(PAVO_WriterHistory_GUID_tSeq, PAVO_WriterHistory_GUID_t);
MOX_SEQUENCE_DECLARE(PAVO_WriterHistory_InstanceUpdateDataSeq,
                     PAVO_WriterHistory_InstanceUpdateData);

/* Appendable: the answer to an instance-state request. The three lists are
 * optional. A response made by the writer history (its slot
 * createInstanceStateResponseSample) lends its lists from the history and
 * borrows every key hash from the history's instances: it is never finalized,
 * and it must be given back (deleteInstanceStateResponseSample) before the
 * history removes any more instances. A receiver copies it (initialize, then
 * copy) into a response that owns its key hashes. */
struct PAVO_WriterHistory_InstanceStateDataResponse {
    struct PAVO_WriterHistory_InstanceUpdateDataSeq *alive_instances;
    struct PAVO_WriterHistory_InstanceUpdateDataSeq *disposed_instances;
    struct PAVO_WriterHistory_InstanceUpdateDataSeq *unregistered_instances;
    struct PAVO_WriterHistory_GUID_t writer_guid;
    struct PAVO_WriterHistory_GUID_t reader_guid;
    uint32_t reader_group_oid;
    unsigned char complete_snapshot;
};
typedef struct PAVO_WriterHistory_InstanceStateDataResponse
    PAVO_WriterHistory_InstanceStateDataResponse;

MOX_SEQUENCE_DECLARE(PAVO_WriterHistory_InstanceStateDataResponseSeq,
                     PAVO_WriterHistory_InstanceStateDataResponse);

/* The type names (none for KeyHashValue). */
PAVO_EXPORT extern const char *PAVO_WriterHistory_SequenceNumber_tTYPENAME;
PAVO_EXPORT extern const char *PAVO_WriterHistory_RTPSTime_tTYPENAME;
PAVO_EXPORT extern const char *PAVO_WriterHistory_GUID_tTYPENAME;
PAVO_EXPORT extern const char *PAVO_WriterHistory_InstanceUpdateDataTYPENAME;
PAVO_EXPORT extern const char *PAVO_WriterHistory_InstanceStateDataResponseTYPENAME;

/* ---- the operations of each type ----
 * get_typecode: the TypeCode, its references filled on the first call.
 * get_sample_access_info: the layout the XCDR interpreter reads.
 * get_type_plugin_info: only the sample initializer (initialize_ex) and the
 *   sample finalizer (finalize_w_return) are set.
 * initialize_w_params: every member zero; optional members absent unless
 *   allocateOptionalMembers (then allocated with allocateMemory, else an
 *   existing one is re-initialized).
 * initialize_ex: initialize_w_params with {allocatePointers, 0, allocateMemory}.
 * initialize: initialize_ex(sample, 1, 1).
 * finalize_w_params: releases what the sample owns; optional members only
 *   with deleteOptionalMembers.
 * finalize_ex: finalize_w_params with {deletePointers, 1}. finalize:
 *   finalize_ex(sample, 1). finalize_w_return: the same, returning 1.
 * finalize_optional_members: frees the optional members only. */
#define PAVO_WH_INSTANCE_STATE_OPERATIONS(T)                                                       \
    PAVO_EXPORT struct MOXCdrTypeCode *T##_get_typecode(void);                                     \
    PAVO_EXPORT struct MOXXCdrSampleAccessInfo *T##_get_sample_access_info(void);                  \
    PAVO_EXPORT struct MOXXCdrTypePluginInfo *T##_get_type_plugin_info(void);                      \
    PAVO_EXPORT int T##_initialize_w_params(T *sample,                                             \
                                            const struct MOXXCdrTypeAllocationParams *params);     \
    PAVO_EXPORT int T##_initialize_ex(T *sample, int allocatePointers, int allocateMemory);        \
    PAVO_EXPORT int T##_initialize(T *sample);                                                     \
    PAVO_EXPORT void T##_finalize_w_params(T *sample,                                              \
                                           const struct MOXXCdrTypeDeallocationParams *params);    \
    PAVO_EXPORT void T##_finalize_ex(T *sample, int deletePointers);                               \
    PAVO_EXPORT void T##_finalize(T *sample);                                                      \
    PAVO_EXPORT int T##_finalize_w_return(T *sample);                                              \
    PAVO_EXPORT void T##_finalize_optional_members(T *sample, int deletePointers);                 \
    PAVO_EXPORT int T##_copy(T *destination, const T *source)

PAVO_WH_INSTANCE_STATE_OPERATIONS(PAVO_WriterHistory_KeyHashValue);
PAVO_WH_INSTANCE_STATE_OPERATIONS(PAVO_WriterHistory_SequenceNumber_t);
PAVO_WH_INSTANCE_STATE_OPERATIONS(PAVO_WriterHistory_RTPSTime_t);
PAVO_WH_INSTANCE_STATE_OPERATIONS(PAVO_WriterHistory_GUID_t);
PAVO_WH_INSTANCE_STATE_OPERATIONS(PAVO_WriterHistory_InstanceUpdateData);
PAVO_WH_INSTANCE_STATE_OPERATIONS(PAVO_WriterHistory_InstanceStateDataResponse);

/* ---- GUID conversions ----
 * Octets 4i to 4i+3 of value hold word i of the GUID (host id, app id,
 * instance id, object id), most significant byte first. */
PAVO_EXPORT void PAVO_WriterHistory_GUID_fromPresGuid(PAVO_WriterHistory_GUID_t *destination,
                                                      const struct MIGRtpsGuid *source);
PAVO_EXPORT void PAVO_WriterHistory_GUID_toPresGuid(const PAVO_WriterHistory_GUID_t *source,
                                                    struct MIGRtpsGuid *destination);

PAVO_END_C_DECLS
#endif
