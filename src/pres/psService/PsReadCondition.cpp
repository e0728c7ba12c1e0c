// Read and query conditions of a local reader: creation and deletion, the
// reader's filter slots that query conditions with the same class,
// expression and parameters share, and new query parameters. Every change of
// the lists, the slots and the trigger states runs under the reader's
// record; the service's condition counts change under the service's area.
#include <cstring>

#include "PsReadConditionI.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_typePlugin.h"
#include "reda/guards.hpp"

namespace pavo::pres::readCondition {

namespace {

using psReader::hasKeyedMainQueue;
using psReader::keyedQueue;
using psReader::unkeyedQueue;
using Slot = PRESQueryConditionContentFilter;

// The word of the reader resource limits that holds the reader's filter
// slots (counted from 1; words 22 to 39 are the second block).
constexpr int kMaxQueryConditionFiltersWord = 29;

struct ServiceAreaReport {
    static void takeFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE); }
    static void giveFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE); }
};
using ServiceArea = pavo::reda::BasicExclusiveAreaGuard<ServiceAreaReport>;

void setReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

PRESPsService *serviceOfReader(PRESPsReader *reader) {
    return psReader::serviceOf(psReader::endpointOf(reader));
}

bool keyedReader(const PRESPsServiceReaderRW *rw) {
    return hasKeyedMainQueue(rw->endpoint->head.entity.guid.objectId);
}

bool enabledReader(const PRESPsServiceReaderRW *rw) {
    return rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
}

REDAFastBufferPool *poolOf(PRESPsService *me, bool query) {
    return me
        ->pools[query ? PRES_PS_SERVICE_POOL_QUERY_CONDITION : PRES_PS_SERVICE_POOL_READ_CONDITION];
}

// The parameter buffer a creation or a change takes over: freed when the
// scope ends unless a slot took it.
class ParameterBuffer {
  public:
    explicit ParameterBuffer(char **parameters) : parameters_(parameters) {}
    ~ParameterBuffer() {
        if (parameters_ != nullptr) {
            MOXOsapiHeap_freeBufferAligned(parameters_);
        }
    }
    ParameterBuffer(const ParameterBuffer &) = delete;
    ParameterBuffer &operator=(const ParameterBuffer &) = delete;
    char **get() const { return parameters_; }
    char **release() { return std::exchange(parameters_, nullptr); }

  private:
    char **parameters_;
};

char *copyString(const char *text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    char *copy = nullptr;
    MOXOsapiHeap_allocateString(&copy, static_cast<int>(length));
    if (copy == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(length));
        return nullptr;
    }
    if (length > 0) {
        std::memcpy(copy, text, length);
    }
    copy[length] = '\0';
    return copy;
}

void freeString(char *&text) {
    if (text != nullptr) {
        MOXOsapiHeap_freeString(text);
        text = nullptr;
    }
}

bool sameText(const char *a, const char *b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

bool sameParameters(const Slot &s, char *const *parameters, int32_t count) {
    if (s.parameterCount != count) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!sameText(s.parameters[i], parameters[i])) {
            return false;
        }
    }
    return true;
}

// The slots a reader may use: its queue's when it has one (the queue has no
// more), else its resource limits'.
int32_t slotLimit(const PRESPsServiceReaderRW *rw) {
    int32_t limit = 0;
    if (rw->queue != nullptr) {
        limit = keyedReader(rw) ? keyedQueue(rw)->property.maxQueryConditionFilters
                                : unkeyedQueue(rw)->property.maxQueryConditionFilters;
    } else {
        limit = rw->readerResourceLimits.words22To39[kMaxQueryConditionFiltersWord - 22];
    }
    return limit < 0
               ? 0
               : (limit > PRES_QUERY_CONDITION_SLOT_MAX ? PRES_QUERY_CONDITION_SLOT_MAX : limit);
}

// The lowest free slot of the mask.
int32_t lowestFree(uint32_t mask) {
    return lowestSlot(~mask & (mask + 1));
}

Slot *findShared(PRESPsServiceReaderRW *rw, const char *className, const char *expression,
                 char *const *parameters, int32_t count) {
    for (uint32_t m = rw->queryFilterSlotMask; m != 0; m &= m - 1) {
        Slot &s = rw->queryFilterSlots[lowestSlot(m)];
        if (sameText(s.className, className) && sameText(s.expression, expression) &&
            sameParameters(s, parameters, count)) {
            return &s;
        }
    }
    return nullptr;
}

