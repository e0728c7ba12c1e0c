// The participant record: creation, and the four calls that take it down.
#include <algorithm>
#include <cstring>

#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "commend/commend_activeFacade.h"
#include "commend/commend_passiveFacade.h"
#include "event/event_activeDatabase.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_eventThread.h"
#include "pres/pres_qosTable.h"
#include "reda/guards.hpp"
#include "reda/reda_log.h"
#include "xcdr/xcdr_typeObjectFactory.h"

namespace {

using namespace pavo::pres::participant;

constexpr int32_t kMaxTotal = 0x7FFFFFFF;

// The four words of the security record's fifth word: its first half allows
// unauthenticated participants.
int32_t allowsUnauthenticated(const PRESParticipantSecurityPlugins &plugins) {
    int32_t value = 0;
    std::memcpy(&value, &plugins.pluginWords[3], sizeof(value));
    return value;
}

REDADatabase *tableDatabase(const PRESParticipant *me) {
    if (me->database == nullptr) {
        return nullptr;
    }
    return me->property.passiveFacade != 0
               ? static_cast<REDADatabase *>(me->database)
               : static_cast<MOXEventActiveDatabase *>(me->database)->database;
}

REDAFastBufferPoolProperty poolProperty(const PRESParticipantTableAllocation &table) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = {table.initialCount, table.maximumCount, table.increment};
    return property;
}

// A remote participant setting plus one: one more buffer for the local
// participant's own record.
REDAFastBufferPoolProperty plusOne(const PRESParticipantTableAllocation &table) {
    REDAFastBufferPoolProperty property = poolProperty(table);
    property.growth.initial += 1;
    if (property.growth.maximal >= 0) {
        property.growth.maximal += 1;
    }
    return property;
}

bool createPool(REDAFastBufferPool **pool, const char *name, int size, int alignment,
                const REDAFastBufferPoolProperty &property, const char *typeName) {
    *pool = REDAFastBufferPool_newWithParams(size, alignment, nullptr, nullptr, nullptr, nullptr,
                                             &property, typeName, 0);
    if (*pool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        return false;
    }
    return true;
}

// Step 5: the pools, the TypeObject factory and its buffer.
bool createPools(PRESParticipant *me) {
    const PRESParticipantProperty &p = me->property;
    const PRESParticipantTableAllocation &remote =
        p.tables[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT];
    const PRESParticipantTableAllocation &topic =
        p.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC];
    if (p.participantUserDataMax > 0 &&
        !createPool(&me->userDataPool, "remoteParticipantUserDataFastBufferPool",
                    p.participantUserDataMax + 1, 1, plusOne(remote), "unsigned char")) {
        return false;
    }
    // Removed topics give their buffers back from the database clean-up,
    // outside the participant's area.
    REDAFastBufferPoolProperty topicData = poolProperty(topic);
    topicData.multiThreadedAccess = 1;
    if (p.topicDataMax > 0 && !createPool(&me->topicDataPool, "localTopicTopicDataFastBufferPool",
                                          p.topicDataMax, 1, topicData, "unsigned char")) {
        return false;
    }
    if (!createPool(&me->contentFilterPropertyPool, "contentfilterPropertyPool",
                    p.contentFilterPropertyMaxLength, 1, poolProperty(topic), "unsigned char")) {
        return false;
    }
    if (p.typeObjectMaxDeserializedLength != 0) {
        const PRESParticipantTableAllocation &t =
            p.tables[PRES_PARTICIPANT_TABLE_SETTING_TYPE_OBJECT];
        // As the topic data: TypeObjects go back from the database clean-up.
        REDAFastBufferPoolProperty growth = poolProperty(t);
        growth.multiThreadedAccess = 1;
        me->typeObjectFactory = MOXCdrTypeObjectFactory_new(
            p.typeObjectMaxSerializedLength, p.typeObjectMaxDeserializedLength,
            p.serializedTypeObjectDynamicAllocationThreshold,
            p.deserializedTypeObjectDynamicAllocationThreshold, &growth);
        if (me->typeObjectFactory == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "typeObjectFactory");
            return false;
        }
    }
    if (p.typeObjectMaxSerializedLength > 0 &&
        !MOXOsapiHeap_allocateBufferNotAligned(&me->typeObjectSerializationBuffer,
                                               p.typeObjectMaxSerializedLength)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "typeObjectSerializationBuffer");
        return false;
    }
    if (p.participantPropertyListMaxLength > 0) {
        const int64_t size = int64_t{p.participantPropertyListMaxLength} * sizeof(PRESProperty) +
                             std::max(p.participantPropertyStringMaxLength, 0);
        if (size > kMaxTotal ||
            !createPool(&me->propertyListPool, "remoteParticipantPropertyListFastBufferPool",
                        static_cast<int>(size), alignof(void *), plusOne(remote),
                        "struct PRESProperty")) {
            if (size > kMaxTotal) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                  "remoteParticipantPropertyListFastBufferPool");
            }
            return false;
        }
    }
    if (!createPool(&me->participantNamePool, "remoteParticipantParticipantNameFastBufferPool",
                    PRES_ENTITY_NAME_BUFFER_SIZE, 1, plusOne(remote), "char")) {
        return false;
    }
    if (p.transportInfoListMaxLength > 0) {
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth = {remote.initialCount + 1, -1,
                           remote.increment == 0 ? 1 : remote.increment};
        const int64_t size = int64_t{p.transportInfoListMaxLength} * sizeof(MOXNetioTransportInfo);
        if (size > kMaxTotal ||
            !createPool(&me->transportInfoPool, "remoteParticipantTransportInfoSeqFastBufferPool",
                        static_cast<int>(size), 4, property, "struct MOXNetioTransportInfo")) {
            if (size > kMaxTotal) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                  "remoteParticipantTransportInfoSeqFastBufferPool");
            }
            return false;
        }
    }
    return true;
}

