// Fail reasons, compression and data-representation names, the warning about
// incompatible representations, and the per-worker time stamps.
#include <cstring>
#include <iterator>

#include "QosCommon.h"
#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "osapi/osapi_compression.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"
#include "pres/pres_common.h"
#include "pres/pres_qos.h"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace {

// Indexed by code minus PRES_RETURN_OK, so the names must stand in the numeric order of the codes.
constexpr const char *kFailReasonNames[] = {
    "PRES_RETURN_OK",
    "PRES_RETURN_ERROR",
    "PRES_RETURN_UNSUPPORTED",
    "PRES_RETURN_OUT_OF_RESOURCES",
    "PRES_RETURN_NOT_ENABLED",
    "PRES_RETURN_IMMUTABLE_POLICY",
    "PRES_RETURN_INCONSISTENT_POLICY",
    "PRES_RETURN_ENTITY_NOT_EMPTY",
    "PRES_RETURN_NOT_FOUND",
    "PRES_RETURN_NO_INSTANCE",
    "PRES_RETURN_TIMEOUT",
    "PRES_RETURN_ALREADY_EXISTS",
    "PRES_RETURN_TIMESTAMP_OUT_OF_ORDER",
    "PRES_RETURN_BAD_PARAMETER",
    "PRES_RETURN_WAITSET_BLOCKED",
    "PRES_RETURN_CONDITION_NOT_ATTACHED",
    "PRES_RETURN_NO_COHERENT_SET",
    "PRES_RETURN_NO_SUSPEND_PUBLICATIONS_CALL",
    "PRES_RETURN_NO_BEGIN_ACCESS_CALL",
    "PRES_RETURN_IGNORED",
    "PRES_RETURN_PRECONDITION_NOT_MET",
    "PRES_RETURN_FULL",
    "PRES_RETURN_SEQUENCE_OUT_OF_ORDER",
    "PRES_RETURN_REMOVED_LOCATOR",
    "PRES_RETURN_PENDING_AUTHORIZATION",
    "PRES_RETURN_ENCODE_FAILURE",
    "PRES_RETURN_NOT_MATCHING_PARTITION",
    "PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS",
    "PRES_RETURN_INCOMPATIBLE",
};
// There are 29 names, so the last code must be PRES_RETURN_OK + 28. This catches a missing or
// extra name at build time, but not two names in the wrong order.
static_assert(PRES_RETURN_OK + std::size(kFailReasonNames) - 1 == PRES_RETURN_INCOMPATIBLE);

struct CompressionName {
    uint32_t bit;
    const char *name;
};
constexpr CompressionName kCompressionNames[] = {
    {PRES_COMPRESSION_ID_ZLIB, "ZLIB"},
    {PRES_COMPRESSION_ID_BZIP2, "BZIP2"},
    {PRES_COMPRESSION_ID_LZ4, "LZ4"},
};

// Expects a single bit. A value with two bits set matches no entry and comes back as "unknown",
// which is why PRESCompressionSettingsId_toString splits its mask first.
const char *compressionBitName(uint32_t bit) {
    for (const CompressionName &c : kCompressionNames) {
        if (c.bit == bit) {
            return c.name;
        }
    }
    return "unknown";
}

// Appends to the text in a buffer of size bytes; the bounded append logs a
// text that does not fit.
bool append(char *buffer, int size, const char *text) {
    // The size is tested before the cast because size - 1 would wrap to a huge unsigned bound for
    // a size of 0. A buffer of 40 passes 39, which leaves one byte for the terminator.
    return size > 0 &&
           MOXOsapiUtility_strcat(buffer, static_cast<unsigned>(size - 1), text) != nullptr;
}

// Writes text at buffer + *used; false (logged) when it does not fit.
bool put(char *buffer, int size, int *used, const char *text) {
    // Each text starts on the terminator of the one before, so successive calls join up. On
    // failure *used keeps its old value.
    const int written =
        MOXOsapiUtility_snprintf(buffer + *used, static_cast<size_t>(size - *used), "%s", text);
    if (written < 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "snprintf");
        return false;
    }
    *used += written;
    return true;
}

