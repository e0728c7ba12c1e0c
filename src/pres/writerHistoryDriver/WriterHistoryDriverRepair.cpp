// The read side towards remote readers: repairs with key-revision renewal
// and refiltering, historical samples for topic queries, the snapshot
// counts, the topic-query iterator, the durability depth and the small
// edition's padding-bit check.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pavo/bytes.hpp"
#include "pres/pres_participantKeyRevision.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "xcdr/xcdr_typeCodeQuery.h"

using namespace pavo::pres::whd;

namespace {

constexpr int32_t kNoFilterIndex = 0x7fffffff;
constexpr int32_t kCountMax = 0x7fffffff;

bool instanceAlive(const PAVO_WriterHistory_Sample *sample) {
    const auto *i = static_cast<const PAVO_WriterHistory_Instance *>(sample->instance);
    return i == nullptr || (i->registered != 0 && i->disposed == 0);
}

constexpr int kPassOver = 0;
constexpr int kTake = 1;
constexpr int kEnd = 2;
constexpr int kFailed = -1;
constexpr int kFilter = 5;   // screened: the filter decides
constexpr int kOneByOne = 4; // screened in a run: the walk's select decides alone
constexpr int kToSelect = 3; // a run's verdict: the sample goes to selectForQuery
// The longest run of payloads the filter's class is handed at once.
constexpr int kRunMax = 32;

// What the walk asks of every sample, looked up once per begin: whether
// the filter reads stored payloads in place, the durability depth, the
// payload's entry, the fixed sample information and the class's runs.
void lookUpWalk(PRESWriterHistoryQueryIterator *it) {
    PRESWriterHistoryDriver *d = it->driver;
    const bool inPlace = filtersInPlace(d, &it->filter);
    it->walkInPlace = inPlace ? 1 : 0;
    it->walkDepthLimited = d->whProperty.durabilityWriterDepth > 0 &&
                                   d->plugin->isSampleWithinDurabilityWriterDepth != nullptr
                               ? 1
                               : 0;
    it->walkCdrIndex = d->_cdrEncapsulationIndex;
    it->walkFixedInfo = it->filter.sampleInfoUnused != 0 ? &kEmptyFilterSampleInfo : nullptr;
    // The class's runs when the history hands runs of samples and their
    // payloads read in place go to it: their information is then the
    // fixed one, so a payload the run leaves unevaluated built nothing.
    it->walkRunQuery = inPlace && it->walkFixedInfo != nullptr && it->walksInOneCall &&
                               it->filter.classEvaluateOnSerialized != nullptr
                           ? it->filter.classQuery
                           : nullptr;
}

// One sample of a query walk, as the history hands it out.
struct QueryStep {
    PRESWriterHistoryQueryIterator *it;
    REDAWorker *worker;
    bool failed; // logged
    // The run's payloads read in place, and the list node of each.
    PRESContentFilterPayload payloads[kRunMax];
    REDASkiplistNode *nodes[kRunMax];
    QueryStep(PRESWriterHistoryQueryIterator *i, REDAWorker *w) : it(i), worker(w), failed(false) {}

    // evaluateFilterInPlace with the walk's lookups: true with passes set,
    // false when the payload is not there in a form read in place.
    bool evaluateInPlace(PAVO_WriterHistory_Sample *sample, int *passes) const {
        const MIGGeneratorSerializedData *data = sample->generatorSample.serializedData;
        MOXCdrStream stream;
        if (data == nullptr || !filterStreamInPlace(&data[it->walkCdrIndex], &stream)) {
            return false;
        }
        const PRESWriterHistoryDriverFilterPolicy &f = it->filter;
        PRESFilterSampleInfo scratch;
        const PRESFilterSampleInfo *info = it->walkFixedInfo;
        if (info == nullptr) {
            PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(it->driver, sample,
                                                                         &scratch);
            info = &scratch;
        }
        const int verdict =
            f.classEvaluateOnSerialized != nullptr
                ? f.classEvaluateOnSerialized(f.classWord, f.classObject, f.compiledData, &stream,
                                              info)
                : f.evaluateOnSerialized(f.classWord, f.filterData, f.compiledData, &stream, info);
        *passes = verdict != 0 ? 1 : 0;
        return true;
    }