// The class operations of a slot: the test class, or a class registered
// with the participant.
bool loadClass(PRESPsService *me, Slot &s, const char *className, REDAWorker *worker) {
    if (std::strcmp(className, PRES_PS_READER_TEST_FILTER_NAME) == 0) {
        s.compile = PRESPsReader_QueryConditionDummyCompile;
        s.evaluate = PRESPsReader_QueryConditionDummyEvaluate;
        s.evaluateOnSerialized = PRESPsReader_QueryConditionDummyEvaluate;
        s.finalize = PRESPsReader_QueryConditionDummyFinalize;
        s.query = PRESPsReader_QueryConditionDummyQuery;
        s.filterData = nullptr;
        s.classFlag = 1; // like the default class: no serialized form needed
        s.compiledFilter = &PRESPsReader_QueryConditionDummyHandle;
        return true;
    }
    PRESContentFilter filter{};
    if (!PRESParticipant_lookupContentFilterType(me->parent.participant, className, &filter,
                                                 nullptr, 0, worker)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_FILTER_TYPE_NOT_REGISTERED_s,
                          className);
        return false;
    }
    s.compile = filter.compile;
    s.evaluate = filter.evaluate;
    s.evaluateOnSerialized = filter.evaluateOnSerialized;
    s.finalize = filter.finalize;
    s.query = filter.query;
    s.filterData = filter.filterObject;
    s.classFlag = filter.preferDeserializedEvaluation;
    return true;
}

// Compiles the slot's expression with parameters; false (logged) with
// *error the class's code.
bool compile(const PRESPsServiceReaderRW *rw, Slot &s, char *const *parameters, int32_t count,
             int *error) {
    *error = 0;
    const PRESTypePlugin *plugin = rw->typePlugin;
    void *compiled =
        s.compile != nullptr
            ? s.compile(0, s.filterData, s.expression, const_cast<const char *const *>(parameters),
                        count, plugin != nullptr ? plugin->typeCode : nullptr,
                        plugin != nullptr ? plugin->outerOperation3 : nullptr, nullptr, error)
            : nullptr;
    if (s.compile == nullptr) {
        *error = 1;
    }
    if (*error != 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_FILTER_COMPILE_ERROR_d, *error);
        return false;
    }
    s.compiledFilter = compiled;
    s.queryResult = s.query != nullptr ? s.query(s.filterKind, s.filterData, compiled, nullptr) : 0;
    return true;
}

void finalizeCompiled(Slot &s) {
    if (s.finalize != nullptr && s.compiledFilter != nullptr) {
        s.finalize(s.filterKind, s.filterData, s.compiledFilter);
    }
    s.compiledFilter = nullptr;
}

void freeParameters(Slot &s) {
    if (s.parameters != nullptr) {
        MOXOsapiHeap_freeBufferAligned(s.parameters);
    }
    s.parameters = nullptr;
    s.parameterCount = 0;
}

// The queues call their own evaluate types, the class's operations take the
// sample and its information untyped: the queues get these with the slot as
// their filter data, and the slot calls its class.
int evaluateThroughSlot(int32_t classWord, void *slot, void *compiled, const void *sample,
                        const PRESFilterSampleInfo *info) {
    const auto *s = static_cast<const Slot *>(slot);
    return s->evaluate(classWord, s->filterData, compiled, sample, info);
}
int evaluateSerializedThroughSlot(int32_t classWord, void *slot, void *compiled,
                                  MOXCdrStream *stream, const PRESFilterSampleInfo *info) {
    const auto *s = static_cast<const Slot *>(slot);
    return s->evaluateOnSerialized(classWord, s->filterData, compiled, stream, info);
}

