// The size bounds of the participant forms: each parameter a form may write
// counts with its padding, its header and its largest value.
#include "Encoding.hpp"
#include "disc/disc_builtin.h"
#include "disc/disc_builtinParticipant.h"
#include "disc/disc_builtinPooled.h"
#include "disc/disc_builtinTopic.h"
#include "pres/pres_parameterList.h"

namespace {

using namespace pavo::disc;

using Pool = DISCBuiltinTopicParticipantDataPool;
using EndpointData = DISCBuiltinTopicParticipantDataPluginEndpointData;

// Adds a parameter of at most valueBytes at the offset: padding, header,
// value.
void addParameter(uint32_t &offset, uint32_t valueBytes) {
    offset += PRESTypePlugin_getParameterHeaderMaxSizeSerialized(offset) + valueBytes;
}

uint32_t limit(int32_t value) {
    return value > 0 ? static_cast<uint32_t>(value) : 0u;
}

const Pool &poolOf(void *endpointData) {
    static const Pool kNoLimits{};
    const auto *data = static_cast<EndpointData *>(endpointData);
    return data != nullptr && data->pool != nullptr ? *data->pool : kNoLimits;
}

uint32_t beginSample(int includeEncapsulation, uint32_t currentAlignment) {
    uint32_t offset = currentAlignment;
    if (includeEncapsulation != 0) {
        offset += pad2(offset) + 4;
    }
    return offset;
}

} // namespace

extern "C" {

uint32_t DISCBuiltinTopicParticipantBootstrapDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, int32_t transportInfoListMaxLength, uint32_t identityTokenLength,
    uint32_t permissionsTokenLength) {
    uint32_t offset = currentAlignment;
    addParameter(offset, 4);   // domain id
    addParameter(offset, 260); // domain tag
    addParameter(offset, DISCBuiltin_getProductVersionMaxSizeSerialized(0));
    addParameter(offset, 8); // lease
    addParameter(offset, DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(
                             0, limit(transportInfoListMaxLength)));
    addParameter(offset, DISCBuiltin_getServiceQosPolicyMaxSizeSerialized(0));
    addParameter(offset, 8); // security info
    if (identityTokenLength != 0) {
        addParameter(offset, identityTokenLength);
    }
    if (permissionsTokenLength != 0) {
        addParameter(offset, permissionsTokenLength);
    }
    addParameter(offset, 16); // signature algorithms
    addParameter(offset, 8);  // key establishment
    addParameter(offset, 16); // symmetric cipher
    // Serialize writes the vendor protection info whenever its send flag
    // is set, so it counts.
    addParameter(offset, 4);
    return offset - currentAlignment;
}

uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getParametersMaxSizeSerialized(
    uint32_t currentAlignment, int32_t userDataMaxLength, int32_t propertyListMaxLength,
    int32_t propertyStringMaxLength) {
    uint32_t offset = currentAlignment;
    addParameter(offset, 260); // name
    addParameter(offset, 260); // role name
    addParameter(offset, 4 + 16 * limit(propertyListMaxLength) + limit(propertyStringMaxLength));
    for (int i = 0; i < PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT; ++i) {
        addParameter(offset, 24);
    }
    addParameter(offset, 4); // built-in endpoint mask
    addParameter(offset, 4); // built-in endpoint qos mask
    addParameter(offset, 8); // reachability lease
    // User data that does not fit a 16-bit length travels with the 8 more
    // bytes of the extended header.
    const uint32_t userData = limit(userDataMaxLength);
    addParameter(offset, DISCBuiltin_getUserDataQosPolicyMaxSizeSerialized(0, userData) +
                             (((userData + 7u) & ~3u) >= 65536u ? 8u : 0u));
    return offset - currentAlignment;
}

