// The pub/sub service record: creation, the resource read-back and the
// small accessors (listeners, writer history plugins, resend locator lists,
// busy-wait calibration).
#include <cstring>
#include <initializer_list>

#include "PsServiceI.h"
#include "PsServiceWriterMatchIndex.h"
#include "PsServiceWriterTopicIndex.h"
#include "commend/commend_facade.h"
#include "event/event_generator.h"
#include "osapi/activityScope.hpp"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "reda/guards.hpp"
#include "reda/reda_database.h"

extern "C" {
int PRESPsService_shutdown(struct PRESService *service, int *failReason, struct REDAWorker *worker);
void PRESPsService_delete(struct PRESService *service, struct REDAWorker *worker);
}

const PRESSequenceProperty *
pavo::pres::psService::participantProperties(const PRESParticipant *participant) {
    return participant != nullptr ? &participant->property.parameter.propertyQosPolicy.properties
                                  : nullptr;
}

PRESPsServicePluginContext pavo::pres::psService::pluginContext(const PRESPsService *me) {
    const MIGRtpsGuid *guid = PRESParticipant_getGuidRef(me->parent.participant);
    return {me->workerFactory, me->pluginDatabase, guid->hostId, guid->appId, guid->instanceId};
}

namespace {

using namespace pavo::pres::psService;

// The event storage of "SET SERVICE LISTENER": the listener and its mask.
struct ServiceListenerEvent {
    void *listener;
    uint32_t mask;
};

const PRESPsServiceResourceProperty kDefaultResources = PRES_PS_SERVICE_RESOURCE_PROPERTY_DEFAULT;

PRESPsService *asPs(PRESService *service) {
    return reinterpret_cast<PRESPsService *>(service);
}

bool negativeExtension(const PRESPsServiceResourceProperty &r) {
    for (const PRESPsServiceExtension *e :
         {&r.writerGroupExtension, &r.writerExtension, &r.readerGroupExtension, &r.readerExtension,
          &r.readConditionExtension, &r.queryConditionExtension, &r.indexConditionExtension}) {
        if (e->size < 0 || e->alignment < 0) {
            return true;
        }
    }
    return false;
}

// Steps 17: the two message interceptors in the facade's generator and
// interpreter properties.
void installInterceptors(PRESPsService *me) {
    me->encodeInterceptor = {PRESPsService_forwardEncode, me};
    me->decodeInterceptor = {PRESPsService_forwardDecode, me};
    if (me->facade == nullptr) {
        return;
    }
    if (me->facade->generator != nullptr) {
        MIGGeneratorProperty property = MIG_GENERATOR_PROPERTY_DEFAULT;
        MIGGenerator_getProperty(me->facade->generator, &property);
        property.interceptor = &me->encodeInterceptor;
        MIGGenerator_setProperty(me->facade->generator, &property);
    }
    if (me->facade->interpreter != nullptr) {
        MIGInterpreterProperty property = MIG_INTERPRETER_PROPERTY_DEFAULT;
        MIGInterpreter_getProperty(me->facade->interpreter, &property);
        property.securityInterceptor = &me->decodeInterceptor;
        MIGInterpreter_setProperty(me->facade->interpreter, &property);
    }
}

// Step 21: the sent key material list, its pool growing as the interpreter's
// listener table does.
bool initializeSentKeyMaterialList(PRESPsService *me) {
    MIGInterpreterProperty interpreter = MIG_INTERPRETER_PROPERTY_DEFAULT;
    if (me->facade != nullptr && me->facade->interpreter != nullptr) {
        MIGInterpreter_getProperty(me->facade->interpreter, &interpreter);
    }
    REDAManagedSkiplistParams params{};
    params.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    params.poolProperty.growth = interpreter.listenerTableAllocation;
    params.userDataPool = 1;
    if (injectedFailure() ||
        !REDAManagedSkiplist_initializeWithParams(
            &me->sentKeyMaterialList, "struct PRESPsServiceSentKeyMaterialInfo",
            sizeof(PRESPsServiceSentKeyMaterialInfo), 8,
            reinterpret_cast<REDASkiplistCompareFunction>(PRESPsServiceSentKeyMaterialInfo_compare),
            &params)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "Pending sent key material list.");
        return false;
    }
    me->sentKeyMaterialListInitialized = 1;
    return true;
}

