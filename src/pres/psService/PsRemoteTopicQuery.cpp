// The remote topic query table: the topic queries received from remote
// readers, keyed by their GUID, with the querying reader, the request's
// handle, the service's own copy of the selection, the synchronization value
// and the dispatch state. Its record types, creation, assert, remove, lookup
// and the iterator.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "PsServiceGroupsI.h"
#include "PsServiceI.h"
#include "PsWriterTopicQueryI.h"
#include "osapi/osapi_time.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_string.h"

namespace pavo::pres::psService {
namespace {

const char *const kTable = "pres remote topicQuery";

int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return MIGRtpsGuid_compareFunction(&a, &b);
}

void printArea(const void *area, const char *label, int indent) {
    pavo::pres::participant::printLabel(label, indent);
    if (area == nullptr) {
        PRESParticipantPrint_bare("NULL\n");
    }
}

// The worker's cursor on the table, finished with the scope unless handed
// out.
class TableCursor : public pavo::reda::CursorScope<participant::SubmoduleCursorReport<kSubmodule>> {
  public:
    TableCursor(PRESPsService *me, REDAWorker *worker)
        : CursorScope(me->cursors.remoteTopicQuery[0], worker, kTable) {}
};

// A word of the instance-state subexpression, ended where no name goes on.
const char *skipWholeWord(const char *s, const char *word) {
    const char *behind = REDAString_skipWord(s, word);
    if (behind == nullptr) {
        return nullptr;
    }
    const auto c = static_cast<unsigned char>(*behind);
    const bool name = std::isalnum(c) != 0 || c == '_' || c == '@';
    const bool continues = word[0] == '=' ? c == '=' : name;
    return continues ? nullptr : behind;
}

void setReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

constexpr int kDebugBit = 0x80;
constexpr int kRemoteReaderCursor = 0;
constexpr int kCancelWriterCursor = 7;

void setFail(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// The entry of the table the reader's synchronization value selects: in
// sync when it is 0 or not below the query's.
const PRESPsServiceRemoteTopicQueryTransition &transition(int64_t readerValue, int64_t queryValue,
                                                          int32_t state, int32_t event) {
    const bool inSync = readerValue == 0 || readerValue >= queryValue;
    const PRESPsServiceRemoteTopicQueryTransition *table =
        inSync ? PRESPsService_g_remoteTopicQueryStateTransitionOnSync
               : PRESPsService_g_remoteTopicQueryStateTransitionOffSync;
    const int32_t s = state == 1 ? 1 : 0;
    return table[s * 3 + event];
}

// The reader's synchronization value its callers point at (NULL: 0).
int64_t valueAt(const void *synchronization) {
    int64_t value = 0;
    if (synchronization != nullptr) {
        std::memcpy(&value, synchronization, sizeof(value));
    }
    return value;
}

// The participant a received sample came from (its writer's GUID prefix)
// and what its info says of it.
struct Source {
    uint32_t prefix[3] = {};
    bool alive = false;
    bool validData = false;

    explicit Source(const void *sampleInfo) {
        const auto *info = static_cast<const PRESSampleInfo *>(sampleInfo);
        if (info == nullptr) {
            return;
        }
        alive = (info->instanceState & PRES_INSTANCE_STATE_ALIVE) != 0;
        validData = info->validData != 0;
        uint32_t words[4];
        pavo::pres::participant::instanceHandleWords(info->publicationHandle, words);
        prefix[0] = words[0];
        prefix[1] = words[1];
        prefix[2] = words[2];
    }
    bool owns(const MIGRtpsGuid &g) const {
        return g.hostId == prefix[0] && g.appId == prefix[1] && g.instanceId == prefix[2];
    }
    void warnForeign(const char *what, const MIGRtpsGuid &g) const {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "%s naming reader 0x%08X,0x%08X,0x%08X:0x%08X received from "
                      "DomainParticipant 0x%08X,0x%08X,0x%08X: dropped",
                      what, g.hostId, g.appId, g.instanceId, g.objectId, prefix[0], prefix[1],
                      prefix[2]);
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, text);
    }
};

