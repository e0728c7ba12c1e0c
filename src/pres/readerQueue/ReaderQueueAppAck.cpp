// The reader side of application acknowledgement in the virtual writer
// list: the numbers read, acknowledged, acknowledged while a confirmation is
// outstanding and acknowledged for the durable state, the epochs that number
// each new state, and the writers' confirmations.
#include "log/PresLog.h"
#include "readerQueue/ReaderQueueVirtualWriterListI.h"
#include "reda/reda_intervalList.h"
#include "reda/skiplistSearch.hpp"

using namespace pavo::pres::vwl;
using pavo::reda::skiplistFirst;

namespace {

bool persists(PRESReaderQueueVirtualReader *reader) {
    return PRESReaderQueueVirtualReader_supportStatePersistence(reader) != 0;
}

// New acknowledgements wait while an APP_ACK with this state is unconfirmed.
bool waitsForConfirmation(const PRESReaderQueueVirtualWriter *vw) {
    return REDAInlineList_getSize(&vw->appAckPhysicalWriters) > 0 && vw->waitingForAppAckConf;
}

uint32_t countOf(REDASequenceNumberIntervalList *intervals) {
    const uint64_t n = REDASequenceNumberIntervalList_getSampleCount(intervals);
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Whether adding to an interval list covered a number it did not cover. The
// interval list's own flag only tells whether the first or the last number
// of a range was new, not whether a gap between them was filled.
class Growth {
  public:
    explicit Growth(REDASequenceNumberIntervalList *list)
        : list_(list), before_(REDASequenceNumberIntervalList_getSampleCount(list)) {}
    bool grew() const { return REDASequenceNumberIntervalList_getSampleCount(list_) != before_; }

  private:
    REDASequenceNumberIntervalList *list_;
    uint64_t before_;
};

void emptyList(REDAInlineList *list) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(list)) {
        REDAInlineList_removeNodeEA(list, n);
    }
}

void appendChanged(REDAInlineList *changedList, PRESReaderQueueVirtualWriter *vw) {
    if (changedList != nullptr && vw->ackChangedNode.list == nullptr) {
        REDAInlineList_addNodeToBackEA(changedList, &vw->ackChangedNode);
    }
}

PRESReaderQueueVirtualWriter *fromPendingNode(REDAInlineListNode *node) {
    return reinterpret_cast<PRESReaderQueueVirtualWriter *>(
        reinterpret_cast<char *>(node) - offsetof(PRESReaderQueueVirtualWriter, pendingAppAckNode));
}

bool mergeInto(REDASequenceNumberIntervalList *target, REDASequenceNumberIntervalList *source,
               const REDABuffer *responseData, const MOXNtpTime *expiration) {
    return REDASequenceNumberIntervalList_mergeWithUserData(target, nullptr, source, responseData,
                                                            expiration) != 0;
}

} // namespace

extern "C" {

int PRESReaderQueueVirtualWriterList_assertReadSequenceNumber(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter,
    const REDASequenceNumber *virtualSn) {
    if (!virtualWriter->hasAppAckIntervals || REDASequenceNumberIntervalList_assertInterval(
                                                  &virtualWriter->readSampleIntervals, nullptr,
                                                  virtualSn, virtualSn, nullptr, nullptr) == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "read sequence number to interval list");
        return 0;
    }
    if (virtualWriter->pendingAppAckNode.list == nullptr) {
        REDAInlineList_addNodeToBackEA(&list->pendingAppAckList, &virtualWriter->pendingAppAckNode);
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_deleteReadSequenceNumber(
    PRESReaderQueueVirtualWriter *virtualWriter, const REDASequenceNumber *virtualSn,
    REDAWorker *worker) {
    (void)worker;
    if (!virtualWriter->hasAppAckIntervals || !REDASequenceNumberIntervalList_deleteSequenceNumber(
                                                  &virtualWriter->readSampleIntervals, virtualSn)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Sequence number");
        return 0;
    }
    return 1;
}

int PRESReaderQueueVirtualWriter_acknowledgeVirtualSample(
    PRESReaderQueueVirtualWriter *virtualWriter, PRESReaderQueueVirtualReader *reader,
    int32_t *changed, const REDASequenceNumber *virtualSn, const REDABuffer *responseData,
    const MOXNtpTime *expiration, int32_t persist) {
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    if (changed != nullptr) {
        *changed = 0;
    }
    if (snIsUnknown(*virtualSn)) {
        return 1;
    }
    if (!vw->hasAppAckIntervals) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "virtual sequence number to ack interval list");
        return 0;
    }
    if (persists(reader)) {
        int added = 0;
        if (!REDASequenceNumberIntervalList_assertInterval(
                &vw->persistAppAckIntervals, &added, virtualSn, virtualSn, nullptr, nullptr)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                              "virtual sequence number to persist app ack interval list");
            return 0;
        }
        if (added && persist && !PRESReaderQueueVirtualReader_persistVirtualWriter(reader, vw, 1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "persist virtual writer");
            return 0;
        }
    }
    if (waitsForConfirmation(vw)) {
        if (!REDASequenceNumberIntervalList_assertInterval(&vw->pendingAppAckIntervals, nullptr,
                                                           virtualSn, virtualSn, responseData,
                                                           expiration)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                              "virtual sequence number to pending ack interval list");
            return 0;
        }
        return 1;
    }
    int added = 0;
    if (!REDASequenceNumberIntervalList_assertInterval(&vw->appAckIntervals, &added, virtualSn,
                                                       virtualSn, responseData, expiration)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "virtual sequence number to ack interval list");
        return 0;
    }
    if (added) {
        if (changed != nullptr) {
            *changed = 1;
        }
        vw->lastAckedSampleCount = 1;
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(vw);
    }
    return 1;
}

