// What a remote writer's or reader's record holds: the read-only area built
// once from the first announcement, the read-write area refreshed on every
// assertion, and the record finalizers that give their buffers back. Every
// string and count copied from the announcement is bounded by the buffer
// that receives it.
#include <cstring>

#include "PsServiceRemoteEndpointContents.h"
#include "netio/netio_configurator.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qosTable.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {

namespace {

// The durability policy without the local storage file names, which never
// come from a peer.
bool copyDurability(PRESDurabilityQosPolicy *destination, const PRESDurabilityQosPolicy &source) {
    PRESDurabilityQosPolicy announced = source;
    announced.storageSettings.fileName = nullptr;
    announced.storageSettings.traceFileName = nullptr;
    if (!PRESDurabilityQosPolicy_copy(destination, &announced, 0, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "_durabilityQosPolicy.\n");
        return false;
    }
    return true;
}

// One name of the entity name policy into a buffer of the pool; at most
// the buffer's 256 octets with the terminating zero.
bool copyName(char **destination, const char *source, REDAFastBufferPool *pool, const char *table) {
    if (source == nullptr) {
        return true;
    }
    auto *buffer = pool != nullptr
                       ? static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1))
                       : nullptr;
    if (buffer == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    buffer[0] = '\0';
    const size_t size = static_cast<size_t>(REDAFastBufferPool_getBufferSize(pool));
    const size_t length = strnlen(source, size - 1);
    std::memcpy(buffer, source, length);
    buffer[length] = '\0';
    *destination = buffer;
    return true;
}

bool copyEntityName(PRESEntityNameQosPolicy *destination, const PRESEntityNameQosPolicy &source,
                    REDAFastBufferPool *pool, const char *table) {
    return copyName(&destination->name, source.name, pool, table) &&
           copyName(&destination->roleName, source.roleName, pool, table);
}

bool copyRepresentation(PRESDataRepresentationQosPolicy *destination,
                        const PRESDataRepresentationQosPolicy &source, const char *table) {
    if (source.length == 0 && source.compressionIds == 0) {
        return true;
    }
    if (!PRESDataRepresentationQosPolicy_copy(destination, &source)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, table);
        return false;
    }
    return true;
}

// Copies as many entries as fit; warns when not all did.
void warnTruncated(const char *what, bool writer, const char *topic) {
    PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_NOT_ENOUGH_RESOURCES_sss, what,
                 writer ? "DataWriter" : "DataReader", topic != nullptr ? topic : "");
}

bool copyDataTags(PRESPsService *me, PRESDataTagQosPolicy *destination,
                  const PRESDataTagQosPolicy &source, bool writer, const char *topic) {
    if (source.properties.length == 0) {
        return true;
    }
    const PRESPsServiceResourceProperty &r = me->resources;
    REDAFastBufferPool *pool = me->pools[writer ? PRES_PS_SERVICE_POOL_REMOTE_WRITER_DATA_TAG
                                                : PRES_PS_SERVICE_POOL_REMOTE_READER_DATA_TAG];
    if (pool == nullptr ||
        !PRESParticipant_getBufferForSequenceDataTag(
            writer ? r.writerDataTagMaxCount : r.readerDataTagMaxCount,
            writer ? r.writerDataTagMaxLength : r.readerDataTagMaxLength, destination, pool)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "data tags");
        return false;
    }
    if (!PRESPropertyQosPolicy_copyAtMostMaximum(
            reinterpret_cast<PRESPropertyQosPolicy *>(destination),
            reinterpret_cast<const PRESPropertyQosPolicy *>(&source)) ||
        destination->properties.length < source.properties.length) {
        warnTruncated("data tags", writer, topic);
    }
    return true;
}

// The product version stored: the announced one unless it is zero or
// invalid, then the endpoint participant's.
PRESProductVersion productVersionOf(const PRESProductVersion &announced,
                                    const PRESProductVersion &participant) {
    const auto *v = reinterpret_cast<const MIGRtpsProductVersion *>(&announced);
    if (MIGRtpsProductVersion_isZero(v) || MIGRtpsProductVersion_isInvalid(v)) {
        return participant;
    }
    return announced;
}