// The query's selection and request handle as the dispatch hands them to
// the writers, copied so that no table area stays open meanwhile.
class QueryCopy {
  public:
    QueryCopy() { PRESTopicQuerySelection_initialize(&selection); }
    ~QueryCopy() { PRESTopicQuerySelection_finalize(&selection); }
    QueryCopy(const QueryCopy &) = delete;
    QueryCopy &operator=(const QueryCopy &) = delete;

    PRESTopicQuerySelection selection;
    PRESInstanceHandle requestHandle{};
};

// Hands the query to every local writer matched with its reader; the first
// failure stops the walk.
bool dispatchToMatchedWriters(PRESPsService *me, int *failReason, const MIGRtpsGuid &topicQuery,
                              const MIGRtpsGuid &reader, const QueryCopy &query,
                              REDAWorker *worker) {
    PRESPsServiceWriterMatchingRemoteReaderIterator it{};
    if (!PRESPsService_getWriterMatchingRemoteReaderIterator(me, &it, &reader, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "writer match iterator");
        return false;
    }
    PRESInstanceHandle readerHandle{};
    pavo::pres::participant::makeInstanceHandle(&readerHandle, reader);
    bool ok = true;
    while (PRESPsServiceWriterMatchingRemoteReaderIterator_findNext(&it)) {
        REDACursor *writer = PRESPsServiceWriterMatchingRemoteReaderIterator_getWriterCursor(&it);
        if (!PRESPsWriter_beginTopicQueryPublication(writer, nullptr, failReason, &query.selection,
                                                     &topicQuery, &readerHandle,
                                                     &query.requestHandle, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "dispatch topic query to writer");
            ok = false;
            break;
        }
    }
    (void)PRESPsServiceWriterMatchingRemoteReaderIterator_finish(&it);
    if (ok) {
        setFail(failReason, PRES_RETURN_OK);
    }
    return ok;
}

// The reader's synchronization value; false when the reader is not known.
bool remoteReaderValue(PRESPsService *me, const MIGRtpsGuid &reader, int64_t *value, bool *failed,
                       REDAWorker *worker) {
    *failed = false;
    ServiceCursor readers(me->cursors.remoteReader[kRemoteReaderCursor], remoteReaderTable(),
                          worker);
    if (!readers) {
        *failed = true;
        return false;
    }
    const PRESPsServiceRemoteEndpointKey key{reader};
    if (!readers.gotoKey(&key)) {
        return false;
    }
    const auto *rw = readers.modify<PRESPsServiceRemoteReaderRW>();
    if (rw == nullptr) {
        *failed = true;
        return false;
    }
    *value = static_cast<int64_t>(rw->announcedWord64);
    readers.finishModify();
    return true;
}

// Lowers the writer's current count for the cancelled query and forgets
// it; false stops the cancellation.
bool cancelForWriter(PRESPsServiceWriterRW *rw, int *failReason,
                     const PRESPsServiceTopicQueryRequest &request) {
    PRESServiceRequestAcceptedStatus &status = rw->status.serviceRequestAccepted;
    status.currentCount -= 1;
    status.currentCountChange = MOXOsapiUtility_int32PlusN(status.currentCountChange, 1);
    status.lastRequestHandle = request.requestHandle;
    if (!postServiceRequestAccepted(rw, request.topicQueryGuid,
                                    "CANCEL TQ 0x%08X,0x%08X,0x%08X:0x%08X",
                                    "instance handle buffer", failReason)) {
        return false;
    }
    (void)PRESPsWriter_cancelActiveTopicQuery(rw, &request.topicQueryGuid);
    if (REDASkiplistNode *node =
            REDASkiplist_removeNodeEA(&rw->matchedTopicQueryList, &request.topicQueryGuid);
        node != nullptr) {
        void *guid = node->userData;
        REDASkiplist_deleteNode(&rw->matchedTopicQueryList, node);
        REDAFastBufferPool_returnBuffer(rw->matchedTopicQueryGuidPool, guid);
    }
    return true;
}

} // namespace
} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsServiceRemoteTopicQueryKey_compare(const void *left, const void *right) {
    return compareGuid(
        static_cast<const PRESPsServiceRemoteTopicQueryKey *>(left)->topicQueryGuid,
        static_cast<const PRESPsServiceRemoteTopicQueryKey *>(right)->topicQueryGuid);
}

