/*
 * Walks the skiplists of a virtual writer list and compares what it meets with the counts, list
 * pointers and flags stored in the records. checkVirtualWriterList passes each virtual writer to
 * checkVirtualWriter, which raises the totals and four membership counters; the sizes of the wait
 * and pending lists are then held against those counters, and the group sample list comes last.
 * The checks are non-fatal expectations, so one call can report several differences. Nothing is
 * changed and no lock is taken, so the list must stay still during the call.
 */
#include "support/virtualWriterListChecker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace pavo::test {

namespace {

// The first differing word decides, in the order hostId, appId, instanceId, objectId: {1, 9, 0, 0}
// comes before {2, 0, 0, 0}. The words are unsigned, so they are compared and not subtracted,
// which could wrap.
int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    const uint32_t l[] = {a.hostId, a.appId, a.instanceId, a.objectId};
    const uint32_t r[] = {b.hostId, b.appId, b.instanceId, b.objectId};
    for (int i = 0; i < 4; ++i) {
        if (l[i] != r[i]) {
            return l[i] < r[i] ? -1 : 1;
        }
    }
    return 0;
}

// Neighbours may touch but not share a number: [1, 3] then [4, 6] passes, [1, 4] then [4, 6]
// fails. An empty list gives 0.
int32_t intervalsIn(const REDASequenceNumberIntervalList &list) {
    int32_t n = 0;
    const REDASequenceNumberInterval *previous = nullptr;
    for (const REDASkiplistNode *node = list.skiplist.head->forward[0]; node != nullptr;
         node = node->forward[0]) {
        const auto *i = static_cast<const REDASequenceNumberInterval *>(node->userData);
        EXPECT_LE(REDASequenceNumber_compare(&i->firstSn, &i->lastSn), 0) << "interval reversed";
        if (previous != nullptr) {
            EXPECT_LT(REDASequenceNumber_compare(&previous->lastSn, &i->firstSn), 0)
                << "intervals overlap or are out of order";
        }
        previous = i;
        ++n;
    }
    EXPECT_EQ(n, list.skiplist.count);
    return n;
}

// A remainder of zero or below is matched, so surplus writers of a role do no harm. Without groups
// the answer is true.
bool groupsMatched(const PRESReaderQueueVirtualWriter &vw) {
    for (int32_t i = 0; i < vw.endpointGroupCount; ++i) {
        if (vw.endpointGroups[i].remainingQuorum >= 1) {
            return false;
        }
    }
    return true;
}

