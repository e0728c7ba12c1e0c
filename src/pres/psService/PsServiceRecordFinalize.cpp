// Finalizers of the local writer, local reader, publisher and subscriber
// records: the layer above hears of an entity with a user object through its
// finalize listener, the second stage of a crypto handle's release and the
// writer's job-dispatcher thread go with the record, and the pooled buffers
// it holds go back to their pools.
#include "PsReaderWriterI.h"
#include "PsServiceI.h"
#include "PsWriterEnableI.h"
#include "commend/commend_facade.h"
#include "commend/commend_filterStatus.h"
#include "event/event_jobDispatcher.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_instanceStateRequest.h"
#include "pres/pres_participantUtility.h"

namespace pavo::pres::psService {

namespace {

using FinalizeSlot = PRESPsServiceCallbackListener PRESPsServiceEntityFinalizeListener::*;

void notifyFinalize(const PRESPsService *me, FinalizeSlot slot, void *userObject) {
    if (me->entityFinalizeListener == nullptr || userObject == nullptr) {
        return;
    }
    const PRESPsServiceCallbackListener &listener = me->entityFinalizeListener->*slot;
    if (listener.callback != nullptr) {
        listener.callback(listener.data, userObject);
    }
}

template <typename RO>
void returnRoBuffers(PRESPsService *me, const void *readOnlyArea, PRESPsServicePool dataTagPool) {
    if (readOnlyArea == nullptr) {
        return;
    }
    // The table hands the area as read-only; its buffers are the record's.
    auto *ro = static_cast<RO *>(const_cast<void *>(readOnlyArea));
    PRESParticipant_returnBufferFromSequenceDataTag(&ro->dataTags, me->pools[dataTagPool]);
}

// The buffers the read-write copies fill: the user data, the property list,
// the endpoint groups and the entity name from the service's pools, the
// storage file names from the heap.
// The endpoint groups and their role names share one buffer.
void returnEndpointGroups(PRESSequenceEndpointGroup *groups, REDAFastBufferPool *pool) {
    if (groups->buffer != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, groups->buffer);
    }
    *groups = PRESSequenceEndpointGroup{};
}

template <typename RW>
void returnRwBuffers(PRESPsService *me, RW *rw, PRESEntityNameQosPolicy *name,
                     PRESPsServicePool userDataPool, PRESPsServicePool propertyPool,
                     PRESPsServicePool namePool, PRESPsServicePool endpointGroupPool) {
    PRESParticipant_returnBufferFromSequenceOctet(&rw->userData, me->pools[userDataPool]);
    if (me->pools[propertyPool] != nullptr) {
        PRESParticipant_returnPropertyQosBuffer(me->pools[propertyPool], &rw->property);
    }
    returnEndpointGroups(&rw->availability.requiredMatchedEndpointGroups,
                         me->pools[endpointGroupPool]);
    returnName(&name->name, me->pools[namePool]);
    returnName(&name->roleName, me->pools[namePool]);
    PRESDurabilityQosPolicy_finalize(&rw->durability);
}

template <typename RW>
void returnGroupBuffers(PRESPsService *me, RW *rw, PRESEntityNameQosPolicy *name,
                        PRESPsServicePool groupDataPool, PRESPsServicePool namePool) {
    PRESParticipant_returnBufferFromSequenceOctet(&rw->groupData, me->pools[groupDataPool]);
    returnName(&name->name, me->pools[namePool]);
    returnName(&name->roleName, me->pools[namePool]);
}

// A handle the two-stage release left for the finalizer is unregistered
// (a refusal is logged, the handle cleared anyway).
void releaseCryptoHandle(PRESPsService *me, PRESLocalEndpoint &e, bool writer, REDAWorker *worker) {
    (void)pavo::pres::participant::releaseLocalEndpointCryptoHandle(
        me->parent.participant, &e.cryptoHandle, e.head.entity.guid, writer, true, worker);
}

void removeDispatcherThread(PRESPsService *me, PRESPsServiceWriterEnableState &e) {
    if (e.dispatcherThread == nullptr) {
        return;
    }
    if (me->facade == nullptr || me->facade->jobDispatcher == nullptr ||
        !MOXEventJobDispatcher_removeThread(me->facade->jobDispatcher, e.dispatcherThread)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "removeThread");
    }
    e.dispatcherThread = nullptr;
}

