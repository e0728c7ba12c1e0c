// The discovery plugin manager: construction with its four tables, plugin
// registration, the built-in topic readers, the discovery forwarder,
// shutdown and delete.
#include <cstdio>
#include <new>

#include "PluginManagerI.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"

extern "C" {
const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS = "DISC_RemoteParticipants";
const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS = "DISC_RemoteWriters";
const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS = "DISC_RemoteReaders";
const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES = "DISC_Cookies";
const struct DISCPluginManagerDiscoveryForwarder
    DISC_PLUGIN_MANAGER_BUILTIN_CHANNEL_DISCOVERY_FORWARDER = {
        DISCPluginManager_transformSampleToCdr};
}

namespace pavo::disc {

void logDisabled(int level) {
    DISCPluggableLog_at(level, &DISC_LOG_PLUGGABLE_DISABLED);
}

GuidText::GuidText(const MIGRtpsGuid &guid) {
    std::snprintf(text, sizeof(text), "0x%08X,0x%08X,0x%08X:0x%08X", guid.hostId, guid.appId,
                  guid.instanceId, guid.objectId);
}

int firstAsserter(const DISCRemoteParticipantRW &rw) {
    for (int i = 0; i < DISC_PLUGIN_MANAGER_MAX_PLUGINS; ++i) {
        if (rw.assertedByPlugin[i] != 0) {
            return i;
        }
    }
    return -1;
}

bool removeParticipantRecord(const Cursor &cursor, const MIGRtpsGuid &guid) {
    if (!cursor.remove()) {
        return false;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_REMOTE_ENTITY_REMOVED_s,
                        GuidText(guid).text);
    return true;
}

namespace {

int compareBytes(const void *left, const void *right, size_t size) {
    const int c = std::memcmp(left, right, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
int compareEndpointRW(const void *l, const void *r) {
    return compareBytes(l, r, sizeof(DISCRemoteEndpointRW));
}
int compareParticipantRW(const void *l, const void *r) {
    return compareBytes(l, r, sizeof(DISCRemoteParticipantRW));
}
int compareCookieRW(const void *l, const void *r) {
    return compareBytes(l, r, sizeof(DISCCookieRW));
}
int compareWeakReference(const void *l, const void *r) {
    return compareBytes(l, r, sizeof(REDAWeakReference));
}

// First by the owning handle, then by its plugin's cookie compare.
int compareCookieKey(const void *left, const void *right) {
    const auto *a = static_cast<const DISCCookieKey *>(left);
    const auto *b = static_cast<const DISCCookieKey *>(right);
    if (a->plugin != b->plugin) {
        return std::less<const void *>{}(a->plugin, b->plugin) ? -1 : 1;
    }
    const int c = a->plugin->compareCookies != nullptr
                      ? a->plugin->compareCookies(a->plugin->listenerStorage, a->value, b->value)
                      : std::memcmp(a->value, b->value, DISC_COOKIE_VALUE_SIZE);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void finalizeRemoteParticipantRW(void *, const void *, const void *, void *readWriteArea,
                                 REDAWorker *) {
    if (auto *rw = static_cast<DISCRemoteParticipantRW *>(readWriteArea); rw != nullptr) {
        freeRemoteParticipantCopy(rw);
    }
}

struct TableLayout {
    const char *name;
    REDAWeakReference DISCPluginManager::*table;
    REDACursorPerWorker *DISCPluginManager::*cursor;
    REDACursorPerWorker *DISCPluginManager::*cursor2;
    const DISCTableAllocation DISCPluginManagerProperty::*allocation;
    int roSize;
    int rwSize;
    REDAOrderedDataTypeCompareFunction rwCompare;
    REDARecordFinalizeFunction finalizer;
};

const TableLayout kTables[] = {
    {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, &DISCPluginManager::participantTable,
     &DISCPluginManager::participantCursor, &DISCPluginManager::participantCursor2,
     &DISCPluginManagerProperty::remoteParticipantTable, sizeof(REDAWeakReference),
     sizeof(DISCRemoteParticipantRW), compareParticipantRW, finalizeRemoteParticipantRW},
    {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS, &DISCPluginManager::writerTable,
     &DISCPluginManager::writerCursor, nullptr, &DISCPluginManagerProperty::remoteWriterTable,
     sizeof(DISCRemoteEndpointRO), sizeof(DISCRemoteEndpointRW), compareEndpointRW, nullptr},
    {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS, &DISCPluginManager::readerTable,
     &DISCPluginManager::readerCursor, nullptr, &DISCPluginManagerProperty::remoteReaderTable,
     sizeof(DISCRemoteEndpointRO), sizeof(DISCRemoteEndpointRW), compareEndpointRW, nullptr},
    {DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES, &DISCPluginManager::cookieTable,
     &DISCPluginManager::cookieCursor, &DISCPluginManager::cookieCursor2,
     &DISCPluginManagerProperty::cookieTable, 0, sizeof(DISCCookieRW), compareCookieRW,
     DISCPluginManager_cookiesRecordFinalize},
};

bool createTable(DISCPluginManager *me, const TableLayout &layout, REDAWorker *worker) {
    const bool cookies = layout.roSize == 0;
    REDAOrderedDataType key{}, ro{}, rw{};
    if (cookies) {
        REDAOrderedDataType_define(&key, sizeof(DISCCookieKey), 8, compareCookieKey, nullptr);
    } else {
        REDAOrderedDataType_define(&key, sizeof(MIGRtpsGuid), 4,
                                   REDAOrderedDataType_compareQuadUInt, nullptr);
        REDAOrderedDataType_define(&ro, layout.roSize, 8, compareWeakReference, nullptr);
    }
    REDAOrderedDataType_define(&rw, layout.rwSize, 8, layout.rwCompare, nullptr);
    const DISCTableAllocation &allocation = me->property.*layout.allocation;
    const REDAHashDefinition hash{REDAHash_hashSimpleInt, allocation.bucketCount};
    const REDAFastBufferPoolGrowthProperty growth{allocation.initial, allocation.maximal,
                                                  allocation.increment};
    if (!REDADatabase_createTable(me->database, &(me->*layout.table), layout.name, &key,
                                  cookies ? nullptr : &ro, &rw, &hash, me->tableEA, nullptr,
                                  nullptr, layout.finalizer, me, &growth, me, worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_CREATE_TABLE_FAILURE_s,
                            layout.name);
        return false;
    }
    me->*layout.cursor = REDADatabase_createCursorPerWorker(me->database, &(me->*layout.table));
    if (me->*layout.cursor == nullptr) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_CREATE_WORKER_OBJECT_FAILURE);
        // Shutdown removes a table through its cursor: one made without it
        // goes now, else it would stay in the database with this manager as
        // its finalizer's data.
        if (!REDADatabase_removeTable(me->database, &(me->*layout.table), worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_REMOVE_TABLE_FAILURE_s,
                                layout.name);
        }
        return false;
    }
    if (layout.cursor2 != nullptr && (me->*layout.cursor2 = REDADatabase_createCursorPerWorker(
                                          me->database, &(me->*layout.table))) == nullptr) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_CREATE_WORKER_OBJECT_FAILURE);
        return false;
    }
    return true;
}

// The entity pool and the copy of the property.
bool initializeRecord(DISCPluginManager *me, PRESParticipant *participant, REDADatabase *database,
                      REDAExclusiveArea *tableEA, void *context,
                      const DISCPluginManagerProperty &property) {
    me->property = property;
    if (property.domainTag != nullptr) {
        const size_t length = std::strlen(property.domainTag);
        MOXOsapiHeap_allocateString(&me->domainTag, length);
        if (me->domainTag == nullptr) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_NO_HEAP_FOR_STRING_d,
                                static_cast<int>(length));
            return false;
        }
        std::memcpy(me->domainTag, property.domainTag, length + 1);
    }
    me->property.domainTag = me->domainTag;
    me->participant = participant;
    me->facade = participant != nullptr ? PRESParticipant_getFacade(participant) : nullptr;
    me->database = database;
    me->tableEA = tableEA;
    me->context = context;
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth = {property.cookieEntityAllocation[0], property.cookieEntityAllocation[1],
                   property.cookieEntityAllocation[2]};
    pool.multiThreadedAccess = 1;
    pool.zeroBufferContent = 1;
    me->_cookieAssertedEntitiesPool = REDAFastBufferPool_newWithParams(
        sizeof(DISCCookieAssertedEntity), alignof(DISCCookieAssertedEntity), nullptr, nullptr,
        nullptr, nullptr, &pool, "struct DISCCookieAssertedEntity", 0);
    if (me->_cookieAssertedEntitiesPool == nullptr) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s,
                            "_cookieAssertedEntitiesPool");
        return false;
    }
    return true;
}