int PRESReaderQueueVirtualWriter_acknowledgeVirtualSamples(
    PRESReaderQueueVirtualWriter *virtualWriter, int32_t *changed,
    PRESReaderQueueVirtualReader *reader, const REDASequenceNumber *firstSn,
    const REDASequenceNumber *lastSn, const REDABuffer *responseData,
    const MOXNtpTime *expiration) {
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    if (changed != nullptr) {
        *changed = 0;
    }
    // Refused before any list changes.
    if (snCompare(*firstSn, *lastSn) > 0) {
        if (persists(reader)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                              "virtual sequence number interval to persist ack interval list");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "startSn > endSn");
        }
        return 0;
    }
    if (!vw->hasAppAckIntervals) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "sequence number interval to ack interval list");
        return 0;
    }
    if (persists(reader)) {
        const Growth persisted(&vw->persistAppAckIntervals);
        if (!REDASequenceNumberIntervalList_assertInterval(&vw->persistAppAckIntervals, nullptr,
                                                           firstSn, lastSn, nullptr, nullptr)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                              "virtual sequence number interval to persist ack interval list");
            return 0;
        }
        if (persisted.grew() && !PRESReaderQueueVirtualReader_persistVirtualWriter(reader, vw, 1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "persist virtual writer");
            return 0;
        }
    }
    if (waitsForConfirmation(vw)) {
        if (!REDASequenceNumberIntervalList_assertInterval(
                &vw->pendingAppAckIntervals, nullptr, firstSn, lastSn, responseData, expiration)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                              "virtual sequence number interval to pending ack interval list");
            return 0;
        }
        return 1;
    }
    const Growth acknowledged(&vw->appAckIntervals);
    if (!REDASequenceNumberIntervalList_assertInterval(&vw->appAckIntervals, nullptr, firstSn,
                                                       lastSn, responseData, expiration)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "sequence number interval to ack interval list");
        return 0;
    }
    if (acknowledged.grew()) {
        if (changed != nullptr) {
            *changed = 1;
        }
        const uint64_t n = static_cast<uint64_t>(REDASequenceNumber_toInt64(lastSn)) -
                           static_cast<uint64_t>(REDASequenceNumber_toInt64(firstSn)) + 1;
        vw->lastAckedSampleCount = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(vw);
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_acknowledgeAllReadSamples(
    PRESReaderQueueVirtualWriterList *list, REDAInlineList *changedList,
    PRESReaderQueueVirtualReader *reader, const REDABuffer *responseData,
    const MOXNtpTime *expiration) {
    if (changedList != nullptr) {
        emptyList(changedList);
    }
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&list->pendingAppAckList)) {
        PRESReaderQueueVirtualWriter *vw = fromPendingNode(node);
        if (vw->hasAppAckIntervals) {
            if (persists(reader)) {
                const Growth persisted(&vw->persistAppAckIntervals);
                if (!REDASequenceNumberIntervalList_merge(&vw->persistAppAckIntervals, nullptr,
                                                          &vw->readSampleIntervals)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                      "merge sequence number interval lists");
                    return 0;
                }
                if (persisted.grew() &&
                    !PRESReaderQueueVirtualReader_persistVirtualWriter(reader, vw, 1)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "persist virtual writer");
                    return 0;
                }
            }
            if (waitsForConfirmation(vw)) {
                if (!mergeInto(&vw->pendingAppAckIntervals, &vw->readSampleIntervals, responseData,
                               expiration)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                      "merge sequence number interval lists");
                    return 0;
                }
            } else {
                const Growth acknowledged(&vw->appAckIntervals);
                if (!mergeInto(&vw->appAckIntervals, &vw->readSampleIntervals, responseData,
                               expiration)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                      "merge sequence number interval lists");
                    return 0;
                }
                if (acknowledged.grew()) {
                    vw->lastAckedSampleCount = countOf(&vw->readSampleIntervals);
                    PRESReaderQueueVirtualWriter_cycleAcknowledgment(vw);
                    appendChanged(changedList, vw);
                }
            }
            REDASequenceNumberIntervalList_clear(&vw->readSampleIntervals);
        }
        REDAInlineList_removeNodeEA(&list->pendingAppAckList, node);
    }
    return 1;
}

int PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList(
    PRESReaderQueueVirtualWriterList *list, int32_t *changed, PRESReaderQueueVirtualReader *reader,
    PRESReaderQueueVirtualWriter *virtualWriter) {
    (void)list;
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    if (changed != nullptr) {
        *changed = 0;
    }
    if (!vw->hasAppAckIntervals) {
        return 1;
    }
    const Growth acknowledged(&vw->appAckIntervals);
    if (!REDASequenceNumberIntervalList_merge(&vw->appAckIntervals, nullptr,
                                              &vw->pendingAppAckIntervals)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "merge sequence number interval lists");
        return 0;
    }
    const bool merged = acknowledged.grew();
    if (merged) {
        vw->lastAckedSampleCount = countOf(&vw->pendingAppAckIntervals);
        PRESReaderQueueVirtualWriter_cycleAcknowledgment(vw);
        if (persists(reader) && !PRESReaderQueueVirtualReader_persistVirtualWriter(reader, vw, 1)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "persist virtual writer");
        }
    }
    REDASequenceNumberIntervalList_clear(&vw->pendingAppAckIntervals);
    if (changed != nullptr) {
        *changed = merged ? 1 : 0;
    }
    return 1;
}

void PRESReaderQueueVirtualWriter_cycleAcknowledgment(PRESReaderQueueVirtualWriter *virtualWriter) {
    PRESReaderQueueVirtualWriter *vw = virtualWriter;
    ++vw->appAckEpoch;
    emptyList(&vw->appAckPhysicalWriters);
    for (REDASkiplistNode *n = skiplistFirst(&vw->physicalWriters); n != nullptr;
         n = n->forward[0]) {
        auto *pw = static_cast<PRESReaderQueuePhysicalWriter *>(n->userData);
        if (!pw->hasAppAck) {
            continue;
        }
        MIGRtpsAppAckPerVirtualWriter_assertToParent(&pw->appAck);
        pw->appAck.epoch = static_cast<uint32_t>(vw->appAckEpoch);
        REDAInlineList_addNodeToBackEA(&vw->appAckPhysicalWriters, &pw->appAckNode);
    }
}

int PRESReaderQueueVirtualWriterList_confirmAcknowledgement(PRESReaderQueueVirtualWriterList *list,
                                                            REDAInlineList *changedList,
                                                            PRESReaderQueueVirtualReader *reader,
                                                            const MIGRtpsGuid *physicalWriterGuid,
                                                            MIGRtpsAppAck *appAckConf,
                                                            const MOXNtpTime *now) {
    if (changedList != nullptr) {
        emptyList(changedList);
    }
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(appAckConf);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(appAckConf)) {
        PRESReaderQueueVirtualWriter *vw =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &e->virtualWriterGuid);
        if (vw == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "unknown virtual writer");
            return 0;
        }
        PRESReaderQueuePhysicalWriter *pw =
            PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, physicalWriterGuid);
        if (pw == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "unknown physical remote writer");
            return 0;
        }
        if (!pw->hasAppAck) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                         "unexpected acknowledgment from non reliable writer");
            return 0;
        }
        if (e->epoch > static_cast<uint32_t>(vw->appAckEpoch)) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "incorrect epoch received");
            return 0;
        }
        if (e->epoch != pw->appAck.epoch || pw->appAck.node.list == nullptr) {
            continue; // an older state
        }
        MIGRtpsAppAckPerVirtualWriter_removeFromParent(&pw->appAck);
        if (pw->appAckNode.list == &vw->appAckPhysicalWriters) {
            REDAInlineList_removeNodeEA(&vw->appAckPhysicalWriters, &pw->appAckNode);
        }
        if (REDAInlineList_getSize(&vw->appAckPhysicalWriters) > 0) {
            continue;
        }
        vw->waitingForAppAckConf = 0;
        if (now != nullptr) {
            REDASequenceNumberIntervalList_invalidateExpiredUserData(&vw->appAckIntervals, now);
        }
        int32_t moved = 0;
        if (!PRESReaderQueueVirtualWriterList_movePendingAppAckToAppAckList(list, &moved, reader,
                                                                            vw)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "move pending app ack samples to app ack list");
        } else if (moved) {
            appendChanged(changedList, vw);
        }
    }
    return 1;
}

void PRESReaderQueueVirtualWriterList_setWaitingForAppAckConf(
    PRESReaderQueueVirtualWriterList *list, MIGRtpsAppAck *appAck) {
    for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(appAck);
         e != nullptr; e = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
        PRESReaderQueueVirtualWriter *vw =
            PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &e->virtualWriterGuid);
        if (vw == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "unknown virtual writer");
            continue;
        }
        vw->waitingForAppAckConf = 1;
    }
}

REDAInlineList *
PRESReaderQueueVirtualWriterList_getPendingAppAckList(PRESReaderQueueVirtualWriterList *list) {
    return &list->pendingAppAckList;
}

void PRESReaderQueueVirtualWriterList_removeVirtualWriterFromPendingAppAckList(
    PRESReaderQueueVirtualWriterList *list, PRESReaderQueueVirtualWriter *virtualWriter) {
    if (virtualWriter->pendingAppAckNode.list == &list->pendingAppAckList) {
        REDAInlineList_removeNodeEA(&list->pendingAppAckList, &virtualWriter->pendingAppAckNode);
    }
}

} // extern "C"