// Creates one table and its cursors. A table whose first cursor fails is
// removed again at once; a later cursor leaves it for shutdown.
bool createTable(PRESParticipant *me, Table table, REDAWeakReference *tableWR,
                 const PRESParticipantTableAllocation &allocation, int32_t rwUserObjectSize,
                 int32_t rwUserObjectAlignment, const char *totalSizeName,
                 REDAExclusiveArea *tableArea, REDACursorPerWorker **cursors, int cursorCount,
                 bool pendingAuthentication, REDAWorker *worker) {
    const TableDescription &description = tableDescription(table);
    REDAOrderedDataType readWrite = description.readWrite;
    if (totalSizeName != nullptr) {
        int64_t size = 0;
        int32_t alignment = 0;
        if (!participantUserObjectLayout(readWrite.size, rwUserObjectSize, rwUserObjectAlignment,
                                         &size, nullptr, &alignment)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, totalSizeName, -1);
            return false;
        }
        readWrite.size = static_cast<int>(size);
        readWrite.alignment = alignment;
    }
    REDAHashDefinition hash{description.hash, allocation.hashBucketCount};
    const REDAFastBufferPoolGrowthProperty growth{allocation.initialCount, allocation.maximumCount,
                                                  allocation.increment};
    REDADatabase *database = tableDatabase(me);
    if (!REDADatabase_createTable(database, tableWR, description.name, &description.key,
                                  description.readOnly.size > 0 ? &description.readOnly : nullptr,
                                  readWrite.size > 0 ? &readWrite : nullptr, &hash, tableArea,
                                  nullptr, nullptr, description.finalize, me, &growth, me,
                                  worker)) {
        if (pendingAuthentication) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s table",
                                      description.name);
        } else {
            PRESLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                              description.name);
        }
        return false;
    }
    for (int i = 0; i < cursorCount; ++i) {
        cursors[i] = REDADatabase_createCursorPerWorker(database, tableWR);
        if (cursors[i] == nullptr) {
            if (pendingAuthentication) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                          "Cursor per worker for %s table", description.name);
            } else {
                PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            }
            if (i == 0) {
                (void)REDADatabase_removeTable(database, tableWR, worker);
            }
            return false;
        }
    }
    return true;
}