int PRESPsServiceRemoteTopicQueryRO_compare(const void *left, const void *right) {
    const auto *l = static_cast<const PRESPsServiceRemoteTopicQueryRO *>(left);
    const auto *r = static_cast<const PRESPsServiceRemoteTopicQueryRO *>(right);
    if (const int c = compareGuid(l->readerGuid, r->readerGuid); c != 0) {
        return c;
    }
    const PRESInstanceHandle &a = l->requestHandle;
    const PRESInstanceHandle &b = r->requestHandle;
    if (a.kind != b.kind) {
        return a.kind < b.kind ? -1 : 1;
    }
    const auto la = static_cast<uint32_t>(a.length);
    const auto lb = static_cast<uint32_t>(b.length);
    if (la != lb) {
        return la < lb ? -1 : 1;
    }
    // A length from the wire may exceed the value: compare what is there.
    const size_t n = la < sizeof(a.keyHash) ? la : sizeof(a.keyHash);
    const int c = n == 0 ? 0 : std::memcmp(a.keyHash, b.keyHash, n);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int PRESPsServiceRemoteTopicQueryRW_compare(const void *left, const void *right) {
    const int c = std::memcmp(left, right, sizeof(PRESPsServiceRemoteTopicQueryRW));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void PRESPsServiceRemoteTopicQueryRO_print(const void *area, const char *label, int indent) {
    printArea(area, label, indent);
}

void PRESPsServiceRemoteTopicQueryRW_print(const void *area, const char *label, int indent) {
    printArea(area, label, indent);
}

void PRESPsService_remoteTopicQueryTableRecordFinalize(void *, const void *, const void *,
                                                       void *readWriteArea, struct REDAWorker *) {
    if (readWriteArea != nullptr) {
        PRESTopicQuerySelection_finalize(
            &static_cast<PRESPsServiceRemoteTopicQueryRW *>(readWriteArea)->selection);
    }
}

int PRESPsService_createRemoteTopicQueryTable(struct PRESPsService *service,
                                              struct REDAWeakReference *table,
                                              struct REDAExclusiveArea *area,
                                              const struct PRESPsServiceAllocation *allocation,
                                              struct REDAWorker *worker) {
    const REDAOrderedDataType key{static_cast<int>(sizeof(PRESPsServiceRemoteTopicQueryKey)),
                                  static_cast<int>(alignof(PRESPsServiceRemoteTopicQueryKey)),
                                  PRESPsServiceRemoteTopicQueryKey_compare,
                                  REDAOrderedDataType_printQuadInt};
    const REDAOrderedDataType readOnly{static_cast<int>(sizeof(PRESPsServiceRemoteTopicQueryRO)),
                                       static_cast<int>(alignof(PRESPsServiceRemoteTopicQueryRO)),
                                       PRESPsServiceRemoteTopicQueryRO_compare,
                                       PRESPsServiceRemoteTopicQueryRO_print};
    const REDAOrderedDataType readWrite{static_cast<int>(sizeof(PRESPsServiceRemoteTopicQueryRW)),
                                        static_cast<int>(alignof(PRESPsServiceRemoteTopicQueryRW)),
                                        PRESPsServiceRemoteTopicQueryRW_compare,
                                        PRESPsServiceRemoteTopicQueryRW_print};
    const REDAHashDefinition hash{REDAHash_hashSimpleQuadInt, allocation->hashBucketCount};
    const REDAFastBufferPoolGrowthProperty growth{
        allocation->initialCount, allocation->maximumCount, allocation->incrementCount};
    if (!REDADatabase_createTable(
            service->database, table, PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY, &key,
            &readOnly, &readWrite, &hash, area, nullptr, nullptr,
            PRESPsService_remoteTopicQueryTableRecordFinalize, service, &growth, service, worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s,
                          PRES_PS_SERVICE_TABLE_NAME_REMOTE_TOPIC_QUERY);
        return 0;
    }
    return 1;
}

int PRESPsService_assertRemoteTopicQuery(struct PRESPsService *service, int32_t *failReason,
                                         struct REDAWeakReference *recordOut,
                                         const struct PRESTopicQuerySelection *selection,
                                         const struct MIGRtpsGuid *topicQueryGuid,
                                         const struct MIGRtpsGuid *readerGuid,
                                         const struct PRESInstanceHandle *requestHandle,
                                         int64_t synchronizationValue, struct REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    TableCursor cursor(service, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    if (const int32_t limit = service->resources.remoteTopicQueryAllocation.maximumCount;
        limit >= 0 && REDACursor_getTableRecordCountFnc(cursor.get()) >= limit) {
        setReason(failReason, PRES_RETURN_OUT_OF_RESOURCES);
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, kTable,
                          static_cast<int>(limit));
        return 0;
    }
    const PRESPsServiceRemoteTopicQueryKey key{*topicQueryGuid};
    PRESPsServiceRemoteTopicQueryRO ro{};
    ro.readerGuid = *readerGuid;
    if (requestHandle != nullptr) {
        ro.requestHandle = *requestHandle;
    }
    int existed = 0;
    auto *rw = static_cast<PRESPsServiceRemoteTopicQueryRW *>(
        REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, &existed, recordOut, &key,
                                                &ro, service->remoteEndpointRecordEA));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTable);
        return 0;
    }
    if (existed != 0) {
        PRESLog_logAt(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_ANY_s,
                      "unexpected TopicQuery with already existing GUID received");
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    PRESTopicQuerySelection_initialize(&rw->selection);
    if (!PRESTopicQuerySelection_copy(&rw->selection, selection)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy query selection");
        return 0;
    }
    rw->dispatchState = 0;
    rw->synchronizationValue = synchronizationValue;
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsService_removeRemoteTopicQuery(struct PRESPsService *service, int32_t *removed,
                                         const struct MIGRtpsGuid *topicQueryGuid,
                                         struct REDAWorker *worker) {
    if (removed != nullptr) {
        *removed = 0;
    }
    TableCursor cursor(service, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    const PRESPsServiceRemoteTopicQueryKey key{*topicQueryGuid};
    if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "[TopicQuery: %x %x %x %x] TopicQuery does not exist. It's possible that the "
                      "TopicQuery was cancelled before it could be serviced",
                      topicQueryGuid->hostId, topicQueryGuid->appId, topicQueryGuid->instanceId,
                      topicQueryGuid->objectId);
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ANY_s, text);
        return 1;
    }
    if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, kTable);
        return 0;
    }
    if (removed != nullptr) {
        *removed = 1;
    }
    return 1;
}

