// A writer serving the topic queries of remote readers: the acceptance of
// a query (once per query GUID, counted in the service request accepted
// status), its active record with the history walk its filter drives, the
// publication that shares the samples of one period among the queries
// still to serve, and the cancellation.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceLinkI.h"
#include "PsWriterTopicQueryI.h"
#include "osapi/osapi_time.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_topic.h"
#include "reda/reda_fastBuffer.h"
#include "reda/skiplistSearch.hpp"

namespace pavo::pres::psService {
namespace {

// Stored as serviceId in the accepted status of a writer that takes up a query.
constexpr int32_t kTopicQueryServiceId = 1;
constexpr int32_t kSnapshot = PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT;
constexpr int32_t kContinuous = PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS;
constexpr int32_t kVolatile = 0;
// A volatile writer whose history driver reports this service kind skips the warning about
// undispatched queries; with another kind, or with no driver, it is logged.
constexpr int kSilentVolatileServiceKind = 3;
constexpr int kNameLength = 255;

// The caller may pass NULL when it doesn't want the reason. The entry points that report one store
// PRES_RETURN_ERROR first and overwrite it on success, so an early return 0 needs no store of its
// own.
void setReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// A missing area or endpoint counts as gone, as does an entity state other than 1. Test this
// before serviceOf, which reads through the endpoint unchecked.
bool writerGone(const PRESPsServiceWriterRW *rw) {
    return rw == nullptr || rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1;
}

PRESPsService *serviceOf(const PRESPsServiceWriterRW *rw) {
    return reinterpret_cast<PRESPsService *>(rw->endpoint->head.service);
}

// The querying reader's GUID, host order, from its big-endian handle.
MIGRtpsGuid readerGuidOf(const PRESInstanceHandle &handle) {
    uint32_t w[4];
    pavo::pres::participant::instanceHandleWords(handle, w);
    return {w[0], w[1], w[2], w[3]};
}

// The history walks the query's compiled filter through these.
int evaluateQueryFilter(int32_t, void *filterData, void *, const void *sample,
                        const PRESFilterSampleInfo *info) {
    const auto *cf = static_cast<const PRESContentFilteredTopicPolicy *>(filterData);
    // Without an evaluate function every sample passes. That is the case for a query added with no
    // policy, whose filterPolicy stays zeroed.
    if (cf->evaluate == nullptr) {
        return 1;
    }
    return cf->evaluate(cf->context, cf->filterObject, cf->handle, sample, info);
}
int evaluateQueryFilterOnSerialized(int32_t, void *filterData, void *, MOXCdrStream *stream,
                                    const PRESFilterSampleInfo *info) {
    const auto *cf = static_cast<const PRESContentFilteredTopicPolicy *>(filterData);
    // There is no null check as above: iteratorFilter installs this function only when
    // evaluateOnSerialized is set.
    return cf->evaluateOnSerialized(cf->context, cf->filterObject, cf->handle, stream, info);
}

// The result points back at cf as its filter data, and the two evaluate functions read the policy
// through it at each sample. cf must therefore stay at its address for as long as the iterator
// uses the filter. The serialized function, its flag and the query are set together or not at all.
PRESWriterHistoryDriverFilterPolicy iteratorFilter(PRESContentFilteredTopicPolicy *cf) {
    const bool serialized = cf->evaluateOnSerialized != nullptr;
    return PRESWriterHistoryDriverFilterPolicy{cf->context,
                                               cf->handle,
                                               evaluateQueryFilter,
                                               serialized ? evaluateQueryFilterOnSerialized
                                                          : nullptr,
                                               cf,
                                               serialized ? 1 : 0,
                                               cf->sampleInfoUnused,
                                               cf->evaluateOnSerialized,
                                               cf->filterObject,
                                               serialized ? cf->query : nullptr};
}

// The skiplist node of the matched set holding the GUID, or NULL.
REDASkiplistNode *findMatched(const REDASkiplist &list, const MIGRtpsGuid &guid) {
    // A list without the signature isn't searched and counts as holding no GUIDs, so the lookup
    // can be made on a writer whose list was not set up.
    if (list.signature != REDA_SKIPLIST_SIGNATURE) {
        return nullptr;
    }
    return pavo::reda::skiplistFind(&list, &guid, MIGRtpsGuid_compareFunction);
}

// The volatile writer's warning with its topic, type and name.
void warnVolatile(PRESPsServiceWriterRW *rw, REDAWorker *worker) {
    PRESPsService *me = serviceOf(rw);
    char topic[kNameLength + 1] = {};
    char type[kNameLength + 1] = {};
    REDAWeakReference topicType{};
    PRESParticipant *participant = me->parent.participant;
    if (participant == nullptr ||
        !localTopicType(participant, rw->endpoint->head.topic, &topicType, worker) ||
        !PRESParticipant_copyStringsFromTopicType(participant, topic, kNameLength, type,
                                                  kNameLength, nullptr, &topicType, nullptr,
                                                  worker)) {
        // A failed lookup doesn't stop the warning. Both strings are emptied, since one may have
        // been filled before the failure, and show as N/A.
        PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "topicName/typeName");
        topic[0] = '\0';
        type[0] = '\0';
    }
    auto shown = [](const char *s) { return s != nullptr && s[0] != '\0' ? s : "N/A"; };
    const MIGRtpsGuid &g = rw->endpoint->head.entity.guid;
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "[Local Participant: %x %x %x | Local Endpoint: %x, Topic: '%s', Type: '%s', "
                  "Writer Name: '%s'] TopicQuery will not be dispatched since DataWriter has "
                  "volatile durability",
                  g.hostId, g.appId, g.instanceId, g.objectId, shown(topic), shown(type),
                  shown(rw->publicationName.name));
    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, text);
}

