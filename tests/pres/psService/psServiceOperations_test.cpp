// The operation table slot by slot, the listener records handed to the
// communication services, the event listeners, and the slots that accept
// remote endpoint unregistration without touching a table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psServiceFixture.h"

namespace pstest {
const void *const *slotAddresses();
const char *const *slotNames();
// 0 anonymous onNewData, 1 onNewData, 2 onWriterInfoListRequest,
// 3 onDeletedWriterLocatorPair, 4 writer deadline, 5 service listener
// notification, 6 deferred write, 7 unblock writer, 8 clean-up, 9 enable
// all, 10 destroy all, 11 remove matching remote endpoints.
const void *recordAddress(int which);
} // namespace pstest

namespace {

using PsOperations = pstest::PsServiceFixture;

template <typename F> const void *operationsAddress(F f) {
    return reinterpret_cast<const void *>(f);
}

TEST_F(PsOperations, EverySlotIsBoundInOrder) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    for (int i = 0; i < PRES_SERVICE_SLOT_COUNT; ++i) {
        EXPECT_EQ(operationsAddress(service_->parent.operations[i]), pstest::slotAddresses()[i])
            << "slot " << i << " " << pstest::slotNames()[i];
    }
    // The numbers the participant calls through.
    EXPECT_EQ(operationsAddress(service_->parent.operations[PRES_SERVICE_SLOT_CLEANUP]),
              pstest::recordAddress(8));
    EXPECT_EQ(operationsAddress(service_->parent.operations[PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES]),
              pstest::recordAddress(9));
    EXPECT_EQ(
        operationsAddress(service_->parent.operations[PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES]),
        pstest::recordAddress(10));
    EXPECT_EQ(operationsAddress(
                  service_->parent.operations[PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS]),
              pstest::recordAddress(11));
}

TEST_F(PsOperations, ListenerRecordsAndEventListeners) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    const COMMENDReaderSampleListener &anon = service_->anonReaderSampleListener;
    EXPECT_EQ(operationsAddress(anon.onNewData), pstest::recordAddress(0));
    EXPECT_EQ(anon.onLostData, nullptr);
    EXPECT_EQ(anon.onCommitData, nullptr);
    EXPECT_EQ(anon.onGetFreeCount, nullptr);
    EXPECT_EQ(anon.onGetAppAck, nullptr);
    EXPECT_EQ(anon.onAppAckConf, nullptr);
    EXPECT_EQ(anon.onHbVirtual, nullptr);
    EXPECT_EQ(anon.data, service_);
    EXPECT_EQ(operationsAddress(service_->readerSampleListener.onNewData),
              pstest::recordAddress(1));
    EXPECT_EQ(operationsAddress(service_->writerSampleListener.onWriterInfoListRequest),
              pstest::recordAddress(2));
    EXPECT_EQ(operationsAddress(service_->writerStatusListener.onDeletedWriterLocatorPair),
              pstest::recordAddress(3));
    for (const void *data :
         {service_->readerSampleListener.data, service_->readerActivityListener.data,
          service_->writerSampleListener.data, service_->writerActivityListener.data,
          service_->writerStatusListener.data}) {
        EXPECT_EQ(data, service_);
    }
    EXPECT_EQ(operationsAddress(service_->eventListeners[0].onEvent), pstest::recordAddress(4));
    EXPECT_EQ(operationsAddress(
                  service_->eventListeners[PRES_PS_SERVICE_EVENT_NOTIFY_SERVICE_LISTENER].onEvent),
              pstest::recordAddress(5));
    EXPECT_EQ(operationsAddress(
                  service_->eventListeners[PRES_PS_SERVICE_EVENT_LISTENER_COUNT - 1].onEvent),
              pstest::recordAddress(6));
    EXPECT_EQ(operationsAddress(service_->unblockWriterListener.onEvent), pstest::recordAddress(7));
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
