// Layouts of the writer history plugin interface: the driver and both plugins
// index the plugin record and the callback record by position.
#include <gtest/gtest.h>

#include <cstddef>

#include "commend/commend_localEndpoint.h"
#include "writer_history/writer_history_plugin.h"
#include "writer_history/writer_history_sessionManager.h"

#define WH_SLOT_AT(k, field) static_assert(offsetof(PAVO_WriterHistory_Plugin, field) == 8 * (k))
static_assert(offsetof(PAVO_WriterHistory_Plugin, classId) == 0);
WH_SLOT_AT(1, createHistory);
WH_SLOT_AT(2, destroyHistory);
WH_SLOT_AT(3, preDestroyHistory);
WH_SLOT_AT(4, addSample);
WH_SLOT_AT(5, addBatchSampleGroup);
WH_SLOT_AT(6, addHistoricalSample);
WH_SLOT_AT(7, returnSampleLoan);
WH_SLOT_AT(8, findSample);
WH_SLOT_AT(9, getFirstAvailableSn);
WH_SLOT_AT(10, getLastAvailableSn);
WH_SLOT_AT(11, getLastVirtualSnReplacingSample);
WH_SLOT_AT(12, getFirstNonReclaimableSn);
WH_SLOT_AT(13, checkSampleKeepDuration);
WH_SLOT_AT(14, changeFirstNonReclaimableSn);
WH_SLOT_AT(15, makeSampleReclaimable);
WH_SLOT_AT(16, getNonReclaimableSamplesCount);
WH_SLOT_AT(17, getAppAckNonReclaimableSamplesCount);
WH_SLOT_AT(18, setLifespan);
WH_SLOT_AT(19, pruneExpiredSamples);
WH_SLOT_AT(20, beginCoherentChanges);
WH_SLOT_AT(21, beginSampleIteration);
WH_SLOT_AT(22, nextSample);
WH_SLOT_AT(23, endSampleIteration);
WH_SLOT_AT(24, registerInstance);
WH_SLOT_AT(25, findInstance);
WH_SLOT_AT(26, returnInstanceLoan);
WH_SLOT_AT(27, setDeadline);
WH_SLOT_AT(28, setSampleKeepDuration);
WH_SLOT_AT(29, scaleSampleKeepDuration);
WH_SLOT_AT(30, checkDeadline);
WH_SLOT_AT(31, beginInstanceIteration);
WH_SLOT_AT(32, beginInstanceIterationBySn);
WH_SLOT_AT(33, nextInstance);
WH_SLOT_AT(34, nextInstanceBySn);
WH_SLOT_AT(35, endInstanceIteration);
WH_SLOT_AT(36, endInstanceIterationBySn);
WH_SLOT_AT(37, flushBatch);
WH_SLOT_AT(38, initialize);
WH_SLOT_AT(39, destroy);
WH_SLOT_AT(40, getStatistics);
WH_SLOT_AT(41, setStatistics);
WH_SLOT_AT(42, getBatchInProgress);
WH_SLOT_AT(43, getNextSn);
WH_SLOT_AT(44, getLastAvailableVirtualSn);
WH_SLOT_AT(45, setSampleKeepDurationMode);
WH_SLOT_AT(46, getSerializationBufferWithParams);
WH_SLOT_AT(47, returnSerializationBufferWithParams);
WH_SLOT_AT(48, purgeInstance);
WH_SLOT_AT(49, assertRemoteReader);
WH_SLOT_AT(50, removeRemoteReader);
WH_SLOT_AT(51, assertAppAck);
WH_SLOT_AT(52, setDurableSubscriptions);
WH_SLOT_AT(53, getDurableSubscriptionInfo);
WH_SLOT_AT(54, setDurableSubscriptionInfo);
WH_SLOT_AT(55, getWriterInfo);
WH_SLOT_AT(56, setAutopurgeInstanceOnUnregisterDelay);
WH_SLOT_AT(57, setAutopurgeInstanceOnDisposeDelay);
WH_SLOT_AT(58, isSampleAppAck);
WH_SLOT_AT(59, getSessionSampleCount);
WH_SLOT_AT(60, getCryptoTokens);
WH_SLOT_AT(61, returnCryptoTokens);
WH_SLOT_AT(62, isSampleWithinDurabilityWriterDepth);
WH_SLOT_AT(63, retransformInstance);
WH_SLOT_AT(64, retransformInstanceFromDurableWriterHistory);
WH_SLOT_AT(65, retransformSample);
WH_SLOT_AT(66, retransformSampleFromDurableWriterHistory);
WH_SLOT_AT(67, storeKeyRevisionInterceptorState);
WH_SLOT_AT(68, createInstanceStateResponseSample);
WH_SLOT_AT(69, deleteInstanceStateResponseSample);
WH_SLOT_AT(70, getOriginalWriterInfoArray);
#undef WH_SLOT_AT
static_assert(sizeof(PAVO_WriterHistory_Plugin) == 568);

