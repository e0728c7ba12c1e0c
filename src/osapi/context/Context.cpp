// Context support: per-thread nodes of up to three contexts in thread-specific
// storage, the list of registered nodes and the enable count.
#include "osapi/osapi_context.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_inlineList.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "pavo/atomic.hpp"

#include <atomic> // std::memory_order
#include <cstring>

struct MOXOsapiContextNode {
    struct MOXOsapiInlineListNode node; // first: a list node is also the record
    struct MOXOsapiContext *contexts[MOX_OSAPI_CONTEXT_SLOT_COUNT];
    int registered;
};

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_THREAD;

struct ContextSupport {
    int users;        // read and changed without the mutex
    unsigned int key; // read without the mutex
    int keySet;
    MOXOsapiThreadTssFactory *factory;
    int factoryShared;
    MOXOsapiInlineList nodes;
    MOXOsapiSemaphore *mutex;
};
ContextSupport gSupport = {
    0, MOX_OSAPI_THREAD_TSS_KEY_INVALID, 0, nullptr, 0, {nullptr, nullptr}, nullptr};

// The node list's mutex, taken without logging: a failing lock inside a log
// call must not log again.
pavo::osapi::SemaphoreGuard<> lockNodes() {
    return pavo::osapi::SemaphoreGuard<>(gSupport.mutex, nullptr, pavo::osapi::Logging::Off);
}

void releaseNode(MOXOsapiContextNode *node) {
    for (auto *&context : node->contexts) {
        MOXOsapiContext_delete(context);
        context = nullptr;
    }
    MOXOsapiHeap_freeWithoutHeapHeader(node, sizeof(*node));
}

bool isRegisteredNode(MOXOsapiContextNode *node) {
    for (MOXOsapiInlineListNode *n = gSupport.nodes.head; n != nullptr; n = n->next) {
        if (n == &node->node) {
            return true;
        }
    }
    return false;
}

// Thread exit: registered nodes are finalized here, others by their creator.
void onThreadExit(void *value) {
    auto *node = static_cast<MOXOsapiContextNode *>(value);
    if (node == nullptr || !node->registered) {
        return;
    }
    auto guard = lockNodes();
    if (!guard.ok() || !isRegisteredNode(node)) {
        return;
    }
    MOXOsapiInlineList_removeNode(&gSupport.nodes, &node->node);
    releaseNode(node);
}

} // namespace

extern "C" {

MOXOsapiContext *MOXOsapiContext_new(uint32_t capacity, int withTextBuffer) {
    auto *context = static_cast<MOXOsapiContext *>(
        MOXOsapiHeap_mallocWithoutHeapHeader(sizeof(MOXOsapiContext)));
    if (context == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "context");
        return nullptr;
    }
    memset(context, 0, sizeof(*context));
    context->capacity = capacity;
    context->entries = static_cast<MOXOsapiContextEntry *>(MOXOsapiHeap_mallocWithoutHeapHeader(
        sizeof(MOXOsapiContextEntry) * (capacity ? capacity : 1)));
    if (context->entries == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_INIT_FAILURE_s, "context");
        MOXOsapiContext_delete(context);
        return nullptr;
    }
    memset(context->entries, 0, sizeof(MOXOsapiContextEntry) * (capacity ? capacity : 1));
    if (withTextBuffer) {
        context->text = static_cast<char *>(
            MOXOsapiHeap_mallocWithoutHeapHeader(MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE));
        if (context->text == nullptr) {
            MOXOsapiLog_exception(kSub, &MOX_LOG_INIT_FAILURE_s, "context");
            MOXOsapiContext_delete(context);
            return nullptr;
        }
        context->text[0] = '\0';
    }
    return context;
}

void MOXOsapiContext_finalize(MOXOsapiContext *context) {
    if (context == nullptr) {
        return;
    }
    if (context->entries != nullptr) {
        MOXOsapiHeap_freeWithoutHeapHeader(context->entries,
                                           sizeof(MOXOsapiContextEntry) *
                                               (context->capacity ? context->capacity : 1));
        context->entries = nullptr;
    }
    if (context->text != nullptr) {
        MOXOsapiHeap_freeWithoutHeapHeader(context->text, MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE);
        context->text = nullptr;
    }
    context->depth = 0;
}