// The slot's filter in a keyed or unkeyed queue; words gets the slot's
// state in the queue.
bool addFilterTo(void *queue, bool keyed, Slot &s, PRESQueryConditionStateSet &set) {
    auto *words = reinterpret_cast<uint32_t *>(&set);
    const int ok =
        keyed ? PRESCstReaderCollator_addQueryConditionFilter(
                    static_cast<PRESCstReaderCollator *>(queue), s.slotIndex, s.filterKind,
                    s.compiledFilter, s.evaluate != nullptr ? evaluateThroughSlot : nullptr,
                    s.evaluateOnSerialized != nullptr ? evaluateSerializedThroughSlot : nullptr, &s,
                    s.queryResult, s.classFlag, words)
              : PRESPsReaderQueue_addQueryConditionFilter(
                    static_cast<PRESPsReaderQueue *>(queue), s.slotIndex, s.filterKind,
                    s.compiledFilter, s.evaluate != nullptr ? evaluateThroughSlot : nullptr,
                    s.evaluateOnSerialized != nullptr ? evaluateSerializedThroughSlot : nullptr, &s,
                    s.queryResult, s.classFlag, words);
    if (ok == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "query condition filter");
        return false;
    }
    return true;
}

// The slot's filter in the reader's queue, and its present state.
void registerSlot(PRESPsServiceReaderRW *rw, Slot &s) {
    if (rw->queue == nullptr) {
        return;
    }
    PRESQueryConditionStateSet set{};
    if (addFilterTo(rw->queue, keyedReader(rw), s, set)) {
        rw->queryConditionStates[s.slotIndex].current = set.states[s.slotIndex];
    }
}

void unregisterSlot(PRESPsServiceReaderRW *rw, const Slot &s) {
    if (rw->queue == nullptr || !enabledReader(rw)) {
        return;
    }
    if (keyedReader(rw)) {
        (void)PRESCstReaderCollator_removeQueryConditionFilter(keyedQueue(rw), s.slotIndex);
    } else {
        PRESPsReaderQueue_removeQueryConditionFilter(unkeyedQueue(rw), s.slotIndex);
    }
}

// Marks slot index in use with own copies of the names; false (logged, the
// slot left free) when a copy cannot be had.
bool occupy(PRESPsServiceReaderRW *rw, Slot &s, const char *className, const char *expression) {
    s.className = copyString(className);
    s.expression = copyString(expression);
    if (s.className == nullptr || s.expression == nullptr) {
        freeString(s.className);
        freeString(s.expression);
        return false;
    }
    rw->queryFilterSlotMask |= 1u << s.slotIndex;
    ++rw->queryFilterCount;
    return true;
}

// A slot whose last condition went, or whose compile failed: nothing of it
// is left.
void releaseSlot(PRESPsServiceReaderRW *rw, Slot &s) {
    finalizeCompiled(s);
    freeParameters(s);
    unregisterSlot(rw, s);
    freeString(s.className);
    freeString(s.expression);
    rw->queryFilterSlotMask &= ~(1u << s.slotIndex);
    --rw->queryFilterCount;
    rw->queryConditionStates[s.slotIndex] = PRESConditionTriggerState{};
    s = Slot{};
}

// The slot a new query condition uses: a shared one (its reference counted,
// the parameters released), or a free one compiled with the parameters
// (which it owns then). *taken says which; NULL (logged) on failure.
Slot *slotForCondition(PRESPsService *me, PRESPsServiceReaderRW *rw, const char *className,
                       const char *expression, ParameterBuffer &parameters, int32_t count,
                       bool *taken, REDAWorker *worker) {
    *taken = false;
    if (Slot *shared = findShared(rw, className, expression, parameters.get(), count)) {
        ++shared->referenceCount;
        return shared;
    }
    if (rw->queryFilterCount >= slotLimit(rw)) {
        PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                     "QueryConditionContentFilterCount maximum");
        return nullptr;
    }
    const int32_t index = lowestFree(rw->queryFilterSlotMask);
    Slot &s = rw->queryFilterSlots[index];
    s = Slot{};
    s.slotIndex = index;
    if (!loadClass(me, s, className, worker)) {
        s = Slot{};
        return nullptr;
    }
    // The expression is compiled from the copy the slot keeps.
    if (!occupy(rw, s, className, expression)) {
        s = Slot{};
        return nullptr;
    }
    int error = 0;
    if (!compile(rw, s, parameters.get(), count, &error)) {
        freeString(s.className);
        freeString(s.expression);
        rw->queryFilterSlotMask &= ~(1u << index);
        --rw->queryFilterCount;
        s = Slot{};
        return nullptr;
    }
    s.parameters = parameters.release();
    s.parameterCount = count;
    s.referenceCount = 1;
    rw->queryConditionStates[index] = PRESConditionTriggerState{};
    *taken = true;
    return &s;
}

