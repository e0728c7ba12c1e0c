// The operation table slot by slot, the listener records handed to the
// communication services, the event listeners, and the slots that accept
// remote endpoint unregistration without touching a table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psServiceFixture.h"

#define PS_SLOT_NAMES(X)                                                                           \
    X(PRESPsService_createGroup)                                                                   \
    X(PRESPsService_destroyGroup)                                                                  \
    X(PRESPsService_hasGroup)                                                                      \
    X(PRESPsService_createLocalEndpoint)                                                           \
    X(PRESPsService_destroyLocalEndpoint)                                                          \
    X(PRESPsService_assertRemoteEndpoint)                                                          \
    X(PRESPsService_isRemoteEndpointMatched)                                                       \
    X(PRESPsService_updateRemoteEndpointsUnicastLocators)                                          \
    X(PRESPsService_updateRemoteEndpointsUnicastLocatorsWithCursor)                                \
    X(PRESPsService_removeRemoteEndpoint)                                                          \
    X(PRESPsService_removeRemoteEndpointsByTopic)                                                  \
    X(PRESPsService_removeMatchingRemoteEndpoints)                                                 \
    X(PRESPsService_removePendingForRemovalRemoteEndpoints)                                        \
    X(PRESPsService_unregisterRemoteEndpoint)                                                      \
    X(PRESPsService_unregisterMatchingRemoteEndpoints)                                             \
    X(PRESPsService_notifyOfTopicDataChange)                                                       \
    X(PRESPsService_setLocalEndpointConfigListener)                                                \
    X(PRESPsService_getLocalEndpointConfigListener)                                                \
    X(PRESPsService_setRemoteEndpointConfigListener)                                               \
    X(PRESPsService_getRemoteEndpointConfigListener)                                               \
    X(PRESPsService_getBuiltinChannelForwarder)                                                    \
    X(PRESPsService_notifyOfContentFilterPolicyChange)                                             \
    X(PRESPsService_lookupEntity)                                                                  \
    X(PRESPsService_dispatchBuiltinChannelSample)                                                  \
    X(PRESPsService_enableGroup)                                                                   \
    X(PRESPsService_enableLocalEndpoint)                                                           \
    X(PRESPsService_setServiceListener)                                                            \
    X(PRESPsService_getServiceListener)                                                            \
    X(PRESPsService_enable)                                                                        \
    X(PRESPsService_enableAllEntities)                                                             \
    X(PRESPsService_destroyAllEntities)                                                            \
    X(PRESPsService_delete)                                                                        \
    X(PRESPsService_shutdown)                                                                      \
    X(PRESPsService_retransformSamples)                                                            \
    X(PRESPsService_storeKeyRevisionCryptoTokens)                                                  \
    X(PRESPsService_setLocalEndpointProperty)                                                      \
    X(PRESPsService_getLocalEndpointProperty)                                                      \
    X(PRESPsService_setLocalEndpointListener)                                                      \
    X(PRESPsService_getLocalEndpointListener)                                                      \
    X(PRESPsService_setGroupProperty)                                                              \
    X(PRESPsService_getGroupProperty)                                                              \
    X(PRESPsService_setGroupListener)                                                              \
    X(PRESPsService_getGroupListener)                                                              \
    X(PRESPsService_lookupEndpointFromGroup)                                                       \
    X(PRESPsService_lookupEndpointByGuidFromGroup)                                                 \
    X(PRESPsService_destroyAllLocalEndpointsInGroup)                                               \
    X(PRESPsService_cleanup)                                                                       \
    X(PRESPsService_finalizeFilteredRemoteReader)                                                  \
    X(PRESPsService_finalizeFilteredTypeWriter)                                                    \
    X(PRESPsService_getLocalReaderIterator)                                                        \
    X(PRESPsService_getLocalWriterIterator)                                                        \
    X(PRESPsService_registerInstance)

extern "C" {
#define PS_DECLARE(name) void name(void);
PS_SLOT_NAMES(PS_DECLARE)
void PRESPsService_readerSampleListenerOnNewDataAnon(void);
void PRESPsService_readerSampleListenerOnNewData(void);
void PRESPsService_writerSampleListenerOnWriterInfoListRequest(void);
void PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(void);
void PRESPsService_onWriterDeadlineEvent(void);
void PRESPsService_onNotifyPsServiceListener(void);
void PRESPsService_onDeferredWriteEvent(void);
void PRESService_unblockWriter(void);
#undef PS_DECLARE
}