// Adds to totals and the four counters and does not reset them, so the caller can sum over all
// virtual writers.
void checkVirtualWriter(const PRESReaderQueueVirtualWriterList *list,
                        const PRESReaderQueueVirtualWriter &vw, VirtualWriterListTotals &totals,
                        int32_t &inEndpointList, int32_t &inInitialList, int32_t &inDataList,
                        int32_t &inPendingList) {
    EXPECT_EQ(vw.list, list);
    // Availability: (0, 0), (1, 0) or (1, 1), and one wait list at most.
    EXPECT_FALSE(vw.endpointAvailable == 0 && vw.initialDataAvailable != 0);
    // One timeoutNode serves both waits, so its list pointer tells which wait the writer is in.
    // The endpoint wait needs endpointAvailable 0; the initial data wait follows it and needs 1.
    if (vw.timeoutNode.list == &list->endpointAvailabilityTimeoutList) {
        ++inEndpointList;
        EXPECT_EQ(vw.endpointAvailable, 0) << "available writer in the endpoint wait";
    } else if (vw.timeoutNode.list == &list->initialDataAvailabilityTimeoutList) {
        ++inInitialList;
        EXPECT_EQ(vw.endpointAvailable, 1);
        EXPECT_EQ(vw.initialDataAvailable, 0) << "available writer in the initial data wait";
    } else {
        EXPECT_EQ(vw.timeoutNode.list, nullptr) << "timeout node in a foreign list";
    }
    if (vw.pendingAppAckNode.list == &list->pendingAppAckList) {
        ++inPendingList;
    } else {
        EXPECT_EQ(vw.pendingAppAckNode.list, nullptr);
    }

    // Physical writers and the quorums they account for.
    const MOXNtpTime &endpointTimeout =
        list->property.availability.maxEndpointAvailabilityWaitingTime;
    // With no groups or a zero waiting time the quorums and requiredGroupsMatched are not
    // compared.
    const bool counting =
        vw.endpointGroupCount > 0 && !(endpointTimeout.sec == 0 && endpointTimeout.frac == 0);
    // Kept for the delivery check further down. A record met twice enters the set once, so the
    // size would then differ from the number of nodes walked.
    std::set<const PRESReaderQueuePhysicalWriter *> writers;
    const PRESReaderQueuePhysicalWriter *previous = nullptr;
    for (const REDASkiplistNode *n = vw.physicalWriters.head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        const auto *pw = static_cast<const PRESReaderQueuePhysicalWriter *>(n->userData);
        EXPECT_EQ(pw->virtualWriter, &vw);
        if (previous != nullptr) {
            EXPECT_LT(compareGuid(previous->guid, pw->guid), 0) << "physical writers out of order";
        }
        previous = pw;
        writers.insert(pw);
        // Being linked for acknowledgement requires hasAppAck, but not the reverse: a writer may
        // hold an acknowledgement and be in no list.
        if (pw->appAckNode.list != nullptr) {
            EXPECT_EQ(pw->appAckNode.list, &vw.appAckPhysicalWriters);
            EXPECT_EQ(pw->hasAppAck, 1);
        }
        if (pw->hasAppAck) {
            EXPECT_EQ(compareGuid(pw->appAck.virtualWriterGuid, vw.virtualGuid), 0);
        }
    }
    EXPECT_EQ(static_cast<int32_t>(writers.size()), vw.physicalWriters.count);
    EXPECT_EQ(REDAInlineList_getSize(&vw.appAckPhysicalWriters) <= vw.physicalWriters.count, true);
    if (counting) {
        for (int32_t g = 0; g < vw.endpointGroupCount; ++g) {
            const PRESReaderQueueVirtualWriterEndpointGroup &group = vw.endpointGroups[g];
            // Roles are matched by text. A role missing from the configured groups is expected to
            // have quorum 0, and if a name stands there twice the last entry counts.
            int32_t quorum = 0;
            for (uint32_t i = 0; i < list->endpointGroups.length; ++i) {
                if (std::strcmp(list->endpointGroups.buffer[i].roleName, group.roleName) == 0) {
                    quorum = list->endpointGroups.buffer[i].quorumCount;
                }
            }
            int32_t named = 0;
            for (const PRESReaderQueuePhysicalWriter *pw : writers) {
                // The comparison adds 0 or 1; a writer without a role name counts for no group.
                named += pw->roleName != nullptr && std::strcmp(pw->roleName, group.roleName) == 0;
            }
            // The remainder may go negative: quorum 2 with three writers of the role expects -1.
            EXPECT_EQ(group.remainingQuorum, quorum - named) << group.roleName;
        }
        EXPECT_EQ(vw.requiredGroupsMatched, groupsMatched(vw) ? 1 : 0);
    }
    totals.physicalWriters += vw.physicalWriters.count;

    // Virtual samples and their deliveries.
    const int32_t maxDeliveries = list->property.maxPhysicalSamplesPerVirtualSample < 1
                                      ? 1
                                      : list->property.maxPhysicalSamplesPerVirtualSample;
    const PRESReaderQueueVirtualSample *previousSample = nullptr;
    for (const REDASkiplistNode *n = vw.virtualSamples.head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        const auto *s = static_cast<const PRESReaderQueueVirtualSample *>(n->userData);
        EXPECT_EQ(s->virtualWriter, &vw);
        if (previousSample != nullptr) {
            EXPECT_LT(REDASequenceNumber_compare(&previousSample->virtualSn, &s->virtualSn), 0);
        }
        previousSample = s;
        EXPECT_GE(s->physicalSampleCount, 1);
        // A configured maximum below 1 was raised to 1, so this limit cannot contradict the
        // minimum of one delivery.
        EXPECT_LE(s->physicalSampleCount, maxDeliveries);
        for (int32_t i = 0; i < s->physicalSampleCount; ++i) {
            // Only the pointer is looked up, so a delivery left behind by a removed writer is
            // found without reading through it.
            EXPECT_EQ(writers.count(s->physicalSamples[i].physicalWriter), 1u)
                << "delivery by a writer the virtual writer does not have";
        }
        // A sample in the data wait must be unavailable, but an unavailable sample need not be in
        // the wait.
        if (s->timeoutNode.list == &list->dataAvailabilityTimeoutList) {
            ++inDataList;
            EXPECT_EQ(s->dataAvailable, 0);
        } else {
            EXPECT_EQ(s->timeoutNode.list, nullptr);
        }
        EXPECT_GE(s->coherentSetResolution, 0);
        EXPECT_LE(s->coherentSetResolution, 2);
    }
    totals.virtualSamples += vw.virtualSamples.count;

    // The interval lists are walked only under this flag, because intervalsIn follows the skiplist
    // head without a null check.
    if (vw.hasAppAckIntervals) {
        totals.intervals +=
            intervalsIn(vw.appAckIntervals) + intervalsIn(vw.pendingAppAckIntervals) +
            intervalsIn(vw.readSampleIntervals) + intervalsIn(vw.persistAppAckIntervals);
    } else {
        EXPECT_EQ(REDAInlineList_getSize(&vw.appAckPhysicalWriters), 0);
    }
}

} // namespace