// Steps 3 to 21; false leaves the partial service to the caller's undo.
bool build(PRESPsService *me, const PRESPsServiceProperty &p, REDAWorker *worker) {
    PRESParticipant *participant = p.participant;
    const PRESSequenceProperty *properties = participantProperties(participant);
    if (!PRESUniqueObjectKeyGenerator_initialize(&me->objectKeyGenerator, properties)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "PRESUniqueObjectKeyGenerator");
        return false;
    }
    fillOperations(me);
    me->database = p.database;
    me->exclusiveArea = p.exclusiveArea;
    me->remoteEndpointRecordEA = p.remoteEndpointRecordEA;
    me->semaphoreTableEA = p.semaphoreTableEA;
    me->topicQueryListener = p.topicQueryListener;
    me->entityFinalizeListener = p.entityFinalizeListener;
    me->sampleInfoListener = p.sampleInfoListener;
    me->workerFactory = p.workerFactory;
    me->pluginDatabase = p.pluginDatabase;
    for (MOXNtpTime *t : {&me->minAutomaticAssertPeriod, &me->minSecureAutomaticAssertPeriod,
                          &me->minManualByParticipantLeaseDuration, &me->minReaderLeaseDuration,
                          &me->readerLivelinessCheckPeriod}) {
        *t = MOX_NTP_TIME_INFINITE;
    }
    me->resources.readerLeaseCheckPeriodMax = p.resources.readerLeaseCheckPeriodMax;
    me->livelinessDetectionCeiling = p.resources.readerLeaseCheckPeriodMax;
    me->facade = participant != nullptr
                     ? static_cast<COMMENDFacade *>(PRESParticipant_getFacade(participant))
                     : nullptr;
    if (negativeExtension(p.resources)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "totalSize", -1);
        return false;
    }
    // The settings the pools, tables and services read.
    me->resources = p.resources;
    if (!createPools(me, p.resources)) {
        return false;
    }
    me->resendLocatorListsEA =
        injectedFailure() ? nullptr
                          : REDAWorkerFactory_createExclusiveAreaEx(
                                me->workerFactory, kResendListsAreaLevel, "resend locator lists");
    if (me->resendLocatorListsEA == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "resend locator lists area");
        return false;
    }
    const bool authentication =
        participant != nullptr && PRESParticipant_isAuthenticationEnabled(participant) != 0;
    if (!createTables(me, authentication, worker) || !createCursors(me, authentication)) {
        return false;
    }
    fillListeners(me);
    me->serviceListenerMutex = injectedFailure()
                                   ? nullptr
                                   : MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->serviceListenerMutex == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "Semaphore");
        return false;
    }
    me->livelinessMutex = injectedFailure()
                              ? nullptr
                              : MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->livelinessMutex == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "Semaphore");
        return false;
    }
    me->serviceListener = p.serviceListener;
    me->serviceListenerMask = p.serviceListenerMask;
    me->builtinChannelForwarder = p.builtinChannelForwarder;
    installInterceptors(me);
    me->statusListener = p.statusListener;
    me->parent.participant = participant;
    if (participant != nullptr && !PRESParticipant_setService(participant, &me->parent, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "setService");
        return false;
    }
    if (injectedFailure() ||
        !PRESPsWriterHistoryPluginList_initialize(&me->writerHistoryPluginList)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "writer history plugin list initialization");
        return false;
    }
    const PRESPsServicePluginContext context = pluginContext(me);
    int failReason = PRES_RETURN_ERROR;
    if (injectedFailure() || !PRESPsWriterHistoryPluginList_registerBuiltinPlugins(
                                 &me->writerHistoryPluginList, &failReason, properties, &context)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "builtin writer history plugin registration");
        return false;
    }
    if (!initializeWriterTopicIndex(me) || !initializeWriterMatchIndex(me)) {
        return false;
    }
    return !authentication || initializeSentKeyMaterialList(me);
}

// Removes what a failed creation left in the database: shutdown removes the
// tables it can reach through cursors, this the rest.
void removeLeftTables(PRESPsService *me, REDAWorker *worker) {
    for (REDAWeakReference &table : me->tables) {
        if (table.manager != nullptr) {
            (void)REDADatabase_removeTable(me->database, &table, worker);
            table = REDAWeakReference{};
        }
    }
}

} // namespace