bool installListeners(DISCPluginManager *me, REDAWorker *worker) {
    fillListeners(me);
    if (!PRESParticipant_setLocalParticipantConfigListener(me->participant,
                                                           &me->participantListener, worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_SET_PARTICIPANT_LISTENER_FAILURE);
        return false;
    }
    me->participantListenerInstalled = 1;
    if (PRESParticipant_isAuthenticationEnabled(me->participant)) {
        if (!PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(
                me->participant,
                const_cast<DISCPluginManagerDiscoveryForwarder *>(
                    &DISC_PLUGIN_MANAGER_BUILTIN_CHANNEL_DISCOVERY_FORWARDER),
                worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                &DISC_LOG_PLUGGABLE_SET_PARTICIPANT_LISTENER_FAILURE);
            return false;
        }
        me->forwarderInstalled = 1;
        me->verifyDiscoverySampleSignature =
            !PRESParticipant_isParticipantDiscoverySampleSignatureDisabled(me->participant);
        me->secureParticipantDiscovery =
            !PRESParticipant_isSecureParticipantDiscoveryDisabled(me->participant, worker);
        me->receivedDiscoveryProtection =
            !PRESParticipant_isReceivedDiscoveryProtectionDisabled(me->participant, worker);
    }
    return true;
}

