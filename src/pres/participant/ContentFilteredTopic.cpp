// Content-filtered topics ("contentFilteredTopic") and the readers attached
// to them ("contentFilteredGroup"): creation, destruction, attachment, the
// updates of expression and parameters pushed to the attached readers, and
// the accessors.
#include <cstddef>
#include <cstring>

#include "ContentFilterI.h"
#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_topic.h"
#include "reda/reda_log.h"

namespace {

using namespace pavo::pres::participant;

const char *const kTable = "contentFilteredTopic";
const char *const kGroupTable = "contentFilteredGroup";

TableCursor topicCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.contentFilteredTopic, kTable, worker);
}
TableCursor groupCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.contentFilteredGroup, kGroupTable, worker);
}

PRESService *serviceOfReader(void *reader) {
    return reader != nullptr ? static_cast<PRESLocalEndpointHead *>(reader)->service : nullptr;
}

bool notifyReader(PRESService *service, void *reader, const PRESContentFilteredTopicPolicy &policy,
                  const PRESContentFilterProperty &property, REDAWorker *worker) {
    if (service == nullptr ||
        service->operations[PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE] == nullptr) {
        return false;
    }
    const auto notify = reinterpret_cast<PRESServiceNotifyOfContentFilterPolicyChangeFnc>(
        service->operations[PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE]);
    return notify(service, reader, 1, &policy, &property, worker) != 0;
}

// Every parameter a text, and an array whenever there is one.
bool validParameters(char *const *parameters, int32_t count) {
    if (count < 0 || (count > 0 && parameters == nullptr)) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (parameters[i] == nullptr) {
            return false;
        }
    }
    return true;
}

bool sameParameters(char *const *a, int32_t countA, char *const *b, int32_t countB) {
    if (countA != countB) {
        return false;
    }
    for (int32_t i = 0; i < countA; ++i) {
        if (a[i] != b[i] && std::strcmp(a[i], b[i]) != 0) {
            return false;
        }
    }
    return true;
}

void freeExpression(char *expression) {
    if (expression != nullptr) {
        MOXOsapiHeap_freeString(expression);
    }
}
void freeParameters(char **parameters) {
    if (parameters != nullptr) {
        MOXOsapiHeap_freeBufferAligned(parameters);
    }
}

// The related topic's type words the classes compile against.
struct TypeWords {
    MOXCdrTypeCode *typeCode = nullptr;
    PRESTypePluginOuterOperation operation = nullptr;
};
bool relatedTypeWords(PRESParticipant *participant, PRESTopic *relatedTopic, TypeWords *out,
                      REDAWorker *worker) {
    const PRESTypePlugin *plugin =
        PRESParticipant_getTypePluginFromTopic(participant, relatedTopic, worker);
    if (plugin == nullptr) {
        return false;
    }
    out->typeCode = plugin->typeCode;
    out->operation = plugin->outerOperation3;
    return true;
}

void *compileFilter(const PRESContentFilteredTopicRW &rw, const char *expression,
                    char *const *parameters, int32_t count, const TypeWords &words, void *previous,
                    int *error) {
    *error = 1;
    const PRESContentFilteredTopicImmutableProperty &fixed = rw.property.imutable;
    if (fixed.compile == nullptr) {
        return nullptr;
    }
    return fixed.compile(filterContextOf(&rw.handle), fixed.filterObject, expression,
                         const_cast<const char *const *>(parameters), count, words.typeCode,
                         words.operation, previous, error);
}

void finalizeHandle(const PRESContentFilteredTopicRW &rw, void *handle) {
    const PRESContentFilteredTopicImmutableProperty &fixed = rw.property.imutable;
    if (fixed.finalize != nullptr && handle != nullptr) {
        fixed.finalize(filterContextOf(&rw.handle), fixed.filterObject, handle);
    }
}

// Gives back what a creation took when it fails: the related topic's
// endpoint count, the class's user count, the name, the expression copy and
// the parameter array.
class CreationUndo {
  public:
    CreationUndo(PRESParticipant *participant, char **parameters, REDAWorker *worker)
        : participant_(participant), parameters_(parameters), worker_(worker) {}
    ~CreationUndo() {
        if (kept_) {
            return;
        }
        if (hasName_) {
            (void)PRESParticipant_removeStringWeakReference(participant_, &name_, worker_);
        }
        if (hasFilterType_) {
            (void)PRESParticipant_updateReferenceCountContentFilterType(participant_, &filterType_,
                                                                        -1, worker_);
        }
        if (topic_ != nullptr) {
            (void)PRESParticipant_changeLocalEndpointCountInLocalTopic(
                participant_, &topic_->selfWR, -1, worker_);
        }
        freeExpression(expression_);
        freeParameters(parameters_);
    }
    CreationUndo(const CreationUndo &) = delete;
    CreationUndo &operator=(const CreationUndo &) = delete;