namespace {

using PsOperations = pstest::PsServiceFixture;

template <typename F> const void *address(F f) {
    return reinterpret_cast<const void *>(f);
}

TEST_F(PsOperations, EverySlotIsBoundInOrder) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    const struct {
        const char *name;
        const void *function;
    } slots[] = {
#define PS_ENTRY(name) {#name, address(name)},
        PS_SLOT_NAMES(PS_ENTRY)
#undef PS_ENTRY
    };
    static_assert(sizeof(slots) / sizeof(slots[0]) == PRES_SERVICE_SLOT_COUNT);
    for (int i = 0; i < PRES_SERVICE_SLOT_COUNT; ++i) {
        EXPECT_EQ(address(service_->parent.operations[i]), slots[i].function)
            << "slot " << i << " " << slots[i].name;
    }
    // The numbers the participant calls through.
    EXPECT_EQ(address(service_->parent.operations[PRES_SERVICE_SLOT_CLEANUP]),
              address(PRESPsService_cleanup));
    EXPECT_EQ(address(service_->parent.operations[PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES]),
              address(PRESPsService_enableAllEntities));
    EXPECT_EQ(address(service_->parent.operations[PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES]),
              address(PRESPsService_destroyAllEntities));
    EXPECT_EQ(address(service_->parent.operations[PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS]),
              address(PRESPsService_removeMatchingRemoteEndpoints));
}

TEST_F(PsOperations, ListenerRecordsAndEventListeners) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    const COMMENDReaderSampleListener &anon = service_->anonReaderSampleListener;
    EXPECT_EQ(address(anon.onNewData), address(PRESPsService_readerSampleListenerOnNewDataAnon));
    EXPECT_EQ(anon.onLostData, nullptr);
    EXPECT_EQ(anon.onCommitData, nullptr);
    EXPECT_EQ(anon.onGetFreeCount, nullptr);
    EXPECT_EQ(anon.onGetAppAck, nullptr);
    EXPECT_EQ(anon.onAppAckConf, nullptr);
    EXPECT_EQ(anon.onHbVirtual, nullptr);
    EXPECT_EQ(anon.data, service_);
    EXPECT_EQ(address(service_->readerSampleListener.onNewData),
              address(PRESPsService_readerSampleListenerOnNewData));
    EXPECT_EQ(address(service_->writerSampleListener.onWriterInfoListRequest),
              address(PRESPsService_writerSampleListenerOnWriterInfoListRequest));
    EXPECT_EQ(address(service_->writerStatusListener.onDeletedWriterLocatorPair),
              address(PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair));
    for (const void *data :
         {service_->readerSampleListener.data, service_->readerActivityListener.data,
          service_->writerSampleListener.data, service_->writerActivityListener.data,
          service_->writerStatusListener.data}) {
        EXPECT_EQ(data, service_);
    }
    EXPECT_EQ(address(service_->eventListeners[0].onEvent),
              address(PRESPsService_onWriterDeadlineEvent));
    EXPECT_EQ(address(
                  service_->eventListeners[PRES_PS_SERVICE_EVENT_NOTIFY_SERVICE_LISTENER].onEvent),
              address(PRESPsService_onNotifyPsServiceListener));
    EXPECT_EQ(address(service_->eventListeners[PRES_PS_SERVICE_EVENT_LISTENER_COUNT - 1].onEvent),
              address(PRESPsService_onDeferredWriteEvent));
    EXPECT_EQ(address(service_->unblockWriterListener.onEvent), address(PRESService_unblockWriter));
    for (const PRESPsServiceEventListener &listener : service_->eventListeners) {
        EXPECT_NE(listener.onEvent, nullptr);
        EXPECT_EQ(listener.data, service_);
    }
}

// Through the participant's call sites: accepted, and no table changes.
TEST_F(PsOperations, UnregistrationIsAcceptedAndChangesNothing) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    const int tables = tableCount();
    const MIGRtpsGuid remote{1, 2, 3, 0x102};
    int failReason = PRES_RETURN_ERROR;
    EXPECT_EQ(PRESParticipant_unregisterRemoteEndpoint(participant_, &failReason, &remote, worker_),
              1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(participant_, &remote,
                                                                           worker_),
              1);
    EXPECT_EQ(tableCount(), tables);
}

TEST_F(PsOperations, EndpointConfigListenersThroughTheParticipant) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    int local = 0;
    int remote = 0;
    EXPECT_EQ(PRESParticipant_setLocalEndpointConfigListener(participant_, &local, worker_), 1);
    EXPECT_EQ(PRESParticipant_setRemoteEndpointConfigListener(participant_, &remote, worker_), 1);
    EXPECT_EQ(PRESParticipant_getLocalEndpointConfigListener(participant_, worker_), &local);
    EXPECT_EQ(PRESParticipant_getRemoteEndpointConfigListener(participant_, worker_), &remote);
}

} // namespace
