// Application acknowledgement entries from arbitrary bytes through the remote
// reader manager: virtual writers from a small known set and unknown ones,
// arbitrary intervals. An unknown virtual writer is never created and no
// reader holds more intervals than the cap. The same entries then reach an
// in-memory writer history through its APP_ACK slot, with the history's
// invariant checker after each entry (the first 48 entries count).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log/log_log.h"
#include "mig/mig_rtpsAppAck.h"
#include "plainSchedule.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "writer_history/memoryInvariants.h"
#include "writer_history/writer_history_memory.h"
#include "writer_history/writer_history_remoteReader.h"

namespace {

// Log sink that drops each message and returns 0. The entry point registers it once per process.
int quiet(unsigned int, int, int, int, int, const char *) {
    return 0;
}

// GUIDs made here differ only in their last word, which is what the test on objectId further down
// relies on. Readers and virtual writers share this numbering, so reader 2 and virtual writer 2
// have equal GUIDs.
MIGRtpsGuid guidOf(uint32_t n) {
    return MIGRtpsGuid{1, 2, 3, n};
}

// Cursor over the input, which it does not own. A take is all or nothing: when fewer than n bytes
// are left, neither the cursor nor the output changes.
struct Bytes {
    const uint8_t *p;
    size_t left;
    bool take(void *out, size_t n) {
        if (left < n) {
            return false;
        }
        memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
};

// ---- the history ----

void *newAllocator(void *parameter, int32_t, int32_t, int32_t) {
    return parameter;
}
void deleteAllocator(void *) {}
// Hands out 64 bytes whatever size is asked for, matching the 64 in sampleSize. Each buffer comes
// from malloc because returnBuffer gives it to free.
int getBuffer(void *, REDABuffer *buffer, uint16_t) {
    buffer->pointer = static_cast<char *>(malloc(64));
    buffer->length = 64;
    return 1;
}
void returnBuffer(void *, REDABuffer *buffer) {
    free(buffer->pointer);
}
// This callback and the next two accept everything: they return 0 and leave their arguments
// untouched.
int fine(const PRESWriterHistoryDriverPluginCallbacks *, PAVO_WriterHistory_Sample *, const void *,
         int, int, void *, REDAWorker *) {
    return 0;
}
int fineInstance(const PRESWriterHistoryDriverPluginCallbacks *, PAVO_WriterHistory_Instance *, int,
                 const void *, REDAWorker *) {
    return 0;
}
int acknowledged(const PRESWriterHistoryDriverPluginCallbacks *, const MIGRtpsGuid *,
                 const REDASequenceNumber *, const REDABuffer *, const char *, int32_t,
                 const MIGRtpsGuid *, int32_t, PAVO_WriterHistory_Sample *, REDAWorker *) {
    return 0;
}

// A history with application acknowledgement, the writer's own samples 1 to
// 12 and 6 samples each of virtual writers 2 and 3, four app-ack readers.
struct History {
    // The property block in the constructor points at encapsulation, sampleSize, keySize and
    // nonCacheable. As members they live as long as the history, not just as long as the
    // constructor.
    MOXEncapsulationInfo encapsulation = {0, 0, 0, 0};
    PAVO_WriterHistory_BufferProperty sampleSize = {64, 4};
    PAVO_WriterHistory_BufferProperty keySize = {16, 4};
    int32_t nonCacheable = 0;
    PRESWriterHistoryDriverPluginCallbacks callbacks{};
    PAVO_WriterHistory_Plugin *plugin = nullptr;
    PAVO_WriterHistory_Handle h = nullptr;
    // Lies outside the numbers 0 to 5 that entries can name, so an entry reaches the history's own
    // virtual writer only through the substitution made in the main loop.
    MIGRtpsGuid own = guidOf(0x102);

