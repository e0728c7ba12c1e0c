// Layouts of the presentation records that outer libraries and the layers
// above build, copy or read in place.
#include <gtest/gtest.h>

#include <cstddef>

#include "pres/pres_common.h"
#include "pres/pres_identity.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "pres/pres_qos.h"
#include "pres/pres_sequence.h"
#include "pres/pres_typePlugin.h"

static_assert(sizeof(PRESWorkerStat) == 96);
static_assert(offsetof(PRESWorkerStat, notifyStartTime) == 48);
static_assert(offsetof(PRESWorkerStat, receiveEndTime) == 80);

static_assert(sizeof(PRESSequenceOctet) == 16);
static_assert(offsetof(PRESSequenceOctet, buffer) == 8);
static_assert(sizeof(PRESTransportInfoSeq) == 16);
static_assert(sizeof(PRESSequenceString) == 16);
static_assert(offsetof(PRESSequenceString, length) == 4);
static_assert(sizeof(PRESProperty) == 24);
static_assert(offsetof(PRESProperty, propagate) == 16);
static_assert(sizeof(PRESSequenceProperty) == 16);
static_assert(sizeof(PRESPropertyQosPolicy) == 32);
static_assert(offsetof(PRESPropertyQosPolicy, stringMaximum) == 16);
static_assert(offsetof(PRESPropertyQosPolicy, stringBuffer) == 24);
static_assert(sizeof(PRESDataTagQosPolicy) == sizeof(PRESPropertyQosPolicy));
static_assert(offsetof(PRESDataTagQosPolicy, stringBuffer) == 24);
// The generated sequence layout.
static_assert(sizeof(PRESDDSSequence) == 56);
static_assert(offsetof(PRESDDSSequence, discontiguousBuffer) == 8);
static_assert(offsetof(PRESDDSSequence, maximum) == 32);
static_assert(offsetof(PRESDDSSequence, length) == 36);
static_assert(offsetof(PRESDDSSequence, owned) == 44);
static_assert(sizeof(PRESProductVersion) == 4);

// QoS policy records.
static_assert(sizeof(PRESAllocationSettings) == 12);
static_assert(sizeof(PRESResourceLimitsQosPolicy) == 32);
static_assert(offsetof(PRESResourceLimitsQosPolicy, maxSamplesPerInstance) == 24);
static_assert(sizeof(PRESReliabilityQosPolicy) == 32);
static_assert(offsetof(PRESReliabilityQosPolicy, maxBlockingTime) == 8);
static_assert(offsetof(PRESReliabilityQosPolicy, acknowledgmentKind) == 24);
static_assert(sizeof(PRESDestinationOrderQosPolicy) == 24);
static_assert(sizeof(PRESLivelinessQosPolicy) == 32);
static_assert(offsetof(PRESLivelinessQosPolicy, assertionsPerLeaseDuration) == 24);
static_assert(sizeof(PRESPresentationQosPolicy) == 12);
static_assert(sizeof(PRESPersistentStorageSettings) == 72);
static_assert(offsetof(PRESPersistentStorageSettings, fileName) == 8);
static_assert(offsetof(PRESPersistentStorageSettings, journalKind) == 24);
static_assert(offsetof(PRESPersistentStorageSettings, writerInstanceCacheAllocation) == 40);
static_assert(offsetof(PRESPersistentStorageSettings, inMemoryState) == 64);
static_assert(sizeof(PRESDurabilityQosPolicy) == 88);
static_assert(offsetof(PRESDurabilityQosPolicy, storageSettings) == 16);
static_assert(sizeof(PRESDurabilityServiceQosPolicy) == 56);
static_assert(offsetof(PRESDurabilityServiceQosPolicy, resourceLimits) == 24);
static_assert(sizeof(PRESTypeConsistencyEnforcementQosPolicy) == 12);
static_assert(offsetof(PRESTypeConsistencyEnforcementQosPolicy, ignoreEnumLiteralNames) == 9);
static_assert(sizeof(PRESTopicQueryPublicationProperty) == 8);
static_assert(sizeof(PRESTopicQueryDispatchQosPolicy) == 32);
static_assert(sizeof(PRESBatchQosPolicy) == 56);
static_assert(offsetof(PRESBatchQosPolicy, sourceTimestampResolution) == 32);
static_assert(offsetof(PRESBatchQosPolicy, threadSafeWrite) == 48);
static_assert(sizeof(PRESDataReaderResourceLimitsInstanceReplacementSettings) == 12);
static_assert(sizeof(PRESDataRepresentationBoundedSeq) == 16);
static_assert(sizeof(PRESDataRepresentationQosPolicy) == 28);
static_assert(offsetof(PRESDataRepresentationQosPolicy, ids) == 8);
static_assert(offsetof(PRESDataRepresentationQosPolicy, compressionIds) == 16);
static_assert(offsetof(PRESDataRepresentationQosPolicy, writerCompressionThreshold) == 24);
static_assert(sizeof(PRESPartitionQosPolicy) == 16);
static_assert(sizeof(PRESEndpointGroup) == 16);
static_assert(sizeof(PRESSequenceEndpointGroup) == 32);
static_assert(offsetof(PRESSequenceEndpointGroup, stringBuffer) == 24);
static_assert(sizeof(PRESAvailabilityQosPolicy) == 72);
static_assert(offsetof(PRESAvailabilityQosPolicy, requiredMatchedEndpointGroups) == 40);
static_assert(sizeof(PRESContentFilterProperty) == 64);
static_assert(offsetof(PRESContentFilterProperty, buffer) == 8);
static_assert(offsetof(PRESContentFilterProperty, parameters) == 48);
static_assert(offsetof(PRESContentFilterProperty, parameterCount) == 56);