// Logging hooks handed to the ObjectPerWorker template, so that its failures appear under this
// submodule.
struct StatReport {
    static void outOfHeap(int size) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, size);
    }
    static void createFailed() {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
    }
    static void preconditionFailed() {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
    }
};

using Stat = pavo::reda::ObjectPerWorker<PRESWorkerStat, StatReport>;

} // namespace

extern "C" {

// The one handle for the whole process, null until PRESWorkerStat_init passes it to the template;
// PRESWorkerStat_finalize passes the same handle back.
struct REDAObjectPerWorker *PRES_STAT_PER_WORKER = nullptr;

// The range check guards the table index. The result is a string literal, so callers must not free
// or change it.
const char *PRESFailReason_toStr(PRESFailReason code) {
    if (code < PRES_RETURN_OK || code > PRES_RETURN_INCOMPATIBLE) {
        return "UNKNOWN";
    }
    return kFailReasonNames[code - PRES_RETURN_OK];
}

// Takes one id, not a mask: two ids combined reach the default case. An unknown id is logged and
// mapped to the "none" plugin, so the return value alone does not tell it from
// PRES_COMPRESSION_ID_NONE.
int PRESCompressionId_toOsapiCompressionPluginId(uint32_t compressionId) {
    switch (compressionId) {
    case PRES_COMPRESSION_ID_NONE:
        return MOX_OSAPI_COMPRESSION_PLUGIN_ID_NONE;
    case PRES_COMPRESSION_ID_ZLIB:
        return MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB;
    case PRES_COMPRESSION_ID_BZIP2:
        return MOX_OSAPI_COMPRESSION_PLUGIN_ID_BZIP2;
    case PRES_COMPRESSION_ID_LZ4:
        return MOX_OSAPI_COMPRESSION_PLUGIN_ID_LZ4;
    default:
        PRESLog_exception(kSubmodule, &PRES_LOG_UNKNOWN_COMPRESSION_ID);
        return MOX_OSAPI_COMPRESSION_PLUGIN_ID_NONE;
    }
}

// Appends, so the buffer must already hold a terminated string, if only an empty one. Returns 0
// when a piece does not fit, and the pieces appended before it stay in the buffer.
int PRESCompressionSettingsId_toString(char *buffer, int size, uint32_t mask) {
    if (buffer == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // An empty mask needs its own text, because the loop below would not run and would append
    // nothing.
    if (mask == 0) {
        return append(buffer, size, "MASK_NONE") ? 1 : 0;
    }
    bool first = true;
    // rest & (rest - 1) clears the lowest set bit, so there is one pass per set bit, lowest first:
    // binary 110 goes to 100 and then to 0.
    for (uint32_t rest = mask; rest != 0; rest &= rest - 1) {
        // Isolates the lowest set bit. For 6 the unsigned negation wraps to 0xFFFFFFFA, and 6 &
        // 0xFFFFFFFA is 2.
        const uint32_t bit = rest & (0u - rest);
        // The separator goes in front of each name but the first, so the text does not end in one.
        if ((!first && !append(buffer, size, "|")) ||
            !append(buffer, size, compressionBitName(bit))) {
            return 0;
        }
        first = false;
    }
    return 1;
}

// An id it does not know yields "unknown" without a log entry, so a list that contains one can
// still be printed in full.
const char *PRESDataRepresentationId_toString(int16_t id) {
    switch (id) {
    case PRES_DATA_REPRESENTATION_XCDR:
        return "XCDR";
    case PRES_DATA_REPRESENTATION_XML:
        return "XML";
    case PRES_DATA_REPRESENTATION_XCDR2:
        return "XCDR2";
    default:
        return "unknown";
    }
}

// Overwrites the buffer, unlike PRESCompressionSettingsId_toString, which appends. Two ids give
// "XCDR, XCDR2", with used going from 4 to 6 to 11. On failure the buffer may hold the first part
// of the list.
int PRESDataRepresentationQosPolicy_toString(char *buffer, int size,
                                             const struct PRESDataRepresentationQosPolicy *policy) {
    if (buffer == nullptr || size <= 0 || policy == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int used = 0;
    // Terminated at once, so that a failure on the first name leaves an empty string rather than
    // old content.
    buffer[0] = '\0';
    const int count = pavo::pres::representationCount(policy->length);
    if (count == 0) {
        return put(buffer, size, &used, "empty (XCDR)") ? 1 : 0;
    }
    for (int i = 0; i < count; ++i) {
        const char *name = PRESDataRepresentationId_toString(policy->ids[i]);
        const int nameLength = static_cast<int>(std::strlen(name));
        // Compares the name without its terminator and logs both numbers. A name that fits only
        // without the terminator gets past this check and is left to put.
        if (size - used < nameLength) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, size - used,
                              nameLength);
            return 0;
        }
        if (!put(buffer, size, &used, name)) {
            return 0;
        }
        if (i + 1 == count) {
            break;
        }
        // The separator takes two characters, so one free byte or fewer is refused here, with the
        // needed 2 in the log.
        if (size - used <= 1) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, size - used, 2);
            return 0;
        }
        if (!put(buffer, size, &used, ", ")) {
            return 0;
        }
    }
    return 1;
}