// A pooled octet sequence follows the announcement: filled when it has
// octets, given back when it has none.
bool refreshOctets(PRESSequenceOctet *field, const PRESSequenceOctet &announced,
                   REDAFastBufferPool *pool, const char *table) {
    if (announced.length != 0) {
        if (field->buffer == nullptr &&
            (pool == nullptr || !PRESParticipant_getBufferForSequenceOctet(field, pool))) {
            PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
            return false;
        }
        if (!PRESSequenceOctet_copy(field, &announced)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, table);
            return false;
        }
        return true;
    }
    if (field->buffer != nullptr) {
        if (pool == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s, table);
            return false;
        }
        PRESParticipant_returnBufferFromSequenceOctet(field, pool);
    }
    return true;
}

bool refreshProperty(PRESPsService *me, PRESPropertyQosPolicy *field,
                     const PRESPropertyQosPolicy &announced, bool writer, const char *topic) {
    const PRESPsServiceResourceProperty &r = me->resources;
    REDAFastBufferPool *pool = me->pools[writer ? PRES_PS_SERVICE_POOL_REMOTE_WRITER_PROPERTY
                                                : PRES_PS_SERVICE_POOL_REMOTE_READER_PROPERTY];
    if (announced.properties.length == 0) {
        if (field->properties.properties != nullptr &&
            (pool == nullptr || !PRESParticipant_returnPropertyQosBuffer(pool, field))) {
            PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s, "property");
            return false;
        }
        return true;
    }
    if (field->properties.properties == nullptr &&
        (pool == nullptr ||
         !PRESParticipant_getBufferForSequenceProperty(
             writer ? r.writerPropertyMaxCount : r.readerPropertyMaxCount,
             writer ? r.writerPropertyMaxLength : r.readerPropertyMaxLength, field, pool))) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "property");
        return false;
    }
    if (!PRESPropertyQosPolicy_copyAtMostMaximum(field, &announced) ||
        field->properties.length < announced.properties.length) {
        warnTruncated("properties", writer, topic);
    }
    return true;
}

bool refreshPartition(PRESPsService *me, REDAWeakReference *partition,
                      const PRESPartitionQosPolicy &announced, REDAWorker *worker) {
    if (!PRESQosTable_copyPartitionFromProperty(
            participantOf(me), partition, reinterpret_cast<const PRESSequenceString *>(&announced),
            worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "partition");
        return false;
    }
    return true;
}

// The derived unicast locators: shared-memory ones of a participant that
// cannot reach this one's shared memory are marked unreachable.
void markUnreachableShmem(PRESPsService *me, PRESLocatorDerivableQosPolicy *locators,
                          bool shmemIncompatible) {
    if (!shmemIncompatible) {
        return;
    }
    const MOXNetioConfigurator *configurator =
        me->facade != nullptr ? me->facade->configurator : nullptr;
    if (configurator == nullptr) {
        return;
    }
    const int32_t shmem = MOXNetioConfigurator_getShmemTransportClassId(configurator);
    const int32_t count = locators->policy.count < 0 ? 0
                          : locators->policy.count > PRES_LOCATOR_LIST_MAX_COUNT
                              ? PRES_LOCATOR_LIST_MAX_COUNT
                              : locators->policy.count;
    for (int32_t i = 0; i < count; ++i) {
        if (locators->policy.locators[i].kind == shmem) {
            locators->policy.locators[i].lossProbability = 1.0f;
        }
    }
}

bool refreshWriterLocatorFilter(PRESPsService *me, PRESPsServiceRemoteWriterRW *rw,
                                const PRESPsPublicationParameter &p) {
    REDAFastBufferPool *pool = me->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY];
    if (p.locatorFilterQosProperty.length == 0) {
        if (rw->locatorFilter.filters != nullptr) {
            if (pool == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s,
                                  remoteWriterTable());
                return false;
            }
            PRESPsService_returnBufferFromSequenceLocatorFilterProperty(&rw->locatorFilter, pool);
        }
        return true;
    }
    if (rw->locatorFilter.filters != nullptr) {
        return true; // the first locator filter stays
    }
    if (pool == nullptr || !PRESPsService_getBufferForSequenceLocatorFilterProperty(
                               &rw->locatorFilter, pool, me->resources.locatorFilterMaxCount)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, remoteWriterTable());
        return false;
    }
    if (!PRESLocatorFilterQosProperty_copy(&rw->locatorFilter, &p.locatorFilterQosProperty,
                                           &p.dataRepresentationQosPolicy)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, remoteWriterTable());
        return false;
    }
    return true;
}