// The writer area of the record writerCursor stands on, opened here when
// the caller did not, and closed again with the scope.
class OpenWriter {
  public:
    // With an area given, nothing is opened and the cursor is left alone. With neither area nor
    // cursor, or when opening fails, rw() is NULL and the caller has to test for it.
    OpenWriter(REDACursor *cursor, PRESPsServiceWriterRW *given) : rw_(given) {
        if (rw_ != nullptr || cursor == nullptr) {
            return;
        }
        rw_ = static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw_ != nullptr) {
            // Set only for an area opened here, so the destructor doesn't close one that belongs
            // to the caller.
            opened_ = cursor;
        }
    }
    ~OpenWriter() {
        if (opened_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(opened_);
        }
    }
    // A copy would finish the same cursor's area a second time when it is destroyed.
    OpenWriter(const OpenWriter &) = delete;
    OpenWriter &operator=(const OpenWriter &) = delete;
    PRESPsServiceWriterRW *rw() const { return rw_; }

  private:
    PRESPsServiceWriterRW *rw_;
    REDACursor *opened_ = nullptr;
};

// What one pass of a query over its history did.
struct Pass {
    // False makes the publication stop after this query. A sample that merely could not be written
    // now leaves it true.
    bool ok = true;
    int32_t written = 0;
    // A sample was found but not written, so the query has more to serve. Together with written
    // and the quota it decides which list the query goes to.
    bool remains = false;
};

