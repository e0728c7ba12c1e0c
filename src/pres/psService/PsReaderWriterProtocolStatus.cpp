// The protocol statuses of a local writer: the statistics its communication
// writers keep, summed over the writer's sessions, for the writer itself,
// for one matched remote reader and for one destination locator.
#include <cstddef>
#include <cstring>

#include "PsReaderWriterI.h"
#include "commend/commend_service.h"
#include "commend/commend_srWriterService.h"
#include "commend/commend_stat.h"
#include "log/log_common.h"

namespace pavo::pres::psService {

namespace {

constexpr int kProtocolStatusCursor = 7;

using LocalStats = COMMENDWriterServiceLocalWriterStatistics;
using MatchedStats = COMMENDWriterServiceMatchedSubscriptionStatistics;
using LocatorStats = COMMENDWriterServiceMatchedDestinationStatistics;

static_assert(sizeof(PRESDataWriterProtocolStatus) == sizeof(LocalStats));
static_assert(sizeof(PRESMatchedSubscriptionDataWriterProtocolStatus) == sizeof(MatchedStats));
static_assert(sizeof(PRESDataWriterProtocolStatusByLocator) == sizeof(LocatorStats));
static_assert(offsetof(LocalStats, sendWindowSize) == 30 * 8 &&
              offsetof(LocalStats, fragmentsPushedCount) == 40 * 8);
static_assert(offsetof(MatchedStats, sequenceNumbers) == 30 * 8 &&
              offsetof(MatchedStats, fragmentsPushedCount) == 39 * 8);

// One of the three forms: the record, where its reliable block lies (the
// words neither summed nor reset by a set), the service slots and the
// failure texts.
struct LocalForm {
    using Record = PRESDataWriterProtocolStatus;
    static constexpr int kBlockFirst = 30;
    static constexpr int kBlockEnd = 40;
    static constexpr const char *kBestEffortText = "bew getLocalWriterStatistics";
    static constexpr const char *kReliableText = "srw getLocalWriterStatistics";
    using Key = void;
    static int get(COMMENDWriterService *s, Record *r, const Key *, const REDAWeakReference *w,
                   int reset, REDAWorker *worker) {
        return s->getLocalWriterStatistics(s, r->words, w, reset, worker);
    }
    static int set(COMMENDWriterService *s, Record *r, const Key *, const REDAWeakReference *w,
                   REDAWorker *worker) {
        return s->setLocalWriterStatistics(s, r->words, w, 0, worker);
    }
};

struct MatchedForm {
    using Record = PRESMatchedSubscriptionDataWriterProtocolStatus;
    static constexpr int kBlockFirst = 30;
    static constexpr int kBlockEnd = 39;
    static constexpr const char *kBestEffortText = "bew getMatchedSubscriptionStatistics";
    static constexpr const char *kReliableText = "srw getMatchedSubscriptionStatistics";
    using Key = MIGRtpsGuid;
    static int get(COMMENDWriterService *s, Record *r, const Key *reader,
                   const REDAWeakReference *w, int reset, REDAWorker *worker) {
        return s->getMatchedSubscriptionStatistics(s, r->words, reader, w, reset, worker);
    }
    static int set(COMMENDWriterService *s, Record *r, const Key *reader,
                   const REDAWeakReference *w, REDAWorker *worker) {
        return s->setMatchedSubscriptionStatistics(s, r->words, reader, w, 0, worker);
    }
};

struct LocatorForm {
    using Record = PRESDataWriterProtocolStatusByLocator;
    static constexpr int kBlockFirst = 26;
    static constexpr int kBlockEnd = 26;
    static constexpr const char *kBestEffortText = "bew getMatchedSubscriptionStatisticsByLocator";
    static constexpr const char *kReliableText = "srw getMatchedSubscriptionStatisticsByLocator";
    using Key = MOXNetioLocator;
    static int get(COMMENDWriterService *s, Record *r, const Key *locator,
                   const REDAWeakReference *w, int reset, REDAWorker *worker) {
        return s->getMatchedSubscriptionStatisticsByLocator(s, r->words, locator, w, reset, worker);
    }
    static int set(COMMENDWriterService *s, Record *r, const Key *locator,
                   const REDAWeakReference *w, REDAWorker *worker) {
        return s->setMatchedSubscriptionStatisticsByLocator(s, r->words, locator, w, 0, worker);
    }
};

// The initial value: counters 0, every sequence number of the reliable
// block unknown ({-1, 0xFFFFFFFF}, all bits set), the rest 0.
void initial(PRESDataWriterProtocolStatus *r) {
    LocalStats s{};
    for (REDASequenceNumber *sn :
         {&s.firstSn, &s.lastSn, &s.firstUnackedSn, &s.firstVirtualSn, &s.lastVirtualSn,
          &s.firstUnackedVirtualSn, &s.firstNonElapsedSn}) {
        *sn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    }
    std::memcpy(r->words, &s, sizeof(s));
}
void initial(PRESMatchedSubscriptionDataWriterProtocolStatus *r) {
    MatchedStats s{};
    for (REDASequenceNumber &sn : s.sequenceNumbers) {
        sn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    }
    s.lastSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    std::memcpy(r->words, &s, sizeof(s));
}
void initial(PRESDataWriterProtocolStatusByLocator *r) {
    std::memset(r, 0, sizeof(*r));
}

template <typename Form> constexpr int wordCount() {
    return static_cast<int>(sizeof(typename Form::Record) / sizeof(int64_t));
}

// Adds from's counters into to (the reliable block is not a counter).
template <typename Form>
void addCounters(typename Form::Record *to, const typename Form::Record &from) {
    for (int i = 0; i < wordCount<Form>(); ++i) {
        if (i < Form::kBlockFirst || i >= Form::kBlockEnd) {
            to->words[i] += from.words[i];
        }
    }
}

template <typename Form>
int getProtocolStatus(PRESLocalEndpoint *writer, typename Form::Record *status,
                      const typename Form::Key *key, int resetChange, REDAWorker *worker) {
    initial(status);
    WriterArea area(writer, kProtocolStatusCursor, false, worker);
    const PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    const auto *me = reinterpret_cast<const PRESPsService *>(writer->head.service);
    const PRESPsServiceWriterWritePath &path = rw->writePath;
    const int32_t sessions = path.commendWriters != nullptr ? path.sessionCount : 0;
    const auto sum = [&](COMMENDWriterService *service, bool reliable, const char *text) {
        for (int32_t i = 0; i < sessions; ++i) {
            typename Form::Record scratch;
            initial(&scratch);
            const PRESPsServiceCommendWriters &w = path.commendWriters[i];
            if (service == nullptr ||
                !Form::get(service, &scratch, key, reliable ? &w.reliable : &w.bestEffort,
                           resetChange, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, text);
                return false;
            }
            addCounters<Form>(status, scratch);
            if (reliable && i == 0) {
                std::memcpy(&status->words[Form::kBlockFirst], &scratch.words[Form::kBlockFirst],
                            sizeof(int64_t) * (Form::kBlockEnd - Form::kBlockFirst));
            }
        }
        return true;
    };
    if (!sum(me->bestEffortWriterService, false, Form::kBestEffortText)) {
        return 0;
    }
    if (rw->reliability.kind == 2 && !sum(me->reliableWriterService, true, Form::kReliableText)) {
        return 0;
    }
    return 1;
}

template <typename Form>
int setProtocolStatus(PRESLocalEndpoint *writer, const typename Form::Record *status,
                      const typename Form::Key *key, REDAWorker *worker) {
    WriterArea area(writer, kProtocolStatusCursor, false, worker);
    const PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    const auto *me = reinterpret_cast<const PRESPsService *>(writer->head.service);
    const PRESPsServiceWriterWritePath &path = rw->writePath;
    if (path.commendWriters == nullptr || path.sessionCount < 1) {
        return 1;
    }
    const PRESPsServiceCommendWriters &session0 = path.commendWriters[0];
    typename Form::Record given = *status;
    COMMENDWriterService *bew = me->bestEffortWriterService;
    if (bew == nullptr || !Form::set(bew, &given, key, &session0.bestEffort, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, Form::kBestEffortText);
        return 0;
    }
    if (rw->reliability.kind == 2) {
        typename Form::Record reset;
        initial(&reset);
        COMMENDWriterService *srw = me->reliableWriterService;
        if (srw == nullptr || !Form::set(srw, &reset, key, &session0.reliable, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, Form::kReliableText);
            return 0;
        }
    }
    return 1;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_getDataWriterProtocolStatus(struct PRESLocalEndpoint *writer,
                                             struct PRESDataWriterProtocolStatus *status,
                                             int resetChange, struct REDAWorker *worker) {
    return getProtocolStatus<LocalForm>(writer, status, nullptr, resetChange, worker);
}

int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatus(
    struct PRESLocalEndpoint *writer,
    struct PRESMatchedSubscriptionDataWriterProtocolStatus *status,
    const struct MIGRtpsGuid *remoteReaderGuid, int resetChange, struct REDAWorker *worker) {
    return getProtocolStatus<MatchedForm>(writer, status, remoteReaderGuid, resetChange, worker);
}

int PRESPsWriter_getMatchedSubscriptionDataWriterProtocolStatusByLocator(
    struct PRESLocalEndpoint *writer, struct PRESDataWriterProtocolStatusByLocator *status,
    const struct MOXNetioLocator *locator, int resetChange, struct REDAWorker *worker) {
    return getProtocolStatus<LocatorForm>(writer, status, locator, resetChange, worker);
}

int PRESPsWriter_setDataWriterProtocolStatus(struct PRESLocalEndpoint *writer,
                                             const struct PRESDataWriterProtocolStatus *status,
                                             struct REDAWorker *worker) {
    return setProtocolStatus<LocalForm>(writer, status, nullptr, worker);
}

int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatus(
    struct PRESLocalEndpoint *writer,
    const struct PRESMatchedSubscriptionDataWriterProtocolStatus *status,
    const struct MIGRtpsGuid *remoteReaderGuid, struct REDAWorker *worker) {
    return setProtocolStatus<MatchedForm>(writer, status, remoteReaderGuid, worker);
}

int PRESPsWriter_setMatchedSubscriptionDataWriterProtocolStatusByLocator(
    struct PRESLocalEndpoint *writer, const struct PRESDataWriterProtocolStatusByLocator *status,
    const struct MOXNetioLocator *locator, struct REDAWorker *worker) {
    return setProtocolStatus<LocatorForm>(writer, status, locator, worker);
}

} // extern "C"
