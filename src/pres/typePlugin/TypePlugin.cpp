// The type-plugin record's own operations and the built-in type table.
#include <cstring>
#include <strings.h>

#include "cdr/cdr_typeCode.h"
#include "log/PresLog.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_typePlugin.h"
#include "typePlugin/TypePluginSubmodule.h"

// These checks fix the record as a row of pointer-sized words, so adding, removing or reordering
// fields stops the build. Word 31, for example, is byte 248 with 8-byte pointers.
static_assert(sizeof(PRESTypePlugin) == PRES_TYPEPLUGIN_WORD_COUNT * sizeof(void *),
              "the type-plugin record is 46 words");
static_assert(offsetof(PRESTypePlugin, userData) == 31 * sizeof(void *));
// This field takes up a whole word whatever its own size, which keeps getBuffer at word 33.
static_assert(offsetof(PRESTypePlugin, typePluginKind) == 32 * sizeof(void *));
static_assert(offsetof(PRESTypePlugin, getBuffer) == 33 * sizeof(void *));
static_assert(offsetof(PRESTypePlugin, endpointTypeName) == 42 * sizeof(void *));
static_assert(offsetof(PRESTypePlugin, serializedKeyHashFlag) == 45 * sizeof(void *));

namespace {

// Compares the whole name without regard to case: "dds::string" matches, "DDS::Strings" does not.
// The name must not be null.
bool isBuiltinTypeName(const char *name) {
    for (const auto &row : PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO) {
        if (strcasecmp(name, row.typeName) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

// The number of rows must equal the count constant. Too many do not compile, and too few leave
// zero-filled rows whose null typeName isBuiltinTypeName would hand to strcasecmp.
const struct PRESTypePluginBuiltinTypeInfo
    PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT] = {
        {"DDS::String", "dds.builtin_type.string.max_size", "dds.builtin_type.string.alloc_size",
         "dds.builtin_type.string.max_key_size", "dds.builtin_type.string.alloc_key_size", 1024,
         1024},
        {"DDS::Octets", "dds.builtin_type.octets.max_size", "dds.builtin_type.octets.alloc_size",
         "dds.builtin_type.octets.max_key_size", "dds.builtin_type.octets.alloc_key_size", 2048,
         1024},
        {"DDS::KeyedString", "dds.builtin_type.keyed_string.max_size",
         "dds.builtin_type.keyed_string.alloc_size", "dds.builtin_type.keyed_string.max_key_size",
         "dds.builtin_type.keyed_string.alloc_key_size", 1024, 1024},
        {"DDS::KeyedOctets", "dds.builtin_type.keyed_octets.max_size",
         "dds.builtin_type.keyed_octets.alloc_size", "dds.builtin_type.keyed_octets.max_key_size",
         "dds.builtin_type.keyed_octets.alloc_key_size", 2048, 1024},
};

void PRESTypePlugin_copy(struct PRESTypePlugin *destination, const struct PRESTypePlugin *source) {
    // memcpy must not be given overlapping memory, so copying a record onto itself is skipped. The
    // copy is shallow: both records then share the same userData and endpointTypeName pointers.
    if (destination != source) {
        std::memcpy(destination, source, sizeof(*destination));
    }
}

void *PRESTypePlugin_getUserData(const struct PRESTypePlugin *plugin) {
    return plugin->userData;
}

void PRESTypePlugin_setUserData(struct PRESTypePlugin *plugin, void *userData) {
    plugin->userData = userData;
}

const char *PRESTypePlugin_getEndpointTypeName(const struct PRESTypePlugin *plugin) {
    return plugin->endpointTypeName;
}

// Decides by the endpoint type name alone. A null plugin or name gives 0, whereas the accessors
// above need a valid plugin.
int PRESTypePlugin_isBuiltinTypeTypePlugin(const struct PRESTypePlugin *plugin) {
    return plugin != nullptr && plugin->endpointTypeName != nullptr &&
                   isBuiltinTypeName(plugin->endpointTypeName)
               ? 1
               : 0;
}

int PRESTypePlugin_isBuiltinTypeTypeCode(const struct MOXCdrTypeCode *typeCode) {
    if (typeCode == nullptr) {
        return 0;
    }
    MOXCdrTCKind kind{};
    if (MOXCdrTypeCode_hasCdrRepresentation(typeCode)) {
        if (!MOXCdrTypeCode_get_kindFunc(typeCode, &kind)) {
            return 0;
        }
    } else {
        // The field can carry other bits besides the kind, so they are masked off before the
        // comparison below.
        kind = static_cast<MOXCdrTCKind>(typeCode->kind & MOX_CDR_TC_KIND_MASK);
    }
    // Other kinds are turned away before the name is requested, so they give 0 without a log
    // entry.
    if (kind != MOX_CDR_TK_STRUCT && kind != MOX_CDR_TK_ALIAS) {
        return 0;
    }
    const char *name = MOXCdrTypeCode_get_name(typeCode);
    if (name == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "typeCodeName");
        return 0;
    }
    return isBuiltinTypeName(name) ? 1 : 0;
}

// The id is written only on success; after a 0 result the caller's variable is unchanged.
int PRESTypePlugin_strToEncapsulationId(const char *text, uint16_t *id) {
    int32_t value = 0;
    if (text == nullptr || !MOXOsapiUtility_strtol(text, &value)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss,
                          "encapsulation ID", text != nullptr ? text : "");
        return 0;
    }
    // The unsigned cast rejects both ends with one test: -1 becomes 0xFFFFFFFF and fails, while
    // 65535 passes.
    if (static_cast<uint32_t>(value) > 0xFFFFu) {
        return 0;
    }
    *id = static_cast<uint16_t>(value);
    return 1;
}

int32_t PRESTypePluginEndpointInfo_getMaxSamples(const struct PRESTypePluginEndpointInfo *info) {
    // -1 is passed through because adding one would turn it into 0. Any other value grows by one,
    // so 32 gives 33.
    if (info->maxSamples == -1) {
        return -1;
    }
    // The pool holds one sample more than the configured maximum.
    return info->maxSamples + 1;
}

} // extern "C"