    // The filter over the run's first m payloads in order, up to the first
    // that passes: its index, or -1. The class evaluates what it will of
    // them in one call; its own evaluation takes the rest one by one. A
    // class that does not evaluate runs is not asked again.
    int evaluateRun(int m) {
        PRESWriterHistoryDriverFilterPolicy &f = it->filter;
        PRESContentFilterPayloadRun run;
        run.kind = PRES_CONTENT_FILTER_QUERY_KIND_PAYLOAD_RUN;
        run.count = m;
        run.payloads = payloads;
        run.evaluated = 0;
        run.passed = 0;
        int done = 0;
        if (it->walkRunQuery != nullptr) {
            if (it->walkRunQuery(f.classWord, f.classObject, f.compiledData, &run) == 1 &&
                run.evaluated >= 0 && run.evaluated <= m) {
                done = run.evaluated;
                if (done > 0 && run.passed != 0) {
                    return done - 1;
                }
            } else {
                it->walkRunQuery = nullptr;
                f.classQuery = nullptr;
            }
        }
        if (done == m) {
            return -1;
        }
        PRESContentFilterPayloadRun rest{PRES_CONTENT_FILTER_QUERY_KIND_PAYLOAD_RUN, m - done,
                                         payloads + done, 0, 0};
        (void)PRESContentFilterPayloadRun_evaluate(&rest, f.classEvaluateOnSerialized, f.classWord,
                                                   f.classObject, f.compiledData);
        return rest.passed != 0 ? done + rest.evaluated - 1 : -1;
    }
};

// The walk's look at a sample before its filter: passed over (an
// end-of-set marker, a sample of a dead instance when the walk wants alive
// ones, one beyond the durability depth), taken (a sample without data
// passes, as evaluateFilter has it), the end (past the bound), or for the
// filter. In a run (inRun) a sample past a bound that may move is left to
// the walk's select, which moves it.
int screenForQuery(QueryStep *step, PAVO_WriterHistory_Sample *sample, bool inRun) {
    PRESWriterHistoryQueryIterator *it = step->it;
    PRESWriterHistoryDriver *d = it->driver;
    const REDASequenceNumber &sn = sample->generatorSample.sn;
    int vsBound = REDASequenceNumber_compare(&sn, &it->upperBound);
    if (it->bounded && vsBound > 0) {
        if (!it->upperBoundSnMovable) {
            return kEnd;
        }
        if (inRun) {
            return kOneByOne;
        }
        const int vrc =
            d->plugin->getLastVirtualSnReplacingSample(d->plugin, &it->upperBound, d->_whHnd);
        if (vrc != 0) {
            PRESWriterHistoryDriver_getAndLogPluginFailReason(vrc, step->worker);
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                             "Last virtual sequence number that replaced a sample");
            step->failed = true;
            return kFailed;
        }
        vsBound = REDASequenceNumber_compare(&sn, &it->upperBound);
        if (vsBound > 0) {
            return kEnd;
        }
    }
    it->position = sn;
    if (sample->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return kPassOver;
    }
    const bool atOrBelow = vsBound <= 0;
    const bool beyondDepth =
        atOrBelow && it->walkDepthLimited != 0 &&
        !PRESWriterHistoryDriver_isSampleWithinDurabilityWriterDepth(d, sample);
    if (it->bounded) {
        if ((it->aliveOnly && !instanceAlive(sample)) || beyondDepth) {
            return kPassOver;
        }
    } else if (atOrBelow && ((it->aliveOnly && !instanceAlive(sample)) || beyondDepth)) {
        return kPassOver;
    }
    return (sample->generatorSample.flags & 0x04) != 0 ? kFilter : kTake;
}

// The walk's verdict on a sample: passed over (as screened, or dropped by
// the filter), taken, or the end.
int selectForQuery(void *param, PAVO_WriterHistory_Sample *sample) {
    auto *step = static_cast<QueryStep *>(param);
    const int screened = screenForQuery(step, sample, false);
    if (screened != kFilter) {
        return screened;
    }
    PRESWriterHistoryQueryIterator *it = step->it;
    int passes = 1;
    if (!(it->walkInPlace != 0 && step->evaluateInPlace(sample, &passes)) &&
        !PRESWriterHistoryDriver_evaluateFilter(it->driver, &passes, sample, &it->filter,
                                                step->worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "evaluate filter");
        step->failed = true;
        return kFailed;
    }
    return passes ? kTake : kPassOver;
}

