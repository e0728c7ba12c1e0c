// The remote topic query table: the topic queries received from remote
// readers, keyed by their GUID, with the querying reader, the request's
// handle, the service's own copy of the selection, the synchronization value
// and the dispatch state. Its record types, creation, assert, remove, lookup
// and the iterator.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "PsServiceI.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_string.h"

namespace pres::psService {
namespace {

const char *const kTable = "pres remote topicQuery";

int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return MIGRtpsGuid_compareFunction(&a, &b);
}

void printArea(const void *area, const char *label, int indent) {
    pres::participant::printLabel(label, indent);
    if (area == nullptr) {
        PRESParticipantPrint_bare("NULL\n");
    }
}

// The worker's cursor on the table, finished with the scope unless handed
// out.
class TableCursor {
  public:
    TableCursor(PRESPsService *me, REDAWorker *worker) {
        if (!REDACursorPerWorker_assertAndStartCursorFnc(me->cursors.remoteTopicQuery[0], &cursor_,
                                                         nullptr, worker) ||
            cursor_ == nullptr) {
            cursor_ = nullptr;
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, kTable);
        }
    }
    ~TableCursor() {
        if (cursor_ != nullptr) {
            REDACursor_finish(cursor_);
        }
    }
    TableCursor(const TableCursor &) = delete;
    TableCursor &operator=(const TableCursor &) = delete;

    explicit operator bool() const { return cursor_ != nullptr; }
    REDACursor *get() const { return cursor_; }
    bool lock() const {
        if (!REDACursor_lockTable(cursor_, nullptr)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, kTable);
            return false;
        }
        return true;
    }
    REDACursor *release() {
        REDACursor *c = cursor_;
        cursor_ = nullptr;
        return c;
    }

  private:
    REDACursor *cursor_ = nullptr;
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

} // namespace
} // namespace pres::psService

using namespace pres::psService;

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

} // extern "C"
