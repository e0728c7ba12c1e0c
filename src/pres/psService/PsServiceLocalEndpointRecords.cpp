// The read-only areas of the local writer and reader records, and the small
// questions the service asks of a writer's read-write area.
#include <cstring>

#include "PsServiceI.h"
#include "log/log_common.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_identity.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/reda_skiplist.h"
#include "xcdr/xcdr_typeObjectAssignability.h"

namespace pavo::pres::psService {

namespace {

constexpr int kDatabaseHistoryClass = 2;

template <typename RO, typename Property>
int copyRoFromProperty(RO *ro, const Property *property,
                       const PRESParticipantParameter *participant, int shallow,
                       void (*initialize)(Property *)) {
    ro->protocolVersion = participant->protocolVersion;
    ro->vendorId = participant->vendorId;
    ro->productVersion = participant->productVersion;
    if (property == nullptr) {
        // The defaults: the matching kind and no data tags.
        Property defaults;
        initialize(&defaults);
        ro->kindMask = defaults.kindMask;
        ro->dataTags.properties.length = 0;
        ro->dataTags.stringLength = 0;
        return 1;
    }
    ro->kindMask = property->kindMask;
    if (shallow) {
        ro->dataTags = property->dataTags;
        return 1;
    }
    if (!PRESDataTagQosPolicy_copy(&ro->dataTags, &property->dataTags)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyDataTagPolicy");
        return 0;
    }
    return 1;
}

template <typename RO, typename Property>
int copyRoToProperty(const RO *ro, Property *property, int shallow) {
    property->protocolVersion = ro->protocolVersion;
    property->vendorId = ro->vendorId;
    property->productVersion = ro->productVersion;
    property->kindMask = ro->kindMask;
    if (shallow) {
        property->dataTags = ro->dataTags;
        return 1;
    }
    if (!PRESDataTagQosPolicy_copy(&property->dataTags, &ro->dataTags)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyDataTagPolicy");
        return 0;
    }
    return 1;
}

int sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}
int compareUnsigned16(uint16_t a, uint16_t b) {
    return a == b ? 0 : (a > b ? 1 : -1);
}

// The first differing member decides; it is logged, since the area must not
// change while the record lives.
template <typename RO> int compareRo(const RO &a, const RO &b, const char *kindMaskName) {
    const char *what = nullptr;
    int c = compareUnsigned16(a.protocolVersion, b.protocolVersion);
    if (c != 0) {
        what = "protocol version";
    } else if ((c = compareUnsigned16(a.vendorId, b.vendorId)) != 0) {
        what = "vendor ID";
    } else if ((c = sign(PRESProductVersion_compare(&a.productVersion, &b.productVersion))) != 0) {
        what = "product version";
    } else if ((c = compareUnsigned16(a.kindMask, b.kindMask)) != 0) {
        what = kindMaskName;
    } else if ((c = sign(PRESDataTagQosPolicy_compare(&a.dataTags, &b.dataTags))) != 0) {
        what = "DataTagQosPolicy";
    }
    if (what != nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s, what);
    }
    return c;
}

template <typename RO> void printRo(const RO *ro, const char *name, int indent) {
    if (const char *end = printHead(ro, name, indent)) {
        PRESParticipantPrint_bare("protocol version %04x vendor %04x kind mask %04x%s",
                                  ro->protocolVersion, ro->vendorId, ro->kindMask, end);
    }
}

constexpr int16_t kXcdr2 = 2;

// An override word decides when set (2 is true), else the remote policy.
int32_t overridden(int32_t word, unsigned char remote) {
    return word != 0 ? (word == 2 ? 1 : 0) : (remote != 0 ? 1 : 0);
}

uint32_t securityMask(const PRESPsServiceWriterRW &rw) {
    uint32_t mask = 0;
    std::memcpy(&mask, rw.localEndpoint.securityAttributes, sizeof(mask));
    return mask;
}

// ---- topic queries ----

bool dispatchesTopicQueries(const PRESPsServiceWriterRW &rw) {
    return rw.topicQueryDispatch.enable != 0;
}

// The active queries and the matched GUIDs grow as the remote topic-query
// table does.
PRESPsServiceGrowth topicQueryGrowth(const PRESPsService *service) {
    return growthOf(service->resources.remoteTopicQueryAllocation);
}

// Each status copy lives until the event thread reports it.
constexpr PRESPsServiceGrowth kServiceRequestAcceptedGrowth{2, -1, -1};

