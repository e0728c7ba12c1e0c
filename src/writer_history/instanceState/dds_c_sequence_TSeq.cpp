// The sequences of the instance-state data types, instances of the generated
// sequence. Element slots are initialized, released and copied with the
// type's own operations and the sequence's element (de)allocation parameters.
#include "log/log_log.h"
#include "log/log_mask.h"
#include "writer_history/writer_history_instanceState.h"
#include "writer_history/writer_history_log.h"

namespace {

// Holds the addresses of the two log masks, not their values, so a mask changed at run time is
// seen through this object. The six instances below return it by reference, which stays valid
// because the object has static storage.
const pavo::cdr::sequence::Family g_instanceStateFamily = {
    &PAVO_WriterHistory_Log_g_instrumentationMask,
    &PAVO_WriterHistory_Log_g_submoduleMask,
    WRITER_HISTORY_SUBMODULE_MASK_INSTANCE_STATE,
    MODULE_WRITER_HISTORY,
    "build/writer_history.1.0/srcC/instanceState/dds_c_sequence_TSeq",
    false};

// Builds the operation names by pasting onto T, so T must be a single plain identifier, not a
// qualified name or a template. With T as PAVO_WriterHistory_GUID_t, initialize calls
// PAVO_WriterHistory_GUID_t_initialize_w_params. The type's functions take the parameters by
// address, hence the &p on a reference. initialize and copy pass the type's int result on to the
// caller, while finalize returns nothing, so a failure there cannot be reported. The struct ends
// without a semicolon, which each use supplies.
#define PAVO_WH_SEQUENCE_INSTANCE_(Inst, SeqT, T)                                                  \
    struct Inst {                                                                                  \
        using Seq = SeqT;                                                                          \
        using Elem = T;                                                                            \
        static constexpr bool primitive = false;                                                   \
        static const char *name() { return #SeqT; }                                                \
        static const ::pavo::cdr::sequence::Family &family() { return g_instanceStateFamily; }     \
        static int initialize(T *e, const MOXXCdrTypeAllocationParams &p) {                        \
            return T##_initialize_w_params(e, &p);                                                 \
        }                                                                                          \
        static void finalize(T *e, const MOXXCdrTypeDeallocationParams &p) {                       \
            T##_finalize_w_params(e, &p);                                                          \
        }                                                                                          \
        static int copy(T *d, const T *s) { return T##_copy(d, s); }                               \
    }

// name() is the sequence argument turned into text as written, here
// "PAVO_WriterHistory_KeyHashValueSeq", so renaming the type also changes that string.
PAVO_WH_SEQUENCE_INSTANCE_(KeyHashValueInstance, PAVO_WriterHistory_KeyHashValueSeq,
                           PAVO_WriterHistory_KeyHashValue);
PAVO_WH_SEQUENCE_INSTANCE_(SequenceNumberInstance, PAVO_WriterHistory_SequenceNumber_tSeq,
                           PAVO_WriterHistory_SequenceNumber_t);
PAVO_WH_SEQUENCE_INSTANCE_(RtpsTimeInstance, PAVO_WriterHistory_RTPSTime_tSeq,
                           PAVO_WriterHistory_RTPSTime_t);
PAVO_WH_SEQUENCE_INSTANCE_(GuidInstance, PAVO_WriterHistory_GUID_tSeq, PAVO_WriterHistory_GUID_t);
// WriterHistoryMemoryPlugin_getInstancesUpdatedFromSn hands out this sequence type, so a change to
// how its elements are initialized or copied also concerns the in-memory history.
PAVO_WH_SEQUENCE_INSTANCE_(UpdateDataInstance, PAVO_WriterHistory_InstanceUpdateDataSeq,
                           PAVO_WriterHistory_InstanceUpdateData);
PAVO_WH_SEQUENCE_INSTANCE_(ResponseInstance, PAVO_WriterHistory_InstanceStateDataResponseSeq,
                           PAVO_WriterHistory_InstanceStateDataResponse);
#undef PAVO_WH_SEQUENCE_INSTANCE_

} // namespace

// These expansions stand outside the unnamed namespace, so that what they define is not confined
// to this source file, while the instances they name are. The sequence and element given here must
// be the pair the instance was made with, since its Seq and Elem repeat them. This sequence alone
// uses the WITHOUT_GET variant.
MOX_SEQUENCE_DEFINE_OPERATIONS_WITHOUT_GET(PAVO_WriterHistory_KeyHashValueSeq,
                                           PAVO_WriterHistory_KeyHashValue, KeyHashValueInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(PAVO_WriterHistory_SequenceNumber_tSeq,
                               PAVO_WriterHistory_SequenceNumber_t, SequenceNumberInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(PAVO_WriterHistory_RTPSTime_tSeq, PAVO_WriterHistory_RTPSTime_t,
                               RtpsTimeInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(PAVO_WriterHistory_GUID_tSeq, PAVO_WriterHistory_GUID_t,
                               GuidInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(PAVO_WriterHistory_InstanceUpdateDataSeq,
                               PAVO_WriterHistory_InstanceUpdateData, UpdateDataInstance)
MOX_SEQUENCE_DEFINE_OPERATIONS(PAVO_WriterHistory_InstanceStateDataResponseSeq,
                               PAVO_WriterHistory_InstanceStateDataResponse, ResponseInstance)
