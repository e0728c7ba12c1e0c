// Helpers shared by the equality and assignability sources.
#ifndef TypeObjectAssignabilityPriv_h
#define TypeObjectAssignabilityPriv_h
#include "xcdr/xcdr_typeObjectAssignability.h"

#include "cdr/cdr_log.h"
#include "log/log_log.h"
#include "log/log_mask.h"

#define TOLOG_(level, message, ...)                                                                \
    MOXLog_logMessage(MOXCdrLog_g_instrumentationMask, MOXCdrLog_g_submoduleMask, level,           \
                      MOX_CDR_SUBMODULE_MASK_TYPEOBJECT, MODULE_CDR, message, ##__VA_ARGS__)
#define TOERR_(message, ...) TOLOG_(MOX_LOG_BIT_EXCEPTION, message, ##__VA_ARGS__)
#define TOWARN_(message, ...) TOLOG_(MOX_LOG_BIT_WARN, message, ##__VA_ARGS__)

namespace pavo::xcdr::assign {

template <typename Seq> int32_t seqLength(const Seq *s) {
    return s->length < 0 ? 0 : s->length;
}

// Element i of a sequence, contiguous or not; the caller checks the index.
template <typename Seq> auto seqAt(const Seq *s, int32_t i) -> decltype(s->contiguousBuffer) {
    if (s->contiguousBuffer != nullptr) {
        return &s->contiguousBuffer[i];
    }
    if (s->discontiguousBuffer != nullptr) {
        return s->discontiguousBuffer[i];
    }
    return nullptr;
}

extern const MOXCdrTypeObjectAssignabilityProperty g_defaultProperty;

// A member warning: text, member name, member id.
void warnMember(const MOXLogMessage *message, const char *text, const MOXCdrTypeObjectMember *m);
// The scoped name of the type, or its own name when that cannot be built;
// buffer holds MOX_CDR_TYPE_OBJECT_NAME_MAX_LENGTH + 1 bytes.
void fullyQualifiedName(const MOXCdrTypeObject *to, const MOXCdrTypeObjectType *type, char *buffer);
// The closing warning of a failed aggregate check: text, destination, source.
void closingWarning(const char *text, const MOXCdrTypeObject *dstTo,
                    const MOXCdrTypeObjectType *dst, const MOXCdrTypeObject *srcTo,
                    const MOXCdrTypeObjectType *src);

} // namespace pavo::xcdr::assign

#endif