// A sequence number as one unsigned value of the same order: its high
// word, signed, moved above the low one.
uint64_t snOrder(const REDASequenceNumber &sn) {
    static_assert(sizeof sn == 8 && offsetof(REDASequenceNumber, low) == 4,
                  "two words, the high one first");
    constexpr uint64_t kSign = uint64_t{1} << 63;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t words = 0;
        std::memcpy(&words, &sn, sizeof words);
        return std::rotl(words, 32) ^ kSign;
    } else {
        uint64_t words = 0;
        std::memcpy(&words, &sn, sizeof words);
        return words ^ kSign;
    }
}

// selectForQuery from first on, the payloads read in place going to the
// filter's class in runs of 1, 2, 3 ... kRunMax (short first, so that a
// walk that takes the next sample or the one after screens little it
// does not use). A run is evaluated when full, or before a sample the walk
// decides without the filter (one taken without it, the end, or one for
// selectForQuery). The class sees the payloads selectForQuery would
// evaluate, in the same order, and no more. A sample at or below the
// bound of a walk with no durability depth to ask about is screened here,
// the others by screenForQuery. A filter that passed its last two samples
// after the same number of payloads (as over samples written in turn by
// instance) gets that many in its first run, the runs growing from there
// by one. One loop per aliveOnly, which a walk keeps.
template <bool kAliveOnly>
int selectRunOf(QueryStep *step, REDASkiplistNode *first, REDASkiplistNode **stop) {
    PRESWriterHistoryQueryIterator *it = step->it;
    // Every sample of a walk with a durability depth is screened there.
    const uint64_t bound = it->walkDepthLimited != 0 ? 0 : snOrder(it->upperBound);
    // Kept in locals: the stores into the run may alias the step's fields.
    const size_t cdrIndex = static_cast<size_t>(it->walkCdrIndex);
    const PRESFilterSampleInfo *const info = it->walkFixedInfo;
    PRESContentFilterPayload *const payloads = step->payloads;
    REDASkiplistNode **const nodes = step->nodes;
    // The last sample screened here, whose number the position takes.
    const PAVO_WriterHistory_Sample *last = nullptr;
    // The run's next payload and its node, and the run's end.
    PRESContentFilterPayload *payload = payloads;
    REDASkiplistNode **node = nodes;
    int length = it->walkRunGuess > 0 && it->walkRunGuess <= kRunMax ? it->walkRunGuess : 1;
    PRESContentFilterPayload *runEnd = payloads + length;
    int evaluated = 0; // in the runs before this one
    auto take = [&](int k) {
        const int distance = evaluated + k + 1;
        it->walkRunGuess = distance == it->walkLastDistance ? distance : 0;
        it->walkLastDistance = distance;
        *stop = nodes[k];
        it->position =
            static_cast<PAVO_WriterHistory_Sample *>((*stop)->userData)->generatorSample.sn;
        return kTake;
    };
    for (REDASkiplistNode *n = first; n != nullptr; n = n->forward[0]) {
        auto *sample = static_cast<PAVO_WriterHistory_Sample *>(n->userData);
        int screened;
        if (snOrder(sample->generatorSample.sn) > bound) {
            if (last != nullptr) {
                it->position = last->generatorSample.sn;
                last = nullptr;
            }
            screened = screenForQuery(step, sample, true);
        } else {
            last = sample;
            if (sample->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET ||
                (kAliveOnly && !instanceAlive(sample))) {
                continue;
            }
            screened = (sample->generatorSample.flags & 0x04) != 0 ? kFilter : kTake;
        }
        if (screened == kPassOver) {
            continue;
        }
        const MIGGeneratorSerializedData *data = sample->generatorSample.serializedData;
        if (screened == kFilter && data != nullptr &&
            filterPayloadInPlace(data + cdrIndex, payload)) {
            payload->filterInformation = info;
            *node++ = n;
            if (++payload == runEnd) {
                const int m = static_cast<int>(payload - payloads);
                const int k = step->evaluateRun(m);
                if (k >= 0) {
                    return take(k);
                }
                evaluated += m;
                length = length < kRunMax ? length + 1 : kRunMax;
                payload = payloads;
                node = nodes;
                runEnd = payloads + length;
            }
            continue;
        }
        if (last != nullptr) {
            it->position = last->generatorSample.sn;
        }
        if (payload != payloads) {
            const int k = step->evaluateRun(static_cast<int>(payload - payloads));
            if (k >= 0) {
                return take(k);
            }
        }
        *stop = n;
        return screened == kFilter || screened == kOneByOne ? kToSelect : screened;
    }
    if (last != nullptr) {
        it->position = last->generatorSample.sn;
    }
    if (payload != payloads) {
        const int k = step->evaluateRun(static_cast<int>(payload - payloads));
        if (k >= 0) {
            return take(k);
        }
    }
    return kPassOver;
}