void MOXOsapiContext_delete(MOXOsapiContext *context) {
    if (context == nullptr) {
        return;
    }
    MOXOsapiContext_finalize(context);
    MOXOsapiHeap_freeWithoutHeapHeader(context, sizeof(*context));
}

int MOXOsapiContextSupport_enable(MOXOsapiThreadTssFactory *factory) {
    if (pavo::fetchAdd(gSupport.users, 1, std::memory_order_seq_cst) != 0) {
        return 1;
    }
    pavo::storeSeqCst(gSupport.key, MOX_OSAPI_THREAD_TSS_KEY_INVALID);
    gSupport.keySet = 0;
    const char *failed = nullptr;
    if (factory != nullptr) {
        gSupport.factory = factory;
        gSupport.factoryShared = 1;
    } else {
        gSupport.factory = MOXOsapiThread_createTssFactory();
        gSupport.factoryShared = 0;
    }
    unsigned int key = MOX_OSAPI_THREAD_TSS_KEY_INVALID;
    if (gSupport.factory == nullptr) {
        failed = "Context TSS factory";
    } else if (!MOXOsapiThread_createKeyWithDtor(&key, gSupport.factory, onThreadExit)) {
        failed = "Context TSS key";
    } else {
        MOXOsapiInlineList_initialize(&gSupport.nodes);
        gSupport.mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (gSupport.mutex == nullptr) {
            failed = "Context mutex";
        }
        gSupport.keySet = 1;
        pavo::storeSeqCst(gSupport.key, key);
    }
    if (failed != nullptr) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                       &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", failed);
        MOXOsapiContextSupport_disable();
        return 0;
    }
    return 1;
}

void MOXOsapiContextSupport_disable(void) {
    const int before = pavo::fetchSub(gSupport.users, 1, std::memory_order_seq_cst);
    if (before <= 0) {
        pavo::fetchAdd(gSupport.users, 1, std::memory_order_seq_cst);
        MOXOsapiLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSub, &MOX_LOG_PRECONDITION_TEMPLATE, "%s",
            "MOXOsapiContextSupport_disable should not be called more times than "
            "MOXOsapiContextSupport_enable");
        return;
    }
    if (before != 1) {
        return;
    }
    const unsigned int key =
        pavo::exchange(gSupport.key, MOX_OSAPI_THREAD_TSS_KEY_INVALID, std::memory_order_seq_cst);
    if (gSupport.keySet && !MOXOsapiThread_deleteKey(gSupport.factory, key)) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                       &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                       "context support tss key");
    }
    gSupport.keySet = 0;
    if (gSupport.factory != nullptr && !gSupport.factoryShared) {
        MOXOsapiThread_deleteTssFactory(gSupport.factory);
    }
    gSupport.factory = nullptr;
    gSupport.factoryShared = 0;
    if (gSupport.mutex != nullptr) {
        {
            auto guard = lockNodes();
            while (gSupport.nodes.head != nullptr) {
                auto *node = reinterpret_cast<MOXOsapiContextNode *>(gSupport.nodes.head);
                MOXOsapiInlineList_removeNode(&gSupport.nodes, &node->node);
                releaseNode(node);
            }
        }
        MOXOsapiSemaphore_delete(gSupport.mutex);
        gSupport.mutex = nullptr;
    }
}

unsigned int MOXOsapiContextSupport_getTssKey(void) {
    return pavo::loadSeqCst(gSupport.key);
}

void MOXOsapiContextSupport_setTssKey(unsigned int key) {
    pavo::storeSeqCst(gSupport.key, key);
}

MOXOsapiContextNode *MOXOsapiContextSupport_getTssNode(void) {
    const unsigned int key = pavo::loadSeqCst(gSupport.key);
    if (key == MOX_OSAPI_THREAD_TSS_KEY_INVALID) {
        return nullptr;
    }
    return static_cast<MOXOsapiContextNode *>(MOXOsapiThread_getTss(key));
}