bool createMatchedTopicQueryList(PRESPsServiceWriterRW &rw, const PRESPsServiceGrowth &growth) {
    rw.matchedTopicQueryGuidPool = newPool(static_cast<int64_t>(sizeof(MIGRtpsGuid)),
                                           alignof(MIGRtpsGuid), growth, false, "MIGRtpsGuid");
    if (rw.matchedTopicQueryGuidPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "matched TopicQuery GUID buffer pool");
        return false;
    }
    const int32_t expected = growth.maximumCount > 0 ? growth.maximumCount : growth.initialCount;
    const int level = REDASkiplist_getOptimumMaximumLevel(expected > 0 ? expected : 1);
    if (injectedFailure() ||
        !REDASkiplist_newDefaultAllocator(
            &rw.matchedTopicQueryListDescription, static_cast<int8_t>(level),
            static_cast<unsigned int>(growth.initialCount > 0 ? growth.initialCount : 0))) {
        std::memset(&rw.matchedTopicQueryListDescription, 0,
                    sizeof(rw.matchedTopicQueryListDescription));
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "skiplist description");
        return false;
    }
    if (injectedFailure() ||
        !REDASkiplist_init(&rw.matchedTopicQueryList, &rw.matchedTopicQueryListDescription,
                           MIGRtpsGuid_compareFunction, nullptr, 0, 0)) {
        std::memset(&rw.matchedTopicQueryList, 0, sizeof(rw.matchedTopicQueryList));
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "skiplist");
        return false;
    }
    return true;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsServiceWriterRO_copyFromProperty(struct PRESPsServiceWriterRO *ro,
                                           const struct PRESPsSrWriterProperty *property,
                                           const struct PRESParticipantParameter *participant,
                                           int shallow) {
    return copyRoFromProperty(ro, property, participant, shallow,
                              PRESPsSrWriterProperty_initialize);
}

int PRESPsServiceReaderRO_copyFromProperty(struct PRESPsServiceReaderRO *ro,
                                           const struct PRESPsSrReaderProperty *property,
                                           const struct PRESParticipantParameter *participant,
                                           int shallow) {
    return copyRoFromProperty(ro, property, participant, shallow,
                              PRESPsSrReaderProperty_initialize);
}

int PRESPsServiceWriterRO_copyToProperty(const struct PRESPsServiceWriterRO *ro,
                                         struct PRESPsSrWriterProperty *property, int shallow) {
    return copyRoToProperty(ro, property, shallow);
}

int PRESPsServiceReaderRO_copyToProperty(const struct PRESPsServiceReaderRO *ro,
                                         struct PRESPsSrReaderProperty *property, int shallow) {
    return copyRoToProperty(ro, property, shallow);
}

int PRESPsServiceWriterRO_compare(const void *left, const void *right) {
    return compareRo(*static_cast<const PRESPsServiceWriterRO *>(left),
                     *static_cast<const PRESPsServiceWriterRO *>(right), "writer kind mask");
}

int PRESPsServiceReaderRO_compare(const void *left, const void *right) {
    return compareRo(*static_cast<const PRESPsServiceReaderRO *>(left),
                     *static_cast<const PRESPsServiceReaderRO *>(right), "reader kind mask");
}

void PRESPsServiceWriterRO_print(const struct PRESPsServiceWriterRO *ro, const char *name,
                                 int indent) {
    printRo(ro, name, indent);
}

void PRESPsServiceReaderRO_print(const struct PRESPsServiceReaderRO *ro, const char *name,
                                 int indent) {
    printRo(ro, name, indent);
}

int PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(const struct PRESPsServiceWriterRW *rw,
                                                             int32_t pluginClassId) {
    const int32_t filters =
        rw->writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS];
    const int classId = rw->historyDriver != nullptr
                            ? PRESWriterHistoryDriver_getPluginClassId(rw->historyDriver)
                            : pluginClassId;
    if (classId == kDatabaseHistoryClass) {
        return filters != 0 ? -1 : 0;
    }
    return filters < 0 ? -1 : filters;
}

int PRESPsServiceWriterRW_getTypeObjectAssignabilityProperty(
    const struct PRESPsServiceWriterRW *rw, struct MOXCdrTypeObjectAssignabilityProperty *options,
    uint16_t remoteVendorId, const struct PRESTypeConsistencyEnforcementQosPolicy *remote) {
    options->ignore_member_names =
        overridden(rw->ignoreMemberNamesOverride, remote->ignoreMemberNames);
    options->ignore_enum_constant_names =
        overridden(rw->ignoreMemberNamesOverride, remote->ignoreEnumLiteralNames);
    options->ignore_sequence_bounds =
        overridden(rw->ignoreSequenceBoundsOverride, remote->ignoreSequenceBounds);
    options->ignore_string_bounds =
        overridden(rw->ignoreSequenceBoundsOverride, remote->ignoreStringBounds);
    options->prevent_type_widening = remote->preventTypeWidening != 0 ? 1 : 0;
    const int xcdr2Only =
        rw->dataRepresentation.length == 1 && rw->dataRepresentation.ids[0] == kXcdr2 ? 1 : 0;
    options->appendable_types_delimited = xcdr2Only;
    if (remoteVendorId != 0x0101 && remoteVendorId != 0x010A) {
        options->zero_bound_is_unbounded = 1;
    }
    return xcdr2Only;
}

int PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(struct PRESPsServiceWriterRW *rw,
                                                               struct PRESPsService *service) {
    if (!dispatchesTopicQueries(*rw)) {
        return 1;
    }
    REDAInlineList_initialize(&rw->activeTopicQueryList);
    rw->activeTopicQueryPool =
        newPool(static_cast<int64_t>(sizeof(PRESPsWriterActiveTopicQuery)),
                alignof(PRESPsWriterActiveTopicQuery), topicQueryGrowth(service), false,
                "PRESPsWriterActiveTopicQuery");
    if (rw->activeTopicQueryPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "active TopicQuery buffer pool");
        return 0;
    }
    return 1;
}

void PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(struct PRESPsServiceWriterRW *rw) {
    if (rw->activeTopicQueryPool == nullptr) {
        return;
    }
    (void)PRESPsWriter_cancelAllActiveTopicQueries(rw); // their filters go with them
    REDAFastBufferPool_delete(rw->activeTopicQueryPool);
    rw->activeTopicQueryPool = nullptr;
    REDAInlineList_initialize(&rw->activeTopicQueryList);
}

int PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(struct PRESPsServiceWriterRW *rw,
                                                                struct PRESPsService *service) {
    if (!dispatchesTopicQueries(*rw)) {
        return 1;
    }
    if (!createMatchedTopicQueryList(*rw, topicQueryGrowth(service))) {
        PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(rw);
        return 0;
    }
    return 1;
}

void PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(struct PRESPsServiceWriterRW *rw) {
    REDASkiplist &list = rw->matchedTopicQueryList;
    if (list.signature == REDA_SKIPLIST_SIGNATURE) {
        // The GUIDs are the pool's; the nodes go with the list.
        for (REDASkiplistNode *node = list.head->forward[0]; node != nullptr;
             node = node->forward[0]) {
            REDAFastBufferPool_returnBuffer(rw->matchedTopicQueryGuidPool, node->userData);
        }
        REDASkiplist_finalize(&list);
    }
    std::memset(&list, 0, sizeof(list));
    if (rw->matchedTopicQueryListDescription.createNode != nullptr) {
        REDASkiplist_deleteDefaultAllocator(&rw->matchedTopicQueryListDescription);
    }
    std::memset(&rw->matchedTopicQueryListDescription, 0,
                sizeof(rw->matchedTopicQueryListDescription));
    REDAFastBufferPool_delete(rw->matchedTopicQueryGuidPool);
    rw->matchedTopicQueryGuidPool = nullptr;
}

int PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(
    struct PRESPsServiceWriterRW *rw) {
    if (!dispatchesTopicQueries(*rw)) {
        return 1;
    }
    rw->serviceRequestAcceptedPool =
        newPool(static_cast<int64_t>(sizeof(PRESServiceRequestAcceptedStatus)),
                alignof(PRESServiceRequestAcceptedStatus), kServiceRequestAcceptedGrowth, false,
                "PRESServiceRequestAcceptedStatus");
    if (rw->serviceRequestAcceptedPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "service request accepted buffer pool");
        return 0;
    }
    return 1;
}

void PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(
    struct PRESPsServiceWriterRW *rw) {
    REDAFastBufferPool_delete(rw->serviceRequestAcceptedPool);
    rw->serviceRequestAcceptedPool = nullptr;
}

struct PRESServiceRequestAcceptedStatus *
PRESPsServiceWriterRW_getServiceRequestAcceptedBuffer(struct PRESPsServiceWriterRW *rw) {
    if (rw->serviceRequestAcceptedPool == nullptr) {
        return nullptr;
    }
    return static_cast<PRESServiceRequestAcceptedStatus *>(
        REDAFastBufferPool_getBufferWithSize(rw->serviceRequestAcceptedPool, -1));
}

int PRESPsServiceWriterRW_denyMutablePartitions(const struct PRESPsServiceWriterRW *rw) {
    const uint32_t mask = securityMask(*rw);
    return (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0 &&
                   (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_READ_PROTECTED) != 0 &&
                   rw->durability.kind != 0
               ? 1
               : 0;
}

int PRESPsServiceWriterRW_isReliableAndPayloadProtected(const struct PRESPsServiceWriterRW *rw) {
    const uint32_t mask = securityMask(*rw);
    constexpr uint32_t kPayloadBits = 0x00000030u; // bits 4 and 5
    return (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0 && (mask & kPayloadBits) != 0 &&
                   rw->reliability.kind == PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE
               ? 1
               : 0;
}

} // extern "C"