// The session arrays at creation: inline for one session, else two heap
// arrays of the record's count.
bool createSessions(PRESPsServiceRemoteWriterRW *rw, int32_t count) {
    rw->sessionCount = count;
    if (count <= 1) {
        std::memset(rw->inlineSessionSns, 0, sizeof(rw->inlineSessionSns));
        rw->sessionSns = &rw->inlineSessionSns[0];
        rw->sessionSnsSnapshot = &rw->inlineSessionSns[1];
        return true;
    }
    REDASequenceNumber *sns = nullptr;
    REDASequenceNumber *snapshot = nullptr;
    MOXOsapiHeap_allocateArray(&sns, count, struct REDASequenceNumber);
    MOXOsapiHeap_allocateArray(&snapshot, count, struct REDASequenceNumber);
    if (sns == nullptr || snapshot == nullptr) {
        if (sns != nullptr) {
            MOXOsapiHeap_freeArray(sns);
        }
        if (snapshot != nullptr) {
            MOXOsapiHeap_freeArray(snapshot);
        }
        PRESLog_exception(kSubmodule, &MOX_LOG_EXCEED_HEAP_FAILURE_uu, 0u,
                          static_cast<unsigned>(sizeof(REDASequenceNumber)));
        rw->sessionCount = 0;
        return false;
    }
    rw->sessionSns = sns;
    rw->sessionSnsSnapshot = snapshot;
    return true;
}

void refreshSessions(PRESPsServiceRemoteWriterRW *rw, const PRESPsRemoteWriterData &data) {
    if (rw->sessionSns == nullptr || rw->sessionSnsSnapshot == nullptr) {
        return;
    }
    // The record's count bounds every walk; the announced array has the
    // announced count.
    const int32_t announced = data.sessionCount < 1 ? 1 : data.sessionCount;
    for (int32_t i = 0; i < rw->sessionCount; ++i) {
        if (data.sessionSns != nullptr && i < announced &&
            pavo::reda::snLess(rw->sessionSns[i], data.sessionSns[i])) {
            rw->sessionSns[i] = data.sessionSns[i];
        }
        rw->sessionSnsSnapshot[i] = rw->sessionSns[i];
    }
}

void countGroupUse(int32_t *useCount, uint32_t objectId, bool parentAlreadyKnown, bool writer) {
    if (!isGroupEndpoint(objectId) || parentAlreadyKnown) {
        return;
    }
    ++*useCount;
    PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_REMOTE_GROUP_USE_COUNT_sd,
                  writer ? "writer" : "reader", *useCount);
}

bool refreshContentFilter(PRESPsService *me, PRESPsServiceRemoteReaderRW *rw,
                          const PRESPsSubscriptionParameter &p) {
    PRESContentFilterProperty &field = rw->contentFilter;
    const PRESContentFilterProperty &announced = p.contentFilterProperty;
    if (announced.length == 0) {
        if (field.buffer != nullptr) {
            // The names stay; the filter itself is gone.
            const auto len = [](const char *s) -> uint32_t {
                return s != nullptr ? static_cast<uint32_t>(std::strlen(s)) : 0u;
            };
            field.length = len(field.contentFilterName) + len(field.relatedTopicName) +
                           len(field.filterName) + 3;
            field.filterExpression = nullptr;
            field.parameters = nullptr;
            field.parameterCount = 0;
        }
        return true;
    }
    REDAFastBufferPool *pool = me->pools[PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY];
    if (field.buffer == nullptr) {
        field.buffer = pool != nullptr
                           ? static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1))
                           : nullptr;
        if (field.buffer == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s,
                              "content filtered property data");
            return false;
        }
        field.maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
        field.length = 0;
    }
    if (field.maximum < announced.length ||
        !PRESParticipant_copyContentFilterProperty(&field, &announced)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CONTENT_FILTER_TOO_LONG_sssdd,
                          p.topic != nullptr ? p.topic : "",
                          p.typeName != nullptr ? p.typeName : "", "content filter name",
                          static_cast<int>(announced.length), static_cast<int>(field.maximum));
        return false;
    }
    return true;
}

} // namespace

// ---- read-only areas ----