void *groupUserObject(void *group) {
    return group != nullptr ? static_cast<PRESGroupHead *>(group)->entity.userObject : nullptr;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsService_writerTableRecordFinalize(void *service, const void *, const void *readOnlyArea,
                                             void *readWriteArea, struct REDAWorker *worker) {
    auto *me = static_cast<PRESPsService *>(service);
    auto *rw = static_cast<PRESPsServiceWriterRW *>(readWriteArea);
    if (rw != nullptr) {
        notifyFinalize(me, &PRESPsServiceEntityFinalizeListener::onWriterFinalize,
                       rw->localEndpoint.head.entity.userObject);
        releaseCryptoHandle(me, rw->localEndpoint, true, worker);
    }
    returnRoBuffers<PRESPsServiceWriterRO>(me, readOnlyArea, PRES_PS_SERVICE_POOL_WRITER_DATA_TAG);
    if (rw != nullptr) {
        returnRwBuffers(me, rw, &rw->publicationName, PRES_PS_SERVICE_POOL_WRITER_USER_DATA,
                        PRES_PS_SERVICE_POOL_WRITER_PROPERTY,
                        PRES_PS_SERVICE_POOL_WRITER_PUBLICATION_NAME,
                        PRES_PS_SERVICE_POOL_WRITER_ENDPOINT_GROUP);
        PRESPsService_returnBufferFromSequenceLocatorFilterProperty(
            &rw->locatorFilterProperty,
            me->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_PROPERTY]);
        PRESPsService_returnBufferFromSequenceLocatorFilterPolicy(
            &rw->locatorFilterPolicy, me->pools[PRES_PS_SERVICE_POOL_WRITER_LOCATOR_FILTER_POLICY]);
        COMMENDFilterStatus_finalize(&rw->filterStatus);
        PRESPsService_deleteWriterFilterPlan(rw);
        PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(rw);
        PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(rw);
        PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(rw);
        finalizeWriterEnableState(rw, me);
        removeDispatcherThread(me, rw->enable);
    }
}

void PRESPsService_readerTableRecordFinalize(void *service, const void *, const void *readOnlyArea,
                                             void *readWriteArea, struct REDAWorker *worker) {
    auto *me = static_cast<PRESPsService *>(service);
    auto *rw = static_cast<PRESPsServiceReaderRW *>(readWriteArea);
    if (rw != nullptr) {
        notifyFinalize(me, &PRESPsServiceEntityFinalizeListener::onReaderFinalize,
                       rw->localEndpoint.head.entity.userObject);
        releaseCryptoHandle(me, rw->localEndpoint, false, worker);
    }
    returnRoBuffers<PRESPsServiceReaderRO>(me, readOnlyArea, PRES_PS_SERVICE_POOL_READER_DATA_TAG);
    if (rw != nullptr) {
        PRESInstanceStateRequestService_dropResponses(rw);
        if (rw->contentFilter.buffer != nullptr) {
            REDAFastBufferPool_returnBuffer(me->pools[PRES_PS_SERVICE_POOL_READER_FILTER_PROPERTY],
                                            rw->contentFilter.buffer);
            rw->contentFilter = PRESContentFilterProperty{};
        }
        if (rw->contentFilterPolicy != nullptr) {
            REDAFastBufferPool_returnBuffer(
                me->pools[PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY],
                rw->contentFilterPolicy);
            rw->contentFilterPolicy = nullptr;
        }
        returnRwBuffers(me, rw, &rw->subscriptionName, PRES_PS_SERVICE_POOL_READER_USER_DATA,
                        PRES_PS_SERVICE_POOL_READER_PROPERTY,
                        PRES_PS_SERVICE_POOL_READER_SUBSCRIPTION_NAME,
                        PRES_PS_SERVICE_POOL_READER_ENDPOINT_GROUP);
    }
}

void PRESPsService_writerGroupTableRecordFinalize(void *service, const void *, const void *,
                                                  void *readWriteArea, struct REDAWorker *) {
    auto *me = static_cast<PRESPsService *>(service);
    auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(readWriteArea);
    if (rw != nullptr) {
        notifyFinalize(me, &PRESPsServiceEntityFinalizeListener::onPublisherFinalize,
                       groupUserObject(rw->group));
        returnGroupBuffers(me, rw, &rw->publisherName, PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA,
                           PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME);
    }
}

void PRESPsService_readerGroupTableRecordFinalize(void *service, const void *, const void *,
                                                  void *readWriteArea, struct REDAWorker *) {
    auto *me = static_cast<PRESPsService *>(service);
    auto *rw = static_cast<PRESPsServiceReaderGroupRW *>(readWriteArea);
    if (rw != nullptr) {
        notifyFinalize(me, &PRESPsServiceEntityFinalizeListener::onSubscriberFinalize,
                       groupUserObject(rw->group));
        returnGroupBuffers(me, rw, &rw->subscriberName,
                           PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA,
                           PRES_PS_SERVICE_POOL_READER_GROUP_SUBSCRIBER_NAME);
    }
}

} // extern "C"