// Steps 17 to 21 and 25: every table with its cursors.
bool createTables(PRESParticipant *me, REDAWorker *worker) {
    const PRESParticipantProperty &p = me->property;
    PRESParticipantCursors &c = me->cursors;
    REDAExclusiveArea *area = me->exclusiveArea;
    REDAWeakReference wr{};
    const auto &t = p.tables;
    const struct {
        Table table;
        const PRESParticipantTableAllocation &allocation;
        REDACursorPerWorker **cursors;
        int count;
        int32_t userObjectSize;
        int32_t userObjectAlignment;
        const char *totalSizeName;
    } localTables[] = {
        {kString, t[PRES_PARTICIPANT_TABLE_SETTING_STRING], &c.string, 1, 0, 0, nullptr},
        {kTypeObject, t[PRES_PARTICIPANT_TABLE_SETTING_TYPE_OBJECT], &c.typeObject, 1, 0, 0,
         nullptr},
        {kLocalType, t[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TYPE], &c.localType, 1, 0, 0, nullptr},
        {kLocalTopic, t[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC], c.localTopic, 2,
         p.topicUserObjectSize, p.topicUserObjectAlignment, "topicTotalSize"},
        {kFlowController, t[PRES_PARTICIPANT_TABLE_SETTING_FLOW_CONTROLLER], &c.flowController, 1,
         p.flowControllerUserObjectSize, p.flowControllerUserObjectAlignment,
         "flowControllerTotalSize"},
        {kContentFilteredTopic, t[PRES_PARTICIPANT_TABLE_SETTING_CONTENT_FILTERED_TOPIC],
         &c.contentFilteredTopic, 1, p.contentFilteredTopicUserObjectSize,
         p.contentFilteredTopicUserObjectAlignment, "topicTotalSize"},
        {kContentFilterType, t[PRES_PARTICIPANT_TABLE_SETTING_CONTENT_FILTER_TYPE],
         &c.contentFilterType, 1, 0, 0, nullptr},
        {kContentFilteredGroup, t[PRES_PARTICIPANT_TABLE_SETTING_CONTENT_FILTERED_TOPIC],
         &c.contentFilteredGroup, 1, 0, 0, nullptr},
        {kTopicType, t[PRES_PARTICIPANT_TABLE_SETTING_TOPIC_TYPE], c.topicType, 2, 0, 0, nullptr},
    };
    for (const auto &l : localTables) {
        if (!createTable(me, l.table, &wr, l.allocation, l.userObjectSize, l.userObjectAlignment,
                         l.totalSizeName, area, l.cursors, l.count, false, worker)) {
            return false;
        }
    }
    const bool authentication = participantIsAuthenticationEnabled(me);
    if (authentication &&
        !createTable(me, kRemoteParticipantSecurity, &wr,
                     t[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT_SECURITY], 0, 0, nullptr,
                     area, c.remoteParticipantSecurity, 3, false, worker)) {
        return false;
    }
    if (!createTable(me, kRemoteParticipant, &wr,
                     t[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT], 0, 0, nullptr, area,
                     c.remoteParticipant, 2, false, worker)) {
        return false;
    }
    if (authentication && allowsUnauthenticated(me->securityPlugins) != 0 &&
        !createTable(me, kRemoteParticipantPendingAuthentication, &wr,
                     t[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT], 0, 0, nullptr, area,
                     &c.remoteParticipantPendingAuthentication, 1, true, worker)) {
        return false;
    }
    std::memset(&me->ignoredParticipants, 0, sizeof(me->ignoredParticipants));
    PRESParticipantTableAllocation semaphoreAllocation =
        t[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC];
    semaphoreAllocation.hashBucketCount = 1;
    if (!createTable(me, kIgnoredEntity, &wr, t[PRES_PARTICIPANT_TABLE_SETTING_IGNORED_ENTITY], 0,
                     0, nullptr, area, &c.ignoredEntity, 1, false, worker) ||
        !createTable(me, kIgnoredLocator, &wr, t[PRES_PARTICIPANT_TABLE_SETTING_IGNORED_LOCATOR], 0,
                     0, nullptr, area, &c.ignoredLocator, 1, false, worker) ||
        !createTable(me, kTopicSemaphore, &wr, semaphoreAllocation, 0, 0, nullptr,
                     me->topicSemaphoreExclusiveArea, &c.topicSemaphore, 1, false, worker)) {
        return false;
    }
    return true;
}

bool createLocatorTable(PRESParticipant *me, REDAWorker *worker) {
    PRESParticipantTableAllocation allocation =
        me->property.tables[PRES_PARTICIPANT_TABLE_SETTING_IGNORED_ENTITY];
    allocation.hashBucketCount = 1;
    REDAWeakReference wr{};
    return createTable(me, kLocatorRemoteParticipant, &wr, allocation, 0, 0, nullptr,
                       me->exclusiveArea, &me->cursors.locatorRemoteParticipant, 1, false, worker);
}