uint32_t DISCBuiltinTopicParticipantBootstrapDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const Pool &pool = poolOf(endpointData);
    uint32_t offset = beginSample(includeEncapsulation, currentAlignment);
    // Serialize writes the GUID too, so it counts.
    addParameter(offset, 16);
    offset += DISCBuiltinTopicParticipantCommonDataPlugin_getParametersMaxSizeSerialized(
        offset, pool.maxPartitions, pool.partitionMaxLength,
        DISCBuiltinTopicParticipantData_hasRtpsInitialPeer(endpointData));
    offset += DISCBuiltinTopicParticipantBootstrapDataPlugin_getParametersMaxSizeSerialized(
        offset, pool.transportInfoListMaxLength, pool.identityTokenLength,
        pool.permissionsTokenLength);
    addParameter(offset, 0); // sentinel
    return offset - currentAlignment;
}

uint32_t DISCBuiltinTopicParticipantConfigDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const Pool &pool = poolOf(endpointData);
    uint32_t offset = beginSample(includeEncapsulation, currentAlignment);
    addParameter(offset, 16); // GUID
    offset += DISCBuiltinTopicParticipantCommonDataPlugin_getParametersMaxSizeSerialized(
        offset, pool.maxPartitions, pool.partitionMaxLength, 1);
    offset += DISCBuiltinTopicParticipantConfigDataPlugin_getParametersMaxSizeSerialized(
        offset, pool.userDataMaxLength, pool.propertyListMaxLength, pool.propertyStringMaxLength);
    addParameter(offset, 0); // sentinel
    return offset - currentAlignment;
}

uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleMaxSize(
    void *endpointData, int includeEncapsulation, uint16_t, uint32_t currentAlignment) {
    const Pool &pool = poolOf(endpointData);
    uint32_t offset = beginSample(includeEncapsulation, currentAlignment);
    addParameter(offset, 16); // GUID
    offset += DISCBuiltinTopicParticipantCommonDataPlugin_getParametersMaxSizeSerialized(
        offset, pool.maxPartitions, pool.partitionMaxLength, 1);
    offset += DISCBuiltinTopicParticipantBootstrapDataPlugin_getParametersMaxSizeSerialized(
        offset, pool.transportInfoListMaxLength, pool.identityTokenLength,
        pool.permissionsTokenLength);
    offset += DISCBuiltinTopicParticipantConfigDataPlugin_getParametersMaxSizeSerialized(
        offset, pool.userDataMaxLength, pool.propertyListMaxLength, pool.propertyStringMaxLength);
    // Vendor domain id, protocol version, vendor id, sentinel.
    addParameter(offset, 4);
    addParameter(offset, 2);
    addParameter(offset, 2);
    addParameter(offset, 0);
    return offset - currentAlignment;
}

uint32_t DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize(
    void *endpointData, uint32_t currentAlignment, const DISCBuiltinTopicParticipantData *sample) {
    const PRESParticipantParameter &p = *sample->parameter;
    const PRESRtpsContext *context =
        endpointData != nullptr ? static_cast<EndpointData *>(endpointData)->rtpsContext : nullptr;
    const bool optimize = context != nullptr && context->enableRtpsDiscoveryOptimization != 0;
    uint32_t offset = participantGuidSize(endpointData, sample, currentAlignment);
    auto add = [&offset](uint32_t valueBytes) { offset += pad4(offset) + 4 + valueBytes; };
    if (p.domainId != -1) {
        add(4); // vendor domain id
    }
    if (!(optimize && context->protocolVersion == p.protocolVersion)) {
        add(2);
    }
    if (!(optimize && context->vendorId == p.vendorId)) {
        add(2);
    }
    offset = DISCBuiltinTopicParticipantConfigDataPlugin_getConfigOnlySerializedSampleSize(
        endpointData, offset, sample);
    offset = DISCBuiltinTopicParticipantBootstrapDataPlugin_getBootstrapOnlySerializedSampleSize(
        endpointData, offset, sample);
    offset = DISCBuiltinTopicParticipantCommonDataPlugin_getSerializedSampleSize(endpointData,
                                                                                 offset, sample, 1);
    add(0); // sentinel
    return offset - currentAlignment;
}

} // extern "C"
