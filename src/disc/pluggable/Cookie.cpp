// Cookies: a plugin's named groups of the remote entities it asserted, kept
// in the manager's cookie table as four lists of pooled nodes.
#include "PluginManagerI.h"

namespace pavo::disc {

namespace {

void pushFront(DISCCookieList &list, DISCCookieAssertedEntity *node) {
    node->list = &list;
    node->next = list.first;
    node->previous = nullptr; // the list head
    if (list.first != nullptr) {
        list.first->previous = node;
    } else {
        list.last = node;
    }
    list.first = node;
    ++list.count;
}

void unlink(DISCCookieAssertedEntity *node) {
    DISCCookieList *list = node->list;
    if (list == nullptr) {
        return;
    }
    if (list->last == node) {
        list->last = node->previous;
    }
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        list->first = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    }
    --list->count;
    node->list = nullptr;
    node->next = nullptr;
    node->previous = nullptr;
}

void emptyLists(DISCPluginManager *me, DISCCookieRW *rw) {
    for (DISCCookieList &list : rw->lists) {
        while (list.first != nullptr) {
            unlinkCookieNode(me, list.first);
        }
    }
}

REDACursorPerWorker *cookieCursorOf(DISCPluginManager *me, const DISCPluginHandle *plugin) {
    const auto *pdpBegin = &me->pdp[0].base;
    const auto *pdpEnd = &me->pdp[DISC_PLUGIN_MANAGER_MAX_PLUGINS - 1].base;
    return plugin >= pdpBegin && plugin <= pdpEnd ? me->cookieCursor : me->cookieCursor2;
}

// The worker's cursor of the plugin's kind, or the one the caller lent.
Cursor cookieCursor(DISCPluginManager *me, REDACursor *lent, const DISCPluginHandle *plugin,
                    REDAWorker *worker, bool lock) {
    if (lent != nullptr) {
        return Cursor::lent(lent, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES);
    }
    return openCursor(cookieCursorOf(me, plugin), worker, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES,
                      lock);
}

bool ownerOk(const DISCPluginHandle *plugin, const DISCCookieHandle *cookie) {
    if (cookie == nullptr || cookie->_plugin != plugin) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return false;
    }
    return true;
}

// Removes the record the cursor stands on with every node of its lists.
int removeCurrentCookie(DISCPluginManager *me, const Cursor &cursor) {
    if (auto *rw =
            static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        rw != nullptr) {
        emptyLists(me, rw);
        cursor.finishModify();
    }
    return cursor.remove() ? 1 : 0;
}

} // namespace

void unlinkCookieNode(DISCPluginManager *me, DISCCookieAssertedEntity *node) {
    unlink(node);
    REDAFastBufferPool_returnBuffer(me->_cookieAssertedEntitiesPool, node);
}

bool emptyAllCookies(DISCPluginManager *me, REDAWorker *worker) {
    Cursor cursor =
        openCursor(me->cookieCursor, worker, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES, true);
    if (!cursor) {
        return false;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        if (auto *rw = cursor.modify<DISCCookieRW>()) {
            emptyLists(me, rw);
            cursor.finishModify();
        }
    }
    return true;
}

} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

void DISCPluginManager_cookiesRecordFinalize(void *manager, const void *, const void *,
                                             void *readWriteArea, REDAWorker *) {
    if (manager != nullptr && readWriteArea != nullptr) {
        emptyLists(static_cast<DISCPluginManager *>(manager),
                   static_cast<DISCCookieRW *>(readWriteArea));
    }
}

int DISCPluginManager_assertCookie(DISCPluginManager *me, int *failReason,
                                   DISCCookieHandle *cookieOut, REDACursor *lent,
                                   DISCPluginHandle *plugin, const void *cookieValue,
                                   REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_WARN);
        return 0;
    }
    cookieOut->_plugin = plugin;
    DISCCookieKey key{};
    key.plugin = plugin;
    std::memcpy(key.value, cookieValue, DISC_COOKIE_VALUE_SIZE);
    Cursor cursor = cookieCursor(me, lent, plugin, worker, true);
    if (!cursor) {
        return 0;
    }
    if (lent != nullptr && !cursor.lock()) {
        return 0;
    }
    int existed = 0;
    void *rw = REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, &existed, &cookieOut->cookieWR, &key, nullptr, me->tableEA);
    if (rw == nullptr) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_CANNOT_MODIFY_s,
                            DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES);
        return 0;
    }
    cursor.finishModify(); // a new record's lists are empty (zero-filled)
    return 1;
}

int DISCPluginManager_addToCookie(DISCPluginManager *me, int *failReason,
                                  DISCCookieAssertedEntity **nodeOut, REDACursor *lent,
                                  DISCPluginHandle *plugin, const DISCCookieHandle *cookie,
                                  int kind, const REDAWeakReference *entity, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_WARN);
        return 0;
    }
    if (!ownerOk(plugin, cookie) || kind < 0 || kind >= DISC_ENTITY_KIND_COUNT) {
        return 0;
    }
    auto *node = static_cast<DISCCookieAssertedEntity *>(
        REDAFastBufferPool_getBufferWithSize(me->_cookieAssertedEntitiesPool, -1));
    if (node == nullptr) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s, "assertedEntity");
        return 0;
    }
    *node = DISCCookieAssertedEntity{};
    node->entity = *entity;
    Cursor cursor = cookieCursor(me, lent, plugin, worker, false);
    DISCCookieRW *rw = nullptr;
    if (cursor && cursor.gotoReference(cookie->cookieWR)) {
        rw = cursor.modifySafe<DISCCookieRW>();
    }
    if (rw == nullptr) {
        REDAFastBufferPool_returnBuffer(me->_cookieAssertedEntitiesPool, node);
        return 0;
    }
    pushFront(rw->lists[kind], node);
    cursor.finishModify();
    if (nodeOut != nullptr) {
        *nodeOut = node;
    }
    return 1;
}