int selectRunForQuery(void *param, REDASkiplistNode *first, REDASkiplistNode **stop) {
    auto *step = static_cast<QueryStep *>(param);
    return step->it->aliveOnly != 0 ? selectRunOf<true>(step, first, stop)
                                    : selectRunOf<false>(step, first, stop);
}

// The walk to the next sample select takes: false on a failure (logged),
// else true with the sample or NULL at the end.
bool walkToNext(QueryStep &step, PAVO_WriterHistory_Sample **out) {
    PRESWriterHistoryQueryIterator *it = step.it;
    PRESWriterHistoryDriver *d = it->driver;
    *out = nullptr;
    if (it->walksInOneCall) {
        PAVO_WriterHistory_Sample *sample = nullptr;
        const int rc =
            it->walkRunQuery != nullptr
                ? PAVO_WriterHistory_MemoryPlugin_nextSelectedSampleInRuns(
                      d->plugin, &sample, d->_whHnd, it->sessionId, selectRunForQuery,
                      selectForQuery, &step)
                : PAVO_WriterHistory_MemoryPlugin_nextSelectedSample(
                      d->plugin, &sample, d->_whHnd, it->sessionId, selectForQuery, &step);
        if (rc != 0) {
            if (!step.failed) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "next_sample");
            }
            return false;
        }
        *out = sample;
        return true;
    }
    for (;;) {
        PAVO_WriterHistory_Sample *sample = nullptr;
        const int rc = d->plugin->nextSample(d->plugin, &sample, d->_whHnd, it->sessionId);
        if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "next_sample");
            return false;
        }
        if (rc != 0 || sample == nullptr) {
            return true;
        }
        switch (selectForQuery(&step, sample)) {
        case kPassOver:
            continue;
        case kTake:
            *out = sample;
            return true;
        case kEnd:
            return true;
        default:
            return false;
        }
    }
}

// The next sample taken, kept as the peeked one, the position left where
// it stood.
bool peekNext(QueryStep &step) {
    PRESWriterHistoryQueryIterator *it = step.it;
    const REDASequenceNumber saved = it->position;
    PAVO_WriterHistory_Sample *sample = nullptr;
    const bool ok = walkToNext(step, &sample);
    it->position = saved;
    if (ok) {
        it->peekedSample = sample;
    }
    return ok;
}

PRESWriterHistoryDriverSnapshotTopicQueryInfo
keyOf(const PRESWriterHistoryDriver *d, const MIGRtpsGuid &topicQuery, const MIGRtpsGuid *source) {
    const MIGRtpsGuid &s = source != nullptr ? *source : d->virtualGuid;
    return PRESWriterHistoryDriverSnapshotTopicQueryInfo{
        {s.hostId, s.appId, s.instanceId, s.objectId},
        {topicQuery.hostId, topicQuery.appId, topicQuery.instanceId, topicQuery.objectId},
        0};
}

PRESWriterHistoryDriverSnapshotTopicQueryInfo *
findInfo(PRESWriterHistoryDriver *d, const PRESWriterHistoryDriverSnapshotTopicQueryInfo &key) {
    PRESWriterHistoryDriverSnapshotTopicQueryInfoList *l = d->snapshotTopicQueryInfoList;
    if (l == nullptr) {
        return nullptr;
    }
    // The key's eight words first as one block (a writer mostly serves the
    // query it counts for), the list's order only past a different info.
    static_assert(offsetof(PRESWriterHistoryDriverSnapshotTopicQueryInfo, topicQueryGuid) ==
                      sizeof key.sourceGuid,
                  "the key's words are contiguous");
    constexpr size_t kKeySize = sizeof key.sourceGuid + sizeof key.topicQueryGuid;
    for (REDASkiplistNode *n = l->list.head->forward[0]; n != nullptr; n = n->forward[0]) {
        auto *info = static_cast<PRESWriterHistoryDriverSnapshotTopicQueryInfo *>(n->userData);
        if (std::memcmp(info, &key, kKeySize) == 0) {
            return info;
        }
        if (PRESWriterHistoryDriverSnapshotTopicQueryInfo_compare(info, &key) > 0) {
            break;
        }
    }
    return nullptr;
}

void warnCount() {
    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "topic query sample count");
}

} // namespace