int PRESPsService_lookupRemoteTopicQuery(struct PRESPsService *service,
                                         struct PRESTopicQuerySelection *selection,
                                         struct MIGRtpsGuid *readerGuid,
                                         struct REDACursor **cursorOut,
                                         const struct MIGRtpsGuid *topicQueryGuid,
                                         struct REDAWorker *worker) {
    *cursorOut = nullptr;
    TableCursor cursor(service, worker);
    if (!cursor) {
        return 0;
    }
    const PRESPsServiceRemoteTopicQueryKey key{*topicQueryGuid};
    if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
        return 0;
    }
    const auto *ro = static_cast<const PRESPsServiceRemoteTopicQueryRO *>(
        REDACursor_getReadOnlyAreaFnc(cursor.get()));
    if (ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, kTable);
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceRemoteTopicQueryRW *>(
        REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kTable);
        return 0;
    }
    if (readerGuid != nullptr) {
        *readerGuid = ro->readerGuid;
    }
    if (selection != nullptr) {
        *selection = rw->selection;
    }
    *cursorOut = cursor.release();
    return 1;
}

struct REDACursor *PRESPsService_getRemoteTopicQueryIterator(struct PRESPsService *service,
                                                             struct REDAWorker *worker) {
    TableCursor cursor(service, worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor.get());
    return cursor.release();
}