    void endpointCounted(PRESTopic *topic) { topic_ = topic; }
    void filterTypeCounted(const REDAWeakReference &filterType) {
        filterType_ = filterType;
        hasFilterType_ = true;
    }
    void nameCounted(const REDAWeakReference &name) {
        name_ = name;
        hasName_ = true;
    }
    void expressionCopied(char *expression) { expression_ = expression; }
    void keep() { kept_ = true; }

  private:
    PRESParticipant *participant_;
    char **parameters_;
    REDAWorker *worker_;
    PRESTopic *topic_ = nullptr;
    REDAWeakReference filterType_{};
    REDAWeakReference name_{};
    char *expression_ = nullptr;
    bool hasFilterType_ = false;
    bool hasName_ = false;
    bool kept_ = false;
};

// The first group record of the name (and of the topic record when one is
// given); false when there is none.
bool gotoFirstGroupRecord(REDACursor *groups, const REDAWeakReference &name,
                          const REDAWeakReference *topic) {
    PRESContentFilteredGroupKey first{};
    first.nameWR = name;
    if (topic != nullptr) {
        first.topicWR = *topic;
    } else {
        // The smallest reference under the weak references' order.
        first.topicWR.index = 0x80000000u;
    }
    if (!REDACursor_gotoKeyLargerOrEqual(groups, nullptr, &first)) {
        return false;
    }
    const auto *key =
        static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKeyFnc(groups));
    return key != nullptr && sameRecord(key->nameWR, name) &&
           (topic == nullptr || sameRecord(key->topicWR, *topic));
}

} // namespace