int pavo::pres::whd::requestLoanUnanswered(int rc, REDAWorker *worker) {
    if (rc == PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
        return 1;
    }
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
    }
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                     "Sample\n");
    return 0;
}

extern "C" {

PRESWriterHistoryDriverSnapshotTopicQueryInfo *
PRESWriterHistoryDriver_assertSnapshotTopicQueryInfo(PRESWriterHistoryDriver *d,
                                                     const MIGRtpsGuid *topicQueryGuid,
                                                     const MIGRtpsGuid *sourceGuid, REDAWorker *) {
    PRESWriterHistoryDriverSnapshotTopicQueryInfoList *l = d->snapshotTopicQueryInfoList;
    auto *info = l != nullptr ? static_cast<PRESWriterHistoryDriverSnapshotTopicQueryInfo *>(
                                    REDAFastBufferPool_getBufferWithSize(l->pool, -1))
                              : nullptr;
    if (info == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "TopicQueryInfo");
        return nullptr;
    }
    *info = keyOf(d, *topicQueryGuid, sourceGuid);
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&l->list, &existed, info, 0, 0);
    if (node == nullptr) {
        REDAFastBufferPool_returnBuffer(l->pool, info);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "TopicQueryInfo");
        return nullptr;
    }
    if (node->userData != info) {
        REDAFastBufferPool_returnBuffer(l->pool, info);
    }
    return static_cast<PRESWriterHistoryDriverSnapshotTopicQueryInfo *>(node->userData);
}

void PRESWriterHistoryDriver_removeSnapshotTopicQueryInfo(
    PRESWriterHistoryDriver *d, PRESWriterHistoryDriverSnapshotTopicQueryInfo *info) {
    PRESWriterHistoryDriverSnapshotTopicQueryInfoList *l = d->snapshotTopicQueryInfoList;
    REDASkiplistNode *node = l != nullptr ? REDASkiplist_removeNodeEA(&l->list, info) : nullptr;
    if (node == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                  "TopicQueryInfo");
        return;
    }
    void *held = node->userData;
    REDASkiplist_deleteNode(&l->list, node);
    REDAFastBufferPool_returnBuffer(l->pool, held);
}

void PRESWriterHistoryDriver_removeSnapshotTopicQueryInfoByGuid(PRESWriterHistoryDriver *d,
                                                                const MIGRtpsGuid *topicQueryGuid,
                                                                const MIGRtpsGuid *sourceGuid) {
    PRESWriterHistoryDriverSnapshotTopicQueryInfo *info =
        findInfo(d, keyOf(d, *topicQueryGuid, sourceGuid));
    if (info != nullptr) {
        PRESWriterHistoryDriver_removeSnapshotTopicQueryInfo(d, info);
    }
}

int PRESWriterHistoryDriver_updateSnapshotTopicQueryInfo(PRESWriterHistoryDriver *d,
                                                         int *failReason,
                                                         PRESWriterHistoryDriverWriteParams *params,
                                                         const MIGRtpsGuid *topicQueryGuid,
                                                         const MIGRtpsGuid *sourceGuid,
                                                         int32_t writeFlags, REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    }
    if (sourceGuid == nullptr || guidIsZero(*sourceGuid)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "sourceGuid: proxied TopicQuery samples should have a valid sourceGuid");
        if (failReason != nullptr) {
            *failReason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_PRECONDITION_NOT_MET;
        }
        return 0;
    }
    PRESWriterHistoryDriverSnapshotTopicQueryInfo *info =
        PRESWriterHistoryDriver_assertSnapshotTopicQueryInfo(d, topicQueryGuid, sourceGuid, worker);
    if (info == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "TopicQueryInfo");
        return 0;
    }
    if (info->sampleCount < kCountMax) {
        ++info->sampleCount;
    }
    if ((writeFlags & 0x10) != 0) {
        return 1;
    }
    if (info->sampleCount >= kCountMax) {
        warnCount();
    } else if (params != nullptr) {
        params->topicQuerySampleCount = info->sampleCount;
    }
    PRESWriterHistoryDriver_removeSnapshotTopicQueryInfo(d, info);
    return 1;
}

namespace {

// The querying reader's GUID comes with each word in network order; the
// lookup and the inline QoS take host-order words.
MIGRtpsGuid hostOrderGuid(const MIGRtpsGuid &network) {
    uint32_t w[4] = {network.hostId, network.appId, network.instanceId, network.objectId};
    for (uint32_t &word : w) {
        unsigned char octets[4];
        std::memcpy(octets, &word, sizeof octets);
        word = pavo::load<uint32_t>(octets, pavo::ByteOrder::Big);
    }
    return {w[0], w[1], w[2], w[3]};
}

} // namespace