template <class Handle, class Listener>
Handle *registerPlugin(DISCPluginManager *me, Handle (&slots)[DISC_PLUGIN_MANAGER_MAX_PLUGINS],
                       std::atomic<int32_t> &count, const char *countName, Listener *listener,
                       const void *storage, REDAWorker *worker) {
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_WARN);
        return nullptr;
    }
    pavo::reda::ExclusiveAreaGuard area(worker, me->tableEA);
    if (!area) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_WORKER_EA_FAILURE_s,
                            worker != nullptr ? worker->name : "");
        return nullptr;
    }
    const int32_t index = count.load(std::memory_order_relaxed);
    if (index >= DISC_PLUGIN_MANAGER_MAX_PLUGINS) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_EXCEEDED_MAX_COUNT_sd,
                            countName, DISC_PLUGIN_MANAGER_MAX_PLUGINS);
        return nullptr;
    }
    Handle *handle = &slots[index];
    handle->base.listener = listener;
    handle->base.userData = nullptr;
    handle->base.manager = me;
    handle->base.index = index;
    handle->base.compareCookies = listener->compareCookies;
    if (storage != nullptr) {
        std::memcpy(handle->base.listenerStorage, storage, DISC_LISTENER_STORAGE_SIZE);
    }
    int information = 0;
    if (listener->getPluginInformation != nullptr) {
        listener->getPluginInformation(listener, handle, &information, handle->base.listenerStorage,
                                       worker);
    }
    me->builtinEndpointMask |= static_cast<uint32_t>(information);
    count.store(index + 1, std::memory_order_release);
    return handle;
}

} // namespace
} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

DISCPluginManager *DISCPluginManager_new(PRESParticipant *participant, REDADatabase *database,
                                         REDAExclusiveArea *tableEA, void *context,
                                         const DISCPluginManagerProperty *property,
                                         REDAWorker *worker) {
    void *memory = nullptr;
    MOXOsapiHeap_allocateStructure(&memory, struct DISCPluginManager);
    if (memory == nullptr) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_NO_HEAP_FOR_STRUCTURE_d,
                            static_cast<int>(sizeof(DISCPluginManager)));
        return nullptr;
    }
    auto *me = new (memory) DISCPluginManager();
    bool ok = property != nullptr &&
              initializeRecord(me, participant, database, tableEA, context, *property) &&
              installListeners(me, worker);
    for (const TableLayout &layout : kTables) {
        ok = ok && createTable(me, layout, worker);
    }
    if (!ok) {
        DISCPluginManager_shutdown(me, worker);
        DISCPluginManager_delete(me, worker);
        return nullptr;
    }
    return me;
}