#define WH_CALLBACK_AT(k, field)                                                                   \
    static_assert(offsetof(PRESWriterHistoryDriverPluginCallbacks, field) == 8 * (k))
WH_CALLBACK_AT(0, listenerData);
WH_CALLBACK_AT(1, newAllocator);
WH_CALLBACK_AT(7, initializeSample);
WH_CALLBACK_AT(13, evaluateSample);
WH_CALLBACK_AT(16, onApplicationAcknowledgement);
WH_CALLBACK_AT(19, retransformSerializedDataFromDurableWriterHistory);
WH_CALLBACK_AT(20, onEmptyVirtualWriterInfo);
#undef WH_CALLBACK_AT
static_assert(sizeof(PRESWriterHistoryDriverPluginCallbacks) == 21 * 8);

static_assert(offsetof(PAVO_WriterHistory_Statistics, peakSampleCount) == 4);
static_assert(offsetof(PAVO_WriterHistory_Statistics, aliveInstanceCount) == 8);
static_assert(offsetof(PAVO_WriterHistory_Statistics, peakAliveInstanceCount) == 16);
static_assert(offsetof(PAVO_WriterHistory_Statistics, disposedInstanceCount) == 24);
static_assert(offsetof(PAVO_WriterHistory_Statistics, peakDisposedInstanceCount) == 32);
static_assert(offsetof(PAVO_WriterHistory_Statistics, unregisteredInstanceCount) == 40);
static_assert(offsetof(PAVO_WriterHistory_Statistics, peakUnregisteredInstanceCount) == 48);
static_assert(offsetof(PAVO_WriterHistory_Statistics, replacedUnackedSampleCount) == 56);
static_assert(sizeof(PAVO_WriterHistory_Statistics) == 64);

static_assert(offsetof(PAVO_WriterHistory_OriginalWriterInfo, virtualSn) == 16);
static_assert(sizeof(PAVO_WriterHistory_OriginalWriterInfo) == 24);
static_assert(offsetof(PAVO_WriterHistory_BatchStatus, encapsulationId) == 8);
static_assert(offsetof(PAVO_WriterHistory_BatchStatus, compressed) == 20);
static_assert(sizeof(PAVO_WriterHistory_Attribute) == 24);
static_assert(offsetof(PAVO_WriterHistory_AttributeSeq, elements) == 8);

TEST(Layout, WriterHistoryPluginInterface) {
    SUCCEED();
}

// The communication writer and the history share one encapsulation record.
static_assert(offsetof(MOXEncapsulationInfo, id) == 0);
static_assert(sizeof(MOXEncapsulationInfo::id) == 2);
static_assert(offsetof(MOXEncapsulationInfo, getLazy) == 4);
static_assert(offsetof(MOXEncapsulationInfo, returnImmediate) == 8);
static_assert(offsetof(MOXEncapsulationInfo, zeroCopy) == 12);
static_assert(sizeof(MOXEncapsulationInfo) == 16);