// Returns the totals even when expectations failed. Virtual writers and intervals are counted by
// walking; physical writers and virtual samples are summed from the counts stored in their
// skiplists.
VirtualWriterListTotals checkVirtualWriterList(const PRESReaderQueueVirtualWriterList *list) {
    VirtualWriterListTotals totals;
    int32_t inEndpointList = 0, inInitialList = 0, inDataList = 0, inPendingList = 0;
    const PRESReaderQueueVirtualWriter *previous = nullptr;
    for (const REDASkiplistNode *n = list->virtualWriters.head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        const auto *vw = static_cast<const PRESReaderQueueVirtualWriter *>(n->userData);
        if (previous != nullptr) {
            EXPECT_LT(compareGuid(previous->virtualGuid, vw->virtualGuid), 0)
                << "virtual writers out of order";
        }
        previous = vw;
        ++totals.virtualWriters;
        checkVirtualWriter(list, *vw, totals, inEndpointList, inInitialList, inDataList,
                           inPendingList);
    }
    EXPECT_EQ(totals.virtualWriters, list->virtualWriters.count);
    // Every wait and pending list holds records of this list only.
    EXPECT_EQ(REDAInlineList_getSize(&list->endpointAvailabilityTimeoutList), inEndpointList);
    // Each record counted points at this list, so a larger size means that a node is linked which
    // no walked writer owns.
    EXPECT_EQ(REDAInlineList_getSize(&list->initialDataAvailabilityTimeoutList), inInitialList);
    EXPECT_EQ(REDAInlineList_getSize(&list->dataAvailabilityTimeoutList), inDataList);
    EXPECT_EQ(REDAInlineList_getSize(&list->pendingAppAckList), inPendingList);
    checkGroupSampleList(&list->groupSampleList);
    return totals;
}

// A run is a stretch of neighbouring samples with the same reader: readers A, A, B, A make three
// runs, since a reader that comes back starts a new one.
void checkGroupSampleList(const PRESPsReaderQueueGroupSampleList *list) {
    int32_t count = 0, runs = 0, notRead = 0;
    const void *reader = nullptr;
    for (const REDAInlineListNode *n = REDAInlineList_getFirst(&list->samples); n != nullptr;
         n = n->next) {
        // The cast works only while the node for the samples list is the first member of the group
        // sample.
        const auto *s = reinterpret_cast<const PRESPsReaderQueueGroupSample *>(n);
        EXPECT_EQ(n->list, &list->samples);
        // The test for count 0 opens the first run even if that sample's reader is null, the value
        // reader starts with.
        if (count == 0 || s->reader != reader) {
            ++runs;
        }
        reader = s->reader;
        ++count;
        notRead += s->notReadNode.list == &list->notReadSamples ? 1 : 0;
    }
    EXPECT_EQ(count, REDAInlineList_getSize(&list->samples));
    EXPECT_EQ(runs, list->runCount);
    EXPECT_EQ(notRead, REDAInlineList_getSize(&list->notReadSamples))
        << "a not-read sample outside the sample list";
}

} // namespace pavo::test