DISCParticipantDiscoveryPlugin *
DISCPluginManager_registerParticipantDiscoveryPlugin(DISCPluginManager *me,
                                                     DISCParticipantDiscoveryPDFListener *listener,
                                                     const void *storage, REDAWorker *worker) {
    return registerPlugin(me, me->pdp, me->_numPdpPlugins, "_numPdpPlugins", listener, storage,
                          worker);
}

DISCEndpointDiscoveryPlugin *
DISCPluginManager_registerEndpointDiscoveryPlugin(DISCPluginManager *me,
                                                  DISCEndpointDiscoveryPDFListener *listener,
                                                  const void *storage, REDAWorker *worker) {
    DISCEndpointDiscoveryPlugin *handle = registerPlugin(
        me, me->edp, me->_numEdpPlugins, "_numEdpPlugins", listener, storage, worker);
    if (handle == nullptr) {
        return nullptr;
    }
    // The service takes its own area to install the listener, and the
    // service's area is entered inside the manager's by the endpoint plugins'
    // callbacks from received announcements, never the other way: the
    // listener is installed outside the manager's area.
    DISCLocalEndpointConfigListener &endpoints = me->endpointListener;
    bool install = false;
    {
        pavo::reda::ExclusiveAreaGuard area(worker, me->tableEA);
        install = me->endpointListenerInstalled == 0;
    }
    if (install) {
        if (!PRESParticipant_setLocalEndpointConfigListener(me->participant, &endpoints, worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                &DISC_LOG_PLUGGABLE_SET_ENDPOINT_LISTENER_FAILURE);
            return nullptr;
        }
    }
    pavo::reda::ExclusiveAreaGuard area(worker, me->tableEA);
    me->endpointListenerInstalled = 1;
    endpoints.edp[endpoints.edpCount++] = handle;
    return handle;
}

DISCParticipantDiscoveryPDFListener *DISCPluginManager_getPdpListener(DISCPluginManager *me,
                                                                      int index) {
    if (me == nullptr || index < 0 || index >= pdpCount(me)) {
        return nullptr;
    }
    return pdpListener(&me->pdp[index]);
}

int DISCPluginManager_setPdpListenerStorage(DISCPluginManager *me, const void *storage, int index) {
    if (me == nullptr || storage == nullptr || index < 0 || index >= pdpCount(me)) {
        return 0;
    }
    std::memcpy(me->pdp[index].base.listenerStorage, storage, DISC_LISTENER_STORAGE_SIZE);
    return 1;
}

int DISCPluginManager_getNumberOfEndpointPlugins(DISCPluginManager *me) {
    return edpCount(me);
}

int DISCPluginManager_registerBuiltinTopic(DISCPluginManager *me, int kind, void *reader,
                                           DISCBuiltinTopicCopyFnc copyFunction,
                                           REDAWorker *worker) {
    if (isDisabled(me)) {
        logDisabled(MOX_LOG_BIT_WARN);
        return 0;
    }
    if (kind < 0 || kind >= DISC_ENTITY_KIND_COUNT) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s, "kind");
        return 0;
    }
    pavo::reda::ExclusiveAreaGuard area(worker, me->tableEA);
    if (!area) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_WORKER_EA_FAILURE_s,
                            worker != nullptr ? worker->name : "");
        return 0;
    }
    if (me->builtinTopicReader[kind] == nullptr && me->builtinTopicCopyFunction[kind] == nullptr) {
        me->builtinTopicReader[kind] = reader;
        me->builtinTopicCopyFunction[kind] = copyFunction;
    } else {
        DISCPluggableLog_at(MOX_LOG_BIT_LOCAL,
                            &DISC_LOG_PLUGGABLE_BUILTIN_TOPIC_ALREADY_REGISTERED);
    }
    return 1;
}