int32_t DISCPluginManager_getAssertedCookieEntityCount(DISCPluginManager *me, int *failReason,
                                                       DISCPluginHandle *plugin,
                                                       const DISCCookieHandle *cookie,
                                                       REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_WARN);
        return -1;
    }
    if (!ownerOk(plugin, cookie)) {
        return -1;
    }
    Cursor cursor = cookieCursor(me, nullptr, plugin, worker, false);
    if (!cursor || !cursor.gotoReference(cookie->cookieWR)) {
        return -1;
    }
    auto *rw = cursor.modifySafe<DISCCookieRW>();
    if (rw == nullptr) {
        return -1;
    }
    const int32_t count = rw->lists[DISC_ENTITY_KIND_PARTICIPANT].count;
    cursor.finishModify();
    return count;
}

int DISCPluginManager_removeCookie(DISCPluginManager *me, int *failReason, REDACursor *lent,
                                   DISCPluginHandle *plugin, const DISCCookieHandle *cookie,
                                   REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    if (!ownerOk(plugin, cookie)) {
        return 0;
    }
    Cursor cursor = cookieCursor(me, lent, plugin, worker, true);
    if (!cursor || (lent != nullptr && !cursor.lock())) {
        return 0;
    }
    if (!cursor.gotoReference(cookie->cookieWR, true)) {
        return 1; // removed already
    }
    return removeCurrentCookie(me, cursor);
}

int DISCPluginManager_removeCookieByValue(DISCPluginManager *me, int *failReason, REDACursor *lent,
                                          DISCPluginHandle *plugin, const void *cookieValue,
                                          REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = DISC_FAIL_REASON_OK;
    }
    DISCCookieKey key{};
    key.plugin = plugin;
    std::memcpy(key.value, cookieValue, DISC_COOKIE_VALUE_SIZE);
    Cursor cursor = cookieCursor(me, lent, plugin, worker, true);
    if (!cursor || (lent != nullptr && !cursor.lock())) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
        return 1;
    }
    return removeCurrentCookie(me, cursor);
}

int DISCParticipantDiscoveryPlugin_assertCookie(DISCParticipantDiscoveryPlugin *plugin,
                                                int *failReason, DISCCookieHandle *cookieOut,
                                                const void *cookieValue, REDAWorker *worker) {
    return DISCPluginManager_assertCookie(plugin->base.manager, failReason, cookieOut, nullptr,
                                          &plugin->base, cookieValue, worker);
}
int DISCParticipantDiscoveryPlugin_removeCookie(DISCParticipantDiscoveryPlugin *plugin,
                                                int *failReason, const DISCCookieHandle *cookie,
                                                REDAWorker *worker) {
    return DISCPluginManager_removeCookie(plugin->base.manager, failReason, nullptr, &plugin->base,
                                          cookie, worker);
}
int DISCParticipantDiscoveryPlugin_removeCookieByValue(DISCParticipantDiscoveryPlugin *plugin,
                                                       int *failReason, const void *cookieValue,
                                                       REDAWorker *worker) {
    return DISCPluginManager_removeCookieByValue(plugin->base.manager, failReason, nullptr,
                                                 &plugin->base, cookieValue, worker);
}
int DISCEndpointDiscoveryPlugin_assertCookie(DISCEndpointDiscoveryPlugin *plugin, int *failReason,
                                             DISCCookieHandle *cookieOut, const void *cookieValue,
                                             REDAWorker *worker) {
    return DISCPluginManager_assertCookie(plugin->base.manager, failReason, cookieOut, nullptr,
                                          &plugin->base, cookieValue, worker);
}
int DISCEndpointDiscoveryPlugin_removeCookie(DISCEndpointDiscoveryPlugin *plugin, int *failReason,
                                             const DISCCookieHandle *cookie, REDAWorker *worker) {
    return DISCPluginManager_removeCookie(plugin->base.manager, failReason, nullptr, &plugin->base,
                                          cookie, worker);
}
int DISCEndpointDiscoveryPlugin_removeCookieByValue(DISCEndpointDiscoveryPlugin *plugin,
                                                    int *failReason, const void *cookieValue,
                                                    REDAWorker *worker) {
    return DISCPluginManager_removeCookieByValue(plugin->base.manager, failReason, nullptr,
                                                 &plugin->base, cookieValue, worker);
}

int DISCSimpleDiscoveryPluginPDFListener_compareCookies(void *, const void *a, const void *b) {
    return std::memcmp(a, b, DISC_COOKIE_VALUE_SIZE);
}

} // extern "C"