    History() {
        PAVO_WriterHistory_Property p{};
        p.initialSamples = 8;
        p.maxSamples = -1;
        p.samplesIncrement = -1;
        p.initialInstances = 2;
        p.maxInstances = -1;
        p.instancesIncrement = -1;
        p.maxSamplesPerInstance = -1;
        p.instanceHashBuckets = 7;
        p.historyKind = 1;
        p.historyDepth = 1;
        p.lifespan = MOX_NTP_TIME_INFINITE;
        p.sessionCount = 1;
        p.nonCacheableSessionIds = &nonCacheable;
        p.maxSamplesPerBatch = 1;
        p.maxBatches = -1;
        p.sampleMetaDataSize = {64, 8};
        p.sampleInlineQosSize = {64, 8};
        p.filterStatusCapacity = -1;
        p.encapsulations = &encapsulation;
        p.encapsulationCount = 1;
        p.sampleSerializedDataSize = &sampleSize;
        p.instanceKeyDataSize = &keySize;
        p.instanceKeyDataMaxSize = -1;
        // High word -1 and low word all ones together make the 64-bit number -1.
        p.initialSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        p.appAckEnabled = 1;
        p.keepAcknowledgedSamples = 1;
        // Matches the four readers asserted below, so raise both together.
        p.appAckRemoteReaderCount = 4;
        p.maxRemoteReaders = -1;
        p.initialVirtualWriters = 2;
        p.maxVirtualWriters = 8;
        p.virtualWritersIncrement = -1;
        p.autopurgeUnregisteredInstanceDelay = MOX_NTP_TIME_INFINITE;
        p.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
        callbacks.newAllocator = newAllocator;
        callbacks.deleteAllocator = deleteAllocator;
        callbacks.getBuffer = getBuffer;
        callbacks.returnBuffer = returnBuffer;
        callbacks.initializeSample = fine;
        callbacks.initializeInstance = fineInstance;
        callbacks.onApplicationAcknowledgement = acknowledged;
        // The order matters: createHistory is called through the plugin that the first call fills
        // in. A failure here does not depend on the input, so it aborts at once.
        if (PAVO_WriterHistory_MemoryPlugin_create(&plugin) != 0 ||
            plugin->createHistory(plugin, &h, &p, &callbacks, &own, &own, nullptr, nullptr, nullptr,
                                  nullptr, nullptr) != 0) {
            abort();
        }
        // The key is i modulo 5, so the twelve samples cycle through keys 1, 2, 3, 4, 0 and then
        // repeat. The virtual writers' samples below reuse these keys, so instances hold samples
        // of several virtual writers.
        for (uint32_t i = 1; i <= 12; ++i) {
            write(static_cast<uint8_t>(i % 5), nullptr);
        }
        for (uint32_t w = 2; w <= 3; ++w) {
            for (uint32_t i = 1; i <= 6; ++i) {
                const PAVO_WriterHistory_OriginalWriterInfo original{guidOf(w), {0, i}};
                write(static_cast<uint8_t>(i % 5), &original);
            }
        }
        // The same GUIDs the main loop draws for its readers, so each acknowledgement comes from a
        // reader the history has been told about.
        for (uint32_t r = 1; r <= 4; ++r) {
            const MIGRtpsGuid g = guidOf(r);
            int changed = 0;
            plugin->assertRemoteReader(plugin, &changed, h, &g, nullptr, 1, 0, 1, nullptr);
        }
        check();
    }
    // The history goes first, because destroying it is itself a call through the plugin.
    ~History() {
        plugin->destroyHistory(plugin, h, nullptr);
        plugin->destroy(plugin);
    }
    // Adds one sample whose key hash is k followed by zeros. A null original makes it the writer's
    // own sample; otherwise it carries the given virtual writer and number. The loans that
    // addSample reports are returned before leaving, so none is still held when acknowledgements
    // arrive.
    void write(uint8_t k, const PAVO_WriterHistory_OriginalWriterInfo *original) {
        PAVO_WriterHistory_Sample *samples[2] = {};
        int32_t ids[2] = {};
        int count = 0;
        MIGRtpsKeyHash kh{};
        kh.value[0] = k;
        kh.length = 16;
        const MOXNtpTime when = {1, 0};
        plugin->addSample(plugin, &count, samples, ids, nullptr, nullptr, h, 0, &kh, &when, "d",
                          nullptr, original, nullptr, &when, 1, nullptr, nullptr, nullptr);
        for (int i = 0; i < count; ++i) {
            plugin->returnSampleLoan(plugin, nullptr, h, samples[i], nullptr, nullptr);
        }
    }
    void check() const {
        if (!whmem::invariantProblems(static_cast<const WhHistory *>(h)).empty()) {
            abort();
        }
    }
    // The entry in an APP_ACK message of its own; the writer's own virtual
    // writer stands for number 1.
    void appAck(const MIGRtpsGuid &reader, MIGRtpsAppAckPerVirtualWriter *entry) {
        // The list is initialised before the message takes it, and the message is set up before
        // the entry is put in.
        REDAInlineList entries;
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck message{};
        MIGRtpsAppAck_setFromList(&message, &entries);
        MIGRtpsAppAck_assertVirtualWriter(&message, entry);
        int changed = 0;
        plugin->assertAppAck(plugin, &changed, h, &message, &reader, 0, nullptr);
        check();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        MOXLog_registerOnMessageMethod(quiet);
        return true;
    }();
    (void)once;
    const MIGRtpsGuid own = guidOf(100);
    REDASequenceNumber nextSn = {0, 50};
    // The manager below is built on this list, so the list is deleted after it.
    WriterHistoryVirtualWriterList *list =
        WriterHistoryVirtualWriterList_new(1, 1, &own, &own, NULL, -1, 8, 4, 8, NULL, 1, 0, NULL);
    const WriterHistoryRemoteReaderManagerLimits limits = {4, 4, 8, -1};
    WriterHistoryRemoteReaderManager *manager =
        WriterHistoryRemoteReaderManager_new(&limits, list, NULL, &own, NULL, &nextSn);
    REDASkiplistDescription description{};
    REDASkiplist_newDefaultAllocator(&description, 16, 2);
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithParams(
        REDA_SEQUENCE_NUMBER_INTERVAL_SIZE, 8, NULL, NULL, NULL, NULL, &p, "interval", 0);
    REDASequenceNumberIntervalList intervals;
    // Draws on both the skiplist description and the pool, so it must be finalized before either
    // is deleted.
    REDASequenceNumberIntervalList_initialize(&intervals, &description, pool, NULL, 0);