int DISCPluginManager_transformSampleToCdr(const char *topicName, int32_t serviceId,
                                           const MIGRtpsGuid *guid, uint32_t *size, void *buffer,
                                           const PRESParticipantParameter *parameter,
                                           uint8_t littleEndian,
                                           const PRESParticipantDiscoveryInformation *information) {
    if (serviceId != 1) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, "unexpected service-id");
        return 0;
    }
    // The information record's fields are the RTPS context's, in its order.
    PRESRtpsContext context{};
    if (information != nullptr) {
        context.enableRtpsDiscoveryOptimization = information->discoveryOptimization;
        context.hostId = information->prefix[0];
        context.appId = information->prefix[1];
        context.instanceId = information->prefix[2];
        context.vendorId = information->vendorId;
        context.protocolVersion = information->protocolVersion;
    }
    PRESRtpsContext *const rtps = information != nullptr ? &context : nullptr;
    auto *out = static_cast<char *>(buffer);
    if (topicName != nullptr && std::strcmp(topicName, "DISCParticipant") == 0) {
        return DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
            out, size, guid, parameter, littleEndian, rtps);
    }
    if (topicName != nullptr && std::strcmp(topicName, "DISCParticipantBootstrap") == 0) {
        return DISCBuiltinTopicParticipantBootstrapDataPlugin_serializeToCdrBuffer(
            out, size, guid, parameter, littleEndian, rtps);
    }
    DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                        "unexpected channel topic name");
    return 0;
}

int DISCPluginManager_shutdown(DISCPluginManager *me, REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    if (me->forwarderInstalled) {
        PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(me->participant, nullptr,
                                                                       worker);
        me->forwarderInstalled = 0;
    }
    if (!isDisabled(me) && me->participantListenerInstalled) {
        MIGRtpsGuid local{};
        PRESParticipant_getGuid(me->participant, &local);
        me->participantListener.onBeforeLocalParticipantDeleted(&me->participantListener, &local,
                                                                worker);
    }
    me->disabled.store(1, std::memory_order_release);
    bool clearEndpointListener = me->endpointListenerInstalled != 0;
    if (me->participantListenerInstalled) {
        PRESParticipant_setLocalParticipantConfigListener(me->participant, nullptr, worker);
        me->participantListenerInstalled = 0;
        // The service's removal walks on the event thread read that listener
        // inside the service's area. Clearing the endpoint listener (this
        // manager is the only one to install it) enters that area, so a walk
        // still holding the old listener has ended before the plugins and
        // this record go.
        clearEndpointListener = true;
    }
    if (clearEndpointListener) {
        PRESParticipant_setLocalEndpointConfigListener(me->participant, nullptr, worker);
        me->endpointListenerInstalled = 0;
    }
    if (me->cookieCursor != nullptr && !emptyAllCookies(me, worker)) {
        return 0;
    }
    for (const TableLayout &layout : kTables) {
        if (me->*layout.cursor == nullptr) {
            continue; // never made, or removed already
        }
        Cursor cursor = openCursor(me->*layout.cursor, worker, layout.name, true);
        if (!cursor) {
            return 0;
        }
        if (!REDACursor_removeTable(cursor.get(), nullptr, nullptr)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_REMOVE_TABLE_FAILURE_s,
                                layout.name);
            return 0;
        }
    }
    return 1;
}

int DISCPluginManager_delete(DISCPluginManager *me, REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    for (const TableLayout &layout : kTables) {
        REDADatabase_destroyCursorPerWorker(me->database, me->*layout.cursor, worker);
        me->*layout.cursor = nullptr;
        if (layout.cursor2 != nullptr) {
            REDADatabase_destroyCursorPerWorker(me->database, me->*layout.cursor2, worker);
            me->*layout.cursor2 = nullptr;
        }
    }
    REDAFastBufferPool_delete(me->_cookieAssertedEntitiesPool);
    if (me->domainTag != nullptr) {
        MOXOsapiHeap_freeString(me->domainTag);
    }
    me->~DISCPluginManager();
    MOXOsapiHeap_freeStructure(me);
    return 1;
}

} // extern "C"
