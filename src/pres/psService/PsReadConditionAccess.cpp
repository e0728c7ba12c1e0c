// The walks over a reader's read and query conditions (newest first), the
// deletion of all of them, read and take with a condition, and the test
// filter class that passes every sample.
#include "PsReadConditionI.h"

namespace pavo::pres::readCondition {

namespace {

// The cursors one iteration call opened, finished from the top down.
struct CursorStack {
    REDACursor *cursors[2] = {};
    int count = 0;
    ~CursorStack() {
        while (count > 0) {
            REDACursor_finish(cursors[--count]);
        }
    }
};

PRESCondition *handleOf(REDAInlineListNode *node) {
    return node != nullptr ? &recordOfNode(node)->condition : nullptr;
}

PRESCondition *first(PRESPsReader *reader, bool query, REDAWorker *worker) {
    CursorStack stack;
    PRESPsServiceReaderRW *rw =
        PRESPsReader_getRwReader(reader, stack.cursors, &stack.count, worker);
    return rw != nullptr ? handleOf(REDAInlineList_getFirst(query ? &rw->queryConditionList
                                                                  : &rw->readConditionList))
                         : nullptr;
}

PRESCondition *next(PRESPsReader *reader, PRESCondition *condition, REDAWorker *worker) {
    CursorStack stack;
    PRESPsServiceReaderRW *rw =
        PRESPsReader_getRwReader(reader, stack.cursors, &stack.count, worker);
    PRESPsReadCondition *c = recordOf(condition);
    return rw != nullptr && c != nullptr ? handleOf(c->node.next) : nullptr;
}

int32_t count(PRESPsReader *reader, bool query, REDAWorker *worker) {
    CursorStack stack;
    PRESPsServiceReaderRW *rw =
        PRESPsReader_getRwReader(reader, stack.cursors, &stack.count, worker);
    return rw != nullptr ? (query ? rw->queryConditionCount : rw->readConditionCount) : 0;
}

// Deletes every condition of both lists of the record r holds: 1 when all
// went, else 0 with the last failure's reason.
int deleteAll(ConditionReader &r, int *failReason, REDAWorker *worker) {
    PRESPsServiceReaderRW *rw = r.area();
    if (rw == nullptr) {
        if (failReason != nullptr) {
            *failReason = PRES_RETURN_ERROR;
        }
        return 0;
    }
    int result = 1;
    for (REDAInlineList *list : {&rw->readConditionList, &rw->queryConditionList}) {
        eachCondition(list, [&](PRESPsReadCondition &c) {
            int reason = PRES_RETURN_ERROR;
            if (!PRESPsReader_deleteReadOrQueryCondition(c.reader, &reason, &c.condition, rw,
                                                         worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE, "%s",
                                          "Read condition");
                if (failReason != nullptr) {
                    *failReason = reason;
                }
                result = 0;
            }
        });
    }
    return result;
}

// The masks and slot a read with the condition applies; false (logged) for
// a condition that is not the reader's. An index condition is accepted
// only when indexAllowed.
struct Selection {
    int32_t masks[4] = {-1, -1, -1, -1};
    int32_t queryIndex = -1;
    const PRESReaderQueueIndexCondition *index = nullptr;
};

bool selectionOf(PRESPsReader *reader, PRESCondition *condition, bool indexAllowed,
                 Selection *out) {
    if (indexAllowed && condition != nullptr && PRESCondition_is_index_condition(condition)) {
        const auto *c = reinterpret_cast<const PRESReaderQueueIndexCondition *>(
            reinterpret_cast<const char *>(condition) -
            offsetof(PRESReaderQueueIndexCondition, condition));
        if (c->reader == reader) {
            out->masks[0] = c->sampleStateMask;
            out->masks[1] = c->viewStateMask;
            out->masks[2] = c->instanceStateMask;
            out->index = c;
            return true;
        }
    } else if (const PRESPsReadCondition *c = recordOf(condition);
               c != nullptr && c->reader == reader) {
        out->masks[0] = static_cast<int32_t>(c->sampleStateMask);
        out->masks[1] = static_cast<int32_t>(c->viewStateMask);
        out->masks[2] = static_cast<int32_t>(c->instanceStateMask);
        out->masks[3] = static_cast<int32_t>(c->streamKindMask);
        out->queryIndex = c->filter != nullptr ? c->filter->slotIndex : -1;
        return true;
    }
    PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "reader not owner");
    return false;
}

int readOrTake(PRESPsReader *reader, int32_t *failReason, void ***data, int32_t *dataCount,
               PRESLoanedSampleInfo ***infos, int32_t *infoCount, int take, int32_t maxSamples,
               PRESCondition *condition, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_PRECONDITION_NOT_MET;
    }
    Selection s;
    if (!selectionOf(reader, condition, true, &s)) {
        return 0;
    }
    return PRESPsReader_readOrTakeI(reader, failReason, data, dataCount, infos, infoCount, take,
                                    maxSamples, s.masks[0], s.masks[1], s.masks[2], s.masks[3],
                                    s.queryIndex, s.index, worker);
}