// Writes up to quota (negative: unlimited) of the query's next samples as
// historical data for its reader.
Pass serveQuery(REDACursor *cursor, PRESPsServiceWriterRW *rw, PRESPsWriterActiveTopicQuery &q,
                int32_t quota, REDAWorker *worker) {
    // The loop holds one sample in hand and knows through more whether another follows. With a
    // quota of 2 and samples s1, s2 and s3 it writes s1 and s2, takes s3 from the iterator's
    // peeked sample without writing it, and reports written 2 and remains true. The next pass
    // begins with s3.
    Pass pass;
    PRESWriterHistoryQueryIterator &it = q.iterator;
    REDASequenceNumber firstUnacked{0, 0};
    // Stays -1 until a write sets it. It and firstUnacked are passed to each write of the pass and
    // used once after the loop.
    int session = -1;
    PAVO_WriterHistory_Sample *sample = nullptr;
    int more = 0; // another sample follows the one in hand
    if (!PRESWriterHistoryQueryIterator_begin(&it, worker)) {
        PRESWriterHistoryQueryIterator_previous(&it);
    } else if (!PRESWriterHistoryQueryIterator_nextAndHasNext(&it, &sample, &more, worker)) {
        // No sample in hand means there is nothing to keep: the failure is logged, and the pass
        // ends with nothing written and nothing remaining. With a sample in hand the pass fails
        // instead, so that the sample is stepped back to below.
        if (sample == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "next sample");
        } else {
            pass.ok = false; // the sample in hand is kept
        }
    }
    const MIGRtpsGuid reader = readerGuidOf(q.readerHandle);
    while (pass.ok && sample != nullptr && (quota < 0 || pass.written < quota)) {
        // Preset so that a failing write that gives no reason is still logged as an error.
        // Failures with another reason end the pass silently.
        int reason = PRES_RETURN_ERROR;
        // Only a snapshot has a last sample, known here because more is already 0 for the one
        // being written. For a continuous query the flag stays 0, as later samples may still
        // follow.
        const int last = q.kind == kSnapshot && more == 0 ? 1 : 0;
        if (!PRESPsWriter_writeHistoricalWithCursor(rw->endpoint, &reason, &session, &firstUnacked,
                                                    rw, cursor, -1, &q.topicQueryGuid, &reader,
                                                    last, sample, worker)) {
            if (reason == PRES_RETURN_ERROR) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "write historical sample");
            }
            // The sample stays non-null, so remains becomes true while ok stays true, and the
            // caller sets the query aside until another call.
            break; // kept for the next pass
        }
        ++pass.written;
        if (more == 0) {
            // Clearing the sample is what makes remains false: the one in hand was written and
            // none follows.
            sample = nullptr;
            break;
        }
        if (quota >= 0 && pass.written >= quota) {
            // The one found beyond is the next pass's first.
            sample = it.peekedSample;
            // The iterator has only peeked at this sample. Its position is moved onto it so that
            // the step back at the end leaves it as the next one to be returned.
            it.position = sample->generatorSample.sn;
            break;
        }
        if (!PRESWriterHistoryQueryIterator_nextAndHasNext(&it, &sample, &more, worker)) {
            if (sample == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "next sample");
            }
            pass.ok = false;
            break;
        }
    }
    if (!PRESWriterHistoryQueryIterator_finish(&it, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finish query iterator");
    }
    // The writes only collect the lowest unacknowledged number; the service is told once here,
    // after the whole batch. Nothing is reported if no write set a session or the number is still
    // zero.
    if (pass.ok && session != -1 && (firstUnacked.high != 0 || firstUnacked.low != 0) &&
        !PRESPsService_firstUnackedSnChanged(serviceOf(rw), nullptr, rw, &firstUnacked, session, 0,
                                             0, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "update first unacked sn");
        pass.ok = false;
    }
    pass.remains = sample != nullptr;
    if (pass.remains) {
        PRESWriterHistoryQueryIterator_previous(&it); // the kept sample comes first next time
    }
    return pass;
}

} // namespace
} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_beginTopicQueryPublication(struct REDACursor *writerCursor,
                                            struct PRESPsServiceWriterRW *writerRW, int *failReason,
                                            const struct PRESTopicQuerySelection *selection,
                                            const struct MIGRtpsGuid *topicQueryGuid,
                                            const struct PRESInstanceHandle *readerHandle,
                                            const struct PRESInstanceHandle *requestHandle,
                                            struct REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    if (selection == nullptr || topicQueryGuid == nullptr || readerHandle == nullptr) {
        preconditionFailed();
        return 0;
    }
    // Closes the area on every return below if it was opened here, so the early returns need no
    // cleanup for it.
    OpenWriter open(writerCursor, writerRW);
    PRESPsServiceWriterRW *rw = open.rw();
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "current writer");
        return 0;
    }
    if (writerGone(rw)) {
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, "pres psWriter");
        // Queries the writer has no use for end in success with PRES_RETURN_OK: a destroyed
        // writer, dispatch not enabled, a repeated GUID and volatile durability. A return of 0 is
        // kept for real failures.
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    if (rw->topicQueryDispatch.enable == 0 || rw->matchedTopicQueryGuidPool == nullptr) {
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_s,
                      "ignoring TopicQuery for this DataWriter because it doesn't enable them");
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    // A writer serves a query once.
    auto *guid = static_cast<MIGRtpsGuid *>(
        REDAFastBufferPool_getBufferWithSize(rw->matchedTopicQueryGuidPool, -1));
    if (guid == nullptr) {
        PRESLog_local(kSubmodule, &MOX_LOG_GET_FAILURE_s, "guid from buffer pool");
        return 0;
    }
    *guid = *topicQueryGuid;
    int existed = 0;
    // The list keeps the pool buffer itself as its key, so the buffer goes back to the pool only
    // when the insert fails or the GUID was already there.
    if (REDASkiplist_assertNodeEA(&rw->matchedTopicQueryList, &existed, guid, 0, 0) == nullptr) {
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assert matched TopicQuery");
        REDAFastBufferPool_returnBuffer(rw->matchedTopicQueryGuidPool, guid);
        return 0;
    }
    // Returning before the status is touched keeps the counts at one per GUID: the same query
    // received three times raises totalCount by 1.
    if (existed != 0) {
        REDAFastBufferPool_returnBuffer(rw->matchedTopicQueryGuidPool, guid);
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    PRESServiceRequestAcceptedStatus &status = rw->status.serviceRequestAccepted;
    status.serviceId = kTopicQueryServiceId;
    if (requestHandle != nullptr) {
        status.lastRequestHandle = *requestHandle;
    }
    status.totalCount = MOXOsapiUtility_int32PlusN(status.totalCount, 1);
    status.totalCountChange = MOXOsapiUtility_int32PlusN(status.totalCountChange, 1);
    status.currentCount += 1;
    status.currentCountChange = MOXOsapiUtility_int32PlusN(status.currentCountChange, 1);
    // Posted before the durability check, so a volatile writer also reports the query as accepted
    // although it serves no samples for it.
    if (!postServiceRequestAccepted(rw, *topicQueryGuid, "BEGIN TQ 0x%08X,0x%08X,0x%08X:0x%08X",
                                    "status buffer", failReason)) {
        return 0;
    }
    if (rw->durability.kind == kVolatile) {
        if (rw->historyDriver == nullptr || PRESWriterHistoryDriver_getServiceKind(
                                                rw->historyDriver) != kSilentVolatileServiceKind) {
            warnVolatile(rw, worker);
        }
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    // The filter is built in this local and copied into the active record by
    // PRESPsWriter_addTopicQuery. Once that succeeds the record owns what the policy holds, and
    // PRESPsWriter_finalizeTopicQuery releases it.
    PRESContentFilteredTopicPolicy policy{};
    int32_t instanceStateFlag = 0;
    int reason = PRES_RETURN_ERROR;
    if (!PRESPsWriter_createContentFilterPolicyFromTopicQuery(
            rw, &reason, &policy, &instanceStateFlag, selection, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "content filter policy from topic query");
        return 0;
    }
    if (!PRESPsWriter_addTopicQuery(rw, topicQueryGuid, &policy, instanceStateFlag, selection->kind,
                                    0, readerHandle, worker)) {
        // The record was not kept, so the policy still belongs to this function and is released
        // here. After a successful add this call would release it twice.
        PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "topic query iterator");
        return 0;
    }
    // Only schedules the publication. The samples are written later, by
    // PRESPsWriter_publishActiveTopicQueries.
    if (!PRESPsWriter_postTopicQueryPublicationEvent(rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsWriter_addTopicQuery(struct PRESPsServiceWriterRW *writerRW,
                               const struct MIGRtpsGuid *topicQueryGuid,
                               const struct PRESContentFilteredTopicPolicy *policy,
                               int32_t instanceStateFlag, int32_t kind, int32_t sessionId,
                               const struct PRESInstanceHandle *readerHandle,
                               struct REDAWorker *worker) {
    if (writerRW == nullptr || writerRW->activeTopicQueryPool == nullptr ||
        topicQueryGuid == nullptr || readerHandle == nullptr) {
        preconditionFailed();
        return 0;
    }
    auto *q = static_cast<PRESPsWriterActiveTopicQuery *>(
        REDAFastBufferPool_getBufferWithSize(writerRW->activeTopicQueryPool, -1));
    if (q == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "allocate topic query information");
        return 0;
    }
    *q = PRESPsWriterActiveTopicQuery{};
    q->topicQueryGuid = *topicQueryGuid;
    // Any kind other than snapshot is stored as continuous, so the later tests of kind have just
    // two outcomes.
    q->kind = kind == kSnapshot ? kSnapshot : kContinuous;
    q->readerHandle = *readerHandle;
    if (policy != nullptr) {
        q->filterPolicy = *policy;
    }
    // Built from the record's own copy, not from the caller's policy: the filter keeps a pointer
    // to it, and the caller's may be a local that is gone when the history is walked.
    const PRESWriterHistoryDriverFilterPolicy filter = iteratorFilter(&q->filterPolicy);
    if (writerRW->historyDriver == nullptr ||
        !PRESWriterHistoryDriver_createQueryIterator(
            writerRW->historyDriver, &q->iterator, &filter, instanceStateFlag,
            q->kind == kSnapshot ? 1 : 0, sessionId, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "query iterator");
        // On failure only the buffer is given back. The policy's contents are left to the caller,
        // who still owns them.
        REDAFastBufferPool_returnBuffer(writerRW->activeTopicQueryPool, q);
        return 0;
    }
    // The two kinds are registered in different places, a continuous query in the write path's
    // count and a snapshot with the history driver. PRESPsWriter_finalizeTopicQuery undoes the
    // matching one, so a change here needs its counterpart there.
    if (q->kind == kContinuous) {
        writerRW->writePath.activeTopicQueryCount += 1;
    } else if (PRESWriterHistoryDriver_assertSnapshotTopicQueryInfo(
                   writerRW->historyDriver, topicQueryGuid, nullptr, worker) == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "TopicQueryInfo");
        REDAFastBufferPool_returnBuffer(writerRW->activeTopicQueryPool, q);
        return 0;
    }
    // Linked last, so the list never holds a query whose iterator or registration failed.
    REDAInlineList_addNodeToBackEA(&writerRW->activeTopicQueryList, &q->node);
    return 1;
}

// Removes a query from whichever list holds it and returns the node after it, so a caller can go
// on walking. The query's GUID stays in matchedTopicQueryList, and the same query sent again still
// counts as a duplicate.
struct REDAInlineListNode *PRESPsWriter_finalizeTopicQuery(struct PRESPsServiceWriterRW *writerRW,
                                                           struct PRESPsWriterActiveTopicQuery *q) {
    if (q->kind == kContinuous) {
        writerRW->writePath.activeTopicQueryCount -= 1;
    } else if (writerRW->historyDriver != nullptr) {
        PRESWriterHistoryDriver_removeSnapshotTopicQueryInfoByGuid(writerRW->historyDriver,
                                                                   &q->topicQueryGuid, nullptr);
    }
    PRESParticipant_finalizeContentFilteredTopicPolicy(&q->filterPolicy);
    // Read before the node is unlinked and the buffer returned, because the node lies inside q.
    REDAInlineListNode *next = q->node.next;
    if (q->node.list != nullptr) {
        // Uses the node's own list rather than activeTopicQueryList, since during a publication
        // the query is on that function's working list.
        REDAInlineList_removeNodeEA(q->node.list, &q->node);
    }
    REDAFastBufferPool_returnBuffer(writerRW->activeTopicQueryPool, q);
    return next;
}

int PRESPsWriter_cancelActiveTopicQuery(struct PRESPsServiceWriterRW *writerRW,
                                        const struct MIGRtpsGuid *topicQueryGuid) {
    if (writerRW == nullptr || writerRW->activeTopicQueryPool == nullptr ||
        topicQueryGuid == nullptr) {
        // Nothing to cancel is a success, as is a GUID that no active query has.
        return 1;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&writerRW->activeTopicQueryList);
         n != nullptr; n = n->next) {
        // The cast relies on node being the first member of the record.
        auto *q = reinterpret_cast<PRESPsWriterActiveTopicQuery *>(n);
        if (MIGRtpsGuid_compareFunction(&q->topicQueryGuid, topicQueryGuid) == 0) {
            PRESPsWriter_finalizeTopicQuery(writerRW, q);
            PRESLog_local(kSubmodule, &MOX_LOG_ANY_s, "an active topic query has been cancelled");
            // The walk must end here: n pointed into the record just returned to the pool, so its
            // next can't be read.
            break;
        }
    }
    return 1;
}