MOXOsapiContext *MOXOsapiContextSupport_getContext(int slot) {
    if (slot < 0 || slot >= MOX_OSAPI_CONTEXT_SLOT_COUNT) {
        return nullptr;
    }
    MOXOsapiContextNode *node = MOXOsapiContextSupport_getTssNode();
    return node != nullptr ? node->contexts[slot] : nullptr;
}

int MOXOsapiContextSupport_assertContextTss(MOXOsapiContextNode **outNode, int slot,
                                            int registerNode, uint32_t capacity,
                                            int withTextBuffer) {
    if (outNode != nullptr) {
        *outNode = nullptr;
    }
    if (slot < 0 || slot >= MOX_OSAPI_CONTEXT_SLOT_COUNT) {
        return 0;
    }
    const unsigned int key = pavo::loadSeqCst(gSupport.key);
    if (key == MOX_OSAPI_THREAD_TSS_KEY_INVALID) {
        return 1;
    }
    auto *node = static_cast<MOXOsapiContextNode *>(MOXOsapiThread_getTss(key));
    if (node == nullptr) {
        node = static_cast<MOXOsapiContextNode *>(
            MOXOsapiHeap_mallocWithoutHeapHeader(sizeof(MOXOsapiContextNode)));
        if (node == nullptr) {
            MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "context");
            return 0;
        }
        memset(node, 0, sizeof(*node));
        if (registerNode) {
            auto guard = lockNodes();
            if (pavo::loadSeqCst(gSupport.key) == MOX_OSAPI_THREAD_TSS_KEY_INVALID) {
                MOXOsapiHeap_freeWithoutHeapHeader(node, sizeof(*node));
                return 1; // support was disabled meanwhile
            }
            if (!guard.ok()) {
                MOXOsapiHeap_freeWithoutHeapHeader(node, sizeof(*node));
                MOXOsapiLog_exception(kSub, &MOX_LOG_ANY_FAILURE_s,
                                      "associate the context to the thread");
                return 0;
            }
            MOXOsapiInlineList_addNodeToBack(&gSupport.nodes, &node->node);
            node->registered = 1;
        }
        if (!MOXOsapiThread_setTss(key, node)) {
            MOXOsapiLog_messageParamString(
                MOX_LOG_BIT_WARN, kSub, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                "Unexpected value of the Context TSS Key. This could mean that this thread was "
                "created at the same time you are destroying the DDSDomainParticipantFactory.");
            if (node->registered) {
                auto guard = lockNodes();
                MOXOsapiInlineList_removeNode(&gSupport.nodes, &node->node);
            }
            MOXOsapiHeap_freeWithoutHeapHeader(node, sizeof(*node));
            return 1;
        }
    }
    if (node->contexts[slot] == nullptr) {
        node->contexts[slot] = MOXOsapiContext_new(capacity, withTextBuffer);
        if (node->contexts[slot] == nullptr) {
            MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "context");
            return 0;
        }
    }
    if (outNode != nullptr) {
        *outNode = node;
    }
    return 1;
}

void MOXOsapiContextSupport_finalizeNode(MOXOsapiContextNode *node) {
    if (node == nullptr) {
        return;
    }
    if (node->registered) {
        auto guard = lockNodes();
        if (isRegisteredNode(node)) {
            MOXOsapiInlineList_removeNode(&gSupport.nodes, &node->node);
        }
    }
    releaseNode(node);
}

void MOXOsapiContextSupport_finalizeContextTss(void) {
    const unsigned int key = pavo::loadSeqCst(gSupport.key);
    if (key == MOX_OSAPI_THREAD_TSS_KEY_INVALID) {
        return;
    }
    auto *node = static_cast<MOXOsapiContextNode *>(MOXOsapiThread_getTss(key));
    if (node == nullptr) {
        return;
    }
    MOXOsapiContextSupport_finalizeNode(node);
    if (!MOXOsapiThread_setTss(key, nullptr)) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                       "%s", "thread-specific storage (TSS) to NULL");
    }
}

uint32_t MOXOsapiContext_getDepth(int slot) {
    MOXOsapiContext *context = MOXOsapiContextSupport_getContext(slot);
    return context != nullptr ? context->depth : 0;
}

} // extern "C"