// Gives back a slot reference of a condition that goes.
void dropSlotReference(PRESPsServiceReaderRW *rw, Slot &s) {
    if (--s.referenceCount <= 0) {
        releaseSlot(rw, s);
    }
}

// The user object after the record in its pool buffer, NULL without one.
void *userObjectOf(PRESPsService *me, PRESPsReadCondition *record, bool query) {
    const PRESPsServiceExtension &e =
        query ? me->resources.queryConditionExtension : me->resources.readConditionExtension;
    if (e.size <= 0) {
        return nullptr;
    }
    const size_t alignment = e.alignment > 1 ? static_cast<size_t>(e.alignment) : 1;
    const size_t offset = (sizeof(PRESPsReadCondition) + alignment - 1) / alignment * alignment;
    return reinterpret_cast<char *>(record) + offset;
}

int32_t limitOf(const PRESPsService *me, bool query) {
    return query ? me->resources.queryConditionAllocation.maximumCount
                 : me->resources.readConditionAllocation.maximumCount;
}

int32_t &countOf(PRESPsService *me, bool query) {
    return query ? me->queryConditionCount : me->readConditionCount;
}

// Sets a new condition whose states are already present.
void triggerIfPresent(PRESPsReadCondition &c, PRESConditionTriggerState &state,
                      REDAWorker *worker) {
    if ((state.current & c.stateBits) != 0) {
        (void)PRESCondition_set_trigger_value(&c.condition, nullptr, PRES_CONDITION_TRIGGER_SET,
                                              worker);
        state.applied |= state.current & c.stateBits;
    }
}

PRESConditionTriggerState &stateOf(PRESPsServiceReaderRW *rw, const PRESPsReadCondition &c) {
    return c.filter != nullptr ? rw->queryConditionStates[c.filter->slotIndex]
                               : rw->readConditionState;
}

// The reader-record part of a creation; NULL on failure.
PRESPsReadCondition *createUnderReader(PRESPsService *me, PRESPsReader *reader,
                                       const uint32_t (&masks)[4], const char *expression,
                                       ParameterBuffer &parameters, int32_t count,
                                       const char *className, REDAWorker *worker) {
    const bool query = className != nullptr;
    ConditionReader r(reader, false, kConditionCursor, worker);
    PRESPsServiceReaderRW *rw = r.area();
    if (rw == nullptr) {
        return nullptr;
    }
    Slot *slot = nullptr;
    bool taken = false;
    if (query) {
        slot = slotForCondition(me, rw, className, expression, parameters, count, &taken, worker);
        if (slot == nullptr) {
            return nullptr;
        }
    }
    auto *c = static_cast<PRESPsReadCondition *>(
        REDAFastBufferPool_getBufferWithSize(poolOf(me, query), -1));
    if (c == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          query ? "query condition" : "read condition");
        if (slot != nullptr) {
            dropSlotReference(rw, *slot);
        }
        return nullptr;
    }
    *c = PRESPsReadCondition{};
    c->reader = reader;
    c->self = c;
    c->sampleStateMask = masks[0];
    c->viewStateMask = masks[1];
    c->instanceStateMask = masks[2];
    c->streamKindMask = masks[3];
    c->stateBits = PRESReadCondition_convertMasksToBitsI(masks[0], masks[1], masks[2], masks[3]);
    c->filter = slot;
    REDAInlineList &list = query ? rw->queryConditionList : rw->readConditionList;
    REDAInlineList_addNodeToFrontEA(&list, &c->node);
    ++(query ? rw->queryConditionCount : rw->readConditionCount);
    PRESConditionTriggerState &state = stateOf(rw, *c);
    state.interest |= c->stateBits;
    (void)PRESCondition_initialize(&c->condition, userObjectOf(me, c, query), 0, r.recordArea());
    if (r.enabled()) {
        if (taken) {
            registerSlot(rw, *slot);
        }
        triggerIfPresent(*c, state, worker);
    }
    return c;
}