extern "C" {

struct PRESContentFilteredTopic *PRESParticipant_createContentFilteredTopic(
    struct PRESParticipant *participant, int *failReason, const char *name,
    struct PRESTopic *relatedTopic, const char *expression, char **parameters,
    int32_t parameterCount, const char *className,
    const struct PRESContentFilteredTopicProperty *property, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || name == nullptr || relatedTopic == nullptr) {
        return nullptr;
    }
    if (!validParameters(parameters, parameterCount)) {
        setFailReason(failReason, PRES_RETURN_BAD_PARAMETER);
        return nullptr;
    }
    TypeWords words;
    if (!relatedTypeWords(participant, relatedTopic, &words, worker)) {
        return nullptr;
    }
    PRESContentFilteredTopicProperty defaults;
    if (property == nullptr) {
        property = PRESParticipant_getDefaultContentFilteredTopicProperty(&defaults);
    }
    if (className == nullptr) {
        className = PRESParticipant_getDefaultContentFilterName();
    }
    // The parameter array is the call's from here on.
    CreationUndo undo(participant, parameters, worker);
    if (!PRESParticipant_changeLocalEndpointCountInLocalTopic(participant, &relatedTopic->selfWR, 1,
                                                              worker)) {
        return nullptr;
    }
    undo.endpointCounted(relatedTopic);
    PRESContentFilter filter;
    REDAWeakReference filterType;
    if (!PRESParticipant_lookupContentFilterType(participant, className, &filter, &filterType, 1,
                                                 worker)) {
        return nullptr;
    }
    undo.filterTypeCounted(filterType);
    char *expressionCopy = duplicateFilterText(expression);
    if (expressionCopy == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "allocate string");
        return nullptr;
    }
    undo.expressionCopied(expressionCopy);
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return nullptr;
    }
    REDAWeakReference nameWR;
    int stringFailReason = PRES_RETURN_ERROR;
    if (!PRESParticipant_addStringWeakReference(participant, &stringFailReason, &nameWR, name,
                                                worker)) {
        if (stringFailReason != PRES_RETURN_OK) {
            setFailReason(failReason, stringFailReason);
        }
        return nullptr;
    }
    undo.nameCounted(nameWR);
    const PRESContentFilteredTopicRO ro{filter.filterObject, filterType, relatedTopic};
    int reason = REDA_RETURN_OK;
    int exists = 0;
    REDAWeakReference self;
    auto *rw = static_cast<PRESContentFilteredTopicRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), &reason, &exists, &self, &nameWR, &ro, participant->exclusiveArea));
    if (rw != nullptr && exists) {
        PRESLog_warn(kSubmodule, &PRES_LOG_ALREADY_EXISTS_ss, "ContentFilteredTopic", name);
        setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
        return nullptr;
    }
    if (rw == nullptr) {
        if (reason == REDA_RETURN_RECORD_MISMATCH) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_NAME_NOT_UNIQUE_s, name);
            setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, name);
            setFailReason(failReason, PRES_RETURN_OUT_OF_RESOURCES);
        }
        return nullptr;
    }
    PRESContentFilteredTopic &handle = rw->handle;
    int64_t total = 0;
    int64_t offset = 0;
    int32_t alignment = 0;
    if (participant->property.contentFilteredTopicUserObjectSize > 0 &&
        participantUserObjectLayout(sizeof(PRESContentFilteredTopicRW),
                                    participant->property.contentFilteredTopicUserObjectSize,
                                    participant->property.contentFilteredTopicUserObjectAlignment,
                                    &total, &offset, &alignment)) {
        handle.userObject = reinterpret_cast<char *>(rw) + offset;
    }
    handle.relatedTopic = relatedTopic;
    handle.participant = participant;
    handle.selfWR = self;
    rw->topic = &handle;
    rw->property = *property;
    PRESContentFilteredTopicImmutableProperty &fixed = rw->property.imutable;
    fixed.compile = filter.compile;
    fixed.evaluate = filter.evaluate;
    fixed.evaluateOnSerialized = filter.evaluateOnSerialized;
    fixed.query = filter.query;
    fixed.finalize = filter.finalize;
    fixed.filterObject = filter.filterObject;
    int error = 1;
    void *compiled =
        compileFilter(*rw, expressionCopy, parameters, parameterCount, words, nullptr, &error);
    PRESContentFilteredTopicPolicy &policy = rw->property.mutableProperty.filterPolicy;
    policy.handle = compiled;
    policy.evaluate = filter.evaluate;
    policy.evaluateOnSerialized = filter.evaluateOnSerialized;
    policy.query = filter.query;
    policy.finalize = filter.finalize;
    policy.filterObject = filter.filterObject;
    policy.preferDeserializedEvaluation = filter.preferDeserializedEvaluation;
    policy.context = filterContextOf(&handle);
    policy.doFilter = 1;
    rw->numLocalEndpoint = 0;
    if (error == 0) {
        rw->filterExpression = expressionCopy;
        rw->parameters = parameters;
        rw->parameterCount = parameterCount;
        undo.keep();
        setFailReason(failReason, PRES_RETURN_OK);
        return rw->topic;
    }
    logFilterCompileError(error, true);
    setFailReason(failReason, error);
    // The finalizer of the removed record must neither call back for an
    // object never handed out nor free what the undo frees.
    handle.userObject = nullptr;
    policy.finalize = nullptr;
    (void)cursor.remove();
    return nullptr;
}

int PRESParticipant_destroyContentFilteredTopic(struct PRESParticipant *participant,
                                                int *failReason,
                                                struct PRESContentFilteredTopic *topic,
                                                struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || topic == nullptr) {
        return 0;
    }
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoReference(&topic->selfWR)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PRESContentFilteredTopicRW>();
    if (rw == nullptr) {
        return 0;
    }
    return PRESParticipant_destroyOneContentFilteredTopicWithCursor(participant, failReason,
                                                                    cursor.get(), rw, worker);
}