    // Known virtual writers 1 to 3 with 40 samples each; readers 1 to 4.
    for (uint32_t w = 1; w <= 3; ++w) {
        const MIGRtpsGuid g = guidOf(w);
        for (uint32_t i = 1; i <= 40; ++i) {
            // Each virtual writer gets its own block of real numbers while virtual numbers restart
            // at 1: w = 2, i = 5 gives real 205 and virtual 5. The blocks 101 to 140, 201 to 240
            // and 301 to 340 never overlap.
            const REDASequenceNumber s = {0, w * 100 + i}, vs = {0, i};
            WriterHistoryVirtualWriterList_addVirtualSample(list, NULL, &s, &vs, &g, 0, 0, NULL,
                                                            NULL);
        }
    }
    for (uint32_t r = 1; r <= 4; ++r) {
        const MIGRtpsGuid g = guidOf(r);
        WriterHistoryRemoteReaderManager_assertRemoteReader(manager, NULL, NULL, &g, NULL, 1);
    }
    // Baseline taken after the known writers are in; the count must still equal it after each
    // entry.
    const int known = list->virtualWriterSkiplist.count;
    // Built anew for each input, so no acknowledgement carries over from one input to the next.
    History history;

    Bytes in{data, size};
    uint8_t head[3];
    // At most 48 entries: the history's checker after each keeps a run short.
    for (int entries = 0; entries < 48 && in.take(head, sizeof head); ++entries) {
        const MIGRtpsGuid reader = guidOf(1u + head[0] % 4u);
        const MIGRtpsGuid vw = guidOf(head[1] % 6u); // 0, 4, 5: unknown
        // The list is reused, so without this an entry would also carry the intervals of earlier
        // ones.
        REDASequenceNumberIntervalList_clear(&intervals);
        REDASequenceNumberInterval single{};
        MIGRtpsAppAckPerVirtualWriter entry{};
        // The top bit of the third byte picks the form: one raw interval with full 64-bit ends, or
        // a list of up to 127 short ones. A zero byte gives an empty list.
        if (head[2] & 0x80) {
            int64_t ends[2];
            if (!in.take(ends, sizeof ends)) {
                break;
            }
            // Splits each 64-bit value into a signed high and an unsigned low word:
            // 0x0000000100000005 becomes {1, 5}. Nothing orders the ends, so the interval may be
            // reversed or negative.
            single.firstSn = {(int32_t)(ends[0] >> 32), (uint32_t)ends[0]};
            single.lastSn = {(int32_t)(ends[1] >> 32), (uint32_t)ends[1]};
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &vw, NULL, &single, 0);
        } else {
            for (int i = 0; i < (head[2] & 0x7F); ++i) {
                uint16_t first, length;
                if (!in.take(&first, sizeof first) || !in.take(&length, sizeof length)) {
                    // Leaves only the inner loop, so the entry still goes out with the intervals
                    // read so far. Fewer than two bytes remain by then, too few for another head,
                    // so it is the last entry.
                    break;
                }
                // The last number is 0 to 63 above the first: first 10 and length 70 give 10 to
                // 16. The sum is taken in 32 bits, so first 65535 with length 63 ends at 65598
                // instead of wrapping. Intervals may overlap and may lie beyond the samples
                // written.
                const REDASequenceNumber f = {0, first}, l = {0, (uint32_t)first + length % 64u};
                REDASequenceNumberIntervalList_assertInterval(&intervals, NULL, &f, &l, NULL, NULL);
            }
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &vw, &intervals, NULL, 0);
        }
        // The history first, with its own writer as number 1.
        MIGRtpsAppAckPerVirtualWriter forHistory = entry;
        forHistory.virtualWriterGuid = vw.objectId == 1 ? history.own : vw;
        history.appAck(reader, &forHistory);
        REDASequenceNumberIntervalList *added = NULL;
        WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(manager, &added, NULL,
                                                                       &reader, &entry, NULL);
        // States are recomputed for this virtual writer only when the entry added at least one
        // interval; a null list counts as none.
        if (added != NULL && REDASequenceNumberIntervalList_getIntervalCount(added) > 0) {
            WriterHistoryRemoteReaderManager_updateAppAckState(manager, &vw, NULL);
        }
        if (list->virtualWriterSkiplist.count != known) {
            abort(); // an unknown virtual writer was created
        }
        WriterHistoryRemoteReader *r =
            WriterHistoryRemoteReaderManager_findRemoteReader(manager, &reader, 1);
        // Either lookup may find nothing, in which case the cap check is skipped. Holding exactly
        // the cap is allowed.
        WriterHistoryRemoteReaderVirtualWriter *state =
            r == NULL ? NULL : WriterHistoryRemoteReader_findVirtualWriter(r, &vw);
        if (state != NULL &&
            REDASequenceNumberIntervalList_getIntervalCount(&state->appAckedIntervals) >
                WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS) {
            abort();
        }
    }
    // A last update that names no virtual writer, run also when the loop stopped on short input.
    WriterHistoryRemoteReaderManager_updateAppAckState(manager, NULL, NULL);

    // Users go before what they use: intervals before pool and description, manager before list.
    // The history is destroyed after all of these, when the function returns.
    REDASequenceNumberIntervalList_finalize(&intervals);
    REDAFastBufferPool_delete(pool);
    REDASkiplist_deleteDefaultAllocator(&description);
    WriterHistoryRemoteReaderManager_delete(manager);
    WriterHistoryVirtualWriterList_delete(list);
    return 0;
}