int PRESPsServiceRemoteTopicQueryIterator_next(
    struct REDACursor *cursor, const struct PRESPsServiceRemoteTopicQueryKey **key,
    const struct PRESPsServiceRemoteTopicQueryRO **readOnly, struct REDAWorker *) {
    if ((cursor->flags & REDA_CURSOR_FLAG_MODIFYING) != 0) {
        (void)REDACursor_finishReadWriteArea(cursor);
    }
    if (!REDACursor_gotoNextFnc(cursor)) {
        return 0;
    }
    if (key != nullptr) {
        *key = static_cast<const PRESPsServiceRemoteTopicQueryKey *>(REDACursor_getKeyFnc(cursor));
        if (*key == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "key for a record in the \"%s\" table.", kTable);
            return 0;
        }
    }
    if (readOnly != nullptr) {
        *readOnly = static_cast<const PRESPsServiceRemoteTopicQueryRO *>(
            REDACursor_getReadOnlyAreaFnc(cursor));
        if (*readOnly == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "read only area for a record in the \"%s\" table.", kTable);
            return 0;
        }
    }
    return 1;
}

int PRESPsServiceRemoteTopicQueryIterator_getQuery(struct REDACursor *cursor,
                                                   struct PRESPsServiceRemoteTopicQueryRW **query) {
    *query = static_cast<PRESPsServiceRemoteTopicQueryRW *>(
        REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (*query == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kTable);
        return 0;
    }
    return 1;
}

void PRESPsServiceRemoteTopicQueryIterator_finish(struct REDACursor *cursor) {
    if (cursor != nullptr) {
        REDACursor_finish(cursor);
    }
}

const char *PRESPsWriter_parseInstanceStateTqSubexpression(const char *expression) {
    if (expression == nullptr) {
        return nullptr;
    }
    const char *s = skipWholeWord(expression, "@instance_state");
    s = s != nullptr ? skipWholeWord(s, "=") : nullptr;
    s = s != nullptr ? skipWholeWord(s, "alive") : nullptr;
    if (s == nullptr) {
        return nullptr;
    }
    const char *rest = REDAString_skipSpaces(s);
    if (*rest == '\0') {
        return rest;
    }
    return skipWholeWord(rest, "and");
}

int PRESPsWriter_createContentFilterPolicyFromTopicQuery(
    struct PRESPsServiceWriterRW *writerRW, int *failReason,
    struct PRESContentFilteredTopicPolicy *policy, int32_t *instanceStateFlag,
    const struct PRESTopicQuerySelection *selection, struct REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    const char *rest = PRESPsWriter_parseInstanceStateTqSubexpression(selection->filterExpression);
    *instanceStateFlag = rest != nullptr ? 1 : 0;
    const char *expression = selection->filterExpression;
    if (rest != nullptr) {
        rest = REDAString_skipSpaces(rest);
        expression = *rest == '\0' ? "1 = 1" : rest;
    }
    PRESLocalEndpoint *e = writerRW->endpoint;
    auto *me = e != nullptr ? reinterpret_cast<PRESPsService *>(e->head.service) : nullptr;
    if (me == nullptr) {
        return 0;
    }
    // The property laid out as the policy builder reads it: no name and no
    // related topic of its own, the class, the expression, then the whole
    // parameter strings.
    const PRESSequenceString &given = selection->filterParameters;
    const int count = PRESSequenceString_getStringCount(&given);
    if (count < 0) {
        return 0;
    }
    size_t parameterBytes = 0;
    for (int i = 0; i < count; ++i) {
        parameterBytes += std::strlen(given.buffer + parameterBytes) + 1;
    }
    const char *className = selection->filterClassName;
    std::string laid(2, '\0');
    const size_t classAt = laid.size();
    if (className != nullptr) {
        laid.append(className).push_back('\0');
    }
    const size_t expressionAt = laid.size();
    if (expression != nullptr) {
        laid.append(expression).push_back('\0');
    }
    const size_t parametersAt = laid.size();
    laid.append(given.buffer != nullptr ? given.buffer : "", parameterBytes);
    PRESContentFilterProperty property{};
    property.maximum = static_cast<uint32_t>(laid.size());
    property.length = static_cast<uint32_t>(laid.size());
    property.buffer = laid.data();
    property.contentFilterName = laid.data();
    property.relatedTopicName = laid.data() + 1;
    property.filterName = className != nullptr ? laid.data() + classAt : nullptr;
    property.filterExpression = expression != nullptr ? laid.data() + expressionAt : nullptr;
    property.parameters = count > 0 ? laid.data() + parametersAt : nullptr;
    property.parameterCount = count;
    const PRESTypePlugin *plugin = writerRW->typePlugin;
    if (!PRESParticipant_createContentFilteredTopicPolicy(
            me->parent.participant, failReason, e, &property, policy, nullptr,
            plugin != nullptr ? plugin->typeCode : nullptr,
            plugin != nullptr ? plugin->outerOperation3 : nullptr, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "content filter policy");
        return 0;
    }
    return 1;
}