int PRESWriterHistoryDriver_addHistorical(PRESWriterHistoryDriver *d, int *failReason,
                                          PAVO_WriterHistory_Sample **sample,
                                          const PAVO_WriterHistory_Sample *existing,
                                          int32_t byteOrder, const MIGRtpsGuid *topicQueryGuid,
                                          const MIGRtpsGuid *directedReaderGuid, int lastSample,
                                          int skipSendWindowCheck, PRESParticipant *participant,
                                          REDAWorker *worker) {
    int scratch = 0;
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR;
    *sample = nullptr;
    if (!skipSendWindowCheck && !PRESWriterHistoryDriver_checkSendWindow(d, reason, worker)) {
        return 0;
    }
    PRESWriterHistoryDriverWriteParams params{};
    params.topicQuerySampleCount = -1;
    params.coherentSetSn = kSnUnknown;
    params.groupCoherentSetSn = kSnUnknown;
    params.topicQueryGuid = topicQueryGuid != nullptr ? *topicQueryGuid : MIGRtpsGuid{};
    std::memset(params.directedReaderVersion, 0xFF, sizeof params.directedReaderVersion);
    if (directedReaderGuid != nullptr && !guidIsZero(*directedReaderGuid)) {
        params.relatedReaderGuid = hostOrderGuid(*directedReaderGuid);
        if (!PRESParticipant_getRemoteParticipantProductVersion(
                participant, params.directedReaderVersion, &params.relatedReaderGuid, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "remote product version");
            return 0;
        }
    }
    PRESWriterHistoryDriverSnapshotTopicQueryInfo *info =
        topicQueryGuid != nullptr ? findInfo(d, keyOf(d, *topicQueryGuid, nullptr)) : nullptr;
    if (info != nullptr) {
        if (info->sampleCount == kCountMax) {
            if (lastSample) {
                warnCount();
                PRESWriterHistoryDriver_removeSnapshotTopicQueryInfo(d, info);
            }
        } else {
            ++info->sampleCount;
            if (lastSample) {
                if (info->sampleCount == kCountMax) {
                    warnCount();
                } else {
                    params.topicQuerySampleCount = info->sampleCount;
                }
                PRESWriterHistoryDriver_removeSnapshotTopicQueryInfo(d, info);
            }
        }
    }
    params.writeFlags = lastSample ? 0 : 0x10;
    const int32_t order =
        d->property.historyEndianness == -1 ? byteOrder : d->property.historyEndianness;
    params.byteOrder = order == 1 || order == -1 ? 1 : 0;
    if (d->plugin->addHistoricalSample == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "Historical sample\n");
        return 0;
    }
    d->addParams = &params;
    const int rc =
        d->plugin->addHistoricalSample(d->plugin, sample, d->_whHnd, existing, nullptr, worker);
    d->addParams = nullptr;
    if (rc == PAVO_WRITER_HISTORY_RETCODE_NO_MATCHING_SESSION) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                         "Sample discarded (no matching sessions)\n");
        *sample = nullptr;
        *reason = 0;
        return 1;
    }
    if (rc != 0) {
        *reason = PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                         "Historical sample\n");
        *sample = nullptr;
        return 0;
    }
    *reason = 0;
    return 1;
}

