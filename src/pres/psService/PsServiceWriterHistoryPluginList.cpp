// The writer history plugins of the service, each under a unique name, in
// registration order.
#include <cstring>

#include "PsServiceI.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_property.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_odbc.h"
#include "writer_history/writer_history_plugin.h"

namespace {

using namespace pavo::pres::psService;

PRESPsWriterHistoryPluginNode *nodeOf(REDAInlineListNode *link) {
    return reinterpret_cast<PRESPsWriterHistoryPluginNode *>(link);
}

// The slot's third word carries the plugin context: the plugins get the
// caller's handles and the participant's GUID prefix through it.
int initializePlugin(PAVO_WriterHistory_Plugin *plugin,
                     const PAVO_WriterHistory_AttributeSeq *attributes, const void *context) {
    return plugin->initialize(plugin, attributes,
                              static_cast<REDAWorker *>(const_cast<void *>(context)));
}

bool wantsDatabasePlugin(const PRESSequenceProperty *properties) {
    if (properties == nullptr) {
        return false;
    }
    const char *name =
        PRESSequenceProperty_getValue(properties, PRES_PROPERTY_WRITER_HISTORY_PLUGIN_NAME);
    if (name != nullptr && std::strcmp(name, PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME) == 0) {
        return true;
    }
    return PRESSequenceProperty_getPluginValue(properties, PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME,
                                               "dsn") != nullptr;
}

// Creates one built-in plugin and registers it; false after its message,
// with the plugin destroyed when it was made but not listed.
bool registerBuiltin(PRESPsWriterHistoryPluginList *list, int *failReason,
                     int (*create)(PAVO_WriterHistory_Plugin **), const char *name,
                     const char *what, const PRESSequenceProperty *properties,
                     const void *context) {
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    if (create(&plugin) != 0 || plugin == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
        return false;
    }
    if (!PRESPsWriterHistoryPluginList_registerPlugin(list, failReason, name, plugin, properties,
                                                      context)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "registerPlugin");
        if (plugin->destroy != nullptr) {
            (void)plugin->destroy(plugin);
        }
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int PRESPsWriterHistoryPluginList_initialize(struct PRESPsWriterHistoryPluginList *list) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = {4, -1, -1};
    list->nodePool = REDAFastBufferPool_newWithParams(
        sizeof(PRESPsWriterHistoryPluginNode), alignof(PRESPsWriterHistoryPluginNode), nullptr,
        nullptr, nullptr, nullptr, &property, "struct PRESPsWriterHistoryPluginNode", 0);
    REDAInlineList_initialize(&list->plugins);
    if (list->nodePool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "nodePool");
        return 0;
    }
    return 1;
}

int PRESPsWriterHistoryPluginList_registerPlugin(struct PRESPsWriterHistoryPluginList *list,
                                                 int *failReason, const char *name,
                                                 struct PAVO_WriterHistory_Plugin *plugin,
                                                 const struct PRESSequenceProperty *properties,
                                                 const void *context) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (name == nullptr || plugin == nullptr || list->nodePool == nullptr) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&list->plugins); link != nullptr;
         link = link->next) {
        const PRESPsWriterHistoryPluginNode *node = nodeOf(link);
        if (std::strcmp(node->name, name) == 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_WRITER_HISTORY_PLUGIN_NAME_EXISTS);
            setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
            return 0;
        }
        if (node->plugin == plugin) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_WRITER_HISTORY_PLUGIN_OBJECT_EXISTS);
            setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
            return 0;
        }
    }
    auto *node = static_cast<PRESPsWriterHistoryPluginNode *>(
        REDAFastBufferPool_getBufferWithSize(list->nodePool, -1));
    if (node == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "writer history plugin node");
        return 0;
    }
    std::memset(node, 0, sizeof(*node));
    PAVO_WriterHistory_AttributeSeq attributes = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    const auto release = [&]() {
        PAVO_WriterHistory_AttributeSeq_finalize(&attributes);
        if (node->name != nullptr) {
            MOXOsapiHeap_freeString(node->name);
        }
        REDAFastBufferPool_returnBuffer(list->nodePool, node);
    };
    const size_t length = std::strlen(name);
    MOXOsapiHeap_allocateString(&node->name, static_cast<int>(length));
    if (node->name == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "pluginName");
        release();
        return 0;
    }
    std::memcpy(node->name, name, length + 1);
    if (!PRESSequenceProperty_to_writerHistoryAttributeSeq(&attributes, properties, nullptr,
                                                           name)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "to_writerHistoryAttributeSeq");
        release();
        return 0;
    }
    if (plugin->initialize == nullptr || initializePlugin(plugin, &attributes, context) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "writer history plugin");
        release();
        return 0;
    }
    node->plugin = plugin;
    REDAInlineList_addNodeToBackEA(&list->plugins, &node->node);
    PAVO_WriterHistory_AttributeSeq_finalize(&attributes);
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsWriterHistoryPluginList_registerBuiltinPlugins(
    struct PRESPsWriterHistoryPluginList *list, int *failReason,
    const struct PRESSequenceProperty *properties, const void *context) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (!registerBuiltin(list, failReason, PAVO_WriterHistory_MemoryPlugin_create,
                         PRES_WRITER_HISTORY_MEMORY_PLUGIN_NAME,
                         "builtin memory writer history plugin", properties, context)) {
        return 0;
    }
    if (wantsDatabasePlugin(properties) &&
        !registerBuiltin(list, failReason, PAVO_WriterHistory_OdbcPlugin_create,
                         PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME, "builtin odbc writer history plugin",
                         properties, context)) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

struct PAVO_WriterHistory_Plugin *
PRESPsWriterHistoryPluginList_getPlugin(const struct PRESPsWriterHistoryPluginList *list,
                                        const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (REDAInlineListNode *link = REDAInlineList_getFirst(&list->plugins); link != nullptr;
         link = link->next) {
        if (std::strcmp(nodeOf(link)->name, name) == 0) {
            return nodeOf(link)->plugin;
        }
    }
    return nullptr;
}

int PRESPsWriterHistoryPluginList_finalize(struct PRESPsWriterHistoryPluginList *list) {
    int result = 1;
    while (REDAInlineListNode *link = REDAInlineList_getFirst(&list->plugins)) {
        PRESPsWriterHistoryPluginNode *node = nodeOf(link);
        MOXOsapiHeap_freeString(node->name);
        node->name = nullptr;
        if (node->plugin != nullptr && node->plugin->destroy != nullptr &&
            node->plugin->destroy(node->plugin) != 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_PLUGIN_DELETED_s, "plugin");
            result = 0;
        }
        REDAInlineList_removeNodeEA(&list->plugins, link);
        REDAFastBufferPool_returnBuffer(list->nodePool, node);
    }
    REDAFastBufferPool_delete(list->nodePool);
    list->nodePool = nullptr;
    return result;
}

} // extern "C"