const struct PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOnSync[6] = {{1, 1}, {1, 1}, {1, 1},
                                                                {1, 1}, {1, 1}, {1, 1}};
const struct PRESPsServiceRemoteTopicQueryTransition
    PRESPsService_g_remoteTopicQueryStateTransitionOffSync[6] = {{0, 0}, {0, 0}, {0, 0},
                                                                 {0, 0}, {0, 0}, {0, 0}};

int PRESPsService_dispatchReceivedTopicQuerySample(struct PRESPsService *service, int *failReason,
                                                   const char *channelName, int32_t serviceId,
                                                   void *, void *sample, void *sampleInfo,
                                                   struct REDAWorker *worker) {
    setFail(failReason, PRES_RETURN_ERROR);
    auto *forwarder =
        service != nullptr
            ? static_cast<PRESPsServiceBuiltinChannelForwarder *>(service->builtinChannelForwarder)
            : nullptr;
    const char *channel = channelName != nullptr ? channelName : "";
    if (forwarder == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_TRANSFORM_SAMPLE_FAILURE_s, channel);
        return 0;
    }
    PRESPsServiceTopicQueryRequest request{};
    PRESTopicQuerySelection_initialize(&request.selection);
    request.requestHandle.length = 16;
    int result = 1;
    if (!forwarder->TransformSampleToPres(channel, serviceId, 0, &request, sample, nullptr)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_TRANSFORM_SAMPLE_FAILURE_s, channel);
        result = 0;
    } else if (const Source source(sampleInfo); source.alive) {
        if (!source.validData) {
            setFail(failReason, PRES_RETURN_OK);
        } else if (!source.owns(request.readerGuid)) {
            source.warnForeign("TopicQuery", request.readerGuid);
            setFail(failReason, PRES_RETURN_OK);
        } else {
            if (PRESLog_isEnabled(kDebugBit, kSubmodule)) {
                const std::string text =
                    std::string("participant received a Topic Query with filter expression ") +
                    (request.selection.filterExpression != nullptr
                         ? request.selection.filterExpression
                         : "");
                PRESLog_logAt(kDebugBit, kSubmodule, &MOX_LOG_ANY_s, text.c_str());
            }
            if (!PRESPsService_dispatchTopicQueryOnReception(service, failReason, &request,
                                                             worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "dispatch");
                result = 0;
            }
        }
    } else {
        PRESLog_logAt(kDebugBit, kSubmodule, &MOX_LOG_ANY_s,
                      "participant received a Topic Query cancellation");
        // Only the participant that issued a query may cancel it.
        MIGRtpsGuid stored{};
        REDACursor *open = nullptr;
        const bool known = PRESPsService_lookupRemoteTopicQuery(service, nullptr, &stored, &open,
                                                                &request.topicQueryGuid, worker);
        if (open != nullptr) {
            REDACursor_finish(open);
        }
        if (known && !source.owns(stored)) {
            source.warnForeign("TopicQuery cancellation", stored);
            setFail(failReason, PRES_RETURN_OK);
        } else if (!PRESPsService_cancelTopicQuery(service, failReason, &request, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "cancel TopicQuery");
            result = 0;
        }
    }
    forwarder->ReturnPresSampleLoan(channel, serviceId, nullptr, &request, worker);
    return result;
}

