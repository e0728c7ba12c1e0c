// Heap blocks, the environment reader and the log adaptor of the xcdr module.
#include <cstring>

#include "log/XCdrLog.h"
#include "log/log_common.h"
#include "osapi/osapi_environment.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_utility.h"
#include "xcdr/xcdr_infrastructure.h"

namespace {

constexpr const char *kPsmFile = "xcdr.1.0/srcC/infrastructure/InfrastructurePSM";

// Parameter patterns: s string, d i32, u u32, L i64, U u64, f double; a
// leading '+' means "count >= 1, only the first is read".
struct KindEntry {
    const MOXLogMessage *message;
    const char *pattern;
};

const KindEntry kKinds[MOX_XCDR_LOG_KIND_COUNT] = {
    {&MOX_LOG_PRECONDITION_FAILURE_s, "+s"},
    {&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, "+d"},
    {&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, "+d"},
    {&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, "dd"},
    {&MOX_XCDR_LOG_SERIALIZE_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_SERIALIZE_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_SERIALIZE_OUT_OF_BOUNDS_STRING_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_SERIALIZE_OUT_OF_BOUNDS_SEQUENCE_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_SERIALIZE_INVALID_ENUMERATOR_ssd, "ssd"},
    {&MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssddd, "ssLLL"},
    {&MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssuuu, "ssUUU"},
    {&MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssfff, "ssfff"},
    {&MOX_XCDR_LOG_DESERIALIZE_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_DESERIALIZE_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_STRING_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_STRING_STREAM_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_SEQUENCE_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_DESERIALIZE_OUT_OF_BOUNDS_SEQUENCE_STREAM_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_DESERIALIZE_INVALID_ENUMERATOR_ssd, "ssd"},
    {&MOX_XCDR_LOG_DESERIALIZE_INVALID_UNION_DISC_ssd, "ssd"},
    {&MOX_XCDR_LOG_DESERIALIZE_UNKNOWN_PARAMETER_ID_su, "su"},
    {&MOX_XCDR_LOG_CDR_DESERIALIZE_NOT_NULL_TERMINATED_STRING_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssddd, "ssLLL"},
    {&MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssuuu, "ssUUU"},
    {&MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssfff, "ssfff"},
    {&MOX_XCDR_LOG_SKIP_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_SKIP_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_SKIP_OUT_OF_BOUNDS_STRING_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_SKIP_OUT_OF_BOUNDS_SEQUENCE_FAILURE_ssuu, "ssuu"},
    {&MOX_XCDR_LOG_GENERATE_PROGRAM_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_GENERATE_PROGRAM_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_GENERATE_PROGRAM_OUT_OF_BOUNDS_STRING_FAILURE_ssus, "ssus"},
    {&MOX_XCDR_LOG_GENERATE_PROGRAM_OUT_OF_BOUNDS_PRIMITIVE_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_GENERATE_PROGRAM_OUT_OF_BOUNDS_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_UNSUPPORTED_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_CREATE_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_GET_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_GET_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_INITIALIZE_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_INITIALIZE_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_FINALIZE_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_COPY_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_CREATE_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_BUILDER_OUT_OF_RESOURCES, "*"},
    {&MOX_XCDR_LOG_NULL_MEMBER_FAILURE_ss, "ss"},
    {&MOX_XCDR_LOG_UNKNOWN_FAILURE, "*"},
    {&MOX_XCDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd, "dd"},
    {&MOX_XCDR_LOG_ASSERT_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_ADD_FAILURE_s, "+s"},
    {&MOX_XCDR_LOG_BAD_PARAM_FAILURE_s, "+s"},
};

int paramKind(char c) {
    switch (c) {
    case 's':
        return MOX_XCDR_LOG_PARAM_STRING;
    case 'd':
        return MOX_XCDR_LOG_PARAM_INT;
    case 'u':
        return MOX_XCDR_LOG_PARAM_UNSIGNED;
    case 'L':
        return MOX_XCDR_LOG_PARAM_LONG_LONG;
    case 'U':
        return MOX_XCDR_LOG_PARAM_UNSIGNED_LONG_LONG;
    default:
        return MOX_XCDR_LOG_PARAM_DOUBLE;
    }
}

bool matches(const char *pattern, int count, const MOXXCdrLogParam *p) {
    if (pattern[0] == '*') {
        return true;
    }
    const bool atLeastOne = pattern[0] == '+';
    const char *kinds = atLeastOne ? pattern + 1 : pattern;
    const int wanted = static_cast<int>(std::strlen(kinds));
    if (p == nullptr || (atLeastOne ? count < 1 : count != wanted)) {
        return false;
    }
    for (int i = 0; i < wanted; ++i) {
        if (p[i].kind != paramKind(kinds[i]) || (kinds[i] == 's' && p[i].stringValue == nullptr)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

void MOXXCdrLog_logWithParams(const char *file, const char *function, int line, int level,
                              int messageKind, int count, const struct MOXXCdrLogParam *p) {
    if (messageKind < 0 || messageKind >= MOX_XCDR_LOG_KIND_COUNT) {
        return;
    }
    int bit = 0;
    if (messageKind == MOX_XCDR_LOG_KIND_PRECONDITION) {
        bit = MOX_LOG_BIT_FATAL_ERROR;
        file = kPsmFile;
        line = 68;
        function = "MOXXCdrLog_logWithParams";
    } else if (level == MOX_XCDR_LOG_LEVEL_FATAL || level == MOX_XCDR_LOG_LEVEL_ERROR ||
               level == MOX_XCDR_LOG_LEVEL_WARNING) {
        bit = level;
    } else {
        return;
    }
    const KindEntry &entry = kKinds[messageKind];
    if (!matches(entry.pattern, count, p)) {
        return;
    }
    if (!MOXLog_isEnabled(MOXXCdrLog_g_instrumentationMask, MOXXCdrLog_g_submoduleMask,
                          static_cast<uint32_t>(bit), 0xFFFFFFFFu)) {
        return;
    }
    const char *pattern = entry.pattern[0] == '+' ? entry.pattern + 1 : entry.pattern;
    const auto emit = [&](auto... args) {
        MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, bit, MODULE_XCDR, file, line,
                                      function, entry.message, args...);
    };
    if (messageKind == MOX_XCDR_LOG_KIND_OUT_OF_HEAP_BUFFER) {
        emit(p[0].intValue, -1);
    } else if (std::strcmp(pattern, "*") == 0) {
        emit();
    } else if (std::strcmp(pattern, "s") == 0) {
        emit(p[0].stringValue);
    } else if (std::strcmp(pattern, "d") == 0) {
        emit(p[0].intValue);
    } else if (std::strcmp(pattern, "dd") == 0) {
        emit(p[0].intValue, p[1].intValue);
    } else if (std::strcmp(pattern, "ss") == 0) {
        emit(p[0].stringValue, p[1].stringValue);
    } else if (std::strcmp(pattern, "ssuu") == 0) {
        emit(p[0].stringValue, p[1].stringValue, p[2].unsignedValue, p[3].unsignedValue);
    } else if (std::strcmp(pattern, "ssd") == 0) {
        emit(p[0].stringValue, p[1].stringValue, p[2].intValue);
    } else if (std::strcmp(pattern, "su") == 0) {
        emit(p[0].stringValue, p[1].unsignedValue);
    } else if (std::strcmp(pattern, "ssus") == 0) {
        emit(p[0].stringValue, p[1].stringValue, p[2].unsignedValue, p[3].stringValue);
    } else if (std::strcmp(pattern, "ssfff") == 0) {
        emit(p[0].stringValue, p[1].stringValue, p[2].doubleValue, p[3].doubleValue,
             p[4].doubleValue);
    } else if (std::strcmp(pattern, "ssLLL") == 0) {
        if (messageKind == 22) {
            // The template reads 32-bit numbers: print the low halves.
            emit(p[0].stringValue, p[1].stringValue, static_cast<int32_t>(p[2].longLongValue),
                 static_cast<int32_t>(p[3].longLongValue),
                 static_cast<int32_t>(p[4].longLongValue));
        } else {
            emit(p[0].stringValue, p[1].stringValue, static_cast<long long>(p[2].longLongValue),
                 static_cast<long long>(p[3].longLongValue),
                 static_cast<long long>(p[4].longLongValue));
        }
    } else if (std::strcmp(pattern, "ssUUU") == 0) {
        if (messageKind == 23) {
            emit(p[0].stringValue, p[1].stringValue,
                 static_cast<uint32_t>(p[2].unsignedLongLongValue),
                 static_cast<uint32_t>(p[3].unsignedLongLongValue),
                 static_cast<uint32_t>(p[4].unsignedLongLongValue));
        } else {
            emit(p[0].stringValue, p[1].stringValue,
                 static_cast<unsigned long long>(p[2].unsignedLongLongValue),
                 static_cast<unsigned long long>(p[3].unsignedLongLongValue),
                 static_cast<unsigned long long>(p[4].unsignedLongLongValue));
        }
    }
}

void *MOXXCdrHeap_allocate(uint32_t size) {
    void *block = nullptr;
    if (static_cast<int32_t>(size) < 0) {
        return nullptr;
    }
    if (!MOXOsapiHeap_allocateBufferNotAligned(&block, size)) {
        struct MOXXCdrLogParam p;
        std::memset(&p, 0, sizeof(p));
        p.kind = MOX_XCDR_LOG_PARAM_INT;
        p.intValue = static_cast<int32_t>(size);
        MOXXCdrLog_logWithParams(kPsmFile, __func__, 511, MOX_XCDR_LOG_LEVEL_ERROR,
                                 MOX_XCDR_LOG_KIND_OUT_OF_HEAP_BUFFER, 1, &p);
        return nullptr;
    }
    return block;
}

void *MOXXCdrHeap_allocateWithAllocKind(uint32_t size, uint32_t allocKind) {
    void *block = nullptr;
    if (static_cast<int32_t>(size) < 0) {
        return nullptr;
    }
    if (!MOXOsapiHeap_reallocateMemoryInternal(&block, size, -1, 0, 0,
                                               MOXOsapiHeap_allocKind2FcnName(allocKind), allocKind,
                                               "unsigned char")) {
        struct MOXXCdrLogParam p;
        std::memset(&p, 0, sizeof(p));
        p.kind = MOX_XCDR_LOG_PARAM_INT;
        p.intValue = static_cast<int32_t>(size);
        MOXXCdrLog_logWithParams(kPsmFile, __func__, 548, MOX_XCDR_LOG_LEVEL_ERROR,
                                 MOX_XCDR_LOG_KIND_OUT_OF_HEAP_BUFFER, 1, &p);
        return nullptr;
    }
    return block;
}

void MOXXCdrHeap_free(void *block) {
    if (block != nullptr) {
        MOXOsapiHeap_freeBufferNotAligned(block);
    }
}

char *MOXXCdrUtility_getEnvironmentVariable(const char *name, char *buffer, uint32_t length) {
    // Only the environment is read, never a file.
    return MOXOsapi_envVarOrFileGet(buffer, length, name, nullptr, 0, 0);
}

} // extern "C"