// Steps 4 to 28; false after the failing step has logged.
bool construct(PRESParticipant *me, const MIGRtpsGuid *guid, MOXNetioConfigurator *configurator,
               REDAWorkerFactory *workerFactory, void *database, MOXClock *clock,
               void *outerParticipant, REDAExclusiveArea *exclusiveArea,
               REDAExclusiveArea *topicSemaphoreExclusiveArea,
               REDAExclusiveArea *recordExclusiveArea,
               const COMMENDFacadeThreadListener *facadeThreadListener,
               const PRESEntityFinalizationListener *entityFinalizationListener,
               const PRESParticipantProperty *property, const PRESParticipantListener *listener,
               uint32_t listenerMask, const PRESParticipantSecurityPlugins *securityPlugins,
               MOXOsapiThreadFactory *receiveThreadFactory,
               MOXOsapiThreadFactory *eventThreadFactory,
               MOXOsapiThreadFactory *dispatcherThreadFactory, REDAWorker *worker) {
    // The members the set-up and the pools read come first.
    me->property.securityPluginsLoaded = property->securityPluginsLoaded;
    std::memcpy(me->property.tables, property->tables, sizeof(property->tables));
    me->property.participantUserDataMax = property->participantUserDataMax;
    me->property.topicDataMax = property->topicDataMax;
    me->property.contentFilterPropertyMaxLength = property->contentFilterPropertyMaxLength;
    me->property.typeObjectMaxSerializedLength = property->typeObjectMaxSerializedLength;
    me->property.typeObjectMaxDeserializedLength = property->typeObjectMaxDeserializedLength;
    me->property.serializedTypeObjectDynamicAllocationThreshold =
        property->serializedTypeObjectDynamicAllocationThreshold;
    me->property.deserializedTypeObjectDynamicAllocationThreshold =
        property->deserializedTypeObjectDynamicAllocationThreshold;
    me->property.participantPropertyListMaxLength = property->participantPropertyListMaxLength;
    me->property.participantPropertyStringMaxLength = property->participantPropertyStringMaxLength;
    me->property.transportInfoListMaxLength = property->transportInfoListMaxLength;

    // Security set-up.
    if (!participantSetupSecurity(me, securityPlugins, &property->parameter.propertyQosPolicy,
                                  worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "security\n");
        return false;
    }
    if (!createPools(me)) {
        return false;
    }
    me->guid = *guid;
    me->entityParticipant = me;
    if (!PRESStatusCondition_initialize(&me->statusCondition, exclusiveArea, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "statusCondition");
        return false;
    }
    std::memset(&me->property.parameter.userDataQosPolicy, 0,
                sizeof(me->property.parameter.userDataQosPolicy));
    if (!PRESParticipant_storeImmutableProperty(me, property)) {
        return false;
    }
    PRESTransportInfoSeq &transportInfo = me->property.parameter.transportInfoSeq;
    if (me->property.transportInfoListMaxLength > 0 && transportInfo.buffer == nullptr &&
        !PRESParticipant_getBufferForSequenceTransportInfo(
            static_cast<uint32_t>(me->property.transportInfoListMaxLength), &transportInfo,
            me->transportInfoPool)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "Participant");
        return false;
    }
    me->remoteParticipantPurgeListener = PRESRemoteParticipantPurgeListener_new(me);
    if (me->remoteParticipantPurgeListener == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "remote participant purge listener");
        return false;
    }
    COMMENDActiveFacadeProperty facadeProperty = property->facadeProperty;
    if (!participantOverrideFacadeProperty(&facadeProperty,
                                           &property->parameter.propertyQosPolicy)) {
        return false;
    }
    me->listener = listener;
    me->listenerMask = listenerMask;
    me->clock = clock;
    me->exclusiveArea = exclusiveArea;
    me->topicSemaphoreExclusiveArea = topicSemaphoreExclusiveArea;
    if (entityFinalizationListener != nullptr) {
        me->entityFinalizationListener = *entityFinalizationListener;
    }
    me->livelinessPeriods[0] = MOX_NTP_TIME_INFINITE;
    me->livelinessPeriods[1] = MOX_NTP_TIME_INFINITE;
    me->lastLivelinessUpdate = MOX_NTP_TIME_ZERO;
    me->lastLivelinessUpdateWord = 0;
    me->workerFactory = workerFactory;
    me->database = database;
    REDADatabase *db = tableDatabase(me);
    if (db == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "db");
        return false;
    }
    me->recordExclusiveArea = recordExclusiveArea;
    if (me->property.maxPartitionCumulativeCharacters != 0 &&
        !PRESQosTable_createPartitionTableAndCursors(me, db, recordExclusiveArea, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "QoS tables");
        return false;
    }
    std::memset(&me->property.parameter.participantName, 0,
                sizeof(me->property.parameter.participantName));
    me->subjectNameWhitelist.mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->subjectNameWhitelist.mutex == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "Semaphore");
        return false;
    }
    if (PRESParticipant_storeMutableProperty(me, nullptr, property, worker) != PRES_RETURN_OK) {
        return false;
    }
    pavo::storeRelease(me->preShutdownNotified, 0);
    if (me->property.passiveFacade != 0) {
        me->facade =
            COMMENDPassiveFacade_new(workerFactory, db, exclusiveArea, clock, outerParticipant,
                                     &facadeProperty, configurator, worker);
    } else {
        me->facade = COMMENDActiveFacade_new(
            workerFactory, static_cast<MOXEventActiveDatabase *>(database), exclusiveArea, clock,
            outerParticipant, facadeThreadListener, &facadeProperty, configurator,
            receiveThreadFactory, eventThreadFactory, dispatcherThreadFactory, worker);
    }
    if (me->facade == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "facade");
        return false;
    }
    me->identityEventThreadFactory = eventThreadFactory;
    participantFillEventListeners(me);
    if (!createTables(me, worker)) {
        return false;
    }
    me->semaphorePerWorker = REDAWorkerFactory_createObjectPerWorker(
        workerFactory, "PRESParticipant_semaphore", PRESParticipant_createSemaphore, nullptr,
        PRESParticipant_destroySemaphore, nullptr);
    if (me->semaphorePerWorker == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    if (!PRESContentFilteredTopic_registerDefaultFilter(me, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return false;
    }
    me->livelinessMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->livelinessMutex == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "Semaphore");
        return false;
    }
    if (!createLocatorTable(me, worker)) {
        return false;
    }
    me->postEnabled = 0;
    me->livelinessChannel = nullptr;
    me->locatorPingChannel = nullptr;
    std::memset(me->trustedStateBuffers, 0, sizeof(me->trustedStateBuffers));
    // The epoch's increases come from the threads that write signed
    // samples: one mutex serializes them.
    me->sessionEpochMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (me->sessionEpochMutex == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "Semaphore");
        return false;
    }
    if (!participantInitializeSessionNonce(me)) {
        return false;
    }
    pavo::storeRelease(me->state, PRES_PARTICIPANT_STATE_CREATED);
    return true;
}