extern "C" {

void PRESPsServiceProperty_getDefault(struct PRESPsServiceProperty *property) {
    std::memset(property, 0, sizeof(*property));
    property->resources = kDefaultResources;
}

struct PRESPsService *PRESPsService_new(const struct PRESPsServiceProperty *property,
                                        struct REDAWorker *worker) {
    if (property == nullptr) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    static const uint32_t kNoGuid[4] = {};
    uint32_t guid[4] = {};
    int32_t domainId = 0;
    if (property->participant != nullptr) {
        const MIGRtpsGuid *g = PRESParticipant_getGuidRef(property->participant);
        guid[0] = g->hostId;
        guid[1] = g->appId;
        guid[2] = g->instanceId;
        guid[3] = g->objectId;
        domainId = property->participant->property.parameter.domainId;
    }
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        property->participant != nullptr ? guid : kNoGuid,
                                        "CREATE %s", "PRESPsService", &domainId);
    PRESPsService *me = nullptr;
    if (injectedFailure()) {
        me = nullptr;
    } else {
        MOXOsapiHeap_allocateStructure(&me, struct PRESPsService);
    }
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESPsService)));
        return nullptr;
    }
    me->userWriterMatchLimit = -1;
    me->userReaderMatchLimit = -1;
    if (!build(me, *property, worker)) {
        PRESParticipant *participant = me->parent.participant;
        if (participant != nullptr && PRESParticipant_getService(participant) == &me->parent) {
            (void)PRESParticipant_setService(participant, nullptr, worker);
        }
        (void)PRESPsService_shutdown(&me->parent, nullptr, worker);
        removeLeftTables(me, worker);
        PRESPsService_delete(&me->parent, worker);
        return nullptr;
    }
    return me;
}

struct PRESPsService *PRESPsService_new_deprecated(
    struct PRESParticipant *participant, uint64_t reserved,
    const struct PRESPsServiceResourceProperty *resources, struct REDAWorkerFactory *workerFactory,
    struct REDADatabase *database, void *pluginDatabase, struct REDAExclusiveArea *exclusiveArea,
    struct REDAExclusiveArea *remoteEndpointRecordEA, struct REDAExclusiveArea *semaphoreTableEA,
    void *statusListener, const struct PRESPsServiceEntityFinalizeListener *entityFinalizeListener,
    void *sampleInfoListener, void *serviceListener, uint32_t serviceListenerMask,
    struct REDAWorker *worker) {
    PRESPsServiceProperty property;
    PRESPsServiceProperty_getDefault(&property);
    property.participant = participant;
    property.reserved = reserved;
    if (resources != nullptr) {
        property.resources = *resources;
    }
    property.workerFactory = workerFactory;
    property.database = database;
    property.pluginDatabase = pluginDatabase;
    property.exclusiveArea = exclusiveArea;
    property.remoteEndpointRecordEA = remoteEndpointRecordEA;
    property.semaphoreTableEA = semaphoreTableEA;
    property.statusListener = statusListener;
    property.entityFinalizeListener = entityFinalizeListener;
    property.sampleInfoListener = sampleInfoListener;
    property.serviceListener = serviceListener;
    property.serviceListenerMask = serviceListenerMask;
    PRESPsService *service = PRESPsService_new(&property, worker);
    if (service == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "PRESPsService from service description");
    }
    return service;
}

void PRESPsService_getProperty(const struct PRESPsService *me,
                               struct PRESPsServiceResourceProperty *out) {
    *out = me->resources;
    const auto bufferSize = [me](PRESPsServicePool pool) {
        return me->pools[pool] != nullptr ? REDAFastBufferPool_getBufferSize(me->pools[pool]) : 0;
    };
    out->publisherGroupDataMaxLength = bufferSize(PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA);
    out->subscriberGroupDataMaxLength = bufferSize(PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA);
    out->writerUserDataMaxLength = bufferSize(PRES_PS_SERVICE_POOL_WRITER_USER_DATA);
    out->readerUserDataMaxLength = bufferSize(PRES_PS_SERVICE_POOL_READER_USER_DATA);
    out->topicDataMaxLength = bufferSize(PRES_PS_SERVICE_POOL_REMOTE_WRITER_TOPIC_DATA);
}

int PRESPsService_setServiceListener(struct PRESService *service, void *listener, uint32_t mask) {
    auto *me = reinterpret_cast<PRESPsService *>(service);
    {
        pavo::osapi::SemaphoreGuard<> guard(me->serviceListenerMutex);
        me->serviceListener = listener;
        // Also read without the mutex, by the data-available delivery's test
        // of whether the service level can be chosen at all.
        pavo::storeRelease(me->serviceListenerMask, mask);
    }
    if (__atomic_load_n(&me->enabled, __ATOMIC_ACQUIRE) == 0 || listener == nullptr || mask == 0) {
        return 1;
    }
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    const ServiceListenerEvent storage{listener, mask};
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, &storage, sizeof(storage));
    MOXEventActivityContextStorage activity{};
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = "SET SERVICE LISTENER";
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    const auto *event = reinterpret_cast<const MOXEventListener *>(
        &me->eventListeners[PRES_PS_SERVICE_EVENT_NOTIFY_SERVICE_LISTENER]);
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, event, bytes, 0, &activity)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