// The reader-record part of a deletion.
int deleteUnderReader(PRESPsReader *reader, int *failReason, PRESPsReadCondition *c,
                      PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    if (c == nullptr || rw == nullptr || c->reader != reader) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "reader not owner");
        return 0;
    }
    if (!PRESCondition_detach(&c->condition, worker)) {
        return 0;
    }
    PRESPsService *me = serviceOfReader(reader);
    const bool query = c->node.list == &rw->queryConditionList;
    REDAInlineList &list = query ? rw->queryConditionList : rw->readConditionList;
    REDAInlineList_removeNodeEA(&list, &c->node);
    --(query ? rw->queryConditionCount : rw->readConditionCount);
    if (!query) {
        rw->readConditionState.interest = interestOf(&rw->readConditionList, -1);
        rw->readConditionState.applied &= rw->readConditionState.interest;
    } else if (Slot *slot = c->filter; slot != nullptr) {
        const int32_t index = slot->slotIndex;
        dropSlotReference(rw, *slot);
        PRESConditionTriggerState &state = rw->queryConditionStates[index];
        state.interest = interestOf(&rw->queryConditionList, index);
        state.applied &= state.interest;
    }
    PRESPsService_readConditionFinalize(me, &c->condition, worker);
    c->self = nullptr;
    REDAFastBufferPool_returnBuffer(poolOf(me, query), c);
    ServiceArea area(worker, me->exclusiveArea);
    if (!area) {
        return 0;
    }
    // Read without the area by the limit check of a creation.
    (void)pavo::fetchSub(countOf(me, query), 1);
    if (!area.release()) {
        return 0;
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // namespace

// ---- the reader's record ----

ConditionReader::ConditionReader(PRESPsReader *reader, bool lock, int cursorIndex,
                                 REDAWorker *worker)
    : cursor_(psService::ServiceCursor(serviceOfReader(reader)->cursors.reader[cursorIndex],
                                       kReaderTable, worker)),
      service_(serviceOfReader(reader)) {
    if (!cursor_ || (lock && !cursor_.lock())) {
        return;
    }
    if (!cursor_.gotoReference(psReader::endpointOf(reader)->head.selfReference)) {
        return; // "!goto WR %s"
    }
    modify();
}

ConditionReader::ConditionReader(REDACursor *lent, REDAWorker *)
    : cursor_(pavo::reda::CursorScope<participant::CursorReport>::lent(lent, kReaderTable)) {
    if (lent != nullptr) {
        modify();
    }
}

void ConditionReader::modify() {
    auto *rw = static_cast<PRESPsServiceReaderRW *>(
        REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kReaderTable);
        return;
    }
    const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 3;
    if (state == 2 || state == 3) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTable);
        (void)REDACursor_finishReadWriteArea(cursor_.get());
        return;
    }
    rw_ = rw;
    if (service_ == nullptr) {
        service_ = psReader::serviceOf(rw->endpoint);
    }
}

bool ConditionReader::enabled() const {
    return rw_ != nullptr && enabledReader(rw_);
}

uint32_t ConditionReader::objectId() const {
    return rw_ != nullptr ? rw_->endpoint->head.entity.guid.objectId : 0;
}

void installQueryConditionFilters(PRESPsServiceReaderRW *rw, void *queue, bool keyed) {
    if (rw == nullptr || queue == nullptr) {
        return;
    }
    uint32_t installed = 0; // conditions that share a slot share its filter
    eachCondition(&rw->queryConditionList, [&](PRESPsReadCondition &c) {
        if (c.filter == nullptr || (installed & (1u << c.filter->slotIndex)) != 0) {
            return;
        }
        installed |= 1u << c.filter->slotIndex;
        PRESQueryConditionStateSet set{};
        (void)addFilterTo(queue, keyed, *c.filter, set);
    });
}

} // namespace pavo::pres::readCondition

using namespace pavo::pres::readCondition;

