// Application acknowledgement entries from arbitrary bytes through the remote
// reader manager: virtual writers from a small known set and unknown ones,
// arbitrary intervals. An unknown virtual writer is never created and no
// reader holds more intervals than the cap.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "log/log_log.h"
#include "mig/mig_rtpsAppAck.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "writer_history/writer_history_remoteReader.h"

namespace {

int quiet(unsigned int, int, int, int, int, const char *) {
    return 0;
}

MIGRtpsGuid guidOf(uint32_t n) {
    return MIGRtpsGuid{1, 2, 3, n};
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        MOXLog_registerOnMessageMethod(quiet);
        return true;
    }();
    (void)once;
    const MIGRtpsGuid own = guidOf(100);
    REDASequenceNumber nextSn = {0, 50};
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
    REDASequenceNumberIntervalList_initialize(&intervals, &description, pool, NULL, 0);

    // Known virtual writers 1 to 3 with 40 samples each; readers 1 to 4.
    for (uint32_t w = 1; w <= 3; ++w) {
        const MIGRtpsGuid g = guidOf(w);
        for (uint32_t i = 1; i <= 40; ++i) {
            const REDASequenceNumber s = {0, w * 100 + i}, vs = {0, i};
            WriterHistoryVirtualWriterList_addVirtualSample(list, NULL, &s, &vs, &g, 0, 0, NULL,
                                                            NULL);
        }
    }
    for (uint32_t r = 1; r <= 4; ++r) {
        const MIGRtpsGuid g = guidOf(r);
        WriterHistoryRemoteReaderManager_assertRemoteReader(manager, NULL, NULL, &g, NULL, 1);
    }
    const int known = list->virtualWriterSkiplist.count;

    Bytes in{data, size};
    uint8_t head[3];
    while (in.take(head, sizeof head)) {
        const MIGRtpsGuid reader = guidOf(1u + head[0] % 4u);
        const MIGRtpsGuid vw = guidOf(head[1] % 6u); // 0, 4, 5: unknown
        REDASequenceNumberIntervalList_clear(&intervals);
        REDASequenceNumberInterval single{};
        MIGRtpsAppAckPerVirtualWriter entry{};
        if (head[2] & 0x80) {
            int64_t ends[2];
            if (!in.take(ends, sizeof ends)) {
                break;
            }
            single.firstSn = {(int32_t)(ends[0] >> 32), (uint32_t)ends[0]};
            single.lastSn = {(int32_t)(ends[1] >> 32), (uint32_t)ends[1]};
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &vw, NULL, &single, 0);
        } else {
            for (int i = 0; i < (head[2] & 0x7F); ++i) {
                uint16_t first, length;
                if (!in.take(&first, sizeof first) || !in.take(&length, sizeof length)) {
                    break;
                }
                const REDASequenceNumber f = {0, first}, l = {0, (uint32_t)first + length % 64u};
                REDASequenceNumberIntervalList_assertInterval(&intervals, NULL, &f, &l, NULL, NULL);
            }
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &vw, &intervals, NULL, 0);
        }
        REDASequenceNumberIntervalList *added = NULL;
        WriterHistoryRemoteReaderManager_updateRemoteReaderAppAckState(manager, &added, NULL,
                                                                       &reader, &entry, NULL);
        if (added != NULL && REDASequenceNumberIntervalList_getIntervalCount(added) > 0) {
            WriterHistoryRemoteReaderManager_updateAppAckState(manager, &vw, NULL);
        }
        if (list->virtualWriterSkiplist.count != known) {
            abort(); // an unknown virtual writer was created
        }
        WriterHistoryRemoteReader *r =
            WriterHistoryRemoteReaderManager_findRemoteReader(manager, &reader, 1);
        WriterHistoryRemoteReaderVirtualWriter *state =
            r == NULL ? NULL : WriterHistoryRemoteReader_findVirtualWriter(r, &vw);
        if (state != NULL &&
            REDASequenceNumberIntervalList_getIntervalCount(&state->appAckedIntervals) >
                WRITER_HISTORY_REMOTE_READER_MAX_APP_ACK_INTERVALS) {
            abort();
        }
    }
    WriterHistoryRemoteReaderManager_updateAppAckState(manager, NULL, NULL);

    REDASequenceNumberIntervalList_finalize(&intervals);
    REDAFastBufferPool_delete(pool);
    REDASkiplist_deleteDefaultAllocator(&description);
    WriterHistoryRemoteReaderManager_delete(manager);
    WriterHistoryVirtualWriterList_delete(list);
    return 0;
}