int PRESPsService_unregisterRemoteEndpoint(struct PRESService *, int *failReason,
                                           const struct MIGRtpsGuid *, struct REDAWorker *) {
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsService_unregisterMatchingRemoteEndpoints(struct PRESService *,
                                                    const struct MIGRtpsGuid *,
                                                    struct REDAWorker *) {
    return 1;
}

void PRESPsService_getServiceListenerAndMask(struct PRESPsService *me, void **listener,
                                             uint32_t *mask) {
    pavo::osapi::SemaphoreGuard<> guard(me->serviceListenerMutex);
    if (listener != nullptr) {
        *listener = me->serviceListener;
    }
    if (mask != nullptr) {
        *mask = me->serviceListenerMask;
    }
}

void *PRESPsService_getServiceListener(struct PRESService *service) {
    void *listener = nullptr;
    PRESPsService_getServiceListenerAndMask(asPs(service), &listener, nullptr);
    return listener;
}

int PRESPsService_setLocalEndpointConfigListener(struct PRESService *service, void *listener,
                                                 struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    me->localEndpointConfigListener = listener;
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

int PRESPsService_setRemoteEndpointConfigListener(struct PRESService *service, void *listener,
                                                  struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    me->remoteEndpointConfigListener = listener;
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

void *PRESPsService_getLocalEndpointConfigListener(struct PRESService *service,
                                                   struct REDAWorker *) {
    return asPs(service)->localEndpointConfigListener;
}

void *PRESPsService_getRemoteEndpointConfigListener(struct PRESService *service,
                                                    struct REDAWorker *) {
    return asPs(service)->remoteEndpointConfigListener;
}

void *PRESPsService_getBuiltinChannelForwarder(struct PRESService *service) {
    return asPs(service)->builtinChannelForwarder;
}

void PRESPsService_setStatusListener(struct PRESPsService *me, void *listener,
                                     struct REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return;
    }
    me->statusListener = listener;
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

void PRESPsService_setSpinPerMicrosecond(struct PRESPsService *me, uint64_t value) {
    me->busyWaitCalibration = value;
}

int PRESPsService_registerWriterHistoryPlugin(struct PRESPsService *me, int *failReason,
                                              const char *name,
                                              struct PAVO_WriterHistory_Plugin *plugin,
                                              struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    const PRESPsServicePluginContext context = pluginContext(me);
    if (!PRESPsWriterHistoryPluginList_registerPlugin(
            &me->writerHistoryPluginList, failReason, name, plugin,
            participantProperties(me->parent.participant), &context)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "registerWriterHistoryPlugin");
        return 0;
    }
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return 1;
}

struct PAVO_WriterHistory_Plugin *PRESPsService_getWriterHistoryPlugin(struct PRESPsService *me,
                                                                       const char *name,
                                                                       struct REDAWorker *worker) {
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return nullptr;
    }
    PAVO_WriterHistory_Plugin *plugin =
        PRESPsWriterHistoryPluginList_getPlugin(&me->writerHistoryPluginList, name);
    if (plugin == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getPlugin");
    }
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return plugin;
}

int PRESPsService_addLocatorsToList(struct PRESPsService *me,
                                    struct MOXNetioLocatorInlineList *list,
                                    const struct MOXNetioLocator *locators, int count) {
    REDAFastBufferPool *pool = me->pools[PRES_PS_SERVICE_POOL_LOCATOR];
    int added = 0;
    for (; added < count; ++added) {
        if (pool == nullptr ||
            MOXNetioLocatorInlineList_addNodeToBackEA(list, pool, &locators[added]) == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "locator node");
            if (added > 0) {
                PRESPsService_removeLocatorsFromList(
                    me, list, reinterpret_cast<MOXNetioLocatorInlineNode *>(list->parent.tail),
                    added);
            }
            return 0;
        }
    }
    return added;
}

void PRESPsService_removeLocatorsFromList(struct PRESPsService *me,
                                          struct MOXNetioLocatorInlineList *list,
                                          struct MOXNetioLocatorInlineNode *node, int count) {
    REDAFastBufferPool *pool = me->pools[PRES_PS_SERVICE_POOL_LOCATOR];
    REDAInlineListNode *current = node != nullptr ? &node->parent : nullptr;
    for (int i = 0; i < count && current != nullptr && current != &list->parent.sentinel; ++i) {
        REDAInlineListNode *previous = current->prev;
        MOXNetioLocatorInlineList_removeNodeEA(
            list, reinterpret_cast<MOXNetioLocatorInlineNode *>(current), pool);
        current = previous;
    }
}

void *PRESPsService_createSemaphore(void *, struct REDAWorker *) {
    return MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
}

void PRESPsService_destroySemaphore(void *semaphore, void *, struct REDAWorker *) {
    MOXOsapiSemaphore_delete(static_cast<MOXOsapiSemaphore *>(semaphore));
}

} // extern "C"