extern "C" {

struct PRESCondition *PRESPsReader_createReadOrQueryConditionI(
    struct PRESPsReader *reader, uint32_t sampleStateMask, uint32_t viewStateMask,
    uint32_t instanceStateMask, uint32_t streamKindMask, const char *expression, char **parameters,
    int32_t parameterCount, const char *className, struct REDAWorker *worker) {
    ParameterBuffer buffer(parameters);
    if (reader == nullptr) {
        return nullptr;
    }
    PRESPsService *me = serviceOfReader(reader);
    const bool query = className != nullptr;
    const int32_t limit = limitOf(me, query);
    if (limit >= 0 && pavo::loadRelaxed(countOf(me, query)) >= limit) {
        return nullptr;
    }
    const uint32_t masks[4] = {sampleStateMask, viewStateMask, instanceStateMask, streamKindMask};
    PRESPsReadCondition *c =
        createUnderReader(me, reader, masks, expression, buffer, parameterCount, className, worker);
    if (c == nullptr) {
        return nullptr;
    }
    // A count that cannot be raised leaves the condition as it is.
    ServiceArea area(worker, me->exclusiveArea);
    if (area) {
        (void)pavo::fetchAdd(countOf(me, query), 1);
        (void)area.release();
    }
    return &c->condition;
}

struct PRESCondition *
PRESPsReader_createReadCondition(struct PRESPsReader *reader, uint32_t sampleStateMask,
                                 uint32_t viewStateMask, uint32_t instanceStateMask,
                                 uint32_t streamKindMask, struct REDAWorker *worker) {
    if (sampleStateMask == 0 || viewStateMask == 0 || instanceStateMask == 0 ||
        streamKindMask == 0) {
        PRESLog_warn(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "empty mask");
        return nullptr;
    }
    return PRESPsReader_createReadOrQueryConditionI(reader, sampleStateMask, viewStateMask,
                                                    instanceStateMask, streamKindMask, nullptr,
                                                    nullptr, 0, nullptr, worker);
}

struct PRESCondition *PRESPsReader_createQueryCondition(
    struct PRESPsReader *reader, uint32_t sampleStateMask, uint32_t viewStateMask,
    uint32_t instanceStateMask, uint32_t streamKindMask, const char *expression, char **parameters,
    int32_t parameterCount, const char *className, struct REDAWorker *worker) {
    if (sampleStateMask == 0 || viewStateMask == 0 || instanceStateMask == 0 ||
        streamKindMask == 0) {
        ParameterBuffer buffer(parameters);
        PRESLog_warn(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "empty mask");
        return nullptr;
    }
    return PRESPsReader_createReadOrQueryConditionI(reader, sampleStateMask, viewStateMask,
                                                    instanceStateMask, streamKindMask, expression,
                                                    parameters, parameterCount, className, worker);
}

int PRESPsQueryCondition_setQueryParameters(struct PRESCondition *condition, int *failReason,
                                            char **parameters, int32_t parameterCount,
                                            struct REDAWorker *worker) {
    ParameterBuffer buffer(parameters);
    PRESPsReadCondition *c = recordOf(condition);
    if (c == nullptr || c->filter == nullptr) {
        setReason(failReason, PRES_RETURN_PRECONDITION_NOT_MET);
        return 0;
    }
    setReason(failReason, PRES_RETURN_ERROR);
    // The reader's state is not looked at: the parameters may change while
    // the reader is not enabled yet.
    ConditionReader r(c->reader, true, kConditionCursor, worker);
    PRESPsServiceReaderRW *rw = r.area();
    if (rw == nullptr) {
        return 0;
    }
    Slot *old = c->filter;
    Slot *s = old;
    if (old->referenceCount > 1) {
        if (rw->queryFilterCount >= slotLimit(rw)) {
            PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                         "QueryConditionContentFilterCount maximum");
            setReason(failReason, PRES_RETURN_OUT_OF_RESOURCES);
            return 0;
        }
        const int32_t index = lowestFree(rw->queryFilterSlotMask);
        s = &rw->queryFilterSlots[index];
        *s = Slot{};
        s->slotIndex = index;
        s->compile = old->compile;
        s->finalize = old->finalize;
        s->evaluate = old->evaluate;
        s->evaluateOnSerialized = old->evaluateOnSerialized;
        s->query = old->query;
        s->filterData = old->filterData;
        s->classFlag = old->classFlag;
        if (!occupy(rw, *s, old->className, old->expression)) {
            *s = Slot{};
            return 0;
        }
        --old->referenceCount;
        c->filter = s;
        // The old slot's interest no longer has this condition's states.
        PRESConditionTriggerState &left = rw->queryConditionStates[old->slotIndex];
        left.interest = interestOf(&rw->queryConditionList, old->slotIndex);
        left.applied &= left.interest;
    } else {
        // The only condition of the slot: the slot is compiled again in place.
        s->referenceCount = 0;
        finalizeCompiled(*s);
        freeParameters(*s);
        unregisterSlot(rw, *s);
    }
    (void)PRESCondition_set_trigger_value(&c->condition, nullptr, PRES_CONDITION_TRIGGER_RESET,
                                          worker);
    int error = 0;
    if (!compile(rw, *s, buffer.get(), parameterCount, &error)) {
        c->filter = nullptr;
        s->referenceCount = 1;
        releaseSlot(rw, *s);
        setReason(failReason, error);
        return 0;
    }
    s->parameters = buffer.release();
    s->parameterCount = parameterCount;
    s->referenceCount = 1;
    PRESConditionTriggerState &state = rw->queryConditionStates[s->slotIndex];
    state = PRESConditionTriggerState{0, c->stateBits, 0};
    if (r.enabled()) {
        registerSlot(rw, *s);
        triggerIfPresent(*c, state, worker);
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

const char *PRESPsQueryCondition_getQueryExpression(struct PRESCondition *condition) {
    const PRESPsReadCondition *c = recordOf(condition);
    return c != nullptr && c->filter != nullptr ? c->filter->expression : nullptr;
}

char **PRESPsQueryCondition_getQueryParameters(struct PRESCondition *condition,
                                               int32_t *parameterCount, int *failReason) {
    const PRESPsReadCondition *c = recordOf(condition);
    if (c == nullptr || c->filter == nullptr) {
        setReason(failReason, PRES_RETURN_PRECONDITION_NOT_MET);
        return nullptr;
    }
    if (parameterCount != nullptr) {
        *parameterCount = c->filter->parameterCount;
    }
    setReason(failReason, PRES_RETURN_OK);
    return c->filter->parameters;
}

uint32_t PRESPsReadCondition_getSampleStateMask(const struct PRESCondition *condition) {
    const PRESPsReadCondition *c = recordOf(condition);
    return c != nullptr ? c->sampleStateMask : 0;
}

uint32_t PRESPsReadCondition_getViewStateMask(const struct PRESCondition *condition) {
    const PRESPsReadCondition *c = recordOf(condition);
    return c != nullptr ? c->viewStateMask : 0;
}

uint32_t PRESPsReadCondition_getInstanceStateMask(const struct PRESCondition *condition) {
    const PRESPsReadCondition *c = recordOf(condition);
    return c != nullptr ? c->instanceStateMask : 0;
}

uint32_t PRESPsReadCondition_getStreamKindMask(const struct PRESCondition *condition) {
    const PRESPsReadCondition *c = recordOf(condition);
    return c != nullptr ? c->streamKindMask : 0;
}

struct PRESPsReader *PRESPsReadCondition_getDataReader(const struct PRESCondition *condition) {
    const PRESPsReadCondition *c = recordOf(condition);
    return c != nullptr ? c->reader : nullptr;
}

void *PRESReadCondition_getUserObject(const struct PRESCondition *condition) {
    return condition != nullptr ? PRESCondition_getUserObject(condition) : nullptr;
}

struct PRESCondition *PRESReadCondition_asConditionI(struct PRESCondition *condition) {
    return condition;
}

int PRESPsReader_deleteReadOrQueryCondition(struct PRESPsReader *reader, int *failReason,
                                            struct PRESCondition *condition,
                                            struct PRESPsServiceReaderRW *readerRW,
                                            struct REDAWorker *worker) {
    return deleteUnderReader(reader, failReason, recordOf(condition), readerRW, worker);
}

int PRESPsReader_deleteReadCondition(struct PRESPsReader *reader, struct PRESCondition *condition,
                                     struct REDAWorker *worker) {
    const PRESPsReadCondition *c = recordOf(condition);
    if (c == nullptr || c->reader != reader) {
        return PRES_RETURN_PRECONDITION_NOT_MET;
    }
    ConditionReader r(reader, true, kConditionCursor, worker);
    if (r.area() == nullptr) {
        return PRES_RETURN_ERROR;
    }
    int reason = PRES_RETURN_ERROR;
    if (!PRESPsReader_deleteReadOrQueryCondition(reader, &reason, condition, r.area(), worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE, "%s",
                                  "Read condition");
    }
    return reason;
}

void PRESPsService_readConditionFinalize(struct PRESPsService *service,
                                         struct PRESCondition *condition, struct REDAWorker *) {
    if (service == nullptr || condition == nullptr || service->entityFinalizeListener == nullptr) {
        return;
    }
    const PRESPsServiceCallbackListener &l = service->entityFinalizeListener->onConditionFinalize;
    void *userObject = PRESCondition_getUserObject(condition);
    if (l.callback != nullptr && userObject != nullptr) {
        l.callback(l.data, userObject);
    }
}

} // extern "C"