int PRESParticipant_destroyOneContentFilteredTopicWithCursor(struct PRESParticipant *participant,
                                                             int *failReason,
                                                             struct REDACursor *cursor,
                                                             void *readWriteArea,
                                                             struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    auto *rw = static_cast<PRESContentFilteredTopicRW *>(readWriteArea);
    if (participant == nullptr || cursor == nullptr || rw == nullptr) {
        return 0;
    }
    if (rw->numLocalEndpoint != 0) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_FILTERED_TOPIC_ENDPOINTS_d,
                     rw->numLocalEndpoint);
        setFailReason(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
        return 0;
    }
    const auto *key = static_cast<const REDAWeakReference *>(REDACursor_getKeyFnc(cursor));
    const auto *ro =
        static_cast<const PRESContentFilteredTopicRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (key == nullptr || ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kTable);
        return 0;
    }
    const REDAWeakReference name = *key;
    const REDAWeakReference filterType = ro->filterTypeWR;
    PRESTopic *relatedTopic = ro->relatedTopic;
    const PRESContentFilteredTopicPolicy policy = rw->property.mutableProperty.filterPolicy;
    const int32_t context = filterContextOf(&rw->handle);
    int alreadyRemoved = 0;
    if (!REDACursor_removeRecord(cursor, nullptr, &alreadyRemoved)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kTable);
        return 0;
    }
    if (!alreadyRemoved) {
        (void)PRESParticipant_removeStringWeakReference(participant, &name, worker);
        if (relatedTopic != nullptr) {
            (void)PRESParticipant_changeLocalEndpointCountInLocalTopic(
                participant, &relatedTopic->selfWR, -1, worker);
        }
        (void)PRESParticipant_updateReferenceCountContentFilterType(participant, &filterType, -1,
                                                                    worker);
        if (policy.finalize != nullptr) {
            policy.finalize(context, policy.filterObject, policy.handle);
        }
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

struct PRESContentFilteredTopic *
PRESParticipant_lookupContentFilteredTopic(struct PRESParticipant *participant, const char *name,
                                           struct REDAWorker *worker) {
    REDAWeakReference nameWR;
    if (participant == nullptr || name == nullptr ||
        !PRESParticipant_lookupStringWeakReference(participant, &nameWR, name, worker)) {
        return nullptr;
    }
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor || !cursor.gotoKey(&nameWR)) {
        return nullptr;
    }
    PRESContentFilteredTopic *topic = nullptr;
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &topic, sizeof(topic),
                                      offsetof(PRESContentFilteredTopicRW, topic), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kTable);
        return nullptr;
    }
    return topic;
}

int PRESContentFilteredTopic_associateReader(struct PRESContentFilteredTopic *topic, void *reader,
                                             int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (topic == nullptr || reader == nullptr) {
        return 0;
    }
    PRESParticipant *participant = topic->participant;
    PRESService *service = serviceOfReader(reader);
    TableCursor topics = topicCursor(participant, worker);
    TableCursor groups = groupCursor(participant, worker);
    if (!topics || !groups.startedAndLocked()) {
        return 0;
    }
    if (!topics.gotoReference(&topic->selfWR)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_INVALID_FILTERED_TOPIC);
        return 0;
    }
    const auto *key = topics.key<REDAWeakReference>();
    const auto *ro = topics.readOnly<PRESContentFilteredTopicRO>();
    auto *rw =
        key != nullptr && ro != nullptr ? topics.modify<PRESContentFilteredTopicRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    PRESContentFilterProperty property;
    if (!PRESContentFilteredTopic_createFilterProperty(participant, &property, key, ro, rw,
                                                       worker)) {
        return 0;
    }
    const PRESContentFilteredGroupKey groupKey{*key, topic->selfWR, reader};
    const PRESContentFilteredGroupRO groupRO{service};
    int exists = 0;
    bool ok =
        REDACursor_assertRecord(groups.get(), nullptr, &exists, nullptr, &groupKey, &groupRO) != 0;
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kGroupTable);
    } else {
        // A reader attached again is counted once.
        if (!exists) {
            rw->numLocalEndpoint = saturatingAdd(rw->numLocalEndpoint, 1);
        }
        PRESContentFilteredTopicPolicy &policy = rw->property.mutableProperty.filterPolicy;
        PRESContentFilteredTopic_createFilterSignature(&property, &policy);
        ok = notifyReader(service, reader, policy, property, worker);
        if (!ok && !exists) {
            // The reader does not filter: it is not attached.
            (void)groups.remove();
            rw->numLocalEndpoint = saturatingAdd(rw->numLocalEndpoint, -1);
        }
    }
    PRESContentFilteredTopic_destroyFilterProperty(participant, &property);
    if (ok) {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return ok ? 1 : 0;
}