int PRESWriterHistoryDriver_requestData(
    PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample **sampleOut, int *found,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *nextAvailableSn,
    REDASequenceNumber *firstAvailableVirtualSn, REDASequenceNumber *nextAvailableVirtualSn,
    const REDASequenceNumber *sn, const REDASequenceNumber *lateJoinerVirtualSn,
    const MOXNtpTime *now, int32_t filterIndex, COMMENDFilterStatus *filterStatus,
    const PRESWriterHistoryDriverFilterPolicy *policy, int32_t sessionId,
    const MIGRtpsGuid *readerGuid, REDAWorker *worker) {
    *sampleOut = nullptr;
    *found = 0;
    PAVO_WriterHistory_Sample *sample = nullptr;
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    const int rc = pl->findSample(pl, &sample, firstAvailableSn, nextAvailableSn,
                                  firstAvailableVirtualSn, nextAvailableVirtualSn, d->_whHnd,
                                  sessionId, sn, lateJoinerVirtualSn, readerGuid, now, worker);
    if (rc == PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
        return 1;
    }
    if (rc != 0 || sample == nullptr) {
        if (rc != 0) {
            PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        }
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                         "Sample\n");
        return 0;
    }
    if (payloadProtected(d) && !renewProtectedSample(d, sample, worker)) {
        int changed = 0;
        if (pl->returnSampleLoan(pl, &changed, d->_whHnd, sample, nullptr, worker) != 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                      "Sample loan\n");
        }
        return 0;
    }
    if (filterIndex != kNoFilterIndex && filterIndex >= 0) {
        COMMENDFilterStatus *target =
            d->keepSampleFilterStatus ? &sample->filterStatus : filterStatus;
        const int stored = d->keepSampleFilterStatus ? storedResult(target, filterIndex) : -1;
        if (stored >= 0) {
            if (filterStatus != nullptr) {
                setFilteredOut(filterStatus, filterIndex, stored == 1);
            }
        } else if (policy == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "no policy to refilter in onDataRequest");
        } else {
            int passes = 1;
            if (PRESWriterHistoryDriver_evaluateFilter(d, &passes, sample, policy, worker)) {
                if (target != nullptr) {
                    setFilteredOut(target, filterIndex, passes == 0);
                }
                if (filterStatus != nullptr && target != filterStatus) {
                    setFilteredOut(filterStatus, filterIndex, passes == 0);
                }
                if (target != nullptr && PRESWriterHistoryDriver_filterOnSerializeData(d) &&
                    policy->canEvaluateSerialized) {
                    setIndexValid(target, filterIndex);
                }
            } else {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "evaluate filter");
                if (target != nullptr) {
                    setIndexInvalid(target, filterIndex);
                }
            }
        }
    }
    *sampleOut = sample;
    *found = 1;
    return 1;
}

int PRESWriterHistoryDriver_isSampleWithinDurabilityWriterDepth(
    PRESWriterHistoryDriver *d, const PAVO_WriterHistory_Sample *sample) {
    if (d->whProperty.durabilityWriterDepth <= 0 ||
        d->plugin->isSampleWithinDurabilityWriterDepth == nullptr) {
        return 1;
    }
    int within = 1;
    if (d->plugin->isSampleWithinDurabilityWriterDepth(d->plugin, &within, sample) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "is_sample_within_durability_writer_depth");
        return 1;
    }
    return within != 0 ? 1 : 0;
}

int PRESWriterHistoryDriver_createQueryIterator(PRESWriterHistoryDriver *d,
                                                PRESWriterHistoryQueryIterator *it,
                                                const PRESWriterHistoryDriverFilterPolicy *filter,
                                                int aliveOnly, int bounded, int32_t sessionId,
                                                REDAWorker *worker) {
    *it = PRESWriterHistoryQueryIterator{};
    const int rc =
        d->plugin->getLastAvailableSn(d->plugin, &it->upperBound, d->_whHnd, 1, &sessionId);
    if (rc != 0) {
        PRESWriterHistoryDriver_getAndLogPluginFailReason(rc, worker);
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                         "Last available sequence number to create the iterator to obtain the "
                         "samples that match a filter\n");
        return 0;
    }
    it->driver = d;
    if (filter != nullptr) {
        it->filter = *filter;
    }
    it->aliveOnly = aliveOnly;
    it->bounded = bounded;
    it->sessionId = sessionId;
    const PRESTypePlugin *tp = d->typePlugin;
    const int keyKind = tp->getKeyKind != nullptr ? tp->getKeyKind(d->typePluginEndpointData) : 0;
    it->upperBoundSnMovable = bounded && keyKind != 0 && d->property.historyKind == 0 ? 1 : 0;
    it->walksInOneCall = PAVO_WriterHistory_MemoryPlugin_walksInOneCall(d->plugin);
    lookUpWalk(it);
    return 1;
}