// Clean-up of a failed creation.
void destroyFailed(PRESParticipant *me, REDAWorker *worker) {
    if (me->exclusiveArea == nullptr) {
        pavo::storeRelease(me->state, PRES_PARTICIPANT_STATE_SHUT_DOWN);
    } else {
        int failReason = PRES_RETURN_OK;
        if (!PRESParticipant_preShutdown(me, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "notify participant core that we are about to shutdown");
        }
        if (!PRESParticipant_preShutdownWakeup(me, &failReason, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "wake up participant core for shutdown");
        }
        if (!PRESParticipant_shutdown(me, &failReason, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "shut down participant core");
        }
    }
    int failReason = PRES_RETURN_OK;
    (void)PRESParticipant_delete(me, &failReason, worker);
}

} // namespace

namespace pavo::pres::participant {

bool participantUserObjectLayout(int64_t recordSize, int32_t size, int32_t alignment,
                                 int64_t *total, int64_t *offset, int32_t *blockAlignment) {
    if (size < 0 || alignment < 0) {
        return false;
    }
    if (size == 0) {
        *total = recordSize;
        if (offset != nullptr) {
            *offset = 0;
        }
        *blockAlignment = 8;
        return recordSize <= kMaxTotal;
    }
    // A user object needs a power-of-two alignment.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        return false;
    }
    const int64_t start = (recordSize + alignment - 1) / alignment * alignment;
    *total = start + size;
    if (offset != nullptr) {
        *offset = start;
    }
    *blockAlignment = std::max(alignment, 8);
    return *total <= kMaxTotal;
}