int PRESPsWriter_cancelAllActiveTopicQueries(struct PRESPsServiceWriterRW *writerRW) {
    if (writerRW == nullptr || writerRW->activeTopicQueryPool == nullptr) {
        return 1;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&writerRW->activeTopicQueryList);
    while (n != nullptr) {
        // The returned node replaces n, as the record n pointed into is gone after the call.
        n = PRESPsWriter_finalizeTopicQuery(writerRW,
                                            reinterpret_cast<PRESPsWriterActiveTopicQuery *>(n));
    }
    return 1;
}

int PRESPsWriter_postTopicQueryPublicationEvent(struct PRESPsServiceWriterRW *writerRW) {
    return PRESPsWriter_postTopicQueryPublicationEventI(writerRW, nullptr);
}

// Tells whether the writer ever took up the query, not whether it is still being served: a
// finished or cancelled one is still found, as is one a volatile writer accepted.
int PRESPsWriter_hasMatchedTopicQuery(const struct PRESPsServiceWriterRW *writerRW,
                                      const struct MIGRtpsGuid *topicQueryGuid) {
    return writerRW != nullptr && topicQueryGuid != nullptr &&
                   findMatched(writerRW->matchedTopicQueryList, *topicQueryGuid) != nullptr
               ? 1
               : 0;
}