int readOrTakeInstance(PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
                       void ***data, int32_t *dataCount, PRESLoanedSampleInfo ***infos,
                       int32_t *infoCount, int take, int32_t maxSamples,
                       const PRESInstanceHandle *handle, PRESCondition *condition,
                       REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_PRECONDITION_NOT_MET;
    }
    Selection s;
    if (!selectionOf(reader, condition, false, &s)) {
        return 0;
    }
    return PRESPsReader_readOrTakeInstanceI(
        reader, failReason, instanceFailReason, data, dataCount, infos, infoCount, take, maxSamples,
        handle, nullptr, s.masks[0], s.masks[1], s.masks[2], s.masks[3], s.queryIndex, worker);
}

int readOrTakeNextInstance(PRESPsReader *reader, int32_t *failReason, void ***data,
                           int32_t *dataCount, PRESLoanedSampleInfo ***infos, int32_t *infoCount,
                           int take, int32_t maxSamples, const PRESInstanceHandle *previous,
                           PRESCondition *condition, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_PRECONDITION_NOT_MET;
    }
    Selection s;
    if (!selectionOf(reader, condition, false, &s)) {
        return 0;
    }
    return PRESPsReader_readOrTakeNextInstanceI(
        reader, failReason, data, dataCount, infos, infoCount, take, maxSamples, previous,
        s.masks[0], s.masks[1], s.masks[2], s.masks[3], s.queryIndex, worker);
}

} // namespace

} // namespace pavo::pres::readCondition

using namespace pavo::pres::readCondition;

extern "C" {

int PRESPsReader_QueryConditionDummyHandle = 0;

void *PRESPsReader_QueryConditionDummyCompile(int32_t, void *, const char *, const char *const *,
                                              int32_t, struct MOXCdrTypeCode *,
                                              PRESTypePluginOuterOperation, void *, int *error) {
    if (error != nullptr) {
        *error = 0;
    }
    return &PRESPsReader_QueryConditionDummyHandle;
}

int PRESPsReader_QueryConditionDummyEvaluate(int32_t, void *, void *, const void *, const void *) {
    return 1;
}

void PRESPsReader_QueryConditionDummyFinalize(int32_t, void *, void *) {}

int PRESPsReader_QueryConditionDummyQuery(int32_t, void *, void *, const void *) {
    return 0;
}

struct PRESPsServiceReaderRW *PRESPsReader_getRwReader(struct PRESPsReader *reader,
                                                       struct REDACursor **cursors,
                                                       int *cursorCount,
                                                       struct REDAWorker *worker) {
    if (reader == nullptr || cursors == nullptr || cursorCount == nullptr) {
        return nullptr;
    }
    PRESLocalEndpoint *e = pavo::pres::psReader::endpointOf(reader);
    pavo::pres::psService::ServiceCursor cursor(
        pavo::pres::psReader::serviceOf(e)->cursors.reader[kConditionCursor], kReaderTable, worker);
    if (!cursor) {
        return nullptr;
    }
    REDACursor *started = cursor.release();
    cursors[(*cursorCount)++] = started;
    auto scope = pavo::pres::psService::ServiceCursor::lent(started, kReaderTable);
    if (!scope.gotoReference(e->head.selfReference)) {
        return nullptr; // "!goto WR %s"
    }
    auto *rw =
        static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(started, nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kReaderTable);
        return nullptr;
    }
    const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 3;
    if (state == 2 || state == 3) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTable);
        return nullptr;
    }
    return rw;
}

struct PRESCondition *PRESPsReader_getFirstReadCondition(struct PRESPsReader *reader,
                                                         struct REDAWorker *worker) {
    return first(reader, false, worker);
}

