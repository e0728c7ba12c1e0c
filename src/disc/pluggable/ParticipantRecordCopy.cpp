// The manager's copy of a remote participant's data: one heap block per
// record holding the parameter and every buffer it points into, sized for
// the data it copies and replaced when the next data no longer fits.
#include <cstring>

#include "PluginManagerI.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_property.h"

namespace pavo::disc {

namespace {

constexpr size_t kAlignment = 8;
constexpr size_t kClassIdBytes = 256;

size_t rounded(size_t n) {
    return (n + kAlignment - 1) / kAlignment * kAlignment;
}

// Where a block keeps each buffer, and how big the block must be.
struct Layout {
    uint32_t partition = 0;
    uint32_t userData = 0;
    uint32_t propertyEntries = 0;
    uint32_t propertyStrings = 0;
    uint32_t transportInfo = 0;
    size_t size = 0;

    explicit Layout(const PRESParticipantParameter &p) {
        partition = p.partitionQosPolicy.length;
        userData = p.userDataQosPolicy.length;
        // Room for the domain tag, which the copy adds to the list.
        const size_t tag = p.domainTag != nullptr ? std::strlen(p.domainTag) : 0;
        propertyEntries = p.propertyQosPolicy.properties.length + 1;
        propertyStrings = static_cast<uint32_t>(p.propertyQosPolicy.stringLength +
                                                sizeof(PRES_PROPERTY_DOMAIN_TAG) + tag + 1);
        transportInfo = p.transportInfoSeq.length;
        size = rounded(sizeof(PRESParticipantParameter)) + rounded(partition) + rounded(userData) +
               rounded(propertyEntries * sizeof(PRESProperty) + propertyStrings) +
               2 * PRES_ENTITY_NAME_BUFFER_SIZE +
               rounded(transportInfo * sizeof(MOXNetioTransportInfo)) + kClassIdBytes;
    }
};

// A block starts with its capacity; the parameter follows.
constexpr size_t kHeader = kAlignment;

unsigned char *blockOf(PRESParticipantParameter *parameter) {
    return parameter != nullptr ? reinterpret_cast<unsigned char *>(parameter) - kHeader : nullptr;
}
size_t capacityOf(const unsigned char *block) {
    size_t capacity = 0;
    std::memcpy(&capacity, block, sizeof(capacity));
    return capacity;
}

// The block's buffers, empty, with their maxima.
PRESParticipantParameter *carve(unsigned char *block, const Layout &l) {
    block += kHeader;
    auto *p = reinterpret_cast<PRESParticipantParameter *>(block);
    *p = PRESParticipantParameter{};
    unsigned char *at = block + rounded(sizeof(PRESParticipantParameter));
    p->partitionQosPolicy = {l.partition, 0, reinterpret_cast<char *>(at)};
    at += rounded(l.partition);
    p->userDataQosPolicy.maximum = l.userData;
    p->userDataQosPolicy.length = 0;
    p->userDataQosPolicy.buffer = at;
    at += rounded(l.userData);
    PRESSequenceProperty_initializeFromBuffer(&p->propertyQosPolicy, l.propertyEntries,
                                              l.propertyStrings, at);
    at += rounded(l.propertyEntries * sizeof(PRESProperty) + l.propertyStrings);
    p->participantName.name = reinterpret_cast<char *>(at);
    p->participantName.name[0] = '\0';
    at += PRES_ENTITY_NAME_BUFFER_SIZE;
    p->participantName.roleName = reinterpret_cast<char *>(at);
    p->participantName.roleName[0] = '\0';
    at += PRES_ENTITY_NAME_BUFFER_SIZE;
    p->transportInfoSeq = {l.transportInfo, 0, reinterpret_cast<MOXNetioTransportInfo *>(at)};
    at += rounded(l.transportInfo * sizeof(MOXNetioTransportInfo));
    p->participantSecurityTokens.identityToken.classId = reinterpret_cast<char *>(at);
    p->participantSecurityTokens.identityToken.classId[0] = '\0';
    return p;
}

} // namespace

void freeRemoteParticipantCopy(DISCRemoteParticipantRW *rw) {
    if (unsigned char *block = blockOf(rw->participantData.parameter); block != nullptr) {
        MOXOsapiHeap_freeBufferAligned(block);
        rw->participantData.parameter = nullptr;
    }
}

} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

int DISCPluginManager_updateRemoteParticipantRW(
    DISCPluginManager *me, DISCRemoteParticipantRW *rw,
    const DISCBuiltinTopicParticipantData *participant) {
    if (me->property.endpointDiscoveryEnabledForAll) {
        return 1;
    }
    if (participant == nullptr || participant->parameter == nullptr) {
        return 0;
    }
    const Layout wanted(*participant->parameter);
    unsigned char *block = blockOf(rw->participantData.parameter);
    if (block == nullptr || capacityOf(block) < wanted.size) {
        unsigned char *fresh = nullptr;
        if (!MOXOsapiHeap_allocateBufferAligned(&fresh, kHeader + wanted.size, kAlignment)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s,
                                "participant data");
            return 0;
        }
        freeRemoteParticipantCopy(rw);
        std::memcpy(fresh, &wanted.size, sizeof(wanted.size));
        block = fresh;
    }
    rw->participantData.parameter = carve(block, wanted);
    rw->participantData.guid = participant->guid;
    rw->participantData.signatureData = nullptr;
    rw->participantData.signatureLength = 0;
    rw->participantData.bootstrapOnly = participant->bootstrapOnly;
    return DISCBuiltinTopicParticipantDataPlugin_copy(nullptr, &rw->participantData, participant);
}

} // extern "C"