int PRESPsService_dispatchTopicQueryOnReception(
    struct PRESPsService *service, int *failReason,
    const struct PRESPsServiceTopicQueryRequest *request, struct REDAWorker *worker) {
    setFail(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || request == nullptr) {
        preconditionFailed();
        return 0;
    }
    REDAWeakReference record{};
    int32_t reason = PRES_RETURN_ERROR;
    if (!PRESPsService_assertRemoteTopicQuery(
            service, &reason, &record, &request->selection, &request->topicQueryGuid,
            &request->readerGuid, &request->requestHandle, request->synchronizationValue, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "remote topic query");
        setFail(failReason, reason);
        return 0;
    }
    int64_t readerValue = 0;
    bool failed = false;
    if (!remoteReaderValue(service, request->readerGuid, &readerValue, &failed, worker)) {
        if (failed) {
            return 0;
        }
        setFail(failReason, PRES_RETURN_OK); // waits for a match
        return 1;
    }
    QueryCopy query;
    {
        TableCursor cursor(service, worker);
        if (!cursor) {
            return 0;
        }
        if (!REDACursor_gotoWeakReference(cursor.get(), nullptr, &record)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kTable);
            return 0;
        }
        const auto *ro = static_cast<const PRESPsServiceRemoteTopicQueryRO *>(
            REDACursor_getReadOnlyAreaFnc(cursor.get()));
        auto *rw = static_cast<PRESPsServiceRemoteTopicQueryRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (ro == nullptr || rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kTable);
            return 0;
        }
        const PRESPsServiceRemoteTopicQueryTransition &t =
            transition(readerValue, rw->synchronizationValue, rw->dispatchState,
                       PRES_PS_SERVICE_TOPIC_QUERY_EVENT_RECEIVED);
        rw->dispatchState = t.nextState;
        const bool copied =
            t.dispatch == 0 || PRESTopicQuerySelection_copy(&query.selection, &rw->selection) != 0;
        query.requestHandle = ro->requestHandle;
        (void)REDACursor_finishReadWriteArea(cursor.get());
        if (!copied) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy query selection");
            return 0;
        }
        if (t.dispatch == 0) {
            setFail(failReason, PRES_RETURN_OK);
            return 1;
        }
    }
    if (!dispatchToMatchedWriters(service, failReason, request->topicQueryGuid, request->readerGuid,
                                  query, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "dispatch topic query");
        return 0;
    }
    return 1;
}

int PRESPsService_cancelTopicQuery(struct PRESPsService *service, int *failReason,
                                   const struct PRESPsServiceTopicQueryRequest *request,
                                   struct REDAWorker *worker) {
    setFail(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || request == nullptr) {
        preconditionFailed();
        return 0;
    }
    int32_t removed = 0;
    if (!PRESPsService_removeRemoteTopicQuery(service, &removed, &request->topicQueryGuid,
                                              worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "remote topic query");
        return 0;
    }
    if (removed == 0) {
        setFail(failReason, PRES_RETURN_OK);
        return 1;
    }
    ServiceCursor writers(service->cursors.writer[kCancelWriterCursor], writerTable(), worker);
    if (!writers) {
        return 0;
    }
    REDACursor_gotoTopFnc(writers.get());
    while (writers.gotoNext()) {
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(writers.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "current writer");
            return 0;
        }
        const bool holds = rw->topicQueryDispatch.enable != 0 && rw->endpoint != nullptr &&
                           rw->endpoint->head.entity.state == 1 &&
                           PRESPsWriter_hasMatchedTopicQuery(rw, &request->topicQueryGuid) != 0;
        const bool ok = !holds || cancelForWriter(rw, failReason, *request);
        writers.finishModify();
        if (!ok) {
            return 0;
        }
    }
    setFail(failReason, PRES_RETURN_OK);
    return 1;
}