int PRESContentFilteredTopic_disassociateReader(struct PRESParticipant *participant, void *reader,
                                                int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr || reader == nullptr) {
        return 0;
    }
    PRESService *service = serviceOfReader(reader);
    TableCursor groups = groupCursor(participant, worker);
    if (!groups.startedAndLocked()) {
        return 0;
    }
    REDACursor_gotoTopFnc(groups.get());
    while (REDACursor_gotoNextFnc(groups.get())) {
        const auto *key = groups.key<PRESContentFilteredGroupKey>();
        const auto *ro = groups.readOnly<PRESContentFilteredGroupRO>();
        if (key == nullptr || ro == nullptr) {
            return 0;
        }
        if (key->reader != reader || ro->service != service) {
            continue;
        }
        const REDAWeakReference topicWR = key->topicWR;
        if (!groups.remove()) {
            return 0;
        }
        TableCursor topics = topicCursor(participant, worker);
        if (!topics) {
            return 0;
        }
        if (!topics.gotoReference(&topicWR)) {
            topics.logGotoReferenceFailure();
            return 0;
        }
        auto *rw = topics.modify<PRESContentFilteredTopicRW>();
        if (rw == nullptr) {
            return 0;
        }
        rw->numLocalEndpoint = saturatingAdd(rw->numLocalEndpoint, -1);
        break;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESContentFilteredTopic_updateContentFilteredGroup(struct PRESContentFilteredTopic *topic,
                                                        struct REDACursor *groupCursor,
                                                        const void *groupKeyPrefix, const void *key,
                                                        const void *readOnlyArea,
                                                        void *readWriteArea,
                                                        struct REDAWorker *worker) {
    if (topic == nullptr || groupCursor == nullptr || groupKeyPrefix == nullptr ||
        readWriteArea == nullptr) {
        return 0;
    }
    const auto &prefix = *static_cast<const PRESContentFilteredGroupKey *>(groupKeyPrefix);
    if (!gotoFirstGroupRecord(groupCursor, prefix.nameWR, &prefix.topicWR)) {
        // No reader: the signatures stay those of the last attachment.
        return 1;
    }
    PRESParticipant *participant = topic->participant;
    auto *rw = static_cast<PRESContentFilteredTopicRW *>(readWriteArea);
    PRESContentFilterProperty property;
    if (!PRESContentFilteredTopic_createFilterProperty(participant, &property, key, readOnlyArea,
                                                       rw, worker)) {
        return 0;
    }
    PRESContentFilteredTopicPolicy &policy = rw->property.mutableProperty.filterPolicy;
    PRESContentFilteredTopic_createFilterSignature(&property, &policy);
    bool ok = true;
    do {
        const auto *groupKey =
            static_cast<const PRESContentFilteredGroupKey *>(REDACursor_getKeyFnc(groupCursor));
        const auto *groupRO = static_cast<const PRESContentFilteredGroupRO *>(
            REDACursor_getReadOnlyAreaFnc(groupCursor));
        if (groupKey == nullptr || groupRO == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kGroupTable);
            ok = false;
            break;
        }
        if (!sameRecord(groupKey->nameWR, prefix.nameWR) ||
            !sameRecord(groupKey->topicWR, prefix.topicWR)) {
            break;
        }
        if (!notifyReader(groupRO->service, groupKey->reader, policy, property, worker)) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_UPDATE_READER_FILTER_FAILURE);
        }
    } while (REDACursor_gotoNextFnc(groupCursor));
    PRESContentFilteredTopic_destroyFilterProperty(participant, &property);
    return ok ? 1 : 0;
}