int PRESWriterHistoryQueryIterator_begin(PRESWriterHistoryQueryIterator *it, REDAWorker *) {
    PRESWriterHistoryDriver *d = it->driver;
    it->position = snPlus(it->position, 1);
    it->peekedSample = nullptr;
    lookUpWalk(it);
    const int rc =
        d->plugin->beginSampleIteration(d->plugin, d->_whHnd, it->sessionId, &it->position);
    if (rc == PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
        return 0;
    }
    if (rc != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "begin_sample_iteration");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryQueryIterator_next(PRESWriterHistoryQueryIterator *it,
                                        PAVO_WriterHistory_Sample **out, REDAWorker *worker) {
    *out = nullptr;
    if (it->peekedSample != nullptr) {
        *out = it->peekedSample;
        it->position = it->peekedSample->generatorSample.sn;
        it->peekedSample = nullptr;
        return 1;
    }
    QueryStep step(it, worker);
    return walkToNext(step, out) ? 1 : 0;
}

int PRESWriterHistoryQueryIterator_hasNext(PRESWriterHistoryQueryIterator *it, int *hasNext,
                                           REDAWorker *worker) {
    *hasNext = 0;
    if (it->peekedSample != nullptr) {
        *hasNext = 1;
        return 1;
    }
    QueryStep step(it, worker);
    if (!peekNext(step)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "next sample");
        return 0;
    }
    *hasNext = it->peekedSample != nullptr ? 1 : 0;
    return 1;
}

int PRESWriterHistoryQueryIterator_nextAndHasNext(PRESWriterHistoryQueryIterator *it,
                                                  PAVO_WriterHistory_Sample **out, int *hasNext,
                                                  REDAWorker *worker) {
    *out = nullptr;
    *hasNext = 0;
    QueryStep step(it, worker);
    PAVO_WriterHistory_Sample *sample = it->peekedSample;
    if (sample != nullptr) {
        it->position = sample->generatorSample.sn;
        it->peekedSample = nullptr;
    } else if (!walkToNext(step, &sample)) {
        return 0;
    }
    if (sample == nullptr) {
        return 1;
    }
    *out = sample;
    if (!peekNext(step)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "check for next sample");
        return 0;
    }
    *hasNext = it->peekedSample != nullptr ? 1 : 0;
    return 1;
}

void PRESWriterHistoryQueryIterator_previous(PRESWriterHistoryQueryIterator *it) {
    it->position = snPlus(it->position, -1);
}

int PRESWriterHistoryQueryIterator_finish(PRESWriterHistoryQueryIterator *it, REDAWorker *) {
    PRESWriterHistoryDriver *d = it->driver;
    it->peekedSample = nullptr;
    if (d->plugin->endSampleIteration(d->plugin, d->_whHnd, it->sessionId) != 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "end_sample_iteration");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryQueryIterator_isUpperBoundSnMovable(const PRESWriterHistoryQueryIterator *it) {
    return it->upperBoundSnMovable;
}

int PRESWriterHistoryDriver_checkLumoVersionCompatibility(PRESWriterHistoryDriver *d,
                                                          const unsigned char *version,
                                                          REDAWorker *) {
    const unsigned major = version[0], minor = version[1], b2 = version[2], b3 = version[3];
    if ((d->property.flags & 0x8) == 0 || major > 3 || (d->writerGuid.objectId & 0x80) != 0) {
        return 1;
    }
    const PRESTypePlugin *tp = d->typePlugin;
    if (tp->typeCode != nullptr) {
        const uint16_t id = d->encapsulations[d->_cdrEncapsulationIndex].id;
        if (!MOXXCdrTypeCode_sampleMayRequirePadding(tp->typeCode, id >= 6 && id <= 11 ? 1 : 0)) {
            return 1;
        }
    }
    bool compatible = false;
    if (major < 3) {
        const unsigned release = b3, revision = b2;
        if (minor > 4) {
            compatible = true;
        } else if (minor == 4) {
            compatible = !((release == 15 && revision == 1) || (release == 14 && revision <= 1) ||
                           (release == 13 && revision <= 5) || release <= 12);
        }
    }
    if (!compatible) {
        const unsigned release = major < 3 ? b3 : b2;
        const unsigned revision = major < 3 ? b2 : b3;
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE,
            "Discovered an incompatible Lumo %d.%d.%d.%d DataReader that cannot parse the padding "
            "bits set in the encapsulation options of a sample payload by the Fenn DataWriter. "
            "Resolve by configuring the Fenn DataWriter to omit padding bits or upgrade the Lumo "
            "DataReader to a version that can interpret them. Disable padding bits in the Fenn "
            "DataWriter by setting the property '%s' to a value that removes the encapsulation "
            "option padding bit. See Extensible Types Compliance Mask section in MOX Hespera "
            "Core Libraries Extensible Types Guide for more information.",
            static_cast<int>(major), static_cast<int>(minor), static_cast<int>(release),
            static_cast<int>(revision), "dds.xtypes.compliance_mask");
    }
    return compatible ? 1 : 0;
}

} // extern "C"