void PRESPsService_dispatchMatchingTopicQueries(struct PRESPsService *service,
                                                struct REDACursor *writerCursor,
                                                struct PRESPsServiceWriterRW *writerRW,
                                                const struct MIGRtpsGuid *readerGuid,
                                                int64_t synchronizationValue, int32_t event,
                                                struct REDAWorker *worker) {
    if (service == nullptr || writerRW == nullptr || readerGuid == nullptr ||
        writerRW->topicQueryDispatch.enable == 0 || event < 0 || event > 2) {
        return;
    }
    REDACursor *it = PRESPsService_getRemoteTopicQueryIterator(service, worker);
    if (it == nullptr) {
        return;
    }
    PRESInstanceHandle readerHandle{};
    pavo::pres::participant::makeInstanceHandle(&readerHandle, *readerGuid);
    const PRESPsServiceRemoteTopicQueryKey *key = nullptr;
    const PRESPsServiceRemoteTopicQueryRO *ro = nullptr;
    while (PRESPsServiceRemoteTopicQueryIterator_next(it, &key, &ro, worker)) {
        if (MIGRtpsGuid_compareFunction(&ro->readerGuid, readerGuid) != 0) {
            continue;
        }
        PRESPsServiceRemoteTopicQueryRW *rw = nullptr;
        if (!PRESPsServiceRemoteTopicQueryIterator_getQuery(it, &rw)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "get query from table");
            continue;
        }
        const PRESPsServiceRemoteTopicQueryTransition &t =
            transition(synchronizationValue, rw->synchronizationValue, rw->dispatchState, event);
        rw->dispatchState = t.nextState;
        if (t.dispatch == 0) {
            continue;
        }
        // The filter's compile reaches the participant's tables: no record
        // area of this table stays open meanwhile.
        QueryCopy query;
        const bool copied = PRESTopicQuerySelection_copy(&query.selection, &rw->selection) != 0;
        query.requestHandle = ro->requestHandle;
        const MIGRtpsGuid topicQuery = key->topicQueryGuid;
        (void)REDACursor_finishReadWriteArea(it);
        int reason = PRES_RETURN_ERROR;
        if (!copied || !PRESPsWriter_beginTopicQueryPublication(
                           writerCursor, writerRW, &reason, &query.selection, &topicQuery,
                           &readerHandle, &query.requestHandle, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "begin publication");
        }
    }
    PRESPsServiceRemoteTopicQueryIterator_finish(it);
}

void PRESPsService_dispatchTopicQueriesOnNewMatch(struct PRESPsService *service,
                                                  struct REDACursor *writerCursor,
                                                  struct PRESPsServiceWriterRW *writerRW,
                                                  const struct MIGRtpsGuid *readerGuid,
                                                  const void *synchronization,
                                                  struct REDAWorker *worker) {
    PRESPsService_dispatchMatchingTopicQueries(service, writerCursor, writerRW, readerGuid,
                                               valueAt(synchronization),
                                               PRES_PS_SERVICE_TOPIC_QUERY_EVENT_NEW_MATCH, worker);
}

void PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(struct PRESPsService *service,
                                                            struct REDACursor *writerCursor,
                                                            struct PRESPsServiceWriterRW *writerRW,
                                                            const struct MIGRtpsGuid *readerGuid,
                                                            const void *synchronization,
                                                            struct REDAWorker *worker) {
    PRESPsService_dispatchMatchingTopicQueries(
        service, writerCursor, writerRW, readerGuid, valueAt(synchronization),
        PRES_PS_SERVICE_TOPIC_QUERY_EVENT_READER_CHANGE, worker);
}

} // extern "C"