int PRESContentFilteredTopic_updateFilterExpression(struct PRESContentFilteredTopic *topic,
                                                    int *failReason, char *expression,
                                                    char **parameters, int32_t parameterCount,
                                                    struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (topic == nullptr) {
        return 0;
    }
    if (!validParameters(parameters, parameterCount)) {
        setFailReason(failReason, PRES_RETURN_BAD_PARAMETER);
        return 0;
    }
    PRESParticipant *participant = topic->participant;
    TypeWords words;
    if (!relatedTypeWords(participant, topic->relatedTopic, &words, worker)) {
        return 0;
    }
    TableCursor topics = topicCursor(participant, worker);
    TableCursor groups = groupCursor(participant, worker);
    if (!topics || !groups.startedAndLocked()) {
        return 0;
    }
    if (!topics.gotoReference(&topic->selfWR)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_INVALID_FILTERED_TOPIC);
        return 0;
    }
    const auto *key = topics.key<REDAWeakReference>();
    const auto *ro = topics.readOnly<PRESContentFilteredTopicRO>();
    auto *rw =
        key != nullptr && ro != nullptr ? topics.modify<PRESContentFilteredTopicRW>() : nullptr;
    // The record is reached: from here the new buffers are stored or freed,
    // and never freed while the record holds them.
    char *const oldExpression = rw != nullptr ? rw->filterExpression : nullptr;
    char **const oldParameters = rw != nullptr ? rw->parameters : nullptr;
    const auto freeNew = [&](char *keptExpression, char **keptParameters) {
        if (expression != keptExpression) {
            freeExpression(expression);
        }
        if (parameters != keptParameters) {
            freeParameters(parameters);
        }
    };
    if (rw == nullptr) {
        freeNew(oldExpression, oldParameters);
        return 0;
    }
    const bool expressionChanged =
        expression != nullptr && expression != oldExpression &&
        (oldExpression == nullptr || std::strcmp(expression, oldExpression) != 0);
    const bool parametersChanged =
        !sameParameters(parameters, parameterCount, oldParameters, rw->parameterCount);
    if (!expressionChanged && !parametersChanged) {
        freeNew(oldExpression, oldParameters);
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    PRESContentFilteredTopicPolicy &policy = rw->property.mutableProperty.filterPolicy;
    const bool afresh = compilesAfresh(
        PRESParticipant_getContentFilterTypeName(participant, &ro->filterTypeWR, worker));
    const PRESContentFilteredGroupKey prefix{*key, topic->selfWR, nullptr};
    const auto pushToReaders = [&]() {
        return PRESContentFilteredTopic_updateContentFilteredGroup(topic, groups.get(), &prefix,
                                                                   key, ro, rw, worker) != 0;
    };
    void *const oldHandle = policy.handle;
    const int32_t oldCount = rw->parameterCount;
    int error = 1;
    void *newHandle =
        compileFilter(*rw, expression != nullptr ? expression : oldExpression, parameters,
                      parameterCount, words, afresh ? nullptr : oldHandle, &error);
    if (error != 0) {
        logFilterCompileError(error, false);
        setFailReason(failReason, error);
        freeNew(oldExpression, oldParameters);
        if (!afresh) {
            if (policy.handle == nullptr) {
                int again = 1;
                void *recompiled = compileFilter(*rw, oldExpression, oldParameters, oldCount, words,
                                                 nullptr, &again);
                if (again == 0) {
                    policy.handle = recompiled;
                }
            }
            (void)pushToReaders();
        }
        return 0;
    }
    if (expression != nullptr) {
        rw->filterExpression = expression;
    }
    rw->parameters = parameters;
    rw->parameterCount = parameterCount;
    policy.handle = newHandle;
    if (pushToReaders()) {
        if (afresh) {
            finalizeHandle(*rw, oldHandle);
        }
        if (expression != nullptr && oldExpression != expression) {
            freeExpression(oldExpression);
        }
        if (oldParameters != parameters) {
            freeParameters(oldParameters);
        }
        setFailReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "update content filtered group");
    rw->filterExpression = oldExpression;
    rw->parameters = oldParameters;
    rw->parameterCount = oldCount;
    if (afresh) {
        finalizeHandle(*rw, newHandle);
        policy.handle = oldHandle;
    } else {
        int again = 1;
        void *recompiled =
            compileFilter(*rw, oldExpression, oldParameters, oldCount, words, newHandle, &again);
        if (again == 0) {
            policy.handle = recompiled;
        } else {
            logFilterCompileError(again, true);
            finalizeHandle(*rw, newHandle);
            policy.handle = nullptr;
        }
        if (!pushToReaders()) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "update content filtered group (old data))");
        }
    }
    freeNew(oldExpression, oldParameters);
    return 0;
}

int PRESContentFilteredTopic_updateFilterParameters(struct PRESContentFilteredTopic *topic,
                                                    int *failReason, char **parameters,
                                                    int32_t parameterCount,
                                                    struct REDAWorker *worker) {
    return PRESContentFilteredTopic_updateFilterExpression(topic, failReason, nullptr, parameters,
                                                           parameterCount, worker);
}