int PRESPsWriter_publishActiveTopicQueries(struct REDACursor *writerCursor,
                                           struct PRESPsServiceWriterRW *writerRW, int *failReason,
                                           int *moreToDo, struct REDAWorker *worker) {
    setReason(failReason, PRES_RETURN_ERROR);
    if (moreToDo != nullptr) {
        *moreToDo = 0;
    }
    if (writerRW == nullptr || writerRW->endpoint == nullptr) {
        preconditionFailed();
        return 0;
    }
    REDAInlineList &active = writerRW->activeTopicQueryList;
    if (writerRW->activeTopicQueryPool == nullptr || REDAInlineList_getSize(&active) == 0) {
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    int taken = REDAInlineList_getSize(&active);
    const int32_t maxActive =
        serviceOf(writerRW)->resources.remoteTopicQueryAllocation.maximumCount;
    // A maximum of 0 or less sets no limit. With 5 active queries and a maximum of 3, the first 3
    // are taken, 2 stay behind and moreToDo becomes 1.
    if (maxActive > 0 && maxActive < taken) {
        taken = maxActive;
    }
    // Queries are sorted by outcome: working ones may write again in this call, served ones have
    // nothing left for now, and pending ones could not write all they were allowed. These lists
    // are locals, so their nodes must be back on the active list before any return.
    REDAInlineList working, served, pending;
    REDAInlineList_initialize(&working);
    REDAInlineList_initialize(&served);
    REDAInlineList_initialize(&pending);
    REDAInlineList_moveFrontNodesToList(&working, &active, taken);
    const bool leftBehind = REDAInlineList_getSize(&active) > 0;
    const int64_t perPeriod = writerRW->topicQueryDispatch.samplesPerPeriod;
    int64_t published = 0;
    bool ok = true;
    // Rounds go on until the period's samples are used up or no query is left in working. They
    // come to an end because a query stays in working only after writing its full quota of at
    // least 1; with no limit per period, each leaves it in the first round.
    while (ok && REDAInlineList_getSize(&working) > 0 && (perPeriod < 0 || published < perPeriod)) {
        const int64_t left = perPeriod - published;
        // The rest of the period is shared evenly, with at least 1 each. For 10 samples and 3
        // queries the quota is 3; if all use it, 9 are out and 1 is left, 1 / 3 gives 0, and the
        // quota of the next round is raised to 1. That round can bring the total to 12, as the
        // limit is tested between rounds.
        const int32_t quota = perPeriod < 0 ? -1
                                            : static_cast<int32_t>(std::max<int64_t>(
                                                  1, left / REDAInlineList_getSize(&working)));
        REDAInlineListNode *n = REDAInlineList_getFirst(&working);
        while (n != nullptr) {
            auto *q = reinterpret_cast<PRESPsWriterActiveTopicQuery *>(n);
            const Pass pass = serveQuery(writerCursor, writerRW, *q, quota, worker);
            if (!pass.ok) {
                ok = false;
                break;
            }
            published += pass.written;
            if (!pass.remains) {
                // A snapshot with nothing left is finished and its record released. A continuous
                // query is kept, since later samples may match it.
                n = q->kind == kSnapshot ? PRESPsWriter_finalizeTopicQuery(writerRW, q)
                                         : REDAInlineList_moveNodeToList(&served, &working, n);
            } else if (quota < 0 || pass.written < quota) {
                // Stopped short of its quota with a sample in hand, so a write failed. Leaving it
                // in working would try the same sample again at once.
                n = REDAInlineList_moveNodeToList(&pending, &working, n);
            } else {
                n = n->next;
            }
        }
    }
    // Served queries don't count: they have nothing to write now. Taken before the lists are
    // merged, when the outcomes can no longer be told apart.
    const bool more =
        REDAInlineList_getSize(&working) > 0 || REDAInlineList_getSize(&pending) > 0 || leftBehind;
    // Back at the front, each list reversed: the queries that used their
    // whole quota come first next time.
    REDAInlineList_moveAllNodesToListFront(&active, &pending);
    // The list moved last stands first. The active list ends up as working, served, pending and
    // then the queries left behind by the maximum.
    REDAInlineList_moveAllNodesToListFront(&active, &served);
    REDAInlineList_moveAllNodesToListFront(&active, &working);
    // Tested only after the lists are merged, so a failed call loses no query. moreToDo then stays
    // 0.
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "publish active topic queries");
        return 0;
    }
    if (moreToDo != nullptr) {
        *moreToDo = more ? 1 : 0;
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // extern "C"