struct PRESCondition *PRESPsReader_getNextReadCondition(struct PRESPsReader *reader,
                                                        struct PRESCondition *condition,
                                                        struct REDAWorker *worker) {
    return next(reader, condition, worker);
}

int32_t PRESPsReader_getReadConditionCount(struct PRESPsReader *reader, struct REDAWorker *worker) {
    return count(reader, false, worker);
}

struct PRESCondition *PRESPsReader_getFirstQueryCondition(struct PRESPsReader *reader,
                                                          struct REDAWorker *worker) {
    return first(reader, true, worker);
}

struct PRESCondition *PRESPsReader_getNextQueryCondition(struct PRESPsReader *reader,
                                                         struct PRESCondition *condition,
                                                         struct REDAWorker *worker) {
    return next(reader, condition, worker);
}

int32_t PRESPsReader_getQueryConditionCount(struct PRESPsReader *reader,
                                            struct REDAWorker *worker) {
    return count(reader, true, worker);
}

int PRESPsReader_destroyAllConditionsWithCursor(int *failReason, struct REDACursor *readerCursor,
                                                struct REDAWorker *worker) {
    ConditionReader r(readerCursor, worker);
    const int result = deleteAll(r, failReason, worker);
    if (r.area() != nullptr) {
        (void)REDACursor_finishReadWriteArea(readerCursor);
    }
    return result;
}

int PRESPsReader_destroyAllConditions(struct PRESPsReader *reader, int *failReason,
                                      struct REDAWorker *worker) {
    ConditionReader r(reader, true, kConditionCursor, worker);
    return deleteAll(r, failReason, worker);
}

int PRESPsReader_readWCondition(struct PRESPsReader *reader, int32_t *failReason, void ***dataArray,
                                int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
                                int32_t *infoCount, int32_t maxSamples,
                                struct PRESCondition *condition, struct REDAWorker *worker) {
    return readOrTake(reader, failReason, dataArray, dataCount, infoArray, infoCount, 0, maxSamples,
                      condition, worker);
}

int PRESPsReader_takeWCondition(struct PRESPsReader *reader, int32_t *failReason, void ***dataArray,
                                int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
                                int32_t *infoCount, int32_t maxSamples,
                                struct PRESCondition *condition, struct REDAWorker *worker) {
    return readOrTake(reader, failReason, dataArray, dataCount, infoArray, infoCount, 1, maxSamples,
                      condition, worker);
}

int PRESPsReader_readInstanceWCondition(
    struct PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    struct PRESCondition *condition, struct REDAWorker *worker) {
    return readOrTakeInstance(reader, failReason, instanceFailReason, dataArray, dataCount,
                              infoArray, infoCount, 0, maxSamples, instanceHandle, condition,
                              worker);
}

int PRESPsReader_takeInstanceWCondition(
    struct PRESPsReader *reader, int32_t *failReason, int32_t *instanceFailReason,
    void ***dataArray, int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
    int32_t *infoCount, int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
    struct PRESCondition *condition, struct REDAWorker *worker) {
    return readOrTakeInstance(reader, failReason, instanceFailReason, dataArray, dataCount,
                              infoArray, infoCount, 1, maxSamples, instanceHandle, condition,
                              worker);
}

int PRESPsReader_readNextInstanceWCondition(struct PRESPsReader *reader, int32_t *failReason,
                                            void ***dataArray, int32_t *dataCount,
                                            struct PRESLoanedSampleInfo ***infoArray,
                                            int32_t *infoCount, int32_t maxSamples,
                                            const struct PRESInstanceHandle *previousHandle,
                                            struct PRESCondition *condition,
                                            struct REDAWorker *worker) {
    return readOrTakeNextInstance(reader, failReason, dataArray, dataCount, infoArray, infoCount, 0,
                                  maxSamples, previousHandle, condition, worker);
}

int PRESPsReader_takeNextInstanceWCondition(struct PRESPsReader *reader, int32_t *failReason,
                                            void ***dataArray, int32_t *dataCount,
                                            struct PRESLoanedSampleInfo ***infoArray,
                                            int32_t *infoCount, int32_t maxSamples,
                                            const struct PRESInstanceHandle *previousHandle,
                                            struct PRESCondition *condition,
                                            struct REDAWorker *worker) {
    return readOrTakeNextInstance(reader, failReason, dataArray, dataCount, infoArray, infoCount, 1,
                                  maxSamples, previousHandle, condition, worker);
}

} // extern "C"