bool buildWriterReadOnly(PRESPsService *me, PRESPsServiceRemoteWriterRO *ro,
                         const PRESPsRemoteWriterData &data, const PRESProductVersion &fallback,
                         const EndpointSecurityWords &security) {
    const PRESPsPublicationParameter &p = data.parameter;
    ro->reliability = p.reliabilityQosPolicy;
    ro->sendQueueSize = p.sendQueueSize;
    ro->maxSampleSerializedSize = p.maxSampleSerializedSize;
    ro->liveliness = p.livelinessQosPolicy;
    if (!copyDurability(&ro->durability, p.durabilityQosPolicy)) {
        return false;
    }
    ro->durabilityService = p.durabilityServiceQosPolicy;
    ro->ownership = p.ownershipQosPolicy;
    ro->presentation = p.presentationQosPolicy;
    ro->destinationOrder = p.destinationOrderQosPolicy;
    ro->groupObjectId = static_cast<int32_t>(p.groupOid);
    ro->service = p.serviceQosPolicy;
    ro->virtualGuid = p.virtualGuid;
    ro->groupVirtualGuid = p.groupVirtualGuid;
    ro->protocolVersion = p.protocolVersion;
    ro->vendorId = p.vendorId;
    ro->productVersion = productVersionOf(p.productVersion, fallback);
    ro->topicQueryPublication = p.topicQueryPublicationProperty;
    ro->securityAttributes[0] = security.words[0];
    ro->securityAttributes[1] = security.words[1];
    ro->securityAlgorithms = security.algorithms;
    if (!copyEntityName(&ro->publicationName, p.publicationName,
                        me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_PUBLICATION_NAME],
                        remoteWriterTable())) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyPublicationName");
        return false;
    }
    return copyRepresentation(&ro->dataRepresentation, p.dataRepresentationQosPolicy,
                              remoteWriterTable()) &&
           copyDataTags(me, &ro->dataTags, p.dataTagQosPolicy, true, p.topic);
}

bool buildReaderReadOnly(PRESPsService *me, PRESPsServiceRemoteReaderRO *ro,
                         const PRESPsRemoteReaderData &data, const PRESProductVersion &fallback,
                         const EndpointSecurityWords &security) {
    const PRESPsSubscriptionParameter &p = data.parameter;
    ro->reliability = p.reliabilityQosPolicy;
    ro->expectsInlineQos = p.expectsInlineQos;
    ro->recvQueueSize = p.recvQueueSize;
    ro->liveliness = p.livelinessQosPolicy;
    if (!copyDurability(&ro->durability, p.durabilityQosPolicy)) {
        return false;
    }
    ro->ownership = p.ownershipQosPolicy;
    ro->presentation = p.presentationQosPolicy;
    ro->destinationOrder = p.destinationOrderQosPolicy;
    ro->groupObjectId = static_cast<int32_t>(p.groupOid);
    ro->service = p.serviceQosPolicy;
    ro->virtualGuid = p.virtualGuid;
    ro->protocolVersion = p.protocolVersion;
    ro->vendorId = p.vendorId;
    ro->productVersion = productVersionOf(p.productVersion, fallback);
    ro->securityAttributes[0] = security.words[0];
    ro->securityAttributes[1] = security.words[1];
    ro->securityAlgorithms = security.algorithms;
    ro->typeConsistency = p.typeConsistency;
    if (!copyEntityName(&ro->subscriptionName, p.subscriptionName,
                        me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_SUBSCRIPTION_NAME],
                        remoteReaderTable())) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copySubscriptionName");
        return false;
    }
    return copyRepresentation(&ro->dataRepresentation, p.dataRepresentationQosPolicy,
                              remoteReaderTable()) &&
           copyDataTags(me, &ro->dataTags, p.dataTagQosPolicy, false, p.topic);
}

// ---- read-write areas ----

