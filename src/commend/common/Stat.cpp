// Per-worker clock readings and per-destination writer counters.
#include "commend/commend_stat.h"

#include <cstddef>
#include <cstring>

#include "common/UtilitySubmodule.h"
#include "log/CommendLog.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"

namespace {

// The time's first eight bytes shown as two 32-bit words, as the other
// modules' worker statistics show them.
void printTime(const MOXNtpTime &time, const char *name, int indent) {
    // The copy below fills all of words from the start of the time, so the one must be exactly
    // eight bytes and the other at least that.
    static_assert(sizeof(REDASequenceNumber) == 8 && sizeof(MOXNtpTime) >= 8);
    REDASequenceNumber words;
    // Copies raw bytes without converting them, and avoids reading the time through a pointer to
    // an unrelated type.
    std::memcpy(&words, &time, sizeof words);
    REDASequenceNumber_print(&words, name, indent);
}

using Statistics = COMMENDWriterServiceMatchedDestinationStatistics;

// Pairs a label with a pointer to member, so that one loop can print the counters of whichever
// statistics object it is given.
struct Counter {
    const char *name;
    int64_t Statistics::*field;
};

// Builds label and member pointer from the same token, so a printed name cannot drift from the
// field it shows.
#define COMMEND_COUNTER(name)                                                                      \
    Counter {                                                                                      \
#name, &Statistics::name                                                                   \
    }
// Table order is print order. The assertion after the table ties its 20 entries to the 160 bytes
// ahead of fragmentsPushedCount, so a counter added before that field stops the build until it is
// listed here. Only the size is checked: an entry listed twice in place of another would still
// pass.
constexpr Counter kCounters[] = {
    COMMEND_COUNTER(samplesPushedCount),   COMMEND_COUNTER(samplesPushedCountChange),
    COMMEND_COUNTER(samplesPushedBytes),   COMMEND_COUNTER(samplesPushedBytesChange),
    COMMEND_COUNTER(samplesFilteredCount), COMMEND_COUNTER(samplesFilteredCountChange),
    COMMEND_COUNTER(samplesFilteredBytes), COMMEND_COUNTER(samplesFilteredBytesChange),
    COMMEND_COUNTER(heartbeatsSentCount),  COMMEND_COUNTER(heartbeatsSentCountChange),
    COMMEND_COUNTER(heartbeatsSentBytes),  COMMEND_COUNTER(heartbeatsSentBytesChange),
    COMMEND_COUNTER(samplesPulledCount),   COMMEND_COUNTER(samplesPulledCountChange),
    COMMEND_COUNTER(samplesPulledBytes),   COMMEND_COUNTER(samplesPulledBytesChange),
    COMMEND_COUNTER(gapsSentCount),        COMMEND_COUNTER(gapsSentCountChange),
    COMMEND_COUNTER(gapsSentBytes),        COMMEND_COUNTER(gapsSentBytesChange),
};
#undef COMMEND_COUNTER
// Every pair is printed; the single counters after them are not.
static_assert(sizeof(kCounters) / sizeof(kCounters[0]) * sizeof(int64_t) ==
              offsetof(Statistics, fragmentsPushedCount));

// Has no state, only static functions, so the type alone can be given to ObjectPerWorker as its
// template argument, and messages carry this module's own log calls.
struct StatReport {
    static void outOfHeap(int size) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, size);
    }
    static void createFailed() {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
    }
    // Goes to the fatal log, while the two failures above are logged as exceptions.
    static void preconditionFailed() {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
    }
};

using Stat = pavo::reda::ObjectPerWorker<COMMENDWorkerStat, StatReport>;

} // namespace

extern "C" {

// One pointer for the whole process, null at start. Init and finalize both pass it to Stat, so
// they act on the same registration whichever factory they are called with.
struct REDAObjectPerWorker *COMMEND_STAT_PER_WORKER = nullptr;

struct COMMENDWorkerStat *COMMENDWorkerStat_new(void) {
    return Stat::allocate();
}

// Counterpart of COMMENDWorkerStat_new: both go through Stat, which keeps allocation and release
// matched.
void COMMENDWorkerStat_delete(struct COMMENDWorkerStat *stat) {
    Stat::destroy(stat);
}

int COMMENDWorkerStat_init(struct REDAWorkerFactory *workerFactory) {
    return Stat::init(COMMEND_STAT_PER_WORKER, workerFactory);
}

void COMMENDWorkerStat_finalize(struct REDAWorkerFactory *workerFactory,
                                struct REDAWorker *worker) {
    Stat::finalize(COMMEND_STAT_PER_WORKER, workerFactory, worker);
}

// The heading line is printed even for a null stat, which then ends the output. Group titles sit
// one indent deeper than the heading and the times two deeper.
void COMMENDWorkerStat_print(const struct COMMENDWorkerStat *stat, const char *name, int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        COMMENDLog_print("%s:\n", name);
    } else {
        // The indent is already out, so the line is ended even without a name.
        COMMENDLog_print("\n");
    }
    if (stat == nullptr) {
        return;
    }
    REDAString_printIndent(indent + 1);
    COMMENDLog_print("send\n");
    printTime(stat->timeSendEntered, "timeSendEntered", indent + 2);
    printTime(stat->timeSent, "timeSent", indent + 2);
    printTime(stat->timeSendExited, "timeSendExited", indent + 2);
    REDAString_printIndent(indent + 1);
    COMMENDLog_print("receive\n");
    printTime(stat->timeReceiveEntered, "timeReceiveEntered", indent + 2);
    printTime(stat->timeHandedOff, "timeHandedOff", indent + 2);
    printTime(stat->timeReceivedExited, "timeReceivedExited", indent + 2);
}

// A null name prints no heading here, not even an indent, and null statistics end the output after
// the name. The counters are read one by one through the table, without a lock or a snapshot in
// this function.
void COMMENDWriterServiceMatchedDestinationStatistics_print(
    const struct COMMENDWriterServiceMatchedDestinationStatistics *statistics, const char *name,
    int indent) {
    if (name != nullptr) {
        REDAString_printIndent(indent);
        COMMENDLog_print("%s: ", name);
    }
    if (statistics == nullptr) {
        return;
    }
    for (const Counter &counter : kCounters) {
        REDAString_printIndent(indent);
        // int64_t may be long on some platforms while %lld expects long long, hence the cast.
        COMMENDLog_print("- %s : %lld\n", counter.name,
                         static_cast<long long>(statistics->*counter.field));
    }
}

} // extern "C"
