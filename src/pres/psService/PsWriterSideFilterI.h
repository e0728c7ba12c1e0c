// The writer's filter plan and the filter step's common case, which the
// write runs inline: a current plan whose readers all have an index below
// 32, filter the user sample and have no key-only results cached in the
// instances. Every other case, and the plan's rebuild, is
// PRESPsService_filterRemoteReaders.
#ifndef pres_psService_PsWriterSideFilterI_h
#define pres_psService_PsWriterSideFilterI_h
#include <cstdint>

#include "PsReaderWriterI.h"
#include "commend/commend_filterStatus.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_identity.h"
#include "reda/reda_inlineList.h"

namespace pavo::pres::psService {

// One reader of the plan. A filter's operation and arguments are fixed
// once it is in its match (a changed filter is a new policy); only doFilter
// is read at each write.
struct PlanEntry {
    uint32_t index;
    bool keyOnly;
    // The reader acknowledges by application: a sample its filter rejects
    // is acknowledged on its behalf, as readerVirtualGuid.
    bool appAck;
    PRESContentFilteredTopicPolicy *policy;
    REDAWeakReference record; // the filtered record (key-only readers)
    MIGRtpsGuid readerVirtualGuid;
    // The filtered record's node for the writer services' reader lists;
    // its area is the writer's, which the write holds.
    PRESPsServiceFilteredListNode *node;
};

} // namespace pavo::pres::psService

// Allocated zero-filled: not built, no entries.
struct PRESPsServiceWriterFilterPlan {
    uint32_t generation;
    int32_t epoch;
    int32_t built;
    uint32_t count;
    uint32_t keyOnlyCount;
    // The readers whose filter class evaluates all of them at once: the
    // first typeLevelCount entries (the records' order), which the step
    // never evaluates one by one. typeClassCount: the writer's filter class
    // records, each evaluated once a write.
    uint32_t typeLevelCount;
    uint32_t typeClassCount;
    // Every reader has an index below 32 and a filter on the user sample,
    // none acknowledges by application and the writer has no filter class
    // records: the step runs them in one tight loop.
    int32_t plain;
    // epoch when the plan is built, plain and without key-only readers
    // (the write's inline step may run it while the generation holds too),
    // else its complement, which the writer's epoch never takes.
    int32_t inlineEpoch;
    uint32_t capacity;
    pavo::pres::psService::PlanEntry *entries;
    // This write's filtered-out application-acknowledging readers (indices
    // of entries, capacity of them): made by the step, emptied by the
    // hand-over of the first session sample.
    uint32_t filteredOutCount;
    uint32_t *filteredOut;
    // The same for readers a filter class passed that have no filter index
    // (so no entry): their identities, unindexedOutCapacity of them.
    uint32_t unindexedOutCount;
    uint32_t unindexedOutCapacity;
    MIGRtpsGuid *unindexedOut;
    // Every reader the writer services serve for the writer is an entry,
    // named as its service knows it, and the writer has one regular
    // session: the services may be handed the readers that passed instead
    // of visiting every destination.
    int32_t listable;
    // This write's readers that passed (their records' nodes): made and
    // handed over with the first session sample, emptied after it.
    REDAInlineList passedReaders;
};

namespace pavo::pres::psService {

// Every reader's bit set: not passed (yet) for this sample. The allocator's
// words are the owner's and stay.
inline void setExtensionFilterBits(COMMENDFilterStatus &status) {
    if (COMMENDFilterStatusEx *x = status.extension; x != nullptr) {
        for (uint32_t i = 1; i < x[0].droppedMask; ++i) {
            x[i].droppedMask = 0xFFFFFFFFu;
        }
    }
}
inline void setEveryFilterBit(COMMENDFilterStatus &status) {
    status.droppedMask = 0xFFFFFFFFu;
    setExtensionFilterBits(status);
}

// The filter step of a write of a writer with filtered readers
// (writePath.filterCount not 0), for the first session sample: 1 when done,
// 0 after logging.
inline int filterRemoteReaders(PRESPsService *me, PRESPsServiceWriterRW *rw, const void *sample,
                               REDAWorker *worker) {
    const PRESPsServiceWriterFilterPlan *plan = rw->filterPlan;
    if (plan == nullptr || plan->inlineEpoch != rw->filterEpoch ||
        plan->generation != filterGeneration(me)) {
        return PRESPsService_filterRemoteReaders(me, rw, sample, worker);
    }
    // The first word is stored once, at the end.
    COMMENDFilterStatus &status = rw->filterStatus;
    setExtensionFilterBits(status);
    PAVO_WriterHistory_Sample *first =
        rw->writePath.sampleArray != nullptr ? rw->writePath.sampleArray[0] : nullptr;
    // The sample's info starts empty.
    PRESFilterSampleInfo info;
    if (first != nullptr) {
        PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(rw->historyDriver, first,
                                                                     &info);
    } else {
        info = PRESFilterSampleInfo{};
    }
    const PlanEntry *entry = plan->entries;
    const PlanEntry *const end = entry + plan->count;
    uint32_t passed = 0;
    for (; entry != end; ++entry) {
        const PRESContentFilteredTopicPolicy *cf = entry->policy;
        if (cf->doFilter != 0 &&
            cf->evaluate(cf->context, cf->filterObject, cf->handle, sample, &info) != 0) {
            passed |= 1u << entry->index;
        }
    }
    status.droppedMask = ~passed;
    if (first != nullptr) {
        PRESWriterHistoryDriver_updateFilterStatus(rw->historyDriver, first, &status);
    }
    return 1;
}

// The readers whose filter passed the sample the filter step just ran on,
// as a list for the writer services, when the plan allows it; else NULL
// (the services then visit every destination and decide by the bits).
// The list is the plan's and stays until the next call.
REDAInlineList *listPassedReaders(PRESPsServiceWriterRW *rw);

// Acknowledges sn of the writer's session on behalf of reader (its virtual
// GUID), whose filter dropped the sample.
bool acknowledgeFilteredSample(PRESWriterHistoryDriver *driver, const MIGRtpsGuid &writerGuid,
                               const REDASequenceNumber &sn, const MIGRtpsGuid *reader,
                               int32_t sessionId, REDAWorker *worker);

// The first session sample's hand-over: each reader of this write's
// filtered-out application-acknowledging list is acknowledged for the
// sample's virtual number, and the list emptied. false after logging.
bool acknowledgeFilteredOutReaders(PRESPsServiceWriterRW *rw,
                                   const PAVO_WriterHistory_Sample &sample, int32_t sessionId,
                                   REDAWorker *worker);

} // namespace pavo::pres::psService

#endif