bool participantIsAuthenticationEnabled(const PRESParticipant *participant) {
    return participant->property.securityPluginsLoaded != 0;
}

REDADatabase *participantTableDatabase(const PRESParticipant *participant) {
    return tableDatabase(participant);
}

} // namespace pavo::pres::participant

extern "C" {

const char *const PRES_PARTICIPANT_TABLE_NAME_STRING = "string";
const char *const PRES_PARTICIPANT_TABLE_NAME_TYPE_OBJECT = "typeObject";
const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TYPE = "localType";
const char *const PRES_PARTICIPANT_TABLE_NAME_LOCAL_TOPIC = "localTopic";
const char *const PRES_PARTICIPANT_TABLE_NAME_FLOW_CONTROLLER = "flowController";
const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDTOPIC = "contentFilteredTopic";
const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTERTYPE = "contentFilterType";
const char *const PRES_PARTICIPANT_TABLE_NAME_CONTENTFILTEREDGROUP = "contentFilteredGroup";
const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_TYPE = "topicType";
const char *const PRES_PARTICIPANT_TABLE_NAME_IGNORED_ENTITY = "ignoredEntity";
const char *const PRES_PARTICIPANT_TABLE_IGNORED_LOCATOR = "ignoredLocator";
const char *const PRES_PARTICIPANT_TABLE_NAME_TOPIC_SEMAPHORE = "topicSemaphore";
const char *const PRES_LOCATOR_REMOTE_PARTICIPANT_TABLE_NAME = "locatorRemoteParticipant";

struct PRESParticipant *PRESParticipant_new(
    const struct MIGRtpsGuid *guid, struct MOXNetioConfigurator *configurator,
    struct REDAWorkerFactory *workerFactory, void *database, struct MOXClock *clock,
    void *outerParticipant, struct REDAExclusiveArea *exclusiveArea,
    struct REDAExclusiveArea *topicSemaphoreExclusiveArea,
    struct REDAExclusiveArea *recordExclusiveArea,
    const struct COMMENDFacadeThreadListener *facadeThreadListener,
    const struct PRESEntityFinalizationListener *entityFinalizationListener,
    const struct PRESParticipantProperty *property, const struct PRESParticipantListener *listener,
    uint32_t listenerMask, const struct PRESParticipantSecurityPlugins *securityPlugins,
    struct MOXOsapiThreadFactory *receiveThreadFactory,
    struct MOXOsapiThreadFactory *eventThreadFactory,
    struct MOXOsapiThreadFactory *dispatcherThreadFactory, struct REDAWorker *worker) {
    const MIGRtpsGuid noGuid{};
    ActivityScope activity(worker, guid != nullptr ? *guid : noGuid, "CREATE %s", "PRES DP");
    PRESParticipantProperty defaultProperty;
    if (property == nullptr) {
        PRESParticipantProperty_getDefault(&defaultProperty);
        property = &defaultProperty;
    }
    int64_t total = 0;
    int64_t offset = 0;
    int32_t alignment = 0;
    if (guid == nullptr ||
        !participantUserObjectLayout(sizeof(PRESParticipant), property->participantUserObjectSize,
                                     property->participantUserObjectAlignment, &total, &offset,
                                     &alignment)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "participantTotalSize", -1);
        return nullptr;
    }
    PRESParticipant *me = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(&me, total, alignment)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(total));
        return nullptr;
    }
    if (property->participantUserObjectSize > 0) {
        me->userObject = reinterpret_cast<char *>(me) + offset;
    }
    if (!construct(me, guid, configurator, workerFactory, database, clock, outerParticipant,
                   exclusiveArea, topicSemaphoreExclusiveArea, recordExclusiveArea,
                   facadeThreadListener, entityFinalizationListener, property, listener,
                   listenerMask, securityPlugins, receiveThreadFactory, eventThreadFactory,
                   dispatcherThreadFactory, worker)) {
        destroyFailed(me, worker);
        return nullptr;
    }
    return me;
}

void *PRESParticipant_createSemaphore(void *, struct REDAWorker *) {
    return MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
}

void PRESParticipant_destroySemaphore(void *semaphore, void *, struct REDAWorker *) {
    MOXOsapiSemaphore_delete(static_cast<MOXOsapiSemaphore *>(semaphore));
}

} // extern "C"