void *PRESContentFilteredTopic_lookupDataReader(struct PRESParticipant *participant,
                                                const char *name, int *relatedFlag,
                                                struct REDAWorker *worker) {
    if (relatedFlag != nullptr) {
        *relatedFlag = 0;
    }
    REDAWeakReference nameWR;
    if (participant == nullptr || name == nullptr ||
        !PRESParticipant_lookupStringWeakReference(participant, &nameWR, name, worker)) {
        return nullptr;
    }
    TableCursor groups = groupCursor(participant, worker);
    if (!groups) {
        return nullptr;
    }
    const auto readerHere = [&]() {
        const auto *key = groups.key<PRESContentFilteredGroupKey>();
        return key != nullptr ? key->reader : nullptr;
    };
    if (gotoFirstGroupRecord(groups.get(), nameWR, nullptr)) {
        return readerHere();
    }
    TableCursor topics = topicCursor(participant, worker);
    if (!topics) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(topics.get());
    while (REDACursor_gotoNextFnc(topics.get())) {
        const auto *key = topics.key<REDAWeakReference>();
        const auto *ro = topics.readOnly<PRESContentFilteredTopicRO>();
        if (key == nullptr || ro == nullptr) {
            return nullptr;
        }
        const char *relatedName = PRESTopic_getTopicName(ro->relatedTopic, worker);
        if (relatedName == nullptr || std::strcmp(relatedName, name) != 0) {
            continue;
        }
        REDAWeakReference topicWR;
        if (!topics.weakReference(&topicWR)) {
            return nullptr;
        }
        if (gotoFirstGroupRecord(groups.get(), *key, &topicWR)) {
            if (relatedFlag != nullptr) {
                *relatedFlag = 1;
            }
            return readerHere();
        }
    }
    return nullptr;
}

void PRESContentFilteredTopic_getContentFilterPolicy(struct PRESParticipant *participant,
                                                     struct PRESContentFilteredTopic *topic,
                                                     struct PRESContentFilteredTopicPolicy *policy,
                                                     struct REDAWorker *worker) {
    if (participant == nullptr || topic == nullptr || policy == nullptr) {
        return;
    }
    TableCursor topics = topicCursor(participant, worker);
    if (!topics) {
        return;
    }
    if (!topics.gotoReference(&topic->selfWR)) {
        topics.logGotoReferenceFailure();
        return;
    }
    const auto *rw = topics.modify<PRESContentFilteredTopicRW>();
    if (rw != nullptr) {
        *policy = rw->property.mutableProperty.filterPolicy;
    }
}

void *PRESContentFilteredTopic_getUserObject(const struct PRESContentFilteredTopic *topic) {
    return topic != nullptr ? topic->userObject : nullptr;
}

struct PRESTopic *
PRESContentFilteredTopic_getRelatedTopic(const struct PRESContentFilteredTopic *topic) {
    return topic != nullptr ? topic->relatedTopic : nullptr;
}

const char *PRESContentFilteredTopic_getTypeName(struct PRESContentFilteredTopic *topic,
                                                 struct REDAWorker *worker) {
    return topic != nullptr ? PRESTopic_getTypeName(topic->relatedTopic, worker) : nullptr;
}

const char *PRESContentFilteredTopic_getTopicName(struct PRESContentFilteredTopic *topic,
                                                  struct REDAWorker *worker) {
    if (topic == nullptr) {
        return nullptr;
    }
    REDAWeakReference name;
    {
        TableCursor topics = topicCursor(topic->participant, worker);
        if (!topics || !topics.gotoReference(&topic->selfWR)) {
            return nullptr;
        }
        const auto *key = topics.key<REDAWeakReference>();
        if (key == nullptr) {
            return nullptr;
        }
        name = *key;
    }
    return PRESParticipant_getStringFromStringWeakReference(topic->participant, &name, worker);
}

const char *PRESContentFilteredTopic_getFilterName(struct PRESContentFilteredTopic *topic,
                                                   struct REDAWorker *worker) {
    if (topic == nullptr) {
        return nullptr;
    }
    REDAWeakReference filterType;
    {
        TableCursor topics = topicCursor(topic->participant, worker);
        if (!topics || !topics.gotoReference(&topic->selfWR)) {
            return nullptr;
        }
        const auto *ro = topics.readOnly<PRESContentFilteredTopicRO>();
        if (ro == nullptr) {
            return nullptr;
        }
        filterType = ro->filterTypeWR;
    }
    return PRESParticipant_getContentFilterTypeName(topic->participant, &filterType, worker);
}