bool writeWriterReadWrite(PRESPsService *me, PRESPsServiceRemoteWriterRW *rw,
                          const RemoteEndpointWrite &w, const PRESPsRemoteWriterData &data,
                          REDAWorker *worker) {
    const PRESPsPublicationParameter &p = data.parameter;
    PRESLocatorDerivableQosPolicy unicast = *w.unicast;
    markUnreachableShmem(me, &unicast, w.shmemIncompatible);
    PRESLocatorDerivableQosPolicy_copy(&rw->unicastLocators, &unicast);
    rw->previousOwnershipStrength = rw->ownershipStrength;
    rw->ownershipStrength = p.strength;
    rw->persistence = p.persistence;
    rw->deadline = p.deadlineQosPolicy;
    rw->latencyBudget = p.latencyBudgetQosPolicy;
    rw->unknownRequiredParameter = p.mustUnderstandViolation;
    rw->disablePositiveAcks = p.disablePositiveAcks;
    if (w.created) {
        if (!createSessions(rw, w.sessionCount)) {
            return false;
        }
        rw->typeObject = w.typeObject;
        rw->partition = REDAWeakReference{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
        rw->lastLivelinessAssertion = serviceNow(me);
        if (pavo::pres::isUser(w.objectId)) {
            ++me->userEntityCounts[kRemoteWriterCount];
        }
    } else if (w.sessionCount != rw->sessionCount && rw->sessionCountChangeLogged == 0) {
        rw->sessionCountChangeLogged = 1;
        PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_SESSION_COUNT_KEPT_dd, w.sessionCount,
                     rw->sessionCount);
    }
    refreshSessions(rw, data);
    rw->lifespanChanged = (p.lifespanQosPolicy.sec != rw->lifespan.sec ||
                           p.lifespanQosPolicy.frac != rw->lifespan.frac)
                              ? 1
                              : 0;
    rw->lifespan = p.lifespanQosPolicy;
    if (!refreshOctets(&rw->userData, p.userDataQosPolicy,
                       me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_USER_DATA],
                       remoteWriterTable()) ||
        !refreshOctets(&rw->groupData, p.groupDataQosPolicy,
                       me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_GROUP_DATA],
                       remoteWriterTable()) ||
        !refreshOctets(&rw->topicData, p.topicDataQosPolicy,
                       me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_TOPIC_DATA],
                       remoteWriterTable()) ||
        !refreshProperty(me, &rw->property, p.propertyQosPolicy, true, p.topic) ||
        !refreshPartition(me, &rw->partition, p.partitionQosPolicy, worker) ||
        !refreshWriterLocatorFilter(me, rw, p)) {
        return false;
    }
    rw->asserted = 1;
    countGroupUse(&rw->groupUseCount, w.objectId, w.parentAlreadyKnown, true);
    return true;
}

bool writeReaderReadWrite(PRESPsService *me, PRESPsServiceRemoteReaderRW *rw,
                          const RemoteEndpointWrite &w, const PRESPsRemoteReaderData &data,
                          REDAWorker *worker) {
    const PRESPsSubscriptionParameter &p = data.parameter;
    PRESLocatorDerivableQosPolicy unicast = *w.unicast;
    markUnreachableShmem(me, &unicast, w.shmemIncompatible);
    PRESLocatorDerivableQosPolicy_copy(&rw->unicastLocators, &unicast);
    PRESLocatorDerivableQosPolicy_copy(&rw->multicastLocators, w.multicast);
    rw->minimumSeparation = p.minimumSeparation;
    rw->deadline = p.deadlineQosPolicy;
    rw->latencyBudget = p.latencyBudgetQosPolicy;
    rw->disablePositiveAcks = p.disablePositiveAcks;
    rw->expectsVirtualHeartbeat = p.expectsVirtualHB;
    if (w.created) {
        rw->partition = REDAWeakReference{nullptr, REDA_WEAK_REFERENCE_INDEX_INVALID, 0};
        rw->typeObject = w.typeObject;
        rw->announcedWord64 = 0;
        if (pavo::pres::isUser(w.objectId)) {
            ++me->userEntityCounts[kRemoteReaderCount];
        }
    }
    if (!refreshOctets(&rw->userData, p.userDataQosPolicy,
                       me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_USER_DATA],
                       remoteReaderTable()) ||
        !refreshOctets(&rw->groupData, p.groupDataQosPolicy,
                       me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_GROUP_DATA],
                       remoteReaderTable()) ||
        !refreshOctets(&rw->topicData, p.topicDataQosPolicy,
                       me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_TOPIC_DATA],
                       remoteReaderTable()) ||
        !refreshProperty(me, &rw->property, p.propertyQosPolicy, false, p.topic) ||
        !refreshPartition(me, &rw->partition, p.partitionQosPolicy, worker) ||
        !refreshContentFilter(me, rw, p)) {
        return false;
    }
    if (data.announcedWord64 != 0) {
        rw->announcedWord64 = data.announcedWord64;
    }
    if (rw->asserted != 1) {
        filterSetChanged(me);
    }
    rw->asserted = 1;
    rw->reasserted = w.created ? 0 : 1;
    countGroupUse(&rw->groupUseCount, w.objectId, w.parentAlreadyKnown, false);
    return true;
}