void PRESLog_warnIncompatibleDataRepresentation(
    const char *callerName, const struct PRESDataRepresentationQosPolicy *writer,
    const struct PRESDataRepresentationQosPolicy *reader) {
    // Tested first so that the four texts are not built when the warning would not be printed.
    if (!PRESLog_isEnabled(MOX_LOG_BIT_WARN, kSubmodule)) {
        return;
    }
    constexpr int kTextSize = 40;
    // The buffers start out empty because the compression texts are appended to them. All three
    // known names, "ZLIB|BZIP2|LZ4", take 14 of the 39 usable characters.
    char writerIds[kTextSize] = "";
    char readerIds[kTextSize] = "";
    char writerCompression[kTextSize] = "";
    char readerCompression[kTextSize] = "";
    // The null tests come first in the chain, so both policies can be dereferenced from here on.
    if (writer == nullptr || reader == nullptr ||
        !PRESDataRepresentationQosPolicy_toString(writerIds, kTextSize, writer)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                          "writer DataRepresentationQosPolicy string", kTextSize);
        return;
    }
    if (!PRESDataRepresentationQosPolicy_toString(readerIds, kTextSize, reader) ||
        !PRESCompressionSettingsId_toString(writerCompression, kTextSize, writer->compressionIds) ||
        !PRESCompressionSettingsId_toString(readerCompression, kTextSize, reader->compressionIds)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                          "reader DataRepresentationQosPolicy string", kTextSize);
        return;
    }
    // Printed through MOXLog_printMessage so that the entry carries the caller's name; this
    // function's own name stands in when that is null. The four strings go in the order writer
    // ids, writer compression, reader ids, reader compression.
    MOXLog_printMessage(MOX_LOG_BIT_WARN, MODULE_PRES,
                        callerName != nullptr ? callerName : __func__,
                        &PRES_LOG_PS_SERVICE_INCOMPATIBLE_DATA_REPRESENTATION_QOS_ssss, writerIds,
                        writerCompression, readerIds, readerCompression);
}

struct PRESWorkerStat *PRESWorkerStat_new(void) {
    return Stat::allocate();
}

// Takes objects from PRESWorkerStat_new; both go through the same template, so allocation and
// release match.
void PRESWorkerStat_delete(struct PRESWorkerStat *stat) {
    Stat::destroy(stat);
}

int PRESWorkerStat_init(struct REDAWorkerFactory *workerFactory) {
    return Stat::init(PRES_STAT_PER_WORKER, workerFactory);
}

void PRESWorkerStat_finalize(struct REDAWorkerFactory *workerFactory, struct REDAWorker *worker) {
    Stat::finalize(PRES_STAT_PER_WORKER, workerFactory, worker);
}

} // extern "C"