const char *PRESContentFilteredTopic_getFilterExpression(struct PRESContentFilteredTopic *topic,
                                                         struct REDAWorker *worker) {
    if (topic == nullptr) {
        return nullptr;
    }
    TableCursor topics = topicCursor(topic->participant, worker);
    if (!topics || !topics.gotoReference(&topic->selfWR)) {
        return nullptr;
    }
    const auto *rw = topics.modify<PRESContentFilteredTopicRW>();
    return rw != nullptr ? rw->filterExpression : nullptr;
}

char **PRESContentFilteredTopic_getFilterParameters(struct PRESContentFilteredTopic *topic,
                                                    int32_t *count, int *failReason,
                                                    struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (topic == nullptr) {
        return nullptr;
    }
    TableCursor topics = topicCursor(topic->participant, worker);
    if (!topics || !topics.gotoReference(&topic->selfWR)) {
        return nullptr;
    }
    const auto *rw = topics.modify<PRESContentFilteredTopicRW>();
    if (rw == nullptr) {
        return nullptr;
    }
    if (count != nullptr) {
        *count = rw->parameterCount;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return rw->parameters;
}

int PRESParticipant_getCFTCount(struct PRESParticipant *participant, struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    TableCursor topics(participant->cursors.contentFilteredTopic, kTable, worker, true);
    return topics ? REDACursor_getTableRecordCountFnc(topics.get()) : 0;
}

struct REDACursor *PRESParticipant_getCFTIterator(struct PRESParticipant *participant,
                                                  int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr) {
        return nullptr;
    }
    TableCursor topics = topicCursor(participant, worker);
    if (!topics) {
        return nullptr;
    }
    REDACursor_gotoTopFnc(topics.get());
    setFailReason(failReason, PRES_RETURN_OK);
    return topics.release();
}

struct PRESContentFilteredTopic *
PRESParticipant_getNextCFT(struct PRESParticipant *, int *failReason, struct REDACursor *iterator) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (iterator == nullptr) {
        return nullptr;
    }
    if (!REDACursor_gotoNextFnc(iterator)) {
        setFailReason(failReason, PRES_RETURN_OK);
        return nullptr;
    }
    PRESContentFilteredTopic *topic = nullptr;
    if (!REDACursor_copyReadWriteArea(iterator, nullptr, &topic, sizeof(topic),
                                      offsetof(PRESContentFilteredTopicRW, topic), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kTable);
        return nullptr;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return topic;
}

void PRESParticipant_returnCFTIterator(struct PRESParticipant *, struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

void PRESParticipant_finalizeContentFilteredTopicRecord(void *participant, const void *,
                                                        const void *, void *readWriteArea,
                                                        struct REDAWorker *worker) {
    auto *me = static_cast<PRESParticipant *>(participant);
    auto *rw = static_cast<PRESContentFilteredTopicRW *>(readWriteArea);
    if (me == nullptr || rw == nullptr) {
        return;
    }
    const PRESParticipantEntityFinalizePair &listener =
        me->entityFinalizationListener.contentFilteredTopic;
    if (listener.callback != nullptr && rw->handle.userObject != nullptr) {
        listener.callback(listener.data, rw->handle.userObject, worker);
    }
    std::memset(&rw->handle, 0, sizeof(rw->handle));
    rw->topic = nullptr;
    freeExpression(rw->filterExpression);
    rw->filterExpression = nullptr;
    freeParameters(rw->parameters);
    rw->parameters = nullptr;
    rw->parameterCount = 0;
}

} // extern "C"

namespace pavo::pres::participant {

bool destroyContentFilteredTopics(PRESParticipant *participant, int *failReason,
                                  REDAWorker *worker) {
    if (participant->cursors.contentFilteredTopic == nullptr) {
        return true;
    }
    TableCursor cursor = topicCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return false;
    }
    bool ok = true;
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        auto *rw = static_cast<PRESContentFilteredTopicRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kTable);
            continue;
        }
        if (rw->property.imutable.keepOnDestroyAll == 0) {
            int reason = PRES_RETURN_ERROR;
            if (!PRESParticipant_destroyOneContentFilteredTopicWithCursor(
                    participant, &reason, cursor.get(), rw, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                                  "content filtered topic");
                setFailReason(failReason, reason);
                ok = false;
            }
        }
        cursor.finishModify();
    }
    return ok;
}

} // namespace pavo::pres::participant