void returnWriterReadWriteBuffers(PRESPsService *me, PRESPsServiceRemoteWriterRW *rw) {
    PRESParticipant_returnBufferFromSequenceOctet(
        &rw->userData, me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_USER_DATA]);
    PRESParticipant_returnBufferFromSequenceOctet(
        &rw->groupData, me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_GROUP_DATA]);
    PRESParticipant_returnBufferFromSequenceOctet(
        &rw->topicData, me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_TOPIC_DATA]);
    if (rw->property.properties.properties != nullptr &&
        me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_PROPERTY] != nullptr) {
        PRESParticipant_returnPropertyQosBuffer(
            me->pools[PRES_PS_SERVICE_POOL_REMOTE_WRITER_PROPERTY], &rw->property);
    }
    if (rw->locatorFilter.filters != nullptr) {
        PRESPsService_returnBufferFromSequenceLocatorFilterProperty(
            &rw->locatorFilter, me->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY]);
    }
    if (rw->sessionSns != nullptr && rw->sessionSns != &rw->inlineSessionSns[0]) {
        MOXOsapiHeap_freeArray(rw->sessionSns);
        if (rw->sessionSnsSnapshot != nullptr) {
            MOXOsapiHeap_freeArray(rw->sessionSnsSnapshot);
        }
    }
    rw->sessionSns = nullptr;
    rw->sessionSnsSnapshot = nullptr;
}

void returnReaderReadWriteBuffers(PRESPsService *me, PRESPsServiceRemoteReaderRW *rw) {
    PRESParticipant_returnBufferFromSequenceOctet(
        &rw->userData, me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_USER_DATA]);
    PRESParticipant_returnBufferFromSequenceOctet(
        &rw->groupData, me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_GROUP_DATA]);
    PRESParticipant_returnBufferFromSequenceOctet(
        &rw->topicData, me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_TOPIC_DATA]);
    if (rw->property.properties.properties != nullptr &&
        me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_PROPERTY] != nullptr) {
        PRESParticipant_returnPropertyQosBuffer(
            me->pools[PRES_PS_SERVICE_POOL_REMOTE_READER_PROPERTY], &rw->property);
    }
    REDAFastBufferPool *filterPool = me->pools[PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY];
    if (rw->contentFilter.buffer != nullptr && filterPool != nullptr) {
        REDAFastBufferPool_returnBuffer(filterPool, rw->contentFilter.buffer);
    }
    rw->contentFilter = PRESContentFilterProperty{};
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsService_remoteWriterTableRecordFinalize(void *service, const void *,
                                                   const void *readOnlyArea, void *readWriteArea,
                                                   struct REDAWorker *) {
    auto *me = static_cast<PRESPsService *>(service);
    if (me == nullptr) {
        return;
    }
    if (readOnlyArea != nullptr) {
        // The table hands the area as read-only; its buffers are the record's.
        PRESPsServiceRemoteWriterRO_returnBuffers(
            static_cast<PRESPsServiceRemoteWriterRO *>(const_cast<void *>(readOnlyArea)), me);
    }
    if (readWriteArea != nullptr) {
        returnWriterReadWriteBuffers(me, static_cast<PRESPsServiceRemoteWriterRW *>(readWriteArea));
    }
}

void PRESPsService_remoteReaderTableRecordFinalize(void *service, const void *,
                                                   const void *readOnlyArea, void *readWriteArea,
                                                   struct REDAWorker *) {
    auto *me = static_cast<PRESPsService *>(service);
    if (me == nullptr) {
        return;
    }
    if (readOnlyArea != nullptr) {
        PRESPsServiceRemoteReaderRO_returnBuffers(
            static_cast<PRESPsServiceRemoteReaderRO *>(const_cast<void *>(readOnlyArea)), me);
    }
    if (readWriteArea != nullptr) {
        returnReaderReadWriteBuffers(me, static_cast<PRESPsServiceRemoteReaderRW *>(readWriteArea));
    }
}

} // extern "C"