// Locator and transport QoS.
static_assert(sizeof(PRESLocatorQosPolicy) == 4 + 16 * 56 + 4);
static_assert(offsetof(PRESLocatorQosPolicy, locators) == 8);
static_assert(sizeof(PRESLocatorFilter) == 928);
static_assert(offsetof(PRESLocatorFilter, expression) == 904);
static_assert(offsetof(PRESLocatorFilter, filterSetting) == 920);
static_assert(offsetof(PRESLocatorFilterQosProperty, filterName) == 16);
static_assert(offsetof(PRESLocatorFilterQosProperty, expressionSpaceMaximum) == 272);
static_assert(offsetof(PRESLocatorFilterQosProperty, expressionSpace) == 280);
static_assert(sizeof(PRESLocatorFilterPolicyEntry) == 24);
static_assert(offsetof(PRESSequenceLocatorFilterPolicy, values) == 8);
static_assert(offsetof(PRESSequenceLocatorFilterPolicy, setting) == 48);
static_assert(offsetof(PRESSequenceLocatorFilterPolicy, lastValue) == 56);
static_assert(offsetof(PRESSequenceLocatorFilterPolicy, maximum) == 64);
static_assert(offsetof(PRESSequenceLocatorFilterPolicy, entries) == 72);
static_assert(sizeof(PRESTransportEncapsulationProperty) == 48);
static_assert(offsetof(PRESTransportEncapsulationProperty, encapsulationCount) == 32);
static_assert(offsetof(PRESTransportEncapsulationProperty, encapsulations) == 36);
static_assert(offsetof(PRESTransportEncapsulationKey, value) == 16);
static_assert(sizeof(PRESTransportEncapsulationQosPolicy) == 16);
static_assert(offsetof(PRESFlowControllerProperty, tokenBucket) == 8);

// The participant's security record and a type plugin's endpoint information.
static_assert(sizeof(PRESParticipantSecurityPlugins) == 17 * 8);
static_assert(sizeof(PRESTypePluginEndpointInfo) == 144);
static_assert(offsetof(PRESTypePluginEndpointInfo, guidLength) == 20);
static_assert(offsetof(PRESTypePluginEndpointInfo, initialSamples) == 28);
static_assert(offsetof(PRESTypePluginEndpointInfo, batchingEnabled) == 48);
static_assert(offsetof(PRESTypePluginEndpointInfo, batchMaxDataBytes) == 56);
static_assert(offsetof(PRESTypePluginEndpointInfo, forceMd5KeyHash) == 68);
static_assert(offsetof(PRESTypePluginEndpointInfo, attributes) == 72);
static_assert(offsetof(PRESTypePluginEndpointInfo, interpreterData) == 88);
static_assert(offsetof(PRESTypePluginEndpointInfo, encapsulations) == 104);
static_assert(offsetof(PRESTypePluginEndpointInfo, encodedPayload) == 132);
static_assert(offsetof(PRESTypePluginEndpointInfo, compressionPlugin) == 136);

// Identity and sample records.
static_assert(sizeof(PRESOctetGuid) == 16);
static_assert(sizeof(PRESCoherentSetInfo) == 36);
static_assert(offsetof(PRESCoherentSetInfo, coherentSetSequenceNumber) == 16);
static_assert(offsetof(PRESCoherentSetInfo, groupCoherentSetSequenceNumber) == 24);
static_assert(offsetof(PRESCoherentSetInfo, coherentSetFlag) == 32);
static_assert(sizeof(PRESOriginalWriterInfo) == 24);
static_assert(offsetof(PRESOriginalWriterInfo, sequenceNumber) == 16);
static_assert(sizeof(PRESFilterSampleInfo) == 100);
static_assert(offsetof(PRESFilterSampleInfo, relatedSequenceNumber) == 16);
static_assert(offsetof(PRESFilterSampleInfo, sourceGuid) == 24);
static_assert(offsetof(PRESFilterSampleInfo, writerGuid) == 56);
static_assert(offsetof(PRESFilterSampleInfo, sequenceNumber) == 72);
static_assert(offsetof(PRESFilterSampleInfo, relatedReaderGuid) == 80);
static_assert(offsetof(PRESFilterSampleInfo, priority) == 96);
static_assert(sizeof(PRESSampleHashNode) == 48);
static_assert(offsetof(PRESSampleHashNode, hash) == 24);
static_assert(offsetof(PRESSampleHashNode, resend) == 44);
static_assert(sizeof(PRESEndpointSecurityAlgorithmInfo) == 8);
static_assert(sizeof(PRESEndpointSecurity) == 32);
static_assert(offsetof(PRESEndpointSecurity, endpointSecurityReserved) == 8);
static_assert(offsetof(PRESEndpointSecurity, algorithmInfo) == 16);
static_assert(offsetof(PRESEndpointSecurity, endpointSecurityReserved2) == 24);

TEST(PresLayout, Records) {
    SUCCEED();
}
